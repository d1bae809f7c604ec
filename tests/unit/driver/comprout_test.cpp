// The compile driver's own pieces: output names of source lists, the source
// list, fatal errors and the state a fresh compile starts from.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "ketlhost.h"
#include "codegen.h"
#include "ground.h"
#include "lex.h"
#include "testutil.h"

namespace {

TEST(RegisterSourceFile, KeepsEightDistinctNames) {
    ketltest::CompileState compile;
    compile.Start();
    for (int i = 0; i < 8; i++) EXPECT_EQ(KETL_RegisterSourceFile(("f" + std::to_string(i)).c_str()), 1);
    // A known name is accepted even though the list is full, so the search for duplicates has to
    // come before the check for room. A new ninth name is refused and leaves the count alone.
    EXPECT_EQ(KETL_RegisterSourceFile("f3"), 1);  // already listed
    EXPECT_EQ(numsourcefiles, 8);
    EXPECT_EQ(KETL_RegisterSourceFile("f8"), 0);
    EXPECT_EQ(numsourcefiles, 8);
}

TEST(KetlError, PrintsRecordsFirstLocationAndUnwinds) {
    ketltest::CompileState compile;
    compile.Start();
    // Set to a nonzero count so that the reset to 0 by the error can be seen at the end.
    numsourcefiles = 3;
    s_filen = "a.qc";
    pr_source_line = 12;
    testing::internal::CaptureStderr();
    EXPECT_THROW(KETL_Error(ERR_INTERNAL, "bad %s", "thing"), KETL_CompileAbort);
    // The location moves before the second error. If that error overwrote the record, errorfile
    // would read "b.qc" and errorline 40; the first error's place must stand, since later ones may
    // merely follow from it.
    s_filen = "b.qc";
    pr_source_line = 40;
    EXPECT_THROW(Sys_Error("second %i", 2), KETL_CompileAbort);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "\n************ ERROR ************\nbad thing\n\n************ ERROR ************\nsecond 2\n");
    EXPECT_STREQ(errorfile, "a.qc");
    EXPECT_EQ(errorline, 12);
    EXPECT_EQ(numsourcefiles, 0);
}

// Runs KETL_main on a single-root file in a scratch folder and leaves the
// compile's state in place (the hunk is not cleared until the next compile).
class FreshCompile : public ketltest::CompileTest {
protected:
    // Sets up the host, enters the scratch folder and runs KETL_main with the extra switches
    // placed before the root file. The compile's globals stay for the test to inspect. argv_ is
    // only appended to, so a test that calls this again must clear it first.
    void Prepare(std::vector<std::string> extra) {
        compile.Start(64u << 20);
        KETL_FillHostCallbacks(&cb_);
        host_.funcs = &cb_;
        // The global keeps pointing at host_ after this function returns, which is why the host
        // and its callbacks are members and not locals.
        ketlprogfuncs = &host_;
        dir_.write("root.qc", "#include \"other.qc\"\n");
        args_ = {"zarnketl", "-max_regs", "1000", "-max_statements", "100", "-max_strings", "1000"};
        for (auto &e : extra) args_.push_back(e);
        args_.push_back("root.qc");
        // The pointers are taken once args_ is complete; a later push_back could move the strings
        // and leave argv_ dangling.
        for (auto &a : args_) argv_.push_back(const_cast<char *>(a.c_str()));
        char cwd[4096];
        ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
        // Recorded just before the folder changes, because TearDown takes a non-empty value as the
        // sign that it must go back.
        oldcwd_ = cwd;
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        testing::internal::CaptureStderr();
        try {
            KETL_main((int)argv_.size(), argv_.data());
        } catch (KETL_CompileAbort &) {
            // The reader after the preparation may not exist yet.
        }
        // Fetched after the catch, so the output is kept and the capture ended whether or not the
        // compile aborts.
        output_ = testing::internal::GetCapturedStderr();
    }
    // The working directory belongs to the whole process, so later tests would run in the scratch
    // folder if it were not restored. Tests that have already gone back empty oldcwd_ to skip
    // this.
    void TearDown() override {
        if (!oldcwd_.empty()) {
            EXPECT_EQ(chdir(oldcwd_.c_str()), 0);
        }
        CompileTest::TearDown();
    }
    HostCallbacks cb_;
    KETL_host host_;
    ketltest::TempDir dir_;
    std::vector<std::string> args_;
    std::vector<char *> argv_;
    std::string oldcwd_, output_;
};

