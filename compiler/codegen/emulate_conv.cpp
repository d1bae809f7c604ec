// Emulation of conversions between integer, unsigned and float values (and
// the stores that convert on the way), of unsigned ordering, of the
// three-way comparison and of the logical and and or on operands of any
// type.
#include "emulate.h"

#include <cmath>

namespace {


// A float truncated toward zero into 64 bits; NaN gives 0 and values beyond
// the range saturate.
int64_t TruncateToInt64(float value) {
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775807.0f) return INT64_MAX;
    if (value <= -9223372036854775808.0f) return INT64_MIN;
    return (int64_t)value;
}

// The value of an operand as a truth value of one word.
bool Wide(const KETL_sref &value) {
    return flag_vectorlogic && value.cast && value.cast->size != 1;
}
bool TruthString(const KETL_sref &value) {
    return flag_ifstring && value.cast && value.cast->type == ev_string;
}

KETL_sref DoubleNot(KETL_sref value) {
    KETL_sref once = KETL_PR_GenerateLogicalNot(value, "%s used as truth value");
    return KETL_PR_GenerateLogicalNot(once, "%s isn't a float...");
}

}  // namespace

// CONV_IF and STORE_IF: the float of an integer, stored into b when b is set.
int KETL_Emu_ToFloat(KETL_emitcall &call, int, KETL_sref *result) {
    KETL_sref a = call.a, f;
    if (const uint32_t *v = KETL_SRef_EvalConst(a)) {
        float value = (float)(int32_t)v[0];
        KETL_FreeTemp(a);
        f = KETL_MakeFloatConst(value);
    } else if (!KETL_EmuTryCall("itof", type_float, {{a, type_integer}}, &f)) {
        // Read as floats, the integer's bits and those of 1 are denormals
        // whose quotient is the integer's value.
        KETL_PR_ParseWarning(WARN_DENORMAL, "itof emulation: denormals are unsafe %s", KETL_EmuName(a));
        f = KETL_EmuRetype(KETL_EmuOp(OP_DIV_F, a, KETL_MakeIntConst(1)), type_float);
    }
    if (!call.b.cast) return KETL_EmuResult(result, f);
    return KETL_EmuResult(result, KETL_EmuOp(OP_STORE_F, f, call.b, call.flags & STMTF_DISCARD_RESULT));
}

// CONV_FI and STORE_FI: the integer of a float, truncated toward zero.
int KETL_Emu_ToInt(KETL_emitcall &call, int, KETL_sref *result) {
    KETL_sref a = call.a, i;
    if (const uint32_t *v = KETL_SRef_EvalConst(a)) {
        float value;
        memcpy(&value, v, sizeof(value));
        KETL_FreeTemp(a);
        i = KETL_MakeIntConst(TruncateToInt64(value));
    } else if (!KETL_EmuTryCall("ftoi", type_integer, {{a, type_float}}, &i)) {
        KETL_PR_ParseWarning(WARN_DENORMAL, "ftoi emulation: denormals are unsafe");
        i = KETL_EmuRetype(KETL_EmuOp(OP_MUL_F, a, KETL_MakeIntConst(1)), type_integer);
    }
    if (!call.b.cast) return KETL_EmuResult(result, i);
    return KETL_EmuResult(result, KETL_EmuOp(OP_STORE_I, i, call.b, call.flags & STMTF_DISCARD_RESULT));
}

int KETL_Emu_ConvUF(KETL_emitcall &call, int, KETL_sref *result) {
    KETL_sref a = call.a;
    KETL_sref f = KETL_EmuFind2("utof", "quake_utof");
    if (f.cast) return KETL_EmuResult(result, KETL_EmuCall(f, type_float, {{a, type_uint}}));
    f = KETL_EmuFind2("itof", "quake_itof");
    if (f.cast)
        return KETL_EmuResult(result,
                              KETL_EmuCall(f, type_float,
                                           {{a, type_integer},
                                            {KETL_MakeFloatConst(0), type_float},
                                            {KETL_MakeFloatConst(32), type_float}}));
    const char *name = KETL_EmuName(a);
    KETL_sref r = KETL_EmuOp(OP_CONV_IF, a);
    KETL_PR_ParseWarning(WARN_SUSPICIOUS, "utof emulation: will break if %s is big", name);
    return KETL_EmuResult(result, r);
}

int KETL_Emu_ConvFU(KETL_emitcall &call, int, KETL_sref *result) {
    if (KETL_EmuTryCall("ftou", type_uint, {{call.a, type_float}}, result)) return EMULATE_RESULT;
    return KETL_EmuResult(result, KETL_EmuOp(OP_CONV_FI, call.a, call.b));
}

