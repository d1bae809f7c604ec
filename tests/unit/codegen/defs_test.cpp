// Definitions and the symbol table: what KETL_PR_DummyDef makes (elements,
// components, members, shared storage, chains), finding and creating by
// scope with every redeclaration rule KETL_PR_GetDef applies, nameless field
// structs, member lookup and the two type makers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "codegenfixture.h"

namespace {

// One entry of the list that Compound turns into a KETL_param. An arraysize of 0 is a plain
// member, which still takes the words of one element, and an empty name makes the member nameless.
struct Member {
    KETL_type *type;
    const char *name;
    int arraysize;
};

// Wraps KETL_PR_GetDef so that the tests can compare definitions without balancing references:
// Find and Make release the reference they were given before they return the pointer. Tests that
// count references call KETL_PR_GetDef directly instead.
class DefsTest : public ketltest::CodegenTest {
protected:
    // A struct or union type with its members laid out one after the other
    // (a union's all at 0).
    static KETL_type *Compound(const char *name, int kind, const std::vector<Member> &members) {
        KETL_type *t = KETL_PR_NewType(name, kind, 0);
        // The parameter array comes from the hunk like the other compiler data, so the type can
        // point at it for as long as it is used and no test frees it.
        t->params = (KETL_param *)ketlHunkAlloc(sizeof(KETL_param) * members.size());
        t->num_parms = (int)members.size();
        int ofs = 0;
        for (size_t i = 0; i < members.size(); i++) {
            KETL_param &p = t->params[i];
            p.type = members[i].type;
            p.paramname = members[i].name;
            p.arraysize = members[i].arraysize;
            p.ofs = kind == ev_union ? 0 : ofs;
            // Sizes and offsets here are in words, not bytes. A member that is no array has
            // arraysize 0 and must count as one element, or the next member would land on top of
            // it: float c[2] takes 2 * 1 = 2 words, a plain vector 1 * 3 = 3.
            int words = (p.arraysize ? p.arraysize : 1) * p.type->size;
            if (kind == ev_union)
                t->size = words > t->size ? words : t->size;
            else
                ofs += words;
        }
        // A struct is as large as the sum of its members, while a union has already grown to its
        // widest one in the loop. For {float, vector} the struct gets offsets 0 and 1 and size 4;
        // the same members in a union get 0 and 0 and size 3.
        if (kind != ev_union) t->size = ofs;
        return t;
    }
    // The names on the program chain after a definition, through its last
    // sub-definition.
    static std::string Chain(KETL_def *d) {
        // Writes each definition as name@offset followed by a space, so that one string comparison
        // checks names, offsets and order together. Expected strings therefore end in a space.
        std::string s;
        for (KETL_def *p = d; p; p = p->next) {
            s += std::string(p->name) + "@" + std::to_string(p->ofs) + " ";
            // The test comes after the append so that the last sub-definition is included. Without
            // the break the walk would run on into definitions made later, since next links the
            // whole program chain and not just this symbol.
            if (p == d->deftail) break;
        }
        return s;
    }
    // A pure lookup: the null type skips the type comparison and allocate 0 keeps a missing name
    // from being created. The result is null when nothing visible matches.
    static KETL_def *Find(const char *name, KETL_function *scope = nullptr, unsigned int flags = 0) {
        KETL_def *d = KETL_PR_GetDef(nullptr, name, scope, 0, 0, flags);
        if (d) KETL_FreeDef(d);
        return d;
    }
    // Declares a name the way source code would. An arraysize of 0 is a scalar and -1 an array
    // whose size is not known yet. An allocate of 2 is stricter than 1 for locals, where a second
    // definition becomes an error.
    static KETL_def *Make(KETL_type *type, const char *name, KETL_function *scope = nullptr, int arraysize = 0,
                          unsigned int flags = 0, int allocate = 1) {
        KETL_def *d = KETL_PR_GetDef(type, name, scope, allocate, arraysize, flags);
        if (d) KETL_FreeDef(d);
        return d;
    }
    // Builds a function type from a plain argument list. Parameters from index optionalfrom on are
    // marked optional; the default of 99 lies beyond the lists used here, so none is.
    static KETL_type *Function(KETL_type *ret, std::vector<KETL_type *> args, int optionalfrom = 99, bool varargs = false) {
        // The extra entry keeps the request above zero bytes when args is empty, as in
        // Function(type_void, {}).
        KETL_param *p = (KETL_param *)ketlHunkAlloc(sizeof(KETL_param) * (args.size() + 1));
        for (size_t i = 0; i < args.size(); i++) {
            p[i].type = args[i];
            if ((int)i >= optionalfrom) p[i].flags = 1;
        }
        KETL_type *t = KETL_PR_GenFunctionType(ret, p, (int)args.size());
        if (varargs) t->flags |= TYPEFL_VARARGS;
        return t;
    }
};

// The components are definitions of their own that follow the vector on the chain, yet they own no
// storage: each points into the words of the vector, which stays their symbolheader.
TEST_F(DefsTest, AScalarVectorHasThreeComponentsSharingItsWords) {
    KETL_def *v = Make(type_vector, "v");
    EXPECT_EQ(Chain(v), "v@0 v_x@0 v_y@1 v_z@2 ");
    EXPECT_EQ(v->symbolheader, v);
    EXPECT_EQ(v->symbolsize, 3);
    // With nothing defined afterwards, the end of the program chain and the end of this symbol are
    // the same definition, v_z.
    EXPECT_EQ(pr.def_tail, v->deftail);
    int i = 0;
    for (KETL_def *c = v->next; i < 3; c = c->next, i++) {
        EXPECT_EQ(c->type, type_float);
        EXPECT_EQ(c->symbolheader, v);
        // Component i reads word i of the vector, so a write through v_y is seen in v and the
        // other way round.
        EXPECT_EQ(c->symboldata, v->symboldata + i);
        EXPECT_EQ(c->symbolsize, 1);
        EXPECT_TRUE(c->flags & DEFF_GENERATED);
        EXPECT_EQ(Find(c->name), c);   // referable like the vector
    }
}

// Elements of an array of vectors are 3 words apart, so four of them start at 0, 3, 6 and 9 and
// fill 12 words. The elements themselves are not split into x, y and z, which is why v_x is not
// found either.
TEST_F(DefsTest, AVectorArrayHasElementsAndNoComponents) {
    KETL_def *v = Make(type_vector, "v", nullptr, 4, GETDEF_SAVED);
    EXPECT_EQ(Chain(v), "v@0 v[0]@0 v[1]@3 v[2]@6 v[3]@9 ");
    EXPECT_EQ(v->arraysize, 4);
    EXPECT_EQ(v->symbolsize, 12);
    EXPECT_TRUE(v->flags & DEFF_GENERATED);
    EXPECT_FALSE(v->flags & DEFF_SAVED);   // the head is not saved, its elements are
    // The bound is the definition after the last element, which is null when the array ends the
    // program chain. Comparing with deftail itself would leave out v[3].
    for (KETL_def *e = v->next; e != v->deftail->next; e = e->next) {
        EXPECT_EQ(e->arraysize, 0);
        EXPECT_EQ(e->symbolsize, 3);
        // The offset counts from the start of the symbol, so for an array at offset 0 it is also
        // the distance into the shared storage.
        EXPECT_EQ(e->symboldata, v->symboldata + e->ofs);
        EXPECT_TRUE(e->flags & DEFF_INITIALISED);
        EXPECT_TRUE(e->flags & DEFF_SAVED);
    }
    EXPECT_EQ(Find("v_x"), nullptr);
    EXPECT_EQ(Find("v[1]"), nullptr);   // elements are reached through the array
    EXPECT_FALSE(v->flags & DEFF_LENGTHPREFIX);
}

// Element and component names are cut at 255 characters like any name.
TEST_F(DefsTest, ElementAndComponentNamesOfLongNamesAreCut) {
    // Twelve elements bring in indices of two digits, which must be written in full and in number
    // order after a[9].
    KETL_def *a = Make(type_float, "a", nullptr, 12);
    std::string chain = Chain(a);
    EXPECT_NE(chain.find(" a[9]@9 a[10]@10 a[11]@11 "), std::string::npos) << chain;

    // 253 characters leave room for two more, so "[0]" loses its bracket and "[10]" loses a digit
    // as well. Elements 1 and 10 then both end in "[1", so a cut name does not identify an
    // element.
    std::string longname(253, 'n');
    KETL_def *l = Make(type_float, longname.c_str(), nullptr, 11);
    KETL_def *last = l->deftail;
    EXPECT_EQ(std::string(last->name), longname + "[1");   // "[10]" cut to 255 characters
    EXPECT_EQ(std::string(l->next->name), longname + "[0");

    // One character of room is left here, so the three components would all end in a bare
    // underscore and differ by offset, not by name.
    std::string vname(254, 'v');
    KETL_def *v = Make(type_vector, vname.c_str());
    EXPECT_EQ(std::string(v->next->name), vname + "_");      // "_x" cut
    // 253 characters plus the two of "_z" are exactly 255, the longest name that is kept whole.
    std::string shorter(253, 'w');
    KETL_def *w = Make(type_vector, shorter.c_str());
    EXPECT_EQ(std::string(w->deftail->name), shorter + "_z");
}

// The length word belongs to storage the array owns. On this target a newly allocated array gets
// the flag, while one laid over the storage of another definition does not, as there is no room of
// its own in front of it.
TEST_F(DefsTest, ArraysGetALengthWordOnlyWhereFetchesReadThem) {
    KETL_OPCodeSetTarget(TARGET_ZARN, 5768);
    KETL_def *a = Make(type_float, "a", nullptr, 3);
    EXPECT_TRUE(a->flags & DEFF_LENGTHPREFIX);
    // Passing a as the header at offset 0 makes b a second view of the same three words instead of
    // a new allocation.
    KETL_def *shared = KETL_PR_DummyDef(type_float, "b", nullptr, 3, a, 0, 1, 0);
    EXPECT_FALSE(shared->flags & DEFF_LENGTHPREFIX);
    KETL_OPCodeSetTarget(TARGET_STANDARD, 0);
}

// Sub-definitions are written depth first: a member is followed by its own components or elements
// before the next member comes. Code that walks from a struct to its deftail relies on this order.
TEST_F(DefsTest, StructMembersAndElementsNestInChainOrder) {
    // A function member takes its definition name from the name of its type, so the chain shows
    // s::think and not d.think.
    KETL_type *fn = KETL_PR_GenFunctionType(type_void, nullptr, 0);
    fn->name = "s::think";
    // The offsets follow from the sizes: a at 0, b at 1 to 3, c at 4 and 5, think at 6. The void
    // member and the uint8 member get no definition, so the chain ends at think although the type
    // goes on after it.
    KETL_type *s = Compound("S", ev_struct,
                            {{type_float, "a", 0}, {type_vector, "b", 0}, {type_float, "c", 2}, {fn, "think", 0},
                             {type_void, "nothing", 0}, {type_uint8, "bits", 0}});
    KETL_def *d = Make(s, "d");
    EXPECT_EQ(Chain(d), "d@0 d.a@0 d.b@1 d.b_x@1 d.b_y@2 d.b_z@3 d.c@4 d.c[0]@4 d.c[1]@5 s::think@6 ");
    KETL_def *think = d->deftail;
    EXPECT_TRUE(think->flags & DEFF_INITIALISED);
    EXPECT_EQ(Find("d.a"), nullptr);   // members are reached through the struct
    // The symbol covers the whole type, including the words of members that have no definition to
    // show for them.
    EXPECT_EQ(d->symbolsize, s->size);

    // The same nesting holds for arrays of structs: arr[1] starts at 2, the size of P, and the
    // members of arr[0] stand between the two elements.
    KETL_type *pair = Compound("P", ev_struct, {{type_float, "x", 0}, {type_float, "y", 0}});
    KETL_def *arr = Make(pair, "arr", nullptr, 2);
    EXPECT_EQ(Chain(arr), "arr@0 arr[0]@0 arr[0].x@0 arr[0].y@1 arr[1]@2 arr[1].x@2 arr[1].y@3 ");
    // a nameless member is named after the definition
    KETL_type *wrap = Compound("W", ev_struct, {{pair, "", 0}});
    // The first w@0 is the definition and the second its nameless member. As that member adds
    // nothing to the path, the fields of P are reached as w.x and w.y.
    EXPECT_EQ(Chain(Make(wrap, "w")), "w@0 w@0 w.x@0 w.y@1 ");
}

// A typedef must be resolved before it becomes a member. The error is counted but does not end the
// parse, so making the definition still runs to its end.
TEST_F(DefsTest, ATypedefMemberIsReported) {
    KETL_type *td = KETL_PR_NewType("td", ev_typedef, 0);
    // The size is set by hand so that the typedef takes up a word in Compound and f is placed
    // after it at 1.
    td->size = 1;
    KETL_type *s = Compound("S", ev_struct, {{td, "t", 0}, {type_float, "f", 0}});
    ketltest::Outcome o = Run([&] { Make(s, "d"); });
    EXPECT_EQ(o.err, "test.qc:1: error: unexpected typedef\n");
    EXPECT_EQ(pr_error_count, 1);
    // The error was provoked on purpose, so the count is cleared and does not stay behind as a
    // failure.
    pr_error_count = 0;
}

// Headers do not nest. When the given header is itself part of a symbol, the new definition is
// attached to the outermost one, so a symbol can be handled as one run from header to deftail.
TEST_F(DefsTest, AHeaderSharesItsStorageAndPassesOnToItsOwnHeader) {
    KETL_type *s = Compound("S", ev_struct, {{type_float, "a", 0}, {type_vector, "b", 0}});
    KETL_def *d = Make(s, "d");
    // The chain after d is d.a and then d.b, so two steps reach the vector member.
    KETL_def *b = d->next->next;
    ASSERT_STREQ(b->name, "d.b");
    // Word 1 of b is asked for, and b starts at word 1 of d. The offsets add up to 2, measured
    // from d, and the data pointer moves by the same amount.
    KETL_def *alias = KETL_PR_DummyDef(type_float, "by", nullptr, 0, b, 1, 1, 0);
    EXPECT_EQ(alias->symbolheader, d);
    EXPECT_EQ(alias->ofs, 2);
    EXPECT_EQ(alias->symboldata, d->symboldata + 2);
    EXPECT_EQ(d->deftail, alias);   // inserted after the header's last sub-definition
    EXPECT_EQ(Find("by"), alias);
}

// An array size of -1 makes a definition with no storage and size 0. Naming it as header of a
// definition with a real size fills in the same object, so pointers to it that were taken earlier
// remain valid.
TEST_F(DefsTest, AHeaderWithoutStorageIsFilledInPlaceWithTheSameStorageClass) {
    KETL_def *open = KETL_PR_DummyDef(type_float, "open", nullptr, -1, nullptr, 0, 1, 0);
    EXPECT_EQ(open->symboldata, nullptr);
    EXPECT_EQ(open->symbolsize, 0);
    // Remembered because filling in the array adds elements behind the head, which must move the
    // end of the program chain.
    KETL_def *tail = pr.def_tail;
    KETL_def *again = KETL_PR_DummyDef(type_float, "open", nullptr, 2, open, 0, 1, 0);
    EXPECT_EQ(again, open);
    EXPECT_EQ(open->arraysize, 2);
    EXPECT_EQ(open->symbolsize, 2);
    ASSERT_NE(open->symboldata, nullptr);
    EXPECT_EQ(Chain(open), "open@0 open[0]@0 open[1]@1 ");
    EXPECT_NE(pr.def_tail, tail);

    KETL_def *other = KETL_PR_DummyDef(type_float, "other", nullptr, -1, nullptr, 0, 1, 0);
    // The first declaration was not constant and this one is. The two would need different
    // storage, so the fill is refused and the parse is abandoned.
    ketltest::Outcome o = Run([&] { KETL_PR_DummyDef(type_float, "other", nullptr, 1, other, 0, 1, GETDEF_CONST); });
    EXPECT_TRUE(o.parseerror);
    EXPECT_EQ(o.err, "test.qc:1: error: float other redeclared with different storage type\n");
}

// Symbol sizes are whole words of 32 bits, rounded up: 10 bytes are 80 bits, which need 3 words,
// and a single byte still takes 1.
TEST_F(DefsTest, SizesOfBitTypesAndDefinitionsWithoutStorage) {
    EXPECT_EQ(Make(type_uint8, "byte")->symbolsize, 1);
    KETL_def *bytes = Make(type_uint8, "bytes", nullptr, 10);
    EXPECT_EQ(bytes->symbolsize, 3);   // ten bytes in three words
    // Unlike an array of unknown size, which has size 0, a definition made without storage knows
    // how large it is and merely has no data pointer. Code must test symboldata and not symbolsize
    // before it reads a value.
    KETL_def *none = KETL_PR_DummyDef(type_vector, "none", nullptr, 0, nullptr, 0, 0, GETDEF_NOSTORAGE);
    EXPECT_EQ(none->symboldata, nullptr);
    EXPECT_EQ(none->symbolsize, 3);
    EXPECT_EQ(KETL_PR_DummyDef(nullptr, nullptr, nullptr, 0, nullptr, 0, 0, 0), nullptr);
}

// Each GETDEF request is tried alone and the whole flag word is compared, so a request that set an
// additional flag would fail here too.
TEST_F(DefsTest, FlagsOfCreation) {
    // GETDEF_CONST is the odd one: it sets the constant member and no flag. GETDEF_USED sets three
    // flags together, which keeps the definition from being treated as unused.
    const struct {
        unsigned int getdef;
        uint32_t set;
        int constant;
    } cases[] = {
        {GETDEF_SAVED, DEFF_SAVED, 0},
        {GETDEF_STATIC, DEFF_ISSTATIC, 0},
        {GETDEF_CONST, 0, 1},
        {GETDEF_GENERATED, DEFF_GENERATED, 0},
        {GETDEF_INLINE, DEFF_ALLOWINLINE, 0},
        {GETDEF_USED, DEFF_USED | DEFF_FORCED | DEFF_KEPT, 0},
        {GETDEF_PARAMETER, DEFF_ISPARAMETER, 0},
        {GETDEF_ARRAYPOINTER, DEFF_ARRAYPOINTER, 0},
    };
    int n = 0;
    for (auto &c : cases) {
        // The counter gives every case a fresh name, so no case meets the definition of an earlier
        // one.
        KETL_def *d = KETL_PR_DummyDef(type_float, qcva("f%i", n++), nullptr, 0, nullptr, 0, 0, c.getdef);
        EXPECT_EQ(d->flags, c.set) << c.getdef;
        EXPECT_EQ(d->constant, c.constant) << c.getdef;
        EXPECT_STREQ(d->filen, "test.qc");
        EXPECT_STREQ(d->unit, "test.qc");
        EXPECT_EQ(d->line, 1);
    }
}

// Locals are linked through nextlocal in the order they are made, components included, beside the
// program chain. They are entered in localstable, which is why a lookup without a scope does not
// see them.
TEST_F(DefsTest, LocalsGoOnTheLocalsChainAndTheLocalTable) {
    KETL_function *f = EnterFunction("f");
    KETL_def *v = Make(type_vector, "lv", f);
    KETL_def *x = Make(type_float, "lx", f);
    std::string chain;
    // local_head is a fixed starting node and no local itself, so the walk begins at the one after
    // it.
    for (KETL_def *l = pr_func.local_head.nextlocal; l; l = l->nextlocal) {
        chain += std::string(l->name) + " ";
        EXPECT_TRUE(l->flags & DEFF_LOCALSCOPE);
    }
    EXPECT_EQ(chain, "lv lv_x lv_y lv_z lx ");
    EXPECT_EQ(pr_func.local_tail, x);
    EXPECT_EQ(Find("lv", f), v);
    EXPECT_EQ(Find("lv"), nullptr);   // not a global
    EXPECT_EQ((KETL_def *)Hash_Get(&localstable, "lx"), x);
}

// Such an alias belongs to two lists. It is the last local of f, because it was declared there,
// and also the last sub-definition of g, because it uses the words of g. The global itself must
// not be drawn into the locals chain.
TEST_F(DefsTest, ALocalSharingAGlobalsStorageEndsTheLocalsChain) {
    KETL_def *g = Make(type_float, "g");
    KETL_function *f = EnterFunction("f");
    KETL_def *l = Make(type_float, "l", f);
    KETL_def *alias = KETL_PR_DummyDef(type_float, "galias", f, 0, g, 0, 1, 0);
    EXPECT_EQ(alias->symbolheader, g);
    EXPECT_EQ(l->nextlocal, alias);
    EXPECT_EQ(pr_func.local_tail, alias);
    EXPECT_EQ(g->nextlocal, nullptr);
    EXPECT_EQ(g->deftail, alias);
    EXPECT_EQ(Find("galias", f), alias);
}

// Normally a sub-definition is inserted right behind the last one of its header. GETDEF_APPEND
// puts it at the end of the program chain and leaves the deftail of the header alone, so a walk
// over a does not meet b.
TEST_F(DefsTest, AppendedSubDefinitionsGoToTheTails) {
    KETL_def *a = Make(type_float, "a");
    // This moves the end of the program chain away from a. Without it both places of insertion
    // would be the same and the test could not tell them apart.
    Make(type_float, "later");
    KETL_def *b = KETL_PR_DummyDef(type_float, "b", nullptr, 0, a, 0, 0, GETDEF_APPEND);
    EXPECT_EQ(pr.def_tail, b);
    EXPECT_EQ(a->deftail, a);
}

// A keyword that is declared as a variable gives way: its switch goes to 0 and the word is an
// ordinary name from then on. With keywords_coexist set there is still a warning, but the switch
// stays on.
TEST_F(DefsTest, KeywordsUsedAsNamesAreSwitchedOffUnlessTheyMayCoexist) {
    keyword_var = 1;
    keywords_coexist = 0;
    ketltest::Outcome o = Run([&] { Make(type_float, "var"); });
    EXPECT_EQ(o.err, "test.qc:1: warning: \"var\" keyword used as variable name - disabling\n");
    EXPECT_EQ(keyword_var, 0);
    keyword_state = 1;
    keywords_coexist = 1;
    o = Run([&] { Make(type_float, "state"); });
    EXPECT_EQ(o.err, "test.qc:1: warning: \"state\" keyword used as variable name - coexisting\n");
    EXPECT_EQ(keyword_state, 1);
    // break may name a function; float may be a name on Hexen II
    keyword_break = keyword_float = 1;
    // keywords_coexist is still 1 here, so a word without an exemption would print the coexisting
    // warning. Empty output therefore shows that both names are exempt.
    o = Run([&] {
        Make(type_function, "break");
        KETL_OPCodeSetTarget(TARGET_HEXEN2, 0);
        Make(type_float, "float");
        KETL_OPCodeSetTarget(TARGET_STANDARD, 0);
    });
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(keyword_break, 1);
    EXPECT_EQ(keyword_float, 1);
}

// A definition is written to the assembly file when it is made, if that file is open. The line for
// f comes from entering the function, and the local l must not appear.
TEST_F(DefsTest, GlobalsAreListedInTheAssemblyFile) {
    asmfile = tmpfile();
    ASSERT_NE(asmfile, nullptr);
    Make(type_float, "g");
    KETL_function *f = EnterFunction("f");
    Make(type_float, "l", f);
    // The stream was last written to, and C requires a repositioning call before it may be read.
    rewind(asmfile);
    char buf[256] = "";
    size_t n = fread(buf, 1, sizeof(buf) - 1, asmfile);
    buf[n] = 0;
    EXPECT_EQ(std::string(buf), "float g;\nvoid() f;\n");
    fclose(asmfile);
    // The pointer must be cleared along with the close, or the next definition would be written to
    // a closed stream.
    asmfile = nullptr;
}

// Every successful call adds one reference for its caller, whether it created the definition or
// found it. The first call finds nothing and returns null, then one creation and two lookups add
// up to 3.
TEST_F(DefsTest, FindingAndCreatingCountsOneReferenceEach) {
    EXPECT_EQ(KETL_PR_GetDef(type_float, "x", nullptr, 0, 0, 0), nullptr);
    KETL_def *x = KETL_PR_GetDef(type_float, "x", nullptr, 1, 0, 0);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->refcount, 1);
    EXPECT_EQ(KETL_PR_GetDef(nullptr, "x", nullptr, 0, 0, 0), x);
    EXPECT_EQ(KETL_PR_GetDef(type_float, "x", nullptr, 0, 7, 0), x);   // a lookup compares no array size
    EXPECT_EQ(x->refcount, 3);
}