TEST_F(FreshCompile, BaseTypesAndReservedDefinitions) {
    Prepare({});
    // A result of 0 from rfind with start position 0 means that the output begins with this text.
    EXPECT_EQ(output_.rfind(std::string(KETL_VersionBanner()) + "\nSource file: root.qc\n", 0), 0u) << output_;
    EXPECT_EQ(numtypeinfos, 32);
    // Sizes are not in bytes: they count units of which a vector takes three and a double two.
    struct Case {
        KETL_type *t;
        const char *name;
        int kind, size;
    } cases[] = {
        {type_void, "void", ev_void, 1},         {type_string, "string", ev_string, 1},
        {type_vector, "vector", ev_vector, 3},   {type_entity, "entity", ev_entity, 1},
        {type_double, "__double", ev_double, 2}, {type_int64, "__int64", ev_int64, 2},
        {type_variant, "__variant", ev_variant, 3}, {type_field, "__field", ev_field, 1},
        {type_bfloat, "__bfloat", ev_boolean, 1}, {type_invalid, "invalid", ev_void, 1},
    };
    for (auto &c : cases) {
        ASSERT_NE(c.t, nullptr) << c.name;
        EXPECT_STREQ(c.t->name, c.name);
        EXPECT_EQ(c.t->type, c.kind) << c.name;
        EXPECT_EQ(c.t->size, c.size) << c.name;
    }
    // For a field type, aux_type is the type of the value that the field holds.
    EXPECT_EQ(type_field->aux_type, type_void);
    EXPECT_EQ(type_floatfield->aux_type, type_float);
    EXPECT_STREQ(type_pointer->aux_type->name, "__pointeraux");
    // The narrow integer types hang below a wider one through parentclass, while bits carries
    // their own width.
    EXPECT_EQ(type_bint->parentclass, type_integer);
    EXPECT_EQ(type_uint16->parentclass, type_uint);
    EXPECT_EQ(type_uint16->bits, 16);
    // Alignment is packed into the flags word and counted in bits, so it has to be masked and
    // shifted before it can be compared.
    EXPECT_EQ((type_sint8->flags & TYPEFL_ALIGN_MASK) >> TYPEFL_ALIGN_SHIFT, 8);
    EXPECT_EQ((type_float->flags & TYPEFL_ALIGN_MASK) >> TYPEFL_ALIGN_SHIFT, 32);
    // Registered names, and the aliases made for the first names.
    EXPECT_NE(pHash_Get(&typedeftable, "__string"), nullptr);
    EXPECT_NE(pHash_Get(&typedeftable, "__int"), nullptr);
    // The type exists and carries this name, as checked above, yet it is not entered in the table
    // that lookups by name use.
    EXPECT_EQ(pHash_Get(&typedeftable, "__field"), nullptr);

    // Offset 0, three slots for the return value at 1 to 3, and eight parameters of three slots
    // each from 4 to 27 make 28.
    EXPECT_EQ(numpr_globals, 28);
    // Statement 0 and function 0 are taken from the start, so generated code gets numbers from 1
    // up. The test of generated bodies below relies on that when it expects a function number
    // above 0.
    EXPECT_EQ(numstatements, 1);
    EXPECT_EQ(numfunctions, 1);
    // Offsets 0 and 1 are the null and empty strings; the root file's name
    // is the first string stored.
    EXPECT_STREQ(strings + 2, "root.qc");
    EXPECT_STREQ(def_ret.name, "return");
    EXPECT_EQ(def_ret.ofs, 1);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(def_parms[i].ofs, 4 + 3 * i);
        EXPECT_EQ(std::string(def_parms[i].name), "parm" + std::to_string(i));
    }
}

