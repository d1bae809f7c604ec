// Mesh building: grouping, vertex sharing, cache ordering, skins, adjacency,
// the input's transforms and the output vertex arrays.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "convertertest.h"
#include "meshcache.h"
#include "testutil.h"

namespace {

// What the neighbour table holds for an edge without a neighbour, be it a border edge or one that
// three triangles use. As the largest uint it also fails any "less than the number of triangles"
// check.
const uint NONE = 0xFFFFFFFFu;

// Empties every output table and the import arrays, and restores the switches.
// A fresh model, quiet, with the import transforms of the given settings.
void ResetAll(const filespec &spec = filespec()) {
    // The two resets cover different things: SecondInputRaisesVertexNumbers calls resetimporter
    // alone between two inputs, and the output tables keep growing across it.
    resetmodel();
    quiet = true;
    resetimporter(spec);
}

// Returns the index that Tri takes. The attribute arrays run parallel to the positions, so a test
// that adds texture coordinates, normals or blends must add them in the order of its Vert calls.
int Vert(double x, double y, double z) {
    epositions.add(Vec4(x, y, z, 1));
    return epositions.length - 1;
}

// A mesh records only where its triangles start, so Mesh has to be called before the Tri calls
// that belong to it. A null name is stored as null and not turned into "", which lets a test tell
// the two apart.
void Mesh(const char *name, const char *material) {
    emesh m;
    m.name = name ? getnamekey(name) : nullptr;
    m.material = getnamekey(material);
    m.firsttri = etriangles.length;
    emeshes.add(m);
}

// The corners are cast without a check, so a test can name vertices that don't exist: -1 becomes
// 0xFFFFFFFF.
void Tri(int a, int b, int c, int group = 0) {
    etriangle t;
    t.smoothgroup = group;
    t.vert[0] = (uint)a;
    t.vert[1] = (uint)b;
    t.vert[2] = (uint)c;
    etriangles.add(t);
}

// Smoothing and mesh building, as every importer runs them.
void Build(const filespec &spec = filespec()) {
    // Tests that change settings hand the same spec to ResetAll and to Build, so that the reset
    // and the build agree.
    smoothverts(true);
    makemeshes(spec);
}

// Output names are offsets into stringdata. Copying the text into a std::string makes the
// comparisons go by content.
std::string Str(uint ofs) { return &stringdata[(int)ofs]; }

// Returns null when the build wrote no array of this type, which some tests expect. The result
// points into varrays, so look it up after the last Build.
const vertexarray *Array(uint type) {
    for (int i = 0; i < varrays.length; i++)
        if (varrays[i].type == type) return &varrays[i];
    return nullptr;
}

// The index counts floats, not vertices: component k of vertex v in an array of size s is at s * v
// + k. The bytes are copied out because the buffer is raw data.
float Float(const vertexarray &va, int i) {
    float f;
    memcpy(&f, va.data.buf + 4 * i, 4);
    return f;
}

std::vector<uint> Tris() {
    std::vector<uint> v;
    for (int i = 0; i < triangles.length; i++)
        for (int k = 0; k < 3; k++) v.push_back(triangles[i].vert[k]);
    return v;
}

// Uses the same flat layout as Tris: entry 3 * i + k belongs to edge k of triangle i, so the two
// lists can be read side by side.
std::vector<uint> Adjacency() {
    std::vector<uint> v;
    for (int i = 0; i < neighbors.length; i++)
        for (int k = 0; k < 3; k++) v.push_back(neighbors[i].vert[k]);
    return v;
}

// Leaves the store as an import reset leaves it, for the tests that follow.
class ConverterMesh : public testing::Test {
protected:
    // Also runs when a failed ASSERT leaves a test early, so its data doesn't reach the next one.
    // ResetAll turns quiet on, hence the separate line to turn it off again.
    void TearDown() override {
        ResetAll();
        quiet = false;
    }
};

TEST_F(ConverterMesh, SingleTriangle) {
    ResetAll();
    Vert(0, 0, 0);
    Vert(1, 0, 0);
    Vert(0, 1, 0);
    Mesh("body", "skin");
    Tri(0, 1, 2);
    // ResetAll has silenced the converter, but this test checks the summary line that the build
    // prints.
    quiet = false;
    testing::internal::CaptureStdout();
    Build();
    // Pushes out text still held in the stdio buffer before the capture is read.
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "    cmesh 0:\tname=\"body\",\tmat=\"skin\",\ttri=1, vert=3, skins=0\n");

    ASSERT_EQ(meshes.length, 1);
    const mesh &m = meshes[0];
    EXPECT_EQ(Str(m.name), "body");
    EXPECT_EQ(Str(m.material), "skin");
    EXPECT_EQ(m.first_vertex, 0u);
    EXPECT_EQ(m.num_vertexes, 3u);
    EXPECT_EQ(m.first_triangle, 0u);
    EXPECT_EQ(m.num_triangles, 1u);
    EXPECT_EQ(m.numskins, 0u);
    EXPECT_EQ(Tris(), (std::vector<uint>{0, 1, 2}));
    EXPECT_EQ(Adjacency(), (std::vector<uint>{NONE, NONE, NONE}));
    EXPECT_EQ(numfverts, 3);
    ASSERT_EQ(meshes_zarn.length, 1);
    EXPECT_EQ(meshes_zarn[0].contents, 0x2000000);

