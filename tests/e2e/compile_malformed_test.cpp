// Malformed and outsized programs compiled whole by the built zarnketl:
// unbalanced braces, statements cut off at the end of the file, duplicate
// case values and expressions of a megabyte each give their diagnostics
// and exit status within a bounded time, and never a crash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qcbuild.h"

namespace {

using ketltest::Diagnostics;
using ketltest::TempDir;

// The engine's entry points the program does not define and the
// interpreter's builtins, after the engine's system definitions.
const char *const kEntryPoints =
    "void() StartFrame = {};\nvoid() PlayerPreThink = {};\nvoid() PlayerPostThink = {};\n"
    "void() ClientKill = {};\nvoid() ClientConnect = {};\nvoid() PutClientInServer = {};\n"
    "void() ClientDisconnect = {};\nvoid() SetNewParms = {};\nvoid() SetChangeParms = {};\n"
    "void(string s, ...) print = #1;\nstring(float f) ftos = #2;\n";

// Text repeated count times.
std::string Repeat(const std::string &text, size_t count) {
    // Reserving the full size first, text.size() * count bytes, keeps the megabyte strings from
    // being reallocated as they grow. A count of 0 gives "", which Assignments relies on at depth
    // 1.
    std::string out;
    out.reserve(text.size() * count);
    for (size_t i = 0; i < count; i++) out += text;
    return out;
}

// One row of the table from Cases(), built by position, so the order of the fields matters. A row
// that compiles sets status 0 and output; a row that fails sets status 1 and describes the failure
// through diagnostics, fatal or both.
struct MalformedCase {
    std::string name;
    std::string program;                    // the program after the system definitions
    // Also selects the checks at the end of the test: 0 means the image is run and its output
    // compared, while any other value means no image may be left behind.
    int status;                             // the compiler's exit status
    // Compared as a whole list, so an extra, absent or reordered line fails the case. An empty
    // list means none may appear, even when fatal is set, as in ClassFieldsBeyondTheLimit.
    std::vector<std::string> diagnostics;   // every warning and error line, in order
    // Matched as the complete line after the console's error banner, not as a fragment. When it is
    // "", the check is skipped rather than proving that no fatal message was given.
    std::string fatal;                      // a fatal message the console holds, or ""
    std::string output;                     // what main prints when the compile succeeds
    // The default lets a row leave out its last value. DuplicateCasesWithTheSwitchOpcodes passes
    // {"-Tzarn"} to compile the same program as the row before it and expects the same output.
    std::vector<std::string> args = {};     // the command line
};

// The stack limit every compile here starts with: far less than the deepest
// nesting the limits accept needs, which the compile's own stack must hold.
const long kProcessStackKb = 512;

// A diagnostic line of the program; the loader ends every file with one
// more line feed, so the end of the file lies one line past its last.
std::string At(int line, const std::string &text) {
    return "program.qc:" + std::to_string(line) + ": " + text;
}

// Most rows are short programs with a single kind of mistake, and the Megabyte rows test size. In
// the duplicate case rows v is 2, so the first switch prints "first"; in the second the range 1 ..
// 3 is written before case 2 and also holds 2, so " range" wins and the line reads "first range".
std::vector<MalformedCase> Cases() {
    // Each "+1" is two bytes, so 500000 of them are 1000000 bytes. With the leading 1 the sum is
    // 500001, a whole number that a 32-bit float holds exactly, so the printed text can be
    // compared literally.
    const std::string terms = Repeat("+1", 500000);   // a megabyte of terms
    // Long and deep are told apart here: sums of 500000 and 300000 added terms must compile, while
    // 250000 nested calls and 500000 nested parentheses must be refused at 4096 levels.
    // MegabyteOfJoinedStrings joins 200001 pieces of two characters, 400002 in all, far past the
    // 8191 limit its fatal message names.
    return {
        {"ExtraClosingBraceAtFileScope",
         "void() main = { print(\"a\"); }};\nvoid() later = { goto nowhere; };\n", 1,
         {At(1, "error: \"}\" is not a type"),
          At(2, "error: Goto statement with no matching label \"nowhere\"")},
         "compilation errors", ""},
        {"ClosingBraceMissingBeforeTheNextFunction",
         "void() a = { if (time) { print(\"a\"); };\nvoid() b = {};\n", 1,
         {At(1, "warning K205: Hanging ';'"), At(4, "error: expected }, found <EOF>")}, "compilation errors", ""},
        {"CallCutOffAtTheEnd", "void() main = { print(\"a\")\n", 1,
         {At(3, "warning: Expected punctuation"), At(3, "error: expected ;, found <EOF>")}, "compilation errors", ""},
        {"InitialValueCutOffAtTheEnd", "void() main = {\n  local float x = \n", 1,
         {At(4, "error: unexpected EOF")}, "compilation errors", ""},
        {"ArgumentsCutOffAtTheEnd", "void() main = { print(\"a\", \n", 1,
         {At(3, "error: unexpected EOF")}, "compilation errors", ""},
        {"StringCutOffAtTheEnd", "void() main = { print(\"a\n", 1,
         {At(1, "error: newline inside quote")}, "compilation errors", ""},
        {"DuplicateCasesTakeTheFirstWritten",
         "void() main = {\n  local float v = 2;\n"
         "  switch (v) { case 2: print(\"first\"); break; case 2: print(\"second\"); break; }\n"
         "  switch (v) { case 1 .. 3: print(\" range\"); break; case 2: print(\" value\"); break; }\n"
         "  print(\"\\n\");\n};\n",
         0, {}, "", "first range\n"},
        {"DuplicateCasesWithTheSwitchOpcodes",
         "void() main = {\n  local float v = 2;\n"
         "  switch (v) { case 2: print(\"first\"); break; case 2: print(\"second\"); break; }\n"
         "  switch (v) { case 1 .. 3: print(\" range\"); break; case 2: print(\" value\"); break; }\n"
         "  print(\"\\n\");\n};\n",
         0, {}, "", "first range\n", {"-Tzarn"}},
        {"MegabyteSumFolds", "float total = 1" + terms + ";\nvoid() main = { print(ftos(total), \"\\n\"); };\n", 0, {},
         "", "500001\n"},
        {"MegabyteSumOfVariables",
         "float one = 1;\nvoid() main = { local float t; t = one" + Repeat("+one", 300000) +
             "; print(ftos(t), \"\\n\"); };\n",
         0, {}, "", "300001\n"},
        {"MegabyteOfNestedCalls",
         "float(float a) f = { return a; };\nvoid() main = { print(ftos(" + Repeat("f(", 250000) + "1" +
             Repeat(")", 250000) + ")); };\n",
         1, {At(2, "error: expression nested too deeply (more than 4096 levels)")}, "compilation errors", ""},
        {"MegabyteOfParentheses",
         "void() main = { print(ftos(" + Repeat("(", 500000) + "1" + Repeat(")", 500000) + ")); };\n", 1,
         {At(1, "error: expression nested too deeply (more than 4096 levels)")}, "compilation errors", ""},
        {"IncludeListInsideAFunctionBody",
         "void() main = {\n  print(\"a\");\n#includelist\nentry.qc\n#endlist\n  return;\n};\n"
         "void() later = {\n  print(\"b\");\n#includelist\n  entry.qc\n#endlist\n  print(\"c\");\n};\n",
         1,
         {At(3, "error: #includelist inside a function body: include lists belong at file scope"),
          At(10, "error: #includelist inside a function body: include lists belong at file scope")},
         "compilation errors", ""},
        {"NegativeBuiltinNumbers",
         "void() neg = #-1;\nvoid() low = #-2147483648;\nvoid() high : -7;\n"
         "void() main = { print(\"a\"); };\n",
         1,
         {At(1, "error: Builtin number -1 is out of range (0 to 2147483647)"),
          At(2, "error: Builtin number -2147483648 is out of range (0 to 2147483647)"),
          At(3, "error: Builtin number -7 is out of range (0 to 2147483647)")},
         "compilation errors", ""},
        {"BuiltinNumberZeroIsKept", "void() byname = #0;\nvoid() main = { print(\"kept\\n\"); };\n", 0, {}, "",
         "kept\n"},
        // Malformed struct, union and class declarations.
        {"StructMemberWithoutSemicolon", "struct s { float a; float b }\n", 1, {At(1, "error: missing semi-colon")},
         "compilation errors", ""},
        {"StructElementMissingType", "struct s { , float a; };\n", 1, {At(1, "error: element missing type")},
         "compilation errors", ""},
        {"StructWithoutMembers", "struct s { };\nunion u { };\n", 1,
         {At(1, "error: struct s has no members"), At(2, "error: union u has no members")}, "compilation errors", ""},
        {"StructRedeclaredDifferently", "struct s { float a; };\nstruct s { float a; float b; };\n", 1,
         {At(2, "error: struct s redeclared differently")}, "compilation errors", ""},
        {"StructParentUnknownOrNoStruct", "struct t : nothere { float a; };\nstruct u : entity { float a; };\n", 1,
         {At(1, "error: Parent type nothere was not yet defined"), At(2, "error: Parent type entity is not a struct")},
         "compilation errors", ""},
        {"StructParentChanged",
         "struct a { float x; };\nstruct b { float x; };\nstruct c : a { float y; };\nstruct c : b { float y; };\n", 1,
         {At(4, "error: Redeclaration of struct with different parent type")}, "compilation errors", ""},
        {"StructDerivingFromItself", "struct s;\nstruct s : s { float a; };\n", 1,
         {At(2, "error: struct s cannot derive from itself")}, "compilation errors", ""},
        {"StructMembersThatCannotBe",
         "struct s { s inner; float x; };\nstruct t { float a : 3; int b : 70; int c : 0; };\n"
         "struct u { virtual float x; float f = 3; };\n",
         1,
         {At(1, "error: type struct s not fully defined yet"), At(2, "error: bitfields must be integer types"),
          At(2, "error: too many bits"), At(2, "error: bitfield width must be positive"),
          At(3, "error: [non]virtual members must be functions"),
          At(3, "error: TODO: pre-initialised struct members are not implemented yet")},
         "compilation errors", ""},
        {"StructCutOffAtTheEnd", "struct s { float a;\n", 1, {At(3, "error: \"\" is not a type")},
         "compilation errors", ""},
        {"ClassParentUnknownOrNoClass", "class C : nothere { float a; };\nclass D : float { float a; };\n", 1,
         {At(1, "error: Parent class nothere was not yet defined"),
          At(2, "error: Parent type float is not a class/entity")},
         "compilation errors", ""},
        {"ClassParentChangedOrItself",
         "class C { float a; };\nclass D { float a; };\nclass C : D { float a; };\nclass E;\nclass E : E { float a; };\n",
         1,
         {At(3, "error: Parent class changed on redeclaration of C"), At(5, "error: class E cannot derive from itself")},
         "compilation errors", ""},
        {"ClassRedeclaredIncompatibly",
         "class C { float a; };\nclass C { float b; };\nclass D { float a; };\nclass D { float a; float b; };\n", 1,
         {At(2, "error: Incompatible redeclaration of class C. b differs."),
          At(4, "error: Incompatible redeclaration of class D.")},
         "compilation errors", ""},
        {"ClassMemberTypesConflict",
         "class C { virtual void() f; };\nclass D : C { virtual float() f; };\n", 1,
         {At(2, "error: f defined as float() in D, but void() in C")}, "compilation errors", ""},
        {"ClassStatementsThatAreNoMembers",
         "class C { , float a; };\nclass D { 5; };\nclass E { struct { float a; } s; };\n"
         "class F { virtual nonvirtual void() f; };\nclass G { static get float a = {return 1;}; };\n"
         "void() main = { class H { float a; }; };\n",
         1,
         {At(1, "error: member missing name"), At(2, "error: In class D, expected type, found 5"),
          At(3, "error: Struct or union in class E"), At(4, "error: Multiple conflicting qualifiers on F::f."),
          At(5, "error: static accessors are not supported"),
          At(6, "error: Declaration of class H within function")},
         "compilation errors", ""},
        {"ClassArrayMemberOfNegativeSize", "class C { float a[-2]; };\n", 1,
         {At(1, "error: cannot cope with negative-sized arrays")}, "compilation errors", ""},
        {"ClassFieldsBeyondTheLimit", "class C { float a[100000000]; };\n", 1, {}, "Too many fields. Limit is 8192", ""},
        {"ClassVirtualDataMember", "class C { virtual float a; };\n", 1, {},
         "virtual keyword on member that is not a function", ""},
        {"ClassInlineDataMember", "class C { inline float a; };\n", 1, {},
         "inline keyword on member that is not a function", ""},
        {"ClassInitialisedDataMember", "class C { float a = 3; };\n", 1, {}, "Can only initialise member functions",
         ""},
        {"ClassInlinePrototype", "class C { inline nonvirtual void() f; };\n", 1, {},
         "inline keyword on function prototype or virtual function", ""},
        {"MegabyteOfJoinedStrings", "void() main = { print(\"ab\"" + Repeat(" \"ab\"", 200000) + "); };\n", 1, {},
         "String length exceeds 8191", ""},
    };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MalformedCase. Without it a failure would dump the raw bytes of the struct instead of the case's
// name.
void PrintTo(const MalformedCase &c, std::ostream *os) {
    *os << c.name;
}

// Holds no state: each case makes its own directory in the test body, so cases don't see each
// other's files.
class CompileMalformed : public testing::TestWithParam<MalformedCase> {};

// Compiles one row's program in a fresh directory, then checks from the outside in: that the
// compile ended, that it did not crash, its status, its messages, and last the image. The first
// two are assertions because the later checks mean nothing if they fail.
TEST_P(CompileMalformed, DiagnosticsStatusAndNoCrash) {
    const MalformedCase &c = GetParam();
    TempDir dir;
    // The definitions go in files of their own, so line numbers in program.qc start at 1 and match
    // the numbers given to At().
    dir.write("defs.qc", ketltest::ReadFile(KETL_SOURCE_DIR "/tests/fixtures/sysdefs/netquake.qc"));
    dir.write("entry.qc", kEntryPoints);
    dir.write("program.qc", c.program);
    // The first line names the output image and the rest are sources in compile order. program.qc
    // comes last because it uses names from the other two, such as time, print and ftos.
    dir.write("progs.src", "progs.dat\ndefs.qc\nentry.qc\nprogram.qc\n");
    ketltest::QcBuild b = ketltest::CompileIn(dir, c.args, "progs.dat", kProcessStackKb);
    QC_SKIP_UNTIL_BUILT(b);
    ASSERT_FALSE(b.run.timedout) << "the compile did not end";
    // An exit status of 128 or more is taken as death by a signal, following the shell's
    // convention of 128 plus the signal number. The error text is cut to 2000 characters so that a
    // huge console log does not swamp the report.
    ASSERT_LT(b.run.status, 128) << "crashed: " << b.run.err.substr(0, 2000);
    EXPECT_EQ(b.run.status, c.status) << b.run.err.substr(0, 2000);
    EXPECT_EQ(Diagnostics(b.run), c.diagnostics) << b.run.err.substr(0, 2000);
    if (!c.fatal.empty()) {
        // The line feeds on both sides tie the message to the line right after the banner and
        // require it to end there, so a longer message with the same beginning does not match.
        EXPECT_NE(b.run.err.find("************ ERROR ************\n" + c.fatal + "\n"), std::string::npos)
            << b.run.err.substr(0, 2000);
    }
    if (c.status == 0) {
        // An assertion, since running an empty image would only add a confusing second failure.
        ASSERT_FALSE(b.image.empty());
        progstest::VmRun run = progstest::RunImage(b.image);
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.output, c.output);
    } else {
        // A failed compile must not leave a progs.dat that a later step could take for a good one.
        EXPECT_TRUE(b.image.empty()) << "an image was written after errors";
    }
}

// The row's name becomes the last part of the test name, for example
// Programs/CompileMalformed.DiagnosticsStatusAndNoCrash/MegabyteSumFolds. GoogleTest requires
// these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Programs, CompileMalformed, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<MalformedCase> &info) { return info.param.name; });

// The deepest nesting of each kind that the limits accept compiles and runs
// (on the sanitizer build, whose frames are large, and from a small process
// stack), and one level more is refused with the limit's error.
struct NestingCase {
    // One kind of nesting with its exact boundary. The test builds the program twice from files,
    // with deepest and with deepest + 1, so a limit that moves in either direction fails the case.
    std::string name;
    // Counted in repetitions in the source, not in the compiler's own levels, and one repetition
    // can cost several. Parentheses stop at 453 under a limit of 4096, about nine levels a pair,
    // while casts reach 1361, about three each. A change to how the parser recurses can therefore
    // move these numbers while the limit stays the same.
    int deepest;
    // The files of the program nested n deep: program.qc first, then any
    // further file it includes.
    std::vector<std::pair<std::string, std::string>> (*files)(int n);
    // Can depend on the depth: Negations applies 583 "!" to zero, and an odd count gives 1. If the
    // deepest count became even, the expected text would have to become "0\n".
    std::string output;    // what main prints at the deepest nesting
    // A text that starts with "program.qc:" must equal the first diagnostic; any other text is
    // only searched for in the console output. IncludeListUnits uses the second form and stops its
    // text at "at ", leaving out the place that follows.
    std::string refusal;   // the first diagnostic one level deeper, or the fatal message
};

using Files = std::vector<std::pair<std::string, std::string>>;

// main prints the value of the expression.
Files Expression(const std::string &expression) {
    return {{"program.qc", "float(float v) same = { return v; };\nfloat zero;\nfloat table[4];\n"
                           "void() main = {\n  local float a;\n  a = " +
                               expression + ";\n  print(ftos(a), \"\\n\");\n};\n"}};
}

// The statement print("x\n") inside the nesting of main's body.
Files Statement(const std::string &open, const std::string &close, int n) {
    return {{"program.qc", "float zero;\nvoid() main = {\n  local float i;\n  " + Repeat(open, (size_t)n) +
                               "print(\"x\\n\");" + Repeat(close, (size_t)n) + "\n};\n"}};
}

const std::string kExpressionLimit = At(6, "error: expression nested too deeply (more than 4096 levels)");
const std::string kStatementLimit = At(4, "error: statements nested too deeply (more than 1000 levels)");

// The lambdas capture nothing, which lets them convert to the plain function pointer in
// NestingCase; whatever they need must come from n or from namespace scope.
std::vector<NestingCase> NestingCases() {
    // Assignments repeats "a = " only n - 1 times because Expression() already writes the first
    // one. Switches reaches 499 where Blocks reaches 999, since each of its repetitions opens both
    // a switch and a block and so uses two of the 1000 levels.
    return {
        {"Parentheses", 453, [](int n) { return Expression(Repeat("(", (size_t)n) + "1" + Repeat(")", (size_t)n)); },
         "1\n", kExpressionLimit},
        {"Calls", 583, [](int n) { return Expression(Repeat("same(", (size_t)n) + "1" + Repeat(")", (size_t)n)); },
         "1\n", kExpressionLimit},
        {"Indexes", 453,
         [](int n) { return Expression(Repeat("table[", (size_t)n) + "0" + Repeat("]", (size_t)n)); }, "0\n",
         kExpressionLimit},
        {"Negations", 583, [](int n) { return Expression(Repeat("!", (size_t)n) + "zero"); }, "1\n",
         kExpressionLimit},
        {"Casts", 1361, [](int n) { return Expression(Repeat("(float)", (size_t)n) + "7"); }, "7\n",
         kExpressionLimit},
        {"Conditionals", 2042, [](int n) { return Expression(Repeat("zero ? 1 : ", (size_t)n) + "2"); }, "2\n",
         kExpressionLimit},
        {"Assignments", 2043, [](int n) { return Expression(Repeat("a = ", (size_t)n - 1) + "3"); }, "3\n",
         kExpressionLimit},
        {"Blocks", 999, [](int n) { return Statement("{", "}", n); }, "x\n", kStatementLimit},
        {"Ifs", 999, [](int n) { return Statement("if (!zero) ", "", n); }, "x\n", kStatementLimit},
        {"Fors", 999, [](int n) { return Statement("for (i = 0; i < 1; i++) ", "", n); }, "x\n", kStatementLimit},
        {"Dos", 999, [](int n) { return Statement("do ", " while (zero);", n); }, "x\n", kStatementLimit},
        {"Switches", 499, [](int n) { return Statement("switch (zero) { case 0: ", " }", n); }, "x\n",
         kStatementLimit},
        {"BlocksAroundConditionals", 999,
         [](int n) {
             // Puts 2042 conditionals, the deepest that the Conditionals row accepts, inside the
             // deepest blocks, so that both limits are nearly used up at once and the compile's
             // stack must hold the two together. If the Conditionals number changes, this one has
             // to follow. The conditions are false, so the value is the final 2.
             return Files{{"program.qc", "float zero;\nvoid() main = {\n  local float a;\n  " + Repeat("{", (size_t)n) +
                                             "a = " + Repeat("zero ? 1 : ", 2042) + "2; print(ftos(a), \"\\n\");" +
                                             Repeat("}", (size_t)n) + "\n};\n"}};
         },
         "2\n", kStatementLimit},
        {"NestedFunctions", 255,
         [](int n) {
             // For n = 2 the body reads local void() g0 = { local void() g1 = { zero = 1; }; };
             // with each function declared inside the one before. Together with main, 255 of them
             // make 256 levels, the number in the refusal. None is called, so only main's print
             // produces output.
             std::string body;
             for (int i = 0; i < n; i++) body += "local void() g" + std::to_string(i) + " = { ";
             // Only the innermost function has a statement; the n closings then end the functions
             // from the inside out.
             body += "zero = 1;" + Repeat(" };", (size_t)n);
             return Files{{"program.qc", "float zero;\nvoid() main = {\n  " + body + "\n  print(\"x\\n\");\n};\n"}};
         },
         "x\n", At(3, "error: declarations nested too deeply (more than 256 levels)")},
        {"FunctionTypes", 127,
         [](int n) {
             // For n = 2 this gives .void(void(float x) y) deep; a field whose type takes a
             // function that itself takes a function. The first n - 1 closings name a parameter y
             // and the last one names the field, hence the separate ending. At 127 accepted under
             // a limit of 256, each function type costs two levels.
             return Files{{"program.qc", "." + Repeat("void(", (size_t)n) + "float x" + Repeat(") y", (size_t)n - 1) +
                                             ") deep;\nvoid() main = { print(\"x\\n\"); };\n"}};
         },
         "x\n", At(1, "error: type nested too deeply (more than 256 levels)")},
        {"ConditionBrackets", 340,
         [](int n) {
             // The brackets surround a 1, so the condition is true and main is compiled; were it
             // false, the accepted depth would have no main to print "x".
             return Files{{"program.qc", "#if " + Repeat("(", (size_t)n) + "1" + Repeat(")", (size_t)n) +
                                             "\nvoid() main = { print(\"x\\n\"); };\n#endif\n"}};
         },
         "x\n", At(1, "error: condition nested too deeply")},
        {"IncludeListUnits", 63,
         [](int n) {
             // program.qc is a unit of the source list; each listed file lists the next.
             Files files = {{"program.qc", "#includelist\nu1.qc\n#endlist\nvoid() main = { print(\"x\\n\"); };\n"}};
             // For n = 2, u1.qc lists u2.qc and u2.qc holds only a declaration, which ends the
             // chain. program.qc is itself one unit, so 63 listed files make 64 nested units, the
             // most the message allows.
             for (int i = 1; i <= n; i++)
                 files.push_back({"u" + std::to_string(i) + ".qc",
                                  i < n ? "#includelist\nu" + std::to_string(i + 1) + ".qc\n#endlist\n" : "float last;\n"});
             // The names must match those inside the lists, as the test writes each pair to disk
             // under its first member.
             return files;
         },
         "x\n", "Includes nested more than 64 deep at "},
    };
}

// Needed for the same reason as the one for MalformedCase; this struct also holds a function
// pointer, whose bytes would tell a reader nothing.
void PrintTo(const NestingCase &c, std::ostream *os) {
    *os << c.name;
}

class CompileNesting : public testing::TestWithParam<NestingCase> {};

// Checks both sides of a limit in one test. A failed assertion leaves the whole test, so when the
// deepest program is not accepted the deeper one is not tried; fix the first failure before
// judging the limit.
TEST_P(CompileNesting, DeepestAcceptedRunsAndOneMoreIsRefused) {
    const NestingCase &c = GetParam();
    for (int n : {c.deepest, c.deepest + 1}) {
        // Made anew for each depth, so the image from the accepted compile cannot be mistaken for
        // output of the refused one.
        TempDir dir;
        dir.write("defs.qc", ketltest::ReadFile(KETL_SOURCE_DIR "/tests/fixtures/sysdefs/netquake.qc"));
        dir.write("entry.qc", kEntryPoints);
        for (const auto &f : c.files(n)) dir.write(f.first, f.second);
        dir.write("progs.src", "progs.dat\ndefs.qc\nentry.qc\nprogram.qc\n");
        // The small process stack matters most here: the deepest accepted programs need far more
        // than 512 KB, so they pass only if the compiler provides its own stack.
        ketltest::QcBuild b = ketltest::CompileIn(dir, {}, "progs.dat", kProcessStackKb);
        QC_SKIP_UNTIL_BUILT(b);
        ASSERT_FALSE(b.run.timedout) << n << " deep: the compile did not end";
        ASSERT_LT(b.run.status, 128) << n << " deep: crashed: " << b.run.err.substr(0, 2000);
        if (n == c.deepest) {
            // An assertion, because the image is run next and exists only if the compile
            // succeeded.
            ASSERT_EQ(b.run.status, 0) << n << " deep:\n" << b.run.err.substr(0, 2000);
            progstest::VmRun run = progstest::RunImage(b.image);
            EXPECT_EQ(run.error, "") << n << " deep";
            EXPECT_EQ(run.output, c.output) << n << " deep";
        } else {
            EXPECT_EQ(b.run.status, 1) << n << " deep:\n" << b.run.err.substr(0, 2000);
            std::vector<std::string> lines = Diagnostics(b.run);
            // rfind with position 0 can match only at the start of the string, so this tests for a
            // prefix.
            if (c.refusal.rfind("program.qc:", 0) == 0) {
                // Guards lines[0] below, which would read past the end of an empty list.
                ASSERT_FALSE(lines.empty()) << n << " deep:\n" << b.run.err.substr(0, 2000);
                // Only the first diagnostic is compared, since giving up in the middle of deep
                // nesting may lead to further errors whose number and wording are not fixed here.
                EXPECT_EQ(lines[0], c.refusal) << n << " deep";
            } else {
                EXPECT_NE(b.run.err.find(c.refusal), std::string::npos) << n << " deep:\n" << b.run.err.substr(0, 2000);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, CompileNesting, testing::ValuesIn(NestingCases()),
                         [](const testing::TestParamInfo<NestingCase> &info) { return info.param.name; });

}  // namespace
