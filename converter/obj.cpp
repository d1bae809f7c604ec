// The OBJ importer: Wavefront OBJ text files (positions, texture
// coordinates, normals, groups, smoothing groups and polygon faces) with the
// diffuse colour, dissolve and texture of their MTL material libraries, read
// into the import arrays. OBJ is y-up: positions and normals (x, y, z) become
// (z, x, y) in the converter's z-up frame.
#include "converter.h"

#include <climits>
#include <cmath>
#include <memory>
#include <string>

namespace {

bool isspacech(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

char *skipblank(char *c) {
    while (isspacech(*c)) c++;
    return c;
}

// True when the line starts with the keyword followed by white space (or the end of the line).
bool iskeyword(const char *c, const char *word) {
    size_t n = strlen(word);
    return !strncmp(c, word, n) && (!c[n] || isspacech(c[n]));
}

// The rest of a line after its keyword: white space skipped at both ends, at most 259 characters.
std::string restofline(const char *c, size_t keyword, size_t limit = 259) {
    c += keyword;
    while (isspacech(*c)) c++;
    size_t n = strlen(c);
    while (n > 0 && isspacech(c[n - 1])) n--;
    return std::string(c, n > limit ? limit : n);
}

// A material of an MTL library.
struct mtlinfo {
    std::string name;
    const char *map_Kd = nullptr;   // interned
    const char *folder = nullptr;   // interned folder of the library, beside which its textures are looked for
    double Kd[3] = {1, 1, 1};
    double d = 1;
};

// The folder of the OBJ file being read: a library it names that is not in the working folder is
// looked for there.
std::string objfolder;

// A file the model names: in the working folder, else beside the file that named it (a name
// from the root stays as it is); null when neither is a plain file. found receives the name opened.
stream *opennamed(const std::string &name, const std::string &folder, std::string &found) {
    found = name;
    if (stream *f = openregularfile(name.c_str(), "r")) return f;
    if (folder.empty() || name.empty() || name[0] == '/') return nullptr;
    found = folder + name;
    return openregularfile(found.c_str(), "r");
}

// The key of a face corner: position, texture coordinate and normal indexes, -1 when absent.
struct objvert {
    int attrib[3];
};
uint hthash(const objvert &k) {
    uint h = 0;
    for (int i = 0; i < 3; i++) h = h * 0x9E3779B1u + (uint)k.attrib[i];
    return h;
}
bool htcmp(const objvert &x, const objvert &y) { return !memcmp(x.attrib, y.attrib, sizeof(x.attrib)); }

// Reads the MTL library at the name; an empty list when it cannot be opened. A name read from
// the model opens only a plain file (not a device, FIFO or folder).
void parsemtl(const std::string &name, vector<mtlinfo> &materials) {
    materials.setsize(0);
    std::string found;
    std::unique_ptr<stream> f(opennamed(name, objfolder, found));
    if (!f) return;
    const char *folder = getnamekey(folderof(found.c_str()).c_str());
    vector<char> line;
    while (f->readline(line)) {
        char *c = skipblank(line.buf);
        if (*c == '#') continue;
        if (iskeyword(c, "newmtl")) {
            mtlinfo &m = materials.add();
            m.name = restofline(c, 6);
            m.folder = folder;
            continue;
        }
        if (materials.empty()) continue;
        mtlinfo &current = materials.last();
        if (iskeyword(c, "Kd")) {
            c += 2;
            for (int k = 0; k < 3; k++) current.Kd[k] = parseattrib(c, current.Kd[k]);
        } else if (iskeyword(c, "d")) {
            c += 1;
            current.d = parseattrib(c, current.d);
        } else if (iskeyword(c, "map_Kd"))
            current.map_Kd = getnamekey(restofline(c, 6).c_str());
    }
}

// Parse state of one OBJ file.
struct objfile {
    vector<Vec3> positions, texcoords, normals;
    vector<mtlinfo> materials;
    std::string group;                  // current group name
    const char *material;               // current material text, interned
    const char *folder;                 // folder of the file that named it, interned
    Vec4 colour = Vec4(1, 1, 1, 1);     // current vertex colour
    int smoothgroup = 0;                // index into esmoothgroups
    bool inmesh = false;                // a mesh is open for the next face
    hashtable<objvert, int> corners;    // the open mesh's vertex of each corner key

    bool recognised = false;            // a line of a kind an OBJ file holds was read
    bool broken = false;                // a number that is not finite, or a corner without a position

    objfile() : material(getnamekey("")), folder(getnamekey(objfolder.c_str())), corners(1024) {}
};

// A face index made absolute within its list: negative counts back from the end, positive counts
// from 1; 0 and anything outside the list are absent (-1).
int objindex(long v, int length) {
    long i = v < 0 ? length + v : v - 1;
    return v == 0 || i < 0 || i >= length ? -1 : (int)i;
}

// The import vertex of a face corner, made on the corner key's first use in the mesh.
int cornervertex(objfile &st, const objvert &key) {
    if (int *found = st.corners.access(key)) return *found;
    int v = epositions.length;
    st.corners[key] = v;
    const Vec3 zero(0, 0, 0);
    const Vec3 &p = key.attrib[0] >= 0 ? st.positions[key.attrib[0]] : zero;
    epositions.add(Vec4(p.z, p.x, p.y, 1));
    if (key.attrib[2] >= 0) {
        // Normals go with their vertex: vertices before it that had none are marked as such.
        padto(enormals, v, missingnormal);
        const Vec3 &n = st.normals[key.attrib[2]];
        enormals.add(Vec3(n.z, n.x, n.y));
    }
    if (key.attrib[1] >= 0) {
        const Vec3 &t = st.texcoords[key.attrib[1]];
        etexcoords.add(Vec4(t.x, 1 - t.y, 0, 0));
    } else
        etexcoords.add(Vec4(0, 0, 0, 0));
    ecolors.add(st.colour);
    return v;
}

// A face line: its corners as a fan of triangles in the current smoothing group.
void parseface(objfile &st, char *c) {
    if (!st.inmesh) {
        emesh &m = emeshes.add();
        m.name = getnamekey(st.group.c_str());
        m.material = st.material;
        m.folder = st.folder;
        m.firsttri = etriangles.length;
        st.corners.clear();
        st.inmesh = true;
    }
    int first = -1, prev = -1, count = 0;
    for (;;) {
        c = skipblank(c);
        if (!*c) break;
        objvert key;
        const int lengths[3] = {st.positions.length, st.texcoords.length, st.normals.length};
        for (int k = 0; k < 3; k++) {
            long v = 0;
            if (*c && *c != '/' && !isspacech(*c)) {
                char *end;
                v = strtol(c, &end, 10);
                c = end;
            }
            key.attrib[k] = objindex(v, lengths[k]);
            // A corner must name a position that was given.
            if (k == 0 && key.attrib[0] < 0) {
                st.broken = true;
                return;
            }
            if (*c == '/') c++;
            else {
                for (int r = k + 1; r < 3; r++) key.attrib[r] = -1;
                break;
            }
        }
        // Whatever else the corner holds is skipped.
        while (*c && !isspacech(*c)) c++;
        int vert = cornervertex(st, key);
        if (count == 0) first = vert;
        else if (count >= 2) {
            etriangle &t = etriangles.add();
            t.smoothgroup = st.smoothgroup;
            t.vert[0] = (uint)vert;
            t.vert[1] = (uint)prev;
            t.vert[2] = (uint)first;
        }
        prev = vert;
        count++;
    }
}

// The material of a usemtl line: its texture, or a vertex-colour shader, and its colour.
void usematerial(objfile &st, const std::string &name) {
    for (int i = 0; i < st.materials.length; i++) {
        const mtlinfo &m = st.materials[i];
        if (m.name != name) continue;
        st.colour = Vec4(m.Kd[0], m.Kd[1], m.Kd[2], m.d);
        st.material = m.map_Kd ? m.map_Kd : getnamekey(m.d < 1 ? "whiteskin#VC#BLEND" : "whiteskin#VC");
        st.folder = m.map_Kd ? m.folder : getnamekey(objfolder.c_str());
        return;
    }
    st.colour = Vec4(1, 1, 1, 1);
    st.material = getnamekey(name.c_str());
    st.folder = getnamekey(objfolder.c_str());
}

// True when the newest entry of a list read from the file has finite components.
bool lastfinite(const vector<Vec3> &list) {
    const Vec3 &v = list.last();
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Reads the letters at the cursor, then up to three numbers.
void parseobjvert(char *c, vector<Vec3> &list) {
    while ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z')) c++;
    Vec3 v(0, 0, 0);
    for (int k = 0; k < 3; k++) {
        c = skipblank(c);
        if (!*c) break;
        char *end;
        v[k] = strtod(c, &end);
        if (end == c) break;
        c = end;
    }
    list.add(v);
}

// Reads one OBJ file into the import arrays; false for a file with no line of an OBJ file, a
// number that is not finite, or a face corner that names no position that was given.
bool parseobj(stream *f) {
    objfile st;
    vector<char> line;
    while (f->readline(line) && !st.broken) {
        char *c = skipblank(line.buf);
        switch (*c) {
        case 'v': {
            vector<Vec3> *list = isspacech(c[1]) ? &st.positions
                                 : c[1] == 't'   ? &st.texcoords
                                 : c[1] == 'n'   ? &st.normals
                                                 : nullptr;
            if (!list) break;
            parseobjvert(c, *list);
            st.recognised = true;
            if (!lastfinite(*list)) st.broken = true;
            break;
        }
        case 'g':
            if (iskeyword(c, "g")) {
                st.group = restofline(c, 1);
                st.inmesh = false;
                st.recognised = true;
            }
            break;
        case 'm':
            // The library's name is kept whole: a cut name would open another file.
            if (iskeyword(c, "mtllib")) {
                parsemtl(restofline(c, 6, std::string::npos), st.materials);
                st.recognised = true;
            }
            break;
        case 'u':
            if (iskeyword(c, "usemtl")) {
                usematerial(st, restofline(c, 6));
                st.inmesh = false;
                st.recognised = true;
            }
            break;
        case 's':
            if (iskeyword(c, "s")) {
                int key = atoi(skipblank(c + 1));
                int g = 0;
                while (g < esmoothgroups.length && esmoothgroups[g].key != key) g++;
                if (g == esmoothgroups.length) esmoothgroups.add().key = key;
                st.smoothgroup = g;
                st.recognised = true;
            }
            break;
        case 'f':
            if (iskeyword(c, "f")) {
                parseface(st, c + 1);
                st.recognised = true;
            }
            break;
        case 'o':
            if (iskeyword(c, "o")) st.recognised = true;
            break;
        default: break;
        }
    }
    return st.recognised && !st.broken;
}

}  // namespace

bool loadobj(const char *filename, const filespec &spec) {
    bool read = false;
    for (const std::string &part : splitnames(filename)) {
        std::unique_ptr<stream> f(openfile(part.c_str(), "r"));
        if (!f) continue;
        resetimporter(spec, read);
        if (!read) esmoothgroups[0].key = 0;
        objfolder = folderof(part.c_str());
        bool ok = parseobj(f.get());
        objfolder.clear();
        if (!ok) return false;
        read = true;
    }
    return read;
}
