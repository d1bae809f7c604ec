// Document access: references, URIs and paths (files outside the model's
// folder refused), data URIs, buffers from the BIN chunk and from files,
// views, accessors with strides, normalised types and sparse substitution,
// the warning budget and the report of unread members.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "gltftest.h"
#include "testutil.h"

namespace {

using gltftest::Bytes;
using gltftest::DataUri;
using gltftest::Printed;
using gltftest::State;

// Calls the document layer's functions directly on small JSON texts, without assembling a model.
// State holds the parsed text along with a version, a file name and an optional BIN chunk; its at
// method finds the node to hand to the function under test, and Printed captures what that
// function writes. Faults show up in three ways: a null or false result, a warning with zeros in
// place of data, or a gltf_abort that ends the load. The warning budget and the marks on members
// already read belong to a State, so most tests make a fresh one for each case.
TEST(GltfDocument, RelativePaths) {
    const struct {
        const char *model, *uri, *path;
    } cases[] = {
        {"models/b/m.gltf", "../x.bin", "models/x.bin"},
        {"b/m.gltf", "../x.bin", "x.bin"},
        {"m.gltf", "../x.bin", "../x.bin"},
        {"models\\m.gltf", "x.bin", "models\\x.bin"},
        {"/abs/m.gltf", "x%20y.bin", "/abs/x%20y.bin"},
        {"http://host/m.gltf", "x%20y%00.bin", "http://host/x y%00.bin"},
        {"models/m.gltf", "/x.bin", "x.bin"},
    };
    // Each ../ takes one folder off the model's path, and stays in the result once none is left.
    // Escapes are decoded only for the http model, where %20 becomes a space but %00 is kept as
    // text. A leading slash drops the model's folder along with the slash itself.
    for (const auto &c : cases) {
        char out[64];
        ASSERT_TRUE(GLTF_RelativePath(c.model, out, sizeof(out), c.uri)) << c.uri;
        EXPECT_STREQ(out, c.path) << c.model << " " << c.uri;
    }
    char small[8];
    // The result models/x.bin needs 13 bytes with its terminator and small has 8, so the call must
    // report failure.
    EXPECT_FALSE(GLTF_RelativePath("models/m.gltf", small, sizeof(small), "x.bin"));
}

TEST(GltfDocument, UrisOutsideTheModelsFolderEndTheLoad) {
    const struct {
        const char *uri;
        bool inside;
    } cases[] = {
        {"x.bin", true},          {"sub/x.bin", true},       {"sub/../x.bin", true}, {"./x.bin", true},
        {"a//b.bin", true},       {"/etc/passwd", false},    {"../x.bin", false},    {"sub/../../x.bin", false},
        {"..\\x.bin", false},     {"\\x.bin", false},        {"a/./../../b", false}, {"..", false},
    };
    // What counts is the depth along the way: sub/../x.bin goes to 1 and back to 0 and passes,
    // while a/./../../b goes 1, 1, 0, -1 and is refused. A backslash separates folders just as a
    // slash does, and a leading separator is refused outright.
    for (const auto &c : cases) {
        State st("{}");
        bool ended = false;
        std::string out = Printed([&] {
            // The refusal comes as an exception and not as a result. It is caught inside the
            // lambda so that Printed can still return the message.
            try {
                GLTF_CheckURI(st.s, c.uri);
            } catch (const gltf_abort &) {
                ended = true;
            }
        });
        EXPECT_EQ(ended, !c.inside) << c.uri;
        EXPECT_EQ(out, c.inside ? "" : std::string("m.gltf: uri ") + c.uri + " names a file outside the model's folder\n");
    }
}

TEST(GltfDocument, DataUris) {
    const struct {
        const char *uri;
        bool decoded;
        std::string bytes;
    } cases[] = {
        {"data:application/octet-stream;base64,AAEC", true, std::string("\0\1\2", 3)},
        {"data:application/octet-stream;base64,AAE=", true, std::string("\0\1", 2)},
        {"data:application/octet-stream;base64,AA==", true, std::string("\0", 1)},
        {"data:application/octet-stream;base64,AAECAAE", true, std::string("\0\1\2", 3)},   // no padding: cut
        {"data:;base64,", true, ""},
        {"data:x;base64,AA\\u0041ECAA", true, ""},
        {"data:application/octet-stream,AAEC", false, ""},
        {"data:x;charset=utf8,AAEC", false, ""},
        {"data:x;base64;y,AAEC", false, ""},
        {"file.bin", false, ""},
    };
    // Decoding needs base64 as the last parameter before the comma, so base64;y is turned down.
    // Only whole groups of four characters count: AAECAAE gives the three bytes of AAEC and loses
    // AAE. A JSON escape within the data gives an empty result, which is still not null.
    for (const auto &c : cases) {
        State st(std::string("{\"uri\": \"") + c.uri + "\"}");
        // Starts at 99 so that a length the call failed to set would not pass for an empty result.
        size_t len = 99;
        unsigned char *data = JSON_MallocDataURI(st.at("uri"), &len);
        EXPECT_EQ(data != nullptr, c.decoded) << c.uri;
        if (!data) continue;
        // Built with an explicit length because the decoded bytes contain zeros.
        EXPECT_EQ(std::string((char *)data, len), c.bytes) << c.uri;
        // One zero byte follows the data and is not counted in len.
        EXPECT_EQ(data[len], 0);
        // The caller owns the block and releases it with free.
        free(data);
    }
}

TEST(GltfDocument, BuffersFromTheBinChunkAndFromFiles) {
    {
        // A GLB's buffer 0 without a uri is its BIN chunk; in a .gltf it has no data.
        State glb("{\"buffers\": [{\"byteLength\": 4}], \"bufferViews\": [{\"buffer\": 0, \"byteLength\": 4}]}", 2,
                  "m.glb", "abcd");
        gltf_bufferview v;
        // A reference is just a number node. It is made by hand, outside the document, so it must
        // be destroyed here and can serve both States.
        json_node *ref = JSON_CreateNode(nullptr, "ref", nullptr, "0", nullptr, json_type_number);
        ASSERT_TRUE(GLTF_GetBufferViewData(glb.s, &v, ref));
        EXPECT_EQ(std::string((char *)v.data, v.length), "abcd");
        State text("{\"buffers\": [{\"byteLength\": 4}], \"bufferViews\": [{\"buffer\": 0, \"byteLength\": 4}]}");
        EXPECT_FALSE(GLTF_GetBufferViewData(text.s, &v, ref));
        JSON_Destroy(ref);
    }
    ketltest::TempDir dir;
    // Four bytes, where the document below declares a byteLength of 8.
    dir.write("sub/short.bin", "0123");
    std::string model = dir.file("sub/m.gltf");
    // View 1 covers bytes 2 to 5. That is within the declared 8 but beyond the 4 that the file
    // holds, so it must be refused; view 0 fits both.
    State st("{\"buffers\": [{\"byteLength\": 8, \"uri\": \"short.bin\"}, {\"byteLength\": 4, \"uri\": \"gone.bin\"}],"
             " \"bufferViews\": [{\"buffer\": 0, \"byteLength\": 4}, {\"buffer\": 0, \"byteOffset\": 2, \"byteLength\": 4},"
             " {\"buffer\": 1, \"byteLength\": 4}]}",
             2, model);
    json_node *refs[3];
    // Ref i resolves to bufferView i.
    for (int i = 0; i < 3; i++) refs[i] = JSON_CreateNode(nullptr, "ref", nullptr, std::to_string(i).c_str(), nullptr, json_type_number);
    gltf_bufferview v;
    std::string out = Printed([&] {
        // The file is shorter than byteLength: the buffer is as long as the file.
        EXPECT_TRUE(GLTF_GetBufferViewData(st.s, &v, refs[0]));
        EXPECT_EQ(std::string((char *)v.data, v.length), "0123");
        EXPECT_FALSE(GLTF_GetBufferViewData(st.s, &v, refs[1]));
        EXPECT_FALSE(GLTF_GetBufferViewData(st.s, &v, refs[2]));
        EXPECT_FALSE(GLTF_GetBufferViewData(st.s, &v, refs[2]));   // read once, reported once
    });
    // Four calls give two messages: the first succeeds, the second names the view, and the missing
    // file is reported by the third call but not by the fourth.
    EXPECT_EQ(out, model + ": bufferView 1 lies beyond its buffer\n" + model + ": Unable to read buffer file " +
                       dir.file("sub/gone.bin") + "\n");
    for (json_node *r : refs) JSON_Destroy(r);
}

// An accessor of the document resolved and read as floats.
std::vector<float> ReadFloats(const std::string &accessor, const std::string &bytes, int count, int wanted,
                              std::string *printed = nullptr) {
    // The bytes travel as a data URI in buffer 0, and one view spans them all. The accessors under
    // test therefore set their own offsets within view 0.
    State st("{\"buffers\": [{\"byteLength\": " + std::to_string(bytes.size()) + ", \"uri\": \"" + DataUri(bytes) +
             "\"}], \"bufferViews\": [{\"buffer\": 0, \"byteLength\": " + std::to_string(bytes.size()) +
             "}], \"accessors\": [" + accessor + "], \"ref\": 0}");
    // Filled with 99, so an element the reader leaves untouched can't be mistaken for one it set
    // to 0.
    std::vector<float> out((size_t)(count * wanted), 99);
    // Resolving and reading share one capture, so a fault that both steps report appears twice, in
    // that order.
    std::string text = Printed([&] {
        gltf_accessor a;
        GLTF_GetAccessor(st.s, &a, st.at("ref"));
        GLTF_AccessorToDataF(st.s, count, wanted, &a, out.data());
    });
    if (printed) *printed = text;
    return out;
}

TEST(GltfDocument, AccessorsReadAsFloats) {
    const std::string view = "\"bufferView\": 0, ";
    const struct {
        const char *what;
        std::string accessor, bytes;
        // The elements to read and the floats for each. Neither has to match the accessor: missing
        // components come out as 0 and surplus ones are dropped.
        int count, wanted;
        std::vector<float> values;
    } cases[] = {
        {"VEC3 read as four", "{" + view + "\"componentType\": 5126, \"type\": \"VEC3\", \"count\": 1}",
         Bytes<float>({1, 2, 3}), 1, 4, {1, 2, 3, 0}},
        {"MAT4 gives its first four", "{" + view + "\"componentType\": 5126, \"type\": \"MAT4\", \"count\": 1}",
         Bytes<float>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}), 1, 4, {1, 2, 3, 4}},
        {"normalised bytes clamp at -1", "{" + view + "\"componentType\": 5120, \"normalized\": 1, \"type\": \"VEC2\", \"count\": 2}",
         Bytes<signed char>({-128, 127, 0, -127}), 2, 2, {-1, 1, 0, -1}},
        {"unsigned shorts", "{" + view + "\"componentType\": 5123, \"normalized\": 1, \"type\": \"SCALAR\", \"count\": 2}",
         Bytes<uint16_t>({65535, 0}), 2, 1, {1, 0}},
        {"plain bytes", "{" + view + "\"componentType\": 5121, \"type\": \"SCALAR\", \"count\": 2}",
         Bytes<unsigned char>({7, 200}), 2, 1, {7, 200}},
        {"byteOffset and stride", "{" + view + "\"byteOffset\": 4, \"componentType\": 5126, \"type\": \"SCALAR\", \"count\": 2}",
         Bytes<float>({9, 1, 2}), 2, 1, {1, 2}},
        {"elements past the data read 0", "{" + view + "\"componentType\": 5126, \"type\": \"VEC2\", \"count\": 9}",
         Bytes<float>({1, 2, 3}), 3, 2, {1, 2, 0, 0, 0, 0}},
        {"no bufferView: zeros", "{\"componentType\": 5126, \"type\": \"SCALAR\", \"count\": 2}", Bytes<float>({5}), 2,
         1, {0, 0}},
        {"sparse over zeros, an index past the end skipped",
         "{\"componentType\": 5126, \"type\": \"SCALAR\", \"count\": 3, \"sparse\": {\"count\": 2, \"indices\": "
         "{\"bufferView\": 0, \"componentType\": 5121}, \"values\": {\"bufferView\": 0, \"byteOffset\": 4}}}",
         std::string("\x01\x07\0\0", 4) + Bytes<float>({5, 6}), 3, 1, {0, 5, 0}},
    };
    // Normalised values are divided by the type's maximum: -128 / 127 is below -1 and is clamped,
    // 65535 / 65535 is 1. Of the 12 bytes read as VEC2, only the first 8 make a whole element; the
    // second would need bytes 8 to 15, so it reads 0, 0 and the 3 is lost. In the sparse case the
    // indices are 1 and 7 for three elements: 5 lands at 1, and 6 has no place to go.
    for (const auto &c : cases) EXPECT_EQ(ReadFloats(c.accessor, c.bytes, c.count, c.wanted), c.values) << c.what;
}

