// Mesh building: mesh properties and overrides, merging of import meshes that
// render alike, vertex sharing, vertex-cache ordering, skin files, triangle
// adjacency, the input's transforms and its output vertex arrays.
#include "converter.h"
#include "meshcache.h"

#include <cmath>

namespace {

// Entries of the simulated vertex cache.
const int CACHESIZE = 32;
// Positions a vertex can hold in the cache list: the cache and the three vertices of the
// triangle just emitted before the list is cut back.
const int CACHEPOSITIONS = CACHESIZE + 3;
// The cache search and the rescoring of a vertex leaving the cache read at most this many of a
// vertex's remaining triangles, so that a vertex shared by very many triangles keeps the
// ordering near linear; below it every triangle is read.
const int SCANLIMIT = 64;
// Triangle counts whose score term is kept in a table.
const int SCORETABLE = 1024;

// Bits of a double for hashing, with both zeros alike.
uint64_t hashbits(double d) {
    if (d == 0) d = 0;
    uint64_t bits;
    memcpy(&bits, &d, sizeof(bits));
    return bits;
}

// A 64-bit finaliser that lets every input bit reach every output bit.
uint64_t mix64(uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ULL;
    h ^= h >> 33;
    return h;
}

// Smallest power of two at least n, between lo and hi.
int tablesize(long long n, int lo, int hi) {
    int size = lo;
    while (size < n && size < hi) size <<= 1;
    return size;
}

// Attributes of import vertices; entries missing from a short array read as zero.
const Vec4 &attrib(const vector<Vec4> &a, int i) {
    static const Vec4 zero;
    return a.inrange(i) ? a[i] : zero;
}
const Vec3 &normalof(int weld) {
    static const Vec3 zero;
    return enormals.inrange(weld) ? enormals[weld] : zero;
}
const blendcombo &blendof(int i) {
    static const blendcombo none = [] {
        blendcombo c;
        c.numweights = 0;
        for (int k = 0; k < 4; k++) {
            c.weights[k] = 0;
            c.bones[k] = 0;
        }
        return c;
    }();
    return eblends.inrange(i) ? eblends[i] : none;
}

// The import position behind an output vertex of the current input.
const Vec4 &outputposition(int v) { return attrib(epositions, vmap.inrange(v) ? vmap[v].index : -1); }

// The sharing key of a corner: an import vertex with its normal index.
struct sharekey {
    sharedvert v;
};

// Hash over the attributes every match must have equal: position, texture coordinate and normal.
uint hthash(const sharekey &k) {
    uint64_t h = hashposition(attrib(epositions, k.v.index));
    if (!etexcoords.empty()) h = mix64(h ^ hashposition(attrib(etexcoords, k.v.index)));
    if (!enormals.empty()) {
        const Vec3 &n = normalof(k.v.weld);
        h = mix64(h ^ hashposition(Vec4(n, 0)));
    }
    return (uint)h;
}

// Two corners are one output vertex when every attribute the input has is equal (tangents aside).
bool htcmp(const sharekey &x, const sharekey &y) {
    int a = x.v.index, b = y.v.index;
    if (a == b && x.v.weld == y.v.weld) return true;
    if (attrib(epositions, a) != attrib(epositions, b)) return false;
    if (!etexcoords.empty() && attrib(etexcoords, a) != attrib(etexcoords, b)) return false;
    if (!enormals.empty() && normalof(x.v.weld) != normalof(y.v.weld)) return false;
    if (!eblends.empty() && blendof(a) != blendof(b)) return false;
    if (!ecolors.empty() && attrib(ecolors, a) != attrib(ecolors, b)) return false;
    for (int i = 0; i < 10; i++)
        if (!ecustom[i].empty() && attrib(ecustom[i], a) != attrib(ecustom[i], b)) return false;
    return true;
}

// What decides whether two import meshes become one output mesh.
struct groupkey {
    const char *name;       // never null
    const char *material;   // never null
    meshprop props;
};
uint hthash(const groupkey &k) {
    uint64_t h = mix64(::hthash(k.name)) ^ ::hthash(k.material);
    uint32_t words[7];
    memcpy(words, &k.props, sizeof(words));
    for (int i = 0; i < 7; i++) h = mix64(h ^ words[i]);
    return (uint)h;
}
bool htcmp(const groupkey &x, const groupkey &y) {
    return !strcmp(x.name, y.name) && !strcmp(x.material, y.material) && !memcmp(&x.props, &y.props, sizeof(meshprop));
}

// Applies the input's default mesh properties and the command-file overrides to the import meshes.
void applymeshprops(const filespec &spec) {
    for (int i = 0; i < emeshes.length; i++) {
        emesh &m = emeshes[i];
        if (!m.explicitprops) m.meshprops = spec.meshprops;
        const char *name = m.name ? m.name : "";
        for (int j = 0; j < meshoverrides.length; j++) {
            if (!meshoverrides[j].name || strcmp(meshoverrides[j].name, name)) continue;
            m.meshprops = meshoverrides[j].props;
            meshoverrides.remove(j);
            break;
        }
    }
}

// Looks for the skin frame files of a mesh: skin s, frame f is the file
// prefix + material + "_ss_ff" + the suffix after "_00_00"; a skin without a
// frame 0 ends the search.
void findskins(mesh &m, const char *material, const filespec &spec) {
    const char *suffix = spec.materialsuffix;
    if (!suffix || strncmp(suffix, "_00_00", 6)) return;
    const char *prefix = spec.materialprefix ? spec.materialprefix : "";
    for (int skin = 0;; skin++) {
        for (int frame = 0;; frame++) {
            // The whole name, however long: a cut one could find another file.
            char numbers[32];
            formatstring(numbers, "_%02d_%02d", skin, frame);
            std::string whole = std::string(prefix) + material + numbers + (suffix + 6);
            const char *name = whole.c_str();
            FILE *f = fopen(name, "r");
            if (!f) {
                if (!frame) return;
                break;
            }
            fclose(f);
            if (!frame) {
                iqmext_zarn_skin_meshskin ms = {(uint)skinframes.length, 0, 0.2f};
                meshskins.add(ms);
                m.numskins++;
            }
            iqmext_zarn_skin_skinframe &sf = skinframes.add();
            sf.material = sharestring(name);
            sf.shadertext = 0;
            meshskins.last().countframes++;
        }
    }
}

// Builds one output mesh from a group of import meshes; a group without triangles gives none.
void buildmesh(const vector<int> &group, const filespec &spec) {
    int numtris = 0;
    for (int g = 0; g < group.length; g++) {
        int i = group[g];
        int first = emeshes[i].firsttri, last = i + 1 < emeshes.length ? emeshes[i + 1].firsttri : etriangles.length;
        if (first < 0) first = 0;
        if (last > etriangles.length) last = etriangles.length;
        if (last > first) numtris += last - first;
    }
    hashtable<sharekey, int> shared(tablesize((long long)numtris * 2, 256, 1 << 22));
    vector<sharedvert> mmap;
    vector<triangleinfo> tinfo;
    for (int g = 0; g < group.length; g++) {
        int i = group[g];
        int first = emeshes[i].firsttri, last = i + 1 < emeshes.length ? emeshes[i + 1].firsttri : etriangles.length;
        if (first < 0) first = 0;
        if (last > etriangles.length) last = etriangles.length;
        for (int t = first; t < last; t++) {
            const etriangle &et = etriangles[t];
            // Corners naming vertices that were never read cannot be placed: the triangle is dropped.
            uint n = (uint)epositions.length;
            if (et.vert[0] >= n || et.vert[1] >= n || et.vert[2] >= n) continue;
            triangleinfo &ti = tinfo.add();
            ti.used = false;
            ti.score = 0;
            for (int k = 0; k < 3; k++) {
                sharekey key = {sharedvert((int)et.vert[k], (int)et.weld[k])};
                int *found = shared.access(key);
                if (found) ti.vert[k] = *found;
                else {
                    ti.vert[k] = mmap.length;
                    shared.insert(key, hthash(key)) = mmap.length;
                    mmap.add(key.v);
                }
            }
        }
    }
    if (tinfo.empty()) return;

    const emesh &em = emeshes[group[0]];
    const char *material = em.material ? em.material : "";
    mesh &m = meshes.add();
    memset(&m, 0, sizeof(m));
    if (spec.materialprefix || spec.materialsuffix) {
        std::string name = std::string(spec.materialprefix ? spec.materialprefix : "") + material +
                           (spec.materialsuffix ? spec.materialsuffix : "");
        m.material = sharestring(name.c_str());
    } else
        m.material = sharestring(material);
    m.name = sharestring(em.name ? em.name : material);
    m.first_triangle = (uint)triangles.length;
    m.first_vertex = (uint)(numfverts + vmap.length);
    int firstvmap = vmap.length;
    maketriangles(tinfo, mmap);
    mesh &built = meshes.last();
    built.num_triangles = (uint)triangles.length - built.first_triangle;
    built.num_vertexes = (uint)(vmap.length - firstvmap);
    findskins(built, material, spec);
    meshes_zarn.add(em.meshprops);
    meshfolders.add(em.folder ? em.folder : getnamekey(""));
    printlastmesh();
}

// Appends one adjacency record to neighbors for every output triangle from firsttri on.
void makeneighbors(int firsttri);

// Rotates every direction of the current input (positions, normals, tangents, bitangents).
void rotateinput(const Quat &q) {
    for (int i = 0; i < epositions.length; i++) {
        Vec4 &p = epositions[i];
        p = Vec4(q.transform(Vec3(p)), p.w);
    }
    for (int i = 0; i < enormals.length; i++) enormals[i] = q.transform(enormals[i]);
    for (int i = 0; i < etangents.length; i++) {
        Vec4 &t = etangents[i];
        t = Vec4(q.transform(Vec3(t)), t.w);
    }
    for (int i = 0; i < ebitangents.length; i++) ebitangents[i] = q.transform(ebitangents[i]);
}

// Appends the current input's attributes to the output vertex arrays.
void setupvertexarrays(int first, int firsttri) {
    if (!epositions.empty()) setupvertexarray(epositions, IQM_POSITION, IQM_FLOAT, 3, first);
    if (!etexcoords.empty()) setupvertexarray(etexcoords, IQM_TEXCOORD, IQM_FLOAT, 2, first);
    if (!enormals.empty()) setupvertexarray(enormals, IQM_NORMAL, IQM_FLOAT, 3, first);
    if (!etangents.empty()) {
        if (!ebitangents.empty() && !enormals.empty()) {
            int n = enormals.length < ebitangents.length ? enormals.length : ebitangents.length;
            if (n > etangents.length) n = etangents.length;
            for (int k = 0; k < n; k++) {
                Vec4 &t = etangents[k];
                t.w = enormals[k].cross(Vec3(t)).dot(ebitangents[k]) < 0 ? -1 : 1;
            }
        }
        setupvertexarray(etangents, IQM_TANGENT, IQM_FLOAT, 4, first);
    } else if (!enormals.empty() && !etexcoords.empty()) {
        calctangents(firsttri, true);
        setupvertexarray(etangents, IQM_TANGENT, IQM_FLOAT, 4, first, true);
    }
    if (!eblends.empty() && !stripbones) {
        int fmt = ejoints.length < 256 ? IQM_UBYTE : ejoints.length < 65536 ? IQM_USHORT : IQM_UINT;
        setupvertexarray(eblends, IQM_BLENDINDEXES, fmt, 4, first);
        setupvertexarray(eblends, IQM_BLENDWEIGHTS, IQM_UBYTE, 4, first);
    }
    if (!ecolors.empty()) setupvertexarray(ecolors, IQM_COLOR, IQM_UBYTE, 4, first);
    for (int i = 0; i < 10; i++)
        if (!ecustom[i].empty()) setupvertexarray(ecustom[i], IQM_CUSTOM + i, IQM_FLOAT, 4, first);
}

}  // namespace

