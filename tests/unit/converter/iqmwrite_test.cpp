// The IQM writer: block layout and alignment, the header's offsets and
// counts, the extension blocks, every record read back with the checking
// reader, and the temporary-file discipline when a write cannot finish.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include "iqmreader.h"
#include "convertertest.h"
#include "testutil.h"

namespace {

using ketltest::Listing;

// Appends a float vertex array of n components per vertex with the given values.
void FloatArray(int type, int size, std::initializer_list<float> values) {
    // Values come interleaved, one whole vertex after another, so their number has to be a
    // multiple of size: nine floats at size 3 give a count of 3. Leftover floats would still go
    // into the data, but the integer division leaves them out of the count.
    vertexarray va((uint)type, IQM_FLOAT, (uint)size);
    for (float f : values) {
        uchar b[4];
        memcpy(b, &f, 4);
        va.data.put(b, 4);
    }
    va.count = (uint)(values.size() / size);
    varrays.add(va);
}

// One triangle mesh with positions and texture coordinates, no skeleton.
void OneTriangle() {
    // The model lives in globals, which this fills directly instead of running an importer. It has
    // to start from a reset, and calcanimdata comes after the data is in place.
    resetmodel();
    mesh m = {sharestring("tri"), sharestring("stone"), 0, 0, 3, 0, 1};
    meshes.add(m);
    meshprop p;
    p.body = 4;
    p.mindist = 1.5f;
    meshes_zarn.add(p);
    triangles.add({{0, 1, 2}});
    // 0xFFFFFFFF stands for no neighbour across an edge; a lone triangle has none on its three
    // sides.
    neighbors.add({{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}});
    FloatArray(IQM_POSITION, 3, {0, 0, 0, 1, 0, 0, 0, 1, 0});
    FloatArray(IQM_TEXCOORD, 2, {0, 0, 1, 0, 0, 1});
    // Set by hand because the arrays went straight into varrays; the header's vertex count is
    // expected to be this number.
    numfverts = 3;
    mpositions.add(Vec4(0, 0, 0, 1));
    calcanimdata();
}

// Writes the model into the folder and reads it back; fails the test when the reader finds a fault.
iqmtest::File WriteAndRead(const ketltest::TempDir &dir, const std::string &name = "out.iqm") {
    // EXPECT is used here because gtest's ASSERT macros need a function returning void. After a
    // failure the caller still gets f and runs on, so tests check sizes with ASSERT before
    // indexing.
    EXPECT_TRUE(writeiqm(dir.file(name).c_str()));
    iqmtest::File f;
    std::string error;
    EXPECT_TRUE(iqmtest::ReadPath(dir.file(name), f, error)) << error;
    return f;
}

TEST(ConverterIqmWrite, AMeshWithoutSkeletonWritesOnlyItsBlocks) {
    OneTriangle();
    ketltest::TempDir dir;
    iqmtest::File f = WriteAndRead(dir);
    EXPECT_EQ(f.h.version, 2u);
    EXPECT_EQ(f.h.num_meshes, 1u);
    EXPECT_EQ(f.h.num_vertexes, 3u);
    EXPECT_EQ(f.h.num_triangles, 1u);
    EXPECT_NE(f.h.ofs_text, 0u);
    EXPECT_NE(f.h.ofs_meshes, 0u);
    EXPECT_NE(f.h.ofs_vertexarrays, 0u);
    EXPECT_NE(f.h.ofs_triangles, 0u);
    EXPECT_NE(f.h.ofs_adjacency, 0u);
    // A block with nothing in it is marked by a zero offset in the header, so readers must test
    // for zero before following one.
    EXPECT_EQ(f.h.ofs_joints, 0u);
    EXPECT_EQ(f.h.ofs_poses, 0u);
    EXPECT_EQ(f.h.ofs_anims, 0u);
    EXPECT_EQ(f.h.ofs_frames, 0u);
    EXPECT_EQ(f.h.ofs_bounds, 0u);
    EXPECT_EQ(f.h.ofs_comment, 0u);
    ASSERT_EQ(f.extensions.size(), 1u);
    EXPECT_EQ(f.extensions[0].name, "ZARN_MESH");
    EXPECT_EQ(f.meshes[0].name, "tri");
    EXPECT_EQ(f.meshes[0].material, "stone");
    const iqmtest::VertexArray *pos = f.array(iqmtest::POSITION);
    ASSERT_NE(pos, nullptr);
    EXPECT_EQ(pos->at(1, 0), 1);
    EXPECT_EQ(pos->at(2, 1), 1);
    EXPECT_EQ(pos->offset % 8, 0u);
    EXPECT_EQ(f.array(iqmtest::TEXCOORD)->at(2, 1), 1);
    EXPECT_EQ(f.adjacency[0][0], 0xFFFFFFFFu);
    std::vector<iqmtest::ZarnMesh> props;
    std::string error;
    ASSERT_TRUE(iqmtest::DecodeZarnMesh(f, props, error)) << error;
    // OneTriangle sets body and mindist and nothing else, so contents and geomset show the
    // defaults of meshprop.
    EXPECT_EQ(props[0].contents, 0x2000000);
    EXPECT_EQ(props[0].body, 4);
    EXPECT_EQ(props[0].geomset, -1);
    EXPECT_EQ(props[0].mindist, 1.5f);
    // The extension's name is one of the texts of the string table.
    EXPECT_NE(f.text.find(std::string("\0ZARN_MESH\0", 11)), std::string::npos);
}

TEST(ConverterIqmWrite, WithoutExtensionsEventsAndSkinsStillGetTheirBlocks) {
    OneTriangle();
    // meshes_zarn still holds the entry from OneTriangle, so the missing ZARN_MESH below comes
    // from this switch and not from a lack of data.
    noext = true;
    anim a;
    a.name = sharestring("idle");
    anims.add(a);
    event_zarn ev;
    ev.anim = 0;
    ev.timestamp = 0.25f;
    ev.code = 12;
    ev.data = "footstep";
    events_zarn.add(ev);
    // The mesh claims one entry of meshskins, and that entry in turn covers two skin frames
    // starting at frame 0, each shown for an interval of 0.2.
    meshes[0].numskins = 1;
    skinframes.add({sharestring("skin_00.lmp"), 0});
    skinframes.add({sharestring("skin_01.lmp"), sharestring("shader text")});
    meshskins.add({0, 2, 0.2f});
    ketltest::TempDir dir;
    iqmtest::File f = WriteAndRead(dir);
    ASSERT_EQ(f.extensions.size(), 2u);
    EXPECT_EQ(f.extensions[0].name, "ZARN_EVENT");
    EXPECT_EQ(f.extensions[1].name, "ZARN_SKINS");
    EXPECT_EQ(f.extension("ZARN_MESH"), nullptr);
    std::vector<iqmtest::ZarnEvent> events;
    std::string error;
    ASSERT_TRUE(iqmtest::DecodeZarnEvents(f, events, error)) << error;
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].anim, 0);
    EXPECT_EQ(events[0].timestamp, 0.25f);
    EXPECT_EQ(events[0].code, 12);
    EXPECT_EQ(events[0].text, "footstep");
    iqmtest::ZarnSkins skins;
    ASSERT_TRUE(iqmtest::DecodeZarnSkins(f, skins, error)) << error;
    ASSERT_EQ(skins.meshskincounts.size(), 1u);
    EXPECT_EQ(skins.meshskincounts[0], 1u);
    ASSERT_EQ(skins.skinframes.size(), 2u);
    EXPECT_EQ(skins.skinframes[1].material, "skin_01.lmp");
    EXPECT_EQ(skins.skinframes[1].shadertext, "shader text");
    EXPECT_EQ(skins.skinframes[0].shadertext, "");
    ASSERT_EQ(skins.meshskins.size(), 1u);
    EXPECT_EQ(skins.meshskins[0].countframes, 2u);
    EXPECT_EQ(skins.meshskins[0].interval, 0.2f);
}

