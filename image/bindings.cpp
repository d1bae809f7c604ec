// Binding of libpng, libjpeg and OpenEXR at run time: the symbol tables,
// the function-pointer slots they fill, and the once-per-run Image_Init. A
// library that does not open, or lacks one symbol, leaves its format
// unavailable and its handle null.
#include "bindings.h"

#include "imageint.h"

// Globals hold one library handle each and one pointer for each bound function; being globals,
// they start out null. Each handle tells whether its library is usable, so callers must test it,
// or the result of the matching init function, before calling through a slot. Image_Init drives
// everything: it calls LibJPEG_Init and LibPNG_Init, then binds OpenEXR itself. Each of the three
// walks a list of file names and hands Sys_LoadLibrary a symbol table that pairs slot addresses
// with exported names. The first name that yields a handle ends the search.
void *libpng_handle;
void *libjpeg_handle;
void *exr_handle;
exrfuncs_t exr;

// libpng expects an error raised here not to return. The handler png_onerror leaves by jumping to
// the jump point kept in pngerror_t, so that point has to be set before a call can fail.
void (*qpng_error)(png_structp, const char *);
void (*qpng_read_end)(png_structp, png_infop);
void (*qpng_read_image)(png_structp, png_byte **);
png_byte (*qpng_get_bit_depth)(png_structp, png_infop);
png_byte (*qpng_get_channels)(png_structp, png_infop);
size_t (*qpng_get_rowbytes)(png_structp, png_infop);
void (*qpng_read_update_info)(png_structp, png_infop);
void (*qpng_set_strip_16)(png_structp);
void (*qpng_set_swap)(png_structp);
void (*qpng_set_expand)(png_structp);
void (*qpng_set_gray_to_rgb)(png_structp);
void (*qpng_set_tRNS_to_alpha)(png_structp);
png_uint_32 (*qpng_get_valid)(png_structp, png_infop, png_uint_32);
void (*qpng_set_expand_gray_1_2_4_to_8)(png_structp);
void (*qpng_set_bgr)(png_structp);
void (*qpng_set_filler)(png_structp, png_uint_32, int);
void (*qpng_set_palette_to_rgb)(png_structp);
png_uint_32 (*qpng_get_IHDR)(png_structp, png_infop, png_uint_32 *, png_uint_32 *, int *, int *, int *, int *, int *);
png_uint_32 (*qpng_get_PLTE)(png_structp, png_infop, png_color **, int *);
png_uint_32 (*qpng_get_tRNS)(png_structp, png_infop, png_byte **, int *, png_color_16 **);
void (*qpng_read_info)(png_structp, png_infop);
void (*qpng_set_sig_bytes)(png_structp, int);
void (*qpng_set_read_fn)(png_structp, void *, png_rw_ptr);
void (*qpng_destroy_read_struct)(png_structp *, png_infop *, png_infop *);
png_infop (*qpng_create_info_struct)(png_structp);
png_structp (*qpng_create_read_struct)(const char *, void *, png_error_ptr, png_error_ptr);
int (*qpng_sig_cmp)(const png_byte *, size_t, size_t);
void (*qpng_set_text)(png_structp, png_infop, const png_text *, int);
void (*qpng_write_end)(png_structp, png_infop);
void (*qpng_write_image)(png_structp, png_byte **);
void (*qpng_write_info)(png_structp, png_infop);
void (*qpng_set_IHDR)(png_structp, png_infop, png_uint_32, png_uint_32, int, int, int, int, int);
void (*qpng_set_PLTE)(png_structp, png_infop, const png_color *, int);
void (*qpng_set_compression_level)(png_structp, int);
void (*qpng_init_io)(png_structp, FILE *);
void *(*qpng_get_io_ptr)(png_structp);
void (*qpng_destroy_write_struct)(png_structp *, png_infop *);
png_structp (*qpng_create_write_struct)(const char *, void *, png_error_ptr, png_error_ptr);
void (*qpng_set_unknown_chunks)(png_structp, png_infop, const png_unknown_chunk *, int);
void *(*qpng_get_error_ptr)(png_structp);
// The one PNG slot missing from pngfuncs. It can be null while libpng_handle is set, so test the
// pointer itself before calling it.
void (*qpng_set_keep_unknown_chunks)(png_structp, int, const png_byte *, int);

