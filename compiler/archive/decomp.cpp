// Not built yet: each entry point reports that plainly and fails.
#include "archive.h"

void DoDecompileProgsDat(const char *name, void *blob, size_t blobsize) {
    KETL_NotBuilt("DoDecompileProgsDat");
}
