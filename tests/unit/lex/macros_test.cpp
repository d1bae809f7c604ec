// Macro engine: the macro table (defining, redefining and removing macros,
// exactly and without regard to case), the define and append directives,
// expansion of object-like, function-like and variadic macros as the lexer
// reads them, argument diagnostics, nesting limits, the expansion buffer and
// the listing helpers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ketlhost.h"
#include "ground.h"
#include "lex.h"
#include "lexfixture.h"
#include "parser.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Works on the macro table directly, without the lexer. The table lives in the fixture, and SetUp
// can be called again within a test to get an empty one.
class MacrosTest : public ketltest::CompileTest {
protected:
    void SetUp() override {
        CompileTest::SetUp();
        // The redefinition test runs SetUp for each row and expects a warning count of 0 or 1, so
        // the counters must start afresh here.
        ketltest::ResetMessageState();
        // The buckets are cleared so that a repeated SetUp keeps no chain from the previous row.
        memset(heads, 0, sizeof(heads));
        // The bucket count must match the length of heads.
        Hash_InitTable(&compconstantstable, 64, heads);
        // A fixed file name and line make the expected messages start with "defs.qc:3:".
        s_filen = "defs.qc";
        pr_source_line = 3;
    }
    // The tests that need this call it before their first definition, so that records are filed
    // and looked up with the same hash functions.
    void UseCaseInsensitive() { KETL_UseInsensitiveHashes(); }
    // Every record in the table, as "name=value" lines in chain order.
    std::string Dump() {
        std::string out;
        // The callback captures nothing; the result string reaches it through the context pointer.
        Hash_Enumerate(&compconstantstable, [](void *ctx, void *data) {
            auto *c = static_cast<PrecompilerConstant *>(data);
            *static_cast<std::string *>(ctx) += std::string(c->name) + "=" + c->value + "\n";
        }, &out);
        return out;
    }
    HashBucket *heads[64];
};

// A numparams of -1 marks a macro without a parameter list. That differs from 0, which a purely
// variadic macro such as F(...) has.
TEST_F(MacrosTest, DefineMakesAnObjectLikeRecord) {
    char value[] = "12";
    PrecompilerConstant *c = KETL_PR_DefineName("SIZE", value);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->name, "SIZE");
    EXPECT_EQ(c->namelen, 4);
    EXPECT_EQ(c->numparams, -1);
    EXPECT_EQ(c->state, 0);
    EXPECT_STREQ(c->value, "12");
    EXPECT_NE(c->value, value);               // copied
    // Changing the caller's buffer must not reach the record, which keeps text of its own.
    value[0] = '9';
    EXPECT_STREQ(c->value, "12");
    EXPECT_EQ(KETL_PR_CheckCompConstDefined("SIZE"), c);
    EXPECT_EQ(KETL_PR_CheckCompConstDefined("size"), nullptr);

    // A null value is stored as an empty string, so value can be read without a null check.
    PrecompilerConstant *empty = KETL_PR_DefineName("EMPTY", nullptr);
    ASSERT_NE(empty->value, nullptr);
    EXPECT_STREQ(empty->value, "");
}

// Names of 1 to 63 characters are accepted. The empty name and one of 64 print an error and throw
// KETL_ParseAbort.
TEST_F(MacrosTest, NameLengthLimits) {
    std::string longest(63, 'N'), toolong(64, 'N');
    EXPECT_NE(KETL_PR_DefineName(longest.c_str(), "1"), nullptr);
    for (const std::string &bad : {std::string(), toolong}) {
        CaptureStderr();
        EXPECT_THROW(KETL_PR_DefineName(bad.c_str(), "1"), KETL_ParseAbort);
        EXPECT_EQ(GetCapturedStderr(),
                  "defs.qc:3: error: Compiler constant name length is too long or short\n");
    }
    // The refused definition must leave no record behind.
    EXPECT_EQ(KETL_PR_CheckCompConstDefined(toolong.c_str()), nullptr);
}

