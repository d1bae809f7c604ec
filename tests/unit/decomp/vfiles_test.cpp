// The decompiler's virtual files: names that differ only in case are one
// file (as they are on a disk that folds case), a file added again is
// replaced rather than doubled, and text put in the middle of one loses
// nothing that follows.
#include <gtest/gtest.h>

#include <string>

#include "decomp.h"

namespace {

std::string Text(const VFile *f) {
    return std::string(f->data, f->len);
}

class VFiles : public ::testing::Test {
protected:
    void SetUp() override { DecompileReset(); }
    void TearDown() override { DecompileReset(); }
};

TEST_F(VFiles, NamesDifferingInCaseAreOneFile) {
    VFile *upper = KETL_AddVFile("Defs.qc", "upper", 5);
    VFile *lower = KETL_AddVFile("defs.qc", "lower", 5);
    // The second name matches the first ignoring case: the same file.
    EXPECT_EQ(upper, lower);
    EXPECT_EQ(Text(upper), "lower");
    VFile *other = KETL_AddVFile("world.qc", "", 0);
    EXPECT_EQ(KETL_FindVFile("WORLD.QC"), other);
    EXPECT_EQ(KETL_FindVFile("DEFS.QC"), upper);
    EXPECT_EQ(KETL_FindVFile("items.qc"), nullptr);
}

TEST_F(VFiles, AppendingAndInsertingKeepEveryByte) {
    VFile *f = KETL_AddVFile("a.qc", "", 0);
    std::string want;
    // Past the buffer's first growth and past one formatted piece's size.
    std::string line(70000, 'x');
    EXPECT_EQ(KETL_CatVFile(f, "%s\n", line.c_str()), line.size() + 1);
    want += line + "\n";
    KETL_CatVFile(f, "tail %d\n", 7);
    want += "tail 7\n";
    KETL_InsertVFile(f, 3, "[%s]", "in");
    want.insert(3, "[in]");
    KETL_InsertVFile(f, f->len + 100, "end");
    want += "end";
    EXPECT_EQ(Text(f), want);
}

}  // namespace
