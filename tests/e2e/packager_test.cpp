// End-to-end runs of zarnketl's packing switches (-0 hybrid pak, -9 pk3,
// -z spanned pk3) on small trees, checked with independent zip readers
// (Info-ZIP unzip and zipinfo, 7-Zip, Python's zipfile), a pak directory
// parsed here, and zarnketl's own listing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testutil.h"
#include "ziprecords.h"

using ketltest::CountOf;
using ketltest::Run;
using ketltest::TempDir;

namespace {

ketltest::RunResult Ketl(const TempDir &dir, std::vector<std::string> args) {
    args.insert(args.begin(), ZARNKETL_PATH);
    return Run(args, dir.path());
}

// The full path of a program on PATH, or "" when there is none.
std::string FindTool(const std::vector<std::string> &names) {
    const char *path = getenv("PATH");
    if (!path) return "";
    for (const std::string &name : names) {
        std::stringstream ss(path);
        std::string d;
        while (std::getline(ss, d, ':')) {
            std::string full = (d.empty() ? "." : d) + "/" + name;
            if (access(full.c_str(), X_OK) == 0) return full;
        }
    }
    return "";
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line))
        if (!line.empty()) out.push_back(line);
    return out;
}

void SetMtime(const std::string &path, time_t t) {
    struct timeval tv[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimes(path.c_str(), tv), 0) << path;
}

const time_t kStamp = 1600000000;  // 2020-09-13, an even second

// The small tree packed by the tests: file name -> content.
std::map<std::string, std::string> Tree() {
    std::map<std::string, std::string> t;
    t["readme.txt"] = "Read me.\n";
    t["empty.txt"] = "";
    t["nested/deeper/deepest/leaf.dat"] = "leaf";
    std::string big;
    while (big.size() < 3 * 1024 * 1024) big += "the same line of text, over and over again\n";
    t["big/compressible.txt"] = big;
    std::string bin;
    unsigned x = 12345;
    for (int i = 0; i < 70000; i++) {
        x = x * 1103515245 + 12345;
        bin += (char)(x >> 16);
    }
    for (int i = 0; i < 256; i++) bin += (char)i;
    t["bin/random.bin"] = bin;
    t["with blank/name with blanks.txt"] = "blanks";
    return t;
}

void WriteTree(const TempDir &dir, const std::string &root) {
    for (auto &f : Tree()) {
        dir.write(root + "/" + f.first, f.second);
        SetMtime(dir.file(root + "/" + f.first), kStamp);
    }
    dir.write(root + "/.hidden/secret", "never packed");
    dir.write(root + "/.dotfile", "never packed");
    mkdir(dir.file(root + "/emptydir").c_str(), 0777);
}

std::vector<std::string> TreeNames() {
    std::vector<std::string> names;
    for (auto &f : Tree()) names.push_back(f.first);
    return names;  // std::map keeps them sorted
}

// The messages of a run that packs the whole tree into `name`, in scan order.
void ExpectPackMessages(const std::string &err, const std::string &name) {
    std::string head = "Building dataset default\n\tGenerating default[default] \"" + name + "\"\n";
    EXPECT_EQ(err.rfind(head, 0), 0u) << err;
    size_t total = head.size();
    for (auto &n : TreeNames()) {
        EXPECT_EQ(CountOf(err, "\t\tCompressing " + n + "\n"), 1) << n << "\n" << err;
        total += strlen("\t\tCompressing \n") + n.size();
    }
    EXPECT_EQ(err.size(), total) << err;
}

// Checks an archive of the whole tree through the records read here: the
// zip directory and, when it is hybrid, the pak directory.
void CheckArchive(const TempDir &dir, const std::string &name, bool hybrid) {
    std::string data = dir.read(name);
    ziptest::Archive a = ziptest::Read(data);
    ASSERT_EQ(a.error, "") << name;
    auto tree = Tree();

    std::vector<std::string> names;
    for (auto &c : a.central) {
        names.push_back(c.name);
        ziptest::Local l = ziptest::ReadLocal(data, c.ofs);
        EXPECT_EQ(l.name, c.name);
        EXPECT_EQ(data.substr(l.dataofs, c.size), tree[c.name]) << c.name;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, TreeNames());

    EXPECT_EQ(a.ispak, hybrid) << name;
    if (hybrid) {
        ASSERT_EQ(a.pak.size(), tree.size());
        EXPECT_EQ(a.pakdirlen, 64 * tree.size());
        for (auto &e : a.pak) {
            ASSERT_TRUE(tree.count(e.name)) << e.name;
            EXPECT_EQ(data.substr(e.ofs, e.len), tree[e.name]) << e.name;
        }
    }
}

