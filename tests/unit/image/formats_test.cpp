// The pixel-format catalogue: names, block sizes and alpha of every code,
// the relations other parts rely on, and level sizes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "imageint.h"

namespace {

// The names in code order, as the catalogue lists them.
std::vector<std::string> ExpectedNames() {
    // A name's position in this list is its numeric code, so an entry added or moved shifts every
    // code after it. The literal part covers codes 0 to 63.
    std::vector<std::string> names = {
        "INVALID", "RGBA8", "RGBX8", "BGRA8", "BGRX8", "RGBA8_SRGB", "RGBX8_SRGB", "BGRA8_SRGB", "BGRX8_SRGB",
        "RGB8", "BGR8", "RGB8_SRGB", "BGR8_SRGB", "L8", "L8A8", "L8_SRGB", "L8A8_SRGB",
        "P8", "R8", "RG8", "R8_SNORM", "RG8_SNORM", "R16",
        "RGBA16", "R16_SF", "R32_SF", "RGB32_SF", "RGBA16_SF", "RGBA32_SF",
        "A2BGR10", "B10G11R11_UF", "RGB565", "RGBA4444", "ARGB4444", "RGBA5551", "ARGB1555", "E5BGR9_UF",
        "BC1_RGB", "BC1_RGB_SRGB", "BC1_RGBA", "BC1_RGBA_SRGB", "BC2_RGBA", "BC2_RGBA_SRGB", "BC3_RGBA",
        "BC3_RGBA_SRGB", "BC4_R", "BC4_R_SNORM", "BC5_RG", "BC5_RG_SNORM", "BC6_RGB_UF", "BC6_RGB_SF",
        "BC7_RGBA", "BC7_RGBA_SRGB", "ETC1_RGB8", "ETC2_RGB8", "ETC2_RGB8A1", "ETC2_RGB8A8", "ETC2_RGB8_SRGB",
        "ETC2_RGB8A1_SRGB", "ETC2_RGB8A8_SRGB", "EAC_R11", "EAC_R11_SNORM", "EAC_RG11", "EAC_RG11_SNORM"};
    // This order is part of the numbering too, and it is not sorted: 8X8 comes after 10X6. It has
    // to agree with the size table in the ASTC test below.
    const char *sizes[] = {"4X4", "5X4", "5X5", "6X5", "6X6", "8X5", "8X6", "10X5", "10X6", "8X8", "10X8",
                           "10X10", "12X10", "12X12"};
    // The kind is the outer loop, so all 14 LDR codes come first (64 to 77), then sRGB (78 to 91),
    // then HDR (92 to 105). 10X5_SRGB, for example, is 64 + 14 + 7 = 85.
    for (const char *kind : {"_LDR", "_SRGB", "_HDR"})
        for (const char *size : sizes) names.push_back(std::string("ASTC_") + size + kind);
    // These 21 names take codes 106 to 126, which brings the total to 64 + 42 + 21 = 127.
    for (const char *n : {"DEPTH16", "DEPTH24", "DEPTH32", "DEPTH24_8", "BGR24_FLIP", "MIP4_P8", "MIP4_SOLID8",
                          "MIP4_8PAL24", "MIP4_8PAL24_T255", "SOLID8", "TRANS8_255", "TRANS8_FULLBRIGHT", "HEIGHT8",
                          "HEIGHT8PAL", "H2_T7G1", "TRANS8_0", "H2_T4A4", "LLLX8", "LLLA8", "8PAL24", "8PAL32"})
        names.push_back(n);
    return names;
}

TEST(ImageFormats, EveryCodeHasItsName) {
    std::vector<std::string> names = ExpectedNames();
    ASSERT_EQ(names.size(), 127u);
    ASSERT_EQ((unsigned)UPF_MAX, 127u);
    // The right-hand side is a std::string, so the text is compared and not the pointer.
    for (unsigned int code = 0; code < names.size(); code++)
        EXPECT_EQ(Image_FormatName((uploadfmt)code), names[code]) << code;
    // 127 is UPF_MAX itself, the first value past the catalogue. It and the largest unsigned value
    // must both get the fallback name.
    EXPECT_STREQ(Image_FormatName((uploadfmt)127), "Unknown");
    EXPECT_STREQ(Image_FormatName((uploadfmt)0xffffffffu), "Unknown");
}

// One expectation shared by a run of codes; both ends of the range are included.
struct BlockCase {
    unsigned int first, last;  // code range
    unsigned int bytes, width, height;
};

TEST(ImageFormats, BlockSizesByCodeRange) {
    // The ranges leave out 64 to 105, the ASTC codes, which the next test covers. A size of 0
    // bytes marks codes without a fixed block, and the last row runs past UPF_MAX to show that
    // unknown codes answer 0 bytes and 1 by 1 as well.
    const BlockCase cases[] = {
        {0, 0, 0, 1, 1},       {1, 8, 4, 1, 1},      {9, 12, 3, 1, 1},     {13, 13, 1, 1, 1},
        {14, 14, 2, 1, 1},     {15, 15, 1, 1, 1},    {16, 16, 2, 1, 1},    {17, 18, 1, 1, 1},
        {19, 19, 2, 1, 1},     {20, 20, 1, 1, 1},    {21, 22, 2, 1, 1},    {23, 23, 8, 1, 1},
        {24, 24, 2, 1, 1},     {25, 25, 4, 1, 1},    {26, 26, 12, 1, 1},   {27, 27, 8, 1, 1},
        {28, 28, 16, 1, 1},    {29, 30, 4, 1, 1},    {31, 35, 2, 1, 1},    {36, 36, 4, 1, 1},
        {37, 40, 8, 4, 4},     {41, 44, 16, 4, 4},   {45, 46, 8, 4, 4},    {47, 52, 16, 4, 4},
        {53, 55, 8, 4, 4},     {56, 56, 16, 4, 4},   {57, 58, 8, 4, 4},    {59, 59, 16, 4, 4},
        {60, 61, 8, 4, 4},     {62, 63, 16, 4, 4},   {106, 106, 2, 1, 1},  {107, 107, 3, 1, 1},
        {108, 109, 4, 1, 1},   {110, 110, 1, 1, 1},  {111, 114, 0, 1, 1},  {115, 122, 1, 1, 1},
        {123, 124, 4, 1, 1},   {125, 126, 0, 1, 1},  {127, 300, 0, 1, 1},
    };
    for (const BlockCase &c : cases) {
        for (unsigned int code = c.first; code <= c.last; code++) {
            // No row expects 99, so an output that the call leaves unwritten fails the comparison.
            unsigned int bytes = 99, w = 99, h = 99, d = 99;
            Image_BlockSizeForEncoding((uploadfmt)code, &bytes, &w, &h, &d);
            EXPECT_EQ(bytes, c.bytes) << code;
            EXPECT_EQ(w, c.width) << code;
            EXPECT_EQ(h, c.height) << code;
            EXPECT_EQ(d, 1u) << code;
        }
    }
}

TEST(ImageFormats, ASTCCodesFollowTheirSizesAndTwins) {
    const unsigned int sizes[14][2] = {{4, 4}, {5, 4}, {5, 5}, {6, 5},  {6, 6},   {8, 5},   {8, 6},
                                       {10, 5}, {10, 6}, {8, 8}, {10, 8}, {10, 10}, {12, 10}, {12, 12}};
    for (unsigned int i = 0; i < 14; i++) {
        // Adding an offset to an LDR code must reach the same block size in the sRGB or HDR run.
        for (unsigned int offset : {0u, UPF_ASTC_SRGB_OFFSET, UPF_ASTC_HDR_OFFSET}) {
            unsigned int bytes, w, h, d;
            Image_BlockSizeForEncoding((uploadfmt)(UPF_ASTC_4X4_LDR + i + offset), &bytes, &w, &h, &d);
            EXPECT_EQ(bytes, 16u);
            EXPECT_EQ(w, sizes[i][0]);
            EXPECT_EQ(h, sizes[i][1]);
        }
        // The reverse lookup knows only the block size, so it answers with the LDR code.
        EXPECT_EQ(Image_ASTCFormatForBlock(sizes[i][0], sizes[i][1]), (uploadfmt)(UPF_ASTC_4X4_LDR + i));
    }
    EXPECT_EQ(Image_ASTCFormatForBlock(3, 3), UPF_INVALID);
    EXPECT_EQ(UPF_ASTC_4X4_LDR + UPF_ASTC_SRGB_OFFSET, UPF_ASTC_4X4_SRGB);
    EXPECT_EQ(UPF_ASTC_12X12_LDR + UPF_ASTC_HDR_OFFSET, UPF_ASTC_12X12_HDR);
    unsigned int bytes, w, h, d;
    // This code is named directly, so it checks the numbering without the offset arithmetic used
    // above.
    Image_BlockSizeForEncoding(UPF_ASTC_10X5_SRGB, &bytes, &w, &h, &d);
    EXPECT_EQ(bytes, 16u);
    EXPECT_EQ(w, 10u);
    EXPECT_EQ(h, 5u);
    EXPECT_EQ(d, 1u);
}

TEST(ImageFormats, AlphaOnlyForTheListedCodes) {
    // Kinds such as TRANS8_255 and LLLA8 are absent although they can expand to RGBA8: the query
    // answers for the code as given, not for what it may become.
    std::set<unsigned int> withalpha = {UPF_RGBA8, UPF_BGRA8, UPF_RGBA8_SRGB, UPF_BGRA8_SRGB, UPF_L8A8,
                                        UPF_L8A8_SRGB, UPF_RGBA16, UPF_RGBA16_SF, UPF_RGBA32_SF, UPF_A2BGR10,
                                        UPF_RGBA4444, UPF_ARGB4444, UPF_RGBA5551, UPF_ARGB1555, UPF_BC1_RGBA,
                                        UPF_BC1_RGBA_SRGB, UPF_BC2_RGBA, UPF_BC2_RGBA_SRGB, UPF_BC3_RGBA,
                                        UPF_BC3_RGBA_SRGB, UPF_BC7_RGBA, UPF_BC7_RGBA_SRGB, UPF_ETC2_RGB8A1,
                                        UPF_ETC2_RGB8A8, UPF_ETC2_RGB8A1_SRGB, UPF_ETC2_RGB8A8_SRGB};
    for (unsigned int code = UPF_ASTC_4X4_LDR; code <= UPF_ASTC_12X12_HDR; code++) withalpha.insert(code);
    // Running to 139 also covers values past the catalogue, which must report no alpha.
    for (unsigned int code = 0; code < 140; code++)
        EXPECT_EQ(Image_FormatHasAlpha((uploadfmt)code), withalpha.count(code) ? 1 : 0) << Image_FormatName((uploadfmt)code);
}

TEST(ImageFormats, LevelSizesRoundBlocksUp) {
    EXPECT_EQ(Image_LevelSize(UPF_BC1_RGB, 13, 7, 1), 64u);        // 4 by 2 blocks
    EXPECT_EQ(Image_LevelSize(UPF_ASTC_6X5_LDR, 13, 7, 1), 96u);   // 3 by 2 blocks
    // Depth multiplies in and rows are not padded: 3 × 2 × 4 texels of 3 bytes are 72.
    EXPECT_EQ(Image_LevelSize(UPF_RGB8, 3, 2, 4), 72u);
    // A code with a block size of 0 bytes has a level size of 0, whatever its dimensions.
    EXPECT_EQ(Image_LevelSize(UPF_8PAL32, 100, 100, 1), 0u);
    // Products that do not fit saturate instead of wrapping.
    EXPECT_EQ(Image_LevelSize(UPF_RGBA32_SF, 0xffffffffu, 0xffffffffu, 0xffffffffu), UINT64_MAX);
    // The product would be 2^70, which 64 bits cannot hold.
    EXPECT_EQ(Image_MulSat(1ull << 40, 1ull << 30), UINT64_MAX);
    // A zero factor gives 0 and must not count as an overflow, even beside the largest value.
    EXPECT_EQ(Image_MulSat(0, UINT64_MAX), 0u);
}

}  // namespace
