// GIMP documents (XCF): the visible layers of an RGB or grey image are read
// from their 64 by 64 tiles (plain or run-length encoded) and composited
// bottom layer first with the normal blend mode. Numbers are big-endian;
// offsets and lengths that point past the end of the data read zeros.
#include <cstring>
#include <vector>

#include "imageint.h"

namespace {

// The reading state of one document.
struct xcfcursor {
    const unsigned char *data;
    uint64_t size;
    // May lie past size: jumps to offsets from the document are not checked here, since
    // XCF_ReadByte compares the position at each read.
    uint64_t pos;
    unsigned int version;      // 0 for "file", else the number after "v"
    unsigned int compression;  // 0 none, 1 run-length
};

unsigned int XCF_ReadByte(xcfcursor *c) {
    unsigned int b = c->pos < c->size ? c->data[c->pos] : 0;
    // The position advances past the end too, so the property loops can notice the overrun by
    // comparing pos with size.
    c->pos++;
    return b;
}

void XCF_ReadData(xcfcursor *c, void *out, size_t length) {
    unsigned char *o = (unsigned char *)out;
    for (size_t i = 0; i < length; i++) o[i] = (unsigned char)XCF_ReadByte(c);
}

uint32_t XCF_Read32(xcfcursor *c) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v = v << 8 | XCF_ReadByte(c);
    return v;
}

// Offsets are 32-bit before version 11, 64-bit from it.
uint64_t XCF_ReadOffset(xcfcursor *c) {
    if (c->version < 11) return XCF_Read32(c);
    // The high word is read in a statement of its own because C++ does not fix the order in which
    // the two operands of | are evaluated.
    uint64_t hi = XCF_Read32(c);
    return hi << 32 | XCF_Read32(c);
}

// A length word (terminator included) and the text; at most 1023 characters are kept.
void XCF_ReadString(xcfcursor *c, char out[1024]) {
    uint32_t length = XCF_Read32(c);
    // A length of 2000 keeps 1023 bytes, puts the null in the last place of out and skips the
    // other 977, so the position ends after the whole text. A length of 0 gives an empty string.
    size_t kept = length < 1023 ? length : 1023;
    XCF_ReadData(c, out, kept);
    out[kept] = 0;
    c->pos += length - kept;
}

uint16_t XCF_BigShort(const unsigned char *p) { return (uint16_t)(p[0] << 8 | p[1]); }

float XCF_BigFloat(const unsigned char *p) {
    // The bytes are widened to unsigned before the shift, as a top byte of 0x80 or more would not
    // fit a signed int; memcpy then reinterprets the bits without breaking the aliasing rules.
    uint32_t v = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
    float f;
    memcpy(&f, &v, 4);
    return f;
}

float XCF_HalfFloat(const unsigned char *p) { return HalfToFloat(XCF_BigShort(p)); }

// The values index channelbytes, so the two must keep the same order.
enum xcfprecision { PREC_U8, PREC_U16, PREC_HALF, PREC_FLOAT };
const unsigned int channelbytes[4] = {1, 2, 2, 4};

// One channel value of stored pixel data in the unit range (floats as they are).
float ChannelValue(const unsigned char *p, xcfprecision precision) {
    switch (precision) {
    case PREC_U8: return p[0] / 255.0f;
    case PREC_U16: return XCF_BigShort(p) / 65535.0f;
    case PREC_HALF: return XCF_HalfFloat(p);
    default: return XCF_BigFloat(p);
    }
}

struct xcfhierarchy {
    // bpp counts bytes, not bits, for all channels of a pixel together: 8 for four 16-bit
    // channels.
    uint32_t width, height, bpp;
    std::vector<unsigned char> pixels;  // empty: no pixels
};