// The warning depends on three things: the value, the parameter count and the variadic flag. A
// difference in one of them is enough, and null counts as the empty string.
TEST_F(MacrosTest, RedefinitionReplacesAndWarnsWhenItDiffers) {
    struct Case {
        const char *oldvalue, *newvalue;
        int oldparams;
        uint16_t oldstate;
        bool warns;
    } cases[] = {
        {"1", "1", -1, 0, false},
        {nullptr, "", -1, 0, false},          // null and empty are the same
        {"", nullptr, -1, 0, false},
        {"1", "2", -1, 0, true},
        {"1", nullptr, -1, 0, true},
        {"1", "1", 1, 0, true},               // old one had parameters
        {"1", "1", 0, CONST_VARARGS, true},   // old one was variadic
    };
    for (const Case &c : cases) {
        // Empties the table and resets the counters, so that M does not exist yet when the row
        // defines it.
        SetUp();
        PrecompilerConstant *old = KETL_PR_DefineName("M", c.oldvalue);
        // DefineName makes records without parameters, so the old record is changed by hand to
        // look function-like or variadic.
        old->numparams = c.oldparams;
        old->state = c.oldstate;
        CaptureStderr();
        PrecompilerConstant *now = KETL_PR_DefineName("M", c.newvalue);
        std::string err = GetCapturedStderr();
        if (c.warns)
            EXPECT_EQ(err, "defs.qc:3: warning K207: Duplicate definition for Precompiler constant M\n");
        else
            EXPECT_EQ(err, "");
        EXPECT_EQ(pr_warning_count, c.warns ? 1 : 0);
        // The record is replaced and not updated, even when both definitions agree, so a pointer
        // obtained earlier no longer names the current macro.
        EXPECT_NE(now, old);
        EXPECT_EQ(now->numparams, -1);
        EXPECT_EQ(KETL_PR_CheckCompConstDefined("M"), now);
        // Exactly one M may remain: had the old record been hidden and not unlinked, the dump
        // would show two lines.
        EXPECT_EQ(Dump(), std::string("M=") + (c.newvalue ? c.newvalue : "") + "\n");
    }
}

// The result is 1 when a record was removed and 0 when there was none. A missing name gives a
// warning and no abort, and the rest of the table stays untouched.
TEST_F(MacrosTest, UndefineRemovesOrWarns) {
    KETL_PR_DefineName("A", "1");
    KETL_PR_DefineName("B", "2");
    EXPECT_EQ(KETL_PR_UndefineName("A"), 1);
    EXPECT_EQ(KETL_PR_CheckCompConstDefined("A"), nullptr);
    EXPECT_EQ(Dump(), "B=2\n");
    // The line is moved to show that the warning uses the current position and not the line of the
    // definition.
    pr_source_line = 8;
    CaptureStderr();
    EXPECT_EQ(KETL_PR_UndefineName("A"), 0);
    // Case matters in the default mode: "b" does not match B, which must still be there
    // afterwards.
    EXPECT_EQ(KETL_PR_UndefineName("b"), 0);
    EXPECT_EQ(GetCapturedStderr(),
              "defs.qc:8: warning: Precompiler constant A was not defined\n"
              "defs.qc:8: warning: Precompiler constant b was not defined\n");
    EXPECT_EQ(Dump(), "B=2\n");
}

TEST_F(MacrosTest, CaseInsensitiveModeFindsAndRemovesAnyCase) {
    UseCaseInsensitive();
    PrecompilerConstant *c = KETL_PR_DefineName("Foo", "1");
    EXPECT_EQ(KETL_PR_CheckCompConstDefined("FOO"), c);
    // Redefining under another case replaces the record.
    PrecompilerConstant *again = KETL_PR_DefineName("fOO", "1");
    // A single record remains, under the newer spelling.
    EXPECT_EQ(Dump(), "fOO=1\n");
    EXPECT_EQ(KETL_PR_CheckCompConstDefined("foo"), again);
    EXPECT_EQ(KETL_PR_UndefineName("FOO"), 1);
    EXPECT_EQ(Dump(), "");
}

TEST_F(MacrosTest, CaseInsensitiveRemovalOfFooUnderFOO) {
    UseCaseInsensitive();
    KETL_PR_DefineName("Foo", "1");
    // A second macro shows that a removal under another case takes the matching record alone.
    KETL_PR_DefineName("other", "2");
    EXPECT_EQ(KETL_PR_UndefineName("FOO"), 1);
    EXPECT_EQ(KETL_PR_CheckCompConstDefined("foo"), nullptr);
    EXPECT_EQ(Dump(), "other=2\n");
}

// ---- expansion through the lexer

using ketltest::LexResult;
using ketltest::Toks;

