// Macro engine: the table of defined macros and its define, undefine and
// lookup operations.
#include <cstring>

#include "lex.h"

// Defines an object-like macro, replacing any macro of that name.
PrecompilerConstant *KETL_PR_DefineName(const char *name, const char *value) {
    size_t len = strlen(name);
    if (len == 0 || len >= MAXCONSTANTNAMELENGTH)
        KETL_PR_ParseError(124, "Compiler constant name length is too long or short");
    if (!value)
        value = "";

    PrecompilerConstant *old = (PrecompilerConstant *)pHash_Get(&compconstantstable, name);
    if (old) {
        if (strcmp(old->value ? old->value : "", value) || old->numparams >= 0 ||
            (old->state & CONST_VARARGS))
            KETL_PR_ParseWarning(23, "Duplicate definition for Precompiler constant %s", name);
        Hash_Remove(&compconstantstable, old->name);
    }

    PrecompilerConstant *c = (PrecompilerConstant *)ketlHunkAlloc(sizeof(PrecompilerConstant));
    memcpy(c->name, name, len + 1);
    c->namelen = (int)len;
    c->numparams = -1;
    c->value = ketlHunkStrdup(value);
    c->fromfile = s_filen;
    c->fromline = pr_source_line;
    pHash_Add(&compconstantstable, c->name, c, (HashBucket *)ketlHunkAlloc(sizeof(HashBucket)));
    return c;
}

// Removes a macro; 1 when one was removed, else warning 24 and 0.
int KETL_PR_UndefineName(const char *name) {
    PrecompilerConstant *c = (PrecompilerConstant *)pHash_Get(&compconstantstable, name);
    if (!c) {
        KETL_PR_ParseWarning(24, "Precompiler constant %s was not defined", name);
        return 0;
    }
    Hash_Remove(&compconstantstable, c->name);
    return 1;
}

// The macro record of that name, or null.
PrecompilerConstant *KETL_PR_CheckCompConstDefined(const char *name) {
    return (PrecompilerConstant *)pHash_Get(&compconstantstable, name);
}

// Names of the built-in macros, whose texts are computed when used.
static const char *const kBuiltinMacros[] = {
    "__TIME__", "__DATE__", "__GITURL__", "__GITHASH__", "__GITDATE__", "__GITDATETIME__",
    "__GITDESC__", "__RAND__", "__KETLREV__", "__KETLVER__", "__FILE__", "__LINE__",
    "__LINESTR__", "__FUNC__", "__func__", "__NULL__",
};

// Bytes that end a macro name: NUL, blanks and most punctuation.
struct MacroNameEnds {
    bool end[256];
    constexpr MacroNameEnds() : end() {
        const char *set = "\t\n\v\r \"#&()*+,-./:;<=>[]^{|}~";
        end[0] = true;
        for (const char *s = set; *s; s++)
            end[(unsigned char)*s] = true;
    }
};
static constexpr MacroNameEnds kMacroNameEnds;

// Tells whether the text at the reading position starts with a macro use and
// expands it. Expansion itself is not built yet: a use of a defined or a
// built-in macro stops the compile plainly; any other name answers 0 with the
// reading position unchanged (the name is left in pr_token).
int KETL_PR_CheckCompConst(void) {
    const char *p = pr_file_p;
    size_t len = 0;
    while (!kMacroNameEnds.end[(unsigned char)p[len]])
        len++;
    if (!len)
        return 0;
    if (len >= KETL_MAX_TOKEN)
        len = KETL_MAX_TOKEN - 1;
    memcpy(pr_token, p, len);
    pr_token[len] = 0;

    if (KETL_PR_CheckCompConstDefined(pr_token))
        KETL_NotBuilt("macro expansion");
    if (pr_token[0] == '_' && pr_token[1] == '_')
        for (const char *name : kBuiltinMacros)
            if (!strcmp(pr_token, name))
                KETL_NotBuilt("macro expansion");
    return 0;
}

// Follows a name through the macros it names; the name itself when it names
// no macro (expansion of a defined one is not built yet).
const char *KETL_PR_CheckCompConstString(const char *name) {
    if (KETL_PR_CheckCompConstDefined(name))
        KETL_NotBuilt("macro expansion");
    return name;
}