TEST(GltfDocument, BrokenAccessorsWarnAndHoldNothing) {
    const struct {
        std::string accessor, message;
        // What the single float reads afterwards. It is 0 in most cases and not the 99 of
        // ReadFloats, so the output is written even when the accessor is broken.
        float value;
    } cases[] = {
        {"{\"bufferView\": 0, \"byteOffset\": 64, \"componentType\": 5126, \"type\": \"SCALAR\", \"count\": 1}",
         "m.gltf: byteOffset+bufferView.length beyond buffer size\n", 0},
        // An unknown type has one column of no size: every element reads the first value.
        {"{\"bufferView\": 0, \"componentType\": 5126, \"type\": \"VEC9\", \"count\": 1}",
         "m.gltf: glTF2 unsupported type\n", 5},
        {"{\"bufferView\": 0, \"componentType\": 5124, \"type\": \"SCALAR\", \"count\": 1}",
         "GLTF_GetAccessor: m.gltf: glTF2 unsupported componentType (5124)\n"
         "GLTF_AccessorToDataF: m.gltf: glTF2 unsupported componentType (5124)\n", 0},
        {"{\"componentType\": 5126, \"type\": \"SCALAR\", \"count\": 1, \"sparse\": {\"count\": 9, \"indices\": "
         "{\"bufferView\": 0, \"componentType\": 5121}, \"values\": {\"bufferView\": 0}}}",
         "GLTF_ExpandSparse: m.gltf: sparse indexes violates bufferView\n", 0},
        {"{\"componentType\": 5126, \"type\": \"SCALAR\", \"count\": 1, \"sparse\": {\"count\": 1, \"indices\": "
         "{\"bufferView\": 0, \"componentType\": 5126}, \"values\": {\"bufferView\": 0}}}",
         "GLTF_ExpandSparse: m.gltf: glTF2 unsupported index componentType (5126)\n", 0},
        {"{\"componentType\": 5126, \"type\": \"SCALAR\", \"count\": 1, \"sparse\": {\"count\": 1, \"indices\": "
         "{\"bufferView\": 0, \"componentType\": 5121}, \"values\": {\"bufferView\": 0, \"byteOffset\": 8}}}",
         "GLTF_ExpandSparse: m.gltf: sparse values violates bufferView\n", 0},
    };
    // The buffer is one float, 4 bytes. An offset of 64 or 8 therefore lies past its end, and 9
    // one-byte sparse indices don't fit in it.
    for (const auto &c : cases) {
        std::string printed;
        std::vector<float> v = ReadFloats(c.accessor, Bytes<float>({5}), 1, 1, &printed);
        EXPECT_EQ(printed, c.message) << c.accessor;
        EXPECT_EQ(v[0], c.value) << c.accessor;
    }
}