    // Positions and generated normals only: no texture coordinates, so no tangents.
    ASSERT_EQ(varrays.length, 2);
    const vertexarray *pos = Array(IQM_POSITION), *nrm = Array(IQM_NORMAL);
    ASSERT_TRUE(pos && nrm);
    EXPECT_EQ(pos->count, 3u);
    const float wantpos[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    for (int i = 0; i < 9; i++) EXPECT_EQ(Float(*pos, i), wantpos[i]) << i;
    // The corners run counter-clockwise seen from +z, so (b - a) x (c - a) points to (0, 0, 1).
    // The generated normal is the opposite, (0, 0, -1).
    for (int v = 0; v < 3; v++) {
        EXPECT_EQ(Float(*nrm, 3 * v + 0), 0.0f);
        EXPECT_EQ(Float(*nrm, 3 * v + 1), 0.0f);
        EXPECT_EQ(Float(*nrm, 3 * v + 2), -1.0f);
    }
    EXPECT_EQ(mpositions.length, 3);
}

// Quad of two triangles (0, 1, 2), (0, 2, 3) with texture coordinates; corner 0 of the second triangle is given by `corner`.
void Quad(int corner) {
    // Each texture coordinate equals the x and y of its position. With corner 4 the caller must
    // add a fifth vertex and its texture coordinate after this call and before Build.
    Vert(0, 0, 0);
    Vert(1, 0, 0);
    Vert(1, 1, 0);
    Vert(0, 1, 0);
    etexcoords.add(Vec4(0, 0, 0, 0));
    etexcoords.add(Vec4(1, 0, 0, 0));
    etexcoords.add(Vec4(1, 1, 0, 0));
    etexcoords.add(Vec4(0, 1, 0, 0));
    Mesh("quad", "m");
    Tri(0, 1, 2);
    Tri(corner, 2, 3);
}

TEST_F(ConverterMesh, QuadSharesCorners) {
    struct Case {
        const char *what;
        Vec4 extratc;   // texture coordinate of a fifth vertex at the position of vertex 0
        int corner;
        uint verts;
    };
    const Case cases[] = {
        {"shared vertex", Vec4(), 0, 4},
        {"copy with equal attributes", Vec4(0, 0, 0, 0), 4, 4},
        {"copy with another texture coordinate", Vec4(0.5, 0, 0, 0), 4, 5},
    };
    for (const Case &c : cases) {
        ResetAll();
        Quad(c.corner);
        // The fifth vertex is added in every case. In the first one no triangle names it, so it
        // doesn't count and 4 vertices remain.
        Vert(0, 0, 0);
        etexcoords.add(c.extratc);
        Build();
        ASSERT_EQ(meshes.length, 1) << c.what;
        EXPECT_EQ(meshes[0].num_vertexes, c.verts) << c.what;
        EXPECT_EQ(meshes[0].num_triangles, 2u) << c.what;
        // The vertex map has one entry for each output vertex, so it must agree with the count in
        // the mesh.
        EXPECT_EQ(vmap.length, (int)c.verts) << c.what;
    }
}

TEST_F(ConverterMesh, QuadAdjacencyAcrossTheDiagonal) {
    ResetAll();
    Quad(0);
    Build();
    // The diagonal is edge 2 of triangle 0 (from 2 to 0) and edge 0 of triangle 1 (from 0 to 2).
    // Entries 2 and 3 of the flat list below therefore name each other, and the four outer edges
    // have no neighbour.
    EXPECT_EQ(Tris(), (std::vector<uint>{0, 1, 2, 0, 2, 3}));
    // Entry k is the edge from corner k to corner k + 1.
    EXPECT_EQ(Adjacency(), (std::vector<uint>{NONE, NONE, 1, 0, NONE, NONE}));
}

TEST_F(ConverterMesh, QuadWithSeamIsNotJoinedAcrossIt) {
    ResetAll();
    // Corner 4 has the position of vertex 0 but another texture coordinate, so the build gives 5
    // output vertices and the two triangles share only one vertex number, that of corner 2.
    Quad(4);
    Vert(0, 0, 0);
    etexcoords.add(Vec4(0.5, 0, 0, 0));
    Build();
    // The diagonal's ends have equal positions on both sides, so the triangles still meet there.
    EXPECT_EQ(Adjacency(), (std::vector<uint>{NONE, NONE, 1, 0, NONE, NONE}));
}

// Expects every edge of every output triangle to have as neighbour the triangle that runs the
// other way along it, with that triangle naming this one back.
void ExpectClosedAdjacency() {
    // Goes from an output vertex through vmap to its import position. Output numbers can't be
    // compared directly, because one position has several of them along a seam.
    auto pos = [](uint v) { return epositions[vmap[(int)v].index]; };
    ASSERT_EQ(neighbors.length, triangles.length);
    for (int i = 0; i < triangles.length; i++) {
        std::set<uint> seen;
        for (int k = 0; k < 3; k++) {
            uint j = neighbors[i].vert[k];
            // Rejects NONE too, and it has to be an ASSERT since j is used as an index further
            // down.
            ASSERT_LT(j, (uint)triangles.length) << i << " " << k;
            EXPECT_NE(j, (uint)i);
            seen.insert(j);
            Vec4 a = pos(triangles[i].vert[k]), b = pos(triangles[i].vert[(k + 1) % 3]);
            bool back = false;
            // Searches triangle j for the edge from b to a, the same edge run the other way, and
            // checks that its entry leads back to i.
            for (int l = 0; l < 3; l++)
                if (pos(triangles[(int)j].vert[l]) == b && pos(triangles[(int)j].vert[(l + 1) % 3]) == a)
                    back = neighbors[(int)j].vert[l] == (uint)i;
            EXPECT_TRUE(back) << i << " " << k;
        }
        // In the solids passed here no two triangles share more than one edge, so three edges mean
        // three different neighbours.
        EXPECT_EQ(seen.size(), 3u);
    }
}

TEST_F(ConverterMesh, EveryEdgeOfAClosedMeshFindsItsNeighbour) {
    struct Solid {
        const char *what;
        std::vector<Vec3> verts;
        std::vector<std::array<int, 3>> tris;
    };
    // ExpectClosedAdjacency needs consistent winding, with each edge run once in each direction.
    // In the tetrahedron, for example, the first triangle runs 0 to 2 and the last runs 2 to 0.
    // Keep this when adding a solid.
    const Solid solids[] = {
        {"tetrahedron",
         {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(1, 1, 1)},
         {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}}},
        // Its edges join ends that are each greater in some component, such as (1, 0, 0) and (0, 1, 0).
        {"octahedron",
         {Vec3(1, 0, 0), Vec3(-1, 0, 0), Vec3(0, 1, 0), Vec3(0, -1, 0), Vec3(0, 0, 1), Vec3(0, 0, -1)},
         {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}}},
    };
    for (const Solid &solid : solids) {
        SCOPED_TRACE(solid.what);
        ResetAll();
        for (const Vec3 &v : solid.verts) Vert(v.x, v.y, v.z);
        Mesh("solid", "m");
        for (const auto &t : solid.tris) Tri(t[0], t[1], t[2]);
        Build();
        // One output vertex for each corner: the faces meet at sharp edges, yet no corner is split
        // into one vertex per face.
        EXPECT_EQ(vmap.length, (int)solid.verts.size());
        ExpectClosedAdjacency();
    }
}

TEST_F(ConverterMesh, AClosedGridTorusFindsEveryNeighbour) {
    // A torus of 24 x 16 quads, each split into two triangles, with seams in its texture
    // coordinates so that vertices at one position differ: adjacency goes by position.
    ResetAll();
    const int nu = 24, nv = 16;
    auto at = [&](int u, int v) {
        double a = 2 * M_PI * u / nu, b = 2 * M_PI * v / nv;
        return Vec3((3 + cos(b)) * cos(a), (3 + cos(b)) * sin(a), sin(b));
    };
    Mesh("torus", "m");
    for (int u = 0; u < nu; u++)
        for (int v = 0; v < nv; v++) {
            // Every quad brings four vertices of its own, 24 * 16 * 4 = 1536 for only 384
            // positions, so neighbours can't be found by import index.
            int base = epositions.length;
            const int corner[4][2] = {{u, v}, {u + 1, v}, {u + 1, v + 1}, {u, v + 1}};
            for (const auto &c : corner) {
                // The position index wraps but the texture coordinate doesn't. Corner u = 24 gets
                // exactly the position of u = 0, where sin(2 * pi) computed in doubles would be
                // slightly off zero, and the texture coordinate 1 instead of 0. That difference is
                // the seam.
                Vec3 p = at(c[0] % nu, c[1] % nv);
                Vert(p.x, p.y, p.z);
                etexcoords.add(Vec4((double)c[0] / nu, (double)c[1] / nv, 0, 0));
            }
            Tri(base, base + 1, base + 2);
            Tri(base, base + 2, base + 3);
        }
    Build();
    ASSERT_EQ(triangles.length, 2 * nu * nv);
    ExpectClosedAdjacency();
}

