// The loading front end and the KTX2, KTX1, DDS and .astc readers on files
// built from the formats' layouts: levels as stored, texture types, key/value
// data, the refusals and their messages, and damaged files of every kind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imageint.h"
#include "imagetools.h"
#include "texbuild.h"

namespace {

using namespace imagetest;

// What the front end prints when no reader, raw readers included, takes a file.
std::string Unsupported(const std::string &name) { return "Unable to load file " + name + " (format unsupported)\n"; }

// Fills a string with a predictable ramp: byte i is start + 7 * i, cut to 8 bits, so Bytes(4, 200)
// holds 200, 207, 214, 221. As 7 and 256 share no factor, a run repeats only after 256 bytes.
// Giving levels or layers different starts makes data taken from the wrong place show up as a
// mismatch.
std::string Bytes(size_t n, unsigned start = 0) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = (char)(start + i * 7);
    return s;
}

// Shared fixture for the tests in this file. SetUp runs before each test body, so the palette is
// in place before any reader or the front end is called.
class ContainerTest : public testing::Test {
protected:
    void SetUp() override { imagetest::SetupPaletteQuietly(); }
};

// Runs a container reader directly on a copy of the file: the record as
// stored, before any conversion. The copy is freed unless the record owns it.
// ---- KTX2

TEST_F(ContainerTest, KTX2LevelsPointIntoTheFile) {
    // Goes through the whole front end and expects the record to borrow its pixels: the levels
    // have needfree 0 and their data lies at or after extrafree, the one buffer the record owns.
    // Freeing a level by itself would therefore be wrong here.
    KTX2Spec spec;
    spec.width = 4, spec.height = 2;
    // RGBA8 at 4 bytes a texel: 4x2 takes 32 bytes, 2x1 takes 8 and 1x1 takes 4. The starts differ
    // so that swapped levels cannot compare equal.
    spec.levels = {Bytes(32), Bytes(8, 100), Bytes(4, 200)};
    Loaded l = LoadBytes(BuildKTX2(spec), IMGF_NOMIPMAP, "a.ktx2");
    ASSERT_TRUE(l.image) << l.out;
    EXPECT_EQ(l.out, "");
    loadedimage *image = l.image.get();
    EXPECT_EQ(image->type, (unsigned)TEXTYPE_2D);
    EXPECT_EQ(image->encoding, UPF_RGBA8);
    ASSERT_EQ(image->mipcount, 3u);
    // Each side halves on its own and stops at 1: the height goes 2, 1, 1 while the width goes 4,
    // 2, 1.
    const unsigned sizes[3][2] = {{4, 2}, {2, 1}, {1, 1}};
    for (unsigned i = 0; i < 3; i++) {
        EXPECT_EQ(image->mip[i].width, sizes[i][0]);
        EXPECT_EQ(image->mip[i].height, sizes[i][1]);
        EXPECT_EQ(image->mip[i].depth, 1u);
        EXPECT_EQ(image->mip[i].needfree, 0);
        EXPECT_EQ(LevelBytes(image, i), spec.levels[i]);
        EXPECT_GE(image->mip[i].data, image->extrafree);
    }
}

// Checks how the level count in the header is bounded: 0 stands for one level, a count above 72 is
// cut to 72 without refusing the file, and a count larger than the file can back up yields the
// levels that are really there.
TEST_F(ContainerTest, KTX2LevelCounts) {
    KTX2Spec spec;
    spec.levels = {Bytes(4)};
    spec.levelcount = 0;  // read as one level
    Loaded one = LoadBytes(BuildKTX2(spec));
    ASSERT_TRUE(one.image);
    EXPECT_EQ(one.image->mipcount, 1u);

    // A one-texel level stays one texel however often it is halved, so a hundred levels of 4 bytes
    // are all the right size and nothing but the limit on the record can shorten the list.
    spec.levels.assign(100, Bytes(4));
    spec.levelcount = 100;
    Loaded many = LoadBytes(BuildKTX2(spec));
    ASSERT_TRUE(many.image);
    EXPECT_EQ(many.image->mipcount, 72u);

    // More levels than the index holds: the index entry past the end of the file stops the list.
    KTX2Spec short_;
    short_.levels = {Bytes(4)};
    std::string file = BuildKTX2(short_);
    // The count is patched after building, so the index and the data still describe a single
    // level. The error is printed, yet level 0 is kept and the image accepted.
    Put32(file, KTX2_LEVELS, 50);
    Loaded cut = LoadBytes(file, IMGF_NOMIPMAP, "c.ktx2");
    ASSERT_TRUE(cut.image);
    EXPECT_EQ(cut.image->mipcount, 1u);
    EXPECT_EQ(cut.out, "^&E0c.ktx2: truncation at mip 1\n");
}

// The type follows from which of depth, layers and faces are set. A depth cannot be combined with
// layers or with six faces, and a face count other than 1 or 6 is refused.
TEST_F(ContainerTest, KTX2TextureTypes) {
    struct Case {
        uint32_t depth, layers, faces;
        int type;  // -1: refused
        // What mip[0].depth must hold: the slices of a volume, or layers times faces for the rest.
        // Two layers of six faces give 12. Refused rows carry 0, and the loop leaves before
        // comparing it.
        unsigned int depthfield;
    } cases[] = {
        {0, 0, 1, TEXTYPE_2D, 1},      {2, 0, 1, TEXTYPE_3D, 2},        {0, 0, 6, TEXTYPE_CUBE, 6},
        {0, 3, 1, TEXTYPE_2DARRAY, 3}, {0, 2, 6, TEXTYPE_CUBEARRAY, 12}, {2, 1, 1, -1, 0},
        {2, 0, 6, -1, 0},              {0, 0, 2, -1, 0},                 {0, 0, 0, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.depth << " " << c.layers << " " << c.faces);
        KTX2Spec spec;
        spec.width = 2, spec.height = 2, spec.depth = c.depth, spec.layers = c.layers, spec.faces = c.faces;
        // One 2x2 RGBA8 slice is 16 bytes, so the cube array needs 16 * 12 = 192. Refused rows
        // have a depthfield of 0 and fall back to one slice, so the file still has a level with
        // data in it.
        spec.levels = {Bytes(16 * (c.depthfield ? c.depthfield : 1))};
        Loaded d = ReadDirect(Image_ReadKTX2File, BuildKTX2(spec));
        if (c.type < 0) {
            EXPECT_FALSE(d.image);
            continue;
        }
        ASSERT_TRUE(d.image) << d.out;
        EXPECT_EQ(d.image->type, (unsigned)c.type);
        EXPECT_EQ(d.image->mip[0].depth, c.depthfield);
    }
    // A volume's depth halves with its levels; layers and faces do not.
    KTX2Spec volume;
    volume.width = 2, volume.height = 2, volume.depth = 4;
    // 2x2x4 texels are 64 bytes; the next level is 1x1x2, hence 8. Were the depth not halved, 16
    // bytes would be required and the level would be dropped.
    volume.levels = {Bytes(64), Bytes(8)};
    Loaded v = ReadDirect(Image_ReadKTX2File, BuildKTX2(volume));
    ASSERT_TRUE(v.image);
    EXPECT_EQ(v.image->mip[1].depth, 2u);
    KTX2Spec array;
    array.width = 2, array.height = 2, array.layers = 4;
    // Here the four layers stay: 2x2x4 is 64 bytes and 1x1x4 is 16, twice what the volume's second
    // level takes.
    array.levels = {Bytes(64), Bytes(16)};
    Loaded a = ReadDirect(Image_ReadKTX2File, BuildKTX2(array));
    ASSERT_TRUE(a.image);
    EXPECT_EQ(a.image->mip[1].depth, 4u);
}

