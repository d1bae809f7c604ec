// The MDL and MD16 writer: the first output mesh as a Quake alias model
// ("IDPO" version 6, or "MD16" with a second block of low-order vertex bytes
// per frame), one skin loaded through the image library and reduced to palette
// indices, and one frame or frame group per output animation, the skeleton's
// poses applied to the vertices. The file goes out through an outputfile.
#include "converter.h"

#include "image.h"
#include "pixkit.h"

#include <cfloat>

namespace {

enum { MDL_VERSION = 6, MDL_VERTLIMIT = 1024 };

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
// end. Once the skeleton step has laid out the vertex data block, the arrays' own buffers are
// empty and their data (blend indexes in the final joint order) lives in the block.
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

// The skin: w x h palette indices, from the material's image or the default.
struct mdlskin {
    vector<uchar> pixels;
    uint w = 0, h = 0;

    void setdefault() {
        w = h = DEFAULTSKIN_SIZE;
        pixels.setsize(0);
        for (uint i = 0; i < w * h; i++) pixels.add(DEFAULTSKIN_FILL);
        pixels[0] = SKINMARK_DEFAULT;
    }

    // Loads, shrinks and palettises the image; false when the default must stand in.
    bool load(const char *material) {
        stream *f = openfile(material, "rb");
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
        conoutf("Palettizing \"%s\" (%u*%u)", material, m0.width, m0.height);
        int accepted[UPF_MAX] = {};
        accepted[UPF_P8] = 1;
        Image_ChangeFormat(img, accepted, (uploadfmt)0, "foo");
        // Only palette indices are copied: a conversion that could not reach them leaves the default.
        bool good = img->encoding == UPF_P8 && img->mip[0].data && img->mip[0].width && img->mip[0].height;
        if (good) {
            w = img->mip[0].width;
            h = img->mip[0].height;
            pixels.setsize(0);
            pixels.put((const uchar *)img->mip[0].data, (int)(w * h));
            pixels[0] ^= SKINMARK_XOR;
        }
        Image_FreeImage(img);
        return good;
    }
};

// The positions and normals of one written frame.
struct mdlframe {
    vector<Vec3> pos, norm;
};

// Bounds over every computed position of every frame.
struct mdlbounds {
    double mins[3] = {DBL_MAX, DBL_MAX, DBL_MAX}, maxs[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};

