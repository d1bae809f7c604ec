// The Netpbm family: bitmaps, grey maps and pixmaps in their text (P1 to P3)
// and binary (P4 to P6) forms, and the float maps PF and Pf. Samples are
// scaled from the file's maximum value to 8 or 16 bits.
#include <cstdlib>
#include <cstring>

#include "imageint.h"

namespace {

// Skips whitespace (any byte below "!") and "#" comments, then collects the
// next token, at most 256 characters of it (the rest is skipped). False when
// the data ends first.
bool PBM_Token(const unsigned char **cursor, const unsigned char *end, char token[257]) {
    // Works on a copy of the cursor and stores it back at the end, also when no token was found.
    const unsigned char *p = *cursor;
    for (;;) {
        while (p < end && *p < '!') p++;
        if (p < end && *p == '#') {
            while (p < end && *p != '\n') p++;
            // Goes round again because more whitespace or another comment may follow, starting
            // with the newline that ended this one.
            continue;
        }
        break;
    }
    size_t n = 0;
    // Stops on the byte after the token without consuming it, so binary readers must step over the
    // separator themselves. A "#" inside a token does not start a comment.
    for (; p < end && *p >= '!'; p++)
        if (n < 256) token[n++] = (char)*p;
    token[n] = 0;
    *cursor = p;
    return n > 0;
}

// Rows of float texels, stored bottom row first, into RGBA32_SF or R32_SF.
void *ReadPFM(const unsigned char *p, const unsigned char *end, bool colour, int *width, int *height,
              uploadfmt *format) {
    char token[257];
    bool found;
    long long w = PBM_ParseNum(&p, end, &found);
    if (!found) return nullptr;
    long long h = PBM_ParseNum(&p, end, &found);
    // The third token is the scale. Only its sign is used; its size does not change the samples.
    if (!found || !PBM_Token(&p, end, token)) return nullptr;
    // The sign of the scale gives the byte order: negative is little-endian.
    bool littleendian = token[0] == '-';
    // At most one newline is skipped, since a following byte of the same value would already
    // belong to the samples.
    if (p < end && *p == '\n') p++;
    unsigned int channels = colour ? 3 : 1;
    uint64_t outsize = Image_RawBufferSize(w, h, colour ? 16 : 4);
    // The size test comes first: it refuses sizes below 1 and those over the limit before they are
    // multiplied here. The data must then match exactly, so trailing bytes are refused as well.
    if (!outsize || (uint64_t)(end - p) != (uint64_t)w * (uint64_t)h * channels * 4) return nullptr;
    float *out = (float *)BZ_Malloc(outsize);
    unsigned int outchannels = colour ? 4 : 1;
    for (long long y = 0; y < h; y++) {
        // Turns the image the right way up: with h = 4, output row 0 is read from file row 3.
        const unsigned char *row = p + (uint64_t)(h - 1 - y) * (uint64_t)w * channels * 4;
        float *o = out + (uint64_t)y * (uint64_t)w * outchannels;
        for (long long x = 0; x < w; x++, o += outchannels) {
            for (unsigned int c = 0; c < channels; c++, row += 4) {
                float v;
                // Copied bytewise because the samples may start at any address after a text
                // header.
                memcpy(&v, row, 4);
                o[c] = littleendian ? v : FloatSwap(v);
            }
            // Colour maps have three channels in the file; the fourth is opaque alpha.
            if (colour) o[3] = 1.0f;
        }
    }
    *width = (int)w;
    *height = (int)h;
    *format = colour ? UPF_RGBA32_SF : UPF_R32_SF;
    return out;
}

}  // namespace

// Found tells only that a token was present: one without a leading number still gives true with
// the value 0. Callers must check the range themselves.
long long PBM_ParseNum(const unsigned char **cursor, const unsigned char *end, bool *found) {
    char token[257];
    *found = PBM_Token(cursor, end, token);
    return *found ? strtoll(token, nullptr, 0) : 0;
}

// Reverses the bytes through copies, so the bytes 3F 80 00 00 become 00 00 80 3F, which a
// little-endian host reads as 1.0.
float FloatSwap(float value) {
    unsigned char b[4], s[4];
    memcpy(b, &value, 4);
    s[0] = b[3], s[1] = b[2], s[2] = b[1], s[3] = b[0];
    memcpy(&value, s, 4);
    return value;
}

