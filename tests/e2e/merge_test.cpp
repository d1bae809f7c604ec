// "#merge": a program compiled on top of an image that zarnketl wrote
// before. The base image is compiled in the test's folder, the program that
// merges it next to it; the result is read back with the tests' reader and
// run in the tests' interpreter. Bad, missing, late and truncated images
// must stop the compile with their message, never crash it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qcbuild.h"

using ketltest::CompileIn;
using ketltest::QcBuild;
using ketltest::TempDir;

namespace {

const char *const kBase = R"(
entity self;
entity world;
float time;
void end_sys_globals;
.float frame;
.vector origin;
void end_sys_fields;

void(string s, ...) print = #1;
string(float f) ftos = #2;
float(string s) strlen = #9;
void(float f) unused_builtin = #5;

float counter = 5;
vector spot = '1 2 3';
float(float a, float b) add = { return a + b + counter; };
float(float n) countdown =
{
	local float steps;
	steps = 0;
	while (n > 0)
	{
		n = n - 1;
		steps = steps + 1;
	}
	return steps;
};
void() hello =
{
	print("hello ", ftos(add(1, 2)), " ", ftos(spot_z), " ", ftos(countdown(4)), "\n");
};
)";

// The base's definitions the merging program reuses, redeclared with the
// same types, and a program of its own.
const char *const kMod = R"(#merge "base.dat"
float counter;
vector spot;
void() hello;
float(float a, float b) add;
float(float n) countdown;
void(string s, ...) print;
string(float f) ftos;

float extra = 7;
void() main =
{
	counter = 10;
	hello();
	print(ftos(add(2, 3)), " ", ftos(spot_y), " ", ftos(extra), "\n");
};
)";

// Writes the base program and compiles it to base.dat.
QcBuild CompileBase(const TempDir &dir, const std::vector<std::string> &args = {}) {
    dir.write("base.src", "base.dat\n\nbase.qc\n");
    dir.write("base.qc", kBase);
    std::vector<std::string> all = {"-srcfile", "base.src"};
    all.insert(all.end(), args.begin(), args.end());
    return CompileIn(dir, all, "base.dat");
}

// Compiles a program whose source list names mod.qc, to progs.dat.
QcBuild CompileMod(const TempDir &dir, const std::string &source, const std::vector<std::string> &args = {}) {
    dir.write("progs.src", "progs.dat\n\nmod.qc\n");
    dir.write("mod.qc", source);
    return CompileIn(dir, args);
}

std::string Console(const QcBuild &b) {
    return b.run.err + b.run.out;
}

TEST(Merge, MergedProgramKeepsTheBaseAndRuns) {
    for (const char *target : {"-Tstandard", "-Tzarn"}) {
        SCOPED_TRACE(target);
        TempDir dir;
        QcBuild base = CompileBase(dir, {target});
        ASSERT_EQ(base.run.status, 0) << Console(base);
        progstest::Image before = progstest::ReadProgs(base.image);
        ASSERT_EQ(before.error, "");

        QcBuild mod = CompileMod(dir, kMod, {target});
        ASSERT_EQ(mod.run.status, 0) << Console(mod);
        EXPECT_NE(Console(mod).find("note: The #merge feature is still experimental"), std::string::npos);
        EXPECT_EQ(ketltest::Diagnostics(mod.run), std::vector<std::string>{});
        progstest::Image after = progstest::ReadProgs(mod.image);
        ASSERT_EQ(after.error, "");
        EXPECT_EQ(after.version, before.version);
        EXPECT_EQ(after.secondaryversion, before.secondaryversion);
        EXPECT_EQ(after.entityfields, before.entityfields);

        // The base's code comes first, as it was, jumps and all; its
        // functions keep their records, builtins their numbers.
        ASSERT_GT(after.statements.size(), before.statements.size());
        for (size_t i = 0; i < before.statements.size(); i++) {
            const progstest::Statement &a = before.statements[i], &b = after.statements[i];
            EXPECT_TRUE(a.op == b.op && a.a == b.a && a.b == b.b && a.c == b.c) << "statement " << i;
        }
        for (const char *name : {"add", "countdown", "hello", "print", "ftos", "strlen", "unused_builtin"}) {
            const progstest::Function *was = before.FunctionNamed(name), *now = after.FunctionNamed(name);
            ASSERT_TRUE(was && now) << name;
            EXPECT_EQ(now->first_statement, was->first_statement) << name;
            EXPECT_EQ(now->parm_start, was->parm_start) << name;
            EXPECT_EQ(now->locals, was->locals) << name;
            EXPECT_EQ(now->numparms, was->numparms) << name;
            EXPECT_EQ(0, memcmp(now->parm_size, was->parm_size, 8)) << name;
        }
        EXPECT_EQ(after.FunctionNamed("unused_builtin")->first_statement, -5);
        ASSERT_NE(after.FunctionNamed("main"), nullptr);

        // The base's globals keep their words and their initial values.
        for (const char *name : {"counter", "spot", "self", "time"}) {
            const progstest::Def *was = before.GlobalDef(name), *now = after.GlobalDef(name);
            ASSERT_TRUE(was && now) << name;
            EXPECT_EQ(now->ofs, was->ofs) << name;
            EXPECT_EQ(now->type, was->type) << name;
            EXPECT_EQ(after.globals[now->ofs], before.globals[was->ofs]) << name;
        }
        EXPECT_EQ(after.GlobalFloat(after.GlobalDef("spot")->ofs + 1), 2.0f);
        const progstest::Def *extra = after.GlobalDef("extra");
        ASSERT_NE(extra, nullptr);
        EXPECT_GE(extra->ofs, before.globals.size());
        // A vector field's components are the image's own, not made twice.
        size_t components = 0;
        for (const progstest::Def &d : after.globaldefs) components += after.String(d.s_name) == "origin_y";
        EXPECT_EQ(components, 1u);
        ASSERT_NE(after.FieldDef("origin"), nullptr);
        EXPECT_EQ(after.FieldDef("origin")->ofs, before.FieldDef("origin")->ofs);

        progstest::VmRun run = progstest::RunImage(mod.image, "main");
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.output, "hello 13 3 4\n15 2 7\n");
    }
}

