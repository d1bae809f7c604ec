// KTX2 and KTX1 containers: levels are taken as stored, pointing into the
// file (KTX1 levels with padded rows or big-endian data get copies of their
// own). Every offset and size is checked against the file before it is used.
#include <cstring>
#include <string>
#include <utility>

#include "imageint.h"

namespace {

// The 2D ASTC block sizes in the order of the Vulkan and GL enumerations.
const unsigned char astcblocks[14][2] = {{4, 4}, {5, 4},  {5, 5},   {6, 5},   {6, 6},   {8, 5},   {8, 6},
                                         {8, 8}, {10, 5}, {10, 6}, {10, 8}, {10, 10}, {12, 10}, {12, 12}};

struct vkformatrow {
    // Codes are matched exactly by a linear search, so the rows may stand in any order.
    uint32_t vkformat;
    uploadfmt fmt;
};

// KTX2 vkFormat values with an uploadfmt; the ASTC range follows in KTX2Format.
const vkformatrow ktx2formats[] = {
    {2, UPF_RGBA4444}, {4, UPF_RGB565}, {6, UPF_RGBA5551}, {8, UPF_ARGB1555}, {9, UPF_R8}, {10, UPF_R8_SNORM},
    {15, UPF_L8_SRGB}, {16, UPF_RG8}, {17, UPF_RG8_SNORM}, {23, UPF_RGB8}, {29, UPF_RGB8_SRGB}, {30, UPF_BGR8},
    {36, UPF_BGR8_SRGB}, {37, UPF_RGBA8}, {43, UPF_RGBA8_SRGB}, {44, UPF_BGRA8}, {50, UPF_BGRA8_SRGB},
    {64, UPF_A2BGR10}, {70, UPF_R16}, {76, UPF_R16_SF}, {91, UPF_RGBA16}, {97, UPF_RGBA16_SF}, {100, UPF_R32_SF},
    {106, UPF_RGB32_SF}, {109, UPF_RGBA32_SF}, {122, UPF_B10G11R11_UF}, {123, UPF_E5BGR9_UF},
    {131, UPF_BC1_RGB}, {132, UPF_BC1_RGB_SRGB}, {133, UPF_BC1_RGBA}, {134, UPF_BC1_RGBA_SRGB},
    {135, UPF_BC2_RGBA}, {136, UPF_BC2_RGBA_SRGB}, {137, UPF_BC3_RGBA}, {138, UPF_BC3_RGBA_SRGB},
    {139, UPF_BC4_R}, {140, UPF_BC4_R_SNORM}, {141, UPF_BC5_RG}, {142, UPF_BC5_RG_SNORM},
    {143, UPF_BC6_RGB_UF}, {144, UPF_BC6_RGB_SF}, {145, UPF_BC7_RGBA}, {146, UPF_BC7_RGBA_SRGB},
    {147, UPF_ETC2_RGB8}, {148, UPF_ETC2_RGB8_SRGB}, {149, UPF_ETC2_RGB8A1}, {150, UPF_ETC2_RGB8A1_SRGB},
    {151, UPF_ETC2_RGB8A8}, {152, UPF_ETC2_RGB8A8_SRGB}, {153, UPF_EAC_R11}, {154, UPF_EAC_R11_SNORM},
    {155, UPF_EAC_RG11}, {156, UPF_EAC_RG11_SNORM},
};

uploadfmt KTX2Format(uint32_t vkformat) {
    for (const vkformatrow &row : ktx2formats)
        if (row.vkformat == vkformat) return row.fmt;
    // Each ASTC block size takes two consecutive codes, the linear one before the sRGB one. Code
    // 160 gives i = 3 / 2 = 1, the 5 by 4 block, and the remainder 1 selects its sRGB form.
    if (vkformat >= 157 && vkformat <= 184) {
        unsigned int i = (vkformat - 157) / 2;
        uploadfmt ldr = Image_ASTCFormatForBlock(astcblocks[i][0], astcblocks[i][1]);
        return (vkformat - 157) % 2 ? (uploadfmt)(ldr + UPF_ASTC_SRGB_OFFSET) : ldr;
    }
    // The reader tests the result with a plain !fmt, so it relies on this value being zero.
    return UPF_INVALID;
}

// GL enumeration values that KTX1 headers use.
enum : uint32_t {
    GL_RGB = 0x1907, GL_RGBA = 0x1908, GL_BGR = 0x80E0, GL_BGRA = 0x80E1,
    GL_UNSIGNED_SHORT_5_6_5 = 0x8363, GL_UNSIGNED_SHORT_4_4_4_4 = 0x8033, GL_UNSIGNED_SHORT_5_5_5_1 = 0x8034,
    GL_UNSIGNED_SHORT_4_4_4_4_REV = 0x8365, GL_UNSIGNED_SHORT_1_5_5_5_REV = 0x8366,
    GL_UNSIGNED_INT_10F_11F_11F_REV = 0x8C3B, GL_UNSIGNED_INT_5_9_9_9_REV = 0x8C3E,
};

struct glformatrow {
    // As in the KTX2 table, the first row with an equal code wins. KTX1Format comes here only
    // after its switch, so a code that the switch returns for is never looked up.
    uint32_t internalformat;
    uploadfmt fmt;
};

// Sized internal formats that map without looking at glFormat or glType.
const glformatrow ktx1formats[] = {
    {0x80E1, UPF_BGRA8}, {0x8059, UPF_A2BGR10}, {0x805B, UPF_RGBA16}, {0x8040, UPF_L8}, {0x8045, UPF_L8A8},
    {0x8229, UPF_R8}, {0x822A, UPF_R16}, {0x822B, UPF_RG8}, {0x822D, UPF_R16_SF}, {0x822E, UPF_R32_SF},
    {0x8F94, UPF_R8_SNORM}, {0x8F95, UPF_RG8_SNORM}, {0x8814, UPF_RGBA32_SF}, {0x8815, UPF_RGB32_SF},
    {0x881A, UPF_RGBA16_SF}, {0x81A5, UPF_DEPTH16}, {0x81A6, UPF_DEPTH24}, {0x81A7, UPF_DEPTH32},
    {0x88F0, UPF_DEPTH24_8}, {0x83F0, UPF_BC1_RGB}, {0x83F1, UPF_BC1_RGBA}, {0x83F2, UPF_BC2_RGBA},
    {0x83F3, UPF_BC3_RGBA}, {0x8C4C, UPF_BC1_RGB_SRGB}, {0x8C4D, UPF_BC1_RGBA_SRGB}, {0x8C4E, UPF_BC2_RGBA_SRGB},
    {0x8C4F, UPF_BC3_RGBA_SRGB}, {0x8DBB, UPF_BC4_R}, {0x8DBC, UPF_BC4_R_SNORM}, {0x8DBD, UPF_BC5_RG},
    {0x8DBE, UPF_BC5_RG_SNORM}, {0x8E8C, UPF_BC7_RGBA}, {0x8E8D, UPF_BC7_RGBA_SRGB}, {0x8E8E, UPF_BC6_RGB_SF},
    {0x8E8F, UPF_BC6_RGB_UF}, {0x8D64, UPF_ETC1_RGB8}, {0x9270, UPF_EAC_R11}, {0x9271, UPF_EAC_R11_SNORM},
    {0x9272, UPF_EAC_RG11}, {0x9273, UPF_EAC_RG11_SNORM}, {0x9274, UPF_ETC2_RGB8}, {0x9275, UPF_ETC2_RGB8_SRGB},
    {0x9276, UPF_ETC2_RGB8A1}, {0x9277, UPF_ETC2_RGB8A1_SRGB}, {0x9278, UPF_ETC2_RGB8A8},
    {0x9279, UPF_ETC2_RGB8A8_SRGB},
};

// Some internal formats do not tell how the pixels lie in memory. For those the switch consults
// glFormat, and glType for packed pixels; other codes go on to the table and then to the two ASTC
// ranges.
uploadfmt KTX1Format(uint32_t internalformat, uint32_t format, uint32_t type) {
    switch (internalformat) {
    case GL_RGB: case 0x8051 /* GL_RGB8 */: case 0x8D62 /* GL_RGB565 */:
    case 0x8C3A /* GL_R11F_G11F_B10F */: case 0x8C3D /* GL_RGB9_E5 */:
        if (format == GL_BGR) return UPF_BGR8;
        // The internal format has no alpha, so the fourth byte of BGRA or RGBA data is padding and
        // the X kinds are chosen.
        if (format == GL_BGRA) return UPF_BGRX8;
        if (format == GL_RGBA) return UPF_RGBX8;
        if (format == GL_RGB) {
            if (type == GL_UNSIGNED_INT_10F_11F_11F_REV) return UPF_B10G11R11_UF;
            if (type == GL_UNSIGNED_INT_5_9_9_9_REV) return UPF_E5BGR9_UF;
            if (type == GL_UNSIGNED_SHORT_5_6_5) return UPF_RGB565;
        }
        // Anything not singled out above is taken as three bytes per texel. The reader compares
        // each level's stored size with this choice, so data with another texel size is normally
        // turned away there.
        return UPF_RGB8;
    case GL_RGBA: case 0x8058 /* GL_RGBA8 */:
        return format == GL_BGRA ? UPF_BGRA8 : UPF_RGBA8;
    case 0x8056 /* GL_RGBA4 */: case 0x8057 /* GL_RGB5_A1 */:
        // For 16-bit texels the channel layout follows from format and type together. A pairing
        // not listed is refused, because no byte order could be assumed for it.
        if (format == GL_RGBA && type == GL_UNSIGNED_SHORT_5_5_5_1) return UPF_RGBA5551;
        if (format == GL_RGBA && type == GL_UNSIGNED_SHORT_4_4_4_4) return UPF_RGBA4444;
        if (format == GL_BGRA && type == GL_UNSIGNED_SHORT_1_5_5_5_REV) return UPF_ARGB1555;
        if (format == GL_BGRA && type == GL_UNSIGNED_SHORT_4_4_4_4_REV) return UPF_ARGB4444;
        return UPF_INVALID;
    case 0x8C40 /* GL_SRGB */: case 0x8C41 /* GL_SRGB8 */:
        if (format == GL_BGRA) return UPF_BGRX8_SRGB;
        if (format == GL_RGBA) return UPF_RGBX8_SRGB;
        return UPF_INVALID;
    case 0x8C43 /* GL_SRGB8_ALPHA8 */:
        return format == GL_BGRA ? UPF_BGRA8_SRGB : UPF_RGBA8_SRGB;
    }
    for (const glformatrow &row : ktx1formats)
        if (row.internalformat == internalformat) return row.fmt;
    // The 14 codes follow the rows of astcblocks, so 0x93B4 is row 4, a 6 by 6 block. The sRGB
    // codes below repeat the same order 0x20 higher.
    if (internalformat >= 0x93B0 && internalformat <= 0x93BD)
        return Image_ASTCFormatForBlock(astcblocks[internalformat - 0x93B0][0], astcblocks[internalformat - 0x93B0][1]);
    if (internalformat >= 0x93D0 && internalformat <= 0x93DD)
        return (uploadfmt)(Image_ASTCFormatForBlock(astcblocks[internalformat - 0x93D0][0],
                                                    astcblocks[internalformat - 0x93D0][1]) +
                           UPF_ASTC_SRGB_OFFSET);
    return UPF_INVALID;
}

// This relies on the LDR codes being consecutive in the enumeration, from the smallest block to
// the largest.
bool IsASTCLDR(uploadfmt fmt) { return fmt >= UPF_ASTC_4X4_LDR && fmt <= UPF_ASTC_12X12_LDR; }

// The container's format code gives the block size but does not tell LDR from HDR content, so the
// blocks themselves are examined. A nonzero result makes the readers move the encoding to its HDR
// form. The level must already have its data and datasize set.
int ASTCLevelIsHDR(uploadfmt fmt, const loadedmip &mip) {
    unsigned int bb, bw, bh, bd;
    Image_BlockSizeForEncoding(fmt, &bb, &bw, &bh, &bd);
    return ASTC_BlocksAreHDR((const unsigned char *)mip.data, mip.datasize, (int)bw, (int)bh, (int)bd);
}

// A kvd value as text: its bytes up to the first zero or the entry's end.
std::string KvdText(const unsigned char *value, size_t length) {
    // strnlen stops at the given length, so a value without a closing zero is not read beyond its
    // entry. An empty value gives an empty string.
    return std::string((const char *)value, strnlen((const char *)value, length));
}

// Reads the key/value area; false when an entry makes the file unacceptable.
bool ReadKTX2KeyValues(const char *filename, const unsigned char *data, size_t filesize, uint32_t offset,
                       uint32_t length, uploadfmt *fmt) {
    // The sum is made in 64 bits because both fields come from the file: offset 0xFFFFFFF0 with
    // length 0x20 would wrap to 0x10 in 32 bits and pass the test.
    if ((uint64_t)offset + length > filesize) {
        // An area outside the file cannot be read at all.
        Con_Printf("^&E0%s: misparsed kvd data\n", filename);
        // Losing the metadata does not cost the image, so the caller goes on with the format it
        // already has.
        return true;
    }
    uint64_t pos = offset, end = (uint64_t)offset + length;
    while (pos + 4 <= end) {
        uint32_t entrylength = Image_ReadLE32(data + pos);
        // An entry that runs past the area ends the loop with pos still short of end, which brings
        // up the message after the loop. Entries handled before it keep their effect.
        if (pos + 4 + entrylength > end) break;
        const unsigned char *entry = data + pos + 4;
        // The search is bounded by the entry, and once it succeeds the key can be used with
        // strcmp. An entry of length 0 has no terminator either and is refused like any other
        // unterminated key.
        const unsigned char *keyend = (const unsigned char *)memchr(entry, 0, entrylength);
        if (!keyend) {
            Con_Printf("^&E0%s: unterminated kvd key\n", filename);
            return false;
        }
        const char *key = (const char *)entry;
        const unsigned char *value = keyend + 1;
        // This cannot go below zero, since the key's terminator lies inside the entry. It is 0
        // when nothing follows the key.
        size_t valuelength = entrylength - (size_t)(value - entry);
        // These keys are known and change nothing here; the empty branch keeps them from being
        // reported as unhandled.
        if (!strcmp(key, "KTXwriter") || !strcmp(key, "KTXglFormat") || !strcmp(key, "KTXdxgiFormat__") ||
            !strcmp(key, "KTXmetalPixelFormat") || !strcmp(key, "KTXwriterScParams") ||
            !strcmp(key, "KTXastcDecodeMode") || !strcmp(key, "KTXanimData")) {
        } else if (!strcmp(key, "KTXcubemapIncomplete")) {
            Con_Printf("^&E0%s: incomplete cubemaps are not supported\n", filename);
            return false;
        } else if (!strcmp(key, "KTXorientation")) {
            // The second letter describes the vertical direction. The image is only reported as
            // bottom up; its rows are not turned over.
            if (valuelength >= 2 && value[1] == 'u') Con_Printf("%s: warning: image is bottom up\n", filename);
        } else if (!strcmp(key, "KTXswizzle")) {
            std::string swizzle = KvdText(value, valuelength);
            // Red repeated in all colour channels is what the luminance kinds mean, and they hold
            // the same one or two bytes per texel. Only the label changes, not the data.
            if (*fmt == UPF_R8 && swizzle == "rrr1")
                *fmt = UPF_L8;
            else if (*fmt == UPF_RG8 && swizzle == "rrrg")
                *fmt = UPF_L8A8;
            else
                Con_Printf("%s: unsupported swizzle: %s\n", filename, swizzle.c_str());
        } else {
            Con_Printf("%s: unhandled kvd: %s\n", filename, key);
        }
        // The stored length leaves out the padding to four bytes. A length of 17 is rounded up to
        // 20, so pos moves by 24 with the length word. If the last entry's padding is missing from
        // the area, pos ends beyond end and only the message results.
        pos += 4 + (((uint64_t)entrylength + 3) & ~(uint64_t)3);
    }
    if (pos != end) Con_Printf("^&E0%s: misparsed kvd data\n", filename);
    return true;
}

}  // namespace

