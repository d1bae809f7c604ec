// Format conversion: the decoders and transform rows that bring an image
// into a format the consumer accepts, the routing through them, and
// premultiplication by alpha.
#include <climits>
#include <cstring>

#include "imageint.h"

namespace {

// One conversion step. Image_ChangeFormat calls the transform with the image and the row's
// parameter and then stores target as the image's encoding, so target has to describe what the
// transform leaves behind for that parameter.
struct transformrow {
    uploadfmt source, target;
    imagetransform_t transform;
    // Its meaning belongs to the transform, so the same number says different things in different
    // rows. A value copied from one transform's rows to another's will not carry over.
    int parameter;
    // Nonzero lets PlanRoute hold the row back when deferring is asked for. It is tested on rows
    // that lead straight to an accepted format, not on either step of a two-step route.
    int lossy;
};

// Routes between formats; the order decides which route is taken (Image_ChangeFormat).
const transformrow formattransforms[] = {
    {UPF_LLLX8, UPF_RGBX8, Image_Tr_NoTransform, 0, 0},
    {UPF_LLLA8, UPF_RGBA8, Image_Tr_NoTransform, 0, 0},
    {UPF_LLLX8, UPF_BGRX8, Image_Tr_NoTransform, 0, 0},
    {UPF_LLLA8, UPF_BGRA8, Image_Tr_NoTransform, 0, 0},
    {UPF_RGBA8, UPF_BGRA8, Image_Tr_Swap8888, 0, 0},
    {UPF_BGRA8, UPF_RGBA8, Image_Tr_Swap8888, 0, 0},
    {UPF_RGBX8, UPF_BGRX8, Image_Tr_Swap8888, 0, 0},
    {UPF_BGRX8, UPF_RGBX8, Image_Tr_Swap8888, 0, 0},
    {UPF_RGBA16, UPF_RGBA8, Image_Tr_4X16to8888, 0, 0},
    {UPF_RGB32_SF, UPF_RGBA32_SF, Image_Tr_RGB32FToFloat, 0, 0},
    {UPF_RGBA32_SF, UPF_RGBA16_SF, Image_Tr_FloatToHalf, 4, 0},
    {UPF_R32_SF, UPF_R16_SF, Image_Tr_FloatToHalf, 1, 0},
    {UPF_RGBA16_SF, UPF_RGBA32_SF, Image_Tr_HalfToFloat, 4, 0},
    {UPF_R16_SF, UPF_R32_SF, Image_Tr_HalfToFloat, 1, 0},
    {UPF_RGBA16_SF, UPF_BGRA8, Image_Tr_HalfToByte, -4, 0},
    {UPF_RGBA16_SF, UPF_RGBA8, Image_Tr_HalfToByte, 4, 0},
    {UPF_R16_SF, UPF_R8, Image_Tr_HalfToByte, 1, 0},
    {UPF_RGBA32_SF, UPF_BGRA8, Image_Tr_FloatToByte, -4, 0},
    {UPF_RGBA32_SF, UPF_RGBA8, Image_Tr_FloatToByte, 4, 0},
    {UPF_R32_SF, UPF_R8, Image_Tr_FloatToByte, 1, 0},
    {UPF_E5BGR9_UF, UPF_RGBX8, Image_Tr_E5BGR9ToByte, 0, 0},
    {UPF_E5BGR9_UF, UPF_BGRX8, Image_Tr_E5BGR9ToByte, 1, 0},
    {UPF_E5BGR9_UF, UPF_RGBA32_SF, Image_Tr_E5BGR9ToFloat, 0, 0},
    {UPF_RGBA32_SF, UPF_E5BGR9_UF, Image_Tr_FloatToE5BGR9, 0, 0},
    {UPF_B10G11R11_UF, UPF_RGBA32_SF, Image_Tr_PackedToFloat, 0, 0},
    {UPF_RGBA32_SF, UPF_B10G11R11_UF, Image_Tr_FloatToPacked, 0, 0},
    {UPF_LLLA8, UPF_RGBA5551, Image_Tr_8888to5551, 0, 1},
    {UPF_RGBA8, UPF_RGBA5551, Image_Tr_8888to5551, 0, 1},
    {UPF_BGRA8, UPF_RGBA5551, Image_Tr_8888to5551, 1, 1},
    {UPF_LLLA8, UPF_ARGB1555, Image_Tr_8888to1555, 0, 1},
    {UPF_RGBA8, UPF_ARGB1555, Image_Tr_8888to1555, 0, 1},
    {UPF_BGRA8, UPF_ARGB1555, Image_Tr_8888to1555, 1, 1},
    {UPF_LLLA8, UPF_RGBA4444, Image_Tr_8888to4444, 0, 0},
    {UPF_RGBA8, UPF_RGBA4444, Image_Tr_8888to4444, 0, 0},
    {UPF_BGRA8, UPF_RGBA4444, Image_Tr_8888to4444, 1, 0},
    {UPF_LLLA8, UPF_ARGB4444, Image_Tr_8888toARGB4444, 0, 0},
    {UPF_RGBA8, UPF_ARGB4444, Image_Tr_8888toARGB4444, 0, 0},
    {UPF_BGRA8, UPF_ARGB4444, Image_Tr_8888toARGB4444, 1, 0},
    {UPF_LLLX8, UPF_RGB565, Image_Tr_8888to565, 0, 1},
    {UPF_RGBX8, UPF_RGB565, Image_Tr_8888to565, 0, 1},
    {UPF_BGRX8, UPF_RGB565, Image_Tr_8888to565, 1, 1},
    {UPF_RGBA5551, UPF_RGBA8, Image_Tr_RGBA5551to8888, 0, 0},
    {UPF_ARGB1555, UPF_RGBA8, Image_Tr_ARGB1555to8888, 0, 0},
    {UPF_RGBA4444, UPF_RGBA8, Image_Tr_4444to8888, 0, 0},
    {UPF_ARGB4444, UPF_RGBA8, Image_Tr_ARGB4444to8888, 0, 0},
    {UPF_A2BGR10, UPF_RGBA8, Image_Tr_10To8, 0, 0},
    {UPF_RGBA8, UPF_A2BGR10, Image_Tr_8To10, 0, 1},
    {UPF_RGBA8, UPF_RGBA32_SF, Image_Tr_ByteToFloat, 4, 0},
    {UPF_LLLX8, UPF_RGB8, Image_Tr_DropBytes, 0x40003, 0},
    {UPF_RGBX8, UPF_RGB8, Image_Tr_DropBytes, 0x40003, 0},
    {UPF_BGRX8, UPF_BGR8, Image_Tr_DropBytes, 0x40003, 0},
    {UPF_LLLA8, UPF_RGB8, Image_Tr_DropBytes, 0x40003, 0},
    {UPF_RGBA8, UPF_RGB8, Image_Tr_DropBytes, 0x40003, 0},
    {UPF_BGRA8, UPF_BGR8, Image_Tr_DropBytes, 0x40003, 0},
    {UPF_LLLA8, UPF_RGBX8, Image_Tr_NoTransform, 0, 0},
    {UPF_RGBA8, UPF_RGBX8, Image_Tr_NoTransform, 0, 0},
    {UPF_BGRA8, UPF_BGRX8, Image_Tr_NoTransform, 0, 0},
    {UPF_LLLA8, UPF_RGB565, Image_Tr_8888to565, 0, 1},
    {UPF_RGBA8, UPF_RGB565, Image_Tr_8888to565, 0, 1},
    {UPF_BGRA8, UPF_RGB565, Image_Tr_8888to565, 1, 1},
    {UPF_RGBX8, UPF_L8, Image_Tr_8888toLuminence, 1, 1},
    {UPF_RGBA8, UPF_L8A8, Image_Tr_8888toLuminence, 2, 1},
    {UPF_RGBX8, UPF_RGBA8, Image_Tr_NoTransform, 0, 0},
    {UPF_BGRX8, UPF_BGRA8, Image_Tr_NoTransform, 0, 0},
    {UPF_LLLX8, UPF_RGBA5551, Image_Tr_8888to5551, 0, 1},
    {UPF_RGBX8, UPF_RGBA5551, Image_Tr_8888to5551, 0, 1},
    {UPF_BGRX8, UPF_RGBA5551, Image_Tr_8888to5551, 1, 1},
    {UPF_LLLX8, UPF_ARGB1555, Image_Tr_8888to1555, 0, 1},
    {UPF_RGBX8, UPF_ARGB1555, Image_Tr_8888to1555, 0, 1},
    {UPF_BGRX8, UPF_ARGB1555, Image_Tr_8888to1555, 1, 1},
    {UPF_LLLX8, UPF_RGBA4444, Image_Tr_8888to4444, 0, 0},
    {UPF_RGBX8, UPF_RGBA4444, Image_Tr_8888to4444, 0, 0},
    {UPF_BGRX8, UPF_RGBA4444, Image_Tr_8888to4444, 1, 0},
    {UPF_LLLX8, UPF_ARGB4444, Image_Tr_8888toARGB4444, 0, 0},
    {UPF_RGBX8, UPF_ARGB4444, Image_Tr_8888toARGB4444, 0, 0},
    {UPF_BGRX8, UPF_ARGB4444, Image_Tr_8888toARGB4444, 1, 0},
    {UPF_RGBX8, UPF_R8, Image_Tr_DropBytes, 0x40001, 1},
    {UPF_RGBX8, UPF_RG8, Image_Tr_DropBytes, 0x40002, 1},
    {UPF_RGBA16, UPF_R16, Image_Tr_DropBytes, 0x80002, 1},
    {UPF_RGBA16_SF, UPF_R16_SF, Image_Tr_DropBytes, 0x80002, 1},
    {UPF_RGBA32_SF, UPF_R32_SF, Image_Tr_DropBytes, 0x100004, 1},
    {UPF_RGBA32_SF, UPF_RGB32_SF, Image_Tr_DropBytes, 0x10000C, 1},
    {UPF_RG8, UPF_RGBX8, Image_Tr_RG8ToRGXX8, 0, 0},
    {UPF_RGBX8, UPF_P8, Image_Tr_RGBX8toPaletted, 0x1000000, 0},
    {UPF_RGBX8, UPF_TRANS8_0, Image_Tr_RGBX8toPaletted, 0x1000001, 0},
    {UPF_RGBA8, UPF_TRANS8_0, Image_Tr_RGBA8toPaletted, 0x1000001, 0},
    {UPF_RGBX8, UPF_TRANS8_255, Image_Tr_RGBX8toPaletted, 0xFF0000, 0},
    {UPF_RGBA8, UPF_TRANS8_255, Image_Tr_RGBA8toPaletted, 0xFF0000, 0},
    {UPF_P8, UPF_RGBX8, Image_Tr_PalettedtoRGBX8, -1, 0},
    {UPF_SOLID8, UPF_RGBX8, Image_Tr_PalettedtoRGBX8, -1, 0},
    {UPF_TRANS8_0, UPF_RGBA8, Image_Tr_PalettedtoRGBX8, 0, 0},
    {UPF_TRANS8_255, UPF_RGBA8, Image_Tr_PalettedtoRGBX8, 255, 0},
};

// Software decoders per encoding (a range of codes shares one row) and the
// encoding their texels carry.
struct decoderrow {
    // Both ends are included and compared by their enum values, so a range row such as the ASTC
    // ones relies on the codes between its ends being contiguous and belonging to the same
    // decoder.
    uploadfmt first, last;
    blockdecoder_t decoder;
    // Becomes the image's encoding once the levels are decoded. It has to match the decoder's
    // texel layout, and the sRGB rows name an sRGB result so that the colour space is not lost.
    uploadfmt result;
    int wide;  // four half floats per texel (Image_Block_Decode64)
};

// The first matching row is used. Plain RGB8, L8 and L8A8 appear here too, so they are expanded to
// four bytes per texel by the same path as the block formats whenever they are not accepted as
// they are.
const decoderrow imagedecoders[] = {
    {UPF_RGB8, UPF_RGB8, Image_Decode_RGB8_Block, UPF_RGBX8, 0},
    {UPF_L8, UPF_L8, Image_Decode_L8_Block, UPF_RGBA8, 0},
    {UPF_L8A8, UPF_L8A8, Image_Decode_L8A8_Block, UPF_RGBA8, 0},
    {UPF_BC1_RGB, UPF_BC1_RGB, Image_Decode_BC1_Block, UPF_RGBX8, 0},
    {UPF_BC1_RGB_SRGB, UPF_BC1_RGB_SRGB, Image_Decode_BC1_Block, UPF_RGBX8_SRGB, 0},
    {UPF_BC1_RGBA, UPF_BC1_RGBA, Image_Decode_BC1A_Block, UPF_RGBA8, 0},
    {UPF_BC1_RGBA_SRGB, UPF_BC1_RGBA_SRGB, Image_Decode_BC1A_Block, UPF_RGBA8_SRGB, 0},
    {UPF_BC2_RGBA, UPF_BC2_RGBA, Image_Decode_BC2_Block, UPF_RGBA8, 0},
    {UPF_BC2_RGBA_SRGB, UPF_BC2_RGBA_SRGB, Image_Decode_BC2_Block, UPF_RGBA8_SRGB, 0},
    {UPF_BC3_RGBA, UPF_BC3_RGBA, Image_Decode_BC3_Block, UPF_RGBA8, 0},
    {UPF_BC3_RGBA_SRGB, UPF_BC3_RGBA_SRGB, Image_Decode_BC3_Block, UPF_RGBA8_SRGB, 0},
    {UPF_BC4_R, UPF_BC4_R, Image_Decode_BC4_Block, UPF_RGBX8, 0},
    {UPF_BC4_R_SNORM, UPF_BC4_R_SNORM, Image_Decode_BC4_Block, UPF_RGBX8, 0},
    {UPF_BC5_RG, UPF_BC5_RG, Image_Decode_BC5_Block, UPF_RGBX8, 0},
    {UPF_BC5_RG_SNORM, UPF_BC5_RG_SNORM, Image_Decode_BC5_Block, UPF_RGBX8, 0},
    {UPF_BC6_RGB_UF, UPF_BC6_RGB_UF, Image_Decode_BC6_Block, UPF_RGBA16_SF, 1},
    {UPF_BC6_RGB_SF, UPF_BC6_RGB_SF, Image_Decode_BC6_Block, UPF_RGBA16_SF, 1},
    {UPF_BC7_RGBA, UPF_BC7_RGBA, Image_Decode_BC7_Block, UPF_RGBA8, 0},
    {UPF_BC7_RGBA_SRGB, UPF_BC7_RGBA_SRGB, Image_Decode_BC7_Block, UPF_RGBA8_SRGB, 0},
    {UPF_ETC1_RGB8, UPF_ETC1_RGB8, Image_Decode_ETC2_RGB8_Block, UPF_RGBX8, 0},
    {UPF_ETC2_RGB8, UPF_ETC2_RGB8, Image_Decode_ETC2_RGB8_Block, UPF_RGBX8, 0},
    {UPF_ETC2_RGB8_SRGB, UPF_ETC2_RGB8_SRGB, Image_Decode_ETC2_RGB8_Block, UPF_RGBX8_SRGB, 0},
    {UPF_ETC2_RGB8A1, UPF_ETC2_RGB8A1, Image_Decode_ETC2_RGB8A1_Block, UPF_RGBA8, 0},
    {UPF_ETC2_RGB8A8, UPF_ETC2_RGB8A8, Image_Decode_ETC2_RGB8A8_Block, UPF_RGBA8, 0},
    {UPF_ETC2_RGB8A1_SRGB, UPF_ETC2_RGB8A1_SRGB, Image_Decode_ETC2_RGB8A1_Block, UPF_RGBA8_SRGB, 0},
    {UPF_ETC2_RGB8A8_SRGB, UPF_ETC2_RGB8A8_SRGB, Image_Decode_ETC2_RGB8A8_Block, UPF_RGBA8_SRGB, 0},
    {UPF_EAC_R11, UPF_EAC_R11, Image_Decode_EAC_R11U_Block, UPF_RGBX8, 0},
    {UPF_EAC_RG11, UPF_EAC_RG11, Image_Decode_EAC_RG11U_Block, UPF_RGBX8, 0},
    {UPF_ASTC_4X4_LDR, UPF_ASTC_12X12_LDR, Image_Decode_ASTC_LDR_U8_Block, UPF_RGBA8, 0},
    {UPF_ASTC_4X4_SRGB, UPF_ASTC_12X12_SRGB, Image_Decode_ASTC_LDR_U8_Block, UPF_RGBA8_SRGB, 0},
    {UPF_ASTC_4X4_HDR, UPF_ASTC_12X12_HDR, Image_Decode_ASTC_HDR_HF_Block, UPF_RGBA16_SF, 1},
};

// Returns a row of the static table, which the caller must not free, or null when the encoding has
// no software decoder and should go on to the transform rows unchanged.
const decoderrow *DecoderFor(uploadfmt fmt) {
    for (const decoderrow &row : imagedecoders)
        if (fmt >= row.first && fmt <= row.last) return &row;
    return nullptr;
}

// Replaces every level by its decoded texels; a level whose data is too short
// is left without data. extrafree goes, since no level points into it after.
void DecodeLevels(loadedimage *image, const decoderrow *row) {
    // Starts out null, and a level that is skipped stays null. The second loop then clears that
    // level's data and size, since its old bytes would no longer agree with the image's new
    // encoding.
    void *decoded[MAX_MIPLEVELS] = {};
    size_t texelbytes = row->wide ? 8 : 4;
    unsigned int count = image->mipcount < (unsigned)MAX_MIPLEVELS ? image->mipcount : MAX_MIPLEVELS;
    for (unsigned int i = 0; i < count; i++) {
        loadedmip *m = &image->mip[i];
        // The decoders take int sizes, so a level with a larger dimension is skipped and not cast
        // to a wrong value.
        if (!m->data || m->width > INT_MAX || m->height > INT_MAX || m->depth > INT_MAX) continue;
        if (row->wide)
            decoded[i] = Image_Block_Decode64(m->data, m->datasize, (int)m->width, (int)m->height, (int)m->depth,
                                              row->decoder, image->encoding);
        else
            decoded[i] = Image_Block_Decode(m->data, m->datasize, (int)m->width, (int)m->height, (int)m->depth,
                                            row->decoder, image->encoding);
    }
    // The old buffers go only after every level is decoded, in case one
    // level's data lies inside another's buffer.
    for (unsigned int i = 0; i < count; i++) {
        loadedmip *m = &image->mip[i];
        // A level frees its old buffer only if it owns it; otherwise the bytes belong elsewhere,
        // for instance to extrafree. needfree must be read before it is overwritten below, where
        // the level takes ownership of its decoded buffer.
        if (m->needfree) BZ_Free(m->data);
        m->data = decoded[i];
        m->needfree = decoded[i] != nullptr;
        // The new size counts texels times 8 for half floats or times 4 for bytes. A 16x16x1 level
        // becomes 2048 or 1024 bytes, and a level that failed to decode gets 0.
        m->datasize = decoded[i] ? (unsigned int)(Image_MulSat(Image_MulSat(m->width, m->height), m->depth) * texelbytes) : 0;
    }
    BZ_Free(image->extrafree);
    image->extrafree = nullptr;
    // The encoding changes even if some levels failed, so a caller has to read it again and check
    // each level's data for null.
    image->encoding = row->result;
}

// Chooses at most two rows from encoding e to an accepted format; false when there is no route.
bool PlanRoute(uploadfmt e, const int *accepted, bool defer, const transformrow *plan[2]) {
    // The bound comes first because the value is used as an index into accepted.
    auto ok = [accepted](uploadfmt f) { return f < UPF_MAX && accepted[f] != 0; };
    plan[0] = plan[1] = nullptr;
    // Rows are tried in table order. A direct row that need not be deferred ends the search and
    // replaces whatever was found before it, including a two-step plan. The plan entries point
    // into the static table, so they stay valid after the return.
    for (const transformrow &row : formattransforms) {
        if (row.source != e) continue;
        if (ok(row.target)) {
            if (!row.lossy || !defer) {
                plan[0] = &row, plan[1] = nullptr;
                break;
            }
            // Keeps the first deferred lossy row as a fallback while the search goes on for a
            // loss-free one. For RGBA8 with both RGBA5551 and RGBA4444 accepted, the 5551 row is
            // noted first and the 4444 row then replaces it.
            if (!plan[0]) plan[0] = &row;
        } else if (!plan[0]) {
            // A two-step route is looked for only while nothing else has been found. RGBA16 with
            // just BGRA8 accepted goes through RGBA8 in this way. The break leaves the inner loop
            // alone, so a later direct row can still win.
            for (const transformrow &next : formattransforms) {
                if (next.source == row.target && ok(next.target)) {
                    plan[0] = &row, plan[1] = &next;
                    break;
                }
            }
        }
    }
    return plan[0] != nullptr;
}

float invalidthrottle;  // throttle state of the invalid-format message (not used by this host)

}  // namespace

