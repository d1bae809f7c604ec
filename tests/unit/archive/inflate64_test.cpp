// Tests of the Deflate64 inflater: plain deflate streams, streams made by
// 7-Zip (run at test time and the committed fixture), hand-built streams
// that use the Deflate64 codes, malformed input and a stopping output
// callback.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "inflate64.h"
#include "testutil.h"

namespace {

// ---- running the inflater

// Input handed over in chunks, each in its own exact-size allocation so that
// a read past any chunk's end trips AddressSanitizer.
struct InSource {
    std::string data;
    size_t pos = 0;
    // Upper bound on one delivery. Inflate64 passes SIZE_MAX by default, which hands over the
    // whole stream in a single call.
    size_t chunk = 0;
    int calls = 0;
    // Old chunks stay allocated until the InSource dies, so pointers into an earlier delivery
    // remain valid and a test can compare next_in with the last chunk.
    std::vector<std::unique_ptr<unsigned char[]>> buffers;
    std::vector<size_t> sizes;
};

// Input callback: the next chunk, or 0 at the end.
unsigned InFeed(void *desc, unsigned char **buf) {
    auto *s = static_cast<InSource *>(desc);
    s->calls++;
    // Once pos reaches the end, n is 0. A zero-length buffer is still recorded then, so
    // buffers.back() and sizes.back() describe the most recent call, even one that delivered
    // nothing.
    size_t n = std::min(s->data.size() - s->pos, s->chunk);
    s->buffers.emplace_back(new unsigned char[n]);
    memcpy(s->buffers.back().get(), s->data.data() + s->pos, n);
    *buf = s->buffers.back().get();
    s->sizes.push_back(n);
    s->pos += n;
    return (unsigned)n;
}

// Output sink: keeps what it accepts, refuses (returns 1) past a limit.
struct OutSink {
    std::string data;
    // Highest total the sink accepts. The default of UINT64_MAX means that it refuses nothing in
    // practice.
    uint64_t limit = UINT64_MAX;
    // Accepted bytes are counted here rather than taken from data.size(), so the limit also works
    // when keep is false and data stays empty.
    uint64_t count = 0;
    bool keep = true;
    std::vector<unsigned> calls;
};

// Output callback for OutSink.
int OutTake(void *desc, unsigned char *buf, unsigned len) {
    auto *o = static_cast<OutSink *>(desc);
    // The length is recorded before the limit check, so a refused call is listed too. The stop
    // tests count on that when they compare the number of calls.
    o->calls.push_back(len);
    // A delivery is accepted whole or not at all, and reaching the limit exactly is still
    // accepted. With limit 131072, two windows of 65536 pass and the third delivery is refused
    // with none of its bytes kept.
    if (o->count + len > o->limit) return 1;
    o->count += len;
    if (o->keep) o->data.append(reinterpret_cast<char *>(buf), len);
    return 0;
}

// Everything a test wants to check after one run, copied out so that it outlives the z_stream, the
// window and the callback objects.
struct Result {
    int rc = 0;
    std::string out;
    std::string msg;
    // Input bytes that were delivered but not used when the inflater returned. Zero means the
    // stream was consumed to its last byte.
    unsigned avail_in = 0;
    std::vector<unsigned> calls;
    int in_calls = 0;
};

// Inflates a whole stream; chunk is the input callback's chunk size.
Result Inflate64(const std::string &stream, size_t chunk = SIZE_MAX, uint64_t limit = UINT64_MAX,
                 bool keep = true) {
    Result r;
    // Deflate64 distances go up to 65536, so the window has to hold 64 KiB. An exact-size heap
    // block lets AddressSanitizer catch an access past it.
    std::unique_ptr<unsigned char[]> window(new unsigned char[65536]);
    // Zeroing leaves next_in null and avail_in 0, so the first input has to come from InFeed.
    z_stream strm{};
    EXPECT_EQ(inflateBack9Init(&strm, window.get()), Z_OK);
    InSource in;
    in.data = stream;
    in.chunk = chunk;
    OutSink out;
    out.limit = limit;
    out.keep = keep;
    r.rc = inflateBack9(&strm, InFeed, &in, OutTake, &out);
    // A std::string must not be built from a null pointer, and msg is null after a clean run, so
    // that case becomes an empty string.
    r.msg = strm.msg ? strm.msg : "";
    r.avail_in = strm.avail_in;
    r.out = std::move(out.data);
    r.calls = out.calls;
    r.in_calls = in.calls;
    // This runs after failed inflations as well, so ending the stream is expected to succeed
    // whatever inflateBack9 returned.
    EXPECT_EQ(inflateBack9End(&strm), Z_OK);
    return r;
}

// Output reaches the callback in whole windows, then one remainder.
void ExpectWindowChunks(const std::vector<unsigned> &calls, size_t total) {
    size_t sum = 0;
    for (size_t i = 0; i < calls.size(); i++) {
        // The length of the last call is only checked for being nonzero here. The sum below then
        // fixes its exact value.
        if (i + 1 < calls.size()) {
            EXPECT_EQ(calls[i], 65536u) << "call " << i;
        }
        EXPECT_GT(calls[i], 0u);
        sum += calls[i];
    }
    EXPECT_EQ(sum, total);
    // Rounded-up division: 300000 bytes give (300000 + 65535) / 65536 = 5 calls, four full windows
    // and 37856 bytes. Empty output gives 0, so the callback must not be called at all.
    EXPECT_EQ(calls.size(), (total + 65535) / 65536);
}

uint32_t Crc(const std::string &data) {
    return (uint32_t)crc32(0, reinterpret_cast<const Bytef *>(data.data()), (uInt)data.size());
}

// ---- test data

std::string RandomBytes(size_t n, uint32_t seed) {
    // The sequence of mt19937 is fixed by the C++ standard, so a seed yields the same bytes on
    // every platform and a failure can be repeated.
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto &c : s) c = (char)(rng() & 0xFF);
    return s;
}

// Text of words drawn from a random vocabulary: many short matches, but no
// repeat as long as 258 bytes (where plain deflate and Deflate64 differ).
std::string WordText(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> vocab;
    for (int i = 0; i < 300; i++) {
        std::string w;
        // Word lengths run from 2 to 9 letters.
        int len = 2 + (int)(rng() % 8);
        for (int k = 0; k < len; k++) w += (char)('a' + rng() % 26);
        vocab.push_back(w);
    }
    std::string s;
    while (s.size() < n) {
        s += vocab[rng() % vocab.size()];
        unsigned p = rng() % 16;
        // Of the sixteen values, 0 ends a line, 1 adds a comma, 2 adds a number below 1000, and
        // the other thirteen give a plain space.
        s += p == 0 ? "\n" : p == 1 ? ", " : p == 2 ? std::to_string(rng() % 1000) + " " : " ";
    }
    // The loop may overshoot by part of a word or separator. Cutting here gives exactly n bytes,
    // which the tests rely on for sizes and window counts.
    s.resize(n);
    return s;
}

// Raw deflate (window bits -15) of the data by zlib.
std::string ZlibDeflate(const std::string &data, int level, int strategy) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy), Z_OK);
    // deflateBound gives the worst-case size, so the single Z_FINISH call below can complete
    // without a loop that grows the buffer.
    std::string out(deflateBound(&z, (uLong)data.size()) + 16, '\0');
    // zlib declares next_in without const by default, but deflate only reads through it, so
    // casting the const away does not alter data.
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = (uInt)data.size();
    z.next_out = reinterpret_cast<Bytef *>(&out[0]);
    z.avail_out = (uInt)out.size();
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // The buffer was sized for the worst case. Without this cut the stream would carry trailing
    // zero bytes, and checks that avail_in is 0 would fail.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// ---- hand-built streams

