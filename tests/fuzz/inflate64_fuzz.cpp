// libFuzzer target of the Deflate64 inflater: inflates any input to its end
// or to an error. The first byte chooses how the input callback splits the
// rest into chunks (all at once, or 1..127 bytes a call), each chunk in an
// exact-size copy so that any read past it is caught. Output is counted
// and refused past 16 MiB, so a stream of long matches stays quick.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "inflate64.h"

namespace {

struct Feed {
    const uint8_t *data;
    size_t size, pos, chunk;
    std::vector<std::unique_ptr<unsigned char[]>> buffers;
};

// Input callback: the next chunk in a fresh exact-size buffer.
unsigned Grab(void *desc, unsigned char **buf) {
    auto *f = static_cast<Feed *>(desc);
    size_t n = f->size - f->pos;
    if (f->chunk && n > f->chunk) n = f->chunk;
    f->buffers.emplace_back(new unsigned char[n]);
    if (n) memcpy(f->buffers.back().get(), f->data + f->pos, n);
    f->pos += n;
    *buf = f->buffers.back().get();
    return (unsigned)n;
}

// Output callback: counts the bytes, stops past the limit.
int Spew(void *desc, unsigned char *, unsigned len) {
    auto *total = static_cast<uint64_t *>(desc);
    if (len == 0 || len > 65536) abort();
    *total += len;
    return *total > (uint64_t(16) << 20);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static unsigned char window[65536];
    Feed feed{data, size, 0, 0, {}};
    if (size) {
        feed.chunk = data[0] & 0x7F;
        feed.pos = 1;
    }
    z_stream strm{};
    if (inflateBack9Init(&strm, window) != Z_OK) abort();
    uint64_t total = 0;
    int rc = inflateBack9(&strm, Grab, &feed, Spew, &total);
    if (rc != Z_STREAM_END && rc != Z_DATA_ERROR && rc != Z_BUF_ERROR) abort();
    if (rc != Z_STREAM_END && strm.msg == nullptr) abort();
    if (inflateBack9End(&strm) != Z_OK) abort();
    return 0;
}
