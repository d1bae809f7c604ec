// The file callbacks of the command-line build: whole-file reads, file sizes
// and whole-file writes that replace a file only once it is complete. The
// driver's entry point puts them in the host table; the archive modes write
// extracted files with them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ground.h"

// Opens a regular file for reading; -1 for anything else (a folder, a FIFO,
// a device), which counts as a file that can't be opened. Opening without
// waiting keeps a FIFO from blocking the compile; on a regular file the flag
// changes nothing, so it stays set.
static int OpenRegularFile(const char *path, struct stat *st) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// The file that the last size query opened. The include search asks for a
// file's size, then reads it: the read takes this descriptor instead of
// opening the file again. Any other call closes it. The callbacks run on one
// thread at a time.
static struct {
    int fd = -1;
    std::string path;
} probed;

static void ForgetProbedFile() {
    if (probed.fd >= 0) close(probed.fd);
    probed.fd = -1;
}

void KETL_CloseProbedFile(void) {
    ForgetProbedFile();
}

// Closes a descriptor when the read ends, however it ends (the allocator
// may raise a fatal error).
namespace {
struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
};
}  // namespace

// Reads the size bytes of a file into buf, which holds one byte more: true
// when there were exactly that many. One byte more than the size is asked
// for: a file that holds more than its size says (a /proc or /sys file,
// whose size reads as 0) is no plain file either.
static bool ReadExactly(int fd, unsigned char *buf, size_t size) {
    size_t want = size + 1, got = 0;
    while (got < want) {
        ssize_t n = read(fd, buf + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += (size_t)n;
    }
    return got == size;
}

// Reads the whole of an open file of the size st gives into a NUL-terminated
// block of alloc (malloc without it), and closes it; null when it can't.
static unsigned char *ReadOpenFile(int fd, const struct stat &st, ketl_allocfn alloc, void *ctx, int *len) {
    FdCloser closer{fd};
    // A length that does not fit the int the callers keep reads as a file
    // that can't be read.
    if (st.st_size < 0 || st.st_size > INT_MAX - 16) return nullptr;
    size_t size = (size_t)st.st_size;
    unsigned char *buf = alloc ? (unsigned char *)alloc(ctx, size + 1) : (unsigned char *)malloc(size + 1);
    if (!buf) return nullptr;
    if (!ReadExactly(fd, buf, size)) {
        if (!alloc) free(buf);
        return nullptr;
    }
    buf[size] = 0;
    if (len) *len = (int)size;
    return buf;
}

// Reads a whole file into a NUL-terminated buffer; null when it can't.
unsigned char *KETL_ReadFile(const char *path, ketl_allocfn alloc, void *ctx, int *len, int sourcefile) {
    (void)sourcefile;
    if (len) *len = 0;
    // A file of a source list may have been read already.
    if (unsigned char *buf = KETL_ReadAheadTake(path, alloc, ctx, len)) {
        ForgetProbedFile();
        return buf;
    }
    int fd;
    struct stat st;
    if (probed.fd >= 0 && probed.path == path) {
        fd = probed.fd;
        probed.fd = -1;
        // The size now: the file may have changed since the query.
        if (fstat(fd, &st) != 0) {
            close(fd);
            return nullptr;
        }
    } else {
        ForgetProbedFile();
        fd = OpenRegularFile(path, &st);
        if (fd < 0) return nullptr;
    }
    return ReadOpenFile(fd, st, alloc, ctx, len);
}

unsigned char *KETL_ReadWholeFile(const char *path, int *len) {
    struct stat st;
    int fd = OpenRegularFile(path, &st);
    if (fd < 0) return nullptr;
    return ReadOpenFile(fd, st, nullptr, nullptr, len);
}

// The size of a file in bytes, or -1 when it can't be opened. The file stays
// open for a read of it that follows.
int KETL_FileSize(const char *path) {
    ForgetProbedFile();
    int size;
    if (KETL_ReadAheadSize(path, &size)) return size;
    struct stat st;
    int fd = OpenRegularFile(path, &st);
    if (fd < 0) return -1;
    if (st.st_size < 0 || st.st_size > INT_MAX) {
        close(fd);
        return -1;
    }
    probed.fd = fd;
    probed.path = path;
    return (int)st.st_size;
}

// Writes a whole file through an output file (outfile.h): the data takes
// the file's place only once complete, so a failed write never leaves half a
// file where a good one was. 1 when every byte was written.
int KETL_WriteFile(const char *path, const void *data, int len) {
    OutputFile out;
    if (!OutputOpen(&out, path, false)) return 0;
    size_t size = len > 0 ? (size_t)len : 0;
    if (size && fwrite(data, 1, size, out.f) != size) {
        OutputDiscard(&out);
        return 0;
    }
    return OutputCommit(&out, nullptr) ? 1 : 0;
}