TEST(GltfDocument, CountsBeyondAnyDataEndTheLoad) {
    // 2147483647 matrices of 64 bytes come to about 128 GiB. Without a bufferView there is no data
    // to hold the count against, so it has to be refused before memory is set aside for the zeros.
    State st("{\"accessors\": [{\"componentType\": 5126, \"type\": \"MAT4\", \"count\": 2147483647}], \"ref\": 0}");
    bool ended = false;
    std::string out = Printed([&] {
        try {
            gltf_accessor a;
            GLTF_GetAccessor(st.s, &a, st.at("ref"));
        } catch (const gltf_abort &) {
            ended = true;
        }
    });
    EXPECT_TRUE(ended);
    EXPECT_EQ(out, "m.gltf: the model's counts call for far more memory than its files hold\n");
}

TEST(GltfDocument, TangentsAndDirections) {
    State st("{}");
    gltf_accessor a = {};
    // Two tangents of four shorts, 8 bytes each, which is the stride set below: (1, 0, 0) with w
    // -1, and (-1, 0, 0) with w 1.
    std::string bytes = Bytes<int16_t>({32767, 0, 0, -32767, -32768, 0, 0, 32767});
    // The accessor is filled in by hand and borrows this memory, so bytes has to outlive it.
    a.data = (unsigned char *)&bytes[0];
    a.length = bytes.size();
    a.stride = 8;
    a.componentType = 5122;
    a.type = 0x0104;
    a.count = 2;
    float normals[2][3] = {{0, 0, 1}, {0, 0, 1}}, s[2][3], t[2][3];
    GLTF_AccessorToTangents(st.s, 2, normals, &a, s, t);
    EXPECT_FLOAT_EQ(s[0][0], 1);
    EXPECT_FLOAT_EQ(t[0][1], -1);   // w = -1: t = -(n x s)
    EXPECT_FLOAT_EQ(s[1][0], -1);   // -32768 clamps at -1
    // Here n x s is (0, -1, 0) and w is 1, so t points along -y as well, though for the opposite
    // reason.
    EXPECT_FLOAT_EQ(t[1][1], -1);
    float v[2][3] = {{2, 0, 0}, {0, 0, 0}};
    const double rotz[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, 5, 5, 1};   // column-major, 90 degrees about z
    // Works in place. The translation 5, 5, 5 must not reach a direction, and the result is
    // brought to unit length: (2, 0, 0) turns into (0, 1, 0).
    TransformDirArray(v, rotz, 2);
    EXPECT_FLOAT_EQ(v[0][0], 0);
    EXPECT_FLOAT_EQ(v[0][1], 1);
    EXPECT_FLOAT_EQ(v[1][0], 0);   // a zero vector stays zero
}

