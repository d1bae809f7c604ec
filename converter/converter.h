// meshwright: the model converter's shared records, process-wide tables and
// entry points.
//
// One input at a time: importfile runs the importer its extension selects,
// which empties the import arrays (resetimporter) and fills them; the shared
// steps completeattributes, makeanims (animated kinds), smoothverts and
// makemeshes turn it into output tables that grow over all inputs. After the
// last input genhitboxes and calcanimdata finish the tables, and the writers
// read them. Each shared step states what it requires, produces and clears.
// Process-wide state is declared below grouped by the file that owns it; a
// file writes only the state of its own section unless the section says
// otherwise. Records only one file uses live in that file, or in a small
// header beside it (fbx.h, smd.h, meshcache.h).
#pragma once

#include <string>
#include <vector>

#include "geom.h"
#include "util.h"

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// Vertex array type codes; the order is that of vatypes.
enum {
    IQM_POSITION = 0,
    IQM_TEXCOORD = 1,
    IQM_NORMAL = 2,
    IQM_TANGENT = 3,
    IQM_BLENDINDEXES = 4,
    IQM_BLENDWEIGHTS = 5,
    IQM_COLOR = 6,
    IQM_CUSTOM = 0x10
};

// Vertex component formats; the order is that of vaformats.
enum {
    IQM_BYTE = 0,
    IQM_UBYTE = 1,
    IQM_SHORT = 2,
    IQM_USHORT = 3,
    IQM_INT = 4,
    IQM_UINT = 5,
    IQM_HALF = 6,
    IQM_FLOAT = 7,
    IQM_DOUBLE = 8,
    IQM_NUMFORMATS
};

// Mesh properties, written to the ZARN_MESH extension (28 bytes, compared byte for byte).
struct meshprop {
    int contents = 0x2000000;
    int surfaceflags = 0;
    int body = 0;
    int geomset = -1;
    int geomid = 0;
    float mindist = 0;   // distance range in which this level of detail is drawn
    float maxdist = 0;
};

// An animation event.
struct event_zarn {
    int anim = -1;          // animation within the input; -1: the time counts frames over the whole input
    float timestamp = 0;    // in frames until the skeleton step converts it to seconds
    int code = 0;
    const char *data = nullptr;
    uint dataofs = 0;       // string-table offset of data, filled by the IQM writer
};

// Settings of one input; the defaults are those of reset().
struct filespec {
    const char *file;
    const char *name;              // animation name
    double fps;
    uint flags;                    // bit 0 loop, bit 31 unpack (every frame an animation)
    int startframe, endframe;
    meshprop meshprops;
    const char *materialprefix, *materialsuffix;
    bool ignoresurfname;           // every mesh of the input gets the empty name
    Quat rotate;
    float scale;
    Vec3 origin;
    bool nomesh, noanim;
    vector<event_zarn> events;

    filespec() { reset(); }
    // Restores the defaults; the events keep their buffer and become empty.
    void reset();
};

// A mesh of the current input.
struct emesh {
    const char *name = nullptr;        // interned; may be null
    const char *material = nullptr;    // interned
    const char *folder = nullptr;      // interned folder of the file that named the material; null: the input's
    int firsttri = 0;                  // triangles run to the next mesh's firsttri or the end
    bool used = false;                 // working flag of mesh building
    bool explicitprops = false;        // the importer set meshprops itself
    meshprop meshprops;
};

// A triangle of the current input.
struct etriangle {
    int smoothgroup = 0;     // index into esmoothgroups
    uint vert[3] = {0, 0, 0};
    uint weld[3] = {0, 0, 0};   // normal indices, set by smoothing
};

// A joint of the current input.
struct ejoint {
    const char *name = nullptr;   // interned
    int parent = -1;
};

// An animation of the current input.
struct eanim {
    const char *name = nullptr;
    int startframe = 0, endframe = 0x7FFFFFFF;
    double fps = 0;
    uint flags = 0;
};

// A smoothing group of the current input.
struct esmoothgroup {
    int key = -1;
    float angle = -1;   // cosine threshold; -1 welds at any angle
    int flags = 0;      // bit 0 the input gave smoothing edges, bit 1 seams follow texture coordinates
};

// A vertex array declared by the input.
struct evarray {
    char name[260];
    int type, format, size;

