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

// ---------------------------------------------------------------------------
// Decoding in pieces
// ---------------------------------------------------------------------------

namespace {

// Input is handed to the decoders a piece at a time, so that the pieces
// read can be given back (the consumed hook) while a large entry decodes.
const size_t INPUT_PIECE = 1 << 20;

// The decoded bytes on their way to the sink: counted against the size
// the entry records, and summed into the CRC.
struct StreamOut {
    const QC_DecodeSink *sink;
    uint64_t size, produced;
    uint32_t crc;
    bool stopped, toomuch;
    bool Put(const unsigned char *data, size_t length) {
        if (length > size - produced) {
            toomuch = true;
            return false;
        }
        produced += length;
        for (size_t done = 0; done < length;) {
            size_t n = length - done < (size_t)QC_DECODE_PIECE ? length - done : (size_t)QC_DECODE_PIECE;
            crc = (uint32_t)crc32(crc, data + done, (uInt)n);
            if (!sink->write(sink->ctx, (const char *)data + done, n)) {
                stopped = true;
                return false;
            }
            done += n;
        }
        return true;
    }
};

void Consumed(const QC_DecodeSink &sink, const unsigned char *upto) {
    if (sink.consumed) sink.consumed(sink.ctx, upto);
}

// The input of the Deflate64 inflater, a piece at a time, and its output.
struct Deflate64Stream {
    const unsigned char *in;
    uint64_t inleft;
    const QC_DecodeSink *sink;
    StreamOut *out;
};

unsigned Deflate64Grab(void *state, unsigned char **buf) {
    Deflate64Stream *st = (Deflate64Stream *)state;
    Consumed(*st->sink, st->in);
    unsigned n = st->inleft > INPUT_PIECE ? (unsigned)INPUT_PIECE : (unsigned)st->inleft;
    *buf = (unsigned char *)st->in;
    st->in += n;
    st->inleft -= n;
    return n;
}

int Deflate64Spew(void *state, unsigned char *buf, unsigned len) {
    Deflate64Stream *st = (Deflate64Stream *)state;
    return st->out->Put(buf, len) ? 0 : 1;
}

}  // namespace

// Decodes one entry's stored bytes in pieces into the sink, with the same
// checks and messages as QC_decode.
QC_DecodeResult QC_DecodeStream(KETL_host *host, uint64_t compressedsize, uint64_t size, int method,
                                const void *data, const QC_DecodeSink &sink, uint32_t *crc) {
    HostCallbacks *cb = host->funcs;
    const unsigned char *in = (const unsigned char *)data;
    StreamOut out = {&sink, size, 0, 0, false, false};
    if (crc) *crc = 0;
    if (!in && compressedsize > 0) return QC_DECODE_FAILED;
    switch (method) {
    case 0:
    case 1: {
        if (compressedsize != size) {
            cb->Sys_Error("lengths do not match");
            return QC_DECODE_FAILED;
        }
        unsigned char piece[4096];
        for (uint64_t done = 0; done < size;) {
            size_t n = size - done < (uint64_t)QC_DECODE_PIECE ? (size_t)(size - done) : (size_t)QC_DECODE_PIECE;
            if (method == 0) {
                if (!out.Put(in + done, n)) return QC_DECODE_STOPPED;
            } else {
                for (size_t i = 0; i < n;) {
                    size_t m = n - i < sizeof(piece) ? n - i : sizeof(piece);
                    for (size_t k = 0; k < m; k++) piece[k] = (unsigned char)(in[done + i + k] ^ QC_SCRAMBLE_BYTE);
                    if (!out.Put(piece, m)) return QC_DECODE_STOPPED;
                    i += m;
                }
            }
            done += n;
            Consumed(sink, in + done);
        }
        break;
    }
    case 2:
    case 8: {
        z_stream strm;
        memset(&strm, 0, sizeof(strm));
        if ((method == 2 ? inflateInit(&strm) : inflateInit2(&strm, -MAX_WBITS)) != Z_OK) {
            cb->Sys_Error("Failed block decompression\n");
            return QC_DECODE_FAILED;
        }
        static unsigned char piece[QC_DECODE_PIECE];
        uint64_t inleft = compressedsize;
        const unsigned char *next = in;
        int r = Z_OK;
        bool failed = false;
        while (r != Z_STREAM_END) {
            if (!strm.avail_in && inleft) {
                Consumed(sink, next);
                size_t n = inleft > INPUT_PIECE ? INPUT_PIECE : (size_t)inleft;
                strm.next_in = (Bytef *)next;
                strm.avail_in = (uInt)n;
                next += n;
                inleft -= n;
            }
            strm.next_out = piece;
            strm.avail_out = sizeof(piece);
            r = inflate(&strm, Z_NO_FLUSH);
            size_t got = sizeof(piece) - strm.avail_out;
            if (got && !out.Put(piece, got)) break;
            // No progress with all input given: the stream is cut short.
            if (r == Z_BUF_ERROR && !strm.avail_in && !inleft) failed = true;
            if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) failed = true;
            if (failed) break;
        }
        inflateEnd(&strm);
        if (out.stopped) return QC_DECODE_STOPPED;
        // A stream that ends short of the recorded size (or goes past it)
        // fails too, so no unwritten bytes pass as contents.
        if (failed || out.toomuch || out.produced != size) {
            cb->Sys_Error("Failed block decompression\n");
            return QC_DECODE_FAILED;
        }
        Consumed(sink, in + compressedsize);
        break;
    }
    case 9: {
        unsigned char *window = (unsigned char *)malloc(65536);
        if (!window) {
            cb->Printf("Decompression error\n");
            return QC_DECODE_FAILED;
        }
        Deflate64Stream st = {in, compressedsize, &sink, &out};
        z_stream strm;
        memset(&strm, 0, sizeof(strm));
        uint64_t unread = 0;
        int r = inflateBack9Init(&strm, window);
        if (r == Z_OK) {
            strm.next_in = Z_NULL;
            strm.avail_in = 0;
            r = inflateBack9(&strm, Deflate64Grab, &st, Deflate64Spew, &st);
            unread = st.inleft + (strm.next_in ? strm.avail_in : 0);
            inflateBack9End(&strm);
        }
        free(window);
        if (out.stopped) return QC_DECODE_STOPPED;
        // More output than the entry records stops the inflater: an error like any other.
        if (r != Z_STREAM_END) {
            cb->Printf("Decompression error\n");
            return QC_DECODE_FAILED;
        }
        if (unread || out.produced != size) {
            cb->Printf("Decompression size error\n");
            cb->Printf("read %llu of %llu bytes\n", (unsigned long long)unread, (unsigned long long)compressedsize);
            cb->Printf("wrote %llu of %llu bytes\n", (unsigned long long)(size - out.produced),
                       (unsigned long long)size);
            return QC_DECODE_FAILED;
        }
        Consumed(sink, in + compressedsize);
        break;
    }
    default:
        cb->Sys_Error("Bad file encryption routine\n");
        return QC_DECODE_FAILED;
    }
    if (crc) *crc = out.crc;
    return QC_DECODED;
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
        // zlib streams take zlib's defaults at level 9; raw deflate also
        // asks for memory level 9.
        int n = KETL_DeflateToSlot(handle, in, (size_t)len, method != 2);
        return n < 0 ? 0 : n;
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