// A hash of the four components; -0 and +0 hash alike because they compare equal.
uint hashposition(const Vec4 &pos) {
    uint64_t h = mix64(hashbits(pos.x) + 0x9E3779B97F4A7C15ULL);
    h = mix64(h ^ hashbits(pos.y));
    h = mix64(h ^ hashbits(pos.z));
    h = mix64(h ^ hashbits(pos.w));
    return (uint)(h ^ (h >> 32));
}

// Builds the output meshes, adjacency and vertex arrays of the current input.
void makemeshes(const filespec &spec) {
    if (spec.nomesh) return;
    int first = numfverts, firsttri = triangles.length;

    if (!noext) applymeshprops(spec);
    if (spec.ignoresurfname) {
        const char *empty = getnamekey("");
        for (int i = 0; i < emeshes.length; i++) emeshes[i].name = empty;
    }

    // Import meshes that render alike form one output mesh, in order of their first member.
    hashtable<groupkey, int> groupof(tablesize(emeshes.length, 256, 1 << 20));
    vector<vector<int>> groups;
    for (int i = 0; i < emeshes.length; i++) {
        emesh &m = emeshes[i];
        groupkey key = {m.name ? m.name : "", m.material ? m.material : "", m.meshprops};
        int *found = groupof.access(key);
        int g;
        if (found) g = *found;
        else {
            g = groups.length;
            groupof.insert(key, hthash(key)) = g;
            groups.add();
        }
        groups[g].add(i);
        m.used = true;
    }
    for (int g = 0; g < groups.length; g++) buildmesh(groups[g], spec);

    numfverts += vmap.length;
    if (triangles.length > firsttri) makeneighbors(firsttri);

    if (escale != 1)
        for (int i = 0; i < epositions.length; i++) epositions[i] *= escale;
    if (erotate != Quat(0, 0, 0, 1)) rotateinput(erotate);
    if (emeshtrans != Vec3(0, 0, 0))
        for (int i = 0; i < epositions.length; i++) epositions[i] += emeshtrans;

    setupvertexarrays(first, firsttri);

    for (int i = 0; i < epositions.length; i++) mpositions.add(epositions[i]);
    for (int i = 0; i < eblends.length; i++) mblends.add(eblends[i]);

    for (int i = firsttri; i < triangles.length; i++)
        for (int k = 0; k < 3; k++) triangles[i].vert[k] += (uint)first;
}

