// Type interning, the three comparisons, derived types, lookup of named
// types in scope and the printed text form of types.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ketlhost.h"
#include "ground.h"
#include "lex.h"
#include "parser.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Builds type records, then checks which of them are shared, how the three comparisons judge them
// and what TypeName prints. The base types made in SetUp serve as building blocks. Func and Make
// create a new record on each call, which the comparison tests rely on, since a record compared
// with itself is equal at once. The KETL_PR_ functions for pointers, fields, functions and methods
// return an earlier equal record where there is one, and numtypeinfos shows whether a record was
// added.
class TypeNamesTest : public ketltest::CompileTest {
protected:
    void SetUp() override {
        CompileTest::SetUp();
        // The order matters: the limits come first, then the tables, then the base types, which
        // are themselves records in a table.
        maxtypeinfos = 4096;
        MAX_REGS = 512;
        KETL_AllocTables();
        // New records are stamped with the current file and line. The duplicate test changes both
        // to tell a fresh stamp from a copied one.
        s_filen = "defs.qc";
        pr_source_line = 5;
        flag_qcfuncs = 1;
        KETL_MakeBaseTypes();
    }

    // Members not passed in stay zero, so a parameter has no default, offset or array size unless
    // a test sets one. In flags, bit 1 means optional, and 2 is the value MakeThiscall gives the
    // hidden parameter.
    static KETL_param P(KETL_type *type, const char *name, uint8_t flags = 0, uint8_t out = 0) {
        KETL_param p{};
        p.type = type;
        p.paramname = name;
        p.flags = flags;
        p.out = out;
        return p;
    }
    // A fresh (not interned) function type with its own parameter array.
    static KETL_type *Func(KETL_type *ret, std::vector<KETL_param> params, uint16_t flags = 0) {
        KETL_type *t = KETL_PR_NewType("$func", ev_function, 0);
        t->aux_type = ret;
        // The flags are added to those KETL_PR_NewType has set, not put in their place.
        t->flags |= flags;
        t->num_parms = (int)params.size();
        // One element more than needed is requested, so that a function without parameters does
        // not ask for zero bytes.
        t->params = (KETL_param *)ketlHunkAlloc(sizeof(KETL_param) * (params.size() + 1));
        // The data pointer of an empty vector may be null, which memcpy must not be given even for
        // a length of 0.
        if (!params.empty())
            memcpy(t->params, params.data(), sizeof(KETL_param) * params.size());
        return t;
    }
    // What aux means depends on the kind: the pointee of a pointer, the value of a field, the base
    // of an enum or the target of a typedef. A parent turns an entity into a class and gives an
    // accessor its underlying type.
    static KETL_type *Make(const char *name, KETL_typekind kind, KETL_type *aux = nullptr,
                           KETL_type *parent = nullptr) {
        KETL_type *t = KETL_PR_NewType(name, kind, 0);
        t->aux_type = aux;
        t->parentclass = parent;
        return t;
    }
    static std::string Name(KETL_type *t, int size = 512) {
        // The buffer starts out full of '#', so a text that lacked its terminator would not pass
        // by luck.
        std::vector<char> buf((size_t)size, '#');
        char *r = TypeName(t, buf.data(), size);
        EXPECT_EQ(r, buf.data());
        return r;
    }
};

TEST_F(TypeNamesTest, PointerTypesAreCachedAndNamedByTheirPointee) {
    int before = numtypeinfos;
    KETL_type *p = KETL_PR_PointerType(type_float);
    EXPECT_EQ(KETL_PR_PointerType(type_float), p);
    EXPECT_STREQ(p->name, "float*");
    EXPECT_EQ(p->type, ev_pointer);
    EXPECT_EQ(p->aux_type, type_float);
    EXPECT_EQ(p->size, 1);
    EXPECT_EQ(type_float->ptrto, p);
    // Two calls add just one record, because the second finds the pointer in type_float->ptrto.
    EXPECT_EQ(numtypeinfos, before + 1);
    KETL_type *pp = KETL_PR_PointerType(p);
    EXPECT_STREQ(pp->name, "float**");
    EXPECT_EQ(pp->aux_type, p);
}

TEST_F(TypeNamesTest, PointerToAnEqualBaseSharesTheEarlierRecord) {
    // A copy of float with an empty cache gets the pointer already made for float.
    KETL_type *p = KETL_PR_PointerType(type_float);
    // The twin has float's shape but its own empty cache, so the earlier pointer has to be found
    // by comparing records. It is then stored in the twin's cache as well.
    KETL_type *twin = KETL_PR_DuplicateType(type_float, 0);
    // If the copy had brought the cache along, the next check would pass without any search, so
    // the test stops here in that case.
    ASSERT_EQ(twin->ptrto, nullptr);
    EXPECT_EQ(KETL_PR_PointerType(twin), p);
    EXPECT_EQ(twin->ptrto, p);
}

