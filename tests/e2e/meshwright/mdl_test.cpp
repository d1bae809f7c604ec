// IQE in, MDL and MD16 out: the built converter run in a temporary folder on
// small models of our own, every written file checked by the test reader and
// the MDL files, when it is installed, by assimp (which reads no MD16);
// models the format cannot hold must fail with the writer's warning and leave
// no output file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "assimpdump.h"
#include "mdlreader.h"
#include "meshwrighttest.h"
#include "testutil.h"
#include "texbuild.h"

namespace {

using ketltest::Listing;
using ketltest::RunResult;
using meshwrighttest::Meshwright;

// An uncompressed 32-bit TGA of one colour.
std::string SolidTga(int w, int h, unsigned char r, unsigned char g, unsigned char b) {
    std::string t(18, '\0');
    t[2] = 2;
    t[12] = (char)w;
    t[14] = (char)h;
    t[16] = 32;
    t[17] = 8;
    for (int i = 0; i < w * h; i++) t += std::string{(char)b, (char)g, (char)r, (char)255};
    return t;
}

// A quad of two triangles on two joints with one animation of three frames; its skin is a file beside it.
const char *const SKINNED_QUAD =
    "# Inter-Quake Export\n"
    "joint root\n"
    "pq 0 0 0 0 0 0 1\n"
    "joint tip 0\n"
    "pq 0 0 1 0 0 0 1\n"
    "mesh quad\n"
    "material skin.tga\n"
    "vp -1 0 0\nvp 1 0 0\nvp 1 0 2\nvp -1 0 2\n"
    "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
    "vn 0 -1 0\nvn 0 -1 0\nvn 0 -1 0\nvn 0 -1 0\n"
    "vb 0 1\nvb 0 1\nvb 1 1\nvb 1 0.5 0 0.5\n"
    "fm 0 1 2\nfm 0 2 3\n"
    "animation wave\n"
    "framerate 5\n"
    "frame\npq 0 0 0 0 0 0 1\npq 0 0 1 0 0 0 1\n"
    "frame\npq 0 0 0 0 0 0 1\npq 0 0 1 0.2588 0 0 0.9659\n"
    "frame\npq 0 0 0.5 0 0 0 1\npq 0 0 1 0 0 0 1\n";

mdltest::File ReadMdl(const ketltest::TempDir &dir, const std::string &name) {
    mdltest::File f;
    std::string error;
    EXPECT_TRUE(mdltest::ReadPath(dir.file(name), f, error)) << name << ": " << error;
    return f;
}

// assimp, when installed, reads the MDL file with one mesh of the same faces (it gives every
// face corner a vertex of its own) at the positions of the first frame.
void ExpectAssimpAgrees(const ketltest::TempDir &dir, const std::string &name, const mdltest::File &f) {
    if (!assimptest::Available()) return;
    assimptest::Scene s = assimptest::Dump(dir.file(name), dir.file("dump.xml"));
    ASSERT_TRUE(s.read) << s.log;
    ASSERT_EQ(s.meshes.size(), 1u) << s.log;
    EXPECT_EQ(s.meshes[0].faces, f.h.numtris);
    ASSERT_EQ(s.meshes[0].positions.size(), (size_t)(3 * f.h.numtris));
    const mdltest::Frame &first = f.entries[0].frames[0];
    for (int t = 0; t < f.h.numtris; t++)
        for (int k = 0; k < 3; k++) {
            std::array<double, 3> mine = f.position(first, f.tris[t].vert[k]);
            const std::array<double, 3> &theirs = s.meshes[0].positions[(size_t)(3 * t + k)];
            // x is compared: assimp turns the other two axes into its own frame.
            EXPECT_NEAR(theirs[0], mine[0], f.h.scale[0] + 1e-4) << t << " " << k;
        }
}

TEST(MeshwrightMdl, ASkinnedQuadBecomesAnMdlAndAnMd16File) {
    ketltest::TempDir dir;
    dir.write("quad.iqe", SKINNED_QUAD);
    dir.write("skin.tga", SolidTga(8, 4, 0, 0, 0));
    for (const char *name : {"out.mdl", "out.md16"}) {
        RunResult r = Meshwright(dir, {"--fps", "0", name, "quad.iqe"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Palettizing \"skin.tga\" (8*4)\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(std::string("exported: ") + name + "\n"), std::string::npos) << r.out;
        mdltest::File f = ReadMdl(dir, name);
        EXPECT_EQ(f.md16, std::string(name) == "out.md16");
        EXPECT_EQ(f.h.numverts, 4);
        EXPECT_EQ(f.h.numtris, 2);
        EXPECT_EQ(f.h.skinwidth, 8);
        EXPECT_EQ(f.h.skinheight, 4);
        for (size_t i = 1; i < f.skin.size(); i++) EXPECT_EQ(f.skin[i], 0);
        // One animation of three frames: one group.
        ASSERT_EQ(f.h.numframes, 1);
        ASSERT_EQ(f.entries[0].type, 1);
        ASSERT_EQ(f.entries[0].frames.size(), 3u);
        // Framerate 5: the poses end at 0.2, 0.4 and 0.6 seconds.
        ASSERT_EQ(f.entries[0].intervals.size(), 3u);
        for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(f.entries[0].intervals[k], 0.2f * (k + 1));
        for (const mdltest::Frame &fr : f.entries[0].frames) EXPECT_EQ(fr.name, "wave");
        // The first frame is the base pose: every vertex where the source put it, within a step.
        const double source[4][3] = {{-1, 0, 0}, {1, 0, 0}, {1, 0, 2}, {-1, 0, 2}};
        const mdltest::Frame &first = f.entries[0].frames[0];
        for (int v = 0; v < 4; v++) {
            std::array<double, 3> p = f.position(first, v);
            bool found = false;
            for (const auto &s : source)
                found |= std::fabs(p[0] - s[0]) <= f.h.scale[0] + 1e-5 && std::fabs(p[1] - s[1]) <= f.h.scale[1] + 1e-5 &&
                         std::fabs(p[2] - s[2]) <= f.h.scale[2] + 1e-5;
            EXPECT_TRUE(found) << name << " vertex " << v << ": " << p[0] << " " << p[1] << " " << p[2];
            // Every normal is (0, -1, 0), entry 104.
            EXPECT_EQ(first.verts[v].normal, 104);
        }
        // The third frame lifts the root by 0.5: the model spans z 0 to 2.5.
        EXPECT_NEAR(f.h.origin[2], 0, 1e-6);
        EXPECT_NEAR(f.h.scale[2] * 255, 2.5, 1e-4);
        if (!f.md16) ExpectAssimpAgrees(dir, name, f);
    }
    // Quiet leaves out the report lines, "Palettizing" among them.
    RunResult r = Meshwright(dir, {"-q", "quiet.mdl", "quad.iqe"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("Palettizing"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("exported"), std::string::npos) << r.out;
}

// Animations that end up with no frames (an animation file without frames, a start past the
// end, an IQE animation without frames) are each one frame of the rest pose under their name,
// so that the frames after them keep their numbers; the engines' rules hold for every group.
TEST(MeshwrightMdl, AnimationsWithoutFramesAreTheRestPose) {
    ketltest::TempDir dir;
    const std::string quad = SKINNED_QUAD, joints = quad.substr(0, quad.find("mesh quad"));
    dir.write("quad.iqe", quad);
    dir.write("wave.iqe", joints + quad.substr(quad.find("animation wave")));
    dir.write("still.iqe", joints + "animation still\n");
    dir.write("empty.smd", "version 1\nnodes\n0 \"root\" -1\n1 \"tip\" 0\nend\n");
    dir.write("skin.tga", SolidTga(8, 4, 0, 0, 0));
    RunResult r = Meshwright(dir, {"out.mdl", "quad.iqe", "--name", "late", "--start", "99", "wave.iqe", "still.iqe",
                                   "--name", "nothing", "empty.smd"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *name : {"still", "late", "nothing"})
        EXPECT_NE(r.out.find(std::string("warning: animation ") + name + " has no frames, writing its rest pose\n"),
                  std::string::npos)
            << name << "\n" << r.out;
    mdltest::File f = ReadMdl(dir, "out.mdl");
    // wave (a group of three), then late (wave again, from past its end), still and nothing.
    std::vector<std::string> names;
    for (const mdltest::FrameEntry &e : f.entries) names.push_back(e.frames[0].name);
    EXPECT_EQ(names, (std::vector<std::string>{"wave", "late", "still", "nothing"}));
    const double rest[4][3] = {{-1, 0, 0}, {1, 0, 0}, {1, 0, 2}, {-1, 0, 2}};
    int restframes = 0;
    for (const mdltest::FrameEntry &e : f.entries) {
        if (e.frames[0].name == "wave") continue;
        EXPECT_EQ(e.type, 0) << e.frames[0].name;
        for (int v = 0; v < 4; v++) {
            std::array<double, 3> p = f.position(e.frames[0], v);
            for (int a = 0; a < 3; a++) EXPECT_NEAR(p[a], rest[v][a], f.h.scale[a] + 1e-5) << e.frames[0].name;
        }
        restframes++;
    }
    EXPECT_EQ(restframes, 3) << r.out;
}

// Every animation of an input plays at a rate: one the file gives keeps it, one it doesn't takes
// the rate given for the input (24 when none is), both in the IQM animations and in the MDL's
// frame groups, whose intervals are the poses' end times.
TEST(MeshwrightMdl, EveryAnimationOfAnInputGetsARate) {
    const std::string quad = SKINNED_QUAD, joints = quad.substr(0, quad.find("mesh quad"));
    const std::string mesh = quad.substr(0, quad.find("animation wave"));
    const std::string twoframes = "frame\npq 0 0 0\npq 0 0 1\nframe\npq 0 0 1\npq 0 0 1\n";
    struct Case {
        std::vector<std::string> options;
        const char *input;
        std::vector<float> rates;
    };
    const Case cases[] = {
        {{}, "two.iqe", {24, 24}},
        {{"--fps", "10"}, "two.iqe", {10, 10}},
        {{"--fps", "10"}, "own.iqe", {10, 30}},
        {{"--fps", "10"}, "one.iqe,other.iqe", {10, 10}},
        {{"--fps", "0"}, "own.iqe", {0, 30}},
    };
    ketltest::TempDir dir;
    dir.write("two.iqe", mesh + "animation first\n" + twoframes + "animation second\n" + twoframes);
    dir.write("own.iqe", mesh + "animation first\n" + twoframes + "animation second\nframerate 30\n" + twoframes);
    dir.write("one.iqe", mesh + "animation first\n" + twoframes);
    dir.write("other.iqe", joints + "animation second\n" + twoframes);
    dir.write("rates.cmd", "output_iqm cmd.iqm\noutput_qmdl cmd.mdl\nimport two.iqe fps 12\n");
    auto check = [&](const std::string &iqm, const std::string &mdl, const std::vector<float> &rates) {
        iqmtest::File f = meshwrighttest::ReadIqm(dir, iqm);
        ASSERT_EQ(f.anims.size(), rates.size());
        for (size_t a = 0; a < rates.size(); a++) EXPECT_EQ(f.anims[a].framerate, rates[a]) << a;
        mdltest::File m = ReadMdl(dir, mdl);
        ASSERT_EQ(m.entries.size(), rates.size());
        for (size_t a = 0; a < rates.size(); a++) {
            // A rate of 0 plays nothing: the writer's own default stands in for it.
            float fps = rates[a] > 0 ? rates[a] : 24;
            ASSERT_EQ(m.entries[a].intervals.size(), 2u) << a;
            for (int k = 0; k < 2; k++) EXPECT_FLOAT_EQ(m.entries[a].intervals[k], (k + 1) / fps) << a << " " << k;
        }
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.input) + " " + (c.options.empty() ? "" : c.options[1]));
        for (const char *out : {"out.iqm", "out.mdl"}) {
            std::vector<std::string> args = c.options;
            args.push_back(out);
            args.push_back(c.input);
            RunResult r = Meshwright(dir, args);
            ASSERT_EQ(r.status, 0) << r.err;
            // Only a rate of 0 asks the MDL writer for its default, with a warning.
            bool zero = std::find(c.rates.begin(), c.rates.end(), 0.0f) != c.rates.end();
            EXPECT_EQ(r.out.find("no usable frame rate") != std::string::npos, zero && out == std::string("out.mdl"))
                << r.out;
        }
        check("out.iqm", "out.mdl", c.rates);
    }
    RunResult r = Meshwright(dir, {"rates.cmd"});
    ASSERT_EQ(r.status, 0) << r.err;
    check("cmd.iqm", "cmd.mdl", {12, 12});
}

// Each face corner gets a normal of the table; assimp, reading the indices with its own table,
// must see the very vectors, which pins the table's order.
TEST(MeshwrightMdl, NormalIndicesMeanWhatAssimpReads) {
    if (!assimptest::Available()) GTEST_SKIP() << "assimp is not installed";
    ketltest::TempDir dir;
    // Normals spread over the sphere, one per triangle.
    std::ostringstream iqe;
    iqe << "# Inter-Quake Export\nmesh m\nmaterial none\n";
    const int n = 60;
    std::vector<std::array<double, 3>> normals;
    for (int i = 0; i < n; i++) {
        double z = 1 - (2.0 * i + 1) / n, r = std::sqrt(1 - z * z), a = i * 2.399963;
        normals.push_back({r * std::cos(a), r * std::sin(a), z});
    }
    for (int i = 0; i < 3 * n; i++) iqe << "vp " << 10 * i << " " << (i * 7) % 5 << " " << (i * 3) % 11 << "\n";
    for (int i = 0; i < 3 * n; i++) iqe << "vt 0 0\n";
    for (int i = 0; i < 3 * n; i++) iqe << "vn " << normals[i / 3][0] << " " << normals[i / 3][1] << " " << normals[i / 3][2] << "\n";
    for (int i = 0; i < n; i++) iqe << "fm " << 3 * i << " " << 3 * i + 1 << " " << 3 * i + 2 << "\n";
    dir.write("n.iqe", iqe.str());
    RunResult r = Meshwright(dir, {"-q", "n.mdl", "n.iqe"});
    ASSERT_EQ(r.status, 0) << r.err;
    mdltest::File f = ReadMdl(dir, "n.mdl");
    ASSERT_EQ(f.h.numtris, n);
    assimptest::Run({"dump", dir.file("n.mdl"), dir.file("n.xml"), "-r"});
    std::string xml = ketltest::ReadFile(dir.file("n.xml"));
    size_t at = xml.find("<Normals");
    ASSERT_NE(at, std::string::npos) << xml.substr(0, 400);
    std::istringstream in(xml.substr(xml.find('>', at) + 1));
    const mdltest::Frame &fr = f.entries[0].frames[0];
    for (int t = 0; t < n; t++)
        for (int k = 0; k < 3; k++) {
            double theirs[3];
            in >> theirs[0] >> theirs[1] >> theirs[2];
            // The source vertex from the decoded x (written as 10 per vertex, decoded within a step of 7).
            std::array<double, 3> p = f.position(fr, f.tris[t].vert[k]);
            size_t vertex = (size_t)std::lround(p[0] / 10 + 0.35);
            ASSERT_LT(vertex, (size_t)(3 * n));
            double dot = 0;
            for (int c = 0; c < 3; c++) dot += theirs[c] * normals[vertex / 3][c];
            EXPECT_GT(dot, std::cos(16.0 * M_PI / 180)) << "triangle " << t << " corner " << k;
        }
}

TEST(MeshwrightMdl, ModelsTheFormatCannotHoldFailAndLeaveNoFile) {
    struct Case {
        const char *what, *iqe, *output, *out, *err;
    };
    const Case cases[] = {
        {"no texture coordinates", "# Inter-Quake Export\nmesh tri\nvp 0 0 0\nvp 1 0 0\nvp 0 1 0\nfm 0 1 2\n", "out.mdl",
         "warning: mdl output requires a float texcoord array\n", "failed writing: out.mdl\n"},
        {"no mesh", "# Inter-Quake Export\njoint root\npq 0 0 0 0 0 0 1\n", "out.md16",
         "warning: mdl output requires exactly one mesh\n", "failed writing: out.md16\n"},
        {"md3", "# Inter-Quake Export\nmesh tri\nvp 0 0 0\nvp 1 0 0\nvp 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nfm 0 1 2\n",
         "out.md3", "", "writemd3 is not implemented yet\nfailed writing: out.md3\n"},
    };
    for (const Case &c : cases) {
        ketltest::TempDir dir;
        dir.write("in.iqe", c.iqe);
        RunResult r = Meshwright(dir, {"-q", c.output, "in.iqe"});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.what << ": " << r.out;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"in.iqe"})) << c.what;
    }
}

// A textured quad on one mesh whose material is the skin file given.
std::string QuadWithSkin(const std::string &skin) {
    return "# Inter-Quake Export\nmesh quad\nmaterial " + skin +
           "\nvp 0 0 0\nvp 1 0 0\nvp 1 0 1\nvp 0 0 1\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nfm 0 1 2\nfm 0 2 3\n";
}

// Skins in formats the image library loads but has no route of its own from to palette
// indices (24- and 32-bit DDS, RGB565 DDS and KTX, grey Netpbm of 8 and 16 bits, PFM): each is
// widened first. Every source is one row of colours that are entries of the Quake palette, so
// the indices are known: black 0, red 251, blue 208, white 254; greys 0, 107, 235 and 255 are
// 0, 7, 15 and 254.
TEST(MeshwrightMdl, SkinsOfEveryLoadedKindArePalettised) {
    std::string convert = ketltest::FindTool("/usr/bin/convert");
    using imagetest::BuildDDS;
    using imagetest::BuildKTX1;
    const std::vector<int> colours = {0, 251, 208, 254}, greys = {0, 7, 15, 254};
    // RGB565 texels: black, red, blue, white.
    std::string rgb565;
    for (unsigned v : {0x0000u, 0xf800u, 0x001fu, 0xffffu}) rgb565 += std::string{(char)(v & 255), (char)(v >> 8)};
    imagetest::DDSSpec dds;
    dds.width = 4, dds.pfflags = 0x40, dds.bits = 16;
    dds.masks[0] = 0xf800, dds.masks[1] = 0x7e0, dds.masks[2] = 0x1f, dds.masks[3] = 0;
    dds.data = rgb565;
    imagetest::KTX1Spec ktx;
    ktx.gltype = 0x8363, ktx.gltypesize = 2, ktx.glformat = 0x1907, ktx.internalformat = 0x8D62, ktx.baseformat = 0x1907;
    ktx.width = 4;
    ktx.levels = {rgb565};
    struct Case {
        const char *file;
        std::vector<std::string> magick;   // ImageMagick's arguments after the source, or none for a built file
        std::string built;
        bool grey;
    };
    const Case cases[] = {
        {"rgb565.dds", {}, BuildDDS(dds), false},
        {"rgb565.ktx", {}, BuildKTX1(ktx), false},
        {"bgr24.dds", {"-alpha", "off", "-define", "dds:compression=none"}, "", false},
        {"bgra32.dds", {"-define", "dds:compression=none"}, "", false},
        {"grey8.pgm", {"-colorspace", "gray", "-depth", "8"}, "", true},
        {"grey16.pgm", {"-colorspace", "gray", "-depth", "16"}, "", true},
        {"colour.pfm", {}, "", false},
        {"grey.pfm", {"-colorspace", "gray"}, "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        ketltest::TempDir dir;
        if (!c.built.empty()) {
            dir.write(c.file, c.built);
        } else {
            if (convert.empty()) continue;   // scripts/deps.sh installs ImageMagick
            std::vector<std::string> args = {convert, "-size", "1x1"};
            for (const char *colour : c.grey ? std::vector<const char *>{"gray(0)", "gray(107)", "gray(235)", "gray(255)"}
                                             : std::vector<const char *>{"black", "red", "blue", "white"})
                args.push_back(std::string("xc:") + colour);
            args.push_back("+append");
            args.insert(args.end(), c.magick.begin(), c.magick.end());
            args.push_back(c.file);
            ketltest::RunResult made = ketltest::Run(args, dir.path());
            ASSERT_EQ(made.status, 0) << made.err;
        }
        dir.write("quad.iqe", QuadWithSkin(c.file));
        RunResult r = Meshwright(dir, {"out.mdl", "quad.iqe"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(std::string("Palettizing \"") + c.file + "\" (4*1)\n"), std::string::npos) << r.out;
        mdltest::File f = ReadMdl(dir, "out.mdl");
        ASSERT_EQ(f.h.skinwidth, 4);
        ASSERT_EQ(f.h.skinheight, 1);
        const std::vector<int> &expected = c.grey ? greys : colours;
        // The first byte carries the writer's mark.
        EXPECT_NE(f.skin[0], expected[0]);
        for (int x = 1; x < 4; x++) EXPECT_EQ(f.skin[(size_t)x], expected[(size_t)x]) << x;
    }
}

TEST(MeshwrightMdl, TheExampleBannerWritesItsFirstMesh) {
    ketltest::TempDir dir;
    RunResult r = Meshwright(dir, {"banner.mdl", std::string(MESHWRIGHT_SOURCE_DIR) + "/examples/model/banner.iqe"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("warning: mdl output requires exactly one mesh\nusing first...\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("could not open file banner_pole\n"), std::string::npos) << r.out;
    mdltest::File f = ReadMdl(dir, "banner.mdl");
    EXPECT_EQ(f.h.numtris, 2);
    EXPECT_EQ(f.h.numverts, 4);
    EXPECT_EQ(f.h.skinwidth, 128);
    ASSERT_EQ(f.entries.size(), 1u);
    EXPECT_EQ(f.entries[0].frames.size(), 4u);
    ExpectAssimpAgrees(dir, "banner.mdl", f);
}

// The example banner's faces look the way its normals point, in both files assimp reads.
TEST(MeshwrightMdl, TheExampleBannerFacesItsNormals) {
    if (!assimptest::Available()) GTEST_SKIP() << "assimp is not installed";
    ketltest::TempDir dir;
    const std::string source = std::string(MESHWRIGHT_SOURCE_DIR) + "/examples/model/banner.iqe";
    for (const char *name : {"banner.iqm", "banner.mdl"}) {
        SCOPED_TRACE(name);
        RunResult r = Meshwright(dir, {"-q", name, source});
        ASSERT_EQ(r.status, 0) << r.err;
        assimptest::Scene s = assimptest::Dump(dir.file(name), dir.file("dump.xml"));
        ASSERT_TRUE(s.read) << s.log;
        int front = 0, back = 0;
        for (const assimptest::Mesh &m : s.meshes) front += m.facesfront(), back += m.facesback();
        EXPECT_EQ(front, std::string(name) == "banner.mdl" ? 2 : 6);
        EXPECT_EQ(back, 0);
    }
}

}  // namespace
