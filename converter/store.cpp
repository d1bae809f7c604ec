// The model store: import arrays, output tables, per-input settings, bone
// weights, the output string table, name interning and the conversion of
// import attributes into output vertex arrays.
#include "converter.h"

#include <cmath>
#include <strings.h>

namespace {

// An entry of the output string table, found by the text at its offset.
struct sharedstring {
    uint offset;
    const char *str;   // the text itself while looking up, null once stored

    sharedstring() : offset(0), str(nullptr) {}
    explicit sharedstring(const char *s) : offset(0), str(s) {}
    explicit sharedstring(uint offset) : offset(offset), str(nullptr) {}
    // The text the entry designates.
    const char *text() const { return str ? str : &stringdata[(int)offset]; }
};
uint hthash(const sharedstring &s) { return ::hthash(s.text()); }
bool htcmp(const sharedstring &x, const sharedstring &y) { return !strcmp(x.text(), y.text()); }

}  // namespace

vector<Vec4> epositions, etexcoords, etangents, ecolors, ecustom[10];
vector<Vec3> enormals, ebitangents;
vector<blendcombo> eblends;
vector<etriangle> etriangles;
vector<esmoothgroup> esmoothgroups;
vector<int> esmoothindexes;
vector<uchar> esmoothedges;
vector<ejoint> ejoints;
vector<transform> eposes;
vector<int> eframes;
vector<eanim> eanims;
vector<emesh> emeshes;
vector<evarray> evarrays;
vector<sharedvert> vmap;

double escale = 1;
Quat erotate(0, 0, 0, 1);
Vec3 emeshtrans(0, 0, 0), ejointtrans(0, 0, 0);

vector<mesh> meshes;
vector<meshprop> meshes_zarn;
vector<const char *> meshfolders;
vector<triangle> triangles, neighbors;
vector<vertexarray> varrays;
vector<uchar> vdata;
int numfverts = 0;
vector<joint> joints;
vector<Matrix3x4> mjoints;
vector<pose> poses;
vector<frame> frames;
vector<anim> anims;
vector<framebounds> bounds;
vector<ushort> animdata;
int framesize = 0;
vector<char> stringdata;
// Offsets of the string table's texts, found by text.
static hashtable<sharedstring, uint> stringoffsets(1024);
vector<char> commentdata;
vector<event_zarn> events_zarn;
vector<iqmext_zarn_skin_meshskin> meshskins;
vector<iqmext_zarn_skin_skinframe> skinframes;
vector<Vec4> mpositions;
vector<blendcombo> mblends;

// Interned names: equal names are equal pointers.
static hashtable<const char *, const char *> enames(1024);

bool quiet = false;
bool verbose = false;
bool noext = false;
bool stripbones = false;
bool forcejoints = false;
double gscale = 1;
Vec3 gmeshtrans(0, 0, 0);
int modelflags = 0;
vector<boneoverride> boneoverrides;
vector<meshoverride> meshoverrides;

// Puts every output table, setting and override back to the state of a fresh run and empties the import arrays.
void resetmodel() {
    meshes.setsize(0);
    meshes_zarn.setsize(0);
    meshfolders.setsize(0);
    triangles.setsize(0);
    neighbors.setsize(0);
    varrays.setsize(0);
    vdata.setsize(0);
    numfverts = 0;
    joints.setsize(0);
    mjoints.setsize(0);
    poses.setsize(0);
    frames.setsize(0);
    anims.setsize(0);
    bounds.setsize(0);
    animdata.setsize(0);
    framesize = 0;
    stringdata.setsize(0);
    stringoffsets.clear();
    commentdata.setsize(0);
    events_zarn.setsize(0);
    meshskins.setsize(0);
    skinframes.setsize(0);
    mpositions.setsize(0);
    mblends.setsize(0);
    quiet = verbose = noext = stripbones = forcejoints = false;
    gscale = 1;
    gmeshtrans = Vec3(0, 0, 0);
    modelflags = 0;
    boneoverrides.setsize(0);
    meshoverrides.setsize(0);
    resetimporter(filespec());
}

// Restores the default settings of an input.
void filespec::reset() {
    file = nullptr;
    name = nullptr;
    fps = 24;
    flags = 0;
    startframe = 0;
    endframe = -1;
    meshprops = meshprop();
    materialprefix = nullptr;
    materialsuffix = nullptr;
    ignoresurfname = false;
    rotate = Quat(0, 0, 0, 1);
    scale = 1;
    origin = Vec3(0, 0, 0);
    nomesh = false;
    noanim = false;
    events.setsize(0);
}

