// Not built yet: each entry point reports that plainly and fails.
#include "archive.h"

int Packager_CompressDir(const char *dirname, int mode, ketl_pkgmsgfn msg, void *ctx) {
    KETL_NotBuilt("Packager_CompressDir");
}