TEST(GltfDocument, FiveWarningsAModelAndTheUnreadMembers) {
    State st("{\"asset\": {\"version\": \"2.0\"}, \"a\": 1, \"b\": {\"c\": 2}, \"d\": 3, \"e\": 4, \"f\": 5, \"g\": 6}");
    // Looking a member up marks it as read, and the asset on the way to version with it. Finding b
    // marks b alone, so b.c is still reported.
    JSON_FindChild(st.s->root, "asset.version");
    JSON_FindChild(st.s->root, "b");
    std::string out = Printed([&] { JSON_WarnUnused(st.s, st.s->root); });
    // Six members are unread, but g is missing here because the fifth warning uses up the budget.
    EXPECT_EQ(out,
              "GLTF property m.gltf.a was not used\nGLTF property m.gltf.b.c was not used\n"
              "GLTF property m.gltf.d was not used\nGLTF property m.gltf.e was not used\n"
              "GLTF property m.gltf.f was not used\n");
    // GLTF_Warn draws on the same budget, so it prints nothing more for this State.
    EXPECT_EQ(Printed([&] { GLTF_Warn(st.s, "more\n"); }), "");
    char path[64] = "";
    JSON_GetPath(st.at("b.c"), path, 1, sizeof(path));
    // The path leaves out the m.gltf that heads the same member in the warnings.
    EXPECT_STREQ(path, "b.c");
}