// Runs whole texts through the lexer, so that directives, expansion and token reading are tested
// together. Some tests also call the engine's functions directly and then look at the records, the
// open chunks and the reading position.
class MacroExpansionTest : public ketltest::LexTestBase {
protected:
    // The printed form of a numbered warning at a line of test.qc.
    static std::string Warn(int line, int number, const std::string &text) {
        // The name brings its own leading space, as in "warning K207:". A number without a name
        // gives a null pointer here and the plain form "warning:".
        const char *code = KETL_NameForWarning(number);
        return "test.qc:" + std::to_string(line) + ": warning" + (code ? code : "") + ": " + text + "\n";
    }
    // The printed form of an error at a line of test.qc.
    static std::string Error(int line, const std::string &text) {
        return "test.qc:" + std::to_string(line) + ": error: " + text + "\n";
    }
    // The line of each token, lexed from text to its end.
    std::vector<int> Lines(const std::string &text) {
        std::vector<int> lines;
        Begin(text);
        while (pr_token_type != tt_eof) {
            // Begin has already read the first token, so the line is recorded before the next call
            // to the lexer.
            lines.push_back(pr_token_line);
            KETL_PR_Lex();
        }
        return lines;
    }
    // A fresh compile state with only the predefined macros.
    void Fresh() {
        // The old compile state is closed before SetUp opens a new one. Macros defined by an
        // earlier row are gone afterwards, so rows can reuse names without redefinition warnings.
        env.TearDown();
        SetUp();
    }
    // Runs the define directive on "define TEXT" as the directive handler does.
    PrecompilerConstant *Define(const std::string &text) {
        pr_file_p = Text("define " + text);
        KETL_PR_PreProcessor_Define(0);
        const char *name = text.c_str();
        // The name ends at the first blank, tab or opening parenthesis: for "F(a) a" strcspn
        // returns 1 and the name is "F". If the directive made no such macro, the lookup returns
        // null.
        std::string n(name, strcspn(name, " \t("));
        return KETL_PR_CheckCompConstDefined(n.c_str());
    }
};

// Strings are printed as S= with backslashes and line ends as hex, so S(a\b) gives S=a\x5cb. With
// "## __VA_ARGS__" an empty variable part takes the comma before it away: P(1) becomes g(1), while
// the form without ## leaves g(1,). __VA_COUNT__ counts the arguments behind the named ones, so
// N(a) gives 0.
TEST_F(MacroExpansionTest, ExpansionsGiveTheseTokens) {
    struct Case {
        std::string text;
        Toks tokens;
    } cases[] = {
        {"#define A 1\nA", {"F:1=1"}},
        {"#define A 1\n#A", {"F:1=1"}},
        {"#define E\nx E y", {"N:x", "N:y"}},
        {"#define A B+\n#define B 2\nA A", {"F:2=2", "P:+", "F:2=2", "P:+"}},
        // A macro's own name inside its expansion is a plain name.
        {"#define X X+1\nX", {"N:X", "P:+", "F:1=1"}},
        // The name runs up to punctuation that ends it; "!" belongs to it.
        {"#define A 1\nA!B A.B", {"N:A", "P:!", "N:B", "F:1=1", "P:.", "N:B"}},
        {"#define F(a) a*2\nF + F(3) F (4)",
         {"N:F", "P:+", "F:3=3", "P:*", "F:2=2", "F:4=4", "P:*", "F:2=2"}},
        {"#define F(a) a\nF\n(1)", {"N:F", "P:(", "F:1=1", "P:)"}},
        {"#define C(a,b) a ## b\nC(x,1)", {"N:x1"}},
        {"#define C(a,b) a##b\nC(x , y )", {"N:xy"}},
        {"#define S(a) #a\nS(x\"y\")", {"S=x\"y\""}},
        {"#define S(a) # a\nS(a\\b)", {"S=a\\x5cb"}},
        {"#define S(a) #a\nS(a\nb)", {"S=a\\x0ab"}},
        {"#define P(f, ...) g(f, ## __VA_ARGS__)\nP(1) P(1,2,3) P(1, )",
         {"N:g", "P:(", "F:1=1", "P:)", "N:g", "P:(", "F:1=1", "P:,", "F:2=2", "P:,", "F:3=3", "P:)",
          "N:g", "P:(", "F:1=1", "P:)"}},
        {"#define P(f, ...) g(f, __VA_ARGS__)\nP(1)", {"N:g", "P:(", "F:1=1", "P:,", "P:)"}},
        {"#define N(f, ...) __VA_COUNT__\nN(a) N(a,b) N(a,b,c)", {"F:0=0", "F:1=1", "F:2=2"}},
        {"#define V(...) [__VA_ARGS__]\nV() V(1,(2,3))",
         {"P:[", "P:]", "P:[", "F:1=1", "P:,", "P:(", "F:2=2", "P:,", "F:3=3", "P:)", "P:]"}},
        {"#define Z() 7\nZ()", {"F:7=7"}},
        {"#define F(a,b) b a\nF((1,2), \"c,d)\")",
         {"S=c,d)", "P:(", "F:1=1", "P:,", "F:2=2", "P:)"}},
        {"#define F(a) a\nF(\"\\\\\")", {"S=\\x5c"}},
        {"#define F(a) G(a)+1\n#define G(a) a*a\nF(2)", {"F:2=2", "P:*", "F:2=2", "P:+", "F:1=1"}},
        {"#define ONE 1\n#define F(a) a\nF(ONE)", {"F:1=1"}},
        {"#define F(a) a\n#define G F(5)\nG", {"F:5=5"}},
        // Strings in the value are copied; parameter names in them are not replaced.
        {"#define F(a) \"a\" a\nF(1)", {"S=a", "F:1=1"}},
        // A stringised or pasted argument keeps built-in names as written.
        {"#define S(a) #a\nS(__LINE__)", {"S=__LINE__"}},
        {"#define C(a,b) a##b\nC(__LINE__,x)", {"N:__LINE__x"}},
        {"#define F(a) a\nF(__LINE__)", {"F:2=2"}},
        // A pasted result is read again inside the pasting macro's expansion:
        // a use of that macro in it stays a plain name, another macro expands.
        {"#define CAT(X, Y) X##Y\n#define REDIR(X, Y) CAT(X, Y)\nREDIR(CAT(a, b), CAT(b, a))",
         {"N:CAT", "P:(", "N:a", "P:,", "N:b", "P:)", "N:CAT", "P:(", "N:b", "P:,", "N:a", "P:)"}},
        {"#define CAT(X, Y) X##Y\n#define ONE 1\nCAT(ONE, +2)", {"F:1=1", "P:+", "F:2=2"}},
        // Two macros naming each other stop after 8 nested copies.
        {"#define A B\n#define B A\nA", {"N:A"}},
        {"#define F(x) G(x)\n#define G(x) F(x)\nF(1)", {"N:F", "P:(", "F:1=1", "P:)"}},
    };
    for (const auto &c : cases) {
        LexResult r = LexAll(c.text);
        EXPECT_EQ(r.tokens, c.tokens) << c.text;
        EXPECT_EQ(r.err, "") << c.text;
        // At the end of the text the expansions must be closed again, leaving no chunk open.
        EXPECT_EQ(currentchunk, nullptr) << c.text;
        // Comes last because it discards the state that the checks above read.
        Fresh();
    }
}

