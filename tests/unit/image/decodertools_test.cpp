// The block decoders against independent encoders' own decodes, made at test
// time: nvcompress and nvdecompress for BC1-BC5, etc1tool for ETC1, astcenc
// for ASTC LDR and HDR in every 2D block size, and PIL's decodes of BC6H and
// BC7 blocks that cover every mode and partition.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imageint.h"
#include "imagetools.h"
#include "testutil.h"
#include "texbuild.h"

namespace {

using namespace imagetest;

const char *const astcsizes[14] = {"4x4", "5x4", "5x5", "6x5", "6x6", "8x5", "8x6",
                                   "10x5", "10x6", "8x8", "10x8", "10x10", "12x10", "12x12"};

// A half float's value, worked out from its bits.
double HalfValue(uint16_t h) {
    int e = h >> 10 & 31, m = h & 1023;
    double v = e ? std::ldexp(1.0 + m / 1024.0, e - 15) : std::ldexp(m / 1024.0, -14);
    return h & 0x8000 ? -v : v;
}
std::vector<uint16_t> Halves(const std::string &bytes) {
    std::vector<uint16_t> h(bytes.size() / 2);
    memcpy(h.data(), bytes.data(), h.size() * 2);
    return h;
}

// A small deterministic generator for test images and blocks.
struct Random {
    uint32_t state;
    explicit Random(uint32_t seed) : state(seed) {}
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

class DecoderToolsTest : public testing::Test {
protected:
    void SetUp() override { imagetest::SetupPaletteQuietly(); }
    // A w x h RGBA image of gradients, hard edges and noise, as a PNG made
    // by ImageMagick from raw bytes; alpha off gives an opaque image.
    bool MakeSource(const std::string &name, int w, int h, bool alpha = true) {
        std::string rgba;
        Random r(7);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                int noise = (int)(r.Next() % 24);
                rgba += (char)((x * 255 / (w - 1) + noise) & 255);
                rgba += (char)(((y / 4) % 2 ? 200 : 30) + noise);
                rgba += (char)((x + y) * 255 / (w + h - 2));
                rgba += (char)(alpha ? ((x * 37 + y * 11) % 5 == 0 ? 0 : 255 - y * 255 / (h - 1)) : 255);
            }
        dir.write(name + ".rgba", rgba);
        return RunTool({MagickConvert(), "-size", std::to_string(w) + "x" + std::to_string(h), "-depth", "8",
                        "rgba:" + name + ".rgba", name},
                       dir.path());
    }
    // A w x h Radiance HDR image (flat scanlines) with values up to about 40.
    void MakeHDRSource(const std::string &name, int w, int h) {
        std::string s = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(h) + " +X " +
                        std::to_string(w) + "\n";
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                double c[3] = {0.01 + 40.0 * std::pow(x / (double)w, 3), 0.5 + 8 * std::pow(std::sin(y * 0.3), 2),
                               (x * y % 17) / 4.0 + 0.001};
                double m = std::max(c[0], std::max(c[1], c[2]));
                int e;
                double scale = std::frexp(m, &e) * 256.0 / m;
                for (double v : c) s += (char)(int)(v * scale);
                s += (char)(e + 128);
            }
        dir.write(name, s);
    }
    ketltest::TempDir dir;
};

// Loads a file through the front end and returns level 0 and its encoding.
std::string LoadLevel0(const std::string &file, const char *name, uploadfmt *fmt) {
    Loaded l = LoadBytes(file, IMGF_NOMIPMAP, name);
    if (!l.image) return "";
    EXPECT_EQ(l.out, "");
    *fmt = l.image->encoding;
    return LevelBytes(l.image.get(), 0);
}

