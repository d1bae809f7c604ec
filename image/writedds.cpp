// DDS writer: a whole image record with its levels and layers. An encoding
// with a legacy pixel format and a single layer gets the plain header;
// everything else the DX10 extension with its DXGI format.
#include <cstring>

#include "imageint.h"

namespace {

// The two optional parts decide which headers an encoding can have. With pfflags 0 it needs the
// DX10 extension, with dxgi 0 it can only have the plain header, and with both set
// Image_WriteDDSFile chooses by the layer count.
struct ddsrow {
    uploadfmt fmt;
    uint32_t dxgi;     // 0: none
    uint32_t pfflags;  // 0: no legacy pixel format
    const char *fourcc;
    uint32_t bits, red, green, blue, alpha;
};

const uint32_t DDPF_FOURCC = 0x4;

// Different encodings may share a number or a code, as BC1_RGB and BC1_RGBA do with 71 and DXT1,
// so a reader of the file can't tell them apart. The masks apply to the pixel as a little-endian
// number.
const ddsrow ddsrows[] = {
    {UPF_RGBA8, 28, 0x41, nullptr, 32, 0xff, 0xff00, 0xff0000, 0xff000000u},
    {UPF_BGRA8, 87, 0x41, nullptr, 32, 0xff0000, 0xff00, 0xff, 0xff000000u},
    {UPF_RGBX8, 0, 0x40, nullptr, 32, 0xff, 0xff00, 0xff0000, 0},
    {UPF_BGRX8, 88, 0x40, nullptr, 32, 0xff0000, 0xff00, 0xff, 0},
    {UPF_RGBA8_SRGB, 29, 0, nullptr, 0, 0, 0, 0, 0},
    {UPF_RGBX8_SRGB, 29, 0, nullptr, 0, 0, 0, 0, 0},
    {UPF_BGRA8_SRGB, 91, 0, nullptr, 0, 0, 0, 0, 0},
    {UPF_BGRX8_SRGB, 93, 0, nullptr, 0, 0, 0, 0, 0},
    {UPF_RGB8, 0, 0x40, nullptr, 24, 0xff, 0xff00, 0xff0000, 0},
    {UPF_BGR8, 0, 0x40, nullptr, 24, 0xff0000, 0xff00, 0xff, 0},
    {UPF_L8, 0, 0x20000, nullptr, 8, 0xff, 0, 0, 0},
    {UPF_L8A8, 0, 0x20001, nullptr, 16, 0xff, 0, 0, 0xff00},
    {UPF_R8, 61, 0, nullptr, 0, 0, 0, 0, 0},
    {UPF_RG8, 49, 0, nullptr, 0, 0, 0, 0, 0},
    {UPF_R8_SNORM, 63, 0, nullptr, 0, 0, 0, 0, 0},
    {UPF_RG8_SNORM, 51, 0, nullptr, 0, 0, 0, 0, 0},
    {UPF_R16, 56, 0, nullptr, 0, 0, 0, 0, 0},
    {UPF_RGBA16, 11, 0, nullptr, 0, 0, 0, 0, 0},
    {UPF_R16_SF, 54, 0, nullptr, 0, 0, 0, 0, 0},
    {UPF_R32_SF, 41, 0, nullptr, 0, 0, 0, 0, 0},
    {UPF_RGB32_SF, 6, 0, nullptr, 0, 0, 0, 0, 0},
    {UPF_RGBA16_SF, 10, 0, nullptr, 0, 0, 0, 0, 0},
    {UPF_RGBA32_SF, 2, 0, nullptr, 0, 0, 0, 0, 0},
    {UPF_A2BGR10, 24, 0x41, nullptr, 32, 0x3ff, 0xffc00, 0x3ff00000, 0xc0000000u},
    {UPF_B10G11R11_UF, 26, 0, nullptr, 0, 0, 0, 0, 0},
    {UPF_E5BGR9_UF, 67, 0, nullptr, 0, 0, 0, 0, 0},
    {UPF_RGB565, 85, 0x40, nullptr, 16, 0xf800, 0x7e0, 0x1f, 0},
    {UPF_RGBA4444, 0, 0x41, nullptr, 16, 0xf000, 0xf00, 0xf0, 0xf},
    {UPF_ARGB4444, 115, 0x41, nullptr, 16, 0xf00, 0xf0, 0xf, 0xf000},
    {UPF_RGBA5551, 0, 0x41, nullptr, 16, 0xf800, 0x7c0, 0x3e, 0x1},
    {UPF_ARGB1555, 86, 0x41, nullptr, 16, 0x7c00, 0x3e0, 0x1f, 0x8000},
    {UPF_BC1_RGB, 71, DDPF_FOURCC, "DXT1", 0, 0, 0, 0, 0},
    {UPF_BC1_RGBA, 71, DDPF_FOURCC, "DXT1", 0, 0, 0, 0, 0},
    {UPF_BC1_RGB_SRGB, 72, 0, nullptr, 0, 0, 0, 0, 0},
    {UPF_BC1_RGBA_SRGB, 72, 0, nullptr, 0, 0, 0, 0, 0},
    {UPF_BC2_RGBA, 74, DDPF_FOURCC, "DXT3", 0, 0, 0, 0, 0},
    {UPF_BC2_RGBA_SRGB, 75, 0, nullptr, 0, 0, 0, 0, 0},
    {UPF_BC3_RGBA, 77, DDPF_FOURCC, "DXT5", 0, 0, 0, 0, 0},
    {UPF_BC3_RGBA_SRGB, 78, 0, nullptr, 0, 0, 0, 0, 0},
    {UPF_BC4_R, 80, DDPF_FOURCC, "ATI1", 0, 0, 0, 0, 0},
    {UPF_BC4_R_SNORM, 81, DDPF_FOURCC, "BC4S", 0, 0, 0, 0, 0},
    {UPF_BC5_RG, 83, DDPF_FOURCC, "ATI2", 0, 0, 0, 0, 0},
    {UPF_BC5_RG_SNORM, 84, DDPF_FOURCC, "BC5S", 0, 0, 0, 0, 0},
    {UPF_BC6_RGB_UF, 95, 0, nullptr, 0, 0, 0, 0, 0},
    {UPF_BC6_RGB_SF, 96, 0, nullptr, 0, 0, 0, 0, 0},
    {UPF_BC7_RGBA, 98, 0, nullptr, 0, 0, 0, 0, 0},
    {UPF_BC7_RGBA_SRGB, 99, 0, nullptr, 0, 0, 0, 0, 0},
    {UPF_ETC1_RGB8, 0, DDPF_FOURCC, "ETC2", 0, 0, 0, 0, 0},
    {UPF_ETC2_RGB8, 0, DDPF_FOURCC, "ETC2", 0, 0, 0, 0, 0},
    {UPF_DEPTH16, 55, 0, nullptr, 0, 0, 0, 0, 0},
    {UPF_DEPTH32, 40, 0, nullptr, 0, 0, 0, 0, 0},
    {UPF_DEPTH24_8, 45, 0, nullptr, 0, 0, 0, 0, 0},
};

// DXGI numbers of the ASTC LDR (and HDR) encodings in code order; the sRGB forms are one more.
const uint32_t astcdxgi[14] = {134, 138, 142, 146, 150, 154, 158, 166, 170, 162, 174, 178, 182, 186};

// Looks in the table first and computes a row only for ASTC, which has no legacy format and so
// ends up with pfflags 0 and the DX10 header. On false, row has been overwritten with an empty
// entry for fmt.
bool DDSRowFor(uploadfmt fmt, ddsrow *row) {
    for (const ddsrow &r : ddsrows)
        if (r.fmt == fmt) return *row = r, true;
    *row = {fmt, 0, 0, nullptr, 0, 0, 0, 0, 0};
    if (fmt >= UPF_ASTC_4X4_LDR && fmt <= UPF_ASTC_12X12_HDR) {
        // The remainder drops the LDR, sRGB or HDR group and leaves the block size's place in
        // astcdxgi. The first sRGB code gives 0 and so 134 + 1 = 135; an HDR code gets the same
        // number as its LDR form. The list must stay in code order, which is not ascending: 162
        // follows 170.
        unsigned int i = (fmt - UPF_ASTC_4X4_LDR) % UPF_ASTC_SRGB_OFFSET;
        bool srgb = fmt >= UPF_ASTC_4X4_SRGB && fmt <= UPF_ASTC_12X12_SRGB;
        row->dxgi = astcdxgi[i] + (srgb ? 1 : 0);
        return true;
    }
    return false;
}

void PutLE32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (unsigned char)(v >> (8 * i));
}

}  // namespace

