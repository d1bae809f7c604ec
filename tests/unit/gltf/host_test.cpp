// The converter as host of the glTF importer: the settings, the slots of the
// plugin tables, the decomposition of engine matrices, and the copy of a
// loaded model into the import arrays (skeleton, sampled animations,
// vertices placed in the bind pose).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gltftest.h"
#include "testutil.h"

namespace {

using gltftest::Bytes;
using gltftest::Doc;
using gltftest::Load;
using gltftest::Triangle;

// The tests call the host side of the importer piece by piece, then as a whole. The first ones use
// the settings, the plugin tables and the matrix decomposition directly. The later ones build a
// glTF text with Doc, load it with Load, and pass the loaded model to zarn::loadzarn through
// Copied, which fills the import arrays (ejoints, eposes, epositions, eblends, eanims and others).
// Those arrays are global and Copied clears them when it is made and when it ends, so a test reads
// them while its latest Copied is alive.
TEST(GltfHost, SettingsKeepTheirFirstRecord) {
    cvar_s *a = zarn::Cvar_Create("mod_test_scale", "1.5", 0, nullptr, "cmdline");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->name, "mod_test_scale");
    EXPECT_STREQ(a->string, "1.5");
    EXPECT_EQ(a->value, 1.5f);
    EXPECT_EQ(a->ival, 1);
    // The second call asks for another default, other flags and a group, but gets the first record
    // back with "1.5" still in it.
    cvar_s *b = zarn::Cvar_Create("mod_test_scale", "30", 0x800, "scale", "GLTF Models");
    EXPECT_EQ(a, b);
    EXPECT_STREQ(b->string, "1.5");
    // Names are compared with their case, so this makes a new record. Text that is no number gives
    // 0 in both numeric fields.
    cvar_s *c = zarn::Cvar_Create("MOD_TEST_SCALE", "abc", 0, nullptr, nullptr);
    EXPECT_NE(c, a);
    EXPECT_EQ(c->value, 0.0f);
    EXPECT_EQ(c->ival, 0);
}

TEST(GltfHost, TableSlots) {
    gltftest::SetupHost();
    EXPECT_EQ(plugfuncs->FindInterface("Filesystem", 0), (void *)filefuncs);
    // The slots are compared as plain addresses: a lookup must hand out the very tables the
    // importer's globals point to. The name has to match in case, as the null for "filesystem"
    // shows.
    EXPECT_EQ(plugfuncs->FindInterface("Models_IDX2", 1), (void *)modfuncs);
    EXPECT_EQ(plugfuncs->FindInterface("filesystem", 92), nullptr);
    EXPECT_EQ(modfuncs->version, 4);
    EXPECT_EQ(modfuncs->RegisterFormatByExtension("d", ".gltf", Mod_LoadGLTFModel), 0);

    float m[12];
    const float position[3] = {1, 2, 3}, still[4] = {0, 0, 0, 1}, unit[3] = {1, 1, 1};
    modfuncs->MatrixFromPosQuatScale(position, still, unit, m);
    // Matrices are three rows of four, so the position lands in elements 3, 7 and 11.
    EXPECT_EQ(std::vector<float>(m, m + 12), (std::vector<float>{1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3}));
    // A quarter turn about z takes x to y: rows as the importer's matrices hold them.
    const float quarter[4] = {0, 0, sqrtf(0.5f), sqrtf(0.5f)}, twice[3] = {2, 2, 2};
    modfuncs->MatrixFromPosQuatScale(position, quarter, twice, m);
    const float turned[12] = {0, -2, 0, 1, 2, 0, 0, 2, 0, 0, 2, 3};
    for (int k = 0; k < 12; k++) EXPECT_NEAR(m[k], turned[k], 1e-6) << k;
    // The product may be written over either factor.
    float a[12] = {1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0};
    // The left factor moves by 5 along x, so element 3 becomes 1 + 5 = 6 while element 4 keeps its
    // 2. The right factor is also the output, so the product cannot read an element it has already
    // overwritten.
    modfuncs->ConcatMatrices(a, m, m);
    EXPECT_NEAR(m[3], 6, 1e-6);
    EXPECT_NEAR(m[4], 2, 1e-6);

    texture_s *t = modfuncs->LookupTexture("skin.png", nullptr, 0x40000000, nullptr, nullptr, 4, 4, 0);
    EXPECT_STREQ(t->name, "skin.png");
    EXPECT_EQ(t->flags, 0x40000000u);

    ketltest::TempDir dir;
    dir.write("f.bin", "0123456789");
    EXPECT_EQ(filefuncs->OpenFile(dir.file("none.bin").c_str(), "rb", FS_GAME), nullptr);
    vfsfile_s *f = filefuncs->OpenFile(dir.file("f.bin").c_str(), "rb", FS_GAME);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->GetLen(f), 10u);
    EXPECT_TRUE(f->Seek(f, 4));
    // The zeros behind the three bytes read end the string for the comparison.
    char buf[8] = {};
    EXPECT_EQ(f->ReadBytes(f, buf, 3), 3);
    EXPECT_STREQ(buf, "456");
    // The read moved the position on from the seek: 4 + 3 = 7.
    EXPECT_EQ(f->Tell(f), 7u);
    EXPECT_EQ(f->Close(f), 1);
}

