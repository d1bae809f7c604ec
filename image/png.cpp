// PNG reading through the run-time bound libpng: the file is handed to the
// library from memory, transformed to one of a few layouts (palette indexes
// that match the current palette stay indexes) and read in one pass. libpng
// reports errors through png_onerror, which jumps back to the reader.
#include <cstring>

#include "bindings.h"
#include "imageint.h"

namespace {

// What libpng reads from: the file in memory, past the signature.
struct pngread_t {
    const unsigned char *data;
    // Starts at 8 and grows only by counts that fit, so it stays between 8 and length once the
    // signature check has passed.
    size_t pos;
    size_t length;
};

// Everything a read needs across a jump back; it lives on the heap so that
// nothing the jump skips over is left indeterminate.
struct pngreadstate_t {
    // libpng is given the address of this field as its error pointer, and of io as its read
    // pointer, so the state must stay at one address until the read struct is destroyed.
    pngerror_t err;
    pngread_t io;
    // Null until created, as are info, pixels and rows: Z_Malloc zero-fills the state, and
    // ReleaseRead relies on that to undo a read stopped at any stage.
    png_structp png;
    png_infop info;
    // Owned by the state until a finished read takes the pointer out.
    unsigned char *pixels;
    png_byte **rows;
};

// libpng calls this for each piece of input it wants. A request is served in full or ends in
// qpng_error, which jumps back to ReadPNGFile.
void readpngdata(png_structp png, png_byte *destination, size_t count) {
    pngread_t *r = (pngread_t *)qpng_get_io_ptr(png);
    // Comparing with what is left, rather than adding count to pos, cannot overflow. The
    // subtraction cannot wrap either, as files under 8 bytes are refused before libpng reads.
    if (count > r->length - r->pos) {
        qpng_error(png, "unexpected eof");
        return;
    }
    memcpy(destination, r->data + r->pos, count);
    r->pos += count;
}

// Shared by the failure paths and the successful one. Whatever s still points to is freed, so a
// buffer meant to outlive the read must be detached first.
void ReleaseRead(pngreadstate_t *s) {
    BZ_Free(s->pixels);
    BZ_Free(s->rows);
    if (s->png) qpng_destroy_read_struct(&s->png, s->info ? &s->info : nullptr, nullptr);
    Z_Free(s);
}

// The palette and transparency of a paletted image match the current
// palette exactly: the indexes can stay as they are.
bool MatchesCurrentPalette(png_structp png, png_infop info) {
    png_color *palette;
    int count;
    // A shorter palette is refused even if its entries agree. Entry i is compared with bytes i * 3
    // to i * 3 + 2 of host_basepal, so entry 2 uses bytes 6, 7 and 8.
    if (!qpng_get_PLTE(png, info, &palette, &count) || count != 256) return false;
    for (int i = 0; i < 256; i++)
        if (palette[i].red != host_basepal[i * 3] || palette[i].green != host_basepal[i * 3 + 1] ||
            palette[i].blue != host_basepal[i * 3 + 2])
            return false;
    if (qpng_get_valid(png, info, PNG_INFO_tRNS)) {
        png_byte *alpha;
        int alphas;
        png_color_16 *colour;
        // The table may hold fewer than 256 alphas; PNG treats the remaining entries as opaque, so
        // checking the listed ones is enough.
        if (qpng_get_tRNS(png, info, &alpha, &alphas, &colour))
            for (int i = 0; i < alphas; i++)
                if (alpha[i] != 255) return false;
    }
    return true;
}

}  // namespace

// libpng requires that its error handler does not return. The jump buffer must therefore be set
// before the first libpng call that can fail, and the function that set it must still be running.
void png_onerror(png_structp png, const char *message) {
    pngerror_t *err = (pngerror_t *)qpng_get_error_ptr(png);
    Con_Printf("libpng %s: %s\n", err->filename, message);
    longjmp(err->jump, 1);
}

// Returning lets libpng carry on with the image after a warning.
void png_onwarning(png_structp png, const char *message) {
    pngerror_t *err = (pngerror_t *)qpng_get_error_ptr(png);
    Con_DPrintf("libpng %s: %s\n", err->filename, message);
}

