// Constant folding for the statement emitter: operations on two constants,
// unary operations and conversions of a constant, the identities of one
// constant operand, and the division by a constant turned into a
// multiplication by its reciprocal. A fold finishes the emitter call with a
// pooled constant (or an operand it already had), or declines and the
// operation is emitted.
//
// Floating arithmetic runs with the 64-bit significand of long double and is
// rounded once to the result type; integer arithmetic wraps at its width;
// shift counts are taken modulo the width; a float or double truncated to
// an integer that is NaN or out of range gives the most negative value.
#include <cmath>
#include <cstring>

#include "codegen.h"

namespace {

// With a 64-bit significand this type holds any 32- or 64-bit integer exactly, and also the
// product of two floats (24 + 24 bits) or of an int and a float, so mixed operands lose nothing
// before the final rounding.
typedef long double ext;

// The operands arrive as raw 32-bit words. Copying the bytes avoids reading a uint32_t through a
// float pointer, which the aliasing rules forbid. A vector component is read by passing w + 1 or w
// + 2.
float F(const uint32_t *w) {
    float f;
    memcpy(&f, w, sizeof(f));
    return f;
}
int32_t I(const uint32_t *w) {
    return (int32_t)w[0];
}
uint32_t U(const uint32_t *w) {
    return w[0];
}
// The low word comes first: the words {1, 2} give 0x200000001. The caller must have two words at
// w.
uint64_t U64(const uint32_t *w) {
    return (uint64_t)w[0] | ((uint64_t)w[1] << 32);
}
int64_t I64(const uint32_t *w) {
    return (int64_t)U64(w);
}
// Takes two words in the host's byte order, which agrees with the low-word-first order of U64 on a
// little-endian host.
double D(const uint32_t *w) {
    double d;
    memcpy(&d, w, sizeof(d));
    return d;
}
uint32_t Bits(float f) {
    uint32_t u;
    memcpy(&u, &f, sizeof(u));
    return u;
}
// Zero or denormal: the exponent field is 0.
bool ExponentZero(float f) {
    // The sign bit is masked out as well, so -0.0 counts as zero here.
    return !(Bits(f) & 0x7F800000u);
}

// Both are powers of two and so exact. They are the first values past the signed range, which is
// why the upper comparisons below are strict.
const ext two31 = 2147483648.0L;
const ext two63 = 9223372036854775808.0L;

// Truncation toward zero; NaN or out of range: the most negative value.
int32_t T32(ext v) {
    // The test is negated so that NaN, which fails both comparisons, takes the early return. The
    // lower bound lies one below the range because -2147483648.5 still truncates to a valid
    // -2147483648.
    if (!(v > -two31 - 1 && v < two31)) return INT32_MIN;
    return (int32_t)v;
}
int64_t T64(ext v) {
    if (!(v > -two63 - 1 && v < two63)) return INT64_MIN;
    return (int64_t)v;
}
// To unsigned 64 bits: values from 2^63 up are truncated less 2^63, which
// is added back.
uint64_t TU64(ext v) {
    // For 2^63 + 5 this truncates 5 and adds 2^63. From 2^64 up, T64 returns the most negative
    // value and the unsigned addition wraps to 0. Negative values take the other path and keep
    // their two's complement bits, so -1 gives all ones.
    if (v >= two63) return (uint64_t)T64(v - two63) + (uint64_t)INT64_MIN;
    return (uint64_t)T64(v);
}

int32_t Shl32(int32_t a, int32_t count) {
    // Shifts as unsigned because bits moved into or past the sign would be undefined for a signed
    // type in older C++. The mask also covers odd counts: 33 shifts by 1, and -1 shifts by 31.
    return (int32_t)((uint32_t)a << (count & 31));
}
int32_t Sar32(int32_t a, int32_t count) {
    // The signed operand makes this an arithmetic shift: -8 by 1 gives -4. The unsigned rows shift
    // U(a) directly instead, so that zeros come in.
    return a >> (count & 31);
}
int64_t Shl64(int64_t a, int64_t count) {
    return (int64_t)((uint64_t)a << (count & 63));
}
int64_t Sar64(int64_t a, int64_t count) {
    return a >> (count & 63);
}

// The fold of one emitter call: makes its result or declines.
struct Folder {
    // The call being folded. Its operands are released or handed on by the methods below, so a
    // fold must use exactly one finishing method and return its value.
    KETL_emitcall *call;
    // Written only by Make, so a fold that declines leaves the caller's result untouched.
    KETL_sref *result;