TEST_F(ConverterMesh, EdgeOnThreeTrianglesHasNoNeighbours) {
    ResetAll();
    int a = Vert(0, 0, 0), b = Vert(1, 0, 0), c = Vert(0, 1, 0), d = Vert(0, -1, 0), e = Vert(0, 0, 1);
    Mesh("fin", "m");
    Tri(a, b, c);
    // Runs the shared edge from b to a, against the other two triangles. With either of them alone
    // it would form an ordinary pair; the third use takes the neighbour away from all of them.
    Tri(b, a, d);
    Tri(a, b, e);
    Build();
    ASSERT_EQ(triangles.length, 3);
    // Each triangle's only shared edge is a-b, which three triangles use.
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++) EXPECT_EQ(neighbors[i].vert[k], NONE) << i << " " << k;
}

TEST_F(ConverterMesh, EdgeKeysDoNotDependOnDirection) {
    // Both sides of an edge build one key, whichever components of its ends are greater.
    const Vec3 ends[] = {Vec3(1, 1, 0), Vec3(1, -1, 0), Vec3(-1, 1, 0), Vec3(0, 0, -1), Vec3(-0.0, 0, 0.0)};
    for (const Vec3 &end : ends) {
        SCOPED_TRACE(testing::Message() << end.x << " " << end.y << " " << end.z);
        ResetAll();
        // The added 0.5 keeps b apart from a in each case. The fourth end becomes (0.5, 0, -1),
        // which is greater than a in x and less in z, so neither end is greater in every
        // component.
        int a = Vert(0, 0, 0), b = Vert(end.x + 0.5, end.y, end.z);
        // The third corners lie at z = 3 and z = -3, away from the edge and from each other, so
        // a-b is the one edge that the triangles share.
        int l = Vert(0, end.y + 2, 3), r = Vert(end.x + 2, 0, -3);
        Mesh("m", "m");
        Tri(a, b, l);
        Tri(b, a, r);
        Build();
        ASSERT_EQ(triangles.length, 2);
        // Output triangle 0 starts with the first triangle's corners a, b.
        EXPECT_EQ(neighbors[0].vert[0], 1u);
        EXPECT_EQ(neighbors[1].vert[0], 0u);
    }
}

TEST_F(ConverterMesh, EdgeEndsAtOnePositionAreOrderedByBlend) {
    // Two vertices at one position with different blends (a seam in the skin) join an edge of zero
    // length; both triangles on it must still build one key.
    ResetAll();
    int a = Vert(0, 0, 0), b = Vert(0, 0, 0), c = Vert(0, 1, 0), a2 = Vert(0, 0, 0), b2 = Vert(0, 0, 0),
        d = Vert(1, 0, 0);
    // One bone per vertex, in the order of the Vert calls. a and a2 have bone 0, b and b2 have
    // bone 1, so a-b and b2-a2 match end for end; c and d have bones of their own.
    const int bones[] = {0, 1, 2, 0, 1, 3};
    for (int bone : bones) {
        blendcombo bc;
        bc.addweight(1, bone);
        bc.finalize();
        eblends.add(bc);
    }
    Mesh("m", "m");
    // Not dropped as degenerate although a and b have the same position: their blends differ, so
    // they stay two output vertices.
    Tri(a, b, c);
    Tri(b2, a2, d);
    Build();
    ASSERT_EQ(triangles.length, 2);
    EXPECT_EQ(neighbors[0].vert[0], 1u);
    EXPECT_EQ(neighbors[1].vert[0], 0u);
}

TEST_F(ConverterMesh, NeighbourKeysCompareBlends) {
    for (int sameblend = 0; sameblend < 2; sameblend++) {
        ResetAll();
        int a = Vert(0, 0, 0), b = Vert(1, 1, 0), c = Vert(0, 1, 0), d = Vert(1, 0, 0);
        int a2 = Vert(0, 0, 0), b2 = Vert(1, 1, 0);
        for (int i = 0; i < 6; i++) {
            blendcombo bc;
            // Vertices 4 and 5 are a2 and b2. In the first pass they follow bone 1 and the others
            // bone 0, so the shared edge matches in position but not in blend and gives no
            // neighbour. In the second pass all six agree.
            bc.addweight(1, i >= 4 && !sameblend ? 1 : 0);
            bc.finalize();
            eblends.add(bc);
        }
        Mesh("m", "m");
        Tri(a, b, c);
        Tri(b2, a2, d);
        Build();
        EXPECT_EQ(neighbors[0].vert[0], sameblend ? 1u : NONE);
    }
}

TEST_F(ConverterMesh, MeshesMergeByNameMaterialAndProperties) {
    ResetAll();
    Vert(0, 0, 0);
    Vert(1, 0, 0);
    Vert(0, 1, 0);
    Vert(1, 1, 0);
    Mesh("a", "m");
    Tri(0, 1, 2);
    Mesh("b", "m");
    Tri(1, 3, 2);
    // Joins the first mesh "a" although "b" lies between them, which gives 1 + 2 = 3 triangles.
    // Output meshes stand in order of first appearance, so "b" starts at triangle 3.
    Mesh("a", "m");
    Tri(1, 3, 2);
    Tri(0, 1, 3);
    Mesh("a", "other");
    Tri(0, 1, 2);
    Build();
    ASSERT_EQ(meshes.length, 3);
    EXPECT_EQ(Str(meshes[0].name), "a");
    EXPECT_EQ(meshes[0].num_triangles, 3u);
    EXPECT_EQ(Str(meshes[1].name), "b");
    EXPECT_EQ(meshes[1].num_triangles, 1u);
    EXPECT_EQ(Str(meshes[2].material), "other");
    EXPECT_EQ(meshes[1].first_triangle, 3u);
    EXPECT_EQ(meshes[1].first_vertex, meshes[0].num_vertexes);
    EXPECT_EQ(meshes_zarn.length, 3);
}

