// Operands and references: making operands with their reference, building
// the references the parser describes places with, reading a reference's
// value (KETL_RefToDef) or finishing it unread (KETL_PR_DiscardRef), the
// pending post-increments both apply, and the names of operands and
// references in messages. Stores through references are stores.cpp's.
#include <cstdio>

#include "codegen.h"

namespace {


// An index counts as present when its operand has a type, constant or computed; the symbol is not
// asked.
bool HasIndex(const KETL_ref *ref) {
    return ref->index.cast != nullptr;
}

// The alignment recorded for an element of the place; 0 for none (a
// word-indexed place).
int Alignment(const KETL_type *type) {
    return KETL_TypeAlignment(type, 0);
}

// The operation and constant that add a post-increment to a value of the
// type; the constant carries one reference. Refused types are errors.
KETL_opcode *PostIncrement(KETL_type *type, int inc, KETL_sref *amount, bool checkwordsize) {
    KETL_type *base = KETL_BaseType(type, KINDOF_VALUE);
    switch (base ? base->type : ev_void) {
    case ev_float:
        *amount = KETL_MakeFloatConst((float)inc);
        return &pr_opcodes[OP_ADD_F];
    case ev_double:
        *amount = KETL_MakeDoubleConst(inc);
        return &pr_opcodes[OP_ADD_D];
    // A string value steps by the plain integer add, one unit for each increment, as an integer
    // does.
    case ev_string:
    case ev_integer:
        *amount = KETL_MakeIntConst(inc);
        return &pr_opcodes[OP_ADD_I];
    case ev_uint:
        *amount = KETL_MakeIntConst(inc);
        return &pr_opcodes[OP_ADD_U];
    case ev_int64:
        *amount = KETL_MakeInt64Const(inc);
        return &pr_opcodes[OP_ADD_I64];
    // A negative step widens with its sign: -1 becomes 0xFFFFFFFFFFFFFFFF, and the unsigned add
    // wraps round to one less.
    case ev_uint64:
        *amount = KETL_MakeUInt64Const((uint64_t)(int64_t)inc);
        return &pr_opcodes[OP_ADD_U64];
    case ev_pointer: {
        KETL_type *pointee = base->aux_type;
        // A pointee with a bit width steps in bytes by an integer add: 16 bits and an increment of
        // 1 add 2. Other pointees step in words through ADD_PIW, so a three-word vector adds 3,
        // and an unknown pointee counts as one word.
        if (pointee && pointee->bits) {
            // The byte step takes for granted how pointers count memory, which this flag forbids.
            // Only ReadWithPostIncrement asks for the check.
            if (checkwordsize && flag_undefwordsize)
                KETL_PR_ParseError(ERR_INTERNAL, "not allowed to make assumptions about pointer sizes. sorry.");
            *amount = KETL_MakeIntConst((int64_t)inc * pointee->bits / 8);
            return &pr_opcodes[OP_ADD_I];
        }
        *amount = KETL_MakeIntConst((int64_t)inc * (pointee ? pointee->size : 1));
        return &pr_opcodes[OP_ADD_PIW];
    }
    default:
        KETL_PR_ParseError(ERR_INTERNAL, "post increment operator not supported with this type");
    }
}

// Both users call this before they emit anything, so a place that starts inside a word is refused
// with no half-done increment behind it.
void RefuseBitfieldIncrement(const KETL_ref *ref) {
    if (ref->bitofs) KETL_PR_ParseErrorPrintSRef(ERR_INTERNAL, ref->base, "post increment operator on bitfield");
}

// Reads the old value into a temporary, stores old + postinc back and
// leaves the reference naming the temporary, which is the result.
KETL_sref ReadWithPostIncrement(KETL_ref *ref, bool freetemps) {
    RefuseBitfieldIncrement(ref);
    // The increment is cleared before the read below, since KETL_RefToDef sends any reference with
    // one pending straight back here and would never end.
    int inc = ref->postinc;
    ref->postinc = 0;
    // The operands are kept by this read because the store of the sum needs the same base and
    // index again.
    KETL_sref old = KETL_RefToDef(ref, false);
    KETL_type *type = ref->cast ? ref->cast : old.cast;
    KETL_sref amount = nullsref;
    KETL_opcode *add = PostIncrement(type, inc, &amount, true);

    // The old value may be the variable's own words (ReadPlace emits no copy), which the store
    // below overwrites, so it is saved first. With i at 5, i++ saves 5, stores 6 into i and gives
    // 5.
    KETL_sref saved = KETL_GetTemp(type);
    KETL_StoreToSRef(saved, old, type, 0, 1);
    // The saved value outlives the add, being the result; the constant is used up.
    KETL_sref sum = KETL_PR_StatementFlags(add, saved, amount, nullptr, STMTF_KEEP_A);
    KETL_StoreSRefToRef(ref, sum, 0, !freetemps);

    // From here on the reference is a read-only place naming the saved value, so reading it again
    // neither increments twice nor sees the new value.
    KETL_PR_BuildRef(ref, REF_PLAIN, saved, nullsref, type, 1, 0);
    // A reference that stays usable holds the temporary too.
    if (!freetemps) KETL_UnFreeTemp(saved);
    return saved;
}

// The entity field load of a value of the kind, 0 for a struct copy, -1 for
// none.
int FieldLoad(int kind) {
    switch (kind) {
    case ev_string:
        return OP_LOADF_S;
    case ev_float:
        return OP_LOADF_F;
    case ev_vector:
        return OP_LOADF_V;
    case ev_entity:
        return OP_LOADF_ENT;
    case ev_field:
    case ev_variant:
        return OP_LOADF_FLD;
    case ev_function:
        return OP_LOADF_FNC;
    case ev_pointer:
        return OP_LOADF_P;
    case ev_integer:
    case ev_uint:
        return OP_LOADF_I;
    case ev_int64:
    case ev_uint64:
    // Doubles share the 64-bit integer load, which moves the same two words; ReadField puts the
    // proper type on the result afterwards.
    case ev_double:
        return OP_LOADF_I64;
    case ev_struct:
    case ev_union:
        return 0;
    default:
        return -1;
    }
}

// The value's type is the reference's cast or, without one, what the field's own type says it
// holds. Kinds with a load take one statement; structs and unions are copied in pieces into a
// temporary.
KETL_sref ReadField(KETL_ref *ref, bool freetemps) {
    KETL_type *valuetype = ref->cast;
    if (!valuetype) {
        KETL_type *field = ref->index.cast;
        if (field && field->type == ev_variant)
            valuetype = type_variant;
        else if (field && field->type == ev_field && field->aux_type)
            valuetype = field->aux_type;
        else
            KETL_PR_ParseError(ERR_INTERNAL, "KETL_PR_ExpandField: invalid field type");
    }
    int load = FieldLoad(KETL_KindOf(valuetype, KINDOF_VALUE));
    if (load < 0) {
        char name[256];
        KETL_PR_ParseError(ERR_INTERNAL, "KETL_PR_ExpandField: invalid field type %s%s%s", KETL_Colour(COL_TYPE),
                           TypeName(valuetype, name, sizeof(name)), KETL_Colour(COL_NONE));
    }
    if (load) {
        KETL_sref r = KETL_PR_StatementFlags(&pr_opcodes[load], ref->base, ref->index, nullptr,
                                             freetemps ? STMTF_CONSUME : STMTF_KEEP_A | STMTF_KEEP_B);
        r.cast = valuetype;
        return r;
    }

    // A struct field: copied word by word into a temporary, in the widest
    // loads the target has.
    KETL_sref temp = KETL_GetTemp(valuetype);
    unsigned int words = (unsigned int)valuetype->size;
    if (words > 3) KETL_PR_ParseWarning(WARN_PEDANTIC, "inefficient - copying %u words to a temp", words);
    unsigned int done = 0;
    // Each step moves the field operand and the temporary on by the same number of words. A struct
    // of 8 words goes as 3, 3 and 2, or as 3, 3, 1 and 1 where the target lacks the 64-bit load.
    auto copy = [&](int row, KETL_type *cast, unsigned int width) {
        KETL_sref field = {ref->index.sym, ref->index.ofs + done, ref->index.cast};
        KETL_sref into = {temp.sym, temp.ofs + done, cast};
        KETL_PR_SimpleStatement(&pr_opcodes[row], ref->base, field, into, 0);
        done += width;
    };
    while (words - done >= 3) copy(OP_LOADF_V, type_vector, 3);
    if (KETL_OPCodeValid(OP_LOADF_I64))
        while (words - done >= 2) copy(OP_LOADF_I64, type_int64, 2);
    while (words - done >= 1) copy(OP_LOADF_F, type_float, 1);
    // The operands are released only after the last piece, because every load above reads them and
    // a simple statement leaves their references alone.
    if (freetemps) {
        KETL_FreeTemp(ref->base);
        KETL_FreeTemp(ref->index);
    }
    return temp;
}

// The index converted to a kind for a load that consumes it; the
// reference's own index keeps its reference.
KETL_sref ConvertedIndex(const KETL_ref *ref, int kind) {
    // The null operand has no type, which is how ReadDeref tells that there is no index to add to.
    if (!HasIndex(ref)) return nullsref;
    KETL_UnFreeTemp(ref->index);
    return KETL_SupplyConversion(ref->index, kind);
}

KETL_sref ReadDeref(KETL_ref *ref, bool freetemps) {
    KETL_def *header = ref->base.sym ? ref->base.sym->symbolheader : nullptr;
    if (header && !header->symbolsize) KETL_PR_ParseError(ERR_BADSIZE, "symbol definition is incomplete");
    KETL_sref index = ConvertedIndex(ref, ev_integer);
    KETL_type *cast = ref->cast;
    // The bit offset becomes a count of elements, the unit small loads index by: an 8-bit field at
    // bit 16 is element 2, added to the index or standing in for it.
    if (cast && cast->type == ev_bitfield && ref->bitofs && cast->bits) {
        KETL_sref step = KETL_MakeIntConst(ref->bitofs / cast->bits);
        index = index.cast ? KETL_PR_StatementFlags(&pr_opcodes[OP_ADD_I], index, step, nullptr, STMTF_CONSUME) : step;
    }
    KETL_sref value = KETL_LoadFromPointer(ref->base, index, cast);
    // The load keeps its operands, so the converted index, a reference of its own, is released
    // here whether or not the caller gives up the place.
    KETL_FreeTemp(index);
    // KETL_RefToDef has dealt with any post-increment before coming here, so this only releases
    // the base and the index.
    if (freetemps) KETL_PR_DiscardRef(ref);
    return value;
}

// A float result uses LOADP_C with a float index, any other the unsigned byte load with an integer
// index; the index must be converted to match the opcode.
KETL_sref ReadStringChar(KETL_ref *ref, bool freetemps) {
    bool asfloat = KETL_KindOf(ref->cast, KINDOF_VALUE) == ev_float;
    KETL_sref index;
    if (freetemps)
        index = HasIndex(ref) ? KETL_SupplyConversion(ref->index, asfloat ? ev_float : ev_integer) : nullsref;
    else
        index = ConvertedIndex(ref, asfloat ? ev_float : ev_integer);
    // Only the base is kept when the reference stays in use: the index is then an extra reference
    // from ConvertedIndex, which the statement uses up.
    KETL_sref r = KETL_PR_StatementFlags(&pr_opcodes[asfloat ? OP_LOADP_C : OP_LOADP_U8], ref->base, index, nullptr,
                                         freetemps ? STMTF_CONSUME : STMTF_KEEP_A);
    if (ref->cast) r.cast = ref->cast;
    return r;
}

KETL_sref ReadAccessor(KETL_ref *ref, bool freetemps) {
    AccessorEntry *acc = ref->accessor;
    if (!acc) KETL_PR_ParseError(ERR_MISSINGFUNCTION, "Accessor %s has no get function", "");
    // Without a getter the accessor may still carry a fixed value, which is returned with no call;
    // having neither is an error.
    if (!acc->getter.cast) {
        if (!acc->value.cast) KETL_PR_ParseError(ERR_MISSINGFUNCTION, "Accessor %s has no get function", acc->name);
        if (freetemps) {
            KETL_FreeTemp(ref->base);
            KETL_FreeTemp(ref->index);
        }
        // The value belongs to the accessor, so the caller gets a reference of its own to release.
        KETL_ForceUnFreeDef(acc->value.sym);
        return acc->value;
    }

    KETL_sref args[2];
    int count = 1;
    // In this mode the getter receives the address of the base rather than its value, which is why
    // a temporary base is refused.
    if (acc->gettermode) {
        if (ref->base.sym && ref->base.sym->temp)
            KETL_PR_ParseError(ERR_MISSINGFUNCTION, "Accessor %s(get) cannot be used on a temporary accessor reference",
                               acc->name);
        args[0] = KETL_PR_StatementFlags(&pr_opcodes[OP_GLOBALADDRESS], ref->base, nullsref, nullptr,
                                         freetemps ? STMTF_CONSUME : STMTF_KEEP_A);
    } else {
        // The call uses up its arguments, so a reference that stays in use needs one more count on
        // its base, and likewise on its index below.
        if (!freetemps) KETL_UnFreeTemp(ref->base);
        args[0] = ref->base;
    }
    if (acc->indextype) {
        if (HasIndex(ref)) {
            if (!freetemps) KETL_UnFreeTemp(ref->index);
            args[1] = KETL_SupplyConversion(ref->index, acc->indextype->type);
        } else {
            // A getter that expects an index is given 0 when the place has none, so its argument
            // count stays right.
            args[1] = KETL_MakeIntConst(0);
        }
        count = 2;
    } else if (freetemps) {
        // This getter takes no index, so nothing else would release the operand.
        KETL_FreeTemp(ref->index);
    }
    KETL_ForceUnFreeDef(acc->getter.sym);
    return KETL_PR_GenerateFunctionCallSref(nullsref, acc->getter, args, count);
}

// A place at a constant offset: its words read directly.
KETL_sref ReadPlace(KETL_ref *ref, bool freetemps, unsigned int ofs, int bitofs) {
    // Apart from bitfields no statement is emitted: the result names the base's own words and
    // changes when they are stored to. When the operands are given up, the base's reference passes
    // to the result, so only the index is released; otherwise the result takes a new one.
    KETL_sref value = {ref->base.sym, ofs, ref->cast};
    if (freetemps)
        KETL_FreeTemp(ref->index);
    else
        KETL_UnFreeTemp(ref->base);
    if (ref->cast && ref->cast->type == ev_bitfield) return KETL_BitfieldToDef(value, bitofs);
    return value;
}

KETL_sref ReadElement(KETL_ref *ref, bool freetemps) {
    KETL_def *def = ref->base.sym;
    if (def && def->type && !def->type->size) KETL_PR_ParseError(ERR_BADSIZE, "symbol definition is incomplete");
    if (!HasIndex(ref)) return ReadPlace(ref, freetemps, ref->base.ofs, ref->bitofs);

    if (const uint32_t *v = KETL_SRef_EvalConst(ref->index)) {
        // Folding a constant index emits no statement that would mark these two as used, so it is
        // done by hand.
        if (def) def->flags |= DEFF_USED;
        if (ref->index.sym) ref->index.sym->flags |= DEFF_USED;
        int64_t index = KETL_Eval_Int(v, ref->index.cast);
        long long ofs = ref->base.ofs;
        long long bits = ref->bitofs;
        if (int align = Alignment(ref->cast)) {
            // With 8-bit elements, index 6 from bit 0 gives bit 48: one word further on, at bit
            // 16. Index -1 gives bit -8: one word back, at bit 24, so the bit offset stays within
            // 0 to 31.
            bits += (long long)align * index;
            ofs += bits >> 5;   // whole words into the word offset
            bits &= 31;
        } else {
            ofs += index;
        }
        return ReadPlace(ref, freetemps, (unsigned int)ofs, (int)bits);
    }

    if (Alignment(ref->cast) == 32) return KETL_LoadFromArray(ref->base, ref->index, ref->cast, !freetemps);

    KETL_ref address;
    // Elements narrower than a word at a variable index are read through a pointer. The address
    // already includes the index, so the load below is given none.
    KETL_PR_GenerateAddressOf(&address, ref);
    KETL_sref pointer = KETL_RefToDef(&address, true);
    KETL_type *cast = ref->cast;
    if (cast && cast->type == ev_bitfield && cast->parentclass) cast = cast->parentclass;
    KETL_sref value = KETL_LoadFromPointer(pointer, nullsref, cast);
    KETL_FreeTemp(pointer);
    return value;
}

}  // namespace