TEST_F(FreshCompile, WithoutQcFuncsTheFirstNamesAreUnderscored) {
    Prepare({"-Fno-qcfuncs"});
    // Three fewer types than the 32 of a default compile, and the types that remain go by their
    // underscored names.
    EXPECT_EQ(numtypeinfos, 29);
    EXPECT_STREQ(type_string->name, "__string");
    EXPECT_STREQ(type_entity->name, "__entity");
}

TEST_F(FreshCompile, CaseInsensitiveSwitchesTheLookups) {
    Prepare({"-Fcaseinsens"});
    EXPECT_NE(output_.find("Compiling without case sensitivity\n"), std::string::npos) << output_;
    // Lookups go through this function pointer, so swapping it changes them without touching the
    // callers. "VECTOR" then finds the type registered as "vector".
    EXPECT_EQ(pHash_Get, &Hash_GetInsensitive);
    EXPECT_NE(pHash_Get(&typedeftable, "VECTOR"), nullptr);
}

TEST_F(FreshCompile, QcOutputNameUnlessOutputGiven) {
    // -qc names the output after the root file; with -o the named files form
    // one root and the -o name stands, joined or separate.
    struct Case {
        std::vector<std::string> extra;
        const char *dest;
    } cases[] = {
        {{"-qc"}, "root.qco"},
        {{"-qc", "-o", "x.dat"}, "x.dat"},
        {{"-qc", "-ox.dat"}, "x.dat"},
    };
    for (auto &c : cases) {
        // Prepare rebuilds args_ but appends to argv_, so pointers from the previous case would
        // otherwise stay in front and dangle.
        argv_.clear();
        Prepare(c.extra);
        EXPECT_STREQ(destfile, c.dest) << output_;
        EXPECT_EQ(newstylesource, 1);
        // The folder is restored before the next Prepare, which would otherwise record the scratch
        // folder as the one to return to.
        EXPECT_EQ(chdir(oldcwd_.c_str()), 0);
        // Emptied so that TearDown does not change the folder a second time.
        oldcwd_.clear();
        PostCompile();
    }
}

// A hand-made definition in the program's chain, as the parser leaves them.
static KETL_def *AddDef(KETL_type *type, const char *name, uint32_t flags) {
    // The memory comes from the compile's hunk, so Prepare must have run, and the definition is
    // not freed on its own. The name is stored as a pointer and has to outlive the definition.
    // symboldata is left unset, which the field check below uses as its starting state.
    KETL_def *d = (KETL_def *)ketlHunkAlloc(sizeof(KETL_def));
    d->type = type;
    d->name = name;
    d->constant = 1;
    d->symbolheader = d;
    d->filen = "f.qc";
    d->line = 3;
    d->flags = flags;
    // The old tail is linked before the tail moves; in the reverse order the definition would
    // point at itself. With an emptied chain the tail is def_head, so this also sets the first
    // entry.
    pr.def_tail->next = d;
    pr.def_tail = d;
    return d;
}