// Writes bits least significant first, as deflate packs them.
struct BitWriter {
    std::string out;
    // Bits collected for the next byte, with the first one written in bit 0. Between calls n is in
    // 0..7 and the bits of acc at n and above are zero.
    unsigned acc = 0;
    int n = 0;
    // Puts the low `bits` bits of v.
    void Put(uint32_t v, int bits) {
        // Example on an empty writer: Put(1, 1) then Put(3, 2) sets bits 0, 1 and 2, so acc is 7
        // and n is 3. A full byte moves to out at once.
        for (int i = 0; i < bits; i++) {
            acc |= ((v >> i) & 1u) << n;
            if (++n == 8) {
                out += (char)acc;
                acc = 0;
                n = 0;
            }
        }
    }
    // Puts a Huffman code, which goes top bit first.
    void Code(uint32_t code, int len) {
        // Sending one bit per Put reverses the order that Put alone would use. Code(6, 3) writes
        // 1, 1, 0, while Put(6, 3) would write 0, 1, 1.
        for (int i = len - 1; i >= 0; i--) Put((code >> i) & 1u, 1);
    }
    void Align() {
        // On a byte boundary nothing is written, so aligning twice does not add a zero byte.
        if (n > 0) Put(0, 8 - n);
    }
    std::string Done() {
        // Without the alignment the last one to seven bits would stay in acc and be missing from
        // the stream.
        Align();
        return out;
    }
};

// Shortest length for each length symbol, indexed by symbol minus 257. The last entry, symbol 285,
// starts again at 3, so the table ascends only up to index 27 and a search must not begin at index
// 28.
const unsigned kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
// Extra bits that follow each length symbol. The 16 bits of symbol 285 cover lengths 3 to 65538.
const int kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Shortest distance for each distance code, in ascending order throughout. Codes 30 and 31 are the
// Deflate64 additions: with 14 extra bits, code 31 covers 49153 to 49153 + 16383 = 65536.
const unsigned kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
const int kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// One literal or one match of a hand-built stream.
struct Op {
    int lit;  // -1 for a match
    // Both are 0 for a literal. For a match len must be at least 3 and dist at least 1, or the
    // table searches below run off the front.
    unsigned len, dist;
    bool use285;  // encode the length with code 285 even when another fits
};
Op Lit(int c) { return {c, 0, 0, false}; }
Op Match(unsigned len, unsigned dist, bool use285 = false) { return {-1, len, dist, use285}; }

// What the ops expand to, byte by byte.
std::string Expand(const std::vector<Op> &ops) {
    std::string s;
    for (const Op &op : ops) {
        if (op.lit >= 0) {
            s += (char)op.lit;
            continue;
        }
        // Copying one byte at a time lets a match read bytes it has just produced. After "ab", a
        // match of length 3 and distance 2 appends "aba". The distance must not exceed the output
        // so far.
        for (unsigned i = 0; i < op.len; i++) s += s[s.size() - op.dist];
    }
    return s;
}

// The length code (index from 257) and extra value of a match length.
std::pair<int, unsigned> LengthCode(unsigned len, bool use285) {
    // Lengths above 258 have no other code. The extra value counts from 3, so 258 through this
    // path carries 255 and the maximum 65538 carries 65535, which just fills 16 bits.
    if (use285 || len > 258) return {28, len - 3};
    // The search starts at symbol 284, leaving out the entry for 285. Length 258 stops at once
    // with base 227 and extra 31, the largest value five bits hold.
    int idx = 27;
    while (kLenBase[idx] > len) idx--;
    return {idx, len - kLenBase[idx]};
}

int DistCode(unsigned dist) {
    // Walks down to the last base not above dist. Distance 40000 stops at code 30, whose base is
    // 32769, and leaves 7231 for the extra bits.
    int idx = 31;
    while (kDistBase[idx] > dist) idx--;
    return idx;
}

// Writes a literal/length symbol of the fixed code.
void FixedSym(BitWriter &w, int sym) {
    // The four ranges give the code values of the fixed table. 'a' (97) becomes 0x91 in 8 bits,
    // end-of-block 256 becomes 0 in 7 bits, and 285 becomes 0xC5 in 8 bits. Symbols 286 and 287
    // can be written as well, which the malformed tests use.
    if (sym < 144)
        w.Code(0x30 + sym, 8);
    else if (sym < 256)
        w.Code(0x190 + sym - 144, 9);
    else if (sym < 280)
        w.Code(sym - 256, 7);
    else
        w.Code(0xC0 + sym - 280, 8);
}

// Writes one fixed-code block holding the ops.
void FixedBlock(BitWriter &w, bool final, const std::vector<Op> &ops) {
    w.Put(final, 1);
    // Block type 1 selects the fixed codes, so no code lengths follow and symbols start right
    // after these three header bits.
    w.Put(1, 2);
    for (const Op &op : ops) {
        if (op.lit >= 0) {
            FixedSym(w, op.lit);
            continue;
        }
        auto lc = LengthCode(op.len, op.use285);
        FixedSym(w, 257 + lc.first);
        // Extra bits are plain numbers, so they go through Put and not Code. For symbols without
        // extra bits the count is 0 and nothing is written.
        w.Put(lc.second, kLenExtra[lc.first]);
        int dc = DistCode(op.dist);
        // In a fixed block the distance code is simply its own number in five bits, still sent top
        // bit first.
        w.Code(dc, 5);
        w.Put(op.dist - kDistBase[dc], kDistExtra[dc]);
    }
    // End-of-block closes the block but does not align the output, so the next block may start in
    // the middle of a byte.
    FixedSym(w, 256);
}

// Writes one stored block.
void StoredBlock(BitWriter &w, bool final, const std::string &data) {
    // The length field has 16 bits, so a longer text would have its size cut off and would need
    // several blocks.
    EXPECT_LE(data.size(), 65535u);
    w.Put(final, 1);
    w.Put(0, 2);
    // The length field of a stored block starts on a byte boundary. The bits skipped depend on
    // where the previous block ended.
    w.Align();
    w.Put((uint32_t)data.size(), 16);
    // The complement guards the length: size 5 is followed by 0xFFFA. The mask keeps the 16 bits
    // that belong in the field.
    w.Put(~(uint32_t)data.size() & 0xFFFF, 16);
    for (char c : data) w.Put((unsigned char)c, 8);
}

