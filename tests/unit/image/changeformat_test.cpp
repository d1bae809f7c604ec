// Format conversion: routing through the transform rows, the software
// decoders that run first, the block-decode drivers, the palette-only
// request of the loader's conversion, and premultiplication.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "bytes.h"
#include "imageint.h"
#include "imagetools.h"

namespace {

using imagetest::B;
using imagetest::ImagePtr;
using imagetest::LevelBytes;
using imagetest::MakeImage;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Set of accepted encodings, in the form Image_ChangeFormat takes them: one int per uploadfmt,
// nonzero where the encoding is accepted. The table starts zeroed, so an empty list means that
// nothing is accepted.
struct Accepted {
    int table[UPF_MAX] = {};
    Accepted(std::initializer_list<uploadfmt> formats) {
        for (uploadfmt f : formats) table[f] = 1;
    }
};

// sh_config is global, so what one test writes there would leak into the next. TearDown puts back
// the two settings these tests change: no formats supported, and unaligned blocks allowed.
class ChangeFormatTest : public testing::Test {
protected:
    void SetUp() override { imagetest::SetupPaletteQuietly(); }
    void TearDown() override {
        memset(sh_config.fmtsupported, 0, sizeof(sh_config.fmtsupported));
        sh_config.unalignedblocks = 1;
    }
    // Converts and returns what was printed.
    std::string Change(loadedimage *image, const Accepted &accepted, uploadfmt source = UPF_INVALID) {
        // The capture brackets the conversion alone, so a caller that compares the result with an
        // empty string demands a silent conversion.
        CaptureStdout();
        Image_ChangeFormat(image, accepted.table, source, "skin");
        return GetCapturedStdout();
    }
};

// One conversion: an image of encoding from, the accepted set, and the source argument handed on
// to Image_ChangeFormat. The source can change the route: the same RGBX8 image with 565 and 4444
// accepted ends as 4444 with UPF_INVALID but as 565 with UPF_TRANS8_255.
struct RouteCase {
    const char *name;
    uploadfmt from;
    std::vector<uploadfmt> accepted;
    uploadfmt source;
    uploadfmt to;
    std::string in, out;  // two texels
};

TEST_F(ChangeFormatTest, RoutesThroughTheTable) {
    // Texels are compared as stored bytes, 16-bit ones low byte first. In the 4444 row, 12 34 56
    // 78 keeps the top nibble of each byte, giving 0x1357, stored as 57 13; the fourth byte of
    // RGBX8 thus lands in the alpha nibble. In the 565 rows yellow is 0xffe0, stored as e0 ff.
    // Each half float 0x3c3c is about 1.06, which saturates to white, entry 254.
    const RouteCase cases[] = {
        {"RGBA8 to palette through RGBX8", UPF_RGBA8, {UPF_P8}, UPF_INVALID, UPF_P8,
         B({255, 255, 255, 0, 0, 0, 0, 255}), B({254, 0})},
        {"P8 stays", UPF_P8, {UPF_P8}, UPF_INVALID, UPF_P8, B({7, 9}), B({7, 9})},
        {"RGBA16_SF widens to RGBA8 on its way to the palette", UPF_RGBA16_SF, {UPF_P8}, UPF_INVALID, UPF_P8,
         std::string(16, '\x3c'), B({254, 254})},
        {"no route and nothing to widen", UPF_DEPTH16, {UPF_P8}, UPF_INVALID, UPF_DEPTH16, B({1, 2, 3, 4}),
         B({1, 2, 3, 4})},
        {"loss-free 4444 wins over lossy 565", UPF_RGBX8, {UPF_RGB565, UPF_RGBA4444}, UPF_INVALID, UPF_RGBA4444,
         B({0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0}), B({0x57, 0x13, 0, 0})},
        {"565 alone", UPF_RGBX8, {UPF_RGB565}, UPF_INVALID, UPF_RGB565, B({0xff, 0xff, 0, 0, 0, 0, 0xff, 0}),
         B({0xe0, 0xff, 0x1f, 0})},
        {"lossy rows not deferred for 8-bit transparent sources", UPF_RGBX8, {UPF_RGB565, UPF_RGBA4444},
         UPF_TRANS8_255, UPF_RGB565, B({0xff, 0xff, 0, 0, 0, 0, 0xff, 0}), B({0xe0, 0xff, 0x1f, 0})},
        {"BGRA8 to RGBA8", UPF_BGRA8, {UPF_RGBA8}, UPF_INVALID, UPF_RGBA8, B({1, 2, 3, 4, 5, 6, 7, 8}),
         B({3, 2, 1, 4, 7, 6, 5, 8})},
        {"two steps: LLLA8 to RGBA8 to BGRA8 is one row", UPF_LLLA8, {UPF_BGRA8}, UPF_INVALID, UPF_BGRA8,
         B({9, 9, 9, 1, 8, 8, 8, 2}), B({9, 9, 9, 1, 8, 8, 8, 2})},
        {"two steps through the first row that leads on", UPF_RG8, {UPF_BGRX8}, UPF_INVALID, UPF_BGRX8,
         B({1, 2, 3, 4}), B({0, 2, 1, 255, 0, 4, 3, 255})},
        {"accepted stays", UPF_RGBA8, {UPF_RGBA8, UPF_P8}, UPF_INVALID, UPF_RGBA8, B({1, 2, 3, 4, 5, 6, 7, 8}),
         B({1, 2, 3, 4, 5, 6, 7, 8})},
        {"nothing accepted", UPF_BGR8, {}, UPF_INVALID, UPF_BGR8, B({1, 2, 3, 4, 5, 6}), B({1, 2, 3, 4, 5, 6})},
    };
    for (const RouteCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The constructor takes an initializer_list, which a vector does not convert to, so the
        // set starts empty and is filled entry by entry.
        Accepted accepted({});
        for (uploadfmt f : c.accepted) accepted.table[f] = 1;
        ImagePtr image = MakeImage(c.from, 2, 1, {c.in});
        // Silence is required of the rows without a route too: an image that can't be converted is
        // left alone without a message.
        EXPECT_EQ(Change(image.get(), accepted, c.source), "");
        EXPECT_EQ(image->encoding, c.to) << Image_FormatName(image->encoding);
        EXPECT_EQ(LevelBytes(image.get(), 0), c.out);
    }
}

// An encoding with no route of its own to an accepted format is widened to
// RGBA8 when a route goes on from there; at load, with nothing accepted, it
// stays as loaded.
TEST_F(ChangeFormatTest, UncompressedKindsWidenToRGBA8WhenThatLeadsOn) {
    using imagetest::F32;
    using imagetest::U16;
    using imagetest::U32;
    // Red sits in the low ten bits and alpha in the top two. Full red gives 255, green 0x200 of
    // 0x3ff gives 128, and alpha 2 of 3 gives 170.
    const uint32_t a2bgr10 = 0x3ff | 0x200u << 10 | 0u << 20 | 2u << 30;
    // The 11-bit floats have a 5-bit exponent with bias 15 above a 6-bit mantissa: 0x3c0 is
    // exponent 15, so 1.0, and 0x380 is exponent 14, so 0.5.
    const uint32_t packed = 0x3c0 | 0x380u << 11 | 0u << 22;       // 1.0, 0.5, 0
    // The three 9-bit mantissas share the exponent in the top five bits. With exponent 15 a
    // mantissa m stands for m / 512, so 256 is 0.5 and 128 is 0.25.
    const uint32_t e5 = 256 | 128u << 9 | 0u << 18 | 15u << 27;    // 0.5, 0.25, 0
    // The expected bytes pin down the rounding. Floats are clamped to 0..1 and truncated: 0.5
    // gives 127, 2 gives 255, -1 gives 0. 16-bit channels keep their high byte. Narrow channels
    // repeat their bits: in 0x8410 red 16 of 31 becomes 132 and green 32 of 63 becomes 130, and a
    // 4-bit 1 becomes 17. Kinds without alpha get 255.
    const struct Case {
        uploadfmt from;
        std::string in, out;  // two texels in, two RGBA8 texels out
    } cases[] = {
        {UPF_BGR8, B({1, 2, 3, 4, 5, 6}), B({3, 2, 1, 255, 6, 5, 4, 255})},
        {UPF_BGRA8_SRGB, B({1, 2, 3, 4, 5, 6, 7, 8}), B({3, 2, 1, 4, 7, 6, 5, 8})},
        {UPF_R8, B({0, 200}), B({0, 0, 0, 255, 200, 200, 200, 255})},
        {UPF_R8_SNORM, B({0x81, 127}), B({0, 0, 0, 255, 255, 255, 255, 255})},
        {UPF_R16, U16({0x1234, 0xff00}), B({0x12, 0x12, 0x12, 255, 0xff, 0xff, 0xff, 255})},
        {UPF_RGB565, U16({0xf800, 0x07e0}), B({255, 0, 0, 255, 0, 255, 0, 255})},
        {UPF_RGB565, U16({0x001f, 0x8410}), B({0, 0, 255, 255, 132, 130, 132, 255})},
        {UPF_RGBA4444, U16({0xf00f, 0x1234}), B({255, 0, 0, 255, 17, 34, 51, 68})},
        {UPF_ARGB1555, U16({0xfc00, 0x001f}), B({255, 0, 0, 255, 0, 0, 255, 0})},
        {UPF_RGBA16, U16({0x1234, 0x5678, 0x9abc, 0xdef0, 0, 0, 0, 0xffff}), B({0x12, 0x56, 0x9a, 0xde, 0, 0, 0, 255})},
        {UPF_R16_SF, U16({0x3800, 0x3c00}), B({127, 127, 127, 255, 255, 255, 255, 255})},
        {UPF_RGBA16_SF, U16({0x3c00, 0x3800, 0, 0x3c00, 0xbc00, 0x4000, 0x3c00, 0}),
         B({255, 127, 0, 255, 0, 255, 255, 0})},
        {UPF_R32_SF, F32({0.5f, -1}), B({127, 127, 127, 255, 0, 0, 0, 255})},
        {UPF_RGB32_SF, F32({1, 0.5f, 0, 2, -1, 0.2f}), B({255, 127, 0, 255, 255, 0, 51, 255})},
        {UPF_RGBA32_SF, F32({1, 0.5f, 0, 0.2f, 0, 0, 1, 1}), B({255, 127, 0, 51, 0, 0, 255, 255})},
        {UPF_A2BGR10, U32({a2bgr10, 0}), B({255, 128, 0, 170, 0, 0, 0, 0})},
        {UPF_B10G11R11_UF, U32({packed, packed}), B({255, 127, 0, 255, 255, 127, 0, 255})},
        {UPF_E5BGR9_UF, U32({e5, e5}), B({127, 63, 0, 255, 127, 63, 0, 255})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Image_FormatName(c.from));
        ImagePtr image = MakeImage(c.from, 2, 1, {c.in});
        EXPECT_EQ(Change(image.get(), Accepted({UPF_RGBA8})), "");
        EXPECT_EQ(image->encoding, UPF_RGBA8);
        EXPECT_EQ(LevelBytes(image.get(), 0), c.out);
        // With nothing accepted, as after a load, nothing changes.
        ImagePtr loaded = MakeImage(c.from, 2, 1, {c.in});
        // The conversion works in place, so this check needs a second image built from the same
        // bytes.
        EXPECT_EQ(Change(loaded.get(), Accepted({})), "");
        EXPECT_EQ(loaded->encoding, c.from);
        EXPECT_EQ(LevelBytes(loaded.get(), 0), c.in);
    }
    // With only palette indexes accepted, the skins of the MDL writer: colours that are entries
    // of the Quake palette (black 0, grey 107 at 7, white 254, red 251, blue 208) come out as them.
    const struct Skin {
        // The inputs are chosen to hit palette entries exactly. 0xf800 is pure red in 565, and the
        // BGR8 bytes 0, 0, 255 are the same red stored blue first, so both give 251.
        uploadfmt from;
        std::string in, out;
    } skins[] = {
        {UPF_RGB565, U16({0xf800, 0x001f}), B({251, 208})},
        {UPF_BGR8, B({0, 0, 255, 255, 0, 0}), B({251, 208})},
        {UPF_R8, B({0, 107}), B({0, 7})},
        {UPF_R16, U16({0x0000, 0xffff}), B({0, 254})},
        {UPF_R32_SF, F32({0, 1}), B({0, 254})},
        {UPF_RGBA32_SF, F32({1, 0, 0, 1, 0, 0, 1, 1}), B({251, 208})},
        {UPF_BGRA8, B({0, 0, 255, 255, 255, 0, 0, 255}), B({251, 208})},
    };
    for (const Skin &c : skins) {
        SCOPED_TRACE(std::string("P8 from ") + Image_FormatName(c.from));
        ImagePtr image = MakeImage(c.from, 2, 1, {c.in});
        EXPECT_EQ(Change(image.get(), Accepted({UPF_P8})), "");
        EXPECT_EQ(image->encoding, UPF_P8);
        EXPECT_EQ(LevelBytes(image.get(), 0), c.out);
    }
}

// These three kinds are converted even though nothing is accepted, whereas BGR8 and the others in
// the widening test stay as loaded. Luminance is copied to all three colours; L8A8 keeps its own
// alpha, the other two get 255.
TEST_F(ChangeFormatTest, UncompressedKindsAreDecodedToRGBA) {
    struct Case {
        uploadfmt from, to;
        std::string in, out;
    } cases[] = {
        {UPF_RGB8, UPF_RGBX8, B({1, 2, 3, 4, 5, 6}), B({1, 2, 3, 255, 4, 5, 6, 255})},
        {UPF_L8, UPF_RGBA8, B({7, 200}), B({7, 7, 7, 255, 200, 200, 200, 255})},
        {UPF_L8A8, UPF_RGBA8, B({7, 1, 200, 2}), B({7, 7, 7, 1, 200, 200, 200, 2})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Image_FormatName(c.from));
        ImagePtr image = MakeImage(c.from, 2, 1, {c.in});
        EXPECT_EQ(Change(image.get(), Accepted({})), "");
        EXPECT_EQ(image->encoding, c.to);
        EXPECT_EQ(LevelBytes(image.get(), 0), c.out);
        // The texels grow, so they can't stay in the old buffer; the level now has an allocation
        // of its own to be freed.
        EXPECT_EQ(image->mip[0].needfree, 1);
    }
}

// Before the conversion the levels are mere pointers into one shared buffer, extrafree. Afterwards
// each has its own memory and the shared buffer is gone.
TEST_F(ChangeFormatTest, DecodedLevelsLeaveExtrafree) {
    // Three RGB8 levels of 4x2, 2x1, 1x1 inside one file buffer.
    std::string file = std::string(5, 'h') + std::string(24, '\x10') + std::string(6, '\x20') + B({1, 2, 3});
    loadedimage *image = (loadedimage *)Z_Malloc(sizeof(loadedimage));
    image->encoding = UPF_RGB8;
    image->extrafree = BZ_Malloc(file.size());
    memcpy(image->extrafree, file.data(), file.size());
    unsigned char *base = (unsigned char *)image->extrafree;
    image->mipcount = 3;
    // The offsets follow the layout of the string above: 5 header bytes, then 4*2*3 = 24, 2*1*3 =
    // 6 and 3 bytes of texels, at 5, 29 and 35. The final 0 is needfree: the memory belongs to
    // extrafree, so a level must not free it.
    image->mip[0] = {base + 5, 24, 4, 2, 1, 0};
    image->mip[1] = {base + 29, 6, 2, 1, 1, 0};
    image->mip[2] = {base + 35, 3, 1, 1, 1, 0};
    // From here the image is released at the end of the test, also when a check fails; the raw
    // pointer stays usable until then.
    ImagePtr owned(image);
    EXPECT_EQ(Change(image, Accepted({})), "");
    EXPECT_EQ(image->encoding, UPF_RGBX8);
    // The buffer can go only once no level points into it, which is why every level is checked for
    // its own allocation below.
    EXPECT_EQ(image->extrafree, nullptr);
    for (unsigned i = 0; i < 3; i++) {
        EXPECT_EQ(image->mip[i].needfree, 1);
        // Four bytes per texel after decoding: 32, 8 and 4.
        EXPECT_EQ(image->mip[i].datasize, image->mip[i].width * image->mip[i].height * 4);
    }
    EXPECT_EQ(LevelBytes(image, 2), B({1, 2, 3, 255}));
    EXPECT_EQ(LevelBytes(image, 1), B({0x20, 0x20, 0x20, 255, 0x20, 0x20, 0x20, 255}));
}

TEST_F(ChangeFormatTest, BlockFormatsDecodeAndInvalidDataDoesNot) {
    // An all-zero BC1 block is the three-colour mode with every index 0: black.
    ImagePtr bc1 = MakeImage(UPF_BC1_RGB, 4, 4, {std::string(8, '\0')});
    EXPECT_EQ(Change(bc1.get(), Accepted({})), "");
    EXPECT_EQ(bc1->encoding, UPF_RGBX8);
    // Both end colours are zero and index 0 picks the first of them. The fourth byte is filled
    // with 255.
    for (int i = 0; i < 16; i++) EXPECT_EQ(LevelBytes(bc1.get(), 0).substr(i * 4, 4), B({0, 0, 0, 255}));
    // An all-zero ASTC block has a reserved block mode: magenta half floats.
    ImagePtr astc = MakeImage(UPF_ASTC_8X8_HDR, 8, 8, {std::string(16, '\0')});
    EXPECT_EQ(Change(astc.get(), Accepted({})), "");
    EXPECT_EQ(astc->encoding, UPF_RGBA16_SF);
    // The first texel as four little-endian half floats: 0x3C00 is 1.0, so this reads 1, 0, 1 with
    // alpha 1.
    EXPECT_EQ(LevelBytes(astc.get(), 0).substr(0, 8), B({0, 0x3C, 0, 0, 0, 0x3C, 0, 0x3C}));
    // Signed EAC has no decoder at all, and so no message.
    ImagePtr eac = MakeImage(UPF_EAC_R11_SNORM, 4, 4, {std::string(8, '\0')});
    EXPECT_EQ(Change(eac.get(), Accepted({})), "");
    EXPECT_EQ(eac->encoding, UPF_EAC_R11_SNORM);
    ImagePtr invalid = MakeImage(UPF_INVALID, 1, 1, {std::string(4, '\0')});
    // Of the images in this test, this is the one whose conversion prints something.
    EXPECT_EQ(Change(invalid.get(), Accepted({})), "Attempting to decompress invalid format\n");
}

TEST_F(ChangeFormatTest, AcceptedBlockFormatsWithPartialBlocks) {
    // 6 by 6 is not whole 4x4 blocks: decoded only when unaligned blocks are refused.
    ImagePtr bc1 = MakeImage(UPF_BC1_RGB, 6, 6, {std::string(32, '\0')});
    sh_config.unalignedblocks = 1;
    EXPECT_EQ(Change(bc1.get(), Accepted({UPF_BC1_RGB})), "");
    // With partial blocks refused, being accepted is no longer enough for the 6 by 6 image, and it
    // goes through the software decoder.
    sh_config.unalignedblocks = 0;
    EXPECT_EQ(Change(bc1.get(), Accepted({UPF_BC1_RGB})), "");
    EXPECT_EQ(bc1->encoding, UPF_RGBX8);
    // The decoded level has the image's real size, 144 bytes, not the 8 by 8 texels that its four
    // blocks cover.
    EXPECT_EQ(bc1->mip[0].datasize, 6u * 6 * 4);
    // Two whole blocks of 8 bytes, converted while unaligned blocks are still refused.
    ImagePtr aligned = MakeImage(UPF_BC1_RGB, 8, 4, {std::string(16, '\0')});
    EXPECT_EQ(Change(aligned.get(), Accepted({UPF_BC1_RGB})), "");
    // ASTC stays as it is whenever it is accepted.
    ImagePtr astc = MakeImage(UPF_ASTC_6X5_LDR, 13, 7, {std::string(96, '\0')});
    EXPECT_EQ(Change(astc.get(), Accepted({UPF_ASTC_6X5_LDR})), "");
    EXPECT_EQ(astc->encoding, UPF_ASTC_6X5_LDR);
}

TEST_F(ChangeFormatTest, LoaderConversionAsksForPalettesOnlyWhenTold) {
    ImagePtr image = MakeImage(UPF_RGBA8, 1, 1, {B({255, 255, 255, 255})});
    // P8 is marked as supported, yet without IMGF_PALETTIZE the call must not choose it.
    sh_config.fmtsupported[UPF_P8] = 1;
    CaptureStdout();
    Image_ChangeFormatFlags(image.get(), 0, UPF_INVALID, "skin");
    GetCapturedStdout();
    EXPECT_EQ(image->encoding, UPF_RGBA8);  // P8 is off for the duration of the call
    // The caller's setting has to survive the call, because sh_config is shared by later
    // conversions.
    EXPECT_EQ(sh_config.fmtsupported[UPF_P8], 1);
    // Now the reverse: P8 is unsupported, and the flag by itself must bring about the palette
    // conversion. The image is still the white RGBA8 texel, hence entry 254.
    sh_config.fmtsupported[UPF_P8] = 0;
    CaptureStdout();
    Image_ChangeFormatFlags(image.get(), IMGF_PALETTIZE, UPF_INVALID, "skin");
    GetCapturedStdout();
    EXPECT_EQ(image->encoding, UPF_P8);
    EXPECT_EQ(LevelBytes(image.get(), 0), B({254}));
}

// A stand-in decoder: every texel says which block (in call order) and
// which position in the block wrote it.
int blockcalls;
// The stride counts texels, not bytes. Bits 0-7 hold x, bits 8-15 hold y, and the block's first
// byte starts at bit 16, so position 1, 2 of block 3 is 0x30201.
void NumberingDecoder(const unsigned char *block, void *dest, int stride, uploadfmt /*fmt*/) {
    uint32_t *out = (uint32_t *)dest;
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) out[y * stride + x] = (uint32_t)block[0] << 16 | (uint32_t)y << 8 | (uint32_t)x;
    blockcalls++;
}
// Same idea for 8-byte texels. The block number starts at bit 40, in the upper half, so it would
// be lost if texels were handled as 32 bits wide.
void NumberingDecoder64(const unsigned char *block, void *dest, int stride, uploadfmt /*fmt*/) {
    uint64_t *out = (uint64_t *)dest;
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) out[y * stride + x] = (uint64_t)block[0] << 40 | (uint64_t)y << 8 | (uint64_t)x;
    blockcalls++;
}