    evarray() : type(0), format(IQM_FLOAT), size(0) { name[0] = '\0'; }
    evarray(int type, int format, int size, const char *initname = "") : type(type), format(format), size(size) {
        copystring(name, initname ? initname : "", sizeof(name));
    }
};

// Up to four bone weights in descending order, with byte bone numbers.
struct blendcombo {
    int numweights = 0;
    double weights[4];
    uchar bones[4];

    // Inserts a weight above 0.001 in descending order; a fifth falls out.
    void addweight(double weight, int bone);
    // Zeroes the unused slots and scales the used weights to sum to 1.
    void finalize();
    // Four byte weights that sum to exactly 255 (all zero without weights).
    void serialize(uchar *vweights) const;
    bool operator==(const blendcombo &c) const;
    bool operator!=(const blendcombo &c) const { return !(*this == c); }
};

// A position, orientation and scale.
struct transform {
    Vec3 pos;
    Quat orient;
    Vec3 scale;

    transform() : scale(1, 1, 1) {}
    transform(const Vec3 &pos, const Quat &orient, const Vec3 &scale = Vec3(1, 1, 1))
        : pos(pos), orient(orient), scale(scale) {}
};

// The source of one output vertex: an import vertex and its normal index.
struct sharedvert {
    int index;
    int weld;

    sharedvert() : index(0), weld(0) {}
    sharedvert(int index, int weld) : index(index), weld(weld) {}
};

// An output mesh; name and material are string offsets.
struct mesh {
    uint name, material, numskins;
    uint first_vertex, num_vertexes;
    uint first_triangle, num_triangles;
};

// An output triangle (vertex numbers), or an adjacency record (triangle numbers, 0xFFFFFFFF for none).
struct triangle {
    uint vert[3];
};

// An output vertex array; custom arrays have the type 16 + the string offset of their name.
struct vertexarray {
    uint type, flags, format, size;
    uint offset;    // byte offset of its data in the vertex data block
    uint count;     // output vertices written so far
    vector<uchar> data;

    vertexarray() : type(0), flags(0), format(0), size(0), offset(0), count(0) {}
    vertexarray(uint type, uint format, uint size)
        : type(type), flags(0), format(format), size(size), offset(0), count(0) {}
    // Bytes of one vertex: format bytes times size.
    int bytesize() const;
};

// An output joint: its base pose relative to its parent.
struct joint {
    int group;
    uint name;      // string offset
    int parent;
    float translate[3], rotate[4], scale[3];
};

// One quantised pose channel set: channels translation x y z, rotation x y z w, scale x y z.
struct pose {
    const char *name = nullptr;
    int parent = -1;
    uint mask = 0;
    float channeloffset[10] = {};
    float channelscale[10] = {};
};

// An output frame: one pose record per joint it animates.
struct frame {
    struct framepose {
        int pose;             // output pose it animates, -1 for none
        const char *name;     // interned joint name
        int parent;           // entry of the parent within the frame, -1 for a root
        transform tr;
    };
    vector<framepose> poses;
};

// An output animation; name is a string offset.
struct anim {
    uint name = 0, first_frame = 0, num_frames = 0;
    float framerate = 0;
    uint flags = 0;
};

// Bounds of one output frame.
struct framebounds {
    double bbmin[3], bbmax[3];
    double xyradius, radius;
};

// The skin frames of one mesh skin.
struct iqmext_zarn_skin_meshskin {
    uint firstframe;
    uint countframes;
    float interval;   // seconds
};

// One skin frame; string offsets, 0 for none.
struct iqmext_zarn_skin_skinframe {
    uint material;
    uint shadertext;
};

// A hitbox declared by a command file.
struct hitbox {
    int body;
    char *bone;
    double mins[3], maxs[3];
};

// Properties a command file gives a bone by name.
struct boneoverride {
    char *name;
    bool used;
    struct prop {
        char *rename;   // null keeps the name
        int group;      // -1 for none
    } props;
};

// Properties a command file gives a mesh by name.
struct meshoverride {
    char *name;
    meshprop props;
};

// A row of a flag-name table; tables end with a row whose name is null.
struct bitnames {
    const char *game;   // "" when the name has no game prefix
    const char *name;
    uint value;
};

// A row of the output-type table: file extension, writer and command-file word.
struct outputtype {
    const char *extension;
    bool (*writer)(const char *filename);
    const char *cmdname;
};

