// Containers written by independent tools at test time: DDS from nvcompress,
// ImageMagick and PIL; .astc, KTX1 and DDS from astcenc. Every header field
// the readers take is checked against what the tool was asked to write (and
// what ImageMagick reports), level sizes against the file's length, and
// uncompressed texels against the tools' own decodes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "imageint.h"
#include "imagetools.h"
#include "testutil.h"

namespace {

using namespace imagetest;

// Each test gets a fresh fixture and so its own empty directory. Tools run inside dir.path() and
// are given bare file names, so a file one step writes is found by the next step under the same
// name.
class ToolMadeTest : public testing::Test {
protected:
    void SetUp() override { imagetest::SetupPaletteQuietly(); }
    // A 13x7 (or 16x8) RGBA source: colour changes down the rows, alpha across.
    bool MakeSource(const std::string &name, int w, int h) {
        // With no ImageMagick found the path is empty, and the && below stops before RunTool is
        // given an empty program name; the caller's ASSERT_TRUE then ends the test.
        std::string convert = MagickConvert();
        // The order of the options matters: "-channel A" confines "-fx" to alpha and "+channel"
        // lifts that again before the file is written. Alpha is column over width, so a 13 pixel
        // row runs from 0 to 12/13 and differs in every column, while red turns to blue down the
        // rows. A reader that mixes up rows, columns or channels therefore gives other bytes.
        return !convert.empty() &&
               RunTool({convert, "-size", std::to_string(w) + "x" + std::to_string(h), "gradient:red-blue", "-alpha",
                        "set", "-channel", "A", "-fx", "i/w", "+channel", "-depth", "8", name},
                       dir.path());
    }
    std::string Read(const std::string &name) { return dir.read(name); }
    // The record a reader makes of a copy of the file, before any conversion.
    ImagePtr Direct(ContainerReader reader, const std::string &file, std::string *out = nullptr) {
        Loaded read = ReadDirect(reader, file, "tool");
        if (out) *out = read.out;
        // The image is a member of a local, which return does not move by itself, so the move is
        // spelled out to hand the record over to the caller.
        return std::move(read.image);
    }
    // Width and height as ImageMagick reads them.
    std::string MagickSize(const std::string &name) {
        // A missing identify gives an empty string, which then shows up as a mismatch wherever a
        // size such as "13 7" is expected.
        std::string identify = FindTool("/usr/bin/identify");
        if (identify.empty()) return "";
        // The format has no newline, so the output can be compared as it stands. The program runs
        // in "/", hence the full path from dir.file.
        return ketltest::Run({identify, "-format", "%w %h", dir.file(name)}, "/").out;
    }
    ketltest::TempDir dir;
};

// Exchanges bytes 0 and 2 of each four, so {1, 2, 3, 4} becomes {3, 2, 1, 4}. It turns BGRA into
// RGBA and back alike.
std::string SwapRB(std::string s) {
    // Adding 3 to i, rather than taking 3 from the size, keeps the test right for an empty string,
    // where the unsigned size would wrap. A trailing partial texel is left as it is.
    for (size_t i = 0; i + 3 < s.size(); i += 4) std::swap(s[i], s[i + 2]);
    return s;
}

// Added to the 128 bytes of a plain DDS header, this sum must equal the file's length. For the
// 13x7 BGRA8 chain it is 364 + 72 + 12 + 4 = 452, making a file of 580 bytes.
uint64_t ChainBytes(const loadedimage *image) {
    uint64_t sum = 0;
    for (unsigned i = 0; i < image->mipcount; i++) sum += image->mip[i].datasize;
    return sum;
}

TEST_F(ToolMadeTest, NvcompressDDS) {
    REQUIRE_TOOL(nvcompress, FindTool("nvcompress"), "nvcompress (libnvtt-bin)");
    REQUIRE_TOOL(convert, MagickConvert(), "ImageMagick");
    ASSERT_TRUE(MakeSource("src.png", 13, 7));
    // Both "-bc1" and "-bc1a" are expected to read as the BC1 format with alpha.
    struct Case {
        const char *option;
        uploadfmt fmt;
    } cases[] = {{"-rgb", UPF_BGRA8}, {"-bc1", UPF_BC1_RGBA}, {"-bc1a", UPF_BC1_RGBA}, {"-bc2", UPF_BC2_RGBA},
                 {"-bc3", UPF_BC3_RGBA}, {"-bc4", UPF_BC4_R},   {"-bc5", UPF_BC5_RG}};
    // Each side is halved, rounded down and kept at 1 or more: 13, 6, 3, 1 and 7, 3, 1, 1.
    const unsigned sizes[4][2] = {{13, 7}, {6, 3}, {3, 1}, {1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.option);
        // The leading "n" gives names such as "n-rgb.dds", which do not start with a dash and so
        // cannot be taken for an option on a tool's command line.
        std::string name = std::string("n") + c.option + ".dds";
        ASSERT_TRUE(RunTool({nvcompress, c.option, "src.png", name}, dir.path()));
        std::string magicksize = MagickSize(name);  // ImageMagick reads no BC4 or BC5
        if (c.fmt != UPF_BC4_R && c.fmt != UPF_BC5_RG) {
            EXPECT_EQ(magicksize, "13 7");
        }
        std::string file = Read(name);
        ImagePtr image = Direct(Image_ReadDDSFile, file);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->encoding, c.fmt);
        EXPECT_EQ(image->type, (unsigned)TEXTYPE_2D);
        // Asserted rather than expected, because the loop below indexes four levels.
        ASSERT_EQ(image->mipcount, 4u);  // the whole chain down to 1x1
        for (unsigned i = 0; i < 4; i++) {
            EXPECT_EQ(image->mip[i].width, sizes[i][0]);
            EXPECT_EQ(image->mip[i].height, sizes[i][1]);
            // Block formats round each side up to whole blocks: at BC1's 8 bytes a block, 13x7
            // takes 4 x 2 blocks, 64 bytes, and the 1x1 level still takes 8.
            EXPECT_EQ(image->mip[i].datasize, Image_LevelSize(c.fmt, sizes[i][0], sizes[i][1], 1));
        }
        EXPECT_EQ(128 + ChainBytes(image.get()), file.size());  // the levels fill the file exactly
        if (c.fmt == UPF_BGRA8) {
            // The texels are checked twice: against the source picture, and against what
            // ImageMagick reads from the same DDS. Both must hold, so an error in the tool and one
            // in the reader can be told apart.
            EXPECT_EQ(SwapRB(LevelBytes(image.get(), 0)), MagickRGBA(dir.file("src.png")));
            EXPECT_EQ(SwapRB(LevelBytes(image.get(), 0)), MagickRGBA(dir.file(name)));
        }
        // Through the front end: BGRA8 stays; block formats are decoded
        // (their texels are checked against nvdecompress in decodertools_test).
        Loaded l = LoadBytes(file, IMGF_NOMIPMAP, name.c_str());
        ASSERT_TRUE(l.image);
        // BC4 and BC5 carry no alpha, so they decode to the form with an unused fourth byte; the
        // BC1, BC2 and BC3 cases decode to RGBA8.
        uploadfmt decoded = c.fmt == UPF_BGRA8                          ? UPF_BGRA8
                            : c.fmt == UPF_BC4_R || c.fmt == UPF_BC5_RG ? UPF_RGBX8
                                                                        : UPF_RGBA8;
        EXPECT_EQ(l.image->encoding, decoded);
        EXPECT_EQ(l.out, "");
    }
}

