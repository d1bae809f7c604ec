// End-to-end compiles of what follows a value and what gives one: initial
// values of arrays, vectors and functions, swizzles and array lengths,
// conditionals folded and branched, every assignment form, calls with
// defaults and the "#" pass-through, intrinsics and the precache_file
// removal, compiled by zarnketl for the standard target and read back with
// the independent image reader; and the errors of bad ones, several in one
// run.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "progsreader.h"
#include "testutil.h"

namespace {

using ketltest::RunResult;
using ketltest::TempDir;

// Opcodes of the standard instruction set.
enum {
    DONE = 0, MUL_F = 1, ADD_F = 6, SUB_F = 8, LOADF_F = 24, ADDRESS = 30, STORE_F = 31, STORE_V = 32,
    STOREP_F = 37, RETURN = 43, IFNOT = 50, CALL0 = 51, CALL1 = 52, CALL2 = 53, CALL3 = 54, GOTO = 61
};
// Global offsets of the standard layout.
const uint32_t kReturn = 1, kParm0 = 4, kParm1 = 7, kParm2 = 10;

// The system definitions around every program: what stands before
// "end_sys_fields" is kept in the image, names and all, so the program goes
// in front of it (its first line is line 7).
const char *const kSystemStart =
    "entity self;\n"
    "float time;\n"
    "void end_sys_globals;\n"
    ".float health;\n"
    ".vector origin;\n"
    "float() random = #7;\n";
const char *const kSystemEnd = "void end_sys_fields;\n";

class CompilePostfixCalls : public ::testing::Test {
protected:
    RunResult Compile(const std::string &program, std::vector<std::string> args = {}) {
        dir.write("progs.src", "progs.dat\ndefs.qc\n");
        dir.write("defs.qc", std::string(kSystemStart) + program + kSystemEnd);
        std::remove(dir.file("progs.dat").c_str());
        args.insert(args.begin(), ZARNKETL_PATH);
        RunResult r = ketltest::Run(args, dir.path());
        image = progstest::Image();
        if (dir.exists("progs.dat")) image = progstest::ReadProgs(dir.read("progs.dat"));
        return r;
    }

    // The opcodes of a function's body, up to its DONE.
    std::vector<uint32_t> Ops(const std::string &name) const {
        std::vector<uint32_t> ops;
        const progstest::Function *f = image.FunctionNamed(name);
        if (!f || f->first_statement <= 0) return ops;
        for (size_t s = (size_t)f->first_statement; s < image.statements.size(); s++) {
            ops.push_back(image.statements[s].op);
            if (image.statements[s].op == DONE) break;
        }
        return ops;
    }
    const progstest::Statement &At(const std::string &name, int n) const {
        return image.statements.at((size_t)image.FunctionNamed(name)->first_statement + (size_t)n);
    }
    float Global(const std::string &name, int word = 0) const {
        const progstest::Def *d = image.GlobalDef(name);
        return d ? image.GlobalFloat(d->ofs + (uint32_t)word) : -12345.0f;
    }

