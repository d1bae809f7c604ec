// The checking IQM reader of the tests: header, blocks, records and their
// cross references, frame decoding and the extension payloads.
#include "iqmreader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace iqmtest {

namespace {

// Marks a triangle edge with no neighbour in the adjacency block. Triangles accepts this value
// there and otherwise demands a real triangle number.
const uint32_t NONE = 0xFFFFFFFFu;
// The 16-byte magic plus 27 fields of 4 bytes: 16 + 108 = 124. Block rejects a non-empty block
// that starts below this offset.
const uint32_t HEADER_SIZE = 124;

// Little-endian fields at a byte offset.
uint32_t U32(const std::string &b, uint64_t at) {
    // Each byte goes through uint8_t first, because a plain char may be signed and a byte such as
    // 0x80 would then spread its sign over the higher bits. There is no bounds check here, so
    // callers must have proved that at + 3 lies inside the string, mostly through Block.
    return (uint32_t)(uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8 | (uint32_t)(uint8_t)b[at + 2] << 16 |
           (uint32_t)(uint8_t)b[at + 3] << 24;
}
int32_t I32(const std::string &b, uint64_t at) { return (int32_t)U32(b, at); }
float F32(const std::string &b, uint64_t at) {
    uint32_t u = U32(b, at);
    float f;
    // Copies the bit pattern instead of converting the number, which also avoids reading the
    // integer through a float pointer.
    memcpy(&f, &u, 4);
    return f;
}
uint16_t U16(const std::string &b, uint64_t at) { return (uint16_t)((uint8_t)b[at] | (uint8_t)b[at + 1] << 8); }

// The value of a half float.
double Half(uint16_t h) {
    int sign = h >> 15, exp = (h >> 10) & 0x1F, mant = h & 0x3FF;
    double v;
    // Exponent 0 holds zero and the subnormals, which have no implied leading bit: mantissa 1
    // gives 2^-24, the smallest positive half.
    if (exp == 0) v = std::ldexp((double)mant, -24);
    else if (exp == 31) v = mant ? NAN : INFINITY;
    else
        v = std::ldexp((double)(mant | 0x400), exp - 25);
    // A normal value puts back the implied bit 0x400 and shifts out the ten mantissa bits together
    // with the bias of 15, hence exp - 25. For 0xC000 the sign is 1, exp 16 and mant 0, so v =
    // 1024 * 2^-9 = 2 and the result is -2.
    return sign ? -v : v;
}

// Bytes of one component of a vertex array format (0 for an unknown one).
int FormatBytes(uint32_t format) {
    // Indexed by the format enum of the header, BYTE to DOUBLE, so the order here must follow the
    // enum.
    static const int bytes[] = {1, 1, 2, 2, 4, 4, 2, 4, 8};
    return format <= DOUBLE ? bytes[format] : 0;
}

// One vertex array component as a number, integers unscaled.
double Component(const std::string &b, uint64_t at, uint32_t format) {
    switch (format) {
    // The cast to int8_t gives the sign whatever the signedness of char: byte 0xFF becomes -1 here
    // and 255 in the UBYTE case.
    case BYTE: return (int8_t)b[at];
    case UBYTE: return (uint8_t)b[at];
    case SHORT: return (int16_t)U16(b, at);
    case USHORT: return U16(b, at);
    case INT: return I32(b, at);
    case UINT: return U32(b, at);
    case HALF: return Half(U16(b, at));
    case FLOAT: return F32(b, at);
    // Stands for DOUBLE. An unknown format would also land here and be read as eight bytes, so
    // Arrays rejects formats above DOUBLE before it calls this.
    default: {
        uint64_t u = (uint64_t)U32(b, at) | (uint64_t)U32(b, at + 4) << 32;
        double d;
        memcpy(&d, &u, 8);
        return d;
    }
    }
}

// The checks of one file; every method returns false after recording the first fault.
struct Checker {
    // References to the caller's objects: the file image stays unchanged while the checks fill f
    // and error step by step. After a failure f therefore keeps whatever was decoded before the
    // fault.
    const std::string &b;
    File &f;
    std::string &error;
    // A half-open byte range: end is the first byte after the block, so two blocks may touch
    // without overlapping.
    struct Range {
        uint64_t start, end;
        std::string what;
    };
    // Filled by Block with the non-empty blocks it accepts and read by NoOverlap at the end, which
    // sorts it in place.
    std::vector<Range> ranges;

    bool Fail(const std::string &msg) {
        error = msg;
        return false;
    }

    // A block of count records of size bytes at ofs: 0 when empty, else aligned, past the header and inside the file.
    bool Block(const std::string &what, uint32_t ofs, uint64_t count, uint64_t size, uint32_t align = 4,
               bool emptymayhaveofs = false) {
        // An empty block normally must have offset 0. Vertex array data passes emptymayhaveofs, so
        // a file without vertexes may still carry offsets in its array records.
        if (!count) {
            if (ofs && !emptymayhaveofs) return Fail(what + ": offset " + std::to_string(ofs) + " for an empty block");
            return true;
        }
        if (!ofs) return Fail(what + ": no offset for " + std::to_string(count) + " records");
        if (ofs % align) return Fail(what + ": offset " + std::to_string(ofs) + " not a multiple of " + std::to_string(align));
        if (ofs < HEADER_SIZE) return Fail(what + ": offset inside the header");
        // Added in 64 bits, since an offset near the 32-bit limit plus a small block would
        // otherwise wrap round to a low value and pass the size test.
        uint64_t end = (uint64_t)ofs + count * size;
        if (end > b.size()) return Fail(what + ": runs past the end of the file");
        // Recorded after the tests have passed, and not for empty blocks, which own no bytes and
        // cannot overlap anything.
        ranges.push_back({ofs, end, what});
        return true;
    }

    bool String(uint32_t ofs, std::string &out, const std::string &what) {
        // With no text num_text is 0, so this refuses even offset 0. Text must have run before, as
        // both the limit and the bytes come from it.
        if (ofs >= f.h.num_text) return Fail(what + ": string offset " + std::to_string(ofs) + " outside the text");
        // The copy stops at the next NUL. Text has checked that the last byte is one, so a string
        // starting at a valid offset ends inside the text.
        out = std::string(f.text.c_str() + ofs);
        return true;
    }

    bool Header() {
        if (b.size() < HEADER_SIZE) return Fail("shorter than the header");
        // Compares 16 bytes, so the NUL after the 15 letters is part of the magic.
        if (memcmp(b.data(), "INTERQUAKEMODEL\0", 16)) return Fail("bad magic");
        // Fills the header as one run of 32-bit values starting at version. This depends on Header
        // declaring its 27 fields in file order; the last one is read at 16 + 4 * 26 = 120 and
        // ends at 124.
        uint32_t *fields = &f.h.version;
        for (int i = 0; i < 27; i++) fields[i] = U32(b, 16 + 4 * i);
        if (f.h.version != 2) return Fail("version " + std::to_string(f.h.version));
        // An exact match, so trailing bytes are refused as well as a truncated file.
        if (f.h.filesize != b.size())
            return Fail("filesize " + std::to_string(f.h.filesize) + " but " + std::to_string(b.size()) + " bytes");
        return true;
    }

    bool Text() {
        if (!Block("text", f.h.ofs_text, f.h.num_text, 1)) return false;
        if (!f.h.num_text) return true;
        f.text = b.substr(f.h.ofs_text, f.h.num_text);
        // Makes string offset 0 mean the empty name.
        if (f.text[0] != '\0') return Fail("text does not start with the empty string");
        if (f.text.back() != '\0') return Fail("text does not end with a NUL");
        return true;
    }

    bool Meshes() {
        if (!Block("meshes", f.h.ofs_meshes, f.h.num_meshes, 24)) return false;
        // One past the last triangle of the latest mesh that has triangles. Such meshes must come
        // in ascending order, but gaps between them are allowed.
        uint32_t nexttri = 0;
        for (uint32_t i = 0; i < f.h.num_meshes; i++) {
            uint64_t at = f.h.ofs_meshes + 24ull * i;
            Mesh m;
            if (!String(U32(b, at), m.name, "mesh name") || !String(U32(b, at + 4), m.material, "mesh material"))
                return false;
            m.first_vertex = U32(b, at + 8);
            m.num_vertexes = U32(b, at + 12);
            m.first_triangle = U32(b, at + 16);
            m.num_triangles = U32(b, at + 20);
            // Summed in 64 bits so that two large fields cannot wrap. Triangles later adds the
            // same fields in 32 bits and relies on this limit and the next one.
            if ((uint64_t)m.first_vertex + m.num_vertexes > f.h.num_vertexes)
                return Fail("mesh " + std::to_string(i) + ": vertexes past num_vertexes");
            if ((uint64_t)m.first_triangle + m.num_triangles > f.h.num_triangles)
                return Fail("mesh " + std::to_string(i) + ": triangles past num_triangles");
            // If mesh 0 holds triangles 0 to 9, nexttri is 10 and a next mesh starting at 8 fails.
            // A mesh without triangles is not tested and leaves nexttri as it was.
            if (m.num_triangles && m.first_triangle < nexttri)
                return Fail("mesh " + std::to_string(i) + ": triangles overlap an earlier mesh");
            if (m.num_triangles) nexttri = m.first_triangle + m.num_triangles;
            f.meshes.push_back(m);
        }
        return true;
    }

    bool Arrays() {
        if (!Block("vertex arrays", f.h.ofs_vertexarrays, f.h.num_vertexarrays, 20)) return false;
        for (uint32_t i = 0; i < f.h.num_vertexarrays; i++) {
            uint64_t at = f.h.ofs_vertexarrays + 20ull * i;
            VertexArray va;
            va.type = U32(b, at);
            va.flags = U32(b, at + 4);
            va.format = U32(b, at + 8);
            va.size = U32(b, at + 12);
            va.offset = U32(b, at + 16);
            std::string what = "vertex array " + std::to_string(i);
            // Types 7 to 15 lie between COLOR and CUSTOM and are refused.
            if (va.type > COLOR && va.type < CUSTOM) return Fail(what + ": unknown type " + std::to_string(va.type));
            // A custom type carries the text offset of its name above CUSTOM: type 21 is named by
            // the string at offset 21 - 16 = 5.
            if (va.type >= CUSTOM && !String(va.type - CUSTOM, va.customname, what + " name")) return false;
            if (va.format > DOUBLE) return Fail(what + ": unknown format");
            if (va.size < 1 || va.size > 4) return Fail(what + ": size " + std::to_string(va.size));
            // Compares the full type code, so several custom arrays may stand side by side as long
            // as their name offsets differ.
            for (const VertexArray &o : f.arrays)
                if (o.type == va.type) return Fail(what + ": type given twice");
            int fb = FormatBytes(va.format);
            // Data must be aligned to its own component size: 1 for bytes, 8 for doubles. The
            // format test above keeps fb from being 0, which Block could not divide by.
            if (!Block(what + " data", va.offset, f.h.num_vertexes, (uint64_t)fb * va.size, (uint32_t)fb, true)) return false;
            // Stored vertex by vertex, the layout VertexArray::at expects. With size 3, component
            // 1 of vertex 2 is values[2 * 3 + 1] = values[7].
            va.values.resize((size_t)f.h.num_vertexes * va.size);
            for (size_t k = 0; k < va.values.size(); k++) va.values[k] = Component(b, va.offset + (uint64_t)k * fb, va.format);
            f.arrays.push_back(va);
        }
        if (f.h.num_vertexes && !f.array(POSITION)) return Fail("vertexes without positions");
        return true;
    }

    bool Triangles() {
        if (!Block("triangles", f.h.ofs_triangles, f.h.num_triangles, 12)) return false;
        for (uint32_t i = 0; i < f.h.num_triangles; i++) {
            std::array<uint32_t, 3> t;
            for (int k = 0; k < 3; k++) {
                t[k] = U32(b, f.h.ofs_triangles + 12ull * i + 4 * k);
                if (t[k] >= f.h.num_vertexes) return Fail("triangle " + std::to_string(i) + ": vertex out of range");
            }
            f.triangles.push_back(t);
        }
        // Needs the meshes already read. Vertex numbers in the file count from the start of the
        // whole vertex block, not from the mesh, so they are compared with the mesh's own span.
        for (size_t m = 0; m < f.meshes.size(); m++) {
            const Mesh &mesh = f.meshes[m];
            for (uint32_t t = mesh.first_triangle; t < mesh.first_triangle + mesh.num_triangles; t++)
                for (int k = 0; k < 3; k++)
                    if (f.triangles[t][k] < mesh.first_vertex || f.triangles[t][k] >= mesh.first_vertex + mesh.num_vertexes)
                        return Fail("mesh " + std::to_string(m) + ": triangle " + std::to_string(t) +
                                    " uses a vertex of another mesh");
        }
        // Adjacency is optional and has no count of its own. Offset 0 is passed as an empty block
        // and accepted; a non-zero offset demands one record per triangle, and fails if there are
        // no triangles.
        if (!Block("adjacency", f.h.ofs_adjacency, f.h.ofs_adjacency ? f.h.num_triangles : 0, 12)) return false;
        if (!f.h.ofs_adjacency) return true;
        for (uint32_t i = 0; i < f.h.num_triangles; i++) {
            std::array<uint32_t, 3> a;
            for (int k = 0; k < 3; k++) {
                a[k] = U32(b, f.h.ofs_adjacency + 12ull * i + 4 * k);
                if (a[k] != NONE && a[k] >= f.h.num_triangles)
                    return Fail("adjacency " + std::to_string(i) + ": triangle out of range");
            }
            f.adjacency.push_back(a);
        }
        // A neighbour across an edge names this triangle back.
        for (uint32_t i = 0; i < f.h.num_triangles; i++)
            for (int k = 0; k < 3; k++) {
                uint32_t n = f.adjacency[i][k];
                if (n == NONE) continue;
                const std::array<uint32_t, 3> &back = f.adjacency[n];
                // Any of the three edges may hold the back reference. This runs as a second pass
                // because a neighbour can have a higher number than the triangle naming it.
                if (back[0] != i && back[1] != i && back[2] != i)
                    return Fail("adjacency " + std::to_string(i) + ": neighbour " + std::to_string(n) + " does not name it");
            }
        return true;
    }

    bool Joints() {
        if (!Block("joints", f.h.ofs_joints, f.h.num_joints, 48)) return false;
        for (uint32_t i = 0; i < f.h.num_joints; i++) {
            uint64_t at = f.h.ofs_joints + 48ull * i;
            Joint j;
            if (!String(U32(b, at), j.name, "joint name")) return false;
            j.parent = I32(b, at + 4);
            // A root has parent -1. Requiring other parents to have a lower index rules out cycles
            // and lets a single forward pass meet parents before their children.
            if (j.parent != -1 && (j.parent < 0 || (uint32_t)j.parent >= i))
                return Fail("joint " + std::to_string(i) + ": parent " + std::to_string(j.parent) + " does not come before it");
            for (int k = 0; k < 3; k++) j.translate[k] = F32(b, at + 8 + 4 * k);
            for (int k = 0; k < 4; k++) j.rotate[k] = F32(b, at + 20 + 4 * k);
            for (int k = 0; k < 3; k++) j.scale[k] = F32(b, at + 36 + 4 * k);
            f.joints.push_back(j);
        }
        // Blend indexes name joints; the weights of a vertex sum to 255 when stored as bytes.
        if (const VertexArray *bi = f.array(BLENDINDEXES)) {
            if (!f.h.num_joints) return Fail("blend indexes without joints");
            for (double v : bi->values)
                if (v < 0 || v >= f.h.num_joints) return Fail("blend index " + std::to_string(v) + " names no joint");
        }
        if (const VertexArray *bw = f.array(BLENDWEIGHTS)) {
            // Other formats skip the sum test.
            if (bw->format == UBYTE)
                for (uint32_t v = 0; v < f.h.num_vertexes; v++) {
                    double sum = 0;
                    for (uint32_t k = 0; k < bw->size; k++) sum += bw->at(v, k);
                    // A sum of 0 is also accepted, for a vertex bound to no joint. Weights 200,
                    // 55, 0, 0 pass; 200, 50, 0, 0 give 250 and fail.
                    if (sum != 0 && sum != 255) return Fail("blend weights of vertex " + std::to_string(v) + " sum to " + std::to_string(sum));
                }
        }
        return true;
    }

    bool Poses() {
        if (!Block("poses", f.h.ofs_poses, f.h.num_poses, 88)) return false;
        // Poses may stand without joints, but if there are joints the numbers must match, as the
        // parent comparison below indexes f.joints with the pose number.
        if (f.h.num_joints && f.h.num_poses != f.h.num_joints) return Fail("poses and joints differ in number");
        uint32_t channels = 0;
        for (uint32_t i = 0; i < f.h.num_poses; i++) {
            uint64_t at = f.h.ofs_poses + 88ull * i;
            Pose p;
            p.parent = I32(b, at);
            p.mask = U32(b, at + 4);
            if (p.parent != -1 && (p.parent < 0 || (uint32_t)p.parent >= i))
                return Fail("pose " + std::to_string(i) + ": parent does not come before it");
            if (f.h.num_joints && p.parent != f.joints[i].parent) return Fail("pose " + std::to_string(i) + ": parent differs from its joint's");
            // Bits 0 to 9 select the ten channels, so the largest mask is 1023.
            if (p.mask >= 1024) return Fail("pose " + std::to_string(i) + ": mask beyond ten channels");
            for (int k = 0; k < 10; k++) {
                p.channeloffset[k] = F32(b, at + 8 + 4 * k);
                p.channelscale[k] = F32(b, at + 48 + 4 * k);
                if (p.mask & (1u << k)) channels++;
            }
            f.poses.push_back(p);
        }
        // Frames depends on this equality: it takes one stored value per set mask bit, so a frame
        // uses exactly num_framechannels values.
        if (channels != f.h.num_framechannels)
            return Fail("num_framechannels " + std::to_string(f.h.num_framechannels) + " but the masks give " + std::to_string(channels));
        return true;
    }

    bool Anims() {
        if (!Block("anims", f.h.ofs_anims, f.h.num_anims, 20)) return false;
        for (uint32_t i = 0; i < f.h.num_anims; i++) {
            uint64_t at = f.h.ofs_anims + 20ull * i;
            Anim a;
            if (!String(U32(b, at), a.name, "anim name")) return false;
            a.first_frame = U32(b, at + 4);
            a.num_frames = U32(b, at + 8);
            a.framerate = F32(b, at + 12);
            a.flags = U32(b, at + 16);
            // Animations may share frames; just the end of the range is checked.
            if ((uint64_t)a.first_frame + a.num_frames > f.h.num_frames) return Fail("anim " + std::to_string(i) + ": frames past num_frames");
            f.anims.push_back(a);
        }
        return true;
    }

    bool Frames() {
        uint64_t values = (uint64_t)f.h.num_frames * f.h.num_framechannels;
        // The frame data may carry one value of padding to an even count.
        uint64_t stored = values + (values & 1);
        if (!Block("frames", f.h.ofs_frames, stored, 2)) return false;
        for (uint64_t i = 0; i < values; i++) f.framedata.push_back(U16(b, f.h.ofs_frames + 2 * i));
        // Runs on through all frames and poses without a reset, because the values lie one after
        // another with no gap between frames.
        size_t next = 0;
        for (uint32_t fr = 0; fr < f.h.num_frames; fr++) {
            std::vector<Channels> posed;
            for (const Pose &p : f.poses) {
                Channels c;
                for (int k = 0; k < 10; k++) {
                    c[k] = p.channeloffset[k];
                    // A channel whose mask bit is clear keeps its offset and uses up no stored
                    // value. With offset 1, scale 0.5 and raw value 6, an animated channel becomes
                    // 1 + 6 * 0.5 = 4.
                    if (p.mask & (1u << k)) c[k] += f.framedata[next++] * p.channelscale[k];
                }
                posed.push_back(c);
            }
            f.frames.push_back(posed);
        }
        // Optional in the same way as adjacency: offset 0 leaves f.bounds empty, otherwise there
        // is one record per frame.
        if (!Block("bounds", f.h.ofs_bounds, f.h.ofs_bounds ? f.h.num_frames : 0, 32)) return false;
        for (uint32_t i = 0; f.h.ofs_bounds && i < f.h.num_frames; i++) {
            uint64_t at = f.h.ofs_bounds + 32ull * i;
            Bounds bb;
            for (int k = 0; k < 3; k++) {
                bb.bbmin[k] = F32(b, at + 4 * k);
                bb.bbmax[k] = F32(b, at + 12 + 4 * k);
                // Written as a negated comparison so that a NaN on either side fails too; bbmin >
                // bbmax would let it through.
                if (!(bb.bbmin[k] <= bb.bbmax[k])) return Fail("bounds " + std::to_string(i) + ": minimum above maximum");
            }
            bb.xyradius = F32(b, at + 24);
            bb.radius = F32(b, at + 28);
            // The sphere around the origin cannot be smaller than the circle in the xy plane.
            // Negated for NaN as above.
            if (!(bb.xyradius >= 0 && bb.radius >= bb.xyradius)) return Fail("bounds " + std::to_string(i) + ": bad radii");
            f.bounds.push_back(bb);
        }
        return true;
    }

    bool Comment() {
        if (!Block("comment", f.h.ofs_comment, f.h.num_comment, 1)) return false;
        if (f.h.num_comment) f.comment = b.substr(f.h.ofs_comment, f.h.num_comment);
        return true;
    }

    bool Extensions() {
        // Returns early because the chain walk below begins by treating offset 0 as a chain that
        // ended too soon.
        if (!f.h.num_extensions) {
            if (f.h.ofs_extensions) return Fail("extension offset without extensions");
            return true;
        }
        // The extensions form a linked list: the last field of a 16-byte header is the offset of
        // the next one, 0 at the end.
        uint32_t at = f.h.ofs_extensions;
        for (uint32_t i = 0; i < f.h.num_extensions; i++) {
            std::string what = "extension " + std::to_string(i);
            if (!at) return Fail(what + ": chain ends early");
            if (!Block(what + " header", at, 1, 16)) return false;
            Extension e;
            if (!String(U32(b, at), e.name, what + " name")) return false;
            uint32_t num = U32(b, at + 4);
            e.ofs_data = U32(b, at + 8);
            // An empty payload must have offset 0; the substr below then yields an empty string.
            if (!Block(what + " data", e.ofs_data, num, 1)) return false;
            e.data = b.substr(e.ofs_data, num);
            f.extensions.push_back(e);
            at = U32(b, at + 12);
        }
        // The loop stops after num_extensions headers, so a chain that loops back on itself cannot
        // run forever. It still has a next offset at this point and fails here.
        if (at) return Fail("extension chain longer than num_extensions");
        return true;
    }

    // No two blocks share a byte.
    bool NoOverlap() {
        // Once sorted by start, comparing neighbours is enough: if no range starts before the
        // previous one ends, no two ranges further apart can meet either.
        std::sort(ranges.begin(), ranges.end(), [](const Range &x, const Range &y) { return x.start < y.start; });
        for (size_t i = 1; i < ranges.size(); i++)
            if (ranges[i].start < ranges[i - 1].end) return Fail(ranges[i - 1].what + " overlaps " + ranges[i].what);
        return true;
    }
};

}  // namespace

// The pointer leads into the arrays vector of this File, so it is valid no longer than that vector
// stays unchanged.
const VertexArray *File::array(uint32_t type) const {
    for (const VertexArray &va : arrays)
        if (va.type == type) return &va;
    return nullptr;
}

const VertexArray *File::custom(const std::string &name) const {
    // The type test keeps built-in arrays out, whose customname stays empty. If two custom arrays
    // have the same name, the first in file order wins.
    for (const VertexArray &va : arrays)
        if (va.type >= CUSTOM && va.customname == name) return &va;
    return nullptr;
}

// Names are not checked for duplicates on reading; the first in chain order is returned.
const Extension *File::extension(const std::string &name) const {
    for (const Extension &e : extensions)
        if (e.name == name) return &e;
    return nullptr;
}

// Runs every check in file order; the first fault ends the read.
bool Read(const std::string &bytes, File &out, std::string &error) {
    // The checks append to the vectors of out, so results of an earlier read must be cleared
    // first.
    out = File();
    Checker c{bytes, out, error, {}};
    // The order matters: names need the text, Triangles needs the meshes, Joints the arrays, Poses
    // the joints and Frames the poses. NoOverlap comes last, when the ranges of the other checks
    // are complete.
    return c.Header() && c.Text() && c.Meshes() && c.Arrays() && c.Triangles() && c.Joints() && c.Poses() &&
           c.Anims() && c.Frames() && c.Comment() && c.Extensions() && c.NoOverlap();
}

bool ReadPath(const std::string &path, File &out, std::string &error) {
    // Binary mode keeps the bytes as they are; a line-ending translation would break the offsets
    // and the filesize test.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    return Read(ss.str(), out, error);
}

bool DecodeZarnMesh(const File &f, std::vector<ZarnMesh> &out, std::string &error) {
    const Extension *e = f.extension("ZARN_MESH");
    if (!e) return error = "no ZARN_MESH block", false;
    // One record of seven 4-byte fields per mesh, in mesh order, with no count of its own. For 3
    // meshes the payload must be 84 bytes. The exact match keeps the reads below in bounds.
    if (e->data.size() != 28ull * f.meshes.size()) return error = "ZARN_MESH size does not match the meshes", false;
    out.clear();
    for (size_t i = 0; i < f.meshes.size(); i++) {
        uint64_t at = 28 * i;
        ZarnMesh m;
        m.contents = I32(e->data, at);
        m.surfaceflags = I32(e->data, at + 4);
        m.body = I32(e->data, at + 8);
        m.geomset = I32(e->data, at + 12);
        m.geomid = I32(e->data, at + 16);
        m.mindist = F32(e->data, at + 20);
        m.maxdist = F32(e->data, at + 24);
        out.push_back(m);
    }
    return true;
}

bool DecodeZarnEvents(const File &f, std::vector<ZarnEvent> &out, std::string &error) {
    const Extension *e = f.extension("ZARN_EVENT");
    if (!e) return error = "no ZARN_EVENT block", false;
    if (e->data.size() % 16) return error = "ZARN_EVENT size is not a multiple of 16", false;
    // The result is cleared once the block and its size are accepted, so those two failures leave
    // the caller's vector alone. A bad record later on leaves the events decoded before it.
    out.clear();
    for (size_t at = 0; at < e->data.size(); at += 16) {
        ZarnEvent ev;
        ev.anim = I32(e->data, at);
        ev.timestamp = F32(e->data, at + 4);
        ev.code = I32(e->data, at + 8);
        uint32_t text = U32(e->data, at + 12);
        // Event text is an offset into the file's shared text, not into the payload. As in String,
        // the lookup relies on the closing NUL that Read has checked.
        if (text >= f.h.num_text) return error = "ZARN_EVENT text outside the string table", false;
        if (ev.anim < 0 || (uint32_t)ev.anim >= f.h.num_anims) return error = "ZARN_EVENT names no animation", false;
        ev.text = std::string(f.text.c_str() + text);
        out.push_back(ev);
    }
    return true;
}

bool DecodeZarnSkins(const File &f, ZarnSkins &out, std::string &error) {
    const Extension *e = f.extension("ZARN_SKINS");
    if (!e) return error = "no ZARN_SKINS block", false;
    const std::string &d = e->data;
    if (d.size() < 8) return error = "ZARN_SKINS shorter than its counts", false;
    int32_t numframes = I32(d, 0), numskins = I32(d, 4);
    if (numframes < 0 || numskins < 0) return error = "ZARN_SKINS negative count", false;
    // Two counts, then a skin count per mesh, then frames of 8 bytes and skins of 12. With 2
    // meshes, 3 frames and 2 skins that is 8 + 8 + 24 + 24 = 64. The negative counts are refused
    // first, as they would turn into huge unsigned sizes here.
    uint64_t want = 8 + 4ull * f.meshes.size() + 8ull * numframes + 12ull * numskins;
    if (d.size() != want) return error = "ZARN_SKINS size does not match its counts", false;
    out = ZarnSkins();
    // The read position carries on through the three loops below, so they must stay in the order
    // of the payload.
    uint64_t at = 8, total = 0;
    for (size_t m = 0; m < f.meshes.size(); m++, at += 4) {
        out.meshskincounts.push_back(U32(d, at));
        total += U32(d, at);
    }
    // The counts per mesh must account for exactly the skins stored: with numskins 3, counts 1 and
    // 2 pass, 1 and 1 do not.
    if (total != (uint64_t)numskins) return error = "ZARN_SKINS mesh skin counts do not add up", false;
    for (int32_t i = 0; i < numframes; i++, at += 8) {
        ZarnSkins::SkinFrame sf;
        uint32_t mat = U32(d, at), shader = U32(d, at + 4);
        if (mat >= f.h.num_text || shader >= f.h.num_text) return error = "ZARN_SKINS text outside the string table", false;
        sf.material = f.text.c_str() + mat;
        sf.shadertext = f.text.c_str() + shader;
        out.skinframes.push_back(sf);
    }
    for (int32_t i = 0; i < numskins; i++, at += 12) {
        ZarnSkins::MeshSkin ms;
        ms.firstframe = U32(d, at);
        ms.countframes = U32(d, at + 4);
        ms.interval = F32(d, at + 8);
        // A skin picks a run of the skin frames just read, not of the animation frames. With 4
        // skin frames, first 2 and count 2 fit, first 3 and count 2 do not.
        if ((uint64_t)ms.firstframe + ms.countframes > (uint64_t)numframes) return error = "ZARN_SKINS frames out of range", false;
        out.meshskins.push_back(ms);
    }
    return true;
}

}  // namespace iqmtest
