// Console output, bounded text functions, the text pool, key hashing, the
// base stream operations, file-name normalisation and openfile.
#include "util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

// Formats a console message into a 260-byte buffer (longer output is cut) and writes it with a newline.
int conoutf(const char *fmt, ...) {
    char buf[260];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buf, sizeof(buf), fmt, args);
    va_end(args);
    return puts(buf);
}

// Ends the conversion with status 1; the entry point prints the message and a newline to standard error.
void fatal(const char *fmt, ...) {
    char buf[260];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buf, sizeof(buf), fmt, args);
    va_end(args);
    throw convertexit{1, buf};
}

// Copies what fits of src into size bytes and terminates over the last byte copied.
char *copystring(char *dst, const char *src, size_t size) {
    if (!size) return dst;
    size_t len = strlen(src) + 1;
    if (len > size) len = size;
    memcpy(dst, src, len);
    dst[len - 1] = '\0';
    return dst;
}

namespace {

// Texts that live until the program ends: every block is released once, at exit.
struct textpool {
    struct block {
        block *next;
    };
    block *head = nullptr;

    ~textpool() {
        while (head) {
            block *next = head->next;
            free(head);
            head = next;
        }
    }

    // Room for len bytes of text.
    char *alloc(size_t len) {
        block *b = (block *)malloc(sizeof(block) + len);
        if (!b) fatal("out of memory");
        b->next = head;
        head = b;
        return (char *)(b + 1);
    }
};

// The pool, made on first use so that it outlives every text handed out.
textpool &texts() {
    static textpool pool;
    return pool;
}

}  // namespace

// A copy of at most the first n characters of the text, always terminated.
char *newstring(const char *s, size_t n) {
    if (!s) s = "";
    size_t len = strnlen(s, n);
    char *d = texts().alloc(len + 1);
    memcpy(d, s, len);
    d[len] = '\0';
    return d;
}

// A copy of the whole text.
char *newstring(const char *s) { return newstring(s, s ? strlen(s) : 0); }

// Copies at most size - 1 characters and terminates.
void Q_strlcpy(char *dst, const char *src, int size) {
    if (size < 1) return;
    size_t len = strlen(src);
    if (len > (size_t)size - 1) len = (size_t)size - 1;
    memcpy(dst, src, len);
    dst[len] = '\0';
}

// Appends min(strlen(src) + 1, size - strlen(dst) - 1) bytes and terminates at dst[size - 1].
void Q_strlcat(char *dst, const char *src, int size) {
    if (size <= 0) return;
    long dlen = (long)strlen(dst);
    long room = size - dlen - 1;
    long slen = (long)strlen(src) + 1;
    long n = slen < room ? slen : room;
    if (n > 0) memcpy(dst + dlen, src, (size_t)n);
    dst[size - 1] = '\0';
}

// True when the floats differ or either is NaN.
bool floatcmp(float a, float b) { return !(a == b); }

// Hashes the text, each byte taken as a signed 8-bit value.
uint hthash(const char *key) {
    uint h = 5381;
    for (const char *p = key; *p; p++) h = (h * 33) ^ (uint)(int)(signed char)*p;
    return h;
}

bool htcmp(const char *x, const char *y) { return !strcmp(x, y); }

// Hashes a double by its two 32-bit halves.
uint hthash(double key) {
    uint64_t bits;
    memcpy(&bits, &key, sizeof(bits));
    return (uint)bits ^ (uint)(bits >> 32);
}

bool htcmp(double x, double y) { return x == y; }

// The size of a seekable stream, its position restored; -1 when it cannot seek.
long stream::size() {
    long pos = tell();
    if (pos < 0 || !seek(0, SEEK_END)) return -1;
    long endpos = tell();
    if (pos == endpos) return endpos;
    return seek(pos, SEEK_SET) ? endpos : -1;
}

// Reads one line (newline kept) into at most len - 1 bytes; false when nothing was read.
bool stream::getline(char *str, int len) {
    if (len <= 0) return false;
    for (int i = 0; i < len - 1; i++) {
        char c;
        if (read(&c, 1) != 1) {
            str[i] = '\0';
            return i > 0;
        }
        str[i] = c;
        if (c == '\n') {
            str[i + 1] = '\0';
            return true;
        }
    }
    str[len - 1] = '\0';
    return true;
}

