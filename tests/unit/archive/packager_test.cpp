// Tests of the packager writer: the directory scan, hybrid pak and pk3
// records, spanned series with reuse of unchanged files, part naming, the
// reading of existing parts, rule commands and the 16-bit limits.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "archive.h"
#include "driver.h"
#include "ketlhost.h"
#include "testutil.h"
#include "ziprecords.h"

namespace {

using ketltest::CountOf;

using ketltest::TempDir;

// The text argument is expanded a second time when the check fails, so a Pack() call passed here
// runs again to build the failure message. Pass a stored string where a second run would change
// files.
#define EXPECT_CONTAINS(text, part) EXPECT_NE((text).find(part), std::string::npos) << (text)

// Message callback of the tests: appends the text to the string in ctx.
void Collect(void *ctx, const char *fmt, ...) {
    // A message is cut to 8191 characters here. The names in these tests stay far below that, so
    // exact comparisons of the collected text hold.
    char buf[8192];
    va_list va;
    va_start(va, fmt);
    vsnprintf(buf, sizeof(buf), fmt, va);
    va_end(va);
    static_cast<std::string *>(ctx)->append(buf);
}

// Stands in as Model's default callback, for tests that judge the written archive and not the
// messages.
void Discard(void *, const char *, ...) {}

// The names in a folder, sorted.
std::vector<std::string> Listing(const std::string &path) {
    // A folder that can't be opened gives an empty list. readdir() promises no order, so the names
    // are sorted before they are compared.
    std::vector<std::string> names;
    if (DIR *d = opendir(path.c_str())) {
        while (struct dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Starts from 0, zlib's initial value, so the result can be compared directly with the CRC fields
// of the zip records.
uint32_t Crc(const std::string &s) { return (uint32_t)crc32(0, (const Bytef *)s.data(), (uInt)s.size()); }

// A local time as a time stamp.
time_t LocalTime(int year, int mon, int day, int hour, int min, int sec) {
    // struct tm counts years from 1900 and months from 0. With tm_isdst at -1, mktime() decides on
    // daylight saving itself, so the clock time given is the one that localtime would show again.
    // The DOS stamps in the archives are compared with such local times.
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

void SetMtime(const std::string &path, time_t t) {
    // utimes() takes the access time first and the modification time second; both get t with no
    // microseconds. A failed ASSERT leaves just this helper, and the calling test goes on.
    struct timeval tv[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimes(path.c_str(), tv), 0) << path;
}

// Gives each test a fresh temporary folder and makes it the working folder, so the relative names
// handed to the packager and the names given to dir refer to the same files. The packager reaches
// its host through the global ketlprogfuncs, which points into the fixture while a test runs and
// is switched back afterwards.
class PackagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        KETL_FillHostCallbacks(&cb);
        ketlprogfuncs = &host;
        // The old folder has to be noted before the change, since TearDown() returns to it.
        ASSERT_TRUE(getcwd(oldcwd, sizeof(oldcwd)));
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
    void TearDown() override {
        ketltest::UseCommandLineHost();     // the fixture's host goes with it
        // Leaves the temporary folder before the members are destroyed; dir, with its folder,
        // outlives TearDown().
        ASSERT_EQ(chdir(oldcwd), 0);
    }

    // Packs a directory of the working folder; the messages it gave. The
    // result is 1 when nothing failed.
    std::string Pack(const std::string &name, int mode, int result = 1) {
        // A wrong result is reported but doesn't stop the helper, so the caller still gets the
        // messages to compare.
        std::string msgs;
        EXPECT_EQ(Packager_CompressDir(name.c_str(), mode, Collect, &msgs), result) << name;
        return msgs;
    }
    // Writes a file of the tree with a fixed time stamp.
    void Put(const std::string &name, const std::string &data, time_t t = 0) {
        // The time is set after the write, because writing would replace it with the current time.
        // A t of 0 stands for the fixture's stamp.
        dir.write(name, data);
        SetMtime(dir.file(name), t ? t : stamp);
    }

    HostCallbacks cb;
    KETL_host host{&cb};
    TempDir dir;
    char oldcwd[PATH_MAX];
    // The seconds are even, so the two-second steps of a DOS time hold this stamp without loss.
    time_t stamp = LocalTime(2021, 6, 15, 13, 45, 20);
    // Seconds halved in the low 5 bits, minutes from bit 5, hours from bit 11: 10 + 1440 + 26624 =
    // 28074 for 13:45:20.
    unsigned dostime = (20 / 2) | (45 << 5) | (13 << 11);
    // Day in the low 5 bits, month from bit 5, years since 1980 from bit 9: 15 + 192 + 20992 =
    // 21199 for 2021-06-15.
    unsigned dosdate = 15 | (6 << 5) | ((2021 - 1980) << 9);
};

TEST_F(PackagerTest, HybridPakHoldsBothDirectories) {
    // Holds each byte value once, among them NUL, so content handled as a C string or as text
    // would come out different.
    std::string bin;
    for (int i = 0; i < 256; i++) bin += (char)i;
    Put("foo.pk3dir/a.txt", "hello");
    Put("foo.pk3dir/sub/b.bin", bin);
    Put("foo.pk3dir/empty", "");

    std::string msgs = Pack("foo.pk3dir", 0);
    const char *head = "Building dataset default\n\tGenerating default[default] \"foo.pak\"\n";
    // rfind() with position 0 can match only at the start, which makes this a test for a prefix.
    EXPECT_EQ(msgs.rfind(head, 0), 0u) << msgs;
    EXPECT_CONTAINS(msgs, "\t\tCompressing a.txt\n");
    EXPECT_CONTAINS(msgs, "\t\tCompressing sub/b.bin\n");
    EXPECT_CONTAINS(msgs, "\t\tCompressing empty\n");
    // The order of the files depends on the directory scan, so the lines are looked up one by one
    // above. The total length then shows that nothing else was printed.
    EXPECT_EQ(msgs.size(), strlen(head) + 3 * strlen("\t\tCompressing \n") + strlen("a.txtsub/b.binempty"));

    std::string data = dir.read("foo.pak");
    ziptest::Archive a = ziptest::Read(data);
    ASSERT_EQ(a.error, "");
    ASSERT_TRUE(a.ispak);
    ASSERT_EQ(a.pak.size(), 3u);
    ASSERT_EQ(a.central.size(), 3u);
    // A pak directory entry takes 64 bytes: 56 for the name and 4 each for offset and length.
    EXPECT_EQ(a.pakdirlen, 3u * 64);

    const std::pair<std::string, std::string> files[] = {{"a.txt", "hello"}, {"sub/b.bin", bin}, {"empty", ""}};
    size_t next = 12;  // the first local header follows the pak header
    for (size_t i = 0; i < 3; i++) {
        const ziptest::Central &c = a.central[i];
        const ziptest::PakEntry &pe = a.pak[i];
        EXPECT_EQ(pe.name, c.name) << "both directories in list order";
        std::string want;
        for (auto &f : files)
            if (f.first == c.name) want = f.second;
        // next follows the end of the previous file's data, so this proves that the records lie
        // back to back. If a.txt comes first, its header is at 12, its data at 12 + 30 + 5 = 47,
        // and the next header at 52.
        EXPECT_EQ(c.ofs, next) << c.name;
        ziptest::Local l = ziptest::ReadLocal(data, c.ofs);
        EXPECT_EQ(l.sig, 0x04034B50u);
        EXPECT_EQ(l.needed, 45u);
        EXPECT_EQ(l.flags, 0x0800u);
        // Method 0 means stored. The pak directory has no field for a compression method, so both
        // directories can share one copy of the data only while it is stored unchanged.
        EXPECT_EQ(l.method, 0u);
        EXPECT_EQ(l.time, dostime);
        EXPECT_EQ(l.date, dosdate);
        EXPECT_EQ(l.crc, Crc(want));
        EXPECT_EQ(l.zsize, want.size());
        EXPECT_EQ(l.size, want.size());
        EXPECT_EQ(l.name, c.name);
        EXPECT_EQ(l.extralen, 0u);
        EXPECT_EQ(data.substr(l.dataofs, want.size()), want);
        // The pak entry points behind the local header, at the bytes themselves, while the central
        // directory entry points at the header.
        EXPECT_EQ(pe.ofs, l.dataofs);
        EXPECT_EQ(pe.len, want.size());

        EXPECT_EQ(c.madeby, 0x033Fu);
        EXPECT_EQ(c.needed, 45u);
        EXPECT_EQ(c.flags, 0x0800u);
        EXPECT_EQ(c.method, 0u);
        EXPECT_EQ(c.time, dostime);
        EXPECT_EQ(c.date, dosdate);
        EXPECT_EQ(c.crc, Crc(want));
        EXPECT_EQ(c.zsize, want.size());
        EXPECT_EQ(c.size, want.size());
        EXPECT_EQ(c.extralen, 0u);
        EXPECT_EQ(c.commentlen, 0u);
        EXPECT_EQ(c.disk, 0u);
        EXPECT_EQ(c.intattr, 0u);
        EXPECT_EQ(c.extattr, 0u);
        next = l.dataofs + want.size();
    }
    // pak directory, central directory, ZIP64 record, locator, end record
    EXPECT_EQ(a.pakdirofs, next);
    EXPECT_EQ(a.cdofs, a.pakdirofs + a.pakdirlen);
    ASSERT_TRUE(a.has64);
    EXPECT_EQ(a.z64at, (size_t)a.cdofs + a.cdsize);
    EXPECT_EQ(a.locofs, a.z64at);
    // The ZIP64 end record takes 56 bytes and its locator 20, and the classic end record follows
    // at once.
    EXPECT_EQ(a.endat, a.z64at + 56 + 20);
    // The size field leaves out the signature and itself, 12 bytes together: 56 - 12 = 44.
    EXPECT_EQ(a.z64size, 44u);
    EXPECT_EQ(a.z64madeby, 0x033Fu);
    EXPECT_EQ(a.z64needed, 45u);
    EXPECT_EQ(a.z64disk, 0u);
    EXPECT_EQ(a.z64cddisk, 0u);
    EXPECT_EQ(a.z64entriesdisk, 3u);
    EXPECT_EQ(a.z64entries, 3u);
    EXPECT_EQ(a.z64cdsize, a.cdsize);
    EXPECT_EQ(a.z64cdofs, a.cdofs);
    EXPECT_EQ(a.locdisk, 0u);
    // This is a count of disks, while the disk fields are numbers from 0: a lone archive is disk 0
    // of a total of 1.
    EXPECT_EQ(a.loctotal, 1u);
    EXPECT_EQ(a.disk, 0u);
    EXPECT_EQ(a.cddisk, 0u);
    EXPECT_EQ(a.entriesdisk, 3u);
    EXPECT_EQ(a.entries, 3u);
    EXPECT_EQ(a.commentlen, 0u);

    // The pk3 of the same tree is the same file under another name.
    Pack("foo.pk3dir", 1);
    // A comparison byte for byte works because the stamps in the records come from the files and
    // not from the time of packing.
    EXPECT_EQ(dir.read("foo.pk3"), data);
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"foo.pak", "foo.pk3", "foo.pk3dir"}))
        << "no temporary file is left behind";
}

// Mode 0 gives a .pak name and modes 1 and 2 a .pk3 name. Mode 2 also moves the data into numbered
// parts, as the tests of the spanned series show.
TEST_F(PackagerTest, ArchiveIsNamedAfterTheDirectory) {
    struct Case {
        const char *arg;
        int mode;
        const char *made;
    } cases[] = {
        {"foo.pk3dir", 0, "foo.pak"},  {"foo.pk3dir/", 1, "foo.pk3"}, {"foo.pk3dir//", 2, "foo.pk3"},
        {"plain", 1, "plain.pk3"},     {"a.b.c", 0, "a.b.pak"},
        // Only the folder's own name loses its extension: a dot further up
        // the path (or a leading "./") is no extension of it.
        {"x.y/inner", 1, "x.y/inner.pk3"}, {"v1.2/mod", 0, "v1.2/mod.pak"}, {"./w/mod", 1, "./w/mod.pk3"},
        {".hidden", 1, ".hidden.pk3"},
    };
    // Cutting "v1.2/mod" at the last dot of the whole path would leave "v1" and overwrite this
    // file. In the same way "./w/mod" and ".hidden" would turn into ".pk3", which is checked after
    // the loop.
    Put("v1.pak", "an archive that must stay");
    for (const Case &c : cases) {
        std::string folder = c.arg;
        while (folder.back() == '/') folder.pop_back();
        // The trailing slashes are removed just for creating the file; Pack() gets the argument
        // with them.
        Put(folder + "/f.txt", "f");
        std::string msgs = Pack(c.arg, c.mode);
        EXPECT_CONTAINS(msgs, std::string("\tGenerating default[default] \"") + c.made + "\"\n");
        EXPECT_TRUE(dir.exists(c.made)) << c.arg;
        // Two cases make foo.pk3, so each archive is removed to keep the check for its existence
        // tied to its own run.
        remove(dir.file(c.made).c_str());
    }
    EXPECT_EQ(dir.read("v1.pak"), "an archive that must stay");
    EXPECT_FALSE(dir.exists(".pk3"));

    // A name too long for the output is refused, never cut to another name.
    std::string longname = std::string(130, 'l');
    Put(longname + "/f.txt", "f");
    EXPECT_EQ(Pack(longname, 1, 0), "Archive name " + longname + ".pk3 is too long (at most 127 characters)\n");
    // One character over the limit, with the folder counted: 2 for "a/", 122 for the name and 4
    // for ".pk3" make 128.
    Put("a/" + std::string(122, 'm') + "/f.txt", "f");
    EXPECT_EQ(Pack("a/" + std::string(122, 'm'), 1, 0).substr(0, 13), "Archive name ");
}

TEST_F(PackagerTest, ScanSkipsHiddenEntriesAndOverlongNames) {
    std::string n127 = "d/" + std::string(125, 'x');  // relative name of 127 characters
    // One character longer than n127, so the two names sit on either side of the limit of 127.
    std::string n128 = "d/" + std::string(126, 'y');
    Put("t/" + n127, "keep");
    Put("t/" + n128, "drop");
    Put("t/.hidden", "h");
    Put("t/.git/config", "h");
    Put("t/d/.x/inner", "h");
    // The dropped name makes the run count as failed, yet the archive is written with the files
    // that fit. The hidden entries are left out as well.
    std::string msgs = Pack("t", 1, 0);
    EXPECT_CONTAINS(msgs, "File name '" + n128 + "' too long in class file\n");

    ziptest::Archive a = ziptest::Read(dir.read("t.pk3"));
    ASSERT_EQ(a.central.size(), 1u);
    EXPECT_EQ(a.central[0].name, n127) << "the zip records keep the whole name";
    ASSERT_EQ(a.pak.size(), 1u);
    // The pak name field has 56 bytes and its last one stays a terminator.
    EXPECT_EQ(a.pak[0].name, n127.substr(0, 55)) << "the pak directory cuts it to 55";
}

TEST_F(PackagerTest, LinkLoopsAreNotFollowed) {
    Put("t/sub/f.txt", "f");
    // "self" leads back to t/sub and "up" to t, both folders that the scan has already entered.
    // The link to a file further down is treated differently: it is packed under its own name.
    ASSERT_EQ(symlink(".", dir.file("t/sub/self").c_str()), 0);
    ASSERT_EQ(symlink("..", dir.file("t/sub/up").c_str()), 0);
    Put("t/real.txt", "r");
    ASSERT_EQ(symlink("real.txt", dir.file("t/alias.txt").c_str()), 0);
    std::string msgs = Pack("t", 1);
    EXPECT_CONTAINS(msgs, "Skipping t/sub/self/: that folder is packed already\n");
    ziptest::Archive a = ziptest::Read(dir.read("t.pk3"));
    std::vector<std::string> names;
    for (auto &c : a.central) names.push_back(c.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"alias.txt", "real.txt", "sub/f.txt"}));
}

