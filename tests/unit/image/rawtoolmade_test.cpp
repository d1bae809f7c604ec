// Raw images written by independent tools at test time (ImageMagick and
// PIL): TGA, BMP, ICO, PCX, the Netpbm family, PFM, Radiance HDR, PSD, PNG,
// JPEG and OpenEXR. Each is read by the cascade and compared texel by
// texel with the tool's own decode of the same file.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "imageint.h"
#include "imagetools.h"
#include "testutil.h"

namespace {

using namespace imagetest;

// gtest builds a new fixture for each test, and the temp dir is a member, so no file carries over
// from one test to the next. Each test has to make its own src.png before the commands that read
// it.
class RawToolTest : public testing::Test {
protected:
    // Runs before each test body, so the palette is in place before the first Read.
    void SetUp() override { imagetest::SetupPaletteQuietly(); }
    // An 8-bit RGBA source: colour changes down the rows, alpha across.
    bool MakeSource(const std::string &name, int w, int h, bool alpha = true) {
        // The path may come back empty. It still goes into the argument list here, and the return
        // statement tests it before RunTool is called.
        std::string convert = MagickConvert();
        // Green is (i*37+j*11)%256/255 at column i, row j: texel (1,2) gets 59/255, and texel
        // (6,4) wraps from 266 to 10/255. Swapped rows, columns or colour channels therefore show
        // up in a byte comparison.
        std::vector<std::string> args = {convert, "-size", std::to_string(w) + "x" + std::to_string(h),
                                         "gradient:red-blue"};
        // Alpha is i/w, so column 0 is fully transparent and column 3 of a 7 wide image gets 3/7.
        // Without this step the texels stay opaque, though the file is still written as PNG colour
        // type 6, which has an alpha channel.
        if (alpha)
            args.insert(args.end(), {"-alpha", "set", "-channel", "A", "-fx", "i/w", "+channel"});
        // A little texture across, so that neighbouring texels differ.
        args.insert(args.end(), {"-channel", "G", "-fx", "(i*37+j*11)%256/255", "+channel", "-depth", "8",
                                 "-define", "png:color-type=6", name});
        // The empty check comes first and short-circuits, so no command is run without a program
        // name. Callers wrap the result in ASSERT_TRUE because everything after it needs the file.
        return !convert.empty() && RunTool(args, dir.path());
    }
    // Loads the file from the temp dir and hands its bytes to ReadRaw together with the bare file
    // name. That name turns up in the reader's messages, as the OpenEXR check below expects.
    Raw Read(const std::string &name, qboolean force = 0) { return ReadRaw(dir.read(name), force, name.c_str()); }
    // Tools run with this directory as their path argument, which is why the tables can use bare
    // file names.
    ketltest::TempDir dir;
};

// One row drives three steps: the tool writes the file, the reader loads it and reports a format,
// and the reference decodes the same file to RGBA for the texel comparison.
struct ToolCase {
    const char *tool;     // "magick": arguments for convert; "pil": a Python program
    // For "magick" this is split at spaces with no quoting, so a single argument cannot contain a
    // space. For "pil" the whole string is passed on as one program.
    const char *make;
    // Must match the output name inside make. Its extension also decides whether the case counts
    // as PNG or JPEG when libraries are withheld.
    const char *file;
    // The format the reader must report, which depends on the encoding as well as the content: the
    // grey t3.tga gives UPF_L8, its run-length twin t11.tga UPF_LLLX8.
    uploadfmt fmt;
    const char *reference;  // "magick" or "pil": who decodes the file for the comparison
    bool alpha;             // compare alpha too (else only colour)
};

// Both strings hold four bytes per texel. A failed ASSERT leaves just this helper, so the caller's
// loop goes on to its next case with the failure recorded.
void CompareRGBA8(const std::string &ours, const std::string &theirs, bool alpha) {
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); i++) {
        // Bytes 3, 7, 11 and so on are alpha.
        if (i % 4 == 3 && !alpha) continue;
        // To locate a reported byte, divide by 4 for the texel and take the remainder for the
        // channel. Byte 30 is texel 7, channel 2: in a 7 wide image, the blue of the first texel
        // in the second row.
        ASSERT_EQ((unsigned char)ours[i], (unsigned char)theirs[i]) << "byte " << i;
    }
}

