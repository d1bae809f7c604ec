// The MD5 importers: version 10 ".md5mesh" files (a joint hierarchy in
// absolute bind poses and mesh blocks of weighted vertices) and ".md5anim"
// files (a hierarchy, a base frame and frames of animated components), read
// into the import arrays.
#include "converter.h"

#include <climits>
#include <cmath>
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

}  // namespace

// One "mesh {" block; false when a count is beyond what the file holds or an entry names a
// vertex, weight or joint outside the block.
bool parsemd5mesh(stream *f, char * /*buf*/, int /*size*/) {
    md5file in = {f, f->size()};
    meshblock b;
    b.vertbase = vertinfo.length;
    b.weightbase = weightinfo.length;
    b.tribase = etriangles.length;
    const char *name = nullptr, *material = getnamekey("");
    for (char *c; (c = in.next()) && !closesblock(c);) {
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
        } else if (sscanf(c, " numtris %d", &n) == 1) {
            if (!readcount(c, " numtris %d", n, in.size)) return false;
            b.numtris = n;
            grow(etriangles, n);
        } else if (sscanf(c, " numweights %d", &n) == 1) {
            if (!readcount(c, " numweights %d", n, in.size)) return false;
            b.numweights = n;
            grow(weightinfo, n);
        } else if (strstr(c, "vert")) {
            md5vert v;
            if (sscanf(c, " vert %d ( %lf %lf ) %u %u", &i, &v.u, &v.v, &v.start, &v.count) != 5) continue;
            if (i < 0 || i >= b.numverts || b.vertbase + i >= vertinfo.length) continue;
            vertinfo[b.vertbase + i] = v;
        } else if (strstr(c, "tri")) {
            uint t[3];
            if (sscanf(c, " tri %d %u %u %u", &i, &t[0], &t[1], &t[2]) != 4) continue;
            if (i < 0 || i >= b.numtris || b.tribase + i >= etriangles.length) continue;
            etriangle &tri = etriangles[b.tribase + i];
            for (int k = 0; k < 3; k++) tri.vert[k] = t[k];
            tri.smoothgroup = 0;
            b.trisgiven++;
        } else if (strstr(c, "weight")) {
            md5weight w;
            double x, y, z;
            if (sscanf(c, " weight %d %d %lf ( %lf %lf %lf ) ", &i, &w.joint, &w.bias, &x, &y, &z) != 6) continue;
            if (i < 0 || i >= b.numweights || b.weightbase + i >= weightinfo.length) continue;
            w.pos = Vec3(x, y, z);
            weightinfo[b.weightbase + i] = w;
        }
    }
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

bool loadmd5mesh(const char *filename, const filespec &spec) {
    std::unique_ptr<stream> f(openfile(filename, "r"));
    if (!f) return false;
    resetimporter(spec);
    vertinfo.setsize(0);
    weightinfo.setsize(0);
    esmoothgroups[0].flags |= 2;
    md5file in = {f.get(), f->size()};
    for (char *c; (c = in.next());) {
        int n;
        if (sscanf(c, " MD5Version %d", &n) == 1) {
            if (n != 10) return false;
        } else if (sscanf(c, " numJoints %d", &n) == 1) {
            if (n < 1 || (!joints.empty() && n != joints.length)) return false;
        } else if (sscanf(c, " numMeshes %d", &n) == 1) {
            if (n < 1) return false;
        } else if (strstr(c, "joints {")) {
            for (char *j; (j = in.next()) && !closesblock(j);) {
                char *cur = j;
                const char *name = trimname(cur);
                int parent;
                double p[3], q[3];
                if (sscanf(cur, " %d ( %lf %lf %lf ) ( %lf %lf %lf )", &parent, &p[0], &p[1], &p[2], &q[0], &q[1],
                           &q[2]) != 7)
                    continue;
                ejoint &joint = ejoints.add();
                joint.name = getnamekey(name);
                joint.parent = parent;
                Quat orient(q[0], q[1], q[2], 0);
                orient.restorew();
                eposes.add(transform(Vec3(p[0], p[1], p[2]), orient));
            }
        } else if (strstr(c, "mesh {")) {
            if (!parsemd5mesh(f.get(), nullptr, 0)) return false;
        }
    }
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
    int numframes = 0;
    double framerate = 0;
    for (char *c; (c = in.next());) {
        int n;
        if (sscanf(c, " MD5Version %d", &n) == 1) {
            if (n != 10) return false;
        } else if (sscanf(c, " numJoints %d", &n) == 1) {
            if (n < 1) return false;
        } else if (sscanf(c, " numFrames %d", &n) == 1) {
            if (n < 1) return false;
            numframes = n;
        } else if (sscanf(c, " frameRate %lf", &framerate) == 1) {
        } else if (sscanf(c, " numAnimatedComponents %d", &n) == 1) {
            if (!readcount(c, " numAnimatedComponents %d", n, in.size)) return false;
            values.setsize(0);
            padto(values, n, 0.0);
        } else if (strstr(c, "bounds {")) {
            for (char *b; (b = in.next()) && !closesblock(b);) {
            }
        } else if (strstr(c, "hierarchy {")) {
            for (char *h; (h = in.next()) && !closesblock(h);) {
                char *cur = h;
                const char *name = trimname(cur);
                int parent, flags, start;
                if (sscanf(cur, " %d %d %d", &parent, &flags, &start) != 3) continue;
                ejoint &joint = ejoints.add();
                joint.name = getnamekey(name);
                joint.parent = parent;
                channels.add(channel{flags, start});
            }
            if (ejoints.empty()) return false;
        } else if (strstr(c, "baseframe {")) {
            baseframe.setsize(0);
            for (char *b; (b = in.next()) && !closesblock(b);) {
                double p[3], q[3];
                if (sscanf(b, " ( %lf %lf %lf ) ( %lf %lf %lf )", &p[0], &p[1], &p[2], &q[0], &q[1], &q[2]) != 6)
                    continue;
                Quat orient(q[0], q[1], q[2], 0);
                orient.restorew();
                baseframe.add(transform(Vec3(p[0], p[1], p[2]), orient));
            }
            if (baseframe.length != ejoints.length) return false;
        } else if (sscanf(c, " frame %d", &n) == 1) {
            // The frame's numbers, across lines, into the component buffer.
            int read = 0;
            for (char *v; (v = in.next()) && !closesblock(v);)
                for (char *end; read < values.length; read++) {
                    double x = strtod(v, &end);
                    if (end == v) break;
                    values[read] = x;
                    v = end;
                }
            int numjoints = ejoints.length;
            if (n < 0 || n >= numframes || baseframe.length != numjoints) continue;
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
