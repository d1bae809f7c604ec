// Compile targets: the table behind -T and #pragma target, the selected
// format and revision, and which opcode rows each target accepts.
#include "ground.h"

#include <cstring>


// Target names in lookup order; the first row of a name wins.
const KETL_target targets[] = {
    {TARGET_STANDARD, "standard", 0},
    {TARGET_STANDARD, "vanilla", 0},
    {TARGET_STANDARD, "q1", 0},
    {TARGET_STANDARD, "id", 0},
    {TARGET_STANDARD, "quakec", 0},
    {TARGET_STANDARD, "qs", 0},
    {TARGET_VOSK, "vosk", 0},
    {TARGET_HEXEN2, "hexen2", 0},
    {TARGET_HEXEN2, "h2", 0},
    {TARGET_UHEXEN2, "uhexen2", 0},
    {TARGET_KK7, "kkqwsv", 0},
    {TARGET_KK7, "kk7", 0},
    {TARGET_KK7, "version7", 0},
    {TARGET_ZARN, "zarn", 5768},
    {TARGET_ZARNH2, "zarnh2", 5768},
    {TARGET_ZARNDEBUG, "zarndebug", 5768},
    {TARGET_ZARNDEBUG, "debug", 5768},
    {TARGET_ZARN, "quake2c", 5744},
    {TARGET_DARKPLACES, "darkplaces", 12901},
    {TARGET_DARKPLACES, "dp", 12901},
    {TARGET_QTEST, "qtest", 0},
    {0, nullptr, 0}
};

namespace {

// A run of opcode rows valid once the revision is above `after` (-1: always).
struct RowRange {
    int first, last;
    long long after;
};

const RowRange hexen2rows[] = {{0, 98, -1}, {103, 112, -1}};

const RowRange voskrows[] = {
    {0, 65, -1}, {80, 84, -1}, {105, 123, -1}, {130, 143, -1}, {145, 151, -1},
    {161, 174, -1}, {179, 181, -1}, {183, 203, -1}, {205, 211, -1}, {216, 222, -1}};

const RowRange dprows[] = {
    {0, 65, -1}, {116, 117, -1}, {119, 120, -1}, {122, 123, -1}, {126, 127, -1},
    {130, 135, -1}, {138, 139, -1}, {161, 174, -1}, {180, 181, -1}, {184, 186, -1},
    {189, 203, -1}, {205, 211, -1}, {216, 216, -1},
    {113, 113, 12900}, {118, 118, 12900}, {121, 121, 12900}, {152, 152, 12900},
    {179, 179, 12900}, {183, 183, 12900}, {187, 188, 12900},
    {143, 151, 20241107}, {153, 160, 20241107},
    {141, 142, 20250103}, {225, 228, 20250103}};

const RowRange zarnrows[] = {
    {0, 212, -1}, {214, 216, -1}, {217, 218, 3348}, {219, 222, 5697},
    {223, 225, 5743}, {226, 268, 5767}, {213, 213, 6613}, {269, 281, 6613}};

// Whether a row falls in one of the ranges at that revision.
template <size_t N>
bool InRanges(const RowRange (&ranges)[N], unsigned int revision, int row) {
    for (const RowRange &r : ranges)
        if (row >= r.first && row <= r.last && (long long)revision > r.after) return true;
    return false;
}

}  // namespace

// Whether a format belongs to the Hexen II family (Hexen II, uHexen2, zarnh2).
int KETL_IsHexen2Family(int format) {
    return format == TARGET_HEXEN2 || format == TARGET_UHEXEN2 || format == TARGET_ZARNH2;
}

// Whether an opcode row is usable on a format at a revision.
int KETL_OPCodeValidForTarget(int format, unsigned int revision, int row) {
    if (row < 0 || row >= OP_NUMREALOPS) return 0;
    switch (format) {
    case TARGET_STANDARD:
    case TARGET_KK7:
    case TARGET_QTEST:
        return row <= 65;
    case TARGET_HEXEN2:
    case TARGET_UHEXEN2:
        return InRanges(hexen2rows, revision, row);
    case TARGET_VOSK:
        return InRanges(voskrows, revision, row);
    case TARGET_DARKPLACES:
        return InRanges(dprows, revision, row);
    case TARGET_ZARN:
    case TARGET_ZARNDEBUG:
    case TARGET_ZARNH2:
        return InRanges(zarnrows, revision, row);
    default:
        return 0;
    }
}

// Selects a target: clamps the revision to what the format knows, sets the
// format-bound flags and recomputes the valid bit of every row.
void KETL_OPCodeSetTarget(int format, unsigned int revision) {
    unsigned int given = revision;
    ketl_targetformat = format;
    flag_undefwordsize = 0;
    flag_pointerrelocs = 0;
    if (format == TARGET_DARKPLACES) {
        flag_undefwordsize = 1;
        if (revision > 20250104) revision = 20250104;
    } else if (format >= TARGET_ZARN && format <= TARGET_ZARNH2) {
        if (revision > 6614) revision = 6614;
        flag_pointerrelocs = revision == 6614;
    } else if (revision) {
        revision = 0;
    }
    ketl_targetversion = revision;
    if (revision != given && given != 0xFFFFFFFFu)
        KETL_PR_ParseWarning(WARN_BADTARGET, "target revision %u is unknown, assuming revision %u", given, revision);
    for (int row = 0; row < KETL_NUM_VALIDROWS; row++)
        ketl_opcodevalid[row] = KETL_OPCodeValidForTarget(format, revision, row) ? 1 : 0;
}

// Selects a target by "name" or "name_revision"; 0 when no target has the name.
int KETL_OPCodeSetTargetName(const char *text) {
    const char *underscore = strchr(text, '_');
    size_t namelen = underscore ? (size_t)(underscore - text) : strlen(text);
    const KETL_target *t = nullptr;
    for (int i = 0; targets[i].name; i++) {
        if (strlen(targets[i].name) == namelen && !QC_strncasecmp(targets[i].name, text, (int)namelen)) {
            t = &targets[i];
            break;
        }
    }
    if (!t) return 0;

    int curh2 = KETL_IsHexen2Family(ketl_targetformat);
    if (numstatements > 1 && curh2 != KETL_IsHexen2Family(t->targetformat)) {
        KETL_PR_ParseWarning(WARN_BADTARGET, "Cannot switch to %shexen2 target '%s' after the first statement. Ignored.",
                             curh2 ? "non-" : "", text);
        return 1;
    }

    unsigned int revision = t->defaultversion;
    if (underscore) {
        unsigned long long v = 0;
        for (const char *p = underscore + 1; *p >= '0' && *p <= '9'; p++) {
            v = v * 10 + (unsigned)(*p - '0');
            if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
        }
        revision = (unsigned int)v;
    }
    KETL_OPCodeSetTarget(t->targetformat, revision);
    return 1;
}

// Whether a pointer store may carry a word offset in its c operand.
int KETL_OPCode_StorePOffset(void) {
    if (ketl_targetformat == TARGET_DARKPLACES && ketl_targetversion <= 20241107) return 0;
    if (ketl_targetformat >= TARGET_ZARN && ketl_targetformat <= TARGET_ZARNH2 && ketl_targetversion <= 5711)
        return 0;
    return 1;
}
