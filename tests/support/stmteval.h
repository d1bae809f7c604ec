// A small evaluator of emitted statements for the code generator's tests:
// it runs a range of `statements` the way a progs interpreter runs them, so
// that a test can tell what an emitted sequence computes. Each row's
// meaning is written here from the instruction set (the row's operand and
// result types and what the operation does), not from the code generator.
//
// Storage is keyed by where a word lives: a temporary's pool entry, or a
// definition's value words (which start out as the test wrote them).
// Pointers are byte addresses into a memory of their own (Poke), entities
// and fields meet in a table of field values (SetField), strings are
// offsets into the string table. A call runs a function the test defines
// in C++ under the called definition's name (Define): it reads the words
// of the parameter slots and gives the words of the return value.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "codegen.h"

namespace ketltest {

class StatementEval {
public:
    // Runs [first, end); false (with why()) on a row it doesn't know, a jump
    // out of the range, a division by zero or memory that was never written.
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

    // The memory pointers reach: one word at a byte address, little-endian.
    void Poke(uint32_t address, uint32_t word) {
        for (unsigned int k = 0; k < 4; k++) bytes[address + k] = (uint8_t)(word >> (8 * k));
    }
    // The value of a field (by its field offset) of an entity (by its value).
    void SetField(uint32_t entity, uint32_t field, uint32_t word) { fields[{entity, field}] = word; }

    // A function a call reaches: the first word of each argument slot in,
    // the first word of the return value out.
    using Function = std::function<uint32_t(const std::vector<uint32_t> &args)>;
    void Define(const std::string &name, Function function) { functions[name] = std::move(function); }
    // The arguments of every call so far, by the called name.
    const std::vector<std::vector<uint32_t>> &Calls(const std::string &name) { return calls[name]; }
    static uint32_t Bits(float f) {
        uint32_t w;
        memcpy(&w, &f, sizeof(w));
        return w;
    }
    static float FloatOf(uint32_t w) {
        float f;
        memcpy(&f, &w, sizeof(f));
        return f;
    }

    uint32_t Word(const KETL_sref &op, unsigned int k = 0) const {
        const void *key = Key(op, k);
        auto it = memory.find(key);
        if (it != memory.end()) return it->second;
        if (op.sym && !op.sym->temp && op.sym->symboldata && op.ofs + k < (unsigned int)op.sym->symbolsize)
            return op.sym->symboldata[op.ofs + k];
        return 0;
    }
    int32_t Int(const KETL_sref &op, unsigned int k = 0) const { return (int32_t)Word(op, k); }
    float Float(const KETL_sref &op, unsigned int k = 0) const {
        uint32_t w = Word(op, k);
        float f;
        memcpy(&f, &w, sizeof(f));
        return f;
    }
    uint64_t Word64(const KETL_sref &op) const { return (uint64_t)Word(op, 0) | ((uint64_t)Word(op, 1) << 32); }
    double Double(const KETL_sref &op) const {
        uint64_t w = Word64(op);
        double d;
        memcpy(&d, &w, sizeof(d));
        return d;
    }
    // The text of a string operand ("" for the null string).
    std::string String(const KETL_sref &op) const {
        uint32_t ofs = Word(op);
        return ofs && ofs < (uint32_t)strofs ? std::string(strings + ofs) : std::string();
    }
    const std::string &why() const { return failure; }

private:
    std::map<const void *, uint32_t> memory;
    std::map<uint32_t, uint8_t> bytes;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> fields;
    std::map<std::string, Function> functions;
    std::map<std::string, std::vector<std::vector<uint32_t>>> calls;
    std::string failure;

    bool Fail(const std::string &text) {
        failure = text;
        return false;
    }

