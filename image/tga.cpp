// Truevision TGA: colour-mapped, true-colour and grey images, plain or
// run-length encoded, and the half-float types 130 and 131. Rows come out
// top row first whatever the file's origin. Pixel data is checked against
// the file before it is read; a truncated file is refused.
#include <cstring>

#include "imageint.h"

namespace {

enum tgaout { OUT_L8, OUT_RGBA8, OUT_HALF, OUT_R16_SF };

// How one stored pixel becomes output bytes.
struct tgadecode {
    int type, depth;          // image type and bits per stored pixel
    unsigned int inbytes;     // bytes per stored pixel
    unsigned int outbytes;    // bytes per output texel
    bool grey;                // output L8 (luminance of colour pixels)
    const unsigned char *map; // 256 entries of R, G, B, A for the colour-mapped types
};

unsigned char Luminance(unsigned int r, unsigned int g, unsigned int b) {
    return (unsigned char)((299 * r + 587 * g + 114 * b) / 1000);
}

uint16_t Half(const unsigned char *p) { return (uint16_t)(p[0] | p[1] << 8); }

void PutHalves(unsigned char *out, uint16_t r, uint16_t g, uint16_t b, uint16_t a) {
    const uint16_t v[4] = {r, g, b, a};
    memcpy(out, v, 8);
}

// Converts one stored pixel into its output texel.
void DecodePixel(const tgadecode &d, const unsigned char *in, unsigned char *out) {
    unsigned char rgba[4];
    const uint16_t one = 0x3C00;
    switch (d.type) {
    case 1: case 9:
        memcpy(rgba, d.map + in[0] * 4, 4);
        break;
    case 3: case 11:
        if (d.depth == 16) {
            rgba[0] = rgba[1] = rgba[2] = in[0], rgba[3] = in[1];
        } else {
            rgba[0] = rgba[1] = rgba[2] = in[0], rgba[3] = 255;
        }
        break;
    case 2: case 10:
        if (d.depth == 16) {
            unsigned int v = in[0] | in[1] << 8;
            rgba[0] = (unsigned char)((v >> 10 & 31) << 3);
            rgba[1] = (unsigned char)((v >> 5 & 31) << 3);
            rgba[2] = (unsigned char)((v & 31) << 3);
            // Only the run-length form takes the top bit as alpha.
            rgba[3] = d.type == 2 || (v & 0x8000) ? 255 : 0;
        } else {
            rgba[0] = in[2], rgba[1] = in[1], rgba[2] = in[0];
            rgba[3] = d.depth == 32 ? in[3] : 255;
        }
        break;
    case 130: case 131:
        if (d.depth == 64) {
            PutHalves(out, Half(in + 4), Half(in + 2), Half(in), Half(in + 6));
        } else if (d.depth == 48) {
            PutHalves(out, Half(in + 4), Half(in + 2), Half(in), one);
        } else if (d.depth == 32) {
            if (d.type == 131)
                PutHalves(out, Half(in), Half(in), Half(in), Half(in + 2));
            else
                PutHalves(out, Half(in), Half(in + 2), 0, one);
        } else if (d.type == 131) {
            memcpy(out, in, 2);
        } else {
            PutHalves(out, Half(in), Half(in), Half(in), one);
        }
        return;
    }
    if (d.grey)
        out[0] = Luminance(rgba[0], rgba[1], rgba[2]);  // a grey pixel keeps its level
    else
        memcpy(out, rgba, 4);
}

bool TexelsAreGrey(const unsigned char *p, size_t n, bool *opaque) {
    *opaque = true;
    for (size_t i = 0; i < n; i++, p += 4) {
        if (p[0] != p[1] || p[1] != p[2]) return false;
        if (p[3] != 255) *opaque = false;
    }
    return true;
}

}  // namespace