TEST_F(ConverterMesh, GeomsetAloneSeparatesMeshes) {
    // Visits just -1 and 2. -1 is what a mesh without a geomset has, so explicit properties that
    // equal the defaults don't keep the two meshes apart, while 2 does.
    for (int geomset = -1; geomset <= 2; geomset += 3) {
        ResetAll();
        Vert(0, 0, 0);
        Vert(1, 0, 0);
        Vert(0, 1, 0);
        Mesh("a", "m");
        Tri(0, 1, 2);
        Mesh("a", "m");
        emeshes.last().explicitprops = true;
        emeshes.last().meshprops.geomset = geomset;
        Tri(0, 2, 1);
        Build();
        EXPECT_EQ(meshes.length, geomset == -1 ? 1 : 2) << geomset;
    }
}

TEST_F(ConverterMesh, NullNameCountsAsEmptyAndNamesTheMeshByMaterial) {
    ResetAll();
    Vert(0, 0, 0);
    Vert(1, 0, 0);
    Vert(0, 1, 0);
    Mesh(nullptr, "wood");
    Tri(0, 1, 2);
    Mesh("", "wood");
    Tri(0, 2, 1);
    Build();
    ASSERT_EQ(meshes.length, 1);
    EXPECT_EQ(Str(meshes[0].name), "wood");
    EXPECT_EQ(meshes[0].num_triangles, 2u);
}

TEST_F(ConverterMesh, DegenerateTrianglesAreDropped) {
    ResetAll();
    int a = Vert(0, 0, 0), b = Vert(1, 0, 0), c = Vert(0, 1, 0);
    int a2 = Vert(0, 0, 0);   // same position and attributes as a: shares its vertex
    Mesh("m", "m");
    Tri(a, b, c);
    Tri(a, a, a);
    // Its three import indices differ. It becomes degenerate only once a and a2 share an output
    // vertex, so comparing import indices would not catch it.
    Tri(a, a2, b);
    Mesh("only", "degenerate");
    Tri(b, b, b);
    Build();
    ASSERT_EQ(meshes.length, 2);
    EXPECT_EQ(meshes[0].num_triangles, 1u);
    EXPECT_EQ(meshes[0].num_vertexes, 3u);
    // A mesh of degenerate triangles is still a mesh, without triangles or vertices.
    EXPECT_EQ(meshes[1].num_triangles, 0u);
    EXPECT_EQ(meshes[1].num_vertexes, 0u);
    // An empty mesh still gets the running vertex count as its start, here the 3 vertices of the
    // mesh before it.
    EXPECT_EQ(meshes[1].first_vertex, 3u);
    EXPECT_EQ(triangles.length, 1);
    EXPECT_EQ(neighbors.length, 1);
}

TEST_F(ConverterMesh, UnusedVerticesAreLeftOut) {
    ResetAll();
    for (int i = 0; i < 5; i++) Vert(i, i * i, 0);
    Mesh("m", "m");
    Tri(1, 3, 4);
    Build();
    ASSERT_EQ(vmap.length, 3);
    EXPECT_EQ(vmap[0].index, 1);
    EXPECT_EQ(vmap[1].index, 3);
    EXPECT_EQ(vmap[2].index, 4);
    const vertexarray *pos = Array(IQM_POSITION);
    ASSERT_TRUE(pos);
    EXPECT_EQ(pos->count, 3u);
    // Output vertex 1 is import vertex 3 at (3, 9, 0). Its x and y are floats 3 * 1 + 0 = 3 and 3
    // * 1 + 1 = 4 of the array.
    EXPECT_EQ(Float(*pos, 3), 3.0f);
    EXPECT_EQ(Float(*pos, 4), 9.0f);
    // Bounds see every import position.
    EXPECT_EQ(mpositions.length, 5);
}

TEST_F(ConverterMesh, TrianglesNamingMissingVerticesAreDropped) {
    ResetAll();
    Vert(0, 0, 0);
    Vert(1, 0, 0);
    Vert(0, 1, 0);
    Mesh("m", "m");
    Tri(0, 1, 7);
    Tri(0, 1, 2);
    Tri(-1, 0, 1);
    Mesh("gone", "m2");
    Tri(5, 6, 7);
    Build();
    // "gone" disappears because none of its triangles names existing vertices. This differs from a
    // mesh of degenerate triangles, which stays in the output with zero triangles.
    ASSERT_EQ(meshes.length, 1);
    EXPECT_EQ(meshes[0].num_triangles, 1u);
    EXPECT_EQ(Tris(), (std::vector<uint>{0, 1, 2}));
}

TEST_F(ConverterMesh, NanAndHugeCoordinatesDoNotBreakTheBuild) {
    // The first pass has the normals generated from these positions, the second imports equal
    // normals for all six vertices.
    for (int imported = 0; imported < 2; imported++) {
        ResetAll();
        Vert(NAN, 0, 0);
        Vert(1e300, 0, 0);
        Vert(0, 1e300, 0);
        Vert(0, 0, INFINITY);
        // The square of 1e-170 underflows to zero in a double, and the square of 1e300 overflows
        // to infinity. A length computed from either is useless, though the coordinates themselves
        // are finite.
        Vert(1e-170, 1e-170, 1e-170);
        Vert(0, 0, 0);
        if (imported)
            for (int i = 0; i < 6; i++) enormals.add(Vec3(0, 0, 1));
        Mesh("m", "m");
        Tri(0, 1, 2);
        Tri(0, 2, 3);
        Tri(4, 1, 3);
        Tri(5, 3, 2);
        Tri(5, 4, 0);
        Build();
        EXPECT_EQ(triangles.length, 5);
        EXPECT_EQ(neighbors.length, 5);
        for (int i = 0; i < triangles.length; i++)
            for (int k = 0; k < 3; k++) EXPECT_LT(triangles[i].vert[k], (uint)vmap.length);
        if (imported) {
            // One vertex with one normal is one output vertex however often it is used, even at a NaN position.
            int nanverts = 0;
            // Counts the output vertices made from import vertex 0, the NaN one, which three
            // triangles use. NaN never equals itself, so sharing that compared positions by value
            // would make three of it.
            for (int i = 0; i < vmap.length; i++) nanverts += vmap[i].index == 0;
            EXPECT_EQ(nanverts, 1);
        }
    }
}

TEST_F(ConverterMesh, NegativeZeroSharesWithZero) {
    ResetAll();
    Vert(0, 0, 0);
    Vert(1, 0, 0);
    Vert(0, 1, 0);
    // -0.0 equals 0.0 but has other bits, so a comparison or hash of the raw bytes would keep
    // vertex 3 apart from vertex 0 and give 4 output vertices.
    Vert(-0.0, -0.0, 0);
    enormals.add(Vec3(0, 0, 1));
    enormals.add(Vec3(0, 0, 1));
    enormals.add(Vec3(0, 0, 1));
    enormals.add(Vec3(-0.0, 0, 1));
    Mesh("m", "m");
    Tri(0, 1, 2);
    Tri(3, 2, 1);
    Build();
    EXPECT_EQ(vmap.length, 3);
}

