// End-to-end behaviour of zarnketl -d: the statement forms that come back
// from compiled code, every record form of image, images inside paks and
// pk3s, output names an image chooses, damaged and hostile images, and
// output files that cannot be written. Images come from the built compiler
// or from the tests' own image builder; what the decompiler writes is
// compiled again and run in the tests' interpreter.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archivebuild.h"
#include "decompbuild.h"
#include "progsbuild.h"
#include "qcbuild.h"

using namespace ketltest;
using progstest::ProgsBuilder;
namespace op = progstest::op;

namespace {

const char *const kSystem = R"(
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
)";

// Writes a source list of the system definitions and the program, and compiles.
QcBuild CompileProgram(const TempDir &dir, const std::string &program, const std::vector<std::string> &args) {
    dir.write("progs.src", "progs.dat\nsystem.qc\nprogram.qc\n");
    dir.write("system.qc", kSystem);
    dir.write("program.qc", program);
    return CompileIn(dir, args);
}

// The text of every source file the decompiled source list names, in order.
std::string DecompiledText(const TempDir &dir) {
    std::string list = dir.read("progs.src"), text;
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find('\n', at);
        if (end == std::string::npos) end = list.size();
        std::string line = list.substr(at, end - at);
        if (line.size() > 3 && line.compare(line.size() - 3, 3, ".qc") == 0) text += dir.read(line);
        at = end + 1;
    }
    return text;
}

// A function's definition in decompiled text, from its header to "};".
std::string FunctionText(const std::string &text, const std::string &header) {
    size_t start = text.find("\n" + header + " =\n");
    if (start == std::string::npos) return "";
    size_t end = text.find("\n};\n", start);
    return end == std::string::npos ? "" : text.substr(start + 1, end + 3 - start);
}

// Each statement form compiled into its own function; main runs them all.
const char *const kFlowProgram = R"(
void(float n) t_if = { if (n > 2) print("big\n"); print("end\n"); };
void(float n) t_ifelse = { if (n > 2) print("big\n"); else print("small\n"); };
void(float n) t_while = { while (n > 0) { print(ftos(n)); n = n - 1; } };
void(float n) t_dowhile = { do { print(ftos(n)); n = n - 1; } while (n > 0); };
void(float n) t_for = { local float i; for (i = 0; i < n; i = i + 1) print(ftos(i)); };
void(float n) t_continue = {
    local float i;
    for (i = 0; i < n; i = i + 1) { if (i == 2) continue; print(ftos(i)); }
};
void(float n) t_switch = {
    switch (n) { case 1: print("one"); break; case 2 .. 4: print("few"); break; default: print("many"); }
};
void(float n) t_nested = {
    local float i, j;
    for (i = 0; i < n; i = i + 1) {
        j = 0;
        while (1) { j = j + 1; if (j > i) break; if (j == 2) continue; print(ftos(j)); }
    }
};
void() t_endless = { local float k; k = 0; while (1) { k = k + 1; if (k > 3) return; print(ftos(k)); } };
void() main = {
    local float s;
    t_if(3); t_ifelse(1); t_while(3); t_dowhile(2); t_for(3); t_continue(4);
    for (s = 0; s < 6; s++) t_switch(s);
    t_nested(4); t_endless(); print("\n");
};
)";

struct Flow {
    const char *header;
    const char *text;
};

// What each form comes back as from an image that kept its names. A for
// loop without a continue is its while loop; with one, the increment moves
// into the for header so that continue still reaches it.
const Flow kFlows[] = {
    {"void(float n) t_if", "void(float n) t_if =\n{\n\n\tif (n > 2)\n\t{\n\t\tprint(\"big\\n\");\n\t}\n"
                           "\tprint(\"end\\n\");\n};\n"},
    {"void(float n) t_ifelse", "void(float n) t_ifelse =\n{\n\n\tif (n > 2)\n\t{\n\t\tprint(\"big\\n\");\n\t}\n"
                               "\telse\n\t{\n\t\tprint(\"small\\n\");\n\t}\n};\n"},
    {"void(float n) t_while", "void(float n) t_while =\n{\n\n\twhile (n > 0)\n\t{\n\t\tprint(ftos(n));\n"
                              "\t\tn = n - 1;\n\t}\n};\n"},
    {"void(float n) t_dowhile", "void(float n) t_dowhile =\n{\n\n\tdo\n\t{\n\t\tprint(ftos(n));\n"
                                "\t\tn = n - 1;\n\t} while (n > 0);\n};\n"},
    {"void(float n) t_for", "void(float n) t_for =\n{\n\tlocal float i;\n\n\ti = 0;\n\twhile (i < n)\n\t{\n"
                            "\t\tprint(ftos(i));\n\t\ti = i + 1;\n\t}\n};\n"},
    {"void(float n) t_continue", "void(float n) t_continue =\n{\n\tlocal float i;\n\n\ti = 0;\n"
                                 "\tfor (; i < n; i = i + 1)\n\t{\n\t\tif (i == 2)\n\t\t{\n\t\t\tcontinue;\n\t\t}\n"
                                 "\t\tprint(ftos(i));\n\t}\n};\n"},
    {"void(float n) t_switch", "void(float n) t_switch =\n{\n\n\tswitch (n)\n\t{\n\tcase 1:\n\t\tprint(\"one\");\n"
                               "\t\tbreak;\n\tcase 2 .. 4:\n\t\tprint(\"few\");\n\t\tbreak;\n\tdefault:\n"
                               "\t\tprint(\"many\");\n\t}\n};\n"},
    {"void(float n) t_nested", "void(float n) t_nested =\n{\n\tlocal float i;\n\tlocal float j;\n\n\ti = 0;\n"
                               "\tfor (; i < n; i = i + 1)\n\t{\n\t\tj = 0;\n\t\tdo\n\t\t{\n\t\t\tj = j + 1;\n"
                               "\t\t\tif (j > i)\n\t\t\t{\n\t\t\t\tbreak;\n\t\t\t}\n\t\t\tif (j == 2)\n\t\t\t{\n"
                               "\t\t\t\tcontinue;\n\t\t\t}\n\t\t\tprint(ftos(j));\n\t\t} while(1);\n\t}\n};\n"},
    {"void() t_endless", "void() t_endless =\n{\n\tlocal float k;\n\n\tk = 0;\n\tdo\n\t{\n\t\tk = k + 1;\n"
                         "\t\tif (k > 3)\n\t\t{\n\t\t\treturn;\n\t\t}\n\t\tprint(ftos(k));\n\t} while(1);\n};\n"},
};

