// DDS container: the legacy header (bit masks or a fourCC) and the DX10
// extension. Single-layer levels point into the file; arrays and cube maps
// store each layer with its whole chain, so their levels are gathered into
// buffers of their own.
#include <cstring>

#include "imageint.h"

namespace {

// Header fields by file offset ("DDS " takes the first four bytes).
enum {
    // DDS_PITCH holds either the bytes of one row of blocks or the bytes of the whole top level;
    // the flags at DDS_FLAGS tell which. The DX10 fields begin where the legacy header ends, so
    // without that extension the same offsets are already image data.
    DDS_SIZE = 4, DDS_FLAGS = 8, DDS_HEIGHT = 12, DDS_WIDTH = 16, DDS_PITCH = 20, DDS_DEPTH = 24, DDS_MIPS = 28,
    DDS_PFFLAGS = 80, DDS_FOURCC = 84, DDS_BITS = 88, DDS_RMASK = 92, DDS_GMASK = 96, DDS_BMASK = 100,
    DDS_AMASK = 104, DDS_CAPS2 = 112, DDS_HEADEREND = 128,
    DX10_FORMAT = 128, DX10_ARRAYSIZE = 140, DX10_HEADEREND = 148,
};
const uint32_t DDSD_PITCH = 0x8, DDSD_LINEARSIZE = 0x80000;
const uint32_t DDPF_FOURCC = 0x4, DDPF_LUMINANCE = 0x20000;
const uint32_t DDSCAPS2_CUBEMAP = 0x200, DDSCAPS2_ALLFACES = 0xfc00, DDSCAPS2_VOLUME = 0x200000;

// A row matches only when the bit count and all four masks are equal, so a file with one unusual
// mask is refused rather than approximated.
struct maskrow {
    uint32_t bits, red, green, blue, alpha;
    uploadfmt fmt;
};

// Uncompressed layouts by bit count and masks (8-bit red alone is L8 or R8).
const maskrow ddsmasks[] = {
    {24, 0xff0000, 0xff00, 0xff, 0, UPF_BGR8},
    {24, 0xff, 0xff00, 0xff0000, 0, UPF_RGB8},
    {32, 0xff0000, 0xff00, 0xff, 0xff000000, UPF_BGRA8},
    {32, 0xff0000, 0xff00, 0xff, 0, UPF_BGRX8},
    {32, 0xff, 0xff00, 0xff0000, 0xff000000, UPF_RGBA8},
    {32, 0xff, 0xff00, 0xff0000, 0, UPF_RGBX8},
    {32, 0x3ff, 0xffc00, 0x3ff00000, 0xc0000000, UPF_A2BGR10},
    {16, 0xf800, 0x7e0, 0x1f, 0, UPF_RGB565},
    {16, 0xf800, 0x7c0, 0x3e, 0x1, UPF_RGBA5551},
    {16, 0x7c00, 0x3e0, 0x1f, 0x8000, UPF_ARGB1555},
    {16, 0xf000, 0xf00, 0xf0, 0xf, UPF_RGBA4444},
    {16, 0xf00, 0xf0, 0xf, 0xf000, UPF_ARGB4444},
    {16, 0xff, 0, 0, 0xff00, UPF_L8A8},
    {8, 0xff, 0, 0, 0, UPF_R8},
};

// The fifth character holds the literal's terminator; the lookup compares only the first four,
// since the field in the file has no terminator.
struct fourccrow {
    char fourcc[5];
    uploadfmt fmt;
};

const fourccrow ddsfourccs[] = {
    {"DXT1", UPF_BC1_RGBA}, {"DXT2", UPF_BC2_RGBA}, {"DXT3", UPF_BC2_RGBA}, {"DXT4", UPF_BC3_RGBA},
    {"DXT5", UPF_BC3_RGBA}, {"ATI1", UPF_BC4_R},    {"BC4U", UPF_BC4_R},    {"BC4S", UPF_BC4_R_SNORM},
    {"ATI2", UPF_BC5_RG},   {"BC5U", UPF_BC5_RG},   {"BC5S", UPF_BC5_RG_SNORM}, {"ETC2", UPF_ETC2_RGB8},
};

struct dxgirow {
    uint32_t dxgiformat;
    uploadfmt fmt;
};

// DXGI formats; 0 and 1 are listed as INVALID and refused for having no size.
const dxgirow ddsdxgi[] = {
    {0, UPF_INVALID}, {1, UPF_INVALID}, {2, UPF_RGBA32_SF}, {6, UPF_RGB32_SF}, {10, UPF_RGBA16_SF},
    {11, UPF_RGBA16}, {24, UPF_A2BGR10}, {26, UPF_B10G11R11_UF}, {28, UPF_RGBA8}, {29, UPF_RGBA8_SRGB},
    {40, UPF_DEPTH32}, {41, UPF_R32_SF}, {49, UPF_RG8}, {51, UPF_RG8_SNORM}, {54, UPF_R16_SF},
    {55, UPF_DEPTH16}, {56, UPF_R16}, {61, UPF_R8}, {63, UPF_R8_SNORM}, {67, UPF_E5BGR9_UF},
    {71, UPF_BC1_RGBA}, {72, UPF_BC1_RGBA_SRGB}, {74, UPF_BC2_RGBA}, {75, UPF_BC2_RGBA_SRGB},
    {77, UPF_BC3_RGBA}, {78, UPF_BC3_RGBA_SRGB}, {80, UPF_BC4_R}, {81, UPF_BC4_R_SNORM}, {83, UPF_BC5_RG},
    {84, UPF_BC5_RG_SNORM}, {85, UPF_RGB565}, {86, UPF_ARGB1555}, {87, UPF_BGRA8}, {88, UPF_BGRX8},
    {91, UPF_BGRA8_SRGB}, {93, UPF_BGRX8_SRGB}, {95, UPF_BC6_RGB_UF}, {96, UPF_BC6_RGB_SF},
    {98, UPF_BC7_RGBA}, {99, UPF_BC7_RGBA_SRGB}, {115, UPF_ARGB4444},
};

// The ASTC block sizes of DXGI formats 134 to 187, four values apart.
const unsigned char dxgiastc[14][2] = {{4, 4}, {5, 4},  {5, 5},   {6, 5},   {6, 6},   {8, 5},   {8, 6},
                                       {8, 8}, {10, 5}, {10, 6}, {10, 8}, {10, 10}, {12, 10}, {12, 12}};

// The uploadfmt of a DXGI format; false when the format is not listed.
bool DXGIFormat(uint32_t dxgi, uploadfmt *fmt) {
    for (const dxgirow &row : ddsdxgi) {
        if (row.dxgiformat == dxgi) {
            *fmt = row.fmt;
            return true;
        }
    }
    // Each ASTC block size takes four DXGI values, of which the first is linear and the second
    // sRGB; the other two are refused. For example, 135 gives index 0 and remainder 1, so 4x4
    // sRGB, while 136 has remainder 2 and fails.
    if (dxgi >= 134 && dxgi <= 187 && (dxgi - 134) % 4 < 2) {
        unsigned int i = (dxgi - 134) / 4;
        // The code is looked up by block size because the two orders differ: DXGI puts 8x8 before
        // 10x5, the catalogue puts it after 10x6.
        uploadfmt ldr = Image_ASTCFormatForBlock(dxgiastc[i][0], dxgiastc[i][1]);
        *fmt = (dxgi - 134) % 4 ? (uploadfmt)(ldr + UPF_ASTC_SRGB_OFFSET) : ldr;
        return true;
    }
    return false;
}

}  // namespace