// Builds count blocks of the given size, each starting with its own index and otherwise zero. The
// index is stored in one byte, so it is unique up to 256 blocks.
std::string Blocks(int count, int bytes) {
    std::string s;
    for (int i = 0; i < count; i++) s += std::string(1, (char)i) + std::string(bytes - 1, '\0');
    return s;
}

TEST(ImageBlockDecode, EdgeBlocksAreClippedAndSourceBlocksReadInOrder) {
    for (int depth : {1, 2}) {
        SCOPED_TRACE(depth);
        blockcalls = 0;
        // 6 by 6 texels need 2 by 2 blocks per slice, and blocks don't span slices, so there are
        // four for each unit of depth.
        std::string data = Blocks(4 * depth, 8);
        uint32_t *out = (uint32_t *)Image_Block_Decode(data.data(), data.size(), 6, 6, depth, NumberingDecoder,
                                                       UPF_BC1_RGB);
        // The loops below read through this pointer, so a null result has to end the test here.
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(blockcalls, 4 * depth);
        for (int z = 0; z < depth; z++)
            for (int y = 0; y < 6; y++)
                for (int x = 0; x < 6; x++) {
                    // Blocks run left to right, then down, then slice by slice. Texel 5, 4 of
                    // slice 1 comes from block 4 + 2 + 1 = 7, at position 1, 0 inside it. A block
                    // that overhangs the edge must not spill into the next row.
                    uint32_t block = (uint32_t)(z * 4 + (y / 4) * 2 + x / 4);
                    ASSERT_EQ(out[(z * 6 + y) * 6 + x], block << 16 | (uint32_t)(y % 4) << 8 | (uint32_t)(x % 4))
                        << x << "," << y << "," << z;
                }
        BZ_Free(out);
    }
}

