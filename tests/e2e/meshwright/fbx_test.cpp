// FBX in, IQM out: the built converter run on text FBX fixtures (assimp's
// test data, glTF samples that assimp exported as text FBX, and small
// documents written for these tests), every written file checked by the test
// reader and compared with what Debian's assimp reads from the same source:
// triangles, joints and their parents, animations and their frames (key
// values too), world positions of meshes under transformed nodes and the
// weights of vertices on more than four bones. assimp must read our IQM too.
// Binary FBX and bad documents end with "failed reading" and no file, or
// convert.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "assimpdump.h"
#include "iqmreader.h"
#include "meshwrighttest.h"
#include "testutil.h"

namespace {

using ketltest::Listing;
using ketltest::Repeat;
using ketltest::RunResult;
using meshwrighttest::Meshwright;
using meshwrighttest::ReadIqm;

const std::string FIXTURES = std::string(MESHWRIGHT_SOURCE_DIR) + "/tests/fixtures/models/fbx";

// Converts one fixture into out.iqm in a scratch folder.
iqmtest::File Convert(const ketltest::TempDir &dir, const std::string &name, std::vector<std::string> options = {}) {
    options.insert(options.begin(), "-q");
    options.push_back("out.iqm");
    options.push_back(FIXTURES + "/" + name);
    RunResult r = Meshwright(dir.path(), options);
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(r.err, "") << name;
    return ReadIqm(dir.file("out.iqm"));
}

assimptest::Scene DumpSource(const ketltest::TempDir &dir, const std::string &name) {
    return assimptest::Dump(FIXTURES + "/" + name, dir.file("source.assxml"));
}

// The assimp node's nearest ancestor that is not one of the helper nodes assimp adds for a
// node's separate transforms ("NAME_$AssimpFbx$_Rotation" and the like); "" for none.
std::string RealParent(const assimptest::Scene &s, const std::string &name) {
    int n = s.node(name);
    if (n < 0) return "";
    for (int p = s.nodes[n].parent; p >= 0; p = s.nodes[p].parent)
        if (s.nodes[p].name.find("$AssimpFbx$") == std::string::npos) return s.nodes[p].name;
    return "";
}

// The y-up FBX frame turned z-up: (x, y, z) -> (x, -z, y).
std::array<double, 3> Turn(const std::array<double, 3> &p) { return {p[0], -p[2], p[1]}; }

// ---------------------------------------------------------------------------
// Fixtures against assimp
// ---------------------------------------------------------------------------

struct Fixture {
    const char *name;
    size_t meshes, triangles, joints, anims;
    bool animsagree;   // assimp sees as many animations (our reader takes one value per frame)
};

TEST(MeshwrightFbx, FixturesConvertAndAgreeWithAssimp) {
    const Fixture cases[] = {
        {"BoxTextured.fbx", 1, 12, 0, 0, true},
        {"cubes_with_names.fbx", 4, 420, 0, 1, false},   // quads fanned; a take without curves
        {"maxPbrMaterial_metalRough.fbx", 1, 12, 0, 0, true},
        {"AnimatedMorphCube.fbx", 1, 12, 0, 1, false},   // its shapes are no meshes; a morph animation
        {"BoxAnimated.fbx", 2, 254, 0, 0, false},        // curves of 3 and 4 keys: no animation
        {"RiggedSimple.fbx", 1, 188, 2, 2, true},
        {"Fox.fbx", 1, 576, 24, 3, true},
        {"transformed.fbx", 1, 12, 0, 0, true},
        {"weights.fbx", 1, 2, 6, 0, true},
        {"stacks.fbx", 1, 2, 2, 3, true},
    };
    for (const Fixture &c : cases) {
        SCOPED_TRACE(c.name);
        ketltest::TempDir dir;
        iqmtest::File f = Convert(dir, c.name);
        EXPECT_EQ(f.meshes.size(), c.meshes);
        EXPECT_EQ(f.h.num_triangles, c.triangles);
        EXPECT_EQ(f.joints.size(), c.joints);
        EXPECT_EQ(f.anims.size(), c.anims);
        if (!assimptest::Available()) continue;
        assimptest::Scene in = DumpSource(dir, c.name);
        ASSERT_TRUE(in.read) << in.log;
        EXPECT_EQ(in.totaltriangles(), (int)f.h.num_triangles) << in.log;
        for (size_t j = 0; j < f.joints.size(); j++) {
            SCOPED_TRACE(f.joints[j].name);
            ASSERT_GE(in.node(f.joints[j].name), 0);
            int p = f.joints[j].parent;
            std::string theirs = RealParent(in, f.joints[j].name);
            if (p >= 0) {
                EXPECT_EQ(theirs, f.joints[(size_t)p].name);
            } else {
                for (const iqmtest::Joint &other : f.joints) EXPECT_NE(theirs, other.name);
            }
        }
        if (c.animsagree) {
            EXPECT_EQ(in.anims.size(), f.anims.size());
        }
        assimptest::Scene out = assimptest::Dump(dir.file("out.iqm"), dir.file("out.assxml"));
        ASSERT_TRUE(out.read) << out.log;
        EXPECT_EQ(out.meshes.size(), f.meshes.size());
        EXPECT_EQ(out.totaltriangles(), (int)f.h.num_triangles);
    }
}

TEST(MeshwrightFbx, BinaryFbxFailsTheVersionCheck) {
    ketltest::TempDir dir;
    RunResult r = Meshwright(dir.path(), {"-q", "out.iqm", FIXTURES + "/box.fbx"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "failed reading: " + FIXTURES + "/box.fbx\n");
    EXPECT_TRUE(Listing(dir.path()).empty());
}

// Our positions, turned back to y-up, against assimp's world positions (its node matrices
// applied), both ways.
TEST(MeshwrightFbx, MeshesUnderTransformedNodesLieWhereAssimpPlacesThem) {
    for (const char *name : {"transformed.fbx", "BoxTextured.fbx", "maxPbrMaterial_metalRough.fbx"}) {
        SCOPED_TRACE(name);
        ketltest::TempDir dir;
        iqmtest::File f = Convert(dir, name);
        const iqmtest::VertexArray *pos = f.array(iqmtest::POSITION);
        ASSERT_NE(pos, nullptr);
        if (!assimptest::Available()) continue;
        assimptest::Scene in = DumpSource(dir, name);
        ASSERT_TRUE(in.read) << in.log;
        std::vector<std::array<double, 3>> theirs;
        for (size_t n = 0; n < in.nodes.size(); n++) {
            std::array<double, 16> m = in.world((int)n);
            for (int mesh : in.nodes[n].meshes)
                for (const auto &p : in.meshes[(size_t)mesh].positions) {
                    std::array<double, 3> w;
                    for (int r = 0; r < 3; r++) w[r] = m[r * 4] * p[0] + m[r * 4 + 1] * p[1] + m[r * 4 + 2] * p[2] + m[r * 4 + 3];
                    theirs.push_back(Turn(w));
                }
        }
        ASSERT_FALSE(theirs.empty());
        // Coordinates of a few hundred units: a tolerance relative to the size.
        double extent = 0;
        for (const auto &p : theirs) extent = std::max({extent, fabs(p[0]), fabs(p[1]), fabs(p[2])});
        const double tolerance = 1e-4 * std::max(1.0, extent);
        auto near = [&](const std::array<double, 3> &a, const std::array<double, 3> &b) {
            return fabs(a[0] - b[0]) < tolerance && fabs(a[1] - b[1]) < tolerance && fabs(a[2] - b[2]) < tolerance;
        };
        std::vector<std::array<double, 3>> ours;
        for (uint32_t v = 0; v < f.h.num_vertexes; v++) ours.push_back({pos->at(v, 0), pos->at(v, 1), pos->at(v, 2)});
        for (const auto &p : ours)
            EXPECT_TRUE(std::any_of(theirs.begin(), theirs.end(), [&](const std::array<double, 3> &q) { return near(p, q); }))
                << p[0] << " " << p[1] << " " << p[2];
        for (const auto &q : theirs)
            EXPECT_TRUE(std::any_of(ours.begin(), ours.end(), [&](const std::array<double, 3> &p) { return near(p, q); }))
                << q[0] << " " << q[1] << " " << q[2];
    }
}

TEST(MeshwrightFbx, VerticesOnMoreThanFourBonesKeepTheFourHeaviest) {
    ketltest::TempDir dir;
    iqmtest::File f = Convert(dir, "weights.fbx");
    const iqmtest::VertexArray *pos = f.array(iqmtest::POSITION), *bi = f.array(iqmtest::BLENDINDEXES),
                               *bw = f.array(iqmtest::BLENDWEIGHTS);
    ASSERT_TRUE(pos && bi && bw);
    ASSERT_EQ(f.h.num_vertexes, 4u);
    if (!assimptest::Available()) return;
    assimptest::Scene in = DumpSource(dir, "weights.fbx");
    ASSERT_TRUE(in.read) << in.log;
    ASSERT_EQ(in.meshes.size(), 1u);
    const assimptest::Mesh &m = in.meshes[0];
    int sixbones = 0;
    for (uint32_t v = 0; v < f.h.num_vertexes; v++) {
        SCOPED_TRACE(v);
        // The assimp vertex at our position (the quad's node is the identity).
        std::array<double, 3> p = {pos->at(v, 0), pos->at(v, 1), pos->at(v, 2)};
        int theirs = -1;
        for (size_t k = 0; k < m.positions.size(); k++) {
            std::array<double, 3> q = Turn(m.positions[k]);
            if (fabs(q[0] - p[0]) < 1e-5 && fabs(q[1] - p[1]) < 1e-5 && fabs(q[2] - p[2]) < 1e-5) theirs = (int)k;
        }
        ASSERT_GE(theirs, 0);
        std::vector<std::pair<double, std::string>> weights;
        for (const assimptest::Bone &b : m.bones)
            for (const auto &w : b.weights)
                if (w.first == theirs) weights.push_back({w.second, b.name});
        std::sort(weights.begin(), weights.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        if (weights.size() == 6) sixbones++;
        if (weights.size() > 4) weights.resize(4);
        double sum = 0;
        for (const auto &w : weights) sum += w.first;
        // Equal weights may come in either order: each of ours is matched by its bone's name.
        size_t used = 0;
        for (uint32_t k = 0; k < 4; k++) {
            if (bw->at(v, k) == 0) continue;
            used++;
            const std::string &bone = f.joints[(size_t)bi->at(v, k)].name;
            auto w = std::find_if(weights.begin(), weights.end(), [&](const auto &x) { return x.second == bone; });
            ASSERT_NE(w, weights.end()) << bone;
            EXPECT_NEAR(bw->at(v, k) / 255, w->first / sum, 1.5 / 255) << bone;
        }
        EXPECT_EQ(used, weights.size());
    }
    EXPECT_EQ(sixbones, 1);
}

// The frames of each animation against assimp's keys: as many frames as keys, and every
// frame's joint translation and rotation equal to the key's (turned for root joints).
TEST(MeshwrightFbx, AnimationStacksAgreeWithAssimpFrameByFrame) {
    for (const char *name : {"stacks.fbx", "RiggedSimple.fbx"}) {
        SCOPED_TRACE(name);
        ketltest::TempDir dir;
        iqmtest::File f = Convert(dir, name);
        if (!assimptest::Available()) continue;
        assimptest::Scene in = DumpSource(dir, name);
        ASSERT_TRUE(in.read) << in.log;
        ASSERT_EQ(in.anims.size(), f.anims.size());
        const double half = sqrt(0.5);
        for (size_t a = 0; a < f.anims.size(); a++) {
            const iqmtest::Anim &ours = f.anims[a];
            // Stacks come in the order of the id table; names (where they differ) pair them.
            const assimptest::Animation *theirs = nullptr;
            for (const assimptest::Animation &t : in.anims)
                if (t.name == ours.name && (!theirs || ours.name.empty())) theirs = &t;
            ASSERT_NE(theirs, nullptr) << ours.name;
            if (ours.name.empty()) continue;   // RiggedSimple's stacks share the empty name
            SCOPED_TRACE(ours.name);
            for (const assimptest::Channel &c : theirs->channels) {
                SCOPED_TRACE(c.node);
                size_t j = 0;
                while (j < f.joints.size() && f.joints[j].name != c.node) j++;
                ASSERT_LT(j, f.joints.size());
                EXPECT_EQ(c.positionkeys, (int)ours.num_frames);
                EXPECT_EQ(c.rotationkeys, (int)ours.num_frames);
                bool root = f.joints[j].parent < 0;
                for (uint32_t fr = 0; fr < ours.num_frames && fr < c.positions.size() && fr < c.rotations.size(); fr++) {
                    const iqmtest::Channels &ch = f.frames[ours.first_frame + fr][j];
                    std::array<double, 3> p = root ? Turn(c.positions[fr]) : c.positions[fr];
                    for (int k = 0; k < 3; k++) EXPECT_NEAR(ch[k], p[k], 1e-4) << fr << " " << k;
                    // A root's rotation is turned too: (half, 0, 0, half) * q.
                    std::array<double, 4> q = c.rotations[fr];
                    if (root)
                        q = {half * q[0] + half * q[3], half * q[1] - half * q[2], half * q[2] + half * q[1], half * q[3] - half * q[0]};
                    double dot = 0;
                    for (int k = 0; k < 4; k++) dot += ch[3 + k] * q[k];
                    EXPECT_NEAR(fabs(dot), 1, 1e-4) << fr;
                }
            }
        }
    }
}

TEST(MeshwrightFbx, NamedStacksKeepTheirNamesAndRates) {
    ketltest::TempDir dir;
    RunResult r = Meshwright(dir.path(), {"out.iqm", FIXTURES + "/stacks.fbx"});
    ASSERT_EQ(r.status, 0) << r.err;
    // In the order of the id table: ids 1000, 2000 and 3000 share its first bucket, newest first.
    EXPECT_NE(r.out.find("    anim 0:\tname=\"Still\",\tframes=2, fps=24, clamped\n"
                         "    anim 1:\tname=\"Wave\",\tframes=3, fps=24, clamped\n"
                         "    anim 2:\tname=\"Walk\",\tframes=4, fps=24, clamped\n"),
              std::string::npos)
        << r.out;
    // A single stack takes the input's settings.
    ketltest::TempDir one;
    iqmtest::File f = Convert(one, "RiggedSimple.fbx");
    ASSERT_EQ(f.anims.size(), 2u);
    EXPECT_EQ(f.anims[1].num_frames, 3u);
    EXPECT_FLOAT_EQ(f.anims[1].framerate, 1.5f);   // 3 values over 2 seconds
    iqmtest::File fox = Convert(one, "Fox.fbx");
    std::vector<std::string> names;
    for (const iqmtest::Anim &a : fox.anims) names.push_back(a.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Survey", "Walk", "Run"}));
}

// ---------------------------------------------------------------------------
// Bad input
// ---------------------------------------------------------------------------

struct BadInput {
    const char *what;
    std::string text;
    bool fails;   // "failed reading"; otherwise the file converts
};

TEST(MeshwrightFbx, BadInputFailsCleanlyOrConverts) {
    const std::string head = "; FBX 7.4.0 project file\n";
    const std::string geometry =
        "\tGeometry: 1, \"Geometry::\", \"Mesh\" {\n\t\tVertices: *9 {\n\t\t\ta: 0,0,0,1,0,0,0,1,0\n\t\t}\n"
        "\t\tPolygonVertexIndex: *3 {\n\t\t\ta: 0,1,-3\n\t\t}\n\t}\n";
    const std::string limb = "\tModel: 2, \"Model::bone\", \"LimbNode\" {\n\t}\n";
    const BadInput cases[] = {
        {"FBX 6 text", "; FBX 6.1.0 project file\nObjects: {\n}\n", true},
        {"empty file", "", true},
        {"nothing after the header", head, false},
        {"unclosed braces", head + "Objects:  {\n" + geometry.substr(0, geometry.size() - 3) + "\tModel: 3, \"Model::m\", \"Mesh\" {\n", true},
        {"surplus closing braces", head + "}\n}\nObjects:  {\n" + geometry + "}\n}\n}\nConnections: {\n}\n}\n", false},
        {"braces only", head + Repeat("{", 5000) + Repeat("}", 7000) + "\n", false},
        {"arrays longer and shorter than their counts", head + "Objects:  {\n"
             "\tGeometry: 1, \"\", \"Mesh\" {\n\t\tVertices: *3 {\n\t\t\ta: 0,0,0,1,0,0,0,1,0\n\t\t}\n"
             "\t\tPolygonVertexIndex: *90 {\n\t\t\ta: 0,1,-3\n\t\t}\n\t\tLayerElementUV: 0 {\n\t\t\tUV: *2 {\n\t\t\t\ta: 1\n\t\t\t}\n"
             "\t\t\tUVIndex: *1 {\n\t\t\t\ta: 5,6,7\n\t\t\t}\n\t\t}\n\t}\n}\n", false},
        {"counts far beyond the file", head + "Objects:  {\n\tGeometry: 1, \"\", \"Mesh\" {\n\t\tVertices: *2000000000 {\n"
             "\t\t\ta: 0,0,0,1,0,0,0,1,0\n\t\t}\n\t\tPolygonVertexIndex: *-5 {\n\t\t\ta: 0,1,-3\n\t\t}\n\t}\n}\n", false},
        {"polygons on missing and huge indexes", head + "Objects:  {\n\tGeometry: 1, \"\", \"Mesh\" {\n\t\tVertices: *9 {\n"
             "\t\t\ta: 0,0,0,1,0,0,0,1,0\n\t\t}\n\t\tPolygonVertexIndex: *9 {\n\t\t\ta: 0,7,-3,1e300,-1e300,nan,0,1,-3\n\t\t}\n\t}\n}\n", false},
        {"cluster weights out of range and unequal counts", head + "Objects:  {\n" + geometry + limb +
             "\tDeformer: 5, \"\", \"Skin\" {\n\t}\n\tDeformer: 6, \"\", \"Cluster\" {\n\t\tIndexes: *3 {\n\t\t\ta: 0,99,-4\n\t\t}\n"
             "\t\tWeights: *3 {\n\t\t\ta: 1e308,-1,nan\n\t\t}\n\t}\n\tDeformer: 7, \"\", \"Cluster\" {\n\t\tIndexes: *2 {\n\t\t\ta: 0,1\n\t\t}\n"
             "\t\tWeights: *1 {\n\t\t\ta: 1\n\t\t}\n\t}\n}\nConnections: {\n\tC: \"OO\",5,1\n\tC: \"OO\",6,5\n\tC: \"OO\",7,5\n"
             "\tC: \"OO\",2,6\n\tC: \"OO\",2,7\n}\n", false},
        {"connections to missing objects", head + "Objects:  {\n" + geometry + limb + "}\nConnections:  {\n"
             "\tC: \"OO\",1,99\n\tC: \"OO\",98,1\n\tC: \"OP\",97,2, \"Lcl Translation\"\n\tC: \"OO\",2,2\n\tC: \"OO\"\n\tC: 1,2,3\n}\n", false},
        {"limbs whose parents form a cycle", head + "Objects:  {\n" + geometry + limb + "\tModel: 3, \"Model::b\", \"LimbNode\" {\n\t}\n"
             "}\nConnections:  {\n\tC: \"OO\",2,3\n\tC: \"OO\",3,2\n}\n", true},
        {"100,000-deep nesting", head + "Objects:  {\n" + Repeat("\tDeep: {\n", 100000) + Repeat("\t}\n", 100000) + geometry + "}\n", false},
        {"100,000 unclosed blocks", head + "Objects:  {\n" + geometry + Repeat("\tx: {\n", 100000), true},
        {"junk and control bytes", head + "Objects:  {\n\x01\x02\xff {\n\"\n*\n-\n" + std::string("\0\0\0", 3) + geometry + "}\n", false},
        {"a file cut inside an array", head + "Objects:  {\n" + geometry.substr(0, 60), true},
        {"a file cut after its objects", head + "Objects:  {\n" + geometry, true},
        {"a number too large for a double", head + "Objects:  {\n" + std::string(geometry).replace(geometry.find("0,0,0,1"), 7, "0,0,0,1e999") + "}\n", true},
        {"a number at minus infinity", head + "Objects:  {\n" + std::string(geometry).replace(geometry.find("0,0,0,1"), 7, "0,0,0,-inf") + "}\n", true},
    };
    for (const BadInput &c : cases) {
        SCOPED_TRACE(c.what);
        ketltest::TempDir dir;
        dir.write("in.fbx", c.text);
        RunResult r = Meshwright(dir.path(), {"-q", "out.iqm", "in.fbx"});
        if (c.fails) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "failed reading: in.fbx\n");
            EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"in.fbx"});
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        ReadIqm(dir.file("out.iqm"));
    }
}

}  // namespace