    // The common end of a fold: both operands released, the constant made.
    int Make(KETL_sref value, bool counted) {
        *result = value;
        // The flag affects only this statistic, never the value or its type.
        if (counted) optres_constantarithmatic++;
        return EMIT_FINISHED;
    }
    // The finishing methods take their values as arguments, so everything has been read from the
    // operand words before the operands are released here.
    void ReleaseBoth() {
        KETL_FreeTemp(call->a);
        KETL_FreeTemp(call->b);
    }
    int Float(ext v, bool counted) {
        // This cast is the one rounding to float. Callers must pass the unrounded ext value, since
        // narrowing it earlier would round twice.
        ReleaseBoth();
        return Make(KETL_MakeFloatConst((float)v), counted);
    }
    int Int(int64_t v, bool counted) {
        ReleaseBoth();
        // Keeps the low 32 bits of v. Callers pass values already brought to 32 bits, or a
        // comparison's 0 or 1.
        return Make(KETL_MakeIntConst((int32_t)v), counted);
    }
    int UInt(uint32_t v, bool counted) {
        ReleaseBoth();
        return Make(KETL_MakeUIntConst(v), counted);
    }
    int Int64(int64_t v, bool counted) {
        ReleaseBoth();
        return Make(KETL_MakeInt64Const(v), counted);
    }
    int UInt64(uint64_t v, bool counted) {
        ReleaseBoth();
        return Make(KETL_MakeUInt64Const(v), counted);
    }
    int Double(ext v, bool counted) {
        ReleaseBoth();
        return Make(KETL_MakeDoubleConst((double)v), counted);
    }
    int Vector(ext x, ext y, ext z, bool counted) {
        ReleaseBoth();
        return Make(KETL_MakeVectorConst((float)x, (float)y, (float)z), counted);
    }
    // A truth value typed as the and/or families of mixed operands make it.
    int Truth(bool v) {
        // The value is 1 or 0 either way; the flag picks only whether the constant is an int or a
        // float.
        return flag_assume_integer ? Int(v, true) : Float(v ? 1 : 0, true);
    }
    // The result is one of the operands: the other is released.
    int ReturnA(bool counted) {
        // Operand a is not released, because it lives on as the result of the whole operation.
        KETL_FreeTemp(call->b);
        return Make(call->a, counted);
    }
    int ReturnB(bool counted) {
        KETL_FreeTemp(call->a);
        return Make(call->b, counted);
    }
};

bool TruthOf(const uint32_t *value, const KETL_sref &op) {
    // The words alone do not tell how to read them, so the operand's own type goes along. The two
    // sides of a mixed operation may therefore be judged differently.
    return KETL_Eval_Truth(value, op.cast);
}

// Only warns. The calling case still folds, and the division yields an infinity, or NaN for 0 / 0.
void DivisionOfFloatByZero(float a) {
    KETL_PR_ParseWarning(WARN_DIVISIONBYZERO, "Division of %g by 0\n", (double)a);
}

}  // namespace