TEST(ImageBlockDecode, WideTexelsForHalfFloatDecoders) {
    blockcalls = 0;
    std::string data = Blocks(2, 16);
    // 5 by 3 texels take two blocks side by side, both cut off at the bottom and the second cut to
    // a single column.
    uint64_t *out = (uint64_t *)Image_Block_Decode64(data.data(), data.size(), 5, 3, 1, NumberingDecoder64,
                                                     UPF_BC6_RGB_UF);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(blockcalls, 2);
    EXPECT_EQ(out[0], 0u);
    // Column 4 is the first column of block 1; the next check reads column 3, the last of block 0,
    // in the same row.
    EXPECT_EQ(out[4 + 2 * 5], (uint64_t)1 << 40 | 2 << 8 | 0);
    EXPECT_EQ(out[3 + 2 * 5], (uint64_t)2 << 8 | 3);
    BZ_Free(out);
}

TEST(ImageBlockDecode, DataOfTheWrongSize) {
    // One block more than the four that 6 by 6 needs, so the call with 40 bytes below has real
    // data behind it.
    std::string data = Blocks(5, 8);
    CaptureStdout();
    // One byte short of 4 * 8 = 32: the decoder refuses and returns null, so there is nothing to
    // free.
    EXPECT_EQ(Image_Block_Decode(data.data(), 31, 6, 6, 1, NumberingDecoder, UPF_BC1_RGB), nullptr);
    EXPECT_EQ(GetCapturedStdout(), "Image_Block_Decode: BC1_RGB data size is 31, expected 32\n\n");
    CaptureStdout();
    // Surplus data draws the same message but is still decoded, and the caller has to free the
    // result.
    void *out = Image_Block_Decode(data.data(), 40, 6, 6, 1, NumberingDecoder, UPF_BC1_RGB);
    EXPECT_EQ(GetCapturedStdout(), "Image_Block_Decode: BC1_RGB data size is 40, expected 32\n\n");
    EXPECT_NE(out, nullptr);
    BZ_Free(out);
}