// Folders reached through several links are packed once: a chain of 17
// folders with two links each to the next made 65,536 entries of one file
// (and 60 levels never ended).
TEST_F(PackagerTest, EachRealFolderIsPackedOnce) {
    // Each level adds a link name and a slash, so the path to the leaf has 40 * 2 + 8 = 88
    // characters.
    const int levels = 40;  // deep, but within the 127 characters of a name
    ASSERT_EQ(mkdir(dir.file("c").c_str(), 0777), 0);
    for (int i = 0; i <= levels; i++) ASSERT_EQ(mkdir(dir.file("c/l" + std::to_string(i)).c_str(), 0777), 0);
    Put("c/l" + std::to_string(levels) + "/leaf.txt", "leaf");
    // A relative link is resolved from the folder that holds it, so c/l0/a and c/l0/b both lead to
    // c/l1. Without a memory of visited folders the number of paths would double at each level, to
    // 2^40 at the leaf.
    for (int i = 0; i < levels; i++)
        for (const char *link : {"a", "b"})
            ASSERT_EQ(symlink(("../l" + std::to_string(i + 1)).c_str(), dir.file("c/l" + std::to_string(i) + "/" + link).c_str()), 0);
    std::string msgs = Pack("c/l0", 1);
    ziptest::Archive a = ziptest::Read(dir.read("c/l0.pk3"));
    ASSERT_EQ(a.error, "");
    ASSERT_EQ(a.central.size(), 1u) << msgs.substr(0, 2000);
    // The name may run through "a" or "b" at each level, depending on the order of the scan, so
    // just its end is fixed.
    EXPECT_EQ(a.central[0].name.substr(a.central[0].name.size() - 8), "leaf.txt");
    // The first link of a level is followed and the second finds the folder already packed, which
    // gives one message for each of the 40 levels.
    EXPECT_EQ(CountOf(msgs, "that folder is packed already"), levels);
}

