// The image writers: TGA, PNG, JPEG, PCX, BMP, KTX and DDS files are
// checked field by field from their formats (tests/support/filefields.h),
// read back by PIL or ImageMagick (and astcenc for ASTC KTX files) and
// compared texel by texel, and read again by the library's own readers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "filefields.h"
#include "imageint.h"
#include "imagetools.h"
#include "testutil.h"

namespace {

using namespace imagetest;

// Gives each test a directory of its own. The writers are handed full paths from Path(), and
// dir.read() fetches the finished file for the field checks.
class WriterTest : public testing::Test {
protected:
    void SetUp() override { imagetest::SetupPaletteQuietly(); }
    std::string Path(const std::string &name) { return dir.file(name); }
    ketltest::TempDir dir;
};

// A 3 × 2 RGBA8 picture: red, green, blue / white, black, grey, with varied alpha.
const std::string kRGBA = B({255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 255, 255, 255, 255, 0, 0, 0, 64, 90, 90, 90, 200});

// Bytes of each RGBA texel in the given order of channel numbers; "F" is 255.
std::string Swizzle(const std::string &rgba, const char *order, unsigned int outbytes) {
    // The order string must have at least outbytes characters. With "210" and 3, the texel {255,
    // 0, 0, 255} gives {0, 0, 255}; a digit may be repeated or left out, as in "0003" or "03".
    std::string out;
    for (size_t i = 0; i < rgba.size(); i += 4)
        for (unsigned int k = 0; k < outbytes; k++) out += order[k] == 'F' ? '\xff' : rgba[i + (order[k] - '0')];
    return out;
}

// ---- TGA

TEST_F(WriterTest, TGALayoutsAndOrigin) {
    REQUIRE_TOOL(python, PythonWithPIL(), "Python with PIL (python3-pil)");
    // The 12 is the distance in bytes from one row to the next, 3 pixels of 4 bytes; width and
    // height follow it.
    ASSERT_TRUE(WriteTGA(Path("a.tga").c_str(), 0, kRGBA.data(), 12, 3, 2, UPF_RGBA8));
    std::string file = dir.read("a.tga");
    EXPECT_EQ(file[2], 2);
    EXPECT_EQ(file[16], 32);
    EXPECT_EQ((unsigned char)file[17], 0x28);  // 8 alpha bits, top-left origin
    EXPECT_EQ(file.substr(18, 4), B({0, 0, 255, 255}));  // B, G, R, A
    // The 26-byte footer is two empty 4-byte offsets and the signature. The length of 18 is given
    // so that the string keeps its closing zero byte, which is part of the signature.
    EXPECT_EQ(file.substr(file.size() - 26), std::string(8, '\0') + std::string("TRUEVISION-XFILE.", 18));
    EXPECT_EQ(PILDecode(Path("a.tga")), kRGBA);
    Raw back = ReadRaw(file);
    EXPECT_EQ(back.pixels, kRGBA);

    // A negative stride: the rows lie bottom-up in memory and are written so.
    std::string bottomup = kRGBA.substr(12) + kRGBA.substr(0, 12);
    // The pointer is to the picture's top row, which lies last in memory, and each step of -12
    // goes to the row below it.
    ASSERT_TRUE(WriteTGA(Path("b.tga").c_str(), 0, bottomup.data() + 12, -12, 3, 2, UPF_RGBA8));
    // The bit 0x20 for a top-left origin is gone and the 8 alpha bits remain, so decoders turn the
    // rows round and PIL sees the same picture as before.
    EXPECT_EQ((unsigned char)dir.read("b.tga")[17], 0x08);
    EXPECT_EQ(PILDecode(Path("b.tga")), kRGBA);

    // Each row gives the input, the header bytes, the pixels as stored in the file and PIL's
    // decode in the named mode. Formats with an unused fourth byte must lose it, so RGBX8 is
    // stored with 24 bits and LLLX8 with 8.
    struct Case {
        uploadfmt fmt;
        std::string in;
        int type, bits, descriptor;
        std::string pixels;
        const char *pilmode;
        std::string pil;
    } cases[] = {
        {UPF_BGRA8, kRGBA, 2, 32, 0x28, kRGBA, "RGBA", Swizzle(kRGBA, "2103", 4)},
        {UPF_RGBX8, kRGBA, 2, 24, 0x20, Swizzle(kRGBA, "210", 3), "RGB", Swizzle(kRGBA, "012", 3)},
        {UPF_BGRX8, kRGBA, 2, 24, 0x20, Swizzle(kRGBA, "012", 3), "RGB", Swizzle(kRGBA, "210", 3)},
        {UPF_RGB8, Swizzle(kRGBA, "012", 3), 2, 24, 0x20, Swizzle(kRGBA, "210", 3), "RGB", Swizzle(kRGBA, "012", 3)},
        {UPF_BGR8, Swizzle(kRGBA, "012", 3), 2, 24, 0x20, Swizzle(kRGBA, "012", 3), "RGB", Swizzle(kRGBA, "210", 3)},
        {UPF_L8, B({1, 2, 3, 4, 5, 6}), 3, 8, 0x20, B({1, 2, 3, 4, 5, 6}), "L", B({1, 2, 3, 4, 5, 6})},
        {UPF_L8A8, B({1, 9, 2, 8, 3, 7, 4, 6, 5, 5, 6, 4}), 3, 16, 0x28, B({1, 9, 2, 8, 3, 7, 4, 6, 5, 5, 6, 4}), "LA",
         B({1, 9, 2, 8, 3, 7, 4, 6, 5, 5, 6, 4})},
        {UPF_LLLX8, Swizzle(kRGBA, "0003", 4), 3, 8, 0x20, Swizzle(kRGBA, "0", 1), "L", Swizzle(kRGBA, "0", 1)},
        {UPF_LLLA8, Swizzle(kRGBA, "0003", 4), 3, 16, 0x28, Swizzle(kRGBA, "03", 2), "LA", Swizzle(kRGBA, "03", 2)},
        {UPF_ARGB1555, B({0x1f, 0x80, 0xe0, 0x03, 0, 0x7c, 0, 0, 0xff, 0xff, 0x10, 0x42}), 2, 16, 0x21,
         B({0x1f, 0x80, 0xe0, 0x03, 0, 0x7c, 0, 0, 0xff, 0xff, 0x10, 0x42}), nullptr, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Image_FormatName(c.fmt));
        unsigned int bb, bw, bh, bd;
        // bb is the size of one pixel in these formats, so three of them make a tightly packed
        // row: 12 bytes for BGRA8 and 3 for L8.
        Image_BlockSizeForEncoding(c.fmt, &bb, &bw, &bh, &bd);
        ASSERT_TRUE(WriteTGA(Path("c.tga").c_str(), 0, c.in.data(), (int)(3 * bb), 3, 2, c.fmt));
        std::string f = dir.read("c.tga");
        EXPECT_EQ(f[2], c.type);
        EXPECT_EQ(f[16], c.bits);
        EXPECT_EQ((unsigned char)f[17], c.descriptor);
        EXPECT_EQ(f.substr(18, c.pixels.size()), c.pixels);
        // An 18-byte header, the pixels and the 26-byte footer, nothing else: the L8 picture makes
        // 50 bytes.
        EXPECT_EQ(f.size(), 18 + c.pixels.size() + 26);
        // The ARGB1555 case has no mode for PIL, so it is checked by its header and stored bytes
        // alone.
        if (c.pilmode) {
            EXPECT_EQ(PILDecode(Path("c.tga"), c.pilmode), c.pil);
        }
    }

    // Half floats: RGBA16_SF as type 130 (B, G, R, A), R16_SF as type 131.
    std::string halves;
    // Four different values, 1, 0.5, 0.25 and 0.125, stored low byte first, so that any exchange
    // of channels shows.
    for (uint16_t h : {0x3c00, 0x3800, 0x3400, 0x3000}) halves += B({h & 0xff, h >> 8});
    ASSERT_TRUE(WriteTGA(Path("h.tga").c_str(), 0, halves.data(), 8, 1, 1, UPF_RGBA16_SF));
    std::string h = dir.read("h.tga");
    EXPECT_EQ((unsigned char)h[2], 130);
    EXPECT_EQ(h[16], 64);
    // Red, green, blue and alpha start at bytes 0, 2, 4 and 6. The file has blue first, so the
    // 2-byte pieces come in the order 4, 2, 0, 6.
    EXPECT_EQ(h.substr(18, 8), halves.substr(4, 2) + halves.substr(2, 2) + halves.substr(0, 2) + halves.substr(6, 2));
    Raw hb = ReadRaw(h);
    EXPECT_EQ(hb.fmt, UPF_RGBA16_SF);
    EXPECT_EQ(hb.pixels, halves);
    // The first four bytes of the same data now serve as two one-channel pixels, in a row of 4
    // bytes.
    ASSERT_TRUE(WriteTGA(Path("r.tga").c_str(), 0, halves.data(), 4, 2, 1, UPF_R16_SF));
    Raw rb = ReadRaw(dir.read("r.tga"));
    EXPECT_EQ((unsigned char)dir.read("r.tga")[2], 131);
    EXPECT_EQ(rb.fmt, UPF_R16_SF);
    EXPECT_EQ(rb.pixels, halves.substr(0, 4));

    // TGA has no layout for RG8 here, and the refusal must come before the file is created.
    EXPECT_FALSE(WriteTGA(Path("x.tga").c_str(), 0, kRGBA.data(), 12, 3, 2, UPF_RG8));
    EXPECT_FALSE(dir.exists("x.tga"));
    // a.tga is already a regular file, so it cannot serve as a folder and the write has to fail.
    EXPECT_FALSE(WriteTGA((Path("a.tga") + "/sub.tga").c_str(), 0, kRGBA.data(), 12, 3, 2, UPF_RGBA8));
    // Folders on the way are made.
    EXPECT_TRUE(WriteTGA(Path("new/dir/a.tga").c_str(), 0, kRGBA.data(), 12, 3, 2, UPF_RGBA8));
}

// ---- PNG

TEST_F(WriterTest, PNGFormats) {
    REQUIRE_TOOL(python, PythonWithPIL(), "Python with PIL (python3-pil)");
    std::string rgbx = Swizzle(kRGBA, "012F", 4), grey = B({1, 2, 3, 4, 5, 6});
    // The colour types are PNG's own: 0 grey, 2 RGB, 4 grey with alpha, 6 RGBA. Inputs with an
    // unused fourth byte get a colour value or zero there, while PIL's decode is expected to be
    // opaque, so writing that byte out as alpha would fail the comparison.
    struct Case {
        uploadfmt fmt;
        std::string in;
        int colourtype;
        std::string pil;  // PIL's RGBA decode
    } cases[] = {
        {UPF_RGBA8, kRGBA, 6, kRGBA},
        {UPF_BGRA8, Swizzle(kRGBA, "2103", 4), 6, kRGBA},
        {UPF_LLLA8, Swizzle(kRGBA, "0003", 4), 6, Swizzle(kRGBA, "0003", 4)},
        {UPF_RGBX8, Swizzle(kRGBA, "0120", 4), 2, rgbx},
        {UPF_LLLX8, Swizzle(kRGBA, "0000", 4), 2, Swizzle(kRGBA, "000F", 4)},
        {UPF_BGRX8, Swizzle(kRGBA, "2100", 4), 2, rgbx},
        {UPF_RGB8, Swizzle(kRGBA, "012", 3), 2, rgbx},
        {UPF_BGR8, Swizzle(kRGBA, "210", 3), 2, rgbx},
        {UPF_L8, grey, 0, ToRGBA8(grey, UPF_L8)},
        {UPF_L8A8, B({1, 9, 2, 8, 3, 7, 4, 6, 5, 5, 6, 4}), 4, ToRGBA8(B({1, 9, 2, 8, 3, 7, 4, 6, 5, 5, 6, 4}), UPF_L8A8)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Image_FormatName(c.fmt));
        unsigned int bb, bw, bh, bd;
        Image_BlockSizeForEncoding(c.fmt, &bb, &bw, &bh, &bd);
        // Image_WritePNG takes an array of layer pointers that are not const, so the address of
        // this one pointer stands for an array of one layer.
        void *layer = (void *)c.in.data();
        bool ok = Image_WritePNG(Path("a.png").c_str(), 0, 90, &layer, 1, (int)(3 * bb), 3, 2, c.fmt, 0);
        // In a run without the libraries the writer has to report failure and leave no file
        // behind; there is then nothing to decode.
        if (LibrariesWithheld()) {
            EXPECT_FALSE(ok);
            EXPECT_FALSE(dir.exists("a.png"));
            continue;
        }
        ASSERT_TRUE(ok);
        std::string file = dir.read("a.png");
        std::vector<Chunk> chunks = PNGChunks(file);
        ASSERT_FALSE(chunks.empty());
        EXPECT_EQ(chunks[0].type, "IHDR");
        // IHDR begins with width and height, four bytes each with the high byte first, then the
        // bit depth. That puts the colour type at byte 9.
        EXPECT_EQ(FieldBE32(chunks[0].data, 0), 3u);
        EXPECT_EQ(chunks[0].data[9], c.colourtype);
        EXPECT_EQ(PILDecode(Path("a.png")), c.pil);
    }
}

TEST_F(WriterTest, PNGLayersPaletteMetadataAndDepth) {
    REQUIRE_TOOL(python, PythonWithPIL(), "Python with PIL (python3-pil)");
    if (LibrariesWithheld()) GTEST_SKIP() << "libpng is withheld in this run";
    // Two layers of width 10: 10 + 16 pixels, the second layer on the left, an sTER chunk.
    std::string left(10 * 4, '\x11'), right(10 * 4, '\x22');
    // The right picture is passed first and the left second, yet the left one must come out on the
    // left.
    void *layers[2] = {(void *)right.data(), (void *)left.data()};
    ASSERT_TRUE(Image_WritePNG(Path("s.png").c_str(), 0, 100, layers, 2, 40, 10, 1, UPF_RGBA8, 0));
    std::string file = dir.read("s.png");
    std::vector<Chunk> chunks = PNGChunks(file);
    // The first picture is padded from 10 to 16 columns, the next multiple of 8, and the second
    // adds its 10. The gap is 6 transparent black pixels, which the decode below checks.
    EXPECT_EQ(FieldBE32(chunks[0].data, 0), 26u);
    bool ster = false;
    for (const Chunk &c : chunks)
        if (c.type == "sTER") ster = c.data == std::string(1, '\0');
    EXPECT_TRUE(ster);
    std::string rgba = PILDecode(Path("s.png"));
    EXPECT_EQ(rgba, left + std::string(6 * 4, '\0') + right);
    // Compression 100 is zlib level 9, 50 level 4 (the header's level field: 3 and 1).
    for (auto [compression, flevel] : {std::pair<int, int>{100, 3}, {50, 1}, {0, 0}, {-5, 0}}) {
        void *one = (void *)kRGBA.data();
        ASSERT_TRUE(Image_WritePNG(Path("c.png").c_str(), 0, compression, &one, 1, 12, 3, 2, UPF_RGBA8, 0));
        for (const Chunk &c : PNGChunks(dir.read("c.png")))
            if (c.type == "IDAT") {
                // The IDAT data begin with the two-byte zlib header, and the top two bits of its
                // second byte give the level class. A picture this small fits in one IDAT chunk.
                // The cast keeps the shift from dragging a sign bit along. The cases also show
                // that -5 is treated like 0.
                EXPECT_EQ((unsigned char)c.data[1] >> 6, flevel) << compression;
            }
    }
    // Three layers side by side.
    std::string third(10 * 4, '\x33');
    void *three[3] = {(void *)left.data(), (void *)right.data(), (void *)third.data()};
    ASSERT_TRUE(Image_WritePNG(Path("t.png").c_str(), 0, 50, three, 3, 40, 10, 1, UPF_RGBA8, 0));
    // Three layers get no padding between them, unlike the pair above: the row is simply 30 pixels
    // long.
    EXPECT_EQ(PILDecode(Path("t.png")), left + right + third);

    // P8 writes the current palette; the reader takes the indexes back as they are.
    std::string indexes = B({0, 1, 254, 255, 100, 7});
    void *p8 = (void *)indexes.data();
    // The last argument is 1 here and 0 in the calls above; with it the file is expected to carry
    // an iTXt chunk with the XMP keyword.
    ASSERT_TRUE(Image_WritePNG(Path("p.png").c_str(), 0, 50, &p8, 1, 3, 3, 2, UPF_P8, 1));
    file = dir.read("p.png");
    bool palette = false, xmp = false;
    for (const Chunk &c : PNGChunks(file)) {
        if (c.type == "PLTE") palette = c.data == std::string((const char *)host_basepal, 768);
        // 18 bytes take in the keyword's closing zero, so a longer keyword that merely starts the
        // same way does not match.
        if (c.type == "iTXt") xmp = c.data.compare(0, 18, std::string("XML:com.adobe.xmp", 18)) == 0;
    }
    EXPECT_TRUE(palette);
    EXPECT_TRUE(xmp);
    EXPECT_EQ(PILDecode(Path("p.png"), "P"), indexes);
    Raw back = ReadRaw(file, 0, "p.png");
    EXPECT_EQ(back.fmt, UPF_P8);
    EXPECT_EQ(back.pixels, indexes);

    // 16-bit samples reach the file in PNG's byte order.
    REQUIRE_TOOL(convert, MagickConvert(), "ImageMagick");
    // Two rows of one RGBA pixel in the machine's own byte order. Most samples have two different
    // bytes, so a missing or doubled byte swap changes them.
    std::vector<uint16_t> samples = {0x1234, 0xfedc, 0x0001, 0xffff, 0x8000, 0x00ff, 0x7f7f, 0x4321};
    void *wide = samples.data();
    ASSERT_TRUE(Image_WritePNG(Path("w.png").c_str(), 0, 50, &wide, 1, 8, 1, 2, UPF_RGBA16, 0));
    EXPECT_EQ(MagickRGBA16(Path("w.png")), samples);
    Raw wideback = ReadRaw(dir.read("w.png"));
    EXPECT_EQ(wideback.fmt, UPF_RGBA16);
    EXPECT_EQ(Samples16(wideback.pixels), samples);

    void *bad = (void *)kRGBA.data();
    EXPECT_FALSE(Image_WritePNG(Path("x.png").c_str(), 0, 50, &bad, 1, 12, 3, 2, UPF_RG8, 0));
    // The output is captured to keep it out of the test log; its text is not checked. The write
    // fails because s.png is a file and not a folder.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Image_WritePNG((Path("s.png") + "/x.png").c_str(), 0, 50, &bad, 1, 12, 3, 2, UPF_RGBA8, 0));
    testing::internal::GetCapturedStdout();
}

TEST_F(WriterTest, PNGNamesPastAThousandCharactersAreWrittenWhole) {
    if (LibrariesWithheld()) GTEST_SKIP() << "libpng is withheld in this run";
    // Folders of 200 characters, then a file name that the old 1024-byte buffer cut.
    std::string folder = dir.path();
    while (folder.size() + 201 < 1000) folder += "/" + std::string(200, 'd');
    // The name has 250 characters, within the usual limit of 255 for a single name, so it is the
    // length of the whole path that is being tried.
    std::string path = folder + "/" + std::string(246, 'f') + ".png";
    ASSERT_GT(path.size(), 1024u);
    void *layer = (void *)kRGBA.data();
    ASSERT_TRUE(Image_WritePNG(path.c_str(), 0, 50, &layer, 1, 12, 3, 2, UPF_RGBA8, 0));
    EXPECT_TRUE(ketltest::FileExists(path));
    // A 1024-byte buffer keeps 1023 characters and the closing zero. A file of that cut name would
    // mean the path had been shortened.
    EXPECT_FALSE(ketltest::FileExists(path.substr(0, 1023)));
}

// ---- JPEG

TEST_F(WriterTest, JPEGQualityComponentsAndMetadata) {
    REQUIRE_TOOL(python, PythonWithPIL(), "Python with PIL (python3-pil)");
    // 16 × 16 of smooth colour, so that quality 100 comes back within a few
    // levels (the chroma is subsampled).
    std::string rgba;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) rgba += B({x * 8, y * 8, 128, 255});
    testing::internal::CaptureStdout();
    // Quality 150 is past the top of the scale and must act as 100, which the quantiser check
    // below confirms.
    bool ok = screenshotJPEG(Path("q.jpg").c_str(), 0, 150, rgba.data(), 64, 16, 16, UPF_RGBA8, 1);
    std::string out = testing::internal::GetCapturedStdout();
    // Without libjpeg the writer must say so, return false and create no file. The captured text
    // has to match exactly, so nothing else may be printed.
    if (LibrariesWithheld()) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(out, "Unable to init libjpeg\n");
        EXPECT_FALSE(dir.exists("q.jpg"));
        return;
    }
    ASSERT_TRUE(ok) << out;
    std::string file = dir.read("q.jpg");
    bool xmp = false;
    int components = 0;
    for (const Segment &s : JPEGSegments(file)) {
        // A quantisation segment is a row of tables of 65 bytes: one byte with the table's number
        // and then 64 entries. Starting at 1 and skipping multiples of 65 leaves those leading
        // bytes out.
        if (s.marker == 0xDB)  // quality 100: every quantiser is 1
            for (size_t i = 1; i < s.data.size(); i++)
                if (i % 65 != 0) {
                    EXPECT_EQ(s.data[i], 1) << i;
                }
        // The segment has to be the identifier and its closing zero and no more, 29 bytes in all.
        if (s.marker == 0xE1) xmp = s.data == std::string("http://ns.adobe.com/xap/1.0/", 29);
        // The frame header holds one byte of precision and two each for height and width, so the
        // component count is at byte 5.
        if (s.marker == 0xC0) components = s.data[5];
    }
    EXPECT_TRUE(xmp);
    EXPECT_EQ(components, 3);
    std::string back = PILDecode(Path("q.jpg"));
    ASSERT_EQ(back.size(), rgba.size());
    // JPEG is lossy, so each channel may be off by up to 8 levels. Alpha is compared as well: the
    // source has 255 throughout and PIL's decode is opaque.
    for (size_t i = 0; i < rgba.size(); i++) EXPECT_NEAR((unsigned char)back[i], (unsigned char)rgba[i], 8) << i;
    // Swapped input keeps its colours; grey is one component.
    std::string bgra = Swizzle(rgba, "2103", 4);
    ASSERT_TRUE(screenshotJPEG(Path("b.jpg").c_str(), 0, 100, bgra.data(), 64, 16, 16, UPF_BGRX8, 0));
    back = PILDecode(Path("b.jpg"));
    for (size_t i = 0; i < rgba.size(); i++) EXPECT_NEAR((unsigned char)back[i], (unsigned char)rgba[i], 8) << i;
    std::string grey(256, '\x40');
    ASSERT_TRUE(screenshotJPEG(Path("g.jpg").c_str(), 0, 90, grey.data(), 16, 16, 16, UPF_L8, 0));
    for (const Segment &s : JPEGSegments(dir.read("g.jpg")))
        if (s.marker == 0xC0) {
            EXPECT_EQ(s.data[5], 1);
        }
    // A picture of one flat grey is expected back exactly, without the tolerance that the colour
    // gradient needs.
    EXPECT_EQ(PILDecode(Path("g.jpg"), "L"), grey);
    Raw ours = ReadRaw(dir.read("g.jpg"));
    // The library's reader returns grey as four channels, with the value repeated and alpha at
    // 255.
    EXPECT_EQ(ours.pixels.substr(0, 4), B({0x40, 0x40, 0x40, 255}));

    testing::internal::CaptureStdout();
    // Grey with alpha is refused by name of format, before any file is made.
    EXPECT_FALSE(screenshotJPEG(Path("x.jpg").c_str(), 0, 90, grey.data(), 16, 16, 16, UPF_L8A8, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "screenshotJPEG: image format not supported\n");
    EXPECT_FALSE(dir.exists("x.jpg"));
}

