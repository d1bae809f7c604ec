// Programs with structs, unions and entity classes compiled with zarnketl
// and run in the tests' interpreter: main prints what it computed, and
// every optimisation level on the standard and on the extended target must
// print the same text. Then the layout the compiler chose (member offsets,
// sizes, pooled class fields), read back through sizeof and the image, and
// the diagnostics of malformed declarations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qcbuild.h"

using ketltest::CompileQc;
using ketltest::QcBuild;
using ketltest::TempDir;

namespace {

const char *const kPrelude = R"(
entity self;
entity other;
entity world;
float time;
void end_sys_globals;

.float frame;
.void() think;
.float nextthink;
.string classname;
void end_sys_fields;

void(string s, ...) print = #1;
string(float f) ftos = #2;
string(vector v) vtos = #3;
string(entity e) etos = #4;
entity() spawn = #5;
void(entity e) remove = #6;
)";

struct Program {
    const char *name;
    const char *source;
    const char *output;
    bool extendedonly;   // needs integer operations the standard target lacks
};

const Program kPrograms[] = {
    {"StructVariablesAndCopies", R"(
struct pt { float x; float y; };
pt gp;
void(pt p) show = { print(ftos(p.x), ",", ftos(p.y), "\n"); };
void() main =
{
	local pt p, q;
	p.x = 1;
	p.y = 2;
	q = p;
	q.x = 5;
	print(ftos(p.x), " ", ftos(q.x), "\n");
	gp = q;
	q.y = 9;
	print(ftos(gp.x), " ", ftos(gp.y), " ", ftos(q.y), "\n");
	show(gp);
};
)",
     "1 5\n5 2 9\n5,2\n", false},
    {"NestedStructsAndInheritance", R"(
struct pt { float x; float y; };
struct pt3 : pt { float z; };
struct line { pt a; pt b; vector colour; float width; };
line gl;
void() main =
{
	local line l;
	local pt3 r;
	l.a.x = 1;
	l.a.y = 2;
	l.b.x = 3;
	l.b.y = 4;
	l.colour = '5 6 7';
	l.width = 8;
	gl = l;
	l.b.x = 30;
	print(ftos(gl.a.x + gl.a.y), " ", ftos(gl.b.x), " ", ftos(l.b.x), "\n");
	print(vtos(gl.colour), " ", ftos(gl.width), "\n");
	r.x = 7;
	r.y = 8;
	r.z = 9;
	print(ftos(r.x), ftos(r.y), ftos(r.z), "\n");
	print(ftos(sizeof(pt)), " ", ftos(sizeof(pt3)), " ", ftos(sizeof(line)), "\n");
};
)",
     "3 3 30\n'  5.0   6.0   7.0' 8\n789\n8 12 32\n", false},
    {"ArraysOfStructs", R"(
typedef struct { string mdl; float frame; } poseInfo;
poseInfo poses[] = { {"progs/a.mdl", 0}, {"progs/b.mdl", 4} };
struct pair { float a; vector v; };
pair pairs[3];
void() main =
{
	local float i;
	for (i = 0; i < 2; i++)
		print(poses[i].mdl, " ", ftos(poses[i].frame), "\n");
	print(poses[1].mdl, " ", ftos(poses[0].frame + poses[1].frame), " ", ftos(sizeof(poseInfo)), "\n");
	for (i = 0; i < 3; i++)
	{
		pairs[i].a = i * 10;
		pairs[i].v = '1 1 1' * i;
	}
	pairs[1].a = 11;
	for (i = 0; i < 3; i++)
		print(ftos(pairs[i].a), " ", vtos(pairs[i].v), "\n");
	i = 2;
	local pair copy;
	copy = pairs[i];
	pairs[i].a = 99;
	print(ftos(copy.a), " ", vtos(copy.v), " ", ftos(pairs[i].a), "\n");
};
)",
     "progs/a.mdl 0\nprogs/b.mdl 4\nprogs/b.mdl 4 8\n"
     "0 '  0.0   0.0   0.0'\n11 '  1.0   1.0   1.0'\n20 '  2.0   2.0   2.0'\n20 '  2.0   2.0   2.0' 99\n", false},
    {"UnionsShareTheirFirstWord", R"(
union u { vector v; float f; };
typedef union { float f; string s; } anon;
void() main =
{
	local u un;
	un.v = '3 4 5';
	print(ftos(un.f), "\n");
	un.f = 8;
	print(vtos(un.v), " ", ftos(sizeof(u)), " ", ftos(sizeof(anon)), "\n");
};
)",
     "3\n'  8.0   4.0   5.0' 12 4\n", false},
    {"BitfieldsKeepTheirNeighbours", R"(
struct flags { int a:3; int b:5; int c:24; int d; };
void() main =
{
	local flags f;
	f.a = 3;
	f.b = 17;
	f.c = 1000;
	f.d = 77;
	f.b = 3;
	print(ftos((float)f.a), " ", ftos((float)f.b), " ", ftos((float)f.c), " ", ftos((float)f.d), "\n");
	f.a = 2;
	f.c = 123456;
	print(ftos((float)f.a), " ", ftos((float)f.b), " ", ftos((float)f.c), " ", ftos(sizeof(flags)), "\n");
};
)",
     "3 3 1000 77\n2 3 123456 8\n", true},
    {"ClassesSpawnDispatchAndPooledFields", R"(
class Monster : entity {
	float health;
	virtual void() speak = { print("monster ", ftos(this.health), "\n"); };
	nonvirtual void() describe = { print("describe ", ftos(health), " ", this.classname, "\n"); };
};
class Dog : Monster {
	float bark;
	virtual void() speak = { print("woof ", ftos(this.health), " ", ftos(this.bark), "\n"); };
};
class Lamp : entity {
	float brightness;
	vector colour;
};
void() main =
{
	local Monster m, md;
	local Dog d;
	local Lamp l;
	m = spawn(Monster, health: 10);
	d = spawn(Dog, health: 20, bark: 3);
	l = spawn(Lamp, brightness: 5);
	l.colour = '1 2 3';
	m.speak();
	md = d;
	md.speak();
	d.describe();
	m.describe();
	l.brightness = 50;
	print(ftos(m.health), " ", ftos(d.health), " ", ftos(l.brightness), " ", vtos(l.colour), "\n");
};
)",
     "monster 10\nwoof 20 3\ndescribe 20 Dog\ndescribe 10 Monster\n10 20 50 '  1.0   2.0   3.0'\n", false},
    {"RedeclarationsConstructorsAndLabels", R"(
struct counter { static float count = 2; float v; };
struct fwd;
struct fwd { float q; float r; };
class Fwd;
class Base : entity { float a; };
class Fwd : Base { float f; };
class Fwd : Base { float f; };
class Monster : entity {
	float hp;
	Monster();
	nonvirtual void() plain;
	virtual:
	void() roar;
	nonvirtual:
	void() walk;
	virtual void() pure = 0;
};
void() Monster::Monster = { this.hp = 7; print("ctor ", ftos(this.hp), "\n"); };
void() Monster::roar = { print("roar\n"); };
void() Monster::walk = { print("walk ", ftos(this.hp), "\n"); };
void() Monster::plain = { print("plain\n"); };
void() main =
{
	local fwd f;
	local Fwd x;
	local Monster m;
	f.r = 3;
	print(ftos(counter::count), " ", ftos(f.r), " ", ftos(sizeof(fwd)), "\n");
	x = spawn(Fwd, a: 1, f: 2);
	print(ftos(x.a + x.f), "\n");
	m = spawn(Monster);
	m.roar();
	m.walk();
	m.plain();
	print(ftos(m.hp), "\n");
};
)",
     "2 3 8\n3\nctor 7\nroar\nwalk 7\nplain\n7\n", false},
    {"ClassArrayMembers", R"(
class Bag : entity { float slots[4]; vector pos[2]; float after; };
void() main =
{
	local Bag b;
	local float i;
	b = spawn(Bag, after: 9);
	for (i = 0; i < 4; i++)
		b.slots[i] = i * 2;
	b.pos[1] = '1 2 3';
	print(ftos(b.slots[1] + b.slots[3]), " ", vtos(b.pos[1]), " ", ftos(b.after), "\n");
};
)",
     "8 '  1.0   2.0   3.0' 9\n", false},
};

