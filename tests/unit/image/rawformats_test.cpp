// The raw readers on files built byte by byte from the formats' layouts:
// TGA, PCX, BMP, ICO, PVR, Netpbm and PFM, Radiance HDR and the Quake
// lumps; their row orders and formats, their messages, and damaged files
// (runs past the image, short palettes, absurd sizes, truncation).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "imageint.h"
#include "imagetools.h"

namespace {

using namespace imagetest;

// Sets up the global palette before each test, because the lumps without a palette of their own
// are turned into colours through it.
class RawFormatTest : public testing::Test {
protected:
    void SetUp() override { imagetest::SetupPaletteQuietly(); }
};

// ---- TGA

std::string TGA(int type, int w, int h, int depth, int descriptor, const std::string &pixels,
                const std::string &map = "", int mapbits = 0, int mapfirst = 0) {
    // The header counts map entries, not bytes: 6 bytes at 24 bits are 6 / 3 = 2 entries. The test
    // for zero bits also avoids a division by zero.
    int maplength = mapbits ? (int)map.size() / ((mapbits + 7) / 8) : 0;
    // These fields make the 18-byte TGA header. The first byte, the length of the identification
    // text, is 0, so the colour map follows the header directly and the pixels come after the map.
    std::string s = B({0, map.empty() ? 0 : 1, type}) + LE16(mapfirst) + LE16(maplength) + B({mapbits}) +
                    LE16(0) + LE16(0) + LE16(w) + LE16(h) + B({depth, descriptor});
    return s + map + pixels;
}

TEST_F(RawFormatTest, TGARowOrderAndGreyDetection) {
    // Stored B, G, R: first row red, green; second row blue, white.
    std::string rows = B({0, 0, 255, 0, 255, 0}) + B({255, 0, 0, 255, 255, 255});
    // Descriptor bit 0x20 says that the top row is stored first. The same bytes with descriptor 0
    // are read bottom row first, so the two rows change places in the result.
    Raw top = ReadRaw(TGA(2, 2, 2, 24, 0x20, rows));
    ASSERT_TRUE(top.ok);
    EXPECT_EQ(top.fmt, UPF_RGBX8);
    EXPECT_EQ(top.pixels, B({255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255}));
    Raw bottom = ReadRaw(TGA(2, 2, 2, 24, 0, rows));
    EXPECT_EQ(bottom.pixels, B({0, 0, 255, 255, 255, 255, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255}));
    // Every pixel here has equal blue, green and red, so the reader labels the image as luminance
    // although it is stored as 24-bit colour. With 32 bits the fourth byte is kept as alpha and
    // the label becomes LLLA8.
    Raw grey = ReadRaw(TGA(2, 2, 2, 24, 0x20, B({1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4})));
    EXPECT_EQ(grey.fmt, UPF_LLLX8);
    Raw greyalpha = ReadRaw(TGA(2, 1, 1, 32, 0x28, B({9, 9, 9, 7})));
    EXPECT_EQ(greyalpha.fmt, UPF_LLLA8);
    // Forcing RGBA keeps colour labels.
    EXPECT_EQ(ReadRaw(TGA(2, 2, 2, 24, 0x20, B({1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4})), 1).fmt, UPF_RGBA8);

    Raw l8 = ReadRaw(TGA(3, 2, 2, 8, 0x20, B({1, 2, 3, 4})));
    EXPECT_EQ(l8.fmt, UPF_L8);
    EXPECT_EQ(l8.pixels, B({1, 2, 3, 4}));
    EXPECT_EQ(ReadRaw(TGA(3, 2, 2, 8, 0, B({1, 2, 3, 4}))).pixels, B({3, 4, 1, 2}));
    // Forcing RGBA spreads the single grey sample over three channels and adds full alpha.
    Raw forced = ReadRaw(TGA(3, 1, 1, 8, 0, B({7})), 1);
    EXPECT_EQ(forced.fmt, UPF_RGBA8);
    EXPECT_EQ(forced.pixels, B({7, 7, 7, 255}));
}

// Expected bytes follow from the stored ones. Five-bit channels are shifted up by three, so 31
// gives 248. A packet byte with the top bit set is a run of its low seven bits plus one: 0x82
// repeats a pixel three times, which crosses into the second row of a 2 × 2 image. With a map that
// starts at entry 5, index 5 finds the first stored colour and index 0 finds none, hence black.
// 0x3c00 is 1.0 as a half float and fills an absent alpha.
TEST_F(RawFormatTest, TGAPixelKinds) {
    struct Case {
        const char *what;
        std::string file;
        uploadfmt fmt;
        std::string pixels;
    } cases[] = {
        {"16-bit true colour: alpha always full", TGA(2, 2, 1, 16, 0x20, LE16(0x7c00) + LE16(0x03e0)), UPF_RGBX8,
         B({248, 0, 0, 255, 0, 248, 0, 255})},
        {"32-bit true colour", TGA(2, 1, 1, 32, 0x28, B({1, 2, 3, 4})), UPF_RGBA8, B({3, 2, 1, 4})},
        {"colour-mapped, 24-bit map", TGA(1, 2, 1, 8, 0x20, B({0, 1}), B({10, 20, 30, 40, 50, 60}), 24), UPF_RGBX8,
         B({30, 20, 10, 255, 60, 50, 40, 255})},
        {"index past a short map is black", TGA(1, 1, 1, 8, 0x20, B({200}), B({10, 20, 30}), 24), UPF_RGBX8,
         B({0, 0, 0, 255})},
        {"map starting at entry 5", TGA(1, 2, 1, 8, 0x20, B({5, 0}), B({1, 2, 3}), 24, 5), UPF_RGBX8,
         B({3, 2, 1, 255, 0, 0, 0, 255})},
        {"run-length 16-bit: top bit is alpha", TGA(10, 2, 1, 16, 0x20, B({0x81}) + LE16(0x801f)), UPF_RGBA8,
         B({0, 0, 248, 255, 0, 0, 248, 255})},
        {"run-length 16-bit without the bit", TGA(10, 1, 1, 16, 0x20, B({0x00}) + LE16(0x001f)), UPF_RGBA8,
         B({0, 0, 248, 0})},
        {"run-length packets run across rows", TGA(10, 2, 2, 24, 0x20, B({0x82, 1, 2, 3, 0x00, 4, 5, 6})),
         UPF_RGBX8, B({3, 2, 1, 255, 3, 2, 1, 255, 3, 2, 1, 255, 6, 5, 4, 255})},
        {"a run past the last pixel is cut", TGA(10, 2, 1, 24, 0x20, B({0xff, 1, 2, 3})), UPF_RGBX8,
         B({3, 2, 1, 255, 3, 2, 1, 255})},
        {"run-length grey", TGA(11, 2, 1, 8, 0x20, B({0x81, 9})), UPF_LLLX8, B({9, 9, 9, 255, 9, 9, 9, 255})},
        {"run-length grey and alpha", TGA(11, 1, 1, 16, 0x20, B({0x00, 9, 5})), UPF_LLLA8, B({9, 9, 9, 5})},
        // Colour-mapped run-length images keep their colour.
        {"run-length colour-mapped", TGA(9, 2, 1, 8, 0x20, B({0x01, 1, 0}), B({1, 2, 3, 4, 5, 6}), 24), UPF_RGBX8,
         B({6, 5, 4, 255, 3, 2, 1, 255})},
        {"run-length colour-mapped, 32-bit map", TGA(9, 1, 1, 8, 0x20, B({0x00, 0}), B({1, 2, 3, 4}), 32),
         UPF_RGBA8, B({3, 2, 1, 4})},
        {"run-length indexes without a map are grey", TGA(9, 2, 1, 8, 0x20, B({0x81, 77})), UPF_L8, B({77, 77})},
        {"half floats, 48-bit", TGA(130, 1, 1, 48, 0x20, LE16(0x1111) + LE16(0x2222) + LE16(0x3333)),
         UPF_RGBA16_SF, LE16(0x3333) + LE16(0x2222) + LE16(0x1111) + LE16(0x3c00)},
        {"half floats, 64-bit", TGA(130, 1, 1, 64, 0x20, LE16(1) + LE16(2) + LE16(3) + LE16(4)), UPF_RGBA16_SF,
         LE16(3) + LE16(2) + LE16(1) + LE16(4)},
        {"half floats, grey and alpha", TGA(131, 1, 1, 32, 0x20, LE16(7) + LE16(8)), UPF_RGBA16_SF,
         LE16(7) + LE16(7) + LE16(7) + LE16(8)},
        {"half floats, red and green", TGA(130, 1, 1, 32, 0x20, LE16(7) + LE16(8)), UPF_RGBA16_SF,
         LE16(7) + LE16(8) + LE16(0) + LE16(0x3c00)},
        {"half floats, grey of type 131", TGA(131, 2, 1, 16, 0x20, LE16(5) + LE16(6)), UPF_R16_SF,
         LE16(5) + LE16(6)},
        {"half floats, grey of type 130", TGA(130, 1, 1, 16, 0x20, LE16(5)), UPF_RGBA16_SF,
         LE16(5) + LE16(5) + LE16(5) + LE16(0x3c00)},
    };
    for (const Case &c : cases) {
        Raw r = ReadRaw(c.file);
        ASSERT_TRUE(r.ok) << c.what;
        EXPECT_EQ(r.fmt, c.fmt) << c.what;
        EXPECT_EQ(r.pixels, c.pixels) << c.what;
        // An accepted file must also print nothing.
        EXPECT_EQ(r.out, "") << c.what;
    }
}

// The cases aim at one reason for refusal at a time. The image of width 16385, for instance, comes
// with its full 16385 × 3 bytes, so the size limit alone can refuse it. The last case is cut to 20
// bytes, one short of the 18-byte header and its 3-byte map.
TEST_F(RawFormatTest, TGARefusals) {
    struct Case {
        const char *what;
        std::string file, out;
    } cases[] = {
        {"version 32", TGA(32, 1, 1, 8, 0, B({1})), "TGA: Unsupported version\n"},
        {"16-bit colour map", TGA(1, 1, 1, 8, 0, B({0}), B({1, 2}), 16), "LoadGrayTGA: Strange palette type\n"},
        {"16-bit indexes", TGA(1, 1, 1, 16, 0, B({0, 0}), B({1, 2, 3}), 24), "LoadGrayTGA: Strange palette type\n"},
        {"8-bit true colour", TGA(2, 1, 1, 8, 0, B({1})), ""},
        {"width 0", TGA(2, 0, 1, 24, 0, ""), ""},
        {"width above 16384", TGA(2, 16385, 1, 24, 0, std::string(16385 * 3, '\0')), ""},
        {"pixel depth 12", TGA(2, 1, 1, 12, 0, B({1, 2})), ""},
        {"half floats with an odd depth", TGA(130, 1, 1, 24, 0, B({1, 2, 3})), ""},
        {"truncated pixels", TGA(2, 2, 2, 24, 0, B({1, 2, 3})), ""},
        {"run-length data ends early", TGA(10, 4, 1, 24, 0, B({0x81, 1, 2, 3})), ""},
        {"a raw packet ends early", TGA(10, 2, 1, 24, 0, B({0x01, 1, 2, 3, 4})), ""},
        {"colour map past the end", TGA(1, 1, 1, 8, 0, "", B({1, 2, 3}), 24).substr(0, 20), ""},
    };
    for (const Case &c : cases) {
        int w, h;
        uploadfmt fmt;
        testing::internal::CaptureStdout();
        // Calls the TGA reader directly, not through the chain of readers, so the null result and
        // the message are this reader's own.
        void *p = ReadTargaFile((const unsigned char *)c.file.data(), c.file.size(), &w, &h, &fmt, 0, UPF_INVALID);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.what;
        EXPECT_FALSE(p) << c.what;
        // Normally frees null, which is allowed; it releases a block only if a refusal did not
        // happen.
        BZ_Free(p);
    }
    // The grey-only switch gives luminance for colour pixels.
    std::string colour = TGA(2, 1, 1, 24, 0, B({0, 0, 255}));
    int w, h;
    uploadfmt fmt;
    testing::internal::CaptureStdout();
    // The argument after the format pointer is the grey switch, 0 in the loop above and 1 here.
    // The stored bytes 0, 0, 255 are in blue, green, red order, so the pixel is pure red.
    unsigned char *p = (unsigned char *)ReadTargaFile((const unsigned char *)colour.data(), colour.size(), &w, &h,
                                                      &fmt, 1, UPF_INVALID);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(p);
    EXPECT_EQ(fmt, UPF_L8);
    EXPECT_EQ(p[0], 76);  // 0.299 × 255, truncated
    BZ_Free(p);
}

// ---- PCX

std::string PCX(int w, int h, const std::string &data, const std::string &palette, int linebytes = -1) {
    // Builds a 128-byte PCX header with run-length encoding, 8 bits and one plane. The corner
    // fields hold the last column and row, so they are one less than the size. A negative
    // linebytes stands for rows without padding.
    std::string s(128, '\0');
    s[0] = 10, s[1] = 5, s[2] = 1, s[3] = 8;
    s.replace(8, 2, LE16(w - 1));
    s.replace(10, 2, LE16(h - 1));
    s[65] = 1;
    s.replace(66, 2, LE16(linebytes < 0 ? w : linebytes));
    std::string pal = palette;
    // The palette must be exactly 768 bytes behind the marker byte 12, since it is located from
    // the end of the file; shorter test palettes are filled with black.
    pal.resize(768, '\0');
    return s + data + B({12}) + pal;
}

TEST_F(RawFormatTest, PCXIndexesRunsAndTransparency) {
    std::string palette = B({10, 20, 30, 40, 50, 60});
    palette.resize(768, '\0');
    palette.replace(255 * 3, 3, B({1, 2, 3}));
    // A byte with both top bits set is a run whose length is in the low six bits: 0xC2, 1 gives
    // index 1 twice. Index 255 has those bits set itself, so it can only be written as a run of
    // one, 0xC1, 255. Its palette entry was given a real colour above, which shows that the index
    // alone decides the transparency.
    Raw r = ReadRaw(PCX(3, 1, B({0xC2, 1, 0xC1, 255}), palette));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.fmt, UPF_RGBA8);
    EXPECT_EQ(r.pixels, B({40, 50, 60, 255, 40, 50, 60, 255, 0, 0, 0, 0}));  // index 255: transparent black
    // A padded row (even bytes per line) drops its padding byte.
    Raw padded = ReadRaw(PCX(1, 2, B({1, 0, 0, 0}), palette, 2));
    ASSERT_TRUE(padded.ok);
    EXPECT_EQ(padded.pixels, B({40, 50, 60, 255, 10, 20, 30, 255}));
    // A run that passes the row's end.
    Raw corrupt = ReadRaw(PCX(2, 2, B({0xC3, 1, 0}), palette));
    // The run of three does not fit the two-pixel row, and runs may not continue into the next row
    // as they do in TGA.
    EXPECT_FALSE(corrupt.ok);
    EXPECT_EQ(corrupt.out, "corrupt pcx\n");
    // Data that ends early, a wrong header, a size of 1024.
    EXPECT_FALSE(ReadRaw(PCX(4, 4, B({1, 2}), palette)).ok);
    std::string wrongversion = PCX(1, 1, B({1}), palette);
    wrongversion[1] = 3;
    EXPECT_FALSE(ReadRaw(wrongversion).ok);
    // The 1024 pixels are present, so it is the width that is refused.
    EXPECT_FALSE(ReadRaw(PCX(1024, 1, std::string(1024, 1), palette)).ok);