TEST_F(ToolMadeTest, ImageMagickDDS) {
    REQUIRE_TOOL(convert, MagickConvert(), "ImageMagick");
    // Sides that are powers of two give the chain 16x8, 8x4, 4x2, 2x1, 1x1, so four levels below
    // the first end exactly at 1x1.
    ASSERT_TRUE(MakeSource("src.png", 16, 8));
    std::string rgba = MagickRGBA(dir.file("src.png"));
    struct Case {
        const char *compression;
        bool alpha;
        uploadfmt fmt;
    } cases[] = {{"none", true, UPF_BGRA8}, {"none", false, UPF_BGR8}, {"dxt1", true, UPF_BC1_RGBA},
                 {"dxt5", true, UPF_BC3_RGBA}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.compression) + (c.alpha ? "" : " without alpha"));
        std::vector<std::string> args = {convert, "src.png"};
        // ImageMagick applies its options in order, so this has to follow the input name to act on
        // the loaded picture. Without alpha the uncompressed file is expected to have three bytes
        // a texel.
        if (!c.alpha) args.insert(args.end(), {"-alpha", "off"});
        args.insert(args.end(), {"-define", std::string("dds:compression=") + c.compression, "-define",
                                 "dds:mipmaps=4", "out.dds"});
        ASSERT_TRUE(RunTool(args, dir.path()));
        EXPECT_EQ(MagickSize("out.dds"), "16 8");
        // Every case writes the same out.dds, so the file is read before the next case replaces
        // it.
        std::string file = Read("out.dds");
        ImagePtr image = Direct(Image_ReadDDSFile, file);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->encoding, c.fmt);
        ASSERT_EQ(image->mipcount, 5u);  // level 0 and the four asked for
        EXPECT_EQ(image->mip[4].width, 1u);
        EXPECT_EQ(image->mip[4].height, 1u);
        // The five levels hold 128 + 32 + 8 + 2 + 1 = 171 texels, so the BGRA8 file comes to 128 +
        // 684 bytes and the BGR8 one to 128 + 513, which also rules out row padding.
        EXPECT_EQ(128 + ChainBytes(image.get()), file.size());
        if (c.fmt == UPF_BGRA8) {
            EXPECT_EQ(SwapRB(LevelBytes(image.get(), 0)), rgba);
        }
        if (c.fmt == UPF_BGR8) {
            std::string bgr = LevelBytes(image.get(), 0), expected;
            // Takes blue, green and red from each RGBA texel and leaves the alpha out, giving
            // three bytes for every four.
            for (size_t i = 0; i < rgba.size(); i += 4) expected += {rgba[i + 2], rgba[i + 1], rgba[i]};
            EXPECT_EQ(bgr, expected);
        }
    }
}