// Canonical code values for a set of code lengths.
std::vector<uint32_t> Canon(const std::vector<int> &lengths) {
    // Indexed directly by code length, so the lengths passed in must lie in 0..15.
    int count[16] = {0};
    for (int l : lengths) count[l]++;
    // Length 0 means that the symbol is unused. Counting such symbols would shift the first code
    // of each length.
    count[0] = 0;
    uint32_t next[16] = {0}, code = 0;
    // Finds the first code of each length. For SmallLitLens, three codes of length 2 start at 0,
    // and length 3 starts at (0 + 3) << 1 = 6. That gives 'a' 00, 'b' 01, end-of-block 10, 257 110
    // and 285 111.
    for (int b = 1; b < 16; b++) {
        code = (code + count[b - 1]) << 1;
        next[b] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    // Codes of one length are handed out in symbol order. Unused symbols keep the value 0, which
    // is harmless because they are written with length 0.
    for (size_t i = 0; i < lengths.size(); i++)
        if (lengths[i]) codes[i] = next[lengths[i]]++;
    return codes;
}

// The order in which a dynamic header sends the lengths of the code length code. DynamicHeader
// uses it to look up clens, which is indexed by symbol.
const int kLensOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// One code length code symbol with its extra bits.
struct LenItem {
    // Symbols 0 to 15 are a code length themselves, 16 repeats the previous length, and 17 and 18
    // are runs of zeros.
    int sym;
    unsigned extra;
    int bits;
};

// Writes a dynamic block header: counts, code length code lengths (all 19)
// and the items.
void DynamicHeader(BitWriter &w, bool final, int nlen, int ndist, const std::vector<int> &clens,
                   const std::vector<LenItem> &items) {
    w.Put(final, 1);
    w.Put(2, 2);
    // Five bits hold counts 257 to 288, so a count above the permitted 286 can be written on
    // purpose.
    w.Put(nlen - 257, 5);
    w.Put(ndist - 1, 5);
    // Sending all 19 lengths sets this field to its maximum of 15 and avoids trimming trailing
    // zeros.
    w.Put(19 - 4, 4);
    // Three bits per length, so the entries of clens must not exceed 7.
    for (int i = 0; i < 19; i++) w.Put(clens[kLensOrder[i]], 3);
    auto codes = Canon(clens);
    // The items are written as given and are not checked against nlen + ndist. Malformed cases use
    // that to send none at all or more than announced.
    for (const LenItem &it : items) {
        w.Code(codes[it.sym], clens[it.sym]);
        w.Put(it.extra, it.bits);
    }
}

// A complete code length code over 0..15, 17 and 18 (no 16).
const std::vector<int> kClens = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 0, 5, 5};

// Code length items for a list of lengths: zero runs with 17/18, the rest
// one by one.
std::vector<LenItem> LengthItems(const std::vector<int> &lens) {
    std::vector<LenItem> items;
    // No increment in the loop header, because an item may cover a whole run and each branch
    // advances i by what it consumed.
    for (size_t i = 0; i < lens.size();) {
        size_t run = 0;
        while (i + run < lens.size() && lens[i + run] == 0 && run < 138) run++;
        // Symbol 18 covers 11 to 138 zeros in 7 extra bits and symbol 17 covers 3 to 10 in 3. The
        // 157 zeros between 'b' and 256 in SmallLitLens become a run of 138 (extra 127) and one of
        // 19 (extra 8).
        if (run >= 11) {
            items.push_back({18, (unsigned)run - 11, 7});
            i += run;
        } else if (run >= 3) {
            items.push_back({17, (unsigned)run - 3, 3});
            i += run;
        } else {
            // Taken for a nonzero length and for one or two zeros, which are too few for a run
            // symbol.
            items.push_back({lens[i], 0, 0});
            i++;
        }
    }
    return items;
}

// A dynamic block with the given code lengths and body ops (matches use
// distance codes directly from the ops' distances).
void DynamicBlock(BitWriter &w, bool final, const std::vector<int> &litlens, const std::vector<int> &distlens,
                  const std::vector<Op> &ops) {
    std::vector<int> all = litlens;
    // The header sends both sets as one list, so a zero run may cross from the literal/length
    // codes into the distance codes.
    all.insert(all.end(), distlens.begin(), distlens.end());
    DynamicHeader(w, final, (int)litlens.size(), (int)distlens.size(), kClens, LengthItems(all));
    // Deriving the codes from the same lengths as the header keeps the body in step with the
    // tables the inflater will build.
    auto lc = Canon(litlens), dcodes = Canon(distlens);
    for (const Op &op : ops) {
        if (op.lit >= 0) {
            w.Code(lc[op.lit], litlens[op.lit]);
            continue;
        }
        auto l = LengthCode(op.len, op.use285);
        // The symbol needs a nonzero length in litlens. With length 0 Code writes no bits and the
        // reader would lose its place.
        w.Code(lc[257 + l.first], litlens[257 + l.first]);
        w.Put(l.second, kLenExtra[l.first]);
        int dc = DistCode(op.dist);
        // distlens must have an entry for the code. A set of two codes, as in SmallLitLens tests,
        // allows only distances 1 and 2.
        w.Code(dcodes[dc], distlens[dc]);
        w.Put(op.dist - kDistBase[dc], kDistExtra[dc]);
    }
    // litlens needs at least 257 entries for this lookup. If entry 256 is 0 nothing is written,
    // which the missing end-of-block case depends on.
    w.Code(lc[256], litlens[256]);
}

// Literal ops for a text.
std::vector<Op> Lits(const std::string &s) {
    std::vector<Op> ops;
    // Going through unsigned char keeps bytes from 0x80 up positive. A negative value in lit would
    // be taken for a match.
    for (char c : s) ops.push_back(Lit((unsigned char)c));
    return ops;
}

