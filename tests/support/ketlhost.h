// The compiler's command-line host for unit tests: the callback table filled
// as zarnketl fills it, installed as the running host.
#pragma once

#include <cstring>

#include "driver/ketl.h"
#include "lex/lex.h"
#include "parser/parser.h"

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

// The message state a diagnostics test starts from: no colour, every
// diagnostic at its printing action, no scope, no chunk, no counts, messages
// reported against "cmdline", line 0.
inline void ResetMessageState() {
    for (auto &c : ketlcol) c = "";
    memset(ketlwarningaction, 1, sizeof(ketlwarningaction));
    s_filen = "cmdline";
    pr_source_line = 0;
    pr_scope = nullptr;
    errorscope = nullptr;
    currentchunk = nullptr;
    flag_msvcstyle = 0;
    verbose = 0;
    pr_error_count = pr_warning_count = 0;
    errorfile[0] = 0;
}

}  // namespace ketltest