namespace {

// The two terms of a vertex score, computed once with the same single-precision powers: by
// remaining triangle count (below SCORETABLE) and by cache position (3 to 34; 33 and 34 give NaN).
struct scoreterms {
    float valence[SCORETABLE];
    float position[CACHEPOSITIONS];
    scoreterms() {
        valence[0] = 0;
        for (int n = 1; n < SCORETABLE; n++) valence[n] = 2 * powf((float)n, -0.5f);
        for (int p = 0; p < CACHEPOSITIONS; p++)
            position[p] = p < 3 ? 0.75f : powf(1 - (float)(p - 3) / (CACHESIZE - 3), 1.5f);
    }
};
const scoreterms terms;

}  // namespace

// The score of a vertex: fewer remaining triangles and a recent place in the cache score higher.
void vertexcache::calcscore() {
    if (numtris <= 0) {
        score = -1;
        return;
    }
    score = numtris < SCORETABLE ? terms.valence[numtris] : 2 * powf((float)numtris, -0.5f);
    if (cachepos >= 0 && cachepos < CACHEPOSITIONS) score += terms.position[cachepos];
    else if (cachepos >= 3)
        score += powf(1 - (float)(cachepos - 3) / (CACHESIZE - 3), 1.5f);
}

namespace {

// The remaining triangles by stored score, for the search when the cache offers none:
// a tree over the triangle numbers whose nodes hold the first triangle of highest score below them.
struct scoretree {
    int leaves;
    vector<int> node;       // 2 * leaves entries; leaf i at leaves + i; -1 for none
    vector<float> key;      // per triangle: stored score, or -infinity once used
    vector<uchar> dirty;    // per triangle: key out of date in the tree
    vector<int> pending;    // triangles whose key is out of date

