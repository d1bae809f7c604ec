// Entry points of the importers, writers and skeleton steps that are not
// built yet. Each reports failure honestly, so the entry point stops with
// "failed reading: %s" or "failed writing: %s"; no file is created. Each
// entry leaves this file when its own file arrives.
#include "converter.h"

// SMD importer (to come): fails.
bool loadsmd(const char *filename, const filespec &spec) { return false; }

// MD5 mesh importer (to come): fails.
bool loadmd5mesh(const char *filename, const filespec &spec) { return false; }

// MD5 animation importer (to come): fails.
bool loadmd5anim(const char *filename, const filespec &spec) { return false; }

// OBJ importer (to come): fails.
bool loadobj(const char *filename, const filespec &spec) { return false; }

// FBX importer (to come): fails.
bool loadfbx(const char *filename, const filespec &spec) { return false; }

namespace zarn {
// GLB loader of the glTF importer (to come): fails.
bool loadglb(const char *filename, const filespec &spec) { return false; }

// glTF loader of the glTF importer (to come): fails.
bool loadgltf(const char *filename, const filespec &spec) { return false; }
}  // namespace zarn

// MDL writer (to come): fails without creating the file.
bool writeqmdl(const char *filename) { return false; }

// MD16 writer (to come): fails without creating the file.
bool writemd16(const char *filename) { return false; }

// MD3 output is not implemented: says so and fails.
bool writemd3(const char *filename) {
    fputs("writemd3 is not implemented yet\n", stderr);
    return false;
}
