// Arrays and address-of: an element read at a run-time index by the best
// means the target offers (indexed global loads, loads through a global
// address, the length-checked global fetch, consecutive entity fields, or
// the array's generated getter), the integer global address of a
// definition, the address-of operator on every kind of reference, and a
// vector getter that nothing calls.
#include <cstdio>

#include "codegen.h"

namespace {


const char *KindName(int kind) {
    return kind >= 0 && kind < ev_numkinds ? basictypenames[kind] : "?";
}

KETL_sref Emit(int row, KETL_sref a, KETL_sref b, unsigned int flags) {
    return KETL_PR_StatementFlags(KETL_OpRow(row), a, b, nullptr, flags);
}

void Used(const KETL_sref &s) {
    if (s.sym) s.sym->flags |= DEFF_USED;
}

void Simple(int row, KETL_sref a, KETL_sref b, KETL_sref c) {
    Used(a);
    Used(b);
    KETL_PR_SimpleStatement(KETL_OpRow(row), a, b, c, 0);
}

// A function type made straight from the hunk, as the generated accessors
// have it: one float index, and for a setter the value.
KETL_type *AccessorType(const char *name, KETL_type *result, KETL_type *value) {
    KETL_type *type = (KETL_type *)ketlHunkAlloc(sizeof(KETL_type));
    int count = value ? 2 : 1;
    KETL_param *parms = (KETL_param *)ketlHunkAlloc((size_t)count * sizeof(KETL_param));
    parms[0].type = type_float;
    if (value) parms[1].type = value;
    type->type = ev_function;
    type->aux_type = result;
    type->params = parms;
    type->num_parms = count;
    type->size = 1;
    type->flags = 32 << TYPEFL_ALIGN_SHIFT;
    type->name = name;
    return type;
}

// An index prepared for a load: an index of the wanted kind as it is,
// another converted. *flags are the call flags of the load.
struct Index {
    KETL_sref op;
    unsigned int flags;
    bool owned;   // a converted index belongs to the load
};
Index Prepare(KETL_sref index, int kind, bool keep) {
    if (KETL_KindOf(index.cast) == kind) return Index{index, keep ? STMTF_KEEP_A | STMTF_KEEP_B : STMTF_CONSUME, !keep};
    if (keep) KETL_UnFreeTemp(index);
    return Index{KETL_SupplyConversion(index, kind), keep ? STMTF_KEEP_A : STMTF_CONSUME, true};
}

// Word by word into a temporary; `load` emits the load of width 3, 2 or 1
// at word i into the temporary's word.
template <typename Load>
KETL_sref WordByWord(KETL_type *type, Load load) {
    KETL_sref temp = KETL_GetTemp(type);
    for (int i = 0; i < type->size;) i += load(i, KETL_sref{temp.sym, temp.ofs + (unsigned)i, nullptr});
    return temp;
}

KETL_sref LoadIndexed(KETL_sref array, KETL_sref index, KETL_type *type, bool keep) {
    Index idx = Prepare(index, ev_integer, keep);
    int row = -1;
    switch (KETL_KindOf(type)) {
    case ev_string:
        row = OP_LOADA_S;
        break;
    case ev_float:
        row = OP_LOADA_F;
        break;
    case ev_vector:
        row = OP_LOADA_V;
        break;
    case ev_entity:
        row = OP_LOADA_ENT;
        break;
    case ev_field:
        row = OP_LOADA_FLD;
        break;
    case ev_function:
        row = OP_LOADA_FNC;
        break;
    case ev_pointer:
    case ev_integer:
    case ev_uint:
        row = OP_LOADA_I;
        break;
    case ev_int64:
    case ev_uint64:
    case ev_double:
        row = OP_LOADA_I64;
        break;
    case ev_variant:
    case ev_struct:
    case ev_union:
    case ev_bitfield: {
        KETL_sref temp = WordByWord(type, [&](int i, KETL_sref into) {
            int remain = type->size - i;
            int width = remain > 2 ? 3 : remain == 2 && KETL_OpRowValid(OP_LOADA_I64) ? 2 : 1;
            int load = width == 3 ? OP_LOADA_V : width == 2 ? OP_LOADA_I64 : OP_LOADA_I;
            into.cast = width == 3 ? type_vector : width == 2 ? type_int64 : type_integer;
            Simple(load, KETL_sref{array.sym, array.ofs + (unsigned)i, into.cast}, idx.op, into);
            return width;
        });
        if (!keep) KETL_FreeTemp(array);
        if (idx.owned) KETL_FreeTemp(idx.op);
        return temp;
    }
    default:
        KETL_PR_ParseError(ERR_BADLOAD, "Unable to load type %s with LOADA... oops.", KindName(KETL_KindOf(type)));
    }
    KETL_sref r = Emit(row, array, idx.op, idx.flags);
    r.cast = type;
    return r;
}

KETL_sref LoadThroughGlobalAddress(KETL_sref array, KETL_sref index, KETL_type *type, bool keep) {
    Index idx = Prepare(index, ev_integer, keep);
    int row = -1;
    switch (KETL_KindOf(type)) {
    case ev_string:
        row = OP_GLOAD_S;
        break;
    case ev_float:
        row = OP_GLOAD_F;
        break;
    case ev_vector:
        row = OP_GLOAD_V;
        break;
    case ev_entity:
        row = OP_GLOAD_ENT;
        break;
    case ev_field:
        row = OP_GLOAD_FLD;
        break;
    case ev_function:
        row = OP_GLOAD_FNC;
        break;
    case ev_pointer:
    case ev_integer:
    case ev_uint:
        row = OP_GLOAD_I;
        break;
    case ev_int64:
    case ev_uint64:
    case ev_double:
    case ev_variant:
    case ev_struct:
    case ev_union:
        break;
    default:
        KETL_PR_ParseError(ERR_BADLOAD, "Unable to load type %s with GLOAD... oops.", KindName(KETL_KindOf(type)));
    }
    KETL_sref address = KETL_DP_GlobalAddress(array, idx.op, idx.flags);
    if (row >= 0) {
        KETL_sref r = Emit(row, address, nullsref, STMTF_CONSUME);
        r.cast = type;
        return r;
    }
    KETL_sref temp = WordByWord(type, [&](int i, KETL_sref into) {
        bool three = type->size - i > 2;
        into.cast = three ? type_vector : type_integer;
        Simple(three ? OP_GLOAD_V : OP_GLOAD_I, address, nullsref, into);
        address = Emit(OP_ADD_I, address, KETL_MakeIntConst(three ? 3 : 1), STMTF_CONSUME);
        return three ? 3 : 1;
    });
    KETL_FreeTemp(address);
    return temp;
}

KETL_sref Fetch(KETL_sref array, KETL_sref index, KETL_type *type, bool keep) {
    KETL_def *def = array.sym;
    if (!def->arraysize) KETL_PR_ParseErrorPrintDef(ERR_TYPEMISMATCH, def, "array lookup on non-array");
    if (def->temp) KETL_PR_ParseErrorPrintDef(ERR_TYPEMISMATCH, def, "array lookup on a temp");
    Index idx = Prepare(index, ev_float, keep);
    int row = -1;
    switch (KETL_KindOf(type)) {
    case ev_string:
        row = OP_FETCH_GBL_S;
        break;
    case ev_float:
    case ev_field:
    case ev_pointer:
    case ev_integer:
        row = OP_FETCH_GBL_F;
        break;
    case ev_vector: {
        // FETCH_GBL_V counts vectors; the index counts words.
        KETL_sref third = Emit(OP_DIV_F, idx.op, KETL_MakeFloatConst(3), idx.flags & STMTF_KEEP_A);
        KETL_sref r = Emit(OP_FETCH_GBL_V, array, third, idx.flags & ~STMTF_KEEP_B);
        r.cast = type;
        return r;
    }
    case ev_entity:
        row = OP_FETCH_GBL_E;
        break;
    case ev_function:
        row = OP_FETCH_GBL_FNC;
        break;
    default: {
        KETL_sref temp = WordByWord(type, [&](int i, KETL_sref into) {
            KETL_sref at;
            if (!i) {
                KETL_UnFreeTemp(idx.op);
                at = idx.op;
            } else {
                at = Emit(OP_ADD_F, idx.op, KETL_MakeFloatConst((float)i), STMTF_KEEP_A);
            }
            into.cast = type_float;
            Simple(OP_FETCH_GBL_F, array, at, into);
            KETL_FreeTemp(at);
            return 1;
        });
        if (!keep) KETL_FreeTemp(array);
        if (idx.owned) KETL_FreeTemp(idx.op);
        return temp;
    }
    }
    KETL_sref r = Emit(row, array, idx.op, idx.flags);
    r.cast = type;
    return r;
}

// Whether an entity-field array's fields lie at consecutive field offsets,
// so that the index can be added to the first field.
bool ConsecutiveFields(const KETL_sref &array) {
    const KETL_def *def = array.sym;
    if (!def->constant || (def->flags & DEFF_INITIALISED) || flag_boundchecks || !flag_fasttrackarrays) return false;
    if (def->arraysize < 1 || !def->symboldata) return false;
    const uint32_t *words = def->symboldata + array.ofs;
    for (int i = 1; i < def->arraysize; i++)
        if (words[i] != words[i - 1] + 1) return false;
    return true;
}

// The array's generated getter, declared on first use.
KETL_sref ArrayGetter(const KETL_sref &array) {
    KETL_def *def = array.sym;
    char name[512];
    snprintf(name, sizeof(name), "ArrayGet*%s", KETL_GetSRefName(def, array.cast));
    unsigned int flags = GETDEF_CONST | (def->scope ? GETDEF_STATIC : 0);
    KETL_sref getter = KETL_PR_GetSRef(nullptr, name, def->scope, ALLOCATE_FIND, 0, flags);
    if (getter.cast) return getter;
    // A whole array is read typed void; the getter returns an element, and a
    // result typed void would be saved as one word when a later call
    // overwrites the return value.
    KETL_type *element = array.cast && array.cast->type != ev_void ? array.cast : def->type;
    // A struct or union element is read one word per call (its words are
    // the getter's positions), so the getter returns a single word.
    if (KETL_KindOf(element) == ev_struct || KETL_KindOf(element) == ev_union) element = type_float;
    getter = KETL_PR_GetSRef(AccessorType("ArrayGet", element, nullptr), name, def->scope, ALLOCATE_CREATE, 0, flags);
    getter.sym->aliased = def;
    return getter;
}

// A float that is true when the component number is k: (component - k)
// squared below 1/4. The component stays the caller's.
KETL_sref ComponentIs(KETL_sref component, int k) {
    KETL_sref d = component;
    if (k)
        d = Emit(OP_SUB_F, component, KETL_MakeFloatConst((float)k), STMTF_KEEP_A);
    else
        KETL_UnFreeTemp(d);
    KETL_UnFreeTemp(d);
    KETL_sref square = Emit(OP_MUL_F, d, d, STMTF_CONSUME);
    return Emit(OP_LT_F, square, KETL_MakeFloatConst(0.25f), STMTF_CONSUME);
}

// to = from (a single word) when the condition holds: a branch over one
// store. The condition is consumed; from and to stay the caller's.
void StoreWhen(KETL_sref condition, KETL_sref from, KETL_sref to) {
    KETL_statement *branch = KETL_Generate_OP_IFNOT(condition, false);
    int at = KETL_PR_StatementIndex(branch);
    Used(from);
    KETL_statement *store = KETL_PR_SimpleStatement(KETL_OpRow(OP_STORE_F), from, to, nullsref, 1);
    // The branch lands right after the store: nothing may be merged into it.
    if (store) store->flags |= STF_NOPEEPHOLE;
    KETL_PR_PatchJump(at, numstatements);
}

// A new definition of the type in the current function, for a value that
// branches build.
KETL_sref Scratch(KETL_type *type) {
    KETL_def *def = KETL_PR_DummyDef(type, "ternary", pr_scope, 0, nullptr, 0, 0, GETDEF_GENERATED);
    if (def) KETL_ForceUnFreeDef(def);
    return KETL_sref{def, 0, type};
}

// A getter's result copied whole into a new vector before any of its words
// is read or changed: the call hands over an alias of the return value.
KETL_sref CopyVector(KETL_sref value) {
    KETL_sref copy = Scratch(type_vector);
    Used(value);
    KETL_PR_SimpleStatement(KETL_OpRow(OP_STORE_V), KETL_sref{value.sym, value.ofs, type_vector}, copy, nullsref, 1);
    KETL_FreeTemp(value);
    return copy;
}

// Component number component (0, 1 or 2, at run time) of the vector, into a
// new float. Both operands are consumed.
KETL_sref ComponentAt(KETL_sref vector, KETL_sref component) {
    KETL_sref result = Scratch(type_float);
    Used(vector);
    KETL_PR_SimpleStatement(KETL_OpRow(OP_STORE_F), KETL_sref{vector.sym, vector.ofs, type_float}, result, nullsref, 1);
    for (int k = 1; k < 3; k++)
        StoreWhen(ComponentIs(component, k), KETL_sref{vector.sym, vector.ofs + (unsigned)k, type_float}, result);
    KETL_FreeTemp(component);
    KETL_FreeTemp(vector);
    return result;
}

KETL_sref CallGetter(KETL_sref array, KETL_sref index, KETL_type *type, bool keep) {
    KETL_def *def = array.sym;
    def->flags |= DEFF_USED;
    if (KETL_KindOf(array.cast) == ev_field && ConsecutiveFields(array)) {
        unsigned int flags = keep ? STMTF_KEEP_A | STMTF_KEEP_B : STMTF_CONSUME;
        if (KETL_OpRowValid(OP_ADD_I)) return Emit(OP_ADD_I, array, index, flags);
        KETL_PR_ParseWarning(WARN_DENORMAL, "using denormals to accelerate field-array access, which is unsafe");
        // The integer 1 read as a float is the smallest denormal: the
        // product carries the index as an integer bit pattern.
        KETL_sref step = Emit(OP_MUL_F, index, KETL_MakeIntConst(1), flags & STMTF_KEEP_A);
        return Emit(OP_ADD_F, array, step, flags & STMTF_KEEP_A);
    }

    KETL_sref getter = ArrayGetter(array);
    if (keep)
        KETL_UnFreeTemp(index);
    else
        KETL_FreeTemp(array);

    KETL_sref result;
    if (KETL_KindOf(def->type) == ev_vector && type && KETL_KindOf(type) != ev_vector) {
        // One component of an element: the getter gives the whole element.
        KETL_sref element, component;
        KETL_SplitVectorArrayIndex(KETL_SupplyConversion(index, ev_float), &element, &component);
        result = ComponentAt(CopyVector(KETL_PR_GenerateFunctionCall1(nullsref, getter, element, nullptr)), component);
    } else if (KETL_KindOf(def->type) == ev_vector) {
        KETL_sref third = Emit(OP_DIV_F, KETL_SupplyConversion(index, ev_float), KETL_MakeFloatConst(3), STMTF_CONSUME);
        result = KETL_PR_GenerateFunctionCall1(nullsref, getter, third, nullptr);
    } else if (type && type->size > 1) {
        result = KETL_GetTemp(type);
        KETL_sref idx = KETL_SupplyConversion(index, ev_float);
        for (int i = 0; i < type->size; i++) {
            KETL_sref arg;
            int saved = opt_assignments;
            if (!i) {
                KETL_UnFreeTemp(idx);
                arg = idx;
                opt_assignments = 0;
            } else {
                arg = Emit(OP_ADD_F, idx, KETL_MakeFloatConst((float)i), STMTF_KEEP_A);
            }
            KETL_ForceUnFreeDef(getter.sym);
            KETL_sref word = KETL_PR_GenerateFunctionCall1(nullsref, getter, arg, nullptr);
            opt_assignments = saved;
            KETL_sref into = {result.sym, result.ofs + (unsigned)i, type_float};
            KETL_FreeTemp(KETL_PR_StatementFlags(KETL_OpRow(OP_STORE_F), word, into, nullptr, STMTF_KEEP_B));
        }
        KETL_FreeTemp(getter);
        KETL_FreeTemp(idx);
    } else {
        result = KETL_PR_GenerateFunctionCall1(nullsref, getter, KETL_SupplyConversion(index, ev_float), type_float);
    }
    result.cast = type;
    return result;
}

}  // namespace

