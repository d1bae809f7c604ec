// Stores through references: every assignment of the generated program
// (the parser's, post-increment write-backs, out-parameter copy-backs, the
// state expansion) ends here. The place is checked for writability, the
// value's type checked and converted, a bitfield merged into its word, and
// then the store the reference kind and the target need is chosen.
#include <cstdio>

#include "codegen.h"

namespace {

// Presence is judged by the cast, not the symbol, so an index without a type counts as no index at
// all.
bool HasIndex(const KETL_ref *ref) {
    return ref->index.cast != nullptr;
}

// Needed wherever a statement goes through KETL_PR_SimpleStatement, which fills the record and
// leaves the operands' symbols untouched. An operand without a symbol is passed over.
void Used(const KETL_sref &s) {
    if (s.sym) s.sym->flags |= DEFF_USED;
}

const char *NameOf(const KETL_sref &s) {
    return KETL_GetSRefName(s.sym, s.cast);
}

// The flags settle what happens to the operands' references: STMTF_CONSUME gives them up,
// STMTF_KEEP_A and STMTF_KEEP_B leave them for further use by the caller.
KETL_sref Emit(int row, KETL_sref a, KETL_sref b, unsigned int flags) {
    return KETL_PR_StatementFlags(KETL_OpRow(row), a, b, nullptr, flags);
}

// Bitfields, enums and pointers are not in the list, so CheckType does not convert them: unless
// one of its earlier tests accepts the pair, they end in the mismatch warning.
bool IsNumeric(int kind) {
    switch (kind) {
    case ev_float:
    case ev_integer:
    case ev_uint:
    case ev_int64:
    case ev_uint64:
    case ev_double:
    case ev_boolean:
        return true;
    default:
        return false;
    }
}

// The value checked against the place's type: accepted as it is,
// converted between numeric kinds, or stored unconverted after a warning.
KETL_sref CheckType(const KETL_ref *ref, KETL_sref value) {
    KETL_type *place = ref->cast;
    if (!place || !value.cast) return value;
    // The walk goes up the value's ancestors, so a derived class fits a place of its parent class
    // but not the other way round. typecmp_lax returns zero on a match.
    for (KETL_type *t = value.cast; t; t = t->parentclass)
        if (!typecmp_lax(t, place)) return value;

    int v = value.cast->type, r = place->type;
    // Only the value's pointee is looked at: a pointer to void or variant goes into a place of
    // pointer type without a warning. Other unequal pointers fall through to the warning, as
    // pointers are not numeric.
    if (v == ev_pointer && r == ev_pointer) {
        KETL_type *pointee = value.cast->aux_type;
        if (pointee && (pointee->type == ev_void || pointee->type == ev_variant)) return value;
    } else if (v == ev_variant || r == ev_variant) {
        // A bitfield also takes a value of its containing type as it is; MergeBitfield later cuts
        // it to the field's bits.
        return value;
    } else if (r == ev_bitfield && place->parentclass == value.cast) {
        return value;
    }

    if (IsNumeric(v) && IsNumeric(r)) {
        // A boolean place gets the truth of the value, not its number, and that truth is then
        // converted to the type the boolean is stored in. A plain numeric conversion would skip
        // the truth test.
        if (r == ev_boolean) {
            value = KETL_PR_GenerateLogicalTruth(value, "cannot convert to boolean");
            if (place->parentclass) value = KETL_SupplyConversion(value, place->parentclass->type);
            return value;
        }
        return KETL_SupplyConversion(value, r);
    }

    char vt[256], rt[256];
    TypeName(value.cast, vt, sizeof(vt));
    TypeName(place, rt, sizeof(rt));
    const char *base = NameOf(ref->base);
    if (ref->kind == REF_FIELD) {
        KETL_PR_ParseWarning(WARN_TYPEMISMATCH, "type mismatch: %s %s to %s %s.%s", vt, NameOf(value), rt, base,
                             NameOf(ref->index));
        // A constant index belongs to a symbol named IMMEDIATE, which says nothing to the user, so
        // the last form of the message leaves the index out.
        KETL_PR_ParsePrintDef(WARN_TYPEMISMATCH, value.sym);
    } else if (ref->index.sym && (!ref->index.sym->name || strcmp(ref->index.sym->name, "IMMEDIATE"))) {
        KETL_PR_ParseWarning(WARN_TYPEMISMATCH, "type mismatch: %s %s to %s %s[%s]", vt, NameOf(value), rt, base,
                             NameOf(ref->index));
    } else {
        KETL_PR_ParseWarning(WARN_TYPEMISMATCH, "type mismatch: %s %s to %s %s", vt, NameOf(value), rt, base);
    }
    // After the warning the words are stored with their bits unchanged, so compilation goes on
    // with the mismatched value.
    return value;
}

// A bitfield at a constant index: the containing word is read and the
// value merged into it, so that the word is what gets stored. The
// reference is left at the merged bit position and the folded word index.
KETL_sref MergeBitfield(KETL_ref *ref, KETL_sref value) {
    KETL_type *field = ref->cast;
    int pos = ref->bitofs;
    ref->bitofs = 0;
    int align = KETL_TypeAlignment(field);
    // The index counts elements of the field's alignment in bits, and is split into a word and a
    // bit position. With an alignment of 8 and index 5, t is 40: the position moves up by 40 & 31
    // = 8 and the index becomes word 1. At alignment 32, or at index 0, the index already names
    // the word.
    int64_t n = KETL_Eval_Int(KETL_SRef_EvalConst(ref->index), ref->index.cast);
    if (align != 32 && n) {
        int64_t t = n * align;
        pos += (int)(t & 31);
        KETL_FreeTemp(ref->index);
        ref->index = KETL_MakeUIntConst((uint64_t)(t / 32));
    }
    // The old word has to be read with the containing type and a bit offset of zero, otherwise the
    // read would fetch the field alone and the neighbouring bits would be lost in the store. The
    // field's type and position are put back afterwards for the caller.
    ref->cast = field->parentclass;
    KETL_sref old = KETL_RefToDef(ref, false);
    ref->bitofs = pos;
    ref->cast = field;
    return KETL_PR_Statement_BitCopy(value, pos, field->bits, old);
}

// A definition's words at a constant offset.
KETL_sref StoreIntoDefinition(KETL_ref *ref, KETL_sref value, int readable, int preserve) {
    // Base offset and index are both in words, so offset 10 with constant index 2 writes word 12.
    // The index is folded into the place here and its reference is released unless the caller
    // keeps it.
    unsigned int ofs = ref->base.ofs;
    if (HasIndex(ref)) {
        if (const uint32_t *v = KETL_SRef_EvalConst(ref->index)) ofs += (unsigned int)KETL_Eval_Int(v, ref->index.cast);
        if (!preserve) KETL_FreeTemp(ref->index);
    }
    KETL_def *def = ref->base.sym;
    KETL_sref place = {def, ofs, ref->cast};

    // The statement that computed the value into a temporary writes the
    // place itself, when nothing else holds the temporary.
    if (opt_assignments && numstatements > 0 && def && value.sym && value.sym->temp && value.sym->symbolheader &&
        value.sym->symbolheader->refcount == 1) {
        KETL_statement &last = statements[numstatements - 1];
        if (OpAssignsToC(last.op) && last.c.sym == value.sym && last.c.ofs == value.ofs) {
            last.c.sym = def;
            last.c.ofs = ofs;
            optres_assignments++;
            def->flags |= DEFF_USED;
            KETL_FreeTemp(value);
            // The temporary was released and never receives the value, so the place itself is the
            // result. If the caller keeps its operands, the result needs a reference of its own;
            // otherwise the reference's own one is handed on, or dropped when nobody reads the
            // result.
            if (readable) {
                if (preserve) KETL_UnFreeTemp(place);
                return place;
            }
            if (!preserve) KETL_FreeTemp(place);
            return nullsref;
        }
    }
    KETL_StoreToSRef(place, value, ref->cast, readable, preserve);
    return readable ? value : nullsref;
}

// The generated setter of an array, declared on first use.
KETL_sref ArraySetter(KETL_def *array) {
    // The lookup passes no type, so an existing setter is found by name and scope alone. Only when
    // that fails is the function type built: a float index, then one value of the type
    // KETL_ArraySetterValueType gives, returning void. Just the declaration is made here; the
    // aliased field ties it to its array.
    char name[512];
    snprintf(name, sizeof(name), "ArraySet*%s", array->name ? array->name : "");
    unsigned int flags = GETDEF_CONST | (array->scope ? GETDEF_STATIC : 0);
    KETL_sref setter = KETL_PR_GetSRef(nullptr, name, array->scope, ALLOCATE_FIND, 0, flags);
    if (setter.cast) return setter;
    KETL_type *type = (KETL_type *)ketlHunkAlloc(sizeof(KETL_type));
    KETL_param *parms = (KETL_param *)ketlHunkAlloc(2 * sizeof(KETL_param));
    parms[0].type = type_float;
    parms[1].type = KETL_ArraySetterValueType(array);
    type->type = ev_function;
    type->aux_type = type_void;
    type->params = parms;
    type->num_parms = 2;
    type->size = 1;
    type->flags = 32 << TYPEFL_ALIGN_SHIFT;
    type->name = "ArraySet";
    setter = KETL_PR_GetSRef(type, name, array->scope, ALLOCATE_CREATE, 0, flags);
    setter.sym->aliased = array;
    return setter;
}

// An array element at a run-time index: through its global address, with
// an indexed global store, or by calling the array's setter.
KETL_sref StoreIntoElement(KETL_ref *ref, KETL_sref value, int readable, int preserve) {
    // The paths below use up one reference to the value, so a result that is to be read takes a
    // second one first.
    if (readable) KETL_UnFreeTemp(value);
    KETL_sref base = ref->base, index = ref->index;
    // The operands are consumed below: the caller's stay with the caller.
    if (preserve) {
        KETL_UnFreeTemp(base);
        KETL_UnFreeTemp(index);
    }

    // The three ways are tried in order of what the target offers: a real address of the global,
    // then the indexed global stores, and last the setter function, which needs neither.
    if (KETL_OpRowValid(OP_GLOBALADDRESS)) {
        KETL_sref pointer, offset = nullsref;
        index = KETL_SupplyConversion(index, ev_integer);
        // Where pointer stores accept an offset, the index travels as that offset; otherwise it is
        // added while the address is taken. A false result from KETL_StoreToPointer leaves the
        // offset unused, so it is released here.
        if (KETL_OPCode_StorePOffset()) {
            pointer = Emit(OP_GLOBALADDRESS, base, nullsref, STMTF_CONSUME);
            offset = index;
        } else {
            pointer = Emit(OP_GLOBALADDRESS, base, index, STMTF_CONSUME);
        }
        Used(value);
        if (!KETL_StoreToPointer(pointer, offset, value, ref->cast)) KETL_FreeTemp(offset);
        KETL_FreeTemp(pointer);
        KETL_FreeTemp(value);
        return value;
    }

    if (KETL_OpRowValid(OP_GSTOREP_F)) {
        KETL_sref address = KETL_DP_GlobalAddress(base, KETL_SupplyConversion(index, ev_integer), STMTF_CONSUME);
        KETL_type *type = ref->cast;
        // A variant place has no layout of its own, so the value's type picks the store. Accessor
        // types are then reduced to the type beneath them.
        if (type && type->type == ev_variant) type = value.cast;
        type = KETL_BaseType(type, KINDOF_ACCESSOR);
        int row = -1;
        switch (type ? type->type : ev_void) {
        case ev_string:
            row = OP_GSTOREP_S;
            break;
        case ev_float:
            row = OP_GSTOREP_F;
            break;
        case ev_vector:
            row = OP_GSTOREP_V;
            break;
        case ev_entity:
            row = OP_GSTOREP_ENT;
            break;
        case ev_field:
            row = OP_GSTOREP_FLD;
            break;
        case ev_function:
            row = OP_GSTOREP_FNC;
            break;
        case ev_pointer:
        case ev_integer:
        case ev_uint:
            row = OP_GSTOREP_I;
            break;
        case ev_int64:
        case ev_uint64:
        case ev_double:
        case ev_struct:
        case ev_union: {
            // Values of several words are copied as vectors while three words remain, then word by
            // word. A size of 7 gives vectors at 0 and 3 and a float at 6; a double of size 2
            // gives two floats. A null has no words to copy from, so each piece gets a zero
            // constant made for it.
            bool isnull = KETL_SRef_IsNull(value);
            int i = 0;
            for (; i + 2 < type->size; i += 3) {
                KETL_sref at = Emit(OP_ADD_I, address, KETL_MakeIntConst(i), STMTF_KEEP_A);
                KETL_sref from =
                    isnull ? KETL_MakeVectorConst(0, 0, 0) : KETL_sref{value.sym, value.ofs + i, type_vector};
                Used(from);
                KETL_PR_SimpleStatement(KETL_OpRow(OP_GSTOREP_V), from, at, nullsref, 0);
                if (isnull) KETL_FreeTemp(from);
                KETL_FreeTemp(at);
            }
            for (; i < type->size; i++) {
                KETL_sref at = Emit(OP_ADD_I, address, KETL_MakeIntConst(i), STMTF_KEEP_A);
                KETL_sref from = isnull ? KETL_MakeIntConst(0) : KETL_sref{value.sym, value.ofs + i, type_float};
                Used(from);
                KETL_PR_SimpleStatement(KETL_OpRow(OP_GSTOREP_F), from, at, nullsref, 0);
                if (isnull) KETL_FreeTemp(from);
                KETL_FreeTemp(at);
            }
            break;
        }
        default:
            KETL_PR_ParseErrorPrintSRef(ERR_INTERNAL, address,
                                        "KETL_StoreToPointer doesn't know how to store to that type");
        }
        Used(value);
        // The row is still -1 after a multi-word copy, whose stores are already emitted; every
        // one-word kind and the vector get their single store here.
        if (row >= 0) KETL_PR_SimpleStatement(KETL_OpRow(row), value, address, nullsref, 0);
        KETL_FreeTemp(address);
        KETL_FreeTemp(value);
        return value;
    }

    KETL_def *array = base.sym;
    // The setter is found through the array's definition, so a base without a symbol cannot be
    // stored to this way.
    if (!array) KETL_PR_ParseError(ERR_INTERNAL, "left operand must be an l-value (unsupported reference type)");
    array->flags |= DEFF_USED;
    bool vectors = array->type && array->type->type == ev_vector;
    // One component of a vector element: the setter stores whole elements.
    bool component = vectors && ref->cast && ref->cast->type != ev_vector;
    KETL_sref setter = ArraySetter(array);
    KETL_sref argument = value;
    if (KETL_SRef_IsNull(value)) {
        // The null is swapped for a zero of the type the setter's parameter has: a whole vector
        // for a vector element, a float for a component or anything else.
        KETL_FreeTemp(value);
        argument = vectors && !component ? KETL_MakeVectorConst(0, 0, 0) : KETL_MakeFloatConst(0);
    } else if (value.cast && ref->cast && value.cast->type != ref->cast->type) {
        char vt[128], rt[128];
        TypeName(value.cast, vt, sizeof(vt));
        TypeName(ref->cast, rt, sizeof(rt));
        KETL_PR_ParseErrorPrintDef(ERR_TYPEMISMATCH, array,
                                   "Type mismatch on indexed assignment of %s: %s %s, needed %s.",
                                   array->name ? array->name : "", vt, NameOf(value), rt);
    }
    // The setter counts elements; the reference counts words. The index
    // is made a float first, so that the division reads it as one.
    index = KETL_SupplyConversion(index, ev_float);
    if (component) {
        // The element is read, its component replaced, and stored back.
        KETL_sref element, which;
        KETL_SplitVectorArrayIndex(index, &element, &which);
        // The element number is needed twice, once to read the old vector and once as the setter's
        // index, so it takes a second reference before the read.
        KETL_UnFreeTemp(element);
        KETL_sref whole = KETL_ReadVectorArrayElement(base, element);
        argument = KETL_VectorWithComponent(whole, which, argument);
        index = element;
    } else if (vectors) {
        // A vector takes three words, so word index 6 is element 2.
        index = Emit(OP_DIV_F, index, KETL_MakeFloatConst(3), STMTF_CONSUME);
    }
    KETL_FreeTemp(base);
    ketl_usefulstatement = 1;
    // Only struct and union arrays have a setter type that differs from the element type, and
    // their index stays in words. An element of size 4 at word 8 becomes four calls, with indexes
    // 8, 9, 10 and 11.
    if (!vectors && argument.cast && argument.cast->size > 1 && array->type != KETL_ArraySetterValueType(array)) {
        // The setter of a struct or union array stores one word per call.
        bool isnull = KETL_SRef_IsNull(argument);
        for (int i = 0; i < argument.cast->size; i++) {
            KETL_sref at;
            int saved = opt_assignments;
            // The first call passes the index itself, which the later additions still need, so it
            // gets an extra reference and the redirecting of the last statement in
            // StoreIntoDefinition is switched off during the call. The old setting returns after
            // each pass.
            if (!i) {
                KETL_UnFreeTemp(index);
                at = index;
                opt_assignments = 0;
            } else {
                at = Emit(OP_ADD_F, index, KETL_MakeFloatConst((float)i), STMTF_KEEP_A);
            }
            KETL_sref word = isnull ? KETL_MakeFloatConst(0) : KETL_sref{argument.sym, argument.ofs + (unsigned)i, type_float};
            if (!isnull) KETL_UnFreeTemp(word);
            // A call uses up its operands' references. The setter and the value's words get a
            // fresh one per call, and the originals are released once after the loop.
            KETL_ForceUnFreeDef(setter.sym);
            KETL_FreeTemp(KETL_PR_GenerateFunctionCall2(nullsref, setter, at, nullptr, word, nullptr));
            opt_assignments = saved;
        }
        KETL_FreeTemp(setter);
        KETL_FreeTemp(index);
        KETL_FreeTemp(argument);
        return value;
    }
    KETL_FreeTemp(KETL_PR_GenerateFunctionCall2(nullsref, setter, index, nullptr, argument, nullptr));
    return value;
}

// Through a pointer, with an optional index.
KETL_sref StoreThroughPointer(KETL_ref *ref, KETL_sref value, int readable, int preserve) {
    Used(value);
    KETL_sref index = nullsref;
    if (HasIndex(ref)) {
        // The conversion and the store may use up the index, so they work on an extra reference;
        // the reference's own one is released further down unless the caller keeps its operands.
        KETL_UnFreeTemp(ref->index);
        index = KETL_SupplyConversion(ref->index, ev_integer);
    }
    // A small integer at a bit offset is the element that many further on,
    // as reading it takes it.
    KETL_type *cast = ref->cast;
    // A bit offset of 16 with 8-bit elements adds 2 to the index. Without an index the step
    // becomes the index.
    if (cast && cast->type == ev_bitfield && ref->bitofs && cast->bits) {
        KETL_sref step = KETL_MakeIntConst(ref->bitofs / cast->bits);
        index = index.cast ? Emit(OP_ADD_I, index, step, STMTF_CONSUME) : step;
    }
    if (!KETL_StoreToPointer(ref->base, index, value, ref->cast)) KETL_FreeTemp(index);
    Used(ref->base);
    if (!preserve) {
        KETL_FreeTemp(ref->base);
        KETL_FreeTemp(ref->index);
    }
    if (!readable) {
        KETL_FreeTemp(value);
        return nullsref;
    }
    return value;
}

// The zero a null value stands for in an entity-field chunk.
KETL_sref FieldZero(int words, bool pointerform) {
    // The zero is as wide as the chunk being stored, so a null never makes a chunk read beyond its
    // single word.
    if (words == 3) return KETL_MakeVectorConst(0, 0, 0);
    if (words == 2) return KETL_MakeInt64Const(0);
    return pointerform ? KETL_MakeFloatConst(0) : KETL_MakeIntConst(0);
}

// An entity field: base the entity, index the field.
KETL_sref StoreIntoField(KETL_ref *ref, KETL_sref value, int readable, int preserve) {
    KETL_sref entity = ref->base, field = ref->index;
    Used(entity);
    Used(field);
    Used(value);
    KETL_type *type = ref->cast ? ref->cast : value.cast;
    int size = type ? type->size : 1;
    bool isnull = KETL_SRef_IsNull(value);

    // The row found here stores a single word, or a whole vector; -1 means no direct store exists
    // and the field's address is used instead.
    int direct = -1;
    switch (KETL_BaseType(type, KINDOF_ACCESSOR) ? KETL_BaseType(type, KINDOF_ACCESSOR)->type : ev_void) {
    case ev_string:
        direct = OP_STOREF_S;
        break;
    case ev_float:
        direct = OP_STOREF_F;
        break;
    case ev_vector:
        direct = OP_STOREF_V;
        break;
    case ev_entity:
    case ev_field:
    case ev_function:
    case ev_pointer:
    case ev_integer:
    case ev_uint:
    case ev_int64:
    case ev_uint64:
    case ev_double:
    case ev_struct:
    case ev_union:
    case ev_enum:
    case ev_bitfield:
        direct = OP_STOREF_I;
        break;
    default:
        break;
    }

    auto source = [&](int i, int width, KETL_type *cast, bool pointerform) {
        return isnull ? FieldZero(width, pointerform) : KETL_sref{value.sym, value.ofs + (unsigned)i, cast};
    };
    if (direct >= 0 && field.cast && field.cast->size == size && KETL_OpRowValid(direct)) {
        int i = 0;
        // Chunks run from wide to narrow and share i, so each one goes on where the last stopped.
        // With 64-bit stores a size of 8 gives vectors at 0 and 3 and a pair at 6; without them
        // words 6 and 7 go singly. A plain vector is finished by the first chunk. The raw append
        // leaves the entity's and field's references alone, so they are released once at the end.
        auto chunk = [&](int row, int width, KETL_type *cast) {
            while (i + width <= size) {
                KETL_sref from = source(i, width, cast, false);
                Used(from);
                KETL_PR_SimpleStatement(KETL_OpRow(row), entity, KETL_sref{field.sym, field.ofs + (unsigned)i, field.cast},
                                        from, 1);
                if (isnull) KETL_FreeTemp(from);
                i += width;
            }
        };
        chunk(OP_STOREF_V, 3, type_vector);
        if (KETL_OpRowValid(OP_STOREF_I64)) chunk(OP_STOREF_I64, 2, type_int64);
        chunk(direct, 1, size == 1 ? type : type_float);
    } else {
        KETL_type *single = size == 1 ? type : type_float;
        int i = 0;
        // Same chunking, but each chunk first computes the address of its own field word. Entity
        // and field are kept across these statements because the next chunk needs them again.
        auto chunk = [&](int width, KETL_type *cast) {
            while (i + width <= size) {
                KETL_sref at = Emit(OP_FLDADDRESS, entity, KETL_sref{field.sym, field.ofs + (unsigned)i, field.cast},
                                    STMTF_KEEP_A | STMTF_KEEP_B);
                KETL_sref from = source(i, width, cast, true);
                KETL_StoreToPointer(at, nullsref, from, cast);
                if (isnull) KETL_FreeTemp(from);
                KETL_FreeTemp(at);
                i += width;
            }
        };
        chunk(3, type_vector);
        if (KETL_OpRowValid(OP_STOREP_I64)) chunk(2, type_int64);
        chunk(1, single);
    }
    if (!preserve) {
        KETL_FreeTemp(entity);
        KETL_FreeTemp(field);
    }
    if (!readable) {
        KETL_FreeTemp(value);
        return nullsref;
    }
    return value;
}

// One character of a string, as a byte store.
KETL_sref StoreIntoCharacter(KETL_ref *ref, KETL_sref value, int readable, int preserve) {
    // A float value stays a float when the target has the float form of the byte store; other
    // values prefer the integer form and turn to float only if that form is missing.
    bool asfloat = (value.cast && value.cast->type == ev_float && KETL_OpRowValid(OP_STOREP_C)) ||
                   (!KETL_OpRowValid(OP_STOREP_I8) && KETL_OpRowValid(OP_STOREP_C));
    // The converted value replaces the original, so a readable result is the converted one.
    value = KETL_SupplyConversion(value, asfloat ? ev_float : ev_integer);
    KETL_sref base = ref->base, index = nullsref;
    if (preserve) KETL_UnFreeTemp(base);
    if (HasIndex(ref)) {
        if (preserve) KETL_UnFreeTemp(ref->index);
        index = KETL_SupplyConversion(ref->index, ev_integer);
    }
    // Without offset support in pointer stores the index has to be added to the string's base
    // beforehand.
    if (index.sym && !KETL_OPCode_StorePOffset()) {
        base = Emit(OP_ADD_I, base, index, STMTF_CONSUME);
        index = nullsref;
    }
    KETL_PR_Statement_SmallStore(asfloat ? OP_STOREP_C : OP_STOREP_I8, value, base, index);
    KETL_FreeTemp(base);
    KETL_FreeTemp(index);
    if (!readable) {
        KETL_FreeTemp(value);
        return nullsref;
    }
    return value;
}

// An accessor's set function, called with the object, the index when the
// accessor has one, and the value.
KETL_sref StoreThroughAccessor(KETL_ref *ref, KETL_sref value, int readable, int preserve) {
    AccessorEntry *acc = ref->accessor;
    if (!acc || !acc->setter.cast)
        KETL_PR_ParseErrorPrintSRef(ERR_MISSINGFUNCTION, ref->base, "Accessor has no set function");
    KETL_sref base = ref->base, index = ref->index;
    if (preserve) {
        KETL_UnFreeTemp(base);
        KETL_UnFreeTemp(index);
    }
    KETL_sref args[3];
    int count = 0;
    // In this mode the setter receives the object's address rather than its value, so a temporary
    // is refused.
    if (acc->settermode) {
        if (base.sym && base.sym->temp)
            KETL_PR_ParseErrorPrintSRef(ERR_MISSINGFUNCTION, base,
                                        "Accessor %s(set) cannot be used on a temporary accessor reference",
                                        acc->name ? acc->name : "");
        args[count++] = Emit(OP_GLOBALADDRESS, base, nullsref, STMTF_CONSUME);
    } else {
        args[count++] = base;
    }
    // An accessor declared with an index always gets that argument, as integer 0 when the
    // reference has none, so the value keeps its position. Object, index and value fill the three
    // slots at most.
    if (acc->indextype)
        args[count++] = index.cast ? KETL_SupplyConversion(index, acc->indextype->type) : KETL_MakeIntConst(0);
    else
        KETL_FreeTemp(index);
    if (readable) KETL_UnFreeTemp(value);
    args[count++] = value;
    // The setter belongs to the accessor entry and is used again by later stores, so the call is
    // given a reference of its own to use up.
    KETL_ForceUnFreeDef(acc->setter.sym);
    KETL_FreeTemp(KETL_PR_GenerateFunctionCallSref(nullsref, acc->setter, args, count));
    return value;
}

}  // namespace

