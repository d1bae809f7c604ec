// The list and extract callbacks, the wildcard matcher, the entry-name
// check and folder creation, over archives built in memory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive.h"
#include "driver.h"
#include "ketlhost.h"
#include "archivebuild.h"
#include "ground.h"
#include "testutil.h"

namespace {

using namespace ketltest;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// The files and folders under a folder, sorted, folders with '/'.
std::vector<std::string> TreeOf(const std::string &top) {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::recursive_directory_iterator(top)) {
        // Paths are made relative to top and written with forward slashes, so expected lists don't
        // depend on where the scratch folder lies.
        std::string n = std::filesystem::relative(e.path(), top).generic_string();
        names.push_back(e.is_directory() ? n + "/" : n);
    }
    // Directory iteration has no set order, so the names are sorted. The sort goes by byte value,
    // which puts capitals first: "Textures/" comes before "maps/" in the expected lists.
    std::sort(names.begin(), names.end());
    return names;
}

const char *const kRed = "\33[0;31m", *const kReset = "\33[0;m";

// Host callbacks, a scratch working folder (dir/work) and clean archive state.
class ArchiveExtract : public ::testing::Test {
protected:
    // Entry names are written relative to the current folder, so the fixture moves the whole
    // process into work. The archive settings and counters are globals too; both SetUp and
    // TearDown reset them, so no test sees what another left behind.
    void SetUp() override {
        KETL_FillHostCallbacks(&cb);
        // This global now points at a member of the fixture, so it is good only as long as the
        // fixture object lives.
        ketlprogfuncs = &host;
        // The colour strings are saved first and then blanked, so messages can be compared as
        // plain text. The count 7 must agree with the size of savedcol.
        for (int i = 0; i < 7; i++) savedcol[i] = ketlcol[i];
        for (int i = 0; i < 7; i++) ketlcol[i] = "";
        ASSERT_NE(getcwd(savedcwd, sizeof(savedcwd)), nullptr);
        // work sits one level below dir, so an entry that climbs out with ".." would land in dir,
        // where a test can still find it.
        work = dir.file("work");
        ASSERT_EQ(mkdir(work.c_str(), 0777), 0);
        ASSERT_EQ(chdir(work.c_str()), 0);
        extractonly = nullptr;
        extractonlyfound = extractdecomp = extractecho = 0;
        filecount = 0;
        totalsize = 0;
        ketl_archiverun = KETL_ArchiveRun{};
        ketltest::UseCommandLineHost();     // the fixture's host goes with it
    }
    void TearDown() override {
        // The working folder belongs to the process, so it is put back here, before dir is
        // destroyed with the fixture.
        EXPECT_EQ(chdir(savedcwd), 0);
        for (int i = 0; i < 7; i++) ketlcol[i] = savedcol[i];
        extractonly = nullptr;
        extractonlyfound = extractdecomp = extractecho = 0;
        filecount = 0;
        totalsize = 0;
        ketl_archiverun = KETL_ArchiveRun{};
        ketltest::UseCommandLineHost();     // the fixture's host goes with it
    }
    // Walks an archive with the extract callback; its console text.
    std::string Extract(const std::string &bytes, const char *only = nullptr) {
        // The copy is exactly as long as the archive, without the terminating zero a std::string
        // has, so the walker has to go by the length it is given.
        std::unique_ptr<unsigned char[]> buf(new unsigned char[bytes.size()]);
        memcpy(buf.get(), bytes.data(), bytes.size());
        extractonly = only;
        // The found flag is cleared before the walk and left alone after it, so the caller can
        // check it. ketl_archiverun is not cleared here; a test that makes several runs resets it
        // itself.
        extractonlyfound = 0;
        // Only standard error is captured. A test that wants the piped data must start its own
        // capture of standard output around this call.
        CaptureStderr();
        QC_EnumerateFilesFromBlob(buf.get(), bytes.size(), KETL_FileExtract);
        // The pattern belongs to the caller, so the global must not keep pointing at it after the
        // walk.
        extractonly = nullptr;
        return GetCapturedStderr();
    }
    // The files and folders under the working folder, sorted, folders with '/'.
    std::vector<std::string> Tree() { return TreeOf(work); }
    // Empties work but keeps the folder itself, since it is the current folder of the process.
    void ClearWork() {
        for (const auto &e : std::filesystem::directory_iterator(work)) std::filesystem::remove_all(e.path());
    }

    HostCallbacks cb;
    // host is built with the address of cb before cb has its callbacks; SetUp fills them in before
    // the test body runs.
    KETL_host host{&cb};
    TempDir dir;
    std::string work;
    char savedcwd[4096];
    const char *savedcol[7];
};

