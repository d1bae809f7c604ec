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

// Opens a regular file for reading. Anything else (a folder, a FIFO, a
// device, a /proc file that reads as empty) counts as a file that can't be
// opened: opening without waiting, so a FIFO never blocks the compile.
static FILE *OpenRegularFile(const char *path) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE *f = fdopen(fd, "rb");
    if (!f) close(fd);
    return f;
}

// Reads a whole file into a NUL-terminated buffer; null when it can't.
unsigned char *KETL_ReadFile(const char *path, ketl_allocfn alloc, void *ctx, int *len, int sourcefile) {
    (void)sourcefile;
    if (len) *len = 0;
    FILE *f = OpenRegularFile(path);
    if (!f) return nullptr;
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    // A length that does not fit the int the callers keep reads as a file
    // that can't be read.
    if (size < 0 || size > INT_MAX - 16 || fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        return nullptr;
    }
    unsigned char *buf = alloc ? (unsigned char *)alloc(ctx, (size_t)size + 1) : (unsigned char *)malloc((size_t)size + 1);
    if (!buf) {
        fclose(f);
        return nullptr;
    }
    buf[size] = 0;
    size_t got = fread(buf, 1, (size_t)size, f);
    // A file that holds more than its size says (a /proc or /sys file,
    // whose size reads as 0) is no plain file either.
    bool more = got == (size_t)size && fgetc(f) != EOF;
    fclose(f);
    if (got != (size_t)size || more) {
        if (!alloc) free(buf);
        return nullptr;
    }
    if (len) *len = (int)size;
    return buf;
}

// The size of a file in bytes, or -1 when it can't be opened.
int KETL_FileSize(const char *path) {
    FILE *f = OpenRegularFile(path);
    if (!f) return -1;
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    fclose(f);
    if (size < 0 || size > INT_MAX) return -1;
    return (int)size;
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