// Stores the value into the place. With readable the stored value comes
// back carrying a reference; without, the result is not to be used. With
// preserve the reference's own operands stay the caller's.
KETL_sref KETL_StoreSRefToRef(KETL_ref *ref, KETL_sref value, int readable, int preserve) {
    // Taken before any conversion: a null stores as the place's own zero.
    bool isnull = KETL_SRef_IsNull(value);

    // This is a warning only: the store is still generated.
    if (ref->readonly) {
        KETL_PR_ParseWarning(WARN_ASSIGNCONST, "Assignment to constant %s", NameOf(ref->base));
        KETL_PR_ParsePrintSRef(WARN_ASSIGNCONST, ref->base);
        if (ref->index.sym) KETL_PR_ParsePrintSRef(WARN_ASSIGNCONST, ref->index);
    }
    // A null skips the type check, so it can go into any kind of place without a mismatch warning.
    if (!isnull) value = CheckType(ref, value);

    KETL_type *cast = ref->cast;
    // An offset that is a whole number of elements is turned into an index by StoreThroughPointer;
    // 16 with 8 bits passes, 12 does not and gets the bit offset message.
    bool derefsmall =
        ref->kind == REF_DEREF && cast && cast->type == ev_bitfield && cast->bits && ref->bitofs % cast->bits == 0;
    if (cast && cast->type == ev_bitfield && ref->kind != REF_DEREF && KETL_SRef_EvalConst(ref->index)) {
        // A field that fills all 32 bits from bit 0 has no neighbours to preserve and is stored
        // directly. Merging must come before the switch, as the store functions write whole words.
        if (cast->bits != 32 || ref->bitofs) value = MergeBitfield(ref, value);
    } else if (ref->bitofs && !derefsmall) {
        KETL_PR_ParseWarning(ERR_INTERNAL, "left operand (%s) has a bit offset", NameOf(ref->base));
    }

    switch (ref->kind) {
    case REF_DECAY:
    case REF_DECAY_INDIRECT:
        KETL_PR_ParseWarning(ERR_GENERAL, "left operand must be an l-value (did you mean %s[0]?)", NameOf(ref->base));
        break;
    case REF_MEMBER:
        return StoreIntoDefinition(ref, value, readable, preserve);
    case REF_PLAIN:
    case REF_ARRAY:
        // A constant index is folded into the definition's offset; only an index known at run time
        // needs an element store.
        if (!HasIndex(ref) || KETL_SRef_EvalConst(ref->index))
            return StoreIntoDefinition(ref, value, readable, preserve);
        return StoreIntoElement(ref, value, readable, preserve);
    case REF_DEREF:
        return StoreThroughPointer(ref, value, readable, preserve);
    case REF_FIELD:
        return StoreIntoField(ref, value, readable, preserve);
    case REF_STRCHAR:
        return StoreIntoCharacter(ref, value, readable, preserve);
    case REF_ACCESSOR:
        return StoreThroughAccessor(ref, value, readable, preserve);
    default:
        KETL_PR_ParseWarning(ERR_GENERAL, "left operand must be an l-value (unsupported reference type)");
        break;
    }
    // Reached only by the kinds for which no store is made. The store functions return directly
    // and settle the references themselves.
    if (!preserve) KETL_PR_DiscardRef(ref);
    if (!readable) KETL_FreeTemp(value);
    return value;
}

// ArraySetter declares its value parameter from this, and StoreIntoElement compares it with the
// array's type to decide on one call per word, so both must keep using the same answer. Types
// other than struct and union come back unchanged, null included.
KETL_type *KETL_ArraySetterValueType(const KETL_def *array) {
    KETL_type *element = array->type;
    if (element && (element->type == ev_struct || element->type == ev_union)) return type_float;
    return element;
}
