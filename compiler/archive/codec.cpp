// The archive entry codec (stored, scrambled, zlib, raw deflate, Deflate64)
// and the walker that hands the entries of a pak or zip archive held in
// memory to a callback. Every offset and size read from an archive is
// checked against the buffer before it is used.
#include <zlib.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "archive.h"
#include "inflate64.h"

namespace {

uint16_t Rd16(const unsigned char *p) { return (uint16_t)(p[0] | p[1] << 8); }

uint32_t Rd32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint64_t Rd64(const unsigned char *p) { return (uint64_t)Rd32(p) | (uint64_t)Rd32(p + 4) << 32; }

// True when the len bytes at off lie inside a buffer of size bytes.
bool InRange(uint64_t off, uint64_t len, uint64_t size) { return off <= size && len <= size - off; }

// The walker's own messages: standard output, or standard error while
// standard output carries piped entry data.
void WalkerMessage(const char *fmt, ...) KETL_PRINTF(1, 2);
void WalkerMessage(const char *fmt, ...) {
    FILE *to = extractecho ? stderr : stdout;
    va_list va;
    va_start(va, fmt);
    vfprintf(to, fmt, va);
    va_end(va);
    fflush(to);
}

enum : uint32_t {
    SIG_LOCAL = 0x04034B50,
    SIG_CENTRAL = 0x02014B50,
    SIG_EOCD = 0x06054B50,
    SIG_EOCD64 = 0x06064B50,
    SIG_LOCATOR64 = 0x07064B50,
    ZIP_MARK32 = 0xFFFFFFFFu,
    ZIP_BADFLAGS = 0xF7F1,       // anything but bits 1, 2, 3 and 11
    LOCAL_SIZE = 30,
    CENTRAL_SIZE = 46,
    EOCD_SIZE = 22,
    EOCD64_SIZE = 56,
    LOCATOR64_SIZE = 20
};

// Finds the zip64 extended-information field (id 1) of an extra block.
bool FindZip64(const unsigned char *extra, size_t len, const unsigned char **field, size_t *fieldlen) {
    while (len >= 4) {
        unsigned id = Rd16(extra), sz = Rd16(extra + 2);
        if (sz > len - 4) return false;
        if (id == 1) {
            *field = extra + 4;
            *fieldlen = sz;
            return true;
        }
        extra += 4 + sz;
        len -= 4 + sz;
    }
    return false;
}

// Replaces the central record's fields marked 0xFFFFFFFF by their zip64
// values, which follow in the order size, stored size, header offset;
// false when a marked offset is missing (a marked size that is missing
// stays marked, for the local header to supply).
bool CentralZip64(const unsigned char *extra, size_t len, uint64_t *usize, uint64_t *csize, uint64_t *ofs) {
    bool needu = *usize == ZIP_MARK32, needc = *csize == ZIP_MARK32, needo = *ofs == ZIP_MARK32;
    if (!needu && !needc && !needo) return true;
    const unsigned char *z;
    size_t zl, at = 0;
    if (!FindZip64(extra, len, &z, &zl)) return !needo;
    uint64_t *want[3] = {needu ? usize : nullptr, needc ? csize : nullptr, needo ? ofs : nullptr};
    for (uint64_t *w : want) {
        if (!w) continue;
        if (at + 8 > zl) return !needo;
        *w = Rd64(z + at);
        at += 8;
    }
    return true;
}

// The same for a local header, whose zip64 field holds both sizes whenever
// either is marked.
bool LocalZip64(const unsigned char *extra, size_t len, uint64_t *usize, uint64_t *csize) {
    bool needu = *usize == ZIP_MARK32, needc = *csize == ZIP_MARK32;
    if (!needu && !needc) return true;
    const unsigned char *z;
    size_t zl;
    if (!FindZip64(extra, len, &z, &zl)) return false;
    if (zl >= 16) {
        if (needu) *usize = Rd64(z);
        if (needc) *csize = Rd64(z + 8);
        return true;
    }
    uint64_t dummyofs = 0;
    return CentralZip64(extra, len, usize, csize, &dummyofs);
}

// Hands one entry to the callback, with its CRC for the extractor.
int HandOver(ketl_entryfn cb, const char *name, const void *data, uint64_t csize, int method, uint64_t usize,
             bool hascrc, uint32_t crc) {
    ketl_entrycrc = crc;
    ketl_entryhascrc = hascrc;
    cb(name, data, (size_t)csize, method, (size_t)usize);
    ketl_entrycrc = 0;
    ketl_entryhascrc = 0;
    return 1;
}

// Walks the directory of a pak archive.
int EnumeratePak(const unsigned char *b, size_t size, ketl_entryfn cb) {
    uint32_t dirofs = Rd32(b + 4), dirlen = Rd32(b + 8);
    uint64_t count = dirlen / 64;
    if (!InRange(dirofs, count * 64, size)) {
        WalkerMessage("Pak directory out of range\n");
        return 0;
    }
    int handed = 0;
    for (uint64_t i = 0; i < count; i++) {
        const unsigned char *e = b + dirofs + i * 64;
        char name[57];
        memcpy(name, e, 56);
        name[56] = 0;
        uint32_t ofs = Rd32(e + 56), len = Rd32(e + 60);
        if (InRange(ofs, len, size))
            handed += HandOver(cb, name, b + ofs, len, 0, len, false, 0);
        else
            handed += HandOver(cb, name, nullptr, 0, -1, 0, false, 0);
    }
    return handed;
}

// Shows up to four bytes at a position for the "not found" message.
void ShowBytes(const unsigned char *b, size_t size, int64_t pos, char out[5]) {
    int n = 0;
    for (; n < 4 && pos >= 0 && (uint64_t)pos + n < size; n++) {
        unsigned char c = b[pos + n];
        if (!c) break;
        out[n] = (c >= 32 && c < 127) ? (char)c : '.';
    }
    out[n] = 0;
}

// Walks the central directory of a zip archive.
int EnumerateZip(const unsigned char *b, size_t size, ketl_entryfn cb) {
    // The end record: the last signature within 64 KiB of comment.
    int64_t eocd = -1;
    size_t i;
    for (i = 0; i <= 65535 && i <= size - EOCD_SIZE; i++) {
        if (Rd32(b + size - EOCD_SIZE - i) == SIG_EOCD) {
            eocd = (int64_t)(size - EOCD_SIZE - i);
            break;
        }
    }
    if (eocd < 0) {
        WalkerMessage("No zip EOCD");
        return 0;
    }
    const unsigned char *e = b + eocd;
    if (Rd16(e + 4) || Rd16(e + 6) || Rd16(e + 20) != i || Rd16(e + 8) != Rd16(e + 10)) {
        WalkerMessage("Unsupported zip");
        return 0;
    }
    uint64_t count = Rd16(e + 10), dirsize = Rd32(e + 12), dirofs = Rd32(e + 16);
    uint64_t dirend = (uint64_t)eocd;

    // Zip64: the locator right before the end record names the zip64 end
    // record, whose 64-bit fields replace the marked ones.
    bool marked = count == 0xFFFF || dirsize == ZIP_MARK32 || dirofs == ZIP_MARK32;
    if (marked && eocd >= LOCATOR64_SIZE && Rd32(e - LOCATOR64_SIZE) == SIG_LOCATOR64) {
        uint64_t locator = (uint64_t)eocd - LOCATOR64_SIZE;
        uint64_t at = Rd64(b + locator + 8);
        if (!(InRange(at, EOCD64_SIZE, locator) && Rd32(b + at) == SIG_EOCD64)) {
            // An archive appended to other data: the record is right before the locator.
            at = locator >= EOCD64_SIZE ? locator - EOCD64_SIZE : 0;
            if (!(locator >= EOCD64_SIZE && Rd32(b + at) == SIG_EOCD64)) {
                WalkerMessage("Unsupported zip");
                return 0;
            }
        }
        const unsigned char *z = b + at;
        if (Rd32(z + 16) || Rd32(z + 20) || Rd64(z + 24) != Rd64(z + 32)) {
            WalkerMessage("Unsupported zip");
            return 0;
        }
        count = Rd64(z + 32);
        dirsize = Rd64(z + 40);
        dirofs = Rd64(z + 48);
        dirend = at;
    }

    // The central directory at its recorded offset, or, for an archive
    // appended to other data, at the offset implied by where it ends.
    uint64_t dirstart, prefix = 0;
    if (dirsize >= CENTRAL_SIZE && InRange(dirofs, dirsize, size) && Rd32(b + dirofs) == SIG_CENTRAL) {
        dirstart = dirofs;
    } else {
        // Where the directory would start when it ends right before the end
        // record; -1 when its size doesn't fit in front of it.
        int64_t at = dirsize <= dirend ? (int64_t)(dirend - dirsize) : -1;
        bool ok = at >= 0 && dirofs <= (uint64_t)at && dirsize >= 4 && Rd32(b + at) == SIG_CENTRAL;
        if (!ok) {
            char shown[5];
            ShowBytes(b, size, at, shown);
            WalkerMessage("Zip CentralDir not found: %s\n", shown);
            return 0;
        }
        dirstart = (uint64_t)at;
        prefix = dirstart - dirofs;
        WalkerMessage("Zip offset is %u\n", (unsigned)prefix);
    }

    uint64_t p = dirstart;
    int handed = 0;
    uint64_t n;
    for (n = 0; n < count; n++) {
        if (!InRange(p, CENTRAL_SIZE, size) || Rd32(b + p) != SIG_CENTRAL) break;
        const unsigned char *c = b + p;
        unsigned flags = Rd16(c + 8), method = Rd16(c + 10);
        uint32_t crc = Rd32(c + 16);
        uint64_t csize = Rd32(c + 20), usize = Rd32(c + 24), lofs = Rd32(c + 42);
        size_t namelen = Rd16(c + 28), extralen = Rd16(c + 30), commentlen = Rd16(c + 32);
        uint64_t reclen = CENTRAL_SIZE + namelen + extralen + commentlen;
        if (!InRange(p, reclen, size)) break;

        char name[256];
        if (namelen >= 256) {
            strcpy(name, "?");
        } else {
            memcpy(name, c + CENTRAL_SIZE, namelen);
            name[namelen] = 0;
        }
        const unsigned char *cextra = c + CENTRAL_SIZE + namelen;
        p += reclen;

        // Readable only without encryption or other unknown features, with
        // a matching local header and data inside the buffer.
        bool readable = !(flags & ZIP_BADFLAGS) && CentralZip64(cextra, extralen, &usize, &csize, &lofs);
        const unsigned char *data = nullptr;
        if (readable) {
            uint64_t lh = lofs + prefix;
            readable = lofs <= UINT64_MAX - prefix && InRange(lh, CENTRAL_SIZE, size) && Rd32(b + lh) == SIG_LOCAL;
            if (readable) {
                const unsigned char *l = b + lh;
                unsigned lflags = Rd16(l + 6);
                size_t lnamelen = Rd16(l + 26), lextralen = Rd16(l + 28);
                readable = !(lflags & ZIP_BADFLAGS) && lnamelen == namelen &&
                           InRange(lh + LOCAL_SIZE, lnamelen + lextralen, size);
                if (readable && !(lflags & 8)) {
                    uint64_t lc = Rd32(l + 18), lu = Rd32(l + 22);
                    if (LocalZip64(l + LOCAL_SIZE + lnamelen, lextralen, &lu, &lc)) {
                        csize = lc;
                        usize = lu;
                    } else {
                        // A marked local size without its zip64 value: keep the directory's.
                        readable = csize != ZIP_MARK32 && usize != ZIP_MARK32;
                    }
                } else if (readable) {
                    // Directory sizes still marked come from the local zip64 field.
                    readable = LocalZip64(l + LOCAL_SIZE + lnamelen, lextralen, &usize, &csize);
                }
                uint64_t start = lh + LOCAL_SIZE + lnamelen + lextralen;
                if (readable && InRange(start, csize, size))
                    data = b + start;
                else
                    readable = false;
            }
        }
        if (!readable) {
            handed += HandOver(cb, name, nullptr, 0, -1, 0, false, 0);
            continue;
        }
        int m = (method == 0 || method == 8 || method == 9) ? (int)method : ~(int)method;
        handed += HandOver(cb, name, data, csize, m, usize, true, crc);
    }
    if (n < count)
        WalkerMessage("Zip CentralDir ends after %llu of %llu entries\n", (unsigned long long)n,
                      (unsigned long long)count);
    return handed;
}

}  // namespace

