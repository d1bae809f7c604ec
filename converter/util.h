// meshwright support library: the growable array, the chained hash table,
// union-find, byte and line streams, bounded text functions, file-name
// normalisation and the two console outputs.
//
// Containers copy elements with their copy constructor when appended, so a
// record that holds a vector (a vertex array, a filespec, a frame) is copied
// deeply; when a buffer grows, plain records move by byte copies and other
// records by their move constructor. Nothing here is thread-safe: only the
// per-frame bounds run on several threads, and they read these containers
// without changing them.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#define IQM_PRINTF(f, a) __attribute__((format(printf, f, a)))

typedef unsigned char uchar;
typedef unsigned short ushort;
typedef unsigned int uint;

// ---------------------------------------------------------------------------
// Console output and text (util.cpp)
// ---------------------------------------------------------------------------

// Ends a conversion: the entry point prints the message (when there is one)
// and a newline to standard error and returns the status. Raised by fatal
// and by the usage text, so library code never ends the process itself.
struct convertexit {
    int status;
    std::string message;
};

// Prints a message of at most 259 characters and a newline to standard output.
int conoutf(const char *fmt, ...) IQM_PRINTF(1, 2);
// Ends the run with status 1 and the message, cut to 259 characters (raises convertexit).
[[noreturn]] void fatal(const char *fmt, ...) IQM_PRINTF(1, 2);

// Formats into a fixed buffer whose last byte is always a NUL.
template <size_t N>
inline void formatstring(char (&buf)[N], const char *fmt, ...) IQM_PRINTF(2, 3);
template <size_t N>
inline void formatstring(char (&buf)[N], const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vsnprintf(buf, N, fmt, args);
    va_end(args);
    buf[N - 1] = '\0';
}

// Copies min(size, strlen(src) + 1) bytes and terminates over the last byte copied.
char *copystring(char *dst, const char *src, size_t size);
// A copy of the text that lives until the program ends (kept in the text pool).
char *newstring(const char *s);
// A copy of at most the first n characters of the text, always terminated; lives until exit.
char *newstring(const char *s, size_t n);
// Copies at most size - 1 characters and terminates; nothing when size is below 1.
void Q_strlcpy(char *dst, const char *src, int size);
// Appends as much of src as fits in size bytes and terminates at dst[size - 1].
void Q_strlcat(char *dst, const char *src, int size);
// True when two floats differ or either is NaN.
bool floatcmp(float a, float b);

// Text hash: h = h * 33 ^ byte over the signed bytes, from 5381.
uint hthash(const char *key);
// Equality of text keys.
bool htcmp(const char *x, const char *y);
// Hash of a double: low 32 bits xor high 32 bits.
uint hthash(double key);
// Exact equality of double keys.
bool htcmp(double x, double y);

// ---------------------------------------------------------------------------
// Growable array
// ---------------------------------------------------------------------------

template <class T>
struct vector {
    T *buf;
    int capacity;
    int length;

    vector() : buf(nullptr), capacity(0), length(0) {}
    vector(const vector &v) : buf(nullptr), capacity(0), length(0) { *this = v; }
    vector(vector &&v) noexcept : buf(v.buf), capacity(v.capacity), length(v.length) {
        v.buf = nullptr;
        v.capacity = v.length = 0;
    }
    ~vector() {
        setsize(0);
        ::operator delete(buf);
    }

    // Empties the vector and appends a copy of each element of the source.
    vector &operator=(const vector &v) {
        if (this == &v) return *this;
        setsize(0);
        if (v.length > capacity) growbuf(v.length);
        for (int i = 0; i < v.length; i++) add(v.buf[i]);
        return *this;
    }
    // Takes over the source's buffer; the source is left empty.
    vector &operator=(vector &&v) noexcept {
        if (this == &v) return *this;
        setsize(0);
        ::operator delete(buf);
        buf = v.buf;
        capacity = v.capacity;
        length = v.length;
        v.buf = nullptr;
        v.capacity = v.length = 0;
        return *this;
    }

    // Makes room for n elements: 8 at least at first, then doubling.
    void growbuf(int n) {
        if (n < 0) fatal("out of memory");
        if (buf && capacity >= n) return;
        long long newcap = buf ? capacity : 0;
        if (newcap < 1) newcap = n > 8 ? n : 8;
        else
            while (newcap < n) newcap *= 2;
        if (newcap > 0x7FFFFFFF || (size_t)newcap > (size_t)-1 / sizeof(T)) fatal("out of memory");
        T *nbuf = (T *)::operator new((size_t)newcap * sizeof(T));
        if (buf) {
            // length never exceeds capacity; telling the optimiser so spares a false
            // warning of a copy past the old buffer.
            if (length > capacity) __builtin_unreachable();
            relocate(nbuf, buf, length);
            ::operator delete(buf);
        }
        buf = nbuf;
        capacity = (int)newcap;
    }

