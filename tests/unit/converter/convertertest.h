// Helpers of the converter's unit tests. Every test starts from resetmodel(),
// the reset the entry point uses.
#pragma once

#include <string>

#include "converter.h"

// The text at a string-table offset.
inline const char *StringAt(uint ofs) { return ofs < (uint)stringdata.length ? &stringdata[(int)ofs] : "<bad offset>"; }

// Runs the import pipeline on one file as the entry point does; the message that ended the run,
// or "" when the import went through.
inline std::string Import(const std::string &file, filespec spec = filespec()) {
    spec.file = file.c_str();
    try {
        importfile(spec);
    } catch (const convertexit &e) {
        return e.message;
    }
    return "";
}

// The message of a fatal end of the call, or "" when it returns.
template <class F>
std::string FatalOf(F call) {
    try {
        call();
    } catch (const convertexit &e) {
        return e.message;
    }
    return "";
}