// One key/value block and what the reader makes of it. The message and the verdict are separate:
// several rows print something, even an error, and still expect the image to be accepted.
struct KvdCase {
    const char *name;
    uint32_t vkformat;
    std::string kvd;
    bool accepted;
    std::string out;
    uploadfmt fmt;  // of the record as read
};

TEST_F(ContainerTest, KTX2KeyValueData) {
    const std::string m = "direct.img";
    // The explicit string lengths keep the embedded zero bytes; values are tried with and without
    // a closing zero and must read alike. In the hand-made entries the first four bytes are a
    // little-endian length: 4 covers "abcd", which has no zero to end the key, and refuses the
    // file, while 0x40 runs past the area and merely stops the parsing. "MyKey" with "v" takes 4 +
    // 7 bytes and one of padding, so cutting at 11 removes just the padding: the key is reported
    // first, the bad parse after it.
    const KvdCase cases[] = {
        {"ignored keys", 37,
         KvdEntry("KTXwriter", "me") + KvdEntry("KTXglFormat", "x") + KvdEntry("KTXdxgiFormat__", "x") +
             KvdEntry("KTXmetalPixelFormat", "x") + KvdEntry("KTXwriterScParams", "x") +
             KvdEntry("KTXastcDecodeMode", "x") + KvdEntry("KTXanimData", "x"),
         true, "", UPF_RGBA8},
        {"swizzle rrr1 makes R8 grey", 9, KvdEntry("KTXswizzle", std::string("rrr1\0", 5)), true, "", UPF_L8},
        {"swizzle rrrg makes RG8 grey and alpha", 16, KvdEntry("KTXswizzle", "rrrg"), true, "", UPF_L8A8},
        {"other swizzles", 37, KvdEntry("KTXswizzle", std::string("bgra\0", 5)), true,
         m + ": unsupported swizzle: bgra\n", UPF_RGBA8},
        {"swizzle rrr1 on RGBA8", 37, KvdEntry("KTXswizzle", "rrr1"), true, m + ": unsupported swizzle: rrr1\n",
         UPF_RGBA8},
        {"top-down", 37, KvdEntry("KTXorientation", std::string("rd\0", 3)), true, "", UPF_RGBA8},
        {"bottom-up", 37, KvdEntry("KTXorientation", std::string("ru\0", 3)), true, m + ": warning: image is bottom up\n",
         UPF_RGBA8},
        {"one-letter orientation", 37, KvdEntry("KTXorientation", "u"), true, "", UPF_RGBA8},
        {"unhandled", 37, KvdEntry("MyKey", "v"), true, m + ": unhandled kvd: MyKey\n", UPF_RGBA8},
        {"incomplete cube", 37, KvdEntry("KTXcubemapIncomplete", "x"), false,
         "^&E0" + m + ": incomplete cubemaps are not supported\n", UPF_INVALID},
        {"unterminated key", 37, std::string("\x04\0\0\0abcd", 8), false, "^&E0" + m + ": unterminated kvd key\n",
         UPF_INVALID},
        {"entry running past the area", 37, std::string("\x40\0\0\0abcd", 8), true,
         "^&E0" + m + ": misparsed kvd data\n", UPF_RGBA8},
        {"area ending inside an entry's padding", 37, KvdEntry("MyKey", "v").substr(0, 11), true,
         m + ": unhandled kvd: MyKey\n^&E0" + m + ": misparsed kvd data\n", UPF_RGBA8},
    };
    for (const KvdCase &c : cases) {
        SCOPED_TRACE(c.name);
        KTX2Spec spec;
        spec.vkformat = c.vkformat;
        spec.kvd = c.kvd;
        // The level must match the format's texel size or the file would fail for that reason
        // instead: one byte for format 9 (R8), two for 16 (RG8), four for 37 (RGBA8).
        unsigned bytes = c.vkformat == 9 ? 1 : c.vkformat == 16 ? 2 : 4;
        spec.levels = {Bytes(bytes)};
        Loaded d = ReadDirect(Image_ReadKTX2File, BuildKTX2(spec));
        EXPECT_EQ(d.out, c.out);
        EXPECT_EQ((bool)d.image, c.accepted);
        // Rows that expect a refusal have no record to inspect, so their UPF_INVALID is a filler
        // that is never compared.
        if (d.image) {
            EXPECT_EQ(d.image->encoding, c.fmt);
        }
    }
    // Key/value data outside the file is not read at all.
    KTX2Spec spec;
    spec.kvd = KvdEntry("MyKey", "v");
    spec.levels = {Bytes(4)};
    std::string file = BuildKTX2(spec);
    // The entry itself still lies inside the file; just the stated length reaches beyond it. The
    // expected output has no "unhandled kvd: MyKey", which shows that the reader rejects the area
    // as a whole before parsing any entry.
    Put32(file, KTX2_KVDLENGTH, 0x7ffffff0);
    Loaded d = ReadDirect(Image_ReadKTX2File, file);
    EXPECT_TRUE(d.image);
    EXPECT_EQ(d.out, "^&E0direct.img: misparsed kvd data\n");
}

// Follows the rrr1 swizzle through the front end. The reader relabels R8 as L8 without touching
// the bytes, and the conversion then spreads each grey value over red, green and blue with alpha
// 255, so 0x10 becomes 10 10 10 ff.
TEST_F(ContainerTest, KTX2SwizzledGreyEndsAsRGBA) {
    KTX2Spec spec;
    spec.vkformat = 9;
    spec.width = 2;
    spec.kvd = KvdEntry("KTXswizzle", "rrr1");
    spec.levels = {std::string("\x10\x80", 2)};
    Loaded l = LoadBytes(BuildKTX2(spec));
    ASSERT_TRUE(l.image);
    EXPECT_EQ(l.image->encoding, UPF_RGBA8);
    EXPECT_EQ(LevelBytes(l.image.get(), 0), std::string("\x10\x10\x10\xff\x80\x80\x80\xff", 8));
    // After the conversion the pixels no longer live in the file's buffer, so the record must not
    // hold on to it.
    EXPECT_EQ(l.image->extrafree, nullptr);
}

// Maps format numbers to encodings, with rows from several families: packed, float, BC, ETC2, EAC
// and ASTC. A wrong entry shows either as another encoding or as a level of unexpected size.
TEST_F(ContainerTest, KTX2Formats) {
    struct Case {
        uint32_t vkformat;
        uploadfmt fmt;
    } cases[] = {{2, UPF_RGBA4444}, {15, UPF_L8_SRGB},        {44, UPF_BGRA8},        {64, UPF_A2BGR10},
                 {109, UPF_RGBA32_SF}, {123, UPF_E5BGR9_UF}, {131, UPF_BC1_RGB},      {146, UPF_BC7_RGBA_SRGB},
                 {147, UPF_ETC2_RGB8}, {156, UPF_EAC_RG11_SNORM}, {157, UPF_ASTC_4X4_LDR}, {158, UPF_ASTC_4X4_SRGB},
                 {171, UPF_ASTC_8X8_LDR}, {173, UPF_ASTC_10X5_LDR}, {184, UPF_ASTC_12X12_SRGB}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.vkformat);
        KTX2Spec spec;
        spec.vkformat = c.vkformat;
        spec.width = 8, spec.height = 8;
        // Block formats round up to whole blocks, so the size comes from the expected encoding:
        // 8x8 in BC1 is four 8-byte blocks, while in ASTC 12x12 it is a single 16-byte block.
        spec.levels = {Bytes((size_t)Image_LevelSize(c.fmt, 8, 8, 1))};
        Loaded d = ReadDirect(Image_ReadKTX2File, BuildKTX2(spec));
        ASSERT_TRUE(d.image) << d.out;
        EXPECT_EQ(d.image->encoding, c.fmt);
        EXPECT_EQ(d.out, "");
    }
    // Numbers without a mapping. 185 comes directly after 184, the last one in the table above, so
    // it guards the upper end of that range.
    for (uint32_t vk : {0u, 90u, 185u, 1000066000u}) {
        KTX2Spec spec;
        spec.vkformat = vk;
        spec.levels = {Bytes(6)};
        Loaded d = ReadDirect(Image_ReadKTX2File, BuildKTX2(spec));
        EXPECT_FALSE(d.image);
        char hex[16];
        // The message gives the number in hexadecimal, so 90 appears as 5a. Sixteen characters are
        // enough for the eight digits of a 32-bit value and the closing zero.
        snprintf(hex, sizeof(hex), "%x", vk);
        EXPECT_EQ(d.out, std::string("^&E0direct.img: Unsupported ktx2 vkformat ") + hex + "\n");
    }
    KTX2Spec packed;
    packed.levels = {Bytes(4)};
    std::string file = BuildKTX2(packed);
    // Unlike an unknown format, a supercompression scheme is refused without a message, so the
    // next reader is tried with nothing printed.
    Put32(file, KTX2_SCHEME, 1);  // supercompressed
    Loaded d = ReadDirect(Image_ReadKTX2File, file);
    EXPECT_FALSE(d.image);
    EXPECT_EQ(d.out, "");
}

