// The MD5 importers: joints and their absolute poses made relative, mesh
// blocks (names, shaders, entries numbered within their block), vertices
// built from weights, animation frames of animated components, and refused
// input.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

#include "convertertest.h"
#include "testutil.h"

namespace {

// Two joints: a root at the origin and a child one unit up the z axis, turned a quarter about z.
const std::string JOINTS =
    "MD5Version 10\nnumJoints 2\nnumMeshes 1\n"
    "joints {\n"
    "\t\"root\"\t-1 ( 0 0 0 ) ( 0 0 0 )\t\t// \n"
    "\t\"tip\"\t0 ( 0 0 1 ) ( 0 0 0.7071067812 )\t\t// root\n"
    "\tbroken line\n"
    "}\n";

// One triangle block: vertex 2 hangs half on each joint.
const std::string MESH =
    "mesh {\n"
    "\t// meshes: body  \n"
    "\tshader \"models/skin\"\n"
    "\tnumverts 3\n"
    "\tvert 0 ( 0 0.5 ) 0 1\n"
    "\tvert 1 ( 1 0.5 ) 1 1\n"
    "\tvert 2 ( 1 1 ) 2 2\n"
    "\tvert 9 ( 1 1 ) 0 1\n"
    "\tnumtris 1\n"
    "\ttri 0 0 2 1\n"
    "\tnumweights 4\n"
    "\tweight 0 0 1 ( 0 0 0 )\n"
    "\tweight 1 0 1 ( 1 0 0 )\n"
    "\tweight 2 0 0.5 ( 1 0 1 )\n"
    "\tweight 3 1 0.5 ( 1 0 0 )\n"
    "}\n";

bool LoadMesh(const std::string &text) {
    ketltest::TempDir dir;
    dir.write("in.md5mesh", text);
    return loadmd5mesh(dir.file("in.md5mesh").c_str(), filespec());
}

bool LoadAnim(const std::string &text, const std::string &name = "in.md5anim") {
    ketltest::TempDir dir;
    dir.write(name, text);
    return loadmd5anim(dir.file(name).c_str(), filespec());
}

TEST(ConverterMd5, JointsMeshesAndWeightedVertices) {
    resetmodel();
    ASSERT_TRUE(LoadMesh(JOINTS + MESH));
    ASSERT_EQ(ejoints.length, 2);
    EXPECT_STREQ(ejoints[1].name, "tip");
    EXPECT_EQ(ejoints[1].parent, 0);
    // The bind poses are made relative: the child sits one unit above its parent.
    EXPECT_TRUE(eposes[1].pos == Vec3(0, 0, 1));
    EXPECT_LE(eposes[1].orient.w, 0);
    ASSERT_EQ(emeshes.length, 1);
    EXPECT_STREQ(emeshes[0].name, "body");
    EXPECT_STREQ(emeshes[0].material, "models/skin");
    ASSERT_EQ(etriangles.length, 1);
    EXPECT_EQ(etriangles[0].vert[1], 2u);
    EXPECT_EQ(esmoothgroups[0].flags & 2, 2);   // texture seams split smoothing
    ASSERT_EQ(epositions.length, 3);
    EXPECT_TRUE(epositions[1] == Vec4(1, 0, 0, 1));
    // Half of (1, 0, 1) on the root and half of the tip's (1, 0, 0) turned by the tip, one unit up;
    // with w rebuilt below zero, (0, 0, 0.7071) turns a quarter clockwise about z.
    EXPECT_NEAR(epositions[2].x, 0.5, 1e-9);
    EXPECT_NEAR(epositions[2].y, -0.5, 1e-9);
    EXPECT_NEAR(epositions[2].z, 1, 1e-9);
    EXPECT_TRUE(etexcoords[2] == Vec4(1, 1, 0, 0));   // taken as it stands
    EXPECT_EQ(eblends[2].numweights, 2);
    EXPECT_EQ(eblends[2].weights[0], 0.5);
}

TEST(ConverterMd5, BlocksNumberTheirEntriesFromTheirOwnStart) {
    resetmodel();
    std::string second = MESH;
    second.replace(second.find("body"), 4, "head");
    ASSERT_TRUE(LoadMesh(JOINTS + MESH + second));
    ASSERT_EQ(emeshes.length, 2);
    EXPECT_EQ(emeshes[1].firsttri, 1);
    EXPECT_EQ(etriangles[1].vert[0], 3u);
    EXPECT_EQ(etriangles[1].vert[1], 5u);
    EXPECT_EQ(epositions.length, 6);
    EXPECT_TRUE(epositions[4] == Vec4(1, 0, 0, 1));
    // A block without a name is named after its shader in the output.
    resetmodel();
    std::string unnamed = MESH;
    unnamed.erase(unnamed.find("\t// meshes"), strlen("\t// meshes: body  \n"));
    ASSERT_TRUE(LoadMesh(JOINTS + unnamed));
    EXPECT_EQ(emeshes[0].name, nullptr);
}

TEST(ConverterMd5, TheJointCountMustMatchTheModelSoFar) {
    ketltest::TempDir dir;
    dir.write("a.md5mesh", JOINTS + MESH);
    std::string three = JOINTS;
    three.replace(three.find("numJoints 2"), 11, "numJoints 3");
    dir.write("b.md5mesh", three + MESH);
    resetmodel();
    quiet = true;
    ASSERT_EQ(Import(dir.file("a.md5mesh")), "");
    EXPECT_EQ(joints.length, 2);
    EXPECT_EQ(Import(dir.file("b.md5mesh")), "failed reading: " + dir.file("b.md5mesh"));
    EXPECT_EQ(Import(dir.file("a.md5mesh")), "");
}

TEST(ConverterMd5, RefusedMeshes) {
    const struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"version", "MD5Version 9\n" + JOINTS + MESH},
        {"no joints", "MD5Version 10\nnumJoints 0\n"},
        {"no meshes", "MD5Version 10\nnumMeshes -1\n"},
        {"a count past the file", JOINTS + "mesh {\nnumweights 99999999\n}\n"},
        {"a triangle past the block's vertices", JOINTS + "mesh {\nnumverts 1\nnumtris 1\ntri 0 0 0 1\n}\n"},
        {"triangles without vertices", JOINTS + "mesh {\nnumtris 1\ntri 0 0 0 0\n}\n"},
        {"weights past the block's", JOINTS + "mesh {\nnumverts 1\nvert 0 ( 0 0 ) 3 2\nnumweights 4\n}\n"},
        {"a weight on no joint", JOINTS + "mesh {\nnumweights 1\nweight 0 2 1 ( 0 0 0 )\n}\n"},
        // Fewer entries than declared, of every kind.
        {"a triangle declared and not given", JOINTS + "mesh {\nnumverts 1\nvert 0 ( 0 0 ) 0 1\nnumtris 2\n"
                                                       "tri 0 0 0 0\nnumweights 1\nweight 0 0 1 ( 0 0 0 )\n}\n"},
        {"a vertex declared and not given", JOINTS + std::string(MESH).replace(MESH.find("\tvert 1"), 22, "")},
        {"a weight declared and not given", JOINTS + std::string(MESH).replace(MESH.find("\tweight 3"), 26, "")},
        {"fewer joints than declared", std::string(JOINTS).replace(JOINTS.find("numJoints 2"), 11, "numJoints 3") + MESH},
        {"fewer meshes than declared", std::string(JOINTS).replace(JOINTS.find("numMeshes 1"), 11, "numMeshes 2") + MESH},
        // No version line: nothing here is an MD5 file.
        {"no version line", JOINTS.substr(JOINTS.find("numJoints")) + MESH},
        {"an empty file", ""},
        // Cut inside a block.
        {"cut inside the joints", JOINTS.substr(0, JOINTS.find("\tbroken"))},
        {"cut inside a mesh", JOINTS + MESH.substr(0, MESH.size() - 2)},
        // Numbers that are not finite.
        {"a joint at infinity", std::string(JOINTS).replace(JOINTS.find("( 0 0 1 )"), 9, "( 0 inf 1 )") + MESH},
        {"a texture coordinate of NaN", JOINTS + std::string(MESH).replace(MESH.find("( 0 0.5 )"), 9, "( nan 0.5 )")},
        {"a weight too large for a double", JOINTS + std::string(MESH).replace(MESH.find("( 1 0 1 )"), 9, "( 1e999 0 1 )")},
        {"a bias of NaN", JOINTS + std::string(MESH).replace(MESH.find("2 0 0.5"), 7, "2 0 nan")},
    };
    for (const auto &c : cases) {
        resetmodel();
        EXPECT_FALSE(LoadMesh(c.text)) << c.what;
    }
}