TEST_F(MacroExpansionTest, NestingLimitsCountOpenCopies) {
    // The eighth copy of A is read as a plain name inside 16 open chunks.
    Begin("#define A B\n#define B A\nA");
    EXPECT_EQ(std::string(pr_token), "A");
    int depth = 0;
    // Open chunks are linked from the newest back through prev, so the walk counts the nesting
    // depth.
    for (IncludeChunk *c = currentchunk; c; c = c->prev)
        depth++;
    // A and B take turns, so 8 open copies of A and 8 of B make 16 chunks. The next A finds its
    // count at 8 and stays a name.
    EXPECT_EQ(depth, 16);
    // The number of open copies shares the state field with flags such as CONST_VARARGS, so it has
    // to be masked out.
    EXPECT_EQ(KETL_PR_CheckCompConstDefined("A")->state & CONST_USEMASK, 8);

    // A function-like macro expands through 9 nested copies.
    Fresh();
    Begin("#define F(x) G(x)\n#define G(x) F(x)\nF(1)");
    EXPECT_EQ(std::string(pr_token), "F");
    // The limit is one higher than for object-like macros: F is still expanded with 8 copies open,
    // which brings its count to 9, and the use after that stays a name.
    EXPECT_EQ(KETL_PR_CheckCompConstDefined("F")->state & CONST_USEMASK, 9);
    EXPECT_EQ(KETL_PR_CheckCompConstDefined("G")->state & CONST_USEMASK, 9);
    while (pr_token_type != tt_eof)
        KETL_PR_Lex();
    // Closing a chunk lowers the count of its macro. Without that a macro would stop expanding
    // after a few ordinary uses.
    EXPECT_EQ(KETL_PR_CheckCompConstDefined("F")->state & CONST_USEMASK, 0);
}

