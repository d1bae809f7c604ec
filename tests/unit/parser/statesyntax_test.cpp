// The state syntax: plain frames with their think function (declared on
// the spot when new), frame cycles with CSTATE and their emulation on
// targets without it, in each direction and decided at run time.
#include <gtest/gtest.h>

#include <string>

#include "bodyfixture.h"

namespace {

using ketltest::BodyResult;
using ketltest::Lines;

// Compiles small function bodies that use the state syntax and compares the emitted instructions,
// printed as text, and the messages with the expected ones. SetUp declares the names those bodies
// refer to: self and the float field frame, which an emulated cycle loads, x as a bound known only
// at run time, and a as something to call. The opcode target decides how a cycle is compiled, so
// the CSTATE test selects one before compiling, while the emulation tests leave the fixture's
// target alone.
class StateTest : public ketltest::BodyTest {
protected:
    void SetUp() override {
        BodyTest::SetUp();
        Global(type_entity, "self");
        Global(KETL_PR_FieldType(type_float), "frame");
        Global(type_float, "x");
        Function("a");
    }
};

TEST_F(StateTest, PlainFrames) {
    Function("th");
    const struct {
        const char *text;
        Lines code;
    } cases[] = {
        {"[1, th] { a(); }", {"STATE 1f, th", "CALL0 a"}},
        {"[x, th] { }", {"STATE x, th"}},
        // A think operand of 0 is accepted.
        {"[2, 0] { }", {"STATE 2f, 0f"}},
        {"{ state [3, th]; a(); }", {"STATE 3f, th", "CALL0 a"}},
    };
    for (const auto &c : cases) {
        BodyResult r = Body(c.text);
        KETL_SKIP_IF_NOT_BUILT(r.outcome);
        EXPECT_EQ(r.outcome.err, "") << c.text;
        EXPECT_EQ(r.code, c.code) << c.text;
    }
}

TEST_F(StateTest, AThinkFunctionNotDeclaredYetIsDeclared) {
    BodyResult r = Body("[1, later] { }");
    KETL_SKIP_IF_NOT_BUILT(r.outcome);
    EXPECT_EQ(r.outcome.err, "");
    EXPECT_EQ(r.code, Lines{"STATE 1f, later"});
    // The lookup comes after the compile, so it finds what the think operand left behind: a
    // constant of function type whose scope is null, not tied to the body that first named it.
    KETL_def *later = KETL_PR_GetDef(nullptr, "later", nullptr, 0, 0, 0);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->type, type_function);
    EXPECT_TRUE(later->constant);
    EXPECT_EQ(later->scope, nullptr);
    KETL_FreeDef(later);
    // This parser-wide pointer has to be null again once the think operand is read. It is checked
    // here after a function was declared on the spot, and below after a type error.
    EXPECT_EQ(pr_assumetermtype, nullptr);
}

TEST_F(StateTest, PlainFrameDiagnostics) {
    Function("th");
    BodyResult comma = Body("[1 th] { }");
    KETL_SKIP_IF_NOT_BUILT(comma.outcome);
    EXPECT_TRUE(Has(comma.outcome.err, "warning: missing comma in state definition\n")) << comma.outcome.err;
    // A missing comma costs only a warning; the code equals that of "[1, th]".
    EXPECT_EQ(comma.code, Lines{"STATE 1f, th"});

    // A float variable is refused as think operand, although the literal 0 is accepted in
    // PlainFrames.
    BodyResult mismatch = Body("[1, x] { }");
    EXPECT_TRUE(mismatch.outcome.parseerror);
    EXPECT_TRUE(Has(mismatch.outcome.err, "error: Type mismatch: float, should be void()\n")) << mismatch.outcome.err;
    EXPECT_EQ(pr_assumetermtype, nullptr);
}

TEST_F(StateTest, CyclesUseCstateWhereTheTargetHasIt) {
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    BodyResult r = Body("[++ 1 .. 8] { }");
    KETL_SKIP_IF_NOT_BUILT(r.outcome);
    EXPECT_EQ(r.outcome.err, "");
    EXPECT_EQ(r.code, Lines{"CSTATE 1f, 8f"});
    // The instruction carries no sign of its own: the direction shows only in the operand order, 8
    // then 1. The "(w)" marker selects CWSTATE.
    BodyResult weapon = Body("[-- (w) 8 .. 1] { }");
    EXPECT_EQ(weapon.outcome.err, "");
    EXPECT_EQ(weapon.code, Lines{"CWSTATE 8f, 1f"});
    // A first bound in parentheses is no weapon marker.
    BodyResult bracketed = Body("[++ (x) .. 8] { }");
    KETL_SKIP_IF_NOT_BUILT(bracketed.outcome);
    EXPECT_EQ(bracketed.outcome.err, "");
    EXPECT_EQ(bracketed.code, Lines{"CSTATE x, 8f"});
}