// Decodes one run-length tile: each of the bpp byte planes in turn. False
// on a zero-length run or one past the end of the plane.
bool ReadRLETile(xcfcursor *c, unsigned char *tile, size_t count, unsigned int bpp) {
    for (unsigned int plane = 0; plane < bpp; plane++) {
        size_t i = 0;
        while (i < count) {
            unsigned int n = XCF_ReadByte(c);
            size_t length;
            bool literal = n >= 128;
            if (literal) {
                // Bytes of 129 to 255 announce 256 - n separate values, and 0 to 126 announce n +
                // 1 copies of one value: 254 means two literals, 2 means three copies. 128 and 127
                // are followed by a 16-bit length instead.
                length = 256 - n;
                if (n == 128) length = XCF_ReadByte(c) << 8, length |= XCF_ReadByte(c);
            } else {
                length = n + 1;
                if (n == 127) length = XCF_ReadByte(c) << 8, length |= XCF_ReadByte(c);
            }
            // A zero length would never advance i, and a longer one would write outside the tile.
            // Truncated data still ends the loop: the zeros read there decode as runs of one zero
            // byte.
            if (!length || length > count - i) return false;
            if (literal) {
                // The planes follow one another in the file but are interleaved in the tile, so
                // each value lands bpp bytes after the previous one.
                for (size_t k = 0; k < length; k++, i++) tile[i * bpp + plane] = (unsigned char)XCF_ReadByte(c);
            } else {
                unsigned char b = (unsigned char)XCF_ReadByte(c);
                for (size_t k = 0; k < length; k++, i++) tile[i * bpp + plane] = b;
            }
        }
    }
    return true;
}

// Reads a hierarchy and the tiles of its first level; pixels stay empty
// when the level does not match or a tile cannot be decoded.
xcfhierarchy XCF_ReadHeirachy(xcfcursor *c, uint64_t offset) {
    xcfhierarchy h = {0, 0, 0, {}};
    c->pos = offset;
    h.width = XCF_Read32(c);
    h.height = XCF_Read32(c);
    h.bpp = XCF_Read32(c);
    uint64_t level = XCF_ReadOffset(c);
    c->pos = level;
    uint32_t lw = XCF_Read32(c), lh = XCF_Read32(c);
    // 16 bytes is four channels of 32-bit floats, the largest pixel handled. From here on a
    // failure returns the sizes without pixels, which lets ReadLayer tell an undecodable layer
    // from one whose size is wrong.
    if (lw != h.width || lh != h.height || !h.bpp || h.bpp > 16) return h;
    uint64_t bytes = Image_RawBufferSize(lw, lh, h.bpp);
    if (!bytes || c->compression > 1) return h;
    std::vector<unsigned char> pixels(bytes);
    std::vector<unsigned char> tile(64 * 64 * h.bpp);
    // The tile offsets follow the level's size. Decoding a tile moves the position away, so the
    // place in this list is kept separately and restored for each tile.
    uint64_t tilelist = c->pos;
    uint32_t across = (lw + 63) / 64, down = (lh + 63) / 64;
    for (uint32_t ty = 0; ty < down; ty++) {
        for (uint32_t tx = 0; tx < across; tx++) {
            c->pos = tilelist;
            uint64_t tileoffset = XCF_ReadOffset(c);
            tilelist = c->pos;
            // Tiles at the right and bottom edges are cut to the image: a width of 100 gives two
            // tiles across, 64 and 36 pixels wide. Their rows are packed at the cut width, so the
            // copy below steps through tile by tw and not by 64.
            uint32_t tw = lw - tx * 64 < 64 ? lw - tx * 64 : 64, th = lh - ty * 64 < 64 ? lh - ty * 64 : 64;
            size_t count = (size_t)tw * th;
            c->pos = tileoffset;
            if (c->compression == 0)
                XCF_ReadData(c, tile.data(), count * h.bpp);
            else if (!ReadRLETile(c, tile.data(), count, h.bpp))
                return h;
            for (uint32_t y = 0; y < th; y++)
                memcpy(&pixels[(((size_t)ty * 64 + y) * lw + (size_t)tx * 64) * h.bpp], &tile[(size_t)y * tw * h.bpp],
                       (size_t)tw * h.bpp);
        }
    }
    // Handed over only after the last tile, so a failure midway never yields a partly filled
    // layer.
    h.pixels.swap(pixels);
    return h;
}

// Skips a property's payload: the position moves to its start plus its size.
void SkipTo(xcfcursor *c, uint64_t start, uint32_t size) { c->pos = start + size; }