// A joint that names itself as its parent is a root, taken so before the bind pose is made
// relative: its pose stays where the file puts it, and the mesh on it with it.
TEST(ConverterMd5, AJointThatIsItsOwnParentIsARoot) {
    std::string selfparent = JOINTS;
    selfparent.replace(selfparent.find("\"tip\"\t0"), 7, "\"tip\"\t1");
    resetmodel();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(LoadMesh(selfparent + MESH));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "warning: bone tip is its own parent, taken as a root\n");
    EXPECT_EQ(ejoints[1].parent, -1);
    // The bind pose is the file's own: one unit up, a quarter turn about z.
    EXPECT_TRUE(eposes[1].pos == Vec3(0, 0, 1));
    EXPECT_NEAR(eposes[1].orient.z, 0.7071067812, 1e-9);
    // Vertex 2 hangs half on the tip, as when the tip had its parent at the origin.
    EXPECT_NEAR(epositions[2].x, 0.5, 1e-9);
    EXPECT_NEAR(epositions[2].y, -0.5, 1e-9);
    EXPECT_NEAR(epositions[2].z, 1, 1e-9);
}

// An animation of the two joints: the tip animates its rotation (flags 56), the root its z position (4).
const std::string ANIM =
    "MD5Version 10\nnumFrames 3\nnumJoints 2\nframeRate 15\nnumAnimatedComponents 4\n"
    "hierarchy {\n\t\"root\"\t-1 4 0\n\t\"tip\"\t0 56 1\n}\n"
    "bounds {\n\t( 0 0 0 ) ( 1 1 1 )\n\t( 0 0 0 ) ( 1 1 1 )\n}\n"
    "baseframe {\n\t( 1 2 3 ) ( 0 0 0 )\n\t( 0 0 1 ) ( 0 0 0.7071067812 )\n}\n"
    "frame 0 {\n\t0.5 0 0 0\n}\n"
    "frame 1 {\n\t1.5\n\t0.6 0 0\n}\n"
    "frame 2 {\n\t2.5 0 0.6 0 7 8 9\n}\n";

