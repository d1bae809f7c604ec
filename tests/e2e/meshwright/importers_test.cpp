// SMD, MD5 and OBJ in, IQM out: the built converter run on the model
// fixtures (real files from assimp's test data and small ones of our own),
// every written file checked by the test reader and compared with what
// Debian's assimp reads from the same source (triangles, joint names and
// parents, frame counts, OBJ positions by value); assimp must read our IQM
// too. Bad input ends with "failed reading" and no file, or converts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "assimpdump.h"
#include "iqmreader.h"
#include "mdlreader.h"
#include "meshwrighttest.h"
#include "testutil.h"

namespace {

using ketltest::Listing;
using ketltest::Repeat;
using ketltest::RunResult;
using meshwrighttest::Meshwright;
using meshwrighttest::ReadIqm;

const std::string FIXTURES = std::string(MESHWRIGHT_SOURCE_DIR) + "/tests/fixtures/models";

// A scratch copy of one fixture folder (OBJ names its MTL files relative to the working folder).
void CopyFixtures(const ketltest::TempDir &dir, const std::string &folder) {
    ketltest::RunResult r = ketltest::Run({"/bin/cp", "-r", FIXTURES + "/" + folder + "/.", dir.path()}, "");
    ASSERT_EQ(r.status, 0) << r.err;
}

// The parent's name of an output joint, "" for a root.
std::string ParentName(const iqmtest::File &f, size_t j) {
    int p = f.joints[j].parent;
    return p >= 0 && (size_t)p < f.joints.size() ? f.joints[p].name : "";
}

// What assimp reads from the source matches our file: triangles, joints and their parents, and for
// an animation its frame count; assimp reads our file with the same meshes and triangles.
// Triangles with two equal corners are not written (degenerate): the source's count is ours plus those.
void ExpectAssimpAgrees(const ketltest::TempDir &dir, const std::string &source, const iqmtest::File &f,
                        bool meshes, int frames, int degenerate) {
    if (!assimptest::Available()) return;
    assimptest::Scene in = assimptest::Dump(dir.file(source), dir.file("source.assxml"));
    ASSERT_TRUE(in.read) << in.log;
    if (meshes) {
        EXPECT_EQ(in.totaltriangles(), (int)f.h.num_triangles + degenerate) << in.log;
    }
    for (size_t j = 0; j < f.joints.size(); j++) {
        SCOPED_TRACE(f.joints[j].name);
        ASSERT_GE(in.node(f.joints[j].name), 0);
        std::string parent = ParentName(f, j);
        if (!parent.empty()) EXPECT_EQ(in.parentof(f.joints[j].name), parent);
        else {
            std::string theirs = in.parentof(f.joints[j].name);
            for (const iqmtest::Joint &other : f.joints) EXPECT_NE(theirs, other.name);
        }
    }
    if (frames >= 0) {
        ASSERT_FALSE(in.anims.empty());
        int keys = 0;
        for (const assimptest::Channel &c : in.anims[0].channels) keys = std::max({keys, c.positionkeys, c.rotationkeys});
        EXPECT_EQ(keys, frames);
    }
    assimptest::Scene out = assimptest::Dump(dir.file("out.iqm"), dir.file("out.assxml"));
    ASSERT_TRUE(out.read) << out.log;
    EXPECT_EQ(out.meshes.size(), f.meshes.size());
    EXPECT_EQ(out.totaltriangles(), (int)f.h.num_triangles);
}

struct Fixture {
    const char *folder;
    std::vector<std::string> inputs;   // the first is the source compared with assimp
    size_t meshes, triangles, joints;
    int frames;                        // frames of the first animation, -1 for none
    int degenerate;                    // triangles of the source with two equal corners
};

TEST(MeshwrightImporters, FixturesConvertAndAgreeWithAssimp) {
    const Fixture cases[] = {
        {"smd", {"triangle.smd"}, 1, 1, 1, -1, 0},
        {"smd", {"holy_grailref.smd"}, 1, 896, 1, -1, 0},
        {"smd", {"arm.smd"}, 2, 5, 2, -1, 0},
        {"smd", {"arm_wave.smd", "--forcejoints"}, 0, 0, 2, 4, 0},
        {"md5", {"SimpleCube.md5mesh"}, 1, 12, 3, -1, 0},
        {"md5", {"SimpleCube.md5anim", "--forcejoints"}, 0, 0, 3, 3, 0},
        {"obj", {"box.obj"}, 1, 12, 0, -1, 0},
        {"obj", {"box_without_lineending.obj"}, 1, 12, 0, -1, 0},
        {"obj", {"cube_usemtl.obj"}, 2, 12, 0, -1, 0},
        {"obj", {"cube_with_vertexcolors.obj"}, 1, 12, 0, -1, 0},
        {"obj", {"concave_polygon.obj"}, 1, 0, 0, -1, 0},
        {"obj", {"multiple_spaces.obj"}, 1, 1, 0, -1, 0},
        {"obj", {"number_formats.obj"}, 1, 1, 0, -1, 0},
        {"obj", {"space_in_material_name.obj"}, 1, 0, 0, -1, 0},
        {"obj", {"spider.obj"}, 19, 1340, 0, -1, 28},
        {"obj", {"mtl_different_folder.obj"}, 1, 12, 0, -1, 0},
    };
    for (const Fixture &c : cases) {
        SCOPED_TRACE(c.inputs[0]);
        ketltest::TempDir dir;
        CopyFixtures(dir, c.folder);
        std::vector<std::string> args = {"-q"};
        for (size_t i = 1; i < c.inputs.size(); i++) args.push_back(c.inputs[i]);
        args.push_back("out.iqm");
        args.push_back(c.inputs[0]);
        RunResult r = Meshwright(dir.path(), args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        iqmtest::File f = ReadIqm(dir.file("out.iqm"));
        if (c.meshes) {
            EXPECT_EQ(f.meshes.size(), c.meshes);
            if (c.triangles) {
                EXPECT_EQ(f.h.num_triangles, c.triangles);
            }
        }
        EXPECT_EQ(f.joints.size(), c.joints);
        if (c.frames >= 0) {
            ASSERT_EQ(f.anims.size(), 1u);
            EXPECT_EQ(f.anims[0].num_frames, (uint32_t)c.frames);
        }
        ExpectAssimpAgrees(dir, c.inputs[0], f, f.h.num_triangles > 0, c.frames, c.degenerate);
    }
}

// Positions of an output array, as (x, y, z).
std::vector<std::array<double, 3>> Positions(const iqmtest::File &f) {
    std::vector<std::array<double, 3>> out;
    const iqmtest::VertexArray *pos = f.array(iqmtest::POSITION);
    if (!pos) return out;
    for (uint32_t v = 0; v < f.h.num_vertexes; v++) out.push_back({pos->at(v, 0), pos->at(v, 1), pos->at(v, 2)});
    return out;
}

TEST(MeshwrightImporters, ObjPositionsComeOutInTheZUpFrame) {
    // An OBJ point (x, y, z) is (z, x, y) in our file: every vertex we wrote is one assimp read, turned.
    for (const char *name : {"box.obj", "cube_usemtl.obj", "spider.obj", "number_formats.obj", "testmixed.obj"}) {
        SCOPED_TRACE(name);
        ketltest::TempDir dir;
        CopyFixtures(dir, "obj");
        RunResult r = Meshwright(dir.path(), {"-q", "out.iqm", name});
        ASSERT_EQ(r.status, 0) << r.err;
        iqmtest::File f = ReadIqm(dir.file("out.iqm"));
        std::vector<std::array<double, 3>> ours = Positions(f);
        ASSERT_FALSE(ours.empty());
        if (!assimptest::Available()) continue;
        assimptest::Scene in = assimptest::Dump(dir.file(name), dir.file("in.assxml"));
        ASSERT_TRUE(in.read) << in.log;
        for (const auto &p : ours) {
            bool found = false;
            for (const assimptest::Mesh &m : in.meshes)
                for (const auto &q : m.positions)
                    if (fabs(q[0] - p[1]) < 1e-4 && fabs(q[1] - p[2]) < 1e-4 && fabs(q[2] - p[0]) < 1e-4) found = true;
            EXPECT_TRUE(found) << p[0] << " " << p[1] << " " << p[2];
        }
    }
}

// SMD triangles run counter-clockwise seen from the front, as assimp reads them: the files we
// write from them, read by assimp, face the same way as the source, in IQM and in MDL.
TEST(MeshwrightImporters, SmdTrianglesFaceTheWayAssimpReadsThem) {
    if (!assimptest::Available()) GTEST_SKIP() << "assimp is not installed";
    for (const char *name : {"triangle.smd", "holy_grailref.smd", "arm.smd"}) {
        for (const char *output : {"out.iqm", "out.mdl"}) {
            SCOPED_TRACE(std::string(name) + " to " + output);
            ketltest::TempDir dir;
            CopyFixtures(dir, "smd");
            RunResult r = Meshwright(dir.path(), {"-q", output, name});
            ASSERT_EQ(r.status, 0) << r.err;
            assimptest::Scene in = assimptest::Dump(dir.file(name), dir.file("in.assxml"));
            assimptest::Scene out = assimptest::Dump(dir.file(output), dir.file("out.assxml"));
            ASSERT_TRUE(in.read && out.read) << in.log << out.log;
            // Every face of these sources looks the way its normals point; so must ours (MDL
            // holds the first of our meshes only).
            int front = 0, back = 0, ourfront = 0, ourback = 0, ourfaces = 0;
            for (const assimptest::Mesh &m : in.meshes) front += m.facesfront(), back += m.facesback();
            for (const assimptest::Mesh &m : out.meshes)
                ourfront += m.facesfront(), ourback += m.facesback(), ourfaces += (int)m.faceindices.size();
            ASSERT_EQ(back, 0);
            ASSERT_GT(front, 0);
            EXPECT_EQ(ourback, 0);
            EXPECT_EQ(ourfront, ourfaces);
            if (std::string(output) == "out.iqm") {
                EXPECT_EQ(ourfront, front);
            }
        }
    }
}

TEST(MeshwrightImporters, ObjMaterialsComeFromTheirLibrary) {
    ketltest::TempDir dir;
    CopyFixtures(dir, "obj");
    RunResult r = Meshwright(dir.path(), {"-q", "out.iqm", "spider.obj"});
    ASSERT_EQ(r.status, 0) << r.err;
    iqmtest::File f = ReadIqm(dir.file("out.iqm"));
    std::vector<std::string> materials;
    for (const iqmtest::Mesh &m : f.meshes) materials.push_back(m.material);
    // The diffuse textures, as the library writes them.
    for (const char *tex : {".\\SpiderTex.jpg", ".\\wal67ar_small.jpg", ".\\drkwood2.jpg", ".\\engineflare1.jpg"})
        EXPECT_NE(std::find(materials.begin(), materials.end(), tex), materials.end()) << tex;
    // Vertex colours are the diffuse colour of the material in use.
    const iqmtest::VertexArray *col = f.array(iqmtest::COLOR);
    ASSERT_NE(col, nullptr);
    EXPECT_EQ(col->format, (uint32_t)iqmtest::UBYTE);
}

// A library and a texture the model names are looked for in the working folder first, then
// beside the file that names them.
TEST(MeshwrightImporters, LibrariesAndTexturesAreFoundBesideTheirModel) {
    const std::string obj = "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\n"
                            "usemtl skin\nf 1/1/1 2/2/1 3/3/1\n";
    // A 4 x 1 TGA of white (palette index 254).
    std::string tga(18, '\0');
    tga[2] = 2, tga[12] = 4, tga[14] = 1, tga[16] = 24;
    tga += std::string(12, (char)255);
    {
        ketltest::TempDir dir;
        dir.write("sub/m.obj", obj);
        dir.write("sub/m.mtl", "newmtl skin\nmap_Kd tex/skin.tga\n");
        dir.write("sub/tex/skin.tga", tga);
        RunResult r = Meshwright(dir.path(), {"-q", "out.iqm", "sub/m.obj"});
        ASSERT_EQ(r.status, 0) << r.err;
        iqmtest::File f = ReadIqm(dir.file("out.iqm"));
        ASSERT_EQ(f.meshes.size(), 1u);
        EXPECT_EQ(f.meshes[0].material, "tex/skin.tga");   // the name as the library gives it
        // The MDL skin is the texture beside the library, not the default.
        r = Meshwright(dir.path(), {"out.mdl", "sub/m.obj"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Palettizing \"tex/skin.tga\" (4*1)\n"), std::string::npos) << r.out;
        mdltest::File m;
        std::string error;
        ASSERT_TRUE(mdltest::ReadPath(dir.file("out.mdl"), m, error)) << error;
        EXPECT_EQ(m.h.skinwidth, 4);
        EXPECT_EQ(m.skin[1], 254);
    }
    {
        // The working folder comes first.
        ketltest::TempDir dir;
        dir.write("sub/m.obj", obj);
        dir.write("sub/m.mtl", "newmtl skin\nmap_Kd beside.tga\n");
        dir.write("m.mtl", "newmtl skin\nmap_Kd here.tga\n");
        RunResult r = Meshwright(dir.path(), {"-q", "out.iqm", "sub/m.obj"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadIqm(dir.file("out.iqm")).meshes[0].material, "here.tga");
    }
    {
        // Any model's skin: an SMD in a folder of its own, its texture beside it.
        ketltest::TempDir dir;
        dir.write("models/tri.smd", "version 1\nnodes\n0 \"root\" -1\nend\nskeleton\ntime 0\n0 0 0 0 0 0 0\nend\n"
                                    "triangles\nskin.tga\n0 0 0 0 0 0 1 0 0\n0 1 0 0 0 0 1 1 0\n0 0 1 0 0 0 1 0 1\nend\n");
        dir.write("models/skin.tga", tga);
        RunResult r = Meshwright(dir.path(), {"out.mdl", "models/tri.smd"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Palettizing \"skin.tga\" (4*1)\n"), std::string::npos) << r.out;
        // Without one there, the default skin as before.
        ASSERT_EQ(unlink(dir.file("models/skin.tga").c_str()), 0);
        r = Meshwright(dir.path(), {"out.mdl", "models/tri.smd"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("could not open file skin.tga\n"), std::string::npos) << r.out;
    }
}

TEST(MeshwrightImporters, AnMd5PairConvertsAsMeshAndAnimation) {
    ketltest::TempDir dir;
    CopyFixtures(dir, "md5");
    RunResult r = Meshwright(dir.path(), {"--fps", "0", "out.iqm", "SimpleCube.md5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("    anim 0:\tname=\"SimpleCube\",\tframes=3, fps=12, clamped\n"), std::string::npos) << r.out;
    iqmtest::File f = ReadIqm(dir.file("out.iqm"));
    ASSERT_EQ(f.joints.size(), 3u);
    ASSERT_EQ(f.frames.size(), 3u);
    // joint1 animates its rotation only (flags 56): its translation stays that of the base frame.
    for (int fr = 0; fr < 3; fr++) EXPECT_NEAR(f.frames[fr][2][2], 31.9803333282, 1e-4) << fr;
    EXPECT_NEAR(f.frames[2][2][3], 0, 1e-6);
    EXPECT_NEAR(f.frames[2][2][6], -1, 1e-6);
    ASSERT_EQ(f.bounds.size(), 3u);
}

// A joint that names itself as its parent is a root before the bind pose is made relative: in
// the IQM file it stands where the file puts it, and its mesh with it.
TEST(MeshwrightImporters, AnMd5JointThatIsItsOwnParentStaysInPlace) {
    ketltest::TempDir dir;
    dir.write("self.md5mesh",
              "MD5Version 10\nnumJoints 2\nnumMeshes 1\njoints {\n\"root\" -1 ( 0 0 0 ) ( 0 0 0 )\n"
              "\"tip\" 1 ( 0 0 5 ) ( 0 0 0 )\n}\nmesh {\nnumverts 3\nvert 0 ( 0 0 ) 0 1\nvert 1 ( 1 0 ) 1 1\n"
              "vert 2 ( 0 1 ) 2 1\nnumtris 1\ntri 0 0 1 2\nnumweights 3\nweight 0 1 1 ( 0 0 0 )\n"
              "weight 1 1 1 ( 1 0 0 )\nweight 2 1 1 ( 0 1 0 )\n}\n");
    RunResult r = Meshwright(dir.path(), {"out.iqm", "self.md5mesh"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("warning: bone tip is its own parent, taken as a root\n"), std::string::npos) << r.out;
    iqmtest::File f = ReadIqm(dir.file("out.iqm"));
    ASSERT_EQ(f.joints.size(), 2u);
    EXPECT_EQ(f.joints[1].name, "tip");
    EXPECT_EQ(f.joints[1].parent, -1);
    EXPECT_FLOAT_EQ(f.joints[1].translate[2], 5.0f);
    // The triangle hangs on the tip, five units up.
    const iqmtest::VertexArray *pos = f.array(iqmtest::POSITION);
    ASSERT_NE(pos, nullptr);
    for (uint32_t v = 0; v < f.h.num_vertexes; v++) EXPECT_FLOAT_EQ(pos->at(v, 2), 5.0f) << v;
}

TEST(MeshwrightImporters, AnSmdAnimationAddsItsFramesToTheMesh) {
    ketltest::TempDir dir;
    CopyFixtures(dir, "smd");
    RunResult r = Meshwright(dir.path(), {"out.iqm", "arm.smd", "--name", "wave", "--loop", "arm_wave.smd"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("    anim 0:\tname=\"wave\",\tframes=4, fps=24, looped\n"), std::string::npos) << r.out;
    iqmtest::File f = ReadIqm(dir.file("out.iqm"));
    ASSERT_EQ(f.joints.size(), 2u);
    EXPECT_EQ(f.joints[1].name, "forearm");
    EXPECT_EQ(f.joints[1].parent, 0);
    ASSERT_EQ(f.frames.size(), 4u);
    // The forearm turns about z by 0.6 radians in frame 2 (rotations are kept with w at or below 0).
    EXPECT_NEAR(f.frames[2][1][5], -sin(0.3), 1e-4);
    EXPECT_NEAR(f.frames[2][1][6], -cos(0.3), 1e-4);
    // Vertices at the elbow are shared half and half.
    const iqmtest::VertexArray *bw = f.array(iqmtest::BLENDWEIGHTS);
    ASSERT_NE(bw, nullptr);
    bool elbow = false;
    for (uint32_t v = 0; v < f.h.num_vertexes; v++) elbow = elbow || (bw->at(v, 0) == 127 && bw->at(v, 1) == 128);
    EXPECT_TRUE(elbow);
}

TEST(MeshwrightImporters, CommandFilesImportWithTheirProperties) {
    ketltest::TempDir dir;
    CopyFixtures(dir, "smd");
    dir.write("arm.cmd",
              "output arm.iqm\n"
              "import arm.smd materialprefix skins/\n"
              "import arm_wave.smd name wave fps 10 loop start 1 end 2\n"
              "bone forearm rename lower\n");
    RunResult r = Meshwright(dir.path(), {"arm.cmd"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("    anim 0:\tname=\"wave\",\tframes=2, fps=10, looped\n"), std::string::npos) << r.out;
    iqmtest::File f = ReadIqm(dir.file("arm.iqm"));
    ASSERT_EQ(f.meshes.size(), 2u);
    EXPECT_EQ(f.meshes[0].material, "skins/arm.tga");
    ASSERT_EQ(f.joints.size(), 2u);
    EXPECT_EQ(f.joints[1].name, "lower");
    ASSERT_EQ(f.anims.size(), 1u);
    EXPECT_EQ(f.anims[0].num_frames, 2u);
}

// ---------------------------------------------------------------------------
// Bad input
// ---------------------------------------------------------------------------

struct BadInput {
    const char *what;
    const char *name;
    std::string text;
    bool fails;   // "failed reading"; otherwise the file converts
};

TEST(MeshwrightImporters, BadInputFailsCleanlyOrConverts) {
    const std::string smdhead = "version 1\nnodes\n0 \"root\" -1\nend\nskeleton\ntime 0\n0 0 0 0 0 0 0\nend\n";
    const std::string md5head = "MD5Version 10\nnumJoints 1\nnumMeshes 1\njoints {\n\"origin\" -1 ( 0 0 0 ) ( 0 0 0 )\n}\n";
    const std::string md5anim =
        "MD5Version 10\nnumFrames 2\nnumJoints 1\nframeRate 24\nnumAnimatedComponents 1\n"
        "hierarchy {\n\"origin\" -1 1 0\n}\nbaseframe {\n( 0 0 0 ) ( 0 0 0 )\n}\n";
    const BadInput cases[] = {
        {"SMD of another version", "in.smd", "version 2\n", true},
        {"SMD skeleton far past its data", "in.smd", smdhead + "skeleton\ntime 2000000000\nend\n", true},
        {"SMD cut inside a triangle", "in.smd", smdhead + "triangles\nm.tga\n0 0 0 0 0 0 1 0 0\n0 1 0", true},
        {"SMD cut after a material line", "in.smd", smdhead + "triangles\nm.tga\n", true},
        {"SMD cut before the end of its triangles", "in.smd",
         smdhead + "triangles\nm.tga\n0 0 0 0 0 0 1 0 0\n0 1 0 0 0 0 1 1 0\n0 0 1 0 0 0 1 0 1\n", true},
        {"SMD cut inside its nodes", "in.smd", "version 1\nnodes\n0 \"root\" -1\n", true},
        {"SMD cut inside its skeleton", "in.smd", smdhead + "skeleton\ntime 1\n0 0 0", true},
        {"SMD cut inside a vertex animation", "in.smd", smdhead + "vertexanimation\ntime 0\n", true},
        {"SMD without a version line", "in.smd", smdhead.substr(10), true},
        {"SMD of NaN", "in.smd",
         smdhead + "triangles\nm.tga\n0 nan 0 0 0 0 1 0 0\n0 1 0 0 0 0 1 1 0\n0 0 1 0 0 0 1 0 1\nend\n", true},
        {"SMD weight of NaN", "in.smd",
         smdhead + "triangles\nm.tga\n0 0 0 0 0 0 1 0 0 1 0 nan\n0 1 0 0 0 0 1 1 0\n0 0 1 0 0 0 1 0 1\nend\n", true},
        {"SMD texture coordinate too large for a double", "in.smd",
         smdhead + "triangles\nm.tga\n0 0 0 0 0 0 1 0 0\n0 1 0 0 0 0 1 1e999 0\n0 0 1 0 0 0 1 0 1\nend\n", true},
        {"SMD skeleton at infinity", "in.smd", smdhead + "skeleton\ntime 1\n0 inf 0 0 0 0 0\nend\n", true},
        {"empty SMD", "in.smd", "", true},
        {"random bytes as SMD", "in.smd", std::string("\x7f" "ELF\0\x01\x02\xff\xfe\n\x13", 11), true},
        {"SMD with junk lines and links", "in.smd",
         smdhead + "\x01\x02\xff\ntriangles\nm.tga\n0 0 0 0 0 0 1 0 0 1 0 1\n0 1 0 0 0 0 1 1e308 0\n"
                   "0 0 1 0 0 0 1 0 1 99 5 1\nend\n",
         false},
        {"SMD whose last triangle is junk", "in.smd",
         smdhead + "triangles\nm.tga\n0 0 0 0 0 0 1 0 0\n0 1 0 0 0 0 1 1 0\n0 0 1 0 0 0 1 0 1\n\x01\x02\xff\nend\n", true},
        {"SMD node numbers out of range", "in.smd", "version 1\nnodes\n-1 \"a\" -1\n999 \"b\" 0\n0 \"\" -1\nend\n", false},
        {"SMD nodes whose parents form a cycle", "in.smd", "version 1\nnodes\n0 \"a\" 1\n1 \"b\" 0\nend\n", true},
        {"MD5 mesh of another version", "in.md5mesh", "MD5Version 11\n", true},
        {"MD5 mesh without joints", "in.md5mesh", "MD5Version 10\nnumJoints 0\n", true},
        {"MD5 mesh declaring more than it holds", "in.md5mesh", md5head + "mesh {\nnumverts 2000000000\n}\n", true},
        {"MD5 triangle on a vertex outside its block", "in.md5mesh",
         md5head + "mesh {\nnumverts 1\nvert 0 ( 0 0 ) 0 1\nnumtris 1\ntri 0 0 0 7\nnumweights 1\n"
                   "weight 0 0 1 ( 0 0 0 )\n}\n",
         true},
        {"MD5 vertex on weights outside its block", "in.md5mesh",
         md5head + "mesh {\nnumverts 3\nvert 0 ( 0 0 ) 0 1\nvert 1 ( 0 0 ) 0 1\nvert 2 ( 0 0 ) 0 9\nnumtris 1\n"
                   "tri 0 0 1 2\nnumweights 1\nweight 0 0 1 ( 0 0 0 )\n}\n",
         true},
        {"MD5 weight on a joint that does not exist", "in.md5mesh",
         md5head + "mesh {\nnumverts 1\nvert 0 ( 0 0 ) 0 1\nnumweights 1\nweight 0 5 1 ( 0 0 0 )\n}\n", true},
        {"MD5 mesh cut before its weights", "in.md5mesh", md5head + "mesh {\nnumverts 3\nvert 0 ( 0 0 ) 0 1\nnumtri", true},
        {"MD5 mesh cut inside its weights", "in.md5mesh",
         md5head + "mesh {\nnumverts 3\nvert 0 ( 0 0 ) 0 1\nvert 1 ( 0 0 ) 0 1\nvert 2 ( 0 0 ) 0 1\nnumtris 1\n"
                   "tri 0 0 1 2\nnumweights 2\nweight 0 0 1 ( 0 0 ",
         true},
        {"MD5 mesh declaring 3 weights and giving 1", "in.md5mesh",
         md5head + "mesh {\nnumverts 3\nvert 0 ( 0 0 ) 0 1\nvert 1 ( 0 0 ) 1 1\nvert 2 ( 0 0 ) 2 1\nnumtris 1\n"
                   "tri 0 0 1 2\nnumweights 3\nweight 0 0 1 ( 0 0 0 )\n}\n",
         true},
        {"MD5 mesh cut before its mesh", "in.md5mesh", md5head, true},
        {"MD5 mesh cut inside its joints", "in.md5mesh", md5head.substr(0, md5head.size() - 2), true},
        {"MD5 mesh without a version line", "in.md5mesh",
         md5head.substr(14) + "mesh {\nnumverts 1\nvert 0 ( 0 0 ) 0 1\nnumweights 1\nweight 0 0 1 ( 0 0 0 )\n}\n", true},
        {"MD5 mesh with NaN", "in.md5mesh",
         md5head + "mesh {\nnumverts 3\nvert 0 ( nan 0 ) 0 1\nvert 1 ( 1 0 ) 0 1\nvert 2 ( 0 1 ) 0 1\nnumtris 1\n"
                   "tri 0 0 1 2\nnumweights 1\nweight 0 0 1 ( 0 0 0 )\n}\n",
         true},
        {"MD5 mesh with a number too large for a double", "in.md5mesh",
         md5head + "mesh {\nnumverts 1\nvert 0 ( 0 0 ) 0 1\nnumweights 1\nweight 0 0 1 ( 1e999 0 0 )\n}\n", true},
        {"empty MD5 mesh", "in.md5mesh", "", true},
        {"random bytes as MD5 mesh", "in.md5mesh", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), true},
        {"MD5 anim without hierarchy entries", "in.md5anim", "MD5Version 10\nhierarchy {\n}\n", true},
        {"MD5 anim with a short base frame", "in.md5anim",
         "MD5Version 10\nnumFrames 2\nnumJoints 1\nhierarchy {\n\"origin\" -1 1 0\n}\nbaseframe {\n}\n", true},
        {"MD5 anim frame far past the others", "in.md5anim",
         "MD5Version 10\nnumFrames 2000000000\nnumJoints 1\nnumAnimatedComponents 0\n"
         "hierarchy {\n\"origin\" -1 0 0\n}\nbaseframe {\n( 0 0 0 ) ( 0 0 0 )\n}\nframe 1999999999 {\n}\n",
         true},
        {"MD5 anim frames out of range and short", "in.md5anim",
         md5anim + "frame 5 {\n1\n}\nframe -1 {\n}\nframe 1 {\n}\nframe 0 {\n1 2 3 4 5\n", true},
        {"MD5 anim with frames out of range", "in.md5anim",
         md5anim + "frame 5 {\n1\n}\nframe -1 {\n}\nframe 1 {\n2\n}\nframe 0 {\n1 2 3 4 5\n}\n", false},
        {"MD5 anim with fewer frames than declared", "in.md5anim", md5anim + "frame 0 {\n1\n}\n", true},
        {"MD5 anim cut inside a frame", "in.md5anim", md5anim + "frame 0 {\n1\n}\nframe 1 {\n", true},
        {"MD5 anim frame short of its components", "in.md5anim", md5anim + "frame 0 {\n1\n}\nframe 1 {\n}\n", true},
        {"MD5 anim without a version line", "in.md5anim",
         md5anim.substr(14) + "frame 0 {\n1\n}\nframe 1 {\n2\n}\n", true},
        {"MD5 anim of NaN", "in.md5anim", md5anim + "frame 0 {\nnan\n}\nframe 1 {\n2\n}\n", true},
        {"empty MD5 anim", "in.md5anim", "", true},
        {"OBJ faces on missing and huge indexes", "in.obj",
         "v 1 2 3\nv 4 5 6\nf 1 2 9\nf 1/99/99 -7 2 99999999999\nf 0 1 2\nf 1\n", true},
        {"OBJ corner on position 0", "in.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0/1 1 2\n", true},
        {"OBJ corner past the positions", "in.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n", true},
        {"OBJ position of NaN", "in.obj", "v nan 5 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", true},
        {"OBJ position at infinity", "in.obj", "v inf 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", true},
        {"OBJ number too large for a double", "in.obj", "v 1e999 2 3\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", true},
        {"empty OBJ", "in.obj", "", true},
        {"random bytes as OBJ", "in.obj", std::string("\x7f" "ELF\0\x01\x02\xff\xfe\n\x13", 11), true},
        {"OBJ with junk lines", "in.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt x y\nvn\nf 1/1/1 2/1/1 3//1\n\x01\x02\n", false},
        {"OBJ naming a missing library", "in.obj", "mtllib nothere.mtl\nusemtl m\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
         false},
        {"OBJ face of many corners", "in.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf" + Repeat(" 1 2 3", 2000) + "\n", false},
    };
    for (const BadInput &c : cases) {
        SCOPED_TRACE(c.what);
        ketltest::TempDir dir;
        dir.write(c.name, c.text);
        RunResult r = Meshwright(dir.path(), {"-q", "out.iqm", c.name});
        if (c.fails) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, std::string("failed reading: ") + c.name + "\n");
            EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{c.name});
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        ReadIqm(dir.file("out.iqm"));
    }
}

TEST(MeshwrightImporters, Md5FilesOfAssimpsRegressionSet) {
    // A weight on joint 999 cannot be placed; the others number an entry out of range, so their
    // blocks give fewer entries than they declare.
    const struct {
        const char *name;
        bool fails;
    } cases[] = {{"InvalidBoneIndex.md5mesh", true},
                 {"OverflowingTriangleIndex.md5mesh", true},
                 {"OverflowingVertexIndex.md5mesh", true},
                 {"OverflowingWeightIndex.md5mesh", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ketltest::TempDir dir;
        CopyFixtures(dir, "md5/invalid");
        RunResult r = Meshwright(dir.path(), {"-q", "out.iqm", c.name});
        EXPECT_EQ(r.status, c.fails ? 1 : 0) << r.err;
        EXPECT_EQ(ketltest::FileExists(dir.file("out.iqm")), !c.fails);
    }
}

}  // namespace
