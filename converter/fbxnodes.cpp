// The FBX objects and their node graph: each object of a document becomes a
// node stored by its id, connection lines link the nodes, and after the
// document two passes over the nodes (process, then finish) fill the import
// arrays: meshes with their vertex attributes, transformed by their model,
// vertex weights from the skin clusters, joints and their parents, and one
// animation per animation stack. The y-up to z-up turn and the shared steps
// come afterwards (loadfbx and the import pipeline).
#include "converter.h"
#include "fbx.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace fbx {

namespace {

// Node type codes.
enum { GEOMETRY, MODEL, MATERIAL, LIMB, CLUSTER, SKIN, CURVE, XFORM, ANIMLAYER, ANIMSTACK };

// FBX time units per second.
const double TIMEUNITS = 4.6186158e10;

// What the passes of one document share.
struct document {
    long long importbytes;   // size of the import's files so far
    int firstframe;          // frames made by the documents before this one
    bool toolarge;           // an animation stack would pose far more joints than the input holds
};

struct node {
    virtual int type() const = 0;
    virtual ~node() {}
    virtual void process(document &) {}
    virtual void finish(document &) {}
};

struct namednode : node {
    char name[260] = "";
};

// An empty blend with every slot cleared, so that blends compare by value.
blendcombo emptyblend() {
    blendcombo c;
    c.finalize();
    return c;
}

struct materialnode : namednode {
    int type() const override { return MATERIAL; }
};

// The transforms of a node: local translation, rotation (degrees), scaling and the pre-rotation.
struct localtransform {
    Vec3 translation = Vec3(0, 0, 0), rotation = Vec3(0, 0, 0), scaling = Vec3(1, 1, 1), prerotation = Vec3(0, 0, 0);
};

struct modelnode : namednode {
    materialnode *material = nullptr;
    Vec3 geomtranslation = Vec3(0, 0, 0);
    localtransform local;
    int type() const override { return MODEL; }
};

struct clusternode;

struct limbnode : namednode {
    limbnode *parent = nullptr;
    int joint = 0;
    localtransform local;
    clusternode *cluster = nullptr;
    int type() const override { return LIMB; }
    void process(document &) override {
        if (parent) ejoints[joint].parent = parent->joint;
    }
    void finish(document &doc) override;
};

struct geomnode : node {
    int mesh = 0;
    int first = 0, end = 0;    // its import vertices
    int numpoints = 0;         // control points
    vector<int> corners;       // control point of each polygon corner
    modelnode *model = nullptr;
    vector<blendcombo> blends; // per control point, once a cluster weights it
    int type() const override { return GEOMETRY; }
    void process(document &) override;
    void finish(document &) override;
};

struct skinnode : node {
    geomnode *geometry = nullptr;
    int type() const override { return SKIN; }
};

struct clusternode : node {
    skinnode *skin = nullptr;
    limbnode *limb = nullptr;
    vector<int> indexes;
    vector<double> weights;
    int type() const override { return CLUSTER; }
    void process(document &) override;
};

struct curvenode : node {
    vector<double> values;
    int constant = -1;   // all values equal: 1 or 0 once known
    int type() const override { return CURVE; }
    bool isconstant() {
        if (constant < 0) {
            constant = 1;
            for (int i = 1; i < values.length; i++)
                if (values[i] != values[0]) {
                    constant = 0;
                    break;
                }
        }
        return constant == 1;
    }
};

struct xformnode : node {
    limbnode *target = nullptr;
    int kind = -1;   // 0 translation, 1 rotation, 2 scaling
    Vec3 defaults = Vec3(0, 0, 0);
    curvenode *curves[3] = {nullptr, nullptr, nullptr};
    int folded = -1;   // values of the last constant curve folded into a default
    int type() const override { return XFORM; }
    // A curve for channel c; a constant one only sets the channel's default.
    void setcurve(int c, curvenode *curve) {
        if (!curve->isconstant()) curves[c] = curve;
        else if (!curve->values.empty()) {
            defaults[c] = curve->values[0];
            folded = curve->values.length;
        }
    }
};

struct animlayernode : namednode {
    vector<xformnode *> members;
    // Worked out once, however many stacks share the layer: the frame count (-1 when the
    // members disagree) and, for each target limb and channel kind, the last member setting it.
    bool known = false;
    int frames = 0;
    vector<xformnode *> effective;
    int type() const override { return ANIMLAYER; }
    void work();
};

struct animstacknode : namednode {
    vector<animlayernode *> layers;
    double duration = 0;   // seconds
    int type() const override { return ANIMSTACK; }
    void process(document &doc) override;
};

// The nodes of the document by id. The passes visit the ids in the order of a table of 1024
// buckets (the id's hash masked) and, within a bucket, the one stored first last.
struct nodetable {
    hashtable<double, int> index;   // id -> slot
    vector<double> ids;              // per slot, in the order first stored
    vector<node *> slots;            // the node stored last under the slot's id
    vector<node *> made;             // every node of the document, replaced ones too

