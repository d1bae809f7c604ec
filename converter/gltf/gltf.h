// The glTF importer: its JSON reader, the plugin interface it is written
// against (the host's four tables of functions and the engine records it
// fills), and the loader's own records.
//
// The importer reaches its host only through the tables; in this program the
// converter is the host (converter/plughost.cpp fills the tables,
// converter/gltfload.cpp runs a load and reads the finished model back).
// Everything it allocates for a model comes from the host's ZoneAlloc and
// lives until the program ends. Importer matrices are 4x4 doubles, row-major,
// acting on column vectors; engine matrices are 12 floats, rows 0 to 2 of an
// affine 3x4 in the same arrangement.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pixkit.h"

// ---------------------------------------------------------------------------
// JSON reader (json.cpp)
// ---------------------------------------------------------------------------

enum json_type {
    json_type_string = 0,   // quoted text
    json_type_number = 1,   // any bare token that is not a literal
    json_type_object = 2,
    json_type_array = 3,
    json_type_true = 4,
    json_type_false = 5,
    json_type_null = 6,
};

// The parse cursor over a text in memory (not necessarily NUL-terminated).
struct json_reader {
    const char *text;
    size_t length;
    size_t position;
};

// One value: a heap block holding the record, its name and, when the creator asked, a copy of its body.
struct json_node {
    json_type type;
    const char *bodystart, *bodyend;   // the raw body (escapes kept); both null for objects and arrays
    json_node *parent;
    json_node *child, *sibling;        // children in document order
    json_node **appendlink;            // where the next child of a non-array is linked
    json_node **slots;                 // an array's elements by index; slotroom entries allocated
    unsigned int slotroom;
    int used;                          // set by lookups; 1 from the start for a node without parent
    char name[1];                      // member key as written, element index, or the root's name
};

// Moves the position past whitespace (tab, line feed, carriage return, space) and comments.
void JSON_SkipWhite(json_reader *reader);
// Delimits a quoted string or a bare token at the position and moves past it.
bool JSON_ParseString(json_reader *reader, const char **start, const char **end);
// A new node linked under parent (null for a root). A null nameend means the name runs to its
// NUL; a bodystart with a null bodyend is NUL-terminated text copied into the node.
json_node *JSON_CreateNode(json_node *parent, const char *namestart, const char *nameend, const char *bodystart,
                           const char *bodyend, json_type type);
// Parses one value at the position into a new node of that name under parent; null on failure.
json_node *JSON_ParseNode(json_node *parent, const char *namestart, const char *nameend, json_reader *reader);
// Parses a whole NUL-terminated text (a leading UTF-8 byte-order mark skipped); null unless it all parses.
json_node *JSON_Parse(const char *text);
// Frees a node with its subtree and unlinks it from its parent.
void JSON_Destroy(json_node *node);
// The node at a dotted path ("asset.version", "nodes.3"), every node on the way flagged used.
json_node *JSON_FindChild(json_node *node, const char *path);
// The index-th child (an array's slot, else the index-th member), flagged used.
json_node *JSON_GetIndexed(json_node *node, unsigned int index);
// Children from index 0 up to the first missing one, each flagged used.
unsigned int JSON_GetCount(json_node *node);
// JSON_GetIndexed of the node at path, or of the node itself when path is null.
json_node *JSON_FindIndexedChild(json_node *node, const char *path, unsigned int index);
// 1 when the node exists and its raw body is exactly the text.
int JSON_Equals(json_node *node, const char *path, const char *text);
int JSON_GetInteger(json_node *node, const char *path, int defaultval);
unsigned int JSON_GetUInteger(json_node *node, const char *path, unsigned int defaultval);
int JSON_GetIndexedInteger(json_node *node, unsigned int index, int defaultval);
double JSON_GetFloat(json_node *node, const char *path, double defaultval);
double JSON_GetIndexedFloat(json_node *node, unsigned int index, double defaultval);
double JSON_ReadFloat(json_node *node, double defaultval);
// The buffer holding the decoded body when the node exists, else defaultval (buffer untouched).
const char *JSON_GetString(json_node *node, const char *path, char *buffer, size_t size, const char *defaultval);
// The raw body length; writes the decoded body (always terminated) when buffer and size are given.
size_t JSON_ReadBody(json_node *node, char *buffer, size_t size);
// Writes a code point as UTF-8 (0 as C0 80); the bytes written, or 0 when it does not fit in room.
size_t utf8_encode(char *out, unsigned int codepoint, size_t room);
// 1 and the digit's value shifted left by shift OR'ed into acc when c is a hexadecimal digit.
int dehex(int c, unsigned int *acc, int shift);

