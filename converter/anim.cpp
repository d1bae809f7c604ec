// Skeleton and animation: parent-relative base poses, merging each input's
// joints into the output joints, turning its animations into output
// animations and frames, and, once after the last input, joint ordering,
// pose channels, quantisation, the vertex data layout, per-frame bounds and
// the hitbox meshes.
#include "converter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>
#include <strings.h>

namespace {

// A blend as a hash key, for finding the distinct blends of the output vertices.
struct blendkey {
    blendcombo c;
};
uint hthash(const blendkey &k) {
    uint h = (uint)k.c.numweights;
    for (int i = 0; i < 4; i++) h = h * 31 + ::hthash(k.c.weights[i]) + k.c.bones[i];
    return h;
}
bool htcmp(const blendkey &x, const blendkey &y) { return x.c == y.c && x.c.numweights == y.c.numweights; }

// The string-table text at an offset, empty when the offset lies outside the table.
const char *stringat(uint ofs) { return ofs < (uint)stringdata.length ? &stringdata[(int)ofs] : ""; }

// Number of import poses that form the base pose: those before the first frame, or all of them.
int baseposecount() {
    int n = eframes.empty() ? eposes.length : eframes[0];
    return n < 0 ? 0 : n > eposes.length ? eposes.length : n;
}

// The parent of import joint i, or -1 for a root and for a parent number that names no import joint.
int importparent(int i) {
    int p = ejoints[i].parent;
    return p >= 0 && p < ejoints.length ? p : -1;
}

// The name of import joint i ("" for a nameless one).
const char *importname(int i) { return ejoints[i].name ? ejoints[i].name : getnamekey(""); }

// The output name of every import joint: the rename of the first bone override of its name, else
// its own name. The joint, its parent link and its frame poses all go by it, so that a renamed
// bone keeps its children and its animation, in this input and in later ones of the same rig.
vector<const char *> outputnames() {
    vector<const char *> names;
    names.growbuf(ejoints.length > 0 ? ejoints.length : 1);
    for (int i = 0; i < ejoints.length; i++) {
        const char *name = importname(i);
        for (int k = 0; k < boneoverrides.length; k++) {
            boneoverride &bo = boneoverrides[k];
            if (!bo.name || strcmp(bo.name, name)) continue;
            if (bo.props.rename) {
                bo.used = true;
                name = getnamekey(bo.props.rename);
            }
            break;
        }
        names.add(name);
    }
    return names;
}

// A transform's ten channel values in channel order: translation, rotation, scale.
void channels(const transform &t, float (&out)[10]) {
    out[0] = (float)t.pos.x;
    out[1] = (float)t.pos.y;
    out[2] = (float)t.pos.z;
    out[3] = (float)t.orient.x;
    out[4] = (float)t.orient.y;
    out[5] = (float)t.orient.z;
    out[6] = (float)t.orient.w;
    out[7] = (float)t.scale.x;
    out[8] = (float)t.scale.y;
    out[9] = (float)t.scale.z;
}

// Output joint numbers by name (first joint of each name), for merging one input without rescanning the joints.
struct jointnames {
    hashtable<const char *, int> table;

