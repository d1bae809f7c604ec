// Conversions between basic kinds: the opcode that converts a value, and
// the cost the parser weighs when it chooses an overload or an operator.
#include "codegen.h"

// The conversion row from a value's type to a wanted kind: 0 none needed,
// -1 none exists. A bool converts as its base type unless bool is wanted.
int KETL_ShouldConvert(KETL_type *type, int wanted) {
    if (!type) return -1;
    if (type->type == ev_boolean && wanted != ev_boolean && type->parentclass) type = type->parentclass;
    int kind = type->type;
    if (kind == wanted) return 0;
    switch (kind) {
    case ev_integer:
        switch (wanted) {
        case ev_function:
        case ev_pointer:
        case ev_uint:
            return 0;
        case ev_float:
            return OP_CONV_IF;
        case ev_int64:
        case ev_uint64:
            return OP_CONV_II64;
        default:
            return -1;
        }
    case ev_uint:
        switch (wanted) {
        case ev_float:
            return OP_CONV_UF;
        case ev_integer:
            return 0;
        case ev_int64:
        case ev_uint64:
            return OP_CONV_UI64;
        default:
            return -1;
        }
    case ev_float:
        switch (wanted) {
        case ev_integer:
            return OP_CONV_FI;
        case ev_uint:
            return OP_CONV_FU;
        case ev_double:
            return OP_CONV_FD;
        case ev_int64:
            return OP_CONV_FI64;
        case ev_uint64:
            return OP_CONV_FU64;
        case ev_vector:
            return OP_MUL_FV;
        default:
            return -1;
        }
    case ev_pointer: {
        int pointee = type->aux_type ? type->aux_type->type : -1;
        if (pointee == ev_float && wanted == ev_integer) return OP_CONVP_FI;
        if (pointee == ev_integer && wanted == ev_float) return OP_CONVP_IF;
        return -1;
    }
    case ev_int64:
    case ev_uint64:
        if (wanted == ev_int64 || wanted == ev_uint64) return 0;
        if (wanted == ev_integer || wanted == ev_uint) return OP_CONV_I64I;
        if (kind == ev_int64) {
            if (wanted == ev_float) return OP_CONV_I64F;
            if (wanted == ev_double) return OP_CONV_I64D;
        } else {
            if (wanted == ev_double) return OP_CONV_U64D;
            if (wanted == ev_float) return OP_CONV_U64F;
        }
        return -1;
    case ev_double:
        switch (wanted) {
        case ev_float:
            return OP_CONV_DF;
        case ev_int64:
            return OP_CONV_DI64;
        case ev_uint64:
            return OP_CONV_DU64;
        default:
            return -1;
        }
    default:
        return -1;
    }
}

namespace {

// The numeric grades: widening costs their difference plus 3, narrowing
// their difference plus 150. -1 for kinds without a grade.
int Grade(int kind) {
    switch (kind) {
    case ev_float:
        return 10;
    case ev_integer:
        return 0;
    case ev_uint:
        return 1;
    case ev_int64:
        return 3;
    case ev_uint64:
        return 6;
    case ev_double:
        return 15;
    default:
        return -1;
    }
}

}  // namespace

// The cost of using a value as the wanted kind; -1 when it can't be.
int KETL_canConv(KETL_sref from, int wanted) {
    KETL_type *type = from.cast;
    while (type && (type->type == ev_accessor || type->type == ev_boolean) && type->parentclass)
        type = type->parentclass;
    if (!type) return -1;
    int kind = type->type;
    if (kind == wanted) return 0;
    // A class's field used inside one of its methods stands for the value.
    if (pr_classtype && kind == ev_field && type->aux_type && type->aux_type->type == wanted) return 1;
    if (KETL_SRef_IsNull(from)) return 2;

    int have = Grade(kind), want = Grade(wanted);
    if (have >= 0 && want >= 0) return want >= have ? want - have + 3 : have - want + 150;
    if (wanted == ev_variant) return 9;
    if (kind == ev_variant) return 10;
    if (kind == ev_float && wanted == ev_vector) return 200;
    if (kind == ev_vector && wanted == ev_float) return 201;
    return -1;
}
