// Calls of functions declared inline: programs compiled whole and run in
// the tests' interpreter on the standard and on the extended target. An
// expanded call leaves no call of the function in the image and prints what
// the same program without "inline" prints; a call that cannot be expanded
// says why and is generated as a call.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "qcbuild.h"

using ketltest::CompileQc;
using ketltest::TempDir;

namespace {

const char *const kPrelude = R"(
entity self;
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
entity() spawn = #5;
string(string a, ...) strcat = #8;
float counter;
float total;
float() bump = { counter = counter + 1; return counter; };
float(float x) half = { return x / 2; };
)";

const char *const kTargets[] = {"-Tstandard", "-Tzarn"};
const char *const kLevels[] = {"-O0", "-O1", "-O2", "-O3"};

// The number of call statements in the image that call the named function.
int CallsOf(const progstest::Image &image, const std::string &name) {
    const progstest::Function *f = image.FunctionNamed(name);
    if (!f) return 0;
    uint32_t number = (uint32_t)(f - image.functions.data());
    int calls = 0;
    for (const progstest::Statement &st : image.statements) {
        bool call = (st.op >= 51 && st.op <= 59) || (st.op >= 105 && st.op <= 112);
        if (call && st.a < image.globals.size() && image.globals[st.a] == number) calls++;
    }
    return calls;
}

std::string WithoutInline(const std::string &source) {
    return std::regex_replace(source, std::regex("\\binline "), "");
}

bool Mentions(const ketltest::QcBuild &b, const std::string &text) {
    return (b.run.err + b.run.out).find(text) != std::string::npos;
}

struct Expansion {
    const char *name;
    const char *source;                 // after the prelude
    const char *output;                 // what main prints
    std::vector<std::string> inlined;   // functions no call statement may name
};