// A word index into a vector array as the generated accessors count it,
// the element (index / 3, which they truncate), and the component within
// that element: index - 3 * (element & element). The index (a float) is
// consumed; both results carry one reference.
void KETL_SplitVectorArrayIndex(KETL_sref index, KETL_sref *element, KETL_sref *component) {
    KETL_sref third = Emit(OP_DIV_F, index, KETL_MakeFloatConst(3), STMTF_KEEP_A);
    KETL_sref whole = Emit(OP_BITAND, third, third, STMTF_KEEP_A | STMTF_KEEP_B);
    KETL_sref words = Emit(OP_MUL_F, whole, KETL_MakeFloatConst(3), STMTF_CONSUME);
    *component = Emit(OP_SUB_F, index, words, STMTF_CONSUME);
    *element = third;
}

// The element of a vector array at a run-time element index, through the
// array's getter, copied into a new vector that the store below may change.
// The array operand stays the caller's; the element index is consumed.
KETL_sref KETL_ReadVectorArrayElement(KETL_sref array, KETL_sref element) {
    KETL_sref whole = {array.sym, array.ofs, type_vector};
    array.sym->flags |= DEFF_USED;
    return CopyVector(KETL_PR_GenerateFunctionCall1(nullsref, ArrayGetter(whole), element, nullptr));
}