TEST_F(ConverterMesh, MaterialPrefixAndSuffixAndSkins) {
    ketltest::TempDir dir;
    // The two numbers are skin and frame. Skin 0 has frames 0 and 1 and skin 1 has frame 0, which
    // makes 2 skins and 3 skin frames, with the frames of skin 1 starting at entry 2.
    dir.write("progs/foo_00_00.lmp", "x");
    dir.write("progs/foo_00_01.lmp", "x");
    dir.write("progs/foo_01_00.lmp", "x");
    dir.write("progs/foo_02_01.lmp", "x");   // a skin without frame 0 ends the search
    std::string prefix = dir.path() + "/progs/";
    filespec spec;
    spec.materialprefix = prefix.c_str();
    spec.materialsuffix = "_00_00.lmp";
    ResetAll(spec);
    Vert(0, 0, 0);
    Vert(1, 0, 0);
    Vert(0, 1, 0);
    Mesh("foo", "foo");
    Tri(0, 1, 2);
    Build(spec);
    ASSERT_EQ(meshes.length, 1);
    EXPECT_EQ(Str(meshes[0].material), prefix + "foo_00_00.lmp");
    EXPECT_EQ(Str(meshes[0].name), "foo");
    EXPECT_EQ(meshes[0].numskins, 2u);
    ASSERT_EQ(meshskins.length, 2);
    EXPECT_EQ(meshskins[0].firstframe, 0u);
    EXPECT_EQ(meshskins[0].countframes, 2u);
    EXPECT_EQ(meshskins[0].interval, 0.2f);
    EXPECT_EQ(meshskins[1].firstframe, 2u);
    EXPECT_EQ(meshskins[1].countframes, 1u);
    EXPECT_EQ(meshskins[1].interval, 0.2f);
    ASSERT_EQ(skinframes.length, 3);
    EXPECT_EQ(Str(skinframes[0].material), prefix + "foo_00_00.lmp");
    EXPECT_EQ(Str(skinframes[1].material), prefix + "foo_00_01.lmp");
    EXPECT_EQ(Str(skinframes[2].material), prefix + "foo_01_00.lmp");
    EXPECT_EQ(skinframes[2].shadertext, 0u);
}

TEST_F(ConverterMesh, LongSkinNamesAreLookedUpWhole) {
    // Skin files named past 512 characters: a cut name would find the decoy.
    ketltest::TempDir dir;
    // The length is spread over two folders because common file systems limit one path component
    // to 255 bytes.
    std::string folder = std::string(200, 'p') + "/" + std::string(200, 'q') + "/";
    std::string material(100, 'm');
    dir.write(folder + material + "_00_00.lmp", "x");
    std::string prefix = dir.path() + "/" + folder;
    // With the directory and the slash the decoy's path is exactly 511 characters long, which is
    // what a 512-byte buffer would keep of the name of frame 1 beside its terminator. Finding it
    // would add a second skin frame.
    dir.write((folder + material + "_00_01.lmp").substr(0, 511 - dir.path().size() - 1), "decoy");
    filespec spec;
    spec.materialprefix = prefix.c_str();
    spec.materialsuffix = "_00_00.lmp";
    ResetAll(spec);
    Vert(0, 0, 0);
    Vert(1, 0, 0);
    Vert(0, 1, 0);
    Mesh(material.c_str(), material.c_str());
    Tri(0, 1, 2);
    Build(spec);
    ASSERT_EQ(meshes.length, 1);
    EXPECT_EQ(Str(meshes[0].material), prefix + material + "_00_00.lmp");
    ASSERT_EQ(skinframes.length, 1);   // frame 1 doesn't exist; only its cut name does
    EXPECT_EQ(Str(skinframes[0].material), prefix + material + "_00_00.lmp");
}

TEST_F(ConverterMesh, SuffixWithoutSkinMarkerOnlyRenames) {
    filespec spec;
    // Without the "_00_00" marker no skin files are searched for, so this test needs no files on
    // disk and expects zero skins.
    spec.materialsuffix = ".tga";
    ResetAll(spec);
    Vert(0, 0, 0);
    Vert(1, 0, 0);
    Vert(0, 1, 0);
    Mesh(nullptr, "stone");
    Tri(0, 1, 2);
    Build(spec);
    EXPECT_EQ(Str(meshes[0].material), "stone.tga");
    EXPECT_EQ(Str(meshes[0].name), "stone");   // the name uses the import material
    EXPECT_EQ(meshes[0].numskins, 0u);
}

// Two import meshes named a (materials m1, m2) and the overrides given.
void OverrideInput(const filespec &spec) {
    ResetAll(spec);
    meshoverride o1 = {newstring("a"), meshprop()};
    o1.props.geomset = 5;
    meshoverride o2 = {newstring("a"), meshprop()};
    o2.props.geomset = 7;
    meshoverride o3 = {newstring("zzz"), meshprop()};
    meshoverrides.add(o1);
    meshoverrides.add(o2);
    meshoverrides.add(o3);
    Vert(0, 0, 0);
    Vert(1, 0, 0);
    Vert(0, 1, 0);
    Mesh("a", "m1");
    Tri(0, 1, 2);
    // The other material keeps this mesh from merging with the first "a", so there are two meshes
    // for the two overrides of that name.
    Mesh("a", "m2");
    Tri(0, 1, 2);
    Mesh("b", "m3");
    emeshes.last().explicitprops = true;
    emeshes.last().meshprops.body = 9;
    Tri(0, 1, 2);
}

TEST_F(ConverterMesh, OverridesApplyOnceEach) {
    filespec spec;
    spec.meshprops.body = 3;
    OverrideInput(spec);
    Build(spec);
    ASSERT_EQ(meshes_zarn.length, 3);
    // The first "a" uses up the first override, so the second "a" gets the next one of that name:
    // 5, then 7. The default body of 3 shows up in none of the three meshes.
    EXPECT_EQ(meshes_zarn[0].geomset, 5);
    EXPECT_EQ(meshes_zarn[0].body, 0);   // the override replaces all properties
    EXPECT_EQ(meshes_zarn[1].geomset, 7);
    EXPECT_EQ(meshes_zarn[2].body, 9);   // explicit properties are kept
    // Applied overrides leave the list, so what remains is the one whose name matched no mesh.
    ASSERT_EQ(meshoverrides.length, 1);
    EXPECT_STREQ(meshoverrides[0].name, "zzz");
}