// The operand comes with a reference that its receiver must release or pass to a statement that
// consumes it.
KETL_sref KETL_MakeSRef(KETL_def *def, unsigned int ofs, KETL_type *type) {
    KETL_sref sref = {def, ofs, type};
    KETL_UnFreeTemp(sref);
    return sref;
}

KETL_sref KETL_MakeSRefForce(KETL_def *def, unsigned int ofs, KETL_type *type) {
    KETL_ForceUnFreeDef(def);
    return KETL_sref{def, ofs, type};
}

// Without a cast the place has the base's type; the array size comes from the base's symbol, 0 if
// it has none.
void KETL_PR_BuildRef(KETL_ref *ref, int kind, KETL_sref base, KETL_sref index, KETL_type *cast, int readonly,
                      int bitofs) {
    KETL_SetRef(ref, kind, base, index, cast ? cast : base.cast, base.sym ? base.sym->arraysize : 0, nullptr, readonly,
                bitofs);
}

// The type read is the accessor's. A null accessor is accepted here and reported only when
// ReadAccessor reads the place.
void KETL_PR_BuildAccessorRef(KETL_ref *ref, KETL_sref base, KETL_sref index, AccessorEntry *accessor,
                              int readonly) {
    KETL_SetRef(ref, REF_ACCESSOR, base, index, accessor ? accessor->type : nullptr, 0, accessor, readonly, 0);
}

