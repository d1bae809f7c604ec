// glTF and GLB in, IQM and MDL out: the built converter run on the glTF
// samples (glTF 2 and 1, separate, embedded and binary forms), every written
// file read back by the test reader and compared with what Debian's assimp
// reads from the same source: triangles, joints and their parents,
// animations and their frames (key values too) and, flattened into the
// scene, vertex positions. The broken samples and documents written to break
// the importer end with a message and status 1, or convert, never crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "assimpdump.h"
#include "iqmreader.h"
#include "mdlreader.h"
#include "meshwrighttest.h"
#include "testutil.h"

namespace {

using ketltest::RunResult;
using meshwrighttest::Meshwright;
using meshwrighttest::ReadIqm;

// The path ends in a slash because the tests append relative names to it directly. Samples are
// read from the source tree, while everything written goes to a temporary folder.
const std::string FIXTURES = std::string(MESHWRIGHT_SOURCE_DIR) + "/tests/fixtures/models/";

// Base64 of bytes, padded with "=".
std::string Base64(const std::string &data) {
    // Each group of three bytes becomes four characters of six bits. The one byte "M" (77) makes v
    // = 77 << 16, so the first two digits are 19 and 16 and the result is "TQ==".
    static const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < data.size(); i += 3) {
        // The casts to unsigned char keep bytes above 127 from being sign-extended over their
        // neighbours in v. Bytes past the end count as zero, so a short last group still fills its
        // leading digits.
        unsigned v = (unsigned char)data[i] << 16 | (i + 1 < data.size() ? (unsigned char)data[i + 1] << 8 : 0) |
                     (i + 2 < data.size() ? (unsigned char)data[i + 2] : 0);
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        // Two bytes left over give one "=", a single byte gives two. The 42 bytes of TriangleBytes
        // divide evenly into 56 characters with no padding.
        out += i + 1 < data.size() ? alphabet[v >> 6 & 63] : '=';
        out += i + 2 < data.size() ? alphabet[v & 63] : '=';
    }
    return out;
}

