// Model assembly: the plugin start, the GLB container and the text entry,
// and the load of one document: version and extension checks, the walk of the
// scene's node hierarchy (world matrices, skins, meshes), the parent-first
// bone order every surface shares, and the finishing of surfaces and model.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "gltf.h"
#include "util.h"

// The first two pointers must be set before Plug_GLTF_Init runs, which returns 0 when either is
// null; it fetches the other two itself.
corefunctable *plugfuncs;
cvarfunctable *cvarfuncs;
fsfunctable *filefuncs;
modelfunctable *modfuncs;

// Created by Plug_GLTF_Init and read through without a null check during a load, so no model may
// be loaded before it has run.
cvar_s *mod_gltf_scale, *mod_gltf_fixbuggyanims, *mod_gltf_loop, *mod_gltf_privatematerials,
    *mod_gltf_ignoretechniques, *mod_gltf_standardorientation;

namespace {

struct extension {
    const char *name;
    bool supported, experimental;
};

// An unsupported entry stops the load when a document requires it, but only prints a notice when
// the document merely uses it. The entry with the null name ends the search, so it must stay last.
const extension extensions_v2[] = {
    {"KHR_materials_pbrSpecularGlossiness", true, false},
    {"KHR_materials_unlit", true, false},
    {"KHR_mesh_quantization", true, false},
    {"MSFT_texture_dds", true, false},
    {"MSFT_packing_occlusionRoughnessMetallic", true, false},
    {"KHR_materials_variants", true, false},
    {"KHR_materials_ior", true, false},
    {"KHR_materials_transmission", true, true},
    {"KHR_materials_volume", true, true},
    {"KHR_draco_mesh_compression", false, false},
    {"KHR_texture_transform", false, true},
    {"KHR_materials_sheen", false, true},
    {"KHR_materials_clearcoat", false, true},
    {nullptr, false, false},
};

const extension extensions_v1[] = {
    {"KHR_binary_glTF", true, false},
    {"KHR_materials_common", true, false},
    {nullptr, false, false},
};

const extension *findextension(const extension *table, const char *name) {
    for (; table->name; table++)
        if (!strcmp(table->name, name)) return table;
    return nullptr;
}

// Row-major 4x4, so indices 0, 5, 10 and 15 are the diagonal.
void identity(double *m) {
    memset(m, 0, 16 * sizeof(double));
    m[0] = m[5] = m[10] = m[15] = 1;
}

// Built byte by byte, so it works at any alignment and on any host byte order. The casts come
// before the shifts because a top byte of 128 or more would not fit a signed int once shifted by
// 24. Bytes 67 6C 54 46 (hex) give 0x46546C67.
uint32_t le32(const unsigned char *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

// The node's local matrix and rest values, from "matrix" or from rotation, scale and translation.
void readlocal(gltf_node *b, json_node *node) {
    if (json_node *matrix = JSON_FindChild(node, "matrix")) {
        // glTF stores matrices by column and this loader keeps them by row, so the indices are
        // swapped: element 12 of the file, the x translation, lands in local[3]. Absent elements
        // fall back to the identity.
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++) b->local[r * 4 + c] = JSON_GetIndexedFloat(matrix, (unsigned)(c * 4 + r), r == c);
        // The matrix is not split into parts: the rest rotation, scale and translation stay
        // neutral and only local carries the transform.
        b->rot[0] = b->rot[1] = b->rot[2] = 0;
        b->rot[3] = 1;
        b->scale[0] = b->scale[1] = b->scale[2] = 1;
        b->trans[0] = b->trans[1] = b->trans[2] = 0;
        return;
    }
    json_node *rot = JSON_FindChild(node, "rotation"), *scale = JSON_FindChild(node, "scale"),
              *trans = JSON_FindChild(node, "translation");
    // glTF orders a quaternion x, y, z, w, so the fallback of 1 at index 3 gives no rotation.
    for (int i = 0; i < 4; i++) b->rot[i] = JSON_GetIndexedFloat(rot, (unsigned)i, i == 3);
    for (int i = 0; i < 3; i++) {
        b->scale[i] = JSON_GetIndexedFloat(scale, (unsigned)i, 1);
        b->trans[i] = JSON_GetIndexedFloat(trans, (unsigned)i, 0);
    }
    // T x R x S, the rotation in single precision.
    float x = (float)b->rot[0], y = (float)b->rot[1], z = (float)b->rot[2], w = (float)b->rot[3];
    float x2 = x * 2, y2 = y * 2, z2 = z * 2;
    float xx = x * x2, xy = x * y2, xz = x * z2, yy = y * y2, yz = y * z2, zz = z * z2, wx = w * x2, wy = w * y2,
          wz = w * z2;
    // The formula holds for a unit quaternion, and nothing here normalises it. A quarter turn
    // about z has z = w = 0.7071, so zz and wz are both 1 and the rows become (0,-1,0), (1,0,0),
    // (0,0,1), which takes +x to +y.
    float r[3][3] = {{1 - (yy + zz), xy - wz, xz + wy}, {xy + wz, 1 - (xx + zz), yz - wx}, {xz - wy, yz + wx, 1 - (xx + yy)}};
    for (int i = 0; i < 3; i++) {
        // Scaling column j by scale[j] applies the scale before the rotation, along the node's own
        // axes.
        for (int j = 0; j < 3; j++) b->local[i * 4 + j] = (double)r[i][j] * b->scale[j];
        b->local[i * 4 + 3] = b->trans[i];
    }
    b->local[12] = b->local[13] = b->local[14] = 0;
    b->local[15] = 1;
}

// The node index of a glTF 1 joint name: the first node that bears it.
int findjointname(gltf_state *s, const char *name) {
    // The map is built on the first lookup and kept in the state until release. It holds document
    // node indices, so the first call must come after readnodes has filled the table, and its
    // results are no longer table positions once orderbones has run. emplace ignores a name
    // already present, which is why the first bearer wins.
    auto *names = (std::unordered_map<std::string, int> *)s->jointnames;
    if (!names) {
        names = new std::unordered_map<std::string, int>();
        s->jointnames = names;
        for (unsigned int i = 0; i < s->numbones; i++) names->emplace(s->bones[i].jointname, (int)i);
    }
    auto it = names->find(name);
    return it == names->end() ? -1 : it->second;
}

// Reads the node's skin into the joint table and the joints' inverse bind matrices; for glTF 1
// also its bind shape matrix (true when there is one to hand to the meshes).
bool readskin(gltf_state *s, json_node *skinref, double *bindshape) {
    json_node *skin = GLTF_FindJSONID(s, "skins", skinref, nullptr);
    json_node *joints = JSON_FindChild(skin, s->ver == 2 ? "joints" : "jointNames");
    gltf_accessor ibm;
    GLTF_GetAccessor(s, &ibm, JSON_FindChild(skin, "inverseBindMatrices"));
    // Only float components (5126) in 4x4 form are read; with anything else the count is 0 and
    // every joint listed gets an identity inverse.
    int matrices = ibm.componentType == 5126 && ibm.type == 0x0404 ? ibm.count : 0;
    // During the walk this table maps a skin's joint number to a document node, and the next skin
    // overwrites it. Clearing it makes joints beyond the list point at node 0. After the walk
    // remapbones reuses the same memory for another mapping.
    memset(s->bonemap, 0, GLTF_MAXNODES * sizeof(int));
    for (unsigned int j = 0; j < GLTF_MAXNODES; j++) {
        json_node *e = JSON_GetIndexed(joints, j);
        if (!e) break;
        int node;
        if (s->ver == 1) {
            char name[64];
            JSON_GetString(e, nullptr, name, sizeof(name), "");
            node = findjointname(s, name);
        } else {
            // A value that can't be read becomes the largest unsigned number, fails the range test
            // and so counts as unknown, like an index past the table.
            unsigned int v = JSON_GetUInteger(e, nullptr, 0xFFFFFFFFu);
            node = v < s->numbones ? (int)v : -1;
        }
        // The first unknown joint ends the list; later joints keep node 0, even if their own
        // entries are valid.
        if (node < 0) break;
        s->bonemap[j] = node;
        double *inv = s->bones[node].inverse;
        uint64_t at = (uint64_t)j * ibm.stride;
        // The offset is 64-bit and is compared with the length before the subtraction, so neither
        // step can wrap. With stride 64 and 128 bytes of data, joint 1 starts at 64 and has
        // exactly its 64 bytes left; joint 2 starts at 128, has none, and gets the identity.
        if ((int)j < matrices && ibm.data && at <= ibm.length && ibm.length - at >= 64) {
            float m[16];
            // Copied out first because the file data need not be aligned for floats; the loop then
            // turns columns into rows as readlocal does.
            memcpy(m, ibm.data + at, sizeof(m));
            for (int r = 0; r < 4; r++)
                for (int c = 0; c < 4; c++) inv[r * 4 + c] = m[c * 4 + r];
        } else {
            identity(inv);
        }
    }
    JSON_FindChild(skin, "name");
    // For glTF 2 bindshape stays unset, and the false result keeps setupnode from passing it on.
    if (s->ver != 1) return false;
    json_node *m = JSON_FindChild(skin, "bindShapeMatrix");
    // Indices divisible by 5 are the diagonal, so missing elements give an identity. The elements
    // keep the file's order; unlike the inverse bind matrices they are not transposed here.
    for (unsigned int i = 0; i < 16; i++) bindshape[i] = JSON_GetIndexedFloat(m, i, i % 5 == 0);
    return true;
}

// Steps of a node before its children: parent, matrices, skin and meshes.
__attribute__((noinline)) void setupnode(gltf_state *s, json_node *node, int index, const double *parentworld,
                                         int parent) {
    gltf_node *b = &s->bones[index];
    b->parent = parent;
    readlocal(b, node);
    // The parent's world matrix must be final before this product, which the depth-first walk
    // ensures by setting up a node before its children.
    GLTF_MatrixMultiply(b->world, parentworld, b->local);
    // This buffer sits in setupnode's own stack frame. Being noinline keeps it out of the
    // recursive processnode, where a deep hierarchy would hold a copy per level.
    double bindshape[16];
    bool hasbindshape = false;
    // The skin comes before the meshes so that the joint table and bind shape belong to this node
    // when GLTF_ProcessMesh is called.
    if (json_node *skin = JSON_FindChild(node, "skin")) hasbindshape = readskin(s, skin, bindshape);
    if (s->ver == 2) {
        if (json_node *mesh = JSON_FindChild(node, "mesh")) GLTF_ProcessMesh(s, mesh, index, nullptr);
    } else {
        json_node *meshes = JSON_FindChild(node, "meshes");
        for (unsigned int i = 0; json_node *m = JSON_GetIndexed(meshes, i); i++)
            GLTF_ProcessMesh(s, m, index, hasbindshape ? bindshape : nullptr);
    }
}

// A node and, depth first, its children. A node met again on its own path (a cycle) ends the
// load, and so does a walk that reaches more nodes than the table holds (one node under many
// parents, which is processed once per parent).
void processnode(gltf_state *s, json_node *ref, const double *parentworld, int parent) {
    int index;
    json_node *node = GLTF_FindJSONID(s, "nodes", ref, &index);
    // Skipped without a message, since readnodes prints the limit when it cuts the node list.
    if (index >= GLTF_MAXNODES) return;
    if (index < 0 || (unsigned int)index >= s->numbones || !node) {
        printf("%s: Invalid node index %i\n", s->mod->name, index);
        return;
    }
    // The flag is set only while a node's children are walked, so meeting a node again under a
    // second parent is no cycle, while meeting it below itself is.
    if (s->onpath[index]) GLTF_Fail(s, "%s: node %i is its own ancestor\n", s->mod->name, index);
    // The count runs over the whole walk and exactly GLTF_MAXNODES visits pass. Without it, shared
    // children could multiply the work: 20 levels that each list the next node twice would reach
    // the last one about a million times.
    if (++s->visits > GLTF_MAXNODES)
        GLTF_Fail(s, "%s: the scene reaches its nodes more than %i times\n", s->mod->name, GLTF_MAXNODES);
    // A node with several parents is set up again on each visit, so its table entry keeps the
    // parent and world matrix of the last one.
    setupnode(s, node, index, parentworld, parent);
    json_node *children = JSON_FindChild(node, "children");
    s->onpath[index] = 1;
    // The children read this node's world matrix in place. That holds because the table doesn't
    // move or change order until the walk is over, and the cycle check stops a descendant from
    // rewriting it.
    for (unsigned int i = 0; json_node *c = JSON_GetIndexed(children, i); i++)
        processnode(s, c, s->bones[index].world, index);
    s->onpath[index] = 0;
    s->bones[index].camera = JSON_GetInteger(node, "camera", -1);
    JSON_WarnIfChild(s, node, "weights");
    GLTF_FlagExtras(node);
}

// Numbers every node after its parent: the table holds -1 for nodes not numbered yet.
void remapbones(gltf_state *s) {
    int *remap = s->bonemap;
    // From here the table maps a document node to its final bone number. Entries past the last
    // node are 0, which is a usable bone.
    for (int i = 0; i < GLTF_MAXNODES; i++) remap[i] = (unsigned)i < s->numbones ? -1 : 0;
    int counter = 0;
    std::vector<int> chain;
    for (unsigned int i = 0; i < s->numbones; i++) {
        chain.clear();
        // Unnumbered ancestors, nearest first; a parent chain that comes back to itself stops.
        for (int n = (int)i; n >= 0 && remap[n] == -1; n = s->bones[n].parent) {
            // The mark -2 means "in the current chain" and is what stops a looped parent chain.
            // The loop below replaces each such mark with a number before the next node is tried.
            remap[n] = -2;
            chain.push_back(n);
        }
        // Numbering from the far end puts ancestors first. If node 0 has parent 2, node 2 has
        // parent 1 and node 1 is a root, the chain is 0, 2, 1 and the numbers are 1 -> 0, 2 -> 1,
        // 0 -> 2.
        for (size_t k = chain.size(); k-- > 0;) remap[chain[k]] = counter++;
    }
}

// Fills the node table from the document's nodes.
void readnodes(gltf_state *s) {
    json_node *nodes = JSON_FindChild(s->root, "nodes");
    // glTF 2 keeps nodes in an array, glTF 1 in an object keyed by name, hence the sibling walk.
    // In both cases the table index is the position in the document.
    json_node *n = s->ver == 2 ? JSON_GetIndexed(nodes, 0) : nodes ? nodes->child : nullptr;
    for (unsigned int i = 0; n; i++) {
        if (s->numbones == GLTF_MAXNODES) {
            printf("%s: too many nodes (max %i)\n", s->mod->name, GLTF_MAXNODES);
            break;
        }
        gltf_node *b = &s->bones[s->numbones++];
        // A node without a name takes its path in the JSON tree instead.
        if (!JSON_GetString(n, "name", b->name, sizeof(b->name), nullptr)) JSON_GetPath(n, b->name, 1, sizeof(b->name));
        if (s->ver == 1) JSON_GetString(n, "jointName", b->jointname, sizeof(b->jointname), "");
        identity(b->world);
        identity(b->inverse);
        identity(b->local);
        // Nodes the scene doesn't reach keep these values, so they end up as parentless bones with
        // identity matrices.
        b->parent = -1;
        b->camera = -1;
        n = s->ver == 2 ? JSON_GetIndexed(nodes, i + 1) : n->sibling;
    }
}

// The bone order: node table, parents and the bone numbers of every surface so far.
void orderbones(gltf_state *s) {
    // Run this once, after the whole walk: surfaces hold document node indices until then, and a
    // second run would translate bone numbers that are already final.
    remapbones(s);
    const int *remap = s->bonemap;
    // A separate copy is needed because the new order is a permutation; writing in place would
    // overwrite nodes not yet moved.
    std::vector<gltf_node> ordered(s->numbones);
    for (unsigned int i = 0; i < s->numbones; i++) {
        gltf_node b = s->bones[i];
        if (b.parent >= 0) b.parent = remap[b.parent];
        ordered[(size_t)remap[i]] = b;
    }
    std::copy(ordered.begin(), ordered.end(), s->bones);
    // Numbers outside the node table become bone 0, so remap isn't read for them. A negative
    // ownbone turns into a large unsigned value and takes the same way.
    auto bone = [&](unsigned int node) { return node < s->numbones ? (unsigned short)remap[node] : (unsigned short)0; };
    for (surface_s *surf = s->mod->surfaces; surf; surf = surf->next) {
        for (int v = 0; v < surf->numverts; v++)
            for (int k = 0; k < 4; k++) surf->bonenums[v][k] = bone(surf->bonenums[v][k]);
        surf->ownbone = bone((unsigned)surf->ownbone);
    }
}

// The bone records, rest table and bind poses every surface shares.
void buildbones(gltf_state *s, bone_s *&bones, gltf_bonerest *&rest, float *&bindpose) {
    unsigned int n = s->numbones;
    bones = (bone_s *)GLTF_Alloc(s, n, sizeof(bone_s));
    rest = (gltf_bonerest *)GLTF_Alloc(s, n, sizeof(gltf_bonerest));
    bindpose = (float *)GLTF_Alloc(s, n, 12 * sizeof(float));
    s->mod->camerabone = 0;
    for (unsigned int i = 0; i < n; i++) {
        const gltf_node &b = s->bones[i];
        copystring(bones[i].name, b.name, sizeof(bones[i].name));
        bones[i].parent = (short)b.parent;
        // Only the top three rows are stored, as floats; the fourth is taken to be 0 0 0 1. The
        // rest table below keeps the full local matrix in its own precision.
        for (int k = 0; k < 12; k++) {
            bones[i].inverse[k] = (float)b.inverse[k];
            bindpose[i * 12 + k] = (float)b.world[k];
        }
        memcpy(rest[i].local, b.local, sizeof(b.local));
        memcpy(rest[i].rot, b.rot, sizeof(b.rot));
        memcpy(rest[i].scale, b.scale, sizeof(b.scale));
        memcpy(rest[i].trans, b.trans, sizeof(b.trans));
        // The stored number is one above the bone index, so that 0 can mean no camera. The first
        // camera in bone order wins: one on bone 4 gives 5.
        if (!s->mod->camerabone && b.camera >= 0) s->mod->camerabone = (int)i + 1;
    }
}

// Checks the version and the extensions; false (after its message) when the document can't load.
bool checkdocument(gltf_state *s) {
    json_node *root = s->root;
    // A minVersion of 2 decides alone, so a document of version 2.1 with minVersion 2 loads as
    // glTF 2. Without it the version must be exactly 1 or 2, and 2.1 is refused.
    if (JSON_GetFloat(root, "asset.minVersion", 0) == 2) {
        s->ver = 2;
    } else {
        double v = JSON_GetFloat(root, "asset.version", 0);
        if (v == 2) s->ver = 2;
        else if (v == 1)
            s->ver = 1;
        else {
            printf("%s: unsupported gltf version (%.2f)\n", s->mod->name, v);
            return false;
        }
    }
    const extension *table = s->ver == 2 ? extensions_v2 : extensions_v1;
    if (s->ver == 1) {
        JSON_FindChild(root, "asset.profile");
        JSON_FindChild(root, "asset.premultipliedAlpha");
    }
    JSON_FindChild(root, "asset.copyright");
    JSON_FindChild(root, "asset.generator");
    JSON_WarnIfChild(s, root, "asset.minVersion");
    JSON_WarnIfChild(s, root, "asset.extensions");
    json_node *required = JSON_FindChild(root, "extensionsRequired");
    for (unsigned int i = 0; json_node *e = JSON_GetIndexed(required, i); i++) {
        char name[256];
        JSON_GetString(e, nullptr, name, sizeof(name), "");
        const extension *x = findextension(table, name);
        if (!x || !x->supported) {
            printf("^&C0%s: Required gltf%i extension \"%s\" not supported\n", s->mod->name, s->ver, name);
            return false;
        }
    }
    s->mod->flags = JSON_GetInteger(root, "asset.extras.zarn.modelflags", 0);
    json_node *used = JSON_FindChild(root, "extensionsUsed");
    for (unsigned int i = 0; json_node *e = JSON_GetIndexed(used, i); i++) {
        char name[256];
        JSON_GetString(e, nullptr, name, sizeof(name), "");
        const extension *x = findextension(table, name);
        // Three outcomes: a supported draft gets a warning, an unknown or unsupported extension
        // gets a notice, and a supported stable one stays silent. None of them stops the load.
        if (x && x->supported && x->experimental)
            printf("%s: gltf%i extension \"%s\" follows draft implementation, and may be non-standard/buggy\n",
                   s->mod->name, s->ver, name);
        else if (!x || !x->supported)
            printf("%s: gltf%i extension \"%s\" not known\n", s->mod->name, s->ver, name);
    }
    return true;
}

// Everything after the version check; the model then holds its surfaces, bones and animations.
void loaddocument(gltf_state *s) {
    model_s *mod = s->mod;
    json_node *root = s->root;
    for (int i = 0; i < 3; i++) mod->mins[i] = mod->maxs[i] = 0;
    JSON_FlagAsUsed(root, "cameras");
    json_node *scene;
    // glTF 2 without a "scene" key falls back to the first scene; glTF 1 goes through the lookup
    // by name in either case.
    if (JSON_FindChild(root, "scene") || s->ver == 1)
        scene = GLTF_FindJSONIDParent(s->ver, JSON_FindChild(root, "scenes"), JSON_FindChild(root, "scene"), nullptr);
    else
        scene = JSON_FindIndexedChild(root, "scenes", 0);
    double rootmatrix[16];
    GLTF_RootMatrix(rootmatrix);
    readnodes(s);
    s->variations = (int)JSON_GetCount(JSON_FindChild(root, "extensions.KHR_materials_variants.variants"));
    JSON_FindChild(scene, "name");
    GLTF_FlagExtras(scene);
    json_node *roots = JSON_FindChild(scene, "nodes");
    // The scene's roots get the root matrix as their parent's world, so scale and axis turn reach
    // every world matrix below them but no local matrix. The parent of -1 marks them as roots.
    for (unsigned int i = 0; json_node *n = JSON_GetIndexed(roots, i); i++) processnode(s, n, rootmatrix, -1);
    if (s->numbones) orderbones(s);

    bone_s *bones = nullptr;
    gltf_bonerest *rest = nullptr;
    float *bindpose = nullptr;
    // Must follow orderbones, since the arrays are indexed by final bone number and rely on
    // parents coming first. By now bonemap also holds the node-to-bone mapping.
    buildbones(s, bones, rest, bindpose);
    animation_s *anims = nullptr;
    int numanims = 0;
    GLTF_LoadAnimations(s, &anims, &numanims);

    json_node *variants = JSON_FindChild(root, "extensions.KHR_materials_variants.variants");
    // Every surface gets the same bone, pose and animation pointers, not copies, so a change
    // through one surface shows in the others.
    for (surface_s *surf = mod->surfaces; surf; surf = surf->next) {
        surf->riggroup = 0;
        surf->numbones = (int)s->numbones;
        surf->bones = bones;
        surf->bindpose = bindpose;
        surf->rest = rest;
        surf->anims = anims;
        surf->numanims = numanims;
        // Skin 0 is the default look and skin i takes the name of variant i - 1: with three skins
        // the names are "Default", variant 0 and variant 1.
        if (surf->numskins > 1) {
            copystring(surf->skins[0].name, "Default", sizeof(surf->skins[0].name));
            for (int i = 1; i < surf->numskins; i++)
                JSON_GetString(JSON_GetIndexed(variants, (unsigned)(i - 1)), "name", surf->skins[i].name,
                               sizeof(surf->skins[i].name), nullptr);
        }
    }
    float scale = mod_gltf_scale->value;
    for (int i = 0; i < 3; i++) {
        mod->mins[i] *= scale;
        mod->maxs[i] *= scale;
    }
    // A model with animations but no meshes only gets a message here; GLTF_LoadModel then returns
    // 0 for it. The loop test is skipped when the cvar already forces looping.
    if (!mod->surfaces && numanims) printf("%s: Doesn't contain any meshes...\n", mod->name);
    else if (mod->surfaces && !mod_gltf_loop->ival)
        GLTF_TestLoops(mod->surfaces, anims, numanims);
    JSON_WarnUnused(s, root);
}

// The loader's working tables, released however the load ends.
struct loadstate {
    gltf_state *s;
    explicit loadstate(model_s *mod) {
        // Zeroed memory is the starting state the loader counts on: no nodes, no visits, no name
        // map and no owned buffers.
        s = (gltf_state *)calloc(1, sizeof(gltf_state));
        if (!s) throw std::bad_alloc();
        s->mod = mod;
        s->bones = (gltf_node *)calloc(GLTF_MAXNODES, sizeof(gltf_node));
        s->bonemap = (int *)calloc(GLTF_MAXNODES, sizeof(int));
        s->onpath = (unsigned char *)calloc(GLTF_MAXNODES, 1);
        if (!s->bones || !s->bonemap || !s->onpath) {
            // A constructor that throws gets no destructor call, so the tables already allocated
            // have to be released here.
            release();
            throw std::bad_alloc();
        }
    }
    ~loadstate() { release(); }
    void release() {
        if (!s) return;
        JSON_Destroy(s->root);
        // Only buffers marked as owned are freed; buffer 0 points into the caller's file data and
        // stays the caller's.
        for (gltf_buffer &b : s->buffers)
            if (b.owned) free(b.data);
        // The map is deleted through its real type so that its destructor runs; a null pointer is
        // fine when no joint name was looked up.
        delete (std::unordered_map<std::string, int> *)s->jointnames;
        free(s->bones);
        free(s->bonemap);
        free(s->onpath);
        free(s);
        // Clearing the pointer makes a second release return at once.
        s = nullptr;
    }
};

}  // namespace

