// meshwright's command files run from the command line: their progress
// line, complaints about junk, unknown words and missing values, nested
// files, and the fatal messages with their statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "meshwrighttest.h"
#include "testutil.h"

namespace {

using ketltest::RunResult;
using meshwrighttest::Meshwright;

// The progress line goes to stdout before the file is opened, so it appears even when the open
// fails.
TEST(MeshwrightCommandFile, MissingCommandFile) {
    ketltest::TempDir dir;
    RunResult r = Meshwright(dir, {"nothing.cmd"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "execing nothing.cmd\n");
    EXPECT_EQ(r.err, "Couldn't open command-file \"nothing.cmd\"\n\n");

    // With -q the error text and the status stay the same and only stdout becomes empty.
    r = Meshwright(dir, {"-q", "nothing.cmd"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Couldn't open command-file \"nothing.cmd\"\n\n");
}

TEST(MeshwrightCommandFile, CommandFileExtensions) {
    for (const char *name : {"a.cmd", "b.CFG", "c.txt", "d.Qc"}) {
        ketltest::TempDir dir;
        dir.write(name, "output out.iqm\nimport in.smd\n");
        RunResult r = Meshwright(dir, {name});
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.out, std::string("execing ") + name + "\n") << name;
        EXPECT_EQ(r.err, "failed reading: in.smd\n") << name;
    }
}

// The .list extension is not one the test above covers, so --cmd names the command file
// explicitly. The error for walk.smd shows that an animation line loads its file as an input.
TEST(MeshwrightCommandFile, CmdOptionRunsAnyFileName) {
    ketltest::TempDir dir;
    dir.write("script.list", "output out.iqm\nanimation walk.smd fps 30\n");
    RunResult r = Meshwright(dir, {"--cmd", "script.list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "execing script.list\n");
    EXPECT_EQ(r.err, "failed reading: walk.smd\n");
}

TEST(MeshwrightCommandFile, ComplaintsAboutJunkAndUnknownWords) {
    ketltest::TempDir dir;
    // An unknown scene word ends the options of its line: after "bogus", the next word "fps" is
    // reported as junk and "10" is dropped without a message. A junk complaint quotes the command
    // and the first leftover word. Unknown words on a bone line are called mesh tokens too.
    dir.write("t.cmd",
              "# a comment\n"
              "import a.smd bogus fps 10\n"
              "name walk\n"
              "frobnicate 1 2\n"
              "static extra\n"
              "output_mdl x.mdl\n"
              "mesh hull body 2 shiny\n"
              "bone hip group 1 loud\n"
              "fps 10 20\n"
              "output out.iqm\n"
              "import b.smd\n");
    RunResult r = Meshwright(dir, {"t.cmd"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "execing t.cmd\n"
              "unknown scene token \"bogus\"\n"
              "unexpected junk at end-of-line \"import\" \"fps\"\n"
              "unsupported command \"name\"\n"
              "unsupported command \"frobnicate\"\n"
              "unexpected junk at end-of-line \"static\" \"extra\"\n"
              "unsupported command \"output_mdl\"\n"
              "unknown mesh token \"shiny\"\n"
              "unknown mesh token \"loud\"\n"
              "unexpected junk at end-of-line \"fps\" \"20\"\n");
    // Complaints about lines below the import are still printed, so inputs are read only after the
    // whole command file is parsed. The first failed read ends the run, which is why b.smd is not
    // mentioned.
    EXPECT_EQ(r.err, "failed reading: a.smd\n");
}

TEST(MeshwrightCommandFile, MissingValuesAreEmptyAndDoNotFail) {
    ketltest::TempDir dir;
    dir.write("t.cmd",
              "hitbox 1\n"
              "bone hip rename\n"
              "mesh\n"
              "event\n"
              "rotate 90\n"
              "contents\n"
              "geomset 1\n"
              "output out.iqm\n"
              "import\n");
    RunResult r = Meshwright(dir, {"t.cmd"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "execing t.cmd\n");
    // The bare import still adds an input with an empty name, and that is what fails the run; the
    // incomplete lines before it print nothing.
    EXPECT_EQ(r.err, "no file type: \n");
}

TEST(MeshwrightCommandFile, NestedFilesAndOutputsInArgumentOrder) {
    ketltest::TempDir dir;
    dir.write("outer.cmd", "exec inner.cfg\nimport first.smd\n");
    // The two names differ only in case and count as the same file, so the later output cancels
    // the IQM one.
    dir.write("inner.cfg", "output a.iqm\noutput_md16 A.IQM\n");
    // The output set by the command file makes the next plain argument an input.
    RunResult r = Meshwright(dir, {"outer.cmd", "second.smd"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "execing outer.cmd\nexecing inner.cfg\ncancelling output_iqm\n");
    EXPECT_EQ(r.err, "failed reading: first.smd\n");
}

TEST(MeshwrightCommandFile, QuietSilencesOnlyTheProgressLine) {
    ketltest::TempDir dir;
    dir.write("t.cmd", "bogus\noutput out.iqm\nimport in.iqe\n");
    RunResult r = Meshwright(dir, {"-q", "t.cmd"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "unsupported command \"bogus\"\n");
    EXPECT_EQ(r.err, "failed reading: in.iqe\n");
}

TEST(MeshwrightCommandFile, MissingNestedFileIsFatal) {
    ketltest::TempDir dir;
    dir.write("t.cmd", "output out.iqm\nexec gone.cmd\nimport in.iqe\n");
    RunResult r = Meshwright(dir, {"t.cmd"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "execing t.cmd\nexecing gone.cmd\n");
    // The error is fatal at once: in.iqe is missing too but is never tried.
    EXPECT_EQ(r.err, "Couldn't open command-file \"gone.cmd\"\n\n");
}

TEST(MeshwrightCommandFile, UnknownFlagNameIsFatal) {
    ketltest::TempDir dir;
    dir.write("t.cmd", "contents lava_x\n");
    RunResult r = Meshwright(dir, {"-q", "t.cmd"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The message quotes only the part after the underscore, as "lava" is accepted.
    EXPECT_EQ(r.err, "Unknown bit name: x\n\n");
}

TEST(MeshwrightCommandFile, ACommandFileThatRunsItselfStops) {
    ketltest::TempDir dir;
    dir.write("loop.cmd", "exec loop.cmd\n");
    RunResult r = Meshwright(dir, {"-q", "loop.cmd"});
    EXPECT_EQ(r.status, 1);
    // Only part of the message is matched, so the test does not depend on the depth limit.
    EXPECT_NE(r.err.find("nested too deeply"), std::string::npos);
}

TEST(MeshwrightCommandFile, BinaryJunkDoesNotStopTheRun) {
    ketltest::TempDir dir;
    // The length is given because the text starts with a zero byte, where a plain C string would
    // end; it must change with the literal. The unclosed quote must end with its line, or the
    // output and import lines after it would be swallowed.
    std::string junk("\x00\xff\x01import\x00x.smd\n\"\"\n\"unterminated\n", 33);
    dir.write("t.cmd", junk + "output out.iqm\nimport in.smd\n");
    RunResult r = Meshwright(dir, {"-q", "t.cmd"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "failed reading: in.smd\n");
}

}  // namespace