TEST_F(RawToolTest, EightBitFilesMatchTheToolsDecode) {
    REQUIRE_TOOL(convert, MagickConvert(), "ImageMagick");
    REQUIRE_TOOL(python, PythonWithPIL(), "Python with PIL (python3-pil)");
    // Seven is an odd width, so formats that pad their rows have padding to skip: a 24-bit BMP row
    // is 21 bytes of colour stored in 24.
    ASSERT_TRUE(MakeSource("src.png", 7, 5));
    ASSERT_TRUE(MakeSource("src8.png", 8, 6));
    ASSERT_TRUE(MakeSource("opaque.png", 7, 5, false));
    // Each row writes a differently named file and depends on the three sources made above, not on
    // an earlier row.
    const ToolCase cases[] = {
        // TGA: PIL writes bottom-up rows unless told otherwise (ImageMagick
        // keeps a TGA's origin as metadata instead of flipping, so PIL decodes).
        {"pil", "Image.open('src.png').save('t2.tga')", "t2.tga", UPF_RGBA8, "pil", true},
        {"pil", "Image.open('src.png').save('t2top.tga', orientation=1)", "t2top.tga", UPF_RGBA8, "pil", true},
        {"pil", "Image.open('opaque.png').convert('RGB').save('t24.tga')", "t24.tga", UPF_RGBX8, "pil", true},
        {"pil", "Image.open('src.png').save('t10.tga', compression='tga_rle')", "t10.tga", UPF_RGBA8, "pil", true},
        {"pil", "Image.open('opaque.png').convert('RGB').save('t10b.tga', compression='tga_rle')", "t10b.tga",
         UPF_RGBX8, "pil", true},
        {"pil", "Image.open('src.png').convert('L').save('t3.tga')", "t3.tga", UPF_L8, "pil", true},
        {"pil", "Image.open('src.png').convert('L').save('t11.tga', compression='tga_rle')", "t11.tga", UPF_LLLX8,
         "pil", true},
        {"pil", "Image.open('opaque.png').convert('RGB').quantize(40).save('t1.tga')", "t1.tga", UPF_RGBX8, "pil",
         true},
        {"pil", "Image.open('opaque.png').convert('RGB').quantize(40).save('t9.tga', compression='tga_rle')",
         "t9.tga", UPF_RGBX8, "pil", true},
        // BMP: 24 bits, palettes of 8 and 4 bits, 32 bits without masks.
        {"magick", "opaque.png BMP3:b24.bmp", "b24.bmp", UPF_RGBA8, "magick", true},
        {"magick", "opaque.png -compress none -type Palette -colors 200 b8.bmp", "b8.bmp", UPF_RGBA8, "magick",
         true},
        {"pil", "Image.open('src8.png').convert('RGB').quantize(12).save('b4p.png')\n"
                "import subprocess\n"
                "subprocess.check_call(['/usr/bin/convert', 'b4p.png', '-compress', 'none', 'BMP3:b4.bmp'])",
         "b4.bmp", UPF_RGBA8, "magick", true},
        {"pil", "Image.open('src.png').convert('RGB').quantize(100).save('bp.bmp')", "bp.bmp", UPF_RGBA8, "pil",
         true},
        // PIL reads the fourth byte of a 32-bit bitmap as padding; the reader takes it as alpha.
        {"pil", "Image.open('src.png').save('b32.bmp')", "b32.bmp", UPF_RGBA8, "pil", false},
        // ICO: ImageMagick writes bitmap entries with an AND mask, PIL PNG entries.
        {"magick", "src8.png -resize 16x16! i.ico", "i.ico", UPF_RGBA8, "magick", true},
        {"pil", "Image.open('src8.png').save('ip.ico', sizes=[(8, 6)])", "ip.ico", UPF_RGBA8, "pil", true},
        // PCX: ImageMagick stores odd widths unpadded, PIL pads rows to even bytes.
        {"magick", "opaque.png -type Palette -colors 100 m.pcx", "m.pcx", UPF_RGBA8, "magick", false},
        {"pil", "Image.open('opaque.png').convert('RGB').quantize(100).save('p.pcx')", "p.pcx", UPF_RGBA8, "pil",
         false},
        // Netpbm: binary and plain forms.
        {"magick", "opaque.png p6.ppm", "p6.ppm", UPF_RGBA8, "magick", true},
        {"magick", "opaque.png -compress none p3.ppm", "p3.ppm", UPF_RGBA8, "magick", true},
        {"magick", "opaque.png -colorspace gray p5.pgm", "p5.pgm", UPF_R8, "magick", true},
        {"magick", "opaque.png -colorspace gray -compress none p2.pgm", "p2.pgm", UPF_R8, "magick", true},
        {"magick", "opaque.png -monochrome p4.pbm", "p4.pbm", UPF_R8, "magick", true},
        {"magick", "opaque.png -monochrome -compress none p1.pbm", "p1.pbm", UPF_R8, "magick", true},
        {"pil", "Image.open('opaque.png').convert('RGB').save('pil.ppm')", "pil.ppm", UPF_RGBA8, "pil", true},
        // PSD: the composite image (ImageMagick mattes transparent colour, so alpha files compare alpha only).
        {"magick", "opaque.png -alpha off -depth 8 o.psd", "o.psd", UPF_RGBX8, "pil", true},
        {"magick", "opaque.png -alpha off -depth 8 -compress none oraw.psd", "oraw.psd", UPF_RGBX8, "pil", true},
        {"magick", "opaque.png -depth 8 o4.psd", "o4.psd", UPF_RGBA8, "pil", true},
        // PNG: every layout the reader turns into 8-bit texels.
        {"magick", "src.png PNG32:n32.png", "n32.png", UPF_RGBA8, "pil", true},
        {"magick", "opaque.png PNG24:n24.png", "n24.png", UPF_RGBX8, "pil", true},
        {"magick", "opaque.png PNG48:n48.png", "n48.png", UPF_RGBX8, "magick", true},
        {"magick", "src.png PNG8:n8.png", "n8.png", UPF_RGBA8, "pil", true},
        {"magick", "opaque.png -colorspace gray -define png:color-type=0 ng.png", "ng.png", UPF_L8, "pil", true},
        {"magick", "src.png -colorspace gray -define png:color-type=4 nga.png", "nga.png", UPF_L8A8, "pil", true},
        {"magick", "opaque.png -monochrome -define png:bit-depth=1 n1.png", "n1.png", UPF_L8, "pil", true},
        {"magick", "src.png -interlace PNG PNG32:ni.png", "ni.png", UPF_RGBA8, "pil", true},
        // JPEG: both are decoded by the same kind of library with its defaults.
        {"magick", "opaque.png -quality 90 j.jpg", "j.jpg", UPF_RGBX8, "pil", true},
        {"magick", "opaque.png -colorspace gray -quality 90 jg.jpg", "jg.jpg", UPF_RGBX8, "pil", true},
        {"magick", "opaque.png -interlace JPEG jp.jpg", "jp.jpg", UPF_RGBX8, "pil", true},
    };
    for (const ToolCase &c : cases) {
        // Adds the file name to each failure in this pass, including those raised inside
        // CompareRGBA8.
        SCOPED_TRACE(c.file);
        // ip.ico counts as PNG because its entry is PNG data and needs the same library. i.ico
        // holds bitmap entries, so it must load even when libraries are withheld.
        bool png = std::string(c.file).find(".png") != std::string::npos ||
                   std::string(c.file) == "ip.ico";
        bool jpeg = std::string(c.file).find(".jpg") != std::string::npos;
        if (std::string(c.tool) == "pil") {
            ASSERT_TRUE(RunPIL(c.make, dir.path()));
        } else {
            std::vector<std::string> args = {convert};
            std::string words = c.make, w;
            // Runs one step past the end so that the last word is flushed too; the size test comes
            // first and keeps words[i] in range. "opaque.png p6.ppm" becomes two arguments after
            // the program.
            for (size_t i = 0; i <= words.size(); i++) {
                if (i == words.size() || words[i] == ' ') {
                    if (!w.empty()) args.push_back(w);
                    w.clear();
                } else {
                    w += words[i];
                }
            }
            ASSERT_TRUE(RunTool(args, dir.path()));
        }
        Raw r = Read(c.file);
        // With the libraries withheld, a PNG or JPEG must fail cleanly with exactly this output:
        // one line for PNG, nothing for JPEG. There are no pixels to compare, so the case ends
        // here.
        if (LibrariesWithheld() && (png || jpeg)) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.out, png ? "libpng not loaded\n" : "");
            continue;
        }
        ASSERT_TRUE(r.ok) << r.out;
        EXPECT_EQ(r.fmt, c.fmt) << Image_FormatName(r.fmt);
        std::string theirs = std::string(c.reference) == "pil" ? PILDecode(dir.file(c.file)) : MagickRGBA(dir.file(c.file));
        // The cast widens the product before it is multiplied out. A 7x5 image needs 140 bytes.
        ASSERT_EQ((size_t)r.width * r.height * 4, theirs.size());
        CompareRGBA8(ToRGBA8(r.pixels, r.fmt), theirs, c.alpha);
    }
}

