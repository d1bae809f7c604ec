// The FBX importer: the tokenizer, property skipping and numeric arrays, the
// version check, geometry (polygons, texture coordinates, normals, colours),
// models and their transforms, materials, limbs, skin clusters, animation
// stacks with their curves, connections, the node visit order, file lists
// and refused input.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "convertertest.h"
#include "fbx.h"
#include "testutil.h"

namespace {

// ---------------------------------------------------------------------------
// Documents built in code
// ---------------------------------------------------------------------------

const char *const HEADER = "; FBX 7.4.0 project file\n";

std::string Doc(const std::string &objects, const std::string &connections = "") {
    return std::string(HEADER) + "FBXHeaderExtension:  {\n\tFBXVersion: 7400\n}\nObjects:  {\n" + objects +
           "}\nConnections:  {\n" + connections + "}\n";
}

// "Name: *N {" with the numbers on one "a:" line.
std::string Array(const std::string &name, const std::vector<double> &values) {
    std::string s = "\t\t" + name + ": *" + std::to_string(values.size()) + " {\n\t\t\ta: ";
    for (size_t i = 0; i < values.size(); i++) {
        char buf[64];
        snprintf(buf, sizeof(buf), "%s%.17g", i ? "," : "", values[i]);
        s += buf;
    }
    return s + "\n\t\t}\n";
}

std::string Id(double id) {
    char buf[64];
    snprintf(buf, sizeof(buf), "%.17g", id);
    return buf;
}

std::string Geometry(double id, const std::vector<double> &verts, const std::vector<double> &polys,
                     const std::string &layers = "") {
    return "\tGeometry: " + Id(id) + ", \"Geometry::\", \"Mesh\" {\n" + Array("Vertices", verts) +
           (polys.empty() ? "" : Array("PolygonVertexIndex", polys)) + layers + "\t}\n";
}

std::string Layer(const std::string &element, const std::string &arrays) {
    return "\t\t" + element + ": 0 {\n\t\t\tVersion: 101\n\t\t\tMappingInformationType: \"ByPolygonVertex\"\n" + arrays +
           "\t\t}\n";
}

// A Properties70 line.
std::string P(const std::string &name, const std::string &values) {
    return "\t\t\tP: \"" + name + "\", \"Vector3D\", \"Vector\", \"A\", " + values + "\n";
}

std::string Props(const std::string &lines) { return "\t\tProperties70:  {\n" + lines + "\t\t}\n"; }

std::string Model(double id, const std::string &name, const std::string &kind, const std::string &props = "") {
    return "\tModel: " + Id(id) + ", \"Model::" + name + "\", \"" + kind + "\" {\n\t\tVersion: 232\n" +
           (props.empty() ? "" : Props(props)) + "\t\tShading: T\n\t}\n";
}

std::string Material(double id, const std::string &name) {
    return "\tMaterial: " + Id(id) + ", \"Material::" + name + "\", \"\" {\n\t\tVersion: 102\n\t}\n";
}

std::string Skin(double id) { return "\tDeformer: " + Id(id) + ", \"Deformer::\", \"Skin\" {\n\t\tVersion: 101\n\t}\n"; }

std::string Cluster(double id, const std::vector<double> &indexes, const std::vector<double> &weights) {
    return "\tDeformer: " + Id(id) + ", \"SubDeformer::\", \"Cluster\" {\n" + Array("Indexes", indexes) +
           Array("Weights", weights) + Array("Transform", std::vector<double>(16, 2)) + "\t}\n";
}

std::string Curve(double id, const std::vector<double> &values) {
    return "\tAnimationCurve: " + Id(id) + ", \"AnimCurve::\", \"\" {\n\t\tDefault: 0\n" +
           Array("KeyTime", std::vector<double>(values.size(), 0)) + Array("KeyValueFloat", values) + "\t}\n";
}

std::string CurveNode(double id, const std::string &props = "") {
    return "\tAnimationCurveNode: " + Id(id) + ", \"AnimCurveNode::T\", \"\" {\n" + (props.empty() ? "" : Props(props)) +
           "\t}\n";
}

std::string AnimLayer(double id) { return "\tAnimationLayer: " + Id(id) + ", \"AnimLayer::Base\", \"\" {\n\t}\n"; }

std::string AnimStack(double id, const std::string &name, double seconds) {
    return "\tAnimationStack: " + Id(id) + ", \"AnimStack::" + name + "\", \"\" {\n" +
           Props("\t\t\tP: \"LocalStop\", \"KTime\", \"Time\", \"\", " + Id(seconds * 46186158000.0) + "\n") + "\t}\n";
}

std::string C(const std::string &kind, double child, double parent, const std::string &prop = "") {
    return "\tC: \"" + kind + "\"," + Id(child) + "," + Id(parent) + (prop.empty() ? "" : ", \"" + prop + "\"") + "\n";
}

// Reads one FBX text with the importer alone (no shared steps).
bool Load(const std::string &text) {
    ketltest::TempDir dir;
    dir.write("in.fbx", text);
    resetmodel();
    quiet = true;
    return loadfbx(dir.file("in.fbx").c_str(), filespec());
}

// A flat unit square of four control points and the two triangles over them.
const std::vector<double> SQUARE = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
const std::vector<double> TWOTRIS = {0, 1, ~2, 0, 2, ~3};

// ---------------------------------------------------------------------------
// Tokenizer
// ---------------------------------------------------------------------------

// The tokens of a text, one word each ("eol" for the end of a line).
std::string Describe(const std::string &text) {
    memstream s(text);
    fbx::p.start(&s);
    std::string out;
    fbx::token t;
    while (fbx::p.parse(t)) {
        if (!out.empty()) out += " ";
        switch (t.kind) {
        case fbx::T_NAME: out += std::string("name:") + t.s; break;
        case fbx::T_STRING: out += std::string("str:") + t.s; break;
        case fbx::T_COUNT: out += "count:" + std::to_string(t.i); break;
        case fbx::T_NUMBER: {
            char buf[64];
            snprintf(buf, sizeof(buf), "num:%g", t.f);
            out += buf;
            break;
        }
        case fbx::T_BEGIN: out += "{"; break;
        case fbx::T_END: out += "}"; break;
        default: out += "eol"; break;
        }
    }
    fbx::p.stop();
    return out;
}

TEST(ConverterFbx, Tokens) {
    const struct {
        const char *text, *tokens;
    } cases[] = {
        {"Objects:  {\n}\n", "eol name:Objects { eol }"},
        {"Model: 12, \"Model::a\", \"Mesh\" {", "eol name:Model num:12 str:Model::a str:Mesh {"},
        {"a: -1.5e2,+2,.5,7 ; comment 9\nb", "eol name:a num:-150 num:2 num:0.5 num:7 eol name:b"},
        {"Vertices: *24 {", "eol name:Vertices count:24 {"},
        {"C: \"OO\",1,2", "eol name:C str:OO num:1 num:2"},
        {"\"open string\nnext", "eol str:open string eol name:next"},
        {"x:y", "eol name:x name:y"},
        {"- .", "eol num:0 num:0"},   // a sign or point alone is a number of its own
        {"", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(Describe(c.text), c.tokens) << c.text;
    // Names and strings keep at most 63 characters; the rest of them is skipped.
    std::string longname(100, 'n'), longstr(100, 's');
    EXPECT_EQ(Describe(longname + " 1 \"" + longstr + "\" 2"),
              "eol name:" + longname.substr(0, 63) + " num:1 str:" + longstr.substr(0, 63) + " num:2");
}

TEST(ConverterFbx, LinesOfAnyLengthAreReadWhole) {
    // 20,000 numbers on one line, far past any fixed line buffer: none is cut in two.
    std::vector<double> values;
    for (int i = 0; i < 20000; i++) values.push_back(123456.25 + i);
    std::string text = Array("Vertices", values);
    memstream s(text);
    fbx::p.start(&s);
    fbx::token t;
    while (fbx::p.parse(t) && t.kind != fbx::T_COUNT) {
    }
    vector<double> read;
    EXPECT_TRUE(fbx::p.readarray(t.i, read));
    fbx::p.stop();
    ASSERT_EQ(read.length, 20000);
    for (int i = 0; i < read.length; i++) ASSERT_EQ(read[i], values[(size_t)i]) << i;
}

// Skips the property after the first token of the text, then names the next token past the ends of lines.
std::string AfterSkip(const std::string &text) {
    memstream s(text);
    fbx::p.start(&s);
    fbx::token t;
    fbx::p.parse(t);   // the end of the empty first line
    fbx::p.parse(t);
    fbx::p.skipprop();
    bool more;
    while ((more = fbx::p.parse(t)) && t.kind == fbx::T_NEWLINE) {
    }
    std::string next = more ? (t.kind == fbx::T_NAME ? t.s : "other") : "end";
    fbx::p.stop();
    return next;
}

TEST(ConverterFbx, SkippingProperties) {
    const struct {
        const char *text, *next;
    } cases[] = {
        // A value list that goes on past its line is skipped to the end of its first line only.
        {"P: 1, 2,\n 3, 4\nnext", "other"},
        {"P: 1, 2\nnext", "next"},
        // A block opened on the line is skipped whole, nested blocks and all.
        {"Block: {\n a: 1\n inner: {\n  x: {\n  }\n }\n}\nnext", "next"},
        {"Block: 1 { a: 2 }\n}\nnext", "next"},   // the one-line child ends at its brace
        {"Block: {\n a: 1\n", "end"},             // an unclosed block ends with the stream
    };
    for (const auto &c : cases) EXPECT_EQ(AfterSkip(c.text), c.next) << c.text;
}

TEST(ConverterFbx, DeepNestingCostsNoStack) {
    // 100,000 nested blocks, each opened on its own line by a name, are skipped without recursion.
    const int depth = 100000;
    std::string text = "Deep: {\n";
    for (int i = 0; i < depth; i++) text += "a: {\n";
    for (int i = 0; i < depth; i++) text += "}\n";
    text += "}\nnext";
    EXPECT_EQ(AfterSkip(text), "next");
    // The same inside an object and inside the Objects section: the model still reads.
    std::string deep = "\t\tDeep: {\n";
    for (int i = 0; i < depth; i++) deep += "x: {\n";
    for (int i = 0; i < depth; i++) deep += "}\n";
    deep += "\t\t}\n";
    std::string geometry = Geometry(1, SQUARE, TWOTRIS);
    geometry.insert(geometry.find("\t\tVertices"), deep);
    ASSERT_TRUE(Load(Doc(deep + geometry)));
    EXPECT_EQ(etriangles.length, 2);
}

TEST(ConverterFbx, Arrays) {
    const struct {
        const char *text;
        std::vector<int> ints;
    } cases[] = {
        {"*3 {\na: 1,2,3,4,5\n}\n", {1, 2, 3}},   // a declared count keeps that many
        {"*5 {\na: 1,2\n}\n", {1, 2}},            // fewer than declared: what is there
        {"*0 {\na: 1,2\n}\n", {1, 2}},            // no count: all of them
        {"*3 {\na: 1.9,-1.9,-0.5\n}\n", {1, -1, 0}},   // ints truncated toward zero
        {"*3 {\na: 1e300,-1e300,-nan\n}\n", {INT_MAX, INT_MIN, 0}},
        {"*2 {\na: 7, \"x\", name 8\n}\n", {7, 8}},   // other tokens are ignored
        {"*2\na: 1,2\n", {}},                         // no brace on the line: nothing
    };
    for (const auto &c : cases) {
        memstream s(c.text);
        fbx::p.start(&s);
        fbx::token t;
        while (fbx::p.parse(t) && t.kind != fbx::T_COUNT) {
        }
        vector<int> read;
        fbx::p.readarray(t.i, read);
        fbx::p.stop();
        EXPECT_EQ(std::vector<int>(read.buf, read.buf + read.length), c.ints) << c.text;
    }
}

TEST(ConverterFbx, OnlyTextFbx7PassesTheVersionCheck) {
    const char binary[] = "Kaydara FBX Binary  \0\x1a\0\xe8\x1c\0\0FBX 7";
    const struct {
        std::string first;
        bool passes;
    } cases[] = {
        {"; FBX 7.5.0 project file\n", true},
        {"; FBX 7.4.0 project file", true},
        {"; FBX 6.1.0 project file\n", false},
        {std::string(binary, sizeof(binary) - 1), false},   // the text ends at its first NUL
        {"", false},
    };
    for (const auto &c : cases) {
        memstream s(c.first);
        EXPECT_EQ(fbx::checkversion(&s), c.passes) << c.first;
    }
}

// ---------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------

TEST(ConverterFbx, GeometryGivesOneVertexPerCornerAndTurnedTriangles) {
    ASSERT_TRUE(Load(Doc(Geometry(1, SQUARE, TWOTRIS))));
    ASSERT_EQ(epositions.length, 6);
    EXPECT_TRUE(epositions[2] == Vec4(1, 1, 0, 1));
    EXPECT_TRUE(epositions[5] == Vec4(0, 1, 0, 1));
    ASSERT_EQ(etriangles.length, 2);
    // Corners (v, v+1, v+2) become the triangle (v+1, v, v+2), smoothing group -1.
    EXPECT_EQ(etriangles[0].vert[0], 1u);
    EXPECT_EQ(etriangles[0].vert[1], 0u);
    EXPECT_EQ(etriangles[0].vert[2], 2u);
    EXPECT_EQ(etriangles[1].vert[0], 4u);
    EXPECT_EQ(etriangles[0].smoothgroup, -1);
    ASSERT_EQ(emeshes.length, 1);
    // No model: the mesh keeps the empty name and material.
    EXPECT_STREQ(emeshes[0].name, "");
    EXPECT_STREQ(emeshes[0].material, "");
    EXPECT_EQ(emeshes[0].meshprops.contents, 0x2000000);
    EXPECT_EQ(eblends.length, 6);
    EXPECT_EQ(eblends[0].numweights, 0);
    // The import is turned a quarter about x, from y-up to z-up.
    EXPECT_NEAR(erotate.x, sqrt(0.5), 1e-15);
    EXPECT_NEAR(erotate.w, sqrt(0.5), 1e-15);
    // Without a polygon list every control point is a vertex and every three make a triangle.
    ASSERT_TRUE(Load(Doc(Geometry(1, {0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5, 6, 6, 6}, {}))));
    EXPECT_EQ(epositions.length, 5);
    ASSERT_EQ(etriangles.length, 1);
    EXPECT_EQ(etriangles[0].vert[0], 1u);
}

TEST(ConverterFbx, PolygonsOfMoreCornersAreFanned) {
    // A quad and a pentagon: 2 and 3 triangles from each one's first corner, winding kept.
    const std::vector<double> pentagon = {0, 0, 0, 1, 0, 0, 2, 1, 0, 1, 2, 0, 0, 1, 0};
    ASSERT_TRUE(Load(Doc(Geometry(1, pentagon, {0, 1, 2, ~3, 0, 1, 2, 3, ~4}))));
    EXPECT_EQ(epositions.length, 9);
    ASSERT_EQ(etriangles.length, 5);
    const uint expect[5][3] = {{1, 0, 2}, {2, 0, 3}, {5, 4, 6}, {6, 4, 7}, {7, 4, 8}};
    for (int t = 0; t < 5; t++)
        for (int k = 0; k < 3; k++) EXPECT_EQ(etriangles[t].vert[k], expect[t][k]) << t << " " << k;
    // A polygon list that ends without its closing corner still makes its polygon; lines and points make none.
    ASSERT_TRUE(Load(Doc(Geometry(1, pentagon, {0, ~1, 2, ~3, 0, 1, 2}))));
    EXPECT_EQ(epositions.length, 7);
    EXPECT_EQ(etriangles.length, 1);
}

TEST(ConverterFbx, CornersOnMissingControlPointsLeaveTheirTrianglesOut) {
    ASSERT_TRUE(Load(Doc(Geometry(1, SQUARE, {0, 1, ~2, 0, 9, ~3, -2147483647, 1, ~2}))));
    EXPECT_EQ(epositions.length, 9);
    EXPECT_TRUE(epositions[4] == Vec4(0, 0, 0, 1));
    ASSERT_EQ(etriangles.length, 1);
    EXPECT_EQ(etriangles[0].vert[1], 0u);
}

TEST(ConverterFbx, TextureCoordinatesNormalsAndColours) {
    // UVs through their index list, v flipped; normals one per control point; colours in order.
    const std::string layers =
        Layer("LayerElementUV", Array("UV", {0, 0, 1, 0, 1, 1, 0.25, 0.75}) + Array("UVIndex", {0, 1, 2, 0, 2, 9})) +
        Layer("LayerElementNormal", Array("Normals", {0, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0, 0})) +
        Layer("LayerElementColor", Array("Colors", {1, 0, 0, 1, 0, 1, 0, 0.5}));
    ASSERT_TRUE(Load(Doc(Geometry(1, SQUARE, TWOTRIS, layers))));
    ASSERT_EQ(etexcoords.length, 6);
    EXPECT_TRUE(etexcoords[1] == Vec4(1, 1, 0, 0));
    EXPECT_TRUE(etexcoords[2] == Vec4(1, 0, 0, 0));
    EXPECT_TRUE(etexcoords[5] == Vec4(0, 0, 0, 0));   // an index past the UVs: the neutral value
    ASSERT_EQ(enormals.length, 6);
    EXPECT_TRUE(enormals[2] == Vec3(0, 1, 0));   // corner 2 is control point 2
    EXPECT_TRUE(enormals[5] == Vec3(1, 0, 0));   // corner 5 is control point 3
    ASSERT_EQ(ecolors.length, 2);
    EXPECT_TRUE(ecolors[1] == Vec4(0, 1, 0, 0.5));

    // One UV pair per control point goes through the corners; normals per corner stay in order.
    const std::string percorner =
        Layer("LayerElementUV", Array("UV", {0, 0, 1, 0, 1, 1, 0, 1})) +
        Layer("LayerElementNormal", Array("Normals", {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 1, 0})) +
        Layer("LayerElementColor", Array("Colors", {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1}) +
                                       Array("ColorIndex", {3, 2, 1, 0, 0, 0}));
    ASSERT_TRUE(Load(Doc(Geometry(1, SQUARE, TWOTRIS, percorner))));
    EXPECT_TRUE(etexcoords[5] == Vec4(0, 0, 0, 0));   // control point 3: (0, 1) flipped
    EXPECT_TRUE(etexcoords[2] == Vec4(1, 0, 0, 0));
    EXPECT_TRUE(enormals[5] == Vec3(0, 1, 0));
    EXPECT_TRUE(ecolors[0] == Vec4(1, 1, 1, 1));
    EXPECT_TRUE(ecolors[1] == Vec4(0, 0, 1, 1));
}

TEST(ConverterFbx, AttributesStayWithTheirOwnGeometrysVertices) {
    // The first geometry gives no UVs and too many normals; the second gives UVs.
    const std::string first = Geometry(1, SQUARE, TWOTRIS, Layer("LayerElementNormal", Array("Normals", std::vector<double>(30, 1))));
    const std::string second = Geometry(2, SQUARE, TWOTRIS, Layer("LayerElementUV", Array("UV", {0.5, 0.5}) + Array("UVIndex", {0, 0, 0, 0, 0, 0})));
    ASSERT_TRUE(Load(Doc(first + second)));
    ASSERT_EQ(epositions.length, 12);
    ASSERT_EQ(etexcoords.length, 12);
    EXPECT_TRUE(etexcoords[5] == Vec4(0, 0, 0, 0));
    EXPECT_TRUE(etexcoords[6] == Vec4(0.5, 0.5, 0, 0));
    EXPECT_EQ(enormals.length, 6);   // the surplus normals do not spill onto the second geometry
}

TEST(ConverterFbx, ShapeGeometriesAreNotMeshes) {
    const std::string shape = "\tGeometry: 2, \"Blendshape::\", \"Shape\" {\n" + Array("Indexes", {0, 1, 2}) +
                              Array("Vertices", {0, 1, 0, 0, 1, 0, 0, 1, 0}) + "\t}\n";
    ASSERT_TRUE(Load(Doc(Geometry(1, SQUARE, TWOTRIS) + shape)));
    EXPECT_EQ(emeshes.length, 1);
    EXPECT_EQ(epositions.length, 6);
}

// ---------------------------------------------------------------------------
// Models and materials
// ---------------------------------------------------------------------------

TEST(ConverterFbx, AMeshTakesItsModelsNameMaterialAndTransforms) {
    // Geometric translation (1, 0, 0), scaling (2, 1, 1), a quarter turn about z, then
    // translation (0, 0, 5); the pre-rotation of a quarter about x comes after the local rotation.
    const std::string props = P("GeometricTranslation", "1, 0, 0") + P("Lcl Scaling", "2, 1, 1") +
                              P("Lcl Rotation", "0, 0, 90") + P("PreRotation", "90, 0, 0") +
                              P("Lcl Translation", "0, 0, 5") + P("Ignored", "\"text\", 7");
    const std::string layers = Layer("LayerElementNormal", Array("Normals", {1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0}));
    ASSERT_TRUE(Load(Doc(Geometry(1, SQUARE, TWOTRIS, layers) + Model(2, "Box", "Mesh", props) + Material(3, "Stone"),
                         C("OO", 1, 2) + C("OO", 3, 2))));
    ASSERT_EQ(emeshes.length, 1);
    EXPECT_STREQ(emeshes[0].name, "Box");
    EXPECT_STREQ(emeshes[0].material, "Stone");
    // Corner 2 is (1, 1, 0): +geometric (2, 1, 0), scaled (4, 1, 0), about z (-1, 4, 0), about x (-1, 0, 4), +T (-1, 0, 9).
    EXPECT_NEAR(epositions[2].x, -1, 1e-12);
    EXPECT_NEAR(epositions[2].y, 0, 1e-12);
    EXPECT_NEAR(epositions[2].z, 9, 1e-12);
    EXPECT_EQ(epositions[2].w, 1);
    // Normals turn with the rotations only: (1, 0, 0) -> (0, 1, 0) -> (0, 0, 1).
    EXPECT_NEAR(enormals[2].x, 0, 1e-12);
    EXPECT_NEAR(enormals[2].y, 0, 1e-12);
    EXPECT_NEAR(enormals[2].z, 1, 1e-12);
    // Other models (a null, a camera) and a geometry linked to them change nothing.
    ASSERT_TRUE(Load(Doc(Geometry(1, SQUARE, TWOTRIS) + Model(2, "Null", "Null", P("Lcl Translation", "5, 5, 5")),
                         C("OO", 1, 2))));
    EXPECT_STREQ(emeshes[0].name, "");
    EXPECT_TRUE(epositions[2] == Vec4(1, 1, 0, 1));
}

// ---------------------------------------------------------------------------
// Limbs, clusters and animation
// ---------------------------------------------------------------------------

// Two limbs: root (translated up y) and its child, a skin of one cluster per limb.
std::string Skeleton(const std::string &childprops = P("Lcl Translation", "0, 2, 0")) {
    return Model(10, "root", "LimbNode", P("Lcl Translation", "0, 1, 0") + P("Lcl Rotation", "0, 0, 90") + P("Lcl Scaling", "1, 2, 1")) +
           Model(11, "child", "LimbNode", childprops);
}

TEST(ConverterFbx, LimbsBecomeJointsWithTheirLocalPoses) {
    ASSERT_TRUE(Load(Doc(Skeleton(), C("OO", 11, 10) + C("OO", 10, 0))));
    ASSERT_EQ(ejoints.length, 2);
    EXPECT_STREQ(ejoints[0].name, "root");
    EXPECT_EQ(ejoints[0].parent, -1);
    EXPECT_EQ(ejoints[1].parent, 0);
    ASSERT_EQ(eposes.length, 2);
    EXPECT_TRUE(eposes[0].pos == Vec3(0, 1, 0));
    EXPECT_TRUE(eposes[0].scale == Vec3(1, 2, 1));
    Quat q = Quat::fromdegrees(Vec3(0, 0, 90));
    EXPECT_TRUE(eposes[0].orient == q);
    EXPECT_TRUE(eposes[1].pos == Vec3(0, 2, 0));
    EXPECT_TRUE(eposes[1].orient == Quat(0, 0, 0, 1) || eposes[1].orient == Quat(-0.0, -0.0, -0.0, -1));
    // The pre-rotation comes before the local rotation.
    ASSERT_TRUE(Load(Doc(Skeleton(P("PreRotation", "90, 0, 0") + P("Lcl Rotation", "0, 90, 0")))));
    Quat expect = Quat::fromdegrees(Vec3(90, 0, 0)) * Quat::fromdegrees(Vec3(0, 90, 0));
    for (int k = 0; k < 4; k++) EXPECT_NEAR(eposes[1].orient[k], expect[k], 1e-12) << k;
}

TEST(ConverterFbx, ClustersWeightTheControlPoints) {
    // Control point 2 is weighted by six clusters: the four heaviest stay, scaled to sum to 1.
    std::string objects = Geometry(1, SQUARE, TWOTRIS) + Skin(2);
    std::string links = C("OO", 2, 1);
    const double weights[6] = {0.1, 0.5, 0.2, 0.4, 0.3, 0.0005};
    for (int i = 0; i < 6; i++) {
        double limb = 20 + i, cluster = 30 + i;
        objects += Model(limb, "bone" + std::to_string(i), "LimbNode");
        objects += Cluster(cluster, {2, 0}, {weights[i], 1});
        links += C("OO", cluster, 2) + C("OO", limb, cluster);
    }
    // A cluster whose counts disagree weights nothing; indexes outside the control points are ignored.
    objects += Model(40, "odd", "LimbNode") + Cluster(41, {1, 1}, {1}) + Model(42, "far", "LimbNode") + Cluster(43, {1, 99, -1}, {1, 1, 1});
    links += C("OO", 41, 2) + C("OO", 40, 41) + C("OO", 43, 2) + C("OO", 42, 43);
    ASSERT_TRUE(Load(Doc(objects, links)));
    ASSERT_EQ(eblends.length, 6);
    const blendcombo &b = eblends[2];   // corner 2 is control point 2
    ASSERT_EQ(b.numweights, 4);
    const double sum = 0.5 + 0.4 + 0.3 + 0.2;
    const int bones[4] = {1, 3, 4, 2};
    const double expect[4] = {0.5, 0.4, 0.3, 0.2};
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(b.bones[k], bones[k]) << k;
        EXPECT_NEAR(b.weights[k], expect[k] / sum, 1e-12) << k;
    }
    EXPECT_TRUE(eblends[3] == eblends[0]);   // corner 3 is control point 0 too
    EXPECT_EQ(eblends[0].numweights, 4);
    EXPECT_EQ(eblends[1].numweights, 1);   // only "far" reaches control point 1
    EXPECT_EQ(eblends[1].bones[0], 7);
    EXPECT_EQ(eblends[5].numweights, 0);
}

TEST(ConverterFbx, LimbsPastJoint255WeightNothing) {
    std::string objects = Geometry(1, SQUARE, TWOTRIS) + Skin(2);
    for (int i = 0; i < 257; i++) objects += Model(100 + i, "b" + std::to_string(i), "LimbNode");
    objects += Cluster(3, {0}, {1}) + Cluster(4, {1}, {1});
    ASSERT_TRUE(Load(Doc(objects, C("OO", 2, 1) + C("OO", 3, 2) + C("OO", 4, 2) + C("OO", 100 + 255, 3) + C("OO", 100 + 256, 4))));
    EXPECT_EQ(eblends[0].numweights, 1);
    EXPECT_EQ(eblends[0].bones[0], 255);
    EXPECT_EQ(eblends[1].numweights, 0);
}

// One stack of n frames on the child limb's translation: x animated, y folded, z default.
std::string Animated(double stack, double layer, double node, double curves, const std::string &name,
                     const std::vector<double> &x, const std::vector<double> &y) {
    return AnimStack(stack, name, 2) + AnimLayer(layer) + CurveNode(node, P("d|Z", "7")) + Curve(curves, x) +
           Curve(curves + 1, y);
}
std::string AnimLinks(double stack, double layer, double node, double curves, const std::string &kind = "Lcl Translation") {
    return C("OO", layer, stack) + C("OO", node, layer) + C("OP", node, 11, kind) + C("OP", curves, node, "d|X") +
           C("OP", curves + 1, node, "d|Y");
}

TEST(ConverterFbx, AnimationStacksBecomeAnimations) {
    ASSERT_TRUE(Load(Doc(Skeleton() + Animated(50, 51, 52, 53, "Walk", {1, 2, 3, 4}, {6, 6, 6, 6}),
                         C("OO", 11, 10) + AnimLinks(50, 51, 52, 53))));
    ASSERT_EQ(eanims.length, 1);
    EXPECT_STREQ(eanims[0].name, "Walk");
    EXPECT_EQ(eanims[0].startframe, 0);
    EXPECT_EQ(eanims[0].fps, 2);   // 4 frames in 2 seconds
    ASSERT_EQ(eframes.length, 4);
    EXPECT_EQ(eframes[0], 2);
    ASSERT_EQ(eposes.length, 10);
    for (int f = 0; f < 4; f++) {
        EXPECT_TRUE(eposes[eframes[f] + 1].pos == Vec3(1 + f, 6, 7)) << f;
        EXPECT_TRUE(eposes[eframes[f]].pos == Vec3(0, 1, 0)) << f;   // the root keeps its base pose
    }
    // A rotation channel is in degrees; a scaling channel sets the scale.
    ASSERT_TRUE(Load(Doc(Skeleton() + Animated(50, 51, 52, 53, "Turn", {0, 90}, {0, 0}), AnimLinks(50, 51, 52, 53, "Lcl Rotation"))));
    ASSERT_EQ(eframes.length, 2);
    Quat q = Quat::fromdegrees(Vec3(90, 0, 7));
    EXPECT_TRUE(eposes[eframes[1] + 1].orient == q);
    ASSERT_TRUE(Load(Doc(Skeleton() + Animated(50, 51, 52, 53, "Grow", {1, 3}, {2, 2}), AnimLinks(50, 51, 52, 53, "Lcl Scaling"))));
    EXPECT_TRUE(eposes[eframes[1] + 1].scale == Vec3(3, 2, 7));
}

TEST(ConverterFbx, TwoStacksComeInIdTableOrder) {
    // Ids 5 and 7 share the first of the 1024 buckets, where the one stored last comes first;
    // 1000001 and 1000002 lie in buckets 130 and 132.
    const struct {
        double first, second;
        const char *names[2];
    } cases[] = {{5, 7, {"b", "a"}}, {1000002, 1000001, {"b", "a"}}};
    for (const auto &c : cases) {
        std::string objects = Skeleton() + Animated(c.first, 60, 61, 62, "a", {1, 2}, {0, 1}) +
                              Animated(c.second, 70, 71, 72, "b", {1, 2, 3}, {0, 1, 2});
        ASSERT_TRUE(Load(Doc(objects, AnimLinks(c.first, 60, 61, 62) + AnimLinks(c.second, 70, 71, 72))));
        ASSERT_EQ(eanims.length, 2);
        EXPECT_STREQ(eanims[0].name, c.names[0]);
        EXPECT_STREQ(eanims[1].name, c.names[1]);
        EXPECT_EQ(eanims[1].startframe, !strcmp(c.names[0], "a") ? 2 : 3);
        EXPECT_EQ(eframes.length, 5);
    }
}

TEST(ConverterFbx, CurvesThatDisagreeInLengthMakeNoAnimation) {
    // 10, 10 and 12 values in one curve node.
    std::vector<double> ten(10), twelve(12);
    for (int i = 0; i < 12; i++) {
        if (i < 10) ten[(size_t)i] = i;
        twelve[(size_t)i] = i;
    }
    std::string objects = Skeleton() + Animated(50, 51, 52, 53, "Bad", ten, ten) + Curve(55, twelve);
    std::string links = AnimLinks(50, 51, 52, 53) + C("OP", 55, 52, "d|Z");
    ASSERT_TRUE(Load(Doc(objects, links)));
    EXPECT_EQ(eanims.length, 0);
    EXPECT_EQ(eframes.length, 0);
    // Two curve nodes of the layer that disagree do the same.
    objects = Skeleton() + Animated(50, 51, 52, 53, "Bad", ten, ten) + CurveNode(56) + Curve(57, twelve);
    links = AnimLinks(50, 51, 52, 53) + C("OO", 56, 51) + C("OP", 56, 10, "Lcl Translation") + C("OP", 57, 56, "d|X");
    ASSERT_TRUE(Load(Doc(objects, links)));
    EXPECT_EQ(eanims.length, 0);
}

TEST(ConverterFbx, AStackOfConstantCurvesKeepsItsFrames) {
    ASSERT_TRUE(Load(Doc(Skeleton() + Animated(50, 51, 52, 53, "Idle", {4, 4, 4}, {5, 5, 5}), AnimLinks(50, 51, 52, 53))));
    ASSERT_EQ(eanims.length, 1);
    ASSERT_EQ(eframes.length, 3);
    EXPECT_EQ(eanims[0].fps, 1.5);
    EXPECT_TRUE(eposes[eframes[2] + 1].pos == Vec3(4, 5, 7));
}

TEST(ConverterFbx, PreRotationTurnsTheBasePoseAndEveryFrame) {
    ASSERT_TRUE(Load(Doc(Skeleton(P("PreRotation", "0, 0, 90")) + Animated(50, 51, 52, 53, "Turn", {0, 90}, {0, 0}),
                         AnimLinks(50, 51, 52, 53, "Lcl Rotation"))));
    Quat pre = Quat::fromdegrees(Vec3(0, 0, 90));
    Quat expect[3] = {pre * Quat::fromdegrees(Vec3(0, 0, 0)), pre * Quat::fromdegrees(Vec3(0, 0, 7)), pre * Quat::fromdegrees(Vec3(90, 0, 7))};
    const int at[3] = {1, eframes[0] + 1, eframes[1] + 1};
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 4; k++) EXPECT_NEAR(eposes[at[i]].orient[k], expect[i][k], 1e-12) << i << " " << k;
}

TEST(ConverterFbx, ParentsAreNumberedBeforeTheirChildren) {
    // The child comes first in the file: joints are numbered parents first (children keeping the
    // file's order), and weights, base poses and frames follow the new numbers.
    const std::string objects = Model(11, "child", "LimbNode", P("Lcl Translation", "0, 2, 0")) + Model(12, "tip", "LimbNode") +
                                Model(10, "root", "LimbNode", P("Lcl Translation", "0, 1, 0")) +
                                Geometry(1, SQUARE, TWOTRIS) + Model(4, "Box", "Mesh") + Skin(2) + Cluster(3, {0}, {1}) +
                                Animated(50, 51, 52, 53, "Walk", {1, 2}, {0, 0});
    const std::string links = C("OO", 11, 10) + C("OO", 12, 11) + C("OO", 1, 4) + C("OO", 2, 1) + C("OO", 3, 2) + C("OO", 11, 3) +
                              AnimLinks(50, 51, 52, 53);
    ASSERT_TRUE(Load(Doc(objects, links)));
    ASSERT_EQ(ejoints.length, 3);
    const char *names[3] = {"root", "child", "tip"};
    const int parents[3] = {-1, 0, 1};
    for (int j = 0; j < 3; j++) {
        EXPECT_STREQ(ejoints[j].name, names[j]) << j;
        EXPECT_EQ(ejoints[j].parent, parents[j]) << j;
    }
    EXPECT_TRUE(eposes[0].pos == Vec3(0, 1, 0));
    EXPECT_TRUE(eposes[1].pos == Vec3(0, 2, 0));
    EXPECT_EQ(eblends[0].bones[0], 1);
    ASSERT_EQ(eframes.length, 2);
    EXPECT_TRUE(eposes[eframes[1] + 1].pos == Vec3(2, 0, 7));
    // Through the pipeline the hierarchy holds (a parent after its child would be lost).
    ketltest::TempDir dir;
    dir.write("in.fbx", Doc(objects, links));
    resetmodel();
    quiet = true;
    ASSERT_EQ(Import(dir.file("in.fbx")), "");
    ASSERT_EQ(joints.length, 3);
    EXPECT_EQ(joints[1].parent, 0);
    EXPECT_EQ(joints[2].parent, 1);
}

// ---------------------------------------------------------------------------
// Connections and the node table
// ---------------------------------------------------------------------------

TEST(ConverterFbx, ConnectionsToMissingObjectsAreIgnored) {
    ASSERT_TRUE(Load(Doc(Geometry(1, SQUARE, TWOTRIS) + Model(2, "Box", "Mesh") + Skeleton(),
                         C("OO", 1, 99) + C("OO", 98, 2) + C("OO", 11, 97) + C("OP", 96, 11, "Lcl Translation") +
                             "\tC: \"OO\", \"x\", 2\n\tC: 1, 2\n\tC: \"OO\", 1\n" + C("XX", 1, 2) + C("OO", 2, 1))));
    EXPECT_STREQ(emeshes[0].name, "");
    EXPECT_EQ(ejoints[1].parent, -1);
}

TEST(ConverterFbx, AnIdStoredAgainReplacesTheEarlierObject) {
    ASSERT_TRUE(Load(Doc(Model(2, "Old", "Mesh") + Model(2, "New", "Mesh") + Geometry(1, SQUARE, TWOTRIS), C("OO", 1, 2))));
    EXPECT_STREQ(emeshes[0].name, "New");
    // A geometry replaced by another keeps its vertices but is never processed.
    ASSERT_TRUE(Load(Doc(Geometry(1, SQUARE, TWOTRIS) + Model(2, "Box", "Mesh", P("Lcl Translation", "0, 0, 1")) +
                             Geometry(1, SQUARE, TWOTRIS),
                         C("OO", 1, 2))));
    ASSERT_EQ(emeshes.length, 2);
    EXPECT_STREQ(emeshes[0].name, "");
    EXPECT_STREQ(emeshes[1].name, "Box");
    EXPECT_TRUE(epositions[2] == Vec4(1, 1, 0, 1));
    EXPECT_TRUE(epositions[8] == Vec4(1, 1, 1, 1));
}

TEST(ConverterFbx, ObjectsWithWrongLeadingTokensAreSkipped) {
    const std::string objects = "\tGeometry: \"no id\" {\n" + Array("Vertices", SQUARE) + "\t}\n" +
                                "\tGeometry: 3\n" + "\tModel: 4, \"Model::x\" {\n\t}\n" + "\tModel: 5, 6, \"Mesh\" {\n\t}\n" +
                                "\tDeformer: 7, \"d\", \"Cluster\"\n" + "\tAnimationStack: 8, \"s\"\n" + Geometry(1, SQUARE, TWOTRIS);
    ASSERT_TRUE(Load(Doc(objects)));
    EXPECT_EQ(emeshes.length, 1);
    EXPECT_EQ(epositions.length, 6);
}

// ---------------------------------------------------------------------------
// Files and the pipeline
// ---------------------------------------------------------------------------

TEST(ConverterFbx, AListOfFilesIsOneImport) {
    ketltest::TempDir dir;
    // The mesh and its skeleton in one file, an animation of the same skeleton in the other;
    // ids are per file, so the second may use the first's ids for other objects.
    dir.write("mesh.fbx", Doc(Geometry(1, SQUARE, TWOTRIS) + Model(2, "Box", "Mesh") + Skeleton(), C("OO", 1, 2) + C("OO", 11, 10)));
    dir.write("anim.fbx", Doc(Skeleton() + Animated(1, 2, 52, 53, "Walk", {1, 2, 3}, {0, 0, 0}), C("OO", 11, 10) + AnimLinks(1, 2, 52, 53)));
    dir.write("bin.fbx", std::string("Kaydara FBX Binary  \0", 21));
    resetmodel();
    quiet = true;
    ASSERT_TRUE(loadfbx((dir.file("mesh.fbx") + "," + dir.file("missing.fbx") + "," + dir.file("bin.fbx") + "," + dir.file("anim.fbx")).c_str(),
                        filespec()));
    EXPECT_EQ(emeshes.length, 1);
    EXPECT_STREQ(emeshes[0].name, "Box");
    ASSERT_EQ(ejoints.length, 2);
    EXPECT_EQ(ejoints[1].parent, 0);
    ASSERT_EQ(eanims.length, 1);
    // The base pose stays one entry per joint; the frames follow it.
    ASSERT_EQ(eframes.length, 3);
    EXPECT_EQ(eframes[0], 2);
    EXPECT_EQ(eposes.length, 8);
    EXPECT_TRUE(eposes[eframes[2] + 1].pos == Vec3(3, 0, 7));
    // A later file with a joint more: its base pose entry goes in ahead of the earlier frames.
    dir.write("more.fbx", Doc(Skeleton() + Model(12, "extra", "LimbNode", P("Lcl Translation", "0, 0, 9")) +
                                  Animated(1, 2, 52, 53, "Wave", {5, 6}, {0, 0}),
                              C("OO", 11, 10) + AnimLinks(1, 2, 52, 53)));
    ASSERT_TRUE(loadfbx((dir.file("mesh.fbx") + "," + dir.file("anim.fbx") + "," + dir.file("more.fbx")).c_str(), filespec()));
    ASSERT_EQ(eframes.length, 5);
    const int starts[5] = {3, 5, 7, 9, 12};
    for (int f = 0; f < 5; f++) EXPECT_EQ(eframes[f], starts[f]) << f;
    EXPECT_EQ(eposes.length, 15);
    EXPECT_TRUE(eposes[2].pos == Vec3(0, 0, 9));
    EXPECT_TRUE(eposes[eframes[2] + 1].pos == Vec3(3, 0, 7));
    EXPECT_TRUE(eposes[eframes[4] + 1].pos == Vec3(6, 0, 7));
    EXPECT_TRUE(eposes[eframes[4] + 2].pos == Vec3(0, 0, 9));
    // None of the files read: false.
    resetmodel();
    EXPECT_FALSE(loadfbx((dir.file("bin.fbx") + "," + dir.file("missing.fbx")).c_str(), filespec()));
}

TEST(ConverterFbx, ThroughThePipeline) {
    ketltest::TempDir dir;
    const std::string clusters = Skin(3) + Cluster(4, {0, 1, 2, 3}, {1, 1, 0.5, 1}) + Cluster(5, {2}, {0.5});
    dir.write("m.fbx", Doc(Geometry(1, SQUARE, TWOTRIS) + Model(2, "Box", "Mesh") + Skeleton() + clusters +
                               Animated(50, 51, 52, 53, "Walk", {1, 2, 3, 4}, {0, 0, 0, 0}),
                           C("OO", 1, 2) + C("OO", 11, 10) + C("OO", 3, 1) + C("OO", 4, 3) + C("OO", 5, 3) +
                               C("OO", 10, 4) + C("OO", 11, 5) + AnimLinks(50, 51, 52, 53)));
    resetmodel();
    quiet = true;
    filespec spec;
    spec.name = "run";
    ASSERT_EQ(Import(dir.file("m.fbx"), spec), "");
    ASSERT_EQ(meshes.length, 1);
    EXPECT_STREQ(StringAt(meshes[0].name), "Box");
    EXPECT_EQ(meshes[0].num_triangles, 2u);
    ASSERT_EQ(joints.length, 2);
    EXPECT_EQ(joints[1].parent, 0);
    ASSERT_EQ(anims.length, 1);
    EXPECT_STREQ(StringAt(anims[0].name), "run");   // a single animation takes the input's settings
    EXPECT_EQ(anims[0].num_frames, 4u);
    EXPECT_EQ(anims[0].framerate, 24);
    // The root joint is turned from y-up to z-up: its translation (0, 1, 0) becomes (0, 0, 1).
    EXPECT_NEAR(joints[0].translate[1], 0, 1e-6);
    EXPECT_NEAR(joints[0].translate[2], 1, 1e-6);
}

TEST(ConverterFbx, AnimationsFarBeyondTheFileFailTheRead) {
    // 2,000 limbs and 3,000 frames would make 6,000,000 poses from a file of some 200 KB.
    std::string objects;
    for (int i = 0; i < 2000; i++) objects += Model(100 + i, "b" + std::to_string(i), "LimbNode");
    std::vector<double> values(3000);
    for (size_t i = 0; i < values.size(); i++) values[i] = (double)i;
    objects += Model(11, "child", "LimbNode") + Animated(50, 51, 52, 53, "Long", values, values);
    ketltest::TempDir dir;
    dir.write("big.fbx", Doc(objects, AnimLinks(50, 51, 52, 53)));
    resetmodel();
    quiet = true;
    EXPECT_EQ(Import(dir.file("big.fbx")), "failed reading: " + dir.file("big.fbx"));
}

}  // namespace
