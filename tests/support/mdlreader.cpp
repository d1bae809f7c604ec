/*
 * Decodes a model held in memory with one forward pass and stops at the first thing that fails a
 * check. ReadPath loads the bytes and hands them to Read, which walks header, skin, texture
 * coordinates, triangles and frame entries in file order, calling ReadFrame for each pose. All of
 * them advance one Cursor, whose error reference is the caller's string, so a failure at any depth
 * reaches the caller as false plus a message. The Cursor's reads do no bounds checks of their own,
 * so a need() covering them has to come first.
 */
#include "mdlreader.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace mdltest {
namespace {

struct Cursor {
    const std::vector<uint8_t> &d;
    size_t pos = 0;
    std::string &error;

    // Tests that n more bytes remain without moving pos. The subtraction cannot wrap, because pos
    // only advances over bytes already checked and so stays at or below d.size().
    bool need(size_t n, const char *what) {
        if (d.size() - pos < n) {
            error = std::string("truncated at ") + what + " (offset " + std::to_string(pos) + ")";
            return false;
        }
        return true;
    }
    int32_t i32() {
        // Assembles the value low byte first, so the result doesn't depend on the host's byte
        // order: 06 00 00 00 gives 6.
        uint32_t u = (uint32_t)d[pos] | (uint32_t)d[pos + 1] << 8 | (uint32_t)d[pos + 2] << 16 |
                     (uint32_t)d[pos + 3] << 24;
        pos += 4;
        return (int32_t)u;
    }
    float f32() {
        int32_t i = i32();
        float f;
        memcpy(&f, &i, 4);
        return f;
    }
    Vertex vert() {
        Vertex v = {{d[pos], d[pos + 1], d[pos + 2]}, d[pos + 3]};
        pos += 4;
        return v;
    }
};

// Reads one pose at the cursor, for a single frame or a group member alike. The vertex count must
// already be known to be non-negative, since it is cast to size_t here.
bool ReadFrame(Cursor &c, const File &f, Frame &fr) {
    size_t n = (size_t)f.h.numverts;
    // One check covers the whole pose: 8 bytes of bounds, 16 of name, then 4 per vertex, doubled
    // for MD16. Ten vertices need 64 bytes, or 104 in MD16.
    if (!c.need(8 + 16 + n * 4 * (f.md16 ? 2 : 1), "frame")) return false;
    fr.min = c.vert();
    fr.max = c.vert();
    memcpy(fr.rawname, &c.d[c.pos], 16);
    c.pos += 16;
    // The name may fill all 16 bytes with no terminator, hence the bounded length.
    fr.name.assign(fr.rawname, strnlen(fr.rawname, 16));
    for (size_t i = 0; i < n; i++) fr.verts.push_back(c.vert());
    if (f.md16)
        for (size_t i = 0; i < n; i++) fr.low.push_back(c.vert());
    // Starting from inverted extremes lets the first vertex set both bounds. With no vertices they
    // stay inverted, and the stored bounds must then equal these values.
    Vertex lo = {{255, 255, 255}, 0}, hi = {{0, 0, 0}, 0};
    for (const Vertex &v : fr.verts) {
        if (v.normal >= 162) {
            c.error = "normal index out of range in frame " + fr.name;
            return false;
        }
        for (int a = 0; a < 3; a++) {
            if (v.v[a] < lo.v[a]) lo.v[a] = v.v[a];
            if (v.v[a] > hi.v[a]) hi.v[a] = v.v[a];
        }
    }
    // Compares all four bytes, so the normal byte of both stored bounds must be 0 as well.
    if (memcmp(&lo, &fr.min, 4) != 0 || memcmp(&hi, &fr.max, 4) != 0) {
        c.error = "frame bounds do not match the vertices in frame " + fr.name;
        return false;
    }
    for (size_t i = 0; i < fr.low.size(); i++)
        if (fr.low[i].normal != fr.verts[i].normal) {
            c.error = "low block normal differs in frame " + fr.name;
            return false;
        }
    return true;
}

}  // namespace

std::array<double, 3> File::position(const Frame &fr, int vertex) const {
    std::array<double, 3> p;
    for (int a = 0; a < 3; a++) {
        // The low byte adds 256ths of a step: high 10 and low 128 give 10.5, which with scale 2
        // and origin -5 becomes 16. The vertex index is not checked here.
        double q = fr.verts[vertex].v[a] + (md16 ? fr.low[vertex].v[a] / 256.0 : 0.0);
        p[a] = h.origin[a] + q * h.scale[a];
    }
    return p;
}

