// PNG writer through the run-time bound libpng: one image, or several layers
// side by side (two layers make a cross-fused stereo pair with an sTER
// chunk), optionally with an XMP text entry.
#include <cstring>
#include <vector>

#include "bindings.h"
#include "imageint.h"

namespace {

struct pnglayout {
    uploadfmt fmt;
    int colourtype, depth;
    bool bgr, dropfiller;
    unsigned int texelbytes;
};

const pnglayout pnglayouts[] = {
    {UPF_RGBA8, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, 4},
    {UPF_BGRA8, PNG_COLOR_TYPE_RGB_ALPHA, 8, true, false, 4},
    {UPF_LLLA8, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, 4},
    {UPF_RGBX8, PNG_COLOR_TYPE_RGB, 8, false, true, 4},
    {UPF_LLLX8, PNG_COLOR_TYPE_RGB, 8, false, true, 4},
    {UPF_BGRX8, PNG_COLOR_TYPE_RGB, 8, true, true, 4},
    {UPF_RGB8, PNG_COLOR_TYPE_RGB, 8, false, false, 3},
    {UPF_BGR8, PNG_COLOR_TYPE_RGB, 8, true, false, 3},
    {UPF_L8, PNG_COLOR_TYPE_GRAY, 8, false, false, 1},
    {UPF_L8A8, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false, 2},
    {UPF_P8, PNG_COLOR_TYPE_PALETTE, 8, false, false, 1},
    {UPF_RGBA16, PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false, 8},
};

// The keyword of XMP packets in PNG files; no metadata text is provided here.
char xmpkeyword[] = "XML:com.adobe.xmp";
char xmptext[] = "";

// What one write puts in the file.
struct pngjob {
    const pnglayout *layout;
    void **layers;
    int numlayers, stride, width, height, level;
    int64_t imagewidth;  // of the layers side by side
    uploadfmt fmt;
    bool metadata;
};

// Everything a write needs across a jump back, on the heap: after the jump
// point the write reads its settings from here alone, so a jump can't leave
// it with a stale copy of one in a register.
struct pngwritestate_t {
    pngjob job;
    pngerror_t err;
    png_structp png;
    png_infop info;
    FILE *file;
    unsigned char *joined;  // the rows of several layers side by side
    png_byte **rows;
};

// The PNG layout of a pixel format; null when the writer does not take it.
const pnglayout *FindLayout(uploadfmt fmt) {
    for (const pnglayout &l : pnglayouts)
        if (l.fmt == fmt) return &l;
    return nullptr;
}

void ReleaseWrite(pngwritestate_t *s) {
    if (s->png) qpng_destroy_write_struct(&s->png, s->info ? &s->info : nullptr);
    if (s->file) fclose(s->file);
    BZ_Free(s->joined);
    BZ_Free(s->rows);
    Z_Free(s);
}

}  // namespace