TEST(ConverterIqmWrite, VertexDataStartsAtAMultipleOfEight) {
    resetmodel();
    sharestring("abcd");   // with its padding, 8 bytes of text
    FloatArray(IQM_POSITION, 3, {1, 2, 3});
    FloatArray(IQM_TEXCOORD, 2, {4, 5});
    FloatArray(IQM_NORMAL, 3, {0, 0, 1});
    FloatArray(IQM_TANGENT, 1, {7});
    numfverts = 1;
    calcanimdata();
    ketltest::TempDir dir;
    iqmtest::File f = WriteAndRead(dir);
    // The header is 16 bytes of magic and 27 words of 4 bytes, 124 in all. The 8 bytes of text
    // then put the array headers at 132, and four headers of 20 bytes end at 212.
    EXPECT_EQ(f.h.ofs_text, 124u);
    EXPECT_EQ(f.h.ofs_vertexarrays, 132u);   // the array headers end at 212
    std::string bytes = dir.read("out.iqm");
    // 212 is not a multiple of 8, so the data moves up to 216 and the gap of four bytes is filled
    // with zeros.
    EXPECT_EQ(f.arrays[0].offset, 216u);
    EXPECT_EQ(bytes.substr(212, 4), std::string(4, '\0'));
    // One position takes 12 bytes and ends at 228; the next multiple of 8 is 232.
    EXPECT_EQ(f.arrays[1].offset, 232u);
    EXPECT_EQ(f.array(iqmtest::TANGENT)->at(0, 0), 7);
    EXPECT_EQ(f.h.ofs_meshes, 0u);
    EXPECT_EQ(f.h.num_extensions, 0u);
}

