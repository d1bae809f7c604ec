// The pixel-format catalogue: name, block size and alpha of every uploadfmt
// code, and the record release that every loader's caller uses.
#include "imageint.h"

namespace {

// Sizes are per block, not per pixel: BC1 has 8 bytes for 4x4 pixels. A byte count of 0 marks a
// format whose data cannot be measured in blocks, and size calculations then give 0.
struct formatinfo {
    const char *name;
    unsigned char bytes, width, height;  // bytes per block and block size
    unsigned char alpha;
};

// One row per code, in code order; block depth is 1 for every code.
const formatinfo formats[UPF_MAX] = {
    {"INVALID", 0, 1, 1, 0},
    {"RGBA8", 4, 1, 1, 1},
    {"RGBX8", 4, 1, 1, 0},
    {"BGRA8", 4, 1, 1, 1},
    {"BGRX8", 4, 1, 1, 0},
    {"RGBA8_SRGB", 4, 1, 1, 1},
    {"RGBX8_SRGB", 4, 1, 1, 0},
    {"BGRA8_SRGB", 4, 1, 1, 1},
    {"BGRX8_SRGB", 4, 1, 1, 0},
    {"RGB8", 3, 1, 1, 0},
    {"BGR8", 3, 1, 1, 0},
    {"RGB8_SRGB", 3, 1, 1, 0},
    {"BGR8_SRGB", 3, 1, 1, 0},
    {"L8", 1, 1, 1, 0},
    {"L8A8", 2, 1, 1, 1},
    {"L8_SRGB", 1, 1, 1, 0},
    {"L8A8_SRGB", 2, 1, 1, 1},
    {"P8", 1, 1, 1, 0},
    {"R8", 1, 1, 1, 0},
    {"RG8", 2, 1, 1, 0},
    {"R8_SNORM", 1, 1, 1, 0},
    {"RG8_SNORM", 2, 1, 1, 0},
    {"R16", 2, 1, 1, 0},
    {"RGBA16", 8, 1, 1, 1},
    {"R16_SF", 2, 1, 1, 0},
    {"R32_SF", 4, 1, 1, 0},
    {"RGB32_SF", 12, 1, 1, 0},
    {"RGBA16_SF", 8, 1, 1, 1},
    {"RGBA32_SF", 16, 1, 1, 1},
    {"A2BGR10", 4, 1, 1, 1},
    {"B10G11R11_UF", 4, 1, 1, 0},
    {"RGB565", 2, 1, 1, 0},
    {"RGBA4444", 2, 1, 1, 1},
    {"ARGB4444", 2, 1, 1, 1},
    {"RGBA5551", 2, 1, 1, 1},
    {"ARGB1555", 2, 1, 1, 1},
    {"E5BGR9_UF", 4, 1, 1, 0},
    {"BC1_RGB", 8, 4, 4, 0},
    {"BC1_RGB_SRGB", 8, 4, 4, 0},
    {"BC1_RGBA", 8, 4, 4, 1},
    {"BC1_RGBA_SRGB", 8, 4, 4, 1},
    {"BC2_RGBA", 16, 4, 4, 1},
    {"BC2_RGBA_SRGB", 16, 4, 4, 1},
    {"BC3_RGBA", 16, 4, 4, 1},
    {"BC3_RGBA_SRGB", 16, 4, 4, 1},
    {"BC4_R", 8, 4, 4, 0},
    {"BC4_R_SNORM", 8, 4, 4, 0},
    {"BC5_RG", 16, 4, 4, 0},
    {"BC5_RG_SNORM", 16, 4, 4, 0},
    {"BC6_RGB_UF", 16, 4, 4, 0},
    {"BC6_RGB_SF", 16, 4, 4, 0},
    {"BC7_RGBA", 16, 4, 4, 1},
    {"BC7_RGBA_SRGB", 16, 4, 4, 1},
    {"ETC1_RGB8", 8, 4, 4, 0},
    {"ETC2_RGB8", 8, 4, 4, 0},
    {"ETC2_RGB8A1", 8, 4, 4, 1},
    {"ETC2_RGB8A8", 16, 4, 4, 1},
    {"ETC2_RGB8_SRGB", 8, 4, 4, 0},
    {"ETC2_RGB8A1_SRGB", 8, 4, 4, 1},
    {"ETC2_RGB8A8_SRGB", 16, 4, 4, 1},
    {"EAC_R11", 8, 4, 4, 0},
    {"EAC_R11_SNORM", 8, 4, 4, 0},
    {"EAC_RG11", 16, 4, 4, 0},
    {"EAC_RG11_SNORM", 16, 4, 4, 0},
    {"ASTC_4X4_LDR", 16, 4, 4, 1},
    {"ASTC_5X4_LDR", 16, 5, 4, 1},
    {"ASTC_5X5_LDR", 16, 5, 5, 1},
    {"ASTC_6X5_LDR", 16, 6, 5, 1},
    {"ASTC_6X6_LDR", 16, 6, 6, 1},
    {"ASTC_8X5_LDR", 16, 8, 5, 1},
    {"ASTC_8X6_LDR", 16, 8, 6, 1},
    {"ASTC_10X5_LDR", 16, 10, 5, 1},
    {"ASTC_10X6_LDR", 16, 10, 6, 1},
    {"ASTC_8X8_LDR", 16, 8, 8, 1},
    {"ASTC_10X8_LDR", 16, 10, 8, 1},
    {"ASTC_10X10_LDR", 16, 10, 10, 1},
    {"ASTC_12X10_LDR", 16, 12, 10, 1},
    {"ASTC_12X12_LDR", 16, 12, 12, 1},
    {"ASTC_4X4_SRGB", 16, 4, 4, 1},
    {"ASTC_5X4_SRGB", 16, 5, 4, 1},
    {"ASTC_5X5_SRGB", 16, 5, 5, 1},
    {"ASTC_6X5_SRGB", 16, 6, 5, 1},
    {"ASTC_6X6_SRGB", 16, 6, 6, 1},
    {"ASTC_8X5_SRGB", 16, 8, 5, 1},
    {"ASTC_8X6_SRGB", 16, 8, 6, 1},
    {"ASTC_10X5_SRGB", 16, 10, 5, 1},
    {"ASTC_10X6_SRGB", 16, 10, 6, 1},
    {"ASTC_8X8_SRGB", 16, 8, 8, 1},
    {"ASTC_10X8_SRGB", 16, 10, 8, 1},
    {"ASTC_10X10_SRGB", 16, 10, 10, 1},
    {"ASTC_12X10_SRGB", 16, 12, 10, 1},
    {"ASTC_12X12_SRGB", 16, 12, 12, 1},
    {"ASTC_4X4_HDR", 16, 4, 4, 1},
    {"ASTC_5X4_HDR", 16, 5, 4, 1},
    {"ASTC_5X5_HDR", 16, 5, 5, 1},
    {"ASTC_6X5_HDR", 16, 6, 5, 1},
    {"ASTC_6X6_HDR", 16, 6, 6, 1},
    {"ASTC_8X5_HDR", 16, 8, 5, 1},
    {"ASTC_8X6_HDR", 16, 8, 6, 1},
    {"ASTC_10X5_HDR", 16, 10, 5, 1},
    {"ASTC_10X6_HDR", 16, 10, 6, 1},
    {"ASTC_8X8_HDR", 16, 8, 8, 1},
    {"ASTC_10X8_HDR", 16, 10, 8, 1},
    {"ASTC_10X10_HDR", 16, 10, 10, 1},
    {"ASTC_12X10_HDR", 16, 12, 10, 1},
    {"ASTC_12X12_HDR", 16, 12, 12, 1},
    {"DEPTH16", 2, 1, 1, 0},
    {"DEPTH24", 3, 1, 1, 0},
    {"DEPTH32", 4, 1, 1, 0},
    {"DEPTH24_8", 4, 1, 1, 0},
    {"BGR24_FLIP", 1, 1, 1, 0},
    {"MIP4_P8", 0, 1, 1, 0},
    {"MIP4_SOLID8", 0, 1, 1, 0},
    {"MIP4_8PAL24", 0, 1, 1, 0},
    {"MIP4_8PAL24_T255", 0, 1, 1, 0},
    {"SOLID8", 1, 1, 1, 0},
    {"TRANS8_255", 1, 1, 1, 0},
    {"TRANS8_FULLBRIGHT", 1, 1, 1, 0},
    {"HEIGHT8", 1, 1, 1, 0},
    {"HEIGHT8PAL", 1, 1, 1, 0},
    {"H2_T7G1", 1, 1, 1, 0},
    {"TRANS8_0", 1, 1, 1, 0},
    {"H2_T4A4", 1, 1, 1, 0},
    {"LLLX8", 4, 1, 1, 0},
    {"LLLA8", 4, 1, 1, 0},
    {"8PAL24", 0, 1, 1, 0},
    {"8PAL32", 0, 1, 1, 0},
};

}  // namespace