void GLTF_MatrixMultiply(double *out, const double *a, const double *b) {
    // The product is built aside, so out may be the same matrix as a or b. Matrices are row-major
    // with the translation at 3, 7 and 11, and b is applied to a point first.
    double r[16];
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            r[i * 4 + j] = a[i * 4 + 0] * b[0 * 4 + j] + a[i * 4 + 1] * b[1 * 4 + j] + a[i * 4 + 2] * b[2 * 4 + j] +
                           a[i * 4 + 3] * b[3 * 4 + j];
    memcpy(out, r, sizeof(r));
}

void GLTF_RootMatrix(double m[16]) {
    memset(m, 0, 16 * sizeof(double));
    m[15] = 1;
    double k = mod_gltf_scale->value;
    if (mod_gltf_standardorientation->ival) {
        // Output x takes z, y takes x and z takes y, so glTF's y-up becomes z-up. At scale 30 the
        // point (1, 2, 3) becomes (90, 30, 60). Cycling the three axes is a pure rotation, so
        // triangle winding is kept.
        m[0 * 4 + 2] = k;
        m[1 * 4 + 0] = k;
        m[2 * 4 + 1] = k;
    } else {
        m[0] = m[5] = m[10] = k;
    }
}

int Plug_GLTF_Init() {
    if (!plugfuncs || !cvarfuncs) return 0;
    filefuncs = (fsfunctable *)plugfuncs->FindInterface("Filesystem", 92);
    modfuncs = (modelfunctable *)plugfuncs->FindInterface("Models_IDX2", 112);
    // Another version of the interface is treated as absent, which makes the check after the cvars
    // return 0 before any format is registered.
    if (modfuncs && modfuncs->version != 4) modfuncs = nullptr;
    const char *group = "GLTF Models";
    mod_gltf_scale = cvarfuncs->Cvar_Create(
        "mod_gltf_scale", "30", 0x800,
        "This defines the number of units per metre, in order to correctly load standard-scale gltf models.", group);
    mod_gltf_fixbuggyanims = cvarfuncs->Cvar_Create(
        "mod_gltf_fixbuggyanims", "1", 0x800,
        "Work around buggy exporters by merging animations that affect only a single bone.", group);
    mod_gltf_loop = cvarfuncs->Cvar_Create(
        "mod_gltf_loop", "0", 0x800,
        "This forces all gltf models to loop, instead of only when the last frame matches the first.", group);
    mod_gltf_privatematerials = cvarfuncs->Cvar_Create(
        "mod_gltf_privatematerials", "0", 0x800,
        "Add the model path to material names, to isolate them between different models.", group);
    mod_gltf_ignoretechniques = cvarfuncs->Cvar_Create(
        "mod_gltf_ignoretechniques", "1", 0x800,
        "Ignore the GLTF-1 model-specific glsl. This is enabled by default because it just doesn't work very well.",
        group);
    mod_gltf_standardorientation = cvarfuncs->Cvar_Create(
        "mod_gltf_standardorientation", "1", 0x800,
        "Transform GLTF files from standard y-up to Quake's z-up orientation. Set to 0 to violate the GLTF "
        "specification.",
        group);
    if (!filefuncs || !modfuncs) return 0;
    // Text files are recognised by extension, binary ones by their first four bytes.
    modfuncs->RegisterFormatByExtension("glTF models (glTF)", ".gltf", Mod_LoadGLTFModel);
    modfuncs->RegisterFormatByMagic("glTF models (glb)", "glTF", 4, Mod_LoadGLBModel);
    return 1;
}

