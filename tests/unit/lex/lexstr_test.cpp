// String immediates: escapes, the masking switch, prefixes and charset modes,
// raw strings, joined parts, macro names inside strings and the limits.
#include <gtest/gtest.h>

#include <string>

#include "lexfixture.h"

namespace {

using ketltest::LexResult;
using ketltest::Toks;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Tests compare the bytes of a finished string immediate, since the token print shows some
// characters as escapes.
class LexStringTest : public ketltest::LexTestBase {
protected:
    void SetUp() override {
        LexTestBase::SetUp();
        // Set after the base class so that these values hold whatever it leaves behind. With
        // flag_qcfuncs off digit escapes are octal; with flag_utf8strings off an unprefixed string
        // is a plain byte string.
        flag_qcfuncs = 0;
        flag_utf8strings = 0;
    }
    // Lexes one string literal; returns its bytes, or "ABORT"/"FATAL".
    std::string Bytes(const std::string &text, std::string *err = nullptr) {
        LexResult r = LexAll(text);
        if (err) *err = r.err;
        // A text that gives several tokens, or none, returns their count, so a wrong split shows
        // up in the failed comparison.
        if (r.tokens.size() != 1) return "tokens:" + std::to_string(r.tokens.size());
        if (r.tokens[0] == "ABORT" || r.tokens[0] == "FATAL") return r.tokens[0];
        // The length is passed explicitly because the string may hold zero bytes. The globals are
        // read after LexAll has gone on to the end of the text, so they must survive the
        // end-of-file token.
        return std::string(pr_immediate_string, (size_t)pr_immediate_strlen);
    }
};

// Octal escapes stop at the first digit that is not octal: \08 is a zero byte and then "8". Hex
// works alike, so \x4g is 0x04 and "g". Braces take decimal, or hex after an x: \{66} is "B" and
// \{x41} is "A". An escaped line end is kept as one line feed, also for CR LF.
TEST_F(LexStringTest, EscapesGiveTheirCodepoints) {
    struct Case {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"\"\\a\\f\\n\\r\\t\\v\"", "\a\f\n\r\t\v"},
        {"\"\\\\\\'\\\"\\?\\#\"", "\\'\"?#"},
        {"\"\\[\\]\\.\\<\\-\\>\"", "\x10\x11\x1c\x1d\x1e\x1f"},
        {"\"\\(\\=\\)\\+\"", "\x80\x81\x82\x83"},
        {"\"\\101\\0\\7x\\08\"", std::string("A\0\ax\0" "8", 6)},
        {"\"\\x41\\x4g\\xff\\X7e\"", "A\x04g\xff~"},
        {"\"\\u0041\\U00000042\"", "AB"},
        {"\"\\u00e9\\U0001F600\"", "\xc3\xa9\xf0\x9f\x98\x80"},
        {"\"\\{x41}\\{66}\\{x}\"", std::string("AB\0", 3)},
        {"\"a\\\nb\"", "a\nb"},
        {"\"a\\\r\nb\"", "a\nb"},
        {"\"a\rb\"", "a\rb"},
    };
    for (const auto &c : cases) {
        std::string err;
        EXPECT_EQ(Bytes(c.text, &err), c.bytes) << c.text;
        EXPECT_EQ(err, "") << c.text;
    }
    // With flag_qcfuncs a digit escape is one digit counted from 0x12, so \9 is 0x12 + 9 = 0x1b.
    flag_qcfuncs = 1;
    EXPECT_EQ(Bytes("\"\\0\\1\\9\""), "\x12\x13\x1b");
}

TEST_F(LexStringTest, EscapeDiagnostics) {
    struct Case {
        std::string text;
        std::string result;
        std::string err;
    } cases[] = {
        {"\"\\u41\"", "A", "test.qc:1: error: Unicode character terminated unexpectedly\n"},
        {"\"\\U0000041\"", "A", "test.qc:1: error: Unicode character terminated unexpectedly\n"},
        {"\"a\\\rb\"", "ab", "test.qc:1: warning: Hanging \\\\\r\n"},
        {"\"\\8\"", "ABORT", "test.qc:1: error: Bad character code \\8\n"},
        {"\"\\xg\"", "ABORT", "test.qc:1: error: Bad character code\n"},
        {"\"\\{x4g}\"", "ABORT", "test.qc:1: error: Bad character code\n"},
        {"\"\\{1a}\"", "ABORT", "test.qc:1: error: Bad character code\n"},
        {"\"\\z\"", "ABORT", "test.qc:1: error: Unknown escape char z\n"},
        {"\"\\{x100}\"", std::string(1, '\0'), "test.qc:1: warning Z301: Cannot convert codepoint 0x100 to quake's charset\n"},
    };
    for (const auto &c : cases) {
        std::string err;
        std::string bytes = Bytes(c.text, &err);
        if (c.result == "ABORT") {
            // Lexing goes on behind an abort, so the rest of the literal may give more tokens and
            // Bytes would then return a count. The first token alone decides.
            EXPECT_EQ(LexAll(c.text).tokens.front(), "ABORT") << c.text;
        } else {
            EXPECT_EQ(bytes, c.result) << c.text;
        }
        // Compared as a prefix, because the text after the abort may print messages of its own.
        EXPECT_EQ(err.substr(0, c.err.size()), c.err) << c.text;
    }
}

