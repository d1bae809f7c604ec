// Diagnostics: the printed forms of warnings, errors and notes, counting,
// the macro chain, the scope line and the "defined here" lines.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "ketlhost.h"
#include "ground.h"
#include "lex.h"
#include "parser.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The tests send diagnostics through the KETL_PR_ calls while stderr is captured, then compare the
// complete text, so a lost blank or line feed fails them. The fixture fills the colour table
// ketlcol with the markers "<0>" to "<6>", which makes every colour switch visible in the expected
// strings. What is printed depends on shared globals: s_filen and pr_source_line give the parse
// position, pr_scope the function, currentchunk the macro chain and ketlwarningaction the
// severity. SetUp therefore restores a known state first, and a test changes the globals it is
// about. DefinedHereTest adds one definition whose fields are varied for the "defined here" line.
const char *const kMarkers[7] = {"<0>", "<1>", "<2>", "<3>", "<4>", "<5>", "<6>"};

class DiagTest : public ketltest::CompileTest {
protected:
    void SetUp() override {
        CompileTest::SetUp();
        ketltest::ResetMessageState();
        // The size comes from ketlcol, so kMarkers must hold at least as many pointers; a larger
        // colour table needs more markers here, or the copy reads past the array.
        memcpy(ketlcol, kMarkers, sizeof(ketlcol));
        s_filen = "f.qc";
        pr_source_line = 7;
    }
};

// Number 16 has the code name K106, 24 and the error numbers have none.
TEST_F(DiagTest, NumberedFormsByActionAndNumber) {
    struct Case {
        int number, action;
        const char *file;
        int msvc;
        const char *expected;
        int errors, warnings;
    } cases[] = {
        {16, 1, "f.qc", 0, "<3>f.qc:7: <2>warning K106<0>: text 5\n", 0, 1},
        {24, 1, "f.qc", 0, "<3>f.qc:7: <2>warning<0>: text 5\n", 0, 1},
        {16, 2, "f.qc", 0, "<3>f.qc:7: <1>werror K106<0>: text 5\n", 1, 0},
        {100, 1, "f.qc", 0, "<3>f.qc:7: <1>error<0>: text 5\n", 1, 0},
        {100, 2, "f.qc", 0, "<3>f.qc:7: <1>error<0>: text 5\n", 1, 0},
        {16, 1, "", 0, ":: <2>warning K106<0>: text 5\n", 0, 1},
        {16, 2, nullptr, 0, ":: <1>werror K106<0>: text 5\n", 1, 0},
        {100, 1, "", 0, ":: <1>error<0>: text 5\n", 1, 0},
        {100, 1, "f.qc", 1, "<3>f.qc(7) : <1>error<0>: text 5\n", 1, 0},
        {16, 1, "f.qc", 1, "<3>f.qc(7) : <2>warning K106<0>: text 5\n", 0, 1},
        {16, 2, "f.qc", 1, "<3>f.qc(7) : <1>werror K106<0>: text 5\n", 1, 0},
    };
    for (const Case &c : cases) {
        // The expected counts are per row, so each row starts from a fresh state. Without this the
        // second row would find two warnings where it expects one.
        SetUp();
        ketlwarningaction[c.number] = (unsigned char)c.action;
        flag_msvcstyle = c.msvc;
        CaptureStderr();
        int r = KETL_PR_Warning(c.number, c.file, 7, "text %i", 5);
        EXPECT_EQ(GetCapturedStderr(), c.expected) << c.number << "/" << c.action;
        // The result is 1 for warnings and errors alike: it tells that the diagnostic was not
        // ignored, not how severe it was.
        EXPECT_EQ(r, 1);
        EXPECT_EQ(pr_error_count, c.errors) << c.expected;
        EXPECT_EQ(pr_warning_count, c.warnings) << c.expected;
    }
}

TEST_F(DiagTest, IgnoredDiagnosticPrintsAndCountsNothing) {
    ketlwarningaction[WARN_ASSIGNCONST] = 0;
    // Action 0 silences an error number just as it does a warning.
    ketlwarningaction[ERR_TOOMANYSTRINGS] = 0;
    CaptureStderr();
    EXPECT_EQ(KETL_PR_Warning(WARN_ASSIGNCONST, "f.qc", 1, "hidden"), 0);
    EXPECT_EQ(KETL_PR_ParseWarning(ERR_TOOMANYSTRINGS, "hidden"), 0);
    // A note obeys the action of the number it is given, so ignoring a warning also hides the
    // notes issued under it.
    KETL_PR_Note(WARN_ASSIGNCONST, "f.qc", 1, "hidden");
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(pr_error_count + pr_warning_count, 0);
}

