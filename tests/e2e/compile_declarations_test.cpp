// End-to-end compiles of declarations: small programs of globals of every
// basic type, constants, arrays, typedefs, fields, prototypes and builtins
// in both function syntaxes, compiled by zarnketl and read back with the
// independent image reader; and the diagnostics of bad declarations, with
// several reported in one run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "progsreader.h"
#include "testutil.h"

namespace {

using ketltest::RunResult;
using ketltest::TempDir;

// The system definitions around every program: what stands before
// "end_sys_fields" is kept in the image whether the program uses it or not,
// so the program's declarations go in front of it (its first line is line 4).
const char *const kSystemStart =
    "entity self;\n"
    "void end_sys_globals;\n"
    ".float modelindex;\n";
const char *const kSystemEnd = "void end_sys_fields;\n";

// The type word of a definition without the save and shared bits.
uint32_t Kind(const progstest::Def *d) {
    return d->type & ~0xC000u;
}

class CompileDeclarations : public ::testing::Test {
protected:
    // Compiles the program (after the system definitions) as the one file
    // of a source list and reads the image back when one was written.
    RunResult Compile(const std::string &program, std::vector<std::string> args = {}) {
        dir.write("progs.src", "progs.dat\ndefs.qc\n");
        dir.write("defs.qc", std::string(kSystemStart) + program + kSystemEnd);
        args.insert(args.begin(), ZARNKETL_PATH);
        RunResult r = ketltest::Run(args, dir.path());
        image = progstest::Image();
        if (dir.exists("progs.dat")) image = progstest::ReadProgs(dir.read("progs.dat"));
        return r;
    }

    // Compiles a program that must compile and be written.
    bool Compiles(const std::string &program, std::vector<std::string> args = {}) {
        RunResult r = Compile(program, args);
        missing = ketltest::NotBuiltName(r.err);
        if (!missing.empty()) return false;
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(image.error, "") << r.err;
        return r.status == 0 && image.error.empty();
    }

    float Float(const progstest::Def *d, int word = 0) const { return image.GlobalFloat(d->ofs + (uint32_t)word); }
    uint32_t Word(const progstest::Def *d, int word = 0) const { return image.globals.at(d->ofs + (size_t)word); }

