// The MD5 importers: version 10 ".md5mesh" files (a joint hierarchy in
// absolute bind poses and mesh blocks of weighted vertices) and ".md5anim"
// files (a hierarchy, a base frame and frames of animated components), read
// into the import arrays.
#include "converter.h"

#include <climits>
#include <cmath>
#include <initializer_list>
#include <memory>

// A vertex of a mesh block: texture coordinates and its run of weights.
struct md5vert {
    double u, v;
    uint start, count;
};

// A weight: joint, bias and position in the joint's space.
struct md5weight {
    int joint;
    double bias;
    Vec3 pos;
};

// The vertices and weights of the mesh file being read.
vector<md5vert> vertinfo;
vector<md5weight> weightinfo;

namespace {

bool isspacech(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// True when the line's first character after white space is a closing brace.
bool closesblock(const char *c) {
    while (isspacech(*c)) c++;
    return *c == '}';
}

// The open file and what it may declare.
struct md5file {
    stream *f;
    long long size;
    vector<char> line;

    char *next() { return f->readline(line) ? line.buf : nullptr; }
};

// True when every number is finite: "nan", "inf" and overflowing numbers are broken input.
bool allfinite(std::initializer_list<double> values) {
    for (double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

// Records that entry i of a block of count entries was given; the number of distinct entries given.
struct givenset {
    vector<uchar> seen;
    int count = 0;

    void reset(int n) {
        seen.setsize(0);
        padto(seen, n, (uchar)0);
        count = 0;
    }
    void mark(int i) {
        if (i < 0 || i >= seen.length || seen[i]) return;
        seen[i] = 1;
        count++;
    }
    bool complete() const { return count == seen.length; }
};

// A joint that names itself as its parent is taken as a root, before the base pose is made
// relative to the parents.
void selfparentstoroots() {
    for (int i = 0; i < ejoints.length; i++)
        if (ejoints[i].parent == i) {
            conoutf("warning: bone %s is its own parent, taken as a root", ejoints[i].name ? ejoints[i].name : "");
            ejoints[i].parent = -1;
        }
}

// Reads a declared count into n (negative counts as 0); false when the file could not hold it.
bool readcount(const char *c, const char *format, int &n, long long filesize) {
    if (sscanf(c, format, &n) != 1) return true;
    if (n < 0) n = 0;
    return countfits(n, filesize);
}

// The current mesh block's counts and where its entries start.
struct meshblock {
    int vertbase, weightbase, tribase;
    int numverts = 0, numtris = 0, numweights = 0;
    int trisgiven = 0;
};

// Grows a list by count default entries.
template <class T>
void grow(vector<T> &list, int count) {
    list.growbuf(list.length + count);
    for (int i = 0; i < count; i++) list.add(T());
}

// One "mesh {" block; false when a count is beyond what the file holds, an entry names a vertex,
// weight or joint outside the block, fewer entries are given than declared, a number is not
// finite, or the file ends inside the block.
bool parsemd5mesh(stream *f, char * /*buf*/, int /*size*/) {
    md5file in = {f, f->size()};
    meshblock b;
    b.vertbase = vertinfo.length;
    b.weightbase = weightinfo.length;
    b.tribase = etriangles.length;
    const char *name = nullptr, *material = getnamekey("");
    givenset verts, tris, weights;
    bool closed = false;
    for (char *c; (c = in.next());) {
        if (closesblock(c)) {
            closed = true;
            break;
        }
        int n, i;
        if (const char *tag = strstr(c, "// meshes:")) {
            char text[260];
            const char *start = tag + 10;
            if (*start == ' ') start++;
            copystring(text, start, sizeof(text));
            for (size_t len = strlen(text); len > 0 && isspacech(text[len - 1]); len--) text[len - 1] = '\0';
            name = getnamekey(text);
        } else if (strstr(c, "shader")) {
            const char *open = strchr(c, '"');
            const char *close = open ? strchr(open + 1, '"') : nullptr;
            if (close) material = getnamekey(std::string(open + 1, close).c_str());
        } else if (sscanf(c, " numverts %d", &n) == 1) {
            if (!readcount(c, " numverts %d", n, in.size)) return false;
            b.numverts = n;
            grow(vertinfo, n);
            verts.reset(n);
        } else if (sscanf(c, " numtris %d", &n) == 1) {
            if (!readcount(c, " numtris %d", n, in.size)) return false;
            b.numtris = n;
            grow(etriangles, n);
            tris.reset(n);
        } else if (sscanf(c, " numweights %d", &n) == 1) {
            if (!readcount(c, " numweights %d", n, in.size)) return false;
            b.numweights = n;
            grow(weightinfo, n);
            weights.reset(n);
        } else if (strstr(c, "vert")) {
            md5vert v;
            if (sscanf(c, " vert %d ( %lf %lf ) %u %u", &i, &v.u, &v.v, &v.start, &v.count) != 5) continue;
            if (!allfinite({v.u, v.v})) return false;
            if (i < 0 || i >= b.numverts || b.vertbase + i >= vertinfo.length) continue;
            vertinfo[b.vertbase + i] = v;
            verts.mark(i);
        } else if (strstr(c, "tri")) {
            uint t[3];
            if (sscanf(c, " tri %d %u %u %u", &i, &t[0], &t[1], &t[2]) != 4) continue;
            if (i < 0 || i >= b.numtris || b.tribase + i >= etriangles.length) continue;
            etriangle &tri = etriangles[b.tribase + i];
            for (int k = 0; k < 3; k++) tri.vert[k] = t[k];
            tri.smoothgroup = 0;
            b.trisgiven++;
            tris.mark(i);
        } else if (strstr(c, "weight")) {
            md5weight w;
            double x, y, z;
            if (sscanf(c, " weight %d %d %lf ( %lf %lf %lf ) ", &i, &w.joint, &w.bias, &x, &y, &z) != 6) continue;
            if (!allfinite({w.bias, x, y, z})) return false;
            if (i < 0 || i >= b.numweights || b.weightbase + i >= weightinfo.length) continue;
            w.pos = Vec3(x, y, z);
            weightinfo[b.weightbase + i] = w;
            weights.mark(i);
        }
    }
    // A block cut off, or one that gives fewer entries than it declares, is not the model it was.
    if (!closed || !verts.complete() || !tris.complete() || !weights.complete()) return false;
    // Entries are numbered within their block: a triangle may only name the block's vertices, a
    // vertex only the block's weights, a weight only a joint of the file. Entries declared and not
    // given stay zero: a triangle degenerate on the block's first vertex, a vertex without weights.
    for (int i = b.weightbase; i < weightinfo.length; i++)
        if (weightinfo[i].joint < 0 || weightinfo[i].joint >= ejoints.length) return false;
    for (int i = b.vertbase; i < vertinfo.length; i++) {
        md5vert &v = vertinfo[i];
        if (v.start > (uint)b.numweights || v.count > (uint)b.numweights - v.start) return false;
        v.start += (uint)b.weightbase;
    }
    if (b.numverts == 0) {
        // Triangles without vertices cannot be placed; declared ones that were never given go.
        if (b.trisgiven) return false;
        etriangles.setsize(b.tribase);
    }
    for (int t = b.tribase; t < etriangles.length; t++)
        for (int k = 0; k < 3; k++) {
            uint &v = etriangles[t].vert[k];
            if (v >= (uint)b.numverts) return false;
            v += (uint)b.vertbase;
        }
    if (b.numtris > 0 && b.numverts > 0) {
        emesh &m = emeshes.add();
        m.name = name;
        m.material = material;
        m.firsttri = b.tribase;
    }
    return true;
}

// Turns the weighted vertices into import positions, texture coordinates and blends, with the
// joints' poses still absolute.
void buildmd5verts() {
    for (int i = 0; i < vertinfo.length; i++) {
        const md5vert &v = vertinfo[i];
        Vec3 pos(0, 0, 0);
        blendcombo c;
        for (uint k = v.start; k < v.start + v.count && k < (uint)weightinfo.length; k++) {
            const md5weight &w = weightinfo[(int)k];
            if (w.joint < 0 || w.joint >= ejoints.length || w.joint >= eposes.length) continue;
            const transform &j = eposes[w.joint];
            pos += (j.orient.transform(w.pos) + j.pos) * w.bias;
            c.addweight(w.bias, w.joint);
        }
        c.finalize();
        epositions.add(Vec4(pos, 1));
        etexcoords.add(Vec4(v.u, v.v, 0, 0));
        eblends.add(c);
    }
}

}  // namespace

bool loadmd5mesh(const char *filename, const filespec &spec) {
    std::unique_ptr<stream> f(openfile(filename, "r"));
    if (!f) return false;
    resetimporter(spec);
    vertinfo.setsize(0);
    weightinfo.setsize(0);
    esmoothgroups[0].flags |= 2;
    md5file in = {f.get(), f->size()};
    bool version = false;
    int numjoints = -1, nummeshes = -1, meshesread = 0;
    for (char *c; (c = in.next());) {
        int n;
        if (sscanf(c, " MD5Version %d", &n) == 1) {
            if (n != 10) return false;
            version = true;
        } else if (sscanf(c, " numJoints %d", &n) == 1) {
            if (n < 1 || (!joints.empty() && n != joints.length)) return false;
            numjoints = n;
        } else if (sscanf(c, " numMeshes %d", &n) == 1) {
            if (n < 1) return false;
            nummeshes = n;
        } else if (strstr(c, "joints {")) {
            bool closed = false;
            for (char *j; (j = in.next());) {
                if (closesblock(j)) {
                    closed = true;
                    break;
                }
                char *cur = j;
                const char *name = trimname(cur);
                int parent;
                double p[3], q[3];
                if (sscanf(cur, " %d ( %lf %lf %lf ) ( %lf %lf %lf )", &parent, &p[0], &p[1], &p[2], &q[0], &q[1],
                           &q[2]) != 7)
                    continue;
                if (!allfinite({p[0], p[1], p[2], q[0], q[1], q[2]})) return false;
                ejoint &joint = ejoints.add();
                joint.name = getnamekey(name);
                joint.parent = parent;
                Quat orient(q[0], q[1], q[2], 0);
                orient.restorew();
                eposes.add(transform(Vec3(p[0], p[1], p[2]), orient));
            }
            if (!closed) return false;
        } else if (strstr(c, "mesh {")) {
            if (!parsemd5mesh(f.get(), nullptr, 0)) return false;
            meshesread++;
        }
    }
    // No version line is no MD5 file; fewer joints or meshes than declared, a file cut short.
    if (!version || (numjoints >= 0 && ejoints.length < numjoints) || meshesread < nummeshes) return false;
    selfparentstoroots();
    buildmd5verts();
    makerelativebasepose();
    return true;
}

bool loadmd5anim(const char *filename, const filespec &spec) {
    std::unique_ptr<stream> f(openfile(filename, "r"));
    if (!f) return false;
    resetimporter(spec);
    md5file in = {f.get(), f->size()};
    // Per hierarchy entry: which components its frames animate and where they start.
    struct channel {
        int flags, start;
    };
    vector<channel> channels;
    vector<transform> baseframe;
    vector<double> values;
    int numframes = 0, numjoints = -1;
    double framerate = 0;
    bool version = false;
    givenset framesgiven;
    // Reads the lines of a block up to its closing brace; false when the file ends first.
    auto block = [&in](auto line) {
        for (char *b; (b = in.next());) {
            if (closesblock(b)) return true;
            if (!line(b)) return false;
        }
        return false;
    };
    for (char *c; (c = in.next());) {
        int n;
        if (sscanf(c, " MD5Version %d", &n) == 1) {
            if (n != 10) return false;
            version = true;
        } else if (sscanf(c, " numJoints %d", &n) == 1) {
            if (n < 1) return false;
            numjoints = n;
        } else if (sscanf(c, " numFrames %d", &n) == 1) {
            if (n < 1 || !countfits(n, in.size)) return false;
            numframes = n;
            framesgiven.reset(n);
        } else if (sscanf(c, " frameRate %lf", &framerate) == 1) {
            if (!std::isfinite(framerate)) return false;
        } else if (sscanf(c, " numAnimatedComponents %d", &n) == 1) {
            if (!readcount(c, " numAnimatedComponents %d", n, in.size)) return false;
            values.setsize(0);
            padto(values, n, 0.0);
        } else if (strstr(c, "bounds {")) {
            if (!block([](char *) { return true; })) return false;
        } else if (strstr(c, "hierarchy {")) {
            bool closed = false;
            for (char *h; (h = in.next());) {
                if (closesblock(h)) {
                    closed = true;
                    break;
                }
                char *cur = h;
                const char *name = trimname(cur);
                int parent, flags, start;
                if (sscanf(cur, " %d %d %d", &parent, &flags, &start) != 3) continue;
                ejoint &joint = ejoints.add();
                joint.name = getnamekey(name);
                joint.parent = parent;
                channels.add(channel{flags, start});
            }
            if (!closed || ejoints.empty()) return false;
        } else if (strstr(c, "baseframe {")) {
            baseframe.setsize(0);
            bool finite = true;
            bool closed = block([&](char *b) {
                double p[3], q[3];
                if (sscanf(b, " ( %lf %lf %lf ) ( %lf %lf %lf )", &p[0], &p[1], &p[2], &q[0], &q[1], &q[2]) != 6)
                    return true;
                if (!allfinite({p[0], p[1], p[2], q[0], q[1], q[2]})) return finite = false;
                Quat orient(q[0], q[1], q[2], 0);
                orient.restorew();
                baseframe.add(transform(Vec3(p[0], p[1], p[2]), orient));
                return true;
            });
            if (!closed || !finite || baseframe.length != ejoints.length) return false;
        } else if (sscanf(c, " frame %d", &n) == 1) {
            // The frame's numbers, across lines, into the component buffer.
            int read = 0;
            bool finite = true;
            bool closed = block([&](char *v) {
                for (char *end; read < values.length; read++) {
                    double x = strtod(v, &end);
                    if (end == v) break;
                    if (!std::isfinite(x)) return finite = false;
                    values[read] = x;
                    v = end;
                }
                return true;
            });
            if (!closed || !finite) return false;
            int numjoints = ejoints.length;
            if (n < 0 || n >= numframes || baseframe.length != numjoints) continue;
            // A frame of fewer numbers than each frame animates is cut short.
            if (read < values.length) return false;
            framesgiven.mark(n);
            // The frame's poses sit at numjoints x n; the poses up to them are made as needed.
            long long need = (long long)numjoints * (n + 1);
            if (!posesfit(need, in.size)) return false;
            padto(eposes, (int)need, transform());
            eframes.add(numjoints * n);
            for (int j = 0; j < numjoints; j++) {
                transform t = baseframe[j];
                const channel &ch = channels[j];
                if (ch.start >= 0 && ch.start < values.length) {
                    double *targets[6] = {&t.pos.x, &t.pos.y, &t.pos.z, &t.orient.x, &t.orient.y, &t.orient.z};
                    int at = ch.start;
                    for (int k = 0; k < 6 && at < values.length; k++)
                        if (ch.flags & (1 << k)) *targets[k] = values[at++];
                }
                t.orient.restorew();
                eposes[numjoints * n + j] = t;
            }
        }
    }
    // No version line is no MD5 file; fewer joints or frames than declared, a file cut short.
    if (!version || (numjoints >= 0 && ejoints.length < numjoints) || !framesgiven.complete()) return false;
    selfparentstoroots();
    char name[260];
    copystring(name, filename, sizeof(name));
    if (char *dot = strrchr(name, '.')) *dot = '\0';
    eanim &a = eanims.add();
    a.name = getnamekey(name);
    a.startframe = 0;
    a.endframe = INT_MAX;
    a.fps = framerate;
    a.flags = 0;
    return true;
}
