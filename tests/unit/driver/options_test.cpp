// Option state from the command line: limits and "ketl.cfg", defaults,
// optimisation levels, targets, -std= modes, -W forms, -K/-F switches, the
// other switches and their warnings, and the option tables themselves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "ketlhost.h"
#include "codegen.h"
#include "lex.h"
#include "parser.h"
#include "testutil.h"

namespace {

// Fixture that runs each test in a temporary directory of its own, so the only ketl.cfg that can
// affect a test is one it writes itself. Apply feeds an argument list through the option setup and
// returns the text printed to stderr; the tests then read the option globals directly. Apply may
// be called several times in one test, with NextCompile in between where state outside the option
// setup has to be cleared as well.
class OptionsTest : public ketltest::CompileTest {
protected:
    void SetUp() override {
        compile.Start(1 << 22);
        char buf[4096];
        // The old directory must be known before the chdir below, since TearDown goes back to it.
        // A failed ASSERT leaves SetUp at once, so a test does not run in the wrong place.
        ASSERT_NE(getcwd(buf, sizeof(buf)), nullptr);
        oldcwd_ = buf;
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        // Warnings raised during option setup carry this name, which is where the "cmdline:0:"
        // that Warn expects comes from.
        s_filen = "cmdline";
    }
    void TearDown() override {
        // Leaves the temporary directory while dir_ still exists; the fixture's members are
        // destroyed after TearDown.
        EXPECT_EQ(chdir(oldcwd_.c_str()), 0);
        CompileTest::TearDown();
    }
    // The next compile of a run starts from nothing the last one left.
    void NextCompile() {
        // The finished compile is closed before a new one is opened, and the name is set again
        // because the warnings of the next Apply need it.
        PostCompile();
        PreCompile();
        s_filen = "cmdline";
    }

    // Runs the option setup of one compile on the arguments (after the
    // program name) and returns what it printed.
    std::string Apply(std::initializer_list<const char *> args) {
        // The arguments are copied into strings of the fixture because argv needs writable char
        // pointers. Element 0 stands for the program name.
        argstore_.assign(1, "zarnketl");
        for (const char *a : args) argstore_.push_back(a);
        argv_.clear();
        // Pointers are taken after the last push_back to argstore_. Taking them earlier would
        // leave them dangling when the vector grows and moves its strings.
        for (std::string &s : argstore_) argv_.push_back(&s[0]);
        // Ends the array as a real argv does; myargc is taken from argstore_ and so does not count
        // it.
        argv_.push_back(nullptr);
        myargc = (int)argstore_.size();
        myargv = argv_.data();
        testing::internal::CaptureStderr();
        // Limits come first, then the flag table defaults, then the switches on top of them.
        // parseonly is cleared by hand so that a -Tparse from an earlier Apply in the same test
        // does not carry over.
        KETL_SetLimits();
        KETL_ResetCompilerFlags();
        parseonly = 0;
        KETL_SetDefaultProperties();
        return testing::internal::GetCapturedStderr();
    }

    // The line number is 0 because a command line has no source line. Comparing whole strings also
    // proves that nothing else was printed.
    static std::string Warn(const std::string &text) { return "cmdline:0: warning: " + text + "\n"; }

    // Returns null for an undefined macro and "" for one defined without a value. EXPECT_STREQ
    // tells the two apart, so tests can check for either.
    static const char *MacroValue(const char *name) {
        PrecompilerConstant *c = KETL_PR_CheckCompConstDefined(name);
        return c ? c->value : nullptr;
    }

