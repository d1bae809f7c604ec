// The run-time bindings of libpng, libjpeg and OpenEXR and their readers:
// which libraries are bound in each of the two runs, PNG palette indexes
// kept against the current palette, transparency and depth handling, the
// libraries' error paths, and the OpenEXR data window.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imageint.h"
#include "imagetools.h"
#include "testutil.h"

namespace {

using namespace imagetest;

class BindingTest : public testing::Test {
protected:
    void SetUp() override { imagetest::SetupPaletteQuietly(); }
    Raw Read(const std::string &name, qboolean force = 0) { return ReadRaw(dir.read(name), force, name.c_str()); }
    ketltest::TempDir dir;
};

TEST_F(BindingTest, LibrariesAreBoundUnlessWithheld) {
    testing::internal::CaptureStdout();
    bool png = LibPNG_Init(), jpeg = LibJPEG_Init();
    std::string out = testing::internal::GetCapturedStdout();
    if (LibrariesWithheld()) {
        EXPECT_FALSE(png);
        EXPECT_FALSE(jpeg);
        EXPECT_FALSE(libpng_handle);
        EXPECT_FALSE(libjpeg_handle);
        EXPECT_FALSE(exr_handle);
        // libpng is tried once per run; libjpeg on every call while unbound.
        EXPECT_EQ(out, "Unable to init libjpeg\n");
    } else {
        EXPECT_TRUE(png);
        EXPECT_TRUE(jpeg);
        EXPECT_TRUE(libpng_handle);
        EXPECT_TRUE(libjpeg_handle);
        EXPECT_TRUE(exr_handle) << "OpenEXR (libopenexr-3-1-30) is not installed";
        EXPECT_EQ(out, "");
    }
}

// A 2 × 2 paletted PNG from PIL with the given palette and transparency.
std::string PalettedPNG(ketltest::TempDir &dir, const std::string &palette, const std::string &transparency) {
    std::string pal;
    for (unsigned char c : palette) pal += std::to_string(c) + ",";
    std::string program = "im = Image.new('P', (2, 2))\nim.putpalette([" + pal + "])\nim.putdata([1, 2, 254, 255])\n";
    if (!transparency.empty()) program += "im.info['transparency'] = " + transparency + "\n";
    program += "im.save('p.png'" + std::string(transparency.empty() ? "" : ", transparency=" + transparency) + ")\n";
    EXPECT_TRUE(RunPIL(program, dir.path()));
    return dir.read("p.png");
}

TEST_F(BindingTest, PalettedPNGKeepsIndexesOnlyForTheCurrentPalette) {
    REQUIRE_TOOL(python, PythonWithPIL(), "Python with PIL (python3-pil)");
    if (LibrariesWithheld()) GTEST_SKIP() << "libpng is withheld in this run";
    std::string quake((const char *)host_basepal, 768);
    Raw same = ReadRaw(PalettedPNG(dir, quake, ""), 0, "p.png");
    ASSERT_TRUE(same.ok) << same.out;
    EXPECT_EQ(same.fmt, UPF_P8);
    EXPECT_EQ(same.pixels, std::string("\x01\x02\xfe\xff", 4));

    std::string changed = quake;
    changed[3] ^= 1;
    Raw other = ReadRaw(PalettedPNG(dir, changed, ""), 0, "p.png");
    EXPECT_EQ(other.fmt, UPF_RGBX8);
    EXPECT_EQ(other.pixels.substr(0, 4), changed.substr(3, 3) + "\xff");
    // A transparency entry other than 255 gives colour with alpha.
    Raw transparent = ReadRaw(PalettedPNG(dir, quake, "255"), 0, "p.png");
    EXPECT_EQ(transparent.fmt, UPF_RGBA8);
    EXPECT_EQ((unsigned char)transparent.pixels[15], 0);
    // Forcing RGBA never keeps indexes.
    Raw forced = ReadRaw(PalettedPNG(dir, quake, ""), 1, "p.png");
    EXPECT_EQ(forced.fmt, UPF_RGBX8);
}

TEST_F(BindingTest, PNGTransparencyAndForcedRGBA) {
    REQUIRE_TOOL(python, PythonWithPIL(), "Python with PIL (python3-pil)");
    if (LibrariesWithheld()) GTEST_SKIP() << "libpng is withheld in this run";
    ASSERT_TRUE(RunPIL("im = Image.new('L', (2, 1))\nim.putdata([10, 20])\nim.save('g.png', transparency=20)\n"
                       "im.save('plain.png')\n",
                       dir.path()));
    Raw grey = Read("g.png");
    EXPECT_EQ(grey.fmt, UPF_L8A8);
    EXPECT_EQ(grey.pixels, std::string("\x0a\xff\x14\x00", 4));
    Raw forced = Read("g.png", 1);
    EXPECT_EQ(forced.fmt, UPF_LLLA8);
    EXPECT_EQ(forced.pixels, std::string("\x0a\x0a\x0a\xff\x14\x14\x14\x00", 8));
    EXPECT_EQ(Read("plain.png", 1).fmt, UPF_LLLX8);
    // Through the front end a PNG is a record like any raw image (grey is
    // widened, as nothing is accepted).
    Loaded l = LoadBytes(dir.read("plain.png"), IMGF_NOMIPMAP, "plain.png");
    ASSERT_TRUE(l.image);
    EXPECT_EQ(l.image->encoding, UPF_RGBA8);
    EXPECT_EQ(LevelBytes(l.image.get(), 0), std::string("\x0a\x0a\x0a\xff\x14\x14\x14\xff", 8));
}

TEST_F(BindingTest, PNGErrorsGoThroughTheJumpBack) {
    REQUIRE_TOOL(convert, MagickConvert(), "ImageMagick");
    ASSERT_TRUE(RunTool({convert, "-size", "40x30", "plasma:", "PNG24:t.png"}, dir.path()));
    std::string file = dir.read("t.png");
    Raw cut = ReadRaw(file.substr(0, file.size() / 2), 0, "t.png");
    EXPECT_FALSE(cut.ok);
    if (LibrariesWithheld()) {
        EXPECT_EQ(cut.out, "libpng not loaded\n");
        return;
    }
    EXPECT_EQ(cut.out, "libpng t.png: unexpected eof\nlibpng error\n");
    Raw signature = ReadRaw(std::string("\x89PNG\r\n\x1a\x0b", 8) + file.substr(8), 0, "t.png");
    EXPECT_EQ(signature.out, "libpng signature mismatch\n");
    Raw header = ReadRaw(file.substr(0, 8) + std::string(40, '\x55'), 0, "t.png");
    EXPECT_FALSE(header.ok);
    EXPECT_NE(header.out.find("libpng error\n"), std::string::npos);
    // Every truncation fails cleanly.
    for (size_t length = 5; length < file.size(); length += 7) EXPECT_FALSE(ReadRaw(file.substr(0, length)).ok);
}

TEST_F(BindingTest, JPEGEndsAndErrors) {
    REQUIRE_TOOL(convert, MagickConvert(), "ImageMagick");
    ASSERT_TRUE(RunTool({convert, "-size", "32x24", "plasma:", "-quality", "90", "t.jpg"}, dir.path()));
    ASSERT_TRUE(RunTool({convert, "-size", "8x8", "xc:gray", "-colorspace", "CMYK", "cmyk.jpg"}, dir.path()));
    std::string file = dir.read("t.jpg");
    Raw whole = ReadRaw(file, 0, "t.jpg");
    if (LibrariesWithheld()) {
        EXPECT_FALSE(whole.ok);
        EXPECT_EQ(whole.out, "");  // the developer message prints nothing
        return;
    }
    ASSERT_TRUE(whole.ok);
    EXPECT_EQ(whole.err, "");
    // A truncated file decodes with the supplied end of image, and the library's warning.
    Raw cut = ReadRaw(file.substr(0, file.size() * 2 / 3), 0, "t.jpg");
    ASSERT_TRUE(cut.ok);
    EXPECT_EQ(cut.width, 32);
    EXPECT_NE(cut.err.find("Premature end of JPEG file"), std::string::npos) << cut.err;
    // Empty input is the library's input-empty error.
    int w, h;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ReadJPEGFile((const unsigned char *)"", 0, &w, &h));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Empty input file"), std::string::npos);
    // Four components are refused; so is a corrupt header.
    Raw cmyk = ReadRaw(dir.read("cmyk.jpg"), 0, "cmyk.jpg");
    EXPECT_FALSE(cmyk.ok);
    EXPECT_EQ(cmyk.out, "");
    EXPECT_FALSE(ReadRaw(std::string("\xff\xd8\xff\xe0", 4) + std::string(30, '\x01')).ok);
}