// The vector with component number component (0, 1 or 2, at run time)
// replaced by the float value, in place. The component and the value are
// consumed; the vector is returned with its reference.
KETL_sref KETL_VectorWithComponent(KETL_sref vector, KETL_sref component, KETL_sref value) {
    for (int k = 0; k < 3; k++)
        StoreWhen(ComponentIs(component, k), value, KETL_sref{vector.sym, vector.ofs + (unsigned)k, type_float});
    KETL_FreeTemp(component);
    KETL_FreeTemp(value);
    return vector;
}

// The element of the array at a run-time index. Without keep the array and
// index operands are consumed; with keep they stay the caller's.
KETL_sref KETL_LoadFromArray(KETL_sref array, KETL_sref index, KETL_type *type, int keep) {
    bool loada = KETL_OpRowValid(OP_LOADA_F), gload = KETL_OpRowValid(OP_GLOAD_F), fetch = KETL_OpRowValid(OP_FETCH_GBL_F);
    KETL_def *def = array.sym;
    if (!def) KETL_PR_ParseError(ERR_TYPEMISMATCH, "array lookup on non-array");
    if (KETL_KindOf(index.cast) != ev_float || KETL_KindOf(type) != KETL_KindOf(array.cast)) {
        if (loada) return LoadIndexed(array, index, type, keep);
        if (gload && !def->temp) return LoadThroughGlobalAddress(array, index, type, keep);
    }
    if (fetch && (def->flags & DEFF_LENGTHPREFIX)) return Fetch(array, index, type, keep);
    if (loada) return LoadIndexed(array, index, type, keep);
    return CallGetter(array, index, type, keep);
}

