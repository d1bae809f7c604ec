// Dreamcast PVR textures: twiddled, vector-quantised or rectangular 16-bit
// texels (ARGB1555, RGB565, ARGB4444), of which only the largest level is
// read.
#include <cstring>

#include "imageint.h"

namespace {

// Byte offset of the largest level in twiddled (and rectangular) data with
// mips, and its index offset in VQ data, by log2 of the width.
const uint32_t twiddledmipoffsets[11] = {6, 8, 16, 48, 176, 688, 2736, 10928, 43696, 174768, 699056};
const uint32_t vqmipoffsets[11] = {0, 1, 2, 6, 22, 86, 342, 1366, 5462, 21846, 87382};

int Log2(unsigned int v) {
    int n = 0;
    while ((1u << n) < v) n++;
    return (1u << n) == v ? n : -1;
}

// Position of (x, y) in twiddled order: the low bits of y and x interleaved
// (y in the even bits), the rest of the longer side above them.
size_t Twiddle(unsigned int x, unsigned int y, int log2w, int log2h) {
    int shared = log2w < log2h ? log2w : log2h;
    size_t index = 0;
    for (int i = 0; i < shared; i++) {
        index |= (size_t)(y >> i & 1) << (2 * i);
        index |= (size_t)(x >> i & 1) << (2 * i + 1);
    }
    index |= (size_t)(log2w > log2h ? x >> shared : y >> shared) << (2 * shared);
    return index;
}

uint16_t ReadLE16(const unsigned char *p) { return (uint16_t)(p[0] | p[1] << 8); }

// One 16-bit texel as R, G, B, A bytes.
void Expand(uint16_t v, unsigned int pixelformat, unsigned char *out) {
    switch (pixelformat) {
    case 0:  // ARGB1555
        out[0] = (unsigned char)((v >> 10 & 31) << 3);
        out[1] = (unsigned char)((v >> 5 & 31) << 3);
        out[2] = (unsigned char)((v & 31) << 3);
        out[3] = v & 0x8000 ? 255 : 0;
        break;
    case 1:  // RGB565
        out[0] = (unsigned char)((v >> 11 & 31) << 3);
        out[1] = (unsigned char)((v >> 5 & 63) << 2);
        out[2] = (unsigned char)((v & 31) << 3);
        out[3] = 255;
        break;
    default:  // ARGB4444
        out[0] = (unsigned char)((v >> 8 & 15) << 4);
        out[1] = (unsigned char)((v >> 4 & 15) << 4);
        out[2] = (unsigned char)((v & 15) << 4);
        out[3] = (unsigned char)((v >> 12 & 15) << 4);
        break;
    }
}

}  // namespace

void *ReadPVRFile(const unsigned char *data, size_t size, int *width, int *height, uploadfmt *format,
                  qboolean forcergba) {
    uint64_t pos = 0;
    if (size >= 8 && !memcmp(data, "GBIX", 4)) pos = 8 + (uint64_t)Image_ReadLE32(data + 4);
    if (pos + 16 > size || memcmp(data + pos, "PVRT", 4)) return nullptr;
    const unsigned char *header = data + pos;
    unsigned int pixelformat = header[8], dataformat = header[9];
    int w = ReadLE16(header + 12), h = ReadLE16(header + 14);
    if (pixelformat > 2) return nullptr;
    bool twiddled = dataformat == 1 || dataformat == 2, vq = dataformat == 3 || dataformat == 4;
    bool rectangular = dataformat == 9 || dataformat == 10;
    bool mips = dataformat == 2 || dataformat == 4 || dataformat == 10;
    if (!twiddled && !vq && !rectangular) return nullptr;
    int log2w = Log2((unsigned)w), log2h = Log2((unsigned)h);
    if (twiddled || vq) {
        if (log2w < 3 || log2h < 3 || log2w > 10 || log2h > 10) return nullptr;
    } else if (w < 1 || h < 1) {
        return nullptr;
    }
    if (mips && (log2w < 0 || log2w > 10)) return nullptr;

    uint64_t texels = pos + 16, need;
    uint64_t mipoffset = mips ? (vq ? vqmipoffsets[log2w] : twiddledmipoffsets[log2w]) : 0;
    if (vq)
        need = texels + 2048 + mipoffset + (uint64_t)(w / 2) * (uint64_t)(h / 2);
    else
        need = texels + mipoffset + (uint64_t)w * (uint64_t)h * 2;
    if (need > size) return nullptr;

    size_t count = (size_t)w * (size_t)h;
    uint16_t *native = (uint16_t *)BZ_Malloc(count * 2);
    const unsigned char *base = data + texels;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            uint16_t v;
            if (vq) {
                unsigned int index = base[2048 + mipoffset + Twiddle((unsigned)x / 2, (unsigned)y / 2, log2w - 1, log2h - 1)];
                // The entry's texels go to (2x, 2y), (2x, 2y + 1), (2x + 1, 2y), (2x + 1, 2y + 1).
                v = ReadLE16(base + index * 8 + ((x & 1) * 2 + (y & 1)) * 2);
            } else if (twiddled) {
                v = ReadLE16(base + mipoffset + Twiddle((unsigned)x, (unsigned)y, log2w, log2h) * 2);
            } else {
                v = ReadLE16(base + mipoffset + ((size_t)y * (size_t)w + (size_t)x) * 2);
            }
            native[(size_t)y * (size_t)w + (size_t)x] = v;
        }
    }
    *width = w;
    *height = h;
    if (!forcergba) {
        static const uploadfmt natives[3] = {UPF_ARGB1555, UPF_RGB565, UPF_ARGB4444};
        *format = natives[pixelformat];
        return native;
    }
    unsigned char *out = (unsigned char *)BZ_Malloc(count * 4);
    for (size_t i = 0; i < count; i++) Expand(native[i], pixelformat, out + i * 4);
    BZ_Free(native);
    *format = UPF_RGBA8;
    return out;
}
