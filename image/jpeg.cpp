// JPEG reading through the run-time bound libjpeg: an in-memory source
// manager feeds the file to the library in 4096-byte pieces, and every
// scanline (grey or RGB) is widened to 4 bytes a pixel. Library errors jump
// back to the reader through my_error_exit.
#include <cstring>

#include "bindings.h"
#include "imageint.h"

namespace {

// The standard error manager and the reader's jump point.
struct jpegerror_t {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// The source manager: the library's fields, then the file in memory.
struct jpegsource_t {
    jpeg_source_mgr pub;
    const unsigned char *data;
    size_t pos, length;
    JOCTET *buffer;  // 4096 bytes
    jboolean startoffile;
};
const size_t JPEG_INPUT_BUFFER = 4096;

// Everything a read needs across a jump back, on the heap.
struct jpegreadstate_t {
    jpeg_decompress_struct cinfo;
    jpegerror_t err;
    unsigned char *pixels;
};

void my_error_exit(j_common_ptr cinfo) {
    jpegerror_t *err = (jpegerror_t *)cinfo->err;
    err->pub.output_message(cinfo);
    longjmp(err->jump, 1);
}

void init_source(jpeg_decompress_struct *cinfo) { ((jpegsource_t *)cinfo->src)->startoffile = 1; }

jboolean fill_input_buffer(jpeg_decompress_struct *cinfo) {
    jpegsource_t *src = (jpegsource_t *)cinfo->src;
    size_t n = src->length - src->pos;
    if (n > JPEG_INPUT_BUFFER) n = JPEG_INPUT_BUFFER;
    if (!n) {
        if (src->startoffile) {
            cinfo->err->msg_code = JERR_INPUT_EMPTY_62;
            cinfo->err->error_exit((j_common_ptr)cinfo);
        }
        // Data ran out: warn and end the image as the library expects.
        cinfo->err->msg_code = JWRN_JPEG_EOF_62;
        cinfo->err->emit_message((j_common_ptr)cinfo, -1);
        src->buffer[0] = 0xFF;
        src->buffer[1] = 0xD9;
        n = 2;
    } else {
        memcpy(src->buffer, src->data + src->pos, n);
        src->pos += n;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = n;
    src->startoffile = 0;
    return 1;
}

void skip_input_data(jpeg_decompress_struct *cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr *src = cinfo->src;
    while ((size_t)count > src->bytes_in_buffer) {
        count -= (long)src->bytes_in_buffer;
        fill_input_buffer(cinfo);
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= (size_t)count;
}

void term_source(jpeg_decompress_struct * /*cinfo*/) {}

// Installs the memory source; its record and buffer come from the library's
// permanent pool, once per decompression object.
void zarnjpeg_mem_src(jpeg_decompress_struct *cinfo, const unsigned char *data, size_t length) {
    if (!cinfo->src) {
        jpegsource_t *src = (jpegsource_t *)cinfo->mem->alloc_small((j_common_ptr)cinfo, JPOOL_PERMANENT,
                                                                    sizeof(jpegsource_t));
        src->buffer = (JOCTET *)cinfo->mem->alloc_small((j_common_ptr)cinfo, JPOOL_PERMANENT, JPEG_INPUT_BUFFER);
        cinfo->src = &src->pub;
    }
    jpegsource_t *src = (jpegsource_t *)cinfo->src;
    src->pub.init_source = init_source;
    src->pub.fill_input_buffer = fill_input_buffer;
    src->pub.skip_input_data = skip_input_data;
    src->pub.resync_to_restart = qjpeg_resync_to_restart;
    src->pub.term_source = term_source;
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
    src->data = data;
    src->pos = 0;
    src->length = length;
}

void *FailJPEG(jpegreadstate_t *s) {
    qjpeg_destroy_decompress(&s->cinfo);
    BZ_Free(s->pixels);
    Z_Free(s);
    return nullptr;
}

}  // namespace

void *ReadJPEGFile(const unsigned char *data, size_t length, int *width, int *height) {
    if (!libjpeg_handle) {
        Con_DPrintf("libjpeg not available.\n");
        return nullptr;
    }
    jpegreadstate_t *s = (jpegreadstate_t *)Z_Malloc(sizeof(jpegreadstate_t));
    s->cinfo.err = qjpeg_std_error(&s->err.pub);
    s->err.pub.error_exit = my_error_exit;
    if (setjmp(s->err.jump)) {
        Con_DPrintf("libjpeg failed to decode a file.\n");
        return FailJPEG(s);
    }
    qjpeg_CreateDecompress(&s->cinfo, JPEG_LIB_VERSION_BOUND, sizeof(jpeg_decompress_struct));
    zarnjpeg_mem_src(&s->cinfo, data, length);
    qjpeg_read_header(&s->cinfo, 1);
    qjpeg_start_decompress(&s->cinfo);

    int components = s->cinfo.output_components;
    if (components == 0) {
        Con_DPrintf("No JPEG Components, not a JPEG.\n");
        return FailJPEG(s);
    }
    if (components != 1 && components != 3) {
        Con_DPrintf("Bad number of components in JPEG: '%d', should be '3'.\n", components);
        return FailJPEG(s);
    }
    JDIMENSION w = s->cinfo.output_width, h = s->cinfo.output_height;
    uint64_t bytes = Image_RawBufferSize(w, h, 4);
    if (!bytes) {
        Con_Printf("Refusing to load excessively large jpeg of %u * %u.\n", w, h);
        return FailJPEG(s);
    }
    JSAMPARRAY scanline = s->cinfo.mem->alloc_sarray((j_common_ptr)&s->cinfo, JPOOL_IMAGE, w * components, 1);
    s->pixels = (unsigned char *)BZF_Malloc(bytes);
    if (!s->pixels) {
        Con_Printf("Malloc failure on %u * %u jpeg image.\n", h, w);
        return FailJPEG(s);
    }
    for (JDIMENSION y = 0; y < h; y++) {
        if (qjpeg_read_scanlines(&s->cinfo, scanline, 1) != 1) break;
        const unsigned char *in = scanline[0];
        unsigned char *out = s->pixels + (size_t)y * w * 4;
        for (JDIMENSION x = 0; x < w; x++, out += 4) {
            if (components == 1) {
                out[0] = out[1] = out[2] = in[x];
            } else {
                memcpy(out, in + x * 3, 3);
            }
            out[3] = 255;
        }
    }
    qjpeg_finish_decompress(&s->cinfo);
    qjpeg_destroy_decompress(&s->cinfo);
    unsigned char *pixels = s->pixels;
    Z_Free(s);
    *width = (int)w;
    *height = (int)h;
    return pixels;
}