// Starts an import: empties the import arrays and sets the transforms of the input.
void resetimporter(const filespec &spec, bool append) {
    if (append) {
        ejoints.setsize(0);
        evarrays.setsize(0);
        return;
    }
    vmap.setsize(0);
    epositions.setsize(0);
    etexcoords.setsize(0);
    etangents.setsize(0);
    ecolors.setsize(0);
    for (int i = 0; i < 10; i++) ecustom[i].setsize(0);
    enormals.setsize(0);
    ebitangents.setsize(0);
    eblends.setsize(0);
    etriangles.setsize(0);
    esmoothgroups.setsize(0);
    esmoothindexes.setsize(0);
    esmoothedges.setsize(0);
    ejoints.setsize(0);
    eposes.setsize(0);
    eframes.setsize(0);
    eanims.setsize(0);
    emeshes.setsize(0);
    evarrays.setsize(0);

    esmoothgroups.add();

    ejointtrans = spec.origin;
    erotate = spec.rotate;
    emeshtrans = gmeshtrans + spec.origin;
    escale = gscale * spec.scale;
}

const Vec4 neutraltexcoord(0, 0, 0, 0), neutraltangent(0, 0, 0, 0), neutralcolor(1, 1, 1, 1), neutralcustom(0, 0, 0, 0);
const Vec3 missingnormal(NAN, NAN, NAN);

// Fully on the first joint.
blendcombo neutralblend() {
    blendcombo c;
    c.addweight(1, 0);
    c.finalize();
    return c;
}

// Pads every attribute array that some vertex was given to n entries with its neutral value.
static void padattributes(int n) {
    if (!etexcoords.empty()) padto(etexcoords, n, neutraltexcoord);
    if (!enormals.empty()) padto(enormals, n, missingnormal);
    if (!etangents.empty()) padto(etangents, n, neutraltangent);
    if (!ecolors.empty()) padto(ecolors, n, neutralcolor);
    if (!eblends.empty()) padto(eblends, n, neutralblend());
    for (int i = 0; i < 10; i++)
        if (!ecustom[i].empty()) padto(ecustom[i], n, neutralcustom);
}

void completeattributes() { padattributes(epositions.length); }

// Files of unknown size (not seekable) are measured against this size.
static const long long UNKNOWNSIZE = 1 << 24;

bool countfits(long long count, long long filesize) {
    return count <= (filesize >= 0 ? filesize : UNKNOWNSIZE);
}

bool posesfit(long long poses, long long filesize) {
    return poses <= (1LL << 20) + 16 * (filesize >= 0 ? filesize : UNKNOWNSIZE);
}

// The interned copy of a name: one heap copy per distinct text, kept until exit.
const char *getnamekey(const char *name) {
    if (!name) return nullptr;
    const char **exists = enames.access(name);
    if (exists) return *exists;
    char *key = newstring(name);
    enames.insert(key, hthash(key)) = key;
    return key;
}

// Appends a text and its NUL to the string table and records its offset.
static uint addstring(const char *s) {
    int len = (int)strlen(s) + 1;
    uint offset = (uint)stringdata.length;
    // The text may lie inside the table itself (a tail that was never entered).
    bool inside = stringdata.buf && s >= stringdata.buf && s < stringdata.buf + stringdata.length;
    int at = inside ? (int)(s - stringdata.buf) : 0;
    char *dst = stringdata.reserve(len);
    memmove(dst, inside ? stringdata.buf + at : s, (size_t)len);
    stringdata.length += len;
    stringoffsets.insert(sharedstring(offset), hthash(&stringdata[(int)offset])) = offset;
    return offset;
}

// The offset of the text in the string table, entering it on first use.
uint sharestring(const char *s) {
    if (!s) s = "";
    if (stringdata.empty()) addstring("");
    uint *found = stringoffsets.access(sharedstring(s));
    if (found) return *found;
    return addstring(s);
}

// Inserts a weight in descending order; equal weights keep their order, a fifth falls out.
void blendcombo::addweight(double weight, int bone) {
    if (weight <= 1e-3) return;
    for (int k = 0; k < numweights; k++) {
        if (weight > weights[k]) {
            for (int l = numweights < 4 ? numweights : 3; l > k; l--) {
                weights[l] = weights[l - 1];
                bones[l] = bones[l - 1];
            }
            weights[k] = weight;
            bones[k] = (uchar)bone;
            if (numweights < 4) numweights++;
            return;
        }
    }
    if (numweights < 4) {
        weights[numweights] = weight;
        bones[numweights++] = (uchar)bone;
    }
}

// Clears the unused slots and normalises the used weights to a sum of 1.
void blendcombo::finalize() {
    for (int j = numweights; j < 4; j++) {
        weights[j] = 0;
        bones[j] = 0;
    }
    if (numweights <= 0) return;
    double total = 0;
    for (int j = 0; j < numweights; j++) total += weights[j];
    total = 1.0 / total;
    for (int j = 0; j < numweights; j++) weights[j] *= total;
}