TEST_F(RawToolTest, PSDWithAlphaKeepsItsAlphaChannel) {
    REQUIRE_TOOL(convert, MagickConvert(), "ImageMagick");
    ASSERT_TRUE(MakeSource("src.png", 7, 5));
    ASSERT_TRUE(RunTool({convert, "src.png", "-depth", "8", "a.psd"}, dir.path()));
    Raw r = Read("a.psd");
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_EQ(r.fmt, UPF_RGBA8);
    // The reference is the source PNG, not the PSD, because ImageMagick's matting changes the
    // colour of transparent texels in the file it writes.
    std::string source = MagickRGBA(dir.file("src.png"));
    // Has to stop the test on a mismatch, since the loops below index both strings by the source's
    // size.
    ASSERT_EQ(r.pixels.size(), source.size());
    // Starts at 3 and steps by 4 to visit the alpha bytes alone.
    for (size_t i = 3; i < source.size(); i += 4) EXPECT_EQ(r.pixels[i], source[i]) << i;
    // Fully opaque texels keep their colour exactly.
    for (size_t i = 0; i < source.size(); i += 4)
        if ((unsigned char)source[i + 3] == 255) {
            EXPECT_EQ(r.pixels.substr(i, 4), source.substr(i, 4)) << i;
        }
}