// An uncompressed scanline OpenEXR file of half-float R, G, B, A channels
// with the given data window; texel (x, y) has R = x, G = y.
std::string EXRFile(int xmin, int ymin, int xmax, int ymax) {
    auto le32 = [](uint32_t v) { return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)}; };
    auto attr = [](const std::string &name, const std::string &type, const std::string &value) {
        uint32_t n = (uint32_t)value.size();
        return name + '\0' + type + '\0' + std::string{(char)n, (char)(n >> 8), (char)(n >> 16), (char)(n >> 24)} +
               value;
    };
    auto box = [&](int a, int b, int c, int d) { return le32(a) + le32(b) + le32(c) + le32(d); };
    std::string channels;
    for (const char *c : {"A", "B", "G", "R"}) channels += std::string(c) + '\0' + le32(1) + le32(0) + le32(1) + le32(1);
    channels += '\0';
    std::string one = le32(0x3f800000);
    std::string s = std::string("\x76\x2f\x31\x01", 4) + le32(2);
    s += attr("channels", "chlist", channels) + attr("compression", "compression", std::string(1, '\0')) +
         attr("dataWindow", "box2i", box(xmin, ymin, xmax, ymax)) +
         attr("displayWindow", "box2i", box(xmin, ymin, xmax, ymax)) +
         attr("lineOrder", "lineOrder", std::string(1, '\0')) + attr("pixelAspectRatio", "float", one) +
         attr("screenWindowCenter", "v2f", std::string(8, '\0')) + attr("screenWindowWidth", "float", one) + '\0';
    int width = xmax - xmin + 1, height = ymax - ymin + 1;
    size_t table = s.size(), block = 8 + (size_t)width * 2 * 4;
    for (int y = 0; y < height; y++) s += le32((uint32_t)(table + height * 8 + y * block)) + le32(0);
    for (int y = ymin; y <= ymax; y++) {
        s += le32((uint32_t)y) + le32((uint32_t)(width * 2 * 4));
        for (int c = 0; c < 4; c++) {  // A, B, G, R
            for (int x = xmin; x <= xmax; x++) {
                uint16_t v = c == 0 ? 0x3c00 : c == 1 ? 0 : FloatToHalf(c == 2 ? (float)y : (float)x);
                s += std::string{(char)v, (char)(v >> 8)};
            }
        }
    }
    return s;
}

