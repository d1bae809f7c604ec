// The converter as host of the glTF importer: the four tables of functions
// the importer calls (core, settings, file system, model), the host settings
// (cvars) that the command line's --set fills before any import, files over
// the converter's streams, and memory that lives until the program ends.
#include <cstdlib>

#include "converter.h"
#include "gltf.h"

namespace zarn {

corefunctable cppplugfuncs;
cvarfunctable cppcvarfuncs;
fsfunctable cppfsfuncs;
modelfunctable cppmodfuncs;

namespace {

// Host settings in creation order; the records live until exit.
vector<cvar_s *> cvars;

// Releases the setting records at exit; their texts belong to the text pool.
struct cvarowner {
    ~cvarowner() {
        for (int i = 0; i < cvars.length; i++) delete cvars[i];
        cvars.setsize(0);
    }
} releasecvars;

// Memory handed to the importer: zero-filled blocks released together at exit, since the
// import arrays keep pointers to names inside them.
struct zonepool {
    struct alignas(16) block {
        block *next;
    };
    block *head = nullptr;
    ~zonepool() { release(); }
    void release() {
        while (head) {
            block *next = head->next;
            free(head);
            head = next;
        }
    }
    void *alloc(size_t size) {
        if (size > (size_t)-1 - sizeof(block)) return nullptr;
        block *b = (block *)calloc(1, sizeof(block) + size);
        if (!b) return nullptr;
        b->next = head;
        head = b;
        return b + 1;
    }
};

zonepool &zone() {
    static zonepool pool;
    return pool;
}

void *FindInterface(const char *name, size_t /*size*/) {
    if (!strcmp(name, "Filesystem")) return &cppfsfuncs;
    if (!strcmp(name, "Models_IDX2")) return &cppmodfuncs;
    return nullptr;
}

void *ZoneAlloc(zonegroup_s * /*group*/, size_t size) { return zone().alloc(size); }

// A file handle of the plugin interface over a converter stream.
struct cppfile_t {
    vfsfile_s funcs;
    stream *f;
};

int ReadBytes(vfsfile_s *file, void *buffer, int count) { return ((cppfile_t *)file)->f->read(buffer, count); }

qboolean Seek(vfsfile_s *file, uint64_t position) {
    return ((cppfile_t *)file)->f->seek((long)(uint32_t)position, SEEK_SET);
}

uint64_t Tell(vfsfile_s *file) { return (uint64_t)(int64_t)(int32_t)((cppfile_t *)file)->f->tell(); }

uint64_t GetLen(vfsfile_s *file) { return (uint64_t)(int64_t)(int32_t)((cppfile_t *)file)->f->size(); }

qboolean Close(vfsfile_s *file) {
    cppfile_t *h = (cppfile_t *)file;
    h->f->close();
    delete h->f;
    delete h;
    return 1;
}

vfsfile_s *OpenFile(const char *name, const char * /*mode*/, int /*relativeto*/) {
    stream *f = openfile(name, "rb");
    if (!f) return nullptr;
    cppfile_t *h = new cppfile_t();
    h->funcs.ReadBytes = ReadBytes;
    h->funcs.Seek = Seek;
    h->funcs.Tell = Tell;
    h->funcs.GetLen = GetLen;
    h->funcs.Close = Close;
    h->f = f;
    return &h->funcs;
}

int RegisterFormatByExtension(const char *, const char *, modelloader_t) { return 0; }
int RegisterFormatByMagic(const char *, const char *, size_t, modelloader_t) { return 0; }

// out = a x b for affine 3x4 matrices (rows of 4, bottom row implied); out may be a or b.
void ConcatMatrices(const float *a, const float *b, float *out) {
    float r[12];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 4; j++) {
            long double v = (long double)a[i * 4 + 0] * b[0 * 4 + j] + (long double)a[i * 4 + 1] * b[1 * 4 + j] +
                            (long double)a[i * 4 + 2] * b[2 * 4 + j];
            if (j == 3) v += a[i * 4 + 3];
            r[i * 4 + j] = (float)v;
        }
    memcpy(out, r, sizeof(r));
}

// The 3x4 of rotation, then scale per column, with the position in the fourth column: rows
// as the importer's matrices hold them.
void MatrixFromPosQuatScale(const float *position, const float *quaternion, const float *scale, float *out) {
    Matrix3x4 m(Quat(quaternion[0], quaternion[1], quaternion[2], quaternion[3]),
                Vec3(position[0], position[1], position[2]), Vec3(scale[0], scale[1], scale[2]));
    const Vec4 *rows[3] = {&m.a, &m.b, &m.c};
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++) out[r * 4 + c] = (float)(*rows[r])[c];
}

// A record holding a copy of the name and the flags; the image itself is not kept.
texture_s *LookupTexture(const char *name, const char * /*subpath*/, unsigned int flags, void * /*data*/,
                         void * /*palette*/, int /*width*/, int /*height*/, unsigned int /*format*/) {
    size_t len = strlen(name);
    texture_s *t = (texture_s *)ZoneAlloc(nullptr, offsetof(texture_s, namebuf) + len + 1);
    if (!t) throw std::bad_alloc();
    memcpy(t->namebuf, name, len + 1);
    t->name = t->namebuf;
    t->flags = flags;
    return t;
}

// Tangents and normals a primitive lacks are not generated here: the converter's own
// smoothing makes the normals it needs.
void AccumulateTangents(const float (*)[4], const float (*)[2], float (*)[3], float (*)[3], float (*)[3],
                        const unsigned short *, int, int) {}
void NormaliseTangents(float (*)[3], float (*)[3], float (*)[3], int, int) {}

}  // namespace

// Finds the setting by exact name, or appends a new one holding the default text and its numeric values.
cvar_s *Cvar_Create(const char *name, const char *defaultvalue, unsigned int /*flags*/, const char * /*description*/,
                    const char * /*groupname*/) {
    if (!name) name = "";
    if (!defaultvalue) defaultvalue = "";
    for (int i = 0; i < cvars.length; i++)
        if (!strcmp(cvars[i]->name, name)) return cvars[i];
    cvar_s *var = new cvar_s();
    var->name = newstring(name);
    var->string = newstring(defaultvalue);
    var->value = (float)atof(defaultvalue);
    var->ival = atoi(defaultvalue);
    cvars.add(var);
    return var;
}

void FreeZone() { zone().release(); }

void SetupZARNPluginFuncs() {
    cppplugfuncs.FindInterface = FindInterface;
    cppplugfuncs.ZoneAlloc = ZoneAlloc;
    cppcvarfuncs.Cvar_Create = Cvar_Create;
    cppfsfuncs.OpenFile = OpenFile;
    cppmodfuncs.version = 4;
    cppmodfuncs.RegisterFormatByExtension = RegisterFormatByExtension;
    cppmodfuncs.RegisterFormatByMagic = RegisterFormatByMagic;
    cppmodfuncs.ConcatMatrices = ConcatMatrices;
    cppmodfuncs.MatrixFromPosQuatScale = MatrixFromPosQuatScale;
    cppmodfuncs.LookupTexture = LookupTexture;
    cppmodfuncs.AccumulateTangents = AccumulateTangents;
    cppmodfuncs.NormaliseTangents = NormaliseTangents;
    ::plugfuncs = &cppplugfuncs;
    ::cvarfuncs = &cppcvarfuncs;
}

}  // namespace zarn