// ---- PCX

TEST_F(WriterTest, PCXRunsOfOne) {
    REQUIRE_TOOL(python, PythonWithPIL(), "Python with PIL (python3-pil)");
    // The indexes are chosen around the run marker: 0xC5 and 0xFF have both top bits set, 0xBF is
    // the largest value that does not, and the two 1s side by side would tempt a writer into a
    // run.
    std::string indexes = B({0xC5, 1, 1, 0xBF, 0xFF, 2});
    std::string palette((const char *)host_basepal, 768);
    ASSERT_TRUE(WritePCXfile(Path("a.pcx").c_str(), 0, (const unsigned char *)indexes.data(), 3, 2, 3,
                             (const unsigned char *)palette.data()));
    std::string file = dir.read("a.pcx");
    // The PCX marks: maker 10, version 5, run-length encoding on, 8 bits a pixel.
    EXPECT_EQ(file.substr(0, 4), B({10, 5, 1, 8}));
    // PCX stores the last column and row, not the size, so 3 x 2 becomes 2 and 1.
    EXPECT_EQ(FieldLE16(file, 8), 2u);
    EXPECT_EQ(FieldLE16(file, 10), 1u);
    EXPECT_EQ(FieldLE16(file, 12), 3u);
    EXPECT_EQ(FieldLE16(file, 66), 3u);
    EXPECT_EQ(file[65], 1);
    EXPECT_EQ(file[68], 2);
    // A byte of 0xC0 or more is read as a run count, so an index that large has to follow a count
    // of one: 0xC5 becomes C1 C5. Smaller indexes stand alone, the equal pair included. That makes
    // 8 bytes of pixels, then the 12 that announces the palette, which starts at 128 + 9 = 137.
    EXPECT_EQ(file.substr(128, 9), B({0xC1, 0xC5, 1, 1, 0xBF, 0xC1, 0xFF, 2, 12}));
    EXPECT_EQ(file.substr(137), palette);
    EXPECT_EQ(PILDecode(Path("a.pcx"), "P"), indexes);
    Raw back = ReadRaw(file);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.pixels.substr(0, 4), std::string((const char *)host_basepal + 0xC5 * 3, 3) + "\xff");
    EXPECT_EQ(back.pixels.substr(16, 4), B({0, 0, 0, 0}));  // index 255
}

