// Mesh primitives to surfaces: every triangle primitive of a mesh becomes a
// surface with float attributes, 16-bit indices in reversed winding, morph
// target blocks, four bone influences per vertex (glTF node indices until the
// bone order is fixed), properties from the primitive's extras, the model
// bounds and one skin per material variant.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gltf.h"
#include "util.h"

namespace {

// The accessor of an attribute of the primitive.
void attribute(gltf_state *s, json_node *prim, const char *name, gltf_accessor *out) {
    GLTF_GetAccessor(s, out, JSON_FindChild(JSON_FindChild(prim, "attributes"), name));
}

// Reads the joint values of every vertex and maps them through the current skin's joint table.
void readjoints(gltf_state *s, const gltf_accessor &j, int numverts, unsigned short (*out)[4]) {
    if (j.normalized) GLTF_Warn(s, "GLTF_AccessorToDataBone: %s: normalised input\n", s->mod->name);
    int size;
    switch (j.componentType) {
    case 5120:
    case 5121: size = 1; break;
    case 5122:
    case 5123: size = 2; break;
    case 5125:
    case 5126: size = 4; break;
    case 0: size = 0; break;
    default:
        GLTF_Warn(s, "GLTF_AccessorToDataBone: %s: glTF2 unsupported componentType (%i)\n", s->mod->name,
                  j.componentType);
        size = 0;
        break;
    }
    if (!size) {
        memset(out, 0, (size_t)numverts * sizeof(*out));
        return;
    }
    int cols = (int)(j.type & 0xFF);
    int comps = cols < 4 ? cols : 4;
    for (int v = 0; v < numverts; v++) {
        uint64_t base = (uint64_t)v * j.stride;
        bool present = base <= j.length && j.length - base >= (size_t)comps * (size_t)size;
        for (int k = 0; k < 4; k++) {
            unsigned int value = 0;
            if (k < comps && present) {
                const unsigned char *p = j.data + base + (size_t)k * (size_t)size;
                if (j.componentType == 5126) {
                    float f;
                    memcpy(&f, p, 4);
                    value = f >= 0 && f < 8192 ? (unsigned int)f : 0;
                } else if (size == 1) {
                    value = *p;
                } else if (size == 2) {
                    uint16_t u;
                    memcpy(&u, p, 2);
                    value = u;
                } else {
                    memcpy(&value, p, 4);
                }
                if (value >= GLTF_MAXNODES) value = 0;
            }
            out[v][k] = (unsigned short)s->bonemap[k < comps ? value : 0];
        }
    }
}

// Reads the primitive's indices (false: a type that is not read, the primitive is skipped).
bool readindices(gltf_state *s, const gltf_accessor &a, surface_s *surf, int numverts) {
    if (a.data) {
        int size = a.componentType == 5121 ? 1 : a.componentType == 5123 ? 2 : a.componentType == 5125 ? 4 : 0;
        if (!size) return false;
        surf->numindexes = a.count;
        surf->indexes = (unsigned short *)GLTF_Alloc(s, (size_t)a.count, sizeof(unsigned short));
        for (int i = 0; i < a.count; i++) {
            uint64_t at = (uint64_t)i * a.stride;
            uint32_t v = 0;
            if (at <= a.length && a.length - at >= (size_t)size) {
                if (size == 1) v = a.data[at];
                else if (size == 2) {
                    uint16_t u;
                    memcpy(&u, a.data + at, 2);
                    v = u;
                } else {
                    memcpy(&v, a.data + at, 4);
                }
            }
            surf->indexes[i] = (unsigned short)v;
        }
    } else {
        surf->numindexes = numverts;
        surf->indexes = (unsigned short *)GLTF_Alloc(s, (size_t)numverts, sizeof(unsigned short));
        for (int i = 0; i < numverts; i++) surf->indexes[i] = (unsigned short)i;
    }
    for (int i = 2; i < surf->numindexes; i += 3) {
        unsigned short t = surf->indexes[i - 2];
        surf->indexes[i - 2] = surf->indexes[i];
        surf->indexes[i] = t;
    }
    return true;
}

// Reads the primitive's properties from its extras.
void readextras(json_node *prim, int meshindex, surface_s *surf) {
    surf->surfaceid = JSON_GetInteger(prim, "extras.zarn.surfaceid", meshindex);
    surf->contents = JSON_GetInteger(prim, "extras.zarn.contents", 0x2000000);
    surf->surfaceflags = JSON_GetInteger(prim, "extras.zarn.surfaceflags", 0);
    surf->geomset = (unsigned short)JSON_GetInteger(prim, "extras.zarn.geomset", -1);
    surf->geomid = (unsigned short)JSON_GetInteger(prim, "extras.zarn.geomid", 0);
    surf->mindist = (float)JSON_GetInteger(prim, "extras.zarn.mindist", 0);
    surf->maxdist = (float)JSON_GetInteger(prim, "extras.zarn.maxdist", 0);
}

// The skins: skin 0 from the primitive's material, the others copies of it unless a variant
// mapping gives them a material of their own.
void readskins(gltf_state *s, json_node *prim, surface_s *surf) {
    surf->numskins = s->variations + 1;
    surf->skins = (skin_s *)GLTF_Alloc(s, (size_t)surf->numskins, sizeof(skin_s));
    bool colours = surf->colors4f || surf->colors4b;
    GLTF_LoadMaterial(s, JSON_FindChild(prim, "material"), &surf->skins[0], colours);
    for (int i = 1; i < surf->numskins; i++) surf->skins[i] = surf->skins[0];
    json_node *mappings = JSON_FindChild(prim, "extensions.KHR_materials_variants.mappings");
    for (unsigned int m = 0; json_node *mapping = JSON_GetIndexed(mappings, m); m++) {
        json_node *variants = JSON_FindChild(mapping, "variants");
        int previous = -1;
        for (unsigned int k = 0; json_node *v = JSON_GetIndexed(variants, k); k++) {
            unsigned int skin = JSON_GetUInteger(v, nullptr, 0) + 1;
            if (!skin || skin >= (unsigned int)surf->numskins) continue;
            if (previous < 0) GLTF_LoadMaterial(s, JSON_FindChild(mapping, "material"), &surf->skins[skin], colours);
            else
                surf->skins[skin] = surf->skins[previous];
            previous = (int)skin;
        }
    }
}

}  // namespace