// At global scope a repeated declaration of the same type is normal, and even allocate 2 returns
// the existing definition. Locals are treated differently, as LocalRedeclarations shows.
TEST_F(DefsTest, RedeclaringAGlobalFindsItSilently) {
    KETL_def *x = Make(type_float, "x");
    ketltest::Outcome o = Run([&] {
        EXPECT_EQ(Make(type_float, "x"), x);
        EXPECT_EQ(Make(type_float, "x", nullptr, 0, 0, 2), x);
    });
    EXPECT_EQ(o.err, "");
}

// The second case is a mere lookup with allocate 0: naming a type is enough to have it compared.
// Array sizes are compared when the call declares something, as in the third case.
TEST_F(DefsTest, GlobalRedeclarationErrors) {
    Make(type_float, "x");
    Make(type_float, "arr", nullptr, 2);
    const struct {
        std::function<void()> code;
        const char *message;
    } cases[] = {
        {[] { KETL_PR_GetDef(type_string, "x", nullptr, 1, 0, 0); },
         "test.qc:1: error: Type mismatch on redeclaration of x. string, should be float\n"},
        {[] { KETL_PR_GetDef(type_string, "x", nullptr, 0, 0, 0); },
         "test.qc:1: error: Type mismatch on redeclaration of x. string, should be float\n"},
        {[] { KETL_PR_GetDef(type_float, "arr", nullptr, 1, 3, 0); },
         "test.qc:1: error: Array sizes for redecleration of arr do not match (2->3)\n"},
    };
    for (auto &c : cases) {
        ketltest::Outcome o = Run(c.code);
        EXPECT_TRUE(o.parseerror);
        EXPECT_EQ(o.err, c.message);
    }
}