TEST_F(MacroExpansionTest, UsesThatAreNotExpandedLeaveThePositionAlone) {
    KETL_PR_DefineName("OBJ", "1");
    PrecompilerConstant *f = Define("F(a) a");
    // The three cases are a function-like name without a parenthesis, a name that is no macro, and
    // a parenthesis that comes on the next line.
    for (const char *text : {"F  x", "plain(", "F\n(1)"}) {
        char *buf = Text(text);
        pr_file_p = buf;
        pr_source_line = 4;
        EXPECT_EQ(KETL_PR_CheckCompConst(), 0) << text;
        // The look ahead for "(" must be undone completely, since the lexer then reads the same
        // characters as a plain name.
        EXPECT_EQ(pr_file_p, buf) << text;
        // In "F\n(1)" the look ahead must not count the line end, or later messages would be one
        // line off.
        EXPECT_EQ(pr_source_line, 4) << text;
        EXPECT_EQ(currentchunk, nullptr);
    }
    // A use beyond the nesting limit is not expanded either.
    f->state = 9;
    char *buf = Text("F(1)");
    pr_file_p = buf;
    EXPECT_EQ(KETL_PR_CheckCompConst(), 0);
    EXPECT_EQ(pr_file_p, buf);
    PrecompilerConstant *obj = KETL_PR_CheckCompConstDefined("OBJ");
    // The limit for an object-like macro is 8 open copies; the function-like F above was refused
    // at 9.
    obj->state = 8;
    buf = Text("OBJ");
    pr_file_p = buf;
    EXPECT_EQ(KETL_PR_CheckCompConst(), 0);
    EXPECT_EQ(pr_file_p, buf);
    // One below the limit the macro still expands, and the expansion raises the count from 7 to 8.
    obj->state = 7;
    EXPECT_EQ(KETL_PR_CheckCompConst(), 1);
    ASSERT_NE(currentchunk, nullptr);
    EXPECT_EQ(currentchunk->cnst, obj);
    EXPECT_EQ(obj->state & CONST_USEMASK, 8);
    // The chunk remembers where the source goes on once the value is used up: three characters in,
    // just behind "OBJ".
    EXPECT_EQ(currentchunk->currentdatapoint, buf + 3);
    EXPECT_STREQ(pr_file_p, "1");
    EXPECT_EQ(pr_file_p, obj->value);            // the value is read in place
}

// Despite its name the variable is set by an expansion with content too: O expands to 1 and sets
// it like the empty E.
TEST_F(MacroExpansionTest, EveryExpansionSetsExpandedEmptyMacro) {
    for (const char *text : {"#define E\nE", "#define G()\nG()", "#define O 1\nO"}) {
        expandedemptymacro = 0;
        LexAll(text);
        EXPECT_EQ(expandedemptymacro, 1) << text;
    }
    expandedemptymacro = 0;
    // A function-like name without a parenthesis is not an expansion, so the variable stays 0.
    LexAll("#define F(a) a\nF x");
    EXPECT_EQ(expandedemptymacro, 0);
}

TEST_F(MacroExpansionTest, TokensOfAnExpansionCarryTheLineOfTheUse) {
    EXPECT_EQ(Lines("#define A 1 + \\\n 2\n\nA x"), (std::vector<int>{4, 4, 4, 4}));
    Fresh();
    EXPECT_EQ(Lines("#define F(a,b) a b\nF(1,\n2) x\ny"), (std::vector<int>{3, 3, 3, 4}));
    Fresh();
    EXPECT_EQ(Lines("#define A 1 /* two\nlines */ + 2\nA"), (std::vector<int>{3, 3, 3}));
}

// After an abort lexing resumes where the call was left. In "F(1,2) x" the call is used up and x
// follows, but in "F(1,2,3)" the error comes at the second argument, so "3" and ")" are still
// read. A "#" before something that is no parameter just warns and stays in the text.
TEST_F(MacroExpansionTest, CallErrorsAreReportedAndTheSourceStaysIntact) {
    struct Case {
        std::string text;
        Toks tokens;
        std::string err;
    } cases[] = {
        {"#define F(a,b) a\nF(1) x", {"ABORT", "N:x"}, Error(2, "Not enough macro parameters")},
        {"#define F(a) a\nF(1,2) x", {"ABORT", "N:x"}, Error(2, "Too many parameters in macro call")},
        {"#define F(a) a\nF(1,2,3)", {"ABORT", "F:3=3", "P:)"}, Error(2, "Too many parameters in macro call")},
        {"#define F(a) a\nF(1", {"ABORT"}, Error(2, "EOF on macro call")},
        {"#define F(a) a\nF(1,\n\"x\n", {"ABORT"}, Error(4, "EOF on macro call")},
        {"#define F(a) a\nF((1)", {"ABORT"}, Error(2, "EOF on macro call")},
        {"#define F(a) __VA_COUNT__\nF(1) x", {"ABORT", "N:x"},
         Error(2, "__VA_COUNT__ without any variable args")},
        {"#define F(a) #1 a\nF(2)", {"P:#", "F:1=1", "F:2=2"},
         Warn(2, 0, "'#1' is not a macro parameter in F")},
    };
    for (const auto &c : cases) {
        std::string before = c.text;
        LexResult r = LexAll(c.text);
        EXPECT_EQ(r.tokens, c.tokens) << c.text;
        EXPECT_EQ(r.err, c.err) << c.text;
        // The lexer works on a writable buffer. A zero byte left where an argument was cut off
        // would shorten this string and fail the comparison.
        EXPECT_EQ(std::string(buffers.back().get()), before);
        Fresh();
    }
}

