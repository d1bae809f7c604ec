// Data tables of the converter: output kinds, flag names and the vertex
// array type and format names, one row a line.
#include "converter.h"

// Output kinds in row order; the entry point matches extensions against rows 4, 3, 2, 1.
const outputtype outputtypes[NUMOUTPUTTYPES] = {
    {".vvm", writeiqm, "output_vvm"},
    {".iqm", writeiqm, "output_iqm"},
    {".mdl", writeqmdl, "output_qmdl"},
    {".md16", writemd16, "output_md16"},
    {".md3", writemd3, "output_md3"},
};

// Input kinds; ".md5" reads NAME.md5mesh, then NAME.md5anim. OBJ has no skeleton or animation; the
// glTF loaders name and flag their animations from the input's settings themselves.
const inputtype inputtypes[] = {
    {".md5mesh", loadmd5mesh, true, false},
    {".md5anim", loadmd5anim, true, false},
    {".md5", nullptr, true, false},
    {".iqe", loadiqe, true, false},
    {".smd", loadsmd, true, false},
    {".fbx", loadfbx, true, false},
    {".obj", loadobj, false, false},
    {".glb", zarn::loadglb, true, true},
    {".gltf", zarn::loadgltf, true, true},
    {nullptr, nullptr, false, false},
};

// Model flags; a name without game prefix takes its first row.
const bitnames modelflagnames[] = {
    {"q1", "rocket", 0x1},
    {"q1", "grenade", 0x2},
    {"q1", "gib", 0x4},
    {"q1", "rotate", 0x8},
    {"q1", "tracer1", 0x10},
    {"q1", "zomgib", 0x20},
    {"q1", "tracer2", 0x40},
    {"q1", "tracer3", 0x80},
    {"q1", "holey", 0x4000},
    {"h2", "spidergib", 0x1},
    {"h2", "grenade", 0x2},
    {"h2", "gib", 0x4},
    {"h2", "rotate", 0x8},
    {"h2", "tracer1", 0x10},
    {"h2", "zomgib", 0x20},
    {"h2", "tracer2", 0x40},
    {"h2", "tracer3", 0x80},
    {"h2", "fireball", 0x100},
    {"h2", "ice", 0x200},
    {"h2", "mipmap", 0x400},
    {"h2", "spit", 0x800},
    {"h2", "transparent", 0x1000},
    {"h2", "spell", 0x2000},
    {"h2", "holey", 0x4000},
    {"h2", "specialtrans", 0x8000},
    {"h2", "faceview", 0x10000},
    {"h2", "vorpmissile", 0x20000},
    {"h2", "setstaff", 0x40000},
    {"h2", "magicmissle", 0x80000},
    {"h2", "boneshard", 0x100000},
    {"h2", "scarab", 0x200000},
    {"h2", "acidball", 0x400000},
    {"h2", "bloodshot", 0x800000},
    {nullptr, nullptr, 0},
};

// Contents of the mesh property "contents".
const bitnames contentsnames[] = {
    {"", "empty", 0},
    {"", "solid", 1},
    {"", "lava", 8},
    {"", "slime", 16},
    {"", "water", 32},
    {"", "fluid", 56},
    {"zarn", "ladder", 0x4000},
    {"", "playerclip", 0x10000},
    {"", "monsterclip", 0x10000},
    {"", "body", 0x2000000},
    {"", "corpse", 0x4000000},
    {"q2", "ladder", 0x20000000},
    {"zarn", "sky", 0x80000000},
    {"q3", "nodrop", 0x80000000},
    {nullptr, nullptr, 0},
};

// Surface flags of the mesh property "surfaceflags".
const bitnames surfaceflagsnames[] = {
    {"zarn", "nodraw", 0x80},
    {"q3", "nodraw", 0x80},
    {nullptr, nullptr, 0},
};

// Vertex array types by name.
const vaname vatypes[] = {
    {"position", IQM_POSITION, 0},
    {"texcoord", IQM_TEXCOORD, 0},
    {"normal", IQM_NORMAL, 0},
    {"tangent", IQM_TANGENT, 0},
    {"blendindexes", IQM_BLENDINDEXES, 0},
    {"blendweights", IQM_BLENDWEIGHTS, 0},
    {"color", IQM_COLOR, 0},
    {"custom0", IQM_CUSTOM + 0, 0},
    {"custom1", IQM_CUSTOM + 1, 0},
    {"custom2", IQM_CUSTOM + 2, 0},
    {"custom3", IQM_CUSTOM + 3, 0},
    {"custom4", IQM_CUSTOM + 4, 0},
    {"custom5", IQM_CUSTOM + 5, 0},
    {"custom6", IQM_CUSTOM + 6, 0},
    {"custom7", IQM_CUSTOM + 7, 0},
    {"custom8", IQM_CUSTOM + 8, 0},
    {"custom9", IQM_CUSTOM + 9, 0},
};
const int numvatypes = sizeof(vatypes) / sizeof(vatypes[0]);

// Component formats by name, indexed by their code, with their sizes in bytes.
const vaname vaformats[IQM_NUMFORMATS] = {
    {"byte", IQM_BYTE, 1},
    {"ubyte", IQM_UBYTE, 1},
    {"short", IQM_SHORT, 2},
    {"ushort", IQM_USHORT, 2},
    {"int", IQM_INT, 4},
    {"uint", IQM_UINT, 4},
    {"half", IQM_HALF, 2},
    {"float", IQM_FLOAT, 4},
    {"double", IQM_DOUBLE, 8},
};
