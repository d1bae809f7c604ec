// Built-in macros: file, line and function names, the version, random
// numbers, the date and time (fixed through SOURCE_DATE_EPOCH), the pipe
// reader behind the git macros, and the git macros in a fresh repository
// and outside any repository.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "lexfixture.h"
#include "testutil.h"

namespace {

using ketltest::LexResult;
using ketltest::Toks;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Sets an environment variable (or removes it for null) until destroyed.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : name_(name) {
        const char *old = getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_, old_;
    bool had_ = false;
};

// Works in another folder until destroyed.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string &dir) {
        char buf[4096];
        if (getcwd(buf, sizeof(buf))) old_ = buf;
        EXPECT_EQ(chdir(dir.c_str()), 0) << dir;
    }
    ~ScopedCwd() {
        if (!old_.empty() && chdir(old_.c_str()) != 0) ADD_FAILURE() << old_;
    }

private:
    std::string old_;
};

class BuiltinsTest : public ketltest::LexTestBase {
protected:
    void TearDown() override {
        pr_scope = nullptr;
        LexTestBase::TearDown();
    }
    // The text of a built-in, or "<null>".
    static std::string Builtin(const char *name) {
        char buf[KETL_BUILTIN_TEXTSIZE];
        const char *text = KETL_PR_CheckBuiltinCompConst(name, buf);
        return text ? text : "<null>";
    }
    // The literal the pipe reader makes of a command's output, or "<null>".
    static std::string Popen(const char *command, std::string *err = nullptr) {
        char buf[KETL_BUILTIN_TEXTSIZE];
        CaptureStderr();
        const char *text = KETL_PR_PopenMacro("__TEST__", command, buf);
        std::string e = GetCapturedStderr();
        if (err) *err = e;
        return text ? text : "<null>";
    }
};

TEST_F(BuiltinsTest, FileLineAndFunctionMacros) {
    struct Case {
        std::string text;
        Toks tokens;
    } cases[] = {
        {"__FILE__", {"S=test.qc"}},
        {"__LINE__\n__LINE__ #__LINE__", {"F:1=1", "F:2=2", "F:2=2"}},
        {"\n__LINESTR__", {"S=2"}},
        {"__FUNC__ __func__", {"S=<NO FUNCTION>", "S=<NO FUNCTION>"}},
        {"__NULL__", {"I:0i=0"}},
        {"__UNKNOWN__ _LINE__ __line__", {"N:__UNKNOWN__", "N:_LINE__", "N:__line__"}},
        // Inside an expansion: the file and line of the use.
        {"#define W __FILE__ __LINE__\n\nW", {"S=test.qc", "F:3=3"}},
        {"#define L __LINE__\n#define M L\n\n\nM", {"F:5=5"}},
        {"#define F(a) a\n\nF(\n__LINE__)", {"F:4=4"}},
        // A macro of the same name is used in place of the built-in.
        {"#define __LINE__ 9\n__LINE__", {"F:9=9"}},
    };
    for (const auto &c : cases) {
        LexResult r = LexAll(c.text);
        EXPECT_EQ(r.tokens, c.tokens) << c.text;
        EXPECT_EQ(r.err, "") << c.text;
        env.TearDown();
        SetUp();
    }
    s_filen = "dir:odd.qc";
    EXPECT_EQ(Builtin("__FILE__"), "\"dir\"");
    KETL_function fn = {};
    fn.name = "think";
    pr_scope = &fn;
    EXPECT_EQ(Builtin("__FUNC__"), "\"think\"");
    EXPECT_EQ(Builtin("__func__"), "\"think\"");
    EXPECT_EQ(Builtin("LINE"), "<null>");
    EXPECT_EQ(Builtin("_"), "<null>");
}

