// The compiler's command-line host for unit tests: the callback table filled
// as zarnketl fills it, installed as the running host.
#pragma once

#include "driver/ketl.h"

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

}  // namespace ketltest
