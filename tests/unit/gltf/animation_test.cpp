// Animation channels and sampling: what channels are stored, rates and pose
// counts, key sampling for every interpolation, the merge of animations that
// drive bones of their own, the loop test and the pose and morph callbacks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gltftest.h"

namespace {

using gltftest::Doc;
using gltftest::Load;
using gltftest::Setting;

// A triangle on node 0, which has nodes 1 and 2 as children, and the animations (JSON of each).
std::string Animated(Doc &d, const std::string &animations) {
    // The accessor index goes into the JSON as the mesh's POSITION. Node 1 rests at (1, 0, 0) and
    // node 2 has no transform. Nodes 0 to 2 are all there are, so tests can use any higher index
    // as an invalid one.
    int pos = d.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3", 3);
    return d.json("\"meshes\": [{\"primitives\": [{\"attributes\": {\"POSITION\": " + std::to_string(pos) +
                  "}}]}], \"nodes\": [{\"mesh\": 0, \"children\": [1, 2]}, {\"translation\": [1, 0, 0]}, {}], "
                  "\"scenes\": [{\"nodes\": [0]}], \"animations\": [" + animations + "]");
}

// One animation of channels, each {sampler index, node, path}, over the samplers given.
std::string Animation(const std::string &samplers, const std::string &channels, const std::string &name = "") {
    // An empty name is left out of the JSON altogether, so that the loader has to make one up.
    return "{" + (name.empty() ? "" : "\"name\": \"" + name + "\", ") + "\"samplers\": [" + samplers + "], \"channels\": [" +
           channels + "]}";
}

std::string Sampler(int input, int output, const char *interpolation = nullptr) {
    // Without an interpolation the key is left out, which tests the loader's default rather than
    // an explicit choice.
    return "{\"input\": " + std::to_string(input) + ", \"output\": " + std::to_string(output) +
           (interpolation ? std::string(", \"interpolation\": \"") + interpolation + "\"" : "") + "}";
}

std::string Channel(int sampler, int node, const char *path) {
    return "{\"sampler\": " + std::to_string(sampler) + ", \"target\": {\"node\": " + std::to_string(node) +
           ", \"path\": \"" + path + "\"}}";
}

const gltf_channel &ChannelOf(const animation_s &a, int bone, int slot) {
    // Each bone has four consecutive slots, of which the tests use 2 for translation and 3 for
    // morph weights. The weights of bone 1 are thus at index 7.
    return ((const gltf_animdata *)a.data)->channels[bone * 4 + slot];
}

TEST(GltfAnimation, WhichChannelsAreStored) {
    Setting fix("mod_gltf_fixbuggyanims", "0");
    Doc d;
    // Six weight values over three key times make two weights per key, which is where the 2
    // expected for elements comes from.
    int t3 = d.floats({0, 1, 2}, "SCALAR", 1), v6 = d.floats({1, 2, 3, 4, 5, 6}, "SCALAR", 1);
    int v3 = d.floats({0, 0, 0, 1, 1, 1, 2, 2, 2}, "VEC3", 3);
    std::string samplers = Sampler(t3, v6) + ", " + Sampler(t3, v3, "SMOOTH");
    // Five channels, of which the first and last are stored. Scalars are no translation data, node
    // 5 does not exist, and the channel without a node is dropped silently. The last has an
    // unknown interpolation, which is reported and stored as 0.
    Load l(Animated(d, Animation(samplers, Channel(0, 1, "weights") + ", " + Channel(0, 2, "translation") + ", " +
                                               Channel(1, 5, "scale") + ", {\"sampler\": 1, \"target\": {\"path\": \"scale\"}}, " +
                                               Channel(1, 0, "translation"))));
    ASSERT_TRUE(l.ok) << l.out;
    EXPECT_EQ(l.out, "m.gltf: unknown animation data - translation\nm.gltf: invalid node index 5\n"
                     "Unknown interpolation type SMOOTH\n");
    const animation_s &a = l.mod->surfaces->anims[0];
    EXPECT_EQ(ChannelOf(a, 1, 3).keys, 3);
    EXPECT_EQ(ChannelOf(a, 1, 3).elements, 2);
    EXPECT_EQ(ChannelOf(a, 2, 2).keys, 0);
    EXPECT_EQ(ChannelOf(a, 0, 2).keys, 3);
    EXPECT_EQ(ChannelOf(a, 0, 2).interpolation, 0);
    // An animation without a name is called after its position in the file.
    EXPECT_STREQ(a.name, "animations.0");
}

TEST(GltfAnimation, RatesAndPoseCounts) {
    const struct {
        std::vector<float> times;
        std::string extra;
        int poses;
        float rate, duration;
    } cases[] = {
        {{0.5f}, "", 1, 60, 0.5f},
        {{0, 1, 2}, "", 3, 1, 2},
        {{0, 1, 2}, ", \"max\": [4]", 3, 0.5f, 4},
        {{0, 0}, "", 2, 30, 1 / 30.0f},
    };
    for (const auto &c : cases) {
        Setting loop("mod_gltf_loop", "1");   // no loop test: the counts as built
        Doc d;
        std::string t((const char *)c.times.data(), c.times.size() * sizeof(float));
        int times = d.accessor(t, 5126, "SCALAR", (int)c.times.size(), c.extra);
        std::vector<float> v;
        // Each key gets a different x, so no two poses are the same.
        for (size_t k = 0; k < c.times.size(); k++) v.insert(v.end(), {(float)k, 0, 0});
        int values = d.accessor(std::string((const char *)v.data(), v.size() * sizeof(float)), 5126, "VEC3", (int)c.times.size());
        Load l(Animated(d, Animation(Sampler(times, values), Channel(0, 1, "translation"), "walk")));
        ASSERT_TRUE(l.ok) << l.out;
        const animation_s &a = l.mod->surfaces->anims[0];
        EXPECT_EQ(a.numposes, c.poses) << c.times.size();
        EXPECT_FLOAT_EQ(a.rate, c.rate) << c.times.size() << c.extra;
        EXPECT_FLOAT_EQ(((const gltf_animdata *)a.data)->duration, c.duration);
        EXPECT_STREQ(a.name, "walk");
        EXPECT_EQ(a.loop, 1);
    }
}

// A channel over key times and values of n components each.
struct Keys {
    // These vectors own the memory that c points into, so a Keys must stay alive while its channel
    // is in use, and a copy would still point into the original.
    std::vector<float> times, reach, values;
    gltf_channel c{};
    Keys(std::vector<float> t, std::vector<float> v, int n, int interpolation = 0) : times(t), values(v) {
        reach.resize(times.size());
        // Each reach entry is the latest key time so far, which keeps the array in ascending order
        // even when the times are not. The first entry stays at minus infinity: times 0, 5, 1, 6
        // give -inf, 5, 5, 6, so a search for a time lands on key 1 or later and there is a key
        // before it.
        float r = -INFINITY;
        for (size_t k = 0; k < times.size(); k++) {
            if (k) r = std::max(r, times[k]);
            reach[k] = r;
        }
        c.interpolation = interpolation;
        c.keys = (int)times.size();
        c.times = times.data();
        c.reach = reach.data();
        c.values = (unsigned char *)values.data();
        c.valuelength = values.size() * sizeof(float);
        // The stride covers one value of n floats. A cubic key therefore takes up three strides,
        // for its two tangents and its value.
        c.valuestride = (unsigned)(n * sizeof(float));
        c.valuetype = 5126;
        c.elements = 1;
    }
    std::vector<float> at(float t, int n, bool slerp = false) {
        // Filled with 99 so that a component the sampler does not write shows up in the checks.
        std::vector<float> out((size_t)n, 99);
        LerpAnimData(&c, out.data(), n, t, slerp);
        return out;
    }
};

TEST(GltfAnimation, SamplingBetweenKeys) {
    Keys linear({1, 2, 4}, {10, 20, 40}, 1);
    const struct {
        // Times outside the keys are held at the first or last value. Between 2 and 4, time 3 is
        // halfway from 20 to 40.
        float t, value;
    } cases[] = {{0, 10}, {1, 10}, {1.5f, 15}, {2, 20}, {3, 30}, {4, 40}, {9, 40}};
    for (const auto &c : cases) EXPECT_FLOAT_EQ(linear.at(c.t, 1)[0], c.value) << c.t;
    // Interpolation 1 holds the value of the earlier key until the next key time is reached
    // exactly.
    Keys step({1, 2, 4}, {10, 20, 40}, 1, 1);
    EXPECT_EQ(step.at(1.5f, 1)[0], 10);
    EXPECT_EQ(step.at(2, 1)[0], 20);
    // Key times out of order: the keys are the first later one not before t and the one before it.
    Keys unordered({0, 5, 1, 6}, {0, 50, 10, 60}, 1);
    // Time 3 falls between keys 0 and 5: 3/5 of 50 is 30. Time 5.5 is first reached by the key at
    // 6, whose neighbour is the key at 1, so the result is 10 + 4.5/5 * 50 = 55.
    EXPECT_FLOAT_EQ(unordered.at(3, 1)[0], 30);
    EXPECT_FLOAT_EQ(unordered.at(5.5f, 1)[0], 55);
    // Cubic spline: in-tangent, value, out-tangent per key; zero tangents halfway give the mean.
    Keys cubic({0, 1}, {0, 2, 0, 0, 4, 0}, 1, 2);
    EXPECT_FLOAT_EQ(cubic.at(0.5f, 1)[0], 3);
    // Before the first key the result is that key's value, the middle one of its three numbers,
    // and not a tangent.
    EXPECT_FLOAT_EQ(cubic.at(-1, 1)[0], 2);
    // Slerp takes the short way: between q and -q it stays at q (up to sign).
    Keys rot({0, 1}, {0, 0, 0, 1, 0, 0, 0, -1}, 4);
    std::vector<float> q = rot.at(0.5f, 4, true);
    EXPECT_FLOAT_EQ(fabsf(q[3]), 1);
    // From no turn to a quarter turn about z. Halfway is 45 degrees, and a quaternion holds half
    // the angle, hence pi/8.
    Keys quarter({0, 1}, {0, 0, 0, 1, 0, 0, sqrtf(0.5f), sqrtf(0.5f)}, 4);
    q = quarter.at(0.5f, 4, true);
    EXPECT_NEAR(q[2], sinf((float)M_PI / 8), 1e-6);
    EXPECT_NEAR(q[3], cosf((float)M_PI / 8), 1e-6);
}

// Two animations of translation channels on the bones given, with key counts a and b.
Load TwoAnimations(int bonea, int boneb, int keysa, int keysb, const std::string &namea = "a") {
    Doc d;
    std::vector<float> ta, tb, va, vb;
    // Keys lie one second apart from 0. The first animation moves along x and the second along y,
    // so different key counts also mean different lengths.
    for (int k = 0; k < keysa; k++) ta.push_back((float)k), va.insert(va.end(), {(float)k, 0, 0});
    for (int k = 0; k < keysb; k++) tb.push_back((float)k), vb.insert(vb.end(), {0, (float)k, 0});
    auto bytes = [](const std::vector<float> &v) { return std::string((const char *)v.data(), v.size() * sizeof(float)); };
    int ia = d.accessor(bytes(ta), 5126, "SCALAR", keysa), oa = d.accessor(bytes(va), 5126, "VEC3", keysa);
    int ib = d.accessor(bytes(tb), 5126, "SCALAR", keysb), ob = d.accessor(bytes(vb), 5126, "VEC3", keysb);
    return Load(Animated(d, Animation(Sampler(ia, oa), Channel(0, bonea, "translation"), namea) + ", " +
                                Animation(Sampler(ib, ob), Channel(0, boneb, "translation"), "b")));
}

TEST(GltfAnimation, AnimationsOfTheirOwnBonesMerge) {
    {
        Load l = TwoAnimations(1, 2, 3, 3);
        ASSERT_TRUE(l.ok);
        ASSERT_EQ(l.mod->surfaces->numanims, 1);
        const animation_s &a = l.mod->surfaces->anims[0];
        // The merged animation drops both names. Each bone keeps its own channel with all three
        // keys.
        EXPECT_STREQ(a.name, "allbones");
        EXPECT_EQ(ChannelOf(a, 1, 2).keys, 3);
        EXPECT_EQ(ChannelOf(a, 2, 2).keys, 3);
    }
    const struct {
        const char *what;
        int bonea, boneb, keysa, keysb;
        const char *fix;
    } separate[] = {
        {"the same bone", 1, 1, 3, 3, "1"},
        {"other key counts", 1, 2, 3, 4, "1"},
        {"merging off", 1, 2, 3, 3, "0"},
    };
    for (const auto &c : separate) {
        Setting fix("mod_gltf_fixbuggyanims", c.fix);
        Load l = TwoAnimations(c.bonea, c.boneb, c.keysa, c.keysb);
        ASSERT_TRUE(l.ok);
        ASSERT_EQ(l.mod->surfaces->numanims, 2) << c.what;
        EXPECT_STREQ(l.mod->surfaces->anims[0].name, "a");
    }
    // A single animation keeps its name.
    Doc d;
    int t = d.floats({0, 1}, "SCALAR", 1), v = d.floats({0, 0, 0, 1, 0, 0}, "VEC3", 3);
    Load one(Animated(d, Animation(Sampler(t, v), Channel(0, 1, "translation"), "walk")));
    ASSERT_EQ(one.mod->surfaces->numanims, 1);
    EXPECT_STREQ(one.mod->surfaces->anims[0].name, "walk");
}

TEST(GltfAnimation, AnAnimationEndingWhereItStartedLoops) {
    const struct {
        std::vector<float> x;
        const char *loop;
        int poses, looped;
    } cases[] = {
        {{0, 1, 0}, "0", 2, 1},
        {{0, 1, 2}, "0", 3, 0},
        {{0, 1, 2}, "1", 3, 1},
        {{5}, "0", 1, 1},   // a single pose stays
    };
    for (const auto &c : cases) {
        Setting loop("mod_gltf_loop", c.loop);
        Doc d;
        std::vector<float> t, v;
        for (size_t k = 0; k < c.x.size(); k++) t.push_back((float)k), v.insert(v.end(), {c.x[k], 0, 0});
        int ti = d.accessor(std::string((const char *)t.data(), t.size() * 4), 5126, "SCALAR", (int)t.size());
        int vi = d.accessor(std::string((const char *)v.data(), v.size() * 4), 5126, "VEC3", (int)t.size());
        Load l(Animated(d, Animation(Sampler(ti, vi), Channel(0, 1, "translation"))));
        ASSERT_TRUE(l.ok);
        EXPECT_EQ(l.mod->surfaces->anims[0].numposes, c.poses) << c.x.size() << c.loop;
        EXPECT_EQ(l.mod->surfaces->anims[0].loop, c.looped) << c.x.size() << c.loop;
    }
}

TEST(GltfAnimation, PosesAndMorphWeights) {
    // Merging has to be off: the two animations drive different bones with equal key counts and
    // would become one, but the morph test below needs the second by its index.
    Setting fix("mod_gltf_fixbuggyanims", "0");
    Doc d;
    int t = d.floats({0, 1}, "SCALAR", 1), v = d.floats({0, 0, 0, 2, 4, 6}, "VEC3", 3);
    // Two weights per key: 0 and 0 at time 0, then 1 and 0.5 at time 1.
    int w = d.floats({0, 0, 1, 0.5f}, "SCALAR", 1);
    int pos = d.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3", 3);
    Load l(d.json("\"meshes\": [{\"weights\": [0.25, 0.75], \"primitives\": [{\"attributes\": {\"POSITION\": " +
                  std::to_string(pos) + "}, \"targets\": [{}, {}]}]}], \"nodes\": [{\"children\": [1]}, {\"mesh\": 0, "
                  "\"translation\": [1, 0, 0]}], \"scenes\": [{\"nodes\": [0]}], \"animations\": [" +
                  Animation(Sampler(t, v), Channel(0, 0, "translation")) + ", " +
                  Animation(Sampler(t, w), Channel(0, 1, "weights")) + "]"));
    ASSERT_TRUE(l.ok) << l.out;
    const surface_s *s = l.mod->surfaces;
    // Two bones with a 3x4 matrix each; the translation is in elements 3, 7 and 11 of each.
    float m[24];
    s->anims[0].GetBoneData(s, &s->anims[0], 0.5f, m, 0, 2);
    // The root is animated to (1, 2, 3) and turned z-up at 30 units per metre; the child keeps its rest.
    EXPECT_FLOAT_EQ(m[3], 90);
    EXPECT_FLOAT_EQ(m[7], 30);
    EXPECT_FLOAT_EQ(m[11], 60);
    // The child's matrix is relative to its parent, so the scale and the turn of the root do not
    // appear in it.
    const float child[12] = {1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0};
    for (int k = 0; k < 12; k++) EXPECT_FLOAT_EQ(m[12 + k], child[k]) << k;
    // The first slot plays animation 1 at time 0.5 with weight 2; the other three slots have
    // weight 0 and add nothing.
    morphstate_s state = {{1, 0, 0, 0}, {0.5f, 0, 0, 0}, {2, 0, 0, 0}};
    float weights[2];
    s->AnimateMorphs(s, &state, weights);
    EXPECT_FLOAT_EQ(weights[0], 1);      // (0 + 1) / 2, times 2
    EXPECT_FLOAT_EQ(weights[1], 0.5f);   // (0 + 0.5) / 2, times 2
    state.anim[0] = 0;                   // an animation without weights: the defaults
    s->AnimateMorphs(s, &state, weights);
    // The mesh defaults of 0.25 and 0.75 are scaled by the slot's weight of 2, just as sampled
    // values are.
    EXPECT_FLOAT_EQ(weights[0], 0.5f);
    EXPECT_FLOAT_EQ(weights[1], 1.5f);
}

}  // namespace