    TempDir dir;
    progstest::Image image;
};

// Compiles a program that must compile, skipping while a piece is not built.
#define COMPILES(program, ...)                                              \
    do {                                                                    \
        RunResult r_ = Compile(program, ##__VA_ARGS__);                     \
        std::string piece_ = ketltest::NotBuiltName(r_.err);                                  \
        if (!piece_.empty()) GTEST_SKIP() << "needs " << piece_;            \
        ASSERT_EQ(r_.status, 0) << r_.err;                                  \
        ASSERT_EQ(image.error, "") << r_.err;                               \
    } while (0)

TEST_F(CompilePostfixCalls, InitialValuesOfArraysVectorsAndFunctions) {
    COMPILES("float one = 1 ? 5 : 6;\n"
             "float list[4] = {1, 2, 3};\n"
             "vector corner = {4, 5, 6};\n"
             "float count = list.length;\n"
             "float len = \"four\".length;\n"
             "void(string s) print = #42;\n"
             "float() three = { return 3; };\n"
             "void() main = { print(\"x\"); };\n");
    EXPECT_EQ(Global("one"), 5.0f);
    // An array is written as its elements, one after another.
    for (int w = 0; w < 4; w++) EXPECT_EQ(Global("list[0]", w), w < 3 ? (float)(w + 1) : 0.0f) << w;
    for (int w = 0; w < 3; w++) EXPECT_EQ(Global("corner", w), (float)(w + 4)) << w;
    EXPECT_EQ(Global("count"), 4.0f);
    EXPECT_EQ(Global("len"), 4.0f);
    const progstest::Function *print = image.FunctionNamed("print");
    ASSERT_NE(print, nullptr);
    EXPECT_EQ(print->first_statement, -42);
    EXPECT_EQ(Ops("three"), (std::vector<uint32_t>{RETURN, DONE}));
}

TEST_F(CompilePostfixCalls, ConditionalsBranchIntoOneResult) {
    COMPILES("float a, b, r;\n"
             "void() main = { r = a ? b : 2; };\n");
    std::vector<uint32_t> ops = Ops("main");
    ASSERT_GE(ops.size(), 5u);
    EXPECT_EQ(std::vector<uint32_t>(ops.begin(), ops.begin() + 5),
              (std::vector<uint32_t>{IFNOT, STORE_F, GOTO, STORE_F, STORE_F}));
    // The branch skips the true store and the goto; the goto the false one.
    EXPECT_EQ(progstest::Statement::Jump(At("main", 0).b, image.wide), 3);
    EXPECT_EQ(progstest::Statement::Jump(At("main", 2).a, image.wide), 2);
}

TEST_F(CompilePostfixCalls, AssignmentsToVariablesComponentsAndFields) {
    COMPILES("float x, y;\n"
             "vector v;\n"
             "void() main = {\n"
             "  x = y = 3;\n"
             "  x += y;\n"
             "  v.y = 7;\n"
             "  self.health -= 2;\n"
             "};\n");
    std::vector<uint32_t> ops = Ops("main");
    EXPECT_EQ(ops, (std::vector<uint32_t>{STORE_F, STORE_F, ADD_F, STORE_F, LOADF_F, SUB_F, ADDRESS, STOREP_F, DONE}));
    const progstest::Def *v = image.GlobalDef("v");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(At("main", 3).b, v->ofs + 1);   // v.y is the vector's second word
}

TEST_F(CompilePostfixCalls, CallArgumentsWithDefaultsAndPassThrough) {
    COMPILES("void(float a, float b = 2) two = #10;\n"
             "void(float a, float b) pass = #11;\n"
             "float x;\n"
             "void() main = { two(5); pass(#, x); };\n");
    std::vector<uint32_t> ops = Ops("main");
    ASSERT_EQ(ops, (std::vector<uint32_t>{STORE_F, STORE_F, CALL2, STORE_F, CALL2, DONE}));
    EXPECT_EQ(At("main", 0).b, kParm0);
    EXPECT_EQ(image.GlobalFloat(At("main", 0).a), 5.0f);
    EXPECT_EQ(At("main", 1).b, kParm1);
    EXPECT_EQ(image.GlobalFloat(At("main", 1).a), 2.0f);
    // "#" leaves parm0 as it is: only parm1 is stored.
    EXPECT_EQ(At("main", 3).b, kParm1);
    (void)kParm2;
    (void)kReturn;
}

TEST_F(CompilePostfixCalls, IntrinsicsCompileInline) {
    const char *program = "void(string s) precache_file = #68;\n"
                          "float r;\n"
                          "void() main = { r = random(10); precache_file(\"maps/start.bsp\"); };\n";
    COMPILES(program);
    EXPECT_EQ(Ops("main"), (std::vector<uint32_t>{CALL0, MUL_F, STORE_F, CALL1, DONE}));
    // With the optimisation the precache_file call goes; the name is still recorded.
    COMPILES(program, {"-Oprecache_file"});
    EXPECT_EQ(Ops("main"), (std::vector<uint32_t>{CALL0, MUL_F, DONE}));
}

TEST_F(CompilePostfixCalls, BadValuesAreReportedTogether) {
    RunResult r = Compile("float list[2] = {1, 2, 3};\n"
                          "vector v;\n"
                          "void() a = { v.w = 1; };\n"
                          "void() b = { list.size = 1; };\n"
                          "void() c = { v = v ? 1 : \"s\"; };\n");
    std::string piece = ketltest::NotBuiltName(r.err);
    if (!piece.empty()) GTEST_SKIP() << "needs " << piece;
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("defs.qc:9: error: unsupported vector swizzle '.w'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("defs.qc:10: error: expected length"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("defs.qc:11: error: Ternary operator with mismatching types"), std::string::npos) << r.err;
}

}  // namespace
