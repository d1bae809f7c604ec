// The potentially-uninitialised-variable check over hand-made function
// bodies: straight code, if/else arms, forward jumps, address taking,
// components and members, and branches made inside expressions.
#include <gtest/gtest.h>

#include <string>

#include "codegenfixture.h"

namespace {

class UninitTest : public ketltest::CodegenTest {
protected:
    void SetUp() override {
        CodegenTest::SetUp();
        EnterFunction("f");
        first = numstatements;
        a = Local(type_float, "a");
        b = Local(type_float, "b");
        cond = Local(type_float, "cond");
        // the condition and the operand b are set first in every body
        Line(1), Emit(OP_STORE_F, K(1), Ref(cond));
        Emit(OP_STORE_F, K(2), Ref(b));
    }
    // A constant operand.
    static KETL_sref K(float v) { return KETL_MakeFloatConst(v); }
    static void Line(int line) { pr_token_line_last = line; }
    // Runs the check over the body so far; what it printed.
    std::string Check(int *result = nullptr) {
        ketltest::Outcome o = Run([&] {
            int r = KETL_CheckUninitialised(first, numstatements);
            if (result) *result = r;
        });
        return o.err;
    }
    int first = 0;
    KETL_def *a = nullptr, *b = nullptr, *cond = nullptr;
};

TEST_F(UninitTest, AReadBeforeAnyWriteWarnsAtTheReadingLine) {
    Line(5), Emit(OP_ADD_F, Ref(a), Ref(b), Ref(b));
    Line(6), Emit(OP_STORE_F, K(0), Ref(a));
    int r = -1;
    EXPECT_EQ(Check(&r), "in function f (line 1),\ntest.qc:5: warning Z302: Potentially uninitialised variable a\n");
    EXPECT_EQ(r, 1);
}

TEST_F(UninitTest, AWriteBeforeTheReadOrAReturnEndsThePath) {
    Line(5), Emit(OP_STORE_F, K(0), Ref(a));
    Line(6), Emit(OP_ADD_F, Ref(a), Ref(b), Ref(b));
    Line(7), Emit(OP_RETURN, Ref(b));
    Emit(OP_ADD_F, Ref(cond), Ref(cond), Ref(cond));
    int r = -1;
    EXPECT_EQ(Check(&r), "");
    EXPECT_EQ(r, 0);
}

TEST_F(UninitTest, IfElseAssigningBothArmsInitialises) {
    // if (cond) a = 1; else a = 2; b = a;
    Emit(OP_IFNOT, Ref(cond), Jump(3));
    Emit(OP_STORE_F, K(1), Ref(a));
    Emit(OP_GOTO, Jump(2));
    Emit(OP_STORE_F, K(2), Ref(a));
    Line(9), Emit(OP_STORE_F, Ref(a), Ref(b));
    EXPECT_EQ(Check(), "");
}

TEST_F(UninitTest, IfWithoutElseOrOneArmOnlyWarnsAfterTheJoin) {
    // if (cond) a = 1; else b = 3; b = a;
    Emit(OP_IFNOT, Ref(cond), Jump(3));
    Emit(OP_STORE_F, K(1), Ref(a));
    Emit(OP_GOTO, Jump(2));
    Emit(OP_STORE_F, K(3), Ref(b));
    Line(9), Emit(OP_STORE_F, Ref(a), Ref(b));
    EXPECT_EQ(Check(), "in function f (line 1),\ntest.qc:9: warning Z302: Potentially uninitialised variable a\n");

    // if (cond) a = 1; b = a;  (a write inside the conditional part does not count)
    KETL_UngenerateStatements(first + 2);
    Emit(OP_IFNOT, Ref(cond), Jump(2));
    Emit(OP_STORE_F, K(1), Ref(a));
    Line(11), Emit(OP_STORE_F, Ref(a), Ref(b));
    EXPECT_EQ(Check(), "test.qc:11: warning Z302: Potentially uninitialised variable a\n");
}

TEST_F(UninitTest, ForwardGotosSkipTheirStatements) {
    // goto skip; a = 1; skip: b = a;
    Emit(OP_GOTO, Jump(2));
    Emit(OP_STORE_F, K(1), Ref(a));
    Line(12), Emit(OP_STORE_F, Ref(a), Ref(b));
    EXPECT_EQ(Check(), "in function f (line 1),\ntest.qc:12: warning Z302: Potentially uninitialised variable a\n");
}

TEST_F(UninitTest, BranchesMadeInsideExpressionsAreWalkedStraightThrough) {
    // cond && (a = 1); b = a;  -- the branch is flagged as an expression's own
    KETL_statement *st = Emit(OP_IFNOT, Ref(cond), Jump(2));
    st->flags = STF_EXPRESSIONBRANCH;
    Emit(OP_STORE_F, K(1), Ref(a));
    Emit(OP_STORE_F, Ref(a), Ref(b));
    EXPECT_EQ(Check(), "");
}

TEST_F(UninitTest, TakingTheAddressCountsAsInitialising) {
    Emit(OP_GLOBALADDRESS, Ref(a), K(0), Ref(b, 0, type_pointer));
    Emit(OP_STORE_F, Ref(a), Ref(b));
    EXPECT_EQ(Check(), "");
}

TEST_F(UninitTest, AVectorIsNamedByTheOneComponentRead) {
    KETL_def *v = Local(type_vector, "v");
    KETL_def *vx = KETL_PR_GetDef(nullptr, "v_x", pr_scope, 0, 0, 0);
    KETL_FreeDef(vx);
    ASSERT_NE(vx, nullptr);
    Line(20), Emit(OP_STORE_F, Ref(vx), Ref(b));
    Emit(OP_STORE_V, KETL_MakeVectorConst(0, 0, 0), Ref(v));   // the rest is written before it is read
    EXPECT_EQ(Check(), "in function f (line 1),\ntest.qc:20: warning Z302: Potentially uninitialised variable v_x\n");

    // a read of the whole vector names the vector
    KETL_UngenerateStatements(first + 2);
    Line(21), Emit(OP_STORE_V, Ref(v), Ref(v));
    EXPECT_EQ(Check(), "test.qc:21: warning Z302: Potentially uninitialised variable v\n");
}

TEST_F(UninitTest, AWriteOfPartOfTheVectorLeavesTheRestWatched) {
    KETL_def *v = Local(type_vector, "v");
    KETL_def *vy = KETL_PR_GetDef(nullptr, "v_y", pr_scope, 0, 0, 0);
    KETL_FreeDef(vy);
    Emit(OP_STORE_F, K(1), Ref(vy));   // only y is set
    Line(30), Emit(OP_ADD_V, Ref(v), Ref(v), Ref(v));
    EXPECT_EQ(Check(), "in function f (line 1),\ntest.qc:30: warning Z302: Potentially uninitialised variable v\n");
}

TEST_F(UninitTest, NeighbouringStorageIsNotTheWatchedVariable) {
    // a and b lie in separate definitions; only b is read
    Emit(OP_STORE_F, Ref(b), Ref(cond));
    Emit(OP_STORE_F, K(1), Ref(a));
    EXPECT_EQ(Check(), "");
}

TEST_F(UninitTest, ConstantsStaticsParametersAndArraysAreNotWatched) {
    KETL_def *arr = Local(type_float, "arr", 4);
    KETL_def *st = KETL_PR_GetDef(type_float, "st", pr_scope, 1, 0, GETDEF_STATIC);
    KETL_def *parm = KETL_PR_GetDef(type_float, "parm", pr_scope, 1, 0, GETDEF_PARAMETER);
    KETL_def *konst = KETL_PR_GetDef(type_float, "konst", pr_scope, 1, 0, GETDEF_CONST);
    for (KETL_def *d : {st, parm, konst}) KETL_FreeDef(d);
    for (KETL_def *d : {arr, st, parm, konst}) Emit(OP_STORE_F, Ref(d, 0, type_float), Ref(b));
    EXPECT_EQ(Check(), "");
}

TEST_F(UninitTest, NothingIsCheckedOnceErrorsWereCounted) {
    Emit(OP_STORE_F, Ref(a), Ref(b));
    pr_error_count = 1;
    int r = -1;
    EXPECT_EQ(Check(&r), "");
    EXPECT_EQ(r, 1);
    pr_error_count = 0;
}

TEST_F(UninitTest, PathWalkAnswers) {
    // the walk itself: a read, a write, a return, the end
    int s = numstatements;
    Emit(OP_ADD_F, Ref(a), Ref(b), Ref(b));   // s
    Emit(OP_STORE_F, K(1), Ref(a));            // s+1
    Emit(OP_DONE, nullsref);                   // s+2
    const uint32_t *w = a->symboldata;
    EXPECT_EQ(KETL_CheckOneUninitialised(s, s + 3, w, w + 1), s);
    EXPECT_EQ(KETL_CheckOneUninitialised(s + 1, s + 3, w, w + 1), -1);
    EXPECT_EQ(KETL_CheckOneUninitialised(s + 2, s + 3, w, w + 1), -2);
    EXPECT_EQ(KETL_CheckOneUninitialised(s + 3, s + 3, w, w + 1), 0);
}

}  // namespace