// Works on the image in place and returns no status. When no route exists, the image keeps the
// encoding it has by then, which may already be a decoded one, so a caller that needs an accepted
// format has to check image->encoding afterwards.
void Image_ChangeFormat(loadedimage *image, const int *accepted, uploadfmt sourcefmt, const char *imagename) {
    // A null table means the formats the host itself supports.
    if (!accepted) accepted = sh_config.fmtsupported;
    auto ok = [accepted](uploadfmt f) { return f < UPF_MAX && accepted[f] != 0; };
    uploadfmt e = image->encoding;

    if (ok(e)) {
        // Accepted ASTC images are kept whatever their size, while the other accepted formats
        // still have to pass the whole-block test below.
        if (e >= UPF_ASTC_4X4_LDR && e <= UPF_ASTC_12X12_HDR) return;
        // Nothing needs checking when the host takes partial blocks, when there is no level to
        // measure, or when the encoding has no meaningful block size.
        if (sh_config.unalignedblocks || !image->mipcount || e == UPF_INVALID) return;
        unsigned int bb, bw, bh, bd;
        Image_BlockSizeForEncoding(e, &bb, &bw, &bh, &bd);
        // Only level 0 is tested. With 4x4 blocks, a width of 10 leaves a remainder of 2 and sends
        // the image on to the decoder, although its format is accepted.
        if (!(image->mip[0].width % bw) && !(image->mip[0].height % bh) && !(image->mip[0].depth % bd)) return;
        // An accepted block format whose level 0 is not whole blocks is decoded.
    }

    if (e == UPF_INVALID) {
        Con_ThrottlePrintf(&invalidthrottle, 0, "Attempting to decompress invalid format\n");
    } else if (const decoderrow *row = DecoderFor(e)) {
        if (imagename) Con_DPrintf("Software-decoding %s (%s)\r", imagename, Image_FormatName(e));
        DecodeLevels(image, row);
        // DecodeLevels has replaced the encoding, and everything below has to plan from the
        // decoded format.
        e = image->encoding;
    }

    // The decoded format may itself be accepted. This also returns an accepted image that failed
    // the whole-block test but has no decoder, leaving it as it was.
    if (ok(e)) return;
    // Lossy rows wait while a loss-free 16-bit target (4444) is accepted,
    // except for images whose source was one of the 8-bit transparent kinds.
    bool defer = sourcefmt != UPF_TRANS8_255 && sourcefmt != UPF_TRANS8_FULLBRIGHT && sourcefmt != UPF_TRANS8_0 &&
                 (ok(UPF_RGBA4444) || ok(UPF_ARGB4444));
    const transformrow *plan[2] = {nullptr, nullptr};
    // The direct plan is tried first and widening is the fallback. RGBA8 itself is excluded, since
    // widening it would lead back to the same failed search.
    if (!PlanRoute(e, accepted, defer, plan) && e != UPF_RGBA8 && Image_CanWidenToRGBA8(e)) {
        // No route from here, but every uncompressed encoding widens to RGBA8:
        // taken when RGBA8 is accepted or routes on to an accepted format.
        const transformrow *onward[2] = {nullptr, nullptr};
        // The onward route is settled before the image is touched, so an image that cannot reach
        // an accepted format is not widened for nothing. If RGBA8 is accepted, onward stays empty
        // and the loop below does no further work.
        if (ok(UPF_RGBA8) || PlanRoute(UPF_RGBA8, accepted, defer, onward)) {
            Image_Tr_WidenToRGBA8(image, e);
            image->encoding = UPF_RGBA8;
            plan[0] = onward[0], plan[1] = onward[1];
        }
    }
    // The steps run in order, each taking the previous one's output, and the first null entry ends
    // the plan. The encoding is updated after each step so that it agrees with the data when the
    // next transform is called.
    for (const transformrow *step : plan) {
        if (!step) break;
        step->transform(image, step->parameter);
        image->encoding = step->target;
    }
}

