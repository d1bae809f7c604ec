// IQE in, IQM out: the built converter run in a temporary folder on small
// models of our own, every written file checked by the test reader and, when
// it is installed, by assimp; bad input must end with the converter's
// message and leave no output file behind.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "assimpdump.h"
#include "iqmreader.h"
#include "meshwrighttest.h"
#include "testutil.h"

namespace {

using ketltest::Listing;
using ketltest::RunResult;
using meshwrighttest::Meshwright;
using meshwrighttest::ReadIqm;

// What assimp's "info" command reports about a file.
struct AssimpInfo {
    // Stays false when the command exits with a non-zero status; only output is filled in then.
    bool ran = false;
    // The -1 marks a line that was not found in the output, so it can't pass for a real count, not
    // even for a count of zero.
    int meshes = -1, vertices = -1, faces = -1;
    // Kept in the order assimp lists the meshes, which lets ExpectAssimpAgrees pair them with the
    // reader's meshes by index.
    std::vector<std::pair<int, int>> permesh;   // vertices and faces of each mesh
    // Standard output followed by standard error, attached to failed checks so that the log shows
    // what assimp said.
    std::string output;
};

// Runs "assimp info" (a raw import: no post-processing joins meshes) under a memory limit and a time limit.
AssimpInfo Assimp(const std::string &path) {
    AssimpInfo info;
    RunResult r = assimptest::Run({"info", path, "-r"});
    // Filled before the status is looked at, so a failed import still carries its log.
    info.output = r.out + r.err;
    if (r.status != 0) return info;
    info.ran = true;
    std::istringstream in(r.out);
    std::string line;
    bool inmeshes = false;
    while (std::getline(in, line)) {
        // Two kinds of line begin with "Meshes:". The total has a number after it and is taken
        // here; the heading of the mesh table has "(name)" there, so %d fails and the line falls
        // through to the heading check below.
        if (sscanf(line.c_str(), "Meshes: %d", &info.meshes) == 1) continue;
        if (sscanf(line.c_str(), "Vertices: %d", &info.vertices) == 1) continue;
        if (sscanf(line.c_str(), "Faces: %d", &info.faces) == 1) continue;
        if (line.compare(0, 8, "Meshes: ") == 0 && line.find("(name)") != std::string::npos) {
            inmeshes = true;
            continue;
        }
        if (inmeshes) {
            // A table row is a mesh name followed by its numbers in brackets, so the scan starts
            // at the bracket and the name may hold anything before it, digits and spaces included.
            size_t open = line.find('[');
            int v, b, f;
            // The middle number is read only to reach the third one and is then dropped. The first
            // line that doesn't have this shape ends the table, so bracketed text further down is
            // not taken for meshes.
            if (open == std::string::npos || sscanf(line.c_str() + open, "[%d / %d / %d", &v, &b, &f) != 3) {
                inmeshes = false;
                continue;
            }
            info.permesh.push_back({v, f});
        }
    }
    return info;
}

// assimp, when installed, reads the file with the same meshes, vertices and triangles.
void ExpectAssimpAgrees(const ketltest::TempDir &dir, const std::string &name, const iqmtest::File &f) {
    // Without assimp this check passes silently; AssimpIsAvailableForTheChecks is the test that
    // reports the tool's absence.
    if (!assimptest::Available()) return;
    AssimpInfo info = Assimp(dir.file(name));
    // A failed ASSERT leaves only this helper, not the calling test, which carries on with its own
    // checks.
    ASSERT_TRUE(info.ran) << info.output;
    EXPECT_EQ(info.meshes, (int)f.meshes.size()) << info.output;
    EXPECT_EQ(info.vertices, (int)f.h.num_vertexes) << info.output;
    EXPECT_EQ(info.faces, (int)f.h.num_triangles) << info.output;
    // Must be an ASSERT: the loop below indexes permesh with the reader's mesh numbers.
    ASSERT_EQ(info.permesh.size(), f.meshes.size()) << info.output;
    for (size_t m = 0; m < f.meshes.size(); m++) {
        EXPECT_EQ(info.permesh[m].first, (int)f.meshes[m].num_vertexes) << "mesh " << m;
        EXPECT_EQ(info.permesh[m].second, (int)f.meshes[m].num_triangles) << "mesh " << m;
    }
}

// Has texture coordinates but no normals and no joints: the first test relies on this to see
// normals and tangents generated and blend arrays left out. The text ends in a newline, so tests
// can append further lines to it.
const char *const TRIANGLE =
    "# Inter-Quake Export\n"
    "mesh tri\n"
    "material stone\n"
    "vp 0 0 0\nvp 1 0 0\nvp 0 1 0\n"
    "vt 0 0\nvt 1 0\nvt 0 1\n"
    "fm 0 1 2\n";

// A quad of two triangles on two joints, and one looping animation of three frames.
const char *const SKINNED_QUAD =
    "# Inter-Quake Export\n"
    "joint root\n"
    "pq 0 0 0 0 0 0 1\n"
    "joint tip 0\n"
    "pq 0 0 1 0 0 0 1\n"
    "mesh quad\n"
    "material skin\n"
    "vp -1 0 0\nvp 1 0 0\nvp 1 0 2\nvp -1 0 2\n"
    "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
    "vn 0 -1 0\nvn 0 -1 0\nvn 0 -1 0\nvn 0 -1 0\n"
    "vb 0 1\nvb 0 1\nvb 1 1\nvb 1 0.5 0 0.5\n"
    "fm 0 1 2\nfm 0 2 3\n"
    "animation wave\n"
    "framerate 5\n"
    "loop\n"
    "frame\npq 0 0 0 0 0 0 1\npq 0 0 1 0 0 0 1\n"
    "frame\npq 0 0 0 0 0 0 1\npq 0 0 1 0.2588 0 0 0.9659\n"
    "frame\npq 0 0 0.5 0 0 0 1\npq 0 0 1 0 0 0 1\n";

TEST(MeshwrightIqe, ATriangleBecomesAnIqmFile) {
    ketltest::TempDir dir;
    dir.write("tri.iqe", TRIANGLE);
    RunResult r = Meshwright(dir, {"out.iqm", "tri.iqe"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The whole report is compared, not searched, so any added or reworded line shows up here. The
    // bone list is printed even when it is empty.
    EXPECT_EQ(r.out,
              "    cmesh 0:\tname=\"tri\",\tmat=\"stone\",\ttri=1, vert=3, skins=0\n"
              "bone list:\n"
              "\n"
              "exported: out.iqm\n");
    iqmtest::File f = ReadIqm(dir, "out.iqm");
    ASSERT_EQ(f.meshes.size(), 1u);
    EXPECT_EQ(f.meshes[0].name, "tri");
    EXPECT_EQ(f.meshes[0].material, "stone");
    EXPECT_EQ(f.h.num_vertexes, 3u);
    EXPECT_EQ(f.h.num_triangles, 1u);
    EXPECT_EQ(f.h.num_joints, 0u);
    ASSERT_NE(f.array(iqmtest::NORMAL), nullptr);     // generated
    ASSERT_NE(f.array(iqmtest::TANGENT), nullptr);    // generated from the texture coordinates
    EXPECT_EQ(f.array(iqmtest::BLENDINDEXES), nullptr);
    EXPECT_NE(f.extension("ZARN_MESH"), nullptr);
    ExpectAssimpAgrees(dir, "out.iqm", f);
    // The complete folder listing is compared, so a temporary file left beside the output would
    // fail the test too.
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"out.iqm", "tri.iqe"}));
}