TEST_F(PackagerTest, NothingToPack) {
    // An empty folder is no failure: the result stays 1 and no archive appears. A folder that
    // can't be opened, below, ends with the same "has no files" line but with the result 0.
    ASSERT_EQ(mkdir(dir.file("e.pk3dir").c_str(), 0777), 0);
    EXPECT_EQ(Pack("e.pk3dir", 1), "Building dataset default\n\tOutput default[default] \"e.pk3\" has no files\n");
    EXPECT_FALSE(dir.exists("e.pk3"));

    EXPECT_EQ(Pack("missing", 0, 0),
              "unable to open dir missing//\nBuilding dataset default\n"
              "\tOutput default[default] \"missing.pak\" has no files\n");
    EXPECT_FALSE(dir.exists("missing.pak"));
}

// Runs mode 2 three times on one folder. Each run compares the files with the parts on disk,
// writes the changed ones to a new part, and then replaces foo.pk3, the table that points into the
// parts. The runs build on each other, so their order matters.
TEST_F(PackagerTest, SpannedSeriesReusesUnchangedFiles) {
    Put("foo.pk3dir/a.txt", "alpha");
    Put("foo.pk3dir/b.txt", "bravo");

    // First run: data part foo.p01 (disk 0, hybrid) and the table (disk 1).
    std::string msgs = Pack("foo.pk3dir", 2);
    EXPECT_EQ(msgs.rfind("Building dataset default\n\tGenerating default[default] \"foo.pk3\"\n", 0), 0u) << msgs;
    std::string p01 = dir.read("foo.p01");
    ziptest::Archive part = ziptest::Read(p01);
    ASSERT_EQ(part.error, "");
    EXPECT_TRUE(part.ispak);
    EXPECT_EQ(part.pak.size(), 2u);
    EXPECT_EQ(part.disk, 0u);
    EXPECT_EQ(part.loctotal, 1u);

    std::string table1 = dir.read("foo.pk3");
    ziptest::Archive t = ziptest::Read(table1);
    ASSERT_EQ(t.error, "");
    EXPECT_FALSE(t.ispak);
    EXPECT_EQ(t.cdofs, 0u) << "the table holds no data";
    // The table takes the disk number after the last data part, and it counts itself in the total:
    // one part and the table make 2.
    EXPECT_EQ(t.disk, 1u);
    EXPECT_EQ(t.cddisk, 1u);
    EXPECT_EQ(t.z64disk, 1u);
    EXPECT_EQ(t.z64cddisk, 1u);
    EXPECT_EQ(t.locdisk, 1u);
    EXPECT_EQ(t.loctotal, 2u);
    ASSERT_EQ(t.central.size(), 2u);
    for (auto &c : t.central) {
        const ziptest::Central *pc = ziptest::Find(part, c.name);
        ASSERT_TRUE(pc) << c.name;
        EXPECT_EQ(c.disk, 0u);
        // The table repeats the offset from the part's own directory, so a disk number and an
        // offset together lead to the local header in that part.
        EXPECT_EQ(c.ofs, pc->ofs);
        EXPECT_EQ(c.crc, pc->crc);
    }

    // Second run with a.txt touched: foo.p02 (disk 1) holds only a.txt.
    Put("foo.pk3dir/a.txt", "alpha2", stamp + 10);
    msgs = Pack("foo.pk3dir", 2);
    EXPECT_EQ(msgs, "Building dataset default\n\tGenerating default[default] \"foo.pk3\"\n\t\tCompressing a.txt\n");
    EXPECT_EQ(dir.read("foo.p01"), p01) << "existing parts are never rewritten";
    ziptest::Archive part2 = ziptest::Read(dir.read("foo.p02"));
    ASSERT_EQ(part2.error, "");
    EXPECT_FALSE(part2.ispak) << "only disk 0 is hybrid";
    EXPECT_EQ(part2.disk, 1u);
    ASSERT_EQ(part2.central.size(), 1u);
    EXPECT_EQ(part2.central[0].name, "a.txt");
    EXPECT_EQ(part2.central[0].disk, 1u);
    // A part after the first has no pak header in front, so its first local header is at 0 and not
    // at 12.
    EXPECT_EQ(part2.central[0].ofs, 0u);

    std::string table2 = dir.read("foo.pk3");
    t = ziptest::Read(table2);
    ASSERT_EQ(t.error, "");
    EXPECT_EQ(t.disk, 2u);
    EXPECT_EQ(t.loctotal, 3u);
    ASSERT_EQ(t.central.size(), 2u);
    // Both pointers lead into t.central, so t must not be assigned again while they are in use.
    const ziptest::Central *a = ziptest::Find(t, "a.txt"), *b = ziptest::Find(t, "b.txt");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->disk, 1u);
    EXPECT_EQ(a->ofs, 0u);
    EXPECT_EQ(a->crc, Crc("alpha2"));
    EXPECT_EQ(b->disk, 0u);
    EXPECT_EQ(b->ofs, ziptest::Find(part, "b.txt")->ofs);
    EXPECT_EQ(b->crc, Crc("bravo"));
    // The record of an unchanged file is taken over from the old part, stamp included.
    EXPECT_EQ(b->time, dostime);
    EXPECT_EQ(b->date, dosdate);

    // Third run without changes: nothing is written.
    msgs = Pack("foo.pk3dir", 2);
    EXPECT_EQ(msgs,
              "Building dataset default\n\tGenerating default[default] \"foo.pk3\"\n"
              "\t\tNo files to write to foo.pk3\n");
    EXPECT_FALSE(dir.exists("foo.p03"));
    EXPECT_EQ(dir.read("foo.pk3"), table2);
}