// ---------------------------------------------------------------------------
// Plugin interface: the host's tables and the engine records
// ---------------------------------------------------------------------------

struct zonegroup_s {
    int unused;
};
struct model_s;
struct surface_s;
struct animation_s;
struct texture_s;

// A host setting.
struct cvar_s {
    char *name;
    char *string;
    float value;
    int ival;
};

typedef void (*plugslot_t)();   // a slot this host leaves empty and the importer never calls
typedef qboolean (*modelloader_t)(model_s *mod, void *data, size_t size);

struct corefunctable {
    void *(*FindInterface)(const char *name, size_t size);   // slot 0
    plugslot_t unused1[14];
    void *(*ZoneAlloc)(zonegroup_s *group, size_t size);      // slot 15: zero-filled
    plugslot_t unused16[2];
};

struct cvarfunctable {
    plugslot_t unused0[4];
    cvar_s *(*Cvar_Create)(const char *name, const char *defaultvalue, unsigned int flags, const char *description,
                           const char *groupname);            // slot 4
    plugslot_t unused5[1];
};

struct fsfunctable {
    plugslot_t unused0[7];
    vfsfile_s *(*OpenFile)(const char *name, const char *mode, int relativeto);   // slot 7
    plugslot_t unused8[15];
};

struct modelfunctable {
    int version;   // 4
    plugslot_t unused0[1];
    int (*RegisterFormatByExtension)(const char *description, const char *extension, modelloader_t loader);   // 1
    int (*RegisterFormatByMagic)(const char *description, const char *magic, size_t magicsize,
                                 modelloader_t loader);                                                    // 2
    plugslot_t unused3[3];
    void (*ConcatMatrices)(const float *a, const float *b, float *out);                                    // 6
    plugslot_t unused7[3];
    void (*MatrixFromPosQuatScale)(const float *position, const float *quaternion, const float *scale,
                                   float *out);                                                            // 10
    plugslot_t unused11[2];
    texture_s *(*LookupTexture)(const char *name, const char *subpath, unsigned int flags, void *data,
                                void *palette, int width, int height, unsigned int format);                // 13
    void (*AccumulateTangents)(const float (*positions)[4], const float (*texcoords)[2], float (*normals)[3],
                               float (*svec)[3], float (*tvec)[3], const unsigned short *indexes, int numindexes,
                               int calcnormals);                                                           // 14
    void (*NormaliseTangents)(float (*normals)[3], float (*svec)[3], float (*tvec)[3], int numverts,
                              int calcnormals);                                                            // 15
    plugslot_t unused16[12];
};

// The file-system search base the importer passes to OpenFile.
enum { FS_GAME = 4 };

// A texture the host looked up: its name and the flags it was asked with.
struct texture_s {
    const char *name;
    unsigned int flags;
    char namebuf[1];   // this host keeps the name text in the record
};

struct skinframe_s {
    char *shadertext;
    char shadername[128];
    texture_s *base, *normal, *specular, *fullbright, *occlusion, *transmission;
};

struct skin_s {
    float interval;
    int numframes;
    skinframe_s *frames;
    char name[128];
};

struct bone_s {
    char name[64];
    short parent;        // negative for a root
    float inverse[12];   // inverse bind matrix, rows 0 to 2
};

// The pose callback: parent-relative 3x4 matrices of bones 0 to count - 1 at a time in seconds.
typedef float *(*bonedata_t)(const surface_s *surf, const animation_s *anim, float time, float *out, int firstbone,
                             int count);

struct animation_s {
    int skeltype;            // 0: the callback yields parent-relative 3x4 matrices
    bonedata_t GetBoneData;
    void *data;
    int loop;
    int numposes;
    float rate;              // poses per second
    int hostword[2];         // -1 and 0; not read here
    char name[64];
};

// The four blend entries of a frame state the morph sampler reads.
struct morphstate_s {
    int anim[4];
    float time[4];
    float weight[4];
};
typedef float *(*morphdata_t)(const surface_s *surf, const morphstate_s *state, float *out);

struct surface_s {
    char name[128];
    unsigned short geomset, geomid;
    unsigned short *indexes;
    int numindexes;
    int contents, surfaceflags, surfaceid;
    float mindist, maxdist;
    int numskins;
    skin_s *skins;
    int vertgroup, riggroup;
    int numverts;
    float (*texcoords)[2], (*lmcoords)[2];
    float (*colors4f)[4];
    unsigned char (*colors4b)[4];
    int numanims;
    animation_s *anims;
    surface_s *next;
    int nummorphs;
    morphdata_t AnimateMorphs;
    int ownbone;
    float *bindpose;         // 12 floats per bone
    int numbones;
    bone_s *bones;
    float (*positions)[4];   // the base block, then one block per morph target
    float (*normals)[3], (*svec)[3], (*tvec)[3];
    unsigned short (*bonenums)[4];
    float (*boneweights)[4];
    const void *rest;        // gltf_bonerest per bone
    float morphweights[1];   // the default weight of each morph target (room for nummorphs)
};