// The standard target dispatches a switch through comparisons, the
// extended one through its switch instruction: both come back as switch.
TEST(Decompile, ControlFlowComesBackAsItsStatement) {
    for (const char *target : {"-Tstandard", "-Tzarn"}) {
        TempDir dir;
        QcBuild b = CompileProgram(dir, kFlowProgram, {target, "-O0"});
        QC_SKIP_UNTIL_BUILT(b);
        ASSERT_EQ(b.run.status, 0) << b.run.err;
        TempDir out;
        RunResult r = Decompile(out, b.image);
        ASSERT_EQ(r.status, 0) << r.out;
        std::string text = DecompiledText(out);
        EXPECT_EQ(text.find("goto"), std::string::npos) << target << "\n" << text;
        for (const Flow &f : kFlows) EXPECT_EQ(FunctionText(text, f.header), f.text) << target << " " << f.header;
    }
}

// The same program at every level on both targets prints the same again.
TEST(Decompile, ControlFlowRunsTheSameAfterTheRoundTrip) {
    for (const char *target : {"-Tstandard", "-Tzarn"}) {
        for (const char *level : {"-O0", "-O2"}) {
            TempDir dir;
            QcBuild b = CompileProgram(dir, kFlowProgram, {target, level});
            QC_SKIP_UNTIL_BUILT(b);
            ASSERT_EQ(b.run.status, 0) << b.run.err;
            progstest::VmRun want = progstest::RunImage(b.image);
            ASSERT_EQ(want.error, "");
            TempDir out;
            RoundTrip r = DecompileAndRebuild(out, b.image, {target});
            ASSERT_EQ(r.decompile.status, 0) << target << " " << level << "\n" << r.decompile.out;
            ASSERT_EQ(r.rebuild.run.status, 0) << target << " " << level << "\n" << r.rebuild.run.err;
            EXPECT_EQ(DecompiledText(out).find("goto"), std::string::npos) << target << " " << level;
            progstest::VmRun got = progstest::RunImage(r.rebuild.image);
            EXPECT_EQ(got.error, "") << target << " " << level;
            EXPECT_EQ(got.output, want.output) << target << " " << level;
        }
    }
}

// Globals, fields, vectors, strings, parameters and locals for the forms.
const char *const kFormProgram = R"(
.vector origin;
.float health;
vector spot = '1 2 3';
string greeting = "hello\n";
float counter;
float(float a, vector v) weigh = { local float w; w = a * v_x + v_z; return w; };
void() main = {
    local entity e;
    e = self;
    e.origin = spot;
    e.health = weigh(2, e.origin);
    for (counter = 0; counter < 3; counter = counter + 1) print(ftos(counter + e.health));
    print(greeting);
};
)";

struct FormCase {
    const char *label, *target;
    bool wide;             // a function too long for 16-bit jumps asks for the 32-bit records
    bool compressed;       // sections compressed by the source's pragma
    progstest::Form form;
    const char *rebuild;   // the target the decompiled source compiles for
    bool runs;             // whether the tests' interpreter runs the image
};

