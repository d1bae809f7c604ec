// libFuzzer target of the archive walker and entry codec: walks any input as
// a pak or zip archive, lists every entry it hands over and decodes each one
// (up to 1 MiB), catching the codec's fatal errors. The input is an
// exact-size copy, so that any read past its end is caught.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "archive.h"
#include "driver.h"

namespace {

// Console text is thrown away: the fuzzer checks memory and termination only.
int QuietPrintf(const char *, ...) { return 0; }

// Walker callback: the list line, then a decode of the entry.
void ListAndDecode(const char *name, const void *data, size_t csize, int method, size_t size) {
    KETL_FileList(name, data, csize, method, size);
    KETL_SafeEntryName(name);
    ketl_wildcmp("*/*.?a*", name);
    if (method < 0 || size > (1u << 20) || csize > INT_MAX) return;
    std::unique_ptr<char[]> out(new char[size ? size : 1]);
    try {
        if (QC_decode(ketlprogfuncs, (int)csize, (int)size, method, data, out.get()) && ketl_entryhascrc)
            (void)(QC_encodecrc((int)size, out.get()) == ketl_entrycrc);
    } catch (KETL_CompileAbort &) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The walker's own messages go to standard output.
    if (!freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static HostCallbacks cb;
    static KETL_host host{&cb};
    KETL_FillHostCallbacks(&cb);
    cb.Printf = QuietPrintf;
    ketlprogfuncs = &host;
    for (int i = 0; i < 7; i++) ketlcol[i] = "";

    std::unique_ptr<unsigned char[]> copy(new unsigned char[size ? size : 1]);
    if (size) memcpy(copy.get(), data, size);
    QC_EnumerateFilesFromBlob(copy.get(), size, ListAndDecode);
    return 0;
}