TEST(ConverterIqmWrite, SkeletonAnimationBoundsAndCommentReadBack) {
    resetmodel();
    joint root = {}, tip = {};
    root.name = sharestring("root");
    root.parent = -1;
    // A w of -1 is the identity rotation, since a quaternion and its negative turn alike. The
    // negative sign matches the poses below.
    root.rotate[3] = -1;
    tip.name = sharestring("tip");
    tip.parent = 0;
    tip.translate[2] = 2;
    tip.rotate[3] = -1;
    for (int k = 0; k < 3; k++) root.scale[k] = tip.scale[k] = 1;
    joints.add(root);
    joints.add(tip);
    // These are inverse bind matrices, from model space into the joint's space. The tip rests at z
    // = 2, so its matrix moves by -2 and takes the vertex (1, 0, 2) to (1, 0, 0).
    mjoints.add(Matrix3x4());
    mjoints.add(Matrix3x4(Vec4(1, 0, 0, 0), Vec4(0, 1, 0, 0), Vec4(0, 0, 1, -2)));
    anim a;
    a.name = sharestring("sway");
    a.first_frame = 0;
    a.num_frames = 3;
    a.framerate = 10;
    a.flags = 1;
    anims.add(a);
    const double swing[3] = {0, 0.5, -0.25};
    for (int fr = 0; fr < 3; fr++) {
        frame &f = frames.add();
        f.poses.add({-1, getnamekey("root"), -1, transform(Vec3(0, 0, 0), Quat(0, 0, 0, -1))});
        Quat q(0, 0, -sin(swing[fr] / 2), -cos(swing[fr] / 2));   // a turn of swing radians about z
        f.poses.add({-1, getnamekey("tip"), 0, transform(Vec3(0, 0, 2), q)});
    }
    mpositions.add(Vec4(0, 0, 2, 1));
    mpositions.add(Vec4(1, 0, 2, 1));
    // Both vertices hang with full weight on joint 1, the tip, so the bounds follow its swing
    // alone.
    blendcombo b;
    b.addweight(1, 1);
    b.finalize();
    mblends.add(b);
    mblends.add(b);
    const char comment[] = "made by hand";
    // sizeof counts the terminating zero, so 13 bytes go in. The block is padded to a multiple of
    // 4, which is why the check below compares just the first 13.
    commentdata.put(comment, sizeof(comment));
    modelflags = 0x201;
    calcanimdata();

    ketltest::TempDir dir;
    iqmtest::File f = WriteAndRead(dir);
    EXPECT_EQ(f.h.flags, 0x201u);
    ASSERT_EQ(f.joints.size(), 2u);
    EXPECT_EQ(f.joints[1].name, "tip");
    EXPECT_EQ(f.joints[1].parent, 0);
    EXPECT_EQ(f.joints[1].translate[2], 2.0f);
    ASSERT_EQ(f.poses.size(), 2u);
    // Mask bits 0 to 2 are translation, 3 to 6 rotation and 7 to 9 scale. A channel that is the
    // same in every frame gets no bit and takes no room in the frame data; the root holds still,
    // so its mask is empty.
    EXPECT_EQ(f.poses[0].mask, 0u);
    EXPECT_EQ(f.poses[1].mask, (1u << 5) | (1u << 6));   // rotation z and w vary
    EXPECT_EQ(f.h.num_framechannels, 2u);
    ASSERT_EQ(f.anims.size(), 1u);
    EXPECT_EQ(f.anims[0].name, "sway");
    EXPECT_EQ(f.anims[0].num_frames, 3u);
    EXPECT_EQ(f.anims[0].framerate, 10.0f);
    EXPECT_EQ(f.anims[0].flags, 1u);
    ASSERT_EQ(f.frames.size(), 3u);
    for (int fr = 0; fr < 3; fr++) {
        const iqmtest::Channels &c = f.frames[fr][1];
        // Frame values are stored as 16-bit steps across the channel's range, so varying channels
        // come back rounded and need a tolerance. The constant channels below come from the pose's
        // base offset and compare exactly.
        EXPECT_NEAR(c[5], -sin(swing[fr] / 2), 1e-4) << fr;
        EXPECT_NEAR(c[6], -cos(swing[fr] / 2), 1e-4) << fr;
        EXPECT_EQ(c[2], 2.0f);
        EXPECT_EQ(f.frames[fr][0][6], -1.0f);
    }
    ASSERT_EQ(f.bounds.size(), 3u);
    // Frame 1 turns the tip by half a radian: the vertex at x = 1 swings round the tip's origin.
    EXPECT_NEAR(f.bounds[1].bbmax[0], cos(0.5), 1e-4);
    EXPECT_NEAR(f.bounds[1].bbmax[1], sin(0.5), 1e-4);
    // The farthest vertex is (cos 0.5, sin 0.5, 2), at a distance of sqrt(1 + 4) from the origin.
    EXPECT_NEAR(f.bounds[1].radius, sqrt(5.0), 1e-4);
    EXPECT_EQ(f.comment.substr(0, sizeof(comment)), std::string(comment, sizeof(comment)));
    EXPECT_EQ(f.h.num_comment % 4, 0u);
}

