// The texts the decompiler gives values: floats that the compiler reads
// back as the same float, and strings quoted so that they read back as the
// same bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "decomp.h"

namespace {

uint32_t Bits(float f) {
    uint32_t w;
    memcpy(&w, &f, 4);
    return w;
}

// Plain decimals without an exponent, as short as the "%f" form where that
// is exact, longer where six decimals would change the value.
TEST(FloatText, ReadsBackAsTheSameFloat) {
    struct Case {
        float value;
        const char *text;   // null: only the reading back is checked
    } cases[] = {
        {0.0f, "0"},       {2.0f, "2"},          {1.5f, "1.5"},       {-2.75f, "-2.75"},
        {0.1f, "0.1"},     {1e-7f, "0.0000001"}, {16777215.0f, "16777215"},
        {0.33333334f, nullptr}, {3.4028235e38f, nullptr}, {1.17549435e-38f, nullptr}, {-123456.789f, nullptr},
    };
    for (const Case &c : cases) {
        std::string text = FloatToString(c.value);
        if (c.text) {
            EXPECT_EQ(text, c.text);
        }
        EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
        EXPECT_EQ(Bits(strtof(text.c_str(), nullptr)), Bits(c.value)) << text;
    }
}

// In an expression every control character, the quote and the backslash
// are escaped; other bytes stand as they are.
TEST(StringText, EscapesWhatTheLexerWouldReadOtherwise) {
    struct Case {
        const char *bytes, *text;
    } cases[] = {
        {"plain", "\"plain\""},
        {"a\tb\n", "\"a\\tb\\n\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"\a\b\v\f\r", "\"\\a\\b\\v\\f\\r\""},
        {"\xe9t\xe9", "\"\xe9t\xe9\""},
        {"", "\"\""},
    };
    for (const Case &c : cases) EXPECT_EQ(DecompileStringLiteral(c.bytes), c.text) << c.text;
}

}  // namespace
