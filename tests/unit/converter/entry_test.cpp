// The entry point run in-process: a fatal error or the usage text ends the
// run with its status and message instead of ending the process, and each
// run starts from a fresh model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convertertest.h"
#include "iqmreader.h"
#include "testutil.h"

namespace {

struct Result {
    int status;
    std::string out, err;
};

Result Convert(std::vector<std::string> args) {
    args.insert(args.begin(), "meshwright");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = convertmain((int)argv.size(), argv.data());
    Result r = {status, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
    return r;
}

TEST(ConverterEntry, RunsEndWithTheirStatusAndStartFresh) {
    ketltest::TempDir dir;
    dir.write("tri.iqe", "# Inter-Quake Export\nmesh tri\nvp 0 0 0\nvp 1 0 0\nvp 0 1 0\nfm 0 1 2\n");
    std::string out = dir.file("out.iqm"), in = dir.file("tri.iqe");

    Result usage = Convert({});
    EXPECT_EQ(usage.status, 1);
    EXPECT_NE(usage.err.find("Usage:"), std::string::npos);
    Result help = Convert({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Bone properties:"), std::string::npos);

    Result failed = Convert({"-q", out, in, dir.file("missing.smd")});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "failed reading: " + dir.file("missing.smd") + "\n");
    EXPECT_FALSE(ketltest::FileExists(out));

    // The triangle read by the failed run is not in the next one.
    for (int run = 0; run < 2; run++) {
        Result ok = Convert({"-q", out, in});
        EXPECT_EQ(ok.status, 0) << ok.err;
        EXPECT_EQ(ok.err, "");
        iqmtest::File f;
        std::string error;
        ASSERT_TRUE(iqmtest::ReadPath(out, f, error)) << error;
        EXPECT_EQ(f.h.num_triangles, 1u);
        EXPECT_EQ(f.meshes.size(), 1u);
    }
}

}  // namespace