// Every image form the compiler writes decompiles: the functions keep their
// names, and the decompiled source compiles again and prints the same.
// QTest images record no parameters, so only the text's compiling is checked.
TEST(Decompile, EveryRecordFormDecompiles) {
    const FormCase cases[] = {
        {"version 6", "-Tstandard", false, false, progstest::Form::Bit16, "-Tstandard", true},
        {"16-bit extended", "-Tzarn", false, false, progstest::Form::Bit16, "-Tzarn", true},
        {"32-bit records", "-Tzarn", true, false, progstest::Form::Zarn32, "-Tzarn", true},
        {"compressed sections", "-Tzarn", true, true, progstest::Form::Zarn32, "-Tzarn", true},
        {"32-bit statements, 16-bit definitions", "-Tkk7", false, false, progstest::Form::KK7, "-Tkk7", true},
        {"Hexen II", "-Thexen2", false, false, progstest::Form::Bit16, "-Thexen2", true},
        {"shifted Hexen II", "-Tuhexen2", false, false, progstest::Form::UHexen2, "-Tuhexen2", true},
        {"QTest", "-Tqtest", false, false, progstest::Form::QTest, "-Tstandard", false},
    };
    for (const FormCase &c : cases) {
        for (const char *level : {"-O0", "-O2"}) {
            TempDir dir;
            std::string program = std::string(c.compressed ? "#pragma compress 1\n" : "") + kFormProgram;
            if (c.wide)
                program += "void() grow = { if (counter > 100) {\n" + Repeat("counter = counter + 1;\n", 40000) +
                           "} };\n";
            QcBuild b = CompileProgram(dir, program, {c.target, level});
            QC_SKIP_UNTIL_BUILT(b);
            ASSERT_EQ(b.run.status, 0) << c.label << "\n" << b.run.err;
            progstest::Image image = progstest::ReadProgs(b.image);
            ASSERT_EQ(image.error, "") << c.label;
            ASSERT_EQ(image.form, c.form) << c.label;
            ASSERT_EQ(image.blockscompressed != 0, c.compressed) << c.label;

            TempDir out;
            RoundTrip r = DecompileAndRebuild(out, b.image, {c.rebuild});
            ASSERT_EQ(r.decompile.status, 0) << c.label << " " << level << "\n" << r.decompile.out;
            std::string text = DecompiledText(out);
            for (const progstest::Function &f : image.functions) {
                std::string name = image.String(f.s_name);
                if (f.first_statement <= 0 || name.empty()) continue;
                EXPECT_NE(text.find(" " + name + " =\n{"), std::string::npos) << c.label << " " << level << " " << name;
            }
            ASSERT_EQ(r.rebuild.run.status, 0) << c.label << " " << level << "\n" << r.rebuild.run.err << "\n" << text;
            if (!c.runs) continue;
            progstest::VmRun want = progstest::RunImage(b.image), got = progstest::RunImage(r.rebuild.image);
            ASSERT_EQ(want.error, "") << c.label;
            EXPECT_EQ(got.error, "") << c.label << " " << level;
            EXPECT_EQ(got.output, want.output) << c.label << " " << level;
        }
    }
}

// A hand-built image: builtins print (#1) and ftos (#2), a string global,
// and main printing it and a float.
ProgsBuilder SmallImage() {
    ProgsBuilder b;
    uint32_t print = b.Builtin("print", 1);
    uint32_t ftos = b.Builtin("ftos", 2);
    uint32_t text = b.Str("ok\n", "text");
    uint32_t two = b.Float(2.5f);
    b.Function("main");
    b.Op(op::STORE_F, two, ProgsBuilder::Parm(0));
    b.Op(op::CALL1, ftos);
    b.Op(op::STORE_S, ProgsBuilder::kReturn, ProgsBuilder::Parm(0));
    b.Op(op::CALL1, print);
    b.Op(op::STORE_S, text, ProgsBuilder::Parm(0));
    b.Op(op::CALL1, print);
    b.Op(op::DONE);
    return b;
}

// The 16-bit records and both 32-bit ones hold the same program: the text
// is the same, and it runs.
TEST(Decompile, RecordFormsOfOneProgramGiveOneText) {
    ProgsBuilder b = SmallImage();
    std::string first;
    for (ProgsBuilder::Form form : {ProgsBuilder::Form::V6, ProgsBuilder::Form::V7, ProgsBuilder::Form::Wide}) {
        TempDir out;
        std::string image = b.Bytes(form);
        RoundTrip r = DecompileAndRebuild(out, image, {"-Tzarn"});
        ASSERT_EQ(r.decompile.status, 0) << r.decompile.out;
        std::string text = DecompiledText(out);
        if (first.empty()) first = text;
        EXPECT_EQ(text, first);
        ASSERT_EQ(r.rebuild.run.status, 0) << r.rebuild.run.err << "\n" << text;
        progstest::VmRun run = progstest::RunImage(r.rebuild.image);
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.output, "  2.5ok\n");
    }
}

// The notice inside an image is printed and kept as a comment in the source
// list; an image without one gets neither.
TEST(Decompile, TheNoticeComesBackOnlyWhenThereIsOne) {
    TempDir dir;
    QcBuild b = CompileProgram(dir, "#pragma copyright \"Made by us\"\nvoid() main = { print(\"x\"); };\n",
                               {"-Tstandard"});
    QC_SKIP_UNTIL_BUILT(b);
    ASSERT_EQ(b.run.status, 0) << b.run.err;
    TempDir with;
    RunResult r = Decompile(with, b.image);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Copyright: Made by us\n"), std::string::npos) << r.out;
    EXPECT_NE(with.read("progs.src").find("//#pragma copyright \"Made by us\"\n"), std::string::npos);

    std::string bare = SmallImage().Bytes();
    bare.replace(92, 4, 4, '\0');   // no separator after the header: no notice
    TempDir without;
    r = Decompile(without, bare);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Copyright:"), std::string::npos) << r.out;
    EXPECT_EQ(without.read("progs.src").find("copyright"), std::string::npos);
}

