// Stores through references: the store each kind of place gets on each
// kind of target, the checks before it (read-only places, type mismatches
// and conversions, places that are not places, stray bit offsets), the
// bitfield merge, the assignments optimisation, and what the results and
// the reference's own operands carry afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "emitfixture.h"

namespace {

using ketltest::Lines;

// Each test builds a reference to a place, stores a value through it and compares the statements
// that came out as text. The fixture's definitions all start with no references held, so a store
// that keeps one too many or gives back one too few can be seen in the counts afterwards.
class StoresTest : public ketltest::EmitTest {
protected:
    void SetUp() override {
        // The base fixture has to come first: it sets up the compile that the definitions below
        // are added to.
        EmitTest::SetUp();
        arr = Local(type_float, "arr", 4);
        vecs = Local(type_vector, "vecs", 2);
        p = Local(type_floatpointer, "p");
        e = Local(type_entity, "e");
        s = Local(type_string, "s");
        // The two fields come straight from KETL_PR_GetDef, which hands over a reference with
        // each. Both are given back below, since ExpectReleased wants them at 0.
        health = KETL_PR_GetDef(type_floatfield, "health", nullptr, 1, 0, 0);
        origin = KETL_PR_GetDef(KETL_PR_FieldType(type_vector), "origin", nullptr, 1, 0, 0);
        KETL_FreeDef(health);
        KETL_FreeDef(origin);
    }