// The public route to the in-place fill: the second declaration supplies the size, and the caller
// gets the same definition back, now with storage and elements.
TEST_F(DefsTest, AnArrayWithoutStorageIsRemadeWithTheDeclaredSize) {
    KETL_def *a = Make(type_float, "a", nullptr, -1);
    EXPECT_EQ(a->symbolsize, 0);
    EXPECT_EQ(Make(type_float, "a", nullptr, 3), a);
    EXPECT_EQ(a->arraysize, 3);
    EXPECT_EQ(a->symbolsize, 3);
    EXPECT_EQ(Chain(a), "a@0 a[0]@0 a[1]@1 a[2]@2 ");
}

// A local gets a definition of its own even when a global has the name. The warning is for equal
// types, where mixing up the two would go unnoticed.
TEST_F(DefsTest, LocalsShadowGlobalsWithAWarningForTheSameKind) {
    KETL_def *g = Make(type_float, "x");
    Make(type_string, "s");
    KETL_function *f = EnterFunction("f");
    KETL_def *l = nullptr;
    ketltest::Outcome o = Run([&] { l = Make(type_float, "x", f); });
    EXPECT_EQ(o.err, "in function f (line 1),\n"
                     "test.qc:1: warning Z306: Local \"x\" hides global with same name and type\n"
                     "test.qc:1:    float x is defined here\n");
    EXPECT_NE(l, g);
    // Before it creates the local, KETL_PR_GetDef looks for a global of that name and thereby
    // takes a reference. If that were kept, the global would look used.
    EXPECT_EQ(g->refcount, 0);   // the lookup's reference was released
    EXPECT_EQ(Find("x", f), l);
    EXPECT_EQ(Find("x"), g);
    o = Run([&] { Make(type_float, "s", f); });   // another kind: no warning
    EXPECT_EQ(o.err, "");
}

