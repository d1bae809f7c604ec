// Output files: what a write does to the node at the output name (a new or
// existing file, a symbolic link, a hard link, a FIFO), the mode and owner a
// replaced file keeps, names longer than the old 259-character buffers, and
// an abandoned write leaving everything as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "converter.h"
#include "testutil.h"

namespace {

using ketltest::Listing;

// Writes the text through an outputfile at the name and commits it.
bool Write(const std::string &name, const std::string &text) {
    // The outputfile is destroyed on return, so callers look at the disk only after its destructor
    // has run. False means that either the open or the commit failed.
    outputfile f(name.c_str());
    if (!f.open()) return false;
    f.file()->write(text.data(), (int)text.size());
    return f.commit();
}

// Uses lstat, so a symbolic link is reported as itself and not as the file it names. A failed call
// is recorded as a test failure and gives an all-zero result; ASSERT_EQ can't be used here because
// it needs a function returning void.
struct stat Stat(const std::string &name) {
    struct stat st = {};
    EXPECT_EQ(lstat(name.c_str(), &st), 0) << name;
    return st;
}

TEST(ConverterOutputFile, ANewFileGetsTheUsualModeAndNoTemporaryFileIsLeft) {
    ketltest::TempDir dir;
    ASSERT_TRUE(Write(dir.file("out.iqm"), "new"));
    EXPECT_EQ(dir.read("out.iqm"), "new");
    // umask can only be read by setting it, so it is cleared and put back at once. With a mask of
    // 022 the expected mode is 0666 & ~022 = 0644.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(Stat(dir.file("out.iqm")).st_mode & 07777, 0666 & ~mask);
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out.iqm"});
}

TEST(ConverterOutputFile, AReplacedFileKeepsItsModeAndOwner) {
    ketltest::TempDir dir;
    dir.write("out.iqm", "old");
    ASSERT_EQ(chmod(dir.file("out.iqm").c_str(), 0640), 0);
    // Giving a file to another user normally takes root, so other users check the mode only.
    bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(dir.file("out.iqm").c_str(), 65534, 65534), 0);
    }
    ASSERT_TRUE(Write(dir.file("out.iqm"), "new"));
    EXPECT_EQ(dir.read("out.iqm"), "new");
    struct stat st = Stat(dir.file("out.iqm"));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out.iqm"});
}

TEST(ConverterOutputFile, ASymbolicLinkIsFollowedToTheFileItNames) {
    ketltest::TempDir dir;
    dir.write("models/real.iqm", "old");
    // A relative link target is resolved from the folder holding the link, so this works whatever
    // the working folder is.
    ASSERT_EQ(symlink("models/real.iqm", dir.file("link.iqm").c_str()), 0);
    ASSERT_EQ(symlink("models/absent.iqm", dir.file("dangling.iqm").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("link.iqm").c_str(), dir.file("chain.iqm").c_str()), 0);
    ASSERT_TRUE(Write(dir.file("link.iqm"), "through the link"));
    EXPECT_EQ(dir.read("models/real.iqm"), "through the link");
    ASSERT_TRUE(Write(dir.file("dangling.iqm"), "created"));
    EXPECT_EQ(dir.read("models/absent.iqm"), "created");
    ASSERT_TRUE(Write(dir.file("chain.iqm"), "two links"));
    EXPECT_EQ(dir.read("models/real.iqm"), "two links");
    // A write that put a regular file in the link's place would still pass the content checks
    // above; it fails here.
    for (const char *link : {"link.iqm", "dangling.iqm", "chain.iqm"})
        EXPECT_TRUE(S_ISLNK(Stat(dir.file(link)).st_mode)) << link;
    EXPECT_EQ(Listing(dir.file("models")), (std::vector<std::string>{"absent.iqm", "real.iqm"}));
}

TEST(ConverterOutputFile, AHardLinkedFileIsRewrittenForEveryName) {
    ketltest::TempDir dir;
    dir.write("a.iqm", "old");
    ASSERT_EQ(link(dir.file("a.iqm").c_str(), dir.file("b.iqm").c_str()), 0);
    // Renaming a new file over a.iqm would give that name another inode and leave the old text
    // under b.iqm, so the inode has to stay the same.
    ino_t inode = Stat(dir.file("a.iqm")).st_ino;
    ASSERT_TRUE(Write(dir.file("a.iqm"), "seen by both names"));
    EXPECT_EQ(dir.read("b.iqm"), "seen by both names");
    EXPECT_EQ(Stat(dir.file("a.iqm")).st_ino, inode);
    EXPECT_EQ(Stat(dir.file("b.iqm")).st_ino, inode);
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"a.iqm", "b.iqm"}));
}

TEST(ConverterOutputFile, AFifoIsWrittenInPlace) {
    ketltest::TempDir dir;
    std::string fifo = dir.file("pipe.iqm");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    // Opening a FIFO normally blocks until the other end is opened too, so the reader needs its
    // own thread, started before the write. Its loop ends when read returns 0, once the writer has
    // closed its end; received is examined only after the join.
    std::thread reader([&] {
        int fd = open(fifo.c_str(), O_RDONLY);
        char buf[256];
        for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof(buf))) > 0;) received.append(buf, (size_t)n);
        if (fd >= 0) close(fd);
    });
    bool ok = Write(fifo, "down the pipe");
    reader.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(received, "down the pipe");
    EXPECT_TRUE(S_ISFIFO(Stat(fifo).st_mode));
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"pipe.iqm"});
}

TEST(ConverterOutputFile, ALongNameIsUsedWhole) {
    // The old 260-byte buffers cut such a name and wrote a different file.
    ketltest::TempDir dir;
    std::string folder = dir.path();
    // Each pass adds 61 characters, 305 in all, while every single folder name stays within the
    // usual 255-byte limit. mkdir creates one level at a time.
    for (int i = 0; i < 5; i++) {
        folder += "/" + std::string(60, 'd');
        ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    }
    std::string name = folder + "/model.iqm";
    ASSERT_GT(name.size(), 300u);
    ASSERT_TRUE(Write(name, "long"));
    EXPECT_EQ(ketltest::ReadFile(name), "long");
    EXPECT_EQ(Listing(folder), std::vector<std::string>{"model.iqm"});
}

TEST(ConverterOutputFile, AWriteNeverCommittedChangesNothing) {
    ketltest::TempDir dir;
    dir.write("out.iqm", "old");
    {
        // The enclosing block ends without a commit, so the destructor has already run when the
        // folder is checked below.
        outputfile f(dir.file("out.iqm").c_str());
        ASSERT_TRUE(f.open());
        f.file()->write("half", 4);
    }
    EXPECT_EQ(dir.read("out.iqm"), "old");
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out.iqm"});
    outputfile folder(dir.path().c_str());
    EXPECT_FALSE(folder.open());
}

}  // namespace
