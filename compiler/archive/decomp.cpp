// Not built yet: each entry point reports that plainly and fails.
#include "archive.h"

void DoDecompileProgsDat(const char *, void *, size_t) {
    KETL_NotBuilt("DoDecompileProgsDat");
}