TEST(MeshwrightIqe, ASkinnedQuadKeepsItsBonesWeightsAndAnimation) {
    ketltest::TempDir dir;
    dir.write("quad.iqe", SKINNED_QUAD);
    // With --fps 0 the rate of 5 written in the model is kept, which the report and the framerate
    // check below both expect.
    RunResult r = Meshwright(dir, {"--fps", "0", "out.iqm", "quad.iqe"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("    anim 0:\tname=\"wave\",\tframes=3, fps=5, looped\n"), std::string::npos) << r.out;
    // The report counts bones from 1 and writes NONE for a root, while the file counts joints from
    // 0: the tip's parent is 1 here and 0 in f.joints below.
    EXPECT_NE(r.out.find(" bone 1:\tname=\"root\"\tparent=NONE, group=0 (0.000000 0.000000 0.000000)\n"
                         "  bone 2:\tname=\"tip\"\tparent=1, group=0 (0.000000 0.000000 1.000000)\n"),
              std::string::npos)
        << r.out;
    iqmtest::File f = ReadIqm(dir, "out.iqm");
    ASSERT_EQ(f.joints.size(), 2u);
    EXPECT_EQ(f.joints[0].name, "root");
    EXPECT_EQ(f.joints[1].parent, 0);
    EXPECT_EQ(f.joints[1].translate[2], 1.0f);
    EXPECT_EQ(f.joints[1].rotate[3], -1.0f);   // a positive w is turned round
    ASSERT_EQ(f.anims.size(), 1u);
    EXPECT_EQ(f.anims[0].name, "wave");
    EXPECT_EQ(f.anims[0].num_frames, 3u);
    EXPECT_EQ(f.anims[0].framerate, 5.0f);
    EXPECT_EQ(f.anims[0].flags, 1u);
    ASSERT_EQ(f.frames.size(), 3u);
    // The frames decode back to the poses of the file.
    const float rootz[3] = {0, 0, 0.5f}, tipx[3] = {0, -0.2588f, 0}, tipw[3] = {-1, -0.9659f, -1};
    // Each pose has ten channels: 0 to 2 translation, 3 to 6 rotation, 7 to 9 scale. Rotations
    // come back with every sign flipped, because q and -q are the same rotation and w is kept
    // negative: the source's 0.2588 and 0.9659 are read as -0.2588 and -0.9659. IQM stores
    // changing channels in 16-bit steps, hence the looser tolerance for those.
    for (int fr = 0; fr < 3; fr++) {
        EXPECT_NEAR(f.frames[fr][0][2], rootz[fr], 1e-4) << fr;
        EXPECT_NEAR(f.frames[fr][1][2], 1, 1e-6) << fr;
        EXPECT_NEAR(f.frames[fr][1][3], tipx[fr], 1e-4) << fr;
        EXPECT_NEAR(f.frames[fr][1][6], tipw[fr], 1e-4) << fr;
        EXPECT_NEAR(f.frames[fr][1][7], 1, 1e-6) << fr;
    }
    ASSERT_EQ(f.bounds.size(), 3u);
    // In the first frame the bones are in their base pose, so the top is that of the source quad,
    // z = 2.
    EXPECT_NEAR(f.bounds[0].bbmax[2], 2, 1e-5);
    EXPECT_NEAR(f.bounds[2].bbmin[2], 0.5, 1e-5);   // the whole quad rises by half a unit
    const iqmtest::VertexArray *bi = f.array(iqmtest::BLENDINDEXES), *bw = f.array(iqmtest::BLENDWEIGHTS);
    ASSERT_NE(bi, nullptr);
    ASSERT_NE(bw, nullptr);
    EXPECT_EQ(bi->format, (uint32_t)iqmtest::UBYTE);
    ASSERT_EQ(f.h.num_vertexes, 4u);
    // Half of 255 is 127.5, which no byte can hold; one weight becomes 127 and the other 128 so
    // that they still add up to 255. All four vertices are searched because the converter may
    // reorder them.
    bool split = false;
    for (uint32_t v = 0; v < 4; v++)
        if (bw->at(v, 0) == 127 && bw->at(v, 1) == 128) split = true;   // the half-and-half vertex
    EXPECT_TRUE(split);
    ExpectAssimpAgrees(dir, "out.iqm", f);
}

TEST(MeshwrightIqe, AnAnimationFileAddsAnAnimationToTheMesh) {
    ketltest::TempDir dir;
    dir.write("quad.iqe", SKINNED_QUAD);
    dir.write("jump.iqe",
              "# Inter-Quake Export\n"
              "joint root\njoint tip 0\n"
              "animation jump\nframerate 10\n"
              "frame\npq 0 0 0\npq 0 0 1\n"
              "frame\npq 0 0 1\n"   // tip missing: it takes the identity
              "frame\npq 0 0 2\npq 0 0 1\n");
    // The options between the two inputs belong to jump.iqe. The name in that file gives way to
    // "leap", and the animation loops although the file has no loop line. The report is expected
    // to show 24, not the file's framerate of 10.
    RunResult r = Meshwright(dir, {"out.iqm", "quad.iqe", "--name", "leap", "--loop", "jump.iqe"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("    anim 1:\tname=\"leap\",\tframes=3, fps=24, looped\n"), std::string::npos) << r.out;
    iqmtest::File f = ReadIqm(dir, "out.iqm");
    ASSERT_EQ(f.anims.size(), 2u);
    // The three frames of wave come first, so the second input's frames are 3, 4 and 5. Frame 4 is
    // the one whose tip has no pose line, and frame 5 has the root at z = 2.
    EXPECT_EQ(f.anims[1].first_frame, 3u);
    ASSERT_EQ(f.frames.size(), 6u);
    EXPECT_NEAR(f.frames[5][0][2], 2, 1e-4);
    EXPECT_NEAR(f.frames[4][1][2], 0, 1e-4);   // the identity
    // The second file's joints carry the same names, so they are matched to the existing two and
    // not appended.
    EXPECT_EQ(f.joints.size(), 2u);
}

TEST(MeshwrightIqe, MeshesThatRenderAlikeShareOneOutputMesh) {
    ketltest::TempDir dir;
    dir.write("multi.iqe",
              "# Inter-Quake Export\n"
              "mesh a\nmaterial m1\nvp 0 0 0\nvp 1 0 0\nvp 0 1 0\nfm 0 1 2\n"
              "mesh b\nmaterial m2\nvp 0 0 1\nvp 1 0 1\nvp 1 1 1\nvp 0 1 1\nfm 0 1 2\nfm 0 2 3\n"
              "mesh a\nmaterial m1\nvp 5 0 0\nvp 6 0 0\nvp 5 1 0\nfm 0 1 2\n"
              "mesh c\nmaterial m1\nvp 0 0 9\nvp 1 0 9\nvp 0 1 9\nfm 0 1 2\n");
    RunResult r = Meshwright(dir, {"-q", "out.iqm", "multi.iqe"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    iqmtest::File f = ReadIqm(dir, "out.iqm");
    // Four source meshes give three: the two named "a" with material m1 are joined into 3 + 3 = 6
    // vertices and two triangles. Mesh c has the same material but another name and stays apart.
    // No triangle is lost: 2 + 2 + 1 = 5.
    ASSERT_EQ(f.meshes.size(), 3u);
    EXPECT_EQ(f.meshes[0].name, "a");
    EXPECT_EQ(f.meshes[0].num_triangles, 2u);
    EXPECT_EQ(f.meshes[0].num_vertexes, 6u);
    EXPECT_EQ(f.meshes[1].material, "m2");
    EXPECT_EQ(f.meshes[1].num_triangles, 2u);
    EXPECT_EQ(f.meshes[2].name, "c");
    EXPECT_EQ(f.h.num_triangles, 5u);
    ExpectAssimpAgrees(dir, "out.iqm", f);
}

// A unit cube of twelve triangles without normals, under the given smoothing line.
std::string Cube(const std::string &smoothing) {
    // An empty smoothing argument just leaves a blank line, which the converter skips.
    std::string s = "# Inter-Quake Export\n" + smoothing + "\nmesh cube\nmaterial box\n";
    // The bits of i are the coordinates: bit 0 is x, bit 1 is y and bit 2 is z, so vertex 5 is at
    // (1, 0, 1).
    for (int i = 0; i < 8; i++)
        s += "vp " + std::to_string(i & 1) + " " + std::to_string(i >> 1 & 1) + " " + std::to_string(i >> 2 & 1) + "\n";
    // Six faces of four corners each; the converter splits every one into two triangles, which
    // makes the twelve.
    const char *faces =
        "fm 0 2 3 1\nfm 4 5 7 6\nfm 0 1 5 4\nfm 2 6 7 3\nfm 0 4 6 2\nfm 1 3 7 5\n";
    return s + faces;
}

TEST(MeshwrightIqe, SmoothingDecidesHowManyVerticesACubeNeeds) {
    // A cube needs 8 vertices when the faces share their corners, and 8 * 3 = 24 when each of the
    // three faces at a corner keeps its own normal. Neighbouring faces have normals with a dot
    // product of 0, below both cos 45 = 0.707 and |cos 180| = 1, so both of those angles split the
    // corners.
    const struct {
        const char *smoothing;
        uint32_t vertices;
    } cases[] = {
        {"", 8},                  // one group welding at any angle
        {"smoothangle 45", 24},   // right angles are too sharp
        {"smoothangle 180", 24},  // the threshold is the absolute cosine: 180 degrees welds only flat faces
    };
    for (const auto &c : cases) {
        ketltest::TempDir dir;
        dir.write("cube.iqe", Cube(c.smoothing));
        RunResult r = Meshwright(dir, {"-q", "out.iqm", "cube.iqe"});
        EXPECT_EQ(r.status, 0) << r.err;
        iqmtest::File f = ReadIqm(dir, "out.iqm");
        EXPECT_EQ(f.h.num_vertexes, c.vertices) << c.smoothing;
        EXPECT_EQ(f.h.num_triangles, 12u);
        const iqmtest::VertexArray *n = f.array(iqmtest::NORMAL);
        ASSERT_NE(n, nullptr);
        // Guards the normalising step: three perpendicular unit normals merely added up at a
        // shared corner would be 1.73 long.
        for (uint32_t v = 0; v < f.h.num_vertexes; v++) {
            double len = sqrt(n->at(v, 0) * n->at(v, 0) + n->at(v, 1) * n->at(v, 1) + n->at(v, 2) * n->at(v, 2));
            EXPECT_NEAR(len, 1, 1e-5) << c.smoothing << " vertex " << v;
        }
        ExpectAssimpAgrees(dir, "out.iqm", f);
    }
}

TEST(MeshwrightIqe, CustomArraysAndColoursAreWritten) {
    ketltest::TempDir dir;
    dir.write("custom.iqe",
              "# Inter-Quake Export\n"
              "vertexarray custom3 ubyte 2 wind\n"
              "vertexarray color float 3\n"
              "mesh m\nmaterial m\n"
              "vp 0 0 0\nvp 1 0 0\nvp 0 1 0\n"
              "v3 0.5 1\nv3 0 0.2\nv3 1 1\n"
              "vc 1 0 0 1\nvc 0 1 0 1\nvc 0 0 1 1\n"
              "fm 0 1 2\n");
    RunResult r = Meshwright(dir, {"-q", "out.iqm", "custom.iqe"});
    EXPECT_EQ(r.status, 0) << r.err;
    iqmtest::File f = ReadIqm(dir, "out.iqm");
    const iqmtest::VertexArray *wind = f.custom("wind");
    ASSERT_NE(wind, nullptr);
    EXPECT_EQ(wind->format, (uint32_t)iqmtest::UBYTE);
    EXPECT_EQ(wind->size, 2u);
    const iqmtest::VertexArray *pos = f.array(iqmtest::POSITION), *col = f.array(iqmtest::COLOR);
    ASSERT_NE(col, nullptr);
    EXPECT_EQ(col->format, (uint32_t)iqmtest::FLOAT);
    // The source lines give four components, but the vertexarray line asks for three, so the
    // fourth is not stored.
    EXPECT_EQ(col->size, 3u);
    for (uint32_t v = 0; v < 3; v++) {
        // Each vertex keeps its own values, wherever the cache order put it.
        int i = pos->at(v, 0) == 1 ? 1 : pos->at(v, 1) == 1 ? 2 : 0;
        // Ubyte values are the source numbers times 255, rounded: 0.5 gives 127.5 and so 128, and
        // 0.2 gives 51.
        const double winds[3][2] = {{128, 255}, {0, 51}, {255, 255}};
        EXPECT_EQ(wind->at(v, 0), winds[i][0]) << v;
        EXPECT_EQ(wind->at(v, 1), winds[i][1]) << v;
        // Source vertex i has its 1 in colour component i (red, green, blue), so one lookup tells
        // whether the colour travelled with its vertex.
        EXPECT_EQ(col->at(v, i), 1) << v;
    }
    ExpectAssimpAgrees(dir, "out.iqm", f);
}

TEST(MeshwrightIqe, TheCommentBlockGoesIntoTheFile) {
    ketltest::TempDir dir;
    // The face line after "comment" is there on purpose: everything from the next line to the end
    // of the file is comment text, even where it looks like a command.
    dir.write("c.iqe", std::string(TRIANGLE) + "comment\nmade for the tests\nfm 0 1 2\n");
    RunResult r = Meshwright(dir, {"-q", "out.iqm", "c.iqe"});
    EXPECT_EQ(r.status, 0) << r.err;
    iqmtest::File f = ReadIqm(dir, "out.iqm");
    // The 28 characters are the 19 of the first line and the 9 of the second, newlines included.
    EXPECT_EQ(f.comment.substr(0, 28), std::string("made for the tests\nfm 0 1 2\n"));
    EXPECT_EQ(f.comment[28], '\0');
    EXPECT_EQ(f.h.num_triangles, 1u);   // the line after the comment was not read as a face
}

TEST(MeshwrightIqe, CommandFilesAddHitboxesEventsAndWarnings) {
    ketltest::TempDir dir;
    dir.write("quad.iqe", SKINNED_QUAD);
    dir.write("model.cmd",
              "output model.iqm\n"
              "bone nothere rename x\n"
              "hitbox 2 TIP -0.5 -0.5 -0.5 0.5 0.5 0.5\n"
              "modelflags rocket\n"
              "import quad.iqe fps 10 event 1 7 \"ping\"\n");
    // The output name comes from the command file, so the command file is the only argument.
    RunResult r = Meshwright(dir, {"model.cmd"});
    EXPECT_EQ(r.status, 0) << r.err;
    // An override for an unknown bone is only a warning: it goes to standard output and the run
    // still ends with status 0.
    EXPECT_NE(r.out.find("warning: bone \"nothere\" overriden, but not present\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("        pose 1: 7 \"ping\"\n"), std::string::npos) << r.out;
    iqmtest::File f = ReadIqm(dir, "model.iqm");
    EXPECT_EQ(f.h.flags, 1u);
    // The hitbox is appended after the quad as a mesh of its own, a box of 8 corners and 12
    // triangles. The command file says TIP while the joint is named tip, so the lookup has to
    // ignore case.
    ASSERT_EQ(f.meshes.size(), 2u);
    EXPECT_EQ(f.meshes[1].name, "hitbox2");
    EXPECT_EQ(f.meshes[1].material, "textures/common/hitmesh");
    EXPECT_EQ(f.meshes[1].num_vertexes, 8u);
    EXPECT_EQ(f.meshes[1].num_triangles, 12u);
    std::vector<iqmtest::ZarnMesh> props;
    std::string error;
    ASSERT_TRUE(iqmtest::DecodeZarnMesh(f, props, error)) << error;
    // Index 1 is the hitbox mesh; its body number is the 2 given on the hitbox line.
    EXPECT_EQ(props[1].surfaceflags, 0x80);
    EXPECT_EQ(props[1].body, 2);
    std::vector<iqmtest::ZarnEvent> events;
    ASSERT_TRUE(iqmtest::DecodeZarnEvents(f, events, error)) << error;
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, 7);
    EXPECT_EQ(events[0].text, "ping");
    // The event sits on pose 1 and the import line sets 10 frames a second, so it fires at 1 / 10
    // = 0.1 seconds.
    EXPECT_FLOAT_EQ(events[0].timestamp, 0.1f);
    // The hitbox vertices are weighted to the tip, which sits one unit up.
    const iqmtest::VertexArray *pos = f.array(iqmtest::POSITION), *bi = f.array(iqmtest::BLENDINDEXES);
    for (uint32_t v = f.meshes[1].first_vertex; v < f.meshes[1].first_vertex + 8; v++) {
        EXPECT_EQ(bi->at(v, 0), 1) << v;
        // The box reaches from -0.5 to 0.5 around a bone at z = 1, so each corner is at z = 0.5 or
        // z = 1.5.
        EXPECT_NEAR(fabs(pos->at(v, 2) - 1), 0.5, 1e-6) << v;
    }
    ExpectAssimpAgrees(dir, "model.iqm", f);
}

// A renamed bone is the same bone under its new name: it keeps its parent link, its children and
// its animation, and a second input of the same rig (a mesh, an animation file) finds it again.
TEST(MeshwrightIqe, RenamedBonesKeepTheirAnimationAndChildren) {
    struct Case {
        const char *overrides;
        // The names expected in the output: the new one for a renamed bone, the source's own for
        // the other.
        const char *root, *tip;
    };
    const Case cases[] = {
        {"bone tip rename cloth\n", "root", "cloth"},
        {"bone root rename hips\n", "hips", "tip"},
        {"bone root rename hips\nbone tip rename cloth\n", "hips", "cloth"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.overrides);
        ketltest::TempDir dir;
        dir.write("quad.iqe", SKINNED_QUAD);
        dir.write("nod.iqe",
                  "# Inter-Quake Export\n"
                  "joint root\njoint tip 0\n"
                  "animation nod\nframerate 10\n"
                  "frame\npq 0 0 3\npq 0 0 1 0.5 0 0 0.8660\n"
                  "frame\npq 0 0 4\npq 0 0 1\n");
        // The quad is imported twice and then the animation file. All inputs use the old names, so
        // from the second import on they must be matched to bones that may already carry new ones.
        dir.write("model.cmd", std::string("output model.iqm\n") + c.overrides +
                                   "import quad.iqe\nimport quad.iqe\nimport nod.iqe\n");
        RunResult r = Meshwright(dir, {"model.cmd"});
        ASSERT_EQ(r.status, 0) << r.err;
        // Words from the converter's bone warnings; any of them would mean an input's bone was not
        // recognised as the renamed one. The spelling "overriden" is the converter's and has to
        // stay as it is.
        for (const char *word : {"surplus", "defaulted", "mismatch", "overriden"})
            EXPECT_EQ(r.out.find(word), std::string::npos) << word << "\n" << r.out;
        iqmtest::File f = ReadIqm(dir, "model.iqm");
        ASSERT_EQ(f.joints.size(), 2u);
        EXPECT_EQ(f.joints[0].name, c.root);
        EXPECT_EQ(f.joints[1].name, c.tip);
        EXPECT_EQ(f.joints[0].parent, -1);
        EXPECT_EQ(f.joints[1].parent, 0);
        // Wave from each import of the quad, then nod: 3 + 3 + 2 = 8 frames.
        ASSERT_EQ(f.anims.size(), 3u);
        ASSERT_EQ(f.frames.size(), 8u);
        // Both inputs' wave frames, then the animation file's: every channel of both bones is there.
        const float rootz[8] = {0, 0, 0.5f, 0, 0, 0.5f, 3, 4}, tipx[8] = {0, -0.2588f, 0, 0, -0.2588f, 0, -0.5f, 0};
        for (int fr = 0; fr < 8; fr++) {
            EXPECT_NEAR(f.frames[fr][0][2], rootz[fr], 1e-4) << fr;
            EXPECT_NEAR(f.frames[fr][1][2], 1, 1e-4) << fr;
            EXPECT_NEAR(f.frames[fr][1][3], tipx[fr], 1e-4) << fr;
        }
    }
}

TEST(MeshwrightIqe, WithoutExtensionsNoMeshPropertiesAreWritten) {
    ketltest::TempDir dir;
    dir.write("tri.iqe", TRIANGLE);
    RunResult r = Meshwright(dir, {"-n", "-q", "out.iqm", "tri.iqe"});
    EXPECT_EQ(r.status, 0) << r.err;
    iqmtest::File f = ReadIqm(dir, "out.iqm");
    // The same triangle converted without -n does carry a ZARN_MESH extension, as the first test
    // checks.
    EXPECT_EQ(f.h.num_extensions, 0u);
}

TEST(MeshwrightIqe, StaticOutputDropsTheSkeleton) {
    ketltest::TempDir dir;
    dir.write("quad.iqe", SKINNED_QUAD);
    RunResult r = Meshwright(dir, {"--static", "out.iqm", "quad.iqe"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("static bones\n"), std::string::npos);
    iqmtest::File f = ReadIqm(dir, "out.iqm");
    EXPECT_EQ(f.h.num_joints, 0u);
    EXPECT_EQ(f.h.num_anims, 0u);
    // The blend arrays have to go along with the joints, since their indices would otherwise name
    // joints the file doesn't have.
    EXPECT_EQ(f.array(iqmtest::BLENDINDEXES), nullptr);
}

TEST(MeshwrightIqe, TheBundledExampleModelConverts) {
    ketltest::TempDir dir;
    // The source is read from the project's own folder, while the output name is relative and
    // lands in the temporary one.
    std::string model = std::string(MESHWRIGHT_SOURCE_DIR) + "/examples/model/banner.iqe";
    RunResult r = Meshwright(dir, {"banner.iqm", model});
    EXPECT_EQ(r.status, 0) << r.err;
    iqmtest::File f = ReadIqm(dir, "banner.iqm");
    EXPECT_EQ(f.meshes.size(), 2u);
    EXPECT_EQ(f.joints.size(), 2u);
    EXPECT_EQ(f.anims.size(), 1u);
    EXPECT_GT(f.h.num_comment, 0u);
    ExpectAssimpAgrees(dir, "banner.iqm", f);
}

TEST(MeshwrightIqe, AnOutputThatCannotBeWrittenStopsTheRun) {
    ketltest::TempDir dir;
    dir.write("tri.iqe", TRIANGLE);
    // The folder "missing" is never created and the model itself is valid, so the run can only
    // fail when it writes.
    RunResult r = Meshwright(dir, {"-q", "missing/out.iqm", "tri.iqe"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "failed writing: missing/out.iqm\n");
}

// ---------------------------------------------------------------------------
// Bad input
// ---------------------------------------------------------------------------

struct BadInput {
    const char *what;
    // A std::string and not a C string, because the binary junk holds a zero byte; that case
    // passes its length of 9 so the text isn't cut off there.
    std::string text;
    std::string err;   // empty: the run succeeds
};

TEST(MeshwrightIqe, BadInputEndsWithAClearMessageAndNoOutput) {
    const std::string h = "# Inter-Quake Export\n";
    const std::string quad = SKINNED_QUAD;
    const std::string failed = "failed reading: in.iqe\n";
    // Malformed text alone is no error: "vp x y z" appears in a failing case and in an accepted
    // one. What fails is a value that isn't finite, such as 1e999 overflowing to infinity, while
    // 1e9 passes. A forward parent link has its own message, but a loop is a failed read with or
    // without frames. The first truncated case ends in "fm 0 2", a face with two corners; the
    // second stops after two of the four weight lines.
    const BadInput cases[] = {
        {"no header", "mesh m\nvp 0 0 0\n", failed},
        {"empty file", "", failed},
        {"binary junk", std::string("\x7f" "ELF\0\x01\x02\xff\xfe", 9), failed},
        {"face naming vertices never read", h + "vp 0 0 0\nvp 1 0 0\nfm 0 1 2\n", failed},
        {"huge face index", h + "vp 0 0 0\nvp 1 0 0\nvp 0 1 0\nfa 0 1 2147483648\n", failed},
        {"parent that is no joint", h + "joint a\njoint b 9\n" + "vp 0 0 0\nvp 1 0 0\nvp 0 1 0\nfm 0 1 2\n", failed},
        {"parent after the joint, with frames",
         h + "joint a 1\njoint b\npq 0 0 0\npq 0 0 1\nvp 0 0 0\nvp 1 0 0\nvp 0 1 0\nvb 0 1\nvb 0 1\nvb 1 1\nfm 0 1 2\n"
             "animation x\nframe\npq 0 0 0\npq 0 0 1\n",
         "Error: bone a has inconsistent parents\n\n"},
        {"joints forming a loop, with frames",
         h + "joint a 1\njoint b 0\npq 0 0 0\npq 0 0 1\nvp 0 0 0\nvp 1 0 0\nvp 0 1 0\nfm 0 1 2\n"
             "animation x\nframe\npq 0 0 0\npq 0 0 1\n",
         failed},
        {"joints forming a loop, no frames", h + "joint a 1\njoint b 0\nvp 0 0 0\nvp 1 0 0\nvp 0 1 0\nfm 0 1 2\n",
         failed},
        {"numbers that are not finite", h + "vp x y z\nvp 1e999 -nan 0x10\nvp 1 1 1\nfm 0 1 2\n", failed},
        {"a pose of NaN", h + "joint a\npq 0 0 0 0 0 0 1\nanimation x\nframe\npq nan 0 0 0 0 0 1\n", failed},
        {"a frame rate at infinity", h + "joint a\npq 0 0 0 0 0 0 1\nanimation x\nframerate inf\nframe\npq 0 0 0\n",
         failed},
        // Input the converter reads as it stands.
        {"truncated inside a face", quad.substr(0, quad.find("fm 0 2 3") + 6), ""},
        {"truncated inside the weights", quad.substr(0, quad.find("vb 1 1\n")), ""},
        {"normals for some vertices only", h + "vp 0 0 0\nvp 1 0 0\nvp 0 1 0\nvn 0 0 1\nfm 0 1 2\n", ""},
        {"junk lines", h + "\x01\x02 junk\n#comment\n\n   \nzz 1 2\nvp 1 2 x\nfm\nfs\nvb\n", ""},
        {"malformed numbers", h + "vp x y z\nvp 1e9 -0 0x10\nvp 1 1 1\nfm 0 1 2\n", ""},
        {"a frame with fewer poses than joints", quad + "frame\npq 0 0 0\n", ""},
        {"weights on missing joints", h + "joint a\nvp 0 0 0\nvp 1 0 0\nvp 0 1 0\nvb 5 1\nvb 0 1\nvb 200 1\nfm 0 1 2\n", ""},
        {"weights without any joint", h + "vp 0 0 0\nvp 1 0 0\nvp 0 1 0\nvb 0 1\nvb 3 1\nvb 0 1\nfm 0 1 2\n", ""},
        {"an animation without frames", h + "joint a\nanimation x\nanimation y\n", ""},
    };
    for (const BadInput &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh folder, so an output left by one can't hide in the listing of the
        // next.
        ketltest::TempDir dir;
        dir.write("in.iqe", c.text);
        RunResult r = Meshwright(dir, {"-q", "out.iqm", "in.iqe"});
        if (!c.err.empty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, c.err);
            // Only the input may remain: a failed run must not leave an empty or half-written
            // output.
            EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"in.iqe"});
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        iqmtest::File f = ReadIqm(dir, "out.iqm");
        // Some accepted inputs, the junk lines for one, contain no faces. Those files are checked
        // by the test reader alone.
        if (f.h.num_triangles) ExpectAssimpAgrees(dir, "out.iqm", f);
    }
}

TEST(MeshwrightIqe, AMissingInputIsAFailedRead) {
    ketltest::TempDir dir;
    RunResult r = Meshwright(dir, {"out.iqm", "nothere.iqe"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "failed reading: nothere.iqe\n");
    // Not even an empty output file may appear when the input can't be opened.
    EXPECT_TRUE(Listing(dir.path()).empty());
}

TEST(MeshwrightIqe, AssimpIsAvailableForTheChecks) {
    // Shows up as a skipped test, so a run in which the assimp comparisons did nothing can be told
    // from one in which they passed.
    if (!assimptest::Available()) GTEST_SKIP() << "assimp is not installed (scripts/deps.sh installs assimp-utils)";
    ketltest::TempDir dir;
    dir.write("tri.iqe", TRIANGLE);
    ASSERT_EQ(Meshwright(dir, {"-q", "out.iqm", "tri.iqe"}).status, 0);
    AssimpInfo info = Assimp(dir.file("out.iqm"));
    ASSERT_TRUE(info.ran) << info.output;
    // Compared with fixed numbers and not with the test reader's, which checks the parsing in
    // Assimp() on its own: if a count were not recognised it would still be -1 here.
    EXPECT_EQ(info.meshes, 1);
    EXPECT_EQ(info.vertices, 3);
    EXPECT_EQ(info.faces, 1);
}

}  // namespace
