// Mesh primitives to surfaces: indices and their winding, vertex attributes,
// bone influences through the skin's joints, morph targets, the extras
// properties and what makes a primitive skipped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gltftest.h"

namespace {

using gltftest::Bytes;
using gltftest::Doc;
using gltftest::Load;
using gltftest::Triangle;

// Copies numindexes entries, so comparing the result checks the length of the list as well as its
// values.
std::vector<int> Indexes(const surface_s *s) { return std::vector<int>(s->indexes, s->indexes + s->numindexes); }

TEST(GltfPrimitives, IndicesAndWinding) {
    {
        Doc d;
        Load l(Triangle(d));
        ASSERT_TRUE(l.ok) << l.out;
        // With no indices given the three vertices are taken in order, and the triangle 0, 1, 2 is
        // stored reversed as 2, 1, 0.
        EXPECT_EQ(Indexes(l.mod->surfaces), (std::vector<int>{2, 1, 0}));
    }
    {
        Doc d;
        // Five indices make one whole triangle and two left over. The triangle 0, 1, 2 is
        // reversed, while the trailing 2, 1 keeps its order.
        int idx = d.accessor(Bytes<uint8_t>({0, 1, 2, 2, 1}), 5121, "SCALAR", 5);
        Load l(Triangle(d, ", \"indices\": " + std::to_string(idx)));
        ASSERT_TRUE(l.ok) << l.out;
        EXPECT_EQ(Indexes(l.mod->surfaces), (std::vector<int>{2, 1, 0, 2, 1}));   // the incomplete group stays
    }
    {
        // 32-bit indices keep their low 16 bits; the range check then passes.
        Doc d;
        // Taken before the push, so it is the index that the new accessor is about to get.
        int pos = (int)d.accessors.size();
        // No buffer view backs this accessor, which glTF defines as all zeros. The count of 65540
        // makes 65536 and 65537 real vertices of the document, although they are stored as 0 and
        // 1.
        d.accessors.push_back("{\"componentType\": 5126, \"type\": \"VEC3\", \"count\": 65540}");
        int idx = d.accessor(Bytes<uint32_t>({65536, 65537, 2}), 5125, "SCALAR", 3);
        Load l(d.json("\"meshes\": [{\"primitives\": [{\"attributes\": {\"POSITION\": " + std::to_string(pos) +
                      "}, \"indices\": " + std::to_string(idx) + "}]}], \"nodes\": [{\"mesh\": 0}], \"scenes\": [{\"nodes\": [0]}]"));
        ASSERT_TRUE(l.ok) << l.out;
        EXPECT_EQ(Indexes(l.mod->surfaces), (std::vector<int>{2, 1, 0}));
    }
    // Each row is a three-entry index accessor for the same triangle, with its raw bytes,
    // component type and the exact output expected. Index 3 is the first one past vertices 0 to 2.
    const struct {
        const char *what;
        std::string bytes;
        int type;
        std::string out;
    } skipped[] = {
        {"signed byte indices", Bytes<int8_t>({0, 1, 2}), 5120, ""},
        {"an index past the vertices", Bytes<uint16_t>({0, 1, 3}), 5123, "m.gltf: tri Index list exceeds vertex count range\n"},
    };
    for (const auto &c : skipped) {
        Doc d;
        int idx = d.accessor(c.bytes, c.type, "SCALAR", 3);
        Load l(Triangle(d, ", \"indices\": " + std::to_string(idx)));
        EXPECT_FALSE(l.ok) << c.what;
        EXPECT_EQ(l.out, c.out) << c.what;
    }
    Doc d;
    // Mode 1 is a line list in glTF; a primitive that gives no mode is a triangle list.
    Load l(Triangle(d, ", \"mode\": 1"));
    EXPECT_FALSE(l.ok);
    // What the skipped primitive would have read is reported as unread after it.
    const std::string expected = "Primitive mode 1 not supported\nGLTF property m.gltf.buffers was not used\n";
    // Compares the start of the output alone, so further lines may follow the two expected ones.
    EXPECT_EQ(l.out.substr(0, expected.size()), expected);
}

TEST(GltfPrimitives, AttributesPropertiesAndTheSurfaceList) {
    Doc d;
    int pos = d.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3", 3);
    // Three bytes per vertex and no alpha, to show what the loader puts in the fourth component.
    int col = d.accessor(Bytes<uint8_t>({255, 0, 0, 0, 255, 0, 0, 0, 255}), 5121, "VEC3", 3, ", \"normalized\": true");
    int uv = d.floats({0.5f, 0.25f, 1, 1, 0, 1}, "VEC2", 2);
    std::string prim = "{\"attributes\": {\"POSITION\": " + std::to_string(pos) + ", \"COLOR_0\": " + std::to_string(col) +
                       ", \"TEXCOORD_0\": " + std::to_string(uv) + "}, \"extras\": {\"zarn\": {\"mindist\": 100.5, "
                       "\"maxdist\": 200, \"geomset\": 3, \"surfaceid\": 7, \"contents\": 1}}}";
    // The second primitive shares the positions but has no colours, texture coordinates or extras,
    // so it shows the defaults. Its JOINTS_1 is there to trigger the message about four bones.
    Load l(d.json("\"meshes\": [{\"name\": \"two\", \"primitives\": [" + prim + ", {\"attributes\": {\"POSITION\": " +
                  std::to_string(pos) + ", \"JOINTS_1\": 0}}]}], \"nodes\": [{\"mesh\": 0}], \"scenes\": [{\"nodes\": [0]}]"));
    ASSERT_TRUE(l.ok) << l.out;
    EXPECT_EQ(l.out, "m.gltf: only 4 bones supported per vert\n");
    // surfaces() gives the order of the document, so s[0] is the primitive with the extras,
    // whereas the model's own list starts with s[1].
    std::vector<const surface_s *> s = l.surfaces();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(l.mod->surfaces, s[1]);   // the list holds the second first
    EXPECT_STREQ(s[0]->name, "two");
    EXPECT_EQ(s[0]->mindist, 0);   // read as an integer: a fraction gives 0
    EXPECT_EQ(s[0]->maxdist, 200);
    EXPECT_EQ(s[0]->geomset, 3);
    EXPECT_EQ(s[0]->surfaceid, 7);
    EXPECT_EQ(s[0]->contents, 1);
    // The second primitive has no extras, so these three values are what a surface gets by
    // default.
    EXPECT_EQ(s[1]->geomset, 65535);
    EXPECT_EQ(s[1]->surfaceid, 0);
    EXPECT_EQ(s[1]->contents, 0x2000000);
    ASSERT_NE(s[0]->colors4b, nullptr);
    // Vertex 1 is the green one; its missing alpha comes out as 0, not 255.
    EXPECT_EQ(std::vector<int>(s[0]->colors4b[1], s[0]->colors4b[1] + 4), (std::vector<int>{0, 255, 0, 0}));
    EXPECT_EQ(s[0]->texcoords[0][0], 0.5f);
    EXPECT_EQ(s[1]->colors4b, nullptr);
    // Texture coordinates can be read even without TEXCOORD_0 and are zero then, while the colours
    // above are a null pointer.
    EXPECT_EQ(s[1]->texcoords[0][0], 0);
    EXPECT_EQ(s[0]->positions[1][0], 1);
    EXPECT_EQ(s[0]->positions[1][3], 0);
    // Without NORMAL data the normals stay zero.
    EXPECT_EQ(s[0]->normals[0][2], 0);
}

TEST(GltfPrimitives, BoneInfluencesGoThroughTheSkinsJoints) {
    Doc d;
    int pos = d.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3", 3);
    // One row of four for each of the three vertices. Joints are given as floats here, so that the
    // fraction of 2.9 and the out-of-range 9000 can be tried.
    int joints = d.floats({2.9f, 1, 0, 0, 9000, 0, 0, 0, 1, 2, 0, 0}, "VEC4", 4);
    // A row is divided by its sum: 2, 2 becomes 0.5, 0.5 and 1, 3 becomes 0.25, 0.75. The row of
    // zeros comes out as 0.5 in all four slots.
    int weights = d.floats({0, 0, 0, 0, 2, 2, 0, 0, 1, 3, 0, 0}, "VEC4", 4);
    // The skin lists its joints backwards, so joints 0, 1, 2 are nodes 3, 2, 1. A loader that
    // stored the joint number itself would fail the checks below.
    Load l(d.json("\"meshes\": [{\"primitives\": [{\"attributes\": {\"POSITION\": " + std::to_string(pos) +
                  ", \"JOINTS_0\": " + std::to_string(joints) + ", \"WEIGHTS_0\": " + std::to_string(weights) +
                  "}}]}], \"skins\": [{\"joints\": [3, 2, 1]}], \"nodes\": [{\"mesh\": 0, \"skin\": 0, \"children\": [1, 2, 3]}, "
                  "{}, {}, {}], \"scenes\": [{\"nodes\": [0]}]"));
    ASSERT_TRUE(l.ok) << l.out;
    const surface_s *s = l.mod->surfaces;
    // Joint 2.9 is joint 2 (node 1); 9000 becomes joint 0 (node 3).
    EXPECT_EQ(std::vector<int>(s->bonenums[0], s->bonenums[0] + 4), (std::vector<int>{1, 2, 3, 3}));
    EXPECT_EQ(std::vector<int>(s->bonenums[1], s->bonenums[1] + 4), (std::vector<int>{3, 3, 3, 3}));
    EXPECT_EQ(std::vector<float>(s->boneweights[0], s->boneweights[0] + 4), (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(std::vector<float>(s->boneweights[1], s->boneweights[1] + 4), (std::vector<float>{0.5f, 0.5f, 0, 0}));
    EXPECT_EQ(std::vector<float>(s->boneweights[2], s->boneweights[2] + 4), (std::vector<float>{0.25f, 0.75f, 0, 0}));

    // Without joints the vertices hang fully on the node of their mesh.
    Doc plain;
    Load u(Triangle(plain));
    EXPECT_EQ(std::vector<int>(u.mod->surfaces->bonenums[2], u.mod->surfaces->bonenums[2] + 4), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(u.mod->surfaces->boneweights[2][0], 1);
}

TEST(GltfPrimitives, MorphTargets) {
    Doc d;
    int pos = d.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3", 3);
    int delta = d.floats({0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3", 3);
    std::string attrs = "{\"attributes\": {\"POSITION\": " + std::to_string(pos) + "}";
    std::string target = "{\"POSITION\": " + std::to_string(delta) + "}";
    // The mesh has one weight for two targets, the second of them empty, and its second primitive
    // has no targets at all.
    Load l(d.json("\"meshes\": [{\"weights\": [0.25], \"primitives\": [" + attrs + ", \"targets\": [" + target + ", {}]}, " +
                  attrs + "}]}], \"nodes\": [{\"mesh\": 0}], \"scenes\": [{\"nodes\": [0]}]"));
    ASSERT_TRUE(l.ok) << l.out;
    EXPECT_EQ(l.out, "morphtargets count changed between primitives\n");
    // Both surfaces must have two morphs, including the one whose primitive lists none. The weight
    // that the mesh leaves out is 0.
    for (const surface_s *s : l.surfaces()) {
        EXPECT_EQ(s->nummorphs, 2);
        EXPECT_EQ(s->morphweights[0], 0.25f);
        EXPECT_EQ(s->morphweights[1], 0);
        EXPECT_NE(s->AnimateMorphs, nullptr);
    }
    const surface_s *first = l.surfaces()[0], *second = l.surfaces()[1];
    // The positions of the targets follow the three base vertices in the same array, so target 0
    // starts at 3 and target 1 at 6. The base z is 0, so the 1 must come from the target.
    EXPECT_EQ(first->positions[3 + 2][2], 1);    // target 0, vertex 2
    EXPECT_EQ(second->positions[3 + 2][2], 0);   // the primitive without targets gets zero ones
}

}  // namespace
