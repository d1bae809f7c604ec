// Entry points of the importers and writers that are not built yet. Each
// ends the run saying so (status 1), rather than blaming a valid file with
// "failed reading" or "failed writing"; no file is created. Each entry leaves
// this file when its own file arrives.
#include "converter.h"

namespace zarn {
// GLB loader of the glTF importer (to come).
bool loadglb(const char * /*filename*/, const filespec & /*spec*/) { fatal("GLB input is not built yet"); }

// glTF loader of the glTF importer (to come).
bool loadgltf(const char * /*filename*/, const filespec & /*spec*/) { fatal("glTF input is not built yet"); }
}  // namespace zarn

// MD3 output is not implemented: says so and fails.
bool writemd3(const char * /*filename*/) {
    fputs("writemd3 is not implemented yet\n", stderr);
    return false;
}
