// Mip 0 construction from a raw reader's pixels (palette kinds expanded,
// alpha and sRGB handling, size rules), the box-filtered mip chain, normal
// maps from height fields and image flipping.
#include <cmath>
#include <cstring>

#include "imageint.h"

namespace {

// The range test comes first because fmt is used as an array index.
bool Accepted(uploadfmt fmt) { return fmt < UPF_MAX && sh_config.fmtsupported[fmt]; }

// Marks the image as having no level; the pixels are freed.
int FailMip0(loadedimage *image, void *pixels) {
    BZ_Free(pixels);
    // Clearing the level drops its pointer to the freed pixels, so a later release of the image
    // cannot free them again. The result 0 can be returned directly by Image_GenMip0.
    memset(&image->mip[0], 0, sizeof(image->mip[0]));
    image->mipcount = 0;
    return 0;
}

// n palette indexes through a 32-bit table into a new buffer of RGBA texels.
uint32_t *ExpandIndexes(const unsigned char *in, size_t n, const unsigned int *table) {
    uint32_t *out = (uint32_t *)BZ_Malloc(n * 4);
    // The table needs 256 entries, as every byte value can occur. The byte order of the result is
    // that of the table.
    for (size_t i = 0; i < n; i++) out[i] = table[in[i]];
    return out;
}

// The same through a 768-byte R, G, B palette, alpha 255.
uint32_t *ExpandRGBPalette(const unsigned char *in, size_t n, const unsigned char *pal) {
    uint32_t *out = (uint32_t *)BZ_Malloc(n * 4);
    for (size_t i = 0; i < n; i++) {
        const unsigned char *c = pal + in[i] * 3;
        // Red goes into the lowest byte, which on a little-endian machine puts R, G, B, A in
        // memory order.
        out[i] = c[0] | c[1] << 8 | c[2] << 16 | 255u << 24;
    }
    return out;
}

// The sRGB twin of an encoding, the encoding itself for the linear-only
// kinds, or UPF_INVALID when it has no sRGB handling.
uploadfmt SRGBForm(uploadfmt fmt) {
    // The caller needs all three kinds of answer: a different encoding asks for a new label, the
    // same one means there is nothing to relabel, and UPF_INVALID makes the load fail.
    switch (fmt) {
    case UPF_RGBA8: return UPF_RGBA8_SRGB;
    case UPF_RGBX8: return UPF_RGBX8_SRGB;
    case UPF_BGRA8: return UPF_BGRA8_SRGB;
    case UPF_BGRX8: return UPF_BGRX8_SRGB;
    case UPF_RGB8: return UPF_RGB8_SRGB;
    case UPF_BGR8: return UPF_BGR8_SRGB;
    case UPF_L8: return UPF_L8_SRGB;
    case UPF_L8A8: return UPF_L8A8_SRGB;
    case UPF_BC1_RGB: return UPF_BC1_RGB_SRGB;
    case UPF_BC1_RGBA: return UPF_BC1_RGBA_SRGB;
    case UPF_BC2_RGBA: return UPF_BC2_RGBA_SRGB;
    case UPF_BC3_RGBA: return UPF_BC3_RGBA_SRGB;
    case UPF_BC7_RGBA: return UPF_BC7_RGBA_SRGB;
    // ETC2 decoders read ETC1 blocks unchanged, so both kinds share one sRGB form.
    case UPF_ETC1_RGB8: case UPF_ETC2_RGB8: return UPF_ETC2_RGB8_SRGB;
    case UPF_ETC2_RGB8A1: return UPF_ETC2_RGB8A1_SRGB;
    case UPF_ETC2_RGB8A8: return UPF_ETC2_RGB8A8_SRGB;
    // Grey repeated over the colour bytes already has the RGBX8 or RGBA8 layout.
    case UPF_LLLX8: return UPF_RGBX8_SRGB;
    case UPF_LLLA8: return UPF_RGBA8_SRGB;
    case UPF_R8: case UPF_R16: case UPF_RGBA16: case UPF_R16_SF: case UPF_R32_SF: case UPF_RGBA16_SF:
    case UPF_RGBA32_SF:
        return fmt;
    default:
        if (fmt >= UPF_ASTC_4X4_LDR && fmt <= UPF_ASTC_12X12_LDR) return (uploadfmt)(fmt + UPF_ASTC_SRGB_OFFSET);
        return UPF_INVALID;
    }
}

// Standard sRGB decoding of v in 0..1.
double SRGBToLinear(double v) { return v <= 0.04045 ? v / 12.92 : pow((v + 0.055) / 1.055, 2.4); }

// Converts the channels that carry colour from sRGB to linear in place
// (values rounded to nearest); false for encodings that cannot be converted.
bool LineariseInPlace(uploadfmt fmt, unsigned char *data, size_t n) {
    unsigned char table[256];
    // Bytes have only 256 values, so the power function runs once for each of them and not for
    // each texel. Byte 128, for example, becomes 55.
    for (int i = 0; i < 256; i++) table[i] = (unsigned char)lround(SRGBToLinear(i / 255.0) * 255.0);
    auto lin16 = [](uint16_t v) { return (uint16_t)lround(SRGBToLinear(v / 65535.0) * 65535.0); };
    switch (fmt) {
    case UPF_RGBA8: case UPF_RGBX8: case UPF_BGRA8: case UPF_BGRX8: case UPF_LLLX8: case UPF_LLLA8:
        // The loop stops after three channels because the fourth byte is alpha or padding, and
        // alpha is linear already.
        for (size_t i = 0; i < n; i++)
            for (int c = 0; c < 3; c++) data[i * 4 + c] = table[data[i * 4 + c]];
        return true;
    case UPF_RGB8: case UPF_BGR8:
        for (size_t i = 0; i < n * 3; i++) data[i] = table[data[i]];
        return true;
    case UPF_L8: case UPF_R8:
        for (size_t i = 0; i < n; i++) data[i] = table[data[i]];
        return true;
    case UPF_L8A8:
        for (size_t i = 0; i < n; i++) data[i * 2] = table[data[i * 2]];
        return true;
    case UPF_R16: case UPF_RGBA16: {
        // per is the number of channels stored and used the number converted, so RGBA16 steps over
        // its alpha.
        size_t per = fmt == UPF_R16 ? 1 : 4, used = fmt == UPF_R16 ? 1 : 3;
        for (size_t i = 0; i < n; i++) {
            for (size_t c = 0; c < used; c++) {
                uint16_t v;
                // The value goes through a local with memcpy, as the byte buffer promises no
                // alignment for 16-bit access.
                memcpy(&v, data + (i * per + c) * 2, 2);
                v = lin16(v);
                memcpy(data + (i * per + c) * 2, &v, 2);
            }
        }
        return true;
    }
    default:
        // The data is still unchanged here, so the caller can discard it without having to undo
        // anything.
        return false;
    }
}

}  // namespace

