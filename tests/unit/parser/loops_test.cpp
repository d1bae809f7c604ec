// Conditionals and loops: the shape each form compiles to, constant
// conditions and the dead code they drop (unless a label lives in it), the
// negated if forms, compound jumps, and where break and continue land in
// nested loops; the for loop's init declarations, its update moved behind
// the body and the update's size limit.
#include <gtest/gtest.h>

#include <string>

#include "bodyfixture.h"

namespace {

using ketltest::BodyResult;
using ketltest::Lines;

class LoopTest : public ketltest::BodyTest {
protected:
    void SetUp() override {
        BodyTest::SetUp();
        x = Global(type_float, "x");
        Global(type_float, "y");
        Global(type_string, "s");
        Global(type_entity, "e");
        Function("a");
        Function("b");
    }

    // Compiles each case's body and compares its code; no message expected.
    struct Case {
        const char *text;
        Lines code;
    };
    void Check(const std::vector<Case> &cases) {
        for (const auto &c : cases) {
            BodyResult r = Body(c.text);
            if (!ketltest::NotBuiltPiece(r.outcome).empty()) {
                skipped = ketltest::NotBuiltPiece(r.outcome);
                return;
            }
            EXPECT_EQ(r.outcome.err, "") << c.text;
            EXPECT_EQ(r.code, c.code) << c.text;
        }
    }
    KETL_def *x = nullptr;
    std::string skipped;
};

#define KETL_SKIP_IF_SKIPPED()                                     \
    do {                                                           \
        if (!skipped.empty()) GTEST_SKIP() << "needs " << skipped; \
    } while (0)

TEST_F(LoopTest, IfShapes) {
    Check({
        {"{ if (x) a(); }", {"IFNOT x, @2", "CALL0 a"}},
        {"{ if (x) a(); else b(); }", {"IFNOT x, @3", "CALL0 a", "GOTO @2", "CALL0 b"}},
        {"{ if (x) { } b(); }", {"IFNOT x, @1", "CALL0 b"}},
        {"{ if (x) a(); else if (y) b(); }", {"IFNOT x, @3", "CALL0 a", "GOTO @3", "IFNOT y, @2", "CALL0 b"}},
        // Constant conditions emit no branch; dead code is dropped.
        {"{ if (0) { x = 1; } }", {}},
        {"{ if (1) a(); else b(); }", {"CALL0 a"}},
        {"{ if (0) a(); else b(); }", {"CALL0 b"}},
        {"{ if (\"\") a(); }", {"CALL0 a"}},
        {"{ if ('0 0 0') a(); }", {}},
        // A label keeps the skipped code, behind a jump over it.
        {"{ if (0) { lbl: x = 1; } }", {"GOTO @2", "STORE_F 1f, x"}},
        {"{ if (1) a(); else { lbl: b(); } }", {"CALL0 a", "GOTO @2", "CALL0 b"}},
    });
    KETL_SKIP_IF_SKIPPED();
}

TEST_F(LoopTest, NegatedIfForms) {
    ketlwarningaction[WARN_EXTENSIONSYNTAX] = WA_IGNORE;
    Check({
        {"{ if not (x) a(); }", {"IF x, @2", "CALL0 a"}},
        {"{ if not (0) a(); }", {"CALL0 a"}},
        // A string or float is negated and then tested as usual; an entity
        // is tested the other way round.
        {"{ if !(s) a(); }", {"NOT_S s -> temp_0", "IFNOT temp_0, @2", "CALL0 a"}},
        {"{ if !(e) a(); }", {"IF e, @2", "CALL0 a"}},
    });
    KETL_SKIP_IF_SKIPPED();
}

TEST_F(LoopTest, NegatedIfWarnings) {
    const struct {
        int target;
        const char *text;
        const char *warning;   // "" none
    } cases[] = {
        {TARGET_STANDARD, "{ if not (x) a(); }", "warning Z311: if not() is specific to zarnketl or hexen2\n"},
        {TARGET_HEXEN2, "{ if not (x) a(); }", ""},
        {TARGET_ZARNH2, "{ if not (x) a(); }", ""},
        {TARGET_STANDARD, "{ if !(x) a(); }", "warning Z311: if !() is specific to zarnketl\n"},
        {TARGET_HEXEN2, "{ if !(x) a(); }", "warning Z311: if !() is specific to zarnketl\n"},
    };
    for (const auto &c : cases) {
        KETL_OPCodeSetTarget(c.target, 0);
        BodyResult r = Body(c.text);
        KETL_SKIP_IF_NOT_BUILT(r.outcome);
        if (*c.warning)
            EXPECT_TRUE(Has(r.outcome.err, c.warning)) << c.text << ": " << r.outcome.err;
        else
            EXPECT_EQ(r.outcome.err, "") << c.text;
    }
}

TEST_F(LoopTest, CompoundJumps) {
    opt_compound_jumps = 0;
    Check({{"{ if (x) return; else b(); }", {"IFNOT x, @3", "RETURN", "GOTO @2", "CALL0 b"}}});
    KETL_SKIP_IF_SKIPPED();
    opt_compound_jumps = 1;
    optres_compound_jumps = 0;
    Check({
        // The branch goes straight to the else-part: no jump after the return.
        {"{ if (x) return; else b(); }", {"IFNOT x, @2", "RETURN", "CALL0 b"}},
        // Not when something else lands where the else-part begins.
        {"{ if (x) { if (y) a(); return; } else b(); }", {"IFNOT x, @4", "IFNOT y, @2", "CALL0 a", "RETURN", "CALL0 b"}},
        {"{ if (x) { if (y) return; } else b(); }", {"IFNOT x, @4", "IFNOT y, @2", "RETURN", "GOTO @2", "CALL0 b"}},
    });
    EXPECT_EQ(optres_compound_jumps, 2);
}

TEST_F(LoopTest, LoopShapes) {
    Check({
        {"{ while (x) a(); }", {"IFNOT x, @3", "CALL0 a", "GOTO @-2"}},
        {"{ until (x) a(); }", {"IF x, @3", "CALL0 a", "GOTO @-2"}},
        // while (1) has no condition code; while (0) compiles its body behind a jump.
        {"{ while (1) { a(); break; } b(); }", {"CALL0 a", "GOTO @2", "GOTO @-2", "CALL0 b"}},
        {"{ while (0) a(); }", {"GOTO @3", "CALL0 a", "GOTO @-2"}},
        {"{ until (0) a(); }", {"CALL0 a", "GOTO @-1"}},
        {"{ do a(); while (x); }", {"CALL0 a", "IF x, @-1"}},
        {"{ do a(); until (x); }", {"CALL0 a", "IFNOT x, @-1"}},
        {"{ do a(); while (1); }", {"CALL0 a", "GOTO @-1"}},
        {"{ do a(); while (0); b(); }", {"CALL0 a", "CALL0 b"}},
        {"{ loop a(); }", {"CALL0 a", "GOTO @-1"}},
        {"{ for (;;) a(); }", {"CALL0 a", "GOTO @-1"}},
        {"{ for (;;) ; }", {"GOTO"}},   // to itself
        {"{ for (x = 0; x < 3; x = x + 1) a(); }",
         {"STORE_F 0f, x", "LT_F x, 3f -> temp_0", "IFNOT temp_0, @4", "CALL0 a", "ADD_F x, 1f -> x", "GOTO @-4"}},
    });
    KETL_SKIP_IF_SKIPPED();
}

TEST_F(LoopTest, BreakAndContinueInNestedLoops) {
    Check({
        // continue in a do loop goes to the condition, not to the top of the body.
        {"{ do { if (y) continue; a(); } while (x); }", {"IFNOT y, @2", "GOTO @2", "CALL0 a", "IF x, @-3"}},
        // continue in a for loop runs the update.
        {"{ for (;; x = x + 1) { continue; } }", {"GOTO @1", "ADD_F x, 1f -> x", "GOTO @-2"}},
        // Each loop claims only its own breaks and continues.
        {"{ while (x) { while (y) { break; continue; } break; continue; } b(); }",
         {"IFNOT x, @8", "IFNOT y, @4", "GOTO @3", "GOTO @-2", "GOTO @-3", "GOTO @3", "GOTO @-6", "GOTO @-7",
          "CALL0 b"}},
        {"{ loop { if (x) break; a(); } }", {"IFNOT x, @2", "GOTO @3", "CALL0 a", "GOTO @-3"}},
    });
    KETL_SKIP_IF_SKIPPED();
}

TEST_F(LoopTest, ForInitDeclaresLocalsThatEndWithTheLoop) {
    BodyResult r = Body("{ for (float i = 1, j = 10; i < j; i = i + 1) a(); }");
    KETL_SKIP_IF_NOT_BUILT(r.outcome);
    EXPECT_EQ(r.outcome.err, "");
    EXPECT_EQ(r.code, (Lines{"STORE_F 1f, i", "STORE_F 10f, j", "LT_F i, j -> temp_0", "IFNOT temp_0, @4", "CALL0 a",
                             "ADD_F i, 1f -> i", "GOTO @-4"}));
    // j was declared with the type of the declaration before it, in the function.
    ASSERT_GE(r.code.size(), 2u);
    KETL_def *j = r.f->parked[1].b.sym;
    EXPECT_EQ(j->type, type_float);
    EXPECT_EQ(j->scope, r.f);
    EXPECT_TRUE(j->flags & DEFF_HIDDEN);

    BodyResult after = Body("{ for (float i = 0; i < 1; i = i + 1) a(); i = 2; }");
    EXPECT_TRUE(Has(after.outcome.err, "error: Unknown value \"i\"")) << after.outcome.err;
}

// The update is held in a buffer of 256 statements: one that compiles to
// more is refused.
TEST_F(LoopTest, UpdateSizeLimit) {
    int lastsize = -1;
    for (int terms = 250; terms < 270; terms++) {
        std::string update = "y = x";
        for (int t = 1; t < terms; t++) update += " * x";
        BodyResult r = Body("{ for (;; " + update + ") ; }");
        KETL_SKIP_IF_NOT_BUILT(r.outcome);
        if (r.f) {
            lastsize = (int)r.code.size() - 1;   // without the GOTO back
            ASSERT_LE(lastsize, KETL_MAX_FORUPDATE);
            continue;
        }
        EXPECT_TRUE(Has(r.outcome.err, "error: Update expression too large\n")) << r.outcome.err;
        EXPECT_EQ(lastsize, KETL_MAX_FORUPDATE);
        return;
    }
    FAIL() << "no update was too large";
}

TEST_F(LoopTest, LoopErrors) {
    const struct {
        const char *text;
        const char *message;
    } cases[] = {
        {"{ while x a(); }", "error: expected (, found x\n"},
        {"{ do a(); x; }", "error: expected while, found x\n"},
        {"{ do a(); while (x) b(); }", "error: expected ;, found b\n"},
        {"{ for (x = 0) a(); }", "error: expected ;, found )\n"},
        {"{ if (x a(); }", "error: expected ), found a\n"},
    };
    for (const auto &c : cases) {
        BodyResult r = Body(c.text);
        KETL_SKIP_IF_NOT_BUILT(r.outcome);
        EXPECT_TRUE(Has(r.outcome.err, c.message)) << c.text << ": " << r.outcome.err;
        EXPECT_EQ(conditional, 0) << c.text;
    }
}

}  // namespace