// A bad level after the first does not refuse the file: the levels before it stay usable and the
// list ends there with one message.
TEST_F(ContainerTest, KTX2LevelProblemsEndTheList) {
    KTX2Spec spec;
    spec.width = 2, spec.height = 2;
    spec.levels = {Bytes(16), Bytes(4)};
    const std::string base = BuildKTX2(spec);
    const std::string m = "^&E0direct.img: ";
    // Each row overwrites 32 bits of level 1's index entry, which holds three 64-bit fields: the
    // offset at 0, the stored length at 8 and the uncompressed length at 16. Offset 0xfffffffe
    // plus length 4 would wrap to 2 in 32 bits and look as if it lay inside the file, so the end
    // check has to survive that. Writing at 20 changes the upper half of the uncompressed length,
    // which the reader ignores, so both levels remain.
    struct Case {
        const char *name;
        size_t at;
        uint64_t value;
        unsigned levels;
        std::string out;
    } cases[] = {
        {"level 1 of the wrong size", KTX2Index(1) + 16, 5, 1, m + "mip 1 does not match expected size (5, required 4)\n"},
        {"level 1 past the end", KTX2Index(1), 0x10000, 1, m + "truncation at mip 1\n"},
        {"offset and length wrapping 32 bits", KTX2Index(1), 0xfffffffe, 1, m + "truncation at mip 1\n"},
        {"compressed level 1", KTX2Index(1) + 8, 3, 1, m + "compression size mismatch\n"},
        {"only the low 32 bits count", KTX2Index(1) + 20, 7, 2, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from an untouched copy each time, so that no row sees the damage done by an
        // earlier one.
        std::string file = base;
        Put32(file, c.at, (uint32_t)c.value);
        Loaded d = ReadDirect(Image_ReadKTX2File, file);
        ASSERT_TRUE(d.image);
        EXPECT_EQ(d.image->mipcount, c.levels);
        EXPECT_EQ(d.out, c.out);
    }
}

TEST_F(ContainerTest, KTX2WithoutLevelsFallsThroughToTheRawReaders) {
    KTX2Spec spec;
    spec.levels = {Bytes(4)};
    std::string file = BuildKTX2(spec);
    // Makes the stored length of level 0 differ from its uncompressed length of 4. With no level
    // left the reader returns nothing, and the front end goes on to the other readers, so its own
    // message follows the reader's.
    Put32(file, KTX2Index(0) + 8, 3);
    Loaded l = LoadBytes(file, IMGF_NOMIPMAP, "a.ktx2");
    EXPECT_FALSE(l.image);
    EXPECT_EQ(l.out, "^&E0a.ktx2: compression size mismatch\n" + Unsupported("a.ktx2"));
}

// Size arithmetic must not wrap, or a tiny level could pass for a huge image. A required size too
// large for 32 bits is reported as 4294967295.
TEST_F(ContainerTest, KTX2SizesWhoseProductOverflows) {
    KTX2Spec spec;
    spec.vkformat = 109;  // 16 bytes a texel
    spec.width = 0xffffffff, spec.height = 0xffffffff, spec.layers = 0xffffffff;
    spec.levels = {Bytes(16)};
    Loaded d = ReadDirect(Image_ReadKTX2File, BuildKTX2(spec));
    EXPECT_FALSE(d.image);
    EXPECT_EQ(d.out, "^&E0direct.img: mip 0 does not match expected size (16, required 4294967295)\n");
    // A size that does not fit 32 bits never matches a 32-bit length.
    KTX2Spec wide;
    // 0x40000000 texels of 4 bytes are exactly 2^32 bytes, a size whose low 32 bits are zero.
    wide.width = 0x40000000, wide.height = 1;
    wide.levels = {Bytes(4)};
    std::string file = BuildKTX2(wide);
    Put32(file, KTX2Index(0) + 16, 0);  // 2^32 wraps to 0 in 32 bits
    // The stored length has to be zeroed as well. Otherwise the two lengths would differ and the
    // file would be refused for that, without the size check being put to the test.
    Put32(file, KTX2Index(0) + 8, 0);
    EXPECT_FALSE(ReadDirect(Image_ReadKTX2File, file).image);
}

// ---- KTX1

TEST_F(ContainerTest, KTX1PaddedRowsGetABufferOfTheirOwn) {
    // KTX1 pads rows to four bytes, while the record wants them packed. Such a level is copied row
    // by row into its own allocation, which needfree 1 marks as freed separately from the file.
    KTX1Spec spec;
    spec.glformat = 0x1907, spec.internalformat = 0x8051, spec.baseformat = 0x1907;  // RGB8
    spec.width = 3, spec.height = 2;
    // Three RGB8 texels are 9 bytes, padded to 12. The filler is made of letters so that any of it
    // left in the result would break the comparison.
    std::string rows = Bytes(9) + "PAD" + Bytes(9, 50) + "pad";
    spec.levels = {rows, Bytes(4)};  // 3x2 then 1x1 (3 bytes, padded to 4)
    Loaded d = ReadDirect(Image_ReadKTX1File, BuildKTX1(spec));
    ASSERT_TRUE(d.image) << d.out;
    EXPECT_EQ(d.image->encoding, UPF_RGB8);
    // Two packed rows of 9 bytes, against the 24 stored in the file.
    EXPECT_EQ(d.image->mip[0].datasize, 18u);
    EXPECT_EQ(d.image->mip[0].needfree, 1);
    EXPECT_EQ(LevelBytes(d.image.get(), 0), Bytes(9) + Bytes(9, 50));
    EXPECT_EQ(LevelBytes(d.image.get(), 1), Bytes(3));
    // The record takes over the file's buffer even though the padded level was copied out of it.
    EXPECT_NE(d.image->extrafree, nullptr);
}

TEST_F(ContainerTest, KTX1UnpaddedLevelsPointIntoTheFile) {
    KTX1Spec spec;
    spec.width = 2, spec.height = 2;
    // RGBA8 rows are multiples of four bytes at any width, so there is no padding to remove and no
    // copy is needed.
    spec.levels = {Bytes(16), Bytes(4)};
    Loaded d = ReadDirect(Image_ReadKTX1File, BuildKTX1(spec));
    ASSERT_TRUE(d.image);
    EXPECT_EQ(d.image->mip[0].needfree, 0);
    // The pixels start at 68: a 64-byte header, no key/value data, then the 4-byte image size. The
    // next level follows at 68 + 16 + 4 = 88, past its own size field.
    EXPECT_EQ((unsigned char *)d.image->mip[0].data, (unsigned char *)d.image->extrafree + 68);
    EXPECT_EQ((unsigned char *)d.image->mip[1].data, (unsigned char *)d.image->extrafree + 88);
    EXPECT_EQ(d.image->type, (unsigned)TEXTYPE_2D);
}

// gltypesize is the unit that gets swapped, so the same header byte order treats pixel data
// differently: pairs for 2, groups of four for 4, and no change for 1.
TEST_F(ContainerTest, KTX1BigEndianFiles) {
    // RGB565 in 16-bit elements: the elements are turned around on the way in.
    KTX1Spec spec;
    spec.bigendian = true;
    spec.gltype = 0x8363, spec.gltypesize = 2, spec.glformat = 0x1907, spec.internalformat = 0x8D62;
    spec.width = 2, spec.height = 1;
    spec.levels = {std::string("\x12\x34\x56\x78", 4)};
    Loaded d = ReadDirect(Image_ReadKTX1File, BuildKTX1(spec));
    ASSERT_TRUE(d.image) << d.out;
    EXPECT_EQ(d.image->encoding, UPF_RGB565);
    EXPECT_EQ(LevelBytes(d.image.get(), 0), std::string("\x34\x12\x78\x56", 4));
    // The swap is done in a separate allocation, so this level owns its memory although its rows
    // need no padding removed.
    EXPECT_EQ(d.image->mip[0].needfree, 1);
    // 32-bit elements, and bytes left alone.
    spec.gltype = 0x1406, spec.gltypesize = 4, spec.glformat = 0x1903, spec.internalformat = 0x822E;  // R32F
    // The width is still 2 from the case before: two 4-byte floats, each reversed as a whole.
    spec.levels = {std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)};
    d = ReadDirect(Image_ReadKTX1File, BuildKTX1(spec));
    ASSERT_TRUE(d.image);
    EXPECT_EQ(LevelBytes(d.image.get(), 0), std::string("\x04\x03\x02\x01\x08\x07\x06\x05", 8));
    // Bytes have no order to turn around, so the pixels come through as stored even though the
    // header is big-endian.
    spec.gltypesize = 1, spec.internalformat = 0x8058, spec.glformat = 0x1908;
    spec.width = 1;
    spec.levels = {std::string("\x01\x02\x03\x04", 4)};
    d = ReadDirect(Image_ReadKTX1File, BuildKTX1(spec));
    ASSERT_TRUE(d.image);
    EXPECT_EQ(LevelBytes(d.image.get(), 0), std::string("\x01\x02\x03\x04", 4));
}

