// Programs compiled with zarnketl and run: each program's main prints what
// it computed, and every optimisation level, on the standard and on the
// extended target, must print the same text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decompbuild.h"
#include "qcbuild.h"

using ketltest::CompileQc;
using ketltest::TempDir;

namespace {

// What every program declares first: the system definitions a state
// function needs and the interpreter's builtins.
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
float(string a, string b) strcmp = #7;
string(string a, ...) strcat = #8;
float(string s) strlen = #9;
float(vector v) vlen = #10;
)";

// Local arrays written and read through run-time indexes. On a target
// without indexed global access the generated accessors reach into the
// caller's locals, so they must not share storage with them; the arrays come
// first among the locals, where the accessors' own locals would overlap them.
const char *const kLocalArrays = R"(
float(float n) runningsum =
{
	local float acc[4];
	local float i;
	for (i = 0; i < 4; i++)
		acc[i] = n * i;
	for (i = 1; i < 4; i++)
		acc[i] = acc[i] + acc[i - 1];
	return acc[3];
};

void() main =
{
	local float f[3];
	local vector v[3];
	local string s[3];
	local float i;
	f[0] = 1000;
	f[1] = 1100;
	f[2] = 1200;
	for (i = 0; i < 3; i++)
		f[i] += 1;
	print(ftos(f[0]), " ", ftos(f[1]), " ", ftos(f[2]), "\n");
	for (i = 0; i < 3; i++)
		v[i] = '1 2 3' * (i + 1);
	for (i = 2; i >= 0; i--)
		v[i] = v[i] + v[0];
	i = 1;
	v[i].y = v[i].y + 10;
	print(vtos(v[0]), " ", vtos(v[1]), " ", vtos(v[2]), " ", ftos(v[i + 1].z - v[i].x), "\n");
	// Two getter results in one expression: the first is saved whole.
	print(vtos(v[i] + v[i + 1]), "\n");
	s[0] = "a";
	s[1] = "b";
	s[2] = "c";
	for (i = 0; i < 3; i++)
		s[i] = strcat(s[2 - i], s[i]);
	print(s[0], " ", s[1], " ", s[2], " ", ftos(runningsum(f[1] - 1100)), "\n");
};
)";

struct Program {
    const char *name;
    const char *source;
    const char *output;
};

