// The output string table, with optional sharing of string tails.
#include "ground.h"

#include <cstdlib>
#include <cstring>

namespace {

// One step of the tail hash, which reads a text from its last byte back, so
// the hash of every tail of a string falls out of one pass over it.
inline uint32_t TailStep(uint32_t h, unsigned char c) { return (h ^ c) * 16777619u; }
const uint32_t TAILSEED = 2166136261u;

inline size_t TailSlot(uint32_t h) { return (size_t)(h ^ (h >> 16)); }

// Whether the stored tail at ofs is the text of length len: the same bytes,
// and its string ends there (a tail ends before the table's end).
inline bool SameTail(int ofs, const char *text, int len) {
    return strings[ofs] == text[0] && (size_t)ofs + (size_t)len < (size_t)MAX_STRINGS && !strings[ofs + len] &&
           !std::memcmp(strings + ofs, text, (size_t)len);
}

// The hash of the stored tail at ofs.
uint32_t TailHash(int ofs) {
    const char *text = strings + ofs;
    size_t len = std::strlen(text);
    uint32_t h = TAILSEED;
    while (len) h = TailStep(h, (unsigned char)text[--len]);
    return h;
}

int *FindTail(uint32_t h, int len, const char *text) {
    KETL_StringTails &t = ketl_stringtails;
    if (!t.mask) return nullptr;
    for (size_t i = TailSlot(h) & t.mask;; i = (i + 1) & t.mask) {
        int &e = t.slots[i];
        if (!e) return nullptr;
        if (SameTail(e, text, len)) return &e;
    }
}

void GrowTails(void) {
    KETL_StringTails &t = ketl_stringtails;
    size_t size = t.mask ? (t.mask + 1) * 2 : 1024;
    // Zero-filled: every slot starts free.
    int *slots = (int *)std::calloc(size, sizeof(int));
    if (!slots) KETL_Error(ERR_INTERNAL, "out of memory");
    for (size_t j = 0; t.mask && j <= t.mask; j++) {
        if (!t.slots[j]) continue;
        size_t i = TailSlot(TailHash(t.slots[j])) & (size - 1);
        while (slots[i]) i = (i + 1) & (size - 1);
        slots[i] = t.slots[j];
    }
    std::free(t.slots);
    t.slots = slots;
    t.mask = size - 1;
}

// Every tail of the string of length len stored at ofs now names it: it is
// the newest string ending in each of them. hashes[n - 1], when given, is
// the hash of the tail of n bytes.
void IndexTails(int ofs, int len, const uint32_t *hashes) {
    KETL_StringTails &t = ketl_stringtails;
    const char *text = strings + ofs;
    // Room for every tail first: each tail differs in length from the
    // others, so no insertion below can meet another one of this string.
    while ((t.used + (size_t)len) * 2 > t.mask + 1) GrowTails();
    if (hashes)
        for (int n = 1; n <= len; n++) __builtin_prefetch(&t.slots[TailSlot(hashes[n - 1]) & t.mask], 1);
    uint32_t h = TAILSEED;
    for (int start = len - 1; start >= 0; start--) {
        int n = len - start;
        h = hashes ? hashes[n - 1] : TailStep(h, (unsigned char)text[start]);
        size_t i = TailSlot(h) & t.mask;
        for (;; i = (i + 1) & t.mask) {
            int &e = t.slots[i];
            if (!e) {
                e = ofs + start;
                t.used++;
                break;
            }
            if (SameTail(e, text + start, n)) {
                e = ofs + start;
                break;
            }
        }
    }
}

}  // namespace

void KETL_ResetStringTails(void) {
    std::free(ketl_stringtails.slots);
    ketl_stringtails = {nullptr, 0, 0};
}

// Stores a string in the output table (or finds a stored string ending in it) and returns its offset.
int KETL_CopyString(const char *text) {
    if (!text)
        return 0;
    if (!*text)
        return flag_nullemptystr ? 0 : 1;

    int len = (int)std::strlen(text);
    bool share = opt_noduplicatestrings || !std::strcmp(text, "IMMEDIATE");
    // The hashes of a short string's tails, kept for indexing it.
    const int kKeptHashes = 256;
    uint32_t hashes[kKeptHashes];
    bool kept = share && len <= kKeptHashes;
    if (share) {
        uint32_t h = TAILSEED;
        for (int i = len - 1; i >= 0; i--) {
            h = TailStep(h, (unsigned char)text[i]);
            if (kept) hashes[len - 1 - i] = h;
        }
        if (int *e = FindTail(h, len, text)) {
            optres_noduplicatestrings += len;
            return *e;
        }
    }

    if (strofs + len + 1 > MAX_STRINGS)
        KETL_Error(ERR_INTERNAL, "KETL_CopyString: -max_strings %i limit exceeded\n", MAX_STRINGS);

    int ofs = strofs;
    std::memcpy(strings + strofs, text, (size_t)len + 1);
    strofs += len + 1;
    // Indexed only once the string is sure to be stored.
    if (share) IndexTails(ofs, len, kept ? hashes : nullptr);
    return ofs;
}

// Stores a text of a given length that may hold NUL bytes; never shared.
int KETL_CopyStringLength(const char *text, size_t length) {
    if (!text)
        return 0;
    if (length == 1 && !text[0])
        return flag_nullemptystr ? 0 : 1;
    if ((size_t)strofs + length + 1 > (size_t)MAX_STRINGS)
        KETL_Error(ERR_INTERNAL, "KETL_CopyString: -max_strings %i limit exceeded\n", MAX_STRINGS);
    int ofs = strofs;
    std::memcpy(strings + strofs, text, length);
    strings[strofs + length] = 0;
    strofs += (int)length + 1;
    return ofs;
}

// The string-table offset a file name gets (s_filed): the stored name, or 0
// when -Ofilenames strips file names, which counts the bytes the name would
// have taken, terminator included, as saved.
int KETL_FileNameString(const char *filename) {
    if (opt_filenames) {
        optres_filenames += (int)std::strlen(filename) + 1;
        return 0;
    }
    return KETL_CopyString(filename);
}