TEST(GltfDocument, ReferencesByIndexAndById) {
    State v2("{\"nodes\": [{\"name\": \"a\"}, {\"name\": \"b\"}], \"ref\": 1, \"bad\": -1}");
    int index;
    // In version 2 a reference is a position in the array: 1 finds nodes.1.
    EXPECT_EQ(GLTF_FindJSONID(v2.s, "nodes", v2.at("ref"), &index), v2.at("nodes.1"));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(GLTF_FindJSONID(v2.s, "nodes", v2.at("bad"), &index), nullptr);
    // A null reference is allowed and gives null with index -1, so callers can pass on an optional
    // member without checking it first.
    EXPECT_EQ(GLTF_FindJSONID(v2.s, "nodes", nullptr, &index), nullptr);
    EXPECT_EQ(index, -1);
    // In version 1 the nodes are members of an object and the reference is a name. The index is
    // then the member's position: root is 0 and leg is 1.
    State v1("{\"nodes\": {\"root\": {}, \"leg\": {}}, \"ref\": \"leg\", \"bad\": \"arm\"}", 1);
    EXPECT_EQ(GLTF_FindJSONID(v1.s, "nodes", v1.at("ref"), &index), v1.at("nodes.leg"));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(GLTF_FindJSONID(v1.s, "nodes", v1.at("bad"), &index), nullptr);
    // After a failed search by name the index is 2, the number of members, and not -1. Only the
    // returned pointer tells whether the reference was found.
    EXPECT_EQ(index, 2);
}

}  // namespace