TEST_F(PackagerTest, ChangeIsSeenAtTwoSecondResolution) {
    // An even second is needed here. DOS time stores 8 and 9 both as 4, and 10 as 5, so one second
    // more goes unnoticed and two are seen.
    time_t even = LocalTime(2022, 3, 4, 5, 6, 8);
    Put("s.pk3dir/f.txt", "one", even);
    Pack("s.pk3dir", 2);
    ASSERT_TRUE(dir.exists("s.p01"));

    SetMtime(dir.file("s.pk3dir/f.txt"), even + 1);  // same DOS time
    EXPECT_CONTAINS(Pack("s.pk3dir", 2), "\t\tNo files to write to s.pk3\n");
    EXPECT_FALSE(dir.exists("s.p02"));

    SetMtime(dir.file("s.pk3dir/f.txt"), even + 2);
    EXPECT_CONTAINS(Pack("s.pk3dir", 2), "\t\tCompressing f.txt\n");
    EXPECT_TRUE(dir.exists("s.p02"));

    // Just a newer stamp counts as a change, so a file set back to an older time keeps the data
    // already in the parts.
    SetMtime(dir.file("s.pk3dir/f.txt"), even - 100);  // older than what the parts hold
    EXPECT_CONTAINS(Pack("s.pk3dir", 2), "\t\tNo files to write to s.pk3\n");
}

TEST_F(PackagerTest, ExistingPartsAreNeverOverwritten) {
    // A part that is no package keeps its number: the data goes to the next.
    Put("g.pk3dir/f.txt", "data");
    dir.write("g.p01", "junk");
    std::string msgs = Pack("g.pk3dir", 2);
    EXPECT_CONTAINS(msgs, "g.p01 does not appear to be a package\n");
    EXPECT_EQ(dir.read("g.p01"), "junk");
    ziptest::Archive part = ziptest::Read(dir.read("g.p02"));
    ASSERT_EQ(part.error, "");
    // The number in a part's name is one above its disk number, so g.p02 is disk 1. The table
    // comes after it as disk 2, even though disk 0 holds no package.
    EXPECT_EQ(part.disk, 1u);
    EXPECT_EQ(ziptest::Read(dir.read("g.pk3")).disk, 2u);

    // A part that appears after the scan for parts is not replaced either,
    // and the table is not written without its data.
    Put("h.pk3dir/f.txt", "data");
    // Takes the steps one by one that Pack() makes in a single call, so that a file can be created
    // between the search for parts and the writing.
    std::string out;
    Packager *p = Packager_Create(Collect, &out);
    QC_strlcpy(p->sourcepath, "h.pk3dir/", sizeof(p->sourcepath));
    PackageDataset *set = PKG_GetDataset(p, "default");
    // The search for existing parts happens in this call, while h.p01 doesn't exist yet, so the
    // writer later settles on that very name.
    PKG_CreateOutput(p, set, "default", "h.pk3", true);
    PackageClass *c = (PackageClass *)calloc(1, sizeof(PackageClass));
    // The class names the code of the output that its files go to, here the "default" created
    // above.
    strcpy(c->outname, "default");
    p->classes = c;
    PKG_AddClassFiles(p, c, "");
    dir.write("h.p01", "late");
    EXPECT_EQ(PKG_WriteDataset(p, set), 0);
    Packager_Destroy(p);
    EXPECT_EQ(out, "Building dataset default\n\tGenerating default[default] \"h.pk3\"\n\t\tUnable to open h.p01\n");
    EXPECT_EQ(dir.read("h.p01"), "late");
    EXPECT_FALSE(dir.exists("h.pk3"));
}