TEST_F(DecoderToolsTest, NvcompressBC1ToBC5MatchNvdecompress) {
    REQUIRE_TOOL(nvcompress, FindTool("nvcompress"), "nvcompress (libnvtt-bin)");
    REQUIRE_TOOL(nvdecompress, FindTool("nvdecompress"), "nvdecompress (libnvtt-bin)");
    REQUIRE_TOOL(convert, MagickConvert(), "ImageMagick");
    ASSERT_TRUE(MakeSource("src.png", 64, 48));
    struct Case {
        const char *option;
        uploadfmt decoded;
        bool channels[4];  // compared channels: nvdecompress repeats BC4's red in green and blue
    } cases[] = {{"-bc1", UPF_RGBA8, {1, 1, 1, 1}}, {"-bc1a", UPF_RGBA8, {1, 1, 1, 1}},
                 {"-bc2", UPF_RGBA8, {1, 1, 1, 1}}, {"-bc3", UPF_RGBA8, {1, 1, 1, 1}},
                 {"-bc4", UPF_RGBX8, {1, 0, 0, 1}}, {"-bc5", UPF_RGBX8, {1, 1, 1, 1}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.option);
        std::string name = std::string("n") + (c.option + 1);
        ASSERT_TRUE(RunTool({nvcompress, c.option, "src.png", name + ".dds"}, dir.path()));
        ASSERT_TRUE(RunTool({nvdecompress, name + ".dds"}, dir.path()));
        std::string reference = MagickRGBA(dir.file(name + ".tga"));
        std::string file = dir.read(name + ".dds");
        if (std::string(c.option) == "-bc1a") {
            // The three-colour mode (c0 <= c1) is among the blocks.
            int three = 0;
            for (size_t at = 128; at + 8 <= file.size(); at += 8)
                three += (uint8_t)file[at] + 256 * (uint8_t)file[at + 1] <=
                         (uint8_t)file[at + 2] + 256 * (uint8_t)file[at + 3];
            EXPECT_GT(three, 0);
        }
        uploadfmt fmt = UPF_INVALID;
        std::string ours = LoadLevel0(file, "n.dds", &fmt);
        EXPECT_EQ(fmt, c.decoded);
        ASSERT_EQ(ours.size(), reference.size());
        int differ = 0;
        for (size_t i = 0; i < ours.size(); i++)
            if (c.channels[i % 4] && ours[i] != reference[i] && differ++ < 5)
                ADD_FAILURE() << "texel " << i / 4 << " channel " << i % 4 << ": " << (int)(uint8_t)ours[i]
                              << " against " << (int)(uint8_t)reference[i];
        EXPECT_EQ(differ, 0);
    }
}

TEST_F(DecoderToolsTest, Etc1toolMatchesEtc1toolDecode) {
    REQUIRE_TOOL(etc1tool, FindTool("etc1tool"), "etc1tool");
    REQUIRE_TOOL(convert, MagickConvert(), "ImageMagick");
    ASSERT_TRUE(MakeSource("src.png", 64, 48, false));
    ASSERT_TRUE(RunTool({etc1tool, "src.png", "--encode", "-o", "e.pkm"}, dir.path()));
    ASSERT_TRUE(RunTool({etc1tool, "e.pkm", "--decode", "-o", "d.png"}, dir.path()));
    std::string pkm = dir.read("e.pkm");
    ASSERT_EQ(pkm.size(), 16u + 16 * 12 * 8);  // header, then the blocks as stored in KTX
    // The blocks in a KTX1 file as GL_ETC1_RGB8_OES, through the front end.
    KTX1Spec spec;
    spec.gltype = 0, spec.glformat = 0, spec.internalformat = 0x8D64, spec.baseformat = 0x1907;
    spec.width = 64, spec.height = 48;
    spec.levels = {pkm.substr(16)};
    uploadfmt fmt = UPF_INVALID;
    std::string ours = LoadLevel0(BuildKTX1(spec), "e.ktx", &fmt);
    EXPECT_EQ(fmt, UPF_RGBX8);
    std::string reference = MagickRGBA(dir.file("d.png"));
    ASSERT_EQ(ours.size(), reference.size());
    EXPECT_TRUE(ours == reference);
    // ETC2 RGB8 decodes ETC1 blocks to the same texels.
    void *etc2 = Image_Block_Decode(pkm.data() + 16, pkm.size() - 16, 64, 48, 1, Image_Decode_ETC2_RGB8_Block,
                                    UPF_ETC2_RGB8);
    EXPECT_EQ(std::string((const char *)etc2, 64 * 48 * 4), reference);
    BZ_Free(etc2);
}

