// Lexer throughput: generates about 10 MB of QuakeC-like text (declarations,
// function bodies, numbers, vectors, strings, comments and frame macros),
// lexes it to the end several times and reports the best rate in MB/s.
// With "--mod" it writes a mod of that text (with macros, conditional
// blocks and includes) for the preprocessor's benchmark instead.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lexenv.h"

namespace {

// Console text is dropped so that printing does not count as lexing.
int QuietPrintf(const char *, ...) {
    return 0;
}

// One model's worth of source, numbered so that names and values vary.
void AppendUnit(std::string &out, int n) {
    char buf[2048];
    snprintf(buf, sizeof(buf),
             "// Monster %d: movement and attack\n"
             "$frame_reset\n"
             "$frame walk%d_1 walk%d_2 walk%d_3 walk%d_4\n"
             ".float health_%d;          // hit points of the monster\n"
             "float MONSTER_SPEED_%d = %d.5;\n"
             "vector mins_%d = '-16 -16 -24', maxs_%d = '16 16 %d';\n"
             "string name_%d = \"monster number %d\\n\";\n"
             "/* The think function runs every tenth of a second\n"
             "   and moves the monster towards its enemy. */\n"
             "void() monster_%d_think =\n"
             "{\n"
             "\tlocal float dist, r;\n"
             "\tlocal entity e;\n"
             "\tself.frame = $walk%d_2;\n"
             "\tdist = vlen(self.origin - self.enemy.origin);\n"
             "\tif (dist < 0x%x && self.health_%d > 0) {\n"
             "\t\tr = random() * 3 + %d;\n"
             "\t\tself.velocity = self.velocity + '0 0 270' * r;\n"
             "\t\tsprint(self, \"attack \", ftos(r), \"\\n\");\n"
             "\t} else if (self.flags & FL_ONGROUND || self.waterlevel >= 2)\n"
             "\t\tself.nextthink = time + 0.1;\n"
             "\te = find(world, classname, \"player\");\n"
             "\twhile (e != world) { e.count++; e = e.chain; }\n"
             "};\n\n",
             n, n, n, n, n, n, n, n % 400, n, n, n % 64, n, n, n, n, n * 7 + 100, n, n % 9);
    out += buf;
}

// Lexes the text once; returns the number of tokens read.
long LexOnce(char *text) {
    ketltest::LexEnv env;
    env.SetUp({});
    externs->Printf = QuietPrintf;
    long tokens = 0;
    ketltest::LexEnv::Start(text);
    while (pr_token_type != tt_eof) {
        tokens++;
        KETL_PR_Lex();
    }
    env.TearDown();
    return tokens;
}

}  // namespace

// Writes a mod of about `target` bytes for the preprocessor's benchmark: a
// root file that includes a header of macros and a number of source files,
// which use the macros (object-like and function-like) and conditional
// blocks. Only what GNU cpp reads the same way is used.
int WriteMod(const char *folder, size_t target) {
    std::string root = "// The benchmark mod's root: the header, then every file.\n#include \"defs.qh\"\n";
    std::string defs =
        "#ifndef DEFS_QH\n#define DEFS_QH\n"
        "#define FL_ONGROUND 512\n#define FL_ITEM 256\n"
        "#define SPEED(n) ((n) * 2 + 1)\n"
        "#define CLAMP(v, lo, hi) ((v) < (lo) ? (lo) : (v) > (hi) ? (hi) : (v))\n"
        "#define TRACE(msg) dprint(msg, \"\\n\")\n"
        "#define VEC_UP '0 0 1'\n"
        "#endif\n";
    size_t total = root.size() + defs.size();
    for (int part = 0; total < target; part++) {
        std::string text;
        for (int n = part * 1000; n < part * 1000 + 1000 && total + text.size() < target; n++) {
            AppendUnit(text, n);
            char extra[512];
            snprintf(extra, sizeof(extra),
                     "#ifdef DEBUG\nvoid() debug_%d = { TRACE(\"debug %d\"); };\n#else\n"
                     "float speed_%d = SPEED(%d);\n#endif\n"
                     "float clamp_%d = CLAMP(%d, 0, FL_ITEM) + FL_ONGROUND;\nvector up_%d = VEC_UP * %d;\n\n",
                     n, n, n, n % 77, n, n % 300, n, n % 9);
            text += extra;
        }
        char name[64];
        snprintf(name, sizeof(name), "part%03d.qc", part);
        std::string path = std::string(folder) + "/" + name;
        FILE *f = fopen(path.c_str(), "wb");
        if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f)) return 1;
        root += std::string("#include \"") + name + "\"\n";
        total += text.size() + 20;
    }
    for (auto &file : {std::make_pair("root.qc", &root), std::make_pair("defs.qh", &defs)}) {
        FILE *f = fopen((std::string(folder) + "/" + file.first).c_str(), "wb");
        if (!f || fwrite(file.second->data(), 1, file.second->size(), f) != file.second->size() || fclose(f)) return 1;
    }
    return 0;
}

int main(int argc, char **argv) {
    // "--mod FOLDER MB" writes the preprocessor benchmark's mod instead.
    if (argc > 3 && !strcmp(argv[1], "--mod")) return WriteMod(argv[2], (size_t)(atof(argv[3]) * 1000 * 1000));
    size_t target = 10u * 1000 * 1000;
    if (argc > 1) target = (size_t)atof(argv[1]) * 1000 * 1000;
    std::string source;
    for (int n = 0; source.size() < target; n++) AppendUnit(source, n);
    std::vector<char> text(source.begin(), source.end());
    text.push_back(0);

    const int runs = 10;
    double best = 1e30;
    long tokens = 0;
    for (int i = 0; i < runs; i++) {
        std::vector<char> copy = text;    // the lexer reads the text in place
        auto t0 = std::chrono::steady_clock::now();
        tokens = LexOnce(copy.data());
        auto t1 = std::chrono::steady_clock::now();
        double s = std::chrono::duration<double>(t1 - t0).count();
        if (s < best) best = s;
    }
    double mb = (double)source.size() / 1e6;
    printf("lexed %.1f MB, %ld tokens: best of %d runs %.3f s, %.1f MB/s\n", mb, tokens, runs, best, mb / best);
    return 0;
}