// The value of the place, emitting the load its kind needs; a pending
// post-increment is applied after the read.
KETL_sref KETL_RefToDef(KETL_ref *ref, bool freetemps) {
    // This comes before the choice by kind, so the readers below can rely on no increment being
    // pending.
    if (ref->postinc) return ReadWithPostIncrement(ref, freetemps);
    switch (ref->kind) {
    // The value of a decaying place is its address: a second reference is built for that and read
    // in its stead.
    case REF_DECAY:
    case REF_DECAY_INDIRECT: {
        KETL_ref address;
        KETL_PR_GenerateAddressOf(&address, ref);
        return KETL_RefToDef(&address, freetemps);
    }
    case REF_PLAIN:
    case REF_ARRAY:
        return ReadElement(ref, freetemps);
    case REF_MEMBER:
    case REF_VALUE:
        return ReadPlace(ref, freetemps, ref->base.ofs, ref->bitofs);
    case REF_DEREF:
        return ReadDeref(ref, freetemps);
    case REF_FIELD:
        return ReadField(ref, freetemps);
    case REF_STRCHAR:
        return ReadStringChar(ref, freetemps);
    case REF_ACCESSOR:
        return ReadAccessor(ref, freetemps);
    default:
        return ReadPlace(ref, freetemps, ref->base.ofs, ref->bitofs);
    }
}

