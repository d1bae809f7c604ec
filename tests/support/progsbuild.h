// A writer of small progs images by hand, for the interpreter's tests, from
// the image format alone: strings, globals, fields, functions and statements
// are added in order, and Bytes() lays them out as the header, the notice,
// the sections and an empty zip end record, in the 16-bit record form of a
// version-6 or version-7 image or in the 32-bit form.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "progsops.h"

namespace progstest {

class ProgsBuilder {
public:
    enum class Form { V6, V7, Wide };

    // Definition type codes.
    enum : uint32_t { kVoid = 0, kString = 1, kFloat = 2, kVector = 3, kEntity = 4, kField = 5, kFunction = 6,
                      kPointer = 7, kInteger = 8 };
    static constexpr uint32_t kReturn = 1;

    ProgsBuilder() {
        strings_.assign(2, '\0');
        globals_.assign(28, 0);   // 0, the return value, eight parameter slots
        statements_.push_back({0, 0, 0, 0});
        functions_.push_back({});
        globaldefs_.push_back({0, 0, 0});
        fielddefs_.push_back({0, 0, 0});
    }

    static constexpr uint32_t Parm(int slot) { return 4 + 3 * (uint32_t)slot; }

    uint32_t String(const std::string &s) {
        uint32_t ofs = (uint32_t)strings_.size();
        strings_ += s;
        strings_ += '\0';
        return ofs;
    }

    // Globals: each returns its word offset. A name makes a global definition.
    uint32_t Word(uint32_t w, const std::string &name = "", uint32_t type = kFloat) {
        uint32_t ofs = (uint32_t)globals_.size();
        globals_.push_back(w);
        if (!name.empty()) Def(type, ofs, name);
        return ofs;
    }
    uint32_t Float(float f, const std::string &name = "") { return Word(Bits(f), name, kFloat); }
    uint32_t Int(int32_t i, const std::string &name = "") { return Word((uint32_t)i, name, kInteger); }
    uint32_t Vector(float x, float y, float z, const std::string &name = "") {
        uint32_t ofs = Float(x);
        Float(y);
        Float(z);
        if (!name.empty()) Def(kVector, ofs, name);
        return ofs;
    }
    uint32_t Str(const std::string &s, const std::string &name = "") { return Word(String(s), name, kString); }
    uint32_t Reserve(uint32_t words, const std::string &name = "", uint32_t type = kFloat) {
        uint32_t ofs = (uint32_t)globals_.size();
        globals_.resize(globals_.size() + words, 0);
        if (!name.empty()) Def(type, ofs, name);
        return ofs;
    }
    void Set(uint32_t ofs, uint32_t w) { globals_.at(ofs) = w; }
    void SetFloat(uint32_t ofs, float f) { Set(ofs, Bits(f)); }
    void Def(uint32_t type, uint32_t ofs, const std::string &name) { globaldefs_.push_back({type, ofs, String(name)}); }

    // An entity field of the given words; returns the global holding its offset.
    uint32_t Field(const std::string &name, uint32_t type = kFloat, uint32_t words = 1) {
        uint32_t fieldofs = entityfields_;
        entityfields_ += words;
        fielddefs_.push_back({type, fieldofs, String(name)});
        return Word(fieldofs, name, kField);
    }

    // Statements: each returns its index.
    uint32_t Op(uint32_t opcode, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0) {
        statements_.push_back({opcode, a, b, c});
        return (uint32_t)statements_.size() - 1;
    }
    uint32_t Next() const { return (uint32_t)statements_.size(); }
    // A jump operand: the distance from statement at to statement to.
    static uint32_t To(uint32_t at, uint32_t to) { return (uint32_t)((int32_t)to - (int32_t)at); }
    void Patch(uint32_t statement, int operand, uint32_t value) {
        uint32_t *w[3] = {&statements_.at(statement).a, &statements_.at(statement).b, &statements_.at(statement).c};
        *w[operand] = value;
    }

