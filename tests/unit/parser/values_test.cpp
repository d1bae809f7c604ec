// Primary values: immediates of every type, joined strings and their
// limit, vector literals, frame macros, the names nothing defines (nil,
// the intrinsic words, variants declared with a diagnostic, the assumed
// term type), qualified names, methods' implicit members, fields, "this",
// "super" and "self", and the references arrays and by-reference
// definitions make.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "exprfixture.h"

namespace {

using ketltest::Contains;
using ketltest::Outcome;

// The tests parse a short text and then look at what the parser left behind: an operand in result
// or a reference in ref, the messages in the Outcome, and the error count. The parts of an operand
// or reference that were parsed successfully are given back with KETL_FreeTemp before the next
// parse overwrites them.
class ValuesTest : public ketltest::ExprTest {
protected:
    void TearDown() override {
        // The class context is a global that the tests set to types of their own, so it is cleared
        // before the base class tears down and no later test starts inside a method.
        pr_classtype = nullptr;
        ExprTest::TearDown();
    }

    // An entity class with a parent, declared as a named type.
    static KETL_type *EntityClass(const char *name, KETL_type *parent) {
        // The parent is stored straight into the type, without parsing a class definition. It
        // matters to more than inheritance: an entity type whose parent is null counts as not
        // defined when an unknown field is looked up, and has no "super".
        KETL_type *t = KETL_PR_NewType(name, ev_entity, 1);
        t->parentclass = parent;
        return t;
    }

    // Makes a definition with a null scope, which is what global means here. The pointer is still
    // good after KETL_FreeDef, and the tests compare it with the symbol a later parse finds, so
    // they check identity and not just an equal name.
    static KETL_def *Global(KETL_type *type, const char *name, unsigned int flags = 0) {
        KETL_def *def = KETL_PR_GetDef(type, name, nullptr, 1, 0, flags);
        KETL_FreeDef(def);
        return def;
    }