    // The better of two subtrees' winners; on equal keys the lower number (the left one) wins.
    int better(int a, int b) const {
        if (a < 0) return b;
        if (b < 0) return a;
        return key[b] > key[a] ? b : a;
    }

    void build(const vector<triangleinfo> &tris) {
        leaves = 1;
        while (leaves < tris.length) leaves <<= 1;
        for (int i = 0; i < tris.length; i++) {
            key.add(tris[i].used ? -INFINITY : tris[i].score);
            dirty.add(0);
        }
        for (int i = 0; i < 2 * leaves; i++) node.add(-1);
        for (int i = 0; i < tris.length; i++) node[leaves + i] = i;
        for (int i = leaves - 1; i >= 1; i--) node[i] = better(node[2 * i], node[2 * i + 1]);
    }

    // Notes that a triangle's stored score or used flag changed.
    void touch(int t) {
        if (dirty[t]) return;
        dirty[t] = 1;
        pending.add(t);
    }

    // The first remaining triangle with the highest stored score above -1e16, or -1.
    int best(const vector<triangleinfo> &tris) {
        for (int p = 0; p < pending.length; p++) {
            int t = pending[p];
            dirty[t] = 0;
            float k = tris[t].used || std::isnan(tris[t].score) ? -INFINITY : tris[t].score;
            if (k == key[t] && !std::isnan(k)) continue;
            key[t] = k;
            for (int i = (leaves + t) >> 1; i >= 1; i >>= 1) node[i] = better(node[2 * i], node[2 * i + 1]);
        }
        pending.setsize(0);
        int b = node.length > 1 ? node[1] : -1;
        return b >= 0 && key[b] > -1e16f ? b : -1;
    }
};

// Cache-list operations over the vertices of one mesh.
struct cachelist {
    vector<vertexcache> &verts;
    int head = -1, tail = -1, count = 0;