jboolean (*qjpeg_resync_to_restart)(jpeg_decompress_struct *, int);
jboolean (*qjpeg_finish_decompress)(jpeg_decompress_struct *);
JDIMENSION (*qjpeg_read_scanlines)(jpeg_decompress_struct *, JSAMPARRAY, JDIMENSION);
jboolean (*qjpeg_start_decompress)(jpeg_decompress_struct *);
int (*qjpeg_read_header)(jpeg_decompress_struct *, jboolean);
// jpeg_create_decompress is only a macro in libjpeg's own header, so the function behind it is
// bound. The caller passes the interface version and structure size itself, and the library checks
// both against its own.
void (*qjpeg_CreateDecompress)(jpeg_decompress_struct *, int, size_t);
void (*qjpeg_destroy_decompress)(jpeg_decompress_struct *);
jpeg_error_mgr *(*qjpeg_std_error)(jpeg_error_mgr *);
void (*qjpeg_finish_compress)(jpeg_compress_struct *);
JDIMENSION (*qjpeg_write_scanlines)(jpeg_compress_struct *, JSAMPARRAY, JDIMENSION);
void (*qjpeg_write_marker)(jpeg_compress_struct *, int, const JOCTET *, unsigned int);
void (*qjpeg_start_compress)(jpeg_compress_struct *, jboolean);
void (*qjpeg_set_quality)(jpeg_compress_struct *, int, jboolean);
void (*qjpeg_set_defaults)(jpeg_compress_struct *);
void (*qjpeg_CreateCompress)(jpeg_compress_struct *, int, size_t);
void (*qjpeg_destroy_compress)(jpeg_compress_struct *);

namespace {

// Builds a table entry from one name, so slot and symbol cannot drift apart: SLOT(png_error)
// becomes the address of qpng_error and the string "png_error". The cast drops the function's
// type, so nothing here checks a slot's signature against the library.
#define SLOT(name) {(void **)&q##name, #name}

// Required symbols: if one is missing, PNG support as a whole is off, for reading and writing
// alike. A new slot belongs here only if every accepted libpng exports it. The null pair ends the
// table and must stay last.
dllfunction_t pngfuncs[] = {
    SLOT(png_error), SLOT(png_read_end), SLOT(png_read_image), SLOT(png_get_bit_depth), SLOT(png_get_channels),
    SLOT(png_get_rowbytes), SLOT(png_read_update_info), SLOT(png_set_strip_16), SLOT(png_set_swap),
    SLOT(png_set_expand), SLOT(png_set_gray_to_rgb), SLOT(png_set_tRNS_to_alpha), SLOT(png_get_valid),
    SLOT(png_set_expand_gray_1_2_4_to_8), SLOT(png_set_bgr), SLOT(png_set_filler), SLOT(png_set_palette_to_rgb),
    SLOT(png_get_IHDR), SLOT(png_get_PLTE), SLOT(png_get_tRNS), SLOT(png_read_info), SLOT(png_set_sig_bytes),
    SLOT(png_set_read_fn), SLOT(png_destroy_read_struct), SLOT(png_create_info_struct),
    SLOT(png_create_read_struct), SLOT(png_sig_cmp), SLOT(png_set_text), SLOT(png_write_end),
    SLOT(png_write_image), SLOT(png_write_info), SLOT(png_set_IHDR), SLOT(png_set_PLTE),
    SLOT(png_set_compression_level), SLOT(png_init_io), SLOT(png_get_io_ptr), SLOT(png_destroy_write_struct),
    SLOT(png_create_write_struct), SLOT(png_set_unknown_chunks), SLOT(png_get_error_ptr),
    {nullptr, nullptr},
};

// Holds the reader's and the writer's functions together, so a library offering only one half is
// not accepted.
dllfunction_t jpegfuncs[] = {
    SLOT(jpeg_resync_to_restart), SLOT(jpeg_finish_decompress), SLOT(jpeg_read_scanlines),
    SLOT(jpeg_start_decompress), SLOT(jpeg_read_header), SLOT(jpeg_CreateDecompress),
    SLOT(jpeg_destroy_decompress), SLOT(jpeg_std_error), SLOT(jpeg_finish_compress), SLOT(jpeg_write_scanlines),
    SLOT(jpeg_write_marker), SLOT(jpeg_start_compress), SLOT(jpeg_set_quality), SLOT(jpeg_set_defaults),
    SLOT(jpeg_CreateCompress), SLOT(jpeg_destroy_compress),
    {nullptr, nullptr},
};

#undef SLOT

// Library file names, tried in order. libjpeg: only libraries of the
// version-62 interface are named, since the structures above are laid out
// for it. OpenEXR: the 2.x names, then the 3.1 library (Debian 12), whose
// C interface is the same.
const char *const pngnames[] = {"libpng16.so.16", "libpng16.so", "libpng.so.16", "libpng.so"};
const char *const jpegnames[] = {"libjpeg.so.62"};
// The order matters where several versions are installed, since the first that binds is kept.
const char *const exrnames[] = {"libIlmImf-2_3.so.24", "libIlmImf-2_2.so.23", "libIlmImf-2_2.so.22", "libIlmImf",
                                "libOpenEXR-3_1.so.30"};

// Set on the first call whatever the outcome, so it does not say that a library was found.
bool initedlibs;  // Image_Init has run
bool tried;       // LibPNG_Init has tried its names

}  // namespace