// Reads the layer's mask channel; empty unless it has the layer's size and 1 byte a pixel.
std::vector<unsigned char> ReadMask(xcfcursor *c, uint64_t offset, uint32_t width, uint32_t height) {
    c->pos = offset;
    uint32_t mw = XCF_Read32(c), mh = XCF_Read32(c);
    char name[1024];
    XCF_ReadString(c, name);
    for (;;) {
        uint32_t type = XCF_Read32(c), size = XCF_Read32(c);
        if (!type) break;
        uint64_t start = c->pos;
        // For these types the position moves by a fixed length and the stored size is ignored; the
        // others are skipped by their size.
        switch (type) {
        case 3: case 4: c->pos = start; break;
        case 14: c->pos = start + 4; break;
        case 16: c->pos = start + 3; break;
        case 38: c->pos = start + 12; break;
        default: SkipTo(c, start, size); break;
        }
        if (c->pos > c->size) break;
    }
    uint64_t hierarchy = XCF_ReadOffset(c);
    if (mw != width || mh != height) return {};
    xcfhierarchy h = XCF_ReadHeirachy(c, hierarchy);
    if (h.bpp != 1 || h.width != width || h.height != height) return {};
    // An empty result, also when the tiles could not be decoded, makes Composite leave the alpha
    // unmasked.
    return h.pixels;
}

struct xcfimage {
    uint32_t width, height;
    xcfprecision precision;
    unsigned int texelbytes;  // of the canvas: 4 channels of the output format
    // Allocated by ReadXCFFile, which frees it when a layer fails and otherwise hands it to its
    // caller.
    unsigned char *canvas;
};

// The counterpart of ChannelValue for the canvas, whose samples are in host byte order, while
// those of the document are big-endian.
float CanvasValue(const xcfimage &img, const unsigned char *p) {
    switch (img.precision) {
    case PREC_U8: return p[0] / 255.0f;
    case PREC_U16: { uint16_t v; memcpy(&v, p, 2); return v / 65535.0f; }
    case PREC_HALF: { uint16_t v; memcpy(&v, p, 2); return HalfToFloat(v); }
    default: { float f; memcpy(&f, p, 4); return f; }
    }
}

// Integer precisions are stored truncated; a thousandth of a level absorbs
// the rounding of the float arithmetic (0.2 × 255 is 51, not 50.99998).
void StoreCanvas(const xcfimage &img, unsigned char *p, float v) {
    switch (img.precision) {
    case PREC_U8: {
        float s = v * 255.0f + 0.001f;
        p[0] = (unsigned char)(!(s > 0) ? 0 : s >= 255 ? 255 : s);   // NaN counts as 0
        break;
    }
    case PREC_U16: {
        float s = v * 65535.0f + 0.001f;
        uint16_t u = (uint16_t)(!(s > 0) ? 0 : s >= 65535 ? 65535 : s);   // NaN counts as 0
        memcpy(p, &u, 2);
        break;
    }
    // Half and full floats are stored without clamping, so values above 1 survive.
    case PREC_HALF: { uint16_t h = FloatToHalf(v); memcpy(p, &h, 2); break; }
    default: memcpy(p, &v, 4); break;
    }
}