// LE_U, LT_U: with the top bit flipped (minus 2^31) unsigned order is
// signed order; without signed integer comparisons, as floats.
int KETL_Emu_OrderU(KETL_emitcall &call, int, KETL_sref *result) {
    bool le = KETL_RowOf(call.op) == OP_LE_U;
    unsigned int flags = KETL_EmuPassedFlags(call);
    if (KETL_OPCodeValid(OP_LT_I)) {
        KETL_sref x = KETL_EmuOp(OP_SUB_U, call.a, KETL_MakeUIntConst(0x80000000u));
        KETL_sref y = KETL_EmuOp(OP_SUB_U, call.b, KETL_MakeUIntConst(0x80000000u));
        return KETL_EmuResult(result, KETL_EmuOp(le ? OP_LE_I : OP_LT_I, KETL_EmuRetype(x, type_integer),
                                                 KETL_EmuRetype(y, type_integer), flags));
    }
    KETL_sref x = KETL_EmuOp(OP_CONV_UF, call.a);
    KETL_sref y = KETL_EmuOp(OP_CONV_UF, call.b);
    return KETL_EmuResult(result, KETL_EmuOp(le ? OP_LE_F : OP_LT_F, x, y, flags));
}

// a <=> b of floats, into a new float holding -1, 0 or 1:
//   d = a - b; t = d > 0; if not (d < 0) jump over; t = -1
int KETL_Emu_SpaceshipF(KETL_emitcall &call, int, KETL_sref *result) {
    KETL_sref d = KETL_EmuOp(OP_SUB_F, call.a, call.b);
    KETL_def *t = KETL_PR_DummyDef(type_float, "ternary", pr_scope, 0, nullptr, 0, 0, GETDEF_GENERATED);
    if (t) KETL_ForceUnFreeDef(t);
    KETL_sref ternary = {t, 0, type_float};

    KETL_sref zero = KETL_MakeFloatConst(0);
    KETL_PR_SimpleStatement(&pr_opcodes[OP_GT_F], d, zero, ternary, 1);
    KETL_FreeTemp(zero);
    KETL_sref below = KETL_EmuOp(OP_LT_F, d, KETL_MakeFloatConst(0));
    KETL_statement *j = KETL_Generate_OP_IFNOT(below, false);
    int jindex = KETL_PR_StatementIndex(j);
    KETL_sref minusone = KETL_MakeFloatConst(-1);
    KETL_PR_SimpleStatement(&pr_opcodes[OP_STORE_F], minusone, ternary, nullsref, 1);
    KETL_FreeTemp(minusone);
    KETL_PR_PatchJump(jindex, numstatements);
    return KETL_EmuResult(result, ternary);
}

int KETL_Emu_SpaceshipS(KETL_emitcall &call, int, KETL_sref *result) {
    if (KETL_EmuTryCall("strcmp", type_float, {{call.a, type_string}, {call.b, type_string}}, result))
        return EMULATE_RESULT;
    KETL_PR_ParseError(ERR_UNSUPPORTED, "strcmp function not defined: cannot emulate string<=>string");
}

// Logical and and or of any operands (the OR case in brackets): vectors as
// their length squared under vector logic, strings as not empty under
// string truth, other wide values through a double logical not; two such
// operands as not (not a or not b) [not (not a and not b)]; then the row
// for the kinds that remain.
int KETL_Emu_Logic(KETL_emitcall &call, int, KETL_sref *result) {
    int row = KETL_RowOf(call.op);
    bool isand = row == OP_AND_I || row == OP_AND_IF || row == OP_AND_FI || row == OP_AND_ANY;
    KETL_sref a = call.a, b = call.b;

    if (KETL_KindOf(a.cast) == ev_vector && flag_vectorlogic) a = KETL_EmuOp(OP_MUL_V, a, a, STMTF_KEEP_A);
    if (KETL_KindOf(b.cast) == ev_vector && flag_vectorlogic) b = KETL_EmuOp(OP_MUL_V, b, b, STMTF_KEEP_A);

    if (Wide(a) || TruthString(a)) {
        if (Wide(b) || TruthString(b)) {
            KETL_sref na = KETL_PR_GenerateLogicalNot(a, "%s used as truth value");
            KETL_sref nb = KETL_PR_GenerateLogicalNot(b, "%s used as truth value");
            KETL_sref r = KETL_EmuOp(isand ? OP_OR_ANY : OP_AND_ANY, na, nb);
            return KETL_EmuResult(result, KETL_PR_GenerateLogicalNot(r, "%s isn't a float..."));
        }
        if (TruthString(a))
            a = KETL_EmuOp(OP_NE_S, a, KETL_MakeStringConst(""));
        else
            a = DoubleNot(a);
    }
    if (TruthString(b))
        b = KETL_EmuOp(OP_NE_S, KETL_MakeStringConst(""), b);
    else if (Wide(b))
        b = DoubleNot(b);

    bool fa = KETL_KindOf(a.cast) == ev_float, fb = KETL_KindOf(b.cast) == ev_float;
    int chosen;
    if (fa && fb)
        chosen = isand ? OP_AND_F : OP_OR_F;
    else if (fa)
        chosen = isand ? OP_AND_FI : OP_OR_FI;
    else if (fb)
        chosen = isand ? OP_AND_IF : OP_OR_IF;
    else
        chosen = isand ? OP_AND_I : OP_OR_I;
    if (!KETL_OPCodeValid(chosen)) chosen = isand ? OP_AND_F : OP_OR_F;
    return KETL_EmuEmit(call, chosen, a, b);
}
