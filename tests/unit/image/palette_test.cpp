// The global palette, its 32-bit tables, the capability record that its
// set-up fills, a palette file in place of the built-in one, and the
// nearest-colour search.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "imageint.h"
#include "testutil.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Runs the set-up with the given palette file (or none) and returns what it printed.
std::string SetupWith(const char *file) {
    palette = file;
    CaptureStdout();
    PixKit_SetupPalette();
    palette = nullptr;
    return GetCapturedStdout();
}

class PaletteTest : public testing::Test {
protected:
    void TearDown() override {
        SetupWith(nullptr);
        memset(cust_pal, 0, sizeof(cust_pal));
    }
};

TEST_F(PaletteTest, BuiltInPaletteAndItsTables) {
    std::string out = SetupWith(nullptr);
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), "using built-in Quake palette for files using palette.lmp\n");
    EXPECT_EQ(host_basepal, default_quakepal);
    const unsigned char telling[][4] = {{0, 0, 0, 0}, {1, 15, 15, 15}, {15, 235, 235, 235}, {254, 255, 255, 255},
                                        {255, 159, 91, 83}};
    for (const auto &row : telling) {
        EXPECT_EQ(default_quakepal[row[0] * 3], row[1]);
        EXPECT_EQ(default_quakepal[row[0] * 3 + 1], row[2]);
        EXPECT_EQ(default_quakepal[row[0] * 3 + 2], row[3]);
    }
    unsigned char bytes[4];
    memcpy(bytes, &d_8to24rgbtable[255], 4);
    EXPECT_EQ(std::string((char *)bytes, 4), std::string("\x9f\x5b\x53\xff", 4));
    memcpy(bytes, &d_8to24bgrtable[255], 4);
    EXPECT_EQ(std::string((char *)bytes, 4), std::string("\x53\x5b\x9f\xff", 4));
}

TEST_F(PaletteTest, SetupFillsTheCapabilityRecord) {
    memset(&sh_config, 0, sizeof(sh_config));
    SetupWith(nullptr);
    EXPECT_EQ(sh_config.max2dsize, 0x80000000u);
    EXPECT_EQ(sh_config.max3dsize, 0x80000000u);
    EXPECT_EQ(sh_config.maxlayers, 0x80000000u);
    EXPECT_EQ(sh_config.maxcubesize, 8192u);
    EXPECT_EQ(sh_config.npotallowed, 1);
    EXPECT_EQ(sh_config.npotclampnomip, 1);
    EXPECT_EQ(sh_config.unalignedblocks, 1);
    EXPECT_EQ(sh_config.npotrounddown, 1);
    EXPECT_EQ(sh_config.nopalettedmips, 0);
    EXPECT_EQ(sh_config.hwmipsonly, 0);
    for (unsigned int f = 0; f < UPF_MAX; f++) EXPECT_EQ(sh_config.fmtsupported[f], 0);
    EXPECT_EQ(vid.flags, 0u);
    EXPECT_EQ(vid.fullbrights, 0);
}

TEST_F(PaletteTest, PaletteFileReplacesTheBuiltInOne) {
    ketltest::TempDir dir;
    std::string pal(768, '\0');
    for (int i = 0; i < 768; i++) pal[i] = (char)(255 - i % 256);
    dir.write("palette.lmp", pal);
    std::string out = SetupWith(dir.file("palette.lmp").c_str());
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), "using user-specified palette for files using palette.lmp\n");
    EXPECT_EQ(host_basepal, cust_pal);
    EXPECT_EQ(d_8to24rgbtable[0], 0xff + (0xfeu << 8) + (0xfdu << 16) + (0xffu << 24));

    // A short file leaves the rest of the buffer as it was.
    dir.write("short.lmp", std::string(6, '\x10'));
    SetupWith(dir.file("short.lmp").c_str());
    EXPECT_EQ(cust_pal[5], 0x10);
    EXPECT_EQ(cust_pal[6], (unsigned char)pal[6]);

    out = SetupWith(dir.file("missing.lmp").c_str());
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), "cannot find palette file " + dir.file("missing.lmp") + "\n");
    EXPECT_EQ(host_basepal, default_quakepal);
}

struct NearestCase {
    int first, last, r, g, b, expected;
};

TEST_F(PaletteTest, NearestIndexInTheBuiltInPalette) {
    SetupWith(nullptr);
    const NearestCase cases[] = {
        {0, 256, 255, 255, 255, 254},  // the first exact white
        {1, 256, 0, 0, 0, 48},         // the next exact black after index 0
        {0, 256, 255, 0, 0, 251},
        {0, 256, 0, 0, 0, 0},
        {5, 5, 1, 2, 3, 0},            // an empty range gives 0
        {0, 256, 159, 91, 83, 255},
        {0, 255, 255, 255, 255, 254},
    };
    for (const NearestCase &c : cases)
        EXPECT_EQ(GetPaletteIndexRange(c.first, c.last, c.r, c.g, c.b), c.expected)
            << c.first << " " << c.last << " " << c.r << "," << c.g << "," << c.b;
    EXPECT_LT(GetPaletteIndexNoFB(255, 0, 0), 224);
}

TEST_F(PaletteTest, NearestIndexTiesGoToTheLowestIndex) {
    // A palette of far-away magenta with a few greys.
    std::string pal;
    for (int i = 0; i < 256; i++) pal += std::string("\xc8\x00\xc8", 3);
    auto set = [&pal](int i, int v) { pal[i * 3] = pal[i * 3 + 1] = pal[i * 3 + 2] = (char)v; };
    set(3, 10), set(4, 30), set(5, 20), set(6, 20), set(200, 15);
    ketltest::TempDir dir;
    dir.write("grey.lmp", pal);
    SetupWith(dir.file("grey.lmp").c_str());
    const NearestCase cases[] = {
        {0, 256, 20, 20, 20, 5},    // the first of two exact entries
        {0, 256, 25, 25, 25, 4},    // 4 (30) and 5 (20) are equally near: the lower index
        {0, 256, 15, 15, 15, 200},  // exact beats near
        {0, 200, 15, 15, 15, 3},    // 3 (10) and 5 (20) tie once 200 is out of the range
        {6, 7, 0, 0, 0, 6},
    };
    for (const NearestCase &c : cases)
        EXPECT_EQ(GetPaletteIndexRange(c.first, c.last, c.r, c.g, c.b), c.expected)
            << c.first << " " << c.last << " " << c.r;
}

}  // namespace
