// The archive entry codec (stored, scrambled, zlib, raw deflate, Deflate64)
// and the file table of progs images. Every offset and size read from an
// image is checked against the buffer before it is used.
#include <zlib.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "archive.h"
#include "inflate64.h"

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
int QC_ReadRawInt(const void *ptr) { return (int)QC_Rd32((const unsigned char *)ptr); }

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

// Looks a file up in the file table of a progs image in memory: sets its
// size and, given a destination, decodes it there; null when not found.
char *QC_FileFromProgsImage(KETL_host *host, const void *image, size_t imagelen, const char *name, size_t *size,
                            char *buffer) {
    const unsigned char *b = (const unsigned char *)image;
    if (!b || imagelen < 92) return nullptr;
    uint32_t version = QC_Rd32(b), secondary = QC_Rd32(b + 22 * 4), ofs = QC_Rd32(b + 15 * 4);
    if (version != 7 || (secondary != 0x021B1461 && secondary != 0x65167402) || !ofs) return nullptr;
    if (!QC_InRange(ofs, 4, imagelen)) return nullptr;
    int32_t count = (int32_t)QC_Rd32(b + ofs);
    for (int32_t i = 0; i < count; i++) {
        uint64_t rec = (uint64_t)ofs + 4 + (uint64_t)i * 144;
        if (!QC_InRange(rec, 144, imagelen)) break;
        const unsigned char *r = b + rec;
        if (strnlen((const char *)r, 128) == 128 || strcmp((const char *)r, name)) continue;
        int32_t fsize = (int32_t)QC_Rd32(r + 128), csize = (int32_t)QC_Rd32(r + 132);
        int32_t method = (int32_t)QC_Rd32(r + 136);
        uint32_t dofs = QC_Rd32(r + 140);
        if (fsize < 0 || csize < 0 || !QC_InRange(dofs, (uint64_t)csize, imagelen)) return nullptr;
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
