// Tests of the packager's rules text: its tokens and strings, the global
// statements, outputs, rules and classes, and a whole job read from a file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive.h"
#include "driver.h"
#include "ketlhost.h"
#include "testutil.h"
#include "ziprecords.h"

namespace {

using ketltest::TempDir;

// Feeds rules text to a packager, then checks the datasets, outputs, rules and classes it has
// built and the messages it has reported. Collect is the message callback handed to
// Packager_Create: it appends each formatted message to the string behind ctx, so a test can
// compare its messages as one exact, ordered text. The fixture gives each test a new packager, and
// its helpers search that packager's linked lists. Token tests set the parse pointer themselves,
// statement tests go through Packager_ParseText, and the job tests read a rules file from a
// temporary folder and write archives beside it.
void Collect(void *ctx, const char *fmt, ...) {
    char buf[8192];
    va_list va;
    va_start(va, fmt);
    // vsnprintf cuts a message off at 8191 characters instead of overrunning buf.
    vsnprintf(buf, sizeof(buf), fmt, va);
    va_end(va);
    static_cast<std::string *>(ctx)->append(buf);
}

class RulesTest : public ::testing::Test {
protected:
    // The callbacks are filled and the global host is set before Packager_Create, so no packager
    // code runs without a host.
    void SetUp() override {
        KETL_FillHostCallbacks(&cb);
        ketlprogfuncs = &host;
        p = Packager_Create(Collect, &msgs);
    }
    // The packager is destroyed while the fixture's host is still installed; only then is the
    // global pointed elsewhere.
    void TearDown() override {
        Packager_Destroy(p);
        ketltest::UseCommandLineHost();     // the fixture's host goes with it
    }

    // All tokens of a text, read crossing line ends.
    std::vector<std::string> Tokens(const char *text) {
        // The packager reads straight from this buffer, so text has to stay alive until the loop
        // ends.
        p->parse = text;
        std::vector<std::string> out;
        // Room for 127 characters and the terminator, a limit that the long token test relies on.
        char tok[128];
        while (PKG_GetToken(p, tok, sizeof(tok), true)) out.push_back(tok);
        return out;
    }
    // Finds an output by its dataset and its code. A missing dataset gives an empty loop, so both
    // kinds of miss return null.
    PackageOutput *Output(const char *set, const char *code) {
        PackageDataset *s = PKG_FindDataset(p, set);
        for (PackageOutput *o = s ? s->outputs : nullptr; o; o = o->next)
            if (!strcmp(o->code, code)) return o;
        return nullptr;
    }
    PackageClass *Class(const char *name) {
        for (PackageClass *c = p->classes; c; c = c->next)
            if (!strcmp(c->name, name)) return c;
        return nullptr;
    }
    // Sorted so that a comparison does not depend on the order in which the folder walk found the
    // files.
    static std::vector<std::string> Files(const PackageClass *c) {
        std::vector<std::string> out;
        for (PackageFile *f = c->files; f; f = f->next) out.push_back(f->name);
        std::sort(out.begin(), out.end());
        return out;
    }

