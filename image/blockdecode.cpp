// The block-decode drivers: a level of blocks becomes a buffer of texels by
// calling a block decoder once per block, whole blocks straight into place
// and the blocks at the right and bottom edges through a scratch block.
#include <cstring>

#include "imageint.h"

namespace {

// Both public functions pass their texel size, 4 or 8 bytes, to BlockDecode, which does the work.
// It takes the block dimensions from the format, checks the data size, then walks layers, block
// rows and blocks in storage order, with src moving on one block per decoder call.
const unsigned int MAX_BLOCK = 16;  // widest and tallest block the scratch block holds

// Returns a new BZ_Malloc buffer of tightly packed texels, which the caller owns, or null. The
// decoder must write texels of exactly texelbytes bytes.
void *BlockDecode(const void *data, size_t datasize, int width, int height, int depth, blockdecoder_t decoder,
                  uploadfmt fmt, size_t texelbytes) {
    unsigned int bb, bw, bh, bd;
    Image_BlockSizeForEncoding(fmt, &bb, &bw, &bh, &bd);
    if (texelbytes == 8) {
        if (bw > MAX_BLOCK || bh > MAX_BLOCK || bd > 1)
            Sys_Error("Image_Block_Decode only supports up to %u*%u*%u blocks.\n", MAX_BLOCK, MAX_BLOCK, 1u);
    } else if (bw > MAX_BLOCK || bh > MAX_BLOCK || bd > 1) {
        Sys_Error("Image_Block_Decode only supports up to %u*%u blocks.\n", MAX_BLOCK, MAX_BLOCK);
    }
    // Negative sizes have to be refused before the casts below, which would turn them into huge
    // values.
    if (!bb || width < 0 || height < 0 || depth < 0) return nullptr;

    size_t w = (size_t)width, h = (size_t)height, d = (size_t)depth;
    // Partial blocks count as whole ones: a width of 10 with 4-texel blocks gives (10 + 3) / 4 = 3
    // across.
    size_t across = (w + bw - 1) / bw, down = (h + bh - 1) / bh;
    uint64_t expected = Image_MulSat(Image_MulSat(Image_MulSat(across, down), d), bb);
    if (expected != datasize) {
        Con_Printf("Image_Block_Decode: %s data size is %u, expected %u\n\n", Image_FormatName(fmt),
                   (unsigned)datasize, (unsigned)expected);
        // Surplus data is only reported and then ignored; short data is refused, since the loops
        // would read past its end.
        if (datasize < expected) return nullptr;
    }

    unsigned char *out = (unsigned char *)BZ_Malloc(w * h * d * texelbytes);
    // Sized for the larger, 8-byte texel.
    alignas(16) unsigned char scratch[MAX_BLOCK * MAX_BLOCK * 8];
    const unsigned char *src = (const unsigned char *)data;
    // For a width of 10 and 4-texel blocks, two blocks are whole and restw is 2.
    size_t fullacross = w / bw, fulldown = h / bh;
    size_t restw = w % bw, resth = h % bh;
    for (size_t z = 0; z < d; z++) {
        unsigned char *layer = out + z * w * h * texelbytes;
        for (size_t by = 0; by < fulldown; by++) {
            unsigned char *row = layer + by * bh * w * texelbytes;
            for (size_t bx = 0; bx < fullacross; bx++, src += bb)
                decoder(src, row + bx * bw * texelbytes, (int)w, fmt);
            // Decoding the right-hand block in place would spill into the start of the next texel
            // row.
            if (restw) {
                decoder(src, scratch, MAX_BLOCK, fmt);
                src += bb;
                for (size_t y = 0; y < bh; y++)
                    memcpy(row + (y * w + fullacross * bw) * texelbytes, scratch + y * MAX_BLOCK * texelbytes,
                           restw * texelbytes);
            }
        }
        // Even full-width blocks go through scratch here, as their lower rows would run past the
        // layer.
        if (resth) {
            unsigned char *row = layer + fulldown * bh * w * texelbytes;
            for (size_t bx = 0; bx < across; bx++, src += bb) {
                decoder(src, scratch, MAX_BLOCK, fmt);
                size_t cols = bx < fullacross ? bw : restw;
                for (size_t y = 0; y < resth; y++)
                    memcpy(row + (y * w + bx * bw) * texelbytes, scratch + y * MAX_BLOCK * texelbytes,
                           cols * texelbytes);
            }
        }
    }
    return out;
}

}  // namespace

void *Image_Block_Decode(const void *data, size_t datasize, int width, int height, int depth,
                         blockdecoder_t decoder, uploadfmt fmt) {
    return BlockDecode(data, datasize, width, height, depth, decoder, fmt, 4);
}

void *Image_Block_Decode64(const void *data, size_t datasize, int width, int height, int depth,
                           blockdecoder_t decoder, uploadfmt fmt) {
    return BlockDecode(data, datasize, width, height, depth, decoder, fmt, 8);
}
