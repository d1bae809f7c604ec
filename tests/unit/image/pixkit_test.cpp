// Host services of the image library: memory, console, bounded text,
// write-only files and run-time library binding.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "pixkit.h"
#include "testutil.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The sizes sit on both sides of the 16-byte boundary, and size 0 must still give a non-null block
// that can be freed. The four allocators share one signature, so one loop holds them to the same
// promises.
TEST(PixKitMemory, BlocksAreZeroedAndAligned) {
    for (size_t size : {0, 1, 15, 16, 17, 1000}) {
        for (void *(*alloc)(size_t) : {ZF_Malloc, Z_Malloc, BZ_Malloc, BZF_Malloc}) {
            unsigned char *p = (unsigned char *)alloc(size);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ((uintptr_t)p % 16, 0u);
            for (size_t i = 0; i < size; i++) ASSERT_EQ(p[i], 0) << size;
            Z_Free(p);
        }
    }
    // Freeing null is accepted by both release functions, so callers may free a failed result
    // without a test.
    Z_Free(nullptr);
    BZ_Free(nullptr);
}

TEST(PixKitConsole, PrintsGoToStandardOutputAndDeveloperPrintsNothing) {
    CaptureStdout();
    Con_Printf("a %d\n", 1);
    Con_TPrintf("b %s\n", "x");
    // The colour markup comes out unchanged: the console functions do not interpret it. The
    // developer print after it must leave no trace in the captured text.
    Con_ThrottlePrintf(nullptr, 3, "^&E0c\n");
    Con_DPrintf("hidden\n");
    EXPECT_EQ(GetCapturedStdout(), "a 1\nb x\n^&E0c\n");
}

// The exit check runs its block in a child process and matches the text against standard error
// only, hence the redirection before the fatal call.
TEST(PixKitConsoleDeathTest, SysErrorPrintsAndExitsWithStatusOne) {
    // Standard output goes to standard error here so that the text can be matched.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            Sys_Error("fatal %d\n", 7);
        },
        testing::ExitedWithCode(1), "fatal 7");
}

TEST(PixKitText, SnprintfzCutsAndTells) {
    char buffer[8];
    // The result tells whether the text was cut. Eight bytes hold seven characters and the
    // terminator, so 1234567 fits and gives 0, while 12345678 gives 1.
    EXPECT_EQ(Q_snprintfz(buffer, sizeof(buffer), "%s", "0123456789"), 1);
    EXPECT_STREQ(buffer, "0123456");
    EXPECT_EQ(Q_snprintfz(buffer, sizeof(buffer), "%d", 1234567), 0);
    EXPECT_STREQ(buffer, "1234567");
    EXPECT_EQ(Q_snprintfz(buffer, sizeof(buffer), "%d", 12345678), 1);
    // With size 0 there is no room even for a terminator, which counts as cut.
    EXPECT_EQ(Q_snprintfz(buffer, 0, "x"), 1);
}

TEST(PixKitText, StrncpyzCopiesAtMostSizeMinusOne) {
    char buffer[6] = "zzzzz";
    Q_strncpyz(buffer, "abcdefgh", 4);
    EXPECT_STREQ(buffer, "abc");
    // Size 0 writes nothing, not even a terminator, so the text of the previous copy must still be
    // there.
    Q_strncpyz(buffer, "q", 0);
    EXPECT_STREQ(buffer, "abc");
    Q_strncpyz(buffer, "hello", 6);
    EXPECT_STREQ(buffer, "hello");
}

TEST(PixKitText, SkipPathTakesTheLastComponent) {
    EXPECT_STREQ(COM_SkipPath("a/b\\c/skin.tga"), "skin.tga");
    EXPECT_STREQ(COM_SkipPath("skin.tga"), "skin.tga");
    EXPECT_STREQ(COM_SkipPath("dir/"), "");
}