TEST(ConverterMd5, AnimationFramesReplaceTheirAnimatedComponents) {
    resetmodel();
    ASSERT_TRUE(LoadAnim(ANIM, "walk.md5anim"));
    ASSERT_EQ(ejoints.length, 2);
    ASSERT_EQ(eframes.length, 3);
    EXPECT_EQ(eframes[1], 2);
    ASSERT_EQ(eposes.length, 6);
    EXPECT_TRUE(eposes[0].pos == Vec3(1, 2, 0.5));   // only z of the root moves
    EXPECT_TRUE(eposes[2].pos == Vec3(1, 2, 1.5));   // numbers are read across lines
    // Flags 56 replace the rotation's x, y and z, and nothing else; w is rebuilt.
    EXPECT_TRUE(eposes[3].pos == Vec3(0, 0, 1));
    EXPECT_EQ(eposes[3].orient.x, 0.6);
    EXPECT_EQ(eposes[3].orient.z, 0);
    EXPECT_NEAR(eposes[3].orient.w, -0.8, 1e-12);
    EXPECT_EQ(eposes[5].orient.y, 0.6);
    ASSERT_EQ(eanims.length, 1);
    // Named after the whole path with its extension removed.
    std::string name = eanims[0].name;
    ASSERT_GE(name.size(), 5u);
    EXPECT_EQ(name.substr(name.size() - 5), "/walk");
    EXPECT_EQ(eanims[0].fps, 15);
}