// ---- BMP

TEST_F(WriterTest, BMPHeadersAndRows) {
    REQUIRE_TOOL(python, PythonWithPIL(), "Python with PIL (python3-pil)");
    std::string bgr = Swizzle(kRGBA, "210", 3);
    // The source rows are tight at 9 bytes; the writer has to add the 3 bytes of padding that BMP
    // needs to reach a multiple of 4.
    ASSERT_TRUE(WriteBMPFile(Path("a.bmp").c_str(), 0, bgr.data(), 9, 3, 2, UPF_BGR8));
    std::string file = dir.read("a.bmp");
    EXPECT_EQ(FieldLE32(file, 14), 40u);
    // The pixels start after the 14-byte file header and the 40-byte information header.
    EXPECT_EQ(FieldLE32(file, 10), 54u);
    EXPECT_EQ(FieldLE32(file, 30), 0u);
    EXPECT_EQ(FieldLE32(file, 2), 54u + 12 * 2);  // rows padded to 12 bytes
    EXPECT_EQ(file.size(), 54u + 24);
    EXPECT_EQ(PILDecode(Path("a.bmp")), Swizzle(kRGBA, "012F", 4));
    EXPECT_EQ(ReadRaw(file).pixels, Swizzle(kRGBA, "012F", 4));

    ASSERT_TRUE(WriteBMPFile(Path("b.bmp").c_str(), 0, kRGBA.data(), 12, 3, 2, UPF_RGBA8));
    file = dir.read("b.bmp");
    // Alpha needs the longer 108-byte header, so the pixels move to 14 + 108 = 122. Compression 3
    // says that the channels are given by masks: red is the low byte and alpha the high one, which
    // lets RGBA be stored in its own order.
    EXPECT_EQ(FieldLE32(file, 14), 108u);
    EXPECT_EQ(FieldLE32(file, 10), 122u);
    EXPECT_EQ(FieldLE32(file, 30), 3u);
    EXPECT_EQ(FieldLE32(file, 54), 0xffu);
    EXPECT_EQ(FieldLE32(file, 66), 0xff000000u);
    EXPECT_EQ(file.substr(70, 4), "Win ");
    // Pixels per metre, about 72 to the inch.
    EXPECT_EQ(FieldLE32(file, 38), 2835u);
    EXPECT_EQ(PILDecode(Path("b.bmp")), kRGBA);
    REQUIRE_TOOL(convert, MagickConvert(), "ImageMagick");
    EXPECT_EQ(MagickRGBA(Path("b.bmp")), kRGBA);
    // The fourth byte of this input still holds the varied alpha, but in BGRX8 it has no meaning,
    // so the picture must come back opaque.
    ASSERT_TRUE(WriteBMPFile(Path("c.bmp").c_str(), 0, Swizzle(kRGBA, "2103", 4).data(), 12, 3, 2, UPF_BGRX8));
    EXPECT_EQ(MagickRGBA(Path("c.bmp")), Swizzle(kRGBA, "012F", 4));
    EXPECT_FALSE(WriteBMPFile(Path("x.bmp").c_str(), 0, kRGBA.data(), 12, 3, 2, UPF_L8));
}