std::string ProgramName(const ::testing::TestParamInfo<Program> &info) { return info.param.name; }

class RunStructs : public ::testing::TestWithParam<Program> {};

TEST_P(RunStructs, EveryLevelAndTargetPrintsTheSame) {
    const Program &p = GetParam();
    std::string source = std::string(kPrelude) + p.source;
    std::vector<const char *> targets = {"-Tzarn"};
    if (!p.extendedonly) targets.insert(targets.begin(), "-Tstandard");
    for (const char *target : targets) {
        // The source read twice (the first time for prototypes) makes no difference.
        for (const char *level : {"-O0", "-O1", "-O2", "-O3", "-Fautoproto"}) {
            TempDir dir;
            ketltest::QcBuild b = CompileQc(dir, source, {target, level});
            ASSERT_EQ(b.run.status, 0) << target << " " << level << "\n" << b.run.err << b.run.out;
            // Reference counting faults show as internal warnings.
            EXPECT_EQ((b.run.err + b.run.out).find("INTERNAL"), std::string::npos) << target << " " << level;
            progstest::VmRun r = progstest::RunImage(b.image);
            EXPECT_EQ(r.error, "") << target << " " << level;
            EXPECT_EQ(r.output, p.output) << target << " " << level;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, RunStructs, ::testing::ValuesIn(kPrograms), ProgramName);

// Where the compiler placed members and pooled fields, read from the image
// written at -O0 (which keeps every name): struct members as word offsets
// from the variable's first member, class fields as entity-field numbers.
TEST(StructLayout, MembersAndPooledFieldsStandWhereTheyShould) {
    TempDir dir;
    QcBuild b = CompileQc(dir, std::string(kPrelude) + R"(
struct iv { int i; float f; };
union uv { int i; vector v; float after; };
struct base2 { float x; float y; };
struct derived : base2 { float z; };
iv g_iv;
uv g_uv;
derived g_d;
class A : entity { float x; };
class B : entity { float x; };
class P : entity { float p1; float p2; };
class Q : P { float q1; vector qv; float p1; };
class R : P { vector p2; };
class V : entity { vector vs[2]; };
void() main =
{
	g_iv.i = 1;
	g_iv.f = g_uv.after = g_d.x = g_d.y = g_d.z = 1;
	g_uv.i = 2;
	g_uv.v = '1 2 3';
};
)", {"-Tzarn", "-O0"});
    ASSERT_EQ(b.run.status, 0) << b.run.err << b.run.out;
    progstest::Image image = progstest::ReadProgs(b.image);
    ASSERT_EQ(image.error, "");

    struct Member {
        const char *first, *member;
        int offset;
    } members[] = {
        {"g_iv.i", "g_iv.f", 1},                          // an int and a float: words 0 and 1
        {"g_uv.i", "g_uv.v", 0}, {"g_uv.i", "g_uv.after", 0},   // a union's members all start at 0
        {"g_d.x", "g_d.y", 1},                            // inherited members first,
        {"g_d.x", "g_d.z", 2},                            // the own member after them
    };
    for (const Member &m : members) {
        const progstest::Def *whole = image.GlobalDef(m.first), *member = image.GlobalDef(m.member);
        ASSERT_NE(whole, nullptr) << m.first;
        ASSERT_NE(member, nullptr) << m.member;
        EXPECT_EQ((int)member->ofs - (int)whole->ofs, m.offset) << m.member;
    }

    // A field definition's global holds its entity-field number.
    auto field = [&](const char *name) -> int {
        const progstest::Def *d = image.GlobalDef(name);
        if (!d) return -1;
        return (int)image.globals.at(d->ofs);
    };
    int slot0 = field("::float[0]");
    ASSERT_GE(slot0, 0);
    struct Field {
        const char *name;
        int slot;   // the float slot it stands on; -1: it has no definition of its own
    } fields[] = {
        {"A::__mx", 0},    // unrelated classes share the first float slot
        {"B::__mx", 0},
        {"P::__mp1", 0},
        {"P::__mp2", 1},
        {"Q::__mq1", 2},   // a derived class goes on after its parent's floats,
        {"Q::__mp1", -1},  // and a member redeclared with the same type stays on the parent's
        {"::float[2]", 2},
    };
    for (const Field &f : fields) {
        if (f.slot < 0) {
            EXPECT_EQ(image.GlobalDef(f.name), nullptr) << f.name;
            continue;
        }
        EXPECT_EQ(field(f.name), slot0 + f.slot) << f.name;
    }
    // Vectors have a run of their own: Q's vector and R's vector p2 (a
    // float in the parent) both take the first vector slot.
    int vector0 = field("::vector[0]");
    ASSERT_GE(vector0, 0);
    EXPECT_EQ(field("Q::__mqv"), vector0);
    EXPECT_EQ(field("R::__mp2"), vector0);
    EXPECT_NE(vector0, slot0);
    // V's array of two vectors spans two vector slots.
    EXPECT_EQ(field("::vector[1]"), vector0 + 3);
    // Three float slots and two vector slots take nine entity fields past
    // the four the system definitions declare.
    EXPECT_EQ(image.entityfields, 4u + 3u + 6u);
}

// Bitfields packed into their words, read back through a union whose other
// member is the whole word, and the sizes of wide and narrow ones.
TEST(StructLayout, BitfieldsArePackedIntoWords) {
    TempDir dir;
    QcBuild b = CompileQc(dir, std::string(kPrelude) + R"(
union packed { struct { int a:3; int b:5; int c:24; } s; int whole; };
struct wide { int c:40; };
struct split { int a:20; int b:20; };
void() main =
{
	local packed p;
	p.whole = 0;
	p.s.a = 3;
	p.s.b = 10;
	print(ftos((float)p.whole), " ");
	p.whole = 7 | (5 << 3) | (100 << 8);
	print(ftos((float)p.s.a), " ", ftos((float)p.s.b), " ", ftos((float)p.s.c), " ");
	print(ftos(sizeof(packed)), " ", ftos(sizeof(wide)), " ", ftos(sizeof(split)), "\n");
};
)", {"-Tzarn"});
    ASSERT_EQ(b.run.status, 0) << b.run.err << b.run.out;
    progstest::VmRun r = progstest::RunImage(b.image);
    EXPECT_EQ(r.error, "");
    // a at bit 0 and b at bit 3 of word 0 (3 + 10 * 8 = 83); a 40-bit
    // field is a 64-bit one; two 20-bit fields don't share a word.
    EXPECT_EQ(r.output, "83 -1 5 100 4 8 8\n");
}

// The warnings of declarations that still compile: members that declare
// nothing, methods without a qualifier, methods that hide a parent's
// virtual one or a global; labels and qualifiers silence them.
TEST(StructDiagnostics, WarningsOfDeclarationsThatCompile) {
    int first = 1;
    for (const char *c = kPrelude; *c; c++) first += *c == '\n';
    auto at = [&](int line, const std::string &text) { return "program.qc:" + std::to_string(first + line - 1) + ": " + text; };
    struct Case {
        const char *program;
        std::vector<std::string> diagnostics;
    } cases[] = {
        {"struct s { float a; float; };\n", {at(1, "warning K205: declaration does not declare anything (float)")}},
        {"struct s { float a; s(); };\n", {at(1, "warning K205: constructors are not supported in structs at this time")}},
        {"class C { void() f = {}; };\n", {at(1, "warning Z334: C::f was not qualified. Assuming non-virtual.")}},
        {"class C { virtual: void() f = {}; nonvirtual: void() g = {}; protected: float h; };\n", {}},
        {"class C { virtual void() f = {}; };\nclass D : C { nonvirtual void() f = {}; };\n",
         {at(2, "warning K207: D::f is virtual inside parent class 'C'. Did you forget the 'virtual' keyword?")}},
        {"class C { nonvirtual void() think = {}; };\n",
         {at(1, "warning K207: C::think is virtual inside parent class 'entity'. Did you forget the 'virtual' keyword?")}},
        {"float g;\nclass C { nonvirtual void() g = {}; };\nvoid() use = { g = 1; };\n",
         {at(2, "warning K207: C::g shadows a global")}},
        {"class C { C(); };\nvoid() C::C = {};\n", {}},
        {"class C { float() C; };\nfloat() C::C = { return 1; };\n",
         {at(1, "warning Z334: Constructor C::C does not return void.")}},
        {"class C { C(float x); };\nvoid(float x) C::C = {};\n",
         {at(1, "warning Z334: Constructor arguments are not supported at this time C::C. Use named fields instead.")}},
    };
    for (const Case &c : cases) {
        TempDir dir;
        QcBuild b = CompileQc(dir, std::string(kPrelude) + c.program + "void() main = {};\n", {});
        EXPECT_EQ(b.run.status, 0) << c.program << b.run.err << b.run.out;
        std::vector<std::string> got;
        for (const std::string &line : ketltest::Diagnostics(b.run))
            if (line.rfind("program.qc:", 0) == 0) got.push_back(line);
        EXPECT_EQ(got, c.diagnostics) << c.program;
    }
}

}  // namespace