// Returns a tightly packed buffer that the caller must free, or null. With forcergba the result
// has four 8-bit channels; otherwise the layout follows the file.
void *ReadPNGFile(const char *filename, const unsigned char *data, size_t length, int *width, int *height,
                  uploadfmt *format, qboolean forcergba) {
    if (!LibPNG_Init()) {
        Con_Printf("libpng not loaded\n");
        return nullptr;
    }
    pngreadstate_t *s = (pngreadstate_t *)Z_Malloc(sizeof(pngreadstate_t));
    s->err.filename = filename;
    s->io = {data, 8, length};
    // Every libpng error after this point arrives here with a nonzero value. The pointer s is not
    // changed after the call, so it is still valid after the jump.
    if (setjmp(s->err.jump)) {
        ReleaseRead(s);
        Con_Printf("libpng error\n");
        return nullptr;
    }
    if (length < 8 || qpng_sig_cmp(data, 0, 8)) {
        Con_Printf("libpng signature mismatch\n");
        ReleaseRead(s);
        return nullptr;
    }
    s->png = qpng_create_read_struct(ZARN_PNG_VERSION, &s->err, png_onerror, png_onwarning);
    if (!s->png) {
        Con_Printf("png_create_read_struct failed\n");
        ReleaseRead(s);
        return nullptr;
    }
    s->info = qpng_create_info_struct(s->png);
    if (!s->info) {
        Con_Printf("png_create_info_struct failed\n");
        ReleaseRead(s);
        return nullptr;
    }
    qpng_set_read_fn(s->png, &s->io, readpngdata);
    // The signature was checked by hand and io starts at byte 8, so libpng must be told not to
    // expect those 8 bytes again.
    qpng_set_sig_bytes(s->png, 8);
    qpng_read_info(s->png, s->info);
    png_uint_32 w, h;
    int depth, colourtype, interlace, compression, filter;
    // The size is stored for the caller before any pixels are read, so a read that fails later may
    // already have changed width and height.
    qpng_get_IHDR(s->png, s->info, &w, &h, &depth, &colourtype, &interlace, &compression, &filter);
    *width = (int)w;
    *height = (int)h;

    bool indexes = false;
    if (colourtype == PNG_COLOR_TYPE_PALETTE) {
        indexes = depth == 8 && !forcergba && MatchesCurrentPalette(s->png, s->info);
        if (!indexes) {
            // From here on the image is handled as RGB, so colourtype is changed too: the
            // transparency step and the format choice below look at it, not at the file's own
            // type.
            qpng_set_palette_to_rgb(s->png);
            qpng_set_filler(s->png, 255, PNG_FILLER_AFTER);
            colourtype = PNG_COLOR_TYPE_RGB;
        }
    }
    if (colourtype == PNG_COLOR_TYPE_GRAY && depth < 8) qpng_set_expand_gray_1_2_4_to_8(s->png);
    // Kept indexes skip this, since MatchesCurrentPalette has already found all their alphas to be
    // 255.
    if (!indexes && qpng_get_valid(s->png, s->info, PNG_INFO_tRNS)) {
        qpng_set_tRNS_to_alpha(s->png);
        if (colourtype == PNG_COLOR_TYPE_GRAY) colourtype = PNG_COLOR_TYPE_GRAY_ALPHA;
        if (colourtype == PNG_COLOR_TYPE_RGB) colourtype = PNG_COLOR_TYPE_RGB_ALPHA;
    }
    // The filler pads RGB to four channels but colourtype stays RGB, which later selects UPF_RGBX8
    // instead of UPF_RGBA8.
    if (depth >= 8 && colourtype == PNG_COLOR_TYPE_RGB) qpng_set_filler(s->png, 255, PNG_FILLER_AFTER);
    if ((colourtype == PNG_COLOR_TYPE_GRAY || colourtype == PNG_COLOR_TYPE_GRAY_ALPHA) && forcergba) {
        qpng_set_gray_to_rgb(s->png);
        if (colourtype == PNG_COLOR_TYPE_GRAY) qpng_set_filler(s->png, 255, PNG_FILLER_AFTER);
    }
    // Only RGB with alpha keeps 16 bits, and only without forcergba; its samples are swapped
    // because PNG stores them high byte first. Other 16-bit images are cut to 8 bits.
    if (depth < 8)
        qpng_set_expand(s->png);
    else if (depth == 16 && !forcergba && colourtype == PNG_COLOR_TYPE_RGB_ALPHA)
        qpng_set_swap(s->png);
    else if (depth == 16)
        qpng_set_strip_16(s->png);

    // Must follow the last transformation: the row size, channels and depth read next then
    // describe the output rows, not those in the file.
    qpng_read_update_info(s->png, s->info);
    size_t rowbytes = qpng_get_rowbytes(s->png, s->info);
    int channels = qpng_get_channels(s->png, s->info), bits = qpng_get_bit_depth(s->png, s->info);
    uploadfmt fmt = UPF_INVALID;
    // Tested first because indexes are also one 8-bit channel and would otherwise be taken for
    // UPF_L8.
    if (indexes) {
        fmt = UPF_P8;
    } else if (bits == 8) {
        if (channels == 1 && !forcergba)
            fmt = UPF_L8;
        else if (channels == 2 && !forcergba)
            fmt = colourtype == PNG_COLOR_TYPE_GRAY_ALPHA ? UPF_L8A8 : UPF_RG8;
        else if (channels == 3 && !forcergba)
            fmt = UPF_RGB8;
        else if (channels == 4)
            fmt = colourtype == PNG_COLOR_TYPE_GRAY         ? UPF_LLLX8
                  : colourtype == PNG_COLOR_TYPE_GRAY_ALPHA ? UPF_LLLA8
                  : colourtype == PNG_COLOR_TYPE_RGB        ? UPF_RGBX8
                                                            : UPF_RGBA8;
    } else if (bits == 16 && channels == 4 && !forcergba) {
        fmt = UPF_RGBA16;
    }
    if (fmt == UPF_INVALID) {
        Con_Printf("Bad PNG color depth and/or bpp (%s)\n", filename);
        ReleaseRead(s);
        return nullptr;
    }

    // A buffer beyond what a raw image may take is a failed allocation.
    uint64_t bytes = Image_RawBufferSize(rowbytes, h, 1);
    // Zero means the size was refused. qpng_error does not return, so the cleanup after setjmp
    // runs and the reader gives null.
    if (!bytes) qpng_error(s->png, "image too large");
    s->pixels = (unsigned char *)BZF_Malloc(bytes);
    s->rows = (png_byte **)BZF_Malloc(sizeof(png_byte *) * h);
    if (!s->pixels || !s->rows) qpng_error(s->png, "out of memory");
    // Rows lie one after another without padding: at 3 texels of 4 bytes, rowbytes is 12 and row 2
    // starts at byte 24.
    for (png_uint_32 y = 0; y < h; y++) s->rows[y] = s->pixels + (size_t)y * rowbytes;
    qpng_read_image(s->png, s->rows);
    // Reads the chunks after the pixels. An error here still discards the whole image.
    qpng_read_end(s->png, s->info);

    unsigned char *pixels = s->pixels;
    // Cleared so that ReleaseRead does not free the buffer being returned.
    s->pixels = nullptr;
    ReleaseRead(s);
    *format = fmt;
    return pixels;
}