// Damages one header field at a time in a file known to load. Where KTX1 prints a message it has
// no ^&E0 prefix, unlike the KTX2 reader's.
TEST_F(ContainerTest, KTX1HeaderChecks) {
    KTX1Spec spec;
    spec.levels = {Bytes(4)};
    std::string good = BuildKTX1(spec);
    EXPECT_TRUE(ReadDirect(Image_ReadKTX1File, good).image);
    // The value replaces the 32 bits at the given place. Format 0x8056 is a valid one, but it is
    // accepted with the packed types 0x8033 and 0x8365, as the table in KTX1Formats shows, not
    // with the type this file has. A key/value length of 0x100 moves the start of level 0 beyond
    // the end of the file.
    struct Case {
        const char *name;
        size_t at;
        uint32_t value;
        std::string out;
    } cases[] = {
        {"endianness", KTX1_ENDIAN, 0x01020305, ""},
        {"two faces", KTX1_FACES, 2, ""},
        {"unknown internal format", KTX1_INTERNAL, 0x1234, "Unsupported ktx internalformat 1234 in direct.img\n"},
        {"RGBA4 with the wrong type", KTX1_INTERNAL, 0x8056, "Unsupported ktx internalformat 8056 in direct.img\n"},
        {"image size", KTX1_DATA, 8, "direct.img: mip 0 does not match expected size (8, required 4)\n"},
        {"key/value data past the end", KTX1_KVD, 0x100, "direct.img: truncation at mip 0\n"},
        {"zero width", KTX1_WIDTH, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = good;
        Put32(file, c.at, c.value);
        Loaded d = ReadDirect(Image_ReadKTX1File, file);
        EXPECT_FALSE(d.image);
        EXPECT_EQ(d.out, c.out);
    }
    // Sizes whose product does not fit never match an image size.
    KTX1Spec huge;
    huge.internalformat = 0x8814, huge.gltype = 0x1406;  // RGBA32F
    // Three factors of 2^32 - 1 and 16 bytes a texel go far beyond 64 bits too. The required size
    // stays at 4294967295 instead of wrapping to something small.
    huge.width = 0xffffffff, huge.height = 0xffffffff, huge.arrayelements = 0xffffffff;
    huge.levels = {Bytes(16)};
    Loaded h = ReadDirect(Image_ReadKTX1File, BuildKTX1(huge));
    EXPECT_FALSE(h.image);
    EXPECT_EQ(h.out, "direct.img: mip 0 does not match expected size (16, required 4294967295)\n");
    // A cube map may not also be an array or a volume.
    KTX1Spec cube;
    cube.faces = 6, cube.arrayelements = 2;
    // Enough for both layers: six faces of 4 bytes, twice.
    cube.levels = {Bytes(24 * 2)};
    EXPECT_FALSE(ReadDirect(Image_ReadKTX1File, BuildKTX1(cube, 6)).image);
}

// Covers the type and depth of each kind of texture, and the two things that shorten a level list:
// the room in the record and the end of the file.
TEST_F(ContainerTest, KTX1TypesAndLevelLimits) {
    KTX1Spec cube;
    cube.faces = 6;
    cube.levelcount = 20;
    // Six one-texel RGBA8 faces make 24 bytes. The start is the level's number, which lets the
    // check on level 3 tell it from its neighbours.
    for (int i = 0; i < 20; i++) cube.levels.push_back(Bytes(24, i));
    Loaded d = ReadDirect(Image_ReadKTX1File, BuildKTX1(cube, 6));
    ASSERT_TRUE(d.image) << d.out;
    EXPECT_EQ(d.image->type, (unsigned)TEXTYPE_CUBE);
    // Faces count against the limit, so a cube map gets 72 / 6 = 12 of the 20 levels in the file.
    EXPECT_EQ(d.image->mipcount, 12u);  // 72 levels and faces at most
    EXPECT_EQ(d.image->mip[3].depth, 6u);
    EXPECT_EQ(LevelBytes(d.image.get(), 3), Bytes(24, 3));

    KTX1Spec array;
    array.arrayelements = 3, array.width = 2, array.height = 2;
    // 2x2 texels in 3 layers are 48 bytes, then 1x1 in 3 layers are 12; the layer count is not
    // halved.
    array.levels = {Bytes(48), Bytes(12)};
    d = ReadDirect(Image_ReadKTX1File, BuildKTX1(array));
    ASSERT_TRUE(d.image);
    EXPECT_EQ(d.image->type, (unsigned)TEXTYPE_2DARRAY);
    EXPECT_EQ(d.image->mip[1].depth, 3u);

    KTX1Spec volume;
    volume.depth = 4, volume.width = 2, volume.height = 2;
    // The volume shrinks in depth as well: 2x2x4, 1x1x2 and 1x1x1 texels give 64, 8 and 4 bytes.
    volume.levels = {Bytes(64), Bytes(8), Bytes(4)};
    d = ReadDirect(Image_ReadKTX1File, BuildKTX1(volume));
    ASSERT_TRUE(d.image);
    EXPECT_EQ(d.image->type, (unsigned)TEXTYPE_3D);
    EXPECT_EQ(d.image->mip[1].depth, 2u);
    EXPECT_EQ(d.image->mip[2].depth, 1u);

    // A level that runs past the end of the file ends the list.
    KTX1Spec cut;
    cut.width = 2, cut.height = 2;
    cut.levels = {Bytes(16), Bytes(4)};
    std::string file = BuildKTX1(cut);
    // Takes one byte off level 1, leaving 3 of its 4. Level 0 is complete and must still load.
    file.resize(file.size() - 1);
    d = ReadDirect(Image_ReadKTX1File, file);
    ASSERT_TRUE(d.image);
    EXPECT_EQ(d.image->mipcount, 1u);
    EXPECT_EQ(d.out, "direct.img: truncation at mip 1\n");
}

TEST_F(ContainerTest, KTX1Formats) {
    // The encoding depends on the three values together, not on the internal format alone: 0x8057
    // is RGBA5551 with 0x1908 and 0x8034 but ARGB1555 with 0x80E1 and 0x8366. Compressed rows have
    // a format and type of 0, as the internal format says everything.
    struct Case {
        uint32_t internal, format, type;
        uploadfmt fmt;
    } cases[] = {
        {0x1907, 0x80E0, 0x1401, UPF_BGR8},         {0x8051, 0x80E1, 0x1401, UPF_BGRX8},
        {0x8051, 0x1908, 0x1401, UPF_RGBX8},        {0x8C3A, 0x1907, 0x8C3B, UPF_B10G11R11_UF},
        {0x8C3D, 0x1907, 0x8C3E, UPF_E5BGR9_UF},    {0x8D62, 0x1907, 0x8363, UPF_RGB565},
        {0x1907, 0x1907, 0x1401, UPF_RGB8},         {0x1907, 0x1903, 0x1401, UPF_RGB8},
        {0x8058, 0x80E1, 0x1401, UPF_BGRA8},        {0x1908, 0x1908, 0x1401, UPF_RGBA8},
        {0x80E1, 0x80E1, 0x1401, UPF_BGRA8},        {0x8057, 0x1908, 0x8034, UPF_RGBA5551},
        {0x8056, 0x1908, 0x8033, UPF_RGBA4444},     {0x8057, 0x80E1, 0x8366, UPF_ARGB1555},
        {0x8056, 0x80E1, 0x8365, UPF_ARGB4444},     {0x8059, 0x1908, 0x8368, UPF_A2BGR10},
        {0x805B, 0x1908, 0x1403, UPF_RGBA16},       {0x8040, 0x1909, 0x1401, UPF_L8},
        {0x8045, 0x190A, 0x1401, UPF_L8A8},         {0x8229, 0x1903, 0x1401, UPF_R8},
        {0x822A, 0x1903, 0x1403, UPF_R16},          {0x822B, 0x8227, 0x1401, UPF_RG8},
        {0x822D, 0x1903, 0x140B, UPF_R16_SF},       {0x822E, 0x1903, 0x1406, UPF_R32_SF},
        {0x8F94, 0x1903, 0x1400, UPF_R8_SNORM},     {0x8F95, 0x8227, 0x1400, UPF_RG8_SNORM},
        {0x8814, 0x1908, 0x1406, UPF_RGBA32_SF},    {0x8815, 0x1907, 0x1406, UPF_RGB32_SF},
        {0x881A, 0x1908, 0x140B, UPF_RGBA16_SF},    {0x8C41, 0x80E1, 0x1401, UPF_BGRX8_SRGB},
        {0x8C40, 0x1908, 0x1401, UPF_RGBX8_SRGB},   {0x8C43, 0x80E1, 0x1401, UPF_BGRA8_SRGB},
        {0x8C43, 0x1908, 0x1401, UPF_RGBA8_SRGB},   {0x81A5, 0x1902, 0x1403, UPF_DEPTH16},
        {0x88F0, 0x84F9, 0x84FA, UPF_DEPTH24_8},    {0x83F0, 0, 0, UPF_BC1_RGB},
        {0x83F3, 0, 0, UPF_BC3_RGBA},               {0x8C4D, 0, 0, UPF_BC1_RGBA_SRGB},
        {0x8DBC, 0, 0, UPF_BC4_R_SNORM},            {0x8E8C, 0, 0, UPF_BC7_RGBA},
        {0x8E8E, 0, 0, UPF_BC6_RGB_SF},             {0x8E8F, 0, 0, UPF_BC6_RGB_UF},
        {0x8D64, 0, 0, UPF_ETC1_RGB8},              {0x9270, 0, 0, UPF_EAC_R11},
        {0x9279, 0, 0, UPF_ETC2_RGB8A8_SRGB},       {0x93B0, 0, 0, UPF_ASTC_4X4_LDR},
        {0x93B7, 0, 0, UPF_ASTC_8X8_LDR},           {0x93B8, 0, 0, UPF_ASTC_10X5_LDR},
        {0x93DD, 0, 0, UPF_ASTC_12X12_SRGB},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.internal);
        KTX1Spec spec;
        spec.internalformat = c.internal, spec.glformat = c.format, spec.gltype = c.type;
        spec.width = 4, spec.height = 4;
        unsigned bb, bw, bh, bd;
        Image_BlockSizeForEncoding(c.fmt, &bb, &bw, &bh, &bd);
        // Blocks per row, rounded up, times the block's bytes, then rounded up to four. A 4-texel
        // row takes 12 bytes in RGB8, 8 in BC1 and, as a single wide block, 16 in ASTC 10x5.
        size_t row = ((4 + bw - 1) / bw * bb + 3) & ~3u;
        // The number of block rows is rounded up in the same way, so a 4-high image in 12x12
        // blocks still has one row.
        spec.levels = {Bytes(row * ((4 + bh - 1) / bh))};
        Loaded d = ReadDirect(Image_ReadKTX1File, BuildKTX1(spec));
        ASSERT_TRUE(d.image) << d.out;
        EXPECT_EQ(d.image->encoding, c.fmt) << Image_FormatName(d.image->encoding);
    }
}