TEST_F(DiagTest, ErrorNumberThroughParseWarningCountsAndReturns) {
    s_filen = "defs.qc";
    pr_source_line = 40;
    CaptureStderr();
    // This call takes no position of its own; "defs.qc:40" in the output comes from s_filen and
    // pr_source_line.
    EXPECT_EQ(KETL_PR_ParseWarning(ERR_MISSINGFUNCTION, "function %s has no body", "foo"), 1);
    EXPECT_EQ(GetCapturedStderr(), "<3>defs.qc:40: <1>error<0>: function foo has no body\n");
    EXPECT_EQ(pr_error_count, 1);
    EXPECT_EQ(pr_warning_count, 0);
}

TEST_F(DiagTest, NullFormatCountsWithoutPrinting) {
    KETL_function fn{};
    fn.name = "think";
    // With a function set, a scope line would be due before the first message, so the empty output
    // shows that a null format suppresses that line too.
    pr_scope = &fn;
    CaptureStderr();
    EXPECT_EQ(KETL_PR_Warning(WARN_ASSIGNCONST, "f.qc", 1, nullptr), 1);
    EXPECT_EQ(KETL_PR_Warning(ERR_TOOMANYSTRINGS, "f.qc", 1, nullptr), 1);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(pr_warning_count, 1);
    EXPECT_EQ(pr_error_count, 1);
    EXPECT_EQ(errorscope, nullptr);           // no scope line was printed
}

// No message is cut, however long its text: through the command-line host's
// own console slot, every kind of message keeps all of a 3000-character text.
TEST_F(DiagTest, LongTextsComeOutWhole) {
    std::string longtext(3000, 'x');
    // Without markers, the expected string is just the fixed parts around the 3000 characters.
    memset(ketlcol, 0, sizeof(ketlcol));
    CaptureStderr();
    KETL_PR_Warning(WARN_UNDEFNOTDEFINED, "f.qc", 7, "%s", longtext.c_str());
    KETL_PR_Note(WARN_UNDEFNOTDEFINED, "f.qc", 8, "%s", longtext.c_str());
    s_filen = "g.qc";
    pr_source_line = 9;
    // The text is printed before the exception leaves the call, so one capture can collect the
    // output of all four calls. The two fatal calls throw different types: KETL_ParseAbort here,
    // KETL_CompileAbort from KETL_Error.
    EXPECT_THROW(KETL_PR_ParseError(ERR_EXPECTED, "%s", longtext.c_str()), KETL_ParseAbort);
    EXPECT_THROW(KETL_Error(ERR_INTERNAL, "%s", longtext.c_str()), KETL_CompileAbort);
    EXPECT_EQ(GetCapturedStderr(), "f.qc:7: warning: " + longtext + "\nf.qc:8: note: " + longtext + "\n" +
                                       "g.qc:9: error: " + longtext + "\n" +
                                       "\n************ ERROR ************\n" + longtext + "\n");
}

TEST_F(DiagTest, UnsetColoursPrintAsNothing) {
    // The table now holds null pointers, and the output must show neither a marker nor a
    // substitute such as "(null)".
    memset(ketlcol, 0, sizeof(ketlcol));
    CaptureStderr();
    KETL_PR_Warning(WARN_ASSIGNCONST, "f.qc", 3, "plain");
    EXPECT_EQ(GetCapturedStderr(), "f.qc:3: warning K106: plain\n");
}

