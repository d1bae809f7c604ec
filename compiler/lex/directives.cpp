// Preprocessor line level: directives, include chunks and include directories.
#include <cstring>

#include "lex.h"

// Forgets the include directories and every open include chunk.
void KETL_PR_CloseProcessor(void) {
    memset(ketlincludedir, 0, sizeof(ketlincludedir));
    currentchunk = nullptr;
}

// Adds an include directory ("." for an empty one), stored with a trailing
// separator; a directory already present is not added twice.
void KETL_PR_AddIncludePath(const char *dir) {
    if (!dir || !*dir)
        dir = ".";
    size_t len = strlen(dir);
    bool needslash = dir[len - 1] != '/' && dir[len - 1] != '\\';
    size_t slot = KETL_MAX_INCLUDEDIRS;
    for (size_t i = 0; i < KETL_MAX_INCLUDEDIRS; i++) {
        const char *stored = ketlincludedir[i];
        if (!*stored) {
            if (slot == KETL_MAX_INCLUDEDIRS)
                slot = i;
            continue;
        }
        // Stored names carry their separator, so compare as they would be stored.
        if (!strcmp(stored, dir) ||
            (needslash && !strncmp(stored, dir, len) && stored[len] == '/' && !stored[len + 1]))
            return;
    }
    if (slot == KETL_MAX_INCLUDEDIRS) {
        KETL_PR_ParseWarning(29, "Too many include dirs. Ignoring and hoping the stars align.");
        return;
    }
    char *out = ketlincludedir[slot];
    if (len + (needslash ? 1 : 0) > sizeof(ketlincludedir[slot]) - 1) {
        KETL_PR_ParseWarning(29, "Include path too long.");
        out[0] = 0;
        return;
    }
    memcpy(out, dir, len);
    if (needslash)
        out[len++] = '/';
    out[len] = 0;
}

int KETL_FindBestInclude(const char *name, const char *parent, int kind) {
    KETL_NotBuilt("KETL_FindBestInclude");
}

int KETL_PR_SimpleGetToken(void) {
    KETL_NotBuilt("KETL_PR_SimpleGetToken");
}

int KETL_PR_UnInclude(void) {
    KETL_NotBuilt("KETL_PR_UnInclude");
}

char *KETL_PR_IncludeChunkEx(char *data, int duplicate, const char *filename, PrecompilerConstant *cnst) {
    KETL_NotBuilt("KETL_PR_IncludeChunkEx");
}

// Joins a relative path to the directory of a base file; 1 when it fitted.
int KETL_JoinPaths(char *out, size_t outsize, const char *relative, const char *base) {
    if (!outsize) return 0;
    if (*relative == '/' || *relative == '\\') return QC_strlcpy(out, relative, outsize);
    size_t dirlen = 0;
    for (size_t i = 0; base[i]; i++)
        if (base[i] == '/' || base[i] == '\\') dirlen = i + 1;
    bool fitted = true;
    if (dirlen >= outsize) {
        dirlen = outsize - 1;
        fitted = false;
    }
    memcpy(out, base, dirlen);
    out[dirlen] = 0;
    return QC_strlcat(out, relative, outsize) && fitted;
}
