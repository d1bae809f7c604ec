/*
 * Runs the assimp command line tool on a model file and turns the XML text it writes into a Scene
 * that tests can query. Dump starts the tool through Run, reads the scratch file it leaves and
 * walks it line by line: a tag line sets which record is current and what the next lines hold, and
 * the number lines after it fill that record. The small text helpers pick attributes and tags out
 * of single lines, so no XML parser is involved. The Scene and Mesh methods work on the filled
 * lists alone, following parent indexes and corner indexes.
 */
#include "assimpdump.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "testutil.h"

namespace assimptest {

namespace {

const char *const ASSIMP = "/usr/bin/assimp";

// The text of an attribute of a tag line, with the XML entities assimp writes undone.
std::string Attribute(const std::string &line, const std::string &name) {
    // Including the equals sign and opening quote in the key makes the value start right behind
    // the match. A missing attribute gives an empty string.
    std::string key = name + "=\"";
    size_t at = line.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    size_t end = line.find('"', at);
    std::string raw = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::string out;
    // One pass over the raw text, never rescanning what was written: "&amp;lt;" becomes "&lt;" and
    // not "<". After a match i moves to the entity's last character and the loop's own step goes
    // past it.
    for (size_t i = 0; i < raw.size(); i++) {
        static const struct {
            const char *entity, *text;
        } entities[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}, {"&quot;", "\""}, {"&apos;", "'"}};
        bool done = false;
        for (const auto &e : entities)
            if (raw.compare(i, strlen(e.entity), e.entity) == 0) {
                out += e.text;
                i += strlen(e.entity) - 1;
                done = true;
                break;
            }
        if (!done) out += raw[i];
    }
    return out;
}

// A line without the attribute counts as 0, because atoi of an empty string is 0.
int Count(const std::string &line) { return atoi(Attribute(line, "num").c_str()); }

// Indentation is skipped. Callers pass the tag with its trailing space, which keeps "<Mesh " from
// matching "<MeshRefs " and "<Node " from matching "<NodeAnim ".
bool Starts(const std::string &line, const char *tag) {
    size_t at = line.find_first_not_of(" \t");
    return at != std::string::npos && line.compare(at, strlen(tag), tag) == 0;
}

}  // namespace

int Scene::totalfaces() const {
    int n = 0;
    for (const Mesh &m : meshes) n += m.faces;
    return n;
}

int Scene::totaltriangles() const {
    int n = 0;
    for (const Mesh &m : meshes) n += m.triangles;
    return n;
}

// With duplicate names the first node in file order wins.
int Scene::node(const std::string &name) const {
    for (size_t i = 0; i < nodes.size(); i++)
        if (nodes[i].name == name) return (int)i;
    return -1;
}

std::string Scene::parentof(const std::string &name) const {
    int n = node(name);
    return n >= 0 && nodes[n].parent >= 0 ? nodes[nodes[n].parent].name : "";
}

// Climbs from the node to the root, multiplying each ancestor's matrix on the left, so the node's
// own matrix applies first to a column vector. n must be a valid index: the -1 that node() returns
// for an unknown name is not checked here.
std::array<double, 16> Scene::world(int n) const {
    std::array<double, 16> m = nodes[n].matrix;
    for (int p = nodes[n].parent; p >= 0; p = nodes[p].parent) {
        const std::array<double, 16> &a = nodes[p].matrix;
        std::array<double, 16> r;
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++) {
                double v = 0;
                for (int k = 0; k < 4; k++) v += a[i * 4 + k] * m[k * 4 + j];
                r[i * 4 + j] = v;
            }
        // Stored only once r is complete, since the product above still reads the old m.
        m = r;
    }
    return m;
}

bool Available() {
    return ketltest::FileExists(ASSIMP) && ketltest::FileExists("/usr/bin/prlimit") &&
           ketltest::FileExists("/usr/bin/timeout");
}

