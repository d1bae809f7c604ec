// The IQE importer: the line tokens, the header, every command and keyword,
// smoothing edges, the comment block, file lists, the adjustment of a single
// animation and the refusal of input that names what it never gave.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

#include "convertertest.h"
#include "testutil.h"

namespace {

// Ends with a newline, so text appended to it starts on the second line, where commands are read.
const char *const HEADER = "# Inter-Quake Export\n";

// Resets the model and parses one text as a whole file.
bool Parse(const std::string &text) {
    // The parser adds to global arrays, so without the reset the counts of an earlier test would
    // carry over. This runs the parser alone: the tests that need output meshes and joints go
    // through Import instead.
    resetmodel();
    memstream s(text);
    return parseiqe(&s);
}

// ---------------------------------------------------------------------------
// Tokens
// ---------------------------------------------------------------------------

struct NameCase {
    // name is the word that is returned and rest is what the cursor points at afterwards. After a
    // bare word the separator is gone too; after a quoted name the blank that follows is still
    // there.
    const char *line, *name, *rest;
};

TEST(ConverterIqe, TrimnameCutsWordsAndQuotedNames) {
    const NameCase cases[] = {
        {"  foo bar", "foo", "bar"},
        {"\"a b\" c", "a b", " c"},
        {"\"open", "open", ""},
        {"word\n", "word", ""},
        {"   ", "", ""},
        {"", "", ""},
    };
    for (const NameCase &c : cases) {
        // trimname takes a cursor to writable text, so the literal is copied into a string first.
        std::string buf = c.line;
        char *cur = &buf[0];
        EXPECT_STREQ(trimname(cur), c.name) << c.line;
        EXPECT_STREQ(cur, c.rest) << c.line;
    }
}

// A failed read leaves both the value and the cursor as they were, so a caller can set a default
// beforehand and go on from the same place. Numbers too large for an int stop at INT_MAX instead
// of wrapping round.
TEST(ConverterIqe, ParseindexReadsDecimalIntegers) {
    std::string buf = " 42x -7 9999999999 y";
    char *c = &buf[0];
    int v = 5;
    ASSERT_TRUE(parseindex(c, v));
    EXPECT_EQ(v, 42);
    EXPECT_FALSE(parseindex(c, v));   // "x" is no number: nothing moves
    EXPECT_EQ(v, 42);
    EXPECT_EQ(*c, 'x');
    c++;
    ASSERT_TRUE(parseindex(c, v));
    EXPECT_EQ(v, -7);
    ASSERT_TRUE(parseindex(c, v));
    EXPECT_EQ(v, INT_MAX);
    std::string hex = " 010";
    c = &hex[0];
    ASSERT_TRUE(parseindex(c, v));
    EXPECT_EQ(v, 10);   // base 10, not octal
}

// Defaults are taken by position: after -2 the word "rest" stops the reading, so y and z keep 8
// and 9. The cursor stays in front of the blank before that word, and the next call gets its
// defaults only.
TEST(ConverterIqe, ParseattribTakesDefaultsForMissingNumbers) {
    std::string buf = " 1.5e1 -2 rest";
    char *c = &buf[0];
    EXPECT_EQ(parseattrib(c, 9), 15);
    Vec3 v = parseattribs3(c, Vec3(7, 8, 9));
    EXPECT_EQ(v.x, -2);
    EXPECT_EQ(v.y, 8);
    EXPECT_EQ(v.z, 9);
    EXPECT_STREQ(c, " rest");
    Vec4 w = parseattribs4(c, Vec4(1, 2, 3, 4));
    EXPECT_TRUE(w == Vec4(1, 2, 3, 4));
}

// ---------------------------------------------------------------------------
// Header and lines
// ---------------------------------------------------------------------------

struct HeaderCase {
    const char *first;
    bool ok;
};

// The text is matched from the first '#' of the line. Junk before it and words after it do no
// harm, but in "## Inter-Quake Export" the first '#' is followed by another one, and the match
// fails.
TEST(ConverterIqe, TheFirstLineMustCarryTheHeader) {
    const HeaderCase cases[] = {
        {"# Inter-Quake Export\n", true},
        {"# Inter-Quake Export version 1", true},
        {"  junk # Inter-Quake Export\n", true},
        {"# Inter-Quake\n", false},
        {"Inter-Quake Export\n", false},
        {"## Inter-Quake Export\n", false},
        {"", false},
    };
    // The line after the header is valid in each case, so the header alone decides the result.
    for (const HeaderCase &c : cases) EXPECT_EQ(Parse(std::string(c.first) + "\nvp 1 2 3\n"), c.ok) << c.first;
    // A header on the second line comes too late.
    EXPECT_FALSE(Parse("vp 1 2 3\n# Inter-Quake Export\n"));
}

// A missing number is 0, except the w of a position and the alpha of a colour, which are 1. The
// digit after v picks the custom array. Blanks before a command are skipped, and unknown commands
// are passed over without failing the parse.
TEST(ConverterIqe, VertexAttributesTakeTheirDefaults) {
    ASSERT_TRUE(Parse(std::string(HEADER) +
                      "vp 1 2\n"
                      "vt 0.5\n"
                      "vn 0 0\n"
                      "vc 0.25 0.5\n"
                      "v3 1 2 3 4\n"
                      "v0\n"
                      "vs 4\n"
                      "vs\n"
                      "  vp 4 5 6 7\n"
                      "vp1 2 3\n"       // not a two-character command
                      "v 1 2 3\n"
                      "xy 1 2 3\n"));
    // Two positions, not three: "vp1 2 3" must not be read as a vp line.
    ASSERT_EQ(epositions.length, 2);
    EXPECT_TRUE(epositions[0] == Vec4(1, 2, 0, 1));
    EXPECT_TRUE(epositions[1] == Vec4(4, 5, 6, 7));
    EXPECT_TRUE(etexcoords[0] == Vec4(0.5, 0, 0, 0));
    EXPECT_FALSE(enormals[0] != Vec3(0, 0, 0));
    EXPECT_TRUE(ecolors[0] == Vec4(0.25, 0.5, 0, 1));
    EXPECT_TRUE(ecustom[3][0] == Vec4(1, 2, 3, 4));
    EXPECT_TRUE(ecustom[0][0] == Vec4(0, 0, 0, 0));
    ASSERT_EQ(esmoothindexes.length, 2);
    EXPECT_EQ(esmoothindexes[0], 4);
    EXPECT_EQ(esmoothindexes[1], 0);
}

// Four numbers are a tangent and its handedness. With six, the last three are a bitangent and the
// handedness stays 0. Only such lines add to ebitangents, so it can be shorter than etangents.
TEST(ConverterIqe, TangentsTakeAHandednessOrABitangent) {
    ASSERT_TRUE(Parse(std::string(HEADER) + "vx 1 0 0 -1\nvx 0 1 0 0 0 1\nvx 0 0 1\n"));
    ASSERT_EQ(etangents.length, 3);
    EXPECT_TRUE(etangents[0] == Vec4(1, 0, 0, -1));
    EXPECT_TRUE(etangents[1] == Vec4(0, 1, 0, 0));
    EXPECT_TRUE(etangents[2] == Vec4(0, 0, 1, 0));
    ASSERT_EQ(ebitangents.length, 1);
    EXPECT_FALSE(ebitangents[0] != Vec3(0, 0, 1));
}

// Numbers come in pairs of bone and weight. Weights 1 and 3 are sorted with the largest first and
// divided by their sum of 4, giving 0.75 for bone 1 and 0.25 for bone 0.
TEST(ConverterIqe, BlendLinesAreSortedAndNormalised) {
    ASSERT_TRUE(Parse(std::string(HEADER) + "vb 0 1 1 3\nvb 2\nvb 4 0.0005 5 2\n"));
    ASSERT_EQ(eblends.length, 3);
    EXPECT_EQ(eblends[0].numweights, 2);
    EXPECT_EQ(eblends[0].bones[0], 1);
    EXPECT_DOUBLE_EQ(eblends[0].weights[0], 0.75);
    EXPECT_EQ(eblends[0].bones[1], 0);
    EXPECT_DOUBLE_EQ(eblends[0].weights[1], 0.25);
    EXPECT_EQ(eblends[1].numweights, 0);   // a missing weight is 0 and is dropped
    // The weight 0.0005 is dropped before the division, so the remaining weight becomes exactly 1
    // and not 2 / 2.0005.
    EXPECT_EQ(eblends[2].numweights, 1);
    EXPECT_EQ(eblends[2].bones[0], 5);
    EXPECT_DOUBLE_EQ(eblends[2].weights[0], 1);
}

struct QuatCase {
    const char *line;
    Quat want;
};

// A pq line holds a position, a quaternion and a scale. If w is missing it is rebuilt from the
// other three as zero or less: 0.6 gives -0.8. For x = 2 the remainder 1 - 4 is clamped, so w is 0
// and x stays 2. A missing scale is 1 on each axis.
TEST(ConverterIqe, PoseLinesGiveTransforms) {
    const QuatCase cases[] = {
        {"pq 0 0 0 0 0 0", Quat(0, 0, 0, -1)},
        {"pq 0 0 0 0.6 0 0", Quat(0.6, 0, 0, -0.8)},
        {"pq 0 0 0 0 0 0.6 0.8", Quat(0, 0, -0.6, -0.8)},   // a positive w turns every component
        {"pq 0 0 0 0 0 0.6 -0.8", Quat(0, 0, 0.6, -0.8)},
        {"pq 0 0 0 2 0 0", Quat(2, 0, 0, 0)},               // not normalised
    };
    for (const QuatCase &c : cases) {
        ASSERT_TRUE(Parse(std::string(HEADER) + c.line + "\n"));
        ASSERT_EQ(eposes.length, 1);
        for (int k = 0; k < 4; k++) EXPECT_NEAR(eposes[0].orient[k], c.want[k], 1e-12) << c.line << " " << k;
        EXPECT_FALSE(eposes[0].scale != Vec3(1, 1, 1)) << c.line;
    }
    ASSERT_TRUE(Parse(std::string(HEADER) + "pq 1 2 3 0 0 0 -1 4 5 6\n"));
    EXPECT_FALSE(eposes[0].pos != Vec3(1, 2, 3));
    EXPECT_FALSE(eposes[0].scale != Vec3(4, 5, 6));
}

// A pm line holds a position, nine matrix elements and an optional scale that is multiplied onto
// the factors found in the matrix. A quaternion can't hold a mirror, so the mirrored matrix
// diag(-1, 1, 1) is negated to diag(1, -1, -1), a half turn about x. The factor -1 then goes into
// the scale: -1 * 2 = -2.
TEST(ConverterIqe, MatrixPosesSplitOffTheScale) {
    ASSERT_TRUE(Parse(std::string(HEADER) +
                      "pm 1 2 3  2 0 0  0 3 0  0 0 4\n"
                      "pm 0 0 0  -1 0 0  0 1 0  0 0 1  2 2 2\n"));
    ASSERT_EQ(eposes.length, 2);
    EXPECT_FALSE(eposes[0].pos != Vec3(1, 2, 3));
    // The identity comes out with w = -1, the same sign rule as for pq lines.
    EXPECT_TRUE(eposes[0].orient == Quat(0, 0, 0, -1));
    EXPECT_FALSE(eposes[0].scale != Vec3(2, 3, 4));
    // A mirror: the factors turn negative and the rest is a half turn about x.
    EXPECT_TRUE(eposes[1].orient == Quat(1, 0, 0, 0));
    EXPECT_FALSE(eposes[1].scale != Vec3(-2, -2, -2));
}

// The three angles are in radians, as fromangles takes them, and the scale follows directly after
// them.
TEST(ConverterIqe, AnglePosesUseEulerAngles) {
    ASSERT_TRUE(Parse(std::string(HEADER) + "pa 1 0 0 0.5 0.25 1.5 2 2 2\n"));
    Quat want = Quat::fromangles(Vec3(0.5, 0.25, 1.5));
    for (int k = 0; k < 4; k++) EXPECT_DOUBLE_EQ(eposes[0].orient[k], want[k]);
    EXPECT_FALSE(eposes[0].scale != Vec3(2, 2, 2));
}

// ---------------------------------------------------------------------------
// Faces and meshes
// ---------------------------------------------------------------------------

std::string Vertices(int n) {
    // The points lie on the x axis, so faces built on them have no area. That is enough where only
    // indexes and counts matter.
    std::string s;
    for (int i = 0; i < n; i++) s += "vp " + std::to_string(i) + " 0 0\n";
    return s;
}

// ASSERT_LT leaves only this helper, not the calling test. It is there to keep a short triangle
// list from being read past its end.
void ExpectTriangle(int t, uint a, uint b, uint c) {
    ASSERT_LT(t, etriangles.length);
    EXPECT_EQ(etriangles[t].vert[0], a) << t;
    EXPECT_EQ(etriangles[t].vert[1], b) << t;
    EXPECT_EQ(etriangles[t].vert[2], c) << t;
}

// Ten vertices come before the mesh, so index 0 means vertex 10. The four corners are split into a
// fan around the first one: (0, 1, 2) and (0, 2, 3).
TEST(ConverterIqe, MeshFacesCountFromTheMeshsFirstVertex) {
    ASSERT_TRUE(Parse(std::string(HEADER) + Vertices(10) + "mesh m\n" + Vertices(4) + "fm 0 1 2 3\n"));
    ASSERT_EQ(etriangles.length, 2);
    ExpectTriangle(0, 10, 11, 12);
    ExpectTriangle(1, 10, 12, 13);
}

// Five vertices come before mesh m, so 0 is vertex 5 on an fm line but vertex 0 on an fa line. A
// negative index counts back from the vertices read so far: -1 is 5 - 1 = 4.
TEST(ConverterIqe, AbsoluteFacesAndNegativeIndexes) {
    ASSERT_TRUE(Parse(std::string(HEADER) + Vertices(5) + "mesh m\nfa -1 -2 -3\nfa 0 1 2\nfm -9 0 1\n"));
    ExpectTriangle(0, 4, 3, 2);
    ExpectTriangle(1, 0, 1, 2);
    ExpectTriangle(2, 0, 5, 6);   // -9 counts back past the first vertex and stops at 0
}

TEST(ConverterIqe, FacesBeforeAnyMeshLineMakeANamelessMesh) {
    ASSERT_TRUE(Parse(std::string(HEADER) + Vertices(3) + "fm 0 1 2\n"));
    ASSERT_EQ(emeshes.length, 1);
    EXPECT_STREQ(emeshes[0].name, "");
    EXPECT_STREQ(emeshes[0].material, "");
    EXPECT_EQ(emeshes[0].firsttri, 0);
    EXPECT_FALSE(emeshes[0].explicitprops);
    // No line gave properties for this mesh, so this is the default value, and explicitprops stays
    // false.
    EXPECT_EQ(emeshes[0].meshprops.contents, 0x2000000);
}

// A mesh is made when a face line needs it, not at the mesh or material line; otherwise "mesh a"
// followed by "material m1" would already make two. The face compares the current name and
// material with those of the last mesh. The result is a/m1, a/m2, b/m2 and c/m2, starting at
// triangles 0, 2, 3 and 4.
TEST(ConverterIqe, MeshesStartOnANewNameOrMaterial) {
    ASSERT_TRUE(Parse(std::string(HEADER) + Vertices(3) +
                      "mesh a\nmaterial m1\nfa 0 1 2\n"
                      "mesh a\nfa 0 1 2\n"              // the same name: the same mesh
                      "material m2\nfa 0 1 2\n"         // a new material: a new mesh
                      "mesh b\nmaterial m2\nfa 0 1 2\n"
                      "mesh c\nfa 0\n"                  // one index: ignored, no mesh
                      "fa 0 1\n"));                     // two: a mesh without triangles
    ASSERT_EQ(emeshes.length, 4);
    EXPECT_STREQ(emeshes[0].name, "a");
    EXPECT_STREQ(emeshes[0].material, "m1");
    EXPECT_EQ(emeshes[1].firsttri, 2);
    EXPECT_STREQ(emeshes[1].material, "m2");
    EXPECT_STREQ(emeshes[2].name, "b");
    EXPECT_EQ(emeshes[2].firsttri, 3);
    EXPECT_STREQ(emeshes[3].name, "c");
    // Equal to the triangle count below, so this mesh is empty.
    EXPECT_EQ(emeshes[3].firsttri, 4);
    EXPECT_EQ(etriangles.length, 4);
    // Names are interned: equal names are equal pointers.
    EXPECT_EQ(emeshes[1].material, emeshes[2].material);
}

// bytes holds the expected value for each triangle of the fan. Bits 1, 2 and 4 stand for the
// triangle's first, second and third edge.
struct EdgeCase {
    const char *line;
    std::vector<int> bytes;
};

// Edges inside the fan are always smooth. For "1 1 0 1" the first triangle has edges 1 and 1 plus
// the inner one, 1 + 2 + 4 = 7; the second has the inner one, 0 and 1, so 1 + 4 = 5. The values
// 0.5 and -1 leave their bit clear, while 2 sets it. A line without numbers still adds one byte.
TEST(ConverterIqe, SmoothingEdgesGiveOneByteperFanTriangle) {
    const EdgeCase cases[] = {
        {"fs 1 0 1", {5}},
        {"fs 1 1 0 1", {7, 5}},
        {"fs 0 0 1 0", {4, 3}},
        {"fs 0.5 2 -1", {2}},
        {"fs 1 1 1 1 1", {7, 7, 7}},
        {"fs", {0}},
    };
    for (const EdgeCase &c : cases) {
        ASSERT_TRUE(Parse(std::string(HEADER) + c.line + "\n"));
        ASSERT_EQ(esmoothedges.length, (int)c.bytes.size()) << c.line;
        for (size_t i = 0; i < c.bytes.size(); i++) EXPECT_EQ(esmoothedges[(int)i], c.bytes[i]) << c.line << " " << i;
        // Bit 1 marks the group as used, so a smoothing setting that follows goes into a copy.
        EXPECT_EQ(esmoothgroups.last().flags & 1, 1) << c.line;
    }
}

// A copy keeps the used mark, so after the first face each setting line adds a group, even if no
// face has used the one before. That gives five groups: key 5, key 2, angle 60, uv off and angle
// 200. The second face takes the last one, 4.
TEST(ConverterIqe, SmoothingLinesCopyAGroupOnceItIsUsed) {
    ASSERT_TRUE(Parse(std::string(HEADER) + Vertices(3) +
                      "smoothgroup 5\n"      // the first group is still unused: changed in place
                      "fa 0 1 2\n"
                      "smoothgroup 2\n"
                      "smoothangle 60\n"
                      "smoothuv 0\n"
                      "smoothangle 200\n"
                      "fa 0 1 2\n"));
    ASSERT_EQ(esmoothgroups.length, 5);
    EXPECT_EQ(esmoothgroups[0].key, 5);
    EXPECT_EQ(esmoothgroups[1].key, 2);
    EXPECT_EQ(esmoothgroups[1].flags, 1);
    // The angle is kept as the sine of its half: sin(30 degrees) = 0.5. At the limit of 180
    // degrees it is sin(90 degrees) = 1.
    EXPECT_FLOAT_EQ(esmoothgroups[2].angle, 0.5f);
    EXPECT_EQ(esmoothgroups[2].key, 2);
    EXPECT_EQ(esmoothgroups[3].flags & 2, 0);
    EXPECT_FLOAT_EQ(esmoothgroups[4].angle, 1.0f);   // clamped to 180 degrees
    EXPECT_EQ(etriangles[0].smoothgroup, 0);
    EXPECT_EQ(etriangles[1].smoothgroup, 4);
    ASSERT_TRUE(Parse(std::string(HEADER) + "smoothuv\nsmoothgroup\n"));
    EXPECT_EQ(esmoothgroups.length, 1);
    // Without a number smoothuv switches its flag on and smoothgroup sets the key to -1. No face
    // came before, so both lines change the one group in place.
    EXPECT_EQ(esmoothgroups[0].flags, 2);
    EXPECT_EQ(esmoothgroups[0].key, -1);
}

// ---------------------------------------------------------------------------
// Joints, arrays, animations and the comment
// ---------------------------------------------------------------------------

TEST(ConverterIqe, JointsAndVertexArrayDeclarations) {
    // A joint without a number has parent -1, and quotes allow blanks in its name. Array types are
    // matched without regard to case. An unknown type or format is stored as -1 and an unreadable
    // size as 0; the line is kept and the parse goes on.
    ASSERT_TRUE(Parse(std::string(HEADER) +
                      "joint hip\njoint \"left knee\" 0\n"
                      "vertexarray custom2 ubyte 3 wind\n"
                      "vertexarray Color float 4\n"
                      "vertexarray weird nonsense x\n"));
    ASSERT_EQ(ejoints.length, 2);
    EXPECT_STREQ(ejoints[0].name, "hip");
    EXPECT_EQ(ejoints[0].parent, -1);
    EXPECT_STREQ(ejoints[1].name, "left knee");
    EXPECT_EQ(ejoints[1].parent, 0);
    ASSERT_EQ(evarrays.length, 3);
    EXPECT_EQ(evarrays[0].type, IQM_CUSTOM + 2);
    EXPECT_EQ(evarrays[0].format, IQM_UBYTE);
    EXPECT_EQ(evarrays[0].size, 3);
    EXPECT_STREQ(evarrays[0].name, "wind");
    EXPECT_EQ(evarrays[1].type, IQM_COLOR);
    EXPECT_STREQ(evarrays[1].name, "");
    EXPECT_EQ(evarrays[2].type, -1);
    EXPECT_EQ(evarrays[2].format, -1);
    EXPECT_EQ(evarrays[2].size, 0);
}

// eframes holds the pose count at the start of each frame, and startframe is an index into it. The
// animation line begins a frame at pose 2, and the frame line right after it adds none because no
// pose came between. The next frames begin at 4 and 6, so the second animation starts at frame 2.
TEST(ConverterIqe, AnimationsAndFramesStartAtThePoseCount) {
    ASSERT_TRUE(Parse(std::string(HEADER) +
                      "frame\n"                  // no animation yet: nothing
                      "framerate 5\nloop\n"
                      "pq 0 0 0\npq 0 0 0\n"
                      "animation walk\nframe\n"  // one frame: the animation line began it
                      "framerate 30\nloop\n"
                      "pq 1 0 0\npq 1 0 0\n"
                      "frame\npq 2 0 0\npq 2 0 0\n"
                      "animation\nframerate -5\n"
                      "pq 3 0 0\n"));
    ASSERT_EQ(eanims.length, 2);
    EXPECT_STREQ(eanims[0].name, "walk");
    EXPECT_EQ(eanims[0].startframe, 0);
    // INT_MAX stands for an open end.
    EXPECT_EQ(eanims[0].endframe, INT_MAX);
    EXPECT_EQ(eanims[0].fps, 30);
    EXPECT_EQ(eanims[0].flags, 1u);
    EXPECT_STREQ(eanims[1].name, "");
    EXPECT_EQ(eanims[1].startframe, 2);
    // The negative rate -5 is clamped to 0.
    EXPECT_EQ(eanims[1].fps, 0);
    ASSERT_EQ(eframes.length, 3);
    EXPECT_EQ(eframes[0], 2);
    EXPECT_EQ(eframes[1], 4);
    EXPECT_EQ(eframes[2], 6);
}

// Words on the comment line itself are dropped. What follows is data even where it looks like a
// command, so the second vp adds no position. The stored length counts a closing zero byte.
TEST(ConverterIqe, TheCommentBlockIsTheRestOfTheFile) {
    ASSERT_TRUE(Parse(std::string(HEADER) + "vp 1 0 0\ncomment ignored words\nline one\nvp 2 0 0\n\n"));
    EXPECT_EQ(epositions.length, 1);
    EXPECT_EQ(std::string(commentdata.buf, commentdata.length), std::string("line one\nvp 2 0 0\n\n") + '\0');
    // A second comment leaves the first one, and still ends the parse.
    memstream again(std::string(HEADER) + "comment\nother\n");
    // Called without a reset, so that the first comment is still there to be kept.
    ASSERT_TRUE(parseiqe(&again));
    EXPECT_EQ(std::string(commentdata.buf, commentdata.length), std::string("line one\nvp 2 0 0\n\n") + '\0');
}

// The text is 8390 bytes long, and each of its lines starts with the word that opens a comment
// block; none of them may be taken as a command.
TEST(ConverterIqe, ACommentOfManyBlocksIsReadWhole) {
    std::string body;
    for (int i = 0; i < 500; i++) body += "comment line " + std::to_string(i) + "\n";
    ASSERT_TRUE(Parse(std::string(HEADER) + "comment\n" + body));
    EXPECT_EQ(std::string(commentdata.buf, commentdata.length), body + '\0');
}

TEST(ConverterIqe, LongLinesAreReadWhole) {
    // The tail of a long line is no command of its own: no face comes out of a material name.
    std::string name(600, 'm');
    // The "vt" and 509 blanks make 511 characters. A reader that cut lines there would take "vp 1
    // 2 3" for a line of its own and add a fourth position.
    ASSERT_TRUE(Parse(std::string(HEADER) + Vertices(3) + "material " + name + " fa 0 1 2\n" + "vt" +
                      std::string(509, ' ') + "vp 1 2 3\n"));
    EXPECT_EQ(etriangles.length, 0);
    EXPECT_EQ(epositions.length, 3);
    EXPECT_EQ(etexcoords.length, 1);
    // A long face line keeps all its corners.
    std::string corners;
    for (int i = 0; i < 300; i++) corners += " " + std::to_string(i);
    ASSERT_TRUE(Parse(std::string(HEADER) + Vertices(300) + "fa" + corners + "\n"));
    // A fan over n corners has n - 2 triangles.
    EXPECT_EQ(etriangles.length, 298);
}

// ---------------------------------------------------------------------------
// loadiqe: file lists, animation settings and refused input
// ---------------------------------------------------------------------------

const char *const QUAD =
    "# Inter-Quake Export\n"
    "joint root\n"
    "pq 0 0 0 0 0 0 1\n"
    "mesh quad\nmaterial m\n"
    "vp 0 0 0\nvp 1 0 0\nvp 1 1 0\nvp 0 1 0\n"
    "vb 0 1\nvb 0 1\nvb 0 1\nvb 0 1\n"
    "fm 0 1 2\nfm 0 2 3\n";

// One joint and four frames with one pose each. There is no pose before the animation line, so the
// frames start at pose 0.
const char *const ANIM =
    "# Inter-Quake Export\n"
    "joint root\n"
    "animation a\nframerate 30\n"
    "frame\npq 0 0 0\nframe\npq 1 0 0\nframe\npq 2 0 0\nframe\npq 3 0 0\n";

// name to end go into the filespec; the fields starting with want are what the animation must hold
// after the import.
struct AnimSettingCase {
    const char *what;
    const char *name;
    double fps;
    uint flags;
    int start, end;
    const char *wantname;
    double wantfps;
    uint wantflags;
    int wantstart, wantend;
};

// A rate of 0 or less keeps the 30 of the file, and a null name keeps "a". A negative end counts
// back from the four frames: -2 gives 4 - 2 + 1 = 3, while -1 leaves the end open. An end of -10
// would fall before the start and is raised to it.
TEST(ConverterIqe, TheInputsSettingsAdjustItsOnlyAnimation) {
    const AnimSettingCase cases[] = {
        {"defaults", nullptr, 24, 0, 0, -1, "a", 24, 0, 0, INT_MAX},
        {"file rate kept", nullptr, 0, 0, 0, -1, "a", 30, 0, 0, INT_MAX},
        {"named, looped", "x", -1, 1, 0, -1, "x", 30, 1, 0, INT_MAX},
        {"end frame", nullptr, 24, 0, 0, 2, "a", 24, 0, 0, 2},
        {"end from the back", nullptr, 24, 0, 0, -2, "a", 24, 0, 0, 3},
        {"end before the start", nullptr, 24, 0, 0, -10, "a", 24, 0, 0, 0},
        {"start", nullptr, 24, 0, 1, 2, "a", 24, 0, 1, 2},
    };
    ketltest::TempDir dir;
    dir.write("anim.iqe", ANIM);
    for (const AnimSettingCase &c : cases) {
        SCOPED_TRACE(c.what);
        resetmodel();
        quiet = true;
        filespec spec;
        spec.name = c.name;
        spec.fps = c.fps;
        spec.flags = c.flags;
        spec.startframe = c.start;
        spec.endframe = c.end;
        ASSERT_EQ(Import(dir.file("anim.iqe"), spec), "");
        ASSERT_EQ(eanims.length, 1);
        EXPECT_STREQ(eanims[0].name, c.wantname);
        EXPECT_EQ(eanims[0].fps, c.wantfps);
        EXPECT_EQ(eanims[0].flags, c.wantflags);
        EXPECT_EQ(eanims[0].startframe, c.wantstart);
        EXPECT_EQ(eanims[0].endframe, c.wantend);
    }
}

// Missing files, files without a header and empty list entries are skipped. Vertices pile up over
// the files: four from the first and three from the second, whose relative face 0 1 2 becomes 4 5
// 6.
TEST(ConverterIqe, ListsReadEveryFileIntoOneImport) {
    ketltest::TempDir dir;
    dir.write("a.iqe", QUAD);
    dir.write("b.iqe",
              "# Inter-Quake Export\njoint root\nmesh quad\nmaterial m\n"
              "vp 5 0 0\nvp 6 0 0\nvp 6 1 0\nvb 0 1\nvb 0 1\nvb 0 1\nfm 0 1 2\n");
    dir.write("noheader.iqe", "joint other\n");
    resetmodel();
    quiet = true;
    std::string list = dir.file("missing.iqe") + "," + dir.file("a.iqe") + "," + dir.file("noheader.iqe") + ",," +
                       dir.file("b.iqe");
    ASSERT_EQ(Import(list), "");
    EXPECT_EQ(epositions.length, 7);
    EXPECT_EQ(emeshes.length, 2);
    // Triangles 0 and 1 belong to the quad of the first file.
    ExpectTriangle(2, 4, 5, 6);
    // The file without the header costs the import nothing: the joint list is that of the last file.
    ASSERT_EQ(ejoints.length, 1);
    EXPECT_STREQ(ejoints[0].name, "root");
    ASSERT_EQ(meshes.length, 1);   // both import meshes are alike: one output mesh
    EXPECT_EQ(meshes[0].num_triangles, 3u);
    EXPECT_EQ(joints.length, 1);
}

// The reset has to go with the first file that can be read, not with the first place in the list.
// Otherwise the left-over vertex would make five positions, and the quad's faces would be counted
// from the wrong one.
TEST(ConverterIqe, AListWhoseFirstFileIsMissingReadsTheSecondAsAFirstFile) {
    ketltest::TempDir dir;
    dir.write("a.iqe", QUAD);
    resetmodel();
    quiet = true;
    epositions.add(Vec4(9, 9, 9, 1));   // left over: the second file must reset the arrays
    std::string list = dir.file("missing.iqe") + "," + dir.file("a.iqe");
    ASSERT_EQ(Import(list), "");
    EXPECT_EQ(epositions.length, 4);
    EXPECT_EQ(meshes.length, 1);
    EXPECT_EQ(meshes[0].num_vertexes, 4u);
}

// Used for input that must be refused and, further down, for short input that must be accepted.
struct BadCase {
    const char *what;
    std::string text;
};

// The parse itself accepts most of these texts; the refusal comes from checks on the whole file.
// In the relative case one vertex comes before the mesh, so fm 0 1 2 means 1, 2 and 3, with only
// three vertices there. In the cycle below a root, joints 1, 3 and 2 lead back to 1 and never
// reach joint 0.
TEST(ConverterIqe, InputThatNamesWhatItNeverGaveIsRefused) {
    const std::string h = HEADER;
    const BadCase cases[] = {
        {"no header", "vp 0 0 0\n"},
        {"empty file", ""},
        {"face on a vertex never read", h + "vp 0 0 0\nvp 1 0 0\nfm 0 1 2\n"},
        {"face on a huge index", h + "vp 0 0 0\nvp 1 0 0\nvp 0 1 0\nfa 0 1 4000000000\n"},
        {"relative face past the end", h + "vp 0 0 0\nmesh m\nvp 1 0 0\nvp 0 1 0\nfm 0 1 2\n"},
        {"parent that is no joint", h + "joint a\njoint b 5\n"},
        {"two joints as each other's parent", h + "joint a 1\njoint b 0\n"},
        {"a long cycle of parents", [] {
             std::string t = HEADER;
             // The remainder makes the last joint name joint 0 as its parent, which closes the
             // cycle.
             for (int i = 0; i < 1000; i++) t += "joint j" + std::to_string(i) + " " + std::to_string((i + 1) % 1000) + "\n";
             return t;
         }()},
        {"a cycle below a root", h + "joint r\njoint a 3\njoint b 1\njoint c 2\n"},
        {"frames posing far more joints than the file gave", [] {
             std::string t = HEADER;
             for (int i = 0; i < 3000; i++) t += "joint j" + std::to_string(i) + "\n";
             t += "animation a\n";
             // Each frame gives one pose, so there are 3000 in all, while 3000 frames of 3000
             // joints would take nine million.
             for (int i = 0; i < 3000; i++) t += "frame\npq\n";
             return t;
         }()},
    };
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.what);
        ketltest::TempDir dir;
        dir.write("bad.iqe", c.text);
        resetmodel();
        quiet = true;
        EXPECT_EQ(Import(dir.file("bad.iqe")), "failed reading: " + dir.file("bad.iqe"));
        // A refused file must leave no partly built output behind.
        EXPECT_EQ(meshes.length, 0);
        EXPECT_EQ(joints.length, 0);
    }
    resetmodel();
    EXPECT_FALSE(loadiqe("/nonexistent/dir/x.iqe", filespec()));
}