std::vector<Op> Concat(std::vector<Op> a, const std::vector<Op> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<int> Concat2(std::vector<int> a, const std::vector<int> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A small dynamic code: 'a', 'b', end-of-block, lengths 257 and 285, and
// distance codes 0 and 1.
std::vector<int> SmallLitLens() {
    // 286 entries reach symbol 285. The lengths fill the code space exactly: three codes of length
    // 2 take 3/4 and two of length 3 take the remaining 1/4.
    std::vector<int> l(286, 0);
    l['a'] = 2;
    l['b'] = 2;
    l[256] = 2;
    l[257] = 3;
    l[285] = 3;
    return l;
}

// ---- zip reading (for the archives 7-Zip makes)

uint32_t Le(const std::string &z, size_t at, int bytes) {
    uint32_t v = 0;
    // Little-endian, for one to four bytes. The cast to unsigned char stops a byte of 0x80 or more
    // from spreading sign bits over the higher bytes. The caller must make sure that at + bytes
    // lies within z.
    for (int i = 0; i < bytes; i++) v |= (uint32_t)(unsigned char)z[at + i] << (8 * i);
    return v;
}

struct ZipEntry {
    std::string name;
    unsigned method;
    uint32_t crc, csize, usize;
    std::string data;  // the stored bytes
};

// The entries of a zip archive without a comment, from its central directory.
std::vector<ZipEntry> ReadZip(const std::string &z) {
    std::vector<ZipEntry> entries;
    // The end record is 22 bytes when no comment follows, so it must be the very end of the file.
    // That avoids searching backwards for its signature.
    if (z.size() < 22 || Le(z, z.size() - 22, 4) != 0x06054B50) {
        ADD_FAILURE() << "no end record";
        return entries;
    }
    size_t eocd = z.size() - 22;
    unsigned count = Le(z, eocd + 10, 2);
    // Offset of the first central record. The loop then steps from record to record.
    size_t p = Le(z, eocd + 16, 4);
    for (unsigned i = 0; i < count; i++) {
        // 46 is the fixed part of a central record. Checking it first keeps the field reads below
        // inside the string.
        if (p + 46 > z.size() || Le(z, p, 4) != 0x02014B50) {
            ADD_FAILURE() << "bad central record";
            break;
        }
        ZipEntry e;
        e.method = Le(z, p + 10, 2);
        e.crc = Le(z, p + 16, 4);
        e.csize = Le(z, p + 20, 4);
        e.usize = Le(z, p + 24, 4);
        unsigned nlen = Le(z, p + 28, 2), xlen = Le(z, p + 30, 2), clen = Le(z, p + 32, 2);
        size_t local = Le(z, p + 42, 4);
        e.name = z.substr(p + 46, nlen);
        if (local + 30 > z.size() || Le(z, local, 4) != 0x04034B50) {
            // A bad record fails the test but does not end the program. The entries read so far
            // are returned, and the caller's own checks go on from there.
            ADD_FAILURE() << "bad local header of " << e.name;
            break;
        }
        // Name and extra lengths are read again from the local header, because its extra field may
        // differ in length from the central one. Using xlen here could miss the start of the data.
        size_t data = local + 30 + Le(z, local + 26, 2) + Le(z, local + 28, 2);
        e.data = z.substr(data, e.csize);
        entries.push_back(e);
        // The next record follows the fixed part and the three variable fields of this one.
        p += 46 + nlen + xlen + clen;
    }
    return entries;
}

// The path of a 7-Zip program on PATH, or empty.
std::string Find7z() {
    const char *path = getenv("PATH");
    if (!path) return "";
    // The outer loop is over names, so 7z in a late directory wins over 7zz in an early one.
    for (const char *name : {"7z", "7zz", "7za"}) {
        std::string dirs = path;
        size_t start = 0;
        // Using <= lets the piece after the last colon be examined. When no colon is left, end is
        // the string's size, and start = end + 1 then finishes the loop.
        while (start <= dirs.size()) {
            size_t end = dirs.find(':', start);
            if (end == std::string::npos) end = dirs.size();
            std::string cand = dirs.substr(start, end - start) + "/" + name;
            // An empty PATH element has end equal to start and is skipped, since it would
            // otherwise be tried as a path from the root directory.
            if (end > start && access(cand.c_str(), X_OK) == 0) return cand;
            start = end + 1;
        }
    }
    return "";
}

// The committed Deflate64 fixture, found next to this source file.
std::string FixturePath() {
    std::string here = __FILE__;
    // __FILE__ holds the path as it was given to the compiler. Without this directory in it, the
    // fallback is a path relative to the current working directory.
    size_t at = here.rfind("tests/unit/archive/");
    if (at == std::string::npos) return "tests/fixtures/archive/deflate64.zip";
    return here.substr(0, at) + "tests/fixtures/archive/deflate64.zip";
}

// ---- plain deflate streams

TEST(Inflate64Deflate, ZlibStreamsInflateIdentically) {
    struct Case {
        const char *name;
        int level, strategy;
    };
    const Case cases[] = {
        {"level 0 (stored blocks)", 0, Z_DEFAULT_STRATEGY},
        {"level 1", 1, Z_DEFAULT_STRATEGY},
        {"level 9", 9, Z_DEFAULT_STRATEGY},
        {"fixed codes", 9, Z_FIXED},
        {"huffman only", 9, Z_HUFFMAN_ONLY},
    };
    // The inputs cover no output at all, a single byte, output of several windows, data that
    // hardly compresses, and a mix of both kinds.
    const std::string inputs[] = {
        "",
        "a",
        WordText(300000, 1),
        RandomBytes(100000, 2),
        WordText(40000, 3) + RandomBytes(30000, 4) + WordText(80000, 5),
    };
    for (const Case &c : cases) {
        for (const std::string &data : inputs) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(data.size()) + " bytes");
            std::string stream = ZlibDeflate(data, c.level, c.strategy);
            Result r = Inflate64(stream);
            ASSERT_EQ(r.rc, Z_STREAM_END) << r.msg;
            // Comparing inside EXPECT_TRUE keeps a failure from printing hundreds of kilobytes of
            // data.
            EXPECT_TRUE(r.out == data);
            EXPECT_EQ(r.avail_in, 0u);
            ExpectWindowChunks(r.calls, data.size());
        }
    }
}

TEST(Inflate64Deflate, InputInAnyChunkSizeGivesTheSameOutput) {
    std::string data = WordText(150000, 7) + RandomBytes(5000, 8);
    for (int level : {0, 9}) {
        std::string stream = ZlibDeflate(data, level, Z_DEFAULT_STRATEGY);
        // Chunk sizes of a few bytes split headers, codes and extra bits across callback calls,
        // while 4096 also lets long stretches be decoded from one chunk.
        for (size_t chunk : {1, 3, 7, 8, 9, 4096}) {
            SCOPED_TRACE("level " + std::to_string(level) + ", chunk " + std::to_string(chunk));
            Result r = Inflate64(stream, chunk);
            ASSERT_EQ(r.rc, Z_STREAM_END) << r.msg;
            EXPECT_TRUE(r.out == data);
        }
    }
}

TEST(Inflate64Deflate, InputAfterTheStreamIsLeftUnread) {
    std::string data = WordText(5000, 9);
    std::string stream = ZlibDeflate(data, 9, Z_DEFAULT_STRATEGY);
    Result r = Inflate64(stream + "TAIL");
    ASSERT_EQ(r.rc, Z_STREAM_END) << r.msg;
    EXPECT_TRUE(r.out == data);
    // The four bytes of "TAIL" were delivered in the same chunk as the stream, so they must all be
    // given back.
    EXPECT_EQ(r.avail_in, 4u);

    // With input in chunks, what is given back lies in the last chunk and
    // is the start of what follows the stream there. The second stream ends
    // in a two-bit end-of-block code, so whole bytes from an earlier chunk
    // can still be in the bit buffer at the end.
    BitWriter w;
    // Writes "ab" and a match of length 8 at distance 2, which makes the ten characters
    // "ababababab" expected below.
    DynamicBlock(w, true, SmallLitLens(), {1, 1}, {Lit('a'), Lit('b'), Match(8, 2, true)});
    const std::pair<std::string, std::string> streams[] = {{stream, data}, {w.Done(), "ababababab"}};
    for (size_t chunk = 1; chunk <= 20; chunk++) {
        for (const auto &sd : streams) {
            const std::string &str = sd.first, &want = sd.second;
            SCOPED_TRACE("chunk " + std::to_string(chunk) + ", " + std::to_string(str.size()) + " bytes");
            std::unique_ptr<unsigned char[]> window(new unsigned char[65536]);
            z_stream strm{};
            ASSERT_EQ(inflateBack9Init(&strm, window.get()), Z_OK);
            InSource in;
            in.data = str + "TAIL";
            in.chunk = chunk;
            OutSink out;
            ASSERT_EQ(inflateBack9(&strm, InFeed, &in, OutTake, &out), Z_STREAM_END);
            EXPECT_TRUE(out.data == want);
            // InFeed appends a buffer for every call, so the last one is the chunk the inflater
            // was reading when it stopped.
            const unsigned char *last = in.buffers.back().get();
            size_t last_size = in.sizes.back();
            if (strm.avail_in > 0) {
                ASSERT_GE(strm.next_in, last);
                // Unused input must run up to the end of the last chunk. A pointer into an earlier
                // chunk, or a wrong count, would break this equality.
                ASSERT_EQ(strm.next_in + strm.avail_in, last + last_size);
            }
            std::string given(reinterpret_cast<char *>(strm.next_in), strm.avail_in);
            // Joins what was given back with what was never fetched. For a correct inflater that
            // can only be text following the stream.
            std::string rest = given + in.data.substr(in.pos);
            EXPECT_LE(rest.size(), 4u);
            // The rest may be shorter than four bytes when bytes read ahead came from an earlier
            // chunk and cannot be given back. With two bytes left it must be "IL", the end of the
            // tail and not some other part.
            EXPECT_EQ(rest, std::string("TAIL").substr(4 - rest.size()));
            EXPECT_EQ(inflateBack9End(&strm), Z_OK);
        }
    }

    // Input placed in the stream itself is used before the callback, and
    // next_in is left at the first unused byte.
    std::string buf = stream + "XY";
    std::unique_ptr<unsigned char[]> window(new unsigned char[65536]);
    z_stream strm{};
    ASSERT_EQ(inflateBack9Init(&strm, window.get()), Z_OK);
    strm.next_in = reinterpret_cast<Bytef *>(&buf[0]);
    strm.avail_in = (uInt)buf.size();
    InSource in;  // holds nothing: 0 at the first call
    in.chunk = 1;
    OutSink out;
    ASSERT_EQ(inflateBack9(&strm, InFeed, &in, OutTake, &out), Z_STREAM_END);
    EXPECT_TRUE(out.data == data);
    EXPECT_EQ(strm.avail_in, 2u);
    // next_in must point into buf itself, just past the stream, which shows that the input was not
    // replaced by a callback buffer.
    EXPECT_EQ(strm.next_in, reinterpret_cast<Bytef *>(&buf[0]) + stream.size());
    EXPECT_EQ(strm.total_out, data.size());
    EXPECT_EQ(strm.total_in, stream.size());
    EXPECT_EQ(inflateBack9End(&strm), Z_OK);
}

