// The IQE importer: Inter-Quake Export text files (vertices and their
// attributes, faces, meshes, smoothing controls, joints, poses, animations,
// custom vertex arrays and a comment block) read into the import arrays, and
// the small line tokens the other text importers share. Lines may be of any
// length.
#include "converter.h"

#include <climits>
#include <cmath>
#include <memory>

namespace {

// True for the blanks between tokens of a line.
bool isspacechar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
// ASCII letters and digits, whatever the locale.
bool isletter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isdigitchar(char c) { return c >= '0' && c <= '9'; }

// Parse state of one file.
struct iqestate {
    const char *meshname, *material;   // interned
    bool needmesh;                      // the next face starts a mesh
    int vertexbase;                     // vertex count when the last mesh line was read
};

// Appends a copy of the newest smoothing group when faces or edges already use it, so changes apply to what follows.
void newsmoothgroup() {
    if (esmoothgroups.empty()) esmoothgroups.add();
    else if (esmoothgroups.last().flags & 1)
        esmoothgroups.dup();
}

// Starts a new frame at the current pose count unless the newest frame already starts there.
void newframe() {
    if (eframes.empty() || eframes.last() != eposes.length) eframes.add(eposes.length);
}

// A face index made absolute: negative counts back from the newest vertex, relative ones add the mesh base.
uint faceindex(int i, bool relative, int base) {
    long long v = i;
    if (v < 0) {
        v += epositions.length;
        if (v < 0) v = 0;
    } else if (relative)
        v += base;
    return v > UINT_MAX ? UINT_MAX : (uint)v;
}

// A polygon line (fm or fa): a fan of triangles in the newest smoothing group.
void parseface(char *c, bool relative, iqestate &st) {
    int i0, i1;
    if (!parseindex(c, i0) || !parseindex(c, i1)) return;
    if (st.needmesh) {
        emesh &m = emeshes.add();
        m.name = st.meshname;
        m.material = st.material;
        m.firsttri = etriangles.length;
        m.explicitprops = false;
        m.meshprops = meshprop();
    }
    if (esmoothgroups.empty()) esmoothgroups.add();
    uint first = faceindex(i0, relative, st.vertexbase), prev = faceindex(i1, relative, st.vertexbase);
    for (int n; parseindex(c, n);) {
        uint cur = faceindex(n, relative, st.vertexbase);
        etriangle &t = etriangles.add();
        t.smoothgroup = esmoothgroups.length - 1;
        t.vert[0] = first;
        t.vert[1] = prev;
        t.vert[2] = cur;
        esmoothgroups.last().flags |= 1;
        prev = cur;
    }
    st.needmesh = false;
}

// A smoothing-edge line (fs): one byte of smooth-edge bits per fan triangle of the next polygon.
void parsesmoothedges(char *c) {
    if (esmoothgroups.empty()) esmoothgroups.add();
    esmoothgroups.last().flags |= 1;
    int e[3];
    for (int k = 0; k < 3; k++) e[k] = parseattrib(c, 0) < 1 ? 0 : 1;
    uchar pending = (uchar)(e[0] | e[1] << 1 | e[2] << 2);
    for (;;) {
        char *before = c;
        double v = parseattrib(c, 0);
        if (c == before) break;
        int edge = v < 1 ? 0 : 1;
        esmoothedges.add((uchar)(pending | 4));
        pending = (uchar)(1 | ((pending & 4) >> 1) | edge << 2);
    }
    esmoothedges.add(pending);
}

// A pose given as translation, three matrix rows and scale.
transform matrixpose(char *c) {
    Vec3 pos = parseattribs3(c);
    Vec3 rows[3];
    for (int r = 0; r < 3; r++) rows[r] = parseattribs3(c);
    Vec3 scale = parseattribs3(c, Vec3(1, 1, 1));
    double factor[3];
    for (int j = 0; j < 3; j++) factor[j] = sqrt(rows[0][j] * rows[0][j] + rows[1][j] * rows[1][j] + rows[2][j] * rows[2][j]);
    float a[3][3];
    for (int r = 0; r < 3; r++)
        for (int j = 0; j < 3; j++) a[r][j] = (float)rows[r][j];
    float det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    if (det < 0)
        for (int j = 0; j < 3; j++) factor[j] = -factor[j];
    Matrix3x3 m;
    Vec3 *out[3] = {&m.a, &m.b, &m.c};
    for (int r = 0; r < 3; r++)
        for (int j = 0; j < 3; j++) (*out[r])[j] = rows[r][j] / factor[j];
    Quat q;
    q.convertmatrix(m);
    if (q.w > 0) q = Quat(-q.x, -q.y, -q.z, -q.w);
    return transform(pos, q, Vec3(factor[0] * scale.x, factor[1] * scale.y, factor[2] * scale.z));
}

// The array an attribute line of the current mesh appends to, first given neutral values for
// the vertices of earlier meshes that did not have the attribute.
template <class T>
vector<T> &meshattrib(vector<T> &a, const T &neutral, const iqestate &st) {
    padto(a, st.vertexbase, neutral);
    return a;
}

// One two-character command line; the cursor is just past the command.
void shortcommand(char c0, char c1, char *c, iqestate &st) {
    if (c0 == 'v' && isdigitchar(c1)) {
        meshattrib(ecustom[c1 - '0'], neutralcustom, st).add(parseattribs4(c));
        return;
    }
    switch (c0 << 8 | c1) {
    case 'p' << 8 | 'q': {
        Vec3 pos = parseattribs3(c);
        Quat q;
        q.x = parseattrib(c, 0);
        q.y = parseattrib(c, 0);
        q.z = parseattrib(c, 0);
        q.w = parseattrib(c, -sqrt(fmax(0.0, 1.0 - q.x * q.x - q.y * q.y - q.z * q.z)));
        if (q.w > 0) q = Quat(-q.x, -q.y, -q.z, -q.w);
        Vec3 scale = parseattribs3(c, Vec3(1, 1, 1));
        eposes.add(transform(pos, q, scale));
        break;
    }
    case 'p' << 8 | 'm': eposes.add(matrixpose(c)); break;
    case 'p' << 8 | 'a': {
        Vec3 pos = parseattribs3(c);
        Vec3 angles = parseattribs3(c);
        Vec3 scale = parseattribs3(c, Vec3(1, 1, 1));
        eposes.add(transform(pos, Quat::fromangles(angles), scale));
        break;
    }
    case 'v' << 8 | 'p': epositions.add(parseattribs4(c, Vec4(0, 0, 0, 1))); break;
    case 'v' << 8 | 't': meshattrib(etexcoords, neutraltexcoord, st).add(parseattribs4(c)); break;
    case 'v' << 8 | 'n': meshattrib(enormals, missingnormal, st).add(parseattribs3(c)); break;
    case 'v' << 8 | 'c': meshattrib(ecolors, neutralcolor, st).add(parseattribs4(c, Vec4(0, 0, 0, 1))); break;
    case 'v' << 8 | 'x': {
        Vec3 t = parseattribs3(c);
        double extra[3];
        int n = 0;
        while (n < 3) {
            char *before = c;
            extra[n] = parseattrib(c, 0);
            if (c == before) break;
            n++;
        }
        meshattrib(etangents, neutraltangent, st);
        if (n == 3) {
            etangents.add(Vec4(t, 0));
            ebitangents.add(Vec3(extra[0], extra[1], extra[2]));
        } else
            etangents.add(Vec4(t, n > 0 ? extra[0] : 0));
        break;
    }
    case 'v' << 8 | 'b': {
        blendcombo b;
        for (int bone; parseindex(c, bone);) b.addweight(parseattrib(c, 0), bone);
        b.finalize();
        meshattrib(eblends, neutralblend(), st).add(b);
        break;
    }
    case 'v' << 8 | 's': {
        int index = 0;
        parseindex(c, index);
        esmoothindexes.add(index);
        break;
    }
    case 'f' << 8 | 'm': parseface(c, true, st); break;
    case 'f' << 8 | 'a': parseface(c, false, st); break;
    case 'f' << 8 | 's': parsesmoothedges(c); break;
    default: break;
    }
}

// One keyword line; the cursor is just past the keyword.
void keyword(const char *word, char *c, iqestate &st) {
    if (!strcmp(word, "mesh")) {
        st.meshname = getnamekey(trimname(c));
        if (emeshes.empty() || emeshes.last().name != st.meshname) st.needmesh = true;
        st.vertexbase = epositions.length;
    } else if (!strcmp(word, "material")) {
        st.material = getnamekey(trimname(c));
        if (emeshes.empty() || emeshes.last().material != st.material) st.needmesh = true;
    } else if (!strcmp(word, "smoothgroup")) {
        newsmoothgroup();
        int key;
        if (parseindex(c, key)) esmoothgroups.last().key = key;
    } else if (!strcmp(word, "smoothangle")) {
        newsmoothgroup();
        double angle = parseattrib(c, 0);
        angle = angle < -180 ? -180 : angle > 180 ? 180 : angle;
        esmoothgroups.last().angle = fabsf(cosf((float)angle * (float)(M_PI / 180)));
    } else if (!strcmp(word, "smoothuv")) {
        newsmoothgroup();
        if (parseattrib(c, 1) < 1) esmoothgroups.last().flags &= ~2;
        else
            esmoothgroups.last().flags |= 2;
    } else if (!strcmp(word, "joint")) {
        ejoint j;
        j.name = getnamekey(trimname(c));
        int parent = -1;
        parseindex(c, parent);
        j.parent = parent;
        ejoints.add(j);
    } else if (!strcmp(word, "vertexarray")) {
        const char *type = trimname(c);
        int vtype = findvertexarraytype(type);
        const char *format = trimname(c);
        int vformat = findvertexarrayformat(format);
        int size = 0;
        parseindex(c, size);
        const char *name = trimname(c);
        evarrays.add(evarray(vtype, vformat, size, name));
    } else if (!strcmp(word, "animation")) {
        eanim a;
        a.name = getnamekey(trimname(c));
        a.startframe = eframes.length;
        a.endframe = INT_MAX;
        a.fps = 0;
        a.flags = 0;
        eanims.add(a);
        newframe();
    } else if (!strcmp(word, "frame")) {
        if (!eanims.empty()) newframe();
    } else if (!strcmp(word, "framerate")) {
        if (!eanims.empty()) {
            double rate = parseattrib(c, 0);
            eanims.last().fps = rate > 0 ? rate : 0;
        }
    } else if (!strcmp(word, "loop")) {
        if (!eanims.empty()) eanims.last().flags |= 1;
    }
}

}  // namespace

