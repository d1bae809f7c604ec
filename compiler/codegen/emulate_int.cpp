// Emulation of integer arithmetic on targets without integer opcodes, of
// exclusive or, bit clearing, remainders, powers, shifts and bit-field
// extension, of the 64-bit bitwise operations as word pairs and of bitwise
// operations on doubles. Sequences go back through the emulator, so each
// replacement the target lacks is emulated in turn.
#include "emulate.h"

#include <cstring>

namespace {


struct SupportName {
    int row;
    const char *name;
    const char *missing;
};

const SupportName intsupport[] = {
    {OP_ADD_I, "AddInt", "AddInt function not defined: cannot emulate int+int"},
    {OP_SUB_I, "SubInt", "SubInt function not defined: cannot emulate int-int"},
    {OP_MUL_I, "MulInt", "MulInt function not defined: cannot emulate int*int"},
    {OP_DIV_I, "DivInt", "DivInt function not defined: cannot emulate int/int"},
    {OP_BITAND_I, "BitandInt", "BitandInt function not defined: cannot emulate int&int"},
    {OP_BITOR_I, "BitorInt", "BitorInt function not defined: cannot emulate int|int"},
};

// The complement, and and or of one kind, for exclusive or and bit clearing.
struct BitwiseRows {
    int not_, and_, or_;
};

BitwiseRows BitwiseOf(int row) {
    switch (row) {
    case OP_BITXOR_F:
        return {OP_BITNOT_F, OP_BITAND, OP_BITOR};
    case OP_BITXOR_V:
        return {OP_BITNOT_V, OP_BITAND_V, OP_BITOR_V};
    case OP_BITXOR_D:
        return {OP_BITNOT_D, OP_BITAND_D, OP_BITOR_D};
    default:
        return {OP_BITNOT_I, OP_BITAND_I, OP_BITOR_I};
    }
}

// The value of an initialised constant operand as an integer, when it is one.
bool ConstantInt(const KETL_sref &value, int64_t *out) {
    const uint32_t *v = KETL_SRef_EvalConst(value);
    if (!v) return false;
    *out = KETL_Eval_Int(v, value.cast);
    return true;
}

// 2 to the power of a shift count: a constant for a constant count (the
// count is released), else computed by the power operator.
KETL_sref PowerOfTwo(KETL_sref count, bool isunsigned) {
    int64_t v;
    if (ConstantInt(count, &v)) {
        KETL_FreeTemp(count);
        int32_t p = KETL_EmuPowerOfTwo(v);
        return isunsigned ? KETL_MakeUIntConst((uint32_t)p) : KETL_MakeIntConst(p);
    }
    KETL_sref two = isunsigned ? KETL_MakeUIntConst(2) : KETL_MakeIntConst(2);
    return KETL_EmuOp(OP_POW_I, two, count);
}

}  // namespace

// ADD_I, SUB_I, MUL_I, DIV_I, BITAND_I, BITOR_I: only by support function.
int KETL_Emu_IntSupport(KETL_emitcall &call, int, KETL_sref *result) {
    int row = KETL_RowOf(call.op);
    for (const SupportName &s : intsupport) {
        if (s.row != row) continue;
        if (KETL_EmuTryCall(s.name, type_integer, {{call.a, type_integer}, {call.b, type_integer}}, result))
            return EMULATE_RESULT;
        return KETL_EmuMissing(s.missing);
    }
    return EMULATE_NONE;
}

int KETL_Emu_BitxorInt(KETL_emitcall &call, int row, KETL_sref *result) {
    if (KETL_EmuTryCall("BitxorInt", type_integer, {{call.a, type_integer}, {call.b, type_integer}}, result))
        return EMULATE_RESULT;
    return KETL_Emu_Bitxor(call, row, result);
}

// a ^ b as (a & ~b) | (b & ~a).
int KETL_Emu_Bitxor(KETL_emitcall &call, int, KETL_sref *result) {
    BitwiseRows k = BitwiseOf(KETL_RowOf(call.op));
    KETL_sref a = call.a, b = call.b;
    KETL_sref nb = KETL_EmuOp(k.not_, b, nullsref, STMTF_KEEP_A);
    KETL_sref left = KETL_EmuOp(k.and_, a, nb, STMTF_KEEP_A);
    KETL_sref na = KETL_EmuOp(k.not_, a);
    KETL_sref right = KETL_EmuOp(k.and_, b, na);
    return KETL_EmuResult(result, KETL_EmuOp(k.or_, left, right));
}