// ASTC LDR, every block size: astcenc encodes, then decodes to 8 bits (-dl)
// and to half floats (-dh). The standard interpolates endpoints widened to
// 16 bits with a rounding term; our LDR decoder works on the 8-bit endpoints
// without one, so its texels may be 1 below (never further from) astcenc's.
// Our HDR decoder on the same blocks works in 16 bits like the standard but
// without the rounding term and with truncated half floats: within 2/65535
// plus one half-float step of astcenc's.
TEST_F(DecoderToolsTest, AstcencLDRAllBlockSizes) {
    REQUIRE_TOOL(astcenc, FindTool("astcenc"), "astcenc");
    REQUIRE_TOOL(convert, MagickConvert(), "ImageMagick");
    ASSERT_TRUE(MakeSource("src.png", 64, 48));
    for (int s = 0; s < 14; s++) {
        SCOPED_TRACE(astcsizes[s]);
        ASSERT_TRUE(RunTool({astcenc, "-cl", "src.png", "a.astc", astcsizes[s], "-medium", "-silent"}, dir.path()));
        ASSERT_TRUE(RunTool({astcenc, "-dl", "a.astc", "d.png", "-silent"}, dir.path()));
        ASSERT_TRUE(RunTool({astcenc, "-dh", "a.astc", "d.dds", "-silent"}, dir.path()));
        std::string file = dir.read("a.astc");
        uploadfmt fmt = UPF_INVALID;
        std::string ours = LoadLevel0(file, "a.astc", &fmt);
        EXPECT_EQ(fmt, UPF_RGBA8);
        std::string reference = MagickRGBA(dir.file("d.png"));
        ASSERT_EQ(ours.size(), reference.size());
        int below = 0, bad = 0;
        for (size_t i = 0; i < ours.size(); i++) {
            int d = (uint8_t)reference[i] - (uint8_t)ours[i];
            below += d == 1;
            if ((d < 0 || d > 1) && bad++ < 5)
                ADD_FAILURE() << "texel " << i / 4 << " channel " << i % 4 << ": " << (int)(uint8_t)ours[i]
                              << " against " << (int)(uint8_t)reference[i];
        }
        EXPECT_EQ(bad, 0);
        EXPECT_LT(below, (int)ours.size() / 2);

        // sRGB blocks decode to the same bytes.
        uploadfmt srgb = (uploadfmt)(UPF_ASTC_4X4_SRGB + s);
        void *asrgb = Image_Block_Decode(file.data() + 16, file.size() - 16, 64, 48, 1,
                                         Image_Decode_ASTC_LDR_U8_Block, srgb);
        EXPECT_EQ(std::string((const char *)asrgb, ours.size()), ours);
        BZ_Free(asrgb);

        uploadfmt hdrfmt = (uploadfmt)(UPF_ASTC_4X4_HDR + s);
        void *halves = Image_Block_Decode64(file.data() + 16, file.size() - 16, 64, 48, 1,
                                            Image_Decode_ASTC_HDR_HF_Block, hdrfmt);
        std::vector<uint16_t> h = Halves(std::string((const char *)halves, 64 * 48 * 8));
        BZ_Free(halves);
        std::string dds = dir.read("d.dds");
        ASSERT_GE(dds.size(), h.size() * 2);
        std::vector<uint16_t> ref = Halves(dds.substr(dds.size() - h.size() * 2));
        bad = 0;
        for (size_t i = 0; i < h.size(); i++) {
            double a = HalfValue(h[i]), b = HalfValue(ref[i]);
            if (std::fabs(a - b) > 2 / 65535.0 + std::fabs(b) / 1024 && bad++ < 5)
                ADD_FAILURE() << "half " << i << ": " << a << " against " << b;
        }
        EXPECT_EQ(bad, 0);
    }
}

