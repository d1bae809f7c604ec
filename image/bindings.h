// The interfaces of the libraries the image library binds at run time,
// declared here from their documented APIs: libpng 1.6, libjpeg's
// version-62 interface (the one Debian's libjpeg62-turbo offers) and
// OpenEXR's C interface. Only what the readers and writers use is declared;
// the slots are filled by Image_Init (bindings.cpp) and are valid only while
// the library's handle is set.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---- libpng

struct png_struct_def;
struct png_info_def;
typedef png_struct_def *png_structp;
typedef png_info_def *png_infop;
typedef unsigned char png_byte;
typedef unsigned int png_uint_32;
typedef void (*png_error_ptr)(png_structp png, const char *message);
typedef void (*png_rw_ptr)(png_structp png, png_byte *data, size_t length);

struct png_color {
    png_byte red, green, blue;
};
struct png_color_16 {
    png_byte index;
    uint16_t red, green, blue, gray;
};
struct png_text {
    int compression;  // PNG_ITXT_COMPRESSION_NONE for an uncompressed iTXt entry
    char *key;
    char *text;
    size_t text_length;
    size_t itxt_length;
    char *lang;
    char *lang_key;
};
struct png_unknown_chunk {
    png_byte name[5];
    png_byte *data;
    size_t size;
    png_byte location;  // PNG_HAVE_PLTE: written after the palette
};

enum {
    PNG_COLOR_TYPE_GRAY = 0,
    PNG_COLOR_TYPE_RGB = 2,
    PNG_COLOR_TYPE_PALETTE = 3,
    PNG_COLOR_TYPE_GRAY_ALPHA = 4,
    PNG_COLOR_TYPE_RGB_ALPHA = 6,
    PNG_INFO_tRNS = 0x10,
    PNG_FILLER_AFTER = 1,
    PNG_INTERLACE_NONE = 0,
    PNG_COMPRESSION_TYPE_DEFAULT = 0,
    PNG_FILTER_TYPE_DEFAULT = 0,
    PNG_HAVE_PLTE = 0x02,
    PNG_ITXT_COMPRESSION_NONE = 1,
    PNG_HANDLE_CHUNK_ALWAYS = 3,
};
// The version text handed to the structure constructors; any 1.6 library accepts it.
#define ZARN_PNG_VERSION "1.6.45"

extern void (*qpng_error)(png_structp png, const char *message);
extern void (*qpng_read_end)(png_structp png, png_infop info);
extern void (*qpng_read_image)(png_structp png, png_byte **rows);
extern png_byte (*qpng_get_bit_depth)(png_structp png, png_infop info);
extern png_byte (*qpng_get_channels)(png_structp png, png_infop info);
extern size_t (*qpng_get_rowbytes)(png_structp png, png_infop info);
extern void (*qpng_read_update_info)(png_structp png, png_infop info);
extern void (*qpng_set_strip_16)(png_structp png);
extern void (*qpng_set_swap)(png_structp png);
extern void (*qpng_set_expand)(png_structp png);
extern void (*qpng_set_gray_to_rgb)(png_structp png);
extern void (*qpng_set_tRNS_to_alpha)(png_structp png);
extern png_uint_32 (*qpng_get_valid)(png_structp png, png_infop info, png_uint_32 flag);
extern void (*qpng_set_expand_gray_1_2_4_to_8)(png_structp png);
extern void (*qpng_set_bgr)(png_structp png);
extern void (*qpng_set_filler)(png_structp png, png_uint_32 filler, int flags);
extern void (*qpng_set_palette_to_rgb)(png_structp png);
extern png_uint_32 (*qpng_get_IHDR)(png_structp png, png_infop info, png_uint_32 *width, png_uint_32 *height,
                                    int *bitdepth, int *colortype, int *interlace, int *compression, int *filter);
extern png_uint_32 (*qpng_get_PLTE)(png_structp png, png_infop info, png_color **palette, int *count);
extern png_uint_32 (*qpng_get_tRNS)(png_structp png, png_infop info, png_byte **alpha, int *count,
                                    png_color_16 **colour);
extern void (*qpng_read_info)(png_structp png, png_infop info);
extern void (*qpng_set_sig_bytes)(png_structp png, int count);
extern void (*qpng_set_read_fn)(png_structp png, void *io, png_rw_ptr read);
extern void (*qpng_destroy_read_struct)(png_structp *png, png_infop *info, png_infop *endinfo);
extern png_infop (*qpng_create_info_struct)(png_structp png);
extern png_structp (*qpng_create_read_struct)(const char *version, void *errorptr, png_error_ptr onerror,
                                              png_error_ptr onwarning);