// The pixels belong to this function from the start: they end up in the image, are replaced by a
// converted copy, or are freed on failure. The order matters: special kinds are expanded to a real
// format first, then come alpha, sRGB, resizing and the volume layout, each working on the fmt and
// raw left by the step before.
int Image_GenMip0(loadedimage *image, unsigned int flags, void *pixels, int width, int height, unsigned int fmtin) {
    flags &= 0xffffff;
    loadedmip *m0 = &image->mip[0];
    m0->width = (unsigned)width, m0->height = (unsigned)height, m0->depth = 1;
    image->mipcount = 1;
    unsigned char *raw = (unsigned char *)pixels;
    // The code is checked without its chain bit, so that later steps can use it as a format index.
    if (!fmtin || (fmtin & ~UPF_CHAIN) >= UPF_MAX) {
        Con_Printf("R_LoadRawTexture: bad format\n");
        return FailMip0(image, raw);
    }
    // This has to come before n is computed, since a negative size would turn into a huge unsigned
    // one.
    if (width <= 0 || height <= 0) return FailMip0(image, raw);
    size_t n = (size_t)width * (size_t)height;
    uploadfmt fmt = (uploadfmt)(fmtin & ~UPF_CHAIN);
    bool srgbaware = (vid.flags & VID_SRGBAWARE) && !(flags & IMGF_NOSRGB);

    // A ready-made chain is usable only if the size may stay as it is. Otherwise the code below
    // the branch treats the start of the buffer as level 0 alone and resamples it.
    if (fmtin & UPF_CHAIN) {
        int w = width, h = height, d = 1;
        Image_RoundDimensions(&w, &h, &d, flags);
        if (w == width && h == height && d == 1) {
            // The pixels already hold every level, one after another.
            image->encoding = fmt;
            // The buffer holds all levels and is freed once through extrafree, so needfree stays 0
            // on each level.
            image->extrafree = raw;
            image->mipcount = 0;
            size_t offset = 0;
            // The loop runs until both sides have been shifted to 0, with 1 standing in for a side
            // that gets there first. A size of 8 by 2 gives 8x2, 4x1, 2x1 and 1x1.
            for (unsigned int lw = (unsigned)width, lh = (unsigned)height;
                 (lw || lh) && image->mipcount < (unsigned)MAX_MIPLEVELS; lw >>= 1, lh >>= 1) {
                loadedmip *m = &image->mip[image->mipcount++];
                m->width = lw ? lw : 1, m->height = lh ? lh : 1, m->depth = 1;
                m->datasize = (unsigned int)Image_LevelSize(fmt, m->width, m->height, 1);
                m->data = raw + offset;
                m->needfree = 0;
                offset += m->datasize;
            }
            // The stored levels leave here as they are, so the alpha, sRGB and premultiply steps
            // below do not touch them.
            return 1;
        }
    } else {
        uint32_t *expanded = nullptr;
        switch (fmt) {
        case UPF_BGR24_FLIP: {
            expanded = (uint32_t *)BZ_Malloc(n * 4);
            unsigned char *out = (unsigned char *)expanded;
            for (int y = 0; y < height; y++) {
                // The source rows run from bottom to top, so output row 0 comes from input row
                // height - 1. The copy also turns B, G, R into R, G, B.
                const unsigned char *in = raw + (size_t)(height - 1 - y) * width * 3;
                for (int x = 0; x < width; x++, in += 3, out += 4)
                    out[0] = in[2], out[1] = in[1], out[2] = in[0], out[3] = 255;
            }
            fmt = UPF_RGBX8;
            break;
        }
        case UPF_MIP4_P8: {
            int w = width, h = height, d = 1;
            Image_RoundDimensions(&w, &h, &d, flags);
            if (w == width && h == height) {
                // Four levels as stored: level 0, then three halvings.
                image->encoding = UPF_P8;
                image->extrafree = raw;
                size_t offset = 0;
                for (int i = 0; i < 4; i++) {
                    loadedmip *m = &image->mip[i];
                    m->width = (unsigned)width >> i, m->height = (unsigned)height >> i, m->depth = 1;
                    m->datasize = m->width * m->height;
                    m->data = raw + offset;
                    m->needfree = 0;
                    offset += m->datasize;
                }
                image->mipcount = 4;
                return 1;
            }
            // A size that must change keeps level 0 alone, resampled below.
            fmt = UPF_P8;
            break;
        }
        case UPF_MIP4_SOLID8:
        case UPF_SOLID8:
            // The table must match the chosen byte order. Of a four-level source only the first n
            // indexes are read, so the smaller stored levels are dropped.
            if (Accepted(UPF_BGRX8)) {
                expanded = ExpandIndexes(raw, n, d_8to24bgrtable);
                fmt = UPF_BGRX8;
            } else {
                expanded = ExpandIndexes(raw, n, d_8to24rgbtable);
                fmt = UPF_RGBX8;
            }
            break;
        case UPF_MIP4_8PAL24:
        case UPF_MIP4_8PAL24_T255: {
            size_t w = (size_t)width, h = (size_t)height;
            // The palette follows all four levels. For 16 by 16 that is 256 + 64 + 16 + 4 = 340
            // bytes in.
            const unsigned char *pal = raw + w * h + (w >> 1) * (h >> 1) + (w >> 2) * (h >> 2) + (w >> 3) * (h >> 3);
            expanded = ExpandRGBPalette(raw, n, pal);
            if (fmt == UPF_MIP4_8PAL24_T255) {
                for (size_t i = 0; i < n; i++)
                    if (raw[i] == 255) expanded[i] = 0;
                fmt = UPF_RGBA8;
            } else {
                fmt = UPF_RGBX8;
            }
            break;
        }
        case UPF_TRANS8_255:
        case UPF_TRANS8_0: {
            // Index 255 is transparent in both kinds, index 0 only in the second. The whole texel
            // is zeroed, colour included, and a picture without such an index is labelled as
            // having no alpha.
            expanded = ExpandIndexes(raw, n, d_8to24rgbtable);
            bool any = false;
            for (size_t i = 0; i < n; i++) {
                if (raw[i] == 255 || (fmt == UPF_TRANS8_0 && raw[i] == 0)) {
                    expanded[i] = 0;
                    any = true;
                }
            }
            fmt = any ? UPF_RGBA8 : UPF_RGBX8;
            break;
        }
        case UPF_TRANS8_FULLBRIGHT: {
            expanded = (uint32_t *)BZ_Malloc(n * 4);
            bool any = false;
            for (size_t i = 0; i < n; i++) {
                // The fullbright colours end the palette, except index 255. With vid.fullbrights
                // at 32 the range is 224 to 254. Other texels are not written, so their
                // transparency rests on BZ_Malloc returning zeroed memory.
                if (raw[i] >= 256 - vid.fullbrights && raw[i] <= 254) {
                    expanded[i] = d_8to24rgbtable[raw[i]];
                    any = true;
                }
            }
            // Without a fullbright texel there is nothing to show, so no texture is made. Both
            // buffers are released, expanded here and raw in FailMip0.
            if (!any) {
                BZ_Free(expanded);
                return FailMip0(image, raw);
            }
            fmt = UPF_RGBA8;
            break;
        }
        case UPF_HEIGHT8:
            expanded = (uint32_t *)BZ_Malloc(n * 4);
            // The weight of 1 puts the height itself into alpha, whereas the palette kind below
            // passes 0 and gets an alpha of 255.
            Image_GenerateNormalMap(raw, (unsigned char *)expanded, width, height, 1);
            fmt = UPF_RGBA8;
            break;
        case UPF_HEIGHT8PAL: {
            // The generator wants one height byte per texel, so the mean of each palette colour is
            // written to a temporary buffer first.
            unsigned char *grey = (unsigned char *)BZ_Malloc(n);
            for (size_t i = 0; i < n; i++) {
                const unsigned char *c = (const unsigned char *)&d_8to24rgbtable[raw[i]];
                grey[i] = (unsigned char)((c[0] + c[1] + c[2]) / 3);
            }
            expanded = (uint32_t *)BZ_Malloc(n * 4);
            Image_GenerateNormalMap(grey, (unsigned char *)expanded, width, height, 0);
            BZ_Free(grey);
            fmt = UPF_RGBA8;
            break;
        }
        case UPF_H2_T7G1:
            expanded = ExpandIndexes(raw, n, d_8to24rgbtable);
            for (size_t i = 0; i < n; i++) {
                // Index 0 is transparent, odd indexes are half transparent and other even ones
                // opaque: 7 gives 128 and 8 gives 255.
                unsigned int alpha = !raw[i] ? 0 : (raw[i] & 1) ? 128 : 255;
                expanded[i] = (expanded[i] & 0xffffff) | alpha << 24;
            }
            fmt = UPF_RGBA8;
            break;
        case UPF_H2_T4A4:
            expanded = (uint32_t *)BZ_Malloc(n * 4);
            // The high four bits select the colour and the low four the alpha, so 0x3A uses
            // ColorIndex[3] and ColorPercent[10].
            for (size_t i = 0; i < n; i++)
                expanded[i] = (d_8to24rgbtable[ColorIndex[raw[i] >> 4]] & 0xffffff) |
                              (uint32_t)ColorPercent[raw[i] & 15] << 24;
            fmt = UPF_RGBA8;
            break;
        case UPF_LLLX8: {
            uploadfmt grey = srgbaware ? UPF_L8_SRGB : UPF_L8;
            if (Accepted(grey)) {
                // Packing in place works because the write position never passes the read
                // position: texel i is read at i * 4 and written at i. The allocation keeps its
                // old size.
                for (size_t i = 0; i < n; i++) raw[i] = raw[i * 4];
                fmt = grey;
            } else {
                // With three equal colour bytes, red and blue can change places unnoticed, so the
                // label may be whichever order is accepted.
                fmt = Accepted(UPF_BGRA8) || Accepted(UPF_BGRX8) ? UPF_BGRX8 : UPF_RGBX8;
            }
            break;
        }
        case UPF_LLLA8: {
            uploadfmt grey = srgbaware ? UPF_L8A8_SRGB : UPF_L8A8;
            if (Accepted(grey)) {
                for (size_t i = 0; i < n; i++) raw[i * 2] = raw[i * 4], raw[i * 2 + 1] = raw[i * 4 + 3];
                fmt = grey;
            } else {
                fmt = Accepted(UPF_BGRA8) ? UPF_BGRA8 : UPF_RGBA8;
            }
            break;
        }
        case UPF_8PAL24:
            // These kinds need a palette besides the pixels, and this function has no parameter
            // for one.
            Con_Printf("TF_8PAL24: no palette");
            return FailMip0(image, raw);
        case UPF_8PAL32:
            Con_Printf("TF_8PAL32: no palette");
            return FailMip0(image, raw);
        default:
            break;  // codes 1 to 109: the pixels are taken as they are
        }
        // Cases that only relabel or pack leave expanded null and keep the caller's buffer. Either
        // way raw is the one buffer to free from here on.
        if (expanded) {
            BZ_Free(raw);
            raw = (unsigned char *)expanded;
        }
    }

    // Only the label changes; the alpha bytes stay in place and are ignored by the X kinds.
    // Formats without an opaque twin keep their alpha.
    if (flags & IMGF_NOALPHA) {
        switch (fmt) {
        case UPF_RGBA8: fmt = UPF_RGBX8; break;
        case UPF_BGRA8: fmt = UPF_BGRX8; break;
        case UPF_RGBA8_SRGB: fmt = UPF_RGBX8_SRGB; break;
        case UPF_BGRA8_SRGB: fmt = UPF_BGRX8_SRGB; break;
        case UPF_BC1_RGBA: fmt = UPF_BC1_RGB; break;
        case UPF_BC1_RGBA_SRGB: fmt = UPF_BC1_RGB_SRGB; break;
        default: break;
        }
    }

    // An accepted sRGB form is only a new label. If it is not accepted, the texels are converted
    // instead: RGBA8 then stays RGBA8 with linear colour bytes. With no form, or a kind that
    // cannot be converted, the load fails.
    if (srgbaware) {
        uploadfmt form = SRGBForm(fmt);
        if (form && Accepted(form))
            fmt = form;
        else if (!form || !LineariseInPlace(fmt, raw, n))
            return FailMip0(image, raw);
    }

    int w = width, h = height, d = 1;
    Image_RoundDimensions(&w, &h, &d, flags);
    if (w != width || h != height) {
        void *resampled = Image_ResampleTexture(fmt, raw, width, height, nullptr, w, h);
        // If resampling yields nothing, the image keeps its original size and is still loaded.
        if (resampled) {
            BZ_Free(raw);
            raw = (unsigned char *)resampled;
            width = w, height = h;
        }
    }
    m0->width = (unsigned)width, m0->height = (unsigned)height, m0->depth = 1;
    m0->datasize = (unsigned int)Image_LevelSize(fmt, m0->width, m0->height, 1);

    if (image->type == TEXTYPE_3D) {
        // A horizontal strip of n slices of n by n becomes an n³ volume.
        unsigned int bb, bw, bh, bd;
        Image_BlockSizeForEncoding(fmt, &bb, &bw, &bh, &bd);
        size_t side = (size_t)height;
        // The slices lie side by side, so the width must be the square of the height: 256 by 16
        // gives 16 slices of 16 by 16. The copy moves 32-bit texels, which excludes other texel
        // sizes and block formats.
        if (bb != 4 || bw != 1 || bh != 1 || (size_t)width != side * side) return FailMip0(image, raw);
        uint32_t *volume = (uint32_t *)BZ_Malloc(side * side * side * 4);
        const uint32_t *strip = (const uint32_t *)raw;
        // In the strip, row y of slice z starts z * side texels into row y. With side 16, z = 2
        // and y = 1 that is texel 256 + 32 = 288, and it goes to (2 * 16 + 1) * 16 = 528.
        for (size_t z = 0; z < side; z++)
            for (size_t y = 0; y < side; y++)
                memcpy(volume + (z * side + y) * side, strip + y * (size_t)width + z * side, side * 4);
        BZ_Free(raw);
        raw = (unsigned char *)volume;
        m0->width = m0->height = m0->depth = (unsigned int)side;
        m0->datasize = (unsigned int)(4 * side * side * side);
    }

    image->encoding = fmt;
    m0->data = raw;
    m0->needfree = 1;
    // This needs the encoding and data set above. It also has to come before Image_GenerateMips,
    // so that the smaller levels average premultiplied colours.
    if (flags & IMGF_PREMULTIPLYALPHA) Image_Premultiply(image);
    return 1;
}