// A row of the input-type table: file extension, importer (null: an MD5 mesh and anim pair),
// whether the import's skeleton and animations are built, and whether the importer gives its
// animations the input's settings itself (else they adjust an import's only animation).
struct inputtype {
    const char *extension;
    bool (*loader)(const char *filename, const filespec &spec);
    bool animated;
    bool ownsettings;
};

// A row of the vertex array type and format tables.
struct vaname {
    const char *name;
    int code;
    int bytes;   // component size (formats only)
};


// ---------------------------------------------------------------------------
// Tables (tables.cpp)
// ---------------------------------------------------------------------------

enum { NUMOUTPUTTYPES = 5 };
// Output kinds: ".vvm", ".iqm", ".mdl", ".md16", ".md3".
extern const outputtype outputtypes[NUMOUTPUTTYPES];
// Input kinds by extension, compared without regard to case; ends with a null extension.
extern const inputtype inputtypes[];
// Model flag names of the q1 and h2 games.
extern const bitnames modelflagnames[];
// Contents names of the mesh property "contents".
extern const bitnames contentsnames[];
// Surface flag names of the mesh property "surfaceflags".
extern const bitnames surfaceflagsnames[];
// Vertex array type names, "position" to "custom9".
extern const vaname vatypes[];
extern const int numvatypes;
// Component format names, "byte" to "double", with their sizes.
extern const vaname vaformats[];

// ---------------------------------------------------------------------------
// Model store (store.cpp)
// ---------------------------------------------------------------------------

// Import arrays of the current input, emptied by resetimporter.
extern vector<Vec4> epositions, etexcoords, etangents, ecolors, ecustom[10];
extern vector<Vec3> enormals, ebitangents;
extern vector<blendcombo> eblends;
extern vector<etriangle> etriangles;
extern vector<esmoothgroup> esmoothgroups;
extern vector<int> esmoothindexes;     // one per vertex
extern vector<uchar> esmoothedges;     // one per triangle; bit k: the edge from corner k to k+1 is smooth
extern vector<ejoint> ejoints;
extern vector<transform> eposes;       // the base pose, then the poses of each frame
extern vector<int> eframes;            // first pose of each frame
extern vector<eanim> eanims;
extern vector<emesh> emeshes;
extern vector<evarray> evarrays;
extern vector<sharedvert> vmap;        // output vertices of the current input, in output order

// Transforms of the current input, set by resetimporter.
extern double escale;
extern Quat erotate;
extern Vec3 emeshtrans, ejointtrans;

// Output tables, growing over all inputs.
extern vector<mesh> meshes;
extern vector<meshprop> meshes_zarn;             // one per output mesh
// One per output mesh: the folder of the file that named its material (interned, "" for the
// working folder), where a file the material names is looked for when it is not in the working folder.
extern vector<const char *> meshfolders;
extern vector<triangle> triangles, neighbors;
extern vector<vertexarray> varrays;
extern vector<uchar> vdata;                      // vertex data block, laid out by the skeleton step
extern int numfverts;                            // output vertices so far
extern vector<joint> joints;
extern vector<Matrix3x4> mjoints;                // inverse absolute base matrix per joint
extern vector<pose> poses;
extern vector<frame> frames;
extern vector<anim> anims;
extern vector<framebounds> bounds;
extern vector<ushort> animdata;
extern int framesize;                            // animated channels per frame
extern vector<char> stringdata;                  // offset 0 is the empty string
extern vector<char> commentdata;
extern vector<event_zarn> events_zarn;
extern vector<iqmext_zarn_skin_meshskin> meshskins;
extern vector<iqmext_zarn_skin_skinframe> skinframes;
extern vector<Vec4> mpositions;                  // every output position, for bounds
extern vector<blendcombo> mblends;               // every output blend, for bounds