TEST_F(MacroExpansionTest, ArgumentCountLimits) {
    // 32 parameters take 32 arguments; a 33rd is refused.
    std::string params, args;
    // Builds "p0,p1,...,p31" and "0,1,...,31". The macro bodies then name the last parameter, and
    // once the first, to check both ends of the list.
    for (int i = 0; i < 32; i++) {
        params += (i ? ",p" : "p") + std::to_string(i);
        args += (i ? "," : "") + std::to_string(i);
    }
    LexResult r = LexAll("#define F(" + params + ") p31 p0\nF(" + args + ")");
    EXPECT_EQ(r.tokens, (Toks{"F:31=31", "F:0=0"}));
    EXPECT_EQ(r.err, "");
    Fresh();
    r = LexAll("#define F(" + params + ") p31\nF(" + args + ",32)");
    // The error comes at the comma after the 32nd argument, so the 33rd, with value 32, and the
    // parenthesis are read as ordinary tokens.
    EXPECT_EQ(r.tokens, (Toks{"ABORT", "F:32=32", "P:)"}));
    EXPECT_EQ(r.err, Error(2, "Too many parameters in macro call"));
    // The commas of a variadic argument are not counted against the limit.
    std::string many;
    // Forty extra arguments exceed the limit of 32, so they pass just because the variable part is
    // one argument however many commas it has.
    for (int i = 0; i < 40; i++)
        many += ",x";
    r = LexAll("#define V(a, ...) __VA_COUNT__\nV(1" + many + ")");
    EXPECT_EQ(r.tokens, (Toks{"F:40=40"}));
}

TEST_F(MacroExpansionTest, DefineErrorsAndWarnings) {
    std::string params;
    // One name more than allowed: p0 to p32 are 33 parameters.
    for (int i = 0; i < 33; i++)
        params += (i ? ",p" : "p") + std::to_string(i);
    struct Case {
        std::string text;
        std::string err;
    } cases[] = {
        {"#define\n", Error(1, "No name defined for compiler constant")},
        {"#define F(a\n", Error(1, "missing ) in macro parameter list")},
        {"#define F(a", Error(1, "missing ) in macro parameter list")},
        {"#define F(a,...,b) x\n", Error(1, "varadic argument must be last")},
        {"#define F(a, a) x\n", Error(1, "duplicate macro paramter name 'a'")},
        {"#define F(" + params + ") x\n", Error(1, "May not have more than 32 parameters to a macro")},
        {"#define F(" + std::string(32, 'p') + ") x\n", Error(1, "parameter name is too long (max 32)")},
        {"#define F(" + std::string(31, 'p') + ") x\n", ""},
        {"#define " + std::string(64, 'N') + " 1\n", Error(1, "Compiler constant name length is too long or short")},
        {"#define A 1\n#define A 1\n", Warn(2, 57, "Identical precompiler definition of A")},
        {"#define A 1\n#define A 2\n", Warn(2, 56, "Alternate precompiler definition of A (1 -> 2)")},
        {"#define A 1 /* open", Warn(1, 56, "EOF inside quote in define A")},
        {"#define F(a) a\n#append F(b) b\n",
         Warn(2, 56, "arguments differ in macro append") +
             Warn(2, 56, "Alternate precompiler definition of F (a -> b)")},
        {"#define A 1\n#append A(x) x\n",
         Warn(2, 56, "different number of macro arguments in macro append") +
             Warn(2, 56, "Alternate precompiler definition of A (1 -> x)")},
        {"#define A 1\n#append A 1\n", ""},
        {"#define M \\\n #if 1\\\n y\\\n #endif\n",
         Warn(2, 83, "preprocessor directive within preprocessor macro M")},
    };
    for (const auto &c : cases) {
        // An append whose parameters do not match gives two warnings: one for the mismatch, one
        // because the new body replaces the old value and is not joined to it. Parameter names may
        // have 31 characters; 32 are refused.
        LexResult r = LexAll(c.text);
        EXPECT_EQ(r.err, c.err) << c.text;
        Fresh();
    }
}