// The result is a string literal, so callers must not free it. Codes beyond the table get a fixed
// name instead of an out-of-range read.
const char *Image_FormatName(uploadfmt fmt) {
    if (fmt >= UPF_MAX) return "Unknown";
    return formats[fmt].name;
}

// All four outputs are written for any code, and the block dimensions are at least 1, so callers
// can divide by them without a test. They must check blockbytes for 0 instead, as the DDS loader
// does; that also happens for some codes inside the sized range, such as MIP4_P8.
void Image_BlockSizeForEncoding(uploadfmt fmt, unsigned int *blockbytes, unsigned int *blockwidth,
                                unsigned int *blockheight, unsigned int *blockdepth) {
    // Only codes 1 to 124 have sizes; the rest read as empty 1x1 blocks.
    bool sized = fmt >= 1 && fmt <= UPF_LLLA8;
    *blockbytes = sized ? formats[fmt].bytes : 0;
    *blockwidth = sized ? formats[fmt].width : 1;
    *blockheight = sized ? formats[fmt].height : 1;
    *blockdepth = 1;
}

// Unlike the block sizes, this covers the whole table, and codes beyond it count as having no
// alpha.
int Image_FormatHasAlpha(uploadfmt fmt) { return fmt < UPF_MAX ? formats[fmt].alpha : 0; }