// Masking adds 0x80: "A" (0x41) becomes 0xc1 and \. (0x1c) becomes 0x9c. \n and the 0x01 bytes
// stay as they are, and 0xc3 already has the bit. The next \b or \s turns masking off.
TEST_F(LexStringTest, MaskSwitchSetsTheHighBit) {
    struct Case {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"\"\\bAB\\b C\"", "\xc1\xc2 C"},
        {"\"\\sA \\s!\"", "\xc1\xa0!"},
        {"\"\\b\\n\\x01\x01\"", "\n\x01\x01"},
        {"\"\\b\\.\\b\\.\"", "\x9c\x1c"},
        {"\"\\b\xc3\"", "\xc3"},
    };
    for (const auto &c : cases) EXPECT_EQ(Bytes(c.text), c.bytes) << c.text;
}

// In u8 strings a masked character is written as U+E000 plus its byte, so \bA is U+E0C1, the bytes
// ee 83 81. Q goes the other way and turns those three bytes back into 0xc1. Codepoints above
// 0x10FFFF are warned about but still encoded, in up to six bytes.
TEST_F(LexStringTest, PrefixesChooseTheCharsetMode) {
    struct Case {
        std::string text;
        std::string bytes;
        std::string err;
    } cases[] = {
        {"u8\"\xc3\xa9\\bA\"", "\xc3\xa9\xee\x83\x81", ""},
        {"u8\"\\[\"", "\xee\x80\x90", ""},
        {"u8\"\\{x110000}\"", "\xf4\x90\x80\x80",
         "test.qc:1: warning Z301: Bad unicode character code - codepoint is above 0x10FFFFu\n"},
        {"u8\"\\{x7FFFFFFF}\"", "\xfd\xbf\xbf\xbf\xbf\xbf",
         "test.qc:1: warning Z301: Bad unicode character code - codepoint is above 0x10FFFFu\n"},
        {"u8\"\\{x4000000}\"", "\xfc\x84\x80\x80\x80\x80",
         "test.qc:1: warning Z301: Bad unicode character code - codepoint is above 0x10FFFFu\n"},
        {"u8\"\\{x200000}\"", "\xf8\x88\x80\x80\x80",
         "test.qc:1: warning Z301: Bad unicode character code - codepoint is above 0x10FFFFu\n"},
        {"u8\"\xff\"", "\xff", "test.qc:1: error: Input string is not valid utf-8\n"},
        {"u8\"\\b\xc3\xa9\"", "\xc3\xa9",
         "test.qc:1: error: Unable to mask non-ascii chars. Attempting to mask bytes\n"
         "test.qc:1: error: Input string is not valid utf-8\n"},
        {"Q\"\xee\x83\x81\"", "\xc1", ""},
        {"Q\"\xc3\xa9\"", "\xe9", "test.qc:1: warning Z301: Cannot convert codepoint 0xe9 to quake's charset\n"},
        {"Q\"\\bA\"", "\xc1", ""},
        {"Q\"\\u00e9\"", "\xc3\xa9", ""},
        {"\"\xc3\xa9\"", "\xc3\xa9", ""},
        {"U\"a\" u\"b\"", "ab",
         "test.qc:1: warning Z301: char32_t/char16_t/wchar_t strings are not supported, treating as u8 prefix (as utf-8)\n"
         "test.qc:1: warning Z301: char32_t/char16_t/wchar_t strings are not supported, treating as u8 prefix (as utf-8)\n"},
        {"\"a\" L\"b\"", "ab",
         "test.qc:1: warning Z301: char32_t/char16_t/wchar_t strings are not supported, treating as u8 prefix (as utf-8)\n"},
    };
    for (const auto &c : cases) {
        std::string err;
        EXPECT_EQ(Bytes(c.text, &err), c.bytes) << c.text;
        EXPECT_EQ(err, c.err) << c.text;
    }
    flag_utf8strings = 1;
    // With the flag an unprefixed string is encoded as if it had u8, so the masked "A" takes three
    // bytes and not the single 0xc1.
    EXPECT_EQ(Bytes("\"\\bA\""), "\xee\x83\x81");
    // In this mode an L before the first part is not taken as a prefix and comes out as a name.
    EXPECT_EQ(Tokens("L\"b\""), (Toks{"N:L", "S=b"}));
}