// ---- DDS

TEST_F(ContainerTest, DDSBitMasks) {
    // Matches on the bit count, the four masks and the flags. The flags matter when the rest is
    // equal: 8 bits with mask 0xff is L8 under the luminance flag 0x20000 and R8 under the RGB
    // flag 0x40. A zero alpha mask selects the X variant of a 32-bit layout.
    struct Case {
        uint32_t bits, r, g, b, a, pfflags;
        uploadfmt fmt;
    } cases[] = {
        {24, 0xff0000, 0xff00, 0xff, 0, 0x40, UPF_BGR8},
        {24, 0xff, 0xff00, 0xff0000, 0, 0x40, UPF_RGB8},
        {32, 0xff0000, 0xff00, 0xff, 0xff000000, 0x41, UPF_BGRA8},
        {32, 0xff0000, 0xff00, 0xff, 0, 0x40, UPF_BGRX8},
        {32, 0xff, 0xff00, 0xff0000, 0xff000000, 0x41, UPF_RGBA8},
        {32, 0xff, 0xff00, 0xff0000, 0, 0x40, UPF_RGBX8},
        {32, 0x3ff, 0xffc00, 0x3ff00000, 0xc0000000, 0x41, UPF_A2BGR10},
        {16, 0xf800, 0x7e0, 0x1f, 0, 0x40, UPF_RGB565},
        {16, 0xf800, 0x7c0, 0x3e, 0x1, 0x41, UPF_RGBA5551},
        {16, 0x7c00, 0x3e0, 0x1f, 0x8000, 0x41, UPF_ARGB1555},
        {16, 0xf000, 0xf00, 0xf0, 0xf, 0x41, UPF_RGBA4444},
        {16, 0xf00, 0xf0, 0xf, 0xf000, 0x41, UPF_ARGB4444},
        {16, 0xff, 0, 0, 0xff00, 0x20001, UPF_L8A8},
        {8, 0xff, 0, 0, 0, 0x20000, UPF_L8},
        {8, 0xff, 0, 0, 0, 0x40, UPF_R8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Image_FormatName(c.fmt));
        DDSSpec spec;
        // An odd width shows that DDS rows are taken as packed: 24-bit data is 3 * 2 * 3 = 18
        // bytes, where KTX1 would have padded it to 24.
        spec.width = 3, spec.height = 2;
        spec.bits = c.bits, spec.pfflags = c.pfflags;
        uint32_t masks[4] = {c.r, c.g, c.b, c.a};
        memcpy(spec.masks, masks, sizeof(masks));
        spec.data = Bytes(3 * 2 * c.bits / 8);
        Loaded d = ReadDirect(Image_ReadDDSFile, BuildDDS(spec));
        ASSERT_TRUE(d.image) << d.out;
        EXPECT_EQ(d.image->encoding, c.fmt);
        EXPECT_EQ(LevelBytes(d.image.get(), 0), spec.data);
        // The pixels begin after the 4-byte magic and the 124-byte header, and the record points
        // straight at them.
        EXPECT_EQ((unsigned char *)d.image->mip[0].data, (unsigned char *)d.image->extrafree + 128);
    }
    DDSSpec odd;
    odd.bits = 32;
    // Red and green trade places compared with RGBA8, a layout that has no encoding here. The
    // "used" line of the message is the four masks combined, here all 32 bits.
    uint32_t masks[4] = {0xff00, 0xff, 0xff0000, 0xff000000};
    memcpy(odd.masks, masks, sizeof(masks));
    odd.data = Bytes(4);
    Loaded d = ReadDirect(Image_ReadDDSFile, BuildDDS(odd));
    EXPECT_FALSE(d.image);
    EXPECT_EQ(d.out, "Unsupported non-fourcc dds in direct.img\n bits: 32\n  red: 0000ff00\ngreen: 000000ff\n"
                     " blue: 00ff0000\nalpha: ff000000\n used: ffffffff\n");
}