const Program kPrograms[] = {
    {"NestedLoopsBreakContinue", R"(
void() main =
{
	local float i, j, n;
	n = 0;
	for (i = 0; i < 5; i++)
	{
		if (i == 1)
			continue;
		for (j = 0; j < 5; j++)
		{
			if (j == 3)
				break;
			if (j == i)
				continue;
			n = n + 1;
			print(ftos(i), ftos(j), " ");
		}
		if (i == 3)
			break;
	}
	print("n=", ftos(n), "\n");
	i = 0;
	while (i < 3)
	{
		i = i + 1;
		if (i == 2)
			continue;
		print("w", ftos(i));
	}
	do
	{
		i = i - 1;
		print("d", ftos(i));
	} while (i > 1);
	print("\n");
};
)",
     "01 02 20 21 30 31 32 n=7\nw1w3d2d1\n"},

    // A function nested in a case of a switch in a loop, with loops,
    // switches and gotos of its own: the outer loop's continue, the
    // switch's break and the goto out wait through it.
    {"NestedFunctionInsideJumps", R"(
void() main =
{
	local float i, total;
	total = 0;
	for (i = 0; i < 6; i++)
	{
		switch (i)
		{
		case 1:
			local float(float n) inner =
			{
				local float k, s;
				s = 0;
				for (k = 0; k < n; k++)
				{
					switch (k)
					{
					case 2:
						continue;
					case 4:
						goto done;
					}
					s = s + k;
				}
			done:
				return s;
			};
			total = total + inner(10);
			continue;
		case 3:
			print("three ");
			break;
		case 4:
			goto out;
		default:
			total = total + 100;
		}
		local float after;
		after = i * 1000;
		print(ftos(i), ":", ftos(after), " ");
	}
out:
	print("total=", ftos(total), "\n");
};
)",
     "0:0 2:2000 three 3:3000 total=204\n"},

    // The get body of an accessor type declared inside a function is a
    // function of its own; the enclosing function carries on after it.
    {"AccessorBodyInsideAFunction", R"(
void() main =
{
	local float a;
	a = 1;
	typedef accessor counter : float { get float = { return 5; } };
	local float b;
	b = a + 2;
	print(ftos(a), " ", ftos(b), "\n");
};
)",
     "1 3\n"},

    {"SwitchFallThroughDefaultAndRanges", R"(
void(float x) describe =
{
	switch (x)
	{
	case 1:
		print("one ");
	case 2:
		print("two ");
		break;
	case 5:
		print("five ");
		break;
	default:
		print("other ");
	}
};

void(float x) band =
{
	switch (x)
	{
	default:
		print("huge ");
		break;
	case 0:
		print("zero ");
		break;
	case 1 .. 9:
		print("small ");
		break;
	case 10 .. 99:
		print("big ");
		break;
	}
};

float(string s) code =
{
	local float r;
	r = 0;
	switch (s)
	{
	case "red":
		r = 1;
		break;
	case "green":
		r = 2;
		break;
	}
	return r;
};

void() main =
{
	describe(1);
	describe(2);
	describe(3);
	describe(5);
	print("\n");
	band(0);
	band(7);
	band(10);
	band(99);
	band(100);
	print("\n", ftos(code("green")), ftos(code("red")), ftos(code("blue")), "\n");
};
)",
     "one two two other five \nzero small big big huge \n210\n"},

    {"Goto", R"(
void() main =
{
	local float i;
	i = 0;
top:
	i = i + 1;
	if (i < 3)
		goto top;
	print(ftos(i));
	goto skip;
	print(" never");
skip:
	print(" done\n");
};
)",
     "3 done\n"},

    {"Recursion", R"(
float(float n) fib =
{
	if (n < 2)
		return n;
	return fib(n - 1) + fib(n - 2);
};

float(float n) fact =
{
	if (n <= 1)
		return 1;
	return n * fact(n - 1);
};

float(float n) is_odd;
float(float n) is_even =
{
	if (n == 0)
		return 1;
	return is_odd(n - 1);
};
float(float n) is_odd =
{
	if (n == 0)
		return 0;
	return is_even(n - 1);
};

float(float n) sumdown =
{
	local float here;
	here = n * 2;
	if (n <= 0)
		return 0;
	return here + sumdown(n - 1);
};

void() main =
{
	print(ftos(fib(10)), " ", ftos(fact(6)), " ", ftos(is_even(7)), " ", ftos(is_odd(7)), " ");
	print(ftos(sumdown(4)), "\n");
};
)",
     "55 720 0 1 20\n"},

    {"Vectors", R"(
vector a, b;

void() main =
{
	local vector c;
	a = '1 2 3';
	b = '4 5 6';
	c = a + b;
	print(vtos(c), " ", ftos(a * b), "\n");
	c = a * 2;
	c = 2 * c;
	print(ftos(c.x + c.y + c.z), " ");
	c.z = 10;
	print(vtos(c), " ", ftos(vlen('3 4 0')), "\n");
	c = (b - a) * 0.5;
	print(vtos(c), " ", ftos(c_y), "\n");
	if (a == '1 2 3')
		print("eq ");
	if (a != b)
		print("ne ");
	print(vtos(-a), "\n");
};
)",
     "'  5.0   7.0   9.0' 32\n24 '  4.0   8.0  10.0' 5\n'  1.5   1.5   1.5'   1.5\neq ne ' -1.0  -2.0  -3.0'\n"},

    {"Strings", R"(
string s1;

void() main =
{
	local string t;
	s1 = "hello";
	t = strcat(s1, " ", "world");
	if (s1 == "hello")
		print("same ");
	if (s1 != "world")
		print("differ ");
	if (t == "hello world")
		print("joined ");
	print(t, " ", ftos(strlen(t)), " ", ftos(strcmp("abc", "abd")), "\n");
	print("tab\tquote\" back\\slash\n");
};
)",
     "same differ joined hello world 11 -1\ntab\tquote\" back\\slash\n"},

    {"EntityFields", R"(
.float hp;
.vector pos;
.string nick;
.entity buddy;
.void() act;

void() hello =
{
	print(self.nick, " acts\n");
};

void() main =
{
	local entity a, b;
	local .float f;
	a = spawn();
	b = spawn();
	a.hp = 10;
	b.hp = a.hp * 2;
	a.pos = '1 2 3';
	b.pos = a.pos + '1 1 1';
	a.nick = "alpha";
	b.nick = "beta";
	a.buddy = b;
	b.buddy = a;
	a.act = hello;
	print(ftos(b.hp), " ", vtos(b.pos), " ", a.buddy.nick, "\n");
	self = a;
	self.act();
	a.buddy.hp = 99;
	a.pos_y = 7;
	f = hp;
	print(ftos(b.hp), " ", etos(b), " ", ftos(a.pos.y), " ", ftos(a.(f)), "\n");
	remove(b);
	print(etos(a.buddy), "\n");
};
)",
     "20 '  2.0   3.0   4.0' beta\nalpha acts\n99 entity 2 7 10\nentity 2\n"},

    {"StateFunctions", R"(
$frame run1 run2 run3

float steps;

void() r1 = [$run1, r2] { print("r1 "); };
void() r2 = [$run2, r3] { print("r2 "); };
void() r3 = [$run3, r1] { print("r3 "); steps = steps + 1; };

void() cyc = [++ 0 .. 2] { print(ftos(self.frame), " "); };

void() main =
{
	local float f;
	self = spawn();
	r1();
	for (f = 0; f < 5; f++)
	{
		time = self.nextthink;
		self.think();
	}
	print(ftos(self.frame), " ", ftos(steps), "\n");
	self = spawn();
	for (f = 0; f < 4; f++)
		cyc();
	print("\n");
};
)",
     "r1 r2 r3 r1 r2 r3 2 2\n1 2 0 1 \n"},

    {"ArraysWithRunTimeIndexes", R"(
float sq[10];
vector pts[4];
string names[3];

void() main =
{
	local float i, total;
	local float buf[5];
	for (i = 0; i < 10; i++)
		sq[i] = i * i;
	total = 0;
	for (i = 9; i >= 0; i--)
		total = total + sq[i];
	print(ftos(total), " ", ftos(sq[7]), "\n");
	for (i = 0; i < 4; i++)
		pts[i] = '1 0 0' * i + '0 1 0' * (i * 2);
	print(vtos(pts[3]), " ", ftos(pts[2].y), "\n");
	i = 1;
	pts[i].z = 7;
	pts[i + 1].y = pts[i].x + 10;
	print(vtos(pts[1]), " ", vtos(pts[2]), " ", ftos(pts[i].z), ftos(pts[i + 1].x), "\n");
	names[0] = "zero";
	names[1] = "one";
	names[2] = "two";
	for (i = 2; i >= 0; i--)
		print(names[i], " ");
	for (i = 0; i < 5; i++)
		buf[i] = 10 - i;
	print(ftos(buf[i - 1]), " ", ftos(buf[1]), "\n");
};
)",
     "285 49\n'  3.0   6.0   0.0' 4\n'  1.0   2.0   7.0' '  2.0  11.0   0.0' 72\ntwo one zero 6 9\n"},

    {"LocalArraysWithRunTimeIndexes", kLocalArrays,
     "1001 1101 1201\n'  2.0   4.0   6.0' '  3.0  16.0   9.0' '  4.0   8.0  12.0' 9\n'  7.0  24.0  21.0'\nca bb cac 6\n"},

    {"CallsWithMoreThanEightArguments", R"(
float(float a, float b, float c, float d, float e, float f, float g, float h, float i, float j) sum10 =
{
	return a + b * 2 + c * 3 + d * 4 + e * 5 + f * 6 + g * 7 + h * 8 + i * 9 + j * 10;
};

void(vector a, string s, float x, float y, float z, float w, float u, float v, vector last, string tail) mix =
{
	print(vtos(a + last), s, ftos(x + y + z + w + u + v), tail);
};

void() main =
{
	print(ftos(sum10(1, 1, 1, 1, 1, 1, 1, 1, 1, 1)), " ", ftos(sum10(1, 2, 3, 4, 5, 6, 7, 8, 9, 10)), "\n");
	mix('1 1 1', " / ", 1, 2, 3, 4, 5, 6, '1 2 3', "!\n");
};
)",
     "55 385\n'  2.0   3.0   4.0' / 21!\n"},

    {"OperatorsAndFunctionValues", R"(
float(float x, float y = 10) addy =
{
	return x + y;
};

float(float n) twice =
{
	return n * 2;
};

void() main =
{
	local float a, b;
	local float(float) op;
	a = 5;
	b = 3;
	a += 2;
	a -= 1;
	a *= b;
	a /= 4;
	print(ftos(a), " ");
	b = (a > 4) ? 10 : 20;
	print(ftos(b), " ");
	b++;
	b++;
	b--;
	print(ftos(b), " ");
	print(ftos(b++), " ", ftos(b), " ", ftos(++b), "\n");
	a = 7 % 3;
	b = (6 | 1) & 3;
	print(ftos(a), " ", ftos(b), " ", ftos(addy(1)), " ", ftos(addy(1, 2)), " ");
	op = twice;
	print(ftos(op(21)), " ", ftos(!a), " ", ftos(!(a - 1)), "\n");
};
)",
     "  4.5 10 11 11 12 13\n1 3 11 3 42 0 1\n"},
    {"InlineAssembly", R"(
float(float n) triple =
{
	asm
	{
		local float t;
		ADD_F n, n, t;
		ADD_F t, n, t;
		RETURN t;
	}
};

void() main =
{
	local float i, n, c;
	n = 0;
	i = 0;
top:
	asm
	{
		ADD_F n, i, n;
		ADD_F i, 1, i;
		LT_F i, 5, c;
		IF c top;
		GOTO 2;
		ADD_F n, 100, n;
	}
	asm IF n skip;
	print("never\n");
skip:
	print(ftos(n), " ", ftos(triple(4)), "\n");
};
)",
     "10 12\n"},
};