// ---- KTX

loadedimage *Record(unsigned int type, uploadfmt fmt, unsigned int w, unsigned int h, unsigned int depth,
                    const std::vector<std::string> &levels) {
    // MakeImage builds the record and the type is set afterwards. release() gives ownership to the
    // caller, so each result has to be put into an ImagePtr exactly once. For cubes and arrays,
    // depth counts the faces or layers.
    ImagePtr image = MakeImage(fmt, w, h, levels, depth);
    image->type = type;
    return image.release();
}

TEST_F(WriterTest, KTXHeaderAndLevels) {
    ImagePtr rgb(Record(TEXTYPE_2D, UPF_RGB8, 3, 3, 1, {std::string(27, '\x07'), std::string(3, '\x09')}));
    ASSERT_TRUE(Image_WriteKTXFile(Path("a.ktx").c_str(), 0, rgb.get()));
    std::string file = dir.read("a.ktx");
    EXPECT_EQ(file.substr(0, 12), std::string("\xABKTX 11\xBB\r\n\x1a\n", 12));
    // The header fields in order from byte 12: byte order mark, type, type size, format, internal
    // format, base format, width, height, depth, array elements, faces, levels and bytes of
    // metadata. Depth and array elements are 0 for a plain 2D picture, while faces is 1.
    const uint32_t expected[13] = {0x04030201, 5121, 1, 6407, 32849, 6407, 3, 3, 0, 0, 1, 2, 0};
    for (int i = 0; i < 13; i++) EXPECT_EQ(FieldLE32(file, 12 + i * 4), expected[i]) << i;
    EXPECT_EQ(FieldLE32(file, 64), 36u);  // rows of 9 bytes padded to 12
    EXPECT_EQ(file.substr(68, 12), std::string(9, '\x07') + std::string(3, '\0'));
    // The second level's size field follows 64 + 4 + 36 bytes, at 104. Its single 3-byte texel is
    // padded to 4.
    EXPECT_EQ(FieldLE32(file, 104), 4u);
    EXPECT_EQ(file.size(), 104u + 4 + 4);
    // The library's own reader takes the file back.
    unsigned char *copy = (unsigned char *)malloc(file.size());
    memcpy(copy, file.data(), file.size());
    ImagePtr back(Image_ReadKTX1File(0, "a.ktx", copy, file.size()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->encoding, UPF_RGB8);
    EXPECT_EQ(back->mipcount, 2u);
    // The three padding bytes added to the file must be gone again, leaving 27.
    EXPECT_EQ(LevelBytes(back.get(), 0), std::string(27, '\x07'));

    // ASTC 5 × 4 of 10 × 8 texels: rows of 32 bytes, 2 rows.
    ImagePtr astc(Record(TEXTYPE_2D, UPF_ASTC_5X4_LDR, 10, 8, 1, {std::string(64, '\x01')}));
    ASSERT_TRUE(Image_WriteKTXFile(Path("b.ktx").c_str(), 0, astc.get()));
    file = dir.read("b.ktx");
    // Compressed data have no type or format of their own, so those two fields are 0 and the
    // internal format alone names the block size.
    EXPECT_EQ(FieldLE32(file, 28), 37809u);
    EXPECT_EQ(FieldLE32(file, 16), 0u);     // glType
    EXPECT_EQ(FieldLE32(file, 24), 0u);     // glFormat
    EXPECT_EQ(FieldLE32(file, 32), 6408u);  // glBaseInternalFormat: RGBA
    EXPECT_EQ(FieldLE32(file, 64), 64u);
    // Block formats and sRGB forms take their compressed GL values.
    struct Value {
        uploadfmt fmt;
        uint32_t internal;
    } values[] = {{UPF_BC1_RGB, 33776}, {UPF_BC7_RGBA_SRGB, 36493}, {UPF_ETC1_RGB8, 36196},
                  {UPF_EAC_RG11_SNORM, 37491}, {UPF_ASTC_10X5_LDR, 37816}, {UPF_ASTC_10X5_HDR, 37816},
                  {UPF_ASTC_4X4_SRGB, 37840}, {UPF_ASTC_8X8_LDR, 37815}, {UPF_RGBA16_SF, 34842}};
    for (const Value &v : values) {
        // A single texel still fills a whole block, so the level's size is asked of
        // Image_LevelSize and not computed from the width.
        ImagePtr one(Record(TEXTYPE_2D, v.fmt, 1, 1, 1, {std::string(Image_LevelSize(v.fmt, 1, 1, 1), '\0')}));
        ASSERT_TRUE(Image_WriteKTXFile(Path("v.ktx").c_str(), 0, one.get())) << Image_FormatName(v.fmt);
        EXPECT_EQ(FieldLE32(dir.read("v.ktx"), 28), v.internal) << Image_FormatName(v.fmt);
    }

    // Cubes and arrays.
    ImagePtr cube(Record(TEXTYPE_CUBE, UPF_RGBA8, 1, 1, 6, {std::string(24, '\x05')}));
    ASSERT_TRUE(Image_WriteKTXFile(Path("c.ktx").c_str(), 0, cube.get()));
    file = dir.read("c.ktx");
    EXPECT_EQ(FieldLE32(file, 52), 6u);
    // For a single cube the size field counts one face, 4 of the 24 bytes. For the cube array
    // below it counts everything: 12 layers make 2 elements and 48 bytes.
    EXPECT_EQ(FieldLE32(file, 64), 4u);  // one face
    ImagePtr cubes(Record(TEXTYPE_CUBEARRAY, UPF_RGBA8, 1, 1, 12, {std::string(48, '\x05')}));
    ASSERT_TRUE(Image_WriteKTXFile(Path("d.ktx").c_str(), 0, cubes.get()));
    EXPECT_EQ(FieldLE32(dir.read("d.ktx"), 48), 2u);
    EXPECT_EQ(FieldLE32(dir.read("d.ktx"), 64), 48u);

    // Each row names a record the writer must turn down and the exact message; an empty string
    // means that it refuses without printing. The records are made as plain pointers while the
    // table is built, and the loop takes ownership of each.
    struct Refusal {
        const char *what;
        loadedimage *image;
        const char *path, *out;
    } refusals[] = {
        {"cube of 5 faces", Record(TEXTYPE_CUBE, UPF_RGBA8, 1, 1, 5, {std::string(20, 0)}), "x.ktx",
         "Image_WriteKTXFile: malformed cube\n"},
        {"cube array of 7", Record(TEXTYPE_CUBEARRAY, UPF_RGBA8, 1, 1, 7, {std::string(28, 0)}), "x.ktx",
         "Image_WriteKTXFile: malformed cube\n"},
        {"unknown type", Record(9, UPF_RGBA8, 1, 1, 1, {std::string(4, 0)}), "x.ktx",
         "Image_WriteKTXFile: unsupported texture type\n"},
        {"missized level", Record(TEXTYPE_2D, UPF_RGBA8, 2, 1, 1, {std::string(4, 0)}), "x.ktx",
         "WriteKTX mip 0 missized\n"},
        {"2D with depth", Record(TEXTYPE_2D, UPF_RGBA8, 1, 1, 2, {std::string(8, 0)}), "x.ktx", ""},
        {"code past 109", Record(TEXTYPE_2D, UPF_LLLX8, 1, 1, 1, {std::string(4, 0)}), "x.ktx", ""},
        {"a colon in the path", Record(TEXTYPE_2D, UPF_RGBA8, 1, 1, 1, {std::string(4, 0)}), "x:y.ktx", ""},
    };
    for (const Refusal &r : refusals) {
        // Owning the record here frees it at the end of the pass, whether or not the checks hold.
        ImagePtr owned(r.image);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(Image_WriteKTXFile(Path(r.path).c_str(), 0, r.image)) << r.what;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.out) << r.what;
    }
}