namespace {

// The sign of (b - a) x (c - a) against the sum of the three corners' normals: 1, -1, or 0
// when it cannot be told.
int FaceSide(const Mesh &m, const std::vector<int> &f) {
    if (f.size() < 3) return 0;
    // Corner numbers come straight from the dump, so they are checked against both lists; a mesh
    // without normals ends here with 0.
    for (int v : {f[0], f[1], f[2]})
        if (v < 0 || (size_t)v >= m.positions.size() || (size_t)v >= m.normals.size()) return 0;
    const std::array<double, 3> &a = m.positions[f[0]], &b = m.positions[f[1]], &c = m.positions[f[2]];
    double u[3], w[3], n[3];
    for (int k = 0; k < 3; k++) {
        u[k] = b[k] - a[k];
        w[k] = c[k] - a[k];
        n[k] = m.normals[f[0]][k] + m.normals[f[1]][k] + m.normals[f[2]][k];
    }
    double cross[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    // Only the sign matters, so nothing is normalised. Corners (0,0,0), (1,0,0), (0,1,0) with
    // normals (0,0,1) give the cross product (0,0,1) and the sum (0,0,3), so d is 3 and the result
    // 1; swapping two corners gives -1. Larger polygons are judged by their first three corners.
    double d = cross[0] * n[0] + cross[1] * n[1] + cross[2] * n[2];
    return d > 0 ? 1 : d < 0 ? -1 : 0;
}

}  // namespace

int Mesh::facesfront() const {
    int n = 0;
    for (const std::vector<int> &f : faceindices) n += FaceSide(*this, f) > 0;
    return n;
}

int Mesh::facesback() const {
    int n = 0;
    for (const std::vector<int> &f : faceindices) n += FaceSide(*this, f) < 0;
    return n;
}

ketltest::RunResult Run(const std::vector<std::string> &args) {
    // Each tool starts the next one: prlimit caps the address space at 2147483648 bytes (2 GiB),
    // which the started programs inherit, and timeout ends assimp after 20 seconds with a nonzero
    // status.
    std::vector<std::string> argv = {"/usr/bin/prlimit", "--as=2147483648", "/usr/bin/timeout", "20", ASSIMP};
    argv.insert(argv.end(), args.begin(), args.end());
    return ketltest::Run(argv, "");
}

Scene Dump(const std::string &model, const std::string &scratch) {
    Scene scene;
    ketltest::RunResult r = Run({"dump", model, scratch, "-r"});
    scene.log = r.out + r.err;
    // On failure the scene goes back empty with read still false, but with the log filled.
    if (r.status != 0 || !ketltest::FileExists(scratch)) return scene;
    scene.read = true;
    std::istringstream in(ketltest::ReadFile(scratch));
    std::string line;
    std::vector<int> open;   // nodes whose element is open
    Mesh *mesh = nullptr;
    Animation *anim = nullptr;
    Channel *channel = nullptr;
    int positionsleft = 0, normalsleft = 0;
    bool faceindices = false;   // the corners of a face come next
    int matrixnode = -1, matrixrows = 0;   // the node whose matrix rows come next
    int meshrefs = -1;   // the node whose mesh numbers come next
    Bone *bone = nullptr;
    int weightvertex = -1;
    int keykind = 0;   // 1 position, 2 rotation: the values of such a key come next
    // Pending values are tried before tags, because a line of numbers means something only through
    // the tag before it. Blocks that find no numbers where they may be absent let the line fall
    // through to the tag tests.
    while (std::getline(in, line)) {
        if (keykind && channel) {
            std::array<double, 4> v = {0, 0, 0, 0};
            int n = sscanf(line.c_str(), "%lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3]);
            if (keykind == 1 && n >= 3) channel->positions.push_back({v[0], v[1], v[2]});
            if (keykind == 2 && n == 4) channel->rotations.push_back(v);
            keykind = 0;
            continue;
        }
        // Stays armed until four rows have been read, so the "<Matrix4>" line, which does not
        // parse as numbers, passes through without ending the wait.
        if (matrixnode >= 0 && matrixrows < 4) {
            double *row = &scene.nodes[matrixnode].matrix[matrixrows * 4];
            if (sscanf(line.c_str(), "%lf %lf %lf %lf", &row[0], &row[1], &row[2], &row[3]) == 4) {
                if (++matrixrows == 4) matrixnode = -1;
                continue;
            }
        }
        if (meshrefs >= 0) {
            std::vector<int> &refs = scene.nodes[meshrefs].meshes;
            // Cleared before reading, as the numbers are expected on one line only; if that line
            // holds none, it is handled as a tag below.
            meshrefs = -1;
            std::istringstream numbers(line);
            size_t before = refs.size();
            for (int m; numbers >> m;) refs.push_back(m);
            if (refs.size() > before) continue;
        }
        if (weightvertex >= 0 && bone) {
            double w;
            if (sscanf(line.c_str(), "%lf", &w) == 1) bone->weights.push_back({weightvertex, w});
            weightvertex = -1;
            continue;
        }
        if (faceindices && mesh) {
            faceindices = false;
            std::istringstream numbers(line);
            std::vector<int> corners;
            for (int v; numbers >> v;) corners.push_back(v);
            mesh->faceindices.push_back(corners);
            continue;
        }
        if (normalsleft > 0 && mesh) {
            std::array<double, 3> n = {0, 0, 0};
            if (sscanf(line.c_str(), "%lf %lf %lf", &n[0], &n[1], &n[2]) == 3) {
                mesh->normals.push_back(n);
                normalsleft--;
                continue;
            }
            // A line that is not three numbers ends the list early, whatever count was announced,
            // and is then examined as a tag. The positions below work the same way.
            normalsleft = 0;
        }
        if (positionsleft > 0 && mesh) {
            std::array<double, 3> p = {0, 0, 0};
            if (sscanf(line.c_str(), "%lf %lf %lf", &p[0], &p[1], &p[2]) == 3) {
                mesh->positions.push_back(p);
                positionsleft--;
                continue;
            }
            positionsleft = 0;
        }
        if (Starts(line, "<Node ")) {
            scene.nodes.emplace_back();
            scene.nodes.back().name = Attribute(line, "name");
            // The innermost open element is the parent, so a parent always has a lower index than
            // its children. Indexes are kept instead of pointers because the node list can move as
            // it grows.
            scene.nodes.back().parent = open.empty() ? -1 : open.back();
            open.push_back((int)scene.nodes.size() - 1);
            matrixnode = (int)scene.nodes.size() - 1;
            matrixrows = 0;
        } else if (Starts(line, "<Matrix4>") && matrixnode >= 0) {
        } else if (Starts(line, "<MeshRefs ") && !open.empty()) {
            meshrefs = open.back();
        } else if (Starts(line, "</Node>")) {
            if (!open.empty()) open.pop_back();
        } else if (Starts(line, "<Mesh ")) {
            scene.meshes.emplace_back();
            // Taken again for each mesh, since growing the list can move the earlier ones. The
            // bone is reset so that weights cannot land in the previous mesh's bone.
            mesh = &scene.meshes.back();
            bone = nullptr;
            mesh->name = Attribute(line, "name");
        } else if (Starts(line, "<FaceList ") && mesh) {
            mesh->faces = Count(line);
        } else if (Starts(line, "<Face ") && mesh) {
            int corners = Count(line);
            // A fan over n corners makes n - 2 triangles: 1 for a triangle, 2 for a quad, 3 for a
            // pentagon. Points and lines add none, though the face count includes them.
            if (corners >= 3) mesh->triangles += corners - 2;
            faceindices = true;
        } else if (Starts(line, "<Positions ") && mesh) {
            positionsleft = Count(line);
        } else if (Starts(line, "<Normals ") && mesh) {
            normalsleft = Count(line);
        } else if (Starts(line, "<Bone ") && mesh) {
            mesh->bones.push_back({Attribute(line, "name"), {}});
            bone = &mesh->bones.back();
        } else if (Starts(line, "<Weight ") && bone) {
            // The tag carries the vertex number and the next line the weight, so the number is
            // held until then.
            weightvertex = atoi(Attribute(line, "index").c_str());
        } else if (Starts(line, "<Animation ")) {
            scene.anims.emplace_back();
            anim = &scene.anims.back();
            anim->name = Attribute(line, "name");
            anim->ticks = atof(Attribute(line, "tick_cnt").c_str());
        } else if (Starts(line, "<NodeAnim ") && anim) {
            anim->channels.emplace_back();
            channel = &anim->channels.back();
            channel->node = Attribute(line, "node");
        } else if (Starts(line, "<PositionKeyList ") && channel) {
            // The announced number of keys, kept apart from the key values collected below.
            channel->positionkeys = Count(line);
        } else if (Starts(line, "<RotationKeyList ") && channel) {
            channel->rotationkeys = Count(line);
        } else if (Starts(line, "<PositionKey ") && channel) {
            // The time is in the tag and the value on the following line, which keykind tells the
            // top of the loop to read.
            keykind = 1;
            channel->positiontimes.push_back(atof(Attribute(line, "time").c_str()));
        } else if (Starts(line, "<RotationKey ") && channel) {
            keykind = 2;
            channel->rotationtimes.push_back(atof(Attribute(line, "time").c_str()));
        }
    }
    return scene;
}

}  // namespace assimptest