// Names the image does not hold: a builtin takes its table row by its name
// whatever its number, a nameless one by its number, and one the table does
// not know a variadic prototype and a warning; a nameless function takes
// the name of the global that holds it, or a made-up one; a global named
// RETURN on the return value does not name the value a call left there.
TEST(Decompile, NamesTheImageDoesNotHold) {
    ProgsBuilder b;
    uint32_t sound = b.Builtin("sound", 99);
    b.Builtin("", 120);
    b.Builtin("", 3);
    b.Builtin("", 2);
    b.Word(b.Functions() - 1, "fromglobal", ProgsBuilder::kFunction);
    b.Def(ProgsBuilder::kFloat, ProgsBuilder::kReturn, "RETURN");
    uint32_t x = b.Float(0, "x");
    uint32_t f = b.Function("");
    b.Op(op::RETURN, b.Float(1.5f));
    b.Op(op::DONE);
    b.Function("main");
    b.Op(op::CALL0, f);
    b.Op(op::STORE_F, ProgsBuilder::kReturn, x);
    b.Op(op::CALL0, sound);
    b.Op(op::DONE);
    TempDir out;
    RunResult r = Decompile(out, b.Bytes());
    ASSERT_EQ(r.status, 0) << r.out;
    std::string text = DecompiledText(out);
    for (const char *line : {"void (entity e, float chan, string samp, float vol, float atten) sound = #99; \n",
                             "__variant(...) function2 = #120; \n", "void (entity e, string m) function3 = #3; \n",
                             " fromglobal = #2; \n", "() function5 =\n{\n", "\tx = function5/*immediate*/();\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_NE(r.out.find("warning: unknown builtin function2\n"), std::string::npos) << r.out;
    EXPECT_EQ(text.find("RETURN"), std::string::npos) << text;
}

// Every named global of the image holds the same bits after the round trip
// (and a folded constant the same value):
// floats that no short decimal gives, strings with quotes, backslashes and
// control characters, vectors, and fields.
TEST(Decompile, ValuesComeBackBitForBit) {
    const char *program = R"(
float tiny = 0.0000001;
float third = 0.33333334;
float big = 16777215;
float negative = -2.75;
vector dir = '0.1 -0.2 1000000';
string quoted = "say \"hi\"\t\\ back\\slash\n";
string bell = "\a\v\f\r";
.float speed;
.vector angles;
void() main = { print(quoted, bell, ftos(tiny + third + big + negative + dir_x), "\n"); };
)";
    for (const char *level : {"-O0", "-O2"}) {
        TempDir dir;
        QcBuild b = CompileProgram(dir, program, {"-Tstandard", level, "-Ono-constant_names"});
        QC_SKIP_UNTIL_BUILT(b);
        ASSERT_EQ(b.run.status, 0) << b.run.err;
        TempDir out;
        RoundTrip r = DecompileAndRebuild(out, b.image, {"-Tstandard", "-O0"});
        ASSERT_EQ(r.decompile.status, 0) << r.decompile.out;
        ASSERT_EQ(r.rebuild.run.status, 0) << r.rebuild.run.err;
        progstest::Image want = progstest::ReadProgs(b.image), got = progstest::ReadProgs(r.rebuild.image);
        for (const char *name : {"tiny", "third", "big", "negative", "dir", "quoted", "bell", "speed", "angles"}) {
            const progstest::Def *a = want.GlobalDef(name), *c = got.GlobalDef(name);
            // -O2 folds the constants into the one sum and drops them.
            if (!a && std::string(level) == "-O2") continue;
            ASSERT_TRUE(a && c) << level << " " << name;
            uint32_t words = (a->type & 0xFF) == 3 ? 3 : 1;
            for (uint32_t k = 0; k < words; k++) {
                uint32_t va = want.globals.at(a->ofs + k), vc = got.globals.at(c->ofs + k);
                if ((a->type & 0xFF) == 1) {
                    EXPECT_EQ(got.String((int32_t)vc), want.String((int32_t)va)) << level << " " << name;
                } else if ((a->type & 0xFF) != 5) {
                    EXPECT_EQ(vc, va) << level << " " << name << "[" << k << "]";
                }
            }
        }
        EXPECT_EQ(progstest::RunImage(r.rebuild.image).output, progstest::RunImage(b.image).output) << level;
    }
}

// A small program and what it prints.
struct PrintCase {
    const char *label, *program, *output;
};

// Each program, compiled at -O0 and -O2 on the standard and the extended
// target, prints its output; decompiled and compiled again (at -O2, which
// folds what it may take for constants) it prints the same.
void ExpectRoundTripsPrint(const PrintCase *cases, size_t count,
                           const std::vector<std::string> &targets = {"-Tstandard", "-Tzarn"}) {
    for (size_t i = 0; i < count; i++) {
        const PrintCase &c = cases[i];
        for (const std::string &target : targets) {
            for (const char *level : {"-O0", "-O2"}) {
                TempDir dir;
                QcBuild b = CompileProgram(dir, std::string("entity() spawn = #5;\nstring(vector v) vtos = #3;\n") +
                                                    c.program,
                                           {target, level});
                QC_SKIP_UNTIL_BUILT(b);
                ASSERT_EQ(b.run.status, 0) << c.label << "\n" << b.run.err;
                ASSERT_EQ(progstest::RunImage(b.image).output, c.output) << c.label;
                TempDir out;
                RoundTrip r = DecompileAndRebuild(out, b.image, {target, "-O2"});
                ASSERT_EQ(r.decompile.status, 0) << c.label << " " << target << " " << level << "\n" << r.decompile.out;
                ASSERT_EQ(r.rebuild.run.status, 0) << c.label << " " << target << " " << level << "\n"
                                                   << r.rebuild.run.err << DecompiledText(out);
                progstest::VmRun run = progstest::RunImage(r.rebuild.image);
                EXPECT_EQ(run.error, "") << c.label << " " << target << " " << level;
                EXPECT_EQ(run.output, c.output) << c.label << " " << target << " " << level << "\n"
                                                << DecompiledText(out);
            }
        }
    }
}

// Declarations whose meaning lies in more than their own words: a field
// declared as another's second name shares its slot (a float, a vector and
// a vector's component), and a vector global written through one component
// is a variable, whose reads must not be folded to its first value.
TEST(Decompile, DeclarationsKeepWhatTheyShare) {
    const PrintCase cases[] = {
        {"float field alias", R"(
.float hp;
.float life = hp;
void() main = { local entity e; e = spawn(); e.life = 5; e.hp = e.hp + 1; print(ftos(e.life), "\n"); };
)",
         "6\n"},
        {"vector field alias", R"(
.vector dir;
.vector move = dir;
.float speed = dir_y;
void() main = { local entity e; e = spawn(); e.move = '1 2 3'; print(vtos(e.dir), ftos(e.speed), "\n"); };
)",
         "'  1.0   2.0   3.0'2\n"},
        {"vector written through a component", R"(
var vector spot = '0 2 3';
var vector mark = '4 5 6';
void() main = { spot_x = 9; mark_z = 1; print(vtos(spot), vtos(mark), "\n"); };
)",
         "'  9.0   2.0   3.0''  4.0   5.0   1.0'\n"},
    };
    ExpectRoundTripsPrint(cases, sizeof(cases) / sizeof(cases[0]));
}

