// Numeric immediates: bases, fractions and suffixes with their types and
// overflow warnings, the flags that change the types, "%" raw immediates,
// plain integers, and character and vector constants.
#include <gtest/gtest.h>

#include <string>

#include "lexfixture.h"

namespace {

using ketltest::LexResult;
using ketltest::Toks;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Lexer tests for immediates. Most go through LexAll, which returns the printed tokens with the
// console text; tests that need the raw parser globals call Begin, which has already read the
// first token when it returns.
class LexNumberTest : public ketltest::LexTestBase {
protected:
    // The console text of the first parse error that lexing text raises.
    std::string FirstError(const std::string &text) {
        // Capturing starts before Begin because Begin lexes the first token itself, so the error
        // may be raised there and not in the loop.
        CaptureStderr();
        try {
            Begin(text);
            // The count of 100 ends the helper even if the lexer stops making progress and tt_eof
            // is not reached.
            for (int i = 0; i < 100 && pr_token_type != tt_eof; i++) KETL_PR_Lex();
        } catch (KETL_ParseAbort &) {
            return GetCapturedStderr();
        }
        // The capture must be closed on this path too: gtest permits one stderr capture at a time,
        // so the next CaptureStderr would fail otherwise.
        GetCapturedStderr();
        return "no error";
    }
};

// A printed token is a type letter, the spelling in pr_token and the value, so "0x1F" gives
// F:0x1F=31: without flags a plain number is a float. Spellings are not verbatim: 0XfF is kept as
// 0xfF, and 1.5d loses its suffix while 5d keeps it. In "1.25.5" the second point starts a new
// number.
TEST_F(LexNumberTest, BasesFractionsAndSuffixes) {
    struct Case {
        const char *text;
        Toks tokens;
    } cases[] = {
        {"0x1F", {"F:0x1F=31"}},
        {"0XfF", {"F:0xfF=255"}},
        {"-0x10", {"F:-0x10=-16"}},
        {"0", {"F:0=0"}},
        {"42", {"F:42=42"}},
        {"5f 5F", {"F:5f=5", "F:5F=5"}},
        {"5d 5D", {"D:5d=5", "D:5D=5"}},
        {"5u 5U", {"U:5u=5", "U:5U=5"}},
        {"5i 5I -5i", {"I:5i=5", "I:5I=5", "I:-5i=-5"}},
        {"5l 5ll 5L 5LL", {"L:5l=5", "L:5ll=5", "L:5L=5", "L:5LL=5"}},
        {"5lu 5llu 5ul 5ULL 5uL", {"UL:5lu=5", "UL:5llu=5", "UL:5ul=5", "UL:5ULL=5", "UL:5uL=5"}},
        {"5li 5il 5lli", {"L:5li=5", "L:5il=5", "L:5lli=5"}},
        {"1.5 .25 -0.5 3.", {"F:1.5=1.5", "F:.25=0.25", "F:-0.5=-0.5", "F:3.=3"}},
        {"1.5d 1.5D 1.5f", {"D:1.5=1.5", "D:1.5=1.5", "F:1.5=1.5"}},
        {"1.25.5", {"F:1.25=1.25", "F:.5=0.5"}},
        {"18446744073709551617", {"F:18446744073709551617=1"}},
        {"0x", {"F:0x=0"}},
        {"-1 - 1", {"F:-1=-1", "P:-", "F:1=1"}},
    };
    for (const auto &c : cases) {
        LexResult r = LexAll(c.text);
        EXPECT_EQ(r.tokens, c.tokens) << c.text;
        // These rows must be silent, even 18446744073709551617: it is 2^64 + 1, wraps to 1, and
        // has no suffix to trigger the overflow warning.
        EXPECT_EQ(r.err, "") << c.text;
    }
}

// A bad suffix is reported without an abort: "1e5" yields 1, then the name e5, as exponents are
// not read. Overflowing suffixed integers wrap, so 5000000000i is 5000000000 - 4294967296 =
// 705032704. With the f suffix 16777217 (2^24 + 1) warns when rounded to 16777216; the same
// decimal without suffix is rounded silently.
TEST_F(LexNumberTest, SuffixOctalAndOverflowDiagnostics) {
    struct Case {
        const char *text;
        Toks tokens;
        std::string err;
    } cases[] = {
        {"1e5", {"F:1=1", "N:e5"}, "test.qc:1: error: bad suffix on number 1\n"},
        {"08", {"F:0=0", "F:8=8"},
         "test.qc:1: warning octal: A leading 0 is interpreted as base-8.\n"
         "test.qc:1: error: bad suffix on number 0\n"},
        {"017", {"F:017=15"}, "test.qc:1: warning octal: A leading 0 is interpreted as base-8.\n"},
        {"07f", {"F:07f=7"}, "test.qc:1: warning octal: A leading 0 is interpreted as base-8.\n"},
        {"5lL", {"L:5l=5", "N:L"}, "test.qc:1: error: bad suffix on number 5l\n"},
        {"3.x", {"F:3.=3", "N:x"}, "test.qc:1: error: bad suffix on number 3.\n"},
        {"5_", {"F:5=5", "N:_"}, "test.qc:1: error: bad suffix on number 5\n"},
        {"5\xc3\xa9", {"F:5=5", "N:\xc3\xa9"}, "test.qc:1: error: bad suffix on number 5\n"},
        {"5000000000i", {"I:5000000000i=705032704"}, "test.qc:1: warning Z312: numerical overflow\n"},
        {"4294967295u", {"U:4294967295u=4294967295"}, ""},
        {"4294967296u", {"U:4294967296u=0"}, "test.qc:1: warning Z312: numerical overflow\n"},
        {"-2147483648i", {"I:-2147483648i=-2147483648"}, ""},
        {"-2147483649i", {"I:-2147483649i=2147483647"}, "test.qc:1: warning Z312: numerical overflow\n"},
        {"16777217f", {"F:16777217f=16777216"}, "test.qc:1: warning Z312: numerical overflow\n"},
        {"9007199254740993d", {"D:9007199254740993d=9007199254740992"}, "test.qc:1: warning Z312: numerical overflow\n"},
        {"16777217", {"F:16777217=16777216"}, ""},
        {"0x1000001", {"F:0x1000001=16777216"},
         "test.qc:1: warning Z312: numerical overflow 16777217 will be rounded to 16777216.000000\n"},
    };
    for (const auto &c : cases) {
        LexResult r = LexAll(c.text);
        EXPECT_EQ(r.tokens, c.tokens) << c.text;
        // The whole text is compared, so the order counts as well: for "08" the octal warning
        // comes before the suffix error.
        EXPECT_EQ(r.err, c.err) << c.text;
    }
}

// Under flag_assume_integer the smallest fitting type wins, in the order I, U, L, UL: 2147483647
// is I, 2147483648 is U and 4294967296 is L. Under flag_ILP32 a single l means 32 bits, so 5l is
// I, while 5ll stays L.
TEST_F(LexNumberTest, FlagsChooseTheImmediateTypes) {
    struct Case {
        int *flag;
        const char *text;
        Toks tokens;
    } cases[] = {
        {&flag_assume_integer, "5 2147483647 2147483648", {"I:5=5", "I:2147483647=2147483647", "U:2147483648=2147483648"}},
        {&flag_assume_integer, "4294967296 9223372036854775807",
         {"L:4294967296=4294967296", "L:9223372036854775807=9223372036854775807"}},
        {&flag_assume_integer, "9223372036854775808", {"UL:9223372036854775808=9223372036854775808"}},
        // The type follows the magnitude before the sign.
        {&flag_assume_integer, "-1 -2147483648", {"I:-1=-1", "U:-2147483648=2147483648"}},
        {&flag_assume_integer, "1.5 5f", {"F:1.5=1.5", "F:5f=5"}},
        {&flag_ILP32, "5l 5lu 5ll", {"I:5l=5", "U:5lu=5", "L:5ll=5"}},
        {&flag_assume_double, "1.5 1.5f 2", {"D:1.5=1.5", "F:1.5=1.5", "F:2=2"}},
    };
    for (const auto &c : cases) {
        *c.flag = 1;
        LexResult r = LexAll(c.text);
        // EXPECT and not ASSERT: a failed check must not leave the loop before the row's flag is
        // cleared again.
        EXPECT_EQ(r.tokens, c.tokens) << c.text;
        EXPECT_EQ(r.err, "") << c.text;
        *c.flag = 0;
    }
}

// With flag_ketlx a hex immediate gives the bits of the float, so 0x3f800000 is stored unchanged
// and not converted to 1065353216.0. The "%" form does the same for plain integers, and its sign
// is left out of pr_token.
TEST_F(LexNumberTest, KetlxHexAndPercentImmediatesAreRawFloatBits) {
    flag_ketlx = 1;
    struct Case {
        const char *text;
        uint32_t bits;
        const char *token;
        std::string err;
    } cases[] = {
        {"0x3f800000", 0x3f800000u, "0x3f800000", ""},
        {"%5", 5, "5", "test.qc:1: warning Z313: denormalized immediate\n"},
        {"%-1", 0xffffffffu, "-1", "test.qc:1: warning Z313: denormalized immediate\n"},
        {"%0x10", 16, "0x10", "test.qc:1: warning Z313: denormalized immediate\n"},
    };
    for (const auto &c : cases) {
        CaptureStderr();
        Begin(c.text);
        EXPECT_EQ(GetCapturedStderr(), c.err) << c.text;
        EXPECT_EQ(pr_token_type, tt_immediate) << c.text;
        EXPECT_EQ(pr_immediate_type, type_float) << c.text;
        // Compared through _uint because the bits matter: 0xffffffff read as a float is a NaN,
        // which is unequal even to itself.
        EXPECT_EQ(pr_immediate._uint, c.bits) << c.text;
        EXPECT_STREQ(pr_token, c.token) << c.text;
    }
    flag_ketlx = 0;
    // With the flag off the same text is a "%" operator followed by an ordinary 5.
    EXPECT_EQ(Tokens("%5"), (Toks{"P:%", "F:5=5"}));
}

// The value is an integer, yet a fraction is consumed with it: "12.5;" returns 12 and leaves ";".
// Two points in a row end the number before them, so "1..2" leaves "..2". 4294967297 is 2^32 + 1
// and wraps to 1.
TEST_F(LexNumberTest, LexIntegerReadsDecimalOrHex) {
    struct Case {
        const char *text;
        int value;
        const char *token;
        const char *rest;
    } cases[] = {
        {"0x1f;", 31, "0x1f", ";"},
        {"0X1F", 1, "0x1", "F"},
        {"12.5;", 12, "12.5", ";"},
        {"-7 ", -7, "-7", " "},
        {"x", 0, "x", ""},
        {"", 0, "", ""},
        {"1..2", 1, "1", "..2"},
        {"4294967297", 1, "4294967297", ""},
    };
    for (const auto &c : cases) {
        // Setting pr_file_p directly skips Begin, so no token is taken before the integer reader
        // sees the first character.
        pr_file_p = Text(c.text);
        EXPECT_EQ(KETL_PR_LexInteger(), c.value) << c.text;
        EXPECT_STREQ(pr_token, c.token) << c.text;
        EXPECT_STREQ(pr_file_p, c.rest) << c.text;
    }
}

// Character constants have no spelling, hence "F:=97". UTF-8 input is decoded to its codepoint:
// the bytes c3 a9 give 233. The special escapes land at 0xE000 plus their byte code, so '\[' is
// 0xE010 = 57360.
TEST_F(LexNumberTest, CharacterConstants) {
    struct Case {
        int *flag;
        std::string text;
        Toks tokens;
    } cases[] = {
        {nullptr, "'a' 'Z'", {"F:=97", "F:=90"}},
        {nullptr, "'\\n' '\\x41' '\\'' '\\\\' '\\{65}'", {"F:=10", "F:=65", "F:=39", "F:=92", "F:=65"}},
        {nullptr, "'''", {"F:=39"}},
        {nullptr, "'\xc3\xa9' '\xe2\x82\xac'", {"F:=233", "F:=8364"}},
        {nullptr, "'\\[' '\\('", {"F:=57360", "F:=57472"}},
        {&flag_assume_integer, "'a' '\\n' '\xc3\xa9'", {"I:=97", "I:=10", "I:=233"}},
    };
    for (const auto &c : cases) {
        // A null flag means the row runs with the default settings.
        if (c.flag) *c.flag = 1;
        LexResult r = LexAll(c.text);
        EXPECT_EQ(r.tokens, c.tokens) << c.text;
        EXPECT_EQ(r.err, "") << c.text;
        if (c.flag) *c.flag = 0;
    }

    // Under ketlx a character keeps its value as raw bits.
    flag_ketlx = 1;
    for (const char *text : {"'a'", "'\xc3\xa9'"}) {
        CaptureStderr();
        Begin(text);
        EXPECT_EQ(GetCapturedStderr(), "test.qc:1: warning Z313: char constant: denormal\n") << text;
        EXPECT_EQ(pr_immediate_type, type_float);
        // text[1] is the first byte behind the quote, which is enough to tell the two inputs
        // apart. The codepoint goes into the immediate as bits, so 97 is a denormal float and
        // brings the warning.
        EXPECT_EQ(pr_immediate._uint, text[1] == 'a' ? 97u : 233u);
    }
    // An escaped character is a plain float even under ketlx.
    EXPECT_EQ(Tokens("'\\n'"), (Toks{"F:=10"}));
    flag_ketlx = 0;
}

// \b and \s switch masking inside strings, but a character constant has no such state and rejects
// them as unknown escapes.
TEST_F(LexNumberTest, CharacterConstantErrors) {
    EXPECT_EQ(FirstError("'\\nx"), "test.qc:1: error: Bad character constant\n");
    EXPECT_EQ(FirstError("'\\b'"), "test.qc:1: error: Unknown escape char b\n");
    EXPECT_EQ(FirstError("'\\s'"), "test.qc:1: error: Unknown escape char s\n");
}

// The spelling left in pr_token is that of the last component, so '1.5 -2.25 0' prints as V:0. Two
// components are accepted with a warning and z becomes 0.
TEST_F(LexNumberTest, VectorConstants) {
    struct Case {
        std::string text;
        Toks tokens;
        std::string err;
    } cases[] = {
        {"'1 2 3'", {"V:3=1,2,3"}, ""},
        {"' -1 .5f 2 ' x", {"V:2=-1,0.5,2", "N:x"}, ""},
        {"'1 /* c */ 2\t3'", {"V:3=1,2,3"}, ""},
        {"'1.5 -2.25 0'", {"V:0=1.5,-2.25,0"}, ""},
        {"'1 2'", {"V:2=1,2,0"}, "test.qc:1: warning Z311: 2d vector\n"},
    };
    for (const auto &c : cases) {
        LexResult r = LexAll(c.text);
        EXPECT_EQ(r.tokens, c.tokens) << c.text;
        EXPECT_EQ(r.err, c.err) << c.text;
    }
    // A fourth component and a missing closing quote both abort, so they are checked through
    // FirstError.
    EXPECT_EQ(FirstError("'1 2 3 4'"), "test.qc:1: error: Bad vector\n");
    EXPECT_EQ(FirstError("'1 2 3"), "test.qc:1: error: Bad vector\n");
}

}  // namespace
