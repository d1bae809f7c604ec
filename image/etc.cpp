// Block decoders of the ETC family: ETC2 colour blocks (the ETC1 individual
// and differential modes, and the T, H and planar modes that a differential
// overflow selects), punch-through alpha, EAC alpha and the EAC R11 and RG11
// channels (decoded with the 8-bit alpha formula into 8-bit channels). ETC1
// blocks decode as ETC2 RGB8. Blocks are big-endian 64-bit words.
#include <cstring>

#include "imageint.h"

namespace {

// Modifier pairs of the individual and differential modes.
const int etcmodifiers[8][2] = {{2, 8}, {5, 17}, {9, 29}, {13, 42}, {18, 60}, {24, 80}, {33, 106}, {47, 183}};
// Paint-colour distances of the T and H modes.
const int etcdistances[8] = {3, 6, 11, 16, 23, 32, 41, 64};
// EAC modifier rows.
const int eacmodifiers[16][8] = {
    {-3, -6, -9, -15, 2, 5, 8, 14}, {-3, -7, -10, -13, 2, 6, 9, 12}, {-2, -5, -8, -13, 1, 4, 7, 12},
    {-2, -4, -6, -13, 1, 3, 5, 12}, {-3, -6, -8, -12, 2, 5, 7, 11}, {-3, -7, -9, -11, 2, 6, 8, 10},
    {-4, -7, -8, -11, 3, 6, 7, 10}, {-3, -5, -8, -11, 2, 4, 7, 10}, {-2, -6, -8, -10, 1, 5, 7, 9},
    {-2, -5, -8, -10, 1, 4, 7, 9},  {-2, -4, -8, -10, 1, 3, 7, 9},  {-2, -5, -7, -10, 1, 4, 6, 9},
    {-3, -4, -7, -10, 2, 3, 6, 9},  {-1, -2, -3, -10, 0, 1, 2, 9},  {-4, -6, -8, -9, 3, 5, 7, 8},
    {-3, -5, -7, -9, 2, 4, 6, 8},
};

inline uint64_t ReadBE64(const unsigned char *p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v = v << 8 | p[i];
    return v;
}
inline unsigned int Bits(uint64_t v, int low, int count) { return (unsigned int)(v >> low) & ((1u << count) - 1); }
inline unsigned char Clamp255(int v) { return (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v); }
inline int Widen4(unsigned int v) { return (int)(v << 4 | v); }
inline int Widen5(unsigned int v) { return (int)(v << 3 | v >> 2); }
inline int Widen6(unsigned int v) { return (int)(v << 2 | v >> 4); }
inline int Widen7(unsigned int v) { return (int)(v << 1 | v >> 6); }

inline unsigned char *Texel(unsigned char *out, int stride, int x, int y) {
    return out + ((size_t)y * stride + x) * 4;
}
// The 2-bit index of texel (x, y): the indices run down the columns, the
// most significant bits in the upper half of the low word.
inline unsigned int PixelIndex(uint64_t word, int x, int y) {
    int i = x * 4 + y;
    return ((unsigned int)(word >> (16 + i)) & 1) << 1 | ((unsigned int)(word >> i) & 1);
}

// The T and H modes: four paint colours, indexed directly. With punch-through
// alpha and the opaque bit clear, index 2 is transparent black.
void Image_Decode_ETC2_Block_TH_Internal(uint64_t word, unsigned char *out, int stride, bool hmode,
                                         bool punchthrough) {
    int c1[3], c2[3], paint[4][3];
    int d;
    if (!hmode) {
        c1[0] = Widen4(Bits(word, 59, 2) << 2 | Bits(word, 56, 2));
        c1[1] = Widen4(Bits(word, 52, 4));
        c1[2] = Widen4(Bits(word, 48, 4));
        c2[0] = Widen4(Bits(word, 44, 4));
        c2[1] = Widen4(Bits(word, 40, 4));
        c2[2] = Widen4(Bits(word, 36, 4));
        d = etcdistances[Bits(word, 34, 2) << 1 | Bits(word, 32, 1)];
        for (int c = 0; c < 3; c++) {
            paint[0][c] = c1[c];
            paint[1][c] = c2[c] + d;
            paint[2][c] = c2[c];
            paint[3][c] = c2[c] - d;
        }
    } else {
        unsigned int r1 = Bits(word, 59, 4), g1 = Bits(word, 56, 3) << 1 | Bits(word, 52, 1),
                     b1 = Bits(word, 51, 1) << 3 | Bits(word, 47, 3);
        unsigned int r2 = Bits(word, 43, 4), g2 = Bits(word, 39, 4), b2 = Bits(word, 35, 4);
        // The lowest bit of the distance index is the order of the two base colours.
        unsigned int order = (r1 << 8 | g1 << 4 | b1) >= (r2 << 8 | g2 << 4 | b2) ? 1 : 0;
        d = etcdistances[Bits(word, 34, 1) << 2 | Bits(word, 32, 1) << 1 | order];
        c1[0] = Widen4(r1), c1[1] = Widen4(g1), c1[2] = Widen4(b1);
        c2[0] = Widen4(r2), c2[1] = Widen4(g2), c2[2] = Widen4(b2);
        for (int c = 0; c < 3; c++) {
            paint[0][c] = c1[c] + d;
            paint[1][c] = c1[c] - d;
            paint[2][c] = c2[c] + d;
            paint[3][c] = c2[c] - d;
        }
    }
    unsigned char colours[4][4];
    for (int i = 0; i < 4; i++) {
        for (int c = 0; c < 3; c++) colours[i][c] = Clamp255(paint[i][c]);
        colours[i][3] = 255;
    }
    if (punchthrough) memset(colours[2], 0, 4);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) memcpy(Texel(out, stride, x, y), colours[PixelIndex(word, x, y)], 4);
}