    HostCallbacks cb;
    // Built from the address of cb, so both members must outlive the time that ketlprogfuncs
    // points here.
    KETL_host host{&cb};
    // Passed to the packager by address as the ctx of Collect. It grows through the whole test
    // unless the test clears it.
    std::string msgs;
    Packager *p = nullptr;
};

// Only blanks end a token, and \v counts as one, so "a;b" and "{x}" stay whole while "g: ;" gives
// two tokens.
TEST_F(RulesTest, TokensRunToBlanksAndSkipComments) {
    EXPECT_EQ(Tokens("  a;b\tc\v{x}\r\n// note { }\nd /* e\n f */ g: ;"),
              (std::vector<std::string>{"a;b", "c", "{x}", "d", "g:", ";"}));
    EXPECT_EQ(Tokens("last // comment without a line end"), (std::vector<std::string>{"last"}));
    // A block comment that is never closed swallows the rest of the text without yielding a token.
    EXPECT_EQ(Tokens("a /* open to the end"), (std::vector<std::string>{"a"}));
    // A comment is recognised only where a token would start, so slashes inside a token belong to
    // it.
    EXPECT_EQ(Tokens("x//y"), (std::vector<std::string>{"x//y"}));
    EXPECT_EQ(Tokens(""), (std::vector<std::string>{}));

    // Of the 200 characters the first 127 are kept. The other 73 are consumed and dropped, not
    // handed out as a second token.
    std::string text = std::string(200, 'k') + " next";
    EXPECT_EQ(Tokens(text.c_str()), (std::vector<std::string>{std::string(127, 'k'), "next"}));
}

// With the last argument false, a line end makes the call fail, empties the buffer and is not
// passed. The next call with true can therefore still reach "b". A line comment is skipped, but
// the line end after it still counts.
TEST_F(RulesTest, TokensWithinTheLineStopAtLineEnds) {
    for (const char *text : {"a\nb", "a\rb", "a\r\nb", "a // c\nb"}) {
        p->parse = text;
        char tok[128];
        EXPECT_TRUE(PKG_GetToken(p, tok, sizeof(tok), false));
        EXPECT_STREQ(tok, "a");
        EXPECT_FALSE(PKG_GetToken(p, tok, sizeof(tok), false)) << text;
        EXPECT_STREQ(tok, "");
        EXPECT_TRUE(PKG_GetToken(p, tok, sizeof(tok), true));
        EXPECT_STREQ(tok, "b");
    }
}

TEST_F(RulesTest, StringTokens) {
    struct Case {
        const char *text;
        // The limit includes the terminator. An escape uses up two characters of it: with size 4,
        // a\"bc yields a" because the letter and the escape already fill three, and ab\"c yields
        // ab because the escape no longer fits.
        size_t size;
        bool found;
        // rest is what must remain unread. A string that is cut short is still consumed up to its
        // closing quote, while a failed call leaves even the leading blanks in place.
        const char *want, *rest;
    } cases[] = {
        {" \"abc\" x", 128, true, "abc", " x"},
        {"\"a b\tc\"", 128, true, "a b\tc", ""},
        {"\"a\\nb\"", 128, true, "a?b", ""},
        {"\"a\\\"b\"", 128, true, "a\"b", ""},
        {"\"a\\\\b\"", 128, true, "a\\b", ""},
        {"\"unterminated", 128, true, "unterminated", ""},
        {"\"two\nlines\" z", 128, true, "two\nlines", " z"},
        {"\"abcdef\"", 4, true, "abc", ""},
        {"\"a\\\"bc\"", 4, true, "a\"", ""},
        {"\"ab\\\"c\"", 4, true, "ab", ""},
        {"  bare", 128, false, "", "  bare"},
        {" \n\"next line\"", 128, false, "", " \n\"next line\""},
    };
    for (const Case &c : cases) {
        p->parse = c.text;
        // Filled beforehand so that the failing cases prove the buffer is emptied and not merely
        // left alone.
        char out[128] = "junk";
        EXPECT_EQ(PKG_GetStringToken(p, out, c.size), c.found) << c.text;
        EXPECT_STREQ(out, c.want) << c.text;
        EXPECT_STREQ(p->parse, c.rest) << c.text;
    }
}

// The search for the expected token crosses line ends. At the end of the text the message shows an
// empty token.
TEST_F(RulesTest, ExpectNamesWhatItFound) {
    p->parse = "\n {";
    EXPECT_TRUE(PKG_Expect(p, "{"));
    p->parse = " x";
    EXPECT_FALSE(PKG_Expect(p, "{"));
    p->parse = "";
    EXPECT_FALSE(PKG_Expect(p, "{"));
    EXPECT_EQ(msgs, "Expected '{', found 'x'\nExpected '{', found ''\n");
}

TEST_F(RulesTest, OutputStatements) {
    // A bare file name puts the output in dataset "core". In a block, the word before ':' names
    // the dataset and the statement's name becomes the output's code. A property takes the rest of
    // its line unless ';' ends it, so the '}' after "a2.pk3" does not close the block and b: still
    // belongs to "two".
    Packager_ParseText(p,
                       "output base \"base.pk3\"\n"
                       "diffoutput d \"d.pk3\"\n"
                       "splitoutput s \"s.pk3\"\n"
                       "output pak { a: \"a.pk3\" ; b: \"b.pk3\" ; }\n"
                       "output two { a: \"a2.pk3\" }\n"
                       "  b: \"b2.pk3\"\n"
                       "}\n");
    EXPECT_EQ(msgs, "");
    struct Case {
        const char *set, *code, *file;
        bool diff;
    } cases[] = {
        {"core", "base", "base.pk3", false}, {"core", "d", "d.pk3", true},   {"core", "s", "s.pk3", true},
        {"a", "pak", "a.pk3", false},        {"b", "pak", "b.pk3", false},   {"a", "two", "a2.pk3", false},
        {"b", "two", "b2.pk3", false},
    };
    for (const Case &c : cases) {
        PackageOutput *o = Output(c.set, c.code);
        ASSERT_TRUE(o) << c.set << " " << c.code;
        EXPECT_STREQ(o->filename, c.file);
        // Both diffoutput and splitoutput set usediff; plain output leaves it clear.
        EXPECT_EQ(o->usediff, c.diff) << c.code;
    }
}

TEST_F(RulesTest, OutputProblemsAreReported) {
    Packager_ParseText(p,
                       "output\n"
                       "output x {\n"
                       "  a:\n"
                       "  weird \"w.pk3\"\n"
                       "}\n"
                       "output y z\n"
                       "output dup \"1.pk3\"\n"
                       "output dup \"2.pk3\"\n");
    // Messages come in the order of the statements, and each bad statement leaves the parser able
    // to go on with the next.
    EXPECT_EQ(msgs,
              "Output: Expected name\n"
              "Output 'x[a]' filename omitted\n"
              "Output 'x' has unknown property 'weird'\n"
              "Expected '{', found 'z'\n"
              "Dataset 'core' defined with dupe output\n");
    EXPECT_TRUE(PKG_FindDataset(p, "a")) << "the dataset made by the property stays";
    // The second output of the same name is reported and the first one keeps its file name.
    EXPECT_STREQ(Output("core", "dup")->filename, "1.pk3");
}

TEST_F(RulesTest, RuleStatements) {
    // Text after the command string is dropped with its line. A bare "skip" sets the flag, "skip
    // 3" sets it too and "skip 2" leaves it clear. The block of the repeated "kept" is passed over
    // without changing the first.
    Packager_ParseText(p,
                       "rule tga {\n"
                       "  newext tga\n"
                       "  skip\n"
                       "  command \"convert $input $output\" trailing words\n"
                       "}\n"
                       "rule two { }\n"
                       "rule kept {\n"
                       "  skip 2\n"
                       "  newext .png\n"
                       "}\n"
                       "rule odd {\n"
                       "  skip 3\n"
                       "  colour blue\n"
                       "}\n"
                       "rule kept {\n"
                       "  newext .jpg\n"
                       "}\n"
                       "rule bare x\n"
                       "rule\n");
    EXPECT_EQ(msgs,
              "Rule 'odd' has unknown property 'colour'\n"
              "Rule kept is already defined\n"
              "Expected '{', found 'x'\n");
    PackageRule *r = PKG_FindRule(p, "tga");
    ASSERT_TRUE(r);
    EXPECT_STREQ(r->newext, "tga");
    EXPECT_EQ(r->flags, 1u);
    EXPECT_STREQ(r->command, "convert $input $output");
    ASSERT_TRUE(PKG_FindRule(p, "two"));
    EXPECT_STREQ(PKG_FindRule(p, "two")->newext, "");
    EXPECT_STREQ(PKG_FindRule(p, "two")->command, "");
    EXPECT_EQ(PKG_FindRule(p, "kept")->flags, 0u) << "skip 2 clears the flag";
    EXPECT_STREQ(PKG_FindRule(p, "kept")->newext, ".png") << "the first definition stays";
    EXPECT_EQ(PKG_FindRule(p, "odd")->flags, 1u);
    EXPECT_TRUE(PKG_FindRule(p, "bare")) << "made even without its block";
    // Rule names are matched with regard to case.
    EXPECT_FALSE(PKG_FindRule(p, "Tga"));
}

TEST_F(RulesTest, ClassProperties) {
    // "rule zz" brings two messages, first for the default already set and then for the unknown
    // name, and it leaves the default null. That is why "rule b" in the reopened class is accepted
    // without a complaint.
    Packager_ParseText(p,
                       "rule a { }\n"
                       "rule b { }\n"
                       "output o { d1: \"d1.pk3\" ; d2: \"d2.pk3\" ; }\n"
                       "class cls {\n"
                       "  output o\n"
                       "  rule a\n"
                       "  rule zz\n"
                       "  d1: b\n"
                       "  d2: nosuchrule\n"
                       "  d1: a\n"
                       "  nodataset: a\n"
                       "  bogus\n"
                       "}\n"
                       "class cls {\n"
                       "  rule b\n"
                       "}\n");
    EXPECT_EQ(msgs,
              "Class 'cls' already has a default rule\n"
              "Class 'cls' specifies unknown rule zz\n"
              "Class 'cls' already defines a rule for dataset 'd1'\n"
              "Class 'cls' has unknown property 'bogus'\n");
    PackageClass *c = Class("cls");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->next, nullptr) << "the second statement reopens the class";
    EXPECT_STREQ(c->outname, "o");
    EXPECT_EQ(c->defaultrule, PKG_FindRule(p, "b"));
    EXPECT_EQ(c->dataset[0].set, PKG_FindDataset(p, "d1"));
    EXPECT_EQ(c->dataset[0].rule, PKG_FindRule(p, "b"));
    EXPECT_EQ(c->dataset[1].set, PKG_FindDataset(p, "d2"));
    // An unknown rule for a dataset is not reported; the slot is taken with a null rule.
    EXPECT_EQ(c->dataset[1].rule, nullptr);
    // The repeated d1 is reported but still takes a slot of its own.
    EXPECT_EQ(c->dataset[2].set, PKG_FindDataset(p, "d1"));
    EXPECT_EQ(c->dataset[2].rule, PKG_FindRule(p, "a"));
    // The unknown dataset "nodataset" is passed over silently and uses no slot.
    EXPECT_EQ(c->dataset[3].set, nullptr);
}

