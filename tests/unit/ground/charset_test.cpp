// UTF-8 validation, UTF-16/UTF-32 decoding, character-set detection of
// loaded text and conversion to UTF-16.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ketlhost.h"
#include "ground.h"

namespace {

using Bytes = std::string;

// An exact-size heap copy, so that reads past the end are caught.
std::vector<unsigned char> Exact(const Bytes &b) {
    // A vector adds no terminator, whereas the data of a std::string is followed by a NUL that
    // would hide a read one past the end.
    return std::vector<unsigned char>(b.begin(), b.end());
}

TEST(CharsetUtf8Check, Sequences) {
    // A length of 0 means the sequence was rejected, and the code point is then 0xFFFD. Otherwise
    // the payload bits are joined: E2 82 AC gives 0x2000 + 0x80 + 0x2C = 0x20AC.
    struct Case { Bytes in; int len; unsigned int cp; } cases[] = {
        {"A", 1, 0x41},
        {Bytes("\0", 1), 1, 0},
        {"\xC0\x80", 2, 0},                    // accepted two-byte form of NUL
        {"\xC1\x81", 0, 0xFFFD},               // overlong letter A
        {"\xC3\xA9", 2, 0xE9},
        {"\xC3", 0, 0xFFFD},                   // cut short by the NUL
        {"\xC3\x41", 0, 0xFFFD},
        {"\xC3\xC3", 0, 0xFFFD},
        {"\xE2\x82\xAC", 3, 0x20AC},
        {"\xE0\x9F\xBF", 0, 0xFFFD},           // overlong three-byte
        {"\xE0\xA0\x80", 3, 0x800},
        {"\xED\xA0\x80", 3, 0xD800},           // surrogates are accepted
        {"\xE2\x82", 0, 0xFFFD},
        {"\xF0\x9F\x98\x80", 4, 0x1F600},
        {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
        {"\xF4\x90\x80\x80", 0, 0xFFFD},       // above U+10FFFF
        {"\xF0\x8F\xBF\xBF", 0, 0xFFFD},       // overlong four-byte
        {"\xF0\x9F\x98", 0, 0xFFFD},
        {"\x80", 0, 0xFFFD},
        {"\xBF", 0, 0xFFFD},
        {"\xF8\x88\x80\x80\x80", 0, 0xFFFD},
        {"\xFF", 0, 0xFFFD},
    };
    for (const Case &c : cases) {
        // NUL-terminated exact copy: a valid checker stops at the NUL.
        std::vector<unsigned char> buf = Exact(c.in);
        // The NUL is not a continuation byte, so a sequence cut short has to be rejected there and
        // not read further.
        buf.push_back(0);
        // A value that no case expects, so a checker that leaves the code point unset on failure
        // is noticed.
        unsigned int cp = 12345;
        EXPECT_EQ(utf8_check(buf.data(), &cp), c.len) << testing::PrintToString(c.in);
        EXPECT_EQ(cp, c.cp) << testing::PrintToString(c.in);
    }
}

TEST(CharsetDecodeUTF, UnitsToUtf8) {
    // A surrogate pair is joined before encoding: D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600. A lone surrogate is encoded as three bytes of its own, and a unit cut short becomes
    // U+FFFD, EF BF BD. Inputs with NULs need their explicit length, and a literal is split where
    // a following A would be read as part of the hex escape.
    struct Case { int kind; Bytes in, out; } cases[] = {
        {UTF16LE, Bytes("A\0\xE9\0", 4), "A\xC3\xA9"},
        {UTF16BE, Bytes("\0A\x20\xAC", 4), "A\xE2\x82\xAC"},
        {UTF16LE, Bytes("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80"},             // surrogate pair
        {UTF16BE, "\xDB\xFF\xDF\xFF", "\xF4\x8F\xBF\xBF"},
        {UTF16LE, Bytes("\x00\xD8" "A\0", 4), "\xED\xA0\x80" "A"},      // lone high surrogate
        {UTF16LE, Bytes("\x00\xDC", 2), "\xED\xB0\x80"},                // lone low surrogate
        {UTF16LE, Bytes("\x00\xDC\x00\xD8", 4), "\xED\xB0\x80\xED\xA0\x80"},
        {UTF16LE, Bytes("\x00\xD8", 2), "\xED\xA0\x80"},                // high surrogate at the end
        {UTF16LE, Bytes("A\0B", 3), "A\xEF\xBF\xBD"},                   // cut final unit
        {UTF16LE, Bytes("\x00\xD8\x00", 3), "\xED\xA0\x80\xEF\xBF\xBD"},
        {UTF16LE, Bytes("\0\0", 2), Bytes("\0", 1)},
        {UTF16LE, "", ""},
        {UTF32LE, Bytes("\x00\xF6\x01\x00", 4), "\xF0\x9F\x98\x80"},
        {UTF32BE, Bytes("\0\0\0A", 4), "A"},
        {UTF32LE, Bytes("\x00\x00\x11\x00", 4), "\xEF\xBF\xBD"},        // above U+10FFFF
        {UTF32BE, Bytes("\xFF\xFF\xFF\xFF", 4), "\xEF\xBF\xBD"},
        {UTF32LE, Bytes("A\0\0\0B\0\0", 7), "A\xEF\xBF\xBD"},           // cut final unit
        {UTF32LE, Bytes("\x00\xD8\x00\x00", 4), "\xED\xA0\x80"},
    };
    for (const Case &c : cases) {
        std::vector<unsigned char> in = Exact(c.in);
        // Starts at a wrong length, so the empty input has to set it to 0 as well.
        unsigned int len = 999;
        char *out = decodeUTF(c.kind, in.data(), (unsigned int)in.size(), &len, 1);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(Bytes(out, len), c.out) << c.kind << " " << testing::PrintToString(c.in);
        // The output ends in a NUL that len does not count. Text may contain NULs itself, so len
        // and not strlen gives its size.
        EXPECT_EQ(out[len], 0);
        std::free(out);
    }
}

TEST(CharsetSanitize, DetectsAndConverts) {
    // FF FE begins both little-endian marks, so the four-byte FF FE 00 00 has to be tried before
    // the two-byte one; with a single zero behind it, FF FE is still UTF-16. Text without a mark
    // counts as UTF-8 if all of it is valid, else as ANSI, and is left as it is in both cases.
    struct Case { Bytes in; int kind; bool converted; Bytes out; } cases[] = {
        {Bytes("\xFF\xFEh\0i\0", 6), UTF16LE, true, "hi"},
        {Bytes("\xFE\xFF\0h\0i", 6), UTF16BE, true, "hi"},
        {Bytes("\xFF\xFE\0\0" "A\0\0\0", 8), UTF32LE, true, "A"},
        {Bytes("\0\0\xFE\xFF\0\0\0A", 8), UTF32BE, true, "A"},
        {Bytes("\xFF\xFE", 2), UTF16LE, true, ""},
        {Bytes("\xFF\xFE\0\0", 4), UTF32LE, true, ""},
        {Bytes("\xFF\xFE" "A", 3), UTF16LE, true, "\xEF\xBF\xBD"},       // odd byte count
        {Bytes("\xFF\xFE\0", 3), UTF16LE, true, "\xEF\xBF\xBD"},
        {"\xEF\xBB\xBFvoid", UTF8_BOM, false, "void"},
        {"\xEF\xBB\xBF", UTF8_BOM, false, ""},
        {"\xEF\xBB", UTF_ANSI, false, "\xEF\xBB"},                     // too short for a BOM
        {"abc", UTF8_RAW, false, "abc"},
        {"", UTF8_RAW, false, ""},
        {"caf\xC3\xA9", UTF8_RAW, false, "caf\xC3\xA9"},
        {"caf\xE9", UTF_ANSI, false, "caf\xE9"},
        {Bytes("a\0b", 3), UTF8_RAW, false, Bytes("a\0b", 3)},
        {"a\xC3", UTF_ANSI, false, "a\xC3"},                          // cut sequence at the end
        {"\xF0\x9F\x98", UTF_ANSI, false, "\xF0\x9F\x98"},
        // Long runs of ASCII, with a sequence or a bad byte behind them or cut at the end.
        {"twelve chars caf\xC3\xA9 and more text", UTF8_RAW, false, "twelve chars caf\xC3\xA9 and more text"},
        {"sixteen ascii ch\xE9", UTF_ANSI, false, "sixteen ascii ch\xE9"},
        {"seventeen bytes, \xC3", UTF_ANSI, false, "seventeen bytes, \xC3"},
    };
    for (const Case &c : cases) {
        // Not NUL-terminated: the length alone bounds the scan.
        std::vector<unsigned char> buf = Exact(c.in);
        // data() of an empty vector may be null, so the empty case passes a literal instead.
        char *text = buf.empty() ? (char *)"" : (char *)buf.data();
        size_t len = buf.size();
        int heap = -1, kind = -1;
        // len goes in as the size of the input and comes back as the size of the result, without
        // the byte order mark.
        char *out = KETL_SanitizeCharSet(text, &len, &heap, &kind);
        std::string what = testing::PrintToString(c.in);
        ASSERT_NE(out, nullptr) << what;
        EXPECT_EQ(kind, c.kind) << what;
        EXPECT_EQ(heap, c.converted ? 1 : 0) << what;
        EXPECT_EQ(Bytes(out, len), c.out) << what;
        // A converted result is a new heap block that the caller frees. Otherwise the result
        // points into the caller's own buffer, past the three bytes of a UTF-8 mark if there is
        // one, and must not be freed.
        if (c.converted) {
            EXPECT_EQ(out[len], 0) << what;
            std::free(out);
        } else {
            EXPECT_EQ(out, text + (c.kind == UTF8_BOM ? 3 : 0)) << what;
        }
    }
}

TEST(CharsetSanitize, WithoutHeapFlagConvertsIntoTheHunk) {
    ketltest::CompileState compile;
    compile.Start(1 << 20);
    // Remembered before the conversion, so that the result can be shown to lie in what was taken
    // from the hunk since.
    unsigned char *hunkstart = ketl_hunk->free;

    // The last digit has a literal of its own, since \01 would be read as one octal escape.
    std::vector<unsigned char> in = Exact(Bytes("\xFE\xFF\0x\0=\0" "1", 8));
    size_t len = in.size();
    int kind = -1;
    // Passing null for the heap flag is what selects the hunk; the result is not freed here.
    char *out = KETL_SanitizeCharSet((char *)in.data(), &len, nullptr, &kind);
    EXPECT_EQ(kind, UTF16BE);
    EXPECT_EQ(Bytes(out, len), "x=1");
    EXPECT_TRUE((unsigned char *)out >= hunkstart && (unsigned char *)out < ketl_hunk->free);
    // Room for the line feed and NUL that the file loader appends.
    EXPECT_GE((size_t)(ketl_hunk->free - (unsigned char *)out), len + 2);
}

TEST(CharsetMakeUtf16, Conversions) {
    using U = std::vector<uint16_t>;
    // A byte that is not valid UTF-8 becomes 0xE000 plus its value, so FF gives E0FF and C3 gives
    // E0C3, and invalid is set to 1. Code points above FFFF are split in two: 1F600 gives D83D
    // DE00. The byte order mark is dropped except for UTF-16LE input, where it stays as FEFF.
    struct Case { Bytes in; U out; int invalid; } cases[] = {
        {"A\xC3\xA9", {0x41, 0xE9}, 0},
        {"\xE2\x82\xAC", {0x20AC}, 0},
        {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}, 0},
        {"a\xFF" "b", {0x61, 0xE0FF, 0x62}, 1},
        {"\xC3", {0xE0C3}, 1},
        {"\xEF\xBB\xBFok", {0x6F, 0x6B}, 0},                   // UTF-8 BOM skipped
        {Bytes("\xFF\xFE" "A\0", 4), {0xFEFF, 0x41}, 0},         // UTF-16LE kept with its BOM
        {Bytes("\xFF\xFE" "A", 3), {0xFEFF, 0xFFFD}, 1},         // cut final unit
        {Bytes("\xFE\xFF\0A\xD8\x3D\xDE\x00", 8), {0x41, 0xD83D, 0xDE00}, 0},
        {Bytes("\xFF\xFE\0\0" "\x00\xF6\x01\x00", 8), {0xD83D, 0xDE00}, 0},
        {"", {}, 0},
    };
    for (const Case &c : cases) {
        std::vector<unsigned char> in = Exact(c.in);
        // Both start at -1, so a function that fails to write one of them is caught even where 0
        // is expected.
        int count = -1, invalid = -1;
        uint16_t *out = KETL_makeutf16(in.empty() ? "" : (const char *)in.data(), (unsigned int)in.size(),
                                       &count, &invalid);
        std::string what = testing::PrintToString(c.in);
        ASSERT_NE(out, nullptr) << what;
        // Stops the test on a wrong count, because the next lines read count units and one more
        // from out.
        ASSERT_EQ(count, (int)c.out.size()) << what;
        EXPECT_EQ(U(out, out + count), c.out) << what;
        // A zero unit ends the result and is not part of count.
        EXPECT_EQ(out[count], 0) << what;
        EXPECT_EQ(invalid, c.invalid) << what;
        std::free(out);
    }
}

}  // namespace