// Puts every output table, setting and override back to the state of a fresh run and empties the import arrays.
// requires nothing; clears every output table, setting, override and import array
void resetmodel();
// Starts an input: empties the import arrays and vmap, adds the default smoothing group and sets the input's
// transforms; appending (a further file of the same input) empties only ejoints and evarrays and sets nothing.
// requires nothing; produces escale, erotate, emeshtrans, ejointtrans, esmoothgroups[0]; clears import arrays, vmap
void resetimporter(const filespec &spec, bool append = false);
// Values of the attributes a vertex was not given while other vertices were: texture
// coordinate 0, zero tangent, colour white, zero custom values, the blend fully on joint 0,
// and a normal of NaN components, which smoothing replaces by a generated one.
extern const Vec4 neutraltexcoord, neutraltangent, neutralcolor, neutralcustom;
extern const Vec3 missingnormal;
blendcombo neutralblend();
// Appends copies of v until the array holds n entries.
template <class T>
void padto(vector<T> &a, int n, const T &v) {
    if (a.length < n) a.growbuf(n);
    while (a.length < n) a.add(v);
}
// Pads every attribute array that some vertex was given to one entry per position, with its neutral value.
// requires an importer's arrays; produces every attribute array empty or as long as epositions
void completeattributes();
// What an import may make from a file of filesize bytes (-1 when unknown), so that a count or a
// frame number far beyond the data fails the read instead of exhausting memory: a count the file
// declares may not exceed its bytes, and the poses of an import (many copied or completed from
// other frames) not 2^20 plus 16 per byte.
bool countfits(long long count, long long filesize);
bool posesfit(long long poses, long long filesize);
// The interned copy of a name (null stays null).
const char *getnamekey(const char *name);
// The offset of a text in the string table, adding it once; null is the empty text.
uint sharestring(const char *s);
// A 16-bit half float from a double; low fraction bits are cut off.
ushort halfdata(double val);
// The vertex array type code of a name, or -1.
int findvertexarraytype(const char *name);
// The component format code of a name, or -1.
int findvertexarrayformat(const char *name);
// Each form of setupvertexarray: requires vmap, the output array's count equal to first; produces vmap.length more.
// Appends the current input's attribute (position, texcoord, tangent, color, custom) to the output arrays.
void setupvertexarray(const vector<Vec4> &attribs, int type, int fmt, int size, int first, bool peroutput = false);
// Appends the current input's normals (taken through the normal indices) to the output arrays.
void setupvertexarray(const vector<Vec3> &attribs, int type, int fmt, int size, int first);
// Appends the current input's blend indexes or weights to the output arrays.
void setupvertexarray(const vector<blendcombo> &attribs, int type, int fmt, int size, int first);

// ---------------------------------------------------------------------------
// Command-line and command-file settings (store.cpp; entry.cpp and cmdfile.cpp set them)
// ---------------------------------------------------------------------------

extern bool quiet;          // -q: no report lines or progress notices
extern bool verbose;        // -v: import notices and mesh property lines
extern bool noext;          // -n: no extension data
extern bool stripbones;     // --static: the model is written without bones
extern bool forcejoints;    // -j: merge joints of inputs without meshes
extern double gscale;       // -s: global scale
extern Vec3 gmeshtrans;     // --meshtrans: added to every mesh position
extern int modelflags;      // --modelflags and the modelflags command
extern vector<boneoverride> boneoverrides;
extern vector<meshoverride> meshoverrides;

// ---------------------------------------------------------------------------
// Entry point (entry.cpp), import pipeline (import.cpp) and report lines (report.cpp)
// ---------------------------------------------------------------------------

// The program: reads the arguments, imports every input and writes the outputs; returns the exit status.
int convertmain(int argc, char **argv);
// Prints the usage (second half only when full) and ends the run with status (raises convertexit).
[[noreturn]] void help(int status, bool full);
// Reads one input with the importer its extension selects and runs the shared steps on it; a failed read ends the run.
// requires resetmodel once per run; produces the input's share of the output tables; clears the import arrays
void importfile(const filespec &spec);
// The names of an input that lists several files separated by commas, in order (empty ones kept).
std::vector<std::string> splitnames(const char *names);
// Report line of the last output mesh.
void printlastmesh();
// Report line of the last output animation and its events.
void printlastanim();
// The bone tree under parent, indented by depth.
void printbones(int parent, int depth);
// Every joint with its parent and group, marking parents that do not come first.
void printbonelist();

// ---------------------------------------------------------------------------
// Command files (cmdfile.cpp)
// ---------------------------------------------------------------------------

