// Fixture of the code generator's tests: a compile prepared as the driver
// prepares one (tables, base types, every warning shown), reading "test.qc"
// as its unit at line 1, with helpers that run code capturing what it
// prints and tell how it ended.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "lexfixture.h"
#include "testutil.h"

namespace ketltest {

// What a piece of code printed and how it ended.
struct Outcome {
    std::string err;      // console text
    bool parseerror;      // unwound with a parse error
    bool fatal;           // unwound with a fatal error
};

// The piece a fatal "... is not built yet" names, or "".
inline std::string NotBuiltPiece(const Outcome &o) {
    return o.fatal ? NotBuiltName(o.err) : std::string();
}

// Skips the test when the outcome stopped at a piece not built yet.
#define KETL_SKIP_IF_NOT_BUILT(outcome)                                  \
    do {                                                                 \
        std::string piece_ = ketltest::NotBuiltPiece(outcome);          \
        if (!piece_.empty()) GTEST_SKIP() << "needs " << piece_;        \
    } while (0)

class CodegenTest : public LexTestBase {
protected:
    void SetUp() override {
        LexTestBase::SetUp();
        s_filen = "test.qc";
        s_unitn = "test.qc";
        pr_source_line = 1;
    }

    // Runs code, capturing the console; parse and fatal errors are caught.
    static Outcome Run(const std::function<void()> &code) {
        Outcome o{"", false, false};
        testing::internal::CaptureStderr();
        try {
            code();
        } catch (KETL_ParseAbort &) {
            o.parseerror = true;
        } catch (KETL_CompileAbort &) {
            o.fatal = true;
        }
        o.err = testing::internal::GetCapturedStderr();
        return o;
    }

    // A QuakeC function record made the current scope, as a body starts.
    static KETL_function *EnterFunction(const char *name) {
        KETL_def *def = KETL_PR_GetDef(type_function, name, nullptr, 1, 0, GETDEF_CONST);
        KETL_function *f = KETL_PR_GenerateQCFunction(def, type_function, nullptr);
        pr_scope = f;
        return f;
    }

    // A local of the current function.
    static KETL_def *Local(KETL_type *type, const char *name, int arraysize = 0) {
        KETL_def *d = KETL_PR_GetDef(type, name, pr_scope, 1, arraysize, 0);
        KETL_FreeDef(d);
        return d;
    }

    static KETL_sref Ref(KETL_def *def, unsigned int ofs = 0, KETL_type *cast = nullptr) {
        return KETL_sref{def, ofs, cast ? cast : def->type};
    }

    // An operand carrying a jump distance.
    static KETL_sref Jump(int distance) { return KETL_sref{nullptr, (unsigned int)distance, nullptr}; }

    // Appends a statement without the validity check.
    static KETL_statement *Emit(int row, KETL_sref a, KETL_sref b = nullsref, KETL_sref c = nullsref) {
        return KETL_PR_SimpleStatement(&pr_opcodes[row], a, b, c, 1);
    }
};

}  // namespace ketltest
