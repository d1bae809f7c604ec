// The OBJ importer: the z-up turn of positions and normals, face indexes and
// fans, corner sharing within a mesh, groups, materials from MTL libraries,
// smoothing groups, normals given for some corners only, and file lists.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "convertertest.h"
#include "testutil.h"

namespace {

// Reads one OBJ text (beside the given MTL text, when any) with the importer alone.
bool Load(const std::string &text, const std::string &mtl = "") {
    ketltest::TempDir dir;
    dir.write("in.obj", text);
    resetmodel();
    quiet = true;
    char old[4096];
    if (!getcwd(old, sizeof(old))) return false;
    if (!mtl.empty()) dir.write("in.mtl", mtl);
    // Libraries are found relative to the working folder.
    if (chdir(dir.path().c_str()) != 0) return false;
    bool ok = loadobj("in.obj", filespec());
    if (chdir(old) != 0) return false;
    return ok;
}

// The file's corner numbers (counted from 1) of the import triangle t, through the positions read.
std::vector<int> Corners(int t, const std::vector<Vec3> &file) {
    std::vector<int> out;
    for (int k = 0; k < 3; k++) {
        const Vec4 &p = epositions[(int)etriangles[t].vert[k]];
        for (size_t i = 0; i < file.size(); i++)
            if (Vec4(file[i].z, file[i].x, file[i].y, 1) == p) out.push_back((int)i + 1);
    }
    return out;
}

TEST(ConverterObj, PositionsAndNormalsAreTurnedZUp) {
    ASSERT_TRUE(Load("v 1 2 3\nv 4 5 6 7\nv 8\nvn 0 1 0\nvt 0.25 0.75 9\nf 1/1/1 2/1/1 3\n"));
    ASSERT_EQ(epositions.length, 3);
    EXPECT_TRUE(epositions[0] == Vec4(3, 1, 2, 1));
    EXPECT_TRUE(epositions[1] == Vec4(6, 4, 5, 1));   // a fourth number is ignored
    EXPECT_TRUE(epositions[2] == Vec4(0, 8, 0, 1));   // missing ones are 0
    EXPECT_TRUE(enormals[0] == Vec3(0, 0, 1));
    EXPECT_TRUE(etexcoords[0] == Vec4(0.25, 0.25, 0, 0));
    EXPECT_TRUE(etexcoords[2] == Vec4(0, 0, 0, 0));
    EXPECT_TRUE(ecolors[2] == Vec4(1, 1, 1, 1));
}

TEST(ConverterObj, FacesFanFromTheirFirstCorner) {
    const std::vector<Vec3> file = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0, 1, 0)};
    ASSERT_TRUE(Load("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n"));
    ASSERT_EQ(etriangles.length, 2);
    EXPECT_EQ(Corners(0, file), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(Corners(1, file), (std::vector<int>{4, 3, 1}));
    // Negative indexes count back from the newest position.
    ASSERT_TRUE(Load("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf -1 -2 -3\n"));
    EXPECT_EQ(Corners(0, file), (std::vector<int>{2, 3, 4}));
    // Faces of fewer than three corners make no triangle.
    ASSERT_TRUE(Load("v 0 0 0\nv 1 0 0\nf 1 2\nf 1\nf\n"));
    EXPECT_EQ(etriangles.length, 0);
}

TEST(ConverterObj, TextureAndNormalIndexesOutsideTheirListsAreAbsent) {
    ASSERT_TRUE(Load("v 1 2 3\nv 4 5 6\nvt 0.5 0.5\nf 1/5/3 2 1/1 2/-4/0\n"));
    // The last corner is the second one again.
    ASSERT_EQ(epositions.length, 3);
    EXPECT_EQ(etriangles[1].vert[0], 1u);
    EXPECT_TRUE(epositions[0] == Vec4(3, 1, 2, 1));
    EXPECT_TRUE(etexcoords[0] == Vec4(0, 0, 0, 0));
    EXPECT_TRUE(etexcoords[2] == Vec4(0.5, 0.5, 0, 0));
    EXPECT_TRUE(enormals.empty());
}

