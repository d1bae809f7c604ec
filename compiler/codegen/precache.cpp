// Precache tracking: the names of files, models and sounds the program
// precaches or uses, which the driver later dumps and packs.
#include "codegen.h"

namespace {

// Records a name in a table of MAX_PRECACHE entries. Files keep their block
// number; models and sounds count their uses. Later names than the table
// holds are dropped without a message. Names that don't fit the record are
// refused with a warning, since a cut name would name another file.
void Precache(KETL_precache *table, int &count, const char *name, int block, bool counted) {
    if (!name || !*name) return;
    for (int i = 0; i < count; i++) {
        if (strcmp(table[i].name, name)) continue;
        if (counted) table[i].usecount++;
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