qboolean Image_WriteDDSFile(const char *path, int /*root*/, const loadedimage *image) {
    ddsrow row;
    if (!image->mipcount || !DDSRowFor(image->encoding, &row)) return 0;
    uint32_t depth = image->mip[0].depth, headerdepth = 1, caps2 = 0, misc = 0, dimension = 3, layers = 1;
    switch (image->type) {
    case TEXTYPE_2D:
        if (depth != 1) return 0;
        break;
    case TEXTYPE_3D:
        // The slices of a volume are not layers: layers stays 1, so each level is written in one
        // piece and the plain header remains possible.
        caps2 = 0x200000, dimension = 4, headerdepth = depth;
        break;
    case TEXTYPE_CUBE:
        if (depth != 6) return 0;
        caps2 = 0xfe00, misc = 4, layers = 6;
        break;
    case TEXTYPE_2DARRAY:
        if (depth < 2) return 0;
        layers = depth;
        break;
    case TEXTYPE_CUBEARRAY:
        if (depth <= 1) return 0;
        caps2 = 0xfe00, misc = 4, layers = depth;
        break;
    default:
        return 0;
    }
    // Levels after the first one that does not halve its predecessor are left out.
    unsigned int levels = 1;
    while (levels < image->mipcount && levels < (unsigned)MAX_MIPLEVELS) {
        const loadedmip &prev = image->mip[levels - 1], &m = image->mip[levels];
        // A side of 1 stays 1 instead of becoming 0: after 5x3 come 2x1 and then 1x1. Only width
        // and height are compared, not depth.
        if (m.width != (prev.width / 2 ? prev.width / 2 : 1) || m.height != (prev.height / 2 ? prev.height / 2 : 1))
            break;
        levels++;
    }
    if (strchr(path, '*') || strchr(path, ':')) return 0;
    // The plain header has no layer count. A 2D RGBA8 image gets the plain header and a 2D
    // RGBA8_SRGB one the extension, while an array of RGB8 fails on the next line because that
    // encoding has no DXGI number. Both tests come before the file is opened, so a refusal leaves
    // an existing file alone.
    bool dx10 = !row.pfflags || layers != 1;
    if (dx10 && !row.dxgi) return 0;

    unsigned int bb, bw, bh, bd;
    Image_BlockSizeForEncoding(image->encoding, &bb, &bw, &bh, &bd);
    bool blocks = bw > 1 || bh > 1;
    const loadedmip &top = image->mip[0];
    // The two values differ in what the pitch field means: the byte size of the whole top level
    // for block encodings, the bytes of one row for the others. A 10x10 image in 4x4 blocks of 8
    // bytes has 3 by 3 blocks and stores 72; a 24-bit row of 5 pixels stores 15, without padding.
    uint32_t flags = blocks ? 0x81007 : 0x100f, pitch;
    if (levels > 1) flags |= 0x20000;
    if (blocks)
        pitch = (top.width + bw - 1) / bw * ((top.height + bh - 1) / bh) * bb * (image->type == TEXTYPE_3D ? depth : 1);
    else
        pitch = top.width * bb;

    // The initializer zeroes everything after the magic, so the reserved fields and those not set
    // below go out as 0. The offsets from h are those of the 124-byte header, which starts after
    // the 4 magic bytes.
    unsigned char header[4 + 124 + 20] = {'D', 'D', 'S', ' '};
    unsigned char *h = header + 4;
    PutLE32(h + 0, 124);
    PutLE32(h + 4, flags);
    PutLE32(h + 8, top.height);
    PutLE32(h + 12, top.width);
    PutLE32(h + 16, pitch);
    PutLE32(h + 20, headerdepth);
    PutLE32(h + 24, levels);
    PutLE32(h + 72, 32);
    PutLE32(h + 76, dx10 ? DDPF_FOURCC : row.pfflags);
    if (dx10)
        memcpy(h + 80, "DX10", 4);
    else if (row.fourcc)
        memcpy(h + 80, row.fourcc, 4);
    // With the extension, the DXGI number describes the pixels and these fields stay 0. A row with
    // a fourcc has zeros here too.
    if (!dx10) {
        PutLE32(h + 84, row.bits);
        PutLE32(h + 88, row.red);
        PutLE32(h + 92, row.green);
        PutLE32(h + 96, row.blue);
        PutLE32(h + 100, row.alpha);
    }
    PutLE32(h + 104, levels > 1 ? 0x401008 : 0x1000);
    PutLE32(h + 108, caps2);
    if (dx10) {
        unsigned char *x = h + 124;
        PutLE32(x + 0, row.dxgi);
        PutLE32(x + 4, dimension);
        PutLE32(x + 8, misc);
        PutLE32(x + 12, layers);
    }

    vfsfile_s *file = FS_OpenVFS(path, "wb");
    if (!file) return 0;
    int headerbytes = dx10 ? (int)sizeof(header) : 128;
    bool ok = file->WriteBytes(file, header, headerbytes) == headerbytes;
    // The file holds the full chain of levels of one layer before the next layer, but each level
    // in memory holds its layers one after another. So every level is visited once per layer and
    // gives an equal share: a cube level of 384 bytes yields 64 for each face.
    for (uint32_t layer = 0; ok && layer < layers; layer++) {
        for (unsigned int level = 0; ok && level < levels; level++) {
            const loadedmip &m = image->mip[level];
            size_t share = m.datasize / layers;
            ok = file->WriteBytes(file, (const unsigned char *)m.data + share * layer, (int)share) == (int)share;
        }
    }
    // Close stands first so that it runs even after a failed write; the result is true only if the
    // writes and the close both succeed.
    return file->Close(file) && ok;
}
