// Enums: automatic and explicit values, flag enums and their single-bit
// check, named and class enums with their types and member lists,
// anonymous enums, base types, redeclaration and the errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "declfixture.h"

namespace {

using ketltest::DeclTest;

// Compiles short enum snippets through the DeclTest fixture and inspects what the compiler leaves
// behind: definitions found by name, the 32-bit words they point at, type records with their
// accessor lists, and the diagnostic text. Compile takes a whole unit, while Type reads a single
// type and leaves the text after it in rest. Value turns a constant's raw words into a double so
// that members of different base types can be compared alike. Member searches a type's own list,
// the way to reach class enum members, which have no global name. Has matches part of a
// diagnostic, and an empty string is compared where silence is expected.
bool Has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

class EnumTest : public DeclTest {
protected:
    void SetUp() override {
        DeclTest::SetUp();
        // Set after the base SetUp; the snippets with ": long" as base type need the word read as
        // a type.
        keyword_long = 1;
    }

    // A member constant's value as a double, read by its type's kind.
    static double Value(const KETL_def *def) {
        // Storage is an array of 32-bit words, so a two-word type occupies w[0] and w[1] and the
        // type decides how many are read.
        const uint32_t *w = def->symboldata;
        switch (def->type->type) {
        case ev_float: {
            float f;
            // Copies the bits instead of converting the number: the word 0x40A00000 gives 5.0, not
            // 1084227584.
            memcpy(&f, w, sizeof(f));
            return f;
        }
        case ev_double: {
            double d;
            memcpy(&d, w, sizeof(d));
            return d;
        }
        case ev_integer:
            // The signed cast keeps negative members: 0xFFFFFFFF reads as -1 rather than
            // 4294967295.
            return (int32_t)w[0];
        case ev_uint:
            return w[0];
        case ev_int64:
            // The low word comes first. Going through int64_t before double keeps the sign, so the
            // words 0 and 0x80000000 give -2^63.
            return (double)(int64_t)((uint64_t)w[0] | (uint64_t)w[1] << 32);
        default:
            // Reads two words whatever the type's size, so Value is meant for numeric definitions
            // only.
            return (double)((uint64_t)w[0] | (uint64_t)w[1] << 32);
        }
    }

