// Source units: the unit compiler's set-up and result, the preprocess-only
// printer of units, including a file as text or as a unit, and the clean-up
// of the jump lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lexfixture.h"
#include "testutil.h"

namespace {

using ketltest::TempDir;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// What the printer handed to its sink, and how often it did.
std::string printed;
int sinkcalls;
bool Collect(const char *text, size_t length) {
    printed.append(text, length);
    sinkcalls++;
    return true;
}

class UnitsTest : public ketltest::LexTestBase {
protected:
    void SetUp() override {
        LexTestBase::SetUp();
        compilingfile = "outer.qc";
        s_unitn = "outer.qc";
        s_filen = "outer.qc";
        printed.clear();
        sinkcalls = 0;
        ketl_preprocesssink = Collect;
    }
    // Compiles text as the unit name in preprocess-only mode; returns what
    // was printed, the console text (messages) interleaved where it came.
    std::string Preprocess(const std::string &text, const char *name = "u.qc", int *result = nullptr,
                           std::string *console = nullptr) {
        preprocessonly = 1;
        printed.clear();
        CaptureStderr();
        int r = KETL_PR_CompileFile(Text(text), name);
        std::string messages = GetCapturedStderr();
        if (console) *console = messages;
        if (result) *result = r;
        return printed;
    }
};

TEST_F(UnitsTest, CompileFileNeedsACompileState) {
    pr.def_tail = nullptr;
    CaptureStderr();
    EXPECT_THROW(KETL_PR_CompileFile(Text(""), "u.qc"), KETL_CompileAbort);
    EXPECT_EQ(GetCapturedStderr(), "\n************ ERROR ************\nPR_CompileFile: Didn't clear\n");
}

TEST_F(UnitsTest, CompileFileNamesTheUnit) {
    const char *name = "dir/unit.qc";
    pr_assumetermtype = type_float;
    pr_ignoredeprecation = 1;
    pr_macrovalue = 7;
    EXPECT_EQ(KETL_PR_CompileFile(Text("// only a comment\n#define UNIT_MACRO 1\n"), name), 1);
    EXPECT_EQ(compilingfile, name);
    EXPECT_STREQ(s_filen, name);
    EXPECT_NE(s_filen, name);
    EXPECT_EQ(s_unitn, s_filen);
    ASSERT_GT(s_filed, 0);
    EXPECT_STREQ(strings + s_filed, name);
    EXPECT_EQ(pr_assumetermtype, nullptr);
    EXPECT_EQ(pr_ignoredeprecation, 0);
    EXPECT_EQ(pr_macrovalue, 0);
    EXPECT_EQ(pr_source_line, 3);
    EXPECT_NE(KETL_PR_CheckCompConstDefined("UNIT_MACRO"), nullptr);
}

TEST_F(UnitsTest, StrippedFileNamesHaveNoStringAndCountTheSaving) {
    opt_filenames = 1;
    optres_filenames = 0;
    EXPECT_EQ(KETL_PR_CompileFile(Text("\n"), "abc.qc"), 1);
    EXPECT_EQ(s_filed, 0);
    EXPECT_EQ(optres_filenames, 7);          // the name and its terminator
    opt_filenames = 0;
}

TEST_F(UnitsTest, ResultReportsErrorsOfTheWholeCompile) {
    pr_error_count = 2;
    EXPECT_EQ(KETL_PR_CompileFile(Text("\n"), "u.qc"), 0);
    EXPECT_EQ(pr_error_count, 2);
}

TEST_F(UnitsTest, ErrorOnTheFirstLineIsCountedAndTheUnitGoesOn) {
    int result = -1;
    std::string console;
    std::string out = Preprocess("#\nfloat x;\n", "u.qc", &result, &console);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(pr_error_count, 1);
    EXPECT_EQ(console, "u.qc:1: error: Hanging # with no directive\n\n");
    EXPECT_EQ(out, "\n#pragma file(u.qc)\n#pragma line(2)\nfloat x;");
}

TEST_F(UnitsTest, PrinterWritesTokensBackAsSourceText) {
    struct Case {
        std::string text;
        int line;
        std::string out;
    } cases[] = {
        {"float x;\nfloat   y ;", 1, "float x;\nfloat y ;"},
        {"a\n\n\nb", 1, "a\n\n\nb"},
        {"a/*c*/b //x\nc", 1, "a b\nc"},
        {"f(a,b)[1]", 1, "f(a,b)[1]"},
        {"v = '1 -2.5 0.125' + 'x' + '\\n';", 1, "v = '1 -2.5 0.125' + 120 + 10;"},
        {"s = \"t\tq\\\"b\\\\n\\n\\r\x01\";", 1, "s = \"t\\tq\\\"b\\\\n\\n\\r\x01\";"},
        // The end of a macro's text separates the tokens on either side of it.
        {"#define TWICE w w\nx TWICE TWICE;", 2, "x w w w w ;"},
    };
    for (const auto &c : cases) {
        ketl_preprocess = KETL_PreprocessState{nullptr, 1};
        EXPECT_EQ(Preprocess(c.text), "\n#pragma file(u.qc)\n#pragma line(" + std::to_string(c.line) + ")\n" + c.out)
            << c.text;
    }
}

TEST_F(UnitsTest, PrinterAnnouncesEachChangeOfFile) {
    std::string first = Preprocess("\n\na;\n", "one.qc");
    EXPECT_EQ(first, "\n#pragma file(one.qc)\n#pragma line(3)\na;");
    // The remembered file and line carry over to the next unit.
    EXPECT_EQ(Preprocess("b;\n", "two.qc"), "\n#pragma file(two.qc)\n#pragma line(1)\nb;");
    EXPECT_EQ(ketl_preprocess.line, 1);
}

TEST_F(UnitsTest, PrinterAnnouncesNothingWhenFileNamesAreStripped) {
    opt_filenames = 1;
    EXPECT_EQ(Preprocess("a;\n", "one.qc"), "a;");
    EXPECT_EQ(Preprocess("\nb;\n", "two.qc"), "\nb;");
    opt_filenames = 0;
}

// The text reaches its sink in large blocks, not token by token (one write
// a token made -E several times slower than it need be).
TEST_F(UnitsTest, PrinterHandsItsTextOnInLargeBlocks) {
    std::string text;
    for (int i = 0; i < 20000; i++) text += "tok" + std::to_string(i) + (i % 10 == 9 ? "\n" : " ");
    std::string out = Preprocess(text);
    EXPECT_EQ(out.substr(out.size() - 17), "tok19998 tok19999");
    EXPECT_EQ(ketltest::CountOf(out, "\n"), 3 + 1999);
    EXPECT_LE(sinkcalls, (int)(out.size() / 32768) + 1);
}

// Inside a unit, an included file's text is announced with its own name and
// lines, and so is the way back: no line of the unit is joined to another.
TEST_F(UnitsTest, PrinterAnnouncesIncludedFilesAndTheWayBack) {
    TempDir dir;
    dir.write("inc.qh", "i1;\n\ni2;\n");
    std::string inc = dir.file("inc.qh");
    std::string out = Preprocess("u1;\n#include \"" + inc + "\"\nu2;\nu3;\n#define M(x) x x\nM(u6);\n");
    EXPECT_EQ(out, "\n#pragma file(u.qc)\n#pragma line(1)\nu1;\n#pragma file(" + inc + ")\n#pragma line(1)\ni1;\n\ni2;\n"
                   "#pragma file(u.qc)\n#pragma line(3)\nu2;\nu3;\n\nu6 u6 ;");
}

// A block still open at the unit's end is named with the line it opened
// on, once, and not when it was closed.
TEST_F(UnitsTest, OpenConditionalBlocksAreNamedWhereTheUnitEnds) {
    std::string console;
    int result = -1;
    Preprocess("#if 1\n#if 0\n#else\nx\n#ifdef ZARNKETL\n#endif\n", "u.qc", &result, &console);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(console, "u.qc:1: warning: #if with no endif\nu.qc:2: warning: #if with no endif\n");
    Preprocess("#if 1\n#endif\n", "v.qc", &result, &console);
    EXPECT_EQ(console, "");
}

TEST_F(UnitsTest, PrinterGoesOnAfterAParseError) {
    int result = -1;
    std::string console;
    std::string out = Preprocess("a $ b\nc", "u.qc", &result, &console);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(console, "u.qc:1: error: hanging $\n");
    EXPECT_EQ(out, "\n#pragma file(u.qc)\n#pragma line(1)\na b\nc");
}

TEST_F(UnitsTest, IncludeAsTextPushesTheFile) {
    TempDir dir;
    dir.write("inc.qh", "inside");
    std::string path = dir.file("inc.qh");
    Begin("outer_token");
    s_filen = "outer.qc";
    EXPECT_EQ(KETL_Include(path.c_str(), 0), 1);
    ASSERT_NE(currentchunk, nullptr);
    EXPECT_STREQ(currentchunk->includedfile, path.c_str());
    EXPECT_STREQ(currentchunk->filename, "outer.qc");
    EXPECT_STREQ(s_filen, path.c_str());
    KETL_PR_Lex();
    EXPECT_STREQ(pr_token, "inside");
    KETL_PR_Lex();
    EXPECT_EQ(pr_token_type, tt_eof);
    EXPECT_EQ(currentchunk, nullptr);
    EXPECT_STREQ(s_filen, "outer.qc");
}

TEST_F(UnitsTest, IncludeOfAMissingFileIsFatal) {
    CaptureStderr();
    EXPECT_THROW(KETL_Include("/nonexistent/x.qc", 1), KETL_CompileAbort);
    EXPECT_EQ(GetCapturedStderr(), "\n************ ERROR ************\nCouldn't open file /nonexistent/x.qc\n");
}

TEST_F(UnitsTest, IncludeAsUnitRestoresTheIncludingUnit) {
    TempDir dir;
    dir.write("unit.qc", "\n\n#pragma line(40)\n");
    std::string path = dir.file("unit.qc");
    char outer[] = "rest of the outer text";
    IncludeChunk chunk{};
    currentchunk = &chunk;
    pr_file_p = outer;
    pr_source_line = 12;
    s_filed = 5;
    const char *file = s_filen, *unit = s_unitn, *cf = compilingfile;
    EXPECT_EQ(KETL_Include(path.c_str(), 1), 1);
    EXPECT_EQ(pr_file_p, outer);
    EXPECT_EQ(pr_source_line, 12);
    EXPECT_EQ(currentchunk, &chunk);
    EXPECT_EQ(s_filed, 5);
    EXPECT_EQ(s_filen, file);
    EXPECT_EQ(s_unitn, unit);
    EXPECT_EQ(compilingfile, cf);
    currentchunk = nullptr;
}

TEST_F(UnitsTest, IncludeAsUnitAbandonsTheIncluderAfterTooManyErrors) {
    TempDir dir;
    dir.write("bad.qc", "#endif\n");
    std::string path = dir.file("bad.qc");
    char outer[] = "outer";
    pr_file_p = outer;
    pr_error_count = 10;
    CaptureStderr();
    EXPECT_THROW(KETL_Include(path.c_str(), 1), KETL_ParseAbort);
    EXPECT_EQ(GetCapturedStderr(), path + ":1: error: unmatched #endif\n");
    EXPECT_EQ(pr_error_count, 11);
    EXPECT_EQ(pr_file_p, outer);
    EXPECT_STREQ(compilingfile, "outer.qc");
}

TEST_F(UnitsTest, CleanupFreesTheJumpLists) {
    pr_breaks = (int *)malloc(8 * sizeof(int));
    pr_continues = (int *)malloc(8 * sizeof(int));
    pr_cases = (KETL_case *)malloc(8 * sizeof(KETL_case));
    num_breaks = num_continues = num_cases = 3;
    max_breaks = max_continues = max_cases = 8;
    strcpy(compilingrootfile, "root.qc");
    KETL_Cleanup();
    EXPECT_EQ(pr_breaks, nullptr);
    EXPECT_EQ(pr_continues, nullptr);
    EXPECT_EQ(pr_cases, nullptr);
    EXPECT_EQ(num_breaks + num_continues + num_cases, 0);
    EXPECT_EQ(max_breaks + max_continues + max_cases, 0);
    EXPECT_EQ(compilingrootfile[0], 0);
}

}  // namespace