// The store forms (BITCLRSTORE_F, BITCLR_I of row 285): b - (b & a) into b.
int KETL_Emu_BitclrStore(KETL_emitcall &call, int androw, KETL_sref *) {
    KETL_sref b = call.b;
    KETL_sref r = KETL_EmuOp(androw, b, call.a, STMTF_KEEP_A);
    KETL_UnFreeTemp(b);   // the reference the result hands back
    return KETL_EmuEmit(call, androw == OP_BITAND ? OP_SUB_F : OP_SUB_I, b, r, b);
}

// The float value form a &~ b: in place through the store form where the
// target has it, else a - (a & b).
int KETL_Emu_BitclrF(KETL_emitcall &call, int, KETL_sref *) {
    KETL_sref a = call.a, b = call.b;
    if (KETL_OPCodeValid(OP_BITCLRSTORE_F)) {
        // The store form writes a and hands b back to the caller; the
        // result is a, which now holds the value.
        if (!(call.flags & STMTF_DISCARD_RESULT)) KETL_FreeTemp(b);
        KETL_UnFreeTemp(a);
        return KETL_EmuEmit(call, OP_BITCLRSTORE_F, b, a, a);
    }
    KETL_sref r = KETL_EmuOp(OP_BITAND, a, b, STMTF_KEEP_A);
    return KETL_EmuEmit(call, OP_SUB_F, a, r);
}

// The integer value form (row 325).
int KETL_Emu_BitclrI(KETL_emitcall &call, int, KETL_sref *) {
    if (KETL_OPCodeValid(OP_BITCLRSTORE_I)) return KETL_EmuEmit(call, OP_BITCLRSTORE_I, call.a, call.b);
    KETL_sref r = KETL_EmuOp(OP_BITAND_I, call.a, call.b, STMTF_KEEP_A);
    return KETL_EmuEmit(call, OP_SUB_I, call.a, r);
}

// BITCLR_V, BITCLR_D, BITCLR_I64: a - (a & b).
int KETL_Emu_BitclrValue(KETL_emitcall &call, int subrow, KETL_sref *) {
    int androw = subrow == OP_SUB_V ? OP_BITAND_V : subrow == OP_SUB_D ? OP_BITAND_D : OP_BITAND_I64;
    KETL_sref r = KETL_EmuOp(androw, call.a, call.b, STMTF_KEEP_A);
    return KETL_EmuEmit(call, subrow, call.a, r);
}

// Remainders: a support function, else a - b * trunc(a / b); for floats
// the quotient is truncated by or-ing it with itself.
int KETL_Emu_Mod(KETL_emitcall &call, int, KETL_sref *result) {
    int row = KETL_RowOf(call.op);
    KETL_sref a = call.a, b = call.b;
    switch (row) {
    case OP_MOD_V:
        if (KETL_EmuTryCall("ModVec", type_vector, {{a, type_vector}, {b, type_vector}}, result))
            return EMULATE_RESULT;
        return KETL_EmuMissing("ModVec function not defined: cannot emulate vector%%vector");
    case OP_MOD_I:
    case OP_MOD_U:
        if (KETL_EmuTryCall("ModInt", type_integer, {{a, type_integer}, {b, type_integer}}, result))
            return EMULATE_RESULT;
        break;
    default: {
        KETL_sref mod = KETL_EmuFind("mod");
        if (!mod.cast) break;
        if (row == OP_MOD_FI) b = KETL_EmuOp(OP_CONV_IF, b);
        if (row == OP_MOD_IF) a = KETL_EmuOp(OP_CONV_IF, a);
        return KETL_EmuResult(result, KETL_EmuCall(mod, type_float, {{a, type_float}, {b, type_float}}));
    }
    }

    struct {
        int row, div, mul, sub;
        bool truncate;
    } const rows[] = {
        {OP_MOD_F, OP_DIV_F, OP_MUL_F, OP_SUB_F, true},   {OP_MOD_FI, OP_DIV_FI, OP_MUL_IF, OP_SUB_F, true},
        {OP_MOD_IF, OP_DIV_IF, OP_MUL_F, OP_SUB_IF, true}, {OP_MOD_I, OP_DIV_I, OP_MUL_I, OP_SUB_I, false},
        {OP_MOD_U, OP_DIV_U, OP_MUL_U, OP_SUB_U, false},
    };
    for (const auto &r : rows) {
        if (r.row != row) continue;
        KETL_sref q = KETL_EmuOp(r.div, a, b, STMTF_KEEP_A | STMTF_KEEP_B);
        if (r.truncate) q = KETL_EmuOp(OP_BITOR, q, q, STMTF_KEEP_A);
        KETL_sref m = KETL_EmuOp(r.mul, b, q);
        return KETL_EmuResult(result, KETL_EmuOp(r.sub, a, m));
    }
    return EMULATE_NONE;
}