    // Walks the linked list and returns the first exact name match, or null when there is none.
    // Several callers use the result unchecked, so a missing member there ends in a null
    // dereference instead of a failed expectation.
    static AccessorEntry *Member(KETL_type *type, const char *name) {
        for (AccessorEntry *e = type->accessors; e; e = e->next)
            if (!strcmp(e->name, name)) return e;
        return nullptr;
    }
};

TEST_F(EnumTest, MembersCountOnFromTheLastValue) {
    // The length of values decides how many names are looked up. The kind is held as the address
    // of the type variable, so the type is read when the check runs, after Compile. Flag enums
    // double instead of adding one: 8 is followed by 16, and 0 by 1. For e4 the 2.5 becomes 2
    // before counting, so B is 3 and not 3.5.
    struct Case {
        const char *text;
        std::vector<double> values;   // of the members A, B, C, ... in order
        KETL_type **kind;             // the members' type
        const char *warning;          // a part of the one warning expected, or ""
    } cases[] = {
        {"enum { A, B, C };", {0, 1, 2}, &type_float, ""},
        {"enum { A = 5, B };", {5, 6}, &type_float, ""},
        {"enum { A = -2, B, C = 10, D, };", {-2, -1, 10, 11}, &type_float, ""},
        {"enum { A = 2.5, B };", {2.5, 3.5}, &type_float, ""},
        {"enum e1 : int { A, B = 7, C };", {0, 7, 8}, &type_integer, ""},
        {"enum e2 : __double { A = 0.25, B };", {0.25, 1.25}, &type_double, ""},
        {"enum e3 : long { A = 4, B };", {4, 5}, &type_int64, ""},
        {"enum e4 : int { A = 2.5, B };", {2, 3}, &type_integer, "2.500000 will be rounded to 2"},   // converted first
        {"enumflags { A, B, C };", {1, 2, 4}, &type_float, ""},
        {"enumflags { A = 0, B };", {0, 1}, &type_float, ""},
        {"enumflags { A = 8, B };", {8, 16}, &type_float, ""},
        {"enumflags e5 : int { A, B, C };", {1, 2, 4}, &type_integer, ""},
        {"enumflags { A = 3 };", {3}, &type_float, "enumflags - 0x3(3) has multiple bits set"},
        {"enumflags { A = 2.5 };", {2.5}, &type_float, "enumflags - 2.500000 not an integer value"},
    };
    for (const Case &c : cases) {
        auto o = Compile(c.text);
        if (*c.warning) {
            EXPECT_TRUE(Has(o.err, c.warning)) << c.text << "\n" << o.err;
        } else {
            // With no warning listed, the output must be empty, so an unexpected diagnostic fails
            // the case too.
            EXPECT_EQ(o.err, "") << c.text;
        }
        for (size_t n = 0; n < c.values.size(); n++) {
            // Builds the one-letter member name from its position: n = 2 gives "C".
            const char name[2] = {(char)('A' + n), 0};
            KETL_def *d = Global(name);
            // Stops the test here because the checks below dereference d.
            ASSERT_NE(d, nullptr) << c.text << " " << name;
            EXPECT_EQ(d->type, *c.kind) << c.text << " " << name;
            // Exact comparison is fine: values such as 0.25 and 2.5 have exact binary forms in
            // both float and double.
            EXPECT_EQ(Value(d), c.values[n]) << c.text << " " << name;
            EXPECT_EQ(d->constant, 1) << c.text << " " << name;
            EXPECT_TRUE(d->flags & DEFF_INITIALISED) << c.text << " " << name;
        }
    }
}

TEST_F(EnumTest, AFlagMemberWithSeveralBitsKeepsItsValueAndDoubles) {
    auto o = Compile("enumflags { A = 3, B };");
    EXPECT_TRUE(Has(o.err, "test.qc:1: warning Z327: enumflags - 0x3(3) has multiple bits set")) << o.err;
    // B is 3 doubled, 6 or binary 110, so the derived value is checked for a single bit just as
    // the written one is.
    EXPECT_TRUE(Has(o.err, "enumflags - 0x6(6) has multiple bits set")) << o.err;
    EXPECT_EQ(Value(Global("A")), 3);
    EXPECT_EQ(Value(Global("B")), 6);
    // Doubling past the top bit starts again at 1.
    o = Compile("enumflags e : long { A = 0x4000000000000000, B, C };");
    // A is 2^62, so B is 2^63, the sign bit of a signed 64-bit word pair. A double holds -2^63
    // exactly. One more doubling leaves no bit set, which is where C gets its 1.
    EXPECT_EQ(Value(Global("B")), -9223372036854775808.0) << o.err;   // a single bit, but negative as a long long
    EXPECT_FALSE(Has(o.err, "has multiple bits")) << o.err;
    EXPECT_EQ(Value(Global("C")), 1);
}

TEST_F(EnumTest, MembersShareThePooledConstantsStorage) {
    auto o = Compile("enum { A = 5 }; enum { B = 5, C }; float five = 5;");
    EXPECT_EQ(o.err, "");
    KETL_def *a = Global("A"), *b = Global("B"), *c = Global("C");
    ASSERT_TRUE(a && b && c);
    // Compares addresses, not values: two separate enums that both hold the float 5 point at one
    // pooled constant.
    EXPECT_EQ(a->symboldata, b->symboldata);
    EXPECT_NE(a->symbolheader, a);   // storage of the constant it stands for
    EXPECT_TRUE(a->symbolheader->flags & DEFF_USED);
    EXPECT_TRUE(a->flags & DEFF_GENERATED);   // left out of the output definition table
    // C counts on to 6, a different constant, so it must not share B's storage.
    EXPECT_NE(b->symboldata, c->symboldata);
}

TEST_F(EnumTest, NamedEnumsGetATypeAndAMemberList) {
    // The comma after the last member is accepted, and reading stops after the closing brace,
    // which leaves the variable name in rest.
    KETL_type *type = Type("enum color { RED, GREEN = 4, } c;");
    EXPECT_EQ(last.err, "");
    EXPECT_EQ(rest, "c");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type, KETL_TypeForName("color"));
    EXPECT_EQ(type->type, ev_float);
    EXPECT_STREQ(type->name, "color");
    EXPECT_TRUE(type->flags & TYPEFL_TYPEDEF);
    // Sizes count 32-bit words: one for the float base here, two for the __double base in the
    // class enum test.
    EXPECT_EQ(type->size, 1);
    // Newest first.
    ASSERT_NE(type->accessors, nullptr);
    EXPECT_STREQ(type->accessors->name, "GREEN");
    AccessorEntry *red = Member(type, "RED");
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(red->type, type);
    EXPECT_EQ(red->value.cast, type);
    EXPECT_EQ(red->value.sym, Global("RED"));   // a plain enum's members are names of their own
    EXPECT_EQ(Value(Member(type, "GREEN")->value.sym), 4);

    // An anonymous enum is its base type.
    EXPECT_EQ(Type("enum { X, Y } v;"), type_float);
    EXPECT_EQ(rest, "v");
    // Changes the base type of enums that name none from float to integer. It is set only now so
    // that the checks above still see float.
    flag_assume_integer = 1;
    EXPECT_EQ(Type("enumflags { Z } w;"), type_integer);
    EXPECT_EQ(Global("Z")->type, type_integer);
}