TEST_F(DiagTest, ScopeLineOnlyWhenTheFunctionChanges) {
    KETL_function fn{};
    fn.name = "think";
    fn.line = 3;
    pr_scope = &fn;
    CaptureStderr();
    // A scope line is due when pr_scope differs from the scope last reported. "one" brings the
    // line for think, and "two" finds it already reported.
    KETL_PR_Warning(WARN_UNDEFNOTDEFINED, "f.qc", 4, "one");
    KETL_PR_Warning(WARN_UNDEFNOTDEFINED, "f.qc", 5, "two");
    // Leaving a function is a change as well, so "three" is preceded by "at global scope," and
    // "four" is not. Messages that start out at global scope get no such line, as the other tests
    // show.
    pr_scope = nullptr;
    KETL_PR_Warning(WARN_UNDEFNOTDEFINED, "f.qc", 9, "three");
    KETL_PR_Warning(WARN_UNDEFNOTDEFINED, "f.qc", 10, "four");
    pr_scope = &fn;
    KETL_PR_Warning(WARN_UNDEFNOTDEFINED, "f.qc", 6, "five");
    // The reset forgets the reported scope, so "six" repeats the line for think although pr_scope
    // is the same as for "five".
    KETL_PR_ResetErrorScope();
    KETL_PR_Warning(WARN_UNDEFNOTDEFINED, "f.qc", 6, "six");
    EXPECT_EQ(GetCapturedStderr(),
              "in function <5>think<0> (line 3),\n"
              "<3>f.qc:4: <2>warning<0>: one\n"
              "<3>f.qc:5: <2>warning<0>: two\n"
              "at global scope,\n"
              "<3>f.qc:9: <2>warning<0>: three\n"
              "<3>f.qc:10: <2>warning<0>: four\n"
              "in function <5>think<0> (line 3),\n"
              "<3>f.qc:6: <2>warning<0>: five\n"
              "in function <5>think<0> (line 3),\n"
              "<3>f.qc:6: <2>warning<0>: six\n");
}

TEST_F(DiagTest, NestedMacroChainPrintsOutermostFirst) {
    PrecompilerConstant outer{}, inner{};
    strcpy(outer.name, "OUTER");
    outer.fromfile = "defs.qc";
    outer.fromline = 2;
    strcpy(inner.name, "INNER");
    inner.fromfile = "defs.qc";
    inner.fromline = 3;
    char outertext[] = "INNER + 1", innertext[] = "bad";
    // The chunks are linked from the inside out, c2 to c1 to include, and the output runs the
    // other way. A chunk without a macro prints its own file and line, "main.qc:20:", while a
    // chunk with one prints where that macro was defined, not where it was used.
    IncludeChunk include{nullptr, "main.qc", 20, nullptr, nullptr, nullptr};
    IncludeChunk c1{&include, "inc.qc", 5, nullptr, &outer, outertext};
    IncludeChunk c2{&c1, "inc.qc:5:OUTER", 1, nullptr, &inner, innertext};
    currentchunk = &c2;
    CaptureStderr();
    KETL_PR_Warning(WARN_UNDEFNOTDEFINED, "inc.qc:5:OUTER:1:INNER", 1, "msg");
    EXPECT_EQ(GetCapturedStderr(),
              "main.qc:20:\n"
              "<3>defs.qc:2: macro <5>OUTER<0> is defined here\n"
              "<3>defs.qc:3: macro <5>INNER<0> is defined here\n"
              "<3>inc.qc:5:OUTER:1:INNER:1: <2>warning<0>: msg\n");

    // In verbose mode the macro's text follows its definition line. Starting from c1 leaves INNER
    // out of the chain, so "INNER + 1" appears here only as the text of OUTER.
    verbose = 1;
    currentchunk = &c1;
    CaptureStderr();
    KETL_PR_Warning(WARN_UNDEFNOTDEFINED, "x.qc", 1, "msg");
    EXPECT_EQ(GetCapturedStderr(),
              "main.qc:20:\n"
              "<3>defs.qc:2: macro <5>OUTER<0> is defined here\n"
              "INNER + 1\n"
              "<3>x.qc:1: <2>warning<0>: msg\n");
}

TEST_F(DiagTest, NoteForms) {
    // A note's position carries no colours, and a null file drops the position altogether, where a
    // warning would print "::".
    struct Case { const char *file; int msvc; const char *expected; } cases[] = {
        {"f.qc", 0, "f.qc:7: note: see 1\n"},
        {"f.qc", 1, "f.qc(7) : note: see 1\n"},
        {nullptr, 0, "note: see 1\n"},
    };
    for (const Case &c : cases) {
        flag_msvcstyle = c.msvc;
        CaptureStderr();
        KETL_PR_Note(WARN_FORMATSTRING, c.file, 7, "see %i", 1);
        EXPECT_EQ(GetCapturedStderr(), c.expected);
    }
    // Three notes were printed, yet notes raise neither count.
    EXPECT_EQ(pr_error_count + pr_warning_count, 0);
}