// Decodes one entry's stored bytes into buffer (which holds
// decompressedsize bytes); the buffer, or null when it can't be decoded.
char *QC_decode(KETL_host *host, int compressedsize, int decompressedsize, int method, const void *info,
                char *buffer) {
    HostCallbacks *cb = host->funcs;
    const unsigned char *in = (const unsigned char *)info;
    if (!in && compressedsize > 0) return nullptr;  // no stored bytes to decode
    static char emptydest;  // zlib wants an output pointer even for nothing
    if (!buffer) {
        if (decompressedsize > 0) return nullptr;
        buffer = &emptydest;
    }
    switch (method) {
    case 0:
    case 1:
        if (compressedsize != decompressedsize || compressedsize < 0) {
            cb->Sys_Error("lengths do not match");
            return nullptr;
        }
        if (method == 0) {
            if (decompressedsize) memcpy(buffer, in, (size_t)decompressedsize);
        } else {
            for (int i = 0; i < decompressedsize; i++) buffer[i] = (char)(in[i] ^ QC_SCRAMBLE_BYTE);
        }
        return buffer;
    case 2:
    case 8: {
        z_stream strm;
        memset(&strm, 0, sizeof(strm));
        int r = Z_DATA_ERROR;
        uLong produced = 0;
        if (compressedsize >= 0 && decompressedsize >= 0 &&
            (method == 2 ? inflateInit(&strm) : inflateInit2(&strm, -MAX_WBITS)) == Z_OK) {
            strm.next_in = (Bytef *)in;
            strm.avail_in = (uInt)compressedsize;
            strm.next_out = (Bytef *)buffer;
            strm.avail_out = (uInt)decompressedsize;
            r = inflate(&strm, Z_FINISH);
            produced = strm.total_out;
            inflateEnd(&strm);
        }
        // A stream that ends short of the recorded size fails too, so no
        // unwritten bytes pass as contents.
        if (r != Z_STREAM_END || produced != (uLong)decompressedsize) {
            cb->Sys_Error("Failed block decompression\n");
            return nullptr;
        }
        return buffer;
    }
    case 9: {
        if (compressedsize < 0 || decompressedsize < 0) {
            cb->Printf("Decompression error\n");
            return nullptr;
        }
        unsigned char *window = (unsigned char *)malloc(65536);
        if (!window) {
            cb->Printf("Decompression error\n");
            return nullptr;
        }
        QC_Deflate64State st = {(unsigned char *)in, (unsigned char *)buffer, (size_t)compressedsize,
                                (size_t)decompressedsize};
        z_stream strm;
        memset(&strm, 0, sizeof(strm));
        size_t unread = 0;
        int r;
        try {
            r = inflateBack9Init(&strm, window);
            if (r == Z_OK) {
                strm.next_in = Z_NULL;
                strm.avail_in = 0;
                r = inflateBack9(&strm, QC_Deflate64_Grab, &st, QC_Deflate64_Spew, &st);
                unread = st.inleft + (strm.next_in ? strm.avail_in : 0);
                inflateBack9End(&strm);
            }
        } catch (...) {
            free(window);
            throw;
        }
        free(window);
        if (r != Z_STREAM_END) {
            cb->Printf("Decompression error\n");
            return nullptr;
        }
        if (unread || st.outleft) {
            cb->Printf("Decompression size error\n");
            cb->Printf("read %i of %i bytes\n", (int)unread, compressedsize);
            cb->Printf("wrote %i of %i bytes\n", (int)st.outleft, decompressedsize);
            return nullptr;
        }
        return buffer;
    }
    default:
        cb->Sys_Error("Bad file encryption routine\n");
        return nullptr;
    }
}