// The sizes are changed in place, first to powers of two where required, then to the limits of the
// texture type, and finally to at least 1. A limit that is not a power of two is therefore used as
// it stands.
void Image_RoundDimensions(int *width, int *height, int *depth, unsigned int flags) {
    unsigned int type = (flags & IMGF_TEXTYPEMASK) >> IMGF_TEXTYPESHIFT;
    // A clamped texture without mips may keep any size if the configuration permits that one case.
    bool clampnomip = (flags & IMGF_CLAMP) && (flags & IMGF_NOMIPMAP) && sh_config.npotclampnomip;
    if (!sh_config.npotallowed && !clampnomip) {
        auto round = [](int *size) {
            // p becomes the first power of two not below the size, so 100 gives 128, or 64 when
            // rounding down. A size that is already a power of two stays. The bound of 1 << 30
            // keeps the shift from overflowing.
            int p = 1;
            while (p < *size && p < (1 << 30)) p <<= 1;
            if (p != *size && sh_config.npotrounddown) p >>= 1;
            *size = p;
        };
        round(width);
        round(height);
        if (type == TEXTYPE_3D) round(depth);
    }
    auto limit = [](int *size, unsigned int max) {
        // A maximum of 0 means that no limit is set.
        if (max && (unsigned)*size > max) *size = (int)max;
    };
    switch (type) {
    case TEXTYPE_2D: case TEXTYPE_2DARRAY:
        limit(width, sh_config.max2dsize), limit(height, sh_config.max2dsize);
        limit(depth, sh_config.maxlayers);
        break;
    case TEXTYPE_3D:
        limit(width, sh_config.max3dsize), limit(height, sh_config.max3dsize), limit(depth, sh_config.max3dsize);
        break;
    case TEXTYPE_CUBE: case TEXTYPE_CUBEARRAY:
        limit(width, sh_config.maxcubesize), limit(height, sh_config.maxcubesize);
        limit(depth, sh_config.maxlayers);
        break;
    default:
        break;  // 5 to 7 apply no limits
    }
    // Rounding down can turn a size of 0 into p = 1 >> 1 = 0, so the minimum is restored at the
    // end.
    if (*width <= 0) *width = 1;
    if (*height <= 0) *height = 1;
    if (*depth <= 0) *depth = 1;
}