TEST_F(LexStringTest, PartsAreJoined) {
    struct Case {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"\"a\" \"b\"", "ab"},
        {"\"a\" /* c */ \"b\"", "ab"},
        {"\"a\" // c\n\"b\"", "ab"},
        {"\"a\"\r\n\t\"b\"Q\"c\"", "abc"},
        {"\"\"", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(Bytes(c.text), c.bytes) << c.text;

    // Without ketlx the colon is punctuation and the two strings stay apart.
    EXPECT_EQ(Tokens("\"a\":\"b\""), (Toks{"S=a", "P::", "S=b"}));
    flag_ketlx = 1;
    // Under ketlx a colon joins the parts with a zero byte between them, which is why the expected
    // value needs its length of 3.
    EXPECT_EQ(Bytes("\"a\":\"b\""), std::string("a\0b", 3));
    EXPECT_EQ(Bytes("\"a\" : \"b\""), std::string("a\0b", 3));
}

// The delimiter lets )" appear in the text: in the first row just )x" ends the string. Escapes
// stay as written, so \b in a raw part does not switch masking on, yet a backslash directly before
// a line end is removed with it.
TEST_F(LexStringTest, RawStrings) {
    struct Case {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"R\"x(a)\"b)x\"", "a)\"b"},
        {"R\"(\\n\")\"", "\\n\""},
        {"R\"(\\\nline)\"", "line"},
        {"R\"(\\\r\nline)\"", "line"},
        {"R\"d(a\nb)d\"", "a\nb"},
        {"R\"(\\b)\" \"\\bA\"", "\\b\xc1"},
        {"R\"" + std::string(62, 'd') + "(x)" + std::string(62, 'd') + "\"", "x"},
    };
    for (const auto &c : cases) EXPECT_EQ(Bytes(c.text), c.bytes) << c.text;

    // A delimiter of 62 characters passes above; 63 is one too many.
    LexResult r = LexAll("R\"" + std::string(63, 'd') + "(x)" + std::string(63, 'd') + "\"");
    EXPECT_EQ(r.tokens.front(), "ABORT");
    std::string expected = "test.qc:1: error: EOF while parsing raw string delimiter. Expected: R\"delim(string)delim\"\n";
    EXPECT_EQ(r.err.substr(0, expected.size()), expected);
}

TEST_F(LexStringTest, UnterminatedStringsAndNewlines) {
    struct Case {
        std::string text;
        std::string err;
    } cases[] = {
        {"\"abc", "test.qc:1: error: EOF inside quote\n"},
        {"\"ab\ncd\"", "test.qc:1: error: newline inside quote\n"},
        {"R\"(abc", "test.qc:1: error: EOF inside quote\n"},
        {"\"\\", "test.qc:1: error: EOF inside quote\n"},
    };
    for (const auto &c : cases) {
        LexResult r = LexAll(c.text);
        // An ASSERT, because the next line indexes the first token.
        ASSERT_FALSE(r.tokens.empty()) << c.text;
        EXPECT_EQ(r.tokens[0], "ABORT") << c.text;
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.text;
    }
}

TEST_F(LexStringTest, LengthLimitIsFatal) {
    std::string ok(KETL_MAX_TOKEN - 1, 's');
    EXPECT_EQ(Bytes("\"" + ok + "\"").size(), ok.size());
    std::string err;
    EXPECT_EQ(Bytes("\"" + ok + "s\"", &err), "FATAL");
    EXPECT_EQ(err, "\n************ ERROR ************\nString length exceeds 8191\n");
    // The limit applies to the joined string: one part is one byte short of it, and "ss" takes the
    // total one byte over.
    EXPECT_EQ(Bytes("\"" + ok.substr(1) + "\" \"ss\""), "FATAL");
    EXPECT_EQ(Bytes("u8\"" + ok.substr(1) + "\\u00e9\""), "FATAL");
}

TEST_F(LexStringTest, AccBarIsALineFeed) {
    EXPECT_EQ(Bytes("\"a|b\""), "a|b");
    flag_acc = 1;
    EXPECT_EQ(Bytes("\"a|b\""), "a\nb");
}

TEST_F(LexStringTest, MacroNamesInsideStrings) {
    EXPECT_EQ(Bytes("\"#foo\""), "#foo");
    flag_macroinstrings = 1;
    std::string err;
    // The macro name ends at the point, so the warning names foo. An unknown name is left in the
    // string, and a "#" followed by a space is not looked up.
    EXPECT_EQ(Bytes("\"x #foo.y # z\"", &err), "x #foo.y # z");
    EXPECT_EQ(err, "test.qc:1: warning: Unable to expand string macro foo\n");
    KETL_PR_DefineName("FOO", "bar");
    EXPECT_EQ(Bytes("\"#FOO\"", &err), "bar");
    EXPECT_EQ(err, "test.qc:1: warning: Macro FOO expansion in string\n");
}

TEST_F(LexStringTest, PrecommentBetweenPartsIsKept) {
    Begin("x \"a\" // note\n \"b\";");
    // Begin has read x, so this call reads both string parts. The comment lies inside the joined
    // token but must still be recorded for it.
    KETL_PR_Lex();
    EXPECT_EQ(std::string(pr_immediate_string), "ab");
    EXPECT_STREQ(pr_token_precomment, "note");
}

}  // namespace