TEST_F(ContainerTest, DDSFourCCsAndDX10Formats) {
    // Several codes share an encoding: DXT2 and DXT3 both hold BC2 blocks, DXT4 and DXT5 both BC3,
    // and the ATI names are older spellings of BC4 and BC5.
    struct Case {
        const char *fourcc;
        uploadfmt fmt;
    } fourccs[] = {{"DXT1", UPF_BC1_RGBA}, {"DXT2", UPF_BC2_RGBA}, {"DXT3", UPF_BC2_RGBA}, {"DXT4", UPF_BC3_RGBA},
                   {"DXT5", UPF_BC3_RGBA}, {"ATI1", UPF_BC4_R}, {"BC4U", UPF_BC4_R}, {"BC4S", UPF_BC4_R_SNORM},
                   {"ATI2", UPF_BC5_RG}, {"BC5U", UPF_BC5_RG}, {"BC5S", UPF_BC5_RG_SNORM}, {"ETC2", UPF_ETC2_RGB8}};
    for (const Case &c : fourccs) {
        SCOPED_TRACE(c.fourcc);
        DDSSpec spec;
        spec.fourcc = c.fourcc;
        spec.width = 8, spec.height = 4;
        spec.data = Bytes((size_t)Image_LevelSize(c.fmt, 8, 4, 1));
        Loaded d = ReadDirect(Image_ReadDDSFile, BuildDDS(spec));
        ASSERT_TRUE(d.image) << d.out;
        EXPECT_EQ(d.image->encoding, c.fmt);
    }
    DDSSpec unknown;
    // The escape ends at Z, which is no hex digit, so the code is four bytes with a control
    // character in it. The message repeats that byte unchanged.
    unknown.fourcc = "AB\x01Z";
    unknown.data = Bytes(16);
    Loaded d = ReadDirect(Image_ReadDDSFile, BuildDDS(unknown));
    EXPECT_FALSE(d.image);
    EXPECT_EQ(d.out, "Unsupported dds fourcc in direct.img - \"AB\x01Z\"\n");

    struct Dxgi {
        uint32_t dxgi;
        uploadfmt fmt;
    } dxgis[] = {{2, UPF_RGBA32_SF}, {10, UPF_RGBA16_SF}, {24, UPF_A2BGR10}, {29, UPF_RGBA8_SRGB},
                 {49, UPF_RG8}, {61, UPF_R8}, {67, UPF_E5BGR9_UF}, {71, UPF_BC1_RGBA}, {84, UPF_BC5_RG_SNORM},
                 {87, UPF_BGRA8}, {93, UPF_BGRX8_SRGB}, {95, UPF_BC6_RGB_UF}, {99, UPF_BC7_RGBA_SRGB},
                 {115, UPF_ARGB4444}, {134, UPF_ASTC_4X4_LDR}, {135, UPF_ASTC_4X4_SRGB}, {162, UPF_ASTC_8X8_LDR},
                 {166, UPF_ASTC_10X5_LDR}, {187, UPF_ASTC_12X12_SRGB}};
    for (const Dxgi &c : dxgis) {
        SCOPED_TRACE(c.dxgi);
        DDSSpec spec;
        spec.dx10 = true, spec.dxgiformat = c.dxgi;
        spec.width = 8, spec.height = 8;
        spec.data = Bytes((size_t)Image_LevelSize(c.fmt, 8, 8, 1));
        Loaded d = ReadDirect(Image_ReadDDSFile, BuildDDS(spec));
        ASSERT_TRUE(d.image) << d.out;
        EXPECT_EQ(d.image->encoding, c.fmt);
        // The DX10 header adds 20 bytes, so the pixels start at 128 + 20 = 148.
        EXPECT_EQ((unsigned char *)d.image->mip[0].data, (unsigned char *)d.image->extrafree + 148);
    }
    // 136 and 188 come right after 135 and 187 from the table above, so a format range that is one
    // too long would be caught. Here the message gives the number in decimal, not in hex as for
    // KTX2.
    for (uint32_t dxgi : {3u, 136u, 188u}) {
        DDSSpec spec;
        spec.dx10 = true, spec.dxgiformat = dxgi;
        spec.data = Bytes(16);
        d = ReadDirect(Image_ReadDDSFile, BuildDDS(spec));
        EXPECT_FALSE(d.image);
        EXPECT_EQ(d.out, "Unsupported dds10 dxgi in direct.img - " + std::to_string(dxgi) + "\n");
    }
    for (uint32_t dxgi : {0u, 1u}) {  // listed, but without a size
        DDSSpec spec;
        spec.dx10 = true, spec.dxgiformat = dxgi;
        spec.data = Bytes(16);
        d = ReadDirect(Image_ReadDDSFile, BuildDDS(spec));
        EXPECT_FALSE(d.image);
        EXPECT_EQ(d.out, "");
    }
}