// Unlike a cycle of two or more joints, which is refused, a joint that is its own parent is
// accepted and gets parent -1.
TEST(ConverterIqe, AJointNamingItselfAsParentIsARoot) {
    ketltest::TempDir dir;
    dir.write("self.iqe", std::string(HEADER) + "joint a 0\npq 0 0 0\n" + Vertices(3) +
                              "fm 0 1 2\nanimation x\nframe\npq 0 0 1\n");
    resetmodel();
    quiet = true;
    ASSERT_EQ(Import(dir.file("self.iqe")), "");
    ASSERT_EQ(joints.length, 1);
    EXPECT_EQ(joints[0].parent, -1);
    EXPECT_EQ(frames.length, 1);
}

// An attribute given by one mesh and not another: the vertices of the other mesh take the neutral value.
TEST(ConverterIqe, MeshesMayGiveAttributesTheOthersLack) {
    // The prop comes first and has only positions. If the attribute lists were just filled in
    // order, the body's first texture coordinate would land on vertex 0 of the prop instead of
    // vertex 3.
    ketltest::TempDir dir;
    dir.write("mixed.iqe", std::string(HEADER) +
                               "joint j\njoint k 0\n"
                               "mesh prop\nmaterial p\nvp 0 0 0\nvp 1 0 0\nvp 0 1 0\nfm 0 1 2\n"
                               "mesh body\nmaterial b\nvp 0 0 5\nvp 1 0 5\nvp 0 1 5\n"
                               "vt 0.5 0.5\nvt 1 1\nvt 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\n"
                               "vb 1 1\nvb 1 1\nvb 1 1\nvc 1 0 0 1\nvc 1 0 0 1\nvc 1 0 0 1\nv2 7\nv2 7\nv2 7\nfm 0 1 2\n");
    resetmodel();
    quiet = true;
    ASSERT_EQ(Import(dir.file("mixed.iqe")), "");
    ASSERT_EQ(epositions.length, 6);
    // Each attribute of the body stays with the body's vertices.
    for (int v = 0; v < 6; v++) {
        // Vertices 0 to 2 are the prop's and 3 to 5 the body's. The neutral values are zero for
        // texture coordinates and custom values, opaque white for colours and full weight on bone
        // 0.
        bool body = v >= 3;
        SCOPED_TRACE(v);
        EXPECT_EQ(etexcoords[v].x, body ? (v == 3 ? 0.5 : v == 4 ? 1 : 0) : 0);
        EXPECT_TRUE(ecolors[v] == (body ? Vec4(1, 0, 0, 1) : Vec4(1, 1, 1, 1)));
        EXPECT_EQ(ecustom[2][v].x, body ? 7 : 0);
        EXPECT_EQ(eblends[v].numweights, 1);
        EXPECT_EQ(eblends[v].bones[0], body ? 1 : 0);
        EXPECT_EQ(eblends[v].weights[0], 1);
    }
    // The prop's normals are made by smoothing (its face, wound as IQE winds, faces down the z axis);
    // the body keeps its own.
    for (int t = 0; t < etriangles.length; t++)
        for (int k = 0; k < 3; k++) {
            // Normals are looked up through weld and not vert, while vert still tells which mesh
            // the corner belongs to.
            const Vec3 &n = enormals[(int)etriangles[t].weld[k]];
            EXPECT_TRUE(n == Vec3(0, 0, etriangles[t].vert[k] >= 3 ? 1 : -1)) << t << " " << k;
        }
    EXPECT_EQ(meshes.length, 2);
}