// The number starts at 1 and has at least two digits, so part 0 is 01 and part 99 is 100. Of the
// extension only the first letter stays, with "p" taken where there is none; "x." keeps its bare
// dot. A dot in a folder name doesn't count as an extension.
TEST_F(PackagerTest, PartFileNames) {
    struct Case {
        const char *name;
        unsigned part;
        const char *want;
    } cases[] = {
        {"x.pk3", 0, "x.p01"},       {"x.pk3", 8, "x.p09"},          {"x.pk3", 99, "x.p100"},
        {"x.zip", 1, "x.z02"},       {"x.", 0, "x.01"},              {"x.p", 0, "x.p01"},
        {"x.pk3dir", 0, "x.p01"},    {"dir.d/x", 0, "dir.d/x.p01"},  {"a/b.c/x.pk3", 2, "a/b.c/x.p03"},
    };
    for (const Case &c : cases) {
        char out[128];
        PKG_PartFileName(out, sizeof(out), c.name, c.part);
        EXPECT_STREQ(out, c.want) << c.name << " part " << c.part;
    }
}

TEST_F(PackagerTest, CreateOutput) {
    std::string msgs;
    Packager *p = Packager_Create(Collect, &msgs);
    // Output names are joined to the folder of this path, and its last component is dropped:
    // base/rules.txt and sp.pk3 give base/sp.pk3.
    QC_strlcpy(p->gamepath, "base/rules.txt", sizeof(p->gamepath));
    PackageDataset *set = PKG_GetDataset(p, "core");
    // The first call creates the dataset and later ones return the same pointer. PKG_FindDataset()
    // just looks and gives null for an unknown name.
    EXPECT_EQ(PKG_GetDataset(p, "core"), set);
    EXPECT_EQ(PKG_FindDataset(p, "other"), nullptr);

    PKG_CreateOutput(p, set, "pak", "out-$date-$date.pk3", false);
    char date[16];
    struct tm tm;
    // Uses the packager's own build time and not the current one, so the test also holds when
    // midnight passes in between.
    localtime_r(&p->buildtime, &tm);
    strftime(date, sizeof(date), "%Y%m%d", &tm);
    ASSERT_TRUE(set->outputs);
    EXPECT_STREQ(set->outputs->code, "pak");
    EXPECT_EQ(std::string(set->outputs->filename), std::string("base/out-") + date + "-" + date + ".pk3");
    EXPECT_FALSE(set->outputs->usediff);

    // The code identifies an output within its dataset: a second "pak" is refused although its
    // file name differs.
    PKG_CreateOutput(p, set, "pak", "again.pk3", false);
    std::string longcode(128, 'c');
    PKG_CreateOutput(p, set, longcode.c_str(), "long.pk3", false);
    EXPECT_EQ(msgs, "Dataset 'core' defined with dupe output\nOutput '" + longcode + "' name too long\n");
    EXPECT_EQ(set->outputs->next, nullptr) << "neither was created";

    // Parts of a spanned output are found under the joined name.
    dir.write("base/sp.p01", "");
    dir.write("base/sp.p03", "");
    PKG_CreateOutput(p, set, "span", "sp.pk3", true);
    PackageOutput *o = set->outputs;
    EXPECT_TRUE(o->usediff);
    ASSERT_TRUE(o->parts && o->parts->next);
    EXPECT_STREQ(o->parts->path, "base/sp.p03");
    EXPECT_EQ(o->parts->disk, 2u);
    EXPECT_STREQ(o->parts->next->path, "base/sp.p01");
    EXPECT_EQ(o->parts->next->disk, 0u);
    EXPECT_EQ(o->parts->next->next, nullptr);
    Packager_Destroy(p);
}

TEST_F(PackagerTest, FileIsModifiedComparesDosStamps) {
    // Two entries share the name "f", as happens when a file was packed again in a later part. The
    // older one must be passed over and the record taken from the second.
    PackagePartEntry entries[3] = {};
    strcpy(entries[0].name, "f");
    entries[0].dosdate = 100, entries[0].dostime = 50;  // older copy
    strcpy(entries[1].name, "f");
    entries[1].dosdate = 200, entries[1].dostime = 50;
    entries[1].method = 8, entries[1].crc = 0xABCD, entries[1].header_ofs = 77;
    entries[1].size = 10, entries[1].zsize = 6;
    strcpy(entries[2].name, "g");
    PackagePart part = {};
    part.file = entries;
    part.numfiles = 3;

    // The date decides before the time: 199/900 is older than 200/50, and 201/0 is newer. Names
    // are compared with their case, so "F" has no entry, and a file without an entry counts as
    // modified whatever its stamp.
    struct Case {
        const char *name;
        unsigned date, time;
        int modified;
    } cases[] = {
        {"f", 200, 50, 0}, {"f", 200, 49, 0}, {"f", 199, 900, 0}, {"f", 200, 51, 1},
        {"f", 201, 0, 1},  {"F", 200, 50, 1}, {"h", 0, 0, 1},
    };
    for (const Case &c : cases) {
        PackageFile f = {};
        strcpy(f.name, c.name);
        f.dosdate = (unsigned short)c.date;
        f.dostime = (unsigned short)c.time;
        // A value other than 0, so that the check at the end of the loop can show it being reset.
        f.rawofs = 5;
        EXPECT_EQ(PKG_FileIsModified(&part, &f), c.modified) << c.name << " " << c.date << " " << c.time;
        if (c.modified) continue;
        // The first entry not older than the file gives its record.
        EXPECT_EQ(f.zmethod, 8u);
        EXPECT_EQ(f.zcrc, 0xABCDu);
        EXPECT_EQ(f.zhdrofs, 77u);
        EXPECT_EQ(f.rawsize, 10u);
        EXPECT_EQ(f.zipsize, 6u);
        // The file takes over the stamp of the entry, even where its own was older, as with
        // 199/900.
        EXPECT_EQ(f.dosdate, 200u);
        EXPECT_EQ(f.dostime, 50u);
        EXPECT_STREQ(f.write, "f");
        EXPECT_EQ(f.rawofs, 0u);
    }
}

