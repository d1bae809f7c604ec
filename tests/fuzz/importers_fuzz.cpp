// libFuzzer target of the model importers: the first byte of the input picks
// the importer (IQE, SMD, MD5 mesh, MD5 animation, OBJ or FBX), the rest is the
// file, read through the whole import pipeline; what was read is then
// prepared and written as IQM. Fatal errors of the converter end an input
// the way they end a run; anything else (a crash, a hang, a leak, a read out
// of bounds) is a finding.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "converter.h"

namespace {

const char *const EXTENSIONS[] = {".iqe", ".smd", ".md5mesh", ".md5anim", ".obj", ".fbx"};
const int NUMEXTENSIONS = sizeof(EXTENSIONS) / sizeof(EXTENSIONS[0]);

// The input file and the output of this process.
std::string inputpath(const char *ext) { return "/tmp/meshwright-fuzz-" + std::to_string(getpid()) + ext; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Report lines and warnings go to standard output.
    if (!freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const char *ext = EXTENSIONS[data[0] % NUMEXTENSIONS];
    std::string in = inputpath(ext), out = inputpath(".iqm");
    FILE *f = fopen(in.c_str(), "wb");
    if (!f) return 0;
    fwrite(data + 1, 1, size - 1, f);
    fclose(f);
    resetmodel();
    quiet = true;
    try {
        filespec spec;
        spec.file = in.c_str();
        importfile(spec);
        calcanimdata();
        writeiqm(out.c_str());
    } catch (const convertexit &) {
    } catch (const std::bad_alloc &) {
    }
    unlink(in.c_str());
    unlink(out.c_str());
    return 0;
}