// Three positions (0 0 0, 1 0 0, 0 1 0) and three 16-bit indices: 42 bytes.
std::string TriangleBytes() {
    // The floats take bytes 0 to 35 and the indices bytes 36 to 41; the views that Document and
    // its changes declare depend on this layout. Both are copied in the machine's byte order, so
    // they match glTF only on a little-endian machine.
    const float p[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint16_t i[3] = {0, 1, 2};
    return std::string((const char *)p, sizeof(p)) + std::string((const char *)i, sizeof(i));
}

// Every animation kept apart and whole, as assimp reads them.
const std::vector<std::string> ASREAD = {"--set", "mod_gltf_fixbuggyanims", "0", "--set", "mod_gltf_loop", "1"};

// Converts one file into out.iqm in the folder.
iqmtest::File Convert(const ketltest::TempDir &dir, const std::string &model, std::vector<std::string> options = {}) {
    // The options are a copy, so the caller's list stays as it was. The final order is -q, the
    // caller's options, the output, then the model.
    options.insert(options.begin(), "-q");
    options.push_back("out.iqm");
    options.push_back(model);
    RunResult r = Meshwright(dir, options);
    // These are EXPECT checks because ASSERT returns without a value and can't be used in a
    // function that returns one. After a failed conversion the code still goes on to ReadIqm.
    EXPECT_EQ(r.status, 0) << model << ": " << r.out << r.err;
    EXPECT_EQ(r.err, "") << model;
    return ReadIqm(dir.file("out.iqm"));
}

// The name assimp gives a node: an unnamed one is "nodes[N]" where ours is "nodes.N".
std::string AssimpName(const std::string &ours) {
    // A name shorter than six characters simply compares unequal, so the substr is reached only
    // with the prefix present: "nodes.12" becomes "nodes[12]".
    if (ours.compare(0, 6, "nodes.") == 0) return "nodes[" + ours.substr(6) + "]";
    return ours;
}

// A node's parent in assimp's tree, the root it adds for several scene roots left out.
std::string AssimpParent(const assimptest::Scene &s, const std::string &name) {
    // "ROOT" is dropped only when it is node 0 of the dump, so a model's own node of that name
    // further down still counts as a parent. The empty result is what the caller expects for a
    // joint whose parent is negative.
    std::string p = s.parentof(name);
    return p == "ROOT" && s.node("ROOT") == 0 ? "" : p;
}

// The counts are those expected in the written IQM. Joints are not limited to skins: a plain
// textured box has 2, as its scene nodes become joints too.
struct Sample {
    const char *file;
    size_t meshes, triangles, joints, anims;
    bool names;   // joint and animation names comparable with assimp's (glTF 2)
};

// Each sample is checked in three stages: fixed counts that need no other tool, triangle totals
// from assimp for both the source and our output, then names, parents and frame counts where the
// names can be compared.
TEST(MeshwrightGltf, SamplesConvertAndAgreeWithAssimp) {
    const Sample cases[] = {
        {"gltf2/BoxTextured-glTF/BoxTextured.gltf", 1, 12, 2, 0, true},
        {"gltf2/BoxTextured-glTF-Embedded/BoxTextured.gltf", 1, 12, 2, 0, true},
        {"gltf2/BoxTextured-glTF-Binary/BoxTextured.glb", 1, 12, 2, 0, true},
        {"gltf2/CesiumMan/CesiumMan.glb", 1, 4672, 22, 1, true},
        {"gltf2/Fox/Fox.glb", 1, 576, 26, 3, true},
        {"gltf2/RiggedSimple/RiggedSimple.gltf", 1, 188, 5, 2, true},
        {"gltf2/RiggedFigure/RiggedFigure.gltf", 1, 256, 22, 19, true},
        {"gltf2/BoxAnimated-Embedded/BoxAnimated.gltf", 2, 254, 4, 1, true},
        {"gltf2/SimpleSkin-Embedded/SimpleSkin.gltf", 1, 8, 3, 1, true},
        {"gltf2/AnimatedTriangle-Embedded/AnimatedTriangle.gltf", 1, 1, 1, 1, true},
        {"gltf2/AnimatedMorphCube/glTF/AnimatedMorphCube.gltf", 1, 12, 1, 1, false},   // morph weights only
        {"gltf2/SimpleMorph/glTF/SimpleMorph.gltf", 1, 1, 1, 1, false},
        {"gltf2/cameras/Cameras.gltf", 1, 2, 3, 0, true},
        {"gltf2/primitivemodes/Mesh_PrimitiveMode_06.gltf", 1, 2, 1, 0, true},
        {"gltf2/primitivemodes/Mesh_PrimitiveMode_13.gltf", 1, 2, 1, 0, true},
        {"gltf2/primitivemodes/Mesh_PrimitiveMode_14.gltf", 1, 2, 1, 0, true},
        {"gltf2/primitivemodes/Mesh_PrimitiveMode_15.gltf", 1, 2, 1, 0, true},
        {"gltf1/Box/glTF/Box.gltf", 1, 12, 2, 0, false},
        {"gltf1/BoxAnimated/glTF-Binary/BoxAnimated.glb", 2, 172, 5, 2, false},
        {"gltf1/RiggedSimple/glTF-Embedded/RiggedSimple.gltf", 1, 188, 5, 2, false},
    };
    for (const Sample &c : cases) {
        SCOPED_TRACE(c.file);
        // A fresh folder for each sample means an out.iqm left by the one before can't pass for
        // this one's result.
        ketltest::TempDir dir;
        iqmtest::File f = Convert(dir, FIXTURES + c.file, ASREAD);
        EXPECT_EQ(f.meshes.size(), c.meshes);
        EXPECT_EQ(f.h.num_triangles, c.triangles);
        EXPECT_EQ(f.joints.size(), c.joints);
        EXPECT_EQ(f.anims.size(), c.anims);
        // Without assimp the counts above have still been checked, so the loop moves on instead of
        // skipping the whole test.
        if (!assimptest::Available()) continue;
        assimptest::Scene in = assimptest::Dump(FIXTURES + c.file, dir.file("source.assxml"));
        ASSERT_TRUE(in.read) << in.log;
        EXPECT_EQ(in.totaltriangles(), (int)f.h.num_triangles);
        // The written IQM goes through assimp as well, so a mistake shared by our writer and our
        // test reader would still show up in the triangle total.
        assimptest::Scene out = assimptest::Dump(dir.file("out.iqm"), dir.file("out.assxml"));
        ASSERT_TRUE(out.read) << out.log;
        EXPECT_EQ(out.totaltriangles(), (int)f.h.num_triangles);
        if (!c.names) continue;
        for (const iqmtest::Joint &j : f.joints) {
            std::string theirs = AssimpName(j.name);
            // The node has to exist before its parent is looked up, hence the ASSERT.
            ASSERT_GE(in.node(theirs), 0) << j.name;
            // Parents are compared by name and not by index, since the two sides may number their
            // nodes differently.
            EXPECT_EQ(AssimpParent(in, theirs), j.parent < 0 ? "" : AssimpName(f.joints[(size_t)j.parent].name)) << j.name;
        }
        // The loop uses one index for both lists, so their sizes must agree first. It also relies
        // on both sides keeping the animations in the same order.
        ASSERT_EQ(in.anims.size(), f.anims.size());
        for (size_t a = 0; a < f.anims.size(); a++) {
            const assimptest::Animation &theirs = in.anims[a];
            EXPECT_EQ(f.anims[a].name, theirs.name.empty() ? "animations." + std::to_string(a) : theirs.name);
            // The busiest channel decides the frame count: channels with 3 position keys and 5
            // rotation keys call for 5 frames. Scale keys are not counted here.
            int keys = 0;
            for (const assimptest::Channel &ch : theirs.channels) keys = std::max({keys, ch.positionkeys, ch.rotationkeys});
            EXPECT_EQ((int)f.anims[a].num_frames, keys) << f.anims[a].name;
        }
    }
}

// Our positions turned back to assimp's frame: (x, y, z) from (30 z, 30 x, 30 y).
std::array<double, 3> Unturn(const std::array<double, 3> &p) { return {p[1] / 30, p[2] / 30, p[0] / 30}; }

// The positions of an OBJ file ("v" lines).
std::vector<std::array<double, 3>> ObjPositions(const std::string &path) {
    std::vector<std::array<double, 3>> out;
    std::string text = ketltest::ReadFile(path);
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        // A last line with no newline ends at the end of the text; at then becomes size + 1, which
        // stops the loop.
        if (end == std::string::npos) end = text.size();
        std::array<double, 3> p;
        // Normals and texture coordinates ("vn", "vt") fail at their second letter, because the
        // format wants white space or a number after the "v". Only lines giving all three numbers
        // are kept.
        if (sscanf(text.c_str() + at, "v %lf %lf %lf", &p[0], &p[1], &p[2]) == 3) out.push_back(p);
        at = end + 1;
    }
    return out;
}