TEST(GltfHost, MatricesDecompose) {
    const float scaled[12] = {2, 0, 0, 5, 0, 2, 0, 6, 0, 0, 2, 7};
    transform t = zarn::zarntransform(scaled, false);
    EXPECT_EQ(t.pos, Vec3(5, 6, 7));
    // A quaternion and its negative are the same turn, so (0, 0, 0, -1) is no rotation at all; the
    // decomposition returns the form whose w is not positive.
    EXPECT_EQ(t.orient, Quat(0, 0, 0, -1));
    EXPECT_EQ(t.scale, Vec3(2, 2, 2));
    // With the flag set the matrix is taken as an inverse, and the position comes back negated.
    // The scale is returned as read, 2 and not 0.5, and the position is not divided by it.
    transform inv = zarn::zarntransform(scaled, true);
    EXPECT_EQ(inv.pos, Vec3(-5, -6, -7));
    EXPECT_EQ(inv.orient, Quat(0, 0, 0, -1));
    EXPECT_EQ(inv.scale, Vec3(2, 2, 2));

    // A rotation and its inverse, and back through the host's matrix.
    const float turn[4] = {0, 0, sqrtf(0.5f), sqrtf(0.5f)}, at[3] = {1, 2, 3}, unit[3] = {1, 1, 1};
    float m[12];
    gltftest::SetupHost();
    modfuncs->MatrixFromPosQuatScale(at, turn, unit, m);
    t = zarn::zarntransform(m, false);
    // The magnitude of z and the product of z and w stay the same if the whole quaternion changes
    // sign, so these checks pin the turn itself; the sign is checked separately through w.
    EXPECT_NEAR(fabs(t.orient.z), sqrt(0.5), 1e-6);
    EXPECT_NEAR(t.orient.z * t.orient.w, 0.5, 1e-6);   // same sign: the same turn
    EXPECT_LE(t.orient.w, 0);
    EXPECT_NEAR(t.pos.y, 2, 1e-6);
    // The rotation is transposed and the position is turned back and negated: (1, 2, 3) becomes
    // (-2, 1, -3). Decomposing it as an inverse must give (1, 2, 3) again.
    const float inverse[12] = {0, 1, 0, -2, -1, 0, 0, 1, 0, 0, 1, -3};   // the inverse of m
    inv = zarn::zarntransform(inverse, true);
    EXPECT_NEAR(inv.pos.x, 1, 1e-6);
    EXPECT_NEAR(inv.pos.y, 2, 1e-6);
    EXPECT_NEAR(inv.pos.z, 3, 1e-6);
    EXPECT_NEAR(inv.orient.z * inv.orient.w, 0.5, 1e-6);

    // A mirror: the scale turns negative; a column of scale 0 still gives a unit rotation.
    const float mirror[12] = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, flat[12] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    // Only x is mirrored, yet all three scales turn negative: with -1 taken out of the whole
    // matrix, a proper half turn about x remains, which a quaternion can hold.
    EXPECT_EQ(zarn::zarntransform(mirror, false).scale, Vec3(-1, -1, -1));
    transform f = zarn::zarntransform(flat, false);
    EXPECT_EQ(f.scale, Vec3(0, 1, 1));
    EXPECT_NEAR(f.orient.magnitude(), 1, 1e-9);
}