// What an optimised image leaves: locals that hold values of several kinds
// in turn (an address for a moment, then a float copied from a global; an
// entity, then a float), a compound store through a field's address that
// leaves its result in a word, and a constant array whose name is gone.
TEST(Decompile, OptimisedLocalsAndArraysKeepTheirMeaning) {
    const PrintCase cases[] = {
        {"an address, then a float", R"(
.vector dir;
var float glob = 3;
float counter;
void() main = {
	local entity e;
	e = spawn();
	e.dir = '1 2 3';
	counter = glob++;
	print(vtos(e.dir), ftos(counter), ftos(glob), "\n");
};
)",
         "'  1.0   2.0   3.0'34\n"},
        {"an entity, then a float", R"(
.entity enemy;
.float hp;
var float glob = 3;
float counter;
void() main = {
	local entity e;
	e = spawn(); e.enemy = e; e.enemy.hp = 2; counter = glob++;
	print(ftos(e.hp), ftos(counter), ftos(glob), "\n");
};
)",
         "234\n"},
        {"compound stores into fields", R"(
.float count;
void() main = {
	local entity a, b;
	a = spawn(); b = spawn(); b.count = 4; a.count = 2; b.count -= 1; a.count *= 3;
	print(ftos(a.count), ftos(b.count), "\n");
};
)",
         "63\n"},
        {"a constant array without its name", R"(
string names[3] = {"a", "b", "c"};
void() main = { local float i; for (i = 0; i < 3; i++) print(names[i]); print("\n"); };
)",
         "abc\n"},
    };
    ExpectRoundTripsPrint(cases, sizeof(cases) / sizeof(cases[0]));
}

// Hexen II fetches array elements by their index: a local array, and a
// constant array whose name the optimised image dropped (its highest index
// stays in the word before it); a local that held a string takes the
// float an operation gives it.
TEST(Decompile, HexenTwoArraysAndReusedLocals) {
    const PrintCase cases[] = {
        {"fetched arrays", R"(
float primes[4] = {2, 3, 5, 7};
void() main = {
	local float f[3];
	local float i, n;
	f[0] = 10; f[1] = 20; f[2] = 30;
	for (i = 0; i < 3; i++) f[i] += i;
	for (i = 0; i < 4; i++) n = n + primes[i];
	print(ftos(f[0]), ftos(f[1]), ftos(f[2]), ftos(n), "\n");
};
)",
         "10213217\n"},
        {"a string, then a float", R"(
string names[3] = {"a", "b", "c"};
void() main = {
	local float i, n;
	for (i = 0; i < 3; i++) print(names[i]);
	n = (i * 3) + 2;
	n = n - ((n / 3) & (n / 3)) * 3;
	print(ftos(n), "\n");
};
)",
         "abc2\n"},
    };
    ExpectRoundTripsPrint(cases, sizeof(cases) / sizeof(cases[0]), {"-Thexen2"});
}

