// ZSoft PCX, 8 bits per pixel in one plane, run-length encoded, with the
// 768-byte palette at the end of the file; index 255 is transparent.
#include <cstring>

#include "imageint.h"

namespace {

const size_t PCX_HEADER = 128, PCX_PALETTE = 768;

// The header fields used; false unless the header is the one kind read here.
bool PCXHeader(const unsigned char *data, size_t size, int *width, int *height, size_t *linebytes) {
    if (size < PCX_HEADER + PCX_PALETTE) return false;
    if (data[0] != 10 || data[1] != 5 || data[2] != 1 || data[3] != 8 || data[65] != 1) return false;
    int xmin = data[4] | data[5] << 8, ymin = data[6] | data[7] << 8;
    int xmax = data[8] | data[9] << 8, ymax = data[10] | data[11] << 8;
    *width = xmax - xmin + 1;
    *height = ymax - ymin + 1;
    if (*width < 1 || *height < 1 || *width >= 1024 || *height >= 1024) return false;
    // Rows are stored bytes-per-line long; writers pad odd widths to an even count.
    size_t stored = data[66] | data[67] << 8;
    *linebytes = stored > (size_t)*width ? stored : (size_t)*width;
    return true;
}

// Decodes rows of indexes, width each, from the run-length data; the
// padding of each stored row is dropped. False on a run that passes the end
// of a stored row or data that ends early.
bool DecodePCXRows(const unsigned char *data, size_t size, int width, int rows, size_t linebytes,
                   unsigned char *indexes) {
    const unsigned char *in = data + PCX_HEADER, *end = data + size - PCX_PALETTE;
    for (int y = 0; y < rows; y++) {
        unsigned char *row = indexes + (size_t)y * (size_t)width;
        size_t x = 0;
        while (x < linebytes) {
            if (in >= end) return false;
            unsigned int value = *in++, run = 1;
            if (value >= 0xC0) {
                run = value & 0x3F;
                if (in >= end) return false;
                value = *in++;
            }
            if (x + run > linebytes) {
                Con_Printf("corrupt pcx\n");
                return false;
            }
            for (unsigned int k = 0; k < run; k++, x++)
                if (x < (size_t)width) row[x] = (unsigned char)value;
        }
    }
    return true;
}

}  // namespace

void *ReadPCXFile(const unsigned char *data, size_t size, int *width, int *height) {
    int w, h;
    size_t linebytes;
    if (!PCXHeader(data, size, &w, &h, &linebytes)) return nullptr;
    unsigned char *indexes = (unsigned char *)BZ_Malloc((size_t)w * (size_t)h);
    if (!DecodePCXRows(data, size, w, h, linebytes, indexes)) {
        BZ_Free(indexes);
        return nullptr;
    }
    const unsigned char *palette = data + size - PCX_PALETTE;
    unsigned char *out = (unsigned char *)BZ_Malloc((size_t)w * (size_t)h * 4);
    for (size_t i = 0; i < (size_t)w * (size_t)h; i++) {
        unsigned int index = indexes[i];
        unsigned char *texel = out + i * 4;
        if (index == 255) continue;  // fully transparent black
        memcpy(texel, palette + index * 3, 3);
        texel[3] = 255;
    }
    BZ_Free(indexes);
    *width = w;
    *height = h;
    return out;
}

qboolean ReadPCXData(const unsigned char *data, size_t size, int width, int height, unsigned char *indexes) {
    int w, h;
    size_t linebytes;
    if (!PCXHeader(data, size, &w, &h, &linebytes)) return 0;
    if (w != width || h < height) {
        Con_Printf("unsupported pcx size\n");
        return 0;
    }
    return height < 1 || DecodePCXRows(data, size, width, height, linebytes, indexes);
}

qboolean ReadPCXPalette(const unsigned char *data, size_t size, unsigned char *palette) {
    int w, h;
    size_t linebytes;
    if (!PCXHeader(data, size, &w, &h, &linebytes)) return 0;
    memcpy(palette, data + size - PCX_PALETTE, PCX_PALETTE);
    return 1;
}
