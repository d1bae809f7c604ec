// Prefix terms: negation, unary plus and the not operators by kind, casts,
// vector constructors, dereference and address-of (also in the alternative
// syntax), pre-increments, sizeof and _length, the constant integer
// expression, and the condition state around parentheses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "exprfixture.h"

namespace {

using ketltest::Contains;
using ketltest::Lines;
using ketltest::Outcome;

// Feeds short expressions to the parser and checks what comes back: the operand, the statements
// emitted for it and the text of any error. A test calls Parse or ParseRef, skips if the outcome
// says a part is not built, and then reads the shared result or ref, often through Tree() or
// Code(). Those globals, the numstatements counter and the language flags persist from one parse
// to the next. Loops that look at emitted code therefore set numstatements back to first, and
// operands are given back before the next parse replaces them.
class PrefixTest : public ketltest::ExprTest {
protected:
    // The constant a value is, as the code generator evaluates it.
    static int64_t ConstInt(const KETL_sref &value) {
        // EvalConst gives null when the operand has no value at compile time. That case becomes
        // -999, so no expected constant may be -999 itself.
        const uint32_t *w = KETL_SRef_EvalConst(value);
        return w ? KETL_Eval_Int(w, value.cast) : -999;
    }
};

// The zero literal shows the kind chosen: 0f for a float, '0 0 0' for a vector, 0i for an integer.
// A comparison is negated as a float. The last case fixes the binding: -x + y must become (0f - x)
// + y, not 0f - (x + y).
TEST_F(PrefixTest, NegationIsZeroMinusTheOperandInItsKind) {
    const struct {
        const char *text;
        const char *tree;
    } cases[] = {
        {"-x", "(0f - x)"},     {"-v", "('0 0 0' - v)"}, {"-i", "(0i - i)"},
        {"-l", "(0l - l)"},     {"-d", "(0d - d)"},      {"-(x == y)", "(0f - (x == y))"},
        {"-x + y", "((0f - x) + y)"},
    };
    for (const auto &c : cases) {
        // Drops the statements of the previous case, so that every expression starts at the same
        // index.
        numstatements = first;
        Outcome o = Parse(c.text);
        KETL_SKIP_IF_NOT_BUILT(o);
        ASSERT_FALSE(o.parseerror || o.fatal) << c.text << "\n" << o.err;
        EXPECT_EQ(Tree(), c.tree) << c.text;
        KETL_FreeTemp(result);
    }
}

// The plus must leave no trace: no statement is added and the result is the variable itself, not a
// temporary copy.
TEST_F(PrefixTest, UnaryPlusPassesNumbersOnly) {
    for (const char *text : {"+x", "+v", "+i", "+u", "+l", "+ul", "+d"}) {
        Outcome o = Parse(text);
        KETL_SKIP_IF_NOT_BUILT(o);
        ASSERT_FALSE(o.parseerror) << text << "\n" << o.err;
        EXPECT_EQ(numstatements, first) << text;
        // Here text + 1 skips the sign, so "+ul" must give the symbol named "ul".
        EXPECT_EQ(result.sym->name, std::string(text + 1)) << text;
        KETL_FreeTemp(result);
    }
}

// Both signs refuse entities, minus also refuses strings, and plus refuses a comparison, although
// minus accepts one in the test above. The parse is abandoned, so there is no operand to give
// back.
TEST_F(PrefixTest, SignsRefuseWhatIsNotANumber) {
    const struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"-e", "error: type mismatch for -"},
        {"-s", "error: type mismatch for -"},
        {"+e", "error: type mismatch for +"},
        {"+(x == y)", "error: type mismatch for +"},   // a bool is no number here
    };
    for (const auto &c : cases) {
        Outcome o = Parse(c.text);
        KETL_SKIP_IF_NOT_BUILT(o);
        EXPECT_TRUE(o.parseerror) << c.text;
        EXPECT_TRUE(Contains(o.err, c.error)) << c.text;
    }
}

// The tree prints one "!" for every kind, so this shows that the operand is accepted and left
// unconverted. "!!x" must stay two operations and not fold back to x.
TEST_F(PrefixTest, NotOperatorsByKind) {
    const struct {
        const char *text;
        const char *tree;
    } cases[] = {
        {"!x", "!x"}, {"!v", "!v"}, {"!s", "!s"}, {"!e", "!e"}, {"!i", "!i"}, {"!!x", "!!x"},
    };
    for (const auto &c : cases) {
        numstatements = first;
        Outcome o = Parse(c.text);
        KETL_SKIP_IF_NOT_BUILT(o);
        ASSERT_FALSE(o.parseerror || o.fatal) << c.text << "\n" << o.err;
        EXPECT_EQ(Tree(), c.tree) << c.text;
        KETL_FreeTemp(result);
    }
}