// The limit covers the added character too. For 200 letters the star falls off the end, while the
// dot in front leaves room for 126 letters.
TEST_F(TypeNamesTest, DerivedNamesAreCutAt127Characters) {
    std::string longname(200, 'n');
    KETL_type *t = Make(ketlHunkStrdup(longname.c_str()), ev_float);
    EXPECT_EQ(std::string(KETL_PR_PointerType(t)->name), std::string(127, 'n'));
    EXPECT_EQ(std::string(KETL_PR_FieldType(t)->name), "." + std::string(126, 'n'));
}

TEST_F(TypeNamesTest, FieldTypesAreCachedAndSizedByTheirValue) {
    KETL_type *f = KETL_PR_FieldType(type_vector);
    EXPECT_EQ(KETL_PR_FieldType(type_vector), f);
    EXPECT_EQ(type_vector->fldto, f);
    EXPECT_STREQ(f->name, ".vector");
    EXPECT_EQ(f->type, ev_field);
    EXPECT_EQ(f->aux_type, type_vector);
    // A field takes the size of its value, 3 for a vector; a pointer to float has size 1.
    EXPECT_EQ(f->size, 3);
    // The base field of float is named differently, so it is not reused.
    EXPECT_NE(KETL_PR_FieldType(type_float), type_floatfield);
}

TEST_F(TypeNamesTest, GeneratedFunctionTypesWithOneSignatureAreOneRecord) {
    KETL_param a[] = {P(type_vector, "org"), P(type_float, nullptr, 1)};
    KETL_param b[] = {P(type_vector, "org"), P(type_float, nullptr, 1)};
    KETL_type *f1 = KETL_PR_GenFunctionType(type_float, a, 2);
    // The count is taken after the first type exists, so the one added record belongs to the
    // second call, even though that call returns the first type.
    int count = numtypeinfos;
    KETL_type *f2 = KETL_PR_GenFunctionType(type_float, b, 2);
    EXPECT_EQ(f1, f2);
    EXPECT_EQ(numtypeinfos, count + 1);         // the second draft stays unused
    // Parameter names take part in interning.
    KETL_param c[] = {P(type_vector, "pos"), P(type_float, nullptr, 1)};
    // The comparison behind the sharing must look at parameter names, which typecmp ignores in
    // function types. Otherwise "org" and "pos" would end up in one record.
    EXPECT_NE(KETL_PR_GenFunctionType(type_float, c, 2), f1);
    EXPECT_NE(KETL_PR_GenFunctionType(type_void, a, 2), f1);
}

TEST_F(TypeNamesTest, GeneratedFunctionTypeCopiesOnlyTheSignatureParts) {
    KETL_def d{};
    // Each member gets a value that can be recognised, to show which ones are carried over. Of the
    // flags 0xFF just the low two bits remain, giving 3. The offset and array size survive, but
    // the bit offset and the default are dropped.
    KETL_param src = P(type_float, nullptr, 0xFF, 2);
    src.ofs = 7;
    src.bitofs = 9;
    src.arraysize = 4;
    src.defltvalue = KETL_sref{&d, 1, type_float};
    // The name lives in a local array, so a type that kept this pointer would be left with a
    // dangling name once the array is gone.
    char name[] = "value";
    KETL_param named = P(type_vector, name);
    KETL_param args[] = {src, named};
    KETL_type *f = KETL_PR_GenFunctionType(type_void, args, 2);
    EXPECT_STREQ(f->name, "$func");
    EXPECT_EQ(f->type, ev_function);
    EXPECT_EQ(f->aux_type, type_void);
    EXPECT_EQ(f->flags & (TYPEFL_VARARGS | TYPEFL_VARGS_COUNT), 0);
    ASSERT_EQ(f->num_parms, 2);
    const KETL_param &p = f->params[0];
    EXPECT_EQ(p.type, type_float);
    EXPECT_EQ(p.flags, 3);
    EXPECT_EQ(p.out, 2);
    EXPECT_EQ(p.ofs, 7);
    EXPECT_EQ(p.bitofs, 0);
    EXPECT_EQ(p.arraysize, 4);
    EXPECT_EQ(p.defltvalue.cast, nullptr);
    EXPECT_EQ(p.defltvalue.sym, nullptr);
    // A null parameter name is stored as an empty text, so both spellings of "unnamed" give the
    // same signature.
    ASSERT_NE(p.paramname, nullptr);
    EXPECT_STREQ(p.paramname, "");
    EXPECT_STREQ(f->params[1].paramname, "value");
    EXPECT_NE(f->params[1].paramname, name);    // a copy in the hunk
}

