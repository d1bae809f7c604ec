// End-to-end helpers of the decompiler's tests: an image decompiled with
// the built zarnketl in a folder of its own, and the decompiled source
// compiled again there, so that a test can run both images in the tests'
// interpreter and compare what they print.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qcbuild.h"

namespace ketltest {

// Runs zarnketl -d on an image written into dir as the given name (or on
// an archive, with extra arguments after it).
inline RunResult Decompile(const TempDir &dir, const std::string &image, const std::string &name = "input.dat",
                           const std::vector<std::string> &extra = {}) {
    dir.write(name, image);
    std::vector<std::string> args = {ZARNKETL_PATH, "-d", name};
    args.insert(args.end(), extra.begin(), extra.end());
    RunOptions options;
    options.timeout = 120;
    return Run(args, dir.path(), options);
}

// Decompiles an image and compiles what came out with the arguments; the
// image written and the runs' output. The decompiled source names its
// output "./progs.dat".
struct RoundTrip {
    RunResult decompile;
    QcBuild rebuild;
};
inline RoundTrip DecompileAndRebuild(const TempDir &dir, const std::string &image,
                                     const std::vector<std::string> &args) {
    RoundTrip r;
    r.decompile = Decompile(dir, image);
    if (r.decompile.status == 0) r.rebuild = CompileIn(dir, args);
    return r;
}

}  // namespace ketltest
