// KTX (version 1) writer: a whole image record with its levels, layers and
// faces, its encoding described by the OpenGL fields of the header. Rows
// are padded to 4 bytes where the encoding needs it.
#include <cstring>

#include "imageint.h"

namespace {

// Image_WriteKTXFile takes UPF_DEPTH24_8 as the upper end of the codes it accepts. If the
// enumeration changes and moves that code, the build stops here until the range has been looked at
// again.
static_assert(UPF_DEPTH24_8 == 109, "KTX covers codes 1 to 109");

// These go into the header as they are, but in another order than they are declared here. Block
// encodings have format and type 0 and a typesize of 1, as KTX asks of compressed data.
struct glfields {
    uint32_t internal, base, format, type, typesize;
};

// Uncompressed encodings; block encodings are filled in by GLFieldsFor.
struct glrow {
    uploadfmt fmt;
    glfields gl;
};
// The channel order in memory is told by format alone: RGBA8 and BGRA8 share the internal format
// 32856 and differ in 6408 against 32993. P8 is written exactly like R8, its bytes as a red
// channel without a palette.
const glrow glrows[] = {
    {UPF_RGBA8, {32856, 6408, 6408, 5121, 1}},         {UPF_BGRA8, {32856, 6408, 32993, 5121, 1}},
    {UPF_RGBX8, {32849, 6407, 6408, 5121, 1}},         {UPF_BGRX8, {32849, 6407, 32993, 5121, 1}},
    {UPF_RGBA8_SRGB, {35907, 6408, 6408, 5121, 1}},    {UPF_RGBX8_SRGB, {35905, 6408, 6408, 5121, 1}},
    {UPF_BGRA8_SRGB, {35907, 6408, 32993, 5121, 1}},   {UPF_BGRX8_SRGB, {35905, 6408, 32993, 5121, 1}},
    {UPF_RGB8, {32849, 6407, 6407, 5121, 1}},          {UPF_BGR8, {32849, 6407, 32992, 5121, 1}},
    {UPF_RGB8_SRGB, {35905, 6407, 6407, 5121, 1}},     {UPF_BGR8_SRGB, {35905, 6407, 32992, 5121, 1}},
    {UPF_L8, {32832, 6409, 6409, 5121, 1}},            {UPF_L8A8, {32837, 6410, 6410, 5121, 1}},
    {UPF_L8_SRGB, {35911, 6409, 6409, 5121, 1}},       {UPF_L8A8_SRGB, {35909, 6410, 6410, 5121, 1}},
    {UPF_P8, {33321, 6403, 6403, 5121, 1}},            {UPF_R8, {33321, 6403, 6403, 5121, 1}},
    {UPF_RG8, {33323, 33319, 33319, 5121, 1}},         {UPF_R8_SNORM, {36756, 6403, 6403, 5120, 1}},
    {UPF_RG8_SNORM, {36757, 33319, 33319, 5120, 1}},   {UPF_R16, {33322, 6403, 6403, 5123, 2}},
    {UPF_RGBA16, {32859, 6408, 6408, 5123, 2}},        {UPF_R16_SF, {33325, 6403, 6403, 5131, 2}},
    {UPF_R32_SF, {33326, 6403, 6403, 5126, 4}},        {UPF_RGB32_SF, {34837, 6407, 6407, 5126, 4}},
    {UPF_RGBA16_SF, {34842, 6408, 6408, 5131, 2}},     {UPF_RGBA32_SF, {34836, 6408, 6408, 5126, 4}},
    {UPF_A2BGR10, {32857, 6408, 6408, 33640, 4}},
    // The packed floats are RGB images: their base format is GL_RGB.
    {UPF_B10G11R11_UF, {35898, 6407, 6407, 35899, 4}}, {UPF_E5BGR9_UF, {35901, 6407, 6407, 35902, 4}},
    {UPF_RGB565, {36194, 6407, 6407, 33635, 2}},       {UPF_RGBA4444, {32854, 6408, 6408, 32819, 2}},
    {UPF_ARGB4444, {32854, 6408, 32993, 33637, 2}},    {UPF_RGBA5551, {32855, 6408, 6408, 32820, 2}},
    {UPF_ARGB1555, {32855, 6408, 32993, 33638, 2}},    {UPF_DEPTH16, {33189, 6402, 6402, 5123, 2}},
    {UPF_DEPTH24, {33190, 6402, 6402, 5125, 3}},       {UPF_DEPTH32, {33191, 6402, 6402, 5126, 4}},
    {UPF_DEPTH24_8, {35056, 34041, 34041, 34042, 4}},
};

// Compressed internal formats of the BCn, ETC and EAC encodings, in code order from BC1_RGB.
const uint32_t blockformats[] = {
    33776, 35916, 33777, 35917, 33778, 35918, 33779, 35919,  // BC1 to BC3 and their sRGB forms
    36283, 36284, 36285, 36286, 36495, 36494, 36492, 36493,  // BC4, BC5, BC6 (UF, SF), BC7
    36196, 37492, 37494, 37496, 37493, 37495, 37497,         // ETC1, ETC2
    37488, 37489, 37490, 37491,                              // EAC
};
// GLFieldsFor indexes the list with the distance from UPF_BC1_RGB. This catches a missing or extra
// value but not two that are swapped, so a new encoding must be put at its place in code order.
static_assert(UPF_EAC_RG11_SNORM - UPF_BC1_RGB + 1 == sizeof(blockformats) / sizeof(blockformats[0]),
              "one value per block encoding");

// The 2D ASTC block sizes in the order of the GL enumeration.
const unsigned char glastcblocks[14][2] = {{4, 4}, {5, 4},  {5, 5},  {6, 5},   {6, 6},   {8, 5},   {8, 6},
                                           {8, 8}, {10, 5}, {10, 6}, {10, 8}, {10, 10}, {12, 10}, {12, 12}};

// The base format of a block encoding, which KTX requires of compressed
// textures too: GL_RED, GL_RG, GL_RGB or GL_RGBA by the channels it holds.
uint32_t BlockBaseFormat(uploadfmt fmt) {
    switch (fmt) {
    case UPF_BC4_R: case UPF_BC4_R_SNORM: case UPF_EAC_R11: case UPF_EAC_R11_SNORM:
        return 6403;
    case UPF_BC5_RG: case UPF_BC5_RG_SNORM: case UPF_EAC_RG11: case UPF_EAC_RG11_SNORM:
        return 33319;
    case UPF_BC1_RGB: case UPF_BC1_RGB_SRGB: case UPF_BC6_RGB_UF: case UPF_BC6_RGB_SF: case UPF_ETC1_RGB8:
    case UPF_ETC2_RGB8: case UPF_ETC2_RGB8_SRGB:
        return 6407;
    // What remains are the encodings with alpha, ASTC among them. Codes that are no block encoding
    // land here as well, but GLFieldsFor then returns false for them.
    default:
        return 6408;
    }
}

// Tries the table, then the BCn to EAC range by index, then ASTC by block size. On false, gl has
// still been overwritten, with an internal format of 0.
bool GLFieldsFor(uploadfmt fmt, glfields *gl) {
    for (const glrow &row : glrows)
        if (row.fmt == fmt) return *gl = row.gl, true;
    *gl = {0, BlockBaseFormat(fmt), 0, 0, 1};
    if (fmt >= UPF_BC1_RGB && fmt <= UPF_EAC_RG11_SNORM) return gl->internal = blockformats[fmt - UPF_BC1_RGB], true;
    if (fmt >= UPF_ASTC_4X4_LDR && fmt <= UPF_ASTC_12X12_HDR) {
        unsigned int bb, bw, bh, bd;
        Image_BlockSizeForEncoding(fmt, &bb, &bw, &bh, &bd);
        bool srgb = fmt >= UPF_ASTC_4X4_SRGB && fmt <= UPF_ASTC_12X12_SRGB;
        gl->internal = srgb ? 37840 : 37808;
        // ASTC is matched by block size because the GL order need not be the code order. The sizes
        // in the list are distinct, so i is added at most once: 6x6 is entry 4 and gives 37812, or
        // 37844 for sRGB. HDR codes get the LDR value.
        for (unsigned int i = 0; i < 14; i++)
            if (glastcblocks[i][0] == bw && glastcblocks[i][1] == bh) gl->internal += i;
        return true;
    }
    return false;
}

void PutLE32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (unsigned char)(v >> (8 * i));
}