void Image_ChangeFormatFlags(loadedimage *image, unsigned int flags, uploadfmt sourcefmt, const char *imagename) {
    // Accepting P8 alone makes the planner end in palette indexes. RGBX8 has a direct row; RGBA8
    // goes by way of RGBX8.
    if (flags & IMGF_PALETTIZE) {
        int onlyp8[UPF_MAX] = {};
        onlyp8[UPF_P8] = 1;
        Image_ChangeFormat(image, onlyp8, sourcefmt, imagename);
    } else {
        // Palette indexes are never a loader's answer unless asked for.
        int saved = sh_config.fmtsupported[UPF_P8];
        // Image_ChangeFormat reads this table through the pointer it is given, so the entry has to
        // stay cleared for the whole call and be put back afterwards. The table is shared state: a
        // return added between these lines would leave P8 switched off for later callers. An image
        // that is already P8 is converted too, as its format now counts as not accepted.
        sh_config.fmtsupported[UPF_P8] = 0;
        Image_ChangeFormat(image, sh_config.fmtsupported, sourcefmt, imagename);
        sh_config.fmtsupported[UPF_P8] = saved;
    }
}

// Multiplies colour by alpha in place, for level 0 alone, so it belongs before further levels are
// derived from it. The stored values are multiplied as they are, without converting sRGB to linear
// first.
void Image_Premultiply(loadedimage *image) {
    if (!image->mipcount) return;
    loadedmip *m = &image->mip[0];
    unsigned int bb, bw, bh, bd;
    Image_BlockSizeForEncoding(image->encoding, &bb, &bw, &bh, &bd);
    uint64_t n = Image_MulSat(m->width, m->height);
    // The loops below walk n texels without further bounds checks, so a level that has no data or
    // holds fewer than n * bb bytes is left untouched. The saturating products keep huge
    // dimensions from wrapping round to a small number that would pass.
    if (!m->data || Image_MulSat(n, bb) > m->datasize) return;
    unsigned char *p = (unsigned char *)m->data;
    switch (image->encoding) {
    case UPF_RGBA8: case UPF_RGBX8: case UPF_BGRA8: case UPF_BGRX8:
    case UPF_RGBA8_SRGB: case UPF_RGBX8_SRGB: case UPF_BGRA8_SRGB: case UPF_BGRX8_SRGB:
    case UPF_LLLX8: case UPF_LLLA8:
        // Alpha is the fourth byte in both RGBA and BGRA order, so one loop serves them all. The
        // shift divides by 256: a value of 200 with alpha 128 becomes 25600 >> 8 = 100.
        for (uint64_t i = 0; i < n; i++, p += 4)
            for (int c = 0; c < 3; c++) p[c] = (unsigned char)(p[c] * p[3] >> 8);
        break;
    case UPF_L8A8: case UPF_L8A8_SRGB:
        for (uint64_t i = 0; i < n; i++, p += 2) p[0] = (unsigned char)(p[0] * p[1] >> 8);
        break;
    case UPF_RGBA16:
        for (uint64_t i = 0; i < n; i++, p += 8) {
            uint16_t v[4];
            // The texel goes through a local array because p is a byte pointer that may not be
            // aligned for wider types. The other multi-byte cases below do the same.
            memcpy(v, p, 8);
            // The cast makes the product unsigned. Two 16-bit values promoted to int could exceed
            // its range, as 65535 * 65535 does.
            for (int c = 0; c < 3; c++) v[c] = (uint16_t)((uint32_t)v[c] * v[3] >> 16);
            memcpy(p, v, 8);
        }
        break;
    case UPF_RGBA16_SF:
        for (uint64_t i = 0; i < n; i++, p += 8) {
            uint16_t v[4];
            memcpy(v, p, 8);
            float a = HalfToFloat(v[3]);
            // Half floats have no integer scale to divide by, so each channel is widened,
            // multiplied by the alpha already converted above, and narrowed again. Alpha itself is
            // written back unchanged.
            for (int c = 0; c < 3; c++) v[c] = FloatToHalf(HalfToFloat(v[c]) * a);
            memcpy(p, v, 8);
        }
        break;
    case UPF_RGBA32_SF:
        for (uint64_t i = 0; i < n; i++, p += 16) {
            float v[4];
            memcpy(v, p, 16);
            for (int c = 0; c < 3; c++) v[c] *= v[3];
            memcpy(p, v, 16);
        }
        break;
    case UPF_A2BGR10:
        for (uint64_t i = 0; i < n; i++, p += 4) {
            uint32_t w;
            memcpy(&w, p, 4);
            // The two alpha bits sit at the top of the word and are copied to the result as they
            // are. The loop then isolates each 10-bit channel, at bits 0, 10 and 20, and ORs it
            // back into the same place.
            uint32_t a = w >> 30, out = w & 0xc0000000u;
            for (int c = 0; c < 3; c++) out |= (((w >> (10 * c)) & 0x3ff) * a >> 2) << (10 * c);
            memcpy(p, &out, 4);
        }
        break;
    // Encodings not listed, block formats among them, are left as they are without a message.
    default:
        break;
    }
}