// The values are averaged as floats because the mean of two half-float bit patterns is not the
// mean of the numbers they stand for.
uint16_t HalfFloatBlend2(uint16_t a, uint16_t b) { return FloatToHalf((HalfToFloat(a) + HalfToFloat(b)) * 0.5f); }

uint16_t HalfFloatBlend4(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    return FloatToHalf((HalfToFloat(a) + HalfToFloat(b) + HalfToFloat(c) + HalfToFloat(d)) * 0.25f);
}

namespace {

// Each kind names how a channel is read and averaged. Halves are kept apart from words for that
// reason, though both are 16 bits wide.
enum mipfilter { MIPF_NONE, MIPF_BYTES, MIPF_WORDS, MIPF_HALVES, MIPF_FLOATS, MIPF_NEAREST };

// The filter of an encoding and the number of channels it averages.
mipfilter MipFilter(uploadfmt fmt, int *channels) {
    // sRGB kinds share the byte filter with the linear ones, so their stored values are averaged
    // without conversion.
    switch (fmt) {
    case UPF_RGBA8: case UPF_RGBX8: case UPF_BGRA8: case UPF_BGRX8:
    case UPF_RGBA8_SRGB: case UPF_RGBX8_SRGB: case UPF_BGRA8_SRGB: case UPF_BGRX8_SRGB:
        *channels = 4;
        return MIPF_BYTES;
    case UPF_RGB8: case UPF_BGR8: case UPF_RGB8_SRGB: case UPF_BGR8_SRGB:
        *channels = 3;
        return MIPF_BYTES;
    case UPF_L8A8: case UPF_L8A8_SRGB: case UPF_RG8: case UPF_RG8_SNORM:
        *channels = 2;
        return MIPF_BYTES;
    case UPF_L8: case UPF_L8_SRGB: case UPF_R8: case UPF_R8_SNORM:
        *channels = 1;
        return MIPF_BYTES;
    case UPF_RGBA16:
        *channels = 4;
        return MIPF_WORDS;
    case UPF_RGBA16_SF:
        *channels = 4;
        return MIPF_HALVES;
    case UPF_RGBA32_SF:
        *channels = 4;
        return MIPF_FLOATS;
    case UPF_P8: case UPF_TRANS8_255: case UPF_TRANS8_0:
        *channels = 1;
        // Palette indexes are names, not amounts: the mean of two would be an unrelated colour.
        // One of them is taken instead, unless the configuration rules out mips for paletted
        // textures.
        return sh_config.nopalettedmips ? MIPF_NONE : MIPF_NEAREST;
    default:
        // Encodings without a filter, block-compressed ones included, keep the levels they have.
        return MIPF_NONE;
    }
}

// One channel of the new texel from the 2 by 2 texels a, b, c, d (or the pair a, b).
template <typename T>
T Box(const T *a, const T *b, const T *c, const T *d, bool pair) {
    // The sum is made in 32 bits, so four 16-bit values cannot overflow, and the shift rounds
    // down: 1, 2, 2, 2 gives 7 >> 2 = 1.
    if (pair) return (T)(((uint32_t)*a + *b) >> 1);
    return (T)(((uint32_t)*a + *b + *c + *d) >> 2);
}

}  // namespace