const Expansion kExpansions[] = {
    {"ProductOfAParameterWithItself", R"(
inline float sq(float x) { return x * x; };
void() main = {
	local float a;
	a = 3;
	print(ftos(sq(a)), " ", ftos(sq(4)), " ", ftos(sq(a + 1)), " ", ftos(sq(a) + sq(a * 2)), "\n");
};
)",
     "9 16 16 45\n", {"sq"}},
    // The argument is evaluated once however often the body reads it.
    {"ArgumentWithASideEffectIsEvaluatedOnce", R"(
inline float twice(float x) { return x + x; };
inline float sq(float x) { return x * x; };
void() main = {
	print(ftos(twice(bump())), " ", ftos(counter), "\n");
	print(ftos(sq(bump()) + sq(bump())), " ", ftos(counter), "\n");
};
)",
     "2 1\n13 3\n", {"twice", "sq"}},
    // A write to an in parameter lands in a copy: the caller's variable keeps its value.
    {"WrittenInParameterLeavesTheArgument", R"(
inline float inc(float x) { x = x + 1; return x; };
inline vector lift(vector v) { v_y = v_y + 10; return v; };
void() main = {
	local float a;
	local vector v;
	a = 3;
	v = '1 2 3';
	print(ftos(inc(a)), " ", ftos(a), " ", vtos(lift(v)), " ", vtos(v), "\n");
};
)",
     "4 3 '  1.0  12.0   3.0' '  1.0   2.0   3.0'\n", {"inc", "lift"}},
    {"InoutParameterWritesTheCallersVariable", R"(
inline void setboth(float x, float &y) { y = x * 2; };
inline void addto(float &y, float x) { y = y + x; };
void() main = {
	local float a, b;
	a = 3;
	setboth(a, b);
	addto(b, 1);
	addto(b, a);
	print(ftos(a), " ", ftos(b), "\n");
};
)",
     "3 10\n", {"setboth", "addto"}},
    // Locals written member by member keep the members written before.
    {"LocalsAndMembers", R"(
inline vector swap(vector v) { local vector r; r_x = v_y; r_y = v_x; r_z = v_z; return r; };
inline float poly(float x) { local float t; t = x * 3; t = t + 1; return t * x; };
void() main = {
	local vector v;
	v = '1 2 3';
	print(vtos(swap(v)), " ", vtos(swap(swap(v))), " ", ftos(poly(2)), " ", ftos(poly(v_z)), "\n");
};
)",
     "'  2.0   1.0   3.0' '  1.0   2.0   3.0' 14 30\n", {"swap", "poly"}},
    {"VectorsAndStrings", R"(
inline vector scale(vector v, float f) { return v * f; };
inline float dot(vector a, vector b) { return a * b; };
inline string greet(string s) { return strcat("hi ", s); };
void() main = {
	local vector v;
	v = '1 2 3';
	print(vtos(scale(v, 2)), " ", ftos(dot(v, scale(v, 2))), " ", greet("you"), " ", greet(greet("me")), "\n");
};
)",
     "'  2.0   4.0   6.0' 28 hi you hi hi me\n", {"scale", "dot", "greet"}},
    // A call inside an inline body stays a call, its result read after it.
    {"CallInsideTheBody", R"(
inline float halfplus(float x) { return half(x) + 1; };
void() main = {
	print(ftos(halfplus(6)), " ", ftos(halfplus(halfplus(10))), " ", ftos(halfplus(bump()) + halfplus(bump())), "\n");
};
)",
     "4 4   3.5\n", {"halfplus"}},
    {"GlobalsAndEntityFields", R"(
inline void note(float v) { total = total + v; };
inline void setframe(entity e, float v) { e.frame = v; };
inline float frameof(entity e) { return e.frame; };
void() main = {
	local entity e;
	local float a;
	a = 5;
	note(2);
	note(a);
	e = spawn();
	setframe(e, 7);
	setframe(world, a);
	print(ftos(total), " ", ftos(frameof(e)), " ", ftos(e.frame + frameof(e)), " ", ftos(frameof(spawn())), "\n");
};
)",
     "7 7 14 0\n", {"note", "setframe", "frameof"}},
    // What the body returns and what it reads of its arguments are the
    // values at the call: a later write to the variable, or a write the
    // body itself makes to the global it was given, does not reach them.
    {"ValuesAreTakenAtTheCall", R"(
inline float id(float x) { return x; };
inline float current() { return counter; };
inline float reset(float x) { counter = 10; return x + counter; };
inline float resetvia(float x) { bump(); return x; };
void() main = {
	local float a, b;
	a = 1;
	b = id(a) + (a = 5);
	counter = 0;
	print(ftos(b), " ", ftos(current() + bump()), " ", ftos(reset(counter)), " ", ftos(resetvia(counter)), "\n");
};
)",
     "6 1 11 10\n", {"id", "current", "reset", "resetvia"}},
    // An inline function calling another inline function expands both.
    {"InlineInsideInline", R"(
inline float sq(float x) { return x * x; };
inline float quad(float x) { return sq(sq(x)); };
void() main = {
	local float a;
	a = 2;
	print(ftos(quad(a)), " ", ftos(quad(a + 1)), "\n");
};
)",
     "16 81\n", {"sq", "quad"}},
};

std::string ExpansionName(const ::testing::TestParamInfo<Expansion> &info) { return info.param.name; }

class InlineExpansion : public ::testing::TestWithParam<Expansion> {};

