// Helpers of the converter's unit tests. Every test starts from resetmodel(),
// the reset the entry point uses.
#pragma once

#include <algorithm>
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

// A stream over a text held in memory.
struct memstream : stream {
    std::string data;
    size_t pos = 0;

    explicit memstream(const std::string &text) : data(text) {}
    void close() override {}
    bool end() override { return pos >= data.size(); }
    int read(void *buf, int len) override {
        size_t n = std::min((size_t)len, data.size() - pos);
        memcpy(buf, data.data() + pos, n);
        pos += n;
        return (int)n;
    }
};