// Composites a layer's pixels at (x, y) with the normal blend mode.
void Composite(xcfimage &img, const xcfhierarchy &layer, const std::vector<unsigned char> &mask, int64_t ox,
               int64_t oy, float opacity) {
    unsigned int cb = channelbytes[img.precision];
    for (uint32_t ly = 0; ly < layer.height; ly++) {
        int64_t cy = oy + ly;
        // Offsets can be negative or reach beyond the canvas, so clipping is done per row and per
        // pixel in signed 64-bit arithmetic.
        if (cy < 0 || cy >= img.height) continue;
        for (uint32_t lx = 0; lx < layer.width; lx++) {
            int64_t cx = ox + lx;
            if (cx < 0 || cx >= img.width) continue;
            size_t index = (size_t)ly * layer.width + lx;
            const unsigned char *p = &layer.pixels[index * layer.bpp];
            float rgba[4];
            // The channel count follows from the pixel size: with 16-bit channels (cb = 2), 8
            // bytes is RGBA, 6 RGB, 4 grey with alpha and 2 grey. A size that fits none of these
            // is drawn as opaque white.
            if (layer.bpp == 3 * cb || layer.bpp == 4 * cb) {
                for (int k = 0; k < 3; k++) rgba[k] = ChannelValue(p + k * cb, img.precision);
                rgba[3] = layer.bpp == 4 * cb ? ChannelValue(p + 3 * cb, img.precision) : 1.0f;
            } else if (layer.bpp == cb || layer.bpp == 2 * cb) {
                rgba[0] = rgba[1] = rgba[2] = ChannelValue(p, img.precision);
                rgba[3] = layer.bpp == 2 * cb ? ChannelValue(p + cb, img.precision) : 1.0f;
            } else {
                rgba[0] = rgba[1] = rgba[2] = rgba[3] = 1.0f;
            }
            // ReadMask accepts only one byte a pixel, so the divisor is 255 at each precision.
            if (!mask.empty()) rgba[3] *= mask[index] / 255.0f;
            unsigned char *q = img.canvas + ((size_t)cy * img.width + (size_t)cx) * img.texelbytes;
            float a = rgba[3] * opacity;
            float canvasalpha = CanvasValue(img, q + 3 * cb);
            // Colours are not premultiplied, so k is the layer's share of the combined alpha. With
            // a = 0.5 over an opaque canvas alpha is 1 and k 0.5, an even mix; over a transparent
            // one alpha is 0.5 and k 1, so the layer's colour is taken whole. The test avoids
            // dividing zero by zero.
            float alpha = 1 - (1 - canvasalpha) * (1 - a);
            float k = alpha > 0 ? a / alpha : 0;
            for (int ch = 0; ch < 3; ch++)
                StoreCanvas(img, q + ch * cb, (1 - k) * CanvasValue(img, q + ch * cb) + k * rgba[ch]);
            // Alpha is stored last; canvasalpha was read before the colours changed.
            StoreCanvas(img, q + 3 * cb, alpha);
        }
    }
}

// Reads and composites one layer; false when the whole image must fail.
bool ReadLayer(xcfcursor *c, xcfimage &img, uint64_t offset) {
    c->pos = offset;
    uint32_t lw = XCF_Read32(c), lh = XCF_Read32(c);
    XCF_Read32(c);  // layer type
    char name[1024];
    XCF_ReadString(c, name);
    // These values hold when the matching property is absent.
    bool visible = true, applymask = false, floating = false;
    float opacity = 1.0f;
    uint32_t mode = 0;
    int64_t ox = 0, oy = 0;
    for (;;) {
        uint32_t type = XCF_Read32(c), size = XCF_Read32(c);
        if (!type) break;
        uint64_t start = c->pos;
        switch (type) {
        case 5: floating = true; break;
        case 6: opacity = XCF_Read32(c) / 255.0f; break;
        case 7: mode = XCF_Read32(c); break;
        case 8: visible = XCF_Read32(c) != 0; break;
        case 11: applymask = XCF_Read32(c) != 0; break;
        case 15:
            // The cast restores the sign: 0xFFFFFFF6 becomes -10, ten pixels left of the canvas.
            ox = (int32_t)XCF_Read32(c);
            oy = (int32_t)XCF_Read32(c);
            break;
        // The same opacity as property 6 but as a float; if both are present, the later one
        // counts.
        case 33: {
            unsigned char b[4];
            XCF_ReadData(c, b, 4);
            opacity = XCF_BigFloat(b);
            break;
        }
        case 29: case 30: visible = false; break;
        case 2: break;
        case 9: case 10: case 12: case 13: case 20: case 26: case 28: case 31: case 32: case 34: case 35: case 36:
        case 37:
            break;
        default:
            Con_DPrintf("xcf: unknown layer property %u\n", type);
            break;
        }
        // Positions are taken from the stored size and not from what a case has read, so unknown
        // or longer payloads do not upset the next property.
        SkipTo(c, start, size);
        if (c->pos > c->size) break;
    }
    uint64_t hierarchyoffset = XCF_ReadOffset(c), maskoffset = XCF_ReadOffset(c);
    // Tested before the blend mode, so a hidden layer with an unsupported mode does not fail the
    // image.
    if (floating || !visible) return true;
    if (mode != 0 && mode != 28) {
        Con_Printf("xcf: blend mode %i is not supported\n", (int)mode);
        return false;
    }
    xcfhierarchy layer = XCF_ReadHeirachy(c, hierarchyoffset);
    // A size that contradicts the layer's own fails the image, while pixels that could not be
    // decoded only drop this layer.
    if (layer.width != lw || layer.height != lh) return false;
    if (layer.pixels.empty()) return true;
    // Layers wholly to the right or below are dropped here; those off the left or top are clipped
    // by Composite.
    if (ox >= (int64_t)img.width || oy >= (int64_t)img.height) return true;
    std::vector<unsigned char> mask;
    if (applymask && maskoffset) mask = ReadMask(c, maskoffset, lw, lh);
    if (opacity < 0) opacity = 0;
    if (opacity > 1) opacity = 1;
    Composite(img, layer, mask, ox, oy, opacity);
    return true;
}

}  // namespace