TEST_P(InlineExpansion, LeavesNoCallAndPrintsWhatTheCallsPrint) {
    const Expansion &p = GetParam();
    std::string source = std::string(kPrelude) + p.source;
    for (const char *target : kTargets) {
        for (const char *level : kLevels) {
            TempDir dir, plain;
            ketltest::QcBuild b = CompileQc(dir, source, {target, level, "-Wall"});
            QC_SKIP_UNTIL_BUILT(b);
            ASSERT_EQ(b.run.status, 0) << target << " " << level << "\n" << b.run.err << b.run.out;
            EXPECT_FALSE(Mentions(b, "Couldn't inline")) << target << " " << level << "\n" << b.run.out;
            progstest::Image image = progstest::ReadProgs(b.image);
            ASSERT_EQ(image.error, "") << target << " " << level;
            for (const std::string &name : p.inlined)
                EXPECT_EQ(CallsOf(image, name), 0) << name << " " << target << " " << level;
            progstest::VmRun r = progstest::RunImage(b.image);
            EXPECT_EQ(r.error, "") << target << " " << level;
            EXPECT_EQ(r.output, p.output) << target << " " << level;

            ketltest::QcBuild c = CompileQc(plain, WithoutInline(source), {target, level});
            ASSERT_EQ(c.run.status, 0) << target << " " << level << "\n" << c.run.err << c.run.out;
            progstest::VmRun rc = progstest::RunImage(c.image);
            EXPECT_EQ(rc.output, p.output) << "without inline " << target << " " << level;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, InlineExpansion, ::testing::ValuesIn(kExpansions), ExpansionName);

// Seventy locals written one after another: more callee storage than the
// expansion can track, so the call is generated as a call.
std::string ManyLocals() {
    std::string s = "inline float many(float x) {\n\tlocal float v0";
    for (int i = 1; i < 70; i++) s += ", v" + std::to_string(i);
    s += ";\n\tv0 = x + 1;\n";
    for (int i = 1; i < 70; i++) s += "\tv" + std::to_string(i) + " = v" + std::to_string(i - 1) + " + 1;\n";
    s += "\treturn v69;\n};\n";
    return s;
}

struct Refusal {
    const char *name;
    std::string source;     // after the prelude; main prints the output
    const char *warning;    // the diagnostic, exactly
    const char *called;     // the function whose call stays
    const char *output;
};

const Refusal kRefusals[] = {
    {"BodyWithABranch", R"(
inline float pick(float x) { if (x) return 1; return 2; };
void() main = { print(ftos(pick(0)), ftos(pick(3)), "\n"); };
)",
     "warning: Couldn't inline \"pick\": function contains branches", "pick", "21\n"},
    // The argument read for the attempt is the one the call passes.
    {"DeclinedCallEvaluatesItsArgumentOnce", R"(
inline float pick(float x) { if (x) return x; return 2; };
void() main = { print(ftos(pick(bump())), ftos(counter), "\n"); };
)",
     "warning: Couldn't inline \"pick\": function contains branches", "pick", "11\n"},
    {"NineParameters", R"(
inline float nine(float a, float b, float c, float d, float e, float f, float g, float h, float i) { return a + i; };
void() main = { print(ftos(nine(1, 2, 3, 4, 5, 6, 7, 8, 9)), "\n"); };
)",
     "warning: Couldn't inline \"nine\": inconsistent context", "nine", "10\n"},
    {"Varargs", R"(
inline void said(float n, ...) { print("said\n"); };
void() main = { said(1, 2); };
)",
     "warning: Couldn't inline \"said\": inconsistent context", "said", "said\n"},
    {"CalledThroughACast", R"(
inline float sq(float x) { return x * x; };
void() main = { print(ftos(((float(float y, float z))sq)(2, 3)), "\n"); };
)",
     "warning: Couldn't inline \"sq\": function was cast", "sq", "4\n"},
    {"DefinedAfterTheCall", R"(
inline float later(float x);
void() main = { print(ftos(later(3)), "\n"); };
inline float later(float x) { return x + 1; };
)",
     "warning: Couldn't inline \"later\": inconsistent context", "later", "4\n"},
    {"TooManyLocals", ManyLocals() + R"(
void() main = { print(ftos(many(1)), "\n"); };
)",
     "warning: Couldn't inline \"many\": too many temps", "many", "71\n"},
    // The expansion writes an inout parameter straight into the caller's
    // variable; a field is no variable, so the call does it.
    {"InoutArgumentThroughAField", R"(
inline void setboth(float x, float &y) { y = x * 2; };
void() main = { local entity e; e = spawn(); setboth(3, e.frame); print(ftos(e.frame), "\n"); };
)",
     "warning: Couldn't inline \"setboth\": out argument is not a variable", "setboth", "6\n"},
};

std::string RefusalName(const ::testing::TestParamInfo<Refusal> &info) { return info.param.name; }

class InlineRefusal : public ::testing::TestWithParam<Refusal> {};