// A long chain of operations on one temporary, each reading the value
// before it, comes back in pieces through a variable: quickly, and as text
// that compiles to the same result.
TEST(Decompile, LongChainsOfOperationsComeBackInPieces) {
    ProgsBuilder b;
    uint32_t print = b.Builtin("print", 1);
    uint32_t ftos = b.Builtin("ftos", 2);
    uint32_t x = b.Float(1, "x");
    uint32_t y = b.Float(0, "y");
    uint32_t t = b.Reserve(1);
    b.Function("main");
    b.Op(op::ADD_F, x, x, t);
    for (int i = 0; i < 100000; i++) b.Op(op::ADD_F, t, x, t);
    b.Op(op::STORE_F, t, y);
    b.Op(op::STORE_F, y, ProgsBuilder::Parm(0));
    b.Op(op::CALL1, ftos);
    b.Op(op::STORE_S, ProgsBuilder::kReturn, ProgsBuilder::Parm(0));
    b.Op(op::CALL1, print);
    b.Op(op::DONE);
    TempDir out;
    RoundTrip r = DecompileAndRebuild(out, b.Bytes(), {"-Tstandard"});
    ASSERT_EQ(r.decompile.status, 0) << r.decompile.out;
    EXPECT_FALSE(r.decompile.timedout);
    EXPECT_LT(DecompiledText(out).size(), 8u << 20);
    ASSERT_EQ(r.rebuild.run.status, 0) << r.rebuild.run.err;
    progstest::VmRun run = progstest::RunImage(r.rebuild.image);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.output, "100002");
}

// A function calling itself, and two calling each other, decompile and run.
TEST(Decompile, RecursiveFunctionsDecompile) {
    const char *program = R"(
float(float n) fact = { if (n <= 1) return 1; return n * fact(n - 1); };
float(float n) odd;
float(float n) even = { if (n == 0) return 1; return odd(n - 1); };
float(float n) odd = { if (n == 0) return 0; return even(n - 1); };
void() main = { print(ftos(fact(5)), " ", ftos(even(7)), "\n"); };
)";
    for (const char *level : {"-O0", "-O2"}) {
        TempDir dir;
        QcBuild b = CompileProgram(dir, program, {"-Tstandard", level});
        QC_SKIP_UNTIL_BUILT(b);
        ASSERT_EQ(b.run.status, 0) << b.run.err;
        TempDir out;
        RoundTrip r = DecompileAndRebuild(out, b.image, {"-Tstandard"});
        ASSERT_EQ(r.decompile.status, 0) << r.decompile.out;
        ASSERT_EQ(r.rebuild.run.status, 0) << r.rebuild.run.err;
        EXPECT_EQ(progstest::RunImage(r.rebuild.image).output, "120 0\n") << level;
    }
}

// -d on a pak or a pk3 decompiles its progs.dat, or the entry named.
TEST(Decompile, ImagesInsideArchives) {
    TempDir dir;
    QcBuild b = CompileProgram(dir, "void() main = { print(\"packed\\n\"); };\n", {"-Tstandard"});
    QC_SKIP_UNTIL_BUILT(b);
    ASSERT_EQ(b.run.status, 0) << b.run.err;
    struct Case {
        const char *label, *archive;
        std::string bytes;
        std::vector<std::string> extra;
    } cases[] = {
        {"pak", "pak0.pak", BuildPak({{"maps/a.bsp", "x"}, {"progs.dat", b.image}}), {}},
        {"pk3", "pak0.pk3", BuildZip({StoredMember("progs.dat", b.image)}).bytes, {}},
        {"named entry", "pak1.pk3",
         BuildZip({StoredMember("progs.dat", "not an image"), StoredMember("csprogs.dat", b.image)}).bytes,
         {"csprogs.dat"}},
    };
    for (const Case &c : cases) {
        TempDir out;
        RoundTrip r;
        r.decompile = Decompile(out, c.bytes, c.archive, c.extra);
        ASSERT_EQ(r.decompile.status, 0) << c.label << "\n" << r.decompile.out << r.decompile.err;
        r.rebuild = CompileIn(out, {"-Tstandard"});
        ASSERT_EQ(r.rebuild.run.status, 0) << c.label << "\n" << r.rebuild.run.err;
        EXPECT_EQ(progstest::RunImage(r.rebuild.image).output, "packed\n") << c.label;
    }
}