TEST_F(ToolMadeTest, PILDDS) {
    REQUIRE_TOOL(python, PythonWithPIL(), "Python with PIL (python3-pil)");
    REQUIRE_TOOL(convert, MagickConvert(), "ImageMagick");
    ASSERT_TRUE(MakeSource("src.png", 13, 7));
    // PIL writes uncompressed BGRA (its masks say so) with a mip count of 0,
    // which reads as one level.
    ASSERT_TRUE(RunTool({python, "-c",
                         "from PIL import Image\n"
                         "im = Image.open('src.png').convert('RGBA')\n"
                         "im.save('pil.dds')\n"
                         "open('pil.rgba', 'wb').write(im.tobytes())\n"},
                        dir.path()));
    std::string file = Read("pil.dds");
    ImagePtr image = Direct(Image_ReadDDSFile, file);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->encoding, UPF_BGRA8);
    EXPECT_EQ(image->mipcount, 1u);
    EXPECT_EQ(image->mip[0].width, 13u);
    EXPECT_EQ(image->mip[0].height, 7u);
    // The script saves its raw RGBA bytes beside the DDS, from the same converted picture, so the
    // expected texels do not pass through a second PNG decoder.
    EXPECT_EQ(SwapRB(LevelBytes(image.get(), 0)), Read("pil.rgba"));
    EXPECT_EQ(128 + ChainBytes(image.get()), file.size());
}