// ---- hand-built Deflate64 streams

struct BuiltCase {
    const char *name;
    // Returns the stream and stores the text it must inflate to in *expected.
    std::function<std::string(std::string *expected)> build;
};

const std::vector<BuiltCase> &BuiltCases() {
    // The static list is built once, on first use. The streams themselves are only made when a
    // test calls build.
    static const std::vector<BuiltCase> cases = {
        {"empty fixed block",
         [](std::string *expected) {
             BitWriter w;
             FixedBlock(w, true, {});
             *expected = "";
             return w.Done();
         }},
        {"empty stored block",
         [](std::string *expected) {
             BitWriter w;
             StoredBlock(w, true, "");
             *expected = "";
             return w.Done();
         }},
        {"longest match through length code 285",
         [](std::string *expected) {
             // The output is 1 + 65538 + 1 + 65538 = 131078 bytes, so both matches run across the
             // end of a window and 6 bytes remain for the last callback.
             std::vector<Op> ops = {Lit('a'), Match(65538, 1), Lit('b'), Match(65538, 2)};
             BitWriter w;
             FixedBlock(w, true, ops);
             *expected = Expand(ops);
             return w.Done();
         }},
        {"length code 285 with no extra value is 3, not 258",
         [](std::string *expected) {
             // Plain deflate reads symbol 285 as length 258 with no extra bits. Reading it that
             // way here would give a far longer output and misplace the bits that follow.
             std::vector<Op> ops = Concat(Lits("xyz"), {Match(3, 3, true), Lit('!')});
             BitWriter w;
             FixedBlock(w, true, ops);
             *expected = "xyzxyz!";
             return w.Done();
         }},
        {"length 258 through code 284 and through code 285",
         [](std::string *expected) {
             // Length 258 is sent once as symbol 284 with extra 31 and once as 285 with extra 255.
             // Length 259 is the first that only 285 can express.
             std::vector<Op> ops = Concat(Lits("ab"), {Match(258, 2), Match(258, 2, true), Match(259, 1)});
             BitWriter w;
             FixedBlock(w, true, ops);
             *expected = Expand(ops);
             return w.Done();
         }},
        {"distance code 30",
         [](std::string *expected) {
             // The first match reaches back to the very first byte written. 32769 and 49152 are
             // the smallest and largest distances of code 30, with extra values 0 and 16383.
             std::vector<Op> ops =
                 Concat(Lits(RandomBytes(40000, 11)), {Match(40000, 40000), Match(500, 32769), Match(7, 49152)});
             BitWriter w;
             FixedBlock(w, true, ops);
             *expected = Expand(ops);
             return w.Done();
         }},
        {"distance code 31 up to the whole window",
         [](std::string *expected) {
             // 70000 literals wrap the window before the first match, so distance 65536 refers to
             // the oldest byte still held. The match of 65538 at that distance is longer than the
             // distance, so its last two bytes repeat its own start.
             std::vector<Op> ops = Concat(Lits(RandomBytes(70000, 12)),
                                          {Match(1000, 65536), Match(300, 49153), Match(65538, 65536),
                                           Match(65538, 60001), Lit('z'), Match(100, 65535)});
             BitWriter w;
             FixedBlock(w, true, ops);
             *expected = Expand(ops);
             return w.Done();
         }},
        {"stored data referenced from a fixed block",
         [](std::string *expected) {
             std::string raw = RandomBytes(60000, 13);
             // Distance 60000 reaches the first stored byte although two empty blocks lie in
             // between, so history has to survive block changes. The match also crosses the end of
             // the window.
             std::vector<Op> ops = {Match(60000, 60000), Lit('q'), Match(5, 1)};
             BitWriter w;
             StoredBlock(w, false, raw);
             StoredBlock(w, false, "");
             FixedBlock(w, false, {});
             FixedBlock(w, true, ops);
             std::vector<Op> all = Concat(Lits(raw), ops);
             *expected = Expand(all);
             return w.Done();
         }},
        {"dynamic block with lengths and distances",
         [](std::string *expected) {
             // Length 1003 through symbol 285 carries the extra value 1000. The distances are 1
             // and 2, the only ones the two distance codes can express.
             std::vector<Op> ops = {Lit('a'), Lit('b'), Match(3, 1), Match(1003, 2, true), Lit('a'), Match(3, 2)};
             BitWriter w;
             DynamicBlock(w, false, SmallLitLens(), {1, 1}, ops);
             // The second block sends its own header, so the tables must be built again after a
             // block that was not the last.
             DynamicBlock(w, true, SmallLitLens(), {1, 1}, {Lit('b')});
             *expected = Expand(Concat(ops, {Lit('b')}));
             return w.Done();
         }},
        {"dynamic block with a single one-bit distance code",
         [](std::string *expected) {
             // One code of length 1 leaves half the code space unused. That is accepted for a
             // distance set, unlike the incomplete set of two 2-bit codes in the malformed cases.
             std::vector<Op> ops = {Lit('a'), Match(3, 1), Lit('b')};
             BitWriter w;
             DynamicBlock(w, true, SmallLitLens(), {1}, ops);
             *expected = "aaaab";
             return w.Done();
         }},
        {"dynamic block with no distance codes",
         [](std::string *expected) {
             BitWriter w;
             // The header cannot announce fewer than one distance code, so a block without matches
             // sends a single length of 0.
             DynamicBlock(w, true, SmallLitLens(), {0}, Lits("abba"));
             *expected = "abba";
             return w.Done();
         }},
        {"dynamic block holding only end-of-block, a single one-bit code",
         [](std::string *expected) {
             std::vector<int> lens(257, 0);
             // The only symbol has length 1, so the whole body is one 0 bit. Such an incomplete
             // literal/length code is accepted because it is a single one-bit code.
             lens[256] = 1;
             BitWriter w;
             DynamicBlock(w, true, lens, {0}, {});
             *expected = "";
             return w.Done();
         }},
    };
    return cases;
}

