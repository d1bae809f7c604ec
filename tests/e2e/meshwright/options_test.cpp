// meshwright's command line: usage texts, options, output and input
// selection and the fatal messages of the entry point, checked by running
// the built program in a temporary folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "meshwrighttest.h"
#include "testutil.h"

namespace {

using ketltest::RunResult;
using meshwrighttest::Meshwright;

// The count passed to compare is cut to what s holds, so an s shorter than the prefix compares
// unequal instead of reading past its end. An empty prefix matches any string.
bool StartsWith(const std::string &s, const std::string &prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

TEST(MeshwrightUsage, NoArgumentsPrintsTheShortUsageOnStandardError) {
    ketltest::TempDir dir;
    RunResult r = Meshwright(dir, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(StartsWith(r.err, "meshwright"));
    EXPECT_NE(r.err.find("Usage:\n"), std::string::npos);
    EXPECT_NE(r.err.find("./meshwright cmdfile.cmd\n"), std::string::npos);
    EXPECT_NE(r.err.find("./meshwright [options] output.iqm mesh.iqe anim1.iqe ... animN.iqe\n"), std::string::npos);
    EXPECT_NE(r.err.find("./meshwright [options] output.iqm --qex sources.md5\n"), std::string::npos);
    EXPECT_NE(r.err.find("Basic commandline options:\n"), std::string::npos);
    EXPECT_EQ(r.err.find("hitbox"), std::string::npos);   // the second half is left out
}

TEST(MeshwrightUsage, HelpOptionsPrintBothHalvesOnStandardOutput) {
    ketltest::TempDir dir;
    // The expected opening is taken from a run without arguments rather than spelled out here, so
    // the help output must begin with exactly what that run puts on standard error.
    std::string shortusage = Meshwright(dir, {}).err;
    // The spellings show that the case of the option does not matter and that the long name also
    // works with a single dash.
    for (const char *opt : {"-h", "--help", "--HELP", "-help"}) {
        RunResult r = Meshwright(dir, {opt});
        EXPECT_EQ(r.status, 0) << opt;
        EXPECT_EQ(r.err, "") << opt;
        EXPECT_TRUE(StartsWith(r.out, shortusage)) << opt;
        // The list includes hitbox, the word the short usage must lack, so the two tests together
        // pin down where the second half is printed.
        for (const char *word : {"mesh1.iqe,mesh2.iqe,mesh3.iqe", "--meshtrans", "--forcejoints", "--zup", "hitbox",
                                 "modelflags", "output_qmdl", "output_mdl", "rename", "lodrange", "zarn_ladder",
                                 "q3_nodrop", "nodraw", "event [ANIMIDX:]TIME CODE"})
            EXPECT_NE(r.out.find(word), std::string::npos) << opt << " lacks " << word;
    }
}

TEST(MeshwrightUsage, HelpStopsBeforeLaterArguments) {
    ketltest::TempDir dir;
    // The command file does not exist, so status 0 and no "execing" line mean the run ended at -h
    // without turning to it.
    RunResult r = Meshwright(dir, {"-h", "missing.cmd"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("execing"), std::string::npos);
}

struct FatalCase {
    std::vector<std::string> args;
    // The whole of standard error, compared for equality, so the closing newlines count: the row
    // with the unknown bit name ends in two.
    std::string err;
};

TEST(MeshwrightArguments, FatalMessagesOfTheEntryPoint) {
    // The folder is empty, so "failed reading" also proves that an extension was recognised: a.obj
    // gets that far while in.xyz stops at its type. The type runs from the dot to the end of the
    // argument even if the dot is in a folder name, so dir.v2/model has the type .v2/model.
    // walk.md5 is looked up as walk.md5mesh. With two missing inputs only the first is reported.
    const FatalCase cases[] = {
        {{"-q"}, "no output file specified\n"},
        {{"-v", "--loop", "-x"}, "no output file specified\n"},
        {{"out.iqm"}, "no input files specified\n"},
        {{"out.md16"}, "no input files specified\n"},
        {{"x.md3"}, "no input files specified\n"},
        {{"x.MDL"}, "no input files specified\n"},
        {{"out.iqm", "--fps"}, "no input files specified\n"},
        // A sole output of row 0 becomes the input.
        {{"x.abc"}, "unknown file type: .abc\n"},
        {{"noext"}, "no file type: noext\n"},
        {{"model.gltf"}, "failed reading: model.gltf\n"},
        {{"out.iqm", "a"}, "no file type: a\n"},
        {{"out.iqm", "in.xyz"}, "unknown file type: .xyz\n"},
        {{"out.iqm", "missing.smd", "other.iqe"}, "failed reading: missing.smd\n"},
        {{"out.iqm", "missing.SMD"}, "failed reading: missing.SMD\n"},
        {{"out.iqm", "dir.v2/model"}, "unknown file type: .v2/model\n"},
        {{"out.iqm", "walk.md5"}, "failed reading: walk.md5mesh\n"},
        {{"out.iqm", "a.md5mesh"}, "failed reading: a.md5mesh\n"},
        {{"out.iqm", "a.md5anim"}, "failed reading: a.md5anim\n"},
        {{"out.iqm", "a.obj"}, "failed reading: a.obj\n"},
        {{"out.iqm", "a.fbx"}, "failed reading: a.fbx\n"},
        {{"out.iqm", "a.glb"}, "failed reading: a.glb\n"},
        {{"--modelflags", "rocket,nosuch", "out.iqm", "a.smd"}, "Unknown bit name: nosuch\n\n"},
    };
    for (const auto &c : cases) {
        ketltest::TempDir dir;
        RunResult r = Meshwright(dir, c.args);
        // The arguments joined with blanks label each failure, as the rows have no name of their
        // own.
        std::string shown;
        for (const auto &a : c.args) shown += a + " ";
        EXPECT_EQ(r.status, 1) << shown;
        EXPECT_EQ(r.err, c.err) << shown;
        EXPECT_FALSE(dir.exists("out.iqm")) << shown;
    }
}

// An output that would replace an input stops the run before anything is read or written: one
// with the extension of an input model, or the very file of an input under any name.
TEST(MeshwrightArguments, AnOutputThatWouldReplaceAnInputIsRefused) {
    // One triangle, the least that makes a mesh. The same text exports with status 0 in the path
    // length test, so a refusal here comes from the output name and not from a bad input.
    const std::string tri = "# Inter-Quake Export\nvp 0 0 0\nvp 1 0 0\nvp 0 1 0\nfm 0 1 2\n";
    const std::string smd = "version 1\nnodes\n0 \"root\" -1\nend\n";
    const struct {
        const char *what;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"an SMD named as the output", {"victim.smd", "model.iqe"},
         "output file victim.smd has the extension of an input model\n"},
        {"the input named twice", {"x.smd", "x.smd"}, "output file x.smd has the extension of an input model\n"},
        {"an output of another case", {"victim.SMD", "model.iqe"},
         "output file victim.SMD has the extension of an input model\n"},
        {"an output that does not exist yet", {"new.obj", "model.iqe"},
         "output file new.obj has the extension of an input model\n"},
        {"a command file's output", {"out.cmd"}, "output file model.fbx has the extension of an input model\n"},
        {"a link to the input", {"link.iqm", "model.iqe"}, "output file link.iqm is also an input\n"},
        {"a hard link to the input", {"hard.iqm", "model.iqe"}, "output file hard.iqm is also an input\n"},
        {"a link into a list of inputs", {"link.iqm", "other.iqe,model.iqe"}, "output file link.iqm is also an input\n"},
        {"a link to a file an MD5 pair reads", {"anim.iqm", "walk.md5"}, "output file anim.iqm is also an input\n"},
    };
    for (const auto &c : cases) {
        // Adds the row's description to every failure reported until the end of this pass of the
        // loop.
        SCOPED_TRACE(c.what);
        ketltest::TempDir dir;
        dir.write("model.iqe", tri);
        dir.write("other.iqe", tri);
        dir.write("victim.smd", smd);
        dir.write("x.smd", smd);
        dir.write("walk.md5anim", "MD5Version 10\n");
        // Here the output name comes from inside the command file, so the check has to cover
        // outputs set there as well as those on the command line.
        dir.write("out.cmd", "output model.fbx\nimport model.iqe\n");
        // The target of a symbolic link is resolved from the folder that holds the link, so the
        // bare name is enough.
        ASSERT_EQ(symlink("model.iqe", dir.file("link.iqm").c_str()), 0);
        // A hard link has no target to follow: both names are equally the file, so only comparing
        // the files themselves can tell that they are one. Unlike symlink, link looks up its first
        // path from the current folder, hence the full path.
        ASSERT_EQ(link(dir.file("model.iqe").c_str(), dir.file("hard.iqm").c_str()), 0);
        // The row names walk.md5 as its input, not walk.md5anim, so the refusal depends on
        // comparing the output with the files that name expands to.
        ASSERT_EQ(symlink("walk.md5anim", dir.file("anim.iqm").c_str()), 0);
        // Taken after the links are made and before the run, so that any file added or removed by
        // the run shows up as a difference.
        std::vector<std::string> before = ketltest::Listing(dir.path());
        std::vector<std::string> args = {"-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = Meshwright(dir, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        // Nothing touched: the same files, every input as it was.
        EXPECT_EQ(ketltest::Listing(dir.path()), before);
        // This also catches a write through link.iqm or hard.iqm, which would change model.iqe
        // while leaving the listing of names as it was.
        EXPECT_EQ(dir.read("model.iqe"), tri);
        EXPECT_EQ(dir.read("victim.smd"), smd);
        EXPECT_EQ(dir.read("x.smd"), smd);
    }
}

TEST(MeshwrightArguments, AnOutputPathOfAnyLengthIsWrittenWhole) {
    // Names past 259 characters were cut, and the file at the cut name replaced.
    ketltest::TempDir dir;
    dir.write("tri.iqe", "# Inter-Quake Export\nvp 0 0 0\nvp 1 0 0\nvp 0 1 0\nfm 0 1 2\n");
    // Each part stays at 100 characters because file systems limit a single name, commonly to 255.
    // The folder is 302 characters long and the output 312; cut at 259 it would end 57 letters
    // into the third part.
    std::string folder = std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(100, 'c');
    dir.write(folder + "/keep", "");
    std::string out = folder + "/model.iqm";
    RunResult r = Meshwright(dir, {"-q", out, "tri.iqe"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(dir.exists(out));
    EXPECT_TRUE(dir.exists(folder + "/keep"));
}

TEST(MeshwrightArguments, VerboseNamesEachImport) {
    ketltest::TempDir dir;
    RunResult r = Meshwright(dir, {"-v", "out.iqm", "missing.smd"});
    EXPECT_EQ(r.status, 1);
    // The import line is expected although the read fails, so it has to be printed before the file
    // is opened.
    EXPECT_EQ(r.out, "importing missing.smd\n");
    EXPECT_EQ(r.err, "failed reading: missing.smd\n");
}

TEST(MeshwrightArguments, ScaleAndMeshTranslateNotices) {
    // The input is missing in every row, so the notices must appear before the import fails.
    // Scales of 1e9 and nan both end up as 100000000, and a scale of 1 prints nothing. A single
    // number for --meshtrans sets the third axis only, and two set the first two: 5 followed by
    // 1,2 gives 1, 2, 5.
    const struct {
        std::vector<std::string> opts;
        std::string out;
    } cases[] = {
        {{"-s", "0"}, "scale: 0.000000\n"},
        {{"-s", "2.5"}, "scale: 2.500000\n"},
        {{"-s", "1e9"}, "scale: 100000000.000000\n"},
        {{"-s", "nan"}, "scale: 100000000.000000\n"},
        {{"-s", "1"}, ""},
        {{"-q", "-s", "3"}, "scale: 3.000000\n"},
        {{"--meshtrans", "5"}, "mesh translate: 0.000000, 0.000000, 5.000000\n"},
        {{"--meshtrans", "1,2,3"}, "mesh translate: 1.000000, 2.000000, 3.000000\n"},
        {{"--meshtrans", "1 , 2 ,3"}, "mesh translate: 1.000000, 2.000000, 3.000000\n"},
        {{"--MESHTRANS", "5", "--meshtrans", "1,2"}, "mesh translate: 1.000000, 2.000000, 5.000000\n"},
        {{"--meshtrans", "junk"}, ""},
        {{"-s", "2", "--meshtrans", "0,0,-1"}, "scale: 2.000000\nmesh translate: 0.000000, 0.000000, -1.000000\n"},
    };
    for (const auto &c : cases) {
        ketltest::TempDir dir;
        std::vector<std::string> args = c.opts;
        args.push_back("out.iqm");
        args.push_back("missing.smd");
        RunResult r = Meshwright(dir, args);
        EXPECT_EQ(r.status, 1) << c.opts[1];
        EXPECT_EQ(r.out, c.out) << c.opts[0] << " " << c.opts[1];
        EXPECT_EQ(r.err, "failed reading: missing.smd\n");
    }
}

TEST(MeshwrightArguments, OptionsTakeTheirValuesBeforeFilesAreSeen) {
    ketltest::TempDir dir;
    // Every value below is consumed by its option, so the only files are out.iqm and in.smd.
    RunResult r = Meshwright(dir, {"--set", "mod_gltf_scale", "1", "--fps", "30", "--name", "walk.iqm", "--start", "2",
                                   "--end", "9", "--scale", "2", "--rotate", "1", "2", "3", "--materialprefix", "p.txt",
                                   "--materialsuffix", "s.cmd", "--yup", "--zup", "--qex", "--loop", "--unpack",
                                   "--ignoresurfname", "--forcejoints", "--static", "--noext", "--bogus", "-j", "-n",
                                   "-x", "-", "--", "out.iqm", "in.smd"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "failed reading: in.smd\n");
}

TEST(MeshwrightArguments, AnOptionMissingItsValuesSetsNothing) {
    ketltest::TempDir dir;
    // --rotate needs three values; the two left are read as the output and an input.
    RunResult r = Meshwright(dir, {"--rotate", "out.iqm", "in.smd"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "failed reading: in.smd\n");
    // An -s at the very end has no value to take, and it is not mistaken for an input file either.
    r = Meshwright(dir, {"out.iqm", "-s"});
    EXPECT_EQ(r.err, "no input files specified\n");
    // --set needs two values: the one left is read as an input.
    r = Meshwright(dir, {"out.iqm", "--set", "x"});
    EXPECT_EQ(r.err, "no file type: x\n");
}

TEST(MeshwrightArguments, ALongChainOfJointsPrintsItsWholeBoneTree) {
    ketltest::TempDir dir;
    // Each joint hangs from the one before it: the tree is as deep as it is long.
    const int count = 20000;
    std::string iqe = "# Inter-Quake Export\n";
    // The second number is the parent's index: j0 gets -1 and is the root, j1 gets 0, and so on to
    // j19999.
    for (int i = 0; i < count; i++) iqe += "joint j" + std::to_string(i) + " " + std::to_string(i - 1) + "\n";
    // One pose for each joint, in the same order: a step of 1 along the third axis and no
    // rotation.
    for (int i = 0; i < count; i++) iqe += "pq 0 0 1 0 0 0 1\n";
    // Each vb line ties one vertex to joint 0 with full weight, so the mesh itself needs nothing
    // from the rest of the chain.
    iqe += "mesh m\nvp 0 0 0\nvp 1 0 0\nvp 0 1 0\nvb 0 1\nvb 0 1\nvb 0 1\nfm 0 1 2\n";
    dir.write("chain.iqe", iqe);
    RunResult r = Meshwright(dir, {"out.iqm", "chain.iqe"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The printed numbers start at 1, so j1, with index 1 and parent 0 in the source, appears as
    // bone 2 with parent 1.
    EXPECT_NE(r.out.find("\n  bone 2:\tname=\"j1\"\tparent=1, group=0 (0.000000 0.000000 1.000000)\n"), std::string::npos);
    // The indent stops at 255 blanks and the console line at 259 characters.
    EXPECT_NE(r.out.find("\n" + std::string(255, ' ') + "bone\n"), std::string::npos);
    // The export has to finish even after a tree 20000 levels deep has been printed.
    EXPECT_NE(r.out.find("exported: out.iqm\n"), std::string::npos);
    EXPECT_TRUE(dir.exists("out.iqm"));
}

}  // namespace
