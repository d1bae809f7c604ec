// A checking reader of IQM version 2 files for the tests, written from the
// published layout: it validates every offset, count, alignment and cross
// reference, decodes the vertex arrays and the frames (back into per-joint
// channel values), and decodes the ZARN_MESH, ZARN_EVENT and ZARN_SKINS
// extension blocks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace iqmtest {

// The 27 header fields after the 16-byte magic, in file order.
struct Header {
    uint32_t version, filesize, flags;
    uint32_t num_text, ofs_text;
    uint32_t num_meshes, ofs_meshes;
    uint32_t num_vertexarrays, num_vertexes, ofs_vertexarrays;
    uint32_t num_triangles, ofs_triangles, ofs_adjacency;
    uint32_t num_joints, ofs_joints;
    uint32_t num_poses, ofs_poses;
    uint32_t num_anims, ofs_anims;
    uint32_t num_frames, num_framechannels, ofs_frames, ofs_bounds;
    uint32_t num_comment, ofs_comment;
    uint32_t num_extensions, ofs_extensions;
};

struct Mesh {
    std::string name, material;
    uint32_t first_vertex, num_vertexes, first_triangle, num_triangles;
};

// Vertex array types and formats of the format.
enum { POSITION = 0, TEXCOORD = 1, NORMAL = 2, TANGENT = 3, BLENDINDEXES = 4, BLENDWEIGHTS = 5, COLOR = 6, CUSTOM = 16 };
enum { BYTE = 0, UBYTE, SHORT, USHORT, INT, UINT, HALF, FLOAT, DOUBLE };

struct VertexArray {
    uint32_t type, flags, format, size, offset;
    std::string customname;       // for custom arrays: the name the type points at
    std::vector<double> values;   // num_vertexes * size raw component values (integers unscaled)
    double at(uint32_t vertex, uint32_t component) const { return values[vertex * size + component]; }
};

struct Joint {
    std::string name;
    int32_t parent;
    float translate[3], rotate[4], scale[3];
};

struct Pose {
    int32_t parent;
    uint32_t mask;
    float channeloffset[10], channelscale[10];
};

struct Anim {
    std::string name;
    uint32_t first_frame, num_frames;
    float framerate;
    uint32_t flags;
};

struct Bounds {
    float bbmin[3], bbmax[3], xyradius, radius;
};

struct Extension {
    std::string name;
    uint32_t ofs_data;
    std::string data;   // the payload bytes
};

// Channel values of one pose in one frame: translation x y z, rotation x y z w, scale x y z.
typedef std::array<float, 10> Channels;

struct File {
    Header h;
    std::string text;
    std::vector<Mesh> meshes;
    std::vector<VertexArray> arrays;
    std::vector<std::array<uint32_t, 3>> triangles, adjacency;
    std::vector<Joint> joints;
    std::vector<Pose> poses;
    std::vector<Anim> anims;
    std::vector<std::vector<Channels>> frames;   // frame, then pose
    std::vector<uint16_t> framedata;             // the raw frame values
    std::vector<Bounds> bounds;
    std::string comment;
    std::vector<Extension> extensions;

    // The first array of a type (for custom arrays, the full type code), or null.
    const VertexArray *array(uint32_t type) const;
    // The custom array of that name, or null.
    const VertexArray *custom(const std::string &name) const;
    // The extension of that name, or null.
    const Extension *extension(const std::string &name) const;
};

// Reads and checks a whole file image; false with a description of the first fault.
bool Read(const std::string &bytes, File &out, std::string &error);
// Reads and checks a file from disk.
bool ReadPath(const std::string &path, File &out, std::string &error);

struct ZarnMesh {
    int32_t contents, surfaceflags, body, geomset, geomid;
    float mindist, maxdist;
};
struct ZarnEvent {
    int32_t anim;
    float timestamp;
    int32_t code;
    std::string text;
};
struct ZarnSkins {
    std::vector<uint32_t> meshskincounts;   // numskins of each mesh
    struct SkinFrame {
        std::string material, shadertext;
    };
    std::vector<SkinFrame> skinframes;
    struct MeshSkin {
        uint32_t firstframe, countframes;
        float interval;
    };
    std::vector<MeshSkin> meshskins;
};

// Decoders of the extension payloads, checking their sizes and references against the file.
bool DecodeZarnMesh(const File &f, std::vector<ZarnMesh> &out, std::string &error);
bool DecodeZarnEvents(const File &f, std::vector<ZarnEvent> &out, std::string &error);
bool DecodeZarnSkins(const File &f, ZarnSkins &out, std::string &error);

}  // namespace iqmtest