// Encodes data for a zip entry or a compressed section into an output
// slot; the number of bytes written.
int QC_encode(KETL_host *host, int len, int method, const char *in, int handle) {
    if (len < 0) len = 0;
    if (method == 0) {
        if (len) SafeWrite(handle, in, len);
        return len;
    }
    if (method == 2 || method == 8) {
        z_stream strm;
        memset(&strm, 0, sizeof(strm));
        // zlib streams take zlib's defaults at level 9; raw deflate also
        // asks for memory level 9.
        int r = method == 2 ? deflateInit(&strm, 9)
                            : deflateInit2(&strm, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
        if (r != Z_OK) return 0;
        strm.next_in = (Bytef *)in;
        strm.avail_in = (uInt)len;
        unsigned char out[8192];
        int total = 0;
        do {
            strm.next_out = out;
            strm.avail_out = sizeof(out);
            r = deflate(&strm, Z_FINISH);
            int got = (int)(sizeof(out) - strm.avail_out);
            if (got) SafeWrite(handle, out, got);
            total += got;
        } while (r == Z_OK);
        deflateEnd(&strm);
        return total;
    }
    host->funcs->Sys_Error("Wierd method");
    return 0;
}

// CRC-32 of the data as stored in zip headers.
unsigned int QC_encodecrc(int len, const char *in) {
    if (len <= 0) return 0;
    return (unsigned int)crc32(0L, (const Bytef *)in, (uInt)len);
}

// The little-endian 32-bit value at any byte address.
int QC_ReadRawInt(const void *ptr) { return (int)Rd32((const unsigned char *)ptr); }

// The methods that decode without a decompressor.
bool QC_decodeMethodSupported(int method) { return method == 0 || method == 1; }

// Deflate64 input callback: all the input left, at once.
unsigned QC_Deflate64_Grab(void *state, unsigned char **buf) {
    QC_Deflate64State *st = (QC_Deflate64State *)state;
    unsigned n = st->inleft > 0xFFFFFFFFu ? 0xFFFFFFFFu : (unsigned)st->inleft;
    *buf = st->in;
    st->in += n;
    st->inleft -= n;
    return n;
}

// Deflate64 output callback: copies into the destination; 1 (stop) when
// the bytes don't fit.
int QC_Deflate64_Spew(void *state, unsigned char *buf, unsigned len) {
    QC_Deflate64State *st = (QC_Deflate64State *)state;
    if (len > st->outleft) return 1;
    if (len) memcpy(st->out, buf, len);
    st->out += len;
    st->outleft -= len;
    return 0;
}

// Hands every entry of a pak or zip archive in memory to the callback; the
// number of entries handed over, 0 when the data is no archive it reads.
int QC_EnumerateFilesFromBlob(const void *blob, size_t blobsize, ketl_entryfn cb) {
    const unsigned char *b = (const unsigned char *)blob;
    ketl_entrycrc = 0;
    ketl_entryhascrc = 0;
    if (!b || blobsize <= 21) return 0;
    if (!memcmp(b, "PACK", 4)) return EnumeratePak(b, blobsize, cb);
    return EnumerateZip(b, blobsize, cb);
}

// Looks a file up in the file table of a progs image in memory: sets its
// size and, given a destination, decodes it there; null when not found.
char *QC_FileFromProgsImage(KETL_host *host, const void *image, size_t imagelen, const char *name, size_t *size,
                            char *buffer) {
    const unsigned char *b = (const unsigned char *)image;
    if (!b || imagelen < 92) return nullptr;
    uint32_t version = Rd32(b), secondary = Rd32(b + 22 * 4), ofs = Rd32(b + 15 * 4);
    if (version != 7 || (secondary != 0x021B1461 && secondary != 0x65167402) || !ofs) return nullptr;
    if (!InRange(ofs, 4, imagelen)) return nullptr;
    int32_t count = (int32_t)Rd32(b + ofs);
    for (int32_t i = 0; i < count; i++) {
        uint64_t rec = (uint64_t)ofs + 4 + (uint64_t)i * 144;
        if (!InRange(rec, 144, imagelen)) break;
        const unsigned char *r = b + rec;
        if (strnlen((const char *)r, 128) == 128 || strcmp((const char *)r, name)) continue;
        int32_t fsize = (int32_t)Rd32(r + 128), csize = (int32_t)Rd32(r + 132);
        int32_t method = (int32_t)Rd32(r + 136);
        uint32_t dofs = Rd32(r + 140);
        if (fsize < 0 || csize < 0 || !InRange(dofs, (uint64_t)csize, imagelen)) return nullptr;
        *size = (size_t)fsize;
        if (!buffer) return (char *)(b + dofs);
        return QC_decode(host, csize, fsize, method, b + dofs, buffer);
    }
    return nullptr;
}

// The file table of the host's loaded progs image `index`; the
// command-line host keeps no loaded images, so nothing is found there.
char *filefromprogs(KETL_host *host, int index, const char *name, size_t *size, char *buffer) {
    (void)host;
    (void)index;
    (void)name;
    (void)size;
    (void)buffer;
    return nullptr;
}