// The emulated cycle: F is the entity's frame, loaded once.
TEST_F(StateTest, EmulatedCycleOverConstantsEmitsOnlyItsDirection) {
    BodyResult up = Body("[++ 1 .. 8] { }");
    KETL_SKIP_IF_NOT_BUILT(up.outcome);
    EXPECT_EQ(up.outcome.err, "");
    // Jumps count from their own instruction. Frame 3 skips to the ADD_F and becomes 4. Frame 8
    // becomes 9, exceeds the bound and is stored as 1. Frame 20 is out of range at the start, so
    // it is set to 1 and jumps to STATE without a step.
    EXPECT_EQ(up.code, (Lines{
                           "LOADF_F self, frame -> temp_0",
                           "LT_F temp_0, 1f -> temp_1",
                           "GT_F temp_0, 8f -> temp_2",
                           "OR_F temp_1, temp_2 -> temp_1",
                           "IFNOT temp_1, @3",
                           "STORE_F 1f, temp_0",
                           "GOTO @5",
                           "ADD_F temp_0, 1f -> temp_0",
                           "GT_F temp_0, 8f -> temp_1",
                           "IFNOT temp_1, @2",
                           "STORE_F 1f, temp_0",
                           "STATE temp_0, f",
                       }));

    // "++" over a backwards range reports it and still steps downwards.
    BodyResult backwards = Body("[++ 8 .. 1] { }");
    EXPECT_TRUE(Has(backwards.outcome.err, "error: Forwards State Cycle with backwards range\n"))
        << backwards.outcome.err;
    // Entry 1 is the first range test and entry 7 the step. Both are mirrored against the
    // ascending code, so frame 5 goes to 4.
    EXPECT_TRUE(Has(backwards.code[1], "GT_F temp_0, 8f")) << backwards.code[1];
    EXPECT_TRUE(Has(backwards.code[7], "SUB_F temp_0, 1f")) << backwards.code[7];
}

TEST_F(StateTest, EmulatedCycleWithAVariableBoundDecidesAtRunTime) {
    Global(type_float, "cycle_wrapped");
    BodyResult r = Body("[-- x .. 1] { }");
    KETL_SKIP_IF_NOT_BUILT(r.outcome);
    EXPECT_EQ(r.outcome.err, "");
    // The bounds choose the direction, not the written "--": with x at 0 the test 1 >= x holds and
    // the ascending half runs. With x at 4 and frame 1, the descending half steps to 0, stores 4
    // and sets cycle_wrapped to 1. Entering from outside the range also stores x but leaves
    // cycle_wrapped at 0.
    EXPECT_EQ(r.code, (Lines{
                          "LOADF_F self, frame -> temp_0",
                          "STORE_F 0f, cycle_wrapped",
                          "GE_F 1f, x -> temp_1",
                          "IFNOT temp_1, @13",
                          // ascending
                          "LT_F temp_0, x -> temp_1",
                          "GT_F temp_0, 1f -> temp_2",
                          "OR_F temp_1, temp_2 -> temp_1",
                          "IFNOT temp_1, @3",
                          "STORE_F x, temp_0",
                          "GOTO @6",
                          "ADD_F temp_0, 1f -> temp_0",
                          "GT_F temp_0, 1f -> temp_1",
                          "IFNOT temp_1, @3",
                          "STORE_F x, temp_0",
                          "STORE_F 1f, cycle_wrapped",
                          "GOTO @12",
                          // descending
                          "GT_F temp_0, x -> temp_1",
                          "LT_F temp_0, 1f -> temp_2",
                          "OR_F temp_1, temp_2 -> temp_1",
                          "IFNOT temp_1, @3",
                          "STORE_F x, temp_0",
                          "GOTO @6",
                          "SUB_F temp_0, 1f -> temp_0",
                          "LT_F temp_0, 1f -> temp_1",
                          "IFNOT temp_1, @3",
                          "STORE_F x, temp_0",
                          "STORE_F 1f, cycle_wrapped",
                          "STATE temp_0, f",
                      }));
}

TEST_F(StateTest, EmulatedCycleNeedsSelfAndTheFrameField) {
    // SetUp declares frame but no weaponframe, so the weapon form fails on the name lookup. The
    // marker is accepted in upper case too.
    BodyResult weapon = Body("[++ (W) 1 .. 2] { }");
    KETL_SKIP_IF_NOT_BUILT(weapon.outcome);
    EXPECT_TRUE(Has(weapon.outcome.err, "error: Unknown value \"weaponframe\"\n")) << weapon.outcome.err;
}

}  // namespace
