// The image library's public interface, what the converter and the glTF
// importer use: pixel formats, the multi-level image record and its request
// flags, palette setup, loading a file from memory, format conversion and
// resampling. The library's own files and its tests reach the rest through
// imageint.h.
#pragma once

#include <cstddef>
#include <cstdint>

// Buffers handed in and out are the host's (BZ_Malloc, BZ_Free).
#include "pixkit.h"

// ---- pixel formats (formats.cpp)

// 127 codes; each has a name, a block size and an alpha property (formats.cpp).
// Codes 110 and up are legacy and palette encodings that raw readers deliver
// and mip 0 construction turns into ordinary codes.
enum uploadfmt : unsigned int {
    UPF_INVALID,
    UPF_RGBA8, UPF_RGBX8, UPF_BGRA8, UPF_BGRX8, UPF_RGBA8_SRGB, UPF_RGBX8_SRGB, UPF_BGRA8_SRGB, UPF_BGRX8_SRGB,
    UPF_RGB8, UPF_BGR8, UPF_RGB8_SRGB, UPF_BGR8_SRGB,
    UPF_L8, UPF_L8A8, UPF_L8_SRGB, UPF_L8A8_SRGB,
    UPF_P8, UPF_R8, UPF_RG8, UPF_R8_SNORM, UPF_RG8_SNORM, UPF_R16,
    UPF_RGBA16, UPF_R16_SF, UPF_R32_SF, UPF_RGB32_SF, UPF_RGBA16_SF, UPF_RGBA32_SF,
    UPF_A2BGR10, UPF_B10G11R11_UF, UPF_RGB565, UPF_RGBA4444, UPF_ARGB4444, UPF_RGBA5551, UPF_ARGB1555, UPF_E5BGR9_UF,
    UPF_BC1_RGB, UPF_BC1_RGB_SRGB, UPF_BC1_RGBA, UPF_BC1_RGBA_SRGB, UPF_BC2_RGBA, UPF_BC2_RGBA_SRGB, UPF_BC3_RGBA,
    UPF_BC3_RGBA_SRGB,
    UPF_BC4_R, UPF_BC4_R_SNORM, UPF_BC5_RG, UPF_BC5_RG_SNORM, UPF_BC6_RGB_UF, UPF_BC6_RGB_SF, UPF_BC7_RGBA,
    UPF_BC7_RGBA_SRGB,
    UPF_ETC1_RGB8, UPF_ETC2_RGB8, UPF_ETC2_RGB8A1, UPF_ETC2_RGB8A8, UPF_ETC2_RGB8_SRGB, UPF_ETC2_RGB8A1_SRGB,
    UPF_ETC2_RGB8A8_SRGB,
    UPF_EAC_R11, UPF_EAC_R11_SNORM, UPF_EAC_RG11, UPF_EAC_RG11_SNORM,
    UPF_ASTC_4X4_LDR, UPF_ASTC_5X4_LDR, UPF_ASTC_5X5_LDR, UPF_ASTC_6X5_LDR, UPF_ASTC_6X6_LDR, UPF_ASTC_8X5_LDR,
    UPF_ASTC_8X6_LDR, UPF_ASTC_10X5_LDR, UPF_ASTC_10X6_LDR, UPF_ASTC_8X8_LDR, UPF_ASTC_10X8_LDR, UPF_ASTC_10X10_LDR,
    UPF_ASTC_12X10_LDR, UPF_ASTC_12X12_LDR,
    UPF_ASTC_4X4_SRGB, UPF_ASTC_5X4_SRGB, UPF_ASTC_5X5_SRGB, UPF_ASTC_6X5_SRGB, UPF_ASTC_6X6_SRGB, UPF_ASTC_8X5_SRGB,
    UPF_ASTC_8X6_SRGB, UPF_ASTC_10X5_SRGB, UPF_ASTC_10X6_SRGB, UPF_ASTC_8X8_SRGB, UPF_ASTC_10X8_SRGB,
    UPF_ASTC_10X10_SRGB, UPF_ASTC_12X10_SRGB, UPF_ASTC_12X12_SRGB,
    UPF_ASTC_4X4_HDR, UPF_ASTC_5X4_HDR, UPF_ASTC_5X5_HDR, UPF_ASTC_6X5_HDR, UPF_ASTC_6X6_HDR, UPF_ASTC_8X5_HDR,
    UPF_ASTC_8X6_HDR, UPF_ASTC_10X5_HDR, UPF_ASTC_10X6_HDR, UPF_ASTC_8X8_HDR, UPF_ASTC_10X8_HDR, UPF_ASTC_10X10_HDR,
    UPF_ASTC_12X10_HDR, UPF_ASTC_12X12_HDR,
    UPF_DEPTH16, UPF_DEPTH24, UPF_DEPTH32, UPF_DEPTH24_8,
    UPF_BGR24_FLIP,
    UPF_MIP4_P8, UPF_MIP4_SOLID8, UPF_MIP4_8PAL24, UPF_MIP4_8PAL24_T255,
    UPF_SOLID8, UPF_TRANS8_255, UPF_TRANS8_FULLBRIGHT, UPF_HEIGHT8, UPF_HEIGHT8PAL, UPF_H2_T7G1, UPF_TRANS8_0,
    UPF_H2_T4A4,
    UPF_LLLX8, UPF_LLLA8,
    UPF_8PAL24, UPF_8PAL32,
    UPF_MAX  // number of codes (127)
};