extern int (*qpng_sig_cmp)(const png_byte *signature, size_t start, size_t count);
extern void (*qpng_set_text)(png_structp png, png_infop info, const png_text *text, int count);
extern void (*qpng_write_end)(png_structp png, png_infop info);
extern void (*qpng_write_image)(png_structp png, png_byte **rows);
extern void (*qpng_write_info)(png_structp png, png_infop info);
extern void (*qpng_set_IHDR)(png_structp png, png_infop info, png_uint_32 width, png_uint_32 height, int bitdepth,
                             int colortype, int interlace, int compression, int filter);
extern void (*qpng_set_PLTE)(png_structp png, png_infop info, const png_color *palette, int count);
extern void (*qpng_set_compression_level)(png_structp png, int level);
extern void (*qpng_init_io)(png_structp png, FILE *file);
extern void *(*qpng_get_io_ptr)(png_structp png);
extern void (*qpng_destroy_write_struct)(png_structp *png, png_infop *info);
extern png_structp (*qpng_create_write_struct)(const char *version, void *errorptr, png_error_ptr onerror,
                                               png_error_ptr onwarning);
extern void (*qpng_set_unknown_chunks)(png_structp png, png_infop info, const png_unknown_chunk *chunks, int count);
extern void *(*qpng_get_error_ptr)(png_structp png);
// Not in the required list: bound when present, so that the writer's sTER
// chunk (unsafe to copy) is written at all.
extern void (*qpng_set_keep_unknown_chunks)(png_structp png, int keep, const png_byte *names, int count);

// The error record the reader and the writer register with libpng.
struct pngerror_t {
    const char *filename;
    jmp_buf jump;
};
// Print "libpng %s: %s\n" and jump back to the reader's or writer's jump point.
void png_onerror(png_structp png, const char *message);
void png_onwarning(png_structp png, const char *message);

// ---- libjpeg, version-62 interface

typedef int jboolean;  // the library's boolean
typedef unsigned int JDIMENSION;
typedef unsigned char JSAMPLE;
typedef JSAMPLE *JSAMPROW;
typedef JSAMPROW *JSAMPARRAY;
typedef unsigned char JOCTET;

const int JPEG_LIB_VERSION_BOUND = 62;
// Structure sizes the version-62 library checks on x86-64 (jpeg_decompress_struct, jpeg_compress_struct).
const size_t JPEG_DECOMPRESS_SIZE = 632, JPEG_COMPRESS_SIZE = 520;
// Message codes of that interface: the empty-input error and the premature-end warning.
const int JERR_INPUT_EMPTY_62 = 42, JWRN_JPEG_EOF_62 = 120;
enum { JPOOL_PERMANENT = 0, JPOOL_IMAGE = 1 };
enum { JCS_GRAYSCALE = 1, JCS_RGB = 2 };
const int JPEG_APP1 = 0xE1;

struct jpeg_common_struct;
typedef jpeg_common_struct *j_common_ptr;
struct jpeg_decompress_struct;
struct jpeg_compress_struct;

struct jpeg_error_mgr {
    void (*error_exit)(j_common_ptr cinfo);
    void (*emit_message)(j_common_ptr cinfo, int level);
    void (*output_message)(j_common_ptr cinfo);
    void (*format_message)(j_common_ptr cinfo, char *buffer);
    void (*reset_error_mgr)(j_common_ptr cinfo);
    int msg_code;
    union {
        int i[8];
        char s[80];
    } msg_parm;
    int trace_level;
    long num_warnings;
    const char *const *jpeg_message_table;
    int last_jpeg_message;
    const char *const *addon_message_table;
    int first_addon_message;
    int last_addon_message;
};

struct jpeg_memory_mgr {
    void *(*alloc_small)(j_common_ptr cinfo, int pool, size_t size);
    void *(*alloc_large)(j_common_ptr cinfo, int pool, size_t size);
    JSAMPARRAY (*alloc_sarray)(j_common_ptr cinfo, int pool, JDIMENSION samplesperrow, JDIMENSION rows);
    // further members are not used
};

struct jpeg_source_mgr {
    const JOCTET *next_input_byte;
    size_t bytes_in_buffer;
    void (*init_source)(jpeg_decompress_struct *cinfo);
    jboolean (*fill_input_buffer)(jpeg_decompress_struct *cinfo);
    void (*skip_input_data)(jpeg_decompress_struct *cinfo, long count);
    jboolean (*resync_to_restart)(jpeg_decompress_struct *cinfo, int desired);
    void (*term_source)(jpeg_decompress_struct *cinfo);
};