TEST_F(ConverterMesh, DefaultPropertiesGoToMeshesWithoutTheirOwn) {
    filespec spec;
    spec.meshprops.body = 3;
    ResetAll(spec);
    Vert(0, 0, 0);
    Vert(1, 0, 0);
    Vert(0, 1, 0);
    Mesh("a", "m");
    Tri(0, 1, 2);
    Build(spec);
    EXPECT_EQ(meshes_zarn[0].body, 3);
}

TEST_F(ConverterMesh, NoextLeavesOverridesUnapplied) {
    filespec spec;
    spec.meshprops.body = 3;
    OverrideInput(spec);
    noext = true;
    Build(spec);
    ASSERT_EQ(meshes_zarn.length, 3);
    // Neither the override (geomset 5) nor the default of the spec (body 3) arrives; the mesh
    // keeps the plain values -1 and 0.
    EXPECT_EQ(meshes_zarn[0].geomset, -1);
    EXPECT_EQ(meshes_zarn[0].body, 0);
    EXPECT_EQ(meshoverrides.length, 3);
    noext = false;
}

TEST_F(ConverterMesh, IgnoreSurfaceNamesMergesByMaterial) {
    filespec spec;
    spec.ignoresurfname = true;
    ResetAll(spec);
    Vert(0, 0, 0);
    Vert(1, 0, 0);
    Vert(0, 1, 0);
    Mesh("a", "m");
    Tri(0, 1, 2);
    Mesh("b", "m");
    Tri(0, 2, 1);
    Build(spec);
    ASSERT_EQ(meshes.length, 1);
    // The material doesn't step in for an ignored name, as it does for a null or empty one.
    EXPECT_EQ(meshes[0].name, 0u);
}

TEST_F(ConverterMesh, NomeshBuildsNothing) {
    filespec spec;
    spec.nomesh = true;
    ResetAll(spec);
    Vert(0, 0, 0);
    Vert(1, 0, 0);
    Vert(0, 1, 0);
    Mesh("a", "m");
    Tri(0, 1, 2);
    Build(spec);
    EXPECT_EQ(meshes.length, 0);
    EXPECT_EQ(varrays.length, 0);
    // The positions kept for the bounds, which otherwise include even unused vertices, are left
    // out as well.
    EXPECT_EQ(mpositions.length, 0);
}

TEST_F(ConverterMesh, InputTransformsScaleRotateThenTranslate) {
    filespec spec;
    spec.scale = 2;
    spec.rotate = Quat(sqrt(0.5), 0, 0, sqrt(0.5));   // a quarter turn about x: y to z, z to -y
    spec.origin = Vec3(0, 0, 5);
    ResetAll(spec);
    Vert(0, 0, 0);
    Vert(1, 0, 0);
    Vert(0, 1, 0);
    Mesh("a", "m");
    Tri(0, 1, 2);
    Build(spec);
    const vertexarray *pos = Array(IQM_POSITION), *nrm = Array(IQM_NORMAL);
    ASSERT_TRUE(pos && nrm);
    // Vertex 2 shows the order: (0, 1, 0) is scaled to (0, 2, 0), turned to (0, 0, 2) and moved to
    // (0, 0, 7). Vertex 0 lands on (0, 0, 5), so the origin itself is neither scaled nor turned.
    const float want[9] = {0, 0, 5, 2, 0, 5, 0, 0, 7};
    for (int i = 0; i < 9; i++) EXPECT_NEAR(Float(*pos, i), want[i], 1e-6) << i;
    // The generated normal (0, 0, -1) turns with the input.
    EXPECT_NEAR(Float(*nrm, 0), 0, 1e-6);
    EXPECT_NEAR(Float(*nrm, 1), 1, 1e-6);
    EXPECT_NEAR(Float(*nrm, 2), 0, 1e-6);
    // The scale applies to all four components.
    EXPECT_EQ(mpositions[0].w, 2.0);
}

TEST_F(ConverterMesh, SecondInputRaisesVertexNumbers) {
    ResetAll();
    for (int input = 0; input < 2; input++) {
        // Clears the import side only; the output of the first input has to stay for the second to
        // be appended to it.
        if (input) resetimporter(filespec());
        Vert(0, 0, 0);
        Vert(1, 0, 0);
        Vert(0, 1, 0);
        Mesh("a", "m");
        Tri(0, 1, 2);
        Build();
    }
    EXPECT_EQ(Tris(), (std::vector<uint>{0, 1, 2, 3, 4, 5}));
    // Both inputs have the same positions, name and material, yet their triangles are not
    // neighbours and their meshes don't merge: grouping and adjacency stay within one input.
    EXPECT_EQ(Adjacency(), std::vector<uint>(6, NONE));
    ASSERT_EQ(meshes.length, 2);
    EXPECT_EQ(meshes[1].first_vertex, 3u);
    EXPECT_EQ(meshes[1].first_triangle, 1u);
    EXPECT_EQ(numfverts, 6);
    EXPECT_EQ(Array(IQM_POSITION)->count, 6u);
}

TEST_F(ConverterMesh, AttributeSetMismatchIsFatal) {
    ResetAll();
    std::string message = FatalOf([] {
        for (int input = 0; input < 2; input++) {
            if (input) resetimporter(filespec());
            Vert(0, 0, 0);
            Vert(1, 0, 0);
            Vert(0, 1, 0);
            // Only the second input has colours. A colour array started now would hold nothing for
            // vertices 0 to 2, while its first entry belongs to vertex 3, so the build has to
            // stop.
            if (input)
                for (int i = 0; i < 3; i++) ecolors.add(Vec4(1, 1, 1, 1));
            Mesh("a", "m");
            Tri(0, 1, 2);
            Build();
        }
    });
    EXPECT_EQ(message, "count != first");
}

TEST_F(ConverterMesh, ImportedTangentsTakeHandednessFromBitangents) {
    ResetAll();
    Vert(0, 0, 0);
    Vert(1, 0, 0);
    Vert(0, 1, 0);
    for (int i = 0; i < 3; i++) {
        enormals.add(Vec3(0, 0, 1));
        etangents.add(Vec4(1, 0, 0, 0));
    }
    // With n = (0, 0, 1) and t = (1, 0, 0), n x t is (0, 1, 0). Its dot product with this
    // bitangent is 1 and with the next one -1. The third vertex gets none, so this array is
    // shorter than the others.
    ebitangents.add(Vec3(0, 1, 0));
    ebitangents.add(Vec3(0, -1, 0));   // (n x t) . b < 0: left-handed
    Mesh("a", "m");
    Tri(0, 1, 2);
    Build();
    const vertexarray *tan = Array(IQM_TANGENT);
    ASSERT_TRUE(tan);
    EXPECT_EQ(tan->size, 4u);
    EXPECT_EQ(Float(*tan, 3), 1.0f);
    EXPECT_EQ(Float(*tan, 7), -1.0f);
    EXPECT_EQ(Float(*tan, 11), 0.0f);   // no bitangent: kept as imported
}