// The vertices stand where the scene puts them: assimp's positions with every node transform
// applied (skinned meshes in their rest pose, which is their bind pose here), both ways.
TEST(MeshwrightGltf, VerticesStandWhereTheSceneShowsThem) {
    // Every check here needs assimp's positions, so unlike the sample test this one has nothing to
    // do without it.
    if (!assimptest::Available()) GTEST_SKIP() << "assimp is not installed";
    for (const char *file : {"gltf2/BoxTextured-glTF/BoxTextured.gltf", "gltf2/BoxAnimated-Embedded/BoxAnimated.gltf",
                             "gltf2/cameras/Cameras.gltf", "gltf2/CesiumMan/CesiumMan.glb", "gltf2/Fox/Fox.glb",
                             "gltf2/RiggedSimple/RiggedSimple.gltf", "gltf1/Box/glTF/Box.gltf"}) {
        SCOPED_TRACE(file);
        ketltest::TempDir dir;
        iqmtest::File f = Convert(dir, FIXTURES + file);
        // The option -ptv makes assimp apply the node transforms to the vertices before the
        // export, which gives world positions in a format that is easy to read back.
        ketltest::RunResult r = assimptest::Run({"export", FIXTURES + file, dir.file("flat.obj"), "-ptv"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::vector<std::array<double, 3>> theirs = ObjPositions(dir.file("flat.obj"));
        ASSERT_FALSE(theirs.empty());
        const iqmtest::VertexArray *pos = f.array(iqmtest::POSITION);
        ASSERT_NE(pos, nullptr);
        // The tolerance follows the size of the model, with a floor for small ones: a largest
        // coordinate of 100 allows 0.01, and anything up to 1 allows 0.0001. A fixed value would
        // be too strict for large models stored as floats.
        double extent = 0;
        for (const auto &p : theirs) extent = std::max({extent, fabs(p[0]), fabs(p[1]), fabs(p[2])});
        const double tolerance = 1e-4 * std::max(1.0, extent);
        auto near = [&](const std::array<double, 3> &a, const std::array<double, 3> &b) {
            return fabs(a[0] - b[0]) < tolerance && fabs(a[1] - b[1]) < tolerance && fabs(a[2] - b[2]) < tolerance;
        };
        std::vector<std::array<double, 3>> ours;
        for (uint32_t v = 0; v < f.h.num_vertexes; v++) ours.push_back(Unturn({pos->at(v, 0), pos->at(v, 1), pos->at(v, 2)}));
        // The two lists are compared as sets, since either side may merge, split or reorder
        // vertices. The first pass counts our vertices that assimp doesn't have, the second counts
        // assimp's that we lost; one pass alone would miss half of the errors.
        size_t missing = 0;
        for (const auto &p : ours) missing += !std::any_of(theirs.begin(), theirs.end(), [&](const auto &q) { return near(p, q); });
        for (const auto &q : theirs) missing += !std::any_of(ours.begin(), ours.end(), [&](const auto &p) { return near(p, q); });
        EXPECT_EQ(missing, 0u);
    }
}

// The keys around a time: the index of the later one and how far the time lies towards it.
std::pair<size_t, double> Between(const std::vector<double> &times, double t) {
    // The times must be ascending. The search stops at the first key at or after t, so a time
    // exactly on a later key gives that key with weight 1.
    size_t b = 0;
    while (b < times.size() && times[b] < t) b++;
    // Times at or before the first key, and past the last one, hold that key's value instead of
    // extrapolating. An empty list also ends here with index 0, so callers must make sure there
    // are keys before they use the index.
    if (b == 0) return {0, 1};
    if (b == times.size()) return {times.size() - 1, 1};
    // Here times[b - 1] < t <= times[b], so the divisor is above zero. With keys at 0, 0.5 and 1,
    // t = 0.6 gives index 2 and weight 0.2.
    return {b, (t - times[b - 1]) / (times[b] - times[b - 1])};
}

// The channel's position at time t, blended linearly between the two keys Between picks. The
// channel must have at least one position key.
std::array<double, 3> Lerp(const assimptest::Channel &c, double t) {
    auto [b, s] = Between(c.positiontimes, t);
    // For index 0 both ends are the first key, which also keeps b - 1 from wrapping round on an
    // unsigned index.
    const auto &p = c.positions[b > 0 ? b - 1 : 0], &q = c.positions[b];
    return {p[0] + (q[0] - p[0]) * s, p[1] + (q[1] - p[1]) * s, p[2] + (q[2] - p[2]) * s};
}

// The channel's rotation at time t, turned at constant speed along the arc between two keys. It is
// of unit length only if the keys are, so the caller divides by the length.
std::array<double, 4> Slerp(const assimptest::Channel &c, double t) {
    auto [b, s] = Between(c.rotationtimes, t);
    std::array<double, 4> p = c.rotations[b > 0 ? b - 1 : 0], q = c.rotations[b];
    double k = p[0] * q[0] + p[1] * q[1] + p[2] * q[2] + p[3] * q[3];
    // A quaternion and its negative are the same rotation. A negative dot product means the two
    // keys lie on opposite sides, and flipping one makes the blend take the shorter way round.
    if (k < 0) {
        for (double &x : q) x = -x;
        k = -k;
    }
    // Rounding can push the dot product slightly above 1, where acos returns NaN, so it is capped.
    double w = acos(std::min(1.0, k)), wa = 1 - s, wb = s;
    // For nearly equal keys sin(w) is close to zero and the division would be unstable, so the
    // linear weights stay. With w a right angle and s = 0.5, both weights are about 0.707.
    if (w > 1e-6) wa = sin((1 - s) * w) / sin(w), wb = sin(s * w) / sin(w);
    return {wa * p[0] + wb * q[0], wa * p[1] + wb * q[1], wa * p[2] + wb * q[2], wa * p[3] + wb * q[3]};
}

// Each frame of an animation against assimp's keys: frames are sampled at the animation's rate,
// and the joints below the root take the keys' translation and rotation at that time.
TEST(MeshwrightGltf, FramesSampleTheKeysAssimpReads) {
    if (!assimptest::Available()) GTEST_SKIP() << "assimp is not installed";
    for (const char *file : {"gltf2/CesiumMan/CesiumMan.glb", "gltf2/Fox/Fox.glb", "gltf2/SimpleSkin-Embedded/SimpleSkin.gltf"}) {
        SCOPED_TRACE(file);
        ketltest::TempDir dir;
        iqmtest::File f = Convert(dir, FIXTURES + file, ASREAD);
        assimptest::Scene in = assimptest::Dump(FIXTURES + file, dir.file("source.assxml"));
        ASSERT_TRUE(in.read) << in.log;
        ASSERT_EQ(in.anims.size(), f.anims.size());
        // Counts the rotations compared, so that a run in which every channel was skipped fails at
        // the end instead of passing with nothing checked.
        int compared = 0;
        for (size_t a = 0; a < f.anims.size(); a++) {
            const iqmtest::Anim &ours = f.anims[a];
            for (const assimptest::Channel &c : in.anims[a].channels) {
                // Joints are matched to channels by name, and a channel with no joint ends the
                // test, because j would index past the joints.
                size_t j = 0;
                while (j < f.joints.size() && AssimpName(f.joints[j].name) != c.node) j++;
                ASSERT_LT(j, f.joints.size()) << c.node;
                // Joints below the root keep the source's own units and axes, while the finished
                // vertices are turned and 30 times larger. That change sits at the root, so its
                // channels can't be compared with the keys as read.
                if (f.joints[j].parent < 0) continue;
                for (uint32_t fr = 0; fr < ours.num_frames; fr++) {
                    // All animations share one list of frames, and first_frame is where this one
                    // starts. Of a joint's channels, 0 to 2 are the translation and 3 to 6 the
                    // rotation.
                    const iqmtest::Channels &ch = f.frames[ours.first_frame + fr][j];
                    // Key times are in ticks: frame 12 at 24 frames a second is 0.5 seconds, or
                    // 500 with 1000 ticks a second.
                    double t = fr / ours.framerate * in.anims[a].ticks;
                    if (!c.positions.empty()) {
                        std::array<double, 3> p = Lerp(c, t);
                        for (int k = 0; k < 3; k++) EXPECT_NEAR(ch[k], p[k], 1e-3) << c.node << " " << fr;
                    }
                    if (!c.rotations.empty()) {
                        // Keys that are not quite unit quaternions come out normalised.
                        std::array<double, 4> q = Slerp(c, t);
                        double len = sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]), dot = 0;
                        for (int k = 0; k < 4; k++) dot += ch[3 + k] * q[k] / len;
                        // For unit quaternions a dot product of 1 or -1 means the same rotation,
                        // hence the absolute value.
                        EXPECT_NEAR(fabs(dot), 1, 1e-4) << c.node << " " << fr;
                        compared++;
                    }
                }
            }
        }
        EXPECT_GT(compared, 0);
    }
}

