// Pooled constants: one definition per value and width, the truncation
// warnings, strings plain, translatable and with inner NUL bytes, address
// immediates, and the compile-time evaluation of constants.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "codegenfixture.h"

namespace {

// Word reads a definition's raw 32-bit storage through the symbol alone. It ignores the
// reference's own offset and cast and does not check the index against symbolsize, so the caller
// must stay within the constant's width.
class ConstantsTest : public ketltest::CodegenTest {
protected:
    static uint32_t Word(KETL_sref r, int i = 0) { return r.sym->symboldata[i]; }
};

// Several fields are checked on one three-word vector. The chain check must come before the float
// constant is made at the end, because a new definition would become the tail in its place.
TEST_F(ConstantsTest, AnImmediateKeepsItsWordsBehindTheRecordOnTheProgramChain) {
    KETL_sref v = KETL_MakeVectorConst(1, 2, 3);
    KETL_def *d = v.sym;
    EXPECT_STREQ(d->name, "IMMEDIATE");
    EXPECT_EQ(d->constant, 1);
    EXPECT_EQ(d->scope, nullptr);
    EXPECT_EQ(d->arraysize, 0);
    EXPECT_EQ(d->ofs, 0);
    EXPECT_EQ(d->symbolheader, d);
    EXPECT_EQ(d->symbolsize, 3);
    // The value sits directly after the KETL_def record in memory, so d + 1 is the address of its
    // first word.
    EXPECT_EQ((void *)d->symboldata, (void *)(d + 1));
    EXPECT_TRUE(d->flags & DEFF_INITIALISED);
    EXPECT_FALSE(d->flags & DEFF_USED);    // only the one-word ones are used at once
    EXPECT_EQ(pr.def_tail, d);
    EXPECT_EQ(d->refcount, 1);
    float f[3];
    // The words are stored as raw bits, so copying them into a float array reads the components
    // without converting the integers.
    memcpy(f, d->symboldata, sizeof(f));
    EXPECT_EQ(f[0], 1);
    EXPECT_EQ(f[2], 3);
    EXPECT_TRUE(KETL_MakeFloatConst(5).sym->flags & DEFF_USED);
}

TEST_F(ConstantsTest, OneDefinitionPerValueAndWidth) {
    // The declarators run left to right, so the float is created first and its type stays on the
    // shared definition. The other two calls return the same symbol with their own cast and add
    // one reference each, which gives the count of 3.
    KETL_sref zf = KETL_MakeFloatConst(0), zi = KETL_MakeIntConst(0), zu = KETL_MakeUIntConst(0);
    EXPECT_EQ(zf.sym, zi.sym);   // 0.0 and 0 share one definition, typed by its first user
    EXPECT_EQ(zf.sym, zu.sym);
    EXPECT_EQ(zf.sym->type, type_float);
    EXPECT_EQ(zi.cast, type_integer);
    EXPECT_EQ(zu.cast, type_uint);
    EXPECT_EQ(zf.sym->refcount, 3);
    EXPECT_TRUE(KETL_SRef_IsNull(zf));
    EXPECT_TRUE(KETL_SRef_IsNull(zi));

    // The value alone is not enough for a match. A 64-bit zero and a zero vector have two and
    // three zero words, so neither may reuse the one-word zero.
    EXPECT_NE(KETL_MakeInt64Const(0).sym, zf.sym);       // two words
    EXPECT_NE(KETL_MakeVectorConst(0, 0, 0).sym, zf.sym);
    // The stored type does not separate constants of equal width: a double 0.0 and a 64-bit
    // integer 0 are the same two zero words.
    EXPECT_EQ(KETL_MakeDoubleConst(0).sym, KETL_MakeUInt64Const(0).sym);
    EXPECT_EQ(KETL_MakeFloatConst(1.5f).sym, KETL_MakeFloatConst(1.5f).sym);
    EXPECT_NE(KETL_MakeFloatConst(1.5f).sym, KETL_MakeFloatConst(-1.5f).sym);
    // values whose words xor to the same key stay apart
    KETL_sref a = KETL_MakeVectorConst(1, 2, 2), b = KETL_MakeVectorConst(1, 3, 3);
    // The second and third words cancel in both vectors, leaving the bits of 1.0 as the key: 2 xor
    // 2 and 3 xor 3 are both zero. The lookup must therefore compare the full words after a key
    // match.
    EXPECT_NE(a.sym, b.sym);
    EXPECT_EQ(KETL_MakeVectorConst(1, 2, 2).sym, a.sym);
    KETL_sref l = KETL_MakeInt64Const(0x100000001ll);
    EXPECT_EQ(Word(l, 0), 1u);   // low word first
    EXPECT_EQ(Word(l, 1), 1u);
    // Both values have a key of zero, from 1 xor 1 and 2 xor 2, yet they must remain two
    // definitions.
    EXPECT_NE(KETL_MakeInt64Const(0x200000002ll).sym, l.sym);
}

// A 32-bit constant keeps the low word of its operand and warns only if the value does not fit.
// 4294967297 is 2^32 + 1, so 1 is stored, while 2147483648 keeps its bits but reads back as a
// negative int.
TEST_F(ConstantsTest, IntegersBeyond32BitsAreTruncatedWithWarning15) {
    // The message is the complete diagnostic output expected, so an empty string means the value
    // must be accepted silently.
    const struct {
        bool isunsigned;
        long long value;
        const char *message;
        uint32_t stored;
    } cases[] = {
        {false, 4294967296ll, "test.qc:1: warning Z312: Constant int operand 4294967296 will be truncated to 0\n", 0},
        {false, 2147483648ll, "test.qc:1: warning Z312: Constant int operand 2147483648 will be truncated to "
                              "-2147483648\n", 0x80000000u},
        {false, -2147483648ll, "", 0x80000000u},
        {false, -1, "", 0xFFFFFFFFu},
        {true, 4294967295ll, "", 0xFFFFFFFFu},
        {true, 4294967297ll, "test.qc:1: warning Z312: Constant int operand 4294967297 will be truncated to 1\n", 1},
    };
    for (auto &c : cases) {
        KETL_sref r;
        ketltest::Outcome o = Run([&] {
            r = c.isunsigned ? KETL_MakeUIntConst((uint64_t)c.value) : KETL_MakeIntConst(c.value);
        });
        EXPECT_EQ(o.err, c.message) << c.value;
        EXPECT_EQ(Word(r), c.stored) << c.value;
    }
    // The two-word makers take the extreme values of their types without a diagnostic, since
    // nothing has to be cut off.
    ketltest::Outcome o = Run([] {
        KETL_MakeInt64Const(INT64_MIN);
        KETL_MakeUInt64Const(UINT64_MAX);
        KETL_MakeDoubleConst(1e300);
    });
    EXPECT_EQ(o.err, "");
}

TEST_F(ConstantsTest, StringsArePooledByExactText) {
    KETL_sref a = KETL_MakeStringConst("abc");
    EXPECT_EQ(KETL_MakeStringConst("abc").sym, a.sym);
    // Each call for the same text takes its own reference on the pooled definition, so two calls
    // leave a count of 2.
    EXPECT_EQ(a.sym->refcount, 2);
    EXPECT_EQ(a.cast, type_string);
    // The constant's single word is an offset into the strings table, not a pointer, so the
    // table's base must be added to reach the text.
    EXPECT_STREQ(strings + Word(a), "abc");
    EXPECT_STREQ(a.sym->filen, "test.qc");
    EXPECT_EQ(a.sym->constant, 1);
    EXPECT_STREQ(KETL_SRef_EvalStringConst(a), "abc");
    // exact even when names ignore case
    KETL_UseInsensitiveHashes();
    EXPECT_NE(KETL_MakeStringConst("ABC").sym, a.sym);
    // The hash choice is shared state, so exact hashing is put back before the remaining lookups.
    KETL_UseExactHashes();
    // the empty string is a string too
    KETL_sref e = KETL_MakeStringConst("");
    EXPECT_EQ(KETL_MakeStringConst("").sym, e.sym);
    EXPECT_STREQ(KETL_SRef_EvalStringConst(e), "");
}

// A text with a NUL inside gets a new definition and a new place in the strings table on every
// call, even when the bytes are identical.
TEST_F(ConstantsTest, StringsWithInnerNulBytesAreNeverPooled) {
    // The array holds five bytes: a, b, NUL, c and the closing NUL. The length passed below
    // therefore includes the terminator, just as 3 does for "ab".
    const char text[] = "ab\0c";
    KETL_sref a = KETL_MakeStringConstLength(text, 5);
    KETL_sref b = KETL_MakeStringConstLength(text, 5);
    EXPECT_NE(a.sym, b.sym);
    EXPECT_NE(Word(a), Word(b));
    EXPECT_EQ(memcmp(strings + Word(a), text, 5), 0);
    // Read as a C string, the longer text also ends after "ab", so a lookup that stopped at the
    // first NUL would wrongly merge the two.
    EXPECT_NE(KETL_MakeStringConst("ab").sym, a.sym);
    // the length of a text without inner NUL pools it
    EXPECT_EQ(KETL_MakeStringConstLength("ab", 3).sym, KETL_MakeStringConst("ab").sym);
}

// Equal translatable texts share one definition among themselves, but never with the plain
// constant of the same text, which must keep its value if the translatable one is replaced.
TEST_F(ConstantsTest, TranslatableStringsAreRealGlobalsPooledApart) {
    KETL_sref plain = KETL_MakeStringConst("hello");
    KETL_sref t1 = KETL_MakeTranslateStringConst("hello");
    KETL_sref t2 = KETL_MakeTranslateStringConst("hello");
    KETL_sref t3 = KETL_MakeTranslateStringConst("bye");
    EXPECT_NE(t1.sym, plain.sym);
    EXPECT_EQ(t1.sym, t2.sym);
    EXPECT_STREQ(t1.sym->name, "dotranslate_1");
    // The second request for "hello" reuses dotranslate_1 and takes no number, so the next new
    // text gets 2.
    EXPECT_STREQ(t3.sym->name, "dotranslate_2");
    EXPECT_EQ(t1.sym->constant, 0);
    // Masking with the four flags and comparing with the same mask requires all of them to be set,
    // where a plain truth test would pass with just one.
    EXPECT_EQ(t1.sym->flags & (DEFF_TRANSLATABLE | DEFF_KEPT | DEFF_USED | DEFF_INITIALISED),
              (uint32_t)(DEFF_TRANSLATABLE | DEFF_KEPT | DEFF_USED | DEFF_INITIALISED));
    EXPECT_STREQ(strings + Word(t1), "hello");
    EXPECT_EQ(KETL_SRef_EvalConst(t1), nullptr);   // not a constant: the engine may replace it
}

// An address immediate stores only an offset, and the definition it points at is kept beside it as
// the relocation. It is pooled by target, offset and type.
TEST_F(ConstantsTest, AddressImmediates) {
    KETL_type *s = KETL_PR_NewType("S", ev_struct, 0);
    s->size = 4;
    KETL_def *d = KETL_PR_GetDef(s, "d", nullptr, 1, 0, 0);
    KETL_sref p = KETL_MakeGAddress(type_pointer, d, 0, 0);
    EXPECT_EQ(KETL_DefExtra(p.sym).reloc, d);
    // The link runs both ways: the target also records the immediate made for it, next to the
    // immediate's own reloc.
    EXPECT_EQ(KETL_DefExtra(d).gaddress, p.sym);
    EXPECT_EQ(Word(p), 0u);
    EXPECT_FALSE(p.sym->flags & DEFF_INITIALISED);
    EXPECT_EQ(KETL_SRef_EvalConst(p), nullptr);   // relocated: no compile-time value
    EXPECT_EQ(KETL_MakeGAddress(type_pointer, d, 0, 0).sym, p.sym);
    EXPECT_NE(KETL_MakeGAddress(type_integer, d, 0, 0).sym, p.sym);   // another kind

    ketltest::Outcome o = Run([&] {
        // The third argument counts words and the fourth counts bits. For a pointer the result is
        // in bytes: 2 * 4 + 8 / 8 = 9.
        EXPECT_EQ(Word(KETL_MakeGAddress(type_pointer, d, 2, 8)), 9u);     // bytes: 2 words and a byte
        // With an integer type the result is in words: 1 + 64 / 32 = 3.
        EXPECT_EQ(Word(KETL_MakeGAddress(type_integer, d, 1, 64)), 3u);    // words
    });
    EXPECT_EQ(o.err, "");
    KETL_sref fine;
    // Four bits are less than a byte, so they cannot be expressed in a pointer. The error is
    // reported, but a usable reference still comes back with the whole words alone, 3 * 4 = 12.
    o = Run([&] { fine = KETL_MakeGAddress(type_pointer, d, 3, 4); });
    EXPECT_EQ(o.err, "test.qc:1: error: pointer has too fine granularity\n");
    EXPECT_EQ(Word(fine), 12u);
    KETL_sref t = KETL_GetTemp(type_float);
    o = Run([&] { KETL_MakeGAddress(type_float, t.sym, 0, 0); });
    EXPECT_EQ(o.err, "test.qc:1: error: generating reloc of temp\n");
    // The errors above were provoked on purpose, so the shared counter is cleared before the test
    // ends.
    pr_error_count = 0;
}

TEST_F(ConstantsTest, EvalConstReadsInitialisedConstantsAndMarksThemUsed) {
    KETL_sref v = KETL_MakeVectorConst(1, 2, 3);
    // The offset of 2 selects the third word of the vector, so the value read back is the z
    // component, 3.
    const uint32_t *w = KETL_SRef_EvalConst(KETL_sref{v.sym, 2, type_float});
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(KETL_Eval_Float(w, type_float), 3);
    // Making a vector leaves this flag clear, so it is the evaluation that sets it.
    EXPECT_TRUE(v.sym->flags & DEFF_USED);
    KETL_def *var = KETL_PR_GetDef(type_float, "var", nullptr, 1, 0, 0);
    // Both conditions are needed for a compile-time value. The variable has neither here, then
    // only the constant mark, and is accepted once DEFF_INITIALISED is added.
    EXPECT_EQ(KETL_SRef_EvalConst(Ref(var)), nullptr);
    var->constant = 1;
    EXPECT_EQ(KETL_SRef_EvalConst(Ref(var)), nullptr);   // not initialised
    var->flags |= DEFF_INITIALISED;
    // The result points at the definition's own storage rather than a copy, so it is valid only as
    // long as the definition is.
    EXPECT_EQ(KETL_SRef_EvalConst(Ref(var)), var->symboldata);
    EXPECT_EQ(KETL_SRef_EvalConst(nullsref), nullptr);
    // Whether a zero word counts as null depends on the cast: the same zero integer is not null as
    // a string but is null as a pointer.
    EXPECT_FALSE(KETL_SRef_IsNull(KETL_sref{KETL_MakeIntConst(0).sym, 0, type_string}));
    EXPECT_FALSE(KETL_SRef_IsNull(KETL_MakeFloatConst(1)));
    EXPECT_TRUE(KETL_SRef_IsNull(KETL_sref{KETL_MakeIntConst(0).sym, 0, type_pointer}));
}

// Conversion to integer drops the fraction toward zero, so -2.75 gives -2, and clamps a float that
// is too large, so 1e30 gives INT64_MAX. An unsigned 2^63 keeps its bits and therefore comes out
// as INT64_MIN.
TEST_F(ConstantsTest, IntegerAndFloatValuesOfEachKind) {
    const struct {
        KETL_sref c;
        KETL_type *type;
        long long asint;
        float asfloat;
    } cases[] = {
        {KETL_MakeFloatConst(-2.75f), type_float, -2, -2.75f},
        {KETL_MakeIntConst(-7), type_integer, -7, -7},
        {KETL_MakeUIntConst(4000000000u), type_uint, 4000000000ll, 4e9f},
        {KETL_MakeInt64Const(-5000000000ll), type_int64, -5000000000ll, -5e9f},
        {KETL_MakeUInt64Const(1ull << 63), type_uint64, INT64_MIN, 9.2233720368547758e18f},
        {KETL_MakeDoubleConst(-9.99), type_double, -9, -9.99f},
        {KETL_MakeIntConst(1), type_bint, 1, 1},   // a bool is its base type
        {KETL_MakeFloatConst(1e30f), type_float, INT64_MAX, 1e30f},
    };
    for (auto &c : cases) {
        const uint32_t *w = KETL_SRef_EvalConst(c.c);
        EXPECT_EQ(KETL_Eval_Int(w, c.type), c.asint) << c.type->name;
        EXPECT_FLOAT_EQ(KETL_Eval_Float(w, c.type), c.asfloat) << c.type->name;
    }
    // A missing value and a string have no number. Each call reports an error and returns 0, so
    // callers cannot tell failure from a real zero by the result alone.
    ketltest::Outcome o = Run([] {
        EXPECT_EQ(KETL_Eval_Int(nullptr, type_float), 0);
        const uint32_t *w = KETL_SRef_EvalConst(KETL_MakeStringConst("x"));
        EXPECT_EQ(KETL_Eval_Int(w, type_string), 0);
        EXPECT_EQ(KETL_Eval_Float(w, type_string), 0);
    });
    EXPECT_EQ(o.err, "test.qc:1: error: Not an initialised constant\n"
                     "test.qc:1: error: Unable to evaluate to numeric constant\n"
                     "test.qc:1: error: Unable to evaluate to numeric constant\n");
    EXPECT_EQ(pr_error_count, 3);
    pr_error_count = 0;
}

// Truth depends on the type as well as the words, and for strings and vectors also on the two
// flags set for each row.
TEST_F(ConstantsTest, TruthOfEachKind) {
    // These are float bit patterns: a quiet NaN, -0.0 and 1.0. Read as a float, -0.0 is false, but
    // the same word is true as an integer because it is not zero.
    uint32_t nan = 0x7FC00000u, minuszero = 0x80000000u, one = 0x3F800000u;
    // Without flag_ifvector only x is examined, so a vector with just y set is false. With the
    // flag any nonzero component makes it true.
    const uint32_t zeroes[3] = {0, 0, 0}, xonly[3] = {one, 0, 0}, yonly[3] = {0, one, 0};
    // The low word comes first, so as a 64-bit integer this is 2^32 and true, while a 32-bit read
    // sees only the leading zero.
    const uint32_t hightword[2] = {0, 1};
    KETL_sref empty = KETL_MakeStringConst(""), full = KETL_MakeStringConst("x");
    const struct {
        const uint32_t *value;
        KETL_type *type;
        int ifstring, ifvector;
        bool truth;
    } cases[] = {
        {nullptr, type_float, 0, 0, false},
        {&nan, type_float, 0, 0, true},
        {&minuszero, type_float, 0, 0, false},
        {&one, type_float, 0, 0, true},
        {xonly, type_vector, 0, 0, true},
        {yonly, type_vector, 0, 0, false},
        {yonly, type_vector, 0, 1, true},
        {zeroes, type_vector, 0, 1, false},
        {hightword, type_int64, 0, 0, true},
        {hightword, type_integer, 0, 0, false},
        {&minuszero, type_integer, 0, 0, true},
        {&minuszero, type_bfloat, 0, 0, true},   // a bool's word, not its float
        {KETL_SRef_EvalConst(empty), type_string, 0, 0, empty.sym->symboldata[0] != 0},
        {KETL_SRef_EvalConst(empty), type_string, 1, 0, false},
        {KETL_SRef_EvalConst(full), type_string, 1, 0, true},
    };
    for (auto &c : cases) {
        flag_ifstring = c.ifstring;
        flag_ifvector = c.ifvector;
        // The first row has no value, so the failure message must test the pointer before printing
        // its first word.
        EXPECT_EQ(KETL_Eval_Truth(c.value, c.type), c.truth) << c.type->name << " " << (c.value ? *c.value : 0);
    }
    // The flags are global and would otherwise keep the last row's settings for the code that
    // follows.
    flag_ifstring = flag_ifvector = 0;
    KETL_type *s = KETL_PR_NewType("S", ev_struct, 0);
    s->size = 3;
    ketltest::Outcome o = Run([&] {
        // A struct draws a warning but is still evaluated over its words: a nonzero second word is
        // enough to make it true.
        EXPECT_TRUE(KETL_Eval_Truth(yonly, s));
        EXPECT_FALSE(KETL_Eval_Truth(zeroes, s));
    });
    EXPECT_EQ(o.err, "test.qc:1: warning: conditional type mismatch: struct\n"
                     "test.qc:1: warning: conditional type mismatch: struct\n");
}

// Rounding goes toward zero, and a whole number in range is silent. Values no int can hold, such
// as 1e20 and NaN, give INT32_MIN with a warning.
TEST_F(ConstantsTest, RoundingAFloatWarnsWhenItLosesTheFraction) {
    const struct {
        float value;
        int result;
        bool warns;
    } cases[] = {{3.0f, 3, false}, {-3.75f, -3, true}, {0.5f, 0, true}, {1e20f, INT32_MIN, true}, {NAN, INT32_MIN, true}};
    for (auto &c : cases) {
        int r = 0;
        ketltest::Outcome o = Run([&] { r = KETL_PR_RoundFloatConst(c.value); });
        EXPECT_EQ(r, c.result) << c.value;
        EXPECT_EQ(!o.err.empty(), c.warns) << c.value;
    }
    // The table checks only whether something was reported, so this call pins down the exact
    // wording once.
    ketltest::Outcome o = Run([] { KETL_PR_RoundFloatConst(-3.75f); });
    EXPECT_EQ(o.err, "test.qc:1: warning Z312: Constant float operand -3.750000 will be truncated to -3\n");
}

TEST_F(ConstantsTest, StrlenOfAConstantString) {
    KETL_sref out = nullsref;
    EXPECT_TRUE(KETL_Intrinsic_strlen(&out, KETL_SRef_EvalConst(KETL_MakeStringConst("hello"))));
    // The folded length is an ordinary pooled float, so making 5 again yields the same definition.
    EXPECT_EQ(out.sym, KETL_MakeFloatConst(5).sym);
    EXPECT_EQ(out.cast, type_float);
    EXPECT_TRUE(KETL_Intrinsic_strlen(&out, KETL_SRef_EvalConst(KETL_MakeStringConst(""))));
    EXPECT_EQ(KETL_Eval_Float(KETL_SRef_EvalConst(out), type_float), 0);
    // Clearing the output first lets the next checks show that a refused call leaves it untouched.
    out = nullsref;
    // The last two bytes are one UTF-8 character, so the text has 5 bytes but 4 characters. The
    // call returns false and does not fold a length.
    EXPECT_FALSE(KETL_Intrinsic_strlen(&out, KETL_SRef_EvalConst(KETL_MakeStringConst("caf\xc3\xa9"))));
    EXPECT_EQ(out.sym, nullptr);
    EXPECT_FALSE(KETL_Intrinsic_strlen(&out, nullptr));
}

}  // namespace