// Each row finishes a program of one function definition that has no body. A weak one is reported
// only when it is also marked as kept. An extern one is counted as bodyless for all three targets,
// but only the standard target rejects it. The rows with a body-like name, such as
// spawnfunc_float, show that the name alone does not get a body generated.
TEST_F(FreshCompile, FinishCompileWalksTheDefinitions) {
    Prepare({});
    struct Case {
        const char *name;
        uint32_t flags;
        int target;
        const char *expect;      // message seen
        const char *notexpect;   // message not seen, or null
        int bodyless;
    } cases[] = {
        {"foo", 0, TARGET_STANDARD, "f.qc:3: error: function foo has no body\n", nullptr, 1},
        {"foo", DEFF_WEAK | DEFF_KEPT, TARGET_STANDARD, "function foo has no body", nullptr, 1},
        {"foo", DEFF_WEAK, TARGET_STANDARD, "nothing to write\n", "has no body", 0},
        {"foo", DEFF_INITIALISED, TARGET_STANDARD, "nothing to write\n", "has no body", 0},
        {"foo", DEFF_ISEXTERN, TARGET_STANDARD, "f.qc:3: error: extern is not supported with this target format\n",
         "has no body", 1},
        {"foo", DEFF_ISEXTERN, TARGET_ZARN, "nothing to write\n", "has no body", 1},
        {"foo", DEFF_ISEXTERN, TARGET_ZARNH2, "nothing to write\n", "extern is not", 1},
        {"spawnfunc_float", 0, TARGET_STANDARD, "function spawnfunc_float has no body", nullptr, 1},
        // An accessor that names no array has nothing to be generated from.
        {"ArrayGet*none", 0, TARGET_STANDARD, "function ArrayGet*none has no body", nullptr, 1},
        {"ArraySet*none", 0, TARGET_STANDARD, "function ArraySet*none has no body", nullptr, 1},
    };
    for (auto &c : cases) {
        // Head and tail are reset together. A tail left on the previous case's definition would
        // take the new one into a chain that the head no longer reaches.
        pr.def_head.next = nullptr;
        pr.def_tail = &pr.def_head;
        AddDef(type_function, c.name, c.flags);
        ketl_targetformat = c.target;
        // These globals outlast a case, so an error count or location from one row would otherwise
        // decide the next.
        pr_error_count = 0;
        bodylessfuncs = 0;
        errorfile[0] = 0;
        // Empty colour texts keep the messages plain; colour codes in the middle would break the
        // searches for whole phrases.
        for (auto &col : ketlcol) col = "";
        // A compile with nothing to write finishes without an error; the
        // others stop at a fatal one.
        bool finishes = !strcmp(c.expect, "nothing to write\n");
        testing::internal::CaptureStderr();
        if (finishes)
            EXPECT_NO_THROW(KETL_FinishCompile()) << c.name;
        else
            EXPECT_THROW(KETL_FinishCompile(), KETL_CompileAbort) << c.name;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.expect), std::string::npos) << c.name << " " << c.flags << "\n" << err;
        // A null notexpect marks the rows that report a missing body. For those the output must
        // also show where the function was defined and end in the fatal "compilation errors".
        if (c.notexpect) {
            EXPECT_EQ(err.find(c.notexpect), std::string::npos) << c.name << " " << c.flags << "\n" << err;
        } else {
            EXPECT_NE(err.find("f.qc:3:    const "), std::string::npos) << err;  // where it was defined
            EXPECT_NE(err.find(" is defined here\n"), std::string::npos) << err;
            EXPECT_NE(err.find("\n************ ERROR ************\ncompilation errors\n"), std::string::npos) << err;
        }
        // Counted separately from the errors: an extern function leaves 1 here even for the
        // targets that accept it.
        EXPECT_EQ(bodylessfuncs, c.bodyless) << c.name << " " << c.flags;
        // The finish runs with no current file: no location is recorded.
        EXPECT_STREQ(errorfile, "") << c.name;
    }
    // The target is a global, so the checks below must not inherit the last row's value.
    ketl_targetformat = TARGET_STANDARD;

    // A field without its storage gets its entity-field offset first.
    pr.def_head.next = nullptr;
    pr.def_tail = &pr.def_head;
    KETL_def *fld = AddDef(type_floatfield, "fld", 0);
    pr_error_count = 0;
    // With four field slots in use, the new float field gets offset 4 and raises the total to 5.
    pr.size_fields = 4;
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(KETL_FinishCompile());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "nothing to write\n");
    ASSERT_NE(fld->symboldata, nullptr);
    EXPECT_EQ(fld->symboldata[0], 4u);
    EXPECT_EQ(pr.size_fields, 5);

    // Errors counted before the finish stop it at once.
    pr.def_head.next = nullptr;
    pr.def_tail = &pr.def_head;
    // Two errors already counted must end the finish before it looks at the definitions, so the
    // output holds the fatal text and no "nothing to write".
    pr_error_count = 2;
    testing::internal::CaptureStderr();
    EXPECT_THROW(KETL_FinishCompile(), KETL_CompileAbort);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n************ ERROR ************\ncompilation errors\n");
    pr_error_count = 0;
}

