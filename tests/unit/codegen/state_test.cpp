// The code generator's state at the compile end: every list freed, every
// count and setting back to its starting value, whatever the compile left.
#include <gtest/gtest.h>

#include "codegenfixture.h"

namespace {

// The test fills the generator's lists through its own calls where it can and by direct assignment
// elsewhere, then compares the globals after PostCompile.
class CodegenState : public ketltest::CodegenTest {};

TEST_F(CodegenState, TheCompileEndResetsEverything) {
    // Everything down to PostCompile moves the state away from its starting values. A check added
    // below needs its own change up here, or it passes without proving anything.
    KETL_function *f = EnterFunction("f");
    KETL_sref t = KETL_GetTemp(type_vector);
    KETL_GetAliasTemp(nullsref, type_float);
    KETL_PR_GotoStatement(Emit(OP_GOTO, Jump(0)), "l");
    KETL_GrowList(pr_labels, max_labels, 1, 8);
    // KETL_GrowList is told how many entries to make room for; the count of used entries is kept
    // apart and set by hand.
    num_labels = 1;
    KETL_PR_SimpleInitStatement(&pr_opcodes[OP_DONE], nullsref, nullsref, nullsref);
    KETL_GrowList(pr_breaks, max_breaks, 1, 8);
    KETL_GrowList(pr_continues, max_continues, 1, 8);
    num_breaks = num_continues = 1;
    KETL_MakeTranslateStringConst("x");
    tempsinfo[t.sym->ofs].locked = 1;
    KETL_MakeLocked(0, 3, t.sym);
    pr_ignoredeprecation = 1;
    (void)f;

    PostCompile();
    EXPECT_EQ(tempsinfo, nullptr);
    EXPECT_EQ(tempsused + tempsmax + tempslocked, 0);
    EXPECT_EQ(aliases, nullptr);
    EXPECT_EQ(allaliases, nullptr);
    EXPECT_EQ(pr_gotos, nullptr);
    EXPECT_EQ(pr_labels, nullptr);
    EXPECT_EQ(num_gotos + max_gotos + num_labels + max_labels, 0);
    EXPECT_EQ(initstatements, nullptr);
    EXPECT_EQ(numinitstatements + maxinitstatements, 0);
    EXPECT_EQ(pr_breaks, nullptr);
    EXPECT_EQ(pr_continues, nullptr);
    EXPECT_EQ(num_breaks + max_breaks + num_continues + max_continues, 0);
    EXPECT_EQ(dotranslate_count, 0);
    EXPECT_EQ(pr_ignoredeprecation, 0);
    // Runs after the last check, so nothing it sets up can hide what PostCompile left.
    PreCompile();
}

}  // namespace
