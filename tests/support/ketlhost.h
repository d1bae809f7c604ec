// The compiler's command-line host for unit tests, and a compile's state
// started and ended the way the driver starts and ends every compile.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "driver.h"

namespace ketltest {

// Installs the command-line build's host callbacks (console text on stderr).
inline HostCallbacks *UseCommandLineHost() {
    static HostCallbacks cb;
    static KETL_host host;
    KETL_FillHostCallbacks(&cb);
    host.funcs = &cb;
    ketlprogfuncs = &host;
    return &cb;
}

// A fresh run and a fresh compile (PreCompile), with the command-line host,
// no colours and the first hunk block of the given size; End (PostCompile)
// puts every piece of state back, so the next test starts from nothing
// this one left behind. Starting again starts a fresh compile.
class CompileState {
public:
    void Start(size_t hunkblock = 1u << 24) {
        UseCommandLineHost();
        for (auto &c : ketlcol) c = "";
        if (!started_)
            savedblocksize_ = ketl_hunkblocksize;
        started_ = true;
        ketl_hunkblocksize = hunkblock;
        KETL_ResetRun();
        PreCompile();
    }
    void End() {
        PostCompile();
        KETL_ResetRun();
        if (started_)
            ketl_hunkblocksize = savedblocksize_;
        started_ = false;
        for (auto &c : ketlcol) c = nullptr;
        UseCommandLineHost();
    }
    ~CompileState() {
        if (started_)
            End();
    }

private:
    bool started_ = false;
    size_t savedblocksize_ = KETL_HUNK_BLOCKSIZE;
};

// The base of every test fixture that touches compile state.
class CompileTest : public ::testing::Test {
protected:
    void SetUp() override { compile.Start(); }
    void TearDown() override { compile.End(); }
    CompileState compile;
};

// The message state a diagnostics test starts from, on top of a fresh
// compile: every diagnostic at its printing action, messages reported
// against "cmdline", line 0.
inline void ResetMessageState() {
    memset(ketlwarningaction, 1, sizeof(ketlwarningaction));
    s_filen = "cmdline";
    pr_source_line = 0;
}

}  // namespace ketltest
