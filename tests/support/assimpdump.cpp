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
    std::string key = name + "=\"";
    size_t at = line.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    size_t end = line.find('"', at);
    std::string raw = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::string out;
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

int Count(const std::string &line) { return atoi(Attribute(line, "num").c_str()); }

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

int Scene::node(const std::string &name) const {
    for (size_t i = 0; i < nodes.size(); i++)
        if (nodes[i].name == name) return (int)i;
    return -1;
}

std::string Scene::parentof(const std::string &name) const {
    int n = node(name);
    return n >= 0 && nodes[n].parent >= 0 ? nodes[nodes[n].parent].name : "";
}

bool Available() {
    return ketltest::FileExists(ASSIMP) && ketltest::FileExists("/usr/bin/prlimit") &&
           ketltest::FileExists("/usr/bin/timeout");
}

Scene Dump(const std::string &model, const std::string &scratch) {
    Scene scene;
    ketltest::RunResult r = ketltest::Run(
        {"/usr/bin/prlimit", "--as=2147483648", "/usr/bin/timeout", "20", ASSIMP, "dump", model, scratch, "-r"}, "");
    scene.log = r.out + r.err;
    if (r.status != 0 || !ketltest::FileExists(scratch)) return scene;
    scene.read = true;
    std::istringstream in(ketltest::ReadFile(scratch));
    std::string line;
    std::vector<int> open;   // nodes whose element is open
    Mesh *mesh = nullptr;
    Animation *anim = nullptr;
    Channel *channel = nullptr;
    int positionsleft = 0;
    while (std::getline(in, line)) {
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
            scene.nodes.push_back({Attribute(line, "name"), open.empty() ? -1 : open.back()});
            open.push_back((int)scene.nodes.size() - 1);
        } else if (Starts(line, "</Node>")) {
            if (!open.empty()) open.pop_back();
        } else if (Starts(line, "<Mesh ")) {
            scene.meshes.emplace_back();
            mesh = &scene.meshes.back();
            mesh->name = Attribute(line, "name");
        } else if (Starts(line, "<FaceList ") && mesh) {
            mesh->faces = Count(line);
        } else if (Starts(line, "<Face ") && mesh) {
            int corners = Count(line);
            if (corners >= 3) mesh->triangles += corners - 2;
        } else if (Starts(line, "<Positions ") && mesh) {
            positionsleft = Count(line);
        } else if (Starts(line, "<Bone ") && mesh) {
            mesh->bones.push_back(Attribute(line, "name"));
        } else if (Starts(line, "<Animation ")) {
            scene.anims.emplace_back();
            anim = &scene.anims.back();
            anim->name = Attribute(line, "name");
        } else if (Starts(line, "<NodeAnim ") && anim) {
            anim->channels.emplace_back();
            channel = &anim->channels.back();
            channel->node = Attribute(line, "node");
        } else if (Starts(line, "<PositionKeyList ") && channel) {
            channel->positionkeys = Count(line);
        } else if (Starts(line, "<RotationKeyList ") && channel) {
            channel->rotationkeys = Count(line);
        }
    }
    return scene;
}

}  // namespace assimptest
