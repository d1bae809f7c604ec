// libFuzzer target of the software block decoders: the first byte picks a
// block-compressed format, the next two the image size (1 to 64 texels each
// way), the rest are the blocks (padded with zeros to the level's size). The
// level is decoded through Image_ChangeFormat as the loader does it, and the
// ASTC examination runs on the same blocks.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imageint.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!freopen("/dev/null", "w", stdout)) return 0;
    PixKit_SetupPalette();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    uploadfmt fmt = (uploadfmt)(UPF_BC1_RGB + data[0] % (UPF_ASTC_12X12_HDR - UPF_BC1_RGB + 1));
    unsigned int width = data[1] % 64 + 1, height = data[2] % 64 + 1;
    size_t levelsize = (size_t)Image_LevelSize(fmt, width, height, 1);
    unsigned char *level = (unsigned char *)BZ_Malloc(levelsize);
    memcpy(level, data + 3, size - 3 < levelsize ? size - 3 : levelsize);

    unsigned int bb, bw, bh, bd;
    Image_BlockSizeForEncoding(fmt, &bb, &bw, &bh, &bd);
    ASTC_BlocksAreHDR(level, levelsize, (int)bw, (int)bh, (int)bd);

    loadedimage *image = (loadedimage *)Z_Malloc(sizeof(loadedimage));
    image->encoding = fmt;
    image->mipcount = 1;
    image->mip[0] = {level, (unsigned int)levelsize, width, height, 1, 1};
    int none[UPF_MAX] = {};
    Image_ChangeFormat(image, none, UPF_INVALID, "fuzz");
    Image_FreeImage(image);
    return 0;
}
