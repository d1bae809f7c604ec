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
