// Include directories: the separator, "." for an empty name, duplicates,
// the slot limit and the length limit; closing the preprocessor.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ketlhost.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Adds paths through KETL_PR_AddIncludePath and compares the resulting ketlincludedir table, which
// is global state. The tests that compare whole tables do so through Slots(), and messages are
// checked by capturing stderr around the calls concerned. Expected contents start at slot 0, so
// every test depends on SetUp() leaving the table empty and the message state reset.
class IncludeDirsTest : public ketltest::CompileTest {
protected:
    void SetUp() override {
        CompileTest::SetUp();
        ketltest::ResetMessageState();
    }
    static std::string Slots() {
        std::string out;
        // Each slot is followed by "|", so an empty slot shows as a bare bar and a full listing
        // has eight bars.
        for (int i = 0; i < KETL_MAX_INCLUDEDIRS; i++) out += std::string(ketlincludedir[i]) + "|";
        return out;
    }
};

TEST_F(IncludeDirsTest, StoredWithASeparator) {
    KETL_PR_AddIncludePath("inc");
    KETL_PR_AddIncludePath("lib/");
    KETL_PR_AddIncludePath("win\\");
    KETL_PR_AddIncludePath("");
    KETL_PR_AddIncludePath(nullptr);           // also ".", already there
    EXPECT_EQ(Slots(), "inc/|lib/|win\\|./|||||");
}

TEST_F(IncludeDirsTest, DuplicatesAreIgnored) {
    CaptureStderr();
    KETL_PR_AddIncludePath("inc");
    KETL_PR_AddIncludePath("inc");
    KETL_PR_AddIncludePath("inc/");
    KETL_PR_AddIncludePath("lib/");
    KETL_PR_AddIncludePath("lib");
    // "in" is a prefix of the stored "inc/" and still gets a slot: the comparison must cover the
    // whole name.
    KETL_PR_AddIncludePath("in");
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(Slots(), "inc/|lib/|in/||||||");
}

TEST_F(IncludeDirsTest, NinthDirectoryWarns) {
    for (int i = 0; i < KETL_MAX_INCLUDEDIRS; i++) KETL_PR_AddIncludePath(("d" + std::to_string(i)).c_str());
    CaptureStderr();
    KETL_PR_AddIncludePath("d3");              // a duplicate is still ignored silently
    KETL_PR_AddIncludePath("extra");
    EXPECT_EQ(GetCapturedStderr(),
              "cmdline:0: warning: Too many include dirs. Ignoring and hoping the stars align.\n");
    EXPECT_EQ(Slots(), "d0/|d1/|d2/|d3/|d4/|d5/|d6/|d7/|");
}

TEST_F(IncludeDirsTest, TooLongPathWarnsAndLeavesTheSlotFree) {
    std::string fits(254, 'a'), fitsWithSlash(255, 'b') , toolong(255, 'c');
    fitsWithSlash.back() = '/';
    KETL_PR_AddIncludePath(fits.c_str());                 // 254 + "/" = 255
    KETL_PR_AddIncludePath(fitsWithSlash.c_str());        // 255 as given
    CaptureStderr();
    // As long as fitsWithSlash, but the added separator takes it over the limit.
    KETL_PR_AddIncludePath(toolong.c_str());              // 256 with its "/"
    EXPECT_EQ(GetCapturedStderr(), "cmdline:0: warning: Include path too long.\n");
    EXPECT_EQ(std::string(ketlincludedir[0]), fits + "/");
    EXPECT_EQ(std::string(ketlincludedir[1]), fitsWithSlash);
    EXPECT_EQ(ketlincludedir[2][0], 0);
    // The rejected path must not have used up slot 2.
    KETL_PR_AddIncludePath("next");
    EXPECT_STREQ(ketlincludedir[2], "next/");
}

TEST_F(IncludeDirsTest, CloseProcessorEmptiesDirectoriesAndChunks) {
    KETL_PR_AddIncludePath("inc");
    IncludeChunk chunk{};
    // The chunk is a local, so currentchunk would dangle after the test if closing left it set.
    currentchunk = &chunk;
    KETL_PR_CloseProcessor();
    EXPECT_EQ(currentchunk, nullptr);
    EXPECT_EQ(Slots(), "||||||||");
    KETL_PR_AddIncludePath("inc");             // may be added again
    EXPECT_EQ(Slots(), "inc/||||||||");
}

}  // namespace
