// A compile prepared for running the lexer, shared by the lexer's and the
// parser's unit tests, the lexer's fuzz target and its benchmark: started
// with PreCompile and prepared from a command line by the driver's own
// preparation (options, limits, tables, base types), ended with PostCompile.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ketlhost.h"

namespace ketltest {

struct LexEnv {
    CompileState compile;
    std::vector<std::string> args;
    std::vector<char *> argv;

    // A fresh compile prepared as the driver prepares one (options from the
    // command line, tables, base types), the lexer reading "test.qc"; args
    // are the command line after the program name.
    void SetUp(const std::vector<std::string> &cmdline = {}, size_t hunkblock = 1u << 24) {
        compile.Start(hunkblock);
        args.assign(1, "zarnketl");
        args.insert(args.end(), cmdline.begin(), cmdline.end());
        argv.clear();
        for (std::string &s : args) argv.push_back(&s[0]);
        argv.push_back(nullptr);
        s_filen = "cmdline";
        KETL_PrepareOptions((int)args.size(), argv.data());
        KETL_PrepareProgram();
        s_filen = "test.qc";
    }

    void TearDown() { compile.End(); }

    // Points the lexer at a text and reads its first token, as the driver
    // starts a unit.
    static void Start(char *text) {
        pr_file_p = text;
        pr_source_line = 0;
        KETL_PR_NewLine(0);
        KETL_PR_Lex();
    }
};

// The current token as text: "N:name", "P:punctuation", or for an immediate
// its kind, the token text and its value ("F:5f=5", "S=bytes", "V:3=1,2,3").
inline std::string DescribeToken() {
    char buf[256];
    switch (pr_token_type) {
    case tt_eof:
        return "EOF";
    case tt_name:
        return std::string("N:") + pr_token;
    case tt_punct:
        return std::string("P:") + pr_token;
    default:
        break;
    }
    const KETL_type *t = pr_immediate_type;
    const KETL_eval &v = pr_immediate;
    if (t == type_string) {
        std::string out = "S=";
        for (int i = 0; i < pr_immediate_strlen; i++) {
            unsigned char c = (unsigned char)pr_immediate_string[i];
            if (c >= 0x20 && c < 0x7F && c != '\\') {
                out += (char)c;
            } else {
                snprintf(buf, sizeof(buf), "\\x%02x", c);
                out += buf;
            }
        }
        return out;
    }
    // The kind, the token text and the value.
    const char *kind = "?";
    buf[0] = 0;
    if (t == type_float)
        kind = "F", snprintf(buf, sizeof(buf), "%.9g", v._float);
    else if (t == type_double)
        kind = "D", snprintf(buf, sizeof(buf), "%.17g", v._double);
    else if (t == type_integer)
        kind = "I", snprintf(buf, sizeof(buf), "%d", v._int);
    else if (t == type_uint)
        kind = "U", snprintf(buf, sizeof(buf), "%u", v._uint);
    else if (t == type_int64)
        kind = "L", snprintf(buf, sizeof(buf), "%lld", (long long)v._int64);
    else if (t == type_uint64)
        kind = "UL", snprintf(buf, sizeof(buf), "%llu", (unsigned long long)v._uint64);
    else if (t == type_vector)
        kind = "V", snprintf(buf, sizeof(buf), "%g,%g,%g", v.vector[0], v.vector[1], v.vector[2]);
    else
        return std::string("?:") + pr_token;
    return std::string(kind) + ":" + pr_token + "=" + buf;
}

}  // namespace ketltest
