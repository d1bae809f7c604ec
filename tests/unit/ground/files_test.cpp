// Loading of source and data files into the hunk, in-memory reads and the
// three output slots.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ground.h"
#include "ketlhost.h"
#include "driver.h"
#include "lex.h"
#include "testutil.h"

namespace {

using ketltest::TempDir;

#define EXPECT_CONTAINS(text, part) EXPECT_NE((text).find(part), std::string::npos) << (text)

class FilesTest : public ketltest::CompileTest {
protected:
    void SetUp() override {
        compile.Start(1 << 20);
        KETL_FillHostCallbacks(&cb);
        host.funcs = &cb;
        ketlprogfuncs = &host;
        ketlwarningaction[WARN_MALFORMED] = 1;
    }
    // Loads a file holding data and returns its text up to the terminating NUL.
    std::string Load(const std::string &data, long *len = nullptr) {
        dir.write("f.qc", data);
        void *text = nullptr;
        long n = KETL_LoadFile(dir.file("f.qc").c_str(), &text);
        if (len)
            *len = n;
        return std::string((const char *)text);
    }

    HostCallbacks cb;
    KETL_host host{&cb};
    TempDir dir;
};

TEST_F(FilesTest, LoadFileAppendsALineFeedAndChainsARecord) {
    std::string path = dir.file("a.qc");
    dir.write("a.qc", "abc\ndef");
    void *text = nullptr;
    EXPECT_EQ(KETL_LoadFile(path.c_str(), &text), 7);
    EXPECT_STREQ((const char *)text, "abc\ndef\n");

    SourceFileRecord *rec = ketl_sourcefile;
    ASSERT_NE(rec, nullptr);
    EXPECT_STREQ(rec->filename, path.c_str());
    EXPECT_EQ(rec->size, 7);
    EXPECT_EQ(rec->file, (char *)text);
    EXPECT_EQ(rec->fileisdata, 0);
    EXPECT_EQ(rec->next, nullptr);
    // Record, name and text share one hunk block, the text right behind the name.
    const char *nameend = rec->filename + path.size() + 1;
    EXPECT_GE((const char *)text, nameend);
    EXPECT_LT((const char *)text, nameend + 8);

    dir.write("b.qc", "x");
    KETL_LoadFile(dir.file("b.qc").c_str(), &text);
    ASSERT_NE(ketl_sourcefile, rec);
    EXPECT_EQ(ketl_sourcefile->next, rec);   // newest first
}

TEST_F(FilesTest, LoadFileConvertsCharacterSets) {
    struct Case { std::string data, text; long len; } cases[] = {
        {std::string("\xFF\xFEv\0=\0\xE9\0", 8), "v=\xC3\xA9\n", 4},
        {std::string("\xFE\xFF\0v", 4), "v\n", 1},
        {std::string("\xFF\xFE\0\0v\0\0\0", 8), "v\n", 1},
        {std::string("\xFF\xFEv\0w", 5), "v\xEF\xBF\xBD\n", 4},     // odd byte count
        {"\xEF\xBB\xBFvoid", "void\n", 4},                         // BOM dropped
        {"caf\xE9", "caf\xE9\n", 4},                               // not UTF-8: kept
        {"", "\n", 0},
    };
    for (const Case &c : cases) {
        long len = -1;
        EXPECT_EQ(Load(c.data, &len), c.text) << testing::PrintToString(c.data);
        EXPECT_EQ(len, c.len) << testing::PrintToString(c.data);
        EXPECT_EQ(ketl_sourcefile->size, c.len);
    }
}

TEST_F(FilesTest, NulBytesBecomeBlanksWithOneWarning) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(Load(std::string("a\n\nb\0c\0d", 8)), "a\n\nb c d\n");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ketltest::CountOf(err, "file contains null bytes"), 1) << err;
    EXPECT_CONTAINS(err, dir.file("f.qc") + ":3: ");
    EXPECT_CONTAINS(err, ": file contains null bytes 4/8\n");

    // In a converted file the offset and length are those of the UTF-8 text.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Load(std::string("\xFF\xFE\xE9\0\0\0", 6)), "\xC3\xA9 \n");
    err = testing::internal::GetCapturedStderr();
    EXPECT_CONTAINS(err, dir.file("f.qc") + ":1: ");
    EXPECT_CONTAINS(err, ": file contains null bytes 2/3\n");

    ketlwarningaction[WARN_MALFORMED] = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Load(std::string("\0", 1)), " \n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(FilesTest, MissingSourceFileIsFatal) {
    std::string path = dir.file("none.qc");
    void *text = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_THROW(KETL_LoadFile(path.c_str(), &text), KETL_CompileAbort);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\n************ ERROR ************\nCouldn't open file " + path + "\n");
    EXPECT_EQ(ketl_sourcefile, nullptr);
}

