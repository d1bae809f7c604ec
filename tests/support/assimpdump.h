// What Debian's assimp reads from a model file: its textual scene dump
// ("assimp dump FILE OUT.xml -r", a raw import without post-processing, run
// under a memory limit and a time limit) parsed into nodes, meshes and
// animation channels, for comparing with what the converter wrote.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "testutil.h"

namespace assimptest {

struct Node {
    std::string name;
    int parent;   // index into the node list, -1 for the root
    std::array<double, 16> matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};   // to the parent, rows
    std::vector<int> meshes;   // the meshes it places
};

// A bone of a mesh: the vertices it weights.
struct Bone {
    std::string name;
    std::vector<std::pair<int, double>> weights;   // vertex, weight
};

struct Mesh {
    std::string name;
    int faces = 0;
    int triangles = 0;   // what its polygons of three or more corners make when fanned out
    std::vector<std::array<double, 3>> positions, normals;
    std::vector<std::vector<int>> faceindices;   // each face's corners, indexes into positions
    std::vector<Bone> bones;

    // Faces whose corners run counter-clockwise seen from where their normals point (assimp's
    // front side), and those that run the other way; faces without normals count in neither.
    int facesfront() const;
    int facesback() const;
};

struct Channel {
    std::string node;
    int positionkeys = 0, rotationkeys = 0;
    std::vector<std::array<double, 3>> positions;   // the key values in time order
    std::vector<std::array<double, 4>> rotations;   // x, y, z, w
    std::vector<double> positiontimes, rotationtimes;   // their times in ticks
};

struct Animation {
    std::string name;
    double ticks = 0;   // ticks per second
    std::vector<Channel> channels;
};

struct Scene {
    bool read = false;   // assimp ran and wrote a dump
    std::string log;     // its output, for failure messages
    std::vector<Node> nodes;
    std::vector<Mesh> meshes;
    std::vector<Animation> anims;

    int totalfaces() const;
    int totaltriangles() const;
    // The node of that name, or -1.
    int node(const std::string &name) const;
    // The name of a node's parent, "" for the root or an unknown node.
    std::string parentof(const std::string &name) const;
    // The matrix from a node to the scene (rows of 4), its ancestors' matrices applied.
    std::array<double, 16> world(int node) const;
};

// True when assimp and the limit tools are installed.
bool Available();
// Runs assimp with the arguments under a memory limit and a time limit.
ketltest::RunResult Run(const std::vector<std::string> &args);
// Dumps the file with assimp into scratch (a file path) and reads the dump.
Scene Dump(const std::string &model, const std::string &scratch);

}  // namespace assimptest
