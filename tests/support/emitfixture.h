// Fixture of the statement emitter's tests: a function being compiled with
// a few locals, and a one-line text of each statement to compare against:
// "MUL_F x, 2f -> temp_0". Operands are written from the records alone:
// a name, a temporary, or a constant's value by the operand's cast.
#pragma once

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "codegenfixture.h"

namespace ketltest {

// The text of an operand: a definition's name, "temp_N" for temporaries
// (with "+ofs"), a constant's value ("2f", "3i", "4u", "5l", "6ul", "1.5d",
// "'1 2 3'", "\"text\""), "@N" for a jump distance, "-" for none.
inline std::string DescribeOperand(const KETL_sref &op, bool jump = false) {
    char buf[128];
    if (!op.sym) {
        if (jump) {
            snprintf(buf, sizeof(buf), "@%d", (int)op.ofs);
            return buf;
        }
        return "-";
    }
    const KETL_def *d = op.sym;
    std::string suffix;
    if (op.ofs) {
        snprintf(buf, sizeof(buf), "+%u", op.ofs);
        suffix = buf;
    }
    if (d->temp) return std::string(d->name ? d->name : "temp?") + suffix;
    if (const KETL_def *r = KETL_DefExtra(d).reloc) return std::string("&") + (r->name ? r->name : "?") + suffix;
    if (d->name && !strcmp(d->name, "IMMEDIATE") && d->symboldata) {
        const uint32_t *w = d->symboldata + op.ofs;
        int kind = op.cast ? op.cast->type : ev_float;
        if (kind == ev_boolean && op.cast->parentclass) kind = op.cast->parentclass->type;
        float f;
        double dv;
        switch (kind) {
        case ev_float:
            memcpy(&f, w, 4);
            snprintf(buf, sizeof(buf), "%gf", (double)f);
            break;
        case ev_vector: {
            float v[3];
            memcpy(v, w, 12);
            snprintf(buf, sizeof(buf), "'%g %g %g'", (double)v[0], (double)v[1], (double)v[2]);
            break;
        }
        case ev_uint:
            snprintf(buf, sizeof(buf), "%uu", w[0]);
            break;
        case ev_int64:
            snprintf(buf, sizeof(buf), "%lldl", (long long)((uint64_t)w[0] | ((uint64_t)w[1] << 32)));
            break;
        case ev_uint64:
            snprintf(buf, sizeof(buf), "%lluul", (unsigned long long)((uint64_t)w[0] | ((uint64_t)w[1] << 32)));
            break;
        case ev_double:
            memcpy(&dv, w, 8);
            snprintf(buf, sizeof(buf), "%gd", dv);
            break;
        case ev_string:
            return std::string("\"") + (w[0] < (uint32_t)strofs ? strings + w[0] : "?") + "\"";
        default:
            snprintf(buf, sizeof(buf), "%di", (int)w[0]);
            break;
        }
        return buf;
    }
    return std::string(d->name ? d->name : "?") + suffix;
}

// "MNEMONIC a, b -> c", leaving out operands that are none; jump operands
// (untyped in the opcode row) as "@distance".
inline std::string DescribeStatement(const KETL_statement &st) {
    const KETL_opcode &row = pr_opcodes[st.op];
    std::string out = row.name;
    std::vector<std::string> in;
    const KETL_sref *ops[2] = {&st.a, &st.b};
    KETL_type **types[2] = {row.type_a, row.type_b};
    for (int i = 0; i < 2; i++) {
        bool jump = !types[i];
        if (!ops[i]->sym && !(jump && ops[i]->ofs)) continue;
        in.push_back(DescribeOperand(*ops[i], jump));
    }
    for (size_t i = 0; i < in.size(); i++) out += (i ? ", " : " ") + in[i];
    if (st.c.sym || (!row.type_c && st.c.ofs)) out += " -> " + DescribeOperand(st.c, !row.type_c);
    return out;
}

class EmitTest : public CodegenTest {
protected:
    void SetUp() override {
        CodegenTest::SetUp();
        f = EnterFunction("f");
        x = Local(type_float, "x");
        y = Local(type_float, "y");
        i = Local(type_integer, "i");
        j = Local(type_integer, "j");
        v = Local(type_vector, "v");
        first = numstatements;
    }

    // The statements appended since the fixture started (or since `from`).
    std::vector<std::string> Code(int from = -1) const {
        std::vector<std::string> out;
        for (int s = from < 0 ? first : from; s < numstatements; s++) out.push_back(DescribeStatement(statements[s]));
        return out;
    }

    // An operand of a definition carrying one reference, as a lookup gives it.
    static KETL_sref Use(KETL_def *def, unsigned int ofs = 0, KETL_type *cast = nullptr) {
        return KETL_MakeSRefForce(def, ofs, cast ? cast : def->type);
    }

    static KETL_sref Emit2(int row, KETL_sref a, KETL_sref b, unsigned int flags = 0) {
        return KETL_PR_StatementFlags(&pr_opcodes[row], a, b, nullptr, flags);
    }

    KETL_function *f = nullptr;
    KETL_def *x = nullptr, *y = nullptr, *i = nullptr, *j = nullptr, *v = nullptr;
    int first = 0;
};

using Lines = std::vector<std::string>;

}  // namespace ketltest
