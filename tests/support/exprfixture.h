// Fixture of the expression parser's tests: a function being compiled with
// locals of every basic kind (emitfixture.h), an expression text parsed at
// the top level, and the emitted code read back as the expression it
// computes: "((x | y) + 1f)", so that precedence shows whatever temporaries
// the code used. Parsing stops at the first piece that is still a stand-in
// ("... is not built yet"), and such a test is skipped naming it.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "emitfixture.h"
#include "parser.h"

namespace ketltest {

// Whether the console text holds the part (the text shown when not).
inline testing::AssertionResult Contains(const std::string &text, const std::string &part) {
    if (text.find(part) != std::string::npos) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "\"" << part << "\" not in:\n" << text;
}

class ExprTest : public EmitTest {
protected:
    void SetUp() override {
        EmitTest::SetUp();
        KETL_OPCodeSetTarget(TARGET_ZARN, 6614);   // integer, 64-bit and double rows without emulation
        u = Local(type_uint, "u");
        l = Local(type_int64, "l");
        ul = Local(type_uint64, "ul");
        d = Local(type_double, "d");
        s = Local(type_string, "s");
        e = Local(type_entity, "e");
        first = numstatements;
    }
    void TearDown() override {
        flag_cpriority = 0;
        KETL_PrioritiseOpcodes();
        EmitTest::TearDown();
    }

    // Switches to C precedence (or back) as the pragma does.
    static void UseCPriority(bool on) {
        flag_cpriority = on;
        KETL_PrioritiseOpcodes();
    }

    // Parses text as one expression at the top level (or the given level and
    // flags) into the reference record; the console text and how it ended.
    // A ";" follows the text, as a statement would end it.
    Outcome ParseRef(const std::string &text, int flags = 0, int level = -1) {
        char *buf = Text(text + ";");
        return Run([&] {
            LexEnv::Start(buf);
            ref = KETL_PR_RefExpression(&refbuf, level < 0 ? priority_class[16] : level, flags);
        });
    }

    // The same, read as a value into result.
    Outcome Parse(const std::string &text, int flags = 0, int level = -1) {
        char *buf = Text(text + ";");
        result = nullsref;
        return Run([&] {
            LexEnv::Start(buf);
            result = KETL_PR_Expression(level < 0 ? priority_class[16] : level, flags);
        });
    }

    // What the operand stands for: a temporary by the expression that last
    // wrote it, anything else by its text.
    std::string Expr(const KETL_sref &op) const {
        auto it = computed.find({op.sym, op.ofs});
        return it != computed.end() ? it->second : DescribeOperand(op);
    }

    // Reads the code appended since the fixture started as expressions and
    // returns the text of the result.
    std::string Tree() {
        computed.clear();
        for (int n = first; n < numstatements; n++) {
            const KETL_statement &st = statements[n];
            const KETL_opcode &row = pr_opcodes[st.op];
            std::string text;
            if (row.priority == 2 && row.type_b == &type_void)
                text = std::string(row.opname) + Expr(st.a);
            else if (row.priority >= 6)
                text = "(" + Expr(st.a) + " " + row.opname + " " + Expr(st.b) + ")";
            else
                text = std::string(row.name) + "(" + Expr(st.a) + (st.b.sym ? ", " + Expr(st.b) : "") + ")";
            if (st.c.sym && st.c.sym->temp) computed[{st.c.sym, st.c.ofs}] = text;
        }
        return Expr(result);
    }

    KETL_def *u = nullptr, *l = nullptr, *ul = nullptr, *d = nullptr, *s = nullptr, *e = nullptr;
    KETL_ref refbuf{};
    KETL_ref *ref = nullptr;
    KETL_sref result = nullsref;
    std::map<std::pair<KETL_def *, unsigned int>, std::string> computed;
};

}  // namespace ketltest