// A cast binds tighter than a binary operator: in "(float)i * 2" only i is converted and the
// product is then a float one. Parentheses widen the cast to the whole sum, and a cast to the type
// the operand already has adds no conversion.
TEST_F(PrefixTest, ACastCoversOneTerm) {
    const struct {
        const char *text;
        const char *tree;
    } cases[] = {
        {"(float)i * 2", "(CONV_IF(i) * 2f)"},
        {"(int)x + i", "(CONV_FI(x) + i)"},
        {"(float)(i + j)", "CONV_IF((i + j))"},
        {"(float)x", "x"},
    };
    for (const auto &c : cases) {
        numstatements = first;
        Outcome o = Parse(c.text);
        KETL_SKIP_IF_NOT_BUILT(o);
        ASSERT_FALSE(o.parseerror || o.fatal) << c.text << "\n" << o.err;
        EXPECT_EQ(Tree(), c.tree) << c.text;
        KETL_FreeTemp(result);
    }
}

// Three constant elements fold into one vector constant, so no statement may appear. With two
// elements the closing brace stands where the second comma is due, which is why the error asks for
// a comma.
TEST_F(PrefixTest, AVectorTypeWithBracesConstructsAVector) {
    Outcome o = Parse("(vector){1, 2, 3}");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_EQ(ketltest::DescribeOperand(result), "'1 2 3'");
    EXPECT_EQ(numstatements, first);

    o = Parse("(vector){1, 2}");
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_TRUE(o.parseerror);
    EXPECT_TRUE(Contains(o.err, "expected ,"));
}

TEST_F(PrefixTest, DereferenceByKind) {
    KETL_type *fptr = KETL_PR_PointerType(type_float);
    KETL_def *p = Local(fptr, "p");
    KETL_def *fn = KETL_PR_GetDef(type_function, "fn", nullptr, 1, 0, 0);
    // Gives back the reference KETL_PR_GetDef returned. The table below still compares against fn,
    // so the definition has to outlive this call.
    KETL_FreeDef(fn);
    // a type with a default accessor member
    KETL_type *acc = KETL_PR_NewType("counter", ev_accessor, 0);
    acc->parentclass = type_float;
    acc->size = 1;
    AccessorEntry *entry = (AccessorEntry *)ketlHunkAlloc(sizeof(AccessorEntry));
    // The entry's type differs from the parent class, float, so the vector cast expected for "*a"
    // can only come from the accessor entry.
    entry->type = type_vector;
    entry->name = "";
    acc->accessors = entry;
    KETL_def *a = Local(acc, "a");
    flag_qcfuncs = 0;   // a function's own place

    const struct {
        const char *text;
        int kind;
        KETL_def *base;
        KETL_type *cast;
    } cases[] = {
        {"*p", REF_DEREF, p, type_float},
        {"*s", REF_STRCHAR, s, type_integer},
        {"*fn", REF_PLAIN, fn, type_function},
        {"*a", REF_ACCESSOR, a, type_vector},
    };
    for (const auto &c : cases) {
        Outcome o = ParseRef(c.text);
        KETL_SKIP_IF_NOT_BUILT(o);
        ASSERT_FALSE(o.parseerror) << c.text << "\n" << o.err;
        EXPECT_EQ(ref->kind, c.kind) << c.text;
        EXPECT_EQ(ref->base.sym, c.base) << c.text;
        EXPECT_EQ(ref->cast, c.cast) << c.text;
        EXPECT_EQ(ref->readonly, 0) << c.text;
        // The accessor field is compared only for this kind of reference; the other cases say
        // nothing about it.
        if (c.kind == REF_ACCESSOR) {
            EXPECT_EQ(ref->accessor, entry);
        }
        KETL_FreeTemp(ref->base);
    }

    Outcome o = ParseRef("*x");
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_TRUE(o.parseerror);
    EXPECT_TRUE(Contains(o.err, "error: Unable to dereference non-pointer type."));
    EXPECT_TRUE(Contains(o.err, "float x is defined here"));

    // With the flag on, the same "*fn" that gave the function itself above is refused.
    flag_qcfuncs = 1;
    o = ParseRef("*fn");
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_TRUE(Contains(o.err, "error: attempt to dereference function type."));
}