// One ETC2 colour block. alphamode: with punch-through alpha the
// differential bit is the opaque bit, and the individual mode does not exist.
void Image_Decode_ETC2_Block_Internal(const unsigned char *block, unsigned char *out, int stride, bool alphamode) {
    uint64_t word = ReadBE64(block);
    bool diff = Bits(word, 33, 1) != 0;
    bool punchthrough = alphamode && !diff;
    int base[2][3];
    if (diff || alphamode) {
        int overflow = -1;  // the first channel whose second base colour leaves 0..31
        for (int c = 0; c < 3; c++) {
            int b = (int)Bits(word, 59 - 8 * c, 5);
            int delta = (int)Bits(word, 56 - 8 * c, 3);
            if (delta >= 4) delta -= 8;
            int second = b + delta;
            if (overflow < 0 && (second < 0 || second > 31)) overflow = c;
            base[0][c] = Widen5((unsigned)b);
            base[1][c] = Widen5((unsigned)(second & 31));
        }
        if (overflow == 0 || overflow == 1) {
            Image_Decode_ETC2_Block_TH_Internal(word, out, stride, overflow == 1, punchthrough);
            return;
        }
        if (overflow == 2) {
            // Planar: a colour at the origin and at the right and bottom edges.
            int o[3], h[3], v[3];
            o[0] = Widen6(Bits(word, 57, 6));
            o[1] = Widen7(Bits(word, 56, 1) << 6 | Bits(word, 49, 6));
            o[2] = Widen6(Bits(word, 48, 1) << 5 | Bits(word, 43, 2) << 3 | Bits(word, 39, 3));
            h[0] = Widen6(Bits(word, 34, 5) << 1 | Bits(word, 32, 1));
            h[1] = Widen7(Bits(word, 25, 7));
            h[2] = Widen6(Bits(word, 19, 6));
            v[0] = Widen6(Bits(word, 13, 6));
            v[1] = Widen7(Bits(word, 6, 7));
            v[2] = Widen6(Bits(word, 0, 6));
            for (int y = 0; y < 4; y++)
                for (int x = 0; x < 4; x++) {
                    unsigned char *t = Texel(out, stride, x, y);
                    for (int c = 0; c < 3; c++)
                        t[c] = Clamp255((x * (h[c] - o[c]) + y * (v[c] - o[c]) + 4 * o[c] + 2) >> 2);
                    t[3] = 255;
                }
            return;
        }
    } else {
        for (int c = 0; c < 3; c++) {
            base[0][c] = Widen4(Bits(word, 60 - 8 * c, 4));
            base[1][c] = Widen4(Bits(word, 56 - 8 * c, 4));
        }
    }

    // The four colours of each half-block, by pixel index: +a, +b, -a, -b.
    unsigned char colours[2][4][4];
    for (int sub = 0; sub < 2; sub++) {
        const int *table = etcmodifiers[Bits(word, sub ? 34 : 37, 3)];
        for (int index = 0; index < 4; index++) {
            int modifier = (index & 2 ? -1 : 1) * table[index & 1];
            if (punchthrough && index == 0) modifier = 0;
            for (int c = 0; c < 3; c++) colours[sub][index][c] = Clamp255(base[sub][c] + modifier);
            colours[sub][index][3] = 255;
        }
        if (punchthrough) memset(colours[sub][2], 0, 4);
    }
    bool flip = Bits(word, 32, 1) != 0;
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            memcpy(Texel(out, stride, x, y), colours[flip ? y >> 1 : x >> 1][PixelIndex(word, x, y)], 4);
}

