// Constant folding through the statement emitter: every folded operator on
// constant pairs of each type, unary operations and conversions of
// constants, the identities of one constant operand, divisions by zero,
// NaN, and the reciprocal rewrite. A fold appends no statement and returns
// a pooled constant (or the operand it already had).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "emitfixture.h"

namespace {

using ketltest::Lines;

// Makers let the tables name operands before any exist. Nothing is built until Check calls the
// maker inside Run, so whatever the constant's creation prints is captured with the fold's own
// output, and each call asks the pool again for a fresh operand.
typedef std::function<KETL_sref()> Maker;

Maker F(float v) {
    return [v] { return KETL_MakeFloatConst(v); };
}
Maker I(int32_t v) {
    return [v] { return KETL_MakeIntConst(v); };
}
Maker U(uint32_t v) {
    return [v] { return KETL_MakeUIntConst(v); };
}
Maker L(int64_t v) {
    return [v] { return KETL_MakeInt64Const(v); };
}
Maker UL(uint64_t v) {
    return [v] { return KETL_MakeUInt64Const(v); };
}
Maker D(double v) {
    return [v] { return KETL_MakeDoubleConst(v); };
}
Maker V(float a, float b, float c) {
    return [a, b, c] { return KETL_MakeVectorConst(a, b, c); };
}
// Captures the pointer and not the characters, so the text must outlive the maker. A string
// literal does.
Maker S(const char *text) {
    return [text] { return KETL_MakeStringConst(text); };
}
// Stands in as operand b for the unary rows and conversions, which take one operand.
Maker None() {
    return [] { return nullsref; };
}

// D(NaN) widens this float to double, and it stays a NaN, so the double table can share it.
const float NaN = std::numeric_limits<float>::quiet_NaN();
const float Inf = std::numeric_limits<float>::infinity();

// A constant's value with its type, precise enough to tell neighbouring
// floats apart: "0.300000012f", "-2147483648i", "'2 4 6'", "0.1d".
std::string Value(const KETL_sref &r) {
    // Returns text instead of failing, so a case that emitted a statement or gave nothing shows up
    // as a readable mismatch against the expected string.
    if (!r.sym || !r.sym->symboldata || !r.cast) return "not a constant";
    // The offset counts 32-bit words, not bytes. A 64-bit value or a double therefore spans w[0]
    // and w[1], and a vector w[0] to w[2].
    const uint32_t *w = r.sym->symboldata + r.ofs;
    char buf[160];
    float f[3];
    double d;
    switch (r.cast->type) {
    case ev_float:
        memcpy(f, w, 4);
        if (std::isnan(f[0])) return "nanf";   // of either sign
        // Nine significant digits are enough to tell any two floats apart. With fewer, 0.1f + 0.2f
        // would print as 0.3 and a last-bit error would pass.
        snprintf(buf, sizeof(buf), "%.9gf", (double)f[0]);
        break;
    case ev_vector:
        memcpy(f, w, 12);
        snprintf(buf, sizeof(buf), "'%.9g %.9g %.9g'", (double)f[0], (double)f[1], (double)f[2]);
        break;
    case ev_integer:
        snprintf(buf, sizeof(buf), "%di", (int32_t)w[0]);
        break;
    case ev_uint:
        snprintf(buf, sizeof(buf), "%uu", w[0]);
        break;
    case ev_int64:
        // The low word is stored first. The high word must be widened before the shift, because
        // shifting a 32-bit value by 32 is undefined. Words 1 and 1 give 4294967297.
        snprintf(buf, sizeof(buf), "%lldl", (long long)((uint64_t)w[0] | (uint64_t)w[1] << 32));
        break;
    case ev_uint64:
        snprintf(buf, sizeof(buf), "%lluul", (unsigned long long)((uint64_t)w[0] | (uint64_t)w[1] << 32));
        break;
    case ev_double:
        memcpy(&d, w, 8);
        // Seventeen digits do for a double what nine do for a float: 0.1 + 0.2 prints as
        // 0.30000000000000004, distinct from 0.3.
        snprintf(buf, sizeof(buf), "%.17gd", d);
        break;
    default:
        return "unexpected type";
    }
    return buf;
}

// One fold: the row, its operands, the constant it gives, a diagnostic it
// must print ("" none) and whether the statistic counts it.
struct FoldCase {
    int row;
    Maker a, b;
    // Written exactly as Value prints it. The suffix checks the result type as well as the number,
    // so "1i" and "1f" are different answers.
    const char *value;
    // Matched as a substring, so a row may quote only the telling part of a message. An empty
    // string is stricter: it demands that nothing at all was printed.
    const char *diagnostic;
    // True expects optres_constantarithmatic to rise by exactly one, false expects it not to move.
    // Some folds leave it alone, so a fold can be right and still uncounted.
    bool counted;
};

// Turns rows of FoldCase into checks. Each case is emitted under Run, then judged on five points:
// no error, no new statement, the value with its type, the diagnostic and the statistic.
class FoldTest : public ketltest::EmitTest {
protected:
    // Folds each case in the function, checking that nothing was appended.
    void Check(const FoldCase *cases, size_t count) {
        for (size_t n = 0; n < count; n++) {
            const FoldCase &c = cases[n];
            // Both counters are read before the emission and compared as differences, so cases
            // don't depend on what earlier ones left behind.
            int before = numstatements, stat = optres_constantarithmatic;
            // Declared outside the lambda so it survives Run. If the emission never completes, it
            // stays null and Value reports "not a constant".
            KETL_sref r = nullsref;
            ketltest::Outcome o = Run([&] { r = Emit2(c.row, c.a(), c.b()); });
            // Names the opcode and the index within the table, since all cases share the same
            // assertion lines and a failure could not be placed otherwise.
            std::string what = std::string(pr_opcodes[c.row].name) + " case " + std::to_string(n);
            EXPECT_FALSE(o.parseerror || o.fatal) << what << o.err;
            EXPECT_EQ(numstatements, before) << what;
            EXPECT_EQ(Value(r), c.value) << what;
            if (*c.diagnostic)
                EXPECT_NE(o.err.find(c.diagnostic), std::string::npos) << what << ": " << o.err;
            else
                EXPECT_EQ(o.err, "") << what;
            EXPECT_EQ(optres_constantarithmatic - stat, c.counted ? 1 : 0) << what;
            // Gives back the reference that Emit2 returned, so operands don't pile up over a long
            // table.
            KETL_FreeTemp(r);
        }
    }
    // Deduces the length from the array, so adding a row to a table needs no count to be kept in
    // step.
    template <size_t N>
    void Check(const FoldCase (&cases)[N]) {
        Check(cases, N);
    }
};

TEST_F(FoldTest, FloatPairs) {
    // Bit operations work on integers made from the floats: 1.5 | 2 becomes 1 | 2 = 3 with a
    // truncation warning. Shift counts keep their low five bits, so 1 << 33 is 1 << 1 = 2. The sum
    // 16777216 + 1 has no float of its own and rounds back to 16777216. AND_F and OR_F give ints
    // although their operands are floats, while EQ_F and NE_F give floats. A divisor of -0 is
    // treated as 0, so -1 / -0 is plus infinity.
    const FoldCase cases[] = {
        {OP_MUL_F, F(2), F(3), "6f", "", true},
        {OP_ADD_F, F(0.1f), F(0.2f), "0.300000012f", "", true},
        {OP_ADD_F, F(16777216), F(1), "16777216f", "", true},   // rounded once to 32 bits
        {OP_SUB_F, F(1), F(3), "-2f", "", true},
        {OP_DIV_F, F(1), F(4), "0.25f", "", true},
        {OP_DIV_F, F(1), F(3), "0.333333343f", "", true},
        {OP_DIV_F, F(1), F(0), "inff", "warning Z332: Division of 1 by 0\n", true},
        {OP_DIV_F, F(-1), F(-0.0f), "inff", "Division of -1 by 0\n", true},
        {OP_DIV_F, F(0), F(0), "nanf", "Division of 0 by 0\n", true},
        {OP_MOD_F, F(7.5f), F(2), "1.5f", "", true},
        {OP_MOD_F, F(-7.5f), F(2), "-1.5f", "", true},
        {OP_EQ_F, F(1), F(1), "1f", "", false},
        {OP_EQ_F, F(NaN), F(NaN), "0f", "", false},
        {OP_NE_F, F(NaN), F(NaN), "1f", "", false},
        {OP_NE_F, F(0), F(-0.0f), "0f", "", false},
        {OP_AND_F, F(2), F(0), "0i", "", true},
        {OP_AND_F, F(NaN), F(1), "1i", "", true},   // a NaN is true
        {OP_OR_F, F(0), F(0), "0i", "", true},
        {OP_OR_F, F(0), F(-0.5f), "1i", "", true},
        {OP_BITAND, F(6), F(3), "2f", "", true},
        {OP_BITOR, F(1.5f), F(2), "3f", "warning Z312: Constant float operand 1.500000 will be truncated to 1", true},
        {OP_BITXOR_F, F(5), F(1), "4f", "", true},
        {OP_RSHIFT_F, F(-8), F(1), "-4f", "", true},
        {OP_LSHIFT_F, F(1), F(33), "2f", "", true},
        {OP_BITOR, F(NaN), F(0), "-2.14748365e+09f", "truncated to -2147483648", true},
    };
    Check(cases);
}

TEST_F(FoldTest, VectorPairs) {
    // MUL_V is the dot product: 1*4 + 2*5 + 3*6 = 32. The second row sums to 16777217, which a
    // float can't hold, so 16777216 comes out. Bit operations go component by component and drop
    // fractions without a message, unlike the scalar rows: 7.9 & 2 is 7 & 2 = 2. Scaling by an int
    // gives the same vectors as scaling by a float but isn't counted.
    const FoldCase cases[] = {
        {OP_MUL_V, V(1, 2, 3), V(4, 5, 6), "32f", "", true},
        {OP_MUL_V, V(16777216, 1, 0), V(1, 1, 0), "16777216f", "", true},
        {OP_MUL_FV, F(2), V(1, 2, 3), "'2 4 6'", "", true},
        {OP_MUL_VF, V(1, 2, 3), F(-1), "'-1 -2 -3'", "", true},
        {OP_ADD_V, V(1, 2, 3), V(1, 1, 1), "'2 3 4'", "", true},
        {OP_SUB_V, V(1, 2, 3), V(1, 1, 1), "'0 1 2'", "", true},
        {OP_BITAND_V, V(3, 5, 7.9f), V(1, 1, 2), "'1 1 2'", "", true},
        {OP_BITOR_V, V(1, 2, 4), V(2, 2, 1), "'3 2 5'", "", true},
        {OP_BITXOR_V, V(3, 3, 3), V(1, 2, 3), "'2 1 0'", "", true},
        {OP_MUL_VI, V(1, 2, 3), I(2), "'2 4 6'", "", false},
        {OP_MUL_IV, I(-1), V(1, 2, 3), "'-1 -2 -3'", "", false},
    };
    Check(cases);
}

TEST_F(FoldTest, IntegerPairs) {
    // Sums and products wrap at 32 bits: 65536 * 65536 is 2^32, which leaves 0. Division rounds
    // toward zero, so -7 / 2 is -3, and the remainder takes the dividend's sign, so -7 % 3 is -1.
    // The lowest int divided by -1 has no int result and is clamped to 2147483647 with a warning,
    // while its remainder is a silent 0. ADD_PIW scales its index by the four-byte word: 100 + 3 *
    // 4 = 112.
    const FoldCase cases[] = {
        {OP_ADD_I, I(2147483647), I(1), "-2147483648i", "", true},
        {OP_SUB_I, I(-2147483647 - 1), I(1), "2147483647i", "", true},
        {OP_MUL_I, I(65536), I(65536), "0i", "", true},
        {OP_DIV_I, I(7), I(2), "3i", "", true},
        {OP_DIV_I, I(-7), I(2), "-3i", "", true},
        {OP_DIV_I, I(7), I(0), "0i", "warning Z332: Division by constant 0", true},
        {OP_DIV_I, I(-2147483647 - 1), I(-1), "2147483647i", "Signed overflow on division by -1", true},
        {OP_MOD_I, I(-7), I(3), "-1i", "", true},
        {OP_MOD_I, I(-2147483647 - 1), I(-1), "0i", "", true},
        {OP_BITAND_I, I(6), I(3), "2i", "", true},
        {OP_BITOR_I, I(6), I(3), "7i", "", true},
        {OP_BITXOR_I, I(6), I(3), "5i", "", true},
        {OP_RSHIFT_I, I(-8), I(1), "-4i", "", true},
        {OP_RSHIFT_I, I(-1), I(32), "-1i", "", true},
        {OP_LSHIFT_I, I(1), I(33), "2i", "", true},
        {OP_LSHIFT_I, I(1), I(31), "-2147483648i", "", true},
        {OP_AND_I, I(2), I(0), "0i", "", true},
        {OP_OR_I, I(0), I(-5), "1i", "", true},
        {OP_LE_I, I(-1), I(0), "1i", "", false},
        {OP_GE_I, I(-1), I(0), "0i", "", false},
        {OP_LT_I, I(3), I(3), "0i", "", false},
        {OP_GT_I, I(4), I(3), "1i", "", false},
        {OP_EQ_I, I(4), I(4), "1i", "", false},
        {OP_NE_I, I(4), I(4), "0i", "", false},
        {OP_ADD_PIW, I(100), I(3), "112i", "", true},
    };
    Check(cases);
}

TEST_F(FoldTest, MixedIntAndFloatPairs) {
    // Must be set before the table runs, because the OP_AND_ANY row depends on it: with '0 0 1'
    // only z is set, and the expected truth is false.
    flag_ifvector = 0;
    // Precision is the point of the large numbers. 0.5 + 16777217 is 16777217.5, whose nearest
    // float is 16777218; rounding the int to a float first would give 16777216. In the same way
    // 16777217 <= 16777216 must be false, though both would be equal as floats. Comparisons with a
    // NaN are false except for the unequal row. Here the logic rows give floats, while
    // comparisons, bit operations and shifts give ints.
    const FoldCase cases[] = {
        {OP_ADD_IF, I(1), F(0.5f), "1.5f", "", true},
        {OP_ADD_FI, F(0.5f), I(16777217), "16777218f", "", true},   // the int converted exactly
        {OP_SUB_IF, I(1), F(0.5f), "0.5f", "", true},
        {OP_SUB_FI, F(0.5f), I(1), "-0.5f", "", true},
        {OP_MUL_IF, I(3), F(0.5f), "1.5f", "", true},
        {OP_MUL_FI, F(0.5f), I(3), "1.5f", "", true},
        {OP_DIV_IF, I(1), F(4), "0.25f", "", false},
        {OP_DIV_IF, I(1), F(0), "inff", "Division of 1 by 0\n", false},
        {OP_DIV_FI, F(1.5f), I(0), "inff", "Division of 1.5 by 0\n", false},
        {OP_BITAND_IF, I(7), F(3.5f), "3i", "Constant float operand 3.500000 will be truncated to 3", false},
        {OP_BITOR_IF, I(4), F(1), "5i", "", false},
        {OP_BITAND_FI, F(7), I(3), "3i", "", false},
        {OP_BITOR_FI, F(4), I(1), "5i", "", false},
        {OP_RSHIFT_IF, I(8), F(1), "4i", "", true},
        {OP_LSHIFT_IF, I(1), F(4), "16i", "", true},
        {OP_RSHIFT_FI, F(-8), I(2), "-2i", "", true},
        {OP_LSHIFT_FI, F(3), I(1), "6i", "", true},
        {OP_LE_IF, I(16777217), F(16777216), "0i", "", false},   // not rounded to the float first
        {OP_GE_IF, I(1), F(1), "1i", "", false},
        {OP_LT_IF, I(0), F(NaN), "0i", "", false},
        {OP_GT_IF, I(2), F(1.5f), "1i", "", false},
        {OP_LE_FI, F(NaN), I(0), "0i", "", false},
        {OP_GE_FI, F(-0.5f), I(0), "0i", "", false},
        {OP_LT_FI, F(-0.5f), I(0), "1i", "", false},
        {OP_GT_FI, F(16777216), I(16777217), "0i", "", false},
        {OP_EQ_IF, I(3), F(3), "1i", "", false},
        {OP_EQ_FI, F(16777216), I(16777217), "0i", "", false},
        {OP_NE_IF, I(0), F(NaN), "1i", "", false},
        {OP_NE_FI, F(2), I(2), "0i", "", false},
        {OP_AND_IF, I(3), F(0.5f), "1f", "", true},
        {OP_AND_FI, F(0.5f), I(0), "0f", "", true},
        {OP_OR_IF, I(0), F(0), "0f", "", true},
        {OP_OR_FI, F(0), I(7), "1f", "", true},
        {OP_AND_ANY, V(0, 0, 1), I(1), "0f", "", true},   // a vector's truth is its x
        {OP_OR_ANY, F(0), S("a"), "1f", "", true},
    };
    Check(cases);

    // Changes the type of logic results from float to int: 3 && 0.5 was "1f" in the table above
    // and is "1i" here. It has to come after the first Check, whose logic rows expect floats.
    flag_assume_integer = 1;
    const FoldCase integers[] = {
        {OP_AND_IF, I(3), F(0.5f), "1i", "", true},
        {OP_OR_ANY, F(0), F(0), "0i", "", true},
    };
    Check(integers);
}

TEST_F(FoldTest, UnsignedPairs) {
    // The operands are chosen so that a signed reading gives another answer. 0xFFFFFFFE / 2 is
    // 2147483647, where signed it would be -2 / 2 = -1, and the right shift brings in zeros, so
    // 0x80000000 >> 31 is 1 and not -1. A count of 33 acts as 1. Comparisons give an unsigned 1 or
    // 0 here, not an int.
    const FoldCase cases[] = {
        {OP_LT_U, U(1), U(0xFFFFFFFFu), "1u", "", false},
        {OP_LE_U, U(0xFFFFFFFFu), U(1), "0u", "", false},
        {OP_DIV_U, U(0xFFFFFFFEu), U(2), "2147483647u", "", false},
        {OP_DIV_U, U(7), U(0), "0u", "Division by constant 0", false},
        {OP_MOD_U, U(0xFFFFFFFFu), U(10), "5u", "", true},
        {OP_RSHIFT_U, U(0x80000000u), I(31), "1u", "", false},
        {OP_RSHIFT_U, U(0x80000000u), I(33), "1073741824u", "", false},
    };
    Check(cases);
}

TEST_F(FoldTest, SixtyFourBitPairs) {
    // Several rows catch a fold that looks at only one word: 0x100000000 and 0 have equal low
    // words yet must compare unequal, and the bit operations set both halves. Shift counts keep
    // six bits, so 1 << 65 is 2. Arithmetic wraps at 64 bits, making 2^32 * 2^32 zero, but the
    // lowest value divided by -1 is clamped to the highest. Comparisons give a 32-bit int, not a
    // 64-bit one.
    const FoldCase cases[] = {
        {OP_ADD_I64, L(INT64_MAX), L(1), "-9223372036854775808l", "", false},
        {OP_SUB_I64, L(0), L(1), "-1l", "", false},
        {OP_MUL_I64, L(4294967296ll), L(4294967296ll), "0l", "", false},
        {OP_DIV_I64, L(-7), L(2), "-3l", "", true},
        {OP_DIV_I64, L(7), L(0), "0l", "Division by constant 0", true},
        {OP_DIV_I64, L(INT64_MIN), L(-1), "9223372036854775807l", "Signed overflow on division by -1", true},
        {OP_BITAND_I64, L(0x300000003ll), L(0x100000001ll), "4294967297l", "", false},
        {OP_BITOR_I64, L(1), L(0x100000000ll), "4294967297l", "", false},
        {OP_BITXOR_I64, L(-1), L(1), "-2l", "", false},
        {OP_LSHIFT_I64I, L(1), I(65), "2l", "", false},
        {OP_RSHIFT_I64I, L(-8), I(1), "-4l", "", false},
        {OP_LE_I64, L(-1), L(0), "1i", "", false},
        {OP_LT_I64, L(0), L(0), "0i", "", false},
        {OP_EQ_I64, L(0x100000000ll), L(0), "0i", "", false},
        {OP_NE_I64, L(0x100000000ll), L(0), "1i", "", false},
        {OP_LT_U64, UL(1), UL(UINT64_MAX), "1i", "", false},
        {OP_LE_U64, UL(UINT64_MAX), UL(1), "0i", "", false},
        {OP_DIV_U64, UL(UINT64_MAX), UL(2), "9223372036854775807ul", "", true},
        {OP_DIV_U64, UL(1), UL(0), "0ul", "Division by constant 0", true},
        {OP_RSHIFT_U64I, UL(0x8000000000000000ull), U(63), "1ul", "", false},
    };
    Check(cases);
}

TEST_F(FoldTest, DoublePairs) {
    // Bit operations and shifts convert the operands to integers first and do so silently: 6.9 &
    // 3.1 is 6 & 3 = 2, and 1.5 << 2 is 1 << 2 = 4, not 6. An overflowing product gives infinity,
    // also without a message. None of these rows is counted.
    const FoldCase cases[] = {
        {OP_ADD_D, D(0.1), D(0.2), "0.30000000000000004d", "", false},
        {OP_SUB_D, D(1), D(0.25), "0.75d", "", false},
        {OP_MUL_D, D(1e200), D(1e200), "infd", "", false},
        {OP_DIV_D, D(1), D(3), "0.33333333333333331d", "", false},
        {OP_DIV_D, D(1), D(0), "infd", "", false},   // no message for doubles
        {OP_LE_D, D(NaN), D(0), "0i", "", false},
        {OP_LT_D, D(-1), D(0), "1i", "", false},
        {OP_EQ_D, D(NaN), D(NaN), "0i", "", false},
        {OP_NE_D, D(NaN), D(NaN), "1i", "", false},
        {OP_BITAND_D, D(6.9), D(3.1), "2d", "", false},
        {OP_BITOR_D, D(4), D(1), "5d", "", false},
        {OP_BITXOR_D, D(-1), D(1), "-2d", "", false},
        {OP_LSHIFT_DI, D(1.5), I(2), "4d", "", false},
        {OP_RSHIFT_DI, D(-8), I(1), "-4d", "", false},
    };
    Check(cases);
}

TEST_F(FoldTest, BitfieldExtraction) {
    // Operand b packs two numbers: the field's width in the low byte and its first bit in the
    // next. In 0xF0 the field is 1111, so the signed row gives -1 and the unsigned one 15. In 0x70
    // it is 0111, whose top bit is clear, so the signed row gives 7. A plain 32 is the full width
    // from bit 0.
    const FoldCase cases[] = {
        {OP_BITEXTEND_I, I(0xF0), U(4 | 4 << 8), "-1i", "", false},   // four bits from bit 4, sign-extended
        {OP_BITEXTEND_U, I(0xF0), U(4 | 4 << 8), "15u", "", false},
        {OP_BITEXTEND_I, I(0x70), U(4 | 4 << 8), "7i", "", false},
        {OP_BITEXTEND_U, I(-1), U(32), "4294967295u", "", false},
    };
    Check(cases);
}

TEST_F(FoldTest, UnaryOperationsOfAConstant) {
    // Negation compares values and not bits, so -0 counts as zero although its sign bit is set,
    // and a NaN counts as true. NOT_V looks at all three components: '0 0 1' is true because of z
    // alone. The complement of n is -n - 1, taken after dropping the fraction, so 1.5 becomes 1
    // and then -2. The scalar row warns about that, the vector row doesn't.
    const FoldCase cases[] = {
        {OP_NOT_F, F(0), None(), "1f", "", true},
        {OP_NOT_F, F(-0.0f), None(), "1f", "", true},
        {OP_NOT_F, F(NaN), None(), "0f", "", true},
        {OP_NOT_F, F(2), None(), "0f", "", true},
        {OP_NOT_V, V(0, 0, 0), None(), "1f", "", true},
        {OP_NOT_V, V(0, 0, 1), None(), "0f", "", true},
        {OP_NOT_ENT, I(0), None(), "1f", "", true},
        {OP_NOT_FNC, I(3), None(), "0f", "", true},
        {OP_NOT_I, I(0), None(), "1i", "", true},
        {OP_BITNOT_F, F(5), None(), "-6f", "", false},
        {OP_BITNOT_F, F(1.5f), None(), "-2f", "Constant float operand 1.500000 will be truncated to 1", false},
        {OP_BITNOT_I, I(0), None(), "-1i", "", false},
        {OP_BITNOT_V, V(0, 1, 2.5f), None(), "'-1 -2 -3'", "", false},
    };
    Check(cases);
}

TEST_F(FoldTest, ConversionsOfAConstant) {
    // The truncation messages show the source and what the result converts back to. 0x1000001
    // rounds to the float 16777216, hence 0x1000000; 0xffffffff rounds up to 2^32, whose low 32
    // bits are 0. A lost fraction is reported as an overflow too, and a denormal has a message of
    // its own. Widening an int keeps its sign while widening an unsigned fills with zeros.
    // Narrowing -1 from 64 bits is silent because the low word still means -1, but 0x100000005
    // keeps only 5 and warns.
    const FoldCase cases[] = {
        {OP_CONV_IF, I(3), None(), "3f", "", true},
        {OP_CONV_IF, I(16777217), None(), "16777216f", "warning Z312: Numerical truncation of 0x1000001 to 0x1000000.",
         true},
        {OP_CONV_IF, I(2147483647), None(), "2.14748365e+09f", "Numerical truncation of 0x7fffffff to 0x80000000.",
         true},
        {OP_CONV_UF, U(0xFFFFFFFFu), None(), "4.2949673e+09f", "Numerical truncation of 0xffffffff to 0.", true},
        {OP_CONV_UF, U(0x80000000u), None(), "2.14748365e+09f", "", true},
        {OP_CONV_I64F, L(9007199254740993ll), None(), "9.00719925e+15f",
         "Numerical truncation of 0x20000000000001 to 0x20000000000000.", true},
        {OP_CONV_U64F, UL(1ull << 63), None(), "9.22337204e+18f", "", true},
        {OP_CONV_I64D, L(9007199254740993ll), None(), "9007199254740992d",
         "Numerical truncation of 0x20000000000001 to 0x20000000000000.", true},
        {OP_CONV_U64D, UL(UINT64_MAX), None(), "1.8446744073709552e+19d",
         "Numerical truncation of 0xffffffffffffffff to 0.", true},
        {OP_CONV_FD, F(0.1f), None(), "0.10000000149011612d", "", true},
        {OP_CONV_DF, D(0.1), None(), "0.100000001f", "", true},
        {OP_CONV_FI, F(-2), None(), "-2i", "", true},
        {OP_CONV_FI, F(1.5f), None(), "1i", "Numerical overflow. 1.500000 will be rounded to 1", true},
        {OP_CONV_FI, F(1e-40f), None(), "0i",
         "Denormalized float 9.99995e-41 will be rounded to 0. This is probably not what you want.", true},
        {OP_CONV_FU, F(3), None(), "3u", "", true},
        {OP_CONV_FU, F(4e9f), None(), "4000000000u", "", true},
        {OP_CONV_FI64, F(-3.5f), None(), "-3l", "Numerical overflow. -3.500000 will be rounded to -3", true},
        {OP_CONV_FI64, F(1e19f), None(), "-9223372036854775808l", "will be rounded to -9223372036854775808", true},
        {OP_CONV_DI64, D(-3.5), None(), "-3l", "Numerical overflow. -3.500000 will be rounded to -3", true},
        {OP_CONV_FU64, F(-1), None(), "18446744073709551615ul",
         "Numerical overflow. -1.000000 will be rounded to 18446744073709551615", true},
        {OP_CONV_FU64, F(1e19f), None(), "9999999980506447872ul", "", true},
        {OP_CONV_DU64, D(9223372036854775808.0), None(), "9223372036854775808ul", "", true},
        {OP_CONV_DU64, D(-1), None(), "18446744073709551615ul", "Numerical overflow. -1.000000 will be rounded to -1",
         true},
        {OP_CONV_DU64, D(0.5), None(), "0ul", "will be rounded to 0", true},
        {OP_CONV_II64, I(-1), None(), "-1l", "", true},
        {OP_CONV_UI64, U(0xFFFFFFFFu), None(), "4294967295ul", "", true},
        {OP_CONV_I64I, L(-1), None(), "-1i", "", true},
        {OP_CONV_I64I, L(0x100000005ll), None(), "5i", "Numerical truncation of 100000005 to 0x5.", true},
    };
    Check(cases);
}

TEST_F(FoldTest, FloatToIntegerOverflowWarnsTwice) {
    // the overflow text, then the int maker's truncation
    const struct {
        int row;
        float value;
        const char *result, *first, *second;
    } cases[] = {
        {OP_CONV_FI, 3e9f, "-1294967296i", "Numerical overflow. 3000000000.000000 will be rounded to -2147483648",
         "Constant int operand 3000000000 will be truncated to -1294967296"},
        {OP_CONV_FU, -1.0f, "4294967295u", "Numerical overflow. -1.000000 will be rounded to -1",
         "Constant int operand 18446744073709551615 will be truncated to -1"},
    };
    for (auto &c : cases) {
        KETL_sref r = nullsref;
        ketltest::Outcome o = Run([&] { r = Emit2(c.row, KETL_MakeFloatConst(c.value), nullsref); });
        EXPECT_EQ(Value(r), c.result);
        size_t first = o.err.find(c.first), second = o.err.find(c.second);
        EXPECT_NE(first, std::string::npos) << o.err;
        EXPECT_NE(second, std::string::npos) << o.err;
        // A missing message makes find return npos, so the two checks above must hold before this
        // comparison says anything about order.
        EXPECT_LT(first, second) << o.err;
    }
}

TEST_F(FoldTest, PairsTheTablesLeaveAloneAreEmitted) {
    // The operands are constants, yet ordering comparisons of floats, vector equality and the
    // negation of a string have no fold. The expected text is the full statement, so it also shows
    // that the operands reach it unchanged.
    const struct {
        int row;
        Maker a, b;
        const char *code;
    } cases[] = {
        {OP_LT_F, F(1), F(2), "LT_F 1f, 2f -> temp_0"},
        {OP_GE_F, F(1), F(2), "GE_F 1f, 2f -> temp_0"},
        {OP_EQ_V, V(1, 2, 3), V(1, 2, 3), "EQ_V '1 2 3', '1 2 3' -> temp_0"},
        {OP_NOT_S, [] { return KETL_MakeStringConst("abc"); }, None(), "NOT_S \"abc\" -> temp_0"},
    };
    for (auto &c : cases) {
        // Statements stay in place between cases, so only those after this point belong to the
        // current one. Freeing each result lets the next case use temp_0 again.
        int from = numstatements;
        ketltest::Outcome o = Run([&] { KETL_FreeTemp(Emit2(c.row, c.a(), c.b())); });
        EXPECT_EQ(Code(from), Lines{c.code}) << o.err;
        // Warnings are allowed here; only the word "error" fails the case.
        EXPECT_EQ(o.err.find("error"), std::string::npos) << o.err;
    }
}

TEST_F(FoldTest, RemaindersByZeroAndUndefinedWordSizesAreNotFolded) {
    // Declined folds go on to the emission; these rows are never valid, so
    // they reach the emulation of missing opcodes, which divides.
    const struct {
        int row;
        Maker a, b;
    } cases[] = {
        {OP_MOD_F, F(5.5f), F(0)},
        {OP_MOD_I, I(7), I(0)},
        {OP_MOD_U, U(7), U(0)},
    };
    for (auto &c : cases) {
        // The emulation's own division then meets the zero divisor.
        ketltest::Outcome o = Run([&] { KETL_FreeTemp(Emit2(c.row, c.a(), c.b())); });
        // Only a fatal error is ruled out, because the emulation is expected to complain about the
        // zero divisor, which the next line looks for.
        EXPECT_FALSE(o.fatal) << pr_opcodes[c.row].name;
        EXPECT_NE(o.err.find("Division"), std::string::npos) << o.err;
    }

    KETL_OPCodeSetTarget(TARGET_DARKPLACES, 20250104);   // undefined word size, ADD_PIW valid
    // Taken after the loop, since the cases above may have appended statements of their own.
    int from = numstatements;
    ketltest::Outcome o = Run([&] { KETL_FreeTemp(Emit2(OP_ADD_PIW, KETL_MakeIntConst(100), KETL_MakeIntConst(3))); });
    EXPECT_EQ(Code(from), Lines{"ADD_PIW 100i, 3i -> temp_0"}) << o.err;
}

TEST_F(FoldTest, AConstantIndexIntoAConstantArrayIsADirectReference) {
    // An array of four floats that starts at offset 0 of its def.
    KETL_def *table = KETL_PR_GetDef(type_float, "table", nullptr, 1, 4, GETDEF_CONST);
    table->flags |= DEFF_INITIALISED;
    KETL_sref r = Emit2(OP_LOADA_F, KETL_sref{table, 0, type_float}, KETL_MakeIntConst(2));
    EXPECT_EQ(r.sym, table);
    // The index is added to the base offset in words, and a float takes one word: 0 + 2 = 2.
    EXPECT_EQ(r.ofs, 2u);
    EXPECT_EQ(r.cast, type_float);
    EXPECT_EQ(table->refcount, 1);   // the array's reference passed to the result
    EXPECT_EQ(Code(), Lines{});
}

TEST_F(FoldTest, WithoutTheOptimisationOnlyGlobalScopeFolds) {
    // The fixture's function is still the current scope here, so with the option off the addition
    // becomes a statement.
    opt_constantarithmatic = 0;
    KETL_FreeTemp(Emit2(OP_ADD_F, KETL_MakeFloatConst(1), KETL_MakeFloatConst(2)));
    EXPECT_EQ(Code(), Lines{"ADD_F 1f, 2f -> temp_0"});

    // With no function there is nowhere to run a statement, so an initialiser has to fold even
    // when the option is off.
    pr_scope = nullptr;
    KETL_sref r = Emit2(OP_ADD_F, KETL_MakeFloatConst(1), KETL_MakeFloatConst(2));
    EXPECT_EQ(Value(r), "3f");
    // Still the single line from the first call, which proves that the second appended nothing.
    EXPECT_EQ(Code(), Lines{"ADD_F 1f, 2f -> temp_0"});
}

// Identities: (constant on the left or right, the other operand a local).
struct IdentityCase {
    int row;
    Maker constant;
    // True puts the constant in operand a, false in operand b. The side matters for rows such as
    // SUB_F, where x - 0 is x but 0 - x is not.
    bool left;
    const char *result;   // "x" (the local itself), a constant, or the emitted statement
    bool counted;
};

// Runs one constant against a local. Declaring Check here hides the overloads of FoldTest, so
// tests of this fixture can only pass IdentityCase tables together with a local.
class IdentityTest : public FoldTest {
protected:
    void Check(const IdentityCase *cases, size_t count, KETL_def *local) {
        for (size_t n = 0; n < count; n++) {
            const IdentityCase &c = cases[n];
            int from = numstatements, stat = optres_constantarithmatic;
            KETL_sref r = nullsref;
            // Takes a reference to the local for this one case, which Emit2 receives as an
            // operand.
            KETL_sref other = Use(local);
            ketltest::Outcome o = Run([&] {
                KETL_sref k = c.constant();
                r = c.left ? Emit2(c.row, k, other) : Emit2(c.row, other, k);
            });
            std::string what = std::string(pr_opcodes[c.row].name) + (c.left ? " left " : " right ") + c.result;
            EXPECT_FALSE(o.parseerror || o.fatal) << what << o.err;
            std::string got;
            // The order of these tests matters. If a statement was appended, the result is its
            // temp, so the statement is described first; only then is the result compared with the
            // local, and whatever remains must be a constant.
            if (numstatements > from)
                got = ketltest::DescribeStatement(statements[from]);
            else if (r.sym == local)
                got = local->name;
            else
                got = Value(r);
            EXPECT_EQ(got, c.result) << what << o.err;
            EXPECT_EQ(optres_constantarithmatic - stat, c.counted ? 1 : 0) << what;
            KETL_FreeTemp(r);
            // Drops the emitted statement once the result has been freed, so every case starts at
            // the same place and can expect temp_0.
            numstatements = from;
        }
    }
    template <size_t N>
    void Check(const IdentityCase (&cases)[N], KETL_def *local) {
        Check(cases, N, local);
    }
};

TEST_F(IdentityTest, FloatIdentities) {
    // Identities that hold from one side only appear twice: subtracting 0 gives x, while 0 - x is
    // a negation and must be emitted. Multiplying by 2 shows that a constant without an identity
    // is left alone. A bitwise AND with 0 gives the zero without being counted, whereas the
    // logical AND with 0 is counted on both sides.
    const IdentityCase cases[] = {
        {OP_MUL_F, F(1), true, "x", true},
        {OP_MUL_F, F(1), false, "x", true},
        {OP_MUL_F, F(2), true, "MUL_F 2f, x -> temp_0", false},
        {OP_ADD_F, F(0), true, "x", true},
        {OP_ADD_F, F(-0.0f), true, "x", true},
        {OP_ADD_F, F(0), false, "x", true},
        {OP_SUB_F, F(0), false, "x", true},
        {OP_SUB_F, F(0), true, "SUB_F 0f, x -> temp_0", false},
        {OP_BITOR, F(0), true, "x", true},
        {OP_BITOR, F(0), false, "x", true},
        {OP_BITAND, F(0), true, "0f", false},
        {OP_AND_F, F(0), true, "0f", true},
        {OP_AND_F, F(0), false, "0f", true},
        {OP_OR_F, F(1), true, "1f", true},
        {OP_OR_F, F(1), false, "OR_F x, 1f -> temp_0", false},   // x || true is not folded
        {OP_DIV_F, F(1), false, "x", true},
        {OP_MUL_FI, I(1), false, "x", true},
        {OP_BITAND_FI, F(0), true, "0f", false},
    };
    Check(cases, x);
}

TEST_F(IdentityTest, IntegerIdentities) {
    // A target without a given row gets an emulation instead, which would change the text expected
    // for BITAND_I i, 1i. The target must be set before the table runs.
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    // For a bitwise AND the neutral constant is -1, with all bits set, and for OR it is 0. Zero
    // shifted by anything stays zero, so those rows need no shift count. In the BITEXTEND rows 32
    // means the whole word and returns i itself, while 5 << 8 has a width of 0 starting at bit 5
    // and gives 0 whatever i holds.
    const IdentityCase cases[] = {
        {OP_ADD_I, I(0), true, "i", true},
        {OP_ADD_I, I(0), false, "i", true},
        {OP_SUB_I, I(0), false, "i", true},
        {OP_BITOR_I, I(0), true, "i", true},
        {OP_BITOR_I, I(0), false, "i", true},
        {OP_MUL_I, I(1), true, "i", true},
        {OP_MUL_I, I(1), false, "i", true},
        {OP_BITAND_I, I(0), true, "0i", false},
        {OP_BITAND_I, I(-1), false, "i", true},
        {OP_BITAND_I, I(1), false, "BITAND_I i, 1i -> temp_0", false},
        {OP_LSHIFT_I, I(0), true, "0i", false},
        {OP_RSHIFT_I, I(0), true, "0i", false},
        {OP_LSHIFT_U, U(0), true, "0u", false},
        {OP_RSHIFT_U, U(0), true, "0u", false},
        {OP_AND_I, I(0), true, "0f", true},   // a float, whatever the types
        {OP_OR_I, I(5), true, "1f", true},
        {OP_DIV_I, I(1), false, "i", true},
        {OP_DIV_U, U(1), false, "i", true},
        {OP_MUL_IF, F(1), false, "i", true},   // i * 1.0 keeps i, an int
        {OP_BITAND_IF, I(0), true, "0i", false},
        {OP_BITEXTEND_I, U(32), false, "i", false},
        {OP_BITEXTEND_I, U(5 << 8), false, "0i", false},
        {OP_BITEXTEND_U, U(32), false, "i", false},
        {OP_BITEXTEND_U, U(0), false, "0u", false},
        {OP_ADD_PIW, I(0), false, "i", true},
    };
    Check(cases, i);
}

TEST_F(IdentityTest, DivisionByAConstantZeroWarnsAndIsEmitted) {
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    const struct {
        int row;
        Maker zero;
        KETL_def *local;
        const char *code;
    } cases[] = {
        {OP_DIV_F, F(0), x, "DIV_F x, 0f -> temp_0"},
        {OP_DIV_F, F(-0.0f), x, "DIV_F x, -0f -> temp_0"},
        {OP_DIV_I, I(0), i, "DIV_I i, 0i -> temp_0"},
        {OP_DIV_FI, I(0), x, "DIV_FI x, 0i -> temp_0"},
    };
    // An unknown dividend leaves no constant to fold to, so the division stays for run time. The
    // message names no dividend, unlike the one for two constants. A zero of either sign or type
    // triggers it.
    for (auto &c : cases) {
        int from = numstatements;
        ketltest::Outcome o = Run([&] { KETL_FreeTemp(Emit2(c.row, Use(c.local), c.zero())); });
        EXPECT_EQ(Code(from), Lines{c.code});
        EXPECT_NE(o.err.find("warning Z332: Division by 0\n"), std::string::npos) << o.err;
        numstatements = from;
    }
}

TEST_F(IdentityTest, ReciprocalMathsTurnsADivisionIntoAMultiplication) {
    flag_reciprocalmaths = 1;
    KETL_FreeTemp(Emit2(OP_DIV_F, Use(x), KETL_MakeFloatConst(2)));
    KETL_FreeTemp(Emit2(OP_DIV_VF, Use(v), KETL_MakeFloatConst(4)));
    // The reciprocal of 1e-40 would be 1e40, beyond the largest float of about 3.4e38, so
    // multiplying by it would give infinity instead of a usable quotient.
    KETL_FreeTemp(Emit2(OP_DIV_F, Use(x), KETL_MakeFloatConst(1e-40f)));   // a denormal stays
    KETL_sref same = Emit2(OP_DIV_F, Use(x), KETL_MakeFloatConst(1));       // x * 1 is x
    EXPECT_EQ(same.sym, x);
    EXPECT_EQ(Code(), (Lines{"MUL_F x, 0.5f -> temp_0", "MUL_VF v, 0.25f -> temp_1", "DIV_F x, 9.99995e-41f -> temp_0"}));

    KETL_sref third = Emit2(OP_DIV_F, Use(x), KETL_MakeFloatConst(3));
    // Bound only after the emission, so that it refers to the statement just added. Operand b is
    // the reciprocal that replaced the divisor.
    const KETL_statement &st = statements[numstatements - 1];
    EXPECT_EQ(st.op, OP_MUL_F);
    // A third has no exact float, so multiplying by it can differ from the division in the last
    // bit. The rewrite therefore depends on flag_reciprocalmaths, which this test sets.
    EXPECT_EQ(Value(st.b), "0.333333343f");   // the float nearest 1/3
    KETL_FreeTemp(third);
}

TEST_F(IdentityTest, TheRewrittenDivisionKeepsTheCallersFlags) {
    flag_reciprocalmaths = 1;
    // discarded: the multiplication's result is released, nothing comes back
    KETL_sref r = Emit2(OP_DIV_F, Use(x), KETL_MakeFloatConst(2), STMTF_DISCARD_RESULT);
    EXPECT_EQ(r.sym, nullptr);
    EXPECT_EQ(Code(), Lines{"MUL_F x, 0.5f -> temp_0"});
    EXPECT_EQ(tempsinfo[0].def->refcount, 0);
    // kept: operand a stays the caller's, with one reference and no more
    KETL_sref a = Use(x);
    KETL_FreeTemp(Emit2(OP_DIV_F, a, KETL_MakeFloatConst(4), STMTF_KEEP_A));
    // Without STMTF_KEEP_A the emission would use up the caller's reference. The one counted here
    // comes from Use and is released on the next line.
    EXPECT_EQ(x->refcount, 1);
    KETL_FreeTemp(a);
    // as is: the row the target lacks is emitted without its emulation
    KETL_OPCodeSetTarget(TARGET_STANDARD, 0);
    int from = numstatements;
    ketltest::Outcome o = Run([&] { KETL_FreeTemp(Emit2(OP_DIV_IF, Use(i), KETL_MakeFloatConst(2), STMTF_AS_IS)); });
    EXPECT_EQ(o.err, "");
    // Asserted and not merely expected, because the next line reads the statement at this index. A
    // second statement would mean that the emulation had run.
    ASSERT_EQ(numstatements, from + 1);
    // The opcode shows that both steps took place: the division by 2 was rewritten as a
    // multiplication, and the flag went along to that second emission.
    EXPECT_EQ(statements[from].op, OP_MUL_IF);
}

TEST_F(FoldTest, AGlobalAddressWithAConstantIndexIsAnAddressConstant) {
    // No function can hold a statement to compute the address here, so it has to come out as a
    // constant.
    pr_scope = nullptr;
    flag_pointerrelocs = 1;
    KETL_def *arr = KETL_PR_GetDef(type_float, "arr", nullptr, 1, 8, 0);
    KETL_sref r = Emit2(OP_GLOBALADDRESS, KETL_sref{arr, 1, type_float}, KETL_MakeIntConst(2));
    // The lines below read through r.sym, so the test has to stop here if it is null.
    ASSERT_NE(r.sym, nullptr);
    EXPECT_EQ(KETL_DefExtra(r.sym).reloc, arr);
    // Base offset 1 plus index 2 is word 3, and 3 * 4 bytes = 12. The number is relative to arr,
    // which the reloc checked above names.
    EXPECT_EQ(r.sym->symboldata[0], 12u);   // a byte address: three words in
    EXPECT_EQ(r.cast, type_pointer);
    EXPECT_EQ(Code(), Lines{});
}

}  // namespace