// Powers through "powf" or "pow", on floats.
int KETL_Emu_Pow(KETL_emitcall &call, int, KETL_sref *result) {
    int row = KETL_RowOf(call.op);
    KETL_sref pow = KETL_EmuFind2("powf", "pow");
    if (!pow.cast) {
        switch (row) {
        case OP_POW_F:
            return KETL_EmuMissing("pow function not defined: cannot emulate float*^float");
        case OP_POW_I:
            return KETL_EmuMissing("pow function not defined: cannot emulate int*^int");
        case OP_POW_FI:
            return KETL_EmuMissing("pow function not defined: cannot emulate float*^int");
        default:
            return KETL_EmuMissing("pow function not defined: cannot emulate int*^float");
        }
    }
    KETL_sref a = call.a, b = call.b;
    if (row == OP_POW_I || row == OP_POW_IF) a = KETL_EmuOp(OP_CONV_IF, a);
    if (row == OP_POW_I || row == OP_POW_FI) b = KETL_EmuOp(OP_CONV_IF, b);
    KETL_sref r = KETL_EmuCall(pow, type_float, {{a, type_float}, {b, type_float}});
    if (row == OP_POW_I) r = KETL_EmuOp(OP_CONV_FI, r);
    return KETL_EmuResult(result, r);
}

// a << b as a * 2^b.
int KETL_Emu_LShiftI(KETL_emitcall &call, int, KETL_sref *result) {
    if (KETL_EmuTryCall("LShiftInt", type_integer, {{call.a, type_integer}, {call.b, type_integer}}, result))
        return EMULATE_RESULT;
    KETL_sref m = PowerOfTwo(call.b, false);
    return KETL_EmuResult(result, KETL_EmuOp(OP_MUL_I, call.a, m));
}

// Unsigned a >> b as a / 2^b.
int KETL_Emu_RShiftU(KETL_emitcall &call, int, KETL_sref *result) {
    if (KETL_EmuTryCall("RShiftUInt", type_uint, {{call.a, type_uint}, {call.b, type_uint}}, result))
        return EMULATE_RESULT;
    KETL_sref m = PowerOfTwo(call.b, true);
    return KETL_EmuResult(result, KETL_EmuOp(OP_DIV_U, call.a, m));
}

// Arithmetic a >> b: "RShiftInt" (not inside itself, so that it may use
// the operator), else a division rounding toward minus infinity:
//   t = a < 0; if not t goto L1; r = ~(~a / d); goto L2; L1: r = a / d; L2:
int KETL_Emu_RShiftI(KETL_emitcall &call, int, KETL_sref *result) {
    bool inside = pr_scope && pr_scope->name && !strcmp(pr_scope->name, "RShiftInt");
    if (!inside &&
        KETL_EmuTryCall("RShiftInt", type_integer, {{call.a, type_integer}, {call.b, type_integer}}, result))
        return EMULATE_RESULT;

    KETL_sref a = call.a;
    KETL_sref d = PowerOfTwo(call.b, false);
    KETL_opcode *div = &pr_opcodes[KETL_OPCodeValid(OP_DIV_U) ? OP_DIV_U : OP_DIV_I];

    KETL_sref t = KETL_EmuOp(OP_LT_I, a, KETL_MakeFloatConst(0), STMTF_KEEP_A);
    KETL_statement *j = KETL_Generate_OP_IFNOT(t, false);
    int jindex = KETL_PR_StatementIndex(j);
    KETL_sref n = KETL_EmuOp(OP_BITNOT_I, a, nullsref, STMTF_KEEP_A);
    KETL_sref q = KETL_PR_StatementFlags(div, n, d, nullptr, STMTF_KEEP_B);
    KETL_sref r = KETL_EmuOp(OP_BITNOT_I, q);
    KETL_PR_PatchJump(jindex, numstatements + 1);
    KETL_statement *g = KETL_Generate_OP_GOTO();
    int gindex = KETL_PR_StatementIndex(g);
    KETL_statement *positive = KETL_PR_SimpleStatement(div, a, d, r, 0);
    positive->flags |= STF_NOPEEPHOLE;
    KETL_PR_PatchJump(gindex, numstatements);
    KETL_FreeTemp(d);
    KETL_FreeTemp(a);
    return KETL_EmuResult(result, KETL_EmuRetype(r, type_integer));
}