    ketltest::TempDir dir_;
    std::string oldcwd_;
    // Backing store for argv_, and myargv points into argv_. Both are members so that myargv stays
    // valid after Apply returns; the next Apply replaces their contents.
    std::vector<std::string> argstore_;
    std::vector<char *> argv_;
};

// ---- limits and "ketl.cfg"

TEST_F(OptionsTest, LimitDefaults) {
    // The test directory holds no ketl.cfg here, so these are the built-in values.
    EXPECT_EQ(Apply({}), "");
    EXPECT_EQ(MAX_REGS, 2097152);
    EXPECT_EQ(MAX_STRINGS, 2097152);
    EXPECT_EQ(MAX_GLOBALS, 131072);
    EXPECT_EQ(MAX_FIELDS, 8192);
    EXPECT_EQ(MAX_STATEMENTS, 1048576);
    EXPECT_EQ(MAX_FUNCTIONS, 32768);
    EXPECT_EQ(maxtypeinfos, 65536);
    // The default of 0 lies below the bound of 100 that the -max_temps switch has in the next
    // test, so the bound applies to a given value and not to the default.
    EXPECT_EQ(max_temps, 0);
    EXPECT_EQ(MAX_CONSTANTS, 4096);
}

TEST_F(OptionsTest, LimitSwitchesAreRaisedToTheirLowerBounds) {
    struct LimitCase {
        const char *parm;
        int *value;
        // What a value that is too low is raised to. It differs per switch, from 0 for fields up
        // to 100 for registers, strings, types, temps and macros.
        int bound;
    } cases[] = {
        {"-max_regs", &MAX_REGS, 100}, {"-max_strings", &MAX_STRINGS, 100},
        {"-max_globals", &MAX_GLOBALS, 64}, {"-max_fields", &MAX_FIELDS, 0},
        {"-max_statements", &MAX_STATEMENTS, 1}, {"-max_functions", &MAX_FUNCTIONS, 1},
        {"-max_types", &maxtypeinfos, 100}, {"-max_temps", &max_temps, 100},
        {"-max_macros", &MAX_CONSTANTS, 100},
    };
    // Each switch runs twice: -5 lies below every bound in the table and must come out as the
    // bound, while 5000 lies above them all and must be taken as it is.
    for (const LimitCase &c : cases) {
        EXPECT_EQ(Apply({c.parm, "-5"}), "") << c.parm;
        EXPECT_EQ(*c.value, c.bound) << c.parm;
        NextCompile();
        EXPECT_EQ(Apply({c.parm, "5000"}), "") << c.parm;
        EXPECT_EQ(*c.value, 5000) << c.parm;
        NextCompile();
    }
}

// On the switch, 10 is raised to 64. In the file the same 10 stays 10, and it also beats the 5000
// given by the switch, so the file has the last word.
TEST_F(OptionsTest, MaxGlobalsSwitchBoundedButConfigFileIsNot) {
    Apply({"-max_globals", "10"});
    EXPECT_EQ(MAX_GLOBALS, 64);
    dir_.write("ketl.cfg", "MAX_GLOBALS 10\n");
    EXPECT_EQ(Apply({"-max_globals", "5000"}), "");
    EXPECT_EQ(MAX_GLOBALS, 10);
}

TEST_F(OptionsTest, ConfigFileSetsEveryKey) {
    // Several pairs may share a line, and both comment styles are skipped. The key for
    // MAX_CONSTANTS is plain CONSTANTS, without the prefix the others have.
    dir_.write("ketl.cfg",
               "// limits\nMAX_REGS 1000 MAX_STRINGS 2000\nMAX_GLOBALS 3000 MAX_FIELDS 4\n"
               "MAX_STATEMENTS 5 MAX_FUNCTIONS 6 /* types */ MAX_TYPES 7 MAX_TEMPS 8\nCONSTANTS 9\n");
    EXPECT_EQ(Apply({}), "");
    EXPECT_EQ(MAX_REGS, 1000);
    EXPECT_EQ(MAX_STRINGS, 2000);
    EXPECT_EQ(MAX_GLOBALS, 3000);
    EXPECT_EQ(MAX_FIELDS, 4);
    EXPECT_EQ(MAX_STATEMENTS, 5);
    EXPECT_EQ(MAX_FUNCTIONS, 6);
    // The 7 here, the 8 for temps and the 9 for constants all lie below the 100 that their
    // switches enforce, which shows again that file values are not bounded.
    EXPECT_EQ(maxtypeinfos, 7);
    EXPECT_EQ(max_temps, 8);
    EXPECT_EQ(MAX_CONSTANTS, 9);
}

TEST_F(OptionsTest, ConfigFileBadTokensAreReportedAndSkipped) {
    // Keys are matched by case, so the lower-case max_regs sets nothing and MAX_REGS keeps its
    // default. Reading goes on after a bad token, which is why MAX_FIELDS still gets its 12.
    dir_.write("ketl.cfg", "max_regs 5 MAX_FIELDS 12 bogus MAX_GLOBALS");
    EXPECT_EQ(Apply({}), "Bad token in ketl.cfg file\nBad token in ketl.cfg file\nBad token in ketl.cfg file\n");
    EXPECT_EQ(MAX_REGS, 2097152);
    EXPECT_EQ(MAX_FIELDS, 12);
    EXPECT_EQ(MAX_GLOBALS, 131072);  // key without a value at the end of the file
}

TEST_F(OptionsTest, LimitSwitchWithoutValue) {
    // A limit switch as the last argument has no value to read: it warns and the default stays in
    // place.
    EXPECT_EQ(Apply({"-max_regs"}), Warn("Missing value for -max_regs arg"));
    EXPECT_EQ(MAX_REGS, 2097152);
    // a value is skipped by the scan rather than taken as a source file
    EXPECT_EQ(Apply({"-max_fields", "7"}), "");
    EXPECT_EQ(numsourcefiles, 0);
}

// ---- defaults

TEST_F(OptionsTest, DefaultsWithoutSwitches) {
    EXPECT_EQ(Apply({}), "");
    // Pairs each global with the value it must have when no switch is given. The name is there for
    // the failure message.
    struct SwitchCase {
        const char *name;
        int *value;
        int expected;
    } cases[] = {
        {"keyword_asm", &keyword_asm, 1}, {"keyword_int", &keyword_int, 1},
        {"keyword_double", &keyword_double, 0}, {"keyword_unsigned", &keyword_unsigned, 1},
        {"keyword_thinktime", &keyword_thinktime, 0}, {"keyword_loop", &keyword_loop, 0},
        {"keyword_using", &keyword_using, 0}, {"keyword_weak", &keyword_weak, 1},
        {"flag_acc", &flag_acc, 0}, {"keywords_coexist", &keywords_coexist, 1},
        {"flag_ifvector", &flag_ifvector, 1}, {"flag_vectorlogic", &flag_vectorlogic, 1},
        {"flag_boundchecks", &flag_boundchecks, 1}, {"flag_qcfuncs", &flag_qcfuncs, 1},
        {"flag_cpriority", &flag_cpriority, 0}, {"flag_undefwordsize", &flag_undefwordsize, 0},
        {"opt_assignments", &opt_assignments, 1}, {"opt_shortenifnots", &opt_shortenifnots, 1},
        {"opt_overlaptemps", &opt_overlaptemps, 1}, {"opt_locals", &opt_locals, 0},
        {"opt_constant_names", &opt_constant_names, 0}, {"opt_vectorcalls", &opt_vectorcalls, 0},
        {"verbose", &verbose, 0}, {"ketl_nopragmaoptimise", &ketl_nopragmaoptimise, 0},
        {"parseonly", &parseonly, 0}, {"defaultstatic", &defaultstatic, 0},
    };
    for (const SwitchCase &c : cases) EXPECT_EQ(*c.value, c.expected) << c.name;
    EXPECT_EQ(ketl_targetformat, TARGET_STANDARD);
    EXPECT_EQ(ketl_framerate, 0.0f);
    EXPECT_STREQ(ketlmsourcedir, "");
    // The empty string means defined without a value. An undefined macro would give null and fail
    // the comparison.
    EXPECT_STREQ(MacroValue("ZARNKETL"), "");
    EXPECT_STREQ(MacroValue("__ZARNKETL__"), "");
}

TEST_F(OptionsTest, DefaultWarningActions) {
    Apply({});
    for (int w = 0; w < KETL_NUM_DIAGNOSTICS; w++) {
        // An action of 0 is off, 1 is a warning and 2 is an error. Numbers up to WARN_MAX start as
        // warnings and those above it as errors, apart from the exceptions below.
        int expected = w <= WARN_MAX ? 1 : 2;
        for (int off : {6, 12, 20, 32, 46, 49, 52, 57, 61, 64, 65, 66, 72, 75, 82})
            if (w == off) expected = 0;
        // These two start as errors, whatever the range rule says.
        if (w == 13 || w == 83) expected = 2;
        EXPECT_EQ(ketlwarningaction[w], expected) << w;
    }
}

TEST_F(OptionsTest, StateIsRebuiltOnEveryCall) {
    // Each switch here changes a different piece of state. The second Apply follows without
    // NextCompile, so it is the option setup itself that has to undo them.
    Apply({"-Wnone", "-O3", "-Kno-asm", "-v", "-src", "dir", "-h2"});
    EXPECT_EQ(ketlwarningaction[WARN_NOTREFERENCED], 0);
    Apply({});
    EXPECT_EQ(ketlwarningaction[WARN_NOTREFERENCED], 1);
    EXPECT_EQ(opt_locals, 0);
    EXPECT_EQ(ketl_nopragmaoptimise, 0);
    EXPECT_EQ(keyword_asm, 1);
    EXPECT_EQ(verbose, 0);
    EXPECT_STREQ(ketlmsourcedir, "");
    EXPECT_EQ(ketl_targetformat, TARGET_STANDARD);
    // A Hexen II target such as -h2 turns this warning off, so it must be back on once the target
    // is the standard one again.
    EXPECT_EQ(ketlwarningaction[WARN_FRAMEMACROCASE], 1);
}

// ---- optimisation levels

TEST_F(OptionsTest, EachOptimisationLevel) {
    struct LevelCase {
        const char *arg;
        int level;
    } cases[] = {{"-O0", 0}, {"-O1", 1}, {"-O2", 2}, {"-O3", 3}};
    for (const LevelCase &c : cases) {
        Apply({c.arg});
        // A null enabled pointer ends the table. A row must be on exactly when its own level is at
        // most the level asked for: with -O2, rows of level 1 and 2 are on and rows of level 3 are
        // off.
        for (int i = 0; optimisations[i].enabled; i++)
            EXPECT_EQ(*optimisations[i].enabled, optimisations[i].optimisationlevel <= c.level)
                << c.arg << " " << optimisations[i].fullname;
        NextCompile();
    }
    Apply({"-O1"});
    // Set by -O switches and 0 by default. The two checks below show a level 1 row that is on and
    // a row above level 1 that stays off.
    EXPECT_EQ(ketl_nopragmaoptimise, 1);
    EXPECT_EQ(opt_locals, 1);
    EXPECT_EQ(opt_constant_names, 0);
}

TEST_F(OptionsTest, LevelFourIsNoLevel) {
    // The levels stop at 3, so -O4 is looked up as a name, fails and changes nothing. A named
    // optimisation can still be added to a level, as the second call does; uf is an abbreviation
    // from the table.
    EXPECT_EQ(Apply({"-O4"}), Warn("Unrecognised optimisation parameter (-O4)"));
    EXPECT_EQ(opt_vectorcalls, 0);
    EXPECT_EQ(opt_assignments, 1);  // table defaults stay
    EXPECT_EQ(Apply({"-O3", "-Ovectorcalls", "-Ouf"}), "");
    EXPECT_EQ(opt_vectorcalls, 1);
    EXPECT_EQ(opt_stripunusedfields, 1);
}

TEST_F(OptionsTest, LevelThenNamedOptimisationOff) {
    Apply({"-O2", "-Ono-locals"});
    for (int i = 0; optimisations[i].enabled; i++) {
        // The named switch is applied on top of the level, so the result is the -O2 set minus one
        // row. The row is recognised by the address of its flag rather than by its name.
        bool expected = optimisations[i].optimisationlevel <= 2 && optimisations[i].enabled != &opt_locals;
        EXPECT_EQ(*optimisations[i].enabled != 0, expected) << optimisations[i].fullname;
    }
}

TEST_F(OptionsTest, LevelsAreTriedFromZeroUp) {
    // With both levels given the result is that of -O0, which leaves every row off. It follows
    // that no row of the table has level 0, since such a row would be on.
    Apply({"-O3", "-O0"});
    for (int i = 0; optimisations[i].enabled; i++) EXPECT_EQ(*optimisations[i].enabled, 0) << optimisations[i].fullname;
}

TEST_F(OptionsTest, NamedOptimisations) {
    // Names match without regard to case, by abbreviation (cs, t) or by longer name, and a "no-"
    // prefix in either case turns the row off.
    EXPECT_EQ(Apply({"-Olocals", "-OCS", "-Ono-t", "-ONO-SHORTENIFS", "-Ooverlap-locals"}), "");
    EXPECT_EQ(opt_locals, 1);
    EXPECT_EQ(opt_constant_names_strings, 1);
    EXPECT_EQ(opt_assignments, 0);
    EXPECT_EQ(opt_shortenifnots, 0);
    EXPECT_EQ(opt_locals_overlapping, 1);
    EXPECT_EQ(ketl_nopragmaoptimise, 1);
    // A bare -O has an empty name, which matches no row and is warned about. The scan goes on and
    // the next switch still takes effect.
    EXPECT_EQ(Apply({"-O", "-Ono-overlap-locals"}), Warn("Unrecognised optimisation parameter (-O)"));
    EXPECT_EQ(opt_locals_overlapping, 0);
}

// ---- targets

TEST_F(OptionsTest, TargetSwitches) {
    struct TargetCase {
        const char *arg;
        int format;
        // True where the target must also switch on thinktime, until and loop, which are off by
        // default.
        bool h2keywords;
    } cases[] = {
        {"-h2", TARGET_HEXEN2, true}, {"-zarn", TARGET_ZARN, false}, {"-zarnh2", TARGET_ZARNH2, true},
        {"-dp", TARGET_DARKPLACES, false}, {"-Tzarn_6614", TARGET_ZARN, false}, {"-Tuhexen2", TARGET_UHEXEN2, true},
    };
    for (const TargetCase &c : cases) {
        EXPECT_EQ(Apply({c.arg}), "") << c.arg;
        EXPECT_EQ(ketl_targetformat, c.format) << c.arg;
        EXPECT_EQ(keyword_thinktime, c.h2keywords) << c.arg;
        EXPECT_EQ(keyword_until, c.h2keywords) << c.arg;
        EXPECT_EQ(keyword_loop, c.h2keywords) << c.arg;
        NextCompile();
    }
    Apply({"-h2"});
    EXPECT_EQ(ketlwarningaction[WARN_FRAMEMACROCASE], 0);
    EXPECT_EQ(ketl_targetversion, 0u);
    Apply({"-dp"});
    EXPECT_EQ(flag_undefwordsize, 1);
    EXPECT_EQ(ketl_targetversion, 0u);
    Apply({"-h2", "-zarn"});  // the first in the fixed order wins
    EXPECT_EQ(ketl_targetformat, TARGET_HEXEN2);
}

TEST_F(OptionsTest, TargetParseAndUnknownTargets) {
    // -T also accepts parse, which sets parseonly. Apply clears parseonly before the setup, so the
    // 1 can only come from this switch.
    EXPECT_EQ(Apply({"-Tparse"}), "");
    EXPECT_EQ(parseonly, 1);
    // An unknown name keeps the standard target, whereas a known target with an unknown revision
    // is accepted at revision 0 with a warning.
    EXPECT_EQ(Apply({"-Tfoo"}), Warn("Unrecognised target parameter (-Tfoo)"));
    EXPECT_EQ(ketl_targetformat, TARGET_STANDARD);
    EXPECT_EQ(Apply({"-Tqs_3"}), Warn("target revision 3 is unknown, assuming revision 0"));
}

TEST_F(OptionsTest, KetlxSwitchAnywhereSilencesItsWarnings) {
    // Both warnings are silenced as a side effect of the flag. WARN_DENORMAL is an error by
    // default, so the change here is from 2 to 0. The second call shows that letter case does not
    // matter.
    Apply({"-Fketlx"});
    EXPECT_EQ(ketlwarningaction[WARN_DENORMAL], 0);
    EXPECT_EQ(ketlwarningaction[WARN_IMPLICITCAST], 0);
    EXPECT_EQ(flag_ketlx, 1);
    Apply({"-FKETLX"});
    EXPECT_EQ(ketlwarningaction[WARN_DENORMAL], 0);
}

// ---- -std= modes

TEST_F(OptionsTest, StdModes) {
    struct StdCase {
        const char *arg;
        // Switches that must be exactly 1 and exactly 0 in this mode. The lists are samples: a
        // switch in neither list is not checked for that mode.
        std::vector<int *> on, off;
    } cases[] = {
        {"-std=c99",
         {&keyword_auto, &keyword_short, &keyword_double, &keyword_goto, &flag_ILP32, &opt_logicops, &flag_cpriority,
          &flag_assume_integer, &flag_iffloat, &pr_subscopedlocals},
         {&keyword_asm, &keyword_string, &keyword_entity, &keyword_class, &keyword_inline, &flag_qcfuncs,
          &flag_macroinstrings, &flag_boundchecks}},
        {"-STD=C", {&keyword_long, &flag_assume_double}, {&keyword_integer, &keyword_thinktime}},
        {"-std=C++", {&keyword_inline, &keyword_class, &keyword_char}, {&keyword_accessor, &flag_qcfuncs}},
        {"-std=ketlx", {&flag_ketlx, &keyword_asm}, {}},
        {"-std=preketl", {&flag_hashonly, &flag_macroinstrings}, {}},
        {"-std=reacc", {&flag_acc}, {&flag_macroinstrings}},
        {"-std=briskketl", {&keyword_state}, {&flag_macroinstrings}},
        {"-std=zarnketl", {&keyword_asm, &flag_qcfuncs}, {&keyword_state, &flag_acc}},
        {"-std=ketl",
         {&keyword_local, &keyword_unsigned},
         {&flag_vectorlogic, &flag_ifvector, &keyword_goto, &keyword_float, &keyword_switch, &keyword_weak,
          &keyword_wrap, &keyword_int, &keyword_const}},
        {"-std=id", {&keyword_local}, {&keyword_for, &keyword_entity}},
        {"-std=hcc",
         {&keyword_loop, &keyword_until, &keyword_thinktime, &keyword_break, &keyword_switch},
         {&flag_vectorlogic, &flag_macroinstrings, &keyword_for, &keyword_float, &keyword_weak}},
        {"-std=hexenc", {&keyword_case}, {&keyword_goto}},
        {"-std=gmketl",
         {&flag_allowuninit, &flag_attributes, &flag_dblstarexp, &flag_reciprocalmaths, &flag_undefwordsize,
          &keyword_enum, &keyword_static, &keyword_var, &keyword_noref},
         {&flag_boundchecks, &keyword_asm, &keyword_float, &keyword_int, &keyword_struct}},
    };
    // Each mode must be accepted silently and starts from a fresh compile, so nothing can be left
    // over from the mode before it.
    for (const StdCase &c : cases) {
        EXPECT_EQ(Apply({c.arg}), "") << c.arg;
        for (int *p : c.on) EXPECT_EQ(*p, 1) << c.arg;
        for (int *p : c.off) EXPECT_EQ(*p, 0) << c.arg;
        NextCompile();
    }
}

TEST_F(OptionsTest, StdModeWarningsAndFrameRate) {
    // C modes move warnings in all directions. WARN_UNINITIALISED is number 12, off by default and
    // on here; three others become errors and three are turned off.
    Apply({"-std=c11"});
    EXPECT_EQ(ketlwarningaction[WARN_UNINITIALISED], 1);
    EXPECT_EQ(ketlwarningaction[WARN_TOOFEWPARAMS], 2);
    EXPECT_EQ(ketlwarningaction[WARN_K101], 2);
    EXPECT_EQ(ketlwarningaction[WARN_ASSIGNCONST], 2);
    EXPECT_EQ(ketlwarningaction[WARN_NOEFFECT], 0);
    EXPECT_EQ(ketlwarningaction[WARN_OCTAL], 0);
    EXPECT_EQ(ketlwarningaction[WARN_SHADOW], 0);
    Apply({"-std=ketlx"});
    EXPECT_EQ(ketlwarningaction[WARN_DENORMAL], 0);
    EXPECT_EQ(ketlwarningaction[WARN_IMPLICITCAST], 0);
    Apply({"-std=ketl"});
    EXPECT_EQ(ketlwarningaction[WARN_UNNAMEDPARAM], 2);
    Apply({"-std=hcc"});
    // The hcc mode brings a frame rate of its own, while the default is 0.
    EXPECT_EQ(ketl_framerate, 20.0f);
    Apply({"-std=gmketl"});
    for (int w : {6, 12, 21, 62, 63, 66, 74, 78, 79, 85, 91, 92, 15}) EXPECT_EQ(ketlwarningaction[w], 0) << w;
    EXPECT_EQ(ketlwarningaction[WARN_ASSIGNCONST], 2);
}

TEST_F(OptionsTest, StdCModeMacros) {
    struct MacroCase {
        const char *arg;
        // The modes without a year, C and c++, leave __STDC_VERSION__ undefined. Comparing null
        // with null passes in EXPECT_STREQ, so one check serves both kinds.
        const char *version;  // null: not defined
        bool cplusplus;
    } cases[] = {
        {"-std=c89", "199409L", false}, {"-std=c90", "199409L", false}, {"-std=c99", "199901L", false},
        {"-std=c11", "201112L", false}, {"-std=c17", "201710L", false}, {"-std=c23", "202311L", false},
        {"-std=C", nullptr, false},     {"-std=c++", nullptr, true},
    };
    for (const MacroCase &c : cases) {
        Apply({c.arg});
        EXPECT_STREQ(MacroValue("__STDC_HOSTED__"), "0") << c.arg;
        EXPECT_STREQ(MacroValue("__STDC_VERSION__"), c.version) << c.arg;
        // These four exist in every C mode. Their value is the version text, "199901L" for c99 for
        // example, and empty where the mode has no version.
        for (const char *m : {"__STDC_NO_THREADS__", "__STDC_NO_ATOMICS__", "__STDC_NO_COMPLEX__", "__STDC_NO_VLA__"})
            EXPECT_STREQ(MacroValue(m), c.version ? c.version : "") << c.arg << " " << m;
        EXPECT_EQ(MacroValue("__cplusplus") != nullptr, c.cplusplus) << c.arg;
        NextCompile();
    }
    // Outside the C modes the macros must be missing altogether.
    Apply({"-std=ketl"});
    EXPECT_EQ(MacroValue("__STDC_HOSTED__"), nullptr);
}

TEST_F(OptionsTest, StdResetsSwitchesSetBeforeIt) {
    // Order matters: -std= sets the switches anew, so the two before it are lost and -Fcpriority
    // after it survives.
    Apply({"-Kno-asm", "-Fsubscope", "-std=zarnketl", "-Fcpriority"});
    EXPECT_EQ(keyword_asm, 1);
    EXPECT_EQ(pr_subscopedlocals, 0);
    EXPECT_EQ(flag_cpriority, 1);
}

TEST_F(OptionsTest, UnknownStdModes) {
    EXPECT_EQ(Apply({"-std=c98"}), Warn("Unrecognised std parameter (-std=c98)"));
    // only the C modes ignore case
    EXPECT_EQ(Apply({"-std=KETL"}), Warn("Unrecognised std parameter (-std=KETL)"));
    // The -std=ketl mode turns goto off, so a 1 here proves that the upper-case spelling did not
    // select it.
    EXPECT_EQ(keyword_goto, 1);
}

// ---- -W forms

TEST_F(OptionsTest, WarningNamesSetSingleActions) {
    // A plain name sets action 1, "no-" sets 0 and "error-" sets 2. Letter case is ignored in the
    // switch, the prefix and the name.
    EXPECT_EQ(Apply({"-Wno-K100"}), "");
    EXPECT_EQ(ketlwarningaction[WARN_WARNINGDIRECTIVE], 0);
    Apply({"-wNO-k100"});
    EXPECT_EQ(ketlwarningaction[WARN_WARNINGDIRECTIVE], 0);
    Apply({"-Werror-Z302"});
    EXPECT_EQ(ketlwarningaction[WARN_UNINITIALISED], 2);
    // Z302 is off by default, so a plain -W name really switches something on here.
    Apply({"-WZ302"});
    EXPECT_EQ(ketlwarningaction[WARN_UNINITIALISED], 1);
    Apply({"-Wdeprecated"});
    EXPECT_EQ(ketlwarningaction[WARN_DEPRECATED], 1);
    EXPECT_EQ(Apply({"-Wfoo"}), Warn("Unrecognised warning parameter (-Wfoo)"));
    EXPECT_EQ(Apply({"-Wno-foo"}), Warn("Unrecognised warning parameter (-Wno-foo)"));
}

TEST_F(OptionsTest, WarningsErrorAndNone) {
    // -Wnone clears everything up to WARN_MAX, even after -Werror. ERR_GENERAL lies above that
    // range and remains an error.
    Apply({"-Werror", "-Wnone"});
    for (int w = 0; w <= WARN_MAX; w++) EXPECT_EQ(ketlwarningaction[w], 0) << w;
    EXPECT_EQ(ketlwarningaction[ERR_GENERAL], 2);

    // every warning still on at the end of the scan becomes an error
    Apply({"-Werror", "-WZ302"});
    // The warnings that are off by default, without 12. -WZ302 turned that one on, so it ends as
    // an error although -Werror came first.
    const std::vector<int> off = {6, 20, 32, 46, 49, 52, 57, 61, 64, 65, 66, 72, 75, 82};
    for (int w = 0; w <= WARN_MAX; w++) {
        bool isoff = std::find(off.begin(), off.end(), w) != off.end();
        EXPECT_EQ(ketlwarningaction[w], isoff ? 0 : 2) << w;
    }
}

TEST_F(OptionsTest, WarningsAllAndExtra) {
    Apply({"-Wall"});
    // Of the fifteen warnings that are off by default, -Wall turns on these ten and leaves the
    // five in the next loop off.
    for (int w : {12, 20, 32, 46, 52, 57, 65, 66, 72, 82}) EXPECT_EQ(ketlwarningaction[w], 1) << w;
    for (int w : {6, 49, 61, 64, 75}) EXPECT_EQ(ketlwarningaction[w], 0) << w;
    EXPECT_EQ(ketlwarningaction[WARN_DENORMAL], 2);  // errors stay errors

    // with warning 63 off, the warnings that depend on it stay off
    Apply({"-Wno-Z321", "-Wall"});
    EXPECT_EQ(ketlwarningaction[WARN_DUBIOUS], 0);
    EXPECT_EQ(ketlwarningaction[WARN_IFSTRING], 0);
    EXPECT_EQ(ketlwarningaction[WARN_RESERVED_20], 1);
    Apply({"-Wno-Z321", "-Wno-Z312", "-WALL"});
    EXPECT_EQ(ketlwarningaction[WARN_OVERFLOW], 0);

    // Unlike -Wall, -Wextra leaves no warning off, the five left out above included.
    Apply({"-Wextra"});
    for (int w = 0; w <= WARN_MAX; w++) EXPECT_NE(ketlwarningaction[w], 0) << w;
}

TEST_F(OptionsTest, WarningsNoMundane) {
    // Turns a fixed group off, part of which is off by default anyway. WARN_COMMANDLINE is not in
    // the group, so bad switches are still reported.
    Apply({"-Wno-mundane"});
    for (int w : {5, 6, 17, 20, 21, 23, 24, 31, 32, 45, 49, 52, 57, 73, 74, 82}) EXPECT_EQ(ketlwarningaction[w], 0) << w;
    EXPECT_EQ(ketlwarningaction[WARN_COMMANDLINE], 1);
}

TEST_F(OptionsTest, WarningsOffSilenceLaterCommandLineWarnings) {
    // On its own, --color is reported as unrecognised. Here -Wnone comes first, so the warning is
    // already off when the scan reaches it.
    EXPECT_EQ(Apply({"-Wnone", "--color"}), "");
}

// ---- -K and -F

TEST_F(OptionsTest, KeywordSwitches) {
    EXPECT_EQ(Apply({"-Kno-break", "-Kdouble", "-KNO-ASM"}), "");
    EXPECT_EQ(keyword_break, 0);
    EXPECT_EQ(keyword_double, 1);
    EXPECT_EQ(keyword_asm, 0);
    // every row is searched, flags included
    Apply({"-Kparms"});
    EXPECT_EQ(output_parms, 1);
    EXPECT_EQ(Apply({"-Kfoo"}), Warn("Unrecognised keyword parameter (-Kfoo)"));
    // The short-logic name belongs to -F and has no row in the table, so -K, which searches table
    // rows, does not find it.
    EXPECT_EQ(Apply({"-Kshort-logic"}), Warn("Unrecognised keyword parameter (-Kshort-logic)"));
}

TEST_F(OptionsTest, FlagSwitches) {
    // Lower-case -f works as well. The name in the switch need not resemble the variable: tags
    // sets flag_dumptags and wasm sets writeasm.
    EXPECT_EQ(Apply({"-Fautoproto", "-fno-qcfuncs", "-FILP32", "-Ftags", "-Fwasm"}), "");
    EXPECT_EQ(autoprototype, 1);
    EXPECT_EQ(flag_qcfuncs, 0);
    EXPECT_EQ(flag_ILP32, 1);
    EXPECT_EQ(flag_dumptags, 1);
    EXPECT_EQ(writeasm, 1);
    Apply({"-Fbreak"});  // keyword rows are searched by -F as well
    EXPECT_EQ(keyword_break, 1);
    // The break keyword is on by default, so it is this half that shows -F really changes a
    // keyword row.
    Apply({"-Fno-break"});
    EXPECT_EQ(keyword_break, 0);
    EXPECT_EQ(Apply({"-Ffoo"}), Warn("Unrecognised flag parameter (-Ffoo)"));
}

TEST_F(OptionsTest, ExtraFlagNames) {
    struct ExtraCase {
        const char *arg;
        int *value;
        int expected;
    } cases[] = {
        {"-Fshort-logic", &opt_logicops, 1},          {"-Fno-short-logic", &opt_logicops, 0},
        {"-Fno-correct-logic", &flag_vectorlogic, 0}, {"-Fno-correct-logic", &flag_ifvector, 0},
        {"-Fcorrect-logic", &flag_ifvector, 1},       {"-Ffalse-empty-strings", &flag_ifstring, 1},
        {"-Ftrue-empty-strings", &flag_brokenifstring, 1}, {"-Fno-true-empty-strings", &flag_brokenifstring, 0},
    };
    for (const ExtraCase &c : cases) {
        EXPECT_EQ(Apply({c.arg}), "") << c.arg;
        EXPECT_EQ(*c.value, c.expected) << c.arg;
        NextCompile();
    }
    // This name changes the action of a warning rather than a flag: 2 makes division by zero an
    // error, and the "no-" form silences it.
    Apply({"-Farithmetic-exceptions"});
    EXPECT_EQ(ketlwarningaction[WARN_DIVISIONBYZERO], 2);
    Apply({"-Fno-arithmetic-exceptions"});
    EXPECT_EQ(ketlwarningaction[WARN_DIVISIONBYZERO], 0);
    // These are accepted without a warning; their effect is not checked here.
    EXPECT_EQ(Apply({"-Freturn-assignments", "-Frelaxed-switch", "-Fno-bail-on-werror"}), "");
}

TEST_F(OptionsTest, EmulatedStateFrameRate) {
    // Emulation needs a rate and falls back to 10 when none was given. An earlier -state-fps keeps
    // its value, and -Fno-emulate-state sets the rate back to 0 even after one was given.
    Apply({"-Femulate-state"});
    EXPECT_EQ(ketl_framerate, 10.0f);
    Apply({"-state-fps=15", "-Femulate-state"});
    EXPECT_EQ(ketl_framerate, 15.0f);
    Apply({"-STATE-FPS=12.5"});
    EXPECT_EQ(ketl_framerate, 12.5f);
    Apply({"-state-fps=15", "-Fno-emulate-state"});
    EXPECT_EQ(ketl_framerate, 0.0f);
}

TEST_F(OptionsTest, LineNumbersDisableFilenameStripping) {
    // The two requests conflict and line numbers win: filename stripping is turned off again with
    // a warning. Without -Ofilenames there is nothing to undo and nothing is printed.
    EXPECT_EQ(Apply({"-Ofilenames", "-Flno"}), Warn("Disabling -Ofilenames to satisfy -flno request"));
    EXPECT_EQ(opt_filenames, 0);
    EXPECT_EQ(Apply({"-Flno"}), "");
}

// ---- other switches

TEST_F(OptionsTest, SwitchWarnings) {
    struct WarnCase {
        const char *arg;
        const char *text;
    } cases[] = {
        {"--color", "Unrecognised parameter (--color)"},
        {"-bogus", "Unrecognised parameter (-bogus)"},
        {"-bspmodels", "Argument -bspmodels is not supported"},
        {"-pak", "Argument -pak is not supported"},
        {"-pak2", "Argument -pak2 is not supported"},
        {"-qc", "Argument -qc is experimental"},
        {"-E", "Argument -E is experimental"},
    };
    for (const WarnCase &c : cases) {
        EXPECT_EQ(Apply({c.arg}), Warn(c.text)) << c.arg;
        NextCompile();
    }
    // All of these must pass silently, and none may be mistaken for a source file name.
    EXPECT_EQ(Apply({"-progdefs", "-copy", "-stdout", "-log", "-nolog", "--help", "-help", "-h2", "-zarn", "-dp"}), "");
    EXPECT_EQ(numsourcefiles, 0);
}

TEST_F(OptionsTest, OutputNames) {
    // The last -o wins. Output chosen this way also lowers verbose to -1, where a run without
    // switches has 0; two -v beside an -o bring it to 1.
    Apply({"-o", "a.dat", "-o", "b.dat"});
    EXPECT_STREQ(destfile, "b.dat");
    EXPECT_EQ(destfile_explicit, 1);
    EXPECT_EQ(verbose, -1);
    Apply({"-v", "-v", "-oc.dat"});
    EXPECT_STREQ(destfile, "c.dat");
    EXPECT_EQ(verbose, 1);
    // Cleared by hand so that the checks below show what the failed -o did and not what the
    // earlier calls left behind.
    destfile[0] = 0;
    destfile_explicit = 0;
    EXPECT_EQ(Apply({"-o"}), Warn("Missing value for -o arg"));
    EXPECT_STREQ(destfile, "");
    EXPECT_EQ(destfile_explicit, 0);
}

TEST_F(OptionsTest, SourceDirectory) {
    // The missing slash is added, so file names can be appended directly. An -src without a value
    // leaves the directory empty.
    Apply({"-src", "game/qc"});
    EXPECT_STREQ(ketlmsourcedir, "game/qc/");
    EXPECT_EQ(Apply({"-src"}), Warn("Missing value for -src arg"));
    EXPECT_STREQ(ketlmsourcedir, "");
}

TEST_F(OptionsTest, SourceFiles) {
    // Plain names and -srcfile fill the same list, and a name that is already in it is not added
    // again.
    EXPECT_EQ(Apply({"a.qc", "-srcfile", "b.src", "a.qc"}), "");
    ASSERT_EQ(numsourcefiles, 2);
    EXPECT_STREQ(sourcefileslist[0], "a.qc");
    EXPECT_STREQ(sourcefileslist[1], "b.src");
    // The list outlives an Apply, so it has to be emptied here for the next count to mean
    // anything.
    numsourcefiles = 0;
    EXPECT_EQ(Apply({"-srcfile"}), "");
    EXPECT_EQ(numsourcefiles, 0);
}

TEST_F(OptionsTest, TooManySourceFiles) {
    // The list holds eight names, so the ninth is reported and dropped. It is still full in the
    // two calls that follow: a new -srcfile gets a message of its own, while a listed name passes
    // because nothing has to be added.
    EXPECT_EQ(Apply({"1.qc", "2.qc", "3.qc", "4.qc", "5.qc", "6.qc", "7.qc", "8.qc", "9.qc"}),
              Warn("too many source filename arguments"));
    EXPECT_EQ(numsourcefiles, 8);
    EXPECT_EQ(Apply({"-srcfile", "x.src"}), Warn("too many -srcfile arguments"));
    EXPECT_EQ(Apply({"8.qc"}), "");  // already listed
}

TEST_F(OptionsTest, MacroDefinitions) {
    // The value is kept as text and not evaluated, so BAR is "1+2". Leaving out the value and
    // giving an empty one come to the same.
    EXPECT_EQ(Apply({"-DFOO", "-DBAR=1+2", "-DEMPTY="}), "");
    EXPECT_STREQ(MacroValue("FOO"), "");
    EXPECT_STREQ(MacroValue("BAR"), "1+2");
    EXPECT_STREQ(MacroValue("EMPTY"), "");
}

TEST_F(OptionsTest, MacroWithoutNameIsReportedAndTheScanGoesOn) {
    std::string out;
    // A bare -D does not take the next argument as its name: -Kno-asm is still applied, as the
    // last check shows.
    EXPECT_NO_THROW(out = Apply({"-D", "-Kno-asm"}));
    EXPECT_NE(out.find("Compiler constant name length is too long or short"), std::string::npos) << out;
    EXPECT_EQ(keyword_asm, 0);
}

TEST_F(OptionsTest, IncludeDirectories) {
    // The directory may be attached or follow as the next argument, and a slash is added where it
    // is missing. The list is rebuilt on each call, so the failed -I leaves the first entry empty.
    EXPECT_EQ(Apply({"-Iinc", "-I", "other/"}), "");
    EXPECT_STREQ(ketlincludedir[0], "inc/");
    EXPECT_STREQ(ketlincludedir[1], "other/");
    EXPECT_EQ(Apply({"-I"}), Warn("Missing value for -I arg"));
    EXPECT_STREQ(ketlincludedir[0], "");
}

TEST_F(OptionsTest, VersionPrintsTheBannerAndExits) {
    // EXPECT_EXIT runs the block in a child process and matches what that child writes to stderr.
    // Apply is not used because it would capture that text. The setup itself has to exit with code
    // 0 before the block ends.
    std::vector<char *> args = {(char *)"zarnketl", (char *)"--version", nullptr};
    EXPECT_EXIT(
        {
            myargc = 2;
            myargv = args.data();
            KETL_SetLimits();
            KETL_SetDefaultProperties();
        },
        testing::ExitedWithCode(0), "^ZARNKETL: .+ \\(.+\\)\n$");
}

// ---- the tables and the warning-name lookups

TEST(OptionTables, CompilerFlagRows) {
    int n = 0;
    while (compiler_flag[n].enabled) n++;
    // An ASSERT, because the loops below index the table up to row 104.
    ASSERT_EQ(n, 105);
    // The keywords that must not be on by default; every other keyword row must be.
    const char *const nodefault[] = {"double", "long", "short", "char", "signed", "register", "volatile",
                                     "unused", "used", "ignore", "auto", "state", "inout", "thinktime",
                                     "until", "loop", "accumulate", "using"};
    // Rows 0 to 53 are the keywords, with texts built from the abbreviation: the row asm reads
    // "Keyword: asm". Rows from 54 on are the other flags, so a new keyword shifts the fixed
    // indices below.
    for (int i = 0; i < 54; i++) {
        const compiler_flag_t &f = compiler_flag[i];
        EXPECT_EQ(std::string(f.fullname), std::string("Keyword: ") + f.abbrev);
        EXPECT_EQ(std::string(f.description), std::string("Disables the '") + f.abbrev + "' keyword.");
        bool off = false;
        for (const char *k : nodefault) off |= !strcmp(k, f.abbrev);
        EXPECT_EQ((f.flags & FLAG_ASDEFAULT) != 0, !off) << f.abbrev;
        // These two keywords are the ones that cannot be changed in the middle of a compile.
        bool nopragma = !strcmp(f.abbrev, "int") || !strcmp(f.abbrev, "integer");
        EXPECT_EQ((f.flags & FLAG_MIDCOMPILE) != 0, !nopragma) << f.abbrev;
        EXPECT_EQ(f.guiinfo, nullptr);
    }
    EXPECT_STREQ(compiler_flag[0].abbrev, "asm");
    EXPECT_STREQ(compiler_flag[53].abbrev, "using");
    EXPECT_EQ(compiler_flag[53].enabled, &keyword_using);
    EXPECT_STREQ(compiler_flag[54].abbrev, "acc");
    EXPECT_STREQ(compiler_flag[104].abbrev, "dumpopcodes");

    int defaulton = 0, nopragma = 0;
    for (int i = 54; i < 105; i++) {
        if (compiler_flag[i].flags & FLAG_ASDEFAULT) defaulton++;
        if (!(compiler_flag[i].flags & FLAG_MIDCOMPILE)) nopragma++;
    }
    EXPECT_EQ(defaulton, 5);  // kce, ifvector, vectorlogic, boundchecks, qcfuncs
    EXPECT_EQ(nopragma, 5);   // acc, parms, autoproto, wasm, caseinsens
    for (int i = 54; i < 105; i++) {
        if (!strcmp(compiler_flag[i].abbrev, "tags")) {
            EXPECT_EQ(compiler_flag[i].enabled, &flag_dumptags);
        }
    }
}

TEST(OptionTables, OptimisationAndWarningNameCounts) {
    int n = 0;
    while (optimisations[n].enabled) n++;
    EXPECT_EQ(n, 20);
    // Pins the last row, so a row added at the end or a change of order is noticed.
    EXPECT_STREQ(optimisations[19].abbrev, "uf");
    n = 0;
    while (warningnames[n].name) n++;
    EXPECT_EQ(n, 63);
    // Table names are stored with a leading space. KETL_NameForWarning returns it, while
    // KETL_WarningForName expects a name without it.
    for (int i = 0; i < n; i++) EXPECT_EQ(warningnames[i].name[0], ' ') << i;
}

TEST(WarningNames, LookupsBothWays) {
    EXPECT_STREQ(KETL_NameForWarning(25), " K100");
    EXPECT_STREQ(KETL_NameForWarning(60), " Z326");  // the first of its two names
    EXPECT_STREQ(KETL_NameForWarning(68), " largereturn");
    // A number without a name and a number out of range both give null.
    EXPECT_EQ(KETL_NameForWarning(47), nullptr);
    EXPECT_EQ(KETL_NameForWarning(-1), nullptr);
    EXPECT_EQ(KETL_WarningForName("K100"), 25);
    EXPECT_EQ(KETL_WarningForName("z302"), 12);
    EXPECT_EQ(KETL_WarningForName("Deprecated"), 60);
    EXPECT_EQ(KETL_WarningForName("Z326"), 60);
    // The match ignores case but must cover the whole name: the stored form with its space, the
    // prefix K10 and an empty name all give -1.
    EXPECT_EQ(KETL_WarningForName(" K100"), -1);
    EXPECT_EQ(KETL_WarningForName("K10"), -1);
    EXPECT_EQ(KETL_WarningForName(""), -1);
}

}  // namespace
