// TGA writer: true-colour, grey and half-float images, uncompressed, with
// the TGA 2.0 footer. A negative stride means the rows lie bottom-up.
#include <cstring>

#include "imageint.h"

namespace {

// One row of the format table. inbytes is the size of a texel in memory and outbytes its size in
// the file; where they match and swap is false, WriteTGA writes the pixels without converting
// them.
struct tgalayout {
    uploadfmt fmt;
    unsigned char type, outbytes, inbytes;
    bool swap;  // written B, G, R
    unsigned char alphabits;
};

const tgalayout tgalayouts[] = {
    {UPF_RGBA8, 2, 4, 4, true, 8},   {UPF_BGRA8, 2, 4, 4, false, 8},  {UPF_RGBX8, 2, 3, 4, true, 0},
    {UPF_BGRX8, 2, 3, 4, false, 0},  {UPF_RGB8, 2, 3, 3, true, 0},    {UPF_BGR8, 2, 3, 3, false, 0},
    {UPF_ARGB1555, 2, 2, 2, false, 1}, {UPF_L8, 3, 1, 1, false, 0},   {UPF_L8A8, 3, 2, 2, false, 8},
    {UPF_LLLX8, 3, 1, 4, false, 0},  {UPF_LLLA8, 3, 2, 4, false, 8},  {UPF_R16_SF, 131, 2, 2, false, 0},
    {UPF_RGBA16_SF, 130, 8, 8, true, 0},
};

// Eight zero bytes, which say that there is no extension or developer area, then the 18-byte
// signature with its closing dot and null.
const char tgafooter[26] = {0, 0, 0, 0, 0, 0, 0, 0, 'T', 'R', 'U', 'E', 'V', 'I', 'S', 'I', 'O',
                            'N', '-', 'X', 'F', 'I', 'L', 'E', '.', 0};

}  // namespace

qboolean WriteTGA(const char *path, int /*root*/, const void *data, int stride, int width, int height, uploadfmt fmt) {
    const tgalayout *layout = nullptr;
    for (const tgalayout &l : tgalayouts)
        if (l.fmt == fmt) layout = &l;
    // The header has 16 bits each for width and height, so larger sizes are refused before the
    // file is created.
    if (!layout || width < 1 || height < 1 || width > 0xffff || height > 0xffff) return 0;

    FS_CreatePath(path);
    vfsfile_s *file = FS_OpenVFS(path, "wb");
    if (!file) return 0;

    unsigned char header[18] = {};
    header[2] = layout->type;
    header[12] = (unsigned char)width, header[13] = (unsigned char)(width >> 8);
    header[14] = (unsigned char)height, header[15] = (unsigned char)(height >> 8);
    header[16] = (unsigned char)(layout->outbytes * 8);
    header[17] = layout->alphabits;
    const unsigned char *pixels = (const unsigned char *)data;
    // data points at the top row. With a stride of -40 and 3 rows the start moves back 80 bytes to
    // the bottom row, and bit 0x20 stays clear to mark the image as bottom-up; otherwise the bit
    // says that the top row comes first.
    if (stride < 0)
        pixels += (ptrdiff_t)stride * (height - 1);  // the rows lie bottom-up from here
    else
        header[17] |= 0x20;
    bool ok = file->WriteBytes(file, header, 18) == 18;

    // The pixels are taken as width × height contiguous texels from there.
    size_t count = (size_t)width * (size_t)height;
    unsigned int o = layout->outbytes, i = layout->inbytes;
    if (o == i && !layout->swap) {
        ok = ok && file->WriteBytes(file, pixels, (int)(count * o)) == (int)(count * o);
    } else {
        unsigned char *out = (unsigned char *)BZ_Malloc(count * o);
        for (size_t t = 0; t < count; t++) {
            const unsigned char *in = pixels + t * i;
            unsigned char *p = out + t * o;
            switch (o) {
            case 1: p[0] = in[0]; break;
            // LLLA8 gets here with i = 4, so the grey comes from byte 0 and the alpha from byte 3.
            case 2: p[0] = in[0], p[1] = in[i - 1]; break;
            case 3: case 4:
                if (layout->swap)
                    p[0] = in[2], p[1] = in[1], p[2] = in[0];
                else
                    p[0] = in[0], p[1] = in[1], p[2] = in[2];
                if (o == 4) p[3] = in[3];
                break;
            default:  // RGBA half floats, written B, G, R, A
                memcpy(p, in + 4, 2), memcpy(p + 2, in + 2, 2), memcpy(p + 4, in, 2), memcpy(p + 6, in + 6, 2);
                break;
            }
        }
        ok = ok && file->WriteBytes(file, out, (int)(count * o)) == (int)(count * o);
        BZ_Free(out);
    }
    // The write stands before ok in the condition, so the footer is attempted and the file closed
    // even after a failed write; the earlier failure still makes the result 0.
    ok = file->WriteBytes(file, tgafooter, 26) == 26 && ok;
    return file->Close(file) && ok;
}