// Each new level is made from the one before it, down to 1 by 1 or until the mip array is full.
// Where no chain can or may be made, the image is left as it is, which is not treated as an error.
void Image_GenerateMips(loadedimage *image, unsigned int flags) {
    if (image->type == TEXTYPE_3D || (flags & IMGF_NOMIPMAP) || !image->mipcount) return;
    if (sh_config.hwmipsonly && image->encoding != UPF_P8) return;
    // The loops below walk a single slice.
    if (image->mip[0].depth != 1) return;
    int channels = 0;
    mipfilter filter = MipFilter(image->encoding, &channels);
    if (filter == MIPF_NONE) return;
    unsigned int bb, bw, bh, bd;
    Image_BlockSizeForEncoding(image->encoding, &bb, &bw, &bh, &bd);
    size_t texel = bb;

    while (image->mipcount < (unsigned)MAX_MIPLEVELS) {
        const loadedmip *prev = &image->mip[image->mipcount - 1];
        size_t pw = prev->width, ph = prev->height;
        if (pw <= 1 && ph <= 1) break;
        // The previous level must really hold as many bytes as its size implies, since the loops
        // read it by dimensions alone. The saturating product keeps a huge size from wrapping and
        // passing.
        if (!prev->data || Image_MulSat(Image_MulSat(pw, ph), texel) > prev->datasize) break;
        // An odd last row or column is not read: 5 by 3 becomes 2 by 1 from columns 0 to 3 and
        // rows 0 and 1.
        size_t nw = pw / 2 ? pw / 2 : 1, nh = ph / 2 ? ph / 2 : 1;
        unsigned char *out = (unsigned char *)BZ_Malloc(nw * nh * texel);
        const unsigned char *in = (const unsigned char *)prev->data;
        // Once one side is 1 there is no second row or column to average with, so two texels are
        // used instead of four.
        bool pair = pw == 1 || ph == 1;
        for (size_t y = 0; y < nh; y++) {
            for (size_t x = 0; x < nw; x++) {
                // The texels averaged: (2x, 2y) and its right, lower and
                // diagonal neighbours, or the pair along the long side.
                size_t sx = pw == 1 ? 0 : 2 * x, sy = ph == 1 ? 0 : 2 * y;
                const unsigned char *a = in + (sy * pw + sx) * texel;
                // In a level one texel wide the partner is the texel below, a whole row further
                // on; otherwise it is the one to the right. For a pair, c and d point back at a so
                // that they stay inside the level.
                const unsigned char *b = pw == 1 ? a + pw * texel : a + texel;
                const unsigned char *c = pair ? a : a + pw * texel, *d = pair ? a : c + texel;
                unsigned char *o = out + (y * nw + x) * texel;
                switch (filter) {
                case MIPF_BYTES:
                    for (int k = 0; k < channels; k++) o[k] = Box(a + k, b + k, c + k, d + k, pair);
                    break;
                case MIPF_WORDS:
                    for (int k = 0; k < channels; k++) {
                        // The copies avoid unaligned access. For a pair, the last two slots stay 0
                        // and the filter ignores them.
                        uint16_t v[4] = {}, r;
                        memcpy(&v[0], a + k * 2, 2), memcpy(&v[1], b + k * 2, 2);
                        if (!pair) memcpy(&v[2], c + k * 2, 2), memcpy(&v[3], d + k * 2, 2);
                        r = Box(&v[0], &v[1], &v[2], &v[3], pair);
                        memcpy(o + k * 2, &r, 2);
                    }
                    break;
                case MIPF_HALVES:
                    for (int k = 0; k < channels; k++) {
                        uint16_t v[4] = {}, r;
                        memcpy(&v[0], a + k * 2, 2), memcpy(&v[1], b + k * 2, 2);
                        if (!pair) memcpy(&v[2], c + k * 2, 2), memcpy(&v[3], d + k * 2, 2);
                        r = pair ? HalfFloatBlend2(v[0], v[1]) : HalfFloatBlend4(v[0], v[1], v[2], v[3]);
                        memcpy(o + k * 2, &r, 2);
                    }
                    break;
                case MIPF_FLOATS:
                    for (int k = 0; k < channels; k++) {
                        float v[4] = {}, r;
                        memcpy(&v[0], a + k * 4, 4), memcpy(&v[1], b + k * 4, 4);
                        if (!pair) memcpy(&v[2], c + k * 4, 4), memcpy(&v[3], d + k * 4, 4);
                        r = pair ? (v[0] + v[1]) * 0.5f : (v[0] + v[1] + v[2] + v[3]) * 0.25f;
                        memcpy(o + k * 4, &r, 4);
                    }
                    break;
                case MIPF_NEAREST:
                    o[0] = a[0];
                    break;
                case MIPF_NONE:
                    break;
                }
            }
        }
        // mipcount is raised only when the level is complete, because the next pass takes the last
        // counted level as its source.
        loadedmip *m = &image->mip[image->mipcount++];
        m->data = out;
        m->needfree = 1;
        m->width = (unsigned)nw, m->height = (unsigned)nh, m->depth = 1;
        m->datasize = (unsigned int)(nw * nh * texel);
    }
}