TEST_F(BuiltinsTest, VersionAndRandomNumbers) {
    // The banner reads "ZARNKETL: <id> (<date>)".
    std::string banner = KETL_VersionBanner();
    size_t open = banner.find(" (");
    ASSERT_EQ(banner.compare(0, 10, "ZARNKETL: "), 0);
    ASSERT_NE(open, std::string::npos);
    std::string id = banner.substr(10, open - 10);
    std::string date = banner.substr(open + 2, banner.size() - open - 3);
    EXPECT_EQ(Builtin("__KETLREV__"), id);
    EXPECT_EQ(Builtin("__KETLVER__"), "\"ZARNKETL " + id + " " + date + "\"");

    srand(7);
    int expected = rand();
    srand(7);
    EXPECT_EQ(Builtin("__RAND__"), std::to_string(expected));
}

TEST_F(BuiltinsTest, SourceDateEpochFixesDateAndTime) {
    struct Case {
        const char *epoch, *date, *time;
    } cases[] = {
        {"86400", "\"Fri 02 Jan 1970\"", "\"00:00\""},
        {"0x15180", "\"Fri 02 Jan 1970\"", "\"00:00\""},
        {"0250600", "\"Fri 02 Jan 1970\"", "\"00:00\""},
        {"1700000000", "\"Tue 14 Nov 2023\"", "\"22:13\""},
    };
    for (const auto &c : cases) {
        ScopedEnv e("SOURCE_DATE_EPOCH", c.epoch);
        EXPECT_EQ(Builtin("__DATE__"), c.date) << c.epoch;
        EXPECT_EQ(Builtin("__TIME__"), c.time) << c.epoch;
    }
    {
        ScopedEnv e("SOURCE_DATE_EPOCH", "86400");
        EXPECT_EQ(Tokens("__DATE__ __TIME__"), (Toks{"S=Fri 02 Jan 1970", "S=00:00"}));
    }
    // Zero, empty or unset: the current local time.
    for (const char *epoch : {"0", "", (const char *)nullptr}) {
        ScopedEnv e("SOURCE_DATE_EPOCH", epoch);
        char before[64], after[64];
        time_t now = time(nullptr);
        strftime(before, sizeof(before), "\"%a %d %b %Y\" \"%H:%M\"", localtime(&now));
        std::string got = Builtin("__DATE__") + " " + Builtin("__TIME__");
        now = time(nullptr);
        strftime(after, sizeof(after), "\"%a %d %b %Y\" \"%H:%M\"", localtime(&now));
        EXPECT_TRUE(got == before || got == after) << got;
    }
}

TEST_F(BuiltinsTest, PipeOutputBecomesAStringLiteral) {
    struct Case {
        const char *command, *literal;
    } cases[] = {
        {"printf 'a\"b#c\\n'", "\"a\\\"b\\#c\""},
        {"printf 'x\\r\\n'", "\"x\""},
        {"printf 'x\\n\\n'", "\"x\\n\""},
        {"printf 'x\\n\\r'", "\"x\\n\""},
        {"printf 'x\\\\y'", "\"x\\y\""},
        {"true", "\"\""},
    };
    for (const auto &c : cases) {
        std::string err;
        EXPECT_EQ(Popen(c.command, &err), c.literal) << c.command;
        EXPECT_EQ(err, "") << c.command;
    }
    // At most 253 characters fit between the quotes; an escape counts two.
    EXPECT_EQ(Popen("head -c 300 /dev/zero | tr '\\000' x"), "\"" + std::string(253, 'x') + "\"");
    EXPECT_EQ(Popen("printf '%0252d\"' 0 | tr 0 x"), "\"" + std::string(252, 'x') + "\"");
    EXPECT_EQ(Popen("printf '%0251d\"' 0 | tr 0 x"), "\"" + std::string(251, 'x') + "\\\"\"");
    // Output beyond one read block is drained.
    EXPECT_EQ(Popen("head -c 200000 /dev/zero | tr '\\000' y"), "\"" + std::string(253, 'y') + "\"");
}

