// Mip 0 construction from raw pixels (palette kinds, alpha, size rules),
// the raw-image tail of the front end, resampling, mip chains, normal maps
// and flipping.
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
using imagetest::F32;
using imagetest::U16;
using imagetest::ImagePtr;
using imagetest::LevelBytes;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The three colour bytes of one palette entry, in the order RGBX8 stores them. The index must lie
// in 0 to 255.
std::string Pal(int index) {
    return std::string((const char *)default_quakepal + index * 3, 3);
}

// The loaders under test are handed a heap buffer and the tests never free it afterwards, so
// literals and std::string storage cannot be passed directly.
void *Copy(const std::string &s) {
    void *p = BZ_Malloc(s.size());
    memcpy(p, s.data(), s.size());
    return p;
}

// The tests below change the global sh_config and vid, which outlive a single test, so the fixture
// puts back what would otherwise change the results of later ones.
class MipTest : public testing::Test {
protected:
    void SetUp() override { imagetest::SetupPaletteQuietly(); }
    void TearDown() override {
        // Back to this program's capabilities.
        imagetest::SetupPaletteQuietly();
        // Tests switch single formats on here, and a leftover entry would change which encoding
        // the palette kinds expand to.
        memset(sh_config.fmtsupported, 0, sizeof(sh_config.fmtsupported));
        // FullbrightKind sets a fullbright range, while other tests count on there being none.
        vid = viddef_t();
    }
    // What one Image_GenMip0 call left behind: the image, its return value and whatever it
    // printed.
    struct Mip0 {
        ImagePtr image;
        int ok;
        std::string out;
    };
    // The default flags ask for no mipmaps, so a test sees just the levels that came with its
    // pixels. The format is a plain unsigned because it may carry UPF_CHAIN besides the code.
    Mip0 Gen(const std::string &pixels, int w, int h, unsigned fmt, unsigned flags = IMGF_NOMIPMAP,
             unsigned type = TEXTYPE_2D) {
        Mip0 r;
        r.image.reset((loadedimage *)Z_Malloc(sizeof(loadedimage)));
        // The type has to be set before the call, since a 3D image has its pixels rearranged into
        // slices.
        r.image->type = type;
        // Only one stdout capture can be active at a time, so it wraps this single call and ends
        // before any assertion can print.
        CaptureStdout();
        r.ok = Image_GenMip0(r.image.get(), flags, Copy(pixels), w, h, fmt);
        r.out = GetCapturedStdout();
        return r;
    }
};

// One source format with its pixels, and the encoding and level 0 bytes they must turn into. The
// flags come last so that most rows can leave them out.
struct KindCase {
    const char *name;
    unsigned fmt;
    int width, height;
    std::string pixels;
    uploadfmt result;
    std::string level0;
    unsigned flags = IMGF_NOMIPMAP;
};