TEST_F(WriterTest, KTXOfASTCBlocksDecodesLikeTheirSource) {
    REQUIRE_TOOL(astcenc, FindTool("astcenc"), "astcenc");
    REQUIRE_TOOL(convert, MagickConvert(), "ImageMagick");
    ASSERT_TRUE(RunTool({convert, "-size", "13x7", "gradient:red-blue", "-depth", "8", "src.png"}, dir.path()));
    ASSERT_TRUE(RunTool({astcenc, "-cl", "src.png", "a.astc", "5x4", "-fast", "-silent"}, dir.path()));
    std::string astc = dir.read("a.astc");
    unsigned char *copy = (unsigned char *)malloc(astc.size());
    memcpy(copy, astc.data(), astc.size());
    testing::internal::CaptureStdout();
    ImagePtr image(Image_ReadASTCFile(0, "a.astc", copy, astc.size()));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(image);
    ASSERT_TRUE(Image_WriteKTXFile(Path("ours.ktx").c_str(), 0, image.get()));
    ASSERT_TRUE(RunTool({astcenc, "-dl", "a.astc", "theirs.png", "-silent"}, dir.path()));
    ASSERT_TRUE(RunTool({astcenc, "-dl", "ours.ktx", "ours.png", "-silent"}, dir.path()));
    // Both pictures come from the same decoder and the same blocks, so the loss from compression
    // is equal on both sides and the comparison can be exact. Any difference would come from the
    // container.
    EXPECT_EQ(MagickRGBA(Path("ours.png")), MagickRGBA(Path("theirs.png")));
}

