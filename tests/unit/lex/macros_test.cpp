// Macro table: defining, redefining and removing macros, exactly and
// without regard to case.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/ketl.h"
#include "lex/lex.h"
#include "parser/parser.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

class MacrosTest : public ::testing::Test {
protected:
    void SetUp() override {
        static HostCallbacks cb;
        KETL_FillHostCallbacks(&cb);
        static KETL_host host{&cb};
        ketlprogfuncs = &host;
        memset(ketlcol, 0, sizeof(ketlcol));
        memset(ketlwarningaction, 1, sizeof(ketlwarningaction));
        memset(heads, 0, sizeof(heads));
        Hash_InitTable(&compconstantstable, 64, heads);
        UseCaseSensitive();
        s_filen = "defs.qc";
        pr_source_line = 3;
        pr_scope = nullptr;
        errorscope = nullptr;
        currentchunk = nullptr;
        pr_error_count = pr_warning_count = 0;
    }
    void UseCaseSensitive() {
        pHash_Get = Hash_Get;
        pHash_GetNext = Hash_GetNext;
        pHash_Add = Hash_Add;
        pHash_RemoveData = Hash_RemoveData;
    }
    void UseCaseInsensitive() {
        pHash_Get = Hash_GetInsensitive;
        pHash_GetNext = Hash_GetNextInsensitive;
        pHash_Add = Hash_AddInsensitive;
        pHash_RemoveData = Hash_RemoveDataInsensitive;
    }
    // Every record in the table, as "name=value" lines in chain order.
    std::string Dump() {
        std::string out;
        Hash_Enumerate(&compconstantstable, [](void *ctx, void *data) {
            auto *c = static_cast<PrecompilerConstant *>(data);
            *static_cast<std::string *>(ctx) += std::string(c->name) + "=" + c->value + "\n";
        }, &out);
        return out;
    }
    HashBucket *heads[64];
};

TEST_F(MacrosTest, DefineMakesAnObjectLikeRecord) {
    char value[] = "12";
    PrecompilerConstant *c = KETL_PR_DefineName("SIZE", value);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->name, "SIZE");
    EXPECT_EQ(c->namelen, 4);
    EXPECT_EQ(c->numparams, -1);
    EXPECT_EQ(c->state, 0);
    EXPECT_STREQ(c->value, "12");
    EXPECT_NE(c->value, value);               // copied
    value[0] = '9';
    EXPECT_STREQ(c->value, "12");
    EXPECT_EQ(KETL_PR_CheckCompConstDefined("SIZE"), c);
    EXPECT_EQ(KETL_PR_CheckCompConstDefined("size"), nullptr);

    PrecompilerConstant *empty = KETL_PR_DefineName("EMPTY", nullptr);
    ASSERT_NE(empty->value, nullptr);
    EXPECT_STREQ(empty->value, "");
}

TEST_F(MacrosTest, NameLengthLimits) {
    std::string longest(63, 'N'), toolong(64, 'N');
    EXPECT_NE(KETL_PR_DefineName(longest.c_str(), "1"), nullptr);
    for (const std::string &bad : {std::string(), toolong}) {
        CaptureStderr();
        EXPECT_THROW(KETL_PR_DefineName(bad.c_str(), "1"), KETL_ParseAbort);
        EXPECT_EQ(GetCapturedStderr(),
                  "defs.qc:3: error: Compiler constant name length is too long or short\n");
    }
    EXPECT_EQ(KETL_PR_CheckCompConstDefined(toolong.c_str()), nullptr);
}

TEST_F(MacrosTest, RedefinitionReplacesAndWarnsWhenItDiffers) {
    struct Case {
        const char *oldvalue, *newvalue;
        int oldparams;
        uint16_t oldstate;
        bool warns;
    } cases[] = {
        {"1", "1", -1, 0, false},
        {nullptr, "", -1, 0, false},          // null and empty are the same
        {"", nullptr, -1, 0, false},
        {"1", "2", -1, 0, true},
        {"1", nullptr, -1, 0, true},
        {"1", "1", 1, 0, true},               // old one had parameters
        {"1", "1", 0, CONST_VARARGS, true},   // old one was variadic
    };
    for (const Case &c : cases) {
        SetUp();
        PrecompilerConstant *old = KETL_PR_DefineName("M", c.oldvalue);
        old->numparams = c.oldparams;
        old->state = c.oldstate;
        CaptureStderr();
        PrecompilerConstant *now = KETL_PR_DefineName("M", c.newvalue);
        std::string err = GetCapturedStderr();
        if (c.warns)
            EXPECT_EQ(err, "defs.qc:3: warning K207: Duplicate definition for Precompiler constant M\n");
        else
            EXPECT_EQ(err, "");
        EXPECT_EQ(pr_warning_count, c.warns ? 1 : 0);
        EXPECT_NE(now, old);
        EXPECT_EQ(now->numparams, -1);
        EXPECT_EQ(KETL_PR_CheckCompConstDefined("M"), now);
        EXPECT_EQ(Dump(), std::string("M=") + (c.newvalue ? c.newvalue : "") + "\n");
    }
}

TEST_F(MacrosTest, UndefineRemovesOrWarns) {
    KETL_PR_DefineName("A", "1");
    KETL_PR_DefineName("B", "2");
    EXPECT_EQ(KETL_PR_UndefineName("A"), 1);
    EXPECT_EQ(KETL_PR_CheckCompConstDefined("A"), nullptr);
    EXPECT_EQ(Dump(), "B=2\n");
    pr_source_line = 8;
    CaptureStderr();
    EXPECT_EQ(KETL_PR_UndefineName("A"), 0);
    EXPECT_EQ(KETL_PR_UndefineName("b"), 0);
    EXPECT_EQ(GetCapturedStderr(),
              "defs.qc:8: warning: Precompiler constant A was not defined\n"
              "defs.qc:8: warning: Precompiler constant b was not defined\n");
    EXPECT_EQ(Dump(), "B=2\n");
}

TEST_F(MacrosTest, CaseInsensitiveModeFindsAndRemovesAnyCase) {
    UseCaseInsensitive();
    PrecompilerConstant *c = KETL_PR_DefineName("Foo", "1");
    EXPECT_EQ(KETL_PR_CheckCompConstDefined("FOO"), c);
    // Redefining under another case replaces the record.
    PrecompilerConstant *again = KETL_PR_DefineName("fOO", "1");
    EXPECT_EQ(Dump(), "fOO=1\n");
    EXPECT_EQ(KETL_PR_CheckCompConstDefined("foo"), again);
    EXPECT_EQ(KETL_PR_UndefineName("FOO"), 1);
    EXPECT_EQ(Dump(), "");
}

TEST_F(MacrosTest, CaseInsensitiveRemovalOfFooUnderFOO) {
    UseCaseInsensitive();
    KETL_PR_DefineName("Foo", "1");
    KETL_PR_DefineName("other", "2");
    EXPECT_EQ(KETL_PR_UndefineName("FOO"), 1);
    EXPECT_EQ(KETL_PR_CheckCompConstDefined("foo"), nullptr);
    EXPECT_EQ(Dump(), "other=2\n");
}

}  // namespace