TEST_F(TypeNamesTest, FindTypeReturnsTheFirstEqualRecordOrACopy) {
    KETL_type *a = Make("thing", ev_float);
    KETL_type *b = Make("thing", ev_float);
    EXPECT_EQ(KETL_PR_FindType(a), a);
    // The search gives the oldest equal record, even when the argument is itself a record in the
    // table. Callers must go on with the returned pointer, not the one they passed.
    EXPECT_EQ(KETL_PR_FindType(b), a);          // the later one is left unused

    // This type is a local variable and not a table record, so it has to be copied to be kept. The
    // second search finds that copy and adds nothing.
    KETL_type outside{};
    outside.type = ev_vector;
    outside.name = "elsewhere";
    outside.size = 3;
    outside.flags = 32 << TYPEFL_ALIGN_SHIFT;
    int count = numtypeinfos;
    KETL_type *copy = KETL_PR_FindType(&outside);
    EXPECT_EQ(numtypeinfos, count + 1);
    // The copy takes the next free slot, whose index is the count from before the call.
    EXPECT_EQ(copy, &ketl_typeinfo[count]);
    EXPECT_STREQ(copy->name, "elsewhere");
    EXPECT_EQ(KETL_PR_FindType(&outside), copy);
    EXPECT_EQ(numtypeinfos, count + 1);
}

TEST_F(TypeNamesTest, DuplicateTypeCopiesTheShapeAndResetsTheRest) {
    // Null is passed through, so a type without an auxiliary type needs no check before it is
    // duplicated.
    EXPECT_EQ(KETL_PR_DuplicateType(nullptr, 1), nullptr);
    KETL_function fn{};
    KETL_type *ret = Make("r", ev_float);
    KETL_type *t = Func(ret, {P(type_float, "a"), P(type_vector, "b")},
                        TYPEFL_VARARGS | TYPEFL_VARGS_DOUBLE | TYPEFL_VARGS_COUNT);
    // The old alignment is cleared before 16 is put in, as OR alone would mix the two values. The
    // typedef bit is set so that its loss in the copy can be seen.
    t->flags = (uint16_t)((t->flags & ~TYPEFL_ALIGN_MASK) | TYPEFL_TYPEDEF | (16 << TYPEFL_ALIGN_SHIFT));
    t->parentclass = type_entity;
    t->bits = 12;
    t->size = 5;
    // The address of fn merely serves as a recognisable non-null value; the test compares it and
    // does not read through it.
    t->accessors = reinterpret_cast<AccessorEntry *>(&fn);
    t->scope = &fn;
    t->ptrto = type_intpointer;
    t->fldto = type_floatfield;
    // The position changes after t was made, so the copy shows whether it gets the current place
    // or that of its source.
    s_filen = "later.qc";
    pr_source_line = 40;

    KETL_type *d = KETL_PR_DuplicateType(t, 0);
    EXPECT_NE(d, t);
    EXPECT_EQ(d->type, ev_function);
    EXPECT_EQ(d->name, t->name);
    EXPECT_EQ(d->aux_type, ret);
    EXPECT_EQ(d->num_parms, 2);
    // The copy has its own parameter array with equal bytes, so changing a parameter of one type
    // leaves the other alone.
    EXPECT_NE(d->params, t->params);
    EXPECT_EQ(memcmp(d->params, t->params, 2 * sizeof(KETL_param)), 0);
    EXPECT_EQ(d->accessors, t->accessors);
    EXPECT_EQ(d->size, 5);
    EXPECT_EQ(d->bits, 12);
    EXPECT_EQ(d->parentclass, type_entity);
    EXPECT_EQ(d->flags, TYPEFL_VARARGS | TYPEFL_VARGS_DOUBLE | TYPEFL_VARGS_COUNT | (16 << TYPEFL_ALIGN_SHIFT));
    EXPECT_STREQ(d->filen, "later.qc");
    EXPECT_EQ(d->line, 40);
    EXPECT_EQ(d->scope, nullptr);
    // The caches start empty because the cached pointer and field types refer to the original
    // record, not to the copy.
    EXPECT_EQ(d->ptrto, nullptr);
    EXPECT_EQ(d->fldto, nullptr);

    // A nonzero second argument duplicates the auxiliary type as well, giving a new record with
    // the same name; with 0 the two types share it.
    KETL_type *deep = KETL_PR_DuplicateType(t, 1);
    ASSERT_NE(deep->aux_type, nullptr);
    EXPECT_NE(deep->aux_type, ret);
    EXPECT_STREQ(deep->aux_type->name, "r");
}