// Returns the canvas, which the caller then owns, or null on failure. width, height and format are
// set only on success.
void *ReadXCFFile(const unsigned char *data, size_t size, int *width, int *height, uploadfmt *format,
                  const char *filename) {
    if (size <= 9 || memcmp(data, "gimp xcf ", 9)) return nullptr;
    // Four version characters follow the 9-byte magic, then a null at byte 13; the numbers start
    // at byte 14.
    if (size < 14 || data[13]) return nullptr;
    xcfcursor c = {data, size, 14, 0, 0};
    // "v011" becomes 11, which switches XCF_ReadOffset to 64-bit offsets.
    if (data[9] == 'v')
        for (int i = 10; i < 13; i++) c.version = c.version * 10 + (data[i] >= '0' && data[i] <= '9' ? data[i] - '0' : 0);
    uint32_t w = XCF_Read32(&c), h = XCF_Read32(&c), basetype = XCF_Read32(&c);
    if (basetype >= 2) {
        Con_Printf("%s: xcf paletted mode is not supported\n", filename);
        return nullptr;
    }
    xcfprecision precision = PREC_U8;
    uploadfmt fmt = UPF_RGBA8;
    if (c.version >= 4) {
        // Read from version 4 on to keep the position right for the properties, but interpreted
        // only from version 7; before that the image is taken as 8-bit.
        uint32_t word = XCF_Read32(&c);
        if (c.version >= 7) {
            switch (word) {
            case 100: case 150: precision = PREC_U8, fmt = UPF_RGBA8; break;
            case 200: case 250: precision = PREC_U16, fmt = UPF_RGBA16; break;
            case 500: case 550: precision = PREC_HALF, fmt = UPF_RGBA16_SF; break;
            case 600: case 650: precision = PREC_FLOAT, fmt = UPF_RGBA32_SF; break;
            default:
                Con_Printf("%s: xcf colour precision is not supported\n", filename);
                return nullptr;
            }
        }
    }
    for (;;) {
        uint32_t type = XCF_Read32(&c), propsize = XCF_Read32(&c);
        if (!type) break;
        uint64_t start = c.pos;
        // The compression must be known before any tile is read; XCF_ReadHeirachy takes it from
        // the cursor.
        if (type == 17)
            c.compression = XCF_ReadByte(&c);
        else if (type < 19 || type > 22)
            Con_Printf("Unknown image property %i\n", (int)type);
        SkipTo(&c, start, propsize);
        if (c.pos > c.size) break;
    }
    // The list of layer offsets ends at a zero, which reading past the end of the data also
    // yields.
    std::vector<uint64_t> layers;
    for (;;) {
        uint64_t offset = XCF_ReadOffset(&c);
        if (!offset || c.pos > c.size) break;
        layers.push_back(offset);
    }

    xcfimage img = {w, h, precision, 4 * channelbytes[precision], nullptr};
    uint64_t bytes = Image_RawBufferSize(w, h, img.texelbytes);
    if (!bytes) return nullptr;
    img.canvas = (unsigned char *)BZ_Malloc(bytes);
    // The list starts with the top layer, so it is walked backwards. ReadLayer sets the position
    // itself, wherever the previous layer left it.
    for (size_t i = layers.size(); i-- > 0;) {
        if (!ReadLayer(&c, img, layers[i])) {
            BZ_Free(img.canvas);
            return nullptr;
        }
    }
    *width = (int)w;
    *height = (int)h;
    *format = fmt;
    return img.canvas;
}