// Runs the host's copy of a loaded model into fresh import arrays.
struct Copied {
    bool ok;
    std::string out;
    // The spec is a copy, so setting its file leaves the caller's spec alone. The arrays are
    // cleared first, because a copy still alive may have filled them.
    Copied(const Load &l, filespec spec = filespec()) {
        resetmodel();
        spec.file = l.mod->name;
        testing::internal::CaptureStdout();
        ok = zarn::loadzarn(l.mod.get(), spec);
        out = testing::internal::GetCapturedStdout();
    }
    ~Copied() { resetmodel(); }
};

TEST(GltfHost, SkeletonAndVerticesStandInTheRestPose) {
    Doc d;
    int pos = d.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3", 3);
    // Two nodes of one name and a primitive with an empty morph target each cause a warning, and
    // neither stops the copy.
    Load l(d.json("\"meshes\": [{\"name\": \"tri\", \"primitives\": [{\"attributes\": {\"POSITION\": " + std::to_string(pos) +
                  "}, \"targets\": [{}]}]}], \"nodes\": [{\"name\": \"Hip\", \"translation\": [0, 0, 2], \"children\": [1]}, "
                  "{\"name\": \"Hip\", \"mesh\": 0, \"translation\": [1, 0, 0]}], \"scenes\": [{\"nodes\": [0]}]"));
    ASSERT_TRUE(l.ok) << l.out;
    Copied c(l);
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.out, "warning: Bones 0 and 1 are both called Hip\n"
                     "warning: Morph targets on input surface \"tri\" \"\" cannot be supported\n");
    ASSERT_EQ(ejoints.length, 2);
    EXPECT_STREQ(ejoints[0].name, "Hip");
    // The second joint gets its index in front of its name, so joints can still be told apart by
    // name.
    EXPECT_STREQ(ejoints[1].name, "b#1 Hip");
    EXPECT_EQ(ejoints[1].parent, 0);
    // The root carries the turn to z-up and 30 units per metre; the child its own translation.
    EXPECT_NEAR(eposes[0].pos.x, 60, 1e-9);
    EXPECT_NEAR(eposes[0].scale.x, 30, 1e-9);
    // This is relative to the parent and stays in metres, since the root's scale of 30 already
    // reaches the child.
    EXPECT_EQ(eposes[1].pos, Vec3(1, 0, 0));
    // Vertices stand where the scene shows them: (x, y, z) + (1, 0, 2), z-up, scaled.
    ASSERT_EQ(epositions.length, 3);
    const Vec3 expected[3] = {Vec3(60, 30, 0), Vec3(60, 60, 0), Vec3(60, 30, 30)};
    for (int v = 0; v < 3; v++)
        for (int k = 0; k < 3; k++) EXPECT_NEAR(epositions[v][k], expected[v][k], 1e-4) << v << " " << k;
    // No normals given: smoothing makes them.
    EXPECT_TRUE(std::isnan(enormals[0].x));
    ASSERT_EQ(emeshes.length, 1);
    EXPECT_STREQ(emeshes[0].name, "tri");
    EXPECT_EQ(emeshes[0].meshprops.geomset, 65535);
    ASSERT_EQ(etriangles.length, 1);
    // The primitive has no indices, so its corners are 0, 1, 2 in the file. The copy starts with
    // vertex 2: corner order is not carried over unchanged.
    EXPECT_EQ(etriangles[0].vert[0], 2u);
    // Without a skin, a vertex follows the node that holds its mesh, here node 1.
    EXPECT_EQ(eblends[0].bones[0], 1);
}

