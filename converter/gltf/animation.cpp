// Animation channels and sampling: the document's animations become
// animation records whose data holds four sampled channels per bone; the pose
// callback samples them (STEP, LINEAR with slerp for rotations, CUBICSPLINE)
// into parent-relative bone matrices. Animations that each drive bones of
// their own can be merged into one, and animations whose last pose repeats the
// first are made to loop.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gltf.h"
#include "util.h"

namespace {

const float HALFPI = 1.57079632679489661923f;

// Bytes of a component of a key time or value.
int componentsize(int type) {
    // These are glTF's component type codes, from signed byte (5120) to 32-bit float (5126). An
    // unknown code gives 0, which Anim_GetTime and Anim_GetVal take as unsupported and never pass
    // on to convert.
    switch (type) {
    case 5120:
    case 5121: return 1;
    case 5122:
    case 5123: return 2;
    case 5125:
    case 5126: return 4;
    default: return 0;
    }
}

// One component of a key time or value; integers are normalised.
float convert(const unsigned char *p, int type) {
    switch (type) {
    // Signed types have one more value below zero than above, so -128 / 127 gives about -1.008 and
    // the clamp brings it back to -1.
    case 5120: return fmaxf((signed char)*p / 127.0f, -1.0f);
    case 5121: return *p / 255.0f;
    case 5122: {
        int16_t v;
        // Copied bytewise because a key may start at an address that isn't aligned for its type.
        memcpy(&v, p, 2);
        return fmaxf(v / 32767.0f, -1.0f);
    }
    case 5123: {
        uint16_t v;
        memcpy(&v, p, 2);
        return v / 65535.0f;
    }
    case 5125: {
        uint32_t v;
        memcpy(&v, p, 4);
        // Divided in double, since a float can't hold 4294967295 exactly.
        return (float)(v / 4294967295.0);
    }
    default: {
        float v;
        memcpy(&v, p, 4);
        return v;
    }
    }
}

// The time of a key of an input accessor, in seconds (0 when it lies outside the data).
float Anim_GetTime(const gltf_accessor *in, int key) {
    int size = componentsize(in->componentType);
    if (!size) {
        printf("Unsupported input component type %i\n", in->componentType);
        return 0;
    }
    uint64_t at = (uint64_t)key * in->stride;
    // The test of at against length comes first, because length - at is unsigned and would wrap to
    // a huge number for an offset past the end.
    if (!in->data || at > in->length || in->length - at < (size_t)size) return 0;
    return convert(in->data + at, in->componentType);
}

// n components of a channel's value element; components outside the data read 0.
void Anim_GetVal(const gltf_channel *c, float *out, int element, int n) {
    int size = componentsize(c->valuetype);
    if (!size) {
        // The flag lives in the channel, so a bad type is printed once per channel and not at
        // every sample. The values in out are left as the caller set them.
        if (!c->reported) printf("Unsupported output component type %i\n", c->valuetype);
        c->reported = true;
        return;
    }
    // Elements lie valuestride bytes apart, while the components within one are packed size bytes
    // apart.
    uint64_t at = (uint64_t)element * c->valuestride;
    for (int k = 0; k < n; k++, at += (uint64_t)size)
        out[k] = at <= c->valuelength && c->valuelength - at >= (size_t)size ? convert(c->values + at, c->valuetype) : 0;
}

// The keys a and b around time t: the first key when t does not lie after it, else the first
// later key whose time is not before t (or the last key) and the key before it.
void findkeys(const gltf_channel *c, float t, int &a, int &b) {
    // Needs at least one key, since times[0] is read before the count is tested. With a single
    // key, or t not after the first, both a and b are 0.
    a = b = 0;
    if (!(c->times[0] < t) || c->keys < 2) return;
    int lo = 1, hi = c->keys - 1;
    while (lo < hi) {
        // A binary search over reach, the running maximum of the times from key 1 on, which never
        // falls even when the times do. For times 0, 2, 1, 3 reach is -infinity, 2, 2, 3; with t =
        // 2.5 mid is 2, reach[2] is below t, so lo becomes 3 and the result is a = 2, b = 3.
        int mid = lo + (hi - lo) / 2;
        if (!(c->reach[mid] < t)) hi = mid;
        else
            lo = mid + 1;
    }
    b = lo;
    a = b - 1;
}

// Builds one channel from its sampler; false (the channel left empty) when the accessors
// don't hold keys and values that agree.
bool buildchannel(gltf_state *s, gltf_channel &ch, const gltf_accessor &in, const gltf_accessor &out, int perkey,
                  int interpolation) {
    // Clearing first means a rejected channel has keys == 0, which the samplers read as "not
    // animated".
    memset(&ch, 0, sizeof(ch));
    // Values per key, not counting the tangents: 10 keys of CUBICSPLINE (perkey 3) with 120 output
    // values give 120 / 30 = 4, as for four morph weights. The product test on the next line
    // rejects counts that leave a remainder.
    int elements = in.count ? out.count / (perkey * in.count) : 0;
    if (!in.data || !out.data || (long long)perkey * in.count * elements != out.count) return false;
    ch.interpolation = interpolation;
    ch.keys = in.count;
    ch.elements = elements;
    ch.times = (float *)GLTF_Alloc(s, (size_t)in.count, sizeof(float));
    ch.reach = (float *)GLTF_Alloc(s, (size_t)in.count, sizeof(float));
    // Key 0 stays out of the maximum because findkeys tests it separately and starts its search at
    // key 1.
    float reach = -INFINITY;
    for (int k = 0; k < in.count; k++) {
        ch.times[k] = Anim_GetTime(&in, k);
        // A key time that is not a number stops the search for later keys, as a later time does.
        if (k) reach = std::isnan(ch.times[k]) ? INFINITY : fmaxf(reach, ch.times[k]);
        ch.reach[k] = reach;
    }
    // The values: only the bytes the elements take, not the rest of their buffer view.
    int size = componentsize(out.componentType);
    // The last element needs only its own components, not a whole stride: 10 elements of three
    // floats at stride 16 take 9 * 16 + 12 = 156 bytes. The low byte of type serves as the
    // component count.
    uint64_t needed = out.count ? (uint64_t)(out.count - 1) * out.stride + (out.type & 0xFF) * (uint64_t)(size ? size : 1) : 0;
    // When the data is shorter than its count promises, the copy is cut here and Anim_GetVal reads
    // the missing components as 0.
    if (needed > out.length) needed = out.length;
    ch.values = (unsigned char *)GLTF_Alloc(s, (size_t)needed, 1);
    if (needed) memcpy(ch.values, out.data, (size_t)needed);
    ch.valuelength = (size_t)needed;
    ch.valuestride = out.stride;
    ch.valuetype = out.componentType;
    return true;
}

// The sampler's input and output accessors (glTF 1 names them through the animation's parameters).
void sampleraccessors(gltf_state *s, json_node *sampler, json_node *parameters, gltf_accessor &in, gltf_accessor &out) {
    if (s->ver == 2) {
        GLTF_GetAccessor(s, &in, JSON_FindChild(sampler, "input"));
        GLTF_GetAccessor(s, &out, JSON_FindChild(sampler, "output"));
        return;
    }
    char name[64];
    GLTF_GetAccessor(s, &in, JSON_FindChild(parameters, JSON_GetString(sampler, "input", name, sizeof(name), "")));
    GLTF_GetAccessor(s, &out, JSON_FindChild(parameters, JSON_GetString(sampler, "output", name, sizeof(name), "")));
}

// The four components of a quaternion divided by their length.
void normalise4(float *q) {
    float len = sqrtf(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // A quaternion of length zero is left as it is, which avoids dividing by zero.
    if (len)
        for (int k = 0; k < 4; k++) q[k] /= len;
}

}  // namespace

// Samples n components of channel c at time t into out. A channel without keys leaves out
// untouched, so callers can fill in a default first. Times before the first key or after the last
// hold that key's value. With slerp set and n == 4 the value is treated as a quaternion.
void LerpAnimData(const gltf_channel *c, float *out, int n, float t, bool slerp) {
    if (!c->keys || n <= 0) return;
    int a, b;
    findkeys(c, t, a, b);
    float ta = c->times[a], tb = c->times[b];
    int e = c->elements;
    std::vector<float> scratch;
    // Room for four vectors of up to four components: two values and two tangents. Only longer
    // values, such as many morph weights, need the heap.
    float small[4 * 4];
    float *v = small;
    if (n > 4) {
        scratch.assign((size_t)n * 4, 0.0f);
        v = scratch.data();
    } else {
        memset(small, 0, sizeof(small));
    }
    float *va = v, *vb = v + n, *ta_out = v + 2 * n, *tb_in = v + 3 * n;
    if (c->interpolation == 2) {
        float sv = (t - ta) / (tb - ta);
        // With one key ta equals tb and the division gives NaN or an infinity. NaN becomes 0 and
        // the clamp handles the rest, so either end yields that key's value.
        if (std::isnan(sv)) sv = 0;
        sv = sv < 0 ? 0 : sv > 1 ? 1 : sv;
        float d = tb - ta, s2 = sv * sv, s3 = s2 * sv;
        // Cubic Hermite weights. The tangents are per second, so theirs are scaled by the key
        // interval d. Halfway, at sv = 0.5, they are 0.5, 0.125 * d, 0.5 and -0.125 * d.
        float h00 = 2 * s3 - 3 * s2 + 1, h10 = (s3 - 2 * s2 + sv) * d, h01 = 3 * s2 - 2 * s3, h11 = (s3 - s2) * d;
        // Each key stores e in-tangents, then e values, then e out-tangents. With e = 1, key 2 has
        // them at elements 6, 7 and 8. The curve leaves a by its out-tangent and enters b by its
        // in-tangent.
        Anim_GetVal(c, va, 3 * e * a + e, n);
        Anim_GetVal(c, ta_out, 3 * e * a + 2 * e, n);
        Anim_GetVal(c, vb, 3 * e * b + e, n);
        Anim_GetVal(c, tb_in, 3 * e * b, n);
        for (int k = 0; k < n; k++) out[k] = h00 * va[k] + h10 * ta_out[k] + h01 * vb[k] + h11 * tb_in[k];
        if (slerp && n == 4) normalise4(out);
        return;
    }
    if (ta >= t) {
        Anim_GetVal(c, out, e * a, n);
        return;
    }
    // findkeys returns a key hit exactly as b, not a, so STEP must switch to b once t reaches tb.
    // With keys at 0, 1 and 2 and t = 1, a is 0 and b is 1, and key 1 is shown. The same test
    // holds the last key after the end.
    if (t >= tb || c->interpolation == 1) {
        Anim_GetVal(c, out, e * (t >= tb ? b : a), n);
        return;
    }
    float sv = (t - ta) / (tb - ta);
    if (sv <= 0) {
        Anim_GetVal(c, out, e * a, n);
        return;
    }
    if (sv >= 1) {
        Anim_GetVal(c, out, e * b, n);
        return;
    }
    Anim_GetVal(c, va, e * a, n);
    Anim_GetVal(c, vb, e * b, n);
    if (!slerp || n != 4) {
        for (int k = 0; k < n; k++) out[k] = (1 - sv) * va[k] + sv * vb[k];
        return;
    }
    float *p = va, *q = vb;
    float diff = 0, sum = 0;
    for (int k = 0; k < 4; k++) {
        diff += (p[k] - q[k]) * (p[k] - q[k]);
        sum += (p[k] + q[k]) * (p[k] + q[k]);
    }
    // q and -q are the same rotation. When the two lie closer with q negated, the sign is flipped
    // so the blend takes the shorter arc; only the scratch copy changes.
    if (diff > sum)
        for (int k = 0; k < 4; k++) q[k] = -q[k];
    float k = p[0] * q[0] + p[1] * q[1] + p[2] * q[2] + p[3] * q[3];
    float wa, wb;
    if (k + 1 > 1e-8f) {
        // Spherical weights divide by sin(w), which nears zero for almost equal rotations, so
        // those fall back to linear weights. For rotations 90 degrees apart k is 0.7071 and w
        // 0.7854, and at sv = 0.5 both weights are 0.3827 / 0.7071 = 0.541.
        if (1 - k > 1e-8f) {
            float w = acosf(k), sw = sinf(w);
            wa = sinf((1 - sv) * w) / sw;
            wb = sinf(sv * w) / sw;
        } else {
            wa = 1 - sv;
            wb = sv;
        }
    } else {
        float r[4] = {-p[1], p[0], -p[3], p[2]};
        memcpy(q, r, sizeof(r));
        wa = sinf((1 - sv) * HALFPI);
        wb = sinf(sv * HALFPI);
    }
    for (int j = 0; j < 4; j++) out[j] = wa * p[j] + wb * q[j];
}

// Turns each animation into one record and files every usable channel under its bone and slot. It
// reads numbones and bonemap, so the skeleton has to be set up before this call.
void GLTF_LoadAnimations(gltf_state *s, animation_s **outanims, int *outcount) {
    *outanims = nullptr;
    *outcount = 0;
    json_node *anims = JSON_FindChild(s->root, "animations");
    unsigned int count = JSON_GetCount(anims);
    if (!count) return;
    unsigned int numbones = s->numbones;
    // For each bone, the index of the animation that drives it, or -1. The flag owners drops to
    // false for good once two animations claim the same bone, and that rules out the merge at the
    // end.
    std::vector<int> owner;
    bool owners = mod_gltf_fixbuggyanims->ival != 0;
    if (owners) owner.assign(numbones, -1);
    animation_s *recs = (animation_s *)GLTF_Alloc(s, count, sizeof(animation_s));
    // The channel array runs past the end of the struct: four slots per bone and one to spare.
    // Slots no target fills are later tested for keys == 0, so the block must start out zeroed.
    size_t datasize = offsetof(gltf_animdata, channels) + ((size_t)numbones * 4 + 1) * sizeof(gltf_channel);
    json_node *nodes = JSON_FindChild(s->root, "nodes");
    for (unsigned int a = 0; a < count; a++) {
        json_node *anim = JSON_GetIndexed(anims, a);
        json_node *samplers = JSON_FindChild(anim, "samplers");
        json_node *parameters = s->ver == 1 ? JSON_FindChild(anim, "parameters") : nullptr;
        gltf_animdata *data = (gltf_animdata *)GLTF_Alloc(s, 1, datasize);
        animation_s &rec = recs[a];
        if (!JSON_GetString(anim, "name", rec.name, sizeof(rec.name), nullptr)) {
            if (s->ver == 2) JSON_GetPath(anim, rec.name, 1, sizeof(rec.name));
            else
                Q_snprintfz(rec.name, sizeof(rec.name), "%s", anim->name);
        }
        rec.loop = mod_gltf_loop->ival ? 1 : 0;
        float duration = 0;
        int keys = 0;
        json_node *channels = JSON_FindChild(anim, "channels");
        for (unsigned int i = 0; json_node *c = JSON_GetIndexed(channels, i); i++) {
            json_node *target = JSON_FindChild(c, "target"), *sampler = JSON_FindChild(c, "sampler"),
                      *path = JSON_FindChild(target, "path");
            int node;
            if (s->ver == 2) {
                node = JSON_GetInteger(target, "node", -2);
                // A target without a node is passed over silently; other indices out of range get
                // a warning.
                if (node == -2) continue;
            } else {
                GLTF_FindJSONIDParent(1, nodes, JSON_FindChild(target, "id"), &node);
            }
            if (node < 0 || (unsigned int)node >= numbones) {
                GLTF_Warn(s, "%s: invalid node index %i\n", s->mod->name, node);
                continue;
            }
            // Channels name nodes, but owner and the channel table are indexed by bone.
            int bone = s->bonemap[node];
            if (owners) {
                // The claim is made before the sampler is checked, so even a channel that turns
                // out unusable counts as driving its bone.
                if (owner[(size_t)bone] >= 0 && owner[(size_t)bone] != (int)a) owners = false;
                else
                    owner[(size_t)bone] = (int)a;
            }
            json_node *samp = GLTF_FindJSONIDParent(s->ver, samplers, sampler, nullptr);
            char ibuf[32];
            const char *interp = JSON_GetString(samp, "interpolation", ibuf, sizeof(ibuf), "LINEAR");
            // LerpAnimData relies on these codes: 0 linear, 1 step, 2 cubic. An unknown name is
            // reported and sampled as linear.
            int interpolation = 0, perkey = 1;
            if (!strcmp(interp, "STEP")) interpolation = 1;
            else if (!strcmp(interp, "CUBICSPLINE")) {
                interpolation = 2;
                perkey = 3;
            } else if (strcmp(interp, "LINEAR")) {
                printf("Unknown interpolation type %s\n", interp);
            }
            gltf_accessor in, out;
            sampleraccessors(s, samp, parameters, in, out);
            gltf_channel ch;
            bool valid = buildchannel(s, ch, in, out, perkey, interpolation);
            // The end is the input accessor's stated maximum, or the last key's time when that
            // maximum is 0. An unusable channel adds no length.
            float end = valid ? (in.max[0] != 0 ? (float)in.max[0] : ch.times[ch.keys - 1]) : 0;
            if (end > duration) duration = end;
            if (ch.keys > keys) keys = ch.keys;
            char pbuf[64] = "";
            JSON_GetString(path, nullptr, pbuf, sizeof(pbuf), "");
            int slot = -1;
            // The slot numbers are fixed by the readers: GLTF_AnimateBones takes 0, 1 and 2 as
            // rotation, scale and translation, and GLTF_AnimateMorphs takes 3 as weights. A
            // rejected channel has no elements, so it matches none and ends in the warning.
            if (ch.elements == 1 && !strcmp(pbuf, "rotation")) slot = 0;
            else if (ch.elements == 1 && !strcmp(pbuf, "scale"))
                slot = 1;
            else if (ch.elements == 1 && !strcmp(pbuf, "translation"))
                slot = 2;
            else if (ch.elements >= 1 && !strcmp(pbuf, "weights"))
                slot = 3;
            if (slot < 0) GLTF_Warn(s, "%s: unknown animation data - %s\n", s->mod->name, pbuf);
            else
                data->channels[(size_t)bone * 4 + (size_t)slot] = ch;
        }
        // Both the rate below and the wrapping of looped time divide by the duration, so it must
        // not be 0.
        if (duration == 0) duration = 1 / 30.0f;
        data->duration = duration;
        rec.numposes = keys;
        // Poses per second, spaced so that the first and last fall on the two ends: 31 keys over 2
        // seconds give 30 / 2 = 15.
        rec.rate = keys < 2 ? 60 : (keys - 1) / duration;
        rec.skeltype = 0;
        rec.GetBoneData = GLTF_AnimateBones;
        rec.data = data;
        rec.hostword[0] = -1;
        rec.hostword[1] = 0;
    }
    // Animations that each drive their own bones, alike in rate and length: one animation of them
    // all. A single animation keeps its name.
    if (owners && count > 1) {
        bool alike = true;
        for (unsigned int a = 1; a < count; a++)
            if (recs[a].rate != recs[0].rate || recs[a].numposes != recs[0].numposes) alike = false;
        if (alike) {
            copystring(recs[0].name, "allbones", sizeof(recs[0].name));
            gltf_animdata *first = (gltf_animdata *)recs[0].data;
            for (unsigned int b = 0; b < numbones; b++) {
                int o = owner[b];
                // Bones of animation 0 are already in place and those with -1 are driven by none,
                // so only owners above 0 need copying.
                if (o <= 0) continue;
                const gltf_animdata *from = (const gltf_animdata *)recs[o].data;
                // Only the channel structs are copied; their key and value arrays are then shared
                // with the source animation.
                memcpy(&first->channels[(size_t)b * 4], &from->channels[(size_t)b * 4], 4 * sizeof(gltf_channel));
            }
            count = 1;
        }
    }
    *outanims = recs;
    *outcount = (int)count;
}

void GLTF_TestLoops(const surface_s *surf, animation_s *anims, int count) {
    size_t n = (size_t)surf->numbones * 12;
    std::vector<float> first(n ? n : 1), last(n ? n : 1);
    for (int a = 0; a < count; a++) {
        animation_s &anim = anims[a];
        const gltf_animdata *data = (const gltf_animdata *)anim.data;
        // The poses at time 0 and at the full duration are compared exactly, 12 floats per bone.
        // This works even if loop is already set, because GLTF_AnimateBones wraps only times
        // beyond the duration.
        anim.GetBoneData(surf, &anim, 0, first.data(), 0, surf->numbones);
        anim.GetBoneData(surf, &anim, data->duration, last.data(), 0, surf->numbones);
        bool same = true;
        for (size_t i = 0; i < n && same; i++) same = first[i] == last[i];
        if (!same) continue;
        // A single pose stays: dropping it would leave the animation empty.
        if (anim.numposes > 1) anim.numposes--;
        anim.loop = 1;
    }
}

// Writes 12 floats for each bone up to the smaller of numbones and count, and leaves anything
// after that in out alone.
float *GLTF_AnimateBones(const surface_s *surf, const animation_s *anim, float time, float *out, int firstbone,
                         int count) {
    (void)firstbone;
    int n = surf->numbones < count ? surf->numbones : count;
    const gltf_animdata *data = (const gltf_animdata *)anim->data;
    const gltf_bonerest *rest = (const gltf_bonerest *)surf->rest;
    // A looping animation wraps past its end; at its end it shows its last pose, which a
    // converter sampling pose by pose would otherwise lose to the first.
    if (anim->loop && time > data->duration) time -= floorf(time / data->duration) * data->duration;
    double root[16];
    GLTF_RootMatrix(root);
    float root3x4[12];
    for (int k = 0; k < 12; k++) root3x4[k] = (float)root[k];
    for (int b = 0; b < n; b++) {
        const gltf_channel *ch = &data->channels[(size_t)b * 4];
        const gltf_bonerest &r = rest[b];
        float *m = out + (size_t)b * 12;
        // One animated part is enough to rebuild the matrix. The parts start from the rest pose,
        // so a bone with only rotation keys keeps its rest scale and translation. Morph weights in
        // slot 3 don't count here.
        if (ch[0].keys || ch[1].keys || ch[2].keys) {
            float rot[4], scale[3], trans[3];
            for (int k = 0; k < 4; k++) rot[k] = (float)r.rot[k];
            for (int k = 0; k < 3; k++) {
                scale[k] = (float)r.scale[k];
                trans[k] = (float)r.trans[k];
            }
            if (ch[0].keys) LerpAnimData(&ch[0], rot, 4, time, true);
            if (ch[1].keys) LerpAnimData(&ch[1], scale, 3, time, false);
            if (ch[2].keys) LerpAnimData(&ch[2], trans, 3, time, false);
            modfuncs->MatrixFromPosQuatScale(trans, rot, scale, m);
        } else {
            for (int k = 0; k < 12; k++) m[k] = (float)r.local[k];
        }
        // Only bones without a parent take the root matrix; the others get it through their
        // parents, and applying it to them too would repeat it. Here m is both operand and result.
        if (surf->bones[b].parent < 0) modfuncs->ConcatMatrices(root3x4, m, m);
    }
    return out;
}

// Adds up to four weighted animations into one weight per morph target. The blend weights aren't
// normalised, and if all four are 0 every output is 0 rather than the surface's own morphweights.
float *GLTF_AnimateMorphs(const surface_s *surf, const morphstate_s *state, float *out) {
    int morphs = surf->nummorphs;
    for (int t = 0; t < morphs; t++) out[t] = 0;
    std::vector<float> sampled((size_t)(morphs > 0 ? morphs : 1));
    for (int i = 0; i < 4; i++) {
        float w = state->weight[i];
        if (w == 0) continue;
        int n = 0;
        int a = state->anim[i];
        if (a >= 0 && a < surf->numanims && surf->ownbone >= 0 && surf->ownbone < surf->numbones) {
            const animation_s &anim = surf->anims[a];
            const gltf_animdata *data = (const gltf_animdata *)anim.data;
            const gltf_channel *ch = &data->channels[(size_t)surf->ownbone * 4 + 3];
            if (ch->keys) {
                n = ch->elements < morphs ? ch->elements : morphs;
                float time = state->time[i];
                // Unlike the bone sampler, this also wraps a time equal to the duration, so a
                // looping animation shows its start there.
                if (anim.loop && time >= data->duration) time -= floorf(time / data->duration) * data->duration;
                LerpAnimData(ch, sampled.data(), n, time, false);
                for (int t = 0; t < n; t++) out[t] += sampled[(size_t)t] * w;
            }
        }
        // Targets the animation doesn't cover use the surface's own weights. With 4 morphs and a
        // channel of 2 elements, targets 2 and 3 come from here; without a usable channel n is 0
        // and all of them do.
        for (int t = n; t < morphs; t++) out[t] += surf->morphweights[t] * w;
    }
    return out;
}
