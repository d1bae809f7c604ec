// Deflate64 ("enhanced deflate", zip method 9) inflater. The format is the
// deflate format with a 64 KiB window, distance codes 30 and 31 in use (14
// extra bits, distances up to 65536) and length code 285 carrying 16 extra
// bits over a base of 3 (lengths 3..65538). The whole stream is inflated in
// one call; input comes from the input callback, output goes through the
// caller's window to the output callback.
#include "inflate64.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr unsigned kWindowSize = 65536;
constexpr unsigned kMaxBits = 15;      // longest Huffman code
constexpr unsigned kFastBits = 10;     // codes up to this long decode in one lookup
constexpr unsigned kMaxLitLen = 288;   // literal/length alphabet of the fixed code
constexpr unsigned kMaxDist = 32;      // distance alphabet
constexpr unsigned kMaxCodeLens = 19;  // code length alphabet

// A canonical Huffman code: a direct lookup table for the short codes and
// the counts and sorted symbols for the canonical walk over the long ones.
struct Huffman {
    // Indexed by the next kFastBits input bits: (symbol << 4) | length, or 0
    // when the code there is longer than kFastBits or does not exist.
    uint16_t fast[1u << kFastBits];
    uint16_t count[kMaxBits + 1];
    uint16_t symbol[kMaxLitLen];
    unsigned maxlen;  // longest code length in use (0: no codes)
};

struct Inflate64State {
    unsigned char *window;
    // Input: the current chunk, and where it started (to give back the
    // whole bytes left in the bit buffer at the end).
    const unsigned char *next;
    const unsigned char *chunk;
    unsigned avail;
    bool eof;
    in_func9 in;
    void *in_desc;
    out_func9 out;
    void *out_desc;
    uint64_t bitbuf;
    unsigned bitcnt;
    uint64_t total_in;
    // Output: write position in the window and bytes produced so far.
    unsigned wpos;
    uint64_t total_out;
    const char *msg;
    Huffman lit;
    Huffman dist;
    Huffman lens;
};

// Length base and extra bits of codes 257..285 (285 differs from deflate).
const uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
const uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Distance base and extra bits of codes 0..31.
const uint32_t kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
const uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// Order in which the code length code lengths are stored.
const uint8_t kLensOrder[kMaxCodeLens] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Outcome of building a code from its lengths.
enum BuildResult { kBuildComplete, kBuildIncomplete, kBuildOversubscribed, kBuildEmpty };

// Builds the code for n symbols with the given lengths and classifies it.
BuildResult BuildHuffman(Huffman *h, const uint8_t *lengths, unsigned n) {
    memset(h->count, 0, sizeof h->count);
    for (unsigned i = 0; i < n; i++) h->count[lengths[i]]++;
    h->maxlen = 0;
    for (unsigned len = 1; len <= kMaxBits; len++)
        if (h->count[len]) h->maxlen = len;
    if (h->count[0] == n) {
        memset(h->fast, 0, sizeof h->fast);
        return kBuildEmpty;
    }
    int left = 1;
    for (unsigned len = 1; len <= kMaxBits; len++) {
        left <<= 1;
        left -= h->count[len];
        if (left < 0) return kBuildOversubscribed;
    }
    // Symbols sorted by length, then by value: the canonical order.
    uint16_t offs[kMaxBits + 2];
    offs[1] = 0;
    for (unsigned len = 1; len <= kMaxBits; len++) offs[len + 1] = offs[len] + h->count[len];
    for (unsigned i = 0; i < n; i++)
        if (lengths[i]) h->symbol[offs[lengths[i]]++] = (uint16_t)i;

    // Short codes: the canonical code value, bit-reversed (deflate sends
    // codes starting with their top bit), fills every slot it prefixes.
    memset(h->fast, 0, sizeof h->fast);
    unsigned code = 0, index = 0;
    for (unsigned len = 1; len <= kFastBits; len++) {
        for (unsigned k = 0; k < h->count[len]; k++, code++, index++) {
            unsigned rev = 0;
            for (unsigned b = 0; b < len; b++) rev |= ((code >> b) & 1u) << (len - 1 - b);
            uint16_t entry = (uint16_t)((h->symbol[index] << 4) | len);
            for (unsigned slot = rev; slot < (1u << kFastBits); slot += 1u << len) h->fast[slot] = entry;
        }
        code <<= 1;
    }
    return left == 0 ? kBuildComplete : kBuildIncomplete;
}

