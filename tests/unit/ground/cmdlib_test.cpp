// Byte order, bounded strings, qcva, the two tokenizers, number parsing and
// argument lookup.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ketlhost.h"

namespace {


// Runs a tokenizer over a copy of text in a buffer of exactly its size (so
// any read past the NUL is caught) and collects every token.
std::vector<std::string> Tokens(char *(*parse)(const char *), const std::string &text) {
    // The range constructor leaves out the string's NUL, so it is added by hand.
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back(0);
    std::vector<std::string> out;
    const char *p = buf.data();
    // Each call returns where the next one has to start, and null when no token is left. An empty
    // token is therefore told from the end by the pointer, not by the text.
    while ((p = parse(p))) {
        // ketl_token is overwritten by the next call, so the text is copied out here.
        out.push_back(ketl_token);
        EXPECT_LT(std::strlen(ketl_token), sizeof(ketl_token));
        EXPECT_TRUE(p >= buf.data() && p < buf.data() + buf.size());
        // Ends the loop if a tokenizer stops advancing. Expected lists must stay well below this
        // bound.
        if (out.size() > 100)
            break;
    }
    // The call that returns null must also clear the token.
    EXPECT_STREQ(ketl_token, "") << "token left after the end of " << text;
    return out;
}

using V = std::vector<std::string>;

TEST(CmdlibByteOrder, LittleIsIdentityBigSwaps) {
    // Called before any of the conversions. The values below are those of a little-endian host,
    // where the Little functions change nothing and the Big ones reverse the bytes.
    SetEndian();
    EXPECT_EQ(PRLittleLong(0x01020304), 0x01020304);
    EXPECT_EQ(PRBigLong(0x01020304), 0x04030201);
    EXPECT_EQ(PRBigLong((int)0x80000001u), 0x01000080);
    EXPECT_EQ(PRLittleShort(0x0102), 0x0102);
    EXPECT_EQ(PRBigShort(0x0102), 0x0201);
    EXPECT_EQ(PRBigShort((short)0x80FF), (short)0xFF80);
    EXPECT_EQ(PRLittleFloat(1.5f), 1.5f);
    // The swapped value is no meaningful number, so its bytes are compared with the original in
    // reverse order. Swapping a second time must restore 1.5.
    float f = 1.5f, swapped = PRBigFloat(f);
    unsigned char a[4], b[4];
    std::memcpy(a, &f, 4);
    std::memcpy(b, &swapped, 4);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(a[i], b[3 - i]);
    EXPECT_EQ(PRBigFloat(swapped), f);
}

TEST(CmdlibStrings, CaseInsensitiveCompareFoldsOnlyAsciiLetters) {
    // The result is 0 for equal and -1 for different, so it cannot be used for sorting. The pairs
    // [ { and @ ` differ by 32 just as the two cases of a letter do, and would match if folding
    // simply ignored that bit.
    struct Case { const char *a, *b; int n, expect; } cases[] = {
        {"abc", "ABC", 3, 0},
        {"abc", "abd", 2, 0},
        {"abc", "abd", 3, -1},
        {"ab", "AB", 10, 0},          // both end within n
        {"ab", "abc", 3, -1},
        {"a", "b", 1, -1},            // no ordering either way
        {"b", "a", 1, -1},
        {"[", "{", 1, -1},            // not letters: no folding
        {"@", "`", 1, -1},
        {"\xC3\xA9", "\xC3\x89", 2, -1},  // small and capital e acute
        {"xyz", "abc", 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(QC_strncasecmp(c.a, c.b, c.n), c.expect) << c.a << " / " << c.b << " / " << c.n;
        // No string in the table is longer than three characters, so from n = 3 on the whole
        // strings are compared and the version without a limit must agree.
        if (c.n >= 3) {
            EXPECT_EQ(QC_strcasecmp(c.a, c.b), c.expect) << c.a << " / " << c.b;
        }
    }
    EXPECT_EQ(QC_strcasecmp("Progs.Src", "PROGS.SRC"), 0);
    EXPECT_EQ(QC_strcasecmp("\xC3\xA9", "\xC3\x89"), -1);
    EXPECT_EQ(QC_strcasecmp("", ""), 0);
}

TEST(CmdlibStrings, BoundedCopyAndAppend) {
    // size counts the NUL too: abc needs 4, and with 3 it is cut to ab. The result is 1 if
    // everything fitted and 0 if something was lost.
    struct Copy { const char *src; size_t size; const char *dst; int ok; } copies[] = {
        {"abc", 4, "abc", 1}, {"abc", 3, "ab", 0}, {"abc", 1, "", 0}, {"", 1, "", 1},
    };
    for (const Copy &c : copies) {
        char buf[8];
        // Filled with a visible character, so a copy that forgets its NUL does not pass by luck.
        std::memset(buf, 'z', sizeof(buf));
        EXPECT_EQ(QC_strlcpy(buf, c.src, c.size), c.ok) << c.src << " " << c.size;
        EXPECT_STREQ(buf, c.dst);
    }
    char untouched[4] = "xyz";
    // With a size of 0 there is no room even for the NUL, so nothing may be written.
    EXPECT_EQ(QC_strlcpy(untouched, "abc", 0), 0);
    EXPECT_STREQ(untouched, "xyz");

    // size is that of the whole buffer, not of the room left: ab and cd need 5, and with 4 the
    // result is abc.
    struct Cat { const char *dst, *src; size_t size; const char *out; int ok; } cats[] = {
        {"ab", "cd", 5, "abcd", 1}, {"ab", "cd", 4, "abc", 0}, {"ab", "", 3, "ab", 1}, {"abc", "d", 4, "abc", 0},
    };
    for (const Cat &c : cats) {
        char buf[8];
        std::strcpy(buf, c.dst);
        EXPECT_EQ(QC_strlcat(buf, c.src, c.size), c.ok) << c.dst << "+" << c.src << " " << c.size;
        EXPECT_STREQ(buf, c.out);
    }
    EXPECT_EQ(QC_strlcat(untouched, "a", 0), 0);
    EXPECT_STREQ(untouched, "xyz");
    char full[4] = {'a', 'b', 'c', 'd'};          // not terminated within size: cut to fit
    EXPECT_EQ(QC_strlcat(full, "z", 4), 0);
    EXPECT_STREQ(full, "abc");

    // count is the number of characters wanted and size the room including the NUL. Either can
    // fail the copy: ab has fewer than the 3 wanted, and a size of 3 holds just two characters of
    // abc.
    struct NCopy { const char *src; size_t count, size; const char *dst; int ok; } ncopies[] = {
        {"abcdef", 3, 10, "abc", 1}, {"ab", 3, 10, "ab", 0}, {"abcdef", 3, 3, "ab", 0}, {"abc", 0, 4, "", 1},
    };
    for (const NCopy &c : ncopies) {
        char buf[16];
        EXPECT_EQ(QC_strnlcpy(buf, c.src, c.count, c.size), c.ok) << c.src << " " << c.count << " " << c.size;
        EXPECT_STREQ(buf, c.dst);
    }
}

TEST(CmdlibStrings, CaseInsensitiveSearchNeverBacksUp) {
    // After a mismatch the pattern starts over at the current character of the text. In aaab the
    // third a breaks the match of aab begun at 0, the search resumes at index 2, and the match
    // that begins at 1 is missed.
    struct Case { const char *text, *pattern; int at; } cases[] = {
        {"Hello World", "WORLD", 6},
        {"abc", "abc", 0},
        {"aab", "ab", 1},       // mismatch restarts at the current character
        {"aaab", "aab", -1},    // overlaps the failed partial match: not found
        {"abc", "abd", -1},
        {"ab", "abc", -1},
        {"", "a", -1},
    };
    for (const Case &c : cases) {
        char *r = QC_strcasestr(c.text, c.pattern);
        EXPECT_EQ(r, c.at < 0 ? nullptr : c.text + c.at) << c.text << " / " << c.pattern;
    }
}

TEST(CmdlibStrings, QcvaSharesOneBufferCutAt2047) {
    char *a = qcva("%s-%i", "x", 5);
    EXPECT_STREQ(a, "x-5");
    char *b = qcva("next");
    // The second call overwrites the first result, so a caller that keeps a string must copy it
    // before calling qcva again.
    EXPECT_EQ(a, b);
    EXPECT_STREQ(a, "next");
    std::string big(3000, 'y');
    EXPECT_EQ(std::strlen(qcva("%s", big.c_str())), 2047u);
}

TEST(CmdlibComParse, TokenSequences) {
    struct Case { const char *text; V tokens; } cases[] = {
        {"MAX_REGS 32768", {"MAX_REGS", "32768"}},
        {"\"a\\\"b\"", {"a\"b"}},
        {"{x}", {"{", "x", "}"}},
        {"a // comment\n b /* block\n */ c", {"a", "b", "c"}},
        {"a /* never closed", {"a"}},
        {"a //", {"a"}},
        {"a /", {"a", "/"}},
        {" \t\r\n\v a \v", {"a"}},
        {"a\fb", {"a\fb"}},                        // form feed is a token character
        {"a;b ;", {"a;b", ";"}},                   // ";" does not end a run
        {"a,b:c'd(e)", {"a", ",", "b", ":", "c", "'", "d", "(", "e", ")"}},
        {"ab\"cd\"ef", {"ab", "cd", "ef"}},
        {"\"\\n\\r\\t\\\\\\q\"", {"\n\r\t\\\\q"}},
        {"\"line\nbreak\"", {"line\nbreak"}},
        {"\"C:\\dir\\\"\nnext", {"C:\\dir\"", "next"}},   // escaped quote before a line end ends it
        {"\"C:\\dir\\\"\r\nnext", {"C:\\dir\"", "next"}},
        {"\"unterminated", {"unterminated"}},
        {"\"ends in backslash\\", {"ends in backslash\\"}},
        {"\"\" x", {"", "x"}},
        {"", {}},
        {"   // only a comment", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Tokens(KETL_COM_Parse, c.text), c.tokens) << c.text;
}

TEST(CmdlibComParse, NullTextAndEndOfText) {
    // Leaves an old token behind, to show that a null text clears it.
    std::strcpy(ketl_token, "stale");
    EXPECT_EQ(KETL_COM_Parse(nullptr), nullptr);
    EXPECT_STREQ(ketl_token, "");
    const char *text = "key 1";
    const char *p = KETL_COM_Parse(text);
    // The pointer stops right behind the token, here on the space; blanks are skipped at the start
    // of the next call.
    EXPECT_EQ(p, text + 3);
    p = KETL_COM_Parse(p);
    // Now at the NUL. The last token is still returned with a valid pointer, and the call after it
    // gives null.
    EXPECT_EQ(p, text + 5);
    EXPECT_STREQ(ketl_token, "1");
    EXPECT_EQ(KETL_COM_Parse(p), nullptr);
}

TEST(CmdlibComParse, LongTokensKeepTheirFirst1023Characters) {
    // The surplus characters are consumed, not returned as a second token, so the token after the
    // long one must be next.
    std::string run(2000, 'r'), quoted(2000, 'q');
    EXPECT_EQ(Tokens(KETL_COM_Parse, run + " next"), (V{run.substr(0, 1023), "next"}));
    EXPECT_EQ(Tokens(KETL_COM_Parse, "\"" + quoted + "\" next"), (V{quoted.substr(0, 1023), "next"}));
    EXPECT_EQ(Tokens(KETL_COM_Parse2, run + " next"), (V{run.substr(0, 1023), "next"}));
    EXPECT_EQ(Tokens(KETL_COM_Parse2, "\"" + quoted + "\" next"), (V{quoted.substr(0, 1023), "next"}));
}

TEST(CmdlibComParse2, TokenSequences) {
    struct Case { const char *text; V tokens; } cases[] = {
        {"0x1F.5+", {"0x1F.5", "+"}},
        {"_a1 b", {"_a1", "b"}},
        {"12.5.3x", {"12.5.3", "x"}},
        {"0xg", {"0x", "g"}},
        {"a1_b2(", {"a1_b2", "("}},
        {"+=", {"+", "="}},
        {"\"a\\\"b\\n\\\\\" c", {"a\"b\n\\", "c"}},
        {"\"a\\tb\"", {"a\\tb"}},                   // other escapes stay as written
        {"\"open", {"open"}},
        {"\"ends\\", {"ends\\"}},
        {"x // note\ny", {"x", "y"}},
        {"/* no block comments */", {"/", "*", "no", "block", "comments", "*", "/"}},
        {"\xC3\xA9", {"\xC3", "\xA9"}},
        {"", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Tokens(KETL_COM_Parse2, c.text), c.tokens) << c.text;
    const char *text = "0x1F.5+";
    EXPECT_EQ(KETL_COM_Parse2(text), text + 6);
    EXPECT_EQ(KETL_COM_Parse2(nullptr), nullptr);
}

TEST(CmdlibNumbers, HexAndDecimal) {
    ketltest::CompileState compile;
    compile.Start();
    EXPECT_EQ(ParseHex("1aF"), 0x1AF);
    // Eight digits fill all 32 bits, which read as a signed int is -1.
    EXPECT_EQ(ParseHex("FFFFFFFF"), -1);
    EXPECT_EQ(ParseHex(""), 0);
    EXPECT_EQ(ParseNum("$ff"), 255);
    EXPECT_EQ(ParseNum("0x10"), 16);
    EXPECT_EQ(ParseNum("42"), 42);
    EXPECT_EQ(ParseNum("-7"), -7);

    // Captured before the calls that throw, since the message is written to stderr on the way out.
    testing::internal::CaptureStderr();
    EXPECT_THROW(ParseHex("12g"), KETL_CompileAbort);
    EXPECT_THROW(ParseNum("0x1 "), KETL_CompileAbort);
    // ParseNum hands over the text behind the prefix, so the message for 0x1 and a blank shows 1
    // and the blank without 0x.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\n************ ERROR ************\nBad hex number: 12g\n"
              "\n************ ERROR ************\nBad hex number: 1 \n");
}

TEST(CmdlibArgs, CheckAndReadParm) {
    const char *args[] = {"-prog", "-Foo", "value", "-dup", "-DUP", "-last"};
    ketltest::CompileState compile;
    compile.Start();
    // Must match the number of entries in args, which has no null at its end.
    myargc = 6;
    myargv = (char **)args;
    // The result is the index of the first match in any letter case, so -dup gives 3 and not 4. 0
    // stands for not found, which is unambiguous because the search starts at 1.
    EXPECT_EQ(KETL_CheckParm("-foo"), 1);
    EXPECT_EQ(KETL_CheckParm("-dup"), 3);
    EXPECT_EQ(KETL_CheckParm("-prog"), 0);       // the program name is skipped
    EXPECT_EQ(KETL_CheckParm("-none"), 0);
    EXPECT_EQ(KETL_CheckParm("-fo"), 0);         // whole arguments only
    EXPECT_STREQ(KETL_ReadParm("-FOO"), "value");
    // The argument behind the match is returned whatever it looks like, even if it is an option
    // itself.
    EXPECT_STREQ(KETL_ReadParm("-dup"), "-DUP");
    // Found, but nothing follows it, so the result is null just as for an option that is absent.
    EXPECT_EQ(KETL_ReadParm("-last"), nullptr);
    EXPECT_EQ(KETL_ReadParm("-none"), nullptr);
}

}  // namespace