// On success the image takes over filedata through extrafree and its levels point into it. On
// nullptr the buffer is unchanged and still belongs to the caller, who can try another reader on
// it.
loadedimage *Image_ReadKTX2File(unsigned int /*flags*/, const char *filename, unsigned char *filedata,
                               size_t filesize) {
    // The last header word read below starts at byte 60, so 64 bytes cover them all. The level
    // index starts later and is checked entry by entry.
    if (filesize < 64) return nullptr;
    const unsigned char *d = filedata;
    uint32_t vkformat = Image_ReadLE32(d + 12);
    uint32_t width = Image_ReadLE32(d + 20), height = Image_ReadLE32(d + 24), depth = Image_ReadLE32(d + 28);
    uint32_t layers = Image_ReadLE32(d + 32), faces = Image_ReadLE32(d + 36), levels = Image_ReadLE32(d + 40);
    uint32_t scheme = Image_ReadLE32(d + 44);
    uint32_t kvdoffset = Image_ReadLE32(d + 56), kvdlength = Image_ReadLE32(d + 60);

    unsigned int type;
    // A nonzero depth means a volume, which can be neither an array nor a cube here.
    if (depth) {
        if (layers || faces != 1) return nullptr;
        type = TEXTYPE_3D;
    } else if (faces == 6) {
        type = layers ? TEXTYPE_CUBEARRAY : TEXTYPE_CUBE;
    } else if (faces == 1) {
        type = layers ? TEXTYPE_2DARRAY : TEXTYPE_2D;
    } else {
        return nullptr;
    }
    // This must follow the choice of type: a stored 0 means no array, while a stored 1 is an array
    // with one layer.
    if (!layers) layers = 1;
    if (!depth) depth = 1;
    if (!width) return nullptr;
    if (!height) height = 1;  // a 1D texture
    // A nonzero scheme means the levels are packed further, and this reader can only use them as
    // stored.
    if (scheme) return nullptr;

    uploadfmt fmt = KTX2Format(vkformat);
    if (!fmt) {
        Con_Printf("^&E0%s: Unsupported ktx2 vkformat %x\n", filename, vkformat);
        return nullptr;
    }
    // A swizzle key may replace fmt, so the metadata is read before the encoding is stored and the
    // level sizes are worked out.
    if (kvdlength && !ReadKTX2KeyValues(filename, d, filesize, kvdoffset, kvdlength, &fmt)) return nullptr;

    loadedimage *image = (loadedimage *)Z_Malloc(sizeof(loadedimage));
    image->type = type;
    image->encoding = fmt;
    image->extrafree = filedata;
    // A count of 0 still leaves the base level to load. The upper limit keeps mipcount within the
    // image's mip array.
    if (!levels) levels = 1;
    if (levels > (uint32_t)MAX_MIPLEVELS) levels = MAX_MIPLEVELS;
    // The product saturates instead of wrapping, so absurd counts give a size that no level
    // matches. A cube array of 2 layers has 12 slices.
    uint64_t slices = Image_MulSat(Image_MulSat(depth, layers), faces);
    for (uint32_t i = 0; i < levels; i++) {
        // The level index follows the 80-byte header with 24 bytes for each level, so level 2 has
        // bytes 128 to 151.
        uint64_t index = 80 + (uint64_t)i * 24;
        if (index + 24 > filesize) {
            Con_Printf("^&E0%s: truncation at mip %i\n", filename, (int)i);
            break;
        }
        uint32_t offset = Image_ReadLE32(d + index), length = Image_ReadLE32(d + index + 8);
        uint32_t uncompressed = Image_ReadLE32(d + index + 16);
        // A level holds all its slices in one piece. For a 4 by 4 RGBA8 cube that is 4 * 4 * 4 * 6
        // = 384 bytes.
        uint64_t expected = Image_LevelSize(fmt, width, height, slices);
        if (uncompressed != expected) {
            Con_Printf("^&E0%s: mip %i does not match expected size (%u, required %u)\n", filename, (int)i,
                       uncompressed, (unsigned)expected);
            // As with the other breaks in this loop, the levels accepted so far are kept and the
            // chain is just shorter. Only a failure at level 0 loses the image.
            break;
        }
        if ((uint64_t)offset + length > filesize || (uint64_t)offset + length > UINT32_MAX) {
            Con_Printf("^&E0%s: truncation at mip %i\n", filename, (int)i);
            break;
        }
        // Without a compression scheme both lengths must agree. As uncompressed already equals
        // expected, datasize is then the exact size of the level.
        if (length != uncompressed) {
            Con_Printf("^&E0%s: compression size mismatch\n", filename);
            break;
        }
        loadedmip *m = &image->mip[image->mipcount++];
        m->data = filedata + offset;
        m->datasize = length;
        m->width = width, m->height = height, m->depth = (unsigned int)slices;
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
        // Only a volume loses depth from level to level; layers and faces keep their number. A 5
        // by 3 by 4 volume is followed by 2 by 1 by 2 and then 1 by 1 by 1.
        if (type == TEXTYPE_3D) {
            depth = depth > 1 ? depth / 2 : 1;
            slices = depth;
        }
    }
    if (!image->mipcount) {
        // Only the struct is released, because filedata goes back to the caller.
        Z_Free(image);
        return nullptr;
    }
    if (IsASTCLDR(fmt) && ASTCLevelIsHDR(fmt, image->mip[0]))
        image->encoding = (uploadfmt)(fmt + UPF_ASTC_HDR_OFFSET);
    return image;
}

