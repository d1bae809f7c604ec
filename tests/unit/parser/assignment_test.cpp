// The conditional operator (constant and run-time conditions, the short
// form, the reconciled result types, its errors) and every assignment form:
// plain, chained, compound on variables, through entity fields and
// pointers, with the conversions of the computed value and the warnings.
#include <gtest/gtest.h>

#include <string>

#include "parsetext.h"

namespace {

using ketltest::Contains;
using ketltest::Lines;
using ketltest::Outcome;

// Adds operands of further types to the base fixture and gives the tests one entry point, Value.
// It parses an expression inside Parse and keeps the resulting reference in result and the token
// after it in next. Tests then compare the emitted statements through Code(). A test that parses
// several expressions sets first to numstatements before each one whose listing it checks, so that
// the listing holds only the new statements.
class ParseOperatorTest : public ketltest::ParseTextTest {
protected:
    void SetUp() override {
        ParseTextTest::SetUp();
        // The listings expected below name particular opcode rows, and the rows available depend
        // on the target, so another target here can change them.
        KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
        u = Local(type_uint, "u");
        d = Local(type_double, "d");
        dd = Local(type_double, "dd");
        s = Local(type_string, "s");
        e = Local(type_entity, "e");
        health = Field(type_float, "health");
        // Taken after the declarations, so whatever they may have emitted stays out of the first
        // listing.
        first = numstatements;
    }

    // The text parsed as one whole expression.
    Outcome Value(const std::string &text) {
        // The callback assigns result only once the expression has parsed. Without this reset, a
        // parse that stops on an error would leave the previous expression's reference in place.
        result = nullsref;
        return Parse(text + ";", [&] {
            result = KETL_PR_Expression(priority_class[16], 0);
            // Reads the token the expression stopped at. For an expression consumed whole it is
            // the appended semicolon, "P:;".
            next = Next();
        });
    }