// The integer global address of the base plus the index. Unless flags keep
// operand a, the base is released; the flags go on to the index's addition.
KETL_sref KETL_DP_GlobalAddress(KETL_sref base, KETL_sref index, unsigned int flags) {
    KETL_sref address = KETL_MakeGAddress(type_integer, base.sym, 0, 0);
    base.sym->flags |= DEFF_KEPT;
    if (!(flags & STMTF_KEEP_A)) KETL_FreeTemp(base);
    if (base.ofs) address = Emit(OP_ADD_I, address, KETL_MakeIntConst(base.ofs), STMTF_CONSUME);
    if (index.cast) address = Emit(OP_ADD_I, address, index, flags);
    return address;
}

// The address of the referenced place, as a read-only plain reference to a
// pointer value.
void KETL_PR_GenerateAddressOf(KETL_ref *out, KETL_ref *reference) {
    const KETL_ref ref = *reference;   // out may be the same record
    KETL_sref address = nullsref;
    KETL_type *pointer = nullptr;
    auto integer = [](KETL_sref index) { return KETL_SupplyConversion(index, ev_integer); };

    switch (ref.kind) {
    case REF_FIELD: {
        if (ref.bitofs) KETL_PR_ParseWarning(ERR_UNSUPPORTED, "Address-of operator on bitfield");
        address = Emit(OP_FLDADDRESS, ref.base, ref.index, STMTF_CONSUME);
        KETL_type *field = ref.index.cast;
        KETL_type *value = field && field->type == ev_field && field->aux_type ? field->aux_type : type_variant;
        pointer = KETL_PR_PointerType(value);
        break;
    }
    case REF_PLAIN:
    case REF_ARRAY:
    case REF_DECAY: {
        KETL_type *place = ref.kind == REF_DECAY && ref.cast ? ref.cast->aux_type : ref.cast;
        if (!KETL_OpRowValid(OP_GLOBALADDRESS)) {
            if (ref.kind == REF_DECAY)
                KETL_PR_ParseError(
                    ERR_UNSUPPORTED,
                    "Address-of operator is not supported in this form without extensions. Consider the use "
                    "of either '#pragma target zarn' or '#pragma flag enable brokenarray'");
            KETL_PR_ParseError(ERR_UNSUPPORTED,
                               "Address-of operator is not supported in this form without extensions. Consider the use "
                               "of: #pragma target zarn");
        }
        KETL_def *def = ref.base.sym;
        if (def && def->scope && !(def->flags & (DEFF_ADDRESSED | DEFF_ISSTATIC))) {
            char type[128];
            TypeName(ref.base.cast, type, sizeof(type));
            KETL_PR_ParseWarning(WARN_LOCALPTR,
                                 "Address-of operator on local %s %s is unsafe if recursing (and still bloated when "
                                 "not). Consider use of 'static' or 'auto'.",
                                 type, def->name ? def->name : "");
            def->flags |= DEFF_ADDRESSED;
            def->scope->privatelocals = 1;
        }
        if (def && def->temp)
            KETL_PR_ParseWarning(WARN_SUSPICIOUS, "Address-of operator on temp from line %i", def->temp->lastline);
        int align = KETL_TypeAlignment(place);
        const uint32_t *constant = ref.index.cast ? KETL_SRef_EvalConst(ref.index) : nullptr;
        if (constant && flag_pointerrelocs && def) {
            int64_t n = KETL_Eval_Int(constant, ref.index.cast);
            address = KETL_MakeGAddress(type_pointer, def, (int)ref.base.ofs, (int)(n * align) + ref.bitofs);
            KETL_FreeTemp(ref.base);
            KETL_FreeTemp(ref.index);
        } else {
            if (align != 32) {
                address = Emit(OP_GLOBALADDRESS, ref.base, nullsref, STMTF_CONSUME);
                if (ref.index.cast) {
                    KETL_sref bytes = integer(ref.index);
                    if (align != 8) bytes = Emit(OP_MUL_I, bytes, KETL_MakeIntConst(align / 8), STMTF_CONSUME);
                    address = Emit(OP_ADD_I, address, bytes, STMTF_CONSUME);
                }
            } else {
                address = Emit(OP_GLOBALADDRESS, ref.base, ref.index.cast ? integer(ref.index) : nullsref, STMTF_CONSUME);
            }
            if (ref.bitofs) address = Emit(OP_ADD_I, address, KETL_MakeIntConst(ref.bitofs / 8), STMTF_CONSUME);
        }
        if (place) pointer = KETL_PR_PointerType(place);
        break;
    }
    case REF_DEREF:
    case REF_DECAY_INDIRECT: {
        KETL_type *place;
        if (ref.kind == REF_DEREF) {
            place = ref.cast;
            pointer = place ? KETL_PR_PointerType(place) : nullptr;
        } else {
            pointer = ref.cast;
            place = ref.cast ? ref.cast->aux_type : nullptr;
        }
        int align = KETL_TypeAlignment(place);
        int bytes = ref.bitofs / 8;
        address = ref.base;
        if (ref.index.cast) {
            const uint32_t *constant = KETL_SRef_EvalConst(ref.index);
            if (align == 32) {
                address = Emit(OP_ADD_PIW, address, integer(ref.index), STMTF_CONSUME);
                if (bytes) address = Emit(OP_ADD_I, address, KETL_MakeIntConst(bytes), STMTF_CONSUME);
            } else if (constant && !flag_undefwordsize) {
                int64_t n = KETL_Eval_Int(constant, ref.index.cast);
                KETL_FreeTemp(ref.index);
                address = Emit(OP_ADD_I, address, KETL_MakeIntConst(n * align / 8 + bytes), STMTF_CONSUME);
            } else {
                KETL_sref offset = Emit(OP_MUL_I, integer(ref.index), KETL_MakeIntConst(align / 8), STMTF_CONSUME);
                if (bytes) offset = Emit(OP_ADD_I, offset, KETL_MakeIntConst(bytes), STMTF_CONSUME);
                address = Emit(OP_ADD_I, address, offset, STMTF_CONSUME);
            }
        } else if (bytes) {
            address = Emit(OP_ADD_I, address, KETL_MakeIntConst(bytes), STMTF_CONSUME);
        }
        break;
    }
    default:
        KETL_PR_ParseError(ERR_UNSUPPORTED,
                           "Cannot use addressof operator ('&') on a global. Please use the ZARN target.");
    }

    *out = KETL_ref{};
    out->kind = REF_PLAIN;
    out->base = address;
    out->readonly = 1;
    out->cast = pointer ? pointer : address.cast;
    out->base.cast = out->cast;
    out->arraysize = address.sym ? address.sym->arraysize : 0;
}

