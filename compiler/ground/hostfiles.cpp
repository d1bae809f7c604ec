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

namespace {

// Links followed before a name is taken as it stands (a loop of links).
const int MAXLINKS = 40;

// The name a chain of symbolic links ends at; a name that does not exist
// (or a dangling link's target) is the file to create.
std::string FollowLinks(std::string name) {
    for (int hops = 0; hops < MAXLINKS; hops++) {
        struct stat st;
        if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
        std::string link(4096, '\0');
        ssize_t n = readlink(name.c_str(), &link[0], link.size());
        if (n <= 0 || (size_t)n >= link.size()) return name;
        link.resize((size_t)n);
        if (link[0] == '/') {
            name = link;
        } else {
            size_t slash = name.rfind('/');
            name = slash == std::string::npos ? link : name.substr(0, slash + 1) + link;
        }
    }
    return name;
}

// Writes all of the data to a descriptor; false on any error.
bool WriteAll(int fd, const void *data, size_t len) {
    const char *p = (const char *)data;
    while (len) {
        ssize_t w = write(fd, p, len);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        len -= (size_t)w;
    }
    return true;
}

}  // namespace

// Writes a whole file. The data goes to a temporary file beside it, which
// takes the file's place only once complete, so a failed write never
// leaves half a file where a good one was. A symbolic link is written
// through; a replaced file keeps its mode and (when it can) its owner; a
// file with further hard links is rewritten for all of them; a device or
// FIFO is written in place. 1 when every byte was written.
int KETL_WriteFile(const char *path, const void *data, int len) {
    size_t size = len > 0 ? (size_t)len : 0;
    std::string target = FollowLinks(path);
    struct stat st;
    bool exists = stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return 0;
    if (exists && !S_ISREG(st.st_mode)) {
        int fd = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return 0;
        bool ok = WriteAll(fd, data, size);
        return close(fd) == 0 && ok;
    }

    std::string temp = target + ".XXXXXX";
    int fd = mkstemp(&temp[0]);
    if (fd < 0) return 0;
    bool ok = WriteAll(fd, data, size);
    if (ok && exists) {
        if (fchown(fd, st.st_uid, st.st_gid) != 0) {
            // Only the superuser may give a file away; it stays ours.
        }
        ok = fchmod(fd, st.st_mode & 07777) == 0;
    } else if (ok) {
        mode_t mask = umask(0);
        umask(mask);
        ok = fchmod(fd, 0666 & ~mask) == 0;
    }
    if (close(fd) != 0) ok = false;
    if (ok && exists && st.st_nlink > 1) {
        // Every name of the file sees the new contents: written in place
        // now that the whole of it is known to fit.
        int out = open(target.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
        ok = out >= 0 && WriteAll(out, data, size);
        if (out >= 0 && close(out) != 0) ok = false;
        unlink(temp.c_str());
        return ok;
    }
    if (!ok || rename(temp.c_str(), target.c_str()) != 0) {
        unlink(temp.c_str());
        return 0;
    }
    return 1;
}
