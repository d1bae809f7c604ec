// The postfix chain: swizzles, .length, struct members through values and
// pointers, indexes with their bounds, strings, default indexers, entity
// fields and accessor members, with the references they leave and the
// statements they emit.
#include <gtest/gtest.h>

#include <string>

#include "parsetext.h"

namespace {

using ketltest::Lines;
using ketltest::Outcome;

const char *KindName(int kind) {
    // The position of a name is the numeric value of the reference kind, so the order has to
    // follow the REF_ constants. A new kind needs its name here and a higher limit in the return
    // below; until then it prints as "?".
    static const char *const names[] = {"PLAIN", "ARRAY", "DECAY", "DEREF", "DECAY_INDIRECT",
                                        "FIELD", "STRCHAR", "MEMBER", "VALUE", "ACCESSOR"};
    return kind >= 0 && kind < 10 ? names[kind] : "?";
}

// "KIND base[index] type", with "+bits" for a bit offset.
std::string DescribeRef(const KETL_ref &r) {
    std::string out = std::string(KindName(r.kind)) + " " + ketltest::DescribeOperand(r.base);
    // An index counts as present if it has a type or a symbol. A reference built with nullsref has
    // neither and prints no brackets.
    if (r.index.cast || r.index.sym) out += "[" + ketltest::DescribeOperand(r.index) + "]";
    out += " " + std::string(KETL_PR_TypeText(r.cast).text);
    if (r.bitofs) out += " +" + std::to_string(r.bitofs);
    return out;
}

// Tests build a starting reference, let Chain parse suffixes onto it, and compare the description
// of the resulting reference with the statements emitted so far. Many suffixes only change the
// reference and emit nothing until it is turned into a value, so an empty listing is often part of
// what is tested.
class ParsePostfixTest : public ketltest::ParseTextTest {
protected:
    struct Result {
        Outcome o;
        KETL_ref ref{};
        std::string next;
        Lines code;
    };

    // Parses text as suffixes of in, then records the next token to show where the chain stopped.
    // Unlike the Value helper of the intrinsic tests, it does not move first, so a test that
    // compares the code of a second chain has to set first = numstatements itself.
    Result Chain(KETL_ref in, const std::string &text, int makearraypointers = 1) {
        Result r;
        r.o = Parse(text, [&] {
            KETL_ref out;
            // The parser returns a pointer that may refer to out, which dies with the lambda, so
            // the reference is copied before leaving it.
            r.ref = *KETL_PR_ParseRefArrayPointer(&out, &in, 1, makearraypointers);
            r.next = Next();
        });
        r.code = Code();
        return r;
    }

    // A struct S {float a; vector b; float c;} with a global s and a pointer p to it.
    void MakeStruct() {
        // The numbers are word offsets: b takes the three words 1 to 3, which puts c at 4 and
        // makes the struct five words long. Tests further down calculate with these figures.
        S = Aggregate("S", {{"a", type_float, 0}, {"b", type_vector, 1}, {"c", type_float, 4}});
        // The file and line are what the "is defined here" note prints when a member is not found.
        S->filen = "defs.qc";
        S->line = 3;
        s = Global(S, "s");
        p = Global(KETL_PR_PointerType(S), "p");
    }

