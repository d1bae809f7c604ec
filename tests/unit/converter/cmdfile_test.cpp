// Command files: the tokenizer, flag words, import, mesh and bone
// properties, and what each command leaves in the inputs, overrides,
// hitboxes and outputs.
#include <gtest/gtest.h>

#include <string>

#include "convertertest.h"
#include "testutil.h"

namespace {

// Parses a flag word from a writable copy of the text.
uint Bits(const bitnames *table, const char *text) {
    // The cursor that parsebits advances is local, so callers see just the value. A test that
    // cares where parsing stopped has to call parsebits itself.
    char *line = newstring(text);
    return parsebits(table, &line);
}

// Carriage return and newline count as blanks, so reading goes on after them. An empty pair of
// quotes is a token in its own right, a quote left open runs to the end of the text, and once the
// text is used up each further call returns null.
TEST(ConverterCmdTokens, BlanksQuotesAndTheLineEnd) {
    char buf[] = "  a \"b c\"\td\r\n\"\" \"unterminated x";
    char *line = buf;
    const char *want[] = {"a", "b c", "d", "", "unterminated x"};
    for (const char *w : want) {
        char *tok = mystrtok(&line);
        ASSERT_NE(tok, nullptr) << w;
        EXPECT_STREQ(tok, w);
    }
    EXPECT_EQ(mystrtok(&line), nullptr);
    EXPECT_EQ(mystrtok(&line), nullptr);
}

// Words are split at commas and their bits combined, numbers and names mixed freely: "0x10,2" is
// 16 + 2 = 18. A leading 0 means octal, so "010" is 8. Case is ignored, empty parts add nothing,
// and a prefix can select another bit for the same word, as with ladder and q2_ladder.
TEST(ConverterCmdBits, NumbersAndNames) {
    const struct {
        const bitnames *table;
        const char *text;
        uint want;
    } cases[] = {
        {contentsnames, "solid,water", 33},
        {contentsnames, "q2_ladder", 0x20000000},
        {contentsnames, "ladder", 0x4000},
        {contentsnames, "zarn_ladder", 0x4000},
        {contentsnames, "Q2_LADDER", 0x20000000},
        {contentsnames, "0x10,2", 18},
        {contentsnames, "010", 8},
        {contentsnames, ",,", 0},
        {contentsnames, "", 0},
        {contentsnames, "monsterclip", 0x10000},
        {contentsnames, "zarn_sky", 0x80000000},
        {contentsnames, "q3_nodrop,body", 0x82000000},
        {surfaceflagsnames, "nodraw", 0x80},
        {surfaceflagsnames, "q3_nodraw,0x1", 0x81},
        {modelflagnames, "rocket,h2_ice", 0x201},
        {modelflagnames, "grenade", 0x2},
        {modelflagnames, "fireball", 0x100},
        {modelflagnames, "h2_spidergib", 0x1},
        {modelflagnames, "q1_holey", 0x4000},
    };
    for (const auto &c : cases) EXPECT_EQ(Bits(c.table, c.text), c.want) << c.text;
}

// A blank ends the flag word, where a comma would go on with it, and the cursor is left so that
// the next token can be read.
TEST(ConverterCmdBits, OnlyTheFirstTokenIsTaken) {
    char *line = newstring("gib rocket");
    EXPECT_EQ(parsebits(modelflagnames, &line), 0x4u);
    EXPECT_STREQ(mystrtok(&line), "rocket");
}

TEST(ConverterCmdBits, UnknownNameStops) {
    // The message names just the part after the underscore, as what precedes it is split off as a
    // prefix.
    EXPECT_EQ(FatalOf([] { Bits(contentsnames, "lava_x"); }), "Unknown bit name: x\n");
    EXPECT_EQ(FatalOf([] { Bits(modelflagnames, "rocket,nosuch"); }), "Unknown bit name: nosuch\n");
}

TEST(ConverterCmdFields, ImportProperties) {
    filespec s;
    // Each field takes its own values by moving the cursor, so the loop always reads the next
    // keyword. A field that took too few or too many would make a later word fail the assertion.
    char *line = newstring("fps 12.5 loop unpack start -4 end 9 scale 2 origin 1 2 3 materialprefix p/ "
                           "materialsuffix _s nomesh 0x1 noanim 0 ignoresurfname 1 contents water body 3");
    while (char *tok = mystrtok(&line)) ASSERT_TRUE(parseanimfield(tok, &line, s, true)) << tok;
    EXPECT_EQ(s.fps, 12.5);
    // Bit 31 comes from unpack and bit 0 from loop.
    EXPECT_EQ(s.flags, 0x80000001u);
    // A negative start is raised to 0, so -4 does not survive.
    EXPECT_EQ(s.startframe, 0);
    EXPECT_EQ(s.endframe, 9);
    EXPECT_EQ(s.scale, 2.0f);
    EXPECT_FALSE(s.origin != Vec3(1, 2, 3));
    EXPECT_STREQ(s.materialprefix, "p/");
    EXPECT_STREQ(s.materialsuffix, "_s");
    EXPECT_TRUE(s.nomesh);
    EXPECT_FALSE(s.noanim);
    EXPECT_TRUE(s.ignoresurfname);
    EXPECT_EQ(s.meshprops.contents, 32);
    EXPECT_EQ(s.meshprops.body, 3);

    // These two words undo loop and unpack by clearing their bits, which brings the flags back to
    // 0.
    line = newstring("clamp pack");
    while (char *tok = mystrtok(&line)) ASSERT_TRUE(parseanimfield(tok, &line, s, true));
    EXPECT_EQ(s.flags, 0u);
}

TEST(ConverterCmdFields, NameOnlyBelowTheTopLevel) {
    filespec s;
    char *line = newstring("walk");
    // The last argument says whether the field stands at the top level. There name is refused and
    // its value left unread, so the caller can still treat the word as something else.
    EXPECT_FALSE(parseanimfield("name", &line, s, true));
    EXPECT_STREQ(line, "walk");   // the cursor is left where it was
    EXPECT_TRUE(parseanimfield("name", &line, s, false));
    EXPECT_STREQ(s.name, "walk");
    EXPECT_FALSE(parseanimfield("bogus", &line, s, false));
}

TEST(ConverterCmdFields, RotateUsesNegatedSwappedDegrees) {
    filespec s;
    char *line = newstring("0 0 90");
    ASSERT_TRUE(parseanimfield("rotate", &line, s, true));
    // The third angle, 90, ends up negated in second place.
    Quat want = Quat::fromdegrees(Vec3(0, -90, 0));
    EXPECT_NEAR(s.rotate.x, want.x, 1e-12);
    EXPECT_NEAR(s.rotate.y, want.y, 1e-12);
    EXPECT_NEAR(s.rotate.z, want.z, 1e-12);
    EXPECT_NEAR(s.rotate.w, want.w, 1e-12);
}

TEST(ConverterCmdFields, Events) {
    // A number before the colon picks the animation, and without one it is -1. After a colon the
    // time is read as a whole number, so 1.5 becomes 1, while a plain time keeps its fraction.
    // Empty text still adds an event, with zeros and empty data.
    const struct {
        const char *text;
        int anim;
        float time;
        int code;
        const char *data;
    } cases[] = {
        {"2:15 7 fire", 2, 15, 7, "fire"},
        {"1.5 3 x", -1, 1.5f, 3, "x"},
        {"2:1.5 1 y", 2, 1, 1, "y"},
        {"0x10 2 \"with blanks\"", -1, 16, 2, "with blanks"},
        {"", -1, 0, 0, ""},
    };
    for (const auto &c : cases) {
        filespec s;
        char *line = newstring(c.text);
        ASSERT_TRUE(parseanimfield("event", &line, s, false));
        ASSERT_EQ(s.events.length, 1) << c.text;
        EXPECT_EQ(s.events[0].anim, c.anim) << c.text;
        EXPECT_EQ(s.events[0].timestamp, c.time) << c.text;
        EXPECT_EQ(s.events[0].code, c.code) << c.text;
        EXPECT_STREQ(s.events[0].data, c.data) << c.text;
    }
    filespec s;
    char *line = newstring("1 2 a");
    parseanimfield("event", &line, s, true);
    // The word reset in place of a time drops the events collected so far and adds none.
    line = newstring("reset");
    parseanimfield("event", &line, s, true);
    EXPECT_EQ(s.events.length, 0);
}

TEST(ConverterCmdFields, MeshAndBoneProperties) {
    meshprop p;
    // Both geomset and lodrange take two values, the first pair filling geomset and geomid, the
    // second mindist and maxdist.
    char *line = newstring("surfaceflags nodraw geomset 2 0x5 lodrange 10 250.5");
    while (char *tok = mystrtok(&line)) ASSERT_TRUE(parsemeshfield(tok, &line, p, false)) << tok;
    EXPECT_EQ(p.surfaceflags, 0x80);
    EXPECT_EQ(p.geomset, 2);
    EXPECT_EQ(p.geomid, 5);
    EXPECT_EQ(p.mindist, 10.0f);
    EXPECT_EQ(p.maxdist, 250.5f);
    // Renaming belongs to bones, so the mesh parser reports the word as not its own.
    EXPECT_FALSE(parsemeshfield("rename", &line, p, false));

    boneoverride::prop b = {nullptr, -1};
    line = newstring("rename pelvis group 3");
    while (char *tok = mystrtok(&line)) ASSERT_TRUE(parsebonefield(tok, &line, b, false)) << tok;
    EXPECT_STREQ(b.rename, "pelvis");
    EXPECT_EQ(b.group, 3);
    line = newstring("");
    EXPECT_TRUE(parsebonefield("rename", &line, b, false));   // a missing value is the empty text
    EXPECT_STREQ(b.rename, "");
}

// Runs a command file written into a temporary folder, with fresh process-wide settings.
class ConverterCommandFile : public testing::Test {
protected:
    ketltest::TempDir dir;
    // Indexed by output type, where null means that this output is not asked for.
    const char *outfiles[NUMOUTPUTTYPES] = {};
    vector<filespec> infiles;
    vector<hitbox> hitboxes;

