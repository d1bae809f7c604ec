// Output files of both programs: a file is written whole under a temporary
// name and only then takes its place, so a failure never leaves half a file
// where the old one was. Taking its place keeps what was there: a symbolic
// link is followed to its file, a replaced file keeps its mode and owner, a
// file with further hard links is rewritten for all of them, and a device or
// FIFO is written in place. A temporary file is removed on every failure that
// can be caught, the signals that end the program included.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

// A file being written: f is a temporary file (seekable) that takes the
// target's place when committed.
struct OutputFile {
    enum Kind { NEWFILE, REPLACE, LINKED, INPLACE };
    FILE *f = nullptr;
    std::string target;                  // where it goes, symbolic links followed
    std::string temp;                    // the temporary file, "" when none
    Kind kind = NEWFILE;
    bool exclusive = false;              // never replaces anything (the packager's data parts)
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    int slot = -1;                       // its place among the temporaries a signal removes, or -1
};

// Opens an output; false when it can't be written there (a folder, no
// permission, an exclusive name that exists).
bool OutputOpen(OutputFile *o, const char *name, bool exclusive);
// Puts the written file in place; false (temporary removed) on any failure,
// *existed (when given) when an exclusive name turned out to exist.
bool OutputCommit(OutputFile *o, bool *existed);
// Abandons the write: the stream is closed, the temporary removed, the target left as it was.
void OutputDiscard(OutputFile *o);
