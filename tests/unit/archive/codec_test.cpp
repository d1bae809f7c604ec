// The archive entry codec and the pak and zip walker over archives built in
// memory, whole and damaged.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ketlhost.h"
#include "archive.h"
#include "archivebuild.h"
#include "ground.h"
#include "testutil.h"

namespace {

using namespace ketltest;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Expected fatal messages are this text followed by the message itself.
const char *const kBanner = "\n************ ERROR ************\n";

// Installs the command-line host before handing out the global pointer. Tests that pass
// ketlprogfuncs directly depend on this having run, which is why the fixtures call it in SetUp.
KETL_host *Host() {
    ketltest::UseCommandLineHost();
    return ketlprogfuncs;
}

// windowbits picks the wrapper: 15 expects a zlib header and checksum, -15 a bare deflate stream.
// The output has one byte to spare, so a stream that yields more than size bytes comes back too
// long or as the failure text, and the caller's comparison fails either way.
std::string Inflate(const std::string &in, size_t size, int windowbits) {
    z_stream s;
    memset(&s, 0, sizeof(s));
    inflateInit2(&s, windowbits);
    std::string out(size + 1, '\0');
    s.next_in = (Bytef *)in.data();
    s.avail_in = (uInt)in.size();
    s.next_out = (Bytef *)&out[0];
    s.avail_out = (uInt)out.size();
    int r = inflate(&s, Z_FINISH);
    out.resize(s.total_out);
    inflateEnd(&s);
    return r == Z_STREAM_END ? out : "<inflate failed>";
}

// The seed is fixed, so each run gets the same bytes and a shorter result is a prefix of a longer
// one. The byte is taken from bits 16 to 23, since the low bits of such a generator repeat after
// short periods.
std::string Pseudorandom(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (char &c : s) {
        x = x * 1103515245u + 12345u;
        c = (char)(x >> 16);
    }
    return s;
}

// ---- QC_encode and QC_encodecrc

class CodecEncode : public ::testing::Test {
protected:
    void SetUp() override { Host(); }
    // Encodes into a file through an output slot; returns the file's bytes.
    std::string Encode(const std::string &data, int method, int *written) {
        // Each call reuses the same file name, which works because the bytes are returned as a
        // copy. The slot is closed before the file is read, so that nothing still held by the slot
        // is missing from the result.
        std::string path = dir.file("out.bin");
        int h = SafeOpenWrite(path.c_str(), -1);
        *written = QC_encode(ketlprogfuncs, (int)data.size(), method, data.data(), h);
        SafeClose(h);
        return ReadFile(path);
    }
    // googletest makes a new fixture object per test, so each test starts with an empty folder.
    TempDir dir;
};

// The output is checked twice, by zlib itself and by QC_decode. Checking with QC_decode alone
// would let a matching mistake in the encoder and the decoder cancel out.
TEST_F(CodecEncode, MethodsRoundTripThroughZlibAndTheDecoder) {
    struct Case {
        const char *label;
        std::string data;
    } cases[] = {
        {"empty", ""},
        {"text", std::string(3000, 'q') + "hello, world"},
        {"incompressible, several output buffers", Pseudorandom(100000)},
    };
    for (const Case &c : cases) {
        // 0 stores the bytes as they are, 2 makes a zlib stream and 8 a bare deflate stream.
        for (int method : {0, 2, 8}) {
            SCOPED_TRACE(std::string(c.label) + " method " + std::to_string(method));
            int written = -1;
            std::string out = Encode(c.data, method, &written);
            EXPECT_EQ((size_t)written, out.size());
            // Stored data is no deflate stream, so the checks below don't apply to it; decoding
            // method 0 is covered by CodecDecode.
            if (method == 0) {
                EXPECT_EQ(out, c.data);
                continue;
            }
            if (method == 2) {
                // An assertion and not an expectation, because the next two lines index these
                // bytes.
                ASSERT_GE(out.size(), 2u);
                EXPECT_EQ((unsigned char)out[0], 0x78);  // zlib header, level 9
                EXPECT_EQ((unsigned char)out[1], 0xDA);
            }
            EXPECT_EQ(Inflate(out, c.data.size(), method == 2 ? 15 : -15), c.data);
            // The extra byte keeps the buffer non-null for the empty case; otherwise the pointer
            // comparison could pass on a null result.
            std::vector<char> back(c.data.size() + 1);
            EXPECT_EQ(QC_decode(ketlprogfuncs, (int)out.size(), (int)c.data.size(), method, out.data(), back.data()),
                      back.data());
            EXPECT_EQ(std::string(back.data(), c.data.size()), c.data);
        }
    }
}

// A zlib stream made with zlib's defaults at level 9.
std::string ZlibDefaultLevel9(const std::string &in) {
    z_stream s;
    memset(&s, 0, sizeof(s));
    deflateInit(&s, 9);
    // A single deflate call with Z_FINISH ends the stream when the output has at least
    // deflateBound bytes, so no loop is needed.
    std::string out(deflateBound(&s, in.size()) + 16, '\0');
    s.next_in = (Bytef *)in.data();
    s.avail_in = (uInt)in.size();
    s.next_out = (Bytef *)&out[0];
    s.avail_out = (uInt)out.size();
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// RawDeflate is the reference for method 8 and ZlibDefaultLevel9 for method 2. The assertion first
// shows that the two settings give different bytes for this data; if they agreed, the method 2
// check couldn't tell which setting the encoder used.
TEST_F(CodecEncode, RawDeflateUsesMemoryLevelNineZlibStreamsTheDefaults) {
    std::string data = std::string(5000, 'a') + Pseudorandom(20000) + std::string(5000, 'b');
    // The data is long enough for the memory level to change the blocks.
    // (Compared as booleans: a failure would print 30 KB of bytes.)
    ASSERT_TRUE(ZlibDefaultLevel9(data) != RawDeflate(data, 15));
    int written = 0;
    EXPECT_TRUE(Encode(data, 8, &written) == RawDeflate(data));
    EXPECT_TRUE(Encode(data, 2, &written) == ZlibDefaultLevel9(data));
}

TEST_F(CodecEncode, UnknownMethodIsFatal) {
    // Method 9 can be decoded but not encoded. The slot stays open across the exception, so the
    // test closes it itself.
    int h = SafeOpenWrite(dir.file("x").c_str(), -1);
    CaptureStderr();
    EXPECT_THROW(QC_encode(ketlprogfuncs, 3, 9, "abc", h), KETL_CompileAbort);
    EXPECT_EQ(GetCapturedStderr(), std::string(kBanner) + "Wierd method\n");
    SafeClose(h);
}

TEST(CodecCrc, StandardCrc32FromZero) {
    // 0xCBF43926 is the published check value of CRC-32 for these nine digits. The next line shows
    // that the length decides and not the text: zero bytes of "123" give 0.
    EXPECT_EQ(QC_encodecrc(9, "123456789"), 0xCBF43926u);
    EXPECT_EQ(QC_encodecrc(0, "123"), 0u);
    EXPECT_EQ(QC_encodecrc(1, "a"), 0xE8B7BE43u);
}

// ---- QC_decode

class CodecDecode : public ::testing::Test {
protected:
    void SetUp() override { Host(); }
    // Decodes into an exactly sized buffer; "<null>" when it yields nothing.
    std::string Decode(const std::string &stored, int size, int method, std::string *err = nullptr) {
        std::unique_ptr<unsigned char[]> in(new unsigned char[stored.size() + 1]);
        memcpy(in.get(), stored.data(), stored.size());
        std::unique_ptr<char[]> out(new char[size > 0 ? size : 1]);
        // The capture is ended after the try block, so it ends on both paths; googletest allows
        // one capture of a stream at a time, and one left open would break the next call.
        CaptureStderr();
        char *r = nullptr;
        bool threw = false;
        try {
            r = QC_decode(ketlprogfuncs, (int)stored.size(), size, method, in.get(), out.get());
        } catch (KETL_CompileAbort &) {
            threw = true;
        }
        std::string e = GetCapturedStderr();
        if (err) *err = e;
        // Has to come before the null test, since r is still null after an exception and a fatal
        // error would otherwise read as "<null>".
        if (threw) return "<fatal>";
        if (!r) return "<null>";
        EXPECT_EQ(r, out.get());
        return std::string(r, size);
    }
};

// A Deflate64 stream made of one final stored block.
std::string Deflate64Stored(const std::string &data) {
    // The first byte sets the final-block bit with block type 0, then come the length and its
    // complement. The 29-byte text of the test below gives 01 1D 00 E2 FF and then the text. The
    // length has 16 bits, so data must stay under 64 KiB.
    std::string s(1, '\x01');
    App16(s, (uint32_t)data.size());
    App16(s, (uint32_t)~data.size() & 0xFFFF);
    return s + data;
}

// Two kinds of failure are told apart. Methods 0, 1, 2, 8 and unknown ones end in a fatal error
// with the banner, while Deflate64 (9) returns null and prints a plain message.
TEST_F(CodecDecode, Methods) {
    std::string text = "hello hello hello, deflate me";
    std::string scrambled;
    // Scrambling is an exclusive or of each byte with one constant, so the test can make its input
    // without the encoder.
    for (char c : text) scrambled += (char)(c ^ QC_SCRAMBLE_BYTE);
    // RawDeflate output serves as Deflate64 input too, because the formats differ just in long
    // matches and distant ones, which this short text lacks. In the Deflate64 size errors the
    // expected figures are the bytes left over: 3 unread of 37 with "xyz" appended, and 5 unfilled
    // of 34 when the size is 5 too large.
    struct Case {
        const char *label;
        std::string stored;
        int size, method;
        std::string want, err;
    } cases[] = {
        {"stored", text, (int)text.size(), 0, text, ""},
        {"stored empty", "", 0, 0, "", ""},
        {"scrambled", scrambled, (int)text.size(), 1, text, ""},
        {"stored size mismatch", text, 3, 0, "<fatal>", std::string(kBanner) + "lengths do not match\n"},
        {"scrambled size mismatch", text, 40, 1, "<fatal>", std::string(kBanner) + "lengths do not match\n"},
        {"zlib", RawDeflate(text, 15), (int)text.size(), 2, text, ""},
        {"raw deflate", RawDeflate(text), (int)text.size(), 8, text, ""},
        {"deflate empty", RawDeflate(""), 0, 8, "", ""},
        {"raw data as zlib", RawDeflate(text), (int)text.size(), 2, "<fatal>",
         std::string(kBanner) + "Failed block decompression\n\n"},
        {"corrupt deflate", "\xff\xff\xff\xff garbage", 10, 8, "<fatal>",
         std::string(kBanner) + "Failed block decompression\n\n"},
        {"truncated deflate", RawDeflate(text).substr(0, 6), (int)text.size(), 8, "<fatal>",
         std::string(kBanner) + "Failed block decompression\n\n"},
        {"deflate longer than the size", RawDeflate(text), 5, 8, "<fatal>",
         std::string(kBanner) + "Failed block decompression\n\n"},
        {"deflate shorter than the size", RawDeflate(text), (int)text.size() + 7, 8, "<fatal>",
         std::string(kBanner) + "Failed block decompression\n\n"},
        {"deflate64 stored block", Deflate64Stored(text), (int)text.size(), 9, text, ""},
        {"deflate64 fixed codes", RawDeflate(text), (int)text.size(), 9, text, ""},
        {"deflate64 garbage", "\xff\xff\xff\xff\xff\xff", 10, 9, "<null>", "Decompression error\n"},
        {"deflate64 truncated", Deflate64Stored(text).substr(0, 10), (int)text.size(), 9, "<null>",
         "Decompression error\n"},
        {"deflate64 output too large for the size", Deflate64Stored(text), 4, 9, "<null>", "Decompression error\n"},
        {"deflate64 trailing input", Deflate64Stored(text) + "xyz", (int)text.size(), 9, "<null>",
         "Decompression size error\nread 3 of " + std::to_string(Deflate64Stored(text).size() + 3) +
             " bytes\nwrote 0 of " + std::to_string(text.size()) + " bytes\n"},
        {"deflate64 short output", Deflate64Stored(text), (int)text.size() + 5, 9, "<null>",
         "Decompression size error\nread 0 of " + std::to_string(Deflate64Stored(text).size()) +
             " bytes\nwrote 5 of " + std::to_string(text.size() + 5) + " bytes\n"},
        {"unknown method", text, (int)text.size(), 12, "<fatal>",
         std::string(kBanner) + "Bad file encryption routine\n\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::string err;
        EXPECT_EQ(Decode(c.stored, c.size, c.method, &err), c.want);
        // Compared for successful cases as well, where nothing may be printed.
        EXPECT_EQ(err, c.err);
    }
}

TEST_F(CodecDecode, ScrambleIsItsOwnInverse) {
    std::string data = Pseudorandom(300);
    std::string once = Decode(data, (int)data.size(), 1);
    // Without this a decoder that copied its input unchanged would pass the line below.
    EXPECT_NE(once, data);
    EXPECT_EQ(Decode(once, (int)once.size(), 1), data);
}

TEST(CodecHelpers, ReadRawIntAtAnyAddress) {
    const unsigned char bytes[] = {0xAA, 0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF};
    // Starts at an odd offset, so the read can't count on alignment. The low byte comes first, and
    // the next line shows that the result is signed.
    EXPECT_EQ(QC_ReadRawInt(bytes + 1), 0x12345678);
    EXPECT_EQ(QC_ReadRawInt(bytes + 5), -1);
}

TEST(CodecHelpers, OnlyStoredAndScrambledDecodeWithoutADecompressor) {
    // The range takes in negative values and the compressed methods 2, 8, 9 and 12, for which the
    // answer must be no. The number streamed at the end names the method that failed.
    for (int m = -2; m < 14; m++) EXPECT_EQ(QC_decodeMethodSupported(m), m == 0 || m == 1) << m;
}

TEST(CodecHelpers, Deflate64CallbacksHandOverAllInputAndStopWhenFull) {
    unsigned char in[5] = {1, 2, 3, 4, 5}, out[4] = {0};
    // Filled by position: input, output, input bytes left, output bytes left.
    QC_Deflate64State st = {in, out, sizeof(in), sizeof(out)};
    unsigned char *got = nullptr;
    // The first call passes on the whole input as a pointer into the caller's buffer, not a copy,
    // and the second call's 0 marks the end of the input.
    EXPECT_EQ(QC_Deflate64_Grab(&st, &got), 5u);
    EXPECT_EQ(got, in);
    EXPECT_EQ(st.inleft, 0u);
    EXPECT_EQ(QC_Deflate64_Grab(&st, &got), 0u);
    unsigned char chunk[3] = {7, 8, 9};
    // Returning 0 means go on. Three of the four bytes are used here, the two-byte chunk is then
    // refused with 1, and the last single byte still fits, which leaves 7 8 9 9.
    EXPECT_EQ(QC_Deflate64_Spew(&st, chunk, 3), 0);
    EXPECT_EQ(st.outleft, 1u);
    EXPECT_EQ(QC_Deflate64_Spew(&st, chunk, 2), 1);  // doesn't fit: stop, nothing copied
    EXPECT_EQ(st.outleft, 1u);
    EXPECT_EQ(QC_Deflate64_Spew(&st, chunk + 2, 1), 0);
    EXPECT_EQ(std::string((char *)out, 4), std::string("\x07\x08\x09\x09", 4));
}

// ---- the walker

struct Seen {
    // One call of the walker's callback. The data pointer is kept as an offset from the start of
    // the archive, so that it can be written down as an expected value and outlives the buffer.
    std::string name;
    long dataofs;  // -1 for null data
    size_t csize;
    int method;
    size_t size;
    unsigned crc;
    int hascrc;
    bool operator==(const Seen &o) const {
        return name == o.name && dataofs == o.dataofs && csize == o.csize && method == o.method &&
               size == o.size && crc == o.crc && hascrc == o.hascrc;
    }
};
// Lets googletest print entries readably when two lists differ.
std::ostream &operator<<(std::ostream &os, const Seen &s) {
    return os << "{" << s.name << " @" << s.dataofs << " c" << s.csize << " m" << s.method << " s" << s.size
              << " crc" << s.crc << "/" << s.hascrc << "}";
}

// Globals, because the callback gets no argument through which a test could pass its own state.
// Walk resets both before each run.
std::vector<Seen> g_seen;
const unsigned char *g_base;

// The checksum isn't an argument but is read from the walker's globals, so it has to be copied
// during the call: by the end of the walk ketl_entryhascrc is back to 0, as Walk checks.
void Record(const char *name, const void *data, size_t csize, int method, size_t size) {
    g_seen.push_back({name, data ? (long)((const unsigned char *)data - g_base) : -1, csize, method, size,
                      ketl_entrycrc, ketl_entryhascrc});
}

// Walks a copy of the bytes in an exactly sized buffer (so any read past the
// end is caught); the walker's count and its standard output.
int Walk(const std::string &bytes, std::string *out) {
    std::unique_ptr<unsigned char[]> buf(new unsigned char[bytes.size() ? bytes.size() : 1]);
    memcpy(buf.get(), bytes.data(), bytes.size());
    // Must be set before the walk starts, since Record subtracts it from each data pointer. The
    // buffer is freed on return, after which g_seen still holds usable offsets.
    g_base = buf.get();
    g_seen.clear();
    CaptureStdout();
    int n = QC_EnumerateFilesFromBlob(buf.get(), bytes.size(), Record);
    *out = GetCapturedStdout();
    // A flag left set would make the last entry's checksum look valid after the walk.
    EXPECT_EQ(ketl_entryhascrc, 0);
    return n;
}

// An entry that is listed but can't be read is still reported and counted, with null data, method
// -1 and zeros for the rest.
Seen Unreadable(const std::string &name) { return {name, -1, 0, -1, 0, 0, 0}; }

const std::string kText = "hello hello hello";
const std::string kBig = std::string(2000, 'z') + "tail";

// The base of most zip cases: one stored entry and one deflated. size and crc describe the plain
// data, while stored holds the compressed bytes.
std::vector<ZipMember> TwoMembers() {
    ZipMember b;
    b.name = "dir/b.bin";
    b.stored = RawDeflate(kBig);
    b.size = (uint32_t)kBig.size();
    b.crc = Crc32(kBig);
    b.method = 8;
    return {StoredMember("a.txt", kText), b};
}

// The entries of TwoMembers as the walker reports them.
std::vector<Seen> TwoSeen(const ZipImage &z) {
    // The data follows the 30-byte fixed header and the name, 5 characters for the first entry and
    // 9 for the second. Cases whose local headers carry a zip64 field add its 20 bytes themselves.
    return {{"a.txt", (long)(z.local[0] + 30 + 5), kText.size(), 0, kText.size(), Crc32(kText), 1},
            {"dir/b.bin", (long)(z.local[1] + 30 + 9), RawDeflate(kBig).size(), 8, kBig.size(), Crc32(kBig), 1}};
}

// One function makes the bytes and the expectation together, since the data offsets are known only
// once the archive is built. A build that leaves the list alone expects no entries.
struct WalkCase {
    const char *label;
    std::function<std::string(std::vector<Seen> *)> build;  // bytes; fills the expected entries
    std::string out;
};

TEST(CodecWalker, Cases) {
    // Patches use the fixed zip offsets. End record: 6 directory disk, 8 entries on this disk, 12
    // directory size, 16 directory offset. Central record: 20 stored size, 24 size, 28 name
    // length, 42 local header offset. Local header: 6 flags, 18 stored size, 22 size, 26 name
    // length, 28 extra length.
    const WalkCase cases[] = {
        {"21 bytes are too short", [](std::vector<Seen> *) { return std::string(21, 'P'); }, ""},
        {"pak",
         [](std::vector<Seen> *want) {
             *want = {{"maps/e1m1.bsp", 12, 3, 0, 3, 0, 0}, {"progs.dat", 15, 5, 0, 5, 0, 0}};
             // Data begins after the 12-byte header, so "abc" is at 12 and "xyz12" at 15. A pak
             // keeps no checksums, hence the zeros at the end of each expected entry.
             return BuildPak({{"maps/e1m1.bsp", "abc"}, {"progs.dat", "xyz12"}});
         },
         ""},
        {"pak with an empty directory",
         [](std::vector<Seen> *) {
             std::string s = BuildPak({});
             // The zeros lengthen the file past the 21 bytes that the first case shows to be too
             // short, so that the empty directory is what gets tested.
             return s + std::string(20, '\0');
         },
         ""},
        {"pak entries outside the data",
         [](std::vector<Seen> *want) {
             std::string s = BuildPak({{"a", "abc"}, {"b", "xyz12"}, {"c", "q"}});
             // The directory is the last thing in the file: three records of 64 bytes, with the
             // offset at 56 and the length at 60 in each.
             size_t dir = s.size() - 3 * 64;
             Put32(s, dir + 64 + 56, 1000);                      // offset past the end
             // The entry's data starts at 20, so a 32-bit sum of offset and length would wrap to 4
             // and seem to fit.
             Put32(s, dir + 128 + 60, 0xFFFFFFF0u);              // length past the end
             *want = {{"a", 12, 3, 0, 3, 0, 0}, Unreadable("b"), Unreadable("c")};
             return s;
         },
         ""},
        {"pak directory outside the data",
         [](std::vector<Seen> *) {
             std::string s = BuildPak({{"a", "abc"}});
             // Byte 4 of the pak header holds the directory's offset.
             Put32(s, 4, 0xFFFFFF00u);
             return s;
         },
         "Pak directory out of range\n"},
        {"pak directory cut short",
         [](std::vector<Seen> *) {
             std::string s = BuildPak({{"a", "abc"}, {"b", "def"}});
             // The first record is still whole, yet nothing is reported: a directory that doesn't
             // fit is refused as a unit.
             return s.substr(0, s.size() - 10);
         },
         "Pak directory out of range\n"},
        {"pak name of 56 characters without NUL",
         [](std::vector<Seen> *want) {
             // The name field has 56 bytes and this name fills it without a closing zero, so the
             // walker has to stop at the field's end.
             std::string name(60, 'n');
             *want = {{std::string(56, 'n'), 12, 1, 0, 1, 0, 0}};
             return BuildPak({{name, "x"}});
         },
         ""},
        {"zip",
         [](std::vector<Seen> *want) {
             ZipImage z = BuildZip(TwoMembers());
             *want = TwoSeen(z);
             return z.bytes;
         },
         ""},
        {"zip with a 10-byte comment",
         [](std::vector<Seen> *want) {
             ZipOptions o;
             // A comment moves the end record away from the last 22 bytes, so the walker has to
             // search for it.
             o.comment = "0123456789";
             ZipImage z = BuildZip(TwoMembers(), o);
             *want = TwoSeen(z);
             return z.bytes;
         },
         ""},
        {"zip with a stray byte after its comment",
         [](std::vector<Seen> *) {
             ZipOptions o;
             o.comment = "0123456789";
             // The end record states 10 comment bytes but 11 follow, and the archive is refused
             // instead of read with a byte unexplained.
             o.trailing = "!";
             return BuildZip(TwoMembers(), o).bytes;
         },
         "Unsupported zip"},
        {"no end record", [](std::vector<Seen> *) { return std::string(100, 'x'); }, "No zip EOCD"},
        {"zip cut before its end record",
         [](std::vector<Seen> *) {
             ZipImage z = BuildZip(TwoMembers());
             // Keeps three of the four signature bytes, so the search must not accept a partial
             // match at the end.
             return z.bytes.substr(0, z.eocd + 3);
         },
         "No zip EOCD"},
        {"only an empty end record",
         [](std::vector<Seen> *) { return BuildZip({}).bytes; },
         "Zip CentralDir not found: PK..\n"},
        {"disk number",
         [](std::vector<Seen> *) {
             ZipImage z = BuildZip(TwoMembers());
             Put16(z.bytes, z.eocd + 6, 1);
             return z.bytes;
         },
         "Unsupported zip"},
        {"entry counts differ",
         [](std::vector<Seen> *) {
             ZipImage z = BuildZip(TwoMembers());
             // One entry on this disk against two in total would mean an archive split over
             // several disks.
             Put16(z.bytes, z.eocd + 8, 1);
             return z.bytes;
         },
         "Unsupported zip"},
        {"zip appended to other data",
         [](std::vector<Seen> *want) {
             ZipOptions o;
             // Expected offsets count from the start of the whole file, prefix included, and the
             // walker announces the 100 bytes it found in front.
             o.prefix = std::string(100, '\x01');
             ZipImage z = BuildZip(TwoMembers(), o);
             *want = TwoSeen(z);
             return z.bytes;
         },
         "Zip offset is 100\n"},
        {"directory offset past the data, nothing in front",
         [](std::vector<Seen> *) {
             ZipImage z = BuildZip(TwoMembers());
             Put32(z.bytes, z.eocd + 16, 0x7FFFFFF0u);
             return z.bytes;
         },
         "Zip CentralDir not found: PK..\n"},
        {"directory size larger than the data",
         [](std::vector<Seen> *) {
             ZipImage z = BuildZip(TwoMembers());
             Put32(z.bytes, z.eocd + 12, 0xFFFFFF00u);
             return z.bytes;
         },
         "Zip CentralDir not found: \n"},
        {"directory record runs past the directory",
         [](std::vector<Seen> *want) {
             ZipImage z = BuildZip(TwoMembers());
             // A name of 65535 bytes can't fit in the directory. The first entry has been reported
             // by then and stays reported; the message gives the count reached.
             Put16(z.bytes, z.central[1] + 28, 0xFFFF);
             *want = {TwoSeen(z)[0]};
             return z.bytes;
         },
         "Zip CentralDir ends after 1 of 2 entries\n"},
        {"directory record with a bad signature",
         [](std::vector<Seen> *want) {
             ZipImage z = BuildZip(TwoMembers());
             z.bytes[z.central[1]] = 'X';
             *want = {TwoSeen(z)[0]};
             return z.bytes;
         },
         "Zip CentralDir ends after 1 of 2 entries\n"},
        {"encrypted and otherwise flagged entries",
         [](std::vector<Seen> *want) {
             std::vector<ZipMember> m = TwoMembers();
             // Bit 0 marks an encrypted entry and 0x40 is bit 6. Both entries are still listed,
             // without data.
             m[0].flags = 1;
             m[1].flags = 0x40;
             m.push_back(StoredMember("ok.txt", "fine"));
             m.back().flags = 0x80E;  // bits 1, 2, 3, 11 are allowed
             ZipImage z = BuildZip(m);
             *want = {Unreadable("a.txt"), Unreadable("dir/b.bin"),
                      {"ok.txt", (long)(z.local[2] + 36), 4, 0, 4, Crc32("fine"), 1}};
             return z.bytes;
         },
         ""},
        {"flag only in the local header",
         [](std::vector<Seen> *want) {
             ZipImage z = BuildZip(TwoMembers());
             // The directory's flags stay clear here, so the walker has to look at the local
             // header's flags as well.
             Put16(z.bytes, z.local[0] + 6, 1);
             *want = {Unreadable("a.txt"), TwoSeen(z)[1]};
             return z.bytes;
         },
         ""},
        {"bzip2 and other methods",
         [](std::vector<Seen> *want) {
             std::vector<ZipMember> m = {StoredMember("bz", "BZh9"), StoredMember("d64", "x"),
                                         StoredMember("m1", "y")};
             // A method the walker doesn't pass on is reported as -1 minus its number: 12 becomes
             // -13 and 1 becomes -2. Method 9 is passed on unchanged. The data is given in each of
             // these cases.
             m[0].method = 12;
             m[1].method = 9;
             m[2].method = 1;
             ZipImage z = BuildZip(m);
             *want = {{"bz", (long)z.local[0] + 32, 4, -13, 4, Crc32("BZh9"), 1},
                      {"d64", (long)z.local[1] + 33, 1, 9, 1, Crc32("x"), 1},
                      {"m1", (long)z.local[2] + 32, 1, -2, 1, Crc32("y"), 1}};
             return z.bytes;
         },
         ""},
        {"names of 255 and 256 characters",
         [](std::vector<Seen> *want) {
             // 255 characters is the longest name passed on; a longer one is replaced by "?". The
             // data offset still counts the full 256 characters.
             std::string n255(255, 'a'), n256(256, 'b');
             ZipImage z = BuildZip({StoredMember(n255, "1"), StoredMember(n256, "2")});
             *want = {{n255, (long)z.local[0] + 30 + 255, 1, 0, 1, Crc32("1"), 1},
                      {"?", (long)z.local[1] + 30 + 256, 1, 0, 1, Crc32("2"), 1}};
             return z.bytes;
         },
         ""},
        {"local name length differs",
         [](std::vector<Seen> *want) {
             ZipImage z = BuildZip(TwoMembers());
             // Accepting 4 for the 5-character name would place the data one byte early, so a
             // local header that disagrees with the directory makes the entry unreadable.
             Put16(z.bytes, z.local[0] + 26, 4);
             *want = {Unreadable("a.txt"), TwoSeen(z)[1]};
             return z.bytes;
         },
         ""},
        {"bad local signature",
         [](std::vector<Seen> *want) {
             ZipImage z = BuildZip(TwoMembers());
             z.bytes[z.local[1] + 2] = 9;
             *want = {TwoSeen(z)[0], Unreadable("dir/b.bin")};
             return z.bytes;
         },
         ""},
        {"local header offsets past the data",
         [](std::vector<Seen> *want) {
             ZipImage z = BuildZip(TwoMembers());
             Put32(z.bytes, z.central[0] + 42, 0x7FFFFFFFu);
             // Leaves 20 bytes from the header's start to the end of the file, fewer than the 30
             // of its fixed part.
             Put32(z.bytes, z.central[1] + 42, (uint32_t)z.bytes.size() - 20);  // header cut by the end
             *want = {Unreadable("a.txt"), Unreadable("dir/b.bin")};
             return z.bytes;
         },
         ""},
        {"local extra field past the data",
         [](std::vector<Seen> *want) {
             ZipImage z = BuildZip(TwoMembers());
             Put16(z.bytes, z.local[1] + 28, 0xFFFF);
             *want = {TwoSeen(z)[0], Unreadable("dir/b.bin")};
             return z.bytes;
         },
         ""},
        {"stored size past the data",
         [](std::vector<Seen> *want) {
             ZipImage z = BuildZip(TwoMembers());
             // Added to the data offset in 32 bits this size would wrap to a small number and seem
             // to fit. The next line tries the plain case, a size equal to the whole file.
             Put32(z.bytes, z.local[0] + 18, 0xFFFFFFF0u);
             Put32(z.bytes, z.local[1] + 18, (uint32_t)z.bytes.size());
             *want = {Unreadable("a.txt"), Unreadable("dir/b.bin")};
             return z.bytes;
         },
         ""},
        {"data descriptor: sizes from the directory",
         [](std::vector<Seen> *want) {
             std::vector<ZipMember> m = TwoMembers();
             // Bit 3 says the sizes follow the data in a descriptor. The local sizes are then
             // zeroed, so a walker that read them would report an empty entry.
             m[1].flags = 8;
             ZipImage z = BuildZip(m);
             Put32(z.bytes, z.local[1] + 18, 0);
             Put32(z.bytes, z.local[1] + 22, 0);
             *want = TwoSeen(z);
             return z.bytes;
         },
         ""},
        {"without a data descriptor the local sizes count",
         [](std::vector<Seen> *want) {
             ZipImage z = BuildZip(TwoMembers());
             // Directory and local header are given different sizes, 1 and 1 against 4 and 9, to
             // show which are used. The entry is stored, yet its unequal sizes are reported as
             // they stand.
             Put32(z.bytes, z.central[0] + 20, 1);
             Put32(z.bytes, z.central[0] + 24, 1);
             Put32(z.bytes, z.local[0] + 18, 4);
             Put32(z.bytes, z.local[0] + 22, 9);
             *want = TwoSeen(z);
             (*want)[0].csize = 4;
             (*want)[0].size = 9;
             return z.bytes;
         },
         ""},
        {"directory size reaching into the end record: taken at its offset",
         [](std::vector<Seen> *want) {
             ZipImage z = BuildZip(TwoMembers());
             // Ends the directory four bytes inside the end record, so its start can't be worked
             // out backwards from its size; the recorded offset is used.
             Put32(z.bytes, z.eocd + 12, (uint32_t)(z.eocd - z.centraldir + 4));
             *want = TwoSeen(z);
             return z.bytes;
         },
         ""},
        {"directory size too small: every recorded entry is read",
         [](std::vector<Seen> *want) {
             ZipImage z = BuildZip(TwoMembers());
             // The size covers just the first record. The entry count governs the walk, so the
             // second one is read too.
             Put32(z.bytes, z.eocd + 12, (uint32_t)(z.central[1] - z.central[0]));
             *want = TwoSeen(z);
             return z.bytes;
         },
         ""},
        {"local header with less than 46 bytes to the end",
         [](std::vector<Seen> *want) {
             std::vector<ZipMember> m = {StoredMember("a", "x")};
             ZipImage one = BuildZip(m);
             ZipOptions o;
             // 32 bytes are a 30-byte header, the name "a" and the data "x". The directory then
             // points at this copy inside the comment, where the header is valid but fewer than 46
             // bytes remain, and the entry is refused.
             o.comment = one.bytes.substr(one.local[0], 32);  // a whole local header and its data
             ZipImage z = BuildZip(m, o);
             Put32(z.bytes, z.central[0] + 42, (uint32_t)(z.eocd + 22));
             *want = {Unreadable("a")};
             return z.bytes;
         },
         ""},
        {"directory sizes marked without a zip64 field",
         [](std::vector<Seen> *want) {
             std::vector<ZipMember> m = TwoMembers();
             m[1].flags = 8;
             m[1].zip64local = true;
             ZipImage z = BuildZip(m);
             for (int e : {0, 1}) {
                 // 0xFFFFFFFF says that the real value is in a zip64 field, which these records
                 // lack. The sizes then have to come from the local headers.
                 Put32(z.bytes, z.central[e] + 20, 0xFFFFFFFFu);
                 Put32(z.bytes, z.central[e] + 24, 0xFFFFFFFFu);
             }
             *want = TwoSeen(z);           // the local header's sizes
             (*want)[1].dataofs += 20;     // a data descriptor: the local zip64 field's
             return z.bytes;
         },
         ""},
        {"zip64 sizes in the local header",
         [](std::vector<Seen> *want) {
             std::vector<ZipMember> m = TwoMembers();
             // A local zip64 field is 20 bytes: an id and a length of two bytes each, then two
             // 8-byte sizes. It lies between the name and the data, so the expected data offsets
             // move by 20.
             m[0].zip64local = true;
             m[1].zip64local = true;
             ZipImage z = BuildZip(m);
             *want = TwoSeen(z);
             (*want)[0].dataofs += 20;
             (*want)[1].dataofs += 20;
             return z.bytes;
         },
         ""},
        {"zip64 local sizes that lie",
         [](std::vector<Seen> *want) {
             std::vector<ZipMember> m = TwoMembers();
             m[0].zip64local = true;
             m[1].zip64local = true;
             ZipImage z = BuildZip(m);
             // Skips the header, the name, the field's id and length and the plain size. Cut to 32
             // bits the value would be 5 and look harmless.
             Put64(z.bytes, z.local[0] + 30 + 5 + 4 + 8, (1ull << 32) + 5);  // stored size past 4 GiB
             Put16(z.bytes, z.local[1] + 30 + 9 + 2, 40);                   // field longer than the extra
             *want = {Unreadable("a.txt"), TwoSeen(z)[1]};
             (*want)[1].dataofs += 20;   // the directory's sizes stand in
             return z.bytes;
         },
         ""},
        {"zip64 offsets and sizes in the directory",
         [](std::vector<Seen> *want) {
             std::vector<ZipMember> m = TwoMembers();
             for (ZipMember &e : m) {
                 // Both entries are marked in the directory and in the local header, and the end
                 // record is of the zip64 kind, so each size and offset goes through its 64-bit
                 // form.
                 e.zip64central = true;
                 e.zip64local = true;
             }
             ZipOptions o;
             o.zip64eocd = true;
             ZipImage z = BuildZip(m, o);
             *want = TwoSeen(z);
             (*want)[0].dataofs += 20;
             (*want)[1].dataofs += 20;
             return z.bytes;
         },
         ""},
        {"zip64 local header offset past 4 GiB",
         [](std::vector<Seen> *want) {
             std::vector<ZipMember> m = TwoMembers();
             m[1].zip64central = true;
             ZipImage z = BuildZip(m);
             // Start of the field's values: 46 fixed bytes, the 9-character name, then the id and
             // length. The local header offset follows two 8-byte sizes, at 16.
             size_t field = z.central[1] + 46 + 9 + 4;
             Put64(z.bytes, field + 16, (1ull << 32) + z.local[1]);  // truncated to 32 bits it would fit
             *want = {TwoSeen(z)[0], Unreadable("dir/b.bin")};
             return z.bytes;
         },
         ""},
        {"zip64 offset marked but no zip64 field",
         [](std::vector<Seen> *want) {
             ZipImage z = BuildZip(TwoMembers());
             // The offset is marked as being elsewhere and no field supplies it, so this entry is
             // unreadable while the walk goes on to the next.
             Put32(z.bytes, z.central[0] + 42, 0xFFFFFFFFu);
             *want = {Unreadable("a.txt"), TwoSeen(z)[1]};
             return z.bytes;
         },
         ""},
        {"zip64 end record count that lies",
         [](std::vector<Seen> *want) {
             ZipOptions o;
             o.zip64eocd = true;
             ZipImage z = BuildZip(TwoMembers(), o);
             // Both counts are changed alike, since differing ones are refused, as a later case
             // shows. The walk has to end where the directory's records end and not rely on the
             // count.
             Put64(z.bytes, z.eocd64 + 24, 1000000000000ull);
             Put64(z.bytes, z.eocd64 + 32, 1000000000000ull);
             *want = TwoSeen(z);
             return z.bytes;
         },
         "Zip CentralDir ends after 2 of 1000000000000 entries\n"},
        {"zip64 end record directory offset past 4 GiB",
         [](std::vector<Seen> *) {
             ZipOptions o;
             o.zip64eocd = true;
             ZipImage z = BuildZip(TwoMembers(), o);
             // Cut to 32 bits this would be the directory's true offset, so the case fails if the
             // upper half is dropped.
             Put64(z.bytes, z.eocd64 + 48, (1ull << 32) + z.centraldir);
             return z.bytes;
         },
         "Zip CentralDir not found: PK..\n"},
        {"zip64 locator pointing past 4 GiB: the record before it is used",
         [](std::vector<Seen> *want) {
             ZipOptions o;
             o.zip64eocd = true;
             ZipImage z = BuildZip(TwoMembers(), o);
             // The walker finds the zip64 record in front of the locator instead, and the entries
             // read as usual.
             Put64(z.bytes, z.locator + 8, (1ull << 32) + z.eocd64);
             *want = TwoSeen(z);
             return z.bytes;
         },
         ""},
        {"zip64 end record missing",
         [](std::vector<Seen> *) {
             ZipOptions o;
             o.zip64eocd = true;
             ZipImage z = BuildZip(TwoMembers(), o);
             // With the locator present but the record's signature broken, the walker gives up and
             // doesn't fall back on the plain end record.
             z.bytes[z.eocd64] = 'X';
             return z.bytes;
         },
         "Unsupported zip"},
        {"zip64 end record counts differ",
         [](std::vector<Seen> *) {
             ZipOptions o;
             o.zip64eocd = true;
             ZipImage z = BuildZip(TwoMembers(), o);
             Put64(z.bytes, z.eocd64 + 24, 1);
             return z.bytes;
         },
         "Unsupported zip"},
        {"zip64 appended to other data",
         [](std::vector<Seen> *want) {
             ZipOptions o;
             o.zip64eocd = true;
             o.prefix = std::string(64, 'p');
             ZipImage z = BuildZip(TwoMembers(), o);
             *want = TwoSeen(z);
             return z.bytes;
         },
         "Zip offset is 64\n"},
    };
    for (const WalkCase &c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<Seen> want;
        // Has to run before Walk and the comparisons, because it is what fills want.
        std::string bytes = c.build(&want);
        std::string out;
        int n = Walk(bytes, &out);
        // Unreadable entries are part of the returned count, just as they are part of want.
        EXPECT_EQ(n, (int)want.size());
        EXPECT_EQ(g_seen, want);
        EXPECT_EQ(out, c.out);
    }
}

TEST(CodecWalker, MessagesGoToStandardErrorWhilePiping) {
    ZipOptions o;
    o.prefix = "xx";
    std::string bytes = BuildZip(TwoMembers(), o).bytes;
    // Moves the walker's messages to standard error. It is a global, so it is set back to 0 below;
    // otherwise later tests in this process would find standard output empty.
    extractecho = 1;
    CaptureStderr();
    std::string out;
    Walk(bytes, &out);
    extractecho = 0;
    EXPECT_EQ(out, "");
    EXPECT_EQ(GetCapturedStderr(), "Zip offset is 2\n");
}

TEST(CodecWalker, EveryTruncationIsSafe) {
    // Every prefix of a zip and a pak: no read past the data (the buffer is
    // exact, so the sanitizer sees any), only whole entries with data inside.
    ZipOptions o;
    o.comment = "c";
    // The first archive has zip64 fields in a local header and in the directory, a zip64 end
    // record and a comment, so the cuts fall inside each of these structures.
    std::vector<ZipMember> m = TwoMembers();
    m[1].zip64local = true;
    m[1].zip64central = true;
    o.zip64eocd = true;
    for (const std::string &full : {BuildZip(m, o).bytes, BuildZip(TwoMembers()).bytes,
                                    BuildPak({{"a", "abc"}, {"b", kBig}})}) {
        // Starts with no bytes at all and stops one byte before the full archive.
        for (size_t len = 0; len < full.size(); len++) {
            std::string out;
            Walk(full.substr(0, len), &out);
            for (const Seen &s : g_seen)
                if (s.dataofs >= 0) {
                    // How many entries survive a cut isn't fixed here, just that data which is
                    // reported ends within the bytes given.
                    EXPECT_LE(s.dataofs + (long)s.csize, (long)len);
                }
        }
    }
}

TEST(CodecWalker, EveryByteFlipIsSafe) {
    std::vector<ZipMember> m = TwoMembers();
    m[0].zip64local = true;
    m[1].zip64central = true;
    ZipOptions o;
    o.zip64eocd = true;
    std::string full = BuildZip(m, o).bytes;
    for (size_t i = 0; i < full.size(); i++) {
        // Each byte in turn is replaced by these values, not inverted, and the length stays the
        // same. 0x00 and 0xFF drive lengths, counts and offsets to their extremes, and 0x80 sets
        // the top bit.
        for (unsigned char v : {0x00, 0xFF, 0x80}) {
            std::string bytes = full;
            bytes[i] = (char)v;
            std::string out;
            Walk(bytes, &out);
            for (const Seen &s : g_seen)
                if (s.dataofs >= 0) {
                    EXPECT_LE(s.dataofs + (long)s.csize, (long)bytes.size()) << i;
                }
        }
    }
}

TEST(CodecWalker, ManyEntriesThroughTheZip64EndRecord) {
    std::vector<ZipMember> m;
    // 70000 entries exceed the 65535 that the plain end record's 16-bit count can hold, so the
    // full count has to come from the zip64 record.
    for (int i = 0; i < 70000; i++) m.push_back(StoredMember("f" + std::to_string(i), ""));
    ZipOptions o;
    o.zip64eocd = true;
    std::string out;
    EXPECT_EQ(Walk(BuildZip(m, o).bytes, &out), 70000);
    EXPECT_EQ(out, "");
    ASSERT_EQ(g_seen.size(), 70000u);
    EXPECT_EQ(g_seen.back().name, "f69999");
}

// ---- file table of a progs image

std::string ProgsWithFiles(uint32_t version, uint32_t secondary, const std::string &stored, int32_t size,
                           int32_t method) {
    // The header is 23 words, 92 bytes: word 0 is the version, word 22 the secondary version and
    // word 15 the offset of the file table, which follows directly.
    std::string img(92, '\0');
    Put32(img, 0, version);
    Put32(img, 22 * 4, secondary);
    Put32(img, 15 * 4, 92);
    App32(img, 2);
    for (int i = 0; i < 2; i++) {
        std::string name = i ? "csqc.txt" : "readme.txt";
        name.resize(128, '\0');
        img += name;
        App32(img, (uint32_t)size);
        App32(img, (uint32_t)stored.size());
        App32(img, (uint32_t)method);
        // After the count come two records of 144 bytes, a 128-byte name and four words. The data
        // thus starts at 92 + 4 + 288 = 384, and both entries point to it.
        App32(img, 92 + 4 + 2 * 144);
    }
    return img + stored;
}

TEST(CodecProgsFiles, LooksUpTheFileTable) {
    Host();
    std::string text = "embedded text";
    std::string deflated = RawDeflate(text);
    // The image is accepted with version 7 and either of two secondary versions. The cut images
    // keep 5 of the 13 data bytes in one case and less than one table record in the other; both
    // must give null, not a partial result.
    struct Case {
        const char *label;
        std::string image;
        const char *name;
        std::string want;  // "<null>" when not found
    } cases[] = {
        {"stored", ProgsWithFiles(7, 0x021B1461, text, (int)text.size(), 0), "readme.txt", text},
        {"deflated, 32-bit form", ProgsWithFiles(7, 0x65167402, deflated, (int)text.size(), 8), "csqc.txt", text},
        {"absent name", ProgsWithFiles(7, 0x021B1461, text, (int)text.size(), 0), "other.txt", "<null>"},
        {"version 6", ProgsWithFiles(6, 0x021B1461, text, (int)text.size(), 0), "readme.txt", "<null>"},
        {"other secondary version", ProgsWithFiles(7, 0x57514B4B, text, (int)text.size(), 0), "readme.txt",
         "<null>"},
        {"data past the image", ProgsWithFiles(7, 0x021B1461, text, (int)text.size(), 0).substr(0, 92 + 4 + 288 + 5),
         "readme.txt", "<null>"},
        {"table cut short", ProgsWithFiles(7, 0x021B1461, text, (int)text.size(), 0).substr(0, 92 + 4 + 100),
         "readme.txt", "<null>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Exactly as large as the image, so that AddressSanitizer reports a read past a cut table
        // or past cut data.
        std::unique_ptr<unsigned char[]> img(new unsigned char[c.image.size()]);
        memcpy(img.get(), c.image.data(), c.image.size());
        // A value no case expects, so a lookup that succeeds without setting the size is noticed.
        size_t size = 12345;
        std::vector<char> out(64);
        char *r = QC_FileFromProgsImage(ketlprogfuncs, img.get(), c.image.size(), c.name, &size, out.data());
        if (c.want == "<null>") {
            EXPECT_EQ(r, nullptr);
        } else {
            // Stops the test on a null result, since the string below is built from r.
            ASSERT_EQ(r, out.data());
            EXPECT_EQ(size, c.want.size());
            EXPECT_EQ(std::string(r, size), c.want);
        }
    }
    // The command-line host keeps no loaded images.
    size_t size = 0;
    EXPECT_EQ(filefromprogs(ketlprogfuncs, 0, "readme.txt", &size, nullptr), nullptr);
}

}  // namespace