// Returns a new buffer for the caller to free, or null. Width, height and format are set only on
// success.
void *ReadPBMFile(const unsigned char *data, size_t size, int *width, int *height, uploadfmt *format) {
    if (size < 2 || data[0] != 'P') return nullptr;
    char kind = (char)data[1];
    const unsigned char *p = data + 2, *end = data + size;
    if (kind == 'F' || kind == 'f') return ReadPFM(p, end, kind == 'F', width, height, format);
    if (kind < '1' || kind > '6') return nullptr;
    bool binary = kind >= '4', bits = kind == '1' || kind == '4';
    unsigned int channels = kind == '3' || kind == '6' ? 3 : 1;

    bool found;
    long long w = PBM_ParseNum(&p, end, &found);
    if (!found) return nullptr;
    long long h = PBM_ParseNum(&p, end, &found);
    if (!found) return nullptr;
    // Bitmaps have no maximum in their header; 1 makes the clamp below fit their samples.
    long long maxval = 1;
    if (!bits) {
        maxval = PBM_ParseNum(&p, end, &found);
        // A binary sample has at most two bytes, so a larger maximum cannot be stored. A maximum
        // below 1 would break the division in the scaling.
        if (!found || maxval < 1 || (binary && maxval > 65535)) return nullptr;
    }
    bool wide = maxval > 255;
    unsigned int outchannels = channels == 3 ? 4 : 1, samplebytes = wide ? 2 : 1;
    // Pixmaps gain an alpha channel, so 3 channels in the file take 4 in the output. Zero covers
    // sizes below 1 and those over the limit, which keeps the products below small.
    uint64_t outsize = Image_RawBufferSize(w, h, outchannels * samplebytes);
    if (!outsize) return nullptr;

    // The least data the samples take: their bytes, or one character each.
    uint64_t samples = (uint64_t)w * (uint64_t)h * channels;
    // Rows of a binary bitmap are padded to whole bytes: a width of 10 takes (10 + 7) / 8 = 2
    // bytes.
    uint64_t rowbits = ((uint64_t)w + 7) / 8;
    if (binary) {
        if (p >= end) return nullptr;
        p++;  // the single whitespace byte before the samples
        uint64_t need = bits ? rowbits * (uint64_t)h : samples * samplebytes;
        if ((uint64_t)(end - p) < need) return nullptr;
    } else if ((uint64_t)(end - p) < samples) {
        return nullptr;
    }

    // Allocated only after the length check, so a short file with a large stated size is refused
    // first.
    unsigned char *out = (unsigned char *)BZ_Malloc(outsize);
    uint64_t full = wide ? 65535 : 255;
    for (long long y = 0; y < h; y++) {
        for (long long x = 0; x < w; x++) {
            uint64_t texel = (uint64_t)y * (uint64_t)w + (uint64_t)x;
            for (unsigned int c = 0; c < channels; c++) {
                long long s;
                if (!binary) {
                    s = PBM_ParseNum(&p, end, &found);
                    // The earlier check was only a lower bound for text, so the tokens can still
                    // run out here.
                    if (!found) {
                        BZ_Free(out);
                        return nullptr;
                    }
                } else if (bits) {
                    // The leftmost texel is the highest bit: x = 10 reads byte 1 of the row,
                    // shifted right by 7 - 2 = 5.
                    s = p[(uint64_t)y * rowbits + (uint64_t)x / 8] >> (7 - x % 8) & 1;
                } else {
                    uint64_t at = (texel * channels + c) * samplebytes;
                    // Two-byte samples are stored high byte first, so 01 00 is 256.
                    s = wide ? (p[at] << 8 | p[at + 1]) : p[at];
                }
                if (s < 0) s = 0;
                // Keeps samples above the stated maximum from scaling past the full range.
                if (s > maxval) s = maxval;
                // In bitmaps 1 is black, hence the inversion. Other samples are scaled and rounded
                // down: 50 of 100 gives 50 * 255 / 100 = 127.
                uint64_t v = bits ? (s ? 0 : 255) : (uint64_t)s * full / (uint64_t)maxval;
                if (wide) {
                    uint16_t v16 = (uint16_t)v;
                    // Stored in the host's byte order, unlike the samples in the file.
                    memcpy(out + (texel * outchannels + c) * 2, &v16, 2);
                } else {
                    out[texel * outchannels + c] = (unsigned char)v;
                }
            }
            if (outchannels == 4) {
                if (wide) {
                    uint16_t opaque = 65535;
                    memcpy(out + (texel * 4 + 3) * 2, &opaque, 2);
                } else {
                    out[texel * 4 + 3] = 255;
                }
            }
        }
    }
    *width = (int)w;
    *height = (int)h;
    *format = channels == 3 ? (wide ? UPF_RGBA16 : UPF_RGBA8) : (wide ? UPF_R16 : UPF_R8);
    return out;
}
