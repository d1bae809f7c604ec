// libFuzzer target of the archive walker and entry codec: walks any input as
// a pak or zip archive, lists every entry it hands over and decodes each one
// (up to 16 MiB) whole and in pieces, catching the codec's fatal errors. The input is an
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

// A sink that takes the decoded pieces and counts them.
bool CountPiece(void *ctx, const char *, size_t length) {
    *(uint64_t *)ctx += length;
    return true;
}

// Walker callback: the list line, then a decode of the entry, whole and in
// pieces (up to 16 MiB), which must agree.
void ListAndDecode(const char *name, const void *data, size_t csize, int method, size_t size) {
    KETL_FileList(name, data, csize, method, size);
    KETL_SafeEntryName(name);
    KETL_ShownName(name);
    ketl_wildcmp("*/*.?a*", name);
    if (method < 0 || size > (16u << 20) || csize > INT_MAX) return;
    std::unique_ptr<char[]> out(new char[size ? size : 1]);
    char *whole = nullptr;
    try {
        whole = QC_decode(ketlprogfuncs, (int)csize, (int)size, method, data, out.get());
    } catch (KETL_CompileAbort &) {
    }
    uint64_t got = 0;
    uint32_t crc = 0;
    QC_DecodeSink sink = {CountPiece, nullptr, &got};
    QC_DecodeResult r = QC_DECODE_FAILED;
    try {
        r = QC_DecodeStream(ketlprogfuncs, csize, size, method, data, sink, &crc);
    } catch (KETL_CompileAbort &) {
    }
    if ((r == QC_DECODED) != (whole != nullptr)) abort();
    if (r == QC_DECODED && (got != size || crc != QC_encodecrc((int)size, whole))) abort();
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
