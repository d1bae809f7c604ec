// libFuzzer target of the lexer and preprocessor: lexes any input to its end
// with directive lines running and a few macros defined. The first byte also
// chooses the lexer's switches, so every charset and number mode is reached.
// Includes read a small set of in-memory files (one includes itself, one is
// an include list) and include-list units are printed as in preprocess-only
// mode; nothing touches the disk or runs a program. Errors that unwind are
// caught and lexing goes on, as error recovery would; the reading position
// must keep moving.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "codegen.h"
#include "parser.h"
#include "lexenv.h"

namespace {

// Console text is thrown away: the fuzzer checks memory and progress only.
int QuietPrintf(const char *, ...) {
    return 0;
}
void QuietMissing(const char *, ...) {}
bool QuietText(const char *, size_t) {
    return true;
}

// The files an include may reach, by the name as resolved against "fuzz.qc".
struct MemFile {
    const char *name, *text;
};
const MemFile kFiles[] = {
    {"a.qh", "#pragma once\nfloat a_qh;\n#define FROM_A 1\n"},
    {"b.qh", "#ifdef FROM_A\nfloat b_qh = FROM_A;\n#else\n#error no a\n#endif\n"},
    {"self.qh", "x\n#include \"self.qh\"\n"},
    {"list.qc", "float unit; TWICE(u)\n#include \"a.qh\"\n"},
    {"lists.qc", "#includelist\nlist.qc\nlist.qc\n#endlist\n"},
};

const MemFile *FindFile(const char *path) {
    for (const MemFile &f : kFiles)
        if (!strcmp(path, f.name))
            return &f;
    return nullptr;
}

int MemFileSize(const char *path) {
    const MemFile *f = FindFile(path);
    return f ? (int)strlen(f->text) : -1;
}

unsigned char *MemReadFile(const char *path, ketl_allocfn alloc, void *ctx, int *len, int) {
    if (len)
        *len = 0;
    const MemFile *f = FindFile(path);
    if (!f)
        return nullptr;
    size_t size = strlen(f->text);
    unsigned char *buf = alloc ? (unsigned char *)alloc(ctx, size + 1) : (unsigned char *)malloc(size + 1);
    memcpy(buf, f->text, size + 1);
    if (len)
        *len = (int)size;
    return buf;
}

// Macros every input can use, defined the way the source would define them.
const char kPrelude[] =
    "#define ONE 1\n"
    "#define TWICE(a) a a\n"
    "#define CAT(a, b) a ## b\n"
    "#define STR(a) #a\n"
    "#define VA(f, ...) f(__VA_ARGS__) __VA_COUNT__\n"
    "#define SELF SELF + 1\n"
    "#append ONE + 0\n";

// Sets the switches that change how text is lexed from the bits of one byte.
void ChooseFlags(unsigned char bits) {
    flag_ketlx = bits & 0x01;
    flag_assume_integer = (bits >> 1) & 1;
    flag_utf8strings = (bits >> 2) & 1;
    flag_qcfuncs = (bits >> 3) & 1;
    flag_macroinstrings = (bits >> 4) & 1;
    flag_acc = (bits >> 5) & 1;
    flag_dblstarexp = (bits >> 6) & 1;
    flag_ILP32 = (bits >> 7) & 1;
}

// Keeps the input away from the outside world: the pragma that opens an
// assembly listing file and the built-in macros that run the git tool are
// renamed (one letter changed, ignoring case).
void Defuse(char *text, size_t size) {
    static const char *const words[] = {"wrasm", "__git"};
    for (const char *w : words) {
        size_t n = strlen(w);
        for (size_t i = 0; i + n <= size; i++)
            if (!QC_strncasecmp(text + i, w, (int)n))
                text[i + n - 1] = 'X';
    }
}

// Tokens read from one input at most: macros may multiply the text.
const size_t kMaxTokens = 200000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Small tables: one compile per input.
    ketltest::LexEnv env;
    env.SetUp({"-max_regs", "4096", "-max_statements", "64", "-max_globals", "256", "-max_functions", "16",
               "-max_types", "512", "-max_strings", "65536"},
              1u << 20);
    externs->Printf = QuietPrintf;
    externs->MissingFile = QuietMissing;
    externs->ReadFile = MemReadFile;
    externs->FileSize = MemFileSize;
    compilingfile = "fuzz.qc";
    preprocessonly = 1;
    ketl_preprocesssink = QuietText;

    // The prelude and an exact-size copy of the input, so that any read past
    // the terminator is caught.
    std::unique_ptr<char[]> prelude(new char[sizeof(kPrelude)]);
    memcpy(prelude.get(), kPrelude, sizeof(kPrelude));
    size_t skip = size ? 1 : 0;
    if (size)
        ChooseFlags(data[0]);
    std::unique_ptr<char[]> text(new char[size - skip + 1]);
    memcpy(text.get(), data + skip, size - skip);
    text[size - skip] = 0;
    Defuse(text.get(), size - skip);

    try {
        ketltest::LexEnv::Start(prelude.get());
    } catch (...) {
        abort();    // the prelude is valid source
    }

    bool started = false;
    size_t tokens = 0, stuck = 0;
    const char *lastpos = nullptr;
    IncludeChunk *lastchunk = nullptr;
    while (tokens++ < kMaxTokens) {
        try {
            if (!started) {
                started = true;
                ketltest::LexEnv::Start(text.get());
            } else {
                KETL_PR_Lex();
            }
            if (pr_token_type == tt_eof)
                break;
        } catch (KETL_ParseAbort &) {
        } catch (KETL_CompileAbort &) {
            break;
        }
        // The reading position must move on (macro and include chunks included).
        if (pr_file_p == lastpos && currentchunk == lastchunk) {
            if (++stuck > 64)
                abort();
        } else {
            stuck = 0;
        }
        lastpos = pr_file_p;
        lastchunk = currentchunk;
    }
    env.TearDown();
    return 0;
}