// Runs one command file against the outputs, inputs and hitboxes of the entry point.
void parsecommands(const char *filename, const char **outfiles, vector<filespec> &infiles, vector<hitbox> &hitboxes);
// The next token of a line (cut in place), or null at its end.
char *mystrtok(char **line);
// The bit mask of the next token: comma-separated numbers and flag names.
uint parsebits(const bitnames *table, char **line);
// An import property: true when the word was one, its values taken from the line.
bool parseanimfield(const char *tok, char **line, filespec &spec, bool toplevel);
// A mesh property: true when the word was one, its values taken from the line.
bool parsemeshfield(const char *tok, char **line, meshprop &prop, bool defaults);
// A bone property: true when the word was one, its values taken from the line.
bool parsebonefield(const char *tok, char **line, boneoverride::prop &prop, bool defaults);

// ---------------------------------------------------------------------------
// Mesh building (mesh.cpp)
// ---------------------------------------------------------------------------

// A hash of a position that spreads every bit; zeros of either sign hash alike.
uint hashposition(const Vec4 &pos);
// Turns the meshes of the current input into output meshes (with their properties, folders and skins), vertex
// arrays and adjacency; the import positions, normals and tangents move into output space and the positions and
// blends are appended to mpositions and mblends, numfverts counts its vertices; the overrides it applies are used up.
// requires smoothverts, makeanims (animated input); produces meshes, triangles, neighbors, varrays' data, vmap
void makemeshes(const filespec &spec);

// ---------------------------------------------------------------------------
// Normals and tangents (normals.cpp)
// ---------------------------------------------------------------------------

// Gives every triangle corner a normal index, generating smoothed normals when the input has none.
// requires triangles and positions; produces every corner's weld index, generated normals after enormals' own
void smoothverts(bool areaweight = true);
// Appends one tangent (handedness in w) per output vertex of the current input to etangents.
// requires vmap and the output triangles from firsttri, still numbered within the input; produces etangents
void calctangents(int firsttri, bool areaweight = true);

// ---------------------------------------------------------------------------
// Skeleton and animation (anim.cpp)
// ---------------------------------------------------------------------------

// The first output joint whose name is exactly the text, or -1.
int findjoint(const char *name);
// Turns the current input's absolute base pose into parent-relative transforms.
// requires the base pose in model space, every parent before its children; produces the base pose relative to parents
void makerelativebasepose();
// Merges the current input's joints into the output joints and turns its animations into output anims and frames;
// the import poses take the input's scale, rotation and joint origin, the import blends the output joint numbers.
// requires completeattributes, a parent-relative base pose; produces joints, mjoints, anims, frames, events_zarn
void makeanims(const filespec &spec);
// Fills the bounds of one frame; invbase holds the inverse base matrices and jointmap the old-to-new joint numbers.
void makebounds(framebounds &bb, const vector<Matrix3x4> &invbase, const frame &fr, const vector<int> &jointmap);
// Turns the command-file hitboxes into box meshes weighted to their bones, as one more input.
// requires every input imported; produces one output mesh per hitbox through makemeshes; clears the import arrays
void genhitboxes(vector<hitbox> &hitboxes);
// Orders joints, quantises the animation, lays out the vertex data and builds the bounds. Every vertex array's data
// moves into vdata at the array's offset and its own buffer is emptied: from here on a reader finds it in vdata.
// requires every input, genhitboxes; produces joint order, poses, animdata, vdata, bounds; clears varrays' data
void calcanimdata();

// ---------------------------------------------------------------------------
// IQE importer and the shared line tokens (iqe.cpp)
// ---------------------------------------------------------------------------

// Reads a comma-separated list of IQE files as one import; true when at least one was read.
bool loadiqe(const char *filename, const filespec &spec);
// Reads one IQE stream into the import arrays; false when it lacks the header.
bool parseiqe(stream *f);
// Cuts the next name (double-quoted or up to white space) out of the text in place.
char *trimname(char *&c);
// Reads a decimal integer after white space; false leaves the cursor and the value unchanged.
bool parseindex(char *&c, int &val);
// Reads a number after white space, or gives the default.
double parseattrib(char *&c, double ival = 0);
// Three numbers with their defaults.
Vec3 parseattribs3(char *&c, const Vec3 &ival = Vec3(0, 0, 0));
// Four numbers with their defaults.
Vec4 parseattribs4(char *&c, const Vec4 &ival = Vec4(0, 0, 0, 0));

