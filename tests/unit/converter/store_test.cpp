// The model store: settings defaults, import reset, the string table, name
// interning, bone weights, half floats and the vertex-array conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "convertertest.h"

namespace {

// The bytes of the first output array, as a string.
std::string Bytes(const vertexarray &va) { return std::string((const char *)va.data.buf, (size_t)va.data.length); }

// The index counts floats, not vertices: component c of vertex v is at v times the array's size
// plus c. The copy through memcpy avoids reading a byte buffer through a float pointer.
float FloatAt(const vertexarray &va, int i) {
    float f;
    memcpy(&f, va.data.buf + 4 * i, 4);
    return f;
}

// One output vertex per import vertex, in order.
void MapVertices(int n) {
    // Old entries must go first, since the map decides how many output vertices are written and in
    // what order. The first number of an entry selects the import vertex, the second the normal.
    vmap.setsize(0);
    for (int i = 0; i < n; i++) vmap.add(sharedvert(i, i));
}

TEST(ConverterStore, FilespecDefaults) {
    filespec s;
    s.name = "x";
    s.fps = 5;
    // Fills one event, so that reset has something to empty as well as values to restore.
    s.events.add().code = 1;
    s.reset();
    EXPECT_EQ(s.file, nullptr);
    EXPECT_EQ(s.name, nullptr);
    EXPECT_EQ(s.fps, 24.0);
    EXPECT_EQ(s.flags, 0u);
    EXPECT_EQ(s.startframe, 0);
    EXPECT_EQ(s.endframe, -1);
    EXPECT_EQ(s.meshprops.contents, 0x2000000);
    EXPECT_EQ(s.meshprops.geomset, -1);
    EXPECT_EQ(s.meshprops.maxdist, 0.0f);
    EXPECT_TRUE(s.rotate == Quat(0, 0, 0, 1));
    EXPECT_EQ(s.scale, 1.0f);
    EXPECT_FALSE(s.origin != Vec3(0, 0, 0));
    EXPECT_FALSE(s.nomesh || s.noanim || s.ignoresurfname);
    EXPECT_EQ(s.events.length, 0);
    EXPECT_NE(s.events.buf, nullptr);   // the buffer is kept
}

TEST(ConverterStore, ResetImporterEmptiesArraysAndSetsTransforms) {
    resetimporter(filespec());  // start from empty import arrays whatever ran before
    epositions.add(Vec4(1, 2, 3, 0));
    eblends.add();
    ejoints.add();
    evarrays.add(evarray(IQM_COLOR, IQM_UBYTE, 4));
    // Two groups are added so that the check after the reset can tell a return to one default
    // group from a list left as it was.
    esmoothgroups.add();
    esmoothgroups.add();
    vmap.add(sharedvert(0, 0));

    filespec spec;
    spec.scale = 3;
    spec.origin = Vec3(0, 0, 5);
    spec.rotate = Quat::fromdegrees(Vec3(0, 0, 90));
    gscale = 2;
    gmeshtrans = Vec3(1, 0, 0);

    // With the appending flag the joints and the declared vertex arrays are emptied, because each
    // file brings its own, while geometry already read stays.
    resetimporter(spec, true);
    EXPECT_EQ(ejoints.length, 0);
    EXPECT_EQ(evarrays.length, 0);
    EXPECT_EQ(epositions.length, 1);   // appending keeps the rest
    EXPECT_EQ(vmap.length, 1);

    resetimporter(spec);
    EXPECT_EQ(epositions.length, 0);
    EXPECT_EQ(eblends.length, 0);
    EXPECT_EQ(vmap.length, 0);
    // This array never goes down to empty: one group with key -1 remains as the default.
    ASSERT_EQ(esmoothgroups.length, 1);
    EXPECT_EQ(esmoothgroups[0].key, -1);
    // The file's scale of 3 times the global 2. The origin is not scaled: the mesh offset is the
    // sum of gmeshtrans and the origin, while the joint offset takes the origin alone.
    EXPECT_EQ(escale, 6.0);
    EXPECT_FALSE(emeshtrans != Vec3(1, 0, 5));
    EXPECT_FALSE(ejointtrans != Vec3(0, 0, 5));
    EXPECT_TRUE(erotate == spec.rotate);
    // These globals outlive the test and would shift and scale whatever is imported next.
    gscale = 1;
    gmeshtrans = Vec3(0, 0, 0);
}

TEST(ConverterStore, SharestringPutsTheEmptyStringFirst) {
    resetmodel();
    // Offset 0 is taken by the empty string, so the first real text starts at 1. Asking again
    // returns the same offset instead of adding a copy.
    EXPECT_EQ(sharestring("mesh"), 1u);
    EXPECT_EQ(sharestring("mesh"), 1u);
    // A null pointer counts as the empty string.
    EXPECT_EQ(sharestring(nullptr), 0u);
    EXPECT_EQ(sharestring(""), 0u);
    EXPECT_EQ(sharestring("esh"), 6u);   // a tail is not shared
    // One byte for the empty string, five for mesh and four for esh, each with its terminator,
    // make ten. The length is passed explicitly because the text contains zero bytes.
    EXPECT_EQ(std::string(stringdata.buf, (size_t)stringdata.length), std::string("\0mesh\0esh\0", 10));
}

TEST(ConverterStore, SharestringOfATextInsideTheTable) {
    resetmodel();
    sharestring("abcdefg");
    for (int i = 0; i < 50; i++) sharestring(("s" + std::to_string(i)).c_str());
    // The argument points into the table's own buffer, which may move when it grows to take the
    // new entry. The text must therefore survive that growth, or the stored copy would be garbage.
    uint ofs = sharestring(&stringdata[3]);   // "cdefg", never entered
    EXPECT_STREQ(&stringdata[(int)ofs], "cdefg");
    EXPECT_EQ(sharestring("cdefg"), ofs);
}

TEST(ConverterStore, GetnamekeyInternsEqualTexts) {
    // Two buffers with the same text but different addresses, so equal keys can only come from
    // comparing the text.
    char a[] = "Hip", b[] = "Hip";
    const char *ka = getnamekey(a), *kb = getnamekey(b);
    EXPECT_EQ(ka, kb);
    EXPECT_NE(ka, a);
    EXPECT_STREQ(ka, "Hip");
    // The key has to be a copy of its own: changing the caller's buffer afterwards must not reach
    // it. That is what allows names to be compared later by pointer alone.
    a[0] = 'X';
    EXPECT_STREQ(ka, "Hip");
    EXPECT_NE(getnamekey("Knee"), ka);
    EXPECT_EQ(getnamekey(nullptr), nullptr);
}

TEST(ConverterStore, ResetmodelStartsAFreshRun) {
    resetmodel();
    sharestring("x");
    meshes.add();
    joints.add();
    quiet = stripbones = true;
    gscale = 3;
    modelflags = 5;
    meshoverride mo = {newstring("m"), meshprop()};
    meshoverrides.add(mo);
    epositions.add(Vec4());
    resetmodel();
    // The table is completely empty after a reset, without even the leading empty string. The next
    // sharestring call puts that in first, which is why x gets offset 1 and not 0.
    EXPECT_EQ(stringdata.length, 0);
    EXPECT_EQ(sharestring("x"), 1u);
    EXPECT_EQ(meshes.length, 0);
    EXPECT_EQ(joints.length, 0);
    EXPECT_FALSE(quiet || stripbones);
    EXPECT_EQ(gscale, 1);
    EXPECT_EQ(escale, 1);
    EXPECT_EQ(modelflags, 0);
    EXPECT_EQ(meshoverrides.length, 0);
    EXPECT_EQ(epositions.length, 0);
    EXPECT_EQ(esmoothgroups.length, 1);
}

TEST(ConverterBlend, AddweightKeepsTheFourHeaviestInOrder) {
    blendcombo c;
    c.addweight(0.2, 1);
    c.addweight(0.5, 2);
    c.addweight(0.0005, 3);
    c.addweight(0.5, 4);
    c.addweight(0.3, 5);
    // Four heavier weights already fill the slots, so 0.1 is dropped. The 0.0005 does not last
    // either, and of the two equal 0.5 entries the one added first stays in front.
    c.addweight(0.1, 6);
    ASSERT_EQ(c.numweights, 4);
    const double w[] = {0.5, 0.5, 0.3, 0.2};
    const int b[] = {2, 4, 5, 1};
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(c.weights[k], w[k]);
        EXPECT_EQ(c.bones[k], b[k]);
    }
    // Enters at the front and moves the others down; the 0.2 of bone 1 falls out, which leaves
    // bone 5 in the last slot.
    c.addweight(0.6, 7);   // pushes out the lightest
    EXPECT_EQ(c.bones[0], 7);
    EXPECT_EQ(c.bones[3], 5);
}