// A reference whose value is not wanted: its operands are released, or the
// pending post-increment is stored.
void KETL_PR_DiscardRef(KETL_ref *ref) {
    if (!ref->postinc) {
        KETL_FreeTemp(ref->base);
        KETL_FreeTemp(ref->index);
        return;
    }
    RefuseBitfieldIncrement(ref);
    // Nobody wants the old value, so unlike ReadWithPostIncrement this needs no saved copy: it
    // reads, adds and stores. The increment is again cleared first, and the read keeps the
    // operands for the store.
    int inc = ref->postinc;
    ref->postinc = 0;
    KETL_sref value = KETL_RefToDef(ref, false);
    KETL_sref amount = nullsref;
    KETL_opcode *add = PostIncrement(value.cast, inc, &amount, false);
    KETL_sref sum = KETL_PR_StatementFlags(add, value, amount, nullptr, STMTF_CONSUME);
    KETL_StoreSRefToRef(ref, sum, 0, 0);
    // The store has an effect even though the expression's value is dropped.
    ketl_usefulstatement = 1;
}

// An operand's name in messages: a temporary is named by its type.
const char *KETL_GetSRefName(KETL_def *def, KETL_type *cast) {
    if (!def || !def->name) return "TEMP";
    if (def->temp) return cast && cast->name ? cast->name : "TEMP";
    return def->name;
}

