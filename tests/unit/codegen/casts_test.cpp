// Truth values, negation, casts, the conversions operators need and vector
// construction: the statements each kind gets, what is only retyped, the
// constants folded, and the messages of refused or lax conversions.
#include <gtest/gtest.h>

#include <string>

#include "emitfixture.h"

namespace {

using ketltest::Lines;

// Fixture with one local for each kind of value that the casts and tests below take, next to the
// float, vector and integer locals that come with EmitTest. A typical test notes numstatements,
// passes Use(local) to a generator, releases the result with KETL_FreeTemp and compares Code(from)
// with the expected statements. Use takes a reference that the generator consumes on success, so a
// local's refcount is back at 0 once the result is released. Flags set inside a test stay on for
// the rest of its body, so the strict checks come before the lax ones.
class CastsTest : public ketltest::EmitTest {
protected:
    void SetUp() override {
        EmitTest::SetUp();
        KETL_OPCodeSetTarget(TARGET_ZARN, 6614);   // every conversion row
        s = Local(type_string, "s");
        e = Local(type_entity, "e");
        fn = Local(type_function, "fn");
        fld = Local(type_floatfield, "fld");
        p = Local(type_intpointer, "p");
        u = Local(type_uint, "u");
        l = Local(type_int64, "l");
        ul = Local(type_uint64, "ul");
        d = Local(type_double, "d");
        nothing = Local(type_void, "nothing");
    }
    // A substring test, so a message can be checked without its position prefix. An empty part is
    // found in any text, which is why the tables' "" for no warning is compared with o.err
    // directly instead of going through here.
    bool Has(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

    KETL_def *s, *e, *fn, *fld, *p, *u, *l, *ul, *d, *nothing;
};

// One operation on a local: the code it emits (or "error", "emulated").
struct KindCase {
    KETL_def *local;
    // Compared as a whole with what the operation emitted, so an extra or reordered statement
    // fails the case.
    Lines code;
};

// Strings, entities, functions and pointers are compared with the one-word integer zero, while
// int64 and double need a zero of their own width. The result is temp_0 throughout because each
// case releases it before the next one asks for a temporary.
TEST_F(CastsTest, TruthComparesWithTheZeroOfTheKind) {
    const KindCase cases[] = {
        {s, {"NE_S s, 0i -> temp_0"}},
        {x, {"NE_F x, 0f -> temp_0"}},
        {v, {"NE_V v, '0 0 0' -> temp_0"}},
        {e, {"NE_E e, 0i -> temp_0"}},
        {fn, {"NE_FNC fn, 0i -> temp_0"}},
        {p, {"NE_I p, 0i -> temp_0"}},
        {i, {"NE_I i, 0i -> temp_0"}},
        {u, {"NE_I u, 0i -> temp_0"}},
        {l, {"NE_I64 l, 0l -> temp_0"}},
        {d, {"NE_D d, 0d -> temp_0"}},
    };
    for (auto &c : cases) {
        int from = numstatements;
        // The second argument is a format that the generator fills with the type's name when it
        // refuses the operand; a .float field gives "cannot test .float".
        KETL_FreeTemp(KETL_PR_GenerateLogicalTruth(Use(c.local), "cannot test %s"));
        EXPECT_EQ(Code(from), c.code) << c.local->name;
        // A count above 0 would mean that the generator or the released result kept a reference to
        // the operand.
        EXPECT_EQ(c.local->refcount, 0) << c.local->name;
    }
    // bools and accessors are tested as what they stand for
    int from = numstatements;
    KETL_FreeTemp(KETL_PR_GenerateLogicalTruth(Use(x, 0, type_bfloat), "cannot test %s"));
    // Changes how the same string is tested: NE_S in the table above becomes NE_E here, which
    // compares the string's word with 0i as for an entity.
    flag_brokenifstring = 1;
    KETL_FreeTemp(KETL_PR_GenerateLogicalTruth(Use(s), "cannot test %s"));
    EXPECT_EQ(Code(from), (Lines{"NE_F x, 0f -> temp_0", "NE_E s, 0i -> temp_0"}));
}

TEST_F(CastsTest, TruthOfVoidIsLaxAndOfFieldsRefused) {
    // Run turns a parse error into o.parseerror, so the test can go on. Nothing is released here
    // because the failing call never hands back a result.
    ketltest::Outcome o = Run([&] { KETL_PR_GenerateLogicalTruth(Use(fld), "cannot test %s"); });
    EXPECT_TRUE(o.parseerror);
    EXPECT_TRUE(Has(o.err, "error: cannot test .float")) << o.err;
    o = Run([&] { KETL_PR_GenerateLogicalTruth(Use(nothing), "cannot test %s"); });
    EXPECT_TRUE(o.parseerror);

    // Turns the refusal of void into a warning, after which the operand is tested as if it were a
    // float. It has to come after the strict checks, since void would no longer raise a parse
    // error.
    flag_laxcasts = 1;
    int from = numstatements;
    o = Run([&] { KETL_FreeTemp(KETL_PR_GenerateLogicalTruth(Use(nothing), "cannot test %s")); });
    EXPECT_TRUE(Has(o.err, "warning Z314: cannot test void")) << o.err;
    EXPECT_EQ(Code(from), Lines{"NE_F nothing, 0f -> temp_0"});
}

// Most kinds have a NOT statement of their own. The two-word int64 and double are compared for
// equality with their zero instead, which is true in the same cases: 0 gives true, 7 gives false.
TEST_F(CastsTest, LogicalNotByKind) {
    const KindCase cases[] = {
        {s, {"NOT_S s -> temp_0"}},
        {x, {"NOT_F x -> temp_0"}},
        {v, {"NOT_V v -> temp_0"}},
        {e, {"NOT_ENT e -> temp_0"}},
        {fn, {"NOT_FNC fn -> temp_0"}},
        {p, {"NOT_I p -> temp_0"}},
        {i, {"NOT_I i -> temp_0"}},
        {l, {"EQ_I64 l, 0l -> temp_0"}},
        {d, {"EQ_D d, 0d -> temp_0"}},
    };
    for (auto &c : cases) {
        int from = numstatements;
        KETL_FreeTemp(KETL_PR_GenerateLogicalNot(Use(c.local), "cannot negate %s"));
        EXPECT_EQ(Code(from), c.code) << c.local->name;
    }
    ketltest::Outcome o = Run([&] { KETL_PR_GenerateLogicalNot(Use(fld), "cannot negate %s"); });
    EXPECT_TRUE(o.parseerror);
    // As with the truth test, void is accepted with a warning and handled as a float, hence NOT_F.
    flag_laxcasts = 1;
    int from = numstatements;
    o = Run([&] { KETL_FreeTemp(KETL_PR_GenerateLogicalNot(Use(nothing), "cannot negate %s")); });
    EXPECT_TRUE(Has(o.err, "warning Z314: cannot negate void")) << o.err;
    EXPECT_EQ(Code(from), Lines{"NOT_F nothing -> temp_0"});
}

TEST_F(CastsTest, BitwiseNotByKind) {
    // Constants fold; the complement rows are all emulated.
    const struct {
        // A function rather than a value, so each constant is made when its case runs and not
        // while the table is being built. Lambdas without captures convert to this pointer type.
        KETL_sref (*make)();
        const char *value;
    } folded[] = {
        {[] { return KETL_MakeFloatConst(5); }, "-6f"},
        {[] { return KETL_MakeIntConst(0); }, "-1i"},
        {[] { return KETL_MakeVectorConst(0, 1, 2); }, "'-1 -2 -3'"},
    };
    // The complement of n is -1 - n: 5 gives -6, 0 gives -1, and a vector is done by component, so
    // '0 1 2' gives '-1 -2 -3'. The suffix in the described operand also shows that the constant
    // kept its type.
    for (auto &c : folded) {
        KETL_sref r = KETL_PR_GenerateBitwiseNot(c.make(), "cannot complement %s");
        EXPECT_EQ(ketltest::DescribeOperand(r), c.value);
    }
    int from = numstatements;
    KETL_FreeTemp(KETL_PR_GenerateBitwiseNot(Use(s), "cannot complement %s"));   // the string's logical not
    EXPECT_EQ(Code(from), Lines{"NOT_S s -> temp_0"});

    from = numstatements;
    // The same identity at run time: with x = 5 the subtraction -1 - x gives -6, matching the
    // folded constant above.
    ketltest::Outcome o = Run([&] { KETL_FreeTemp(KETL_PR_GenerateBitwiseNot(Use(x), "cannot complement %s")); });
    EXPECT_EQ(Code(from), Lines{"SUB_F -1f, x -> temp_0"}) << o.err;   // the standard target's complement
    o = Run([&] { KETL_PR_GenerateBitwiseNot(Use(e), "cannot complement %s"); });
    EXPECT_TRUE(o.parseerror);
    EXPECT_TRUE(Has(o.err, "error: cannot complement entity")) << o.err;
}

// A cast of a local to a type: the code, whether it is only retyped, and
// the warning ("" none).
struct CastCase {
    KETL_def *local;
    KETL_type *wanted;
    // True for a conversion the compiler makes by itself, false for one the source asks for. Some
    // casts are silent only when asked for.
    bool implicit;
    // Empty means the value is only retyped: the result must then be the local's own symbol under
    // the new type.
    Lines code;
    const char *warning;
};

// Where no single statement does the conversion it goes through int64: an integer is widened to
// int64 and then made a double in the same temp_1, and a double bound for an integer becomes an
// int64 in temp_1 before being narrowed into temp_0. A float becomes a vector by multiplying '1 1
// 1', so 2 gives '2 2 2'; this is silent when explicit and warns when implicit.
TEST_F(CastsTest, NumericCastsEmitTheirConversions) {
    // A four-bit unsigned field held in one word. Its width decides the mask in the cast to uint:
    // four bits give 16 - 1 = 15, the 15u of the expected BITAND_I.
    KETL_type *nibble = KETL_PR_NewType("nibble", ev_bitfield, 0);
    nibble->parentclass = type_uint;
    nibble->bits = 4;
    nibble->size = 1;
    KETL_def *b4 = Local(nibble, "b4");
    KETL_def *c8 = Local(type_sint8, "c8");
    const CastCase cases[] = {
        {i, type_float, true, {"CONV_IF i -> temp_0"}, ""},
        {u, type_float, true, {"CONV_UF u -> temp_0"}, ""},
        {x, type_uint, true, {"CONV_FU x -> temp_0"}, ""},
        {x, type_integer, true, {"CONV_FI x -> temp_0"}, ""},
        {e, type_float, false, {"CONV_IF e -> temp_0"}, ""},
        {x, type_entity, false, {"CONV_FI x -> temp_0"}, ""},
        {u, type_integer, true, {}, ""},
        {ul, type_int64, true, {}, ""},
        {d, type_float, true, {"CONV_DF d -> temp_0"}, ""},
        {l, type_float, true, {"CONV_I64F l -> temp_0"}, ""},
        {ul, type_float, true, {"CONV_U64F ul -> temp_0"}, ""},
        {x, type_double, true, {"CONV_FD x -> temp_1"}, ""},
        {ul, type_double, true, {"CONV_U64D ul -> temp_1"}, ""},
        {l, type_double, true, {"CONV_I64D l -> temp_1"}, ""},
        {u, type_double, true, {"CONV_UI64 u -> temp_1", "CONV_I64D temp_1 -> temp_1"}, ""},
        {i, type_double, true, {"CONV_II64 i -> temp_1", "CONV_I64D temp_1 -> temp_1"}, ""},
        {x, type_int64, true, {"CONV_FI64 x -> temp_1"}, ""},
        {d, type_int64, true, {"CONV_DI64 d -> temp_1"}, ""},
        {x, type_uint64, true, {"CONV_FU64 x -> temp_1"}, ""},
        {d, type_uint64, true, {"CONV_DU64 d -> temp_1"}, ""},
        {u, type_int64, true, {"CONV_UI64 u -> temp_1"}, ""},
        {i, type_uint64, true, {"CONV_II64 i -> temp_1"}, ""},
        {d, type_integer, true, {"CONV_DI64 d -> temp_1", "CONV_I64I temp_1 -> temp_0"}, ""},
        {d, type_uint, true, {"CONV_DU64 d -> temp_1", "CONV_I64I temp_1 -> temp_0"}, ""},
        {l, type_integer, true, {"CONV_I64I l -> temp_0"}, ""},
        {c8, type_integer, true, {"BITEXTEND_I c8, 8u -> temp_0"}, ""},
        {b4, type_uint, true, {"BITAND_I b4, 15u -> temp_0"}, ""},   // keeps the four low bits
        {x, type_vector, false, {"MUL_FV x, '1 1 1' -> temp_3"}, ""},
        {x, type_vector, true, {"MUL_FV x, '1 1 1' -> temp_3"}, "warning Z314: Implicit cast from float to vector"},
        {i, type_vector, false, {"MUL_IV i, '1 1 1' -> temp_3"}, ""},
    };
    // Temporaries are named by their group: the one-word group 0, the
    // two-word group 1, the three-word group 3, each reused once released.
    for (auto &c : cases) {
        int from = numstatements;
        // Starts out null so that a parse error inside Run leaves a null cast, which the check of
        // r.cast then reports.
        KETL_sref r = nullsref;
        ketltest::Outcome o = Run([&] { r = KETL_TryEvaluateCast(Use(c.local), c.wanted, c.implicit); });
        std::string what = std::string(c.local->name) + " to " + c.wanted->name;
        EXPECT_EQ(Code(from), c.code) << what << o.err;
        EXPECT_EQ(r.cast, c.wanted) << what;
        if (c.code.empty()) {
            EXPECT_EQ(r.sym, c.local) << what;
        }
        if (*c.warning)
            EXPECT_TRUE(Has(o.err, c.warning)) << what << ": " << o.err;
        else
            EXPECT_EQ(o.err, "") << what;
        KETL_FreeTemp(r);
        // Drops the case's statements, so the next case emits from the same position with none of
        // them before it. This must come after Code(from) has read them.
        numstatements = from;
    }
}

// Casts that emit no statement, whatever their outcome. A retyped value keeps its symbol and
// changes only its cast; a refused one comes back with a null cast. Asking explicitly can silence
// a warning, as from p to floatptr, but does not rescue string to float, which fails both ways.
TEST_F(CastsTest, OtherCastsRetypeWarnOrFail) {
    KETL_type *monster = KETL_PR_NewType("monster", ev_entity, 0);
    monster->parentclass = type_entity;
    KETL_def *m = Local(monster, "m");
    KETL_type *voidptr = KETL_PointerTypeTo(type_void);
    KETL_type *floatptr = KETL_PointerTypeTo(type_float);
    const struct {
        KETL_def *local;
        KETL_type *wanted;
        bool implicit;
        const char *result;   // "retyped", "fails"
        const char *warning;
    } cases[] = {
        {m, type_entity, true, "retyped", ""},
        {e, monster, false, "retyped", ""},
        {fn, voidptr, true, "retyped", ""},
        {s, voidptr, true, "retyped", ""},
        {p, floatptr, false, "retyped", ""},
        {p, floatptr, true, "retyped", "warning Z314: Implicit cast from "},
        {x, type_variant, true, "retyped", ""},
        {s, type_integer, false, "retyped", ""},
        {s, type_integer, true, "retyped", "Implicit cast from string to "},
        {e, type_integer, true, "retyped", "Implicit cast from entity to "},
        {i, type_entity, false, "retyped", ""},
        {s, type_float, true, "fails", ""},
        {s, type_float, false, "fails", ""},
        {x, type_entity, true, "fails", ""},   // float to entity only when asked
        {x, type_void, false, "retyped", ""},
        {v, type_float, true, "fails", ""},
    };
    for (auto &c : cases) {
        int from = numstatements;
        KETL_sref r = nullsref;
        ketltest::Outcome o = Run([&] { r = KETL_TryEvaluateCast(Use(c.local), c.wanted, c.implicit); });
        // The guard is needed because a type may have no name, and appending a null pointer to a
        // std::string is undefined.
        std::string what = std::string(c.local->name) + " to " + (c.wanted->name ? c.wanted->name : "?");
        EXPECT_EQ(Code(from), Lines{}) << what;
        if (!strcmp(c.result, "fails")) {
            EXPECT_EQ(r.cast, nullptr) << what;
            // A refused cast does not consume the operand. Without the release below, the count
            // would add up: string to float is tried twice in a row, and the second try would find
            // 2 instead of 1.
            EXPECT_EQ(c.local->refcount, 1) << what;   // left to the caller
            KETL_FreeDef(c.local);
        } else {
            EXPECT_EQ(r.sym, c.local) << what;
            EXPECT_EQ(r.cast, c.wanted) << what;
            KETL_FreeTemp(r);
        }
        if (*c.warning)
            EXPECT_TRUE(Has(o.err, c.warning)) << what << ": " << o.err;
        else
            EXPECT_EQ(o.err, "") << what;
    }

    // With this flag an explicit float to entity cast must still give an entity. Only the
    // resulting type is checked here, not the statements.
    flag_ketlx = 1;
    KETL_sref r = KETL_TryEvaluateCast(Use(x), type_entity, false);
    EXPECT_EQ(r.cast, type_entity);
}

TEST_F(CastsTest, AChildClassPassesForItsParentButNotTheReverse) {
    // Both classes point into this one array and num_parms sets how much each sees: monster has
    // health, zombie has health and brains. The array is on the stack, so the types must not be
    // used after this test's body.
    KETL_param members[2] = {};
    members[0].type = members[1].type = type_float;
    members[0].paramname = "health";
    members[1].paramname = "brains";
    KETL_type *monster = KETL_PR_NewType("monster", ev_entity, 0);
    monster->parentclass = type_entity;
    monster->params = members;
    monster->num_parms = 1;
    KETL_type *zombie = KETL_PR_NewType("zombie", ev_entity, 0);
    zombie->parentclass = monster;
    zombie->params = members;
    zombie->num_parms = 2;
    KETL_def *z = Local(zombie, "z"), *m = Local(monster, "m");
    KETL_sref r = nullsref;
    ketltest::Outcome o = Run([&] { r = KETL_TryEvaluateCast(Use(z), monster, true); });
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(r.cast, monster);
    // Going from parent to child is doubtful but not refused: the implicit cast warns and still
    // yields a zombie.
    o = Run([&] { r = KETL_TryEvaluateCast(Use(m), zombie, true); });
    EXPECT_TRUE(Has(o.err, "warning Z314: Implicit cast from class monster to class zombie")) << o.err;
    EXPECT_EQ(r.cast, zombie);
    // Called without a start, Code covers the whole test, so neither direction may have emitted
    // anything.
    EXPECT_EQ(Code(), Lines{});
}

// A zero constant is accepted where a variable is not: an implicit cast of float x to entity
// fails, and one to vector warns and multiplies, while 0 simply turns into a constant of the
// wanted type and emits nothing.
TEST_F(CastsTest, ANullConstantBecomesTheZeroOfTheWantedType) {
    KETL_sref zv = KETL_TryEvaluateCast(KETL_MakeIntConst(0), type_vector, true);
    EXPECT_EQ(ketltest::DescribeOperand(zv), "'0 0 0'");
    KETL_sref ze = KETL_TryEvaluateCast(KETL_MakeFloatConst(0), type_entity, true);
    EXPECT_EQ(ze.cast, type_entity);
    // symbolsize counts words: 1 for an entity, 2 for the int64 below. A two-word type over a
    // one-word zero would read past its constant.
    EXPECT_EQ(ze.sym->symbolsize, 1);
    EXPECT_EQ(ze.sym->symboldata[0], 0u);
    // a two-word zero: both of its words are the constant's own
    KETL_sref zl = KETL_TryEvaluateCast(KETL_MakeIntConst(0), type_int64, true);
    EXPECT_EQ(ketltest::DescribeOperand(zl), "0l");
    EXPECT_EQ(zl.sym->symbolsize, 2);
    EXPECT_EQ(Code(), Lines{});
}

// Retyping would not do here, because x = 5 would stay 5 in a bool. The comparison with zero
// reduces it to a truth value.
TEST_F(CastsTest, ACastToBoolTestsTheValue) {
    KETL_sref r = KETL_TryEvaluateCast(Use(x), type_bfloat, true);
    EXPECT_EQ(Code(), Lines{"NE_F x, 0f -> temp_0"});
    // The result must be the comparison's own output operand, not x under a bool type.
    EXPECT_EQ(r.sym, statements[numstatements - 1].c.sym);
}

TEST_F(CastsTest, StringsAsPointersWithUndefinedWordSizes) {
    // The same kind of cast, string to pointer, is silent on the target chosen in SetUp, so the
    // target has to change before the cast is tried.
    KETL_OPCodeSetTarget(TARGET_DARKPLACES, 20250104);
    int errors = pr_error_count;
    KETL_sref r = nullsref;
    ketltest::Outcome o = Run([&] { r = KETL_TryEvaluateCast(Use(s), type_intpointer, true); });
    EXPECT_TRUE(Has(o.err, "error: pointer<->string casts were disabled.")) << o.err;
    // This error is counted but does not stop the call, which still returns the string retyped as
    // a pointer; hence the check of the count instead of o.parseerror.
    EXPECT_EQ(pr_error_count, errors + 1);
    EXPECT_EQ(r.cast, type_intpointer);
}

// KETL_TryEvaluateCast leaves a refusal to its caller as a null cast, whereas KETL_EvaluateCast
// raises a parse error. With flag_laxcasts it lets the value through under the wanted type, with a
// warning if the cast is implicit and silently if it is explicit.
TEST_F(CastsTest, EvaluateCastReportsWhatTryEvaluateCastRefuses) {
    ketltest::Outcome o = Run([&] { KETL_EvaluateCast(Use(s), type_float, true); });
    EXPECT_TRUE(o.parseerror);
    EXPECT_TRUE(Has(o.err, "error: Cannot cast from string to float")) << o.err;

    flag_laxcasts = 1;
    KETL_sref r = nullsref;
    o = Run([&] { r = KETL_EvaluateCast(Use(s), type_float, true); });
    EXPECT_TRUE(Has(o.err, "warning: Implicit lax cast from string to float")) << o.err;
    EXPECT_EQ(r.cast, type_float);
    o = Run([&] { r = KETL_EvaluateCast(Use(s), type_float, false); });
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(r.cast, type_float);
}

TEST_F(CastsTest, AccessorsCastToAndFromTheirBase) {
    KETL_type *acc = KETL_PR_NewType("handle", ev_accessor, 0);
    acc->parentclass = type_float;
    KETL_sref r = nullsref;
    ketltest::Outcome o = Run([&] { r = KETL_EvaluateCast(Use(x), acc, true); });
    EXPECT_TRUE(Has(o.err, "warning: Implicit cast from float to handle")) << o.err;
    EXPECT_EQ(r.cast, acc);
    // Takes the handle made just above and puts the float type back. The cast to the base is
    // explicit, so no warning is expected.
    o = Run([&] { r = KETL_EvaluateCast(r, type_float, false); });
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(r.cast, type_float);
    // an accessor value converted as its base
    o = Run([&] { r = KETL_EvaluateCast(Use(x, 0, acc), type_integer, false); });
    // The same statement that a plain float gets. As Code() starts at the beginning of the test,
    // this also shows that the two accessor casts before it emitted nothing.
    EXPECT_EQ(Code(), Lines{"CONV_FI x -> temp_0"});
}

// The wanted operand is given as an ev_ kind, not as a type. A value already of that kind comes
// back as it is, and others get the statements of an implicit cast.
TEST_F(CastsTest, SupplyConversionForAnOperator) {
    int from = numstatements;
    KETL_sref same = KETL_SupplyConversion(Use(x), ev_float);
    EXPECT_EQ(same.sym, x);
    KETL_FreeTemp(KETL_SupplyConversion(Use(i), ev_float));
    KETL_FreeTemp(KETL_SupplyConversion(Use(x), ev_vector));
    // The vector lands in temp_1 because only a one-word group precedes it here. In the numeric
    // casts it is temp_3, after groups of one and two words.
    EXPECT_EQ(Code(from), (Lines{"CONV_IF i -> temp_0", "MUL_FV x, '1 1 1' -> temp_1"}));
    // A variant passes unchanged for whatever kind is needed, here a string, and keeps its variant
    // type.
    KETL_sref var = KETL_SupplyConversion(Use(x, 0, type_variant), ev_string);
    EXPECT_EQ(var.cast, type_variant);

    ketltest::Outcome o = Run([&] { KETL_SupplyConversion(Use(s), ev_float); });
    EXPECT_TRUE(o.parseerror);
    EXPECT_TRUE(Has(o.err, "error: Implicit type mismatch. Needed float, got string.")) << o.err;
    flag_laxcasts = 1;
    KETL_sref r = nullsref;
    o = Run([&] { r = KETL_SupplyConversion(Use(s), ev_float); });
    EXPECT_TRUE(Has(o.err, "warning Z314: Implicit type mismatch. Needed float, got string.")) << o.err;
    EXPECT_TRUE(Has(o.err, "string s is defined here")) << o.err;
    // The lax path warns and hands back the string itself, with no conversion.
    EXPECT_EQ(r.sym, s);

    // Refuses even integer to float, which got CONV_IF above. flag_laxcasts is still on at this
    // point, so it does not soften this error.
    flag_typeexplicit = 1;
    o = Run([&] { KETL_SupplyConversion(Use(i), ev_float); });
    EXPECT_TRUE(o.parseerror);
    EXPECT_TRUE(Has(o.err, "error: Automatic type conversions disabled. Needed float, got integer.")) << o.err;
}

TEST_F(CastsTest, VectorsFromThreeNumbers) {
    // Integer and float constants may be mixed; three of them fold into one vector constant
    // without a statement.
    KETL_sref k = KETL_PR_GenerateVector(KETL_MakeFloatConst(1), KETL_MakeIntConst(2), KETL_MakeFloatConst(3));
    EXPECT_EQ(ketltest::DescribeOperand(k), "'1 2 3'");
    EXPECT_EQ(Code(), Lines{});

    // With a single component that is not a constant zero, a unit vector is scaled instead of
    // storing three words: x = 4 gives '1 0 0' * 4 = '4 0 0'. An integer zero counts as zero too,
    // and an integer component is first converted to float.
    KETL_FreeTemp(KETL_PR_GenerateVector(Use(x), KETL_MakeFloatConst(0), KETL_MakeIntConst(0)));
    KETL_FreeTemp(KETL_PR_GenerateVector(KETL_MakeFloatConst(0), KETL_MakeFloatConst(0), Use(i)));
    EXPECT_EQ(Code(), (Lines{"MUL_VF '1 0 0', x -> temp_0", "CONV_IF i -> temp_3", "MUL_VF '0 0 1', temp_3 -> temp_0"}));

    int from = numstatements;
    // The general case fills a temporary word by word at offsets 0, 1 and 2. The bool is stored
    // like a float, with no conversion.
    KETL_sref t = KETL_PR_GenerateVector(Use(x), Use(y, 0, type_bfloat), KETL_MakeFloatConst(1));
    EXPECT_EQ(Code(from), (Lines{"STORE_F x, temp_0", "STORE_F y, temp_0+1", "STORE_F 1f, temp_0+2"}));
    EXPECT_EQ(t.cast, type_vector);
    // The three stores into the temporary must leave just one reference, the one that belongs to
    // the caller.
    EXPECT_EQ(t.sym->refcount, 1);

    // Components are converted to float first, so a string is refused with the ordinary cast
    // message.
    ketltest::Outcome o = Run([&] { KETL_PR_GenerateVector(Use(s), Use(x), Use(x)); });
    EXPECT_TRUE(o.parseerror);
    EXPECT_TRUE(Has(o.err, "Cannot cast from string to float")) << o.err;
}

}  // namespace
