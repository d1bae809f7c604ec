// Initialisers: plain values, arrays with too few and too many elements,
// character arrays from strings, structs positionally and by designated
// members with their defaults, vectors, builtins and bodies of function
// values, translatable strings, pointers to nameless arrays, compound
// literals and parameter defaults, with their diagnostics.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "parsetext.h"

namespace {

using ketltest::Contains;
using ketltest::Lines;
using ketltest::Outcome;

// Feeds initialiser text to the parser and checks the words stored in the target, the statements
// emitted and the diagnostics. Most tests create a target definition, pass it to Init and read its
// storage back, floats through FloatAt one 32-bit word at a time. Init also records the token that
// follows the initialiser in next, which shows how far reading went. With pr_scope null, values go
// straight into initial storage; tests that need run-time stores set it to the function f first.
// An outcome that reports a piece as not built skips the test.
float FloatAt(const KETL_def *d, int word) {
    float f;
    memcpy(&f, &d->symboldata[word], sizeof(f));
    return f;
}

// Adds to the text-parsing fixture one call that reads an initialiser into a given definition, and
// a struct whose last member has a default.
class ParseInitialiserTest : public ketltest::ParseTextTest {
protected:
    void SetUp() override {
        ParseTextTest::SetUp();
        pr_scope = nullptr;   // definitions at global scope unless a test enters the function
    }

    // Reads the initialiser of a definition from the text.
    // The definition is held as the declaration parser holds it.
    Outcome Init(KETL_def *def, const std::string &text, unsigned int mode = 0) {
        // Takes a hold on the definition for the length of the parse; the KETL_FreeDef below gives
        // it back, so the two must stay paired.
        KETL_ForceUnFreeDef(def);
        Outcome o = Parse(text, [&] {
            KETL_PR_ParseInitializerDef(def, mode);
            // Runs only when the parser returns normally. After an error that unwinds, next keeps
            // its earlier value, so check it only on success.
            next = Next();
        });
        KETL_FreeDef(def);
        return o;
    }

    // S {float a; vector b; float c = 7;}
    KETL_type *MakeStruct() {
        // The last number of each member is its word offset: a is word 0, b covers words 1 to 3
        // and c is word 4, five words in all.
        KETL_type *t = Aggregate("S", {{"a", type_float, 0}, {"b", type_vector, 1}, {"c", type_float, 4}});
        // Index 2 is c, the only member with a default. Tests that leave c out expect 7 in word 4.
        t->params[2].defltvalue = KETL_MakeFloatConst(7);
        return t;
    }