    // These settings are process-wide and would carry over from one test to the next, while the
    // members above are new for each test.
    void SetUp() override {
        quiet = true;
        stripbones = false;
        modelflags = 0;
        meshoverrides.setsize(0);
        boneoverrides.setsize(0);
    }
    void TearDown() override { quiet = false; }

    // Runs the text as NAME and returns what it printed.
    std::string Run(const std::string &text, const std::string &name = "t.cmd") {
        dir.write(name, text);
        testing::internal::CaptureStdout();
        // Results are added to the fixture's lists, so a second Run in the same test builds on the
        // first.
        parsecommands(dir.file(name).c_str(), outfiles, infiles, hitboxes);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(ConverterCommandFile, ImportLineWithDollarAndProperties) {
    EXPECT_EQ(Run("$import file.smd fps 10 loop\nmodel \"my file.iqe\" name walk\n"), "");
    ASSERT_EQ(infiles.length, 2);
    EXPECT_STREQ(infiles[0].file, "file.smd");
    EXPECT_EQ(infiles[0].fps, 10);
    EXPECT_EQ(infiles[0].flags, 1u);
    EXPECT_STREQ(infiles[1].file, "my file.iqe");
    EXPECT_STREQ(infiles[1].name, "walk");
    // An import that sets no fps gets 24.
    EXPECT_EQ(infiles[1].fps, 24);
}

TEST_F(ConverterCommandFile, DefaultsApplyToLaterImportsOfThisFileOnly) {
    dir.write("inner.cmd", "import inner.smd\n");
    // The inner file starts from fresh defaults, so its import gets 24 fps instead of 5. After
    // returning, the outer fps is still in force, and the event reset affects only the last
    // import, as the first one has its own event already.
    Run("fps 5\nevent 3 1 e\nimport first.smd\nexec " + dir.file("inner.cmd") + "\nevent reset\nimport last.smd\n");
    ASSERT_EQ(infiles.length, 3);
    EXPECT_EQ(infiles[0].fps, 5);
    ASSERT_EQ(infiles[0].events.length, 1);
    EXPECT_STREQ(infiles[0].events[0].data, "e");
    EXPECT_STREQ(infiles[1].file, "inner.smd");
    EXPECT_EQ(infiles[1].fps, 24);
    EXPECT_EQ(infiles[2].fps, 5);
    EXPECT_EQ(infiles[2].events.length, 0);
}

TEST_F(ConverterCommandFile, MeshOverrideStartsFromTheDefaultsInForce) {
    // An unknown word is reported, even in quiet mode, but the override that contains it is kept
    // with the properties read before it.
    EXPECT_EQ(Run("contents solid\nmesh hull body 2\nmesh other surfaceflags nodraw junk\n"),
              "unknown mesh token \"junk\"\n");
    ASSERT_EQ(meshoverrides.length, 2);
    EXPECT_STREQ(meshoverrides[0].name, "hull");
    EXPECT_EQ(meshoverrides[0].props.contents, 1);
    EXPECT_EQ(meshoverrides[0].props.body, 2);
    EXPECT_EQ(meshoverrides[1].props.surfaceflags, 0x80);
}

TEST_F(ConverterCommandFile, BoneOverrides) {
    EXPECT_EQ(Run("bone hip rename pelvis group 3\nbone knee bad\n"), "unknown mesh token \"bad\"\n");
    ASSERT_EQ(boneoverrides.length, 2);
    EXPECT_STREQ(boneoverrides[0].name, "hip");
    EXPECT_FALSE(boneoverrides[0].used);
    EXPECT_STREQ(boneoverrides[0].props.rename, "pelvis");
    EXPECT_EQ(boneoverrides[0].props.group, 3);
    // A null rename and a group of -1 mean that the override changes neither, and it is added
    // although its only word was unknown.
    EXPECT_EQ(boneoverrides[1].props.rename, nullptr);
    EXPECT_EQ(boneoverrides[1].props.group, -1);
}

TEST_F(ConverterCommandFile, HitboxesWithAllAndWithMissingValues) {
    // The second line uses the short command name, a hexadecimal body number and no box, so all
    // six extents become 0.
    Run("hitbox 2 head -1 -2 -3 4 5 6\nhbox 0x3 spine\n");
    ASSERT_EQ(hitboxes.length, 2);
    EXPECT_EQ(hitboxes[0].body, 2);
    EXPECT_STREQ(hitboxes[0].bone, "head");
    EXPECT_EQ(hitboxes[0].mins[2], -3);
    EXPECT_EQ(hitboxes[0].maxs[0], 4);
    EXPECT_EQ(hitboxes[1].body, 3);
    EXPECT_STREQ(hitboxes[1].bone, "spine");
    EXPECT_EQ(hitboxes[1].maxs[2], 0);
}

TEST_F(ConverterCommandFile, ModelflagsReplaceAndStaticStrips) {
    modelflags = 0x201;
    Run("modelflags gib\nstatic\n");
    // The old bits 0x201 are replaced, not combined with the new 4.
    EXPECT_EQ(modelflags, 4);
    EXPECT_TRUE(stripbones);
}

TEST_F(ConverterCommandFile, OutputRowsAndCancelling) {
    // Two outputs may not write the same file, and the names are compared without regard to case,
    // so the later row wins and the earlier one is emptied. Command words ignore case too.
    EXPECT_EQ(Run("output a.iqm\noutput_md16 A.IQM\nOUTPUT_QMDL b.mdl\n"), "cancelling output_iqm\n");
    EXPECT_EQ(outfiles[1], nullptr);
    EXPECT_STREQ(outfiles[3], "A.IQM");
    EXPECT_STREQ(outfiles[2], "b.mdl");
}

TEST_F(ConverterCommandFile, CommentsAndBlankLinesSayNothing) {
    // The dollar sign is dropped before the comment check, so "$#" starts a comment as well.
    EXPECT_EQ(Run("# comment\n// another\n$#third\n\n   \t\r\n"), "");
    EXPECT_EQ(infiles.length, 0);
}

TEST_F(ConverterCommandFile, ALongLineStaysOneLine) {
    // Its tail must not run as a command of its own.
    std::string longline = "import a.smd " + std::string(5000, ' ') + "import b.smd\n";
    // On the joined line the second import is read as a property of the first, refused, and
    // everything from there on is reported as left over.
    EXPECT_EQ(Run(longline), "unknown scene token \"import\"\nunexpected junk at end-of-line \"import\" \"b.smd\"\n");
    ASSERT_EQ(infiles.length, 1);
    EXPECT_STREQ(infiles[0].file, "a.smd");
}

TEST_F(ConverterCommandFile, ExecOfItselfStopsInsteadOfRecursingForever) {
    dir.write("self.cmd", "exec " + dir.file("self.cmd") + "\n");
    std::string path = dir.file("self.cmd");
    quiet = true;
    EXPECT_EQ(FatalOf([&] { parsecommands(path.c_str(), outfiles, infiles, hitboxes); }),
              "Command-file \"" + path + "\" nested too deeply\n");
    // The depth counter went back down: the same file runs into the same limit again, not sooner.
    int execs = 0;
    testing::internal::CaptureStdout();
    // The "execing" lines counted below are printed only when quiet is off.
    quiet = false;
    FatalOf([&] { parsecommands(path.c_str(), outfiles, infiles, hitboxes); });
    std::string out = testing::internal::GetCapturedStdout();
    for (size_t at = 0; (at = out.find("execing ", at)) != std::string::npos; at++) execs++;
    // A counter left raised by the first stopped run would make this one stop earlier, with fewer
    // lines.
    EXPECT_EQ(execs, 65);
}

}  // namespace