struct model_s {
    char name[4096];   // the model path: prefix of messages, base of relative paths, name of the JSON root
    int type;          // 2 after a glTF load
    int flags;
    float mins[3], maxs[3];
    int camerabone;    // 1 + bone number, 0 for none
    surface_s *surfaces;
    zonegroup_s memgroup;
};

// The importer's view of its host: set by the host before each import (zarn::SetupZARNPluginFuncs)
// and by Plug_GLTF_Init.
extern corefunctable *plugfuncs;
extern cvarfunctable *cvarfuncs;
extern fsfunctable *filefuncs;
extern modelfunctable *modfuncs;

// ---------------------------------------------------------------------------
// Loader records (document.cpp, assembly.cpp, animation.cpp)
// ---------------------------------------------------------------------------

enum {
    GLTF_MAXNODES = 8192,
    GLTF_MAXBUFFERS = 64,
    GLTF_PATHSIZE = 4096,    // room for a file path the loader builds
};

struct gltf_buffer {
    bool loaded;     // resolved once, successfully or not
    bool fromuri;
    bool owned;      // the loader allocated data and releases it after the load
    unsigned char *data;
    size_t length;
};

struct gltf_bufferview {
    unsigned char *data;
    size_t length;
    unsigned int stride;   // 0 when the document gives none
};

struct gltf_accessor {
    unsigned char *data;   // first element, or null
    size_t length;         // bytes available from data
    unsigned int stride;
    int componentType;
    int normalized;
    int count;
    unsigned int type;     // rows in the high byte, columns in the low byte
    double min[16], max[16];
};

struct gltf_node {
    char name[64];
    char jointname[64];
    int parent;
    int camera;
    double world[16];
    double inverse[16];
    double local[16];
    double rot[4], scale[3], trans[3];
};

// A bone's rest record: local matrix, rotation, scale and translation.
struct gltf_bonerest {
    double local[16];
    double rot[4], scale[3], trans[3];
};

// The state of one model load.
struct gltf_state {
    model_s *mod;
    int numsurfaces;
    json_node *root;
    int ver;
    int variations;
    int *bonemap;          // GLTF_MAXNODES: the skin's joints while walking, then each node's bone number
    gltf_node *bones;      // GLTF_MAXNODES
    unsigned int numbones;
    int warnlimit;
    gltf_buffer buffers[GLTF_MAXBUFFERS];

    size_t filebytes;      // the model file and every buffer loaded: what the budget grows with
    size_t allocated;      // bytes taken through gltf_alloc
    unsigned char *onpath; // GLTF_MAXNODES: the node walk's current path
    int visits;            // nodes reached by the walk
    void *jointnames;      // glTF 1: first node of each joint name, built on first use
};

// Ends a load that met a fault in the document; its message was printed already.
struct gltf_abort {};

// ---------------------------------------------------------------------------
// Document access (document.cpp)
// ---------------------------------------------------------------------------