TEST_F(TypeNamesTest, ThiscallAddsAHiddenThisInFront) {
    KETL_type *cls = Make("Monster", ev_entity, nullptr, type_entity);
    KETL_type *f = Func(type_void, {P(type_float, "dmg", 1), P(type_vector, "dir")}, TYPEFL_VARARGS);
    // The typedef bit and the cached pointer are set on the source so that their absence from the
    // method type means something.
    f->flags |= TYPEFL_TYPEDEF;
    f->ptrto = type_intpointer;
    memset(pr_parm_names, 0, sizeof(pr_parm_names));
    strcpy(pr_parm_names[0], "dmg");
    strcpy(pr_parm_names[1], "dir");
    // The last two slots are filled to watch the end of the shift: "second last" moves from 134 to
    // 135, and the name that was in 135 is dropped.
    strcpy(pr_parm_names[134], "second last");
    strcpy(pr_parm_names[135], "last");

    KETL_type *m = KETL_PR_MakeThiscall(f, cls);
    ASSERT_EQ(m->num_parms, 3);
    EXPECT_STREQ(m->params[0].paramname, "this");
    EXPECT_EQ(m->params[0].flags, 2);
    EXPECT_EQ(m->params[0].out, 0);
    EXPECT_EQ(m->params[0].type, KETL_PR_PointerType(cls));
    EXPECT_STREQ(m->params[0].type->name, "Monster*");
    // The declared parameters follow the hidden one byte for byte, so each index is one higher
    // than in the plain function type.
    EXPECT_EQ(memcmp(&m->params[1], f->params, 2 * sizeof(KETL_param)), 0);
    EXPECT_EQ(m->aux_type, type_void);
    EXPECT_EQ(m->flags & TYPEFL_TYPEDEF, 0);
    EXPECT_EQ(m->flags & TYPEFL_VARARGS, TYPEFL_VARARGS);
    EXPECT_EQ(m->ptrto, nullptr);
    EXPECT_EQ(m->fldto, nullptr);
    EXPECT_EQ(f->num_parms, 2);                 // the original is untouched

    // The global list of parameter names moves along with the parameters, which keeps name and
    // parameter at the same index.
    EXPECT_STREQ(pr_parm_names[0], "this");
    EXPECT_STREQ(pr_parm_names[1], "dmg");
    EXPECT_STREQ(pr_parm_names[2], "dir");
    EXPECT_STREQ(pr_parm_names[135], "second last");

    // The method form is interned.
    EXPECT_EQ(KETL_PR_MakeThiscall(f, cls), m);
}

TEST_F(TypeNamesTest, TypeForNameRespectsScopeAndLooksThroughOneTypedef) {
    KETL_function fna{}, fnb{};
    KETL_type *local = KETL_PR_NewType("S", ev_struct, 1);
    // Setting scope ties a type to one function. It is found while pr_scope is that function, but
    // neither in another function nor with no scope at all.
    local->scope = &fna;
    pr_scope = &fnb;
    EXPECT_EQ(KETL_TypeForName("S"), nullptr);
    pr_scope = nullptr;
    EXPECT_EQ(KETL_TypeForName("S"), nullptr);
    pr_scope = &fna;
    EXPECT_EQ(KETL_TypeForName("S"), local);

    // A global of the same name made earlier is found outside that function.
    KETL_type *global = KETL_PR_NewType("T", ev_struct, 1);
    // The local record is newer than the global one. In another function the search has to pass
    // over it and still reach the older global.
    KETL_type *shadow = KETL_PR_NewType("T", ev_struct, 1);
    shadow->scope = &fna;
    pr_scope = &fnb;
    EXPECT_EQ(KETL_TypeForName("T"), global);
    pr_scope = &fna;
    EXPECT_EQ(KETL_TypeForName("T"), shadow);

    // typedef records give their target, one level only.
    KETL_type *alias = KETL_PR_NewType("speed", ev_typedef, 1);
    alias->aux_type = type_float;
    // Looking up "velocity" gives the record of "speed", not float, so a caller that wants the
    // base type has to follow aux_type itself.
    KETL_type *alias2 = KETL_PR_NewType("velocity", ev_typedef, 1);
    alias2->aux_type = alias;
    EXPECT_EQ(KETL_TypeForName("speed"), type_float);
    EXPECT_EQ(KETL_TypeForName("velocity"), alias);
    EXPECT_EQ(KETL_TypeForName("float"), type_float);
    EXPECT_EQ(KETL_TypeForName("nosuchtype"), nullptr);
    EXPECT_EQ(KETL_TypeForName("__field"), nullptr);   // not registered by name
}

TEST_F(TypeNamesTest, IdentityAndNullRules) {
    using Cmp = int (*)(KETL_type *, KETL_type *);
    // The casts give the list a single element type. The three functions share these rules: the
    // same pointer or two nulls are equal, and one null differs from any type given here, in
    // either position.
    for (Cmp cmp : {Cmp(typecmp_strict), Cmp(typecmp), Cmp(typecmp_lax)}) {
        EXPECT_EQ(cmp(type_float, type_float), 0);
        EXPECT_EQ(cmp(nullptr, nullptr), 0);
        EXPECT_EQ(cmp(type_float, nullptr), 1);
        EXPECT_EQ(cmp(nullptr, type_float), 1);
        EXPECT_EQ(cmp(type_float, type_string), 1);
    }
}