TEST_F(RulesTest, AtMostEightDatasetsPerClass) {
    std::string text = "rule r { }\n";
    // Each dataset must exist before the class names it, since an unknown one would be skipped and
    // never count towards the limit.
    for (int i = 0; i < 9; i++) text += "output o" + std::to_string(i) + " { s" + std::to_string(i) + ": \"f.pk3\" ; }\n";
    text += "class c {\n";
    for (int i = 0; i < 9; i++) text += "  s" + std::to_string(i) + ": r\n";
    text += "}\n";
    Packager_ParseText(p, text.c_str());
    EXPECT_EQ(msgs, "Class 'c' specialises for too many datasets\n");
    // s0 to s7 fill slots 0 to 7, so the single message belongs to s8.
    EXPECT_EQ(Class("c")->dataset[7].set, PKG_FindDataset(p, "s7"));
}

TEST_F(RulesTest, AnonymousClasses) {
    // In "class {" the brace is read where a name could stand, so the message shows '{' although
    // the class name stays empty. A word before ':' becomes the output name of a nameless class.
    Packager_ParseText(p,
                       "class {\n  bogus\n}\n"
                       "gfx: {\n  bogus\n}\n"
                       ": {\n}\n"
                       "class\n"
                       "snd: nobrace\n"
                       "class named nobrace\n");
    EXPECT_EQ(msgs,
              "Class '{' has unknown property 'bogus'\n"
              "Class '' has unknown property 'bogus'\n"
              "Expected '{', found 'nobrace'\n"
              "Expected '{', found 'nobrace'\n");
    std::vector<std::string> outs;
    for (PackageClass *c = p->classes; c; c = c->next) outs.push_back(std::string(c->name) + "/" + c->outname);
    // The list runs from newest to oldest. "class named" is made before its brace is missed, while
    // "snd:" without a block leaves no class.
    EXPECT_EQ(outs, (std::vector<std::string>{"named/default", "/default", "/gfx", "/default"}));
}

