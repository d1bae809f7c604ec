// The example mod and the large fixture mod, compiled with zarnketl and
// played in the tests' interpreter: both compile without a diagnostic, the
// example's image carries the progdefs CRC of a version-6 engine, and what
// they print is what their own source says they print.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "decompbuild.h"
#include "qcbuild.h"

using ketltest::QcBuild;
using ketltest::TempDir;

namespace {

// A copy of a source folder in a temporary one.
void CopyFolder(const std::string &from, const TempDir &to) {
    std::filesystem::copy(from, to.path(), std::filesystem::copy_options::recursive);
}

std::string Joined(const std::vector<std::string> &lines) {
    std::string s;
    for (const std::string &l : lines) s += l + "\n";
    return s;
}

const char *const kLevels[] = {"-O0", "-O1", "-O2", "-O3"};

// main starts the map; frames play it; report tells where it got to.
struct ExampleRun {
    std::string error, start, frames, report;
    float gruntframe = -1;
    std::vector<std::string> precached;
};

ExampleRun PlayExample(const std::string &image) {
    ExampleRun r;
    progstest::Vm vm(progstest::ReadProgs(image));
    if (vm.Call("main")) {
        r.start = vm.Output();
        if (vm.RunFrames(10, 0.1f)) {
            r.frames = vm.Output().substr(r.start.size());
            if (vm.Call("report")) r.report = vm.Output().substr(r.start.size() + r.frames.size());
        }
    }
    r.error = vm.Error();
    r.gruntframe = vm.EntityFloat(4, "frame");
    r.precached = vm.Precached();
    return r;
}

TEST(ExampleMod, CompilesCleanlyAndPlays) {
    for (const char *level : kLevels) {
        TempDir dir;
        CopyFolder(std::string(KETL_SOURCE_DIR) + "/examples/mod", dir);
        QcBuild b = ketltest::CompileIn(dir, {level});
        QC_SKIP_UNTIL_BUILT(b);
        ASSERT_EQ(b.run.status, 0) << level << "\n" << b.run.err;
        EXPECT_EQ(Joined(ketltest::Diagnostics(b.run)), "") << level;
        progstest::Image image = progstest::ReadProgs(b.image);
        ASSERT_EQ(image.error, "") << level;
        EXPECT_EQ(image.version, 6u);
        EXPECT_EQ(image.crc, 5927u) << level;

        ExampleRun r = PlayExample(b.image);
        EXPECT_EQ(r.error, "") << level;
        EXPECT_EQ(r.start, "Ember Keep\ntorches: 3\ngrunts: 2\n") << level;
        // Four frames of standing, then a step a frame: the third at frame 7.
        EXPECT_EQ(r.frames, "Hauk has walked three steps\nBrenn has walked three steps\n") << level;
        EXPECT_EQ(r.report,
                  "flickers: 12\nHauk at ' 48.0   0.0  24.0'\nBrenn at '176.0  64.0  24.0'\nno client frames\n")
            << level;
        EXPECT_EQ(r.gruntframe, 5) << level;   // $walk2
        EXPECT_EQ(r.precached.size(), 5u) << level;
        if (r.precached.size() == 5) {
            EXPECT_EQ(r.precached[0], "progs/flame.mdl");
            EXPECT_EQ(r.precached[3], "progs/grunt.mdl");
        }
    }
}

// Bastion: a few thousand lines in the style of a full game. main checks
// the language and then plays a skirmish; every level, on the standard and
// the extended target, prints what expected.txt holds.
TEST(BigMod, CompilesCleanlyAndPrintsWhatItShould) {
    const std::string source = std::string(KETL_SOURCE_DIR) + "/tests/fixtures/bigmod";
    const std::string expected = ketltest::ReadFile(source + "/expected.txt");
    ASSERT_NE(expected, "");
    for (const char *target : {"-Tstandard", "-Tzarn"}) {
        for (const char *level : kLevels) {
            TempDir dir;
            CopyFolder(source, dir);
            QcBuild b = ketltest::CompileIn(dir, {target, level});
            QC_SKIP_UNTIL_BUILT(b);
            ASSERT_EQ(b.run.status, 0) << target << " " << level << "\n" << b.run.err;
            if (std::string(target) == "-Tstandard") {
                EXPECT_EQ(Joined(ketltest::Diagnostics(b.run)), "") << level;
                EXPECT_EQ(progstest::ReadProgs(b.image).crc, 5927u) << level;
            }
            progstest::VmRun r = progstest::RunImage(b.image);
            EXPECT_EQ(r.error, "") << target << " " << level;
            EXPECT_EQ(r.output, expected) << target << " " << level;
        }
    }
}

// The names of an image's functions, in order.
std::vector<std::string> FunctionNames(const progstest::Image &image) {
    std::vector<std::string> names;
    for (const progstest::Function &f : image.functions) names.push_back(image.String(f.s_name));
    return names;
}

// The example mod's image decompiled and compiled again plays the same,
// keeps the progdefs CRC of its system definitions and its functions' names.
TEST(ExampleMod, DecompiledSourcePlaysTheSame) {
    for (const char *target : {"-Tstandard", "-Tzarn"}) {
        for (const char *level : {"-O0", "-O2"}) {
            TempDir dir;
            CopyFolder(std::string(KETL_SOURCE_DIR) + "/examples/mod", dir);
            QcBuild b = ketltest::CompileIn(dir, {target, level});
            QC_SKIP_UNTIL_BUILT(b);
            ASSERT_EQ(b.run.status, 0) << target << " " << level << "\n" << b.run.err;
            TempDir out;
            ketltest::RoundTrip r = ketltest::DecompileAndRebuild(out, b.image, {target});
            ASSERT_EQ(r.decompile.status, 0) << target << " " << level << "\n" << r.decompile.out;
            ASSERT_EQ(r.rebuild.run.status, 0) << target << " " << level << "\n" << r.rebuild.run.err;
            progstest::Image original = progstest::ReadProgs(b.image), again = progstest::ReadProgs(r.rebuild.image);
            ASSERT_EQ(again.error, "") << target << " " << level;
            EXPECT_EQ(again.crc, 5927u) << target << " " << level;
            EXPECT_EQ(FunctionNames(again), FunctionNames(original)) << target << " " << level;

            ExampleRun want = PlayExample(b.image), got = PlayExample(r.rebuild.image);
            EXPECT_EQ(got.error, "") << target << " " << level;
            EXPECT_EQ(got.start, want.start) << target << " " << level;
            EXPECT_EQ(got.frames, want.frames) << target << " " << level;
            EXPECT_EQ(got.report, want.report) << target << " " << level;
            EXPECT_EQ(got.gruntframe, want.gruntframe) << target << " " << level;
            EXPECT_EQ(got.precached, want.precached) << target << " " << level;
        }
    }
}

// Bastion decompiled and compiled again prints what expected.txt holds.
TEST(BigMod, DecompiledSourcePrintsWhatItShould) {
    const std::string source = std::string(KETL_SOURCE_DIR) + "/tests/fixtures/bigmod";
    const std::string expected = ketltest::ReadFile(source + "/expected.txt");
    ASSERT_NE(expected, "");
    for (const char *target : {"-Tstandard", "-Tzarn"}) {
        for (const char *level : {"-O0", "-O2"}) {
            TempDir dir;
            CopyFolder(source, dir);
            QcBuild b = ketltest::CompileIn(dir, {target, level});
            QC_SKIP_UNTIL_BUILT(b);
            ASSERT_EQ(b.run.status, 0) << target << " " << level << "\n" << b.run.err;
            TempDir out;
            ketltest::RoundTrip r = ketltest::DecompileAndRebuild(out, b.image, {target});
            ASSERT_EQ(r.decompile.status, 0) << target << " " << level << "\n" << r.decompile.out;
            ASSERT_EQ(r.rebuild.run.status, 0) << target << " " << level << "\n" << r.rebuild.run.err;
            progstest::VmRun run = progstest::RunImage(r.rebuild.image);
            EXPECT_EQ(run.error, "") << target << " " << level;
            EXPECT_EQ(run.output, expected) << target << " " << level;
        }
    }
}

}  // namespace