void *ReadTargaFile(const unsigned char *data, size_t size, int *width, int *height, uploadfmt *format,
                    qboolean greyonly, uploadfmt requested) {
    if (size < 18) return nullptr;
    unsigned int idlength = data[0], maptype = data[1], type = data[2];
    unsigned int mapfirst = data[3] | data[4] << 8, maplength = data[5] | data[6] << 8, mapbits = data[7];
    int w = data[12] | data[13] << 8, h = data[14] | data[15] << 8;
    unsigned int depth = data[16], descriptor = data[17];
    if (maptype > 1) return nullptr;
    switch (type) {
    case 1: case 2: case 3: case 9: case 10: case 11: case 130: case 131:
        break;
    case 32: case 33:
        Con_Printf("TGA: Unsupported version\n");
        return nullptr;
    default:
        return nullptr;
    }
    if (type < 130) {
        if (depth != 8 && depth != 16 && depth != 24 && depth != 32) return nullptr;
    } else if ((depth != 16 && depth != 32 && depth != 48 && depth != 64) || requested) {
        return nullptr;
    }
    if (w < 1 || h < 1 || w > 16384 || h > 16384) return nullptr;

    // The colour map field is present whenever the map type says so.
    size_t mapbytes = maptype ? (size_t)maplength * ((mapbits + 7) / 8) : 0;
    size_t pos = 18 + idlength;
    if (pos + mapbytes > size) return nullptr;
    const unsigned char *mapdata = data + pos;
    pos += mapbytes;

    tgadecode d = {(int)type, (int)depth, depth / 8, 4, false, nullptr};
    // Colour-mapped types: a 256-entry palette, opaque black where the file
    // gives no entry, or a grey ramp when there is no colour map.
    unsigned char map[256 * 4];
    if (type == 1 || type == 9) {
        bool mapok = type == 1 ? maptype && mapbits == 24 && maplength <= 256 : !maptype || mapbits == 24 || mapbits == 32;
        if (depth != 8 || !mapok) {
            if (type == 1) Con_Printf("LoadGrayTGA: Strange palette type\n");
            return nullptr;
        }
        for (int i = 0; i < 256; i++) {
            unsigned char level = maptype ? 0 : (unsigned char)i;
            map[i * 4] = map[i * 4 + 1] = map[i * 4 + 2] = level, map[i * 4 + 3] = 255;
        }
        unsigned int entrybytes = mapbits / 8;
        for (unsigned int i = 0; maptype && i < maplength && mapfirst + i < 256; i++) {
            const unsigned char *e = mapdata + i * entrybytes;
            unsigned char *m = map + (mapfirst + i) * 4;
            m[0] = e[2], m[1] = e[1], m[2] = e[0], m[3] = entrybytes == 4 ? e[3] : 255;
        }
        d.map = map;
    }
    if ((type == 3 && depth != 8) || (type == 2 && depth == 8) || (type == 10 && depth == 8) ||
        (type == 11 && depth != 8 && depth != 16))
        return nullptr;

    uploadfmt fmt;
    bool greysource = type == 3 || (type == 9 && !maptype);
    if (type >= 130) {
        d.outbytes = type == 131 && depth == 16 ? 2 : 8;
        fmt = d.outbytes == 2 ? UPF_R16_SF : UPF_RGBA16_SF;
    } else if (greyonly || (greysource && requested != UPF_RGBA8)) {
        d.grey = true;
        d.outbytes = 1;
        fmt = UPF_L8;
    } else if (requested == UPF_RGBA8) {
        fmt = UPF_RGBA8;
    } else if (type == 11) {
        fmt = depth == 16 ? UPF_LLLA8 : UPF_LLLX8;
    } else if (type == 9) {
        fmt = mapbits == 32 ? UPF_RGBA8 : UPF_RGBX8;
    } else if (type == 1 || (type == 2 && depth != 32) || (type == 10 && depth == 24)) {
        fmt = UPF_RGBX8;
    } else {
        fmt = UPF_RGBA8;
    }

    size_t count = (size_t)w * (size_t)h;
    uint64_t outsize = Image_RawBufferSize(w, h, d.outbytes);
    if (!outsize) return nullptr;
    bool rle = type >= 9 && type <= 11;
    // The least data the pixels can take: all of them for plain data, one
    // packet of 128 for run-length data.
    uint64_t least = rle ? (count + 127) / 128 * (1 + (uint64_t)d.inbytes) : (uint64_t)count * d.inbytes;
    if (least > size - pos) return nullptr;

    unsigned char *out = (unsigned char *)BZ_Malloc(outsize);
    bool topdown = descriptor & 0x20;
    // Output position of stored pixel i: stored rows run bottom-up unless topdown.
    auto dest = [&](size_t i) {
        size_t row = i / (size_t)w, col = i % (size_t)w;
        if (!topdown) row = (size_t)h - 1 - row;
        return out + (row * (size_t)w + col) * d.outbytes;
    };
    const unsigned char *in = data + pos, *end = data + size;
    if (!rle) {
        for (size_t i = 0; i < count; i++, in += d.inbytes) DecodePixel(d, in, dest(i));
    } else {
        size_t i = 0;
        while (i < count) {
            if (in >= end) {
                BZ_Free(out);
                return nullptr;
            }
            unsigned int c = *in++;
            size_t run = (c & 0x7f) + 1;
            if (run > count - i) run = count - i;  // a packet past the last pixel is cut
            if (c & 0x80) {
                if ((size_t)(end - in) < d.inbytes) {
                    BZ_Free(out);
                    return nullptr;
                }
                unsigned char texel[8];
                DecodePixel(d, in, texel);
                in += d.inbytes;
                for (size_t k = 0; k < run; k++, i++) memcpy(dest(i), texel, d.outbytes);
            } else {
                if ((size_t)(end - in) < run * d.inbytes) {
                    BZ_Free(out);
                    return nullptr;
                }
                for (size_t k = 0; k < run; k++, i++, in += d.inbytes) DecodePixel(d, in, dest(i));
            }
        }
    }

    bool opaque;
    if (type == 2 && !requested && !greyonly && TexelsAreGrey(out, count, &opaque)) fmt = opaque ? UPF_LLLX8 : UPF_LLLA8;
    *width = w;
    *height = h;
    *format = fmt;
    return out;
}