struct jpeg_destination_mgr {
    JOCTET *next_output_byte;
    size_t free_in_buffer;
    void (*init_destination)(jpeg_compress_struct *cinfo);
    jboolean (*empty_output_buffer)(jpeg_compress_struct *cinfo);
    void (*term_destination)(jpeg_compress_struct *cinfo);
};

// The fields every library object starts with.
#define JPEG_COMMON_FIELDS          \
    jpeg_error_mgr *err;            \
    jpeg_memory_mgr *mem;           \
    void *progress;                 \
    void *client_data;              \
    jboolean is_decompressor;       \
    int global_state

struct jpeg_common_struct {
    JPEG_COMMON_FIELDS;
};

// The decompression object up to the output fields read here; the rest is the library's.
struct jpeg_decompress_struct {
    JPEG_COMMON_FIELDS;
    jpeg_source_mgr *src;
    JDIMENSION image_width, image_height;
    int num_components;
    int jpeg_color_space, out_color_space;
    unsigned int scale_num, scale_denom;
    double output_gamma;
    jboolean buffered_image, raw_data_out;
    int dct_method;
    jboolean do_fancy_upsampling, do_block_smoothing, quantize_colors;
    int dither_mode;
    jboolean two_pass_quantize;
    int desired_number_of_colors;
    jboolean enable_1pass_quant, enable_external_quant, enable_2pass_quant;
    JDIMENSION output_width, output_height;
    int out_color_components, output_components;
    unsigned char rest[JPEG_DECOMPRESS_SIZE - 152];
};

// The compression object up to the input description set here.
struct jpeg_compress_struct {
    JPEG_COMMON_FIELDS;
    jpeg_destination_mgr *dest;
    JDIMENSION image_width, image_height;
    int input_components;
    int in_color_space;
    unsigned char rest[JPEG_COMPRESS_SIZE - 64];
};

static_assert(sizeof(jpeg_decompress_struct) == JPEG_DECOMPRESS_SIZE, "decompression object size");
static_assert(sizeof(jpeg_compress_struct) == JPEG_COMPRESS_SIZE, "compression object size");

extern jboolean (*qjpeg_resync_to_restart)(jpeg_decompress_struct *cinfo, int desired);
extern jboolean (*qjpeg_finish_decompress)(jpeg_decompress_struct *cinfo);
extern JDIMENSION (*qjpeg_read_scanlines)(jpeg_decompress_struct *cinfo, JSAMPARRAY rows, JDIMENSION count);
extern jboolean (*qjpeg_start_decompress)(jpeg_decompress_struct *cinfo);
extern int (*qjpeg_read_header)(jpeg_decompress_struct *cinfo, jboolean requireimage);
extern void (*qjpeg_CreateDecompress)(jpeg_decompress_struct *cinfo, int version, size_t size);
extern void (*qjpeg_destroy_decompress)(jpeg_decompress_struct *cinfo);
extern jpeg_error_mgr *(*qjpeg_std_error)(jpeg_error_mgr *err);
extern void (*qjpeg_finish_compress)(jpeg_compress_struct *cinfo);
extern JDIMENSION (*qjpeg_write_scanlines)(jpeg_compress_struct *cinfo, JSAMPARRAY rows, JDIMENSION count);
extern void (*qjpeg_write_marker)(jpeg_compress_struct *cinfo, int marker, const JOCTET *data, unsigned int length);
extern void (*qjpeg_start_compress)(jpeg_compress_struct *cinfo, jboolean writealltables);
extern void (*qjpeg_set_quality)(jpeg_compress_struct *cinfo, int quality, jboolean forcebaseline);
extern void (*qjpeg_set_defaults)(jpeg_compress_struct *cinfo);
extern void (*qjpeg_CreateCompress)(jpeg_compress_struct *cinfo, int version, size_t size);
extern void (*qjpeg_destroy_compress)(jpeg_compress_struct *cinfo);

// ---- OpenEXR C interface

struct ImfInputFile;
struct ImfHeader;
// One texel of the RGBA interface: four half floats.
struct ImfRgba {
    uint16_t r, g, b, a;
};

struct exrfuncs_t {
    ImfInputFile *(*OpenInputFile)(const char *name);
    int (*CloseInputFile)(ImfInputFile *file);
    int (*InputSetFrameBuffer)(ImfInputFile *file, ImfRgba *base, size_t xstride, size_t ystride);
    int (*InputReadPixels)(ImfInputFile *file, int firstline, int lastline);
    const ImfHeader *(*InputHeader)(const ImfInputFile *file);
    void (*HeaderDataWindow)(const ImfHeader *header, int *xmin, int *ymin, int *xmax, int *ymax);
};
// The six slots; exr_handle (image.h) is its handle.
extern exrfuncs_t exr;