// Without subscopes, repeating a local returns the first definition. A plain repeat warns, a
// static repeat of a static is silent, and a contradiction in storage, type or size ends the
// parse.
TEST_F(DefsTest, LocalRedeclarations) {
    KETL_function *f = EnterFunction("f");
    KETL_def *x = Make(type_float, "x", f);
    KETL_def *st = Make(type_float, "st", f, 0, GETDEF_STATIC);
    Make(type_float, "arr", f, 2);
    pr_source_line = 3;
    ketltest::Outcome o = Run([&] { EXPECT_EQ(Make(type_float, "x", f), x); });
    EXPECT_EQ(o.err, "in function f (line 1),\ntest.qc:3: warning K207: x duplicate definition ignored\n"
                     "test.qc:1:    float x is defined here\n");
    // The existing static wins over the plain repeat, so st keeps its value between calls despite
    // the second declaration.
    o = Run([&] { EXPECT_EQ(Make(type_float, "st", f), st); });
    EXPECT_EQ(o.err, "test.qc:3: warning K207: nonstatic redeclaration of st ignored\n"
                     "test.qc:1:    static float st is defined here\n");
    o = Run([&] { EXPECT_EQ(Make(type_float, "st", f, 0, GETDEF_STATIC), st); });
    EXPECT_EQ(o.err, "");

    // The first entry differs from the harmless repeat above just by allocate 2, which demands a
    // new definition. The array message is worded apart from the global one, with spaces around
    // the arrow.
    const struct {
        std::function<void()> code;
        const char *message;
    } errors[] = {
        {[&] { KETL_PR_GetDef(type_float, "x", f, 2, 0, 0); }, "test.qc:3: error: Duplicate definition of x.\n"},
        {[&] { KETL_PR_GetDef(type_float, "x", f, 1, 0, GETDEF_STATIC); },
         "test.qc:3: error: static redefinition of x follows non-static definition.\n"},
        {[&] { KETL_PR_GetDef(type_vector, "x", f, 1, 0, 0); },
         "test.qc:3: error: Type mismatch on redeclaration of x. vector, should be float\n"},
        {[&] { KETL_PR_GetDef(type_float, "arr", f, 1, 3, 0); },
         "test.qc:3: error: Array sizes for redecleration of arr do not match (2 -> 3)\n"},
    };
    for (auto &e : errors) {
        o = Run(e.code);
        EXPECT_TRUE(o.parseerror);
        EXPECT_EQ(o.err, e.message);
    }
}

