// Compile hunk: rounding, zero-fill, block chaining, clearing and the fatal
// error when no block can be had.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "ketlhost.h"
#include "ground.h"
#include "lex.h"

namespace {

class HunkTest : public ketltest::CompileTest {
protected:
    void SetUp() override {
        compile.Start(4096);
        ketlClearHunk();                      // each test makes its own blocks
        s_filen = "hunk.qc";                  // the fatal error reads the position
    }
    static size_t BlockSize(const HunkBlock *b) { return (size_t)(b->end - (const unsigned char *)b); }
    static int CountBlocks() {
        int n = 0;
        for (HunkBlock *b = ketl_hunk; b; b = b->next) n++;
        return n;
    }
};

TEST_F(HunkTest, SizesRoundUpToEightBytes) {
    struct Case { size_t size, advance; } cases[] = {{0, 0}, {1, 8}, {7, 8}, {8, 8}, {9, 16}, {100, 104}};
    ketlHunkExtend(0);
    for (const Case &c : cases) {
        unsigned char *before = ketl_hunk->free;
        void *p = ketlHunkAlloc(c.size);
        EXPECT_EQ(p, before) << "size " << c.size;
        EXPECT_EQ((size_t)(ketl_hunk->free - before), c.advance) << "size " << c.size;
        EXPECT_EQ((uintptr_t)p % 8, 0u) << "size " << c.size;
    }
    EXPECT_EQ(CountBlocks(), 1);
}

TEST_F(HunkTest, FirstAllocationOpensABlockOfTheConfiguredSize) {
    ASSERT_EQ(ketl_hunk, nullptr);
    void *p = ketlHunkAlloc(16);
    ASSERT_NE(ketl_hunk, nullptr);
    EXPECT_EQ(BlockSize(ketl_hunk), 4096u);
    EXPECT_EQ(p, (void *)(ketl_hunk + 1));   // just past the header
    EXPECT_EQ(ketl_hunk->next, nullptr);
}

TEST_F(HunkTest, AllocationsAreZeroFilled) {
    // The block itself is not cleared, so stale bytes would show here.
    unsigned char *p = (unsigned char *)ketlHunkAlloc(3000);
    for (int i = 0; i < 3000; i++) ASSERT_EQ(p[i], 0) << "byte " << i;
    unsigned char *q = (unsigned char *)ketlHunkAlloc(5);
    for (int i = 0; i < 8; i++) ASSERT_EQ(q[i], 0) << "byte " << i;
}

TEST_F(HunkTest, RequestLargerThanTheRestOpensANewBlockEvenWhenAnOlderOneHasRoom) {
    ketlHunkAlloc(4000);                      // block A, about 72 bytes left
    HunkBlock *a = ketl_hunk;
    ketlHunkAlloc(200);                       // does not fit: block B
    HunkBlock *b = ketl_hunk;
    ASSERT_NE(a, b);
    EXPECT_EQ(b->next, a);
    ketlHunkAlloc(3900);                      // more than B's rest: block C
    HunkBlock *c = ketl_hunk;
    ASSERT_NE(c, b);
    unsigned char *aFree = a->free;
    // 64 bytes would fit in A or B, but only the newest block is used.
    unsigned char *p = (unsigned char *)ketlHunkAlloc(64);
    EXPECT_EQ(ketl_hunk, c);
    EXPECT_GT(p, (unsigned char *)c);
    EXPECT_LT(p, c->end);
    EXPECT_EQ(a->free, aFree);
    EXPECT_EQ(CountBlocks(), 3);
}

TEST_F(HunkTest, OversizedRequestGetsABlockOfRequestPlusSlack) {
    void *p = ketlHunkAlloc(10000);
    EXPECT_EQ(BlockSize(ketl_hunk), 10000u + 76);
    EXPECT_EQ((unsigned char *)p + 10000, ketl_hunk->free);
    ketlHunkExtend(100);                      // below the configured size
    EXPECT_EQ(BlockSize(ketl_hunk), 4096u);
    EXPECT_EQ(ketl_hunk->free, (unsigned char *)(ketl_hunk + 1));
}

TEST_F(HunkTest, ClearFreesEveryBlock) {
    ketlHunkAlloc(4000);
    ketlHunkAlloc(4000);
    ASSERT_EQ(CountBlocks(), 2);
    ketlClearHunk();
    EXPECT_EQ(ketl_hunk, nullptr);
    ketlClearHunk();                          // clearing an empty hunk is harmless
    EXPECT_EQ(ketl_hunk, nullptr);
}

TEST_F(HunkTest, StrdupCopiesIntoTheHunk) {
    char text[] = "self.think";
    char *copy = ketlHunkStrdup(text);
    ASSERT_NE(copy, text);
    EXPECT_STREQ(copy, "self.think");
    EXPECT_GT((unsigned char *)copy, (unsigned char *)ketl_hunk);
    EXPECT_LT((unsigned char *)copy, ketl_hunk->end);
    EXPECT_STREQ(ketlHunkStrdup(""), "");
}

TEST_F(HunkTest, UnsatisfiableRequestIsFatal) {
    testing::internal::CaptureStderr();
    EXPECT_THROW(ketlHunkAlloc(SIZE_MAX - 3), KETL_CompileAbort);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Compile hunk was filled"), std::string::npos) << err;
}

}  // namespace
