// The software block decoders on blocks built bit by bit from the formats'
// published layouts; each expected texel is worked out by hand from the
// format's definition (the working is in the comments).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "imageint.h"
#include "imagetools.h"
#include "texbuild.h"

namespace {

using imagetest::LE16;
using imagetest::LoadBytes;

// A block of up to 128 bits, filled little-endian field by field.
struct Bits {
    unsigned char bytes[16] = {};
    void Put(int at, int count, uint64_t value) {
        for (int i = 0; i < count; i++)
            if (value >> i & 1) bytes[(at + i) / 8] |= (unsigned char)(1 << ((at + i) % 8));
    }
    // An ASTC weight field: bit k of the value at block bit 127 - (at + k).
    void PutReversed(int at, int count, uint64_t value) {
        for (int i = 0; i < count; i++)
            if (value >> i & 1) bytes[(127 - at - i) / 8] |= (unsigned char)(1 << ((127 - at - i) % 8));
    }
    std::string str(size_t n = 16) const { return std::string((const char *)bytes, n); }
};

// An ETC block: a 64-bit word stored big-endian.
struct ETCWord {
    uint64_t w = 0;
    void Put(int low, int count, uint64_t value) { w |= (value & ((1ull << count) - 1)) << low; }
    // The 2-bit index of texel (x, y): its high bit at 16 + x*4 + y, low bit at x*4 + y.
    void Index(int x, int y, int index) {
        Put(16 + x * 4 + y, 1, index >> 1);
        Put(x * 4 + y, 1, index & 1);
    }
    std::string str() const {
        std::string s(8, '\0');
        for (int i = 0; i < 8; i++) s[i] = (char)(w >> (56 - 8 * i));
        return s;
    }
};

struct RGBA {
    int r, g, b, a;
    bool operator==(const RGBA &o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};
std::ostream &operator<<(std::ostream &os, const RGBA &c) {
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

// One 4x4 (or bw x bh) block of RGBA8 texels, decoded with a row stride
// wider than the block so that a decoder writing outside its rows shows.
struct Decoded8 {
    static const int STRIDE = 20;
    std::vector<unsigned char> texels = std::vector<unsigned char>(STRIDE * 16 * 4, 0xEE);
    RGBA at(int x, int y) const {
        const unsigned char *t = &texels[(y * STRIDE + x) * 4];
        return {t[0], t[1], t[2], t[3]};
    }
};
Decoded8 Decode8(blockdecoder_t decoder, uploadfmt fmt, const std::string &block, int bw = 4, int bh = 4) {
    Decoded8 d;
    decoder((const unsigned char *)block.data(), d.texels.data(), Decoded8::STRIDE, fmt);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < Decoded8::STRIDE; x++)
            if (x >= bw || y >= bh) {
                EXPECT_EQ(d.at(x, y), (RGBA{0xEE, 0xEE, 0xEE, 0xEE})) << "wrote " << x << "," << y;
            }
    return d;
}

struct Decoded16 {
    static const int STRIDE = 20;
    std::vector<uint16_t> texels = std::vector<uint16_t>(STRIDE * 16 * 4, 0xEEEE);
    std::vector<uint16_t> at(int x, int y) const {
        const uint16_t *t = &texels[(y * STRIDE + x) * 4];
        return {t[0], t[1], t[2], t[3]};
    }
};
Decoded16 Decode16(blockdecoder_t decoder, uploadfmt fmt, const std::string &block, int bw = 4, int bh = 4) {
    Decoded16 d;
    decoder((const unsigned char *)block.data(), d.texels.data(), Decoded16::STRIDE, fmt);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < Decoded16::STRIDE; x++)
            if (x >= bw || y >= bh) {
                EXPECT_EQ(d.at(x, y)[0], 0xEEEE) << "wrote " << x << "," << y;
            }
    return d;
}
using H4 = std::vector<uint16_t>;

// ---- BC1 to BC5

TEST(BlockDecoders, BC1ModesAndAlpha) {
    // Four-colour mode: c0 = pure red 0xF800 > c1 = pure blue 0x001F; colour 2
    // is (2·255 + 0) / 3 = 170 red, 85 blue; colour 3 is 85 red, 170 blue.
    // Indices: texel 0 -> 0, 1 -> 1, 2 -> 2, 3 -> 3, the rest 0.
    std::string four = LE16(0xF800) + LE16(0x001F) + std::string{(char)0xE4, 0, 0, 0};
    Decoded8 d = Decode8(Image_Decode_BC1_Block, UPF_BC1_RGB, four);
    EXPECT_EQ(d.at(0, 0), (RGBA{255, 0, 0, 255}));
    EXPECT_EQ(d.at(1, 0), (RGBA{0, 0, 255, 255}));
    EXPECT_EQ(d.at(2, 0), (RGBA{170, 0, 85, 255}));
    EXPECT_EQ(d.at(3, 0), (RGBA{85, 0, 170, 255}));
    EXPECT_EQ(d.at(3, 3), (RGBA{255, 0, 0, 255}));

    // Equal endpoints choose the three-colour mode: index 2 is c0 itself,
    // index 3 black, opaque for BC1 and transparent for BC1A. 0x8410 widens
    // to (132, 130, 132).
    std::string three = LE16(0x8410) + LE16(0x8410) + std::string{(char)0xE4, 0, 0, 0};
    Decoded8 opaque = Decode8(Image_Decode_BC1_Block, UPF_BC1_RGB, three);
    Decoded8 alpha = Decode8(Image_Decode_BC1A_Block, UPF_BC1_RGBA, three);
    EXPECT_EQ(opaque.at(2, 0), (RGBA{132, 130, 132, 255}));
    EXPECT_EQ(opaque.at(3, 0), (RGBA{0, 0, 0, 255}));
    EXPECT_EQ(alpha.at(2, 0), (RGBA{132, 130, 132, 255}));
    EXPECT_EQ(alpha.at(3, 0), (RGBA{0, 0, 0, 0}));
    // c0 < c1: the three-colour midpoint (c0 + c1) >> 1 of 0x001F and 0xF800.
    std::string mid = LE16(0x001F) + LE16(0xF800) + std::string{(char)0x08, 0, 0, 0};
    EXPECT_EQ(Decode8(Image_Decode_BC1_Block, UPF_BC1_RGB, mid).at(1, 0), (RGBA{127, 0, 127, 255}));
}

TEST(BlockDecoders, BC2AndBC3Alpha) {
    // BC3 with equal colour endpoints still uses four colours: index 3 is the
    // endpoint (0x8410), not black.
    std::string colour = LE16(0x8410) + LE16(0x8410) + std::string(4, (char)0xFF);
    // BC2: nibbles row by row, low nibble first: texel 0 = 0x1 (17), texel 1 = 0xF
    // (255), texel 4 (row 1) = 0x8 (136).
    std::string bc2 = std::string{(char)0xF1, 0, 0x08, 0, 0, 0, 0, 0} + colour;
    Decoded8 d2 = Decode8(Image_Decode_BC2_Block, UPF_BC2_RGBA, bc2);
    EXPECT_EQ(d2.at(0, 0), (RGBA{132, 130, 132, 17}));
    EXPECT_EQ(d2.at(1, 0), (RGBA{132, 130, 132, 255}));
    EXPECT_EQ(d2.at(0, 1), (RGBA{132, 130, 132, 136}));
    EXPECT_EQ(d2.at(2, 0).a, 0);

    // BC3 alpha: e0 = 200 > e1 = 60, eight values; index 2 = (6·200 + 60) / 7 = 180,
    // index 7 = (200 + 6·60) / 7 = 80. Texel 0 -> 2, texel 1 -> 7, texel 2 -> 1.
    Bits a;
    a.Put(0, 8, 200), a.Put(8, 8, 60);
    a.Put(16, 3, 2), a.Put(19, 3, 7), a.Put(22, 3, 1);
    Decoded8 d3 = Decode8(Image_Decode_BC3_Block, UPF_BC3_RGBA, a.str(8) + colour);
    EXPECT_EQ(d3.at(0, 0), (RGBA{132, 130, 132, 180}));
    EXPECT_EQ(d3.at(1, 0), (RGBA{132, 130, 132, 80}));
    EXPECT_EQ(d3.at(2, 0), (RGBA{132, 130, 132, 60}));
    EXPECT_EQ(d3.at(3, 3), (RGBA{132, 130, 132, 200}));
}

TEST(BlockDecoders, BC4AndBC5UnsignedAndSigned) {
    struct Case {
        const char *name;
        int e0, e1, index;
        bool issigned;
        int expect;  // the stored byte
    } cases[] = {
        // e0 <= e1: six values, then 0 and 255 (unsigned) or -128 and 127 (signed).
        {"six-value index 2", 10, 200, 2, false, (4 * 10 + 200) / 5},
        {"six-value index 6", 10, 200, 6, false, 0},
        {"six-value index 7", 10, 200, 7, false, 255},
        {"eight-value index 4", 200, 10, 4, false, (4 * 200 + 3 * 10) / 7},
        // -128 < 127 in signed order: six-value mode; index 7 stores 0x7F,
        // index 6 0x80, index 2 (4·-128 + 127) / 5 = -77 (truncated toward zero).
        {"signed six-value index 7", 0x80, 0x7F, 7, true, 0x7F},
        {"signed six-value index 6", 0x80, 0x7F, 6, true, 0x80},
        {"signed six-value index 2", 0x80, 0x7F, 2, true, 256 - 77},
        // 100 > -100 signed: eight values; index 3 = (5·100 + 2·-100) / 7 = 42.
        {"signed eight-value index 3", 100, 256 - 100, 3, true, 42},
        // Unsigned 156 (= -100 signed) > 100: eight values; index 3 = (5·100 + 2·156) / 7 = 116.
        {"unsigned order of the same bytes", 156, 100, 3, false, (5 * 156 + 2 * 100) / 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bits r;
        r.Put(0, 8, (unsigned)c.e0), r.Put(8, 8, (unsigned)c.e1);
        r.Put(16 + 3 * 5, 3, (unsigned)c.index);  // texel 5 = (1, 1)
        Decoded8 d4 = Decode8(Image_Decode_BC4_Block, c.issigned ? UPF_BC4_R_SNORM : UPF_BC4_R, r.str(8));
        EXPECT_EQ(d4.at(1, 1), (RGBA{c.expect, 0, 0, 255}));
        EXPECT_EQ(d4.at(0, 0), (RGBA{c.e0, 0, 0, 255}));
        // BC5: the same block as green, and a constant red block (e0 = e1 = 33).
        Bits red;
        red.Put(0, 8, 33), red.Put(8, 8, 33);
        Decoded8 d5 =
            Decode8(Image_Decode_BC5_Block, c.issigned ? UPF_BC5_RG_SNORM : UPF_BC5_RG, red.str(8) + r.str(8));
        EXPECT_EQ(d5.at(1, 1), (RGBA{33, c.expect, 0, 255}));
    }
}

// ---- BC6H

TEST(BlockDecoders, BC6HOneSubsetModes) {
    // Mode code 3 (10-bit endpoints, not transformed): w = (0, 0, 0),
    // x = (1023, 512, 0). Texel 0 index 0, texel 1 index 15, texel 2 index 8.
    Bits m11;
    m11.Put(0, 5, 3);
    m11.Put(35, 10, 1023), m11.Put(45, 10, 512);
    m11.Put(65, 3, 0), m11.Put(68, 4, 15), m11.Put(72, 4, 8);
    // Unsigned: 1023 is the largest code -> 0xFFFF; 512 -> (512·65536 + 32768) >> 10
    // = 32800. Texel 1 (weight 64): 0xFFFF·31 >> 6 = 0x7BFF, 32800·31 >> 6 = 0x3E0F.
    // Texel 2 (weight 34): 34·65535 >> 6 = 34815 -> ·31 >> 6 = 0x41DF;
    // 34·32800 >> 6 = 17425 -> 0x20F8.
    Decoded16 u = Decode16(Image_Decode_BC6_Block, UPF_BC6_RGB_UF, m11.str());
    EXPECT_EQ(u.at(0, 0), (H4{0, 0, 0, 0x3C00}));
    EXPECT_EQ(u.at(1, 0), (H4{0x7BFF, 0x3E0F, 0, 0x3C00}));
    EXPECT_EQ(u.at(2, 0), (H4{0x41DF, 0x20F8, 0, 0x3C00}));
    // Signed: 1023 is -1 -> magnitude (32768 + 16384) >> 9 = 96 -> -96, finished
    // -(96·31 >> 5) = -93 = 0x805D; 512 is -512, at least 2^9 - 1 -> -0x7FFF ->
    // -(0x7FFF·31 >> 5) = 0xFBFF. Texel 2: 34·-96 >> 6 = -51 -> -(51·31 >> 5) =
    // -49 = 0x8031; 34·-32767 >> 6 = -17408 -> 17408·31 >> 5 = 16864 -> 0xC1E0.
    Decoded16 s = Decode16(Image_Decode_BC6_Block, UPF_BC6_RGB_SF, m11.str());
    EXPECT_EQ(s.at(1, 0), (H4{0x805D, 0xFBFF, 0, 0x3C00}));
    EXPECT_EQ(s.at(2, 0), (H4{0x8031, 0xC1E0, 0, 0x3C00}));

    // Mode code 7 (11-bit base, 9-bit deltas): rw = 2040 (low ten bits at 5,
    // bit 10 at 44), red delta +20 wraps: (2040 + 20) & 2047 = 12. Texel 0
    // index 0, texel 1 index 15.
    Bits m12;
    m12.Put(0, 5, 7);
    m12.Put(5, 10, 2040 & 1023), m12.Put(44, 1, 1);
    m12.Put(35, 9, 20);
    m12.Put(65, 3, 0), m12.Put(68, 4, 15);
    // Unsigned: 2040 -> (2040·65536 + 32768) >> 11 = 65296 -> ·31 >> 6 = 31627
    // (0x7B8B); 12 -> 400 -> 193 (0x00C1).
    Decoded16 wu = Decode16(Image_Decode_BC6_Block, UPF_BC6_RGB_UF, m12.str());
    EXPECT_EQ(wu.at(0, 0), (H4{0x7B8B, 0, 0, 0x3C00}));
    EXPECT_EQ(wu.at(1, 0), (H4{0x00C1, 0, 0, 0x3C00}));
    // Signed: 2040 is -8 -> (8·32768 + 16384) >> 10 = 272 -> -(272·31 >> 5) = -263
    // (0x8107); 12 -> 400 -> 400·31 >> 5 = 387 (0x0183).
    Decoded16 ws = Decode16(Image_Decode_BC6_Block, UPF_BC6_RGB_SF, m12.str());
    EXPECT_EQ(ws.at(0, 0), (H4{0x8107, 0, 0, 0x3C00}));
    EXPECT_EQ(ws.at(1, 0), (H4{0x0183, 0, 0, 0x3C00}));

    // Mode code 15 (16-bit base, 4-bit deltas): rw = 0x8001, its bits 15..10
    // stored reversed after rx, bit 15 first (at 39); rx = +2 -> 0x8003. 16-bit
    // values stay as they are: 0x8001·31 >> 6 = 0x3E00, 0x8003·31 >> 6 = 0x3E01.
    Bits m14;
    m14.Put(0, 5, 15);
    m14.Put(5, 10, 1), m14.Put(39, 1, 1);
    m14.Put(35, 4, 2);
    m14.Put(68, 4, 15);  // texel 1 index 15 (texel 0 takes 65-67)
    Decoded16 w14 = Decode16(Image_Decode_BC6_Block, UPF_BC6_RGB_UF, m14.str());
    EXPECT_EQ(w14.at(0, 0), (H4{0x3E00, 0, 0, 0x3C00}));
    EXPECT_EQ(w14.at(1, 0), (H4{0x3E01, 0, 0, 0x3C00}));
}

TEST(BlockDecoders, BC6HTwoSubsetModesAndReservedCodes) {
    // Mode code 30 (6-bit endpoints, not transformed), partition 13 (rows 0-1
    // subset 0, rows 2-3 subset 1, anchor of subset 1 at texel 15): red
    // w = 0, x = 63 (at 35), y = 63 (at 65), z = 0. Index 3 at texels 0 and
    // 15 (2 bits each), 7 elsewhere.
    Bits b;
    b.Put(0, 5, 30);
    b.Put(35, 6, 63), b.Put(65, 6, 63), b.Put(77, 5, 13);
    b.Put(82, 2, 3);
    for (int i = 1; i < 15; i++) b.Put(84 + 3 * (i - 1), 3, 7);
    b.Put(126, 2, 3);
    // 63 is the largest code -> 0xFFFF. Weight 27 of index 3: 27·0xFFFF >> 6 =
    // 27647 -> ·31 >> 6 = 0x344F; 37·0xFFFF >> 6 = 37887 -> 0x47AF.
    Decoded16 d = Decode16(Image_Decode_BC6_Block, UPF_BC6_RGB_UF, b.str());
    EXPECT_EQ(d.at(0, 0), (H4{0x344F, 0, 0, 0x3C00}));
    EXPECT_EQ(d.at(3, 1), (H4{0x7BFF, 0, 0, 0x3C00}));
    EXPECT_EQ(d.at(0, 2), (H4{0, 0, 0, 0x3C00}));
    EXPECT_EQ(d.at(3, 3), (H4{0x47AF, 0, 0, 0x3C00}));

    // Mode code 0 (10-bit base, 5-bit deltas), partition 0 (columns 2-3 are
    // subset 1, anchor 15): rw = 100, rx = -1, ry = -16, rz = +15 -> 100, 99,
    // 84, 115; unquantised 6432, 6368, 5408, 7392; finished 0x0C2B, 0x0C0C,
    // 0x0A3B, 0x0DFC. Texel 1 and texel 2 index 7, the rest 0.
    Bits m1;
    m1.Put(5, 10, 100), m1.Put(35, 5, 31), m1.Put(65, 5, 16), m1.Put(71, 5, 15);
    m1.Put(82 + 2, 3, 7), m1.Put(82 + 5, 3, 7);
    Decoded16 t = Decode16(Image_Decode_BC6_Block, UPF_BC6_RGB_UF, m1.str());
    EXPECT_EQ(t.at(0, 0), (H4{0x0C2B, 0, 0, 0x3C00}));
    EXPECT_EQ(t.at(1, 0), (H4{0x0C0C, 0, 0, 0x3C00}));
    EXPECT_EQ(t.at(2, 0), (H4{0x0DFC, 0, 0, 0x3C00}));
    EXPECT_EQ(t.at(3, 0), (H4{0x0A3B, 0, 0, 0x3C00}));
    EXPECT_EQ(t.at(3, 3), (H4{0x0A3B, 0, 0, 0x3C00}));

    // The reserved codes give opaque black; alpha is always 1.0.
    for (unsigned code : {19u, 23u, 27u, 31u}) {
        Bits r;
        memset(r.bytes, 0xA5, 16);
        r.bytes[0] = (unsigned char)((r.bytes[0] & ~31) | code);
        for (uploadfmt fmt : {UPF_BC6_RGB_UF, UPF_BC6_RGB_SF}) {
            Decoded16 z = Decode16(Image_Decode_BC6_Block, fmt, r.str());
            for (int i = 0; i < 16; i++) EXPECT_EQ(z.at(i & 3, i >> 2), (H4{0, 0, 0, 0x3C00})) << code;
        }
    }
}

// ---- BC7

TEST(BlockDecoders, BC7HandMadeModes) {
    // No mode bit in byte 0: opaque black.
    Decoded8 none = Decode8(Image_Decode_BC7_Block, UPF_BC7_RGBA, std::string(16, '\0'));
    EXPECT_EQ(none.at(2, 3), (RGBA{0, 0, 0, 255}));

    // Mode 6 with all-zero weights gives its first endpoint: R0 = 85, G0 = 42,
    // B0 = 127, A0 = 64 (7 bits each), P-bit 1 -> (171, 85, 255, 129).
    Bits m6;
    m6.Put(0, 7, 0x40);
    m6.Put(7, 7, 85), m6.Put(14, 7, 3), m6.Put(21, 7, 42), m6.Put(28, 7, 100), m6.Put(35, 7, 127);
    m6.Put(42, 7, 0), m6.Put(49, 7, 64), m6.Put(56, 7, 1), m6.Put(63, 1, 1);
    Decoded8 d6 = Decode8(Image_Decode_BC7_Block, UPF_BC7_RGBA, m6.str());
    for (int i = 0; i < 16; i++) EXPECT_EQ(d6.at(i & 3, i >> 2), (RGBA{171, 85, 255, 129}));

    // Mode 4, rotation 1 (alpha and red swap), index selection 1 (colour takes
    // the 3-bit indices): R 0..31 -> 0..255, G 16 -> 132, B 31..0 -> 255..0,
    // A 0..63 -> 0..255. Texel 0: 2-bit index 1 (weight 21), 3-bit index 3
    // (weight 27): colour (27·255 + 32) >> 6 = 108, 132, (37·255 + 32) >> 6 =
    // 147; alpha (21·255 + 32) >> 6 = 84; rotated (84, 132, 147, 108).
    Bits m4;
    m4.Put(0, 5, 0x10), m4.Put(5, 2, 1), m4.Put(7, 1, 1);
    m4.Put(8, 5, 0), m4.Put(13, 5, 31), m4.Put(18, 5, 16), m4.Put(23, 5, 16), m4.Put(28, 5, 31), m4.Put(33, 5, 0);
    m4.Put(38, 6, 0), m4.Put(44, 6, 63);
    m4.Put(50, 1, 1), m4.Put(81, 2, 3);
    Decoded8 d4 = Decode8(Image_Decode_BC7_Block, UPF_BC7_RGBA, m4.str());
    EXPECT_EQ(d4.at(0, 0), (RGBA{84, 132, 147, 108}));
    EXPECT_EQ(d4.at(1, 0), (RGBA{0, 132, 255, 0}));

    // Mode 1: two subsets, 6-bit colour, one P-bit per subset; partition 13
    // (rows 2-3 are subset 1, anchor 15). Subset 0 has P-bit 1: red 20 and 40
    // become 41 and 81 (7 bits), widened to 82 and 163; green and blue 0 become
    // 1, widened to 2. Subset 1 has P-bit 0: red 63 and 0 become 253 and 0.
    // Texel 0 index 0 -> (82, 2, 2); texel 8 index 7 -> (0, 0, 0); texel 15
    // (anchor, 2 bits) index 3, weight 27: (37·253 + 32) >> 6 = 146.
    Bits m1;
    m1.Put(0, 2, 2), m1.Put(2, 6, 13);
    m1.Put(8, 6, 20), m1.Put(14, 6, 40), m1.Put(20, 6, 63), m1.Put(26, 6, 0);
    m1.Put(80, 1, 1), m1.Put(81, 1, 0);
    // indices from 82: texel 0 two bits, texels 1-14 three bits, texel 15 two bits
    m1.Put(82 + 2 + 3 * 7, 3, 7);  // texel 8
    m1.Put(126, 2, 3);             // texel 15
    Decoded8 d1 = Decode8(Image_Decode_BC7_Block, UPF_BC7_RGBA, m1.str());
    EXPECT_EQ(d1.at(0, 0), (RGBA{82, 2, 2, 255}));
    EXPECT_EQ(d1.at(0, 2), (RGBA{0, 0, 0, 255}));
    EXPECT_EQ(d1.at(3, 3), (RGBA{146, 0, 0, 255}));
    EXPECT_EQ(d1.at(2, 1), (RGBA{82, 2, 2, 255}));
}

// ---- ETC2 and EAC

// Differential mode, flip 1 (top and bottom halves): red base 20 + delta -3,
// green 0 + 3, blue 31 + 0; tables 2 {9, 29} and 5 {24, 80}.
ETCWord DifferentialBlock() {
    ETCWord e;
    e.Put(59, 5, 20), e.Put(56, 3, 5);  // -3
    e.Put(51, 5, 0), e.Put(48, 3, 3);
    e.Put(43, 5, 31), e.Put(40, 3, 0);
    e.Put(37, 3, 2), e.Put(34, 3, 5), e.Put(33, 1, 1), e.Put(32, 1, 1);
    e.Index(0, 0, 3), e.Index(3, 1, 1), e.Index(0, 2, 2), e.Index(3, 3, 1);
    return e;
}

// T mode (red overflows): R1 = 0b0001 stored as 00 at 59 and 01 at 56 with
// bits 61-63 clear and bit 58 set, so red is 0 + -3.
ETCWord TBlock() {
    ETCWord e;
    e.Put(58, 1, 1), e.Put(56, 2, 1);
    e.Put(52, 4, 0x8), e.Put(48, 4, 0xF), e.Put(44, 4, 0x4), e.Put(40, 4, 0x6), e.Put(36, 4, 0x2);
    e.Put(34, 2, 2), e.Put(33, 1, 1), e.Put(32, 1, 1);  // distance index 0b101 = 5 -> 32
    e.Index(1, 0, 1), e.Index(2, 0, 2), e.Index(3, 0, 3);
    return e;
}

// H mode (green overflows: bits 51-55 = 00001 and 48-50 = 101, 1 - 3 < 0;
// red is 9 + 3). G1 = 0110 (011 at 56, 0 at 52), B1 = 1010 (1 at 51, 010 at 47).
ETCWord HBlock(unsigned r1, unsigned r2) {
    ETCWord e;
    e.Put(59, 4, r1), e.Put(56, 3, 3), e.Put(52, 1, 0), e.Put(51, 1, 1), e.Put(50, 1, 1), e.Put(47, 3, 2);
    e.Put(43, 4, r2), e.Put(39, 4, 0xD), e.Put(35, 4, 0x4);
    e.Put(34, 1, 1), e.Put(33, 1, 1), e.Put(32, 1, 0);
    e.Index(1, 0, 1), e.Index(2, 0, 2), e.Index(3, 0, 3);
    return e;
}

// Planar mode (blue overflows: 1 + -3): O = (32, 16, 10), H = (63, 127, 0),
// V = (0, 64, 63); widened O = (130, 32, 40), H = (255, 255, 0), V = (0, 129, 255).
ETCWord PlanarBlock() {
    ETCWord e;
    e.Put(57, 6, 32), e.Put(56, 1, 0), e.Put(49, 6, 16);
    e.Put(48, 1, 0), e.Put(43, 2, 1), e.Put(42, 1, 1), e.Put(39, 3, 2);
    e.Put(34, 5, 31), e.Put(33, 1, 1), e.Put(32, 1, 1);
    e.Put(25, 7, 127), e.Put(19, 6, 0), e.Put(13, 6, 0), e.Put(6, 7, 64), e.Put(0, 6, 63);
    return e;
}

struct TexelCase {
    int x, y;
    RGBA expect;
};

TEST(BlockDecoders, ETC2ColourModes) {
    // Individual mode, flip 0 (left and right halves): base (0xAA, 0x00, 0x33)
    // and (0x55, 0xFF, 0xCC), tables 0 {2, 8} and 7 {47, 183}.
    ETCWord ind;
    ind.Put(60, 4, 0xA), ind.Put(56, 4, 0x5), ind.Put(52, 4, 0x0), ind.Put(48, 4, 0xF);
    ind.Put(44, 4, 0x3), ind.Put(40, 4, 0xC), ind.Put(37, 3, 0), ind.Put(34, 3, 7);
    ind.Index(1, 0, 1), ind.Index(0, 1, 2), ind.Index(1, 1, 3);
    ind.Index(3, 0, 3), ind.Index(2, 1, 1), ind.Index(3, 3, 2);

    struct Case {
        const char *name;
        ETCWord block;
        std::vector<TexelCase> texels;
    } cases[] = {
        {"individual", ind,
         {{0, 0, {172, 2, 53, 255}},    // +2
          {1, 0, {178, 8, 59, 255}},    // +8
          {0, 1, {168, 0, 49, 255}},    // -2, green clamped
          {1, 1, {162, 0, 43, 255}},    // -8
          {2, 0, {132, 255, 251, 255}},  // +47, green clamped
          {3, 0, {0, 72, 21, 255}},     // -183
          {2, 1, {255, 255, 255, 255}},  // +183
          {3, 3, {38, 208, 157, 255}}}},  // -47
        // Bases (165, 0, 255) and (140, 24, 255).
        {"differential",
         DifferentialBlock(),
         {{0, 0, {136, 0, 226, 255}},   // -29
          {3, 1, {194, 29, 255, 255}},  // +29
          {1, 1, {174, 9, 255, 255}},   // +9
          {0, 2, {116, 0, 231, 255}},   // -24
          {3, 3, {220, 104, 255, 255}},  // +80
          {1, 3, {164, 48, 255, 255}}}},  // +24
        // Paint colours: C1 (17, 136, 255), C2 + 32, C2 (68, 102, 34), C2 - 32.
        {"T",
         TBlock(),
         {{0, 0, {17, 136, 255, 255}}, {1, 0, {100, 134, 66, 255}}, {2, 0, {68, 102, 34, 255}},
          {3, 0, {36, 70, 2, 255}}}},
        // C1 = 0x96A >= C2 = 0x2D4: distance index 0b101 -> 32; C1 ± 32, C2 ± 32.
        {"H, first colour larger",
         HBlock(0x9, 0x2),
         {{0, 0, {185, 134, 202, 255}}, {1, 0, {121, 70, 138, 255}}, {2, 0, {66, 253, 100, 255}},
          {3, 0, {2, 189, 36, 255}}}},
        // C1 = 0x16A < C2 = 0x9D4: distance index 0b100 -> 23.
        {"H, second colour larger",
         HBlock(0x1, 0x9),
         {{0, 0, {40, 125, 193, 255}}, {1, 0, {0, 79, 147, 255}}, {2, 0, {176, 244, 91, 255}},
          {3, 0, {130, 198, 45, 255}}}},
        // (x·(H - O) + y·(V - O) + 4·O + 2) >> 2, clamped.
        {"planar",
         PlanarBlock(),
         {{0, 0, {130, 32, 40, 255}}, {3, 0, {224, 199, 10, 255}}, {0, 3, {33, 105, 201, 255}},
          {3, 3, {126, 255, 171, 255}}, {1, 2, {96, 136, 138, 255}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Decoded8 rgb = Decode8(Image_Decode_ETC2_RGB8_Block, UPF_ETC2_RGB8, c.block.str());
        // With punch-through alpha and the opaque bit set, the same texels.
        Decoded8 opaque = Decode8(Image_Decode_ETC2_RGB8A1_Block, UPF_ETC2_RGB8A1, c.block.str());
        for (const TexelCase &t : c.texels) {
            EXPECT_EQ(rgb.at(t.x, t.y), t.expect) << t.x << "," << t.y;
            if (c.block.w >> 33 & 1) {
                EXPECT_EQ(opaque.at(t.x, t.y), t.expect) << t.x << "," << t.y;
            }
        }
    }
}

TEST(BlockDecoders, ETC2PunchThroughAlpha) {
    // Opaque bit clear: index 2 is transparent black in the differential, T
    // and H modes, index 0 takes the base colour without a modifier in the
    // differential mode, and planar blocks stay opaque.
    ETCWord diff = DifferentialBlock();
    diff.w &= ~(1ull << 33);
    Decoded8 d = Decode8(Image_Decode_ETC2_RGB8A1_Block, UPF_ETC2_RGB8A1, diff.str());
    EXPECT_EQ(d.at(0, 0), (RGBA{136, 0, 226, 255}));  // index 3: -29 as before
    EXPECT_EQ(d.at(3, 1), (RGBA{194, 29, 255, 255}));  // index 1: +29
    EXPECT_EQ(d.at(1, 1), (RGBA{165, 0, 255, 255}));   // index 0: the base
    EXPECT_EQ(d.at(1, 3), (RGBA{140, 24, 255, 255}));
    EXPECT_EQ(d.at(0, 2), (RGBA{0, 0, 0, 0}));  // index 2

    ETCWord t = TBlock();
    t.w &= ~(1ull << 33);
    Decoded8 dt = Decode8(Image_Decode_ETC2_RGB8A1_Block, UPF_ETC2_RGB8A1, t.str());
    EXPECT_EQ(dt.at(1, 0), (RGBA{100, 134, 66, 255}));
    EXPECT_EQ(dt.at(2, 0), (RGBA{0, 0, 0, 0}));
    EXPECT_EQ(dt.at(3, 0), (RGBA{36, 70, 2, 255}));

    ETCWord h = HBlock(0x9, 0x2);
    h.w &= ~(1ull << 33);
    Decoded8 dh = Decode8(Image_Decode_ETC2_RGB8A1_Block, UPF_ETC2_RGB8A1, h.str());
    EXPECT_EQ(dh.at(2, 0), (RGBA{0, 0, 0, 0}));
    EXPECT_EQ(dh.at(0, 0), (RGBA{185, 134, 202, 255}));

    ETCWord p = PlanarBlock();
    p.w &= ~(1ull << 33);
    Decoded8 dp = Decode8(Image_Decode_ETC2_RGB8A1_Block, UPF_ETC2_RGB8A1, p.str());
    EXPECT_EQ(dp.at(3, 3), (RGBA{126, 255, 171, 255}));
}

// An EAC block: base, multiplier, table and the sixteen indices down the columns.
std::string EACBlock(int base, int multiplier, int table, const int (&indices)[16]) {
    uint64_t bits = 0;
    for (int i = 0; i < 16; i++) bits |= (uint64_t)indices[i] << (45 - 3 * i);
    std::string s{(char)base, (char)(multiplier << 4 | table)};
    for (int i = 0; i < 6; i++) s += (char)(bits >> (40 - 8 * i));
    return s;
}

TEST(BlockDecoders, EACChannels) {
    // Base 100, multiplier 3, row 0 {-3, -6, -9, -15, 2, 5, 8, 14}: the
    // values 91, 82, 73, 55, 106, 115, 124, 142 by index; texel (x, y) has
    // index (x·4 + y) & 7.
    const int ramp[16] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7};
    const int values[8] = {91, 82, 73, 55, 106, 115, 124, 142};
    std::string a = EACBlock(100, 3, 0, ramp);
    // Base 250 or 5 with multiplier 15, row 13 {-1, -2, -3, -10, 0, 1, 2, 9}:
    // 250 + 135 clamps to 255, 5 - 150 to 0; a multiplier of 0 gives the base.
    const int clampidx[16] = {7, 3, 4, 0};
    std::string high = EACBlock(250, 15, 13, clampidx), low = EACBlock(5, 15, 13, clampidx);
    std::string flat = EACBlock(77, 0, 5, ramp);

    Decoded8 r = Decode8(Image_Decode_EAC_R11U_Block, UPF_EAC_R11, a);
    for (int x = 0; x < 4; x++)
        for (int y = 0; y < 4; y++) EXPECT_EQ(r.at(x, y), (RGBA{values[(x * 4 + y) & 7], 0, 0, 255})) << x << y;
    Decoded8 c = Decode8(Image_Decode_EAC_R11U_Block, UPF_EAC_R11, high);
    EXPECT_EQ(c.at(0, 0).r, 255);
    EXPECT_EQ(c.at(0, 1).r, 100);
    EXPECT_EQ(c.at(0, 2).r, 250);
    EXPECT_EQ(Decode8(Image_Decode_EAC_R11U_Block, UPF_EAC_R11, low).at(0, 1).r, 0);
    EXPECT_EQ(Decode8(Image_Decode_EAC_R11U_Block, UPF_EAC_R11, flat).at(2, 3), (RGBA{77, 0, 0, 255}));

    // RG11: bytes 0-7 red, 8-15 green.
    Decoded8 rg = Decode8(Image_Decode_EAC_RG11U_Block, UPF_EAC_RG11, a + flat);
    EXPECT_EQ(rg.at(1, 2), (RGBA{values[6], 77, 0, 255}));
    // RGB8A8: bytes 0-7 alpha, 8-15 colour.
    Decoded8 rgba = Decode8(Image_Decode_ETC2_RGB8A8_Block, UPF_ETC2_RGB8A8, a + PlanarBlock().str());
    EXPECT_EQ(rgba.at(0, 0), (RGBA{130, 32, 40, values[0]}));
    EXPECT_EQ(rgba.at(3, 3), (RGBA{126, 255, 171, values[7]}));
}

// ---- ASTC

// An LDR void extent: mode bits 0x1FC, bits 10-63 set, four 16-bit constants.
std::string VoidExtent(bool hdr, unsigned r, unsigned g, unsigned b, unsigned a) {
    std::string s = {(char)0xFC, (char)(hdr ? 0xFF : 0xFD)};
    s.append(6, (char)0xFF);
    return s + LE16(r) + LE16(g) + LE16(b) + LE16(a);
}

// One partition, CEM 8 (RGB direct), a 4x4 grid of 3-bit weights (block mode
// 0x53), so that the six endpoints take 8 bits each from bit 17.
std::string LDRBlock(const int (&weights)[16]) {
    Bits b;
    b.Put(0, 11, 0x53), b.Put(13, 4, 8);
    const int ends[6] = {10, 200, 0, 255, 100, 100};  // r0 r1 g0 g1 b0 b1
    for (int i = 0; i < 6; i++) b.Put(17 + 8 * i, 8, (unsigned)ends[i]);
    for (int i = 0; i < 16; i++) b.PutReversed(3 * i, 3, (unsigned)weights[i]);
    return b.str();
}

// Two partitions (index given) of a 4x3 grid of 3-bit weights (block mode
// 0x33), all weights 0: partition 0 CEM 8 with 5-bit endpoints r0 8, g0 16,
// b0 24 (widened 66, 132, 198) and 31 for the others; partition 1 CEM 11
// (HDR). Endpoint modes per partition: field 3 at bit 23 and the two extra
// bits (0b11, mode 3 of class 2) below the weights at 90.
std::string HDRPartitionBlock(unsigned partindex) {
    Bits b;
    b.Put(0, 11, 0x33), b.Put(11, 2, 1), b.Put(13, 10, partindex), b.Put(23, 6, 3), b.Put(90, 2, 3);
    const int ends[12] = {8, 31, 16, 31, 24, 31, 31, 31, 31, 31, 31, 31};
    for (int i = 0; i < 12; i++) b.Put(29 + 5 * i, 5, (unsigned)ends[i]);
    return b.str();
}

TEST(BlockDecoders, ASTCVoidExtents) {
    std::string ldr = VoidExtent(false, 0xFFFF, 0x8000, 0x0000, 0xFFFF);
    Decoded8 d = Decode8(Image_Decode_ASTC_LDR_U8_Block, UPF_ASTC_6X5_LDR, ldr, 6, 5);
    Decoded16 h = Decode16(Image_Decode_ASTC_HDR_HF_Block, UPF_ASTC_6X5_HDR, ldr, 6, 5);
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 6; x++) {
            EXPECT_EQ(d.at(x, y), (RGBA{255, 128, 0, 255}));
            // 1.0, 32768/65535 (0.50001, truncated to the half 0.5), 0, 1.0.
            EXPECT_EQ(h.at(x, y), (H4{0x3C00, 0x3800, 0, 0x3C00}));
        }
    std::string hdr = VoidExtent(true, 0x4000, 0x3C00, 0x0000, 0x3800);
    Decoded8 dl = Decode8(Image_Decode_ASTC_LDR_U8_Block, UPF_ASTC_4X4_LDR, hdr);
    Decoded16 dh = Decode16(Image_Decode_ASTC_HDR_HF_Block, UPF_ASTC_4X4_HDR, hdr);
    EXPECT_EQ(dl.at(3, 3), (RGBA{255, 0, 255, 255}));
    EXPECT_EQ(dh.at(3, 3), (H4{0x4000, 0x3C00, 0, 0x3800}));
}

TEST(BlockDecoders, ASTCEightBitInterpolation) {
    // Endpoints (10, 0, 100, 255) and (200, 255, 100, 255). Weight codes 4, 7,
    // 2 unquantise to 37, 64, 18; each channel is ((64 - w)·e0 + w·e1) >> 6 on
    // the 8-bit values: (27·10 + 37·200) >> 6 = 119, 37·255 >> 6 = 147;
    // (46·10 + 18·200) >> 6 = 63, 18·255 >> 6 = 71.
    const int weights[16] = {4, 7, 2};
    std::string block = LDRBlock(weights);
    for (uploadfmt fmt : {UPF_ASTC_4X4_LDR, UPF_ASTC_4X4_SRGB}) {
        Decoded8 d = Decode8(Image_Decode_ASTC_LDR_U8_Block, fmt, block);
        EXPECT_EQ(d.at(0, 0), (RGBA{119, 147, 100, 255}));
        EXPECT_EQ(d.at(1, 0), (RGBA{200, 255, 100, 255}));
        EXPECT_EQ(d.at(2, 0), (RGBA{63, 71, 100, 255}));
        EXPECT_EQ(d.at(3, 3), (RGBA{10, 0, 100, 255}));
    }
    // The HDR decoder widens to 16 bits (v·257) and converts v / 65535 with a
    // truncated mantissa: 2570 -> 0.0392157 = 2^-5·1.2549 (0x2905), 25700 ->
    // 2^-2·1.5686 (0x3646), 51400 -> 2^-1·1.5686 (0x3A46).
    Decoded16 h = Decode16(Image_Decode_ASTC_HDR_HF_Block, UPF_ASTC_4X4_HDR, block);
    EXPECT_EQ(h.at(3, 3), (H4{0x2905, 0, 0x3646, 0x3C00}));
    EXPECT_EQ(h.at(1, 0), (H4{0x3A46, 0x3C00, 0x3646, 0x3C00}));
}

TEST(BlockDecoders, ASTCBlocksThatAreNotLDRShowMagenta) {
    struct Case {
        const char *name;
        unsigned mode, partitionbits;
    } cases[] = {
        {"dual plane with four partitions", 0x453, 3},
        {"grid 12 wide in a 4x4 block", 0x004, 0},
        {"reserved block mode", 0x000, 0},
        {"reserved block mode 0x1C0 pattern", 0x1C0 | 0x100 | 0x04, 0},
        // 4x2 grid of 2-bit weights: 16 weight bits, fewer than 24.
        {"too few weight bits", 0x002, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bits b;
        b.Put(0, 11, c.mode), b.Put(11, 2, c.partitionbits), b.Put(13, 4, 8);
        Decoded8 d = Decode8(Image_Decode_ASTC_LDR_U8_Block, UPF_ASTC_4X4_LDR, b.str());
        Decoded16 h = Decode16(Image_Decode_ASTC_HDR_HF_Block, UPF_ASTC_4X4_HDR, b.str());
        for (int i = 0; i < 16; i++) {
            EXPECT_EQ(d.at(i & 3, i >> 2), (RGBA{255, 0, 255, 255}));
            EXPECT_EQ(h.at(i & 3, i >> 2), (H4{0x3C00, 0, 0x3C00, 0x3C00}));
        }
        EXPECT_EQ(ASTC_BlocksAreHDR(b.bytes, 16, 4, 4, 1), 0);
    }
}

TEST(BlockDecoders, ASTCBlocksAreHDRScansInOrder) {
    const int zero[16] = {};
    std::string ldr = LDRBlock(zero), hdr = HDRPartitionBlock(5);
    std::string ldrvoid = VoidExtent(false, 1, 2, 3, 4), hdrvoid = VoidExtent(true, 1, 2, 3, 4);
    std::string invalid(16, '\0');
    struct Case {
        const char *name;
        std::string blocks;
        int expect;
    } cases[] = {
        {"LDR blocks", ldr + ldr, 0},
        {"an HDR endpoint mode", ldr + hdr, 1},
        {"an HDR void extent", hdrvoid, 1},
        {"an LDR void extent ends the scan", ldrvoid + hdr, 0},
        {"an invalid block is skipped", invalid + hdr, 1},
        {"nothing", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ASTC_BlocksAreHDR((const unsigned char *)c.blocks.data(), c.blocks.size(), 4, 4, 1), c.expect);
        // The .astc reader labels the image by the answer, and the front end decodes it.
        std::string file = imagetest::BuildASTC(4, 4, 4, 4 * (unsigned)(c.blocks.size() / 16), 1, c.blocks);
        if (c.blocks.empty()) continue;
        imagetest::Loaded l = LoadBytes(file, IMGF_NOMIPMAP, "a.astc");
        ASSERT_TRUE(l.image);
        EXPECT_EQ(l.out, "");
        EXPECT_EQ(l.image->encoding, c.expect ? UPF_RGBA16_SF : UPF_RGBA8);
    }
}

TEST(BlockDecoders, ASTCHDREndpointsInTheLDRDecoder) {
    // Only the texels of the HDR partition are magenta; the others keep
    // endpoint 0 of partition 0 (every weight is 0).
    std::string block = HDRPartitionBlock(5);
    Decoded8 d = Decode8(Image_Decode_ASTC_LDR_U8_Block, UPF_ASTC_4X4_LDR, block);
    int magenta = 0, colour = 0;
    for (int i = 0; i < 16; i++) {
        RGBA t = d.at(i & 3, i >> 2);
        if (t == (RGBA{255, 0, 255, 255}))
            magenta++;
        else if (t == (RGBA{66, 132, 198, 255}))
            colour++;
        else
            ADD_FAILURE() << t;
    }
    EXPECT_GT(magenta, 0);
    EXPECT_GT(colour, 0);
    // The HDR decoder gives those texels the LDR colour as half floats:
    // 66·257 / 65535 = 0.2588 (0x3424), and HDR values elsewhere.
    Decoded16 h = Decode16(Image_Decode_ASTC_HDR_HF_Block, UPF_ASTC_4X4_HDR, block);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(d.at(i & 3, i >> 2).r == 66, h.at(i & 3, i >> 2)[0] == 0x3424) << i;
}

}  // namespace
