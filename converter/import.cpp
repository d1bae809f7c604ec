// The import pipeline: the one place that calls the importers. An importer
// only fills the import arrays; what every import then needs runs here: the
// checks of what was read, neutral values for attributes only some vertices
// were given, the animation settings of the input, and the shared steps
// (skeleton and animation, smoothing, mesh building).
#include "converter.h"

#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// False when a triangle names a vertex that was never read.
bool trianglesinrange() {
    uint numverts = (uint)epositions.length;
    for (int i = 0; i < etriangles.length; i++)
        for (int k = 0; k < 3; k++)
            if (etriangles[i].vert[k] >= numverts) return false;
    return true;
}

// False when a parent names no joint or the parents form a cycle. A joint
// naming itself as parent becomes a root.
bool jointtreeisvalid() {
    int n = ejoints.length;
    for (int i = 0; i < n; i++) {
        if (ejoints[i].parent >= n) return false;
        if (ejoints[i].parent == i) ejoints[i].parent = -1;
    }
    // Walks up from each joint; a walk that meets a joint of its own path has found a cycle.
    // Every joint is walked over once: state 0 unseen, 1 on the current path, 2 leads to a root.
    vector<uchar> state;
    for (int i = 0; i < n; i++) state.add(0);
    for (int i = 0; i < n; i++) {
        int j = i;
        while (j >= 0 && state[j] == 0) {
            state[j] = 1;
            j = ejoints[j].parent;
        }
        if (j >= 0 && state[j] == 1) return false;
        for (j = i; j >= 0 && state[j] == 1; j = ejoints[j].parent) state[j] = 2;
    }
    return true;
}

// False when anything read is not a finite number ("nan", "inf", or a number too large for a
// double): positions, attributes, weights, poses and frame rates. A normal of three NaNs is the
// mark of a vertex without one, which smoothing replaces.
bool allnumbersfinite() {
    auto finite4 = [](const vector<Vec4> &a) {
        for (int i = 0; i < a.length; i++)
            if (!std::isfinite(a[i].x) || !std::isfinite(a[i].y) || !std::isfinite(a[i].z) || !std::isfinite(a[i].w))
                return false;
        return true;
    };
    auto finite3 = [](const Vec3 &v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
    if (!finite4(epositions) || !finite4(etexcoords) || !finite4(etangents) || !finite4(ecolors)) return false;
    for (const vector<Vec4> &custom : ecustom)
        if (!finite4(custom)) return false;
    for (int i = 0; i < enormals.length; i++) {
        const Vec3 &n = enormals[i];
        if (!finite3(n) && !(std::isnan(n.x) && std::isnan(n.y) && std::isnan(n.z))) return false;
    }
    for (int i = 0; i < ebitangents.length; i++)
        if (!finite3(ebitangents[i])) return false;
    for (int i = 0; i < eblends.length; i++)
        for (int k = 0; k < eblends[i].numweights && k < 4; k++)
            if (!std::isfinite(eblends[i].weights[k])) return false;
    for (int i = 0; i < eposes.length; i++) {
        const transform &t = eposes[i];
        if (!finite3(t.pos) || !finite3(t.scale) || !std::isfinite(t.orient.x) || !std::isfinite(t.orient.y) ||
            !std::isfinite(t.orient.z) || !std::isfinite(t.orient.w))
            return false;
    }
    for (int i = 0; i < eanims.length; i++)
        if (!std::isfinite(eanims[i].fps)) return false;
    return true;
}

// Bytes of an input: the file, or the sum of the files of a comma-separated list.
long long inputbytes(const char *names) {
    struct stat st;
    if (stat(names, &st) == 0) return (long long)st.st_size;
    long long total = 0;
    for (const std::string &name : splitnames(names))
        if (stat(name.c_str(), &st) == 0) total += (long long)st.st_size;
    return total;
}

// False when the frames would hold far more poses than the input gave: every frame poses every
// joint, those it leaves out included.
bool framesfit(const char *file) {
    long long perframe = ejoints.length > 0 ? ejoints.length : 1;
    return posesfit((long long)eframes.length * perframe, inputbytes(file));
}

// Applies the input's settings to its animations. An input of several keeps each one's own name,
// flags, range and frame rate; one that gave no rate takes the input's, since a rate of 0 plays
// nothing. An only animation takes the input's name, rate, flags and frame range.
void adjustanims(const filespec &spec) {
    if (eanims.length != 1) {
        for (int i = 0; i < eanims.length; i++)
            if (!(eanims[i].fps > 0) && spec.fps > 0) eanims[i].fps = spec.fps;
        return;
    }
    eanim &a = eanims[0];
    if (spec.name) a.name = getnamekey(spec.name);
    if (spec.fps > 0) a.fps = spec.fps;
    a.flags |= spec.flags;
    long long start = a.startframe, e = spec.endframe, end = a.endframe;
    if (e >= 0) end = start + e;
    else if (e != -1) {
        long long sum = e + eframes.length - start + 1;
        end = sum < 0 ? start : start + sum;
    }
    auto clampint = [](long long v) { return (int)(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v); };
    a.endframe = clampint(end);
    a.startframe = clampint(start + spec.startframe);
}

// Runs one importer on one file, then the shared steps; a failed read ends the run.
void runimport(bool (*loader)(const char *, const filespec &), bool animated, bool ownsettings, const char *file,
               const filespec &spec) {
    if (!loader(file, spec) || !trianglesinrange() || !jointtreeisvalid() || !framesfit(file) || !allnumbersfinite())
        fatal("failed reading: %s", file);
    // Materials an importer did not place were named by the input itself (the first file of a list).
    const char *folder = getnamekey(folderof(splitnames(file)[0].c_str()).c_str());
    for (int i = 0; i < emeshes.length; i++)
        if (!emeshes[i].folder) emeshes[i].folder = folder;
    completeattributes();
    if (!ownsettings) adjustanims(spec);
    if (animated) makeanims(spec);
    if (!emeshes.empty()) {
        smoothverts(true);
        makemeshes(spec);
    }
}

}  // namespace

std::vector<std::string> splitnames(const char *names) {
    std::vector<std::string> parts;
    for (const char *part = names;;) {
        const char *comma = strchr(part, ',');
        if (!comma) {
            parts.emplace_back(part);
            return parts;
        }
        parts.emplace_back(part, comma);
        part = comma + 1;
    }
}

// Reads one input with the importer its extension selects.
void importfile(const filespec &spec) {
    const char *infile = spec.file;
    if (verbose) conoutf("importing %s", infile);
    const char *type = strrchr(infile, '.');
    if (!type) fatal("no file type: %s", infile);
    for (const inputtype *it = inputtypes; it->extension; it++) {
        if (strcasecmp(type, it->extension)) continue;
        if (it->loader) {
            runimport(it->loader, it->animated, it->ownsettings, infile, spec);
            return;
        }
        // NAME.md5 stands for NAME.md5mesh and NAME.md5anim.
        std::string derived = std::string(infile) + "mesh";
        runimport(loadmd5mesh, true, false, derived.c_str(), spec);
        derived = std::string(infile) + "anim";
        runimport(loadmd5anim, true, false, derived.c_str(), spec);
        return;
    }
    fatal("unknown file type: %s", type);
}