// One 8-byte EAC block into byte `offset` of each texel: base plus modifier
// times multiplier, clamped to 0..255.
void Image_Decode_EAC8U_Block_Internal(const unsigned char *block, unsigned char *out, int stride, int offset) {
    int base = block[0], multiplier = block[1] >> 4;
    const int *modifiers = eacmodifiers[block[1] & 15];
    uint64_t indices = 0;
    for (int i = 2; i < 8; i++) indices = indices << 8 | block[i];
    for (int i = 0; i < 16; i++) {
        int x = i >> 2, y = i & 3;  // down the columns, the first index in the top bits
        int index = (int)(indices >> (45 - 3 * i)) & 7;
        Texel(out, stride, x, y)[offset] = Clamp255(base + modifiers[index] * multiplier);
    }
}

void FillOpaqueBlack(unsigned char *out, int stride) {
    static const unsigned char black[16] = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    for (int y = 0; y < 4; y++) memcpy(out + (size_t)y * stride * 4, black, 16);
}

}  // namespace

void Image_Decode_ETC2_RGB8_Block(const unsigned char *block, void *dest, int stride, uploadfmt /*fmt*/) {
    Image_Decode_ETC2_Block_Internal(block, (unsigned char *)dest, stride, false);
}

void Image_Decode_ETC2_RGB8A1_Block(const unsigned char *block, void *dest, int stride, uploadfmt /*fmt*/) {
    Image_Decode_ETC2_Block_Internal(block, (unsigned char *)dest, stride, true);
}

void Image_Decode_ETC2_RGB8A8_Block(const unsigned char *block, void *dest, int stride, uploadfmt /*fmt*/) {
    unsigned char *out = (unsigned char *)dest;
    Image_Decode_ETC2_Block_Internal(block + 8, out, stride, false);
    Image_Decode_EAC8U_Block_Internal(block, out, stride, 3);
}

void Image_Decode_EAC_R11U_Block(const unsigned char *block, void *dest, int stride, uploadfmt /*fmt*/) {
    unsigned char *out = (unsigned char *)dest;
    FillOpaqueBlack(out, stride);
    Image_Decode_EAC8U_Block_Internal(block, out, stride, 0);
}

void Image_Decode_EAC_RG11U_Block(const unsigned char *block, void *dest, int stride, uploadfmt /*fmt*/) {
    unsigned char *out = (unsigned char *)dest;
    FillOpaqueBlack(out, stride);
    Image_Decode_EAC8U_Block_Internal(block, out, stride, 0);
    Image_Decode_EAC8U_Block_Internal(block + 8, out, stride, 1);
}
