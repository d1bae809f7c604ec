// Document access: the warning budget, memory for the model, references
// between glTF objects, buffers (data URIs, files beside the model, the GLB
// BIN chunk), buffer views, accessors with strides, normalised types and
// sparse substitution, their conversion to floats, and the report of the
// members the loader never read.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "gltf.h"
#include "util.h"

// ---------------------------------------------------------------------------
// Messages and memory
// ---------------------------------------------------------------------------

void GLTF_Warn(gltf_state *s, const char *fmt, ...) {
    // The counter keeps falling after the budget is spent, so with five allowed and seven raised
    // it ends at -2, which tells how many were held back.
    if (s->warnlimit-- <= 0) return;
    va_list args;
    va_start(args, fmt);
    vprintf(fmt, args);
    va_end(args);
}

void GLTF_Fail(gltf_state *s, const char *fmt, ...) {
    (void)s;
    va_list args;
    va_start(args, fmt);
    vprintf(fmt, args);
    va_end(args);
    // The exception unwinds the whole load, so a caller that holds an open file or a malloc'd
    // block has to release it or record its owner before it can reach this.
    throw gltf_abort();
}

// A model may take 256 MiB, and 64 bytes more for every byte of its files: enough for every
// mesh and animation its data can describe, never the unbounded amounts that counts and
// references in a small or broken file could ask for.
void GLTF_Reserve(gltf_state *s, size_t count, size_t size) {
    const size_t floor = (size_t)256 << 20;
    // The limit saturates at the largest size_t where 64 times the file size would overflow. One
    // MiB of files gives 256 + 64 = 320 MiB.
    size_t limit = s->filebytes > ((size_t)-1 - floor) / 64 ? (size_t)-1 : floor + 64 * s->filebytes;
    // Dividing the remaining budget by size avoids computing count * size before it is known to
    // fit. The subtraction relies on filebytes never shrinking, since allocated was checked
    // against an earlier, smaller limit.
    if (size && count > (limit - s->allocated) / size)
        GLTF_Fail(s, "%s: the model's counts call for far more memory than its files hold\n", s->mod->name);
    s->allocated += count * size;
}

