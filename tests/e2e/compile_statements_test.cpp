// Whole compiles of programs whose functions use every statement form:
// the image they give (every jump landing inside its own function, the
// shape of loops, switches and state functions) and the diagnostics of
// malformed programs (missing labels, duplicate defaults, statements cut
// off at the end of the file, nesting too deep), which end the run with a
// clear error and never a crash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "progsreader.h"
#include "testutil.h"

namespace {

using ketltest::RunResult;
using ketltest::TempDir;

// The standard (version 6) opcode numbers the checks below look for.
enum {
    V6_DONE = 0, V6_MUL_F = 1, V6_ADD_F = 6, V6_SUB_F = 8, V6_EQ_F = 10, V6_LE = 20, V6_GE = 21, V6_LT = 22,
    V6_GT = 23, V6_LOAD_F = 24, V6_STORE_F = 31, V6_RETURN = 43, V6_IF = 49, V6_IFNOT = 50, V6_CALL0 = 51,
    V6_CALL8 = 59, V6_STATE = 60, V6_GOTO = 61, V6_AND = 62, V6_OR = 63
};

// The bodies of the engine's entry points the program does not define.
const char *const kEntryPoints =
    "void() StartFrame = {};\nvoid() PlayerPreThink = {};\nvoid() PlayerPostThink = {};\n"
    "void() ClientKill = {};\nvoid() ClientConnect = {};\nvoid() PutClientInServer = {};\n"
    "void() ClientDisconnect = {};\nvoid() SetNewParms = {};\nvoid() SetChangeParms = {};\n"
    "void(string s) print = #1;\nstring(float f) ftos = #2;\n";

struct Compile {
    RunResult run;
    progstest::Image image;
    std::string missing;   // the piece of the compiler that is not built yet, or ""
};

// Compiles the program after the engine's system definitions, in a
// progs.src of its own.
Compile CompileProgram(const std::string &program, std::vector<std::string> args = {}) {
    TempDir dir;
    dir.write("defs.qc", ketltest::ReadFile(KETL_SOURCE_DIR "/tests/fixtures/sysdefs/netquake.qc"));
    dir.write("entry.qc", kEntryPoints);
    dir.write("test.qc", program);
    dir.write("progs.src", "progs.dat\ndefs.qc\nentry.qc\ntest.qc\n");
    args.insert(args.begin(), ZARNKETL_PATH);
    Compile c;
    c.run = ketltest::Run(args, dir.path());
    c.missing = ketltest::NotBuiltName(c.run.err);
    if (dir.exists("progs.dat")) c.image = progstest::ReadProgs(dir.read("progs.dat"));
    return c;
}

#define KETL_SKIP_IF_MISSING(c)                                                 \
    do {                                                                        \
        if (!(c).missing.empty()) GTEST_SKIP() << "needs " << (c).missing;       \
    } while (0)

// The statements of a function, [first, end): up to the next function's
// first statement or the end of the table.
std::vector<progstest::Statement> Body(const progstest::Image &image, const std::string &name) {
    const progstest::Function *f = image.FunctionNamed(name);
    if (!f || f->first_statement <= 0) return {};
    size_t end = image.statements.size();
    for (const progstest::Function &g : image.functions)
        if (g.first_statement > f->first_statement && (size_t)g.first_statement < end) end = g.first_statement;
    return std::vector<progstest::Statement>(image.statements.begin() + f->first_statement,
                                             image.statements.begin() + (long)end);
}

int Count(const std::vector<progstest::Statement> &body, uint32_t op) {
    int n = 0;
    for (const auto &st : body) n += st.op == op;
    return n;
}

// Where the jump of statement i lands, relative to the body's start.
int Target(const std::vector<progstest::Statement> &body, size_t i, bool wide) {
    const progstest::Statement &st = body[i];
    uint32_t operand = st.op == V6_GOTO ? st.a : st.b;
    return (int)i + progstest::Statement::Jump(operand, wide);
}

const char *const kControlFlow = R"(
float counter;
float(float n) fact = {
    if (n <= 1)
        return 1;
    return n * fact(n - 1);
};
void() main = {
    local float i, j, total;
    total = 0;
    for (i = 0; i < 10; i = i + 1) {
        if (i == 3)
            continue;
        for (j = 0; j < 10; j = j + 1) {
            if (j > i)
                break;
            total = total + j;
        }
    }
    while (total > 20)
        total = total - 7;
    do {
        total = total + 1;
    } while (total < 5);
    switch (total) {
    case 1:
        print("one");
        break;
    case 2 .. 5:
        print("few");
    case 9:
        print("many");
        break;
    default:
        print(ftos(total));
    }
    if (total)
        goto done;
    print("skipped");
done:
    counter = fact(5);
};
)";

TEST(CompileStatements, ControlFlowCompilesAndEveryJumpStaysInItsFunction) {
    Compile c = CompileProgram(kControlFlow);
    KETL_SKIP_IF_MISSING(c);
    ASSERT_EQ(c.run.status, 0) << c.run.err;
    EXPECT_EQ(c.run.err.find("error"), std::string::npos) << c.run.err;
    ASSERT_EQ(c.image.error, "");
    std::vector<progstest::Statement> main = Body(c.image, "main");
    ASSERT_FALSE(main.empty());
    EXPECT_EQ(main.back().op, (uint32_t)V6_DONE);
    for (size_t i = 0; i < main.size(); i++) {
        uint32_t op = main[i].op;
        if (op != V6_GOTO && op != V6_IF && op != V6_IFNOT) continue;
        int target = Target(main, i, c.image.wide);
        EXPECT_GE(target, 0) << "statement " << i;
        EXPECT_LT(target, (int)main.size()) << "statement " << i;
    }
    // The switch on a float without switch opcodes: one test and branch
    // per case, the range as two tests joined.
    EXPECT_GE(Count(main, V6_EQ_F), 3);
    EXPECT_EQ(Count(main, V6_AND), 1);
    EXPECT_GE(Count(main, V6_GOTO), 6);
    std::vector<progstest::Statement> fact = Body(c.image, "fact");
    ASSERT_GE(fact.size(), 3u);
    EXPECT_EQ(Count(fact, V6_RETURN), 2);
}