    explicit cachelist(vector<vertexcache> &verts) : verts(verts) {}

    void unlink(int v) {
        vertexcache &c = verts[v];
        if (c.prev >= 0) verts[c.prev].next = c.next;
        else head = c.next;
        if (c.next >= 0) verts[c.next].prev = c.prev;
        else tail = c.prev;
        c.prev = c.next = -1;
        c.cachepos = -1;
        count--;
    }

    void pushfront(int v) {
        vertexcache &c = verts[v];
        c.prev = -1;
        c.next = head;
        if (head >= 0) verts[head].prev = v;
        else tail = v;
        head = v;
        c.cachepos = 0;
        count++;
    }
};

// The stored score of a triangle, recomputed from its vertices' scores.
float rescore(triangleinfo &t, const vector<vertexcache> &verts) {
    t.score = verts[t.vert[0]].score + verts[t.vert[1]].score + verts[t.vert[2]].score;
    return t.score;
}

}  // namespace

// Emits the triangles of one mesh in vertex-cache order, numbering vertices by first use.
void maketriangles(vector<triangleinfo> &tris, const vector<sharedvert> &mmap) {
    int numverts = mmap.length;
    vector<vertexcache> verts;
    verts.growbuf(numverts > 0 ? numverts : 1);
    for (int i = 0; i < numverts; i++) {
        vertexcache &c = verts.add();
        c.prev = c.next = -1;
        c.index = -1;
        c.cachepos = -1;
        c.score = -1;
        c.numtris = 0;
        c.tris = nullptr;
    }

    // Each vertex's triangles, in triangle order, in one shared block.
    for (int i = 0; i < tris.length; i++) {
        triangleinfo &t = tris[i];
        bool inrange = true;
        for (int k = 0; k < 3; k++) inrange = inrange && t.vert[k] >= 0 && t.vert[k] < numverts;
        if (!inrange || t.vert[0] == t.vert[1] || t.vert[1] == t.vert[2] || t.vert[0] == t.vert[2]) {
            t.used = true;
            continue;
        }
        t.used = false;
        for (int k = 0; k < 3; k++) verts[t.vert[k]].numtris++;
    }
    vector<int> triblock;
    long long total = 0;
    for (int i = 0; i < numverts; i++) total += verts[i].numtris;
    if (total > 0x7FFFFFFF) fatal("out of memory");
    int *block = triblock.reserve((int)total > 0 ? (int)total : 1);
    triblock.length = (int)total;
    for (int i = 0, at = 0; i < numverts; i++) {
        verts[i].tris = block + at;
        at += verts[i].numtris;
        verts[i].numtris = 0;
    }
    // Where each triangle stands in the list of the vertex at each of its corners, so that
    // emitting it takes it out of the lists without searching them.
    vector<int> slots;
    slots.growbuf(3 * tris.length > 0 ? 3 * tris.length : 1);
    slots.length = 3 * tris.length;
    for (int i = 0; i < tris.length; i++) {
        if (tris[i].used) continue;
        for (int k = 0; k < 3; k++) {
            vertexcache &c = verts[tris[i].vert[k]];
            slots[3 * i + k] = c.numtris;
            c.tris[c.numtris++] = i;
        }
    }

    for (int i = 0; i < numverts; i++) verts[i].calcscore();
    for (int i = 0; i < tris.length; i++)
        if (!tris[i].used) rescore(tris[i], verts);
    scoretree tree;
    tree.build(tris);
    int best = tree.best(tris);

    cachelist cache(verts);
    while (best >= 0) {
        triangleinfo &t = tris[best];
        t.used = true;
        tree.touch(best);
        triangle &out = triangles.add();
        for (int k = 0; k < 3; k++) {
            int v = t.vert[k];
            vertexcache &c = verts[v];
            if (c.index < 0) {
                c.index = vmap.length;
                vmap.add(mmap[v]);
            }
            out.vert[k] = (uint)c.index;
            // The last entry of the list takes the emitted triangle's place.
            int at = slots[3 * best + k], moved = c.tris[--c.numtris];
            c.tris[at] = moved;
            for (int l = 0; l < 3; l++)
                if (tris[moved].vert[l] == v) slots[3 * moved + l] = at;
            if (c.cachepos >= 0) cache.unlink(v);
            if (c.numtris > 0) cache.pushfront(v);
        }

        int pos = 0;
        for (int v = cache.head; v >= 0; v = verts[v].next) {
            verts[v].cachepos = pos++;
            verts[v].calcscore();
        }

        best = -1;
        float bestscore = -1e16f;
        for (int v = cache.head; v >= 0; v = verts[v].next) {
            const vertexcache &c = verts[v];
            int scan = c.numtris < SCANLIMIT ? c.numtris : SCANLIMIT;
            for (int j = 0; j < scan; j++) {
                int ti = c.tris[j];
                tree.touch(ti);
                float score = rescore(tris[ti], verts);
                if (score > bestscore) {
                    best = ti;
                    bestscore = score;
                }
            }
        }

        // A vertex leaving the cache is scored as outside it again, and so are its
        // triangles; the positions past the cache left them without a usable score.
        while (cache.count > CACHESIZE) {
            int v = cache.tail;
            cache.unlink(v);
            vertexcache &c = verts[v];
            c.calcscore();
            int scan = c.numtris < SCANLIMIT ? c.numtris : SCANLIMIT;
            for (int j = 0; j < scan; j++) {
                tree.touch(c.tris[j]);
                rescore(tris[c.tris[j]], verts);
            }
        }

        if (best < 0) best = tree.best(tris);
    }
}