// Recorded source names that would leave the folder, or would not make a
// file of their own, are reported and their functions written elsewhere,
// failing the run; a name met twice keeps everything written to it.
TEST(Decompile, RecordedSourceNamesStayFilesOfTheFolder) {
    struct Case {
        const char *label, *recorded;
        bool fails;
    } cases[] = {
        {"absolute", "/tmp/owned.qc", true},
        {"parent folder", "../owned.qc", true},
        {"inner parent folder", "src/../../owned.qc", true},
        {"the source list", "progs.src", true},
        {"the source list in capitals", "PROGS.SRC", true},
        {"the image", "progs.dat", true},
        {"dots only", "..", true},
        {"a space", "my file.qc", false},
        {"a folder", "ai/fight.qc", false},
    };
    for (const Case &c : cases) {
        TempDir dir;
        std::string program = std::string("void() first = { print(\"1\"); };\n#pragma file(") + c.recorded +
                              ")\nvoid() second = { print(\"2\"); };\n#pragma file(program.qc)\n"
                              "void() third = { print(\"3\"); };\n#pragma file(" +
                              c.recorded + ")\nvoid() main = { first(); second(); third(); print(\"\\n\"); };\n";
        QcBuild b = CompileProgram(dir, program, {"-Tstandard"});
        QC_SKIP_UNTIL_BUILT(b);
        ASSERT_EQ(b.run.status, 0) << c.label << "\n" << b.run.err;
        TempDir parent;
        std::filesystem::create_directories(parent.file("out"));
        WriteFile(parent.file("image.dat"), b.image);
        RunResult r = ketltest::Run({ZARNKETL_PATH, "-d", "../image.dat"}, parent.file("out"));
        EXPECT_EQ(r.status, c.fails ? 1 : 0) << c.label << "\n" << r.out;
        EXPECT_EQ(r.out.find("warning: the source file name") != std::string::npos, c.fails) << c.label << r.out;
        EXPECT_EQ(Listing(parent.path()), (std::vector<std::string>{"image.dat", "out"})) << c.label;
        EXPECT_FALSE(FileExists("/tmp/owned.qc")) << c.label;
        // Nothing is lost: the source list is the decompiler's, and the
        // text compiles to the same program.
        TempDir out;
        for (const std::string &name : Listing(parent.file("out")))
            out.write(name, ReadFile(parent.file("out/" + name)));
        ASSERT_EQ(out.read("progs.src").find("./progs.dat\n"), 0u) << c.label;
        QcBuild again = CompileIn(out, {"-Tstandard"});
        ASSERT_EQ(again.run.status, 0) << c.label << "\n" << again.run.err;
        EXPECT_EQ(progstest::RunImage(again.image).output, "123\n") << c.label;
    }
}

// Output files are not written through links that leave the folder, nor
// over the image being read; a file that cannot be written is reported.
// Each fails the run and leaves the other files written.
TEST(Decompile, OutputThatCannotBeWrittenFailsTheRun) {
    TempDir dir;
    QcBuild b = CompileProgram(dir, "void() main = { print(\"x\"); };\n", {"-Tstandard"});
    QC_SKIP_UNTIL_BUILT(b);
    ASSERT_EQ(b.run.status, 0) << b.run.err;

    TempDir outside;
    WriteFile(outside.file("victim.qc"), "keep");
    struct Case {
        const char *label;
        std::string setup;   // "link", "dir" or "image"
        const char *file;    // the output file the setup takes over
        const char *message;
    } cases[] = {
        {"link out of the folder", "link", "system.qc", "system.qc: refused"},
        {"a folder in the way", "dir", "sysdefs.qc", "sysdefs.qc: write failure"},
        {"the image itself", "image", "program.qc", "program.qc: refused"},
    };
    for (const Case &c : cases) {
        TempDir out;
        std::string input = "input.dat";
        if (c.setup == "link") {
            ASSERT_EQ(symlink(outside.file("victim.qc").c_str(), out.file(c.file).c_str()), 0);
        }
        if (c.setup == "dir") {
            ASSERT_EQ(mkdir(out.file(c.file).c_str(), 0755), 0);
        }
        if (c.setup == "image") input = c.file;
        RunResult r = Decompile(out, b.image, input);
        EXPECT_EQ(r.status, 1) << c.label << "\n" << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << c.label << "\n" << r.out << r.err;
        EXPECT_EQ(ReadFile(outside.file("victim.qc")), "keep") << c.label;
        if (c.setup == "image") {
            EXPECT_EQ(out.read(c.file), b.image) << c.label;
        }
        EXPECT_TRUE(out.exists("progs.src")) << c.label;
    }
}

// Damaged and hostile images: each gives its message and status 1.
TEST(Decompile, DamagedImagesAreRefused) {
    auto header = [](std::string image, int word, uint32_t value) {
        Put32(image, 4 * (size_t)word, value);
        return image;
    };
    const std::string good = SmallImage().Bytes();

    // A function whose blocks nest 100,000 deep: as many tests of x, each
    // skipping to the one end.
    ProgsBuilder deep;
    uint32_t x = deep.Float(1, "x");
    deep.Function("main");
    std::vector<uint32_t> tests;
    for (int i = 0; i < 100000; i++) tests.push_back(deep.Op(op::IFNOT, x, 0));
    uint32_t end = deep.Op(op::DONE);
    for (uint32_t t : tests) deep.Patch(t, 1, ProgsBuilder::To(t, end));

    ProgsBuilder wild;
    wild.Function("main");
    wild.Op(op::GOTO, 5000);
    wild.Op(op::DONE);

    ProgsBuilder past;
    past.Function("main");
    past.Op(op::DONE);
    past.SetFunction(past.Functions() - 1, 900, 0, 0, 0);

    ProgsBuilder big;
    big.Reserve(70000);
    big.Function("main");
    big.Op(op::DONE);

    std::string unterminated = good;
    uint32_t strofs = 0, strsize = 0;
    memcpy(&strofs, &good[40], 4);
    memcpy(&strsize, &good[44], 4);
    unterminated[strofs + strsize - 1] = 'x';

    struct Case {
        const char *label;
        std::string image;
        const char *message;
    } cases[] = {
        {"shorter than a header", good.substr(0, 60), "shorter than the 92-byte header"},
        {"statements past the end", header(good, 2, 0x7FFFFFF0), "lie outside the image"},
        {"more statements than the file holds", header(good, 3, 0x10000000), "lie outside the image"},
        {"a negative count", header(good, 5, 0xFFFFFFFF), "the header counts -1 global definitions"},
        {"strings without a terminator", unterminated, "do not end with a NUL"},
        {"a function starting past the statements", past.Bytes(), "past the"},
        {"a jump out of its function", wild.Bytes(), "outside the function"},
        {"blocks nested 100,000 deep", deep.Bytes(ProgsBuilder::Form::Wide), "nest more than"},
        {"more than 65536 globals", big.Bytes(ProgsBuilder::Form::Wide), "fatal error: progs exceeds a limit"},
    };
    for (const Case &c : cases) {
        TempDir out;
        RunResult r = Decompile(out, c.image);
        EXPECT_EQ(r.status, 1) << c.label << "\n" << r.out << r.err;
        EXPECT_FALSE(r.timedout) << c.label;
        EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << c.label << "\n" << r.out << r.err;
    }
}