TEST(PixKitFiles, OpenForWritingOnly) {
    ketltest::TempDir dir;
    EXPECT_EQ(FS_OpenVFS(dir.file("x").c_str(), "rb"), nullptr);
    // Opening does not create folders; a caller has to make the path first.
    EXPECT_EQ(FS_OpenVFS(dir.file("no/such/dir/x").c_str(), "wb"), nullptr);
    vfsfile_s *f = FS_OpenVFS(dir.file("x").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->kind, 3);
    EXPECT_EQ(f->ReadBytes, nullptr);
    EXPECT_EQ(f->WriteBytes(f, "hello", 5), 5);
    EXPECT_EQ(f->Tell(f), 5u);
    // Seeking back and writing two bytes replaces only those two: hello becomes hELlo, and the
    // tail stays. The content is compared after the file is closed.
    EXPECT_TRUE(f->Seek(f, 1));
    EXPECT_EQ(f->WriteBytes(f, "EL", 2), 2);
    EXPECT_TRUE(f->Close(f));
    EXPECT_EQ(dir.read("x"), "hELlo");
}

TEST(PixKitFiles, WriteCreatePathRemoveAndLoad) {
    ketltest::TempDir dir;
    std::string path = dir.file("a/b/c.bin");
    // Makes the folders a and a/b but leaves the last component alone, so the write that follows
    // can create it as a plain file. Without this step the write would fail, as the no/such/x case
    // below shows.
    FS_CreatePath(path.c_str());
    EXPECT_TRUE(COM_WriteFile(path.c_str(), 0, "\x01\x02\x03", 3));
    EXPECT_FALSE(ketltest::FileExists(dir.file("a/b/c.bin/")));
    size_t size = 0;
    unsigned char *data = (unsigned char *)FS_LoadMallocFile(path.c_str(), &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(memcmp(data, "\x01\x02\x03", 4), 0);  // terminated with a zero byte
    Z_Free(data);
    EXPECT_EQ(FS_LoadMallocFile(dir.file("a").c_str(), &size), nullptr);  // a folder
    EXPECT_EQ(FS_LoadMallocFile(dir.file("none").c_str(), &size), nullptr);
    EXPECT_TRUE(FS_Remove(path.c_str()));
    EXPECT_FALSE(FS_Remove(path.c_str()));
    EXPECT_FALSE(COM_WriteFile(dir.file("no/such/x").c_str(), 0, "x", 1));
    char out[8];
    // The copy is bounded by the output size: eight bytes keep seven characters and the
    // terminator, and the call still reports success.
    EXPECT_TRUE(FS_SystemPath("some/long/path", 0, out, sizeof(out)));
    EXPECT_STREQ(out, "some/lo");
}

TEST(PixKitLibraries, BindsEverySlotOrNone) {
    double (*qcos)(double) = nullptr;
    double (*qsqrt)(double) = nullptr;
    void *missing = nullptr;
    // The entry with null members ends the table; the loader relies on it to know where to stop.
    dllfunction_t good[] = {{(void **)&qcos, "cos"}, {(void **)&qsqrt, "sqrt"}, {nullptr, nullptr}};
    void *handle = Sys_LoadLibrary("libm.so.6", good);
    ASSERT_NE(handle, nullptr);
    ASSERT_NE(qsqrt, nullptr);
    EXPECT_EQ(qsqrt(9.0), 3.0);
    Sys_CloseLibrary(handle);

    // The first name exists in the library and the second does not. One unresolved name makes the
    // whole load fail, so a caller need only test the handle.
    dllfunction_t bad[] = {{(void **)&qcos, "cos"}, {&missing, "no_such_function_here"}, {nullptr, nullptr}};
    EXPECT_EQ(Sys_LoadLibrary("libm.so.6", bad), nullptr);
    EXPECT_EQ(Sys_LoadLibrary("libno-such-library.so", good), nullptr);
    // A null table loads the library without binding anything.
    void *plain = Sys_LoadLibrary("libm.so.6", nullptr);
    EXPECT_NE(plain, nullptr);
    Sys_CloseLibrary(plain);
}

}  // namespace
