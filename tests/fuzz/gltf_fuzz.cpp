// libFuzzer target of the glTF importer: the first byte of the input picks
// the form (bit 0 clear: a ".gltf" JSON text, set: a ".glb" container), the
// rest is the file, read through the whole import pipeline in a folder of its
// own (so the files its URIs name can only be ones it has beside it); what was
// read is then prepared and written as IQM. Fatal errors of the converter end
// an input the way they end a run; anything else (a crash, a hang, a leak, a
// read out of bounds, an allocation beyond the limit) is a finding.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "converter.h"

namespace {

std::string folder() { return "/tmp/meshwright-gltf-fuzz-" + std::to_string(getpid()); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Report lines and the importer's messages go to standard output.
    if (!freopen("/dev/null", "w", stdout)) return 0;
    mkdir(folder().c_str(), 0700);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    std::string in = folder() + ((data[0] & 1) ? "/model.glb" : "/model.gltf"), out = folder() + "/out.iqm";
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
    resetmodel();
    zarn::FreeZone();
    unlink(in.c_str());
    unlink(out.c_str());
    return 0;
}
