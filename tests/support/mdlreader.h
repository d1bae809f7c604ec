// A checking reader of Quake alias models ("IDPO" version 6) and their 16-bit
// variant ("MD16", a block of low-order vertex bytes after each frame's
// vertices), written from the published layout: it checks every count against
// the file's size, every triangle corner against the vertex count, every
// texture coordinate against the skin, and every frame's bounds against its
// vertices; and the engines' loading rules: a skin width that is a multiple of
// 4, groups of at least one pose whose intervals (end times) are above 0 and
// rise.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace mdltest {

struct Header {
    char ident[5];
    int32_t version;
    float scale[3], origin[3], radius, eye[3];
    int32_t numskins, skinwidth, skinheight, numverts, numtris, numframes, synctype, flags;
    float size;
};

struct Vertex {
    uint8_t v[3], normal;
};

struct TexCoord {
    int32_t onseam, s, t;
};

struct Triangle {
    int32_t front, vert[3];
};

// One frame: its bounds, name, vertices and (MD16) low-order bytes.
struct Frame {
    Vertex min, max;
    std::string name;   // up to the first zero byte
    char rawname[16];
    std::vector<Vertex> verts, low;
};

// A single frame (type 0) or a group (type 1) of frames with their intervals.
struct FrameEntry {
    int32_t type;
    Vertex groupmin, groupmax;   // groups only
    std::vector<float> intervals;
    std::vector<Frame> frames;
};

struct File {
    Header h;
    bool md16 = false;
    int32_t skintype = -1;
    std::vector<uint8_t> skin;   // width x height palette indices
    std::vector<TexCoord> texcoords;
    std::vector<Triangle> tris;
    std::vector<FrameEntry> entries;

    // A vertex's position in model space from the high bytes (and the low ones for MD16).
    std::array<double, 3> position(const Frame &f, int vertex) const;
};

// Parses and checks a whole file; false with the first fault in error.
bool Read(const std::vector<uint8_t> &data, File &f, std::string &error);
bool ReadPath(const std::string &path, File &f, std::string &error);

}  // namespace mdltest