// One change to a copy of a function signature, and whether each comparison
// still calls the two the same (0) or different (1).
TEST_F(TypeNamesTest, WhatEachComparisonLooksAtInFunctionTypes) {
    // The definitions are static so that the lambdas, which capture nothing, can still take their
    // addresses.
    static KETL_def defa, defb;
    // Each call makes a fresh type, so a change made for one case cannot reach the next, and the
    // two sides are different records.
    auto base = [&] {
        return Func(type_float, {P(type_vector, "org"), P(type_float, "dmg")});
    };
    // The three comparisons are not simply ordered from strict to loose: a changed parameter mode
    // passes typecmp_strict and typecmp but fails typecmp_lax. Dropping a parameter fails the lax
    // one too, because the missing "dmg" is not optional.
    struct Case {
        const char *what;
        std::function<void(KETL_type *)> change;
        int strict, cmp, lax;
    } cases[] = {
        {"nothing", [](KETL_type *) {}, 0, 0, 0},
        {"kind", [](KETL_type *t) { t->type = ev_pointer; }, 1, 1, 1},
        {"count", [](KETL_type *t) { t->num_parms = 1; }, 1, 1, 1},
        {"varargs", [](KETL_type *t) { t->flags |= TYPEFL_VARARGS; }, 1, 1, 0},
        {"named count", [](KETL_type *t) { t->flags |= TYPEFL_VARGS_COUNT; }, 1, 1, 1},
        {"size", [](KETL_type *t) { t->size = 2; }, 1, 1, 1},
        {"bits", [](KETL_type *t) { t->bits = 3; }, 1, 1, 0},
        {"alignment", [](KETL_type *t) { t->flags = (uint16_t)((t->flags & ~TYPEFL_ALIGN_MASK) | (8 << TYPEFL_ALIGN_SHIFT)); }, 1, 0, 0},
        {"member list", [](KETL_type *t) { t->accessors = reinterpret_cast<AccessorEntry *>(t); }, 1, 0, 0},
        {"name", [](KETL_type *t) { t->name = "other"; }, 1, 0, 0},
        {"return type", [](KETL_type *t) { t->aux_type = type_vector; }, 1, 1, 1},
        {"parameter name", [](KETL_type *t) { t->params[1].paramname = "hurt"; }, 1, 0, 0},
        {"parameter name absent", [](KETL_type *t) { t->params[1].paramname = nullptr; }, 1, 0, 0},
        {"parameter type", [](KETL_type *t) { t->params[1].type = type_integer; }, 1, 1, 1},
        {"parameter mode", [](KETL_type *t) { t->params[1].out = 1; }, 0, 0, 1},
        {"parameter optional", [](KETL_type *t) { t->params[1].flags = 1; }, 0, 0, 0},
        {"parameter offsets and array size", [](KETL_type *t) { t->params[0].ofs = 3; t->params[0].bitofs = 2; t->params[0].arraysize = 4; }, 0, 0, 0},
        {"parent", [](KETL_type *t) { t->parentclass = type_entity; }, 0, 0, 0},
        {"scope", [](KETL_type *t) { static KETL_function fn; t->scope = &fn; }, 0, 0, 0},
        {"typedef and double varargs bits", [](KETL_type *t) { t->flags |= TYPEFL_TYPEDEF | TYPEFL_VARGS_DOUBLE; }, 0, 0, 0},
        {"default on one side", [](KETL_type *t) { t->params[1].defltvalue = KETL_sref{&defa, 0, type_float}; }, 1, 0, 0},
    };
    for (const Case &c : cases) {
        KETL_type *a = base();
        KETL_type *b = base();
        // The change is made to one side, and the strict and normal comparisons then run both ways
        // round to show that the order of the arguments does not matter.
        c.change(b);
        EXPECT_EQ(typecmp_strict(a, b), c.strict) << c.what;
        EXPECT_EQ(typecmp_strict(b, a), c.strict) << c.what;
        EXPECT_EQ(typecmp(a, b), c.cmp) << c.what;
        EXPECT_EQ(typecmp(b, a), c.cmp) << c.what;
        EXPECT_EQ(typecmp_lax(a, b), c.lax) << c.what;
    }

    // Defaults on both sides: same operand, another word, another definition.
    struct Dflt { const char *what; KETL_sref b; int strict, cmp, lax; } dflts[] = {
        {"same default", {&defa, 1, type_float}, 0, 0, 0},
        {"other word", {&defa, 2, type_float}, 1, 1, 1},
        {"other definition", {&defb, 1, type_float}, 1, 1, 1},
        {"other cast", {&defa, 1, type_integer}, 1, 1, 1},
    };
    for (const Dflt &d : dflts) {
        KETL_type *a = base();
        KETL_type *b = base();
        // When both sides have a default, definition, word and cast must agree for each
        // comparison. A default on one side alone, as in the table above, disturbs just the strict
        // one.
        a->params[0].defltvalue = KETL_sref{&defa, 1, type_float};
        b->params[0].defltvalue = d.b;
        EXPECT_EQ(typecmp_strict(a, b), d.strict) << d.what;
        EXPECT_EQ(typecmp(a, b), d.cmp) << d.what;
        EXPECT_EQ(typecmp_lax(a, b), d.lax) << d.what;
    }
}

TEST_F(TypeNamesTest, FunctionTypesDifferingOnlyInParameterNames) {
    KETL_type *a = Func(type_float, {P(type_vector, "a")});
    KETL_type *b = Func(type_float, {P(type_vector, "b")});
    EXPECT_EQ(typecmp(a, b), 0);
    EXPECT_EQ(typecmp_strict(a, b), 1);
}