// Each text gives one value for three vertices. The import has to fill in the other two, and all
// three vertices must reach the output mesh.
TEST(ConverterIqe, AttributesGivenForFewerVerticesFillTheRest) {
    const std::string h = HEADER;
    const BadCase cases[] = {
        {"texcoords", h + "vp 0 0 0\nvp 1 0 0\nvp 0 1 0\nvt 0 0\nfm 0 1 2\n"},
        {"normals", h + "vp 0 0 0\nvp 1 0 0\nvp 0 1 0\nvn 0 0 1\nfm 0 1 2\n"},
        {"blends", h + "joint j\nvp 0 0 0\nvp 1 0 0\nvp 0 1 0\nvb 0 1\nfm 0 1 2\n"},
        {"custom values", h + "vp 0 0 0\nvp 1 0 0\nvp 0 1 0\nv4 1\nfa 0 1 2\n"},
    };
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.what);
        ketltest::TempDir dir;
        dir.write("short.iqe", c.text);
        resetmodel();
        quiet = true;
        ASSERT_EQ(Import(dir.file("short.iqe")), "");
        ASSERT_EQ(meshes.length, 1);
        EXPECT_EQ(meshes[0].num_vertexes, 3u);
    }
}

// Only joints 0 and 1 exist, so bone 7 is replaced by 0. Unlike a face on a vertex that isn't
// there, this doesn't refuse the file.
TEST(ConverterIqe, WeightsOnMissingJointsGoToTheFirstJoint) {
    ketltest::TempDir dir;
    dir.write("w.iqe", std::string(HEADER) +
                           "joint a\njoint b 0\npq 0 0 0\npq 0 0 1\n"
                           "vp 0 0 0\nvp 1 0 0\nvp 0 1 0\n"
                           "vb 1 1\nvb 7 1\nvb 300 0.5 1 0.5\n"
                           "fm 0 1 2\n");
    resetmodel();
    quiet = true;
    ASSERT_EQ(Import(dir.file("w.iqe")), "");
    ASSERT_EQ(mblends.length, 3);
    EXPECT_EQ(mblends[0].bones[0], 1);
    EXPECT_EQ(mblends[1].bones[0], 0);
    // 300 is kept as its low byte, 44, which names no joint either.
    EXPECT_EQ(mblends[2].bones[0], 0);
    EXPECT_EQ(mblends[2].bones[1], 1);
}

