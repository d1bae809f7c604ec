// Inline assembly: the operand forms (ordinary, target only, one value and
// a target, two values and an optional target), "void" operands, labels and
// numeric jump targets, local declarations inside asm blocks, bodies written
// in assembly, and the errors of a bad mnemonic or a missing punctuation.
#include <gtest/gtest.h>

#include <string>

#include "bodyfixture.h"

namespace {

using ketltest::BodyResult;
using ketltest::Lines;

class AsmTest : public ketltest::BodyTest {
protected:
    void SetUp() override {
        BodyTest::SetUp();
        keyword_asm = 1;
        x = Global(type_float, "x");
        y = Global(type_float, "y");
        z = Global(type_float, "z");
        Global(type_integer, "i");
        Global(type_integer, "j");
        Function("a");
        Function("b");
    }
    KETL_def *x = nullptr, *y = nullptr, *z = nullptr;
};

TEST_F(AsmTest, EachOperandFormEmitsTheStatementAsWritten) {
    const struct {
        const char *text;
        Lines code;
    } cases[] = {
        {"{ asm ADD_F x, y, z; }", {"ADD_F x, y -> z"}},
        // Commas between operands are optional.
        {"{ asm ADD_F x y z; }", {"ADD_F x, y -> z"}},
        {"{ asm MUL_F x, void, z; }", {"MUL_F x -> z"}},
        {"{ asm MUL_F void, y, z; }", {"MUL_F y -> z"}},
        {"{ asm ADD_F 2, x, z; }", {"ADD_F 2f, x -> z"}},
        // Operands the row types void are not written.
        {"{ asm DONE; }", {"DONE"}},
        {"{ asm RETURN x; }", {"RETURN x"}},
        {"{ asm CALL0 a; }", {"CALL0 a"}},
        // No conversion: a float operand of an integer row stays as written.
        {"{ asm ADD_I x, i, j; }", {"ADD_I x, i -> j"}},
        // Jump forms with a numeric target store the offset in the untyped operand.
        {"{ asm GOTO 3; }", {"GOTO @3"}},
        {"{ asm GOTO -1.7; }", {"GOTO @-1"}},
        {"{ asm IFNOT x 2; }", {"IFNOT x, @2"}},
        {"{ asm CASERANGE x, y 3; }", {"CASERANGE x, y -> @3"}},
        // Store and call rows are two-value jump forms: without a target their
        // third operand stays empty.
        {"{ asm STORE_F x, y; }", {"STORE_F x, y"}},
        {"{ asm CALL2H a, x; }", {"CALL2H a, x"}},
        {"{ asm STORE_F void, y; }", {"STORE_F y"}},
        // An asm block; a local declared in it is usable by what follows.
        {"{ asm { local float t; ADD_F x, y, t; STORE_F t, z; } }", {"ADD_F x, y -> t", "STORE_F t, z"}},
        {"{ asm { } a(); }", {"CALL0 a"}},
    };
    for (const auto &c : cases) {
        BodyResult r = Body(c.text);
        KETL_SKIP_IF_NOT_BUILT(r.outcome);
        EXPECT_EQ(r.outcome.err, "") << c.text;
        EXPECT_EQ(r.code, c.code) << c.text;
    }
}

TEST_F(AsmTest, LabelTargetsResolveAtTheFunctionsEnd) {
    const struct {
        const char *text;
        Lines code;
    } cases[] = {
        {"{ asm IFNOT x skip; a(); skip: b(); }", {"IFNOT x, @2", "CALL0 a", "CALL0 b"}},
        {"{ asm GOTO done; a(); done: b(); }", {"GOTO @2", "CALL0 a", "CALL0 b"}},
        {"{ top: a(); asm { ADD_F x, 1, x; IF x top; } }", {"CALL0 a", "ADD_F x, 1f -> x", "IF x, @-2"}},
        {"{ asm CASERANGE x, y out; a(); out: b(); }", {"CASERANGE x, y -> @2", "CALL0 a", "CALL0 b"}},
        // A store row written with a label takes it as its third operand, as written.
        {"{ asm STORE_F x, y there; there: a(); }", {"STORE_F x, y", "CALL0 a"}},
    };
    for (const auto &c : cases) {
        BodyResult r = Body(c.text);
        KETL_SKIP_IF_NOT_BUILT(r.outcome);
        EXPECT_EQ(r.outcome.err, "") << c.text;
        EXPECT_EQ(r.code, c.code) << c.text;
    }
}

TEST_F(AsmTest, OpcodesTheTargetLacksAreStillAppended) {
    KETL_OPCodeSetTarget(TARGET_STANDARD, 0);
    BodyResult r = Body("{ asm ADD_I i, j, i; }");
    KETL_SKIP_IF_NOT_BUILT(r.outcome);
    EXPECT_EQ(r.outcome.err, "");
    EXPECT_EQ(r.code, Lines{"ADD_I i, j -> i"});
}

TEST_F(AsmTest, BodyWrittenInAssembly) {
    BodyResult r = Body("asm { local float t; ADD_F n, n, t; ADD_F t, n, t; RETURN t; }", type_float,
                        {{type_float, "n"}});
    KETL_SKIP_IF_NOT_BUILT(r.outcome);
    EXPECT_EQ(r.outcome.err, "");
    ASSERT_GE(r.code.size(), 3u);
    EXPECT_EQ(Lines(r.code.begin(), r.code.begin() + 3), (Lines{"ADD_F n, n -> t", "ADD_F t, n -> t", "RETURN t"}));
}

TEST_F(AsmTest, Errors) {
    const struct {
        const char *text;
        const char *message;
    } cases[] = {
        // Mnemonics are case-sensitive.
        {"{ asm add_f x, y, z; }", "error: Bad op code name add_f\n"},
        {"{ asm NOSUCHOP; }", "error: Bad op code name NOSUCHOP\n"},
        {"{ asm { ADD_F x, y, z; x = 1; } }", "error: Bad op code name x\n"},
        {"{ asm CASERANGE x y 3; }", "error: expected ,, found y\n"},
        {"{ asm ADD_F x, y, z }", "error: expected ;, found }\n"},
        {"{ asm IFNOT x skip }", "error: expected ;, found }\n"},
        // A one-value jump takes no comma before its target.
        {"{ asm IF x, 4; }", "error: \",\" - not a name\n"},
        {"{ asm GOTO nowhere; }", "error: Goto statement with no matching label \"nowhere\"\n"},
        {"{ asm GOTO ; }", "not a name"},
        {"{ asm IFNOT x \"s\"; }", "not a name"},
        {"{ asm ADD_F x, undeclared, z; }", "error: Unknown value \"undeclared\".\n"},
        {"{ asm { ADD_F x, y, z;", "error:"},
    };
    for (const auto &c : cases) {
        BodyResult r = Body(c.text);
        KETL_SKIP_IF_NOT_BUILT(r.outcome);
        EXPECT_TRUE(Has(r.outcome.err, c.message)) << c.text << ": " << r.outcome.err;
        // The next body compiles cleanly whatever the error left.
        BodyResult next = Body("{ asm DONE; }");
        EXPECT_EQ(next.outcome.err, "") << c.text;
        EXPECT_EQ(next.code, Lines{"DONE"}) << c.text;
    }
}

}  // namespace