    KETL_def *u = nullptr, *d = nullptr, *dd = nullptr, *s = nullptr, *e = nullptr, *health = nullptr;
    KETL_sref result = nullsref;
    std::string next;
};

// The conditional operator.

TEST_F(ParseOperatorTest, AConstantConditionFoldsAtGlobalScopeOnly) {
    KETL_def *gx = Global(type_float, "gx"), *gy = Global(type_float, "gy");
    // No current function means global scope. Here a constant condition yields the chosen
    // operand's own symbol and emits nothing.
    pr_scope = nullptr;
    Outcome o = Value("1 ? gx : gy");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_EQ(result.sym, gx);
    EXPECT_TRUE(Code().empty());
    KETL_PARSE_OR_SKIP(Value("0 ? gx : gy"));
    EXPECT_EQ(result.sym, gy);
    // In the short form the condition doubles as the true value: 0 gives gy, while 2 gives the
    // constant 2 itself.
    KETL_PARSE_OR_SKIP(Value("0 ?: gy"));
    EXPECT_EQ(result.sym, gy);
    KETL_PARSE_OR_SKIP(Value("2 ?: gy"));
    ASSERT_NE(KETL_SRef_EvalConst(result), nullptr);
    EXPECT_EQ(KETL_Eval_Float(KETL_SRef_EvalConst(result), result.cast), 2.0f);
    EXPECT_TRUE(Code().empty());

    // Back inside the function, the same text is no longer folded: the result is a "ternary"
    // temporary filled by emitted statements.
    pr_scope = this->f;
    first = numstatements;
    Outcome inside = Value("1 ? gx : gy");
    KETL_SKIP_IF_NOT_BUILT(inside);
    ASSERT_FALSE(inside.parseerror) << inside.err;
    EXPECT_EQ(result.sym->name, std::string("ternary"));
    EXPECT_FALSE(Code().empty());
}

TEST_F(ParseOperatorTest, ARunTimeConditionFillsTheResultOnEitherBranch) {
    Outcome o = Value("x ? y : 2");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    // Jump offsets count from the jump itself. IFNOT_F at 0 goes to 3, the store of 2f; GOTO at 2
    // goes to 4, just past the last statement, so exactly one store runs on either path.
    EXPECT_EQ(Code(), (Lines{"IFNOT_F x, @3", "STORE_F y, ternary", "GOTO @2", "STORE_F 2f, ternary"}));
    EXPECT_EQ(result.cast, type_float);
    EXPECT_TRUE(statements[first].flags & STF_EXPRESSIONBRANCH);
    EXPECT_EQ(next, "P:;");
}

TEST_F(ParseOperatorTest, TheShortFormKeepsATrueCondition) {
    Outcome o = Value("d ?: dd");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    Lines code = Code();
    // Statement 0 is left unchecked; the jump at 1 tests temp_0 rather than d. When false it goes
    // to 4 and stores dd, otherwise d is stored and the GOTO at 3 skips to 5. Both doubles are
    // copied by the 64-bit store.
    ASSERT_EQ(code.size(), 5u);
    EXPECT_EQ(code[1], "IFNOT temp_0, @3");
    EXPECT_EQ(code[2], "STORE_I64 d, ternary");
    EXPECT_EQ(code[3], "GOTO @2");
    EXPECT_EQ(code[4], "STORE_I64 dd, ternary");
    EXPECT_EQ(result.cast, type_double);
}

// An integer beside a float is converted to float, an integer beside an unsigned gives unsigned in
// either order, and a literal 0 takes the string type of the other branch.
TEST_F(ParseOperatorTest, BranchTypesAreReconciled) {
    struct Case {
        const char *text;
        KETL_type **type;
        const char *truestore;
    } cases[] = {
        {"x ? i : y", &type_float, "STORE_IF i, ternary"},
        {"x ? i : u", &type_uint, "STORE_F i, ternary"},
        {"x ? u : i", &type_uint, "STORE_F u, ternary"},
        {"x ? y : i", &type_float, "STORE_F y, ternary"},
        {"x ? s : 0", &type_string, "STORE_F s, ternary"},
        {"x ? 0 : s", &type_string, "STORE_F 0f, ternary"},
    };
    for (const Case &c : cases) {
        first = numstatements;
        Outcome o = Value(c.text);
        KETL_SKIP_IF_NOT_BUILT(o);
        ASSERT_FALSE(o.parseerror) << c.text << o.err;
        EXPECT_EQ(result.cast, *c.type) << c.text;
        Lines code = Code();
        ASSERT_GE(code.size(), 2u) << c.text;
        // Statement 0 is the conditional jump, so statement 1 is the true branch's store, the
        // place where a conversion such as STORE_IF shows.
        EXPECT_EQ(code[1], c.truestore) << c.text;
        KETL_FreeTemp(result);
    }
}

TEST_F(ParseOperatorTest, MismatchedBranchTypes) {
    Outcome o = Value("x ? s : e");
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_TRUE(o.parseerror);
    EXPECT_TRUE(Contains(o.err, "error: Ternary operator with mismatching types\n"));

    KETL_type *cls = KETL_PR_NewType("Monster", ev_entity, 0);
    // The parent link relates the class to plain entity. With it the mismatch is only a warning
    // and the parse goes on, unlike string against entity above.
    cls->parentclass = type_entity;
    Local(cls, "m");
    Outcome lax = Value("x ? e : m");
    KETL_SKIP_IF_NOT_BUILT(lax);
    EXPECT_FALSE(lax.parseerror) << lax.err;
    EXPECT_TRUE(Contains(lax.err, "warning: Type mismatch on ternary operator: entity vs class Monster\n"));
}

TEST_F(ParseOperatorTest, AResultMustFitThreeWords) {
    // A vector fills words 0 to 2 and the float sits at offset 3, so the struct takes four words,
    // one more than a result may have.
    KETL_type *big = Aggregate("Big", {{"a", type_vector, 0}, {"b", type_float, 3}});
    Local(big, "b1");
    Local(big, "b2");
    Outcome o = Value("x ? b1 : b2");
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_TRUE(Contains(o.err, "error: oversized ternary result"));
}

// Assignments.

TEST_F(ParseOperatorTest, PlainAndChainedAssignments) {
    Outcome o = Value("x = y");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_EQ(Code(), (Lines{"STORE_F y, x"}));
    EXPECT_TRUE(ketl_usefulstatement);

    first = numstatements;
    // Right associative: the stored value goes on to the next target.
    KETL_PARSE_OR_SKIP(Value("x = y = 3"));
    EXPECT_EQ(Code(), (Lines{"STORE_F 3f, y", "STORE_F 3f, x"}));

    first = numstatements;
    KETL_PARSE_OR_SKIP(Value("x = i"));
    // The conversion writes straight into x, so no separate store follows.
    EXPECT_EQ(Code(), (Lines{"CONV_IF i -> x"}));
}

// How often the part stands in the text.
int Count(const std::string &text, const std::string &part) {
    // Matches do not overlap, since the search resumes after each one. The part must not be empty,
    // or the position would never advance.
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) n++;
    return n;
}

