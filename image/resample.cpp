// Resampling of a level to a new size: bilinear for 4-byte 8-bit texels,
// nearest for the 1-, 2- and 4-byte formats that cannot be blended bytewise.
#include <cstring>
#include <utility>

#include "imageint.h"

namespace {

// Texels of each line buffer kept on the stack; wider images use the heap.
const int LERP_STACK_TEXELS = 2048;

// Columns advance by a 16.16 fixed-point step and rows by y * inheight / outheight, both rounding
// down. Going from 4 to 8 columns the step is 0x8000, so the columns read are 0, 0, 1, 1, 2, 2, 3,
// 3. Rounding down keeps each index inside the source. Both output sizes are divisors and must be
// positive, and the two buffers must not overlap.
void ResampleNearest(const unsigned char *in, int inwidth, int inheight, unsigned char *out, int outwidth,
                     int outheight, size_t texelbytes) {
    uint64_t step = ((uint64_t)inwidth << 16) / (uint64_t)outwidth;
    for (int y = 0; y < outheight; y++) {
        const unsigned char *row = in + (size_t)((uint64_t)y * inheight / outheight) * inwidth * texelbytes;
        unsigned char *dst = out + (size_t)y * outwidth * texelbytes;
        for (int x = 0; x < outwidth; x++)
            memcpy(dst + x * texelbytes, row + (size_t)(((uint64_t)x * step) >> 16) * texelbytes, texelbytes);
    }
}

// a + (b - a) × f / 65536 with the shift rounding toward minus infinity.
inline unsigned char Lerp(int a, int b, int f) { return (unsigned char)(a + (((b - a) * f) >> 16)); }

}  // namespace

// Sample positions start at the left edge of the source, with no half-texel offset. Widening 2
// texels to 4 gives step 0x8000 and positions 0, 0.5, 1 and 1.5, so the output is the first texel,
// an even blend, then the second texel twice.
void Image_Resample32LerpLine(const unsigned char *source, unsigned char *dest, int sourcewidth, int newwidth) {
    uint64_t step = ((uint64_t)sourcewidth << 16) / (uint64_t)newwidth;
    for (int x = 0; x < newwidth; x++, dest += 4) {
        uint64_t p = (uint64_t)x * step;
        int i = (int)(p >> 16), f = (int)(p & 0xffff);
        const unsigned char *a = source + (size_t)i * 4;
        // The last source column has no right neighbour, so it is copied; blending there would
        // read past the row.
        if (i < sourcewidth - 1) {
            const unsigned char *b = a + 4;
            for (int c = 0; c < 4; c++) dest[c] = Lerp(a[c], b[c], f);
        } else {
            memcpy(dest, a, 4);
        }
    }
}

