// The output-file library both programs link: what a write does to the node
// at the output name, exclusive outputs, and the temporary files a signal
// that ends the program leaves behind (none).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "outfile.h"
#include "testutil.h"

namespace {

// A job started in the background begins with SIGINT and SIGQUIT ignored, and the
// writer keeps an ignored signal ignored; the signal tests need the usual start.
const bool kSignalsAtDefault = [] {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, SIG_DFL);
    return true;
}();

using ketltest::Listing;

bool Write(const std::string &name, const std::string &text, bool exclusive = false, bool *existed = nullptr) {
    OutputFile o;
    if (!OutputOpen(&o, name.c_str(), exclusive)) return false;
    if (fwrite(text.data(), 1, text.size(), o.f) != text.size()) {
        OutputDiscard(&o);
        return false;
    }
    return OutputCommit(&o, existed);
}

TEST(OutputFile, ReplacesAFileWholeAndLeavesNoTemporary) {
    ketltest::TempDir dir;
    dir.write("out.bin", "old");
    ASSERT_TRUE(Write(dir.file("out.bin"), "new"));
    EXPECT_EQ(dir.read("out.bin"), "new");
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out.bin"});
    // Abandoned: the old content stays.
    OutputFile o;
    ASSERT_TRUE(OutputOpen(&o, dir.file("out.bin").c_str(), false));
    fputs("half", o.f);
    OutputDiscard(&o);
    EXPECT_EQ(dir.read("out.bin"), "new");
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out.bin"});
    // A folder is no output.
    OutputFile folder;
    EXPECT_FALSE(OutputOpen(&folder, dir.path().c_str(), false));
}

TEST(OutputFile, ADeviceIsWrittenInPlace) {
    ASSERT_TRUE(Write("/dev/null", "into the device"));
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(OutputFile, AnExclusiveOutputNeverReplacesAFile) {
    ketltest::TempDir dir;
    dir.write("taken", "mine");
    OutputFile o;
    EXPECT_FALSE(OutputOpen(&o, dir.file("taken").c_str(), true));
    ASSERT_EQ(symlink("nowhere", dir.file("link").c_str()), 0);
    EXPECT_FALSE(OutputOpen(&o, dir.file("link").c_str(), true));
    // A file that appears while the output is written stays; the commit says so.
    OutputFile late;
    ASSERT_TRUE(OutputOpen(&late, dir.file("late").c_str(), true));
    fputs("ours", late.f);
    dir.write("late", "theirs");
    bool existed = false;
    EXPECT_FALSE(OutputCommit(&late, &existed));
    EXPECT_TRUE(existed);
    EXPECT_EQ(dir.read("late"), "theirs");
    EXPECT_EQ(dir.read("taken"), "mine");
    ASSERT_TRUE(Write(dir.file("fresh"), "new", true));
    EXPECT_EQ(dir.read("fresh"), "new");
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"fresh", "late", "link", "taken"}));
}

// A program ended by a signal while an output is open leaves the target as it was and no
// temporary file; a signal the program ignores stays ignored.
TEST(OutputFile, ASignalThatEndsTheProgramRemovesTheTemporary) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(sig));
        ketltest::TempDir dir;
        dir.write("out.bin", "old");
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            OutputFile o;
            if (!OutputOpen(&o, dir.file("out.bin").c_str(), false)) _exit(2);
            fputs("half", o.f);
            fflush(o.f);
            raise(sig);
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(dir.read("out.bin"), "old");
        EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out.bin"});
    }
    ketltest::TempDir dir;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGTERM, SIG_IGN);
        OutputFile o;
        if (!OutputOpen(&o, dir.file("out.bin").c_str(), false)) _exit(2);
        raise(SIGTERM);
        fputs("whole", o.f);
        _exit(OutputCommit(&o, nullptr) ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(dir.read("out.bin"), "whole");
}

}  // namespace