// A glTF 2 model in its three forms, written from the separate one: the buffer as a data URI
// inside the text, and the text and buffer as a GLB.
void ThreeForms(const ketltest::TempDir &dir, const std::string &gltf, const std::string &bin) {
    std::string text = ketltest::ReadFile(FIXTURES + gltf);
    std::string data = ketltest::ReadFile(FIXTURES + bin);
    // Only the file name is kept, because the model's uri is relative to its own folder and both
    // files are written side by side.
    std::string name = bin.substr(bin.rfind('/') + 1);
    dir.write("separate/model.gltf", text);
    dir.write("separate/" + name, data);
    std::string b64 = Base64(data);
    // The buffer's uri member: its value, and the comma before it.
    size_t key = text.find("\"uri\"");
    ASSERT_NE(key, std::string::npos);
    // The value is what stands between the first two quotes after the member's colon.
    size_t open = text.find('"', text.find(':', key)), close = text.find('"', open + 1);
    // Confirms that the first "uri" in the text is the buffer's and not, say, an image's.
    // Otherwise the edits below would change the wrong member.
    ASSERT_EQ(text.substr(open + 1, close - open - 1), name);
    std::string embedded = text;
    // The positions were found in text, and they hold here because embedded is still an exact copy
    // of it.
    embedded.replace(open + 1, close - open - 1, "data:application/octet-stream;base64," + b64);
    dir.write("embedded/model.gltf", embedded);
    // Taking the comma along keeps the JSON valid: "byteLength": 9, "uri": "a.bin" becomes
    // "byteLength": 9. This needs the uri to follow another member of the buffer.
    size_t comma = text.rfind(',', key);
    std::string json = text;
    json.erase(comma, close + 1 - comma);   // buffer 0 without a uri is the BIN chunk
    while (json.size() % 4) json += ' ';
    // GLB chunks must be multiples of 4 bytes long. The JSON is filled up with spaces, which a
    // parser ignores, and the binary data with zeros.
    std::string padded = data;
    while (padded.size() % 4) padded += '\0';
    auto le32 = [](uint32_t v) { return std::string((const char *)&v, 4); };
    // The 28 bytes are the 12 of the file header and 8 for each of the two chunk headers. JSON of
    // 1000 bytes and data of 500 give a total of 1528.
    dir.write("binary/model.glb", "glTF" + le32(2) + le32((uint32_t)(28 + json.size() + padded.size())) +
                                      le32((uint32_t)json.size()) + "JSON" + json + le32((uint32_t)padded.size()) +
                                      std::string("BIN\0", 4) + padded);
}

