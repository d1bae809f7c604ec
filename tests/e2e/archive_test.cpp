// End-to-end behaviour of zarnketl's archive modes (-l, -x, -p) on archives
// made at test time by independent tools (Info-ZIP zip, 7-Zip), on paks
// and zip64 archives built by the test, and on damaged variants of them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archivebuild.h"
#include "testutil.h"

using namespace ketltest;

namespace {

// The full path of a program found on PATH, or "".
std::string Tool(const std::string &name) {
    // When PATH is unset the two usual system folders are searched instead. A PATH that is set but
    // empty yields no folders, so the result is "".
    const char *path = getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string d;
    while (std::getline(dirs, d, ':')) {
        // By POSIX convention an empty PATH item means the current folder, hence the ".".
        std::string full = (d.empty() ? "." : d) + "/" + name;
        if (access(full.c_str(), X_OK) == 0) return full;
    }
    return "";
}

// 7-Zip's command has different names in different packages. The first one found wins, and ""
// makes REQUIRE_TOOL skip the test.
std::string SevenZip() {
    for (const char *n : {"7z", "7zz", "7za"}) {
        std::string t = Tool(n);
        if (!t.empty()) return t;
    }
    return "";
}

// Declares var in the caller's scope, so it cannot be wrapped in a do-while block and needs a name
// not yet used there. GTEST_SKIP returns from the enclosing function, so the macro belongs
// directly in a test body, and code placed before it still runs when the tool is absent.
#define REQUIRE_TOOL(var, found, what)                                     \
    std::string var = found;                                               \
    if (var.empty()) GTEST_SKIP() << what << " is not installed (scripts/deps.sh installs it)"

// Takes args by value so the program path can be put in front without touching the caller's list.
// The working folder matters: relative archive names resolve against it, and the -x tests expect
// the extracted files there.
RunResult Ketl(const std::string &cwd, std::vector<std::string> args) {
    args.insert(args.begin(), ZARNKETL_PATH);
    return Run(args, cwd);
}

// A linear congruential generator modulo 2^32, relying on unsigned wraparound. The same seed gives
// the same bytes on each run, and they hardly compress. Bits 16 to 23 are taken because the low
// bits of such a generator repeat after short periods. Seed 7 steps to 3429651764, whose shifted
// value 52332 gives a first byte of 0x6C.
std::string Pseudorandom(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (char &c : s) {
        seed = seed * 1103515245u + 12345u;
        c = (char)(seed >> 16);
    }
    return s;
}

// The source tree the tools archive: stored and deflated members, an empty
// file, nested folders, and data with repeats further apart than 32 KiB
// (which only a 64 KiB window reaches).
void MakeTree(const TempDir &dir) {
    // The tests depend on this exact tree: zip records 8 entries for it, the 5 files plus the
    // folders sub, sub/dir and far. Adding a file here means changing those counts and the
    // expected trees.
    dir.write("src/a.txt", "hello\n");
    dir.write("src/empty.dat", "");
    std::string text;
    for (int i = 0; i < 3000; i++) text += "line " + std::to_string(i % 97) + " of the compressible text\n";
    dir.write("src/sub/dir/data.bin", text);
    dir.write("src/sub/random.bin", Pseudorandom(3000, 7));
    std::string block = Pseudorandom(30000, 11);
    // 70000 bytes in all. The copies start 40000 bytes apart, more than the 32768 that Deflate can
    // look back and less than the 65536 of Deflate64.
    dir.write("src/far/repeats.bin", block + std::string(10000, 'r') + block);
}

// The files and folders under a folder, sorted, folders with '/'.
std::vector<std::string> TreeOf(const std::string &top) {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::recursive_directory_iterator(top)) {
        // Relative paths with forward slashes have the same form as archive member names, so the
        // expected trees can be written that way.
        std::string n = std::filesystem::relative(e.path(), top).generic_string();
        names.push_back(e.is_directory() ? n + "/" : n);
    }
    // Directory iteration has no defined order, so two equal trees could otherwise compare as
    // different.
    std::sort(names.begin(), names.end());
    return names;
}

