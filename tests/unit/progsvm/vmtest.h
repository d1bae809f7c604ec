// Helpers of the interpreter's tests: words of values, and running a
// hand-built image in any record form.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "progsbuild.h"
#include "progsreader.h"
#include "progsvm.h"

namespace vmtest {

using progstest::ProgsBuilder;
using progstest::Vm;
using progstest::VmOptions;
using Words = std::vector<uint32_t>;
namespace op = progstest::op;

inline Words F(float f) { return {ProgsBuilder::Bits(f)}; }
inline Words I(int32_t i) { return {(uint32_t)i}; }
inline Words U(uint32_t u) { return {u}; }
inline Words V(float x, float y, float z) {
    return {ProgsBuilder::Bits(x), ProgsBuilder::Bits(y), ProgsBuilder::Bits(z)};
}
inline Words Q(uint64_t q) { return {(uint32_t)q, (uint32_t)(q >> 32)}; }
inline Words D(double d) {
    uint64_t q;
    memcpy(&q, &d, 8);
    return Q(q);
}

// Globals holding the words, three at least so that any operand fits.
inline uint32_t Place(ProgsBuilder &b, const Words &w) {
    uint32_t ofs = b.Reserve(w.size() > 3 ? (uint32_t)w.size() : 3);
    for (size_t i = 0; i < w.size(); i++) b.Set(ofs + (uint32_t)i, w[i]);
    return ofs;
}

// The image read back and made ready to run; the reader must take it whole.
struct Loaded {
    progstest::Image image;
    std::unique_ptr<Vm> vm;
};
inline Loaded Load(const ProgsBuilder &b, ProgsBuilder::Form form = ProgsBuilder::Form::V6, VmOptions options = {}) {
    Loaded l;
    l.image = progstest::ReadProgs(b.Bytes(form));
    EXPECT_EQ(l.image.error, "");
    l.vm.reset(new Vm(l.image, options));
    EXPECT_EQ(l.vm->Error(), "");
    return l;
}

// Runs main and gives what it printed, or "error: " and the fault.
inline std::string Output(const ProgsBuilder &b, ProgsBuilder::Form form = ProgsBuilder::Form::V6,
                          VmOptions options = {}) {
    progstest::VmRun r = progstest::RunImage(b.Bytes(form), "main", options);
    return r.error.empty() ? r.output : "error: " + r.error;
}

// Prints the string in the global through a builtin named print.
struct Printer {
    uint32_t print, ftos;
    explicit Printer(ProgsBuilder &b) : print(b.Builtin("print", 1)), ftos(b.Builtin("ftos", 2)) {}
    void Str(ProgsBuilder &b, uint32_t global) const {
        b.Op(op::STORE_S, global, ProgsBuilder::Parm(0));
        b.Op(op::CALL1, print);
    }
    void Float(ProgsBuilder &b, uint32_t global) const {
        b.Op(op::STORE_F, global, ProgsBuilder::Parm(0));
        b.Op(op::CALL1, ftos);
        Str(b, ProgsBuilder::kReturn);
    }
    void Text(ProgsBuilder &b, const std::string &text) const { Str(b, b.Str(text)); }
};

}  // namespace vmtest
