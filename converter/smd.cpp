// The SMD importer: Valve SMD text files, either a reference mesh (nodes,
// a skeleton frame and triangles with per-vertex bone links) or an animation
// (nodes and skeleton frames), read into the import arrays.
#include "converter.h"
#include "smd.h"

#include <climits>
#include <cmath>
#include <memory>

namespace {

bool isspacech(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The text of a line after its leading white space.
char *skipblank(char *c) {
    while (isspacech(*c)) c++;
    return c;
}

// True when the text begins with the word.
bool startswith(const char *c, const char *word) { return !strncmp(c, word, strlen(word)); }

// Highest node number an SMD file may use.
const int MAXNODES = 256;

// The open file and what the import may make from it.
struct smdfile {
    stream *f;
    long long size;
    vector<char> line;

    // The next line, or null at the end of the file.
    char *next() { return f->readline(line) ? line.buf : nullptr; }
};

// The skeleton block being read: its frames start at pose base, J poses each.
struct frameblock {
    int base;
    int numjoints;
    int frames = 0;           // frames of the block so far
    int reference = -1;       // the first frame read: skipped frames and missing joints copy it
    int current = -1;         // the frame the joint lines go to
    vector<uchar> given;      // joints of the current frame given by a line

    transform &pose(int frame, int joint) { return eposes[base + frame * numjoints + joint]; }

    // The reference frame's pose of a joint; the identity before the reference frame exists.
    transform referencepose(int joint) { return reference >= 0 ? pose(reference, joint) : transform(); }

    // Gives the current frame's joints without a line their pose in the reference frame.
    void complete() {
        if (current < 0) return;
        if (current != reference)
            for (int j = 0; j < numjoints; j++)
                if (!given[j]) pose(current, j) = referencepose(j);
        if (reference < 0) {
            // The first frame read: frames skipped before it take its poses.
            reference = current;
            for (int f = 0; f < current; f++)
                for (int j = 0; j < numjoints; j++) pose(f, j) = pose(current, j);
        }
    }

    // Makes frame t current, adding frames up to it; false when the file could not hold that many.
    bool settime(int t, long long filesize) {
        complete();
        current = -1;
        if (t < 0) return true;
        for (int j = 0; j < numjoints; j++) given[j] = 0;
        if (t < frames) {
            // A frame seen before: its poses are kept and lines overwrite them.
            for (int j = 0; j < numjoints; j++) given[j] = 1;
            current = t;
            return true;
        }
        // Frames of no joints still cost their frame entries.
        long long perframe = numjoints > 0 ? numjoints : 1;
        if (!posesfit((long long)eposes.length + ((long long)t - frames + 1) * perframe, filesize)) return false;
        for (; frames <= t; frames++) {
            eframes.add(eposes.length);
            for (int j = 0; j < numjoints; j++) eposes.add(referencepose(j));
        }
        current = t;
        return true;
    }
};

}  // namespace

namespace smd {

bool skipcomment(char *&c) {
    c = skipblank(c);
    return !*c || (c[0] == '/' && c[1] == '/') || *c == ';' || *c == '#';
}

// Reads lines up to a non-comment line beginning with "end" (true), or the end of the file (false).
static bool skipsection(stream *f, char * /*buf*/, int /*size*/) {
    vector<char> line;
    while (f->readline(line)) {
        char *c = line.buf;
        if (!skipcomment(c) && startswith(c, "end")) return true;
    }
    return false;
}

void readname(char *&c, char *buf, int size) {
    c = skipblank(c);
    const char *start = c;
    size_t n;
    if (*c == '"') {
        start = ++c;
        while (*c && *c != '"') c++;
        n = (size_t)(c - start);
        if (*c == '"') c++;
    } else {
        while (*c && !isspacech(*c) && *c != '"') c++;
        n = (size_t)(c - start);
    }
    if (size < 1) return;
    if (n > (size_t)size - 1) n = (size_t)size - 1;
    memcpy(buf, start, n);
    buf[n] = '\0';
}

void readmaterial(char *&c, char *full, char *stem, int size) {
    c = skipblank(c);
    const char *start = c;
    while (*c && !isspacech(*c)) c++;
    size_t n = (size_t)(c - start);
    if (size < 1) return;
    if (n > (size_t)size - 1) n = (size_t)size - 1;
    memcpy(full, start, n);
    full[n] = '\0';
    memcpy(stem, full, n + 1);
    if (char *dot = strchr(stem, '.')) *dot = '\0';
}

}  // namespace smd

namespace {

// True when every number is finite: "nan", "inf" and overflowing numbers are broken input.
bool allfinite(const double *v, int n) {
    for (int i = 0; i < n; i++)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// The node list: number, name and parent of each joint, up to a line beginning with "end"; false
// when the file ends first.
bool readnodes(smdfile &in) {
    for (char *c; (c = in.next());) {
        c = skipblank(c);
        if (startswith(c, "end")) return true;
        int index, parent;
        if (!parseindex(c, index)) continue;
        char name[260];
        smd::readname(c, name, sizeof(name));
        if (!parseindex(c, parent)) continue;
        if (index < 0 || index >= MAXNODES || parent >= MAXNODES || !name[0]) continue;
        if (index < ejoints.length && ejoints[index].name) continue;   // the first definition wins
        while (ejoints.length <= index) ejoints.add();
        ejoints[index].name = getnamekey(name);
        ejoints[index].parent = parent < 0 ? -1 : parent;
    }
    return false;
}

// A skeleton block of time lines and joint poses; false when it names far more frames than the
// file holds, gives a number that is not finite, or the file ends inside it.
bool readframes(smdfile &in) {
    frameblock block;
    block.base = eposes.length;
    block.numjoints = ejoints.length;
    for (int j = 0; j < block.numjoints; j++) block.given.add(0);
    for (char *c; (c = in.next());) {
        c = skipblank(c);
        if (startswith(c, "end")) {
            block.complete();
            return true;
        }
        int t;
        if (sscanf(c, "time %d", &t) == 1) {
            if (!block.settime(t, in.size)) return false;
            continue;
        }
        int j;
        double v[6];
        if (sscanf(c, "%d %lf %lf %lf %lf %lf %lf", &j, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 7) continue;
        if (!allfinite(v, 6)) return false;
        if (block.current < 0 || j < 0 || j >= block.numjoints) continue;
        block.pose(block.current, j) = transform(Vec3(v[0], v[1], v[2]), Quat::fromangles(Vec3(v[3], v[4], v[5])));
        block.given[j] = 1;
    }
    return false;
}

// Closes the mesh being read: appended when it has triangles.
void endmesh(emesh &m, bool &open) {
    if (open && etriangles.length > m.firsttri) emeshes.add(m);
    open = false;
}

// What a vertex line holds.
enum vertexline { VERTEX, SHORTLINE, NOTFINITE };

// One vertex line: parent bone, position, normal, texture coordinates and optional bone links.
vertexline readvertex(const char *c, Vec4 &pos, Vec3 &norm, Vec4 &tc, blendcombo &blend) {
    int parent, links, used = 0;
    double v[8];
    int n = sscanf(c, " %d %lf %lf %lf %lf %lf %lf %lf %lf %d%n", &parent, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                   &v[6], &v[7], &links, &used);
    if (n < 9) return SHORTLINE;
    if (!allfinite(v, 8)) return NOTFINITE;
    pos = Vec4(v[0], v[1], v[2], 1);
    norm = Vec3(v[3], v[4], v[5]);
    tc = Vec4(v[6], 1 - v[7], 0, 0);
    double total = 0, parentshare = 0;
    blend = blendcombo();
    if (n == 10) {
        const char *p = c + used;
        for (int i = 0; i < links; i++) {
            int bone, step = 0;
            double weight;
            if (sscanf(p, " %d %lf%n", &bone, &weight, &step) != 2) break;
            p += step;
            if (!std::isfinite(weight)) return NOTFINITE;
            total += weight;
            if (bone == parent) parentshare += weight;
            else
                blend.addweight(weight, bone);
        }
    }
    if (total < 1) parentshare += 1 - total;
    if (parentshare > 0) blend.addweight(parentshare, parent);
    blend.finalize();
    return VERTEX;
}

// How the triangle list ended.
enum trianglesend { ENDLINE, SHORTVERTEX, BROKEN };

// The triangle list: a material line and three vertex lines per triangle, up to a line beginning
// with "end", or a vertex line of too few numbers, which ends the list too. BROKEN when a number
// is not finite or the file ends inside the list.
trianglesend readtriangles(smdfile &in) {
    emesh m;
    bool open = false;
    for (char *c; (c = in.next());) {
        if (smd::skipcomment(c)) continue;
        if (startswith(c, "end")) {
            endmesh(m, open);
            return ENDLINE;
        }
        char full[260], stem[260];
        smd::readmaterial(c, full, stem, sizeof(full));
        if (!open || strcmp(m.name, stem)) {
            endmesh(m, open);
            m = emesh();
            m.name = getnamekey(stem);
            m.material = getnamekey(full);
            m.firsttri = etriangles.length;
            open = true;
        }
        Vec4 pos[3], tc[3];
        Vec3 norm[3];
        blendcombo blend[3];
        for (int k = 0; k < 3; k++) {
            char *v = in.next();
            if (!v) return BROKEN;
            vertexline got = readvertex(v, pos[k], norm[k], tc[k], blend[k]);
            if (got == NOTFINITE) return BROKEN;
            if (got == SHORTLINE) {
                // A short vertex line ends the section; the partial triangle is dropped.
                endmesh(m, open);
                return SHORTVERTEX;
            }
        }
        // SMD triangles run counter-clockwise seen from the front, the other way round from ours.
        etriangle &t = etriangles.add();
        for (int k = 0; k < 3; k++) {
            t.vert[2 - k] = (uint)epositions.length;
            epositions.add(pos[k]);
            enormals.add(norm[k]);
            etexcoords.add(tc[k]);
            eblends.add(blend[k]);
        }
    }
    return BROKEN;
}

}  // namespace

bool loadsmd(const char *filename, const filespec &spec) {
    std::unique_ptr<stream> f(openfile(filename, "r"));
    if (!f) return false;
    resetimporter(spec);
    int firstframe = eframes.length;
    smdfile in = {f.get(), f->size()};
    bool mesh = false, version = false;
    // A short vertex line that ends the triangles with nothing after it: the file was cut there.
    bool cut = false;
    for (char *c; (c = in.next());) {
        cut = false;
        if (smd::skipcomment(c)) continue;
        int number;
        if (sscanf(c, "version %d", &number) == 1) {
            if (number != 1) return false;
            version = true;
        } else if (startswith(c, "nodes")) {
            if (!readnodes(in)) return false;
        } else if (startswith(c, "triangles")) {
            trianglesend end = readtriangles(in);
            if (end == BROKEN) return false;
            cut = end == SHORTVERTEX;
            mesh = true;
        } else if (startswith(c, "skeleton")) {
            if (!readframes(in)) return false;
        } else if (startswith(c, "vertexanimation")) {
            if (!smd::skipsection(f.get(), nullptr, 0)) return false;
        }
    }
    // No version line: nothing here is an SMD file.
    if (!version || cut) return false;
    if (mesh) {
        // A reference mesh: every pose read is part of its base pose.
        eframes.setsize(firstframe);
        return true;
    }
    // An animation: named after the file, its frames from the first one read on.
    const char *base = strrchr(filename, '/');
    base = base ? base + 1 : filename;
    char name[260];
    copystring(name, base, sizeof(name));
    if (char *dot = strrchr(name, '.')) *dot = '\0';
    eanim &a = eanims.add();
    a.name = getnamekey(name);
    a.startframe = firstframe;
    a.endframe = INT_MAX;
    a.fps = spec.fps;
    a.flags = 0;
    return true;
}
