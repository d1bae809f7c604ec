// Normals and tangents: every triangle corner gets a normal index, either the
// input's own normals or generated ones, welded per position by smoothing
// group, crease angle, texture seams, smoothing indexes and smoothing edges;
// tangents are generated per output vertex for inputs that lack them.
#include "converter.h"

#include <cmath>

namespace {

// Chains shorter than this are welded by testing every pair of corners.
const int SMALLCHAIN = 32;

// One triangle corner in the weld chain of its position.
struct weldinfo {
    int tri, vert;     // triangle number and corner 0-2
    weldinfo *next;    // the corner entered before it at the same position
};

// A position key with exact equality and a well-spread hash.
struct poskey {
    Vec4 pos;
};
uint hthash(const poskey &k) { return hashposition(k.pos); }
bool htcmp(const poskey &x, const poskey &y) { return x.pos == y.pos; }

// The group a triangle names; an index outside the table counts as the default group.
const esmoothgroup &groupof(const etriangle &t) {
    static const esmoothgroup defaultgroup;
    return esmoothgroups.inrange(t.smoothgroup) ? esmoothgroups[t.smoothgroup] : defaultgroup;
}

// The position of an import vertex; a vertex never read is at the origin.
Vec4 positionof(uint v) { return v < (uint)epositions.length ? epositions[(int)v] : Vec4(); }

// The texture coordinate of an import vertex; none gives zero.
Vec4 texcoordof(uint v) { return v < (uint)etexcoords.length ? etexcoords[(int)v] : Vec4(); }

// True when every corner of the triangle names a vertex with a position.
bool validtriangle(const etriangle &t) {
    uint n = (uint)epositions.length;
    return t.vert[0] < n && t.vert[1] < n && t.vert[2] < n;
}

// True when edge k (corner k to corner k + 1) of the triangle is smooth.
bool smoothedge(int tri, int k) { return (esmoothedges[tri] >> k) & 1; }

// True when any component of the vector is NaN, so that every dot product with it is NaN.
bool hasnan(const Vec3 &n) { return std::isnan(n.x) || std::isnan(n.y) || std::isnan(n.z); }

// True when two corners at one position may share a normal.
bool canweld(const vector<Vec3> &norms, const weldinfo &a, const weldinfo &b) {
    const etriangle &ta = etriangles[a.tri], &tb = etriangles[b.tri];
    const esmoothgroup &ga = groupof(ta), &gb = groupof(tb);
    if (ga.key != gb.key) return false;
    float threshold = ga.angle > gb.angle ? ga.angle : gb.angle;
    if (!(norms[a.tri].dot(norms[b.tri]) >= threshold)) return false;
    uint va = ta.vert[a.vert], vb = tb.vert[b.vert];
    if (((ga.flags | gb.flags) & 2) && texcoordof(va) != texcoordof(vb)) return false;
    if (va < (uint)esmoothindexes.length && vb < (uint)esmoothindexes.length &&
        esmoothindexes[(int)va] != esmoothindexes[(int)vb])
        return false;
    if (!esmoothedges.empty()) {
        int e = a.vert, ne = (e + 1) % 3, pe = (e + 2) % 3;
        int f = b.vert, nf = (f + 1) % 3, pf = (f + 2) % 3;
        Vec4 pne = positionof(ta.vert[ne]), ppe = positionof(ta.vert[pe]);
        Vec4 pnf = positionof(tb.vert[nf]), ppf = positionof(tb.vert[pf]);
        if (pne == pnf && (smoothedge(a.tri, e) || smoothedge(b.tri, f))) return true;
        if (pne == ppf && (smoothedge(a.tri, e) || smoothedge(b.tri, pf))) return true;
        if (ppe == pnf && (smoothedge(a.tri, pe) || smoothedge(b.tri, f))) return true;
        if (ppe == ppf && (smoothedge(a.tri, pe) || smoothedge(b.tri, pf))) return true;
        return false;
    }
    return true;
}

// Joins every pair of corners that may weld, testing all pairs.
void weldpairs(const vector<Vec3> &norms, vector<weldinfo *> &corners, unionfind<int> &welds) {
    for (int i = 0; i < corners.length; i++)
        for (int j = i + 1; j < corners.length; j++)
            if (canweld(norms, *corners[i], *corners[j])) welds.unite(i, j);
}

// Bytes that tell two corners apart for every weld test except the smoothing edges.
struct twinkey {
    uchar bytes[8 * 7 + 4 * 3];
};
uint hthash(const twinkey &k) {
    uint h = 2166136261u;
    for (size_t i = 0; i < sizeof(k.bytes); i++) h = (h ^ k.bytes[i]) * 16777619u;
    return h;
}
bool htcmp(const twinkey &x, const twinkey &y) { return !memcmp(x.bytes, y.bytes, sizeof(x.bytes)); }

// The twin key of a corner: smoothing group, unit normal, texture coordinate and smoothing index.
twinkey maketwinkey(const vector<Vec3> &norms, const weldinfo &w) {
    twinkey k;
    memset(&k, 0, sizeof(k));
    const etriangle &t = etriangles[w.tri];
    uint v = t.vert[w.vert];
    int group = esmoothgroups.inrange(t.smoothgroup) ? t.smoothgroup : -1;
    int hasindex = v < (uint)esmoothindexes.length, index = hasindex ? esmoothindexes[(int)v] : 0;
    Vec4 tc = etexcoords.empty() ? Vec4() : texcoordof(v);
    uchar *p = k.bytes;
    memcpy(p, &norms[w.tri].x, 24);
    memcpy(p + 24, &tc.x, 32);
    memcpy(p + 56, &group, 4);
    memcpy(p + 60, &hasindex, 4);
    memcpy(p + 64, &index, 4);
    return k;
}

// Joins the corners of a long chain without smoothing edges. Corners with
// equal twin keys pass the same tests against every other corner, so each
// set of twins is tested once: a set whose members weld with each other, or
// that welds with another set, forms one class with it.
void weldtwins(const vector<Vec3> &norms, vector<weldinfo *> &corners, unionfind<int> &welds) {
    hashtable<twinkey, int> sets(1024);
    vector<int> firstof, setof;
    for (int i = 0; i < corners.length; i++) {
        if (hasnan(norms[corners[i]->tri])) {
            setof.add(-1);   // welds with nothing
            continue;
        }
        twinkey key = maketwinkey(norms, *corners[i]);
        int *found = sets.access(key);
        if (found) setof.add(*found);
        else {
            sets.insert(key, hthash(key)) = firstof.length;
            setof.add(firstof.length);
            firstof.add(i);
        }
    }
    int numsets = firstof.length;
    vector<uchar> joined;
    for (int s = 0; s < numsets; s++) {
        int rep = firstof[s];
        joined.add(canweld(norms, *corners[rep], *corners[rep]) ? 1 : 0);
    }
    // Sets already in one class have both been joined, so testing them again changes nothing.
    int classes = numsets;
    for (int s = 0; s < numsets && classes > 1; s++)
        for (int r = s + 1; r < numsets && classes > 1; r++) {
            int a = firstof[s], b = firstof[r];
            if (welds.compressfind(a) == welds.compressfind(b)) continue;
            if (canweld(norms, *corners[a], *corners[b])) {
                welds.unite(a, b);
                joined[s] = joined[r] = 1;
                classes--;
            }
        }
    for (int i = 0; i < corners.length; i++) {
        int s = setof[i];
        if (s >= 0 && joined[s] && firstof[s] != i) welds.unite(firstof[s], i);
    }
}

// Joins the corners of a long chain with smoothing edges: two corners can only
// weld when they share an edge, so only corners that meet the same other end
// position are tested.
void weldalongedges(const vector<Vec3> &norms, vector<weldinfo *> &corners, unionfind<int> &welds) {
    hashtable<poskey, int> ends(1024);
    vector<int> headof, nextof, cornerof;
    for (int i = 0; i < corners.length; i++) {
        if (hasnan(norms[corners[i]->tri])) continue;
        const etriangle &t = etriangles[corners[i]->tri];
        int e = corners[i]->vert;
        Vec4 n = positionof(t.vert[(e + 1) % 3]), p = positionof(t.vert[(e + 2) % 3]);
        for (int side = 0; side < 2; side++) {
            poskey key = {side ? p : n};
            if (side && p == n) break;
            int *found = ends.access(key);
            int list;
            if (found) list = *found;
            else {
                list = headof.length;
                ends.insert(key, hthash(key)) = list;
                headof.add(-1);
            }
            cornerof.add(i);
            nextof.add(headof[list]);
            headof[list] = cornerof.length - 1;
        }
    }
    for (int l = 0; l < headof.length; l++)
        for (int a = headof[l]; a >= 0; a = nextof[a])
            for (int b = nextof[a]; b >= 0; b = nextof[b])
                if (canweld(norms, *corners[cornerof[a]], *corners[cornerof[b]])) welds.unite(cornerof[a], cornerof[b]);
}

// Welds one position's corners by the smoothing rules and hands out normal indices in chain order,
// counting new ones in numnormals.
void weldvert(const vector<Vec3> &norms, const Vec4 & /*pos*/, weldinfo *chain, int &numnormals,
              unionfind<int> &welds) {
    vector<weldinfo *> corners;
    for (weldinfo *w = chain; w; w = w->next) corners.add(w);
    welds.ufvals.setsize(0);
    for (int i = 0; i < corners.length; i++) welds.add();
    if (corners.length <= SMALLCHAIN) weldpairs(norms, corners, welds);
    else if (esmoothedges.empty()) weldtwins(norms, corners, welds);
    else weldalongedges(norms, corners, welds);
    for (int i = 0; i < corners.length; i++) {
        if (welds.find(i) < 0) welds.set(i, numnormals++);
        etriangles[corners[i]->tri].weld[corners[i]->vert] = (uint)welds.find(i);
    }
}

}  // namespace