// Starting from StoredMember keeps the size and CRC of the plain data, which is what a zip header
// records for a compressed member too. Only the payload and the method number (8, deflate) change.
ZipMember Deflated(const std::string &name, const std::string &data) {
    ZipMember m = StoredMember(name, data);
    m.stored = RawDeflate(data);
    m.method = 8;
    return m;
}

// ---- list lines

TEST_F(ArchiveExtract, ListLines) {
    // The percentage is compressed size over full size: 3 of 5 gives 60%, and 110 of 100 gives
    // 110%. It stays blank for method 0 with equal sizes, while method 8 with equal sizes shows
    // 100%. A full size of 0 with 2 compressed bytes also shows 100%, so nothing is divided by
    // zero. The size column is eight wide and grows for longer numbers.
    struct Case {
        const char *name;
        size_t csize;
        // Negative values mark entries that can't be extracted: -1 is shown as ERR, and the
        // complement of a method number, such as ~12, as m12.
        int method;
        size_t size;
        std::string line;
    } cases[] = {
        {"a.txt", 5, 0, 5, "       5      a.txt\n"},
        {"empty", 0, 0, 0, "       0      empty\n"},
        {"short", 3, 0, 5, "       5  60% short\n"},
        {"deflated", 50, 8, 100, "     100  50% deflated\n"},
        {"grew", 110, 8, 100, "     100 110% grew\n"},
        {"zero size", 2, 8, 0, "       0 100% zero size\n"},
        {"deflate64", 30, 9, 100, "     100  30% deflate64\n"},
        {"huge", 4000000000u, 8, 4000000000u, "4000000000 100% huge\n"},
        {"bad", 0, -1, 0, std::string(kRed) + "       0 ERR bad" + kReset + "\n"},
        {"bz", 10, ~12, 20, std::string(kRed) + "      20 m12  bz" + kReset + "\n"},
        {"implode", 10, ~6, 20, std::string(kRed) + "      20 m6   implode" + kReset + "\n"},
    };
    // Slot 1 starts a failed entry's line and slot 0 ends it, before the newline. Ordinary lines
    // use neither.
    ketlcol[0] = kReset;
    ketlcol[1] = kRed;
    // The sizes add up to 4000000350, which still fits an unsigned long of 32 bits.
    unsigned long total = 0;
    unsigned count = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CaptureStderr();
        KETL_FileList(c.name, "", c.csize, c.method, c.size);
        EXPECT_EQ(GetCapturedStderr(), c.line);
        total += c.size;
        // Failed entries count towards the totals as well. EXPECT_EQ evaluates its arguments once,
        // so the increment is done once per case.
        EXPECT_EQ(filecount, ++count);
        EXPECT_EQ(totalsize, total);
    }
}

// The first call runs with the empty strings from SetUp, the second with null pointers; both must
// give the bare text.
TEST_F(ArchiveExtract, ListWithoutColourHasNoEscapes) {
    CaptureStderr();
    KETL_FileList("bad", nullptr, 0, -1, 0);
    ketlcol[0] = ketlcol[1] = nullptr;  // an embedding that never set the table
    KETL_FileList("bz", nullptr, 0, ~12, 0);
    EXPECT_EQ(GetCapturedStderr(), "       0 ERR bad\n       0 m12  bz\n");
}

// ---- wildcards, entry names, folders

TEST(ArchiveWildcards, Matching) {
    // The whole name must match, and letter case is ignored. A star takes zero or more characters
    // but stops at either slash, while a question mark takes exactly one character, even a slash.
    // So "*b" fails on "ab/b": the star can't cross the slash to reach the last b. Brackets are
    // ordinary characters.
    struct Case {
        const char *pattern, *name;
        int want;
    } cases[] = {
        {"*.tga", "A.TGA", 1},
        {"*.tga", "maps/a.tga", 0},
        {"*/*.tga", "maps/a.tga", 1},
        {"*/*.tga", "maps/sub/a.tga", 0},
        {"*.TGA", "a.tga", 1},
        {"textures", "TEXTURES", 1},
        {"textures", "textures/a", 0},
        {"textures", "texture", 0},
        {"a?c", "abc", 1},
        {"a?c", "a/c", 1},
        {"a?c", "ac", 0},
        {"*", "anything.at.all", 1},
        {"*", "", 1},
        {"*", "a/b", 0},
        {"*", "a\\b", 0},
        {"a*", "a", 1},
        {"a**", "a", 1},
        {"*?", "", 0},
        {"", "", 1},
        {"", "a", 0},
        {"a*b*c", "axxbyyc", 1},
        {"a*b*c", "axxbyy", 0},
        {"*b", "ab/b", 0},
        {"*/b", "ab/b", 1},
        {"m*/*", "maps/x", 1},
        {"progs.dat", "PROGS.DAT", 1},
        {"[a]", "[A]", 1},
    };
    for (const Case &c : cases) EXPECT_EQ(ketl_wildcmp(c.pattern, c.name), c.want) << c.pattern << " " << c.name;
}