TEST(Inflate64Built, HandBuiltStreamsInflate) {
    for (const BuiltCase &c : BuiltCases()) {
        std::string expected;
        std::string stream = c.build(&expected);
        // The casts give the list a single element type, without which the range-for would not
        // compile. One byte at a time makes the inflater ask for more input in every state it
        // passes through.
        for (size_t chunk : {SIZE_MAX, (size_t)1, (size_t)5}) {
            SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
            Result r = Inflate64(stream, chunk);
            ASSERT_EQ(r.rc, Z_STREAM_END) << r.msg;
            EXPECT_EQ(r.out.size(), expected.size());
            EXPECT_TRUE(r.out == expected);
            EXPECT_EQ(r.avail_in, 0u);
            ExpectWindowChunks(r.calls, expected.size());
        }
    }
}

// ---- malformed streams

struct BadCase {
    const char *name;
    std::function<std::string()> build;
    // The return code separates bad data, Z_DATA_ERROR, from input that ends too early,
    // Z_BUF_ERROR. The message then tells which check fired.
    int rc;
    const char *msg;
};

TEST(Inflate64Malformed, EachFaultIsReported) {
    const BadCase cases[] = {
        {"no input", [] { return std::string(); }, Z_BUF_ERROR, "unexpected end of input"},
        {"block type 3",
         [] {
             BitWriter w;
             w.Put(1, 1);
             w.Put(3, 2);
             return w.Done();
         },
         Z_DATA_ERROR, "invalid block type"},
        {"block type 3 after a good block",
         [] {
             BitWriter w;
             FixedBlock(w, false, Lits("ok"));
             w.Put(1, 1);
             w.Put(3, 2);
             return w.Done();
         },
         Z_DATA_ERROR, "invalid block type"},
        {"stored length and its complement disagree",
         [] {
             BitWriter w;
             w.Put(1, 1);
             w.Put(0, 2);
             w.Align();
             // Length 5 needs the complement 0xFFFA, so sending 5 twice must be refused before any
             // of "hello" is output.
             w.Put(5, 16);
             w.Put(5, 16);
             return w.Done() + "hello";
         },
         Z_DATA_ERROR, "invalid stored block lengths"},
        {"stored block shorter than its length",
         [] {
             BitWriter w;
             StoredBlock(w, true, "hello");
             std::string s = w.Done();
             s.pop_back();
             return s;
         },
         Z_BUF_ERROR, "unexpected end of input"},
        {"287 literal/length codes",
         [] {
             BitWriter w;
             // 287 is one more than the 286 symbols allowed. No items are needed, as the counts
             // are expected to be refused first.
             DynamicHeader(w, true, 287, 1, kClens, {});
             return w.Done();
         },
         Z_DATA_ERROR, "too many length or distance symbols"},
        {"over-subscribed code length code",
         [] {
             std::vector<int> cl(19, 0);
             // Three codes of length 1 would need 3/2 of the code space.
             cl[0] = cl[1] = cl[2] = 1;
             BitWriter w;
             DynamicHeader(w, true, 257, 1, cl, {});
             return w.Done();
         },
         Z_DATA_ERROR, "invalid code lengths set"},
        {"incomplete code length code",
         [] {
             std::vector<int> cl(19, 0);
             // Three codes of length 2 use only 3/4 of the code space, leaving a bit pattern
             // without meaning.
             cl[0] = cl[1] = cl[2] = 2;
             BitWriter w;
             DynamicHeader(w, true, 257, 1, cl, {});
             return w.Done();
         },
         Z_DATA_ERROR, "invalid code lengths set"},
        {"empty code length code",
         [] {
             BitWriter w;
             DynamicHeader(w, true, 257, 1, std::vector<int>(19, 0), {});
             return w.Done();
         },
         Z_DATA_ERROR, "invalid code lengths set"},
        {"repeat of the previous length with none",
         [] {
             std::vector<int> cl(19, 0);
             // Two one-bit codes make a complete set, so the header passes and the fault lies in
             // the first item: symbol 16 with nothing before it to repeat.
             cl[16] = cl[0] = 1;
             BitWriter w;
             DynamicHeader(w, true, 257, 1, cl, {{16, 0, 2}});
             return w.Done();
         },
         Z_DATA_ERROR, "invalid bit length repeat"},
        {"zero run past the last length",
         [] {
             BitWriter w;
             // Each item stands for 127 + 11 = 138 zeros. Together they make 276, beyond the
             // announced 257 + 1 = 258 lengths.
             DynamicHeader(w, true, 257, 1, kClens, {{18, 127, 7}, {18, 127, 7}});
             return w.Done();
         },
         Z_DATA_ERROR, "invalid bit length repeat"},
        {"no end-of-block code",
         [] {
             std::vector<int> lens(257, 0);
             // 'a' and 'b' form a complete code, so the missing symbol 256 is the only fault.
             lens['a'] = lens['b'] = 1;
             BitWriter w;
             DynamicBlock(w, true, lens, {1, 1}, {});
             return w.Done();
         },
         Z_DATA_ERROR, "invalid code -- missing end-of-block"},
        {"over-subscribed literal/length code",
         [] {
             std::vector<int> lens(257, 0);
             lens['a'] = lens['b'] = lens[256] = 1;
             BitWriter w;
             DynamicHeader(w, true, 257, 1, kClens, LengthItems(Concat2(lens, {1})));
             return w.Done();
         },
         Z_DATA_ERROR, "invalid literal/lengths set"},
        {"incomplete literal/length code",
         [] {
             std::vector<int> lens(257, 0);
             // Two codes of length 2 fill half of the code space. Only a single one-bit code may
             // leave space unused.
             lens['a'] = lens[256] = 2;
             BitWriter w;
             DynamicHeader(w, true, 257, 1, kClens, LengthItems(Concat2(lens, {1})));
             return w.Done();
         },
         Z_DATA_ERROR, "invalid literal/lengths set"},
        {"incomplete distance code",
         [] {
             BitWriter w;
             // The literal/length part is complete, which makes the distance lengths the first
             // thing that can be refused.
             DynamicHeader(w, true, 286, 2, kClens, LengthItems(Concat2(SmallLitLens(), {2, 2})));
             return w.Done();
         },
         Z_DATA_ERROR, "invalid distances set"},
        {"over-subscribed distance code",
         [] {
             BitWriter w;
             DynamicHeader(w, true, 286, 3, kClens, LengthItems(Concat2(SmallLitLens(), {1, 1, 1})));
             return w.Done();
         },
         Z_DATA_ERROR, "invalid distances set"},
        {"unused bit pattern of a single-code distance set",
         [] {
             BitWriter w;
             DynamicHeader(w, true, 286, 1, kClens, LengthItems(Concat2(SmallLitLens(), {1})));
             auto lc = Canon(SmallLitLens());
             // Writes 'a' and then symbol 257, a match of length 3 without extra bits, so the next
             // bit is read as the distance code. The only code in the set is 0.
             w.Code(lc['a'], 2);
             w.Code(lc[257], 3);
             w.Put(1, 1);  // the distance code that does not exist
             return w.Done();
         },
         Z_DATA_ERROR, "invalid distance code"},
        {"fixed code 286",
         [] {
             BitWriter w;
             w.Put(1, 1);
             w.Put(1, 2);
             // The fixed table has code values for 286 and 287, here 0xC6, but neither stands for
             // a length.
             FixedSym(w, 286);
             return w.Done();
         },
         Z_DATA_ERROR, "invalid literal/length code"},
        {"fixed code 287",
         [] {
             BitWriter w;
             FixedBlock(w, false, Lits("abc"));
             w.Put(1, 1);
             w.Put(1, 2);
             FixedSym(w, 287);
             return w.Done();
         },
         Z_DATA_ERROR, "invalid literal/length code"},
        {"match before any output",
         [] {
             BitWriter w;
             FixedBlock(w, true, {Match(3, 1)});
             return w.Done();
         },
         Z_DATA_ERROR, "invalid distance too far back"},
        {"distance one beyond the output so far",
         [] {
             BitWriter w;
             // The first match brings the output to six bytes, so distance 7 points one byte
             // before the start.
             FixedBlock(w, true, Concat(Lits("abc"), {Match(3, 3), Match(3, 7)}));
             return w.Done();
         },
         Z_DATA_ERROR, "invalid distance too far back"},
        {"distance code 31 after less than 49153 bytes",
         [] {
             BitWriter w;
             // Exactly 49152 bytes come first, while the smallest distance of code 31 is 49153, so
             // the match misses by one byte.
             StoredBlock(w, false, RandomBytes(49152, 14));
             FixedBlock(w, true, {Match(3, 49153)});
             return w.Done();
         },
         Z_DATA_ERROR, "invalid distance too far back"},
        {"no final block",
         [] {
             BitWriter w;
             FixedBlock(w, false, Lits("abc"));
             return w.Done();
         },
         Z_BUF_ERROR, "unexpected end of input"},
    };
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string stream = c.build();
        // Bytewise delivery must report the same fault as one large chunk, so the result may not
        // depend on where the input is split.
        for (size_t chunk : {SIZE_MAX, (size_t)1}) {
            Result r = Inflate64(stream, chunk);
            EXPECT_EQ(r.rc, c.rc);
            EXPECT_EQ(r.msg, c.msg);
        }
    }
}