// Both operands are initialised constants.
int KETL_FoldBinary(KETL_emitcall *call, const uint32_t *a, const uint32_t *b, KETL_sref *result) {
    Folder f{call, result};
    // The row number is the distance of the operator from the start of pr_opcodes, so call->op has
    // to point into that table.
    switch ((int)(call->op - pr_opcodes)) {
    // floats
    case OP_MUL_F:
        return f.Float((ext)F(a) * F(b), true);
    case OP_ADD_F:
        return f.Float((ext)F(a) + F(b), true);
    case OP_SUB_F:
        return f.Float((ext)F(a) - F(b), true);
    case OP_DIV_F:
        if (F(b) == 0) DivisionOfFloatByZero(F(a));
        return f.Float((ext)F(a) / F(b), true);
    case OP_MOD_F: {
        // A zero divisor has no remainder to fold, so the operation is emitted and left to run
        // time.
        if (F(b) == 0) return EMIT_CONTINUE;
        // The quotient is cut toward zero, so the remainder takes the sign of a: for -7 and 3 it
        // is -2, and -7 - 3 * -2 gives -1.
        int32_t t = T32((ext)F(a) / F(b));
        return f.Float((ext)F(a) - (ext)F(b) * t, true);
    }
    case OP_EQ_F:
        // The float equality rows give a float 1 or 0, while the ordered comparisons of mixed
        // operands further down give an int.
        return f.Float(F(a) == F(b), false);
    case OP_NE_F:
        return f.Float(F(a) != F(b), false);
    case OP_AND_F:
        return f.Int(F(a) != 0 && F(b) != 0, true);
    case OP_OR_F:
        return f.Int(F(a) != 0 || F(b) != 0, true);
    case OP_BITAND: {
        // Both floats become integers first, the operation works on those, and its integer result
        // goes back to float. Separate declarators fix the order, a before b, which a single
        // expression would leave open.
        int32_t x = KETL_PR_RoundFloatConst(F(a)), y = KETL_PR_RoundFloatConst(F(b));
        return f.Float(x & y, true);
    }
    case OP_BITOR: {
        int32_t x = KETL_PR_RoundFloatConst(F(a)), y = KETL_PR_RoundFloatConst(F(b));
        return f.Float(x | y, true);
    }
    case OP_BITXOR_F: {
        int32_t x = KETL_PR_RoundFloatConst(F(a)), y = KETL_PR_RoundFloatConst(F(b));
        return f.Float(x ^ y, true);
    }
    case OP_RSHIFT_F: {
        int32_t x = KETL_PR_RoundFloatConst(F(a)), y = KETL_PR_RoundFloatConst(F(b));
        return f.Float(Sar32(x, y), true);
    }
    case OP_LSHIFT_F: {
        int32_t x = KETL_PR_RoundFloatConst(F(a)), y = KETL_PR_RoundFloatConst(F(b));
        return f.Float(Shl32(x, y), true);
    }

    // vectors
    case OP_MUL_V:
        // The dot product: the three products are summed in ext and rounded only at the end, so
        // the result can differ in the last bit from a sum rounded at each step.
        return f.Float((ext)F(a) * F(b) + (ext)F(a + 1) * F(b + 1) + (ext)F(a + 2) * F(b + 2), true);
    case OP_MUL_FV:
        return f.Vector((ext)F(a) * F(b), (ext)F(a) * F(b + 1), (ext)F(a) * F(b + 2), true);
    case OP_MUL_VF:
        return f.Vector((ext)F(a) * F(b), (ext)F(a + 1) * F(b), (ext)F(a + 2) * F(b), true);
    case OP_ADD_V:
        return f.Vector((ext)F(a) + F(b), (ext)F(a + 1) + F(b + 1), (ext)F(a + 2) + F(b + 2), true);
    case OP_SUB_V:
        return f.Vector((ext)F(a) - F(b), (ext)F(a + 1) - F(b + 1), (ext)F(a + 2) - F(b + 2), true);
    case OP_BITAND_V:
        // Components are cut toward zero by T32, unlike the scalar rows, which go through
        // KETL_PR_RoundFloatConst. For 5.9 and 3 this computes 5 & 3 = 1.
        return f.Vector(T32(F(a)) & T32(F(b)), T32(F(a + 1)) & T32(F(b + 1)), T32(F(a + 2)) & T32(F(b + 2)), true);
    case OP_BITOR_V:
        return f.Vector(T32(F(a)) | T32(F(b)), T32(F(a + 1)) | T32(F(b + 1)), T32(F(a + 2)) | T32(F(b + 2)), true);
    case OP_BITXOR_V:
        return f.Vector(T32(F(a)) ^ T32(F(b)), T32(F(a + 1)) ^ T32(F(b + 1)), T32(F(a + 2)) ^ T32(F(b + 2)), true);
    case OP_MUL_VI:
        return f.Vector((ext)F(a) * I(b), (ext)F(a + 1) * I(b), (ext)F(a + 2) * I(b), false);
    case OP_MUL_IV:
        return f.Vector((ext)I(a) * F(b), (ext)I(a) * F(b + 1), (ext)I(a) * F(b + 2), false);

    // integers
    case OP_ADD_I:
        // Adding as unsigned makes overflow wrap, where signed overflow would be undefined:
        // 2147483647 + 1 gives -2147483648. Subtraction and multiplication do the same.
        return f.Int((int32_t)(U(a) + U(b)), true);
    case OP_SUB_I:
        return f.Int((int32_t)(U(a) - U(b)), true);
    case OP_MUL_I:
        return f.Int((int32_t)(U(a) * U(b)), true);
    case OP_DIV_I:
        // With both sides constant the quotient is folded to 0 after the warning, whereas the
        // remainder by 0 below declines.
        if (!I(b)) {
            KETL_PR_ParseWarning(WARN_DIVISIONBYZERO, "Division by constant 0");
            return f.Int(0, true);
        }
        // The true quotient 2147483648 does not fit, and the host's own division would be
        // undefined and may trap. The fold saturates to 2147483647 instead of wrapping.
        if (I(a) == INT32_MIN && I(b) == -1) {
            KETL_PR_ParseWarning(WARN_DIVISIONBYZERO, "Signed overflow on division by -1");
            return f.Int(INT32_MAX, true);
        }
        return f.Int(I(a) / I(b), true);
    case OP_MOD_I:
        if (!I(b)) return EMIT_CONTINUE;
        return f.Int(I(b) == -1 ? 0 : I(a) % I(b), true);   // -2147483648 % -1 would fault
    case OP_BITAND_I:
        return f.Int(I(a) & I(b), true);
    case OP_BITOR_I:
        return f.Int(I(a) | I(b), true);
    case OP_BITXOR_I:
        return f.Int(I(a) ^ I(b), true);
    case OP_RSHIFT_I:
        return f.Int(Sar32(I(a), I(b)), true);
    case OP_LSHIFT_I:
        return f.Int(Shl32(I(a), I(b)), true);
    case OP_AND_I:
        return f.Int(I(a) && I(b), true);
    case OP_OR_I:
        return f.Int(I(a) || I(b), true);
    case OP_LE_I:
        return f.Int(I(a) <= I(b), false);
    case OP_GE_I:
        return f.Int(I(a) >= I(b), false);
    case OP_LT_I:
        return f.Int(I(a) < I(b), false);
    case OP_GT_I:
        return f.Int(I(a) > I(b), false);
    case OP_EQ_I:
        return f.Int(I(a) == I(b), false);
    case OP_NE_I:
        return f.Int(I(a) != I(b), false);
    case OP_ADD_PIW:
        // The factor 4 assumes four-byte words, so the fold declines when that assumption is
        // switched off. Otherwise address 100 plus 3 words gives 112.
        if (flag_undefwordsize) return EMIT_CONTINUE;
        return f.Int((int32_t)(U(a) + 4u * U(b)), true);
    case OP_LOADA_F:
    case OP_LOADA_V:
    case OP_LOADA_S:
    case OP_LOADA_ENT:
    case OP_LOADA_FLD:
    case OP_LOADA_FNC:
    case OP_LOADA_I:
        // A constant element of a constant array: a direct reference to it.
        KETL_FreeTemp(call->b);
        // No new constant is made: the result names a's symbol at a shifted offset, so offset 10
        // with index 3 becomes 13. Operand a is not released because its symbol is still in use.
        return f.Make(KETL_sref{call->a.sym, call->a.ofs + (unsigned int)I(b), call->a.cast}, false);

    // mixed int and float
    case OP_ADD_IF:
        return f.Float((ext)I(a) + F(b), true);
    case OP_ADD_FI:
        return f.Float((ext)F(a) + I(b), true);
    case OP_SUB_IF:
        return f.Float((ext)I(a) - F(b), true);
    case OP_SUB_FI:
        return f.Float((ext)F(a) - I(b), true);
    case OP_MUL_IF:
        return f.Float((ext)I(a) * F(b), true);
    case OP_MUL_FI:
        return f.Float((ext)F(a) * I(b), true);
    case OP_DIV_IF:
        // After the warning the fold goes on with floating division, giving an infinity or NaN.
        if (F(b) == 0) KETL_PR_ParseWarning(WARN_DIVISIONBYZERO, "Division of %d by 0\n", I(a));
        return f.Float((ext)I(a) / F(b), false);
    case OP_DIV_FI:
        if (!I(b)) DivisionOfFloatByZero(F(a));
        return f.Float((ext)F(a) / I(b), false);
    case OP_BITAND_IF: {
        int32_t y = KETL_PR_RoundFloatConst(F(b));
        return f.Int(I(a) & y, false);
    }
    case OP_BITOR_IF: {
        int32_t y = KETL_PR_RoundFloatConst(F(b));
        return f.Int(I(a) | y, false);
    }
    case OP_BITAND_FI:
        return f.Int(KETL_PR_RoundFloatConst(F(a)) & I(b), false);
    case OP_BITOR_FI:
        return f.Int(KETL_PR_RoundFloatConst(F(a)) | I(b), false);
    case OP_RSHIFT_IF: {
        int32_t y = KETL_PR_RoundFloatConst(F(b));
        return f.Int(Sar32(I(a), y), true);
    }
    case OP_LSHIFT_IF: {
        int32_t y = KETL_PR_RoundFloatConst(F(b));
        return f.Int(Shl32(I(a), y), true);
    }
    case OP_RSHIFT_FI:
        return f.Int(Sar32(KETL_PR_RoundFloatConst(F(a)), I(b)), true);
    case OP_LSHIFT_FI:
        return f.Int(Shl32(KETL_PR_RoundFloatConst(F(a)), I(b)), true);
    case OP_LE_IF:
        // Comparing in ext keeps the int exact: 16777217 <= 16777216.0 is false here, while
        // converting the int to float first would make the two equal.
        return f.Int((ext)I(a) <= F(b), false);
    case OP_GE_IF:
        return f.Int((ext)I(a) >= F(b), false);
    case OP_LT_IF:
        return f.Int((ext)I(a) < F(b), false);
    case OP_GT_IF:
        return f.Int((ext)I(a) > F(b), false);
    case OP_LE_FI:
        return f.Int(F(a) <= (ext)I(b), false);
    case OP_GE_FI:
        return f.Int(F(a) >= (ext)I(b), false);
    case OP_LT_FI:
        return f.Int(F(a) < (ext)I(b), false);
    case OP_GT_FI:
        return f.Int(F(a) > (ext)I(b), false);
    case OP_EQ_IF:
        return f.Int((ext)I(a) == F(b), false);
    case OP_EQ_FI:
        return f.Int(F(a) == (ext)I(b), false);
    case OP_NE_IF:
        return f.Int((ext)I(a) != F(b), false);
    case OP_NE_FI:
        return f.Int(F(a) != (ext)I(b), false);
    case OP_AND_IF:
    case OP_AND_FI:
    case OP_AND_ANY:
        return f.Truth(TruthOf(a, call->a) && TruthOf(b, call->b));
    case OP_OR_IF:
    case OP_OR_FI:
    case OP_OR_ANY:
        return f.Truth(TruthOf(a, call->a) || TruthOf(b, call->b));

    // unsigned
    case OP_LT_U:
        // Reads both words as unsigned, so 0xFFFFFFFF is the largest value here, while OP_LT_I
        // sees it as -1.
        return f.UInt(U(a) < U(b), false);
    case OP_LE_U:
        return f.UInt(U(a) <= U(b), false);
    case OP_DIV_U:
        if (!U(b)) {
            KETL_PR_ParseWarning(WARN_DIVISIONBYZERO, "Division by constant 0");
            return f.UInt(0, false);
        }
        return f.UInt(U(a) / U(b), false);
    case OP_MOD_U:
        if (!U(b)) return EMIT_CONTINUE;
        return f.UInt(U(a) % U(b), true);
    case OP_RSHIFT_U:
        // Zeros come in from the top: 0x80000000 shifted by 31 gives 1, where OP_RSHIFT_I gives
        // -1.
        return f.UInt(U(a) >> (I(b) & 31), false);

    // 64 bits
    case OP_ADD_I64:
        return f.Int64((int64_t)(U64(a) + U64(b)), false);
    case OP_SUB_I64:
        return f.Int64((int64_t)(U64(a) - U64(b)), false);
    case OP_MUL_I64:
        return f.Int64((int64_t)(U64(a) * U64(b)), false);
    case OP_DIV_I64:
        if (!I64(b)) {
            KETL_PR_ParseWarning(WARN_DIVISIONBYZERO, "Division by constant 0");
            return f.Int64(0, true);
        }
        // The 64-bit form of the same overflow: 2^63 does not fit, so the result saturates to
        // INT64_MAX.
        if (I64(a) == INT64_MIN && I64(b) == -1) {
            KETL_PR_ParseWarning(WARN_DIVISIONBYZERO, "Signed overflow on division by -1");
            return f.Int64(INT64_MAX, true);
        }
        return f.Int64(I64(a) / I64(b), true);
    case OP_BITAND_I64:
        return f.Int64(I64(a) & I64(b), false);
    case OP_BITOR_I64:
        return f.Int64(I64(a) | I64(b), false);
    case OP_BITXOR_I64:
        return f.Int64(I64(a) ^ I64(b), false);
    case OP_LSHIFT_I64I:
        return f.Int64(Shl64(I64(a), I(b)), false);
    case OP_RSHIFT_I64I:
        return f.Int64(Sar64(I64(a), I(b)), false);
    case OP_LE_I64:
        // Comparisons of 64-bit and double operands give an ordinary 32-bit int, not a value of
        // the operand type.
        return f.Int(I64(a) <= I64(b), false);
    case OP_LT_I64:
        return f.Int(I64(a) < I64(b), false);
    case OP_EQ_I64:
        return f.Int(I64(a) == I64(b), false);
    case OP_NE_I64:
        return f.Int(I64(a) != I64(b), false);
    case OP_LT_U64:
        return f.Int(U64(a) < U64(b), false);
    case OP_LE_U64:
        return f.Int(U64(a) <= U64(b), false);
    case OP_DIV_U64:
        if (!U64(b)) {
            KETL_PR_ParseWarning(WARN_DIVISIONBYZERO, "Division by constant 0");
            return f.UInt64(0, true);
        }
        return f.UInt64(U64(a) / U64(b), true);
    case OP_RSHIFT_U64I:
        return f.UInt64(U64(a) >> (U(b) & 63), false);

    // doubles
    case OP_ADD_D:
        return f.Double((ext)D(a) + D(b), false);
    case OP_SUB_D:
        return f.Double((ext)D(a) - D(b), false);
    case OP_MUL_D:
        return f.Double((ext)D(a) * D(b), false);
    case OP_DIV_D:
        return f.Double((ext)D(a) / D(b), false);
    case OP_LE_D:
        return f.Int(D(a) <= D(b), false);
    case OP_LT_D:
        return f.Int(D(a) < D(b), false);
    case OP_EQ_D:
        return f.Int(D(a) == D(b), false);
    case OP_NE_D:
        return f.Int(D(a) != D(b), false);
    case OP_BITAND_D:
        // Each double is truncated to a 64-bit integer for the bit operation and the result goes
        // back to double: 5.7 and 3.2 give 5 & 3 = 1.
        return f.Double((ext)(T64(D(a)) & T64(D(b))), false);
    case OP_BITOR_D:
        return f.Double((ext)(T64(D(a)) | T64(D(b))), false);
    case OP_BITXOR_D:
        return f.Double((ext)(T64(D(a)) ^ T64(D(b))), false);
    case OP_LSHIFT_DI:
        return f.Double((ext)Shl64(T64(D(a)), I(b)), false);
    case OP_RSHIFT_DI:
        return f.Double((ext)Sar64(T64(D(a)), I(b)), false);

    // bit-field extraction: b holds the width in bits 0-7, the offset above
    case OP_BITEXTEND_I:
    case OP_BITEXTEND_U: {
        // For b = 0x0408 the width is 8 and the offset 4. With a = 0xABC the left shift by 20
        // gives 0xABC00000, dropping what lies above the field, and the right shift by 24 brings
        // down 0xAB.
        int width = (int)(U(b) & 0xFF), offset = (int)(U(b) >> 8);
        uint32_t up = U(a) << ((32 - width - offset) & 31);
        // The mask keeps the count within 0 to 31. A width of 32 at offset 0 shifts by 0 both ways
        // and leaves the value whole.
        int down = (32 - width) & 31;
        // Only the type of the right shift differs: the signed one copies the field's top bit, so
        // 0xAB becomes -85, and the unsigned one gives 171.
        if (call->op == &pr_opcodes[OP_BITEXTEND_I]) return f.Int((int32_t)up >> down, false);
        return f.UInt(up >> down, false);
    }
    default:
        return EMIT_CONTINUE;
    }
}

