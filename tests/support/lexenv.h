// Compile state for running the lexer on its own, shared by the lexer's unit
// tests, its fuzz target and its benchmark: host callbacks, a hunk, limits
// and options from a command line, base types and the string table.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ketlhost.h"
#include "driver/ketl.h"
#include "lex/lex.h"
#include "parser/parser.h"

namespace ketltest {

struct LexEnv {
    size_t savedblocksize = 0;
    std::vector<std::string> args;
    std::vector<char *> argv;

    // Builds a fresh compile state as the driver does before a unit; args
    // are the command line after the program name.
    void SetUp(const std::vector<std::string> &cmdline = {}, size_t hunkblock = 1u << 24) {
        ketltest::UseCommandLineHost();
        for (auto &c : ketlcol) c = "";
        savedblocksize = ketl_hunkblocksize;
        ketl_hunkblocksize = hunkblock;
        ketlHunkExtend(0);
        pHash_Get = Hash_Get;
        pHash_GetNext = Hash_GetNext;
        pHash_Add = Hash_Add;
        pHash_RemoveData = Hash_RemoveData;

        args.assign(1, "zarnketl");
        args.insert(args.end(), cmdline.begin(), cmdline.end());
        argv.clear();
        for (std::string &s : args) argv.push_back(&s[0]);
        argv.push_back(nullptr);
        myargc = (int)args.size();
        myargv = argv.data();

        s_filen = "cmdline";
        pr_source_line = 0;
        currentchunk = nullptr;
        pr_scope = nullptr;
        errorscope = nullptr;
        KETL_SetLimits();
        for (compiler_flag_t *f = compiler_flag; f->enabled; f++)
            *f->enabled = (f->flags & FLAG_ASDEFAULT) ? 1 : 0;
        parseonly = 0;
        KETL_SetDefaultProperties();

        maxtypeinfos = 256;
        ketl_typeinfo = (KETL_type *)ketlHunkAlloc(sizeof(KETL_type) * (size_t)maxtypeinfos);
        numtypeinfos = 0;
        void *heads = ketlHunkAlloc(sizeof(HashBucket *) * 1024);
        Hash_InitTable(&typedeftable, 1024, heads);
        KETL_MakeBaseTypes();
        strings = (char *)ketlHunkAlloc((size_t)MAX_STRINGS);
        strofs = 2;

        s_filen = "test.qc";
        pr_bracelevel = 0;
        pr_error_count = pr_warning_count = 0;
        errorfile[0] = 0;
        pr_token_line = pr_token_line_last = 0;
        pr_token_precomment = nullptr;
        pr_framemodelname[0] = 0;
        KETL_PR_ClearGrabMacros(0);
        KETL_PR_ClearImmediateString();
    }

    void TearDown() {
        currentchunk = nullptr;
        pr_file_p = nullptr;
        pr_token_precomment = nullptr;
        ketlClearHunk();
        ketl_hunkblocksize = savedblocksize;
        ketl_typeinfo = nullptr;
        numtypeinfos = 0;
        strings = nullptr;
    }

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
    if (t == type_float)
        snprintf(buf, sizeof(buf), "F:%s=%.9g", pr_token, v._float);
    else if (t == type_double)
        snprintf(buf, sizeof(buf), "D:%s=%.17g", pr_token, v._double);
    else if (t == type_integer)
        snprintf(buf, sizeof(buf), "I:%s=%d", pr_token, v._int);
    else if (t == type_uint)
        snprintf(buf, sizeof(buf), "U:%s=%u", pr_token, v._uint);
    else if (t == type_int64)
        snprintf(buf, sizeof(buf), "L:%s=%lld", pr_token, (long long)v._int64);
    else if (t == type_uint64)
        snprintf(buf, sizeof(buf), "UL:%s=%llu", pr_token, (unsigned long long)v._uint64);
    else if (t == type_vector)
        snprintf(buf, sizeof(buf), "V:%s=%g,%g,%g", pr_token, v.vector[0], v.vector[1], v.vector[2]);
    else
        snprintf(buf, sizeof(buf), "?:%s", pr_token);
    return buf;
}

}  // namespace ketltest