// Prints a warning while the model's budget of five lasts (it is spent by every warning).
void GLTF_Warn(gltf_state *s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Prints the message and ends the load (raises gltf_abort).
[[noreturn]] void GLTF_Fail(gltf_state *s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Zero-filled memory from the host's ZoneAlloc in the model's group; ends the load when the model
// would take far more memory than its files hold.
void *GLTF_Alloc(gltf_state *s, size_t count, size_t size);
// Counts memory the load takes for itself against the same limit.
void GLTF_Reserve(gltf_state *s, size_t count, size_t size);

json_node *GLTF_FindJSONIDParent(int ver, json_node *collection, json_node *ref, int *outindex);
json_node *GLTF_FindJSONID(gltf_state *s, const char *collection, json_node *ref, int *outindex);
gltf_buffer *GLTF_GetBufferData(gltf_state *s, json_node *ref);
int GLTF_GetBufferViewData(gltf_state *s, gltf_bufferview *out, json_node *ref);
void GLTF_GetAccessor(gltf_state *s, gltf_accessor *out, json_node *ref);
float *GLTF_AccessorToDataF(gltf_state *s, int count, int wanted, const gltf_accessor *a, float *out);
void GLTF_AccessorToTangents(gltf_state *s, int count, const float (*normals)[3], const gltf_accessor *a,
                             float (*svec)[3], float (*tvec)[3]);
void TransformDirArray(float (*vecs)[3], const double *colmajor, int count);
// Resolves a URI against the model path into out (size bytes); false when it does not fit.
bool GLTF_RelativePath(const char *modelpath, char *out, size_t size, const char *uri);
// Ends the load when a URI names a file outside the model's folder (absolute, or climbing with "..").
void GLTF_CheckURI(gltf_state *s, const char *uri);
// The decoded bytes of a Base64 data URI with a NUL after them (malloc'd), or null.
unsigned char *JSON_MallocDataURI(json_node *uri, size_t *outlength);
int FromBase64(int c);
int dehex(int c);

void JSON_FlagAsUsed(json_node *node, const char *path);
void GLTF_FlagExtras(json_node *object);
void JSON_GetPath(json_node *node, char *buffer, int flags, size_t size);
void JSON_WarnIfChild(gltf_state *s, json_node *node, const char *path);
void JSON_WarnUnused(gltf_state *s, json_node *node);

// ---------------------------------------------------------------------------
// Model assembly (assembly.cpp)
// ---------------------------------------------------------------------------

// The host's settings, registered by Plug_GLTF_Init.
extern cvar_s *mod_gltf_scale, *mod_gltf_fixbuggyanims, *mod_gltf_loop, *mod_gltf_privatematerials,
    *mod_gltf_ignoretechniques, *mod_gltf_standardorientation;

int Plug_GLTF_Init();
qboolean Mod_LoadGLTFModel(model_s *mod, void *data, size_t size);
qboolean Mod_LoadGLBModel(model_s *mod, void *data, size_t size);
int GLTF_LoadModel(model_s *mod, const char *json, size_t jsonlength, const unsigned char *bin, size_t binlength);
// The root matrix: glTF's y-up turned z-up (when standard orientation is set) and scaled to units per metre.
void GLTF_RootMatrix(double out[16]);
// out = a * b for 4x4 row-major matrices (out may be a or b).
void GLTF_MatrixMultiply(double *out, const double *a, const double *b);

// ---------------------------------------------------------------------------
// Mesh primitives (primitives.cpp)
// ---------------------------------------------------------------------------

void GLTF_ProcessMesh(gltf_state *s, json_node *meshref, int ownbone, const double *bindshape);

// ---------------------------------------------------------------------------
// Animation (animation.cpp)
// ---------------------------------------------------------------------------

// One sampled channel: its key times and a private copy of its key values.
struct gltf_channel {
    int interpolation;     // 0 LINEAR, 1 STEP, 2 CUBICSPLINE
    int keys;              // key times (0: the channel is absent)
    float *times;          // the key times, decoded once
    float *reach;          // reach[k]: the latest of the times of keys 1 to k, for finding keys fast
    unsigned char *values;
    size_t valuelength;
    unsigned int valuestride;
    int valuetype;         // component type of the values
    int elements;          // elements per key: 1, or the morph weights of a "weights" channel
    mutable bool reported; // an unsupported value type was reported once
};

// One animation: its duration, then four channels per bone (rotation, scale, translation, weights).
struct gltf_animdata {
    float duration;
    gltf_channel channels[1];
};

// Builds the animation records of the document (after the bone order is fixed).
void GLTF_LoadAnimations(gltf_state *s, animation_s **outanims, int *outcount);
// Drops the last pose of animations whose last pose equals the first, and makes them loop.
void GLTF_TestLoops(const surface_s *surf, animation_s *anims, int count);
float *GLTF_AnimateBones(const surface_s *surf, const animation_s *anim, float time, float *out, int firstbone,
                         int count);
float *GLTF_AnimateMorphs(const surface_s *surf, const morphstate_s *state, float *out);
void LerpAnimData(const gltf_channel *chan, float *out, int components, float time, bool slerp);

// ---------------------------------------------------------------------------
// Materials (materials.cpp)
// ---------------------------------------------------------------------------

void GLTF_LoadMaterial(gltf_state *s, json_node *materialref, skin_s *skin, bool vertexcolours);
texture_s *GLTF_LoadTexture(gltf_state *s, json_node *textureref, unsigned int flags);
texture_s *GLTF_LoadImage(gltf_state *s, unsigned int flags, json_node *imageref);
char *GLTF1_LoadShader(gltf_state *s, json_node *shaderref);
// Appends formatted text after what the buffer holds.
int Q_snprintfcat(char *buffer, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
