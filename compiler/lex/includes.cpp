// The include chunk stack, the include directories, the once list and the
// include search that turns a file name into a spliced text or a unit.
#include <cstring>

#include "lex.h"

// ---------------------------------------------------------------------------
// Include directories, the once list and the chunk stack
// ---------------------------------------------------------------------------

// Forgets the include directories, the once list and every open include chunk.
void KETL_PR_CloseProcessor(void) {
    memset(ketlincludedir, 0, sizeof(ketlincludedir));
    currentchunk = nullptr;
    ketlincludeonced = nullptr;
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
        KETL_PR_ParseWarning(WARN_TOOLONG, "Too many include dirs. Ignoring and hoping the stars align.");
        return;
    }
    char *out = ketlincludedir[slot];
    if (len + (needslash ? 1 : 0) > sizeof(ketlincludedir[slot]) - 1) {
        KETL_PR_ParseWarning(WARN_TOOLONG, "Include path too long.");
        out[0] = 0;
        return;
    }
    memcpy(out, dir, len);
    if (needslash)
        out[len++] = '/';
    out[len] = 0;
}

// The file whose text is being read: the innermost included file, else the unit.
static const char *CurrentSourceFile(void) {
    for (IncludeChunk *c = currentchunk; c; c = c->prev)
        if (c->includedfile)
            return c->includedfile;
    return compilingfile ? compilingfile : "";
}

// The once pragma: the file whose text is being read joins the once list.
void KETL_PR_IncludeOnce(void) {
    IncludeOnce *o = (IncludeOnce *)ketlHunkAlloc(sizeof(IncludeOnce));
    o->filename = ketlHunkStrdup(CurrentSourceFile());
    o->next = ketlincludeonced;
    ketlincludeonced = o;
}

// Whether a path ran the once pragma.
static bool IsOnced(const char *path) {
    for (IncludeOnce *o = ketlincludeonced; o; o = o->next)
        if (!strcmp(o->filename, path))
            return true;
    return false;
}

// Included files open in the current unit's chunk stack.
static int OpenIncludes(void) {
    int n = 0;
    for (IncludeChunk *c = currentchunk; c; c = c->prev)
        if (c->includedfile)
            n++;
    return n;
}

// Resolves a source file against its parent's folder and the include
// directories, then includes it (kind 0) or compiles it as a unit (1: an
// include list's entry, 2: a source-list entry or root file). 0 when the name
// is empty or the file ran the once pragma.
int KETL_FindBestInclude(const char *name, const char *parent, int kind) {
    if (!name || !*name)
        return 0;
    // A candidate that does not fit is not tried: its cut name could be
    // another file.
    char path[4096];
    bool found = KETL_JoinPaths(path, sizeof(path), name, parent ? parent : "") &&
                 externs->FileSize(path) != -1;
    for (int i = 0; !found && i < KETL_MAX_INCLUDEDIRS; i++) {
        if (!ketlincludedir[i][0])
            continue;
        found = KETL_JoinPaths(path, sizeof(path), name, ketlincludedir[i]) && externs->FileSize(path) != -1;
    }
    if (!found)
        KETL_Error(ERR_BADFILE, "Couldn't open file %s", name);
    if (IsOnced(path))
        return 0;
    // A file that includes itself without the once pragma would nest without end.
    if (ketl_unitdepth + OpenIncludes() >= KETL_MAX_INCLUDEDEPTH)
        KETL_Error(ERR_BADFILE, "Includes nested more than %i deep at %s", KETL_MAX_INCLUDEDEPTH, path);

    if (verbose >= 0) {
        if (kind == 1)
            externs->Printf(autoprototype ? "prototyping include %s\n" : "including %s\n", path);
        else if (kind == 2)
            externs->Printf(autoprototype ? "prototyping %s\n" : "compiling %s\n", path);
    }
    if (!kind)
        return KETL_PR_IncludeFile(path);
    if (!ketl_compileunit)
        KETL_Error(ERR_INTERNAL, "No unit compiler for %s", path);
    struct DepthGuard {
        DepthGuard() { ketl_unitdepth++; }
        ~DepthGuard() { ketl_unitdepth--; }
    } guard;
    return ketl_compileunit(path, kind);
}

// Splices a resolved file's text into the input: it is read next, under its
// own name, and the chunk restores the outer position when it ends.
int KETL_PR_IncludeFile(const char *filename) {
    // A hunk copy stands in for a fixed path buffer, so no path is cut.
    char *path = ketlHunkStrdup(filename);
    void *text = nullptr;
    KETL_LoadFile(path, &text);
    KETL_PR_IncludeChunkEx((char *)text, 0, nullptr, nullptr);
    currentchunk->includedfile = path;
    s_filen = ketlHunkStrdup(path);
    return 1;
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
    // Nothing keeps a popped chunk: its record serves the next push.
    c->prev = ketl_freechunks;
    ketl_freechunks = c;
    return 1;
}

// Pushes a text to be read before the rest of the input; a macro's chunk is
// named after the macro and counts as one more active expansion of it. The
// third argument is not used.
char *KETL_PR_IncludeChunkEx(char *data, int duplicate, const char *, PrecompilerConstant *cnst) {
    IncludeChunk *c = ketl_freechunks;
    if (c) {
        ketl_freechunks = c->prev;
        memset(c, 0, sizeof(*c));
    } else {
        c = (IncludeChunk *)ketlHunkAlloc(sizeof(IncludeChunk));
    }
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
        if (!cnst->chunkname || cnst->chunkfrom != s_filen || cnst->chunkline != pr_source_line) {
            char name[128];
            snprintf(name, sizeof(name), "%s:%i:%s", s_filen ? s_filen : "", pr_source_line, cnst->name);
            cnst->chunkname = ketlHunkStrdup(name);
            cnst->chunkfrom = s_filen;
            cnst->chunkline = pr_source_line;
        }
        s_filen = cnst->chunkname;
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

// Prints the chain of open include chunks, outermost first: a macro's chunk
// as the place the macro is defined, an included text as the place it was
// included from. The diagnostics print it ahead of every message.
static void PrintChunk(const IncludeChunk *chunk) {
    if (!chunk)
        return;
    PrintChunk(chunk->prev);
    if (chunk->cnst) {
        const PrecompilerConstant *c = chunk->cnst;
        externs->Printf("%s%s:%i: macro %s%s%s is defined here\n", KETL_Colour(COL_LOCATION),
                        c->fromfile ? c->fromfile : "", c->fromline, KETL_Colour(COL_SYMBOL), c->name,
                        KETL_Colour(COL_NONE));
        if (verbose > 0)
            externs->Printf("%s\n", chunk->datastart ? chunk->datastart : "");
    } else {
        externs->Printf("%s:%i:\n", chunk->filename ? chunk->filename : "", chunk->line);
    }
}

void KETL_PR_PrintMacroChain(void) {
    PrintChunk(currentchunk);
}
