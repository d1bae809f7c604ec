// End-to-end behaviour of "zarnketl -E": the preprocessed token stream of
// fixture mods (a root file, a source list of include-list units, pragmas)
// compared with expected text, the bundled example mod, and bad input that
// must end with the right diagnostic rather than hang or crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testutil.h"

using ketltest::Run;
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

// What a preprocess-only run printed between its opening lines (the -E
// warning, the banner, the source file) and the end of the compile, which
// is either the finished image or a piece the build does not have yet.
struct Stream {
    std::string text;
    bool headed = false;
};
Stream StreamOf(const std::string &err, const std::string &source) {
    Stream s;
    std::string head = std::string("cmdline:0: warning: Argument -E is experimental\n") + kBanner +
                       "Source file: " + source + "\n";
    if (err.compare(0, head.size(), head) != 0) {
        s.text = err;
        return s;
    }
    s.headed = true;
    s.text = err.substr(head.size());
    const std::string fatal = "\n************ ERROR ************\nKETL_", notbuilt = " is not built yet\n";
    size_t at = s.text.rfind(fatal);
    std::string rest = at == std::string::npos ? "" : s.text.substr(at + fatal.size());
    if (rest.size() > notbuilt.size() && rest.find('\n') == rest.size() - 1 &&
        rest.compare(rest.size() - notbuilt.size(), notbuilt.size(), notbuilt) == 0)
        s.text.erase(at);
    else if ((at = s.text.rfind("Done. ")) != std::string::npos && s.text.find('\n', at) == s.text.size() - 1)
        s.text.erase(at);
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
    Stream s = StreamOf(r.err, c.source);
    EXPECT_TRUE(s.headed) << r.err;
    EXPECT_EQ(s.text, dir.read("expected.txt"));
    EXPECT_EQ(r.out, "");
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
        {{}, "\n\n\n\n\nlow"},
        {{"-DFAST"}, "\nfast"},
        {{"-DLEVEL=3"}, "\n\n\nhigh"},
        {{"-DLEVEL=1"}, "\n\n\n\n\nlow"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"-E"};
        args.insert(args.end(), c.defines.begin(), c.defines.end());
        args.push_back("root.qc");
        Stream s = StreamOf(Ketl(dir, args).err, "root.qc");
        EXPECT_EQ(s.text, c.text) << (c.defines.empty() ? "" : c.defines[0]);
    }
}

TEST(Preprocess, ExampleModSourceListAndRootFile) {
    TempDir dir;
    CopyTree(std::string(KETL_SOURCE_DIR) + "/examples/mod", dir);
    // -E reads any input as one root text: the list's own names come out.
    Stream list = StreamOf(Ketl(dir, {"-E"}).err, "progs.src");
    EXPECT_TRUE(list.headed);
    EXPECT_EQ(list.text, "\nprogs.dat\ndefs.qc world.qc");

    Stream world = StreamOf(Ketl(dir, {"-E", "world.qc"}).err, "world.qc");
    EXPECT_TRUE(world.headed);
    EXPECT_EQ(world.text,
              "\n\nfloat flicker_count;\nvoid() light_flicker_think = {\nflicker_count = flicker_count + 1; "
              "if (random() < 0.5)\ndprint(\"flick\\n\"); self.nextthink = time + 0.1;\n};\n"
              "void() worldspawn = {\ndprint(\"hello from the example mod\\n\"); self.think = light_flicker_think;\n"
              "self.nextthink = time + 1; setorigin(self, '0 0 0');\n};");
}

// Each file of a run is a compile of its own: the printer starts every one
// afresh, so the same text prints the same whichever place it has.
TEST(Preprocess, EveryFileOfARunKeepsItsLineBreaks) {
    TempDir dir;
    const std::string text = "one\ntwo\n\n\nthree\nfour five\n\nsix\n";
    dir.write("a.qc", text);
    dir.write("b.qc", text);
    auto r = Ketl(dir, {"-E", "a.qc", "b.qc"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string separator = "-------------------------------------\n";
    size_t at = r.err.find(separator);
    ASSERT_NE(at, std::string::npos) << r.err;
    Stream first = StreamOf(r.err.substr(0, at), "a.qc");
    std::string second = r.err.substr(at + separator.size());
    const std::string head = "Source file: b.qc\n";
    ASSERT_EQ(second.compare(0, head.size(), head), 0) << second;
    ASSERT_TRUE(first.headed) << r.err;
    // The second compile's command-line warning comes before its separator.
    EXPECT_EQ(first.text, second.substr(head.size()) + "cmdline:0: warning: Argument -E is experimental\n");
    EXPECT_EQ(ketltest::CountOf(second, "\n"), 6) << second;
}

TEST(Preprocess, PragmaWrasmOpensTheListing) {
    TempDir dir;
    dir.write("root.qc", "#pragma wrasm 1\nx\n#pragma wrasm 0\n");
    Stream s = StreamOf(Ketl(dir, {"-E", "root.qc"}).err, "root.qc");
    EXPECT_EQ(s.text, "\nx");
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
    Stream s = StreamOf(r.err, "root.qc");
    ASSERT_TRUE(s.headed) << r.err.substr(0, 300);
    // Each text is cut to 1023 characters, so nothing near the full 5000 is printed.
    EXPECT_LT(s.text.size(), 3u * 1100u);
    EXPECT_EQ(s.text.find(std::string(1100, 'w')), std::string::npos);
    EXPECT_NE(s.text.find("root.qc:3: #message:  mmm"), std::string::npos);
    EXPECT_EQ(s.text.substr(s.text.size() - 4), "\nend");
}

}  // namespace