void GLTF_ProcessMesh(gltf_state *s, json_node *meshref, int ownbone, const double *bindshape) {
    int meshindex;
    json_node *mesh = GLTF_FindJSONID(s, "meshes", meshref, &meshindex);
    if (!mesh) return;
    json_node *meshname = JSON_FindChild(mesh, "name");
    json_node *meshweights = JSON_FindChild(mesh, "weights");
    GLTF_FlagExtras(mesh);
    char name[128] = "";
    JSON_GetString(meshname, nullptr, name, sizeof(name), "");
    int morphs = 0;
    json_node *primitives = JSON_FindChild(mesh, "primitives");
    for (unsigned int p = 0; json_node *prim = JSON_GetIndexed(primitives, p); p++) {
        int mode = JSON_GetInteger(prim, "mode", 4);
        if (mode != 4) {
            GLTF_Warn(s, "Primitive mode %i not supported\n", mode);
            continue;
        }
        json_node *targets = JSON_FindChild(prim, "targets");
        int numtargets = (int)JSON_GetCount(targets);
        if (!morphs) morphs = numtargets;
        else if (numtargets != morphs)
            GLTF_Warn(s, "morphtargets count changed between primitives\n");
        GLTF_Reserve(s, (size_t)morphs * 3, sizeof(gltf_accessor));
        std::vector<gltf_accessor> morph((size_t)morphs * 3);
        for (int t = 0; t < morphs; t++) {
            json_node *target = JSON_GetIndexed(targets, (unsigned)t);
            GLTF_GetAccessor(s, &morph[t * 3 + 0], JSON_FindChild(target, "POSITION"));
            GLTF_GetAccessor(s, &morph[t * 3 + 1], JSON_FindChild(target, "NORMAL"));
            GLTF_GetAccessor(s, &morph[t * 3 + 2], JSON_FindChild(target, "TANGENT"));
        }
        GLTF_FlagExtras(prim);

        gltf_accessor pos, tc0, tc1, norm, tang, col, idx, joints, weights;
        attribute(s, prim, "POSITION", &pos);
        if (!pos.count) continue;
        int numverts = pos.count;
        attribute(s, prim, "TEXCOORD_0", &tc0);
        attribute(s, prim, "TEXCOORD_1", &tc1);
        attribute(s, prim, "NORMAL", &norm);
        attribute(s, prim, "TANGENT", &tang);
        attribute(s, prim, "COLOR_0", &col);
        GLTF_GetAccessor(s, &idx, JSON_FindChild(prim, "indices"));
        attribute(s, prim, s->ver == 2 ? "JOINTS_0" : "JOINT", &joints);
        attribute(s, prim, s->ver == 2 ? "WEIGHTS_0" : "WEIGHT", &weights);
        json_node *attrs = JSON_FindChild(prim, "attributes");
        if (JSON_GetInteger(attrs, "JOINTS_1", -1) != -1 || JSON_GetInteger(attrs, "WEIGHTS_1", -1) != -1)
            GLTF_Warn(s, "%s: only 4 bones supported per vert\n", s->mod->name);

        surface_s *surf = (surface_s *)GLTF_Alloc(s, 1, sizeof(surface_s) + (size_t)morphs * sizeof(float));
        copystring(surf->name, name, sizeof(surf->name));
        readextras(prim, meshindex, surf);
        surf->vertgroup = surf->riggroup = s->numsurfaces;
        surf->numverts = numverts;
        if (!readindices(s, idx, surf, numverts)) continue;
        int largest = -1;
        for (int i = 0; i < surf->numindexes; i++)
            if (surf->indexes[i] > largest) largest = surf->indexes[i];
        if (largest >= numverts) {
            printf("%s: %s Index list exceeds vertex count range\n", s->mod->name, name);
            continue;
        }

        surf->AnimateMorphs = GLTF_AnimateMorphs;
        for (int t = 0; t < morphs; t++) surf->morphweights[t] = (float)JSON_GetIndexedFloat(meshweights, (unsigned)t, 0);
        surf->nummorphs = morphs;

        size_t blocks = (size_t)(morphs + 1);
        surf->positions = (float(*)[4])GLTF_Alloc(s, blocks * (size_t)numverts, 4 * sizeof(float));
        surf->normals = (float(*)[3])GLTF_Alloc(s, blocks * (size_t)numverts, 3 * sizeof(float));
        surf->svec = (float(*)[3])GLTF_Alloc(s, blocks * (size_t)numverts, 3 * sizeof(float));
        surf->tvec = (float(*)[3])GLTF_Alloc(s, blocks * (size_t)numverts, 3 * sizeof(float));
        for (size_t b = 0; b < blocks; b++) {
            const gltf_accessor *ap = b ? &morph[(b - 1) * 3] : &pos, *an = b ? &morph[(b - 1) * 3 + 1] : &norm,
                                *at = b ? &morph[(b - 1) * 3 + 2] : &tang;
            size_t first = b * (size_t)numverts;
            GLTF_AccessorToDataF(s, numverts, 4, ap, &surf->positions[first][0]);
            GLTF_AccessorToDataF(s, numverts, 3, an, &surf->normals[first][0]);
            GLTF_AccessorToTangents(s, numverts, surf->normals + first, at, surf->svec + first, surf->tvec + first);
        }
        surf->texcoords = (float(*)[2])GLTF_AccessorToDataF(s, numverts, 2, &tc0, nullptr);
        if (tc1.data) surf->lmcoords = (float(*)[2])GLTF_AccessorToDataF(s, numverts, 2, &tc1, nullptr);
        surf->ownbone = ownbone;

        if (col.data) {
            if (col.componentType == 5121) {
                surf->colors4b = (unsigned char(*)[4])GLTF_Alloc(s, (size_t)numverts, 4);
                int n = (int)(col.type & 0xFF) < 4 ? (int)(col.type & 0xFF) : 4;
                for (int v = 0; v < numverts; v++) {
                    uint64_t at = (uint64_t)v * col.stride;
                    if (at <= col.length && col.length - at >= (size_t)n) memcpy(surf->colors4b[v], col.data + at, (size_t)n);
                }
            } else {
                surf->colors4f = (float(*)[4])GLTF_AccessorToDataF(s, numverts, 4, &col, nullptr);
            }
        }

        surf->bonenums = (unsigned short(*)[4])GLTF_Alloc(s, (size_t)numverts, sizeof(*surf->bonenums));
        surf->boneweights = (float(*)[4])GLTF_Alloc(s, (size_t)numverts, sizeof(*surf->boneweights));
        if (joints.data && weights.data) {
            readjoints(s, joints, numverts, surf->bonenums);
            GLTF_AccessorToDataF(s, numverts, 4, &weights, &surf->boneweights[0][0]);
            for (int v = 0; v < numverts; v++) {
                float *w = surf->boneweights[v];
                float sum = w[0] + w[1] + w[2] + w[3];
                if (w[0] == 0 && w[1] == 0 && w[2] == 0 && w[3] == 0) w[0] = w[1] = w[2] = w[3] = 0.5f;
                else if (sum != 0)
                    for (int k = 0; k < 4; k++) w[k] /= sum;
            }
        } else {
            for (int v = 0; v < numverts; v++) {
                surf->bonenums[v][0] = (unsigned short)ownbone;
                surf->boneweights[v][0] = 1;
            }
        }

        if (bindshape) {
            const double *m = bindshape;
            for (int v = 0; v < numverts; v++) {
                float *p = surf->positions[v];
                double x = p[0], y = p[1], z = p[2];
                for (int r = 0; r < 3; r++) p[r] = (float)(m[0 * 4 + r] * x + m[1 * 4 + r] * y + m[2 * 4 + r] * z + m[3 * 4 + r]);
            }
            if (norm.data) TransformDirArray(surf->normals, m, numverts);
            if (tang.data) {
                TransformDirArray(surf->svec, m, numverts);
                TransformDirArray(surf->tvec, m, numverts);
            }
        }

        float *mins = s->mod->mins, *maxs = s->mod->maxs;
        for (int v = 0; v < numverts; v++)
            for (int k = 0; k < 3; k++) {
                mins[k] = fminf(mins[k], surf->positions[v][k]);
                maxs[k] = fmaxf(maxs[k], surf->positions[v][k]);
            }

        readskins(s, prim, surf);

        if (!tang.data) {
            modfuncs->AccumulateTangents(surf->positions, surf->texcoords, surf->normals, surf->svec, surf->tvec,
                                         surf->indexes, surf->numindexes, !norm.data);
            modfuncs->NormaliseTangents(surf->normals, surf->svec, surf->tvec, surf->numverts, !norm.data);
        }
        s->numsurfaces++;
        surf->next = s->mod->surfaces;
        s->mod->surfaces = surf;
    }
}
