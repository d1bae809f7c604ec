// Fixture of the tests of the emulation of missing opcodes: the emitter's
// fixture with locals of every kind an emulated row takes, target
// selection, support functions defined by the program being compiled, and
// the text of a run (statements and console) to compare against.
#pragma once

#include <cctype>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "emitfixture.h"
#include "stmteval.h"

namespace ketltest {

// One emulated operation on a target: its operands, the statements it
// becomes, the messages it gives (none: no console text) and the number of
// errors among them.
struct SequenceCase {
    int format;
    unsigned int revision;
    int row;
    std::function<KETL_sref()> a, b;
    Lines code;
    std::vector<std::string> messages;
    int errors;
};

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
    static void Support(const char *name, KETL_type *ret, const std::vector<KETL_type *> &params) {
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

    // Emits the case's operation and compares what came of it.
    void Check(const SequenceCase &c) {
        Target(c.format, c.revision);
        int from = numstatements, errors = pr_error_count;
        Outcome o = Op(c.row, c.a(), c.b ? c.b() : nullsref);
        const char *name = pr_opcodes[c.row].name;
        EXPECT_FALSE(o.fatal || o.parseerror) << name << o.err;
        EXPECT_EQ(Seq(from), c.code) << name << "\n" << o.err;
        for (const std::string &text : c.messages) EXPECT_TRUE(Has(o.err, text)) << name << ": " << o.err;
        if (c.messages.empty()) {
            EXPECT_EQ(o.err, "") << name;
        }
        EXPECT_FALSE(Has(o.err, "INTERNAL")) << name << o.err;
        EXPECT_EQ(pr_error_count - errors, c.errors) << name << o.err;
        KETL_FreeTemp(result);
        result = nullsref;
    }

    // An operand maker for a case table: the definition with one reference.
    static std::function<KETL_sref()> Of(KETL_def *def) {
        return [def] { return Use(def); };
    }

    // The statements since `from` whose rows the selected target lacks.
    static Lines Invalid(int from) {
        Lines out;
        for (int s = from; s < numstatements; s++)
            if (!KETL_OPCodeValid(statements[s].op)) out.push_back(pr_opcodes[statements[s].op].name);
        return out;
    }

    // Emits one operation on fresh evaluator state (set up by `setup` with
    // memory and fields) and runs what it emitted; the result operand is in
    // `result` and its value is read from `eval`.
    testing::AssertionResult Compute(int row, KETL_sref a, KETL_sref b = nullsref,
                                     const std::function<void(StatementEval &)> &setup = nullptr) {
        eval = StatementEval();
        if (setup) setup(eval);
        int from = numstatements;
        KETL_FreeTemp(result);
        result = nullsref;
        last = Op(row, a, b);
        if (last.fatal || last.parseerror) return testing::AssertionFailure() << "unwound: " << last.err;
        if (!result.sym) return testing::AssertionFailure() << "no result";
        if (!eval.Run(from, numstatements)) {
            std::string code;
            for (const std::string &line : Seq(from)) code += "\n  " + line;
            return testing::AssertionFailure() << eval.why() << code;
        }
        return testing::AssertionSuccess();
    }

    KETL_def *u = nullptr, *w = nullptr, *l = nullptr, *m = nullptr, *ul = nullptr, *um = nullptr;
    KETL_def *d = nullptr, *dd = nullptr, *s = nullptr, *s2 = nullptr, *e = nullptr, *v2 = nullptr;
    KETL_def *fp = nullptr, *fq = nullptr, *vp = nullptr, *bp = nullptr, *hp = nullptr, *np = nullptr;
    // The value of the result as its cast reads it (a truth value by its
    // base kind, 64-bit kinds whole).
    double Value() const {
        KETL_type *t = result.cast;
        int kind = t ? t->type : ev_void;
        if (kind == ev_boolean && t->parentclass) kind = t->parentclass->type;
        switch (kind) {
        case ev_float: return eval.Float(result);
        case ev_uint: return eval.Word(result);
        case ev_int64: return (double)(int64_t)eval.Word64(result);
        case ev_uint64: return (double)eval.Word64(result);
        case ev_double: return eval.Double(result);
        default: return eval.Int(result);
        }
    }

    KETL_sref result = nullsref;
    StatementEval eval;
    Outcome last;       // what the last Compute printed
};

// Writes a value into a definition's words, as its initial value.
inline void SetWord(KETL_def *def, uint32_t value, unsigned int k = 0) {
    def->symboldata[k] = value;
}
inline void SetFloat(KETL_def *def, float value, unsigned int k = 0) {
    memcpy(&def->symboldata[k], &value, sizeof(value));
}
inline void SetVector(KETL_def *def, float x, float y, float z) {
    SetFloat(def, x, 0);
    SetFloat(def, y, 1);
    SetFloat(def, z, 2);
}
inline void SetWord64(KETL_def *def, uint64_t value) {
    def->symboldata[0] = (uint32_t)value;
    def->symboldata[1] = (uint32_t)(value >> 32);
}
inline void SetDouble(KETL_def *def, double value) {
    uint64_t w;
    memcpy(&w, &value, sizeof(w));
    SetWord64(def, w);
}
// The string-table offset of a text, as a string variable holds it.
inline uint32_t StringOffset(const char *text) {
    KETL_sref c = KETL_MakeStringConst(text);
    uint32_t ofs = c.sym->symboldata[c.ofs];
    KETL_FreeTemp(c);
    return ofs;
}

}  // namespace ketltest