// Skips white space and cuts out a double-quoted name or a word, terminating it in place.
char *trimname(char *&c) {
    while (isspacechar(*c)) c++;
    char *start;
    if (*c == '"') {
        start = ++c;
        while (*c && *c != '"') c++;
    } else {
        start = c;
        while (*c && !isspacechar(*c)) c++;
    }
    if (*c) *c++ = '\0';
    return start;
}

// A decimal integer after white space, clamped to the int range.
bool parseindex(char *&c, int &val) {
    char *s = c;
    while (isspacechar(*s)) s++;
    char *end;
    long v = strtol(s, &end, 10);
    if (end == s) return false;
    val = v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : (int)v;
    c = end;
    return true;
}

// A number after white space as strtod reads it, or the default.
double parseattrib(char *&c, double ival) {
    char *s = c;
    while (isspacechar(*s)) s++;
    char *end;
    double v = strtod(s, &end);
    if (end == s) return ival;
    c = end;
    return v;
}

// Three numbers, each defaulting to its component.
Vec3 parseattribs3(char *&c, const Vec3 &ival) {
    Vec3 v;
    for (int k = 0; k < 3; k++) v[k] = parseattrib(c, ival[k]);
    return v;
}

// Four numbers, each defaulting to its component.
Vec4 parseattribs4(char *&c, const Vec4 &ival) {
    Vec4 v;
    for (int k = 0; k < 4; k++) v[k] = parseattrib(c, ival[k]);
    return v;
}