std::string ProgramName(const ::testing::TestParamInfo<Program> &info) { return info.param.name; }

class RunTest : public ::testing::TestWithParam<Program> {};

TEST_P(RunTest, EveryLevelAndTargetPrintsTheSame) {
    const Program &p = GetParam();
    std::string source = std::string(kPrelude) + p.source;
    for (const char *target : {"-Tstandard", "-Tzarn"}) {
        for (const char *level : {"-O0", "-O1", "-O2", "-O3"}) {
            TempDir dir;
            ketltest::QcBuild b = CompileQc(dir, source, {target, level});
            QC_SKIP_UNTIL_BUILT(b);
            ASSERT_EQ(b.run.status, 0) << target << " " << level << "\n" << b.run.err << b.run.out;
            progstest::VmRun r = progstest::RunImage(b.image);
            EXPECT_EQ(r.error, "") << target << " " << level;
            EXPECT_EQ(r.output, p.output) << target << " " << level;
        }
    }
}

// Each program's image, decompiled and compiled again, prints the same:
// the decompiled source must say what the image does, whether the image
// kept its names (-O0) or stripped most of them (-O2).
TEST_P(RunTest, DecompiledSourcePrintsTheSame) {
    const Program &p = GetParam();
    std::string source = std::string(kPrelude) + p.source;
    for (const char *target : {"-Tstandard", "-Tzarn"}) {
        for (const char *level : {"-O0", "-O2"}) {
            TempDir dir;
            ketltest::QcBuild b = CompileQc(dir, source, {target, level});
            QC_SKIP_UNTIL_BUILT(b);
            ASSERT_EQ(b.run.status, 0) << target << " " << level << "\n" << b.run.err;
            TempDir out;
            ketltest::RoundTrip r = ketltest::DecompileAndRebuild(out, b.image, {target});
            ASSERT_EQ(r.decompile.status, 0) << target << " " << level << "\n" << r.decompile.out << r.decompile.err;
            ASSERT_EQ(r.rebuild.run.status, 0) << target << " " << level << "\n" << r.rebuild.run.err;
            progstest::VmRun run = progstest::RunImage(r.rebuild.image);
            EXPECT_EQ(run.error, "") << target << " " << level;
            EXPECT_EQ(run.output, p.output) << target << " " << level;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, RunTest, ::testing::ValuesIn(kPrograms), ProgramName);

// The switches that let locals of different functions share storage at any
// level keep the accessors of local arrays apart from the arrays as well.
TEST(RunLocalArrays, SharedLocalsKeepAccessorsApart) {
    const Program *p = nullptr;
    for (const Program &q : kPrograms)
        if (std::string(q.name) == "LocalArraysWithRunTimeIndexes") p = &q;
    ASSERT_NE(p, nullptr);
    const std::vector<std::vector<std::string>> switches = {
        {"-O0", "-Ooverlap-locals"}, {"-O0", "-Fallowuninit"}, {"-O3", "-Fallowuninit"}, {"-std=gmketl"}};
    for (const std::vector<std::string> &args : switches) {
        TempDir dir;
        ketltest::QcBuild b = CompileQc(dir, std::string(kPrelude) + p->source, args);
        QC_SKIP_UNTIL_BUILT(b);
        ASSERT_EQ(b.run.status, 0) << args.back() << "\n" << b.run.err << b.run.out;
        progstest::VmRun r = progstest::RunImage(b.image);
        EXPECT_EQ(r.error, "") << args.back();
        EXPECT_EQ(r.output, p->output) << args.back();
    }
}

// On the targets whose calls carry their first two arguments in the
// statement (CALL1H to CALL8H; Hexen II images store them as CALL1 to CALL8
// with b and c set) the engine copies three words from each of those
// operands: at every level the globals reach three words past each of them,
// and the program runs in the interpreter, which refuses such a read past
// the globals as an engine that checks its bounds does.
TEST(RunCalls, ArgumentsInTheStatementEndInsideTheGlobals) {
    const std::string source = std::string(kPrelude) + R"(
void(string s, ...) print = #1;
string(float f) ftos = #2;
float(float a, float b) add = { return a + b; };
float(float a) half = { return a / 2; };
void() main = {
	local float x, y;
	x = 20;
	y = 22;
	print(ftos(half(add(x, y))), "\n");
};
)";
    for (const char *target : {"-Tzarn", "-Thexen2"}) {
        for (const char *level : {"-O0", "-O1", "-O2", "-O3"}) {
            TempDir dir;
            ketltest::QcBuild b = CompileQc(dir, source, {target, level});
            QC_SKIP_UNTIL_BUILT(b);
            ASSERT_EQ(b.run.status, 0) << target << " " << level << "\n" << b.run.err;
            progstest::Image image = progstest::ReadProgs(b.image);
            ASSERT_EQ(image.error, "") << target << " " << level;
            int calls = 0;
            for (const progstest::Statement &st : image.statements) {
                bool hform = st.op >= 105 && st.op <= 112, stored = st.op >= 52 && st.op <= 59;
                if (!hform && !stored) continue;
                for (uint32_t operand : {st.b, st.c}) {
                    if (!operand) continue;
                    calls++;
                    EXPECT_LE(operand + 3, image.globals.size()) << target << " " << level;
                }
            }
            EXPECT_GT(calls, 0) << target << " " << level;
            progstest::VmRun r = progstest::RunImage(b.image);
            EXPECT_EQ(r.error, "") << target << " " << level;
            EXPECT_EQ(r.output, "21\n") << target << " " << level;
        }
    }
}

// The limits of a bounds check are numbers, not jump distances: threading
// jumps through a GOTO at -O2 and above must leave them alone. Each program
// reads a global array in a loop whose check is followed by such a GOTO; in
// range it prints the sum, one past the end the check stops it at every
// level.
TEST(RunBoundChecks, LimitsSurviveJumpThreading) {
    const char *const body = R"(
void(string s, ...) print = #1;
string(float f) ftos = #2;
float primes[4] = {2, 3, 5, 7};
float after = 100;
void() main = {
	local float f[3];
	local float i, n;
	f[0] = 10; f[1] = 20; f[2] = 30;
	for (i = 0; i < 3; i++) f[i] += i;
	for (i = 0; i < LAST; i++) n = n + primes[i];
	print(ftos(f[0]), ftos(f[1]), ftos(f[2]), ftos(n), "\n");
};
)";
    struct Case {
        const char *last, *output, *error;
    } const cases[] = {
        {"4", "10213217\n", ""},
        {"5", "", "index 4 is outside 0 to 3"},
    };
    for (const Case &c : cases) {
        for (const char *level : {"-O0", "-O1", "-O2", "-O3"}) {
            TempDir dir;
            std::string source = std::string(kPrelude) + "#define LAST " + c.last + "\n" + body;
            ketltest::QcBuild b = CompileQc(dir, source, {"-Tzarn", level});
            QC_SKIP_UNTIL_BUILT(b);
            ASSERT_EQ(b.run.status, 0) << level << "\n" << b.run.err << b.run.out;
            progstest::VmRun r = progstest::RunImage(b.image);
            if (*c.error) {
                EXPECT_NE(r.error.find(c.error), std::string::npos) << level << ": " << r.error;
            } else {
                EXPECT_EQ(r.error, "") << level;
                EXPECT_EQ(r.output, c.output) << level;
            }
        }
    }
}

// The interpreter's faults reach the test as text: a program that loops for
// ever is stopped by the statement bound.
TEST(RunFaults, EndlessLoopIsStopped) {
    TempDir dir;
    ketltest::QcBuild b = CompileQc(dir, std::string(kPrelude) + "void() main = { while (1) time = time + 1; };\n", {});
    QC_SKIP_UNTIL_BUILT(b);
    ASSERT_EQ(b.run.status, 0) << b.run.err;
    progstest::VmOptions o;
    o.maxstatements = 10000;
    progstest::VmRun r = progstest::RunImage(b.image, "main", o);
    EXPECT_NE(r.error.find("more than 10000 statements executed"), std::string::npos) << r.error;
}

}  // namespace
