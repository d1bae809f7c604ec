// The dependency script picks the clang runtime of the clang that is
// installed, whatever its release, through stand-ins for clang and apt-cache.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testutil.h"

namespace {

using ketltest::TempDir;

// A folder of stand-in programs: sed, which the script uses, a clang of the given
// version (none when empty) and an apt-cache that knows only the packages listed.
std::string FakeTools(const TempDir &dir, const std::string &clangversion,
                      const std::vector<std::string> &known) {
    std::string bin = dir.file("bin");
    dir.write("bin/.keep", "");
    EXPECT_EQ(symlink("/usr/bin/sed", (bin + "/sed").c_str()), 0);
    if (!clangversion.empty())
        dir.write("bin/clang", "#!/bin/sh\necho 'Debian clang version " + clangversion +
                                   "'\necho 'Target: x86_64-pc-linux-gnu'\n");
    std::string cache = "#!/bin/sh\ncase \"$2\" in\n";
    for (const std::string &p : known) cache += "  " + p + ") exit 0 ;;\n";
    cache += "esac\nexit 100\n";
    dir.write("bin/apt-cache", cache);
    for (const char *tool : {"clang", "apt-cache"})
        chmod((bin + "/" + tool).c_str(), 0755);
    return bin;
}

TEST(DepsScript, InstallsTheRuntimeOfTheInstalledClang) {
    struct Case {
        const char *what, *clang;
        std::vector<std::string> known;
        const char *runtime;
    } cases[] = {
        {"a later release", "19.1.7 (3)", {"libclang-rt-19-dev", "libclang-rt-14-dev"}, "libclang-rt-19-dev"},
        {"the release of old", "14.0.6", {"libclang-rt-14-dev"}, "libclang-rt-14-dev"},
        {"a release that kept it in common", "11.0.1-2", {"libclang-common-11-dev"}, "libclang-common-11-dev"},
        {"a version no package is named after", "99.0.0", {}, "libclang-rt-dev"},
        {"no clang yet", "", {}, "libclang-rt-dev"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        std::string bin = FakeTools(dir, c.clang, c.known);
        auto r = ketltest::Run({"/usr/bin/env", "-i", "PATH=" + bin, "/bin/bash",
                                std::string(KETL_SOURCE_DIR) + "/scripts/deps.sh", "--runtime"},
                               dir.path());
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
        EXPECT_EQ(r.out, std::string(c.runtime) + "\n") << c.what << "\n" << r.err;
    }
}

}  // namespace
