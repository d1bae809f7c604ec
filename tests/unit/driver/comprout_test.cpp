// The compile driver's own pieces: output names of source lists, the source
// list, fatal errors and the state a fresh compile starts from.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ketlhost.h"
#include "codegen/codegen.h"
#include "driver/ketl.h"
#include "lex/lex.h"
#include "testutil.h"

namespace {

TEST(SourceListOutputName, ResolvesAgainstTheListsFolder) {
    struct Case {
        const char *list, *token, *expected;
    } cases[] = {
        {"progs.src", "progs.dat", "progs.dat"},
        {"src/progs.src", "../progs.dat", "progs.dat"},
        {"a/b/progs.src", "../progs.dat", "a/progs.dat"},
        {"progs.src", "../progs.dat", "../progs.dat"},
        {"a/progs.src", "../../x.dat", "../x.dat"},
        {"a/progs.src", "./x.dat", "a/x.dat"},
        {"a/progs.src", "././out/x.dat", "a/out/x.dat"},
        {"a\\b\\progs.src", "../x.dat", "a/x.dat"},
        {"mod/progs.src", "x.dat", "mod/x.dat"},
    };
    for (auto &c : cases) {
        char out[1024];
        KETL_SourceListOutputName(c.list, c.token, out, sizeof(out));
        EXPECT_STREQ(out, c.expected) << c.list << " + " << c.token;
    }
}

TEST(SourceListOutputName, OverlongTokenStaysInBounds) {
    std::string token(3000, 'x');
    char out[1024];
    KETL_SourceListOutputName("a/progs.src", token.c_str(), out, sizeof(out));
    EXPECT_LT(strlen(out), sizeof(out));
    EXPECT_EQ(std::string(out).rfind("a/x", 0), 0u);
}

TEST(RegisterSourceFile, KeepsEightDistinctNames) {
    numsourcefiles = 0;
    for (int i = 0; i < 8; i++) EXPECT_EQ(KETL_RegisterSourceFile(("f" + std::to_string(i)).c_str()), 1);
    EXPECT_EQ(KETL_RegisterSourceFile("f3"), 1);  // already listed
    EXPECT_EQ(numsourcefiles, 8);
    EXPECT_EQ(KETL_RegisterSourceFile("f8"), 0);
    EXPECT_EQ(numsourcefiles, 8);
    numsourcefiles = 0;
}

TEST(KetlError, PrintsRecordsFirstLocationAndUnwinds) {
    ketltest::UseCommandLineHost();
    errorfile[0] = 0;
    numsourcefiles = 3;
    s_filen = "a.qc";
    pr_source_line = 12;
    testing::internal::CaptureStderr();
    EXPECT_THROW(KETL_Error(96, "bad %s", "thing"), KETL_CompileAbort);
    s_filen = "b.qc";
    pr_source_line = 40;
    EXPECT_THROW(Sys_Error("second %i", 2), KETL_CompileAbort);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "\n************ ERROR ************\nbad thing\n\n************ ERROR ************\nsecond 2\n");
    EXPECT_STREQ(errorfile, "a.qc");
    EXPECT_EQ(errorline, 12);
    EXPECT_EQ(numsourcefiles, 0);
    errorfile[0] = 0;
}

// Runs KETL_main on a single-root file in a scratch folder and leaves the
// compile's state in place (the hunk is not cleared until the next compile).
class FreshCompile : public testing::Test {
protected:
    void Prepare(std::vector<std::string> extra) {
        KETL_FillHostCallbacks(&cb_);
        host_.funcs = &cb_;
        ketlprogfuncs = &host_;
        ketl_hunkblocksize = 64u << 20;
        dir_.write("root.qc", "#include \"other.qc\"\n");
        args_ = {"zarnketl", "-max_regs", "1000", "-max_statements", "100", "-max_strings", "1000"};
        for (auto &e : extra) args_.push_back(e);
        args_.push_back("root.qc");
        for (auto &a : args_) argv_.push_back(const_cast<char *>(a.c_str()));
        char cwd[4096];
        ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
        oldcwd_ = cwd;
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        numsourcefiles = currentsourcefile = 0;
        testing::internal::CaptureStderr();
        try {
            KETL_main((int)argv_.size(), argv_.data());
        } catch (KETL_CompileAbort &) {
            // The reader after the preparation may not exist yet.
        }
        output_ = testing::internal::GetCapturedStderr();
    }
    void TearDown() override {
        if (!oldcwd_.empty()) {
            EXPECT_EQ(chdir(oldcwd_.c_str()), 0);
        }
        ketlClearHunk();
        s_filen = "cmdline";
        ketl_hunkblocksize = KETL_HUNK_BLOCKSIZE;
        numsourcefiles = currentsourcefile = 0;
        errorfile[0] = 0;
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
    EXPECT_EQ(output_.rfind(std::string(KETL_VersionBanner()) + "\nSource file: root.qc\n", 0), 0u) << output_;
    EXPECT_EQ(numtypeinfos, 32);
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
    EXPECT_EQ(type_field->aux_type, type_void);
    EXPECT_EQ(type_floatfield->aux_type, type_float);
    EXPECT_STREQ(type_pointer->aux_type->name, "__pointeraux");
    EXPECT_EQ(type_bint->parentclass, type_integer);
    EXPECT_EQ(type_uint16->parentclass, type_uint);
    EXPECT_EQ(type_uint16->bits, 16);
    EXPECT_EQ((type_sint8->flags & TYPEFL_ALIGN_MASK) >> TYPEFL_ALIGN_SHIFT, 8);
    EXPECT_EQ((type_float->flags & TYPEFL_ALIGN_MASK) >> TYPEFL_ALIGN_SHIFT, 32);
    // Registered names, and the aliases made for the first names.
    EXPECT_NE(pHash_Get(&typedeftable, "__string"), nullptr);
    EXPECT_NE(pHash_Get(&typedeftable, "__int"), nullptr);
    EXPECT_EQ(pHash_Get(&typedeftable, "__field"), nullptr);

    EXPECT_EQ(numpr_globals, 28);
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
    EXPECT_EQ(numtypeinfos, 29);
    EXPECT_STREQ(type_string->name, "__string");
    EXPECT_STREQ(type_entity->name, "__entity");
}

TEST_F(FreshCompile, CaseInsensitiveSwitchesTheLookups) {
    Prepare({"-Fcaseinsens"});
    EXPECT_NE(output_.find("Compiling without case sensitivity\n"), std::string::npos) << output_;
    EXPECT_EQ(pHash_Get, &Hash_GetInsensitive);
    EXPECT_NE(pHash_Get(&typedeftable, "VECTOR"), nullptr);
}

}  // namespace