TEST_F(TypeNamesTest, DeclarationEqualityOfStructsUnionsAndClasses) {
    // Makes a record with a single float member. The size is filled in by hand because no parser
    // lays out the members here.
    auto st = [&](KETL_typekind kind, const char *name, const char *member) {
        KETL_type *t = Make(name, kind);
        t->num_parms = 1;
        t->params = (KETL_param *)ketlHunkAlloc(sizeof(KETL_param));
        t->params[0] = P(type_float, member);
        t->size = 1;
        return t;
    };
    EXPECT_EQ(typecmp(st(ev_struct, "S", "x"), st(ev_struct, "S", "x")), 0);
    EXPECT_EQ(typecmp(st(ev_struct, "S", "x"), st(ev_struct, "R", "x")), 1);
    // Member names count in structs and unions, unlike parameter names in function types, which
    // typecmp ignores.
    EXPECT_EQ(typecmp(st(ev_struct, "S", "x"), st(ev_struct, "S", "y")), 1);
    EXPECT_EQ(typecmp(st(ev_union, "U", "x"), st(ev_union, "V", "x")), 1);
    EXPECT_EQ(typecmp(st(ev_union, "U", "x"), st(ev_union, "U", "y")), 1);
    EXPECT_EQ(typecmp(st(ev_union, "U", nullptr), st(ev_union, "U", nullptr)), 0);
    // Member defaults must agree in structs, one-sided ones included.
    static KETL_def d;
    // The default is given to one struct first and then to both. In a function type typecmp would
    // accept the one-sided default; in a struct it does not.
    KETL_type *a = st(ev_struct, "S", "x"), *b = st(ev_struct, "S", "x");
    b->params[0].defltvalue = KETL_sref{&d, 0, type_float};
    EXPECT_EQ(typecmp(a, b), 1);
    a->params[0].defltvalue = KETL_sref{&d, 0, type_float};
    EXPECT_EQ(typecmp(a, b), 0);
    // Entities are compared by name only when they are classes.
    EXPECT_EQ(typecmp(Make("entity", ev_entity), Make("ent", ev_entity)), 0);
    // A parent is what makes these entities classes, so their names count; the pair above has none
    // and is equal under different names.
    EXPECT_EQ(typecmp(Make("A", ev_entity, nullptr, type_entity), Make("B", ev_entity, nullptr, type_entity)), 1);
    EXPECT_EQ(typecmp(Make("A", ev_entity, nullptr, type_entity), Make("A", ev_entity, nullptr, type_entity)), 0);
    // Plain kinds ignore the name.
    EXPECT_EQ(typecmp(Make("a", ev_float), Make("b", ev_float)), 0);
    EXPECT_EQ(typecmp_strict(Make("a", ev_float), Make("b", ev_float)), 1);
}

TEST_F(TypeNamesTest, LaxTrailingParametersMustBeOptional) {
    KETL_type *one = Func(type_void, {P(type_float, "a")});
    // The value 1 marks "b" as optional. The extra parameter may be on either side, but without
    // that mark the two types differ.
    KETL_type *opt = Func(type_void, {P(type_float, "a"), P(type_float, "b", 1)});
    KETL_type *req = Func(type_void, {P(type_float, "a"), P(type_float, "b")});
    EXPECT_EQ(typecmp_lax(opt, one), 0);
    EXPECT_EQ(typecmp_lax(one, opt), 0);
    EXPECT_EQ(typecmp_lax(req, one), 1);
    EXPECT_EQ(typecmp_lax(one, req), 1);
}

TEST_F(TypeNamesTest, LaxVariantMatchesWhenAuxiliaryAndCountFlagAgree) {
    for (KETL_type *t : {type_float, type_vector, type_string, type_entity, type_integer}) {
        EXPECT_EQ(typecmp_lax(t, type_variant), 0) << t->name;
        EXPECT_EQ(typecmp_lax(type_variant, t), 0) << t->name;
    }
    // A variant ends the comparison before the parameters.
    KETL_type *v = Make("v", ev_variant);
    // The variant gets a parameter that float lacks. The types still match, which shows that the
    // parameter lists are not reached.
    v->num_parms = 1;
    v->params = (KETL_param *)ketlHunkAlloc(sizeof(KETL_param));
    v->params[0] = P(type_string, "s");
    EXPECT_EQ(typecmp_lax(v, type_float), 0);
    // The auxiliary types must still be compatible, and flag bit 3 equal.
    KETL_type *fp = KETL_PR_PointerType(type_float);
    // The pointer has float as its auxiliary type and type_variant has none, so they differ
    // although one side is a variant. A variant with float as its auxiliary type matches the same
    // pointer.
    EXPECT_EQ(typecmp_lax(fp, type_variant), 1);
    EXPECT_EQ(typecmp_lax(fp, Make("v", ev_variant, type_float)), 0);
    KETL_type *counted = Make("v", ev_variant);
    counted->flags |= TYPEFL_VARGS_COUNT;
    EXPECT_EQ(typecmp_lax(type_float, counted), 1);
}