TEST_F(BuiltinsTest, AMissingToolIsReportedAndTheNameStaysPlain) {
    std::string err;
    EXPECT_EQ(Popen("/nonexistent/ketl-no-such-tool", &err), "<null>");
    EXPECT_NE(err.find("test.qc:0: error: __TEST__: Unable to execute \"/nonexistent/ketl-no-such-tool\" "
                       "for value\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(pr_error_count, 1);            // number 130 counts as an error

    // With no git on the search path the git macros read as plain names.
    ScopedEnv path("PATH", "/nonexistent");
    LexResult r = LexAll("__GITHASH__");
    EXPECT_EQ(r.tokens, (Toks{"N:__GITHASH__"}));
    EXPECT_NE(r.err.find("test.qc:1: error: __GITHASH__: Unable to execute \"git log -1 --format=%H\" for value\n"),
              std::string::npos)
        << r.err;
}

// The git macros read the repository of the current folder.
class GitMacrosTest : public BuiltinsTest {
protected:
    void SetUp() override {
        BuiltinsTest::SetUp();
        if (ketltest::Run({"/bin/sh", "-c", "command -v git"}, "").status != 0)
            GTEST_SKIP() << "git is not installed";
    }
    // Runs a shell script in a folder with a fixed identity and dates.
    static ketltest::RunResult Shell(const std::string &script, const std::string &dir) {
        return ketltest::Run({"/bin/sh", "-c", script}, dir,
                             {"GIT_AUTHOR_NAME=Tester", "GIT_AUTHOR_EMAIL=t@example.invalid",
                              "GIT_COMMITTER_NAME=Tester", "GIT_COMMITTER_EMAIL=t@example.invalid",
                              "GIT_AUTHOR_DATE=2020-01-02T03:04:05+0000",
                              "GIT_COMMITTER_DATE=2020-01-02T03:04:05+0000", "GIT_CONFIG_NOSYSTEM=1",
                              "GIT_CONFIG_GLOBAL=/dev/null"});
    }
    ScopedEnv nosystem{"GIT_CONFIG_NOSYSTEM", "1"};
    ScopedEnv noglobal{"GIT_CONFIG_GLOBAL", "/dev/null"};
};

TEST_F(GitMacrosTest, AFreshRepositoryWithACommit) {
    ketltest::TempDir dir;
    ketltest::RunResult made = Shell(
        "git init -q . && echo x > f.qc && git add f.qc && "
        "git -c commit.gpgsign=false commit -q -m first && "
        "git -c tag.gpgsign=false tag -a v1.0 -m v1.0 && "
        "git remote add origin https://example.invalid/repo.git && git log -1 --format=%H",
        dir.path());
    ASSERT_EQ(made.status, 0) << made.err;
    std::string hash = made.out.substr(0, made.out.find('\n'));
    ASSERT_EQ(hash.size(), 40u);

    ScopedCwd cwd(dir.path());
    LexResult r = LexAll("__GITHASH__ __GITDATE__ __GITDATETIME__ __GITDESC__ __GITURL__");
    EXPECT_EQ(r.tokens, (Toks{"S=" + hash, "S=2020-01-02", "S=2020-01-02 03:04:05 +0000", "S=v1.0",
                              "S=https://example.invalid/repo.git"}));
    EXPECT_EQ(r.err, "");
}

TEST_F(GitMacrosTest, AFolderThatIsNoRepositoryGivesEmptyLiterals) {
    ketltest::TempDir dir;
    std::string parent = dir.path().substr(0, dir.path().rfind('/'));
    ScopedEnv ceiling("GIT_CEILING_DIRECTORIES", parent.c_str());
    ScopedCwd cwd(dir.path());
    LexResult r = LexAll("__GITHASH__ __GITDESC__ __GITURL__");
    EXPECT_EQ(r.tokens, (Toks{"S=", "S=", "S="}));
    // Only git's own complaints are printed; the compiler adds no diagnostic.
    EXPECT_EQ(r.err.find("Unable to execute"), std::string::npos) << r.err;
    EXPECT_EQ(pr_warning_count + pr_error_count, 0);
}

}  // namespace
