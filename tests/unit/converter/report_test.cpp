// The entry point's report lines.
#include <gtest/gtest.h>

#include <string>

#include "converter.h"

namespace {

// Builds a joint the way the model store holds it: parent is a zero-based index with -1 for none,
// and the name is an offset into the string table. Each test must therefore call resetmodel first,
// because clearing the table later would leave the offset pointing at nothing.
joint Joint(const char *name, int parent, int group, float x, float y, float z) {
    joint j = {};
    j.name = sharestring(name);
    j.parent = parent;
    j.group = group;
    j.translate[0] = x;
    j.translate[1] = y;
    j.translate[2] = z;
    return j;
}

// Takes a plain function pointer, so only lambdas that capture nothing can be passed; the printers
// read their input from the global model arrays.
std::string Capture(void (*fn)()) {
    testing::internal::CaptureStdout();
    fn();
    // Pushes out what stdio still buffers before the captured text is collected.
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(ConverterReport, BoneTreeIndentsChildren) {
    resetmodel();
    joints.add(Joint("root", -1, 0, 1, 2, 3));
    joints.add(Joint("hip", 0, 2, 0, 0, 0.5f));
    joints.add(Joint("other", -1, 1, 0, 0, 0));
    joints.add(Joint("knee", 1, 2, 0, -1, 0));
    // Starts with the children of parent -1 at indent 1 and goes depth first: knee is index 3, so
    // it prints as bone 4, yet comes before bone 3 because it hangs under hip. Printed numbers are
    // the index plus one.
    std::string out = Capture([] { printbones(-1, 1); });
    EXPECT_EQ(out,
              " bone 1:\tname=\"root\"\tparent=NONE, group=0 (1.000000 2.000000 3.000000)\n"
              "  bone 2:\tname=\"hip\"\tparent=1, group=2 (0.000000 0.000000 0.500000)\n"
              "   bone 4:\tname=\"knee\"\tparent=2, group=2 (0.000000 -1.000000 0.000000)\n"
              " bone 3:\tname=\"other\"\tparent=NONE, group=1 (0.000000 0.000000 0.000000)\n");
}

TEST(ConverterReport, BoneTreeIndentStopsAt255) {
    resetmodel();
    joints.add(Joint("deep", -1, 0, 0, 0, 0));
    std::string out = Capture([] { printbones(-1, 400); });
    // 255 blanks, then what fits of the line in the 259 characters of a console message.
    EXPECT_EQ(out, std::string(255, ' ') + "bone\n");
}

TEST(ConverterReport, BoneListMarksParentsThatComeLater) {
    resetmodel();
    joints.add(Joint("a", -1, 0, 0, 0, 0));
    // Parent index 2 lies after this joint's own index 1, so the list marks it, as 3(ERROR). A
    // root's -1 shows as parent=0 here, not as NONE.
    joints.add(Joint("b", 2, 1, 0, 0, 0));
    joints.add(Joint("c", 0, 1, 0, 0, 0));
    quiet = true;   // printed all the same
    std::string out = Capture(printbonelist);
    EXPECT_EQ(out,
              "bone 1:\tname=\"a\"\tparent=0, group=0\n"
              "bone 2:\tname=\"b\"\tparent=3(ERROR), group=1\n"
              "bone 3:\tname=\"c\"\tparent=1, group=1\n");
    quiet = false;
}

// Adds one entry to each of the two parallel arrays, since a mesh and its properties share an
// index. Fields not set here show up in the verbose line with their defaults, such as gs=-1 and
// fd=0.
void AddMesh(int contents) {
    mesh m = {};
    m.name = sharestring("body");
    m.material = sharestring("skin.tga");
    m.num_triangles = 12;
    m.num_vertexes = 8;
    m.numskins = 1;
    meshes.add(m);
    meshprop p;
    p.contents = contents;
    p.surfaceflags = 0x80;
    p.body = 2;
    p.mindist = 1.5f;
    meshes_zarn.add(p);
}

TEST(ConverterReport, LastMeshLine) {
    resetmodel();
    AddMesh(0x2000000);
    AddMesh(0);
    EXPECT_EQ(Capture(printlastmesh), "    rmesh 1:\tname=\"body\",\tmat=\"skin.tga\",\ttri=12, vert=8, skins=1\n");
    verbose = true;
    EXPECT_EQ(Capture(printlastmesh),
              "    rmesh 1:\tname=\"body\",\tmat=\"skin.tga\",\ttri=12, vert=8, skins=1\n"
              "        c=0 sf=0x80 b=2 gs=-1 gi=0 nd=1.5 fd=0\n");
    // Both arrays must shrink together. Mesh 0, with contents 0x2000000, is now the last one, so
    // the prefix turns from rmesh to cmesh.
    meshes.setsize(1);
    meshes_zarn.setsize(1);
    noext = true;
    EXPECT_EQ(Capture(printlastmesh),
              "    cmesh 0:\tname=\"body\",\tmat=\"skin.tga\",\ttri=12, vert=8, skins=1\n"
              "        writing mesh properties is disabled\n");
    // Silences the line although verbose is still on.
    quiet = true;
    EXPECT_EQ(Capture(printlastmesh), "");
    resetmodel();
}

TEST(ConverterReport, LastAnimLineWithItsEvents) {
    resetmodel();
    anim a;
    a.name = sharestring("idle");
    a.num_frames = 1;
    a.framerate = 10;
    anims.add(a);
    // A single frame is reported as a frame rather than an anim, and flags left at the default
    // read as clamped.
    EXPECT_EQ(Capture(printlastanim), "    frame 0:\tname=\"idle\"\tfps=10, clamped\n");

    a.name = sharestring("run");
    a.num_frames = 8;
    a.framerate = 24;
    a.flags = 1;
    anims.add(a);
    event_zarn ev;
    ev.anim = 1;
    ev.timestamp = 0.5f;
    ev.code = 26;
    ev.data = "step";
    events_zarn.add(ev);
    // This event belongs to anim 0, so it stays out of the report for anim 1. The first event is
    // listed at pose 12, from 0.5 times 24 fps, with its code 26 in hex as 1a.
    ev.anim = 0;
    events_zarn.add(ev);
    EXPECT_EQ(Capture(printlastanim),
              "    anim 1:\tname=\"run\",\tframes=8, fps=24, looped\n"
              "        pose 12: 1a \"step\"\n");
    resetmodel();
}

}  // namespace