// The imported definitions are assumed ones: a program declares what it
// uses of them, as for any name.
TEST(Merge, ImportedNamesAreDeclaredBeforeUse) {
    TempDir dir;
    ASSERT_EQ(CompileBase(dir).run.status, 0);
    QcBuild mod = CompileMod(dir, "#merge \"base.dat\"\nvoid() main = { counter = 1; };\n");
    EXPECT_EQ(mod.run.status, 1);
    EXPECT_NE(Console(mod).find("Unknown value \"counter\""), std::string::npos) << Console(mod);
}

TEST(Merge, RedeclarationWithAnotherBasicTypeFails) {
    TempDir dir;
    ASSERT_EQ(CompileBase(dir).run.status, 0);
    QcBuild mod = CompileMod(dir, "#merge \"base.dat\"\nstring counter;\nvoid() main = {};\n");
    EXPECT_NE(mod.run.status, 0);
    EXPECT_NE(Console(mod).find("Type mismatch on redeclaration of"), std::string::npos) << Console(mod);
}

TEST(Merge, LateMergeIsRefused) {
    struct Case {
        const char *name;
        const char *before;
        const char *message;
    };
    const Case cases[] = {
        {"Function", "void() f = {};\n", "#merge used too late. It must be used before any other definitions.\n"},
        {"Global", "float x;\n", "#merge used too late. It must be used before any other definitions (globals).\n"},
        {"Field", ".float f;\n", "#merge used too late. It must be used before any other definitions (fields).\n"},
    };
    TempDir dir;
    ASSERT_EQ(CompileBase(dir).run.status, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QcBuild mod = CompileMod(dir, std::string(c.before) + "#merge \"base.dat\"\nvoid() main = {};\n");
        EXPECT_EQ(mod.run.status, 1);
        EXPECT_NE(Console(mod).find(c.message), std::string::npos) << Console(mod);
    }
}

// Puts a 32-bit word into an image at a byte offset.
void Poke32(std::string &image, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) image[at + i] = (char)(v >> (8 * i));
}

TEST(Merge, BadImagesStopTheCompile) {
    TempDir dir;
    QcBuild base = CompileBase(dir, {"-Tzarn"});
    ASSERT_EQ(base.run.status, 0);
    const std::string good = base.image;
    ASSERT_GT(good.size(), 200u);
    progstest::Image img = progstest::ReadProgs(good);
    ASSERT_EQ(img.secondaryversion, 0x021B1461u);

    struct Case {
        const char *name;
        std::string image;       // written as bad.dat; none: no file
        const char *message;
    };
    std::vector<Case> cases;
    cases.push_back({"Missing", "", "Couldn't open file bad.dat"});
    std::string zarn32 = good;
    Poke32(zarn32, 22 * 4, 0x65167402u);
    cases.push_back({"Zarn32", zarn32, "32bit versions not supported: bad.dat"});
    std::string kk7 = good;
    Poke32(kk7, 22 * 4, 0x57514B4Bu);
    cases.push_back({"KK7", kk7, "Unsupported version: bad.dat"});
    std::string uhexen2 = good;
    Poke32(uhexen2, 22 * 4, 0x37324855u);
    cases.push_back({"UHexen2", uhexen2, "Unsupported version: bad.dat"});
    std::string compressed = good;
    Poke32(compressed, 21 * 4, 0xFF);
    cases.push_back({"Compressed", compressed, "Unsupported version: bad.dat"});
    std::string qtest = good;
    Poke32(qtest, 0, 3);
    cases.push_back({"QTest", qtest, "Unsupported version: bad.dat"});
    // Cut anywhere: inside the header, inside a section, before the zip.
    for (size_t cut : {size_t(0), size_t(10), size_t(70), size_t(92), size_t(150), good.size() / 2,
                       (size_t)img.header[12] + 4, (size_t)img.zipstart - 1})
        cases.push_back({"Truncated", good.substr(0, cut), "Damaged progs image bad.dat"});
    std::string wildofs = good;
    Poke32(wildofs, 4 * 4, 0xFFFFFFF0u);
    cases.push_back({"SectionOffset", wildofs, "Damaged progs image bad.dat"});
    std::string wildcount = good;
    Poke32(wildcount, 3 * 4, 0x7FFFFFFFu);
    cases.push_back({"SectionCount", wildcount, "Damaged progs image bad.dat"});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.image.size()));
        if (!c.image.empty() || std::string(c.name) == "Truncated") {
            dir.write("bad.dat", c.image);
        } else {
            std::remove(dir.file("bad.dat").c_str());
        }
        QcBuild mod = CompileMod(dir, "#merge \"bad.dat\"\nvoid() main = {};\n");
        EXPECT_EQ(mod.run.status, 1) << Console(mod);
        EXPECT_NE(Console(mod).find(c.message), std::string::npos) << Console(mod);
        EXPECT_FALSE(dir.exists("progs.dat"));
    }
}

}  // namespace