    static bool Has(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

    // The reference takes over what Use counted for base and index, so a reference that is built
    // has to be stored through or released.
    static KETL_ref Build(int kind, KETL_sref base, KETL_sref index, KETL_type *cast = nullptr, int bitofs = 0) {
        KETL_ref r;
        KETL_PR_BuildRef(&r, kind, base, index, cast, 0, bitofs);
        return r;
    }

    // Stores the value through the reference, releasing a readable result
    // (an unreadable one carries no reference).
    static ketltest::Outcome Store(KETL_ref ref, KETL_sref value, int readable = 0, int preserve = 0) {
        // The reference was passed by value, so changes the store makes to it are lost here. Tests
        // that look at it afterwards call KETL_StoreSRefToRef themselves.
        return Run([&] {
            KETL_sref r = KETL_StoreSRefToRef(&ref, value, readable, preserve);
            if (readable) KETL_FreeTemp(r);
        });
    }

    // Every temporary and the fixture's definitions back at no references.
    void ExpectReleased(const std::string &what) {
        // Covers the temporaries handed out so far and the definitions this fixture knows. A
        // definition that a test adds for itself has to be checked in that test.
        for (int t = 0; t < tempsused; t++) EXPECT_EQ(tempsinfo[t].def->refcount, 0) << what << ": temp_" << t;
        for (KETL_def *d : {x, y, i, v, arr, vecs, p, e, s, health, origin})
            EXPECT_EQ(d->refcount, 0) << what << ": " << d->name;
    }

    KETL_def *arr = nullptr, *vecs = nullptr, *p = nullptr, *e = nullptr, *s = nullptr;
    KETL_def *health = nullptr, *origin = nullptr;
};

// The store of each kind of place, by what the target offers: the table
// names the place, the target and the statements.
TEST_F(StoresTest, EachKindOfPlaceGetsTheStoreItsTargetOffers) {
    // The same place appears under several targets to show each way down. With pointer stores that
    // take an offset, the index goes into the third operand, as in STOREP_F y, p -> i. Without
    // them it is first added to the address, as in ADD_PIW p, i -> temp_0, and the store has two
    // operands. A constant index needs no address: arr[2] is simply arr+2.
    const struct {
        const char *what;
        int format;
        unsigned int revision;
        // Places and values are functions so that they are built inside the loop, after the target
        // is chosen, and take their references just before the store that uses them up.
        std::function<KETL_ref()> place;
        std::function<KETL_sref()> value;
        Lines code;
    } cases[] = {
        {"x = y", TARGET_STANDARD, 0, [&] { return Build(REF_PLAIN, Use(x), nullsref); }, [&] { return Use(y); },
         {"STORE_F y, x"}},
        {"v = '1 2 3'", TARGET_STANDARD, 0, [&] { return Build(REF_PLAIN, Use(v), nullsref); },
         [&] { return KETL_MakeVectorConst(1, 2, 3); }, {"STORE_V '1 2 3', v"}},
        {"arr[2] = y", TARGET_STANDARD, 0, [&] { return Build(REF_ARRAY, Use(arr), KETL_MakeIntConst(2)); },
         [&] { return Use(y); }, {"STORE_F y, arr+2"}},
        {"vecs.y = y", TARGET_STANDARD, 0, [&] { return Build(REF_MEMBER, Use(vecs, 1, type_float), nullsref); },
         [&] { return Use(y); }, {"STORE_F y, vecs+1"}},
        // run-time indexes: through the element's address, with the index as
        // the store's offset where pointer stores take one
        {"arr[i] = y, offsets", TARGET_ZARN, 6614, [&] { return Build(REF_ARRAY, Use(arr), Use(i)); },
         [&] { return Use(y); }, {"GLOBALADDRESS arr -> temp_0", "STOREP_F y, temp_0 -> i"}},
        {"arr[i] = y, no offsets", TARGET_ZARN, 0, [&] { return Build(REF_ARRAY, Use(arr), Use(i)); },
         [&] { return Use(y); }, {"GLOBALADDRESS arr, i -> temp_0", "STOREP_F y, temp_0"}},
        {"arr[x] = y, float index", TARGET_ZARN, 6614, [&] { return Build(REF_ARRAY, Use(arr), Use(x)); },
         [&] { return Use(y); },
         {"CONV_FI x -> temp_0", "GLOBALADDRESS arr -> temp_1", "STOREP_F y, temp_1 -> temp_0"}},
        {"arr[i] = y, indexed global store", TARGET_DARKPLACES, 0, [&] { return Build(REF_ARRAY, Use(arr), Use(i)); },
         [&] { return Use(y); }, {"ADD_I &arr, i -> temp_0", "GSTOREP_F y, temp_0"}},
        {"vecs[i] = v, indexed global store", TARGET_DARKPLACES, 0,
         [&] { return Build(REF_ARRAY, Use(vecs), Use(i)); }, [&] { return Use(v); },
         {"ADD_I &vecs, i -> temp_0", "GSTOREP_V v, temp_0"}},
        // through pointers
        {"*p = y", TARGET_ZARN, 6614, [&] { return Build(REF_DEREF, Use(p), nullsref, type_float); },
         [&] { return Use(y); }, {"STOREP_F y, p"}},
        {"p[i] = y, offsets", TARGET_ZARN, 6614, [&] { return Build(REF_DEREF, Use(p), Use(i), type_float); },
         [&] { return Use(y); }, {"STOREP_F y, p -> i"}},
        {"p[i] = y, no offsets", TARGET_ZARN, 0, [&] { return Build(REF_DEREF, Use(p), Use(i), type_float); },
         [&] { return Use(y); }, {"ADD_PIW p, i -> temp_0", "STOREP_F y, temp_0"}},
        // entity fields: a field store where the target has one, else
        // through the field's address
        {"e.health = y", TARGET_ZARN, 6614, [&] { return Build(REF_FIELD, Use(e), Use(health), type_float); },
         [&] { return Use(y); }, {"STOREF_F e, health -> y"}},
        {"e.health = y, no field stores", TARGET_STANDARD, 0,
         [&] { return Build(REF_FIELD, Use(e), Use(health), type_float); }, [&] { return Use(y); },
         {"FLDADDRESS e, health -> temp_0", "STOREP_F y, temp_0"}},
        // the integer 0 is null: the zero vector without a type warning
        {"e.origin = 0", TARGET_ZARN, 6614, [&] { return Build(REF_FIELD, Use(e), Use(origin), type_vector); },
         [&] { return KETL_MakeIntConst(0); }, {"STOREF_V e, origin -> '0 0 0'"}},
        {"e.origin = 0, no field stores", TARGET_STANDARD, 0,
         [&] { return Build(REF_FIELD, Use(e), Use(origin), type_vector); }, [&] { return KETL_MakeIntConst(0); },
         {"FLDADDRESS e, origin -> temp_0", "STOREP_V '0 0 0', temp_0"}},
        // string characters: byte stores
        {"s[i] = y", TARGET_ZARN, 6614, [&] { return Build(REF_STRCHAR, Use(s), Use(i), type_float); },
         [&] { return Use(y); }, {"STOREP_C y, s -> i"}},
        {"s[i] = j", TARGET_ZARN, 6614, [&] { return Build(REF_STRCHAR, Use(s), Use(i), type_integer); },
         [&] { return Use(j); }, {"STOREP_I8 j, s -> i"}},
        {"s[i] = y, no offsets", TARGET_ZARN, 0, [&] { return Build(REF_STRCHAR, Use(s), Use(i), type_float); },
         [&] { return Use(y); }, {"ADD_I s, i -> temp_0", "STOREP_C y, temp_0"}},
    };
    for (auto &c : cases) {
        KETL_OPCodeSetTarget(c.format, c.revision);
        int from = numstatements;
        // C++ leaves open which of the two calls runs first, so a row's functions must not depend
        // on each other or emit statements.
        ketltest::Outcome o = Store(c.place(), c.value());
        EXPECT_EQ(o.err, "") << c.what;
        EXPECT_FALSE(o.parseerror || o.fatal) << c.what;
        EXPECT_EQ(Code(from), c.code) << c.what;
        // Also keeps the rows independent: the expected code can name temp_0 in row after row
        // because the one before gave its temporaries back.
        ExpectReleased(c.what);
        // Drops the row's statements by putting the count back; nothing was recorded for them that
        // would need KETL_UngenerateStatements.
        numstatements = from;
    }
}

// Without indexed stores the array's generated setter is declared on first
// use and called with a float index (a vector array's divided by 3: the
// setter counts elements). Calls are another piece: the store may end at
// the call's entry point, or with the call itself.
TEST_F(StoresTest, ARunTimeIndexWithoutIndexedStoresCallsTheArraysSetter) {
    const struct {
        int format;
        KETL_type *element;
        // The statements expected ahead of the call. The index x counts floats and a vector takes
        // three, so x = 3 has to reach the setter as element 1; a float array passes x unchanged.
        Lines before;
    } cases[] = {
        {TARGET_STANDARD, type_float, {}},
        {TARGET_HEXEN2, type_float, {}},
        {TARGET_STANDARD, type_vector, {"DIV_F x, 3f -> temp_0"}},
    };
    for (auto &c : cases) {
        KETL_OPCodeSetTarget(c.format, 0);
        KETL_def *array = c.element == type_vector ? vecs : arr;
        // The value has to match the element, as the setter refuses another kind.
        KETL_sref value = c.element == type_vector ? Use(v) : Use(y);
        int from = numstatements;
        ketltest::Outcome o = Store(Build(REF_ARRAY, Use(array), Use(x), c.element), value);
        Lines code = Code(from);
        std::string name = std::string("ArraySet*") + array->name;
        // This looks the setter up instead of declaring it: no type is given, and 0 stands where
        // SetUp passes 1. The result is null if the store did not declare one under this name in
        // the current scope.
        KETL_def *setter = KETL_PR_GetDef(nullptr, name.c_str(), pr_scope, 0, 0, GETDEF_CONST | GETDEF_STATIC);
        ASSERT_NE(setter, nullptr) << name;
        // The lookup added a reference; the definition can still be read after giving it back.
        KETL_FreeDef(setter);
        EXPECT_EQ(setter->aliased, array);
        EXPECT_TRUE(setter->constant);
        EXPECT_TRUE(setter->flags & DEFF_ISSTATIC);   // the array is a local
        ASSERT_EQ(setter->type->type, ev_function);
        EXPECT_STREQ(setter->type->name, "ArraySet");
        EXPECT_EQ(setter->type->aux_type, type_void);
        ASSERT_EQ(setter->type->num_parms, 2);
        // The index is passed as a float whatever the element is; just the second parameter
        // follows the element type.
        EXPECT_EQ(setter->type->params[0].type, type_float);
        EXPECT_EQ(setter->type->params[1].type, c.element);
        EXPECT_TRUE(array->flags & DEFF_USED);
        EXPECT_EQ(ketl_usefulstatement, 1);
        // Comes after the checks on the declaration, which hold even where the store stops at the
        // call.
        ASSERT_FALSE(o.fatal) << o.err;
        // There must be at least one statement beyond the expected ones. This also keeps the range
        // below and the access to the last statement within bounds.
        ASSERT_GT(code.size(), c.before.size());
        EXPECT_EQ(Lines(code.begin(), code.begin() + (long)c.before.size()), c.before);
        // The last statement is the call, and its first operand names the function to be called.
        EXPECT_EQ(statements[numstatements - 1].a.sym, setter) << code.back();
        // Cleared so that the next row's check cannot pass on the value this row left.
        ketl_usefulstatement = 0;
        numstatements = from;
    }
}

TEST_F(StoresTest, TheSettersValueMustHaveThePlacesKind) {
    // A null value is the element's zero; another kind is refused.
    KETL_OPCodeSetTarget(TARGET_STANDARD, 0);
    // With an indexed store the same mismatch is a warning and the string is stored as it is, see
    // the arr[i] = s row in TheValueIsCheckedAgainstThePlacesType. As an argument to the setter it
    // is an error that ends the statement.
    ketltest::Outcome o = Store(Build(REF_ARRAY, Use(arr), Use(x)), Use(s));
    EXPECT_TRUE(o.parseerror);
    EXPECT_TRUE(Has(o.err, "error: Type mismatch on indexed assignment of arr: string s, needed float.")) << o.err;
    EXPECT_TRUE(Has(o.err, "arr is defined here")) << o.err;
    o = Store(Build(REF_ARRAY, Use(arr), Use(x)), KETL_MakeIntConst(0));
    EXPECT_FALSE(o.parseerror);
    EXPECT_FALSE(Has(o.err, "mismatch")) << o.err;
}

TEST_F(StoresTest, IndexedGlobalStoresByTheStoredType) {
    // Wider values in chunks of word addresses; types without a store are
    // refused.
    KETL_OPCodeSetTarget(TARGET_DARKPLACES, 0);
    // An int64 takes two words, so each store below is made of two one-word stores. The second
    // address is the first plus 1, and the second half of the value is l+1.
    KETL_def *longs = Local(type_int64, "longs", 3);
    KETL_def *l = Local(type_int64, "l");
    int from = numstatements;
    ketltest::Outcome o = Store(Build(REF_ARRAY, Use(longs), Use(i)), Use(l));
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(Code(from), (Lines{"ADD_I &longs, i -> temp_0", "GSTOREP_F l, temp_0", "ADD_I temp_0, 1i -> temp_1",
                                 "GSTOREP_F l+1, temp_1"}));
    from = numstatements;
    // A null has no second word to read from, so the same 0i is written to both words of the
    // element.
    o = Store(Build(REF_ARRAY, Use(longs), Use(i)), KETL_MakeIntConst(0));
    EXPECT_EQ(Code(from), (Lines{"ADD_I &longs, i -> temp_0", "GSTOREP_F 0i, temp_0", "ADD_I temp_0, 1i -> temp_1",
                                 "GSTOREP_F 0i, temp_1"}));
    ExpectReleased("long");

    // An enum type made here just to reach the store with a kind it has no case for. It goes in as
    // the cast, so the array itself can stay a float array.
    KETL_type *color = KETL_PR_NewType("color", ev_enum, 0);
    color->size = 1;
    o = Store(Build(REF_ARRAY, Use(arr), Use(i), color), Use(j));
    EXPECT_TRUE(o.parseerror);
    EXPECT_TRUE(Has(o.err, "error: KETL_StoreToPointer doesn't know how to store to that type")) << o.err;
}

TEST_F(StoresTest, AStructIntoAFieldGoesInTheWidestFieldStores) {
    KETL_type *five = KETL_PR_NewType("five", ev_struct, 0);
    // Five words is a size that no single store covers, so it has to be split.
    five->size = 5;
    KETL_def *big = KETL_PR_GetDef(KETL_PR_FieldType(five), "big", nullptr, 1, 0, 0);
    KETL_FreeDef(big);
    KETL_def *val = Local(five, "val");
    const struct {
        int format;
        unsigned int revision;
        // The pieces are taken from the widest down: 3 + 2 words where there is a 64-bit field
        // store, 3 + 1 + 1 where there is not. In the last row each piece needs its own address
        // first; temp_0 serves all three because each address is used by the very next statement
        // and then released.
        Lines code;
    } cases[] = {
        {TARGET_ZARN, 6614, {"STOREF_V e, big -> val", "STOREF_I64 e, big+3 -> val+3"}},
        {TARGET_VOSK, 0, {"STOREF_V e, big -> val", "STOREF_I e, big+3 -> val+3", "STOREF_I e, big+4 -> val+4"}},
        {TARGET_ZARN, 0,
         {"FLDADDRESS e, big -> temp_0", "STOREP_V val, temp_0", "FLDADDRESS e, big+3 -> temp_0",
          "STOREP_F val+3, temp_0", "FLDADDRESS e, big+4 -> temp_0", "STOREP_F val+4, temp_0"}},
    };
    for (auto &c : cases) {
        KETL_OPCodeSetTarget(c.format, c.revision);
        int from = numstatements;
        ketltest::Outcome o = Store(Build(REF_FIELD, Use(e), Use(big), five), Use(val));
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(Code(from), c.code) << c.format;
        // val is known to this test alone, so ExpectReleased would not look at it.
        EXPECT_EQ(val->refcount, 0);
        EXPECT_EQ(e->refcount, 0);
    }
    // a place narrower than the field's value: through the field's address
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    int from = numstatements;
    // origin holds a vector but the place is a single float. A field store picked by the field's
    // type would write three words, so the address is taken and one word is stored through it.
    Store(Build(REF_FIELD, Use(e), Use(origin), type_float), Use(y));
    EXPECT_EQ(Code(from), (Lines{"FLDADDRESS e, origin -> temp_0", "STOREP_F y, temp_0"}));
}

TEST_F(StoresTest, TheValueIsCheckedAgainstThePlacesType) {
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    KETL_def *fp = Local(type_floatpointer, "fp");
    // A void pointer fits the float pointer without a warning, where the integer pointer below
    // gets one.
    KETL_def *vp = Local(KETL_PR_PointerType(type_void), "vp");
    KETL_def *ip = Local(type_intpointer, "ip");
    // A truth value is compared with 0 before it is converted. With y = 0.5, NE_F gives 1 and the
    // flag becomes 1; converting y directly would cut it to 0.
    KETL_def *flag = Local(type_bint, "flag");
    const struct {
        const char *what;
        std::function<KETL_ref()> place;
        std::function<KETL_sref()> value;
        Lines code;
        // The text names the place as the reference describes it: arr[i] for a run-time index and
        // e.health for a field, but plain arr once a constant index has become part of the offset.
        const char *warning;   // "" none
    } cases[] = {
        {"i = y converts", [&] { return Build(REF_PLAIN, Use(i), nullsref); }, [&] { return Use(y); },
         {"CONV_FI y -> i"}, ""},
        {"flag = y is a truth value", [&] { return Build(REF_PLAIN, Use(flag), nullsref); }, [&] { return Use(y); },
         {"NE_F y, 0f -> temp_0", "CONV_FI temp_0 -> flag"}, ""},
        {"fp = vp", [&] { return Build(REF_PLAIN, Use(fp), nullsref); }, [&] { return Use(vp); }, {"STORE_P vp, fp"},
         ""},
        {"fp = ip", [&] { return Build(REF_PLAIN, Use(fp), nullsref); }, [&] { return Use(ip); }, {"STORE_P ip, fp"},
         "warning Z307: type mismatch: __int32* ip to float* fp\n"},
        {"x = s", [&] { return Build(REF_PLAIN, Use(x), nullsref); }, [&] { return Use(s); }, {"STORE_F s, x"},
         "warning Z307: type mismatch: string s to float x\n"},
        {"e.health = s", [&] { return Build(REF_FIELD, Use(e), Use(health), type_float); }, [&] { return Use(s); },
         {"STOREF_F e, health -> s"}, "warning Z307: type mismatch: string s to float e.health\n"},
        {"arr[i] = s", [&] { return Build(REF_ARRAY, Use(arr), Use(i)); }, [&] { return Use(s); },
         {"GLOBALADDRESS arr -> temp_0", "STOREP_F s, temp_0 -> i"},
         "warning Z307: type mismatch: string s to float arr[i]\n"},
        {"arr[2] = s", [&] { return Build(REF_ARRAY, Use(arr), KETL_MakeIntConst(2)); }, [&] { return Use(s); },
         {"STORE_F s, arr+2"}, "warning Z307: type mismatch: string s to float arr\n"},
    };
    for (auto &c : cases) {
        int from = numstatements;
        ketltest::Outcome o = Store(c.place(), c.value());
        // Checked for the mismatches too: after the warning the value is stored with the place's
        // store and without conversion, so x = s is STORE_F s, x.
        EXPECT_EQ(Code(from), c.code) << c.what;
        // The empty string needs its own branch, because a search for it succeeds in whatever text
        // there is and would let an unexpected message through.
        if (*c.warning)
            EXPECT_TRUE(Has(o.err, c.warning)) << c.what << ": " << o.err;
        else
            EXPECT_EQ(o.err, "") << c.what;
        numstatements = from;
    }
}

TEST_F(StoresTest, AReadOnlyPlaceWarnsAndIsStillStored) {
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    KETL_ref r = Build(REF_ARRAY, Use(arr), Use(i));
    // Set by hand, since Build has no argument for it.
    r.readonly = 1;
    ketltest::Outcome o = Store(r, Use(y));
    EXPECT_TRUE(Has(o.err, "warning K106: Assignment to constant arr")) << o.err;
    EXPECT_TRUE(Has(o.err, "arr is defined here")) << o.err;
    // The note on where a name was defined is given for the index as well as for the base.
    EXPECT_TRUE(Has(o.err, "i is defined here")) << o.err;
    // The same two statements as for the writable arr[i] in the table of places, so the warning
    // changes nothing in the code.
    EXPECT_EQ(Code(), (Lines{"GLOBALADDRESS arr -> temp_0", "STOREP_F y, temp_0 -> i"}));
}

TEST_F(StoresTest, PlacesThatAreNotPlacesAreRefused) {
    const struct {
        int kind;
        const char *error;
    } cases[] = {
        {REF_VALUE, "error: left operand must be an l-value (unsupported reference type)"},
        {REF_DECAY, "error: left operand must be an l-value (did you mean arr[0]?)"},
        {REF_DECAY_INDIRECT, "error: left operand must be an l-value (did you mean arr[0]?)"},
    };
    for (auto &c : cases) {
        // Read anew for each row, as the errors of the earlier rows stay counted.
        int errors = pr_error_count;
        KETL_ref r = Build(c.kind, Use(arr), nullsref);
        // Starts out null so that finding y in it afterwards proves that the call returned the
        // value.
        KETL_sref back = nullsref;
        ketltest::Outcome o = Run([&] { back = KETL_StoreSRefToRef(&r, Use(y), 1, 0); });
        EXPECT_FALSE(o.parseerror);   // counted; the statement goes on
        EXPECT_TRUE(Has(o.err, c.error)) << o.err;
        EXPECT_EQ(pr_error_count, errors + 1);
        EXPECT_EQ(back.sym, y);       // the value comes back
        // The result was asked for and holds a reference, which has to go before the counts are
        // checked.
        KETL_FreeTemp(back);
        // No row emits a statement, so looking at the code from its start works for all three
        // without remembering a position.
        EXPECT_EQ(Code(), Lines{});
        ExpectReleased(c.error);
    }
}

TEST_F(StoresTest, ABitOffsetOutsideABitfieldIsCountedAndTheStoreGoesAhead) {
    int errors = pr_error_count;
    // x is an ordinary float and the 8 has no meaning for it. The store ignores the offset and
    // writes the whole word.
    ketltest::Outcome o = Store(Build(REF_PLAIN, Use(x), nullsref, type_float, 8), Use(y));
    EXPECT_TRUE(Has(o.err, "error: left operand (x) has a bit offset")) << o.err;
    EXPECT_EQ(pr_error_count, errors + 1);
    EXPECT_EQ(Code(), Lines{"STORE_F y, x"});
}

// A bitfield at a constant index: the word is read, the value merged in,
// and the merged word stored.
TEST_F(StoresTest, ABitfieldIsMergedIntoItsWord) {
    // A field of 5 bits kept in one integer word; the store below puts it at bit 8.
    KETL_type *five = KETL_PR_NewType("five", ev_bitfield, 0);
    five->parentclass = type_integer;
    five->bits = 5;
    five->size = 1;
    five->flags = 32 << TYPEFL_ALIGN_SHIFT;
    KETL_def *w = Local(type_integer, "w");
    const struct {
        unsigned int revision;
        // The first form clears the field, cuts the value to 5 bits, shifts it and joins the two.
        // The mask is all ones except 31 << 8 = 7936, which gives 4294959359. With w = 0xFFFF and
        // j = 3, w becomes 0xE0FF, j becomes 0x300 and the result is 0xE3FF. The second form does
        // this in one BITCOPY_I, whose 2053 is 8 * 256 + 5, the bit offset and the width.
        Lines code;
    } cases[] = {
        {5768,
         {"BITAND_I w, 4294959359u -> temp_0", "BITAND_I j, 31u -> temp_1", "LSHIFT_I temp_1, 8u -> temp_1",
          "BITOR_I temp_1, temp_0 -> w"}},
        {6614, {"BITCOPY_I j, 2053u -> w", "STORE_F w, w"}},
    };
    for (auto &c : cases) {
        KETL_OPCodeSetTarget(TARGET_ZARN, c.revision);
        int from = numstatements;
        // Kept in a variable of its own so that its bit offset can be read after the store.
        KETL_ref r = Build(REF_PLAIN, Use(w), KETL_MakeIntConst(0), five, 8);
        ketltest::Outcome o = Run([&] { KETL_StoreSRefToRef(&r, Use(j), 0, 0); });
        EXPECT_EQ(o.err, "") << c.revision;
        EXPECT_EQ(Code(from), c.code) << c.revision;
        // The merge must leave the reference's bit offset as it was, so that the reference still
        // names the same field.
        EXPECT_EQ(r.bitofs, 8);
        EXPECT_EQ(w->refcount, 0) << c.revision;
        EXPECT_EQ(j->refcount, 0) << c.revision;
    }
    // a whole word at bit 0 needs no merge
    KETL_type *word = KETL_PR_NewType("word", ev_bitfield, 0);
    *word = *five;
    // The copy has the same parent type and size, so the width is the one thing that makes this
    // field fill its word.
    word->bits = 32;
    int from = numstatements;
    Store(Build(REF_PLAIN, Use(w), KETL_MakeIntConst(0), word), Use(j));
    EXPECT_EQ(Code(from), Lines{"STORE_F j, w"});
}

TEST_F(StoresTest, TheAssignmentsOptimisationWritesThePlaceDirectly) {
    // The sum's statement writes the element; readable, the place is the result.
    KETL_sref sum = Emit2(OP_ADD_F, Use(x), Use(y));
    KETL_ref r = Build(REF_ARRAY, Use(arr), KETL_MakeIntConst(2));
    KETL_sref back = KETL_StoreSRefToRef(&r, sum, 1, 0);
    // One statement instead of two: the addition's result operand is changed from the temporary to
    // arr+2, which works because a constant index makes the element a fixed place.
    EXPECT_EQ(Code(), Lines{"ADD_F x, y -> arr+2"});
    // The temporary is no longer written, so the value can be read back from the element alone.
    EXPECT_EQ(back.sym, arr);
    EXPECT_EQ(back.ofs, 2u);
    EXPECT_EQ(optres_assignments, 1);
    KETL_FreeTemp(back);
    ExpectReleased("readable");

    // a temporary something else still holds is stored, not retargeted
    int from = numstatements;
    sum = Emit2(OP_ADD_F, Use(x), Use(y));
    // Adds a second reference to the sum. If the addition were redirected to x, whoever holds the
    // temporary would read a value that was never written there.
    KETL_UnFreeTemp(sum);
    // The assignment yields r itself, so its address can be passed on in the same expression.
    KETL_StoreSRefToRef(&(r = Build(REF_PLAIN, Use(x), nullsref)), sum, 0, 0);
    EXPECT_EQ(Code(from), (Lines{"ADD_F x, y -> temp_0", "STORE_F temp_0, x"}));
    // The store used up one reference; this gives back the extra one taken above.
    KETL_FreeTemp(sum);
    ExpectReleased("held");

    // With the option off even a temporary that nobody else holds gets its own store, the same
    // code as for the held one.
    opt_assignments = 0;
    from = numstatements;
    sum = Emit2(OP_ADD_F, Use(x), Use(y));
    KETL_StoreSRefToRef(&(r = Build(REF_PLAIN, Use(x), nullsref)), sum, 0, 0);
    EXPECT_EQ(Code(from), (Lines{"ADD_F x, y -> temp_0", "STORE_F temp_0, x"}));
}

TEST_F(StoresTest, ResultsAndTheReferencesOwnOperands) {
    // Readable: the value comes back with a reference. Preserved: the
    // reference's operands keep theirs, for every kind of place.
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    const struct {
        const char *what;
        std::function<KETL_ref()> place;
    } cases[] = {
        {"plain", [&] { return Build(REF_PLAIN, Use(x), nullsref); }},
        {"element", [&] { return Build(REF_ARRAY, Use(arr), Use(i)); }},
        {"pointer", [&] { return Build(REF_DEREF, Use(p), Use(i), type_float); }},
        {"field", [&] { return Build(REF_FIELD, Use(e), Use(health), type_float); }},
        {"character", [&] { return Build(REF_STRCHAR, Use(s), Use(i), type_float); }},
    };
    for (auto &c : cases) {
        // The two flags are independent, so all four combinations are run for each kind of place.
        for (int readable : {0, 1}) {
            for (int preserve : {0, 1}) {
                KETL_ref r = c.place();
                KETL_sref back = nullsref;
                ketltest::Outcome o = Run([&] { back = KETL_StoreSRefToRef(&r, Use(y), readable, preserve); });
                EXPECT_EQ(o.err, "") << c.what;
                std::string what = std::string(c.what) + (readable ? " readable" : "") + (preserve ? " preserved" : "");
                if (readable) {
                    // Here the result is the stored value and not the place, as y is no temporary
                    // whose statement could be redirected.
                    EXPECT_EQ(back.sym, y) << what;
                    // One reference belongs to the caller, who has to release it before the counts
                    // are checked.
                    EXPECT_EQ(y->refcount, 1) << what;
                    KETL_FreeTemp(back);
                }
                if (preserve) {
                    EXPECT_EQ(r.base.sym->refcount, 1) << what;
                    // A plain place has no index. The field definition is left out of this check,
                    // though its release is still covered by ExpectReleased.
                    if (r.index.sym && r.index.sym != health) {
                        EXPECT_EQ(r.index.sym->refcount, 1) << what;
                    }
                    // Preserving passes the duty to release both operands to the caller; without
                    // it the store has already done so.
                    KETL_FreeTemp(r.base);
                    KETL_FreeTemp(r.index);
                }
                ExpectReleased(what);
            }
        }
    }
}

TEST_F(StoresTest, AccessorsWithoutASetFunctionAreRefused) {
    // Zeroed, so the accessor has no setter until one is filled in further down.
    AccessorEntry acc{};
    acc.type = type_float;
    acc.name = "size";
    KETL_ref r;
    KETL_PR_BuildAccessorRef(&r, Use(e), nullsref, &acc, 0);
    ketltest::Outcome o = Store(r, Use(y));
    EXPECT_TRUE(o.parseerror);
    EXPECT_TRUE(Has(o.err, "error: Accessor has no set function")) << o.err;
    EXPECT_TRUE(Has(o.err, "e is defined here")) << o.err;

    acc.setter = KETL_sref{Local(type_function, "setsize"), 0, type_function};
    // Now there is a setter, but with this mode the base may not be a temporary, and the one built
    // below is. The error must come from that rule and no longer from the missing function.
    acc.settermode = 2;
    KETL_PR_BuildAccessorRef(&r, KETL_GetTemp(type_entity), nullsref, &acc, 0);
    o = Store(r, Use(y));
    EXPECT_TRUE(o.parseerror);
    EXPECT_TRUE(Has(o.err, "error: Accessor size(set) cannot be used on a temporary accessor reference")) << o.err;
}

TEST_F(StoresTest, ASmallIntegerThroughAPointerAtABitOffsetIsTheElementThatFarOn) {
    // As reading it takes it: 16 bits further is one 16-bit element on.
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    KETL_def *hp = Local(KETL_PR_PointerType(type_sint16), "hp");
    int errors = pr_error_count;
    // The index 2 and the offset of 16 bits, one whole element, are added up to index 3. That
    // leaves no stray bits, so nothing is counted as an error here, unlike the offset of 8 on a
    // plain float.
    ketltest::Outcome o = Store(Build(REF_DEREF, Use(hp), KETL_MakeIntConst(2), type_sint16, 16), Use(j));
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(pr_error_count, errors);
    EXPECT_EQ(Code(), Lines{"STOREP_I16 j, hp -> 3i"});
    // The store used up the first reference's operands, so reading needs a fresh one for the same
    // place.
    KETL_ref r = Build(REF_DEREF, Use(hp), KETL_MakeIntConst(2), type_sint16, 16);
    int from = numstatements;
    // Loads the element into a temporary that is released at once; just the statement matters, and
    // it has to use the same index 3 as the store.
    KETL_FreeTemp(KETL_RefToDef(&r, true));
    EXPECT_EQ(Code(from), Lines{"LOADP_I16 hp, 3i -> temp_0"});
}

}  // namespace
