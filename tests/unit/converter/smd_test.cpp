// The SMD importer: the line tokens, nodes, skeleton frames (skipped and
// partly given frames), triangles with their bone links and meshes by
// material stem, mesh files against animation files, and refused input.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

#include "convertertest.h"
#include "smd.h"
#include "testutil.h"

namespace {

// Two joints, so frame f and joint j sit at eposes[2 * f + j] in the tests below. The version line
// takes exactly ten characters, which is what substr(10) cuts off where a test needs the nodes
// without it.
const std::string NODES = "version 1\nnodes\n0 \"root\" -1\n1 \"arm\" 0\nend\n";

// Reads one SMD text with the importer alone (no shared steps).
bool Load(const std::string &text, const filespec &spec = filespec(), const std::string &name = "in.smd") {
    ketltest::TempDir dir;
    dir.write(name, text);
    // The importer fills global arrays, and several tests load more than one text, so each load
    // has to start from empty ones. The results stay in those arrays for the caller to check.
    resetmodel();
    // Has to follow resetmodel, which turns quiet off again.
    quiet = true;
    return loadsmd(dir.file(name).c_str(), spec);
}

TEST(ConverterSmd, Tokens) {
    // A quoted name loses its quotes and may hold blanks; a bare one ends at a blank or at a
    // quote, so x"y gives x and leaves "y unread.
    const struct {
        const char *line, *name, *rest;
    } names[] = {{" \"a b\" 3", "a b", " 3"}, {"  plain -1", "plain", " -1"}, {"x\"y", "x", "\"y"}, {"", "", ""}};
    for (const auto &c : names) {
        // The readers move a char pointer through the text, so the literal is copied into a
        // writable string first.
        std::string buf = c.line;
        char *cur = &buf[0];
        char out[260];
        smd::readname(cur, out, sizeof(out));
        EXPECT_STREQ(out, c.name) << c.line;
        EXPECT_STREQ(cur, c.rest) << c.line;
    }
    std::string line = " skin.tga rest";
    char *cur = &line[0];
    // Eight bytes hold seven characters and the terminator, so the eight characters of skin.tga
    // lose their last one, while the stem still fits whole.
    char full[8], stem[8];
    smd::readmaterial(cur, full, stem, sizeof(full));
    EXPECT_STREQ(full, "skin.tg");   // at most size - 1 characters
    EXPECT_STREQ(stem, "skin");
    for (const char *comment : {"", "   ", "// x", " ; x", "\t# x"}) {
        std::string s = comment;
        char *c = &s[0];
        EXPECT_TRUE(smd::skipcomment(c)) << comment;
    }
    std::string word = "  end";
    char *c = &word[0];
    // On a line with content the leading blanks are skipped as well, so the caller can compare the
    // word at the cursor straight away.
    EXPECT_FALSE(smd::skipcomment(c));
    EXPECT_STREQ(c, "end");
}

TEST(ConverterSmd, NodesKeepTheFirstDefinitionAndSkipWhatIsOutOfRange) {
    ASSERT_TRUE(Load("version 1\nnodes\n2 \"c\" 0\n0 \"a\" -5\n2 \"again\" 1\n256 \"big\" 0\n-1 \"neg\" 0\n"
                     "1 \"\" 0\n1 \"b\" 300\n1 \"b\" 0\nend\n"));
    // Joints are stored by their id, not by line order: c comes first in the text but lands at 2.
    // The second line for id 2 is ignored, ids 256 and -1 make no joint, and the line with an
    // empty name leaves id 1 free for b.
    ASSERT_EQ(ejoints.length, 3);
    EXPECT_STREQ(ejoints[0].name, "a");
    // A parent below zero, here -5, is stored as -1.
    EXPECT_EQ(ejoints[0].parent, -1);
    EXPECT_STREQ(ejoints[1].name, "b");
    EXPECT_STREQ(ejoints[2].name, "c");
    EXPECT_EQ(ejoints[2].parent, 0);
}

TEST(ConverterSmd, SkippedFramesCopyTheFirstFrame) {
    ASSERT_TRUE(Load(NODES + "skeleton\ntime 0\n0 1 0 0 0 0 0\n1 2 0 0 0 0 0\ntime 2\n0 5 0 0 0 0 0\n1 6 0 0 0 0 0\nend\n"));
    // Time 2 straight after time 0 makes three frames, because the time value is the frame's index
    // and not just a label.
    ASSERT_EQ(eframes.length, 3);
    ASSERT_EQ(eposes.length, 6);
    EXPECT_EQ(eposes[2].pos.x, 1);   // frame 1 is a copy of frame 0
    EXPECT_EQ(eposes[3].pos.x, 2);
    EXPECT_EQ(eposes[4].pos.x, 5);
}

TEST(ConverterSmd, JointsAFrameLeavesOutTakeTheirFirstFramePose) {
    ASSERT_TRUE(Load(NODES + "skeleton\ntime 0\n0 1 0 0 0 0 0\n1 2 0 0 0.5 0 0\ntime 1\n0 7 0 0 0 0 0\nend\n"));
    ASSERT_EQ(eframes.length, 2);
    EXPECT_EQ(eposes[2].pos.x, 7);
    // Frame 1 names only joint 0, so joint 1 at index 3 takes position and rotation from frame 0
    // instead of the identity.
    EXPECT_EQ(eposes[3].pos.x, 2);
    EXPECT_TRUE(eposes[3].orient == Quat::fromangles(Vec3(0.5, 0, 0)));
    // Joint lines out of order, out of range or before a time line are taken or left as they should be.
    ASSERT_TRUE(Load(NODES + "skeleton\n0 9 9 9 0 0 0\ntime 0\n1 2 0 0 0 0 0\n0 1 0 0 0 0 0\n5 3 0 0 0 0 0\n"
                             "-1 3 0 0 0 0 0\nend\n"));
    // Only time 0 opens a frame, so the 9 9 9 line before it leaves nothing behind. Ids 5 and -1
    // have no joint and are dropped, and the two valid lines are placed by id although joint 1
    // comes first.
    ASSERT_EQ(eposes.length, 2);
    EXPECT_EQ(eposes[0].pos.x, 1);
    EXPECT_EQ(eposes[1].pos.x, 2);
}

TEST(ConverterSmd, AFirstTimeAfterZeroFillsTheFramesBeforeIt) {
    ASSERT_TRUE(Load(NODES + "skeleton\ntime 2\n0 4 0 0 0 0 0\nend\n"));
    // Frames 0 and 1 have no lines of their own and no earlier frame to copy, so they take the
    // pose of frame 2, the first one given.
    ASSERT_EQ(eframes.length, 3);
    for (int f = 0; f < 3; f++) {
        EXPECT_EQ(eposes[2 * f].pos.x, 4) << f;
        EXPECT_TRUE(eposes[2 * f + 1].orient == Quat(0, 0, 0, 1)) << f;   // never given: the identity
    }
}

TEST(ConverterSmd, AFrameGivenAgainKeepsWhatItHadAndTakesTheNewLines) {
    ASSERT_TRUE(Load(NODES + "skeleton\ntime 0\n0 1 0 0 0 0 0\n1 2 0 0 0 0 0\ntime 1\n0 3 0 0 0 0 0\n1 4 0 0 0 0 0\n"
                             "time 0\n1 8 0 0 0 0 0\nend\n"));
    // The second time 0 line reopens frame 0 instead of adding a third frame. Only joint 1 is
    // given again, so it changes from 2 to 8 while joint 0 keeps 1.
    ASSERT_EQ(eframes.length, 2);
    EXPECT_EQ(eposes[0].pos.x, 1);
    EXPECT_EQ(eposes[1].pos.x, 8);
}

// A triangle line block: material, then three vertices.
std::string Triangle(const std::string &material, const std::string &links = "") {
    // Each vertex line holds a bone id, three position values, three normal values, u and v, then
    // the optional links. The second line reads as bone 0, position (1, 0, 0), normal (0, 0, 1), u
    // 1 and v 0. The links text needs a leading blank, as it is appended directly.
    return material + "\n0 0 0 0 0 0 1 0 0" + links + "\n0 1 0 0 0 0 1 1 0" + links + "\n0 0 1 0 0 0 1 0 1" + links + "\n";
}

TEST(ConverterSmd, MeshesFollowTheMaterialStem) {
    ASSERT_TRUE(Load(NODES + "triangles\n" + Triangle("a.bmp") + Triangle("a.tga") + Triangle("skin.tga") +
                     Triangle("a.tga") + "end\n"));
    // Only neighbouring triangles with the same stem share a mesh. The last a.tga comes after
    // skin.tga, so it opens a second mesh named a rather than joining the first.
    ASSERT_EQ(emeshes.length, 3);
    EXPECT_STREQ(emeshes[0].name, "a");
    EXPECT_STREQ(emeshes[0].material, "a.bmp");   // a.tga keeps the mesh of a.bmp
    EXPECT_EQ(emeshes[0].firsttri, 0);
    EXPECT_STREQ(emeshes[1].name, "skin");
    EXPECT_STREQ(emeshes[1].material, "skin.tga");
    EXPECT_EQ(emeshes[1].firsttri, 2);
    EXPECT_STREQ(emeshes[2].name, "a");
    EXPECT_EQ(etriangles.length, 4);
    // Three positions for each of the four triangles: corners with equal values are not merged at
    // import.
    EXPECT_EQ(epositions.length, 12);
    // Vertex values: position, normal and the texture coordinate with v turned over.
    EXPECT_TRUE(epositions[1] == Vec4(1, 0, 0, 1));
    EXPECT_TRUE(enormals[1] == Vec3(0, 0, 1));
    EXPECT_TRUE(etexcoords[1] == Vec4(1, 1, 0, 0));
    EXPECT_TRUE(etexcoords[2] == Vec4(0, 0, 0, 0));
    EXPECT_EQ(emeshes[0].meshprops.contents, 0x2000000);
}

// SMD triangles run counter-clockwise seen from the front; ours run the other way, as OBJ's do
// once read: the third vertex of the file comes first.
TEST(ConverterSmd, TrianglesAreTurnedRound) {
    ASSERT_TRUE(Load(NODES + "triangles\n" + Triangle("m.tga") + "end\n"));
    ASSERT_EQ(etriangles.length, 1);
    const Vec4 file[3] = {Vec4(0, 0, 0, 1), Vec4(1, 0, 0, 1), Vec4(0, 1, 0, 1)};
    // The vertices are stored in file order and only the indexes are reversed, so vert[0] leads to
    // the third vertex of the file and vert[2] to the first.
    for (int k = 0; k < 3; k++) EXPECT_TRUE(epositions[(int)etriangles[0].vert[k]] == file[2 - k]) << k;
}

TEST(ConverterSmd, LinksAndTheParentsShare) {
    // What the links leave below 1 goes to the vertex's own bone, here 0: two links of 0.3 leave
    // it 0.4, which then sorts first as the heaviest. Links that reach 1 leave nothing, and 1 plus
    // 1 is scaled to 0.5 each. A count of 3 with one link present uses that link alone, and on
    // equal weights the link stays ahead of the own bone.
    const struct {
        const char *what, *links;
        int numweights;
        int bones[2];
        double weights[2];
    } cases[] = {
        {"no links", "", 1, {0, 0}, {1, 0}},
        {"links of 0.6 without the parent", " 2 1 0.3 2 0.3", 3, {0, 1}, {0.4, 0.3}},
        {"a link to the parent", " 2 0 0.25 1 0.75", 2, {1, 0}, {0.75, 0.25}},
        {"links over 1", " 2 1 1 2 1", 2, {1, 2}, {0.5, 0.5}},
        {"fewer links than counted", " 3 1 0.5", 2, {1, 0}, {0.5, 0.5}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Load(NODES + "triangles\n" + Triangle("m.tga", c.links) + "end\n"));
        ASSERT_EQ(eblends.length, 3);
        // The same links stand on all three vertices, so looking at the first blend is enough.
        const blendcombo &b = eblends[0];
        EXPECT_EQ(b.numweights, c.numweights);
        for (int k = 0; k < 2; k++) {
            EXPECT_EQ(b.bones[k], c.bones[k]) << k;
            // Shares such as 1 minus 0.6 are not exact in binary, hence a tolerance instead of
            // equality.
            EXPECT_NEAR(b.weights[k], c.weights[k], 1e-12) << k;
        }
    }
}

TEST(ConverterSmd, AShortVertexLineEndsTheTriangles) {
    // The partial triangle goes; the lines after it are read as top-level lines again.
    ASSERT_TRUE(Load(NODES + "triangles\n" + Triangle("m.tga") + "m.tga\n0 0 0 0 0 0 1 0 0\n0 1 0\n" +
                     "skeleton\ntime 0\n0 3 0 0 0 0 0\nend\n"));
    EXPECT_EQ(etriangles.length, 1);
    // The unfinished triangle had one complete vertex; it is taken back too, or there would be
    // four positions here.
    EXPECT_EQ(epositions.length, 3);
    ASSERT_EQ(eposes.length, 2);
    EXPECT_EQ(eposes[0].pos.x, 3);
}

TEST(ConverterSmd, AMeshFileKeepsItsPosesAsTheBasePose) {
    ASSERT_TRUE(Load(NODES + "skeleton\ntime 0\n0 1 0 0 0 0 0\ntime 1\n0 2 0 0 0 0 0\nend\ntriangles\n" +
                     Triangle("m.tga") + "end\n"));
    EXPECT_EQ(eframes.length, 0);
    // Two frames of two joints. The poses stay, but a file with triangles gets neither frames nor
    // an animation of its own.
    EXPECT_EQ(eposes.length, 4);
    EXPECT_EQ(eanims.length, 0);
}

TEST(ConverterSmd, AnAnimationFileIsNamedAfterTheFile) {
    filespec spec;
    spec.fps = -3;
    ASSERT_TRUE(Load(NODES + "skeleton\ntime 0\n0 1 0 0 0 0 0\nend\n", spec, "walk.fast.smd"));
    ASSERT_EQ(eanims.length, 1);
    // Only the last extension is cut off, so a dot inside the file name survives.
    EXPECT_STREQ(eanims[0].name, "walk.fast");
    EXPECT_EQ(eanims[0].fps, -3);   // the setting unchanged, even when not above 0
    EXPECT_EQ(eanims[0].startframe, 0);
    // The default endframe of -1 comes out as INT_MAX, which leaves the end open.
    EXPECT_EQ(eanims[0].endframe, INT_MAX);
}

TEST(ConverterSmd, ThroughThePipelineTheSettingsShapeTheAnimation) {
    ketltest::TempDir dir;
    dir.write("mesh.smd", NODES + "skeleton\ntime 0\n0 0 0 0 0 0 0\n1 1 0 0 0 0 0\nend\ntriangles\n" +
                              Triangle("m.tga", " 1 1 1") + "end\n");
    // Times 1 to 3 have no joint lines, so they copy frame 0 and the file yields four frames for
    // endframe to cut.
    dir.write("run.smd", NODES + "skeleton\ntime 0\n0 0 0 0 0 0 0\n1 1 0 0 0 0 0\ntime 1\ntime 2\ntime 3\nend\n");
    resetmodel();
    quiet = true;
    // The mesh file goes in first and brings the joints and the mesh. The animation file names the
    // same two joints, so the joint count checked below stays at 2.
    ASSERT_EQ(Import(dir.file("mesh.smd")), "");
    filespec spec;
    spec.name = "sprint";
    // The end frame is inclusive, so 1 keeps two of the four frames.
    spec.endframe = 1;
    spec.flags = 1;
    ASSERT_EQ(Import(dir.file("run.smd"), spec), "");
    ASSERT_EQ(anims.length, 1);
    EXPECT_STREQ(StringAt(anims[0].name), "sprint");
    EXPECT_EQ(anims[0].num_frames, 2u);   // frames 0 to 1
    EXPECT_EQ(anims[0].flags, 1u);
    // No rate was set, so this is the filespec default of 24.
    EXPECT_EQ(anims[0].framerate, 24.0f);
    ASSERT_EQ(joints.length, 2);
    EXPECT_EQ(joints[1].parent, 0);
    EXPECT_EQ(meshes.length, 1);
    // The link gives bone 1 the full weight, so it takes the first slot although each vertex line
    // names bone 0.
    EXPECT_EQ(mblends[0].bones[0], 1);
}

TEST(ConverterSmd, RefusedInput) {
    // The first version line already decides; the valid one that follows inside NODES does not
    // rescue the file.
    EXPECT_FALSE(Load("version 2\n" + NODES));
    EXPECT_FALSE(Load(NODES + "skeleton\ntime 100000000\nend\n"));
    // Many time lines, each making more frames: the file cannot hold what they ask for.
    std::string many = NODES + "skeleton\n";
    // Each line asks for 100000 frames more than the one before, 20 million in the end, so the
    // limit has to hold for the total and not only for a single step.
    for (int i = 1; i <= 200; i++) many += "time " + std::to_string(i * 100000) + "\n";
    EXPECT_FALSE(Load(many + "end\n"));
    resetmodel();
    EXPECT_FALSE(loadsmd("/nonexistent/x.smd", filespec()));
    // Out-of-range numbers are skipped, not refused.
    EXPECT_TRUE(Load("version 1\n" + NODES.substr(10) + "skeleton\ntime -4\n0 1 2 3 4 5 6\nend\n"));
    // Time -4 opens no frame, so the joint line after it has nowhere to go and is dropped, just
    // like one that stands before the first time line.
    EXPECT_EQ(eposes.length, 0);
}

// Files cut short, without a version line, or with numbers that are not finite are no SMD files
// to convert.
TEST(ConverterSmd, BrokenFilesAreRefused) {
    const std::string tri = Triangle("m.tga");
    // Each block must be closed by its own end line before the file stops, so a cut counts as an
    // error even after complete triangles. The NaN case replaces the bone id and x of the first
    // vertex line, turning "0 0" into "0 nan". 1e999 exceeds the range of a double and so is not
    // finite once read.
    const struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"no version line", NODES.substr(10) + "triangles\n" + tri + "end\n"},
        {"an empty file", ""},
        {"cut inside the nodes", "version 1\nnodes\n0 \"root\" -1\n"},
        {"cut inside the skeleton", NODES + "skeleton\ntime 0\n0 1 0 0 0 0 0\n"},
        {"cut inside the triangles", NODES + "triangles\n" + tri},
        {"cut after a material line", NODES + "triangles\n" + tri + "m.tga\n"},
        {"cut inside a vertex line", NODES + "triangles\n" + tri + "m.tga\n0 0 0 0 0 0 1 0 0\n0 1 0"},
        {"cut inside a vertex animation", NODES + "vertexanimation\ntime 0\n"},
        {"a position of NaN", NODES + "triangles\n" + std::string(tri).replace(tri.find("\n0 0 0") + 1, 3, "0 nan") +
                                  "end\n"},
        {"a link weight at infinity", NODES + "triangles\n" + Triangle("m.tga", " 1 1 inf") + "end\n"},
        {"a pose too large for a double", NODES + "skeleton\ntime 0\n0 1e999 0 0 0 0 0\nend\n"},
        {"an angle of NaN", NODES + "skeleton\ntime 0\n0 1 0 0 0 -nan 0\nend\n"},
    };
    for (const auto &c : cases) EXPECT_FALSE(Load(c.text)) << c.what;
}

}  // namespace
