// References: building them, reading each kind (direct words, constant
// indexes, entity fields with struct copies, string characters, accessors),
// the post-increments applied on reading and discarding, and their names.
#include <gtest/gtest.h>

#include <string>

#include "emitfixture.h"

namespace {

using ketltest::Lines;

// Builds references of the various kinds, turns them into operands with KETL_RefToDef or drops
// them with KETL_PR_DiscardRef, and checks the operand, the emitted statements and the refcounts.
// The second argument of KETL_RefToDef decides ownership: true spends the reference and its
// operands, false keeps them for another read or a discard. Places known at compile time come back
// as a symbol and word offset with no code, while the others need a load into a temporary. A
// pending postinc is applied by whichever of the two calls ends up handling the reference.
class RefsTest : public ketltest::EmitTest {
protected:
    bool Has(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }
    // The counted use in sref moves into the returned reference, so a caller has to spend it once,
    // by a freeing read or a discard.
    static KETL_ref Plain(KETL_sref sref) {
        KETL_ref r;
        KETL_DefToRef(&r, sref);
        return r;
    }
    // Without a cast, the reference takes its type from the base. A nonzero bitofs marks a place
    // inside a word, which the post-increment test relies on.
    static KETL_ref Build(int kind, KETL_sref base, KETL_sref index, KETL_type *cast = nullptr, int bitofs = 0) {
        KETL_ref r;
        KETL_PR_BuildRef(&r, kind, base, index, cast, 0, bitofs);
        return r;
    }
};

// Only a named definition can be assigned to. Constants, temporaries and the null operand have no
// place to write to and are marked read-only.
TEST_F(RefsTest, PlainReferencesAreReadOnlyForConstantsAndTemporaries) {
    KETL_def *arr = Local(type_float, "arr", 4);
    KETL_ref r = Plain(Use(arr));
    EXPECT_EQ(r.kind, REF_PLAIN);
    EXPECT_EQ(r.cast, type_float);
    EXPECT_EQ(r.arraysize, 4);
    EXPECT_EQ(r.readonly, 0);
    EXPECT_EQ(r.index.sym, nullptr);
    EXPECT_EQ(Plain(KETL_MakeFloatConst(1)).readonly, 1);
    EXPECT_EQ(Plain(KETL_GetTemp(type_float)).readonly, 1);
    EXPECT_EQ(Plain(nullsref).readonly, 1);

    KETL_ref b = Build(REF_ARRAY, Use(arr), KETL_MakeIntConst(1));
    EXPECT_EQ(b.cast, type_float);   // the base's when none is given
    EXPECT_EQ(b.arraysize, 4);
    EXPECT_EQ(b.postinc, 0);
    // Zero-initialised, so apart from the type this accessor has no name, getter or value.
    AccessorEntry acc{};
    acc.type = type_integer;
    KETL_ref a;
    // The accessor's own type replaces that of the base, and the base's array size of 4 is not
    // carried over. The final argument 1 comes back as the read-only mark.
    KETL_PR_BuildAccessorRef(&a, Use(arr), nullsref, &acc, 1);
    EXPECT_EQ(a.kind, REF_ACCESSOR);
    EXPECT_EQ(a.cast, type_integer);
    EXPECT_EQ(a.arraysize, 0);
    EXPECT_EQ(a.readonly, 1);
}

// Follows the count of x through two reads. Use makes it 1; the keeping read adds one for its
// result, giving 2; the spending read passes on the reference's own count, so it stays at 2. No
// statement is needed, as the result is x itself.
TEST_F(RefsTest, ReadingADirectPlaceKeepsOrHandsOnTheReference) {
    KETL_ref r = Plain(Use(x));
    KETL_sref kept = KETL_RefToDef(&r, false);
    EXPECT_EQ(kept.sym, x);
    EXPECT_EQ(x->refcount, 2);   // the reference's and the result's
    KETL_sref spent = KETL_RefToDef(&r, true);
    EXPECT_EQ(spent.sym, x);
    EXPECT_EQ(x->refcount, 2);   // the reference's passed to the result
    EXPECT_EQ(Code(), Lines{});

    // x serves as the index here and is briefly counted a third time; the spending read releases
    // it again. The base already points at word 1 of v, and that offset is kept.
    KETL_ref member = Build(REF_MEMBER, Use(v, 1, type_float), Use(x));
    KETL_sref m = KETL_RefToDef(&member, true);
    EXPECT_EQ(m.sym, v);
    EXPECT_EQ(m.ofs, 1u);
    EXPECT_EQ(x->refcount, 2);   // the index was released
}

TEST_F(RefsTest, AConstantIndexReadsTheElementsWordDirectly) {
    KETL_def *arr = Local(type_float, "arr", 4);
    KETL_def *vecs = Local(type_vector, "vecs", 2);
    // A constant index is added to the operand's offset at compile time, so element 2 of a float
    // array is simply word 2 of arr.
    KETL_ref r = Build(REF_ARRAY, Use(arr), KETL_MakeIntConst(2));
    KETL_sref e = KETL_RefToDef(&r, true);
    EXPECT_EQ(e.sym, arr);
    EXPECT_EQ(e.ofs, 2u);
    EXPECT_EQ(e.cast, type_float);
    // No statement mentions the array yet, so the direct read itself has to mark the definition as
    // used.
    EXPECT_TRUE(arr->flags & DEFF_USED);
    // a vector element is three words: the parser's index counts words
    r = Build(REF_ARRAY, Use(vecs), KETL_MakeIntConst(3), type_vector);
    e = KETL_RefToDef(&r, true);
    // Word 3 is where the second vector starts; the index is not multiplied by the element size
    // again.
    EXPECT_EQ(e.ofs, 3u);
    EXPECT_EQ(Code(), Lines{});
}

// An index known only at run time needs an array load into a temporary. The rest checks that a
// definition whose type has no size yet is refused before anything is read from it.
TEST_F(RefsTest, OtherIndexesAndIncompleteDefinitions) {
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    KETL_def *arr = Local(type_float, "arr", 4);
    KETL_ref r = Build(REF_ARRAY, Use(arr), Use(i));
    ketltest::Outcome o = Run([&] { KETL_FreeTemp(KETL_RefToDef(&r, true)); });
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(Code(), Lines{"LOADA_F arr, i -> temp_0"});

    // The size of this struct is never set, which is what makes definitions of it incomplete.
    KETL_type *incomplete = KETL_PR_NewType("later", ev_struct, 0);
    KETL_def *later = KETL_PR_DummyDef(incomplete, "later", pr_scope, 0, nullptr, 0, 1, 0);
    r = Plain(Use(later));
    o = Run([&] { KETL_RefToDef(&r, true); });
    EXPECT_TRUE(o.parseerror);
    EXPECT_TRUE(Has(o.err, "error: symbol definition is incomplete")) << o.err;

    // The check looks at the base definition: casting the operand to a pointer and asking for an
    // integer does not get around it.
    r = Build(REF_DEREF, Use(later, 0, type_intpointer), nullsref, type_integer);
    o = Run([&] { KETL_RefToDef(&r, true); });
    EXPECT_TRUE(Has(o.err, "error: symbol definition is incomplete")) << o.err;
    KETL_def *p = Local(type_intpointer, "p");
    r = Build(REF_DEREF, Use(p), nullsref, type_integer);
    int from = numstatements;
    o = Run([&] { KETL_FreeTemp(KETL_RefToDef(&r, true)); });
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(Code(from), Lines{"LOADP_I p -> temp_0"});
    // The load only needed the pointer as an input, so its reference is released with the spent
    // reference.
    EXPECT_EQ(p->refcount, 0);
}

// The opcode follows the type of the field's value, and types without a load of their own use one
// of the same size: variant takes LOADF_FLD and double LOADF_I64.
TEST_F(RefsTest, EntityFieldsLoadByTheirValueKind) {
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    KETL_def *ent = Local(type_entity, "ent");
    KETL_type *color = KETL_PR_NewType("color", ev_enum, 0);
    // An enum loads as its underlying type, so color is expected to use LOADF_I.
    color->aux_type = type_integer;
    const struct {
        KETL_type *value;
        const char *load;
    } cases[] = {
        {type_string, "LOADF_S"}, {type_float, "LOADF_F"},     {type_vector, "LOADF_V"},
        {type_entity, "LOADF_ENT"}, {type_floatfield, "LOADF_FLD"}, {type_variant, "LOADF_FLD"},
        {type_function, "LOADF_FNC"}, {type_intpointer, "LOADF_P"}, {type_integer, "LOADF_I"},
        {type_uint, "LOADF_I"},     {type_int64, "LOADF_I64"},   {type_double, "LOADF_I64"},
        {type_bfloat, "LOADF_F"},   {color, "LOADF_I"},
    };
    for (auto &c : cases) {
        KETL_def *fld = KETL_PR_GetDef(KETL_PR_FieldType(c.value), qcva("fld%d", (int)(&c - cases)), nullptr, 1, 0, 0);
        int from = numstatements;
        KETL_ref r = Build(REF_FIELD, Use(ent), Use(fld), c.value);
        // Reading without spending leaves the entity counted once for the reference, until the
        // discard below releases it.
        KETL_sref got = KETL_RefToDef(&r, false);
        // The next check indexes the statement at from, so the test stops here if there was none
        // or more than one.
        ASSERT_EQ(numstatements, from + 1) << c.load;
        EXPECT_EQ(std::string(pr_opcodes[statements[from].op].name), c.load);
        // The result keeps the field's own type, not that of the load: a double read with
        // LOADF_I64 is still a double.
        EXPECT_EQ(got.cast, c.value) << c.load;
        EXPECT_EQ(ent->refcount, 1) << c.load;   // kept for the reference
        KETL_FreeTemp(got);
        KETL_PR_DiscardRef(&r);
        EXPECT_EQ(ent->refcount, 0) << c.load;
    }
    // without a result type, the field's value type
    KETL_def *health = KETL_PR_GetDef(type_floatfield, "health", nullptr, 1, 0, 0);
    KETL_ref r;
    KETL_PR_BuildRef(&r, REF_FIELD, Use(ent), Use(health), nullptr, 0, 0);
    // Building the reference fills a missing type from the base, which would be entity here.
    // Clearing it afterwards is what makes the read fall back on the field's value type.
    r.cast = nullptr;
    KETL_sref h = KETL_RefToDef(&r, true);
    EXPECT_EQ(h.cast, type_float);
}

// Reading a struct field copies it as a whole to a temporary: three words with LOADF_V, then the
// remaining two with one LOADF_I64 or, without that, two LOADF_F. Field and temporary offsets
// advance together, big+3 going to temp_0+3.
TEST_F(RefsTest, AStructFieldIsCopiedInTheWidestLoads) {
    KETL_type *five = KETL_PR_NewType("five", ev_struct, 0);
    five->size = 5;
    KETL_def *ent = Local(type_entity, "ent");
    KETL_def *fld = KETL_PR_GetDef(KETL_PR_FieldType(five), "big", nullptr, 1, 0, 0);
    const struct {
        int format;
        Lines code;
    } cases[] = {
        {TARGET_ZARN, {"LOADF_V ent, big -> temp_0", "LOADF_I64 ent, big+3 -> temp_0+3"}},
        {TARGET_STANDARD,
         {"LOADF_V ent, big -> temp_0", "LOADF_F ent, big+3 -> temp_0+3", "LOADF_F ent, big+4 -> temp_0+4"}},
    };
    for (auto &c : cases) {
        KETL_OPCodeSetTarget(c.format, c.format == TARGET_ZARN ? 6614 : 0);
        int from = numstatements;
        KETL_ref r = Build(REF_FIELD, Use(ent), Use(fld), five);
        KETL_sref got = nullsref;
        ketltest::Outcome o = Run([&] { got = KETL_RefToDef(&r, true); });
        // Only a warning: the copy is still emitted in full and its result can be used.
        EXPECT_TRUE(Has(o.err, "warning: inefficient - copying 5 words to a temp")) << o.err;
        EXPECT_EQ(Code(from), c.code);
        EXPECT_EQ(got.cast, five);
        EXPECT_EQ(ent->refcount, 0);
        EXPECT_EQ(fld->refcount, 1);   // GetDef's
        // Freeing the result makes temp_0 available to the second row, whose expected text uses
        // the same number.
        KETL_FreeTemp(got);
        numstatements = from;
    }
}

TEST_F(RefsTest, AFieldOfNoValueTypeIsRefused) {
    KETL_def *ent = Local(type_entity, "ent");
    KETL_ref r = Build(REF_FIELD, Use(ent), Use(x));
    // x is a float and no field, so with the type cleared there is no value type to be found and
    // the message ends without one.
    r.cast = nullptr;
    ketltest::Outcome o = Run([&] { KETL_RefToDef(&r, true); });
    EXPECT_TRUE(Has(o.err, "error: KETL_PR_ExpandField: invalid field type")) << o.err;
    // Here the type is known but void, for which no load exists. The message names it.
    KETL_def *fld = KETL_PR_GetDef(KETL_PR_FieldType(type_void), "nothing", nullptr, 1, 0, 0);
    r = Build(REF_FIELD, Use(ent), Use(fld), type_void);
    o = Run([&] { KETL_RefToDef(&r, true); });
    EXPECT_TRUE(Has(o.err, "error: KETL_PR_ExpandField: invalid field type void")) << o.err;
}

// The result type selects both the load and the form of the index. LOADP_C yields a float and
// takes a float index, so the integer i is converted with CONV_IF; LOADP_U8 yields an integer, so
// the float x is converted with CONV_FI. In both cases the load writes over the temporary that
// held the index.
TEST_F(RefsTest, AStringCharacterIsAByteLoad) {
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    KETL_def *s = Local(type_string, "s");
    KETL_ref r = Build(REF_STRCHAR, Use(s), Use(i), type_float);
    KETL_FreeTemp(KETL_RefToDef(&r, true));
    r = Build(REF_STRCHAR, Use(s), Use(x), type_integer);
    KETL_sref c = KETL_RefToDef(&r, false);
    EXPECT_EQ(c.cast, type_integer);
    EXPECT_EQ(Code(), (Lines{"CONV_IF i -> temp_0", "LOADP_C s, temp_0 -> temp_0", "CONV_FI x -> temp_0",
                             "LOADP_U8 s, temp_0 -> temp_0"}));
    EXPECT_EQ(s->refcount, 1);   // kept for the reference
    EXPECT_EQ(x->refcount, 1);
}

// Goes through the ways an accessor can be read: a missing accessor or getter is an error, a
// constant value is returned as it is, and a getter is called.
TEST_F(RefsTest, AccessorsWithoutAGetFunction) {
    KETL_def *obj = Local(type_entity, "obj");
    KETL_ref r;
    // With no accessor at all the message has an empty name, hence the two spaces in the expected
    // text.
    KETL_PR_BuildAccessorRef(&r, Use(obj), nullsref, nullptr, 0);
    ketltest::Outcome o = Run([&] { KETL_RefToDef(&r, true); });
    EXPECT_TRUE(Has(o.err, "error: Accessor  has no get function")) << o.err;

    AccessorEntry acc{};
    acc.type = type_integer;
    acc.name = "size";
    KETL_PR_BuildAccessorRef(&r, Use(obj), nullsref, &acc, 0);
    o = Run([&] { KETL_RefToDef(&r, true); });
    EXPECT_TRUE(Has(o.err, "error: Accessor size has no get function")) << o.err;

    // an enum member's constant
    acc.value = KETL_MakeIntConst(7);
    KETL_PR_BuildAccessorRef(&r, Use(obj), nullsref, &acc, 0);
    KETL_sref k = KETL_RefToDef(&r, true);
    // The constant comes back directly as the operand, with no call.
    EXPECT_EQ(ketltest::DescribeOperand(k), "7i");

    // a get function by reference on a temporary
    acc.getter = Use(Local(type_function, "getsize"));
    // acc.value still holds 7 from above, yet the getter is what gets used from here on: a getter
    // takes precedence over the constant. Mode 2 passes the object by reference, which needs a
    // lasting place and not a temporary.
    acc.gettermode = 2;
    KETL_PR_BuildAccessorRef(&r, KETL_GetTemp(type_entity), nullsref, &acc, 0);
    o = Run([&] { KETL_RefToDef(&r, true); });
    EXPECT_TRUE(Has(o.err, "error: Accessor size(get) cannot be used on a temporary accessor reference")) << o.err;

    // a get function taking its object by value is called with it
    acc.gettermode = 0;
    // The later check compares with this saved count and not with zero, so it does not depend on
    // what the earlier reads left behind.
    int held = obj->refcount;
    KETL_PR_BuildAccessorRef(&r, Use(obj), nullsref, &acc, 0);
    int from = numstatements;
    KETL_sref got = KETL_RefToDef(&r, true);
    EXPECT_EQ(Code(from), (Lines{"STORE_F obj, parm0", "CALL1 getsize"}));
    // The result still stands for the return register and has not been copied elsewhere.
    EXPECT_EQ(got.sym->aliased, &def_ret);
    EXPECT_EQ(obj->refcount, held);   // the call consumed the reference's
    KETL_FreeTemp(got);
}

// Both ways of finishing a reference apply its pending increment, so each row is tried with a read
// and with a discard and must fail the same way.
TEST_F(RefsTest, PostIncrementsAreRefusedOnBitfieldsAndUnsupportedTypes) {
    const struct {
        KETL_type *type;
        int bitofs;
        const char *error;
    } cases[] = {
        {type_float, 4, "error: post increment operator on bitfield"},
        {type_vector, 0, "error: post increment operator not supported with this type"},
        {type_entity, 0, "error: post increment operator not supported with this type"},
    };
    for (auto &c : cases) {
        KETL_def *local = Local(c.type, qcva("p%d", c.bitofs + c.type->type));
        for (bool discard : {false, true}) {
            // The offset of 4 bits makes the float row count as a bitfield; with offset 0 a float
            // can be incremented, as the next test shows.
            KETL_ref r = Build(REF_PLAIN, Use(local), nullsref, c.type, c.bitofs);
            r.postinc = 1;
            ketltest::Outcome o = Run([&] {
                if (discard)
                    KETL_PR_DiscardRef(&r);
                else
                    KETL_RefToDef(&r, true);
            });
            EXPECT_TRUE(o.parseerror);
            EXPECT_TRUE(Has(o.err, c.error)) << o.err;
        }
    }
    // A step of a pointer to uint8 is counted in bytes, and with this flag set such a step is
    // refused.
    flag_undefwordsize = 1;
    KETL_def *bp = Local(KETL_PointerTypeTo(type_uint8), "bp");
    KETL_ref r = Build(REF_PLAIN, Use(bp), nullsref);
    r.postinc = 1;
    ketltest::Outcome o = Run([&] { KETL_RefToDef(&r, true); });
    EXPECT_TRUE(Has(o.err, "error: not allowed to make assumptions about pointer sizes. sorry.")) << o.err;
}

// The step is scaled by what a pointer points to. Two vectors are 2 * 3 = 6 words, added with
// ADD_PIW, while three sint16 are 3 * 2 = 6 bytes, added with ADD_I. Strings step by the plain
// amount.
TEST_F(RefsTest, PostIncrementsAddByTheKind) {
    // The sum is emitted from the value read and stored back; with the
    // assignments optimisation the addition writes the place itself, and
    // without it a store of the place's type follows.
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    const struct {
        KETL_type *type;
        int inc;
        const char *sum;
        const char *store;
    } cases[] = {
        {type_float, 1, "ADD_F x, 1f", "STORE_F"},
        {type_double, -1, "ADD_D x, -1d", "STORE_I64"},   // two words
        {type_integer, 1, "ADD_I x, 1i", "STORE_I"},
        {type_string, 2, "ADD_I x, 2i", "STORE_S"},
        {type_int64, 1, "ADD_I64 x, 1l", "STORE_I64"},
        {KETL_PointerTypeTo(type_vector), 2, "ADD_PIW x, 6i", "STORE_P"},   // words
        {KETL_PointerTypeTo(type_uint8), -1, "ADD_I x, -1i", "STORE_P"},    // bytes
        {KETL_PointerTypeTo(type_sint16), 3, "ADD_I x, 6i", "STORE_P"},
    };
    for (int assignments : {1, 0}) {
        opt_assignments = assignments;
        for (auto &c : cases) {
            int from = numstatements;
            // The same local x is viewed through each row's type, so the increment is chosen from
            // the reference's type and not from the definition's.
            KETL_ref r = Build(REF_PLAIN, Use(x, 0, c.type), nullsref);
            r.postinc = c.inc;
            Run([&] { KETL_PR_DiscardRef(&r); });
            Lines code = Code(from);
            if (assignments) {
                EXPECT_EQ(code, Lines{std::string(c.sum) + " -> x"});
            } else {
                // The lines below index two statements, so any other count must stop the test
                // first.
                ASSERT_EQ(code.size(), 2u) << c.sum;
                // The destination is cut off because it is a temporary whose number is of no
                // interest here; only the opcode and inputs are compared. Of the store, only the
                // opcode is checked.
                EXPECT_EQ(code[0].substr(0, code[0].find(" ->")), c.sum);
                EXPECT_EQ(code[1].substr(0, code[1].find(' ')), c.store) << c.sum;
            }
            // The pending amount must be cleared once applied, or a later use of the same
            // reference would add it again.
            EXPECT_EQ(r.postinc, 0);
            EXPECT_EQ(x->refcount, 0) << c.sum;
            numstatements = from;
            while (x->refcount > 0) KETL_FreeDef(x);
        }
    }
    // The option is global and was left at 0 by the loop; the expected text below needs the sum
    // written straight to x.
    opt_assignments = 1;
    // read as a value, the old value is saved first and is the result
    int from = numstatements;
    KETL_ref r = Build(REF_PLAIN, Use(x), nullsref);
    r.postinc = 1;
    KETL_sref old = nullsref;
    ketltest::Outcome o = Run([&] { old = KETL_RefToDef(&r, true); });
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(Code(from), (Lines{"STORE_F x, temp_0", "ADD_F temp_0, 1f -> x"}));
    // Operand b of the first statement is the store's destination, so the result is the saved copy
    // and not x, which by then holds the incremented value.
    EXPECT_EQ(old.sym, statements[from].b.sym);
}

// With no increment pending, a discard only gives up base and index. It emits nothing, and the
// index is not checked for being a field, since no load takes place.
TEST_F(RefsTest, DiscardingAReferenceReleasesItsOperands) {
    KETL_def *ent = Local(type_entity, "ent");
    KETL_ref r = Build(REF_FIELD, Use(ent), Use(x));
    KETL_PR_DiscardRef(&r);
    EXPECT_EQ(ent->refcount, 0);
    EXPECT_EQ(x->refcount, 0);
    EXPECT_EQ(Code(), Lines{});
}

TEST_F(RefsTest, NamesOfOperandsAndReferences) {
    // An operand without a symbol has no name to show and is called TEMP.
    EXPECT_STREQ(KETL_GetSRefName(nullptr, type_float), "TEMP");
    EXPECT_STREQ(KETL_GetSRefName(x, type_float), "x");
    KETL_sref t = KETL_GetTemp(type_vector);
    // A temporary has a symbol but no name of its own, so the name of its type stands in.
    EXPECT_STREQ(KETL_GetSRefName(t.sym, type_vector), "vector");
    KETL_def *ent = Local(type_entity, "ent");
    KETL_def *arr = Local(type_float, "arr", 3);
    AccessorEntry named{}, nameless{};
    named.name = "len";
    nameless.name = "";
    const struct {
        int kind;
        // The operands use Ref and not Use, as naming a reference neither reads nor spends it.
        KETL_sref base, index;
        AccessorEntry *accessor;
        const char *name;
    } cases[] = {
        {REF_ARRAY, Ref(arr), Ref(i), nullptr, "arr[i]"},
        {REF_STRCHAR, Ref(x), nullsref, nullptr, "x[TEMP]"},
        {REF_DEREF, Ref(x), nullsref, nullptr, "x->TEMP"},
        {REF_FIELD, Ref(ent), Ref(y), nullptr, "ent.y"},
        {REF_MEMBER, Ref(ent), Ref(y), nullptr, "ent.y"},
        {REF_ACCESSOR, Ref(ent), Ref(i), &named, "ent.len[i]"},
        {REF_ACCESSOR, Ref(ent), nullsref, &named, "ent.len"},
        {REF_ACCESSOR, Ref(ent), Ref(i), &nameless, "ent[i]"},
        {REF_ACCESSOR, Ref(ent), nullsref, &nameless, "*ent"},
        {REF_PLAIN, Ref(x), nullsref, nullptr, "x"},
        {REF_VALUE, t, nullsref, nullptr, "vector"},
    };
    for (auto &c : cases) {
        // Filled in by hand, so combinations such as a string character without an index can be
        // named without being valid to read. A missing index shows as TEMP, and an accessor with
        // an empty name shows as an index or a dereference.
        KETL_ref r{};
        r.kind = c.kind;
        r.base = c.base;
        r.index = c.index;
        r.accessor = c.accessor;
        char buffer[KETL_REFNAME_SIZE];
        EXPECT_STREQ(KETL_GetRefName(&r, buffer), c.name);
    }
    // The full name would be 300 + 1 + 300 = 601 characters. It has to be cut to 255 characters
    // and still end in a terminator, or strlen would run on.
    std::string longname(300, 'n');
    KETL_def *big = Local(type_float, longname.c_str());
    KETL_ref r = Build(REF_FIELD, Ref(big), Ref(big));
    char buffer[KETL_REFNAME_SIZE];
    EXPECT_EQ(strlen(KETL_GetRefName(&r, buffer)), 255u);
}

}  // namespace
