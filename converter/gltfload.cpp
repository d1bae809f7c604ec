// The converter's loaders for ".glb" and ".gltf" inputs: they run the glTF
// importer on a fresh engine model and copy the finished model into the
// import arrays (skeleton, animations sampled pose by pose, vertices and
// triangles of every surface); the import pipeline then runs the shared steps.
//
// The bind pose of the import is the skeleton's rest pose as the pose
// callback gives it (root bones carry the change to z-up and the scale), and
// vertices are placed in it: a vertex goes through the blend of its bones'
// rest matrices times their inverse bind matrices, so the model stands as the
// glTF scene shows it, and animation frames move it from there.
#include <sys/stat.h>

#include <cmath>
#include <memory>
#include <vector>

#include "converter.h"
#include "gltf.h"

namespace zarn {

namespace {

// The affine 3x4 of 12 floats (rows of 4).
Matrix3x4 tomatrix(const float *m) {
    return Matrix3x4(Vec4(m[0], m[1], m[2], m[3]), Vec4(m[4], m[5], m[6], m[7]), Vec4(m[8], m[9], m[10], m[11]));
}

bool finite(const Vec3 &v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool finite(const Vec4 &v) { return finite(Vec3(v)) && std::isfinite(v.w); }
bool finite(const transform &t) { return finite(t.pos) && finite(t.orient) && finite(t.scale); }

// The direction n through the linear part of m, as a normal: the inverse transpose, normalised.
Vec3 transformnormal(const Matrix3x4 &m, const Vec3 &n) {
    Vec3 r0(m.a.x, m.a.y, m.a.z), r1(m.b.x, m.b.y, m.b.z), r2(m.c.x, m.c.y, m.c.z);
    Vec3 c0 = r1.cross(r2), c1 = r2.cross(r0), c2 = r0.cross(r1);   // rows of the cofactor matrix
    double det = r0.dot(c0);
    Vec3 out = det != 0 ? Vec3(c0.dot(n), c1.dot(n), c2.dot(n)) * (det < 0 ? -1.0 : 1.0) : m.transform(n) - m.transform(Vec3());
    double len = out.magnitude();
    return len > 0 ? out * (1.0 / len) : Vec3(0, 0, 0);
}

// The name of an animation without one: the model path without its extension.
const char *pathname(const char *path) {
    char name[260];
    copystring(name, path, sizeof(name));
    if (char *dot = strrchr(name, '.')) *dot = '\0';
    return getnamekey(name);
}

bool notfinite(const model_s *mod, const char *what, const char *name) {
    conoutf("%s: %s %s is not a finite number", mod->name, what, name);
    return false;
}

// Reads the whole file and runs one importer entry on it.
bool load(const char *filename, const filespec &spec, bool glb) {
    std::unique_ptr<model_s> mod(new model_s());
    if (strlen(filename) >= sizeof(mod->name)) return false;
    copystring(mod->name, filename, sizeof(mod->name));
    std::unique_ptr<stream> f(openfile(filename, "rb"));
    if (!f) return false;
    long size = f->size();
    if (size < 0) return false;
    std::unique_ptr<unsigned char[]> data(new unsigned char[size ? (size_t)size : 1]);
    for (long got = 0; got < size;) {
        int n = f->read(data.get() + got, (int)(size - got > (1 << 30) ? (1 << 30) : size - got));
        if (n <= 0) return false;
        got += n;
    }
    SetupZARNPluginFuncs();
    if (!Plug_GLTF_Init()) return false;
    bool ok = glb ? Mod_LoadGLBModel(mod.get(), data.get(), (size_t)size) : Mod_LoadGLTFModel(mod.get(), data.get(), (size_t)size);
    data.reset();
    f.reset();
    return ok && loadzarn(mod.get(), spec);
}

}  // namespace

transform zarntransform(const float *m, bool invert) {
    Vec3 col[3] = {Vec3(m[0], m[4], m[8]), Vec3(m[1], m[5], m[9]), Vec3(m[2], m[6], m[10])};
    Vec3 scale(col[0].magnitude(), col[1].magnitude(), col[2].magnitude());
    if (col[0].dot(col[1].cross(col[2])) < 0) scale = -scale;
    // The rotation: columns divided by their scale; a column of scale 0 is made from the others.
    Vec3 u[3];
    for (int j = 0; j < 3; j++) u[j] = scale[j] != 0 ? col[j] / scale[j] : Vec3();
    for (int j = 0; j < 3; j++) {
        if (u[j].squaredlen() > 0) continue;
        u[j] = u[(j + 1) % 3].cross(u[(j + 2) % 3]);
        if (u[j].squaredlen() == 0) u[j][j] = 1;
    }
    Matrix3x3 rot(Vec3(u[0].x, u[1].x, u[2].x), Vec3(u[0].y, u[1].y, u[2].y), Vec3(u[0].z, u[1].z, u[2].z));
    Quat q;
    q.convertmatrix(rot);
    double len = q.magnitude();
    q = len > 0 && std::isfinite(len) ? Quat(Vec4(q) * (1 / len)) : Quat(0, 0, 0, 1);
    Vec3 pos(m[3], m[7], m[11]);
    if (invert) {
        // The transform of the inverse matrix (exact when the matrix carries no scale).
        pos = -Vec3(rot.a.x * pos.x + rot.b.x * pos.y + rot.c.x * pos.z, rot.a.y * pos.x + rot.b.y * pos.y + rot.c.y * pos.z,
                    rot.a.z * pos.x + rot.b.z * pos.y + rot.c.z * pos.z);
        q = q.conjugate();
    }
    if (q.w > 0) q = Quat(-q.x, -q.y, -q.z, -q.w);
    return transform(pos, q, scale);
}

bool loadglb(const char *filename, const filespec &spec) { return load(filename, spec, true); }

bool loadgltf(const char *filename, const filespec &spec) { return load(filename, spec, false); }

bool loadzarn(const model_s *mod, const filespec &spec) {
    if (mod->type != 2 || !mod->surfaces) return false;
    resetimporter(spec);
    const surface_s *first = mod->surfaces;
    int numbones = first->numbones;
    const gltf_bonerest *rest = (const gltf_bonerest *)first->rest;

    // Skeleton: the rest pose of every bone, parent-relative, and its absolute matrix.
    std::vector<Matrix3x4> base((size_t)numbones);
    hashtable<const char *, int> names;
    for (int i = 0; i < numbones; i++) {
        const bone_s &b = first->bones[i];
        float local[12];
        if (b.parent < 0) {
            memcpy(local, first->bindpose + (size_t)i * 12, sizeof(local));
        } else {
            for (int k = 0; k < 12; k++) local[k] = (float)rest[i].local[k];
        }
        transform t = zarntransform(local, false);
        if (!finite(t)) return notfinite(mod, "the rest pose of bone", b.name);
        Matrix3x4 m(t.orient, t.pos, t.scale);
        base[(size_t)i] = b.parent < 0 ? m : base[(size_t)b.parent] * m;
        ejoint &j = ejoints.add();
        j.name = b.name;
        j.parent = b.parent < 0 ? -1 : b.parent;
        if (int *earlier = names.access(b.name)) {
            conoutf("warning: Bones %i and %i are both called %s", *earlier, i, b.name);
            char renamed[100];
            formatstring(renamed, "b#%i %s", i, b.name);
            j.name = getnamekey(renamed);
        } else {
            names[b.name] = i;
        }
        eposes.add(t);
    }

    // Animations, sampled pose by pose at the record's rate.
    long long poses = 0;
    for (int a = 0; a < first->numanims; a++)
        if (first->anims[a].numposes > 0) poses += (long long)first->anims[a].numposes * (numbones ? numbones : 1);
    struct stat st;
    if (!posesfit(poses, stat(mod->name, &st) == 0 ? (long long)st.st_size : -1)) return false;
    for (int a = 0; a < first->numanims; a++) {
        const animation_s &anim = first->anims[a];
        if (anim.numposes <= 0) continue;
        if (!std::isfinite(anim.rate) || anim.rate <= 0) return notfinite(mod, "the frame rate of animation", anim.name);
        int firstframe = eframes.length;
        std::vector<float> buffer((size_t)(numbones > 8 ? numbones : 8) * 12);
        for (int h = 0; h < anim.numposes; h++) {
            const float *matrices;
            if (anim.GetBoneData) matrices = anim.GetBoneData(first, &anim, h / anim.rate, buffer.data(), 0, numbones);
            else if (anim.data)
                matrices = (const float *)anim.data;
            else
                matrices = first->bindpose;
            if (anim.skeltype != 0 || (!anim.GetBoneData && !anim.data))
                conoutf("warning: Unusable skeletal type for import - %i", anim.skeltype != 0 ? anim.skeltype : 1);
            eframes.add(eposes.length);
            for (int i = 0; i < numbones; i++) {
                transform t = zarntransform(matrices + (size_t)i * 12, false);
                if (!finite(t)) return notfinite(mod, "a pose of bone", first->bones[i].name);
                eposes.add(t);
            }
        }
        eanim &e = eanims.add();
        e.name = spec.name ? getnamekey(spec.name) : anim.name[0] ? getnamekey(anim.name) : pathname(mod->name);
        e.startframe = firstframe;
        e.endframe = eframes.length;
        e.fps = anim.rate;
        e.flags = (anim.loop ? 1u : 0u) | spec.flags;
    }

    // Each bone's rest matrix times its inverse bind matrix: where its weight places a vertex.
    std::vector<Matrix3x4> place((size_t)numbones);
    for (int i = 0; i < numbones; i++) place[(size_t)i] = base[(size_t)i] * tomatrix(first->bones[i].inverse);

    for (const surface_s *surf = mod->surfaces; surf; surf = surf->next) {
        if (surf->riggroup != first->riggroup) {
            conoutf("warning: Ignoring surface %s as it has a different rig", surf->name);
            continue;
        }
        if (!surf->numindexes) continue;
        int basevert = epositions.length;
        const char *material;
        if (surf->numskins > 0) {
            const skin_s &skin = surf->skins[0];
            const texture_s *tex = skin.numframes > 0 && skin.frames ? skin.frames[0].base : nullptr;
            material = tex && tex->name[0] != '$' ? tex->name : skin.name;
        } else {
            material = surf->name;
        }
        if (surf->nummorphs)
            conoutf("warning: Morph targets on input surface \"%s\" \"%s\" cannot be supported", surf->name, material);
        if (surf->colors4f || surf->colors4b) padto(ecolors, basevert, neutralcolor);
        for (int v = 0; v < surf->numverts; v++) {
            etexcoords.add(Vec4(surf->texcoords[v][0], surf->texcoords[v][1], 0, 0));
            if (surf->colors4f) {
                const float *c = surf->colors4f[v];
                ecolors.add(Vec4(c[0], c[1], c[2], c[3]));
            } else if (surf->colors4b) {
                const unsigned char *c = surf->colors4b[v];
                ecolors.add(Vec4(c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, c[3] / 255.0));
            }
            // The bones the vertex hangs on; IQM numbers blend bones in a byte.
            const unsigned short *bn = surf->bonenums[v];
            const float *bw = surf->boneweights[v];
            blendcombo blend;
            Matrix3x4 m;
            double total = 0;
            for (int k = 0; k < 4; k++)
                if (bw[k] > 0 && bn[k] < numbones) total += bw[k];
            if (total > 0) {
                m = Matrix3x4(Vec4(0, 0, 0, 0), Vec4(0, 0, 0, 0), Vec4(0, 0, 0, 0));
                for (int k = 0; k < 4; k++) {
                    if (!(bw[k] > 0) || bn[k] >= numbones) continue;
                    m += place[bn[k]] * (bw[k] / total);
                    if (bn[k] <= 255) blend.addweight(bw[k], bn[k]);
                }
            } else if (surf->ownbone >= 0 && surf->ownbone < numbones) {
                m = place[(size_t)surf->ownbone];
            }
            blend.finalize();
            eblends.add(blend);
            Vec3 p = m.transform(Vec3(surf->positions[v][0], surf->positions[v][1], surf->positions[v][2]));
            Vec3 n = transformnormal(m, Vec3(surf->normals[v][0], surf->normals[v][1], surf->normals[v][2]));
            if (!finite(p) || !finite(n) || !finite(etexcoords.last()) || (!ecolors.empty() && !finite(ecolors.last())))
                return notfinite(mod, "a vertex of mesh", surf->name);
            epositions.add(Vec4(p, 0));
            // A vertex without a normal gets one from smoothing.
            enormals.add(n.squaredlen() > 0 ? n : missingnormal);
        }
        emesh &em = emeshes.add();
        em.name = getnamekey(surf->name);
        em.material = getnamekey(material);
        em.firsttri = etriangles.length;
        em.used = false;
        em.explicitprops = true;
        em.meshprops.contents = surf->contents;
        em.meshprops.surfaceflags = surf->surfaceflags;
        em.meshprops.body = surf->surfaceid;
        em.meshprops.geomset = surf->geomset;
        em.meshprops.geomid = surf->geomid;
        em.meshprops.mindist = surf->mindist;
        em.meshprops.maxdist = surf->maxdist;
        for (int i = 2; i < surf->numindexes; i += 3) {
            etriangle &t = etriangles.add();
            t.smoothgroup = -1;
            for (int k = 0; k < 3; k++) t.vert[k] = (uint)(basevert + surf->indexes[i - 2 + k]);
        }
    }
    return true;
}

}  // namespace zarn