// LSHIFT_IF, RSHIFT_IF convert the count; LSHIFT_FI, RSHIFT_FI the value.
int KETL_Emu_ShiftMixed(KETL_emitcall &call, int shift, KETL_sref *result) {
    int row = KETL_RowOf(call.op);
    KETL_sref a = call.a, b = call.b;
    if (row == OP_LSHIFT_IF || row == OP_RSHIFT_IF)
        b = KETL_EmuOp(OP_CONV_FI, b);
    else
        a = KETL_EmuOp(OP_CONV_FI, a);
    return KETL_EmuResult(result, KETL_EmuOp(shift, a, b));
}

// Float shifts: as integers where the target shifts integers (the result
// stays an integer), else a * 2^b or a / 2^b rounded down, else "bitshift".
int KETL_Emu_ShiftF(KETL_emitcall &call, int, KETL_sref *result) {
    bool left = KETL_RowOf(call.op) == OP_LSHIFT_F;
    KETL_sref a = call.a, b = call.b;
    int intshift = left ? OP_LSHIFT_I : OP_RSHIFT_I;
    if (KETL_OPCodeValid(intshift)) {
        KETL_sref x = KETL_EmuOp(OP_CONV_FI, a);
        KETL_sref y = KETL_EmuOp(OP_CONV_FI, b);
        return KETL_EmuResult(result, KETL_EmuOp(intshift, x, y));
    }

    KETL_sref pow = KETL_EmuFind2("powf", "pow");
    if (pow.cast) {
        KETL_sref floor = KETL_EmuFind("floor");
        if (floor.cast) {
            KETL_sref p = KETL_EmuCall(pow, type_float, {{KETL_MakeFloatConst(2), type_float}, {b, type_float}});
            KETL_sref m = KETL_EmuOp(left ? OP_MUL_F : OP_DIV_F, a, p);
            return KETL_EmuResult(result, KETL_EmuCall(floor, nullptr, {{m, type_float}}));
        }
        KETL_FreeTemp(pow);
    }

    KETL_sref bitshift = KETL_EmuFind("bitshift");
    if (!bitshift.cast)
        return KETL_EmuMissing(left ? "bitshift function not defined: cannot emulate OP_LSHIFT_F*"
                                    : "bitshift function not defined: cannot emulate OP_RSHIFT_F*");
    if (!left) b = KETL_EmuOp(OP_SUB_F, KETL_MakeFloatConst(0), b);
    KETL_sref r = KETL_EmuCall(bitshift, *call.op->type_c, {{a, type_float}, {b, type_float}});
    return KETL_EmuResult(result, r);
}

// Shifts of doubles: on the 64-bit integer of the same value.
int KETL_Emu_ShiftD(KETL_emitcall &call, int shift, KETL_sref *result) {
    KETL_sref x = KETL_EmuOp(OP_CONV_DI64, call.a);
    return KETL_EmuResult(result, KETL_EmuOp(shift, x, call.b));
}

// A bit field of width n at bit o (the constant b is o * 256 + n) moved to
// the top of the word and back: sign-extended, or zero-extended (BITEXTEND_U).
int KETL_Emu_BitExtend(KETL_emitcall &call, int, KETL_sref *result) {
    int64_t v;
    if (!ConstantInt(call.b, &v)) return EMULATE_NONE;
    bool isunsigned = KETL_RowOf(call.op) == OP_BITEXTEND_U;
    int64_t n = v % 256, o = v / 256;
    KETL_FreeTemp(call.b);
    KETL_sref x = KETL_EmuOp(isunsigned ? OP_LSHIFT_U : OP_LSHIFT_I, call.a, KETL_MakeIntConst(32 - n - o));
    return KETL_EmuResult(result, KETL_EmuOp(isunsigned ? OP_RSHIFT_U : OP_RSHIFT_I, x, KETL_MakeIntConst(32 - n)));
}

