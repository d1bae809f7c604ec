// The image library's internal declarations, included by the library's own
// files and its tests beside the public image.h: format table queries, the
// capability and video records, the palette tables, the block decoders, the
// format transforms, the loader registry and container readers, mip 0
// construction, resampling and mip chains, the raw image readers, the run-time
// bound libraries and the image writers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image.h"
#include "pixkit.h"

// ---- pixel formats (formats.cpp)

// An ASTC sRGB code is its LDR code plus 14, an HDR code its LDR code plus 28.
const unsigned int UPF_ASTC_SRGB_OFFSET = 14, UPF_ASTC_HDR_OFFSET = 28;
// With this bit set, pixels handed to Image_GenMip0 hold a whole level chain.
const unsigned int UPF_CHAIN = 0x80000000u;

// A code's name, block size and whether it has alpha.
const char *Image_FormatName(uploadfmt fmt);
void Image_BlockSizeForEncoding(uploadfmt fmt, unsigned int *blockbytes, unsigned int *blockwidth,
                                unsigned int *blockheight, unsigned int *blockdepth);
int Image_FormatHasAlpha(uploadfmt fmt);
// a × b, saturating at UINT64_MAX.
uint64_t Image_MulSat(uint64_t a, uint64_t b);
// The ASTC _LDR code of a 2D block size, or UPF_INVALID.
uploadfmt Image_ASTCFormatForBlock(unsigned int blockwidth, unsigned int blockheight);
// A little-endian 32-bit word of file data.
inline uint32_t Image_ReadLE32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// ---- the image record

// The consumer's capabilities; written only by PixKit_SetupPalette (palette.cpp).
struct shconfig_t {
    int fmtsupported[UPF_MAX];  // non-zero for each accepted uploadfmt; all zero in this program
    unsigned int max2dsize, max3dsize, maxlayers, maxcubesize;  // 0 means no limit
    int npotallowed, npotclampnomip, unalignedblocks, npotrounddown;
    int nopalettedmips, hwmipsonly;
};
extern shconfig_t sh_config;

// The video record; nothing in this program writes it (palette.cpp).
const unsigned int VID_SRGBAWARE = 0x1;
struct viddef_t {
    int fullbrights;     // palette entries at the top that are fullbright
    unsigned int flags;  // VID_SRGBAWARE
};
extern viddef_t vid;

// ---- palette (palette.cpp)

extern const unsigned char default_quakepal[768];
extern const char *palette;          // path of a palette file to use instead, or null
extern unsigned char cust_pal[768];  // the palette read from that file
extern const unsigned char *host_basepal;
extern unsigned int d_8to24rgbtable[256];  // R | G << 8 | B << 16 | 255 << 24
extern unsigned int d_8to24bgrtable[256];  // B | G << 8 | R << 16 | 255 << 24
extern const unsigned char ColorIndex[16];
extern const unsigned char ColorPercent[16];
// Nearest index in [first, last) of the current palette; lowest index on a tie.
int GetPaletteIndexRange(int first, int last, int red, int green, int blue);
int GetPaletteIndexNoFB(int red, int green, int blue);

// ---- conversion (changeformat.cpp, transforms.cpp, blockdecode.cpp)

// Image_ChangeFormat to what the request flags allow: palette indices alone with IMGF_PALETTIZE, else the
// capability record's formats without them.
void Image_ChangeFormatFlags(loadedimage *image, unsigned int flags, uploadfmt sourcefmt, const char *imagename);
void Image_Premultiply(loadedimage *image);

// A block decoder writes one whole block at dest, rows stride texels apart:
// 32-bit RGBA8 texels, or four half floats for the 64-bit decoders.
typedef void (*blockdecoder_t)(const unsigned char *block, void *dest, int stride, uploadfmt fmt);
// The drivers return a new buffer of width × height × depth texels, or null
// when the data is shorter than the encoding requires.
void *Image_Block_Decode(const void *data, size_t datasize, int width, int height, int depth,
                         blockdecoder_t decoder, uploadfmt fmt);
void *Image_Block_Decode64(const void *data, size_t datasize, int width, int height, int depth,
                           blockdecoder_t decoder, uploadfmt fmt);