// Every file under a equals the one under b, and both hold the same names.
void ExpectSameTree(const std::string &a, const std::string &b) {
    // A mismatch of names is recorded but does not stop the function, so the contents are still
    // compared for the names under a.
    std::vector<std::string> ta = TreeOf(a), tb = TreeOf(b);
    EXPECT_EQ(ta, tb);
    for (const std::string &n : ta)
        if (n.back() != '/') {
            // Comparing inside EXPECT_TRUE keeps whole binary files out of the failure message;
            // the name is printed instead.
            EXPECT_TRUE(ReadFile(a + "/" + n) == ReadFile(b + "/" + n)) << n;
        }
}

// One row of the unzip table: length is the uncompressed size, size the compressed one, and method
// is unzip's own word, such as "Stored".
struct Listed {
    unsigned long length, size;
    std::string method, name;
};

// The entries as `unzip -v` lists them, in archive order.
std::vector<Listed> UnzipListing(const std::string &unzip, const std::string &archive) {
    // Runs in the root folder, so the archive must be given by its full path.
    RunResult r = ketltest::Run({unzip, "-v", archive}, "/");
    std::vector<Listed> out;
    std::stringstream lines(r.out);
    std::string line;
    int dashes = 0;
    while (std::getline(lines, line)) {
        // unzip rules off its table with two dashed lines. A count of 0 means the heading, 1 the
        // entries and 2 the totals, so rows are parsed only between the two.
        if (line.rfind("--------", 0) == 0) {
            dashes++;
            continue;
        }
        if (dashes != 1) continue;
        std::stringstream f(line);
        Listed l;
        std::string cmpr, date, time, crc;
        f >> l.length >> l.method >> l.size >> cmpr >> date >> time >> crc;
        // Skips the gap before the name. The rest of the line is then read whole, so a name with
        // spaces is not cut short.
        f >> std::ws;
        std::getline(f, l.name);
        out.push_back(l);
    }
    return out;
}

// The list text zarnketl prints for the entries.
std::string ExpectedList(const std::vector<Listed> &entries) {
    std::string s;
    unsigned long total = 0;
    char line[600];
    for (const Listed &e : entries) {
        // An entry stored without compression has blanks where the percentage would be. Both
        // formats put 6 characters between length and name, so the names line up. The percentage
        // is an integer division, rounded down: 250 of 1000 bytes prints 25%. A length of 0 takes
        // the fixed 100 and avoids dividing by zero.
        if (e.method == "Stored" && e.size == e.length)
            snprintf(line, sizeof(line), "%8lu      %s\n", e.length, e.name.c_str());
        else
            snprintf(line, sizeof(line), "%8lu %3lu%% %s\n", e.length, e.length ? e.size * 100 / e.length : 100,
                     e.name.c_str());
        s += line;
        total += e.length;
    }
    // Folder entries count as files here, so the tree of MakeTree gives "8 files".
    snprintf(line, sizeof(line), "Total size %lu bytes, %zu files\n", total, entries.size());
    return s + line;
}

// One line per entry in archive order, folder entries included, which is what a run of -x without
// names must print.
std::string ExpectedExtract(const std::vector<Listed> &entries) {
    std::string s;
    for (const Listed &e : entries) s += "Extracting " + e.name + "... done\n";
    return s;
}

// Offset of the central record of a name in a zip without comment or zip64.
size_t CentralRecord(const std::string &zip, const std::string &name) {
    // The end record is 22 bytes when no comment follows it, so it starts exactly that far from
    // the end.
    size_t eocd = zip.size() - 22;
    // The casts to unsigned char matter: where char is signed, a byte of 0x80 or more would
    // otherwise extend its sign over the higher bits.
    auto u16 = [&](size_t at) { return (size_t)(unsigned char)zip[at] | (size_t)(unsigned char)zip[at + 1] << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    // The end record holds the offset of the central directory at 16 and the number of entries at
    // 10.
    size_t p = u32(eocd + 16);
    for (size_t i = 0; i < u16(eocd + 10); i++) {
        size_t nl = u16(p + 28);
        if (zip.compare(p + 46, nl, name) == 0 && nl == name.size()) return p;
        // A central record is 46 fixed bytes followed by the name, the extra field and the
        // comment, whose lengths stand at 28, 30 and 32.
        p += 46 + nl + u16(p + 30) + u16(p + 32);
    }
    // Marks the test as failed without stopping it; the caller carries on with offset 0.
    ADD_FAILURE() << name << " not in the archive";
    return 0;
}

// Runs fn(0) to fn(count - 1) over a few threads.
void ForEachFolder(int count, const std::function<void(int)> &fn) {
    // Thread t takes folders t, t + 8, t + 16 and so on, so no index is handled twice. With 66
    // folders, threads 0 and 1 get 9 each and the others 8. The calls overlap in time, so fn must
    // not change anything shared between indexes.
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&, t] {
            for (int i = t; i < count; i += 8) fn(i);
        });
    // The threads hold references to fn and count, so they must all finish before this function
    // returns.
    for (std::thread &t : threads) t.join();
}

