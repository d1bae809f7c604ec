// The emulation of integer, bitwise, shift, power and 64-bit operations:
// the statements each becomes on a target that lacks it, and what those
// statements compute when the evaluator runs them.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "emulatefixture.h"

namespace {

using ketltest::Lines;
using ketltest::SetDouble;
using ketltest::SetFloat;
using ketltest::SetVector;
using ketltest::SetWord;
using ketltest::SetWord64;

// Each target lacks different rows. The standard one works on floats, darkplaces adds 32-bit
// integers, and ZARN at 5768 has 64-bit integers to which the operations on doubles can be passed.
const int STD = TARGET_STANDARD, DP = TARGET_DARKPLACES, H2 = TARGET_HEXEN2, ZARN = TARGET_ZARN;
const unsigned int DPNEW = 20250104;   // darkplaces with shifts, unsigned division and order

// Adds a 64-bit entity field and a maker of integer constants to the emulation fixture. Tests
// either compare the statements that Op or Check produces, or run them with Compute and read the
// outcome through Value or eval.
class EmulateIntTest : public ketltest::EmulateTest {
protected:
    void SetUp() override {
        // Runs first, since the definition made below depends on the state it sets up.
        EmulateTest::SetUp();
        // A field of two words, each holding the field offset of its word.
        fl = KETL_PR_GetDef(KETL_PR_FieldType(type_int64), "fl", nullptr, 1, 0, 0);
        // Gives back the reference from the lookup. The pointer stays in use, and a test takes a
        // new reference through Use when it makes an operand of it.
        KETL_FreeDef(fl);
        SetWord(fl, 10, 0);
        // The second word names field 11, so that LOADF_FLD with fl+1 reads the upper half of the
        // value.
        SetWord(fl, 11, 1);
    }
    // Returns a maker and not the constant, so that the constant is created when its case runs,
    // with a reference of its own for the emitter to consume. The value is captured by copy and
    // outlives the call.
    static std::function<KETL_sref()> Int(int64_t value) {
        return [value] { return KETL_MakeIntConst(value); };
    }
    KETL_def *fl = nullptr;   // an entity field of a 64-bit integer
};

TEST_F(EmulateIntTest, SequencesByTarget) {
    // Expected where a row needs the support function and the program has none. The row is then
    // emitted as it stands, and the case counts one error.
    const char *pow = "pow function not defined: cannot emulate int*^int";
    // The signed division agrees with the unsigned one just while the top bit is clear, hence a
    // warning and no error.
    const char *divu = "OP_DIV_U emulation: assuming the high bit is not set...";
    // "@n" is a jump relative to its own statement. In the arithmetic right shift IFNOT @5 leads
    // to the last division, and GOTO @2 steps over it after the negative branch. SUB_I -1i, i is
    // the complement of i, since -1 - i flips each bit. Shift counts wrap at 32, so 33 multiplies
    // by 2, and a count of 31 gives 2^31, which as a signed constant is -2147483648. Equality of
    // word pairs needs both halves equal, hence AND_I; inequality needs one that differs, hence
    // OR_I.
    const ketltest::SequenceCase cases[] = {
        // exclusive or: (a & ~b) | (b & ~a)
        {STD, 0, OP_BITXOR_F, Of(x), Of(y),
         {"SUB_F -1f, y -> temp_0", "BITAND x, temp_0 -> temp_1", "SUB_F -1f, x -> temp_2",
          "BITAND y, temp_2 -> temp_3", "BITOR temp_1, temp_3 -> temp_4"},
         {}, 0},
        {DP, 12901, OP_BITXOR_I, Of(i), Of(j),
         {"SUB_I -1i, j -> temp_0", "BITAND_I i, temp_0 -> temp_1", "SUB_I -1i, i -> temp_2",
          "BITAND_I j, temp_2 -> temp_3", "BITOR_I temp_1, temp_3 -> temp_4"},
         {}, 0},
        // the complement of a double has no emulation
        {ZARN, 5768, OP_BITXOR_D, Of(d), Of(dd),
         {"BITNOT_D dd -> temp_0", "CONV_DI64 d -> temp_1", "CONV_DI64 temp_0 -> temp_2",
          "BITAND_I64 temp_1, temp_2 -> temp_3", "CONV_I64D temp_3 -> temp_4", "BITNOT_D d -> temp_5",
          "CONV_DI64 dd -> temp_6", "CONV_DI64 temp_5 -> temp_7", "BITAND_I64 temp_6, temp_7 -> temp_8",
          "CONV_I64D temp_8 -> temp_9", "CONV_DI64 temp_4 -> temp_10", "CONV_DI64 temp_9 -> temp_11",
          "BITOR_I64 temp_10, temp_11 -> temp_12", "CONV_I64D temp_12 -> temp_13"},
         {"Opcode \"~|BITNOT_D\" is not supported."}, 2},
        // bit clearing: the store forms write b, the value forms a new temporary
        {STD, 0, OP_BITCLRSTORE_F, Of(x), Of(y), {"BITAND y, x -> temp_0", "SUB_F y, temp_0 -> y"}, {}, 0},
        {DP, 12901, OP_BITCLRSTORE_I, Of(i), Of(j), {"BITAND_I j, i -> temp_0", "SUB_I j, temp_0 -> j"}, {}, 0},
        {STD, 0, OP_BITCLR_F, Of(x), Of(y), {"BITAND x, y -> temp_0", "SUB_F x, temp_0 -> temp_1"}, {}, 0},
        {H2, 0, OP_BITCLR_F, Of(x), Of(y), {"BITCLRSTORE_F y, x -> x"}, {}, 0},   // the store form is there
        {DP, 12901, OP_BITCLR_I, Of(i), Of(j), {"BITAND_I i, j -> temp_0", "SUB_I i, temp_0 -> temp_1"}, {}, 0},
        {STD, 0, OP_BITCLR_V, Of(v), Of(v2),
         {"BITAND v, v2 -> temp_0", "BITAND v+1, v2+1 -> temp_0+1", "BITAND v+2, v2+2 -> temp_0+2",
          "SUB_V v, temp_0 -> temp_1"},
         {}, 0},
        {ZARN, 5768, OP_BITCLR_I64, Of(l), Of(m), {"BITAND_I64 l, m -> temp_0", "SUB_I64 l, temp_0 -> temp_1"}, {}, 0},
        // remainders without support functions: a - b * trunc(a / b)
        {STD, 0, OP_MOD_F, Of(x), Of(y),
         {"DIV_F x, y -> temp_0", "BITOR temp_0, temp_0 -> temp_1", "MUL_F y, temp_1 -> temp_2",
          "SUB_F x, temp_2 -> temp_3"},
         {}, 0},
        {DP, 12901, OP_MOD_FI, Of(x), Of(i),
         {"DIV_FI x, i -> temp_0", "BITOR temp_0, temp_0 -> temp_1", "MUL_IF i, temp_1 -> temp_2",
          "SUB_F x, temp_2 -> temp_3"},
         {}, 0},
        {DP, 12901, OP_MOD_IF, Of(i), Of(x),
         {"DIV_IF i, x -> temp_0", "BITOR temp_0, temp_0 -> temp_1", "MUL_F x, temp_1 -> temp_2",
          "SUB_IF i, temp_2 -> temp_3"},
         {}, 0},
        {DP, 12901, OP_MOD_I, Of(i), Of(j),
         {"DIV_I i, j -> temp_0", "MUL_I j, temp_0 -> temp_1", "SUB_I i, temp_1 -> temp_2"}, {}, 0},
        {DP, DPNEW, OP_MOD_U, Of(u), Of(w),
         {"DIV_U u, w -> temp_0", "MUL_I w, temp_0 -> temp_1", "SUB_I u, temp_1 -> temp_2"}, {}, 0},
        {STD, 0, OP_MOD_V, Of(v), Of(v2), {"MOD_V v, v2 -> temp_0"},
         {"ModVec function not defined: cannot emulate vector%%vector", "Opcode \"%|MOD_V\" is not supported."}, 1},
        // powers need "powf" or "pow"
        {STD, 0, OP_POW_F, Of(x), Of(y), {"POW_F x, y -> temp_0"},
         {"pow function not defined: cannot emulate float*^float"}, 1},
        {DP, 12901, OP_POW_I, Of(i), Of(j), {"POW_I i, j -> temp_0"}, {pow}, 1},
        {DP, 12901, OP_POW_FI, Of(x), Of(i), {"POW_FI x, i -> temp_0"},
         {"pow function not defined: cannot emulate float*^int"}, 1},
        {DP, 12901, OP_POW_IF, Of(i), Of(x), {"POW_IF i, x -> temp_0"},
         {"pow function not defined: cannot emulate int*^float"}, 1},
        // shifts by a constant count multiply or divide by its power of two
        {DP, 12901, OP_LSHIFT_I, Of(i), Int(3), {"MUL_I i, 8i -> temp_0"}, {}, 0},
        {DP, 12901, OP_LSHIFT_I, Of(i), Int(31), {"MUL_I i, -2147483648i -> temp_0"}, {}, 0},
        {DP, 12901, OP_LSHIFT_I, Of(i), Int(33), {"MUL_I i, 2i -> temp_0"}, {}, 0},
        {DP, 12901, OP_LSHIFT_I, Of(i), Of(j), {"POW_I 2i, j -> temp_0", "MUL_I i, temp_0 -> temp_1"}, {pow}, 1},
        {DP, 12901, OP_RSHIFT_U, Of(u), [] { return KETL_MakeUIntConst(4); }, {"DIV_I u, 16i -> temp_0"}, {divu}, 0},
        {DP, 12901, OP_RSHIFT_I, Of(i), Int(3),
         {"LT_I i, 0f -> temp_0", "IFNOT temp_0, @5", "SUB_I -1i, i -> temp_1", "DIV_I temp_1, 8i -> temp_2",
          "SUB_I -1i, temp_2 -> temp_3", "GOTO @2", "DIV_I i, 8i -> temp_3"},
         {}, 0},
        {DP, 12901, OP_RSHIFT_I, Of(i), Of(j),
         {"POW_I 2i, j -> temp_0", "LT_I i, 0f -> temp_1", "IFNOT temp_1, @5", "SUB_I -1i, i -> temp_2",
          "DIV_I temp_2, temp_0 -> temp_3", "SUB_I -1i, temp_3 -> temp_4", "GOTO @2", "DIV_I i, temp_0 -> temp_4"},
         {pow}, 1},
        // mixed shifts convert the float operand
        {DP, DPNEW, OP_LSHIFT_IF, Of(i), Of(x), {"CONV_FI x -> temp_0", "LSHIFT_I i, temp_0 -> temp_1"}, {}, 0},
        {DP, DPNEW, OP_RSHIFT_FI, Of(x), Of(i), {"CONV_FI x -> temp_0", "RSHIFT_I temp_0, i -> temp_1"}, {}, 0},
        {DP, DPNEW, OP_LSHIFT_F, Of(x), Of(y),
         {"CONV_FI x -> temp_0", "CONV_FI y -> temp_1", "LSHIFT_I temp_0, temp_1 -> temp_2"}, {}, 0},
        {STD, 0, OP_LSHIFT_F, Of(x), Of(y), {"LSHIFT_F x, y -> temp_0"},
         {"bitshift function not defined: cannot emulate OP_LSHIFT_F*"}, 1},
        {STD, 0, OP_RSHIFT_F, Of(x), Of(y), {"RSHIFT_F x, y -> temp_0"},
         {"bitshift function not defined: cannot emulate OP_RSHIFT_F*"}, 1},
        {ZARN, 5768, OP_LSHIFT_DI, Of(d), Of(i), {"CONV_DI64 d -> temp_0", "LSHIFT_I64I temp_0, i -> temp_1"}, {}, 0},
        // bit fields: width n at bit o in the constant o * 256 + n
        {DP, DPNEW, OP_BITEXTEND_I, Of(i), Int(8), {"LSHIFT_I i, 24i -> temp_0", "RSHIFT_I temp_0, 24i -> temp_1"}, {}, 0},
        {DP, DPNEW, OP_BITEXTEND_U, Of(i), Int(4 * 256 + 8),
         {"LSHIFT_I i, 20i -> temp_0", "RSHIFT_U temp_0, 24i -> temp_1"}, {}, 0},
        {DP, DPNEW, OP_BITEXTEND_I, Of(i), Of(j), {"BITEXTEND_I i, j -> temp_0"},
         {"Opcode \"<BITEXTEND_I>|BITEXTEND_I\" not valid for target. Consider the use of: #pragma target zarn_6614"}, 1},
        // 64-bit values as word pairs
        {DP, 12901, OP_BITAND_I64, Of(l), Of(m), {"BITAND_I l, m -> temp_0", "BITAND_I l+1, m+1 -> temp_0+1"}, {}, 0},
        {TARGET_VOSK, 0, OP_BITXOR_I64, Of(l), Of(m), {"BITXOR_I l, m -> temp_0", "BITXOR_I l+1, m+1 -> temp_0+1"},
         {}, 0},
        {DP, 12901, OP_EQ_I64, Of(l), Of(m),
         {"EQ_I l, m -> temp_0", "EQ_I l+1, m+1 -> temp_1", "AND_I temp_0, temp_1 -> temp_2"}, {}, 0},
        {DP, 12901, OP_NE_I64, Of(l), Of(m),
         {"NE_I l, m -> temp_0", "NE_I l+1, m+1 -> temp_1", "OR_I temp_0, temp_1 -> temp_2"}, {}, 0},
        {DP, 12901, OP_STORE_I64, Of(l), Of(m), {"STORE_FLD l, m", "STORE_FLD l+1, m+1"}, {}, 0},
        {DP, 12901, OP_LOADF_I64, Of(e), Of(fl), {"LOADF_FLD e, fl -> temp_0", "LOADF_FLD e, fl+1 -> temp_0+1"}, {}, 0},
        {ZARN, 5768, OP_BITAND_D, Of(d), Of(dd),
         {"CONV_DI64 d -> temp_0", "CONV_DI64 dd -> temp_1", "BITAND_I64 temp_0, temp_1 -> temp_2",
          "CONV_I64D temp_2 -> temp_3"},
         {}, 0},
    };
    for (const ketltest::SequenceCase &c : cases) Check(c);
}

// The word rows are appended as they are: one the target lacks too stops
// the statement.
TEST_F(EmulateIntTest, AWordPairRowTheTargetLacksStopsTheStatement) {
    Target(DP, 12901);   // no BITXOR_I
    ketltest::Outcome o = Op(OP_BITXOR_I64, Use(l), Use(m));
    EXPECT_TRUE(o.parseerror);
    // The message names BITXOR_I and not the 64-bit row that was asked for, because the lack shows
    // up when the pair is split into words.
    EXPECT_TRUE(Has(o.err, "error: Opcode \"^|BITXOR_I\" not valid for target. Consider the use of: #pragma target zarn"))
        << o.err;
}

TEST_F(EmulateIntTest, IntegerRowsWithoutSupportFunctionsAreReported) {
    const struct {
        int row;
        const char *text;
    } cases[] = {
        {OP_ADD_I, "AddInt function not defined: cannot emulate int+int"},
        {OP_SUB_I, "SubInt function not defined: cannot emulate int-int"},
        {OP_MUL_I, "MulInt function not defined: cannot emulate int*int"},
        {OP_DIV_I, "DivInt function not defined: cannot emulate int/int"},
        {OP_BITAND_I, "BitandInt function not defined: cannot emulate int&int"},
        {OP_BITOR_I, "BitorInt function not defined: cannot emulate int|int"},
    };
    for (auto &c : cases) {
        // Both counters are noted per case, since statements and errors add up over the loop.
        int from = numstatements, errors = pr_error_count;
        ketltest::Outcome o = Op(c.row, Use(i), Use(j));
        const char *name = pr_opcodes[c.row].name;
        EXPECT_TRUE(Has(o.err, std::string("warning: ") + c.text)) << o.err;
        // The text says "warning", yet the report adds to the error count.
        EXPECT_EQ(pr_error_count, errors + 1) << name;
        // The row is written out under its own name, unchanged, so that compiling can carry on
        // after the report.
        EXPECT_EQ(Seq(from), Lines{std::string(name) + " i, j -> temp_0"});
        // Frees the temporary, so that the next case is given temp_0 again, as its expected text
        // requires.
        KETL_FreeTemp(result);
    }
}

// The arithmetic shift's branch: the division of the complement for
// negative values, the plain division otherwise; the second division is
// kept from merging with what follows.
TEST_F(EmulateIntTest, TheArithmeticShiftBranchesOnTheSign) {
    Target(DP, 12901);
    int from = numstatements;
    KETL_sref count = KETL_MakeIntConst(3);
    // Noted before Op consumes the operand, so that its count can be read later.
    KETL_def *constant = count.sym;
    ketltest::Outcome o = Op(OP_RSHIFT_I, Use(i), count);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(result.cast, type_integer);
    // The sign test, the branch, three statements for the negative case, the jump over the rest
    // and the plain division.
    ASSERT_EQ(numstatements - from, 7);
    // Just the last statement carries the flag, as it is the one that a following store could be
    // merged into.
    EXPECT_EQ(statements[numstatements - 1].flags & STF_NOPEEPHOLE, STF_NOPEEPHOLE);
    for (int s = from; s < numstatements - 1; s++) EXPECT_EQ(statements[s].flags, 0) << s;
    EXPECT_EQ(constant->symbolheader->refcount, 0);   // the count was released
    // the next statement is not merged into the division
    KETL_def *r = Local(type_integer, "r");
    // Both branches leave their value in temp_3. Were this store merged into the last division,
    // that division would write r directly, and the negative branch, which jumps past it, would
    // leave r unset.
    KETL_FreeTemp(Emit2(OP_STORE_I, result, Use(r)));
    // Emit2 has consumed the reference, so result must not keep naming the operand.
    result = nullsref;
    EXPECT_EQ(ketltest::DescribeStatement(statements[numstatements - 1]), "STORE_I temp_3, r")
        << o.err;
}

TEST_F(EmulateIntTest, AFloatShiftByIntegerShiftsGivesAnInteger) {
    Target(DP, DPNEW);
    Op(OP_LSHIFT_F, Use(x), Use(y));
    // The operands are converted but the result is not converted back, so callers have to go by
    // the cast and not by the float operands they passed in.
    EXPECT_EQ(result.cast, type_integer);
    KETL_FreeTemp(result);
    Op(OP_RSHIFT_F, Use(x), Use(y));
    EXPECT_EQ(result.cast, type_integer);
}

TEST_F(EmulateIntTest, TheShiftSupportFunctionIsNotCalledFromItself) {
    Target(DP, 12901);
    // Compiles as if inside the support function for this shift. A call there would make the
    // function call itself without end.
    KETL_function *self = EnterFunction("RShiftInt");
    int from = numstatements;
    ketltest::Outcome o = Op(OP_RSHIFT_I, Use(i), KETL_MakeIntConst(1));
    EXPECT_FALSE(o.fatal) << o.err;
    // The full inline sequence, the same seven statements as in the branch test above.
    ASSERT_EQ(numstatements - from, 7) << o.err;
    // Begins with the sign test: the count is constant, so no power has to be computed first.
    EXPECT_EQ(statements[from].op, OP_LT_I);
    // Leaves the entered function again, so that the scope is back at f when the test ends.
    pr_scope = f;
    (void)self;
}

// Values: each row on a target that lacks it, inputs and the expected
// value as the result's cast reads it.
struct IntValue {
    int format;
    unsigned int revision;
    int row;
    KETL_def *a;
    // A maker, because the second operand may be a constant as well as a definition; it is called
    // after the target has been set.
    std::function<KETL_sref()> b;
    std::function<void()> inputs;
    // A double holds any 32-bit value exactly. The 64-bit case fits too: ~0xF00000000 is
    // -64424509441, well below 2^53 in size.
    double expected;
};

TEST_F(EmulateIntTest, SequencesComputeTheOperation) {
    auto xy = [&](float a, float b) { return [=] { SetFloat(x, a), SetFloat(y, b); }; };
    // Negative integers are cast to unsigned, which keeps their two's complement bits, since
    // SetWord stores a raw word.
    auto xi = [&](float a, int32_t b) { return [=] { SetFloat(x, a), SetWord(i, (uint32_t)b); }; };
    auto ix = [&](int32_t a, float b) { return [=] { SetWord(i, (uint32_t)a), SetFloat(x, b); }; };
    auto ij = [&](int32_t a, int32_t b) { return [=] { SetWord(i, (uint32_t)a), SetWord(j, (uint32_t)b); }; };
    auto ii = [&](int32_t a) { return [=] { SetWord(i, (uint32_t)a); }; };
    auto lm = [&](uint64_t a, uint64_t b) { return [=] { SetWord64(l, a), SetWord64(m, b); }; };
    auto ddd = [&](double a, double b) { return [=] { SetDouble(d, a), SetDouble(dd, b); }; };
    auto di = [&](double a, int32_t b) { return [=] { SetDouble(d, a), SetWord(i, (uint32_t)b); }; };
    auto of = [](KETL_def *def) { return Of(def); };
    // Some rows traced. 5 ^ 3: 5 & ~3 = 4, 3 & ~5 = 2, and 4 | 2 = 6. -7.5 % 2: the quotient -3.75
    // is cut to -3, and -7.5 - 2 * -3 = -1.5, so the remainder takes the sign of the dividend. -9
    // >> 3: the complement is 8, 8 / 8 = 1, and -1 - 1 = -2, where a plain division would give -1.
    // The field of 8 bits at bit 4 in 0xFF0: shifted left by 32 - 8 - 4 = 20 it is 0xFF000000, and
    // shifted right by 24 it is -1 signed or 255 unsigned.
    const IntValue cases[] = {
        {STD, 0, OP_BITXOR_F, x, of(y), xy(5, 3), 6},
        {STD, 0, OP_BITXOR_F, x, of(y), xy(12, 10), 6},
        {DP, 12901, OP_BITXOR_I, i, of(j), ij(0x0F0F, 0x00FF), 0x0FF0},
        {DP, 12901, OP_BITXOR_I, i, of(j), ij(-1, 0x12345678), (int32_t)0xEDCBA987},
        {STD, 0, OP_BITCLRSTORE_F, x, of(y), xy(6, 15), 9},
        {DP, 12901, OP_BITCLRSTORE_I, i, of(j), ij(0xF0, -1), (int32_t)0xFFFFFF0F},
        {STD, 0, OP_BITCLR_F, x, of(y), xy(15, 6), 9},
        {H2, 0, OP_BITCLR_F, x, of(y), xy(15, 6), 9},
        {DP, 12901, OP_BITCLR_I, i, of(j), ij(-1, 0xF0), (int32_t)0xFFFFFF0F},
        {ZARN, 5768, OP_BITCLR_I64, l, of(m), lm(~0ull, 0xF00000000ull), (double)(int64_t)~0xF00000000ull},
        {ZARN, 5768, OP_BITCLR_D, d, of(dd), ddd(13, 6), 9},
        {STD, 0, OP_MOD_F, x, of(y), xy(7.5f, 2), 1.5},
        {STD, 0, OP_MOD_F, x, of(y), xy(-7.5f, 2), -1.5},
        {DP, 12901, OP_MOD_FI, x, of(i), xi(7.5f, 2), 1.5},
        {DP, 12901, OP_MOD_IF, i, of(x), ix(7, 2.5f), 2},
        {DP, 12901, OP_MOD_I, i, of(j), ij(17, 5), 2},
        {DP, 12901, OP_MOD_I, i, of(j), ij(-17, 5), -2},
        {DP, 12901, OP_MOD_I, i, of(j), ij(17, -5), 2},
        {DP, DPNEW, OP_MOD_U, u, of(w), [&] { SetWord(u, 0xFFFFFFFFu), SetWord(w, 10); }, 5},
        {DP, 12901, OP_LSHIFT_I, i, Int(3), ii(5), 40},
        {DP, 12901, OP_LSHIFT_I, i, Int(2), ii(-3), -12},
        {DP, 12901, OP_LSHIFT_I, i, Int(31), ii(1), INT32_MIN},
        {DP, 12901, OP_LSHIFT_I, i, Int(33), ii(1), 2},
        {DP, 12901, OP_RSHIFT_I, i, Int(3), ii(100), 12},
        {DP, 12901, OP_RSHIFT_I, i, Int(1), ii(-5), -3},
        {DP, 12901, OP_RSHIFT_I, i, Int(4), ii(-1), -1},
        {DP, 12901, OP_RSHIFT_I, i, Int(3), ii(-8), -1},
        {DP, 12901, OP_RSHIFT_I, i, Int(3), ii(-9), -2},
        {DP, 12901, OP_RSHIFT_I, i, Int(31), ii(INT32_MIN), -1},
        {DP, 12901, OP_RSHIFT_I, i, Int(31), ii(INT32_MAX), 0},
        {DP, 12901, OP_RSHIFT_U, u, [] { return KETL_MakeUIntConst(4); }, [&] { SetWord(u, 0x7FFFFFF0u); }, 0x7FFFFFF},
        {DP, DPNEW, OP_LSHIFT_F, x, of(y), xy(3, 2), 12},
        {DP, DPNEW, OP_RSHIFT_F, x, of(y), xy(100, 2), 25},
        {DP, DPNEW, OP_LSHIFT_IF, i, of(x), ix(3, 2), 12},
        {DP, DPNEW, OP_RSHIFT_FI, x, of(i), xi(-100, 2), -25},
        {ZARN, 5768, OP_LSHIFT_DI, d, of(i), di(3, 4), 48},
        {ZARN, 5768, OP_RSHIFT_DI, d, of(i), di(-64, 3), -8},
        {DP, DPNEW, OP_BITEXTEND_I, i, Int(4 * 256 + 8), ii(0xFF0), -1},
        {DP, DPNEW, OP_BITEXTEND_I, i, Int(4 * 256 + 8), ii(0x7F0), 127},
        {DP, DPNEW, OP_BITEXTEND_U, i, Int(4 * 256 + 8), ii(0xFF0), 255},
        {DP, DPNEW, OP_BITEXTEND_I, i, Int(16), ii(0x12348000), -32768},
        {DP, 12901, OP_EQ_I64, l, of(m), lm(0x100000005ull, 0x100000005ull), 1},
        {DP, 12901, OP_EQ_I64, l, of(m), lm(0x100000005ull, 0x200000005ull), 0},
        {DP, 12901, OP_NE_I64, l, of(m), lm(0x100000005ull, 0x200000005ull), 1},
        {DP, 12901, OP_NE_I64, l, of(m), lm(0x100000005ull, 0x100000005ull), 0},
        {ZARN, 5768, OP_BITAND_D, d, of(dd), ddd(12, 10), 8},
        {ZARN, 5768, OP_BITOR_D, d, of(dd), ddd(12, 10), 14},
    };
    for (const IntValue &c : cases) {
        // Comes before c.b(), so that the constant is made under the target that the case is
        // about.
        Target(c.format, c.revision);
        c.inputs();
        const char *name = pr_opcodes[c.row].name;
        ASSERT_TRUE(Compute(c.row, Use(c.a), c.b())) << name;
        // The diagnostics are added to the message, because a wrong number often goes with a
        // warning about the emulation used.
        EXPECT_EQ(Value(), c.expected) << name << "\n" << last.err;
        // An error would mean that a support function was missing and a row had been left as it
        // was, so these cases must be covered by statements alone.
        EXPECT_EQ(pr_error_count, 0) << name << last.err;
    }
}

TEST_F(EmulateIntTest, WordPairsComputeBothWords) {
    // Chosen because it has BITXOR_I, which darkplaces at 12901 lacks; the three rows can then be
    // split into words on one target.
    Target(TARGET_VOSK, 0);
    // Within each word the bytes pair up as 0 with 0, 0 with FF, FF with 0 and FF with FF. Each
    // word therefore gives 0x000000FF for &, 0x00FFFFFF for | and 0x00FFFF00 for ^.
    const uint64_t a = 0x0000FFFF0000FFFFull, b = 0x00FF00FF00FF00FFull;
    const struct {
        int row;
        uint64_t expected;
    } cases[] = {{OP_BITAND_I64, a & b}, {OP_BITOR_I64, a | b}, {OP_BITXOR_I64, a ^ b}};
    for (auto &c : cases) {
        SetWord64(l, a);
        SetWord64(m, b);
        ASSERT_TRUE(Compute(c.row, Use(l), Use(m))) << pr_opcodes[c.row].name;
        // Compared as a 64-bit word and not through Value, since a double cannot hold any such
        // number exactly.
        EXPECT_EQ(eval.Word64(result), c.expected) << pr_opcodes[c.row].name;
        EXPECT_EQ(result.cast, type_int64);
    }

    // a store writes both words of the destination and hands it back
    SetWord64(l, a);
    ASSERT_TRUE(Compute(OP_STORE_I64, Use(l), Use(m)));
    // The result is the destination itself and no temporary, so a chained assignment can go on
    // from m.
    EXPECT_EQ(result.sym, m);
    EXPECT_EQ(eval.Word64(Ref(m)), a);

    // a field load reads the field of each word
    SetWord(e, 5);
    // Entity fields live in the evaluator, so they are filled in through this callback. Field 10
    // holds the lower word and field 11 the upper one, as SetUp wrote them into fl.
    ASSERT_TRUE(Compute(OP_LOADF_I64, Use(e), Use(fl), [&](ketltest::StatementEval &run) {
        run.SetField(5, 10, 0x89ABCDEF);
        run.SetField(5, 11, 0x01234567);
    }));
    EXPECT_EQ(eval.Word64(result), 0x0123456789ABCDEFull);
}

TEST_F(EmulateIntTest, VectorExclusiveOrWorksOnEachComponent) {
    SetVector(v, 5, 12, 0);
    SetVector(v2, 3, 10, 7);
    // By component: 5 ^ 3 = 6, 12 ^ 10 = 6 and 0 ^ 7 = 7; clearing gives 5 & ~3 = 4, 12 & ~10 = 4
    // and 0 & ~7 = 0.
    const float exclusive[3] = {6, 6, 7}, cleared[3] = {4, 4, 0};
    ASSERT_TRUE(Compute(OP_BITXOR_V, Use(v), Use(v2)));
    for (unsigned int k = 0; k < 3; k++) EXPECT_EQ(eval.Float(result, k), exclusive[k]) << k;
    // Reads v and v2 without setting them again, so it also relies on the exclusive or having left
    // both operands as they were.
    ASSERT_TRUE(Compute(OP_BITCLR_V, Use(v), Use(v2)));
    for (unsigned int k = 0; k < 3; k++) EXPECT_EQ(eval.Float(result, k), cleared[k]) << k;
}

}  // namespace