// Copies the bytes because the offset may not suit a uint32_t pointer. The caller must keep at + 4
// within the string.
uint32_t Get32(const std::string &b, size_t at) {
    uint32_t v;
    memcpy(&v, b.data() + at, 4);
    return v;
}
void Put32(std::string &b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); }

// The checking reader itself must notice a broken file, or the checks above prove nothing.
TEST(ConverterIqmWrite, TheReaderRejectsBrokenFiles) {
    OneTriangle();
    ketltest::TempDir dir;
    ASSERT_TRUE(writeiqm(dir.file("out.iqm").c_str()));
    const std::string good = dir.read("out.iqm");
    iqmtest::File f;
    std::string error;
    // The untouched file must pass first, so that each refusal below can be put down to the one
    // changed word.
    ASSERT_TRUE(iqmtest::Read(good, f, error)) << error;
    // The numbers are byte positions of block offsets in the header. From here on meshes is the
    // local file offset and hides the global list of that name.
    const uint32_t tris = Get32(good, 60), adj = Get32(good, 64), meshes = Get32(good, 40), arrays = Get32(good, 52);
    const struct {
        const char *what;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"version", 16, 3},
        {"file size", 20, (uint32_t)good.size() + 1},
        {"misaligned meshes", 40, meshes + 2},
        {"triangle vertex", tris + 4, 99},
        {"adjacency", adj, 7},
        {"mesh name", meshes, 9999},
        {"mesh vertices", meshes + 12, 4},
        {"vertex data past the end", arrays + 16, (uint32_t)good.size() - 4},
        {"vertex data over the header", arrays + 16, 8},
        {"extension count", 116, 2},
        {"text offset", 32, 0},
    };
    // Each case patches one word in a fresh copy, so faults do not add up. For example, arrays +
    // 16 is the data offset of the first array: size - 4 leaves 4 bytes for positions that need
    // 36, and 8 falls inside the 124-byte header.
    for (const auto &c : cases) {
        std::string bad = good;
        Put32(bad, c.at, c.value);
        EXPECT_FALSE(iqmtest::Read(bad, f, error)) << c.what;
    }
    EXPECT_FALSE(iqmtest::Read(good.substr(0, good.size() - 1), f, error));
    // The literal gives 15 characters without the magic's closing zero, so the input is too short
    // even for the 16 bytes of magic.
    EXPECT_FALSE(iqmtest::Read("INTERQUAKEMODEL", f, error));
}