// ASTC HDR, every block size, with HDR colour and LDR alpha (-ch) and HDR
// alpha (-cH): the front end finds the HDR blocks and decodes them to the
// half floats astcenc's own decoder gives (at most one step apart).
TEST_F(DecoderToolsTest, AstcencHDRAllBlockSizes) {
    REQUIRE_TOOL(astcenc, FindTool("astcenc"), "astcenc");
    MakeHDRSource("src.hdr", 40, 36);
    int modes[16] = {};
    for (int s = 0; s < 14; s++) {
        for (const char *profile : {"-ch", "-cH"}) {
            SCOPED_TRACE(std::string(astcsizes[s]) + " " + profile);
            ASSERT_TRUE(RunTool({astcenc, profile, "src.hdr", "h.astc", astcsizes[s], "-medium", "-silent"},
                                dir.path()));
            ASSERT_TRUE(RunTool({astcenc, "-dH", "h.astc", "h.dds", "-silent"}, dir.path()));
            std::string file = dir.read("h.astc");
            // Endpoint modes of the one-partition blocks (bits 13-16).
            for (size_t at = 16; at + 16 <= file.size(); at += 16) {
                unsigned low = (uint8_t)file[at] | (uint8_t)file[at + 1] << 8 | (uint8_t)file[at + 2] << 16;
                if (!(low & 0x1800) && (low & 0x1FF) != 0x1FC) modes[low >> 13 & 15]++;
            }
            uploadfmt fmt = UPF_INVALID;
            std::string ours = LoadLevel0(file, "h.astc", &fmt);
            EXPECT_EQ(fmt, UPF_RGBA16_SF);
            std::string dds = dir.read("h.dds");
            ASSERT_GE(dds.size(), ours.size());
            std::vector<uint16_t> h = Halves(ours), ref = Halves(dds.substr(dds.size() - ours.size()));
            int bad = 0;
            for (size_t i = 0; i < h.size(); i++)
                if (std::abs((int)h[i] - (int)ref[i]) > 1 && bad++ < 5)
                    ADD_FAILURE() << "half " << i << ": " << std::hex << h[i] << " against " << ref[i];
            EXPECT_EQ(bad, 0);
        }
    }
    // The one-partition blocks used HDR endpoint modes.
    EXPECT_GT(modes[7] + modes[11] + modes[15] + modes[14] + modes[2] + modes[3], 0);
}

// ---- BC6H and BC7 against PIL

// A DX10 DDS of 128x128 texels from the blocks.
std::string DX10File(uint32_t dxgi, const std::string &blocks) {
    DDSSpec spec;
    spec.width = 128, spec.height = 128, spec.dx10 = true, spec.dxgiformat = dxgi, spec.data = blocks;
    return BuildDDS(spec);
}

// PIL's decode of a DDS as raw bytes ("" when PIL cannot read it).
std::string PILDecode(const std::string &python, const ketltest::TempDir &dir, const std::string &name) {
    ketltest::RunResult r = ketltest::Run(
        {python, "-c", "import sys\nfrom PIL import Image\nsys.stdout.buffer.write(Image.open(sys.argv[1]).tobytes())",
         dir.file(name)},
        "/");
    return r.status == 0 ? r.out : "";
}

TEST_F(DecoderToolsTest, BC7EveryModeAndPartitionMatchesPIL) {
    REQUIRE_TOOL(python, PythonWithPIL(), "Python with PIL (python3-pil)");
    // 1024 blocks: mode i % 8, partition (i / 8) % 64, everything else random
    // (rotations, index selection, P-bits, endpoints, indices).
    Random r(11);
    std::string blocks;
    for (int i = 0; i < 1024; i++) {
        unsigned char b[16];
        for (unsigned char &v : b) v = (unsigned char)r.Next();
        int mode = i % 8, partition = (i / 8) % 64;
        b[0] = (unsigned char)(b[0] & (0xFF << (mode + 1)) & 0xFF) | (unsigned char)(1 << mode);
        if (mode == 0) b[0] = (unsigned char)((b[0] & 0xE1) | (partition & 15) << 1);
        if (mode == 1 || mode == 2 || mode == 3 || mode == 7) {
            unsigned at = (unsigned)mode + 1;  // six partition bits after the mode bits
            uint16_t w = (uint16_t)(b[0] | b[1] << 8);
            w = (uint16_t)((w & ~(63u << at)) | (unsigned)partition << at);
            b[0] = (unsigned char)w, b[1] = (unsigned char)(w >> 8);
        }
        blocks.append((const char *)b, 16);
    }
    std::string file = DX10File(98, blocks);
    dir.write("b.dds", file);
    std::string reference = PILDecode(python, dir, "b.dds");
    ASSERT_EQ(reference.size(), 128u * 128 * 4);
    uploadfmt fmt = UPF_INVALID;
    std::string ours = LoadLevel0(file, "b.dds", &fmt);
    EXPECT_EQ(fmt, UPF_RGBA8);
    ASSERT_EQ(ours.size(), reference.size());
    int bad = 0;
    for (size_t i = 0; i < ours.size(); i++) {
        size_t texel = i / 4, block = (texel / 128 / 4) * 32 + texel % 128 / 4;
        if (ours[i] != reference[i] && bad++ < 5)
            ADD_FAILURE() << "block " << block << " (mode " << block % 8 << ") channel " << i % 4 << ": "
                          << (int)(uint8_t)ours[i] << " against " << (int)(uint8_t)reference[i];
    }
    EXPECT_EQ(bad, 0);
}

