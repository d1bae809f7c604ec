// End-to-end behaviour of "zarnketl -E": the preprocessed token stream of
// fixture mods (a root file, a source list of include-list units, pragmas)
// compared with expected text, the bundled example mod, and bad input that
// must end with the right diagnostic rather than hang or crash.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testutil.h"

using ketltest::Run;
using ketltest::CountOf;
using ketltest::TempDir;

namespace {

namespace fs = std::filesystem;

const std::string kFixtures = std::string(KETL_SOURCE_DIR) + "/tests/fixtures/preprocess";
const char *const kBanner = "ZARNKETL: " KETL_BUILD_ID " (" KETL_BUILD_DATE ")\n";

// Copies a folder's files into the temporary folder.
void CopyTree(const std::string &from, const TempDir &to) {
    for (const auto &e : fs::recursive_directory_iterator(from)) {
        if (!e.is_regular_file()) continue;
        std::string rel = fs::relative(e.path(), from).string();
        to.write(rel, ketltest::ReadFile(e.path().string()));
    }
}

ketltest::RunResult Ketl(const TempDir &dir, std::vector<std::string> args) {
    args.insert(args.begin(), ZARNKETL_PATH);
    return Run(args, dir.path());
}

// What a preprocess-only run printed: its text on standard output, and
// whether the console (standard error) began with the run's opening lines
// (the -E warning, the banner, the source file).
struct Stream {
    std::string text;
    bool headed = false;
};
Stream StreamOf(const ketltest::RunResult &r, const std::string &source) {
    Stream s;
    std::string head = std::string("cmdline:0: warning: Argument -E is experimental\n") + kBanner +
                       "Source file: " + source + "\n";
    s.headed = r.err.compare(0, head.size(), head) == 0;
    s.text = r.out;
    return s;
}

struct FixtureCase {
    const char *name;
    std::vector<std::string> args;
    const char *source;
};

void PrintTo(const FixtureCase &c, std::ostream *os) {
    *os << c.name;
}

class PreprocessFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(PreprocessFixture, OutputMatchesTheExpectedText) {
    const FixtureCase &c = GetParam();
    TempDir dir;
    CopyTree(kFixtures + "/" + c.name, dir);
    std::vector<std::string> args = {"-E"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Ketl(dir, args);
    Stream s = StreamOf(r, c.source);
    EXPECT_TRUE(s.headed) << r.err;
    EXPECT_EQ(s.text, dir.read("expected.txt"));
    EXPECT_EQ(r.status, 0) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PreprocessFixture,
                         ::testing::Values(FixtureCase{"rootfile", {"-DDEBUG", "-DLEVEL=2", "-Iinc", "root.qc"}, "root.qc"},
                                           FixtureCase{"sourcelist", {}, "progs.src"},
                                           FixtureCase{"pragmas", {"-O1", "root.qc"}, "root.qc"}),
                         [](const ::testing::TestParamInfo<FixtureCase> &info) { return std::string(info.param.name); });

TEST(Preprocess, CommandLineMacrosChooseTheBranches) {
    TempDir dir;
    dir.write("root.qc", "#ifdef FAST\nfast\n#elif LEVEL > 1\nhigh\n#else\nlow\n#endif\n");
    struct Case {
        std::vector<std::string> defines;
        std::string text;
    } cases[] = {
        {{}, "\n\n\n\n\nlow\n"},
        {{"-DFAST"}, "\nfast\n"},
        {{"-DLEVEL=3"}, "\n\n\nhigh\n"},
        {{"-DLEVEL=1"}, "\n\n\n\n\nlow\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"-E"};
        args.insert(args.end(), c.defines.begin(), c.defines.end());
        args.push_back("root.qc");
        Stream s = StreamOf(Ketl(dir, args), "root.qc");
        EXPECT_EQ(s.text, c.text) << (c.defines.empty() ? "" : c.defines[0]);
    }
}

TEST(Preprocess, ExampleModSourceListAndRootFile) {
    TempDir dir;
    CopyTree(std::string(KETL_SOURCE_DIR) + "/examples/mod", dir);
    // -E reads any input as one root text: the list's own names come out.
    Stream list = StreamOf(Ketl(dir, {"-E"}), "progs.src");
    EXPECT_TRUE(list.headed);
    EXPECT_EQ(list.text, "\nprogs.dat\n\ndefs.qc\nsubs.qc\ntorches.qc\ngrunt.qc\nclient.qc\nworld.qc\n");

    // Every token on its own line of the file; comments leave their lines empty.
    Stream subs = StreamOf(Ketl(dir, {"-E", "subs.qc"}), "subs.qc");
    EXPECT_TRUE(subs.headed);
    EXPECT_EQ(subs.text,
              "\n\nvoid() SUB_Null = {};\n\nvoid() SUB_Remove =\n{\nremove(self);\n};\n\n\n"
              "void(string label, float n) print_count =\n{\nbprint(label);\nbprint(ftos(n));\nbprint(\"\\n\");\n};\n"
              "\n\n\nentity(string cls, vector org, void() spawnfunc) spawn_at =\n{\nlocal entity e, oldself;\n\n"
              "e = spawn();\ne.classname = cls;\nsetorigin(e, org);\noldself = self;\nself = e;\nspawnfunc();\n"
              "self = oldself;\nreturn e;\n};\n");
}

// Each file of a run is a compile of its own: the printer starts every one
// afresh, so the same text prints the same whichever place it has, each
// ending its last line.
TEST(Preprocess, EveryFileOfARunKeepsItsLineBreaks) {
    TempDir dir;
    const std::string text = "one\ntwo\n\n\nthree\nfour five\n\nsix\n";
    dir.write("a.qc", text);
    dir.write("b.qc", text);
    auto r = Ketl(dir, {"-E", "a.qc", "b.qc"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string one = "one\ntwo\n\n\nthree\nfour five\n\nsix\n";
    EXPECT_EQ(r.out, one + one);
    EXPECT_NE(r.err.find("-------------------------------------\nSource file: b.qc\n"), std::string::npos) << r.err;
}

TEST(Preprocess, PragmaWrasmOpensTheListing) {
    TempDir dir;
    dir.write("root.qc", "#pragma wrasm 1\nx\n#pragma wrasm 0\n");
    Stream s = StreamOf(Ketl(dir, {"-E", "root.qc"}), "root.qc");
    EXPECT_EQ(s.text, "\nx\n");
    EXPECT_TRUE(dir.exists("qc.asm"));
}

// ---- bad input

struct BadCase {
    const char *what;
    std::string root;
    std::vector<std::pair<std::string, std::string>> files;
    std::string message;      // expected inside the console text
};

TEST(Preprocess, BadInputEndsWithItsDiagnostic) {
    const std::string fatal = "\n************ ERROR ************\n";
    BadCase cases[] = {
        {"unclosed if", "a\n#if 1\n#if 0\nb\n", {}, "root.qc:3: error: #if with no endif\n"},
        {"unmatched endif", "a\n#endif\n", {}, "root.qc:2: error: unmatched #endif\n"},
        {"else outside if", "#else\n", {}, "root.qc:1: error: #else outside of #if\n\n"},
        {"missing include", "#include \"nothere.qh\"\n", {}, fatal + "Couldn't open file nothere.qh\nError in root.qc on line 1\n"},
        {"self include", "#include \"loop.qh\"\n", {{"loop.qh", "x\n#include \"loop.qh\"\n"}},
         fatal + "Includes nested more than 64 deep at loop.qh\nError in loop.qh on line 2\n"},
        {"long include name", "#include \"" + std::string(5000, 'n') + ".qh\"\n", {},
         fatal + "token exceeds 1023 chars\nError in root.qc on line 1\n"},
        {"error directive", "#error stop here\n", {}, "root.qc:1: error: #Error:  stop here\n"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        dir.write("root.qc", c.root);
        for (const auto &f : c.files) dir.write(f.first, f.second);
        auto r = Ketl(dir, {"-E", "root.qc"});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << r.err;
        EXPECT_EQ(r.out.find("error"), std::string::npos) << c.what << "\n" << r.out;
    }
}

TEST(Preprocess, WritesNoImageAndSucceeds) {
    TempDir dir;
    dir.write("root.qc", "float x;\n");
    dir.write("progs.dat", "an earlier image");
    auto r = Ketl(dir, {"-E", "-o", "progs.dat", "root.qc"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("not built yet"), std::string::npos) << r.err;
    EXPECT_EQ(dir.read("progs.dat"), "an earlier image");
}

TEST(Preprocess, ParseErrorEndsASingleRootCompile) {
    TempDir dir;
    dir.write("root.qc", "a\n#endif\nb\n");
    auto r = Ketl(dir, {"-E", "root.qc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("root.qc:2: error: unmatched #endif\n\n************ ERROR ************\n"
                         "1 errors have occured\n\nError in root.qc on line 2\n"),
              std::string::npos)
        << r.err;
}

TEST(Preprocess, OverlongDirectiveTextsAreCut) {
    TempDir dir;
    dir.write("root.qc", "#warning " + std::string(5000, 'w') + "\n#pragma " + std::string(5000, 'p') +
                             "\n#message " + std::string(5000, 'm') + "\nend\n");
    auto r = Ketl(dir, {"-E", "root.qc"});
    Stream s = StreamOf(r, "root.qc");
    ASSERT_TRUE(s.headed) << r.err.substr(0, 300);
    // Each directive text is cut to its 1023-character buffer, so nothing
    // near the full 5000 is printed; the text itself holds none of it.
    EXPECT_LT(r.err.size(), 3u * 1100u + 200u);
    EXPECT_EQ(r.err.find(std::string(1100, 'w')), std::string::npos);
    EXPECT_NE(r.err.find("root.qc:3: #message:  mmm"), std::string::npos);
    EXPECT_EQ(s.text, "\n\n\nend\n");
}

// ---- what goes where

// The preprocessed text alone is on standard output: the compile's console
// lines ("including ...", warnings, messages) stay on standard error.
TEST(Preprocess, MessagesStayOffTheText) {
    TempDir dir;
    dir.write("root.qc", "#includelist\nunit.qc\n#endlist\n#message hello\n#warning careful\nafter\n");
    dir.write("unit.qc", "in_unit\n");
    auto r = Ketl(dir, {"-E", "root.qc"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\n#pragma file(unit.qc)\n#pragma line(1)\nin_unit\n#pragma file(root.qc)\n#pragma line(6)\nafter\n");
    for (const char *m : {"including unit.qc\n", "root.qc:4: #message:  hello\n", "root.qc:5: warning K100: #warning:  careful\n"})
        EXPECT_NE(r.err.find(m), std::string::npos) << m << r.err;
    EXPECT_EQ(r.err.find("in_unit"), std::string::npos) << r.err;
}

// Nothing is cut: a token of 3000 characters comes out whole, and so does a
// message naming a 3000-character argument.
TEST(Preprocess, LongTokensAndMessagesComeOutWhole) {
    TempDir dir;
    const std::string name(3000, 'n'), arg = "-" + std::string(3000, 'a');
    dir.write("root.qc", "float " + name + ";\n");
    auto r = Ketl(dir, {"-E", arg, "root.qc"});
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 200);
    EXPECT_EQ(r.out, "float " + name + ";\n");
    EXPECT_NE(r.err.find("cmdline:0: warning: Unrecognised parameter (" + arg + ")\n"), std::string::npos);
}

// A fatal error ends the run, but the text printed before it is all there.
TEST(Preprocess, TextBeforeAFatalErrorIsWritten) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 20000; i++) text += "token" + std::to_string(i) + "\n";
    dir.write("root.qc", text + "#include \"missing.qh\"\n");
    auto r = Ketl(dir, {"-E", "root.qc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, text);
    EXPECT_NE(r.err.find("Couldn't open file missing.qh\n"), std::string::npos) << r.err;
}

// A text that can't be written is a failed run, not a silent success.
TEST(Preprocess, AnUnwritableTextFailsTheRun) {
    if (!ketltest::FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    dir.write("root.qc", "float x;\n");
    ketltest::RunOptions o;
    o.stdoutpath = "/dev/full";
    auto r = ketltest::Run({ZARNKETL_PATH, "-E", "root.qc"}, dir.path(), o);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Unable to write the preprocessed text"), std::string::npos) << r.err;
}

// Numbers the lexer reads back to the same value: a vector component that
// %.6f would print as 0 keeps its digits.
TEST(Preprocess, VectorComponentsReadBackToTheSameValue) {
    TempDir dir;
    dir.write("root.qc", "v = '0.0000001 0 0';\nw = '123456789 -0.5 340282346638528859811704183484516925440';\n"
                         "d = '0.000000000000000000000000000000000000000000001401298464324817 1 2';\n");
    auto r = Ketl(dir, {"-E", "root.qc"});
    const std::string printed = "v = '0.0000001 0 0';\nw = '123456790 -0.5 340282350000000000000000000000000000000.0';\n"
                                "d = '0.000000000000000000000000000000000000000000001 1 2';\n";
    EXPECT_EQ(r.out, printed) << r.err;
    // Read again, the text prints the same: every value came back as it was.
    dir.write("again.qc", r.out);
    EXPECT_EQ(Ketl(dir, {"-E", "again.qc"}).out, printed);
}

// A conditional block still open where its unit ends is named, with the
// line where it opened; the unit's text is still printed.
TEST(Preprocess, OpenConditionalBlocksAreNamedAtTheUnitEnd) {
    TempDir dir;
    dir.write("root.qc", "#if 1\nx\n#includelist\nunit.qc\n#endlist\n");
    dir.write("unit.qc", "\n#ifdef ZARNKETL\n#ifndef NOPE\ny\n#endif\n");
    auto r = Ketl(dir, {"-E", "root.qc"});
    EXPECT_EQ(r.status, 0) << r.err;
    size_t unit = r.err.find("unit.qc:2: warning: #if with no endif\n"), root = r.err.find("root.qc:1: warning: #if with no endif\n");
    EXPECT_NE(unit, std::string::npos) << r.err;
    EXPECT_NE(root, std::string::npos) << r.err;
    EXPECT_LT(unit, root) << r.err;
    EXPECT_EQ(CountOf(r.err, "#if with no endif"), 2) << r.err;
    EXPECT_EQ(r.out, "\nx\n#pragma file(unit.qc)\n#pragma line(4)\ny\n");
}

// ---- bad input that used to hang or blow up

TEST(Preprocess, IncludesOfWhatIsNoRegularFileAreRefused) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("pipe.qh").c_str(), 0600), 0);
    for (std::string name : {dir.file("pipe.qh"), std::string("/dev/zero"), std::string("/proc/self/status"),
                             std::string("/dev/stdin"), dir.path()}) {
        SCOPED_TRACE(name);
        dir.write("root.qc", "#include \"" + name + "\"\nx\n");
        ketltest::RunOptions o;
        o.timeout = 20;
        auto r = ketltest::Run({ZARNKETL_PATH, "-E", "root.qc"}, dir.path(), o);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("Couldn't open file " + name + "\n"), std::string::npos) << r.err;
    }
}

// Macros that each expand to two copies of the next grow as 2^n: the line
// ends with an error at once instead of taking gigabytes and minutes.
TEST(Preprocess, ExponentialMacrosEndWithAnError) {
    TempDir dir;
    std::string text = "#define a0 x\n";
    for (int i = 1; i <= 40; i++)
        text += "#define a" + std::to_string(i) + " a" + std::to_string(i - 1) + " a" + std::to_string(i - 1) + "\n";
    dir.write("line.qc", text + "a40\n");
    // Within the bound per line, but not per unit: many lines of 2^15 copies.
    std::string lines = text;
    for (int i = 0; i < 200; i++) lines += "a15\n";
    dir.write("unit.qc", lines);
    struct Case {
        const char *file, *message;
    } cases[] = {
        {"line.qc", "Macro a0: more than 65536 macro expansions in one line\nError in line.qc:42:a40:1:a39:"},
        {"unit.qc", "more than 4194304 macro expansions in one unit\nError in unit.qc:106:a15:1:a14"},
    };
    for (const Case &c : cases) {
        ketltest::RunOptions o;
        o.timeout = 60;
        o.stdoutpath = "/dev/null";
        auto r = ketltest::Run({ZARNKETL_PATH, "-E", c.file}, dir.path(), o);
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err.substr(0, 500);
        EXPECT_LT(r.maxrsskb, 512 * 1024) << c.file;
    }
}

}  // namespace
