// Lexer core: names, punctuation, white space, comments and line counting,
// comment capture, frame macros, explicit macro uses, include chunks, the
// token interface and bad input.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "lexfixture.h"

namespace {

using ketltest::DescribeToken;
using ketltest::LexResult;
using ketltest::Toks;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Feeds short texts to the lexer and checks the tokens, the messages on stderr and the global
// lexer state such as pr_token, pr_file_p and pr_source_line. Tokens() and LexAll() run a whole
// text and give one description per token, with "ABORT" or "FATAL" standing where lexing was
// broken off. Begin() instead makes the first token current, and the test then steps on with
// KETL_PR_Lex() or with the check, expect and parse functions. Frame macros, flags and the current
// file name are globals too, so tests that run several texts must reset what an earlier text left
// behind.
class LexTest : public ketltest::LexTestBase {};

// ---- names and punctuation

TEST_F(LexTest, NamesAndPunctuationSplitAsSpecified) {
    struct Case {
        // A number is described by its text, "=" and its value, so ".5" is expected as "F:.5=0.5".
        // A "-" directly ahead of a digit belongs to the number: "a-1" is two tokens, "a - 1" is
        // three.
        std::string text;
        Toks tokens;
    } cases[] = {
        {"a-1", {"N:a", "F:-1=-1"}},
        {"a - 1", {"N:a", "P:-", "F:1=1"}},
        {"x .5", {"N:x", "F:.5=0.5"}},
        {"1..2", {"F:1=1", "P:..", "F:2=2"}},
        {"a_b9 _c Z", {"N:a_b9", "N:_c", "N:Z"}},
        {"caf\xc3\xa9 \xe2\x82\xac", {"N:caf\xc3\xa9", "N:\xe2\x82\xac"}},
        {"(+) (-) ->", {"P:|=", "P:&~=", "P:."}},
        {"a<<=b<=>c>>=d", {"N:a", "P:<<=", "N:b", "P:<=>", "N:c", "P:>>=", "N:d"}},
        {"%=", {"P:%", "P:="}},
        {"**", {"P:*", "P:*"}},
        {"...a", {"P:...", "N:a"}},
        {"a #) #, #- #1 #\"s\"", {"N:a", "P:#", "P:)", "P:#", "P:,", "P:#", "P:-", "P:#", "F:1=1", "P:#", "S=s"}},
    };
    for (const auto &c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
}

// Walks the spelling table and the remap table in parallel by index. The leading "a" puts the
// spelling at token 1, away from the start of the line, where "#" would begin a directive.
TEST_F(LexTest, EveryPunctuationSpellingProducesItsRemappedText) {
    for (int i = 0; i < KETL_NUM_PUNCTUATION; i++) {
        std::string spelling = pr_punctuation[i];
        // "#" followed by a blank is an explicit macro use; ")" keeps it punctuation.
        std::string text = "a " + spelling + (spelling == "#" ? ")" : " ");
        Toks tokens = Tokens(text);
        ASSERT_GE(tokens.size(), 2u) << spelling;
        EXPECT_EQ(tokens[1], std::string("P:") + pr_punctuationremap[i]) << spelling;
        EXPECT_EQ(tokens.size(), spelling == "#" ? 3u : 2u) << spelling;
        // The token's id names its text.
        Begin(text);
        // Begin() has made "a" current, so one step reaches the punctuation.
        KETL_PR_Lex();
        EXPECT_STREQ(pr_tokentext[pr_token_id], pr_punctuationremap[i]) << spelling;
        EXPECT_EQ(pr_token_keyword, KW_NONE) << spelling;
    }
    // Going from id to text and back must give the same id, which also proves that no two ids
    // share a text.
    for (int id = 1; id < KETL_NUM_TOKENIDS; id++) EXPECT_EQ(KETL_PR_PunctuationId(pr_tokentext[id]), id) << id;
    // Spellings that no token keeps, and texts that are no token, have no id.
    for (const char *text : {"->", "(+)", "(-)", "", "a", ";;", "<<==", "&~"})
        EXPECT_EQ(KETL_PR_PunctuationId(text), -1) << text;
}

TEST_F(LexTest, EveryKeywordIsFoundInEachOfItsSpellings) {
    for (int id = 1; id < KETL_NUM_KEYWORDS; id++) {
        std::string text = ketl_keywords[id].text, upper = text;
        for (char &c : upper) c = (char)toupper((unsigned char)c);
        EXPECT_EQ(KETL_PR_KeywordOf(text.c_str()), id) << text;
        EXPECT_EQ(KETL_PR_KeywordOf((text + "x").c_str()), KW_NONE) << text;
        // A keyword without its first letter must not match either, so the lookup has to compare
        // the word from its start.
        EXPECT_EQ(KETL_PR_KeywordOf(text.substr(1).c_str()), KW_NONE) << text;
        // A word as written, the same word in upper case and the upper-case word behind "__" all
        // give the same id but differ in form. If upper-casing changes nothing, the form stays
        // exact. One leading "_" makes no keyword, unless the keyword itself starts with "_": the
        // word then begins with "__", and the expected id is looked up.
        struct Spelling {
            std::string word;
            int keyword, form;
        } spellings[] = {
            {text, id, KWFORM_EXACT},
            {upper, id, upper == text ? KWFORM_EXACT : KWFORM_CASE},
            {"__" + upper, id, KWFORM_PREFIXED},
            {"_" + text, text[0] == '_' ? KETL_PR_KeywordOf(("_" + text).c_str()) : KW_NONE, KWFORM_EXACT},
            {"\"" + text + "\"", id, KWFORM_EXACT},   // the kind is not tested for keywords
        };
        for (const Spelling &sp : spellings) {
            Begin(sp.word);
            EXPECT_EQ(pr_token_keyword, sp.keyword) << sp.word;
            // The form is compared only where a keyword is expected; for KW_NONE its value is left
            // open.
            if (sp.keyword) {
                EXPECT_EQ(pr_token_keywordform, sp.form) << sp.word;
            }
        }
    }
    // KETL_PR_KeywordOf() compares the exact text. Upper case and the "__" prefix are resolved by
    // the lexer when it reads the word, as the spellings above show.
    EXPECT_EQ(KETL_PR_KeywordOf("FLOAT"), KW_NONE);
    EXPECT_EQ(KETL_PR_KeywordOf("__float"), KW_NONE);
}

TEST_F(LexTest, KeywordInAnotherCaseCountsOnlyWhenNamesIgnoreCase) {
    Begin("Float Float");
    EXPECT_EQ(KETL_PR_CheckKeyword(1, KW_FLOAT), 0);
    flag_caseinsensitive = 1;
    // Ignoring case is not enough by itself: with a first argument of 0 the word is still refused.
    // The next two calls consume one word each, by id and by text, which is why the text holds it
    // twice.
    EXPECT_EQ(KETL_PR_CheckKeyword(0, KW_FLOAT), 0);
    EXPECT_EQ(KETL_PR_CheckKeyword(1, KW_FLOAT), 1);
    EXPECT_EQ(KETL_PR_CheckKeyword(1, "float"), 1);
    flag_caseinsensitive = 0;
    EXPECT_EQ(pr_token_type, tt_eof);
}

// No entry may be a proper prefix of a later one. With "<" ahead of "<=>", a search that takes the
// first match would stop at "<" and never reach the longer spelling.
TEST_F(LexTest, PunctuationTableAlwaysYieldsTheLongestMatch) {
    for (int i = 0; i < KETL_NUM_PUNCTUATION; i++)
        for (int j = i + 1; j < KETL_NUM_PUNCTUATION; j++) {
            size_t li = strlen(pr_punctuation[i]);
            EXPECT_FALSE(li < strlen(pr_punctuation[j]) && !strncmp(pr_punctuation[i], pr_punctuation[j], li))
                << pr_punctuation[i] << " hides " << pr_punctuation[j];
        }
}

TEST_F(LexTest, DoubleStarBecomesPowerUnderDblstarexp) {
    // Without this flag "**" reads as two "*" tokens.
    flag_dblstarexp = 1;
    LexResult r = LexAll("a ** b");
    EXPECT_EQ(r.tokens, (Toks{"N:a", "P:*^", "N:b"}));
    EXPECT_EQ(r.err, "test.qc:1: warning Z321: ** is unsafe around pointers, use *^ instead.\n");
}

TEST_F(LexTest, BracesCountTheBraceLevel) {
    Begin("{ { } {");
    int levels[4];
    for (int &l : levels) {
        // The level is read before stepping on, so levels[i] belongs to token i. A brace is
        // counted as it is read: the first "{" already gives 1, and "}" shows the level outside
        // the block it closes.
        l = pr_bracelevel;
        KETL_PR_Lex();
    }
    EXPECT_EQ(levels[0], 1);
    EXPECT_EQ(levels[1], 2);
    EXPECT_EQ(levels[2], 1);
    EXPECT_EQ(levels[3], 2);
}

// File scope is depth 0 whatever stray "}" it holds, so that recovery from
// the error finds the ";" that ends the next declaration.
TEST_F(LexTest, AStrayClosingBraceLeavesTheLevelAtZero) {
    Begin("} } { ;");
    int levels[4];
    for (int &l : levels) {
        l = pr_bracelevel;
        KETL_PR_Lex();
    }
    // Had the two stray braces counted down to -2, the "{" would leave the level at -1 instead of
    // 1.
    EXPECT_EQ(levels[0], 0);
    EXPECT_EQ(levels[1], 0);
    EXPECT_EQ(levels[2], 1);
    EXPECT_EQ(levels[3], 1);
}

// An unknown character adds to the error count but does not break off lexing: there is no "ABORT"
// entry, and "b" follows "a" directly.
TEST_F(LexTest, UnknownCharacterWarnsAndIsSkipped) {
    LexResult r = LexAll("a ` b \x01");
    EXPECT_EQ(r.tokens, (Toks{"N:a", "N:b"}));
    EXPECT_EQ(r.err,
              "test.qc:1: error: Unknown punctuation: '\\x60'\n"
              "test.qc:1: error: Unknown punctuation: '\\x1'\n");
    EXPECT_EQ(pr_error_count, 2);
}

TEST_F(LexTest, InvalidUtf8InNamesIsReportedAndSkipped) {
    // The name begun ahead of the bad byte is lost with the abort. Lexing resumes behind the
    // invalid bytes, so "ab\xff\xfexyz;" goes on with "xyz". The message quotes the text that
    // follows, or says "at end of line" when only blanks are left there, and it names the first
    // bad byte, as with 0xe2 for a three-byte sequence cut after two.
    struct Case {
        std::string text;
        Toks tokens;
        std::string err;
    } cases[] = {
        {"ab\xff\xfexyz; q", {"ABORT", "N:xyz", "P:;", "N:q"},
         "test.qc:1: error: Invalid UTF-8 code sequence before xyz;. Lead byte was 0xff\n"},
        {"a\xc3 \t\r\nb", {"ABORT", "N:b"},
         "test.qc:1: error: Invalid UTF-8 code sequence at end of line. Lead byte was 0xc3\n"},
        {"\x80", {"ABORT"}, "test.qc:1: error: Invalid UTF-8 code sequence before . Lead byte was 0x80\n"},
        // A sequence cut off by the end of the text.
        {"a\xe2\x82", {"ABORT"}, "test.qc:1: error: Invalid UTF-8 code sequence before . Lead byte was 0xe2\n"},
    };
    for (const auto &c : cases) {
        LexResult r = LexAll(c.text);
        EXPECT_EQ(r.tokens, c.tokens) << c.text;
        EXPECT_EQ(r.err, c.err) << c.text;
    }
}

TEST_F(LexTest, LongNameBeyondTheTokenBufferIsFatal) {
    // The first name fills the buffer but for its terminator, the second is one character longer.
    // The 2 added to the size below is for the "N:" of the description.
    LexResult r = LexAll(std::string(KETL_MAX_TOKEN - 1, 'n') + " " + std::string(KETL_MAX_TOKEN, 'm'));
    ASSERT_EQ(r.tokens.size(), 2u);
    EXPECT_EQ(r.tokens[0].size(), 2u + KETL_MAX_TOKEN - 1);
    EXPECT_EQ(r.tokens[1], "FATAL");
    EXPECT_NE(r.err.find("token exceeds 8191 chars"), std::string::npos);
}

// ---- white space, comments and line counting

TEST_F(LexTest, LinesAreCountedThroughEveryKindOfLineEnd) {
    struct Case {
        std::string text;
        std::vector<int> lines;       // pr_token_line of each token
    } cases[] = {
        {"a\nb", {1, 2}},
        {"a\r\nb", {1, 2}},
        {"a\rb", {1, 2}},
        {"a\r\n\r\nb\n\rc", {1, 3, 5}},
        {"a // x\nb", {1, 2}},
        {"a // x\r\nb", {1, 2}},
        {"a // x\rb", {1, 2}},
        {"a /* x\ny\r\nz\rw */ b", {1, 4}},
        {"a /**/ b", {1, 1}},
        {"a \\\nb \\\r\nc \\\rd", {1, 2, 3, 4}},
        {"a \v\t\nb", {1, 2}},
        {"'1\n2 3' x", {1, 2}},
        {"\"a\" \n \"b\" c", {1, 2}},
        {"\"a\\\nb\" c", {1, 2}},
        {"R\"(a\nb\r\nc\rd)\" e", {1, 4}},
        {"/* a */\n\n  x", {3}},
    };
    for (const auto &c : cases) {
        char *buf = Text(c.text);
        std::vector<int> lines;
        ketltest::LexEnv::Start(buf);
        // The bound of 20 ends the loop even if the lexer never reports the end of the text.
        while (pr_token_type != tt_eof && lines.size() < 20) {
            lines.push_back(pr_token_line);
            KETL_PR_Lex();
        }
        EXPECT_EQ(lines, c.lines) << c.text;
    }
}

TEST_F(LexTest, PreviousTokenLineIsKept) {
    Begin("a\n\nb c\nd");
    KETL_PR_Lex();
    EXPECT_EQ(pr_token_line, 3);
    EXPECT_EQ(pr_token_line_last, 1);
    KETL_PR_Lex();
    KETL_PR_Lex();
    EXPECT_EQ(pr_token_line, 4);
    EXPECT_EQ(pr_token_line_last, 3);
}

TEST_F(LexTest, CommentDiagnostics) {
    struct Case {
        std::string text;
        Toks tokens;
        std::string err;
    } cases[] = {
        {"a /* /* */ b", {"N:a", "N:b"}, "test.qc:1: warning Z325: \"/*\" inside comment\n"},
        {"a /* x\n", {"N:a", "ABORT"}, "test.qc:1: error: EOF inside comment\n\n"},
        {"a /* x\n\n", {"N:a", "ABORT"}, "test.qc:2: error: EOF inside comment\n\n"},
        {"a /*", {"N:a", "ABORT"}, "test.qc:1: error: EOF inside comment\n\n"},
        {"a /* *", {"N:a", "ABORT"}, "test.qc:1: error: EOF inside comment\n\n"},
        {"a //", {"N:a"}, ""},
        {"a /* x */", {"N:a"}, ""},
    };
    for (const auto &c : cases) {
        LexResult r = LexAll(c.text);
        EXPECT_EQ(r.tokens, c.tokens) << c.text;
        EXPECT_EQ(r.err, c.err) << c.text;
    }
}

TEST_F(LexTest, WhitespaceCountingOnlyRunsNoDirective) {
    char *buf = Text("  \n#define x\n // c\n /* \n */ tok");
    pr_file_p = buf;
    pr_source_line = 1;
    // With 1 the scan counts the line end but stops in front of "#define", leaving the directive
    // unread.
    KETL_PR_LexWhitespace(1);
    EXPECT_STREQ(pr_file_p, "#define x\n // c\n /* \n */ tok");
    EXPECT_EQ(pr_source_line, 2);
    // Steps over the nine characters of "#define x" by hand. Three line ends follow before "tok",
    // which takes the count from 2 to 5.
    pr_file_p += 9;
    KETL_PR_LexWhitespace(1);
    EXPECT_STREQ(pr_file_p, "tok");
    EXPECT_EQ(pr_source_line, 5);
}

TEST_F(LexTest, NewLineCountsSkipsBlanksAndOnlyHashLinesReachTheDirectiveHandler) {
    char *buf = Text(" \t x");
    pr_file_p = buf;
    pr_source_line = 4;
    // One call counts one line, from 4 to 5, and returns the position behind the three blanks,
    // while pr_line_start keeps the true start of the line with its blanks.
    EXPECT_EQ(KETL_PR_NewLine(0), buf + 3);
    EXPECT_EQ(pr_source_line, 5);
    EXPECT_EQ(pr_line_start, buf);

    LexResult r = LexAll("a\n  #define b 1\nc");
    EXPECT_EQ(r.tokens, (Toks{"N:a", "N:c"}));
    // That "b" is defined shows the directive ran although blanks stood ahead of its "#".
    EXPECT_NE(KETL_PR_CheckCompConstDefined("b"), nullptr);

    pr_file_p = Text("#pragma");
    EXPECT_NO_THROW(KETL_PR_NewLine(1));
}

// ---- comment capture

TEST_F(LexTest, LineCommentBehindATokenIsCapturedForTheSlot) {
    // Line comments are trimmed at both ends, block comments keep their blanks. An empty comment
    // gives "", which differs from null for no comment on the token's line. A second "//" comment
    // is joined to the first with a line end if a "\v" precedes it; one at the very start of its
    // line is left out.
    struct Case {
        std::string text;
        const char *slot;       // null: nothing captured
        const char *next = "y";
    } cases[] = {
        {"x; //   the doc  \t\ny", "the doc"},
        {"x; // doc\r\ny", "doc"},
        {"x; //\ny", ""},
        {"x; // doc", "doc", ""},
        {"x;\n// next line\ny", nullptr},
        {"x; /* block\n doc */ y", " block\n doc "},
        {"x; // one\n\v// two\ny", "one\ntwo"},
        {"x; // one\n// two\ny", "one"},
    };
    for (const auto &c : cases) {
        Begin(c.text);
        KETL_PR_Lex();
        ASSERT_EQ(std::string(pr_token), ";") << c.text;
        char *slot = nullptr;
        // A match consumes the ";" and reads on, and the comment is collected on the way to the
        // next token.
        EXPECT_EQ(KETL_PR_CheckTokenComment(";", &slot), 1);
        if (c.slot)
            EXPECT_STREQ(slot, c.slot) << c.text;
        else
            EXPECT_EQ(slot, nullptr) << c.text;
        EXPECT_EQ(std::string(pr_token), c.next) << c.text;
    }
}

TEST_F(LexTest, TokenPrecommentIsTheCommentAheadOfTheToken) {
    Begin("a // about b\nb\n// own line\nc");
    EXPECT_EQ(pr_token_precomment, nullptr);
    KETL_PR_Lex();
    EXPECT_STREQ(pr_token_precomment, "about b");
    KETL_PR_Lex();
    // A comment on a line of its own is not captured, and "about b" must not linger from the token
    // before.
    EXPECT_EQ(pr_token_precomment, nullptr);
}

TEST_F(LexTest, CheckTokenCommentWithoutSlotOrMatch) {
    Begin("; a");
    char *slot = nullptr;
    // A mismatch consumes nothing, so the next call still finds the ";". That call passes null
    // because a caller may not want the comment.
    EXPECT_EQ(KETL_PR_CheckTokenComment(",", &slot), 0);
    EXPECT_EQ(KETL_PR_CheckTokenComment(";", nullptr), 1);
    EXPECT_EQ(std::string(pr_token), "a");
}

// ---- one token of lookahead

TEST_F(LexTest, LookaheadReadsTheNextTokenAndLeavesTheCurrentOne) {
    struct Case {
        std::string text;
        std::string next;       // DescribeToken() of the lookahead once it is current
        // True only if nothing separates the two tokens: a blank, a comment or a line end makes it
        // false, and so does the end of the text.
        bool adjacent;
        int nextline;           // the line messages name once it is current
    } cases[] = {
        {"a:b", "P::", true, 1},
        {"a :b", "P::", false, 1},
        {"a::b", "P:::", true, 1},
        {"a/* c */:b", "P::", false, 1},
        {"a\n:b", "P::", false, 2},
        {"a\n\n\"s\" b", "S=s", false, 3},
        {"\"t\"1 b", "F:1=1", true, 1},
        {"a", "EOF", false, 1},
    };
    for (const auto &c : cases) {
        Begin(c.text);
        std::string current = DescribeToken();
        const KETL_Lookahead &next = KETL_PR_PeekNext();
        EXPECT_EQ(next.adjacent, c.adjacent) << c.text;
        // The current token, and the line messages name, stay until it is read.
        EXPECT_EQ(DescribeToken(), current) << c.text;
        EXPECT_EQ(pr_source_line, 1) << c.text;
        // A second peek must return the same stored token and not read one further.
        EXPECT_EQ(&KETL_PR_PeekNext(), &next) << c.text;
        KETL_PR_Lex();
        EXPECT_EQ(DescribeToken(), c.next) << c.text;
        EXPECT_EQ(pr_source_line, c.nextline) << c.text;
        EXPECT_EQ(pr_token_line_last, 1) << c.text;
        // Reading "b" next shows that the peeked token was neither delivered twice nor skipped.
        if (c.next != "EOF") {
            KETL_PR_Lex();
            EXPECT_EQ(DescribeToken(), "N:b") << c.text;
        }
    }
}

TEST_F(LexTest, InsertedPunctuationStandsBeforeTheTokenPutBack) {
    Begin("x -1 y");
    KETL_PR_Lex();
    ASSERT_EQ(DescribeToken(), "F:-1=-1");
    // Turns "x -1 y" into "x + -1 y". The number that was current is kept and comes back on the
    // next step with its text and value intact.
    KETL_PR_InsertPunctuation(TOK_PLUS);
    EXPECT_EQ(DescribeToken(), "P:+");
    EXPECT_EQ(pr_token_id, TOK_PLUS);
    KETL_PR_Lex();
    EXPECT_EQ(DescribeToken(), "F:-1=-1");
    KETL_PR_Lex();
    EXPECT_EQ(DescribeToken(), "N:y");
}

TEST_F(LexTest, CommentBehindATokenIsCapturedWhetherOrNotTheNextOneWasRead) {
    for (bool peeked : {false, true}) {
        Begin("x; // doc\ny");
        KETL_PR_Lex();
        // Peeking has already scanned past the comment, so the lookahead must keep it until the
        // ";" is consumed. Otherwise the slot would be filled or not depending on whether somebody
        // peeked.
        if (peeked) KETL_PR_PeekNext();
        char *slot = nullptr;
        EXPECT_EQ(KETL_PR_CheckTokenComment(TOK_SEMICOLON, &slot), 1);
        EXPECT_STREQ(slot, "doc") << peeked;
        EXPECT_EQ(DescribeToken(), "N:y") << peeked;
        EXPECT_EQ(pr_token_precomment, nullptr) << peeked;
    }
}

// ---- frame macros

TEST_F(LexTest, FrameCommandsDefineAndUseFrameMacros) {
    // Each name after "$frame" takes the counter's value and advances it. "$framevalue 10" sets
    // the counter, "$flush" returns it to 0, and "$framerestore b" sets it to the value of "b", so
    // that "d" becomes 1. "$frame_reset" drops the macros themselves, which makes "$a" unknown. A
    // duplicate leaves the first value in force, and a name that is too long is refused but still
    // uses up a number: "ok" gets 1.
    struct Case {
        std::string text;
        Toks tokens;
        std::string err;
    } cases[] = {
        {"$frame a b c\n$a $b $c", {"F:0=0", "F:1=1", "F:2=2"}, ""},
        {"$framesave a b;$b", {"P:;", "F:1=1"}, ""},
        {"$frame a b // c\n$b", {"F:1=1"}, ""},
        {"$frame a a\n$a x", {"F:0=0", "N:x"}, "test.qc:1: warning Z318: Duplicate macro defined (a). Rename it.\n"},
        {"$framevalue 10\n$frame a\n$a", {"F:10=10"}, ""},
        {"$frame a b\n$flush\n$frame c\n$c", {"F:0=0"}, ""},
        {"$frame a\n$frame_reset x y\n$a", {"ABORT"}, "test.qc:3: error: Unknown frame macro $a\n"},
        {"$frame a b c\n$framerestore b\n$frame d\n$d", {"F:1=1"}, ""},
        {"$flags 1 2 3 // x\n$cd a\n$origin 0 0 0\n$base b\n$scale 1\n$skin s\nz", {"N:z"}, ""},
        {"$frame Walk\n$walk", {"F:0=0"}, "test.qc:2: warning Z305: Case insensitive frame macro (using Walk)\n"},
        {"$zz", {"ABORT"}, "test.qc:1: error: Unknown frame macro $zz\n"},
        {"$ a", {"ABORT", "N:a"}, "test.qc:1: error: hanging $\n"},
        {"$;", {"ABORT", "P:;"}, "test.qc:1: error: hanging $\n"},
        {"x $", {"N:x", "ABORT"}, "test.qc:1: error: hanging $\n"},
        {"$frame " + std::string(64, 'n') + " ok\n$ok",
         {"F:1=1"},
         "test.qc:1: error: Name for frame macro " + std::string(64, 'n') + " is too long\n"},
        {"$frame " + std::string(1024, 'w'), {"FATAL"}, "\n************ ERROR ************\ntoken exceeds 1023 chars\n"},
    };
    for (const auto &c : cases) {
        // Macros and the model name outlive a text, so without this a case would see the names of
        // the one before.
        KETL_PR_ClearGrabMacros(0);
        pr_framemodelname[0] = 0;
        LexResult r = LexAll(c.text);
        EXPECT_EQ(r.tokens, c.tokens) << c.text;
        EXPECT_EQ(r.err, c.err) << c.text;
    }
}

TEST_F(LexTest, ModelnameSavesAndRestoresTheFrameCounter) {
    // Under m1, "a" and "b" take 0 and 1, and the counter 2 is saved when m2 begins. As m2 is new,
    // it goes on from 2, so "c" is 2 and 3 is saved for m2. Returning to m1 restores 2, which "d"
    // takes.
    LexResult r = LexAll("$modelname m1\n$frame a b\n$modelname m2\n$frame c\n$modelname m1\n$frame d\n$c $d");
    EXPECT_EQ(r.tokens, (Toks{"F:2=2", "F:2=2"}));
    EXPECT_EQ(r.err, "");
    EXPECT_STREQ(pr_framemodelname, "m1");
    EXPECT_EQ(KETL_PR_FindMacro("m2"), 3);

    // A model name never seen leaves the counter as it was.
    KETL_PR_ClearGrabMacros(0);
    pr_framemodelname[0] = 0;
    r = LexAll("$framevalue 7\n$modelname fresh\n$frame a\n$a");
    EXPECT_EQ(r.tokens, (Toks{"F:7=7"}));

    r = LexAll("$modelname " + std::string(70, 'q'));
    EXPECT_EQ(r.err, "test.qc:1: warning: $modelname name too long\n");
    // The warning is not fatal: the name is cut to its first 63 characters.
    EXPECT_EQ(std::string(pr_framemodelname), std::string(63, 'q'));
}

TEST_F(LexTest, FrameMacrosOfAnotherFileAreRedefinedSilentlyAndWarnStale) {
    // Static because s_filen still points at one of them when the test body ends.
    static const char one[] = "one.qc", two[] = "two.qc";
    s_filen = one;
    EXPECT_EQ(LexAll("$frame a b").err, "");
    s_filen = two;
    LexResult r = LexAll("$frame x a\n$a $b");
    // The counter runs on across files: "a" and "b" took 0 and 1, "x" takes 2 and the new "a" 3.
    // "b" keeps 1 from one.qc and so draws the stale warning.
    EXPECT_EQ(r.tokens, (Toks{"F:3=3", "F:1=1"}));
    EXPECT_EQ(r.err, "two.qc:2: warning Z317: Stale macro used (b, defined in one.qc)\n");
}

TEST_F(LexTest, FrameMacroTableHoldsAtMost8191Entries) {
    std::string text = "$frame";
    for (int i = 0; i < KETL_MAX_FRAMEMACROS; i++) text += " f" + std::to_string(i);
    LexResult r = LexAll(text);
    EXPECT_EQ(r.tokens, (Toks{"ABORT"}));
    EXPECT_EQ(r.err, "test.qc:1: error: Too many frame macros defined\n");
    // The text defines one name more than fits, so the last one fails and the table stays one
    // short of KETL_MAX_FRAMEMACROS.
    EXPECT_EQ(pr_nummacros, KETL_MAX_FRAMEMACROS - 1);
}

TEST_F(LexTest, ClearGrabMacrosKeepsOrEmptiesTheTable) {
    LexAll("$frame a b c");
    // With 1 the counter returns to 0 and the saved value to -1, but the three macros stay usable;
    // with 0 the table is emptied as well.
    KETL_PR_ClearGrabMacros(1);
    EXPECT_EQ(pr_macrovalue, 0);
    EXPECT_EQ(pr_savedmacro, -1);
    EXPECT_EQ(pr_nummacros, 3);
    KETL_PR_ClearGrabMacros(0);
    EXPECT_EQ(pr_nummacros, 0);
}

// ---- macro uses

TEST_F(LexTest, ExplicitMacroUseOfAnUndefinedNameIsAnError) {
    // The name behind "#" is consumed with the error, even across a blank, so lexing goes on with
    // the token after it. With no name at all the message says "unknown".
    struct Case {
        std::string text;
        Toks tokens;
        std::string err;
    } cases[] = {
        {"a #foo b", {"N:a", "ABORT", "N:b"}, "test.qc:1: error: Explicit precompiler usage when not defined foo\n"},
        {"a # b", {"N:a", "ABORT"}, "test.qc:1: error: Explicit precompiler usage when not defined b\n"},
        {"a #", {"N:a", "ABORT"}, "test.qc:1: error: Explicit precompiler usage when not defined unknown\n"},
    };
    for (const auto &c : cases) {
        LexResult r = LexAll(c.text);
        EXPECT_EQ(r.tokens, c.tokens) << c.text;
        EXPECT_EQ(r.err, c.err) << c.text;
    }
}

TEST_F(LexTest, DefinedAndBuiltinMacrosReachTheMacroEngine) {
    KETL_PR_DefineName("FOO", "1");
    // The expansion is lexed in place of the name, so the token is the number 1 and not the name
    // FOO.
    EXPECT_EQ(Tokens("FOO"), (Toks{"F:1=1"}));
    EXPECT_EQ(Tokens("a #FOO"), (Toks{"N:a", "F:1=1"}));
    EXPECT_EQ(Tokens("__LINE__"), (Toks{"F:1=1"}));
    EXPECT_EQ(Tokens("__NULL__"), (Toks{"I:0i=0"}));
    // Under hashonly only the explicit use asks the macro engine.
    flag_hashonly = 1;
    EXPECT_EQ(Tokens("FOO __LINE__ __other"), (Toks{"N:FOO", "N:__LINE__", "N:__other"}));
    EXPECT_EQ(Tokens("a #FOO"), (Toks{"N:a", "F:1=1"}));
}

TEST_F(LexTest, CheckCompConstLeavesTheNameAndPositionWhenNoMacro) {
    char *buf = Text("name!x.y");
    pr_file_p = buf;
    pr_source_line = 3;
    EXPECT_EQ(KETL_PR_CheckCompConst(), 0);
    EXPECT_EQ(pr_file_p, buf);
    EXPECT_EQ(pr_source_line, 3);
    // The scan for a macro name takes "!" but stops at ".". The scanned text stays in pr_token,
    // while the position is back at its start, so the name can still be read as an ordinary token.
    EXPECT_STREQ(pr_token, "name!x");
    EXPECT_STREQ(KETL_PR_CheckCompConstString("nomacro"), "nomacro");
}

// ---- include chunks

TEST_F(LexTest, IncludeChunkIsReadBeforeTheRestAndRestoresThePosition) {
    Begin("a\nb c");
    KETL_PR_Lex();
    ASSERT_STREQ(pr_token, "b");
    const char *file = s_filen;
    char *chunk = Text("x\ny");
    EXPECT_EQ(KETL_PR_IncludeChunkEx(chunk, 0, nullptr, nullptr), chunk);
    ASSERT_NE(currentchunk, nullptr);
    EXPECT_EQ(currentchunk->datastart, chunk);
    EXPECT_EQ(currentchunk->line, 2);
    EXPECT_EQ(pr_source_line, 1);

    Toks seen;
    std::vector<int> lines;
    for (KETL_PR_Lex(); pr_token_type != tt_eof; KETL_PR_Lex()) {
        seen.push_back(pr_token);
        lines.push_back(pr_token_line);
    }
    EXPECT_EQ(seen, (Toks{"x", "y", "c"}));
    EXPECT_EQ(lines, (std::vector<int>{2, 3, 2}));
    EXPECT_EQ(currentchunk, nullptr);
    EXPECT_EQ(s_filen, file);
    // The end of input is sticky.
    KETL_PR_Lex();
    EXPECT_EQ(pr_token_type, tt_eof);
    // Returns 0 when no chunk is open.
    EXPECT_EQ(KETL_PR_UnInclude(), 0);
}

TEST_F(LexTest, MacroChunkIsNamedAfterTheMacroAndCountsItsExpansions) {
    PrecompilerConstant *c = KETL_PR_DefineName("M", "v");
    pr_source_line = 9;
    char *outer = Text("rest");
    pr_file_p = outer;
    KETL_PR_IncludeChunkEx(c->value, 1, nullptr, c);
    // A second argument of 1 makes the chunk read a copy, so the text is equal but the address is
    // not the macro's own value.
    EXPECT_NE(currentchunk->datastart, c->value);
    EXPECT_STREQ(currentchunk->datastart, "v");
    EXPECT_STREQ(s_filen, "test.qc:9:M");
    // The use count is 1 while the expansion is open and must fall back to 0 when it is closed.
    EXPECT_EQ(c->state & CONST_USEMASK, 1);
    EXPECT_EQ(KETL_PR_UnInclude(), 1);
    EXPECT_EQ(c->state & CONST_USEMASK, 0);
    EXPECT_STREQ(s_filen, "test.qc");
    EXPECT_EQ(pr_source_line, 9);
    EXPECT_EQ(pr_file_p, outer);

    KETL_PR_IncludeChunk(Text("t"), 0, nullptr);
    EXPECT_EQ(currentchunk->cnst, nullptr);
    EXPECT_STREQ(s_filen, "test.qc");
}

TEST_F(LexTest, ChunkEndedByEofDirectiveContinuesBehindIt) {
    Begin("a b");
    KETL_PR_IncludeChunk(Text("x y"), 0, nullptr);
    KETL_PR_Lex();
    EXPECT_STREQ(pr_token, "x");
    pr_file_p = nullptr;    // what the "eof" directive does
    // A null position ends just the chunk: the unread "y" is dropped and the outer text goes on
    // with "b".
    KETL_PR_Lex();
    EXPECT_STREQ(pr_token, "b");
}

TEST_F(LexTest, SimpleGetTokenReadsRawWords) {
    // Blanks, "\r" and "\v" are skipped, but not "\n", so a word is not fetched from the next
    // line. A comment ends the word or prevents one, while a single "/" is part of it. On failure
    // pr_token is empty and the position stands on the character that stopped the scan.
    struct Case {
        std::string text;
        int result;
        const char *word;
        const char *rest;
    } cases[] = {
        {"  \t\v\rword(x", 1, "word", "(x"},
        {"a/b//c", 1, "a/b", "//c"},
        {"w;", 1, "w", ";"},
        {" \n x", 0, "", "\n x"},
        {" // c\n x", 0, "", "\n x"},
        {" /* c */ x", 0, "", "/* c */ x"},
        {"", 0, "", ""},
        {"(", 0, "", "("},
    };
    for (const auto &c : cases) {
        pr_file_p = Text(c.text);
        EXPECT_EQ(KETL_PR_SimpleGetToken(), c.result) << c.text;
        EXPECT_STREQ(pr_token, c.word) << c.text;
        EXPECT_STREQ(pr_file_p, c.rest) << c.text;
    }
    pr_file_p = Text(std::string(1024, 'w'));
    CaptureStderr();
    EXPECT_THROW(KETL_PR_SimpleGetToken(), KETL_CompileAbort);
    EXPECT_EQ(GetCapturedStderr(), "\n************ ERROR ************\ntoken exceeds 1023 chars\n");
    pr_file_p = Text(std::string(1023, 'w'));
    EXPECT_EQ(KETL_PR_SimpleGetToken(), 1);
}

// ---- the token interface

TEST_F(LexTest, CheckTokenAcceptsOnlyPunctuationButExpectAnyKind) {
    // The first token is the string ";", not the punctuation. CheckToken() and PeekToken() refuse
    // it for its kind, whereas Expect() compares just the text.
    Begin("\";\" ; x");
    EXPECT_EQ(KETL_PR_CheckToken(";"), 0);
    EXPECT_EQ(KETL_PR_PeekToken(";"), 0);
    KETL_PR_Expect(";");
    EXPECT_EQ(KETL_PR_PeekToken(";"), 1);
    EXPECT_EQ(pr_token_type, tt_punct);
    EXPECT_EQ(KETL_PR_CheckToken(";"), 1);
    EXPECT_STREQ(pr_token, "x");

    // The same by id; "->" reads as "." and is never a token of its own.
    Begin("\";\" ; -> x");
    EXPECT_EQ(KETL_PR_CheckToken(TOK_SEMICOLON), 0);
    KETL_PR_Expect(TOK_SEMICOLON);
    EXPECT_EQ(KETL_PR_PeekToken(TOK_SEMICOLON), 1);
    EXPECT_EQ(KETL_PR_CheckToken(TOK_SEMICOLON), 1);
    // Fails because the token's text is "." by now; the check by TOK_DOT then finds it.
    EXPECT_EQ(KETL_PR_CheckToken("->"), 0);
    EXPECT_EQ(KETL_PR_CheckToken(TOK_DOT), 1);
    EXPECT_EQ(pr_token_id, TOK_NONE);
    KETL_PR_Expect("x");
    EXPECT_EQ(pr_token_type, tt_eof);
}

TEST_F(LexTest, ExpectReportsWhatWasFound) {
    // Stand in for the colour codes so that the message shows where each is placed. A string of up
    // to 32 characters is quoted in the message, a longer one is just called "string immediate".
    const char *const markers[7] = {"<0>", "<1>", "<2>", "<3>", "<4>", "<5>", "<6>"};
    struct Case {
        std::string text;
        std::string err;
    } cases[] = {
        {"x", "<3>test.qc:1: <1>error<0>: expected <3>;<0>, found <4>x<0>\n"},
        {"", "<3>test.qc:1: <1>error<0>: expected <3>;<0>, found <4><EOF><0>\n"},
        {"\"abc\"", "<3>test.qc:1: <1>error<0>: expected <3>;<0>, found <4>\"abc\"<0>\n"},
        {"\"" + std::string(32, 's') + "\"",
         "<3>test.qc:1: <1>error<0>: expected <3>;<0>, found <4>\"" + std::string(32, 's') + "\"<0>\n"},
        {"\"" + std::string(33, 's') + "\"", "<3>test.qc:1: <1>error<0>: expected <3>;<0>, found string immediate\n"},
    };
    for (const auto &c : cases) {
        Begin(c.text);
        memcpy(ketlcol, markers, sizeof(ketlcol));
        CaptureStderr();
        EXPECT_THROW(KETL_PR_Expect(";"), KETL_ParseAbort) << c.text;
        EXPECT_EQ(GetCapturedStderr(), c.err) << c.text;
        // Undone per case, as the markers would otherwise turn up in later messages.
        for (auto &col : ketlcol) col = "";
    }
}

TEST_F(LexTest, CheckImmediateNameAndKeyword) {
    // The calls below walk this text in order. A failed check leaves the token current, which lets
    // the next call try the same word in another way.
    Begin("5 five Five int __INT __float");
    EXPECT_EQ(KETL_PR_CheckName("5"), 0);
    EXPECT_EQ(KETL_PR_CheckImmediate("5"), 1);
    EXPECT_EQ(KETL_PR_CheckImmediate("five"), 0);
    EXPECT_EQ(KETL_PR_CheckName("five"), 1);
    EXPECT_EQ(KETL_PR_CheckName("five"), 0);
    flag_caseinsensitive = 1;
    EXPECT_EQ(KETL_PR_CheckName("five"), 1);
    flag_caseinsensitive = 0;
    EXPECT_EQ(KETL_PR_CheckKeyword(0, "int"), 0);
    EXPECT_EQ(KETL_PR_CheckKeyword(1, "INT"), 0);
    EXPECT_EQ(KETL_PR_CheckKeyword(1, "int"), 1);
    // A "__" prefix is accepted whatever the switch, compared without case.
    EXPECT_EQ(KETL_PR_CheckKeyword(0, "int"), 1);
    EXPECT_EQ(KETL_PR_CheckKeyword(1, "__float"), 0);
    EXPECT_EQ(KETL_PR_CheckKeyword(0, "float"), 1);
    EXPECT_EQ(pr_token_type, tt_eof);

    // The kind is not tested for keywords.
    Begin("\"if\"");
    EXPECT_EQ(KETL_PR_CheckKeyword(1, "if"), 1);
}

TEST_F(LexTest, ParseNameReturnsACopyAndRejectsOtherTokens) {
    Begin("alpha ... " + std::string(254, 'n'));
    char *a = KETL_PR_ParseName();
    EXPECT_STREQ(a, "alpha");
    EXPECT_STREQ(KETL_PR_ParseName(), "...");
    EXPECT_EQ(strlen(KETL_PR_ParseName()), 254u);
    // The first name must survive the two later calls, so the result cannot be a buffer that each
    // call overwrites.
    EXPECT_STREQ(a, "alpha");

    struct Case {
        std::string text;
        std::string err;
    } cases[] = {
        {"", "test.qc:1: error: unexpected EOF\n"},
        {"5", "test.qc:1: error: \"5\" - not a name\n"},
        {";", "test.qc:1: error: \";\" - not a name\n"},
        {std::string(255, 'n'), "test.qc:1: error: name too long\n"},
    };
    for (const auto &c : cases) {
        Begin(c.text);
        CaptureStderr();
        EXPECT_THROW(KETL_PR_ParseName(), KETL_ParseAbort) << c.text;
        EXPECT_EQ(GetCapturedStderr(), c.err) << c.text;
    }
}

TEST_F(LexTest, ParseNameIntoCopiesAndHashesAsTheSymbolTablesLookUp) {
    const std::string longest(254, 'n');
    // The hash is made while the name is copied and must equal Hash_SymbolKey() in both modes, or
    // a lookup with it would miss symbols.
    for (bool insensitive : {false, true}) {
        if (insensitive)
            KETL_UseInsensitiveHashes();
        else
            KETL_UseExactHashes();
        Begin("alpha Beta_9 caf\xc3\xa9 ... " + longest);
        // Must list the names in the order of the text above, since each pass consumes one.
        for (const std::string &name : {std::string("alpha"), std::string("Beta_9"), std::string("caf\xc3\xa9"),
                                        std::string("..."), longest}) {
            char buffer[KETL_NAMEBUFFER];
            unsigned int hash = 0;
            EXPECT_EQ(KETL_PR_ParseNameInto(buffer, &hash), buffer) << name;
            EXPECT_EQ(std::string(buffer), name) << insensitive;
            EXPECT_EQ(hash, Hash_SymbolKey(name.c_str())) << name << insensitive;
        }
        struct Case {
            std::string text;
            std::string err;
        } cases[] = {
            {"", "test.qc:1: error: unexpected EOF\n"},
            {";", "test.qc:1: error: \";\" - not a name\n"},
            {std::string(255, 'n'), "test.qc:1: error: name too long\n"},
        };
        for (const auto &c : cases) {
            Begin(c.text);
            CaptureStderr();
            char buffer[KETL_NAMEBUFFER];
            unsigned int hash = 0;
            EXPECT_THROW(KETL_PR_ParseNameInto(buffer, &hash), KETL_ParseAbort) << c.text;
            EXPECT_EQ(GetCapturedStderr(), c.err) << c.text;
        }
    }
    // The hash mode is global, so exact hashing is put back for the tests that follow.
    KETL_UseExactHashes();
}

// ---- bad input never reads past the end of the text

TEST_F(LexTest, TextsEndingInsideATokenStopCleanly) {
    // An unclosed string or vector aborts, but a single character behind "'" is accepted at the
    // end of the text. The bytes c3 a9 decode to 3 * 64 + 41 = 233, while a c3 cut off from its
    // second byte counts as its own value, 195.
    struct Case {
        std::string text;
        Toks tokens;
    } cases[] = {
        {"\"abc", {"ABORT"}},
        {"\"abc\\", {"ABORT"}},
        {"\"\\u12", {"ABORT"}},
        {"\"\\x", {"ABORT"}},
        {"\"\\{12", {"ABORT"}},
        {"\"\\\r", {"ABORT"}},
        {"R\"abc", {"ABORT"}},
        {"R\"d(abc)d", {"ABORT"}},
        {"'", {"ABORT"}},
        {"'\\", {"ABORT"}},
        {"'\\x", {"ABORT"}},
        {"'1 2", {"ABORT"}},
        {"'\xc3\xa9", {"F:=233"}},
        {"'\xc3", {"F:=195"}},
        {"0x", {"F:0x=0"}},
        {"1.", {"F:1.=1"}},
        {"-", {"P:-"}},
        {"a\\", {"N:a"}},
        {"$frame", {}},
        {"u8", {"N:u8"}},
    };
    for (const auto &c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
}

TEST_F(LexTest, NulInsideTheTextEndsIt) {
    EXPECT_EQ(Tokens(std::string("a\0b", 3)), (Toks{"N:a"}));
    EXPECT_EQ(Tokens(std::string("\"a\0b\"", 5)), (Toks{"ABORT"}));
    EXPECT_EQ(Tokens(std::string("/*\0*/", 5)), (Toks{"ABORT"}));
}

}  // namespace