    // The index and palette readers that hosts may call.
    std::string file = PCX(2, 2, B({1, 2, 3, 4}), palette);
    unsigned char indexes[4] = {}, pal[768];
    // The caller passes the size it expects, and the buffer must hold that many indexes. A file of
    // another size is refused with a message and not cropped, as the 3 × 2 request below shows.
    EXPECT_TRUE(ReadPCXData((const unsigned char *)file.data(), file.size(), 2, 2, indexes));
    EXPECT_EQ(std::string((char *)indexes, 4), B({1, 2, 3, 4}));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ReadPCXData((const unsigned char *)file.data(), file.size(), 3, 2, indexes));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "unsupported pcx size\n");
    EXPECT_TRUE(ReadPCXPalette((const unsigned char *)file.data(), file.size(), pal));
    EXPECT_EQ(std::string((char *)pal, 768), palette);
}

// ---- BMP and ICO

// A 40-byte info header, its palette and its pixels.
std::string BMPInfo(int w, int h, int bits, int compression, uint32_t colours, const std::string &palette,
                    const std::string &pixels) {
    // The fields add up to the 40 bytes announced in the first one. A negative height, which the
    // format uses for top-down rows, passes through the cast as its two's complement bits.
    return LE32(40) + LE32((uint32_t)w) + LE32((uint32_t)h) + LE16(1) + LE16(bits) + LE32(compression) + LE32(0) +
           LE32(2835) + LE32(2835) + LE32(colours) + LE32(0) + palette + pixels;
}
// The second argument is the distance from the end of the 14-byte file header to the pixels: 40
// without a palette, 48 with two four-byte entries.
std::string BMP(const std::string &info, size_t paletteandheader) {
    std::string file = "BM" + LE32(14 + (uint32_t)info.size()) + LE32(0) + LE32(14 + (uint32_t)paletteandheader);
    return file + info;
}

