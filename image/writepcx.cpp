// PCX writer: 8-bit palette indexes, run-length encoded with runs of one
// (every byte of 0xC0 or more becomes C1 and the byte), then the palette.
#include <cstring>

#include "imageint.h"

qboolean WritePCXfile(const char *path, int root, const unsigned char *data, int width, int height, int stride,
                      const unsigned char *palette) {
    if (width < 1 || height < 1 || width > 0xffff || height > 0xffff) return 0;
    if (((uint64_t)width * (uint64_t)height + 500) * 2 > 0x7fffffff) return 0;  // more than one write can take
    // Room for the header, every byte doubled, the marker and the palette.
    unsigned char *buffer = (unsigned char *)ZF_Malloc(((size_t)width * (size_t)height + 500) * 2);
    if (!buffer) {
        Con_Printf("WritePCXfile: not enough memory\n");
        return 0;
    }
    unsigned char *p = buffer;
    p[0] = 10;  // manufacturer
    p[1] = 5;   // version
    p[2] = 1;   // run-length encoding
    p[3] = 8;   // bits per pixel
    p[8] = (unsigned char)(width - 1), p[9] = (unsigned char)((width - 1) >> 8);
    p[10] = (unsigned char)(height - 1), p[11] = (unsigned char)((height - 1) >> 8);
    p[12] = (unsigned char)width, p[13] = (unsigned char)(width >> 8);    // horizontal resolution
    p[14] = (unsigned char)height, p[15] = (unsigned char)(height >> 8);  // vertical resolution
    p[65] = 1;                                                            // planes
    p[66] = (unsigned char)width, p[67] = (unsigned char)(width >> 8);    // bytes per line
    p[68] = 2;                                                            // palette type
    p += 128;
    for (int y = 0; y < height; y++) {
        const unsigned char *row = data + (ptrdiff_t)y * stride;
        for (int x = 0; x < width; x++) {
            if (row[x] >= 0xC0) *p++ = 0xC1;
            *p++ = row[x];
        }
    }
    *p++ = 12;
    memcpy(p, palette, 768);
    p += 768;
    qboolean written = COM_WriteFile(path, root, buffer, (int)(p - buffer));
    BZ_Free(buffer);
    return written;
}