    // Parses text as a value in a class context the way the entity-field
    // parser reads a field name (no member-field expansion).
    Outcome ParseField(const std::string &text, KETL_type *cls) {
        // The semicolon gives the parser a token to stop at after the name. Without it the value
        // would run into the end of the text.
        char *buf = Text(text + ";");
        return Run([&] {
            ketltest::LexEnv::Start(buf);
            // The class is passed as an argument and pr_classtype stays untouched, so the name is
            // looked up as a member of cls without the parser being inside one of its methods. The
            // result lands in ref, not in result.
            ref = KETL_PR_ParseRefValue(&refbuf, cls, 0, 0, 1);
        });
    }
};

TEST_F(ValuesTest, ImmediatesOfEveryType) {
    // The integer cases sit at or beyond the edges of narrower types: 4294967295 is the largest
    // 32-bit unsigned value, 18446744073709551615 the largest 64-bit one, and -9000000000 does not
    // fit in 32 bits. A value cut short or read as signed on the way would change the described
    // text.
    const struct {
        const char *text;
        KETL_type **type;
        const char *value;
    } cases[] = {
        {"1.5", &type_float, "1.5f"},
        {"'1 2 3'", &type_vector, "'1 2 3'"},
        {"5i", &type_integer, "5i"},
        {"-5i", &type_integer, "-5i"},
        {"4294967295u", &type_uint, "4294967295u"},
        {"-9000000000l", &type_int64, "-9000000000l"},
        {"18446744073709551615ul", &type_uint64, "18446744073709551615ul"},
        {"1.5d", &type_double, "1.5d"},
        {"\"text\"", &type_string, "\"text\""},
    };
    for (const auto &c : cases) {
        Outcome o = Parse(c.text);
        KETL_SKIP_IF_NOT_BUILT(o);
        ASSERT_FALSE(o.parseerror || o.fatal) << c.text << "\n" << o.err;
        EXPECT_EQ(o.err, "") << c.text;
        EXPECT_EQ(result.cast, *c.type) << c.text;
        EXPECT_EQ(ketltest::DescribeOperand(result), c.value) << c.text;
        // A constant must be marked as used by the parse itself, and the next check shows that it
        // costs no code: the statement count is still where it was before the parse.
        EXPECT_TRUE(result.sym->flags & DEFF_USED) << c.text;
        EXPECT_EQ(numstatements, first) << c.text;
        KETL_FreeTemp(result);
    }
}

TEST_F(ValuesTest, AnImmediateWithoutAConstantMakerIsRefused) {
    Outcome o = Run([&] {
        ketltest::LexEnv::Start(Text("0;"));
        // Start has already lexed the "0", so the type of the current token can be swapped before
        // the parser looks at it. For the same reason KETL_PR_ParseValue is called directly: going
        // through Parse would lex a text afresh and lose the change.
        pr_immediate_type = type_entity;   // no text lexes as one
        KETL_PR_ParseValue(nullptr, 0, 0, 1);
    });
    EXPECT_TRUE(o.parseerror);
    EXPECT_TRUE(Contains(o.err, "error: weird immediate type"));
}

// The lexer joins the parts of a string written together; a string
// immediate that ends a macro's text meets the next one in the parser.
TEST_F(ValuesTest, AdjacentStringImmediatesFormOneConstant) {
    // Putting the first part in a macro is what brings the parser's own joining into play. Written
    // side by side in one text, "ab" "cd" would reach it as a single token.
    Outcome o = Parse("#define AB \"ab\"\nAB \"cd\"");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_EQ(ketltest::DescribeOperand(result), "\"abcd\"");
    KETL_FreeTemp(result);

    // NUL bytes inside are kept
    o = Parse("#define ANUL \"a\\x00b\"\nANUL \"c\"");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    const uint32_t *w = KETL_SRef_EvalConst(result);
    ASSERT_NE(w, nullptr);
    // The constant's word is an offset into the strings table. Five bytes are compared, a, NUL, b,
    // c and the terminator, with memcmp because a string comparison would stop at the NUL after
    // the first letter and miss a lost tail.
    EXPECT_EQ(memcmp(strings + w[0], "a\0bc", 5), 0);
    KETL_FreeTemp(result);

    // an immediate of another type ends the run
    char *text = Text("#define AB2 \"ab\"\nAB2 5 \"cd\";");
    o = Run([&] {
        ketltest::LexEnv::Start(text);
        // One value is parsed directly so that the token after it can be inspected. The run ends
        // at 5, which stays the current token, and the later "cd" is not pulled in.
        result = KETL_PR_ParseValue(nullptr, 0, 0, 1);
    });
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_EQ(ketltest::DescribeOperand(result), "\"ab\"");
    EXPECT_EQ(pr_token_type, tt_immediate);
    EXPECT_STREQ(pr_token, "5");
    KETL_FreeTemp(result);
}

TEST_F(ValuesTest, JoinedStringsHoldAtMost8191Bytes) {
    // 4096 and 4095 bytes make exactly 8191, the longest join that is accepted. The second text
    // adds one more b, giving 8192, and must be refused. Neither part is near the limit alone, so
    // it is the joined length that is tested.
    std::string a(4096, 'a'), b(4095, 'b');
    Outcome o = Parse("#define LONG \"" + a + "\"\nLONG \"" + b + "\"");
    KETL_SKIP_IF_NOT_BUILT(o);
    // The message can quote very long text here, so only its first 200 characters are shown on
    // failure.
    ASSERT_FALSE(o.parseerror) << o.err.substr(0, 200);
    const char *joined = KETL_SRef_EvalStringConst(result);
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(strlen(joined), 8191u);
    KETL_FreeTemp(result);

    // A macro name of its own avoids redefining LONG, whose definition from the first parse may
    // still be in force.
    o = Parse("#define LONG2 \"" + a + "\"\nLONG2 \"" + b + "b\"");
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_TRUE(o.parseerror);
    EXPECT_TRUE(Contains(o.err, "error: string immediate is too long"));
}

TEST_F(ValuesTest, VectorLiteralsFillMissingComponentsWithZero) {
    // Components may be constant expressions: [1 + 1, 2 * 2] folds to 2 and 4, and the absent
    // third becomes 0. The cases without commas are tried only with flag_acc set, where commas are
    // still accepted and may be mixed with spaces.
    const struct {
        const char *text;
        bool acc;
        const char *value;
    } cases[] = {
        {"[1]", false, "'1 0 0'"},       {"[1, 2]", false, "'1 2 0'"}, {"[1, 2, 3]", false, "'1 2 3'"},
        {"[1 + 1, 2 * 2]", false, "'2 4 0'"}, {"[1 2 3]", true, "'1 2 3'"}, {"[1, 2, 3]", true, "'1 2 3'"},
        {"[1, -2 3]", true, "'1 -2 3'"},
    };
    for (const auto &c : cases) {
        flag_acc = c.acc;
        Outcome o = Parse(c.text);
        KETL_SKIP_IF_NOT_BUILT(o);
        ASSERT_FALSE(o.parseerror || o.fatal) << c.text << "\n" << o.err;
        EXPECT_EQ(ketltest::DescribeOperand(result), c.value) << c.text;
        KETL_FreeTemp(result);
    }
}

TEST_F(ValuesTest, FrameMacrosAreFloatConstants) {
    Outcome o = Parse("$frame stand1 stand2 stand3\n$stand3 - $stand1");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    // The names count up in the order they are listed, so stand3 lies two above stand1.
    // Subtracting them also shows that they fold like any other float constant.
    EXPECT_EQ(ketltest::DescribeOperand(result), "2f");
    KETL_FreeTemp(result);
}

TEST_F(ValuesTest, NilAndTheIntrinsicWordsNeedNoDeclaration) {
    Outcome o = Parse("nil");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(ketltest::DescribeOperand(result), "0i");
    EXPECT_EQ(result.cast, type_integer);
    KETL_FreeTemp(result);

    o = Parse("random");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_EQ(o.err, "");
    ASSERT_NE(result.sym, nullptr);
    EXPECT_STREQ(result.sym->name, "random");
    EXPECT_EQ(result.cast, type_floatfunction);
    EXPECT_EQ(result.sym->scope, nullptr);
    // The symbol is remembered before the operand is freed, so that the second parse can be
    // checked to find this same definition and not to make another.
    KETL_def *random = result.sym;
    KETL_FreeTemp(result);
    o = Parse("random");
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_EQ(result.sym, random);   // made once
    KETL_FreeTemp(result);

    // Unlike random, which has a float function type of its own, these words get the plain
    // function type. An empty message text shows that none of them is taken for an undeclared
    // name.
    for (const char *word : {"randomv", "alloca", "entnum", "autocvar", "used_model", "used_sound", "va_arg", "_"}) {
        o = Parse(word);
        KETL_SKIP_IF_NOT_BUILT(o);
        ASSERT_FALSE(o.parseerror) << word << "\n" << o.err;
        EXPECT_EQ(o.err, "") << word;
        EXPECT_EQ(result.cast, type_function) << word;
        KETL_FreeTemp(result);
    }
}

TEST_F(ValuesTest, AProgramsOwnDefinitionWinsOverTheImplicitOnes) {
    // Both definitions exist before the names are parsed. The types differ from the implicit ones,
    // float instead of an integer constant and a plain function instead of a float function, so a
    // wrong choice could not pass unnoticed.
    KETL_def *nil = Global(type_float, "nil");
    KETL_def *random = Global(type_function, "random");
    Outcome o = Parse("nil");
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_EQ(result.sym, nil);
    KETL_FreeTemp(result);
    o = Parse("random");
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_EQ(result.sym, random);
    EXPECT_EQ(result.cast, type_function);
    KETL_FreeTemp(result);
}

TEST_F(ValuesTest, AnUndeclaredNameIsDeclaredAsAVariantAndCountedAsAnError) {
    Outcome o = Parse("zz");
    KETL_SKIP_IF_NOT_BUILT(o);
    // The error is counted but does not end the parse, so a usable operand comes back. Declaring
    // the name also keeps one mistake from being reported at every later use, as the second parse
    // shows.
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_TRUE(Contains(o.err, "test.qc:1: error: Unknown value \"zz\".\n"));
    EXPECT_EQ(pr_error_count, 1);
    ASSERT_NE(result.sym, nullptr);
    EXPECT_EQ(result.sym->type, type_variant);
    EXPECT_EQ(result.sym->scope, pr_scope);
    KETL_FreeTemp(result);

    // once declared it is found
    o = Parse("zz");
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(pr_error_count, 1);
    KETL_FreeTemp(result);
}

TEST_F(ValuesTest, TheAssumedTermTypeDeclaresUndeclaredNamesSilently) {
    pr_assumetermtype = type_function;
    pr_assumetermscope = nullptr;
    pr_assumetermflags = GETDEF_CONST;
    Outcome o = Parse("think1");
    // Cleared straight after the parse, ahead of the checks, because a failed ASSERT leaves the
    // test at once and the assumed type would otherwise stay set.
    pr_assumetermtype = nullptr;
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_EQ(o.err, "");
    ASSERT_NE(result.sym, nullptr);
    EXPECT_EQ(result.sym->type, type_function);
    EXPECT_EQ(result.sym->scope, nullptr);
    EXPECT_EQ(result.sym->constant, 1);
    KETL_FreeTemp(result);
}

TEST_F(ValuesTest, QualifiedNames) {
    // an enum-like type with a member constant
    KETL_type *en = KETL_PR_NewType("colour", ev_float, 1);
    // The member is hung on the type by hand as a single accessor whose value is the constant 4,
    // so "colour::red" must give that constant and no symbol of its own.
    AccessorEntry *red = (AccessorEntry *)ketlHunkAlloc(sizeof(AccessorEntry));
    red->name = "red";
    red->value = KETL_MakeFloatConst(4);
    en->accessors = red;
    // entity classes: a parent's method, a static member, and a struct's member
    KETL_type *monster = EntityClass("monster", type_entity);
    KETL_type *ogre = EntityClass("ogre", monster);
    KETL_def *attack = Global(type_function, "monster::attack");
    // Static members are stored under a name with the __m prefix, yet the source text says
    // "monster::count". The lookup has to add the prefix, while the method above is stored under
    // its plain name.
    KETL_def *count = Global(type_float, "monster::__mcount");
    KETL_type *st = KETL_PR_NewType("point", ev_struct, 1);
    KETL_def *origin = Global(type_vector, "point::origin");

    const struct {
        const char *text;
        KETL_def *def;       // null: the constant
        const char *value;
    } cases[] = {
        {"colour::red", nullptr, "4f"},
        {"monster::attack", attack, nullptr},
        {"ogre::attack", attack, nullptr},   // through the parent
        {"monster::count", count, nullptr},
        {"point::origin", origin, nullptr},
    };
    for (const auto &c : cases) {
        Outcome o = Parse(c.text);
        KETL_SKIP_IF_NOT_BUILT(o);
        ASSERT_FALSE(o.parseerror) << c.text << "\n" << o.err;
        EXPECT_EQ(o.err, "") << c.text;
        if (c.def)
            EXPECT_EQ(result.sym, c.def) << c.text;
        else
            EXPECT_EQ(ketltest::DescribeOperand(result), c.value) << c.text;
        KETL_FreeTemp(result);
    }
    (void)ogre;
    (void)st;

    const struct {
        const char *text;
        const char *error;
    } errors[] = {
        {"colour::blue", "error: Unknown value \"colour::blue\""},
        {"ogre::nothing", "error: Unknown value \"ogre::nothing\""},
        {"nowhere::x", "error: \"nowhere\" is not a type"},
    };
    for (const auto &c : errors) {
        Outcome o = Parse(c.text);
        KETL_SKIP_IF_NOT_BUILT(o);
        // A qualified name that cannot be resolved ends the parse, unlike a bare undeclared name,
        // which becomes a variant. No operand is produced, so there is nothing to free.
        EXPECT_TRUE(o.parseerror) << c.text;
        EXPECT_TRUE(Contains(o.err, c.error)) << c.text;
    }

    // a value's type qualifies too
    Global(en, "paint");
    Outcome o = Parse("paint::red");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_EQ(ketltest::DescribeOperand(result), "4f");
    KETL_FreeTemp(result);
}

TEST_F(ValuesTest, MethodsNameTheirClassMembersBare) {
    KETL_type *monster = EntityClass("monster", type_entity);
    Global(type_entity, "self");
    KETL_def *health = Global(KETL_PR_FieldType(type_float), "health", GETDEF_CONST);
    KETL_def *member = Global(type_float, "monster::__mcount");
    KETL_def *global = Global(type_float, "count");
    // From here on names are read as if inside a method of monster. The member and the global
    // count both exist, so the bare name shows which one is tried first.
    pr_classtype = monster;

    // a class member, and "::" for the global of that name
    Outcome o = Parse("count");
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_EQ(result.sym, member);
    KETL_FreeTemp(result);
    o = Parse("::count");
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_EQ(result.sym, global);
    KETL_FreeTemp(result);

    // a field: of the method's object, "this" sharing self's storage
    o = ParseRef("health");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_EQ(ref->kind, REF_FIELD);
    ASSERT_NE(ref->base.sym, nullptr);
    EXPECT_STREQ(ref->base.sym->name, "this");
    EXPECT_EQ(ref->base.cast, monster);
    EXPECT_EQ(ref->index.sym, health);
    // The reference has the type the field holds, float, and not the field type of the health
    // definition itself. Base and index are separate operands and each has to be freed.
    EXPECT_EQ(ref->cast, type_float);
    KETL_FreeTemp(ref->base);
    KETL_FreeTemp(ref->index);
    o = ParseRef("::health");
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_EQ(ref->kind, REF_PLAIN);
    // With the leading "::" the name means the field definition, not its value in an object, so
    // the reference is plain and has no index to free.
    EXPECT_EQ(ref->base.sym, health);
    KETL_FreeTemp(ref->base);

    // "self" is "this", with a warning
    o = Parse("self");
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_TRUE(Contains(o.err, "test.qc:1: warning Z331: 'self' used inside OO function, use 'this'."));
    ASSERT_NE(result.sym, nullptr);
    EXPECT_STREQ(result.sym->name, "this");
    EXPECT_EQ(result.cast, monster);
    KETL_FreeTemp(result);
}

TEST_F(ValuesTest, SelfOutsideAMethodIsTheOrdinaryGlobal) {
    KETL_def *self = Global(type_entity, "self");
    Outcome o = Parse("self");
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(result.sym, self);
    KETL_FreeTemp(result);
}

TEST_F(ValuesTest, ThisAndSuperBelongToMethods) {
    keyword_class = 1;
    KETL_type *monster = EntityClass("monster", type_entity);
    KETL_type *orphan = KETL_PR_NewType("orphan", ev_entity, 1);   // no parent
    KETL_def *self = Global(type_entity, "self");

    // No class context has been set yet, which is what makes both words errors at this point. The
    // order of the three stages matters: none, then monster, then orphan.
    Outcome o = Parse("this");
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_TRUE(o.parseerror);
    EXPECT_TRUE(Contains(o.err, "error: Cannot use 'this' outside of an OO function\n"));
    o = Parse("super");
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_TRUE(Contains(o.err, "error: Cannot use 'super' outside of an OO function\n"));

    pr_classtype = monster;
    o = Parse("this");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_EQ(result.sym, self);
    EXPECT_EQ(result.cast, monster);
    KETL_FreeTemp(result);
    o = Parse("super");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_EQ(result.sym, self);
    // Both words share self's storage and differ only in the type they are seen through: monster
    // for "this", its parent, here the plain entity type, for "super".
    EXPECT_EQ(result.cast, type_entity);
    KETL_FreeTemp(result);

    pr_classtype = orphan;
    o = Parse("super");
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_TRUE(Contains(o.err, "error: class orphan has no super\n"));
}

TEST_F(ValuesTest, UnknownFieldsOfAClass) {
    KETL_type *monster = EntityClass("monster", type_entity);
    KETL_type *undefined = KETL_PR_NewType("shambler", ev_entity, 1);   // never given a parent
    Outcome o = ParseField("wings", monster);
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_TRUE(Contains(o.err, "test.qc:1: error: Unknown field \"wings\" in class \"monster\""));
    // The parse recovers with a variant in place of the field, so the rest of an expression could
    // still be read. Only the error count records the failure.
    EXPECT_EQ(ref->cast, type_variant);
    EXPECT_EQ(pr_error_count, 1);
    KETL_FreeTemp(ref->base);

    o = ParseField("claws", undefined);
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_TRUE(Contains(o.err, "error: Class \"shambler\" is not defined, cannot access member \"claws\""));
    EXPECT_TRUE(Contains(o.err, "test.qc:1: note: Consider using #pragma autoproto"));
    KETL_FreeTemp(ref->base);

    // while prototyping automatically the note would be no help
    autoprototype = 1;
    o = ParseField("teeth", undefined);
    KETL_SKIP_IF_NOT_BUILT(o);
    autoprototype = 0;
    EXPECT_FALSE(Contains(o.err, "note:"));
    KETL_FreeTemp(ref->base);
}

TEST_F(ValuesTest, ArraysAreUsedThroughAPointerToTheirFirstElement) {
    KETL_def *arr = Local(type_float, "arr", 10);
    Outcome o = ParseRef("arr");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_EQ(ref->kind, REF_DECAY);
    EXPECT_EQ(ref->base.sym, arr);
    // The pointer type no longer tells how long the array is, so the reference carries the length,
    // 10, beside it.
    EXPECT_EQ(ref->arraysize, 10);
    ASSERT_NE(ref->cast, nullptr);
    EXPECT_EQ(ref->cast->type, ev_pointer);
    EXPECT_EQ(ref->cast->aux_type, type_float);
    KETL_FreeTemp(ref->base);

    // the old compilers' way: the name alone is the first element
    flag_brokenarrays = 1;
    o = ParseRef("arr");
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_EQ(ref->kind, REF_PLAIN);
    EXPECT_EQ(ref->cast, type_float);
    KETL_FreeTemp(ref->base);
    flag_brokenarrays = 0;

    // an array type (a union of one nameless member)
    KETL_def *wrapped = Local(KETL_GenArrayType(type_vector, 4), "quad");
    o = ParseRef("quad");
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_EQ(ref->kind, REF_DECAY);
    EXPECT_EQ(ref->base.sym, wrapped);
    EXPECT_EQ(ref->arraysize, 4);
    EXPECT_EQ(ref->cast->aux_type, type_vector);
    KETL_FreeTemp(ref->base);
}

TEST_F(ValuesTest, AByReferenceDefinitionIsReadThroughItsAddress) {
    KETL_def *byref = Local(KETL_PR_PointerType(type_float), "byref");
    // The flag is what makes the difference: the definition is still a pointer to float, but
    // naming it now yields the float it points to.
    byref->flags |= DEFF_ARRAYPOINTER;
    Outcome o = ParseRef("byref");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_EQ(ref->kind, REF_DEREF);
    EXPECT_EQ(ref->base.sym, byref);
    EXPECT_EQ(ref->cast, type_float);
    EXPECT_EQ(ref->arraysize, 0);
    KETL_FreeTemp(ref->base);

    // to an array type: the array, through the pointer
    KETL_def *byrefarray = Local(KETL_PR_PointerType(KETL_GenArrayType(type_float, 5)), "byrefarray");
    byrefarray->flags |= DEFF_ARRAYPOINTER;
    o = ParseRef("byrefarray");
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_EQ(ref->kind, REF_DECAY_INDIRECT);
    EXPECT_EQ(ref->arraysize, 5);
    EXPECT_EQ(ref->cast->aux_type, type_float);
    KETL_FreeTemp(ref->base);
}

TEST_F(ValuesTest, AStructMethodReachesItsMembersThroughThis) {
    // struct derived { float a; float b : at word 1, bit 8 } over a base struct
    KETL_type *base = KETL_PR_NewType("base", ev_struct, 1);
    KETL_type *derived = KETL_PR_NewType("derived", ev_struct, 1);
    derived->parentclass = base;
    KETL_param *members = (KETL_param *)ketlHunkAlloc(2 * sizeof(KETL_param));
    // Offsets count words and bitofs counts bits within the word, so b at word 1, bit 8 must come
    // back as index 1 and bitofs 8, kept apart and not merged into one number. Member a, at offset
    // 0, makes sure that b is found by name and not by being first.
    members[0].type = type_float, members[0].paramname = "a", members[0].ofs = 0;
    members[1].type = type_float, members[1].paramname = "b", members[1].ofs = 1, members[1].bitofs = 8;
    derived->params = members;
    derived->num_parms = 2;
    derived->size = 2;
    // A struct method's object is a local pointer named "this", which has to exist before the
    // member is parsed. Entity methods differ: there the object is the entity held in self.
    KETL_def *self = Local(KETL_PR_PointerType(derived), "this");
    pr_classtype = derived;

    Outcome o = ParseRef("b");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    // The bare name b turns into a read through the pointer: "this" is the base, the member's word
    // offset the index. The reference is not read-only, so it can also be assigned to.
    EXPECT_EQ(ref->kind, REF_DEREF);
    EXPECT_EQ(ref->base.sym, self);
    EXPECT_EQ(ref->cast, type_float);
    EXPECT_EQ(ref->bitofs, 8);
    EXPECT_EQ(ketltest::DescribeOperand(ref->index), "1i");
    EXPECT_EQ(ref->readonly, 0);
    KETL_FreeTemp(ref->base);
    KETL_FreeTemp(ref->index);
}

}  // namespace