TEST_F(RawFormatTest, BMPRowsPalettesAndRefusals) {
    // 2 × 2, 24 bits: rows bottom first, each padded to 8 bytes.
    std::string rows = B({1, 2, 3, 4, 5, 6, 0, 0}) + B({7, 8, 9, 10, 11, 12, 0, 0});
    Raw r24 = ReadRaw(BMP(BMPInfo(2, 2, 24, 0, 0, "", rows), 40));
    ASSERT_TRUE(r24.ok);
    EXPECT_EQ(r24.fmt, UPF_RGBA8);
    // The second stored row comes out first, and blue and red change places. The two padding bytes
    // of each row must not show up as pixels.
    EXPECT_EQ(r24.pixels, B({9, 8, 7, 255, 12, 11, 10, 255, 3, 2, 1, 255, 6, 5, 4, 255}));
    Raw r32 = ReadRaw(BMP(BMPInfo(1, 1, 32, 0, 0, "", B({1, 2, 3, 4})), 40));
    // With 32 bits the fourth byte is taken as alpha, where 24-bit pixels get 255.
    EXPECT_EQ(r32.pixels, B({3, 2, 1, 4}));

    // Palettes: a short palette leaves the other indexes black.
    std::string palette = B({10, 20, 30, 0, 40, 50, 60, 0});
    // Index 1 is the second entry, stored blue first, so 40, 50, 60 reads as 60, 50, 40. Index 9
    // lies past the two entries that the header declares.
    Raw r8 = ReadRaw(BMP(BMPInfo(2, 1, 8, 0, 2, palette, B({1, 9, 0, 0})), 48));
    ASSERT_TRUE(r8.ok);
    EXPECT_EQ(r8.pixels, B({60, 50, 40, 255, 0, 0, 0, 255}));
    Raw r4 = ReadRaw(BMP(BMPInfo(2, 1, 4, 0, 2, palette, B({0x10, 0, 0, 0})), 48));
    ASSERT_TRUE(r4.ok);
    EXPECT_EQ(r4.pixels, B({60, 50, 40, 255, 30, 20, 10, 255}));  // high nibble first

    // A larger info header (as in version 4 and 5 files) puts the palette after it.
    std::string v4 = BMPInfo(1, 1, 8, 0, 2, std::string(68, '\0') + palette, B({1, 0, 0, 0}));
    // The 68 zero bytes lengthen the 40-byte header to 108, and the size field must say so,
    // because the palette is looked for at that distance. The pixels then start after 108 + 8 =
    // 116 bytes.
    v4.replace(0, 4, LE32(108));
    Raw rv4 = ReadRaw(BMP(v4, 116));
    ASSERT_TRUE(rv4.ok);
    EXPECT_EQ(rv4.pixels, B({60, 50, 40, 255}));

    // Most of these hold one row of four bytes, so taking the pixel offset as the size less 4
    // points at the pixels and leaves the named property as the reason to refuse. The widest case
    // would need 0x7fffffff × 4 bytes for a row, which no longer fits in 32 bits.
    struct Case {
        const char *what;
        std::string info;
    } refused[] = {
        {"run-length compression", BMPInfo(2, 1, 8, 1, 2, palette, B({1, 9, 0, 0}))},
        {"16 bits", BMPInfo(1, 1, 16, 0, 0, "", B({1, 2, 0, 0}))},
        {"top-down rows", BMPInfo(1, -1, 24, 0, 0, "", B({1, 2, 3, 0}))},
        {"4 bits with an odd width", BMPInfo(3, 1, 4, 0, 2, palette, B({0x10, 0, 0, 0}))},
        {"more colours than 8 bits hold", BMPInfo(1, 1, 8, 0, 257, palette, B({0, 0, 0, 0}))},
        {"rows past the end", BMPInfo(2, 2, 24, 0, 0, "", B({1, 2, 3, 4, 5, 6, 0, 0}))},
        {"a width of 2^31", BMPInfo(0x7fffffff, 1, 32, 0, 0, "", B({1, 2, 3, 4}))},
    };
    for (const Case &c : refused) EXPECT_FALSE(ReadRaw(BMP(c.info, c.info.size() - 4)).ok) << c.what;
    // The file-size field may not pass the data.
    std::string big = BMP(BMPInfo(1, 1, 32, 0, 0, "", B({1, 2, 3, 4})), 40);
    big.replace(2, 4, LE32(1000));
    // The field claims 1000 bytes while the file has 14 + 40 + 4 = 58.
    EXPECT_FALSE(ReadRaw(big).ok);
}

