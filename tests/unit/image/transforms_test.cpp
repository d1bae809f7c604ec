// The transforms that format conversion routes through, texel by texel,
// their buffer rules, and the numeric conversions between floats, half
// floats and the small packed floats.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "imageint.h"
#include "imagetools.h"

namespace {

using imagetest::B;
using imagetest::F32;
using imagetest::ImagePtr;
using imagetest::LevelBytes;
using imagetest::MakeImage;
using imagetest::U16;
using imagetest::U32;

// Gives the exact bits, so that the tests can check how the low mantissa bits are filled. Copying
// with memcpy avoids reading a float through a pointer of another type.
uint32_t FloatBits(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

class TransformTest : public testing::Test {
protected:
    // The paletted cases expect indexes of this palette: white is 254, black is 0, and black is 48
    // when index 0 is kept out of the search.
    void SetUp() override { imagetest::SetupPaletteQuietly(); }
};

// One row of the table: the input bytes, the transform with its parameter, and the bytes expected
// back. Input and output cover the same texels but may differ in bytes per texel.
struct TexelCase {
    const char *name;
    imagetransform_t transform;
    // The meaning depends on the transform. For the half and float conversions it counts channels,
    // and a minus swaps the first and third: 1, 0.5, 0, 0.25 with -4 gives 0, 127, 255, 63.
    // DropBytes takes the input size in the high half and the output size in the low half, so
    // 0x40003 keeps 3 bytes of 4.
    int parameter;
    size_t inbytes;  // per texel
    std::string in, out;
};

TEST_F(TransformTest, EachTransformConvertsTexels) {
    const float nan = std::nanf("");
    // Three 9-bit mantissas share the exponent in the top five bits. With the exponent at 15 each
    // mantissa is divided by 512, so 256 reads as 0.5.
    const uint32_t e5 = 256 | 511u << 9 | 0u << 18 | 15u << 27;  // 0.5, 511/512, 0
    // Two 11-bit fields and one 10-bit field, each with a 5-bit exponent biased by 15 above its
    // mantissa: 0x3c0 is 15 << 6, 0x380 is 14 << 6 and 0x200 is 16 << 5.
    const uint32_t packed = 0x3c0 | 0x380u << 11 | 0x200u << 22;  // 1.0, 0.5, 2.0
    // Conversions to bytes cut off the fraction: 0.5 gives 127, not 128, and 0.25 gives 63. Values
    // outside 0 to 1 are clamped and NaN becomes 0. Packing keeps the top bits of a byte, so 0x12
    // becomes 1 in 4 bits and alpha sets a single bit from 0x80 up. Widening repeats the top bits
    // downward: 16 in 5 bits becomes 128 + 4 = 132.
    const TexelCase cases[] = {
        {"Swap8888", Image_Tr_Swap8888, 0, 4, B({1, 2, 3, 4, 5, 6, 7, 8}), B({3, 2, 1, 4, 7, 6, 5, 8})},
        {"4X16to8888", Image_Tr_4X16to8888, 0, 8, U16({0x1234, 0xabcd, 0x00ff, 0xff00}), B({0x12, 0xab, 0x00, 0xff})},
        {"RGB32FToFloat", Image_Tr_RGB32FToFloat, 0, 12, F32({0.5f, 1, 2}), F32({0.5f, 1, 2, 1})},
        {"FloatToHalf", Image_Tr_FloatToHalf, 4, 16, F32({1, -2, 65504, 1.0009765625f}),
         U16({0x3c00, 0xc000, 0x7bff, 0x3c01})},
        {"FloatToHalf extremes", Image_Tr_FloatToHalf, 1, 4, F32({131072, -131072, 1.0f / 1048576, 1.00048828125f}),
         U16({0x7c00, 0xfc00, 0, 0x3c00})},
        {"HalfToFloat", Image_Tr_HalfToFloat, 4, 8, U16({0x3c00, 0x0000, 0xc000, 0x7c00}), F32({1, 0, -2, 65536})},
        {"HalfToFloat subnormals", Image_Tr_HalfToFloat, 4, 8, U16({0x0001, 0x03ff, 0x8001, 0x8000}),
         U32({0x33800000, 0x387fc000, 0xb3800000, 0x80000000})},
        {"HalfToByte", Image_Tr_HalfToByte, 4, 8, U16({0x3c00, 0x3800, 0x0000, 0x4000}), B({255, 127, 0, 255})},
        {"HalfToByte reversed", Image_Tr_HalfToByte, -4, 8, U16({0x3c00, 0x3800, 0x0000, 0x3400}),
         B({0, 127, 255, 63})},
        {"HalfToByte one channel", Image_Tr_HalfToByte, 1, 2, U16({0xbc00, 0x3800}), B({0, 127})},
        {"FloatToByte", Image_Tr_FloatToByte, 4, 16, F32({-1, 0.2f, nan, 1.5f}), B({0, 51, 0, 255})},
        {"FloatToByte reversed", Image_Tr_FloatToByte, -4, 16, F32({1, 0, 0.5f, 0.25f}), B({127, 0, 255, 63})},
        {"E5BGR9ToByte", Image_Tr_E5BGR9ToByte, 0, 4, U32({e5}), B({127, 254, 0, 255})},
        {"E5BGR9ToByte BGR", Image_Tr_E5BGR9ToByte, 1, 4, U32({e5}), B({0, 254, 127, 255})},
        {"E5BGR9ToFloat", Image_Tr_E5BGR9ToFloat, 0, 4, U32({e5}), F32({0.5f, 511.0f / 512, 0, 1})},
        {"FloatToE5BGR9", Image_Tr_FloatToE5BGR9, 0, 16, F32({0.5f, 0.25f, 1, 1}),
         U32({128 | 64u << 9 | 256u << 18 | 16u << 27})},
        {"FloatToE5BGR9 huge", Image_Tr_FloatToE5BGR9, 0, 16, F32({1e9f, 0, -1, 1}), U32({511 | 30u << 27})},
        {"PackedToFloat", Image_Tr_PackedToFloat, 0, 4, U32({packed}), F32({1, 0.5f, 2, 1})},
        {"FloatToPacked", Image_Tr_FloatToPacked, 0, 16, F32({1, 0.5f, 2, 9}), U32({packed})},
        {"FloatToPacked sign and range", Image_Tr_FloatToPacked, 0, 16, F32({-1, 1e10f, 1.0f / 1048576, 0}),
         U32({0x3c0 | 0x7c0u << 11})},
        {"8888to5551", Image_Tr_8888to5551, 0, 4, B({0xff, 0x00, 0x80, 0x80}), U16({0xf821})},
        {"8888to5551 BGR", Image_Tr_8888to5551, 1, 4, B({0xff, 0x00, 0x80, 0x7f}), U16({0x803e})},
        {"8888to1555", Image_Tr_8888to1555, 0, 4, B({0xff, 0x00, 0x80, 0x80}), U16({0xfc10})},
        {"8888to4444", Image_Tr_8888to4444, 0, 4, B({0x12, 0x34, 0x56, 0x78}), U16({0x1357})},
        {"8888to4444 BGR", Image_Tr_8888to4444, 1, 4, B({0x12, 0x34, 0x56, 0x78}), U16({0x5317})},
        {"8888toARGB4444", Image_Tr_8888toARGB4444, 0, 4, B({0x12, 0x34, 0x56, 0x78}), U16({0x7135})},
        {"8888to565", Image_Tr_8888to565, 0, 4, B({0xff, 0xff, 0x00, 9, 0x00, 0x04, 0xf8, 9}), U16({0xffe0, 0x003f})},
        {"8888to565 BGR", Image_Tr_8888to565, 1, 4, B({0xf8, 0x04, 0x00, 9}), U16({0x003f})},
        {"RGBA5551to8888", Image_Tr_RGBA5551to8888, 0, 2, U16({0xf821, 0xf820}), B({255, 0, 132, 255, 255, 0, 132, 0})},
        {"ARGB1555to8888", Image_Tr_ARGB1555to8888, 0, 2, U16({0xfc10, 0x7c10}), B({255, 0, 132, 255, 255, 0, 132, 0})},
        {"4444to8888", Image_Tr_4444to8888, 0, 2, U16({0x1357}), B({17, 51, 85, 119})},
        {"ARGB4444to8888", Image_Tr_ARGB4444to8888, 0, 2, U16({0x7135}), B({17, 51, 85, 119})},
        {"10To8", Image_Tr_10To8, 0, 4, U32({0x3ff | 0x200u << 10 | 3u << 20 | 2u << 30}), B({255, 128, 0, 170})},
        {"8To10", Image_Tr_8To10, 0, 4, B({255, 128, 0, 170}), U32({0x3ff | 0x202u << 10 | 0u << 20 | 2u << 30})},
        {"ByteToFloat", Image_Tr_ByteToFloat, 4, 4, B({0, 255, 51, 102}), F32({0, 1, 0.2f, 0.4f})},
        {"DropBytes", Image_Tr_DropBytes, 0x40003, 4, B({1, 2, 3, 4, 5, 6, 7, 8}), B({1, 2, 3, 5, 6, 7})},
        {"DropBytes floats", Image_Tr_DropBytes, 0x100004, 16, F32({1, 2, 3, 4}), F32({1})},
        {"8888toLuminence", Image_Tr_8888toLuminence, 1, 4, B({10, 20, 31, 200}), B({20})},
        {"8888toLuminence alpha", Image_Tr_8888toLuminence, 2, 4, B({10, 20, 31, 200}), B({20, 200})},
        {"RG8ToRGXX8", Image_Tr_RG8ToRGXX8, 0, 2, B({5, 6}), B({5, 6, 0, 255})},
        {"RGBX8toPaletted", Image_Tr_RGBX8toPaletted, 0x1000000, 4, B({255, 255, 255, 0, 0, 0, 0, 0}), B({254, 0})},
        {"RGBX8toPaletted from 1", Image_Tr_RGBX8toPaletted, 0x1000001, 4, B({0, 0, 0, 0}), B({48})},
        {"RGBA8toPaletted TRANS8_0", Image_Tr_RGBA8toPaletted, 0x1000001, 4,
         B({255, 255, 255, 127, 255, 255, 255, 128, 0, 0, 0, 255}), B({0, 254, 48})},
        {"RGBA8toPaletted TRANS8_255", Image_Tr_RGBA8toPaletted, 0xFF0000, 4, B({255, 255, 255, 0, 255, 255, 255, 255}),
         B({255, 254})},
        {"PalettedtoRGBX8", Image_Tr_PalettedtoRGBX8, -1, 1, B({255, 0}), B({159, 91, 83, 255, 0, 0, 0, 255})},
        {"PalettedtoRGBX8 255", Image_Tr_PalettedtoRGBX8, 255, 1, B({255, 1}), B({159, 91, 83, 0, 15, 15, 15, 255})},
        {"PalettedtoRGBX8 0", Image_Tr_PalettedtoRGBX8, 0, 1, B({0, 1}), B({0, 0, 0, 0, 15, 15, 15, 255})},
    };
    for (const TexelCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The inputs hold whole texels, so the division is exact: 8 bytes at 4 a texel make a
        // picture 2 wide and 1 high.
        unsigned int texels = (unsigned)(c.in.size() / c.inbytes);
        // Every record is labelled RGBA8 even when its data are halves, floats or palette indexes,
        // so the expected bytes come out only if the transform goes by its own input layout and
        // not by the label.
        ImagePtr image = MakeImage(UPF_RGBA8, texels, 1, {c.in});
        c.transform(image.get(), c.parameter);
        EXPECT_EQ(LevelBytes(image.get(), 0), c.out);
        // Whether the result was made in place or in a new buffer, the level must end up owning
        // it.
        EXPECT_EQ(image->mip[0].needfree, 1);
    }
}

// The second argument of SmallToFloat and the first of FloatToSmall are the width of the field: 11
// bits hold a 6-bit mantissa, 10 bits a 5-bit one, both under a 5-bit exponent biased by 15. So
// 1.0 is 15 << 6 in the one and 2.0 is 16 << 5 in the other.
TEST(ImageNumeric, SmallFloats) {
    EXPECT_EQ(SmallToFloat(15 << 6, 11), 1.0f);
    EXPECT_EQ(SmallToFloat(16 << 5, 10), 2.0f);
    EXPECT_EQ(SmallToFloat(0, 11), std::ldexp(1.0f, -15));  // a zero field reads as 2^-15
    // Mantissa bits repeat downward through the float's mantissa.
    EXPECT_EQ(FloatBits(SmallToFloat(15 << 6 | 0x3f, 11)), 0x3fffffffu);
    // A mantissa of 100000 is repeated to fill 23 bits, so the value lies a little above 1.5. The
    // comparison is made on bits to pin that pattern down.
    EXPECT_EQ(FloatBits(SmallToFloat(15 << 6 | 0x20, 11)), 0x3fc10410u);
    EXPECT_EQ(FloatBits(SmallToFloat(15 << 5 | 0x10, 10)), 0x3fc21084u);
    EXPECT_EQ(FloatToSmall(11, 1.0f), 15u << 6);
    // These fields have no sign bit, and a negative number keeps its magnitude: -2 is stored as 2,
    // not clamped to 0.
    EXPECT_EQ(FloatToSmall(10, -2.0f), 16u << 5);
    // The fraction 0.75 is 48 / 64, which is 0x30 in six bits.
    EXPECT_EQ(FloatToSmall(11, 1.75f), 15u << 6 | 0x30);
    EXPECT_EQ(FloatToSmall(11, 1e-6f), 0u);
    // Values too large for the field get the highest exponent and an empty mantissa: 31 << 6 here
    // and 31 << 5 for the 10-bit field.
    EXPECT_EQ(FloatToSmall(11, 65536.0f), 0x7c0u);
    EXPECT_EQ(FloatToSmall(10, 65536.0f), 0x3e0u);
}

TEST(ImageNumeric, HalfFloats) {
    EXPECT_EQ(FloatToHalf(131072.0f), 0x7c00);
    // 2^16 is the first power of two past the normal range and gets exponent 31 with no mantissa,
    // as everything larger does; 2^15 below still fits, with exponent 30.
    EXPECT_EQ(FloatToHalf(65536.0f), 0x7c00);
    EXPECT_EQ(FloatToHalf(32768.0f), 0x7800);
    EXPECT_EQ(FloatToHalf(1.0f / 1048576), 0);
    EXPECT_EQ(FloatToHalf(-1.0f / 1048576), 0);  // the sign goes too
    EXPECT_EQ(FloatToHalf(std::ldexp(1.0f, -15)), 0x0000);
    EXPECT_EQ(FloatToHalf(std::ldexp(1.5f, -15)), 0x0200);
    EXPECT_EQ(HalfToFloat(0x7bff), 65504.0f);
    EXPECT_EQ(HalfToFloat(0x7e00), 98304.0f);  // NaN reads as a large finite value
    // Exponent field 13 stands for 2^-2 and the mantissa is 341, so the value is (1 + 341 / 1024)
    // / 4.
    EXPECT_EQ(HalfToFloat(0x3555), 0.333251953125f);
    // A zero exponent field is m x 2^-24 (values as Python's struct reads the half floats).
    const struct {
        uint16_t half;
        float value;
    } subnormals[] = {{0x0001, 5.960464477539063e-08f}, {0x0200, 3.0517578125e-05f},
                      {0x03ff, 6.097555160522461e-05f}, {0x83ff, -6.097555160522461e-05f}};
    for (const auto &c : subnormals) EXPECT_EQ(HalfToFloat(c.half), c.value) << std::hex << c.half;
    // The largest subnormal sits just below the smallest normal half.
    EXPECT_LT(HalfToFloat(0x03ff), HalfToFloat(0x0400));
    // Normal halves must survive the trip to float and back unchanged. The range starts at
    // exponent field 1 and stops before 31, and the odd step of 0x111 moves the exponent and the
    // low mantissa bits along together.
    for (unsigned h = 0x0400; h < 0x7c00; h += 0x111) EXPECT_EQ(FloatToHalf(HalfToFloat((uint16_t)h)), h);
}

// The two flags say who owns the level's data: the level itself, the record's extrafree block, or,
// with neither set, somebody else.
struct BufferCase {
    const char *name;
    imagetransform_t transform;
    int parameter;
    bool needfree, extrafree;
    bool inplace;  // expected: the level keeps its buffer
};

// The table pins down one rule: a transform may write over its input if the record owns the memory
// and the result is no larger. Swapping keeps 4 bytes a texel and making indexes shrinks 4 to 1,
// so both can stay in place. Bytes to floats grow 4 to 16 and 4444 to 8888 grows 2 to 4, so both
// need a new buffer even when the old one is owned.
TEST(ImageTransforms, BufferRules) {
    const BufferCase cases[] = {
        {"swap, own buffer", Image_Tr_Swap8888, 0, true, false, true},
        {"swap, inside extrafree", Image_Tr_Swap8888, 0, false, true, true},
        {"swap, foreign data", Image_Tr_Swap8888, 0, false, false, false},
        {"drop bytes, foreign data", Image_Tr_DropBytes, 0x40003, false, false, false},
        {"paletted, inside extrafree", Image_Tr_RGBX8toPaletted, 0x1000000, false, true, true},
        {"byte to float, own buffer", Image_Tr_ByteToFloat, 4, true, false, false},
        {"4444 to 8888, inside extrafree", Image_Tr_4444to8888, 0, false, true, false},
    };
    for (const BufferCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string texels = B({10, 20, 30, 40, 50, 60, 70, 80});
        // This array is on the stack, so a transform that wrongly marked it as the level's own
        // would make Image_FreeImage release memory that was never allocated.
        unsigned char foreign[8];
        memcpy(foreign, texels.data(), 8);
        // The record is allocated this way because Image_FreeImage disposes of it at the end of
        // the loop; a local variable would not do.
        loadedimage *image = (loadedimage *)Z_Malloc(sizeof(loadedimage));
        image->encoding = UPF_RGBA8;
        image->mipcount = 1;
        void *original;
        if (c.extrafree) {
            image->extrafree = BZ_Malloc(16);
            // The data start 4 bytes into the 16-byte block and end at byte 12. Being inside the
            // block rather than at its start, they cannot be released on their own.
            original = (unsigned char *)image->extrafree + 4;
            memcpy(original, foreign, 8);
        } else if (c.needfree) {
            original = BZ_Malloc(8);
            memcpy(original, foreign, 8);
        } else {
            original = foreign;
        }
        image->mip[0] = {original, 8, 2, 1, 1, c.needfree};
        c.transform(image, c.parameter);
        EXPECT_EQ(image->mip[0].data == original, c.inplace);
        // A new buffer has to be marked as the level's own or nothing would release it. Data still
        // inside extrafree belong to that block, so the flag is not checked for results made in
        // place.
        if (!c.inplace) {
            EXPECT_EQ(image->mip[0].needfree, 1);
        }
        EXPECT_EQ(std::string((char *)foreign, 8), texels);  // data the record does not own is never written
        Image_FreeImage(image);
    }
}

TEST_F(TransformTest, EveryLevelIsConvertedAndResized) {
    // The three levels are 4x2, 2x1 and 1x1 texels, or 32, 8 and 4 bytes. At two bytes a texel
    // they must shrink to 16, 4 and 2, so a transform has to update datasize on every level and
    // not just the first.
    ImagePtr image = MakeImage(UPF_RGBA8, 4, 2, {std::string(32, '\x40'), std::string(8, '\x80'), B({1, 2, 3, 4})});
    Image_Tr_8888to565(image.get(), 0);
    ASSERT_EQ(image->mipcount, 3u);
    EXPECT_EQ(image->mip[0].datasize, 16u);
    EXPECT_EQ(image->mip[1].datasize, 4u);
    EXPECT_EQ(image->mip[2].datasize, 2u);
    // 0x80 keeps 16 of 31 for red and blue and 32 of 63 for green: 0x8000 + 0x400 + 0x10 = 0x8410.
    EXPECT_EQ(LevelBytes(image.get(), 1), U16({0x8410, 0x8410}));
    Image_Tr_NoTransform(image.get(), 0);
    EXPECT_EQ(image->mip[0].datasize, 16u);
}

TEST(ImageTransforms, LevelsShorterThanTheirSizeAreLeftAlone) {
    // The 4x4 level would need 64 bytes but has 8. A transform that trusted the width and height
    // alone would read and write 56 bytes past the end.
    ImagePtr image = MakeImage(UPF_RGBA8, 4, 4, {std::string(8, 'x')});  // 16 texels claimed, 2 given
    Image_Tr_Swap8888(image.get(), 0);
    EXPECT_EQ(LevelBytes(image.get(), 0), std::string(8, 'x'));
}

}  // namespace
