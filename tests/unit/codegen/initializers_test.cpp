// Initialiser storage: values recorded at compile time in the initial
// words (the relocations the layout resolves for addresses, strings in
// pointers and functions not defined yet; bitfield members merged into
// their word), redeclarations checked against the earlier value, values
// stored by statements at run time, and the refusals on the way.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "emitfixture.h"
#include "progs.h"
#include "progsfixture.h"

namespace {

using ketltest::Lines;

// Init returns 1 when the value went into the definition's initial words, 0 when statements store
// it and -1 when the run was broken off. Tests pair that result with the words or with the printed
// statements.
class InitializersTest : public ketltest::ProgsTest {
protected:
    static bool Has(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

    // Takes no reference. Since Init hands the value's reference over, a test that passes a
    // definition as the value first adds one with KETL_ForceUnFreeDef.
    static KETL_sref At(KETL_def *d, unsigned int ofs = 0, KETL_type *cast = nullptr) {
        return KETL_sref{d, ofs, cast ? cast : d->type};
    }

    // Places the value (its reference handed over) into the target; the
    // result, or -1 when the run unwound.
    static int Init(KETL_def *def, KETL_sref value, KETL_sref target, KETL_type *type = nullptr, int bitofs = 0,
                    unsigned int flags = 0, ketltest::Outcome *out = nullptr) {
        // Stays -1 if an error leaves the lambda before the assignment is reached.
        int result = -1;
        ketltest::Outcome o = Run([&] {
            result = KETL_PR_GenerateInitializerType(def, value, target, type ? type : target.cast, bitofs, flags);
        });
        if (out) *out = o;
        return result;
    }

    static Lines Code(int from) {
        Lines out;
        for (int s = from; s < numstatements; s++) out.push_back(ketltest::DescribeStatement(statements[s]));
        return out;
    }

    // Initial words are raw 32-bit storage, so floats are compared by their bits, copied with
    // memcpy to avoid reading a float through an integer pointer.
    static uint32_t Bits(float f) {
        uint32_t u;
        memcpy(&u, &f, 4);
        return u;
    }

    // A relocation record on the definition's storage, or null.
    static KETL_def *RelocationOn(KETL_def *owner, const char *name) {
        // Records on different owners share one name, such as $reloc, so the owner in symbolheader
        // must match as well.
        for (KETL_def *d = pr.def_head.next; d; d = d->next)
            if (d->name && !strcmp(d->name, name) && d->symbolheader == owner) return d;
        return nullptr;
    }

    // A 16-bit signed member type.
    static KETL_type *Half() {
        // Takes half of a 32-bit word, yet its size is 1 because sizes count whole words; its
        // alignment is recorded as 16 bits.
        KETL_type *t = KETL_PR_NewType("half", ev_bitfield, 0);
        t->parentclass = type_integer;
        t->bits = 16;
        t->size = 1;
        t->flags = 16 << TYPEFL_ALIGN_SHIFT;
        return t;
    }

    // A struct of two 16-bit members in one word.
    static KETL_type *Pair() {
        // Lists no members: the tests pass the member type and bit offset to Init themselves.
        KETL_type *t = KETL_PR_NewType("pair", ev_struct, 0);
        t->size = 1;
        return t;
    }
};

TEST_F(InitializersTest, AGlobalIsInitialisedAtCompileTime) {
    int from = numstatements;
    KETL_def *g = Global(type_float, "g");
    ketltest::Outcome o;
    EXPECT_EQ(Init(g, KETL_MakeFloatConst(3), At(g), nullptr, 0, 0, &o), 1);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(g->symboldata[0], Bits(3));
    // Compile-time values must add no statements.
    EXPECT_EQ(numstatements, from);
    // a vector's three words, at the member's offset of a struct
    KETL_def *v = Global(type_vector, "v");
    EXPECT_EQ(Init(v, KETL_MakeVectorConst(1, 2, 3), At(v)), 1);
    EXPECT_EQ(v->symboldata[2], Bits(3));
    // a local constant too
    Begin("f");
    // GETDEF_CONST makes the difference: without it a local is initialised by statements, as the
    // next test shows.
    KETL_def *k = KETL_PR_GetDef(type_float, "k", pr_scope, 1, 0, GETDEF_CONST);
    EXPECT_EQ(Init(k, KETL_MakeFloatConst(5), At(k)), 1);
    EXPECT_EQ(k->symboldata[0], Bits(5));
    EXPECT_EQ(numstatements, pr_scope->code);
}

TEST_F(InitializersTest, ALocalIsInitialisedByStatements) {
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    KETL_function *fn = Begin("f");
    KETL_def *x = KETL_PR_GetDef(type_float, "x", pr_scope, 1, 0, 0);
    KETL_def *s = KETL_PR_GetDef(type_string, "s", pr_scope, 1, 0, 0);
    KETL_def *n = KETL_PR_GetDef(type_integer, "n", pr_scope, 1, 0, 0);
    KETL_def *l = KETL_PR_GetDef(type_int64, "l", pr_scope, 1, 0, 0);
    KETL_def *m = KETL_PR_GetDef(type_int64, "m", pr_scope, 1, 0, 0);
    KETL_type *five = KETL_PR_NewType("five", ev_struct, 0);
    five->size = 5;
    KETL_def *big = KETL_PR_GetDef(five, "big", pr_scope, 1, 0, 0);
    KETL_def *other = KETL_PR_GetDef(five, "other", pr_scope, 1, 0, 0);
    KETL_def *y = KETL_PR_GetDef(type_float, "y", pr_scope, 1, 0, 0);
    // Larger values are copied in the biggest pieces that fit: five words are a three-word vector
    // store and then a two-word store at offset 3. For null the same zero constant feeds both
    // stores.
    const struct {
        const char *what;
        KETL_def *def;
        KETL_sref value;
        Lines code;
    } cases[] = {
        {"float", x, KETL_MakeFloatConst(3), {"STORE_F 3f, x"}},
        {"string", s, KETL_MakeStringConst("hi"), {"STORE_S \"hi\", s"}},
        {"integer", n, KETL_MakeIntConst(4), {"STORE_I 4i, n"}},
        {"long", l, {m, 0, type_int64}, {"STORE_I64 m, l"}},
        {"not a constant", x, {y, 0, type_float}, {"STORE_F y, x"}},
        {"five words", big, {other, 0, five}, {"STORE_V other, big", "STORE_I64 other+3, big+3"}},
        {"five words of null", big, KETL_MakeIntConst(0), {"STORE_V '0 0 0', big", "STORE_I64 '0 0 0', big+3"}},
    };
    for (auto &c : cases) {
        int from = numstatements;
        // Init uses up one reference to the value, so one is added here and the lookup's own is
        // still there for the checks below.
        KETL_ForceUnFreeDef(c.value.sym);
        ketltest::Outcome o;
        EXPECT_EQ(Init(c.def, c.value, At(c.def), nullptr, 0, 0, &o), 0) << c.what;
        EXPECT_EQ(o.err, "") << c.what;
        EXPECT_EQ(Code(from), c.code) << c.what;
        EXPECT_EQ(c.def->refcount, 1) << c.what;   // the lookup's, nothing more
        // Only the locals among the values have a count that is known here; constants have no
        // scope and are passed over.
        if (c.value.sym->scope) {
            EXPECT_EQ(c.value.sym->refcount, 1) << c.what;
        }
    }
    // Storing by statements must leave the current function as it was.
    EXPECT_EQ(pr_scope, fn);
}

TEST_F(InitializersTest, AddressesAndStringsInGlobalsAreRelocated) {
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    KETL_def *filler = Global(type_float, "filler");
    KETL_def *target = Global(type_float, "target", 0, 4);
    KETL_def *ptr = Global(type_floatpointer, "ptr");
    KETL_def *cp = Global(KETL_PR_PointerType(type_uint8), "cp");
    flag_pointerrelocs = 1;
    ketltest::Outcome o;
    // &target[2]: a byte address, relocated to the target's final place
    EXPECT_EQ(Init(ptr, KETL_MakeGAddress(type_pointer, target, 2, 0), At(ptr), nullptr, 0, 0, &o), 1);
    EXPECT_EQ(o.err, "");
    // The word alone cannot hold the final address, so a record tied to ptr remembers which
    // definition has to be added later.
    KETL_def *r = RelocationOn(ptr, "$reloc");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(KETL_DefExtra(r).reloc, target);
    EXPECT_EQ(r->type, type_pointer);
    EXPECT_TRUE(r->constant);
    EXPECT_TRUE((r->flags & (DEFF_USED | DEFF_GENERATED | DEFF_INITIALISED)) ==
                (DEFF_USED | DEFF_GENERATED | DEFF_INITIALISED));
    // Two words of four bytes each; the place of target itself is still missing from this value.
    EXPECT_EQ(ptr->symboldata[0], 8u);

    // a string in a pointer to char: the string's offset once placed
    KETL_sref hello = KETL_MakeStringConst("hello");
    // Read before the layout runs, to be compared with the final word of cp.
    uint32_t offset = hello.sym->symboldata[0];
    KETL_ForceUnFreeDef(hello.sym);
    EXPECT_EQ(Init(cp, hello, At(cp)), 1);
    KETL_def *sr = RelocationOn(cp, "$reloc");
    ASSERT_NE(sr, nullptr);
    EXPECT_EQ(sr->type, type_string);
    EXPECT_EQ(KETL_DefExtra(sr).reloc, hello.sym);

    // These statements use filler, ptr and cp. None of them names target, which is reached only
    // through the relocation of ptr.
    Emit(OP_STORE_F, At(filler), At(filler));
    Emit(OP_STORE_F, At(ptr, 0, type_float), At(ptr, 0, type_float));
    Emit(OP_STORE_F, At(cp, 0, type_float), At(cp, 0, type_float));
    o = Run([] {
        KETL_FlagKeptDefs();
        KETL_UnmarshalLocals();
    });
    EXPECT_EQ(o.err, "");
    // The layout adds the byte address of target and sets the top bit: with target at word 100 the
    // result would be 8 + 400 = 408, or 0x80000198.
    EXPECT_EQ(ketl_pr_globals[ptr->ofs], (8u + 4u * (uint32_t)target->ofs) | 0x80000000u);
    // A string in a pointer ends up as its plain offset, without the top bit.
    EXPECT_EQ(ketl_pr_globals[cp->ofs], offset);
}

TEST_F(InitializersTest, PointerInitialisersWithoutPointerRelocationsAreCounted) {
    KETL_def *target = Global(type_float, "target");
    KETL_def *ptr = Global(type_floatpointer, "ptr");
    flag_pointerrelocs = 0;
    int errors = pr_error_count;
    ketltest::Outcome o;
    // The result is still 1 and the relocation record is still made: the error is counted and does
    // not break off the run.
    EXPECT_EQ(Init(ptr, KETL_MakeGAddress(type_pointer, target, 0, 0), At(ptr), nullptr, 0, 0, &o), 1);
    EXPECT_TRUE(Has(o.err, "error: preinitialised pointer variables is disabled for this target")) << o.err;
    EXPECT_EQ(pr_error_count, errors + 1);
    EXPECT_NE(RelocationOn(ptr, "$reloc"), nullptr);
}

TEST_F(InitializersTest, AFunctionNotDefinedYetIsRelocatedWhenItIs) {
    KETL_def *later = Global(type_function, "later", GETDEF_CONST);
    KETL_def *fnvar = Global(type_function, "fnvar");
    // A stale value, to show that the word is really cleared and not just left at 0.
    fnvar->symboldata[0] = 99;
    ketltest::Outcome o;
    KETL_ForceUnFreeDef(later);
    EXPECT_EQ(Init(fnvar, At(later), At(fnvar), nullptr, 0, 0, &o), 1);
    EXPECT_EQ(o.err, "");
    // Functions use a record name of their own, $relocf, where addresses and strings use $reloc.
    KETL_def *r = RelocationOn(fnvar, "$relocf");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(KETL_DefExtra(r).reloc, later);
    EXPECT_EQ(r->type, type_function);
    EXPECT_EQ(fnvar->symboldata[0], 0u);
    EXPECT_EQ(later->refcount, 0);

    // anything else without a value yet is 0, with a warning
    KETL_def *g = Global(type_float, "g");
    // A constant with neither a value nor DEFF_INITIALISED, and not a function, so there is
    // nothing to relocate later.
    KETL_def *unset = Global(type_float, "unset", GETDEF_CONST);
    g->symboldata[0] = 7;
    EXPECT_EQ(Init(g, At(unset), At(g), nullptr, 0, 0, &o), 1);
    EXPECT_TRUE(Has(o.err, "warning: initializer for g is not initialised yet, unset will be treated as 0")) << o.err;
    EXPECT_EQ(g->symboldata[0], 0u);
}

TEST_F(InitializersTest, ARedeclarationMustGiveTheSameValue) {
    KETL_def *k = Global(type_float, "k", GETDEF_CONST);
    EXPECT_EQ(Init(k, KETL_MakeFloatConst(2), At(k)), 1);
    // Set by hand so that the following calls count as redeclarations and are compared with the
    // stored 2.
    k->flags |= DEFF_INITIALISED;
    ketltest::Outcome o;
    EXPECT_EQ(Init(k, KETL_MakeFloatConst(2), At(k), nullptr, 0, 0, &o), 1);
    EXPECT_EQ(o.err, "");
    // The refusal is a parse error that breaks off the run, hence -1, and the stored value must
    // survive it.
    EXPECT_EQ(Init(k, KETL_MakeFloatConst(3), At(k), nullptr, 0, 0, &o), -1);
    EXPECT_TRUE(o.parseerror);
    EXPECT_TRUE(Has(o.err, "error: incompatible redeclaration")) << o.err;
    EXPECT_EQ(k->symboldata[0], Bits(2));
    // replacing is allowed with the replace flag, and for a noref one
    EXPECT_EQ(Init(k, KETL_MakeFloatConst(3), At(k), nullptr, 0, 2, &o), 1);
    EXPECT_EQ(k->symboldata[0], Bits(3));
    k->flags |= DEFF_NOREF;
    EXPECT_EQ(Init(k, KETL_MakeFloatConst(4), At(k), nullptr, 0, 0, &o), 1);
    EXPECT_EQ(k->symboldata[0], Bits(4));
    // Taken off again, so that k returns to the state in which a different value is refused.
    k->flags &= ~DEFF_NOREF;
    // an uninitialised value counts as 0
    KETL_def *unset = Global(type_float, "unset", GETDEF_CONST);
    KETL_def *z = Global(type_float, "z", GETDEF_CONST);
    z->flags |= DEFF_INITIALISED;
    // unset stands for 0, which is what z holds, so the values agree and only the warning is left.
    EXPECT_EQ(Init(z, At(unset), At(z), nullptr, 0, 0, &o), 1);
    EXPECT_TRUE(Has(o.err, "warning Z302: initializer is not initialised, unset will be treated as 0")) << o.err;
    EXPECT_FALSE(o.parseerror);
}

TEST_F(InitializersTest, AFunctionRedeclaredAsABuiltinKeepsItsBody) {
    KETL_function *body = Begin("think");
    End(body);
    KETL_def *think = body->def;
    KETL_def *other = Global(type_function, "otherbuiltin", GETDEF_CONST);
    KETL_function *builtin = KETL_PR_GenerateBuiltinFunction(other, 12, other->name);
    // A function's value is its index in the functions table, here found by subtracting the
    // table's start.
    other->symboldata[0] = (uint32_t)(builtin - functions);
    other->flags |= DEFF_INITIALISED;
    ketltest::Outcome o;
    KETL_ForceUnFreeDef(other);
    EXPECT_EQ(Init(think, At(other), At(think), nullptr, 0, 0, &o), 1);
    EXPECT_TRUE(
        Has(o.err, "warning Z129: incompatible redeclaration. Ignoring replacement of qc function with builtin."))
        << o.err;
    // think still selects the function with the body, so the builtin was dropped with no more than
    // a warning.
    EXPECT_EQ(think->symboldata[0], (uint32_t)(body - functions));

    // parseentitydata declared as builtin 608 becomes 613
    KETL_function *ped = Builtin("parseentitydata", 608);
    KETL_def *peddef = ped->def;
    KETL_function *replacement = Builtin("replacement", 700);
    KETL_ForceUnFreeDef(replacement->def);
    EXPECT_EQ(Init(peddef, At(replacement->def), At(peddef), nullptr, 0, 0, &o), 1);
    EXPECT_TRUE(Has(o.err, "warning Z129: incompatible redeclaration. Please validate builtin numbers. "
                           "parseentitydata is #613"))
        << o.err;
    // The number changes inside the existing function record, to 613 and not to the 700 of the
    // replacement; the definition goes on selecting that same record.
    EXPECT_EQ(ped->builtin, 613);
    EXPECT_EQ(peddef->symboldata[0], (uint32_t)(ped - functions));
}

TEST_F(InitializersTest, BitfieldMembersShareTheirWord) {
    KETL_type *half = Half();
    KETL_def *g = Global(Pair(), "g");
    EXPECT_EQ(Init(g, KETL_MakeIntConst(0x1234), At(g, 0, half), half, 0), 1);
    // Only the low 16 bits of -1 are kept and moved up by 16, while the 0x1234 of the first member
    // stays, giving 0xFFFF1234.
    EXPECT_EQ(Init(g, KETL_MakeIntConst(-1), At(g, 0, half), half, 16), 1);
    EXPECT_EQ(g->symboldata[0], 0xFFFF1234u);
    int errors = pr_error_count;
    ketltest::Outcome o;
    // Bits 24 to 39 would be needed, which runs past the end of the word at 32.
    Init(g, KETL_MakeIntConst(1), At(g, 0, half), half, 24, 0, &o);
    EXPECT_TRUE(Has(o.err, "error: bitfield cross 32bit boundary")) << o.err;
    EXPECT_EQ(pr_error_count, errors + 1);
    // a bit offset past a whole word moves to the next word
    KETL_type *two = KETL_PR_NewType("two", ev_struct, 0);
    two->size = 2;
    KETL_def *h = Global(two, "h");
    Init(h, KETL_MakeIntConst(5), At(h, 0, half), half, 48);
    // Bit offset 48 is one whole word of 32 and 16 bits more, so the value lands in the upper half
    // of word 1.
    EXPECT_EQ(h->symboldata[1], 5u << 16);
}

TEST_F(InitializersTest, ABitfieldMemberOfALocalIsMergedAtRunTime) {
    // With BITCOPY_I the member is merged in place; without it each
    // member's merged word is stored, keeping the other member's bits.
    KETL_type *half = Half();
    // The second BITCOPY_I operand holds the width in its low byte and the bit offset above it: 16
    // is width 16 at offset 0, and 4112 is 16 * 256 + 16. Without that opcode, 4294901760
    // (0xFFFF0000) clears the low half before 5 is merged in, and 65535 clears the high half; the
    // second value is 0, so no BITOR_I follows.
    const struct {
        unsigned int revision;
        int result;
        Lines code;
    } cases[] = {
        {6614, 1, {"BITCOPY_I 5i, 16u -> s", "BITCOPY_I '0 0 0', 4112u -> s"}},
        {5768, 0, {"BITAND_I s, 4294901760u -> temp_0", "BITOR_I 5i, temp_0 -> s", "BITAND_I s, 65535u -> s"}},
    };
    for (auto &c : cases) {
        KETL_OPCodeSetTarget(TARGET_ZARN, c.revision);
        // A function per revision, so that each round declares a fresh local s.
        Begin(qcva("f%u", c.revision));
        KETL_def *s = KETL_PR_GetDef(Pair(), "s", pr_scope, 1, 0, 0);
        int from = numstatements;
        ketltest::Outcome o;
        EXPECT_EQ(Init(s, KETL_MakeIntConst(5), At(s, 0, half), half, 0, 0, &o), c.result);
        EXPECT_EQ(Init(s, KETL_MakeIntConst(0), At(s, 0, half), half, 16, 0, &o), c.result);
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(Code(from), c.code) << c.revision;
        EXPECT_EQ(s->refcount, 1);
        // Each temporary used for merging must have been given back, or it would stay occupied.
        for (int t = 0; t < tempsused; t++) EXPECT_EQ(tempsinfo[t].def->refcount, 0) << c.revision;
        ketltest::Outcome cross;
        // Bits 24 to 39 do not fit in one word. For a local this breaks off the run, where the
        // global in the previous test only had the error counted.
        EXPECT_EQ(Init(s, KETL_MakeIntConst(1), At(s, 0, half), half, 24, 0, &cross), -1);
        EXPECT_TRUE(Has(cross.err, "error: s dynamically initialised (16 bit)")) << cross.err;
    }
}

TEST_F(InitializersTest, InitialisersThatAreRefused) {
    KETL_def *g = Global(type_float, "g");
    KETL_def *var = Global(type_float, "other");
    int errors = pr_error_count;
    ketltest::Outcome o;
    KETL_ForceUnFreeDef(var);
    // The error is counted but the call still finishes with 1, and the reference to other is given
    // back all the same.
    EXPECT_EQ(Init(g, At(var), At(g), nullptr, 0, 0, &o), 1);
    EXPECT_TRUE(Has(o.err, "error: initializer for 'g' is not constant")) << o.err;
    EXPECT_TRUE(Has(o.err, "other is defined here")) << o.err;
    EXPECT_EQ(pr_error_count, errors + 1);
    EXPECT_EQ(var->refcount, 0);

    // a bit offset on a type without bits
    Init(g, KETL_MakeFloatConst(1), At(g), nullptr, 8, 0, &o);
    EXPECT_TRUE(Has(o.err, "error: 'g' is not word aligned")) << o.err;
    // Without a definition to name, the message falls back to a placeholder.
    Init(nullptr, KETL_MakeFloatConst(1), At(g), nullptr, 8, 0, &o);
    EXPECT_TRUE(Has(o.err, "error: '<unknown>' is not word aligned")) << o.err;

    // a local that was initialised already cannot be by statements again
    Begin("f");
    KETL_def *x = KETL_PR_GetDef(type_float, "x", pr_scope, 1, 0, 0);
    // Stands in for an earlier initialiser, so the one below is the second.
    x->flags |= DEFF_INITIALISED;
    EXPECT_EQ(Init(x, KETL_MakeFloatConst(1), At(x), nullptr, 0, 0, &o), -1);
    EXPECT_TRUE(o.parseerror);
    EXPECT_TRUE(Has(o.err, "error: x initialised twice")) << o.err;
}

TEST_F(InitializersTest, TheStatementAnnotationStoresItsTextIntoTheNote) {
    Begin("f");
    KETL_PR_StatementAnnotation("step %d of %s", 3, "five");
    KETL_PR_StatementAnnotation("again");
    // The text is formatted at compile time, so each annotation costs one store of a finished
    // string.
    EXPECT_EQ(Code(pr_scope->code), (Lines{"STORE_S \"step 3 of five\", #note", "STORE_S \"again\", #note"}));
    KETL_def *note = KETL_PR_GetDef(nullptr, "#note", nullptr, 0, 0, 0);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->type, type_string);
    // The note is global although both annotations were made inside a function, so every function
    // can share it.
    EXPECT_EQ(note->scope, nullptr);
    KETL_FreeDef(note);
    EXPECT_EQ(note->refcount, 0);
}

}  // namespace