// Joins the directory and the images. Each of the entries supplies the first 8 bytes of a 16-byte
// record, and the size and offset are added here. The two lists must have the same length and
// order, since one index serves both.
std::string ICO(const std::vector<std::string> &entries, const std::vector<std::string> &data) {
    std::string s = LE16(0) + LE16(1) + LE16((unsigned)entries.size());
    // Offsets count from the start of the file, so the first image lies behind the 6-byte header
    // and the whole directory.
    uint32_t offset = 6 + 16 * (uint32_t)entries.size();
    for (size_t i = 0; i < entries.size(); i++) {
        s += entries[i] + LE32((uint32_t)data[i].size()) + LE32(offset);
        offset += (uint32_t)data[i].size();
    }
    for (const std::string &d : data) s += d;
    return s;
}
std::string ICOEntry(int w, int h, int bits) { return B({w, h, 0, 0}) + LE16(1) + LE16(bits); }

TEST_F(RawFormatTest, ICOEntriesAndMasks) {
    // Two 32-bit entries: the larger one wins.
    std::string small = BMPInfo(16, 32, 32, 0, 0, "", std::string(16 * 16 * 4, '\x11'));
    // The info header in an icon gives twice the image height, because it counts the colour rows
    // and the mask rows together. These 32-bit images have no mask rows at all and must still
    // load, with alpha from their fourth byte.
    std::string large = BMPInfo(32, 64, 32, 0, 0, "", std::string(32 * 32 * 4, '\x22'));
    Raw r = ReadRaw(ICO({ICOEntry(16, 16, 32), ICOEntry(32, 32, 32)}, {small, large}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.width, 32);
    EXPECT_EQ(r.height, 32);
    EXPECT_EQ(r.fmt, UPF_RGBA8);
    EXPECT_EQ(r.pixels.substr(0, 4), B({0x22, 0x22, 0x22, 0x22}));
    // More bits per pixel beat a larger area.
    r = ReadRaw(ICO({ICOEntry(16, 16, 32), ICOEntry(32, 32, 8)},
                    {small, BMPInfo(32, 64, 8, 0, 0, std::string(1024, '\0'), std::string(32 * 32 + 32 * 4 * 2, '\0'))}));
    // The 16 × 16 entry wins with 32 bits against 8, although the other has four times its area
    // and comes later.
    EXPECT_EQ(r.width, 16);

    // An 8-bit entry: the AND mask (after the colour rows) clears alpha.
    std::string palette = B({10, 20, 30, 0, 40, 50, 60, 0});
    std::string colourrows = B({0, 1, 0, 0}) + B({1, 0, 0, 0});  // bottom row first, padded to 4
    // The mask is stored bottom row first like the colours, one bit a pixel from the top bit down,
    // padded to four bytes. 0x40 therefore clears the right pixel of the bottom row and 0x80 the
    // left pixel of the top row.
    std::string maskrows = B({0x40, 0, 0, 0}) + B({0x80, 0, 0, 0});
    Raw masked = ReadRaw(ICO({ICOEntry(2, 2, 8)}, {BMPInfo(2, 4, 8, 0, 2, palette, colourrows + maskrows)}));
    ASSERT_TRUE(masked.ok);
    EXPECT_EQ(masked.height, 2);
    EXPECT_EQ(masked.pixels, B({60, 50, 40, 0, 30, 20, 10, 255, 30, 20, 10, 255, 60, 50, 40, 0}));
    // A bit count of 0 is worked out from the data size.
    Raw counted = ReadRaw(ICO({ICOEntry(2, 2, 0), ICOEntry(1, 1, 24)},
                              {BMPInfo(2, 4, 8, 0, 2, palette, colourrows + maskrows),
                               BMPInfo(1, 2, 24, 0, 0, "", B({1, 2, 3, 0}))}));
    // Taken as it stands, the count of 0 would lose to the 24 bits of the 1 × 1 entry. Width 2
    // shows that the worked-out count was compared instead.
    EXPECT_EQ(counted.width, 2);
    // An entry past the end of the file.
    std::string cut = ICO({ICOEntry(2, 2, 8)}, {BMPInfo(2, 4, 8, 0, 2, palette, colourrows + maskrows)});
    // Three bytes less makes the entry's offset plus size pass the end of the file.
    EXPECT_FALSE(ReadRaw(cut.substr(0, cut.size() - 3)).ok);
}

// ---- PVR

std::string PVR(int pixelformat, int dataformat, int w, int h, const std::string &data, bool gbix = false) {
    // The optional GBIX chunk goes before the picture chunk and has to be skipped. The length
    // after PVRT counts the pixel data plus 8 bytes for the two format bytes, two zero bytes and
    // the size fields.
    std::string s = gbix ? "GBIX" + LE32(4) + LE32(0) : "";
    return s + "PVRT" + LE32((uint32_t)data.size() + 8) + B({pixelformat, dataformat, 0, 0}) + LE16(w) + LE16(h) +
           data;
}

// The layouts are tested with texels whose value is their own place in the file, so a value read
// back at (x, y) tells directly where the reader fetched it.
TEST_F(RawFormatTest, PVRLayouts) {
    // 8 × 8 twiddled RGB565: texel value = its twiddled index.
    std::string twiddled;
    for (int i = 0; i < 64; i++) twiddled += LE16((unsigned)i);
    Raw t = ReadRaw(PVR(1, 1, 8, 8, twiddled, true));
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.fmt, UPF_RGB565);
    std::vector<uint16_t> v = Samples16(t.pixels);
    // (x, y): y's bits in the even positions, x's in the odd ones.
    EXPECT_EQ(v[0 * 8 + 1], 2);   // (1, 0)
    EXPECT_EQ(v[1 * 8 + 0], 1);   // (0, 1)
    EXPECT_EQ(v[1 * 8 + 1], 3);   // (1, 1)
    // Bit 1 of x goes to bit 3 of the index, so x = 2 alone gives 8. The same rule gives 2 for x =
    // 1, and the last texel has all six bits set.
    EXPECT_EQ(v[0 * 8 + 2], 8);   // (2, 0)
    EXPECT_EQ(v[7 * 8 + 7], 63);  // (7, 7)

    // Rectangular data is row by row; with mips the largest level starts at its offset.
    std::string rect = LE16(0x8000 | 0x7c00) + LE16(0x001f) + LE16(0x03e0);
    Raw r = ReadRaw(PVR(0, 9, 3, 1, rect));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.fmt, UPF_ARGB1555);
    EXPECT_EQ(Samples16(r.pixels), (std::vector<uint16_t>{0xfc00, 0x001f, 0x03e0}));
    Raw forced = ReadRaw(PVR(0, 9, 3, 1, rect), 1);
    EXPECT_EQ(forced.fmt, UPF_RGBA8);
    // In ARGB1555 the top bit is the whole alpha: only 0xfc00 has it set and becomes opaque red,
    // while the other two texels get alpha 0.
    EXPECT_EQ(forced.pixels, B({248, 0, 0, 255, 0, 0, 248, 0, 0, 248, 0, 0}));
    Raw argb4444 = ReadRaw(PVR(2, 9, 1, 1, LE16(0x1234)), 1);
    // Each four-bit field moves to the high half of its byte: 0x1234 is alpha 1, red 2, green 3
    // and blue 4, giving 0x20, 0x30, 0x40, 0x10.
    EXPECT_EQ(argb4444.pixels, B({0x20, 0x30, 0x40, 0x10}));
    Raw rgb565 = ReadRaw(PVR(1, 9, 1, 1, LE16(0xffff)), 1);
    // Green has six bits and is shifted by two, so its full value is 252 where red and blue reach
    // 248. The format has no alpha, so it is set to 255.
    EXPECT_EQ(rgb565.pixels, B({248, 252, 248, 255}));
    std::string withmips = std::string(16, '\x55') + LE16(0x0102) + LE16(0x0304);  // width 8: offset 48 is past this
    // The data is only 20 bytes long, so the level's offset must be checked against the size
    // before reading.
    EXPECT_FALSE(ReadRaw(PVR(1, 10, 8, 1, withmips)).ok);
    std::string mips1 = std::string(8, '\0') + LE16(0x0a0b) + LE16(0x0c0d) + LE16(0x0e0f) + LE16(0x1011);
    Raw m = ReadRaw(PVR(1, 10, 2, 2, mips1));  // width 2: the level starts at byte 8
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(Samples16(m.pixels), (std::vector<uint16_t>{0x0a0b, 0x0c0d, 0x0e0f, 0x1011}));

    // VQ: a codebook of 256 four-texel entries, then one index per 2 × 2 block, twiddled.
    std::string codebook(2048, '\0');
    // Texel k of entry e holds e × 4 + k, so a decoded value names both the entry and the place
    // within it.
    for (int e = 0; e < 256; e++)
        for (int k = 0; k < 4; k++) codebook.replace((size_t)(e * 8 + k * 2), 2, LE16((unsigned)(e * 4 + k)));
    std::string indexes;
    for (int i = 0; i < 16; i++) indexes += (char)i;
    // The 8 × 8 image has 4 × 4 blocks, hence 16 index bytes, and each byte is its own twiddled
    // position. The block at (1, 0) thus uses entry 2, whose first texel is 8.
    Raw vq = ReadRaw(PVR(1, 3, 8, 8, codebook + indexes));
    ASSERT_TRUE(vq.ok);
    std::vector<uint16_t> q = Samples16(vq.pixels);
    EXPECT_EQ(q[0], 0);           // block 0, texel (2x, 2y)
    EXPECT_EQ(q[8], 1);           // (2x, 2y + 1)
    EXPECT_EQ(q[1], 2);           // (2x + 1, 2y)
    EXPECT_EQ(q[9], 3);           // (2x + 1, 2y + 1)
    EXPECT_EQ(q[2], 2 * 4);       // block (1, 0) has twiddled index 2
    EXPECT_EQ(q[2 * 8], 1 * 4);   // block (0, 1) has twiddled index 1

    EXPECT_FALSE(ReadRaw(PVR(3, 9, 1, 1, LE16(0))).ok);             // pixel format
    EXPECT_FALSE(ReadRaw(PVR(1, 5, 1, 1, LE16(0))).ok);             // data format
    // The 32 bytes are enough for 16 texels, so the refusal comes from the size and not from
    // missing data.
    EXPECT_FALSE(ReadRaw(PVR(1, 1, 4, 4, std::string(32, 0))).ok);  // twiddled below 8
    EXPECT_FALSE(ReadRaw(PVR(1, 1, 8, 8, twiddled.substr(2))).ok);  // truncated
}