// Records a malformed stream.
int Fail(Inflate64State *s, const char *msg) {
    s->msg = msg;
    return Z_DATA_ERROR;
}

// Tops the bit buffer up to at least n bits (n <= 56) when input allows;
// false when the input ran out first.
inline bool Fill(Inflate64State *s, unsigned n) {
    if (s->bitcnt >= n) return true;
    if (s->avail >= 8) {
        // Eight bytes at once; only the whole bytes that fit are consumed.
        // The bits above bitcnt then hold the start of the byte at next,
        // the same value its own load ORs in later. Anything that skips
        // input bytes past the bit buffer (stored blocks) clears bitbuf.
        uint64_t v;
        memcpy(&v, s->next, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        v = __builtin_bswap64(v);
#endif
        s->bitbuf |= v << s->bitcnt;
        unsigned take = (63 - s->bitcnt) >> 3;
        s->next += take;
        s->avail -= take;
        s->bitcnt += take * 8;
        return true;
    }
    while (s->bitcnt < n) {
        if (s->avail == 0) {
            if (s->eof) return false;
            unsigned char *buf = nullptr;
            unsigned got = s->in(s->in_desc, &buf);
            if (got == 0 || buf == nullptr) {
                s->eof = true;
                return false;
            }
            s->total_in += s->next - s->chunk;
            s->next = s->chunk = buf;
            s->avail = got;
        }
        s->bitbuf |= uint64_t(*s->next++) << s->bitcnt;
        s->avail--;
        s->bitcnt += 8;
    }
    return true;
}

// Takes n bits (n <= 16) that Fill has made available.
inline unsigned Take(Inflate64State *s, unsigned n) {
    unsigned v = (unsigned)(s->bitbuf & ((uint64_t(1) << n) - 1));
    s->bitbuf >>= n;
    s->bitcnt -= n;
    return v;
}

// Reads n bits (n <= 16) into *v; false when the input ran out.
inline bool Bits(Inflate64State *s, unsigned n, unsigned *v) {
    if (!Fill(s, n)) return false;
    *v = Take(s, n);
    return true;
}

// Marks the input as exhausted before the stream's end.
int Truncated(Inflate64State *s) {
    s->msg = "unexpected end of input";
    return Z_BUF_ERROR;
}

// Decodes one symbol: the symbol, -1 for a code the table does not hold,
// -2 when the input ran out.
inline int Decode(Inflate64State *s, const Huffman *h) {
    Fill(s, kMaxBits);
    uint16_t e = h->fast[s->bitbuf & ((1u << kFastBits) - 1)];
    if (e != 0) {
        unsigned len = e & 15u;
        if (len > s->bitcnt) return -2;
        s->bitbuf >>= len;
        s->bitcnt -= len;
        return e >> 4;
    }
    // Canonical walk, one bit at a time, for the long codes.
    int code = 0, first = 0, index = 0;
    uint64_t bits = s->bitbuf;
    for (unsigned len = 1; len <= h->maxlen; len++) {
        if (len > s->bitcnt) return -2;
        code |= (int)(bits & 1u);
        bits >>= 1;
        int count = h->count[len];
        if (code - first < count) {
            s->bitbuf >>= len;
            s->bitcnt -= len;
            return h->symbol[index + (code - first)];
        }
        index += count;
        first += count;
        first <<= 1;
        code <<= 1;
    }
    return -1;
}

// Hands the window's first n bytes to the output callback.
inline int Flush(Inflate64State *s, unsigned n) {
    if (n == 0) return Z_OK;
    if (s->out(s->out_desc, s->window, n) != 0) {
        s->msg = "output callback stopped";
        return Z_BUF_ERROR;
    }
    return Z_OK;
}

// Copies a stored block's bytes to the output.
int StoredBlock(Inflate64State *s) {
    // Skip to a byte boundary, then LEN and its complement NLEN.
    Take(s, s->bitcnt & 7u);
    unsigned len, nlen;
    if (!Bits(s, 16, &len) || !Bits(s, 16, &nlen)) return Truncated(s);
    if (len != (~nlen & 0xFFFFu)) return Fail(s, "invalid stored block lengths");
    // Whole bytes still in the bit buffer come first.
    while (len > 0 && s->bitcnt >= 8) {
        s->window[s->wpos++] = (unsigned char)Take(s, 8);
        s->total_out++;
        len--;
        if (s->wpos == kWindowSize) {
            if (int rc = Flush(s, kWindowSize)) return rc;
            s->wpos = 0;
        }
    }
    if (len == 0) return Z_OK;
    s->bitbuf = 0;  // empty now: drop the bits a wide load peeked at
    while (len > 0) {
        if (s->avail == 0) {
            unsigned char *buf = nullptr;
            unsigned got = s->eof ? 0 : s->in(s->in_desc, &buf);
            if (got == 0 || buf == nullptr) {
                s->eof = true;
                return Truncated(s);
            }
            s->total_in += s->next - s->chunk;
            s->next = s->chunk = buf;
            s->avail = got;
        }
        unsigned n = len;
        if (n > s->avail) n = s->avail;
        if (n > kWindowSize - s->wpos) n = kWindowSize - s->wpos;
        memcpy(s->window + s->wpos, s->next, n);
        s->next += n;
        s->avail -= n;
        s->wpos += n;
        s->total_out += n;
        len -= n;
        if (s->wpos == kWindowSize) {
            if (int rc = Flush(s, kWindowSize)) return rc;
            s->wpos = 0;
        }
    }
    return Z_OK;
}

// Sets up the fixed literal/length and distance codes.
void FixedCodes(Inflate64State *s) {
    uint8_t lengths[kMaxLitLen];
    unsigned i = 0;
    for (; i < 144; i++) lengths[i] = 8;
    for (; i < 256; i++) lengths[i] = 9;
    for (; i < 280; i++) lengths[i] = 7;
    for (; i < 288; i++) lengths[i] = 8;
    BuildHuffman(&s->lit, lengths, kMaxLitLen);
    for (i = 0; i < kMaxDist; i++) lengths[i] = 5;
    BuildHuffman(&s->dist, lengths, kMaxDist);
}

// Reads a dynamic block's code descriptions and builds its codes.
int DynamicCodes(Inflate64State *s) {
    unsigned nlen, ndist, ncode;
    if (!Bits(s, 5, &nlen) || !Bits(s, 5, &ndist) || !Bits(s, 4, &ncode)) return Truncated(s);
    nlen += 257;
    ndist += 1;
    ncode += 4;
    if (nlen > 286) return Fail(s, "too many length or distance symbols");

    uint8_t lengths[kMaxLitLen + kMaxDist];
    memset(lengths, 0, kMaxCodeLens);
    for (unsigned i = 0; i < ncode; i++) {
        unsigned v;
        if (!Bits(s, 3, &v)) return Truncated(s);
        lengths[kLensOrder[i]] = (uint8_t)v;
    }
    if (BuildHuffman(&s->lens, lengths, kMaxCodeLens) != kBuildComplete)
        return Fail(s, "invalid code lengths set");

    unsigned total = nlen + ndist;
    for (unsigned i = 0; i < total;) {
        int sym = Decode(s, &s->lens);
        if (sym == -2) return Truncated(s);
        if (sym < 0) return Fail(s, "invalid code lengths set");
        if (sym < 16) {
            lengths[i++] = (uint8_t)sym;
            continue;
        }
        unsigned value = 0, repeat;
        if (sym == 16) {
            if (i == 0) return Fail(s, "invalid bit length repeat");
            value = lengths[i - 1];
            if (!Bits(s, 2, &repeat)) return Truncated(s);
            repeat += 3;
        } else if (sym == 17) {
            if (!Bits(s, 3, &repeat)) return Truncated(s);
            repeat += 3;
        } else {
            if (!Bits(s, 7, &repeat)) return Truncated(s);
            repeat += 11;
        }
        if (i + repeat > total) return Fail(s, "invalid bit length repeat");
        memset(lengths + i, (int)value, repeat);
        i += repeat;
    }

    if (lengths[256] == 0) return Fail(s, "invalid code -- missing end-of-block");
    // An incomplete code is accepted only as a single one-bit code; the
    // other bit pattern is then an invalid code when met.
    BuildResult r = BuildHuffman(&s->lit, lengths, nlen);
    if (r == kBuildOversubscribed || (r == kBuildIncomplete && !(s->lit.count[1] == 1 && nlen - s->lit.count[0] == 1)))
        return Fail(s, "invalid literal/lengths set");
    r = BuildHuffman(&s->dist, lengths + nlen, ndist);
    if (r == kBuildOversubscribed ||
        (r == kBuildIncomplete && !(s->dist.count[1] == 1 && ndist - s->dist.count[0] == 1)))
        return Fail(s, "invalid distances set");
    return Z_OK;
}

// Copies a match of len bytes from dist bytes back.
inline int CopyMatch(Inflate64State *s, unsigned len, unsigned dist) {
    unsigned src = (s->wpos - dist) & (kWindowSize - 1);
    s->total_out += len;
    while (len > 0) {
        unsigned n = len;
        if (n > kWindowSize - s->wpos) n = kWindowSize - s->wpos;
        if (n > kWindowSize - src) n = kWindowSize - src;
        unsigned char *d = s->window + s->wpos;
        const unsigned char *p = s->window + src;
        if (dist >= n) {
            // Every byte read is older than every byte written (or the
            // same slot when dist is the whole window).
            memmove(d, p, n);
        } else if (dist == 1) {
            memset(d, *p, n);
        } else {
            for (unsigned i = 0; i < n; i++) d[i] = p[i];
        }
        s->wpos += n;
        src = (src + n) & (kWindowSize - 1);
        len -= n;
        if (s->wpos == kWindowSize) {
            if (int rc = Flush(s, kWindowSize)) return rc;
            s->wpos = 0;
        }
    }
    return Z_OK;
}

// Decodes a Huffman-coded block's symbols up to its end-of-block code.
int CodedBlock(Inflate64State *s) {
    const Huffman *lit = &s->lit;
    const Huffman *dist = &s->dist;
    for (;;) {
        int sym = Decode(s, lit);
        if (sym < 256) {
            if (sym == -2) return Truncated(s);
            if (sym < 0) return Fail(s, "invalid literal/length code");
            s->window[s->wpos++] = (unsigned char)sym;
            s->total_out++;
            if (s->wpos == kWindowSize) {
                if (int rc = Flush(s, kWindowSize)) return rc;
                s->wpos = 0;
            }
            continue;
        }
        if (sym == 256) return Z_OK;
        sym -= 257;
        if (sym >= 29) return Fail(s, "invalid literal/length code");
        unsigned len = kLenBase[sym], extra;
        if (!Bits(s, kLenExtra[sym], &extra)) return Truncated(s);
        len += extra;

        int dsym = Decode(s, dist);
        if (dsym == -2) return Truncated(s);
        if (dsym < 0) return Fail(s, "invalid distance code");
        unsigned d = kDistBase[dsym];
        if (!Bits(s, kDistExtra[dsym], &extra)) return Truncated(s);
        d += extra;
        if (d > s->total_out) return Fail(s, "invalid distance too far back");
        if (int rc = CopyMatch(s, len, d)) return rc;
    }
}

// Inflates blocks up to and including the final one.
int InflateBlocks(Inflate64State *s) {
    for (;;) {
        unsigned last, type;
        if (!Bits(s, 1, &last) || !Bits(s, 2, &type)) return Truncated(s);
        int rc;
        switch (type) {
        case 0:
            rc = StoredBlock(s);
            break;
        case 1:
            FixedCodes(s);
            rc = CodedBlock(s);
            break;
        case 2:
            rc = DynamicCodes(s);
            if (rc == Z_OK) rc = CodedBlock(s);
            break;
        default:
            return Fail(s, "invalid block type");
        }
        if (rc != Z_OK) return rc;
        if (last) return Flush(s, s->wpos);
    }
}

// Allocates through the stream's allocator when it has one.
void *Allocate(z_stream *strm, size_t size) {
    if (strm->zalloc && strm->zfree) return strm->zalloc(strm->opaque, 1, (uInt)size);
    return malloc(size);
}

}  // namespace