TEST_F(DiagTest, NoteShowsTheScopeLine) {
    KETL_function fn{};
    fn.name = "main";
    fn.line = 1;
    pr_scope = &fn;
    CaptureStderr();
    // The scope line keeps its colours even though the note below it has none.
    KETL_PR_Note(WARN_FORMATSTRING, "f.qc", 2, "hint");
    EXPECT_EQ(GetCapturedStderr(), "in function <5>main<0> (line 1),\nf.qc:2: note: hint\n");
}

TEST_F(DiagTest, ParseErrorPrintsRecordsAndUnwindsWithoutCounting) {
    s_filen = "world.qc";
    pr_source_line = 33;
    CaptureStderr();
    EXPECT_THROW(KETL_PR_ParseError(ERR_NAMETOOLONG, "bad %s", "thing"), KETL_ParseAbort);
    EXPECT_EQ(GetCapturedStderr(), "<3>world.qc:33: <1>error<0>: bad thing\n");
    // The error is printed but not counted here, unlike an error number passed to KETL_PR_Warning.
    // Its position is kept in errorfile and errorline instead.
    EXPECT_EQ(pr_error_count, 0);
    EXPECT_STREQ(errorfile, "world.qc");
    EXPECT_EQ(errorline, 33);

    flag_msvcstyle = 1;
    CaptureStderr();
    // The call decides the severity, not the number: even a warning number prints as "error" and
    // unwinds.
    EXPECT_THROW(KETL_PR_ParseError(WARN_GENERAL, "again"), KETL_ParseAbort);
    EXPECT_EQ(GetCapturedStderr(), "<3>world.qc(33) : <1>error<0>: again\n");
}

class DefinedHereTest : public DiagTest {
protected:
    void SetUp() override {
        DiagTest::SetUp();
        type = KETL_type{};
        def = KETL_def{};
        def.type = &type;
        def.name = "half";
        def.filen = "defs.qc";
        def.line = 4;
        memset(words, 0, sizeof(words));
        // The definition reads its value from words, so a test sets the value by writing raw
        // 32-bit words.
        def.symboldata = words;
    }
    void MakeType(KETL_typekind kind, const char *name) {
        type.type = kind;
        type.name = name;
    }
    // The number picks the ketlwarningaction entry that can silence the line; the default 1 is
    // WARN_DEFINEDHERE.
    std::string PrintDef(int number = 1) {
        CaptureStderr();
        KETL_PR_ParsePrintDef(number, &def);
        return GetCapturedStderr();
    }
    KETL_type type;
    KETL_def def;
    // Two words hold one 64-bit value, low word first: {0, 1} reads as 4294967296.
    uint32_t words[2];
};

TEST_F(DefinedHereTest, FloatConstantShowsItsValue) {
    MakeType(ev_float, "float");
    // A value is shown only when the definition is both constant and initialised, so both are set.
    def.constant = 1;
    def.flags = DEFF_INITIALISED;
    float half = 0.5f;
    memcpy(words, &half, sizeof(half));
    EXPECT_EQ(PrintDef(), "<3>defs.qc:4:    <6>const float <5>half<6> = 0.5<0> is defined here\n");
    flag_msvcstyle = 1;
    EXPECT_EQ(PrintDef(), "<3>defs.qc(4) :    <6>const float <5>half<6> = 0.5<0> is defined here\n");
}

TEST_F(DefinedHereTest, ValueFormsByKind) {
    // The same word 0xFFFFFFFB prints as -5 for int and 4294967291 for uint, so the kind must
    // choose the signedness. The double 1.5 has all its set bits in the high word, which catches a
    // read of the low word alone. Strings and vectors show no value although their data is set.
    struct Case { KETL_typekind kind; const char *tname; uint32_t w0, w1; const char *value; } cases[] = {
        {ev_integer, "int", 0xFFFFFFFBu, 0, " = -5"},
        {ev_uint, "uint", 0xFFFFFFFBu, 0, " = 4294967291"},
        {ev_int64, "long", 0xFFFFFFFEu, 0xFFFFFFFFu, " = -2"},
        {ev_uint64, "ulong", 0, 1, " = 4294967296"},
        {ev_double, "double", 0, 0x3FF80000u, " = 1.5"},
        {ev_string, "string", 7, 0, ""},
        {ev_vector, "vector", 0x3F800000u, 0, ""},
    };
    def.constant = 1;
    def.flags = DEFF_INITIALISED;
    for (const Case &c : cases) {
        MakeType(c.kind, c.tname);
        words[0] = c.w0;
        words[1] = c.w1;
        EXPECT_EQ(PrintDef(), std::string("<3>defs.qc:4:    <6>const ") + c.tname + " <5>half<6>" +
                                  c.value + "<0> is defined here\n");
    }
}

