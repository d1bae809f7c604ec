// What writing an image does to the file system: a write that fails leaves
// the earlier image as it was, links are written through, a FIFO is written
// in place, a replaced file keeps its mode and its other names.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "progsfixture.h"

namespace {

class OutputTest : public ketltest::ProgsTest {
protected:
    // A program whose image is a few kilobytes.
    static void Program() {
        SystemDefs();
        KETL_def *table = Global(type_float, "table", 0, 2000);
        table->flags |= DEFF_USED;
        KETL_function *f = Begin("main");
        Emit(OP_STORE_F, Ref(table, 0, type_float), Ref(table, 0, type_float));
        End(f);
    }
    // The names in a folder of the test, sorted (the temporary files a
    // write leaves behind show).
    std::string Listing(const std::string &folder = "") const {
        std::set<std::string> names;
        if (DIR *d = opendir(folder.empty() ? dir.path().c_str() : dir.file(folder).c_str())) {
            while (struct dirent *e = readdir(d))
                if (e->d_name[0] != '.') names.insert(e->d_name);
            closedir(d);
        }
        std::string list;
        for (const std::string &n : names) list += n + " ";
        return list;
    }
};

TEST_F(OutputTest, AFailedWriteLeavesTheEarlierImage) {
    dir.write("progs.dat", "GOOD");
    opt_filenames = 1;
    Program();
    // Files may not grow past 2 KiB while the image is written.
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = {2048, old.rlim_max};
    void (*oldsig)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    ketltest::Outcome o = Write();
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldsig);
    opt_filenames = 0;
    EXPECT_EQ(written, 0);
    EXPECT_NE(o.err.find("Error while writing output " + dir.file("progs.dat") + "\n"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("Compile finished"), std::string::npos) << o.err;
    EXPECT_GT(pr_error_count, 0);   // the run fails
    EXPECT_EQ(dir.read("progs.dat"), "GOOD");
    EXPECT_EQ(Listing(), "progs.dat ");
}

TEST_F(OutputTest, AnImageInAMissingFolderIsAnError) {
    KETL_SetDestFile(dir.file("no/such/progs.dat").c_str(), "");
    Program();
    ketltest::Outcome o = Write();
    EXPECT_EQ(written, 0);
    EXPECT_NE(o.err.find("Error while writing output " + dir.file("no/such/progs.dat") + "\n"), std::string::npos)
        << o.err;
    EXPECT_EQ(pr_error_count, 1);
}

TEST_F(OutputTest, ALinkIsWrittenThroughAndAReplacedFileKeepsItsModeAndNames) {
    mkdir(dir.file("real").c_str(), 0777);
    dir.write("real/target.dat", "old");
    ASSERT_EQ(chmod(dir.file("real/target.dat").c_str(), 0640), 0);
    ASSERT_EQ(symlink("real/target.dat", dir.file("progs.dat").c_str()), 0);
    ASSERT_EQ(link(dir.file("real/target.dat").c_str(), dir.file("other.dat").c_str()), 0);
    opt_filenames = 1;
    Program();
    ketltest::Outcome o = Write();
    opt_filenames = 0;
    ASSERT_EQ(written, 1) << o.err;
    struct stat st;
    ASSERT_EQ(lstat(dir.file("progs.dat").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    std::string image = dir.read("real/target.dat");
    EXPECT_EQ(progstest::ReadProgs(image).error, "");
    EXPECT_EQ(dir.read("other.dat"), image);   // the other name of the file
    ASSERT_EQ(stat(dir.file("real/target.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_nlink, 2u);
    EXPECT_EQ(Listing(), "other.dat progs.dat real ");
    EXPECT_EQ(Listing("real"), "target.dat ");

    // A link to a file not there yet makes the file.
    TearDown();
    SetUp();
    ASSERT_EQ(symlink("real/new.dat", dir.file("new.dat").c_str()), 0);
    KETL_SetDestFile(dir.file("new.dat").c_str(), "");
    opt_filenames = 1;
    Program();
    Write();
    opt_filenames = 0;
    EXPECT_EQ(progstest::ReadProgs(dir.read("real/new.dat")).error, "");
}

TEST_F(OutputTest, AFifoIsWrittenInPlace) {
    std::string pipe = dir.file("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    KETL_SetDestFile(pipe.c_str(), "");
    opt_filenames = 1;
    Program();
    ketltest::Outcome o = Write(0, false);
    opt_filenames = 0;
    ASSERT_EQ(written, 1) << o.err;
    std::string image;
    char buf[4096];
    for (ssize_t n; (n = read(reader, buf, sizeof(buf))) > 0;) image.append(buf, (size_t)n);
    close(reader);
    EXPECT_EQ(progstest::ReadProgs(image).error, "");
    struct stat st;
    ASSERT_EQ(lstat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
