// The transforms that formattransforms routes through, and the numeric
// conversions between floats, half floats and the small packed floats.
// Every transform converts all levels of the image; texels are read whole
// before the converted texel is written, so a transform whose texel does not
// grow can write over its own input.
#include <cassert>
#include <cmath>
#include <cstring>

#include "imageint.h"

namespace {

// Builds the value from bytes, low byte first, so the result does not depend on the host's byte
// order or on alignment.
uint16_t Load16(const unsigned char *p) { return (uint16_t)(p[0] | p[1] << 8); }
// The memcpy allows unaligned texels, but unlike Load16 it takes the bytes in the host's order.
uint32_t Load32(const unsigned char *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
float LoadFloat(const unsigned char *p) {
    float v;
    memcpy(&v, p, 4);
    return v;
}
void Store16(unsigned char *p, unsigned int v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}
void Store32(unsigned char *p, uint32_t v) { memcpy(p, &v, 4); }
void StoreFloat(unsigned char *p, float v) { memcpy(p, &v, 4); }

// Runs texel(in, out) over every texel of every level. inplace says whether
// the transform may write over the level's own data; it does so only when
// that data belongs to the record (the level's own buffer, or the record has
// an extrafree buffer), else the level gets a new buffer. Levels without data,
// or shorter than their size says, are left alone.
template <typename Texel>
void ForEachTexel(loadedimage *image, size_t inbytes, size_t outbytes, bool inplace, Texel texel) {
    for (unsigned int i = 0; i < image->mipcount && i < (unsigned)MAX_MIPLEVELS; i++) {
        loadedmip *m = &image->mip[i];
        if (!m->data) continue;
        uint64_t n = Image_MulSat(Image_MulSat(m->width, m->height), m->depth);
        // The level must hold all its input texels, and the converted size must fit the 32-bit
        // datasize field that is set at the end.
        if (Image_MulSat(n, inbytes) > m->datasize || Image_MulSat(n, outbytes) > UINT32_MAX) continue;
        const unsigned char *in = (const unsigned char *)m->data;
        unsigned char *out;
        if (inplace && (m->needfree || image->extrafree))
            out = (unsigned char *)m->data;
        else
            out = (unsigned char *)BZ_Malloc(n * outbytes);
        // Ascending order is what makes in-place work possible. Going from 8 to 4 bytes, texel 3
        // is read from bytes 24 to 31 and written to bytes 12 to 15, behind everything still
        // unread. A transform that grows its texels would overwrite input it has yet to read, so
        // it must pass inplace as false.
        for (uint64_t t = 0; t < n; t++) texel(in + t * inbytes, out + t * outbytes);
        // The old buffer is the input of the loop above, so it can be released only now, and only
        // if the level owns it. Setting needfree then makes the level the owner of the new buffer.
        if (out != m->data) {
            if (m->needfree) BZ_Free(m->data);
            m->data = out;
            m->needfree = 1;
        }
        // After in-place work the allocation keeps its old size and only the recorded size
        // shrinks.
        m->datasize = (unsigned int)(n * outbytes);
    }
}

// v × 255 truncated toward zero and clamped to 0..255 (NaN gives 0).
unsigned char UnitToByte(float v) {
    v *= 255.0f;
    // The test is negated because NaN fails every ordered comparison. Written as v <= 0 it would
    // let NaN through to the cast, which has no defined result for it.
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return (unsigned char)v;
}

// Repeats the top three bits at the bottom so that the full range is reached: 31 becomes 255 and
// 16 becomes 132. The input must already be masked to 0..31.
unsigned char Widen5(unsigned int v) { return (unsigned char)(v << 3 | v >> 2); }

// The three channels of a shared-exponent texel.
void E5BGR9Channels(uint32_t w, float rgb[3]) {
    // 24 is the exponent bias of 15 plus the 9 mantissa bits, which are stored as whole numbers.
    // An exponent field of 16 scales by 2^-8, so a mantissa of 256 reads as 1.0.
    int exponent = (int)(w >> 27) - 24;
    float scale = ldexpf(1.0f, exponent);
    rgb[0] = (float)(w & 0x1ff) * scale;
    rgb[1] = (float)((w >> 9) & 0x1ff) * scale;
    rgb[2] = (float)((w >> 18) & 0x1ff) * scale;
}

}  // namespace

// Normal values are converted by moving bit fields. The exponent is rebiased by 112, which is 127
// - 15, so 0x3C00 with exponent field 15 gets 127 and reads as 1.0. Infinity, 0x7C00, comes out as
// 65536.0, which lets later arithmetic go on without infinities or NaN.
float HalfToFloat(uint16_t value) {
    uint32_t exponent = (value >> 10) & 0x1f;
    // A zero exponent field is a subnormal half: the mantissa times 2^-24.
    if (!exponent) {
        float f = ldexpf((float)(value & 0x3ff), -24);
        return (value & 0x8000) ? -f : f;
    }
    uint32_t sign = (uint32_t)(value & 0x8000) << 16;
    uint32_t mantissa = (uint32_t)(value & 0x3ff) << 13;
    // 31 (infinity, NaN) becomes a large finite value.
    uint32_t bits = sign | (exponent + 112) << 23 | mantissa;
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

// Extra mantissa bits are cut off, not rounded. 1.0 has an unbiased exponent of 0, so its field
// becomes 15 and the result is 0x3C00.
uint16_t FloatToHalf(float value) {
    uint32_t bits;
    memcpy(&bits, &value, 4);
    int exponent = (int)((bits >> 23) & 0xff) - 127;
    uint16_t sign = (uint16_t)((bits >> 16) & 0x8000);
    // Zero and float subnormals have an exponent field of 0, which gives -127 here, so they end up
    // in this case as well. The result is positive zero even for a negative input.
    if (exponent < -15) return 0;
    // Values of magnitude 65536 and up become a signed infinity. So do infinity and NaN, whose
    // exponent is 128 here; the mantissa is dropped, so a NaN does not stay one.
    if (exponent >= 16) return (uint16_t)(sign | 0x7c00);
    return (uint16_t)(sign | (exponent + 15) << 10 | ((bits >> 13) & 0x3ff));
}

// Reads an unsigned small float of the given total width: 5 exponent bits above bits - 5 mantissa
// bits. With 11 bits, 0x3C0 has exponent field 15 and mantissa 0, which gives 1.0.
float SmallToFloat(unsigned int value, int bits) {
    int mbits = bits - 5;
    uint32_t mantissa = value & ((1u << mbits) - 1);
    uint32_t exponent = (value >> mbits) & 0x1f;
    // The mantissa bits repeat downward to fill the float's 23 bits.
    uint32_t fill = 0;
    // With 6 mantissa bits the copies land at shifts 17, 11 and 5, and the last 5 bits come from
    // the mantissa shifted right by 1. A mantissa of all ones therefore fills all 23 bits.
    for (int pos = 23 - mbits; mbits > 0; pos -= mbits) {
        if (pos >= 0) {
            fill |= mantissa << pos;
        } else {
            fill |= mantissa >> -pos;
            break;
        }
        if (pos == 0) break;
    }
    uint32_t out = (exponent + 112) << 23 | fill;
    float f;
    memcpy(&f, &out, 4);
    return f;
}

// The reverse of SmallToFloat, cutting off the lower mantissa bits. For 11 bits, 1.0 has raw
// exponent 127 and gives 15 << 6, or 0x3C0.
unsigned int FloatToSmall(int bits, float value) {
    uint32_t raw;
    memcpy(&raw, &value, 4);
    int mbits = bits - 5;
    uint32_t exponent = (raw >> 23) & 0xff;  // the sign is ignored
    if (exponent < 112) return 0;
    // 143 is the raw exponent of 65536. Anything from there up, including infinity and NaN,
    // becomes the infinity pattern with an empty mantissa.
    if (exponent >= 143) return 0x1fu << mbits;
    return (exponent - 112) << mbits | ((raw & 0x7fffff) >> (23 - mbits));
}

// Does nothing, but has the same signature as the other transforms, so it can stand wherever one
// of them is expected.
void Image_Tr_NoTransform(loadedimage * /*image*/, int /*parameter*/) {}

// Swapping bytes 0 and 2 is its own inverse, so one function serves both directions. The bytes go
// through locals because in and out may be the same address.
void Image_Tr_Swap8888(loadedimage *image, int /*parameter*/) {
    ForEachTexel(image, 4, 4, true, [](const unsigned char *in, unsigned char *out) {
        unsigned char r = in[0], g = in[1], b = in[2], a = in[3];
        out[0] = b, out[1] = g, out[2] = r, out[3] = a;
    });
}

// Keeps the high byte of each little-endian 16-bit channel, so 0x80FF becomes 0x80 without
// rounding.
void Image_Tr_4X16to8888(loadedimage *image, int /*parameter*/) {
    ForEachTexel(image, 8, 4, true, [](const unsigned char *in, unsigned char *out) {
        unsigned char r = in[1], g = in[3], b = in[5], a = in[7];
        out[0] = r, out[1] = g, out[2] = b, out[3] = a;
    });
}

// The texel grows from 12 to 16 bytes, so this cannot run in place. The added alpha is 1.0.
void Image_Tr_RGB32FToFloat(loadedimage *image, int /*parameter*/) {
    ForEachTexel(image, 12, 16, false, [](const unsigned char *in, unsigned char *out) {
        memcpy(out, in, 12);
        StoreFloat(out + 12, 1.0f);
    });
}

// The parameter is the channel count. Channels are converted one at a time even in place: channel
// c ends its write at byte c * 2 + 2, which is never beyond the start of channel c + 1 at c * 4 +
// 4.
void Image_Tr_FloatToHalf(loadedimage *image, int parameter) {
    int channels = parameter;
    ForEachTexel(image, channels * 4, channels * 2, true, [channels](const unsigned char *in, unsigned char *out) {
        for (int c = 0; c < channels; c++) Store16(out + c * 2, FloatToHalf(LoadFloat(in + c * 4)));
    });
}

// The parameter is again the channel count. Infinities and NaN arrive as large finite floats, as
// HalfToFloat produces them.
void Image_Tr_HalfToFloat(loadedimage *image, int parameter) {
    int channels = parameter;
    ForEachTexel(image, channels * 2, channels * 4, false, [channels](const unsigned char *in, unsigned char *out) {
        for (int c = 0; c < channels; c++) StoreFloat(out + c * 4, HalfToFloat(Load16(in + c * 2)));
    });
}

namespace {

// Parameter: channels per texel (1 to 4); -4 writes the first three in reverse (RGBA to BGRA).
// The loader reads one channel of samplebytes bytes as a float.
template <typename Load>
void ChannelsToBytes(loadedimage *image, int parameter, int samplebytes, Load load) {
    int channels = parameter < 0 ? -parameter : parameter;
    bool reverse = parameter < 0;
    // Protects the four-entry array below. The check disappears when NDEBUG is defined, so callers
    // must keep to the range themselves.
    assert(channels >= 1 && channels <= 4);
    ForEachTexel(image, channels * samplebytes, channels, true, [=](const unsigned char *in, unsigned char *out) {
        unsigned char v[4] = {};
        // All channels are collected before any byte is written, because the reversed order fills
        // byte 0 from channel 2, and in place that write would destroy input still needed.
        for (int c = 0; c < channels; c++) v[c] = UnitToByte(load(in + c * samplebytes));
        // Only the first three channels trade places, so alpha stays in byte 3. Reversal needs at
        // least three channels for 2 - c to name a channel that was loaded.
        for (int c = 0; c < channels; c++) out[c] = (reverse && c < 3) ? v[2 - c] : v[c];
    });
}

}  // namespace

// A NaN half reaches UnitToByte as a large finite number, so it gives 255 or 0 depending on its
// sign. In Image_Tr_FloatToByte a NaN gives 0.
void Image_Tr_HalfToByte(loadedimage *image, int parameter) {
    ChannelsToBytes(image, parameter, 2, [](const unsigned char *p) { return HalfToFloat(Load16(p)); });
}

void Image_Tr_FloatToByte(loadedimage *image, int parameter) { ChannelsToBytes(image, parameter, 4, LoadFloat); }

// Parameter 0 writes R, G, B; 1 writes B, G, R.
void Image_Tr_E5BGR9ToByte(loadedimage *image, int parameter) {
    // Channels are clamped at 1.0, so brightness above that is lost; the unused fourth byte is set
    // to opaque.
    bool bgr = parameter == 1;
    ForEachTexel(image, 4, 4, true, [bgr](const unsigned char *in, unsigned char *out) {
        float rgb[3];
        E5BGR9Channels(Load32(in), rgb);
        out[0] = UnitToByte(bgr ? rgb[2] : rgb[0]);
        out[1] = UnitToByte(rgb[1]);
        out[2] = UnitToByte(bgr ? rgb[0] : rgb[2]);
        out[3] = 255;
    });
}

void Image_Tr_E5BGR9ToFloat(loadedimage *image, int /*parameter*/) {
    ForEachTexel(image, 4, 16, false, [](const unsigned char *in, unsigned char *out) {
        float rgb[3];
        E5BGR9Channels(Load32(in), rgb);
        for (int c = 0; c < 3; c++) StoreFloat(out + c * 4, rgb[c]);
        StoreFloat(out + 12, 1.0f);
    });
}

// Picks one exponent for all three channels from the largest, then stores each as a 9-bit
// mantissa. For a largest value of 1.0 the search stops at n = 1, the first power of two above it.
// The stored exponent is 16 and the mantissa 1 / 2^-8 = 256, which E5BGR9Channels turns back into
// 1.0.
void Image_Tr_FloatToE5BGR9(loadedimage *image, int /*parameter*/) {
    ForEachTexel(image, 16, 4, false, [](const unsigned char *in, unsigned char *out) {
        float rgb[3] = {LoadFloat(in), LoadFloat(in + 4), LoadFloat(in + 8)};
        float largest = rgb[0];
        if (rgb[1] > largest) largest = rgb[1];
        if (rgb[2] > largest) largest = rgb[2];
        // Stays 15 when the largest channel is 32768 or more. Such a channel then clamps to
        // mantissa 511, which reads back as 32704.
        int n = 15;
        for (int e = -15; e <= 15; e++) {
            if (largest < ldexpf(1.0f, e)) {
                n = e;
                break;
            }
        }
        uint32_t word = (uint32_t)(n + 15) << 27;
        for (int c = 0; c < 3; c++) {
            float v = rgb[c] / ldexpf(1.0f, n - 9) + 0.5f;
            // Negative and NaN channels become 0. The cap matters because adding 0.5 can lift a
            // value just under 512 to 512, which would spill into the next channel's bits.
            uint32_t q = !(v > 0.0f) ? 0 : v >= 511.0f ? 511 : (uint32_t)v;
            word |= q << (9 * c);
        }
        Store32(out, word);
    });
}

// Red takes bits 0 to 10, green 11 to 21 and blue 22 to 31, so blue has one mantissa bit less than
// the others.
void Image_Tr_PackedToFloat(loadedimage *image, int /*parameter*/) {
    ForEachTexel(image, 4, 16, false, [](const unsigned char *in, unsigned char *out) {
        uint32_t w = Load32(in);
        StoreFloat(out, SmallToFloat(w & 0x7ff, 11));
        StoreFloat(out + 4, SmallToFloat((w >> 11) & 0x7ff, 11));
        StoreFloat(out + 8, SmallToFloat(w >> 22, 10));
        StoreFloat(out + 12, 1.0f);
    });
}

void Image_Tr_FloatToPacked(loadedimage *image, int /*parameter*/) {
    ForEachTexel(image, 16, 4, false, [](const unsigned char *in, unsigned char *out) {
        // No masking is needed before the shifts: the largest 11-bit result is the infinity
        // pattern 0x7C0, and the largest 10-bit one is 0x3E0.
        uint32_t w = FloatToSmall(11, LoadFloat(in)) | FloatToSmall(11, LoadFloat(in + 4)) << 11 |
                     FloatToSmall(10, LoadFloat(in + 8)) << 22;
        Store32(out, w);
    });
}

// The 8-bit encoders below take red from byte 0 (parameter 0) or byte 2 (parameter 1).
void Image_Tr_8888to5551(loadedimage *image, int parameter) {
    int ri = parameter ? 2 : 0, bi = parameter ? 0 : 2;
    ForEachTexel(image, 4, 2, true, [=](const unsigned char *in, unsigned char *out) {
        unsigned int r = in[ri], g = in[1], b = in[bi], a = in[3];
        // Low bits are cut off, and alpha is set from 128 up. Red 255, green 128, blue 0 and alpha
        // 255 pack to 0xFC01.
        Store16(out, (r >> 3) << 11 | (g >> 3) << 6 | (b >> 3) << 1 | a >> 7);
    });
}

void Image_Tr_8888to1555(loadedimage *image, int parameter) {
    int ri = parameter ? 2 : 0, bi = parameter ? 0 : 2;
    ForEachTexel(image, 4, 2, true, [=](const unsigned char *in, unsigned char *out) {
        unsigned int r = in[ri], g = in[1], b = in[bi], a = in[3];
        // The same layout rotated, with alpha in the top bit: red 255, green 128, blue 0 and alpha
        // 255 give 0xFE00.
        Store16(out, (a >> 7) << 15 | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3);
    });
}

void Image_Tr_8888to4444(loadedimage *image, int parameter) {
    int ri = parameter ? 2 : 0, bi = parameter ? 0 : 2;
    ForEachTexel(image, 4, 2, true, [=](const unsigned char *in, unsigned char *out) {
        unsigned int r = in[ri], g = in[1], b = in[bi], a = in[3];
        // Keeps the high nibble of each byte, red uppermost: 255, 128, 0, 255 packs to 0xF80F.
        Store16(out, (r >> 4) << 12 | (g >> 4) << 8 | (b >> 4) << 4 | a >> 4);
    });
}

void Image_Tr_8888toARGB4444(loadedimage *image, int parameter) {
    int ri = parameter ? 2 : 0, bi = parameter ? 0 : 2;
    ForEachTexel(image, 4, 2, true, [=](const unsigned char *in, unsigned char *out) {
        unsigned int r = in[ri], g = in[1], b = in[bi], a = in[3];
        // Alpha goes into the top nibble, so the same opaque colour packs to 0xFF80.
        Store16(out, (a >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | b >> 4);
    });
}

void Image_Tr_8888to565(loadedimage *image, int parameter) {
    int ri = parameter ? 2 : 0, bi = parameter ? 0 : 2;
    ForEachTexel(image, 4, 2, true, [=](const unsigned char *in, unsigned char *out) {
        unsigned int r = in[ri], g = in[1], b = in[bi];
        // Alpha is dropped and green keeps six bits: red 255, green 128, blue 0 give 0xFC00.
        Store16(out, (r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
    });
}

// Takes apart what Image_Tr_8888to5551 packs, with red written to byte 0. 0xFC01 gives 255, 132,
// 0, 255: green 128 does not return exactly, because its low three bits were cut.
void Image_Tr_RGBA5551to8888(loadedimage *image, int /*parameter*/) {
    ForEachTexel(image, 2, 4, false, [](const unsigned char *in, unsigned char *out) {
        unsigned int v = Load16(in);
        out[0] = Widen5(v >> 11 & 0x1f), out[1] = Widen5(v >> 6 & 0x1f), out[2] = Widen5(v >> 1 & 0x1f);
        out[3] = (v & 1) ? 255 : 0;
    });
}

void Image_Tr_ARGB1555to8888(loadedimage *image, int /*parameter*/) {
    ForEachTexel(image, 2, 4, false, [](const unsigned char *in, unsigned char *out) {
        unsigned int v = Load16(in);
        out[0] = Widen5(v >> 10 & 0x1f), out[1] = Widen5(v >> 5 & 0x1f), out[2] = Widen5(v & 0x1f);
        out[3] = (v & 0x8000) ? 255 : 0;
    });
}

void Image_Tr_4444to8888(loadedimage *image, int /*parameter*/) {
    ForEachTexel(image, 2, 4, false, [](const unsigned char *in, unsigned char *out) {
        unsigned int v = Load16(in);
        // Multiplying by 17 repeats the nibble in both halves of the byte, so 8 becomes 0x88 and
        // 15 becomes 255.
        out[0] = (v >> 12 & 15) * 17, out[1] = (v >> 8 & 15) * 17, out[2] = (v >> 4 & 15) * 17;
        out[3] = (v & 15) * 17;
    });
}

void Image_Tr_ARGB4444to8888(loadedimage *image, int /*parameter*/) {
    ForEachTexel(image, 2, 4, false, [](const unsigned char *in, unsigned char *out) {
        unsigned int v = Load16(in);
        out[0] = (v >> 8 & 15) * 17, out[1] = (v >> 4 & 15) * 17, out[2] = (v & 15) * 17;
        out[3] = (v >> 12 & 15) * 17;
    });
}

void Image_Tr_10To8(loadedimage *image, int /*parameter*/) {
    ForEachTexel(image, 4, 4, true, [](const unsigned char *in, unsigned char *out) {
        uint32_t w = Load32(in);
        out[0] = (unsigned char)((w & 0x3ff) >> 2);
        out[1] = (unsigned char)(((w >> 10) & 0x3ff) >> 2);
        out[2] = (unsigned char)(((w >> 20) & 0x3ff) >> 2);
        // Spreads the two alpha bits evenly over a byte: 0, 85, 170 and 255.
        out[3] = (unsigned char)((w >> 30) * 85);
    });
}

void Image_Tr_8To10(loadedimage *image, int /*parameter*/) {
    ForEachTexel(image, 4, 4, true, [](const unsigned char *in, unsigned char *out) {
        uint32_t r = in[0], g = in[1], b = in[2], a = in[3];
        // Each colour byte is widened by repeating its top two bits, so 255 becomes 1023 and 128
        // becomes 514. Image_Tr_10To8 drops those bits again and returns the same colour byte.
        // Alpha keeps only its top two bits, so 128 comes back as 170.
        Store32(out, (r << 2 | r >> 6) | (g << 2 | g >> 6) << 10 | (b << 2 | b >> 6) << 20 | (a >> 6) << 30);
    });
}

void Image_Tr_ByteToFloat(loadedimage *image, int parameter) {
    int channels = parameter;
    ForEachTexel(image, channels, channels * 4, false, [channels](const unsigned char *in, unsigned char *out) {
        // Dividing by 255 maps the byte range onto 0..1 with both ends exact.
        for (int c = 0; c < channels; c++) StoreFloat(out + c * 4, in[c] / 255.0f);
    });
}

// Parameter: source bytes per texel shifted left 16, ORed with the bytes kept.
void Image_Tr_DropBytes(loadedimage *image, int parameter) {
    // To keep 3 bytes of each 4-byte texel the parameter is 0x40003. The kept count must not
    // exceed the source count, because the work may be done in place. memmove is needed there:
    // texel 1 moves from bytes 4 to 6 down to bytes 3 to 5, which overlap.
    size_t inbytes = (unsigned)parameter >> 16, keep = parameter & 0xffff;
    ForEachTexel(image, inbytes, keep, true,
                 [keep](const unsigned char *in, unsigned char *out) { memmove(out, in, keep); });
}

// Parameter 1 writes L; 2 writes L and the alpha byte.
void Image_Tr_8888toLuminence(loadedimage *image, int parameter) {
    int outbytes = parameter;
    ForEachTexel(image, 4, outbytes, true, [outbytes](const unsigned char *in, unsigned char *out) {
        unsigned char a = in[3];
        // A plain mean, rounded down: 255, 128, 0 gives 127. With equal weights it does not matter
        // whether red is in byte 0 or byte 2.
        out[0] = (unsigned char)((in[0] + in[1] + in[2]) / 3);
        if (outbytes == 2) out[1] = a;
    });
}

void Image_Tr_RG8ToRGXX8(loadedimage *image, int /*parameter*/) {
    ForEachTexel(image, 2, 4, false, [](const unsigned char *in, unsigned char *out) {
        out[0] = in[0], out[1] = in[1], out[2] = 0, out[3] = 255;
    });
}

// Parameter: last index (exclusive) shifted left 16, ORed with the first index.
void Image_Tr_RGBX8toPaletted(loadedimage *image, int parameter) {
    // The whole palette is first 0 and last 256, passed as 256 << 16. The index is stored in one
    // byte, so the range should not reach past 256.
    int first = parameter & 0xffff, last = (unsigned)parameter >> 16;
    ForEachTexel(image, 4, 1, true, [=](const unsigned char *in, unsigned char *out) {
        out[0] = (unsigned char)GetPaletteIndexRange(first, last, in[0], in[1], in[2]);
    });
}

// As above; a texel with alpha below 128 takes the transparent index, 255
// when the range starts at 0 and 0 otherwise.
void Image_Tr_RGBA8toPaletted(loadedimage *image, int parameter) {
    int first = parameter & 0xffff, last = (unsigned)parameter >> 16;
    // When first is above 0, index 0 lies outside the range. For a range starting at 0, last must
    // be 255 or less if opaque texels are not to share index 255 with transparent ones.
    unsigned char transparent = first ? 0 : 255;
    ForEachTexel(image, 4, 1, true, [=](const unsigned char *in, unsigned char *out) {
        if (in[3] < 128)
            out[0] = transparent;
        else
            out[0] = (unsigned char)GetPaletteIndexRange(first, last, in[0], in[1], in[2]);
    });
}

// Parameter: the transparent index (alpha 0), or -1 for none.
void Image_Tr_PalettedtoRGBX8(loadedimage *image, int parameter) {
    int transparent = parameter;
    ForEachTexel(image, 1, 4, false, [transparent](const unsigned char *in, unsigned char *out) {
        // The palette has three bytes per entry, so index 10 reads bytes 30 to 32. It is read
        // during the conversion, so host_basepal must be set up by then.
        const unsigned char *c = host_basepal + in[0] * 3;
        out[0] = c[0], out[1] = c[1], out[2] = c[2];
        // An index is 0..255, so a parameter of -1 matches no texel and leaves them all opaque.
        out[3] = in[0] == transparent ? 0 : 255;
    });
}

namespace {

// The RGBA8 texel of one texel of an uncompressed encoding: colour formats as
// they are (sRGB data as stored), single-channel formats as grey, missing
// alpha 255, floats clamped to 0..1. False for an encoding without a rule.
bool WidenTexel(uploadfmt fmt, const unsigned char *in, unsigned char *out) {
    auto grey = [out](unsigned char l, unsigned char a) { out[0] = out[1] = out[2] = l, out[3] = a; };
    auto rgba = [out](unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
        out[0] = r, out[1] = g, out[2] = b, out[3] = a;
    };
    // Reads the byte as signed, with 127 as 1.0. Negative values clamp to 0 and 64 becomes 128.
    auto snorm = [](unsigned char v) { return UnitToByte((float)(signed char)v / 127.0f); };
    switch (fmt) {
    case UPF_RGBA8: case UPF_RGBA8_SRGB: case UPF_LLLA8: rgba(in[0], in[1], in[2], in[3]); return true;
    case UPF_RGBX8: case UPF_RGBX8_SRGB: case UPF_LLLX8: rgba(in[0], in[1], in[2], 255); return true;
    case UPF_BGRA8: case UPF_BGRA8_SRGB: rgba(in[2], in[1], in[0], in[3]); return true;
    case UPF_BGRX8: case UPF_BGRX8_SRGB: rgba(in[2], in[1], in[0], 255); return true;
    case UPF_RGB8: case UPF_RGB8_SRGB: rgba(in[0], in[1], in[2], 255); return true;
    case UPF_BGR8: case UPF_BGR8_SRGB: rgba(in[2], in[1], in[0], 255); return true;
    case UPF_L8: case UPF_L8_SRGB: case UPF_R8: grey(in[0], 255); return true;
    case UPF_L8A8: case UPF_L8A8_SRGB: grey(in[0], in[1]); return true;
    case UPF_R8_SNORM: grey(snorm(in[0]), 255); return true;
    case UPF_RG8: rgba(in[0], in[1], 0, 255); return true;
    case UPF_RG8_SNORM: rgba(snorm(in[0]), snorm(in[1]), 0, 255); return true;
    // No index counts as transparent here, unlike in Image_Tr_PalettedtoRGBX8.
    case UPF_P8: {
        const unsigned char *c = host_basepal + in[0] * 3;
        rgba(c[0], c[1], c[2], 255);
        return true;
    }
    // The second byte is the high half of a little-endian 16-bit sample; the low half is dropped.
    case UPF_R16: grey(in[1], 255); return true;
    case UPF_RGBA16: rgba(in[1], in[3], in[5], in[7]); return true;
    case UPF_R16_SF: grey(UnitToByte(HalfToFloat(Load16(in))), 255); return true;
    case UPF_RGBA16_SF:
        rgba(UnitToByte(HalfToFloat(Load16(in))), UnitToByte(HalfToFloat(Load16(in + 2))),
             UnitToByte(HalfToFloat(Load16(in + 4))), UnitToByte(HalfToFloat(Load16(in + 6))));
        return true;
    case UPF_R32_SF: grey(UnitToByte(LoadFloat(in)), 255); return true;
    case UPF_RGB32_SF:
        rgba(UnitToByte(LoadFloat(in)), UnitToByte(LoadFloat(in + 4)), UnitToByte(LoadFloat(in + 8)), 255);
        return true;
    case UPF_RGBA32_SF:
        rgba(UnitToByte(LoadFloat(in)), UnitToByte(LoadFloat(in + 4)), UnitToByte(LoadFloat(in + 8)),
             UnitToByte(LoadFloat(in + 12)));
        return true;
    case UPF_A2BGR10: {
        uint32_t w = Load32(in);
        rgba((unsigned char)((w & 0x3ff) >> 2), (unsigned char)(((w >> 10) & 0x3ff) >> 2),
             (unsigned char)(((w >> 20) & 0x3ff) >> 2), (unsigned char)((w >> 30) * 85));
        return true;
    }
    case UPF_B10G11R11_UF: {
        uint32_t w = Load32(in);
        rgba(UnitToByte(SmallToFloat(w & 0x7ff, 11)), UnitToByte(SmallToFloat((w >> 11) & 0x7ff, 11)),
             UnitToByte(SmallToFloat(w >> 22, 10)), 255);
        return true;
    }
    case UPF_E5BGR9_UF: {
        float c[3];
        E5BGR9Channels(Load32(in), c);
        rgba(UnitToByte(c[0]), UnitToByte(c[1]), UnitToByte(c[2]), 255);
        return true;
    }
    case UPF_RGB565: {
        unsigned int v = Load16(in), g = v >> 5 & 0x3f;
        // Green has six bits, so it repeats its top two: 63 becomes 255 and 32 becomes 130.
        rgba(Widen5(v >> 11 & 0x1f), (unsigned char)(g << 2 | g >> 4), Widen5(v & 0x1f), 255);
        return true;
    }
    case UPF_RGBA4444: {
        unsigned int v = Load16(in);
        rgba((v >> 12 & 15) * 17, (v >> 8 & 15) * 17, (v >> 4 & 15) * 17, (v & 15) * 17);
        return true;
    }
    case UPF_ARGB4444: {
        unsigned int v = Load16(in);
        rgba((v >> 8 & 15) * 17, (v >> 4 & 15) * 17, (v & 15) * 17, (v >> 12 & 15) * 17);
        return true;
    }
    case UPF_RGBA5551: {
        unsigned int v = Load16(in);
        rgba(Widen5(v >> 11 & 0x1f), Widen5(v >> 6 & 0x1f), Widen5(v >> 1 & 0x1f), (v & 1) ? 255 : 0);
        return true;
    }
    case UPF_ARGB1555: {
        unsigned int v = Load16(in);
        rgba(Widen5(v >> 10 & 0x1f), Widen5(v >> 5 & 0x1f), Widen5(v & 0x1f), (v & 0x8000) ? 255 : 0);
        return true;
    }
    // This result is also the answer of Image_CanWidenToRGBA8, so adding a case above makes that
    // encoding count as supported.
    default: return false;
    }
}

}  // namespace

// Tries the conversion on a zeroed texel, so the list of supported encodings exists only in
// WidenTexel. The 16 bytes fit the largest texel read there, four floats; a larger one would need
// a bigger array. For UPF_P8 the probe reads palette entry 0, so host_basepal is needed even for
// this question.
bool Image_CanWidenToRGBA8(uploadfmt fmt) {
    unsigned char texel[16] = {}, out[4];
    return WidenTexel(fmt, texel, out);
}

// Parameter: the source encoding.
void Image_Tr_WidenToRGBA8(loadedimage *image, int parameter) {
    uploadfmt fmt = (uploadfmt)parameter;
    unsigned int bb, bw, bh, bd;
    Image_BlockSizeForEncoding(fmt, &bb, &bw, &bh, &bd);
    // Block encodings wider or taller than one texel are refused, since bb would then cover
    // several texels. The image is left unchanged and nothing is reported, so a caller that must
    // know asks Image_CanWidenToRGBA8 first.
    if (!Image_CanWidenToRGBA8(fmt) || bw != 1 || bh != 1) return;
    // A texel is read whole before its RGBA8 texel is written, so texels of 4 bytes or more widen in place.
    ForEachTexel(image, bb, 4, bb >= 4,
                 [fmt](const unsigned char *in, unsigned char *out) { WidenTexel(fmt, in, out); });
}