TEST_F(BindingTest, EXRDataWindow) {
    Raw r = ReadRaw(EXRFile(10, 20, 12, 21), 0, "w.exr");
    if (LibrariesWithheld()) {
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.out, "w.exr: libIlmImf not loaded\n");
        return;
    }
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_EQ(r.fmt, UPF_RGBA16_SF);
    EXPECT_EQ(r.width, 3);
    EXPECT_EQ(r.height, 2);
    std::vector<uint16_t> s = Samples16(r.pixels);
    EXPECT_EQ(HalfToFloat(s[0]), 10.0f);  // pixel (10, 20) first
    EXPECT_EQ(HalfToFloat(s[1]), 20.0f);
    EXPECT_EQ(s[3], 0x3c00);
    EXPECT_EQ(HalfToFloat(s[(1 * 3 + 2) * 4]), 12.0f);
    EXPECT_EQ(HalfToFloat(s[(1 * 3 + 2) * 4 + 1]), 21.0f);
    // Damaged files are refused by the library without harm.
    std::string file = EXRFile(0, 0, 3, 3);
    EXPECT_FALSE(ReadRaw(file.substr(0, 40)).ok);
    std::string bad = file;
    bad.replace(bad.find("dataWindow") + 24, 16, std::string(16, '\x7f'));
    EXPECT_FALSE(ReadRaw(bad).ok);
}

}  // namespace
