// Fatal compile errors: the message, the run's first error location and the
// unwinding of the whole compile.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "ground.h"

// Prints through the host's console slot; before any host is set (unit
// tests of lone pieces) the text goes straight to standard error.
static void KETL_HostPrintf(const char *fmt, ...) KETL_PRINTF(1, 2);
static void KETL_HostPrintf(const char *fmt, ...) {
    va_list va;
    va_start(va, fmt);
    KETL_FormattedText text(fmt, va);
    va_end(va);
    if (ketlprogfuncs && ketlprogfuncs->funcs && ketlprogfuncs->funcs->Printf)
        ketlprogfuncs->funcs->Printf("%s", text.text);
    else
        fputs(text.text, stderr);
}

// Records the location of the first fatal error of a run.
void editbadfile(const char *file, int line) {
    if (*errorfile) return;
    snprintf(errorfile, sizeof(errorfile), "%s", file ? file : "");
    errorline = line;
}

// The fatal compile error: prints, records the location, drops the rest of
// the run's source files and unwinds the whole compile. Uses only the C
// library so that it stays safe to call from any unfinished piece. The code
// is neither shown nor used.
void KETL_Error(int, const char *fmt, ...) {
    {
        va_list va;
        va_start(va, fmt);
        KETL_FormattedText msg(fmt, va);
        va_end(va);
        KETL_HostPrintf("\n************ ERROR ************\n%s\n", msg.text);
    }
    editbadfile(s_filen, pr_source_line);
    numsourcefiles = 0;
    throw KETL_CompileAbort{};
}

// A piece of the compiler that this build does not have yet.
void KETL_NotBuilt(const char *what) {
    KETL_Error(ERR_INTERNAL, "%s is not built yet", what);
}

// A broken invariant of the compiler itself: nothing after it can be
// trusted, so the program stops where it is (a core dump keeps the place).
void KETL_AssertFailed(const char *condition, const char *file, int line) {
    fprintf(stderr, "zarnketl: internal check failed: %s (%s:%i)\n", condition, file, line);
    fflush(stderr);
    abort();
}