// The independent readers: each tests an archive of the whole tree.
enum Tool { kUnzip, kZipinfo, kSevenZip, kPython };

std::string ToolPath(Tool tool) {
    switch (tool) {
    case kUnzip: return FindTool({"unzip"});
    case kZipinfo: return FindTool({"zipinfo"});
    case kSevenZip: return FindTool({"7z", "7zz", "7za"});
    case kPython: return FindTool({"python3"});
    }
    return "";
}

void CheckWithTool(Tool tool, const std::string &exe, const TempDir &dir, const std::string &name,
                   const std::string &root) {
    ketltest::RunResult r;
    switch (tool) {
    case kUnzip:
        r = Run({exe, "-t", name}, dir.path());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("No errors detected in compressed data of " + name + "."), std::string::npos) << r.out;
        break;
    case kZipinfo: {
        r = Run({exe, "-1", name}, dir.path());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::vector<std::string> listed = Lines(r.out);
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, TreeNames());
        break;
    }
    case kSevenZip:
        r = Run({exe, "t", name}, dir.path());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("Everything is Ok"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Files: " + std::to_string(Tree().size())), std::string::npos) << r.out;
        break;
    case kPython: {
        const char *script =
            "import os, sys, zipfile\n"
            "z = zipfile.ZipFile(sys.argv[1])\n"
            "assert z.testzip() is None\n"
            "for n in sorted(z.namelist()):\n"
            "    with open(os.path.join(sys.argv[2], n), 'rb') as f:\n"
            "        assert z.read(n) == f.read(), n\n"
            "    print(n)\n";
        r = Run({exe, "-c", script, name, root}, dir.path());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(Lines(r.out), TreeNames());
        break;
    }
    }
}

// zarnketl's own listing of an archive of the whole tree.
void CheckOwnListing(const TempDir &dir, const std::string &name) {
    auto r = Ketl(dir, {"-l", name});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t total = 0;
    for (auto &f : Tree()) {
        char line[512];
        snprintf(line, sizeof(line), "%8u      %s\n", (unsigned)f.second.size(), f.first.c_str());
        EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
        total += f.second.size();
    }
    EXPECT_NE(r.err.find("Total size " + std::to_string(total) + " bytes, 6 files\n"), std::string::npos) << r.err;
}

TEST(PackagerE2E, HybridPakIsAPakAndAZip) {
    TempDir dir;
    WriteTree(dir, "foo.pk3dir");
    auto r = Ketl(dir, {"-0", "foo.pk3dir"});
    EXPECT_EQ(r.status, 0);
    ExpectPackMessages(r.err, "foo.pak");
    EXPECT_EQ(r.err.find("secret"), std::string::npos);
    CheckArchive(dir, "foo.pak", true);
    CheckOwnListing(dir, "foo.pak");
}

TEST(PackagerE2E, Pk3OfTheSameTreeDiffersOnlyInName) {
    TempDir dir;
    WriteTree(dir, "foo.pk3dir");
    auto r = Ketl(dir, {"-9", "foo.pk3dir/"});
    EXPECT_EQ(r.status, 0);
    ExpectPackMessages(r.err, "foo.pk3");
    CheckArchive(dir, "foo.pk3", true);
    CheckOwnListing(dir, "foo.pk3");
    ASSERT_EQ(Ketl(dir, {"-0", "foo.pk3dir"}).status, 0);
    EXPECT_EQ(dir.read("foo.pak"), dir.read("foo.pk3"));
}