TEST_F(FreshCompile, FinishCompileGeneratesTheBodiesOfSpawnFunctionsAndArrayAccessors) {
    const char *const names[] = {"spawnfunc_entity", "ArrayGet*list", "ArraySet*list"};
    for (const char *name : names) {
        argv_.clear();
        // Each name gets a compile of its own, so a body generated for one cannot affect the next.
        Prepare({});
        pr.def_head.next = nullptr;
        pr.def_tail = &pr.def_head;
        KETL_def *fn = AddDef(type_function, name, 0);
        // The finish stores the number of the generated function here, so the definition needs one
        // 32-bit slot before the chain is walked.
        fn->symboldata = (uint32_t *)ketlHunkAlloc(sizeof(uint32_t));
        // Both accessor names start with 'A'. They need the array they serve in aliased; without
        // it they end up like "ArrayGet*none" above, reported as having no body. A spawn function
        // needs no such link.
        if (name[0] == 'A') {
            fn->aliased = KETL_PR_GetDef(type_float, "list", nullptr, 1, 4, 0);
            KETL_FreeDef(fn->aliased);
        }
        pr_error_count = 0;
        testing::internal::CaptureStderr();
        EXPECT_NO_THROW(KETL_FinishCompile()) << name;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Compile finished"), std::string::npos) << name << "\n" << err;
        EXPECT_EQ(err.find("has no body"), std::string::npos) << err;
        EXPECT_TRUE(fn->flags & DEFF_INITIALISED) << name;
        // Number 0 is already in use when a compile starts, so a value above 0 shows that a new
        // function was made. It is asserted before it serves as an index.
        ASSERT_GT(fn->symboldata[0], 0u);
        EXPECT_STREQ(functions[fn->symboldata[0]].name, name);
        // Generating a body sets a scope for its locals; if it stayed set, later definitions would
        // land inside that function.
        EXPECT_EQ(pr_scope, nullptr);
        EXPECT_EQ(chdir(oldcwd_.c_str()), 0);
        oldcwd_.clear();
        PostCompile();
    }
}

// Runs the embedding entries in a scratch folder.
class Embedding : public ketltest::CompileTest {
protected:
    // ketlprogfuncs is left alone here, since the embedding entries take the host as an argument
    // and install it themselves.
    void SetUp() override {
        compile.Start(64u << 20);
        KETL_FillHostCallbacks(&cb_);
        host_.funcs = &cb_;
        char cwd[4096];
        ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
        oldcwd_ = cwd;
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }
    void TearDown() override {
        EXPECT_EQ(chdir(oldcwd_.c_str()), 0);
        CompileTest::TearDown();
    }
    HostCallbacks cb_;
    KETL_host host_;
    ketltest::TempDir dir_;
    std::string oldcwd_;
};

// The path names the wanted output, and the list is looked for beside it: first the same name with
// .src, then progs.src. So "mod/game.dat" finds mod/game.src, while "mod/other.dat" falls back to
// mod/progs.src. The output named inside the list is placed in the list's folder, turning
// "out.dat" into "mod/out.dat".
TEST_F(Embedding, CompileFileFindsTheSourceListOfAPath) {
    dir_.write("mod/game.src", "out.dat\n");
    dir_.write("mod/progs.src", "out.dat\n");
    dir_.write("game.src", "out.dat\n");
    struct Case {
        const char *path, *expect;
        int result;   // a list without sources has nothing to write, which is no error
    } cases[] = {
        {"mod/game.dat", "Source directory: mod/\nZARNKETL", 1},
        {"mod/game.dat", "Source file: mod/game.src\noutputfile: mod/out.dat\n", 1},
        {"mod/other.dat", "Source file: mod/progs.src\n", 1},
        {"game.dat", "Source file: game.src\noutputfile: out.dat\n", 1},
        {"/game.dat", "Source file: /game.src\n", 0},
    };
    for (auto &c : cases) {
        testing::internal::CaptureStderr();
        int ok = CompileFile(&host_, c.path);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.result) << err;
        EXPECT_NE(err.find(c.expect), std::string::npos) << c.path << "\n" << err;
        // Each call must leave the host it was given installed, including the last one, which
        // fails.
        EXPECT_EQ(ketlprogfuncs, &host_);
    }
}