TEST_F(PackagerTest, ReadPackContents) {
    Put("r.pk3dir/a.txt", "alpha");
    Pack("r.pk3dir", 2);
    std::string msgs;
    Packager *p = Packager_Create(Collect, &msgs);

    // One of our data parts: its zip directory.
    PackagePart part = {};
    strcpy(part.path, "r.p01");
    // A wrong number on purpose, which reading the end record has to replace.
    part.disk = 7;
    PKG_ReadPackContents(p, &part);
    ASSERT_EQ(part.numfiles, 1u);
    EXPECT_EQ(part.disk, 0u) << "the end record's disk number";
    EXPECT_STREQ(part.file[0].name, "a.txt");
    // The part is a hybrid that starts with a pak header. A pak directory holds no CRC, so this
    // value shows that the zip directory was the one read.
    EXPECT_EQ(part.file[0].crc, Crc("alpha"));
    EXPECT_EQ(part.file[0].size, 5u);
    EXPECT_EQ(part.file[0].zsize, 5u);
    EXPECT_EQ(part.file[0].header_ofs, 12u);
    EXPECT_EQ(part.file[0].dostime, dostime);
    EXPECT_EQ(part.file[0].dosdate, dosdate);
    // The entry array belongs to the caller, who frees it before the part is used again.
    free(part.file);

    // A plain pak: names only, and never taken as holding a file unchanged.
    std::string pak = "PACK";
    auto put32 = [&](uint32_t v) {
        // Appends the value with its lowest byte first, whatever the byte order of the machine.
        for (int i = 0; i < 4; i++) pak += (char)(v >> (8 * i));
    };
    // The directory starts behind the 12-byte header and the 3 bytes of data, and its two entries
    // take 2 * 64 = 128 bytes. Both entries point at the same data.
    put32(12 + 3);
    put32(128);
    pak += "abc";
    std::string e1(56, '\0'), e2(56, 'n');  // the second name fills all 56 bytes
    e1.replace(0, 5, "a.txt");
    pak += e1;
    put32(12), put32(3);
    pak += e2;
    put32(12), put32(3);
    dir.write("plain.pak", pak);
    part = {};
    strcpy(part.path, "plain.pak");
    PKG_ReadPackContents(p, &part);
    ASSERT_EQ(part.numfiles, 2u);
    EXPECT_STREQ(part.file[0].name, "a.txt");
    EXPECT_EQ(std::string(part.file[1].name), std::string(55, 'n'));
    PackageFile f = {};
    strcpy(f.name, "a.txt");
    // 33 is month 1 from bit 5 plus day 1, with the year at 0. An entry read from a pak must
    // compare as older than even this.
    f.dosdate = 33;  // 1980-01-01, the earliest date there is
    EXPECT_EQ(PKG_FileIsModified(&part, &f), 1);
    free(part.file);
    EXPECT_EQ(msgs, "");

    // Neither a zip nor a pak; a file that is being written is not read.
    dir.write("junk.p01", "junk junk junk junk junk junk");
    part = {};
    strcpy(part.path, "junk.p01");
    PKG_ReadPackContents(p, &part);
    EXPECT_EQ(msgs, "junk.p01 does not appear to be a package\n");
    // Naming r.p01 as an output marks it as being written. It is then skipped without a message,
    // although it is a valid package that was read above.
    PKG_CreateOutput(p, PKG_GetDataset(p, "d"), "o", "r.p01", false);
    part = {};
    strcpy(part.path, "r.p01");
    msgs.clear();
    PKG_ReadPackContents(p, &part);
    EXPECT_EQ(part.numfiles, 0u);
    EXPECT_EQ(msgs, "");
    Packager_Destroy(p);
}

// A packager with one output of the files named, none of which exists.
struct Model {
    Packager *p;
    PackageOutput *out;
    PackageClass *cls;
    // With diff set, creating the output also looks for existing parts. The object behind ctx has
    // to outlive the model, because the packager keeps using it for messages.
    Model(const char *filename, bool diff, ketl_pkgmsgfn msg = Discard, void *ctx = nullptr) {
        p = Packager_Create(msg, ctx);
        PackageDataset *set = PKG_GetDataset(p, "d");
        PKG_CreateOutput(p, set, "o", filename, diff);
        out = set->outputs;
        cls = (PackageClass *)calloc(1, sizeof(PackageClass));
        p->classes = cls;
    }
    PackageFile *Add(const std::string &name, unsigned disk) {
        PackageFile *f = (PackageFile *)calloc(1, sizeof(PackageFile));
        snprintf(f->name, sizeof(f->name), "%s", name.c_str());
        snprintf(f->write, sizeof(f->write), "%s", name.c_str());
        f->zdisk = disk;
        // Files go to the front of both lists, the class's and the output's, so the one added last
        // is written first. Several tests rely on that order.
        f->next = cls->files;
        cls->files = f;
        f->nextwrite = out->files;
        out->files = f;
        return f;
    }
    ~Model() { Packager_Destroy(p); }
};

TEST_F(PackagerTest, CountsClampAt16BitsInTheEndRecord) {
    Model m("many.pak", false);
    for (int i = 0; i < 65536; i++) {
        std::string name = "f" + std::to_string(i);
        // f0 stays missing, so the list has 65536 files and just 65535 can be packed. Each
        // descriptor is closed at once, or the process would run out of them.
        if (i) close(open(dir.file(name).c_str(), O_CREAT | O_WRONLY, 0644));
        m.Add(name, 0);
    }
    EXPECT_EQ(PKG_WritePackageData(m.p, m.out, 0, false), 1);
    ziptest::Archive a = ziptest::Read(dir.read("many.pak"));
    ASSERT_EQ(a.error, "");
    // The count written is that of the entries made and not the length of the list. 65535 is
    // 0xFFFF, the value that sends a reader to the ZIP64 record for the real number.
    EXPECT_EQ(a.entriesdisk, 0xFFFFu);
    EXPECT_EQ(a.entries, 0xFFFFu);
    EXPECT_EQ(a.z64entriesdisk, 65535u);
    EXPECT_EQ(a.z64entries, 65535u);
    EXPECT_EQ(a.central.size(), 65535u);
    EXPECT_EQ(a.pak.size(), 65535u);
    EXPECT_EQ(a.central.front().name, "f65535");
    EXPECT_EQ(a.central.back().name, "f1") << "f0, which can't be read, gets no entry";
}