namespace {

// The import blend behind an output vertex of the current input.
const blendcombo &outputblend(int v) { return blendof(vmap.inrange(v) ? vmap[v].index : -1); }

// Three-way comparison of two numbers; unordered (NaN) counts as equal.
int order(double a, double b) { return a < b ? -1 : a > b ? 1 : 0; }

// Orders two output vertices of the current input by position (x, y, z, w), then, when the
// input has blends, by blend (weights, then bones): -1, 0 or 1.
int vertexorder(int i, int j) {
    const Vec4 &pi = outputposition(i), &pj = outputposition(j);
    for (int k = 0; k < 4; k++)
        if (int o = order(pi[k], pj[k])) return o;
    if (eblends.empty()) return 0;
    const blendcombo &bi = outputblend(i), &bj = outputblend(j);
    for (int k = 0; k < 4; k++)
        if (int o = order(bi.weights[k], bj.weights[k])) return o;
    for (int k = 0; k < 4; k++)
        if (bi.bones[k] != bj.bones[k]) return bi.bones[k] < bj.bones[k] ? -1 : 1;
    return 0;
}

// An edge key for adjacency: two output vertices of the current input, ordered by position. Its hash,
// the sum of the two end positions' hashes, is made by makeneighbors from hashes made once per vertex.
struct neighborkey {
    int e0, e1;