TEST(ConverterIqmWrite, AFolderThatDoesNotExistFails) {
    OneTriangle();
    ketltest::TempDir dir;
    EXPECT_FALSE(writeiqm(dir.file("missing/out.iqm").c_str()));
    EXPECT_TRUE(Listing(dir.path()).empty());
}

TEST(ConverterIqmWrite, ATargetThatCannotBeReplacedLeavesNothingBehind) {
    OneTriangle();
    ketltest::TempDir dir;
    // A directory holds the target's name, and a regular file cannot be renamed over a directory.
    // The listing below then shows that no temporary file stays beside it.
    mkdir(dir.file("out.iqm").c_str(), 0777);
    EXPECT_FALSE(writeiqm(dir.file("out.iqm").c_str()));
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out.iqm"});
}

TEST(ConverterIqmWrite, AnExistingFileIsReplacedKeepingItsMode) {
    OneTriangle();
    ketltest::TempDir dir;
    dir.write("out.iqm", "old contents");
    // 0604 is unlike the mode a new file gets under the usual umask, so finding it afterwards
    // shows that the old file's mode was carried over.
    ASSERT_EQ(chmod(dir.file("out.iqm").c_str(), 0604), 0);
    iqmtest::File f = WriteAndRead(dir);
    EXPECT_EQ(f.h.num_meshes, 1u);
    struct stat st;
    ASSERT_EQ(stat(dir.file("out.iqm").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
    EXPECT_EQ(Listing(dir.path()).size(), 1u);
}

// The body of EXPECT_EXIT runs in a child process, so the lowered file size limit cannot reach
// other tests. 4000 triangles of 12 bytes pass the 4096-byte limit by far, and with SIGXFSZ
// ignored the write returns an error instead of killing the process. The exit code tells the
// outcomes apart: 0 for a refused write and an empty folder, 2 for a write that claimed success, 3
// for a file left behind.
TEST(ConverterIqmWrite, AWriteThatRunsOutOfRoomLeavesNoFile) {
    ketltest::TempDir dir;
    std::string target = dir.file("out.iqm");
    EXPECT_EXIT(
        {
            OneTriangle();
            for (int i = 0; i < 4000; i++) triangles.add({{0, 1, 2}});
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit lim;
            lim.rlim_cur = lim.rlim_max = 4096;
            setrlimit(RLIMIT_FSIZE, &lim);
            bool ok = writeiqm(target.c_str());
            exit(ok ? 2 : Listing(dir.path()).empty() ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