    // Makes room for n more elements and returns the first; the caller raises length after filling them.
    T *reserve(int n) {
        if (n < 0 || length > 0x7FFFFFFF - n) fatal("out of memory");
        growbuf(length + n);
        return &buf[length];
    }

    // Appends a copy of x (which may be an element of this vector).
    T &add(const T &x) {
        if (length >= capacity) {
            if (buf && &x >= buf && &x < buf + length) {
                T copy(x);
                growbuf(length + 1);
                new ((void *)&buf[length]) T(std::move(copy));
                return buf[length++];
            }
            growbuf(length + 1);
        }
        new ((void *)&buf[length]) T(x);
        return buf[length++];
    }

    // Appends a default element.
    T &add() {
        if (length >= capacity) growbuf(length + 1);
        new ((void *)&buf[length]) T();
        return buf[length++];
    }

    // Appends n elements by byte copy (plain records only).
    void put(const T *v, int n) {
        static_assert(std::is_trivially_copyable<T>::value, "put copies bytes");
        if (n <= 0) return;
        memcpy((void *)reserve(n), (const void *)v, (size_t)n * sizeof(T));
        length += n;
    }

    // Appends a copy of the last element.
    T &dup() { return add(buf[length - 1]); }
    // The last element.
    T &last() { return buf[length - 1]; }
    const T &last() const { return buf[length - 1]; }

    // Shortens the vector to n elements, destroying the ones dropped.
    void setsize(int n) {
        while (length > n && length > 0) buf[--length].~T();
    }
    // Removes element i, moving the ones behind it down one place.
    void remove(int i) {
        if (i < 0 || i >= length) return;
        if constexpr (std::is_trivially_copyable<T>::value) {
            if (i < length - 1)
                memmove((void *)&buf[i], (const void *)&buf[i + 1], (size_t)(length - 1 - i) * sizeof(T));
        } else {
            for (int k = i; k < length - 1; k++) buf[k] = std::move(buf[k + 1]);
            buf[length - 1].~T();
        }
        length--;
    }

    // Accessors: emptiness, index range and elements.
    bool empty() const { return length == 0; }
    bool inrange(int i) const { return i >= 0 && i < length; }
    T &operator[](int i) { return buf[i]; }
    const T &operator[](int i) const { return buf[i]; }

private:
    // Moves n elements into fresh storage: bytes for plain records, move construction otherwise.
    static void relocate(T *dst, T *src, int n) {
        if (n <= 0) return;
        if constexpr (std::is_trivially_copyable<T>::value) {
            memcpy((void *)dst, (const void *)src, (size_t)n * sizeof(T));
        } else {
            for (int i = 0; i < n; i++) {
                new ((void *)&dst[i]) T(std::move(src[i]));
                src[i].~T();
            }
        }
    }
};

// ---------------------------------------------------------------------------
// Chained hash table
// ---------------------------------------------------------------------------

template <class K, class V>
struct hashtable {
    // One entry: the value, the key and the next entry of the bucket.
    struct chain {
        V data;
        K key;
        chain *next;
        uint hash;   // the key's full hash, so growing the table needs no key hashing
    };
    enum { CHUNKSIZE = 64 };
    // Entries come from chunks of 64, threaded onto the free list when a chunk is made.
    struct chainchunk {
        chain chains[CHUNKSIZE];
        chainchunk *next;
    };

    int size;    // buckets, a power of two; doubles when the entries outnumber them
    int count;
    chain **buckets;
    chainchunk *chunks;
    chain *freelist;

    // A table of at least size buckets (rounded up to a power of two), all empty.
    explicit hashtable(int size = 1024) : size(8), count(0), chunks(nullptr), freelist(nullptr) {
        while (this->size < size && this->size < (1 << 30)) this->size <<= 1;
        buckets = new chain *[this->size]();
    }
    hashtable(const hashtable &) = delete;
    hashtable &operator=(const hashtable &) = delete;
    ~hashtable() {
        deletechunks();
        delete[] buckets;
    }

    // The bucket of a hash: its top bits after a multiplicative mix, so that weak hashes still spread.
    uint bucketof(uint h) const { return (uint)(((uint64_t)h * 0x9E3779B97F4A7C15ULL) >> 32) & (uint)(size - 1); }

