// Containers, streams, text functions and file-name normalisation of the
// converter's support library.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "converter.h"
#include "convertertest.h"
#include "testutil.h"

namespace {

// Capacity follows allocation, not length. The first add takes room for eight at once, so adds two
// to eight leave the capacity alone. The ninth moves to a buffer of 16, and the read-back shows
// that the first eight values came along.
TEST(ConverterVector, FirstAddAllocatesEightAndTheNinthDoubles) {
    vector<int> v;
    EXPECT_EQ(v.buf, nullptr);
    v.add(1);
    EXPECT_EQ(v.capacity, 8);
    for (int i = 2; i <= 8; i++) v.add(i);
    EXPECT_EQ(v.capacity, 8);
    v.add(9);
    EXPECT_EQ(v.capacity, 16);
    ASSERT_EQ(v.length, 9);
    for (int i = 0; i < 9; i++) EXPECT_EQ(v[i], i + 1);
}

// The argument is a wanted capacity, not an amount to add. On an empty vector the result is the
// larger of 8 and the request: 3 gives 8, 100 gives 100. After that the capacity doubles until the
// request fits: 20 takes 8 through 16 to 32, and 101 takes 100 to 200. A smaller request does not
// shrink it.
TEST(ConverterVector, GrowbufRules) {
    vector<int> v;
    v.growbuf(3);
    EXPECT_EQ(v.capacity, 8);
    v.growbuf(20);
    EXPECT_EQ(v.capacity, 32);
    v.growbuf(5);
    EXPECT_EQ(v.capacity, 32);
    vector<int> w;
    w.growbuf(100);
    EXPECT_EQ(w.capacity, 100);
    w.growbuf(101);
    EXPECT_EQ(w.capacity, 200);
}

TEST(ConverterVector, GrowbufOnCapacitySixteenChangesNothing) {
    vector<int> v;
    for (int i = 0; i < 9; i++) v.add(i);
    // The address is compared as well as the capacity, because a new buffer of the same size would
    // still leave pointers into the old one dangling.
    int *before = v.buf;
    v.growbuf(5);
    EXPECT_EQ(v.capacity, 16);
    EXPECT_EQ(v.buf, before);
}

TEST(ConverterVector, ReserveReturnsRoomWithoutChangingLength) {
    vector<uchar> v;
    v.add(7);
    // The returned address lies just past the last element, so one element plus 20 reserved needs
    // a capacity of at least 21. The caller fills the room and then raises the length itself.
    uchar *room = v.reserve(20);
    EXPECT_EQ(v.length, 1);
    EXPECT_GE(v.capacity, 21);
    EXPECT_EQ(room, v.buf + 1);
    memset(room, 9, 20);
    v.length += 20;
    EXPECT_EQ(v[20], 9);
}

TEST(ConverterVector, PutDupLastAndRemove) {
    vector<int> v;
    int src[] = {4, 5, 6};
    v.put(src, 3);
    // The contents go from 4 5 6 to 4 5 6 6, and removing index 0 shifts the rest down in order to
    // 5 6 6.
    v.dup();
    ASSERT_EQ(v.length, 4);
    EXPECT_EQ(v.last(), 6);
    v.remove(0);
    ASSERT_EQ(v.length, 3);
    EXPECT_EQ(v[0], 5);
    EXPECT_EQ(v[2], 6);
}

TEST(ConverterVector, DupWhileFullCopiesTheLastElementSafely) {
    vector<esmoothgroup> v;
    for (int i = 0; i < 8; i++) v.add().key = i;
    ASSERT_EQ(v.capacity, 8);
    // With all eight places taken, dup has to grow before it can store, and its source lies in the
    // buffer being replaced. A reference held across the growth would dangle; key 7 shows that the
    // value survived.
    v.dup();
    EXPECT_EQ(v.capacity, 16);
    EXPECT_EQ(v.last().key, 7);
}

TEST(ConverterVector, DefaultElementsOfTheImportRecords) {
    // Calling add without an argument returns a reference to a default-built element, so these are
    // the values an importer finds in fields it never set. The default end frame is the largest
    // 32-bit int, which no int frame number can exceed.
    vector<esmoothgroup> groups;
    EXPECT_EQ(groups.add().key, -1);
    EXPECT_EQ(groups.last().angle, -1.0f);
    EXPECT_EQ(groups.last().flags, 0);
    vector<ejoint> js;
    EXPECT_EQ(js.add().name, nullptr);
    EXPECT_EQ(js.last().parent, -1);
    vector<eanim> as;
    eanim &a = as.add();
    EXPECT_EQ(a.startframe, 0);
    EXPECT_EQ(a.endframe, 2147483647);
    EXPECT_EQ(a.fps, 0);
    vector<pose> ps;
    pose &p = ps.add();
    EXPECT_EQ(p.parent, -1);
    EXPECT_EQ(p.mask, 0u);
    EXPECT_EQ(p.channelscale[9], 0.0f);
    vector<blendcombo> bs;
    EXPECT_EQ(bs.add().numweights, 0);
}

TEST(ConverterVector, AssignmentAndDeepCopyOfRecordsHoldingVectors) {
    filespec a;
    a.events.add().code = 3;
    a.events.add().code = 4;
    vector<filespec> list;
    list.add(a);
    // Changing the source after the add tells a deep copy from a shared buffer: the list keeps 3,
    // while the assignment further down, made after the change, sees 99.
    a.events[0].code = 99;
    ASSERT_EQ(list[0].events.length, 2);
    EXPECT_NE(list[0].events.buf, a.events.buf);
    EXPECT_EQ(list[0].events[0].code, 3);

    vector<event_zarn> copy;
    // The target already holds an element, so the assignment must replace the contents; appending
    // would give a length of 3.
    copy.add().code = 1;
    copy = a.events;
    ASSERT_EQ(copy.length, 2);
    EXPECT_EQ(copy[0].code, 99);

    vertexarray va(IQM_POSITION, IQM_FLOAT, 3);
    va.data.add(1);
    vector<vertexarray> arrays;
    arrays.add(va);
    va.data[0] = 2;
    EXPECT_EQ(arrays[0].data[0], 1);
}

TEST(ConverterVector, GrowthMovesElementsHoldingVectorsIntact) {
    vector<frame> fs;
    // Forty adds take the outer buffer through 8, 16, 32 and 64, so the earliest frames change
    // place three times. Their inner buffers must neither be freed nor end up shared on the way.
    for (int i = 0; i < 40; i++) {
        frame &f = fs.add();
        f.poses.add().pose = i;
    }
    for (int i = 0; i < 40; i++) {
        ASSERT_EQ(fs[i].poses.length, 1);
        EXPECT_EQ(fs[i].poses[0].pose, i);
    }
}

TEST(ConverterVector, RecordsThatPointIntoThemselvesSurviveGrowthAndRemoval) {
    // Short strings keep their text inside themselves; a byte copy would leave them pointing at freed memory.
    vector<std::string> v;
    for (int i = 0; i < 100; i++) v.add("s" + std::to_string(i));
    // After the first removal index i holds "s" plus i + 1, so removing index 50 drops "s51". That
    // is why index 49 reads "s50" and index 50 reads "s52".
    v.remove(0);
    v.remove(50);
    ASSERT_EQ(v.length, 98);
    EXPECT_EQ(v[0], "s1");
    EXPECT_EQ(v[49], "s50");
    EXPECT_EQ(v[50], "s52");
    EXPECT_EQ(v.last(), "s99");
    v.dup();
    EXPECT_EQ(v.last(), "s99");
    // Moving takes the 98 strings and the duplicate, 99 in all, and leaves the source with length
    // 0.
    vector<std::string> moved(std::move(v));
    EXPECT_EQ(v.length, 0);
    EXPECT_EQ(moved.length, 99);
}

// The hash starts at 5381 and, for a character, multiplies by 33 and XORs the character in.
// Characters count as signed: -23 is 0xFFFFFFE9, so a byte above 0x7F also flips the upper 24
// bits.
TEST(ConverterHash, TextHashValues) {
    EXPECT_EQ(hthash(""), 5381u);
    EXPECT_EQ(hthash("a"), (5381u * 33) ^ 'a');
    // The byte 0xE9 enters as -23.
    EXPECT_EQ(hthash("\xE9"), (5381u * 33) ^ (uint)-23);
}

// The low halves of 1.0 and 2.0 are zero, so just their high words show. The components' hashes
// are XORed and the zero components add nothing, which makes the vector's hash 0x7FF00000.
TEST(ConverterHash, DoubleAndVectorHashes) {
    double d = 1.0;   // 0x3FF0000000000000
    EXPECT_EQ(hthash(d), 0x3FF00000u);
    Vec4 v(1.0, 0, 0, 2.0);   // 2.0 is 0x4000000000000000
    EXPECT_EQ(hthash(v), 0x3FF00000u ^ 0x40000000u);
}

TEST(ConverterHash, InsertFindAndGrowAcrossChunks) {
    hashtable<const char *, int> t(16);
    // The table's keys are bare pointers into these strings. The list is filled before the first
    // c_str() is taken, since a later push_back could move the strings and leave keys dangling.
    std::vector<std::string> keys;
    for (int i = 0; i < 200; i++) keys.push_back("key" + std::to_string(i));
    for (int i = 0; i < 200; i++) t[keys[i].c_str()] = i;
    EXPECT_EQ(t.count, 200);
    for (int i = 0; i < 200; i++) EXPECT_EQ(t.find(keys[i].c_str(), -1), i);
    EXPECT_EQ(t.find("absent", -7), -7);
    // Indexing an existing key returns its entry instead of making a second one, so the count
    // stays at 200.
    t["key5"] = 55;
    EXPECT_EQ(t.count, 200);
    EXPECT_EQ(t.find("key5", 0), 55);
    // Three full chunks hold 192 entries and the last 8 need a fourth.
    int chunks = 0;
    for (auto *c = t.chunks; c; c = c->next) chunks++;
    EXPECT_EQ(chunks, 4);   // 200 entries in chunks of 64
}

TEST(ConverterHash, TheBucketsGrowWithTheEntries) {
    // A table of fixed size made interning a million names quadratic.
    hashtable<const char *, int> t(1024);
    std::vector<std::string> keys;
    for (int i = 0; i < 20000; i++) keys.push_back("bone" + std::to_string(i));
    for (int i = 0; i < 20000; i++) t[keys[i].c_str()] = i;
    EXPECT_GE(t.size, t.count);
    // Enough buckets alone would not prove a good spread, so the longest chain is measured too.
    // Had the table stayed at 1024 buckets, the average chain would hold about 19.5 entries and
    // the limit of 16 could not be met.
    int longest = 0;
    for (int b = 0; b < t.size; b++) {
        int n = 0;
        for (auto *c = t.buckets[b]; c; c = c->next) n++;
        longest = std::max(longest, n);
    }
    EXPECT_LT(longest, 16);
    // Steps of 997 sample 21 keys, from early ones that were entered before the table grew to late
    // ones.
    for (int i = 0; i < 20000; i += 997) EXPECT_EQ(t.find(keys[i].c_str(), -1), i);
}

TEST(ConverterHash, InsertPutsAtTheBucketHeadAndDeletechunksEmpties) {
    hashtable<double, int> t(1024);
    // Unlike indexing, insert takes the hash from the caller and does not look for an equal key.
    // Both entries for 2.5 therefore exist, and find meets the newer one first.
    t.insert(2.5, hthash(2.5)) = 1;
    t.insert(2.5, hthash(2.5)) = 2;
    EXPECT_EQ(t.count, 2);
    EXPECT_EQ(t.find(2.5, 0), 2);
    t.deletechunks();
    EXPECT_EQ(t.count, 0);
    EXPECT_EQ(t.find(2.5, -1), -1);
    // The table must stay usable after its chunks are gone, so this entry needs fresh storage.
    t[3.0] = 4;
    EXPECT_EQ(t.find(3.0, 0), 4);
}

TEST(ConverterHash, ClearKeepsChunksForReuse) {
    hashtable<double, int> t(64);
    // Seventy entries need two chunks of 64. After clear the same number fits in the chunks
    // already there, so the head of the chunk list must not change; a new chunk would alter it.
    for (int i = 0; i < 70; i++) t[(double)i] = i;
    auto *chunks = t.chunks;
    t.clear();
    EXPECT_EQ(t.count, 0);
    EXPECT_EQ(t.find(3.0, -1), -1);
    for (int i = 0; i < 70; i++) t[(double)i] = i;
    EXPECT_EQ(t.chunks, chunks);
    EXPECT_EQ(t.find(69.0, -1), 69);
}

TEST(ConverterUnionFind, JoinsAndCompressesPaths) {
    unionfind<int> uf;
    for (int i = 0; i < 6; i++) uf.add();
    uf.unite(0, 1);
    uf.unite(2, 3);
    // Joining 1 and 3 merges the pairs 0-1 and 2-3 into one set, while 4 and 5 stay alone. A value
    // belongs to the set, not the element: 42 set through 2 is read through 0, and the untouched 5
    // gives the default -1.
    uf.unite(1, 3);
    EXPECT_EQ(uf.compressfind(0), uf.compressfind(3));
    EXPECT_NE(uf.compressfind(0), uf.compressfind(4));
    EXPECT_EQ(uf.find(5), -1);
    uf.set(2, 42);
    EXPECT_EQ(uf.find(0), 42);
    // After the lookups above, each member of the set must point straight at the root. The root
    // itself is exempt, as its own parent entry does not name another element.
    int root = uf.compressfind(3);
    for (int i = 0; i < 4; i++) EXPECT_TRUE(uf.ufvals[i].parent == root || i == root);
}

TEST(ConverterConsole, ConoutfCutsAt259Characters) {
    std::string text(300, 'x');
    testing::internal::CaptureStdout();
    conoutf("%s", text.c_str());
    std::string out = testing::internal::GetCapturedStdout();
    // The newline is added after the cut, so an overlong message still ends its line.
    EXPECT_EQ(out, std::string(259, 'x') + "\n");
}

TEST(ConverterConsole, FatalEndsTheRunWithStatusOneAndTheMessageCutAt259Characters) {
    std::string text(300, 'y');
    const struct {
        std::string message, want;
    } cases[] = {{"bad thing", "bad thing"}, {text, std::string(259, 'y')}};
    for (const auto &c : cases) {
        try {
            fatal("%s", c.message.c_str());
            // Without this line a fatal that returned would pass unnoticed, because the checks sit
            // in the catch block.
            ADD_FAILURE() << "fatal returned";
        } catch (const convertexit &e) {
            EXPECT_EQ(e.status, 1);
            EXPECT_EQ(e.message, c.want);
        }
    }
}

// The size counts the terminator, so 8 bytes hold seven characters and a single byte holds none.
// The 'z' shows that the terminator really is written in that last case.
TEST(ConverterText, CopystringTruncatesAndTerminates) {
    char buf[8];
    EXPECT_STREQ(copystring(buf, "abcdefghij", sizeof(buf)), "abcdefg");
    EXPECT_STREQ(copystring(buf, "ab", sizeof(buf)), "ab");
    char one[1] = {'z'};
    EXPECT_STREQ(copystring(one, "abc", 1), "");
}

TEST(ConverterText, Newstring) {
    char *a = newstring("hello");
    EXPECT_STREQ(a, "hello");
    // The length is an upper limit: 3 cuts "hello" to "hel", while 10 on "hi" stops at the end of
    // the text.
    EXPECT_STREQ(newstring("hello", 3), "hel");
    EXPECT_STREQ(newstring("hi", 10), "hi");
    EXPECT_STREQ(newstring("", 0), "");
}

TEST(ConverterText, FormatstringAlwaysTerminates) {
    char buf[8];
    // The full text "abcdef-12345" has 12 characters; the array of 8 keeps seven and the
    // terminator, ending at the dash.
    formatstring(buf, "%s-%d", "abcdef", 12345);
    EXPECT_STREQ(buf, "abcdef-");
}

// Shared by the copy and append tests below. The size is what the function is told, terminator
// included, not the size of the real array; the copy test does not use dst.
struct StrlCase {
    const char *dst, *src;
    int size;
    const char *want;
};

TEST(ConverterText, QStrlcpy) {
    const StrlCase cases[] = {
        {"", "abc", 1, ""},
        {"", "abc", 3, "ab"},
        {"", "abc", 10, "abc"},
    };
    for (const auto &c : cases) {
        char buf[16] = "untouched";
        Q_strlcpy(buf, c.src, c.size);
        EXPECT_STREQ(buf, c.want) << c.src << " size " << c.size;
    }
    char buf[4] = "xyz";
    // A size of 0 leaves no room even for a terminator, so the old text must stand.
    Q_strlcpy(buf, "abc", 0);
    EXPECT_STREQ(buf, "xyz");
}

// The size covers the whole destination, text already there included. With "xy" and size 5, 5 - 2
// - 1 leaves two characters, giving "xyab"; "xyzw" already fills size 5 and stays as it is.
TEST(ConverterText, QStrlcat) {
    const StrlCase cases[] = {
        {"xy", "abcdef", 5, "xyab"},
        {"xy", "a", 10, "xya"},
        {"xyzw", "abc", 5, "xyzw"},
        {"", "abc", 4, "abc"},
    };
    for (const auto &c : cases) {
        char buf[16];
        strcpy(buf, c.dst);
        Q_strlcat(buf, c.src, c.size);
        EXPECT_STREQ(buf, c.want) << c.dst << " + " << c.src << " size " << c.size;
    }
    char buf[4] = "xy";
    Q_strlcat(buf, "abc", 0);
    EXPECT_STREQ(buf, "xy");
}

// True means the values differ. NaN is unequal even to itself, so it counts as different.
TEST(ConverterText, Floatcmp) {
    EXPECT_FALSE(floatcmp(1.5f, 1.5f));
    EXPECT_TRUE(floatcmp(1.5f, 2.0f));
    EXPECT_TRUE(floatcmp(NAN, NAN));
}

TEST(ConverterPath, Normalisation) {
    const struct {
        const char *in, *want;
    } cases[] = {
        {"a\\b\\..\\x/./y", "a/x/y"},
        {"../x", "../x"},
        {"<abc>dir\\f", "<abc>dir/f"},
        {"<abc", "<abc"},
        {"./a", "a"},
        {"/./a", "/a"},
        {"a/b/../c", "a/c"},
        {"a/../../x", "../x"},
        {"../../x", "../../x"},
        {"a/.", "a/."},
        {"a/..", "a/.."},
        // The scan runs over the whole text, so the "./" behind the '&' is inside the segment "y&.".
        {"x\\.\\y&.\\z\\..\\w", "x/y&./w"},
        {"", ""},
    };
    for (const auto &c : cases) {
        char buf[64];
        // The text is rewritten in place, so each case needs a writable copy. In "a/../../x" the
        // pair "a/.." folds away and the remaining ".." has nothing before it to remove, leaving
        // "../x". A final "." or ".." stays because no slash follows it.
        strcpy(buf, c.in);
        EXPECT_STREQ(path(buf), c.want) << c.in;
    }
}

TEST(ConverterPath, CopyingFormUsesAStaticBufferOf260) {
    std::string longname(400, 'a');
    // The result lives in one static buffer that the next such call overwrites, so p is checked
    // before path is called again.
    const char *p = path(longname.c_str(), true);
    EXPECT_EQ(strlen(p), 259u);
    EXPECT_STREQ(path("d\\e", true), "d/e");
}

TEST(ConverterPath, Parentdir) {
    // The separator stays on the result, so a file name can be appended directly; a bare name
    // gives empty text, which works as a prefix too.
    EXPECT_STREQ(parentdir("a/b/c.txt"), "a/b/");
    EXPECT_STREQ(parentdir("a\\b"), "a\\");
    EXPECT_STREQ(parentdir("c.txt"), "");
}

TEST(ConverterStream, OpenfileFailsOnAMissingFile) {
    ketltest::TempDir dir;
    EXPECT_EQ(openfile(dir.file("missing").c_str(), "rb"), nullptr);
}

TEST(ConverterStream, GetlineKeepsNewlinesAndEndsOnTheLastLine) {
    ketltest::TempDir dir;
    dir.write("t.txt", "one\ntwo");
    stream *f = openfile(dir.file("t.txt").c_str(), "rt");
    ASSERT_NE(f, nullptr);
    char buf[64];
    ASSERT_TRUE(f->getline(buf, sizeof(buf)));
    EXPECT_STREQ(buf, "one\n");
    ASSERT_TRUE(f->getline(buf, sizeof(buf)));
    EXPECT_STREQ(buf, "two");
    // The unterminated "two" still counted as a line. The failing call after it also empties the
    // buffer, so old text cannot be taken for a new line.
    EXPECT_FALSE(f->getline(buf, sizeof(buf)));
    EXPECT_STREQ(buf, "");
    EXPECT_TRUE(f->end());
    delete f;
}

TEST(ConverterStream, GetlineSplitsALongLine) {
    ketltest::TempDir dir;
    dir.write("t.txt", "abcdefgh\n");
    stream *f = openfile(dir.file("t.txt").c_str(), "rt");
    ASSERT_NE(f, nullptr);
    // Four bytes hold three characters and the terminator, so the nine characters come in three
    // pieces. A piece without a newline tells the caller that the line goes on.
    char buf[4];
    ASSERT_TRUE(f->getline(buf, sizeof(buf)));
    EXPECT_STREQ(buf, "abc");
    ASSERT_TRUE(f->getline(buf, sizeof(buf)));
    EXPECT_STREQ(buf, "def");
    ASSERT_TRUE(f->getline(buf, sizeof(buf)));
    EXPECT_STREQ(buf, "gh\n");
    delete f;
}

TEST(ConverterStream, OpenfileUsesTheWholeName) {
    // A name past the old 259-character buffer opened a file at the cut name.
    ketltest::TempDir dir;
    std::string folder = dir.path();
    // Five levels of a slash and 60 letters add 305 characters, past the 259 limit before the file
    // name is even added.
    for (int i = 0; i < 5; i++) folder += "/" + std::string(60, 'd');
    dir.write(folder.substr(dir.path().size() + 1) + "/in.iqe", "whole");
    std::unique_ptr<stream> f(openfile((folder + "/./in.iqe").c_str(), "r"));
    ASSERT_NE(f, nullptr);
    char buf[16];
    ASSERT_TRUE(f->getline(buf, sizeof(buf)));
    EXPECT_STREQ(buf, "whole");
}

TEST(ConverterStream, ReadlineReadsLinesOfAnyLength) {
    std::string longline(100000, 'x');
    std::string text = longline + "\n\nlast";
    ketltest::TempDir dir;
    dir.write("t.txt", text);
    std::unique_ptr<stream> file(openfile(dir.file("t.txt").c_str(), "r"));
    ASSERT_NE(file, nullptr);
    memstream bytes(text);   // lines through the base class's byte reads
    for (stream *f : {file.get(), (stream *)&bytes}) {
        // One buffer serves all the reads, so readline must replace its contents and terminate
        // them; text left from the 100000-character line would show in the next comparison.
        vector<char> line;
        ASSERT_TRUE(f->readline(line));
        EXPECT_EQ(std::string(line.buf), longline + "\n");
        ASSERT_TRUE(f->readline(line));
        EXPECT_STREQ(line.buf, "\n");
        ASSERT_TRUE(f->readline(line));
        EXPECT_STREQ(line.buf, "last");
        EXPECT_FALSE(f->readline(line));
        EXPECT_STREQ(line.buf, "");
    }
}

TEST(ConverterStream, SizeSeekTellAndLittleEndianWrites) {
    ketltest::TempDir dir;
    std::string name = dir.file("b.bin");
    stream *f = openfile(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // The low byte goes first: 0x01020304 is stored as 04 03 02 01, and 1.0f, which is 0x3F800000,
    // as 00 00 80 3f. With one byte, "hi", "!" plus a newline and "42" that makes 4 + 4 + 1 + 2 +
    // 2 + 2 = 15 bytes.
    EXPECT_TRUE(putlil<int>(f, 0x01020304));
    EXPECT_TRUE(putlil<float>(f, 1.0f));
    EXPECT_TRUE(put<uchar>(f, 0xAB));
    EXPECT_TRUE(f->putstring("hi"));
    EXPECT_TRUE(f->putline("!"));
    EXPECT_EQ(f->printf("%d", 42), 2);
    // Deleting the stream closes the file, so buffered output is on disk before it is read back.
    delete f;
    EXPECT_EQ(ketltest::ReadFile(name), std::string("\x04\x03\x02\x01\x00\x00\x80\x3f\xab" "hi!\n42", 15));

    f = openfile(name.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->seek(4, SEEK_SET));
    EXPECT_EQ(f->size(), 15);
    EXPECT_EQ(f->tell(), 4);   // put back where it was
    // Reading resumes at offset 4, the start of the float: getchar takes its first zero, and the
    // two-byte read takes 00 and 80.
    EXPECT_EQ(f->getchar(), 0x00);
    uchar b[2];
    EXPECT_EQ(f->read(b, 2), 2);
    EXPECT_EQ(b[1], 0x80);
    delete f;
}

// A stream with no operations of its own: the base class answers.
struct nullstream : stream {
    void close() override {}
    bool end() override { return true; }
};

TEST(ConverterStream, BaseClassDefaults) {
    nullstream s;
    EXPECT_EQ(s.tell(), -1);
    EXPECT_FALSE(s.seek(0, SEEK_SET));
    EXPECT_EQ(s.size(), -1);
    EXPECT_EQ(s.getchar(), -1);
    EXPECT_FALSE(s.putchar('x'));
    EXPECT_FALSE(s.putstring("abc"));
    // Empty text succeeds even here, as there is no byte that could fail to be written.
    EXPECT_TRUE(s.putstring(""));
    EXPECT_EQ(s.printf("x"), -1);
    char buf[8] = "zz";
    // A failing getline must still terminate the buffer as empty text; the "zz" put there
    // beforehand would show if it did not.
    EXPECT_FALSE(s.getline(buf, sizeof(buf)));
    EXPECT_STREQ(buf, "");
}

}  // namespace
