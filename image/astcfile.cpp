// The .astc container: a 16-byte header (magic, block size, image size in
// 24-bit numbers) and the blocks, which must fill the rest of the file exactly.
#include "imageint.h"

namespace {
uint32_t Read24(const unsigned char *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16; }
}  // namespace

loadedimage *Image_ReadASTCFile(unsigned int /*flags*/, const char * /*filename*/, unsigned char *filedata,
                                size_t filesize) {
    if (filesize < 16) return nullptr;
    const unsigned char *d = filedata;
    if (d[6] != 1) return nullptr;
    uploadfmt fmt = Image_ASTCFormatForBlock(d[4], d[5]);
    if (!fmt) return nullptr;
    uint32_t width = Read24(d + 7), height = Read24(d + 10), depth = Read24(d + 13);
    if (!width || !height || !depth) return nullptr;
    uint64_t expected = 16 + Image_LevelSize(fmt, width, height, depth);
    if (filesize != expected) return nullptr;

    loadedimage *image = (loadedimage *)Z_Malloc(sizeof(loadedimage));
    image->type = TEXTYPE_2D;
    image->encoding = fmt;
    image->extrafree = filedata;
    image->mipcount = 1;
    loadedmip *m = &image->mip[0];
    m->data = filedata + 16;
    m->datasize = (unsigned int)(filesize - 16);
    m->width = width, m->height = height, m->depth = depth;
    if (ASTC_BlocksAreHDR(filedata + 16, filesize - 16, d[4], d[5], d[6]))
        image->encoding = (uploadfmt)(fmt + UPF_ASTC_HDR_OFFSET);
    return image;
}
