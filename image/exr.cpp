// OpenEXR reading through the run-time bound library's C interface. The
// library reads files only, so the data goes to a temporary file that is
// removed as soon as the library has opened it. Output is RGBA16_SF.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "bindings.h"
#include "imageint.h"

void *ReadEXRFile(const unsigned char *data, size_t length, int *width, int *height, uploadfmt *format,
                  const char *filename) {
    if (!exr_handle) {
        Con_Printf("%s: libIlmImf not loaded\n", filename);
        return nullptr;
    }
    char name[] = "/tmp/exr.XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return nullptr;
    size_t written = 0;
    while (written < length) {
        ssize_t n = write(fd, data + written, length - written);
        if (n <= 0) break;
        written += (size_t)n;
    }
    ImfInputFile *file = written == length ? exr.OpenInputFile(name) : nullptr;
    close(fd);
    unlink(name);
    if (!file) return nullptr;

    int xmin, ymin, xmax, ymax;
    exr.HeaderDataWindow(exr.InputHeader(file), &xmin, &ymin, &xmax, &ymax);
    int64_t w = (int64_t)xmax - xmin + 1, h = (int64_t)ymax - ymin + 1;
    uint64_t bytes = Image_RawBufferSize(w, h, sizeof(ImfRgba));
    if (!bytes) {
        exr.CloseInputFile(file);
        return nullptr;
    }
    ImfRgba *pixels = (ImfRgba *)BZ_Malloc(bytes);
    // The frame buffer's origin is where pixel (0, 0) would lie, so that
    // (xmin, ymin) lands at the start of the buffer; computed as an address
    // since it may lie outside the buffer.
    uintptr_t origin = (uintptr_t)pixels - ((uintptr_t)(intptr_t)xmin + (uintptr_t)(intptr_t)ymin * (uintptr_t)w) *
                                              sizeof(ImfRgba);
    bool ok = exr.InputSetFrameBuffer(file, (ImfRgba *)origin, 1, (size_t)w) &&
              exr.InputReadPixels(file, ymin, ymax);
    exr.CloseInputFile(file);
    if (!ok) {
        BZ_Free(pixels);
        return nullptr;
    }
    *width = (int)w;
    *height = (int)h;
    *format = UPF_RGBA16_SF;
    return pixels;
}