// One-texel "block" decoders of the uncompressed kinds (texeldecode.cpp).
void Image_Decode_RGB8_Block(const unsigned char *block, void *dest, int stride, uploadfmt fmt);
void Image_Decode_L8A8_Block(const unsigned char *block, void *dest, int stride, uploadfmt fmt);
void Image_Decode_L8_Block(const unsigned char *block, void *dest, int stride, uploadfmt fmt);

// Software block decoders (bcn.cpp, bptc.cpp, etc.cpp, astc.cpp): each writes
// one whole block of RGBA8 texels, or of four half floats for BC6 and ASTC HDR.
// BC4, BC5 and BC6 are signed when fmt is their signed format; the ASTC
// decoders take their block size from fmt.
void Image_Decode_BC1_Block(const unsigned char *block, void *dest, int stride, uploadfmt fmt);
void Image_Decode_BC1A_Block(const unsigned char *block, void *dest, int stride, uploadfmt fmt);
void Image_Decode_BC2_Block(const unsigned char *block, void *dest, int stride, uploadfmt fmt);
void Image_Decode_BC3_Block(const unsigned char *block, void *dest, int stride, uploadfmt fmt);
void Image_Decode_BC4_Block(const unsigned char *block, void *dest, int stride, uploadfmt fmt);
void Image_Decode_BC5_Block(const unsigned char *block, void *dest, int stride, uploadfmt fmt);
void Image_Decode_BC6_Block(const unsigned char *block, void *dest, int stride, uploadfmt fmt);
void Image_Decode_BC7_Block(const unsigned char *block, void *dest, int stride, uploadfmt fmt);
void Image_Decode_ETC2_RGB8_Block(const unsigned char *block, void *dest, int stride, uploadfmt fmt);
void Image_Decode_ETC2_RGB8A1_Block(const unsigned char *block, void *dest, int stride, uploadfmt fmt);
void Image_Decode_ETC2_RGB8A8_Block(const unsigned char *block, void *dest, int stride, uploadfmt fmt);
void Image_Decode_EAC_R11U_Block(const unsigned char *block, void *dest, int stride, uploadfmt fmt);
void Image_Decode_EAC_RG11U_Block(const unsigned char *block, void *dest, int stride, uploadfmt fmt);
void Image_Decode_ASTC_LDR_U8_Block(const unsigned char *block, void *dest, int stride, uploadfmt fmt);
void Image_Decode_ASTC_HDR_HF_Block(const unsigned char *block, void *dest, int stride, uploadfmt fmt);
// 1 when the ASTC blocks hold an HDR block (the scan stops at an LDR void extent).
int ASTC_BlocksAreHDR(const unsigned char *data, size_t bytes, int blockwidth, int blockheight, int blockdepth);

// Transforms of formattransforms: each converts every level of the image.
typedef void (*imagetransform_t)(loadedimage *image, int parameter);
void Image_Tr_NoTransform(loadedimage *image, int parameter);
void Image_Tr_Swap8888(loadedimage *image, int parameter);
void Image_Tr_4X16to8888(loadedimage *image, int parameter);
void Image_Tr_RGB32FToFloat(loadedimage *image, int parameter);
void Image_Tr_FloatToHalf(loadedimage *image, int parameter);
void Image_Tr_HalfToFloat(loadedimage *image, int parameter);
void Image_Tr_HalfToByte(loadedimage *image, int parameter);
void Image_Tr_FloatToByte(loadedimage *image, int parameter);
void Image_Tr_E5BGR9ToByte(loadedimage *image, int parameter);
void Image_Tr_E5BGR9ToFloat(loadedimage *image, int parameter);
void Image_Tr_FloatToE5BGR9(loadedimage *image, int parameter);
void Image_Tr_PackedToFloat(loadedimage *image, int parameter);
void Image_Tr_FloatToPacked(loadedimage *image, int parameter);
void Image_Tr_8888to5551(loadedimage *image, int parameter);
void Image_Tr_8888to1555(loadedimage *image, int parameter);
void Image_Tr_8888to4444(loadedimage *image, int parameter);
void Image_Tr_8888toARGB4444(loadedimage *image, int parameter);
void Image_Tr_8888to565(loadedimage *image, int parameter);
void Image_Tr_RGBA5551to8888(loadedimage *image, int parameter);
void Image_Tr_ARGB1555to8888(loadedimage *image, int parameter);
void Image_Tr_4444to8888(loadedimage *image, int parameter);
void Image_Tr_ARGB4444to8888(loadedimage *image, int parameter);
void Image_Tr_10To8(loadedimage *image, int parameter);
void Image_Tr_8To10(loadedimage *image, int parameter);
void Image_Tr_ByteToFloat(loadedimage *image, int parameter);
void Image_Tr_DropBytes(loadedimage *image, int parameter);
void Image_Tr_8888toLuminence(loadedimage *image, int parameter);
void Image_Tr_RG8ToRGXX8(loadedimage *image, int parameter);
void Image_Tr_RGBX8toPaletted(loadedimage *image, int parameter);
void Image_Tr_RGBA8toPaletted(loadedimage *image, int parameter);
void Image_Tr_PalettedtoRGBX8(loadedimage *image, int parameter);
// Widens every texel of an uncompressed encoding (the parameter) to RGBA8:
// grey for one-channel encodings, alpha 255 where there is none, floats
// clamped to 0..1, sRGB data as stored. Image_ChangeFormat uses it when no
// route reaches an accepted format but one from RGBA8 would.
void Image_Tr_WidenToRGBA8(loadedimage *image, int parameter);
bool Image_CanWidenToRGBA8(uploadfmt fmt);

