// Type records: the kind names, their sizes at creation and the one
// constructor of KETL_type.
#include <cstring>

#include "ketl.h"
#include "../lex/lex.h"

const char *const basictypenames[ev_numkinds] = {
    "void", "string", "float", "vector", "entity", "field", "function",
    "pointer", "integer", "uint", "long", "ulong", "double", "variant",
    "struct", "union", "accessor", "enum", "typedef", "bool", "bitfield",
};

const int type_size[ev_numkinds] = {
    1, 1, 1, 3, 1, 1, 1, 1, 1, 1, 2, 2, 2, 3, 0, 0, 0, 0, 0, 1, 0,
};

// Appends a zero-filled type record of the given kind; with typedefed set
// the record is also registered by name in typedeftable.
KETL_type *KETL_PR_NewType(const char *name, int basictype, int typedefed) {
    if (numtypeinfos >= maxtypeinfos)
        KETL_Error(102, "Too many types");
    KETL_type *type = &ketl_typeinfo[numtypeinfos];
    memset(type, 0, sizeof(*type));
    type->type = basictype;
    type->name = name;
    type->size = (basictype >= 0 && basictype < ev_numkinds) ? type_size[basictype] : 0;
    type->flags = (uint16_t)((typedefed & TYPEFL_TYPEDEF) | (32 << TYPEFL_ALIGN_SHIFT));
    type->filen = s_filen;
    type->line = pr_source_line;
    if (typedefed)
        pHash_Add(&typedeftable, name, type, (HashBucket *)ketlHunkAlloc(sizeof(HashBucket)));
    numtypeinfos++;
    return type;
}
