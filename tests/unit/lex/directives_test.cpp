// Directive lines: recognition, the rest-of-line check, the raw string
// reader, conditional blocks, diagnostic and state directives, pragmas,
// includes with their search order and once list, include lists and limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "codegen.h"
#include "lexfixture.h"
#include "testutil.h"

namespace {

using ketltest::LexResult;
using ketltest::TempDir;
using ketltest::Toks;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

class DirectivesTest : public ketltest::LexTestBase {
protected:
    void SetUp() override {
        LexTestBase::SetUp();
        // Assigned after the base SetUp has run, so this value stands whatever the base sets up.
        compilingfile = "src/test.qc";
    }

    // Runs the rest-of-line check on text; returns what is left unread.
    std::string SkipRest(const std::string &text, int warn, std::string *err, int *lines) {
        // The line count starts at 1 and SkipRest hands back the difference, so *lines is the
        // number of line feeds the check consumed. Stderr is captured around this one call, which
        // keeps messages from other steps out of *err.
        pr_file_p = Text(text);
        pr_source_line = 1;
        CaptureStderr();
        KETL_PR_SkipToEndOfLine(warn);
        *err = GetCapturedStderr();
        *lines = pr_source_line - 1;
        return pr_file_p;
    }
};

// ---- the rest-of-line check

TEST_F(DirectivesTest, SkipToEndOfLineStopsAtTheLineFeed) {
    const std::string diag = "test.qc:1: error: unexpected tokens at end of line\n";
    // The line feed that ends the directive is left unread, so rest begins with it and lines does
    // not count it. Line feeds inside a block comment or after a backslash are consumed and
    // counted: the row with two continuations gives 2 and stops at the third line feed. A comment
    // still open at the end of the text passes without a report, but a bare word there is
    // reported.
    struct Case {
        std::string text;
        int warn;
        std::string rest;
        int lines;
        bool reported;
    } cases[] = {
        {" \t\v\r\nX", 1, "\nX", 0, false},
        {" // a comment, x y\nX", 1, "\nX", 0, false},
        {" /* a\nb */ \t\nX", 1, "\nX", 1, false},
        {" \\\n  \\\r\n\nX", 1, "\nX", 2, false},
        {" x y \"z\" w\nX", 1, "\nX", 0, true},
        {" \"a\\\"b // c\" \nX", 1, "\nX", 0, true},
        {" \"open\nX", 1, "\nX", 0, true},
        {" x y z\nX", 0, "\nX", 0, false},
        {" /* never closed", 1, "", 0, false},
        {"tail", 1, "", 0, true},
    };
    for (const auto &c : cases) {
        std::string err;
        int lines;
        EXPECT_EQ(SkipRest(c.text, c.warn, &err, &lines), c.rest) << c.text;
        EXPECT_EQ(lines, c.lines) << c.text;
        EXPECT_EQ(err, c.reported ? diag : "") << c.text;
    }
}

// ---- the raw string reader

TEST_F(DirectivesTest, SimpleGetStringReadsOneQuotedString) {
    // Leading blanks and comments are consumed even when no string follows, which is why rest
    // starts at name in the second row. The token is then empty rather than left over from the row
    // before. A string cut off by the end of the text also gives an empty token without an error.
    // An unknown escape such as \q yields the bare character.
    struct Case {
        std::string text, token, rest;
    } cases[] = {
        {" \t\"a\\nb\\tc\\rd\\\"e\\\\f\\qg\" rest", "a\nb\tc\rd\"e\\fqg", " rest"},
        {"  name \"x\"", "", "name \"x\""},
        {" // \"x\"\nnext", "", "\nnext"},
        {" \"cut off", "", ""},
        {"\"\"z", "", "z"},
    };
    for (const auto &c : cases) {
        pr_file_p = Text(c.text);
        KETL_PR_SimpleGetString();
        EXPECT_EQ(std::string(pr_token), c.token) << c.text;
        EXPECT_EQ(std::string(pr_file_p), c.rest) << c.text;
    }
}

TEST_F(DirectivesTest, SimpleGetStringRejectsLineFeedsAndOverlongStrings) {
    // Both failures throw and print the ERROR banner with no file or line in front, unlike the
    // positioned messages of most directive errors.
    const struct {
        std::string text, message;
    } cases[] = {
        {"\"two\nlines\"", "new line inside string"},
        {"\"" + std::string(1024, 'a') + "\"", "token exceeds 1023 chars"},
    };
    for (const auto &c : cases) {
        pr_file_p = Text(c.text);
        CaptureStderr();
        EXPECT_THROW(KETL_PR_SimpleGetString(), KETL_CompileAbort);
        EXPECT_EQ(GetCapturedStderr(), "\n************ ERROR ************\n" + c.message + "\n");
    }
    // The largest accepted length: 1023 characters fit where 1024 throw, so this pins the limit
    // from below as the case above pins it from above.
    pr_file_p = Text("\"" + std::string(1023, 'b') + "\"");
    KETL_PR_SimpleGetString();
    EXPECT_EQ(strlen(pr_token), 1023u);
}

// ---- recognising directives

TEST_F(DirectivesTest, HangingHashIsAnError) {
    // In the expected lists N: precedes a name, P: punctuation and F: a number. ABORT marks an
    // error after which lexing went on with the next line, here reaching a. This message carries
    // its own line feed, hence the blank line after it.
    LexResult r = LexAll("# \t\na");
    EXPECT_EQ(r.tokens, (Toks{"ABORT", "N:a"}));
    EXPECT_EQ(r.err, "test.qc:1: error: Hanging # with no directive\n\n");
}

TEST_F(DirectivesTest, BlanksAndControlBytesBeforeTheWordAreSkipped) {
    // The hex escape \xa0 ends at the m because m is no hex digit. A directive word starting with
    // a to f would be swallowed into the escape, so the literal would have to be split there. The
    // two blanks before hi are one from the message format and one from the directive's text.
    LexResult r = LexAll("#\x01 \t\xa0message hi\na");
    EXPECT_EQ(r.tokens, (Toks{"N:a"}));
    EXPECT_EQ(r.err, "test.qc:1: #message:  hi\n");
}

TEST_F(DirectivesTest, UnknownDirectiveIsLeftToTheLexer) {
    // The unknown word itself is consumed by the error, but the rest of its line is not, so x
    // still arrives as a token.
    LexResult r = LexAll("#frobnicate x\ny");
    EXPECT_EQ(r.tokens, (Toks{"ABORT", "N:x", "N:y"}));
    EXPECT_EQ(r.err, "test.qc:1: error: Explicit precompiler usage when not defined frobnicate\n");
}

TEST_F(DirectivesTest, IfPrefixThatIsNoConditionalWarnsAndLeavesTheLine) {
    LexResult r = LexAll("#iffy a b\n#if(1)\nc");
    EXPECT_EQ(r.tokens, (Toks{"N:a", "N:b", "P:(", "F:1=1", "P:)", "N:c"}));
    EXPECT_EQ(r.err, "test.qc:1: warning K120: Unknown pragma 'iffy'\ntest.qc:2: warning K120: Unknown pragma 'if'\n");
    EXPECT_EQ(ketl_ifdepth, 0);
}

// ---- conditional blocks

TEST_F(DirectivesTest, ConditionsEvaluateAsSpecified) {
    KETL_PR_DefineName("ONE", "1");
    KETL_PR_DefineName("TWELVE", "12 and more");
    KETL_PR_DefineName("ALIAS", "ONE");
    // Words end at blanks, and a word's value is its leading number or 0, so "12 and more" counts
    // as 12 and UNDEFINED as 0. Operators group to the right: 1 < 2 < 3 becomes 1 < (2 < 3), then
    // 1 < 1, which is false. 1 || 0 && 0 becomes 1 || (0 && 0), which is true.
    struct Case {
        const char *condition;
        bool holds;
    } cases[] = {
        {"ONE == 1", true},
        {"ONE==1", false},               // one word, whose value is 0
        {"  ONE  ==  1  ", true},
        {"TWELVE == 12", true},
        {"12abc == 12", true},
        {"ALIAS == 1", false},           // a macro's value is taken one level only
        {"UNDEFINED == 0", true},
        {"defined ONE", true},
        {"defined(ONE) && defined ( TWELVE )", true},
        {"!defined NOPE && defined(ONE)", true},
        {"! defined ONE", false},
        {"1 || 0 && 0", true},
        {"0 && 0 || 1", false},          // right grouping: 0 && (0 || 1)
        {"(0 && 0) || 1", true},
        {"1 < 2 < 3", false},            // 1 < (2 < 3)
        {"2 <= 2", true}, {"3 >= 4", false}, {"3 > 2", true}, {"3 != 3", false}, {"-1 < 0", true},
        {"((1))", true},
        {"definedness", false},          // a word, not the operator
    };
    for (const auto &c : cases) {
        // The #else branch makes a false condition visible as a token of its own, so a row cannot
        // pass merely because nothing was lexed.
        LexResult r = LexAll(std::string("#if ") + c.condition + "\nyes\n#else\nno\n#endif\n");
        EXPECT_EQ(r.tokens, (Toks{c.holds ? "N:yes" : "N:no"})) << c.condition << "\n" << r.err;
        EXPECT_EQ(r.err, "") << c.condition;
        EXPECT_EQ(ketl_ifdepth, 0) << c.condition;
    }
}

TEST_F(DirectivesTest, BothSidesOfAConditionAreEvaluated) {
    // The 0 on the left already settles the &&, yet the unclosed bracket on the right is still
    // found. The failed #if opens no block, so no is compiled as ordinary text and the later
    // #endif has nothing to match, which gives the second ABORT.
    LexResult r = LexAll("#if 0 && (1\nno\n#endif\nafter");
    EXPECT_EQ(r.tokens, (Toks{"ABORT", "N:no", "ABORT", "N:after"}));
    EXPECT_EQ(r.err, "test.qc:1: error: unclosed bracket condition\n\ntest.qc:3: error: unmatched #endif\n");
}

TEST_F(DirectivesTest, MalformedConditions) {
    // The messages end in a line feed of their own and the check adds another. The last two rows
    // show that brackets and ! operators both count towards the nesting limit, which stops deep
    // recursion with a normal error.
    struct Case {
        std::string text, message;
    } cases[] = {
        {"#if (1\n", "unclosed bracket condition\n"},
        {"#if defined(ONE\n", "unclosed defined condition\n"},
        {"#if 1 ==\n", "unexpected end-of-line\n"},
        {"#if   \n", "unexpected end-of-line\n"},
        {"#if " + std::string(1000, '(') + "1" + std::string(1000, ')') + "\n", "condition nested too deeply\n"},
        {"#if " + std::string(5000, '!') + "1\n", "condition nested too deeply\n"},
    };
    for (const auto &c : cases) {
        LexResult r = LexAll(c.text + "after");
        EXPECT_EQ(r.tokens, (Toks{"ABORT", "N:after"})) << c.text.substr(0, 20);
        EXPECT_EQ(r.err, "test.qc:1: error: " + c.message + "\n") << c.text.substr(0, 20);
    }
    // A hundred nested brackets must still be accepted, so the nesting limit may not be lowered
    // beneath that.
    LexResult r = LexAll("#if " + std::string(100, '(') + "1" + std::string(100, ')') + "\nok\n#endif\n");
    EXPECT_EQ(r.tokens, (Toks{"N:ok"}));
}

TEST_F(DirectivesTest, IfdefAndIfndef) {
    KETL_PR_DefineName("HAVE", "");
    // HAVE has an empty value, so these directives test whether a name is defined, not what it is
    // worth. In the fourth row the inner #if, #else and #endif are only counted while skipping;
    // the outer #else then starts the compiled part, giving e and z. Blanks before and after the #
    // do not hide a directive in skipped text.
    struct Case {
        const char *text;
        Toks tokens;
    } cases[] = {
        {"#ifdef HAVE\na\n#endif\nz", {"N:a", "N:z"}},
        {"#ifdef MISSING\na\n#endif\nz", {"N:z"}},
        {"#ifndef MISSING\na\n#else\nb\n#endif\nz", {"N:a", "N:z"}},
        // Skipped up to the matching endif: nested blocks and their else are counted.
        {"#ifndef HAVE\na\n#if 1\nb\n#else\nc\n#endif\nd\n#else\ne\n#endif\nz", {"N:e", "N:z"}},
        {"#ifndef HAVE\n  # ifdef X\n#  else\n#endif\n#elifdef HAVE\nf\n#endif\nz", {"N:f", "N:z"}},
        {"#ifdef MISSING\n#elifndef MISSING\ng\n#endif\nz", {"N:g", "N:z"}},
        {"#ifdef MISSING\n#elifndef HAVE\ng\n#else\nh\n#endif\nz", {"N:h", "N:z"}},
    };
    for (const auto &c : cases) {
        LexResult r = LexAll(c.text);
        EXPECT_EQ(r.tokens, c.tokens) << c.text;
        EXPECT_EQ(r.err, "") << c.text;
        EXPECT_EQ(ketl_ifdepth, 0) << c.text;
    }
}

TEST_F(DirectivesTest, TakenBranchSkipsElifAndElse) {
    // In the first block a is taken, so the #elif is passed over although its condition is true.
    // In the second, #if 0 fails, 2 > 1 holds and gives d, and the true #elif 1 after it no longer
    // counts.
    LexResult r = LexAll("#if 1\na\n#elif 1\nb\n#else\nc\n#endif\n#if 0\n#elif 2 > 1\nd\n#elif 1\ne\n#endif\nz");
    EXPECT_EQ(r.tokens, (Toks{"N:a", "N:d", "N:z"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ketl_ifdepth, 0);
}

TEST_F(DirectivesTest, SkippingRespectsStringsAndComments) {
    LexResult r = LexAll("#if 0\nx = \"/*\";\n#endif\ny\n#if 0\n/* a comment\n#endif\n */\n#endif\nz\n");
    EXPECT_EQ(r.tokens, (Toks{"N:y", "N:z"}));
    EXPECT_EQ(r.err, "");
    // Lines inside the skipped text, comments included, are counted.
    Begin("y\n#if 0\n/* a\n#endif\n */\n#endif\nz\n");
    // Begin has already read y, so this single call crosses the whole skipped block to reach z.
    KETL_PR_Lex();
    EXPECT_STREQ(pr_token, "z");
    EXPECT_EQ(pr_token_line, 7);
}

TEST_F(DirectivesTest, UnbalancedConditions) {
    struct Case {
        std::string text, err;
    } cases[] = {
        {"a\n#if 0\nb\n#if 1\n#endif\n", "test.qc:2: error: #if with no endif\n"},
        {"#ifdef X\n#elif 0\n", "test.qc:1: error: #if with no endif\n"},
        {"#if 1\n#else\nb\n", "test.qc:2: error: #if with no endif\n"},
        {"#else\nz", "test.qc:1: error: #else outside of #if\n\n"},
        {"#elif 1\nz", "test.qc:1: error: #else outside of #if\n\n"},
        {"#if 0\n#elif(1)\nz", "test.qc:2: error: malformed #elif\n\n"},
    };
    for (const auto &c : cases) {
        // Each row has to start with no block open: the #else and #elif rows expect the "outside
        // of #if" error, and a row that aborted may have left a block counted.
        ketl_ifdepth = 0;
        LexResult r = LexAll(c.text);
        EXPECT_NE(std::find(r.tokens.begin(), r.tokens.end(), "ABORT"), r.tokens.end()) << c.text;
        EXPECT_EQ(r.err, c.err) << c.text;
    }
}

TEST_F(DirectivesTest, OpenCompiledBlockIsNoError) {
    // Reaching the end of the text is an error only while skipping. Here the open branch is being
    // compiled, so nothing is reported and the depth of 1 simply remains.
    LexResult r = LexAll("#if 1\na\n");
    EXPECT_EQ(r.tokens, (Toks{"N:a"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ketl_ifdepth, 1);
}

TEST_F(DirectivesTest, EndifWithoutAnOpenBlockIsAnError) {
    LexResult r = LexAll("#endif\na");
    EXPECT_EQ(r.tokens, (Toks{"ABORT", "N:a"}));
    EXPECT_EQ(r.err, "test.qc:1: error: unmatched #endif\n");
    // The depth is set by hand to stand for two open blocks. One #endif takes off exactly one,
    // leaving 1, and the trailing comment passes the rest-of-line check.
    ketl_ifdepth = 2;
    r = LexAll("#endif // fine\nb");
    EXPECT_EQ(r.tokens, (Toks{"N:b"}));
    EXPECT_EQ(ketl_ifdepth, 1);
}

TEST_F(DirectivesTest, TrailingTokensAreReportedOnce) {
    // Four stray tokens follow X, yet there is one error. It is a plain report without an abort,
    // so no ABORT appears, and it comes after the directive's own warning because the rest of the
    // line is checked last.
    LexResult r = LexAll("#undef X junk \"more\" and more\na");
    EXPECT_EQ(r.tokens, (Toks{"N:a"}));
    EXPECT_EQ(r.err,
              "test.qc:1: warning: Precompiler constant X was not defined\n"
              "test.qc:1: error: unexpected tokens at end of line\n");
}

TEST_F(DirectivesTest, UndefRemovesAMacro) {
    KETL_PR_DefineName("GONE", "1");
    LexResult r = LexAll("#undef  GONE\na");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(KETL_PR_CheckCompConstDefined("GONE"), nullptr);
}

TEST_F(DirectivesTest, EofEndsTheCurrentText) {
    EXPECT_EQ(Tokens("a\n  #eof\nb c"), (Toks{"N:a"}));
}

TEST_F(DirectivesTest, PackageEndsTheTextAfterItsLine) {
    LexResult r = LexAll("a\n#package stray\nb");
    EXPECT_EQ(r.tokens, (Toks{"N:a"}));
    EXPECT_EQ(r.err, "test.qc:2: error: unexpected tokens at end of line\n");
}

TEST_F(DirectivesTest, DiagnosticDirectives) {
    // The directive's text stops at the first control character, so the tab cuts off "not shown"
    // and the carriage return is left out. Blanks after the word are kept, which gives three
    // before "bad thing". #error aborts the line, whereas #warning and #message let lexing carry
    // on.
    struct Case {
        std::string text;
        Toks tokens;
        std::string err;
    } cases[] = {
        {"#error  bad thing\tnot shown\nx", {"ABORT", "N:x"}, "test.qc:1: error: #Error:   bad thing\n"},
        {"#warning careful\r\nx", {"N:x"}, "test.qc:1: warning K100: #warning:  careful\n"},
        {"\n#message hello there\nx", {"N:x"}, "test.qc:2: #message:  hello there\n"},
    };
    for (const auto &c : cases) {
        LexResult r = LexAll(c.text);
        EXPECT_EQ(r.tokens, c.tokens) << c.text;
        EXPECT_EQ(r.err, c.err) << c.text;
    }
    flag_msvcstyle = 1;
    EXPECT_EQ(LexAll("#message  m\n").err, "test.qc(1) : #message:   m\n");
    flag_msvcstyle = 0;
}

TEST_F(DirectivesTest, DirectiveTextsAreCutAt1023Characters) {
    LexResult r = LexAll("#warning" + std::string(2000, 'w') + "\nx");
    EXPECT_EQ(r.tokens, (Toks{"N:x"}));
    // The directive's text buffer holds 1023 characters; the message shows them all.
    EXPECT_NE(r.err.find("#warning: " + std::string(1023, 'w') + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(std::string(1024, 'w')), std::string::npos) << "the directive text is bounded";
    r = LexAll("#copyright " + std::string(2000, 'c') + "\n");
    // The buffer takes 1023 characters after the word, the first of which is the blank. Dropping
    // that blank leaves 1022 of the letter c.
    EXPECT_EQ(strlen(KETL_copyright), 1022u);
}

TEST_F(DirectivesTest, StateDirectives) {
    // #pack3 fills slot 2, the number less one, and #pack0 goes to slot 0. Leading blanks and tabs
    // are dropped from these texts, but the trailing blank after Someone is kept.
    LexResult r = LexAll("#copyright  (c) Someone \n#forcecrc 4321\n#packid 77\n#pack Base.pak\n"
                         "#pack3\tthird.pak\n#pack0 first\n");
    EXPECT_EQ(r.err, "");
    EXPECT_STREQ(KETL_copyright, "(c) Someone ");
    EXPECT_EQ(ForcedCRC, 4321u);
    EXPECT_EQ(KETL_packid, 77);
    EXPECT_STREQ(KETL_Packname[0], "first");
    EXPECT_STREQ(KETL_Packname[2], "third.pak");

    // A number that wraps around to a negative value is refused as well.
    r = LexAll("#pack6 x\n#pack5 " + std::string(200, 'p') + "\n#pack3000000000 y\n");
    // #pack5 is the last number accepted; the lines on either side of it abort. In 32 bits
    // 3000000000 becomes 3000000000 - 4294967296 = -1294967296, so checking the upper bound alone
    // would let it through as a slot index.
    EXPECT_EQ(r.tokens, (Toks{"ABORT", "ABORT"}));
    EXPECT_EQ(r.err, "test.qc:1: error: No more than 5 packs are allowed\n"
                     "test.qc:3: error: No more than 5 packs are allowed\n");
    // The 200 characters are cut to 127 without a message, and #pack5 lands in the last slot,
    // index 4.
    EXPECT_EQ(strlen(KETL_Packname[4]), 127u);
}

TEST_F(DirectivesTest, OutputNamesTheOutputFileBesideTheUnit) {
    // The message repeats the name as written, while destfile gets it joined to the directory of
    // compilingfile, src/.
    LexResult r = LexAll("#output \"../out.dat\"\n");
    EXPECT_EQ(r.err, "Outputfile: ../out.dat\n");
    EXPECT_STREQ(destfile, "src/../out.dat");
    // With this set, as for an output file already chosen explicitly, #output neither changes
    // destfile nor prints anything.
    destfile_explicit = 1;
    r = LexAll("#output \"other.dat\"\n");
    EXPECT_EQ(r.err, "");
    EXPECT_STREQ(destfile, "src/../out.dat");
}

// ---- pragmas

TEST_F(DirectivesTest, PragmasThatSetState) {
    LexResult r = LexAll(
        "#pragma compress 1\n#pragma forcecrc   99\n#pragma framerate 12.5\n"
        "#pragma noref 1\n#pragma nosave 2\n#pragma defaultstatic 0\n"
        "#pragma COPYRIGHT \"quoted \"inner\" text\" tail\n#pragma Once\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(compressoutput, 1);
    EXPECT_EQ(ForcedCRC, 99u);
    EXPECT_FLOAT_EQ(ketl_framerate, 12.5f);
    EXPECT_EQ(defaultnoref, 1);
    EXPECT_EQ(defaultnosave, 1);
    EXPECT_EQ(defaultstatic, 0);
    EXPECT_STREQ(KETL_copyright, "quoted \"inner\" text");
    ASSERT_NE(ketlincludeonced, nullptr);
    EXPECT_STREQ(ketlincludeonced->filename, "src/test.qc");

    LexResult neg = LexAll("#pragma framerate -3\n#pragma copyright plain text\n");
    EXPECT_EQ(ketl_framerate, 0.0f);
    EXPECT_STREQ(KETL_copyright, "plain text");
    compressoutput = defaultnoref = defaultnosave = 0;
}

TEST_F(DirectivesTest, PragmaCopyrightTooLongIsCut) {
    // The 1100 characters are cut to 1023 with a warning and no abort; the opening quote does not
    // use up any of that room.
    LexResult r = LexAll("#pragma copyright \"" + std::string(1100, 'c') + "\"\n");
    EXPECT_EQ(r.err, "test.qc:1: warning: Copyright message is too long\n\n");
    EXPECT_EQ(strlen(KETL_copyright), 1023u);
}

TEST_F(DirectivesTest, PragmaFileAndLineRenameThePosition) {
    Begin("#pragma file(other.qc)\n#pragma line(0x10)\nname");
    EXPECT_STREQ(s_filen, "other.qc");
    EXPECT_EQ(pr_source_line, 16);
    EXPECT_EQ(pr_token_line, 16);
    EXPECT_EQ(std::string(strings + s_filed), "other.qc");

    Begin("#pragma line 010\n\nname");
    EXPECT_EQ(pr_token_line, 9);

    // With this option on, the name is not stored in strings: s_filed is 0, and optres_filenames
    // grows by the bytes saved, 8 for plain.qc plus 1 for the terminator.
    opt_filenames = 1;
    int saved = optres_filenames;
    Begin("#pragma file plain.qc\nx");
    EXPECT_STREQ(s_filen, "plain.qc");
    EXPECT_EQ(s_filed, 0);
    EXPECT_EQ(optres_filenames - saved, 9);    // the name and its terminator
    opt_filenames = 0;

    flag_nopragmafileline = 1;
    s_filen = "test.qc";
    Begin("#pragma file(x.qc)\n#pragma line(100)\ny");
    EXPECT_STREQ(s_filen, "test.qc");
    EXPECT_EQ(pr_token_line, 3);
    flag_nopragmafileline = 0;
}

TEST_F(DirectivesTest, PragmaWarningSetsActions) {
    ketlwarningaction[WARN_WARNINGDIRECTIVE] = ketlwarningaction[WARN_BADPRAGMA] = 1;
    LexResult r = LexAll("#pragma warning disable K100 K120\n#warning quiet\n#pragma bogus\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ketlwarningaction[WARN_WARNINGDIRECTIVE], 0);
    EXPECT_EQ(ketlwarningaction[WARN_BADPRAGMA], 0);

    // Toggling takes an action of 2 to 1 and leaves 0 at 0, so a disabled warning is not switched
    // on by it. K120 starts at 1, is toggled twice and ends at 1 again.
    ketlwarningaction[WARN_WARNINGDIRECTIVE] = 2;
    ketlwarningaction[WARN_BADPRAGMA] = 1;
    r = LexAll("#pragma warning toggle K100 K120\n#pragma warning toggle K120\n");
    EXPECT_EQ(ketlwarningaction[WARN_WARNINGDIRECTIVE], 1);
    EXPECT_EQ(ketlwarningaction[WARN_BADPRAGMA], 1);
    ketlwarningaction[WARN_WARNINGDIRECTIVE] = 0;
    r = LexAll("#pragma warning toggle K100\n");
    EXPECT_EQ(ketlwarningaction[WARN_WARNINGDIRECTIVE], 0);

    r = LexAll("#pragma warning error K100\n#warning loud\n#pragma warning on K100\n");
    EXPECT_EQ(r.err, "test.qc:2: werror K100: #warning:  loud\n");
    EXPECT_EQ(ketlwarningaction[WARN_WARNINGDIRECTIVE], 1);

    // Both complaints are themselves K120 warnings, so they appear only because its action is
    // still 1 at this point.
    r = LexAll("#pragma warning sometimes K100\n#pragma warning off nosuch\n");
    EXPECT_EQ(r.err,
              "test.qc:1: warning K120: warning state not recognised\n"
              "test.qc:2: warning K120: warning id not recognised\n");
}

TEST_F(DirectivesTest, PragmaOptimiseLevels) {
    ketl_nopragmaoptimise = 0;
    LexResult r = LexAll("#pragma optimise 2\n");
    EXPECT_EQ(r.err, "");
    // The table ends at the entry whose enabled pointer is null. Setting a level decides each
    // option afresh: those up to that level go on and the others off.
    for (optimisations_t *o = optimisations; o->enabled; o++)
        EXPECT_EQ(*o->enabled, o->optimisationlevel <= 2 ? 1 : 0) << o->fullname;

    // Neither line may disturb the options, so the loop below expects the very state that level 2
    // left behind.
    r = LexAll("#pragma optimize 3\n#pragma optimise ADDON\n");
    for (optimisations_t *o = optimisations; o->enabled; o++)
        EXPECT_EQ(*o->enabled, o->optimisationlevel <= 2 ? 1 : 0) << o->fullname;

    // An option can be named by its short letter, and a no- prefix turns it off: no-t clears
    // opt_assignments.
    r = LexAll("#pragma optimise no-t\n#pragma optimise strip_functions\n#pragma optimise nothing\n");
    EXPECT_EQ(opt_assignments, 0);
    EXPECT_EQ(opt_stripfunctions, 1);
    EXPECT_EQ(r.err, "test.qc:3: warning K120: pragma optimise: nothing unsupported\n");

    static KETL_function body{};
    body.name = "think";
    pr_scope = &body;
    r = LexAll("#pragma optimise 0\n");
    EXPECT_EQ(r.err, "in function think (line 0),\ntest.qc:1: warning K120: pragma optimise: unable to change optimisation options mid-function\n");
    pr_scope = nullptr;
}

TEST_F(DirectivesTest, PragmaOptimiseDoesNotOverrideTheCommandLine) {
    ketl_nopragmaoptimise = 1;
    opt_assignments = 1;
    opt_stripfunctions = 0;
    opt_vectorcalls = 1;
    // With the override set, the level and the switching off are both refused and opt_assignments
    // stays 1. Asking for t, which is already on, gives no message. The mutator line still takes
    // effect and turns vectorcalls off.
    LexResult r = LexAll("#pragma optimise 0\n#pragma optimise no-assignments\n#pragma optimise t\n"
                         "#pragma optimise mutator\n");
    EXPECT_EQ(opt_assignments, 1);
    EXPECT_EQ(opt_vectorcalls, 0);
    EXPECT_EQ(r.err,
              "test.qc:1: warning K120: pragma optimise 0: overriden by commandline\n"
              "test.qc:2: warning K120: pragma optimise assignments: overriden by commandline\n"
              "test.qc:4: warning Z309: pragma optimise mutator: disabling vectorcalls\n");
    ketl_nopragmaoptimise = 0;
}

TEST_F(DirectivesTest, PragmaFlagAndKeyword) {
    flag_laxcasts = 0;
    keyword_typedef = 1;
    LexResult r = LexAll("#pragma flag enable lax msvcstyle\n#pragma keyword off TYPEDEF\n"
                         "#pragma flag on acc nosuch\n#pragma flag maybe lax\n");
    EXPECT_EQ(flag_laxcasts, 1);
    EXPECT_EQ(keyword_typedef, 0);
    EXPECT_EQ(flag_acc, 0);
    EXPECT_EQ(r.err,
              "test.qc(3) : warning K120: Cannot enable/disable keyword/flag via a pragma\n"
              "test.qc(3) : warning K120: keyword/flag nosuch not recognised\n"
              "test.qc(4) : warning K120: compiler flag state not recognised\n");
    flag_msvcstyle = flag_laxcasts = 0;
    keyword_typedef = 1;
}

TEST_F(DirectivesTest, PragmaFlagCpriorityResortsOperators) {
    flag_cpriority = 0;
    // Changing the flag alone is not enough: priority_class has to be rebuilt with it in both
    // directions, so entry 16 goes to 13 and then back to 7.
    LexAll("#pragma flag enable cpriority\n");
    EXPECT_EQ(flag_cpriority, 1);
    EXPECT_EQ(priority_class[16], 13);
    LexAll("#pragma flag disable cpriority\n");
    EXPECT_EQ(priority_class[16], 7);
}

TEST_F(DirectivesTest, PragmaTargetAndOpcode) {
    LexResult r = LexAll("#pragma TARGET hexen2\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ketl_targetformat, TARGET_HEXEN2);
    r = LexAll("#pragma target nowhere\n#pragma opcode enable NOSUCH\n#pragma opcode sideways X\n");
    EXPECT_EQ(r.err,
              "test.qc:1: warning: Unknown target 'nowhere'. Ignored.\n"
              "Valid targets are: ID, HEXEN2, ZARN, ZARNH2, KK7, DP(patched)\n"
              "test.qc:2: warning K120: opcode NOSUCH not recognised\n"
              "test.qc:3: warning K120: opcode state not recognised\n");
    KETL_OPCodeSetTarget(TARGET_STANDARD, 0);
}

TEST_F(DirectivesTest, PragmaSourcefileAndProgsDat) {
    // The source list and its count are process-wide, so both are saved and restored at the end.
    // The count is zeroed in between to make the two names land in slots 0 and 1.
    int saved = numsourcefiles;
    char savedlist[KETL_MAX_SOURCEFILES][1024];
    memcpy(savedlist, sourcefileslist, sizeof(savedlist));
    numsourcefiles = 0;
    // PROGS_SRC is accepted silently. The second progs_dat names the file already set and prints
    // nothing, so one Outputfile line is expected; here it shows the joined path, unlike the
    // message of #output.
    LexResult r = LexAll("#pragma sourcefile one.src two.src\n#pragma PROGS_SRC whatever\n"
                         "#pragma PROGS_DAT ../game.dat\n#pragma progs_dat ../game.dat\n");
    EXPECT_EQ(numsourcefiles, 2);
    EXPECT_STREQ(sourcefileslist[1], "two.src");
    EXPECT_STREQ(destfile, "src/../game.dat");
    EXPECT_EQ(r.err, "Outputfile: src/../game.dat\n");
    numsourcefiles = saved;
    memcpy(sourcefileslist, savedlist, sizeof(savedlist));
}

TEST_F(DirectivesTest, PragmaAutoproto) {
    autoprototype = autoprototyped = 0;
    numpr_globals = 28;
    LexAll("#pragma autoproto\n");
    EXPECT_EQ(autoprototype, 1);
    LexAll("#pragma autoproto 0\n");
    EXPECT_EQ(autoprototype, 0);
    numpr_globals = 40;
    LexResult r = LexAll("#pragma autoproto 1\n");
    EXPECT_EQ(autoprototype, 0);
    EXPECT_EQ(r.err, "test.qc:1: warning K120: #pragma autoproto must appear before any definitions\n");
    autoprototyped = 1;
    EXPECT_EQ(LexAll("#pragma autoproto 1\n").err, "");
    autoprototyped = 0;
    numpr_globals = 0;
}

TEST_F(DirectivesTest, UnknownPragmaWarns) {
    LexResult r = LexAll("#pragma\tmystery(1, 2) x\n#pragma\na");
    EXPECT_EQ(r.tokens, (Toks{"N:a"}));
    EXPECT_EQ(r.err,
              "test.qc:1: warning K120: Unknown pragma 'mystery'\n"
              "test.qc:2: warning K120: Unknown pragma ''\n");
}

TEST_F(DirectivesTest, DontCompileThisFileStillRunsDirectives) {
    LexResult r = LexAll("a\n#pragma DONT_COMPILE_THIS_FILE\nb c\n#define LATER 5\n#message seen\nd");
    EXPECT_EQ(r.tokens, (Toks{"N:a"}));
    EXPECT_EQ(r.err, "test.qc:5: #message:  seen\n");
    ASSERT_NE(KETL_PR_CheckCompConstDefined("LATER"), nullptr);

    // Comments are skipped as white space: directive lines inside them do not run.
    r = LexAll("#pragma DONT_COMPILE_THIS_FILE\nx /* y\n#define HIDDEN_A 1\n*/ z\n/*\n#define HIDDEN_B 1\n*/\n"
               "// #define HIDDEN_C 1\n  #define SHOWN 1\n#message at\n");
    EXPECT_EQ(r.tokens, (Toks{}));
    EXPECT_EQ(r.err, "test.qc:10: #message:  at\n");
    EXPECT_EQ(KETL_PR_CheckCompConstDefined("HIDDEN_A"), nullptr);
    EXPECT_EQ(KETL_PR_CheckCompConstDefined("HIDDEN_B"), nullptr);
    EXPECT_EQ(KETL_PR_CheckCompConstDefined("HIDDEN_C"), nullptr);
    EXPECT_NE(KETL_PR_CheckCompConstDefined("SHOWN"), nullptr);
}

// ---- includes

class IncludeTest : public DirectivesTest {
protected:
    // A root text lexed as the unit dir/root.qc.
    LexResult LexRoot(const std::string &text) {
        // compilingfile and s_filen point into root's own storage, so root is a member that
        // outlives the call and must not be changed while they are in use. Messages in these tests
        // therefore show the full path. Clearing currentchunk lets a second call in one test start
        // afresh after a run that ended in FATAL.
        root = dir.file("root.qc");
        compilingfile = root.c_str();
        s_filen = compilingfile;
        currentchunk = nullptr;
        return LexAll(text);
    }
    TempDir dir;
    std::string root;
};

TEST_F(IncludeTest, SearchOrderIsParentThenDirectoriesInSlotOrder) {
    dir.write("here.qh", "parent");
    dir.write("one/here.qh", "one");
    dir.write("two/both.qh", "two");
    dir.write("three/both.qh", "three");
    dir.write("three/only.qh", "three_only");
    // Nothing is written to this directory; the search has to pass over a slot without a match and
    // go on to the next.
    KETL_PR_AddIncludePath(dir.file("empty").c_str());
    KETL_PR_AddIncludePath(dir.file("one").c_str());
    KETL_PR_AddIncludePath(dir.file("two").c_str());
    KETL_PR_AddIncludePath(dir.file("three").c_str());
    LexResult r = LexRoot("#include \"here.qh\"\n#include <both.qh>\n#include \"only.qh\"\nend");
    EXPECT_EQ(r.tokens, (Toks{"N:parent", "N:two", "N:three_only", "N:end"}));
    EXPECT_EQ(r.err, "");
}

TEST_F(IncludeTest, NamesResolveAgainstTheUnitAlsoInNestedIncludes) {
    // inner.qh exists both beside outer.qh and beside the root. The root's copy is used, because
    // names are joined to the unit's directory and not to that of the including file.
    dir.write("a/outer.qh", "#include \"inner.qh\"\nouter");
    dir.write("inner.qh", "unit_level");
    dir.write("a/inner.qh", "beside_outer");
    LexResult r = LexRoot("#include \"a/outer.qh\"\n");
    EXPECT_EQ(r.tokens, (Toks{"N:unit_level", "N:outer"}));
}

TEST_F(IncludeTest, IncludedTextRestoresThePositionWhenDone) {
    // The included text has no final line feed, yet second must come through as a token of its own
    // and not run into b.
    dir.write("inc.qh", "first\nsecond");
    LexResult r = LexRoot("a\n#include \"inc.qh\" // comment\nb");
    EXPECT_EQ(r.tokens, (Toks{"N:a", "N:first", "N:second", "N:b"}));
    EXPECT_EQ(pr_source_line, 3);
    EXPECT_EQ(std::string(s_filen), root);
}

TEST_F(IncludeTest, DirectiveOnTheFirstLineOfAnIncludedFileRuns) {
    dir.write("first.qh", "#message from the top\nx\n");
    LexResult r = LexRoot("#include \"first.qh\"\n");
    EXPECT_EQ(r.tokens, (Toks{"N:x"}));
    EXPECT_EQ(r.err, dir.file("first.qh") + ":1: #message:  from the top\n");
}

TEST_F(IncludeTest, MissingFileIsFatal) {
    // Unlike an ABORT, a FATAL ends the run, so x is not lexed.
    LexResult r = LexRoot("#include \"nothere.qh\"\nx");
    EXPECT_EQ(r.tokens, (Toks{"FATAL"}));
    EXPECT_EQ(r.err, "\n************ ERROR ************\nCouldn't open file nothere.qh\n");
}

TEST_F(IncludeTest, EmptyNameIncludesNothing) {
    EXPECT_EQ(LexRoot("#include \"\"\nx").tokens, (Toks{"N:x"}));
}

TEST_F(IncludeTest, OncePragmaKeepsAFileFromBeingReadAgain) {
    dir.write("once.qh", "// guarded\n#pragma once\nguarded\n");
    dir.write("twice.qh", "plain\n");
    LexResult r = LexRoot("#include \"once.qh\"\n#include \"once.qh\"\n#include \"twice.qh\"\n"
                          "#include \"twice.qh\"\n");
    EXPECT_EQ(r.tokens, (Toks{"N:guarded", "N:plain", "N:plain"}));
    EXPECT_EQ(r.err, "");
}

TEST_F(IncludeTest, SelfIncludeWithOnceStops) {
    // The file has to be on the once list while it is still being read, as the inner include comes
    // before its end.
    dir.write("self.qh", "#pragma once\nme\n#include \"self.qh\"\n");
    EXPECT_EQ(LexRoot("#include \"self.qh\"\n").tokens, (Toks{"N:me"}));
}

TEST_F(IncludeTest, SelfIncludeWithoutOnceHitsTheDepthLimit) {
    dir.write("loop.qh", "#include \"loop.qh\"\n");
    LexResult r = LexRoot("#include \"loop.qh\"\n");
    EXPECT_EQ(r.tokens, (Toks{"FATAL"}));
    EXPECT_EQ(r.err, "\n************ ERROR ************\nIncludes nested more than 64 deep at " +
                         dir.file("loop.qh") + "\n");

    dir.write("late.qh", "x\n#include \"late.qh\"\n#include \"late.qh\"\n");
    r = LexRoot("#include \"late.qh\"\n");
    ASSERT_FALSE(r.tokens.empty());
    EXPECT_EQ(r.tokens.back(), "FATAL");
    EXPECT_EQ(r.tokens.size(), 65u);
}

TEST_F(IncludeTest, BadIncludeNames) {
    struct Case {
        std::string text, err;
    } cases[] = {
        {"#include name.qh\nx", "error: Not a string literal (on a #include)\n"},
        {"#include \"open.qh\nx", "error: #include continued over line boundry\n\n"},
        {"#include <open.qh", "error: #include continued over line boundry\n\n"},
    };
    for (const auto &c : cases) {
        LexResult r = LexRoot(c.text);
        ASSERT_FALSE(r.tokens.empty());
        EXPECT_EQ(r.tokens[0], "ABORT") << c.text;
        EXPECT_EQ(r.err, root + ":1: " + c.err) << c.text;
    }
    // The name shares the 1023 character limit of the raw string reader, and going over it is
    // fatal, while the malformed names above just abort.
    LexResult r = LexRoot("#include \"" + std::string(1100, 'n') + "\"\n");
    EXPECT_EQ(r.tokens, (Toks{"FATAL"}));
    EXPECT_EQ(r.err, "\n************ ERROR ************\ntoken exceeds 1023 chars\n");
}

TEST_F(IncludeTest, IncludeAfterErrorsAbandonsTheUnit) {
    dir.write("inc.qh", "included\n");
    // An error already on record makes the include refuse to run. This ABORT abandons the whole
    // unit, so after is not lexed.
    pr_error_count = 1;
    LexResult r = LexRoot("#include \"inc.qh\"\nafter");
    EXPECT_EQ(r.tokens, (Toks{"ABORT"}));
    EXPECT_EQ(r.err, root + ":1: error: #include skipped after earlier errors\n");
}

TEST_F(IncludeTest, IncludeListCompilesEachEntryAsAUnit) {
    dir.write("one.qc", "#define FROM_ONE 1\n");
    dir.write("sub/two.qc", "// nothing but a comment\n#define FROM_TWO 2\n");
    // Entries are separated by white space, and blank lines and carriage returns are harmless.
    // Macros defined in one entry remain defined afterwards.
    LexResult r = LexRoot("#includelist\n  one.qc\n\n sub/two.qc\r\n#endlist\nafter");
    EXPECT_EQ(r.tokens, (Toks{"N:after"}));
    EXPECT_EQ(r.err, "including " + dir.file("one.qc") + "\nincluding " + dir.file("sub/two.qc") + "\n");
    EXPECT_NE(KETL_PR_CheckCompConstDefined("FROM_ONE"), nullptr);
    EXPECT_NE(KETL_PR_CheckCompConstDefined("FROM_TWO"), nullptr);
    EXPECT_EQ(pr_source_line, 6);
    EXPECT_EQ(std::string(s_filen), root);
    // This compares addresses, not text: the original pointer must be back in place, since each
    // entry was compiled under a path of its own.
    EXPECT_EQ(compilingfile, root.c_str());
}

TEST_F(IncludeTest, IncludeListMessagesFollowVerbosityAndPrototyping) {
    dir.write("one.qc", "\n");
    autoprototype = 1;
    EXPECT_EQ(LexRoot("#includelist\none.qc\n#endlist\n").err,
              "prototyping include " + dir.file("one.qc") + "\n");
    autoprototype = 0;
    verbose = -1;
    EXPECT_EQ(LexRoot("#includelist\none.qc\n#endlist\n").err, "");
    verbose = 0;
}

TEST_F(IncludeTest, IncludeListProblems) {
    // Entries are compiled as they are read, so the missing file is hit before the missing
    // #endlist can be noticed.
    LexResult r = LexRoot("#includelist\nnever_closed.qc");
    EXPECT_EQ(r.tokens, (Toks{"FATAL"}));
    EXPECT_EQ(r.err, "\n************ ERROR ************\nCouldn't open file never_closed.qc\n");

    r = LexRoot("#includelist\n");
    EXPECT_EQ(r.tokens, (Toks{"FATAL"}));
    EXPECT_EQ(r.err, "\n************ ERROR ************\neof in includelist\n");

    dir.write("ok.qc", "\n");
    // A character that starts no word is skipped and counted as a line.
    r = LexRoot("#includelist\nok.qc (;) #endlist junk\nx");
    EXPECT_EQ(r.tokens, (Toks{"N:x"}));
    EXPECT_EQ(r.err, "including " + dir.file("ok.qc") + "\n" + root + ":5: error: unexpected tokens at end of line\n");

    // Trailing tokens are an error, so the list is not compiled.
    r = LexRoot("#includelist stray\nok.qc\n#endlist\n");
    EXPECT_EQ(r.err, root + ":1: error: unexpected tokens at end of line\n" + root +
                         ":2: error: #includelist skipped after earlier errors\n");

}

TEST_F(IncludeTest, IncludeListUnitThatIncludesItselfHitsTheDepthLimit) {
    dir.write("me.qc", "#includelist\nme.qc\n#endlist\n");
    LexResult r = LexRoot("#includelist\nme.qc\n#endlist\n");
    EXPECT_EQ(r.tokens, (Toks{"FATAL"}));
    EXPECT_NE(r.err.find("Includes nested more than 64 deep at " + dir.file("me.qc")), std::string::npos);
    // The line is printed once for each unit that is opened, so 64 of them come before the fatal
    // error at the next level.
    EXPECT_EQ(ketltest::CountOf(r.err, "including "), 64);
}

TEST_F(IncludeTest, OnceListIsEmptiedWithTheProcessor) {
    dir.write("once.qh", "#pragma once\nonce\n");
    LexRoot("#include \"once.qh\"\n");
    // Closing the processor empties the once list, so the same path is read in full again by the
    // next run.
    KETL_PR_CloseProcessor();
    EXPECT_EQ(ketlincludeonced, nullptr);
    EXPECT_EQ(LexRoot("#include \"once.qh\"\n").tokens, (Toks{"N:once"}));
}

TEST_F(IncludeTest, DatafileEmbedsAFile) {
    dir.write("data.txt", "payload");
    std::string path = dir.file("data.txt");
    // Cleared first so that a non-null pointer below can only come from this directive.
    ketl_sourcefile = nullptr;
    // The words after the name are ignored without an error, unlike the trailing tokens of other
    // directives.
    LexResult r = LexRoot("#datafile \"" + path + "\" ignored words\nx");
    EXPECT_EQ(r.tokens, (Toks{"N:x"}));
    EXPECT_EQ(r.err, "Including datafile: " + path + "\n");
    ASSERT_NE(ketl_sourcefile, nullptr);
    EXPECT_EQ(ketl_sourcefile->fileisdata, 1);
    EXPECT_EQ(std::string(ketl_sourcefile->file, (size_t)ketl_sourcefile->size), "payload");
    ketl_sourcefile = nullptr;
}

TEST_F(IncludeTest, PragmaIncludedirJoinsToTheUnit) {
    dir.write("lib/x.qh", "from_lib");
    LexResult r = LexRoot("#pragma includedir lib\n#include \"x.qh\"\n");
    EXPECT_EQ(r.tokens, (Toks{"N:from_lib"}));
    // The directory is joined to that of the unit and given a closing slash, so a file name can be
    // appended to the slot directly.
    EXPECT_STREQ(ketlincludedir[0], (dir.file("lib") + "/").c_str());
}

}  // namespace