TEST_F(ToolMadeTest, AstcencContainers) {
    REQUIRE_TOOL(astcenc, FindTool("astcenc"), "astcenc");
    REQUIRE_TOOL(convert, MagickConvert(), "ImageMagick");
    ASSERT_TRUE(MakeSource("src.png", 13, 7));
    struct Case {
        const char *block;
        unsigned bw, bh;
        uploadfmt fmt;
        uint32_t glformat;
    } cases[] = {{"4x4", 4, 4, UPF_ASTC_4X4_LDR, 0x93B0},   {"6x5", 6, 5, UPF_ASTC_6X5_LDR, 0x93B3},
                 {"8x6", 8, 6, UPF_ASTC_8X6_LDR, 0x93B6},   {"10x5", 10, 5, UPF_ASTC_10X5_LDR, 0x93B8},
                 {"12x12", 12, 12, UPF_ASTC_12X12_LDR, 0x93BD}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.block);
        // Both runs use the same source, block size and speed setting, which the comparison of
        // blocks at the end of the loop depends on.
        ASSERT_TRUE(RunTool({astcenc, "-cl", "src.png", "a.astc", c.block, "-fast", "-silent"}, dir.path()));
        ASSERT_TRUE(RunTool({astcenc, "-cl", "src.png", "a.ktx", c.block, "-fast", "-silent"}, dir.path()));
        std::string out;
        ImagePtr astc = Direct(Image_ReadASTCFile, Read("a.astc"), &out);
        ASSERT_TRUE(astc);
        EXPECT_EQ(out, "");
        EXPECT_EQ(astc->encoding, c.fmt);
        EXPECT_EQ(astc->mip[0].width, 13u);
        EXPECT_EQ(astc->mip[0].height, 7u);
        EXPECT_EQ(astc->mip[0].depth, 1u);
        // The usual round-up division, at 16 bytes a block. For 6x5 blocks, 18 / 6 = 3 across and
        // 11 / 5 = 2 down give 96 bytes; for 12x12, 2 x 1 blocks give 32.
        EXPECT_EQ(astc->mip[0].datasize, ((13 + c.bw - 1) / c.bw) * ((7 + c.bh - 1) / c.bh) * 16);
        std::string ktxfile = Read("a.ktx");
        // Byte 28 of a KTX1 header is glInternalFormat. Reading it from the file itself shows what
        // the tool wrote, apart from how the reader maps it.
        EXPECT_EQ(Image_ReadLE32((const unsigned char *)ktxfile.data() + 28), c.glformat);
        ImagePtr ktx = Direct(Image_ReadKTX1File, ktxfile);
        ASSERT_TRUE(ktx);
        EXPECT_EQ(ktx->encoding, c.fmt);
        EXPECT_EQ(ktx->mipcount, 1u);
        EXPECT_EQ(ktx->mip[0].width, 13u);
        EXPECT_EQ(ktx->mip[0].height, 7u);
        // Both containers hold the same blocks from the same encoder.
        EXPECT_EQ(LevelBytes(ktx.get(), 0), LevelBytes(astc.get(), 0));
    }
    // After the loop a.ktx still holds the last case, the 12x12 blocks.
    Loaded l = LoadBytes(Read("a.ktx"), IMGF_NOMIPMAP, "a.ktx");
    ASSERT_TRUE(l.image);
    EXPECT_EQ(l.out, "");
    EXPECT_EQ(l.image->encoding, UPF_RGBA8);
}