namespace {

// Conversions of a constant a; every one counts.
int FoldConversion(Folder &f, int row, const uint32_t *a) {
    // The checked cases convert the constant, test whether its value survived, and warn if not.
    // The warning never stops the fold.
    switch (row) {
    case OP_CONV_IF: {
        float r = (float)I(a);
        // Converting back shows the loss: 16777217 becomes 16777216.0 and warns. 2147483647 rounds
        // up to 2^31, which T32 turns into the most negative value, so that difference is caught
        // too.
        int32_t back = T32(r);
        if (back != I(a))
            KETL_PR_ParseWarning(WARN_OVERFLOW, "Numerical truncation of %#x to %#x.", (unsigned)I(a), (unsigned)back);
        return f.Float(r, true);
    }
    case OP_CONV_UF: {
        float r = (float)U(a);
        // Goes through 64 bits because half of the unsigned range is beyond T32. For 0xFFFFFFFF
        // the float is 2^32, whose low word is 0, and the mismatch warns.
        uint32_t back = (uint32_t)TU64(r);
        if (back != U(a)) KETL_PR_ParseWarning(WARN_OVERFLOW, "Numerical truncation of %#x to %#x.", U(a), back);
        return f.Float(r, true);
    }
    case OP_CONV_I64F: {
        float r = (float)I64(a);
        int64_t back = T64(r);
        if (back != I64(a))
            KETL_PR_ParseWarning(WARN_OVERFLOW, "Numerical truncation of %#llx to %#llx.", (unsigned long long)I64(a),
                                 (unsigned long long)back);
        return f.Float(r, true);
    }
    case OP_CONV_U64F: {
        float r = (float)U64(a);
        uint64_t back = TU64(r);
        if (back != U64(a))
            KETL_PR_ParseWarning(WARN_OVERFLOW, "Numerical truncation of %#llx to %#llx.", (unsigned long long)U64(a),
                                 (unsigned long long)back);
        return f.Float(r, true);
    }
    case OP_CONV_I64D: {
        double r = (double)I64(a);
        int64_t back = T64(r);
        // A double has 53 significant bits, so 2^53 + 1 is the first positive value that comes
        // back changed.
        if (back != I64(a))
            KETL_PR_ParseWarning(WARN_OVERFLOW, "Numerical truncation of %#llx to %#llx.", (unsigned long long)I64(a),
                                 (unsigned long long)back);
        return f.Double(r, true);
    }
    case OP_CONV_U64D: {
        double r = (double)U64(a);
        uint64_t back = TU64(r);
        if (back != U64(a))
            KETL_PR_ParseWarning(WARN_OVERFLOW, "Numerical truncation of %#llx to %#llx.", (unsigned long long)U64(a),
                                 (unsigned long long)back);
        return f.Double(r, true);
    }
    case OP_CONV_FD:
        // Every float is exactly representable as a double, so there is nothing to check.
        return f.Double(F(a), true);
    case OP_CONV_DF:
        return f.Float(D(a), true);
    case OP_CONV_FI:
    case OP_CONV_FU: {
        float v = F(a);
        bool tounsigned = row == OP_CONV_FU;
        int64_t t64 = T64(v);
        uint64_t u64 = TU64(v);
        int32_t t32 = T32(v);
        uint32_t low = (uint32_t)u64;
        // Compared in ext so that the integer side is not rounded. A fraction, an out-of-range
        // value or NaN differs: 2.5 against 2, or -1 against 4294967295 when the target is
        // unsigned.
        if (tounsigned ? (ext)v != low : (ext)v != t32) {
            int shown = tounsigned ? (int)low : t32;
            // Zero equals its own conversion and never gets here, so a zero exponent at this point
            // means a true denormal.
            if (!ExponentZero(v))
                KETL_PR_ParseWarning(WARN_OVERFLOW, "Numerical overflow. %f will be rounded to %i", (double)v, shown);
            else
                KETL_PR_ParseWarning(WARN_OVERFLOW,
                                     "Denormalized float %g will be rounded to %i. This is probably not what you want.",
                                     (double)v, shown);
        }
        // Make does not release operands, so a fold that calls it directly has to do so first.
        f.ReleaseBoth();
        return f.Make(tounsigned ? KETL_MakeUIntConst(u64) : KETL_MakeIntConst(t64), true);
    }
    case OP_CONV_FI64:
    case OP_CONV_DI64: {
        ext v = row == OP_CONV_FI64 ? (ext)F(a) : (ext)D(a);
        int64_t r = T64(v);
        // Any 64-bit integer is exact in ext, so only a lost fraction, a value out of range or NaN
        // makes the two differ.
        if (v != (ext)r)
            KETL_PR_ParseWarning(WARN_OVERFLOW, "Numerical overflow. %f will be rounded to %lli", (double)v, (long long)r);
        return f.Int64(r, true);
    }
    case OP_CONV_FU64: {
        float v = F(a);
        uint64_t r = TU64(v);
        if ((float)r != v)
            KETL_PR_ParseWarning(WARN_OVERFLOW, "Numerical overflow. %f will be rounded to %llu", (double)v,
                                 (unsigned long long)r);
        return f.UInt64(r, true);
    }
    case OP_CONV_DU64: {
        double v = D(a);
        uint64_t r = TU64(v);
        // Tests the source instead of converting back: the value must lie in 0 to below 2^64 and
        // have no fraction. NaN fails the first comparison and so warns.
        bool exact = v >= 0 && v < 2 * two63 && std::trunc(v) == v;
        if (!exact)
            KETL_PR_ParseWarning(WARN_OVERFLOW, "Numerical overflow. %f will be rounded to %lli", v, (long long)r);
        return f.UInt64(r, true);
    }
    case OP_CONV_II64:
        // Extends the sign, so -1 stays -1. The unsigned row below fills with zeros, and
        // 0xFFFFFFFF becomes 4294967295.
        return f.Int64(I(a), true);
    case OP_CONV_UI64:
        return f.UInt64(U(a), true);
    case OP_CONV_I64I: {
        uint32_t low = a[0];
        // The value fits in 32 bits only if the high word repeats the sign of the low one.
        // 2147483648 has a high word of 0 over a set top bit, so it warns and becomes negative.
        if (a[1] != ((low & 0x80000000u) ? 0xFFFFFFFFu : 0u))
            KETL_PR_ParseWarning(WARN_OVERFLOW, "Numerical truncation of %llx to %#x.", (unsigned long long)U64(a), low);
        return f.Int((int32_t)low, true);
    }
    default:
        return EMIT_CONTINUE;
    }
}

}  // namespace

