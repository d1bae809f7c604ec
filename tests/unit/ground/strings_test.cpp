// The output string table: reserved offsets, tail sharing, the table limit
// and stores of texts with embedded NULs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ketlhost.h"
#include "ground.h"
#include "lex.h"

namespace {

class StringsTest : public ketltest::CompileTest {
protected:
    void SetUp() override {
        compile.Start(1 << 20);
        UseTable(256);
    }
    // A fresh zero-filled table of size bytes, as each compile starts it.
    void UseTable(int size) {
        table.assign((size_t)size, 0);
        strings = table.data();
        MAX_STRINGS = size;
        strofs = 2;
        KETL_ResetStringTails();
    }
    std::string At(int ofs) const { return std::string(strings + ofs); }

    std::vector<char> table;
};

TEST_F(StringsTest, NullAndEmptyTexts) {
    EXPECT_EQ(KETL_CopyString(nullptr), 0);
    EXPECT_EQ(KETL_CopyString(""), 1);
    EXPECT_EQ(KETL_CopyStringLength(nullptr, 3), 0);
    EXPECT_EQ(KETL_CopyStringLength("", 1), 1);
    flag_nullemptystr = 1;
    EXPECT_EQ(KETL_CopyString(""), 0);
    EXPECT_EQ(KETL_CopyStringLength("", 1), 0);
    EXPECT_EQ(strofs, 2);
    EXPECT_EQ(At(0), "");
    EXPECT_EQ(At(1), "");
}

TEST_F(StringsTest, StoresSequentiallyWithoutSharing) {
    EXPECT_EQ(KETL_CopyString("abc"), 2);
    EXPECT_EQ(KETL_CopyString("abc"), 6);
    EXPECT_EQ(KETL_CopyString("c"), 10);
    EXPECT_EQ(strofs, 12);
    EXPECT_EQ(At(2), "abc");
    EXPECT_EQ(At(6), "abc");
    EXPECT_EQ(optres_noduplicatestrings, 0);
}

TEST_F(StringsTest, SharingReusesTailsOfEarlierStrings) {
    opt_noduplicatestrings = 1;
    EXPECT_EQ(KETL_CopyString("progs.dat"), 2);
    EXPECT_EQ(KETL_CopyString("dat"), 2 + 6);
    EXPECT_EQ(KETL_CopyString("progs.dat"), 2);
    EXPECT_EQ(strofs, 12);
    EXPECT_EQ(optres_noduplicatestrings, 3 + 9);

    // A shorter string stored first is no tail of a longer one.
    UseTable(256);
    EXPECT_EQ(KETL_CopyString("dat"), 2);
    EXPECT_EQ(KETL_CopyString("progs.dat"), 6);
    EXPECT_EQ(strofs, 16);
}

TEST_F(StringsTest, SharingTakesTheNewestMatchingEntry) {
    opt_noduplicatestrings = 1;
    EXPECT_EQ(KETL_CopyString("xa"), 2);
    EXPECT_EQ(KETL_CopyString("ya"), 5);   // same last byte, no match
    EXPECT_EQ(KETL_CopyString("ab"), 8);
    EXPECT_EQ(KETL_CopyString("cab"), 11);  // "ab" is too short to hold it
    EXPECT_EQ(KETL_CopyString("ab"), 12);   // the newer "cab" is found first
    EXPECT_EQ(KETL_CopyString("ya"), 5);
    EXPECT_EQ(KETL_CopyString("a"), 6);
    EXPECT_EQ(strofs, 15);
}

TEST_F(StringsTest, SharingFindsTailsAmongManyStrings) {
    // Enough strings that the tail index grows several times over.
    UseTable(1 << 20);
    opt_noduplicatestrings = 1;
    std::vector<int> at;
    for (int i = 0; i < 5000; i++) at.push_back(KETL_CopyString(("name_" + std::to_string(i)).c_str()));
    int end = strofs;
    for (int i = 0; i < 5000; i += 7) {
        // "e_12" ends name_12 alone; "12" ends name_4912 too, the newest of them.
        std::string digits = std::to_string(i);
        EXPECT_EQ(KETL_CopyString(("e_" + digits).c_str()), at[(size_t)i] + 3);
        int newest = 4999;
        for (std::string n; (n = std::to_string(newest)).size() < digits.size() ||
                            n.compare(n.size() - digits.size(), digits.size(), digits) != 0;)
            newest--;
        EXPECT_EQ(KETL_CopyString(digits.c_str()),
                  at[(size_t)newest] + 5 + (int)(std::to_string(newest).size() - digits.size()))
            << digits;
    }
    EXPECT_EQ(strofs, end);
}

TEST_F(StringsTest, OnlyStringsStoredWhileSharingAreIndexed) {
    EXPECT_EQ(KETL_CopyString("abc"), 2);
    opt_noduplicatestrings = 1;
    EXPECT_EQ(KETL_CopyString("abc"), 6);
    EXPECT_EQ(KETL_CopyString("bc"), 7);
}

TEST_F(StringsTest, ImmediateIsAlwaysShared) {
    int first = KETL_CopyString("IMMEDIATE");
    EXPECT_EQ(first, 2);
    EXPECT_EQ(KETL_CopyString("IMMEDIATE"), first);
    EXPECT_EQ(strofs, 12);
    EXPECT_EQ(KETL_CopyString("MEDIATE"), 12);   // other strings still are not
}

TEST_F(StringsTest, TableLimit) {
    UseTable(2 + 4);
    EXPECT_EQ(KETL_CopyString("abc"), 2);  // fills the table exactly
    EXPECT_EQ(strofs, 6);
    testing::internal::CaptureStderr();
    EXPECT_THROW(KETL_CopyString("d"), KETL_CompileAbort);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\n************ ERROR ************\nKETL_CopyString: -max_strings 6 limit exceeded\n\n");
    EXPECT_EQ(strofs, 6);

}

TEST_F(StringsTest, CopyStringLengthKeepsEmbeddedNulsAndNeverShares) {
    opt_noduplicatestrings = 1;
    EXPECT_EQ(KETL_CopyStringLength("a\0b", 3), 2);
    EXPECT_EQ(strofs, 6);
    EXPECT_EQ(std::memcmp(strings + 2, "a\0b\0", 4), 0);
    EXPECT_EQ(KETL_CopyString("xyz"), 6);
    EXPECT_EQ(KETL_CopyStringLength("yz", 2), 10);
    EXPECT_EQ(KETL_CopyStringLength("\0x", 2), 13);   // a leading NUL with more bytes is stored
    EXPECT_EQ(strofs, 16);

    UseTable(2 + 3);
    EXPECT_EQ(KETL_CopyStringLength("ab", 2), 2);
    testing::internal::CaptureStderr();
    EXPECT_THROW(KETL_CopyStringLength("c", 1), KETL_CompileAbort);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\n************ ERROR ************\nKETL_CopyString: -max_strings 5 limit exceeded\n\n");
}

}  // namespace

namespace {

// A file name takes its length and its terminator in the string table; with
// -Ofilenames that is what the stripping counts as saved, for every caller
// (the root file, a unit and the file pragma all use this one helper).
TEST_F(StringsTest, FileNamesTakeTheirLengthAndTerminator) {
    EXPECT_EQ(KETL_FileNameString("defs.qc"), 2);
    EXPECT_EQ(At(2), "defs.qc");
    EXPECT_EQ(strofs, 2 + 8);
    EXPECT_EQ(optres_filenames, 0);

    opt_filenames = 1;
    EXPECT_EQ(KETL_FileNameString("world.qc"), 0);
    EXPECT_EQ(KETL_FileNameString("a"), 0);
    EXPECT_EQ(optres_filenames, 9 + 2);
    EXPECT_EQ(strofs, 10);                    // nothing stored
}

}  // namespace