void *GLTF_Alloc(gltf_state *s, size_t count, size_t size) {
    GLTF_Reserve(s, count, size);
    size_t total = count * size;
    // The product can't overflow here because GLTF_Reserve has passed it. An empty request still
    // asks for one byte, so that a null result can only mean failure.
    void *p = plugfuncs->ZoneAlloc(&s->mod->memgroup, total ? total : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

// ---------------------------------------------------------------------------
// References
// ---------------------------------------------------------------------------

json_node *GLTF_FindJSONIDParent(int ver, json_node *collection, json_node *ref, int *outindex) {
    // In version 2 a reference is a number that indexes the collection. In the other case it is
    // the name of a member, found by a linear walk that also yields its position.
    if (ver == 2) {
        int index = JSON_GetInteger(ref, nullptr, -1);
        if (outindex) *outindex = index;
        return index < 0 ? nullptr : JSON_GetIndexed(collection, (unsigned int)index);
    }
    char id[64];
    JSON_ReadBody(ref, id, sizeof(id));
    int index = 0;
    for (json_node *c = collection ? collection->child : nullptr; c; c = c->sibling, index++) {
        if (!strcmp(c->name, id)) {
            // The walk follows the child links directly instead of using a lookup that sets the
            // flag, so the match is marked here; otherwise JSON_WarnUnused would report it.
            c->used = 1;
            if (outindex) *outindex = index;
            return c;
        }
    }
    // After a miss by name, index equals the number of members, one past the last, so callers must
    // test the returned node and not the index.
    if (outindex) *outindex = index;
    return nullptr;
}

json_node *GLTF_FindJSONID(gltf_state *s, const char *collection, json_node *ref, int *outindex) {
    return GLTF_FindJSONIDParent(s->ver, JSON_FindChild(s->root, collection), ref, outindex);
}

// ---------------------------------------------------------------------------
// URIs and paths
// ---------------------------------------------------------------------------

int FromBase64(int c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    // 64 lies just outside the six-bit range and marks any other character, the padding sign
    // included.
    return 64;
}

int dehex(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    // Zero is a valid digit, so failure needs a negative value.
    return -1;
}

// Works on the raw body, which is bounded by bodyend and need not end in NUL, hence memchr and
// explicit lengths. Null means the text isn't a Base64 data URI, and GLTF_GetBufferData then takes
// it as a file name. The caller frees the block.
unsigned char *JSON_MallocDataURI(json_node *uri, size_t *outlength) {
    *outlength = 0;
    if (!uri || !uri->bodystart) return nullptr;
    const char *p = uri->bodystart, *end = uri->bodyend;
    if (end - p < 5 || strncmp(p, "data:", 5)) return nullptr;
    const char *semi = (const char *)memchr(p + 5, ';', (size_t)(end - p - 5));
    if (!semi) return nullptr;
    const char *comma = (const char *)memchr(semi + 1, ',', (size_t)(end - semi - 1));
    // The six characters between the first semicolon and the next comma must be exactly "base64",
    // so a URI with another parameter in that place is refused.
    if (!comma || comma - semi - 1 != 6 || strncmp(semi + 1, "base64", 6)) return nullptr;
    const char *in = comma + 1;
    size_t chars = (size_t)(end - in);
    // Four characters give three bytes, and the extra byte holds the final NUL: 8 characters need
    // at most 6 + 1 bytes.
    unsigned char *block = (unsigned char *)malloc(chars * 3 / 4 + 1);
    if (!block) throw std::bad_alloc();
    size_t out = 0;
    // Only whole groups of four are decoded; one to three characters left over at the end are
    // ignored.
    for (; end - in >= 4; in += 4) {
        int v[4], k;
        for (k = 0; k < 4; k++)
            if ((v[k] = FromBase64((unsigned char)in[k])) == 64) break;
        // k is the position of the first character that isn't a Base64 digit. For "QUI=" the
        // digits are 16, 20, 8 and k is 3, giving the bytes 65 and 66. Any other stray character
        // ends decoding and keeps the bytes so far.
        if (k < 4) {
            // A last group padded with "=" holds one or two bytes.
            if (k >= 2 && in[k] == '=' && (k == 3 || in[3] == '=')) {
                block[out++] = (unsigned char)(v[0] << 2 | v[1] >> 4);
                if (k == 3) block[out++] = (unsigned char)((v[1] & 15) << 4 | v[2] >> 2);
            }
            break;
        }
        block[out++] = (unsigned char)(v[0] << 2 | v[1] >> 4);
        block[out++] = (unsigned char)((v[1] & 15) << 4 | v[2] >> 2);
        block[out++] = (unsigned char)((v[2] & 3) << 6 | v[3]);
    }
    block[out] = '\0';
    *outlength = out;
    return block;
}

// Joins the folder part of modelpath with uri. For "models/a/x.gltf" and "../b.bin" the prefix
// shrinks from 9 to 7 characters and the result is "models/b.bin". It doesn't refuse climbing
// paths; GLTF_CheckURI does that beforehand.
bool GLTF_RelativePath(const char *modelpath, char *out, size_t size, const char *uri) {
    if (!size) return false;
    size_t prefix = 0;
    // A leading slash drops the model's folder altogether, so prefix stays 0 and the slash itself
    // isn't copied.
    if (*uri == '/') {
        uri++;
    } else {
        for (size_t i = 0; modelpath[i]; i++)
            if (modelpath[i] == '/' || modelpath[i] == '\\') prefix = i + 1;
    }
    // Each "../" removes one folder from the prefix. Once the prefix is empty, further ones are
    // copied as plain text.
    while (!strncmp(uri, "../", 3) && prefix) {
        size_t cut = 0;
        // The bound leaves out the prefix's own closing slash, so the search finds the slash
        // before the last folder.
        for (size_t i = 0; i + 1 < prefix; i++)
            if (modelpath[i] == '/' || modelpath[i] == '\\') cut = i + 1;
        prefix = cut;
        uri += 3;
    }
    if (prefix > size - 1) return false;
    memcpy(out, modelpath, prefix);
    size_t o = prefix;
    for (const char *p = uri; *p; p++) {
        // One byte is kept for the NUL, so a result that doesn't fit is still terminated text.
        if (o >= size - 1) {
            out[o] = '\0';
            return false;
        }
        bool http = o > 6 && (!strncmp(out, "http://", 7) || !strncmp(out, "https://", 8));
        int hi, lo;
        // Percent escapes are decoded only when the output so far is a web address. "%41" becomes
        // byte 65, while "%00" stays as written, since a NUL would cut the path short. dehex
        // rejects the terminator, so p[2] isn't read when p[1] ends the text.
        if (http && p[0] == '%' && (hi = dehex((unsigned char)p[1])) >= 0 && (lo = dehex((unsigned char)p[2])) >= 0 &&
            (hi || lo)) {
            out[o++] = (char)(hi << 4 | lo);
            p += 2;
            continue;
        }
        out[o++] = *p;
    }
    out[o] = '\0';
    return true;
}

// A URI names a file in the model's folder or below it: not absolute, and no ".." that would
// step above the folder (either slash separates, as the file name normalisation treats both so).
void GLTF_CheckURI(gltf_state *s, const char *uri) {
    bool outside = *uri == '/' || *uri == '\\';
    // Depth counts the folders entered below the model's folder. "a/../b" runs 1, 0, 1 and passes;
    // "a/../../b" runs 1, 0, -1 and ends the load. Empty segments and "." leave it unchanged.
    int depth = 0;
    for (const char *p = uri; *p && !outside;) {
        size_t len = strcspn(p, "/\\");
        if (len == 2 && p[0] == '.' && p[1] == '.') outside = --depth < 0;
        else if (len && !(len == 1 && p[0] == '.'))
            depth++;
        p += len;
        if (*p) p++;
    }
    if (outside) GLTF_Fail(s, "%s: uri %s names a file outside the model's folder\n", s->mod->name, uri);
}

// ---------------------------------------------------------------------------
// Buffers, views and accessors
// ---------------------------------------------------------------------------

namespace {

// Reads a whole file through the host, at most limit bytes; the block is malloc'd.
bool readbufferfile(const char *path, size_t limit, unsigned char *&data, size_t &length) {
    vfsfile_s *f = filefuncs->OpenFile(path, "rb", FS_GAME);
    if (!f) return false;
    uint64_t flen = f->GetLen(f);
    size_t want = flen < limit ? (size_t)flen : limit;
    // malloc(0) may return null, which would be mistaken for lack of memory.
    data = (unsigned char *)malloc(want ? want : 1);
    if (!data) {
        f->Close(f);
        throw std::bad_alloc();
    }
    size_t got = 0;
    while (got < want) {
        // ReadBytes takes an int, so large files are read in pieces of at most 1 GiB.
        size_t chunk = want - got > (1u << 30) ? (1u << 30) : want - got;
        int n = f->ReadBytes(f, data + got, (int)chunk);
        // A read that ends early is not a failure: length reports the bytes that arrived, and
        // later bounds checks use that.
        if (n <= 0) break;
        got += (size_t)n;
    }
    f->Close(f);
    length = got;
    return true;
}

// Bytes of one component.
int componentsize(int componenttype) {
    // Zero marks an unsupported type, and callers test for it before they read elements.
    switch (componenttype) {
    case 5120:
    case 5121: return 1;
    case 5122:
    case 5123: return 2;
    case 5125:
    case 5126: return 4;
    default: return 0;
    }
}

// Whether size bytes at offset lie within the accessor's data.
inline bool within(const gltf_accessor *a, uint64_t offset, size_t size) {
    // Comparing size with what remains avoids a sum that could wrap. With length 10, offset 8 and
    // size 4, only 2 bytes remain and the answer is false.
    return a->data && offset <= a->length && a->length - offset >= size;
}

// One component read as a float by its type; normalised integers scale to -1..1 or 0..1.
inline float readcomponent(const unsigned char *p, int type, bool normalized) {
    switch (type) {
    case 5120: {
        float v = (float)(signed char)*p;
        // -128 / 127 is slightly below -1, so the result is clamped.
        return normalized ? fmaxf(v / 127.0f, -1.0f) : v;
    }
    case 5121: return normalized ? *p / 255.0f : (float)*p;
    case 5122: {
        int16_t v;
        // Strides and offsets come from the document and may leave p unaligned, so wider
        // components are copied out and not read through a cast pointer.
        memcpy(&v, p, 2);
        return normalized ? fmaxf(v / 32767.0f, -1.0f) : (float)v;
    }
    case 5123: {
        uint16_t v;
        memcpy(&v, p, 2);
        return normalized ? v / 65535.0f : (float)v;
    }
    case 5125: {
        uint32_t v;
        memcpy(&v, p, 4);
        // The division is done in double because a float can't hold 4294967295 exactly.
        return normalized ? (float)(v / 4294967295.0) : (float)v;
    }
    // Everything else is read as a four-byte float, so callers must have ruled out unsupported
    // types.
    default: {
        float v;
        memcpy(&v, p, 4);
        return v;
    }
    }
}

}  // namespace

// Resolves a buffer reference to its slot in s->buffers and loads it on first use. A slot may
// already hold data that didn't come from a URI, and this is returned as it is. Null means there
// is no data.
gltf_buffer *GLTF_GetBufferData(gltf_state *s, json_node *ref) {
    int index;
    json_node *b = GLTF_FindJSONID(s, "buffers", ref, &index);
    json_node *uri = JSON_FindChild(b, "uri");
    unsigned int bytelength = JSON_GetUInteger(b, "byteLength", 0);
    if (s->ver == 1) {
        // This name stands for the block in slot 0, provided that slot was filled by something
        // other than a URI.
        if (JSON_Equals(ref, nullptr, "binary_glTF") && s->buffers[0].data && !s->buffers[0].fromuri)
            return &s->buffers[0];
        // Version 1 buffers move up one slot, so the first goes to slot 1 and can't collide with
        // the binary block in slot 0.
        index++;
        JSON_FindChild(b, "type");
    }
    // These lookups are made for their side effect: they flag the members as used, which keeps
    // JSON_WarnUnused quiet about them.
    JSON_FindChild(b, "name");
    JSON_FindChild(b, "extensions");
    JSON_FindChild(b, "extras");
    if (index < 0 || index >= GLTF_MAXBUFFERS) return nullptr;
    gltf_buffer *out = &s->buffers[index];
    if (!out->loaded) {
        // Set before the attempt, so a buffer that can't be read is tried and reported once,
        // however many views refer to it.
        out->loaded = true;
        if (uri) {
            out->fromuri = true;
            size_t len;
            unsigned char *data = JSON_MallocDataURI(uri, &len);
            if (data) {
                out->data = data;
                out->length = len;
                out->owned = true;
            } else {
                char name[GLTF_PATHSIZE], path[GLTF_PATHSIZE];
                JSON_GetString(uri, nullptr, name, sizeof(name), "");
                // The check has to come before GLTF_RelativePath, which would resolve "../" and
                // absolute names without complaint.
                GLTF_CheckURI(s, name);
                if (!GLTF_RelativePath(s->mod->name, path, sizeof(path), name))
                    GLTF_Fail(s, "%s: the path of uri %s is too long\n", s->mod->name, name);
                // byteLength caps the read, but length is what was really read, so a short file
                // makes the views beyond its end fail.
                if (readbufferfile(path, bytelength, data, len)) {
                    out->data = data;
                    out->length = len;
                    out->owned = true;
                } else {
                    printf("%s: Unable to read buffer file %s\n", s->mod->name, path);
                }
            }
            // Loaded bytes raise the limit in GLTF_Reserve, by 64 bytes for each one.
            s->filebytes += out->length;
        }
    }
    return out->data ? out : nullptr;
}

// Fills out and returns 1 only when the view, its buffer and its whole range are present; on 0,
// out is left untouched.
int GLTF_GetBufferViewData(gltf_state *s, gltf_bufferview *out, json_node *ref) {
    int index;
    json_node *view = GLTF_FindJSONID(s, "bufferViews", ref, &index);
    if (!view) return 0;
    gltf_buffer *buf = GLTF_GetBufferData(s, JSON_FindChild(view, "buffer"));
    if (!buf) return 0;
    // Both values are 32 bits wide, so their sum can't wrap in 64 bits.
    uint64_t offset = JSON_GetUInteger(view, "byteOffset", 0);
    uint64_t length = JSON_GetUInteger(view, "byteLength", 0);
    // Only version 2 keeps the stride in the view; for version 1, GLTF_GetAccessor reads it from
    // the accessor.
    unsigned int stride = s->ver == 2 ? (unsigned int)JSON_GetInteger(view, "byteStride", 0) : 0;
    if (buf->length < offset + length) {
        GLTF_Warn(s, "%s: bufferView %i lies beyond its buffer\n", s->mod->name, index);
        return 0;
    }
    JSON_FindChild(view, "target");
    JSON_FindChild(view, "name");
    JSON_FindChild(view, "extensions");
    JSON_FindChild(view, "extras");
    out->data = buf->data + offset;
    out->length = (size_t)length;
    out->stride = stride;
    return 1;
}

namespace {

// Substitutes the sparse values of an accessor into its private copy.
void expandsparse(gltf_state *s, gltf_accessor *a, json_node *sparse) {
    // Other accessors may share the buffer's bytes, so substitution works on a copy. Without base
    // data the copy stays zero-filled, and the substituted values are laid over zeros.
    unsigned char *copy = (unsigned char *)GLTF_Alloc(s, a->length, 1);
    if (a->data && a->length) memcpy(copy, a->data, a->length);
    // The copy is installed before the checks below, so each early return leaves the accessor with
    // its unsubstituted values.
    a->data = copy;
    uint64_t count = JSON_GetUInteger(sparse, "count", 0);
    json_node *indices = JSON_FindChild(sparse, "indices"), *values = JSON_FindChild(sparse, "values");
    gltf_bufferview iview, vview;
    if (!GLTF_GetBufferViewData(s, &iview, JSON_FindChild(indices, "bufferView"))) return;
    if (!GLTF_GetBufferViewData(s, &vview, JSON_FindChild(values, "bufferView"))) return;
    uint64_t ioffset = JSON_GetUInteger(indices, "byteOffset", 0);
    int itype = (int)JSON_GetUInteger(indices, "componentType", 0);
    uint64_t voffset = JSON_GetUInteger(values, "byteOffset", 0);
    int isize;
    switch (itype) {
    case 5120:
    case 5121: isize = 1; break;
    case 5122:
    case 5123: isize = 2; break;
    case 5124:
    case 5125: isize = 4; break;
    default:
        GLTF_Warn(s, "GLTF_ExpandSparse: %s: glTF2 unsupported index componentType (%i)\n", s->mod->name, itype);
        return;
    }
    // Dividing the remaining bytes by the index size avoids multiplying count.
    if (iview.length < ioffset || (iview.length - ioffset) / (uint64_t)isize < count) {
        GLTF_Warn(s, "GLTF_ExpandSparse: %s: sparse indexes violates bufferView\n", s->mod->name);
        return;
    }
    if (vview.length < voffset || (a->stride && (vview.length - voffset) / a->stride < count)) {
        GLTF_Warn(s, "GLTF_ExpandSparse: %s: sparse values violates bufferView\n", s->mod->name);
        return;
    }
    const unsigned char *ip = iview.data + ioffset, *vp = vview.data + voffset;
    for (uint64_t k = 0; k < count; k++, ip += isize, vp += a->stride) {
        uint32_t index = 0;
        if (isize == 1) index = *ip;
        else if (isize == 2) {
            uint16_t v;
            memcpy(&v, ip, 2);
            index = v;
        } else {
            memcpy(&index, ip, 4);
        }
        uint64_t at = (uint64_t)index * a->stride;
        // An index beyond the data is skipped and the rest still apply. With stride 12 and length
        // 36, index 2 starts at 24 and fits, while index 3 starts at 36 and has no room.
        if (at > a->length || a->length - at < a->stride) continue;
        memcpy(copy + at, vp, a->stride);
    }
}

}  // namespace

// Collects layout, data pointer and available length. The length runs to the end of the view and
// isn't checked against count here, so readers must test each element, as within does.
void GLTF_GetAccessor(gltf_state *s, gltf_accessor *out, json_node *ref) {
    // An early return thus leaves null data and a zero componentType, which GLTF_AccessorToDataF
    // turns into zeros without a warning.
    memset(out, 0, sizeof(*out));
    json_node *a = GLTF_FindJSONID(s, "accessors", ref, nullptr);
    if (!a) return;
    JSON_FindChild(a, "name");
    gltf_bufferview view = {nullptr, 0, 0};
    json_node *viewref = JSON_FindChild(a, "bufferView");
    bool hasview = GLTF_GetBufferViewData(s, &view, viewref);
    // A view that is named but can't be read leaves the accessor without data, not with zeros.
    if (viewref && !hasview) return;
    uint64_t offset = JSON_GetUInteger(a, "byteOffset", 0);
    if (hasview && offset > view.length) {
        GLTF_Warn(s, "%s: byteOffset+bufferView.length beyond buffer size\n", s->mod->name);
        return;
    }
    out->stride = s->ver == 2 ? view.stride : (unsigned int)JSON_GetInteger(a, "byteStride", 0);
    out->componentType = JSON_GetInteger(a, "componentType", 0);
    out->normalized = JSON_GetInteger(a, "normalized", 0);
    out->count = JSON_GetInteger(a, "count", 0);
    if (out->count < 0) out->count = 0;
    static const struct {
        const char *name;
        unsigned int code;
    } types[] = {{"SCALAR", 0x0101}, {"VEC2", 0x0102}, {"VEC3", 0x0103}, {"VEC4", 0x0104},
                 {"MAT2", 0x0202},   {"MAT3", 0x0303}, {"MAT4", 0x0404}};
    // An unknown type has zero rows and one column, so rows * cols is 0 and neither a packed
    // stride nor any bounds come from it.
    out->type = 0x0001;
    bool known = false;
    for (const auto &t : types)
        if (JSON_Equals(a, "type", t.name)) {
            out->type = t.code;
            known = true;
            break;
        }
    if (!known) GLTF_Warn(s, "%s: glTF2 unsupported type\n", s->mod->name);
    unsigned int rows = out->type >> 8, cols = out->type & 0xFF;
    // Zero means tightly packed elements. A VEC3 of floats has code 0x0103, so its stride is 1 * 3
    // * 4 = 12.
    if (!out->stride) {
        int size = componentsize(out->componentType);
        if (!size) {
            GLTF_Warn(s, "GLTF_GetAccessor: %s: glTF2 unsupported componentType (%i)\n", s->mod->name,
                      out->componentType);
            size = 1;
        }
        out->stride = rows * cols * (unsigned int)size;
    }
    if (hasview) {
        out->data = view.data + offset;
        out->length = view.length - (size_t)offset;
    } else {
        out->data = nullptr;
        // Without a view the accessor stands for count elements of zeros, allocated below unless
        // expandsparse supplies the block.
        out->length = (size_t)((uint64_t)out->stride * (uint64_t)out->count);
    }
    // Stride, length and data must be set by now, because expandsparse sizes its copy and places
    // its values by them.
    if (json_node *sparse = JSON_FindChild(a, "sparse")) expandsparse(s, out, sparse);
    else if (!out->data)
        out->data = (unsigned char *)GLTF_Alloc(s, out->length, 1);
    json_node *mn = JSON_FindChild(a, "min"), *mx = JSON_FindChild(a, "max");
    for (unsigned int i = 0; i < rows * cols && i < 16; i++) {
        out->min[i] = JSON_GetIndexedFloat(mn, i, 0);
        out->max[i] = JSON_GetIndexedFloat(mx, i, 0);
    }
    JSON_FindChild(a, "extensions");
    JSON_FindChild(a, "extras");
}

// Converts count elements to wanted floats each, into out or, when that is null, into new memory
// of the model. Missing columns and unreadable elements become 0: a VEC3 read with wanted 4 gets 0
// as its fourth value.
float *GLTF_AccessorToDataF(gltf_state *s, int count, int wanted, const gltf_accessor *a, float *out) {
    if (count < 0) count = 0;
    if (!out) out = (float *)GLTF_Alloc(s, (size_t)count * (size_t)wanted, sizeof(float));
    int cols = (int)(a->type & 0xFF);
    int comps = wanted < cols ? wanted : cols;
    int size = componentsize(a->componentType);
    if (!a->componentType || !size) {
        if (a->componentType)
            GLTF_Warn(s, "GLTF_AccessorToDataF: %s: glTF2 unsupported componentType (%i)\n", s->mod->name,
                      a->componentType);
        memset(out, 0, (size_t)count * (size_t)wanted * sizeof(float));
        return out;
    }
    bool normalized = a->normalized != 0;
    for (int i = 0; i < count; i++) {
        float *o = out + (size_t)i * (size_t)wanted;
        uint64_t base = (uint64_t)i * a->stride;
        int c = 0;
        // An element that doesn't fit completely is zeroed as a whole and never read in part.
        if (within(a, base, (size_t)comps * (size_t)size)) {
            const unsigned char *p = a->data + base;
            for (; c < comps; c++) o[c] = readcomponent(p + c * size, a->componentType, normalized);
        }
        for (; c < wanted; c++) o[c] = 0;
    }
    return out;
}

// Splits four-component tangents into the tangent in svec and the bitangent in tvec. Other column
// counts return with both arrays untouched, whereas an unsupported component type clears them.
void GLTF_AccessorToTangents(gltf_state *s, int count, const float (*normals)[3], const gltf_accessor *a,
                             float (*svec)[3], float (*tvec)[3]) {
    if ((a->type & 0xFF) != 4) return;
    int type = a->componentType;
    if (type != 5120 && type != 5122 && type != 5126) {
        if (type)
            GLTF_Warn(s, "GLTF_AccessorToTangents: %s: glTF2 unsupported componentType (%i)\n", s->mod->name, type);
        memset(svec, 0, (size_t)count * sizeof(*svec));
        memset(tvec, 0, (size_t)count * sizeof(*tvec));
        return;
    }
    int size = componentsize(type);
    for (int i = 0; i < count; i++) {
        float t[4] = {0, 0, 0, 0};
        uint64_t base = (uint64_t)i * a->stride;
        // Integer components are scaled as normalised whatever the accessor's flag says. An
        // element outside the data leaves t at zero, and so both vectors too.
        if (within(a, base, 4 * (size_t)size))
            for (int c = 0; c < 4; c++) t[c] = readcomponent(a->data + base + c * size, type, true);
        const float *n = normals[i];
        svec[i][0] = t[0];
        svec[i][1] = t[1];
        svec[i][2] = t[2];
        // The bitangent is the cross product of normal and tangent, times the fourth component as
        // its sign. Normal (0,0,1), tangent (1,0,0) and sign 1 give (0,1,0); sign -1 gives
        // (0,-1,0).
        tvec[i][0] = t[3] * (n[1] * t[2] - n[2] * t[1]);
        tvec[i][1] = t[3] * (n[2] * t[0] - n[0] * t[2]);
        tvec[i][2] = t[3] * (n[0] * t[1] - n[1] * t[0]);
    }
}

// Rotates directions in place and brings them to unit length. Elements are taken as m[column * 4 +
// row], so a row-major matrix passed here acts as its transpose. Translation takes no part.
void TransformDirArray(float (*vecs)[3], const double *m, int count) {
    for (int i = 0; i < count; i++) {
        // All three results are gathered here first, since every row needs the old vector.
        float v[3];
        for (int r = 0; r < 3; r++)
            v[r] = (float)(m[0 * 4 + r] * vecs[i][0] + m[1 * 4 + r] * vecs[i][1] + m[2 * 4 + r] * vecs[i][2]);
        float len = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // A zero vector stays zero instead of being divided by its length.
        float k = len ? 1.0f / len : 1.0f;
        for (int r = 0; r < 3; r++) vecs[i][r] = v[r] * k;
    }
}

// ---------------------------------------------------------------------------
// Usage report
// ---------------------------------------------------------------------------

void JSON_FlagAsUsed(json_node *node, const char *path) {
    if (path) node = JSON_FindChild(node, path);
    if (!node) return;
    node->used = 1;
    // The whole subtree is marked, since JSON_WarnUnused descends into used nodes and would report
    // their children.
    for (json_node *c = node->child; c; c = c->sibling) JSON_FlagAsUsed(c, nullptr);
}

void GLTF_FlagExtras(json_node *object) {
    // Only the extensions object itself is flagged, so extensions nobody looked up are still
    // reported, while extras are silenced with all their contents.
    JSON_FindChild(object, "extensions");
    JSON_FlagAsUsed(object, "extras");
}

// Recurses to the root and appends names on the way back, so buffer must already hold terminated
// text. Bit 0 of flags leaves out the root's name: "m.gltf.asset.version" becomes "asset.version".
void JSON_GetPath(json_node *node, char *buffer, int flags, size_t size) {
    if (!node) return;
    if (node->parent) {
        if (node->parent->parent || !(flags & 1)) {
            JSON_GetPath(node->parent, buffer, flags, size);
            Q_strlcat(buffer, ".", (int)size);
        }
        Q_strlcat(buffer, node->name, (int)size);
    } else if (!(flags & 1)) {
        Q_strlcat(buffer, node->name, (int)size);
    }
}

namespace {
// Reports a node under its full path.
void warnpath(gltf_state *s, json_node *node, const char *fmt) {
    // With the budget spent the path isn't built at all, but the counter still falls as it would
    // in GLTF_Warn.
    if (s->warnlimit <= 0) {
        s->warnlimit--;
        return;
    }
    char path[8192] = "";
    JSON_GetPath(node, path, 0, sizeof(path));
    GLTF_Warn(s, fmt, path);
}
}  // namespace

void JSON_WarnIfChild(gltf_state *s, json_node *node, const char *path) {
    json_node *n = JSON_FindChild(node, path);
    if (!n) return;
    warnpath(s, n, "Standard feature %s is not supported\n");
    // Marking the subtree keeps JSON_WarnUnused from reporting the same feature again.
    JSON_FlagAsUsed(n, nullptr);
}

// Must run after the loading it reports on, because the used flags are set by the lookups made on
// the way.
void JSON_WarnUnused(gltf_state *s, json_node *node) {
    if (!node) return;
    if (!node->used) {
        warnpath(s, node, "GLTF property %s was not used\n");
        // The walk stops at an unused node, so a subtree that was never read costs one warning and
        // not one for each member.
        return;
    }
    for (json_node *c = node->child; c; c = c->sibling) JSON_WarnUnused(s, c);
}