// Mind the argument order: height comes before width for the source, but width before height for
// the destination. Rows are first stretched sideways into two line buffers, which are then blended
// downward.
void Image_Resample32Lerp(const void *source, int sourceheight, int sourcewidth, void *dest, int newwidth,
                          int newheight) {
    const unsigned char *in = (const unsigned char *)source;
    unsigned char *out = (unsigned char *)dest;
    size_t linebytes = (size_t)newwidth * 4, inrowbytes = (size_t)sourcewidth * 4;
    alignas(16) unsigned char stackrows[2][LERP_STACK_TEXELS * 4];
    // One block holds both lines. heaprows keeps its start for the release at the end, because
    // row0 and row1 may have traded places by then.
    unsigned char *heaprows = newwidth > LERP_STACK_TEXELS ? (unsigned char *)BZ_Malloc(linebytes * 2) : nullptr;
    unsigned char *row0 = heaprows ? heaprows : stackrows[0];
    unsigned char *row1 = heaprows ? heaprows + linebytes : stackrows[1];

    uint64_t step = ((uint64_t)sourceheight << 16) / (uint64_t)newheight;
    int previous = -1;  // the source row that row0 holds
    for (int y = 0; y < newheight; y++, out += linebytes) {
        uint64_t p = (uint64_t)y * step;
        int i = (int)(p >> 16), f = (int)(p & 0xffff);
        if (i < sourceheight - 1) {
            if (i != previous) {
                // Each source row is resampled once: moving down by one row
                // reuses the lower buffer as the upper one.
                if (previous >= 0 && i == previous + 1) {
                    // row1 already holds this source row: moving from row 3 to row 4, only row 5
                    // has to be resampled. A jump of two or more rows, as when shrinking, refills
                    // both buffers.
                    std::swap(row0, row1);
                } else {
                    Image_Resample32LerpLine(in + (size_t)i * inrowbytes, row0, sourcewidth, newwidth);
                }
                Image_Resample32LerpLine(in + (size_t)(i + 1) * inrowbytes, row1, sourcewidth, newwidth);
                previous = i;
            }
            for (size_t b = 0; b < linebytes; b++) out[b] = Lerp(row0[b], row1[b], f);
        } else {
            // The last source row has nothing below it to blend with, so it is stretched once and
            // repeated. A source one row high takes this path for the whole output.
            if (i != previous) {
                Image_Resample32LerpLine(in + (size_t)i * inrowbytes, row0, sourcewidth, newwidth);
                previous = i;
            }
            memcpy(out, row0, linebytes);
        }
    }
    BZ_Free(heaprows);
}

// A null dest makes the function allocate the result with BZ_Malloc and hand it to the caller. A
// dest that is passed in must have room for the resized level, and is itself returned.
void *Image_ResampleTexture(uploadfmt fmt, const void *source, int sourcewidth, int sourceheight, void *dest,
                            int newwidth, int newheight) {
    if (sourcewidth <= 0 || sourceheight <= 0 || newwidth <= 0 || newheight <= 0) return nullptr;
    // A width of 5 rounds up to 8 for the allocation only. Rows are still written newwidth texels
    // apart, so the extra room lies at the end of the buffer.
    size_t roundedrow = ((size_t)newwidth + 3) & ~(size_t)3;
    switch (fmt) {
    case UPF_RGBA8: case UPF_RGBX8: case UPF_BGRA8: case UPF_BGRX8:
    case UPF_RGBA8_SRGB: case UPF_RGBX8_SRGB: case UPF_BGRA8_SRGB: case UPF_BGRX8_SRGB:
    case UPF_LLLX8: case UPF_LLLA8:
        if (!dest) dest = BZ_Malloc(roundedrow * newheight * 4);
        Image_Resample32Lerp(source, sourceheight, sourcewidth, dest, newwidth, newheight);
        return dest;
    case UPF_L8: case UPF_L8_SRGB: case UPF_P8: case UPF_R8: case UPF_R8_SNORM:
        if (!dest) dest = BZ_Malloc(((size_t)newwidth + 3) * newheight);
        ResampleNearest((const unsigned char *)source, sourcewidth, sourceheight, (unsigned char *)dest, newwidth,
                        newheight, 1);
        return dest;
    case UPF_L8A8: case UPF_L8A8_SRGB: case UPF_RG8: case UPF_RG8_SNORM: case UPF_R16: case UPF_R16_SF:
    case UPF_RGB565: case UPF_RGBA4444: case UPF_ARGB4444: case UPF_RGBA5551: case UPF_ARGB1555:
        if (!dest) dest = BZ_Malloc(((size_t)newwidth + 3) * newheight * 2);
        ResampleNearest((const unsigned char *)source, sourcewidth, sourceheight, (unsigned char *)dest, newwidth,
                        newheight, 2);
        return dest;
    case UPF_R32_SF: case UPF_A2BGR10: case UPF_E5BGR9_UF:
        if (!dest) dest = BZ_Malloc(roundedrow * newheight * 4);
        ResampleNearest((const unsigned char *)source, sourcewidth, sourceheight, (unsigned char *)dest, newwidth,
                        newheight, 4);
        return dest;
    // An encoding without a case returns null before anything is allocated or written.
    default:
        return nullptr;
    }
}