    nodetable() : index(1024) {}
    void store(double id, node *n) {
        made.add(n);
        if (int *slot = index.access(id)) {
            slots[*slot] = n;
            return;
        }
        index[id] = ids.length;
        ids.add(id);
        slots.add(n);
    }
    node *find(double id) {
        int *slot = index.access(id);
        return slot ? slots[*slot] : nullptr;
    }
    std::vector<node *> order() const {
        std::vector<int> at((size_t)slots.length);
        for (int i = 0; i < slots.length; i++) at[(size_t)i] = i;
        std::stable_sort(at.begin(), at.end(), [this](int a, int b) {
            uint ba = hthash(ids[a]) & 1023, bb = hthash(ids[b]) & 1023;
            return ba != bb ? ba < bb : a > b;
        });
        std::vector<node *> out;
        for (int i : at) out.push_back(slots[i]);
        return out;
    }
    void clear() {
        for (int i = 0; i < made.length; i++) delete made[i];
        made.setsize(0);
        ids.setsize(0);
        slots.setsize(0);
        index.clear();
    }
};

nodetable nodes;

// ---------------------------------------------------------------------------
// Reading helpers
// ---------------------------------------------------------------------------

// The object's id; otherwise the object is skipped.
bool readid(double &id) {
    token t;
    if (!p.parse(t)) return false;
    if (t.kind == T_NUMBER) {
        id = t.f;
        return true;
    }
    p.skipfrom(t);
    return false;
}

// A string token; otherwise the rest of the object is skipped.
bool readstring(char (&out)[64]) {
    token t;
    if (!p.parse(t)) return false;
    if (t.kind == T_STRING) {
        memcpy(out, t.s, sizeof(out));
        return true;
    }
    p.skipfrom(t);
    return false;
}

// The text after a leading prefix ("Model::" and the like).
const char *afterprefix(const char *s, const char *prefix) {
    size_t n = strlen(prefix);
    return strncmp(s, prefix, n) ? s : s + n;
}

void setname(namednode &n, const char *text) { copystring(n.name, text, sizeof(n.name)); }

// The values of an array property: a count, then its brace block; anything else skips it.
template <class T>
void readvalues(vector<T> &v) {
    token t;
    if (!p.parse(t)) return;
    if (t.kind == T_COUNT) p.readarray(t.i, v);
    else
        p.skipfrom(t);
}

// One "P" line of a Properties70 block: its name, then (after type, label and flags) its numbers.
struct property {
    char name[64] = "";
    double v[3] = {0, 0, 0};
    int count = 0;
};

bool readproperty(property &prop) {
    token t;
    if (!p.parse(t)) return false;
    if (t.kind != T_STRING) {
        p.skipfrom(t);
        return false;
    }
    memcpy(prop.name, t.s, sizeof(prop.name));
    for (int k = 0; k < 3; k++) {
        if (!p.parse(t)) return false;
        if (t.kind == T_NEWLINE || t.kind == T_END || t.kind == T_BEGIN) {
            p.skipfrom(t);
            return false;
        }
    }
    while (p.parse(t)) {
        if (t.kind != T_NUMBER) {
            p.skipfrom(t);
            break;
        }
        if (prop.count < 3) prop.v[prop.count++] = t.f;
    }
    return true;
}

// Sets the components of v that the property gives.
void takevalues(const property &prop, Vec3 &v) {
    for (int k = 0; k < prop.count; k++) v[k] = prop.v[k];
}

// A Properties70 block (the tokenizer after its name), each property handed to use.
template <class F>
void readproperties(F use) {
    if (!p.findbegin()) return;
    p.readchildren([&use](const char *name) {
        if (strcmp(name, "P")) return false;
        property prop;
        if (readproperty(prop)) use(prop);
        return true;
    });
}

// The children of an object's block up to its closing brace: Properties70 to use, the rest skipped.
template <class F>
void readblockproperties(F use) {
    p.readchildren([&use](const char *name) {
        if (strcmp(name, "Properties70")) return false;
        readproperties(use);
        return true;
    });
}

// ---------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------

// The arrays of one geometry object.
struct geometrydata {
    vector<double> vertices, normals, uv, colors;
    vector<int> polygons, uvindex, colorindex;
};

// An array of a layer element block by its child name.
struct layerarray {
    const char *name;
    vector<double> *values;
    vector<int> *indexes;
};

void readlayer(const layerarray *arrays, int n) {
    if (!p.findbegin()) return;
    p.readchildren([arrays, n](const char *name) {
        for (int i = 0; i < n; i++) {
            if (strcmp(name, arrays[i].name)) continue;
            if (arrays[i].values) readvalues(*arrays[i].values);
            else
                readvalues(*arrays[i].indexes);
            return true;
        }
        return false;
    });
}

// Appends the entries that a geometry gives an attribute to its own vertices: the vertices of
// earlier geometries without the attribute get its neutral value first, and entries beyond the
// geometry's vertices are dropped, so that every entry stays with its vertex.
template <class T, class F>
void addattribute(vector<T> &a, const T &neutral, int count, int first, int end, F entry) {
    if (count <= 0) return;
    padto(a, first, neutral);
    for (int k = 0; k < count && a.length < end; k++) a.add(entry(k));
}

// Builds the import vertices, triangles and mesh of a geometry.
void buildgeometry(double id, geometrydata &g) {
    geomnode *n = new geomnode;
    int numpoints = g.vertices.length / 3;
    const double *vert = g.vertices.buf;
    auto point = [&](int cp) { return cp >= 0 && cp < numpoints ? Vec4(vert[3 * cp], vert[3 * cp + 1], vert[3 * cp + 2], 1) : Vec4(0, 0, 0, 1); };
    int first = epositions.length;
    bool haspolygons = !g.polygons.empty();
    if (haspolygons) {
        n->corners.growbuf(g.polygons.length);
        for (int i = 0; i < g.polygons.length; i++) {
            int cp = g.polygons[i] < 0 ? ~g.polygons[i] : g.polygons[i];
            n->corners.add(cp);
            epositions.add(point(cp));
        }
    } else
        for (int cp = 0; cp < numpoints; cp++) epositions.add(point(cp));
    int end = epositions.length;
    padto(eblends, first, emptyblend());
    padto(eblends, end, emptyblend());

    emesh &m = emeshes.add();
    m.name = getnamekey("");
    m.material = getnamekey("");
    m.firsttri = etriangles.length;
    m.explicitprops = false;
    m.meshprops = meshprop();
    auto triangle = [&](int a, int b, int c) {
        // A corner on a control point the geometry lacks leaves its triangles out.
        if (haspolygons) {
            for (int v : {a, b, c})
                if (n->corners[v - first] >= numpoints) return;
        }
        etriangle &t = etriangles.add();
        t.smoothgroup = -1;
        t.vert[0] = (uint)a;
        t.vert[1] = (uint)b;
        t.vert[2] = (uint)c;
    };
    if (haspolygons) {
        // Each polygon (its last corner stored complemented) is fanned from its first corner.
        for (int start = 0; start < g.polygons.length;) {
            int last = start;
            while (last < g.polygons.length - 1 && g.polygons[last] >= 0) last++;
            for (int k = start + 1; k + 1 <= last; k++) triangle(first + k, first + start, first + k + 1);
            start = last + 1;
        }
    } else
        for (int v = first; v + 2 < end; v += 3) triangle(v + 1, v, v + 2);

    n->mesh = emeshes.length - 1;
    n->first = first;
    n->end = end;
    n->numpoints = numpoints;
    nodes.store(id, n);

    const vector<int> &corners = n->corners;
    auto cornerpoint = [&](int k) { return corners[k] >= 0 && corners[k] < numpoints ? corners[k] : -1; };

    // Texture coordinates, v flipped.
    const double *uv = g.uv.buf;
    int numuv = g.uv.length / 2;
    auto texcoord = [&](int i) { return i >= 0 && i < numuv ? Vec4(uv[2 * i], 1 - uv[2 * i + 1], 0, 0) : neutraltexcoord; };
    if (!g.uvindex.empty())
        addattribute(etexcoords, neutraltexcoord, g.uvindex.length, first, end, [&](int k) { return texcoord(g.uvindex[k]); });
    else if (haspolygons && numuv == numpoints)
        addattribute(etexcoords, neutraltexcoord, corners.length, first, end, [&](int k) { return texcoord(cornerpoint(k)); });
    else
        addattribute(etexcoords, neutraltexcoord, numuv, first, end, texcoord);

    // Normals: one per control point, or one per vertex in order.
    const double *nv = g.normals.buf;
    int numnormals = g.normals.length / 3;
    auto normal = [&](int i) { return i >= 0 && i < numnormals ? Vec3(nv[3 * i], nv[3 * i + 1], nv[3 * i + 2]) : missingnormal; };
    if (haspolygons && g.normals.length == g.vertices.length)
        addattribute(enormals, missingnormal, corners.length, first, end, [&](int k) { return normal(cornerpoint(k)); });
    else
        addattribute(enormals, missingnormal, numnormals, first, end, normal);

    // Colours.
    const double *cv = g.colors.buf;
    int numcolors = g.colors.length / 4;
    auto color = [&](int i) {
        return i >= 0 && i < numcolors ? Vec4(cv[4 * i], cv[4 * i + 1], cv[4 * i + 2], cv[4 * i + 3]) : neutralcolor;
    };
    if (!g.colorindex.empty())
        addattribute(ecolors, neutralcolor, g.colorindex.length, first, end, [&](int k) { return color(g.colorindex[k]); });
    else if (haspolygons && numcolors == numpoints)
        addattribute(ecolors, neutralcolor, corners.length, first, end, [&](int k) { return color(cornerpoint(k)); });
    else
        addattribute(ecolors, neutralcolor, numcolors, first, end, color);
}

// Rotates the vertices (and the normals they have) by the rotation of Euler angles in degrees.
void rotatevertices(int first, int end, const Vec3 &degrees) {
    Quat q = Quat::fromdegrees(degrees);
    for (int v = first; v < end; v++) {
        epositions[v] = Vec4(q.transform(Vec3(epositions[v])), epositions[v].w);
        if (v < enormals.length) enormals[v] = q.transform(enormals[v]);
    }
}

void geomnode::process(document &) {
    if (!model) return;
    emeshes[mesh].name = getnamekey(model->name);
    if (model->material) emeshes[mesh].material = getnamekey(model->material->name);
    const Vec3 zero(0, 0, 0);
    if (model->geomtranslation != zero)
        for (int v = first; v < end; v++) epositions[v] += Vec4(model->geomtranslation, 0);
    const localtransform &l = model->local;
    if (l.scaling != Vec3(1, 1, 1))
        for (int v = first; v < end; v++) {
            epositions[v].x *= l.scaling.x;
            epositions[v].y *= l.scaling.y;
            epositions[v].z *= l.scaling.z;
        }
    if (l.rotation != zero) rotatevertices(first, end, l.rotation);
    if (l.prerotation != zero) rotatevertices(first, end, l.prerotation);
    if (l.translation != zero)
        for (int v = first; v < end; v++) epositions[v] += Vec4(l.translation, 0);
}

void geomnode::finish(document &) {
    if (blends.empty()) return;
    for (int i = 0; i < blends.length; i++) blends[i].finalize();
    padto(eblends, end, emptyblend());
    for (int v = first; v < end; v++) {
        int k = v - first;
        int cp = corners.empty() ? k : corners[k];
        eblends[v] = cp >= 0 && cp < blends.length ? blends[cp] : emptyblend();
    }
}

void clusternode::process(document &) {
    if (!limb || limb->joint > 255 || !skin || !skin->geometry || indexes.length != weights.length) return;
    geomnode *g = skin->geometry;
    if (g->blends.empty()) padto(g->blends, g->numpoints, blendcombo());
    for (int j = 0; j < indexes.length; j++)
        if (indexes[j] >= 0 && indexes[j] < g->blends.length) g->blends[indexes[j]].addweight(weights[j], limb->joint);
}

// ---------------------------------------------------------------------------
// Joints and animation
// ---------------------------------------------------------------------------

transform localpose(const localtransform &l) { return transform(l.translation, Quat::fromdegrees(l.rotation), l.scaling); }

void limbnode::finish(document &doc) {
    if (local.prerotation == Vec3(0, 0, 0)) return;
    Quat q = Quat::fromdegrees(local.prerotation);
    eposes[joint].orient = q * eposes[joint].orient;
    // The frames of this document; those of earlier documents were turned by their own limbs.
    for (int f = doc.firstframe; f < eframes.length; f++) {
        int at = eframes[f] + joint, frameend = f + 1 < eframes.length ? eframes[f + 1] : eposes.length;
        if (at < frameend) eposes[at].orient = q * eposes[at].orient;
    }
}

void animlayernode::work() {
    known = true;
    frames = 0;
    bool counted = false;
    for (int i = 0; i < members.length; i++) {
        int n = -1;
        for (curvenode *c : members[i]->curves) {
            if (!c) continue;
            if (n >= 0 && c->values.length != n) {
                frames = -1;
                return;
            }
            n = c->values.length;
        }
        if (n < 0) continue;
        if (counted && n != frames) {
            frames = -1;
            return;
        }
        frames = n;
        counted = true;
    }
    // A layer whose curves are all constant still lasts as long as they do: its frames hold
    // the still pose (when the constant curves agree in length).
    if (!counted)
        for (int i = 0; i < members.length; i++) {
            int n = members[i]->folded;
            if (n < 0) continue;
            if (counted && n != frames) {
                frames = 0;
                break;
            }
            frames = n;
            counted = true;
        }
    // A later member for the same limb and channel kind replaces the whole channel, so only the
    // last one counts: the work stays within the poses of the frames however many members share a limb.
    std::vector<char> seen((size_t)ejoints.length * 3, 0);
    for (int i = members.length - 1; i >= 0; i--) {
        xformnode *x = members[i];
        if (!x->target || x->kind < 0 || x->target->joint >= ejoints.length) continue;
        char &s = seen[(size_t)x->target->joint * 3 + (size_t)x->kind];
        if (s) continue;
        s = 1;
        effective.add(x);
    }
}

void animstacknode::process(document &doc) {
    if (layers.empty()) return;
    animlayernode *layer = layers[0];
    if (!layer->known) layer->work();
    int n = layer->frames;
    if (n < 0) return;
    int numjoints = ejoints.length;
    // Every frame poses every joint (a frame counts as one pose without joints), as the import
    // pipeline measures it afterwards: far more than the input holds fails the read now.
    long long frames = (long long)eframes.length + n, perframe = numjoints > 0 ? numjoints : 1;
    if (!posesfit(frames * perframe, doc.importbytes) || frames * perframe > 0x3FFFFFFF) {
        doc.toolarge = true;
        return;
    }
    eanim &a = eanims.add();
    a.name = getnamekey(name);
    a.startframe = eframes.length;
    a.endframe = INT_MAX;
    a.fps = duration > 0 ? n / duration : 0;
    a.flags = 0;
    eframes.growbuf((int)frames);
    eposes.growbuf(eposes.length + (int)((long long)n * numjoints));
    for (int i = 0; i < n; i++) {
        eframes.add(eposes.length);
        for (int j = 0; j < numjoints; j++) eposes.add(eposes[j]);
    }
    for (int m = 0; m < layer->effective.length; m++) {
        const xformnode *x = layer->effective[m];
        for (int i = 0; i < n; i++) {
            Vec3 v = x->defaults;
            for (int c = 0; c < 3; c++)
                if (x->curves[c]) v[c] = x->curves[c]->values[i];
            transform &t = eposes[eframes[a.startframe + i] + x->target->joint];
            if (x->kind == 0) t.pos = v;
            else if (x->kind == 1)
                t.orient = Quat::fromdegrees(v);
            else
                t.scale = v;
        }
    }
}

// Numbers the document's limbs so that every parent comes before its children, children keeping
// the file's order otherwise: the skeleton step finds a joint's parent among the joints before
// it. Parents are known from the connections, so this runs before the passes use the numbers.
void parentsfirst() {
    vector<limbnode *> limbs;
    for (int i = 0; i < nodes.made.length; i++)
        if (nodes.made[i]->type() == LIMB) limbs.add((limbnode *)nodes.made[i]);
    int count = limbs.length;
    if (count == 0) return;
    // By joint number (the order they were read), every limb once.
    std::vector<limbnode *> byjoint((size_t)count, nullptr);
    for (int i = 0; i < count; i++)
        if (limbs[i]->joint >= 0 && limbs[i]->joint < count) byjoint[(size_t)limbs[i]->joint] = limbs[i];
    std::vector<int> number((size_t)count, -1);   // new number by old joint number
    std::vector<char> onpath((size_t)count, 0);
    std::vector<limbnode *> path, order;
    for (limbnode *l : byjoint) {
        // The limb and its ancestors not numbered yet, topmost last; a cycle stops the walk.
        path.clear();
        for (limbnode *a = l; a && number[(size_t)a->joint] < 0 && !onpath[(size_t)a->joint]; a = a->parent) {
            onpath[(size_t)a->joint] = 1;
            path.push_back(a);
        }
        for (size_t k = path.size(); k-- > 0;) {
            number[(size_t)path[k]->joint] = (int)order.size();
            order.push_back(path[k]);
        }
    }
    bool same = true;
    for (int i = 0; i < count; i++) same = same && number[(size_t)i] == i;
    if (same) return;
    for (int i = 0; i < count; i++) {
        ejoints[i].name = getnamekey(order[(size_t)i]->name);
        ejoints[i].parent = -1;
    }
    for (limbnode *l : order) l->joint = number[(size_t)l->joint];
}

// Puts the limbs' poses in the base pose, one per joint. A later document of a list numbers
// its joints from 0 again and takes the entries of the joints before it; base pose entries it
// needs beyond those go in ahead of the frames already made.
void placebaseposes() {
    int based = eframes.empty() ? eposes.length : eframes[0];
    int missing = ejoints.length - based;
    if (missing > 0) {
        int oldlength = eposes.length;
        padto(eposes, oldlength + missing, transform());
        for (int i = oldlength - 1; i >= based; i--) eposes[i + missing] = eposes[i];
        for (int i = based; i < based + missing; i++) eposes[i] = transform();
        for (int f = 0; f < eframes.length; f++) eframes[f] += missing;
    }
    for (int i = 0; i < nodes.made.length; i++)
        if (nodes.made[i]->type() == LIMB) {
            limbnode *l = (limbnode *)nodes.made[i];
            eposes[l->joint] = localpose(l->local);
        }
}

}  // namespace

