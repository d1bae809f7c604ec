// libFuzzer target of the image loading front end: any input is loaded as a
// file (exactly its size, so any read past its end is caught) through the
// containers and the raw readers (PNG, JPEG and OpenEXR through the system's
// libraries), then shrunk and brought to palette indexes as the MDL writer
// does with a skin, and released.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The library's messages go to standard output; the fuzzer checks memory
    // and termination only.
    if (!freopen("/dev/null", "w", stdout)) return 0;
    PixKit_SetupPalette();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    unsigned char *file = (unsigned char *)malloc(size ? size : 1);
    if (!file) return 0;
    memcpy(file, data, size);
    loadedimage *image = Image_LoadMipsFromMemory(IMGF_NOMIPMAP, "skin", "fuzz.dat", file, size);
    if (!image) return 0;
    if (image->mipcount && image->mip[0].data && image->mip[0].width <= 4096 && image->mip[0].height <= 4096) {
        void *smaller = Image_ResampleTexture(image->encoding, image->mip[0].data, (int)image->mip[0].width,
                                              (int)image->mip[0].height, nullptr, 3, 2);
        BZ_Free(smaller);
    }
    // Palettising searches the palette for every texel: only skin-sized images.
    if (image->mipcount && (uint64_t)image->mip[0].width * image->mip[0].height <= (1u << 20)) {
        int onlyp8[UPF_MAX] = {};
        onlyp8[UPF_P8] = 1;
        Image_ChangeFormat(image, onlyp8, UPF_INVALID, "skin");
    }
    Image_FreeImage(image);
    return 0;
}