qboolean Image_WritePNG(const char *path, int root, int compression, void **layers, int numlayers, int stride,
                        int width, int height, uploadfmt fmt, qboolean writemetadata) {
    const pnglayout *layout = FindLayout(fmt);
    if (!layout || numlayers < 1 || width < 1 || height < 1) return 0;
    int64_t imagewidth = (int64_t)width * numlayers;
    if (numlayers == 2) imagewidth = width + (((int64_t)width + 7) & ~7);
    if (imagewidth > 0x7fffffff) return 0;
    if (compression < 0) compression = 0;
    if (compression > 100) compression = 100;

    // Room for the whole name: a cut one would write a different file.
    std::vector<char> systempath(strlen(path) + 1);
    if (!FS_SystemPath(path, root, systempath.data(), (int)systempath.size())) return 0;
    if (!LibPNG_Init()) return 0;
    FILE *file = fopen(systempath.data(), "wb");
    if (!file) {
        FS_CreatePath(systempath.data());
        if (!(file = fopen(systempath.data(), "wb"))) return 0;
    }

    pngwritestate_t *s = (pngwritestate_t *)Z_Malloc(sizeof(pngwritestate_t));
    s->job = {layout, layers, numlayers, stride, width, height, compression * 9 / 100, imagewidth, fmt,
              writemetadata != 0};
    s->file = file;
    s->err.filename = path;
    if (setjmp(s->err.jump)) {
        ReleaseWrite(s);
        return 0;
    }
    const pngjob &j = s->job;
    s->png = qpng_create_write_struct(ZARN_PNG_VERSION, &s->err, png_onerror, png_onwarning);
    if (!s->png || !(s->info = qpng_create_info_struct(s->png))) {
        ReleaseWrite(s);
        return 0;
    }
    qpng_init_io(s->png, s->file);
    qpng_set_compression_level(s->png, j.level);
    if (j.layout->bgr) qpng_set_bgr(s->png);
    qpng_set_IHDR(s->png, s->info, (png_uint_32)j.imagewidth, (png_uint_32)j.height, j.layout->depth,
                  j.layout->colourtype, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (j.fmt == UPF_P8) {
        png_color palette[256];
        for (int i = 0; i < 256; i++)
            palette[i] = {host_basepal[i * 3], host_basepal[i * 3 + 1], host_basepal[i * 3 + 2]};
        qpng_set_PLTE(s->png, s->info, palette, 256);
    }
    if (j.metadata) {
        png_text text = {PNG_ITXT_COMPRESSION_NONE, xmpkeyword, xmptext, 0, 0, nullptr, nullptr};
        qpng_set_text(s->png, s->info, &text, 1);
    }
    if (j.numlayers == 2) {
        static png_byte crossfuse = 0;
        png_unknown_chunk ster = {{'s', 'T', 'E', 'R', 0}, &crossfuse, 1, PNG_HAVE_PLTE};
        // sTER is not safe to copy, so libpng writes it only when told to keep it.
        if (qpng_set_keep_unknown_chunks) qpng_set_keep_unknown_chunks(s->png, PNG_HANDLE_CHUNK_ALWAYS, ster.name, 1);
        qpng_set_unknown_chunks(s->png, s->info, &ster, 1);
    }
    qpng_write_info(s->png, s->info);
    if (j.layout->dropfiller) qpng_set_filler(s->png, 0, PNG_FILLER_AFTER);
    // 16-bit samples lie in memory in host order; PNG stores them big-endian.
    if (j.layout->depth == 16) qpng_set_swap(s->png);

    size_t rowbytes = (size_t)j.width * j.layout->texelbytes;
    size_t imagerowbytes = (size_t)j.imagewidth * j.layout->texelbytes;
    s->rows = (png_byte **)BZ_Malloc(sizeof(png_byte *) * (size_t)j.height);
    if (j.numlayers == 1) {
        for (int y = 0; y < j.height; y++) s->rows[y] = (png_byte *)j.layers[0] + (ptrdiff_t)y * j.stride;
    } else {
        s->joined = (unsigned char *)BZ_Malloc(imagerowbytes * (size_t)j.height);
        for (int y = 0; y < j.height; y++) {
            unsigned char *row = s->joined + (size_t)y * imagerowbytes;
            s->rows[y] = row;
            if (j.numlayers == 2) {
                // Cross-fused: the second layer on the left, the first on the right.
                memcpy(row, (unsigned char *)j.layers[1] + (ptrdiff_t)y * j.stride, rowbytes);
                memcpy(row + imagerowbytes - rowbytes, (unsigned char *)j.layers[0] + (ptrdiff_t)y * j.stride,
                       rowbytes);
            } else {
                for (int l = 0; l < j.numlayers; l++)
                    memcpy(row + (size_t)l * rowbytes, (unsigned char *)j.layers[l] + (ptrdiff_t)y * j.stride,
                           rowbytes);
            }
        }
    }
    qpng_write_image(s->png, s->rows);
    qpng_write_end(s->png, s->info);

    FILE *written = s->file;
    s->file = nullptr;
    ReleaseWrite(s);
    if (fclose(written)) {
        Con_Printf("File error writing %s\n", path);
        return 0;
    }
    return 1;
}
