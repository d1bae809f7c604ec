// Fixture of the tests of the emulation of missing opcodes: the emitter's
// fixture with locals of every kind an emulated row takes, target
// selection, support functions defined by the program being compiled, and
// the text of a run (statements and console) to compare against.
#pragma once

#include <cctype>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "emitfixture.h"
#include "stmteval.h"

namespace ketltest {

class EmulateTest : public EmitTest {
protected:
    void SetUp() override {
        EmitTest::SetUp();
        opt_overlaptemps = 0;   // every temporary its own name, so sequences read plainly
        u = Local(type_uint, "u");
        w = Local(type_uint, "w");
        l = Local(type_int64, "l");
        m = Local(type_int64, "m");
        ul = Local(type_uint64, "ul");
        um = Local(type_uint64, "um");
        d = Local(type_double, "d");
        dd = Local(type_double, "dd");
        s = Local(type_string, "s");
        s2 = Local(type_string, "s2");
        e = Local(type_entity, "e");
        v2 = Local(type_vector, "v2");
        fp = Local(KETL_PR_PointerType(type_float), "fp");
        fq = Local(KETL_PR_PointerType(type_float), "fq");
        vp = Local(KETL_PR_PointerType(type_vector), "vp");
        bp = Local(KETL_PR_PointerType(type_uint8), "bp");
        hp = Local(KETL_PR_PointerType(type_sint16), "hp");
        np = Local(KETL_PR_PointerType(type_void), "np");
        first = numstatements;
        Target(TARGET_STANDARD, 0);
    }

    static void Target(int format, unsigned int revision) { KETL_OPCodeSetTarget(format, revision); }

    // A function of the program, as the support functions are found.
    static void Support(const char *name, KETL_type *ret, std::initializer_list<KETL_type *> params) {
        std::vector<KETL_param> list;
        for (KETL_type *t : params) {
            KETL_param p{};
            p.type = t;
            list.push_back(p);
        }
        KETL_type *type = KETL_PR_GenFunctionType(ret, list.data(), (int)list.size());
        KETL_FreeDef(KETL_PR_GetDef(type, name, nullptr, 1, 0, GETDEF_CONST));
    }

    // Emits one operation, capturing the console; the result is kept in
    // `result` (released by the fixture's end with the compile).
    Outcome Op(int row, KETL_sref a, KETL_sref b = nullsref, unsigned int flags = 0) {
        return Run([&] { result = KETL_PR_StatementFlags(&pr_opcodes[row], a, b, nullptr, flags); });
    }

    // The statements since `from`, temporaries named temp_0, temp_1... in
    // the order they first appear, so that each case reads on its own.
    Lines Seq(int from) const {
        Lines code = Code(from);
        std::map<std::string, std::string> names;
        for (std::string &line : code) {
            std::string out;
            size_t pos = 0;
            for (size_t at; (at = line.find("temp_", pos)) != std::string::npos;) {
                size_t end = at + 5;
                while (end < line.size() && isdigit((unsigned char)line[end])) end++;
                std::string name = line.substr(at, end - at);
                auto it = names.find(name);
                if (it == names.end()) it = names.emplace(name, "temp_" + std::to_string(names.size())).first;
                out += line.substr(pos, at - pos) + it->second;
                pos = end;
            }
            line = out + line.substr(pos);
        }
        return code;
    }

    // Whether the console text holds a line with the text.
    static bool Has(const std::string &err, const std::string &text) { return err.find(text) != std::string::npos; }

    KETL_def *u = nullptr, *w = nullptr, *l = nullptr, *m = nullptr, *ul = nullptr, *um = nullptr;
    KETL_def *d = nullptr, *dd = nullptr, *s = nullptr, *s2 = nullptr, *e = nullptr, *v2 = nullptr;
    KETL_def *fp = nullptr, *fq = nullptr, *vp = nullptr, *bp = nullptr, *hp = nullptr, *np = nullptr;
    KETL_sref result = nullsref;
};

// Writes a value into a definition's words, as its initial value.
inline void SetWord(KETL_def *def, uint32_t value, unsigned int k = 0) {
    def->symboldata[k] = value;
}
inline void SetFloat(KETL_def *def, float value, unsigned int k = 0) {
    memcpy(&def->symboldata[k], &value, sizeof(value));
}

}  // namespace ketltest
