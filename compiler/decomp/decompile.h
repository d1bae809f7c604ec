// zarnketl: the decompiler's entry points, for the tools that call it (the
// archive's extraction, the driver's decompile mode). They stand on host.h
// alone; decomp.h re-includes this for the decompiler's own files.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "host.h"

// The run of the decompile mode: what the files written must never replace.
struct KETL_DecompileRun {
    bool inputknown = false;        // the input file's identity is known
    dev_t dev = 0;
    ino_t ino = 0;
};
inline KETL_DecompileRun ketl_decomprun;

// Host hooks called when an output file is made; the command-line build
// leaves both empty.
inline void (*AddSourceFile)(const char *parent, const char *name);
inline void (*compilecb)(void);

// ---------------------------------------------------------------------------
// output.cpp: the entry points
// ---------------------------------------------------------------------------
// Decompiles an image into the virtual files; false when the image was
// refused or a function could not be decompiled whole (after a message).
// Clears the compile hunk and every table of the decompiler first.
bool DecompileProgsDat(const char *name, const void *data, size_t size);
// Decompiles an image and writes its files under the working folder; the
// number of failures (refused image, unsafe or unwritable files), 0 when
// everything was written. Requires ketl_decomprun to name the input file
// when it is known; clears the compile hunk and the decompiler's tables.
int DoDecompileProgsDat(const char *name, const void *data, size_t length);
// Empties every table of the decompiler and its virtual files.
void DecompileReset(void);
// True when a file name stays in the working folder and replaces nothing
// it must not (the image read, a symbolic link out of the folder).
bool DecompileSafeOutputName(const char *name);