// What no OBJ file holds fails the read: corners without a position that was given, numbers that
// are not finite, and files without a single line of an OBJ file.
TEST(ConverterObj, BrokenFilesAreRefused) {
    const struct {
        const char *what, *text;
    } cases[] = {
        {"a corner on position 0", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0/1 1 2\n"},
        {"a corner past the positions", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n"},
        {"a corner before the first position", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -4 1 2\n"},
        {"a corner with no position", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 /1\n"},
        {"a position of NaN", "v nan 5 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"},
        {"a position at infinity", "v inf 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"},
        {"a position too large for a double", "v 1e999 0 0\n"},
        {"a texture coordinate of NaN", "vt -nan 0\n"},
        {"a normal at infinity", "vn 0 -infinity 0\n"},
        {"an empty file", ""},
        {"only comments", "# nothing\n# here\n"},
        {"random bytes", "\x89PNG\r\n\x1a\n\x01\x02\xff\xfe"},
    };
    for (const auto &c : cases) EXPECT_FALSE(Load(c.text)) << c.what;
    // A file of one object line is an OBJ file, though an empty one.
    EXPECT_TRUE(Load("o nothing\n"));
}

TEST(ConverterObj, CornersAreSharedWithinAMeshOnly) {
    ASSERT_TRUE(Load("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\n"
                     "f 1/1/1 2/1/1 3/1/1\nf 1/1/1 3/1/1 2/1/1\ng other\nf 1/1/1 2/1/1 3/1/1\n"));
    EXPECT_EQ(etriangles.length, 3);
    EXPECT_EQ(epositions.length, 6);
    ASSERT_EQ(emeshes.length, 2);
    EXPECT_STREQ(emeshes[0].name, "");
    EXPECT_STREQ(emeshes[1].name, "other");
    EXPECT_EQ(emeshes[1].firsttri, 2);
}

const char *const LIBRARY =
    "# materials\n"
    "newmtl stone\nKd 0.5 0.25 1\nmap_Kd  textures/stone.tga  \n"
    "newmtl glass\nKd 0 1 0\nd 0.5\n"
    "newmtl plain\nKd 0.2\n"
    "newmtl Hard Shiny\nd 1\n";

TEST(ConverterObj, MaterialsGiveTextureOrVertexColourShader) {
    ASSERT_TRUE(Load("mtllib in.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
                     "usemtl stone\nf 1 2 3\nusemtl glass\nf 1 2 3\nusemtl plain\nf 1 2 3\n"
                     "usemtl Hard Shiny\nf 1 2 3\nusemtl unknown\nf 1 2 3\n",
                     LIBRARY));
    ASSERT_EQ(emeshes.length, 5);
    EXPECT_STREQ(emeshes[0].material, "textures/stone.tga");
    EXPECT_STREQ(emeshes[1].material, "whiteskin#VC#BLEND");
    EXPECT_STREQ(emeshes[2].material, "whiteskin#VC");
    EXPECT_STREQ(emeshes[3].material, "whiteskin#VC");   // names may hold spaces
    EXPECT_STREQ(emeshes[4].material, "unknown");
    // Every vertex made while a material is in use takes its colour, dissolve as alpha.
    EXPECT_TRUE(ecolors[0] == Vec4(0.5, 0.25, 1, 1));
    EXPECT_TRUE(ecolors[3] == Vec4(0, 1, 0, 0.5));
    EXPECT_TRUE(ecolors[6] == Vec4(0.2, 1, 1, 1));
    EXPECT_TRUE(ecolors[12] == Vec4(1, 1, 1, 1));
    // A library that is no plain file is not read (a device would never end).
    ASSERT_TRUE(Load("mtllib /dev/zero\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl stone\nf 1 2 3\n", LIBRARY));
    EXPECT_STREQ(emeshes[0].material, "stone");
    // A library that cannot be opened leaves no materials.
    ASSERT_TRUE(Load("mtllib missing.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl stone\nf 1 2 3\n", LIBRARY));
    EXPECT_STREQ(emeshes[0].material, "stone");
}

TEST(ConverterObj, ALongLibraryNameOpensThatLibraryAndNoOther) {
    // 301 characters; a name cut at 259 would name the decoy beside it.
    std::string folder = std::string(200, 'a') + "/" + std::string(100, 'b');
    std::string lib = folder + "/in.mtl";
    ketltest::TempDir dir;
    dir.write("in.obj", "mtllib " + lib + "\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl stone\nf 1 2 3\n");
    dir.write(lib, "newmtl stone\nmap_Kd right.tga\n");
    dir.write(lib.substr(0, 259), "newmtl stone\nmap_Kd decoy.tga\n");
    resetmodel();
    quiet = true;
    char old[4096];
    ASSERT_TRUE(getcwd(old, sizeof(old)));
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    bool ok = loadobj("in.obj", filespec());
    ASSERT_EQ(chdir(old), 0);
    ASSERT_TRUE(ok);
    ASSERT_EQ(emeshes.length, 1);
    EXPECT_STREQ(emeshes[0].material, "right.tga");
}

TEST(ConverterObj, SmoothingGroupsByNumber) {
    ASSERT_TRUE(Load("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\ns 4\nf 1 2 3\ns off\nf 1 2 3\ns 4\nf 1 2 3\n"));
    ASSERT_EQ(esmoothgroups.length, 2);
    EXPECT_EQ(esmoothgroups[0].key, 0);
    EXPECT_EQ(esmoothgroups[1].key, 4);
    const int groups[] = {0, 1, 0, 1};
    for (int t = 0; t < 4; t++) EXPECT_EQ(etriangles[t].smoothgroup, groups[t]) << t;
}

TEST(ConverterObj, NormalsGivenForSomeCornersStayWithTheirVertices) {
    ASSERT_TRUE(Load("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 5 5 5\nvn 1 0 0\nf 1 2//1 3\nf 4 2//1 1\n"));
    ASSERT_EQ(epositions.length, 4);
    // Vertex 1 (the file's 2) has the normal; the others have none yet.
    ASSERT_EQ(enormals.length, 2);
    EXPECT_TRUE(std::isnan(enormals[0].x));
    EXPECT_TRUE(enormals[1] == Vec3(0, 1, 0));
    // Through the pipeline the others get smoothed normals; the given one is kept.
    ketltest::TempDir dir;
    dir.write("n.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 1 0 0\nf 1 2//1 3\n");
    resetmodel();
    quiet = true;
    ASSERT_EQ(Import(dir.file("n.obj")), "");
    for (int k = 0; k < 3; k++) {
        const Vec3 &n = enormals[(int)etriangles[0].weld[k]];
        EXPECT_NEAR(n.magnitude(), 1, 1e-9) << k;
        if (etriangles[0].vert[k] == 1) {
            EXPECT_TRUE(n == Vec3(0, 1, 0));
        }
    }
}

TEST(ConverterObj, AListOfFilesIsOneImport) {
    ketltest::TempDir dir;
    dir.write("a.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    dir.write("b.obj", "v 0 0 1\nv 1 0 1\nv 0 1 1\nf 1 2 3\n");
    resetmodel();
    quiet = true;
    std::string list = dir.file("a.obj") + "," + dir.file("missing.obj") + "," + dir.file("b.obj");
    ASSERT_TRUE(loadobj(list.c_str(), filespec()));
    EXPECT_EQ(epositions.length, 6);
    ASSERT_EQ(etriangles.length, 2);
    EXPECT_EQ(etriangles[1].vert[2], 3u);   // indexes count within each file
    EXPECT_EQ(emeshes.length, 2);
    resetmodel();
    EXPECT_FALSE(loadobj((dir.file("none.obj") + "," + dir.file("nor.obj")).c_str(), filespec()));
}

}  // namespace
