// Normals and tangents: welding by smoothing group, crease angle, texture
// seams, smoothing indexes and smoothing edges; normal generation with and
// without area weighting; tangent generation.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "converter.h"

namespace {

int Vert(double x, double y, double z) {
    epositions.add(Vec4(x, y, z, 1));
    return epositions.length - 1;
}

void Tri(int a, int b, int c, int group = 0) {
    etriangle t;
    t.smoothgroup = group;
    t.vert[0] = (uint)a;
    t.vert[1] = (uint)b;
    t.vert[2] = (uint)c;
    etriangles.add(t);
}

// A group with a key, cosine threshold and flags; returns its index.
int Group(int key, float angle = -1, int flags = 0) {
    esmoothgroup &g = esmoothgroups.add();
    g.key = key;
    g.angle = angle;
    g.flags = flags;
    return esmoothgroups.length - 1;
}

// Number of distinct normal indices the corners at the import vertex got.
int NormalsAt(int v) {
    std::set<uint> welds;
    for (int i = 0; i < etriangles.length; i++)
        for (int k = 0; k < 3; k++)
            if (etriangles[i].vert[k] == (uint)v) welds.insert(etriangles[i].weld[k]);
    return (int)welds.size();
}

void ExpectNear(const Vec3 &got, const Vec3 &want, const char *what) {
    EXPECT_NEAR(got.x, want.x, 1e-12) << what;
    EXPECT_NEAR(got.y, want.y, 1e-12) << what;
    EXPECT_NEAR(got.z, want.z, 1e-12) << what;
}

// Leaves the store as an import reset leaves it, for the tests that follow.
class ConverterNormals : public testing::Test {
protected:
    void TearDown() override { resetmodel(); }
};

TEST_F(ConverterNormals, ImportedNormalsAreUsedAsTheyAre) {
    resetmodel();
    for (int i = 0; i < 4; i++) {
        Vert(i, i & 1, 0);
        enormals.add(Vec3(0, 0, i));
    }
    Tri(0, 1, 2);
    Tri(3, 2, 1);
    smoothverts(true);
    EXPECT_EQ(enormals.length, 4);
    EXPECT_EQ(enormals[3].z, 3.0);   // not normalised
    for (int i = 0; i < 2; i++)
        for (int k = 0; k < 3; k++) EXPECT_EQ(etriangles[i].weld[k], etriangles[i].vert[k]);
}

TEST_F(ConverterNormals, NoTrianglesNoNormals) {
    resetmodel();
    Vert(0, 0, 0);
    smoothverts(true);
    EXPECT_EQ(enormals.length, 0);
}

// A flat quad (0, 1, 2), (0, 2, 3) in the z = 0 plane.
void FlatQuad(int group0, int group1) {
    Vert(0, 0, 0);
    Vert(1, 0, 0);
    Vert(1, 1, 0);
    Vert(0, 1, 0);
    Tri(0, 1, 2, group0);
    Tri(0, 2, 3, group1);
}

TEST_F(ConverterNormals, FlatQuadGroups) {
    resetmodel();
    FlatQuad(0, 0);
    smoothverts(true);
    EXPECT_EQ(enormals.length, 4);
    for (int i = 0; i < 4; i++) ExpectNear(enormals[i], Vec3(0, 0, -1), "one group");

    resetmodel();
    int g = Group(5);
    FlatQuad(0, g);
    smoothverts(true);
    EXPECT_EQ(enormals.length, 6);
    EXPECT_EQ(NormalsAt(0), 2);
    EXPECT_EQ(NormalsAt(1), 1);
}

// Corners of a unit cube, number x + 2y + 4z; each face as a quad whose triangles (a, b, c), (a, c, d) face outward.
void Cube(int groupofface[6]) {
    for (int i = 0; i < 8; i++) Vert(i & 1, (i >> 1) & 1, (i >> 2) & 1);
    const int quads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
    for (int f = 0; f < 6; f++) {
        const int *q = quads[f];
        Tri(q[0], q[1], q[2], groupofface[f]);
        Tri(q[0], q[2], q[3], groupofface[f]);
    }
}

TEST_F(ConverterNormals, CubeCreaseAngle) {
    resetmodel();
    esmoothgroups[0].angle = 0.5f;   // 60 degrees: the 90-degree edges stay sharp
    int groups[6] = {0, 0, 0, 0, 0, 0};
    Cube(groups);
    smoothverts(true);
    EXPECT_EQ(enormals.length, 24);
    for (int v = 0; v < 8; v++) EXPECT_EQ(NormalsAt(v), 3) << v;
    // Each corner of a face has the face's own normal.
    ExpectNear(enormals[(int)etriangles[0].weld[0]], Vec3(0, 0, -1), "-z face");
    ExpectNear(enormals[(int)etriangles[11].weld[2]], Vec3(1, 0, 0), "+x face");
}

TEST_F(ConverterNormals, CubeSmoothAtAnyAngle) {
    for (int areaweight = 0; areaweight < 2; areaweight++) {
        resetmodel();
        int groups[6] = {0, 0, 0, 0, 0, 0};
        Cube(groups);
        smoothverts(areaweight != 0);
        ASSERT_EQ(enormals.length, 8);
        for (int v = 0; v < 8; v++) ASSERT_EQ(NormalsAt(v), 1) << v;
        // Corners 0 and 7 meet two triangles of each of their faces; corner 1 two of +x and one of -y and -z.
        double r3 = 1 / sqrt(3.0), r6 = 1 / sqrt(6.0);
        ExpectNear(enormals[(int)etriangles[0].weld[0]], Vec3(-r3, -r3, -r3), "corner 0");
        ExpectNear(enormals[(int)etriangles[2].weld[2]], Vec3(r3, r3, r3), "corner 7");
        ExpectNear(enormals[(int)etriangles[0].weld[1]], Vec3(2 * r6, -r6, -r6), "corner 1");
    }
}

TEST_F(ConverterNormals, CubeFacesInGroupsOfTheirOwn) {
    resetmodel();
    int groups[6];
    for (int f = 0; f < 6; f++) groups[f] = Group(f + 1);
    Cube(groups);
    smoothverts(true);
    EXPECT_EQ(enormals.length, 24);
}

TEST_F(ConverterNormals, EqualKeysUseTheLargerThreshold) {
    struct Case {
        float angle0, angle1;
        int normals;
    };
    // Two triangles folded at 90 degrees along the edge 0-2.
    const Case cases[] = {{-1, -1, 4}, {-1, 0.5f, 6}, {0.5f, -1, 6}, {-1, 0, 4}};
    for (const Case &c : cases) {
        resetmodel();
        esmoothgroups[0].angle = c.angle0;
        int g1 = Group(-1, c.angle1);
        Vert(0, 0, 0);
        Vert(1, 0, 0);
        Vert(0, 1, 0);
        Vert(0, 0, 1);
        Tri(0, 1, 2, 0);
        Tri(0, 2, 3, g1);
        smoothverts(true);
        EXPECT_EQ(enormals.length, c.normals) << c.angle0 << " " << c.angle1;
    }
}

TEST_F(ConverterNormals, AreaWeighting) {
    for (int areaweight = 0; areaweight < 2; areaweight++) {
        resetmodel();
        // A large triangle in the z = 0 plane and a small one in the x = 0 plane share the edge O-Y.
        int o = Vert(0, 0, 0), y = Vert(0, 1, 0), x = Vert(4, 0, 0), z = Vert(0, 0, 1);
        Tri(o, y, x);   // area normal (0, 0, 4)
        Tri(o, z, y);   // area normal (1, 0, 0)
        smoothverts(areaweight != 0);
        ASSERT_EQ(NormalsAt(o), 1);
        Vec3 want = areaweight ? Vec3(1, 0, 4) * (1 / sqrt(17.0)) : Vec3(1, 0, 1) * (1 / sqrt(2.0));
        ExpectNear(enormals[(int)etriangles[0].weld[0]], want, areaweight ? "area" : "unit");
        ExpectNear(enormals[(int)etriangles[0].weld[1]], want, areaweight ? "area y" : "unit y");
        ExpectNear(enormals[(int)etriangles[0].weld[2]], Vec3(0, 0, 1), "x");
    }
}

TEST_F(ConverterNormals, ZeroAreaTrianglesLeaveOtherNormalsFinite) {
    for (int areaweight = 0; areaweight < 2; areaweight++) {
        resetmodel();
        int o = Vert(0, 0, 0), a = Vert(1, 0, 0), b = Vert(2, 0, 0), c = Vert(0, 1, 0);
        Tri(o, a, b);   // collinear
        Tri(o, c, a);
        smoothverts(areaweight != 0);
        for (int i = 0; i < enormals.length; i++) {
            EXPECT_TRUE(std::isfinite(enormals[i].x) && std::isfinite(enormals[i].y) && std::isfinite(enormals[i].z))
                << areaweight << " " << i;
        }
        // The collinear triangle has no direction, so nothing welds with it.
        EXPECT_EQ(NormalsAt(o), 2);
        ExpectNear(enormals[(int)etriangles[1].weld[0]], Vec3(0, 0, 1), "o");
    }
}

TEST_F(ConverterNormals, TextureSeams) {
    struct Case {
        bool texcoords;
        int flags;
        int normals;
    };
    // Vertices 0 and 4 share a position; with texture coordinates they differ there.
    const Case cases[] = {{true, 2, 5}, {true, 0, 4}, {false, 2, 4}};
    for (const Case &c : cases) {
        resetmodel();
        esmoothgroups[0].flags = c.flags;
        Vert(0, 0, 0);
        Vert(1, 0, 0);
        Vert(1, 1, 0);
        Vert(0, 1, 0);
        Vert(0, 0, 0);
        if (c.texcoords)
            for (int i = 0; i < 5; i++) etexcoords.add(Vec4(i == 4 ? 1 : 0, 0, 0, 0));
        Tri(0, 1, 2);
        Tri(4, 2, 3);
        smoothverts(true);
        EXPECT_EQ(enormals.length, c.normals) << c.texcoords << " " << c.flags;
        if (!c.texcoords) {
            EXPECT_EQ(esmoothgroups[0].flags, 0);
        }
    }
}

TEST_F(ConverterNormals, SmoothingIndexes) {
    struct Case {
        int count;      // entries in esmoothindexes
        int index4;     // entry of vertex 4 when it has one
        int normals;
    };
    const Case cases[] = {{5, 1, 5}, {5, 7, 4}, {4, 0, 4}, {0, 0, 4}};
    for (const Case &c : cases) {
        resetmodel();
        Vert(0, 0, 0);
        Vert(1, 0, 0);
        Vert(1, 1, 0);
        Vert(0, 1, 0);
        Vert(0, 0, 0);
        for (int i = 0; i < c.count; i++) esmoothindexes.add(i == 4 ? c.index4 : 7);
        Tri(0, 1, 2);
        Tri(4, 2, 3);
        smoothverts(true);
        EXPECT_EQ(enormals.length, c.normals) << c.count << " " << c.index4;
    }
}

TEST_F(ConverterNormals, SmoothingEdges) {
    struct Case {
        const char *what;
        std::vector<int> edges;
        int normals;
    };
    // The quad's diagonal is edge 2 of the first triangle and edge 0 of the second.
    const Case cases[] = {
        {"both sides hard", {3, 6}, 6},
        {"first side smooth", {4, 0}, 4},
        {"second side smooth", {0, 1}, 4},
        {"second padded smooth", {0}, 4},
        {"second side smooth elsewhere", {3, 2}, 6},
    };
    for (const Case &c : cases) {
        resetmodel();
        for (int e : c.edges) esmoothedges.add((uchar)e);
        FlatQuad(0, 0);
        smoothverts(true);
        EXPECT_EQ(enormals.length, c.normals) << c.what;
        EXPECT_EQ(esmoothedges.length, 2) << c.what;
    }
}

TEST_F(ConverterNormals, CornersMeetingWithoutASharedEdgeDoNotWeld) {
    for (int withedges = 0; withedges < 2; withedges++) {
        resetmodel();
        // A bow tie: two flat triangles touching only at the centre.
        int c = Vert(0, 0, 0);
        int a = Vert(1, 0, 0), b = Vert(1, 1, 0), d = Vert(-1, 0, 0), e = Vert(-1, -1, 0);
        Tri(c, a, b);
        Tri(c, d, e);
        if (withedges) esmoothedges.add(7);
        smoothverts(true);
        EXPECT_EQ(NormalsAt(c), withedges ? 2 : 1);
    }
}

// A closed fan of n triangles (centre, rim i, rim i + 1) around a centre at height h above a unit circle.
int Fan(int n, double h, int groupeven = 0, int groupodd = 0) {
    int c = Vert(0, 0, h);
    int rim0 = epositions.length;
    for (int i = 0; i < n; i++) Vert(cos(2 * M_PI * i / n), sin(2 * M_PI * i / n), 0);
    for (int i = 0; i < n; i++) Tri(c, rim0 + i, rim0 + (i + 1) % n, i % 2 ? groupodd : groupeven);
    return c;
}

TEST_F(ConverterNormals, LongChainsWeldLikeShortOnes) {
    // More corners at the centre than are welded pair by pair.
    resetmodel();
    int c = Fan(40, 0);
    smoothverts(true);
    EXPECT_EQ(NormalsAt(c), 1);
    EXPECT_EQ(enormals.length, 41);

    // A cone: neighbours are within 60 degrees, opposite sides are not; welding is transitive.
    resetmodel();
    esmoothgroups[0].angle = 0.5f;
    c = Fan(40, 1);
    smoothverts(true);
    EXPECT_EQ(NormalsAt(c), 1);
    ExpectNear(enormals[(int)etriangles[0].weld[0]], Vec3(0, 0, -1), "apex");

    // Alternating keys give one normal per key.
    resetmodel();
    int g = Group(3);
    c = Fan(40, 0.5, 0, g);
    smoothverts(true);
    EXPECT_EQ(NormalsAt(c), 2);
}

TEST_F(ConverterNormals, LongChainWithHardSpokes) {
    resetmodel();
    const int n = 40;
    int c = Fan(n, 0.25);
    // Spoke j (centre to rim j) is edge 2 of triangle j - 1 and edge 0 of triangle j.
    for (int i = 0; i < n; i++) {
        uchar bits = 7;
        if ((i + 1) % 10 == 0) bits &= ~4;
        if (i % 10 == 0) bits &= ~1;
        esmoothedges.add(bits);
    }
    smoothverts(true);
    EXPECT_EQ(NormalsAt(c), 4);
    EXPECT_EQ(NormalsAt(c + 1), 2);    // rim 0 is on a hard spoke
    EXPECT_EQ(NormalsAt(c + 2), 1);
    EXPECT_EQ(enormals.length, 4 + (n - 4) + 2 * 4);
}

TEST_F(ConverterNormals, ManyCornersAtOnePositionStayFast) {
    // Sixty thousand corners of zero-area triangles at the origin, and a wide flat fan:
    // pairwise welding of either would take far too long.
    resetmodel();
    const int n = 20000;
    for (int i = 0; i < 3 * n; i++) Vert(0, 0, 0);
    for (int i = 0; i < n; i++) Tri(3 * i, 3 * i + 1, 3 * i + 2);
    smoothverts(true);
    EXPECT_EQ(enormals.length, 3 * n);
    for (int i = 0; i < enormals.length; i++) ASSERT_TRUE(enormals[i] == Vec3(0, 0, 0));

    resetmodel();
    int c = Vert(0, 0, 0);
    for (int i = 0; i <= n; i++) Vert(i, 1, 0);
    for (int i = 0; i < n; i++) Tri(c, c + 1 + i, c + 2 + i);
    smoothverts(true);
    EXPECT_EQ(NormalsAt(c), 1);
    EXPECT_EQ(enormals.length, n + 2);

    // The same fan in a tilted plane: the face normals differ in their last bits.
    resetmodel();
    c = Vert(0, 0, 0);
    for (int i = 0; i <= n; i++) Vert(i * 0.3, 1 + i * 0.7, 0.1 + i * 0.01);
    for (int i = 0; i < n; i++) Tri(c, c + 1 + i, c + 2 + i);
    smoothverts(true);
    EXPECT_EQ(NormalsAt(c), 1);

    resetmodel();
    c = Vert(0, 0, 0);
    for (int i = 0; i <= n; i++) Vert(i, 1, 0);
    for (int i = 0; i < n; i++) {
        Tri(c, c + 1 + i, c + 2 + i);
        // The spoke between triangles n/2 and n/2 + 1 is hard on both sides.
        esmoothedges.add(i == n / 2 ? 3 : i == n / 2 + 1 ? 6 : 7);
    }
    smoothverts(true);
    EXPECT_EQ(NormalsAt(c), 2);
}

TEST_F(ConverterNormals, TrianglesNamingMissingVerticesGetNormalsOfTheirOwn) {
    resetmodel();
    Vert(0, 0, 0);
    Vert(1, 0, 0);
    Vert(0, 1, 0);
    Vert(1, 1, 0);
    Tri(0, 1, 2);
    Tri(1, 3, 2, 55);   // a group index outside the table counts as the default group
    Tri(0, 1, 9);
    Tri(-1, 1, 2);
    smoothverts(true);
    EXPECT_EQ(enormals.length, 4 + 6);
    EXPECT_EQ(NormalsAt(1), 3);   // one in the valid triangles, one in each broken one
    ExpectNear(enormals[(int)etriangles[0].weld[1]], Vec3(0, 0, -1), "valid");
    EXPECT_EQ(etriangles[0].weld[1], etriangles[1].weld[0]);
}

// One output triangle over the first three import vertices, with the normal given at each.
void TangentInput(const Vec4 tc[3], const Vec3 &normal) {
    resetmodel();
    Vert(0, 0, 0);
    Vert(1, 0, 0);
    Vert(0, 1, 0);
    for (int i = 0; i < 3; i++) {
        etexcoords.add(tc[i]);
        enormals.add(normal);
        vmap.add(sharedvert(i, i));
    }
    triangle &t = triangles.add();
    t.vert[0] = 0;
    t.vert[1] = 1;
    t.vert[2] = 2;
}

TEST_F(ConverterNormals, Tangents) {
    struct Case {
        const char *what;
        Vec4 tc[3];
        Vec4 tangent;
    };
    const Case cases[] = {
        {"plain", {Vec4(0, 0, 0, 0), Vec4(1, 0, 0, 0), Vec4(0, 1, 0, 0)}, Vec4(1, 0, 0, 1)},
        {"mirrored u", {Vec4(0, 0, 0, 0), Vec4(-1, 0, 0, 0), Vec4(0, 1, 0, 0)}, Vec4(-1, 0, 0, -1)},
        {"scaled", {Vec4(0, 0, 0, 0), Vec4(4, 0, 0, 0), Vec4(0, 4, 0, 0)}, Vec4(1, 0, 0, 1)},
    };
    for (const Case &c : cases)
        for (int areaweight = 0; areaweight < 2; areaweight++) {
            TangentInput(c.tc, Vec3(0, 0, -1));
            calctangents(0, areaweight != 0);
            ASSERT_EQ(etangents.length, 3) << c.what;
            for (int i = 0; i < 3; i++) {
                EXPECT_NEAR(etangents[i].x, c.tangent.x, 1e-12) << c.what;
                EXPECT_NEAR(etangents[i].y, c.tangent.y, 1e-12) << c.what;
                EXPECT_NEAR(etangents[i].z, c.tangent.z, 1e-12) << c.what;
                EXPECT_EQ(etangents[i].w, c.tangent.w) << c.what;
            }
        }
}

TEST_F(ConverterNormals, TangentsAreOrthogonalisedAgainstTheNormal) {
    const Vec4 tc[3] = {Vec4(0, 0, 0, 0), Vec4(1, 0, 0, 0), Vec4(0, 1, 0, 0)};
    TangentInput(tc, Vec3(1, 0, 1) * (1 / sqrt(2.0)));
    calctangents(0, true);
    double r = 1 / sqrt(2.0);
    EXPECT_NEAR(etangents[0].x, r, 1e-12);
    EXPECT_NEAR(etangents[0].y, 0, 1e-12);
    EXPECT_NEAR(etangents[0].z, -r, 1e-12);
}

TEST_F(ConverterNormals, TangentWithoutTextureDirectionStaysZero) {
    const Vec4 tc[3] = {Vec4(0, 0, 0, 0), Vec4(0, 0, 0, 0), Vec4(0, 0, 0, 0)};
    for (int areaweight = 0; areaweight < 2; areaweight++) {
        TangentInput(tc, Vec3(0, 0, 1));
        calctangents(0, areaweight != 0);
        ASSERT_EQ(etangents.length, 3);
        EXPECT_TRUE(Vec3(etangents[0]) == Vec3(0, 0, 0));
        EXPECT_EQ(etangents[0].w, 1.0);
    }
}

TEST_F(ConverterNormals, TangentsSkipTrianglesBeforeTheFirst) {
    const Vec4 tc[3] = {Vec4(0, 0, 0, 0), Vec4(1, 0, 0, 0), Vec4(0, 1, 0, 0)};
    TangentInput(tc, Vec3(0, 0, -1));
    // Corners of an earlier input name vertices this input does not have.
    triangle earlier = {{7, 8, 9}};
    triangles.add(triangles[0]);
    triangles[0] = earlier;
    calctangents(1, true);
    ASSERT_EQ(etangents.length, 3);
    EXPECT_NEAR(etangents[2].x, 1, 1e-12);
}

}  // namespace