TEST(GltfHost, AnimationsAreSampledAtTheirRate) {
    Doc d;
    std::vector<float> times, values;
    // Ten keys at 1/30 s steps end at 0.3 s, and key k puts x at k, so each sampled frame shows
    // which key it came from.
    for (int k = 0; k < 10; k++) times.push_back(k / 30.0f), values.insert(values.end(), {(float)k, 0, 0});
    int t = d.accessor(std::string((char *)times.data(), times.size() * 4), 5126, "SCALAR", 10);
    int v = d.accessor(std::string((char *)values.data(), values.size() * 4), 5126, "VEC3", 10);
    std::string anim = "{\"samplers\": [{\"input\": " + std::to_string(t) + ", \"output\": " + std::to_string(v) +
                       "}], \"channels\": [{\"sampler\": 0, \"target\": {\"node\": 1, \"path\": \"translation\"}}]}";
    int pos = d.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3", 3);
    Load l(d.json("\"meshes\": [{\"primitives\": [{\"attributes\": {\"POSITION\": " + std::to_string(pos) +
                  "}}]}], \"nodes\": [{\"mesh\": 0, \"children\": [1]}, {}], \"scenes\": [{\"nodes\": [0]}], "
                  "\"animations\": [" + anim + ", " + anim + "]"));
    ASSERT_TRUE(l.ok) << l.out;
    filespec spec;
    spec.name = "step";
    spec.flags = 1;
    Copied c(l, spec);
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(eanims.length, 2);
    for (int a = 0; a < 2; a++) {
        EXPECT_STREQ(eanims[a].name, "step");
        EXPECT_EQ(eanims[a].startframe, a * 10);
        // The end frame is one past the last: 0 to 10, then 10 to 20.
        EXPECT_EQ(eanims[a].endframe, a * 10 + 10);
        EXPECT_NEAR(eanims[a].fps, 30, 1e-3);
        EXPECT_EQ(eanims[a].flags, 1u);
    }
    ASSERT_EQ(eframes.length, 20);
    // eframes holds where a frame's poses start, one per joint, so + 1 reaches the animated second
    // joint.
    for (int h = 0; h < 10; h++) EXPECT_NEAR(eposes[eframes[h] + 1].pos.x, h, 1e-4) << h;

    // Making this copy clears the arrays the first one filled. Without a name in the spec, the
    // animation is called by its place in the file.
    Copied unnamed(l);
    EXPECT_STREQ(eanims[0].name, "animations.0");
    EXPECT_EQ(eanims[0].flags, 0u);
}

TEST(GltfHost, WhatTheConverterCannotHold) {
    {
        // A position that is not a number ends the copy with a message.
        Doc d;
        // The NaN travels in the buffer's bytes, so the document stays readable and the load
        // succeeds; the copy is what refuses it.
        int pos = d.floats({0, 0, 0, NAN, 0, 0, 0, 1, 0}, "VEC3", 3);
        Load l(d.json("\"meshes\": [{\"name\": \"bad\", \"primitives\": [{\"attributes\": {\"POSITION\": " +
                      std::to_string(pos) + "}}]}], \"nodes\": [{\"mesh\": 0}], \"scenes\": [{\"nodes\": [0]}]"));
        ASSERT_TRUE(l.ok);
        Copied c(l);
        EXPECT_FALSE(c.ok);
        EXPECT_EQ(c.out, "m.gltf: a vertex of mesh bad is not a finite number\n");
    }
    {
        // So does an inverse bind matrix that is not.
        Doc d;
        Load l(Triangle(d));
        ASSERT_TRUE(l.ok);
        // The load computed a finite matrix, so the bad value is put into the loaded model
        // afterwards.
        l.mod->surfaces->bones[0].inverse[0] = INFINITY;
        Copied c(l);
        EXPECT_FALSE(c.ok);
        EXPECT_EQ(c.out, "m.gltf: a vertex of mesh tri is not a finite number\n");
    }
    {
        // IQM numbers blend bones in a byte: a weight on bone 300 is dropped, not put on bone 44.
        Doc d;
        int pos = d.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3", 3);
        // Joint numbers index the skin's list [300, 5]: slot 0 is bone 300, slot 1 is bone 5. The
        // first two vertices use both halves, the third only slot 0.
        int joints = d.accessor(Bytes<uint16_t>({0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}), 5123, "VEC4", 3);
        int weights = d.floats({0.5f, 0.5f, 0, 0, 0.5f, 0.5f, 0, 0, 1, 0, 0, 0}, "VEC4", 4);
        std::string nodes = "{\"mesh\": 0, \"skin\": 0}";
        for (int i = 1; i <= 300; i++) nodes += ", {}";
        Load l(d.json("\"meshes\": [{\"primitives\": [{\"attributes\": {\"POSITION\": " + std::to_string(pos) +
                      ", \"JOINTS_0\": " + std::to_string(joints) + ", \"WEIGHTS_0\": " + std::to_string(weights) +
                      "}}]}], \"skins\": [{\"joints\": [300, 5]}], \"nodes\": [" + nodes + "], \"scenes\": [{\"nodes\": [0]}]"));
        ASSERT_TRUE(l.ok) << l.out;
        Copied c(l);
        ASSERT_TRUE(c.ok);
        EXPECT_EQ(eblends[0].numweights, 1);
        EXPECT_EQ(eblends[0].bones[0], 5);
        // The third vertex had its whole weight on bone 300, so nothing is left.
        EXPECT_EQ(eblends[2].numweights, 0);
    }
}

}  // namespace