// The name has no b at first, so the match must fail. A matcher that retried each of the 41 stars
// at each position would take practically forever to find that out. With the last letter changed
// to b there is a match: forty a's are taken one by one, the last star takes the other 214, and b
// ends it.
TEST(ArchiveWildcards, ManyStarsDoNotBacktrackForever) {
    std::string pattern;
    for (int i = 0; i < 40; i++) pattern += "*a";
    pattern += "*b";
    std::string name(255, 'a');
    EXPECT_EQ(ketl_wildcmp(pattern.c_str(), name.c_str()), 0);
    name.back() = 'b';
    EXPECT_EQ(ketl_wildcmp(pattern.c_str(), name.c_str()), 1);
}

// ".." is refused only as a whole path component, with either slash as separator, so "..a/b.." and
// "a/.../b" pass. Empty names, a leading slash and a letter followed by a colon are refused too;
// "1:x" passes because 1 is no letter.
TEST(ArchiveEntryNames, OnlyNamesInsideTheFolderAreSafe) {
    struct Case {
        const char *name;
        bool safe;
    } cases[] = {
        {"a.txt", true},       {"dir/sub/a.txt", true}, {"dir/", true},       {"..a/b..", true},
        {"a/.../b", true},     {"./a", true},           {"", false},          {"/etc/passwd", false},
        {"\\evil", false},     {"../evil", false},      {"..", false},        {"a/../b", false},
        {"a/..", false},       {"a\\..\\..\\b", false}, {"..\\evil", false},  {"C:evil", false},
        {"c:/windows", false}, {"1:x", true},
    };
    for (const Case &c : cases) EXPECT_EQ(KETL_SafeEntryName(c.name), c.safe) << c.name;
}

// Only the part before the last slash becomes folders. "file.txt" and "x" are therefore not
// created, and "plain", which has no slash, creates nothing.
TEST_F(ArchiveExtract, MkdirCreatesEveryLeadingFolder) {
    KETL_Mkdir("a/b/c/file.txt");
    KETL_Mkdir("a/b/other/x");  // existing folders are fine
    KETL_Mkdir("plain");
    KETL_Mkdir((std::string(1100, 'l') + "/x").c_str());  // too long: ignored
    EXPECT_EQ(Tree(), (std::vector<std::string>{"a/", "a/b/", "a/b/c/", "a/b/other/"}));
}

// ---- extraction

std::vector<ZipMember> Selection() {
    // The names differ in letter case on purpose: the file TEXTURES and the folders textures and
    // Textures must exist side by side, which needs a case-sensitive file system.
    return {StoredMember("textures/", ""),        StoredMember("textures/a.tga", "ta"),
            Deflated("textures/sub/b.tga", "tb"), StoredMember("Textures/C.TGA", "tc"),
            StoredMember("maps/a.tga", "ma"),     StoredMember("A.TGA", "top"),
            StoredMember("TEXTURES", "file")};
}

// A selection ending in a slash is a folder prefix; others are matched as wildcards against the
// full entry name. So "textures" picks the file TEXTURES, case ignored, but not the entry
// "textures/". "maps/" counts as found although the archive has no entry for that folder itself.
TEST_F(ArchiveExtract, SelectionByNamePatternAndFolder) {
    struct Case {
        const char *only;
        std::vector<std::string> tree;
        bool found;
    } cases[] = {
        {nullptr,
         {"A.TGA", "TEXTURES", "Textures/", "Textures/C.TGA", "maps/", "maps/a.tga", "textures/", "textures/a.tga",
          "textures/sub/", "textures/sub/b.tga"},
         true},
        {"textures/", {"textures/", "textures/a.tga", "textures/sub/", "textures/sub/b.tga"}, true},
        {"textures", {"TEXTURES"}, true},
        {"*.tga", {"A.TGA"}, true},
        {"*/*.tga", {"Textures/", "Textures/C.TGA", "maps/", "maps/a.tga", "textures/", "textures/a.tga"}, true},
        {"nothing", {}, false},
        {"maps/", {"maps/", "maps/a.tga"}, true},
    };
    std::string zip = BuildZip(Selection()).bytes;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.only ? c.only : "(all)");
        // Files from the case before would otherwise show up in this case's tree.
        ClearWork();
        ketl_archiverun = KETL_ArchiveRun{};  // each case a run of its own
        Extract(zip, c.only);
        EXPECT_EQ(Tree(), c.tree);
        EXPECT_EQ(extractonlyfound, c.found ? 1 : 0);
    }
    ketl_archiverun = KETL_ArchiveRun{};
    // The trees above show names only, so one more full run checks contents, of a deflated and of
    // a stored entry. maps/a.tga is still there from the last case, so this run meets an existing
    // file.
    Extract(zip);
    EXPECT_EQ(ReadFile(work + "/textures/sub/b.tga"), "tb");
    EXPECT_EQ(ReadFile(work + "/maps/a.tga"), "ma");
}