// Every prefix of a stream is an error reporting the missing input.
void ExpectEveryTruncationFails(const std::string &stream) {
    for (size_t k = 0; k < stream.size(); k++) {
        // The output is counted but not kept, because only the return code and the message matter
        // here.
        Result r = Inflate64(stream.substr(0, k), SIZE_MAX, UINT64_MAX, false);
        // An assertion stops at the first bad prefix, so one defect does not produce thousands of
        // failures.
        ASSERT_EQ(r.rc, Z_BUF_ERROR) << "prefix of " << k << " of " << stream.size() << " bytes: " << r.msg;
        ASSERT_EQ(r.msg, "unexpected end of input");
    }
}

TEST(Inflate64Malformed, TruncatedAtEveryByte) {
    {
        SCOPED_TRACE("dynamic blocks from zlib");
        ExpectEveryTruncationFails(ZlibDeflate(WordText(3000, 21), 9, Z_DEFAULT_STRATEGY));
    }
    {
        SCOPED_TRACE("stored, fixed and dynamic blocks");
        BitWriter w;
        StoredBlock(w, false, RandomBytes(100, 22));
        // After 100 stored bytes, the match of 60000 and 'k' there are 60101 bytes of output,
        // enough for distance 33000 and so for distance code 30.
        FixedBlock(w, false, {Match(60000, 100, true), Lit('k'), Match(30, 33000)});
        DynamicBlock(w, true, SmallLitLens(), {1, 1}, {Lit('a'), Match(3, 1), Match(65538, 2)});
        ExpectEveryTruncationFails(w.Done());
    }
    {
        SCOPED_TRACE("7-Zip's runs.txt");
        std::string zip = ketltest::ReadFile(FixturePath());
        ASSERT_FALSE(zip.empty());
        for (const ZipEntry &e : ReadZip(zip))
            if (e.name == "runs.txt") ExpectEveryTruncationFails(e.data);
    }
}

// Any outcome is fine for garbage except a crash, a hang or a silent error.
void ExpectSoundOutcome(const std::string &stream) {
    // The cap of 64 MiB bounds the work if damaged input expands enormously. The sink then
    // refuses, which shows up as Z_BUF_ERROR and passes the check below.
    Result r = Inflate64(stream, SIZE_MAX, uint64_t(1) << 26, false);
    ASSERT_TRUE(r.rc == Z_STREAM_END || r.rc == Z_DATA_ERROR || r.rc == Z_BUF_ERROR) << r.rc;
    if (r.rc != Z_STREAM_END) {
        ASSERT_FALSE(r.msg.empty());
    }
}

// In the forced first byte the low three bits are 5: bit 0 marks the final block and the two bits
// above it hold 2, the dynamic type. The other five bits stay random and become the literal/length
// count.
TEST(Inflate64Malformed, RandomBytes) {
    std::mt19937 rng(31);
    for (int i = 0; i < 3000; i++) {
        std::string s = RandomBytes(rng() % 400, rng());
        // Half of them begin like a dynamic block, to get past the block type.
        if (i % 2 && !s.empty()) s[0] = (char)((s[0] & ~7) | 5);
        ExpectSoundOutcome(s);
    }
}

TEST(Inflate64Malformed, FlippedBits) {
    std::string good = ZlibDeflate(WordText(1500, 41), 9, Z_DEFAULT_STRATEGY);
    BitWriter w;
    // The first match brings the output to 1008 bytes, so distance 1001 is valid before any bit is
    // flipped. The stream covers symbol 285 and its 16 extra bits.
    FixedBlock(w, true, Concat(Lits("abcdefgh"), {Match(1000, 8), Match(70, 1001, true)}));
    std::string fixed = w.Done();
    for (const std::string &stream : {good, fixed}) {
        // Every bit of both streams is flipped in turn, always on a fresh copy, so each run
        // differs from the good stream in one bit only.
        for (size_t bit = 0; bit < stream.size() * 8; bit++) {
            std::string s = stream;
            s[bit / 8] ^= (char)(1 << (bit % 8));
            ExpectSoundOutcome(s);
        }
    }
}

// ---- the output callback

TEST(Inflate64Output, CallbackAskingToStopEndsTheInflation) {
    // 200000 bytes make three full windows, 196608 bytes, and a remainder of 3392. The limits and
    // call counts below follow from that.
    std::string data = WordText(200000, 51);
    std::string stream = ZlibDeflate(data, 9, Z_DEFAULT_STRATEGY);
    struct Case {
        uint64_t limit;
        size_t calls;
    };
    // Refused on the first window, on the third, and on the final remainder.
    for (Case c : {Case{0, 1}, Case{131072, 3}, Case{196608, 4}}) {
        SCOPED_TRACE(c.limit);
        Result r = Inflate64(stream, SIZE_MAX, c.limit);
        EXPECT_EQ(r.rc, Z_BUF_ERROR);
        EXPECT_EQ(r.msg, "output callback stopped");
        // The refused delivery counts as a call, and no further call may follow it.
        EXPECT_EQ(r.calls.size(), c.calls);
        EXPECT_TRUE(r.out == data.substr(0, c.limit));
    }
    // A stored block and a match filling the window also stop.
    BitWriter w;
    // The window first fills 5536 bytes into the second stored block, so limit 0 stops there. With
    // limit 65536 that window is accepted, and the match, which brings the total from 70000 to
    // 135538, fills the second one at 131072.
    StoredBlock(w, false, RandomBytes(60000, 52));
    StoredBlock(w, false, RandomBytes(10000, 53));
    FixedBlock(w, true, {Match(65538, 65536)});
    std::string built = w.Done();
    for (uint64_t limit : {0, 65536}) {
        Result r = Inflate64(built, SIZE_MAX, limit);
        EXPECT_EQ(r.rc, Z_BUF_ERROR);
        EXPECT_EQ(r.msg, "output callback stopped");
    }
}

