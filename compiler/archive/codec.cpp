// Not built yet: each entry point reports that plainly and fails.
#include "archive.h"

int QC_EnumerateFilesFromBlob(const void *blob, size_t blobsize, ketl_entryfn cb) {
    KETL_NotBuilt("QC_EnumerateFilesFromBlob");
}

char *QC_decode(KETL_host *host, int compressedsize, int decompressedsize, int method, const void *info, char *buffer) {
    KETL_NotBuilt("QC_decode");
}