// A folder entry gets a message like a file does, and an empty member still produces a file.
TEST_F(ArchiveExtract, MessagesOfAWholeExtraction) {
    std::string text = Extract(BuildZip({StoredMember("dir/", ""), Deflated("dir/a.txt", "hello hello"),
                                         StoredMember("b", "")})
                                   .bytes);
    EXPECT_EQ(text, "Extracting dir/... done\nExtracting dir/a.txt... done\nExtracting b... done\n");
    EXPECT_EQ(ReadFile(work + "/dir/a.txt"), "hello hello");
    EXPECT_TRUE(FileExists(work + "/b"));
}

TEST_F(ArchiveExtract, FolderPrefixIsCaseSensitiveAndSkipsTheFolderItself) {
    std::string text = Extract(BuildZip(Selection()).bytes, "textures/");
    EXPECT_EQ(text, "Extracting textures/a.tga... done\nExtracting textures/sub/b.tga... done\n");
}

TEST_F(ArchiveExtract, EntriesThatCannotBeWrittenOutsideTheFolder) {
    // The absolute name points into dir, next to work, so a file written there would be found by
    // the search at the end.
    std::string abs = dir.file("abs_evil");
    std::vector<ZipMember> members = {
        StoredMember("../evil1", "x"),       StoredMember(abs, "x"),        StoredMember("a/../../evil2", "x"),
        StoredMember("..\\evil3", "x"),      StoredMember("C:evil4", "x"),  StoredMember("s\\..\\..\\evil5", "x"),
        StoredMember("\\evil6", "x"),        StoredMember("sub/..", "x"),   StoredMember("win\\dir\\f.txt", "ok"),
    };
    std::string text = Extract(BuildZip(members).bytes);
    std::string want;
    // Each refused entry reports its own failure and the walk goes on to the last one, which is
    // written.
    for (const ZipMember &m : members)
        want += "Extracting " + m.name + "..." + (m.name == "win\\dir\\f.txt" ? " done\n" : " write failure\n");
    EXPECT_EQ(text, want);
    // Backslashes separate folders; nothing reached the folder above.
    EXPECT_EQ(Tree(), (std::vector<std::string>{"win/", "win/dir/", "win/dir/f.txt"}));
    // The tree above also shows that refusal comes before folder creation, as neither "a/", "s/"
    // nor "sub/" was left behind. This loop looks for stray files one level higher.
    for (const std::string &n : TreeOf(dir.path())) EXPECT_EQ(n.find("evil"), std::string::npos) << n;
}