    jointnames() : table(1024) {
        for (int i = 0; i < joints.length; i++) add(stringat(joints[i].name), i);
    }
    // Records a joint under its name unless an earlier joint has it.
    void add(const char *name, int index) {
        const char *key = getnamekey(name);
        if (!table.access(key)) table[key] = index;
    }
    int find(const char *name) { return table.find(name ? name : "", -1); }
};

// Appends the output frame made from import frame f; false (nothing added) when the frame has no poses.
// With jointtrans set, root poses get the input's joint translation, in the import poses too.
// Each pose carries its joint's output name.
bool addframe(int f, bool jointtrans, const vector<const char *> &names) {
    int begin = eframes[f], end = f + 1 < eframes.length ? eframes[f + 1] : eposes.length;
    if (begin < 0) begin = 0;
    if (end > eposes.length) end = eposes.length;
    int count = end - begin;
    if (count <= 0) return false;
    int numjoints = ejoints.length;
    frame &fr = frames.add();
    fr.poses.growbuf(numjoints > 0 ? numjoints : 1);
    int n = std::min(numjoints, count);
    for (int j = 0; j < n; j++) {
        transform &t = eposes[begin + j];
        int parent = importparent(j);
        if (jointtrans && parent < 0) t.pos += ejointtrans;
        frame::framepose fp = {-1, names[j], parent, t};
        fr.poses.add(fp);
    }
    for (int j = count; j < numjoints; j++) {
        int parent = importparent(j);
        transform t;   // identity
        if (jointtrans && parent < 0) t.pos = ejointtrans;
        frame::framepose fp = {-1, names[j], parent, t};
        fr.poses.add(fp);
    }
    return true;
}

// Attaches the input's events that fall in the packed animation just built, with times in seconds.
void addevents(const filespec &spec, int animindex, int outanim, const eanim &a) {
    int start = a.startframe;
    int count = (int)anims[outanim].num_frames;
    for (int i = 0; i < spec.events.length; i++) {
        const event_zarn &ev = spec.events[i];
        double t;
        if (ev.anim == -1) {
            if (!(start <= ev.timestamp && ev.timestamp < (double)start + count)) continue;
            t = (ev.timestamp - start) / a.fps;
        } else if (ev.anim == animindex)
            t = ev.timestamp / a.fps;
        else
            continue;
        event_zarn &out = events_zarn.add(ev);
        out.anim = outanim;
        out.timestamp = (float)t;
    }
}

// Merges the input's joints into the output joints, by their output names, and renumbers the
// input's blends to match.
void mergejoints(const vector<const char *> &outnames) {
    int numjoints = ejoints.length;
    int baseposes = baseposecount();
    jointnames names;
    vector<int> jointmap;
    jointmap.growbuf(numjoints > 0 ? numjoints : 1);
    bool mismatch = false;
    for (int i = 0; i < numjoints; i++) {
        const char *name = importname(i);
        int parent = importparent(i);
        bool root = parent < 0;
        const char *outname = outnames[i];
        int found = names.find(outname);
        if (found >= 0) {
            jointmap.add(found);
            if (forcejoints || mismatch || i >= eposes.length) continue;
            transform t = eposes[i];
            if (root) t.pos += ejointtrans;
            const joint &jt = joints[found];
            float tc[10];
            channels(t, tc);
            const float jc[10] = {jt.translate[0], jt.translate[1], jt.translate[2], jt.rotate[0], jt.rotate[1],
                                  jt.rotate[2],    jt.rotate[3],    jt.scale[0],     jt.scale[1],  jt.scale[2]};
            for (int k = 0; k < 10; k++)
                if (floatcmp(tc[k], jc[k])) {
                    conoutf("warning: rig mismatch (bone %s)", name);
                    mismatch = true;
                    break;
                }
            continue;
        }

        // The parent is looked up before the joint itself is entered, so a joint never becomes its own parent.
        int outparent = root ? -1 : names.find(outnames[parent]);
        int group = -1;
        for (int k = 0; k < boneoverrides.length; k++) {
            boneoverride &bo = boneoverrides[k];
            if (!bo.name || strcmp(bo.name, name)) continue;
            bo.used = true;
            if (bo.props.group >= 0) group = bo.props.group;
            break;
        }
        joint jt = {};
        jt.name = sharestring(outname);
        jt.parent = outparent;
        jt.group = group >= 0 ? group : outparent >= 0 ? joints[outparent].group : 0;
        Matrix3x4 invbase;
        if (i < baseposes) {
            const transform &t = eposes[i];
            Vec3 pos = root ? t.pos + ejointtrans : t.pos;
            invbase.invert(Matrix3x4(t.orient, pos, t.scale));
            for (int k = 0; k < 3; k++) {
                jt.translate[k] = (float)pos[k];
                jt.scale[k] = (float)t.scale[k];
            }
            for (int k = 0; k < 4; k++) jt.rotate[k] = (float)t.orient[k];
        }
        if (outparent >= 0) invbase = invbase * mjoints[outparent];
        joints.add(jt);
        mjoints.add(invbase);
        names.add(outname, joints.length - 1);
        jointmap.add(joints.length - 1);
    }

    for (int i = 0; i < eblends.length; i++) {
        blendcombo &c = eblends[i];
        int used = c.numweights < 0 ? 0 : c.numweights > 4 ? 4 : c.numweights;
        for (int k = 0; k < used; k++) c.bones[k] = (uchar)(c.bones[k] < numjoints ? jointmap[c.bones[k]] : 0);
    }
}

// The distinct blends of the merged output vertices, so that each frame blends every distinct set of
// bone matrices once instead of once per vertex.
struct blendtable {
    vector<blendcombo> combos;
    vector<int> ofvertex;         // entry of combos for each output vertex
};

// Working space of one bounds computation: the posed joint matrices and the blended matrix of each
// distinct blend. Each thread of the bounds step has its own.
struct boundsspace {
    vector<Matrix3x4> mats, blended;
};

// A blend with its unused slots cleared, so that equal blends compare and hash alike.
blendcombo canonicalblend(int v) {
    blendcombo c;
    c.numweights = 0;
    for (int k = 0; k < 4; k++) {
        c.weights[k] = 0;
        c.bones[k] = 0;
    }
    if (v >= mblends.length) return c;
    const blendcombo &b = mblends[v];
    c.numweights = b.numweights < 0 ? 0 : b.numweights > 4 ? 4 : b.numweights;
    for (int k = 0; k < c.numweights; k++) {
        c.weights[k] = b.weights[k];
        c.bones[k] = b.bones[k];
    }
    return c;
}

// Gives every output vertex the entry of its blend in the table of distinct blends.
void buildblendtable(blendtable &table) {
    hashtable<blendkey, int> seen(4096);
    table.ofvertex.growbuf(mpositions.length > 0 ? mpositions.length : 1);
    for (int v = 0; v < mpositions.length; v++) {
        blendkey c = {canonicalblend(v)};
        int *found = seen.access(c);
        if (found) {
            table.ofvertex.add(*found);
            continue;
        }
        // A blend with a NaN weight equals nothing, itself included: it gets an entry of its own.
        table.combos.add(c.c);
        seen[c] = table.combos.length - 1;
        table.ofvertex.add(table.combos.length - 1);
    }
}

// Bounds of one frame: poses every joint, blends each distinct blend's matrix and transforms every vertex.
// Reads the frame and the tables without changing them, so frames can be bounded side by side.
void boundsframe(framebounds &bb, const vector<Matrix3x4> &invbase, const frame &fr, const vector<int> &jointmap,
                 const blendtable &table, boundsspace &space) {
    memset(&bb, 0, sizeof(bb));
    int numjoints = invbase.length;
    vector<Matrix3x4> &mats = space.mats;
    mats.setsize(0);
    mats.growbuf(numjoints > 0 ? numjoints : 1);
    for (int i = 0; i < numjoints; i++) mats.add(Matrix3x4());
    for (int i = 0; i < fr.poses.length; i++) {
        const frame::framepose &fp = fr.poses[i];
        int k = fp.pose;
        if (k < 0 || k >= numjoints) continue;
        Matrix3x4 m(fp.tr.orient, fp.tr.pos, fp.tr.scale);
        int p = fr.poses.inrange(fp.parent) ? fr.poses[fp.parent].pose : -1;
        mats[k] = p >= 0 && p < numjoints ? mats[p] * m : m;
    }
    int n = std::min(fr.poses.length, numjoints);
    for (int i = 0; i < n; i++) mats[i] = mats[i] * invbase[i];

    // A vertex without weights maps to the origin.
    const Matrix3x4 zero(Vec4(0, 0, 0, 0), Vec4(0, 0, 0, 0), Vec4(0, 0, 0, 0));
    vector<Matrix3x4> &blended = space.blended;
    blended.setsize(0);
    blended.growbuf(table.combos.length > 0 ? table.combos.length : 1);
    for (int g = 0; g < table.combos.length; g++) {
        const blendcombo &c = table.combos[g];
        Matrix3x4 m = zero;
        for (int k = 0; k < c.numweights; k++) {
            if (!(c.weights[k] > 0)) continue;
            int b = c.bones[k] < jointmap.length ? jointmap[c.bones[k]] : -1;
            if (b < 0 || b >= numjoints) continue;
            m += mats[b] * (double)(float)c.weights[k];
        }
        blended.add(m);
    }

    double xyradius = 0, radius = 0;
    for (int v = 0; v < mpositions.length; v++) {
        Vec3 p = blended[table.ofvertex[v]].transform(Vec3(mpositions[v]));
        for (int k = 0; k < 3; k++) {
            if (v == 0 || p[k] < bb.bbmin[k]) bb.bbmin[k] = p[k];
            if (v == 0 || p[k] > bb.bbmax[k]) bb.bbmax[k] = p[k];
        }
        double xy = p.x * p.x + p.y * p.y, all = xy + p.z * p.z;
        if (xy > xyradius) xyradius = xy;
        if (all > radius) radius = all;
    }
    bb.xyradius = xyradius > 0 ? sqrt(xyradius) : xyradius;
    bb.radius = radius > 0 ? sqrt(radius) : radius;
}

// Bounds every output frame into bounds. Frames are independent, so they are shared out among
// threads in runs of 16; each frame's bounds come out the same whichever thread makes them.
void boundsallframes(const vector<Matrix3x4> &invbase, const vector<int> &jointmap, const blendtable &table) {
    int numframes = frames.length;
    bounds.setsize(0);
    bounds.growbuf(numframes > 0 ? numframes : 1);
    for (int f = 0; f < numframes; f++) bounds.add();
    const int RUN = 16;
    int workers = (int)std::thread::hardware_concurrency();
    if (workers > 16) workers = 16;
    if (workers > (numframes + RUN - 1) / RUN) workers = (numframes + RUN - 1) / RUN;
    if (workers < 1) workers = 1;
    // Every working space is sized before the threads start, so they allocate nothing.
    vector<boundsspace> spaces;
    for (int w = 0; w < workers; w++) {
        boundsspace &space = spaces.add();
        space.mats.growbuf(invbase.length > 0 ? invbase.length : 1);
        space.blended.growbuf(table.combos.length > 0 ? table.combos.length : 1);
    }
    std::atomic<int> next(0);
    auto work = [&](boundsspace &space) {
        for (int first; (first = next.fetch_add(RUN)) < numframes;)
            for (int f = first; f < first + RUN && f < numframes; f++)
                boundsframe(bounds[f], invbase, frames[f], jointmap, table, space);
    };
    if (workers == 1) {
        work(spaces[0]);
        return;
    }
    std::vector<std::thread> threads;
    threads.reserve((size_t)workers);
    try {
        for (int w = 1; w < workers; w++) threads.emplace_back(work, std::ref(spaces[w]));
    } catch (const std::system_error &) {
        // Fewer threads than asked for: the ones running and this one do all the frames.
    }
    work(spaces[0]);
    for (std::thread &t : threads) t.join();
}

}  // namespace

