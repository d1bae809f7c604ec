// Not built yet: each entry point reports that plainly and fails.
#include "archive.h"

void KETL_FileList(const char *name, const void *compdata, size_t compsize, int method, size_t plainsize) {
    KETL_NotBuilt("KETL_FileList");
}

void KETL_FileExtract(const char *name, const void *compdata, size_t compsize, int method, size_t plainsize) {
    KETL_NotBuilt("KETL_FileExtract");
}
