// The MDL and MD16 writer: header, skin, texture coordinates, triangles and
// frames read back with the checking reader; frames and groups of animated
// models, quantisation, the skin's size limit and the default skin, and the
// warnings of models it cannot write.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "convertertest.h"
#include "mdlreader.h"
#include "testutil.h"
#include "texbuild.h"

namespace {

// Standard output of the call, without the image library's note on the palette it sets up.
std::string Capture(const std::function<void()> &fn) {
    testing::internal::CaptureStdout();
    fn();
    std::string out = testing::internal::GetCapturedStdout();
    const std::string note = "using built-in Quake palette for files using palette.lmp\n";
    for (size_t at; (at = out.find(note)) != std::string::npos;) out.erase(at, note.size());
    return out;
}

void FloatArray(int type, int size, const std::vector<float> &values) {
    vertexarray va((uint)type, IQM_FLOAT, (uint)size);
    for (float f : values) {
        uchar b[4];
        memcpy(b, &f, 4);
        va.data.put(b, 4);
    }
    va.count = (uint)(values.size() / size);
    varrays.add(va);
}

void ByteArray(int type, const std::vector<uchar> &values) {
    vertexarray va((uint)type, IQM_UBYTE, 4);
    va.data.put(values.data(), (int)values.size());
    va.count = (uint)(values.size() / 4);
    varrays.add(va);
}

// One triangle, flat in x, with the material naming a file that does not exist.
// Which arrays it gets: bit 0 texcoords, bit 1 positions, bit 2 normals.
void FlatTriangle(const std::string &material = "missing.tga", int arrays = 7) {
    resetmodel();
    meshes.add({sharestring("tri"), sharestring(material.c_str()), 0, 0, 3, 0, 1});
    meshes_zarn.add(meshprop());
    triangles.add({{0, 2, 1}});
    if (arrays & 1) FloatArray(IQM_TEXCOORD, 2, {0, 0, 1, 0, 0.5f, 1});
    if (arrays & 2) FloatArray(IQM_POSITION, 3, {5, 0, 0, 5, 2, 0, 5, 0, 4});
    if (arrays & 4) FloatArray(IQM_NORMAL, 3, {1, 0, 0, 1, 0, 0, 1, 0, 0});
    numfverts = 3;
    modelflags = 8;
}

// The triangle weighted fully to one joint, with animations of the given frame counts
// (named "a0", "a1", ... unless names are given); frame k of the model moves the joint up by k.
void AnimatedTriangle(const std::vector<uint> &counts, bool blends = true, std::vector<std::string> names = {}) {
    FlatTriangle();
    if (blends) {
        ByteArray(IQM_BLENDINDEXES, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        ByteArray(IQM_BLENDWEIGHTS, {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0});
    }
    mjoints.add(Matrix3x4());
    uint next = 0;
    for (size_t a = 0; a < counts.size(); a++) {
        std::string name = a < names.size() ? names[a] : "a" + std::to_string(a);
        anim an;
        an.name = sharestring(name.c_str());
        an.first_frame = next;
        an.num_frames = counts[a];
        an.framerate = 10;
        anims.add(an);
        for (uint k = 0; k < counts[a]; k++, next++) {
            frame fr;
            fr.poses.add({0, getnamekey("root"), -1, transform(Vec3(0, 0, next), Quat(0, 0, 0, 1))});
            frames.add(fr);
        }
    }
}

mdltest::File WriteAndRead(const ketltest::TempDir &dir, bool md16 = false, std::string *out = nullptr) {
    std::string name = md16 ? "out.md16" : "out.mdl";
    bool ok = false;
    std::string text = Capture([&] { ok = md16 ? writemd16(dir.file(name).c_str()) : writeqmdl(dir.file(name).c_str()); });
    if (out) *out = text;
    EXPECT_TRUE(ok) << text;
    mdltest::File f;
    std::string error;
    EXPECT_TRUE(mdltest::ReadPath(dir.file(name), f, error)) << error;
    return f;
}

TEST(ConverterMdlWrite, AStaticModelIsOneBaseFrameWithTheDefaultSkin) {
    FlatTriangle();
    ketltest::TempDir dir;
    std::string out;
    mdltest::File f = WriteAndRead(dir, false, &out);
    EXPECT_EQ(out, "could not open file missing.tga\n");
    EXPECT_STREQ(f.h.ident, "IDPO");
    EXPECT_EQ(f.h.numverts, 3);
    EXPECT_EQ(f.h.numtris, 1);
    EXPECT_EQ(f.h.numframes, 1);
    EXPECT_EQ(f.h.flags, 8);
    EXPECT_EQ(f.h.synctype, 0);
    EXPECT_EQ(f.h.radius, 0.0f);
    // Flat in x: no extent, every x byte 0.
    EXPECT_EQ(f.h.scale[0], 0.0f);
    EXPECT_FLOAT_EQ(f.h.scale[1], 2.0f / 255);
    EXPECT_FLOAT_EQ(f.h.scale[2], 4.0f / 255);
    EXPECT_EQ(f.h.origin[0], 5.0f);
    EXPECT_EQ(f.h.origin[1], 0.0f);

    ASSERT_EQ(f.h.skinwidth, 128);
    ASSERT_EQ(f.h.skinheight, 128);
    EXPECT_NE(f.skin[0], 8);
    for (size_t i = 1; i < f.skin.size(); i++) ASSERT_EQ(f.skin[i], 8) << i;

    // s = w * u - 0.5 and t = h * v - 0.5, clamped and truncated.
    const int st[3][2] = {{0, 0}, {127, 0}, {63, 127}};
    for (int v = 0; v < 3; v++) {
        EXPECT_EQ(f.texcoords[v].onseam, 0);
        EXPECT_EQ(f.texcoords[v].s, st[v][0]) << v;
        EXPECT_EQ(f.texcoords[v].t, st[v][1]) << v;
    }
    EXPECT_EQ(f.tris[0].front, 1);
    EXPECT_EQ(f.tris[0].vert[0], 0);
    EXPECT_EQ(f.tris[0].vert[1], 2);
    EXPECT_EQ(f.tris[0].vert[2], 1);

    ASSERT_EQ(f.entries.size(), 1u);
    EXPECT_EQ(f.entries[0].type, 0);
    const mdltest::Frame &fr = f.entries[0].frames[0];
    EXPECT_EQ(fr.name, "base");
    for (int i = 4; i < 16; i++) EXPECT_EQ(fr.rawname[i], 0);
    const uchar bytes[3][3] = {{0, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    for (int v = 0; v < 3; v++)
        for (int a = 0; a < 3; a++) EXPECT_EQ(fr.verts[v].v[a], bytes[v][a]) << v << " " << a;
    // The normal (1, 0, 0) is entry 52 of the table.
    EXPECT_EQ(fr.verts[0].normal, 52);
}

// MD16 is MDL with another identifier and a low-byte block after each frame's vertices.
TEST(ConverterMdlWrite, Md16DiffersOnlyInIdentifierAndLowBlocks) {
    AnimatedTriangle({1, 2});
    ketltest::TempDir dir;
    mdltest::File a = WriteAndRead(dir, false), b = WriteAndRead(dir, true);
    std::string mdl = ketltest::ReadFile(dir.file("out.mdl")), md16 = ketltest::ReadFile(dir.file("out.md16"));
    EXPECT_STREQ(b.h.ident, "MD16");
    // Strip the low blocks: single frame, then the group of two frames.
    size_t frames = 84 + 4 + 128 * 128 + 3 * 12 + 16;
    size_t single = frames + 4 + 8 + 16 + 12;
    std::string stripped = md16.substr(0, single) + md16.substr(single + 12);
    size_t group = single + 4 + 4 + 8 + 8;
    size_t second = group + 8 + 16 + 12;
    stripped = stripped.substr(0, second) + stripped.substr(second + 12, 8 + 16 + 12);
    ASSERT_EQ(stripped.size(), mdl.size());
    EXPECT_EQ(stripped.substr(4), mdl.substr(4));
    ASSERT_EQ(b.entries.size(), 2u);
    EXPECT_EQ(b.entries[0].frames[0].low.size(), 3u);
}

TEST(ConverterMdlWrite, AnimationsBecomeFramesAndGroups) {
    AnimatedTriangle({1, 3, 0, 2}, true, {"idle", "walk", "none", "a_name_longer_than_fifteen"});
    ketltest::TempDir dir;
    std::string out;
    mdltest::File f = WriteAndRead(dir, true, &out);
    EXPECT_EQ(out, "could not open file missing.tga\nwarning: animation none has no frames, writing its rest pose\n");
    EXPECT_EQ(f.h.numframes, 4);
    ASSERT_EQ(f.entries.size(), 4u);
    EXPECT_EQ(f.entries[0].type, 0);
    EXPECT_EQ(f.entries[0].frames[0].name, "idle");
    EXPECT_EQ(f.entries[1].type, 1);
    ASSERT_EQ(f.entries[1].frames.size(), 3u);
    // The intervals are the times at which each pose ends: (k + 1) / 10.
    ASSERT_EQ(f.entries[1].intervals.size(), 3u);
    for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(f.entries[1].intervals[k], (k + 1) / 10.0f);
    for (const mdltest::Frame &fr : f.entries[1].frames) EXPECT_EQ(fr.name, "walk");
    // An animation without frames: one frame of the rest pose under its name, so that the
    // frames after it keep their numbers.
    EXPECT_EQ(f.entries[2].type, 0);
    ASSERT_EQ(f.entries[2].frames.size(), 1u);
    EXPECT_EQ(f.entries[2].frames[0].name, "none");
    EXPECT_EQ(f.entries[3].frames[0].name, "a_name_longer_t");
    EXPECT_EQ(f.entries[3].frames[0].rawname[15], 0);

    // Model frame k moves the triangle up by k: positions over all frames span z 0 to 9.
    EXPECT_FLOAT_EQ(f.h.origin[2], 0.0f);
    EXPECT_FLOAT_EQ(f.h.scale[2], 9.0f / 255);
    const double base[3][3] = {{5, 0, 0}, {5, 2, 0}, {5, 0, 4}};
    const int lift[] = {0, 1, 2, 3, 0, 4, 5};   // the written frames; the rest pose is not lifted
    int k = 0;
    for (const mdltest::FrameEntry &e : f.entries)
        for (const mdltest::Frame &fr : e.frames) {
            ASSERT_LT(k, 7);
            for (int v = 0; v < 3; v++) {
                std::array<double, 3> p = f.position(fr, v);
                for (int a = 0; a < 3; a++)
                    EXPECT_NEAR(p[a], base[v][a] + (a == 2 ? lift[k] : 0), 9.0 / 255 / 256 * 1.01) << k << " " << v;
            }
            k++;
        }
    EXPECT_EQ(k, 7);
}

// A frame rate that is not finite and above 0 gives a group no usable intervals: 24 stands in.
TEST(ConverterMdlWrite, GroupsWithoutAUsableFrameRateUse24) {
    struct Case {
        float fps;
        const char *shown;
    };
    const Case cases[] = {{0, "0"}, {-5, "-5"}, {NAN, "nan"}, {INFINITY, "inf"}};
    for (const Case &c : cases) {
        AnimatedTriangle({3}, true, {"run"});
        anims[0].framerate = c.fps;
        ketltest::TempDir dir;
        std::string out;
        mdltest::File f = WriteAndRead(dir, false, &out);
        EXPECT_NE(out.find(std::string("warning: animation run has no usable frame rate (") + c.shown + "), using 24\n"),
                  std::string::npos)
            << out;
        ASSERT_EQ(f.entries.size(), 1u);
        ASSERT_EQ(f.entries[0].intervals.size(), 3u) << c.shown;
        for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(f.entries[0].intervals[k], (k + 1) / 24.0f) << c.shown;
    }
    // A single frame has no interval: no warning.
    AnimatedTriangle({1});
    anims[0].framerate = 0;
    ketltest::TempDir dir;
    std::string out;
    WriteAndRead(dir, false, &out);
    EXPECT_EQ(out.find("frame rate"), std::string::npos) << out;
}

TEST(ConverterMdlWrite, WithoutBlendArraysEveryFrameIsTheRestPose) {
    AnimatedTriangle({1, 2}, false);
    ketltest::TempDir dir;
    std::string out;
    mdltest::File f = WriteAndRead(dir, false, &out);
    EXPECT_EQ(out, "could not open file missing.tga\nno bone indexes\nno bone indexes\n");
    EXPECT_EQ(f.h.scale[0], 0.0f);
    EXPECT_FLOAT_EQ(f.h.scale[1], 2.0f / 255);
    EXPECT_FLOAT_EQ(f.h.scale[2], 4.0f / 255);
    EXPECT_EQ(f.h.origin[0], 5.0f);
    const double base[3][3] = {{5, 0, 0}, {5, 2, 0}, {5, 0, 4}};
    int frames = 0;
    for (const mdltest::FrameEntry &e : f.entries)
        for (const mdltest::Frame &fr : e.frames) {
            for (int v = 0; v < 3; v++) {
                std::array<double, 3> p = f.position(fr, v);
                for (int a = 0; a < 3; a++) EXPECT_NEAR(p[a], base[v][a], 4.0 / 255) << frames << " " << v;
                EXPECT_EQ(fr.verts[v].normal, 52);   // (1, 0, 0) as given
            }
            frames++;
        }
    EXPECT_EQ(frames, 3);
}

TEST(ConverterMdlWrite, ModelsItCannotWriteFailWithAWarning) {
    struct Case {
        const char *what;
        std::function<void()> setup;
        const char *message;
    };
    const Case cases[] = {
        {"no mesh", [] { resetmodel(); }, "warning: mdl output requires exactly one mesh\n"},
        {"no texcoords", [] { FlatTriangle("missing.tga", 6); }, "warning: mdl output requires a float texcoord array\n"},
        {"no positions", [] { FlatTriangle("missing.tga", 5); },
         "warning: mdl output requires a suitable vertex positions array...\n"},
        {"no normals", [] { FlatTriangle("missing.tga", 3); },
         "warning: mdl output requires a suitable vertex normals array...\n"},
        {"half texcoords", [] {
             FlatTriangle("missing.tga", 6);
             FloatArray(IQM_TEXCOORD, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0});
         },
         "warning: mdl output requires a float texcoord array\n"},
    };
    for (const Case &c : cases) {
        c.setup();
        ketltest::TempDir dir;
        bool ok = true;
        std::string out = Capture([&] { ok = writeqmdl(dir.file("out.mdl").c_str()); });
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(out, c.message) << c.what;
        EXPECT_FALSE(ketltest::FileExists(dir.file("out.mdl"))) << c.what;
    }
}

TEST(ConverterMdlWrite, SeveralMeshesWriteTheFirst) {
    FlatTriangle();
    meshes.add({sharestring("other"), sharestring("x"), 3, 0, 0, 1, 0});
    ketltest::TempDir dir;
    std::string out;
    mdltest::File f = WriteAndRead(dir, false, &out);
    EXPECT_EQ(out, "warning: mdl output requires exactly one mesh\nusing first...\ncould not open file missing.tga\n");
    EXPECT_EQ(f.h.numverts, 3);
}

TEST(ConverterMdlWrite, ManyVerticesAreWrittenWithANotice) {
    resetmodel();
    std::vector<float> tc, pos, norm;
    for (int v = 0; v < 1024; v++) {
        tc.insert(tc.end(), {0, 0});
        pos.insert(pos.end(), {(float)v, 0, 0});
        norm.insert(norm.end(), {0, 0, 1});
    }
    meshes.add({sharestring("m"), sharestring(""), 0, 0, 1024, 0, 1});
    triangles.add({{0, 1, 1023}});
    FloatArray(IQM_TEXCOORD, 2, tc);
    FloatArray(IQM_POSITION, 3, pos);
    FloatArray(IQM_NORMAL, 3, norm);
    ketltest::TempDir dir;
    std::string out;
    mdltest::File f = WriteAndRead(dir, false, &out);
    std::string notice = "Writing mdl " + dir.file("out.mdl") + " with 1024 verts exceeds regular limit of 1024\n";
    EXPECT_EQ(out.substr(0, notice.size()), notice);
    EXPECT_EQ(f.h.numverts, 1024);
    EXPECT_EQ(f.entries[0].frames[0].verts[1023].v[0], 255);
    EXPECT_EQ(f.entries[0].frames[0].verts[0].normal, 5);
}

// An uncompressed 32-bit TGA of one colour, rows bottom up.
std::string SolidTga(int w, int h, uchar r, uchar g, uchar b) {
    std::string t(18, '\0');
    t[2] = 2;
    t[12] = (char)(w & 255);
    t[13] = (char)(w >> 8);
    t[14] = (char)(h & 255);
    t[15] = (char)(h >> 8);
    t[16] = 32;
    t[17] = 8;
    for (int i = 0; i < w * h; i++) t += std::string{(char)b, (char)g, (char)r, (char)255};
    return t;
}

TEST(ConverterMdlWrite, SkinsArePalettisedAndShrunkToTheLimits) {
    struct Case {
        int w, h, outw, outh;
    };
    // 1024 x 1024: at 512 x 512 area and power-of-two area pass, the height does not. 640 x 480 is
    // just within every limit (its power-of-two area 1024 x 512 is exactly 0x80000), 641 x 480 just
    // over the area; 600 x 520 passes the area but not the power-of-two area (1024 x 1024).
    const Case cases[] = {{4, 2, 4, 2},         {1024, 1024, 256, 256}, {640, 480, 640, 480},
                          {641, 480, 320, 240}, {600, 520, 300, 260}};
    for (const Case &c : cases) {
        ketltest::TempDir dir;
        std::string skin = dir.file("skin.tga");
        ASSERT_TRUE(ketltest::WriteFile(skin, SolidTga(c.w, c.h, 0, 0, 0)));
        FlatTriangle(skin);
        std::string out;
        mdltest::File f = WriteAndRead(dir, false, &out);
        EXPECT_EQ(out, "Palettizing \"" + skin + "\" (" + std::to_string(c.outw) + "*" + std::to_string(c.outh) + ")\n");
        EXPECT_EQ(f.h.skinwidth, c.outw);
        EXPECT_EQ(f.h.skinheight, c.outh);
        ASSERT_EQ(f.skin.size(), (size_t)(c.outw * c.outh));
        // Black is palette index 0; the first byte carries the writer's mark.
        EXPECT_NE(f.skin[0], 0);
        for (size_t i = 1; i < f.skin.size(); i++) ASSERT_EQ(f.skin[i], 0) << c.w << " " << i;
        EXPECT_EQ(f.texcoords[1].s, c.outw - 1);
    }
}

// Quake-family engines take only skin widths that are multiples of 4: the rows are padded with
// their last column, and the texture coordinates still follow the image's own width.
TEST(ConverterMdlWrite, SkinWidthsArePaddedToAMultipleOf4) {
    const int widths[] = {1, 3, 5, 130, 249};
    for (int w : widths) {
        ketltest::TempDir dir;
        // Two rows: black, then grey 107 (palette index 7); the last column white (index 254).
        std::string t(18, '\0');
        t[2] = 2;
        t[12] = (char)(w & 255);
        t[14] = 2;
        t[16] = 24;
        t[17] = 0x20;   // top row first
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < w; x++) {
                char c = x == w - 1 ? (char)255 : y ? (char)107 : 0;
                t += std::string(3, c);
            }
        std::string skin = dir.file("skin.tga");
        ASSERT_TRUE(ketltest::WriteFile(skin, t));
        FlatTriangle(skin);
        mdltest::File f = WriteAndRead(dir);
        int padded = (w + 3) / 4 * 4;
        ASSERT_EQ(f.h.skinwidth, padded) << w;
        ASSERT_EQ(f.h.skinheight, 2);
        for (int y = 0; y < 2; y++)
            for (int x = y ? 0 : 1; x < padded; x++) {
                int expected = x >= w - 1 ? 254 : y ? 7 : 0;
                EXPECT_EQ(f.skin[(size_t)(y * padded + x)], expected) << w << ": " << x << " " << y;
            }
        // u = 1 reaches the image's last column, not the padding.
        EXPECT_EQ(f.texcoords[1].s, w - 1 > 0 ? w - 1 : 0) << w;
    }
}

// "Palettizing" is a report line: quiet leaves it out.
TEST(ConverterMdlWrite, QuietLeavesOutThePalettizingLine) {
    ketltest::TempDir dir;
    std::string skin = dir.file("skin.tga");
    ASSERT_TRUE(ketltest::WriteFile(skin, SolidTga(4, 4, 0, 0, 0)));
    FlatTriangle(skin);
    quiet = true;
    std::string out;
    WriteAndRead(dir, false, &out);
    quiet = false;
    EXPECT_EQ(out, "");
}

// A skin name that is a folder or a FIFO is no file to read: the default skin, as for a missing file.
TEST(ConverterMdlWrite, ASkinThatIsNoPlainFileGivesTheDefault) {
    ketltest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("folder.tga").c_str(), 0777), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo.tga").c_str(), 0600), 0);
    for (const char *name : {"folder.tga", "fifo.tga"}) {
        std::string skin = dir.file(name);
        FlatTriangle(skin);
        std::string out;
        mdltest::File f = WriteAndRead(dir, false, &out);
        EXPECT_EQ(out, "could not open file " + skin + "\n");
        EXPECT_EQ(f.h.skinwidth, 128);
        EXPECT_EQ(f.skin[1], 8);
    }
}

// A skin the image library cannot read, or reads in a form that has no way to palette indices
// (a depth texture), falls back to the default skin with a message that says so.
TEST(ConverterMdlWrite, AnUnusableSkinFallsBackToTheDefault) {
    imagetest::DDSSpec depth;
    depth.dx10 = true;
    depth.dxgiformat = 55;   // 16-bit depth
    depth.width = 4;
    depth.data = std::string(8, '\x40');
    struct Case {
        const char *file;
        std::string bytes, message;
    };
    const Case cases[] = {
        {"skin.tga", "not an image at all", "Unable to load file"},
        {"depth.dds", imagetest::BuildDDS(depth), "into palette indices, using the default skin\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        ketltest::TempDir dir;
        std::string skin = dir.file(c.file);
        ASSERT_TRUE(ketltest::WriteFile(skin, c.bytes));
        FlatTriangle(skin);
        std::string out;
        mdltest::File f = WriteAndRead(dir, false, &out);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_EQ(f.h.skinwidth, 128);
        EXPECT_EQ(f.skin[1], 8);
    }
}

TEST(ConverterMdlWrite, BestNormIsTheNearestTableEntry) {
    // The table: 162 distinct unit vectors, closed under negation.
    for (int i = 0; i < NUMVERTEXNORMALS; i++) {
        const float *n = r_avertexnormals[i];
        EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0, 1e-5) << i;
        Vec3 v(n[0], n[1], n[2]);
        EXPECT_EQ(qmdl_bestnorm(v), i);
        Vec3 neg(-n[0], -n[1], -n[2]);
        int j = qmdl_bestnorm(neg);
        EXPECT_NEAR(r_avertexnormals[j][0], -n[0], 1e-6) << i;
        EXPECT_NEAR(r_avertexnormals[j][2], -n[2], 1e-6) << i;
        // Longer vectors pick the same entry.
        Vec3 big(n[0] * 40, n[1] * 40, n[2] * 40);
        EXPECT_EQ(qmdl_bestnorm(big), i);
    }
    struct Case {
        Vec3 v;
        int index;
    };
    const Case cases[] = {{Vec3(0, 0, 1), 5}, {Vec3(0, 0, -1), 84}, {Vec3(1, 0, 0), 52}, {Vec3(0, 1, 0), 32},
                          {Vec3(0, -1, 0), 104}, {Vec3(-1, 0, 0), 143}, {Vec3(0, 0, 0), 0},
                          {Vec3(NAN, 0, 0), 0}};
    for (const Case &c : cases) {
        Vec3 v = c.v;
        EXPECT_EQ(qmdl_bestnorm(v), c.index) << c.v.x << " " << c.v.y << " " << c.v.z;
    }
}

// The entry of the largest single-precision dot product, the first of equals, found by scoring
// every entry: what the writer's lookup must give for every vector.
int BestNormByScoringAll(const Vec3 &v) {
    float x = (float)v.x, y = (float)v.y, z = (float)v.z, best = -3.4028235e38f;
    int index = 0;
    for (int i = 0; i < NUMVERTEXNORMALS; i++) {
        float d = r_avertexnormals[i][0] * x + r_avertexnormals[i][1] * y + r_avertexnormals[i][2] * z;
        if (d > best) best = d, index = i;
    }
    return index;
}

TEST(ConverterMdlWrite, BestNormAgreesWithScoringEveryEntry) {
    std::vector<Vec3> vectors;
    // Random directions at many lengths, the axes, the cube's edges and corners, where the
    // lookup's cells meet, and directions halfway between neighbouring table entries, where
    // two entries come closest to a tie.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (double)(seed >> 8) / (1 << 24) * 2 - 1;
    };
    for (int i = 0; i < 200000; i++) {
        double scale = std::pow(10.0, (i % 13) - 6);
        vectors.push_back(Vec3(next(), next(), next()) * scale);
    }
    for (int a = -1; a <= 1; a++)
        for (int b = -1; b <= 1; b++)
            for (int c = -1; c <= 1; c++)
                for (double k = 0; k <= 1.0; k += 1.0 / 64) {
                    vectors.push_back(Vec3(a, b, c + k));
                    vectors.push_back(Vec3(a + k, b, c));
                }
    for (int i = 0; i < NUMVERTEXNORMALS; i++)
        for (int j = 0; j < NUMVERTEXNORMALS; j++) {
            const float *p = r_avertexnormals[i], *q = r_avertexnormals[j];
            vectors.push_back(Vec3(p[0] + q[0], p[1] + q[1], p[2] + q[2]));
        }
    for (const Vec3 &v : vectors) {
        Vec3 copy = v;
        ASSERT_EQ(qmdl_bestnorm(copy), BestNormByScoringAll(v)) << v.x << " " << v.y << " " << v.z;
    }
}

TEST(ConverterMdlWrite, Md3IsNotImplemented) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(writemd3("never.md3"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "writemd3 is not implemented yet\n");
}

}  // namespace