    // A word's identity: temporaries by their pool entry (a group's words
    // are reached from its first entry or their own), other definitions by
    // their value words.
    static const void *Key(KETL_sref op, unsigned int k) {
        if (!op.sym) return nullptr;
        // an alias of the return value reads what it stands for
        while (!op.sym->temp && op.sym->aliased) op.sym = op.sym->aliased;
        if (op.sym->temp) return op.sym->temp + op.ofs + k;
        if (op.sym->symboldata) return op.sym->symboldata + op.ofs + k;
        return reinterpret_cast<const char *>(op.sym) + op.ofs + k;
    }
    void Set(const KETL_sref &op, uint32_t w, unsigned int k = 0) { memory[Key(op, k)] = w; }
    void SetInt(const KETL_sref &op, int32_t v) { Set(op, (uint32_t)v); }
    void SetFloat(const KETL_sref &op, float f, unsigned int k = 0) {
        uint32_t w;
        memcpy(&w, &f, sizeof(w));
        Set(op, w, k);
    }
    void Set64(const KETL_sref &op, uint64_t w) {
        Set(op, (uint32_t)w, 0);
        Set(op, (uint32_t)(w >> 32), 1);
    }
    void SetDouble(const KETL_sref &op, double d) {
        uint64_t w;
        memcpy(&w, &d, sizeof(w));
        Set64(op, w);
    }

    static int Kind(KETL_type *const *type) {
        if (!type || !*type) return ev_void;
        KETL_type *t = *type;
        if (t->type == ev_boolean && t->parentclass) return t->parentclass->type;
        return t->type;
    }
    // An operand read as a number of the kind the row gives it.
    double Num(const KETL_sref &op, KETL_type *const *type) const {
        switch (Kind(type)) {
        case ev_float: return Float(op);
        case ev_uint: return Word(op);
        default: return Int(op);
        }
    }
    // A number stored as the row's result kind (integers truncate).
    void SetNum(const KETL_sref &c, double value, KETL_type *const *type) {
        switch (Kind(type)) {
        case ev_float: SetFloat(c, (float)value); break;
        case ev_uint: Set(c, (uint32_t)(int64_t)value); break;
        default: SetInt(c, (int32_t)(int64_t)value); break;
        }
    }
    // A truth value: 1.0 for a float result, 1 for an integer one.
    void SetTruth(const KETL_sref &c, bool value, KETL_type *const *type) {
        if (Kind(type) == ev_float)
            SetFloat(c, value ? 1.0f : 0.0f);
        else
            SetInt(c, value ? 1 : 0);
    }
    bool Load(uint32_t address, unsigned int size, uint32_t *out) {
        uint32_t w = 0;
        for (unsigned int k = 0; k < size; k++) {
            auto it = bytes.find(address + k);
            if (it == bytes.end()) return Fail("read of memory never written at " + std::to_string(address + k));
            w |= (uint32_t)it->second << (8 * k);
        }
        *out = w;
        return true;
    }
    bool Field(uint32_t entity, uint32_t field, uint32_t *out) {
        auto it = fields.find({entity, field});
        if (it == fields.end()) return Fail("read of a field never written");
        *out = it->second;
        return true;
    }
    static bool IsNullString(const char *text) { return !text || !*text; }