    TempDir dir;
    progstest::Image image;
    std::string missing;
};

#define COMPILES(program)                                          \
    do {                                                           \
        if (!Compiles(program)) {                                  \
            if (!missing.empty()) GTEST_SKIP() << "needs " << missing; \
            return;                                                \
        }                                                          \
    } while (0)

TEST_F(CompileDeclarations, GlobalsOfEveryBasicType) {
    COMPILES("float f; vector v; string s; entity e; int i; var void() fn; .float fl; .vector fv; .string fs;\n"
             "void(string text) print = #1;\n");
    struct Case {
        const char *name;
        uint32_t kind;
    } globals[] = {{"f", 2}, {"v", 3}, {"s", 1}, {"e", 4}, {"i", 8}, {"fn", 6}, {"print", 6}};
    for (const Case &c : globals) {
        const progstest::Def *d = image.GlobalDef(c.name);
        ASSERT_NE(d, nullptr) << c.name;
        EXPECT_EQ(Kind(d), c.kind) << c.name;
    }
    EXPECT_TRUE(image.GlobalDef("f")->type & 0x8000);     // a variable is saved
    EXPECT_FALSE(image.GlobalDef("print")->type & 0x8000);   // a function is a constant

    // Fields: one entity word each, a vector three, in declaration order.
    const progstest::Def *fl = image.FieldDef("fl"), *fv = image.FieldDef("fv"), *fs = image.FieldDef("fs");
    ASSERT_TRUE(fl && fv && fs);
    EXPECT_EQ(fl->type, 2u);
    EXPECT_EQ(fv->type, 3u);
    EXPECT_EQ(fv->ofs, fl->ofs + 1);
    EXPECT_EQ(fs->ofs, fv->ofs + 3);
    EXPECT_EQ(image.entityfields, fs->ofs + 1);
    // The field's global holds its entity offset.
    EXPECT_EQ(Word(image.GlobalDef("fv")), fv->ofs);

    const progstest::Function *print = image.FunctionNamed("print");
    ASSERT_NE(print, nullptr);
    EXPECT_EQ(print->first_statement, -1);
    EXPECT_EQ(print->numparms, 1);
    EXPECT_EQ(Word(image.GlobalDef("print")), (uint32_t)(print - image.functions.data()));
}

TEST_F(CompileDeclarations, ConstantsAndTheirFolding) {
    COMPILES("float k = 5; float k2 = 5; float folded = 2 * 3 + 1; vector up = '0 0 1';\n"
             "string name = \"player\"; var float notconst = 5; const float c = 7;\n"
             "void(string text) print = #1;\n");
    const progstest::Def *k = image.GlobalDef("k"), *k2 = image.GlobalDef("k2"), *nc = image.GlobalDef("notconst");
    ASSERT_TRUE(k && k2 && nc);
    EXPECT_EQ(Float(k), 5.0f);
    // Constants of one value share the pooled immediate's storage; a
    // variable keeps its own.
    EXPECT_EQ(k->ofs, k2->ofs);
    EXPECT_NE(nc->ofs, k->ofs);
    EXPECT_EQ(Float(nc), 5.0f);
    EXPECT_TRUE(nc->type & 0x8000);
    EXPECT_FALSE(k->type & 0x8000);
    EXPECT_EQ(Float(image.GlobalDef("folded")), 7.0f);
    const progstest::Def *up = image.GlobalDef("up");
    EXPECT_EQ(Float(up, 2), 1.0f);
    EXPECT_EQ(image.String((int32_t)Word(image.GlobalDef("name"))), "player");
    EXPECT_EQ(Float(image.GlobalDef("c")), 7.0f);
}

TEST_F(CompileDeclarations, ArraysAndTypedefs) {
    COMPILES("float arr[4] = {1, 2, 3, 4}; float counted[] = {5, 6, 7};\n"
             "typedef float vec_t; vec_t t = 3; typedef vector dir_t; dir_t d = '1 2 3';\n"
             "void(string text) print = #1;\n");
    // An array is written as its elements, one after another.
    const progstest::Def *arr = image.GlobalDef("arr[0]");
    ASSERT_NE(arr, nullptr);
    for (int i = 0; i < 4; i++) EXPECT_EQ(Float(arr, i), (float)(i + 1)) << i;
    EXPECT_EQ(image.GlobalDef("arr[3]")->ofs, arr->ofs + 3);
    EXPECT_EQ(image.GlobalDef("arr[4]"), nullptr);
    const progstest::Def *counted = image.GlobalDef("counted[2]");
    ASSERT_NE(counted, nullptr);
    EXPECT_EQ(Float(counted), 7.0f);
    EXPECT_EQ(image.GlobalDef("counted[3]"), nullptr);
    EXPECT_EQ(Kind(image.GlobalDef("t")), 2u);
    EXPECT_EQ(Float(image.GlobalDef("t")), 3.0f);
    EXPECT_EQ(Kind(image.GlobalDef("d")), 3u);
    EXPECT_EQ(Float(image.GlobalDef("d"), 1), 2.0f);
}

TEST_F(CompileDeclarations, PrototypesBuiltinsAndBothFunctionSyntaxes) {
    COMPILES("void(float a, float b = 2) withdefault = #2;\n"
             "void(string s, ...) vararg = #3;\n"
             "float(float x) later;\n"
             "float(float x) later = #4;\n"
             "float cstyle(float a, vector b) = #5;\n"
             "noref void(float unused) neverdefined;\n");
    struct Case {
        const char *name;
        int builtin;
        int numparms;
    } cases[] = {{"withdefault", 2, 2}, {"vararg", 3, 1}, {"later", 4, 1}, {"cstyle", 5, 2}};
    for (const Case &c : cases) {
        const progstest::Function *f = image.FunctionNamed(c.name);
        ASSERT_NE(f, nullptr) << c.name;
        EXPECT_EQ(f->first_statement, -c.builtin) << c.name;
        EXPECT_EQ(f->numparms, c.numparms) << c.name;
    }
    // A prototype that never gets a body is fine while nothing calls it.
    EXPECT_EQ(image.FunctionNamed("neverdefined"), nullptr);
}

// The float constants a function's body stores with STORE_F (31) up to its
// DONE (0) or RETURN (43); the function is the one the global names.
std::vector<float> StoredFloats(const progstest::Image &image, const char *name) {
    std::vector<float> stored;
    const progstest::Def *d = image.GlobalDef(name);
    if (!d) return stored;
    uint32_t index = image.globals.at(d->ofs);
    if (index >= image.functions.size()) return stored;
    int32_t first = image.functions[index].first_statement;
    for (size_t i = first > 0 ? (size_t)first : image.statements.size(); i < image.statements.size(); i++) {
        const progstest::Statement &st = image.statements[i];
        if (st.op == 0 || st.op == 43) break;
        if (st.op == 31) stored.push_back(image.GlobalFloat(st.a));
    }
    return stored;
}

TEST_F(CompileDeclarations, WeakBodiesGiveWayToNormalOnes) {
    COMPILES("float which;\n"
             "weak void() first = { which = 1; };\n"
             "void() first = { which = 2; };\n"
             "void() second = { which = 3; };\n"
             "weak void() second = { which = 4; };\n");
    EXPECT_EQ(StoredFloats(image, "first"), std::vector<float>{2});
    EXPECT_EQ(StoredFloats(image, "second"), std::vector<float>{3});
}

TEST_F(CompileDeclarations, AccumulatedBodiesContinueOneFunction) {
    COMPILES("float which;\n"
             "__accumulate void() init = { which = 1; };\n"
             "void() init = { which = 2; };\n");
    EXPECT_EQ(StoredFloats(image, "init"), (std::vector<float>{1, 2}));
}

TEST_F(CompileDeclarations, BodiesInBothFunctionSyntaxes) {
    COMPILES("float which;\n"
             "void cstyle(float a) { which = 5; }\n"
             "void(float a) qcstyle = { which = 6; };\n");
    EXPECT_EQ(StoredFloats(image, "cstyle"), std::vector<float>{5});
    EXPECT_EQ(StoredFloats(image, "qcstyle"), std::vector<float>{6});
    for (const char *name : {"cstyle", "qcstyle"}) {
        const progstest::Function *f = image.FunctionNamed(name);
        ASSERT_NE(f, nullptr) << name;
        EXPECT_EQ(f->numparms, 1) << name;
        EXPECT_GT(f->first_statement, 0) << name;
    }
}

TEST_F(CompileDeclarations, FunctionsWithoutBodiesAreErrors) {
    RunResult r = Compile("void(float x) missing; void(string text) print = #1;\n");
    std::string piece = ketltest::NotBuiltName(r.err);
    if (!piece.empty()) GTEST_SKIP() << "needs " << piece;
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("defs.qc:4: error: function missing has no body\n"), std::string::npos) << r.err;
}

