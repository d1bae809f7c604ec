// Type records: the kind names, their sizes at creation, the one constructor
// of KETL_type and the base types every compile starts with.
#include <cstring>

#include "ground.h"

// Builds type records in one array, ketl_typeinfo, where a record's index is its creation order.
// KETL_PR_NewType fills the next slot with defaults, and its callers then set what the kind alone
// can't tell, such as aux_type, parentclass or bits. KETL_MakeBaseTypes runs it for the built-in
// types and keeps the results in the type_ globals; later entries point at earlier ones, so their
// order matters. Both tables are indexed by kind and must stay in step with it.
const char *const basictypenames[ev_numkinds] = {
    "void", "string", "float", "vector", "entity", "field", "function",
    "pointer", "integer", "uint", "long", "ulong", "double", "variant",
    "struct", "union", "accessor", "enum", "typedef", "bool", "bitfield",
};

// Zero marks kinds with no size of their own, such as struct or bitfield: whoever creates one must
// set it. A vector takes 3, a long or double 2.
const int type_size[ev_numkinds] = {
    1, 1, 1, 3, 1, 1, 1, 1, 1, 1, 2, 2, 2, 3, 0, 0, 0, 0, 0, 1, 0,
};

// Appends a zero-filled type record of the given kind; with typedefed set
// the record is also registered by name in typedeftable.
KETL_type *KETL_PR_NewType(const char *name, int basictype, int typedefed) {
    // Each call uses up a slot, even when KETL_PR_FindType then returns an older equal record
    // instead of the new one.
    if (numtypeinfos >= maxtypeinfos)
        KETL_Error(ERR_TOOMANYTYPES, "Too many types");
    KETL_type *type = &ketl_typeinfo[numtypeinfos];
    KETL_ClearRecord(type, sizeof(*type));
    type->type = basictype;
    // The pointer is kept, not the text, so the name must outlive the record; DerivedName copies
    // its local buffer to the hunk for this reason.
    type->name = name;
    type->size = (basictype >= 0 && basictype < ev_numkinds) ? type_size[basictype] : 0;
    // Alignment starts at 32 bits for every kind; narrower types replace it afterwards.
    type->flags = (uint16_t)((typedefed & TYPEFL_TYPEDEF) | (32 << TYPEFL_ALIGN_SHIFT));
    type->filen = s_filen;
    type->line = pr_source_line;
    if (typedefed)
        pHash_Add(&typedeftable, name, type, (HashBucket *)ketlHunkAlloc(sizeof(HashBucket)));
    numtypeinfos++;
    return type;
}

// Creates the base types every compile starts with.
void KETL_MakeBaseTypes(void) {
    type_void = KETL_PR_NewType("void", ev_void, 1);
    type_string = KETL_PR_NewType(flag_qcfuncs ? "string" : "__string", ev_string, 1);
    type_float = KETL_PR_NewType("float", ev_float, 1);
    type_double = KETL_PR_NewType("__double", ev_double, 1);
    type_vector = KETL_PR_NewType(flag_qcfuncs ? "vector" : "__vector", ev_vector, 1);
    type_entity = KETL_PR_NewType(flag_qcfuncs ? "entity" : "__entity", ev_entity, 1);
    type_field = KETL_PR_NewType("__field", ev_field, 0);
    type_field->aux_type = type_void;
    type_function = KETL_PR_NewType("__function", ev_function, 0);
    type_function->aux_type = type_void;
    type_pointer = KETL_PR_NewType("__pointer", ev_pointer, 0);
    type_integer = KETL_PR_NewType("__int32", ev_integer, 1);
    type_uint = KETL_PR_NewType("__uint32", ev_uint, 1);
    type_int64 = KETL_PR_NewType("__int64", ev_int64, 1);
    type_uint64 = KETL_PR_NewType("__uint64", ev_uint64, 1);
    type_variant = KETL_PR_NewType("__variant", ev_variant, 1);

    // The small integer types are bitfields of a word-sized parent.
    struct {
        KETL_type **slot;
        const char *name;
        KETL_type *parent;
        int bits;
    } small[] = {
        {&type_sint8, "__int8", type_integer, 8},
        {&type_uint8, "__uint8", type_uint, 8},
        {&type_sint16, "__int16", type_integer, 16},
        {&type_uint16, "__uint16", type_uint, 16},
    };
    for (auto &s : small) {
        KETL_type *t = KETL_PR_NewType(s.name, ev_bitfield, 1);
        t->parentclass = s.parent;
        t->size = s.parent->size;
        t->bits = s.bits;
        // The default must be masked out first: OR-ing 8 into 32 would give an alignment of 40.
        t->flags = (uint16_t)((t->flags & ~TYPEFL_ALIGN_MASK) | (s.bits << TYPEFL_ALIGN_SHIFT));
        *s.slot = t;
    }

    type_invalid = KETL_PR_NewType("invalid", ev_void, 0);
    type_floatfield = KETL_PR_NewType("__fieldfloat", ev_field, 0);
    type_floatfield->aux_type = type_float;
    type_pointer->aux_type = KETL_PR_NewType("__pointeraux", ev_float, 0);
    type_intpointer = KETL_PR_NewType("__intpointer", ev_pointer, 0);
    type_intpointer->aux_type = type_integer;
    type_floatpointer = KETL_PR_NewType("__floatpointer", ev_pointer, 0);
    type_floatpointer->aux_type = type_float;
    type_floatfunction = KETL_PR_NewType("__floatfunction", ev_function, 0);
    type_floatfunction->aux_type = type_float;
    // typecmp ignores a boolean's parentclass, so __bfloat and __bint are equal to it;
    // typecmp_strict tells them apart by name.
    type_bfloat = KETL_PR_NewType("__bfloat", ev_boolean, 1);
    type_bfloat->parentclass = type_float;
    type_bint = KETL_PR_NewType("__bint", ev_boolean, 1);
    type_bint->parentclass = type_integer;
    KETL_PR_NewType("variant", ev_variant, 1);
    // With flag_qcfuncs set the type is called "string", so the underscored name is added as a
    // second record. Otherwise it already has that name and a duplicate is avoided.
    if (*type_string->name != '_') KETL_PR_NewType("__string", ev_string, 1);
    if (*type_vector->name != '_') KETL_PR_NewType("__vector", ev_vector, 1);
    if (*type_entity->name != '_') KETL_PR_NewType("__entity", ev_entity, 1);
    KETL_PR_NewType("__int", ev_integer, 1);
    KETL_PR_NewType("__uint", ev_uint, 1);
}