    KETL_type *S = nullptr;
    KETL_def *s = nullptr, *p = nullptr;
};

// A swizzle leaves an array reference with a constant index. KETL_RefToDef then folds the index
// into the offset, so .z ends as symbol v at offset 2 without a single statement. The color
// letters share the offsets of x, y and z.
TEST_F(ParsePostfixTest, SwizzlesNameOneFloatOfAVector) {
    struct Case {
        const char *text;
        unsigned int element;
    } cases[] = {{".x", 0}, {".y", 1}, {".z", 2}, {".r", 0}, {".g", 1}, {".b", 2}};
    for (const Case &c : cases) {
        Result r = Chain(RefOf(v), c.text);
        KETL_SKIP_IF_NOT_BUILT(r.o);
        ASSERT_FALSE(r.o.parseerror || r.o.fatal) << c.text << r.o.err;
        EXPECT_EQ(DescribeRef(r.ref), "ARRAY v[" + std::to_string(c.element) + "i] float") << c.text;
        EXPECT_EQ(r.next, "EOF") << c.text;
        EXPECT_TRUE(r.code.empty()) << c.text;
        KETL_sref value = KETL_RefToDef(&r.ref, true);
        EXPECT_EQ(value.sym, v) << c.text;
        EXPECT_EQ(value.ofs, c.element) << c.text;
        EXPECT_EQ(value.cast, type_float) << c.text;
    }
}

TEST_F(ParsePostfixTest, AnUnknownSwizzleIsAnError) {
    // The letter a is refused even though r, g and b are accepted, and .xy is judged as one name
    // although both of its letters are valid alone.
    for (const char *text : {".w", ".a", ".q", ".xy"}) {
        Result r = Chain(RefOf(v), text);
        KETL_SKIP_IF_NOT_BUILT(r.o);
        EXPECT_TRUE(r.o.parseerror) << text;
        EXPECT_TRUE(Has(r.o.err, std::string("unsupported vector swizzle '") + (text) + "'")) << r.o.err;
    }
}

// The base is a field, not a vector value, so the result must remain a field: .y is the second
// element of origin's own symbol and has the type of a float field. It can then be applied to an
// entity like other float fields.
TEST_F(ParsePostfixTest, AFieldOfVectorSwizzlesIntoAFloatField) {
    KETL_def *origin = Field(type_vector, "origin");
    Result r = Chain(RefOf(origin), ".y");
    KETL_SKIP_IF_NOT_BUILT(r.o);
    ASSERT_FALSE(r.o.parseerror) << r.o.err;
    EXPECT_EQ(r.ref.cast, type_floatfield);
    KETL_sref value = KETL_RefToDef(&r.ref, true);
    EXPECT_EQ(value.sym, origin);
    EXPECT_EQ(value.ofs, 1u);

    Result w = Chain(RefOf(origin), ".w");
    KETL_SKIP_IF_NOT_BUILT(w.o);
    EXPECT_TRUE(Has(w.o.err, "unsupported vector swizzle '.w'")) << w.o.err;
}

// The length is a read-only integer constant taken from the declaration. It replaces the array
// reference altogether, so no element is read.
TEST_F(ParsePostfixTest, LengthOfAnArrayIsItsSizeAndEmitsNothing) {
    KETL_def *a = Local(type_float, "a", 10);
    Result r = Chain(ArrayRef(a), ".length");
    KETL_SKIP_IF_NOT_BUILT(r.o);
    ASSERT_FALSE(r.o.parseerror) << r.o.err;
    EXPECT_EQ(DescribeRef(r.ref), "PLAIN 10i __int32");
    EXPECT_EQ(r.ref.readonly, 1);
    EXPECT_TRUE(r.code.empty());
    EXPECT_EQ(r.next, "EOF");

    // On an array a "." must be followed by length.
    Result bad = Chain(ArrayRef(a), ".size");
    KETL_SKIP_IF_NOT_BUILT(bad.o);
    EXPECT_TRUE(bad.o.parseerror);
    EXPECT_TRUE(Has(bad.o.err, "expected length")) << bad.o.err;
}

TEST_F(ParsePostfixTest, LengthOfAnArrayMemberThroughAPointer) {
    // After the type come the word offset, the bit offset and the array size, so list starts at
    // word 1 and holds 6 floats.
    KETL_type *T = Aggregate("T", {{"n", type_float, 0}, {"list", type_float, 1, 0, 6}});
    KETL_def *q = Global(KETL_PR_PointerType(T), "q");
    Result r = Chain(RefOf(q), "->list.length");
    KETL_SKIP_IF_NOT_BUILT(r.o);
    ASSERT_FALSE(r.o.parseerror) << r.o.err;
    EXPECT_EQ(DescribeRef(r.ref), "PLAIN 6i __int32");
    EXPECT_TRUE(r.code.empty());
}

// The length of "abc" is 3, without the terminating zero. For a string variable the length is not
// known while compiling, so the same suffix is an error there.
TEST_F(ParsePostfixTest, LengthOfAStringConstantIsItsByteCount) {
    Result r = Chain(RefOf(KETL_MakeStringConst("abc").sym), ".length");
    KETL_SKIP_IF_NOT_BUILT(r.o);
    ASSERT_FALSE(r.o.parseerror) << r.o.err;
    EXPECT_EQ(DescribeRef(r.ref), "PLAIN 3i __int32");

    KETL_def *str = Local(type_string, "str");
    Result var = Chain(RefOf(str), ".length");
    KETL_SKIP_IF_NOT_BUILT(var.o);
    EXPECT_TRUE(var.o.parseerror);
    EXPECT_TRUE(Has(var.o.err, "error: not a constant")) << var.o.err;

    Result method = Chain(RefOf(str), ".upper");
    KETL_SKIP_IF_NOT_BUILT(method.o);
    EXPECT_TRUE(Has(method.o.err, "unsupported string method upper")) << method.o.err;
}

// Offsets add up along the chain: .b.y is 1 for b plus 1 for y, which gives s[2f]. An arrow on a
// struct value is accepted and means the same as a dot.
TEST_F(ParsePostfixTest, StructMembersAreConstantOffsets) {
    MakeStruct();
    struct Case {
        const char *text;
        const char *ref;
        unsigned int ofs;
    } cases[] = {
        {".a", "ARRAY s[0f] float", 0},
        {".b", "ARRAY s[1f] vector", 1},
        {".c", "ARRAY s[4f] float", 4},
        {".b.y", "ARRAY s[2f] float", 2},
        {"->c", "ARRAY s[4f] float", 4},
    };
    for (const Case &c : cases) {
        Result r = Chain(RefOf(s), c.text);
        KETL_SKIP_IF_NOT_BUILT(r.o);
        ASSERT_FALSE(r.o.parseerror || r.o.fatal) << c.text << r.o.err;
        EXPECT_EQ(DescribeRef(r.ref), c.ref) << c.text;
        EXPECT_TRUE(r.code.empty()) << c.text;
        KETL_sref value = KETL_RefToDef(&r.ref, true);
        EXPECT_EQ(value.sym, s) << c.text;
        EXPECT_EQ(value.ofs, c.ofs) << c.text;
    }
}

// An arrow, a dot on the pointer and a dot on an explicit dereference must all leave the same
// reference. The member's offset goes into the index, and nothing is loaded yet.
TEST_F(ParsePostfixTest, MembersThroughAPointerAreDereferences) {
    MakeStruct();
    Result arrow = Chain(RefOf(p), "->c");
    KETL_SKIP_IF_NOT_BUILT(arrow.o);
    Result dot = Chain(RefOf(p), ".c");
    KETL_SKIP_IF_NOT_BUILT(dot.o);
    KETL_ref deref;
    // This is the reference that (*p) would give: the base keeps the pointer type, while the
    // reference itself has the type S.
    KETL_PR_BuildRef(&deref, REF_DEREF, KETL_MakeSRefForce(p, 0, p->type), nullsref, S, 0, 0);
    Result star = Chain(deref, ".c");
    KETL_SKIP_IF_NOT_BUILT(star.o);
    for (Result *r : {&arrow, &dot, &star}) {
        ASSERT_FALSE(r->o.parseerror) << r->o.err;
        EXPECT_EQ(DescribeRef(r->ref), "DEREF p[4f] float");
        EXPECT_TRUE(r->code.empty());
    }
}

TEST_F(ParsePostfixTest, SubWordMembersCountInTheirOwnElements) {
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    KETL_type *B = Aggregate("B", {{"lo", type_uint8, 0}, {"m", type_uint8, 1, 16}}, ev_struct, 8);
    KETL_def *bs = Global(B, "bs");
    Result r = Chain(RefOf(bs), ".m");
    KETL_SKIP_IF_NOT_BUILT(r.o);
    ASSERT_FALSE(r.o.parseerror) << r.o.err;
    // The index counts bytes here because the member is a __uint8. Member m lies at word 1, bit
    // 16, which is 1 * 4 + 16 / 8 = 6.
    EXPECT_EQ(DescribeRef(r.ref), "ARRAY bs[6i] __uint8");
}

TEST_F(ParsePostfixTest, AMissingMemberIsReportedAtItsTypeAndAbandonsTheStatement) {
    MakeStruct();
    int errors = pr_error_count;
    Result r = Chain(RefOf(s), ".zz");
    KETL_SKIP_IF_NOT_BUILT(r.o);
    EXPECT_TRUE(r.o.parseerror);
    // The note about the definition must not count as an error of its own, so the total rises by
    // exactly one for the two messages.
    EXPECT_EQ(pr_error_count, errors + 1);
    EXPECT_TRUE(Has(r.o.err, "test.qc:1: error: zz is not a member of struct S\n")) << r.o.err;
    EXPECT_TRUE(Has(r.o.err, "defs.qc:3: note: struct S is defined here\n")) << r.o.err;
}

// The member is found as a global named after the struct, S::reset. The object s drops out of the
// result, which is a plain read-only reference to the method.
TEST_F(ParsePostfixTest, AMethodNamedThroughAnObjectIsItsGlobal) {
    MakeStruct();
    KETL_def *method = Global(type_function, "S::reset", 0, GETDEF_CONST);
    Result r = Chain(RefOf(s), ".reset");
    KETL_SKIP_IF_NOT_BUILT(r.o);
    ASSERT_FALSE(r.o.parseerror) << r.o.err;
    EXPECT_EQ(r.ref.kind, REF_PLAIN);
    EXPECT_EQ(r.ref.base.sym, method);
    EXPECT_EQ(r.ref.readonly, 1);
}

TEST_F(ParsePostfixTest, IndirectionNeedsADefinedStructOrUnion) {
    KETL_def *fp = Global(KETL_PR_PointerType(type_float), "fp");
    Result r = Chain(RefOf(fp), "->x");
    KETL_SKIP_IF_NOT_BUILT(r.o);
    EXPECT_TRUE(Has(r.o.err, "indirection in float - not a struct or union")) << r.o.err;

    // An aggregate without members stands for a type that was named but never defined, and it gets
    // a different message from a pointer to something that is no struct at all.
    KETL_type *later = Aggregate("Later", {});
    KETL_def *lp = Global(KETL_PR_PointerType(later), "lp");
    Result undefined = Chain(RefOf(lp), "->x");
    KETL_SKIP_IF_NOT_BUILT(undefined.o);
    EXPECT_TRUE(Has(undefined.o.err, "Later was not defined yet")) << undefined.o.err;
}

// The + is no suffix, so it stays as the next token and the array reference keeps its kind and its
// size for whoever called the parser.
TEST_F(ParsePostfixTest, AValueWithoutSuffixComesBackUnchanged) {
    KETL_def *a = Local(type_float, "a", 4);
    Result r = Chain(ArrayRef(a), "+ 1");
    KETL_SKIP_IF_NOT_BUILT(r.o);
    ASSERT_FALSE(r.o.parseerror) << r.o.err;
    EXPECT_EQ(r.ref.kind, REF_DECAY);
    EXPECT_EQ(r.ref.arraysize, 4);
    EXPECT_EQ(r.next, "P:+");
}

TEST_F(ParsePostfixTest, ADecayedArrayMustBeAPointerCast) {
    KETL_def *a = Local(type_float, "a", 4);
    KETL_ref wrong = ArrayRef(a);
    // A decayed array is expected to have a pointer type. The type is spoiled by hand here because
    // the check concerns the reference passed in, not the source text, which is empty.
    wrong.cast = type_float;
    int errors = pr_error_count;
    Result r = Chain(wrong, "");
    KETL_SKIP_IF_NOT_BUILT(r.o);
    EXPECT_TRUE(Has(r.o.err, "KETL_PR_ParseRefArrayPointer: array reference not a cast to pointer")) << r.o.err;
    EXPECT_EQ(pr_error_count, errors + 1);
}

// Indexes: the bounds of constant indexes and the checks of variable ones.
TEST_F(ParsePostfixTest, ConstantIndexesAgainstTheirBounds) {
    KETL_def *a = Local(type_float, "a", 5);
    // An index of 1 on a vector resolves to the same place as .y: symbol v, offset 1.
    Result same = Chain(RefOf(v), "[1]");
    KETL_SKIP_IF_NOT_BUILT(same.o);
    ASSERT_FALSE(same.o.parseerror) << same.o.err;
    KETL_sref element = KETL_RefToDef(&same.ref, true);
    EXPECT_EQ(element.sym, v);
    EXPECT_EQ(element.ofs, 1u);

    // Past the end of a vector the statement is abandoned, whereas the loop below shows that an
    // array only draws a warning and parsing goes on.
    Result over = Chain(RefOf(v), "[3]");
    KETL_SKIP_IF_NOT_BUILT(over.o);
    EXPECT_TRUE(over.o.parseerror);
    EXPECT_TRUE(Has(over.o.err, "(vector) array index out of bounds")) << over.o.err;

    // With 5 elements the valid indexes are 0 to 4, so these two are the nearest values outside on
    // either side; [4], tested afterwards, must stay silent.
    for (const char *index : {"[5]", "[-1]"}) {
        Result r = Chain(ArrayRef(a), index);
        KETL_SKIP_IF_NOT_BUILT(r.o);
        EXPECT_FALSE(r.o.parseerror) << r.o.err;
        EXPECT_TRUE(Has(r.o.err, "warning bounds: (constant) array index out of bounds (0 <= ")) << r.o.err;
        EXPECT_TRUE(Has(r.o.err, " < 5)")) << r.o.err;
    }
    Result in = Chain(ArrayRef(a), "[4]");
    KETL_SKIP_IF_NOT_BUILT(in.o);
    EXPECT_FALSE(Has(in.o.err, "out of bounds")) << in.o.err;

    // A scalar takes no index: the "[" is left for the caller.
    Result scalar = Chain(RefOf(x), "[0]");
    KETL_SKIP_IF_NOT_BUILT(scalar.o);
    EXPECT_EQ(scalar.next, "P:[");
    // A type with members but no default indexer is indexed in vain.
    KETL_type *meter = KETL_PR_NewType("Meter", ev_accessor, 0);
    meter->parentclass = type_float;
    AccessorEntry *level = (AccessorEntry *)ketlHunkAlloc(sizeof(AccessorEntry));
    level->name = "level";
    level->type = type_float;
    meter->accessors = level;
    Result members = Chain(RefOf(Local(meter, "m")), "[0]");
    KETL_SKIP_IF_NOT_BUILT(members.o);
    EXPECT_TRUE(members.o.parseerror);
    EXPECT_TRUE(Has(members.o.err, "array index on non-array")) << members.o.err;
}

TEST_F(ParsePostfixTest, VariableIndexesAreBoundCheckedOnlyWhenAsked) {
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    flag_boundchecks = 0;
    Result off = Chain(RefOf(v), "[i]");
    KETL_SKIP_IF_NOT_BUILT(off.o);
    // Other statements are allowed when checks are off; only a BOUNDCHECK among them would be
    // wrong.
    for (const std::string &line : off.code) EXPECT_EQ(line.find("BOUNDCHECK"), std::string::npos) << line;

    flag_boundchecks = 1;
    first = numstatements;
    Result on = Chain(RefOf(v), "[i]");
    KETL_SKIP_IF_NOT_BUILT(on.o);
    ASSERT_FALSE(on.o.parseerror) << on.o.err;
    // The limit is 3, the number of floats in a vector. The listing shows it with the same @ that
    // it uses for jump distances.
    EXPECT_EQ(on.code, (Lines{"BOUNDCHECK i, @3"}));
}

// flag_ketlx changes what an index on a string means. Without it the reference names one character
// and has an integer type; with it the index is added to the string at once, which costs an ADD_I
// and leaves a string that starts further on.
TEST_F(ParsePostfixTest, StringIndexesAreCharactersOrOffsets) {
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    KETL_def *str = Local(type_string, "str");
    Result c = Chain(RefOf(str), "[i]");
    KETL_SKIP_IF_NOT_BUILT(c.o);
    EXPECT_EQ(DescribeRef(c.ref), "STRCHAR str[i] __int32");

    flag_ketlx = 1;
    first = numstatements;
    Result moved = Chain(RefOf(str), "[i]");
    KETL_SKIP_IF_NOT_BUILT(moved.o);
    flag_ketlx = 0;
    EXPECT_EQ(moved.ref.kind, REF_PLAIN);
    EXPECT_EQ(moved.ref.cast, type_string);
    EXPECT_EQ(moved.code, (Lines{"ADD_I str, i -> temp_0"}));
}

TEST_F(ParsePostfixTest, ArrayElementsOfStructsAddTheirOffsets) {
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    // With bound checks off, the listings below contain only the offset arithmetic.
    flag_boundchecks = 0;
    MakeStruct();
    KETL_def *list = Local(S, "list", 4);
    Result r = Chain(ArrayRef(list), "[2].c");
    KETL_SKIP_IF_NOT_BUILT(r.o);
    ASSERT_FALSE(r.o.parseerror) << r.o.err;
    // An element of S takes 5 words and c lies at word 4, so [2].c is 2 * 5 + 4 = 14.
    EXPECT_EQ(DescribeRef(r.ref), "ARRAY list[14i] float");
    EXPECT_TRUE(r.code.empty());

    first = numstatements;
    Result var = Chain(ArrayRef(list), "[i].b");
    KETL_SKIP_IF_NOT_BUILT(var.o);
    // The same sum for an unknown index: i times the 5 words of an element, plus 1 for the offset
    // of b. The second statement can reuse temp_0 because the product is not needed again.
    EXPECT_EQ(var.code, (Lines{"MUL_I i, 5i -> temp_0", "ADD_I temp_0, 1i -> temp_0"}));
}

// The chain selects a row of 7 floats, so the length is 7 whatever i is. Scaling i for the row is
// then of no use, and whatever was emitted for it has to be gone from the code.
TEST_F(ParsePostfixTest, LengthDiscardsWhatTheIndexesEmitted) {
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    KETL_type *row = KETL_GenArrayType(type_float, 7);
    KETL_def *grid = Local(row, "grid", 3);
    Result r = Chain(ArrayRef(grid), "[i].length");
    KETL_SKIP_IF_NOT_BUILT(r.o);
    ASSERT_FALSE(r.o.parseerror) << r.o.err;
    EXPECT_EQ(DescribeRef(r.ref), "PLAIN 7i __int32");
    EXPECT_TRUE(r.code.empty());
}

// Accessor members and entity fields.
class ParseFieldTest : public ParsePostfixTest {
protected:
    void SetUp() override {
        // The base fixture is set up first because the types, locals and fields below are created
        // on top of its state.
        ParsePostfixTest::SetUp();
        cls = KETL_PR_NewType("Monster", ev_entity, 0);
        cls->parentclass = type_entity;
        cls->filen = "defs.qc";
        cls->line = 9;
        e = Local(type_entity, "e");
        m = Local(cls, "m");
        health = Field(type_float, "health");
        enemy = Field(type_entity, "enemy");
    }