qboolean Mod_LoadGLTFModel(model_s *mod, void *data, size_t size) {
    return GLTF_LoadModel(mod, (const char *)data, size, nullptr, 0);
}

qboolean Mod_LoadGLBModel(model_s *mod, void *data, size_t size) {
    const unsigned char *p = (const unsigned char *)data;
    // 28 bytes are the 12-byte header and two 8-byte chunk headers, so the fixed fields read below
    // lie inside the data.
    if (size < 28 || le32(p) != 0x46546C67) return 0;
    // Lengths are widened to 64 bits so that the sums below can't wrap. Data after the stated
    // total is ignored, while a total beyond the real size is refused.
    uint64_t total = le32(p + 8);
    if (size < total) return 0;
    uint32_t version = le32(p + 4);
    uint64_t jsonlength = le32(p + 12);
    if (version == 1) {
        // Version 1 has a single 20-byte header: the JSON follows it, and whatever is left up to
        // the total is the binary body.
        if (jsonlength % 4 || le32(p + 16) != 0 || 20 + jsonlength > total) return 0;
        return GLTF_LoadModel(mod, (const char *)p + 20, (size_t)jsonlength, p + 20 + jsonlength,
                              (size_t)(total - 20 - jsonlength));
    }
    if (version != 2) return 0;
    // The bound is checked before the second chunk header is read, as its place depends on the
    // JSON length. A JSON chunk of 100 bytes and a binary one of 40 need a total of 168, with the
    // second header at 120 and its data at 128.
    if (le32(p + 16) != 0x4E4F534A || 28 + jsonlength > total) return 0;
    uint64_t binlength = le32(p + 20 + jsonlength);
    if (le32(p + 24 + jsonlength) != 0x004E4942 || total != jsonlength + binlength + 28) return 0;
    return GLTF_LoadModel(mod, (const char *)p + 20, (size_t)jsonlength, p + 28 + jsonlength, (size_t)binlength);
}

int GLTF_LoadModel(model_s *mod, const char *json, size_t jsonlength, const unsigned char *bin, size_t binlength) {
    // Lives on the stack outside the try block, so the tables are released on each way out,
    // including an exception that isn't caught here.
    loadstate load(mod);
    gltf_state *s = load.s;
    s->warnlimit = 5;
    // The cast drops const only to fit the field. The owned flag stays 0, so release leaves this
    // memory alone, and it must outlive the load.
    s->buffers[0].data = (unsigned char *)bin;
    s->buffers[0].length = bin ? binlength : 0;
    s->filebytes = jsonlength + s->buffers[0].length;
    bool ok = false;
    try {
        json_reader reader = {json, jsonlength, 0};
        s->root = JSON_ParseNode(nullptr, mod->name, nullptr, &reader);
        if (checkdocument(s)) {
            loaddocument(s);
            ok = true;
        }
    } catch (const gltf_abort &) {
        ok = false;
    }
    mod->type = 2;
    // A document that loads without trouble but yields no surface still counts as a failure.
    return ok && mod->surfaces;
}