// ---------------------------------------------------------------------------
// Object readers
// ---------------------------------------------------------------------------

void parsegeometry() {
    double id;
    if (!readid(id)) return;
    // The object's kind is its second string: only meshes are read ("Shape" geometries hold
    // the offsets of blend shapes, not vertices).
    token t;
    for (int strings = 0;;) {
        if (!p.parse(t) || t.kind == T_NEWLINE) return;
        if (t.kind == T_BEGIN) break;
        if (t.kind == T_STRING && ++strings == 2 && strcmp(t.s, "Mesh")) {
            p.skipprop();
            return;
        }
    }
    geometrydata g;
    const layerarray normals[] = {{"Normals", &g.normals, nullptr}};
    const layerarray uvs[] = {{"UV", &g.uv, nullptr}, {"UVIndex", nullptr, &g.uvindex}};
    const layerarray colors[] = {{"Colors", &g.colors, nullptr}, {"ColorIndex", nullptr, &g.colorindex}};
    p.readchildren([&](const char *name) {
        if (!strcmp(name, "Vertices")) readvalues(g.vertices);
        else if (!strcmp(name, "PolygonVertexIndex"))
            readvalues(g.polygons);
        else if (!strcmp(name, "LayerElementNormal"))
            readlayer(normals, 1);
        else if (!strcmp(name, "LayerElementUV"))
            readlayer(uvs, 2);
        else if (!strcmp(name, "LayerElementColor"))
            readlayer(colors, 2);
        else
            return false;
        return true;
    });
    buildgeometry(id, g);
}