    void add(const Vec3 &p) {
        const double c[3] = {p.x, p.y, p.z};
        for (int a = 0; a < 3; a++) {
            if (c[a] < mins[a]) mins[a] = c[a];
            if (c[a] > maxs[a]) maxs[a] = c[a];
        }
    }
};

// The bone matrices of one output frame: each pose's transform under its parents', then the inverse base pose.
void framematrices(const frame &fr, vector<Matrix3x4> &bones) {
    int n = fr.poses.length;
    vector<Matrix3x4> local;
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

// Fills the frame's positions and normals for the mesh's vertices from the blended bone matrices.
void skinframe(const mdlarrays &va, uint first, uint count, const vector<Matrix3x4> &bones, bool blended,
               mdlframe &out, mdlbounds &bb) {
    const Matrix3x4 zero(Vec4(0, 0, 0, 0), Vec4(0, 0, 0, 0), Vec4(0, 0, 0, 0));
    for (uint v = 0; v < count; v++) {
        uint src = first + v;
        Matrix3x4 m = zero;
        if (blended) {
            for (int k = 0; k < 4; k++) {
                uchar w = va.weights[src * 4 + k];
                uchar b = va.bones[src * 4 + k];
                if (w && b < bones.length) m += bones[b] * (w / 255.0);
            }
        }
        Vec3 p = vec3at(va.pos, src), n = vec3at(va.norm, src);
        Vec3 tp = m.transform(p);
        Vec3 tn(m.a.x * n.x + m.a.y * n.y + m.a.z * n.z, m.b.x * n.x + m.b.y * n.y + m.b.z * n.z,
                m.c.x * n.x + m.c.y * n.y + m.c.z * n.z);
        out.pos.add(tp);
        out.norm.add(tn);
        bb.add(tp);
    }
}

// One axis of a position as 16 bits: the high byte is the MDL byte, the low byte the MD16 extra.
uint quantise(double p, double origin, double scale) {
    if (scale == 0) return 0;
    double q = (p - origin) * 256 / scale;
    if (!(q > 0)) return 0;
    if (q >= 65280) return 65280;
    return (uint)q;
}

// The frame's vertices in both blocks, and the bounds of its high bytes folded into lo and hi.
void quantiseframe(const mdlframe &fr, const double origin[3], const double scale[3], vector<qmdl_vertex_t> &high,
                   vector<qmdl_vertex_t> &low, qmdl_vertex_t &lo, qmdl_vertex_t &hi) {
    high.setsize(0);
    low.setsize(0);
    for (int v = 0; v < fr.pos.length; v++) {
        const double c[3] = {fr.pos[v].x, fr.pos[v].y, fr.pos[v].z};
        Vec3 n = fr.norm[v];
        uchar ni = (uchar)qmdl_bestnorm(n);
        qmdl_vertex_t h, l;
        for (int a = 0; a < 3; a++) {
            uint q = quantise(c[a], origin[a], scale[a]);
            h.v[a] = (uchar)(q >> 8);
            l.v[a] = (uchar)(q & 255);
            if (h.v[a] < lo.v[a]) lo.v[a] = h.v[a];
            if (h.v[a] > hi.v[a]) hi.v[a] = h.v[a];
        }
        h.normalindex = l.normalindex = ni;
        high.add(h);
        low.add(l);
    }
}

// Writes one frame without its type word: bounds, name, vertices and the MD16 low block.
void writeframe(mdlout &out, const qmdl_vertex_t &lo, const qmdl_vertex_t &hi, const char *name,
                const vector<qmdl_vertex_t> &high, const vector<qmdl_vertex_t> &low, bool md16) {
    out.vert(lo);
    out.vert(hi);
    char fname[16] = {};
    strncpy(fname, name, 15);
    out.raw(fname, 16);
    out.raw(high.buf, (size_t)high.length * 4);
    if (md16) out.raw(low.buf, (size_t)low.length * 4);
}

const qmdl_vertex_t EMPTYMIN = {{255, 255, 255}, 0}, EMPTYMAX = {{0, 0, 0}, 0};

}  // namespace

int qmdl_bestnorm(Vec3 &v) {
    float best = -3.4028235e38f;
    int bestidx = 0;
    float x = (float)v.x, y = (float)v.y, z = (float)v.z;
    for (int i = 0; i < NUMVERTEXNORMALS; i++) {
        float d = r_avertexnormals[i][0] * x + r_avertexnormals[i][1] * y + r_avertexnormals[i][2] * z;
        if (d > best) {
            best = d;
            bestidx = i;
        }
    }
    return bestidx;
}

bool writemdl(const char *filename, bool md16) {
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
    if (!skin.load(material)) skin.setdefault();

    // Every written frame's positions and normals, in file order.
    vector<mdlframe> outframes;
    mdlbounds bb;
    if (anims.empty()) {
        mdlframe &fr = outframes.add();
        for (uint v = 0; v < count; v++) {
            Vec3 p = vec3at(va.pos, first + v), n = vec3at(va.norm, first + v);
            fr.pos.add(p);
            fr.norm.add(n);
            bb.add(p);
        }
    } else {
        bool blended = va.bones && va.weights;
        vector<Matrix3x4> bones;
        for (int a = 0; a < anims.length; a++) {
            if (!blended) printf("no bone indexes\n");
            for (uint k = 0; k < anims[a].num_frames; k++) {
                uint f = anims[a].first_frame + k;
                if (f < (uint)frames.length) framematrices(frames[(int)f], bones);
                else bones.setsize(0);
                skinframe(va, first, count, bones, blended, outframes.add(), bb);
            }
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
    out.i32((int)skin.w);
    out.i32((int)skin.h);
    out.i32((int)count);
    out.i32((int)m.num_triangles);
    out.i32(anims.empty() ? 1 : anims.length);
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
    if (anims.empty()) {
        qmdl_vertex_t lo = EMPTYMIN, hi = EMPTYMAX;
        quantiseframe(outframes[0], origin, scale, high, low, lo, hi);
        out.i32(0);
        writeframe(out, lo, hi, "base", high, low, md16);
    } else {
        int next = 0;
        for (int a = 0; a < anims.length; a++) {
            const anim &an = anims[a];
            const char *name = &stringdata[(int)an.name];
            if (an.num_frames == 1) {
                qmdl_vertex_t lo = EMPTYMIN, hi = EMPTYMAX;
                quantiseframe(outframes[next++], origin, scale, high, low, lo, hi);
                out.i32(0);
                writeframe(out, lo, hi, name, high, low, md16);
                continue;
            }
            // A group: its bounds over all its frames come first, so every frame is quantised twice.
            qmdl_vertex_t glo = EMPTYMIN, ghi = EMPTYMAX;
            for (uint k = 0; k < an.num_frames; k++)
                quantiseframe(outframes[next + (int)k], origin, scale, high, low, glo, ghi);
            out.i32(1);
            out.i32((int)an.num_frames);
            out.vert(glo);
            out.vert(ghi);
            for (uint k = 0; k < an.num_frames; k++) out.f32(1 / an.framerate);
            for (uint k = 0; k < an.num_frames; k++) {
                qmdl_vertex_t lo = EMPTYMIN, hi = EMPTYMAX;
                quantiseframe(outframes[next++], origin, scale, high, low, lo, hi);
                writeframe(out, lo, hi, name, high, low, md16);
            }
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
