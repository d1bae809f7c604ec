// The MDL and MD16 writer: the first output mesh as a Quake alias model
// ("IDPO" version 6, or "MD16" with a second block of low-order vertex bytes
// per frame), one skin loaded through the image library and reduced to palette
// indices, and one frame or frame group per output animation, the skeleton's
// poses applied to the vertices. Frames are posed twice, once for the bounds
// and once as they are written, so no frame's vertices are kept. The file goes
// out through an outputfile.
#include "converter.h"

#include "image.h"
#include "pixkit.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace {

enum { MDL_VERSION = 6, MDL_VERTLIMIT = 1024 };

// A vertex of an alias-model frame: quantised position and normal index.
struct qmdl_vertex_t {
    uchar v[3];
    uchar normalindex;
};

// The frame rate of a group whose animation gives none that is finite and above 0.
enum { MDL_DEFAULTFPS = 24 };

// Skin size limits: area, power-of-two area and height.
const uint64_t SKIN_MAXAREA = 307201, SKIN_MAXPOTAREA = 0x80000, SKIN_MAXHEIGHT = 480;

// The default skin: 128 x 128 of one index.
enum { DEFAULTSKIN_SIZE = 128, DEFAULTSKIN_FILL = 8 };

// The first skin byte is marked so that the writer's skins can be told apart:
// a loaded skin's byte is flipped by this mask, the default skin's is set to this index.
const uchar SKINMARK_XOR = 0x01, SKINMARK_DEFAULT = 15;

// The chosen vertex arrays' bytes for vertex 0 on, null for one not present.
struct mdlarrays {
    const uchar *tc = nullptr, *pos = nullptr, *norm = nullptr, *bones = nullptr, *weights = nullptr;
};

// A little-endian writer over the output stream that remembers any failure.
struct mdlout {
    stream *f;
    bool ok = true;

    void raw(const void *data, size_t n) {
        if (n && f->write(data, (int)n) != (int)n) ok = false;
    }
    template <class T>
    void word(T v) {
        if (!putlil(f, v)) ok = false;
    }
    void i32(int v) { word(v); }
    void f32(float v) { word(v); }
    void vert(const qmdl_vertex_t &v) { raw(&v, 4); }
};

// The data of the first array of that type, format and size, when it covers every vertex below
// end. Once calcanimdata has laid out the vertex data block, the arrays' own buffers are empty
// and their data (blend indexes in the final joint order) lives in the block.
const uchar *findarray(uint type, uint format, uint size, uint end) {
    for (int i = 0; i < varrays.length; i++) {
        const vertexarray &va = varrays[i];
        if (va.type != type || va.format != format || va.size != size) continue;
        uint64_t need = (uint64_t)end * (uint)va.bytesize();
        if (va.data.length) return (uint64_t)va.data.length >= need ? va.data.buf : nullptr;
        return (uint64_t)vdata.length >= va.offset + need && need ? vdata.buf + va.offset : nullptr;
    }
    return nullptr;
}

// Component k of vertex v of a float array.
float floatat(const uchar *data, uint size, uint v, uint k) {
    float f;
    memcpy(&f, data + ((size_t)v * size + k) * 4, 4);
    return f;
}
Vec3 vec3at(const uchar *data, uint v) { return Vec3(floatat(data, 3, v, 0), floatat(data, 3, v, 1), floatat(data, 3, v, 2)); }