void parsemodel() {
    double id;
    char name[64], kind[64];
    if (!readid(id) || !readstring(name) || !readstring(kind)) return;
    const char *shown = afterprefix(name, "Model::");
    if (!strcmp(kind, "Mesh")) {
        modelnode *m = new modelnode;
        setname(*m, shown);
        nodes.store(id, m);
        if (!p.findbegin()) return;
        readblockproperties([m](const property &prop) {
            if (!strcmp(prop.name, "PreRotation")) takevalues(prop, m->local.prerotation);
            else if (!strcmp(prop.name, "GeometricTranslation"))
                takevalues(prop, m->geomtranslation);
            else if (!strcmp(prop.name, "Lcl Translation"))
                takevalues(prop, m->local.translation);
            else if (!strcmp(prop.name, "Lcl Rotation"))
                takevalues(prop, m->local.rotation);
            else if (!strcmp(prop.name, "Lcl Scaling"))
                takevalues(prop, m->local.scaling);
        });
    } else if (!strcmp(kind, "LimbNode")) {
        limbnode *l = new limbnode;
        setname(*l, shown);
        l->joint = ejoints.length;
        ejoint &j = ejoints.add();
        j.name = getnamekey(shown);
        j.parent = -1;
        nodes.store(id, l);
        if (!p.findbegin()) return;
        readblockproperties([l](const property &prop) {
            if (!strcmp(prop.name, "PreRotation")) takevalues(prop, l->local.prerotation);
            else if (!strcmp(prop.name, "Lcl Translation"))
                takevalues(prop, l->local.translation);
            else if (!strcmp(prop.name, "Lcl Rotation"))
                takevalues(prop, l->local.rotation);
            else if (!strcmp(prop.name, "Lcl Scaling"))
                takevalues(prop, l->local.scaling);
        });
    } else
        p.skipprop();
}

