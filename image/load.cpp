// The loading front end: a file in memory is tried as KTX2, KTX1 and DDS,
// by the registered loaders, as .astc and finally by the raw image readers,
// whose single level becomes mip 0 and a mip chain. Also the loader registry.
#include <cstring>
#include <vector>

#include "imageint.h"

namespace {

const unsigned char ktx2identifier[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x32, 0x30, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
const unsigned char ktx1identifier[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31, 0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
const unsigned char astcmagic[4] = {0x13, 0xAB, 0xA1, 0x5C};

struct loaderentry {
    // The module is the key by which Image_RegisterLoader removes entries. The loader is kept as a
    // pointer, so it must stay valid until then.
    void *module;
    const imageloader_t *loader;
};
// Loaders registered by plugins, in registration order; empty in this program.
std::vector<loaderentry> imageloaders;

// Image_LoadRawPixels clears IMGF_NOALPHA for these kinds. Formats not listed, BGRA8 among them,
// still follow the caller's flag.
bool RawFormatHasAlpha(uploadfmt fmt) {
    switch (fmt) {
    case UPF_RGBA8: case UPF_L8A8: case UPF_RGBA16_SF: case UPF_RGBA32_SF:
    case UPF_RGBA4444: case UPF_ARGB4444: case UPF_RGBA5551: case UPF_ARGB1555:
        return true;
    default:
        return false;
    }
}

}  // namespace

// This takes over filedata: a container reader hands it to the image, and otherwise it is freed
// here. The readers run one after another on the same buffer, so one that returns null must leave
// it unchanged and unfreed.
loadedimage *Image_LoadMipsFromMemory(unsigned int flags, const char * /*imagename*/, const char *filename,
                                      unsigned char *filedata, size_t filesize) {
    loadedimage *image = nullptr;
    const unsigned char *d = filedata;
    if (filesize > 11 && !memcmp(d, ktx2identifier, 6) && filesize >= 64 && !memcmp(d, ktx2identifier, 12))
        image = Image_ReadKTX2File(flags, filename, filedata, filesize);
    if (!image && filesize > 11 && !memcmp(d, ktx1identifier, 5) && d[5] != ktx2identifier[5] && filesize >= 64 &&
        !memcmp(d, ktx1identifier, 12))
        image = Image_ReadKTX1File(flags, filename, filedata, filesize);
    if (!image && filesize > 123 && !memcmp(d, "DDS ", 4)) image = Image_ReadDDSFile(flags, filename, filedata, filesize);
    // Registered loaders are asked in order and the first image ends the search. They come after
    // the built-in containers, so they cannot replace those for a file that loads there.
    for (size_t i = 0; !image && i < imageloaders.size(); i++)
        image = imageloaders[i].loader->ReadImageFile(flags, filename, filedata, filesize);
    if (!image && filesize > 15 && !memcmp(d, astcmagic, 4))
        image = Image_ReadASTCFile(flags, filename, filedata, filesize);
    if (image) {
        Image_ChangeFormatFlags(image, flags, UPF_INVALID, filename);
        return image;
    }

    int width = 0, height = 0;
    uploadfmt fmt = UPF_RGBX8;
    void *pixels = ReadRawImageFile(filedata, filesize, &width, &height, &fmt, 0, filename);
    // The raw reader's pixels must be a buffer of their own, because the file is gone before they
    // are used.
    BZ_Free(filedata);
    if (!pixels) {
        Con_TPrintf("Unable to load file %s (format unsupported)\n", filename);
        return nullptr;
    }
    return Image_LoadRawPixels(flags, filename, pixels, width, height, fmt);
}

loadedimage *Image_LoadRawPixels(unsigned int flags, const char *filename, void *pixels, int width, int height,
                                 uploadfmt fmt) {
    // Alpha that the reader found is kept whatever the request said.
    if (RawFormatHasAlpha(fmt)) flags &= ~IMGF_NOALPHA;
    loadedimage *image = (loadedimage *)Z_Malloc(sizeof(loadedimage));
    image->type = (flags & IMGF_TEXTYPEMASK) >> IMGF_TEXTYPESHIFT;
    if (image->type == 5) image->type = TEXTYPE_2D;
    // Image_GenMip0 takes over pixels whether it succeeds or not. After a failure mip 0 is already
    // cleared, so freeing the image does not free them a second time.
    if (!Image_GenMip0(image, flags, pixels, width, height, fmt)) {
        Image_FreeImage(image);
        return nullptr;
    }
    // The chain comes before the format change because the mip filters have no case for
    // block-compressed encodings.
    Image_GenerateMips(image, flags);
    Image_ChangeFormatFlags(image, flags, fmt, filename);
    return image;
}

// A null loader removes every entry of the module. The result is 1 even when nothing was found to
// remove.
int Image_RegisterLoader(void *module, const imageloader_t *loader) {
    if (loader) {
        imageloaders.push_back({module, loader});
    } else {
        // Going backwards keeps the indexes valid: erasing entry 2 moves entry 3 into its place,
        // and that one has already been checked.
        for (size_t i = imageloaders.size(); i-- > 0;)
            if (imageloaders[i].module == module) imageloaders.erase(imageloaders.begin() + (long)i);
    }
    return 1;
}

const imageloader_t *Image_GetLoader(size_t index) {
    // An index past the end gives null, so a caller can count upwards until the list ends.
    return index < imageloaders.size() ? imageloaders[index].loader : nullptr;
}

// The printed versions are fixed texts, not asked of the libraries; the handles only decide
// whether a library is shown as available.
void Image_PrintInputFormatVersions(void) {
    const char *pngversion = "1.6.45";
    Con_Printf("Image Formats:");
    Con_Printf(" dds");
    Con_Printf(" ktx");
    Con_Printf(" tga");
    if (libpng_handle)
        Con_Printf(" png(dynamic, %s)", pngversion);
    else
        Con_Printf(" png(unavailable, %s)", pngversion);
    Con_Printf(" bmp+ico");
    // The interface version the JPEG binding is written for (bindings.h).
    if (libjpeg_handle)
        Con_Printf(" jpeg(dynamic, %i, %d series)", 62, 6);
    else
        Con_Printf(" jpeg(unavailable, %s)", "62");
    Con_Printf(" pfm+pbm+pgm+ppm");
    Con_Printf(" psd");
    Con_Printf(" hdr");
    Con_Printf(" astc");
    Con_Printf(" pkm");
    Con_Printf(exr_handle ? " exr" : " exr(unavailable)");
    Con_Printf(" pcx");
    Con_Printf(" lmp");
    Con_Printf(" pvr");
    for (const loaderentry &entry : imageloaders) Con_Printf(" ^[%s^]", entry.loader->loadername);
    Con_Printf("\n");
}

void Image_ReadExternalAlpha(unsigned char * /*rgbadata*/, size_t /*width*/, size_t /*height*/,
                             const char * /*filename*/, uploadfmt * /*format*/) {}