// A host whose ReadFile hands back its own buffer and never calls the allocator.
static char ownbuffer[] = "own text";
static unsigned char *ReadIgnoringAllocator(const char *, ketl_allocfn, void *, int *len, int) {
    *len = 8;
    return (unsigned char *)ownbuffer;
}

TEST_F(FilesTest, LoadFileCopiesTextOfAHostThatIgnoresTheAllocator) {
    cb.ReadFile = ReadIgnoringAllocator;
    void *text = nullptr;
    EXPECT_EQ(KETL_LoadFile("virtual.qc", &text), 8);
    EXPECT_STREQ((const char *)text, "own text\n");
    EXPECT_STREQ(ownbuffer, "own text");
    ASSERT_NE(ketl_sourcefile, nullptr);
    EXPECT_STREQ(ketl_sourcefile->filename, "virtual.qc");
    EXPECT_EQ(ketl_sourcefile->file, (char *)text);
}

TEST_F(FilesTest, AddFileKeepsDataAsItIs) {
    std::string path = dir.file("d.bin");
    std::string data("\xFF\xFEx\0y", 5);
    dir.write("d.bin", data);
    testing::internal::CaptureStderr();
    KETL_AddFile(path.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    SourceFileRecord *rec = ketl_sourcefile;
    ASSERT_NE(rec, nullptr);
    EXPECT_STREQ(rec->filename, path.c_str());
    EXPECT_EQ(rec->size, 5);
    EXPECT_EQ(rec->fileisdata, 1);
    EXPECT_EQ(std::string(rec->file, 5), data);
    EXPECT_EQ(rec->file[5], 0);

    std::string missing = dir.file("nope.bin");
    testing::internal::CaptureStderr();
    EXPECT_THROW(KETL_AddFile(missing.c_str()), KETL_CompileAbort);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\n************ ERROR ************\nfailed to find file " + missing + "\n");
    EXPECT_EQ(ketl_sourcefile, rec);
}

TEST_F(FilesTest, ReadToMemUsesTheHostAllocator) {
    dir.write("p.wav", std::string("RIFF\0x", 6));
    int len = -1;
    unsigned char *mem = (unsigned char *)FS_ReadToMem(dir.file("p.wav").c_str(), &len);
    ASSERT_NE(mem, nullptr);
    EXPECT_EQ(len, 6);
    EXPECT_EQ(std::string((char *)mem, 6), std::string("RIFF\0x", 6));
    EXPECT_EQ(mem[6], 0);
    EXPECT_EQ(mem[7], 0);      // the block holds two bytes more than the file
    FS_CloseFromMem(mem);

    len = -1;
    EXPECT_EQ(FS_ReadToMem(dir.file("gone.wav").c_str(), &len), nullptr);
    EXPECT_EQ(len, 0);
}

// The command-line host keeps the file a size query opened for the read
// that follows: the read must still get the file it names, whole and as it
// is when read.
TEST_F(FilesTest, ReadAfterASizeQueryGetsTheNamedFileAsItIsNow) {
    struct Case {
        const char *name;
        const char *queried, *changeto, *read, *expect;   // changeto: a.qc's text before the read
    } cases[] = {
        {"the queried file", "a.qc", nullptr, "a.qc", "aaa"},
        {"another file", "a.qc", nullptr, "b.qc", "bb"},
        {"after a missing file", "gone.qc", nullptr, "a.qc", "aaa"},
        {"the queried file grown", "a.qc", "aaaaaaa", "a.qc", "aaaaaaa"},
        {"the queried file shrunk", "a.qc", "a", "a.qc", "a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("a.qc", "aaa");
        dir.write("b.qc", "bb");
        int size = KETL_FileSize(dir.file(c.queried).c_str());
        EXPECT_EQ(size, std::string(c.queried) == "gone.qc" ? -1 : 3);
        if (c.changeto) dir.write("a.qc", c.changeto);
        int len = -1;
        unsigned char *mem = KETL_ReadFile(dir.file(c.read).c_str(), nullptr, nullptr, &len, 0);
        ASSERT_NE(mem, nullptr);
        EXPECT_EQ(std::string((char *)mem, (size_t)len), c.expect);
        EXPECT_EQ(mem[len], 0);
        free(mem);
    }
    KETL_CloseProbedFile();
}

// A host whose WriteFile is not the command-line host's own: its slots are
// buffers handed over whole on close (the command-line host's own go
// straight into their output files).
int ForwardingWriteFile(const char *path, const void *data, int len) {
    return KETL_WriteFile(path, data, len);
}

// Both kinds of buffered slot, through their host's WriteFile.
class BufferedSlotTest : public FilesTest, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        FilesTest::SetUp();
        if (GetParam()) cb.WriteFile = ForwardingWriteFile;
    }
};

