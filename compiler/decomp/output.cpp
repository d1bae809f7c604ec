// The decompiler's entry points: an image decompiled into the virtual
// files, and those files written under the working folder. A file name
// that would land outside the folder (through a symbolic link) or replace
// the image being read is refused with a message; a file that cannot be
// written is reported; either makes the run fail.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "decomp.h"

void DecompileReset(void) {
    KETL_CloseAllVFiles();
    ketl_decomp = KETL_Decompiler();
}

bool DecompileSafeOutputName(const char *name) {
    if (!name || !*name || strchr(name, '/') || strchr(name, '\\')) return false;
    if (strspn(name, ".") == strlen(name)) return false;
    struct stat st;
    if (lstat(name, &st) != 0) return true;   // a new file
    if (S_ISLNK(st.st_mode)) {
        // A link is followed only to a file of this folder or below it.
        char here[PATH_MAX], there[PATH_MAX];
        if (!realpath(".", here) || !realpath(name, there)) return false;
        size_t n = strlen(here);
        if (strncmp(here, there, n) || (there[n] != '/' && strcmp(here, "/"))) return false;
        if (stat(name, &st) != 0) return false;
    }
    const KETL_DecompileRun &run = ketl_decomprun;
    if (run.inputknown && st.st_dev == run.dev && st.st_ino == run.ino) return false;
    return true;
}

// The names of functions as the output uses them: identifiers, and one
// function with code per name.
static void CleanFunctionNames(void) {
    KETL_Decompiler &d = ketl_decomp;
    std::unordered_map<std::string, int> seen;
    for (size_t i = 1; i < d.defunctions.size(); i++) {
        DeFunction &f = d.defunctions[i];
        if (d.skipfunction[i]) continue;
        int g = DecompileFunctionGlobal((int)i);
        bool bad = !DecompileIsIdentifier(f.name);
        bool twice = f.first_statement > 0 && seen.count(f.name);
        if (f.first_statement > 0) seen.emplace(f.name, (int)i);
        if (!bad && !twice) continue;
        std::string clean;
        for (char c : f.name)
            clean += (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                             (unsigned char)c >= 0x80
                         ? c
                         : '_';
        if (clean.empty() || (clean[0] >= '0' && clean[0] <= '9')) clean = "_" + clean;
        std::string fresh = DecompileFreshName(clean);
        if (g > 0 && d.globals[g].name == f.name) d.renamed[g] = fresh;
        f.name = fresh;
        if (f.first_statement > 0) seen.emplace(f.name, (int)i);
    }
}

void DecompileFindAccessors(void);

bool DecompileProgsDat(const char *name, const void *data, size_t size) {
    DecompileReset();
    KETL_Decompiler &d = ketl_decomp;
    bool present = false;
    std::string notice = ReadProgsCopyright((const unsigned char *)data, size, &present);
    if (present) printf("Copyright: %s\n", notice.c_str());
    bool done = false;
    // A hostile image may ask for far more work or text than its size warrants.
    d.workbudget = 20000000ull + 200ull * size;
    d.outputbudget = (64u << 20) + 64 * size;
    // The hunk holds only the type names here: a small block does.
    size_t blocksize = ketl_hunkblocksize;
    ketl_hunkblocksize = 64 * 1024;
    try {
        ketlClearHunk();
        DecompileMakeTypes();
        DecompileReadData(name, data, size);
        DecompileMoveReservedDefs();
        DecompileBuildLookups();
        DecompileNameFunctions();
        DecompileFlagArrays();
        DecompileFindCallSites();
        DecompileFindAccessors();
        CleanFunctionNames();
        DecompileDecompileFunctions(present ? notice.c_str() : nullptr);
        printf("Done.\n");
        done = true;
    } catch (KETL_CompileAbort &) {
        done = false;
    }
    fflush(stdout);
    // The type records and the hunk are the decompiler's no longer.
    ketl_typeinfo = nullptr;
    numtypeinfos = maxtypeinfos = 0;
    ketlClearHunk();
    ketl_hunkblocksize = blocksize;
    return done && d.failures == 0;
}

int DoDecompileProgsDat(const char *name, const void *data, size_t length) {
    int failures = 0;
    if (!DecompileProgsDat(name, data, length)) {
        failures++;
        if (!ketl_vfiles || !ketl_decomp.progssrc) {
            DecompileReset();
            return failures;
        }
    }
    for (VFile *f = ketl_vfiles; f; f = f->next) {
        if (!DecompileSafeOutputName(f->name)) {
            externs->Printf("%s: refused: it would replace the image being read or write outside the working folder\n",
                            f->name);
            failures++;
            continue;
        }
        OutputFile out;
        bool ok = OutputOpen(&out, f->name, false);
        if (ok && f->len && fwrite(f->data, 1, f->len, out.f) != f->len) {
            OutputDiscard(&out);
            ok = false;
        } else if (ok && !OutputCommit(&out, nullptr)) {
            ok = false;
        }
        if (!ok) {
            externs->Printf("%s: write failure\n", f->name);
            failures++;
        }
    }
    DecompileReset();
    return failures;
}