TEST_F(ConverterMesh, TangentsAreGeneratedFromNormalsAndTexcoords) {
    ResetAll();
    Vert(0, 0, 0);
    Vert(1, 0, 0);
    Vert(0, 1, 0);
    etexcoords.add(Vec4(0, 0, 0, 0));
    etexcoords.add(Vec4(1, 0, 0, 0));
    etexcoords.add(Vec4(0, 1, 0, 0));
    Mesh("a", "m");
    Tri(0, 1, 2);
    Build();
    ASSERT_EQ(varrays.length, 4);
    EXPECT_EQ(varrays[0].type, (uint)IQM_POSITION);
    EXPECT_EQ(varrays[1].type, (uint)IQM_TEXCOORD);
    // Import texture coordinates have four components, of which two are written.
    EXPECT_EQ(varrays[1].size, 2u);
    EXPECT_EQ(varrays[2].type, (uint)IQM_NORMAL);
    EXPECT_EQ(varrays[3].type, (uint)IQM_TANGENT);
    const vertexarray &tan = varrays[3];
    EXPECT_EQ(tan.count, 3u);
    for (int v = 0; v < 3; v++) {
        // The first texture coordinate grows along +x across the triangle, so the tangent is (1,
        // 0, 0) at every corner.
        EXPECT_EQ(Float(tan, 4 * v + 0), 1.0f);
        EXPECT_EQ(Float(tan, 4 * v + 1), 0.0f);
        EXPECT_EQ(Float(tan, 4 * v + 2), 0.0f);
        EXPECT_EQ(Float(tan, 4 * v + 3), 1.0f);
    }
}

TEST_F(ConverterMesh, BlendArrayFormats) {
    struct Case {
        int joints;
        bool strip;
        int indexfmt;   // -1: no blend arrays
    };
    // The index format follows the number of joints, not the indices in use: the blends name
    // joints 0 and 1 in every case, but 300 joints no longer fit a byte, which ends at 255.
    const Case cases[] = {{2, false, IQM_UBYTE}, {300, false, IQM_USHORT}, {2, true, -1}};
    for (const Case &c : cases) {
        ResetAll();
        stripbones = c.strip;
        for (int j = 0; j < c.joints; j++) ejoints.add();
        Vert(0, 0, 0);
        Vert(1, 0, 0);
        Vert(0, 1, 0);
        for (int i = 0; i < 3; i++) {
            blendcombo b;
            b.addweight(0.75, 1);
            b.addweight(0.25, 0);
            b.finalize();
            eblends.add(b);
        }
        Mesh("a", "m");
        Tri(0, 1, 2);
        Build();
        const vertexarray *idx = Array(IQM_BLENDINDEXES), *wts = Array(IQM_BLENDWEIGHTS);
        if (c.indexfmt < 0) {
            EXPECT_FALSE(idx || wts);
        } else {
            ASSERT_TRUE(idx && wts) << c.joints;
            EXPECT_EQ(idx->format, (uint)c.indexfmt);
            EXPECT_EQ(wts->format, (uint)IQM_UBYTE);
            // Weights are stored as bytes: 0.75 * 255 = 191.25 gives 191 and 0.25 * 255 = 63.75
            // gives 64. Together they make 255.
            EXPECT_EQ(wts->data[0], 191);
            EXPECT_EQ(wts->data[1], 64);
        }
        // Checked in every case: the blends are kept here even when stripbones leaves the blend
        // arrays out of the output.
        EXPECT_EQ(mblends.length, 3);
        stripbones = false;
    }
}

// Direct calls of the cache ordering on one mesh.
triangleinfo Info(int a, int b, int c) {
    // The flag must start out false, since maketriangles sets it on the triangles it has dealt
    // with.
    triangleinfo t;
    t.used = false;
    t.score = 0;
    t.vert[0] = a;
    t.vert[1] = b;
    t.vert[2] = c;
    return t;
}

TEST_F(ConverterMesh, VerticesOfVeryManyTrianglesStillGiveEveryTriangleOnce) {
    // A fan round one vertex and one triangle given many times: every vertex-cache step
    // used to read every triangle of the shared vertices.
    const int n = 40000;
    for (int fan = 0; fan < 2; fan++) {
        SCOPED_TRACE(fan ? "fan" : "one triangle many times");
        resetmodel();
        vector<triangleinfo> tris;
        // Fan triangle i is (0, i + 1, i + 2), so n triangles use the n + 2 vertices 0 to n + 1.
        for (int i = 0; i < n; i++) tris.add(fan ? Info(0, i + 1, i + 2) : Info(0, 1, 2));
        vector<sharedvert> mmap;
        for (int i = 0; i < (fan ? n + 2 : 3); i++) mmap.add(sharedvert(i, i));
        maketriangles(tris, mmap);
        ASSERT_EQ(triangles.length, n);
        EXPECT_EQ(vmap.length, mmap.length);
        std::vector<int> seen(fan ? n + 2 : 3, 0);
        for (int i = 0; i < n; i++)
            for (int k = 0; k < 3; k++) seen[vmap[(int)triangles[i].vert[k]].index]++;
        EXPECT_EQ(seen[0], n);
        if (fan) {
            // Rim vertex v belongs to triangles v - 2 and v - 1. The two ends of the rim, 1 and n
            // + 1, have one triangle each and are left out of the loop.
            for (int v = 2; v <= n; v++) EXPECT_EQ(seen[v], 2) << v;
        }
    }
}

TEST_F(ConverterMesh, CacheOrderStartsWithTheBestScoredTriangle) {
    resetmodel();
    vector<triangleinfo> tris;
    tris.add(Info(0, 1, 2));
    tris.add(Info(0, 2, 3));
    tris.add(Info(4, 5, 6));   // isolated: its vertices have one triangle each and score highest
    vector<sharedvert> mmap;
    // The offsets 10 and 20 make both fields differ from each other and from the position in the
    // list, so a mix-up would show in the checks of vmap.
    for (int i = 0; i < 7; i++) mmap.add(sharedvert(10 + i, 20 + i));
    maketriangles(tris, mmap);
    // Triangle (4, 5, 6) comes first and its vertices get the numbers 0 to 2. Vertices 0 to 3 then
    // become 3 to 6, so (0, 2, 3) reads 3, 5, 6.
    EXPECT_EQ(Tris(), (std::vector<uint>{0, 1, 2, 3, 4, 5, 3, 5, 6}));
    ASSERT_EQ(vmap.length, 7);
    const int order[7] = {4, 5, 6, 0, 1, 2, 3};
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(vmap[i].index, 10 + order[i]);
        EXPECT_EQ(vmap[i].weld, 20 + order[i]);
    }
    for (int i = 0; i < 3; i++) EXPECT_TRUE(tris[i].used);
}

