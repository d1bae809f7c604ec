// A small evaluator of emitted statements for the code generator's tests:
// it runs a range of `statements` the way a progs interpreter runs them,
// for the integer, float and branch rows that emulated sequences are made
// of, so that a test can tell what a sequence computes. Each row's meaning
// is written here from the instruction set, not from the code generator.
// Storage is keyed by where a word lives: a temporary's pool entry, or a
// definition's value words (which start out as the test wrote them).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "codegen.h"

namespace ketltest {

class StatementEval {
public:
    // Runs [first, end); false (with why()) on a row it doesn't know, a jump
    // out of the range or a division by zero.
    bool Run(int first, int end) {
        int pc = first;
        for (int steps = 0; pc >= first && pc < end; steps++) {
            if (steps > 10000) return Fail("too many steps");
            const KETL_statement &st = statements[pc];
            int next = pc + 1;
            if (!Step(st, pc, &next)) return false;
            pc = next;
        }
        if (pc != end) return Fail("jumped out of the range");
        return true;
    }

    uint32_t Word(const KETL_sref &op, unsigned int k = 0) const {
        const void *key = Key(op, k);
        auto it = memory.find(key);
        if (it != memory.end()) return it->second;
        if (op.sym && !op.sym->temp && op.sym->symboldata) return op.sym->symboldata[op.ofs + k];
        return 0;
    }
    int32_t Int(const KETL_sref &op, unsigned int k = 0) const { return (int32_t)Word(op, k); }
    float Float(const KETL_sref &op, unsigned int k = 0) const {
        uint32_t w = Word(op, k);
        float f;
        memcpy(&f, &w, sizeof(f));
        return f;
    }
    const std::string &why() const { return failure; }

private:
    std::map<const void *, uint32_t> memory;
    std::string failure;

    bool Fail(const std::string &text) {
        failure = text;
        return false;
    }

    // A word's identity: temporaries by their pool entry (a group's words
    // are reached from its first entry or their own), other definitions by
    // their value words.
    static const void *Key(const KETL_sref &op, unsigned int k) {
        if (!op.sym) return nullptr;
        if (op.sym->temp) return op.sym->temp + op.ofs + k;
        if (op.sym->symboldata) return op.sym->symboldata + op.ofs + k;
        return reinterpret_cast<const char *>(op.sym) + op.ofs + k;
    }
    void Set(const KETL_sref &op, uint32_t w, unsigned int k = 0) { memory[Key(op, k)] = w; }
    void SetInt(const KETL_sref &op, int32_t v) { Set(op, (uint32_t)v); }
    void SetFloat(const KETL_sref &op, float f) {
        uint32_t w;
        memcpy(&w, &f, sizeof(w));
        Set(op, w);
    }

    bool Step(const KETL_statement &st, int pc, int *next) {
        const KETL_sref &a = st.a, &b = st.b, &c = st.c;
        float fa = Float(a), fb = Float(b);
        int32_t ia = Int(a), ib = Int(b);
        uint32_t ua = Word(a), ub = Word(b);
        switch (st.op) {
        case OP_ADD_F: SetFloat(c, fa + fb); break;
        case OP_SUB_F: SetFloat(c, fa - fb); break;
        case OP_MUL_F: SetFloat(c, fa * fb); break;
        case OP_DIV_F: SetFloat(c, fa / fb); break;
        case OP_BITAND: SetFloat(c, (float)((int32_t)fa & (int32_t)fb)); break;
        case OP_BITOR: SetFloat(c, (float)((int32_t)fa | (int32_t)fb)); break;
        case OP_EQ_F: SetFloat(c, fa == fb); break;
        case OP_NE_F: SetFloat(c, fa != fb); break;
        case OP_LE_F: SetFloat(c, fa <= fb); break;
        case OP_GE_F: SetFloat(c, fa >= fb); break;
        case OP_LT_F: SetFloat(c, fa < fb); break;
        case OP_GT_F: SetFloat(c, fa > fb); break;
        case OP_AND_F: SetFloat(c, fa != 0 && fb != 0); break;
        case OP_OR_F: SetFloat(c, fa != 0 || fb != 0); break;
        case OP_NOT_F: SetFloat(c, fa == 0); break;
        case OP_EQ_FNC: SetFloat(c, ua == ub); break;
        case OP_NE_FNC: SetFloat(c, ua != ub); break;
        case OP_ADD_I: SetInt(c, (int32_t)(ua + ub)); break;
        case OP_SUB_I: SetInt(c, (int32_t)(ua - ub)); break;
        case OP_MUL_I: SetInt(c, (int32_t)(ua * ub)); break;
        case OP_DIV_I:
            if (!ib || (ia == INT32_MIN && ib == -1)) return Fail("DIV_I overflow or by zero");
            SetInt(c, ia / ib);
            break;
        case OP_DIV_U:
            if (!ub) return Fail("DIV_U by zero");
            Set(c, ua / ub);
            break;
        case OP_BITAND_I: Set(c, ua & ub); break;
        case OP_BITOR_I: Set(c, ua | ub); break;
        case OP_BITXOR_I: Set(c, ua ^ ub); break;
        case OP_LSHIFT_I: Set(c, ua << (ub & 31)); break;
        case OP_RSHIFT_I: SetInt(c, ia >> (ub & 31)); break;
        case OP_RSHIFT_U: Set(c, ua >> (ub & 31)); break;
        case OP_EQ_I: SetInt(c, ia == ib); break;
        case OP_NE_I: SetInt(c, ia != ib); break;
        case OP_LE_I: SetInt(c, ia <= ib); break;
        case OP_GE_I: SetInt(c, ia >= ib); break;
        case OP_LT_I: SetInt(c, ia < ib); break;
        case OP_GT_I: SetInt(c, ia > ib); break;
        case OP_LE_U: SetInt(c, ua <= ub); break;
        case OP_LT_U: SetInt(c, ua < ub); break;
        case OP_AND_I: SetInt(c, ia && ib); break;
        case OP_OR_I: SetInt(c, ia || ib); break;
        case OP_NOT_I: SetInt(c, !ia); break;
        case OP_CONV_IF: SetFloat(c, (float)ia); break;
        case OP_CONV_FI: SetInt(c, (int32_t)fa); break;
        case OP_STORE_F:
        case OP_STORE_S:
        case OP_STORE_ENT:
        case OP_STORE_FLD:
        case OP_STORE_FNC:
            Set(b, ua);
            break;
        case OP_STORE_V:
            for (unsigned int k = 0; k < 3; k++) Set(b, Word(a, k), k);
            break;
        case OP_IF:
            if (ua) *next = pc + (int)b.ofs;
            break;
        case OP_IFNOT:
            if (!ua) *next = pc + (int)b.ofs;
            break;
        case OP_GOTO:
            *next = pc + (int)a.ofs;
            break;
        default:
            return Fail(std::string("no evaluation of ") + pr_opcodes[st.op].name);
        }
        return true;
    }
};

}  // namespace ketltest