void parsematerial() {
    double id;
    char name[64];
    if (!readid(id) || !readstring(name)) return;
    materialnode *m = new materialnode;
    setname(*m, afterprefix(name, "Material::"));
    nodes.store(id, m);
    p.skipprop();
}

void parsedeformer() {
    double id;
    char name[64], kind[64];
    if (!readid(id) || !readstring(name) || !readstring(kind)) return;
    if (!strcmp(kind, "Skin")) {
        nodes.store(id, new skinnode);
        p.skipprop();
    } else if (!strcmp(kind, "Cluster")) {
        if (!p.findbegin()) return;
        clusternode *c = new clusternode;
        nodes.store(id, c);
        p.readchildren([c](const char *name) {
            if (!strcmp(name, "Indexes")) readvalues(c->indexes);
            else if (!strcmp(name, "Weights"))
                readvalues(c->weights);
            else
                return false;
            return true;
        });
    } else
        p.skipprop();
}

void parsecurve() {
    double id;
    if (!readid(id) || !p.findbegin()) return;
    curvenode *c = new curvenode;
    nodes.store(id, c);
    p.readchildren([c](const char *name) {
        if (strcmp(name, "KeyValueFloat")) return false;
        readvalues(c->values);
        return true;
    });
}

void parsexform() {
    double id;
    if (!readid(id) || !p.findbegin()) return;
    xformnode *x = new xformnode;
    nodes.store(id, x);
    readblockproperties([x](const property &prop) {
        static const char *const channels[3] = {"d|X", "d|Y", "d|Z"};
        for (int c = 0; c < 3; c++)
            if (!strcmp(prop.name, channels[c]) && prop.count > 0) x->defaults[c] = prop.v[0];
    });
}

