// libFuzzer target of the decompiler: any input is decompiled as a progs
// image into the virtual files (nothing touches the disk). It must finish
// or refuse the image with a message; it must never read outside the
// image, loop for ever or exhaust the stack. The input is an exact-size
// copy, so that any read past its end is caught.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "decomp.h"
#include "driver.h"

namespace {

int QuietPrintf(const char *, ...) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The decompiler's messages go to standard output.
    if (!freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    static HostCallbacks cb;
    static KETL_host host{&cb};
    KETL_FillHostCallbacks(&cb);
    cb.Printf = QuietPrintf;
    ketlprogfuncs = &host;
    std::unique_ptr<unsigned char[]> copy(new unsigned char[size ? size : 1]);
    if (size) memcpy(copy.get(), data, size);
    DecompileProgsDat("fuzz.dat", copy.get(), size);
    DecompileReset();
    return 0;
}