// Ownership works as in the KTX2 reader: filedata passes to the image on success and stays with
// the caller on nullptr. Levels copied into buffers of their own are marked with needfree.
loadedimage *Image_ReadKTX1File(unsigned int /*flags*/, const char *filename, unsigned char *filedata,
                               size_t filesize) {
    if (filesize < 64) return nullptr;
    const unsigned char *d = filedata;
    // The marker is read as little-endian. If it comes out reversed, the file is big-endian and
    // every later header word and level size has to go through word().
    uint32_t endianness = Image_ReadLE32(d + 12);
    bool swap;
    if (endianness == 0x04030201)
        swap = false;
    else if (endianness == 0x01020304)
        swap = true;
    else
        return nullptr;
    auto word = [d, swap](size_t offset) {
        uint32_t v = Image_ReadLE32(d + offset);
        return swap ? __builtin_bswap32(v) : v;
    };
    uint32_t gltype = word(16), gltypesize = word(20), glformat = word(24), glinternalformat = word(28);
    uint32_t width = word(36), height = word(40), depth = word(44);
    uint32_t arrayelements = word(48), faces = word(52), levels = word(56), kvdbytes = word(60);

    // A cube is accepted only on its own, neither in an array nor with a depth.
    if (!(faces == 1 || (faces == 6 && !arrayelements && !depth))) return nullptr;
    uploadfmt fmt = KTX1Format(glinternalformat, glformat, gltype);
    if (!fmt) {
        Con_Printf("Unsupported ktx internalformat %x in %s\n", glinternalformat, filename);
        return nullptr;
    }

    unsigned int type;
    uint32_t slices;
    if (depth) {
        type = TEXTYPE_3D, slices = depth;
    } else if (faces == 6) {
        type = TEXTYPE_CUBE, slices = 1;
    } else if (arrayelements) {
        type = TEXTYPE_2DARRAY, slices = arrayelements;
    } else {
        type = TEXTYPE_2D, slices = 1;
    }
    uint32_t images = faces == 6 ? 6 : 1;
    if (!width) return nullptr;
    if (!height) height = 1;  // a 1D texture

    if (!levels) levels = 1;
    if ((uint64_t)levels * images > (uint64_t)MAX_MIPLEVELS) levels = MAX_MIPLEVELS / images;
    unsigned int bb, bw, bh, bd;
    Image_BlockSizeForEncoding(fmt, &bb, &bw, &bh, &bd);

    loadedimage *image = (loadedimage *)Z_Malloc(sizeof(loadedimage));
    image->type = type;
    image->encoding = fmt;
    // The first level follows the header and the key/value area, which is skipped unread. The
    // 64-bit offset cannot wrap however large kvdbytes is.
    uint64_t offset = 64 + (uint64_t)kvdbytes;
    for (uint32_t i = 0; i < levels; i++) {
        if (offset + 4 > filesize) {
            Con_Printf("%s: truncation at mip %i\n", filename, (int)i);
            break;
        }
        uint32_t imagesize = word(offset);
        // Sizes are rounded up to whole blocks: a width of 10 with blocks 4 wide gives 3. Testing
        // the remainder avoids the overflow that adding bw - 1 to a huge width could cause.
        uint64_t across = width / bw + (width % bw != 0), down = height / bh + (height % bh != 0);
        uint64_t deep = slices / bd + (slices % bd != 0);
        // KTX1 pads each row to a multiple of four bytes, so 5 RGB8 texels take 15 bytes and are
        // stored as 16.
        uint64_t rowsize = Image_MulSat(across, bb), paddedrow = (rowsize + 3) & ~(uint64_t)3;
        uint64_t expected = Image_MulSat(Image_MulSat(paddedrow, down), deep);
        if (imagesize != expected) {
            Con_Printf("%s: mip %i does not match expected size (%u, required %u)\n", filename, (int)i, imagesize,
                       (unsigned)expected);
            break;
        }
        // For a cube, imagesize counts a single face, while the level made here holds all six.
        // Each face is a multiple of four bytes long, so they follow one another without gaps.
        uint64_t span = (uint64_t)imagesize * images;
        if (offset + 4 + span > filesize || span > UINT32_MAX) {
            Con_Printf("%s: truncation at mip %i\n", filename, (int)i);
            break;
        }
        const unsigned char *src = d + offset + 4;
        loadedmip *m = &image->mip[image->mipcount++];
        m->width = width, m->height = height, m->depth = slices * images;
        // Big-endian data is copied even when its rows have no padding, since the swap must not
        // alter the caller's file buffer, which another reader may still get.
        if (paddedrow != rowsize || swap) {
            // Rows are stored without their padding, and big-endian elements
            // are turned around, in a buffer of the level's own.
            uint64_t rows = down * deep * images;
            // For a 5 by 2 RGB8 level the two stored rows of 16 bytes become 30 bytes.
            size_t outsize = (size_t)(rowsize * rows);
            unsigned char *out = (unsigned char *)BZ_Malloc(outsize);
            for (uint64_t k = 0; k < rows; k++) memcpy(out + k * rowsize, src + k * paddedrow, (size_t)rowsize);
            // Elements are turned around by glTypeSize, not by texel, so each channel or packed
            // value keeps its place. Single bytes need no swap.
            if (swap && gltypesize == 2)
                for (size_t k = 0; k + 1 < outsize; k += 2) std::swap(out[k], out[k + 1]);
            else if (swap && gltypesize == 4)
                for (size_t k = 0; k + 3 < outsize; k += 4) std::swap(out[k], out[k + 3]), std::swap(out[k + 1], out[k + 2]);
            m->data = out;
            m->datasize = (unsigned int)outsize;
            m->needfree = 1;
        } else {
            // The level borrows from filedata, which extrafree keeps for as long as the image
            // lives.
            m->data = (void *)src;
            m->datasize = (unsigned int)span;
        }
        offset += 4 + span;
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
        // Layers of an array stay the same in every level; only a volume gets thinner.
        if (type == TEXTYPE_3D) slices = slices > 1 ? slices / 2 : 1;
    }
    if (!image->mipcount) {
        Z_Free(image);
        return nullptr;
    }
    // This is set only once the image is certain to be returned. With no level accepted, no level
    // buffer was allocated either, so freeing the struct above is enough.
    image->extrafree = filedata;
    if (IsASTCLDR(fmt)) {
        for (uint32_t i = 0; i < faces && i < image->mipcount; i++) {
            if (ASTCLevelIsHDR(fmt, image->mip[i])) {
                image->encoding = (uploadfmt)(fmt + UPF_ASTC_HDR_OFFSET);
                break;
            }
        }
    }
    return image;
}