// Untextured models must give the same bytes in every form. Textured ones can't, as the material
// names its image's source, so those are compared by their contents.
TEST(MeshwrightGltf, EveryFormOfAModelGivesTheSameIqm) {
    {
        ketltest::TempDir dir;
        ThreeForms(dir, "gltf2/RiggedSimple/RiggedSimple.gltf", "gltf2/RiggedSimple/RiggedSimple0.bin");
        std::vector<std::string> written;
        for (const char *form : {"separate/model.gltf", "embedded/model.gltf", "binary/model.glb"}) {
            RunResult r = Meshwright(dir, {"-q", "out.iqm", form});
            ASSERT_EQ(r.status, 0) << form << r.out << r.err;
            // Each run overwrites out.iqm, so its bytes are taken before the next form is
            // converted.
            written.push_back(dir.read("out.iqm"));
        }
        EXPECT_EQ(written[0], written[1]);
        EXPECT_EQ(written[0], written[2]);
        // Equal files could still be equally broken, so the last one is also parsed.
        ReadIqm(dir.file("out.iqm"));
    }
    const std::vector<std::vector<std::string>> samples = {
        {"gltf1/Box/glTF/Box.gltf", "gltf1/Box/glTF-Embedded/Box.gltf", "gltf1/Box/glTF-Binary/Box.glb"},
        {"gltf1/BoxAnimated/glTF/BoxAnimated.gltf", "gltf1/BoxAnimated/glTF-Embedded/BoxAnimated.gltf",
         "gltf1/BoxAnimated/glTF-Binary/BoxAnimated.glb"},
        {"gltf1/RiggedSimple/glTF/RiggedSimple.gltf", "gltf1/RiggedSimple/glTF-Embedded/RiggedSimple.gltf"},
    };
    for (const auto &forms : samples) {
        ketltest::TempDir dir;
        std::string first;
        for (const std::string &form : forms) {
            RunResult r = Meshwright(dir, {"-q", "out.iqm", FIXTURES + form});
            ASSERT_EQ(r.status, 0) << form << r.out << r.err;
            // The first form sets the reference and the later ones are held against it. An empty
            // string serves as the mark that nothing has been read yet.
            if (first.empty()) first = dir.read("out.iqm");
            else
                EXPECT_EQ(dir.read("out.iqm"), first) << form;
        }
    }
    // With a texture the forms differ in the material: the image's file, or the model's image.
    ketltest::TempDir dir;
    std::vector<iqmtest::File> box;
    for (const char *form : {"BoxTextured-glTF/BoxTextured.gltf", "BoxTextured-glTF-Embedded/BoxTextured.gltf",
                             "BoxTextured-glTF-Binary/BoxTextured.glb"})
        box.push_back(Convert(dir, FIXTURES + "gltf2/" + form));
    // A separate image is named by its own path. An image inside the model has none, so its name
    // is the model's path with ".images." and the image's index added.
    EXPECT_EQ(box[0].meshes[0].material, FIXTURES + "gltf2/BoxTextured-glTF/CesiumLogoFlat.png");
    EXPECT_EQ(box[1].meshes[0].material, FIXTURES + "gltf2/BoxTextured-glTF-Embedded/BoxTextured.gltf.images.0");
    EXPECT_EQ(box[2].meshes[0].material, FIXTURES + "gltf2/BoxTextured-glTF-Binary/BoxTextured.glb.images.0");
    // Box 0 is the reference. The array counts have to match before arrays are compared by index.
    for (int i = 1; i < 3; i++) {
        ASSERT_EQ(box[i].arrays.size(), box[0].arrays.size());
        for (size_t a = 0; a < box[0].arrays.size(); a++) EXPECT_EQ(box[i].arrays[a].values, box[0].arrays[a].values);
        EXPECT_EQ(box[i].triangles, box[0].triangles);
    }
}