TEST_F(ParseOperatorTest, AssignmentsToWhatCannotBeAssigned) {
    // A read-only place is reported once, by the assignment; the store
    // still goes ahead.
    for (const char *text : {"(x = y) = 1", "(x = y) += 1"}) {
        first = numstatements;
        Outcome o = Value(text);
        KETL_SKIP_IF_NOT_BUILT(o);
        EXPECT_TRUE(Contains(o.err, "warning K106: Assignment to const\n")) << text;
        EXPECT_EQ(Count(o.err, "K106"), 1) << text << ": " << o.err;
        EXPECT_FALSE(Code().empty()) << text;
    }

    // Unlike the read-only places above, a post-increment result as target is an error that ends
    // the parse.
    Outcome post = Value("x++ = 1");
    KETL_SKIP_IF_NOT_BUILT(post);
    EXPECT_TRUE(post.parseerror);
    EXPECT_TRUE(Contains(post.err, "error: Assignment to post-inc result"));
}

TEST_F(ParseOperatorTest, AnAssignmentAsATruthValueWarns) {
    // Stays set for both parses, so the extra parentheses are the only difference between the
    // warned form and the silent one.
    conditional = 1;
    Outcome bare = Value("x = y");
    KETL_SKIP_IF_NOT_BUILT(bare);
    EXPECT_TRUE(Contains(bare.err, "suggest parenthesis for assignment used as truth value"));
    Outcome inner = Value("(x = y)");
    KETL_SKIP_IF_NOT_BUILT(inner);
    EXPECT_FALSE(Contains(inner.err, "suggest parenthesis"));
    conditional = 0;
}

// When the computed type is the target's, one statement does both jobs. For i += 1.5 the sum is a
// float, so it goes to temp_0 first and CONV_FI then writes i.
TEST_F(ParseOperatorTest, CompoundAssignmentsComputeThenStore) {
    struct Case {
        const char *text;
        Lines code;
    } cases[] = {
        // The store merges into the statement that computes the value.
        {"x += y", {"ADD_F x, y -> x"}},
        {"x -= 1", {"SUB_F x, 1f -> x"}},
        {"i *= j", {"MUL_I i, j -> i"}},
        {"i += 1.5", {"ADD_IF i, 1.5f -> temp_0", "CONV_FI temp_0 -> i"}},
        {"v *= x", {"MUL_VF v, x -> v"}},
        {"i ^= j", {"BITXOR_I i, j -> i"}},
        {"i >>= j", {"RSHIFT_I i, j -> i"}},
    };
    for (const Case &c : cases) {
        first = numstatements;
        Outcome o = Value(c.text);
        KETL_SKIP_IF_NOT_BUILT(o);
        ASSERT_FALSE(o.parseerror) << c.text << o.err;
        EXPECT_EQ(Code(), c.code) << c.text;
        KETL_FreeTemp(result);
    }
}

TEST_F(ParseOperatorTest, CompoundFormsTheEmitterLowers) {
    // &~= and <<= on floats have only rows that the emitter rewrites.
    for (const char *text : {"x &~= 2", "x <<= 1"}) {
        first = numstatements;
        Outcome o = Value(text);
        KETL_SKIP_IF_NOT_BUILT(o);
        ASSERT_FALSE(o.parseerror) << text << o.err;
        // Only the presence of code is checked, so the emitter may change the sequence it uses for
        // these forms.
        EXPECT_FALSE(Code().empty()) << text;
        KETL_FreeTemp(result);
    }
}