// The normal comes from the height differences to the right and lower neighbours, scaled by 4 and
// brought to unit length. Flat ground gives 128, 128, 255. A drop from 255 to 0 on the right alone
// gives dx = 4 and red 251, blue 158.
void Image_GenerateNormalMap(const unsigned char *heights, unsigned char *dest, int width, int height,
                             float alphaweight) {
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++, dest += 4) {
            unsigned char hb = heights[y * width + x];
            float h = hb / 255.0f;
            // Neighbours wrap round at the edges, so the map has no seam when the texture repeats.
            // A side of 1 makes a texel its own neighbour and the difference 0.
            float right = heights[y * width + (x + 1) % width] / 255.0f;
            float below = heights[((y + 1) % height) * width + x] / 255.0f;
            float dx = (h - right) * 4, dy = (h - below) * 4;
            float len = sqrtf(dx * dx + dy * dy + 1);
            dest[0] = (unsigned char)(dx / len * 127 + 128);
            // The vertical slope is negated, so green runs opposite to red for the same kind of
            // slope.
            dest[1] = (unsigned char)(-dy / len * 127 + 128);
            dest[2] = (unsigned char)(1 / len * 127 + 128);
            // The weight blends between full alpha and the height: 0.5 with a height of 100 gives
            // 127.5 + 50 = 177.5, stored as 177.
            float a = (1 - alphaweight) * 255 + alphaweight * hb;
            // Weights outside 0 to 1 can leave the byte range, where converting a float to
            // unsigned char is undefined.
            dest[3] = (unsigned char)(a < 0 ? 0 : a > 255 ? 255 : a);
        }
    }
}