TEST_F(TypeNamesTest, LaxLooksThroughAccessorsAndSizes) {
    // An accessor stands for its parent type here, so this one is compatible with float and not
    // with vector.
    KETL_type *acc = Make("fl", ev_accessor, nullptr, type_float);
    EXPECT_EQ(typecmp_lax(acc, type_float), 0);
    EXPECT_EQ(typecmp_lax(type_float, acc), 0);
    EXPECT_EQ(typecmp_lax(acc, type_vector), 1);
    // An accessor without a parent has nothing to stand for; it is reported as different instead
    // of being followed through a null pointer.
    EXPECT_EQ(typecmp_lax(Make("orphan", ev_accessor), type_float), 1);
    // Same kind, different size.
    KETL_type *wide = Make("wide", ev_float);
    // The kind and name rules would let this pair through, so the size alone makes the difference.
    wide->size = 2;
    EXPECT_EQ(typecmp_lax(wide, type_float), 1);
    // Differently named types of one kind are compatible...
    EXPECT_EQ(typecmp_lax(Make("a", ev_float), type_float), 0);
}

TEST_F(TypeNamesTest, LaxParametersByKindModeAndName) {
    KETL_type *s1 = Make("S", ev_struct);
    // The sizes 2 and 4 set the two "S" records apart for typecmp, while the lax comparison of
    // parameters looks at the name. "R" has the size of the first but another name, so it fails.
    s1->size = 2;
    KETL_type *s2 = Make("S", ev_struct);
    s2->size = 4;
    KETL_type *r = Make("R", ev_struct);
    r->size = 2;
    // Struct parameters compare by type name only.
    EXPECT_EQ(typecmp_lax(Func(type_void, {P(s1, "a")}), Func(type_void, {P(s2, "b")})), 0);
    EXPECT_EQ(typecmp(Func(type_void, {P(s1, "a")}), Func(type_void, {P(s2, "b")})), 1);
    EXPECT_EQ(typecmp_lax(Func(type_void, {P(s1, "a")}), Func(type_void, {P(r, "a")})), 1);
    // Other parameter types compare laxly, kinds first.
    KETL_type *acc = Make("acc", ev_accessor, nullptr, type_float);
    // Inside a parameter list an accessor is not looked through: its kind differs from float at
    // once, although the same pair compared directly is compatible.
    EXPECT_EQ(typecmp_lax(Func(type_void, {P(acc, "a")}), Func(type_void, {P(type_float, "a")})), 1);
    EXPECT_EQ(typecmp_lax(Func(type_void, {P(Make("f2", ev_float), "a")}), Func(type_void, {P(type_float, "a")})), 0);
    // Both modes are nonzero but not equal, and the lax comparison asks for the same mode.
    EXPECT_EQ(typecmp_lax(Func(type_void, {P(type_float, "a", 0, 2)}), Func(type_void, {P(type_float, "a", 0, 1)})), 1);
}