// ---------------------------------------------------------------------------
// IQM writer (iqmwrite.cpp)
// ---------------------------------------------------------------------------

// Writes the output tables as IQM version 2 with the ZARN_MESH, ZARN_EVENT and ZARN_SKINS blocks.
// requires calcanimdata; produces the file, the extension names and event texts in the string table
bool writeiqm(const char *filename);

// ---------------------------------------------------------------------------
// SMD importer (smd.cpp)
// ---------------------------------------------------------------------------

// Reads one SMD file, a reference mesh or an animation; false when it cannot be opened, has no
// version line or one other than 1, names far more frames than it holds, gives a number that is
// not finite, or ends inside a section or a triangle.
bool loadsmd(const char *filename, const filespec &spec);

// ---------------------------------------------------------------------------
// MD5 importers (md5.cpp)
// ---------------------------------------------------------------------------

// Reads a version 10 mesh file: joints in absolute bind poses, then mesh blocks; false without a
// version line or on a wrong version or count, a joint count unlike the output's, an entry naming
// something outside its block, fewer joints, meshes or entries than declared, a number that is
// not finite, or a block the file ends inside.
bool loadmd5mesh(const char *filename, const filespec &spec);
// Reads a version 10 animation file: hierarchy, base frame and frames, as one animation; false
// without a version line, or with fewer joints, frames or frame values than declared, a number
// that is not finite, or a block the file ends inside.
bool loadmd5anim(const char *filename, const filespec &spec);

// ---------------------------------------------------------------------------
// OBJ importer (obj.cpp)
// ---------------------------------------------------------------------------

// Reads a comma-separated list of OBJ files as one import; true when at least one was read.
bool loadobj(const char *filename, const filespec &spec);

// ---------------------------------------------------------------------------
// FBX importer: the text document reader (fbx.cpp) and its objects and node graph (fbxnodes.cpp)
// ---------------------------------------------------------------------------

// Reads a comma-separated list of FBX 7 text documents as one import, turned from y-up to
// z-up; true when at least one was read and none would pose far more joints than it holds.
bool loadfbx(const char *filename, const filespec &spec);

// ---------------------------------------------------------------------------
// MDL and MD16 writer (mdlwrite.cpp) and the alias-model normals (anorms.cpp)
// ---------------------------------------------------------------------------

enum { NUMVERTEXNORMALS = 162 };
// The standard alias-model vertex normals, unit vectors.
extern const float r_avertexnormals[NUMVERTEXNORMALS][3];
// Writes the first mesh as a Quake "IDPO" version 6 model with one palettised skin.
// requires calcanimdata (the vertex data read from vdata); produces the file
bool writeqmdl(const char *filename);
// The same layout with the identifier "MD16" and a block of low-order vertex bytes per frame.
bool writemd16(const char *filename);
// The index of the normal with the largest dot product (single precision, first maximum wins).
int qmdl_bestnorm(Vec3 &v);
// MD3 output is not implemented: says so and fails (mdlwrite.cpp).
bool writemd3(const char *filename);

// ---------------------------------------------------------------------------
// Host of the glTF importer (plughost.cpp) and its loaders (gltfload.cpp)
// ---------------------------------------------------------------------------

// Records of the plugin interface (converter/gltf/gltf.h).
struct cvar_s;
struct model_s;

namespace zarn {
// The setting of that name, created with the default text when it does not exist yet.
cvar_s *Cvar_Create(const char *name, const char *defaultvalue, unsigned int flags, const char *description,
                    const char *groupname);
// Fills the four tables the importer calls and hands them to it; done before every import.
void SetupZARNPluginFuncs();
// Releases everything the importer was given memory for; only once nothing points into it
// any more (after resetmodel), as a program that imports again and again needs.
void FreeZone();
// Reads a GLB or glTF file through the importer into the import arrays.
bool loadglb(const char *filename, const filespec &spec);
bool loadgltf(const char *filename, const filespec &spec);
// Copies a loaded model into the import arrays: skeleton, sampled animations, vertices and triangles.
bool loadzarn(const model_s *mod, const filespec &spec);
// The position, orientation (w never positive) and scale of an affine 3x4 of 12 floats (rows of
// 4); with invert, those of its inverse, exact for a matrix without scale.
transform zarntransform(const float *m, bool invert);
}  // namespace zarn
