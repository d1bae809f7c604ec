// The function being compiled as one record: a body entered through the
// scope object starts with empty jump lists of its own, keeps the record,
// the locals chain and the assumed terms until it sets them, and gives the
// enclosing state back whole however it ends, its own lists freed.
#include <gtest/gtest.h>

#include <cstdlib>

#include "codegen.h"
#include "ketlhost.h"

namespace {

// The tests change the state of the function being compiled, held in pr_func, and check what
// KETL_FunctionScope and KETL_ResetFuncState make of it. The first fills an outer state, opens a
// scope, replaces everything inside it and compares the result with a copy taken beforehand, once
// for a normal end and once for an exception. The second resets a filled state and expects global
// scope. FillLists marks its lists with a statement number, so 7 identifies the outer lists and 9
// the inner ones.
class FuncStateTest : public ketltest::CompileTest {
protected:
    KETL_function outer{}, inner{};
    KETL_def outerlocal{}, innerlocal{};
    KETL_type assumed{};

    // Heap lists of one entry each, as the parser leaves them.
    static void FillLists(int statement) {
        // Any earlier pointers are overwritten without being freed, so call this only while the
        // lists are empty.
        pr_gotos = (KETL_label *)calloc(4, sizeof(KETL_label));
        pr_labels = (KETL_label *)calloc(4, sizeof(KETL_label));
        pr_breaks = (int *)calloc(4, sizeof(int));
        pr_continues = (int *)calloc(4, sizeof(int));
        pr_cases = (KETL_case *)calloc(4, sizeof(KETL_case));
        // Five lists with room for 4 and one entry each give the sums 20 and 5 checked later.
        max_gotos = max_labels = max_breaks = max_continues = max_cases = 4;
        num_gotos = num_labels = num_breaks = num_continues = num_cases = 1;
        pr_breaks[0] = pr_continues[0] = statement;
    }
};

TEST_F(FuncStateTest, ABodyGivesTheEnclosingStateBackHoweverItEnds) {
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "ended by a parse error" : "ended normally");
        pr_scope = &outer;
        pr_func.local_head.nextlocal = &outerlocal;
        pr_func.local_tail = &outerlocal;
        pr_assumetermtype = &assumed;
        pr_assumetermscope = &outer;
        pr_assumetermflags = 4;
        FillLists(7);
        // The copy is shallow: it holds the same list pointers, so the later comparisons prove
        // that the very same blocks came back, not equal copies.
        const KETL_FuncState before = pr_func;
        try {
            // Declared inside the try block, so its destructor has run on either path before the
            // checks below.
            KETL_FunctionScope scope;
            // The link to the saved state is what allows bodies to nest.
            EXPECT_EQ(pr_func.enclosing, &scope.saved);
            EXPECT_EQ(pr_scope, &outer);                 // until the body sets its record
            EXPECT_EQ(pr_func.local_head.nextlocal, &outerlocal);
            EXPECT_EQ(pr_assumetermtype, &assumed);
            EXPECT_EQ(pr_gotos, nullptr);
            EXPECT_EQ(pr_labels, nullptr);
            EXPECT_EQ(pr_breaks, nullptr);
            EXPECT_EQ(pr_continues, nullptr);
            EXPECT_EQ(pr_cases, nullptr);
            EXPECT_EQ(num_gotos + max_gotos + num_labels + max_labels + num_breaks + max_breaks + num_continues +
                          max_continues + num_cases + max_cases,
                      0);

            // The body's own state, lists included (freed when it ends).
            pr_scope = &inner;
            pr_func.local_head.nextlocal = &innerlocal;
            pr_func.local_tail = &innerlocal;
            pr_assumetermtype = nullptr;
            pr_assumetermscope = nullptr;
            pr_assumetermflags = 0;
            // The outer lists are not lost here, since the scope emptied the pointers and keeps
            // the old ones in saved.
            FillLists(9);
            if (fails) throw KETL_ParseAbort{};
        } catch (KETL_ParseAbort &) {
        }
        EXPECT_EQ(pr_func.enclosing, before.enclosing);
        EXPECT_EQ(pr_scope, &outer);
        EXPECT_EQ(pr_func.local_head.nextlocal, &outerlocal);
        EXPECT_EQ(pr_func.local_tail, &outerlocal);
        EXPECT_EQ(pr_assumetermtype, &assumed);
        EXPECT_EQ(pr_assumetermscope, &outer);
        EXPECT_EQ(pr_assumetermflags, 4u);
        EXPECT_EQ(pr_gotos, before.pr_gotos);
        EXPECT_EQ(pr_labels, before.pr_labels);
        EXPECT_EQ(pr_cases, before.pr_cases);
        // ASSERT stops the test here, because the lines below read through these pointers, which
        // would be freed memory if the inner lists had stayed.
        ASSERT_EQ(pr_breaks, before.pr_breaks);
        ASSERT_EQ(pr_continues, before.pr_continues);
        EXPECT_EQ(pr_breaks[0], 7);
        EXPECT_EQ(pr_continues[0], 7);
        EXPECT_EQ(num_gotos + num_labels + num_breaks + num_continues + num_cases, 5);
        EXPECT_EQ(max_gotos + max_labels + max_breaks + max_continues + max_cases, 20);
        // Empties the outer lists before the second round, where FillLists would otherwise
        // overwrite their pointers.
        KETL_ResetFuncState();
    }
}

TEST_F(FuncStateTest, TheResetLeavesGlobalScope) {
    pr_scope = &outer;
    pr_func.local_head.nextlocal = &outerlocal;
    pr_func.local_tail = &outerlocal;
    pr_assumetermtype = &assumed;
    FillLists(3);
    KETL_ResetFuncState();
    EXPECT_EQ(pr_scope, nullptr);
    EXPECT_EQ(pr_func.enclosing, nullptr);
    EXPECT_EQ(pr_func.local_head.nextlocal, nullptr);
    // An empty chain has its tail at its own head, not null; a tail left at outerlocal would
    // outlive the fixture that owns it.
    EXPECT_EQ(pr_func.local_tail, &pr_func.local_head);
    EXPECT_EQ(pr_assumetermtype, nullptr);
    EXPECT_EQ(pr_gotos, nullptr);
    EXPECT_EQ(pr_cases, nullptr);
    EXPECT_EQ(num_gotos + max_gotos + num_labels + max_labels + num_breaks + max_breaks + num_continues +
                  max_continues + num_cases + max_cases,
              0);
}

}  // namespace