// The first output joint whose name is exactly the text.
int findjoint(const char *name) {
    for (int i = 0; i < joints.length; i++)
        if (!strcmp(stringat(joints[i].name), name)) return i;
    return -1;
}

// Lower bone group first; within a group the lower joint number.
static bool jsort(int a, int b) {
    if (joints[a].group != joints[b].group) return joints[a].group < joints[b].group;
    return a < b;
}

// Converts the base pose, children before parents, from model space into parent space.
void makerelativebasepose() {
    int n = std::min(ejoints.length, baseposecount());
    for (int i = n - 1; i >= 0; i--) {
        int p = ejoints[i].parent;
        if (p < 0 || p >= n) continue;
        transform &t = eposes[i];
        const transform &pt = eposes[p];
        Quat inv = pt.orient.conjugate();
        t.pos = inv.transform(t.pos - pt.pos);
        t.orient = inv * t.orient;
        t.scale = Vec3(t.scale.x / pt.scale.x, t.scale.y / pt.scale.y, t.scale.z / pt.scale.z);
        if (t.orient.w > 0) t.orient = Quat(-t.orient.x, -t.orient.y, -t.orient.z, -t.orient.w);
    }
}

// Applies the input's scale and rotation to its poses, merges its joints and builds its animations.
void makeanims(const filespec &spec) {
    int numjoints = ejoints.length;
    if (escale != 1)
        for (int i = 0; i < eposes.length; i++) eposes[i].pos *= escale;
    if (erotate != Quat(0, 0, 0, 1))
        for (int i = 0; i < numjoints; i++) {
            if (importparent(i) >= 0) continue;
            for (int k = i; k < eposes.length; k += numjoints) {
                transform &t = eposes[k];
                t.orient = erotate * t.orient;
                t.pos = erotate.transform(t.pos);
            }
        }

    vector<const char *> outnames = outputnames();
    if (forcejoints || !emeshes.empty()) mergejoints(outnames);

    int numframes = eframes.length;
    for (int ai = 0; ai < eanims.length; ai++) {
        const eanim &a = eanims[ai];
        int rangeend = ai + 1 < eanims.length ? eanims[ai + 1].startframe : numframes;
        if (rangeend > numframes) rangeend = numframes;
        int start = a.startframe < 0 ? 0 : a.startframe;
        uint flags = a.flags & ~(1u << 31);
        if (!(a.flags & (1u << 31))) {
            anim &oa = anims.add();
            oa.name = sharestring(a.name);
            oa.first_frame = (uint)frames.length;
            oa.num_frames = 0;
            oa.framerate = (float)a.fps;
            oa.flags = flags;
            int outanim = anims.length - 1;
            for (int f = start; f < rangeend && f <= a.endframe; f++)
                if (addframe(f, true, outnames)) anims[outanim].num_frames++;
            addevents(spec, ai, outanim, a);
            printlastanim();
            continue;
        }
        const char *name = a.name ? a.name : "";
        size_t namelen = strlen(name) + 16;
        char *buf = new char[namelen];
        for (int f = start; f < rangeend && f < a.endframe; f++) {
            snprintf(buf, namelen, "%s_%i", name, f - a.startframe + 1);
            anim &oa = anims.add();
            oa.name = sharestring(buf);
            oa.first_frame = (uint)frames.length;
            oa.num_frames = 0;
            oa.framerate = (float)a.fps;
            oa.flags = flags;
            if (addframe(f, false, outnames)) {
                anims.last().num_frames = 1;
                printlastanim();
            }
        }
        delete[] buf;
    }
}