namespace {

// The binary search of the vector getter over the slots [low, high).
void VectorSearch(KETL_sref array, KETL_sref index, int low, int high) {
    while (high != low && high != low + 1) {
        int mid = low + (high - low) / 2;
        KETL_statement *skip = nullptr;
        if (high - low >= 5) {
            KETL_sref test = Emit(OP_LT_F, index, KETL_MakeFloatConst((float)mid + 1), STMTF_KEEP_A);
            skip = KETL_Generate_OP_IFNOT(test, false);
        }
        VectorSearch(array, index, low, mid);
        KETL_PR_PatchJump(KETL_PR_StatementIndex(skip), numstatements);
        low = mid;
    }
    KETL_sref test = Emit(OP_LT_F, index, KETL_MakeFloatConst((float)low + 1), STMTF_KEEP_A);
    int leaf = KETL_PR_StatementIndex(KETL_Generate_OP_IFNOT(test, false));
    KETL_PR_PatchJump(leaf, leaf + 2);
    KETL_sref element = KETL_MakeSRefForce(array.sym, array.ofs + 3u * (unsigned)low, type_vector);
    KETL_FreeTemp(Emit(OP_RETURN, element, nullsref, STMTF_CONSUME));
}

}  // namespace

void KETL_PR_ArrayRecurseDivideUsingVectors(KETL_sref array, KETL_sref index, int low, int high) {
    VectorSearch(array, index, low, high);
}