TEST_F(MacroExpansionTest, BodiesAreStoredAsWritten) {
    struct Case {
        // Comments and trailing blanks are cut from the value, but not inside quotes: "x//y" stays
        // whole. A continued line loses its backslash and line end, so "2\", line end, "3" joins
        // to 23. In "F (a) a" the blank makes the parenthesis part of the value.
        std::string definition;          // behind "define "
        const char *value;
        // "F()" counts as one parameter with an empty name, "F(...)" as none with CONST_VARARGS
        // set, and no list at all is -1.
        int numparams;
        uint16_t flags;
        // Reading stops before the line end that closes the definition, so that line end is not in
        // the lines count either.
        const char *rest;                // where the reading position ends
        int lines;                       // lines counted
    } cases[] = {
        {"A 1  \t", "1", -1, 0, "", 0},
        {"A  1 // c\nx", "1", -1, 0, "\nx", 0},
        {"A 1/* a\n b */+2 \r\nx", "1+2", -1, 0, "\r\nx", 1},
        {"A \"x//y\" // z\n", "\"x//y\"", -1, 0, "\n", 0},
        {"A 1 \\\n  + 2\\\r\n3\n", "1   + 23", -1, 0, "\n", 2},
        {"A a\\b", "a\\b", -1, 0, "", 0},
        {"F() x", "x", 1, 0, "", 0},
        {"F( a ,b\t, \\\n c ) a", "a", 3, 0, "", 1},
        {"F(...) __VA_ARGS__", "__VA_ARGS__", 0, CONST_VARARGS, "", 0},
        {"F(a, ...)", "", 1, CONST_VARARGS, "", 0},
        {"F (a) a", "(a) a", -1, 0, "", 0},
        {"M \\\n #if 1\\\n y\\\n #endif\n", "\n #if 1\n y\n #endif", -1, CONST_EVILMASK, "\n", 3},
    };
    for (const auto &c : cases) {
        CaptureStderr();
        pr_source_line = 1;
        PrecompilerConstant *m = Define(c.definition);
        // The captured text is dropped: the row with directives in its body warns, and this test
        // looks at the stored record alone.
        GetCapturedStderr();
        ASSERT_NE(m, nullptr) << c.definition;
        EXPECT_STREQ(m->value, c.value) << c.definition;
        EXPECT_EQ(m->numparams, c.numparams) << c.definition;
        // The whole state is compared, so a use count left behind by the definition would fail as
        // well.
        EXPECT_EQ(m->state, c.flags) << c.definition;
        EXPECT_STREQ(pr_file_p, c.rest) << c.definition;
        EXPECT_EQ(pr_source_line, 1 + c.lines) << c.definition;
        // This compares pointers: the record refers to the current file name itself and not to a
        // copy.
        EXPECT_EQ(m->fromfile, s_filen);
    }
    Fresh();
    PrecompilerConstant *m = Define("F( a ,b\t, c ) a");
    EXPECT_STREQ(m->params[0], "a");
    EXPECT_STREQ(m->params[1], "b");
    EXPECT_STREQ(m->params[2], "c");
    m = Define("G() x");
    // The single parameter of "G()" has an empty name, in line with the count of 1 above.
    EXPECT_STREQ(m->params[0], "");
}

TEST_F(MacroExpansionTest, AppendJoinsTheValues) {
    // The two bodies are joined with a blank, so they stay the separate tokens 1 and 2 and do not
    // become 12.
    EXPECT_EQ(Tokens("#define A 1\n#append A 2\nA"), (Toks{"F:1=1", "F:2=2"}));
    // Appending to a name that does not exist defines it.
    EXPECT_EQ(Tokens("#append B 3\nB"), (Toks{"F:3=3"}));
    // The minus touches the inserted argument, so the lexer reads -2 as one number and not as an
    // operator and a 2.
    EXPECT_EQ(Tokens("#define F(a) a\n#append F(a) -a\nF(2)"), (Toks{"F:2=2", "F:-2=-2"}));
    EXPECT_STREQ(KETL_PR_CheckCompConstDefined("F")->value, "a -a");
}

TEST_F(MacroExpansionTest, DirectiveLinesInAMacroRunWhenItIsRead) {
    // The #undef runs when M is read, not when M is defined. X is therefore gone by the time the
    // lexer reaches it and comes out as a plain name.
    LexResult r = LexAll("#define X 1\n#define M \\\n#undef X\\\n y\nM X");
    EXPECT_EQ(r.tokens, (Toks{"N:y", "N:X"}));
    EXPECT_EQ(r.err, Warn(3, 83, "preprocessor directive within preprocessor macro M"));
}

TEST_F(MacroExpansionTest, DebugMacrosPrintsEachCall) {
    flag_debugmacros = 1;
    LexResult r = LexAll("#define F(a) a\nF(1) rest");
    // The print shows the macro name and the source text that follows the call, hence the two
    // blanks before "rest".
    EXPECT_EQ(r.err, "test.qc:2: macro F:  rest\n");
    Fresh();
    // Set again so that the second half does not depend on flags surviving Fresh.
    flag_debugmacros = 1;
    flag_msvcstyle = 1;
    r = LexAll("#define F(a) a\nF(1)");
    EXPECT_EQ(r.err, "test.qc(2) : macro F: \n");
}