// GoogleTest builds a new fixture for each test, so each one starts with its own temporary folder
// holding the source tree and an empty out folder, and archives or extracted files cannot leak
// between tests.
class ArchiveTool : public ::testing::Test {
protected:
    void SetUp() override {
        MakeTree(dir);
        std::filesystem::create_directory(dir.file("out"));
    }
    // Makes an archive of src with Info-ZIP zip; false when zip is missing.
    bool InfoZip(const std::string &name, const std::string &level) {
        std::string zip = Tool("zip");
        if (zip.empty()) return false;
        // Running inside src makes the member names relative to it, and the "../" places the
        // archive beside the tree, so that it does not pack itself.
        RunResult r = ketltest::Run({zip, "-q", "-r", level, "../" + name, "."}, dir.file("src"));
        // A failing zip is recorded as a test failure but still returns true; false is kept for a
        // missing program, which callers turn into a skip.
        EXPECT_EQ(r.status, 0) << r.err;
        return true;
    }
    TempDir dir;
};

TEST_F(ArchiveTool, InfoZipListMatchesUnzip) {
    REQUIRE_TOOL(unzip, Tool("unzip"), "unzip");
    for (const char *level : {"-0", "-9"}) {
        SCOPED_TRACE(level);
        if (!InfoZip("x.zip", level)) GTEST_SKIP() << "zip is not installed (scripts/deps.sh installs it)";
        std::vector<Listed> entries = UnzipListing(unzip, dir.file("x.zip"));
        // Without this check an unzip table that failed to parse would leave nothing to compare
        // against.
        ASSERT_EQ(entries.size(), 8u);  // 5 files and 3 folders
        RunResult r = Ketl(dir.path(), {"-l", "x.zip"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        // The listing is expected on standard error, with standard output left empty.
        EXPECT_EQ(r.err, ExpectedList(entries));
        // zip updates an archive that already exists, so the next level has to start without one.
        std::filesystem::remove(dir.file("x.zip"));
    }
}

TEST_F(ArchiveTool, InfoZipExtractsEveryEntry) {
    REQUIRE_TOOL(unzip, Tool("unzip"), "unzip");
    if (!InfoZip("x.zip", "-9")) GTEST_SKIP() << "zip is not installed (scripts/deps.sh installs it)";
    RunResult r = Ketl(dir.file("out"), {"-x", "../x.zip"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, ExpectedExtract(UnzipListing(unzip, dir.file("x.zip"))));
    ExpectSameTree(dir.file("src"), dir.file("out"));
}

TEST_F(ArchiveTool, SevenZipDeflateAndDeflate64) {
    REQUIRE_TOOL(sevenzip, SevenZip(), "7-Zip");
    REQUIRE_TOOL(unzip, Tool("unzip"), "unzip");
    for (const char *method : {"Deflate", "Deflate64"}) {
        SCOPED_TRACE(method);
        std::string name = std::string(method) + ".zip";
        RunResult made = ketltest::Run({sevenzip, "a", "-tzip", std::string("-mm=") + method, "-mx=9", "../" + name, "."},
                             dir.file("src"));
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        std::string bytes = ReadFile(dir.file(name));
        std::vector<Listed> entries = UnzipListing(unzip, dir.file(name));
        ASSERT_EQ(entries.size(), 8u);
        size_t far = CentralRecord(bytes, "far/repeats.bin");
        // Index 7 is the '6' of "Deflate64" but the terminating zero of "Deflate", so the read
        // stays within both strings.
        bool d64 = method[7] == '6';
        EXPECT_EQ(bytes[far + 10], d64 ? 9 : 8);  // the method as stored
        // The second copy of the random block lies 40000 bytes back: only
        // the 64 KiB window reaches it.
        for (const Listed &e : entries)
            if (e.name == "far/repeats.bin") {
                // With the repeat found, the block costs about 30000 bytes once; without it,
                // twice, about 60000. The limit of 40000 separates the two and proves that 7-Zip
                // really made use of the larger window.
                EXPECT_EQ(e.size < 40000, d64) << e.size;
            }

        RunResult l = Ketl(dir.path(), {"-l", name});
        EXPECT_EQ(l.status, 0);
        EXPECT_EQ(l.err, ExpectedList(entries));

        // Each method extracts into its own folder, so files from the first round cannot hide a
        // failure in the second.
        std::string out = dir.file(std::string("out-") + method);
        std::filesystem::create_directory(out);
        RunResult x = Ketl(out, {"-x", "../" + name});
        EXPECT_EQ(x.status, 0);
        EXPECT_EQ(x.err, ExpectedExtract(entries));
        ExpectSameTree(dir.file("src"), out);
    }
}

TEST_F(ArchiveTool, PipeWritesSelectedEntriesToStandardOutput) {
    if (!InfoZip("x.zip", "-9")) GTEST_SKIP() << "zip is not installed (scripts/deps.sh installs it)";
    RunResult r = Ketl(dir.path(), {"-p", "x.zip", "sub/dir/data.bin"});
    EXPECT_EQ(r.status, 0);
    // With -p the progress text stays on standard error and lacks the "done", leaving standard
    // output to the member's bytes alone.
    EXPECT_EQ(r.err, "Extracting sub/dir/data.bin...\n");
    EXPECT_TRUE(r.out == dir.read("src/sub/dir/data.bin"));
    // The upper-case pattern must find a.txt, so matching ignores case.
    r = Ketl(dir.path(), {"-p", "x.zip", "*.TXT"});
    EXPECT_EQ(r.err, "Extracting a.txt...\n");
    EXPECT_EQ(r.out, "hello\n");
    EXPECT_EQ(TreeOf(dir.file("out")), std::vector<std::string>{});
}

TEST_F(ArchiveTool, ExtractByNames) {
    if (!InfoZip("x.zip", "-9")) GTEST_SKIP() << "zip is not installed (scripts/deps.sh installs it)";
    struct Case {
        std::vector<std::string> names;
        int status;
        std::string err;
        std::vector<std::string> tree;
    } cases[] = {
        // A name that finds nothing fails the run; the others are extracted.
        {{"missing", "a.txt"}, 1, "Unable to find file missing\nExtracting a.txt... done\n", {"a.txt"}},
        {{"nope1", "nope2"}, 1, "Unable to find file nope1\nUnable to find file nope2\n", {}},
        {{"sub/"},
         0,
         "Extracting sub/dir/... done\nExtracting sub/dir/data.bin... done\nExtracting sub/random.bin... done\n",
         {"sub/", "sub/dir/", "sub/dir/data.bin", "sub/random.bin"}},
        {{"*/*.bin"}, 0, "Extracting sub/random.bin... done\nExtracting far/repeats.bin... done\n",
         {"far/", "far/repeats.bin", "sub/", "sub/random.bin"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.names[0]);
        // Subtracting the array start gives the case's index, 0 to 3. This works because c is a
        // reference into cases, not a copy.
        std::string out = dir.file("out-" + std::to_string(&c - cases));
        std::filesystem::create_directory(out);
        std::vector<std::string> args = {"-x", "../x.zip"};
        args.insert(args.end(), c.names.begin(), c.names.end());
        RunResult r = Ketl(out, args);
        EXPECT_EQ(r.status, c.status);
        // Info-ZIP's member order follows the folder scan; compare as sets of lines.
        std::vector<std::string> got, want;
        std::stringstream g(r.err), w(c.err);
        for (std::string line; std::getline(g, line);) got.push_back(line);
        for (std::string line; std::getline(w, line);) want.push_back(line);
        // Several names are handled in the order given, so those lines are compared as they come.
        // A single name may match many members in archive order, which differs between machines,
        // so both sides are sorted.
        if (c.names.size() == 1) {
            std::sort(got.begin(), got.end());
            std::sort(want.begin(), want.end());
        }
        EXPECT_EQ(got, want);
        EXPECT_EQ(TreeOf(out), c.tree);
    }
}

TEST_F(ArchiveTool, PakListAndExtract) {
    std::string data = Pseudorandom(1000, 3);
    dir.write("test.pak", BuildPak({{"maps/e1m1.bsp", data}, {"progs.dat", "qc"}, {"empty", ""}}));
    RunResult l = Ketl(dir.path(), {"-l", "test.pak"});
    EXPECT_EQ(l.status, 0);
    // The members of a pak are not compressed, so the percentage column stays blank. The total is
    // 1000 + 2 + 0.
    EXPECT_EQ(l.err, "    1000      maps/e1m1.bsp\n       2      progs.dat\n       0      empty\n"
                     "Total size 1002 bytes, 3 files\n");
    RunResult x = Ketl(dir.file("out"), {"-x", "../test.pak", "maps/"});
    EXPECT_EQ(x.status, 0);
    EXPECT_EQ(x.err, "Extracting maps/e1m1.bsp... done\n");
    EXPECT_TRUE(ReadFile(dir.file("out/maps/e1m1.bsp")) == data);
}

TEST_F(ArchiveTool, InfoZipZip64WithMoreThan65535Entries) {
    REQUIRE_TOOL(zip, Tool("zip"), "zip");
    // 66 folders of 1000 empty files: with the folders' own entries, more
    // than 65535. Made by several threads, since file creation dominates.
    const int folders = 66, perfolder = 1000;
    ForEachFolder(folders, [&](int d) {
        std::string folder = dir.file("many/d" + std::to_string(d));
        std::filesystem::create_directories(folder);
        for (int f = 0; f < perfolder; f++) {
            int fd = open((folder + "/f" + std::to_string(f)).c_str(), O_CREAT | O_WRONLY, 0644);
            // d42/f7 is the one file with content; the listed total of 5 bytes and the extraction
            // check below both rest on it.
            if (fd >= 0 && d == 42 && f == 7 && write(fd, "seven", 5) != 5) fd = -2;
            if (fd >= 0) close(fd);
        }
    });
    RunResult made = ketltest::Run({zip, "-q", "-r", "-X", "../many.zip", "."}, dir.file("many"));
    ASSERT_EQ(made.status, 0) << made.err;
    std::string bytes = ReadFile(dir.file("many.zip"));
    ASSERT_GT(bytes.size(), 22u);
    // Offset 8 of the end record is a 16-bit entry count. It cannot hold 66066, so zip writes
    // 0xFFFF there as the sign to look in the zip64 record.
    EXPECT_EQ(bytes.substr(bytes.size() - 22 + 8, 2), "\xff\xff");  // the count is in the zip64 end record

    RunResult l = Ketl(dir.path(), {"-l", "many.zip"});
    EXPECT_EQ(l.status, 0);
    EXPECT_EQ(l.out, "");
    // 66000 files, 66 folders and the line with the total make 66067 lines.
    EXPECT_EQ(CountOf(l.err, "\n"), folders * perfolder + folders + 1);
    EXPECT_NE(l.err.find("       5      d42/f7\n"), std::string::npos);
    EXPECT_NE(l.err.find("Total size 5 bytes, 66066 files\n"), std::string::npos);

    RunResult x = Ketl(dir.file("out"), {"-x", "../many.zip", "d42/f7", "d65/f999"});
    EXPECT_EQ(x.status, 0);
    EXPECT_EQ(x.err, "Extracting d42/f7... done\nExtracting d65/f999... done\n");
    EXPECT_EQ(ReadFile(dir.file("out/d42/f7")), "seven");
    ForEachFolder(folders, [&](int d) { std::filesystem::remove_all(dir.file("many/d" + std::to_string(d))); });
}

TEST_F(ArchiveTool, HandBuiltZip64FieldsAndAnOffsetPast4GiB) {
    std::vector<ZipMember> m = {StoredMember("first.txt", "one"), StoredMember("second.txt", "two two"),
                                StoredMember("far.txt", "three")};
    for (ZipMember &e : m) e.zip64central = e.zip64local = true;
    ZipOptions o;
    o.zip64eocd = true;
    ZipImage z = BuildZip(m, o);
    dir.write("clean.zip", z.bytes);
    // far.txt's 64-bit header offset now lies 4 GiB further than the truth.
    size_t field = z.central[2] + 46 + 7 + 4;
    // The low 32 bits stay correct on purpose. A reader that cut the offset to 32 bits would find
    // the member and extract it, so the expected failure shows that all 64 bits are used.
    Put64(z.bytes, field + 16, (1ull << 32) + z.local[2]);
    dir.write("z64.zip", z.bytes);
    RunResult l = Ketl(dir.path(), {"-l", "z64.zip"});
    EXPECT_EQ(l.status, 1) << "an entry listed as unreadable fails the run";
    EXPECT_EQ(l.out, "");
    // An unreadable entry is listed with size 0 and still counted, giving 3 + 7 = 10 bytes in 3
    // files.
    EXPECT_EQ(l.err, "       3      first.txt\n       7      second.txt\n       0 ERR far.txt\n"
                     "Total size 10 bytes, 3 files\n");
    RunResult x = Ketl(dir.file("out"), {"-x", "../z64.zip"});
    EXPECT_EQ(x.status, 1);
    EXPECT_EQ(x.err, "Extracting first.txt... done\nExtracting second.txt... done\nExtracting far.txt... read failure\n");
    EXPECT_EQ(ReadFile(dir.file("out/second.txt")), "two two");
    // Asked for this late so that the checks above run even on a machine without unzip.
    REQUIRE_TOOL(unzip, Tool("unzip"), "unzip");
    // The archive as built, before the lie, reads the same with unzip.
    EXPECT_EQ(ketltest::Run({unzip, "-p", dir.file("clean.zip"), "far.txt"}, dir.path()).out, "three");
}

TEST_F(ArchiveTool, DamagedArchives) {
    if (!InfoZip("x.zip", "-9")) GTEST_SKIP() << "zip is not installed (scripts/deps.sh installs it)";
    const std::string good = dir.read("x.zip");
    size_t data = CentralRecord(good, "sub/dir/data.bin");
    auto u32 = [&](size_t at) {
        return (uint32_t)(unsigned char)good[at] | (uint32_t)(unsigned char)good[at + 1] << 8 |
               (uint32_t)(unsigned char)good[at + 2] << 16 | (uint32_t)(unsigned char)good[at + 3] << 24;
    };
    size_t local = u32(data + 42);
    // The data follows 30 fixed bytes, the 16 letters of the name and the extra field. The extra
    // length is read from the local header because the central record may hold a different one.
    size_t stored = local + 30 + 16 + ((unsigned char)good[local + 28] | (unsigned char)good[local + 29] << 8);

    struct Case {
        const char *label;
        std::string bytes;
        std::string listout;   // walker messages on standard output
        std::string listline;  // part of the list text, or ""
        std::string extract;   // part of the extraction text
        bool written;          // sub/dir/data.bin was written
        // Both default to failure. Cases whose damage lies in the data or its checksum set
        // liststatus to 0, since listing does not unpack anything and still succeeds.
        int liststatus = 1, extractstatus = 1;
    };
    std::vector<Case> cases;
    cases.push_back({"truncated", good.substr(0, good.size() / 2), "No zip EOCD", "Total size 0 bytes, 0 files\n",
                     "", false});
    cases.push_back({"stray byte at the end", good + "!", "Unsupported zip", "Total size 0 bytes, 0 files\n", "",
                     false});
    std::string crc = good;
    // Flips one bit of the checksum in the central record and leaves the local header alone, so
    // the mismatch shows only if the central value is used.
    Put32(crc, data + 16, u32(data + 16) ^ 0x10);
    cases.push_back({"CRC mismatch", crc, "", "",
                     "Extracting sub/dir/data.bin... read failure (CRC mismatch)\n", false, 0});
    std::string corrupt = good;
    // Overwrites 30 bytes a little way into the compressed stream. Where decoding gives up decides
    // the exact message, so the case holds just its start and the loop below looks for " read
    // failure" separately.
    for (size_t i = 10; i < 40; i++) corrupt[stored + i] = (char)0xFF;
    cases.push_back({"corrupt deflate data", corrupt, "", "", "Extracting sub/dir/data.bin...", false, 0});
    std::string badofs = good;
    Put32(badofs, data + 42, (uint32_t)good.size() + 100);
    cases.push_back({"local header past the end", badofs, "", "       0 ERR sub/dir/data.bin\n",
                     "Extracting sub/dir/data.bin... read failure\n", false});
    std::string bigsize = good;
    // Changes the local header alone. The listing must report the entry too, which shows that -l
    // reads local headers and not just the central directory.
    Put32(bigsize, local + 18, 0x7FFFFFF0u);
    cases.push_back({"stored size past the end", bigsize, "", "       0 ERR sub/dir/data.bin\n",
                     "Extracting sub/dir/data.bin... read failure\n", false});
    std::string lying = good;
    // Claims 1000 bytes more than the stream yields. The listing still succeeds; the fault appears
    // only when the data is unpacked.
    Put32(lying, local + 22, u32(local + 22) + 1000);
    cases.push_back({"size larger than the data gives", lying, "", "",
                     "Extracting sub/dir/data.bin...\n************ ERROR ************\n"
                     "Failed block decompression\n\n read failure\n",
                     false, 0});
    // The offsets inside the zip are now all 1234 too small. The tool must notice the shift,
    // report it and correct for it, so the listing has to equal that of the undamaged x.zip.
    cases.push_back({"appended to other data", std::string(1234, 'J') + good, "Zip offset is 1234\n",
                     Ketl(dir.path(), {"-l", "x.zip"}).err, "Extracting sub/dir/data.bin... done\n", true, 0, 0});
    // Too small to hold a directory, or no archive at all.
    cases.push_back({"empty", "", "", "Unable to read d.zip\n", "Unable to read ../d.zip\n", false});
    // These 38 bytes are enough to hold a 22-byte end record, so the tool searches for one and
    // reports none, unlike the empty file, which it cannot read at all.
    cases.push_back({"text", "just some text, not an archive at all\n", "No zip EOCD",
                     "Total size 0 bytes, 0 files\n", "", false});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // A new folder for each case, so a file extracted by one cannot satisfy the check of
        // another.
        TempDir t;
        t.write("d.zip", c.bytes);
        std::filesystem::create_directory(t.file("out"));
        RunResult l = Ketl(t.path(), {"-l", "d.zip"});
        EXPECT_EQ(l.status, c.liststatus);
        EXPECT_EQ(l.out, c.listout);
        EXPECT_NE(l.err.find(c.listline), std::string::npos) << l.err;
        RunResult x = Ketl(t.file("out"), {"-x", "../d.zip"});
        EXPECT_EQ(x.status, c.extractstatus);
        EXPECT_NE(x.err.find(c.extract), std::string::npos) << x.err;
        // A member that fails partway must not leave a partial file behind.
        EXPECT_EQ(FileExists(t.file("out/sub/dir/data.bin")), c.written);
        if (c.written) {
            EXPECT_TRUE(t.read("out/sub/dir/data.bin") == dir.read("src/sub/dir/data.bin"));
        }
        if (std::string(c.label) == "corrupt deflate data") {
            EXPECT_NE(x.err.find(" read failure"), std::string::npos);
        }
    }
}

TEST_F(ArchiveTool, HostileNamesStayInsideTheFolder) {
    std::string abs = dir.file("abs-evil");
    std::vector<ZipMember> m = {StoredMember("../evil1", "x"), StoredMember(abs, "x"),
                                StoredMember("ok/../../evil2", "x"), StoredMember("..\\evil3", "x"),
                                StoredMember("C:\\evil4", "x"), StoredMember("ok/fine.txt", "fine")};
    dir.write("hostile.zip", BuildZip(m).bytes);
    // Extraction runs two folders deep so that an escaping name still lands inside the temporary
    // folder: "../evil1" and "ok/../../evil2" would both end up in out, where the scan below finds
    // them.
    std::filesystem::create_directories(dir.file("out/inner"));
    RunResult r = Ketl(dir.file("out/inner"), {"-x", "../../hostile.zip"});
    EXPECT_EQ(r.status, 1) << "entries refused as unsafe fail the run";
    // Refusing an entry does not end the run: the harmless last member is still extracted,
    // although the exit status is 1.
    EXPECT_EQ(r.err, "Extracting ../evil1... write failure\nExtracting " + abs +
                         "... write failure\nExtracting ok/../../evil2... write failure\n"
                         "Extracting ..\\evil3... write failure\nExtracting C:\\evil4... write failure\n"
                         "Extracting ok/fine.txt... done\n");
    // Scans the whole temporary folder, not just inner. The absolute name points into it as well,
    // and a backslash name written literally would also contain "evil".
    for (const std::string &n : TreeOf(dir.path())) EXPECT_EQ(n.find("evil"), std::string::npos) << n;
    EXPECT_EQ(ReadFile(dir.file("out/inner/ok/fine.txt")), "fine");
}

TEST_F(ArchiveTool, DecompileWithoutProgsInTheArchive) {
    // The pak holds a single map, so the search for progs.dat must fail with a message naming both
    // the file and the archive.
    dir.write("x.pak", BuildPak({{"maps/a.bsp", "x"}}));
    RunResult r = Ketl(dir.path(), {"-d", "x.pak"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Unable to find file progs.dat inside x.pak\n");
}

}  // namespace