TEST_F(MipTest, PaletteAndLegacyKindsExpand) {
    const std::string opaque1 = Pal(1) + B({255}), opaque15 = Pal(15) + B({255});
    std::string mip4pal;  // 4x4 indexes, three smaller levels, then a palette of its own
    // A 4x4 image has 16 indexes, then levels of 4, 1 and 0 bytes, so its palette starts at byte
    // 21.
    mip4pal = std::string(16, '\x02') + std::string(5, '\0');
    // Pixel 3 uses index 255, the one index that the two MIP4_8PAL24 kinds treat differently.
    mip4pal[3] = '\xff';
    std::string ownpal(768, '\0');
    // Bytes 6 to 8 are entry 2, the index of all the other pixels. Entry 255 stays black.
    ownpal[6] = 10, ownpal[7] = 20, ownpal[8] = 30;
    mip4pal += ownpal;
    std::string level0pal;
    for (int i = 0; i < 16; i++) level0pal += i == 3 ? B({0, 0, 0, 255}) : B({10, 20, 30, 255});
    std::string level0pal255 = level0pal;
    // Pixel 3 occupies bytes 12 to 15. The T255 kind makes it fully transparent where the plain
    // kind gives opaque black.
    level0pal255.replace(12, 4, std::string(4, '\0'));
    // TRANS8_255 becomes RGBA8 only if index 255 occurs; with IMGF_NOALPHA the encoding is RGBX8
    // but that texel's bytes are still zeros. BGR24_FLIP reverses both rows and channels, so the
    // last three bytes 4, 5, 6 come out first as 6, 5, 4. The HEIGHT8 rows keep the height in the
    // alpha byte, and flat ground gives 128, 128, 255. Premultiplying scales colour by alpha: 200
    // × 128 / 255 truncates to 100.
    const KindCase cases[] = {
        {"TRANS8_255 without 255", UPF_TRANS8_255, 2, 1, B({1, 15}), UPF_RGBX8, opaque1 + opaque15},
        {"TRANS8_255 with 255", UPF_TRANS8_255, 2, 1, B({1, 255}), UPF_RGBA8, opaque1 + B({0, 0, 0, 0})},
        {"TRANS8_255 without alpha", UPF_TRANS8_255, 2, 1, B({1, 255}), UPF_RGBX8, opaque1 + B({0, 0, 0, 0}),
         IMGF_NOMIPMAP | IMGF_NOALPHA},
        {"TRANS8_0", UPF_TRANS8_0, 3, 1, B({0, 1, 255}), UPF_RGBA8, B({0, 0, 0, 0}) + opaque1 + B({0, 0, 0, 0})},
        {"SOLID8", UPF_SOLID8, 2, 1, B({1, 255}), UPF_RGBX8, opaque1 + Pal(255) + B({255})},
        {"MIP4_SOLID8", UPF_MIP4_SOLID8, 2, 1, B({15, 1, 7, 7}), UPF_RGBX8, opaque15 + opaque1},
        {"MIP4_8PAL24", UPF_MIP4_8PAL24, 4, 4, mip4pal, UPF_RGBX8, level0pal},
        {"MIP4_8PAL24_T255", UPF_MIP4_8PAL24_T255, 4, 4, mip4pal, UPF_RGBA8, level0pal255},
        {"BGR24_FLIP", UPF_BGR24_FLIP, 1, 2, B({1, 2, 3, 4, 5, 6}), UPF_RGBX8, B({6, 5, 4, 255, 3, 2, 1, 255})},
        {"HEIGHT8 of constant height", UPF_HEIGHT8, 2, 2, B({9, 9, 9, 9}), UPF_RGBA8,
         B({128, 128, 255, 9, 128, 128, 255, 9, 128, 128, 255, 9, 128, 128, 255, 9})},
        {"HEIGHT8 slope", UPF_HEIGHT8, 2, 1, B({0, 255}), UPF_RGBA8, B({4, 128, 158, 0, 251, 128, 158, 255})},
        {"HEIGHT8PAL", UPF_HEIGHT8PAL, 1, 1, B({254}), UPF_RGBA8, B({128, 128, 255, 255})},
        {"H2_T7G1", UPF_H2_T7G1, 3, 1, B({0, 1, 2}), UPF_RGBA8, B({0, 0, 0, 0}) + Pal(1) + B({128}) + Pal(2) + B({255})},
        {"H2_T4A4", UPF_H2_T4A4, 1, 1, B({0x12}), UPF_RGBA8, Pal(31) + B({76})},
        {"LLLX8", UPF_LLLX8, 1, 1, B({7, 7, 7, 9}), UPF_RGBX8, B({7, 7, 7, 9})},
        {"LLLA8", UPF_LLLA8, 1, 1, B({7, 7, 7, 9}), UPF_RGBA8, B({7, 7, 7, 9})},
        {"ordinary codes keep their pixels", UPF_RGB565, 1, 1, B({1, 2}), UPF_RGB565, B({1, 2})},
        {"BC1 without alpha", UPF_BC1_RGBA, 4, 4, std::string(8, 'x'), UPF_BC1_RGB, std::string(8, 'x'),
         IMGF_NOMIPMAP | IMGF_NOALPHA},
        {"BGRA8 without alpha", UPF_BGRA8, 1, 1, B({1, 2, 3, 4}), UPF_BGRX8, B({1, 2, 3, 4}),
         IMGF_NOMIPMAP | IMGF_NOALPHA},
        {"premultiplied", UPF_RGBA8, 1, 1, B({200, 100, 50, 128}), UPF_RGBA8, B({100, 50, 25, 128}),
         IMGF_NOMIPMAP | IMGF_PREMULTIPLYALPHA},
    };
    for (const KindCase &c : cases) {
        SCOPED_TRACE(c.name);
        Mip0 r = Gen(c.pixels, c.width, c.height, c.fmt, c.flags);
        ASSERT_EQ(r.ok, 1) << r.out;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.image->encoding, c.result) << Image_FormatName(r.image->encoding);
        EXPECT_EQ(r.image->mipcount, 1u);
        // A single level owns its buffer, whether the pixels were expanded or kept as they came.
        EXPECT_EQ(r.image->mip[0].needfree, 1);
        EXPECT_EQ(LevelBytes(r.image.get(), 0), c.level0);
        EXPECT_EQ(r.image->mip[0].width, (unsigned)c.width);
    }
}