TEST_F(PrefixTest, TheAlternativeSyntaxUsesNumbersAsEntitiesPointersAndStrings) {
    flag_ketlx = 1;
    Outcome o = ParseRef("*x");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_EQ(ref->kind, REF_PLAIN);
    EXPECT_EQ(ref->cast, type_entity);
    // The symbol is still x and only the cast has changed: the float's storage is read as an
    // entity, with no conversion.
    EXPECT_EQ(ref->base.sym, x);
    KETL_FreeTemp(ref->base);

    // &f: the float's value is the pointer
    o = ParseRef("&x");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_EQ(ref->kind, REF_DEREF);
    EXPECT_EQ(ref->cast, type_float);
    EXPECT_EQ(ref->base.sym, x);
    KETL_FreeTemp(ref->base);
    // &s: the same place read as a float
    o = ParseRef("&s");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_EQ(ref->kind, REF_PLAIN);
    // Unlike &x, which goes through the value held in x, this stays a plain reference, and only
    // the type it is read as differs.
    EXPECT_EQ(ref->cast, type_float);
    KETL_FreeTemp(ref->base);

    o = ParseRef("@i");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_EQ(ref->cast, type_string);
    EXPECT_EQ(ref->base.sym, i);
    KETL_FreeTemp(ref->base);
    o = ParseRef("@e");
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_TRUE(Contains(o.err, "error: '@' operator only functions on floats and ints. go figure."));

    flag_ketlx = 0;
    o = ParseRef("@x");
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_TRUE(o.parseerror);   // no such operator
}

TEST_F(PrefixTest, TheAddressOfATemporaryIsRefused) {
    Outcome o = ParseRef("&(x + y)");
    KETL_SKIP_IF_NOT_BUILT(o);
    // This error is reported and counted, but does not abandon the parse. So parseerror stays
    // false although err holds text, and there is an operand to check and give back.
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_TRUE(Contains(o.err, "test.qc:1: error: Address-of temp on line test.qc:1"));
    EXPECT_EQ(pr_error_count, 1);
    EXPECT_TRUE(ref->base.sym->temp);   // the operand itself comes back
    KETL_FreeTemp(ref->base);
}

TEST_F(PrefixTest, TheAddressOfAVariable) {
    Outcome o = ParseRef("&x");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    // Stops here on a null cast, since the next checks read through it.
    ASSERT_NE(ref->cast, nullptr);
    EXPECT_EQ(ref->cast->type, ev_pointer);
    EXPECT_EQ(ref->cast->aux_type, type_float);
}

TEST_F(PrefixTest, PreIncrementsRefuseReadOnlyValuesAndOtherKinds) {
    const struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"++5", "error: ++ operator on read-only value"},
        {"--5", "error: -- operator on read-only value"},
        {"++v", "error: ++ operator on unsupported type"},
        {"--s", "error: ++ operator on unsupported type"},
        {"++e", "error: ++ operator on unsupported type"},
    };
    for (const auto &c : cases) {
        Outcome o = Parse(c.text);
        KETL_SKIP_IF_NOT_BUILT(o);
        EXPECT_TRUE(o.parseerror) << c.text;
        EXPECT_TRUE(Contains(o.err, c.error)) << c.text;
    }
}

// A decrement is an addition of -1 in the operand's own kind, so no subtraction opcode is
// expected.
TEST_F(PrefixTest, PreIncrementsStepByTheKind) {
    KETL_type *triple = KETL_PR_NewType("triple", ev_struct, 0);
    // A pointer steps by the size of what it points to: size 3 makes ++p add 3i, where an integer
    // would add 1i.
    triple->size = 3;
    KETL_def *p = Local(KETL_PR_PointerType(triple), "p");
    (void)p;
    // The sum is stored back; the emitter writes it into the variable at once.
    const struct {
        const char *text;
        const char *step;
    } cases[] = {
        {"++x", "ADD_F x, 1f -> x"},   {"--x", "ADD_F x, -1f -> x"},
        {"++i", "ADD_I i, 1i -> i"},   {"++l", "ADD_I64 l, 1l -> l"},
        {"--d", "ADD_D d, -1d -> d"},  {"++p", "ADD_PIW p, 3i -> p"},
    };
    for (const auto &c : cases) {
        numstatements = first;
        Outcome o = Parse(c.text);
        KETL_SKIP_IF_NOT_BUILT(o);
        ASSERT_FALSE(o.parseerror || o.fatal) << c.text << "\n" << o.err;
        EXPECT_EQ(Code(), Lines{c.step}) << c.text;
        // The increment changes a variable, so the statement must be marked as useful even though
        // nothing reads its result.
        EXPECT_EQ(ketl_usefulstatement, 1);
        KETL_FreeTemp(result);
    }
}