// A getter "ArrayGetVec*" returning the array's words three at a time.
KETL_def *KETL_PR_EmitArrayGetVector(KETL_sref array) {
    KETL_def *def = array.sym;
    KETL_type *type = AccessorType("ArrayGet", type_vector, nullptr);
    int words = array.cast ? array.cast->size : 1;
    int slots = (words * def->arraysize + 2) / 3;

    s_filen = def->filen;
    s_filed = def->filen ? KETL_FileNameString(def->filen) : 0;
    pr_token_line_last = pr_source_line = def->line;
    char name[512];
    snprintf(name, sizeof(name), "ArrayGetVec*%s", def->name ? def->name : "");
    KETL_def *getter = KETL_PR_GetDef(type, name, nullptr, ALLOCATE_CREATE, 0, 0);
    if (numfunctions >= MAX_FUNCTIONS) KETL_Error(ERR_INTERNAL, "Too many function defs");
    pr_scope = nullptr;
    KETL_function *f = KETL_PR_GenerateQCFunction(getter, type, nullptr);
    f->line = def->line;
    f->file = def->filen;
    pr_func.local_head.nextlocal = nullptr;
    pr_func.local_tail = &pr_func.local_head;
    pr_scope = f;
    if (getter->symboldata) getter->symboldata[0] = (uint32_t)(f - functions);

    KETL_sref index = KETL_PR_GetSRef(type_float, "index___", f, ALLOCATE_CREATE, 0, GETDEF_PARAMETER);
    index.sym->flags |= DEFF_USED;
    KETL_sref third = KETL_PR_GetSRef(type_float, "div3___", f, ALLOCATE_CREATE, 0, 0);
    KETL_sref three = KETL_MakeFloatConst(3);
    Simple(OP_DIV_F, index, three, third);
    Simple(OP_BITAND, third, third, third);   // truncated to a whole slot
    KETL_FreeTemp(three);
    VectorSearch(KETL_sref{def, 0, type_vector}, third, 0, slots);
    KETL_FreeTemp(Emit(OP_RETURN, KETL_MakeVectorConst(0, 0, 0), nullsref, STMTF_CONSUME));
    KETL_PR_StatementFlags(KETL_OpRow(OP_DONE), nullsref, nullsref, nullptr, STMTF_CONSUME);
    getter->flags |= DEFF_INITIALISED;
    if (asmfile || flag_guiannotate) KETL_WriteAsmFunction(f, f->code);
    KETL_Marshal_Locals(f->code, numstatements);
    KETL_FreeTemp(index);
    KETL_FreeTemp(third);
    return getter;
}
