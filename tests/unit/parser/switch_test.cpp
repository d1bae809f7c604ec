// Switch statements: the dispatch with the switch opcodes and as a chain of
// comparisons, fall-through, default, ranges, zero cases, the exit jump,
// breaks and continues, nested switches, enum coverage and the errors.
#include <gtest/gtest.h>

#include <string>

#include "bodyfixture.h"

namespace {

using ketltest::BodyResult;
using ketltest::Lines;

class SwitchTest : public ketltest::BodyTest {
protected:
    void SetUp() override {
        BodyTest::SetUp();
        Global(type_float, "x");
        Global(type_float, "y");
        Global(type_integer, "i");
        Global(type_string, "s");
        Global(type_vector, "v");
        FloatConstant("five", 5);
        Function("a");
        Function("b");
    }

    // Compiles the body and compares its code; no message expected.
    void Expect(const char *text, const Lines &code) {
        BodyResult r = Body(text);
        skipped = ketltest::NotBuiltPiece(r.outcome);
        if (!skipped.empty()) return;
        EXPECT_EQ(r.outcome.err, "") << text;
        EXPECT_EQ(r.code, code) << text;
    }
    std::string skipped;
};

#define KETL_SKIP_IF_SKIPPED()                                     \
    do {                                                           \
        if (!skipped.empty()) GTEST_SKIP() << "needs " << skipped; \
    } while (0)

TEST_F(SwitchTest, FloatSwitchWithTheSwitchOpcodes) {
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    // The value, the body with the case code, the exit jump, then one CASE
    // per value in the order written and the jump to the default.
    Expect("{ switch (x) { case 1: a(); case five: b(); break; default: a(); } }",
           {"SWITCH_F x, @6", "CALL0 a", "CALL0 b", "GOTO @6", "CALL0 a", "GOTO @4", "CASE 1f, @-5", "CASE five, @-5",
            "GOTO @-4"});
    KETL_SKIP_IF_SKIPPED();
    Expect("{ switch (x) { case 1 .. 3: a(); } }", {"SWITCH_F x, @3", "CALL0 a", "GOTO @2", "CASERANGE 1f, 3f -> @-2"});
}

TEST_F(SwitchTest, ComparisonChainsWithoutTheSwitchOpcodes) {
    Expect("{ switch (x) { case 1: a(); case five: b(); break; default: a(); } }",
           {"GOTO @6", "CALL0 a", "CALL0 b", "GOTO @8", "CALL0 a", "GOTO @6", "EQ_F x, 1f -> temp_0", "IF temp_0, @-6",
            "EQ_F x, five -> temp_0", "IF temp_0, @-7", "GOTO @-6"});
    KETL_SKIP_IF_SKIPPED();
    // An integer switch always compiles to a chain; a zero case tests the value itself.
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    Expect("{ switch (i) { case 0: a(); case 2: b(); } }",
           {"GOTO @4", "CALL0 a", "CALL0 b", "GOTO @4", "IFNOT i, @-3", "EQ_I i, 2i -> temp_0", "IF temp_0, @-4"});
    KETL_OPCodeSetTarget(TARGET_STANDARD, 0);
    // A range: both bounds tested and joined.
    Expect("{ switch (x) { case 1 .. 5: a(); } }",
           {"GOTO @3", "CALL0 a", "GOTO @5", "GE_F x, 1f -> temp_0", "LE_F x, 5f -> temp_1",
            "AND_F temp_0, temp_1 -> temp_0", "IF temp_0, @-5"});
}

TEST_F(SwitchTest, OnlyAWhollyZeroCaseTestsTheValueItself) {
    // '0 1 0' starts with a zero word but is no zero vector: it is compared.
    Expect("{ switch (v) { case '0 0 0': a(); case '0 1 0': b(); } }",
           {"GOTO @4", "CALL0 a", "CALL0 b", "GOTO @5", "NOT_V v -> temp_0", "IF temp_0, @-4",
            "EQ_V v, '0 1 0' -> temp_0", "IF temp_0, @-5"});
}

TEST_F(SwitchTest, DefaultFirstIsStillTestedLast) {
    Expect("{ switch (x) { default: a(); case 1: b(); } }",
           {"GOTO @4", "CALL0 a", "CALL0 b", "GOTO @4", "EQ_F x, 1f -> temp_0", "IF temp_0, @-3", "GOTO @-5"});
    KETL_SKIP_IF_SKIPPED();
}

TEST_F(SwitchTest, TheExitJump) {
    // A body that ends with a return needs no jump past the dispatch...
    Expect("{ switch (x) { case 1: return; } }", {"GOTO @2", "RETURN", "EQ_F x, 1f -> temp_0", "IF temp_0, @-2"});
    KETL_SKIP_IF_SKIPPED();
    // ... unless something lands at its end, as a case label does here.
    Expect("{ switch (x) { case 1: return; case 2: } }",
           {"GOTO @3", "RETURN", "GOTO @5", "EQ_F x, 1f -> temp_0", "IF temp_0, @-3", "EQ_F x, 2f -> temp_0",
            "IF temp_0, @-4"});
    // An empty body still gets one.
    Expect("{ switch (x) { } }", {"GOTO @2", "GOTO @1"});
}

TEST_F(SwitchTest, BreakAndContinueInsideASwitch) {
    // break jumps past the dispatch; continue reaches the enclosing loop.
    // The body ends with a jump and nothing lands after it: no exit jump.
    Expect("{ while (y) { switch (x) { case 1: break; case 2: continue; } a(); } }",
           {"IFNOT y, @10", "GOTO @3", "GOTO @6", "GOTO @-3", "EQ_F x, 1f -> temp_0", "IF temp_0, @-3",
            "EQ_F x, 2f -> temp_0", "IF temp_0, @-4", "CALL0 a", "GOTO @-9"});
    KETL_SKIP_IF_SKIPPED();
}

TEST_F(SwitchTest, NestedSwitchesTakeTheirOwnCases) {
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    Expect("{ switch (x) { case 1: switch (y) { case 2: a(); } case 3: b(); } }",
           {"SWITCH_F x, @7", "SWITCH_F y, @3", "CALL0 a", "GOTO @2", "CASE 2f, @-2", "CALL0 b", "GOTO @3",
            "CASE 1f, @-6", "CASE 3f, @-3"});
    KETL_SKIP_IF_SKIPPED();
}

TEST_F(SwitchTest, StringRangesWarnAndEmitNoTest) {
    BodyResult r = Body("{ switch (s) { case \"a\" .. \"b\": a(); } }");
    KETL_SKIP_IF_NOT_BUILT(r.outcome);
    EXPECT_TRUE(Has(r.outcome.err, "warning: switch caserange MUST be a float or integer\n")) << r.outcome.err;
    EXPECT_EQ(r.code, (Lines{"GOTO @3", "CALL0 a", "GOTO @1"}));
}

TEST_F(SwitchTest, SwitchErrors) {
    const struct {
        const char *text;
        const char *message;
    } cases[] = {
        {"{ switch (x) { case x + 1: a(); } }", "error: Case statements may not use formulas\n"},
        {"{ switch (x) { default: a(); default: b(); } }", "error: Duplicated default case\n"},
        {"{ switch (x) case 1: a(); }", ""},
    };
    for (const auto &c : cases) {
        BodyResult r = Body(c.text);
        KETL_SKIP_IF_NOT_BUILT(r.outcome);
        if (*c.message)
            EXPECT_TRUE(Has(r.outcome.err, c.message)) << c.text << ": " << r.outcome.err;
        else
            EXPECT_EQ(r.outcome.err, "") << c.text;
    }
    // A kind the comparison chain has no row for.
    KETL_type *pair = KETL_PR_NewType("pair", ev_struct, 1);
    pair->size = 2;
    Global(pair, "p");
    BodyResult bad = Body("{ switch (p) { case p: a(); } }");
    EXPECT_TRUE(Has(bad.outcome.err, "error: Bad switch type\n")) << bad.outcome.err;
}

TEST_F(SwitchTest, DuplicateCaseValuesCompileAndTheFirstWins) {
    Expect("{ switch (x) { case 1: a(); case 1: b(); } }",
           {"GOTO @4", "CALL0 a", "CALL0 b", "GOTO @5", "EQ_F x, 1f -> temp_0", "IF temp_0, @-4",
            "EQ_F x, 1f -> temp_0", "IF temp_0, @-5"});
    KETL_SKIP_IF_SKIPPED();
}

// An enum type with three members and a variable of it.
class EnumSwitchTest : public SwitchTest {
protected:
    void SetUp() override {
        SwitchTest::SetUp();
        color = KETL_PR_NewType("color", ev_enum, 1);
        color->aux_type = type_float;
        color->size = 1;
        const char *names[] = {"RED", "GREEN", "BLUE"};
        AccessorEntry **tail = &color->accessors;
        for (int n = 0; n < 3; n++) {
            KETL_def *d = KETL_PR_GetDef(color, names[n], nullptr, 1, 0, GETDEF_CONST);
            float value = (float)n;
            memcpy(d->symboldata, &value, sizeof(value));
            d->flags |= DEFF_INITIALISED;
            KETL_FreeDef(d);
            AccessorEntry *e = (AccessorEntry *)ketlHunkAlloc(sizeof(AccessorEntry));
            e->name = names[n];
            e->type = color;
            e->value = KETL_sref{d, 0, color};
            *tail = e;
            tail = &e->next;
        }
        Global(color, "c");
    }
    KETL_type *color = nullptr;
};

TEST_F(EnumSwitchTest, MembersNoCaseNamesAreReported) {
    const struct {
        const char *text;
        const char *warnings;
    } cases[] = {
        {"{ switch (c) { case RED: a(); case BLUE: b(); } }", "warning: color::GREEN not part of switch\n"},
        {"{ switch (c) { case RED: case GREEN: case BLUE: a(); } }", ""},
        {"{ switch (c) { default: b(); case RED: a(); } }", ""},
        {"{ switch (c) { case RED: a(); case 5: b(); } }", ""},   // a case of another type ends the check
    };
    for (const auto &c : cases) {
        BodyResult r = Body(c.text);
        KETL_SKIP_IF_NOT_BUILT(r.outcome);
        std::string warnings;
        for (size_t at = r.outcome.err.find("warning"); at != std::string::npos;
             at = r.outcome.err.find("warning", at + 1))
            warnings += r.outcome.err.substr(at, r.outcome.err.find('\n', at) + 1 - at);
        EXPECT_EQ(warnings, c.warnings) << c.text << ": " << r.outcome.err;
    }
}

}  // namespace