// Sizes are in bytes: ten floats of 4 give 40, a vector 3 * 4 = 12, and "abc" counts its
// terminator, 3 + 1 = 4. Without parentheses the operand runs on over the operator: "sizeof x * v"
// measures the vector product, 12.
TEST_F(PrefixTest, SizeofInBytesWithoutCode) {
    Local(type_float, "arr", 10);
    const struct {
        const char *text;
        int bytes;
    } cases[] = {
        {"sizeof(float)", 4},   {"sizeof(vector)", 12}, {"sizeof float", 4},   {"sizeof(__double)", 8},
        {"sizeof(\"abc\")", 4}, {"sizeof \"\"", 1},     {"sizeof(arr)", 40},   {"sizeof(v)", 12},
        {"sizeof(l)", 8},       {"sizeof(x + y)", 4},   {"sizeof(v * x)", 12}, {"sizeof x * v", 12},
        {"sizeof(x) + 1", -1},
    };
    for (const auto &c : cases) {
        numstatements = first;
        Outcome o = Parse(c.text);
        KETL_SKIP_IF_NOT_BUILT(o);
        ASSERT_FALSE(o.parseerror || o.fatal) << c.text << "\n" << o.err;
        // Stricter than the check above: a mere warning fails the case too.
        EXPECT_EQ(o.err, "") << c.text;
        if (c.bytes < 0) {
            // the parentheses end it: 4 + 1 (folded)
            ASSERT_NE(KETL_SRef_EvalConst(result), nullptr) << c.text;
            // The -1 is a marker and not a size, so this case must not reach the comparisons
            // below.
            continue;
        }
        EXPECT_EQ(result.cast, type_uint) << c.text;
        EXPECT_EQ(ConstInt(result), c.bytes) << c.text;
        EXPECT_EQ(numstatements, first) << c.text << ": the operand's code is dropped";
        KETL_FreeTemp(result);
    }
}

TEST_F(PrefixTest, SizeofOfACallEmitsNoCall) {
    // Declares the function so that the call can be parsed; the reference is not needed after
    // that.
    KETL_FreeDef(KETL_PR_GetDef(type_floatfunction, "fa", nullptr, 1, 0, 0));
    Outcome o = Parse("sizeof(fa())");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror || o.fatal) << o.err;
    EXPECT_EQ(ConstInt(result), 4);
    // The call is parsed to learn its type, a float of 4 bytes, but its code must not remain.
    EXPECT_EQ(numstatements, first);
    KETL_FreeTemp(result);
}

TEST_F(PrefixTest, SizeofDiagnostics) {
    flag_undefwordsize = 1;
    Outcome o = Parse("sizeof(float)");
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_TRUE(Contains(o.err, "error: sizeof was disabled, use array.length instead."));
    EXPECT_EQ(ConstInt(result), 4);   // counted, not unwound
    o = Parse("sizeof(x)");
    KETL_SKIP_IF_NOT_BUILT(o);
    // The full stop matters: it tells this message from the one for a type operand, which goes on
    // after a comma.
    EXPECT_TRUE(Contains(o.err, "error: sizeof was disabled."));
    // Turned off again so that the bit-field case below is judged on its own error.
    flag_undefwordsize = 0;

    // a type aligned to 3 bits
    KETL_type *bits3 = KETL_PR_NewType("bits3", ev_bitfield, 0);
    bits3->parentclass = type_integer;
    bits3->bits = 3;
    // Clears the old alignment bits before putting in 3, leaving the other flags alone. The cast
    // is there because the arithmetic is done in int while the field has 16 bits.
    bits3->flags = (uint16_t)((bits3->flags & ~TYPEFL_ALIGN_MASK) | (3 << TYPEFL_ALIGN_SHIFT));
    Local(bits3, "b");
    o = Parse("sizeof(b)");
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_TRUE(Contains(o.err, "error: sizeof on bit-field is invalid"));
}

