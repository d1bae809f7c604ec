// Report lines of a conversion: each output mesh and animation as it is
// built, and the bone tree or bone list at the end.
#include "converter.h"

// The string-table text at an offset, empty when the offset lies outside the table.
static const char *stringat(uint ofs) { return ofs < (uint)stringdata.length ? &stringdata[(int)ofs] : ""; }

// Reports the output mesh just built.
void printlastmesh() {
    if (quiet || meshes.empty()) return;
    const mesh &m = meshes.last();
    meshprop p;
    if (!meshes_zarn.empty()) p = meshes_zarn.last();
    printf("    %smesh %i:\tname=\"%s\",\tmat=\"%s\",\ttri=%i, vert=%i, skins=%i\n", p.contents ? "c" : "r",
           meshes.length - 1, stringat(m.name), stringat(m.material), (int)m.num_triangles, (int)m.num_vertexes,
           (int)m.numskins);
    if (!verbose) return;
    if (noext) conoutf("        writing mesh properties is disabled");
    else
        printf("        c=%#x sf=%#x b=%i gs=%i gi=%i nd=%g fd=%g\n", (uint)p.contents, (uint)p.surfaceflags, p.body,
               p.geomset, p.geomid, p.mindist, p.maxdist);
}

// Reports the output animation just built and the events attached to it.
void printlastanim() {
    if (quiet || anims.empty()) return;
    const anim &a = anims.last();
    int num = anims.length - 1;
    const char *looping = a.flags & 1 ? "looped" : "clamped";
    if (a.num_frames == 1) printf("    frame %i:\tname=\"%s\"\tfps=%g, %s\n", num, stringat(a.name), a.framerate, looping);
    else
        printf("    anim %i:\tname=\"%s\",\tframes=%i, fps=%g, %s\n", num, stringat(a.name), (int)a.num_frames,
               a.framerate, looping);
    for (int i = 0; i < events_zarn.length; i++) {
        const event_zarn &ev = events_zarn[i];
        if (ev.anim == num)
            printf("        pose %g: %x \"%s\"\n", ev.timestamp * a.framerate, (uint)ev.code, ev.data ? ev.data : "");
    }
}

// Prints the joints whose parent is parent, each followed by its children one level deeper.
// The walk keeps its own stack, so a long chain of joints cannot exhaust the call stack.
void printbones(int parent, int depth) {
    int n = joints.length;
    // Children of each joint in joint order as linked lists; slot n holds the joints whose parent is parent.
    vector<int> firstchild, lastchild, nextsibling;
    vector<bool> printed;
    for (int i = 0; i <= n; i++) {
        firstchild.add(-1);
        lastchild.add(-1);
        nextsibling.add(-1);
        printed.add(false);
    }
    for (int i = 0; i < n; i++) {
        int p = joints[i].parent;
        int slot = p == parent ? n : p >= 0 && p < n ? p : -1;
        if (slot < 0) continue;
        if (lastchild[slot] < 0) firstchild[slot] = i;
        else nextsibling[lastchild[slot]] = i;
        lastchild[slot] = i;
    }
    // Each entry is the next joint to print at its depth.
    struct level {
        int joint, depth;
    };
    vector<level> stack;
    if (firstchild[n] >= 0) stack.add(level{firstchild[n], depth});
    char indent[256];
    while (!stack.empty()) {
        int i = stack.last().joint, d = stack.last().depth;
        if (i < 0) {
            stack.setsize(stack.length - 1);
            continue;
        }
        stack.last().joint = nextsibling[i];
        // A joint met again lies on a cycle of parents; it is printed once.
        if (printed[i]) continue;
        printed[i] = true;
        const joint &j = joints[i];
        int w = d < 0 ? 0 : d > 255 ? 255 : d;
        memset(indent, ' ', (size_t)w);
        indent[w] = '\0';
        if (j.parent < 0)
            conoutf("%sbone %i:\tname=\"%s\"\tparent=NONE, group=%i (%f %f %f)", indent, i + 1, stringat(j.name),
                    j.group, j.translate[0], j.translate[1], j.translate[2]);
        else
            conoutf("%sbone %i:\tname=\"%s\"\tparent=%i, group=%i (%f %f %f)", indent, i + 1, stringat(j.name),
                    j.parent + 1, j.group, j.translate[0], j.translate[1], j.translate[2]);
        if (firstchild[i] >= 0) stack.add(level{firstchild[i], d + 1});
    }
}

// Lists every joint with its parent and group; "(ERROR)" marks a parent that does not come first.
void printbonelist() {
    for (int i = 0; i < joints.length; i++) {
        const joint &j = joints[i];
        conoutf("bone %i:\tname=\"%s\"\tparent=%i%s, group=%i", i + 1, stringat(j.name), j.parent + 1,
                j.parent >= i ? "(ERROR)" : "", j.group);
    }
}