// The warning names the function and its reason, with the line where the
// function is defined; the call stays a call and runs.
TEST_P(InlineRefusal, WarnsAndGeneratesTheCall) {
    const Refusal &p = GetParam();
    for (const char *target : kTargets) {
        for (const char *level : {"-O0", "-O2"}) {
            TempDir dir;
            ketltest::QcBuild b = CompileQc(dir, std::string(kPrelude) + p.source, {target, level, "-Wall"});
            QC_SKIP_UNTIL_BUILT(b);
            ASSERT_EQ(b.run.status, 0) << target << " " << level << "\n" << b.run.err << b.run.out;
            std::string text = b.run.err + b.run.out;
            size_t at = text.find(p.warning);
            ASSERT_NE(at, std::string::npos) << target << " " << level << "\n" << text;
            size_t next = text.find('\n', at);
            EXPECT_NE(text.find("is defined here", next), std::string::npos) << text;
            progstest::Image image = progstest::ReadProgs(b.image);
            ASSERT_EQ(image.error, "") << target << " " << level;
            EXPECT_GT(CallsOf(image, p.called), 0) << target << " " << level;
            progstest::VmRun r = progstest::RunImage(b.image);
            EXPECT_EQ(r.error, "") << target << " " << level;
            EXPECT_EQ(r.output, p.output) << target << " " << level;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, InlineRefusal, ::testing::ValuesIn(kRefusals), RefusalName);

// A declined expansion takes back what it emitted: the image is the one
// the same program compiles to with the function not declared inline.
TEST(InlineRefusal, LeavesTheCodeOfAPlainCall) {
    const std::string source = std::string(kPrelude) + R"(
inline float pick(float x) { total = total + x; if (x) return 1; return 2; };
void() main = { local float a; a = 4; print(ftos(pick(a)), ftos(pick(0)), ftos(total), "\n"); };
)";
    for (const char *target : kTargets) {
        TempDir dir, plain;
        ketltest::QcBuild b = CompileQc(dir, source, {target, "-O2"});
        ketltest::QcBuild c = CompileQc(plain, WithoutInline(source), {target, "-O2"});
        QC_SKIP_UNTIL_BUILT(b);
        ASSERT_EQ(b.run.status, 0) << b.run.err << b.run.out;
        ASSERT_EQ(c.run.status, 0) << c.run.err << c.run.out;
        progstest::Image x = progstest::ReadProgs(b.image), y = progstest::ReadProgs(c.image);
        ASSERT_EQ(x.statements.size(), y.statements.size()) << target;
        for (size_t i = 0; i < x.statements.size(); i++) EXPECT_EQ(x.statements[i].op, y.statements[i].op) << i;
        EXPECT_EQ(progstest::RunImage(b.image).output, "124\n");
    }
}

// A function that calls itself is never expanded into its own body.
TEST(InlineRefusal, RecursiveCallStaysACall) {
    TempDir dir;
    ketltest::QcBuild b = CompileQc(dir, std::string(kPrelude) + R"(
inline void again(float n) { print("r\n"); again(n - 1); };
void() main = { };
)",
                                    {"-Wall"});
    QC_SKIP_UNTIL_BUILT(b);
    ASSERT_EQ(b.run.status, 0) << b.run.err << b.run.out;
    EXPECT_TRUE(Mentions(b, "warning: Couldn't inline \"again\": ")) << b.run.out;
    progstest::Image image = progstest::ReadProgs(b.image);
    EXPECT_EQ(CallsOf(image, "again"), 1);
}

// Inline builtins: a call with constant arguments becomes its value, with
// constant arithmetic off as well; other calls stay calls, without a word.
TEST(InlineBuiltin, ConstantArgumentsFoldToTheValue) {
    const std::string source = std::string(kPrelude) + R"(
inline float sqrt(float x) = #60;
inline float floor(float x) = #61;
void() main = { local float a; a = 2.5; print(ftos(sqrt(16)), " ", ftos(floor(2.5)), " ", ftos(floor(a)), "\n"); };
)";
    for (const char *target : kTargets) {
        for (const char *constants : {"-Oconstantarithmatic", "-Ono-constantarithmatic"}) {
            TempDir dir;
            ketltest::QcBuild b = CompileQc(dir, source, {target, constants, "-Wall"});
            QC_SKIP_UNTIL_BUILT(b);
            ASSERT_EQ(b.run.status, 0) << b.run.err << b.run.out;
            EXPECT_FALSE(Mentions(b, "Couldn't inline")) << b.run.out;
            progstest::Image image = progstest::ReadProgs(b.image);
            EXPECT_EQ(CallsOf(image, "sqrt"), 0) << target << " " << constants;
            EXPECT_EQ(CallsOf(image, "floor"), 1) << target << " " << constants;
            progstest::VmRun r = progstest::RunImage(b.image);
            EXPECT_EQ(r.error, "") << target << " " << constants;
            EXPECT_EQ(r.output, "4 2 2\n") << target << " " << constants;
        }
    }
}