int inflateBack9Init_(z_stream *strm, unsigned char *window, const char *version, int stream_size) {
    if (version == Z_NULL || version[0] != ZLIB_VERSION[0] || stream_size != (int)sizeof(z_stream))
        return Z_VERSION_ERROR;
    if (strm == Z_NULL || window == Z_NULL) return Z_STREAM_ERROR;
    strm->msg = Z_NULL;
    void *mem = Allocate(strm, sizeof(Inflate64State));
    if (mem == nullptr) return Z_MEM_ERROR;
    Inflate64State *s = static_cast<Inflate64State *>(mem);
    memset(s, 0, sizeof *s);
    s->window = window;
    strm->state = reinterpret_cast<internal_state *>(s);
    return Z_OK;
}

int inflateBack9(z_stream *strm, in_func9 in, void *in_desc, out_func9 out, void *out_desc) {
    if (strm == Z_NULL || strm->state == Z_NULL || in == nullptr || out == nullptr) return Z_STREAM_ERROR;
    Inflate64State *s = reinterpret_cast<Inflate64State *>(strm->state);
    unsigned char *window = s->window;
    memset(s, 0, offsetof(Inflate64State, lit));
    s->window = window;
    s->in = in;
    s->in_desc = in_desc;
    s->out = out;
    s->out_desc = out_desc;
    // Input the caller placed in the stream is used before the callback.
    if (strm->next_in != Z_NULL && strm->avail_in > 0) {
        s->next = s->chunk = strm->next_in;
        s->avail = strm->avail_in;
    }
    strm->msg = Z_NULL;

    int rc = InflateBlocks(s);
    if (rc == Z_OK) rc = Z_STREAM_END;

    // The whole bytes left in the bit buffer were not used: give back the
    // ones that came from the current chunk.
    unsigned back = s->bitcnt >> 3;
    if (back > (unsigned)(s->next - s->chunk)) back = (unsigned)(s->next - s->chunk);
    s->next -= back;
    s->avail += back;
    s->total_in += s->next - s->chunk;
    strm->next_in = const_cast<unsigned char *>(s->next);
    strm->avail_in = s->avail;
    strm->total_in = (uLong)s->total_in;
    strm->total_out = (uLong)s->total_out;
    if (rc != Z_STREAM_END) strm->msg = const_cast<char *>(s->msg);
    return rc;
}

int inflateBack9End(z_stream *strm) {
    if (strm == Z_NULL || strm->state == Z_NULL) return Z_STREAM_ERROR;
    void *mem = strm->state;
    if (strm->zalloc && strm->zfree)
        strm->zfree(strm->opaque, mem);
    else
        free(mem);
    strm->state = Z_NULL;
    return Z_OK;
}