// BC6H: PIL gives 8-bit texels, each channel's value times 255, truncated and
// clamped. Unsigned blocks of every mode and partition match exactly. For
// signed blocks PIL adds transformed (delta) endpoints without wrapping them
// to the endpoint precision as the format requires, so only the modes
// without deltas (codes 3 and 30) are compared; the signed delta forms are
// covered by hand-made blocks in blockdecoders_test.
TEST_F(DecoderToolsTest, BC6HEveryModeAndPartitionMatchesPIL) {
    REQUIRE_TOOL(python, PythonWithPIL(), "Python with PIL (python3-pil)");
    static const unsigned codes[14] = {0, 1, 2, 6, 10, 14, 18, 22, 26, 30, 3, 7, 11, 15};
    for (bool issigned : {false, true}) {
        SCOPED_TRACE(issigned ? "signed" : "unsigned");
        Random r(issigned ? 5 : 3);
        std::string blocks;
        std::vector<bool> compared;
        for (int i = 0; i < 1024; i++) {
            unsigned char b[16];
            for (unsigned char &v : b) v = (unsigned char)r.Next();
            unsigned code = codes[i % 14];
            b[0] = (unsigned char)(code < 2 ? (b[0] & ~3) | code : (b[0] & ~31) | code);
            // The partition (bits 77-81) of the two-subset modes.
            unsigned partition = (unsigned)(i / 14) % 32;
            uint16_t w = (uint16_t)(b[9] | b[10] << 8);
            w = (uint16_t)((w & ~(31u << 5)) | partition << 5);
            b[9] = (unsigned char)w, b[10] = (unsigned char)(w >> 8);
            blocks.append((const char *)b, 16);
            compared.push_back(!issigned || code == 3 || code == 30);
        }
        std::string file = DX10File(issigned ? 96 : 95, blocks);
        dir.write("b.dds", file);
        std::string reference = PILDecode(python, dir, "b.dds");
        ASSERT_EQ(reference.size(), 128u * 128 * 3);
        uploadfmt fmt = UPF_INVALID;
        std::vector<uint16_t> h = Halves(LoadLevel0(file, "b.dds", &fmt));
        EXPECT_EQ(fmt, UPF_RGBA16_SF);
        ASSERT_EQ(h.size(), 128u * 128 * 4);
        int bad = 0, count = 0;
        for (size_t t = 0; t < 128 * 128; t++) {
            size_t block = (t / 128 / 4) * 32 + t % 128 / 4;
            if (!compared[block]) continue;
            EXPECT_EQ(h[t * 4 + 3], 0x3C00);
            for (int c = 0; c < 3; c++) {
                double v = HalfValue(h[t * 4 + c]) * 255;
                int expect = v <= 0 ? 0 : v >= 255 ? 255 : (int)v;
                count++;
                if (expect != (uint8_t)reference[t * 3 + c] && bad++ < 5)
                    ADD_FAILURE() << "block " << block << " (code " << codes[block % 14] << ") channel " << c << ": "
                                  << expect << " against " << (int)(uint8_t)reference[t * 3 + c];
            }
        }
        EXPECT_EQ(bad, 0);
        EXPECT_GT(count, 0);
    }
}

}  // namespace
