// Fixture of the statement parser's tests: a compile prepared as the driver
// prepares one, globals and functions declared in code, and function bodies
// compiled from text by the body parser, with the statements each body
// parked described one line each ("IFNOT x, @3"; see DescribeStatement).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "emitfixture.h"
#include "parser.h"

namespace ketltest {

// What compiling one body gave.
struct BodyResult {
    Outcome outcome;
    KETL_function *f = nullptr;          // the record, null when the body failed
    std::vector<std::string> code;       // its parked statements
};

class BodyTest : public CodegenTest {
protected:
    void SetUp() override {
        CodegenTest::SetUp();
        // The keywords that are off by default.
        keyword_state = keyword_thinktime = keyword_until = keyword_loop = keyword_using = 1;
    }


    // A global of the program.
    static KETL_def *Global(KETL_type *type, const char *name) {
        KETL_def *d = KETL_PR_GetDef(type, name, nullptr, 1, 0, 0);
        KETL_FreeDef(d);
        return d;
    }

    // A named float constant with its value.
    static KETL_def *FloatConstant(const char *name, float value) {
        KETL_def *d = KETL_PR_GetDef(type_float, name, nullptr, 1, 0, GETDEF_CONST);
        memcpy(d->symboldata, &value, sizeof(value));
        d->flags |= DEFF_INITIALISED;
        KETL_FreeDef(d);
        return d;
    }

    // A function type; the parameter names go where the type parser puts
    // them for the body that follows.
    static KETL_type *FunctionType(KETL_type *ret, const std::vector<std::pair<KETL_type *, std::string>> &params,
                                   unsigned int flags = 0) {
        KETL_param *list = (KETL_param *)ketlHunkAlloc(sizeof(KETL_param) * (params.size() + 1));
        for (size_t i = 0; i < params.size(); i++) {
            list[i].type = params[i].first;
            list[i].paramname = ketlHunkStrdup(params[i].second.c_str());
            QC_strlcpy(pr_parm_names[i], params[i].second.c_str(), sizeof(pr_parm_names[i]));
        }
        KETL_type *t = KETL_PR_NewType("$func", ev_function, 0);
        t->aux_type = ret;
        t->params = list;
        t->num_parms = (int)params.size();
        t->flags |= (uint16_t)flags;
        return KETL_PR_FindType(t);
    }

    // A global function definition of the type (no body yet).
    static KETL_def *Function(const char *name, KETL_type *type = nullptr) {
        KETL_def *d = KETL_PR_GetDef(type ? type : type_function, name, nullptr, 1, 0, GETDEF_CONST);
        KETL_FreeDef(d);
        return d;
    }

    // Compiles text (from the token after the definition's "=") as the body
    // of the function, as the declaration parser does; the index of the
    // record goes into the definition's value, as the declaration parser
    // puts it.
    BodyResult Body(const std::string &text, KETL_def *def, KETL_type *type, unsigned int mode = 0) {
        BodyResult r;
        char *buf = Text(text);
        r.outcome = Run([&] {
            LexEnv::Start(buf);
            r.f = KETL_PR_ParseImmediateStatements(def, type, mode);
        });
        if (!r.f) return r;
        if (def && def->symboldata) def->symboldata[0] = (uint32_t)(r.f - functions);
        for (int i = 0; i < r.f->numparked; i++) r.code.push_back(DescribeStatement(r.f->parked[i]));
        return r;
    }

    // The body of a new function "f" of type void().
    BodyResult Body(const std::string &text) {
        if (!f) f = Function("f");
        return Body(text, f, type_function);
    }

    // The body of a new function of the given return type and parameters.
    BodyResult Body(const std::string &text, KETL_type *ret,
                    const std::vector<std::pair<KETL_type *, std::string>> &params = {}) {
        KETL_type *type = FunctionType(ret, params);
        return Body(text, Function(NextName(), type), type);
    }

    const char *NextName() { return ketlHunkStrdup(("f" + std::to_string(++functionsmade)).c_str()); }

    static bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

    KETL_def *f = nullptr;
    int functionsmade = 0;
};

}  // namespace ketltest