// Joint 1 does exist, so the file isn't refused as it is for a parent index past the end. It comes
// after its child, though, and such a link is dropped.
TEST(ConverterIqe, JointsWhoseParentComesLaterBecomeRoots) {
    ketltest::TempDir dir;
    dir.write("j.iqe", std::string(HEADER) + "joint a 1\njoint b\npq 0 0 0\npq 0 0 1\n" + Vertices(3) + "vb 0 1\nvb 1 1\nvb 1 1\nfm 0 1 2\n");
    resetmodel();
    quiet = true;
    ASSERT_EQ(Import(dir.file("j.iqe")), "");
    ASSERT_EQ(joints.length, 2);
    EXPECT_EQ(joints[0].parent, -1);
    EXPECT_EQ(joints[1].parent, -1);
}

// A custom value has four components at most, so the declared size is cut down to 4.
TEST(ConverterIqe, HugeDeclaredSizesAreClamped) {
    ketltest::TempDir dir;
    dir.write("h.iqe", std::string(HEADER) + "vertexarray custom0 float 99999999 wind\n" + Vertices(3) +
                           "v0 1 2 3 4\nv0 1 2 3 4\nv0 1 2 3 4\nfm 0 1 2\n");
    resetmodel();
    quiet = true;
    ASSERT_EQ(Import(dir.file("h.iqe")), "");
    bool found = false;
    for (int i = 0; i < varrays.length; i++)
        if (varrays[i].type >= IQM_CUSTOM) {
            found = true;
            EXPECT_EQ(varrays[i].size, 4u);
            // For a named custom array the type is IQM_CUSTOM plus the offset of its name in the
            // string table, so subtracting the base leads back to "wind".
            EXPECT_STREQ(StringAt(varrays[i].type - IQM_CUSTOM), "wind");
        }
    // Without this check the test would pass even if the array were missing, because the loop
    // would then compare nothing.
    EXPECT_TRUE(found);
}

}  // namespace
