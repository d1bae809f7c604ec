// libFuzzer target of the whole compiler: compiles any input as a program,
// from its declarations to the image, the way the driver runs a compile.
// The first byte chooses the target, the optimisation level, the prototype
// pass, the language mode and whether the input is a unit of a source list
// or a single root. The files are in memory (the input, the source list and
// a small header of system definitions); the image and every other output
// file go to a sink that drops them, the console is quiet, and nothing
// touches the disk or runs a program.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver.h"

namespace {

// Console text is thrown away: the fuzzer checks memory and progress only.
int QuietPrintf(const char *, ...) {
    return 0;
}
void QuietMissing(const char *, ...) {}
int DropFile(const char *, const void *, int) {
    return 1;
}

// The files a compile may read: the input under "fuzz.qc" (set per run).
struct MemFile {
    const char *name;
    const char *text;
    size_t size;
};
const char kSourceList[] = "fuzz.dat\nfuzz.qc\n";
const char kDefs[] =
    "entity self, other, world;\n"
    "float time, frametime;\n"
    "void end_sys_globals;\n"
    ".float frame, nextthink, health;\n"
    ".vector origin, velocity;\n"
    ".string classname, model;\n"
    ".void() think;\n"
    "void end_sys_fields;\n"
    "void(string s, ...) print = #1;\n"
    "string(float f) ftos = #2;\n"
    "string(vector v) vtos = #3;\n"
    "entity() spawn = #4;\n"
    "void(entity e) remove = #5;\n"
    "void(string s) precache_model = #6;\n"
    "void() StartFrame = {};\n";
MemFile files[] = {
    {"progs.src", kSourceList, sizeof(kSourceList) - 1},
    {"defs.qh", kDefs, sizeof(kDefs) - 1},
    {"fuzz.qc", nullptr, 0},
};

const MemFile *FindFile(const char *path) {
    for (const MemFile &f : files)
        if (f.text && !strcmp(path, f.name))
            return &f;
    return nullptr;
}

int MemFileSize(const char *path) {
    const MemFile *f = FindFile(path);
    return f ? (int)f->size : -1;
}

unsigned char *MemReadFile(const char *path, ketl_allocfn alloc, void *ctx, int *len, int) {
    if (len)
        *len = 0;
    const MemFile *f = FindFile(path);
    if (!f)
        return nullptr;
    unsigned char *buf = alloc ? (unsigned char *)alloc(ctx, f->size + 1) : (unsigned char *)malloc(f->size + 1);
    memcpy(buf, f->text, f->size);
    buf[f->size] = 0;
    if (len)
        *len = (int)f->size;
    return buf;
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

// The command line from the bits of one byte, with small tables so that a
// run stays quick.
std::vector<std::string> CommandLine(unsigned char bits) {
    static const char *const targets[] = {"-Tq1", "-Th2", "-Tzarn", "-Tdp", "-Tkk7", "-Tqtest", "-Tzarnh2", "-Tvosk"};
    static const char *const levels[] = {"-O0", "-O1", "-O2", "-O3"};
    std::vector<std::string> args = {"zarnketl",       "-max_regs",      "65536", "-max_statements", "16384",
                                     "-max_globals",   "16384",          "-max_functions", "1024",
                                     "-max_types",     "1024",           "-max_strings",   "262144",
                                     "-max_fields",    "1024",           "-max_macros",    "1024"};
    args.push_back(targets[bits & 7]);
    args.push_back(levels[(bits >> 3) & 3]);
    if (bits & 0x20)
        args.push_back("-Fautoproto");
    if (bits & 0x40)
        args.push_back("-std=ketlx");
    if (bits & 0x80) {
        // The input is the single root; otherwise the source list names it.
        args.push_back("-qc");
        args.push_back("fuzz.qc");
    }
    return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    size_t skip = size ? 1 : 0;
    std::vector<std::string> args = CommandLine(size ? data[0] : 0);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    // An exact-size copy of the input, so that any read past the terminator
    // is caught.
    std::unique_ptr<char[]> text(new char[size - skip + 1]);
    memcpy(text.get(), data + skip, size - skip);
    text[size - skip] = 0;
    Defuse(text.get(), size - skip);
    files[2].text = text.get();
    files[2].size = size - skip;

    static HostCallbacks cb;
    static KETL_host host;
    KETL_FillHostCallbacks(&cb);
    cb.ReadFile = MemReadFile;
    cb.FileSize = MemFileSize;
    cb.WriteFile = DropFile;
    cb.Printf = QuietPrintf;
    cb.MissingFile = QuietMissing;
    host.funcs = &cb;
    for (auto &c : ketlcol)
        c = "";
    ketl_hunkblocksize = 1u << 20;

    // Every error unwinds inside the driver; one that escapes is a fault.
    CompileParams(&host, nullptr, (int)args.size(), argv.data());
    files[2].text = nullptr;
    return 0;
}
