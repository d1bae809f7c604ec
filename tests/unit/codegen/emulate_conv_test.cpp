// The emulation of conversions, unsigned ordering, the three-way
// comparison and the logical operators: the statements each becomes on a
// target that lacks it, and what those statements compute.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "emulatefixture.h"

namespace {

using ketltest::Lines;
using ketltest::SetFloat;
using ketltest::SetVector;
using ketltest::SetWord;

// The targets differ in what they offer. The standard one has neither the conversions nor the
// mixed logical rows, darkplaces at 12901 has signed integer order but no unsigned order, and
// Hexen II has no signed order either, so the same row can expand in different ways.
const int STD = TARGET_STANDARD, DP = TARGET_DARKPLACES, H2 = TARGET_HEXEN2;
// At this revision CONV_IF and CONV_FI are there, so the unsigned conversions below can be passed
// on to them.
const unsigned int DPNEW = 20250104;

// Op emits one row and leaves its operand in result, which a test frees or takes over before it
// calls Op again. Compute goes further and runs the emitted statements, after which Value reads
// the result as a number.
class EmulateConvTest : public ketltest::EmulateTest {};

TEST_F(EmulateConvTest, SequencesByTarget) {
    // An integer's bits read as a float are that integer times 2^-149, as long as it is a small
    // non-negative one. The constant 1i reads as 2^-149 itself, so for i = 5 the division gives
    // 5.0.
    const char *itof = "warning Z313: itof emulation: denormals are unsafe i";
    // The same in reverse: 5.0 times 2^-149 is the denormal whose bits are the integer 5.
    const char *ftoi = "warning Z313: ftoi emulation: denormals are unsafe";
    // A row holds the target, the opcode, makers for its operands, the statements expected, the
    // messages expected and the number of errors, which stays 0 for mere warnings. "@2" is a jump
    // relative to its own statement. In the three-way case GT_F first puts 1 or 0 into ternary,
    // and IFNOT then skips the store of -1 unless the difference is negative. OP_GE_U has no row
    // of its own kind below: it becomes LE_I with the operands swapped.
    const ketltest::SequenceCase cases[] = {
        // through denormals, without "itof" and "ftoi"
        {STD, 0, OP_CONV_IF, Of(i), nullptr, {"DIV_F i, 1i -> temp_0"}, {itof}, 0},
        {STD, 0, OP_STORE_IF, Of(i), Of(x), {"DIV_F i, 1i -> x"}, {itof}, 0},
        {STD, 0, OP_CONV_FI, Of(x), nullptr, {"MUL_F x, 1i -> temp_0"}, {ftoi}, 0},
        {STD, 0, OP_STORE_FI, Of(x), Of(i), {"MUL_F x, 1i -> i"}, {ftoi}, 0},
        // unsigned as signed, with a warning for the top bit
        {DP, DPNEW, OP_CONV_UF, Of(u), nullptr, {"CONV_IF u -> temp_0"}, {"warning: utof emulation: will break if u is big"}, 0},
        {DP, DPNEW, OP_CONV_FU, Of(x), nullptr, {"CONV_FI x -> temp_0"}, {}, 0},
        // unsigned order as signed order with the top bit flipped
        {DP, 12901, OP_LE_U, Of(u), Of(w),
         {"SUB_I u, -2147483648i -> temp_0", "SUB_I w, -2147483648i -> temp_1", "LE_I temp_0, temp_1 -> temp_2"}, {}, 0},
        {DP, 12901, OP_LT_U, Of(u), Of(w),
         {"SUB_I u, -2147483648i -> temp_0", "SUB_I w, -2147483648i -> temp_1", "LT_I temp_0, temp_1 -> temp_2"}, {}, 0},
        {DP, 12901, OP_GE_U, Of(u), Of(w),
         {"SUB_I w, -2147483648i -> temp_0", "SUB_I u, -2147483648i -> temp_1", "LE_I temp_0, temp_1 -> temp_2"}, {}, 0},
        // ... or as floats where there is no signed order either
        {H2, 0, OP_LT_U, Of(u), Of(w), {"DIV_F u, 1i -> temp_0", "DIV_F w, 1i -> temp_1", "LT_F temp_0, temp_1 -> temp_2"},
         {"utof emulation: will break if u is big", "utof emulation: will break if w is big"}, 0},
        // the three-way comparison into its own definition
        {STD, 0, OP_SPACESHIP_F, Of(x), Of(y),
         {"SUB_F x, y -> temp_0", "GT_F temp_0, 0f -> ternary", "LT_F temp_0, 0f -> temp_1", "IFNOT temp_1, @2",
          "STORE_F -1f, ternary"},
         {}, 0},
    };
    for (const ketltest::SequenceCase &c : cases) Check(c);
}

TEST_F(EmulateConvTest, ConstantsConvertWithoutStatements) {
    opt_constantarithmatic = 0;   // so that the emulation, not the folding, meets them
    const struct {
        int row;
        // A function and not a value, so that each constant is made, with its own reference, when
        // its case runs. The lambdas capture nothing, which lets them turn into plain function
        // pointers.
        KETL_sref (*value)();
        // Conversion to an integer drops the fraction towards zero, so -2.7 gives -2 and not -3.
        const char *converted;
    } cases[] = {
        {OP_CONV_IF, [] { return KETL_MakeIntConst(5); }, "5f"},
        {OP_CONV_IF, [] { return KETL_MakeIntConst(-7); }, "-7f"},
        {OP_CONV_FI, [] { return KETL_MakeFloatConst(-2.7f); }, "-2i"},
        {OP_CONV_FI, [] { return KETL_MakeFloatConst(2.7f); }, "2i"},
    };
    for (auto &c : cases) {
        KETL_sref value = c.value();
        // Kept because Op consumes the operand's reference, and the count is checked afterwards.
        KETL_def *constant = value.sym;
        int from = numstatements;
        ketltest::Outcome o = Op(c.row, value);
        EXPECT_EQ(Seq(from), Lines{}) << o.err;
        EXPECT_EQ(ketltest::DescribeOperand(result), c.converted);
        EXPECT_EQ(constant->symbolheader->refcount, 0) << "the constant was released";
        EXPECT_EQ(o.err, "");
        KETL_FreeTemp(result);
        // Cleared together with the free, so that result never names an operand whose reference
        // has been given back.
        result = nullsref;
    }
}

TEST_F(EmulateConvTest, AConvertingStoreGoesThroughThePlainStore) {
    opt_assignments = 0;   // the store stays a statement of its own
    ketltest::Outcome o = Op(OP_STORE_IF, Use(i), Use(x));
    // With opt_assignments on, as in the table above, the store is merged and the division writes
    // x directly. Here both statements must remain, with the converted value passing through
    // temp_0.
    EXPECT_EQ(Code(), (Lines{"DIV_F i, 1i -> temp_0", "STORE_F temp_0, x"}));
    EXPECT_TRUE(Has(o.err, "warning Z313: itof emulation: denormals are unsafe i")) << o.err;
    EXPECT_EQ(result.sym, tempsinfo[0].def);   // what the store returns: the value stored
}

TEST_F(EmulateConvTest, EachThreeWayComparisonHasItsOwnDefinition) {
    Op(OP_SPACESHIP_F, Use(x), Use(y));
    // The first result keeps its reference while the second comparison is emitted. That is the
    // situation in which a shared definition would be overwritten before its value is used.
    KETL_sref first = result;
    result = nullsref;
    Op(OP_SPACESHIP_F, Use(y), Use(x));
    // Stops the test here, since the lines below read through both pointers.
    ASSERT_TRUE(first.sym && result.sym);
    // The two definitions have the same name, so they are told apart by address.
    EXPECT_NE(first.sym, result.sym);
    EXPECT_STREQ(result.sym->name, "ternary");
    EXPECT_EQ(result.cast, type_float);
    // The one reference is the one that result holds; the statements that write the value must
    // leave none behind.
    EXPECT_EQ(result.sym->symbolheader->refcount, 1);
    KETL_FreeTemp(first);
}

TEST_F(EmulateConvTest, StringsCompareThreeWaysOnlyThroughStrcmp) {
    ketltest::Outcome o = Op(OP_SPACESHIP_S, Use(s), Use(s2));
    // With no strcmp defined there is nothing the comparison can become, so the statement is given
    // up and not just warned about.
    EXPECT_TRUE(o.parseerror);
    EXPECT_TRUE(Has(o.err, "error: strcmp function not defined: cannot emulate string<=>string")) << o.err;
}

// The logical operators on any operands: strings as not empty and vectors
// as their length squared when those options say so, and the row chosen by
// the kinds that remain.
TEST_F(EmulateConvTest, LogicalOperatorsOnAnyOperands) {
    // A truth value held as a float. Where mixed rows exist it is put on the integer side, as
    // OR_IF shows; the standard target has just the float rows and takes it as it is.
    KETL_def *truth = Local(type_bfloat, "truth");
    const struct {
        int format;
        unsigned int revision;
        int row;
        KETL_def *a, *b;
        // Two strings go by De Morgan's rule: s && s2 becomes NOT (NOT s OR NOT s2), and s || s2
        // becomes NOT (NOT s AND NOT s2). A string beside a number is compared with "" through
        // NE_S, which gives a truth value the plain row can take. A vector is multiplied by itself
        // first.
        Lines code;
    } cases[] = {
        {DP, 12901, OP_AND_ANY, x, y, {"AND_F x, y -> temp_0"}},
        {DP, 12901, OP_AND_ANY, x, i, {"AND_FI x, i -> temp_0"}},
        {DP, 12901, OP_AND_ANY, i, x, {"AND_IF i, x -> temp_0"}},
        {DP, 12901, OP_OR_ANY, i, j, {"OR_I i, j -> temp_0"}},
        {DP, 12901, OP_OR_ANY, truth, x, {"OR_IF truth, x -> temp_0"}},   // a truth value is not a float
        {STD, 0, OP_AND_FI, x, i, {"AND_F x, i -> temp_0"}},
        {STD, 0, OP_OR_I, i, j, {"OR_F i, j -> temp_0"}},
        {STD, 0, OP_AND_ANY, truth, x, {"AND_F truth, x -> temp_0"}},
        // strings
        {DP, 12901, OP_AND_ANY, s, s2, {"NOT_S s -> temp_0", "NOT_S s2 -> temp_1", "OR_I temp_0, temp_1 -> temp_2",
                                       "NOT_I temp_2 -> temp_3"}},
        {STD, 0, OP_AND_ANY, s, s2, {"NOT_S s -> temp_0", "NOT_S s2 -> temp_1", "OR_F temp_0, temp_1 -> temp_2",
                                    "NOT_F temp_2 -> temp_3"}},
        {STD, 0, OP_OR_ANY, s, s2, {"NOT_S s -> temp_0", "NOT_S s2 -> temp_1", "AND_F temp_0, temp_1 -> temp_2",
                                   "NOT_F temp_2 -> temp_3"}},
        {STD, 0, OP_OR_ANY, s, x, {"NE_S s, \"\" -> temp_0", "OR_F temp_0, x -> temp_1"}},
        {STD, 0, OP_AND_ANY, x, s, {"NE_S \"\", s -> temp_0", "AND_F x, temp_0 -> temp_1"}},
        // vectors
        {STD, 0, OP_AND_ANY, v, x, {"MUL_V v, v -> temp_0", "AND_F temp_0, x -> temp_1"}},
        {STD, 0, OP_OR_ANY, v, v2, {"MUL_V v, v -> temp_0", "MUL_V v2, v2 -> temp_1", "OR_F temp_0, temp_1 -> temp_2"}},
    };
    flag_ifstring = 1;
    flag_vectorlogic = 1;
    for (auto &c : cases) {
        Target(c.format, c.revision);
        int from = numstatements;
        ketltest::Outcome o = Op(c.row, Use(c.a), Use(c.b));
        EXPECT_EQ(Seq(from), c.code) << pr_opcodes[c.row].name << " " << c.a->name << ", " << c.b->name;
        EXPECT_EQ(o.err, "");
        KETL_FreeTemp(result);
        result = nullsref;
    }

    // without the options a string or a vector is taken as it stands
    flag_ifstring = 0;
    flag_vectorlogic = 0;
    Target(STD, 0);
    int from = numstatements;
    Op(OP_AND_ANY, Use(s), Use(v));
    // AND_F takes one word from each operand, so without the option the other two components of v
    // play no part.
    EXPECT_EQ(Seq(from), Lines{"AND_F s, v -> temp_0"});
}

// One run of the evaluator: the target, the row, its operands, a function that fills them in and
// the number expected back.
struct ConvValue {
    int format;
    unsigned int revision;
    int row;
    // b is null for a row with one operand.
    KETL_def *a, *b;
    std::function<void()> inputs;
    double expected;
};

TEST_F(EmulateConvTest, SequencesComputeTheOperation) {
    // The inner lambda copies a and b because it is stored in the table and called long after the
    // outer one has returned; references to them would dangle.
    auto xy = [&](float a, float b) { return [=] { SetFloat(x, a), SetFloat(y, b); }; };
    auto uw = [&](uint32_t a, uint32_t b) { return [=] { SetWord(u, a), SetWord(w, b); }; };
    auto ii = [&](int32_t a) { return [=] { SetWord(i, (uint32_t)a); }; };
    auto xx = [&](float a) { return [=] { SetFloat(x, a); }; };
    // Subtracting 2^31 maps unsigned order onto signed order. For 0x7FFFFFFF < 0x80000000 the two
    // sides become -1 and 0, and -1 < 0 gives 1, where a direct signed comparison would take
    // 0x80000000 for the lowest value and give 0. The conversions stay exact since 1000000 lies
    // below 2^23, so its bits are still a denormal.
    const ConvValue cases[] = {
        // denormals carry small non-negative values exactly
        {STD, 0, OP_CONV_IF, i, nullptr, ii(5), 5},
        {STD, 0, OP_CONV_IF, i, nullptr, ii(1000000), 1000000},
        {STD, 0, OP_CONV_IF, i, nullptr, ii(0), 0},
        {STD, 0, OP_CONV_FI, x, nullptr, xx(5), 5},
        {STD, 0, OP_CONV_FI, x, nullptr, xx(65536), 65536},
        {DP, DPNEW, OP_CONV_UF, u, nullptr, [&] { SetWord(u, 7); }, 7},
        {DP, DPNEW, OP_CONV_FU, x, nullptr, xx(9), 9},
        // unsigned order across the top bit
        {DP, 12901, OP_LT_U, u, w, uw(1, 0xFFFFFFFFu), 1},
        {DP, 12901, OP_LT_U, u, w, uw(0xFFFFFFFFu, 1), 0},
        {DP, 12901, OP_LT_U, u, w, uw(0x7FFFFFFFu, 0x80000000u), 1},
        {DP, 12901, OP_LT_U, u, w, uw(5, 5), 0},
        {DP, 12901, OP_LE_U, u, w, uw(5, 5), 1},
        {DP, 12901, OP_LE_U, u, w, uw(0x80000000u, 0), 0},
        {DP, 12901, OP_GE_U, u, w, uw(0xFFFFFFFFu, 0x80000000u), 1},
        {DP, 12901, OP_GT_U, u, w, uw(0, 0xFFFFFFFFu), 0},
        {H2, 0, OP_LT_U, u, w, uw(3, 5), 1},
        {H2, 0, OP_LE_U, u, w, uw(5, 3), 0},
        // three ways
        {STD, 0, OP_SPACESHIP_F, x, y, xy(3, 5), -1},
        {STD, 0, OP_SPACESHIP_F, x, y, xy(5, 3), 1},
        {STD, 0, OP_SPACESHIP_F, x, y, xy(4, 4), 0},
        {STD, 0, OP_SPACESHIP_F, x, y, xy(-0.5f, 0.25f), -1},
    };
    for (const ConvValue &c : cases) {
        Target(c.format, c.revision);
        c.inputs();
        const char *name = pr_opcodes[c.row].name;
        // Stops on failure, because Value would have no computed result to read.
        ASSERT_TRUE(Compute(c.row, Use(c.a), c.b ? Use(c.b) : nullsref)) << name;
        // Compared exactly: the expected numbers are small or simple binary fractions, so no
        // rounding is involved.
        EXPECT_EQ(Value(), c.expected) << name << "\n" << last.err;
    }
}

TEST_F(EmulateConvTest, LogicalOperatorsComputeTruth) {
    // A word of 0 and the offset of "" must both count as false.
    const uint32_t none = 0, empty = ketltest::StringOffset(""), a = ketltest::StringOffset("a"),
                   b = ketltest::StringOffset("b");
    const struct {
        int row;
        uint32_t s, s2;
        double expected;
    } strings[] = {
        {OP_AND_ANY, a, b, 1},     {OP_AND_ANY, empty, b, 0}, {OP_AND_ANY, none, b, 0},
        {OP_AND_ANY, a, empty, 0}, {OP_OR_ANY, empty, none, 0}, {OP_OR_ANY, empty, a, 1},
        {OP_OR_ANY, a, none, 1},
    };
    flag_ifstring = 1;
    // Both targets are run because they combine the NOT_S results differently: through OR_F, AND_F
    // and NOT_F on the standard one, through integer rows on darkplaces.
    for (const int format : {STD, DP}) {
        Target(format, format == DP ? 12901 : 0);
        for (auto &c : strings) {
            SetWord(s, c.s);
            SetWord(s2, c.s2);
            ASSERT_TRUE(Compute(c.row, Use(s), Use(s2))) << pr_opcodes[c.row].name;
            EXPECT_EQ(Value(), c.expected) << pr_opcodes[c.row].name << " " << c.s << " " << c.s2;
        }
    }

    flag_vectorlogic = 1;
    // The loop above ended on darkplaces, so the target is set back.
    Target(STD, 0);
    // The length squared is zero just when the components are: (0, -1, 0) gives 1 and (0, 0, 0.5)
    // gives 0.25. Squares cannot cancel, so a negative component counts as true as well.
    const struct {
        int row;
        float v[3], v2[3];
        double expected;
    } vectors[] = {
        {OP_AND_ANY, {0, 0, 0}, {1, 0, 0}, 0},
        {OP_AND_ANY, {0, -1, 0}, {0, 0, 2}, 1},
        {OP_OR_ANY, {0, 0, 0}, {0, 0, 0}, 0},
        {OP_OR_ANY, {0, 0, 0}, {0, 0, 0.5f}, 1},
    };
    for (auto &c : vectors) {
        SetVector(v, c.v[0], c.v[1], c.v[2]);
        SetVector(v2, c.v2[0], c.v2[1], c.v2[2]);
        ASSERT_TRUE(Compute(c.row, Use(v), Use(v2))) << pr_opcodes[c.row].name;
        EXPECT_EQ(Value(), c.expected) << pr_opcodes[c.row].name;
    }
}

}  // namespace