// 64-bit and, or, exclusive or: the 32-bit row on each word.
int KETL_Emu_WordPairs(KETL_emitcall &call, int wordrow, KETL_sref *result) {
    KETL_sref a = call.a, b = call.b;
    KETL_sref c = KETL_GetTemp(type_int64);
    KETL_opcode *op = &pr_opcodes[wordrow];
    KETL_PR_SimpleStatement(op, KETL_EmuWord(a, 0, type_integer), KETL_EmuWord(b, 0, type_integer), c, 0);
    KETL_PR_SimpleStatement(op, KETL_EmuWord(a, 1, type_integer), KETL_EmuWord(b, 1, type_integer),
                            KETL_EmuWord(c, 1, c.cast), 0);
    KETL_FreeTemp(a);
    KETL_FreeTemp(b);
    return KETL_EmuResult(result, c);
}

// A 64-bit field: each word loaded through the field operand of that word.
int KETL_Emu_LoadFI64(KETL_emitcall &call, int, KETL_sref *result) {
    KETL_sref entity = KETL_EmuRetype(call.a, type_integer), field = call.b;
    KETL_sref c = KETL_GetTemp(type_int64);
    KETL_opcode *op = &pr_opcodes[OP_LOADF_FLD];
    KETL_PR_SimpleStatement(op, entity, KETL_EmuWord(field, 0, type_integer), c, 0);
    KETL_PR_SimpleStatement(op, entity, KETL_EmuWord(field, 1, type_integer), KETL_EmuWord(c, 1, c.cast), 0);
    KETL_FreeTemp(call.a);
    KETL_FreeTemp(call.b);
    return KETL_EmuResult(result, c);
}

// 64-bit equality: both words equal; inequality: either word differs.
int KETL_Emu_CompareI64(KETL_emitcall &call, int, KETL_sref *result) {
    bool eq = KETL_RowOf(call.op) == OP_EQ_I64;
    KETL_sref a = call.a, b = call.b;
    KETL_sref e0 = KETL_EmuOp(eq ? OP_EQ_I : OP_NE_I, KETL_EmuWord(a, 0, type_integer),
                              KETL_EmuWord(b, 0, type_integer), STMTF_KEEP_A | STMTF_KEEP_B);
    KETL_sref e1 = KETL_EmuOp(eq ? OP_EQ_I : OP_NE_I, KETL_EmuWord(a, 1, type_integer),
                              KETL_EmuWord(b, 1, type_integer));
    return KETL_EmuResult(result, KETL_EmuOp(eq ? OP_AND_I : OP_OR_I, e0, e1));
}

// A 64-bit store as two one-word stores; the destination is handed back.
int KETL_Emu_StoreI64(KETL_emitcall &call, int, KETL_sref *result) {
    KETL_sref a = call.a, b = call.b;
    KETL_FreeTemp(KETL_EmuOp(OP_STORE_FLD, a, KETL_EmuWord(b, 0, type_integer), STMTF_KEEP_A | STMTF_KEEP_B));
    KETL_FreeTemp(KETL_EmuOp(OP_STORE_FLD, KETL_EmuWord(a, 1, a.cast), KETL_EmuWord(b, 1, type_integer),
                             STMTF_KEEP_A | STMTF_KEEP_B));
    KETL_FreeTemp(a);
    return KETL_EmuResult(result, b);
}

// BITAND_D, BITOR_D on the 64-bit integers of the two values.
int KETL_Emu_BitwiseD(KETL_emitcall &call, int row64, KETL_sref *result) {
    KETL_sref x = KETL_EmuOp(OP_CONV_DI64, call.a);
    KETL_sref y = KETL_EmuOp(OP_CONV_DI64, call.b);
    KETL_sref r = KETL_EmuOp(row64, x, y);
    return KETL_EmuResult(result, KETL_EmuOp(OP_CONV_I64D, r));
}