TEST_F(ToolMadeTest, AstcencDecodedKTXAndDDS) {
    REQUIRE_TOOL(astcenc, FindTool("astcenc"), "astcenc");
    REQUIRE_TOOL(convert, MagickConvert(), "ImageMagick");
    ASSERT_TRUE(MakeSource("src.png", 13, 7));
    ASSERT_TRUE(RunTool({astcenc, "-cl", "src.png", "a.astc", "6x5", "-fast", "-silent"}, dir.path()));
    for (const char *name : {"d.png", "d.ktx", "d.dds"})
        ASSERT_TRUE(RunTool({astcenc, "-dl", "a.astc", name, "-silent"}, dir.path()));
    for (const char *name : {"h.ktx", "h.dds"}) ASSERT_TRUE(RunTool({astcenc, "-dh", "a.astc", name, "-silent"}, dir.path()));
    std::string decoded = MagickRGBA(dir.file("d.png"));
    // This length also bounds the loop over the half floats below, so the test stops here if the
    // reference decode failed.
    ASSERT_EQ(decoded.size(), 13u * 7 * 4);

    ImagePtr ktx = Direct(Image_ReadKTX1File, Read("d.ktx"));
    ImagePtr dds = Direct(Image_ReadDDSFile, Read("d.dds"));
    // Plain pointers are listed because the owning ones cannot be copied into an initializer list;
    // ktx and dds still own the records.
    for (loadedimage *image : {ktx.get(), dds.get()}) {
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->encoding, UPF_RGBA8);
        EXPECT_EQ(image->mip[0].width, 13u);
        EXPECT_EQ(image->mip[0].height, 7u);
        EXPECT_EQ(LevelBytes(image, 0), decoded);
    }
    // Half floats: the KTX (GL_RGBA16F) and the DDS (DX10, DXGI 10) agree, and
    // match the 8-bit decode to within rounding.
    ImagePtr hktx = Direct(Image_ReadKTX1File, Read("h.ktx"));
    ImagePtr hdds = Direct(Image_ReadDDSFile, Read("h.dds"));
    ASSERT_TRUE(hktx);
    ASSERT_TRUE(hdds);
    EXPECT_EQ(hktx->encoding, UPF_RGBA16_SF);
    EXPECT_EQ(hdds->encoding, UPF_RGBA16_SF);
    EXPECT_EQ(LevelBytes(hktx.get(), 0), LevelBytes(hdds.get(), 0));
    std::string halves = LevelBytes(hdds.get(), 0);
    ASSERT_EQ(halves.size(), decoded.size() * 2);
    for (size_t i = 0; i < decoded.size(); i++) {
        // Puts together a little-endian half, so bytes 00 3c give 0x3c00, which is 1.0 and
        // compares with 255. The casts to unsigned char stop a byte of 0x80 or more from being
        // sign-extended over the other half.
        uint16_t h = (uint16_t)((unsigned char)halves[i * 2] | (unsigned char)halves[i * 2 + 1] << 8);
        EXPECT_NEAR(HalfToFloat(h) * 255.0f, (unsigned char)decoded[i], 1.0f) << i;
    }
    // Through the front end the half floats stay as they are (nothing is accepted).
    Loaded l = LoadBytes(Read("h.dds"), IMGF_NOMIPMAP, "h.dds");
    ASSERT_TRUE(l.image);
    EXPECT_EQ(l.image->encoding, UPF_RGBA16_SF);
    EXPECT_EQ(l.out, "");
}

TEST_F(ToolMadeTest, ToolFilesTruncatedAtEveryLength) {
    REQUIRE_TOOL(nvcompress, FindTool("nvcompress"), "nvcompress (libnvtt-bin)");
    REQUIRE_TOOL(astcenc, FindTool("astcenc"), "astcenc");
    ASSERT_TRUE(MakeSource("src.png", 13, 7));
    ASSERT_TRUE(RunTool({nvcompress, "-bc1", "src.png", "n.dds"}, dir.path()));
    ASSERT_TRUE(RunTool({astcenc, "-cl", "src.png", "a.ktx", "4x4", "-fast", "-silent"}, dir.path()));
    for (const char *name : {"n.dds", "a.ktx"}) {
        std::string file = Read(name);
        // The loop covers every length from 0 to one byte short of the whole. A cut inside the
        // last and smallest level must refuse the file too, rather than return the levels that are
        // complete.
        for (size_t length = 0; length < file.size(); length++) {
            Loaded l = LoadBytes(file.substr(0, length), IMGF_NOMIPMAP, name);
            EXPECT_FALSE(l.image) << name << " " << length;
        }
    }
}

}  // namespace