TEST_F(RawToolTest, SixteenBitFilesKeepTheirSamples) {
    REQUIRE_TOOL(convert, MagickConvert(), "ImageMagick");
    ASSERT_TRUE(RunTool({convert, "-size", "7x5", "gradient:red-blue", "-depth", "16", "src16.png"}, dir.path()));
    ASSERT_TRUE(RunTool({convert, "src16.png", "-alpha", "set", "-channel", "A", "-fx", "i/w", "+channel", "-depth",
                         "16", "PNG64:a16.png"},
                        dir.path()));
    // channels is the number of samples per texel in the reader's output; the reference has four
    // regardless.
    struct Case {
        const char *make, *file;
        uploadfmt fmt;
        unsigned int channels;
    } cases[] = {
        {"src16.png -depth 16 p6.ppm", "p6.ppm", UPF_RGBA16, 4},
        {"src16.png -depth 16 -compress none p3.ppm", "p3.ppm", UPF_RGBA16, 4},
        {"src16.png -depth 16 -colorspace gray p5.pgm", "p5.pgm", UPF_R16, 1},
        {"src16.png -depth 16 -compress none -colorspace gray p2.pgm", "p2.pgm", UPF_R16, 1},
        {"src16.png -depth 16 -compress none r16.psd", "r16.psd", UPF_RGBA16, 4},
        {"a16.png PNG64:n64.png", "n64.png", UPF_RGBA16, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> args = {convert};
        std::string words = c.make, w;
        // The added space flushes the last word. Unlike the splitter in the 8-bit test, this one
        // also pushes empty words, so keep single spaces in make.
        for (char ch : words + " ")
            if (ch == ' ') {
                args.push_back(w);
                w.clear();
            } else {
                w += ch;
            }
        ASSERT_TRUE(RunTool(args, dir.path()));
        Raw r = Read(c.file);
        // n64.png is the one case here that needs libpng; the Netpbm and PSD files must load
        // without it.
        if (LibrariesWithheld() && std::string(c.file) == "n64.png") {
            EXPECT_FALSE(r.ok);
            continue;
        }
        ASSERT_TRUE(r.ok) << r.out;
        EXPECT_EQ(r.fmt, c.fmt);
        // ImageMagick reads a PSD as its layers and the composite; [0] is the composite.
        std::vector<uint16_t> ours = Samples16(r.pixels), theirs = MagickRGBA16(dir.file(c.file) + "[0]");
        // For 35 texels the reference has 140 samples, so p5.pgm must give 35 and p6.ppm 140.
        ASSERT_EQ(ours.size(), theirs.size() / 4 * c.channels);
        for (size_t i = 0; i < ours.size(); i++) {
            // With one channel, sample 9 is texel 9 and is checked against theirs[36], the red
            // sample, which in a grey image equals green and blue. With four channels it is texel
            // 2, channel 1, at theirs[9].
            size_t texel = i / c.channels, channel = i % c.channels;
            ASSERT_EQ(ours[i], theirs[texel * 4 + channel]) << i;
        }
    }
}

TEST_F(RawToolTest, FloatFilesMatchTheToolsDecode) {
    REQUIRE_TOOL(convert, MagickConvert(), "ImageMagick");
    ASSERT_TRUE(MakeSource("src.png", 9, 5, false));
    // extra goes between the source and the output name. tolerance is an absolute difference per
    // sample, with 1e-6 added at the comparison.
    struct Case {
        const char *file;
        std::vector<std::string> extra;
        uploadfmt fmt;
        float tolerance;
    } cases[] = {
        {"f.pfm", {}, UPF_RGBA32_SF, 0.0f},
        {"fg.pfm", {"-colorspace", "gray"}, UPF_R32_SF, 0.0f},
        {"r.hdr", {}, UPF_RGBA32_SF, 0.01f},  // RGBE keeps 8 bits of mantissa
        {"e.exr", {}, UPF_RGBA16_SF, 0.001f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> args = {convert, "src.png"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.push_back(c.file);
        ASSERT_TRUE(RunTool(args, dir.path()));
        Raw r = Read(c.file);
        // The half-float format occurs in the OpenEXR row alone, so it serves as the test for that
        // library.
        if (LibrariesWithheld() && c.fmt == UPF_RGBA16_SF) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.out, std::string(c.file) + ": libIlmImf not loaded\n");
            continue;
        }
        ASSERT_TRUE(r.ok) << r.out;
        EXPECT_EQ(r.fmt, c.fmt);
        EXPECT_EQ(r.width, 9);
        EXPECT_EQ(r.height, 5);
        std::vector<float> theirs = MagickRGBAFloat(dir.file(c.file)), ours;
        // Half floats are widened first so that both sides are compared as floats; the other
        // formats already store 32-bit floats.
        if (c.fmt == UPF_RGBA16_SF) {
            for (uint16_t h : Samples16(r.pixels)) ours.push_back(HalfToFloat(h));
        } else {
            ours = Floats(r.pixels);
        }
        // A one-channel image is matched against the reference's red: sample 5 is compared with
        // theirs[20].
        unsigned int channels = c.fmt == UPF_R32_SF ? 1 : 4;
        ASSERT_EQ(ours.size(), theirs.size() / 4 * channels);
        for (size_t i = 0; i < ours.size(); i++)
            ASSERT_NEAR(ours[i], theirs[i / channels * 4 + i % channels], c.tolerance + 1e-6f) << i;
    }
}

// Feeds the reader each proper prefix of a real file, from empty to one byte short. Failure and
// success are both accepted, so withheld libraries need no special case.
TEST_F(RawToolTest, ToolFilesTruncatedAtEveryLength) {
    REQUIRE_TOOL(convert, MagickConvert(), "ImageMagick");
    ASSERT_TRUE(MakeSource("src.png", 9, 5));
    const char *files[] = {"a.tga", "a.bmp", "a.pcx", "a.ppm", "a.pfm", "a.hdr", "a.psd", "a.png", "a.jpg", "a.ico"};
    for (const char *name : files) {
        std::vector<std::string> args = {convert, "src.png"};
        // Replaces the whole list, output name included, which is why the name is not appended for
        // this file further down. The other special cases just insert options before the output
        // name.
        if (std::string(name) == "a.bmp") args = {convert, "src.png", "BMP3:a.bmp"};
        if (std::string(name) == "a.pcx") args.insert(args.end(), {"-type", "Palette"});
        if (std::string(name) == "a.tga") args.insert(args.end(), {"-compress", "RLE"});
        if (std::string(name) != "a.bmp") args.push_back(name);
        ASSERT_TRUE(RunTool(args, dir.path())) << name;
        std::string file = dir.read(name);
        // The file is read once and cut in memory, so the reader gets exactly length bytes, under
        // a name that still has the original extension.
        for (size_t length = 0; length < file.size(); length++) {
            Raw r = ReadRaw(file.substr(0, length), 0, name);
            // A prefix that still decodes must keep its pixel data within the reader's size limit,
            // whatever dimensions its header claims.
            if (r.ok) {
                EXPECT_LE(r.pixels.size(), (size_t)IMAGE_RAW_MAXBYTES);
            }
        }
    }
}

}  // namespace
