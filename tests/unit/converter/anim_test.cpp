// The skeleton steps: relative base poses, joint merging and blend
// renumbering, animations and frames with their events, joint ordering,
// pose channels and quantisation, the vertex data layout, bounds and the
// hitbox meshes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <functional>
#include <string>

#include "convertertest.h"

namespace {

// Returns everything fn prints to stdout. Googletest allows one stdout capture at a time, so fn
// must not start a capture of its own.
std::string Capture(const std::function<void()> &fn) {
    testing::internal::CaptureStdout();
    fn();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// The parent is an index into ejoints, the joints of the same import, with -1 for a root. It is
// stored unchecked, which lets tests pass indexes that name no joint.
void AddJoint(const char *name, int parent) {
    ejoint j;
    j.name = getnamekey(name);
    j.parent = parent;
    ejoints.add(j);
}

// Poses carry no joint number: a pose belongs to a joint by its position, counted from the start
// of the base pose or of its frame, so the order of calls must follow the order of AddJoint.
void AddPose(double x, double y, double z, Quat q = Quat(0, 0, 0, 1), Vec3 s = Vec3(1, 1, 1)) {
    eposes.add(transform(Vec3(x, y, z), q, s));
}

// The default end stands for "no end given", so the animation runs up to the next one's start or
// the last frame. In flags, bit 0 loops the animation and bit 31 unpacks it into single frames.
void AddAnim(const char *name, int start, int end = 0x7FFFFFFF, double fps = 10, uint flags = 0) {
    eanim a;
    a.name = getnamekey(name);
    a.startframe = start;
    a.endframe = end;
    a.fps = fps;
    a.flags = flags;
    eanims.add(a);
}

// Gives the current import a mesh so that its joints are merged.
void AddMesh() { emeshes.add().name = getnamekey("m"); }

// The small tolerance absorbs the rounding that comes from rotations built with sqrt(0.5).
void ExpectVec(const Vec3 &v, double x, double y, double z) {
    EXPECT_NEAR(v.x, x, 1e-9);
    EXPECT_NEAR(v.y, y, 1e-9);
    EXPECT_NEAR(v.z, z, 1e-9);
}

// A negative bone1 leaves out the second weight. Note that addweight takes the weight before the
// bone, the reverse of this helper's parameters.
blendcombo Blend(int bone0, double w0, int bone1 = -1, double w1 = 0) {
    blendcombo c;
    c.addweight(w0, bone0);
    if (bone1 >= 0) c.addweight(w1, bone1);
    c.finalize();
    return c;
}

// ---------------------------------------------------------------------------
// makerelativebasepose
// ---------------------------------------------------------------------------

TEST(ConverterAnim, RelativeBasePoseUndoesTheParent) {
    resetmodel();
    double h = sqrt(0.5);
    Quat quarter(0, 0, h, h);   // a quarter turn about z
    AddJoint("root", -1);
    AddJoint("child", 0);
    AddPose(1, 0, 0, quarter, Vec3(1, 1, 1));
    AddPose(1, 1, 0, quarter, Vec3(2, 2, 2));
    AddPose(5, 5, 5);   // a frame's pose, not part of the base pose
    // The start index of the first frame bounds the base pose: poses 0 and 1 belong to it, and
    // pose 2 must come through untouched.
    eframes.add(2);
    makerelativebasepose();
    ExpectVec(eposes[0].pos, 1, 0, 0);   // the root is left alone
    EXPECT_NEAR(eposes[0].orient.z, h, 1e-12);
    ExpectVec(eposes[1].pos, 1, 0, 0);   // (0, 1, 0) turned back a quarter
    // The identity comes out with w = +1 and is negated to w = -1.
    EXPECT_NEAR(eposes[1].orient.w, -1, 1e-12);
    EXPECT_NEAR(fabs(eposes[1].orient.z), 0, 1e-12);
    // The parent's scale is 1, so the child's own scale of 2 comes through unchanged.
    ExpectVec(eposes[1].scale, 2, 2, 2);
    ExpectVec(eposes[2].pos, 5, 5, 5);
}

// Both bad cases must be passed over without reading outside the arrays. Joint b names parent 7 of
// three joints, so its pose stays absolute, and joint c has a valid parent but only two poses
// exist, so there is no pose 2 to convert.
TEST(ConverterAnim, RelativeBasePoseIgnoresParentsWithoutAPose) {
    resetmodel();
    AddJoint("a", -1);
    AddJoint("b", 7);   // names no joint
    AddJoint("c", 0);   // no base pose of its own
    AddPose(1, 2, 3);
    AddPose(4, 5, 6);
    makerelativebasepose();
    ExpectVec(eposes[1].pos, 4, 5, 6);
}

// ---------------------------------------------------------------------------
// makeanims: joints
// ---------------------------------------------------------------------------

TEST(ConverterAnim, JointsOfAnImportWithMeshesBecomeOutputJoints) {
    resetmodel();
    filespec spec;
    spec.origin = Vec3(1, 0, 0);
    // The importer is reset with the same spec that makeanims receives later, and before any
    // joints are added, so that the import starts out empty.
    resetimporter(spec);
    AddMesh();
    AddJoint("hip", -1);
    AddJoint("knee", 0);
    AddPose(0, 0, 1);
    AddPose(0, 0, -0.5);
    makeanims(spec);
    ASSERT_EQ(joints.length, 2);
    ASSERT_EQ(mjoints.length, 2);
    EXPECT_STREQ(StringAt(joints[0].name), "hip");
    EXPECT_EQ(joints[0].parent, -1);
    EXPECT_EQ(joints[1].parent, 0);
    // The input's origin moves root joints only.
    EXPECT_EQ(joints[0].translate[0], 1.0f);
    EXPECT_EQ(joints[0].translate[2], 1.0f);
    EXPECT_EQ(joints[1].translate[0], 0.0f);
    EXPECT_EQ(joints[1].translate[2], -0.5f);
    // Rotations are stored as x, y, z, w, so index 3 is the w of an identity rotation.
    EXPECT_EQ(joints[1].rotate[3], 1.0f);
    EXPECT_EQ(joints[1].scale[1], 1.0f);
    // Inverse absolute base matrices take each joint's model-space origin to zero.
    ExpectVec(mjoints[0].transform(Vec3(1, 0, 1)), 0, 0, 0);
    // The knee's offset is relative to the hip. The hip rests at (1, 0, 1) once the origin is
    // added, so the knee's model-space position is (1, 0, 1) + (0, 0, -0.5) = (1, 0, 0.5).
    ExpectVec(mjoints[1].transform(Vec3(1, 0, 0.5)), 0, 0, 0);
    // The lookup is case-sensitive and returns -1 when no output joint has the name.
    EXPECT_EQ(findjoint("knee"), 1);
    EXPECT_EQ(findjoint("Knee"), -1);
}

TEST(ConverterAnim, BoneOverridesRenameAndGroupJoints) {
    resetmodel();
    boneoverride bo;
    bo.name = newstring("knee");
    bo.used = false;
    bo.props.rename = newstring("shin");
    bo.props.group = 3;
    boneoverrides.add(bo);
    // The copy keeps the rename and the group and changes just the name, so this override differs
    // from the first only in matching no joint. Its used flag must therefore stay false.
    boneoverride unused = bo;
    unused.name = newstring("elbow");
    boneoverrides.add(unused);
    filespec spec;
    AddMesh();
    AddJoint("hip", -1);
    AddJoint("knee", 0);
    AddJoint("foot", 1);
    for (int i = 0; i < 3; i++) AddPose(0, 0, i);
    makeanims(spec);
    ASSERT_EQ(joints.length, 3);
    EXPECT_STREQ(StringAt(joints[1].name), "shin");
    EXPECT_EQ(joints[1].group, 3);
    // A root without an override falls back to group 0.
    EXPECT_EQ(joints[0].group, 0);
    // The parent is looked up by its new name: foot stays under it and takes its group.
    EXPECT_EQ(joints[2].parent, 1);
    EXPECT_EQ(joints[2].group, 3);
    EXPECT_TRUE(boneoverrides[0].used);
    EXPECT_FALSE(boneoverrides[1].used);
}

// The group is passed down from parent to child when the child has no override of its own. This
// keeps a parent from landing in a later group than its child, an order that calcanimdata refuses.
TEST(ConverterAnim, AChildTakesItsParentsGroup) {
    resetmodel();
    boneoverride bo;
    bo.name = newstring("hip");
    bo.used = false;
    // A null rename keeps the joint's own name, so an override can set the group alone.
    bo.props.rename = nullptr;
    bo.props.group = 2;
    boneoverrides.add(bo);
    AddMesh();
    AddJoint("hip", -1);
    AddJoint("knee", 0);
    AddPose(0, 0, 0);
    AddPose(0, 0, 1);
    makeanims(filespec());
    EXPECT_EQ(joints[0].group, 2);
    EXPECT_EQ(joints[1].group, 2);
    EXPECT_STREQ(StringAt(joints[0].name), "hip");
}

// One pose serves two joints, so b has none. Its stored translation, rotation and scale are all
// zero, even the rotation's w, while its base matrix is the identity and leaves the point (1, 2,
// 3) where it was.
TEST(ConverterAnim, AJointWithoutABasePoseGetsIdentityAndZeros) {
    resetmodel();
    AddMesh();
    AddJoint("a", -1);
    AddJoint("b", -1);
    AddPose(3, 0, 0);
    makeanims(filespec());
    ASSERT_EQ(joints.length, 2);
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(joints[1].translate[k], 0.0f);
        EXPECT_EQ(joints[1].scale[k], 0.0f);
    }
    EXPECT_EQ(joints[1].rotate[3], 0.0f);
    ExpectVec(mjoints[1].transform(Vec3(1, 2, 3)), 1, 2, 3);
}

// Joint 0 names parent 0, which is itself. Kept as it is, that link would make any walk up the
// parents endless, so it is turned into -1.
TEST(ConverterAnim, AJointNamingItselfAsParentBecomesARoot) {
    resetmodel();
    AddMesh();
    AddJoint("loop", 0);
    AddPose(0, 0, 0);
    makeanims(filespec());
    ASSERT_EQ(joints.length, 1);
    EXPECT_EQ(joints[0].parent, -1);
}

TEST(ConverterAnim, LaterImportsReuseJointsByNameAndWarnOnceAboutAMismatch) {
    resetmodel();
    AddMesh();
    AddJoint("hip", -1);
    AddJoint("knee", 0);
    AddPose(0, 0, 1);
    AddPose(0, 0, -0.5);
    makeanims(filespec());

    // This clears the import's own arrays, while the output joints of the first import stay and
    // are what the second import's names are matched against.
    resetimporter(filespec());
    AddMesh();
    AddJoint("extra", -1);
    AddJoint("hip", -1);
    AddJoint("knee", 1);
    AddPose(0, 0, 0);
    AddPose(0, 0, 2);     // differs from the first import's hip
    AddPose(0, 0, 7);     // differs too, but only the first mismatch is told
    // The import order is extra, hip, knee, while the output order is hip, knee, extra. Import
    // indexes 0, 1, 2 therefore map to 2, 0, 1, and the blends must be rewritten to match.
    eblends.add(Blend(1, 0.75, 0, 0.25));   // hip and extra
    eblends.add(Blend(2, 1));               // knee
    eblends.add(Blend(9, 1));               // names no import joint
    std::string out = Capture([] { makeanims(filespec()); });
    EXPECT_EQ(out, "warning: rig mismatch (bone hip)\n");
    ASSERT_EQ(joints.length, 3);
    // A joint not seen before is appended after the existing ones, so the indexes already used by
    // earlier imports stay valid.
    EXPECT_STREQ(StringAt(joints[2].name), "extra");
    EXPECT_EQ(eblends[0].bones[0], 0);   // hip is output joint 0
    EXPECT_EQ(eblends[0].bones[1], 2);   // extra is output joint 2
    EXPECT_EQ(eblends[1].bones[0], 1);
    // Index 9 is beyond the three import joints, so it falls back to output joint 0 instead of
    // reading past the map.
    EXPECT_EQ(eblends[2].bones[0], 0);
}

// The second hip rests at z = 2 instead of 1, a difference that draws the rig mismatch warning
// between two imports with meshes. This import has no mesh and relies on forcejoints, so nothing
// is printed and the joint is still found by name.
TEST(ConverterAnim, ForcedJointsAreNotCompared) {
    resetmodel();
    AddMesh();
    AddJoint("hip", -1);
    AddPose(0, 0, 1);
    makeanims(filespec());
    resetimporter(filespec());
    forcejoints = true;
    AddJoint("hip", -1);
    AddPose(0, 0, 2);
    std::string out = Capture([] { makeanims(filespec()); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(joints.length, 1);
}

TEST(ConverterAnim, AnAnimationOnlyImportKeepsItsJointsAndBlendsButGivesFrames) {
    resetmodel();
    AddJoint("hip", -1);
    AddPose(0, 0, 0);
    eframes.add(1);
    AddPose(0, 0, 1);
    AddAnim("idle", 0);
    eblends.add(Blend(0, 1));
    // Joint 5 does not exist, and renumbering would turn it into 0. A 5 that survives makeanims
    // shows that the blends were not touched.
    eblends[0].bones[0] = 5;
    quiet = true;
    makeanims(filespec());
    EXPECT_EQ(joints.length, 0);
    EXPECT_EQ(eblends[0].bones[0], 5);
    ASSERT_EQ(frames.length, 1);
    ASSERT_EQ(frames[0].poses.length, 1);
    EXPECT_STREQ(frames[0].poses[0].name, "hip");
    // The pose index stays -1 here. It is calcanimdata that later ties the frame's poses to output
    // channels by bone name.
    EXPECT_EQ(frames[0].poses[0].pose, -1);
    ExpectVec(frames[0].poses[0].tr.pos, 0, 0, 1);
}

// ---------------------------------------------------------------------------
// makeanims: animations, frames and events
// ---------------------------------------------------------------------------

// Five frames of one root joint "j", its x position the frame number.
void FiveFrames() {
    AddJoint("j", -1);
    for (int f = 0; f < 5; f++) {
        // The start index is taken before the pose is added, so frame f starts at pose f. As the
        // first frame starts at pose 0, the joint has no base pose.
        eframes.add(eposes.length);
        AddPose(f, 0, 0);
    }
}

// No entry in eframes means that no pose belongs to a frame, the second one included. The
// animation is still created, with a count of zero, so its name is not lost.
TEST(ConverterAnim, AnImportWithoutFramesGivesAnimationsWithNone) {
    resetmodel();
    AddJoint("j", -1);
    AddPose(0, 0, 0);
    AddPose(1, 0, 0);
    AddAnim("still", 0);
    quiet = true;
    makeanims(filespec());
    ASSERT_EQ(anims.length, 1);
    EXPECT_EQ(anims[0].num_frames, 0u);
    EXPECT_EQ(frames.length, 0);
}

TEST(ConverterAnim, PackedAnimationsEndAtTheNextStartOrTheirInclusiveEndFrame) {
    resetmodel();
    FiveFrames();
    AddAnim("walk", 0, 0x7FFFFFFF, 10, 1u);
    // The run ends at frame 3, so import frame 4 belongs to no animation and is dropped, which
    // leaves 2 + 2 = 4 output frames.
    AddAnim("run", 2, 3, 20);
    std::string out = Capture([] { makeanims(filespec()); });
    ASSERT_EQ(anims.length, 2);
    EXPECT_STREQ(StringAt(anims[0].name), "walk");
    EXPECT_EQ(anims[0].first_frame, 0u);
    EXPECT_EQ(anims[0].num_frames, 2u);   // frames 0 and 1; frame 2 starts run
    EXPECT_EQ(anims[0].flags, 1u);
    EXPECT_EQ(anims[1].first_frame, 2u);
    EXPECT_EQ(anims[1].num_frames, 2u);   // frames 2 and 3: the end frame is included
    EXPECT_EQ(anims[1].framerate, 20.0f);
    ASSERT_EQ(frames.length, 4);
    ExpectVec(frames[3].poses[0].tr.pos, 3, 0, 0);
    EXPECT_EQ(out,
              "    anim 0:\tname=\"walk\",\tframes=2, fps=10, looped\n"
              "    anim 1:\tname=\"run\",\tframes=2, fps=20, clamped\n");
}

TEST(ConverterAnim, AnUnpackedAnimationMakesOneAnimationPerFrame) {
    resetmodel();
    FiveFrames();
    // Bit 31 asks for unpacking and bit 0 for looping. With the same range a packed animation
    // would take four frames, 0 to 3, but here the end is exclusive and three come out.
    AddAnim("run", 0, 3, 10, 1u << 31 | 1u);
    std::string out = Capture([] { makeanims(filespec()); });
    ASSERT_EQ(anims.length, 3);   // the end frame is exclusive
    for (int i = 0; i < 3; i++) {
        // The suffix counts from 1 while the frames count from 0, so frame 0 is named run_1.
        EXPECT_STREQ(StringAt(anims[i].name), ("run_" + std::to_string(i + 1)).c_str());
        EXPECT_EQ(anims[i].num_frames, 1u);
        EXPECT_EQ(anims[i].first_frame, (uint)i);
        EXPECT_EQ(anims[i].flags, 1u);   // bit 31 cleared
    }
    EXPECT_EQ(out,
              "    frame 0:\tname=\"run_1\"\tfps=10, looped\n"
              "    frame 1:\tname=\"run_2\"\tfps=10, looped\n"
              "    frame 2:\tname=\"run_3\"\tfps=10, looped\n");
}

// The second and third frames start at the same pose index, so the second spans no poses. It is
// left out of the count as well as the frames, and output frame 1 is the import's third frame, at
// x = 2.
TEST(ConverterAnim, FramesWithoutPosesAreSkipped) {
    resetmodel();
    AddJoint("j", -1);
    eframes.add(0);
    AddPose(1, 0, 0);
    eframes.add(1);   // no poses
    eframes.add(1);
    AddPose(2, 0, 0);
    AddAnim("a", 0);
    quiet = true;
    makeanims(filespec());
    EXPECT_EQ(anims[0].num_frames, 2u);
    ASSERT_EQ(frames.length, 2);
    ExpectVec(frames[1].poses[0].tr.pos, 2, 0, 0);
}

TEST(ConverterAnim, AShortFrameIsFilledWithIdentityPoses) {
    resetmodel();
    filespec spec;
    spec.origin = Vec3(0, 0, 4);
    resetimporter(spec);
    AddJoint("root", -1);
    AddJoint("child", 0);
    AddJoint("other", -1);
    eframes.add(0);
    // The scale of 2 and the w of -1 set this pose apart from a plain identity, so a filler copied
    // from it instead of made fresh would fail the checks on poses 1 and 2.
    AddPose(1, 0, 0, Quat(0, 0, 0, -1), Vec3(2, 2, 2));
    AddAnim("a", 0);
    quiet = true;
    makeanims(spec);
    ASSERT_EQ(frames.length, 1);
    const frame &fr = frames[0];
    ASSERT_EQ(fr.poses.length, 3);
    ExpectVec(fr.poses[0].tr.pos, 1, 0, 4);   // a root pose gets the origin
    // The origin is written back into eposes, so code that reads them after makeanims sees the
    // moved roots.
    ExpectVec(eposes[0].pos, 1, 0, 4);       // in the import poses too
    EXPECT_EQ(fr.poses[1].parent, 0);
    EXPECT_STREQ(fr.poses[1].name, "child");
    ExpectVec(fr.poses[1].tr.pos, 0, 0, 0);
    EXPECT_EQ(fr.poses[1].tr.orient.w, 1.0);
    ExpectVec(fr.poses[1].tr.scale, 1, 1, 1);
    ExpectVec(fr.poses[2].tr.pos, 0, 0, 4);   // a missing root sits at the origin
}

// Unpacked frames skip the step that adds the origin. The root stays at z = 0 instead of 4, and
// the missing second root becomes a plain identity, unlike the packed case where it is moved to
// the origin.
TEST(ConverterAnim, UnpackedFramesTakePosesAsTheyAre) {
    resetmodel();
    filespec spec;
    spec.origin = Vec3(0, 0, 4);
    resetimporter(spec);
    AddJoint("root", -1);
    AddJoint("other", -1);
    eframes.add(0);
    AddPose(1, 0, 0);
    AddAnim("a", 0, 0x7FFFFFFF, 10, 1u << 31);
    quiet = true;
    makeanims(spec);
    ASSERT_EQ(frames.length, 1);
    ExpectVec(frames[0].poses[0].tr.pos, 1, 0, 0);
    ExpectVec(frames[0].poses[1].tr.pos, 0, 0, 0);
}

TEST(ConverterAnim, EventsAreAttachedToTheirAnimationInSeconds) {
    resetmodel();
    FiveFrames();
    AddAnim("walk", 0, 0x7FFFFFFF, 10);
    AddAnim("run", 3, 0x7FFFFFFF, 20);
    filespec spec;
    // With anim -1 the time counts frames of the whole import. Otherwise anim is an index into the
    // import's animations and the time counts from that animation's own start.
    auto event = [&](int anim, float time, int code, const char *data) {
        event_zarn ev;
        ev.anim = anim;
        ev.timestamp = time;
        ev.code = code;
        ev.data = data;
        spec.events.add(ev);
    };
    event(-1, 4, 7, "step");    // frame 4 of the import: frame 1 of run
    event(0, 2, 8, "blink");    // frame 2 of walk
    event(-1, 5, 9, "never");   // past every animation
    event(1, 1, 10, "jump");
    std::string out = Capture([&] { makeanims(spec); });
    // Output events are grouped by animation, and within one they keep the order of the spec, so
    // step comes before jump although blink was given between them. The event at frame 5 is
    // dropped without a message, as the last frame is 4.
    ASSERT_EQ(events_zarn.length, 3);
    EXPECT_EQ(events_zarn[0].anim, 0);
    EXPECT_STREQ(events_zarn[0].data, "blink");
    EXPECT_FLOAT_EQ(events_zarn[0].timestamp, 0.2f);
    EXPECT_EQ(events_zarn[1].anim, 1);
    EXPECT_STREQ(events_zarn[1].data, "step");
    // Frame 4 less run's start at 3 gives frame 1, and 1 / 20 fps is 0.05 seconds. The blink on
    // frame 2 of walk is 2 / 10 = 0.2 in the same way.
    EXPECT_FLOAT_EQ(events_zarn[1].timestamp, 0.05f);
    EXPECT_EQ(events_zarn[2].anim, 1);
    EXPECT_FLOAT_EQ(events_zarn[2].timestamp, 0.05f);
    // The event code is printed in hexadecimal, so code 10 shows as a.
    EXPECT_EQ(out,
              "    anim 0:\tname=\"walk\",\tframes=3, fps=10, clamped\n"
              "        pose 2: 8 \"blink\"\n"
              "    anim 1:\tname=\"run\",\tframes=2, fps=20, clamped\n"
              "        pose 1: 7 \"step\"\n"
              "        pose 1: a \"jump\"\n");
}

TEST(ConverterAnim, ScaleAndRotationApplyToPoses) {
    resetmodel();
    gscale = 2;
    filespec spec;
    spec.rotate = Quat::fromdegrees(Vec3(0, 0, 90));
    resetimporter(spec);
    AddJoint("root", -1);
    AddJoint("child", 0);
    AddPose(1, 0, 0);
    AddPose(1, 0, 0);
    AddMesh();
    makeanims(spec);
    // The quarter turn takes (1, 0, 0) to (0, 1, 0) and the scale of 2 makes it (0, 2, 0). The
    // child inherits the turn through its parent, so turning its own offset as well would count it
    // twice.
    ExpectVec(Vec3(joints[0].translate[0], joints[0].translate[1], joints[0].translate[2]), 0, 2, 0);
    // Only root joints turn; every position is scaled.
    ExpectVec(eposes[1].pos, 2, 0, 0);
}

// ---------------------------------------------------------------------------
// calcanimdata
// ---------------------------------------------------------------------------

// Output joints from (name, parent, group) rows, with identity base matrices.
void OutputJoint(const char *name, int parent, int group = 0) {
    // Fills the output arrays directly, so the calcanimdata tests don't depend on makeanims. The
    // joint and its matrix are added together because both arrays are indexed by the same joint
    // number.
    joint j = {};
    j.name = sharestring(name);
    j.parent = parent;
    j.group = group;
    j.rotate[3] = 1;
    for (int k = 0; k < 3; k++) j.scale[k] = 1;
    joints.add(j);
    mjoints.add(Matrix3x4());
}

// An output frame whose poses are (name, parent entry, x position).
struct PoseRow {
    const char *name;
    // This is the index of a row in the same frame, not an output joint number. The two differ
    // when a frame lists its bones in another order.
    int parent;
    double x;
};
void OutputFrame(std::initializer_list<PoseRow> rows) {
    frame &fr = frames.add();
    for (const PoseRow &r : rows) {
        // Each pose starts with index -1, not yet matched to an output pose. calcanimdata fills it
        // in, and a bone without an output joint keeps the -1.
        frame::framepose fp = {-1, getnamekey(r.name), r.parent, transform(Vec3(r.x, 0, 0), Quat(0, 0, 0, 1))};
        fr.poses.add(fp);
    }
}

// The range counts entries of the global frames array, and nothing checks it, so the frames should
// be added to match.
void OutputAnim(const char *name, int first, int count) {
    anim &a = anims.add();
    a.name = sharestring(name);
    a.first_frame = (uint)first;
    a.num_frames = (uint)count;
    a.framerate = 10;
}

TEST(ConverterAnim, ChannelsThatVaryAreQuantisedAndTheRestLiveInTheOffsets) {
    resetmodel();
    OutputJoint("j", -1);
    OutputJoint("still", 0);
    // Joint j moves through x = 0, 1, 2. Joint still drifts by 2e-12 in all, which is too little
    // to count as movement.
    for (int f = 0; f < 3; f++) OutputFrame({{"j", -1, (double)f}, {"still", 0, 5 + 1e-12 * f}});
    OutputAnim("a", 0, 3);
    calcanimdata();
    ASSERT_EQ(poses.length, 2);
    // Each channel has one mask bit, and bit 0 is the x translation. Only masked channels take
    // space in animdata, while the others are given by their offset with a scale of 0.
    EXPECT_EQ(poses[0].mask, 1u);
    EXPECT_EQ(poses[0].channeloffset[0], 0.0f);
    EXPECT_FLOAT_EQ(poses[0].channelscale[0], 2.0f / 65535);
    // Channel 6 is the rotation's w, after three translations and x, y, z, so the constant
    // identity rotation shows up as an offset of 1.
    EXPECT_EQ(poses[0].channeloffset[6], 1.0f);
    EXPECT_EQ(poses[0].channelscale[6], 0.0f);
    EXPECT_EQ(poses[1].mask, 0u);   // varies by less than 1e-10
    EXPECT_EQ(poses[1].channeloffset[0], 5.0f);
    EXPECT_EQ(poses[1].parent, 0);
    // One channel varies over both joints, so each frame holds a single value.
    EXPECT_EQ(framesize, 1);
    ASSERT_EQ(animdata.length, 4);   // three values and one of padding
    EXPECT_EQ(animdata[0], 0);
    // The range 0 to 2 is spread over 65535 steps, so x = 1 lands on 32767.5 and is rounded up to
    // 32768.
    EXPECT_EQ(animdata[1], 32768);
    EXPECT_EQ(animdata[2], 65535);
    EXPECT_EQ(animdata[3], 0);
    EXPECT_EQ(frames[1].poses[1].pose, 1);
}

TEST(ConverterAnim, JointsAreOrderedByGroupAndBlendIndexesFollow) {
    resetmodel();
    OutputJoint("a", -1, 0);
    OutputJoint("b", 0, 1);
    OutputJoint("c", -1, 0);
    // The -7 marks the matrix of old joint 1, so that a move within mjoints would be noticed.
    mjoints[1] = Matrix3x4(Vec4(1, 0, 0, -7), Vec4(0, 1, 0, 0), Vec4(0, 0, 1, 0));
    vertexarray va(IQM_BLENDINDEXES, IQM_UBYTE, 4);
    // Two vertices of four indexes each, in the old numbering. Sorting by group while keeping the
    // order inside a group gives a, c, b, so old 0, 1, 2 become 0, 2, 1.
    uchar idx[8] = {1, 2, 0, 0, 2, 0, 0, 0};
    va.data.put(idx, 8);
    va.count = 2;
    varrays.add(va);
    numfverts = 2;
    calcanimdata();
    ASSERT_EQ(joints.length, 3);
    EXPECT_STREQ(StringAt(joints[0].name), "a");
    EXPECT_STREQ(StringAt(joints[1].name), "c");
    EXPECT_STREQ(StringAt(joints[2].name), "b");
    EXPECT_EQ(joints[2].parent, 0);
    // The arrays' own copies keep the old numbering (for the MDL writer); the vertex data has the new one.
    EXPECT_EQ(varrays[0].data.length, 0);
    // The length is set to 0 but the buffer stays allocated, so the old bytes can still be read
    // through buf.
    EXPECT_EQ(varrays[0].data.buf[0], 1);
    ASSERT_EQ(vdata.length, 8);
    const uchar want[8] = {2, 1, 0, 0, 1, 0, 0, 0};
    for (int i = 0; i < 8; i++) EXPECT_EQ(vdata[i], want[i]) << i;
    // The base matrices themselves keep their order.
    EXPECT_EQ(mjoints[1].a.w, -7);
}

// Sorting by group puts the child before its root, and parents must come before their children, so
// the run stops. The bone list printed on the way is captured only to keep it out of the test
// output.
TEST(ConverterAnim, GroupOrderPuttingAChildFirstStopsTheRun) {
    resetmodel();
    OutputJoint("root", -1, 1);
    OutputJoint("child", 0, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(FatalOf([] { calcanimdata(); }), "Bone group reordering resulted in invalid order");
    testing::internal::GetCapturedStdout();
}

TEST(ConverterAnim, GroupOrderFailureListsTheBonesEvenWhenQuiet) {
    resetmodel();
    quiet = true;
    OutputJoint("root", -1, 1);
    OutputJoint("child", 0, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(FatalOf([] { calcanimdata(); }), "Bone group reordering resulted in invalid order");
    // The listing counts bones from 1 and uses 0 for no parent. The child is bone 1 and its parent
    // is bone 2, which comes later, hence the error mark.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "bone 1:\tname=\"child\"\tparent=2(ERROR), group=0\nbone 2:\tname=\"root\"\tparent=0, group=1\n");
}

// An initializer_list does not own its rows. They live as long as the local array that is
// initialised from the braces, so a case must not be kept beyond it.
struct ParentCase {
    const char *what;
    std::initializer_list<PoseRow> rows;
    const char *message;
};

// Parents are compared by bone name, not by index. In the third case c is row 1 of the frame but
// output joint 2, and the message gives the joint's parent first and the frame's second.
TEST(ConverterAnim, FramePosesMustKeepTheirJointsParents) {
    const ParentCase cases[] = {
        {"child as a root", {{"a", -1, 0}, {"b", -1, 0}}, "Error: bone b has inconsistent parents\n"},
        {"root with a parent", {{"a", 1, 0}, {"b", -1, 0}}, "Error: bone a has inconsistent parents\n"},
        {"another parent", {{"a", -1, 0}, {"c", -1, 0}, {"b", 1, 0}},
         "Error: bone b has inconsistent parents (a vs c)\n"},
    };
    for (const ParentCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a fresh model, as the stopped run leaves its joints and frames behind.
        resetmodel();
        quiet = true;
        OutputJoint("a", -1);
        OutputJoint("b", 0);
        OutputJoint("c", -1);
        OutputFrame(c.rows);
        EXPECT_EQ(FatalOf([] { calcanimdata(); }), c.message);
    }
}

TEST(ConverterAnim, SurplusAndMissingBonesAreWarnedOnce) {
    resetmodel();
    OutputJoint("a", -1);
    OutputJoint("b", 0);
    // Neither x nor y is an output joint, so both are surplus. Bone x comes back in the next frame
    // of the same animation but is reported once, and b is missing from every frame yet also gets
    // a single line.
    OutputFrame({{"a", -1, 0}, {"x", -1, 0}, {"y", 0, 0}});
    OutputFrame({{"a", -1, 1}, {"x", -1, 0}});
    OutputFrame({{"a", -1, 2}, {"z", -1, 0}});   // in no animation
    OutputAnim("walk", 0, 2);
    std::string out = Capture(calcanimdata);
    EXPECT_EQ(out,
              "warning: ignoring bone x (root) (surplus in walk)\n"
              "warning: ignoring bone y (parent a) (surplus in walk)\n"
              "warning: ignoring bone z (root) (surplus in UNKNOWN)\n"
              "warning: bone b defaulted (missing in walk)\n");
    EXPECT_EQ(frames[0].poses[1].pose, -1);
    // b was in no frame: its offsets are the identity values, so it decodes to the identity.
    EXPECT_EQ(poses[1].mask, 0u);
    // Three translations, the rotation x, y, z, w and three scales, in channel order.
    const float identity[10] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
    for (int k = 0; k < 10; k++) {
        EXPECT_EQ(poses[1].channeloffset[k], identity[k]) << k;
        EXPECT_EQ(poses[1].channelscale[k], 0.0f) << k;
    }
}

TEST(ConverterAnim, ADefaultedValueOutsideTheRangeIsClamped) {
    resetmodel();
    OutputJoint("a", -1);
    OutputJoint("b", 0);
    OutputFrame({{"a", -1, 0}, {"b", 0, 3}});
    OutputFrame({{"a", -1, 0}, {"b", 0, 5}});
    // A defaulted pose does not widen the range, which is taken from the frames that have the
    // bone. The step is 2 / 65535 from 3, so x = 0 would give a negative value and is clamped to
    // 0, which decodes to 3.
    OutputFrame({{"a", -1, 0}});   // b defaults to x = 0, below its range 3..5
    OutputAnim("walk", 0, 3);
    // Quiet mode silences progress lines, but the warning about the defaulted bone still appears.
    quiet = true;
    std::string out = Capture(calcanimdata);
    EXPECT_EQ(out, "warning: bone b defaulted (missing in walk)\n");
    ASSERT_EQ(framesize, 1);
    EXPECT_EQ(animdata[0], 0);
    EXPECT_EQ(animdata[1], 65535);
    EXPECT_EQ(animdata[2], 0);
}

// With no output joints there is nothing to match against, so the output poses are collected from
// the frames in the order in which bones first appear. Bone new is met only in the second frame,
// so the first one has to default it.
TEST(ConverterAnim, AnAnimationOnlyConversionMakesPosesFromTheFrames) {
    resetmodel();
    OutputFrame({{"root", -1, 0}, {"tip", 0, 1}});
    OutputFrame({{"root", -1, 1}, {"tip", 0, 1}, {"new", 1, 0}});
    OutputAnim("a", 0, 2);
    std::string out = Capture(calcanimdata);
    EXPECT_EQ(out, "bone root\nbone tip (root)\nbone new (tip)\nwarning: bone new defaulted (missing in a)\n");
    ASSERT_EQ(poses.length, 3);
    EXPECT_EQ(poses[1].parent, 0);
    EXPECT_EQ(poses[2].parent, 1);
    EXPECT_EQ(poses[0].mask, 1u);
    EXPECT_EQ(bounds.length, 0);   // no joints, no bounds
}

// One float position array of a single vertex.
void FloatArray3(int type) {
    vertexarray va((uint)type, IQM_FLOAT, 3);
    // One vertex of three floats takes 12 bytes.
    for (int i = 0; i < 12; i++) va.data.add(0);
    va.count = 1;
    varrays.add(va);
}

TEST(ConverterAnim, VertexDataIsLaidOutInArraysAlignedToEight) {
    resetmodel();
    vertexarray pos(IQM_POSITION, IQM_FLOAT, 3);
    // Each byte holds its own index, and the next array starts at 100, so a byte read back from
    // vdata shows which array and place it came from.
    for (int i = 0; i < 36; i++) pos.data.add((uchar)i);
    pos.count = 3;
    vertexarray tc(IQM_TEXCOORD, IQM_HALF, 2);
    for (int i = 0; i < 12; i++) tc.data.add((uchar)(100 + i));
    tc.count = 3;
    vertexarray col(IQM_COLOR, IQM_UBYTE, 4);   // given by fewer inputs than the others
    for (int i = 0; i < 4; i++) col.data.add(200);
    col.count = 1;
    varrays.add(pos);
    varrays.add(tc);
    varrays.add(col);
    numfverts = 3;
    sharestring("abcd");   // "\0abcd\0": 6 bytes
    commentdata.add('x');
    calcanimdata();
    // Positions take 3 * 12 = 36 bytes, so the next array starts at 40. Its 3 * 4 = 12 bytes end
    // at 52, which moves the colours to 56, and they end at 68 without padding. Space is reserved
    // for numfverts vertices, even for the colour array that has just one.
    EXPECT_EQ(varrays[0].offset, 0u);
    EXPECT_EQ(varrays[1].offset, 40u);
    EXPECT_EQ(varrays[2].offset, 56u);
    ASSERT_EQ(vdata.length, 68);
    EXPECT_EQ(vdata[35], 35);
    EXPECT_EQ(vdata[36], 0);
    EXPECT_EQ(vdata[40], 100);
    EXPECT_EQ(vdata[56], 200);
    EXPECT_EQ(vdata[60], 0);   // the missing vertices of the short array are zero
    // Text and comment data are padded to multiples of four bytes: 6 becomes 8 and 1 becomes 4.
    EXPECT_EQ(stringdata.length, 8);
    EXPECT_EQ(commentdata.length, 4);
    EXPECT_EQ(varrays[1].data.length, 0);
    EXPECT_EQ(varrays[1].data.buf[0], 100);
}

TEST(ConverterAnim, WeightsWithoutAnyJointAreLeftOut) {
    resetmodel();
    FloatArray3(IQM_POSITION);
    varrays.add(vertexarray(IQM_BLENDINDEXES, IQM_UBYTE, 4));
    varrays.add(vertexarray(IQM_BLENDWEIGHTS, IQM_UBYTE, 4));
    // The loop starts at 1 to fill only the two blend arrays, giving each one vertex of four
    // bytes. Without joints there is nothing for the indexes to refer to, so just the 12 bytes of
    // the position remain.
    for (int i = 1; i < 3; i++) {
        for (int k = 0; k < 4; k++) varrays[i].data.add(0);
        varrays[i].count = 1;
    }
    numfverts = 1;
    calcanimdata();
    ASSERT_EQ(varrays.length, 1);
    EXPECT_EQ(varrays[0].type, (uint)IQM_POSITION);
    EXPECT_EQ(vdata.length, 12);
}

TEST(ConverterAnim, BoundsFollowThePosedVertices) {
    resetmodel();
    OutputJoint("a", -1);
    OutputJoint("b", 0);
    // b's base pose sits at x = 1: its inverse base matrix moves it back.
    mjoints[1] = Matrix3x4(Vec4(1, 0, 0, -1), Vec4(0, 1, 0, 0), Vec4(0, 0, 1, 0));
    frame &fr = frames.add();
    fr.poses.add({-1, getnamekey("a"), -1, transform(Vec3(0, 0, 2), Quat(0, 0, 0, 1))});
    fr.poses.add({-1, getnamekey("b"), 0, transform(Vec3(1, 0, 0), Quat(0, 0, 0, 1))});
    OutputAnim("a", 0, 1);
    // The inverse base matrix takes this vertex to (0, 0, 0) in b's space, and b posed under a
    // sits at (1, 0, 2), so that is where it ends up.
    mpositions.add(Vec4(1, 0, 0, 1));   // on b
    // Joint a takes it to (0, 3, 2), and so does b, by way of (-1, 3, 0), so the even mix is (0,
    // 3, 2) as well. This is the farthest vertex: 3 in the xy plane and sqrt(9 + 4) in space.
    mpositions.add(Vec4(0, 3, 0, 1));   // half on a, half on b
    mpositions.add(Vec4(5, 5, 5, 1));   // no weights: the origin
    mblends.add(Blend(1, 1));
    mblends.add(Blend(0, 0.5, 1, 0.5));
    blendcombo none;
    none.finalize();
    // This vertex lands at (0, 0, 0) whatever its own position is. It is the reason the minimum z
    // is 0, as the other two end at z = 2.
    mblends.add(none);
    calcanimdata();
    ASSERT_EQ(bounds.length, 1);
    const framebounds &bb = bounds[0];
    EXPECT_DOUBLE_EQ(bb.bbmin[0], 0);
    EXPECT_DOUBLE_EQ(bb.bbmin[1], 0);
    EXPECT_DOUBLE_EQ(bb.bbmin[2], 0);
    EXPECT_DOUBLE_EQ(bb.bbmax[0], 1);
    EXPECT_DOUBLE_EQ(bb.bbmax[1], 3);
    EXPECT_DOUBLE_EQ(bb.bbmax[2], 2);
    EXPECT_DOUBLE_EQ(bb.xyradius, 3);
    EXPECT_DOUBLE_EQ(bb.radius, sqrt(13.0));
}

// Calls makebounds without calcanimdata, so the pose indexes are set by hand to 0 and 1, and the
// joint map is the identity.
TEST(ConverterAnim, MakeboundsPosesChildrenThroughTheirParents) {
    resetmodel();
    vector<Matrix3x4> invbase;
    invbase.add(Matrix3x4());
    invbase.add(Matrix3x4(Vec4(1, 0, 0, 0), Vec4(0, 1, 0, 0), Vec4(0, 0, 1, -1)));   // the child rests at z = 1
    vector<int> jointmap;
    jointmap.add(0);
    jointmap.add(1);
    frame fr;
    double h = sqrt(0.5);
    // The root turns a quarter about z and moves up by 1; the child keeps its place above the root.
    fr.poses.add({0, getnamekey("root"), -1, transform(Vec3(0, 0, 1), Quat(0, 0, h, h))});
    fr.poses.add({1, getnamekey("child"), 0, transform(Vec3(0, 0, 1), Quat(0, 0, 0, 1))});
    mpositions.add(Vec4(1, 0, 1, 1));   // one unit out from the child
    mblends.add(Blend(1, 1));
    framebounds bb;
    makebounds(bb, invbase, fr, jointmap);
    // The vertex (1, 0, 1) is (1, 0, 0) in the child's space and (1, 0, 1) in the root's. The
    // quarter turn makes it (0, 1, 1) and the root's move (0, 1, 2). Being the only vertex, it
    // gives both ends of the box, and its distance from the origin is sqrt(1 + 4).
    EXPECT_NEAR(bb.bbmin[0], 0, 1e-12);
    EXPECT_NEAR(bb.bbmin[1], 1, 1e-12);
    EXPECT_NEAR(bb.bbmax[2], 2, 1e-12);
    EXPECT_NEAR(bb.xyradius, 1, 1e-12);
    EXPECT_NEAR(bb.radius, sqrt(5.0), 1e-12);
}

TEST(ConverterAnim, BoundsUseTheNewJointNumbers) {
    resetmodel();
    OutputJoint("late", -1, 1);
    OutputJoint("early", -1, 0);
    frame &fr = frames.add();
    fr.poses.add({-1, getnamekey("late"), -1, transform(Vec3(0, 0, 9), Quat(0, 0, 0, 1))});
    fr.poses.add({-1, getnamekey("early"), -1, transform(Vec3(0, 0, 1), Quat(0, 0, 0, 1))});
    mpositions.add(Vec4(0, 0, 0, 1));
    // The blends in mblends keep the old joint numbers, so the bounds step has to map 0 to the new
    // number 1. Reading it as a new number would pick early and give z = 1 instead of 9.
    mblends.add(Blend(0, 1));   // old joint 0: "late"
    calcanimdata();
    EXPECT_STREQ(StringAt(joints[0].name), "early");
    ASSERT_EQ(bounds.length, 1);
    EXPECT_DOUBLE_EQ(bounds[0].bbmax[2], 9);
}

// ---------------------------------------------------------------------------
// genhitboxes
// ---------------------------------------------------------------------------

TEST(ConverterAnim, NoHitboxesDoNothing) {
    // The position already present shows that an empty list leaves the import arrays alone as well
    // as adding no mesh.
    resetmodel();
    epositions.add(Vec4(1, 2, 3, 1));
    vector<hitbox> none;
    genhitboxes(none);
    EXPECT_EQ(epositions.length, 1);
    EXPECT_EQ(meshes.length, 0);
}

TEST(ConverterAnim, AHitboxOnAnUnknownBoneStopsTheRun) {
    resetmodel();
    OutputJoint("root", -1);
    vector<hitbox> boxes;
    hitbox &hb = boxes.add();
    hb.body = 1;
    hb.bone = newstring("head");
    for (int k = 0; k < 3; k++) hb.mins[k] = hb.maxs[k] = 0;
    EXPECT_EQ(FatalOf([&] { genhitboxes(boxes); }), "error: hitbox attached to invalid bone head");
}

TEST(ConverterAnim, AHitboxBecomesABoxMeshOnItsBone) {
    resetmodel();
    quiet = true;
    OutputJoint("root", -1);
    // The hitbox asks for head in lower case and still finds this joint, so the match ignores
    // case, unlike findjoint.
    OutputJoint("Head", 0);
    mjoints[1] = Matrix3x4(Vec4(1, 0, 0, 0), Vec4(0, 1, 0, 0), Vec4(0, 0, 1, -10));   // the head is at z = 10
    vector<hitbox> boxes;
    hitbox hb = {3, newstring("head"), {-1, -2, -3}, {1, 2, 3}};
    boxes.add(hb);
    genhitboxes(boxes);
    ASSERT_EQ(meshes.length, 1);
    EXPECT_STREQ(StringAt(meshes[0].name), "hitbox3");
    EXPECT_STREQ(StringAt(meshes[0].material), "textures/common/hitmesh");
    EXPECT_EQ(meshes[0].num_vertexes, 8u);
    // Six faces of two triangles each share the eight corners.
    EXPECT_EQ(meshes[0].num_triangles, 12u);
    ASSERT_EQ(meshes_zarn.length, 1);
    EXPECT_EQ(meshes_zarn[0].contents, 0x2000000);
    // This is the bit that the word nodraw gives in a surfaceflags list.
    EXPECT_EQ(meshes_zarn[0].surfaceflags, 0x80);
    EXPECT_EQ(meshes_zarn[0].body, 3);
    EXPECT_EQ(meshes_zarn[0].geomset, -1);
    ASSERT_EQ(mpositions.length, 8);
    // Corner 0 takes every maximum, corner 7 every minimum, placed at the bone.
    EXPECT_EQ(epositions[0], Vec4(1, 2, 13, 0));
    EXPECT_EQ(epositions[7], Vec4(-1, -2, 7, 0));
    ExpectVec(enormals[0], 1, 2, 13);
    ASSERT_EQ(mblends.length, 8);
    // Each hitbox corner follows a single bone with full weight, so the box moves rigidly with the
    // head.
    EXPECT_EQ(mblends[0].bones[0], 1);
    EXPECT_EQ(mblends[0].weights[0], 1.0);
    EXPECT_EQ(neighbors.length, 12);
}

}  // namespace