// Sets the normal index of every corner: a vertex's own normal when the input gave it one,
// otherwise a generated area- or unit-weighted smooth normal, appended to enormals.
void smoothverts(bool areaweight) {
    if (etriangles.empty()) return;
    // Corners of vertices with a normal of their own use it; the others (vertices the input gave
    // no normal while giving other vertices one) are smoothed below.
    int given = enormals.length;
    bool needsmoothing = given == 0;
    for (int i = 0; i < etriangles.length && given; i++)
        for (int k = 0; k < 3; k++) {
            uint v = etriangles[i].vert[k];
            etriangles[i].weld[k] = v;
            if (v >= (uint)given || hasnan(enormals[(int)v])) needsmoothing = true;
        }
    if (!needsmoothing) return;
    auto hasown = [given](uint v) { return v < (uint)given && !hasnan(enormals[(int)v]); };

    if (etexcoords.empty())
        for (int i = 0; i < esmoothgroups.length; i++) esmoothgroups[i].flags &= ~2;
    if (!esmoothedges.empty())
        while (esmoothedges.length < etriangles.length) esmoothedges.add(7);

    vector<Vec3> tarea, tnorms;
    for (int i = 0; i < etriangles.length; i++) {
        const etriangle &t = etriangles[i];
        Vec3 p0(positionof(t.vert[0])), p1(positionof(t.vert[1])), p2(positionof(t.vert[2]));
        Vec3 area = (p2 - p0).cross(p1 - p0);
        tarea.add(area);
        tnorms.add(area.normalize());
    }

    // Corners by position, each chain listing its corners from the last triangle to the first.
    int numcorners = etriangles.length * 3;
    int buckets = 4096;
    while (buckets < numcorners && buckets < (1 << 22)) buckets <<= 1;
    hashtable<poskey, int> table(buckets);
    vector<weldinfo> infos;
    infos.growbuf(numcorners);
    vector<weldinfo *> chains;
    vector<Vec4> chainpos;
    int numnormals = given;
    for (int i = 0; i < etriangles.length; i++) {
        etriangle &t = etriangles[i];
        if (!validtriangle(t)) {
            // A triangle naming vertices that were never read welds with nothing.
            for (int k = 0; k < 3; k++) t.weld[k] = (uint)numnormals++;
            continue;
        }
        for (int k = 0; k < 3; k++) {
            if (hasown(t.vert[k])) continue;
            poskey key = {epositions[(int)t.vert[k]]};
            int *found = table.access(key);
            int chain;
            if (found) chain = *found;
            else {
                chain = chains.length;
                table.insert(key, hthash(key)) = chain;
                chains.add(nullptr);
                chainpos.add(key.pos);
            }
            weldinfo &w = infos.add();
            w.tri = i;
            w.vert = k;
            w.next = chains[chain];
            chains[chain] = &w;
        }
    }

    unionfind<int> welds;
    for (int c = 0; c < chains.length; c++) weldvert(tnorms, chainpos[c], chains[c], numnormals, welds);

    for (int i = given; i < numnormals; i++) enormals.add(Vec3(0, 0, 0));
    for (int i = 0; i < etriangles.length; i++) {
        const etriangle &t = etriangles[i];
        // A zero-area triangle has no direction; without area weighting it adds nothing.
        Vec3 add = areaweight ? tarea[i] : hasnan(tnorms[i]) ? Vec3(0, 0, 0) : tnorms[i];
        for (int k = 0; k < 3; k++)
            if (t.weld[k] >= (uint)given && t.weld[k] < (uint)enormals.length) enormals[(int)t.weld[k]] += add;
    }
    for (int i = given; i < enormals.length; i++)
        if (enormals[i] != Vec3(0, 0, 0)) enormals[i] = enormals[i].normalize();
}