// Reads one line of any length (newline kept) one byte at a time; false when nothing was read.
bool stream::readline(vector<char> &line) {
    line.setsize(0);
    for (char c; read(&c, 1) == 1;) {
        line.add(c);
        if (c == '\n') break;
    }
    bool any = !line.empty();
    line.add('\0');
    return any;
}

// Reads one line of any length through the stdio buffer; false when nothing was read.
bool filestream::readline(vector<char> &line) {
    line.setsize(0);
    if (!file) {
        line.add('\0');
        return false;
    }
    flockfile(file);
    for (int c; (c = getc_unlocked(file)) != EOF;) {
        if (line.length >= line.capacity) line.growbuf(line.length + 1);
        line.buf[line.length++] = (char)c;
        if (c == '\n') break;
    }
    funlockfile(file);
    bool any = !line.empty();
    line.add('\0');
    return any;
}

// Formatted output into the file.
int filestream::printf(const char *fmt, ...) {
    if (!file) return -1;
    va_list args;
    va_start(args, fmt);
    int n = vfprintf(file, fmt, args);
    va_end(args);
    return n;
}

// Normalises every '&'-joined name: backslashes become slashes, "./" and "dir/../" go.
char *path(char *s) {
    size_t total = strlen(s);
    size_t start = 0;
    for (;;) {
        char *amp = strchr(s + start, '&');
        size_t cut = amp ? (size_t)(amp - s) : total;
        if (amp) *amp = '\0';
        size_t name = start;
        if (s[name] == '<') {
            char *gt = strrchr(s + name, '>');
            if (!gt) {
                if (amp) *amp = '&';
                return s;
            }
            name = (size_t)(gt - s) + 1;
        }
        for (size_t i = name; i < cut; i++)
            if (s[i] == '\\') s[i] = '/';

        // Removes n bytes at 'at', moving the rest of the whole text (later names too).
        auto cutout = [&](size_t at, size_t n) {
            memmove(s + at, s + at + n, total + 1 - (at + n));
            total -= n;
            cut -= n;
        };
        size_t p = s[0] == '/' ? 1 : 0;
        for (;;) {
            char *slash = strchr(s + p, '/');
            if (!slash) break;
            size_t q = (size_t)(slash - s), seglen = q - p;
            if (seglen == 1 && s[p] == '.') cutout(p, 2);
            else if (s[q + 1] == '.' && s[q + 2] == '.' && s[q + 3] == '/' &&
                     !(seglen == 2 && s[p] == '.' && s[p + 1] == '.'))
                cutout(p, seglen + 4);
            else
                p = q + 1;
        }
        if (!amp) break;
        s[cut] = '&';
        start = cut + 1;
    }
    return s;
}

// Normalises a copy of the name (at most 259 characters) in a static buffer.
const char *path(const char *s, bool /*copy*/) {
    static char tmp[260];
    copystring(tmp, s, sizeof(tmp));
    path(tmp);
    return tmp;
}

// The directory part of a name, with its trailing '/' or '\\', in a static buffer.
const char *parentdir(const char *directory) {
    static char pd[260];
    const char *slash = strrchr(directory, '/'), *bslash = strrchr(directory, '\\');
    const char *last = !slash ? bslash : !bslash ? slash : slash > bslash ? slash : bslash;
    size_t n = last ? (size_t)(last - directory) + 1 : 0;
    if (n > sizeof(pd) - 1) n = sizeof(pd) - 1;
    memcpy(pd, directory, n);
    pd[n] = '\0';
    return pd;
}

// A stream over the normalised file name (of any length), or null when fopen fails.
stream *openfile(const char *filename, const char *mode) {
    std::string name(filename);
    path(&name[0]);
    filestream *file = new filestream;
    if (!file->open(name.c_str(), mode)) {
        delete file;
        return nullptr;
    }
    return file;
}

stream *openregularfile(const char *filename, const char *mode) {
    std::string name(filename);
    path(&name[0]);
    // Opened without waiting (a FIFO would block until a writer came), then kept only when it is a plain file.
    int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE *fp = fdopen(fd, mode);
    if (!fp) {
        close(fd);
        return nullptr;
    }
    filestream *file = new filestream;
    file->file = fp;
    return file;
}

std::string folderof(const char *name) {
    const char *slash = strrchr(name, '/'), *bslash = strrchr(name, '\\');
    const char *last = !slash ? bslash : !bslash ? slash : slash > bslash ? slash : bslash;
    return last ? std::string(name, (size_t)(last - name) + 1) : std::string();
}