// On success the image takes over filedata, which is either kept until release or freed here. On a
// null return filedata has not been freed and still belongs to the caller.
loadedimage *Image_ReadDDSFile(unsigned int /*flags*/, const char *filename, unsigned char *filedata, size_t filesize) {
    const unsigned char *d = filedata;
    // The whole 124-byte header must be there before any field is read.
    if (filesize < DDS_HEADEREND || Image_ReadLE32(d + DDS_SIZE) != 124) return nullptr;
    uint32_t headerflags = Image_ReadLE32(d + DDS_FLAGS);
    uint32_t height = Image_ReadLE32(d + DDS_HEIGHT), width = Image_ReadLE32(d + DDS_WIDTH);
    uint32_t pitch = Image_ReadLE32(d + DDS_PITCH), depth = Image_ReadLE32(d + DDS_DEPTH);
    // The count is read as signed, so zero and values with the top bit set both become one level.
    // The upper limit protects the sizes array below and the record's mip array.
    int mips = (int)Image_ReadLE32(d + DDS_MIPS);
    if (mips <= 0) mips = 1;
    if (mips > MAX_MIPLEVELS) return nullptr;
    uint32_t pfflags = Image_ReadLE32(d + DDS_PFFLAGS), caps2 = Image_ReadLE32(d + DDS_CAPS2);

    uploadfmt fmt = UPF_INVALID;
    size_t datastart = DDS_HEADEREND;
    bool dx10 = false;
    uint32_t arraysize = 1;
    if (!(pfflags & DDPF_FOURCC)) {
        uint32_t bits = Image_ReadLE32(d + DDS_BITS), r = Image_ReadLE32(d + DDS_RMASK);
        uint32_t g = Image_ReadLE32(d + DDS_GMASK), b = Image_ReadLE32(d + DDS_BMASK);
        uint32_t a = Image_ReadLE32(d + DDS_AMASK);
        for (const maskrow &row : ddsmasks) {
            if (row.bits == bits && row.red == r && row.green == g && row.blue == b && row.alpha == a) {
                fmt = row.fmt;
                break;
            }
        }
        // The masks of 8-bit red and 8-bit luminance are the same, so only the pixel-format flag
        // can tell L8 from R8.
        if (fmt == UPF_R8 && (pfflags & DDPF_LUMINANCE)) fmt = UPF_L8;
        if (!fmt) {
            Con_Printf("Unsupported non-fourcc dds in %s\n", filename);
            Con_Printf(" bits: %u\n", bits);
            Con_Printf("  red: %08x\n", r);
            Con_Printf("green: %08x\n", g);
            Con_Printf(" blue: %08x\n", b);
            Con_Printf("alpha: %08x\n", a);
            Con_Printf(" used: %08x\n", r ^ g ^ b ^ a);
            return nullptr;
        }
    } else if (!memcmp(d + DDS_FOURCC, "DX10", 4)) {
        // The first size check covers 128 bytes only. This one covers the 20-byte extension and
        // also keeps filesize - datastart from wrapping below zero later.
        if (filesize < DX10_HEADEREND) return nullptr;
        uint32_t dxgi = Image_ReadLE32(d + DX10_FORMAT);
        if (!DXGIFormat(dxgi, &fmt)) {
            Con_Printf("Unsupported dds10 dxgi in %s - %u\n", filename, dxgi);
            return nullptr;
        }
        dx10 = true;
        arraysize = Image_ReadLE32(d + DX10_ARRAYSIZE);
        datastart = DX10_HEADEREND;
    } else {
        for (const fourccrow &row : ddsfourccs)
            if (!memcmp(d + DDS_FOURCC, row.fourcc, 4)) fmt = row.fmt;
        if (!fmt) {
            const unsigned char *c = d + DDS_FOURCC;
            Con_Printf("Unsupported dds fourcc in %s - \"%c%c%c%c\"\n", filename, c[0], c[1], c[2], c[3]);
            return nullptr;
        }
    }

    if ((caps2 & DDSCAPS2_CUBEMAP) && (caps2 & DDSCAPS2_ALLFACES) != DDSCAPS2_ALLFACES) return nullptr;
    unsigned int bb, bw, bh, bd;
    Image_BlockSizeForEncoding(fmt, &bb, &bw, &bh, &bd);
    // A zero block size catches formats that were listed but have no size, such as DXGI 0 and 1,
    // for which the lookup reported success.
    if (!bb || !width || !height) return nullptr;
    // Only a volume has depth; 2D files leave the field 0 or 1.
    if (!(caps2 & DDSCAPS2_VOLUME) || !depth) depth = 1;
    // Partial blocks count as whole ones: a width of 5 in 4-wide blocks gives 1 + 1 = 2.
    uint64_t across = width / bw + (width % bw != 0);
    // A stated pitch or linear size must match exactly; with neither flag set the field is
    // ignored. A 24-bit image 5 pixels wide must state 15, so rows padded to 16 are refused. The
    // products are 64-bit, so an oversized image cannot match by wrapping.
    if (headerflags & DDSD_PITCH) {
        if (pitch != Image_MulSat(across, bb)) return nullptr;
    } else if (headerflags & DDSD_LINEARSIZE) {
        if (pitch != Image_LevelSize(fmt, width, height, depth)) return nullptr;
    }

    uint32_t layers = (caps2 & DDSCAPS2_CUBEMAP) && !dx10 ? 6 : dx10 ? arraysize : 1;
    unsigned int type;
    // With zero layers the data check below would need zero bytes and pass, so this case has to be
    // stopped here.
    if (!layers) return nullptr;
    if (caps2 & DDSCAPS2_CUBEMAP) {
        if (layers % 6) return nullptr;
        type = layers == 6 ? TEXTYPE_CUBE : TEXTYPE_CUBEARRAY;
    } else if (caps2 & DDSCAPS2_VOLUME) {
        if (layers != 1) return nullptr;
        type = TEXTYPE_3D;
    } else {
        type = layers == 1 ? TEXTYPE_2D : TEXTYPE_2DARRAY;
    }

    // Level sizes, and all the data the file must hold, before anything is made.
    uint64_t sizes[MAX_MIPLEVELS];
    uint32_t w = width, h = height, z = depth;
    uint64_t chain = 0;
    // Each dimension halves, rounding down but never below 1, so 5x3 goes to 2x1 and then 1x1.
    // Capping a level at filesize still gets it refused, because the space after the header is
    // always smaller than filesize.
    for (int i = 0; i < mips; i++) {
        sizes[i] = Image_LevelSize(fmt, w, h, z);
        chain += sizes[i] < filesize ? sizes[i] : filesize;  // cannot wrap: at most 72 file sizes
        w = w > 1 ? w / 2 : 1, h = h > 1 ? h / 2 : 1, z = z > 1 ? z / 2 : 1;
    }
    if (Image_MulSat(chain, layers) > filesize - datastart) return nullptr;
    // datasize is an unsigned int, so each level with all its layers must fit in 32 bits before
    // the narrowing cast below.
    for (int i = 0; i < mips; i++)
        if (Image_MulSat(sizes[i], layers) > UINT32_MAX) return nullptr;

    // All checks that can refuse the file come before this allocation, so no error path has to
    // release a partly built image. The record must arrive zeroed: one branch below never sets
    // needfree and the other never sets extrafree, yet Image_FreeImage reads both.
    loadedimage *image = (loadedimage *)Z_Malloc(sizeof(loadedimage));
    image->type = type;
    image->encoding = fmt;
    image->mipcount = (unsigned int)mips;
    w = width, h = height, z = depth;
    for (int i = 0; i < mips; i++) {
        loadedmip *m = &image->mip[i];
        // Layers are reported through the depth, so a plain cube map has depth 6 at every level.
        m->width = w, m->height = h, m->depth = z * layers;
        m->datasize = (unsigned int)(sizes[i] * layers);
        w = w > 1 ? w / 2 : 1, h = h > 1 ? h / 2 : 1, z = z > 1 ? z / 2 : 1;
    }
    // The levels lie back to back after the header and are not freed one by one. They stay valid
    // only while filedata lives, which is why it is handed to extrafree.
    if (layers == 1) {
        size_t offset = datastart;
        for (int i = 0; i < mips; i++) {
            image->mip[i].data = filedata + offset;
            offset += (size_t)sizes[i];
        }
        image->extrafree = filedata;
    } else {
        for (int i = 0; i < mips; i++) {
            image->mip[i].data = BZ_Malloc(image->mip[i].datasize);
            image->mip[i].needfree = 1;
        }
        // The file runs layer by layer, the buffers level by level. With two layers and level
        // sizes of 16 and 8, the source order is 16, 8, 16, 8; the third piece goes to byte 16 of
        // level 0 and the fourth to byte 8 of level 1.
        const unsigned char *src = d + datastart;
        for (uint32_t layer = 0; layer < layers; layer++) {
            for (int i = 0; i < mips; i++) {
                memcpy((unsigned char *)image->mip[i].data + layer * sizes[i], src, (size_t)sizes[i]);
                src += sizes[i];
            }
        }
        // Every level now has its own copy, so the file data is no longer needed and extrafree
        // stays unset.
        BZ_Free(filedata);
    }
    return image;
}