TEST(PackagerE2E, SpannedPk3KeepsItsParts) {
    TempDir dir;
    WriteTree(dir, "foo.pk3dir");

    // First run: all data in foo.p01, the table in foo.pk3.
    auto r = Ketl(dir, {"-z", "foo.pk3dir"});
    EXPECT_EQ(r.status, 0);
    ExpectPackMessages(r.err, "foo.pk3");
    CheckArchive(dir, "foo.p01", true);
    CheckOwnListing(dir, "foo.p01");
    std::string p01 = dir.read("foo.p01");
    std::string table = dir.read("foo.pk3");
    ziptest::Archive t = ziptest::Read(table);
    ziptest::Archive part = ziptest::Read(p01);
    ASSERT_EQ(t.error, "");
    EXPECT_EQ(t.disk, 1u);
    EXPECT_EQ(t.cdofs, 0u);
    ASSERT_EQ(t.central.size(), 6u);
    for (auto &c : t.central) {
        EXPECT_EQ(c.disk, 0u) << c.name;
        ASSERT_TRUE(ziptest::Find(part, c.name));
        EXPECT_EQ(c.ofs, ziptest::Find(part, c.name)->ofs) << c.name;
    }

    // Nothing changed: nothing is written.
    r = Ketl(dir, {"-z", "foo.pk3dir"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "Building dataset default\n\tGenerating default[default] \"foo.pk3\"\n"
              "\t\tNo files to write to foo.pk3\n");
    EXPECT_FALSE(dir.exists("foo.p02"));
    EXPECT_EQ(dir.read("foo.pk3"), table);

    // One file changed: only it goes to foo.p02; foo.p01 stays as it was.
    dir.write("foo.pk3dir/readme.txt", "Read me again.\n");
    SetMtime(dir.file("foo.pk3dir/readme.txt"), kStamp + 10);
    r = Ketl(dir, {"-z", "foo.pk3dir"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "Building dataset default\n\tGenerating default[default] \"foo.pk3\"\n"
              "\t\tCompressing readme.txt\n");
    EXPECT_EQ(dir.read("foo.p01"), p01);
    std::string p02 = dir.read("foo.p02");
    ziptest::Archive part2 = ziptest::Read(p02);
    ASSERT_EQ(part2.error, "");
    ASSERT_EQ(part2.central.size(), 1u);
    EXPECT_EQ(part2.central[0].name, "readme.txt");
    EXPECT_EQ(part2.disk, 1u);
    ziptest::Local l = ziptest::ReadLocal(p02, part2.central[0].ofs);
    EXPECT_EQ(p02.substr(l.dataofs, l.size), "Read me again.\n");

    t = ziptest::Read(dir.read("foo.pk3"));
    ASSERT_EQ(t.error, "");
    EXPECT_EQ(t.disk, 2u);
    ASSERT_EQ(t.central.size(), 6u);
    for (auto &c : t.central) {
        if (c.name == "readme.txt") {
            EXPECT_EQ(c.disk, 1u);
            EXPECT_EQ(c.ofs, part2.central[0].ofs);
        } else {
            EXPECT_EQ(c.disk, 0u) << c.name;
            EXPECT_EQ(c.ofs, ziptest::Find(part, c.name)->ofs) << c.name;
        }
    }
}

TEST(PackagerE2E, ForeignFileInThePartsPlaceIsNotOverwritten) {
    TempDir dir;
    dir.write("bar.pk3dir/a.txt", "a");
    dir.write("bar.p01", "precious");
    auto r = Ketl(dir, {"-z", "bar.pk3dir"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "bar.p01 does not appear to be a package\n"
              "Building dataset default\n\tGenerating default[default] \"bar.pk3\"\n\t\tCompressing a.txt\n");
    EXPECT_EQ(dir.read("bar.p01"), "precious");
    ziptest::Archive part = ziptest::Read(dir.read("bar.p02"));
    ASSERT_EQ(part.error, "");
    ASSERT_EQ(part.central.size(), 1u);
    EXPECT_EQ(ziptest::Read(dir.read("bar.pk3")).central.at(0).disk, 1u);
}

TEST(PackagerE2E, NothingToPack) {
    TempDir dir;
    mkdir(dir.file("e.pk3dir").c_str(), 0777);
    dir.write("e.pk3dir/.only-hidden", "h");
    for (const char *sw : {"-0", "-9", "-z"}) {
        auto r = Ketl(dir, {sw, "e.pk3dir"});
        EXPECT_EQ(r.status, 0) << sw;
        std::string name = std::string("e.") + (sw[1] == '0' ? "pak" : "pk3");
        EXPECT_EQ(r.err, "Building dataset default\n\tOutput default[default] \"" + name + "\" has no files\n") << sw;
        EXPECT_FALSE(dir.exists(name)) << sw;
    }
    auto r = Ketl(dir, {"-9", "missing"});
    EXPECT_EQ(r.status, 1) << "a folder that can't be read fails the run";
    EXPECT_EQ(r.err,
              "unable to open dir missing//\nBuilding dataset default\n"
              "\tOutput default[default] \"missing.pk3\" has no files\n");
}

// A link that leads nowhere (to nothing, or round a loop of links) holds
// content the archive can't carry: it is named and the run fails, while
// the files that can be read are packed.
TEST(PackagerE2E, LinksThatLeadNowhereAreNamed) {
    TempDir dir;
    dir.write("l.pk3dir/a.txt", "alpha");
    ASSERT_EQ(symlink("nowhere.txt", dir.file("l.pk3dir/dangling.txt").c_str()), 0);
    ASSERT_EQ(symlink("loop2", dir.file("l.pk3dir/loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", dir.file("l.pk3dir/loop2").c_str()), 0);
    auto r = Ketl(dir, {"-9", "l.pk3dir"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(CountOf(r.err, "Skipping l.pk3dir/dangling.txt: a link to nothing\n"), 1) << r.err;
    EXPECT_EQ(CountOf(r.err, "Skipping l.pk3dir/loop1: " + std::string(strerror(ELOOP)) + "\n"), 1) << r.err;
    EXPECT_EQ(CountOf(r.err, "Skipping l.pk3dir/loop2: "), 1) << r.err;
    ziptest::Archive a = ziptest::Read(dir.read("l.pk3"));
    ASSERT_EQ(a.central.size(), 1u);
    EXPECT_EQ(a.central[0].name, "a.txt");
}

// ---- where the archive goes and what it replaces

// The files of a folder whose names hold a text.
int TempFilesIn(const std::string &folder, const std::string &part) {
    int n = 0;
    for (const auto &e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().find(part) != std::string::npos) n++;
    return n;
}

// What was at the output's name takes the archive as it was: a symbolic
// link stays a link and its file gets the archive, a replaced file keeps
// its mode and owner and every hard link to it, a device is written in
// place. No temporary file is left behind.
TEST(PackagerE2E, TheOutputTakesThePlaceOfWhatWasThere) {
    TempDir dir;
    dir.write("m.pk3dir/a.txt", "alpha");
    std::filesystem::create_directory(dir.file("elsewhere"));

    // A symbolic link to a file elsewhere.
    dir.write("elsewhere/real.pk3", "old");
    ASSERT_EQ(symlink("elsewhere/real.pk3", dir.file("m.pk3").c_str()), 0);
    ASSERT_EQ(Ketl(dir, {"-9", "m.pk3dir"}).status, 0);
    struct stat st;
    ASSERT_EQ(lstat(dir.file("m.pk3").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ziptest::Read(dir.read("elsewhere/real.pk3")).central.size(), 1u);
    remove(dir.file("m.pk3").c_str());

    // A file with a mode, an owner and a second name.
    dir.write("m.pk3", "old");
    ASSERT_EQ(chmod(dir.file("m.pk3").c_str(), 0604), 0);
    bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(dir.file("m.pk3").c_str(), 12345, 23456), 0);
    }
    ASSERT_EQ(link(dir.file("m.pk3").c_str(), dir.file("second.pk3").c_str()), 0);
    ASSERT_EQ(stat(dir.file("m.pk3").c_str(), &st), 0);
    ino_t inode = st.st_ino;
    ASSERT_EQ(Ketl(dir, {"-9", "m.pk3dir"}).status, 0);
    ASSERT_EQ(stat(dir.file("m.pk3").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(st.st_ino, inode) << "the hard links stay one file";
    if (root) {
        EXPECT_EQ(st.st_uid, 12345u);
        EXPECT_EQ(st.st_gid, 23456u);
    }
    EXPECT_EQ(dir.read("second.pk3"), dir.read("m.pk3"));
    EXPECT_EQ(ziptest::Read(dir.read("m.pk3")).central.size(), 1u);
    remove(dir.file("second.pk3").c_str());

    // A replaced file with one name: a new file in its place, same mode.
    ASSERT_EQ(chmod(dir.file("m.pk3").c_str(), 0640), 0);
    ASSERT_EQ(Ketl(dir, {"-0", "m.pk3dir"}).status, 0);
    ASSERT_EQ(stat(dir.file("m.pak").c_str(), &st), 0);
    ASSERT_EQ(Ketl(dir, {"-9", "m.pk3dir"}).status, 0);
    ASSERT_EQ(stat(dir.file("m.pk3").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A device, through a link: written in place, still a device.
    remove(dir.file("m.pk3").c_str());
    ASSERT_EQ(symlink("/dev/null", dir.file("m.pk3").c_str()), 0);
    auto r = Ketl(dir, {"-9", "m.pk3dir"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    ASSERT_EQ(lstat(dir.file("m.pk3").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(TempFilesIn(dir.path(), ".tmp"), 0);
}

// A FIFO as the output is written in place: its reader gets the archive.
TEST(PackagerE2E, AFifoOutputIsWrittenInPlace) {
    TempDir dir;
    dir.write("f.pk3dir/a.txt", "alpha");
    ASSERT_EQ(mkfifo(dir.file("f.pk3").c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] { got = ketltest::ReadFile(dir.file("f.pk3")); });
    auto r = Ketl(dir, {"-9", "f.pk3dir"});
    reader.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ziptest::Read(got).central.size(), 1u);
    struct stat st;
    ASSERT_EQ(lstat(dir.file("f.pk3").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// An output that can't be written is found before the first entry: the
// "Unable to open" message, and the run fails.
TEST(PackagerE2E, AnOutputThatCantBeWrittenFailsAtOnce) {
    TempDir dir;
    dir.write("d.pk3dir/a.txt", "alpha");
    std::filesystem::create_directory(dir.file("d.pk3"));
    auto r = Ketl(dir, {"-9", "d.pk3dir"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Building dataset default\n\tGenerating default[default] \"d.pk3\"\n\t\tUnable to open d.pk3\n");
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("d.pk3")));
    EXPECT_EQ(TempFilesIn(dir.path(), ".tmp"), 0);
}

// A run ended by a signal it can catch leaves no temporary file behind. The
// run waits on a FIFO no one reads, with its temporary file written.
TEST(PackagerE2E, AnInterruptedRunLeavesNoTemporaryFile) {
    TempDir dir, tmp;
    dir.write("s.pk3dir/a.txt", "alpha");
    ASSERT_EQ(mkfifo(dir.file("s.pk3").c_str(), 0600), 0);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("TMPDIR", tmp.path().c_str(), 1);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        execl(ZARNKETL_PATH, ZARNKETL_PATH, "-9", "s.pk3dir", (char *)nullptr);
        _exit(127);
    }
    // Its temporary file appears, then it blocks opening the FIFO.
    for (int i = 0; i < 400 && TempFilesIn(tmp.path(), ".tmp") == 0; i++) usleep(10000);
    EXPECT_EQ(TempFilesIn(tmp.path(), ".tmp"), 1);
    usleep(50000);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(TempFilesIn(tmp.path(), ".tmp"), 0);
}

class PackagerTools : public ::testing::TestWithParam<Tool> {};

TEST_P(PackagerTools, ReadEveryKindOfArchive) {
    std::string exe = ToolPath(GetParam());
    if (exe.empty()) GTEST_SKIP() << "reader not installed";
    TempDir dir;
    WriteTree(dir, "foo.pk3dir");
    WriteTree(dir, "span.pk3dir");
    ASSERT_EQ(Ketl(dir, {"-0", "foo.pk3dir"}).status, 0);
    ASSERT_EQ(Ketl(dir, {"-9", "foo.pk3dir"}).status, 0);
    ASSERT_EQ(Ketl(dir, {"-z", "span.pk3dir"}).status, 0);
    const std::pair<const char *, const char *> archives[] = {
        {"foo.pak", "foo.pk3dir"}, {"foo.pk3", "foo.pk3dir"}, {"span.p01", "span.pk3dir"}};
    for (auto &a : archives) {
        SCOPED_TRACE(a.first);
        CheckWithTool(GetParam(), exe, dir, a.first, a.second);
    }
}

std::string ToolName(const ::testing::TestParamInfo<Tool> &info) {
    static const char *const names[] = {"unzip", "zipinfo", "sevenzip", "python"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Readers, PackagerTools, ::testing::Values(kUnzip, kZipinfo, kSevenZip, kPython), ToolName);

}  // namespace