// May be called directly or through Image_Init. The names are tried once per run; after a failure,
// later calls return false at once and print nothing more.
qboolean LibPNG_Init(void) {
    if (!libpng_handle && !tried) {
        tried = true;
        for (const char *name : pngnames) {
            // The handle is assigned on each attempt, so after the loop it is either the library
            // that bound or null.
            if (!(libpng_handle = Sys_LoadLibrary(name, pngfuncs))) continue;
            // Optional: the writer's sTER chunk is written only when libpng is told to keep it.
            dllfunction_t optional[] = {{(void **)&qpng_set_keep_unknown_chunks, "png_set_keep_unknown_chunks"},
                                        {nullptr, nullptr}};
            // Uses the same file name that has just bound, so the optional function comes from the
            // same library as the rest. On failure the slot is cleared, as its null value is what
            // marks the function absent.
            if (!Sys_LoadLibrary(name, optional)) qpng_set_keep_unknown_chunks = nullptr;
            break;
        }
        if (!libpng_handle) Con_Printf("Unable to load %s\n", pngnames[0]);
    }
    return libpng_handle != nullptr;
}

// Unlike LibPNG_Init, this keeps no record of a failed attempt: while the handle is null, each
// call tries the name again and prints the message again on failure.
qboolean LibJPEG_Init(void) {
    if (!libjpeg_handle) {
        for (const char *name : jpegnames)
            if ((libjpeg_handle = Sys_LoadLibrary(name, jpegfuncs))) break;
        if (!libjpeg_handle) Con_Printf("Unable to init libjpeg\n");
    }
    return libjpeg_handle != nullptr;
}

// Later calls return at once, even if a library failed to load the first time. The results of the
// two init calls are ignored, because a missing library only costs its own format.
void Image_Init(void) {
    if (initedlibs) return;
    initedlibs = true;
    LibJPEG_Init();
    LibPNG_Init();
    if (!exr_handle) {
        // Written out by hand because the exported names carry an Imf prefix that the fields of
        // exr lack. The table can be local, as it is needed only during the calls below.
        dllfunction_t exrfuncs[] = {
            {(void **)&exr.OpenInputFile, "ImfOpenInputFile"},
            {(void **)&exr.CloseInputFile, "ImfCloseInputFile"},
            {(void **)&exr.InputSetFrameBuffer, "ImfInputSetFrameBuffer"},
            {(void **)&exr.InputReadPixels, "ImfInputReadPixels"},
            {(void **)&exr.InputHeader, "ImfInputHeader"},
            {(void **)&exr.HeaderDataWindow, "ImfHeaderDataWindow"},
            {nullptr, nullptr},
        };
        // Failure prints nothing, unlike PNG and JPEG; a null exr_handle is the only sign.
        for (const char *name : exrnames)
            if ((exr_handle = Sys_LoadLibrary(name, exrfuncs))) break;
    }
}