const unsigned char ktx1identifier[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31, 0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};

}  // namespace

qboolean Image_WriteKTXFile(const char *path, int /*root*/, const loadedimage *image) {
    // A record without levels counts as depth 1, so a 2D one passes and becomes a bare 64-byte
    // header with width and height 0, while both cube types are refused.
    uint32_t depth = image->mipcount ? image->mip[0].depth : 1, pixeldepth = 0, elements = 0, faces = 1;
    switch (image->type) {
    case TEXTYPE_2D:
        if (depth != 1) return 0;
        break;
    case TEXTYPE_3D:
        pixeldepth = depth;
        break;
    case TEXTYPE_CUBE:
        if (depth != 6) {
            Con_Printf("Image_WriteKTXFile: malformed cube\n");
            return 0;
        }
        faces = 6;
        break;
    case TEXTYPE_2DARRAY:
        if (!depth) return 0;
        // An array of a single layer still stores 1 here, since 0 in this field marks a texture
        // that is no array.
        elements = depth;
        break;
    case TEXTYPE_CUBEARRAY:
        if (!depth || depth % 6) {
            Con_Printf("Image_WriteKTXFile: malformed cube\n");
            return 0;
        }
        faces = 6;
        // The depth of a cube array counts faces: 12 means 2 elements of 6 faces each.
        elements = depth / 6;
        break;
    default:
        Con_Printf("Image_WriteKTXFile: unsupported texture type\n");
        return 0;
    }
    glfields gl;
    if (image->encoding < 1 || image->encoding > UPF_DEPTH24_8 || !GLFieldsFor(image->encoding, &gl)) return 0;
    if (strchr(path, '*') || strchr(path, ':')) return 0;
    vfsfile_s *file = FS_OpenVFS(path, "wb");
    if (!file) return 0;

    unsigned char header[64];
    memcpy(header, ktx1identifier, 12);
    // The order is that of the KTX header after its identifier. The first word is written as the
    // bytes 1, 2, 3, 4, which tells a reader that the file is little-endian; the last says that no
    // key and value data follows.
    const uint32_t words[13] = {0x04030201, gl.type, gl.typesize, gl.format, gl.internal, gl.base,
                                image->mipcount ? image->mip[0].width : 0, image->mipcount ? image->mip[0].height : 0,
                                pixeldepth, elements, faces, image->mipcount, 0};
    for (int i = 0; i < 13; i++) PutLE32(header + 12 + i * 4, words[i]);
    bool ok = file->WriteBytes(file, header, 64) == 64;

    unsigned int bb, bw, bh, bd;
    Image_BlockSizeForEncoding(image->encoding, &bb, &bw, &bh, &bd);
    static const unsigned char zeros[4] = {};
    for (unsigned int level = 0; ok && level < image->mipcount && level < (unsigned)MAX_MIPLEVELS; level++) {
        const loadedmip &m = image->mip[level];
        // Sizes are counted in whole blocks, rounded up, and in 64 bits. A level of 10x10 in 4x4
        // blocks of 8 bytes has 3 rows of 24 bytes; for plain pixels the block is a single texel.
        uint64_t rowbytes = (m.width + bw - 1) / bw * (uint64_t)bb, rows = (m.height + bh - 1) / bh,
                 slices = (m.depth + bd - 1) / bd;
        // The data must be exactly the tightly packed rows, since the row loop below computes its
        // read positions from these numbers and not from datasize.
        if (rowbytes * rows * slices != m.datasize) {
            Con_Printf("WriteKTX mip %u missized\n", level);
            file->Close(file);
            return 0;
        }
        // The outer remainder turns 4 into 0 for rows that already fit: 9 bytes get 3 more, 12 get
        // none.
        uint64_t padding = (4 - rowbytes % 4) % 4;
        // KTX wants the size of one face for a cube that is no array, and of the whole level
        // otherwise. An 8x8 RGBA8 cube stores 256 although 1536 bytes follow; a 3x3 RGB8 image
        // stores 36 for its 27 bytes of pixels.
        uint64_t imagesize = (rowbytes + padding) * rows * (image->type == TEXTYPE_CUBE ? 1 : slices);
        unsigned char sizeword[4];
        PutLE32(sizeword, (uint32_t)imagesize);
        ok = file->WriteBytes(file, sizeword, 4) == 4;
        const unsigned char *data = (const unsigned char *)m.data;
        // The file is ordered by level first, so the layers, faces or slices of a level can go out
        // together as they lie in memory.
        if (!padding) {
            ok = ok && file->WriteBytes(file, data, (int)m.datasize) == (int)m.datasize;
        } else {
            // Rows run on through all slices, because the source has no gap between them. Padding
            // each row also keeps every face and slice at a multiple of 4 bytes.
            for (uint64_t r = 0; ok && r < rows * slices; r++)
                ok = file->WriteBytes(file, data + r * rowbytes, (int)rowbytes) == (int)rowbytes &&
                     file->WriteBytes(file, zeros, (int)padding) == (int)padding;
        }
    }
    // Close comes first here too, so the file is closed even when a write has failed.
    return file->Close(file) && ok;
}
