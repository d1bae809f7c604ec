// Compiled expressions read back from the image: constants folded from
// operators at either precedence scheme, prefix operators, the negative
// number after an operand, the size intrinsics, vector literals and joined
// strings; the diagnostics of undeclared names and mismatched operands with
// the compile going on after them. A compile that stops at a piece not
// built yet is skipped, naming it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "progsreader.h"
#include "qcbuild.h"
#include "testutil.h"

namespace {

using ketltest::TempDir;

struct Compiled {
    ketltest::RunResult run;
    progstest::Image image;
    std::string notbuilt;   // the piece a "... is not built yet" names
};

// Compiles the source (after system definitions enough for an image) as
// the one file of a source list, to "out.dat", and reads the image back.
Compiled Compile(const TempDir &dir, const std::string &source, std::vector<std::string> args = {}) {
    dir.write("progs.src", "out.dat\nroot.qc\n");
    dir.write("root.qc",
              "#pragma target zarn\n"
              "entity self; .float end_sys_fields; void end_sys_globals;\n" +
                  source);
    // -O0 keeps the names of constants
    std::vector<std::string> argv = {ZARNKETL_PATH, "-O0"};
    argv.insert(argv.end(), args.begin(), args.end());
    Compiled c;
    c.run = ketltest::Run(argv, dir.path());
    c.notbuilt = ketltest::NotBuiltName(c.run.err);
    if (c.run.status == 0) c.image = progstest::ReadProgs(dir.read("out.dat"));
    return c;
}

#define SKIP_IF_NOT_BUILT(c) \
    if (!(c).notbuilt.empty()) GTEST_SKIP() << "needs " << (c).notbuilt

// The float value of a global, NaN when the image has no such global.
float GlobalFloat(const progstest::Image &image, const char *name) {
    const progstest::Def *def = image.GlobalDef(name);
    return def ? image.GlobalFloat(def->ofs) : std::nanf("");
}

uint32_t GlobalWord(const progstest::Image &image, const char *name, int word = 0) {
    const progstest::Def *def = image.GlobalDef(name);
    return def && def->ofs + word < image.globals.size() ? image.globals[def->ofs + word] : 0xDEADBEEF;
}

const char *const kConstants =
    "float sum = 1 + 2 * 3;\n"
    "float grouped = (1 + 2) * 3;\n"
    "float leftwards = 10 - 2 - 3;\n"
    "float mixed = 2 | 1 + 1;\n"
    "float negated = !0 + 1;\n"
    "float pushback = 5 -1;\n"
    "float pushback2 = 2 * 3 -1;\n"
    "float minus = -(4 - 6);\n"
    "float size = sizeof(vector);\n"
    "float words[4];\n"
    "float count = _length(words);\n"
    "int integral = 5i * 2 - 1i;\n"
    "vector vec = [1, 2] * 2;\n"
    "string joined = \"ab\" \"cd\";\n"
    // what nothing reads is left out of the image
    "void() main = { local float t; local int ti; local vector tv; local string ts;\n"
    "    t = sum; t = grouped; t = leftwards; t = mixed; t = negated; t = pushback; t = pushback2;\n"
    "    t = minus; t = size; t = count; ti = integral; tv = vec; ts = joined; };\n";

TEST(CompileExpressions, ConstantsFoldAtTheQCPrecedence) {
    TempDir dir;
    Compiled c = Compile(dir, kConstants);
    SKIP_IF_NOT_BUILT(c);
    ASSERT_EQ(c.run.status, 0) << c.run.err;
    ASSERT_EQ(c.image.error, "");
    const struct {
        const char *name;
        float value;
    } cases[] = {
        {"sum", 7},          {"grouped", 9},  {"leftwards", 5},  {"mixed", 4},   // (2 | 1) + 1
        {"negated", 0},                                                      // !(0 + 1)
        {"pushback", 4},     {"pushback2", 5}, {"minus", 2},     {"size", 12}, {"count", 4},
    };
    for (const auto &k : cases) EXPECT_EQ(GlobalFloat(c.image, k.name), k.value) << k.name;
    EXPECT_EQ((int32_t)GlobalWord(c.image, "integral"), 9);
    float v[3];
    for (int n = 0; n < 3; n++) {
        uint32_t w = GlobalWord(c.image, "vec", n);
        memcpy(&v[n], &w, 4);
    }
    EXPECT_EQ(v[0], 2);
    EXPECT_EQ(v[1], 4);
    EXPECT_EQ(v[2], 0);
    EXPECT_EQ(c.image.String((int32_t)GlobalWord(c.image, "joined")), "abcd");
    // "!" over several terms is worth a warning in this scheme
    EXPECT_NE(c.run.err.find("root.qc:7: warning Z304: suggest parenthesis for unary operator that applies to multiple terms"),
              std::string::npos)
        << c.run.err;
}

TEST(CompileExpressions, ConstantsFoldAtTheCPrecedence) {
    TempDir dir;
    Compiled c = Compile(dir, kConstants, {"-Fcpriority"});
    SKIP_IF_NOT_BUILT(c);
    ASSERT_EQ(c.run.status, 0) << c.run.err;
    EXPECT_EQ(GlobalFloat(c.image, "sum"), 7);
    EXPECT_EQ(GlobalFloat(c.image, "mixed"), 2);     // 2 | (1 + 1)
    EXPECT_EQ(GlobalFloat(c.image, "negated"), 2);   // (!0) + 1
    EXPECT_EQ(GlobalFloat(c.image, "leftwards"), 5);
    EXPECT_EQ(c.run.err.find("Z304"), std::string::npos) << c.run.err;
}

TEST(CompileExpressions, TheCPrecedencePragmaSwitchesMidFile) {
    TempDir dir;
    Compiled c = Compile(dir,
                         "float before = 2 | 1 + 1;\n"
                         "#pragma flag enable cpriority\n"
                         "float after = 2 | 1 + 1;\n"
                         "void() main = { local float t; t = before; t = after; };\n");
    SKIP_IF_NOT_BUILT(c);
    ASSERT_EQ(c.run.status, 0) << c.run.err;
    EXPECT_EQ(GlobalFloat(c.image, "before"), 4);
    EXPECT_EQ(GlobalFloat(c.image, "after"), 2);
}

TEST(CompileExpressions, UndeclaredNamesAreCountedAndTheCompileGoesOn) {
    TempDir dir;
    Compiled c = Compile(dir,
                         "float x;\n"
                         "void() first = { x = missing1 + 1; };\n"
                         "void() second = { x = missing2 * 2; };\n");
    SKIP_IF_NOT_BUILT(c);
    EXPECT_EQ(c.run.status, 1);
    EXPECT_NE(c.run.err.find("root.qc:4: error: Unknown value \"missing1\"."), std::string::npos) << c.run.err;
    EXPECT_NE(c.run.err.find("root.qc:5: error: Unknown value \"missing2\"."), std::string::npos) << c.run.err;
}

TEST(CompileExpressions, MismatchedOperandsAreReportedWithTheirTypes) {
    TempDir dir;
    Compiled c = Compile(dir,
                         "string s; entity e; float x;\n"
                         "void() f = { x = s + e; };\n"
                         "void() g = { x = -e; };\n"
                         "void() h = { x = 1 + 2; };\n");
    SKIP_IF_NOT_BUILT(c);
    EXPECT_EQ(c.run.status, 1);
    EXPECT_NE(c.run.err.find("root.qc:4: error: type mismatch for + (string and entity)"), std::string::npos)
        << c.run.err;
    EXPECT_NE(c.run.err.find("root.qc:5: error: type mismatch for -"), std::string::npos) << c.run.err;
}

// Expressions run in the tests' interpreter: what && and || evaluate with
// and without short-circuit logic, precedence in both schemes, the comma
// operator, increments, a negative number after an operand, sizeof and
// _length, on the standard and the extended target at every level.
const char *const kRunProgram = R"(
entity self; entity other; entity world; float time; void end_sys_globals;
.float frame; .void() think; .float nextthink; .string classname; void end_sys_fields;
void(string s, ...) print = #1;
string(float f) ftos = #2;

float calls;
float(float v) note = { calls = calls + 1; return v; };
void() main =
{
	local float a, b, r;
	local vector v;
	local float arr[5];
	a = 0;
	b = 1;
	calls = 0;
	r = note(a) && note(b);
	print(ftos(r), " ", ftos(calls), " ");
	calls = 0;
	r = note(b) || note(a);
	print(ftos(r), " ", ftos(calls), "\n");
	r = 2 + 3 * 4 - 10 / 5;
	print(ftos(r), " ");
	r = b -1 -1;
	print(ftos(r), " ");
	v = [1, 2] * 3;
	print(ftos(v * '1 1 1'), " ");
	r = (a = 5, a + 1);
	print(ftos(r), " ");
	r = a++ + 1;
	print(ftos(r), " ", ftos(a), " ");
	r = ++a * 2;
	print(ftos(r), " ", ftos(a), " ");
	r = -b * 2;
	print(ftos(r), " ");
	r = sizeof(vector);
	print(ftos(r), " ");
	r = _length(arr);
	print(ftos(r), "\n");
	r = !a + 1;
	print(ftos(r), " ");
	r = 2 | b + 1;
	print(ftos(r), "\n");
};
)";

