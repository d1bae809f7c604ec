// BMP writer: 32-bit pixels with colour masks, or 24-bit rows, bottom row
// first. Rows are padded to a multiple of 4 bytes as the format requires.
#include <cstring>

#include "imageint.h"

namespace {

// Shifting puts the low byte first on a host of either byte order, and p needs no alignment. 2835
// is stored as the hex bytes 13 0b 00 00.
void PutLE32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (unsigned char)(v >> (8 * i));
}
void PutLE16(unsigned char *p, unsigned int v) { p[0] = (unsigned char)v, p[1] = (unsigned char)(v >> 8); }

struct bmplayout {
    uploadfmt fmt;
    unsigned int bits;
    bool masks;
    uint32_t red, green, blue, alpha;
};

// A mask applies to the pixel read as a little-endian number, so 0xff selects its first byte: red
// in RGBA8, blue in BGRA8. A format without a row here is refused by WriteBMPFile.
const bmplayout bmplayouts[] = {
    {UPF_RGBA8, 32, true, 0xff, 0xff00, 0xff0000, 0xff000000u},
    {UPF_BGRA8, 32, true, 0xff0000, 0xff00, 0xff, 0xff000000u},
    {UPF_RGBX8, 32, true, 0xff, 0xff00, 0xff0000, 0},
    {UPF_BGRX8, 32, true, 0xff0000, 0xff00, 0xff, 0},
    {UPF_RGB8, 24, true, 0xff, 0xff00, 0xff0000, 0},
    {UPF_BGR8, 24, false, 0, 0, 0, 0},
};

}  // namespace

qboolean WriteBMPFile(const char *path, int root, const void *data, int stride, int width, int height,
                      uploadfmt fmt) {
    const bmplayout *layout = nullptr;
    for (const bmplayout &l : bmplayouts)
        if (l.fmt == fmt) layout = &l;
    if (!layout || width < 1 || height < 1) return 0;
    // The masks and the fields after them stretch the 40-byte info header to 108 bytes, which
    // moves the pixels from byte 54 to byte 122.
    size_t maskbytes = layout->masks ? 68 : 0;
    // Adding 3 and clearing the two low bits rounds up to a multiple of 4: three 24-bit pixels
    // take 9 bytes and are padded to 12, while a row of 12 stays at 12.
    size_t rowbytes = (size_t)width * layout->bits / 8, paddedrow = (rowbytes + 3) & ~(size_t)3;
    uint64_t total = 54 + maskbytes + (uint64_t)paddedrow * (uint64_t)height;
    if (total > 0x7fffffff) return 0;  // more than one write (and the size fields) can take

    unsigned char *file = (unsigned char *)BZ_Malloc((size_t)total);
    unsigned char *h = file;
    h[0] = 'B', h[1] = 'M';
    PutLE32(h + 2, (uint32_t)total);
    PutLE32(h + 10, (uint32_t)(54 + maskbytes));
    PutLE32(h + 14, (uint32_t)(40 + maskbytes));
    PutLE32(h + 18, (uint32_t)width);
    PutLE32(h + 22, (uint32_t)height);
    PutLE16(h + 26, 1);
    PutLE16(h + 28, layout->bits);
    PutLE32(h + 30, layout->masks ? 3 : 0);
    PutLE32(h + 34, (uint32_t)(paddedrow * (size_t)height));
    PutLE32(h + 38, 2835);
    PutLE32(h + 42, 2835);
    if (layout->masks) {
        PutLE32(h + 54, layout->red);
        PutLE32(h + 58, layout->green);
        PutLE32(h + 62, layout->blue);
        PutLE32(h + 66, layout->alpha);
        memcpy(h + 70, "Win ", 4);
    }
    unsigned char *out = file + 54 + maskbytes;
    // The source starts with its top row, so the copy begins at the last one and steps back. The
    // ptrdiff_t casts keep the offset in pointer width and let a negative stride work.
    const unsigned char *last = (const unsigned char *)data + (ptrdiff_t)stride * (height - 1);
    for (int y = 0; y < height; y++, out += paddedrow) memcpy(out, last - (ptrdiff_t)stride * y, rowbytes);
    qboolean written = COM_WriteFile(path, root, file, (int)total);
    BZ_Free(file);
    return written;
}