TEST_F(ContainerTest, DDSHeaderChecks) {
    DDSSpec spec;
    spec.width = 4, spec.height = 4, spec.mips = 3;
    // A full RGBA8 chain: 4x4, 2x2 and 1x1.
    spec.data = Bytes(64 + 16 + 4);
    const std::string good = BuildDDS(spec);
    Loaded d = ReadDirect(Image_ReadDDSFile, good);
    ASSERT_TRUE(d.image);
    EXPECT_EQ(d.image->mipcount, 3u);
    // Each row changes one header field of the good file. A mip count of 0 or below is read as 1,
    // and a count whose levels the data cannot fill refuses the file. The cube row sets the cube
    // flag but lacks one of the six face bits: 0x7c00 where a complete map has 0xfc00.
    struct Case {
        const char *name;
        size_t at;
        uint32_t value;
        int mipcount;  // 0: refused
    } cases[] = {
        {"header size", 4, 123, 0},
        {"no mip count", DDS_MIPS, 0, 1},
        {"negative mip count", DDS_MIPS, 0xffffffff, 1},
        {"72 levels fit no 4x4 file", DDS_MIPS, 72, 0},
        {"73 levels", DDS_MIPS, 73, 0},
        {"pitch that matches", DDS_FLAGS, 0x100f, 0},
        {"linear size", DDS_FLAGS, 0x81007, 0},
        {"zero width", DDS_WIDTH, 0, 0},
        {"cube map without all faces", DDS_CAPS2, 0x200 | 0x7c00, 0},
        {"volume of depth 0 reads as 1", DDS_CAPS2, 0x200000, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = good;
        Put32(file, c.at, c.value);
        d = ReadDirect(Image_ReadDDSFile, file);
        // Folds a refusal into 0, so that one comparison covers both the verdict and the number of
        // levels.
        EXPECT_EQ(d.image ? (int)d.image->mipcount : 0, c.mipcount);
    }
    // Pitch and linear size are checked against level 0 when the flags carry them.
    std::string pitched = good;
    Put32(pitched, DDS_FLAGS, 0x100f);
    // A row of level 0: 4 texels of 4 bytes.
    Put32(pitched, DDS_PITCH, 16);
    EXPECT_TRUE(ReadDirect(Image_ReadDDSFile, pitched).image);
    std::string linear = good;
    Put32(linear, DDS_FLAGS, 0x81007);
    // With the linear size flag the same field means the whole of level 0, 4 * 4 * 4 = 64 bytes.
    Put32(linear, DDS_PITCH, 64);
    EXPECT_TRUE(ReadDirect(Image_ReadDDSFile, linear).image);
    // The last level running past the end of the file.
    EXPECT_FALSE(ReadDirect(Image_ReadDDSFile, good.substr(0, good.size() - 1)).image);
    // Shorter than the header, or than the DX10 header.
    EXPECT_FALSE(ReadDirect(Image_ReadDDSFile, good.substr(0, 127)).image);
    DDSSpec dx10;
    dx10.dx10 = true;
    // 147 bytes is one short of the two headers together, so the reader must not look at the DX10
    // fields.
    EXPECT_FALSE(ReadDirect(Image_ReadDDSFile, BuildDDS(dx10).substr(0, 147)).image);
}

TEST_F(ContainerTest, DDSLayersAreGatheredLevelByLevel) {
    // Two layers of a 2x2 chain (2x2, 1x1) stored layer after layer.
    DDSSpec spec;
    // DXGI format 28 is RGBA8, which makes one layer's chain 16 + 4 = 20 bytes.
    spec.dx10 = true, spec.dxgiformat = 28, spec.arraysize = 2;
    spec.width = 2, spec.height = 2, spec.mips = 2;
    std::string l0a = Bytes(16, 1), l1a = Bytes(4, 2), l0b = Bytes(16, 3), l1b = Bytes(4, 4);
    // The file order is layer a with both its levels, then layer b. The record wants each level in
    // one piece with its layers side by side, so no stored range will do and the levels have to be
    // assembled in new memory.
    spec.data = l0a + l1a + l0b + l1b;
    Loaded l = LoadBytes(BuildDDS(spec));
    ASSERT_TRUE(l.image) << l.out;
    EXPECT_EQ(l.image->type, (unsigned)TEXTYPE_2DARRAY);
    // With the levels copied out nothing points into the file any more, so the record does not
    // keep it.
    EXPECT_EQ(l.image->extrafree, nullptr);
    EXPECT_EQ(l.image->mip[0].depth, 2u);
    EXPECT_EQ(l.image->mip[0].needfree, 1);
    EXPECT_EQ(LevelBytes(l.image.get(), 0), l0a + l0b);
    EXPECT_EQ(LevelBytes(l.image.get(), 1), l1a + l1b);

    // A legacy cube map: six faces, each with its chain.
    DDSSpec cube;
    // 0xfe00 is the cube flag 0x200 together with the six face bits, 0xfc00.
    cube.width = 1, cube.height = 1, cube.caps2 = 0xfe00;
    // With a single level per face, gathering keeps the file's order, so the expected level is
    // simply the data as written.
    for (int face = 0; face < 6; face++) cube.data += Bytes(4, face * 10);
    l = LoadBytes(BuildDDS(cube));
    ASSERT_TRUE(l.image);
    EXPECT_EQ(l.image->type, (unsigned)TEXTYPE_CUBE);
    EXPECT_EQ(LevelBytes(l.image.get(), 0), cube.data);

    // A DX10 cube array needs a multiple of six layers; a volume needs one layer.
    DDSSpec cubes;
    // The array size counts faces here, so 12 means two cubes.
    cubes.dx10 = true, cubes.arraysize = 12, cubes.caps2 = 0xfe00;
    cubes.data = Bytes(48);
    Loaded d = ReadDirect(Image_ReadDDSFile, BuildDDS(cubes));
    ASSERT_TRUE(d.image);
    EXPECT_EQ(d.image->type, (unsigned)TEXTYPE_CUBEARRAY);
    // The data is unchanged and would cover fewer layers, so what is refused is the 7, which does
    // not divide into whole cubes.
    cubes.arraysize = 7;
    EXPECT_FALSE(ReadDirect(Image_ReadDDSFile, BuildDDS(cubes)).image);
    DDSSpec volume;
    volume.dx10 = true, volume.arraysize = 2, volume.caps2 = 0x200000, volume.depth = 2;
    volume.data = Bytes(16);
    EXPECT_FALSE(ReadDirect(Image_ReadDDSFile, BuildDDS(volume)).image);
    // Nothing but the layer count changes, so the refusal above came from combining a volume with
    // two layers.
    volume.arraysize = 1;
    d = ReadDirect(Image_ReadDDSFile, BuildDDS(volume));
    ASSERT_TRUE(d.image);
    EXPECT_EQ(d.image->type, (unsigned)TEXTYPE_3D);
    EXPECT_EQ(d.image->mip[0].depth, 2u);
    DDSSpec none;
    none.dx10 = true, none.arraysize = 0;
    none.data = Bytes(4);
    EXPECT_FALSE(ReadDirect(Image_ReadDDSFile, BuildDDS(none)).image);

    // An array whose layers the file cannot hold is refused before anything is allocated.
    DDSSpec huge;
    huge.dx10 = true, huge.arraysize = 0x7fffffff;
    huge.data = Bytes(64);
    EXPECT_FALSE(ReadDirect(Image_ReadDDSFile, BuildDDS(huge)).image);
}

// ---- .astc and the front end

TEST_F(ContainerTest, ASTCFileMustBeExact) {
    // 8x8 texels in 4x4 blocks are four blocks of 16 bytes; with the 16-byte header the file is 80
    // bytes long.
    std::string blocks = Bytes(64);
    std::string file = BuildASTC(4, 4, 8, 8, 1, blocks);
    ASSERT_EQ(file.size(), 80u);
    Loaded l = LoadBytes(file, IMGF_NOMIPMAP, "a.astc");
    ASSERT_TRUE(l.image);
    EXPECT_EQ(l.out, "");
    // The blocks are decoded; these are not LDR blocks and show magenta.
    EXPECT_EQ(l.image->encoding, UPF_RGBA8);
    std::string magenta;
    // The braces build the texel from single characters, so the zero green byte is kept instead of
    // ending a C string.
    for (int i = 0; i < 64; i++) magenta += std::string{(char)255, 0, (char)255, (char)255};
    EXPECT_EQ(LevelBytes(l.image.get(), 0), magenta);
    EXPECT_EQ(l.image->mip[0].width, 8u);
    // One byte too many, one too few, a 3x3 block that the format does not have, and a zero width
    // and depth. The length has to match exactly, and the reader prints nothing itself, so just
    // the front end's message appears.
    for (const std::string &bad : {file + "x", file.substr(0, 79), BuildASTC(3, 3, 8, 8, 1, Bytes(112)),
                                   BuildASTC(4, 4, 0, 8, 1, ""), BuildASTC(4, 4, 8, 8, 0, "")}) {
        Loaded b = LoadBytes(bad, IMGF_NOMIPMAP, "b.astc");
        EXPECT_FALSE(b.image);
        EXPECT_EQ(b.out, Unsupported("b.astc"));
    }
    // Partial blocks count as whole ones in each slice: 25 texels need 3 blocks of 12, 11 need 2
    // of 10, and with two slices that makes 12 blocks or 192 bytes.
    std::string wide = BuildASTC(12, 10, 25, 11, 2, Bytes(3 * 2 * 2 * 16));
    // Read directly, the record still has its ASTC encoding; the front end would decode it, as in
    // the first part of this test.
    Loaded d = ReadDirect(Image_ReadASTCFile, wide);
    ASSERT_TRUE(d.image);
    EXPECT_EQ(d.image->encoding, UPF_ASTC_12X10_LDR);
    EXPECT_EQ(d.image->mip[0].depth, 2u);
}

TEST_F(ContainerTest, ShortAndUnknownFilesGoToTheRawReaders) {
    // The inputs stop short of what a reader needs: the DDS one is 124 bytes where the header
    // takes 128, and the last has 11 of the 12 bytes of the KTX2 identifier. The empty file checks
    // that nothing is read before the size is known.
    for (const std::string &file : {std::string("hello"), std::string(), std::string("DDS ") + std::string(120, '\0'),
                                    std::string("\xAB\x4B\x54\x58\x20\x32\x30\xBB\x0D\x0A\x1A", 11)}) {
        Loaded l = LoadBytes(file, IMGF_NOMIPMAP, "x.bin");
        EXPECT_FALSE(l.image);
        EXPECT_EQ(l.out, Unsupported("x.bin"));
    }
}

// A minimal loader for the registration test: seven bytes of magic, then one row of L8 texels.
// Returning null leaves the file to the next reader. On success the record takes over the file's
// buffer through extrafree, while the level points into it with needfree 0, so the memory has a
// single owner.
loadedimage *TestLoader(unsigned /*flags*/, const char * /*name*/, unsigned char *data, size_t size) {
    // The size is tested first so that memcmp stays within the data; 8 bytes also guarantee at
    // least one texel after the magic.
    if (size < 8 || memcmp(data, "TESTIMG", 7)) return nullptr;
    loadedimage *image = (loadedimage *)Z_Malloc(sizeof(loadedimage));
    image->encoding = UPF_L8;
    image->extrafree = data;
    image->mipcount = 1;
    image->mip[0] = {data + 7, (unsigned)(size - 7), (unsigned)(size - 7), 1, 1, 0};
    return image;
}

TEST_F(ContainerTest, RegisteredLoadersComeBeforeASTCAndRaw) {
    static const imageloader_t loader = {"testloader", sizeof(imageloader_t), nullptr, TestLoader};
    // Its value is never set or read here; its address identifies who registered the loader, and
    // the same address removes it again below.
    int module;
    EXPECT_EQ(Image_RegisterLoader(&module, &loader), 1);
    // Nine bytes, so the loader reports an image 2 texels wide and 1 high.
    Loaded l = LoadBytes("TESTIMG\x05\x06", IMGF_NOMIPMAP);
    testing::internal::CaptureStdout();
    Image_PrintInputFormatVersions();
    std::string versions = testing::internal::GetCapturedStdout();
    // A null loader unregisters. This comes before the ASSERT below, which leaves the function
    // when it fails and would otherwise leave the loader registered for later tests.
    EXPECT_EQ(Image_RegisterLoader(&module, nullptr), 1);
    ASSERT_TRUE(l.image);
    EXPECT_EQ(l.image->encoding, UPF_RGBA8);  // converted like any container's record
    EXPECT_EQ(LevelBytes(l.image.get(), 0), std::string("\x05\x05\x05\xff\x06\x06\x06\xff", 8));
    // The list depends on whether the optional libraries can be used, so there is one expected
    // text for each situation. The registered loader comes last in both.
    if (LibrariesWithheld())
        EXPECT_EQ(versions,
                  "Image Formats: dds ktx tga png(unavailable, 1.6.45) bmp+ico jpeg(unavailable, 62) pfm+pbm+pgm+ppm"
                  " psd hdr astc pkm exr(unavailable) pcx lmp pvr ^[testloader^]\n");
    else
        EXPECT_EQ(versions,
                  "Image Formats: dds ktx tga png(dynamic, 1.6.45) bmp+ico jpeg(dynamic, 62, 6 series)"
                  " pfm+pbm+pgm+ppm psd hdr astc pkm exr pcx lmp pvr ^[testloader^]\n");
    // The same bytes again, now without the loader, must no longer be recognised.
    Loaded after = LoadBytes("TESTIMG\x05\x06", IMGF_NOMIPMAP, "t.img");
    EXPECT_FALSE(after.image);
}

// Cuts one file of each container at every length below its full size and loads the rest through
// the front end. The files have several levels, layers, padded rows or key/value data, so that the
// cuts fall into many different parts of the layouts.
TEST_F(ContainerTest, TruncatedFilesAtEveryLength) {
    KTX2Spec k2;
    k2.width = 4, k2.height = 4;
    k2.kvd = KvdEntry("KTXorientation", "rd");
    k2.levels = {Bytes(64), Bytes(16), Bytes(4)};
    KTX1Spec k1;
    k1.glformat = 0x1907, k1.internalformat = 0x8051;
    k1.width = 3, k1.height = 3;
    // 3x3 RGB8 rows of 9 bytes are padded to 12, giving 36 bytes; the 1x1 level is 3 bytes padded
    // to 4.
    k1.levels = {Bytes(36), Bytes(4)};
    DDSSpec dds;
    dds.dx10 = true, dds.arraysize = 2, dds.width = 4, dds.height = 4, dds.mips = 3;
    dds.data = Bytes(2 * (64 + 16 + 4));
    for (const std::string &file : {BuildKTX2(k2), BuildKTX1(k1), BuildDDS(dds), BuildASTC(4, 4, 8, 4, 1, Bytes(32))}) {
        for (size_t length = 0; length < file.size(); length++) {
            Loaded l = LoadBytes(file.substr(0, length), IMGF_NOMIPMAP, "t");
            // Either result is allowed: some cuts lose everything, others leave complete levels
            // before the cut. What matters is that an accepted level does not claim more bytes
            // than were passed in.
            if (!l.image) continue;
            // Whatever was accepted lies within the data.
            for (unsigned i = 0; i < l.image->mipcount; i++)
                EXPECT_LE(l.image->mip[i].datasize, length) << length;
        }
    }
}

}  // namespace