TEST_F(CompileDeclarations, BadDeclarationsAreReportedTogether) {
    RunResult r = Compile("float a;\n"
                          "string a;\n"
                          "nosuch b;\n"
                          "float c float d;\n"
                          "float e = \"text\";\n"
                          "typedef float t; typedef vector t;\n"
                          "float f;\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("defs.qc:5: error: Type mismatch on redeclaration of a. string, should be float\n"
                         "defs.qc:6: error: \"nosuch\" is not a type\n"
                         "defs.qc:7: warning: Missing semicolon at end of definition\n"
                         "defs.qc:8: error: Cannot cast from string to float\n"
                         "defs.qc:9: error: Cannot redeclare typedef t from float to vector\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("compilation errors"), std::string::npos) << r.err;
    EXPECT_FALSE(dir.exists("progs.dat"));
}

TEST_F(CompileDeclarations, ElevenErrorsEndTheCompile) {
    std::string program;
    for (int i = 0; i < 14; i++) program += "bad" + std::to_string(i) + " x;\n";
    RunResult r = Compile(program);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\"bad10\" is not a type"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("\"bad11\""), std::string::npos) << r.err;
}

TEST_F(CompileDeclarations, ASingleRootCompileStopsAtTheFirstError) {
    dir.write("root.qc", std::string("#pragma noref 1\n") + kSystemStart + "nosuch x;\nalsonot y;\n" + kSystemEnd);
    RunResult r = ketltest::Run({ZARNKETL_PATH, "root.qc"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("root.qc:5: error: \"nosuch\" is not a type\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("alsonot"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 errors have occured"), std::string::npos) << r.err;
}

}  // namespace