// Bytes of one level: bytes per block times the blocks across, down and deep,
// each rounded up; saturates at UINT64_MAX instead of wrapping.
uint64_t Image_LevelSize(uploadfmt fmt, uint64_t width, uint64_t height, uint64_t depth);

// ---- the image record

enum {
    TEXTYPE_2D,
    TEXTYPE_3D,         // depth is slices
    TEXTYPE_CUBE,       // depth is 6 faces
    TEXTYPE_2DARRAY,    // depth is layers
    TEXTYPE_CUBEARRAY,  // depth is 6 times layers
};

const int MAX_MIPLEVELS = 72;

struct loadedmip {
    void *data;
    unsigned int datasize;  // bytes of the level, every layer and face included
    unsigned int width, height, depth;
    int needfree;  // data is a buffer of its own (else it points into extrafree or another level)
};

struct loadedimage {
    unsigned int type;  // TEXTYPE_*
    uploadfmt encoding;
    void *extrafree;  // buffer owned by the record that levels may point into, or null
    unsigned int mipcount;
    loadedmip mip[MAX_MIPLEVELS];
};

// Releases the owned level buffers, extrafree and the record (null is allowed).
void Image_FreeImage(loadedimage *image);

// Request flags of a load; they also steer mip 0 construction, mips and conversion.
enum : unsigned int {
    IMGF_CLAMP = 0x1,
    IMGF_NOMIPMAP = 0x2,
    IMGF_NEAREST = 0x4,
    IMGF_LINEAR = 0x8,
    IMGF_NOALPHA = 0x100,
    IMGF_TEXTYPEMASK = 0x1c00,  // wanted TEXTYPE shifted left by IMGF_TEXTYPESHIFT
    IMGF_PREMULTIPLYALPHA = 0x4000,
    IMGF_NOSRGB = 0x100000,
    IMGF_PALETTIZE = 0x200000,
    IMGF_NORMALMAP = 0x8000000,
};
const int IMGF_TEXTYPESHIFT = 10;

// ---- palette (palette.cpp)

// Sets up the palette, its tables and the capability record, then binds the optional libraries.
void PixKit_SetupPalette(void);

// ---- loading, conversion and resampling (load.cpp, changeformat.cpp, resample.cpp)

// Turns a whole file into an image record, or null; the file data (from
// BZ_Malloc) belongs to the front end from the call on.
loadedimage *Image_LoadMipsFromMemory(unsigned int flags, const char *imagename, const char *filename,
                                      unsigned char *filedata, size_t filesize);
// Converts the image in place into an accepted format (null: the library's own capability record).
void Image_ChangeFormat(loadedimage *image, const int *accepted, uploadfmt sourcefmt, const char *imagename);
// The level data of an uncompressed format of 1, 2 or 4 bytes per texel at newwidth x newheight (bilinear for
// the 32-bit RGBA kinds, nearest texel for the others) in dest, or in a new buffer (BZ_Malloc) when dest is null;
// null for any other format or a side below 1.
void *Image_ResampleTexture(uploadfmt fmt, const void *source, int sourcewidth, int sourceheight, void *dest,
                            int newwidth, int newheight);