TEST_F(RulesTest, FoldersAddTheirFiles) {
    TempDir dir;
    dir.write("gfx.d/a.tga", "a");
    dir.write("gfx.d/sub/b.tga", "b");
    dir.write("sounds/x.wav", "x");
    dir.write("sounds/.hidden", "h");
    std::string base = dir.file("rules.txt");
    // Packager_ParseText is given no path, so the folder to search is set by hand. Only the folder
    // part matters here; rules.txt itself is never written.
    QC_strlcpy(p->sourcepath, base.c_str(), sizeof(p->sourcepath));
    Packager_ParseText(p,
                       "class pics {\n"
                       "  gfx.d/\n"
                       "}\n"
                       "class snd { }\n"
                       "snd { sounds/ ; }\n"
                       "class flat { }\n"
                       "flat {\n  sounds\n}\n"
                       "class plain {\n  sounds/\n}\n");
    EXPECT_EQ(msgs, "Class 'plain' has unknown property 'sounds/'\n") << "a folder property holds a '.'";
    EXPECT_EQ(Files(Class("pics")), (std::vector<std::string>{"gfx.d/a.tga", "gfx.d/sub/b.tga"}));
    // The hidden file is left out. A separate "snd { }" statement accepts a folder without a '.'
    // in its name, unlike the class block.
    EXPECT_EQ(Files(Class("snd")), (std::vector<std::string>{"sounds/x.wav"}));
    // Without the '/' the names are taken from the folder's parent, where
    // no such files are: nothing is added.
    EXPECT_EQ(Files(Class("flat")), (std::vector<std::string>{}));
}