// Reads the header, then every line until the end of the stream or a comment line.
bool parseiqe(stream *f) {
    vector<char> line;
    if (!f->readline(line)) return false;
    const char *hash = strchr(line.buf, '#');
    if (!hash || strncmp(hash, "# Inter-Quake Export", 20)) return false;

    iqestate st;
    st.meshname = getnamekey("");
    st.material = getnamekey("");
    st.needmesh = true;
    st.vertexbase = 0;
    while (f->readline(line)) {
        char *c = line.buf;
        while (isspacechar(*c)) c++;
        if (isletter(c[0]) && (isletter(c[1]) || isdigitchar(c[1])) && (!c[2] || isspacechar(c[2]))) {
            shortcommand(c[0], c[1], c + 2, st);
            continue;
        }
        char *word = c;
        while (*c && !isspacechar(*c)) c++;
        if (*c) *c++ = '\0';
        if (!strcmp(word, "comment")) {
            if (commentdata.empty()) {
                char block[1024];
                for (int n; (n = f->read(block, sizeof(block))) > 0;) commentdata.put(block, n);
                commentdata.add('\0');
            }
            break;
        }
        keyword(word, c, st);
    }
    return true;
}

// Reads every file of a comma-separated list into one import.
bool loadiqe(const char *filename, const filespec &spec) {
    bool read = false;
    for (const std::string &part : splitnames(filename)) {
        std::unique_ptr<stream> f(openfile(part.c_str(), "r"));
        if (!f) continue;
        // A later file without the header must not cost the import the joints of the files before it.
        vector<ejoint> keptjoints;
        vector<evarray> keptarrays;
        if (read) {
            keptjoints = ejoints;
            keptarrays = evarrays;
        }
        resetimporter(spec, read);
        if (parseiqe(f.get())) read = true;
        else if (read) {
            ejoints = keptjoints;
            evarrays = keptarrays;
        }
    }
    return read;
}