// With pr_subscopedlocals set a repeated name is a new variable and not a redeclaration, so
// neither its type nor its size has to match the outer one.
TEST_F(DefsTest, SubscopedLocalsShadowEachOther) {
    KETL_function *f = EnterFunction("f");
    pr_subscopedlocals = 1;
    KETL_def *outer = Make(type_float, "x", f);
    KETL_def *inner = nullptr;
    ketltest::Outcome o = Run([&] { inner = Make(type_vector, "x", f); });   // even of another type
    EXPECT_EQ(o.err, "");
    EXPECT_NE(inner, outer);
    EXPECT_EQ(Find("x", f), inner);   // the newest is found first
    pr_subscopedlocals = 0;
}

// s_unitn names the unit being compiled and is compared with the unit stored in the definition. A
// static of another unit counts as not found, with a warning unless GETDEF_SILENT is given.
TEST_F(DefsTest, StaticsAreVisibleOnlyInTheirUnit) {
    s_unitn = "a.qc";
    KETL_def *st = Make(type_float, "st", nullptr, 0, GETDEF_STATIC);
    EXPECT_EQ(Find("st"), st);
    s_unitn = "b.qc";
    ketltest::Outcome o = Run([&] { EXPECT_EQ(Find("st"), nullptr); });
    EXPECT_EQ(o.err, "test.qc:1: warning Z306: st defined static\ntest.qc:1:    static float st is defined here\n");
    o = Run([&] { EXPECT_EQ(Find("st", nullptr, GETDEF_SILENT), nullptr); });
    EXPECT_EQ(o.err, "");
    // another unit makes its own
    KETL_def *mine = nullptr;
    o = Run([&] { mine = Make(type_float, "st", nullptr, 0, GETDEF_STATIC); });
    // Creation is quiet about the foreign static. Both definitions then exist under one name, and
    // the unit decides which of them a lookup returns.
    EXPECT_EQ(o.err, "");
    EXPECT_NE(mine, st);
    EXPECT_EQ(Find("st"), mine);
}