// ---- DDS

TEST_F(WriterTest, DDSHeadersAndReadBack) {
    REQUIRE_TOOL(convert, MagickConvert(), "ImageMagick");
    ImagePtr rgba(Record(TEXTYPE_2D, UPF_RGBA8, 3, 2, 1, {kRGBA, std::string(4, '\x42')}));
    ASSERT_TRUE(Image_WriteDDSFile(Path("a.dds").c_str(), 0, rgba.get()));
    std::string file = dir.read("a.dds");
    EXPECT_EQ(file.substr(0, 4), "DDS ");
    EXPECT_EQ(FieldLE32(file, 4), 124u);
    // 0x100f marks caps, height, width, pitch and pixel format as valid, and 0x20000 the level
    // count.
    EXPECT_EQ(FieldLE32(file, 8), 0x100fu | 0x20000u);
    EXPECT_EQ(FieldLE32(file, 12), 2u);
    EXPECT_EQ(FieldLE32(file, 16), 3u);
    EXPECT_EQ(FieldLE32(file, 20), 12u);  // pitch
    EXPECT_EQ(FieldLE32(file, 28), 2u);   // mip count
    // 0x41 says RGB masks with alpha, so the masks from byte 92 on describe the texels and no
    // four-character code is needed.
    EXPECT_EQ(FieldLE32(file, 80), 0x41u);
    EXPECT_EQ(FieldLE32(file, 88), 32u);
    EXPECT_EQ(FieldLE32(file, 92), 0xffu);
    EXPECT_EQ(FieldLE32(file, 104), 0xff000000u);
    // The flags for a texture, a mip chain and a file of more than one surface, taken together.
    EXPECT_EQ(FieldLE32(file, 108), 0x401008u);
    EXPECT_EQ(file.size(), 128u + 24 + 4);  // no extended header
    Loaded ours = LoadBytes(file, IMGF_NOMIPMAP, "a.dds");
    ASSERT_TRUE(ours.image);
    EXPECT_EQ(ours.image->encoding, UPF_RGBA8);
    EXPECT_EQ(LevelBytes(ours.image.get(), 0), kRGBA);
    // ImageMagick reads 32-bit DDS data as B, G, R, A whatever the masks say: BGRA8 for it.
    ImagePtr bgra(Record(TEXTYPE_2D, UPF_BGRA8, 3, 2, 1, {Swizzle(kRGBA, "2103", 4)}));
    ASSERT_TRUE(Image_WriteDDSFile(Path("bgra.dds").c_str(), 0, bgra.get()));
    EXPECT_EQ(FieldLE32(dir.read("bgra.dds"), 92), 0xff0000u);
    EXPECT_EQ(MagickRGBA(Path("bgra.dds")), kRGBA);

    // A 2D array of 4 layers: "DX10" and an array size of 4, layers one after another.
    std::string layers;
    for (int l = 0; l < 4; l++) layers += std::string(4, (char)('a' + l));
    ImagePtr array(Record(TEXTYPE_2DARRAY, UPF_RGBA8, 1, 1, 4, {layers}));
    ASSERT_TRUE(Image_WriteDDSFile(Path("b.dds").c_str(), 0, array.get()));
    file = dir.read("b.dds");
    // The code "DX10" announces 20 more header bytes from 128: the DXGI format, the dimension (3
    // for 2D), a flags field, the array size at 140 and one more field. The texels therefore start
    // at 148.
    EXPECT_EQ(file.substr(84, 4), "DX10");
    EXPECT_EQ(FieldLE32(file, 80), 4u);
    EXPECT_EQ(FieldLE32(file, 128), 28u);
    EXPECT_EQ(FieldLE32(file, 132), 3u);
    EXPECT_EQ(FieldLE32(file, 140), 4u);
    EXPECT_EQ(file.substr(148), layers);
    unsigned char *copy = (unsigned char *)malloc(file.size());
    memcpy(copy, file.data(), file.size());
    testing::internal::CaptureStdout();
    ImagePtr back(Image_ReadDDSFile(0, "b.dds", copy, file.size()));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->type, (unsigned)TEXTYPE_2DARRAY);
    EXPECT_EQ(back->mip[0].depth, 4u);
    EXPECT_EQ(LevelBytes(back.get(), 0), layers);

    // A mip chain is cut at the first level that does not halve its predecessor.
    ImagePtr chain(Record(TEXTYPE_2D, UPF_L8, 4, 4, 1, {std::string(16, 1), std::string(4, 2), std::string(1, 3)}));
    // The third level's width is changed after the record is built, so its data are intact and
    // only the halving rule is broken. The writer has to count two levels and leave the third
    // one's byte out of the file.
    chain->mip[2].width = 2;  // not max(1, 2 / 2)
    ASSERT_TRUE(Image_WriteDDSFile(Path("c.dds").c_str(), 0, chain.get()));
    file = dir.read("c.dds");
    EXPECT_EQ(FieldLE32(file, 28), 2u);
    EXPECT_EQ(file.size(), 128u + 16 + 4);
    EXPECT_EQ(FieldLE32(file, 80), 0x20000u);

    // A block format: the linear size and the four-character code.
    ImagePtr bc1(Record(TEXTYPE_2D, UPF_BC1_RGBA, 8, 4, 1, {std::string(16, '\0')}));
    ASSERT_TRUE(Image_WriteDDSFile(Path("d.dds").c_str(), 0, bc1.get()));
    file = dir.read("d.dds");
    // Block data give the size of the whole first level in place of a row pitch, which swaps flag
    // 0x8 for 0x80000. With one level the mip count flag is absent too.
    EXPECT_EQ(FieldLE32(file, 8), 0x81007u);
    // 8x4 texels are two BC1 blocks of 8 bytes.
    EXPECT_EQ(FieldLE32(file, 20), 16u);
    EXPECT_EQ(file.substr(84, 4), "DXT1");
    EXPECT_EQ(MagickRGBA(Path("d.dds")).size(), 8u * 4 * 4);

    // No legacy pixel format and no DXGI number: nothing is written.
    ImagePtr rgba4444(Record(TEXTYPE_2DARRAY, UPF_RGBA4444, 1, 1, 2, {std::string(4, 0)}));
    EXPECT_FALSE(Image_WriteDDSFile(Path("x.dds").c_str(), 0, rgba4444.get()));
    EXPECT_FALSE(dir.exists("x.dds"));
    // The record is the one written without trouble at the start of the test, so it is the
    // asterisk in the name that causes the refusal.
    EXPECT_FALSE(Image_WriteDDSFile(Path("x*.dds").c_str(), 0, rgba.get()));
    ImagePtr lll(Record(TEXTYPE_2D, UPF_LLLA8, 1, 1, 1, {std::string(4, 0)}));
    EXPECT_FALSE(Image_WriteDDSFile(Path("x.dds").c_str(), 0, lll.get()));
}