TEST_F(PackagerTest, TableListsEveryPartWithZip64ExtraForHighDisks) {
    Model m("t.pk3", true);
    // The first disk number that no longer fits 16 bits. No file called "high" or "low" exists:
    // the table is built from the records alone, without opening any data.
    PackageFile *hi = m.Add("high", 0x10000);
    hi->zhdrofs = 0x1234;
    hi->rawsize = hi->zipsize = 9;
    m.Add("low", 5)->zhdrofs = 0x55;
    // The table's number is one above the highest part, 0x10001, which makes the total of disks
    // 0x10002.
    EXPECT_EQ(PKG_WritePackageData(m.p, m.out, 0x10001, true), 1);
    ziptest::Archive a = ziptest::Read(dir.read("t.pk3"));
    ASSERT_EQ(a.error, "");
    ASSERT_EQ(a.central.size(), 2u);
    EXPECT_EQ(a.central[0].name, "low");
    EXPECT_EQ(a.central[0].disk, 5u);
    EXPECT_EQ(a.central[0].ofs, 0x55u);
    EXPECT_EQ(a.central[0].extralen, 0u);
    EXPECT_EQ(a.central[1].name, "high");
    EXPECT_EQ(a.central[1].disk, 0xFFFFu);
    // Little-endian fields: id 1, length 4, then the 32-bit disk number 0x10000. Sizes and offset
    // fit their own fields and are left out. The length of 8 is given because the string contains
    // NUL bytes.
    EXPECT_EQ(a.central[1].extra, std::string("\x01\x00\x04\x00\x00\x00\x01\x00", 8));
    EXPECT_EQ(a.disk, 0xFFFFu);
    EXPECT_EQ(a.z64disk, 0x10001u);
    EXPECT_EQ(a.loctotal, 0x10002u);
    EXPECT_FALSE(a.ispak);
}

TEST_F(PackagerTest, UnknownDatasetAndAllDatasets) {
    std::string msgs;
    Packager *p = Packager_Create(Collect, &msgs);
    PKG_GetDataset(p, "first");
    PKG_GetDataset(p, "second");
    Packager_WriteDataset(p, "third");
    EXPECT_EQ(msgs, "Dataset third not known\n");
    msgs.clear();
    Packager_WriteDataset(p, "*");
    // New datasets go to the front of the list. Without outputs, a dataset prints just its
    // heading.
    EXPECT_EQ(msgs, "Building dataset second\nBuilding dataset first\n") << "newest first";
    msgs.clear();
    Packager_WriteDataset(p, "first");
    EXPECT_EQ(msgs, "Building dataset first\n");
    Packager_Destroy(p);
}

// The quotes of the template around a placeholder decide how its value is written. Outside quotes
// it is put in single quotes; inside single quotes each ' becomes '\''; inside double quotes a
// backslash goes before ", $, ` and \. A name starting with "-" gets "./" in front so that it
// isn't read as an option, a leading "@" is dropped, and in "$inputs" the last letter stays as
// text.
TEST_F(PackagerTest, ExpandCommandQuotesOutsideText) {
    struct Case {
        const char *tmpl, *input, *want;
    } cases[] = {
        {"cp $input $output", "a b.txt", "cp 'a b.txt' 'out'"},
        {"@cp $input $output", "x", "cp 'x' 'out'"},
        {"cp $input $output", "it's", "cp 'it'\\''s' 'out'"},
        {"cp $input $output", "-rf", "cp './-rf' 'out'"},
        {"cp '$input' $output", "it's", "cp 'it'\\''s' 'out'"},
        {"cp \"$input\" $output", "a\"$(x)`y`\\", "cp \"a\\\"\\$(x)\\`y\\`\\\\\" 'out'"},
        {"echo \\\"$input", "q", "echo \\\"'q'"},
        {"echo 'don''t' $input", "q", "echo 'don''t' 'q'"},
        {"x $inputs", "q", "x 'q's"},
    };
    for (const Case &c : cases) {
        std::string cmd;
        EXPECT_TRUE(PKG_ExpandCommand(c.tmpl, c.input, "out", cmd)) << c.tmpl;
        EXPECT_EQ(cmd, c.want) << c.tmpl;
    }
    std::string cmd, longname(4100, 'n');
    EXPECT_FALSE(PKG_ExpandCommand("cat $input", longname.c_str(), "o", cmd)) << "never run a cut command";
    // The longest command accepted has 4094 characters. One more is refused as a whole, as is a
    // name that makes the expansion too long.
    EXPECT_TRUE(PKG_ExpandCommand(std::string(4094, 'e').c_str(), "i", "o", cmd));
    EXPECT_FALSE(PKG_ExpandCommand(std::string(4095, 'e').c_str(), "i", "o", cmd));
}

// A packager over dir/src/ with one class of the files given and a rule.
struct RuleModel {
    std::string msgs;
    Packager *p;
    PackageClass *cls;
    PackageRule *rule;
    RuleModel(const char *newext, const char *command, unsigned flags = 0) {
        // The packager holds a pointer to the member msgs, so a RuleModel must not be copied or
        // moved.
        p = Packager_Create(Collect, &msgs);
        QC_strlcpy(p->sourcepath, "src/", sizeof(p->sourcepath));
        PKG_CreateOutput(p, PKG_GetDataset(p, "d"), "o", "out.pk3", false);
        rule = (PackageRule *)calloc(1, sizeof(PackageRule));
        strcpy(rule->name, "conv");
        rule->newext = strdup(newext);
        rule->command = strdup(command);
        rule->flags = flags;
        p->rules = rule;
        cls = (PackageClass *)calloc(1, sizeof(PackageClass));
        strcpy(cls->outname, "o");
        cls->defaultrule = rule;
        p->classes = cls;
        // The scan runs in the constructor, so the files in src/ have to exist before the model is
        // made.
        PKG_AddClassFiles(p, cls, "");
    }
    std::string Write() {
        Packager_WriteDataset(p, "d");
        return msgs;
    }
    ~RuleModel() { Packager_Destroy(p); }
};