// The spelling counts when a definition is made, so Foo and foo stay apart. A lookup prefers the
// exact spelling and falls back on any other, and which one FOO reaches is deliberately left open
// here.
TEST_F(DefsTest, CaseInsensitiveNamesMakeNewDefinitionsButLookupsFindThem) {
    KETL_UseInsensitiveHashes();
    KETL_def *upper = Make(type_float, "Foo");
    KETL_def *lower = Make(type_float, "foo");
    EXPECT_NE(upper, lower);
    EXPECT_EQ(Find("Foo"), upper);
    EXPECT_EQ(Find("foo"), lower);
    KETL_def *third = Find("FOO");
    EXPECT_TRUE(third == upper || third == lower);
    KETL_UseExactHashes();
}

// An autocvar has to be a plain global that survives the removal of unused ones. A local scope,
// const or static is therefore dropped with a warning, and the declaration goes ahead without it.
TEST_F(DefsTest, AutocvarsAreGlobalAndUsed) {
    KETL_function *f = EnterFunction("f");
    KETL_def *a = nullptr;
    ketltest::Outcome o = Run([&] { a = Make(type_float, "autocvar_speed", f); });
    EXPECT_EQ(o.err, "in function f (line 1),\ntest.qc:1: warning Z310: Autocvar \"autocvar_speed\" defined with "
                     "local scope. promoting to global.\n");
    EXPECT_EQ(a->scope, nullptr);
    EXPECT_EQ(Find("autocvar_speed"), a);
    EXPECT_EQ(a->flags & (DEFF_USED | DEFF_FORCED | DEFF_KEPT), (uint32_t)(DEFF_USED | DEFF_FORCED | DEFF_KEPT));
    // Leaving the function changes the heading of the next message from the function name to "at
    // global scope".
    pr_scope = nullptr;
    o = Run([&] { a = Make(type_float, "autocvar_c", nullptr, 0, GETDEF_CONST); });
    EXPECT_EQ(o.err, "at global scope,\ntest.qc:1: warning Z310: Autocvar \"autocvar_c\" defined as constant. "
                     "attempting to correct that for you.\n");
    EXPECT_EQ(a->constant, 0);
    o = Run([&] { a = Make(type_float, "autocvar_g", nullptr, 0, GETDEF_STATIC | GETDEF_GENERATED); });
    EXPECT_EQ(o.err, "test.qc:1: warning Z310: Autocvar \"autocvar_g\" defined as static. attempting to correct "
                     "that for you.\n");
    // Static is removed here as well, but a generated autocvar is not marked as used, in contrast
    // to the declared one above.
    EXPECT_FALSE(a->flags & (DEFF_ISSTATIC | DEFF_USED));
}

// An assumed definition is a guess made before the declaration was seen. Plain lookups pass it by,
// and a declaration of the same basic type takes it over in place, setting its type, line and
// constness.
TEST_F(DefsTest, AssumedDefinitionsAreCompletedByTheirDeclaration) {
    KETL_def *a = Make(type_float, "a");
    a->flags |= DEFF_ASSUMED;
    EXPECT_EQ(Find("a"), nullptr);
    EXPECT_EQ(Find("a", nullptr, GETDEF_ACCEPTASSUMED), a);
    ketltest::Outcome o = Run([] { KETL_PR_GetDef(type_string, "a", nullptr, 1, 0, 0); });
    EXPECT_EQ(o.err, "test.qc:1: error: Type mismatch on redeclaration of a. Basic types are different.\n");
    // The type is another object but also an ev_float, so it is compatible with the guess, where
    // the string above was not.
    KETL_type *other = KETL_PR_NewType("myfloat", ev_float, 0);
    pr_source_line = 8;
    EXPECT_EQ(Make(other, "a", nullptr, 0, GETDEF_CONST), a);
    EXPECT_FALSE(a->flags & DEFF_ASSUMED);
    EXPECT_EQ(a->type, other);
    EXPECT_EQ(a->line, 8);
    EXPECT_EQ(a->constant, 1);
}

// Differences between function types are often tolerated. The definition stays the same object in
// every case, and what varies is whether its type is replaced and which warning is given.
TEST_F(DefsTest, FunctionRedeclarations) {
    KETL_type *one = Function(type_float, {type_float});
    // Optional from index 1, so a call with one argument fits both this type and the plain one
    // above.
    KETL_type *optional = Function(type_float, {type_float, type_float}, 1);
    KETL_def *f = Make(one, "f", nullptr, 0, GETDEF_CONST);
    ketltest::Outcome o = Run([&] { EXPECT_EQ(Make(optional, "f"), f); });
    EXPECT_EQ(o.err.find("test.qc:1: warning Z308: Optional arguments differ on redeclaration of f. "), 0u) << o.err;
    EXPECT_NE(o.err.find(" is defined here\n"), std::string::npos);
    EXPECT_EQ(f->type, optional);   // the longer parameter list wins

    // a variadic old declaration and a plain new one of the same count: quiet
    KETL_def *g = Make(Function(type_float, {type_float}, 99, true), "g");
    o = Run([&] { EXPECT_EQ(Make(one, "g"), g); });
    EXPECT_EQ(o.err, "");

    // builtins known to be redeclared wrongly keep their first declaration
    KETL_def *drop = Make(Function(type_void, {}), "droptofloor");
    // Return type and parameter count both differ, which would be a plain mismatch under another
    // name. Here it is a warning, and the definition found first is returned.
    o = Run([&] { EXPECT_EQ(Make(Function(type_float, {type_float, type_float}), "droptofloor"), drop); });
    EXPECT_EQ(o.err.find("test.qc:1: warning Z129: droptofloor builtin was wrongly redefined as "), 0u) << o.err;
    EXPECT_NE(o.err.find(". ignoring later definition\n"), std::string::npos) << o.err;

    // so does any function redeclared by an extensions file
    KETL_def *h = Make(Function(type_void, {}), "h");
    // The rule goes by the name of the current source file, so it has to be set before the
    // redeclaration and put back afterwards.
    s_filen = "dpextensions.qc";
    o = Run([&] { EXPECT_EQ(Make(Function(type_string, {type_float}), "h"), h); });
    EXPECT_NE(o.err.find("h builtin was redefined as "), std::string::npos) << o.err;
    s_filen = "test.qc";

    // a variadic prototype without parameters matches any function
    EXPECT_EQ(Make(Function(type_void, {}, 99, true), "h"), h);
}