    std::string next;
};

TEST_F(ParseInitialiserTest, APlainValueIsTheInitialValue) {
    KETL_def *g = Global(type_float, "g");
    Outcome o = Init(g, "5");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_EQ(FloatAt(g, 0), 5.0f);
    EXPECT_TRUE(g->flags & DEFF_INITIALISED);
    EXPECT_EQ(next, "EOF");
    // A global's value is written into its storage at compile time, so no statement may appear.
    EXPECT_EQ(numstatements, first);

    KETL_def *k = Global(type_integer, "k");
    KETL_PARSE_OR_SKIP(Init(k, "3.0"));
    // The float literal is converted to the target's type. Copying its bits would leave
    // 0x40400000, which reads as 1077936128.
    EXPECT_EQ((int32_t)k->symboldata[0], 3);
}

// Elements that are left out read as zero, and a comma after the last element is allowed.
TEST_F(ParseInitialiserTest, ArraysTakeUpToTheirSize) {
    struct Case {
        const char *text;
        float values[3];
        const char *next;
    } cases[] = {
        {"{1, 2, 3}", {1, 2, 3}, "EOF"},
        {"{1}", {1, 0, 0}, "EOF"},
        {"{1, 2, 3,}", {1, 2, 3}, "EOF"},
        {"{}", {0, 0, 0}, "EOF"},
        // Reading stops at the size: the rest is left for the statement to fail on.
        {"{1, 2, 3, 4}", {1, 2, 3}, "F:4=4"},
    };
    int n = 0;
    for (const Case &c : cases) {
        // The running number gives each case a definition of its own, so values from one case
        // cannot show up in the next.
        KETL_def *a = Global(type_float, ("a" + std::to_string(n++)).c_str(), 3);
        Outcome o = Init(a, c.text);
        KETL_SKIP_IF_NOT_BUILT(o);
        ASSERT_FALSE(o.parseerror) << c.text << o.err;
        for (int w = 0; w < 3; w++) EXPECT_EQ(FloatAt(a, w), c.values[w]) << c.text << " word " << w;
        // For the four-element list the next token is the literal 4: the comma after 3 has been
        // consumed, but the closing brace has not been reached.
        EXPECT_EQ(next, c.next) << c.text;
    }
}

TEST_F(ParseInitialiserTest, CharacterArraysFromStrings) {
    KETL_def *exact = Global(type_sint8, "exact", 4);
    Outcome o = Init(exact, "\"abcd\"");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    // Four 8-bit elements share one word with the first in the lowest byte: 'a' is 0x61 and 'd' is
    // 0x64, which gives 0x64636261.
    EXPECT_EQ(exact->symboldata[0], 0x64636261u);   // four characters, no terminator
    EXPECT_FALSE(Contains(o.err, "too long"));

    KETL_def *shortarray = Global(type_sint8, "shortarray", 4);
    // Taken before the parse so that exactly one new error can be checked, whatever was counted
    // earlier.
    int errors = pr_error_count;
    Outcome cut = Init(shortarray, "\"abcde\"");
    KETL_SKIP_IF_NOT_BUILT(cut);
    EXPECT_TRUE(Contains(cut.err, "error: initializer-string too long"));
    EXPECT_EQ(pr_error_count, errors + 1);
    // The error does not stop the store: the first four characters are kept and the 'e' is
    // dropped.
    EXPECT_EQ(shortarray->symboldata[0], 0x64636261u);

    KETL_def *roomy = Global(type_sint8, "roomy", 4);
    KETL_PARSE_OR_SKIP(Init(roomy, "\"ab\""));
    // The two characters fill the low bytes, and the rest of the array is zero.
    EXPECT_EQ(roomy->symboldata[0], 0x00006261u);
}

TEST_F(ParseInitialiserTest, StructMembersGivenOrDefaulted) {
    KETL_type *S = MakeStruct();
    KETL_def *one = Global(S, "one");
    Outcome o = Init(one, "{1}");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_EQ(FloatAt(one, 0), 1.0f);
    // A member left out without a declared default is zero; b has none, while c falls back to 7.
    EXPECT_EQ(FloatAt(one, 1), 0.0f);
    EXPECT_EQ(FloatAt(one, 4), 7.0f);   // its declared default

    KETL_def *all = Global(S, "all");
    KETL_PARSE_OR_SKIP(Init(all, "{1, '2 3 4', 5}"));
    // The vector literal counts as one member but fills three words, so the positional list leaves
    // 1 to 5 in words 0 to 4.
    for (int w = 0; w < 5; w++) EXPECT_EQ(FloatAt(all, w), (float)(w + 1)) << w;

    KETL_def *named = Global(S, "named");
    // Designated members may come in any order; each is stored at its own offset, so .c written
    // first still lands in word 4.
    Outcome d = Init(named, "{.c = 2, .a = 1}");
    KETL_SKIP_IF_NOT_BUILT(d);
    ASSERT_FALSE(d.parseerror) << d.err;
    EXPECT_EQ(FloatAt(named, 0), 1.0f);
    EXPECT_EQ(FloatAt(named, 4), 2.0f);
    EXPECT_EQ(next, "EOF");
}

TEST_F(ParseInitialiserTest, BitfieldMembersTakeTheirDefaultsInTheirOwnBits) {
    // Both members live in word 0, lo from bit 0 and hi from bit 8.
    KETL_type *B = Aggregate("B", {{"lo", type_uint8, 0, 0}, {"hi", type_uint8, 0, 8}}, ev_struct, 8);
    B->params[1].defltvalue = KETL_MakeIntConst(0x12);
    KETL_def *b = Global(B, "b");
    Outcome o = Init(b, "{0x34}");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    // The given 0x34 stays in the low byte and the default 0x12 is shifted up by 8, which gives
    // 0x1234. The default must be merged into the word, since a plain store would wipe out lo. The
    // mask limits the check to the bits the two members own.
    EXPECT_EQ(b->symboldata[0] & 0xFFFF, 0x1234u);
}

TEST_F(ParseInitialiserTest, StructListErrors) {
    KETL_type *S = MakeStruct();
    // Covers mixing designated and positional members, naming a member twice and naming one that
    // does not exist. Each of them must abort the parse, not just report.
    struct Case {
        const char *text;
        const char *error;
    } cases[] = {
        {"{.a = 1, 2}", "designated initialisers require all members to be initialised the same way"},
        {"{.a = 1, .a = 2}", "S.a was already ininitialised"},
        {"{.z = 1}", "z is not a member of"},
    };
    int n = 0;
    for (const Case &c : cases) {
        KETL_def *s = Global(S, ("s" + std::to_string(n++)).c_str());
        Outcome o = Init(s, c.text);
        KETL_SKIP_IF_NOT_BUILT(o);
        EXPECT_TRUE(o.parseerror) << c.text;
        EXPECT_TRUE(Contains(o.err, c.error)) << c.text;
    }

    KETL_type *D = Aggregate("D", {{"d", type_float, 5}});
    // The parent is attached by hand: S takes words 0 to 4, so the derived member sits at word 5
    // and the whole size is 6.
    D->parentclass = S;
    D->size = 6;
    KETL_def *derived = Global(D, "derived");
    Outcome positional = Init(derived, "{1}");
    KETL_SKIP_IF_NOT_BUILT(positional);
    EXPECT_TRUE(Contains(positional.err, "inherited structs must use designated initialisers"));
    KETL_def *empty = Global(D, "empty");
    Outcome none = Init(empty, "{}");
    KETL_SKIP_IF_NOT_BUILT(none);
    // An empty list names no member by position, so it is accepted even for an inherited struct.
    EXPECT_FALSE(none.parseerror) << none.err;
}

TEST_F(ParseInitialiserTest, AUnionTakesOneMember) {
    // Both members start at word 0, so a second value would overwrite the first.
    KETL_type *U = Aggregate("U", {{"f", type_float, 0}, {"i", type_integer, 0}}, ev_union);
    KETL_def *u1 = Global(U, "u1");
    Outcome o = Init(u1, "{2}");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_EQ(FloatAt(u1, 0), 2.0f);
    KETL_def *u2 = Global(U, "u2");
    Outcome two = Init(u2, "{2, 3}");
    KETL_SKIP_IF_NOT_BUILT(two);
    // A positional value goes to the first member, here the float f; after it the closing brace is
    // required, and the comma is the error.
    EXPECT_TRUE(Contains(two.err, "expected }"));
}

TEST_F(ParseInitialiserTest, AVectorFromABracedList) {
    KETL_def *g = Global(type_vector, "gv");
    Outcome o = Init(g, "{1, 2, 3}");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    for (int w = 0; w < 3; w++) EXPECT_EQ(FloatAt(g, w), (float)(w + 1));
}

TEST_F(ParseInitialiserTest, BuiltinNumbersAndNames) {
    KETL_def *print = Global(type_function, "print", 0, GETDEF_CONST);
    Outcome o = Init(print, "#5");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    // A function definition's value is an index into functions. It is asserted first because the
    // next line indexes the table with it.
    ASSERT_GT(print->symboldata[0], 0u);
    const KETL_function &f = functions[print->symboldata[0]];
    EXPECT_EQ(f.builtin, 5);
    EXPECT_EQ(f.code, -1);
    // With only a number given, the record takes the name of the definition.
    EXPECT_STREQ(f.name, "print");

    KETL_def *named = Global(type_function, "named", 0, GETDEF_CONST);
    KETL_PARSE_OR_SKIP(Init(named, "#0:engine_named"));
    // A name after the colon replaces the definition's own name in the record.
    EXPECT_STREQ(functions[named->symboldata[0]].name, "engine_named");

    KETL_def *colon = Global(type_function, "colon", 0, GETDEF_CONST);
    // The number may be left out altogether; a colon and a name are enough.
    KETL_PARSE_OR_SKIP(Init(colon, ": other_name"));
    EXPECT_STREQ(functions[colon->symboldata[0]].name, "other_name");

    KETL_def *bad = Global(type_function, "bad", 0, GETDEF_CONST);
    // Neither a name nor a number follows the colon, so there is nothing to bind to.
    Outcome b = Init(bad, ": +");
    KETL_SKIP_IF_NOT_BUILT(b);
    EXPECT_TRUE(Contains(b.err, "error: Bad builtin immediate"));
}

TEST_F(ParseInitialiserTest, AnUnnamedBuiltinRecordIsReusedAndNamed) {
    KETL_def *first_def = Global(type_function, "first_def", 0, GETDEF_CONST);
    KETL_function *unnamed = KETL_PR_GenerateBuiltinFunction(first_def, 0, "");
    // Counted after the unnamed record is made, so the comparison below proves that the parse
    // added no other.
    int records = numfunctions;
    KETL_def *late = Global(type_function, "late", 0, GETDEF_CONST);
    // Marks the definition as already having a value, the state in which KETL_INIT_REPLACE is used
    // here.
    late->flags |= DEFF_INITIALISED;
    Outcome o = Init(late, "#\"late_name\"", KETL_INIT_REPLACE);
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_EQ(numfunctions, records);
    EXPECT_STREQ(unnamed->name, "late_name");
    // The distance from the start of the table is the record's index, so late must refer to the
    // very record made for first_def.
    EXPECT_EQ(late->symboldata[0], (uint32_t)(unnamed - functions));
}

TEST_F(ParseInitialiserTest, ALargeReturnTypeWarns) {
    // A vector and a float make a four-word struct, one word more than a vector. The warning
    // depends on the return type alone, so a builtin without a body is enough to raise it.
    KETL_type *big = Aggregate("Big", {{"a", type_vector, 0}, {"b", type_float, 3}});
    KETL_type *ftype = KETL_PR_GenFunctionType(big, nullptr, 0);
    KETL_def *maker = Global(ftype, "maker", 0, GETDEF_CONST);
    Outcome o = Init(maker, "#9");
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_TRUE(Contains(o.err, "Function maker returns (large) struct Big. This is inefficient."));
}

TEST_F(ParseInitialiserTest, BodiesOfFunctionValues) {
    KETL_def *plain = Global(type_function, "plain", 0, GETDEF_CONST);
    // Wrapping needs an earlier body to call, and plain has none, so the parse aborts.
    Outcome wrap = Init(plain, "{ }", KETL_INIT_WRAP);
    KETL_SKIP_IF_NOT_BUILT(wrap);
    EXPECT_TRUE(wrap.parseerror);
    EXPECT_TRUE(Contains(wrap.err, "error: wrapper function does not wrap anything"));

    KETL_def *anglemod = Global(type_function, "anglemod", 0, GETDEF_CONST);
    KETL_PARSE_OR_SKIP(Init(anglemod, "#102"));
    // A body after a builtin number is let through for anglemod: it is reported and the definition
    // is flagged, but the parse goes on. The same sequence on the definition named twice below is
    // an error.
    Outcome body = Init(anglemod, "{ }");
    // Reported before the body is read.
    EXPECT_TRUE(Contains(body.err, "anglemod already declared as a builtin"));
    EXPECT_TRUE(anglemod->flags & DEFF_NOREF);
    KETL_SKIP_IF_NOT_BUILT(body);
    EXPECT_FALSE(body.parseerror) << body.err;

    KETL_def *twice = Global(type_function, "twice", 0, GETDEF_CONST);
    KETL_PARSE_OR_SKIP(Init(twice, "#103"));
    Outcome again = Init(twice, "{ }");
    KETL_SKIP_IF_NOT_BUILT(again);
    EXPECT_TRUE(Contains(again.err, "error: redeclaration of function body"));
}

TEST_F(ParseInitialiserTest, ANestedFunctionLeavesNoStatementBehind) {
    pr_scope = f;
    KETL_def *inner = Local(type_function, "inner");
    Outcome o = Init(inner, "{ }");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    // The body is a function of its own: only the local's value is stored.
    Lines code = Code();
    ASSERT_EQ(code.size(), 1u);
    // Only the opcode is compared, because the operand is the name of a generated constant.
    EXPECT_EQ(code[0].substr(0, 10), "STORE_FNC ");
    // Reading the nested body switches scope, so the enclosing function must be current again
    // afterwards.
    EXPECT_EQ(pr_scope, f);
    // The newest record in the table is the one the nested body has just created.
    KETL_function *body = &functions[numfunctions - 1];
    EXPECT_NE(body, f);
    EXPECT_NE(body->parked, nullptr);   // parked for the finish

    // A static one is its initial value.
    KETL_def *kept = KETL_PR_GetDef(type_function, "kept", f, 1, 0, GETDEF_STATIC);
    // Moves the start of the inspected code forward, so that Code() no longer shows the store
    // emitted for inner.
    first = numstatements;
    Outcome s = Init(kept, "{ }");
    KETL_SKIP_IF_NOT_BUILT(s);
    ASSERT_FALSE(s.parseerror) << s.err;
    EXPECT_TRUE(Code().empty());
    // The static local holds the new function's index in its initial storage, so nothing has to
    // run to set it.
    EXPECT_EQ(kept->symboldata[0], (uint32_t)(numfunctions - 1));
}

TEST_F(ParseInitialiserTest, TranslatableStrings) {
    KETL_def *greeting = Global(type_string, "greeting", 0, GETDEF_CONST);
    Outcome o = Init(greeting, "_(\"hello\")");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    // A string's value is an offset into the strings table; the bound is checked before the offset
    // is used.
    ASSERT_LT(greeting->symboldata[0], (uint32_t)strofs);
    EXPECT_STREQ(strings + greeting->symboldata[0], "hello");
    KETL_def *alias = KETL_PR_GetDef(nullptr, "dotranslate_1", nullptr, 0, 0, 0);
    ASSERT_NE(alias, nullptr);
    // The dotranslate_1 symbol is a second name for greeting's storage, not a copy of the string.
    EXPECT_EQ(alias->symbolheader, greeting);
    EXPECT_TRUE(alias->constant);
    EXPECT_EQ(next, "EOF");

    KETL_def *bad = Global(type_string, "bad", 0, GETDEF_CONST);
    Outcome b = Init(bad, "_(5)");
    KETL_SKIP_IF_NOT_BUILT(b);
    EXPECT_TRUE(Contains(b.err, "error: _() intrinsic accepts only a string immediate"));

    pr_scope = f;
    KETL_def *farewell = Local(type_string, "farewell");
    Outcome run = Init(farewell, "_(\"bye\")");
    KETL_SKIP_IF_NOT_BUILT(run);
    ASSERT_FALSE(run.parseerror) << run.err;
    // Stored at run time from a translatable string definition of its own.
    EXPECT_EQ(Code(), (Lines{"STORE_S dotranslate_2, farewell"}));
}

TEST_F(ParseInitialiserTest, APointerToANamelessArray) {
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    KETL_def *list = Global(KETL_PR_PointerType(type_float), "list");
    Outcome o = Init(list, "{4, 5, 6}");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_EQ(next, "EOF");
    // The array is the last nameless definition with the three values.
    KETL_def *array = nullptr;
    // Keeps the last match, not the first. The filter wants an empty name, a size of three words
    // and a definition that heads its own storage, which leaves out aliases into other symbols.
    for (KETL_def *d = pr.def_head.next; d; d = d->next)
        if (d->name && !*d->name && d->symbolheader == d && d->symbolsize == 3) array = d;
    ASSERT_NE(array, nullptr);
    // Words 0, 1 and 2 hold 4, 5 and 6, so the elements went into the array and not into the
    // pointer.
    for (int w = 0; w < 3; w++) EXPECT_EQ(FloatAt(array, w), (float)(w + 4));
}

TEST_F(ParseInitialiserTest, CompoundLiteralsInATemporary) {
    pr_scope = f;
    KETL_sref value = nullsref;
    // Because x is a variable, the vector cannot be a constant and has to be assembled at run
    // time. The result is captured because Parse itself returns only the outcome.
    Outcome o = Parse("{1, x, 3}", [&] { value = KETL_PR_ParseInitializerTemp(type_vector); });
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    ASSERT_NE(value.sym, nullptr);
    EXPECT_TRUE(value.sym->temp);
    EXPECT_EQ(value.cast, type_vector);
    Lines code = Code();
    ASSERT_EQ(code.size(), 3u);
    // One store per element: the second goes to the temporary's word 1, hence the +1 after its
    // name.
    EXPECT_EQ(code[1], "STORE_F x, " + std::string(value.sym->name) + "+1");
}

TEST_F(ParseInitialiserTest, DefaultValuesMustBeInitialisedConstants) {
    KETL_sref value = nullsref;
    Outcome o = Parse("2", [&] { value = KETL_PR_ParseDefaultInitialiser(type_integer); });
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    ASSERT_NE(KETL_SRef_EvalConst(value), nullptr);
    // The literal 2 is converted to the requested integer type, so the constant is read through
    // value.cast and not as a float.
    EXPECT_EQ(KETL_Eval_Int(KETL_SRef_EvalConst(value), value.cast), 2);
    EXPECT_EQ(value.cast, type_integer);

    Global(type_float, "variable");
    Outcome var = Parse("variable", [&] { KETL_PR_ParseDefaultInitialiser(type_float); });
    KETL_SKIP_IF_NOT_BUILT(var);
    EXPECT_TRUE(Contains(var.err, "error: Default value not a constant\n"));

    // Declared constant but never given a value, unlike variable above, which is not constant at
    // all; the two get different errors.
    Global(type_float, "later", 0, GETDEF_CONST);
    Outcome later = Parse("later", [&] { KETL_PR_ParseDefaultInitialiser(type_float); });
    KETL_SKIP_IF_NOT_BUILT(later);
    EXPECT_TRUE(Contains(later.err, "error: Default value not initialized yet\n"));
    autoprototype = 1;
    // Starts from a reference with a non-null cast, so the null cast checked below must come from
    // the call. During prototyping the same text that failed above yields an empty reference and
    // no error.
    value = KETL_MakeFloatConst(1);
    Outcome proto = Parse("later", [&] { value = KETL_PR_ParseDefaultInitialiser(type_float); });
    KETL_SKIP_IF_NOT_BUILT(proto);
    EXPECT_FALSE(proto.parseerror) << proto.err;
    EXPECT_EQ(value.cast, nullptr);
    autoprototype = 0;
}

}  // namespace
