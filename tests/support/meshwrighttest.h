// Helpers of meshwright's end-to-end tests: running the built program in a
// folder, and reading the IQM files it wrote with the checking reader.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "iqmreader.h"
#include "testutil.h"

namespace meshwrighttest {

// Runs the built meshwright with the arguments in the folder cwd.
inline ketltest::RunResult Meshwright(const std::string &cwd, std::vector<std::string> args) {
    args.insert(args.begin(), MESHWRIGHT_PATH);
    return ketltest::Run(args, cwd);
}
inline ketltest::RunResult Meshwright(const ketltest::TempDir &dir, std::vector<std::string> args) {
    return Meshwright(dir.path(), std::move(args));
}

// Reads a written file with the checking reader; a fault fails the test.
inline iqmtest::File ReadIqm(const std::string &path) {
    iqmtest::File f;
    std::string error;
    EXPECT_TRUE(iqmtest::ReadPath(path, f, error)) << path << ": " << error;
    return f;
}
inline iqmtest::File ReadIqm(const ketltest::TempDir &dir, const std::string &name) { return ReadIqm(dir.file(name)); }

}  // namespace meshwrighttest