// Lengths count elements, so "abc" gives 3 where sizeof gives 4 with the terminator. The result is
// a signed integer, while sizeof gives an unsigned one. For "v * 2" the multiplication must leave
// no statement behind.
TEST_F(PrefixTest, LengthOfArraysStringConstantsAndVectors) {
    Local(type_float, "arr", 3);
    const struct {
        const char *text;
        int length;
    } cases[] = {
        {"_length(\"abc\")", 3}, {"_length \"\"", 0}, {"_length(arr)", 3}, {"_length(v)", 3}, {"_length(v * 2)", 3},
    };
    for (const auto &c : cases) {
        numstatements = first;
        Outcome o = Parse(c.text);
        KETL_SKIP_IF_NOT_BUILT(o);
        ASSERT_FALSE(o.parseerror || o.fatal) << c.text << "\n" << o.err;
        EXPECT_EQ(result.cast, type_integer) << c.text;
        EXPECT_EQ(ConstInt(result), c.length) << c.text;
        EXPECT_EQ(numstatements, first) << c.text;
        KETL_FreeTemp(result);
    }

    // The string s is a variable, so its length is not known while compiling.
    Outcome o = Parse("_length(s)");
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_TRUE(o.parseerror);
    EXPECT_TRUE(Contains(o.err, "error: _length(string) requires an initialised constant"));
    o = Parse("_length(x)");
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_TRUE(Contains(o.err, "error: _length() unsupported argument type for intrinsic"));
}

TEST_F(PrefixTest, IntConstExprTakesWholeNumbersOnly) {
    // A named integer constant sharing a pooled constant's storage.
    KETL_sref five = KETL_MakeIntConst(5);
    KETL_def *named = KETL_PR_DummyDef(type_integer, "FIVE", nullptr, 0, five.sym, five.ofs, 1, GETDEF_CONST);
    named->constant = 1;
    named->flags |= DEFF_INITIALISED;
    // Given back only now, because the named constant above is built from its symbol and offset.
    KETL_FreeTemp(five);

    // What counts is the value and not the spelling: 3.0 is whole and passes, 3.5 does not.
    // 10000000000 is whole but beyond the largest 32-bit int, 2147483647, so it is refused as
    // well.
    const struct {
        const char *text;
        int value;   // -999: refused
    } cases[] = {
        {"3", 3},      {"3.0", 3},  {"2 + 3", 5},      {"0x10", 16}, {"-7", -7}, {"7i", 7},
        {"FIVE", 5},   {"FIVE * 2", 10}, {"3.5", -999}, {"\"s\"", -999}, {"x", -999}, {"10000000000", -999},
    };
    for (const auto &c : cases) {
        int value = -999;
        // The semicolon gives the expression a token to end at.
        char *text = Text(std::string(c.text) + ";");
        // KETL_PR_IntConstExpr returns a plain int instead of an operand, so the test runs it
        // itself and catches the value by reference. An error leaves before the assignment, and
        // value keeps its -999.
        Outcome o = Run([&] {
            ketltest::LexEnv::Start(text);
            value = KETL_PR_IntConstExpr();
        });
        KETL_SKIP_IF_NOT_BUILT(o);
        if (c.value == -999) {
            EXPECT_TRUE(o.parseerror) << c.text;
            EXPECT_TRUE(Contains(o.err, "error: Value is not an integer constant")) << c.text;
        } else {
            EXPECT_FALSE(o.parseerror) << c.text << "\n" << o.err;
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    // Using FIVE must mark the named definition itself, not just the pooled constant whose storage
    // it shares.
    EXPECT_TRUE(named->flags & DEFF_USED);
}

TEST_F(PrefixTest, ParenthesesInAConditionMarkTheirInside) {
    conditional = 1;
    Outcome o = Parse("(x)");
    KETL_SKIP_IF_NOT_BUILT(o);
    // The parentheses may change the state for their inside, but the caller's value has to be back
    // afterwards.
    EXPECT_EQ(conditional, 1);
    KETL_FreeTemp(result);
    // also when an error leaves the parentheses
    o = Parse("(x + )");
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_TRUE(o.parseerror);
    // In "(x + )" the error comes where the second operand is due, so the parentheses are never
    // closed in the normal way and the state must be restored on the error path.
    EXPECT_EQ(conditional, 1);
    conditional = 0;
    o = Parse("((x))");
    KETL_SKIP_IF_NOT_BUILT(o);
    // Starting from 0, nested parentheses must not leave the state switched on.
    EXPECT_EQ(conditional, 0);
    KETL_FreeTemp(result);
}

}  // namespace