TEST_F(RulesTest, OtherGlobalStatements) {
    QC_strlcpy(p->sourcepath, "base/rules.txt", sizeof(p->sourcepath));
    // An unknown word drops everything up to ';' or the line end, so "words" goes unreported while
    // "more" begins a new statement and is reported.
    Packager_ParseText(p,
                       "inputdir \"data\"\n"
                       "ignore \"*.bak\"\n"
                       "oldpack \"old.pk3\"\n"
                       "ignore\n"
                       "bogus words ; more\n"
                       "ignore ; oldpack \"x\"\n");
    EXPECT_EQ(msgs,
              "no wildcard support, sorry\n"
              "no wildcard support, sorry\n"
              "Unrecognised token at global scope 'bogus'\n"
              "Unrecognised token at global scope 'more'\n"
              "no wildcard support, sorry\n");
    // A relative inputdir replaces the file name part of the path and gains a closing '/'.
    EXPECT_STREQ(p->sourcepath, "base/data/");
    Packager_ParseText(p, "inputdir \"more\"\ninputdir \"/abs\"\n");
    // "more" is appended to the current path first, then the absolute path replaces the whole of
    // it.
    EXPECT_STREQ(p->sourcepath, "/abs/");
    Packager_ParseText(p, "inputdir \"x\" inputdir \"y\"\n");
    EXPECT_STREQ(p->sourcepath, "/abs/x/") << "the rest of the line is dropped";
}