// Each expanded call or folded builtin counts once in the summary; with
// constant arithmetic on, the builtin is folded before the inliner sees it.
TEST(InlineCounter, CountsEachReplacedCall) {
    const std::string source = std::string(kPrelude) + R"(
inline float sq(float x) { return x * x; };
inline float pick(float x) { if (x) return 1; return 2; };
inline float sqrt(float x) = #60;
void() main = { print(ftos(sq(2) + sq(3) + pick(1) + sqrt(4)), "\n"); };
)";
    const struct {
        const char *option;
        const char *line;
    } cases[] = {{"-Oconstantarithmatic", "optres_inlines 2\n"}, {"-Ono-constantarithmatic", "optres_inlines 3\n"}};
    for (const auto &c : cases) {
        TempDir dir;
        ketltest::QcBuild b = CompileQc(dir, source, {"-v", c.option});
        QC_SKIP_UNTIL_BUILT(b);
        ASSERT_EQ(b.run.status, 0) << b.run.err << b.run.out;
        EXPECT_TRUE(Mentions(b, c.line)) << c.option << "\n" << b.run.out;
    }
}

// A parameter's value is read at the call even when the body writes the
// argument's variable through a pointer before reading the parameter.
TEST(InlineExpansion, PointerWriteDoesNotReachAParameter) {
    const std::string source = std::string(kPrelude) + R"(
inline float store(float x, float *p) { *p = 7; return x; };
void() main = { local float a; a = 2; print(ftos(store(a, &a)), " ", ftos(a), "\n"); };
)";
    for (const std::string &text : {source, WithoutInline(source)}) {
        TempDir dir;
        ketltest::QcBuild b = CompileQc(dir, text, {"-Tzarn", "-Wall"});
        QC_SKIP_UNTIL_BUILT(b);
        ASSERT_EQ(b.run.status, 0) << b.run.err << b.run.out;
        EXPECT_FALSE(Mentions(b, "Couldn't inline")) << b.run.out;
        EXPECT_EQ(progstest::RunImage(b.image).output, "2 7\n");
    }
}

// A local array read at a run-time index: the extended target reads the
// copy the expansion makes; on the standard target a generated accessor
// would read the callee's own array, so the call stays.
TEST(InlineExpansion, LocalArrayAtARunTimeIndex) {
    const std::string source = std::string(kPrelude) + R"(
inline float at(float i) { local float arr[3]; arr[0] = 1; arr[1] = 2; arr[2] = 3; return arr[i]; };
void() main = { local float i; i = 2; print(ftos(at(i)), ftos(at(0)), "\n"); };
)";
    const struct {
        const char *target;
        int calls;
    } cases[] = {{"-Tstandard", 2}, {"-Tzarn", 0}};
    for (const auto &c : cases) {
        TempDir dir;
        ketltest::QcBuild b = CompileQc(dir, source, {c.target, "-Wall"});
        QC_SKIP_UNTIL_BUILT(b);
        ASSERT_EQ(b.run.status, 0) << b.run.err << b.run.out;
        EXPECT_EQ(Mentions(b, "warning: Couldn't inline \"at\": unable to determine what a was"), c.calls > 0)
            << c.target << "\n" << b.run.out;
        EXPECT_EQ(CallsOf(progstest::ReadProgs(b.image), "at"), c.calls) << c.target;
        progstest::VmRun r = progstest::RunImage(b.image);
        EXPECT_EQ(r.error, "") << c.target;
        EXPECT_EQ(r.output, "31\n") << c.target;
    }
}

// A constant index outside the bounds a bound check carries is reported
// while expanding; the expansion goes on.
TEST(InlineBoundCheck, ConstantIndexOutsideTheBounds) {
    TempDir dir;
    ketltest::QcBuild b = CompileQc(dir, std::string(kPrelude) + R"(
float tab[4] = {1, 2, 3, 4};
inline float at(float i) { return tab[i]; };
void() main = { local float i; i = 2; print(ftos(at(i)), ftos(at(1)), "\n"); at(7); };
)",
                                    {"-Tzarn", "-Wall", "-Fboundchecks"});
    QC_SKIP_UNTIL_BUILT(b);
    ASSERT_EQ(b.run.status, 0) << b.run.err << b.run.out;
    EXPECT_TRUE(Mentions(b, "warning: constant value exceeds bounds failed bounds check while inlining")) << b.run.out;
    EXPECT_FALSE(Mentions(b, "Couldn't inline")) << b.run.out;
    progstest::Image image = progstest::ReadProgs(b.image);
    EXPECT_EQ(CallsOf(image, "at"), 0);
    EXPECT_EQ(progstest::RunImage(b.image).output, "32\n");
}

}  // namespace
