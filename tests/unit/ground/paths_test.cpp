// Path names: cutting and extending them, joining a name to its base
// file's folder, and the output name of a source list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ground.h"

namespace {

// Runs each path helper over a small table and compares the text it leaves in the caller's buffer.
// An extension starts at the last dot, and that dot counts only after the last slash: "a.b.c"
// loses ".c", "dir.d/file" keeps its dot, and ".hidden" becomes empty.
TEST(CmdlibPaths, StripExtension) {
    struct Case { const char *in, *out; } cases[] = {
        {"dir/file.qc", "dir/file"}, {"dir.d/file", "dir.d/file"}, {"a.b.c", "a.b"},
        {"", ""}, {"noext", "noext"}, {".hidden", ""}, {"dir/.x", "dir/"},
    };
    for (const Case &c : cases) {
        char buf[64];
        // StripExtension edits its argument in place, so it gets a writable copy; the table
        // entries are string literals.
        std::strcpy(buf, c.in);
        StripExtension(buf);
        EXPECT_STREQ(buf, c.out) << c.in;
    }
}

TEST(CmdlibPaths, OtherHelpers) {
    char buf[140];
    // A dot in the folder part is no extension, so "a.d/b" still gets ".qc", while "a/b.c" keeps
    // its own.
    struct Ext { const char *in, *out; } exts[] = {
        {"a/b", "a/b.qc"}, {"a.d/b", "a.d/b.qc"}, {"a/b.c", "a/b.c"},
    };
    for (const Ext &c : exts) {
        std::strcpy(buf, c.in);
        DefaultExtension(buf, ".qc");
        EXPECT_STREQ(buf, c.out) << c.in;
    }
    std::strcpy(buf, "x.qc");
    DefaultPath(buf, "dir/");
    EXPECT_STREQ(buf, "dir/x.qc");
    std::strcpy(buf, "/abs/x.qc");
    DefaultPath(buf, "dir/");
    EXPECT_STREQ(buf, "/abs/x.qc");
    std::strcpy(buf, "name");
    // The joined text would be 204 characters. It is cut to 139, which with the terminator takes
    // 140 bytes, the size of buf.
    DefaultPath(buf, std::string(200, 'd').c_str());
    EXPECT_EQ(std::strlen(buf), 139u);

    std::strcpy(buf, "a/b/c");
    // The slash goes together with the file name here, whereas ExtractFilePath below keeps it.
    StripFilename(buf);
    EXPECT_STREQ(buf, "a/b");

    char out[64];
    ExtractFilePath("a/b/c.qc", out);
    EXPECT_STREQ(out, "a/b/");
    ExtractFilePath("c.qc", out);
    EXPECT_STREQ(out, "");
    // The base ends at the first dot, giving "c" from "c.tar.gz"; ExtractFileExtension instead
    // takes what follows the last dot.
    ExtractFileBase("a/b/c.tar.gz", out);
    EXPECT_STREQ(out, "c");
    ExtractFileBase("plain", out);
    EXPECT_STREQ(out, "plain");
    ExtractFileExtension("a/b.c.qc", out);
    EXPECT_STREQ(out, "qc");
    ExtractFileExtension("none", out);
    EXPECT_STREQ(out, "");
}

TEST(JoinPaths, JoinsToTheBaseFilesFolder) {
    struct Case {
        const char *relative, *base;
        // The size told to the function, at most the 64 bytes of out; small values force a cut.
        size_t size;
        const char *expected;
        int fitted;
    } cases[] = {
        {"a.qc", "src/progs.src", 64, "src/a.qc", 1},
        {"a.qc", "progs.src", 64, "a.qc", 1},
        {"/abs/a.qc", "src/progs.src", 64, "/abs/a.qc", 1},
        {"\\abs", "src/progs.src", 64, "\\abs", 1},
        {"b.qc", "d\\e\\f.src", 64, "d\\e\\b.qc", 1},
        {"long.qc", "src/progs.src", 8, "src/lon", 0},
        {"x", "abcdefgh/progs.src", 4, "abc", 0},
    };
    // With size 8, "src/long.qc" is cut to seven characters and a terminator, "src/lon", and the
    // result is 0. With size 4 the cut already falls inside the folder.
    for (auto &c : cases) {
        char out[64];
        EXPECT_EQ(KETL_JoinPaths(out, c.size, c.relative, c.base), c.fitted) << c.relative;
        EXPECT_STREQ(out, c.expected) << c.relative << " " << c.base;
    }
}

// Each "../" takes one folder off the list's path, and those left over stay in front:
// "a/progs.src" with "../../x.dat" gives "../x.dat". Backslashes in the folder come out as
// slashes.
TEST(SourceListOutputName, ResolvesAgainstTheListsFolder) {
    struct Case {
        const char *list, *token, *expected;
    } cases[] = {
        {"progs.src", "progs.dat", "progs.dat"},
        {"src/progs.src", "../progs.dat", "progs.dat"},
        {"a/b/progs.src", "../progs.dat", "a/progs.dat"},
        {"progs.src", "../progs.dat", "../progs.dat"},
        {"a/progs.src", "../../x.dat", "../x.dat"},
        {"a/progs.src", "./x.dat", "a/x.dat"},
        {"a/progs.src", "././out/x.dat", "a/out/x.dat"},
        {"a\\b\\progs.src", "../x.dat", "a/x.dat"},
        {"mod/progs.src", "x.dat", "mod/x.dat"},
    };
    for (auto &c : cases) {
        char out[1024];
        KETL_SourceListOutputName(c.list, c.token, out, sizeof(out));
        EXPECT_STREQ(out, c.expected) << c.list << " + " << c.token;
    }
}

TEST(SourceListOutputName, OverlongTokenStaysInBounds) {
    std::string token(3000, 'x');
    char out[1024];
    KETL_SourceListOutputName("a/progs.src", token.c_str(), out, sizeof(out));
    EXPECT_LT(strlen(out), sizeof(out));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(std::string(out).rfind("a/x", 0), 0u);
}

}  // namespace