    neighborkey() : e0(-1), e1(-1) {}
    // The key of the edge between output vertices i and j.
    neighborkey(int i, int j);
    // Equal end positions (and equal blends when the input has blends).
    bool operator==(const neighborkey &k) const;
};
bool htcmp(const neighborkey &x, const neighborkey &y) { return x == y; }

// The triangles met on one edge: -1 for none; {-1, -1} once a third one is met.
struct neighborval {
    int tris[2];
};

// The key of the edge between two output vertices: the lesser end (by position, then blend) first,
// so the two triangles on an edge build equal keys whichever way they run along it.
neighborkey::neighborkey(int i, int j) {
    if (vertexorder(i, j) <= 0) {
        e0 = i;
        e1 = j;
    } else {
        e0 = j;
        e1 = i;
    }
}

// Equal end positions, and equal blends at both ends when the input has blends.
bool neighborkey::operator==(const neighborkey &k) const {
    if (outputposition(e0) != outputposition(k.e0) || outputposition(e1) != outputposition(k.e1)) return false;
    if (eblends.empty()) return true;
    return outputblend(e0) == outputblend(k.e0) && outputblend(e1) == outputblend(k.e1);
}

// Finds, for each edge of each triangle from firsttri on, the one other triangle on that edge.
void makeneighbors(int firsttri) {
    if (firsttri < 0) firsttri = 0;
    int n = triangles.length - firsttri;
    if (n <= 0) return;
    typedef hashtable<neighborkey, neighborval> edgetable;
    edgetable edges(tablesize((long long)n * 2, 1024, 1 << 22));
    // Each output vertex's position hash, made once; a key's hash is the sum of its two ends'.
    vector<uint> vhash;
    vhash.growbuf(vmap.length > 0 ? vmap.length : 1);
    for (int v = 0; v < vmap.length; v++) vhash.add(hashposition(outputposition(v)));
    auto hashof = [&](int v) { return vhash.inrange(v) ? vhash[v] : hashposition(outputposition(v)); };
    // The table entry of edge k (corner k to corner k + 1) of each triangle, kept for the second pass.
    vector<edgetable::chain *> edgeof;
    edgeof.growbuf(3 * n);
    edgeof.length = 3 * n;
    static const int ends[3][2] = {{2, 0}, {0, 1}, {1, 2}};
    static const int entry[3] = {2, 0, 1};
    for (int i = firsttri; i < triangles.length; i++) {
        const triangle &t = triangles[i];
        for (int k = 0; k < 3; k++) {
            neighborkey key((int)t.vert[ends[k][0]], (int)t.vert[ends[k][1]]);
            uint h = hashof(key.e0) + hashof(key.e1);
            edgetable::chain *c = edges.lookup(key, h);
            if (!c) {
                c = edges.insertchain(key, h);
                c->data.tris[0] = i;
                c->data.tris[1] = -1;
            } else if (c->data.tris[1] >= 0)
                c->data.tris[0] = c->data.tris[1] = -1;
            else if (c->data.tris[0] >= 0)
                c->data.tris[1] = i;
            edgeof[3 * (i - firsttri) + entry[k]] = c;
        }
    }
    for (int i = firsttri; i < triangles.length; i++) {
        triangle &adj = neighbors.add();
        for (int k = 0; k < 3; k++) {
            const neighborval &val = edgeof[3 * (i - firsttri) + k]->data;
            int other = val.tris[0] == i ? val.tris[1] : val.tris[0];
            adj.vert[k] = (uint)other;
        }
    }
}

}  // namespace
