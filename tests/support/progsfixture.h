// Fixture of the progs image tests: a compile prepared as the driver
// prepares one, its output named into a temporary folder, with helpers that
// make definitions, fields and functions through the code generator's entry
// points (as the parser will), write the image and read it back with the
// independent reader.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "codegenfixture.h"
#include "progsreader.h"
#include "testutil.h"

namespace ketltest {

class ProgsTest : public CodegenTest {
protected:
    void SetUp() override {
        CodegenTest::SetUp();
        KETL_SetDestFile(dir.file("progs.dat").c_str(), "");
    }

    // A global of the program (one reference released, as the parser does).
    static KETL_def *Global(KETL_type *type, const char *name, unsigned int flags = 0, int arraysize = 0) {
        KETL_def *d = KETL_PR_GetDef(type, name, nullptr, 1, arraysize, flags);
        KETL_FreeDef(d);
        return d;
    }

    // A field declaration with its entity-field offsets, one per word, as a
    // declaration without initialiser gives them.
    static KETL_def *Field(KETL_type *valuetype, const char *name, int arraysize = 0) {
        KETL_def *d = Global(KETL_PR_FieldType(valuetype), name, GETDEF_CONST, arraysize);
        int words = (arraysize > 0 ? arraysize : 1) * valuetype->size;
        for (int i = 0; i < words; i++) d->symboldata[i] = (uint32_t)(pr.size_fields + i);
        pr.size_fields += words;
        for (KETL_def *s = d; s; s = s->next) {
            s->flags |= DEFF_INITIALISED;
            if (s == d->deftail) break;
        }
        return d;
    }

    // A function body made the current scope; its definition names it.
    static KETL_function *Begin(const char *name, KETL_type *type = nullptr) {
        if (!type) type = type_function;
        KETL_def *def = Global(type, name, GETDEF_CONST);
        KETL_function *f = KETL_PR_GenerateQCFunction(def, type, nullptr);
        def->symboldata[0] = (uint32_t)(f - functions);
        def->flags |= DEFF_INITIALISED;
        pr_scope = f;
        return f;
    }

    // The end of a body as the parser and the function finish leave it.
    static void End(KETL_function *f) {
        Emit(OP_DONE, nullsref);
        KETL_Marshal_Locals(f->code, numstatements);
        pr_scope = nullptr;
    }

    static KETL_function *Builtin(const char *name, int number, KETL_type *type = nullptr) {
        if (!type) type = type_function;
        KETL_def *def = Global(type, name, GETDEF_CONST);
        KETL_function *f = KETL_PR_GenerateBuiltinFunction(def, number, def->name);
        def->symboldata[0] = (uint32_t)(f - functions);
        def->flags |= DEFF_INITIALISED;
        return f;
    }

    // A function type with parameters of the given types.
    static KETL_type *FunctionType(KETL_type *ret, const std::vector<KETL_type *> &params) {
        std::vector<KETL_param> p(params.size());
        for (size_t i = 0; i < params.size(); i++) p[i] = KETL_param{params[i], nullsref, 0, 0, 0, 0, 0, "p"};
        return KETL_PR_GenFunctionType(ret, p.data(), (int)p.size());
    }

    // The smallest system definitions: one global, one field and the two
    // end markers.
    static void SystemDefs() {
        Global(type_entity, "self");
        Global(type_void, "end_sys_globals");
        Field(type_float, "modelindex");
        Global(type_void, "end_sys_fields");
    }

    // System definitions from a file of declarations, one a line: "entity
    // self;", "void() main;", ".vector origin;" (a field), "void end_sys_globals;".
    static void SystemDefsFromFile(const std::string &path) {
        std::ifstream in(path);
        ASSERT_TRUE(in) << path;
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '/') continue;
            bool field = line[0] == '.';
            size_t space = line.find(' ');
            ASSERT_NE(space, std::string::npos) << line;
            std::string type = line.substr(field ? 1 : 0, space - (field ? 1 : 0));
            std::string name = line.substr(space + 1, line.find(';') - space - 1);
            KETL_type *t = type == "entity" ? type_entity : type == "float" ? type_float : type == "string" ? type_string
                         : type == "vector" ? type_vector : type == "void()" ? type_function : type_void;
            ASSERT_TRUE(t != type_void || type == "void") << line;
            const char *n = ketlHunkStrdup(name.c_str());
            if (field)
                Field(t, n);
            else
                Global(t, n, t == type_function ? GETDEF_CONST : 0);
        }
    }

    // A program that has something to write: the system definitions and
    // one function body.
    static KETL_function *SmallProgram() {
        SystemDefs();
        KETL_function *f = Begin("main");
        End(f);
        return f;
    }

    // Writes the image, capturing the console; written is the result. A
    // written image is read back by the independent reader (unless it went
    // somewhere that can't be read again, a FIFO).
    Outcome Write(int crc = 0, bool readback = true) {
        Outcome o = Run([&] { written = KETL_WriteData(crc); });
        if (written == 1 && readback) {
            EXPECT_EQ(Image().error, "") << o.err;
        }
        return o;
    }

    progstest::Image Image() const { return progstest::ReadProgs(ReadFile(destfile)); }

    TempDir dir;
    int written = -1;
};

// Runs in a folder for its lifetime (the files a compile writes beside it).
class WorkIn {
public:
    explicit WorkIn(const std::string &folder) {
        char cwd[4096];
        if (getcwd(cwd, sizeof(cwd))) old_ = cwd;
        if (chdir(folder.c_str()) != 0) ADD_FAILURE() << "chdir " << folder;
    }
    ~WorkIn() {
        if (!old_.empty() && chdir(old_.c_str()) != 0) ADD_FAILURE() << "chdir back";
    }

private:
    std::string old_;
};

// A command line for the compile's own argument lookups.
class CommandLine {
public:
    CommandLine(std::vector<std::string> args) : args_(std::move(args)) {
        args_.insert(args_.begin(), "zarnketl");
        for (std::string &a : args_) argv_.push_back(&a[0]);
        argv_.push_back(nullptr);
        oldc_ = myargc;
        oldv_ = myargv;
        myargc = (int)args_.size();
        myargv = argv_.data();
    }
    ~CommandLine() {
        myargc = oldc_;
        myargv = oldv_;
    }

private:
    std::vector<std::string> args_;
    std::vector<char *> argv_;
    int oldc_;
    char **oldv_;
};

}  // namespace ketltest
