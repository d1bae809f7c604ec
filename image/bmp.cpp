// Windows bitmaps, uncompressed with 4, 8, 24 or 32 bits per pixel, and the
// icon files whose entries hold such bitmaps (with an AND mask) or PNG
// files. Rows are stored bottom row first, each padded to 4 bytes; a file
// too short for its rows is refused.
#include <cstring>

#include "imageint.h"

namespace {

// ReadICOFile picks one directory entry and passes its bytes to ReadPNGFile or to ReadRawBMPFile.
// The latter also serves plain bitmaps, and a pixeloffset of 0 tells it that the data is an
// icon's. It checks all sizes against the input before allocating, then writes RGBA8 with the top
// row first.
uint16_t ReadLE16(const unsigned char *p) { return (uint16_t)(p[0] | p[1] << 8); }

// Four bytes are enough here: a bitmap entry starts with its header size, which would be absurdly
// large if it matched.
const unsigned char pngsignature[4] = {0x89, 'P', 'N', 'G'};

}  // namespace

// info points at the info header, and pixeloffset counts from there. The caller owns the returned
// buffer; width and height are written only on success.
void *ReadRawBMPFile(const unsigned char *info, size_t infosize, int *width, int *height, size_t pixeloffset) {
    if (infosize < 40) return nullptr;
    uint32_t headersize = Image_ReadLE32(info);
    int32_t w = (int32_t)Image_ReadLE32(info + 4), h = (int32_t)Image_ReadLE32(info + 8);
    unsigned int bits = ReadLE16(info + 14);
    uint32_t compression = Image_ReadLE32(info + 16), colours = Image_ReadLE32(info + 32);
    if (compression != 0 || (bits != 4 && bits != 8 && bits != 24 && bits != 32)) return nullptr;
    bool icon = pixeloffset == 0;
    // A 32x32 icon stores a height of 64.
    if (icon) h /= 2;  // colour rows, then the AND mask
    if (w < 1 || h < 1) return nullptr;
    uint64_t outsize = Image_RawBufferSize(w, h, 4);
    if (!outsize) return nullptr;

    // Zeroed so that a pixel index beyond a short palette gives black.
    unsigned char palette[256 * 4] = {};
    size_t palettebytes = 0;
    if (bits <= 8) {
        uint32_t maxcolours = 1u << bits;
        if (!colours) colours = maxcolours;
        if (colours > maxcolours) return nullptr;
        // rowbytes below rounds down to whole bytes, so odd widths would come out short: 9 pixels
        // need 5 bytes, but 36 / 8 is 4.
        if (bits == 4 && (w & 1)) return nullptr;
        // The palette follows the info header, whatever its size.
        size_t at = headersize >= 40 && headersize <= infosize ? headersize : 40;
        // Counted from byte 40, so it includes any longer header: 108 bytes and 256 colours give
        // 68 + 1024 = 1092.
        palettebytes = at - 40 + (size_t)colours * 4;
        if (40 + palettebytes > infosize) return nullptr;
        memcpy(palette, info + at, (size_t)colours * 4);
    }
    // Five 24-bit pixels take 15 bytes, padded to 16.
    size_t rowbytes = ((size_t)w * bits / 8 + 3) & ~(size_t)3;
    size_t maskbytes = (((size_t)w + 7) / 8 + 3) & ~(size_t)3;
    size_t start = icon ? 40 + palettebytes : pixeloffset;
    uint64_t need = (uint64_t)rowbytes * (uint64_t)h;
    // For 24 and 32 bits the mask is neither required nor applied.
    bool mask = icon && bits <= 8;
    if (mask) need += (uint64_t)maskbytes * (uint64_t)h;
    // Testing start first keeps the subtraction from wrapping.
    if (start > infosize || need > infosize - start) return nullptr;

    const unsigned char *pixels = info + start;
    unsigned char *out = (unsigned char *)BZ_Malloc(outsize);
    for (int y = 0; y < h; y++) {
        const unsigned char *in = pixels + (size_t)(h - 1 - y) * rowbytes;
        unsigned char *o = out + (size_t)y * (size_t)w * 4;
        for (int x = 0; x < w; x++, o += 4) {
            const unsigned char *c;
            switch (bits) {
            case 4:
                // The high nibble is the left pixel: 0x3A gives index 3, then 10.
                c = palette + ((in[x / 2] >> (x & 1 ? 0 : 4)) & 15) * 4;
                o[0] = c[2], o[1] = c[1], o[2] = c[0], o[3] = 255;
                break;
            case 8:
                c = palette + in[x] * 4;
                o[0] = c[2], o[1] = c[1], o[2] = c[0], o[3] = 255;
                break;
            case 24:
                c = in + x * 3;
                o[0] = c[2], o[1] = c[1], o[2] = c[0], o[3] = 255;
                break;
            default:
                c = in + x * 4;
                o[0] = c[2], o[1] = c[1], o[2] = c[0], o[3] = c[3];
                break;
            }
        }
        if (mask) {
            const unsigned char *m = pixels + (size_t)h * rowbytes + (size_t)(h - 1 - y) * maskbytes;
            o = out + (size_t)y * (size_t)w * 4;
            // The highest bit is the leftmost pixel; a set bit clears alpha and leaves the colour.
            for (int x = 0; x < w; x++)
                if (m[x / 8] & (0x80 >> (x & 7))) o[x * 4 + 3] = 0;
        }
    }
    *width = w;
    *height = h;
    return out;
}

void *ReadICOFile(const unsigned char *data, size_t size, int *width, int *height, uploadfmt *format,
                  const char *filename) {
    if (size < 6 || data[0] || data[1] || data[2] != 1 || data[3]) return nullptr;
    unsigned int count = ReadLE16(data + 4);
    if (!count || 6 + (size_t)count * 16 > size) return nullptr;
    // The entry with the most bits per pixel wins, then the larger one.
    const unsigned char *best = nullptr;
    uint64_t bestbits = 0, bestarea = 0;
    for (unsigned int i = 0; i < count; i++) {
        const unsigned char *e = data + 6 + i * 16;
        // A stored 0 stands for 256.
        uint64_t w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256, area = w * h;
        uint64_t bits = ReadLE16(e + 6);
        // Without a stated depth, it is estimated from the data length: 4264 bytes at 32x32 give
        // 33. The value only ranks entries.
        if (!bits) bits = (uint64_t)Image_ReadLE32(e + 8) * 8 / area;
        // On a full tie the earlier entry stays.
        if (!best || bits > bestbits || (bits == bestbits && area > bestarea)) best = e, bestbits = bits, bestarea = area;
    }
    uint32_t length = Image_ReadLE32(best + 8), offset = Image_ReadLE32(best + 12);
    if (offset > size || length > size - offset) return nullptr;
    const unsigned char *entry = data + offset;
    if (length > 4 && !memcmp(entry, pngsignature, 4))
        return ReadPNGFile(filename, entry, length, width, height, format, 1);
    void *pixels = ReadRawBMPFile(entry, length, width, height, 0);
    if (pixels) *format = UPF_RGBA8;
    return pixels;
}