TEST_F(RulesTest, MissingRulesFileIsReported) {
    TempDir dir;
    std::string path = dir.file("none.txt");
    Packager_ParseFile(p, path.c_str());
    EXPECT_EQ(msgs, "Unable to read " + path + "\n");
    EXPECT_EQ(p->datasets, nullptr);
}

// Follows files from folder to archive: both files in docs/ go through the command of "up" and get
// its extension, while "drop" keeps the trash/ file out.
TEST_F(RulesTest, WholeJobFromAFile) {
    TempDir dir;
    dir.write("job/docs/a.txt", "hello");
    dir.write("job/docs/raw.bin", "RAW");
    dir.write("job/trash/old.txt", "old");
    dir.write("job/rules.txt",
              "// a packaging job\n"
              "output pak \"out.pk3\"\n"
              "rule up {\n"
              "  newext .UP\n"
              "  command \"tr a-z A-Z < $input > $output\"\n"
              "}\n"
              "rule drop {\n"
              "  skip\n"
              "}\n"
              "class txt {\n"
              "  output pak\n"
              "  rule up\n"
              "}\n"
              "txt { docs/ }\n"
              "class junk {\n"
              "  output pak\n"
              "  rule drop\n"
              "}\n"
              "junk { trash/ }\n");
    std::string path = dir.file("job/rules.txt");
    Packager_ParseFile(p, path.c_str());
    EXPECT_EQ(msgs, "");
    Packager_WriteDataset(p, "core");
    std::string out = dir.file("job/out.pk3");
    std::string want = "Building dataset core\n\tGenerating pak[core] \"" + out + "\"\n";
    // rfind with position 0 can match only at the start, so this checks that the messages begin
    // with want.
    EXPECT_EQ(msgs.rfind(want, 0), 0u) << msgs;
    EXPECT_NE(msgs.find("\t\tProcessing docs/a.txt (up)\nProcess returned 0\n"), std::string::npos) << msgs;

    std::string data = ketltest::ReadFile(out);
    ziptest::Archive a = ziptest::Read(data);
    ASSERT_EQ(a.error, "");
    std::vector<std::string> got;
    // Goes from the central entry to its local header and on to the data. The raw bytes are
    // compared with no unpacking, so the entries have to be stored uncompressed.
    for (auto &c : a.central)
        got.push_back(c.name + "=" + data.substr(ziptest::ReadLocal(data, c.ofs).dataofs, c.size));
    // Sorted so that the order of entries in the archive does not matter.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"docs/a.UP=HELLO", "docs/raw.UP=RAW"}));
}

TEST_F(RulesTest, SpannedPartsAreFoundBesideTheRulesFile) {
    TempDir dir;
    dir.write("job/data/f.txt", "f");
    dir.write("job/rules.txt", "diffoutput pak \"set.pk3\"\nclass c {\n  output pak\n}\nc { data/ }\n");
    std::string path = dir.file("job/rules.txt");
    for (int run = 0; run < 2; run++) {
        // A new packager for each run means that only the files on disk carry over from the first
        // run to the second.
        Packager *q = Packager_Create(Collect, &msgs);
        msgs.clear();
        Packager_ParseFile(q, path.c_str());
        // With a null dataset name, the output in "core" is still written.
        Packager_WriteDataset(q, nullptr);
        Packager_Destroy(q);
        if (run == 0)
            EXPECT_NE(msgs.find("\t\tCompressing data/f.txt\n"), std::string::npos) << msgs;
        else
            EXPECT_NE(msgs.find("\t\tNo files to write to " + dir.file("job/set.pk3") + "\n"), std::string::npos)
                << msgs;
    }
    // The first run writes part 01. The second finds nothing left to add, so it must not start
    // part 02.
    EXPECT_TRUE(dir.exists("job/set.p01"));
    EXPECT_FALSE(dir.exists("job/set.p02"));
}

}  // namespace