// dest must be a separate buffer of the same total size, since texels are written while others are
// still to be read. width and height are updated only when the axes are swapped.
void Image_FlipImage(const void *source, void *dest, int *width, int *height, int bytespertexel, int mirrorx,
                     int mirrory, int swapaxes) {
    const unsigned char *in = (const unsigned char *)source;
    unsigned char *out = (unsigned char *)dest;
    int w = *width, h = *height;
    size_t bpp = (size_t)bytespertexel;
    for (int y = 0; y < h; y++) {
        // Mirroring picks the source texel and swapping the destination, so the image is mirrored
        // along its original axes and then transposed.
        int sy = mirrory ? h - 1 - y : y;
        for (int x = 0; x < w; x++) {
            int sx = mirrorx ? w - 1 - x : x;
            // Swapped axes: output (x, y) of the transposed image is input (y, x).
            size_t dst = swapaxes ? ((size_t)x * h + y) : ((size_t)y * w + x);
            // With swapped axes and no mirroring, texel (2, 1) of a 3 by 2 image goes to 2 * 2 + 1
            // = 5, which is column 1 of row 2 in the image now 2 wide.
            memcpy(out + dst * bpp, in + ((size_t)sy * w + sx) * bpp, bpp);
        }
    }
    if (swapaxes) *width = h, *height = w;
}