// An optimised image that reaches a constant array by its absolute address,
// the array's name stripped, cannot come back as text that finds the array
// again: the run says so and fails rather than pass off other behaviour.
TEST(Decompile, AddressesNoNameGivesFailTheRun) {
    const char *program = R"(
float table[4] = {5, 6, 7, 8};
void() main = { local float i, n; for (i = 0; i < 4; i++) n = n + table[i]; print(ftos(n), "\n"); };
)";
    struct Case {
        const char *level;
        int status;
    } cases[] = {{"-O0", 0}, {"-O2", 1}};
    for (const Case &c : cases) {
        TempDir dir;
        QcBuild b = CompileProgram(dir, program, {"-Tdarkplaces", c.level});
        QC_SKIP_UNTIL_BUILT(b);
        ASSERT_EQ(b.run.status, 0) << b.run.err;
        TempDir out;
        RunResult r = Decompile(out, b.image);
        EXPECT_EQ(r.status, c.status) << c.level << "\n" << r.out;
        EXPECT_EQ(r.out.find("warning: function main reaches globals through addresses") != std::string::npos,
                  c.status == 1)
            << c.level << "\n" << r.out;
    }
}

// An indexed load from an array that no definition names and no bound
// check measures cannot come back as an array the text declares: the run
// says so and fails.
TEST(Decompile, ArraysNoNameOrBoundGivesFailTheRun) {
    for (uint32_t opcode : {(uint32_t)op::LOADA_F, (uint32_t)op::FETCH_GBL_F}) {
        ProgsBuilder b;
        b.Float(3);   // the highest index a fetched array keeps before it, cleared below
        uint32_t table = b.Float(5);
        b.Float(6);
        b.Float(7);
        uint32_t index = b.Float(1, "index");
        uint32_t x = b.Float(0, "x");
        uint32_t t = b.Reserve(1);
        b.Set(table - 1, 0xFFFFFFFFu);
        b.Function("main");
        b.Op(opcode, table, index, t);
        b.Op(op::STORE_F, t, x);
        b.Op(op::DONE);
        TempDir out;
        RunResult r = Decompile(out, b.Bytes(ProgsBuilder::Form::V7));
        EXPECT_EQ(r.status, 1) << opcode << "\n" << r.out;
        EXPECT_NE(r.out.find("warning: function main reaches globals through addresses"), std::string::npos)
            << opcode << "\n" << r.out;
    }
}

// A compressed section whose stream is damaged is refused.
TEST(Decompile, DamagedCompressedSectionsAreRefused) {
    TempDir dir;
    QcBuild b = CompileProgram(dir, "#pragma compress 1\nvoid() main = { print(\"x\"); };\n", {"-Tzarn"});
    QC_SKIP_UNTIL_BUILT(b);
    ASSERT_EQ(b.run.status, 0) << b.run.err;
    progstest::Image image = progstest::ReadProgs(b.image);
    ASSERT_NE(image.blockscompressed, 0u);
    // The first compressed section: the statements (word 2) when flagged.
    int section = -1;
    const int offsetword[] = {2, 4, 6, 8, 10, 12};
    for (int i = 0; i < 6 && section < 0; i++)
        if (image.blockscompressed & (1u << i)) section = offsetword[i];
    ASSERT_GE(section, 0);
    uint32_t at = image.header[section];
    struct Case {
        const char *label;
        std::string image;
        const char *message;
    } cases[] = {
        {"a damaged stream", b.image, "do not inflate"},
        {"a stream longer than the image", b.image, "run past the end of the image"},
    };
    uint32_t stored = 0;
    memcpy(&stored, &b.image[at], 4);
    ASSERT_GT(stored, 4u);
    for (size_t i = 6; i < 4 + stored; i++) cases[0].image[at + i] ^= 0x5A;
    Put32(cases[1].image, at, 0x7FFFFFFF);
    for (const Case &c : cases) {
        TempDir out;
        RunResult r = Decompile(out, c.image);
        EXPECT_EQ(r.status, 1) << c.label << "\n" << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.label << "\n" << r.out;
    }
}

}  // namespace