TEST_F(MacroExpansionTest, ExpandStrCatGrowsAndRefusesHugeTexts) {
    // A zeroed buffer is a valid empty one; the first append allocates it.
    KETL_ExpandBuffer b = {};
    KETL_PR_ExpandStrCat(&b, "abc", 3);
    EXPECT_EQ(b.length, 3u);
    EXPECT_EQ(b.capacity, 64u);
    EXPECT_STREQ(b.data, "abc");
    std::string big(100, 'x');
    // 3 + 100 bytes do not fit into the 64 allocated so far, so the buffer has to grow and must
    // carry the first three bytes over.
    KETL_PR_ExpandStrCat(&b, big.data(), big.size());
    EXPECT_EQ(b.length, 103u);
    EXPECT_EQ(std::string(b.data), "abc" + big);

    CaptureStderr();
    static const char dummy = 0;   // never read: the length is refused first
    KETL_PR_ExpandStrCat(&b, &dummy, (size_t)UINT32_MAX);
    EXPECT_EQ(GetCapturedStderr(), "test.qc:0: error: exceeds 4gb\n");
    // A refused append leaves the contents as they were. The error is counted but not thrown, so
    // the caller carries on.
    EXPECT_EQ(b.length, 103u);
    EXPECT_EQ(pr_error_count, 1);
    // The text belongs to whoever holds the buffer and is released with free.
    free(b.data);
}

TEST_F(MacroExpansionTest, CheckCompConstStringFollowsChainsAndStopsOnCycles) {
    KETL_PR_DefineName("A", "B");
    KETL_PR_DefineName("B", "7");
    KETL_PR_DefineName("X", "Y");
    KETL_PR_DefineName("Y", "X");
    const char *name = "plain";
    // For a name that is no macro the caller's own pointer comes back, not a copy.
    EXPECT_EQ(KETL_PR_CheckCompConstString(name), name);
    EXPECT_STREQ(KETL_PR_CheckCompConstString("A"), "7");
    // X leads to Y and Y back to X; the search ends there and returns "X" where plain following
    // would loop forever.
    EXPECT_STREQ(KETL_PR_CheckCompConstString("X"), "X");
}

TEST_F(MacroExpansionTest, ListingHelpers) {
    Define("F(a,b) a + b");
    Define("E");
    Define("V \t1\t2");
    // The list is allocated for the caller, so it is copied into a string and then freed.
    char *list = KETL_PR_GetDefinesList();
    ASSERT_NE(list, nullptr);
    std::string text = list;
    free(list);
    // Entries start with a line feed, which keeps a search from matching the tail of another name.
    // Blanks and tabs are left out of values, so "a + b" is listed as "a+b" and "1\t2" as "12".
    for (const char *entry : {"\nF(a,b)=a+b", "\nE", "\nV=12", "\nZARNKETL"})
        EXPECT_NE(text.find(entry), std::string::npos) << entry;
    // An empty macro is listed by its name alone, without "=".
    EXPECT_EQ(text.find("\nE="), std::string::npos);

    char buf[64];
    EXPECT_EQ(KETL_PR_CheckCompConstTooltip("F", buf, buf + sizeof(buf)), buf);
    EXPECT_STREQ(buf, "#define F(a,b)\na + b");
    EXPECT_EQ(KETL_PR_CheckCompConstTooltip("E", buf, buf + sizeof(buf)), buf);
    EXPECT_STREQ(buf, "#define E");
    // With 10 bytes there is room for 9 characters and the terminator, so the text is cut to
    // "#define F".
    EXPECT_EQ(KETL_PR_CheckCompConstTooltip("F", buf, buf + 10), buf);
    EXPECT_STREQ(buf, "#define F");
    // The marker shows that an unknown name returns null and leaves the buffer untouched.
    buf[0] = 'z';
    EXPECT_EQ(KETL_PR_CheckCompConstTooltip("none", buf, buf + sizeof(buf)), nullptr);
    EXPECT_EQ(buf[0], 'z');

    // With no macro at all there is no list.
    Hash_InitTable(&compconstantstable, 8, ketlHunkAlloc(sizeof(HashBucket *) * 8));
    // The table was just replaced by an empty one, which also hides the predefined macros. The
    // result is then null and not an empty string, so callers must check it.
    EXPECT_EQ(KETL_PR_GetDefinesList(), nullptr);
}

}  // namespace