TEST_F(ParseOperatorTest, CompoundAssignmentsThroughFieldsStoreThroughTheAddress) {
    Outcome o = Value("e.health += 1");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    Lines code = Code();
    ASSERT_EQ(code.size(), 2u);
    EXPECT_EQ(code[0], "FLDADDRESS e, health -> temp_0");
    // The comparison stops inside the temporary's name, leaving its number open.
    EXPECT_EQ(code[1].substr(0, 19), "ADDSTOREP_F 1f, tem");

    // Without a pointer-store row the field is read, computed and stored.
    first = numstatements;
    KETL_PARSE_OR_SKIP(Value("e.health &= 2"));
    code = Code();
    ASSERT_FALSE(code.empty());
    EXPECT_EQ(code.front().substr(0, 24), "LOADF_F e, health -> tem");
}

TEST_F(ParseOperatorTest, AssignmentsThroughAPointer) {
    Local(KETL_PR_PointerType(type_float), "fp");
    Outcome o = Value("*fp = 2");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_EQ(Code(), (Lines{"STOREP_F 2f, fp"}));

    first = numstatements;
    KETL_PARSE_OR_SKIP(Value("*fp += x"));
    // The pointer already holds the address, so no FLDADDRESS is needed. The row also leaves a
    // result in temp_0, which serves as the value of the expression.
    EXPECT_EQ(Code(), (Lines{"ADDSTOREP_F x, fp -> temp_0"}));
}

TEST_F(ParseOperatorTest, AnUnsupportedCompoundAssignment) {
    Outcome o = Value("s *= s");
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_TRUE(o.parseerror);
    EXPECT_TRUE(Contains(o.err, "Type mismatch on assignment. string *= string is not supported")) << o.err;
    // A value that cannot be made the target's type fails in the conversion.
    Outcome cast = Value("s += e");
    KETL_SKIP_IF_NOT_BUILT(cast);
    EXPECT_TRUE(Contains(cast.err, "Cannot cast from entity to string")) << cast.err;
}

TEST_F(ParseOperatorTest, ACompoundResultThatCannotBeStored) {
    // A float times a vector is a vector, which does not fit back into x.
    Outcome o = Value("x *= v");
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_TRUE(o.parseerror);
    EXPECT_TRUE(Contains(o.err, "Implicit type mismatch on assignment to x. Needed float, got vector.")) << o.err;

    flag_laxcasts = 1;
    // Read after the first failure, so the comparison below covers the lax parse alone: the same
    // mismatch is still reported but no longer counted as an error.
    int errors = pr_error_count;
    Outcome lax = Value("x *= v");
    KETL_SKIP_IF_NOT_BUILT(lax);
    EXPECT_FALSE(lax.parseerror) << lax.err;
    EXPECT_TRUE(Contains(lax.err, "Implicit type mismatch on assignment to x."));
    EXPECT_EQ(pr_error_count, errors);
    flag_laxcasts = 0;
}

TEST_F(ParseOperatorTest, ALongAssignmentChainIsAnErrorNotACrash) {
    std::string chain;
    // 5000 links go past the nesting limit and the 500 below stay within it; the exact limit is
    // not fixed by this test.
    for (int n = 0; n < 5000; n++) chain += "x = ";
    Outcome o = Value(chain + "1");
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_TRUE(o.parseerror);
    EXPECT_TRUE(Contains(o.err, "expression nested too deeply"));
    // The depth must return to zero even when the error cuts the nesting short, or later
    // expressions would start with part of the limit used up.
    EXPECT_EQ(ketl_exprdepth, 0);

    chain.clear();
    for (int n = 0; n < 500; n++) chain += "x = ";
    Outcome fine = Value(chain + "y");
    EXPECT_FALSE(fine.parseerror) << fine.err.substr(0, 300);
}

TEST_F(ParseOperatorTest, NoAssignmentOperatorConsumesNothing) {
    KETL_ref out, left = RefOf(x);
    KETL_ref *r = nullptr;
    // Calls the assignment parser directly with x as an already parsed left side. A null return
    // means no assignment operator was found, and "==" must still be the next token so that the
    // caller can handle it.
    Outcome o = Parse("== y", [&] { r = KETL_PR_ParseAssignment(&out, &left, priority_class[1], 0); });
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_FALSE(o.parseerror) << o.err;
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(Next(), "P:==");
}

}  // namespace