// ---- Netpbm and PFM

TEST_F(RawFormatTest, NetpbmSamplesAndScaling) {
    // Samples are scaled to the full range of 8 bits, or of 16 when the maximum is above 255: with
    // maximum 15, 5 becomes 5 × 255 / 15 = 85. In the hexadecimal and octal case the maximum 010
    // is 8, so 010 gives 255 and 0x4 gives 127.5, cut to 127. In the P4 case the top three bits of
    // 0xA0 are 1, 0, 1, which read as black, white, black; the other five are padding.
    struct Case {
        const char *what;
        std::string file;
        uploadfmt fmt;
        std::string pixels;
    } cases[] = {
        {"P2, maximum 255", "P2\n2 1\n255\n0 255\n", UPF_R8, B({0, 255})},
        {"P2, maximum 1023", "P2 2 1 1023 0 1023", UPF_R16, LE16(0) + LE16(65535)},
        {"P1: 1 is black", "P1\n2 1\n1 0\n", UPF_R8, B({0, 255})},
        {"P3 with comments", "P3 # a comment\n1 1 # another\n15\n15 0 5\n", UPF_RGBA8, B({255, 0, 85, 255})},
        {"P3, 16 bits", "P3 1 1 65535 65535 0 1\n", UPF_RGBA16, LE16(65535) + LE16(0) + LE16(1) + LE16(65535)},
        {"hexadecimal and octal numbers", "P2 0x2 01 010 010 0x4", UPF_R8, B({255, 127})},
        {"a sample above the maximum is the maximum", "P2 1 1 100 200", UPF_R8, B({255})},
        {"P5, binary", "P5 2 1 255\n" + B({7, 200}), UPF_R8, B({7, 200})},
        {"P5, binary 16 bits (big-endian)", "P5 1 1 65535\n" + B({0x12, 0x34}), UPF_R16, LE16(0x1234)},
        {"P6, binary", "P6 1 1 255\n" + B({1, 2, 3}), UPF_RGBA8, B({1, 2, 3, 255})},
        {"P4, rows of bits padded to bytes", "P4 3 2\n" + B({0xA0, 0x40}), UPF_R8, B({0, 255, 0, 255, 0, 255})},
    };
    for (const Case &c : cases) {
        Raw r = ReadRaw(c.file);
        ASSERT_TRUE(r.ok) << c.what;
        EXPECT_EQ(r.fmt, c.fmt) << c.what;
        EXPECT_EQ(r.pixels, c.pixels) << c.what;
    }
    // In turn: an unknown type, a missing sample, a maximum of 0, a negative width, a missing
    // binary byte, a maximum above 65535, a size whose product is absurd, and a width just past a
    // signed 32-bit integer.
    const char *refused[] = {"P7 1 1 255 0", "P2 2 1 255 0", "P2 1 1 0 0", "P2 -1 1 255 0", "P5 2 1 255\n\x01",
                             "P6 1 1 70000\n\x01\x02\x03\x04\x05\x06", "P2 99999999 99999999 255 1",
                             "P2 2147483648 1 255 1"};
    for (const char *file : refused) EXPECT_FALSE(ReadRaw(file).ok) << file;
    // A token longer than 256 characters is cut, and its rest skipped.
    Raw longtoken = ReadRaw("P2 1 1 255 " + std::string(300, '7'));
    EXPECT_TRUE(longtoken.ok);
}