// The smallest power of two not below n, at least 1.
uint64_t pow2above(uint64_t n) {
    uint64_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// The skin: palette indices, rows of stride bytes; w and h are the image's own size, which the
// texture coordinates follow.
struct mdlskin {
    vector<uchar> pixels;
    uint w = 0, h = 0, stride = 0;

    void setdefault() {
        w = h = stride = DEFAULTSKIN_SIZE;
        pixels.setsize(0);
        for (uint i = 0; i < w * h; i++) pixels.add(DEFAULTSKIN_FILL);
        pixels[0] = SKINMARK_DEFAULT;
    }

    // Loads, shrinks and palettises the image, found in the working folder or else in the folder
    // of the file that named it; false when the default must stand in.
    bool load(const char *material, const char *folder) {
        // Only a plain file: a folder's "size" or a FIFO's wait would stop the write.
        stream *f = openregularfile(material, "rb");
        if (!f && folder && *folder && material[0] != '/')
            f = openregularfile((std::string(folder) + material).c_str(), "rb");
        long size = f ? f->size() : -1;
        if (!f || size < 0) {
            delete f;
            conoutf("could not open file %s", material);
            return false;
        }
        uchar *data = (uchar *)BZ_Malloc(size > 0 ? (size_t)size : 1);
        long got = 0;
        while (got < size) {
            int n = f->read(data + got, (int)(size - got > (1 << 30) ? (1 << 30) : size - got));
            if (n <= 0) break;
            got += n;
        }
        delete f;
        loadedimage *img = Image_LoadMipsFromMemory(IMGF_NOMIPMAP, material, material, data, (size_t)got);
        if (!img) return false;
        loadedmip &m0 = img->mip[0];
        uint64_t nw = m0.width, nh = m0.height;
        while (nw * nh >= SKIN_MAXAREA || pow2above(nw) * pow2above(nh) > SKIN_MAXPOTAREA || nh > SKIN_MAXHEIGHT) {
            nw >>= 1;
            nh >>= 1;
        }
        if (nw != m0.width || nh != m0.height) {
            void *resized = Image_ResampleTexture(img->encoding, m0.data, (int)m0.width, (int)m0.height, nullptr,
                                                  (int)nw, (int)nh);
            if (resized) {
                if (m0.needfree) BZ_Free(m0.data);
                m0.data = resized;
                m0.needfree = 1;
                // The real size: the conversion leaves a level alone whose size does not cover its texels.
                m0.datasize = (uint)Image_LevelSize(img->encoding, nw, nh, 1);
                m0.width = (uint)nw;
                m0.height = (uint)nh;
            }
        }
        if (!quiet) printf("Palettizing \"%s\" (%u*%u)\n", material, m0.width, m0.height);
        int accepted[UPF_MAX] = {};
        accepted[UPF_P8] = 1;
        Image_ChangeFormat(img, accepted, (uploadfmt)0, "foo");
        // Only palette indices are copied: a conversion that could not reach them leaves the default.
        bool good = img->encoding == UPF_P8 && img->mip[0].data && img->mip[0].width && img->mip[0].height;
        if (good) {
            w = img->mip[0].width;
            h = img->mip[0].height;
            // Quake-family engines take only skins whose width is a multiple of 4: the rows are
            // padded with copies of their last column, which the texture coordinates never pass.
            stride = (w + 3) & ~3u;
            const uchar *src = (const uchar *)img->mip[0].data;
            pixels.setsize(0);
            pixels.growbuf((int)(stride * h));
            for (uint y = 0; y < h; y++) {
                pixels.put(src + (size_t)y * w, (int)w);
                for (uint x = w; x < stride; x++) pixels.add(src[(size_t)y * w + w - 1]);
            }
            pixels[0] ^= SKINMARK_XOR;
        } else {
            conoutf("warning: could not turn %s into palette indices, using the default skin", material);
        }
        Image_FreeImage(img);
        return good;
    }
};

// One written frame: an output frame of an animation, or the rest pose (frame -1).
struct mdlframe {
    int frame;
    const char *name;
};

// One frame entry of the file: a single frame, or a group of frames of one animation.
struct mdlentry {
    int anim;            // output animation, -1 for the model's only frame
    int first, count;    // its frames in the written frame list
    bool group;
    double fps;          // of a group's intervals
};

// Bounds of computed positions.
struct mdlbounds {
    double mins[3] = {DBL_MAX, DBL_MAX, DBL_MAX}, maxs[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
    bool any = false;

    void add(const Vec3 &p) {
        const double c[3] = {p.x, p.y, p.z};
        for (int a = 0; a < 3; a++) {
            if (c[a] < mins[a]) mins[a] = c[a];
            if (c[a] > maxs[a]) maxs[a] = c[a];
        }
        any = true;
    }
    void add(const mdlbounds &b) {
        if (!b.any) return;
        add(Vec3(b.mins[0], b.mins[1], b.mins[2]));
        add(Vec3(b.maxs[0], b.maxs[1], b.maxs[2]));
    }
};

// The bone matrices of one output frame: each pose's transform under its parents', then the inverse base pose.
void framematrices(const frame &fr, vector<Matrix3x4> &local, vector<Matrix3x4> &bones) {
    int n = fr.poses.length;
    local.setsize(0);
    for (int i = 0; i < n; i++) {
        const transform &t = fr.poses[i].tr;
        local.add(Matrix3x4(t.orient, t.pos, t.scale));
    }
    bones.setsize(0);
    for (int i = 0; i < n; i++) {
        // Walk up the chain of parents (bounded, so a loop of parents cannot hang the writer).
        Matrix3x4 m = local[i];
        int p = fr.poses[i].parent;
        for (int depth = 0; p >= 0 && p < n && depth < n; depth++) {
            m = local[p] * m;
            p = fr.poses[p].parent;
        }
        if (i < mjoints.length) m = m * mjoints[i];
        bones.add(m);
    }
}

// Poses the mesh's vertices for one written frame, one at a time: the rest pose as stored, or
// the positions and normals the frame's bone matrices blend them to. Nothing is kept between
// frames but the working matrices.
struct mdlposer {
    const mdlarrays &va;
    uint first, count;
    bool blended;
    vector<Matrix3x4> local, bones;
    bool rest = true;

    mdlposer(const mdlarrays &va, uint first, uint count) : va(va), first(first), count(count) {
        blended = va.bones && va.weights;
    }

    // Sets up the frame: -1 or a mesh without blends is the rest pose.
    void setframe(int f) {
        rest = f < 0 || !blended;
        if (rest) return;
        if (f < frames.length) framematrices(frames[f], local, bones);
        else bones.setsize(0);
    }

    // The blend matrix of vertex src.
    Matrix3x4 blend(uint src) const {
        Matrix3x4 m(Vec4(0, 0, 0, 0), Vec4(0, 0, 0, 0), Vec4(0, 0, 0, 0));
        for (int k = 0; k < 4; k++) {
            uchar w = va.weights[src * 4 + k];
            uchar b = va.bones[src * 4 + k];
            if (w && b < bones.length) m += bones[b] * (w / 255.0);
        }
        return m;
    }

    Vec3 position(uint v) const {
        Vec3 p = vec3at(va.pos, first + v);
        return rest ? p : blend(first + v).transform(p);
    }

    void vertex(uint v, Vec3 &p, Vec3 &n) const {
        p = vec3at(va.pos, first + v);
        n = vec3at(va.norm, first + v);
        if (rest) return;
        Matrix3x4 m = blend(first + v);
        p = m.transform(p);
        n = Vec3(m.a.x * n.x + m.a.y * n.y + m.a.z * n.z, m.b.x * n.x + m.b.y * n.y + m.b.z * n.z,
                 m.c.x * n.x + m.c.y * n.y + m.c.z * n.z);
    }

    mdlbounds bounds() const {
        mdlbounds bb;
        for (uint v = 0; v < count; v++) bb.add(position(v));
        return bb;
    }
};

// One axis of a position as 16 bits: the high byte is the MDL byte, the low byte the MD16 extra.
// Non-decreasing in p, so the bytes of a frame's bounds are those of its extreme positions.
uint quantise(double p, double origin, double scale) {
    if (scale == 0) return 0;
    double q = (p - origin) * 256 / scale;
    if (!(q > 0)) return 0;
    if (q >= 65280) return 65280;
    return (uint)q;
}

const qmdl_vertex_t EMPTYMIN = {{255, 255, 255}, 0}, EMPTYMAX = {{0, 0, 0}, 0};

// The high bytes of the bounds, with 0 in the normal byte; an empty frame gives 255s and 0s.
void boundsbytes(const mdlbounds &bb, const double origin[3], const double scale[3], qmdl_vertex_t &lo,
                 qmdl_vertex_t &hi) {
    lo = EMPTYMIN;
    hi = EMPTYMAX;
    if (!bb.any) return;
    for (int a = 0; a < 3; a++) {
        lo.v[a] = (uchar)(quantise(bb.mins[a], origin[a], scale[a]) >> 8);
        hi.v[a] = (uchar)(quantise(bb.maxs[a], origin[a], scale[a]) >> 8);
    }
}

// Writes one frame without its type word: bounds, name, vertices and the MD16 low block.
void writeframe(mdlout &out, const mdlposer &poser, const mdlbounds &bb, const double origin[3],
                const double scale[3], const char *name, bool md16, vector<qmdl_vertex_t> &high,
                vector<qmdl_vertex_t> &low) {
    qmdl_vertex_t lo, hi;
    boundsbytes(bb, origin, scale, lo, hi);
    out.vert(lo);
    out.vert(hi);
    char fname[16] = {};
    strncpy(fname, name, 15);
    out.raw(fname, 16);
    high.setsize(0);
    low.setsize(0);
    for (uint v = 0; v < poser.count; v++) {
        Vec3 p, n;
        poser.vertex(v, p, n);
        const double c[3] = {p.x, p.y, p.z};
        qmdl_vertex_t hv, lv;
        for (int a = 0; a < 3; a++) {
            uint q = quantise(c[a], origin[a], scale[a]);
            hv.v[a] = (uchar)(q >> 8);
            lv.v[a] = (uchar)(q & 255);
        }
        hv.normalindex = lv.normalindex = (uchar)qmdl_bestnorm(n);
        high.add(hv);
        low.add(lv);
    }
    out.raw(high.buf, (size_t)high.length * 4);
    if (md16) out.raw(low.buf, (size_t)low.length * 4);
}

}  // namespace

namespace {

// The index of the first entry with the largest single-precision dot product among the
// candidate entries given (all of them when null).
int bestamong(float x, float y, float z, const uchar *candidates, int count) {
    float best = -3.4028235e38f;
    int bestidx = 0;
    for (int k = 0; k < count; k++) {
        int i = candidates ? candidates[k] : k;
        float d = r_avertexnormals[i][0] * x + r_avertexnormals[i][1] * y + r_avertexnormals[i][2] * z;
        if (d > best) {
            best = d;
            bestidx = i;
        }
    }
    return bestidx;
}

// The entries that can be the best for some direction, per cell of a cube map (each face cut
// into CELLS x CELLS squares), so that a lookup scores a few entries rather than all 162 and
// still gives what scoring all of them gives.
struct normalcells {
    enum { CELLS = 32 };
    std::vector<uchar> lists;
    int first[6 * CELLS * CELLS + 1];

    // The face (major axis and its sign) and the two coordinates of a direction on it, -1..1.
    static int face(double x, double y, double z, double &s, double &t) {
        double ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
        if (ax >= ay && ax >= az) {
            s = y / ax, t = z / ax;
            return x < 0 ? 1 : 0;
        }
        if (ay >= az) {
            s = x / ay, t = z / ay;
            return y < 0 ? 3 : 2;
        }
        s = x / az, t = y / az;
        return z < 0 ? 5 : 4;
    }
    static int cellof(double c) {
        int i = (int)((c + 1) * 0.5 * CELLS);
        return i < 0 ? 0 : i >= CELLS ? CELLS - 1 : i;
    }
    // The unit direction of a point of a face.
    static Vec3 direction(int f, double s, double t) {
        double m = (f & 1) ? -1 : 1;
        Vec3 v = f < 2 ? Vec3(m, s, t) : f < 4 ? Vec3(s, m, t) : Vec3(s, t, m);
        return v.normalize();
    }

    normalcells() {
        int n = 0;
        for (int f = 0; f < 6; f++)
            for (int i = 0; i < CELLS; i++)
                for (int j = 0; j < CELLS; j++, n++) {
                    first[n] = (int)lists.size();
                    double s0 = -1 + 2.0 * i / CELLS, s1 = -1 + 2.0 * (i + 1) / CELLS;
                    double t0 = -1 + 2.0 * j / CELLS, t1 = -1 + 2.0 * (j + 1) / CELLS;
                    Vec3 c = direction(f, (s0 + s1) / 2, (t0 + t1) / 2);
                    // The cell lies within angle r of its centre (the farthest corner, the cell
                    // being convex), so over the cell a dot product differs from its value at
                    // the centre by at most |v - c| <= 2 sin(r / 2).
                    double r = 0;
                    for (double s : {s0, s1})
                        for (double t : {t0, t1}) {
                            double cosr = c.dot(direction(f, s, t));
                            r = std::max(r, std::acos(std::min(1.0, cosr)));
                        }
                    double delta = 2 * std::sin(r / 2);
                    double best = -2;
                    for (int e = 0; e < NUMVERTEXNORMALS; e++) best = std::max(best, dotentry(e, c));
                    // An entry best somewhere in the cell is within 2 delta of the best at its
                    // centre; the margin covers rounding in single precision and a direction
                    // put in a neighbouring cell by rounding.
                    for (int e = 0; e < NUMVERTEXNORMALS; e++)
                        if (dotentry(e, c) >= best - 2 * delta - 1e-3) lists.push_back((uchar)e);
                }
        first[n] = (int)lists.size();
    }
    static double dotentry(int e, const Vec3 &c) {
        return r_avertexnormals[e][0] * c.x + r_avertexnormals[e][1] * c.y + r_avertexnormals[e][2] * c.z;
    }
};

}  // namespace

int qmdl_bestnorm(Vec3 &v) {
    float x = (float)v.x, y = (float)v.y, z = (float)v.z;
    float m = std::max(std::fabs(x), std::max(std::fabs(y), std::fabs(z)));
    // Zero, tiny, huge and non-finite vectors, where rounding could matter more, score every entry.
    if (!(m >= 1e-18f && m <= 1e18f)) return bestamong(x, y, z, nullptr, NUMVERTEXNORMALS);
    static const normalcells cells;
    double s, t;
    int f = normalcells::face(x, y, z, s, t);
    int n = (f * normalcells::CELLS + normalcells::cellof(s)) * normalcells::CELLS + normalcells::cellof(t);
    return bestamong(x, y, z, &cells.lists[(size_t)cells.first[n]], cells.first[n + 1] - cells.first[n]);
}

// Writes the first mesh as an alias model; md16 selects the identifier "MD16" and the low-order blocks.
static bool writemdl(const char *filename, bool md16) {
    if (meshes.length != 1) {
        conoutf("warning: mdl output requires exactly one mesh");
        if (meshes.empty()) return false;
        conoutf("using first...");
    }
    const mesh &m = meshes[0];
    uint first = m.first_vertex, count = m.num_vertexes, end = first + count;

    mdlarrays va;
    va.tc = findarray(IQM_TEXCOORD, IQM_FLOAT, 2, end);
    va.pos = findarray(IQM_POSITION, IQM_FLOAT, 3, end);
    va.norm = findarray(IQM_NORMAL, IQM_FLOAT, 3, end);
    va.bones = findarray(IQM_BLENDINDEXES, IQM_UBYTE, 4, end);
    va.weights = findarray(IQM_BLENDWEIGHTS, IQM_UBYTE, 4, end);
    if (!va.tc) {
        conoutf("warning: mdl output requires a float texcoord array");
        return false;
    }
    if (!va.pos) {
        conoutf("warning: mdl output requires a suitable vertex positions array...");
        return false;
    }
    if (!va.norm) {
        conoutf("warning: mdl output requires a suitable vertex normals array...");
        return false;
    }
    if (count >= MDL_VERTLIMIT)
        conoutf("Writing mdl %s with %u verts exceeds regular limit of %u", filename, count, (uint)MDL_VERTLIMIT);

    const char *material = &stringdata[(int)m.material];
    mdlskin skin;
    PixKit_SetupPalette();
    // The folder beside which the first mesh's material was named (kept with every mesh made by mesh building).
    const char *folder = meshfolders.length == meshes.length ? meshfolders[0] : "";
    if (!skin.load(material, folder)) skin.setdefault();

    // The written frames in file order, and the frame entries that hold them.
    vector<mdlframe> written;
    vector<mdlentry> entries;
    if (anims.empty()) {
        written.add(mdlframe{-1, "base"});
        entries.add(mdlentry{-1, 0, 1, false, 0});
    } else {
        for (int a = 0; a < anims.length; a++) {
            const anim &an = anims[a];
            const char *name = &stringdata[(int)an.name];
            mdlentry e = {a, written.length, (int)an.num_frames, an.num_frames > 1, an.framerate};
            if (!an.num_frames) {
                // An entry of no poses stops the engines; the rest pose keeps the frame numbers after it in place.
                conoutf("warning: animation %s has no frames, writing its rest pose", name);
                written.add(mdlframe{-1, name});
                e.count = 1;
            } else
                for (uint k = 0; k < an.num_frames; k++) written.add(mdlframe{(int)(an.first_frame + k), name});
            if (e.group && !(std::isfinite(e.fps) && e.fps > 0)) {
                conoutf("warning: animation %s has no usable frame rate (%g), using %d", name, e.fps, MDL_DEFAULTFPS);
                e.fps = MDL_DEFAULTFPS;
            }
            entries.add(e);
        }
    }

    // First pass: the bounds of every frame, from which the scale and origin follow. The second
    // pass poses each frame again as it is written, so no frame's vertices are kept.
    mdlposer poser(va, first, count);
    vector<mdlbounds> framebb;
    mdlbounds bb;
    for (int e = 0; e < entries.length; e++) {
        if (entries[e].anim >= 0 && !poser.blended) printf("no bone indexes\n");
        for (int k = 0; k < entries[e].count; k++) {
            poser.setframe(written[entries[e].first + k].frame);
            framebb.add(poser.bounds());
            bb.add(framebb.last());
        }
    }

    double scale[3], origin[3];
    for (int a = 0; a < 3; a++) {
        scale[a] = (bb.maxs[a] - bb.mins[a]) / 255;
        origin[a] = bb.mins[a];
    }

    outputfile file(filename);
    if (!file.open()) return false;
    mdlout out;
    out.f = file.file();
    out.raw(md16 ? "MD16" : "IDPO", 4);
    out.i32(MDL_VERSION);
    for (int a = 0; a < 3; a++) out.f32((float)scale[a]);
    for (int a = 0; a < 3; a++) out.f32((float)origin[a]);
    out.f32(0);                                       // bounding radius
    for (int a = 0; a < 3; a++) out.f32(0);           // eye position
    out.i32(1);                                       // skins
    out.i32((int)skin.stride);
    out.i32((int)skin.h);
    out.i32((int)count);
    out.i32((int)m.num_triangles);
    out.i32(entries.length);
    out.i32(0);                                       // sync type
    out.i32(modelflags);
    out.f32(0);                                       // size
    out.i32(0);                                       // single skin
    out.raw(skin.pixels.buf, (size_t)skin.pixels.length);

    for (uint v = 0; v < count; v++) {
        double s = skin.w * (double)floatat(va.tc, 2, first + v, 0) - 0.5;
        double t = skin.h * (double)floatat(va.tc, 2, first + v, 1) - 0.5;
        s = !(s > 0) ? 0 : s > skin.w ? skin.w : s;
        t = !(t > 0) ? 0 : t > skin.h ? skin.h : t;
        out.i32(0);
        out.i32((int)s);
        out.i32((int)t);
    }
    for (uint i = 0; i < m.num_triangles; i++) {
        const triangle &tri = triangles[(int)(m.first_triangle + i)];
        out.i32(1);
        for (int k = 0; k < 3; k++) out.i32((int)tri.vert[k]);
    }

    vector<qmdl_vertex_t> high, low;
    for (int e = 0; e < entries.length && out.ok; e++) {
        const mdlentry &en = entries[e];
        if (!en.group) {
            const mdlframe &fr = written[en.first];
            poser.setframe(fr.frame);
            out.i32(0);
            writeframe(out, poser, framebb[en.first], origin, scale, fr.name, md16, high, low);
            continue;
        }
        mdlbounds gb;
        for (int k = 0; k < en.count; k++) gb.add(framebb[en.first + k]);
        qmdl_vertex_t glo, ghi;
        boundsbytes(gb, origin, scale, glo, ghi);
        out.i32(1);
        out.i32(en.count);
        out.vert(glo);
        out.vert(ghi);
        // Each interval is the time at which its pose ends: the engines play pose k until (k + 1) / fps.
        for (int k = 0; k < en.count; k++) out.f32((float)((k + 1) / en.fps));
        for (int k = 0; k < en.count; k++) {
            const mdlframe &fr = written[en.first + k];
            poser.setframe(fr.frame);
            writeframe(out, poser, framebb[en.first + k], origin, scale, fr.name, md16, high, low);
        }
    }
    return out.ok && file.commit();
}

bool writeqmdl(const char *filename) { return writemdl(filename, false); }

bool writemd16(const char *filename) { return writemdl(filename, true); }

// MD3 output is not implemented: says so and fails.
bool writemd3(const char * /*filename*/) {
    fputs("writemd3 is not implemented yet\n", stderr);
    return false;
}
