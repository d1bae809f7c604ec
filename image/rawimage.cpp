// The raw image cascade: a single-image file held in memory is offered to
// each reader in a fixed order until one takes it, registered loaders
// included. Every reader checks its data before it touches it and refuses
// quietly what it does not recognise.
#include <cstring>

#include "imageint.h"

namespace {

// Only the first half of the PNG signature; ReadPNGFile checks all 8 bytes.
const unsigned char pngsignature[4] = {0x89, 'P', 'N', 'G'};
const unsigned char jpegsignature[3] = {0xFF, 0xD8, 0xFF};
const unsigned char exrsignature[4] = {0x76, 0x2F, 0x31, 0x01};

// Offers the file to the registered loaders; the data stays the caller's.
void *ReadWithLoaders(const unsigned char *data, size_t size, int *width, int *height, uploadfmt *format,
                      qboolean forcergba, const char *filename) {
    // Ends at the first index for which Image_GetLoader gives null. A loader that returns null, or
    // an image that cannot be used, passes the file on to the next one.
    for (size_t i = 0; const imageloader_t *loader = Image_GetLoader(i); i++) {
        loadedimage *image = loader->ReadImageFile(0, filename, const_cast<unsigned char *>(data), size);
        if (!image) continue;
        // A loader must hand back the file data as extrafree; any other pointer ends the program.
        if (image->extrafree != data) Sys_Error("Image loader did weird extrafree things.");
        // The file data belongs to the caller, so it is detached before the image reaches
        // Image_FreeImage.
        image->extrafree = nullptr;
        // The result is a single level, so the others are dropped here. Only levels marked
        // needfree own their memory.
        for (unsigned int m = 1; m < image->mipcount && m < (unsigned)MAX_MIPLEVELS; m++) {
            if (image->mip[m].needfree) BZ_Free(image->mip[m].data);
            image->mip[m].data = nullptr;
            image->mip[m].needfree = 0;
        }
        if (image->mipcount > 1) image->mipcount = 1;
        // An image with no levels, no data or another texture type is freed below and the next
        // loader is tried.
        if (image->type == TEXTYPE_2D && image->mipcount == 1 && image->mip[0].data) {
            if (forcergba) {
                int accepted[UPF_MAX] = {};
                accepted[UPF_RGBA8] = accepted[UPF_RGBX8] = 1;
                // Either four-channel 8-bit layout is accepted. The encoding is read after this
                // call, so the caller gets the format the data has then.
                Image_ChangeFormat(image, accepted, UPF_INVALID, filename);
            }
            loadedmip &m = image->mip[0];
            void *pixels;
            // An owned block is moved out without copying and its mark cleared. Otherwise the data
            // is not the image's to give away, so the caller gets a copy.
            if (m.needfree) {
                pixels = m.data;
                m.needfree = 0;
            } else {
                pixels = BZ_Malloc(m.datasize);
                memcpy(pixels, m.data, m.datasize);
            }
            m.data = nullptr;
            *width = (int)m.width;
            *height = (int)m.height;
            *format = image->encoding;
            // Must come after width, height and encoding are read, as m refers into the image.
            Image_FreeImage(image);
            return pixels;
        }
        Image_FreeImage(image);
    }
    return nullptr;
}

}  // namespace

// Gives the size in bytes, or 0 as a refusal, so callers must test for 0 before allocating. For
// example, 4 by 3 texels of 4 bytes give 48; a side below 1 or a total above IMAGE_RAW_MAXBYTES
// gives 0.
uint64_t Image_RawBufferSize(int64_t width, int64_t height, unsigned int bytespertexel) {
    if (width < 1 || height < 1) return 0;
    uint64_t bytes = Image_MulSat(Image_MulSat((uint64_t)width, (uint64_t)height), bytespertexel);
    return bytes <= IMAGE_RAW_MAXBYTES ? bytes : 0;
}

// Returns the first reader's pixels, which the caller must free, or null. Width, height and format
// count only on success, since a reader may change them and then fail.
void *ReadRawImageFile(const unsigned char *data, size_t size, int *width, int *height, uploadfmt *format,
                       qboolean forcergba, const char *filename) {
    *format = UPF_RGBX8;
    // Targa data has no leading signature to test, so the reader itself must judge whether the
    // file is one.
    void *pixels = ReadTargaFile(data, size, width, height, format, 0, forcergba ? UPF_RGBA8 : UPF_INVALID);
    if (pixels) return pixels;

    // A matching signature does not settle the matter: if the reader fails, the file goes on to
    // the later ones.
    if (size > 4 && !memcmp(data, pngsignature, 4) &&
        (pixels = ReadPNGFile(filename, data, size, width, height, format, forcergba)))
        return pixels;
    // This reader reports no format, so it is set here, as for PCX and BMP below.
    if (size > 4 && !memcmp(data, jpegsignature, 3) && (pixels = ReadJPEGFile(data, size, width, height))) {
        *format = UPF_RGBX8;
        return pixels;
    }
    if ((pixels = ReadPCXFile(data, size, width, height))) {
        *format = UPF_RGBA8;
        return pixels;
    }
    // A BMP file: the low 16 bits of its size field must not pass the data.
    if (size > 2 && data[0] == 'B' && data[1] == 'M' && size >= 14 && (Image_ReadLE32(data + 2) & 0xffff) <= size) {
        size_t offset = Image_ReadLE32(data + 10) & 0xffff;
        // The pixel offset counts from the start of the file, but the reader gets the data after
        // the 14-byte file header: an offset of 54 is passed as 40.
        if (offset >= 14 && (pixels = ReadRawBMPFile(data + 14, size - 14, width, height, offset - 14))) {
            *format = UPF_RGBA8;
            return pixels;
        }
    }
    if (size > 6 && (pixels = ReadICOFile(data, size, width, height, format, filename))) return pixels;
    if ((pixels = ReadPVRFile(data, size, width, height, format, forcergba))) return pixels;

    // These readers are not told about forcergba and can return other layouts, such as UPF_R8 from
    // ReadPBMFile, so they are left out when RGBA is demanded.
    if (!forcergba) {
        if (size > 2 && (pixels = ReadPBMFile(data, size, width, height, format))) return pixels;
        if (size > 10 && (pixels = ReadHDRFile(data, size, width, height, format, filename))) return pixels;
        if (size > 26 && (pixels = ReadPSDFile(data, size, width, height, format, filename))) return pixels;
        if ((pixels = ReadXCFFile(data, size, width, height, format, filename))) return pixels;
        if (size > 4 && !memcmp(data, exrsignature, 4) &&
            (pixels = ReadEXRFile(data, size, width, height, format, filename)))
            return pixels;
    }

    if ((pixels = ReadWithLoaders(data, size, width, height, format, forcergba, filename))) return pixels;
    // Tried last, when every reader above, registered loaders included, has refused the file.
    if (size > 7 && (pixels = ReadLumpFile(data, size, width, height, format, forcergba))) return pixels;
    return nullptr;
}