// A reference's name in messages, in the 256-byte buffer for the kinds
// that combine two names.
const char *KETL_GetRefName(KETL_ref *ref, char *buffer) {
    // Callers must use the returned pointer and not the buffer, which the default case leaves
    // unwritten. An operand without a symbol is named TEMP, so a dereference of p with no index
    // reads p->TEMP.
    const char *base = KETL_GetSRefName(ref->base.sym, ref->base.cast);
    const char *index = KETL_GetSRefName(ref->index.sym, ref->index.cast);
    switch (ref->kind) {
    case REF_ARRAY:
    case REF_STRCHAR:
        snprintf(buffer, KETL_REFNAME_SIZE, "%s[%s]", base, index);
        return buffer;
    case REF_DEREF:
        snprintf(buffer, KETL_REFNAME_SIZE, "%s->%s", base, index);
        return buffer;
    case REF_FIELD:
    case REF_MEMBER:
        snprintf(buffer, KETL_REFNAME_SIZE, "%s.%s", base, index);
        return buffer;
    // Four forms, by whether the accessor has a name and the place an index: a.name[i], a.name,
    // a[i] and *a.
    case REF_ACCESSOR: {
        const char *name = ref->accessor && ref->accessor->name ? ref->accessor->name : "";
        bool indexed = HasIndex(ref);
        if (*name) {
            if (indexed)
                snprintf(buffer, KETL_REFNAME_SIZE, "%s.%s[%s]", base, name, index);
            else
                snprintf(buffer, KETL_REFNAME_SIZE, "%s.%s", base, name);
        } else if (indexed) {
            snprintf(buffer, KETL_REFNAME_SIZE, "%s[%s]", base, index);
        } else {
            snprintf(buffer, KETL_REFNAME_SIZE, "*%s", base);
        }
        return buffer;
    }
    default:
        return base;
    }
}