// Expects an empty File, as the lists are appended to. After a failure f keeps whatever was parsed
// up to that point.
bool Read(const std::vector<uint8_t> &data, File &f, std::string &error) {
    Cursor c{data, 0, error};
    if (!c.need(84, "header")) return false;
    memcpy(f.h.ident, data.data(), 4);
    f.h.ident[4] = 0;
    c.pos = 4;
    if (strcmp(f.h.ident, "IDPO") == 0) f.md16 = false;
    else if (strcmp(f.h.ident, "MD16") == 0) f.md16 = true;
    else {
        error = "bad identifier";
        return false;
    }
    f.h.version = c.i32();
    for (float &v : f.h.scale) v = c.f32();
    for (float &v : f.h.origin) v = c.f32();
    f.h.radius = c.f32();
    for (float &v : f.h.eye) v = c.f32();
    f.h.numskins = c.i32();
    f.h.skinwidth = c.i32();
    f.h.skinheight = c.i32();
    f.h.numverts = c.i32();
    f.h.numtris = c.i32();
    f.h.numframes = c.i32();
    f.h.synctype = c.i32();
    f.h.flags = c.i32();
    f.h.size = c.f32();
    if (f.h.version != 6) {
        error = "version is not 6";
        return false;
    }
    // These sign checks must precede the size_t casts below, where a negative count would turn
    // into a huge one.
    if (f.h.numskins != 1 || f.h.skinwidth <= 0 || f.h.skinheight <= 0 || f.h.numverts < 0 || f.h.numtris < 0 ||
        f.h.numframes < 1) {
        error = "bad counts in the header";
        return false;
    }
    // Quake-family engines refuse a skin whose width is not a multiple of 4.
    if (f.h.skinwidth % 4) {
        error = "skin width " + std::to_string(f.h.skinwidth) + " is not a multiple of 4";
        return false;
    }
    size_t skinbytes = (size_t)f.h.skinwidth * (size_t)f.h.skinheight;
    if (!c.need(4 + skinbytes, "skin")) return false;
    f.skintype = c.i32();
    if (f.skintype != 0) {
        error = "skin is not a single skin";
        return false;
    }
    f.skin.assign(data.begin() + (long)c.pos, data.begin() + (long)(c.pos + skinbytes));
    c.pos += skinbytes;

    if (!c.need((size_t)f.h.numverts * 12, "texture coordinates")) return false;
    for (int i = 0; i < f.h.numverts; i++) {
        TexCoord t;
        t.onseam = c.i32();
        t.s = c.i32();
        t.t = c.i32();
        // Both limits are inclusive: a skin 64 wide accepts s from 0 to 64 and refuses 65.
        if (t.s < 0 || t.s > f.h.skinwidth || t.t < 0 || t.t > f.h.skinheight) {
            error = "texture coordinate outside the skin at vertex " + std::to_string(i);
            return false;
        }
        f.texcoords.push_back(t);
    }
    if (!c.need((size_t)f.h.numtris * 16, "triangles")) return false;
    for (int i = 0; i < f.h.numtris; i++) {
        Triangle t;
        t.front = c.i32();
        for (int32_t &v : t.vert) {
            v = c.i32();
            if (v < 0 || v >= f.h.numverts) {
                error = "triangle corner out of range at triangle " + std::to_string(i);
                return false;
            }
        }
        f.tris.push_back(t);
    }
    // numframes counts entries, not poses: a group is one entry however many poses it holds.
    for (int e = 0; e < f.h.numframes; e++) {
        FrameEntry fe;
        if (!c.need(4, "frame type")) return false;
        fe.type = c.i32();
        if (fe.type == 0) {
            fe.frames.emplace_back();
            if (!ReadFrame(c, f, fe.frames.back())) return false;
        } else if (fe.type == 1) {
            if (!c.need(12, "group")) return false;
            int32_t n = c.i32();
            fe.groupmin = c.vert();
            fe.groupmax = c.vert();
            // The sign test runs first so that a negative n never reaches the cast. need() writes
            // its own message, so only the negative case sets one here.
            if (n < 0 || !c.need((size_t)n * 4, "group intervals")) {
                if (n < 0) error = "negative group count";
                return false;
            }
            // The engines play pose k until its interval, a time from the group's start: a group
            // needs a pose, and its intervals must be above 0 and rise.
            if (n < 1) {
                error = "group of no frames";
                return false;
            }
            for (int k = 0; k < n; k++) {
                fe.intervals.push_back(c.f32());
                float prev = k ? fe.intervals[k - 1] : 0.0f;
                // Negating the comparison also rejects NaN. Intervals 0.1, 0.2, 0.2 fail at k = 2,
                // since equal is not rising.
                if (!(fe.intervals[k] > prev)) {
                    error = "group interval " + std::to_string(k) + " does not rise above " + std::to_string(prev);
                    return false;
                }
            }
            // Group bounds are built from the members' stored bounds, which ReadFrame has by then
            // matched to their vertices.
            Vertex lo = {{255, 255, 255}, 0}, hi = {{0, 0, 0}, 0};
            for (int k = 0; k < n; k++) {
                fe.frames.emplace_back();
                if (!ReadFrame(c, f, fe.frames.back())) return false;
                for (int a = 0; a < 3; a++) {
                    if (fe.frames.back().min.v[a] < lo.v[a]) lo.v[a] = fe.frames.back().min.v[a];
                    if (fe.frames.back().max.v[a] > hi.v[a]) hi.v[a] = fe.frames.back().max.v[a];
                }
            }
            if (memcmp(&lo, &fe.groupmin, 4) != 0 || memcmp(&hi, &fe.groupmax, 4) != 0) {
                error = "group bounds do not match its frames";
                return false;
            }
        } else {
            error = "bad frame type";
            return false;
        }
        f.entries.push_back(std::move(fe));
    }
    if (c.pos != data.size()) {
        error = "trailing bytes after the frames";
        return false;
    }
    return true;
}

bool ReadPath(const std::string &path, File &f, std::string &error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    // Stream buffer iterators copy raw bytes without skipping whitespace. An empty file gives an
    // empty vector, which Read reports as truncated at the header.
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return Read(data, f, error);
}

}  // namespace mdltest