TEST(ConverterBlend, FinalizeNormalisesAndClearsUnusedSlots) {
    blendcombo c;
    c.addweight(3, 9);
    c.addweight(1, 4);
    // Writes past the two weights in use, to show that finalize clears leftovers. Equality and the
    // output bytes depend on unused slots being zero.
    c.weights[2] = 7;
    c.bones[2] = 7;
    c.finalize();
    // 3 of a total of 4. Quarters are exact in binary, so plain equality works.
    EXPECT_EQ(c.weights[0], 0.75);
    EXPECT_EQ(c.weights[1], 0.25);
    EXPECT_EQ(c.weights[2], 0);
    EXPECT_EQ(c.bones[2], 0);
    EXPECT_EQ(c.bones[3], 0);
}

TEST(ConverterBlend, SerializeSumsTo255) {
    // The wanted bytes match rounding each weight times 255 to the nearest and settling the
    // difference in the first slot. 0.5 gives 128 twice, one too many, so the first becomes 127.
    // 0.79, 0.19 and 0.02 give 201, 48 and 5, one short, so the first becomes 202.
    const struct {
        std::vector<double> weights;
        uchar want[4];
    } cases[] = {
        {{0.5, 0.5}, {127, 128, 0, 0}},
        {{0.25, 0.25, 0.25, 0.25}, {63, 64, 64, 64}},
        {{0.79, 0.19, 0.02}, {202, 48, 5, 0}},
        {{1.0 / 3, 1.0 / 3, 1.0 / 3}, {85, 85, 85, 0}},
        {{1.0}, {255, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        blendcombo b;
        for (size_t k = 0; k < c.weights.size(); k++) b.addweight(c.weights[k], (int)k);
        b.finalize();
        uchar got[4];
        b.serialize(got);
        for (int k = 0; k < 4; k++) EXPECT_EQ(got[k], c.want[k]) << "case " << c.weights[0] << " slot " << k;
    }
    // With no weights there is no total to divide by. All four bytes must still be written, as
    // zeros over the 9s, and the sum is then 0 instead of 255.
    blendcombo none;
    none.finalize();
    uchar got[4] = {9, 9, 9, 9};
    none.serialize(got);
    EXPECT_EQ(got[0] + got[1] + got[2] + got[3], 0);
}

TEST(ConverterBlend, Equality) {
    blendcombo a, b;
    a.addweight(0.5, 1);
    a.addweight(0.5, 2);
    a.finalize();
    b = a;
    EXPECT_TRUE(a == b);
    // The weights still match, so a difference in the bones alone has to be enough.
    b.bones[1] = 3;
    EXPECT_FALSE(a == b);
}

TEST(ConverterStore, Halfdata) {
    // 65504 is the largest finite half, and 65536 becomes infinity. Below the normal range the
    // values are subnormal multiples of 2^-24: 2^-15 is 512 of them, hence 0x0200, and 2^-25 drops
    // to zero. Zero keeps its sign, and NaN comes out with the bits of infinity.
    const struct {
        double in;
        ushort want;
    } cases[] = {
        {1.0, 0x3C00},     {65536.0, 0x7C00},         {-0.0, 0x8000},          {0.0, 0x0000},
        {65504.0, 0x7BFF}, {0.5, 0x3800},             {-2.0, 0xC000},          {ldexp(1, -15), 0x0200},
        {ldexp(1, -24), 0x0001}, {ldexp(1, -25), 0x0000}, {1.0 + ldexp(1, -10), 0x3C01},
        {1.0 + ldexp(1, -11), 0x3C00},  // lower bits are cut, not rounded
        {NAN, 0x7C00},     {-INFINITY, 0xFC00},
    };
    for (const auto &c : cases) EXPECT_EQ(halfdata(c.in), c.want) << c.in;
}

TEST(ConverterStore, VertexArrayNames) {
    EXPECT_EQ(findvertexarraytype("Position"), IQM_POSITION);
    EXPECT_EQ(findvertexarraytype("blendweights"), IQM_BLENDWEIGHTS);
    EXPECT_EQ(findvertexarraytype("CUSTOM9"), IQM_CUSTOM + 9);
    // The custom slots have a single digit, 0 to 9, so a second digit makes the name unknown.
    // Letter case does not matter.
    EXPECT_EQ(findvertexarraytype("custom10"), -1);
    EXPECT_EQ(findvertexarrayformat("FLOAT"), IQM_FLOAT);
    EXPECT_EQ(findvertexarrayformat("half"), IQM_HALF);
    EXPECT_EQ(findvertexarrayformat("quad"), -1);
    vertexarray va(IQM_POSITION, IQM_DOUBLE, 3);
    EXPECT_EQ(va.bytesize(), 24);
}

TEST(ConverterVertexArrays, PositionsFollowTheVertexMap) {
    resetmodel();
    epositions.add(Vec4(1, 2, 3, 0));
    epositions.add(Vec4(4, 5, 6, 0));
    // The map swaps the two vertices, so output 0 comes from import vertex 1; a conversion that
    // ignored the map would fail here.
    vmap.add(sharedvert(1, 0));
    vmap.add(sharedvert(0, 0));
    setupvertexarray(epositions, IQM_POSITION, IQM_FLOAT, 3, 0);
    ASSERT_EQ(varrays.length, 1);
    const vertexarray &va = varrays[0];
    EXPECT_EQ(va.type, (uint)IQM_POSITION);
    EXPECT_EQ(va.format, (uint)IQM_FLOAT);
    EXPECT_EQ(va.size, 3u);
    EXPECT_EQ(va.count, 2u);
    // Two vertices of three floats at four bytes each; the fourth component of the Vec4 is left
    // out.
    ASSERT_EQ(va.data.length, 24);
    const float want[] = {4, 5, 6, 1, 2, 3};
    for (int i = 0; i < 6; i++) EXPECT_EQ(FloatAt(va, i), want[i]);
}

TEST(ConverterVertexArrays, ComponentConversions) {
    // Signed formats spread -1 to 1 over their full range, so 0.5 gives 63 and -0.5 gives -64 as
    // bytes. Unsigned ones round: 0.5 times 255 is 127.5 and becomes 128. Integer values outside
    // the range are clamped, while half, float and double are stored unscaled. The bytes stand in
    // little-endian order, and texts with zero bytes need an explicit length.
    const struct {
        int format;
        double value;
        std::string want;
    } cases[] = {
        {IQM_BYTE, 1.0, "\x7f"},
        {IQM_BYTE, -1.0, "\x80"},
        {IQM_BYTE, -0.5, "\xc0"},   // -64
        {IQM_BYTE, 0.5, "\x3f"},    // 63
        {IQM_BYTE, 7.0, "\x7f"},
        {IQM_UBYTE, 0.5, "\x80"},
        {IQM_UBYTE, 1.2, "\xff"},
        {IQM_UBYTE, -0.1, std::string("\0", 1)},
        {IQM_SHORT, 1.0, "\xff\x7f"},
        {IQM_SHORT, -1.0, std::string("\0\x80", 2)},
        {IQM_USHORT, 1.0, "\xff\xff"},
        {IQM_USHORT, 0.5, std::string("\0\x80", 2)},
        {IQM_INT, 1.0, "\xff\xff\xff\x7f"},
        {IQM_INT, -1.0, std::string("\0\0\0\x80", 4)},
        {IQM_UINT, 1.0, "\xff\xff\xff\xff"},
        {IQM_HALF, 1.0, std::string("\0\x3c", 2)},
        {IQM_FLOAT, 1.0, std::string("\0\0\x80\x3f", 4)},
        {IQM_DOUBLE, 1.0, std::string("\0\0\0\0\0\0\xf0\x3f", 8)},
    };
    for (const auto &c : cases) {
        resetmodel();
        ecolors.add(Vec4(c.value, 0, 0, 0));
        // The declared array overrides the format and size passed to setupvertexarray, so one call
        // can serve every case, with a single component each.
        evarrays.add(evarray(IQM_COLOR, c.format, 1));
        MapVertices(1);
        setupvertexarray(ecolors, IQM_COLOR, IQM_UBYTE, 4, 0);
        ASSERT_EQ(varrays.length, 1);
        EXPECT_EQ(varrays[0].format, (uint)c.format);
        EXPECT_EQ(Bytes(varrays[0]), c.want) << "format " << c.format << " value " << c.value;
    }
}

TEST(ConverterVertexArrays, DeclaredSizeIsClampedAndFormatFallsBack) {
    resetmodel();
    etexcoords.add(Vec4(0.25, 0.5, 0.75, 1));
    // Format -1 means none was declared, so the call's own format applies. The size of 9 is cut to
    // 4, the components a Vec4 has, and does not fall back to the call's 2.
    evarrays.add(evarray(IQM_TEXCOORD, -1, 9));
    MapVertices(1);
    setupvertexarray(etexcoords, IQM_TEXCOORD, IQM_FLOAT, 2, 0);
    ASSERT_EQ(varrays.length, 1);
    EXPECT_EQ(varrays[0].format, (uint)IQM_FLOAT);
    EXPECT_EQ(varrays[0].size, 4u);
    EXPECT_EQ(FloatAt(varrays[0], 3), 1.0f);

    resetmodel();
    etexcoords.add(Vec4(0.25, 0.5, 0, 0));
    evarrays.add(evarray(IQM_TEXCOORD, IQM_FLOAT, 0));
    MapVertices(1);
    setupvertexarray(etexcoords, IQM_TEXCOORD, IQM_FLOAT, 2, 0);
    // A declared size of 0 is raised to 1, so a vertex never takes up zero bytes.
    EXPECT_EQ(varrays[0].size, 1u);
}

TEST(ConverterVertexArrays, CustomArraysAreTypedByTheirName) {
    resetmodel();
    ecustom[3].add(Vec4(1, 2, 3, 4));
    evarrays.add(evarray(IQM_CUSTOM + 3, IQM_FLOAT, 2, "wind"));
    MapVertices(1);
    setupvertexarray(ecustom[3], IQM_CUSTOM + 3, IQM_FLOAT, 4, 0);
    ecustom[5].add(Vec4(5, 6, 7, 8));
    setupvertexarray(ecustom[5], IQM_CUSTOM + 5, IQM_FLOAT, 4, 0);
    ASSERT_EQ(varrays.length, 2);
    // The type of a custom array is IQM_CUSTOM plus the string table offset of its name, not the
    // slot number. Calling sharestring again returns the offset of the existing entry. Slot 5 was
    // never declared and gets its name from the slot number.
    EXPECT_EQ(varrays[0].type, IQM_CUSTOM + sharestring("wind"));
    EXPECT_EQ(varrays[0].size, 2u);
    EXPECT_EQ(varrays[1].type, IQM_CUSTOM + sharestring("custom5"));
    EXPECT_EQ(varrays[1].size, 4u);
    EXPECT_EQ(FloatAt(varrays[1], 3), 8.0f);
}

TEST(ConverterVertexArrays, NormalsGoThroughTheNormalIndex) {
    resetmodel();
    enormals.add(Vec3(1, 0, 0));
    enormals.add(Vec3(0, 1, 0));
    // Takes import vertex 0 but normal 1, so one position can carry different normals in different
    // output vertices.
    vmap.add(sharedvert(0, 1));
    // Asks for four components although a normal has three; the extra one is filled with zero.
    evarrays.add(evarray(IQM_NORMAL, IQM_FLOAT, 4));
    setupvertexarray(enormals, IQM_NORMAL, IQM_FLOAT, 3, 0);
    ASSERT_EQ(varrays[0].size, 4u);
    const float want[] = {0, 1, 0, 0};
    for (int i = 0; i < 4; i++) EXPECT_EQ(FloatAt(varrays[0], i), want[i]);
}

TEST(ConverterVertexArrays, TangentsPerOutputOrPerImportVertex) {
    resetmodel();
    etangents.add(Vec4(1, 0, 0, 1));
    etangents.add(Vec4(0, 1, 0, -1));
    vmap.add(sharedvert(1, 0));
    vmap.add(sharedvert(0, 0));
    // The last argument marks the tangents as already being in output order, so entry n belongs to
    // output vertex n and the map is not consulted. Without it, as below, output 0 takes the
    // tangent of import vertex 1.
    setupvertexarray(etangents, IQM_TANGENT, IQM_FLOAT, 4, 0, true);
    EXPECT_EQ(FloatAt(varrays[0], 0), 1.0f);   // entry 0 for output vertex 0
    resetmodel();
    etangents.add(Vec4(1, 0, 0, 1));
    etangents.add(Vec4(0, 1, 0, -1));
    vmap.add(sharedvert(1, 0));
    vmap.add(sharedvert(0, 0));
    setupvertexarray(etangents, IQM_TANGENT, IQM_FLOAT, 4, 0);
    EXPECT_EQ(FloatAt(varrays[0], 0), 0.0f);   // import vertex 1 for output vertex 0
    EXPECT_EQ(FloatAt(varrays[0], 3), -1.0f);
}

TEST(ConverterVertexArrays, BlendIndexesAndWeights) {
    resetmodel();
    blendcombo b;
    // Bones 3 and 200 become the bytes 03 and c8. The weights go through the same rounding as
    // serialize, so the two halves end up as 127 and 128 and still add up to 255.
    b.addweight(0.5, 3);
    b.addweight(0.5, 200);
    b.finalize();
    eblends.add(b);
    MapVertices(1);
    setupvertexarray(eblends, IQM_BLENDINDEXES, IQM_UBYTE, 4, 0);
    setupvertexarray(eblends, IQM_BLENDWEIGHTS, IQM_UBYTE, 4, 0);
    ASSERT_EQ(varrays.length, 2);
    EXPECT_EQ(Bytes(varrays[0]), std::string("\x03\xc8\0\0", 4));
    EXPECT_EQ(Bytes(varrays[1]), std::string("\x7f\x80\0\0", 4));

    resetmodel();
    eblends.add(b);
    MapVertices(1);
    // Two bytes for each index, low byte first, give eight in total. Float weights skip the
    // scaling to 255 and stay exactly 0.5.
    setupvertexarray(eblends, IQM_BLENDINDEXES, IQM_USHORT, 4, 0);
    setupvertexarray(eblends, IQM_BLENDWEIGHTS, IQM_FLOAT, 4, 0);
    EXPECT_EQ(Bytes(varrays[0]), std::string("\x03\0\xc8\0\0\0\0\0", 8));
    EXPECT_EQ(FloatAt(varrays[1], 0), 0.5f);
    EXPECT_EQ(FloatAt(varrays[1], 2), 0.0f);

    resetmodel();
    eblends.add(b);
    MapVertices(1);
    evarrays.add(evarray(IQM_BLENDINDEXES, IQM_FLOAT, 2));
    setupvertexarray(eblends, IQM_BLENDINDEXES, IQM_UBYTE, 4, 0);
    // An index is a number and not a fraction, so as a float it stays 200 and is not scaled.
    EXPECT_EQ(FloatAt(varrays[0], 1), 200.0f);
}

TEST(ConverterVertexArrays, LaterInputsAppendToTheSameArray) {
    resetmodel();
    epositions.add(Vec4(1, 1, 1, 0));
    epositions.add(Vec4(2, 2, 2, 0));
    MapVertices(2);
    setupvertexarray(epositions, IQM_POSITION, IQM_FLOAT, 3, 0);
    // Empties the import side only; the output arrays stay, so the next input can add to them.
    resetimporter(filespec());
    epositions.add(Vec4(3, 3, 3, 0));
    MapVertices(1);
    // The last number is the count of output vertices written before this input, here 2. The new
    // vertex becomes the third, and its x is float 6.
    setupvertexarray(epositions, IQM_POSITION, IQM_FLOAT, 3, 2);
    ASSERT_EQ(varrays.length, 1);
    EXPECT_EQ(varrays[0].count, 3u);
    EXPECT_EQ(FloatAt(varrays[0], 6), 3.0f);
}

TEST(ConverterVertexArrays, InputWithAnAttributeTheFirstLackedStops) {
    resetmodel();
    epositions.add(Vec4(1, 1, 1, 0));
    MapVertices(1);
    setupvertexarray(epositions, IQM_POSITION, IQM_FLOAT, 3, 0);
    resetimporter(filespec());
    epositions.add(Vec4(2, 2, 2, 0));
    ecolors.add(Vec4(1, 1, 1, 1));
    MapVertices(1);
    setupvertexarray(epositions, IQM_POSITION, IQM_FLOAT, 3, 1);
    // The second input starts at vertex 1, but no colour array exists yet, so it would have 0
    // entries where 1 is expected. Going on would attach the colours to the wrong vertices, so the
    // run stops. The positions before it pass because their array already holds one entry.
    EXPECT_EQ(FatalOf([] { setupvertexarray(ecolors, IQM_COLOR, IQM_UBYTE, 4, 1); }), "count != first");
}

TEST(ConverterVertexArrays, MissingAttributeEntriesAreWrittenAsZero) {
    resetmodel();
    etexcoords.add(Vec4(0.5, 0.5, 0, 0));
    vmap.add(sharedvert(0, 0));
    vmap.add(sharedvert(7, 0));   // beyond the attribute array
    setupvertexarray(etexcoords, IQM_TEXCOORD, IQM_FLOAT, 2, 0);
    // Floats 2 and 3 belong to the second output vertex, whose import index 7 has no entry.
    // Writing zeros instead of skipping it keeps this array as long as the others.
    EXPECT_EQ(FloatAt(varrays[0], 2), 0.0f);
    EXPECT_EQ(FloatAt(varrays[0], 3), 0.0f);
}

}  // namespace