// Comp_Begin prepares the compile, and each Comp_Continue then does one step, returning 1 while
// there is more to do. A call after the end must be harmless and return 0 again.
TEST_F(Embedding, BeginAndContinueStepThroughTheList) {
    dir_.write("progs.src", "out.dat\nempty.qc\n");
    dir_.write("empty.qc", "");
    char prog[] = "zarnketl";
    char *argv[] = {prog};
    testing::internal::CaptureStderr();
    EXPECT_EQ(Comp_Begin(&host_, 1, argv), 1);
    EXPECT_EQ(Comp_Continue(&host_), 1);  // the entry
    EXPECT_EQ(Comp_Continue(&host_), 0);  // the finish: nothing to write
    EXPECT_EQ(Comp_Continue(&host_), 0);  // nothing active any more
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("compiling empty.qc\nnothing to write\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("Error in"), std::string::npos) << err;

    // A fatal error while preparing: 0.
    char qcfile[] = "missing.qc";
    // Here the command line names a source file directly instead of leaving the choice to
    // progs.src.
    char *argv2[] = {prog, qcfile};
    testing::internal::CaptureStderr();
    EXPECT_EQ(Comp_Begin(&host_, 2, argv2), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Couldn't open file missing.qc\n"), std::string::npos);
}

// Kept outside the test because the callback takes no argument through which a counter could be
// passed.
static int yields;
static void CountYield(void) { yields++; }

TEST_F(Embedding, CompileParamsYieldsBetweenSteps) {
    dir_.write("progs.src", "out.dat\na.qc\nb.qc\n");
    dir_.write("a.qc", "");
    dir_.write("b.qc", "");
    char prog[] = "zarnketl", parse[] = "-Tparse";
    char *argv[] = {prog, parse};
    // The counter is static and keeps its value between runs, so it starts from zero here.
    yields = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(CompileParams(&host_, CountYield, 2, argv), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(yields, 3) << err;  // two entries and the end of the list
    // Once CompileParams returns, no compile may be left active and no source file registered, or
    // the next run in this process would start from old state.
    EXPECT_EQ(ketl_compileactive, 0);
    EXPECT_EQ(numsourcefiles, 0);
}

TEST(TuiMain, ArchiveSwitchMayBeTheProgramName) {
    ketltest::CompileState compile;
    compile.Start();
    char sw[] = "-x";
    char *argv[] = {sw};
    testing::internal::CaptureStderr();
    // With a count of 1 the switch sits at index 0, where the program name normally stands, so the
    // scan for switches must begin there. The missing archive name gives status 1.
    EXPECT_EQ(KETL_TuiMain(1, argv), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "archive name not specified\n");
}

}  // namespace

namespace {

// With -Fautoproto the list is read twice, first for prototypes and then for the real compile. The
// restart must return to the place just after the output name; going back to the very top would
// read "out.dat" as a source file.
TEST(SecondPass, SourceListRestartsAtItsFirstEntryLine) {
    ketltest::CompileState compile;
    compile.Start(64u << 20);
    ketltest::TempDir dir;
    dir.write("list.src", "out.dat\n\n// a comment line\nempty.qc\n");
    dir.write("empty.qc", "");
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    std::vector<std::string> args = {"zarnketl", "-Fautoproto", "-max_regs", "1000", "list.src"};
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    testing::internal::CaptureStderr();
    ASSERT_EQ(KETL_main((int)argv.size(), argv.data()), 1);
    // Taken after the preparation has read the output name and before any entry is compiled, so it
    // marks the line the second pass must return to.
    int firstline = ketlmline;
    KETL_ContinueCompile();  // prototypes empty.qc
    // The line has to have moved first; otherwise the equality below would hold without any
    // restart.
    EXPECT_GT(ketlmline, firstline);
    KETL_ContinueCompile();  // the list is used up: the second pass starts
    EXPECT_EQ(autoprototyped, 1);
    EXPECT_EQ(ketlmline, firstline);
    // The text itself is not needed, but the capture must be ended before another test can start
    // one.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(chdir(cwd), 0);
}

}  // namespace
