// Stand-ins for the parts of the library that are still to come: the raw
// image readers and the run-time library bindings. Each says it is not built
// yet and gives the answer that keeps the rest of the library working: no
// pixels, nothing bound.
#include "image.h"

void *libpng_handle;
void *libjpeg_handle;
void *exr_handle;

void *ReadRawImageFile(const unsigned char *data, size_t size, int *width, int *height, uploadfmt *format,
                       qboolean forcergba, const char *filename) {
    Con_Printf("ReadRawImageFile is not built yet\n");
    return nullptr;
}

void Image_Init(void) { Con_Printf("Image_Init is not built yet\n"); }