// Numeric conversions between floats, half floats and the 10/11-bit packed floats.
float HalfToFloat(uint16_t value);
uint16_t FloatToHalf(float value);
float SmallToFloat(unsigned int value, int bits);
unsigned int FloatToSmall(int bits, float value);

// ---- loading (load.cpp, ktx.cpp, dds.cpp, astcfile.cpp)

// A registered loader: its first word names it, its fourth loads a file.
struct imageloader_t {
    const char *loadername;
    size_t loadersize;
    void *reserved;
    loadedimage *(*ReadImageFile)(unsigned int flags, const char *filename, unsigned char *filedata,
                                  size_t filesize);
};
int Image_RegisterLoader(void *module, const imageloader_t *loader);
// The loader registered at index (in registration order), or null past the last.
const imageloader_t *Image_GetLoader(size_t index);
void Image_PrintInputFormatVersions(void);
void Image_ReadExternalAlpha(unsigned char *rgbadata, size_t width, size_t height, const char *filename,
                             uploadfmt *format);

// Container readers: a record whose levels are taken as stored, with the
// file as its extrafree (the DDS reader of arrays copies and frees it), or
// null with the file untouched.
loadedimage *Image_ReadKTX2File(unsigned int flags, const char *filename, unsigned char *filedata, size_t filesize);
loadedimage *Image_ReadKTX1File(unsigned int flags, const char *filename, unsigned char *filedata, size_t filesize);
loadedimage *Image_ReadDDSFile(unsigned int flags, const char *filename, unsigned char *filedata, size_t filesize);
loadedimage *Image_ReadASTCFile(unsigned int flags, const char *filename, unsigned char *filedata, size_t filesize);

// The tail of a raw-image load: a record around pixels that a raw reader
// delivered (owned from the call on), with mip 0, mips and conversion; null
// when mip 0 construction refuses them.
loadedimage *Image_LoadRawPixels(unsigned int flags, const char *filename, void *pixels, int width, int height,
                                 uploadfmt fmt);

// ---- mip 0, resampling and mip chains (mips.cpp, resample.cpp)

// Level 0 from raw pixels (owned from the call on); 1 on success.
int Image_GenMip0(loadedimage *image, unsigned int flags, void *pixels, int width, int height, unsigned int fmt);
void Image_RoundDimensions(int *width, int *height, int *depth, unsigned int flags);
void Image_Resample32Lerp(const void *source, int sourceheight, int sourcewidth, void *dest, int newwidth,
                          int newheight);
void Image_Resample32LerpLine(const unsigned char *source, unsigned char *dest, int sourcewidth, int newwidth);
void Image_GenerateMips(loadedimage *image, unsigned int flags);
void Image_GenerateNormalMap(const unsigned char *heights, unsigned char *dest, int width, int height,
                             float alphaweight);
uint16_t HalfFloatBlend2(uint16_t a, uint16_t b);
uint16_t HalfFloatBlend4(uint16_t a, uint16_t b, uint16_t c, uint16_t d);
void Image_FlipImage(const void *source, void *dest, int *width, int *height, int bytespertexel, int mirrorx,
                     int mirrory, int swapaxes);