TEST(ConverterMd5, FramesOutOfRangeAreIgnored) {
    resetmodel();
    ASSERT_TRUE(LoadAnim(ANIM + "frame 3 {\n\t1 2 3 4\n}\nframe -1 {\n}\n"));
    EXPECT_EQ(eframes.length, 3);
}

TEST(ConverterMd5, AnimationsCutShortOrNotFiniteAreRefused) {
    const struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"fewer frames than declared", ANIM.substr(0, ANIM.find("frame 2"))},
        {"a frame of fewer numbers than animated", std::string(ANIM).replace(ANIM.find("0.5 0 0 0"), 9, "0.5 0 0")},
        {"fewer joints than declared", std::string(ANIM).replace(ANIM.find("numJoints 2"), 11, "numJoints 3")},
        {"no version line", ANIM.substr(ANIM.find("numFrames"))},
        {"cut inside a frame", ANIM.substr(0, ANIM.size() - 3)},
        {"cut inside the bounds", ANIM.substr(0, ANIM.find("\t( 0 0 0 ) ( 1 1 1 )\n\t( 0"))},
        {"cut inside the hierarchy", ANIM.substr(0, ANIM.find("\t\"tip\""))},
        {"cut inside the base frame", ANIM.substr(0, ANIM.find("\t( 0 0 1 )"))},
        {"a frame number of NaN", std::string(ANIM).replace(ANIM.find("2.5 0 0.6"), 9, "nan 0 0.6")},
        {"a base frame at infinity", std::string(ANIM).replace(ANIM.find("( 1 2 3 )"), 9, "( 1 -inf 3 )")},
        {"a frame rate too large for a double", std::string(ANIM).replace(ANIM.find("frameRate 15"), 12, "frameRate 1e999")},
    };
    for (const auto &c : cases) {
        resetmodel();
        EXPECT_FALSE(LoadAnim(c.text)) << c.what;
    }
}

TEST(ConverterMd5, RefusedAnimations) {
    const struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"version", "MD5Version 11\n"},
        {"no frames", "MD5Version 10\nnumFrames 0\n"},
        {"no joints", "MD5Version 10\nnumJoints 0\n"},
        {"an empty hierarchy", "MD5Version 10\nhierarchy {\n}\n"},
        {"a base frame of the wrong size", "MD5Version 10\nhierarchy {\n\"a\" -1 0 0\n}\nbaseframe {\n}\n"},
        {"more components than the file", "MD5Version 10\nnumAnimatedComponents 2000000000\n"},
        {"a frame far past the data", "MD5Version 10\nnumFrames 100000000\nhierarchy {\n\"a\" -1 0 0\n}\n"
                                      "baseframe {\n( 0 0 0 ) ( 0 0 0 )\n}\nframe 99999999 {\n}\n"},
    };
    for (const auto &c : cases) {
        resetmodel();
        EXPECT_FALSE(LoadAnim(c.text)) << c.what;
    }
}

TEST(ConverterMd5, AnAnimationThroughThePipelineFollowsTheSettings) {
    ketltest::TempDir dir;
    dir.write("m.md5mesh", JOINTS + MESH);
    dir.write("a.md5anim", ANIM);
    resetmodel();
    quiet = true;
    ASSERT_EQ(Import(dir.file("m.md5mesh")), "");
    filespec spec;
    spec.fps = 0;   // keeps the file's rate
    spec.startframe = 1;
    ASSERT_EQ(Import(dir.file("a.md5anim"), spec), "");
    ASSERT_EQ(anims.length, 1);
    EXPECT_EQ(anims[0].framerate, 15.0f);
    EXPECT_EQ(anims[0].num_frames, 2u);
    EXPECT_EQ(frames.length, 2);
}

}  // namespace