TEST(MeshwrightGltf, AModelBecomesAnMdlSkinnedFromItsBaseColourTexture) {
    ketltest::TempDir dir;
    const std::string model = FIXTURES + "gltf2/BoxTextured-glTF/BoxTextured.gltf";
    // Run without -q, because the line printed about the texture is part of what is checked.
    RunResult r = Meshwright(dir, {"out.mdl", model});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Palettizing \"" + FIXTURES + "gltf2/BoxTextured-glTF/CesiumLogoFlat.png\" (211*211)"),
              std::string::npos)
        << r.out;
    mdltest::File f;
    std::string error;
    ASSERT_TRUE(mdltest::ReadPath(dir.file("out.mdl"), f, error)) << error;
    EXPECT_EQ(f.h.numtris, 12);
    EXPECT_EQ(f.h.skinwidth, 212);   // padded to a multiple of 4
    EXPECT_EQ(f.h.skinheight, 211);
    // Counts the different palette indices in the skin; more than 8 shows that a picture arrived
    // and not a flat fill. The sort comes first because unique only drops neighbours that are
    // equal.
    std::vector<uint8_t> colours = f.skin;
    std::sort(colours.begin(), colours.end());
    EXPECT_GT(std::unique(colours.begin(), colours.end()) - colours.begin(), 8);
    // The box is 30 units across (a metre at 30 units per metre).
    EXPECT_NEAR(f.h.scale[0] * 255, 30, 0.5);
}

struct Broken {
    const char *file;
    int status;
    // Empty means different things by status: a failing sample must then print nothing at all,
    // while for one that converts the output is not checked.
    std::string out;   // the start of what is printed
};

TEST(MeshwrightGltf, BrokenSamples) {
    const Broken cases[] = {
        {"gltf2/invalid/BoxWithInfinites-glTF-Binary/BoxWithInfinites.glb", 1, "a vertex of mesh Mesh is not a finite number\n"},
        {"gltf2/invalid/IndexOutOfRange/IndexOutOfRange.gltf", 1, "Mesh Index list exceeds vertex count range\n"},
        {"gltf2/invalid/MissingBin/BoxTextured.gltf", 1, "Unable to read buffer file " + FIXTURES + "gltf2/invalid/MissingBin/BoxTextured0.bin\n"},
        {"gltf2/invalid/RecursiveNodes/RecursiveNodes.gltf", 1, "node 0 is its own ancestor\n"},
        {"gltf1/invalid/BoxTextured_header_len17754_file17721.glb", 1, ""},
        {"gltf2/invalid/BoxBadNormals-glTF-Binary/BoxBadNormals.glb", 0, ""},
        // Its line primitives are left out with a warning; its triangles convert.
        {"gltf2/invalid/IncorrectVertexArrays/Cube.gltf", 0, "Primitive mode 1 not supported\n"},
        {"gltf2/primitivemodes/Mesh_PrimitiveMode_04.gltf", 1, "Primitive mode 5 not supported\n"},
    };
    for (const Broken &c : cases) {
        SCOPED_TRACE(c.file);
        ketltest::TempDir dir;
        std::string model = FIXTURES + c.file;
        RunResult r = Meshwright(dir, {"-q", "out.iqm", model});
        EXPECT_EQ(r.status, c.status);
        // A failure has to name the model on the error stream and leave no output file behind, not
        // even part of one. A sample that converts must give a file the reader accepts.
        if (c.status) {
            EXPECT_EQ(r.err, "failed reading: " + model + "\n");
            EXPECT_FALSE(dir.exists("out.iqm"));
        } else {
            ReadIqm(dir.file("out.iqm"));
        }
        // Messages from the importer start with the model's path, but the "Primitive mode"
        // warnings don't. They are told apart by their first letter, so a new expected text
        // starting with "P" would be looked for without the path.
        std::string prefix = c.out.empty() || c.out[0] == 'P' ? "" : model + ": ";
        // Only the start is compared, as more output may follow. When less was printed, substr
        // returns what there is and the comparison fails.
        EXPECT_EQ(r.out.substr(0, prefix.size() + c.out.size()), prefix + c.out) << r.out;
        if (c.out.empty() && c.status) {
            EXPECT_EQ(r.out, "");
        }
    }
}

