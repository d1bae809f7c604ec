// Model assembly: the GLB container, version and extension checks, the node
// walk (bone order, repeated and cyclic references, invalid indices), skins,
// the root matrix and what a document without meshes gives.
#include <gtest/gtest.h>

#include <string>

#include "gltftest.h"

namespace {

using gltftest::Bytes;
using gltftest::Doc;
using gltftest::Load;
using gltftest::Setting;
using gltftest::Triangle;

// Builds glTF JSON and GLB containers in memory, loads each through Load and compares the success
// flag, the exact printed text and, where a load succeeds, the bones, matrices and surfaces. Glb
// and BinTriangle make binary files whose header fields can be falsified; Nodes wraps a list of
// nodes around one triangle mesh, so a test writes only the hierarchy it is about. Expected
// messages are matched whole, so a change in wording, order or number of messages fails a test.
// Bones are numbered by the loader's walk and not by node index, which the bone tests rely on.
std::string Le32(uint32_t v) { return Bytes<uint32_t>({v}); }

// A version 2 GLB of the JSON text and the BIN chunk; total, the lengths and the types can be forced.
std::string Glb(const std::string &json, const std::string &bin, long total = -1, long jsonlen = -1,
                uint32_t jsontype = 0x4E4F534A, uint32_t bintype = 0x004E4942) {
    // A forced jsonlen changes only the number in the chunk header; the text itself is still
    // written whole. Each chunk is its length, its type, then its data.
    std::string body = Le32(jsonlen < 0 ? (uint32_t)json.size() : (uint32_t)jsonlen) + Le32(jsontype) + json +
                       Le32((uint32_t)bin.size()) + Le32(bintype) + bin;
    // The total counts the 12 bytes of magic, version and length as well as both chunks.
    uint32_t length = total < 0 ? (uint32_t)(12 + body.size()) : (uint32_t)total;
    return "glTF" + Le32(2) + Le32(length) + body;
}

// The JSON of one triangle whose positions lie in buffer 0 (the BIN chunk).
std::string BinTriangle(std::string &bin) {
    // Nine floats are 36 bytes, the byteLength that the buffer and the view below both state.
    bin = Bytes<float>({0, 0, 0, 1, 0, 0, 0, 1, 0});
    return "{\"asset\": {\"version\": \"2.0\"}, \"buffers\": [{\"byteLength\": 36}], \"bufferViews\": [{\"buffer\": 0, "
           "\"byteLength\": 36}], \"accessors\": [{\"bufferView\": 0, \"componentType\": 5126, \"type\": \"VEC3\", "
           "\"count\": 3}], \"meshes\": [{\"primitives\": [{\"attributes\": {\"POSITION\": 0}}]}], \"nodes\": "
           "[{\"mesh\": 0}], \"scenes\": [{\"nodes\": [0]}]}";
}

TEST(GltfAssembly, GlbContainers) {
    std::string bin, json = BinTriangle(bin);
    std::string good = Glb(json, bin);
    // Version 1 has one 20-byte header: magic, version, total, content length and content format.
    // Eight spaces follow, so the total is 28 and the content parses to nothing, which is why this
    // case gets as far as the version message.
    std::string v1 = "glTF" + Le32(1) + Le32(20 + 8) + Le32(8) + Le32(0) + std::string(8, ' ');
    std::string v1odd = "glTF" + Le32(1) + Le32(20 + 8) + Le32(6) + Le32(0) + std::string(8, ' ');
    // 0xFFFFFFF0 + 20 wraps to 4 in 32 bits, so a length check that adds without widening would
    // take this content as fitting.
    std::string v1past = "glTF" + Le32(1) + Le32(20 + 8) + Le32(0xFFFFFFF0u) + Le32(0) + std::string(8, ' ');
    std::string v3 = good;
    // Byte 4 is the low byte of the little-endian version, so this one write turns 2 into 3.
    v3[4] = 3;
    // Containers that don't match fail before any message.
    const struct {
        const char *what;
        std::string data;
        int ok;
        std::string out;
    } cases[] = {
        {"a whole file", good, 1, ""},
        {"trailing bytes after the total length", good + "junk", 1, ""},
        {"shorter than 28 bytes", good.substr(0, 27), 0, ""},
        {"shorter than its total length", good.substr(0, good.size() - 1), 0, ""},
        {"another magic", "gLTF" + good.substr(4), 0, ""},
        {"version 3", v3, 0, ""},
        {"a JSON chunk of another type", Glb(json, bin, -1, -1, 0x4E4F534B), 0, ""},
        {"a BIN chunk of another type", Glb(json, bin, -1, -1, 0x4E4F534A, 0x004E4943), 0, ""},
        {"total length unlike the chunks", Glb(json, bin, (long)good.size() - 4), 0, ""},
        {"a JSON chunk past the file", Glb(json, bin, -1, 0xFFFFFFF0L), 0, ""},
        {"no room for the BIN chunk header", "glTF" + Le32(2) + Le32(28) + Le32(8) + Le32(0x4E4F534A) + std::string(8, ' '), 0, ""},
        {"version 1 content not a multiple of 4", v1odd, 0, ""},
        {"version 1 content past the file", v1past, 0, ""},
        {"version 1 with an empty document", v1, 0, "m.glb: unsupported gltf version (0.00)\n"},
    };
    // The smallest sizes follow from the layout: 12 bytes of header and two 8-byte chunk headers
    // make 28. In the case without room for the BIN header, 12 + 8 + 8 bytes of JSON already use
    // up all 28.
    for (const auto &c : cases) {
        Load l(c.data, "m.glb", true);
        EXPECT_EQ(l.ok, c.ok) << c.what;
        EXPECT_EQ(l.out, c.out) << c.what;
    }
}

TEST(GltfAssembly, VersionsAndRequiredExtensions) {
    Doc d;
    std::string tri = Triangle(d);
    // Replaces the first match in a copy, leaving tri as it was for the next case. The text must
    // occur in tri: otherwise find gives npos and replace throws std::out_of_range.
    auto with = [&](const std::string &from, const std::string &to) {
        std::string s = tri;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // Has to match, character for character, the asset member in the text that Triangle returns.
    const std::string asset = "\"asset\": {\"version\": \"2.0\"}";
    const struct {
        std::string json;
        int ok;
        // Printed text does not mean failure: several cases load with ok 1 and still warn.
        std::string out;
    } cases[] = {
        {tri, 1, ""},
        {with(asset, "\"asset\": {\"version\": 2}"), 1, ""},
        {with(asset, "\"asset\": {\"version\": \"2.1\"}"), 0, "m.gltf: unsupported gltf version (2.10)\n"},
        {with(asset, "\"assets\": {}"), 0, "m.gltf: unsupported gltf version (0.00)\n"},
        {with(asset, "\"asset\": {\"version\": \"3.0\", \"minVersion\": \"2.0\"}"), 1,
         "Standard feature m.gltf.asset.minVersion is not supported\nGLTF property m.gltf.asset.version was not used\n"},
        {with(asset, asset + ", \"extensionsRequired\": [\"KHR_texture_transform\"]"), 0,
         "^&C0m.gltf: Required gltf2 extension \"KHR_texture_transform\" not supported\n"},
        {with(asset, asset + ", \"extensionsRequired\": [\"KHR_materials_unlit\"]"), 1, ""},
        {with(asset, asset + ", \"extensionsUsed\": [\"KHR_materials_volume\", \"KHR_draco_mesh_compression\", \"X\"]"),
         1,
         "m.gltf: gltf2 extension \"KHR_materials_volume\" follows draft implementation, and may be "
         "non-standard/buggy\nm.gltf: gltf2 extension \"KHR_draco_mesh_compression\" not known\n"
         "m.gltf: gltf2 extension \"X\" not known\n"},
        {"not json at all", 0, "m.gltf: unsupported gltf version (0.00)\n"},
    };
    // A minVersion of 2.0 lets version 3.0 load, while 2.1 without one is refused. Likewise an
    // unsupported extension ends the load only when listed as required; in extensionsUsed it gives
    // a message and the load goes on.
    for (const auto &c : cases) {
        Load l(c.json);
        EXPECT_EQ(l.ok, c.ok) << c.json;
        EXPECT_EQ(l.out, c.out) << c.json;
        // The type is set even when the load fails, so it says nothing about success.
        EXPECT_EQ(l.mod->type, 2);
    }
}

// A document of nodes (the JSON of each) whose first node holds the triangle's mesh.
std::string Nodes(Doc &d, const std::string &nodes, const std::string &scene) {
    // The returned accessor index is spliced into the mesh, so the nodes can refer to mesh 0
    // without knowing how the Doc numbers its accessors.
    int pos = d.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3", 3);
    return d.json("\"meshes\": [{\"primitives\": [{\"attributes\": {\"POSITION\": " + std::to_string(pos) +
                  "}}]}], \"nodes\": [" + nodes + "], \"scenes\": [{\"nodes\": [" + scene + "]}]");
}

TEST(GltfAssembly, BonesComeParentsFirstWhateverTheNodeOrder) {
    Doc d;
    // Node 0 is the leaf: leaf <- mid (2) <- top (1).
    Load l(Nodes(d, "{\"name\": \"leaf\", \"mesh\": 0}, {\"name\": \"top\", \"children\": [2]}, "
                    "{\"name\": \"mid\", \"children\": [0]}, {\"name\": \"alone\"}",
                 "1"));
    ASSERT_TRUE(l.ok) << l.out;
    const surface_s *s = l.mod->surfaces;
    // Four bones although the scene lists only top: the node named alone is not reached from it,
    // yet gets a bone without a parent, after the others.
    ASSERT_EQ(s->numbones, 4);
    const char *names[] = {"top", "mid", "leaf", "alone"};
    const int parents[] = {-1, 0, 1, -1};
    for (int i = 0; i < 4; i++) {
        EXPECT_STREQ(s->bones[i].name, names[i]);
        EXPECT_EQ(s->bones[i].parent, parents[i]) << i;
    }
    // Bone numbers differ from node numbers: leaf is node 0 but bone 2, and the vertices must
    // refer to the bone.
    EXPECT_EQ(s->ownbone, 2);
    EXPECT_EQ(s->bonenums[0][0], 2);
}

TEST(GltfAssembly, NodeReferencesThatRepeatOrDoNotResolve) {
    {
        // Reached from two parents: processed twice, its mesh made twice; the last visit's parent stays.
        Doc d;
        // Nodes 1 and 2 both name node 0 as their child, and the scene visits them in that order.
        Load l(Nodes(d, "{\"mesh\": 0}, {\"children\": [0]}, {\"children\": [0]}", "1, 2"));
        ASSERT_TRUE(l.ok) << l.out;
        EXPECT_EQ(l.surfaces().size(), 2u);
        const surface_s *s = l.mod->surfaces;
        // The nodes have no names, so the bone takes its path in the document, nodes.2. Going
        // through ownbone and parent keeps the check independent of the bone numbering.
        EXPECT_STREQ(s->bones[s->bones[s->ownbone].parent].name, "nodes.2");
    }
    {
        Doc d;
        // Bad child indices are skipped and the load succeeds. Index 9000 gets no message, unlike
        // 5 and -1.
        Load l(Nodes(d, "{\"mesh\": 0, \"children\": [5, -1, 9000]}", "0"));
        EXPECT_TRUE(l.ok);
        EXPECT_EQ(l.out, "m.gltf: Invalid node index 5\nm.gltf: Invalid node index -1\n");
    }
    {
        // A node that is its own ancestor ends the load.
        Doc d;
        // The walk goes 0, 1, 2 and back to 1, so node 1 is the one the message names.
        Load l(Nodes(d, "{\"mesh\": 0, \"children\": [1]}, {\"children\": [2]}, {\"children\": [1]}", "0"));
        EXPECT_FALSE(l.ok);
        EXPECT_EQ(l.out, "m.gltf: node 1 is its own ancestor\n");
    }
    {
        // Each node reaching the next one twice would make 2^20 visits.
        Doc d;
        std::string nodes = "{}";
        // Node i lists node i - 1 twice. Starting from node 20, node 19 is visited 2 times, node
        // 18 4 times and node 0 1048576 times. No node is its own ancestor here, so only a limit
        // on the total number of visits stops the walk.
        for (int i = 1; i <= 20; i++) nodes += ", {\"children\": [" + std::to_string(i - 1) + ", " + std::to_string(i - 1) + "]}";
        Load l(Nodes(d, nodes, "20"));
        EXPECT_FALSE(l.ok);
        EXPECT_EQ(l.out, "m.gltf: the scene reaches its nodes more than 8192 times\n");
    }
}

TEST(GltfAssembly, SkinsGiveInverseBindMatrices) {
    Doc d;
    // Column-major as glTF stores it: a scale of 2 with the translation 1, 2, 3 in the last four
    // values.
    int ibm = d.floats({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1}, "MAT4", 16);
    // The 9s would show up in the bone's inverse if this accessor were read after all.
    int shorts = d.accessor(Bytes<int16_t>({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 9, 9, 9, 1}), 5122, "MAT4", 1,
                            ", \"normalized\": true");
    int pos = d.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3", 3);
    std::string mesh = "\"meshes\": [{\"primitives\": [{\"attributes\": {\"POSITION\": " + std::to_string(pos) + "}}]}]";
    // Joints of the first skin: node 1, then an index past the nodes that ends the list.
    Load l(d.json(mesh + ", \"skins\": [{\"joints\": [1, 7, 2], \"inverseBindMatrices\": " + std::to_string(ibm) +
                  "}, {\"joints\": [2], \"inverseBindMatrices\": " + std::to_string(shorts) +
                  "}], \"nodes\": [{\"mesh\": 0, \"skin\": 0, \"children\": [1, 2]}, {}, {\"skin\": 1}], "
                  "\"scenes\": [{\"nodes\": [0]}]"));
    ASSERT_TRUE(l.ok) << l.out;
    // The walk meets the nodes in the order 0, 1, 2, so here bone and node numbers agree.
    const bone_s *bones = l.mod->surfaces->bones;
    // The loader keeps three rows of four, so the translation moves from values 12 to 14 of the
    // source to places 3, 7 and 11.
    const float scaled[12] = {2, 0, 0, 1, 0, 2, 0, 2, 0, 0, 2, 3};
    for (int k = 0; k < 12; k++) EXPECT_EQ(bones[1].inverse[k], scaled[k]) << k;
    // Normalised shorts are no inverse bind matrices: the identity.
    const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    // Node 2 also stands in the first skin's joints, but after the invalid 7, so that skin gives
    // it no matrix.
    for (int k = 0; k < 12; k++) EXPECT_EQ(bones[2].inverse[k], identity[k]) << k;
}

TEST(GltfAssembly, TheRootMatrixTurnsYUpToZUpAndScales) {
    // With orientation 1 the translation (x, y, z) becomes (z, x, y) times the scale: (1, 2, 3) at
    // 30 gives (90, 30, 60). With orientation 0 the axes stay put and only the scale applies: (2,
    // 4, 6) at 2.
    const struct {
        const char *scale, *orientation;
        float position[3];
    } cases[] = {
        {"30", "1", {90, 30, 60}},
        {"1", "1", {3, 1, 2}},
        {"2", "0", {2, 4, 6}},
    };
    for (const auto &c : cases) {
        // Both settings have to be in place before the Load below, since the root matrix is worked
        // out while loading.
        Setting scale("mod_gltf_scale", c.scale), orientation("mod_gltf_standardorientation", c.orientation);
        Doc d;
        Load l(Nodes(d, "{\"mesh\": 0, \"translation\": [1, 2, 3], \"camera\": 0}", "0"));
        ASSERT_TRUE(l.ok) << l.out;
        const float *m = l.mod->surfaces->bindpose;
        EXPECT_EQ(m[3], c.position[0]);
        EXPECT_EQ(m[7], c.position[1]);
        EXPECT_EQ(m[11], c.position[2]);
        // The only node is bone 0, so camerabone holds the bone number plus one.
        EXPECT_EQ(l.mod->camerabone, 1);
    }
}

TEST(GltfAssembly, ADocumentWithoutMeshesFails) {
    Doc d;
    // Two key times and two translations make a complete animation, so the missing meshes are the
    // only reason left to fail.
    int t = d.floats({0, 1}, "SCALAR", 1), v = d.floats({0, 0, 0, 1, 1, 1}, "VEC3", 3);
    Load l(d.json("\"nodes\": [{}], \"scenes\": [{\"nodes\": [0]}], \"animations\": [{\"samplers\": [{\"input\": " +
                  std::to_string(t) + ", \"output\": " + std::to_string(v) +
                  "}], \"channels\": [{\"sampler\": 0, \"target\": {\"node\": 0, \"path\": \"translation\"}}]}]"));
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(l.out, "m.gltf: Doesn't contain any meshes...\n");
    // With no nodes, scenes or animations either, the load fails without a word.
    Load empty("{\"asset\": {\"version\": 2}}");
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.out, "");
}

}  // namespace
