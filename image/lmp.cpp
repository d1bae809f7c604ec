// Quake picture lumps (with or without a palette of their own), the
// 128-row character sheet and Quake II WAL textures, recognised by their
// exact file sizes. Indexes go through the current palette.
#include <cstring>

#include "imageint.h"

namespace {

// Indexes through the current palette into RGBA8, index 255 transparent;
// the format is RGBA8 when index 255 occurs, RGBX8 otherwise.
void *ExpandTransparent(const unsigned char *indexes, size_t count, const unsigned char *palette,
                        uploadfmt *format) {
    unsigned char *out = (unsigned char *)BZ_Malloc(count * 4);
    bool transparent = false;
    for (size_t i = 0; i < count; i++) {
        unsigned int index = indexes[i];
        if (index == 255) {
            transparent = true;
            continue;
        }
        unsigned char *o = out + i * 4;
        if (palette) {
            memcpy(o, palette + index * 3, 3);
            o[3] = 255;
        } else {
            memcpy(o, &d_8to24rgbtable[index], 4);
        }
    }
    *format = transparent ? UPF_RGBA8 : UPF_RGBX8;
    return out;
}

}  // namespace

void *ReadLumpFile(const unsigned char *data, size_t size, int *width, int *height, uploadfmt *format,
                   qboolean forcergba) {
    if (size < 8) return nullptr;
    uint64_t w = Image_ReadLE32(data), h = Image_ReadLE32(data + 4), count = Image_MulSat(w, h);

    // A picture: its size, then its indexes.
    if (((w > 2 && h > 3) || (w == 26 && h == 1)) && count + 8 == size) {
        *width = (int)w;
        *height = (int)h;
        if (forcergba) return ExpandTransparent(data + 8, count, nullptr, format);
        unsigned char *out = (unsigned char *)BZ_Malloc(count);
        memcpy(out, data + 8, count);
        *format = UPF_TRANS8_255;
        return out;
    }
    // A picture followed by two bytes and a palette of its own.
    if (w > 2 && h > 3 && count + 778 == size) {
        *width = (int)w;
        *height = (int)h;
        return ExpandTransparent(data + 8, count, data + 8 + count + 2, format);
    }
    // The character sheet: 128 rows of 128 or 256 indexes, index 0 transparent.
    if (size == 16384 || size == 32768) {
        unsigned char *out = (unsigned char *)BZ_Malloc(size * 4);
        for (size_t i = 0; i < size; i++) {
            memcpy(out + i * 4, &d_8to24rgbtable[data[i]], 4);
            out[i * 4 + 3] = data[i] ? 255 : 0;
        }
        *width = (int)(size / 128);
        *height = 128;
        *format = UPF_RGBA8;
        return out;
    }
    // WAL: a 100-byte header with the size at 32 and 36, then four levels.
    if (size >= 100) {
        uint64_t ww = Image_ReadLE32(data + 32), wh = Image_ReadLE32(data + 36);
        uint64_t levels = ww * wh + (ww / 2) * (wh / 2) + (ww / 4) * (wh / 4) + (ww / 8) * (wh / 8);
        if (ww && wh && ww < 65536 && wh < 65536 && levels + 100 == size) {
            size_t n = (size_t)(ww * wh);
            *width = (int)ww;
            *height = (int)wh;
            if (forcergba) {
                unsigned char *out = (unsigned char *)BZ_Malloc(n * 4);
                for (size_t i = 0; i < n; i++) memcpy(out + i * 4, &d_8to24rgbtable[data[100 + i]], 4);
                *format = UPF_RGBX8;
                return out;
            }
            unsigned char *out = (unsigned char *)BZ_Malloc(n);
            memcpy(out, data + 100, n);
            *format = UPF_SOLID8;
            return out;
        }
    }
    return nullptr;
}