TEST_F(DefinedHereTest, QualifierAndWhenTheValueIsLeftOut) {
    MakeType(ev_float, "float");
    words[0] = 0x3F000000u;                   // 0.5
    // Not a constant: no qualifier and no value, even when initialised.
    def.flags = DEFF_INITIALISED;
    EXPECT_EQ(PrintDef(), "<3>defs.qc:4:    <6>float <5>half<6><0> is defined here\n");
    def.flags = DEFF_ISSTATIC | DEFF_INITIALISED;
    EXPECT_EQ(PrintDef(), "<3>defs.qc:4:    <6>static float <5>half<6><0> is defined here\n");
    // A constant wins over static; uninitialised and array constants show no value.
    def.constant = 1;
    def.flags = DEFF_ISSTATIC;
    EXPECT_EQ(PrintDef(), "<3>defs.qc:4:    <6>const float <5>half<6><0> is defined here\n");
    def.flags = DEFF_INITIALISED;
    // The definition is again constant and initialised, so arraysize alone keeps the value out.
    def.arraysize = 4;
    EXPECT_EQ(PrintDef(), "<3>defs.qc:4:    <6>const float <5>half<6><0> is defined here\n");
    // Back to a non-array, so that the missing data is the only reason left for showing no value.
    def.arraysize = 0;
    def.symboldata = nullptr;
    EXPECT_EQ(PrintDef(), "<3>defs.qc:4:    <6>const float <5>half<6><0> is defined here\n");
}

TEST_F(DefinedHereTest, NothingWhenIgnoredOrWithoutSourceFile) {
    MakeType(ev_float, "float");
    ketlwarningaction[ERR_INTERNAL] = 0;
    // The definition is complete at this point, so the silence comes from the action alone.
    EXPECT_EQ(PrintDef(96), "");
    // Number 1 is still enabled, but a definition without a file has no position to report.
    def.filen = nullptr;
    EXPECT_EQ(PrintDef(1), "");
    CaptureStderr();
    KETL_sref sref{&def, 0, &type};
    KETL_PR_ParsePrintSRef(WARN_DEFINEDHERE, sref);
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_F(DefinedHereTest, OperandFormUsesItsDefinition) {
    MakeType(ev_entity, "entity");
    def.name = "self";
    CaptureStderr();
    // The operand's own type is null, so "entity" can only come from the type of the definition.
    KETL_PR_ParsePrintSRef(WARN_DEFINEDHERE, KETL_sref{&def, 0, nullptr});
    EXPECT_EQ(GetCapturedStderr(), "<3>defs.qc:4:    <6>entity <5>self<6><0> is defined here\n");
}

TEST_F(DefinedHereTest, ParseErrorVariantsPrintTheDefinitionBeforeUnwinding) {
    MakeType(ev_float, "float");
    s_filen = "use.qc";
    pr_source_line = 9;
    // Both variants must give the same two lines: the error at the parse position, then the place
    // of the definition.
    const char *expected =
        "<3>use.qc:9: <1>error<0>: redeclared half\n"
        "<3>defs.qc:4:    <6>float <5>half<6><0> is defined here\n";
    CaptureStderr();
    EXPECT_THROW(KETL_PR_ParseErrorPrintDef(WARN_GENERAL, &def, "redeclared %s", "half"), KETL_ParseAbort);
    EXPECT_EQ(GetCapturedStderr(), expected);
    CaptureStderr();
    EXPECT_THROW(KETL_PR_ParseErrorPrintSRef(WARN_GENERAL, KETL_sref{&def, 0, nullptr}, "redeclared %s", "half"),
                 KETL_ParseAbort);
    EXPECT_EQ(GetCapturedStderr(), expected);
    // The definition line follows diagnostic 1.
    ketlwarningaction[WARN_DEFINEDHERE] = 0;
    // Silencing diagnostic 1 removes just the second line; the error is still printed and the call
    // still unwinds.
    CaptureStderr();
    EXPECT_THROW(KETL_PR_ParseErrorPrintDef(WARN_GENERAL, &def, "redeclared %s", "half"), KETL_ParseAbort);
    EXPECT_EQ(GetCapturedStderr(), "<3>use.qc:9: <1>error<0>: redeclared half\n");
    EXPECT_EQ(pr_error_count, 0);
}

}  // namespace