void parseanimlayer() {
    double id;
    char name[64];
    if (!readid(id) || !readstring(name)) return;
    animlayernode *l = new animlayernode;
    setname(*l, afterprefix(name, "AnimLayer::"));
    nodes.store(id, l);
    p.skipprop();
}

void parseanimstack() {
    double id;
    char name[64];
    if (!readid(id) || !readstring(name) || !p.findbegin()) return;
    animstacknode *s = new animstacknode;
    setname(*s, afterprefix(name, "AnimStack::"));
    nodes.store(id, s);
    readblockproperties([s](const property &prop) {
        if (!strcmp(prop.name, "LocalStop") && prop.count > 0) s->duration = prop.v[0] / TIMEUNITS;
    });
}

void parseconnection() {
    char kind[64];
    double child, parent;
    if (!readstring(kind) || !readid(child) || !readid(parent)) return;
    node *c = nodes.find(child), *pa = nodes.find(parent);
    if (!c || !pa) {
        p.skipprop();
        return;
    }
    int ct = c->type(), pt = pa->type();
    if (!strcmp(kind, "OO")) {
        if (ct == GEOMETRY && pt == MODEL) ((geomnode *)c)->model = (modelnode *)pa;
        else if (ct == MATERIAL && pt == MODEL)
            ((modelnode *)pa)->material = (materialnode *)c;
        else if (ct == LIMB && pt == LIMB)
            ((limbnode *)c)->parent = (limbnode *)pa;
        else if (ct == CLUSTER && pt == SKIN)
            ((clusternode *)c)->skin = (skinnode *)pa;
        else if (ct == SKIN && pt == GEOMETRY)
            ((skinnode *)c)->geometry = (geomnode *)pa;
        else if (ct == LIMB && pt == CLUSTER) {
            ((clusternode *)pa)->limb = (limbnode *)c;
            ((limbnode *)c)->cluster = (clusternode *)pa;
        } else if (ct == ANIMLAYER && pt == ANIMSTACK)
            ((animstacknode *)pa)->layers.add((animlayernode *)c);
        else if (ct == XFORM && pt == ANIMLAYER)
            ((animlayernode *)pa)->members.add((xformnode *)c);
    } else if (!strcmp(kind, "OP")) {
        char prop[64];
        if (!readstring(prop)) return;
        if (ct == CURVE && pt == XFORM) {
            static const char *const channels[3] = {"d|X", "d|Y", "d|Z"};
            for (int k = 0; k < 3; k++)
                if (!strcmp(prop, channels[k])) ((xformnode *)pa)->setcurve(k, (curvenode *)c);
        } else if (ct == XFORM && pt == LIMB) {
            xformnode *x = (xformnode *)c;
            x->target = (limbnode *)pa;
            static const char *const kinds[3] = {"Lcl Translation", "Lcl Rotation", "Lcl Scaling"};
            for (int k = 0; k < 3; k++)
                if (!strcmp(prop, kinds[k])) x->kind = k;
        }
    }
    p.skipprop();
}

bool runpasses(long long importbytes) {
    document doc = {importbytes, eframes.length, false};
    parentsfirst();
    placebaseposes();
    std::vector<node *> order = nodes.order();
    for (node *n : order) n->process(doc);
    for (node *n : order) n->finish(doc);
    clearnodes();
    return !doc.toolarge;
}

void clearnodes() { nodes.clear(); }

}  // namespace fbx