// A model of one triangle on one node; the parts named are replaced by the texts given.
std::string Document(const std::vector<std::pair<std::string, std::string>> &changes = {}) {
    // The words in capitals are slots. Several stand just before a closing brace, so a replacement
    // can close the object and open a second one, which the template's own brace then ends.
    std::string doc =
        "{\"asset\": {\"version\": \"2.0\"}, \"scenes\": [{\"nodes\": [0]}], \"nodes\": [NODE], "
        "\"meshes\": [{\"name\": \"tri\", \"primitives\": [{\"attributes\": {\"POSITION\": 0}INDICES}]}], "
        "\"buffers\": [{\"byteLength\": 42, \"uri\": URI}], \"bufferViews\": [{\"buffer\": 0, \"byteLength\": 36VIEW}], "
        "\"accessors\": [{\"bufferView\": 0, \"componentType\": 5126, \"type\": \"VEC3\", \"count\": COUNTACCESSOR}]EXTRA}";
    // By default the triangle has no indices: its view covers the 36 bytes of positions and the
    // last 6 bytes of the buffer go unused.
    std::vector<std::pair<std::string, std::string>> fill = {
        {"NODE", "{\"mesh\": 0}"},
        {"INDICES", ""},
        {"URI", "\"data:application/octet-stream;base64," + Base64(TriangleBytes()) + "\""},
        {"VIEW", ""},
        {"COUNT", "3"},
        {"ACCESSOR", ""},
        {"EXTRA", ""},
    };
    // A change whose name is not in the list is silently ignored, and if a name is given twice the
    // later text wins.
    for (auto &f : fill)
        for (const auto &c : changes)
            if (c.first == f.first) f.second = c.second;
    // Slots are filled in list order, each at the first match. A replacement text must therefore
    // not contain the name of a slot filled after it, or that one would land in the wrong place.
    for (const auto &f : fill) doc.replace(doc.find(f.first), f.first.size(), f.second);
    return doc;
}

struct Fault {
    const char *what;
    std::string document;
    int status;
    std::string out;   // what the importer says, after the model's path and ": "
};

TEST(MeshwrightGltf, DocumentsThatBreakTheImporterEndCleanly) {
    // Ends view 0 and starts a view 1 over the three indices at bytes 36 to 41. The closing brace
    // comes from the template.
    const std::string twoviews = "}, {\"buffer\": 0, \"byteOffset\": 36, \"byteLength\": 6";
    // Each row upsets one rule. A view at offset 12 needs 12 + 36 = 48 bytes of a buffer of 42; a
    // count of 2 leaves vertices 0 and 1, so index 2 is out of range; 1e999 is too large for a
    // double and becomes infinity. Some faults are tolerated: a bad child index only gives a
    // warning, and the skin without a common root still converts.
    const Fault cases[] = {
        {"as written", Document(), 0, ""},
        {"an accessor past its view", Document({{"ACCESSOR", ", \"byteOffset\": 40"}}), 1,
         "byteOffset+bufferView.length beyond buffer size\n"},
        {"a view past its buffer", Document({{"VIEW", ", \"byteOffset\": 12"}}), 1, "bufferView 0 lies beyond its buffer\n"},
        {"an index past the vertices", Document({{"VIEW", twoviews}, {"INDICES", ", \"indices\": 1"},
                                                 {"ACCESSOR", "}, {\"bufferView\": 1, \"componentType\": 5123, \"type\": "
                                                              "\"SCALAR\", \"count\": 3, \"byteOffset\": 0"},
                                                 {"COUNT", "2"}}),
         1, "tri Index list exceeds vertex count range\n"},
        {"a child that is no node", Document({{"NODE", "{\"mesh\": 0, \"children\": [7]}"}}), 0, "Invalid node index 7\n"},
        {"a node that is its own ancestor", Document({{"NODE", "{\"mesh\": 0, \"children\": [1]}, {\"children\": [0]}"}}), 1,
         "node 0 is its own ancestor\n"},
        {"a skin whose joints have no common root",
         Document({{"NODE", "{\"mesh\": 0, \"skin\": 0}, {}, {\"children\": [3]}, {}"}, {"EXTRA", ", \"skins\": [{\"joints\": [1, 3, 9]}]"}}),
         0, ""},
        {"a vertex count far beyond the data", Document({{"COUNT", "2147483647"}}), 1,
         "the model's counts call for far more memory than its files hold\n"},
        {"a matrix count far beyond the data", Document({{"NODE", "{\"mesh\": 0, \"skin\": 0}"},
                                                         {"EXTRA", ", \"skins\": [{\"inverseBindMatrices\": 1}]"},
                                                  {"ACCESSOR", "}, {\"componentType\": 5126, \"type\": \"MAT4\", \"count\": 2147483647"}}),
         1, "the model's counts call for far more memory than its files hold\n"},
        {"a data URI that is not base64", Document({{"URI", "\"data:application/octet-stream,AAAA\""}}), 1,
         "Unable to read buffer file "},
        {"an absolute uri", Document({{"URI", "\"/etc/hostname\""}}), 1, "uri /etc/hostname names a file outside the model's folder\n"},
        {"a uri climbing out", Document({{"URI", "\"sub/../../outside.bin\""}}), 1,
         "uri sub/../../outside.bin names a file outside the model's folder\n"},
        {"a node at infinity", Document({{"NODE", "{\"mesh\": 0, \"translation\": [1e999, 0, 0]}"}}), 1,
         "the rest pose of bone nodes.0 is not a finite number\n"},
        {"a scale that is not a number", Document({{"NODE", "{\"mesh\": 0, \"scale\": [nan, 1, 1]}"}}), 1,
         "the rest pose of bone nodes.0 is not a finite number\n"},
    };
    for (const Fault &c : cases) {
        SCOPED_TRACE(c.what);
        ketltest::TempDir dir;
        // From the folder "in", the climbing uri leads to exactly this file, which exists and has
        // the right length. The refusal can then only come from the rule about folders, not from a
        // file that can't be read.
        dir.write("outside.bin", std::string(42, '\0'));
        dir.write("in/model.gltf", c.document);
        RunResult r = Meshwright(dir, {"-q", "out.iqm", "in/model.gltf"});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (c.status) {
            EXPECT_EQ(r.err, "failed reading: in/model.gltf\n");
            EXPECT_FALSE(dir.exists("out.iqm"));
        } else {
            ReadIqm(dir.file("out.iqm"));
        }
        // With no text expected the comparison below is empty against empty and passes, whatever
        // was printed.
        std::string expected = c.out.empty() ? "" : "in/model.gltf: " + c.out;
        EXPECT_EQ(r.out.substr(0, expected.size()), expected) << r.out;
    }
}