// A global marked DEFF_NOREF that nothing has used may be replaced when the type changes. The
// result is a new definition that lookups now find; the old object still exists but is no longer
// reached by name.
TEST_F(DefsTest, AnUnusedNorefGlobalIsReplacedByANewType) {
    KETL_def *w = Make(type_float, "w");
    w->flags |= DEFF_NOREF;
    KETL_def *n = nullptr;
    ketltest::Outcome o = Run([&] { n = Make(type_string, "w"); });
    EXPECT_EQ(o.err, "test.qc:1: warning Z129: Type redeclaration of string w replaces existing variable\n"
                     "test.qc:1:    float w is defined here\n");
    EXPECT_NE(n, w);
    EXPECT_EQ(Find("w"), n);
    // once used it can't be
    n->flags |= DEFF_NOREF | DEFF_USED;
    // DEFF_USED outweighs DEFF_NOREF: statements may already refer to the definition, so a type
    // change is an error again.
    EXPECT_TRUE(Run([&] { Make(type_float, "w"); }).parseerror);
}

// When a block ends, its locals leave the table and are flagged hidden, but they stay on the
// locals chain. GETDEF_SCANHIDDEN searches that chain, so a later block can take over the old
// storage.
TEST_F(DefsTest, HiddenLocalsAreFoundAgainOnlyWhenAskedFor) {
    KETL_function *f = EnterFunction("f");
    KETL_def *x = Make(type_float, "x", f);
    pHash_RemoveData(&localstable, "x", x);   // its block ended
    x->flags |= DEFF_HIDDEN;
    EXPECT_EQ(Find("x", f), nullptr);
    EXPECT_EQ(Find("x", f, GETDEF_SCANHIDDEN), x);
    EXPECT_EQ(KETL_PR_GetDef(type_float, "x", f, 1, 3, GETDEF_SCANHIDDEN) == x, false);   // another size: a new one
    KETL_def *y = Make(type_float, "y", f);
    pHash_RemoveData(&localstable, "y", y);
    y->flags |= DEFF_HIDDEN;
    // Reuse through a declaration brings the local back fully: the flag is cleared and the name is
    // entered in the table again, so the plain lookup below succeeds.
    EXPECT_EQ(Make(type_float, "y", f, 0, GETDEF_SCANHIDDEN), y);
    EXPECT_FALSE(y->flags & DEFF_HIDDEN);
    EXPECT_EQ(Find("y", f), y);
}

// The warning comes from KETL_PR_GetSRef, which turns a definition into an operand. Making or
// finding the definition alone does not give it.
TEST_F(DefsTest, DeprecatedDefinitionsWarnWhenTakenAsOperands) {
    KETL_def *old = Make(type_float, "old");
    KETL_DefExtraFor(old).deprecated = "use new";
    KETL_sref r;
    ketltest::Outcome o = Run([&] { r = KETL_PR_GetSRef(nullptr, "old", nullptr, 0, 0, 0); });
    EXPECT_EQ(o.err, "test.qc:1: warning Z326: Variable \"old\" is deprecated: use new\n");
    EXPECT_EQ(r.sym, old);
    EXPECT_EQ(r.ofs, 0u);
    EXPECT_EQ(r.cast, type_float);
    KETL_DefExtraFor(old).deprecated = "";
    // Now there is no replacement text and pr_ignoredeprecation is set; the warning has another
    // number, Z330 instead of Z326, but is still printed.
    pr_ignoredeprecation = 1;
    o = Run([&] { KETL_PR_GetSRef(nullptr, "old", nullptr, 0, 0, 0); });
    EXPECT_EQ(o.err, "test.qc:1: warning Z330: Variable \"old\" is deprecated\n");
    pr_ignoredeprecation = 0;
    // An unknown name yields an operand whose sym is null, so callers must check sym before they
    // use it.
    EXPECT_EQ(KETL_PR_GetSRef(nullptr, "nothing", nullptr, 0, 0, 0).sym, nullptr);
}

// Each member becomes a constant field definition whose value is its offset in the entity.
// Starting at 10, fa takes 10, fv 11 to 13 and ff 14, and the call returns 15 as the next free
// offset.
TEST_F(DefsTest, NamelessFieldStructsTakeConsecutiveFieldOffsets) {
    KETL_type *fn = KETL_PR_GenFunctionType(type_void, nullptr, 0);
    KETL_type *s = Compound("", ev_struct, {{type_float, "fa", 0}, {type_vector, "fv", 0}, {fn, "ff", 0}});
    pr.size_fields = 10;
    EXPECT_EQ(KETL_PR_DummyFieldDef(s, nullptr, 0), 15);
    EXPECT_EQ(pr.size_fields, 15);
    KETL_def *fa = Find("fa"), *fv = Find("fv"), *ff = Find("ff");
    ASSERT_TRUE(fa && fv && ff);
    EXPECT_EQ(fa->type->type, ev_field);
    EXPECT_EQ(fa->type->aux_type, type_float);
    EXPECT_EQ(fa->constant, 1);
    EXPECT_TRUE(fa->flags & DEFF_SAVED);
    EXPECT_EQ(fa->symboldata[0], 10u);
    EXPECT_EQ(fv->type->size, 3);
    EXPECT_EQ(fv->symboldata[0], 11u);
    // The components of a vector field are fields as well, each holding its own offset: 11 + 2 =
    // 13 for the z part.
    EXPECT_EQ(Find("fv_z")->symboldata[0], 13u);
    EXPECT_EQ(ff->symboldata[0], 14u);
    // Function fields are marked initialised and plain ones are not, though both already hold
    // their offset.
    EXPECT_TRUE(ff->flags & DEFF_INITIALISED);
    EXPECT_FALSE(fa->flags & DEFF_INITIALISED);
}