// Byte weights (weight * 255 rounded), adjusted one step at a time until they sum to 255.
void blendcombo::serialize(uchar *vweights) const {
    int total = 0;
    for (int k = 0; k < 4; k++) {
        double w = k < numweights ? weights[k] * 255 + 0.5 : 0;
        int b = !(w > 0) ? 0 : w >= 255 ? 255 : (int)w;
        vweights[k] = (uchar)b;
        total += b;
    }
    if (numweights <= 0) return;
    while (total > 255)
        for (int k = 0; k < 4 && total > 255; k++)
            if (vweights[k] > 0) {
                vweights[k]--;
                total--;
            }
    while (total < 255)
        for (int k = 0; k < 4 && total < 255; k++)
            if (vweights[k] < 255) {
                vweights[k]++;
                total++;
            }
}

// Equal when all four weights and all four bones are equal.
bool blendcombo::operator==(const blendcombo &c) const {
    for (int k = 0; k < 4; k++)
        if (weights[k] != c.weights[k] || bones[k] != c.bones[k]) return false;
    return true;
}

// Bytes of one vertex of the array.
int vertexarray::bytesize() const {
    int fmtbytes = format < (uint)IQM_NUMFORMATS ? vaformats[format].bytes : 4;
    return fmtbytes * (int)size;
}

// A half float from the double's sign, exponent and top 10 fraction bits.
ushort halfdata(double val) {
    uint64_t bits;
    memcpy(&bits, &val, sizeof(bits));
    uint sign = (uint)(bits >> 48) & 0x8000;
    int e = (int)((bits >> 52) & 0x7FF);
    uint m = (uint)(bits >> 42) & 0x3FF;
    int b = e - 1008;
    if (b <= -10) return (ushort)sign;
    if (b <= 0) return (ushort)(sign | ((m | 0x400) >> (1 - b)));
    if (e > 1038) return (ushort)(sign | 0x7C00);
    return (ushort)(sign | (uint)b << 10 | m);
}

// The vertex array type code of a name, compared without regard to case.
int findvertexarraytype(const char *name) {
    for (int i = 0; i < numvatypes; i++)
        if (!strcasecmp(vatypes[i].name, name)) return vatypes[i].code;
    return -1;
}

// The component format code of a name, compared without regard to case.
int findvertexarrayformat(const char *name) {
    for (int i = 0; i < IQM_NUMFORMATS; i++)
        if (!strcasecmp(vaformats[i].name, name)) return vaformats[i].code;
    return -1;
}

// Stores the low n bytes of a value little-endian.
static void storelil(uchar *dst, uint64_t v, int n) {
    for (int i = 0; i < n; i++) dst[i] = (uchar)(v >> (8 * i));
}

// Rounds a scaled signed component: down for positive values, one step further for negative ones.
static double roundsigned(double v) { return v < 0 ? ceil(v - 1) : floor(v); }

// Clamps a value to lo..hi; NaN gives 0.
static double clampvalue(double v, double lo, double hi) {
    if (std::isnan(v)) return 0;
    return v < lo ? lo : v > hi ? hi : v;
}

// Writes one normalised component in the given format and returns the bytes written.
static int putnormalized(uchar *dst, int fmt, double x) {
    switch (fmt) {
    case IQM_BYTE:
        storelil(dst, (uint64_t)(int64_t)clampvalue(roundsigned(x * 127.5), -128, 127), 1);
        return 1;
    case IQM_UBYTE:
        storelil(dst, (uint64_t)clampvalue(x * 255 + 0.5, 0, 255), 1);
        return 1;
    case IQM_SHORT:
        storelil(dst, (uint64_t)(int64_t)clampvalue(roundsigned(x * 32767.5), -32768, 32767), 2);
        return 2;
    case IQM_USHORT:
        storelil(dst, (uint64_t)clampvalue(x * 65535 + 0.5, 0, 65535), 2);
        return 2;
    case IQM_INT:
        storelil(dst, (uint64_t)(int64_t)clampvalue(roundsigned(x * 2147483647.5), -2147483648.0, 2147483647.0), 4);
        return 4;
    case IQM_UINT:
        storelil(dst, (uint64_t)clampvalue(x * 4294967295.0 + 0.5, 0, 4294967295.0), 4);
        return 4;
    case IQM_HALF:
        storelil(dst, halfdata(x), 2);
        return 2;
    case IQM_DOUBLE: {
        uint64_t bits;
        memcpy(&bits, &x, 8);
        storelil(dst, bits, 8);
        return 8;
    }
    default: {
        float f = (float)x;
        uint32_t bits;
        memcpy(&bits, &f, 4);
        storelil(dst, bits, 4);
        return 4;
    }
    }
}