// An overflowing product becomes UINT64_MAX, so a later comparison with a file size or a 32-bit
// limit fails instead of passing on a wrapped value. For a = 2^33 and b = 2^31 the quotient is
// 2^31 - 1, which b exceeds, so the result saturates. Testing a first avoids dividing by zero.
uint64_t Image_MulSat(uint64_t a, uint64_t b) {
    if (a && b > UINT64_MAX / a) return UINT64_MAX;
    return a * b;
}

// A BC1 level of 5x3 has 2 blocks across and 1 down, so it takes 2 * 1 * 1 * 8 = 16 bytes. A zero
// dimension or a format without a size gives 0, which callers must rule out themselves.
uint64_t Image_LevelSize(uploadfmt fmt, uint64_t width, uint64_t height, uint64_t depth) {
    unsigned int bb, bw, bh, bd;
    Image_BlockSizeForEncoding(fmt, &bb, &bw, &bh, &bd);
    // Adding the remainder test to the quotient rounds up without the overflow that adding bw - 1
    // to a huge width could cause.
    uint64_t across = width / bw + (width % bw != 0);
    uint64_t down = height / bh + (height % bh != 0);
    uint64_t deep = depth / bd + (depth % bd != 0);
    return Image_MulSat(Image_MulSat(Image_MulSat(across, down), deep), bb);
}

// The search needs the LDR codes to be consecutive, and it returns the linear variant only.
// DXGIFormat adds the sRGB offset to the result without checking for UPF_INVALID, so every block
// size in its table must have an LDR row here.
uploadfmt Image_ASTCFormatForBlock(unsigned int blockwidth, unsigned int blockheight) {
    for (unsigned int f = UPF_ASTC_4X4_LDR; f <= UPF_ASTC_12X12_LDR; f++)
        if (formats[f].width == blockwidth && formats[f].height == blockheight) return (uploadfmt)f;
    return UPF_INVALID;
}

// A null image is accepted. Levels with needfree clear may point into extrafree, as those of a
// single-layer DDS do, so they must not be freed separately. The record goes last because the loop
// and extrafree are read from it.
void Image_FreeImage(loadedimage *image) {
    if (!image) return;
    for (unsigned int i = 0; i < image->mipcount && i < (unsigned)MAX_MIPLEVELS; i++)
        if (image->mip[i].needfree) BZ_Free(image->mip[i].data);
    // For layered DDS images extrafree was never set, so BZ_Free has to accept a null pointer
    // here.
    BZ_Free(image->extrafree);
    Z_Free(image);
}