TEST_F(TypeNamesTest, PrintedNames) {
    KETL_type *cls = Make("Player", ev_entity, nullptr, type_entity);
    KETL_type *fp = KETL_PR_PointerType(type_float);
    // This function type carries the generated name "$func", which shows where TypeName spells out
    // a signature and where it falls back on the stored name.
    KETL_type *cb = Func(type_float, {P(type_vector, "x")});
    KETL_type *en = Make("Color", ev_enum, type_integer);
    // The same type can print differently by position. A struct is "struct S" behind a pointer but
    // ".S" in a field, and a function is spelled out as a parameter but appears as "$func" as a
    // return type. Double varargs add "(*)" before the list, and a null type gives an empty text.
    struct Case { const char *what; KETL_type *type; const char *text; } cases[] = {
        {"void", type_void, "void"},
        {"float", type_float, "float"},
        {"string", type_string, "string"},
        {"entity", type_entity, "entity"},
        {"integer", type_integer, "__int32"},
        {"variant", type_variant, "__variant"},
        {"bool", type_bfloat, "__bfloat"},
        {"bitfield", type_sint8, "__int8"},
        {"accessor", Make("strbuf", ev_accessor, nullptr, type_float), "strbuf"},
        {"typedef", Make("speed", ev_typedef, type_float), "speed"},
        {"void named otherwise", type_invalid, "void"},
        {"pointer", fp, "float*"},
        {"pointer to pointer", KETL_PR_PointerType(fp), "float**"},
        {"pointer named otherwise", type_intpointer, "__int32*"},
        {"pointer to struct", Make("p", ev_pointer, Make("S", ev_struct)), "struct S*"},
        {"struct", Make("Vec2", ev_struct), "struct Vec2"},
        {"union", Make("Any", ev_union), "union Any"},
        {"enum", en, "enum Color:__int32"},
        {"class", cls, "class Player"},
        {"field of float", KETL_PR_FieldType(type_float), ".float"},
        {"field of class", KETL_PR_FieldType(cls), ".class Player"},
        {"field of pointer", KETL_PR_FieldType(fp), ".float*"},
        {"field of function", KETL_PR_FieldType(cb), ".float(vector x)"},
        {"field of struct", KETL_PR_FieldType(Make("S", ev_struct)), ".S"},
        {"field without value", Make("f", ev_field), "."},
        {"no parameters", Func(type_void, {}), "void()"},
        {"varargs", Func(type_float, {P(type_vector, "x")}, TYPEFL_VARARGS), "float(vector x, ...)"},
        {"varargs only", Func(type_float, {}, TYPEFL_VARARGS), "float(...)"},
        {"double varargs", Func(type_float, {P(type_string, "fmt")}, TYPEFL_VARARGS | TYPEFL_VARGS_DOUBLE),
         "float(*)(string fmt, ...)"},
        {"unnamed parameters", Func(type_float, {P(type_float, nullptr), P(type_vector, "")}), "float(float, vector)"},
        {"modes and optional", Func(type_void, {P(type_float, "a", 0, 1), P(type_float, "b", 0, 2), P(type_vector, "c", 1)}),
         "void(inout float a, inout float b, optional vector c)"},
        {"optional out", Func(type_void, {P(type_float, "a", 1, 2)}), "void(inout optional float a)"},
        {"hidden this", Func(type_void, {P(KETL_PR_PointerType(cls), "this", 2)}), "void(class Player* this)"},
        {"pointer and struct parameters", Func(type_void, {P(fp, "p"), P(Make("S", ev_struct), "s")}),
         "void(float* p, struct S s)"},
        {"function parameter", Func(type_void, {P(cb, "cb")}), "void(float(vector x) cb)"},
        {"field parameter", Func(type_void, {P(KETL_PR_FieldType(type_float), "fld")}), "void(.float fld)"},
        {"return type by name", Func(fp, {}), "float*()"},
        {"return of generated type", Func(cb, {}), "$func()"},
        {"null", nullptr, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Name(c.type), c.text) << c.what;

    // Array parameters show only their element type.
    KETL_type *arr = Func(type_void, {P(type_float, "list")});
    // The size is set on the parameter itself, as P leaves it at 0.
    arr->params[0].arraysize = 8;
    EXPECT_EQ(Name(arr), "void(float list)");
}

TEST_F(TypeNamesTest, PrintedNamesStayWithinTheBuffer) {
    KETL_type *fp = KETL_PR_PointerType(type_float);
    KETL_type *fn = Func(type_float, {P(type_vector, "x")}, TYPEFL_VARARGS);
    // The size includes the terminator. For "float*" with 7 bytes the pointee may use 5, four
    // letters and its terminator, and the star follows: "floa*". With 8 bytes the name fits whole.
    // The function text needs 21 bytes; with 20 it loses one dot but keeps the closing
    // parenthesis.
    struct Case { KETL_type *type; int size; const char *text; } cases[] = {
        {type_float, 1, ""},
        {type_float, 3, "fl"},
        {type_float, 6, "float"},
        {fp, 1, ""},
        {fp, 2, "*"},
        {fp, 4, "f*"},
        {fp, 7, "floa*"},                       // the pointee gets two bytes less
        {fp, 8, "float*"},
        {Make("S", ev_struct), 5, "stru"},
        {fn, 10, "float(ve)"},                  // the closing parenthesis fits
        {fn, 21, "float(vector x, ...)"},
        {fn, 20, "float(vector x, ..)"},
        {KETL_PR_FieldType(type_vector), 4, ".ve"},
    };
    for (const Case &c : cases) {
        // The buffer is larger than the size passed on, so the byte just past the limit can be
        // checked without reading outside the vector.
        std::vector<char> buf((size_t)c.size + 8, '#');
        TypeName(c.type, buf.data(), c.size);
        EXPECT_EQ(std::string(buf.data()), c.text) << c.size;
        EXPECT_EQ(buf[(size_t)c.size], '#') << "wrote past size " << c.size;
    }
}

TEST_F(TypeNamesTest, DefinedHereLineShowsTheFullTypeText) {
    KETL_def def{};
    def.type = Func(type_float, {P(type_vector, "x")}, TYPEFL_VARARGS);
    def.name = "sum";
    def.filen = "defs.qc";
    def.line = 9;
    memset(ketlwarningaction, 1, sizeof(ketlwarningaction));
    // The expected text uses the "file:line:" form, so the flag for the other style is switched
    // off.
    flag_msvcstyle = 0;
    currentchunk = nullptr;
    errorscope = nullptr;
    CaptureStderr();
    KETL_PR_ParsePrintDef(WARN_DEFINEDHERE, &def);
    EXPECT_EQ(GetCapturedStderr(), "defs.qc:9:    float(vector x, ...) sum is defined here\n");
}

}  // namespace