// Poses every joint for one frame and bounds the blended output positions.
void makebounds(framebounds &bb, const vector<Matrix3x4> &invbase, const frame &fr, const vector<int> &jointmap) {
    blendtable table;
    buildblendtable(table);
    boundsspace space;
    boundsframe(bb, invbase, fr, jointmap, table, space);
}

// Builds one import of box meshes, one per hitbox, weighted fully to the hitbox's bone.
void genhitboxes(vector<hitbox> &hitboxes) {
    if (hitboxes.empty()) return;
    filespec spec;
    resetimporter(spec);
    for (int h = 0; h < hitboxes.length; h++) {
        const hitbox &hb = hitboxes[h];
        int bone = -1;
        for (int i = 0; i < joints.length; i++)
            if (!strcasecmp(stringat(joints[i].name), hb.bone ? hb.bone : "")) {
                bone = i;
                break;
            }
        if (bone < 0) fatal("error: hitbox attached to invalid bone %s", hb.bone ? hb.bone : "");

        char name[32];
        formatstring(name, "hitbox%i", hb.body);
        emesh &m = emeshes.add();
        m.name = getnamekey(name);
        m.material = getnamekey("textures/common/hitmesh");
        m.firsttri = etriangles.length;
        m.explicitprops = true;
        m.meshprops = meshprop();
        m.meshprops.contents = 0x2000000;
        m.meshprops.surfaceflags = 0x80;
        m.meshprops.body = hb.body;

        Matrix3x4 base;
        base.invert(mjoints[bone]);
        int v = epositions.length;
        for (int k = 0; k < 8; k++) {
            Vec3 corner(k & 1 ? hb.mins[0] : hb.maxs[0], k & 2 ? hb.mins[1] : hb.maxs[1],
                        k & 4 ? hb.mins[2] : hb.maxs[2]);
            Vec3 p = base.transform(corner);
            epositions.add(Vec4(p, 0));
            enormals.add(p);
            etexcoords.add(Vec4(0, 0, 0, 0));
            blendcombo c;
            c.addweight(1.0, bone);
            c.finalize();
            eblends.add(c);
        }
        static const int boxtris[12][3] = {{2, 1, 0}, {2, 3, 1}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                           {6, 3, 2}, {6, 7, 3}, {4, 2, 0}, {4, 6, 2}, {1, 3, 5}, {3, 7, 5}};
        for (int t = 0; t < 12; t++) {
            etriangle &tri = etriangles.add();
            tri.smoothgroup = -1;
            for (int k = 0; k < 3; k++) tri.vert[k] = (uint)(v + boxtris[t][k]);
        }
    }
    smoothverts(true);
    makemeshes(spec);
}

