// JPEG writer through the run-time bound libjpeg: grey or RGB scanlines go
// to the file through a 4096-byte destination buffer; an XMP segment can be
// added. A library error removes the half-written file.
#include <cstring>

#include "bindings.h"
#include "imageint.h"

namespace {

// The destination manager: the library's fields, the file and its buffer.
struct jpegdest_t {
    jpeg_destination_mgr pub;
    vfsfile_s *file;
    JOCTET buffer[4096];
};

struct jpegwriteerror_t {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// What one write puts in the file.
struct jpegjob {
    const char *path;
    const unsigned char *pixels;  // rows of components bytes a texel
    ptrdiff_t stride;
    int width, height, components, quality;
    bool metadata;
};

// Everything a write needs across a jump back, on the heap: after the jump
// point the write reads its settings from here alone, so a jump can't leave
// it with a stale copy of one in a register.
struct jpegwritestate_t {
    jpegjob job;
    jpeg_compress_struct cinfo;
    jpegwriteerror_t err;
    vfsfile_s *file;
    unsigned char *packed;  // the pixels repacked as 3 bytes, R, G, B
};

// The XMP namespace identifier with its terminating zero, and the metadata
// text that follows it (none is provided here).
const char xmpidentifier[29] = "http://ns.adobe.com/xap/1.0/";
const char xmptext[] = "";

void jpeg_error_exit(j_common_ptr cinfo) { longjmp(((jpegwriteerror_t *)cinfo->err)->jump, 1); }

void init_destination(jpeg_compress_struct *cinfo) {
    jpegdest_t *dest = (jpegdest_t *)cinfo->dest;
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = sizeof(dest->buffer);
}

jboolean empty_output_buffer(jpeg_compress_struct *cinfo) {
    jpegdest_t *dest = (jpegdest_t *)cinfo->dest;
    if (dest->file->WriteBytes(dest->file, dest->buffer, (int)sizeof(dest->buffer)) != (int)sizeof(dest->buffer))
        cinfo->err->error_exit((j_common_ptr)cinfo);  // a failed write fails the file
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = sizeof(dest->buffer);
    return 1;
}

void term_destination(jpeg_compress_struct *cinfo) {
    jpegdest_t *dest = (jpegdest_t *)cinfo->dest;
    int used = (int)(sizeof(dest->buffer) - dest->pub.free_in_buffer);
    if (dest->file->WriteBytes(dest->file, dest->buffer, used) != used) cinfo->err->error_exit((j_common_ptr)cinfo);
}

// The pixels as rows of 3 bytes R, G, B, from texels of inbytes bytes (swap: B, G, R).
unsigned char *PackRGB(const unsigned char *pixels, int stride, int width, int height, int inbytes, bool swap) {
    unsigned char *packed = (unsigned char *)BZ_Malloc((size_t)width * (size_t)height * 3);
    for (int y = 0; y < height; y++) {
        const unsigned char *in = pixels + (ptrdiff_t)y * stride;
        unsigned char *out = packed + (size_t)y * (size_t)width * 3;
        for (int x = 0; x < width; x++, in += inbytes, out += 3) {
            out[0] = in[swap ? 2 : 0];
            out[1] = in[1];
            out[2] = in[swap ? 0 : 2];
        }
    }
    return packed;
}

}  // namespace

qboolean screenshotJPEG(const char *path, int /*root*/, int quality, const void *data, int stride, int width,
                        int height, uploadfmt fmt, qboolean writemetadata) {
    int components, inbytes;
    bool swap = false;
    switch (fmt) {
    case UPF_RGBA8: case UPF_RGBX8: case UPF_LLLX8: case UPF_LLLA8: components = 3, inbytes = 4; break;
    case UPF_BGRA8: case UPF_BGRX8: components = 3, inbytes = 4, swap = true; break;
    case UPF_RGB8: components = 3, inbytes = 3; break;
    case UPF_BGR8: components = 3, inbytes = 3, swap = true; break;
    case UPF_L8: components = 1, inbytes = 1; break;
    default:
        Con_Printf("screenshotJPEG: image format not supported\n");
        return 0;
    }
    if (width < 1 || height < 1) return 0;

    unsigned char *packed =
        inbytes == 4 || swap ? PackRGB((const unsigned char *)data, stride, width, height, inbytes, swap) : nullptr;
    if (!LibJPEG_Init()) {
        BZ_Free(packed);
        return 0;
    }
    FS_CreatePath(path);
    vfsfile_s *file = FS_OpenVFS(path, "wb");
    if (!file) {
        BZ_Free(packed);
        return 0;
    }

    jpegwritestate_t *s = (jpegwritestate_t *)Z_Malloc(sizeof(jpegwritestate_t));
    jpegjob &job = s->job;
    job.path = path;
    job.pixels = packed ? packed : (const unsigned char *)data;
    job.stride = packed ? (ptrdiff_t)width * 3 : stride;
    job.width = width, job.height = height, job.components = components;
    job.quality = quality < 0 ? 0 : quality > 100 ? 100 : quality;
    job.metadata = writemetadata;
    s->file = file;
    s->packed = packed;
    s->cinfo.err = qjpeg_std_error(&s->err.pub);
    s->err.pub.error_exit = jpeg_error_exit;
    if (setjmp(s->err.jump)) {
        qjpeg_destroy_compress(&s->cinfo);
        s->file->Close(s->file);
        FS_Remove(s->job.path);
        Con_Printf("Failed to create jpeg\n");
        BZ_Free(s->packed);
        Z_Free(s);
        return 0;
    }
    qjpeg_CreateCompress(&s->cinfo, JPEG_LIB_VERSION_BOUND, sizeof(jpeg_compress_struct));
    jpegdest_t *dest =
        (jpegdest_t *)s->cinfo.mem->alloc_small((j_common_ptr)&s->cinfo, JPOOL_PERMANENT, sizeof(jpegdest_t));
    dest->pub.init_destination = init_destination;
    dest->pub.empty_output_buffer = empty_output_buffer;
    dest->pub.term_destination = term_destination;
    dest->file = s->file;
    s->cinfo.dest = &dest->pub;

    const jpegjob &j = s->job;
    s->cinfo.image_width = (JDIMENSION)j.width;
    s->cinfo.image_height = (JDIMENSION)j.height;
    s->cinfo.input_components = j.components;
    s->cinfo.in_color_space = j.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    qjpeg_set_defaults(&s->cinfo);
    qjpeg_set_quality(&s->cinfo, j.quality, 1);
    qjpeg_start_compress(&s->cinfo, 1);
    if (j.metadata) {
        unsigned char segment[sizeof(xmpidentifier) + sizeof(xmptext) - 1];
        memcpy(segment, xmpidentifier, sizeof(xmpidentifier));
        memcpy(segment + sizeof(xmpidentifier), xmptext, sizeof(xmptext) - 1);
        qjpeg_write_marker(&s->cinfo, JPEG_APP1, segment, (unsigned int)sizeof(segment));
    }
    for (int y = 0; y < j.height; y++) {
        JSAMPROW row = (JSAMPROW)(j.pixels + y * j.stride);
        qjpeg_write_scanlines(&s->cinfo, &row, 1);
    }
    qjpeg_finish_compress(&s->cinfo);
    qjpeg_destroy_compress(&s->cinfo);
    qboolean closed = s->file->Close(s->file);
    BZ_Free(s->packed);
    Z_Free(s);
    return closed;
}