    bool Step(const KETL_statement &st, int pc, int *next) {
        const KETL_opcode &row = pr_opcodes[st.op];
        const KETL_sref &a = st.a, &b = st.b, &c = st.c;
        float fa = Float(a), fb = Float(b);
        int32_t ia = Int(a), ib = Int(b);
        uint32_t ua = Word(a), ub = Word(b);
        double na = Num(a, row.type_a), nb = Num(b, row.type_b);
        int64_t la = (int64_t)Word64(a), lb = (int64_t)Word64(b);
        uint64_t wa = Word64(a), wb = Word64(b);
        uint32_t w;
        switch (st.op) {
        // floats and vectors
        case OP_ADD_F: SetFloat(c, fa + fb); break;
        case OP_SUB_F: SetFloat(c, fa - fb); break;
        case OP_MUL_F: SetFloat(c, fa * fb); break;
        case OP_DIV_F: SetFloat(c, fa / fb); break;
        case OP_ADD_V:
            for (unsigned int k = 0; k < 3; k++) SetFloat(c, Float(a, k) + Float(b, k), k);
            break;
        case OP_SUB_V:
            for (unsigned int k = 0; k < 3; k++) SetFloat(c, Float(a, k) - Float(b, k), k);
            break;
        case OP_MUL_V: SetFloat(c, Float(a, 0) * Float(b, 0) + Float(a, 1) * Float(b, 1) + Float(a, 2) * Float(b, 2)); break;
        case OP_MUL_FV:
            for (unsigned int k = 0; k < 3; k++) SetFloat(c, fa * Float(b, k), k);
            break;
        case OP_MUL_VF:
            for (unsigned int k = 0; k < 3; k++) SetFloat(c, Float(a, k) * fb, k);
            break;
        case OP_BITAND: SetFloat(c, (float)((int32_t)fa & (int32_t)fb)); break;
        case OP_BITOR: SetFloat(c, (float)((int32_t)fa | (int32_t)fb)); break;
        case OP_BITCLRSTORE_F: SetFloat(b, (float)((int32_t)fb & ~(int32_t)fa)); break;   // b &~= a
        case OP_EQ_F: SetFloat(c, fa == fb); break;
        case OP_NE_F: SetFloat(c, fa != fb); break;
        case OP_LE_F: SetFloat(c, fa <= fb); break;
        case OP_GE_F: SetFloat(c, fa >= fb); break;
        case OP_LT_F: SetFloat(c, fa < fb); break;
        case OP_GT_F: SetFloat(c, fa > fb); break;
        case OP_EQ_V:
        case OP_NE_V: {
            bool same = Float(a, 0) == Float(b, 0) && Float(a, 1) == Float(b, 1) && Float(a, 2) == Float(b, 2);
            SetFloat(c, st.op == OP_EQ_V ? same : !same);
            break;
        }
        case OP_EQ_S: SetFloat(c, String(a) == String(b)); break;
        case OP_NE_S: SetFloat(c, String(a) != String(b)); break;
        case OP_EQ_E: SetFloat(c, ua == ub); break;
        case OP_NE_E: SetFloat(c, ua != ub); break;
        case OP_EQ_FNC: SetFloat(c, ua == ub); break;
        case OP_NE_FNC: SetFloat(c, ua != ub); break;
        case OP_AND_F: SetFloat(c, fa != 0 && fb != 0); break;
        case OP_OR_F: SetFloat(c, fa != 0 || fb != 0); break;
        case OP_NOT_F: SetFloat(c, fa == 0); break;
        case OP_NOT_V: SetFloat(c, Float(a, 0) == 0 && Float(a, 1) == 0 && Float(a, 2) == 0); break;
        case OP_NOT_S: SetFloat(c, IsNullString(ua && ua < (uint32_t)strofs ? strings + ua : nullptr)); break;
        case OP_NOT_ENT:
        case OP_NOT_FNC: SetFloat(c, ua == 0); break;

        // stores, entity fields and branches
        case OP_STORE_F:
        case OP_STORE_S:
        case OP_STORE_ENT:
        case OP_STORE_FLD:
        case OP_STORE_FNC:
        case OP_STORE_I:
        case OP_STORE_P:
            Set(b, ua);
            break;
        case OP_STORE_V:
            for (unsigned int k = 0; k < 3; k++) Set(b, Word(a, k), k);
            break;
        case OP_STORE_I64: Set64(b, wa); break;
        case OP_LOADF_F:
        case OP_LOADF_S:
        case OP_LOADF_ENT:
        case OP_LOADF_FLD:
        case OP_LOADF_FNC:
        case OP_LOADF_I:
        case OP_LOADF_P:
            if (!Field(ua, ub, &w)) return false;
            Set(c, w);
            break;
        case OP_LOADF_V:
            for (unsigned int k = 0; k < 3; k++) {
                if (!Field(ua, ub + k, &w)) return false;
                Set(c, w, k);
            }
            break;
        case OP_CALL0:
        case OP_CALL1:
        case OP_CALL2:
        case OP_CALL3:
        case OP_CALL4:
        case OP_CALL5:
        case OP_CALL6:
        case OP_CALL7:
        case OP_CALL8: {
            std::string name = a.sym && a.sym->name ? a.sym->name : "";
            auto it = functions.find(name);
            if (it == functions.end()) return Fail("call of " + name + ", which the test does not define");
            std::vector<uint32_t> args;
            for (int k = 0; k < st.op - OP_CALL0; k++) args.push_back(Word(KETL_sref{&def_parms[k], 0, type_vector}));
            calls[name].push_back(args);
            Set(KETL_sref{&def_ret, 0, type_vector}, it->second(args));
            break;
        }
        case OP_IF:
            if (ua) *next = pc + (int)b.ofs;
            break;
        case OP_IFNOT:
            if (!ua) *next = pc + (int)b.ofs;
            break;
        case OP_GOTO:
            *next = pc + (int)a.ofs;
            break;

        // integers, and integers mixed with floats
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
        case OP_ADD_FI:
        case OP_ADD_IF: SetNum(c, na + nb, row.type_c); break;
        case OP_SUB_FI:
        case OP_SUB_IF: SetNum(c, na - nb, row.type_c); break;
        case OP_MUL_FI:
        case OP_MUL_IF: SetNum(c, na * nb, row.type_c); break;
        case OP_DIV_FI:
        case OP_DIV_IF: SetNum(c, na / nb, row.type_c); break;
        case OP_BITAND_FI:
        case OP_BITAND_IF: SetNum(c, (double)((int32_t)na & (int32_t)nb), row.type_c); break;
        case OP_BITOR_FI:
        case OP_BITOR_IF: SetNum(c, (double)((int32_t)na | (int32_t)nb), row.type_c); break;
        case OP_EQ_FI:
        case OP_EQ_IF: SetTruth(c, na == nb, row.type_c); break;
        case OP_NE_FI:
        case OP_NE_IF: SetTruth(c, na != nb, row.type_c); break;
        case OP_LE_FI:
        case OP_LE_IF: SetTruth(c, na <= nb, row.type_c); break;
        case OP_GE_FI:
        case OP_GE_IF: SetTruth(c, na >= nb, row.type_c); break;
        case OP_LT_FI:
        case OP_LT_IF: SetTruth(c, na < nb, row.type_c); break;
        case OP_GT_FI:
        case OP_GT_IF: SetTruth(c, na > nb, row.type_c); break;
        case OP_AND_FI:
        case OP_AND_IF: SetTruth(c, na != 0 && nb != 0, row.type_c); break;
        case OP_OR_FI:
        case OP_OR_IF: SetTruth(c, na != 0 || nb != 0, row.type_c); break;
        case OP_MUL_VI:
            for (unsigned int k = 0; k < 3; k++) SetFloat(c, Float(a, k) * (float)ib, k);
            break;
        case OP_MUL_IV:
            for (unsigned int k = 0; k < 3; k++) SetFloat(c, (float)ia * Float(b, k), k);
            break;

        // pointers: byte addresses; b counts words, or bytes for LOADP_U8
        case OP_ADD_PIW: Set(c, ua + 4 * ub); break;
        case OP_LOADP_F:
        case OP_LOADP_S:
        case OP_LOADP_ENT:
        case OP_LOADP_FLD:
        case OP_LOADP_FNC:
        case OP_LOADP_I:
        case OP_LOADP_P:
            if (!Load(ua + 4 * ub, 4, &w)) return false;
            Set(c, w);
            break;
        case OP_LOADP_U8:
            if (!Load(ua + ub, 1, &w)) return false;
            Set(c, w);
            break;

        // 64-bit integers and doubles: two words, the low one first
        case OP_ADD_I64: Set64(c, wa + wb); break;
        case OP_SUB_I64: Set64(c, wa - wb); break;
        case OP_MUL_I64: Set64(c, wa * wb); break;
        case OP_BITAND_I64: Set64(c, wa & wb); break;
        case OP_BITOR_I64: Set64(c, wa | wb); break;
        case OP_BITXOR_I64: Set64(c, wa ^ wb); break;
        case OP_LSHIFT_I64I: Set64(c, wa << (ub & 63)); break;
        case OP_RSHIFT_I64I: Set64(c, (uint64_t)(la >> (ub & 63))); break;
        case OP_EQ_I64: SetInt(c, wa == wb); break;
        case OP_NE_I64: SetInt(c, wa != wb); break;
        case OP_LE_I64: SetInt(c, la <= lb); break;
        case OP_LT_I64: SetInt(c, la < lb); break;
        case OP_LE_U64: SetInt(c, wa <= wb); break;
        case OP_LT_U64: SetInt(c, wa < wb); break;
        case OP_CONV_DI64: Set64(c, (uint64_t)(int64_t)Double(a)); break;
        case OP_CONV_I64D: SetDouble(c, (double)la); break;
        case OP_SUB_D: SetDouble(c, Double(a) - Double(b)); break;
        case OP_LE_D: SetInt(c, Double(a) <= Double(b)); break;
        case OP_LT_D: SetInt(c, Double(a) < Double(b)); break;
        default:
            return Fail(std::string("no evaluation of ") + row.name);
        }
        return true;
    }
};

}  // namespace ketltest