// Orders the joints by group, quantises every frame into channels, lays out the vertex data and bounds every frame.
void calcanimdata() {
    int numjoints = joints.length;

    // Joint order: by group, then by creation.
    vector<int> order, oldtonew;
    order.growbuf(numjoints > 0 ? numjoints : 1);
    oldtonew.growbuf(numjoints > 0 ? numjoints : 1);
    for (int i = 0; i < numjoints; i++) {
        order.add(i);
        oldtonew.add(-1);
    }
    std::sort(order.buf, order.buf + numjoints, jsort);
    vector<joint> sorted;
    sorted.growbuf(numjoints > 0 ? numjoints : 1);
    for (int n = 0; n < numjoints; n++) {
        sorted.add(joints[order[n]]);
        oldtonew[order[n]] = n;
    }
    bool invalid = false;
    for (int n = 0; n < numjoints; n++) {
        joint &j = sorted[n];
        if (j.parent < 0) continue;
        j.parent = j.parent < numjoints ? oldtonew[j.parent] : numjoints;
        if (j.parent >= n) invalid = true;
    }
    joints = sorted;
    if (invalid) {
        printbonelist();
        fatal("Bone group reordering resulted in invalid order");
    }

    // One pose per joint, with accumulators for each channel's minimum and maximum.
    poses.setsize(0);
    animdata.setsize(0);
    bounds.setsize(0);
    framesize = 0;
    hashtable<const char *, int> posenames(1024);
    for (int n = 0; n < numjoints; n++) {
        pose &p = poses.add();
        p.name = getnamekey(stringat(joints[n].name));
        p.parent = joints[n].parent;
        p.mask = 0;
        for (int k = 0; k < 10; k++) {
            p.channeloffset[k] = 1e16f;
            p.channelscale[k] = -1e16f;
        }
        if (!posenames.access(p.name)) posenames[p.name] = n;
    }

    // The animation each frame belongs to (the first that holds it), for the warnings.
    vector<int> frameanim;
    frameanim.growbuf(frames.length > 0 ? frames.length : 1);
    for (int f = 0; f < frames.length; f++) frameanim.add(-1);
    for (int a = anims.length - 1; a >= 0; a--) {
        long long first = anims[a].first_frame, last = first + anims[a].num_frames;
        if (last > frames.length) last = frames.length;
        for (long long f = first; f < last; f++) frameanim[(int)f] = a;
    }
    auto animname = [&](int f) { return frameanim[f] >= 0 ? stringat(anims[frameanim[f]].name) : "UNKNOWN"; };

    // Match every frame pose to its pose and widen the pose's channel ranges.
    hashtable<const char *, bool> surplus(1024);
    vector<uchar> touched;
    for (int n = 0; n < poses.length; n++) touched.add(0);
    for (int f = 0; f < frames.length; f++) {
        frame &fr = frames[f];
        for (int i = 0; i < fr.poses.length; i++) {
            frame::framepose &fp = fr.poses[i];
            const char *name = fp.name ? fp.name : "";
            const char *fparent =
                fr.poses.inrange(fp.parent) ? (fr.poses[fp.parent].name ? fr.poses[fp.parent].name : "") : nullptr;
            fp.pose = -1;
            int *found = posenames.access(name);
            if (found) {
                const pose &p = poses[*found];
                if (p.parent >= 0) {
                    if (!fparent) fatal("Error: bone %s has inconsistent parents\n", name);
                    if (strcmp(poses[p.parent].name, fparent))
                        fatal("Error: bone %s has inconsistent parents (%s vs %s)\n", name, poses[p.parent].name,
                              fparent);
                } else if (fparent)
                    fatal("Error: bone %s has inconsistent parents\n", name);
                fp.pose = *found;
            } else if (numjoints > 0) {
                if (!surplus.access(name)) {
                    surplus[getnamekey(name)] = true;
                    if (!fparent) conoutf("warning: ignoring bone %s (root) (surplus in %s)", name, animname(f));
                    else
                        conoutf("warning: ignoring bone %s (parent %s) (surplus in %s)", name, fparent, animname(f));
                }
            } else {
                if (!quiet) {
                    if (!fparent) conoutf("bone %s", name);
                    else
                        conoutf("bone %s (%s)", name, fparent);
                }
                pose &p = poses.add();
                p.name = getnamekey(name);
                p.parent = fparent ? posenames.find(fparent, -1) : -1;
                p.mask = 0;
                for (int k = 0; k < 10; k++) {
                    p.channeloffset[k] = 1e16f;
                    p.channelscale[k] = -1e16f;
                }
                posenames[p.name] = poses.length - 1;
                fp.pose = poses.length - 1;
                touched.add(0);
            }
            if (fp.pose < 0) continue;
            touched[fp.pose] = 1;
            pose &p = poses[fp.pose];
            float c[10];
            channels(fp.tr, c);
            for (int k = 0; k < 10; k++) {
                if (c[k] < p.channeloffset[k]) p.channeloffset[k] = c[k];
                if (c[k] > p.channelscale[k]) p.channelscale[k] = c[k];
            }
        }
    }

    // Channels that vary are stored; the others live in the pose offset. A pose no frame touched
    // takes the identity values, the same default that frames missing the bone are given.
    static const float identity[10] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
    for (int n = 0; n < poses.length; n++) {
        pose &p = poses[n];
        for (int k = 0; k < 10; k++) {
            if (!touched[n]) {
                p.channeloffset[k] = identity[k];
                p.channelscale[k] = 0;
                continue;
            }
            float range = p.channelscale[k] - p.channeloffset[k];
            if (range >= 1e-10f) {
                p.channelscale[k] = range / 65535.0f;
                p.mask |= 1u << k;
                framesize++;
            } else
                p.channelscale[k] = 0;
        }
    }

    // Quantisation, frame after frame.
    long long totalvalues = (long long)frames.length * framesize;
    if (totalvalues > 0x7FFFFFF0LL) fatal("out of memory");
    animdata.growbuf(totalvalues > 0 ? (int)totalvalues + 1 : 1);
    vector<transform> current;
    vector<uchar> missing, reported;
    for (int n = 0; n < poses.length; n++) {
        current.add();
        missing.add(1);
        reported.add(0);
    }
    for (int f = 0; f < frames.length; f++) {
        const frame &fr = frames[f];
        for (int n = 0; n < poses.length; n++) {
            current[n] = transform();
            missing[n] = 1;
        }
        for (int i = 0; i < fr.poses.length; i++) {
            int k = fr.poses[i].pose;
            if (k < 0 || k >= poses.length) continue;
            current[k] = fr.poses[i].tr;
            missing[k] = 0;
        }
        for (int n = 0; n < poses.length; n++) {
            if (missing[n] && !reported[n]) {
                reported[n] = 1;
                conoutf("warning: bone %s defaulted (missing in %s)", poses[n].name, animname(f));
            }
            const pose &p = poses[n];
            if (!p.mask) continue;
            float c[10];
            channels(current[n], c);
            for (int k = 0; k < 10; k++) {
                if (!(p.mask & (1u << k))) continue;
                float q = (c[k] - p.channeloffset[k]) / p.channelscale[k];
                double v = std::trunc(q + 0.5);
                // A defaulted value may lie outside the range of the frames that had the bone.
                ushort stored = std::isnan(v) ? 0 : v <= 0 ? 0 : v >= 65535 ? 65535 : (ushort)v;
                animdata.add(stored);
            }
        }
    }

    // Without any joint, bone weights name nothing a reader could look up: they are left out.
    if (numjoints == 0)
        for (int i = varrays.length - 1; i >= 0; i--)
            if (varrays[i].type == IQM_BLENDINDEXES || varrays[i].type == IQM_BLENDWEIGHTS) varrays.remove(i);

    // Vertex data: every array at a multiple of 8, blend indexes renumbered for the new joint order.
    for (int i = 0; i < varrays.length; i++) {
        vertexarray &va = varrays[i];
        while (vdata.length % 8) vdata.add(0);
        va.offset = (uint)vdata.length;
        long long want = (long long)numfverts * va.bytesize();
        long long have = va.data.length;
        // An array that fewer inputs gave than the others is filled with zeros up to the vertex count.
        long long total = want > have ? want : have;
        if (total > 0x7FFFFFF0LL - vdata.length) fatal("out of memory");
        uchar *dst = vdata.reserve((int)total);
        if (have) memcpy(dst, va.data.buf, (size_t)have);
        if (total > have) memset(dst + have, 0, (size_t)(total - have));
        vdata.length += (int)total;
        if (va.type == IQM_BLENDINDEXES && numjoints > 0) {
            int width = va.format == IQM_BYTE || va.format == IQM_UBYTE     ? 1
                        : va.format == IQM_SHORT || va.format == IQM_USHORT ? 2
                        : va.format == IQM_INT || va.format == IQM_UINT     ? 4
                                                                            : 0;
            for (long long at = 0; width && at + width <= have; at += width) {
                uchar *b = dst + at;
                uint value = 0;
                for (int k = 0; k < width; k++) value |= (uint)b[k] << (8 * k);
                if (value >= (uint)numjoints) continue;
                uint mapped = (uint)oldtonew[(int)value];
                for (int k = 0; k < width; k++) b[k] = (uchar)(mapped >> (8 * k));
            }
        }
        va.data.setsize(0);
    }
    while (vdata.length % 4) vdata.add(0);
    while (stringdata.length % 4) stringdata.add(0);
    while (commentdata.length % 4) commentdata.add(0);
    if (animdata.length % 2) animdata.add(0);

    // Bounds of every frame, with the inverse base matrices in the new joint order.
    if (numjoints > 0) {
        vector<Matrix3x4> invbase;
        invbase.growbuf(numjoints);
        for (int n = 0; n < numjoints; n++) invbase.add(mjoints.inrange(order[n]) ? mjoints[order[n]] : Matrix3x4());
        blendtable table;
        buildblendtable(table);
        boundsallframes(invbase, oldtonew, table);
    }
}
