// Fixture of the declaration parser's tests: a compile prepared as the
// driver prepares one (every warning shown), compiling a text as the unit
// "test.qc" or as the statements of a function body, with helpers that
// find what the text declared and name types and flags.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "codegenfixture.h"

namespace ketltest {

class DeclTest : public CodegenTest {
protected:
    // Compiles text as a source unit; `result` gets KETL_PR_CompileFile's.
    Outcome Compile(const std::string &text, const char *name = "test.qc") {
        char *buffer = Text(text);
        return Run([&] { result = KETL_PR_CompileFile(buffer, name); });
    }

    // Parses text as declaration statements inside the body of a function
    // "fn" (pr_scope set), as the statement parser hands them over.
    Outcome CompileLocal(const std::string &text) {
        char *buffer = Text(text);
        return Run([&] {
            KETL_function *f = EnterFunction("fn");
            LexEnv::Start(buffer);
            while (pr_token_type != tt_eof) {
                pr_scope = f;
                KETL_PR_ParseDefs(nullptr, 0);
            }
        });
    }

    // Reads a type at the start of text; `rest` is the first token left.
    KETL_type *Type(const std::string &text, int newtype = 0, int silent = 0, int nostars = 0) {
        KETL_type *type = nullptr;
        char *buffer = Text(text);
        last = Run([&] {
            LexEnv::Start(buffer);
            type = KETL_PR_ParseType(newtype, silent, nostars);
        });
        rest = pr_token;
        return type;
    }

    // The global of a name (the newest), or null.
    static KETL_def *Global(const char *name) {
        for (void *d = pHash_Get(&globalstable, name); d; d = pHash_GetNext(&globalstable, name, d))
            if (!((KETL_def *)d)->scope)
                return (KETL_def *)d;
        return nullptr;
    }
    // A local of the function being compiled, or null.
    static KETL_def *Local(const char *name) { return (KETL_def *)pHash_Get(&localstable, name); }

    static std::string TypeText(KETL_type *type) {
        char buffer[1024];
        return type ? TypeName(type, buffer, sizeof(buffer)) : "(null)";
    }

    int result = -1;
    Outcome last;
    std::string rest;
};

}  // namespace ketltest