// Operand a is a constant, b is not: unary operations and conversions of
// a, and the operations whose result a decides.
int KETL_FoldLeftConstant(KETL_emitcall *call, const uint32_t *a, KETL_sref *result) {
    Folder f{call, result};
    int row = (int)(call->op - pr_opcodes);
    switch (row) {
    case OP_NOT_F:
        // A float comparison, so -0.0 also counts as zero and gives 1. The entity and function
        // rows below test the raw word instead.
        return f.Float(F(a) == 0, true);
    case OP_NOT_V:
        return f.Float(F(a) == 0 && F(a + 1) == 0 && F(a + 2) == 0, true);
    case OP_NOT_ENT:
    case OP_NOT_FNC:
        return f.Float(!a[0], true);
    case OP_NOT_I:
        return f.Int(!a[0], true);
    case OP_BITNOT_F:
        return f.Float(~KETL_PR_RoundFloatConst(F(a)), false);
    case OP_BITNOT_I:
        return f.Int(~I(a), false);
    case OP_BITNOT_V:
        return f.Vector(~T32(F(a)), ~T32(F(a + 1)), ~T32(F(a + 2)), false);

    case OP_MUL_F:
        if (F(a) == 1) return f.ReturnB(true);
        return EMIT_CONTINUE;
    case OP_ADD_F:
    case OP_BITOR:
        // Subtraction is missing from the left-hand identities because 0 - b is not b; the
        // right-hand fold has it, since a - 0 is a.
        if (F(a) == 0) return f.ReturnB(true);
        return EMIT_CONTINUE;
    case OP_ADD_I:
    case OP_BITOR_I:
        if (!I(a)) return f.ReturnB(true);
        return EMIT_CONTINUE;
    case OP_MUL_I:
        if (I(a) == 1) return f.ReturnB(true);
        return EMIT_CONTINUE;
    case OP_BITAND:
    case OP_BITAND_FI:
        if (!KETL_PR_RoundFloatConst(F(a))) return f.Float(0, false);
        return EMIT_CONTINUE;
    case OP_BITAND_I:
    case OP_BITAND_IF:
    case OP_LSHIFT_I:
    case OP_RSHIFT_I:
        // Zero bits stay zero under any mask or shift count, so b need not be known and is
        // released.
        if (!I(a)) return f.Int(0, false);
        return EMIT_CONTINUE;
    case OP_LSHIFT_U:
    case OP_RSHIFT_U:
        if (!U(a)) return f.UInt(0, false);
        return EMIT_CONTINUE;
    case OP_AND_F:
    case OP_AND_I:
    case OP_AND_IF:
    case OP_AND_FI:
    case OP_AND_ANY:
        // A false left side settles the result whatever b is. A true one does not, since the
        // result then depends on b, and the operation is emitted.
        if (!TruthOf(a, call->a)) return f.Float(0, true);
        return EMIT_CONTINUE;
    case OP_OR_F:
    case OP_OR_I:
    case OP_OR_IF:
    case OP_OR_FI:
    case OP_OR_ANY:
        if (TruthOf(a, call->a)) return f.Float(1, true);
        return EMIT_CONTINUE;
    default:
        // Rows without an identity here may still be conversions of a; whatever FoldConversion
        // does not know declines.
        return FoldConversion(f, row, a);
    }
}