struct PremultiplyCase {
    uploadfmt fmt;
    std::string in, out;
};

// Colour channels are multiplied by alpha and alpha itself is kept.
TEST(ImagePremultiply, ByEncoding) {
    // Writes each value low byte first; the f32 and u32 helpers below copy the host's own byte
    // order.
    auto u16 = [](std::initializer_list<unsigned> v) {
        std::string s;
        for (unsigned x : v) s += (char)(x & 0xff), s += (char)(x >> 8);
        return s;
    };
    auto f32 = [](std::initializer_list<float> v) {
        std::string s;
        for (float x : v) s.append((const char *)&x, 4);
        return s;
    };
    auto u32 = [](uint32_t w) { return std::string((const char *)&w, 4); };
    // Integer products are shifted down, not divided by the maximum: 255 * 128 >> 8 is 127, and
    // even full alpha turns 255 into 254. With 2-bit alpha, 0x3ff * 2 >> 2 is 0x1ff. The BGRX8 row
    // shows its fourth byte used as alpha, so 0 clears the colours. Floats multiply exactly,
    // without clamping, and 565, having no alpha, is unchanged.
    const PremultiplyCase cases[] = {
        {UPF_RGBA8, B({200, 100, 255, 128}), B({100, 50, 127, 128})},
        {UPF_BGRX8_SRGB, B({200, 100, 255, 0}), B({0, 0, 0, 0})},
        {UPF_LLLA8, B({255, 255, 255, 255}), B({254, 254, 254, 255})},
        {UPF_L8A8, B({200, 128}), B({100, 128})},
        {UPF_RGBA16, u16({0xffff, 0x8000, 2, 0x8000}), u16({0x7fff, 0x4000, 1, 0x8000})},
        {UPF_RGBA16_SF, u16({0x4000, 0x3c00, 0xbc00, 0x3800}), u16({0x3c00, 0x3800, 0xb800, 0x3800})},
        {UPF_RGBA32_SF, f32({2, 1, -1, 0.5f}), f32({1, 0.5f, -0.5f, 0.5f})},
        {UPF_A2BGR10, u32(0x3ff | 0x200u << 10 | 2u << 20 | 2u << 30), u32(0x1ff | 0x100u << 10 | 1u << 20 | 2u << 30)},
        {UPF_RGB565, u16({0xffff}), u16({0xffff})},
    };
    for (const PremultiplyCase &c : cases) {
        SCOPED_TRACE(Image_FormatName(c.fmt));
        // Two levels with the same bytes, so that a change to the second would show.
        ImagePtr image = MakeImage(c.fmt, 1, 1, {c.in, c.in});
        Image_Premultiply(image.get());
        EXPECT_EQ(LevelBytes(image.get(), 0), c.out);
        EXPECT_EQ(LevelBytes(image.get(), 1), c.in);  // level 0 only
    }
}

}  // namespace