    // Puts a new accessor at the head of the owner's list, so the one added last comes first in a
    // search. Leaving indextype null makes an accessor that takes no index.
    AccessorEntry *Accessor(KETL_type *owner, const char *name, KETL_type *type, KETL_type *indextype = nullptr) {
        AccessorEntry *a = (AccessorEntry *)ketlHunkAlloc(sizeof(AccessorEntry));
        a->name = name;
        a->type = type;
        a->indextype = indextype;
        a->next = owner->accessors;
        owner->accessors = a;
        return a;
    }

    KETL_type *cls = nullptr;
    KETL_def *e = nullptr, *m = nullptr, *health = nullptr, *enemy = nullptr;
};

TEST_F(ParseFieldTest, AccessorMembersOfAnEntityClass) {
    AccessorEntry *score = Accessor(cls, "score", type_float);
    AccessorEntry *table = Accessor(cls, "table", type_integer, type_string);
    Result plain = Chain(RefOf(m), ".score");
    KETL_SKIP_IF_NOT_BUILT(plain.o);
    ASSERT_FALSE(plain.o.parseerror) << plain.o.err;
    EXPECT_EQ(plain.ref.kind, REF_ACCESSOR);
    EXPECT_EQ(plain.ref.accessor, score);
    EXPECT_EQ(DescribeRef(plain.ref), "ACCESSOR m float");

    // The table accessor has a string index type, so the name after the second dot is not looked
    // up as a member; it becomes the string constant "key".
    Result keyed = Chain(RefOf(m), "->table.key");
    KETL_SKIP_IF_NOT_BUILT(keyed.o);
    ASSERT_FALSE(keyed.o.parseerror) << keyed.o.err;
    EXPECT_EQ(keyed.ref.accessor, table);
    EXPECT_EQ(DescribeRef(keyed.ref), "ACCESSOR m[\"key\"] __int32");
}

// The accessor belongs to Monster while imp has the derived type, so the search must go on through
// parentclass. The name that matched no member is not lost: it becomes the string index, and the
// whole suffix is consumed.
TEST_F(ParseFieldTest, ADefaultAccessorTakesTheNameAsItsIndex) {
    AccessorEntry *any = Accessor(cls, "", type_string, type_string);
    KETL_type *sub = KETL_PR_NewType("Imp", ev_entity, 0);
    sub->parentclass = cls;
    KETL_def *imp = Local(sub, "imp");
    Result r = Chain(RefOf(imp), ".anything");
    KETL_SKIP_IF_NOT_BUILT(r.o);
    ASSERT_FALSE(r.o.parseerror) << r.o.err;
    EXPECT_EQ(r.ref.accessor, any);
    EXPECT_EQ(DescribeRef(r.ref), "ACCESSOR imp[\"anything\"] string");
    EXPECT_EQ(r.next, "EOF");
}

// For an accessor type the error is counted but the statement goes on, with a void constant 0 in
// place of the member. A struct without the member abandons the statement instead.
TEST_F(ParseFieldTest, AMemberListWithoutTheMemberLeavesAVoidZero) {
    KETL_type *acc = KETL_PR_NewType("Meter", ev_accessor, 0);
    acc->parentclass = type_float;
    acc->filen = "defs.qc";
    acc->line = 12;
    Accessor(acc, "level", type_float);
    KETL_def *meter = Local(acc, "meter");
    int errors = pr_error_count;
    Result r = Chain(RefOf(meter), ".bogus");
    KETL_SKIP_IF_NOT_BUILT(r.o);
    EXPECT_FALSE(r.o.parseerror) << r.o.err;
    EXPECT_EQ(pr_error_count, errors + 1);
    EXPECT_TRUE(Has(r.o.err, "error: bogus is not a member of Meter")) << r.o.err;
    EXPECT_TRUE(Has(r.o.err, "defs.qc:12: note: Meter is defined here")) << r.o.err;
    EXPECT_EQ(DescribeRef(r.ref), "PLAIN 0i void");
}

TEST_F(ParseFieldTest, EntityFieldsReadThroughTheFieldValue) {
    Result r = Chain(RefOf(e), ".health");
    KETL_SKIP_IF_NOT_BUILT(r.o);
    ASSERT_FALSE(r.o.parseerror) << r.o.err;
    EXPECT_EQ(DescribeRef(r.ref), "FIELD e[health] float");

    // Without this the listing would also hold statements from the chain before.
    first = numstatements;
    Result chain = Chain(RefOf(e), ".enemy.enemy->health");
    KETL_SKIP_IF_NOT_BUILT(chain.o);
    ASSERT_FALSE(chain.o.parseerror) << chain.o.err;
    // Each enemy in the middle must be loaded because the next suffix needs its entity, and both
    // loads can share temp_0. The final health stays a field reference, so it adds no third
    // statement.
    EXPECT_EQ(chain.code, (Lines{"LOADF_ENT e, enemy -> temp_0", "LOADF_ENT temp_0, enemy -> temp_0"}));
    EXPECT_EQ(chain.ref.kind, REF_FIELD);
    EXPECT_EQ(chain.ref.cast, type_float);
}

// The parentheses allow a variable to choose the field while the program runs. The type of the
// result comes from the field type of that variable, here float.
TEST_F(ParseFieldTest, AFieldThroughAnExpression) {
    Local(KETL_PR_FieldType(type_float), "which");
    Result r = Chain(RefOf(e), ".(which)");
    KETL_SKIP_IF_NOT_BUILT(r.o);
    ASSERT_FALSE(r.o.parseerror) << r.o.err;
    EXPECT_EQ(DescribeRef(r.ref), "FIELD e[which] float");
}

// The name x belongs to a variable in this fixture, which does not make it a field. The message
// mentions the class only when the entity has one of its own.
TEST_F(ParseFieldTest, ANameThatIsNoFieldIsAnError) {
    Result r = Chain(RefOf(m), ".x");
    KETL_SKIP_IF_NOT_BUILT(r.o);
    EXPECT_TRUE(Has(r.o.err, "x is not a field of class Monster")) << r.o.err;
    Result plain = Chain(RefOf(e), ".x");
    KETL_SKIP_IF_NOT_BUILT(plain.o);
    EXPECT_TRUE(Has(plain.o.err, "x is not a field\n")) << plain.o.err;
}

// With flag_ketlx on, brackets after an entity hold a field expression instead of an array index,
// with or without a leading ^. As with a dot, the field decides the type of the result.
TEST_F(ParseFieldTest, TheAlternativeSyntaxTakesAFieldExpression) {
    Local(KETL_PR_FieldType(type_vector), "fv");
    flag_ketlx = 1;
    Result f = Chain(RefOf(e), "[health]");
    KETL_SKIP_IF_NOT_BUILT(f.o);
    EXPECT_EQ(DescribeRef(f.ref), "FIELD e[health] float");
    Result vec = Chain(RefOf(e), "^[fv]");
    KETL_SKIP_IF_NOT_BUILT(vec.o);
    EXPECT_EQ(DescribeRef(vec.ref), "FIELD e[fv] vector");
    flag_ketlx = 0;
}

TEST_F(ParseFieldTest, ALongChainOfFieldsNeedsNoStack) {
    std::string text;
    // Each .enemy costs one load, so 20000 of them give 20000 statements, and the closing .health
    // adds none. A parser that called itself for each suffix would risk running out of stack at
    // this depth.
    for (int n = 0; n < 20000; n++) text += ".enemy";
    Result r = Chain(RefOf(e), text + ".health");
    KETL_SKIP_IF_NOT_BUILT(r.o);
    // The error text is cut to 400 characters to keep a failure readable, as the source text alone
    // is over 100000 characters long.
    ASSERT_FALSE(r.o.parseerror) << r.o.err.substr(0, 400);
    EXPECT_EQ(r.code.size(), 20000u);
    EXPECT_EQ(r.ref.cast, type_float);
}

}  // namespace