// ---- set-up and tear-down

TEST(Inflate64Setup, InitAndEndCheckTheirArguments) {
    unsigned char window[65536];
    z_stream strm{};
    EXPECT_EQ(inflateBack9Init_(&strm, window, "0.9", (int)sizeof(z_stream)), Z_VERSION_ERROR);
    // A structure size that differs from the library's own must be refused, just like a foreign
    // version string.
    EXPECT_EQ(inflateBack9Init_(&strm, window, ZLIB_VERSION, (int)sizeof(z_stream) - 1), Z_VERSION_ERROR);
    EXPECT_EQ(inflateBack9Init(&strm, nullptr), Z_STREAM_ERROR);
    EXPECT_EQ(inflateBack9Init(nullptr, window), Z_STREAM_ERROR);
    // No set-up has succeeded up to here, so the stream has no state to free or to inflate with.
    EXPECT_EQ(inflateBack9End(&strm), Z_STREAM_ERROR);
    // The null descriptors would crash InFeed or OutTake if either were called, so the refusal has
    // to come before any callback.
    EXPECT_EQ(inflateBack9(&strm, InFeed, nullptr, OutTake, nullptr), Z_STREAM_ERROR);

    // One set-up serves several streams in turn.
    ASSERT_EQ(inflateBack9Init(&strm, window), Z_OK);
    // The first text is longer than the window and the second is very short, so leftovers from the
    // first run would show in the second.
    for (const std::string &data : {WordText(70000, 61), std::string("second")}) {
        InSource in;
        in.data = ZlibDeflate(data, 6, Z_DEFAULT_STRATEGY);
        in.chunk = SIZE_MAX;
        OutSink out;
        // The last run left next_in pointing into a chunk that was freed together with its
        // InSource. Clearing both fields makes the inflater start with the callback again.
        strm.next_in = Z_NULL;
        strm.avail_in = 0;
        ASSERT_EQ(inflateBack9(&strm, InFeed, &in, OutTake, &out), Z_STREAM_END);
        EXPECT_TRUE(out.data == data);
        EXPECT_EQ(strm.msg, nullptr);
    }
    EXPECT_EQ(inflateBack9End(&strm), Z_OK);
    EXPECT_EQ(strm.state, nullptr);
}

// ---- streams made by 7-Zip

TEST(Inflate64SevenZip, CommittedFixture) {
    std::string zip = ketltest::ReadFile(FixturePath());
    ASSERT_FALSE(zip.empty()) << FixturePath();
    struct Expect {
        const char *name;
        // Size and checksum are fixed here rather than taken from the archive, so a replaced or
        // damaged fixture is noticed as well.
        uint32_t size, crc;
    };
    const Expect expects[] = {
        {"runs.txt", 76301, 0xE36D0C11},
        {"far.txt", 100000, 0x0FE5D5B6},
        {"text.txt", 163893, 0x4A8C58DF},
    };
    std::vector<ZipEntry> entries = ReadZip(zip);
    for (const Expect &x : expects) {
        SCOPED_TRACE(x.name);
        const ZipEntry *e = nullptr;
        for (const ZipEntry &z : entries)
            if (z.name == x.name) e = &z;
        ASSERT_NE(e, nullptr);
        // Method 9 is Deflate64 in the zip format. With any other method the data would not
        // exercise the inflater as intended.
        EXPECT_EQ(e->method, 9u);
        EXPECT_EQ(e->usize, x.size);
        EXPECT_EQ(e->crc, x.crc);
        for (size_t chunk : {SIZE_MAX, (size_t)1}) {
            Result r = Inflate64(e->data, chunk);
            ASSERT_EQ(r.rc, Z_STREAM_END) << r.msg;
            EXPECT_EQ(r.out.size(), x.size);
            EXPECT_EQ(Crc(r.out), x.crc);
            EXPECT_EQ(r.avail_in, 0u);
        }
    }
}

TEST(Inflate64SevenZip, ArchivesMadeNow) {
    std::string sevenzip = Find7z();
    if (sevenzip.empty()) GTEST_SKIP() << "7-Zip (7z, 7zz or 7za) is not installed";

    // Runs longer than 258 bytes; blocks repeated 40 KiB and 60000 bytes
    // back; an empty file; a few MB of mixed text and binary.
    std::string runs = std::string(300000, 'a') + std::string(70000, 'b') + "cd" + std::string(1000, 'e');
    std::string r40 = RandomBytes(40 * 1024, 71), r60 = RandomBytes(60000, 72);
    // The repeats lie 40960 and 60000 bytes back, beyond the 32768 that plain deflate can reach,
    // so the packer has to use distance codes 30 and 31 to exploit them.
    std::string far = r40 + r40 + r40 + r60 + r60;
    std::string mixed;
    // The loop ends on size, not on i. Every pass adds well over 100000 bytes, so fewer than 30
    // passes are made.
    for (int i = 0; mixed.size() < 3000000; i++) {
        mixed += WordText(100000 + i * 1000, 80 + i);
        mixed += RandomBytes(2000, 200 + i);
        // substr returns a copy, so appending part of the string to itself is sound even when the
        // string reallocates.
        mixed += mixed.substr(mixed.size() / 3, 5000);
        mixed += std::string(500 + i * 300, (char)('A' + i % 26));
    }
    struct File {
        const char *name;
        const std::string *data;
    };
    const std::string empty;
    const File files[] = {{"runs.bin", &runs}, {"far.bin", &far}, {"empty.txt", &empty}, {"mixed.txt", &mixed}};

    for (const char *level : {"-mx=1", "-mx=5", "-mx=9"}) {
        SCOPED_TRACE(level);
        // A new directory for each level means that the "a" command creates x.zip instead of
        // updating the archive of the level before.
        ketltest::TempDir dir;
        std::vector<std::string> argv = {sevenzip, "a", "-tzip", "-mm=Deflate64", level, "x.zip"};
        for (const File &f : files) {
            dir.write(f.name, *f.data);
            argv.push_back(f.name);
        }
        ketltest::RunResult run = ketltest::Run(argv, dir.path());
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        std::vector<ZipEntry> entries = ReadZip(dir.read("x.zip"));
        // One entry per input file. The lookup below goes by name because the order in the archive
        // is up to 7-Zip.
        ASSERT_EQ(entries.size(), 4u);
        for (const File &f : files) {
            SCOPED_TRACE(f.name);
            const ZipEntry *e = nullptr;
            for (const ZipEntry &z : entries)
                if (z.name == f.name) e = &z;
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->usize, f.data->size());
            if (f.data->empty()) {
                // 7-Zip stores an empty file rather than deflating it.
                EXPECT_EQ(e->csize, 0u);
                // With no packed bytes there is nothing to inflate, and the method check below
                // would not apply.
                continue;
            }
            ASSERT_EQ(e->method, 9u);
            Result r = Inflate64(e->data);
            ASSERT_EQ(r.rc, Z_STREAM_END) << r.msg;
            EXPECT_EQ(r.out.size(), f.data->size());
            EXPECT_TRUE(r.out == *f.data);
            // The checksum comes from 7-Zip itself, so it confirms the output independently of the
            // comparison with the source data.
            EXPECT_EQ(Crc(r.out), e->crc);
            EXPECT_EQ(r.avail_in, 0u);
        }
    }
}

}  // namespace