// Accepted formats steer the expansion: the same source kinds end in other encodings once
// sh_config lists an alternative.
TEST_F(MipTest, KindsThatDependOnAcceptedFormats) {
    sh_config.fmtsupported[UPF_BGRX8] = 1;
    Mip0 solid = Gen(B({1}), 1, 1, UPF_SOLID8);
    EXPECT_EQ(solid.image->encoding, UPF_BGRX8);
    // Palette entry 1 is grey, so its bytes read the same in either channel order and only the
    // encoding above shows the choice.
    EXPECT_EQ(LevelBytes(solid.image.get(), 0), B({15, 15, 15, 255}));
    Mip0 lllx = Gen(B({7, 7, 7, 9}), 1, 1, UPF_LLLX8);
    EXPECT_EQ(lllx.image->encoding, UPF_BGRX8);
    // BGRX8 is still accepted at this point, so the results below also show that the luminance
    // formats are preferred to it.
    sh_config.fmtsupported[UPF_L8] = 1;
    sh_config.fmtsupported[UPF_L8A8] = 1;
    lllx = Gen(B({7, 7, 7, 9, 8, 8, 8, 9}), 2, 1, UPF_LLLX8);
    EXPECT_EQ(lllx.image->encoding, UPF_L8);
    // One byte of each four is kept, and the fourth byte, 9, is dropped.
    EXPECT_EQ(LevelBytes(lllx.image.get(), 0), B({7, 8}));
    Mip0 llla = Gen(B({7, 7, 7, 9, 8, 8, 8, 10}), 2, 1, UPF_LLLA8);
    EXPECT_EQ(llla.image->encoding, UPF_L8A8);
    // Here the fourth byte survives as alpha, giving pairs of luminance and alpha.
    EXPECT_EQ(LevelBytes(llla.image.get(), 0), B({7, 9, 8, 10}));
}