// Operand b is a constant, a is not: the operations whose result b decides,
// and the division by a constant.
int KETL_FoldRightConstant(KETL_emitcall *call, const uint32_t *b, KETL_sref *result) {
    Folder f{call, result};
    int row = (int)(call->op - pr_opcodes);
    switch (row) {
    case OP_ADD_F:
    case OP_SUB_F:
    case OP_BITOR:
        if (F(b) == 0) return f.ReturnA(true);
        return EMIT_CONTINUE;
    case OP_MUL_F:
    case OP_MUL_IF:
        if (F(b) == 1) return f.ReturnA(true);
        return EMIT_CONTINUE;
    case OP_DIV_F:
    case OP_DIV_IF:
    case OP_DIV_VF: {
        float divisor = F(b);
        // With a not known there is no value to fold to, so this only warns and lets the division
        // be emitted.
        if (divisor == 0) {
            KETL_PR_ParseWarning(WARN_DIVISIONBYZERO, "Division by 0\n");
            return EMIT_CONTINUE;
        }
        // Zero is already gone, so the exponent test excludes denormals, whose reciprocal can
        // overflow a float: 1 / 1e-40 is 1e40, beyond the largest float of about 3.4e38.
        if (flag_reciprocalmaths && !ExponentZero(divisor)) {
            KETL_FreeTemp(call->b);
            // Division by 4 becomes multiplication by 0.25 exactly, but 1/3 is rounded, so that
            // product may differ from the true quotient in the last bit. This is why the rewrite
            // depends on a flag.
            call->b = KETL_MakeFloatConst((float)(1.0L / divisor));
            call->op = &pr_opcodes[row == OP_DIV_F ? OP_MUL_F : row == OP_DIV_IF ? OP_MUL_IF : OP_MUL_VF];
            // The call now holds another operator and operand, so the emitter is told to start
            // over with them instead of finishing here.
            return EMIT_RESTART;
        }
        if (divisor == 1) return f.ReturnA(true);
        return EMIT_CONTINUE;
    }
    case OP_ADD_I:
    case OP_SUB_I:
    case OP_BITOR_I:
    case OP_ADD_PIW:
        if (!I(b)) return f.ReturnA(true);
        return EMIT_CONTINUE;
    case OP_MUL_I:
    case OP_MUL_FI:
        if (I(b) == 1) return f.ReturnA(true);
        return EMIT_CONTINUE;
    case OP_DIV_I:
    case OP_DIV_FI:
    case OP_DIV_U:
        if (!I(b)) {
            KETL_PR_ParseWarning(WARN_DIVISIONBYZERO, "Division by 0\n");
            return EMIT_CONTINUE;
        }
        // Testing for 0 and 1 through the signed reading is also right for OP_DIV_U, as both
        // values have the same bits either way.
        if (I(b) == 1) return f.ReturnA(true);
        return EMIT_CONTINUE;
    case OP_BITAND_I:
        // -1 has all bits set, so the mask keeps the whole of a.
        if (I(b) == -1) return f.ReturnA(true);
        return EMIT_CONTINUE;
    case OP_AND_F:
    case OP_AND_I:
    case OP_AND_IF:
    case OP_AND_FI:
    case OP_AND_ANY:
        if (!TruthOf(b, call->b)) return f.Float(0, true);
        return EMIT_CONTINUE;
    case OP_BITEXTEND_I:
    case OP_BITEXTEND_U:
        // The value 32 means width 32 at offset 0, the whole word, so extraction changes nothing.
        if (U(b) == 32) return f.ReturnA(false);
        // A width of 0 takes no bits, so the result is 0 at any offset, typed by the signedness of
        // the row.
        if (!(U(b) & 0xFF)) return row == OP_BITEXTEND_I ? f.Int(0, false) : f.UInt(0, false);
        return EMIT_CONTINUE;
    case OP_GLOBALADDRESS:
        // Only outside any function and with pointer relocations enabled can the address become a
        // constant. It is then recorded as a's symbol plus an offset: a.ofs 8 with index 2 gives
        // 10.
        if (!pr_scope && flag_pointerrelocs) {
            int index = (int)KETL_Eval_Int(b, call->b.cast);
            return f.Make(KETL_MakeGAddress(type_pointer, call->a.sym, (int)call->a.ofs + index, 0), false);
        }
        return EMIT_CONTINUE;
    default:
        return EMIT_CONTINUE;
    }
}
