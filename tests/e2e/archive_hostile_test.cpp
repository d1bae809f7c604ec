// zarnketl's archive modes on archives built to do harm: one entry named
// like the archive itself, one stream read as many entries (a zip bomb),
// entries of 2 GiB and more, names that are too long, that collide once
// '\' is read as '/', or that carry terminal escapes; and the limit an
// extraction keeps. The big archives are made at test time, sparse or from
// a deflate stream written directly (cheap in time and disk).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "archivebuild.h"
#include "testutil.h"

using namespace ketltest;

namespace {

RunResult Ketl(const std::string &cwd, std::vector<std::string> args, const std::string &stdoutpath = "") {
    args.insert(args.begin(), ZARNKETL_PATH);
    RunOptions o;
    o.stdoutpath = stdoutpath;
    o.timeout = 120;
    return Run(args, cwd, o);
}

// ---- records of any size

// A local header, with a zip64 field holding both sizes when asked.
std::string LocalHeader(const std::string &name, uint16_t method, uint32_t crc, uint64_t csize, uint64_t usize,
                        bool zip64) {
    std::string s;
    App32(s, 0x04034B50);
    App16(s, 45);
    App16(s, 0);
    App16(s, method);
    App32(s, 0x00210000);
    App32(s, crc);
    App32(s, zip64 ? 0xFFFFFFFFu : (uint32_t)csize);
    App32(s, zip64 ? 0xFFFFFFFFu : (uint32_t)usize);
    App16(s, (uint32_t)name.size());
    App16(s, zip64 ? 20 : 0);
    s += name;
    if (zip64) {
        App16(s, 1);
        App16(s, 16);
        App64(s, usize);
        App64(s, csize);
    }
    return s;
}

// A central record, with a zip64 field holding both sizes when asked.
std::string CentralHeader(const std::string &name, uint16_t method, uint32_t crc, uint64_t csize, uint64_t usize,
                          uint32_t localofs, bool zip64) {
    std::string s;
    App32(s, 0x02014B50);
    App16(s, 45);
    App16(s, 45);
    App16(s, 0);
    App16(s, method);
    App32(s, 0x00210000);
    App32(s, crc);
    App32(s, zip64 ? 0xFFFFFFFFu : (uint32_t)csize);
    App32(s, zip64 ? 0xFFFFFFFFu : (uint32_t)usize);
    App16(s, (uint32_t)name.size());
    App16(s, zip64 ? 20 : 0);
    App16(s, 0);
    App16(s, 0);
    App16(s, 0);
    App32(s, 0);
    App32(s, localofs);
    s += name;
    if (zip64) {
        App16(s, 1);
        App16(s, 16);
        App64(s, usize);
        App64(s, csize);
    }
    return s;
}

std::string EndRecord(uint32_t count, uint32_t dirofs, uint32_t dirsize) {
    std::string s;
    App32(s, 0x06054B50);
    App32(s, 0);
    App16(s, count);
    App16(s, count);
    App32(s, dirsize);
    App32(s, dirofs);
    App16(s, 0);
    return s;
}

// A raw deflate stream of n zero bytes, written directly: one fixed-code
// block of a literal 0 and copies of 258 bytes at distance 1 (13 bits each).
std::string DeflatedZeros(uint64_t n) {
    std::string out;
    uint64_t acc = 0;
    int bits = 0;
    auto put = [&](uint32_t value, int count) {  // LSB first
        acc |= (uint64_t)value << bits;
        bits += count;
        while (bits >= 8) {
            out += (char)(acc & 0xFF);
            acc >>= 8;
            bits -= 8;
        }
    };
    auto code = [&](uint32_t c, int count) {  // Huffman codes go MSB first
        uint32_t r = 0;
        for (int i = 0; i < count; i++) r |= ((c >> i) & 1) << (count - 1 - i);
        put(r, count);
    };
    out.reserve((size_t)(n / 258 * 13 / 8 + 64));
    put(1, 1);  // final block
    put(1, 2);  // fixed codes
    uint64_t left = n;
    if (left) {
        code(0x30, 8);  // literal 0
        left--;
    }
    for (; left >= 258; left -= 258) {
        code(0xC5, 8);  // length 258
        code(0, 5);     // distance 1
    }
    for (; left; left--) code(0x30, 8);
    code(0, 7);  // end of block
    if (bits) put(0, 8 - bits);
    return out;
}

// The CRC-32 of n zero bytes.
uint32_t ZerosCrc(uint64_t n) {
    static const std::string mib(1 << 20, '\0');
    uLong crc = 0, piece = crc32(0, (const Bytef *)mib.data(), (uInt)mib.size());
    for (; n >= mib.size(); n -= mib.size()) crc = crc32_combine(crc, piece, (z_off_t)mib.size());
    return (uint32_t)crc32(crc, (const Bytef *)mib.data(), (uInt)n);
}

// A zip whose entries share one local header and one deflate stream of
// `each` zero bytes: the central records all point at it.
std::string SharedStreamZip(int entries, uint64_t each) {
    std::string stream = DeflatedZeros(each);
    uint32_t crc = ZerosCrc(each);
    std::string s = LocalHeader("bomb00", 8, crc, stream.size(), each, false) + stream;
    std::string dir;
    for (int i = 0; i < entries; i++) {
        std::string name = std::string("bomb") + (char)('0' + i / 10 % 10) + (char)('0' + i % 10);
        dir += CentralHeader(name, 8, crc, stream.size(), each, 0, false);
    }
    return s + dir + EndRecord((uint32_t)entries, (uint32_t)s.size(), (uint32_t)dir.size());
}

// ---- the archive itself

TEST(ArchiveHostile, NoEntryIsWrittenOverTheArchiveBeingRead) {
    TempDir dir;
    std::string zip = BuildZip({StoredMember("self.zip", "payload"), StoredMember("alias.zip", "payload"),
                                StoredMember("other.txt", "fine")})
                          .bytes;
    dir.write("self.zip", zip);
    ASSERT_EQ(link(dir.file("self.zip").c_str(), dir.file("alias.zip").c_str()), 0);
    RunResult r = Ketl(dir.path(), {"-x", "self.zip"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Extracting self.zip... refused: it would overwrite the archive being read\n"
                     "Extracting alias.zip... refused: it would overwrite the archive being read\n"
                     "Extracting other.txt... done\n");
    EXPECT_TRUE(dir.read("self.zip") == zip);
    EXPECT_EQ(dir.read("other.txt"), "fine");
}

// ---- one stream read as many entries

// 16 records sharing one 256 MiB stream: 4 GiB from an archive of under
// 2 MB. Only the first is read; the others are refused as overlapping.
TEST(ArchiveHostile, EntriesSharingTheirDataAreRefused) {
    TempDir dir;
    dir.write("bomb.zip", SharedStreamZip(16, 256u << 20));
    RunResult l = Ketl(dir.path(), {"-l", "bomb.zip"});
    EXPECT_EQ(l.status, 0) << "listing harms nothing";
    EXPECT_NE(l.err.find("Total size 4294967296 bytes, 16 files\n"), std::string::npos) << l.err;

    RunResult p = Ketl(dir.path(), {"-p", "bomb.zip", "bomb*"}, "/dev/null");
    EXPECT_EQ(p.status, 1);
    std::string want = "Extracting bomb00...\n";
    for (int i = 1; i < 16; i++) {
        want += std::string("Extracting bomb") + (char)('0' + i / 10) + (char)('0' + i % 10) +
                "... refused: its data overlaps another entry's\n";
    }
    EXPECT_EQ(p.err, want);

    std::filesystem::create_directory(dir.file("out"));
    RunResult x = Ketl(dir.file("out"), {"-x", "../bomb.zip", "bomb01"});
    EXPECT_EQ(x.status, 1);
    EXPECT_EQ(x.err, "Extracting bomb01... refused: its data overlaps another entry's\n");
    EXPECT_FALSE(dir.exists("out/bomb01"));
}

// The limit: an extraction stops before it writes more than it allows
// (100 times the archive, at least 1 GiB, unless -max_extract says).
TEST(ArchiveHostile, AnExtractionStopsAtItsLimit) {
    TempDir dir;
    std::string mib(1 << 20, 'm');
    dir.write("three.zip", BuildZip({StoredMember("a", mib), StoredMember("b", mib), StoredMember("c", mib)}).bytes);
    std::filesystem::create_directory(dir.file("out"));
    RunResult r = Ketl(dir.file("out"), {"-max_extract", "2M", "-x", "../three.zip"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Extracting a... done\nExtracting b... done\nExtracting c... stopped: the extraction would "
                     "pass its limit of 2097152 bytes (-max_extract raises it)\n");
    EXPECT_FALSE(dir.exists("out/c"));
    r = Ketl(dir.file("out"), {"-max_extract", "3M", "-x", "../three.zip"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = Ketl(dir.file("out"), {"-max_extract", "lots", "-x", "../three.zip"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Bad value for -max_extract: lots\n");

    // Without -max_extract the limit is 100 times the archive, at least
    // 1 GiB: a small archive recording an entry of 2 GiB stops before a byte
    // of it is decoded.
    std::string local = LocalHeader("z", 8, 0, 3, 2ull << 30, false) + "bad";
    std::string central = CentralHeader("z", 8, 0, 3, 2ull << 30, 0, false);
    dir.write("big.zip", local + central + EndRecord(1, (uint32_t)local.size(), (uint32_t)central.size()));
    r = Ketl(dir.path(), {"-p", "big.zip", "z"}, "/dev/null");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Extracting z... stopped: the extraction would pass its limit of 1073741824 bytes "
                     "(-max_extract raises it)\n");
    r = Ketl(dir.path(), {"-max_extract", "4G", "-p", "big.zip", "z"}, "/dev/null");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Failed block decompression"), std::string::npos) << r.err;
}

// ---- big entries in bounded memory

// Entries are decoded in pieces: memory does not grow with them, whether
// deflated (512 MiB) or stored (2 GiB and one byte, past what an int holds,
// in a sparse archive read through its mapping).
TEST(ArchiveHostile, BigEntriesStreamInBoundedMemory) {
    TempDir dir;
    const uint64_t small = 512ull << 20;
    const uint32_t smallcrc = ZerosCrc(small);
    std::string stream = DeflatedZeros(small);
    std::string deflated = LocalHeader("big.bin", 8, smallcrc, stream.size(), small, false) + stream;
    std::string central = CentralHeader("big.bin", 8, smallcrc, stream.size(), small, 0, false);
    dir.write("deflated.zip", deflated + central + EndRecord(1, (uint32_t)deflated.size(), (uint32_t)central.size()));

    const uint64_t size = (2ull << 30) + 1;
    const uint32_t crc = ZerosCrc(size);
    std::string head = LocalHeader("big.bin", 0, crc, size, size, false);
    std::string tail = CentralHeader("big.bin", 0, crc, size, size, 0, false);
    tail += EndRecord(1, (uint32_t)(head.size() + size), (uint32_t)tail.size());
    int fd = open(dir.file("stored.zip").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), (ssize_t)head.size());
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), (off_t)(head.size() + size)), (ssize_t)tail.size());
    close(fd);

    for (const char *archive : {"deflated.zip", "stored.zip"}) {
        SCOPED_TRACE(archive);
        RunResult l = Ketl(dir.path(), {"-l", archive});
        EXPECT_NE(l.err.find(archive[0] == 'd' ? "536870912" : "2147483649      big.bin"), std::string::npos) << l.err;
        RunResult p = Ketl(dir.path(), {"-max_extract", "3G", "-p", archive, "big.bin"}, "/dev/null");
        EXPECT_EQ(p.status, 0) << p.err;
        EXPECT_EQ(p.err, "Extracting big.bin...\n");
        EXPECT_LT(p.maxrsskb, 256 * 1024) << "peak memory grew with the entry";
    }
}

// Sizes of 4 GiB and more list in full, not modulo 2^32.
TEST(ArchiveHostile, ListingShowsSizesPast4GiB) {
    TempDir dir;
    const uint64_t five = 5ull << 30;
    std::string local = LocalHeader("huge.bin", 8, 0, 2, five, true) + "xx";
    std::string central = CentralHeader("huge.bin", 8, 0, 2, five, 0, true);
    dir.write("z64.zip", local + central + EndRecord(1, (uint32_t)local.size(), (uint32_t)central.size()));
    RunResult l = Ketl(dir.path(), {"-l", "z64.zip"});
    EXPECT_EQ(l.status, 0);
    EXPECT_EQ(l.err, "5368709120   0% huge.bin\nTotal size 5368709120 bytes, 1 files\n");
}

// ---- names

TEST(ArchiveHostile, OverlongNamesAreRefusedNotWrittenToOneFile) {
    TempDir dir;
    std::string a(300, 'a'), b(256, 'b'), c(255, 'c');
    dir.write("long.zip",
              BuildZip({StoredMember(a, "one"), StoredMember(b, "two"), StoredMember(c, "255")}).bytes);
    std::filesystem::create_directory(dir.file("out"));
    RunResult x = Ketl(dir.file("out"), {"-x", "../long.zip"});
    EXPECT_EQ(x.status, 1);
    EXPECT_EQ(x.err, "Extracting " + a + "... refused: a name of 300 bytes is too long\nExtracting " + b +
                         "... refused: a name of 256 bytes is too long\nExtracting " + c + "... done\n");
    EXPECT_FALSE(dir.exists("out/?"));
    EXPECT_EQ(dir.read("out/" + c), "255") << "the longest name a zip keeps is written";
    // Piped, a name makes no file: the data comes out.
    RunResult p = Ketl(dir.path(), {"-p", "long.zip", "?"});
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.out, "onetwo");
}

// Two entries never land on one file, whether they share their name or a
// '\' read as '/' makes them share it: the first stays, the second is refused.
// An entry selected again by a second name is the same entry, written again.
TEST(ArchiveHostile, NoTwoEntriesLandOnOneFile) {
    TempDir dir;
    dir.write("two.zip", BuildZip({StoredMember("d\\f.txt", "first"), StoredMember("d/f.txt", "second"),
                                   StoredMember("d/g.txt", "g"), StoredMember("d/g.txt", "g again")})
                             .bytes);
    std::filesystem::create_directory(dir.file("out"));
    RunResult x = Ketl(dir.file("out"), {"-x", "../two.zip"});
    EXPECT_EQ(x.status, 1);
    EXPECT_EQ(x.err, "Extracting d\\f.txt... done\n"
                     "Extracting d/f.txt... refused: d/f.txt is written from the entry d\\f.txt already\n"
                     "Extracting d/g.txt... done\n"
                     "Extracting d/g.txt... refused: d/g.txt is written from an earlier entry of that name"
                     " already\n");
    EXPECT_EQ(dir.read("out/d/f.txt"), "first");
    EXPECT_EQ(dir.read("out/d/g.txt"), "g");

    std::filesystem::create_directory(dir.file("again"));
    x = Ketl(dir.file("again"), {"-x", "../two.zip", "d/f.txt", "d/F.TXT"});
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(x.err, "Extracting d/f.txt... done\nExtracting d/f.txt... done\n");
    EXPECT_EQ(dir.read("again/d/f.txt"), "second");
}

TEST(ArchiveHostile, ControlCharactersInNamesAreShownEscaped) {
    TempDir dir;
    std::string evil = "bad\x1b[2J\x07name\x7f.txt";
    dir.write("esc.zip", BuildZip({StoredMember(evil, "x"), StoredMember("caf\xc3\xa9\xc2\x9b.txt", "y")}).bytes);
    RunResult l = Ketl(dir.path(), {"-l", "esc.zip"});
    EXPECT_EQ(l.err, "       1      bad\\x1B[2J\\x07name\\x7F.txt\n       1      caf\xc3\xa9\\xC2\\x9B.txt\n"
                     "Total size 2 bytes, 2 files\n");
    std::filesystem::create_directory(dir.file("out"));
    RunResult x = Ketl(dir.file("out"), {"-x", "../esc.zip", "bad*"});
    EXPECT_EQ(x.err, "Extracting bad\\x1B[2J\\x07name\\x7F.txt... done\n");
    EXPECT_TRUE(dir.exists("out/" + evil)) << "the file keeps its name";
}

// The packager's hybrid files begin with "PACK" but end with a zip
// directory: read by that, long names come back whole (the pak directory
// cuts them to 55 characters, so they collided).
TEST(ArchiveHostile, HybridFilesAreReadByTheirZipDirectory) {
    TempDir dir;
    std::string stem = "textures/" + std::string(60, 'n');
    dir.write("mod/" + stem + "1.tga", "one");
    dir.write("mod/" + stem + "2.tga", "two");
    ASSERT_EQ(Ketl(dir.path(), {"-0", "mod"}).status, 0);
    ASSERT_EQ(dir.read("mod.pak").substr(0, 4), "PACK");
    RunResult l = Ketl(dir.path(), {"-l", "mod.pak"});
    EXPECT_EQ(l.status, 0);
    EXPECT_NE(l.err.find("       3      " + stem + "1.tga\n"), std::string::npos) << l.err;
    EXPECT_NE(l.err.find("       3      " + stem + "2.tga\n"), std::string::npos) << l.err;
    std::filesystem::create_directory(dir.file("out"));
    RunResult x = Ketl(dir.file("out"), {"-x", "../mod.pak"});
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(dir.read("out/" + stem + "1.tga"), "one");
    EXPECT_EQ(dir.read("out/" + stem + "2.tga"), "two");
}

}  // namespace