TEST(CompileStatements, StateFunctions) {
    Compile c = CompileProgram(R"(
void() walk2;
void() walk1 = [1, walk2] { };
void() walk2 = [2, walk1] { };
void() cycle = [++ 3 .. 6] { };
void() main = { self.think = walk1; };
)");
    KETL_SKIP_IF_MISSING(c);
    ASSERT_EQ(c.run.status, 0) << c.run.err;
    std::vector<progstest::Statement> walk1 = Body(c.image, "walk1");
    ASSERT_EQ(walk1.size(), 2u);
    EXPECT_EQ(walk1[0].op, (uint32_t)V6_STATE);
    EXPECT_EQ(walk1[1].op, (uint32_t)V6_DONE);
    // STATE frame, think: the constant 1 and the function walk2.
    const progstest::Function *walk2 = c.image.FunctionNamed("walk2");
    ASSERT_NE(walk2, nullptr);
    EXPECT_EQ(c.image.GlobalFloat(walk1[0].a), 1.0f);
    ASSERT_LT(walk1[0].b, c.image.globals.size());
    EXPECT_EQ(c.image.globals[walk1[0].b], (uint32_t)(walk2 - c.image.functions.data()));
    // The cycle steps self's frame with ordinary float instructions and
    // thinks itself next.
    std::vector<progstest::Statement> cycle = Body(c.image, "cycle");
    ASSERT_FALSE(cycle.empty());
    EXPECT_EQ(Count(cycle, V6_ADD_F), 1);
    EXPECT_EQ(Count(cycle, V6_STATE), 1);
    EXPECT_EQ(Count(cycle, V6_SUB_F), 0);
}

// Malformed programs: the diagnostic, a failed run, and no crash.
TEST(CompileStatements, MalformedStatements) {
    const std::string levels(10000, '{'), closing(10000, '}');
    const struct {
        std::string program;
        std::string message;
    } cases[] = {
        {"void() main = { goto nowhere; };\n", "test.qc:1: error: Goto statement with no matching label \"nowhere\"\n"},
        {"void() main = { switch (time) { default: print(\"a\"); default: print(\"b\"); } };\n",
         "error: Duplicated default case\n"},
        {"void() main = { switch (time) { case time + 1: print(\"a\"); } };\n",
         "error: Case statements may not use formulas\n"},
        {"void() main = { break; };\n", "error: main: function contains illegal breaks\n"},
        {"void() main = {\n  while (time)\n", "error: "},
        {"void() main = { if (time) { print(\"a\");\n", "error: "},
        {"void() main = " + levels + closing + ";\n", "error: statements nested too deeply (more than 1000 levels)\n"},
    };
    for (const auto &c : cases) {
        Compile r = CompileProgram(c.program);
        KETL_SKIP_IF_MISSING(r);
        EXPECT_EQ(r.run.status, 1) << c.program.substr(0, 80) << r.run.err;
        EXPECT_LT(r.run.status, 128) << "crashed";
        EXPECT_NE(r.run.err.find(c.message), std::string::npos) << c.program.substr(0, 80) << ": " << r.run.err;
    }
}

// After an error the unit goes on: several errors are reported in one run.
TEST(CompileStatements, ErrorsInSeveralFunctionsAreAllReported) {
    Compile c = CompileProgram(R"(
void() one = { goto a; };
void() two = { goto b; };
void() main = { continue; };
)");
    KETL_SKIP_IF_MISSING(c);
    EXPECT_EQ(c.run.status, 1);
    EXPECT_NE(c.run.err.find("no matching label \"a\""), std::string::npos) << c.run.err;
    EXPECT_NE(c.run.err.find("no matching label \"b\""), std::string::npos) << c.run.err;
    EXPECT_NE(c.run.err.find("main: function contains illegal continues"), std::string::npos) << c.run.err;
}

// A body is checked for reads of unset locals when it ends and again when
// it is finished at the end of the compile: each read is reported once, at
// every level.
TEST(CompileStatements, AnUnsetLocalIsReportedOnce) {
    for (const char *level : {"-O0", "-O2", "-O3"}) {
        Compile c = CompileProgram(R"(
void() main = {
	local float u, i;
	if (i) u = 3;
	print(ftos(u));
};
)",
                                   {"-Wall", level});
        KETL_SKIP_IF_MISSING(c);
        ASSERT_EQ(c.run.status, 0) << level << c.run.err;
        const std::string all = c.run.out + c.run.err;
        for (const char *warning : {"test.qc:5: warning Z302: Potentially uninitialised variable u\n",
                                    "test.qc:4: warning Z302: Potentially uninitialised variable i\n"}) {
            size_t at = all.find(warning);
            ASSERT_NE(at, std::string::npos) << level << all;
            EXPECT_EQ(all.find(warning, at + 1), std::string::npos) << level << ": twice\n" << all;
        }
    }
}

}  // namespace