    // A function whose code starts at the next statement; parms gives the
    // words of each parameter slot, which lie at the start of its locals.
    // Returns the global holding its number (named after it).
    uint32_t Function(const std::string &name, uint32_t parmstart = 0, uint32_t locals = 0,
                      std::vector<uint8_t> parms = {}) {
        FunctionRec f{};
        f.first = (int32_t)Next();
        f.parmstart = parmstart;
        f.locals = locals;
        f.name = String(name);
        f.file = String("test.qc");
        f.numparms = (uint32_t)parms.size();
        for (size_t i = 0; i < parms.size() && i < 8; i++) f.sizes[i] = parms[i];
        functions_.push_back(f);
        return Word((uint32_t)functions_.size() - 1, name, kFunction);
    }
    uint32_t Builtin(const std::string &name, int number) {
        FunctionRec f{};
        f.first = -number;
        f.name = String(name);
        f.file = String("test.qc");
        functions_.push_back(f);
        return Word((uint32_t)functions_.size() - 1, name, kFunction);
    }
    // Changes a field of the last function record (for bad images).
    void SetFunction(uint32_t index, int32_t first, int32_t parmstart, int32_t locals, int32_t numparms) {
        FunctionRec &f = functions_.at(index);
        f.first = first, f.parmstart = (uint32_t)parmstart, f.locals = (uint32_t)locals, f.numparms = (uint32_t)numparms;
    }
    uint32_t Functions() const { return (uint32_t)functions_.size(); }

    std::string Bytes(Form form = Form::V6, uint32_t crc = 0) const {
        bool wide = form == Form::Wide;
        std::string out(92, '\0');
        out += "\r\n\r\n";
        out += '\0';
        out += "\r\n\r\n";
        while (out.size() % 4) out += '\0';
        uint32_t h[23] = {0};
        h[0] = form == Form::V6 ? 6 : 7;
        h[1] = crc;
        h[22] = form == Form::V6 ? 0 : form == Form::V7 ? 0x021B1461 : 0x65167402;

        h[10] = (uint32_t)out.size();
        std::string s = strings_;
        h[11] = (uint32_t)s.size();
        while (s.size() % 4) s += '\0';
        out += s;

        h[2] = (uint32_t)out.size();
        h[3] = (uint32_t)statements_.size();
        for (const StatementRec &st : statements_) {
            if (wide) {
                Put32(out, st.op), Put32(out, st.a), Put32(out, st.b), Put32(out, st.c);
            } else {
                Put16(out, st.op), Put16(out, st.a), Put16(out, st.b), Put16(out, st.c);
            }
        }

        h[8] = (uint32_t)out.size();
        h[9] = (uint32_t)functions_.size();
        for (const FunctionRec &f : functions_) {
            Put32(out, (uint32_t)f.first), Put32(out, f.parmstart), Put32(out, f.locals), Put32(out, 0);
            Put32(out, f.name), Put32(out, f.file), Put32(out, f.numparms);
            out.append((const char *)f.sizes, 8);
        }

        auto defs = [&](const std::vector<DefRec> &list, uint32_t *ofs, uint32_t *count) {
            *ofs = (uint32_t)out.size();
            *count = (uint32_t)list.size();
            for (const DefRec &d : list) {
                if (wide)
                    Put32(out, d.type), Put32(out, d.ofs);
                else
                    Put16(out, d.type), Put16(out, d.ofs);
                Put32(out, d.name);
            }
        };
        defs(globaldefs_, &h[4], &h[5]);
        defs(fielddefs_, &h[6], &h[7]);

        h[12] = (uint32_t)out.size();
        h[13] = (uint32_t)globals_.size();
        for (uint32_t w : globals_) Put32(out, w);
        h[14] = entityfields_;
        h[17] = (uint32_t)out.size();

        uint32_t end = (uint32_t)out.size();
        Put32(out, 0x06054B50), Put32(out, 0), Put32(out, 0), Put32(out, 0), Put32(out, end), Put16(out, 0);
        for (int i = 0; i < 23; i++) memcpy(&out[4 * (size_t)i], &h[i], 4);
        return out;
    }

    static uint32_t Bits(float f) {
        uint32_t w;
        memcpy(&w, &f, 4);
        return w;
    }

private:
    struct StatementRec {
        uint32_t op, a, b, c;
    };
    struct FunctionRec {
        int32_t first = 0;
        uint32_t parmstart = 0, locals = 0, name = 0, file = 0, numparms = 0;
        uint8_t sizes[8] = {0};
    };
    struct DefRec {
        uint32_t type, ofs, name;
    };

    static void Put16(std::string &out, uint32_t v) {
        out += (char)(v & 0xff);
        out += (char)(v >> 8 & 0xff);
    }
    static void Put32(std::string &out, uint32_t v) {
        Put16(out, v & 0xffff);
        Put16(out, v >> 16);
    }

    std::string strings_;
    std::vector<uint32_t> globals_;
    std::vector<StatementRec> statements_;
    std::vector<FunctionRec> functions_;
    std::vector<DefRec> globaldefs_, fielddefs_;
    uint32_t entityfields_ = 0;
};

}  // namespace progstest
