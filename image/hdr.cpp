// Radiance RGBE pictures ("#?RADIANCE" or "#?RGBE"): header lines, the
// "-Y height +X width" resolution line, then scanlines that are either
// run-length encoded by component or plain (R, G, B, E) bytes. Output is
// RGBA32_SF, top row first.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "imageint.h"

namespace {

// Reads one line (LF or CR LF ending), keeping at most 254 characters; false
// when the data ends before a line end.
bool ReadLine(const unsigned char **cursor, const unsigned char *end, char line[255]) {
    const unsigned char *p = *cursor;
    size_t n = 0;
    while (p < end && *p != '\n') {
        if (n < 254) line[n++] = (char)*p;
        p++;
    }
    if (p >= end) return false;
    if (n && line[n - 1] == '\r') n--;
    line[n] = 0;
    *cursor = p + 1;
    return true;
}

// Reads a decimal number; false when there is none.
bool ReadNumber(const char **p, long *value) {
    char *after;
    if (**p < '0' || **p > '9') return false;
    *value = strtol(*p, &after, 10);
    *p = after;
    return true;
}

// Decodes one run-length scanline, component by component, into
// width × 4 bytes; false on a zero count, a run past the scanline or data
// running out.
bool DecodeRLEScanline(const unsigned char **cursor, const unsigned char *end, unsigned char *line, size_t width) {
    const unsigned char *p = *cursor + 4;
    for (int c = 0; c < 4; c++) {
        size_t x = 0;
        while (x < width) {
            if (p >= end) return false;
            unsigned int count = *p++;
            if (count == 0) return false;
            if (count > 128) {
                count -= 128;
                if (count > width - x || p >= end) return false;
                for (unsigned int k = 0; k < count; k++) line[(x++) * 4 + c] = *p;
                p++;
            } else {
                if (count > width - x || (size_t)(end - p) < count) return false;
                for (unsigned int k = 0; k < count; k++) line[(x++) * 4 + c] = *p++;
            }
        }
    }
    *cursor = p;
    return true;
}

}  // namespace

void *ReadHDRFile(const unsigned char *data, size_t size, int *width, int *height, uploadfmt *format,
                  const char *filename) {
    bool radiance = size >= 10 && !memcmp(data, "#?RADIANCE", 10), rgbe = size >= 6 && !memcmp(data, "#?RGBE", 6);
    if (!radiance && !rgbe) return nullptr;
    const unsigned char *p = data, *end = data + size;
    char line[255], pixelformat[128] = "";
    for (;;) {
        if (!ReadLine(&p, end, line)) return nullptr;
        if (!line[0]) break;
        if (!strncmp(line, "FORMAT=", 7)) Q_strncpyz(pixelformat, line + 7, sizeof(pixelformat));
    }
    // The resolution line: "-Y " height " +X " width, then LF.
    bool readline = ReadLine(&p, end, line);
    const char *r = line;
    long h = 0, w = 0;
    bool oriented = readline && !strncmp(r, "-Y ", 3) && (r += 3, ReadNumber(&r, &h)) && !strncmp(r, " +X ", 4) &&
                    (r += 4, ReadNumber(&r, &w)) && !*r;
    if (!oriented) {
        Con_Printf("%s uses unsupported orientation\n", filename);
        return nullptr;
    }
    if (strcmp(pixelformat, "32-bit_rle_rgbe")) {
        Con_Printf("%s uses unsupported pixel format (%s)\n", filename, pixelformat);
        return nullptr;
    }
    uint64_t outsize = Image_RawBufferSize(w, h, 16);
    if (!outsize) return nullptr;

    float *out = (float *)BZ_Malloc(outsize);
    unsigned char *scanline = (unsigned char *)BZ_Malloc((size_t)w * 4);
    for (long y = 0; y < h; y++) {
        if (end - p < 4) break;  // the rest of the rows stay zero
        memset(scanline, 0, (size_t)w * 4);
        if (p[0] == 2 && p[1] == 2 && p[2] < 127) {
            if (!DecodeRLEScanline(&p, end, scanline, (size_t)w)) {
                BZ_Free(scanline);
                BZ_Free(out);
                return nullptr;
            }
        } else if (p[0] == 1 && p[1] == 1 && p[2] == 1) {
            Con_Printf("%s uses unsupported (old) RLE compression\n", filename);
            BZ_Free(scanline);
            BZ_Free(out);
            return nullptr;
        } else {
            size_t n = (size_t)(end - p) / 4;
            if (n > (size_t)w) n = (size_t)w;
            memcpy(scanline, p, n * 4);
            p += n * 4;
        }
        float *o = out + (size_t)y * (size_t)w * 4;
        for (long x = 0; x < w; x++, o += 4) {
            const unsigned char *rgbe = scanline + x * 4;
            int e = (int)rgbe[3] - 136;
            o[0] = ldexpf(rgbe[0], e);
            o[1] = ldexpf(rgbe[1], e);
            o[2] = ldexpf(rgbe[2], e);
            o[3] = 1.0f;
        }
    }
    BZ_Free(scanline);
    *width = (int)w;
    *height = (int)h;
    *format = UPF_RGBA32_SF;
    return out;
}
