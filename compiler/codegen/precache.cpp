// Precache tracking: the names of files, models and sounds the program
// precaches or uses, which the driver later dumps and packs.
#include <vector>

#include "codegen.h"

namespace {

// An index by name over one precache table: open addressed slots holding
// entry + 1 (0 empty), for the first `indexed` entries of `table`. A table
// made anew (another address, or fewer entries than were indexed) is
// indexed from its start again; entries added behind the index are taken
// in at the next lookup.
struct PrecacheIndex {
    const KETL_precache *table = nullptr;
    int indexed = 0;
    std::vector<int> slots;
};

unsigned int NameHash(const char *name) {
    unsigned int h = 2166136261u;
    for (; *name; name++) h = (h ^ (unsigned char)*name) * 16777619u;
    return h;
}

// Twice as many slots as a table holds entries: probes stay short.
const unsigned int kPrecacheSlots = 2 * MAX_PRECACHE;
static_assert((kPrecacheSlots & (kPrecacheSlots - 1)) == 0, "the slot count is a power of two");

// The slot holding the name, or the empty slot where it would go.
int &Slot(PrecacheIndex &index, const char *name) {
    for (unsigned int h = NameHash(name);; h++) {
        int &slot = index.slots[h & (kPrecacheSlots - 1)];
        if (!slot || !strcmp(index.table[slot - 1].name, name)) return slot;
    }
}

PrecacheIndex precacheindex[4];

// Records a name in a table of MAX_PRECACHE entries. Files keep their block
// number; models and sounds count their uses. Later names than the table
// holds are dropped without a message. Names that don't fit the record are
// refused with a warning, since a cut name would name another file.
void Precache(KETL_precache *table, int &count, const char *name, int block, bool counted) {
    if (!name || !*name) return;
    int found = KETL_FindPrecache(table, count, name);
    if (found >= 0) {
        if (counted) table[found].usecount++;
        return;
    }
    if (strchr(name, '\\')) KETL_PR_ParseWarning(WARN_BACKSLASHPATH, "backslashes in path names are non-portable - %s", name);
    if (count >= MAX_PRECACHE) return;
    if (strlen(name) >= sizeof(table[0].name)) {
        KETL_PR_ParseWarning(WARN_TOOLONG, "precache name too long (at most %i characters), not recorded - %s",
                             (int)sizeof(table[0].name) - 1, name);
        return;
    }
    KETL_precache &p = table[count++];
    QC_strlcpy(p.name, name, sizeof(p.name));
    p.block = block;
    p.usecount = counted ? 1 : 0;
    p.line = pr_source_line;
    p.filename = s_filen;
}

}  // namespace

int KETL_FindPrecache(const KETL_precache *table, int count, const char *name) {
    const KETL_precache *tables[4] = {precache_sound, precache_model, precache_texture, precache_file};
    int which = 0;
    while (which < 4 && tables[which] != table) which++;
    if (which == 4 || !table || count > MAX_PRECACHE) {
        for (int i = 0; i < count; i++)
            if (!strcmp(table[i].name, name)) return i;
        return -1;
    }
    PrecacheIndex &index = precacheindex[which];
    if (index.table != table || count < index.indexed) {
        index.table = table;
        index.indexed = 0;
        index.slots.assign(kPrecacheSlots, 0);
    }
    // A name already indexed keeps its first entry.
    for (; index.indexed < count; index.indexed++) {
        int &slot = Slot(index, table[index.indexed].name);
        if (!slot) slot = index.indexed + 1;
    }
    int slot = Slot(index, name);
    return slot ? slot - 1 : -1;
}

// A precached file, in block 1 to 9 by the digit given (any other: 1).
void KETL_PrecacheFile(const char *name, int blockchar) {
    int block = blockchar >= '1' && blockchar <= '9' ? blockchar - '0' : 1;
    Precache(precache_file, numfiles, name, block, false);
}

void KETL_SetModel(const char *name) {
    Precache(precache_model, nummodels, name, 0, true);
}

void KETL_SoundUsed(const char *name) {
    Precache(precache_sound, numsounds, name, 0, true);
}