TEST_P(BufferedSlotTest, GrowsSeeksAndIsWrittenOnClose) {
    std::string path = dir.file("out.dat");
    int h = SafeOpenWrite(path.c_str(), 4);
    EXPECT_EQ(h, 0);
    EXPECT_FALSE(dir.exists("out.dat"));
    EXPECT_EQ(SafeWrite(h, "abcdef", 6), 6);     // beyond the first 4 bytes
    EXPECT_EQ(SafeSeek(h, 0, 1), 6);
    EXPECT_EQ(SafeSeek(h, 2, 0), 0);
    EXPECT_EQ(SafeSeek(h, 0, 1), 2);
    EXPECT_EQ(SafeWrite(h, "XY", 2), 4);
    EXPECT_FALSE(dir.exists("out.dat"));
    EXPECT_EQ(SafeClose(h), 1);
    EXPECT_EQ(dir.read("out.dat"), "abXYef");    // length written stays 6
    EXPECT_EQ(ketlfile[h].buf, nullptr);
    EXPECT_EQ(ketlfile[h].name, nullptr);

    // A seek past the end raises the length; the gap reads as zeros.
    h = SafeOpenWrite(path.c_str(), 0);
    EXPECT_EQ(SafeSeek(h, 3000, 0), 0);
    EXPECT_EQ(SafeWrite(h, "z", 1), 3001);
    EXPECT_EQ(SafeSeek(h, 5000, 2), 0);
    EXPECT_EQ(SafeClose(h), 1);
    std::string out = dir.read("out.dat");
    ASSERT_EQ(out.size(), 5000u);
    EXPECT_EQ(out.substr(0, 3000), std::string(3000, '\0'));
    EXPECT_EQ(out[3000], 'z');
    EXPECT_EQ(out.substr(3001), std::string(1999, '\0'));

    // A compile that ends early writes nothing and leaves nothing behind:
    // the earlier file stays as it was.
    h = SafeOpenWrite(path.c_str(), 16);
    SafeWrite(h, "partial", 7);
    KETL_CloseOutputSlots();
    EXPECT_EQ(dir.read("out.dat"), out);
    EXPECT_EQ(ketltest::Listing(dir.path()), std::vector<std::string>{"out.dat"});
}

TEST_P(BufferedSlotTest, TakesManyGrowthSteps) {
    std::string expect;
    int h = SafeOpenWrite(dir.file("big.dat").c_str(), 16);
    for (int i = 0; i < 300; i++) {
        std::string chunk(1000, (char)('a' + i % 26));
        expect += chunk;
        EXPECT_EQ(SafeWrite(h, chunk.data(), (long)chunk.size()), (int)expect.size());
    }
    EXPECT_EQ(SafeClose(h), 1);
    EXPECT_EQ(dir.read("big.dat"), expect);
}

INSTANTIATE_TEST_SUITE_P(Hosts, BufferedSlotTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "AnyHost" : "CommandLineHost");
                         });

TEST_F(FilesTest, FileSlotOpensAtOnce) {
    std::string path = dir.file("direct.dat");
    int h = SafeOpenWrite(path.c_str(), -1);
    EXPECT_TRUE(dir.exists("direct.dat"));
    EXPECT_NE(ketlfile[h].f, nullptr);
    EXPECT_EQ(SafeWrite(h, "hello", 5), 5);
    EXPECT_EQ(SafeSeek(h, 1, 0), 0);
    EXPECT_EQ(SafeWrite(h, "EL", 2), 3);
    EXPECT_EQ(SafeSeek(h, 0, 1), 3);
    EXPECT_EQ(SafeClose(h), 1);
    EXPECT_EQ(dir.read("direct.dat"), "hELlo");
    EXPECT_EQ(ketlfile[h].f, nullptr);
}

TEST_F(FilesTest, SlotExhaustionAndOpenFailures) {
    int a = SafeOpenWrite(dir.file("1").c_str(), 8);
    int b = SafeOpenWrite(dir.file("2").c_str(), -1);
    int c = SafeOpenWrite(dir.file("3").c_str(), 8);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 2);
    testing::internal::CaptureStderr();
    EXPECT_THROW(SafeOpenWrite("fourth", 8), KETL_CompileAbort);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\n************ ERROR ************\nToo many open files on file fourth\n");

    // A freed slot is taken again first.
    EXPECT_EQ(SafeClose(b), 1);
    EXPECT_EQ(SafeOpenWrite(dir.file("4").c_str(), 8), 1);
    EXPECT_EQ(SafeClose(1), 1);

    std::string bad = dir.file("no/such/dir/x");
    testing::internal::CaptureStderr();
    EXPECT_THROW(SafeOpenWrite(bad.c_str(), -1), KETL_CompileAbort);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\n************ ERROR ************\nUnable to open " + bad + "\n");
    EXPECT_EQ(ketlfile[1].name, nullptr);           // the failed slot stays free
    EXPECT_EQ(SafeOpenWrite(dir.file("5").c_str(), -1), 1);

    // A memory slot whose file cannot be written reports failure on close.
    SafeClose(a);
    a = SafeOpenWrite(bad.c_str(), 8);
    SafeWrite(a, "x", 1);
    EXPECT_EQ(SafeClose(a), 0);
}

}  // namespace