// A vector scaled to unit length; a zero vector stays zero.
static Vec3 safenormalize(const Vec3 &v) { return v == Vec3(0, 0, 0) ? v : v.normalize(); }

// Accumulates per-triangle texture directions at each output vertex and orthogonalises them against its normal.
void calctangents(int firsttri, bool areaweight) {
    vector<Vec3> tangent, bitangent;
    for (int i = 0; i < vmap.length; i++) {
        tangent.add(Vec3(0, 0, 0));
        bitangent.add(Vec3(0, 0, 0));
    }
    if (firsttri < 0) firsttri = 0;
    for (int i = firsttri; i < triangles.length; i++) {
        const triangle &t = triangles[i];
        if (t.vert[0] >= (uint)vmap.length || t.vert[1] >= (uint)vmap.length || t.vert[2] >= (uint)vmap.length)
            continue;
        uint src[3];
        for (int k = 0; k < 3; k++) src[k] = (uint)vmap[(int)t.vert[k]].index;
        Vec3 p0(positionof(src[0])), p1(positionof(src[1])), p2(positionof(src[2]));
        Vec4 tc0 = texcoordof(src[0]), tc1 = texcoordof(src[1]), tc2 = texcoordof(src[2]);
        Vec3 e1 = p1 - p0, e2 = p2 - p0;
        double du1 = tc1.x - tc0.x, dv1 = tc1.y - tc0.y, du2 = tc2.x - tc0.x, dv2 = tc2.y - tc0.y;
        Vec3 sdir = e2 * dv1 - e1 * dv2, tdir = e2 * du1 - e1 * du2;
        if (e2.cross(e1).dot(tdir.cross(sdir)) < 0) {
            sdir = -sdir;
            tdir = -tdir;
        }
        if (!areaweight) {
            sdir = safenormalize(sdir);
            tdir = safenormalize(tdir);
        }
        for (int k = 0; k < 3; k++) {
            tangent[(int)t.vert[k]] += sdir;
            bitangent[(int)t.vert[k]] += tdir;
        }
    }
    for (int i = 0; i < vmap.length; i++) {
        int w = vmap[i].weld;
        Vec3 n = enormals.inrange(w) ? enormals[w] : Vec3(0, 0, 0);
        const Vec3 &t = tangent[i], &b = bitangent[i];
        double handedness = n.cross(t).dot(b) < 0 ? -1 : 1;
        etangents.add(Vec4(safenormalize(t - n * n.dot(t)), handedness));
    }
}