TEST_F(ArchiveExtract, FailuresOfOneEntry) {
    const std::string banner = "\n************ ERROR ************\n";
    ZipMember badcrc = StoredMember("badcrc", "data");
    // The data stays intact and one bit of the recorded CRC is flipped, so only the checksum
    // comparison can fail.
    badcrc.crc ^= 1;
    // The low three bits of 0xff announce a final deflate block of the reserved type 3, so
    // decoding fails at the first block header.
    ZipMember corrupt = StoredMember("corrupt", "\xff\xff\xff\xff\xff");
    corrupt.method = 8;
    corrupt.size = 20;
    // The stream itself is valid but yields 5 bytes where the header promises 9, which must count
    // as a failure too.
    ZipMember shortd = Deflated("short", "hello");
    shortd.size = 9;
    ZipMember d64 = StoredMember("d64", "\xff\xff\xff");
    d64.method = 9;
    d64.size = 4;
    // Bit 0 of a zip member's flags marks it as encrypted.
    ZipMember enc = StoredMember("encrypted", "x");
    enc.flags = 1;
    ZipMember bz = StoredMember("bz", "BZh");
    bz.method = 12;
    // Coming last, this entry shows that the six failures before it don't stop the walk.
    ZipMember ok = StoredMember("ok", "fine");
    std::string zip = BuildZip({badcrc, corrupt, shortd, d64, enc, bz, ok}).bytes;
    EXPECT_EQ(Extract(zip), "Extracting badcrc... read failure (CRC mismatch)\n"
                            "Extracting corrupt..." + banner + "Failed block decompression\n\n read failure\n"
                            "Extracting short..." + banner + "Failed block decompression\n\n read failure\n"
                            "Extracting d64...Decompression error\n read failure\n"
                            "Extracting encrypted... read failure\nExtracting bz... read failure\n"
                            "Extracting ok... done\n");
    // A failed entry must leave no file behind, not even a partial one.
    EXPECT_EQ(Tree(), std::vector<std::string>{"ok"});

    // Called directly: sizes and methods the walker never hands over.
    CaptureStderr();
    // The cast comes before the addition, as INT_MAX + 1 would overflow an int. The one compressed
    // byte is the string's terminating zero: it opens a stored block whose length never follows,
    // so decoding fails for lack of input, not because of the size.
    KETL_FileExtract("big", "", 1, 8, (size_t)INT_MAX + 1);
    // Method 0 copies the data as it is, so 3 bytes for a size of 2 is an error. The next call has
    // equal sizes, leaving the method number as the only cause.
    KETL_FileExtract("mismatch", "abc", 3, 0, 2);
    KETL_FileExtract("method3", "abc", 3, 3, 3);
    // An entry of 2 GiB and more is decoded too (in pieces), not refused.
    EXPECT_EQ(GetCapturedStderr(), "Extracting big..." + banner + "Failed block decompression\n\n read failure\n"
                                   "Extracting mismatch..." + banner + "lengths do not match\n read failure\n"
                                   "Extracting method3..." + banner + "Bad file encryption routine\n\n read failure\n");
}

TEST_F(ArchiveExtract, UnwritableFileIsAWriteFailure) {
    // With a plain file named f in the way, no folder f can be made, so both the file below it and
    // the folder entry must fail.
    WriteFile(work + "/f", "a file, not a folder");
    std::string text = Extract(BuildZip({StoredMember("f/g", "x"), StoredMember("f/", "")}).bytes);
    EXPECT_EQ(text, "Extracting f/g... write failure\nExtracting f/... write failure\n");
}

// An entry that can't be read, or is stored with a method we don't have,
// fails where it is asked for (the run's status shows it).
TEST_F(ArchiveExtract, UnreadableEntriesFail) {
    CaptureStderr();
    KETL_FileExtract("x", nullptr, 0, -1, 0);
    KETL_FileExtract("y", "abc", 3, ~12, 3);
    EXPECT_EQ(GetCapturedStderr(), "Extracting x... read failure\nExtracting y... read failure\n");
    // The found flag means that an entry was asked for, not that it was extracted; failures are
    // counted separately.
    EXPECT_EQ(extractonlyfound, 1);
    EXPECT_EQ(ketl_archiverun.failures, 2);
}

TEST_F(ArchiveExtract, PipingWritesTheDataToStandardOutput) {
    // The explicit length 7 keeps the zero byte and what follows it, so output that stopped at a
    // zero would be noticed.
    std::string data = std::string("bin\0ary", 7) + std::string(5000, 'q');
    // With echo on, the data goes to standard output and the messages stay on standard error, so
    // the two don't mix. The message then ends without "done", and no file is created.
    extractecho = 1;
    CaptureStdout();
    std::string text = Extract(BuildZip({Deflated("a.bin", data), StoredMember("b.txt", "B")}).bytes, "a.bin");
    std::string out = GetCapturedStdout();
    EXPECT_EQ(text, "Extracting a.bin...\n");
    EXPECT_EQ(out, data);
    EXPECT_EQ(Tree(), std::vector<std::string>{});
}

TEST_F(ArchiveExtract, PakEntries) {
    // The same walker and callback handle a pak, and the maps folder is made from the entry name
    // alone.
    std::string text = Extract(BuildPak({{"maps/e1m1.bsp", "bsp"}, {"progs.dat", "qc"}}));
    EXPECT_EQ(text, "Extracting maps/e1m1.bsp... done\nExtracting progs.dat... done\n");
    EXPECT_EQ(ReadFile(work + "/maps/e1m1.bsp"), "bsp");
}

}  // namespace