TEST_F(WriterTest, AFullDiskIsAFailedWrite) {
    // On Linux this device opens normally but fails every write for lack of space. Output this
    // small may sit in a buffer until the file is flushed or closed, so a writer has to check
    // those steps as well before it reports success.
    if (!ketltest::FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    ImagePtr image(Record(TEXTYPE_2D, UPF_RGBA8, 3, 2, 1, {kRGBA}));
    std::string indexes(6, '\x01');
    EXPECT_FALSE(WriteTGA("/dev/full", 0, kRGBA.data(), 12, 3, 2, UPF_RGBA8));
    EXPECT_FALSE(WriteBMPFile("/dev/full", 0, kRGBA.data(), 12, 3, 2, UPF_RGBA8));
    EXPECT_FALSE(WritePCXfile("/dev/full", 0, (const unsigned char *)indexes.data(), 3, 2, 3, host_basepal));
    EXPECT_FALSE(Image_WriteKTXFile("/dev/full", 0, image.get()));
    EXPECT_FALSE(Image_WriteDDSFile("/dev/full", 0, image.get()));
    // Without libpng the PNG writer would fail earlier and for another reason, so the message
    // below could not be checked.
    if (LibrariesWithheld()) return;
    void *layer = (void *)kRGBA.data();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Image_WritePNG("/dev/full", 0, 50, &layer, 1, 12, 3, 2, UPF_RGBA8, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "File error writing /dev/full\n");
}

}  // namespace