TEST(RunExpressions, WhatTheyComputeAtEveryLevelAndInBothSchemes) {
    const struct {
        std::vector<std::string> flags;
        const char *output;
    } cases[] = {
        // both operands called; QC: !(a + 1) and (2 | b) + 1
        {{}, "0 2 1 2\n12 -1 9 6 6 6 14 7 -2 12 5\n0 4\n"},
        // the right operand is skipped when the left one decides
        {{"-Flo"}, "0 1 1 1\n12 -1 9 6 6 6 14 7 -2 12 5\n0 4\n"},
        // C: (!a) + 1 and 2 | (b + 1)
        {{"-Fcpriority"}, "0 2 1 2\n12 -1 9 6 6 6 14 7 -2 12 5\n1 2\n"},
    };
    for (const auto &c : cases) {
        for (const char *target : {"-Tstandard", "-Tzarn"}) {
            for (const char *level : {"-O0", "-O1", "-O2", "-O3"}) {
                TempDir dir;
                std::vector<std::string> args = c.flags;
                args.push_back(target);
                args.push_back(level);
                ketltest::QcBuild b = ketltest::CompileQc(dir, kRunProgram, args);
                QC_SKIP_UNTIL_BUILT(b);
                ASSERT_EQ(b.run.status, 0) << target << " " << level << "\n" << b.run.err;
                progstest::VmRun r = progstest::RunImage(b.image);
                EXPECT_EQ(r.error, "") << target << " " << level;
                EXPECT_EQ(r.output, c.output) << (c.flags.empty() ? "" : c.flags[0]) << " " << target << " " << level;
            }
        }
    }
}

}  // namespace