TEST_F(RawFormatTest, PFMByteOrderAndRows) {
    // Writes the floats in the host's byte order, taken to be little-endian, and reverses the four
    // bytes for a big-endian file.
    auto floats = [](std::initializer_list<float> v, bool bigendian) {
        std::string s;
        for (float f : v) {
            unsigned char b[4];
            memcpy(b, &f, 4);
            if (bigendian) std::swap(b[0], b[3]), std::swap(b[1], b[2]);
            s.append((const char *)b, 4);
        }
        return s;
    };
    // Two rows, stored bottom first.
    Raw le = ReadRaw("Pf\n1 2\n-1.0\n" + floats({1.5f, 2.5f}, false));
    ASSERT_TRUE(le.ok);
    EXPECT_EQ(le.fmt, UPF_R32_SF);
    // A negative scale means little-endian samples. The row stored last is the top one, so 2.5
    // comes first.
    EXPECT_EQ(Floats(le.pixels), (std::vector<float>{2.5f, 1.5f}));
    Raw be = ReadRaw("PF\n1 1\n1.0\n" + floats({1, 2, 3}, true));
    ASSERT_TRUE(be.ok);
    EXPECT_EQ(be.fmt, UPF_RGBA32_SF);
    // The three colour samples gain an alpha of 1.
    EXPECT_EQ(Floats(be.pixels), (std::vector<float>{1, 2, 3, 1}));
    // A fractional negative scale is little-endian too.
    Raw fraction = ReadRaw("Pf\n1 1\n-0.003921\n" + floats({0.25f}, false));
    EXPECT_EQ(Floats(fraction.pixels), (std::vector<float>{0.25f}));
    EXPECT_FALSE(ReadRaw("Pf\n1 2\n-1.0\n" + floats({1.5f}, false)).ok);             // short
    // The pixel data must match the size exactly; extra bytes are refused just like missing ones.
    EXPECT_FALSE(ReadRaw("Pf\n1 1\n-1.0\n" + floats({1.5f, 1.0f}, false)).ok);       // long
    EXPECT_EQ(FloatSwap(FloatSwap(3.25f)), 3.25f);
}

