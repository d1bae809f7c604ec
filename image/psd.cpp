// Photoshop documents (version 1): the merged composite image of an RGB
// document of 8 or 16 bits per channel, raw or PackBits run-length encoded.
// Numbers are big-endian; reads past the end of the data give zero bytes.
#include <cstring>

#include "imageint.h"

namespace {

// The reading position; it may run past the end, where bytes read as 0.
struct psdcursor {
    const unsigned char *data;
    uint64_t pos, size;
};

unsigned int PSD_Byte(psdcursor *c) {
    unsigned int b = c->pos < c->size ? c->data[c->pos] : 0;
    c->pos++;
    return b;
}

unsigned int PSD_UShort(psdcursor *c) {
    unsigned int hi = PSD_Byte(c);
    return hi << 8 | PSD_Byte(c);
}

uint32_t PSD_UInt(psdcursor *c) {
    uint32_t hi = PSD_UShort(c);
    return hi << 16 | PSD_UShort(c);
}

// Skips a section by its length word, unless the length passes the end.
void PSD_SkipSection(psdcursor *c) {
    uint32_t length = PSD_UInt(c);
    if (c->pos + length <= c->size) c->pos += length;
}

}  // namespace

void *ReadPSDFile(const unsigned char *data, size_t size, int *width, int *height, uploadfmt *format,
                  const char *filename) {
    if (size <= 26 || memcmp(data, "8BPS", 4)) return nullptr;
    psdcursor c = {data, 4, size};
    unsigned int version = PSD_UShort(&c);
    if (version != 1) {
        Con_Printf("%s unsupported .psd version\n", filename);
        return nullptr;
    }
    c.pos += 6;
    unsigned int channels = PSD_UShort(&c);
    uint32_t h = PSD_UInt(&c), w = PSD_UInt(&c);
    unsigned int depth = PSD_UShort(&c), mode = PSD_UShort(&c);
    if (h < 1 || w < 1 || h > 16384 || w > 16384) {
        Con_Printf("%s too large dimensions (%u * %u)\n", filename, h, w);
        return nullptr;
    }
    if (!channels) {
        Con_Printf("%s has no colour channels\n", filename);
        return nullptr;
    }
    if (mode != 3 || (depth != 8 && depth != 16)) {
        Con_Printf("%s not 8 or 16bpp RGB .psd image\n", filename);
        return nullptr;
    }
    for (int section = 0; section < 3; section++) PSD_SkipSection(&c);
    unsigned int compression = PSD_UShort(&c);
    if (compression != 0 && !(compression == 1 && depth == 8)) {
        Con_Printf("%s unsupported compression type (%u)\n", filename, compression);
        return nullptr;
    }

    unsigned int samplebytes = depth / 8;
    uint64_t outsize = Image_RawBufferSize(w, h, 4 * samplebytes);
    if (!outsize) return nullptr;
    unsigned char *out = (unsigned char *)BZ_Malloc(outsize);
    size_t count = (size_t)w * h;
    unsigned int used = channels < 4 ? channels : 4;
    if (compression == 1) c.pos += (uint64_t)channels * h * 2;  // the row sizes

    // Past the end of the data every byte reads as 0, which leaves the rest
    // of the (zero-filled) buffer as it is: decoding stops there.
    for (unsigned int ch = 0; ch < 4; ch++) {
        if (ch < used && c.pos >= c.size) continue;
        if (ch >= used) {
            // A channel the file lacks: opaque alpha, colour 0.
            if (ch == 3)
                for (size_t i = 0; i < count; i++) memset(out + (i * 4 + 3) * samplebytes, 0xff, samplebytes);
            continue;
        }
        if (depth == 16) {
            for (size_t i = 0; i < count && c.pos < c.size; i++) {
                uint16_t v = (uint16_t)PSD_UShort(&c);
                memcpy(out + (i * 4 + ch) * 2, &v, 2);
            }
        } else if (compression == 0) {
            for (size_t i = 0; i < count && c.pos < c.size; i++) out[i * 4 + ch] = (unsigned char)PSD_Byte(&c);
        } else {
            for (uint32_t y = 0; y < h && c.pos < c.size; y++) {
                unsigned char *row = out + (size_t)y * w * 4 + ch;
                uint32_t x = 0;
                while (x < w) {
                    unsigned int n = PSD_Byte(&c);
                    if (n == 128) continue;  // PackBits' no-op, which writers use as padding
                    if (n < 128) {
                        for (unsigned int k = 0; k <= n; k++, x++) {
                            unsigned int b = PSD_Byte(&c);
                            if (x < w) row[(size_t)x * 4] = (unsigned char)b;
                        }
                    } else {
                        unsigned int b = PSD_Byte(&c);
                        for (unsigned int k = 0; k < 257 - n && x < w; k++, x++) row[(size_t)x * 4] = (unsigned char)b;
                    }
                }
            }
        }
    }
    *width = (int)w;
    *height = (int)h;
    *format = depth == 16 ? UPF_RGBA16 : channels >= 4 ? UPF_RGBA8 : UPF_RGBX8;
    return out;
}