    // Takes a free entry, allocating a new chunk of 64 when none is left.
    chain *newchain() {
        if (!freelist) {
            chainchunk *chunk = new chainchunk;
            for (int i = 0; i < CHUNKSIZE - 1; i++) chunk->chains[i].next = &chunk->chains[i + 1];
            chunk->chains[CHUNKSIZE - 1].next = freelist;
            freelist = chunk->chains;
            chunk->next = chunks;
            chunks = chunk;
        }
        chain *c = freelist;
        freelist = c->next;
        return c;
    }

    // Doubles the buckets and relinks every entry; entries stay where they are in memory.
    void grow() {
        int newsize = size * 2;
        chain **old = buckets;
        int oldsize = size;
        buckets = new chain *[newsize]();
        size = newsize;
        for (int i = 0; i < oldsize; i++)
            for (chain *c = old[i], *next; c; c = next) {
                next = c->next;
                uint b = bucketof(c->hash);
                c->next = buckets[b];
                buckets[b] = c;
            }
        delete[] old;
    }

    // A new entry for the key (hash h) at the head of its bucket, without looking for an equal key.
    chain *insertchain(const K &key, uint h) {
        if (count >= size && size < (1 << 30)) grow();
        chain *c = newchain();
        c->key = key;
        c->hash = h;
        uint b = bucketof(h);
        c->next = buckets[b];
        buckets[b] = c;
        count++;
        return c;
    }
    // The value slot of a new entry, as insertchain.
    V &insert(const K &key, uint h) { return insertchain(key, h)->data; }

    // The entry of the key with hash h, or null.
    chain *lookup(const K &key, uint h) const {
        for (chain *c = buckets[bucketof(h)]; c; c = c->next)
            if (c->hash == h && htcmp(key, c->key)) return c;
        return nullptr;
    }

    // The value of the key's entry, or null.
    V *access(const K &key) {
        chain *c = lookup(key, hthash(key));
        return c ? &c->data : nullptr;
    }

    // The value slot of the key's entry; a new entry (value unset) when absent.
    V &operator[](const K &key) {
        uint h = hthash(key);
        chain *c = lookup(key, h);
        return c ? c->data : insert(key, h);
    }

    // The value of the key's entry, or the default.
    V find(const K &key, V notfound) {
        V *v = access(key);
        return v ? *v : notfound;
    }

    // Releases every chunk; the table is empty afterwards.
    void deletechunks() {
        for (chainchunk *nextchunk; chunks; chunks = nextchunk) {
            nextchunk = chunks->next;
            delete chunks;
        }
        freelist = nullptr;
        count = 0;
        if (buckets) memset(buckets, 0, (size_t)size * sizeof(chain *));
    }

    // Empties the table, keeping its chunks for reuse.
    void clear() {
        for (int i = 0; i < size; i++) {
            for (chain *c = buckets[i], *next; c; c = next) {
                next = c->next;
                c->next = freelist;
                freelist = c;
            }
            buckets[i] = nullptr;
        }
        count = 0;
    }
};

// ---------------------------------------------------------------------------
// Union-find
// ---------------------------------------------------------------------------

template <class T>
struct unionfind {
    struct ufval {
        int depth;    // balancing counter of a root
        int parent;   // -1 for a root
        T val;        // attached value, -1 while unset
    };
    vector<ufval> ufvals;

    // Appends a new single-element class and returns its number.
    int add() {
        ufval &u = ufvals.add();
        u.depth = 0;
        u.parent = -1;
        u.val = T(-1);
        return ufvals.length - 1;
    }

    // The root of element k; every element on the way is linked straight to it.
    int compressfind(int k) {
        int root = k;
        while (ufvals[root].parent >= 0) root = ufvals[root].parent;
        while (ufvals[k].parent >= 0) {
            int next = ufvals[k].parent;
            ufvals[k].parent = root;
            k = next;
        }
        return root;
    }

    // Joins the classes of x and y; the shallower root goes under the other.
    void unite(int x, int y) {
        x = compressfind(x);
        y = compressfind(y);
        if (x == y) return;
        ufval &xval = ufvals[x], &yval = ufvals[y];
        if (xval.depth < yval.depth) xval.parent = y;
        else {
            yval.parent = x;
            if (xval.depth == yval.depth) xval.depth++;
        }
    }

    // The value attached to k's class, and setting it.
    T find(int k) { return ufvals[compressfind(k)].val; }
    void set(int k, T val) { ufvals[compressfind(k)].val = val; }
};

// ---------------------------------------------------------------------------
// Streams (util.cpp)
// ---------------------------------------------------------------------------