// ---- raw image readers (rawimage.cpp and one file per format)

// Recognises a single-image file and returns its pixels (from BZ_Malloc),
// rows top row first, with their size and format; null when no reader takes it.
void *ReadRawImageFile(const unsigned char *data, size_t size, int *width, int *height, uploadfmt *format,
                       qboolean forcergba, const char *filename);
// Largest pixel buffer a raw reader makes; an image claiming more is refused.
const uint64_t IMAGE_RAW_MAXBYTES = 1u << 30;
// Bytes of a raw reader's pixel buffer, or 0 when a side is below 1 or the
// buffer would pass IMAGE_RAW_MAXBYTES.
uint64_t Image_RawBufferSize(int64_t width, int64_t height, unsigned int bytespertexel);

void *ReadTargaFile(const unsigned char *data, size_t size, int *width, int *height, uploadfmt *format,
                    qboolean greyonly, uploadfmt requested);
void *ReadPCXFile(const unsigned char *data, size_t size, int *width, int *height);
qboolean ReadPCXData(const unsigned char *data, size_t size, int width, int height, unsigned char *indexes);
qboolean ReadPCXPalette(const unsigned char *data, size_t size, unsigned char *palette);
// infosize is what the data holds from the info header on; pixeloffset is
// where a BMP file's pixels start, counted from the info header, or 0 for
// icon data (colour rows and an AND mask right after the palette).
void *ReadRawBMPFile(const unsigned char *info, size_t infosize, int *width, int *height, size_t pixeloffset);
void *ReadICOFile(const unsigned char *data, size_t size, int *width, int *height, uploadfmt *format,
                  const char *filename);
void *ReadPVRFile(const unsigned char *data, size_t size, int *width, int *height, uploadfmt *format,
                  qboolean forcergba);
void *ReadPBMFile(const unsigned char *data, size_t size, int *width, int *height, uploadfmt *format);
// The next number of a Netpbm header; *found is cleared when the data ends first.
long long PBM_ParseNum(const unsigned char **cursor, const unsigned char *end, bool *found);
float FloatSwap(float value);
void *ReadHDRFile(const unsigned char *data, size_t size, int *width, int *height, uploadfmt *format,
                  const char *filename);
void *ReadPSDFile(const unsigned char *data, size_t size, int *width, int *height, uploadfmt *format,
                  const char *filename);
void *ReadXCFFile(const unsigned char *data, size_t size, int *width, int *height, uploadfmt *format,
                  const char *filename);
void *ReadLumpFile(const unsigned char *data, size_t size, int *width, int *height, uploadfmt *format,
                   qboolean forcergba);

// ---- run-time bound PNG, JPEG and OpenEXR (bindings.cpp, png.cpp, jpeg.cpp, exr.cpp)

// Binds the optional libraries, once per run.
void Image_Init(void);
qboolean LibPNG_Init(void);
qboolean LibJPEG_Init(void);
// Handles of the run-time bound libraries, null until bound.
extern void *libpng_handle;
extern void *libjpeg_handle;
extern void *exr_handle;
void *ReadPNGFile(const char *filename, const unsigned char *data, size_t length, int *width, int *height,
                  uploadfmt *format, qboolean forcergba);
void *ReadJPEGFile(const unsigned char *data, size_t length, int *width, int *height);
void *ReadEXRFile(const unsigned char *data, size_t length, int *width, int *height, uploadfmt *format,
                  const char *filename);

// ---- image writers (one file per format)

qboolean WriteTGA(const char *path, int root, const void *data, int stride, int width, int height, uploadfmt fmt);
qboolean Image_WritePNG(const char *path, int root, int compression, void **layers, int numlayers, int stride,
                        int width, int height, uploadfmt fmt, qboolean writemetadata);
qboolean screenshotJPEG(const char *path, int root, int quality, const void *data, int stride, int width,
                        int height, uploadfmt fmt, qboolean writemetadata);
qboolean WritePCXfile(const char *path, int root, const unsigned char *data, int width, int height, int stride,
                      const unsigned char *palette);
qboolean WriteBMPFile(const char *path, int root, const void *data, int stride, int width, int height,
                      uploadfmt fmt);
qboolean Image_WriteKTXFile(const char *path, int root, const loadedimage *image);
qboolean Image_WriteDDSFile(const char *path, int root, const loadedimage *image);
