// zarnketl: the driver, on top of every other layer. The entry point with
// its host callbacks and archive-mode dispatch, the compile driver with the
// compile loop and its error unwinding, and the command-line options.
//
// The compile starts with PreCompile and ends with PostCompile: between
// them every layer's state starts from its starting value, and the driver
// installs the callbacks through which lower layers reach higher ones.
#pragma once

#include "archive.h"
#include "parser.h"
#include "progs.h"

// ---------------------------------------------------------------------------
// ketltui.cpp: entry point, host callbacks, the archive modes
// ---------------------------------------------------------------------------
inline FILE *logfile;                   // "zarnketl.log" in compile mode, else null

int KETL_TuiMain(int argc, char **argv);
int logprintf(const char *fmt, ...) KETL_PRINTF(1, 2);
[[noreturn]] void Sys_Error(const char *fmt, ...) KETL_PRINTF(1, 2);
void KETL_FillHostCallbacks(HostCallbacks *cb);

// ---------------------------------------------------------------------------
// comprout.cpp: compile driver, compile loop, error unwinding
// ---------------------------------------------------------------------------
inline int ketl_compileactive;                     // the compile loop goes on
inline char ketlmsourcedir[1024];                  // -src folder with its "/", or empty
inline char ketlmprogsdat[2048];                   // the current source list or root file
inline char *ketlmsrc;                             // cursor in the source list or root text
inline int ketlmline;
inline char *ketlmsrc_start;                       // saved start of that text
inline int ketlmline_start;                        // and its line
inline int newstylesource;                         // 1: single-root compile

// compstack.cpp: every compile step runs on a stack of its own, sized so
// that the deepest nesting the limits accept fits (its size in bytes).
extern const size_t ketl_compilestackbytes;
void KETL_RunOnCompileStack(void (*fn)(void *), void *arg);

typedef void (*ketl_yieldfn)(void);
int CompileParams(KETL_host *host, ketl_yieldfn yield, int argc, char **argv);
int KETL_main(int argc, char **argv);
void KETL_PrepareOptions(int argc, char **argv);
void KETL_PrepareProgram(void);
void KETL_ContinueCompile(void);
void new_KETL_ContinueCompile(void);
void StartNewStyleCompile(void);
void KETL_FinishCompile(void);
int PreCompile(void);
void PostCompile(void);
int Comp_Begin(KETL_host *host, int argc, char **argv);
int Comp_Continue(KETL_host *host);
int CompileFile(KETL_host *host, const char *path);
const char *KETL_VersionBanner(void);
void KETL_SetDestFile(const char *first, const char *second);

// ---------------------------------------------------------------------------
// options.cpp: the command line
// ---------------------------------------------------------------------------
void KETL_SetDefaultProperties(void);
void KETL_SetLimits(void);
