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

// The directive handler, run at the start of every line; directive lines are
// not built yet, so a line starting with "#" stops the compile plainly.
void KETL_PR_Precompiler(void) {
    if (!pr_file_p || *pr_file_p != '#')
        return;
    KETL_NotBuilt("preprocessor directives");
}

// Reads a raw directive word into pr_token; 0 at the end of the line or a comment.
int KETL_PR_SimpleGetToken(void) {
    pr_token[0] = 0;
    char *p = pr_file_p;
    while (*p == ' ' || *p == '\t' || *p == '\v' || *p == '\r')
        p++;
    if (p[0] == '/' && p[1] == '/') {
        while (*p && *p != '\n')
            p++;
        pr_file_p = p;
        return 0;
    }
    pr_file_p = p;
    if (!*p || *p == '\n' || (p[0] == '/' && p[1] == '*'))
        return 0;
    int len = 0;
    for (;;) {
        char c = *p;
        if (!c || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\r' || c == '(' ||
            c == ')' || c == ',' || c == ';' || c == ']' || (c == '/' && p[1] == '/'))
            break;
        if (len >= 1023)
            KETL_Error(96, "token exceeds %i chars", 1023);
        pr_token[len++] = c;
        p++;
    }
    pr_token[len] = 0;
    pr_file_p = p;
    return len > 0;
}

// Leaves the innermost chunk: restores file, line and reading position.
int KETL_PR_UnInclude(void) {
    IncludeChunk *c = currentchunk;
    if (!c)
        return 0;
    s_filen = c->filename;
    pr_source_line = c->line;
    pr_file_p = c->currentdatapoint;
    if (c->cnst)
        c->cnst->state = (uint16_t)((c->cnst->state & ~CONST_USEMASK) |
                                    ((c->cnst->state - 1) & CONST_USEMASK));
    currentchunk = c->prev;
    return 1;
}

// Pushes a text to be read before the rest of the input; a macro's chunk is
// named after the macro and counts as one more active expansion of it.
char *KETL_PR_IncludeChunkEx(char *data, int duplicate, const char *filename, PrecompilerConstant *cnst) {
    IncludeChunk *c = (IncludeChunk *)ketlHunkAlloc(sizeof(IncludeChunk));
    c->prev = currentchunk;
    c->filename = s_filen;
    c->line = pr_source_line;
    c->currentdatapoint = pr_file_p;
    c->cnst = cnst;
    if (duplicate)
        data = ketlHunkStrdup(data);
    c->datastart = data;
    currentchunk = c;
    if (cnst) {
        char name[128];
        snprintf(name, sizeof(name), "%s:%i:%s", s_filen ? s_filen : "", pr_source_line, cnst->name);
        s_filen = ketlHunkStrdup(name);
        cnst->state = (uint16_t)((cnst->state & ~CONST_USEMASK) | ((cnst->state + 1) & CONST_USEMASK));
    }
    pr_source_line = 1;
    pr_file_p = data;
    return pr_file_p;
}

// Pushes a text without an owning macro.
char *KETL_PR_IncludeChunk(char *data, int duplicate, const char *filename) {
    return KETL_PR_IncludeChunkEx(data, duplicate, filename, nullptr);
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