TEST_F(EnumTest, ClassEnumsKeepTheirMembersToThemselves) {
    KETL_type *type = Type("enum class mode : int { OFF, ON = 3 }");
    EXPECT_EQ(last.err, "");
    ASSERT_NE(type, nullptr);
    // Unlike a plain named enum, whose type carries the kind of its base, a class enum has a kind
    // of its own and keeps the base in aux_type.
    EXPECT_EQ(type->type, ev_enum);
    EXPECT_EQ(type->aux_type, type_integer);
    EXPECT_EQ(type->size, 1);
    EXPECT_EQ(Global("OFF"), nullptr);
    EXPECT_EQ(Global("ON"), nullptr);
    AccessorEntry *on = Member(type, "ON"), *off = Member(type, "OFF");
    ASSERT_TRUE(on && off);
    // The reference is cast to the enum type while the symbol behind it has the base type, so a
    // member is typed as mode but stored as an integer.
    EXPECT_EQ(on->value.cast, type);
    EXPECT_EQ(on->value.sym->type, type_integer);
    EXPECT_EQ(Value(on->value.sym), 3);
    EXPECT_EQ(Value(off->value.sym), 0);

    KETL_type *wide = Type("enum class big : __double { HALF = 0.5, MORE }");
    ASSERT_NE(wide, nullptr) << last.err;
    EXPECT_EQ(wide->size, 2);
    // Counting on adds 1 to the previous value in the base type, so 0.5 is followed by 1.5.
    EXPECT_EQ(Value(Member(wide, "MORE")->value.sym), 1.5);
}

TEST_F(EnumTest, LocalEnumsDeclareLocals) {
    auto o = CompileLocal("enum { A, B };");
    EXPECT_EQ(o.err, "");
    ASSERT_NE(Local("B"), nullptr);
    EXPECT_EQ(Value(Local("B")), 1);
    // The members belong to the function's scope and must not leak into the global one.
    EXPECT_EQ(Global("B"), nullptr);
}

TEST_F(EnumTest, TheLegacyBaseTypeIsReported) {
    auto o = Compile("enum int { A, B };");
    // Compares the whole output, so a second diagnostic would fail the test. The old form still
    // works: int is taken as the base type, not as the enum's name.
    EXPECT_EQ(o.err,
              "test.qc:1: warning Z328: legacy enum base type. Use \"enum [class] [name_e]:type\" instead\n");
    EXPECT_EQ(Global("B")->type, type_integer);
    EXPECT_EQ(Value(Global("B")), 1);
}

TEST_F(EnumTest, ARedeclaredEnumMustMatch) {
    // As in the second pass of automatic prototyping, where the name is a
    // type already.
    autoprototyped = 1;
    auto o = Compile("enum color { RED, GREEN }; enum color { RED, GREEN };");
    EXPECT_EQ(o.err, "");
    KETL_type *color = KETL_TypeForName("color");
    ASSERT_NE(color, nullptr);
    int members = 0;
    for (AccessorEntry *e = color->accessors; e; e = e->next) members++;
    // Two and not four: a matching redeclaration adds no second set of accessors.
    EXPECT_EQ(members, 2);

    // DARK is 0 the first time and 3 the second, and the differing value is what clashes.
    o = Compile("enum shade { DARK, LIGHT }; enum shade { DARK = 3, LIGHT };");
    EXPECT_TRUE(Has(o.err, "test.qc:1: error: shade::DARK already declared")) << o.err;
    // SOFT is 0 both times; only the base type differs, and that alone is an error.
    o = Compile("enum tone { SOFT }; enum tone : int { SOFT };");
    EXPECT_TRUE(Has(o.err, "error: tone::SOFT already declared")) << o.err;
}

TEST_F(EnumTest, StringEnumsTakeTheirValuesAsGiven) {
    auto o = Compile("enum names : string { FIRST = \"one\", SECOND = \"two\" };");
    EXPECT_EQ(o.err, "");
    KETL_def *second = Global("SECOND");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->type, type_string);
    // The reference is put together by hand from the definition, offset 0 and the string type, so
    // that the constant can be evaluated to its text.
    EXPECT_STREQ(KETL_SRef_EvalStringConst(KETL_sref{second, 0, type_string}), "two");
}

TEST_F(EnumTest, BadEnumsAreErrors) {
    // The string cases show why each member needs its own value: there is no next string to count
    // on to, and no bit to double for a flag enum.
    struct Case {
        const char *text;
        const char *error;
    } cases[] = {
        {"float f; enum { A = f };", "error: enum - f is not a compile-time constant"},
        {"enum names : string { FIRST = \"one\", SECOND };", "error: values for enums of this type must be initialised"},
        {"enumflags names2 : string { FIRST = \"one\" };", "error: enumflags - must be numeric type"},
        {"enum e1 : { A };", "error: enumflags - must be numeric type"},
        {"enum class e2 { A };", "error: expected :, found {"},
        {"enum { A B };", "error: expected ,, found B"},
        {"enum e3 A };", "error: expected {, found A"},
    };
    for (const Case &c : cases) {
        auto o = Compile(c.text);
        EXPECT_TRUE(Has(o.err, c.error)) << c.text << "\n" << o.err;
        EXPECT_EQ(result, 0) << c.text;   // the unit fails
    }
}

}  // namespace
