// Operator expressions: precedence under both schemes, the choice among an
// operator's overloads and its conversions, short-circuit && and ||, the
// comma operator, the pushback of a negative number, postfix "++"/"--",
// the warnings of the level loop, discarded expressions and deep nesting.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "exprfixture.h"

namespace {

using ketltest::Lines;

class ExpressionsTest : public ketltest::ExprTest {};

TEST_F(ExpressionsTest, PrecedenceUnderBothSchemes) {
    // x, y float; i, j int. QC: * / & | ^ << >> bind alike, above + -, above
    // the comparisons, above && ||. C: the usual ladder, the multiplicative
    // operators at the level of the operand of "!" and "~".
    struct Case {
        const char *text;
        const char *qc;
        const char *c;
    } cases[] = {
        {"x + y * x", "(x + (y * x))", "(x + (y * x))"},
        {"x * y + x", "((x * y) + x)", "((x * y) + x)"},
        {"x - y - x", "((x - y) - x)", "((x - y) - x)"},
        {"i | j + i", "((i | j) + i)", "(i | (j + i))"},
        {"i & j * i", "((i & j) * i)", "(i & (j * i))"},
        {"i | j & i", "((i | j) & i)", "(i | (j & i))"},
        {"i ^ j | i", "((i ^ j) | i)", "((i ^ j) | i)"},
        {"i << j + i", "((i << j) + i)", "(i << (j + i))"},
        {"x + y < x * y", "((x + y) < (x * y))", "((x + y) < (x * y))"},
        {"x < y == x", "((x < y) == x)", "((x < y) == x)"},
        {"x == y < x", "((x == y) < x)", "(x == (y < x))"},
        {"i & j == i", "((i & j) == i)", "(i & (j == i))"},
        {"x && y || x", "((x && y) || x)", "((x && y) || x)"},
        {"x || y && x", "((x || y) && x)", "(x || (y && x))"},
        {"x == y && x", "((x == y) && x)", "((x == y) && x)"},
        {"(x + y) * x", "((x + y) * x)", "((x + y) * x)"},
        {"!x == y", "!(x == y)", "(!x == y)"},
        {"-x * y", "((0f - x) * y)", "(0f - (x * y))"},
        {"x * y -1", "((x * y) + -1f)", "((x * y) + -1f)"},
    };
    for (bool cpriority : {false, true}) {
        UseCPriority(cpriority);
        for (const Case &c : cases) {
            numstatements = first;
            ketltest::Outcome o = Parse(c.text);
            KETL_SKIP_IF_NOT_BUILT(o);
            ASSERT_FALSE(o.parseerror || o.fatal) << c.text << "\n" << o.err;
            EXPECT_EQ(Tree(), cpriority ? c.c : c.qc) << c.text << (cpriority ? " (C)" : " (QC)");
            EXPECT_STREQ(pr_token, ";") << c.text;
            KETL_FreeTemp(result);
        }
    }
}

TEST_F(ExpressionsTest, TheTopLevelFollowsTheScheme) {
    EXPECT_EQ(priority_class[16], 7);
    UseCPriority(true);
    EXPECT_EQ(priority_class[16], 13);
}

TEST_F(ExpressionsTest, AUnaryOperatorOverSeveralTermsWarns) {
    const struct {
        const char *text;
        bool cpriority;
        bool warns;
    } cases[] = {
        {"!x == y", false, true},   // !(x == y)
        {"!x == y", true, false},   // (!x) == y
        {"!x", false, false},
        {"!(x == y)", false, false},
    };
    for (const auto &c : cases) {
        UseCPriority(c.cpriority);
        ketltest::Outcome o = Parse(c.text);
        KETL_SKIP_IF_NOT_BUILT(o);
        ASSERT_FALSE(o.parseerror) << o.err;
        if (c.warns)
            EXPECT_TRUE(ketltest::Contains(o.err, "warning Z304: suggest parenthesis for unary operator that applies to multiple terms"))
                << c.text;
        else
            EXPECT_EQ(o.err, "") << c.text;
        KETL_FreeTemp(result);
    }
}

TEST_F(ExpressionsTest, TheCheapestOverloadIsChosen) {
    Local(type_string, "t");
    Local(type_entity, "world");
    const struct {
        const char *text;
        const char *row;
    } cases[] = {
        {"i + x", "ADD_IF"}, {"x + i", "ADD_FI"}, {"i + j", "ADD_I"},  {"x + y", "ADD_F"},
        {"v * x", "MUL_VF"}, {"x * v", "MUL_FV"}, {"v * v", "MUL_V"},
        {"l + l", "ADD_I64"}, {"d + d", "ADD_D"}, {"s == t", "EQ_S"},   {"e != world", "NE_E"},
        {"x < i", "LT_FI"}, {"i - x", "SUB_IF"},
    };
    for (const auto &c : cases) {
        numstatements = first;
        ketltest::Outcome o = Parse(c.text);
        KETL_SKIP_IF_NOT_BUILT(o);
        ASSERT_FALSE(o.parseerror || o.fatal) << c.text << "\n" << o.err;
        EXPECT_EQ(o.err, "") << c.text;
        ASSERT_GT(numstatements, first) << c.text;
        EXPECT_STREQ(pr_opcodes[statements[numstatements - 1].op].name, c.row) << c.text;
        KETL_FreeTemp(result);
    }
}

TEST_F(ExpressionsTest, OperandsAreConvertedToTheChosenRow) {
    // long + float: ADD_F (a widening of the long, no warning); vector * double:
    // MUL_VF with the double narrowed to float, which warns.
    ketltest::Outcome o = Parse("l + x");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(Tree(), "(CONV_I64F(l) + x)");
    KETL_FreeTemp(result);

    numstatements = first;
    o = Parse("v * d");
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_TRUE(ketltest::Contains(o.err, "warning: Implicit conversion from __double to float"));
    EXPECT_EQ(Tree(), "(v * CONV_DF(d))");
    KETL_FreeTemp(result);
}

TEST_F(ExpressionsTest, NoAcceptableOverloadIsATypeMismatch) {
    ketltest::Outcome o = Parse("s + e");
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_TRUE(ketltest::Contains(o.err, "error: type mismatch for + (string and entity)"));
    // The first "+" row is then used and the conversions report themselves.
    EXPECT_TRUE(ketltest::Contains(o.err, "Cannot cast from"));
    EXPECT_TRUE(o.parseerror);
    EXPECT_EQ(pr_error_count, 1);   // the error that unwinds is counted by its catcher

    // With lax casts the mismatch is warning 69.
    flag_laxcasts = 1;
    o = Parse("s + e");
    EXPECT_TRUE(ketltest::Contains(o.err, "warning Z314: type mismatch for + (string and entity)"));
}

TEST_F(ExpressionsTest, ShortCircuitBranchesOverACostlyRightOperand) {
    opt_logicops = 1;
    const struct {
        const char *text;
        Lines code;
        int kept;   // branches counted in optres_logicops
    } cases[] = {
        // nothing to skip: no branch
        {"x && y", {"AND_F x, y -> temp_0"}, 0},
        // one cheap statement: evaluated in place of the branch
        {"x && y * 2", {"MUL_F y, 2f -> temp_0", "AND_F x, temp_0 -> temp_0"}, 0},
        // more: the branch stays and lands on the operation itself
        {"x && y * 2 + 1",
         {"IFNOT_F x, @3", "MUL_F y, 2f -> temp_0", "ADD_F temp_0, 1f -> temp_0", "AND_F x, temp_0 -> temp_0"}, 1},
        {"x || y * 2 + 1",
         {"IF_F x, @3", "MUL_F y, 2f -> temp_0", "ADD_F temp_0, 1f -> temp_0", "OR_F x, temp_0 -> temp_0"}, 1},
        // a constant true left operand needs no branch
        {"1 && y * 2 + 1", {"MUL_F y, 2f -> temp_0", "ADD_F temp_0, 1f -> temp_0", "AND_F 1f, temp_0 -> temp_0"}, 0},
    };
    for (const auto &c : cases) {
        numstatements = first;
        optres_logicops = 0;
        ketltest::Outcome o = Parse(c.text);
        KETL_SKIP_IF_NOT_BUILT(o);
        ASSERT_FALSE(o.parseerror || o.fatal) << c.text << "\n" << o.err;
        EXPECT_EQ(Code(), c.code) << c.text;
        EXPECT_EQ(optres_logicops, c.kept) << c.text;
        if (c.kept) {
            EXPECT_TRUE(statements[first].flags & STF_EXPRESSIONBRANCH) << c.text;
        }
        KETL_FreeTemp(result);
    }
}

TEST_F(ExpressionsTest, TwoWordValuesAreNeverShortCircuited) {
    opt_logicops = 1;
    ketltest::Outcome o = Parse("d && y * 2 + 1");
    KETL_SKIP_IF_NOT_BUILT(o);   // AND_ANY is emulated
    ASSERT_FALSE(o.parseerror || o.fatal) << o.err;
    for (int n = first; n < numstatements; n++) EXPECT_NE(statements[n].op, OP_IFNOT) << n;
    EXPECT_EQ(optres_logicops, 0);
    KETL_FreeTemp(result);
}

TEST_F(ExpressionsTest, ShortCircuitTestsVectorsAndStringsAsTheFlagsSay) {
    // The branch tests v * v and s != ""; the operation itself (AND_ANY,
    // OR_ANY) may still be emulated, which is not what is looked at here.
    opt_logicops = 1;
    flag_ifvector = 1;
    flag_ifstring = 1;
    const struct {
        const char *text;
        const char *test, *branch;
    } cases[] = {
        {"v && y * 2 + 1", "MUL_V v, v -> temp", "IFNOT_F temp, @3"},
        {"s || y * 2 + 1", "NE_S s, \"\" -> temp", "IF temp, @3"},
    };
    // Temporaries by kind alone: an emulated operation may leave one behind.
    auto text = [](const KETL_statement &st) { return std::regex_replace(ketltest::DescribeStatement(st), std::regex("temp_[0-9]+"), "temp"); };
    for (const auto &c : cases) {
        numstatements = first;
        ketltest::Outcome o = Parse(c.text);
        std::string piece = ketltest::NotBuiltPiece(o);
        if (!piece.empty() && piece != "KETL_EmulateStatement") GTEST_SKIP() << "needs " << piece;
        ASSERT_FALSE(o.parseerror) << o.err;
        ASSERT_GE(numstatements - first, 2) << c.text << "\n" << o.err;
        EXPECT_EQ(text(statements[first]), c.test);
        EXPECT_EQ(text(statements[first + 1]), c.branch);
        if (!o.fatal) KETL_FreeTemp(result);
    }
}

TEST_F(ExpressionsTest, TheCommaOperatorKeepsTheLastValue) {
    ketltest::Outcome o = Parse("x, y");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_TRUE(ketltest::Contains(o.err, "warning K205: Statement does not do anything"));
    EXPECT_EQ(result.sym, y);
    KETL_FreeTemp(result);

    // In a list a comma ends the element.
    o = Parse("x, y", EXPR_STOPATCOMMA);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(result.sym, x);
    EXPECT_STREQ(pr_token, ",");
    KETL_FreeTemp(result);

    // a, b, c is a, (b, c): each left side that does nothing warns.
    o = Parse("x, y, x + y");
    size_t first_warning = o.err.find("K205");
    ASSERT_NE(first_warning, std::string::npos);
    EXPECT_NE(o.err.find("K205", first_warning + 1), std::string::npos);
    EXPECT_EQ(Tree(), "(x + y)");
    KETL_FreeTemp(result);
}

TEST_F(ExpressionsTest, ANegativeNumberAfterAnOperandIsAddedAtItsOwnLevel) {
    const struct {
        const char *text;
        const char *tree;
    } cases[] = {
        {"x -1", "(x + -1f)"},
        {"x-1", "(x + -1f)"},
        {"x - 1", "(x - 1f)"},
        {"i -1i", "(i + -1i)"},
        {"d -1.5d", "(d + -1.5d)"},
        {"x * y -2 * x", "((x * y) + (-2f * x))"},
    };
    for (const auto &c : cases) {
        numstatements = first;
        ketltest::Outcome o = Parse(c.text);
        KETL_SKIP_IF_NOT_BUILT(o);
        ASSERT_FALSE(o.parseerror || o.fatal) << c.text << "\n" << o.err;
        EXPECT_EQ(o.err, "") << c.text;
        EXPECT_EQ(Tree(), c.tree) << c.text;
        EXPECT_STREQ(pr_token, ";") << c.text;
        KETL_FreeTemp(result);
    }
}

TEST_F(ExpressionsTest, AnOperandFollowedByANonPunctuationTokenWarnsAtTheTop) {
    ketltest::Outcome o = Parse("x y");
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_TRUE(ketltest::Contains(o.err, "test.qc:1: warning: Expected punctuation"));
    EXPECT_EQ(result.sym, x);
    EXPECT_STREQ(pr_token, "y");
    KETL_FreeTemp(result);

    // Below the top the caller decides.
    o = Parse("x y", 0, 4);
    EXPECT_EQ(o.err, "");
    KETL_FreeTemp(result);
}

TEST_F(ExpressionsTest, PostfixIncrementsArePendingOnTheReference) {
    ketltest::Outcome o = ParseRef("x++");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_EQ(ref->postinc, 1);
    EXPECT_EQ(ref->base.sym, x);
    EXPECT_EQ(numstatements, first);   // nothing emitted until it is read
    KETL_FreeTemp(ref->base);

    o = ParseRef("y--");
    EXPECT_EQ(ref->postinc, -1);
    KETL_FreeTemp(ref->base);

    o = ParseRef("5++");
    EXPECT_TRUE(o.parseerror);
    EXPECT_TRUE(ketltest::Contains(o.err, "error: postincrement: lhs is readonly"));
    o = ParseRef("(x + y)--");
    EXPECT_TRUE(ketltest::Contains(o.err, "error: postdecrement: lhs is readonly"));
}

TEST_F(ExpressionsTest, APostIncrementIsAppliedAfterTheValueIsRead) {
    ketltest::Outcome o = Parse("x++ + 1");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    // the old value is saved, x is stepped, and the saved value is used
    EXPECT_EQ(Tree(), "(temp_0 + 1f)");
    KETL_FreeTemp(result);
}

TEST_F(ExpressionsTest, ADiscardedExpressionWarnsWhenItDoesNothing) {
    char *text = Text("x + y");
    ketltest::Outcome o = Run([&] {
        ketltest::LexEnv::Start(text);
        KETL_PR_DiscardExpression(priority_class[16], 0);
    });
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_TRUE(ketltest::Contains(o.err, "warning K205: Statement does not do anything"));

    // the flag of the enclosing statement comes back
    ketl_usefulstatement = 1;
    text = Text("x");
    o = Run([&] {
        ketltest::LexEnv::Start(text);
        KETL_PR_DiscardExpression(priority_class[16], 0);
    });
    EXPECT_TRUE(ketltest::Contains(o.err, "K205"));
    EXPECT_EQ(ketl_usefulstatement, 1);
}

TEST_F(ExpressionsTest, DeepNestingIsAnErrorNotACrash) {
    std::string deep(20000, '(');
    deep += "x";
    deep += std::string(20000, ')');
    ketltest::Outcome o = Parse(deep);
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_TRUE(o.parseerror);
    EXPECT_TRUE(ketltest::Contains(o.err, "expression nested too deeply"));
    EXPECT_EQ(ketl_exprdepth, 0);   // unwound whole

    // A long flat expression is no nesting at all.
    std::string flat = "x";
    for (int n = 0; n < 20000; n++) flat += " + x";
    numstatements = first;
    o = Parse(flat);
    EXPECT_FALSE(o.parseerror) << o.err.substr(0, 200);
    KETL_FreeTemp(result);
}

}  // namespace