// ---- Radiance HDR

std::string HDR(const std::string &header, const std::string &resolution, const std::string &data) {
    // The header passed in ends with a line break, so the one added here makes the empty line that
    // separates it from the resolution line.
    return header + "\n" + resolution + "\n" + data;
}

TEST_F(RawFormatTest, RadianceScanlines) {
    const std::string header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n";
    // A flat scanline: (r, g, b, e) = (128, 64, 0, 129): r × 2^(129 - 136) = 1.
    Raw flat = ReadRaw(HDR(header, "-Y 1 +X 2", B({128, 64, 0, 129, 0, 0, 0, 0})));
    ASSERT_TRUE(flat.ok);
    EXPECT_EQ(flat.fmt, UPF_RGBA32_SF);
    // 64 × 2^(129 - 136) is 0.5. The second pixel has exponent 0, which means black, and alpha is
    // 1 for both.
    EXPECT_EQ(Floats(flat.pixels), (std::vector<float>{1, 0.5f, 0, 1, 0, 0, 0, 1}));
    // A run-length scanline: each component in turn, runs and literals.
    std::string rle = B({2, 2, 0, 3}) + B({0x83, 128}) + B({3, 64, 32, 16}) + B({0x83, 0}) + B({0x83, 129});
    // The scanline opens with 2, 2 and the width, high byte first. 0x83 is a run of three, and a
    // plain 3 announces three literal bytes, so the greens 64, 32, 16 become 0.5, 0.25, 0.125. The
    // header also checks the other signature, an extra EXPOSURE line and line ends with a carriage
    // return.
    Raw r = ReadRaw(HDR("#?RGBE\nFORMAT=32-bit_rle_rgbe\nEXPOSURE=1\r\n", "-Y 1 +X 3\r", rle));
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_EQ(Floats(r.pixels), (std::vector<float>{1, 0.5f, 0, 1, 1, 0.25f, 0, 1, 1, 0.125f, 0, 1}));
    // Rows the data does not reach stay zero.
    Raw shortrows = ReadRaw(HDR(header, "-Y 2 +X 1", B({128, 128, 128, 129, 1})));
    ASSERT_TRUE(shortrows.ok);
    // The data has one pixel and one stray byte for two rows. The missing pixel is zero in its
    // alpha as well, unlike a black pixel that was decoded.
    EXPECT_EQ(Floats(shortrows.pixels), (std::vector<float>{1, 1, 1, 1, 0, 0, 0, 0}));

    // Refusals that print carry the file name. The broken run-length data is refused in silence: a
    // count of 0 would make no progress, and 0x84 is a run of four in a scanline of three.
    struct Case {
        const char *what;
        std::string file, out;
    } refused[] = {
        {"orientation", HDR(header, "+Y 1 +X 1", B({1, 1, 1, 1})), "hdr.hdr uses unsupported orientation\n"},
        {"pixel format", HDR("#?RADIANCE\nFORMAT=32-bit_rle_xyze\n", "-Y 1 +X 1", B({1, 1, 1, 1})),
         "hdr.hdr uses unsupported pixel format (32-bit_rle_xyze)\n"},
        {"old run-length", HDR(header, "-Y 1 +X 2", B({1, 1, 1, 5, 0, 0, 0, 0})),
         "hdr.hdr uses unsupported (old) RLE compression\n"},
        {"a zero count", HDR(header, "-Y 1 +X 3", B({2, 2, 0, 3, 0})), ""},
        {"a run past the scanline", HDR(header, "-Y 1 +X 3", B({2, 2, 0, 3, 0x84, 1})), ""},
        {"run-length data ends", HDR(header, "-Y 1 +X 3", B({2, 2, 0, 3, 0x83, 1, 0x83})), ""},
        {"no empty line", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n", ""},
        {"an absurd size", HDR(header, "-Y 100000 +X 100000", B({1, 1, 1, 1})), ""},
    };
    for (const Case &c : refused) {
        Raw bad = ReadRaw(c.file, 0, "hdr.hdr");
        EXPECT_FALSE(bad.ok) << c.what;
        EXPECT_EQ(bad.out, c.out) << c.what;
    }
}

// ---- Quake lumps

TEST_F(RawFormatTest, QuakeLumps) {
    std::string indexes = B({0, 1, 2, 255, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    // A picture is two 32-bit sizes and one index a pixel. It has no signature, so the total
    // length, here 8 + 16 = 24 bytes, has to match exactly.
    Raw pic = ReadRaw(LE32(4) + LE32(4) + indexes);
    ASSERT_TRUE(pic.ok);
    EXPECT_EQ(pic.fmt, UPF_TRANS8_255);
    EXPECT_EQ(pic.pixels, indexes);
    EXPECT_FALSE(ReadRaw(LE32(4) + LE32(4) + indexes + "x").ok);  // 25 bytes: no picture
    // Forcing RGBA looks the indexes up in the global palette, where entry 1 is 15, 15, 15. Index
    // 255 becomes transparent black instead of its palette colour.
    Raw forced = ReadRaw(LE32(4) + LE32(4) + indexes, 1);
    EXPECT_EQ(forced.fmt, UPF_RGBA8);
    EXPECT_EQ(forced.pixels.substr(0, 8), B({0, 0, 0, 255, 15, 15, 15, 255}));
    EXPECT_EQ(forced.pixels.substr(12, 4), B({0, 0, 0, 0}));
    // Without an index 255 nothing is transparent, and the format says so.
    Raw solid = ReadRaw(LE32(4) + LE32(4) + std::string(16, '\x01'), 1);
    EXPECT_EQ(solid.fmt, UPF_RGBX8);
    // The status-bar size 26 × 1 is a picture too.
    EXPECT_EQ(ReadRaw(LE32(26) + LE32(1) + std::string(26, '\x02')).fmt, UPF_TRANS8_255);

    // A picture with its own palette.
    std::string palette(768, '\0');
    palette.replace(3, 3, B({9, 8, 7}));
    // Twelve indexes, two more bytes, then 768 bytes of palette. The first pixel uses entry 1 of
    // that palette, and the last one, at byte 11 × 4 = 44, has index 255 and is transparent here
    // too.
    Raw own = ReadRaw(LE32(3) + LE32(4) + std::string(11, '\x01') + B({255}) + B({0, 0}) + palette);
    ASSERT_TRUE(own.ok);
    EXPECT_EQ(own.fmt, UPF_RGBA8);
    EXPECT_EQ(own.pixels.substr(0, 4), B({9, 8, 7, 255}));
    EXPECT_EQ(own.pixels.substr(44, 4), B({0, 0, 0, 0}));

    // The character sheet.
    std::string sheet(16384, '\x01');
    // In the character sheet index 0 is the transparent one, not 255. The sheet has no header
    // either and is known by its length: 16384 bytes are 128 × 128, and twice as many give a width
    // of 256.
    sheet[1] = 0;
    Raw chars = ReadRaw(sheet);
    ASSERT_TRUE(chars.ok);
    EXPECT_EQ(chars.width, 128);
    EXPECT_EQ(chars.height, 128);
    EXPECT_EQ(chars.fmt, UPF_RGBA8);
    EXPECT_EQ(chars.pixels.substr(0, 8), B({15, 15, 15, 255, 0, 0, 0, 0}));
    EXPECT_EQ(ReadRaw(std::string(32768, '\x01')).width, 256);

    // WAL: the first level of four.
    std::string wal(100, '\0');
    // The 100-byte header has the name at 0, the width at 32 and the height at 36. The levels of
    // an 8 × 8 texture take 64 + 16 + 4 + 1 bytes, and one byte more makes the file unacceptable.
    wal.replace(0, 4, "wall");
    wal.replace(32, 4, LE32(8));
    wal.replace(36, 4, LE32(8));
    std::string levels(64 + 16 + 4 + 1, '\x03');
    Raw w = ReadRaw(wal + levels);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.fmt, UPF_SOLID8);
    EXPECT_EQ(w.pixels, std::string(64, '\x03'));
    EXPECT_EQ(ReadRaw(wal + levels, 1).fmt, UPF_RGBX8);
    EXPECT_FALSE(ReadRaw(wal + levels + "x").ok);

    // Through the front end a picture becomes RGBA8, index 255 transparent.
    Loaded l = LoadBytes(LE32(4) + LE32(4) + indexes, IMGF_NOMIPMAP, "pic.lmp");
    ASSERT_TRUE(l.image);
    EXPECT_EQ(l.image->encoding, UPF_RGBA8);
    EXPECT_EQ(LevelBytes(l.image.get(), 0).substr(12, 4), B({0, 0, 0, 0}));
}

// A registered loader of files starting "RAWLOAD": level 0 is a copy of the
// rest of the file (owned), level 1 points into it, and the file is the
// record's extrafree as the registry requires.
loadedimage *RawTestLoader(unsigned /*flags*/, const char * /*name*/, unsigned char *data, size_t size) {
    // Asking for 8 bytes also makes sure that the byte after the seven-letter tag can be read
    // below.
    if (size < 8 || memcmp(data, "RAWLOAD", 7)) return nullptr;
    loadedimage *image = (loadedimage *)Z_Malloc(sizeof(loadedimage));
    image->encoding = UPF_L8;
    // An x after the tag leaves the field empty, which breaks the registry's rule on purpose for
    // the fatal case in the test.
    image->extrafree = data[7] == 'x' ? nullptr : data;
    image->mipcount = 2;
    void *copy = BZ_Malloc(size - 7);
    memcpy(copy, data + 7, size - 7);
    image->mip[0] = {copy, (unsigned)(size - 7), (unsigned)(size - 7), 1, 1, 1};
    // This level is not a copy, so the file must live as long as the image; that is why the record
    // has to own it.
    image->mip[1] = {data + 7, 1, 1, 1, 1, 0};
    return image;
}

TEST_F(RawFormatTest, RegisteredLoadersInTheCascade) {
    static const imageloader_t loader = {"rawtest", sizeof(imageloader_t), nullptr, RawTestLoader};
    int module;
    // The address of the local variable identifies the registration, and the same address with a
    // null loader removes it later.
    Image_RegisterLoader(&module, &loader);
    Raw r = ReadRaw("RAWLOAD\x05\x06");
    Raw forced = ReadRaw("RAWLOAD\x05\x06", 1);
    // The library's fatal report goes to standard output: sent to standard error for the check.
    auto broken = [] {
        // Runs in the child process of the exit check, so neither the redirection nor the exit
        // touches the test program itself.
        dup2(2, 1);
        unsigned char bad[8] = {'R', 'A', 'W', 'L', 'O', 'A', 'D', 'x'};
        int w, h;
        uploadfmt fmt;
        ReadRawImageFile(bad, sizeof(bad), &w, &h, &fmt, 0, "bad");
    };
    EXPECT_EXIT(broken(), testing::ExitedWithCode(1), "Image loader did weird extrafree things\\.");
    // Removed before the assertions, because a failed ASSERT returns at once and would leave the
    // loader in place for later tests.
    Image_RegisterLoader(&module, nullptr);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.fmt, UPF_L8);
    // Nine bytes less the seven of the tag leave two, which is the width that the loader reports.
    EXPECT_EQ(r.width, 2);
    EXPECT_EQ(r.pixels, B({5, 6}));
    EXPECT_EQ(forced.fmt, UPF_RGBA8);  // converted when RGBA is forced
    EXPECT_EQ(forced.pixels, B({5, 5, 5, 255, 6, 6, 6, 255}));
}

TEST_F(RawFormatTest, UnknownDataIsRefusedQuietly) {
    Loaded l = LoadBytes(std::string(100, '\x37'), IMGF_NOMIPMAP, "junk.bin");
    // No reader may claim the data or print its own complaint; the front end's single line is the
    // whole output.
    EXPECT_FALSE(l.image);
    EXPECT_EQ(l.out, "Unable to load file junk.bin (format unsupported)\n");
    // A result of 0 stands for a size that cannot be used. 16384 × 16384 × 4 is 2^30 and is
    // accepted, while 8 bytes a pixel would make 2^31 and is not. The arguments are 64-bit, so a
    // width of 2^31 arrives whole and is refused.
    EXPECT_EQ(Image_RawBufferSize(0, 5, 4), 0u);
    EXPECT_EQ(Image_RawBufferSize(16384, 16384, 4), (uint64_t)1 << 30);
    EXPECT_EQ(Image_RawBufferSize(16384, 16384, 8), 0u);
    EXPECT_EQ(Image_RawBufferSize((int64_t)1 << 31, 1, 1), 0u);
}

}  // namespace
