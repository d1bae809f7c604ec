// End-to-end helpers of the tests that compile QuakeC with the built
// zarnketl and run the image in the tests' interpreter. While the compiler
// reports that a part of it is not built yet, such tests skip themselves
// (QC_SKIP_UNTIL_BUILT), so they switch on once the compiler compiles.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "progsreader.h"
#include "progsvm.h"
#include "testutil.h"

namespace ketltest {

struct QcBuild {
    RunResult run;            // the compiler's run
    std::string image;        // the image written, empty when none
    bool notbuilt = false;    // the compiler said that something it needs is not built yet
};

// Compiles in dir with the arguments (its progs.src or the files they name).
// The interpreter binds builtins by name, so their names stay in the image
// whatever optimisation level strips function names. stackkb, when not 0,
// is the stack limit the compiler is started with.
inline QcBuild CompileIn(const TempDir &dir, std::vector<std::string> args, const std::string &output = "progs.dat",
                         long stackkb = 0) {
    QcBuild b;
    args.insert(args.begin(), ZARNKETL_PATH);
    args.push_back("-Ono-function_names");
    RunOptions options;
    options.timeout = 120;
    options.stackkb = stackkb;
    b.run = Run(args, dir.path(), options);
    b.notbuilt = (b.run.err + b.run.out).find("not built yet") != std::string::npos;
    if (dir.exists(output)) b.image = dir.read(output);
    return b;
}

// Writes one source file with a source list naming it, and compiles it.
inline QcBuild CompileQc(const TempDir &dir, const std::string &source, const std::vector<std::string> &args) {
    dir.write("progs.src", "progs.dat\n\nprogram.qc\n");
    dir.write("program.qc", source);
    return CompileIn(dir, args);
}

// The warning and error lines of a compile's console text.
inline std::vector<std::string> Diagnostics(const RunResult &r) {
    std::vector<std::string> lines;
    std::string text = r.err + r.out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (line.find(": warning") != std::string::npos || line.find(": error") != std::string::npos ||
            line.find(": werror") != std::string::npos)
            lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

}  // namespace ketltest

#define QC_SKIP_UNTIL_BUILT(build)                                                                  \
    do {                                                                                            \
        if ((build).notbuilt) GTEST_SKIP() << "the compiler does not compile programs yet";        \
    } while (0)