// Byte and line input/output; the base class reads and writes nothing.
struct stream {
    virtual ~stream() {}
    virtual void close() = 0;
    virtual bool end() = 0;
    virtual long tell() { return -1; }
    virtual bool seek(long /*offset*/, int /*whence*/ = SEEK_SET) { return false; }
    virtual long size();
    virtual int read(void * /*buf*/, int /*len*/) { return 0; }
    virtual int write(const void * /*buf*/, int /*len*/) { return 0; }
    virtual int getchar() {
        uchar c;
        return read(&c, 1) == 1 ? c : -1;
    }
    virtual bool putchar(int n) {
        uchar c = (uchar)n;
        return write(&c, 1) == 1;
    }
    virtual bool getline(char *str, int len);
    // Reads one line of any length, newline kept, into line (always terminated); false when nothing was read.
    virtual bool readline(vector<char> &line);
    virtual bool putstring(const char *str) {
        int len = (int)strlen(str);
        return write(str, len) == len;
    }
    virtual bool putline(const char *str) { return putstring(str) && putchar('\n'); }
    IQM_PRINTF(2, 3) virtual int printf(const char * /*fmt*/, ...) { return -1; }
};

// A stream over a stdio file.
struct filestream : stream {
    FILE *file;

    filestream() : file(nullptr) {}
    ~filestream() override { close(); }

    // Opens the file with fopen; false when it cannot be opened or one is open already.
    bool open(const char *name, const char *mode) {
        if (file) return false;
        file = fopen(name, mode);
        return file != nullptr;
    }
    void close() override {
        if (file) fclose(file);
        file = nullptr;
    }
    bool end() override { return !file || feof(file); }
    long tell() override { return file ? ftell(file) : -1; }
    bool seek(long offset, int whence) override { return file && fseek(file, offset, whence) >= 0; }
    int read(void *buf, int len) override { return file && len > 0 ? (int)fread(buf, 1, (size_t)len, file) : 0; }
    int write(const void *buf, int len) override { return file && len > 0 ? (int)fwrite(buf, 1, (size_t)len, file) : 0; }
    int getchar() override { return file ? fgetc(file) : -1; }
    bool readline(vector<char> &line) override;
    bool putchar(int c) override { return file && fputc(c, file) != EOF; }
    bool putstring(const char *str) override { return file && fputs(str, file) != EOF; }
    IQM_PRINTF(2, 3) int printf(const char *fmt, ...) override;
};

// Writes the bytes of a value.
template <class T>
inline bool put(stream *f, const T &v) {
    return f->write(&v, (int)sizeof(T)) == (int)sizeof(T);
}

// Writes one 32-bit value as 4 little-endian bytes.
template <class T>
inline bool putlil(stream *f, T v) {
    static_assert(sizeof(T) == 4, "putlil writes 32-bit values");
    uint32_t u;
    memcpy(&u, &v, 4);
    uchar b[4] = {(uchar)u, (uchar)(u >> 8), (uchar)(u >> 16), (uchar)(u >> 24)};
    return f->write(b, 4) == 4;
}

// ---------------------------------------------------------------------------
// File names (util.cpp)
// ---------------------------------------------------------------------------

// Normalises a file name in place: '\\' to '/', "./" and "dir/../" removed.
char *path(char *s);
// Copies the name into a static 260-byte buffer, normalises it there and returns the buffer.
const char *path(const char *s, bool copy);
// The directory part of a name with its trailing slash, in a static 260-byte buffer.
const char *parentdir(const char *directory);
// Opens the normalised name in the stdio mode given; null when it cannot be opened.
stream *openfile(const char *filename, const char *mode);
// The folder part of a file name with its last '/' or '\\' (any length), "" for none.
std::string folderof(const char *name);
// Opens the normalised name for reading only when it is a regular file (never a folder, FIFO or
// device, which would fail or block); null otherwise.
stream *openregularfile(const char *filename, const char *mode);

// ---------------------------------------------------------------------------
// Output files (outfile.cpp)
// ---------------------------------------------------------------------------

struct OutputFile;

// A file written under its final name (normalised as by path) without ever leaving a part-written
// file there, through the output-file library both programs share (outfile.h): written under a
// temporary name and put in place on commit, keeping the mode and owner of the file it replaces;
// a symbolic link is followed to the file it names; a file with further hard links is rewritten
// for every name; a device or FIFO is written in place. Without a commit, and when a signal ends
// the program, the final name is left as it was and the temporary file is removed.
struct outputfile {
    explicit outputfile(const char *name);
    ~outputfile();
    outputfile(const outputfile &) = delete;
    outputfile &operator=(const outputfile &) = delete;

    // Opens the stream to write; false when the file cannot be created.
    bool open();
    // The stream to write, once open.
    stream *file() { return out; }
    // Completes the write and puts the file in place; false (the name unchanged) when any write failed.
    bool commit();

private:
    std::string target;
    OutputFile *output = nullptr;
    filestream *out = nullptr;
    void discard();
};