// Writes a blend bone number: bytes as they are, wider integers as the number, floats as its value.
static int putboneindex(uchar *dst, int fmt, uchar bone) {
    switch (fmt) {
    case IQM_BYTE:
    case IQM_UBYTE: storelil(dst, bone, 1); return 1;
    case IQM_SHORT:
    case IQM_USHORT: storelil(dst, bone, 2); return 2;
    case IQM_INT:
    case IQM_UINT: storelil(dst, bone, 4); return 4;
    default: return putnormalized(dst, fmt, bone);
    }
}

// Finds or makes the output array of an attribute, checks it is in step and grows it by the input's vertices.
static uchar *beginvertexarray(int type, int &fmt, int &size, int first) {
    const char *customname = nullptr;
    for (int i = 0; i < evarrays.length; i++) {
        const evarray &ev = evarrays[i];
        if (ev.type != type) continue;
        if (ev.format >= 0 && ev.format < IQM_NUMFORMATS) fmt = ev.format;
        size = ev.size < 1 ? 1 : ev.size > 4 ? 4 : ev.size;
        if (ev.name[0]) customname = ev.name;
        break;
    }
    uint code = (uint)type;
    if (type >= IQM_CUSTOM) {
        char name[260];
        if (customname) copystring(name, customname, sizeof(name));
        else formatstring(name, "custom%d", type - IQM_CUSTOM);
        code = IQM_CUSTOM + sharestring(name);
    }

    int found = -1;
    for (int i = 0; i < varrays.length; i++) {
        const vertexarray &va = varrays[i];
        if (va.type == code && va.format == (uint)fmt && va.size == (uint)size) {
            found = i;
            break;
        }
    }
    if (found < 0) {
        varrays.add(vertexarray(code, (uint)fmt, (uint)size));
        found = varrays.length - 1;
    }
    vertexarray &va = varrays[found];
    if (va.count != (uint)first) fatal("count != first");
    va.count += (uint)vmap.length;
    long long bytes = (long long)vmap.length * va.bytesize();
    if (bytes > 0x7FFFFFFF - va.data.length) fatal("out of memory");
    uchar *dst = va.data.reserve((int)bytes);
    memset(dst, 0, (size_t)bytes);
    va.data.length += (int)bytes;
    return dst;
}

// Position, texcoord, tangent, color or custom attribute; per output vertex when peroutput is set.
void setupvertexarray(const vector<Vec4> &attribs, int type, int fmt, int size, int first, bool peroutput) {
    uchar *dst = beginvertexarray(type, fmt, size, first);
    for (int i = 0; i < vmap.length; i++) {
        int src = peroutput ? i : vmap[i].index;
        Vec4 v = attribs.inrange(src) ? attribs[src] : Vec4();
        for (int k = 0; k < size; k++) dst += putnormalized(dst, fmt, k < 4 ? v[k] : 0.0);
    }
}

// Normal attribute, taken through each output vertex's normal index; a fourth component is 0.
void setupvertexarray(const vector<Vec3> &attribs, int type, int fmt, int size, int first) {
    uchar *dst = beginvertexarray(type, fmt, size, first);
    for (int i = 0; i < vmap.length; i++) {
        int src = vmap[i].weld;
        Vec3 n = attribs.inrange(src) ? attribs[src] : Vec3();
        for (int k = 0; k < size; k++) dst += putnormalized(dst, fmt, k < 3 ? n[k] : 0.0);
    }
}

// Blend indexes (bone numbers) or blend weights (ubyte: serialized to sum 255).
void setupvertexarray(const vector<blendcombo> &attribs, int type, int fmt, int size, int first) {
    uchar *dst = beginvertexarray(type, fmt, size, first);
    for (int i = 0; i < vmap.length; i++) {
        int src = vmap[i].index;
        blendcombo c;
        if (attribs.inrange(src)) c = attribs[src];
        else {
            c.numweights = 0;
            for (int k = 0; k < 4; k++) {
                c.weights[k] = 0;
                c.bones[k] = 0;
            }
        }
        if (type == IQM_BLENDINDEXES) {
            for (int k = 0; k < size; k++) dst += putboneindex(dst, fmt, k < 4 ? c.bones[k] : 0);
        } else if (fmt == IQM_UBYTE) {
            uchar b[4];
            c.serialize(b);
            for (int k = 0; k < size; k++) *dst++ = k < 4 ? b[k] : 0;
        } else {
            for (int k = 0; k < size; k++) dst += putnormalized(dst, fmt, k < 4 ? c.weights[k] : 0.0);
        }
    }
}