// All members start at 4, and the space taken is that of the widest: the vector ends at 4 + 3 = 7,
// which is the return value. Inside the nested struct the offsets run on as usual, so ib is at 5.
TEST_F(DefsTest, NamelessFieldUnionsStartEveryMemberTogether) {
    KETL_type *inner = Compound("", ev_struct, {{type_float, "ia", 0}, {type_float, "ib", 0}});
    KETL_type *u = Compound("", ev_union, {{type_float, "ua", 0}, {type_vector, "uv", 0}, {inner, "", 0}});
    pr.size_fields = 4;
    EXPECT_EQ(KETL_PR_DummyFieldDef(u, nullptr, 0), 7);
    EXPECT_EQ(Find("ua")->symboldata[0], 4u);
    EXPECT_EQ(Find("uv")->symboldata[0], 4u);
    EXPECT_EQ(Find("ia")->symboldata[0], 4u);
    EXPECT_EQ(Find("ib")->symboldata[0], 5u);
}

TEST_F(DefsTest, NamelessFieldStructConflictsAndArrays) {
    KETL_type *s = Compound("", ev_struct, {{type_float, "fa", 0}, {type_float, "fb", 0}});
    pr.size_fields = 0;
    KETL_PR_DummyFieldDef(s, nullptr, 0);
    // The names already exist with offsets 0 and 1, while this expansion would start at 2. The
    // first definitions are kept and the return value is still 2, so the rejected copy uses up no
    // field space.
    ketltest::Outcome o = Run([&] { EXPECT_EQ(KETL_PR_DummyFieldDef(s, nullptr, 0), 2); });
    EXPECT_NE(o.err.find("test.qc:1: warning: conflicting offsets for nameless union/struct expansion of fa. "
                         "Ignoring new def.\n"),
              std::string::npos)
        << o.err;
    // elements after the first are named with their index
    KETL_type *t = Compound("", ev_struct, {{type_float, "ga", 0}});
    // Three elements of one word each start at 2, so they take 2, 3 and 4 and the next free offset
    // is 5. The first element keeps the bare name ga.
    EXPECT_EQ(KETL_PR_DummyFieldDef(t, nullptr, 3), 5);
    EXPECT_EQ(Find("ga")->symboldata[0], 2u);
    EXPECT_EQ(Find("ga[2]")->symboldata[0], 4u);
    // a nameless member that is no struct says so
    KETL_type *odd = Compound("", ev_struct, {{type_float, "", 0}});
    o = Run([&] { KETL_PR_DummyFieldDef(odd, nullptr, 0); });
    EXPECT_EQ(o.err, "test.qc:1: warning: nameless field union/struct generating nameless def.\n");
}

// The search goes into nameless members and the parent class and adds up the position on the way.
// It returns the parameter itself and stores word and bit offset in the two outputs.
TEST_F(DefsTest, StructMembersAreFoundThroughNamelessMembersAndParents) {
    KETL_type *inner = Compound("", ev_union, {{type_float, "ux", 0}, {type_integer, "ui", 0}});
    KETL_type *base = Compound("Base", ev_struct, {{type_vector, "origin", 0}});
    KETL_type *s = Compound("S", ev_struct, {{type_float, "a", 0}, {inner, "", 0}, {type_float, "b", 0}});
    // The bit offset is set on the nameless union, not on its members, to show that it is added to
    // whatever is found inside: ui has 0 of its own and is reported at word 1, bit 8.
    s->params[1].bitofs = 8;
    s->parentclass = base;
    // Starting from 99 shows that the outputs are really written, also where the expected value is
    // 0.
    unsigned int ofs = 99, bits = 99;
    EXPECT_EQ(KETL_PR_FindStructMember(s, "b", &ofs, &bits), &s->params[2]);
    EXPECT_EQ(ofs, 2u);
    EXPECT_EQ(bits, 0u);
    EXPECT_EQ(KETL_PR_FindStructMember(s, "ui", &ofs, &bits), &inner->params[1]);
    EXPECT_EQ(ofs, 1u);
    EXPECT_EQ(bits, 8u);
    EXPECT_EQ(KETL_PR_FindStructMember(s, "origin", &ofs, &bits), &base->params[0]);
    EXPECT_EQ(KETL_PR_FindStructMember(s, "B", &ofs, &bits), nullptr);
    flag_caseinsensitive = 1;
    EXPECT_EQ(KETL_PR_FindStructMember(s, "B", &ofs, &bits), &s->params[2]);
    flag_caseinsensitive = 0;

    // ux can be reached directly and through the nameless union. Neither is preferred, so the
    // lookup ends the parse instead of choosing one.
    KETL_type *twice = Compound("T", ev_struct, {{type_float, "a", 0}, {inner, "", 0}, {type_float, "ux", 0}});
    ketltest::Outcome o = Run([&] { KETL_PR_FindStructMember(twice, "ux", &ofs, &bits); });
    EXPECT_TRUE(o.parseerror);
    EXPECT_EQ(o.err, "test.qc:1: error: multiple members found matching T.ux\n");
}

// Every call to KETL_PointerTypeTo makes a new type, so pointer types must be compared by their
// aux_type and not by address.
TEST_F(DefsTest, PointerAndArrayTypes) {
    KETL_type *p = KETL_PointerTypeTo(type_vector);
    EXPECT_EQ(p->type, ev_pointer);
    EXPECT_STREQ(p->name, "ptr");
    EXPECT_EQ(p->aux_type, type_vector);
    EXPECT_NE(KETL_PointerTypeTo(type_vector), p);   // not interned

    // An array type is a union with one nameless member that carries the element type and the
    // count. Its size is that of all elements, here 4 * 3 = 12 words.
    KETL_type *a = KETL_GenArrayType(type_vector, 4);
    EXPECT_EQ(a->type, ev_union);
    EXPECT_STREQ(a->name, "array");
    EXPECT_EQ(a->size, 12);
    ASSERT_EQ(a->num_parms, 1);
    EXPECT_EQ(a->params[0].type, type_vector);
    EXPECT_EQ(a->params[0].arraysize, 4);
    EXPECT_STREQ(a->params[0].paramname, "");
    KETL_type *b = KETL_GenArrayType(type_uint8, 5);
    // For elements smaller than a word the bits are counted first: 5 * 8 = 40 bits, rounded up to
    // 2 words. The alignment is still that of a single element.
    EXPECT_EQ(b->bits, 40);
    EXPECT_EQ(b->size, 2);
    EXPECT_EQ(b->flags & TYPEFL_ALIGN_MASK, type_uint8->flags & TYPEFL_ALIGN_MASK);
}

}  // namespace