// The entries of an archive by name, with their data.
std::vector<std::pair<std::string, std::string>> Entries(const std::string &data) {
    ziptest::Archive a = ziptest::Read(data);
    std::vector<std::pair<std::string, std::string>> out;
    for (auto &c : a.central) {
        ziptest::Local l = ziptest::ReadLocal(data, c.ofs);
        // The size of the data in the archive equals the size of the file only because the files
        // are stored without compression.
        out.emplace_back(c.name, data.substr(l.dataofs, c.size));
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(PackagerTest, RuleCommandConvertsThroughATempFile) {
    dir.write("src/doc.txt", "hello");
    // The output of the command that isn't redirected to $output ends up among the messages,
    // followed by the exit status. "UP" has no dot of its own and still gives doc.UP; a later test
    // passes ".tga" and gets just one dot as well.
    RuleModel m("UP", "tr a-z A-Z < $input > $output; echo converted; echo second");
    EXPECT_EQ(m.Write(),
              "Building dataset d\n\tGenerating o[d] \"out.pk3\"\n\t\tProcessing doc.txt (conv)\n"
              "converted\nsecond\nProcess returned 0\n");
    EXPECT_EQ(Entries(dir.read("out.pk3")), (std::vector<std::pair<std::string, std::string>>{{"doc.UP", "HELLO"}}));
    EXPECT_FALSE(dir.exists("src/doc.UP")) << "the temporary file is removed";
}

TEST_F(PackagerTest, RuleWithoutCommandRenamesOnly) {
    dir.write("src/a.b/pic", "raw");
    dir.write("src/x.bmp", "bmp");
    {
        // The dot in "a.b/pic" belongs to the folder, so the new extension is appended there,
        // while "x.bmp" has its old one replaced.
        RuleModel m(".tga", "");
        std::string msgs = m.Write();
        EXPECT_CONTAINS(msgs, "\t\tProcessing a.b/pic (conv)\n");
        EXPECT_CONTAINS(msgs, "\t\tProcessing x.bmp (conv)\n");
        EXPECT_EQ(Entries(dir.read("out.pk3")),
                  (std::vector<std::pair<std::string, std::string>>{{"a.b/pic.tga", "raw"}, {"x.tga", "bmp"}}));
    }
    {
        RuleModel m("", "");  // no new extension: the names stay
        m.Write();
        EXPECT_EQ(Entries(dir.read("out.pk3")),
                  (std::vector<std::pair<std::string, std::string>>{{"a.b/pic", "raw"}, {"x.bmp", "bmp"}}));
    }
}

// A file whose rule gave no data gets no entry: an empty one would pass for
// the file.
TEST_F(PackagerTest, FailedRuleStepsLeaveTheFileOut) {
    dir.write("src/a.txt", "aaa");
    dir.write("src/b.txt", "bbb");
    {
        // The test succeeds for b.txt alone. For a.txt the command ends without making $output,
        // and that missing file is what leaves the entry out.
        RuleModel m("out", "test $input = src/b.txt && cp $input $output");
        std::string msgs = m.Write();
        EXPECT_CONTAINS(msgs, "Temp file src/a.out wasn't created\n\t\tUnable to open a.txt\n");
        EXPECT_EQ(Entries(dir.read("out.pk3")), (std::vector<std::pair<std::string, std::string>>{{"b.out", "bbb"}}));
        EXPECT_EQ(m.p->failures, 1);
    }
    remove(dir.file("src/b.txt").c_str());
    {
        RuleModel m("out", "echo ran > $output");
        // Written after the constructor has scanned src/, so a.out isn't packed as a source file
        // but stands where the temporary file would go.
        dir.write("src/a.out", "in the way");
        std::string msgs = m.Write();
        EXPECT_CONTAINS(msgs, "Temp file src/a.out already exists... not replacing+deleting\n\t\tUnable to open a.txt\n");
        EXPECT_EQ(msgs.find("Process returned"), std::string::npos) << "the command is not run";
        EXPECT_EQ(dir.read("src/a.out"), "in the way");
    }
}

// A file that can't be read (gone since the scan, say) is named and left
// out; the rest is packed and the run counts the failure.
TEST_F(PackagerTest, UnreadableFilesAreLeftOut) {
    // Declared before the model, so that it still exists when the packager is destroyed.
    std::string msgs;
    Model m("u.pak", false, Collect, &msgs);
    Put("ok.txt", "ok");
    m.Add("ok.txt", 0);
    m.Add("gone.txt", 0);
    // The result is still 1, since the archive itself was written; the missing file shows up in
    // the failure count. gone.txt was added last and is therefore tried first.
    EXPECT_EQ(PKG_WritePackageData(m.p, m.out, 0, false), 1);
    EXPECT_EQ(msgs, "\t\tUnable to open gone.txt\n\t\tCompressing ok.txt\n");
    EXPECT_EQ(m.p->failures, 1);
    ziptest::Archive a = ziptest::Read(dir.read("u.pak"));
    ASSERT_EQ(a.error, "");
    ASSERT_EQ(a.central.size(), 1u);
    EXPECT_EQ(a.central[0].name, "ok.txt");
    ASSERT_EQ(a.pak.size(), 1u);
    EXPECT_EQ(a.pak[0].name, "ok.txt");
}

TEST_F(PackagerTest, SkipRuleLeavesTheClassOut) {
    dir.write("src/a.txt", "aaa");
    RuleModel m("", "", PKG_RULE_SKIP);
    EXPECT_EQ(m.Write(), "Building dataset d\n\tOutput o[d] \"out.pk3\" has no files\n");
}

TEST_F(PackagerTest, CommandCannotBeChangedByFileNames) {
    // Each name carries characters that mean something to the shell: both kinds of quotes, $( ),
    // backquotes, a leading dash, a space and a backslash. The three templates below put them
    // through each of the quoting forms.
    const char *names[] = {"q'; touch PWNED1; '.txt", "$(touch PWNED2).txt", "b\"; touch PWNED3; \".txt",
                           "`touch PWNED4`.txt", "-n.txt", "sp ace\\.txt"};
    for (const char *n : names) dir.write(std::string("src/") + n, std::string("data of ") + n);
    for (const char *cmd : {"cp $input $output", "cp \"$input\" \"$output\"", "cp '$input' '$output'"}) {
        {
            RuleModel m("cp", cmd);
            std::string msgs = m.Write();
            EXPECT_EQ(ketltest::CountOf(msgs, "Process returned 0\n"), 6) << cmd << "\n" << msgs;
        }
        auto entries = Entries(dir.read("out.pk3"));
        ASSERT_EQ(entries.size(), 6u) << cmd;
        for (auto &e : entries) {
            // Undoes the rule's renaming to get the source name back: "-n.cp" loses two characters
            // and gains "txt", giving "-n.txt".
            std::string src = e.first.substr(0, e.first.size() - 2) + "txt";
            EXPECT_EQ(e.second, "data of " + src) << cmd;
        }
        // A touch taken from a file name would leave its file in the folder where the command ran,
        // so both the working folder and src/ are checked.
        for (int i = 1; i <= 4; i++) {
            EXPECT_FALSE(dir.exists("PWNED" + std::to_string(i))) << cmd;
            EXPECT_FALSE(dir.exists("src/PWNED" + std::to_string(i))) << cmd;
        }
    }
}

}  // namespace