TEST_F(MipTest, FullbrightKind) {
    // An image with nothing to show is reported as a failure rather than returned fully
    // transparent.
    Mip0 none = Gen(B({250, 1}), 2, 1, UPF_TRANS8_FULLBRIGHT);
    EXPECT_EQ(none.ok, 0);  // no fullbright range here, so nothing is visible
    vid.fullbrights = 32;
    Mip0 some = Gen(B({250, 1, 255}), 3, 1, UPF_TRANS8_FULLBRIGHT);
    ASSERT_EQ(some.ok, 1);
    // Index 250 keeps its colour. Index 1 is outside the fullbright range and 255 is transparent
    // although it is the highest index, so both become four zero bytes.
    EXPECT_EQ(LevelBytes(some.image.get(), 0), Pal(250) + B({255, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// Formats that cannot be loaded give a return value of 0 and a message. The text is compared
// exactly, and the two palette messages end without a newline.
TEST_F(MipTest, Failures) {
    struct Case {
        unsigned fmt;
        std::string out;
    } cases[] = {{UPF_INVALID, "R_LoadRawTexture: bad format\n"},
                 {UPF_8PAL24, "TF_8PAL24: no palette"},
                 {UPF_8PAL32, "TF_8PAL32: no palette"},
                 {UPF_MAX, "R_LoadRawTexture: bad format\n"}};
    for (const Case &c : cases) {
        Mip0 r = Gen(B({1, 2, 3, 4}), 1, 1, c.fmt);
        EXPECT_EQ(r.ok, 0);
        EXPECT_EQ(r.out, c.out);
        // A failed call leaves the image without levels, so there is no level data to read from
        // it.
        EXPECT_EQ(r.image->mipcount, 0u);
    }
}

TEST_F(MipTest, ChainsAndFourLevelKinds) {
    // The levels are 4x2, 2x1 and 1x1 at 4 bytes a texel: 32, 8 and 4 bytes, stored one after
    // another.
    std::string chain = std::string(32, 'a') + std::string(8, 'b') + std::string(4, 'c');
    Mip0 r = Gen(chain, 4, 2, UPF_RGBA8 | UPF_CHAIN);
    ASSERT_EQ(r.ok, 1);
    // IMGF_NOMIPMAP is set here too, yet all three levels are there: it stops the making of
    // levels, not the use of those supplied.
    ASSERT_EQ(r.image->mipcount, 3u);
    EXPECT_EQ(LevelBytes(r.image.get(), 1), std::string(8, 'b'));
    EXPECT_EQ(LevelBytes(r.image.get(), 2), std::string(4, 'c'));
    EXPECT_EQ(r.image->mip[2].width, 1u);
    // All levels lie in one buffer, so no level may be freed by itself; the image holds the
    // allocation in extrafree instead.
    EXPECT_EQ(r.image->mip[0].needfree, 0);
    EXPECT_NE(r.image->extrafree, nullptr);

    // Four levels of 8x8, 4x4, 2x2 and 1x1 indexes: 64, 16, 4 and 1 bytes.
    std::string mip4 = std::string(64, '\x01') + std::string(16, '\x02') + std::string(4, '\x03') + B({4});
    r = Gen(mip4, 8, 8, UPF_MIP4_P8);
    ASSERT_EQ(r.ok, 1);
    // The indexes are not expanded to colours; just the four-level layout is unpacked.
    EXPECT_EQ(r.image->encoding, UPF_P8);
    ASSERT_EQ(r.image->mipcount, 4u);
    EXPECT_EQ(LevelBytes(r.image.get(), 2), std::string(4, '\x03'));
    EXPECT_EQ(LevelBytes(r.image.get(), 3), B({4}));
}

TEST_F(MipTest, VolumesFromAStrip) {
    // Two slices of 2x2 side by side: slice z is columns 2z and 2z + 1.
    std::string strip;
    // The red byte numbers the strip's texels from 0 to 7 in row order, so the result shows where
    // each one went.
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 4; x++) strip += B({y * 4 + x, 0, 0, 255});
    Mip0 r = Gen(strip, 4, 2, UPF_RGBA8, IMGF_NOMIPMAP, TEXTYPE_3D);
    ASSERT_EQ(r.ok, 1);
    // Slices are square with the strip's height as their edge, so a width of 4 and a height of 2
    // make 4 / 2 = 2 slices.
    EXPECT_EQ(r.image->mip[0].depth, 2u);
    EXPECT_EQ(r.image->mip[0].datasize, 32u);
    std::string level = LevelBytes(r.image.get(), 0);
    // Slice 0 takes columns 0 and 1 of both rows, then slice 1 takes columns 2 and 3.
    const unsigned order[8] = {0, 1, 4, 5, 2, 3, 6, 7};
    for (int i = 0; i < 8; i++) EXPECT_EQ((unsigned char)level[i * 4], order[i]) << i;
    // A strip of two-byte texels is refused, and so is the 3 by 1 strip after it.
    EXPECT_EQ(Gen(strip, 4, 2, UPF_RG8, IMGF_NOMIPMAP, TEXTYPE_3D).ok, 0);
    EXPECT_EQ(Gen(std::string(12, 'x'), 3, 1, UPF_RGBA8, IMGF_NOMIPMAP, TEXTYPE_3D).ok, 0);
}

TEST_F(MipTest, RoundDimensions) {
    // The first three numbers and the four limits go into sh_config, then come the sizes given and
    // the sizes expected. The texture type is read from the flags, at IMGF_TEXTYPESHIFT. Each
    // dimension is limited by itself, without keeping the proportions: 300 by 20 under a limit of
    // 64 becomes 64 by 20. Depth follows maxlayers for 2D and cube images but max3dsize for 3D
    // ones, so 9 becomes 8 there although maxlayers is 2.
    struct Case {
        const char *name;
        int npot, rounddown, clampnomip;
        unsigned flags;
        unsigned max2d, max3d, maxcube, maxlayers;
        int w, h, d, ew, eh, ed;
    } cases[] = {
        {"rounded down", 0, 1, 1, 0, 0, 0, 0, 0, 300, 200, 1, 256, 128, 1},
        {"rounded up", 0, 0, 1, 0, 0, 0, 0, 0, 300, 200, 1, 512, 256, 1},
        {"powers of two stay", 0, 1, 1, 0, 0, 0, 0, 0, 256, 1, 1, 256, 1, 1},
        {"clamp without mips keeps sizes", 0, 1, 1, IMGF_CLAMP | IMGF_NOMIPMAP, 0, 0, 0, 0, 300, 200, 1, 300, 200, 1},
        {"clamp without mips, not allowed", 0, 1, 0, IMGF_CLAMP | IMGF_NOMIPMAP, 0, 0, 0, 0, 300, 200, 1, 256, 128, 1},
        {"3D depth rounds too", 0, 0, 1, TEXTYPE_3D << IMGF_TEXTYPESHIFT, 0, 0, 0, 0, 3, 3, 3, 4, 4, 4},
        {"2D depth does not", 0, 0, 1, 0, 0, 0, 0, 0, 3, 3, 3, 4, 4, 3},
        {"2D limit", 1, 1, 1, 0, 64, 0, 0, 2, 300, 20, 5, 64, 20, 2},
        {"3D limit", 1, 1, 1, TEXTYPE_3D << IMGF_TEXTYPESHIFT, 64, 8, 0, 2, 300, 20, 9, 8, 8, 8},
        {"cube limit", 1, 1, 1, TEXTYPE_CUBE << IMGF_TEXTYPESHIFT, 4, 4, 16, 6, 300, 20, 12, 16, 16, 6},
        {"type 5 has no limits", 1, 1, 1, 5u << IMGF_TEXTYPESHIFT, 4, 4, 4, 4, 300, 20, 12, 300, 20, 12},
        {"0 means no limit", 1, 1, 1, 0, 0, 0, 0, 0, 1 << 20, 3, 1, 1 << 20, 3, 1},
        {"sizes below 1", 1, 1, 1, 0, 0, 0, 0, 0, 0, -5, 0, 1, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case sets every field, so none depends on the one before it.
        sh_config.npotallowed = c.npot, sh_config.npotrounddown = c.rounddown, sh_config.npotclampnomip = c.clampnomip;
        sh_config.max2dsize = c.max2d, sh_config.max3dsize = c.max3d, sh_config.maxcubesize = c.maxcube;
        sh_config.maxlayers = c.maxlayers;
        int w = c.w, h = c.h, d = c.d;
        // The sizes are changed in place, hence the fresh copies for each case.
        Image_RoundDimensions(&w, &h, &d, c.flags);
        EXPECT_EQ(w, c.ew);
        EXPECT_EQ(h, c.eh);
        EXPECT_EQ(d, c.ed);
    }
}

TEST_F(MipTest, Mip0ResamplesWhenTheSizeMustChange) {
    sh_config.npotallowed = 0;  // 3 rounds up to 4 and down again to 2
    std::string pixels;
    for (int i = 0; i < 9; i++) pixels += B({i * 10, 0, 0, 255});
    Mip0 r = Gen(pixels, 3, 3, UPF_RGBA8);
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(r.image->mip[0].width, 2u);
    EXPECT_EQ(r.image->mip[0].height, 2u);
    // 2 × 2 texels of 4 bytes. Only the sizes are checked here; the resampled values have tests of
    // their own below.
    EXPECT_EQ(r.image->mip[0].datasize, 16u);
    // A format that cannot be resampled keeps its size.
    r = Gen(std::string(27, 'x'), 3, 3, UPF_RGB8);
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(r.image->mip[0].width, 3u);
    EXPECT_EQ(r.image->mip[0].datasize, 27u);
}

// Resamples into a buffer that the function allocates, because the output argument is null, and
// frees it after copying. A refused format comes back as the text "null", so that it can be
// compared like any result. The texel size has to match the format, since it decides how many
// bytes are read.
std::string Resample(uploadfmt fmt, const std::string &in, int w, int h, int nw, int nh, size_t texel) {
    void *out = Image_ResampleTexture(fmt, in.data(), w, h, nullptr, nw, nh);
    if (!out) return "null";
    std::string s((const char *)out, (size_t)nw * nh * texel);
    BZ_Free(out);
    return s;
}

TEST(ImageResample, Bilinear) {
    std::string four = B({0, 0, 0, 0, 10, 10, 10, 10, 20, 20, 20, 20, 30, 30, 30, 30});
    // The step is 2 source texels, so outputs sit exactly on texels 0 and 2. The skipped ones are
    // not averaged in.
    EXPECT_EQ(Resample(UPF_RGBA8, four, 4, 1, 2, 1, 4), B({0, 0, 0, 0, 20, 20, 20, 20}));
    std::string two = B({0, 10, 20, 30, 100, 110, 120, 130});
    // The step is half a texel: positions 0, 0.5, 1 and 1.5. The last has no right neighbour to
    // blend with and repeats the final texel.
    EXPECT_EQ(Resample(UPF_RGBA8, two, 2, 1, 4, 1, 4),
              B({0, 10, 20, 30, 50, 60, 70, 80, 100, 110, 120, 130, 100, 110, 120, 130}));
    // The blend's shift rounds toward minus infinity: a quarter of the way from 10 down to 0 is 7.
    std::string down = B({10, 10, 10, 10, 0, 0, 0, 0});
    EXPECT_EQ(Resample(UPF_BGRX8, down, 2, 1, 8, 1, 4).substr(4, 4), B({7, 7, 7, 7}));
    // Vertically the same rule; rows past the last source row repeat it.
    std::string column = B({0, 0, 0, 0, 100, 100, 100, 100});
    EXPECT_EQ(Resample(UPF_LLLA8, column, 1, 2, 1, 4, 4),
              B({0, 0, 0, 0, 50, 50, 50, 50, 100, 100, 100, 100, 100, 100, 100, 100}));
    // Moving on by more than a row resamples both rows afresh.
    std::string rows;
    for (int y = 0; y < 8; y++) rows += B({y * 10, 0, 0, 0});
    // The step is 8 / 3 rows, so outputs lie at rows 0, 2.67 and 5.33. Rows hold ten times their
    // number, which gives 26.7 and 53.3, truncated to 26 and 53.
    EXPECT_EQ(Resample(UPF_RGBA8, rows, 1, 8, 1, 3, 4), B({0, 0, 0, 0, 26, 0, 0, 0, 53, 0, 0, 0}));
    // Three-byte texels and compressed blocks cannot be resampled, and the call returns null for
    // them.
    EXPECT_EQ(Resample(UPF_RGB8, "abcdef", 2, 1, 1, 1, 3), "null");
    EXPECT_EQ(Resample(UPF_BC1_RGB, std::string(8, 'x'), 4, 4, 2, 2, 4), "null");
}

TEST(ImageResample, WideImagesUseHeapLineBuffers) {
    std::string wide;
    // The red byte is the column number modulo 256, so an output texel tells which column it came
    // from.
    for (int x = 0; x < 5000; x++) wide += B({x & 0xff, 0, 0, 255});
    wide += wide;
    std::string out = Resample(UPF_RGBA8, wide, 5000, 2, 2500, 1, 4);
    ASSERT_EQ(out.size(), 10000u);
    // Halving the width puts output 100 on column 200. The next check reads the last output texel,
    // at the far end of the line buffer.
    EXPECT_EQ((unsigned char)out[4 * 100], 200);
    EXPECT_EQ((unsigned char)out[4 * 2499 + 3], 255);
}

TEST(ImageResample, Nearest) {
    // Row y reads source row y × h / new h; column x reads (x × step) >> 16.
    EXPECT_EQ(Resample(UPF_L8, B({1, 2, 3, 4, 5, 6}), 3, 2, 2, 3, 1), B({1, 2, 1, 2, 4, 5}));
    // The step is 2 / 5 of a texel: positions 0, 0.4, 0.8, 1.2 and 1.6 drop their fractions and
    // read texels 0, 0, 0, 1 and 1.
    EXPECT_EQ(Resample(UPF_P8, B({1, 2}), 2, 1, 5, 1, 1), B({1, 1, 1, 2, 2}));
    EXPECT_EQ(Resample(UPF_RGB565, U16({0x1111, 0x2222, 0x3333}), 3, 1, 2, 1, 2), U16({0x1111, 0x2222}));
    // Even float texels are picked here and not blended; the average would have been 2.5.
    EXPECT_EQ(Resample(UPF_R32_SF, F32({1, 2, 3, 4}), 2, 2, 1, 1, 4), F32({1}));
}

TEST_F(MipTest, MipChains) {
    // 5x3: 2x1 then 1x1; the odd last row and column are dropped.
    std::string level0;
    // Red rises by 8 a texel, green is constant and blue alternates, so averaging, saturated
    // values and truncation each show in a channel of their own.
    for (int i = 0; i < 15; i++) level0 += B({i * 8, 255, i % 2, 0});
    ImagePtr image = imagetest::MakeImage(UPF_RGBA8, 5, 3, {level0});
    Image_GenerateMips(image.get(), 0);
    ASSERT_EQ(image->mipcount, 3u);
    EXPECT_EQ(image->mip[1].width, 2u);
    EXPECT_EQ(image->mip[1].height, 1u);
    EXPECT_EQ(image->mip[2].width, 1u);
    // Texel (0,0) of level 1: texels 0, 1, 5, 6 -> (0 + 8 + 40 + 48) / 4; (0+1+1+0)/4 = 0.
    EXPECT_EQ(LevelBytes(image.get(), 1), B({24, 255, 0, 0, 40, 255, 0, 0}));
    EXPECT_EQ(LevelBytes(image.get(), 2), B({32, 255, 0, 0}));  // a pair: (24 + 40) / 2
    // Each generated level has its own allocation, unlike the levels of a supplied chain.
    EXPECT_EQ(image->mip[1].needfree, 1);

    ImagePtr none = imagetest::MakeImage(UPF_RGBA8, 5, 3, {level0});
    Image_GenerateMips(none.get(), IMGF_NOMIPMAP);
    EXPECT_EQ(none->mipcount, 1u);

    // Each row lists level 0 and the expected level 1, where an empty string means that no level
    // may be made. Averages of integers truncate: 30 and 41 give 35. The RGBA16 row adds 0xffff to
    // itself, so the sum needs more than 16 bits. In half floats 0x3c00 is 1 and 0x4000 is 2,
    // which gives 0x3e00, or 1.5. Index formats take the first texel, because a mean of two
    // indexes is not a mean of their colours.
    struct Case {
        const char *name;
        uploadfmt fmt;
        unsigned w, h;
        std::string in, level1;
    } cases[] = {
        {"tall pair", UPF_L8, 1, 4, B({10, 20, 30, 41}), B({15, 35})},
        {"RG8", UPF_RG8, 2, 2, B({0, 4, 1, 4, 2, 4, 4, 5}), B({1, 4})},
        {"RGBA16", UPF_RGBA16, 2, 1, U16({0xffff, 2, 0, 0, 0xffff, 3, 0, 0}), U16({0xffff, 2, 0, 0})},
        {"RGBA16_SF", UPF_RGBA16_SF, 2, 1, U16({0x3c00, 0x4000, 0, 0, 0x4000, 0x4000, 0, 0}),
         U16({0x3e00, 0x4000, 0, 0})},
        {"RGBA32_SF", UPF_RGBA32_SF, 2, 2, F32({1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 6, 0, 0, 0}), F32({3, 0, 0, 0})},
        {"P8 nearest", UPF_P8, 2, 2, B({7, 8, 9, 10}), B({7})},
        {"TRANS8_0 nearest", UPF_TRANS8_0, 4, 1, B({7, 8, 9, 10}), B({7, 9})},
        {"RGB565 has no filter", UPF_RGB565, 2, 2, std::string(8, 'x'), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ImagePtr im = imagetest::MakeImage(c.fmt, c.w, c.h, {c.in});
        Image_GenerateMips(im.get(), 0);
        // There is no level 1 to read in this case, so the loop has to move on before the
        // comparison below.
        if (c.level1.empty()) {
            EXPECT_EQ(im->mipcount, 1u);
            continue;
        }
        ASSERT_GE(im->mipcount, 2u);
        EXPECT_EQ(LevelBytes(im.get(), 1), c.level1);
    }

    ImagePtr p8 = imagetest::MakeImage(UPF_P8, 2, 2, {B({1, 2, 3, 4})});
    // This setting stops chains for palette images, and the same image is used again below once it
    // is cleared.
    sh_config.nopalettedmips = 1;
    Image_GenerateMips(p8.get(), 0);
    EXPECT_EQ(p8->mipcount, 1u);
    sh_config.nopalettedmips = 0;
    sh_config.hwmipsonly = 1;
    Image_GenerateMips(p8.get(), 0);
    EXPECT_EQ(p8->mipcount, 2u);  // palette images still get theirs
    ImagePtr rgba = imagetest::MakeImage(UPF_RGBA8, 2, 2, {std::string(16, 'x')});
    Image_GenerateMips(rgba.get(), 0);
    EXPECT_EQ(rgba->mipcount, 1u);
    // Cleared so that the layered image below is left alone because of its layers and not because
    // of this setting.
    sh_config.hwmipsonly = 0;
    // Two layers of 2x2 texels, 16 bytes each. No chain is made for more than one layer.
    ImagePtr layered = imagetest::MakeImage(UPF_RGBA8, 2, 2, {std::string(32, 'x')}, 2);
    Image_GenerateMips(layered.get(), 0);
    EXPECT_EQ(layered->mipcount, 1u);

    // The chain stops at 1x1 and at 72 levels.
    ImagePtr big = imagetest::MakeImage(UPF_R8, 1u << 20, 1, {std::string(1u << 20, 'x')});
    Image_GenerateMips(big.get(), 0);
    // Going from 2^20 down to 1 takes 20 halvings, so with level 0 there are 21 levels. The height
    // stays at 1 throughout.
    EXPECT_EQ(big->mipcount, 21u);
}

TEST(ImageFlip, MirrorsAndTransposes) {
    const std::string in = "abcdef";  // 3x2, one byte a texel
    // With swap set the columns are read out as rows: abc over def becomes ad, be, cf. With both
    // mirrors as well, the image is first turned to fed over cba and then gives fc, eb, da.
    struct Case {
        int mx, my, swap;
        std::string out;
        int w, h;
    } cases[] = {{0, 0, 0, "abcdef", 3, 2}, {1, 0, 0, "cbafed", 3, 2}, {0, 1, 0, "defabc", 3, 2},
                 {0, 0, 1, "adbecf", 2, 3}, {1, 1, 1, "fcebda", 2, 3}};
    for (const auto &c : cases) {
        // The filler does not occur in any expected text, so a texel left unwritten fails the
        // comparison.
        std::string out(6, '?');
        int w = 3, h = 2;
        // Width and height are passed by pointer because a swap exchanges them, so they are set
        // anew for each case.
        Image_FlipImage(in.data(), &out[0], &w, &h, 1, c.mx, c.my, c.swap);
        EXPECT_EQ(out, c.out) << c.mx << c.my << c.swap;
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
    EXPECT_EQ(HalfFloatBlend2(0x3c00, 0x4000), 0x3e00);
    EXPECT_EQ(HalfFloatBlend4(0x3c00, 0x3c00, 0x4000, 0x4400), 0x4000);
}

// ---- the raw-image tail of the front end

TEST_F(MipTest, RawPixelsBecomeAnImage) {
    // IMGF_NOALPHA does not turn RGBA8 into RGBX8 on this path, but it still decides the encoding
    // of a palette image with transparent texels. L8 is widened to RGBA8, and a palettized white
    // texel becomes index 254.
    struct Case {
        const char *name;
        uploadfmt fmt;
        std::string pixels;
        unsigned flags;
        uploadfmt result;
        std::string level0;
    } cases[] = {
        {"alpha found by the reader stays", UPF_RGBA8, B({1, 2, 3, 4}), IMGF_NOMIPMAP | IMGF_NOALPHA, UPF_RGBA8,
         B({1, 2, 3, 4})},
        {"RGBX8 stays", UPF_RGBX8, B({1, 2, 3, 4}), IMGF_NOMIPMAP | IMGF_NOALPHA, UPF_RGBX8, B({1, 2, 3, 4})},
        {"transparent palette index without alpha", UPF_TRANS8_255, B({255}), IMGF_NOMIPMAP | IMGF_NOALPHA, UPF_RGBX8,
         B({0, 0, 0, 0})},
        {"grey is decoded", UPF_L8, B({9}), IMGF_NOMIPMAP, UPF_RGBA8, B({9, 9, 9, 255})},
        {"palettized on request", UPF_RGBA8, B({255, 255, 255, 255}), IMGF_NOMIPMAP | IMGF_PALETTIZE, UPF_P8,
         B({254})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CaptureStdout();
        ImagePtr image(Image_LoadRawPixels(c.flags, "raw.img", Copy(c.pixels), 1, 1, c.fmt));
        EXPECT_EQ(GetCapturedStdout(), "");
        ASSERT_TRUE(image);
        EXPECT_EQ(image->encoding, c.result);
        EXPECT_EQ(LevelBytes(image.get(), 0), c.level0);
    }
    CaptureStdout();
    // Texture type 3 in the flags makes a 2D array, and without IMGF_NOMIPMAP the 4x4 image gets
    // levels of 4, 2 and 1.
    ImagePtr mipped(Image_LoadRawPixels(3u << IMGF_TEXTYPESHIFT, "raw.img", Copy(std::string(64, 'x')), 4, 4, UPF_RGBA8));
    // The shift binds tighter than the bitwise or, so 5 lands in the type bits. That type is not
    // taken over, and the image comes out as plain 2D.
    ImagePtr typed(Image_LoadRawPixels(IMGF_NOMIPMAP | 5u << IMGF_TEXTYPESHIFT, "raw.img", Copy("abcd"), 1, 1, UPF_RGBA8));
    // With no fullbright range set this texel is invisible, so level 0 cannot be made and the
    // result is a null image, without a message.
    ImagePtr failed(Image_LoadRawPixels(IMGF_NOMIPMAP, "raw.img", Copy("abcd"), 1, 1, UPF_TRANS8_FULLBRIGHT));
    EXPECT_EQ(GetCapturedStdout(), "");
    ASSERT_TRUE(mipped);
    EXPECT_EQ(mipped->type, (unsigned)TEXTYPE_2DARRAY);
    EXPECT_EQ(mipped->mipcount, 3u);
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->type, (unsigned)TEXTYPE_2D);
    EXPECT_FALSE(failed);
}

}  // namespace