TEST(MeshwrightGltf, GlbFilesThatDoNotHoldTogether) {
    std::string json = Document({{"URI", "\"x\""}});
    json.replace(json.find(", \"uri\": \"x\""), 11, "");
    while (json.size() % 4) json += ' ';
    // The two zeros bring the 42 bytes up to 44, a multiple of 4, and are counted in the chunk's
    // length.
    std::string bin = TriangleBytes() + std::string(2, '\0');
    auto le32 = [](uint32_t v) { return std::string((const char *)&v, 4); };
    // The lengths are parameters and not taken from the contents, so a case can state a false one
    // while the bytes stay the same.
    auto glb = [&](uint32_t total, uint32_t jsonlen, uint32_t binlen) {
        return "glTF" + le32(2) + le32(total) + le32(jsonlen) + "JSON" + json + le32(binlen) + std::string("BIN\0", 4) + bin;
    };
    uint32_t total = (uint32_t)(28 + json.size() + bin.size());
    // Each bad row changes one thing in the whole file. A JSON length of 0xFFFFFFF0 plus the 20
    // bytes before the JSON wraps to 4 in 32 bits, so a check that adds them in that width would
    // let it through. The cut at 40 bytes falls 20 bytes into the JSON.
    const struct {
        const char *what;
        std::string data;
        int status;
    } cases[] = {
        {"whole", glb(total, (uint32_t)json.size(), (uint32_t)bin.size()), 0},
        {"a chunk length past the file", glb(total, (uint32_t)json.size(), 0x7FFFFFF0u), 1},
        {"a JSON length past the file", glb(total, 0xFFFFFFF0u, (uint32_t)bin.size()), 1},
        {"a total length past the file", glb(total + 4, (uint32_t)json.size(), (uint32_t)bin.size()), 1},
        {"cut short", glb(total, (uint32_t)json.size(), (uint32_t)bin.size()).substr(0, 40), 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ketltest::TempDir dir;
        dir.write("model.glb", c.data);
        RunResult r = Meshwright(dir, {"-q", "out.iqm", "model.glb"});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (c.status) {
            EXPECT_EQ(r.err, "failed reading: model.glb\n");
        }
    }
}

TEST(MeshwrightGltf, SettingsCommandFilesAndAnImportAlone) {
    ketltest::TempDir dir;
    dir.write("model.gltf", Document());
    // --set comes before the importer's own defaults: one unit per metre.
    iqmtest::File f = Convert(dir, "model.gltf", {"--set", "mod_gltf_scale", "1"});
    const iqmtest::VertexArray *pos = f.array(iqmtest::POSITION);
    ASSERT_NE(pos, nullptr);
    // The largest coordinate on any axis doesn't depend on how the model is turned. The triangle's
    // sides are 1 long, so it is 1 at this scale, where the usual scale would give 30.
    double largest = 0;
    for (uint32_t v = 0; v < f.h.num_vertexes; v++)
        for (int k = 0; k < 3; k++) largest = std::max(largest, fabs(pos->at(v, k)));
    EXPECT_NEAR(largest, 1, 1e-6);
    // The command file names both the output and the model, so the command line below gives
    // neither.
    dir.write("build.cmd", "output_iqm cmd.iqm\nimport model.gltf\n");
    RunResult r = Meshwright(dir, {"-q", "build.cmd"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadIqm(dir.file("cmd.iqm")).h.num_triangles, 1u);
    // A model alone is imported, its bones listed, and nothing written.
    ketltest::TempDir alone;
    alone.write("model.gltf", Document());
    // Run without -q, since the bone list is what is checked.
    r = Meshwright(alone, {"model.gltf"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("bone list:\n bone 1:\tname=\"nodes.0\"\tparent=NONE"), std::string::npos) << r.out;
    // The folder must hold just the model afterwards, which rules out an output under any name.
    EXPECT_EQ(ketltest::Listing(alone.path()), std::vector<std::string>{"model.gltf"});
}

}  // namespace
