// Block decoders of the S3TC and RGTC families: BC1 (opaque and with
// transparent black), BC2 with explicit alpha, BC3 with interpolated alpha,
// and the one- and two-channel BC4 and BC5, unsigned and signed. Each writes
// one 4x4 block of RGBA8 texels, rows stride texels apart.
#include <cstring>

#include "imageint.h"

namespace {

inline unsigned int ReadLE16(const unsigned char *p) { return (unsigned int)p[0] | (unsigned int)p[1] << 8; }

// An RGB565 value widened to 8 bits a channel by bit replication.
inline void Widen565(unsigned int c, unsigned char *rgb) {
    unsigned int r = c >> 11, g = (c >> 5) & 63, b = c & 31;
    rgb[0] = (unsigned char)(r << 3 | r >> 2);
    rgb[1] = (unsigned char)(g << 2 | g >> 4);
    rgb[2] = (unsigned char)(b << 3 | b >> 2);
}

// The BC1 colour block. alpha3 is the alpha of index 3 in the three-colour
// mode; fourcolour forces the four-colour mode whatever the endpoint order,
// as BC2 and BC3 colour blocks are decoded.
void Image_Decode_S3TC_Block_Internal(const unsigned char *block, unsigned char *out, int stride,
                                      unsigned char alpha3, bool fourcolour) {
    unsigned int c0 = ReadLE16(block), c1 = ReadLE16(block + 2);
    unsigned char pal[4][4];
    Widen565(c0, pal[0]);
    Widen565(c1, pal[1]);
    pal[0][3] = pal[1][3] = pal[2][3] = 255;
    if (fourcolour || c0 > c1) {
        for (int c = 0; c < 3; c++) {
            pal[2][c] = (unsigned char)((2 * pal[0][c] + pal[1][c]) / 3);
            pal[3][c] = (unsigned char)((pal[0][c] + 2 * pal[1][c]) / 3);
        }
        pal[3][3] = 255;
    } else {
        for (int c = 0; c < 3; c++) {
            pal[2][c] = (unsigned char)((pal[0][c] + pal[1][c]) >> 1);
            pal[3][c] = 0;
        }
        pal[3][3] = alpha3;
    }
    uint32_t indices = Image_ReadLE32(block + 4);
    for (int y = 0; y < 4; y++) {
        unsigned char *row = out + (size_t)y * stride * 4;
        for (int x = 0; x < 4; x++, indices >>= 2) memcpy(row + x * 4, pal[indices & 3], 4);
    }
}

// One 8-byte single-channel block written into byte `offset` of each texel;
// signed blocks store each value as its two's-complement byte.
void Image_Decode_RGTC_Block_Internal(const unsigned char *block, unsigned char *out, int stride, int offset,
                                      bool issigned) {
    int e0 = issigned ? (int)(signed char)block[0] : block[0];
    int e1 = issigned ? (int)(signed char)block[1] : block[1];
    int val[8] = {e0, e1};
    if (e0 > e1) {
        for (int i = 1; i < 7; i++) val[i + 1] = ((7 - i) * e0 + i * e1) / 7;
    } else {
        for (int i = 1; i < 5; i++) val[i + 1] = ((5 - i) * e0 + i * e1) / 5;
        val[6] = issigned ? -128 : 0;
        val[7] = issigned ? 127 : 255;
    }
    // Sixteen 3-bit indices in bytes 2-7, texel 0 in the lowest bits.
    uint64_t indices = 0;
    for (int i = 0; i < 6; i++) indices |= (uint64_t)block[2 + i] << (8 * i);
    for (int y = 0; y < 4; y++) {
        unsigned char *row = out + (size_t)y * stride * 4 + offset;
        for (int x = 0; x < 4; x++, indices >>= 3) row[x * 4] = (unsigned char)val[indices & 7];
    }
}

// Every texel of the block (0, 0, 0, 255), the background of BC4 and BC5.
void FillOpaqueBlack(unsigned char *out, int stride) {
    static const unsigned char black[16] = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    for (int y = 0; y < 4; y++) memcpy(out + (size_t)y * stride * 4, black, 16);
}

}  // namespace

void Image_Decode_BC1_Block(const unsigned char *block, void *dest, int stride, uploadfmt /*fmt*/) {
    Image_Decode_S3TC_Block_Internal(block, (unsigned char *)dest, stride, 255, false);
}

void Image_Decode_BC1A_Block(const unsigned char *block, void *dest, int stride, uploadfmt /*fmt*/) {
    Image_Decode_S3TC_Block_Internal(block, (unsigned char *)dest, stride, 0, false);
}

void Image_Decode_BC2_Block(const unsigned char *block, void *dest, int stride, uploadfmt /*fmt*/) {
    unsigned char *out = (unsigned char *)dest;
    Image_Decode_S3TC_Block_Internal(block + 8, out, stride, 255, true);
    // Four bits of alpha a texel, row by row, the low nibble first.
    for (int y = 0; y < 4; y++) {
        unsigned char *row = out + (size_t)y * stride * 4 + 3;
        for (int x = 0; x < 4; x++) {
            unsigned int nibble = (block[y * 2 + x / 2] >> (4 * (x & 1))) & 15;
            row[x * 4] = (unsigned char)(nibble * 17);
        }
    }
}

void Image_Decode_BC3_Block(const unsigned char *block, void *dest, int stride, uploadfmt /*fmt*/) {
    unsigned char *out = (unsigned char *)dest;
    Image_Decode_S3TC_Block_Internal(block + 8, out, stride, 255, true);
    Image_Decode_RGTC_Block_Internal(block, out, stride, 3, false);
}

void Image_Decode_BC4_Block(const unsigned char *block, void *dest, int stride, uploadfmt fmt) {
    unsigned char *out = (unsigned char *)dest;
    FillOpaqueBlack(out, stride);
    Image_Decode_RGTC_Block_Internal(block, out, stride, 0, fmt == UPF_BC4_R_SNORM);
}

void Image_Decode_BC5_Block(const unsigned char *block, void *dest, int stride, uploadfmt fmt) {
    unsigned char *out = (unsigned char *)dest;
    bool issigned = fmt == UPF_BC5_RG_SNORM;
    FillOpaqueBlack(out, stride);
    Image_Decode_RGTC_Block_Internal(block, out, stride, 0, issigned);
    Image_Decode_RGTC_Block_Internal(block + 8, out, stride, 1, issigned);
}