TEST_F(ConverterMesh, CacheOrderSkipsDegenerateTriangles) {
    resetmodel();
    vector<triangleinfo> tris;
    tris.add(Info(0, 0, 1));
    tris.add(Info(1, 2, 1));
    tris.add(Info(0, 1, 2));
    vector<sharedvert> mmap;
    for (int i = 0; i < 3; i++) mmap.add(sharedvert(i, i));
    maketriangles(tris, mmap);
    EXPECT_EQ(Tris(), (std::vector<uint>{0, 1, 2}));
    // Degenerate triangles are marked as used although they are not written out.
    EXPECT_TRUE(tris[0].used && tris[1].used);
}

TEST_F(ConverterMesh, VertexScores) {
    struct Case {
        int numtris, cachepos;
        float score;
    };
    // A score has a part for the triangle count and a part for the cache position. One triangle
    // gives 2 and four give 1; positions 0 and 2 add 0.75, position 3 adds 1, and position 32 or
    // no position (-1) adds nothing. No triangles at all gives -1.
    const Case cases[] = {
        {0, 0, -1.0f},
        {1, -1, 2.0f},
        {4, -1, 1.0f},
        {1, 0, 2.75f},
        {4, 2, 1.75f},
        {1, 3, 3.0f},
        {4, 32, 1.0f},
    };
    for (const Case &c : cases) {
        vertexcache v = {};
        v.numtris = c.numtris;
        v.cachepos = c.cachepos;
        v.calcscore();
        EXPECT_FLOAT_EQ(v.score, c.score) << c.numtris << " " << c.cachepos;
    }
    vertexcache past = {};
    past.numtris = 1;
    // Position 32 is the last with a usable score. From 33 the result is NaN, which no comparison
    // can rank, so callers must keep positions within the range.
    past.cachepos = 33;
    past.calcscore();
    EXPECT_TRUE(std::isnan(past.score));
}

// A grid of quads as triangles over (n + 1)^2 vertices.
vector<triangleinfo> Grid(int n) {
    vector<triangleinfo> tris;
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            // A row holds n + 1 vertices, so v + n + 1 lies straight above v. For n = 60 the first
            // quad gives (0, 1, 62) and (0, 62, 61), which share the diagonal 0-62.
            int v = y * (n + 1) + x;
            tris.add(Info(v, v + 1, v + n + 2));
            tris.add(Info(v, v + n + 2, v + n + 1));
        }
    return tris;
}

// Misses per triangle of a 32-entry first-in first-out cache.
double Acmr(int first, int count) {
    std::vector<uint> fifo;
    int misses = 0;
    for (int i = first; i < first + count; i++)
        for (int k = 0; k < 3; k++) {
            uint v = triangles[i].vert[k];
            bool hit = false;
            for (uint f : fifo) hit = hit || f == v;
            // A hit leaves the queue as it is. Moving the entry to the back would turn this into a
            // least-recently-used cache.
            if (hit) continue;
            misses++;
            fifo.push_back(v);
            if (fifo.size() > 32) fifo.erase(fifo.begin());
        }
    // The count must not be zero. On the 60 x 60 grid each vertex misses at least once, so 61 * 61
    // / 7200, about 0.52, is the lowest possible result.
    return (double)misses / count;
}

TEST_F(ConverterMesh, CacheOrderEmitsEveryTriangleOfALargeGridOnce) {
    resetmodel();
    const int n = 60;
    vector<triangleinfo> tris = Grid(n);
    // Shuffled, so that the input order is far from cache friendly.
    uint seed = 12345;
    // Swaps each entry with one at or before it, driven by a fixed seed, so every run tests the
    // same order. The shift drops the low bits, which repeat after short cycles in a generator of
    // this kind.
    for (int i = tris.length - 1; i > 0; i--) {
        seed = seed * 1103515245u + 12345u;
        int j = (int)((seed >> 8) % (uint)(i + 1));
        triangleinfo t = tris[i];
        tris[i] = tris[j];
        tris[j] = t;
    }
    vector<sharedvert> mmap;
    for (int i = 0; i < (n + 1) * (n + 1); i++) mmap.add(sharedvert(i, i));
    maketriangles(tris, mmap);
    ASSERT_EQ(triangles.length, tris.length);
    ASSERT_EQ(vmap.length, mmap.length);
    // Corners keep their order; mapping back through vmap gives each input triangle once.
    std::set<std::tuple<int, int, int>> want, got;
    for (int i = 0; i < tris.length; i++) want.insert(std::make_tuple(tris[i].vert[0], tris[i].vert[1], tris[i].vert[2]));
    uint next = 0;
    for (int i = 0; i < triangles.length; i++) {
        for (int k = 0; k < 3; k++) {
            ASSERT_LE(triangles[i].vert[k], next);   // vertices are numbered by first use
            if (triangles[i].vert[k] == next) next++;
        }
        got.insert(std::make_tuple(vmap[(int)triangles[i].vert[0]].index, vmap[(int)triangles[i].vert[1]].index,
                                   vmap[(int)triangles[i].vert[2]].index));
    }
    // Sets hide repeats, so this relies on the check of the lengths above: as many triangles as
    // the input, all input triangles different and both sets equal mean that each was written
    // once.
    EXPECT_EQ(got, want);
    // The shuffled order misses about twice per triangle; the cache order about once.
    EXPECT_LT(Acmr(0, triangles.length), 1.0);
}

TEST_F(ConverterMesh, LargeMeshBuildsInReasonableTime) {
    // 2 * 150^2 = 45000 triangles through smoothing, sharing, ordering and adjacency.
    ResetAll();
    const int n = 150;
    for (int y = 0; y <= n; y++)
        for (int x = 0; x <= n; x++) {
            // The height x * y * 0.01 bends the sheet, so the generated normals change from vertex
            // to vertex. Even so, each import vertex must end up as one output vertex, 151 * 151 =
            // 22801 in all.
            Vert(x, y, x * y * 0.01);
            etexcoords.add(Vec4(x, y, 0, 0));
        }
    Mesh("grid", "m");
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            int v = y * (n + 1) + x;
            Tri(v, v + 1, v + n + 2);
            Tri(v, v + n + 2, v + n + 1);
        }
    Build();
    EXPECT_EQ(triangles.length, 2 * n * n);
    EXPECT_EQ(vmap.length, (n + 1) * (n + 1));
    // Counts triangle sides with a neighbour, so an inner edge counts twice. The 45000 triangles
    // have 135000 sides, of which 4 * 150 = 600 lie on the border, leaving 134400.
    int inner = 0;
    for (int i = 0; i < neighbors.length; i++)
        for (int k = 0; k < 3; k++) inner += neighbors[i].vert[k] != NONE;
    // Every edge but the 4n on the border has a triangle on each side.
    EXPECT_EQ(inner, 2 * (3 * n * n - 2 * n));
}

}  // namespace
