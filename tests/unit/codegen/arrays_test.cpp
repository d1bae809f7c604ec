// Arrays and address-of: the means an element at a run-time index is read
// by on each kind of target (indexed global loads, loads through a global
// address, the length-checked fetch, consecutive entity fields unless
// bounds are checked, the generated getter), the integer global address,
// the address of every kind of reference, and the vector getter.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "emitfixture.h"

namespace {

using ketltest::Lines;

class ArraysTest : public ketltest::EmitTest {
protected:
    void SetUp() override {
        EmitTest::SetUp();
        arr = Local(type_float, "arr", 4);
        vecs = Local(type_vector, "vecs", 2);
    }

    static bool Has(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

    static KETL_ref Build(int kind, KETL_sref base, KETL_sref index, KETL_type *cast = nullptr, int bitofs = 0) {
        KETL_ref r;
        KETL_PR_BuildRef(&r, kind, base, index, cast, 0, bitofs);
        return r;
    }

    // A local array whose storage has a length word in front, as arrays
    // get on targets with the length-checked fetch.
    static KETL_def *Prefixed(KETL_type *type, const char *name, int size) {
        KETL_def *d = Local(type, name, size);
        d->flags |= DEFF_LENGTHPREFIX;
        return d;
    }

    static void ExpectNoTemps(const std::string &what) {
        for (int t = 0; t < tempsused; t++) EXPECT_EQ(tempsinfo[t].def->refcount, 0) << what << ": temp_" << t;
    }

    KETL_def *arr = nullptr, *vecs = nullptr;
};

TEST_F(ArraysTest, AnElementAtARunTimeIndexIsReadByTheBestMeansOfTheTarget) {
    KETL_def *farr = Prefixed(type_float, "farr", 4);
    KETL_def *fvecs = Prefixed(type_vector, "fvecs", 2);
    KETL_def *uarr = Local(type_uint, "uarr", 4);
    KETL_def *ents = Prefixed(type_entity, "ents", 2);
    KETL_type *five = KETL_PR_NewType("five", ev_struct, 0);
    five->size = 5;
    KETL_def *big = Local(five, "big", 2);
    const struct {
        const char *what;
        int format;
        unsigned int revision;
        KETL_def *array, *index;
        Lines code;
    } cases[] = {
        // an integer index: the indexed global load
        {"arr[i], LOADA", TARGET_ZARN, 6614, arr, i, {"LOADA_F arr, i -> temp_0"}},
        // a float index is converted to integer for it
        {"arr[x], LOADA", TARGET_ZARN, 6614, arr, x, {"CONV_FI x -> temp_0", "LOADA_F arr, temp_0 -> temp_0"}},
        {"vecs[i], LOADA", TARGET_ZARN, 6614, vecs, i, {"LOADA_V vecs, i -> temp_1"}},
        // a length-prefixed array with a float index: the fetch, which
        // counts vectors for a vector array
        {"farr[x], fetch", TARGET_ZARN, 6614, farr, x, {"FETCH_GBL_F farr, x -> temp_0"}},
        {"farr[x], fetch only", TARGET_HEXEN2, 0, farr, x, {"FETCH_GBL_F farr, x -> temp_0"}},
        {"fvecs[x], fetch", TARGET_HEXEN2, 0, fvecs, x,
         {"DIV_F x, 3f -> temp_0", "FETCH_GBL_V fvecs, temp_0 -> temp_1"}},
        {"ents[x], fetch", TARGET_HEXEN2, 0, ents, x, {"FETCH_GBL_E ents, x -> temp_0"}},
        // a load through the element's global address, a uint like an integer
        {"uarr[i], GLOAD", TARGET_DARKPLACES, 0, uarr, i, {"ADD_I &uarr, i -> temp_0", "GLOAD_I temp_0 -> temp_0"}},
        {"arr[i], GLOAD", TARGET_DARKPLACES, 0, arr, i, {"ADD_I &arr, i -> temp_0", "GLOAD_F temp_0 -> temp_0"}},
        // wider elements word by word into a temporary
        {"big[i], LOADA", TARGET_ZARN, 6614, big, i,
         {"LOADA_V big, i -> temp_4", "LOADA_I64 big+3, i -> temp_4+3"}},
        {"big[i], GLOAD", TARGET_DARKPLACES, 0, big, i,
         {"ADD_I &big, i -> temp_0", "GLOAD_V temp_0 -> temp_4", "ADD_I temp_0, 3i -> temp_0",
          "GLOAD_I temp_0 -> temp_4+3", "ADD_I temp_0, 1i -> temp_0", "GLOAD_I temp_0 -> temp_4+4",
          "ADD_I temp_0, 1i -> temp_0"}},
    };
    for (auto &c : cases) {
        KETL_OPCodeSetTarget(c.format, c.revision);
        for (int keep : {0, 1}) {
            int from = numstatements;
            KETL_type *element = c.array->type;
            KETL_sref array = Use(c.array), index = Use(c.index);
            KETL_sref r = nullsref;
            ketltest::Outcome o = Run([&] { r = KETL_LoadFromArray(array, index, element, keep); });
            EXPECT_EQ(o.err, "") << c.what;
            EXPECT_EQ(Code(from), c.code) << c.what << (keep ? " kept" : "");
            EXPECT_EQ(r.cast, element) << c.what;
            KETL_FreeTemp(r);
            EXPECT_EQ(c.array->refcount, keep) << c.what << (keep ? " kept" : "");
            EXPECT_EQ(c.index->refcount, keep) << c.what << (keep ? " kept" : "");
            if (keep) {
                KETL_FreeTemp(array);
                KETL_FreeTemp(index);
            }
            ExpectNoTemps(c.what);
            numstatements = from;
        }
    }
}

TEST_F(ArraysTest, ElementTypesThatCannotBeLoadedAreRefused) {
    KETL_type *color = KETL_PR_NewType("color", ev_enum, 0);
    color->size = 1;
    KETL_def *scalar = Local(type_float, "scalar");
    scalar->flags |= DEFF_LENGTHPREFIX;
    const struct {
        int format;
        unsigned int revision;
        KETL_sref array;
        KETL_def *index;
        KETL_type *element;
        const char *error;
    } cases[] = {
        {TARGET_ZARN, 6614, {nullptr, 0, nullptr}, i, color, "error: Unable to load type enum with LOADA... oops."},
        {TARGET_DARKPLACES, 0, {nullptr, 0, nullptr}, i, color, "error: Unable to load type enum with GLOAD... oops."},
        {TARGET_HEXEN2, 0, {scalar, 0, type_float}, x, type_float, "error: array lookup on non-array"},
        {TARGET_HEXEN2, 0, {nullptr, 0, type_float}, x, type_float, "error: array lookup on a temp"},
    };
    for (auto &c : cases) {
        KETL_OPCodeSetTarget(c.format, c.revision);
        KETL_sref array = c.array;
        if (!array.sym) {
            if (c.element == type_float) {
                array = KETL_GetTemp(type_float);
                array.sym->arraysize = 2;
                array.sym->flags |= DEFF_LENGTHPREFIX;
            } else {
                array = Use(arr, 0, color);
            }
        }
        ketltest::Outcome o = Run([&] { KETL_LoadFromArray(array, Use(c.index), c.element, 0); });
        EXPECT_TRUE(o.parseerror) << c.error;
        EXPECT_TRUE(Has(o.err, c.error)) << o.err;
    }
}

// Without indexed loads the array's generated getter is declared on first
// use and called with a float index, a vector array's divided by 3. Calls
// are another piece: the read may end at the call's entry point.
TEST_F(ArraysTest, WithoutIndexedLoadsTheArraysGetterIsCalled) {
    KETL_OPCodeSetTarget(TARGET_STANDARD, 0);
    const struct {
        KETL_def *array;
        Lines before;
    } cases[] = {
        {arr, {}},
        {vecs, {"DIV_F x, 3f -> temp_0"}},
    };
    for (auto &c : cases) {
        KETL_def *array = c.array;
        int from = numstatements;
        ketltest::Outcome o = Run([&] { KETL_FreeTemp(KETL_LoadFromArray(Use(array), Use(x), array->type, 0)); });
        Lines code = Code(from);
        std::string name = std::string("ArrayGet*") + array->name;
        KETL_def *getter = KETL_PR_GetDef(nullptr, name.c_str(), pr_scope, 0, 0, GETDEF_CONST | GETDEF_STATIC);
        ASSERT_NE(getter, nullptr) << name;
        KETL_FreeDef(getter);
        EXPECT_EQ(getter->aliased, array);
        EXPECT_TRUE(getter->flags & DEFF_ISSTATIC);
        ASSERT_EQ(getter->type->type, ev_function);
        EXPECT_STREQ(getter->type->name, "ArrayGet");
        EXPECT_EQ(getter->type->aux_type, array->type);
        ASSERT_EQ(getter->type->num_parms, 1);
        EXPECT_EQ(getter->type->params[0].type, type_float);
        EXPECT_TRUE(array->flags & DEFF_USED);
        ASSERT_FALSE(o.fatal) << o.err;
        ASSERT_GT(code.size(), c.before.size());
        EXPECT_EQ(Lines(code.begin(), code.begin() + (long)c.before.size()), c.before);
        numstatements = from;
    }
}

// An entity-field array whose fields lie at consecutive offsets is read by
// adding the index to the first field, unless bounds are checked.
TEST_F(ArraysTest, ConsecutiveFieldArraysAddTheIndexToTheFirstField) {
    KETL_def *fields = KETL_PR_GetDef(type_floatfield, "fields", nullptr, 1, 3, GETDEF_CONST);
    KETL_FreeDef(fields);
    for (int n = 0; n < 3; n++) fields->symboldata[n] = 10u + (uint32_t)n;
    flag_fasttrackarrays = 1;
    flag_boundchecks = 0;
    KETL_OPCodeSetTarget(TARGET_DARKPLACES, 0);
    ketltest::Outcome o = Run([&] { KETL_FreeTemp(KETL_LoadFromArray(Use(fields), Use(x), type_floatfield, 0)); });
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(Code(), Lines{"ADD_I fields, x -> temp_0"});

    // without ADD_I the index rides on a denormal
    KETL_OPCodeSetTarget(TARGET_STANDARD, 0);
    int from = numstatements;
    o = Run([&] { KETL_FreeTemp(KETL_LoadFromArray(Use(fields), Use(x), type_floatfield, 0)); });
    EXPECT_TRUE(Has(o.err, "warning Z313: using denormals to accelerate field-array access, which is unsafe")) << o.err;
    EXPECT_EQ(Code(from), (Lines{"MUL_F x, 1i -> temp_0", "ADD_F fields, temp_0 -> temp_0"}));
    ExpectNoTemps("denormal");
    EXPECT_EQ(fields->refcount, 0);

    // with bound checks, or with a gap between the fields: the getter
    for (int variant = 0; variant < 3; variant++) {
        flag_boundchecks = variant == 0;
        flag_fasttrackarrays = variant != 1;
        fields->symboldata[2] = variant == 2 ? 14u : 12u;
        from = numstatements;
        o = Run([&] { KETL_FreeTemp(KETL_LoadFromArray(Use(fields), Use(x), type_floatfield, 0)); });
        KETL_def *getter = KETL_PR_GetDef(nullptr, "ArrayGet*fields", nullptr, 0, 0, GETDEF_CONST);
        EXPECT_NE(getter, nullptr) << variant;
        KETL_FreeDef(getter);
        for (const std::string &line : Code(from)) EXPECT_EQ(line.find("fields, x"), std::string::npos) << line;
        numstatements = from;
    }
}

TEST_F(ArraysTest, AGlobalAddressAddsTheOffsetAndTheIndex) {
    KETL_OPCodeSetTarget(TARGET_DARKPLACES, 0);
    KETL_sref address = KETL_DP_GlobalAddress(Use(arr, 2, type_float), Use(i), 0);
    EXPECT_EQ(Code(), (Lines{"ADD_I &arr, 2i -> temp_0", "ADD_I temp_0, i -> temp_0"}));
    EXPECT_EQ(address.cast, type_integer);
    EXPECT_TRUE(arr->flags & DEFF_KEPT);
    EXPECT_EQ(arr->refcount, 0);
    EXPECT_EQ(i->refcount, 0);
    KETL_FreeTemp(address);
    // kept base, no index, no offset: the address constant itself
    KETL_sref base = Use(arr);
    address = KETL_DP_GlobalAddress(base, nullsref, STMTF_KEEP_A);
    EXPECT_EQ(ketltest::DescribeOperand(address), "&arr");
    EXPECT_EQ(arr->refcount, 1);
    KETL_FreeTemp(base);
    KETL_FreeTemp(address);
}

TEST_F(ArraysTest, TheAddressOfEveryKindOfReference) {
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    KETL_def *ga = KETL_PR_GetDef(type_float, "ga", nullptr, 1, 4, 0);
    KETL_FreeDef(ga);
    KETL_def *p = Local(type_floatpointer, "p");
    KETL_def *p16 = Local(KETL_PR_PointerType(type_sint16), "p16");
    KETL_def *e = Local(type_entity, "e");
    KETL_def *origin = KETL_PR_GetDef(KETL_PR_FieldType(type_vector), "origin", nullptr, 1, 0, 0);
    KETL_FreeDef(origin);
    KETL_def *shorts = KETL_PR_GetDef(type_sint16, "shorts", nullptr, 1, 4, 0);
    KETL_FreeDef(shorts);
    const struct {
        const char *what;
        std::function<KETL_ref()> ref;
        bool relocs;
        Lines code;
        KETL_type *pointee;
        const char *constant;   // the address constant when no statement is needed
    } cases[] = {
        {"&e.origin", [&] { return Build(REF_FIELD, Use(e), Use(origin), type_vector); }, true,
         {"FLDADDRESS e, origin -> temp_0"}, type_vector, ""},
        {"&ga[3], relocated", [&] { return Build(REF_ARRAY, Use(ga), KETL_MakeIntConst(3)); }, true, {}, type_float,
         "&ga"},
        {"&ga[3]", [&] { return Build(REF_ARRAY, Use(ga), KETL_MakeIntConst(3)); }, false,
         {"GLOBALADDRESS ga, 3i -> temp_0"}, type_float, ""},
        {"&ga[i]", [&] { return Build(REF_ARRAY, Use(ga), Use(i)); }, true, {"GLOBALADDRESS ga, i -> temp_0"},
         type_float, ""},
        {"&ga[x]", [&] { return Build(REF_ARRAY, Use(ga), Use(x)); }, true,
         {"CONV_FI x -> temp_0", "GLOBALADDRESS ga, temp_0 -> temp_0"}, type_float, ""},
        {"ga as a pointer", [&] { return Build(REF_DECAY, Use(ga), nullsref, type_floatpointer); }, true,
         {"GLOBALADDRESS ga -> temp_0"}, type_float, ""},
        // byte addresses of 16-bit elements: the index in bytes
        {"&shorts[i]", [&] { return Build(REF_ARRAY, Use(shorts), Use(i)); }, true,
         {"GLOBALADDRESS shorts -> temp_0", "MUL_I i, 2i -> temp_1", "ADD_I temp_0, temp_1 -> temp_0"}, type_sint16,
         ""},
        // through pointers
        {"&p[i]", [&] { return Build(REF_DEREF, Use(p), Use(i), type_float); }, true, {"ADD_PIW p, i -> temp_0"},
         type_float, ""},
        {"&p16[i]", [&] { return Build(REF_DEREF, Use(p16), Use(i), type_sint16); }, true,
         {"MUL_I i, 2i -> temp_0", "ADD_I p16, temp_0 -> temp_0"}, type_sint16, ""},
        {"&p16[3]", [&] { return Build(REF_DEREF, Use(p16), KETL_MakeIntConst(3), type_sint16); }, true,
         {"ADD_I p16, 6i -> temp_0"}, type_sint16, ""},
        {"&p16[3], 16 bits further", [&] { return Build(REF_DEREF, Use(p16), KETL_MakeIntConst(3), type_sint16, 16); },
         true, {"ADD_I p16, 8i -> temp_0"}, type_sint16, ""},
        {"&*p", [&] { return Build(REF_DEREF, Use(p), nullsref, type_float); }, true, {}, type_float, ""},
    };
    for (auto &c : cases) {
        flag_pointerrelocs = c.relocs;
        int from = numstatements;
        KETL_ref r = c.ref(), out;
        ketltest::Outcome o = Run([&] { KETL_PR_GenerateAddressOf(&out, &r); });
        EXPECT_EQ(o.err, "") << c.what;
        EXPECT_EQ(Code(from), c.code) << c.what;
        EXPECT_EQ(out.kind, REF_PLAIN) << c.what;
        EXPECT_TRUE(out.readonly) << c.what;
        EXPECT_EQ(out.index.sym, nullptr) << c.what;
        ASSERT_NE(out.cast, nullptr) << c.what;
        EXPECT_EQ(out.cast->type, ev_pointer) << c.what;
        EXPECT_EQ(out.cast->aux_type, c.pointee) << c.what;
        if (*c.constant) {
            EXPECT_EQ(ketltest::DescribeOperand(out.base), c.constant) << c.what;
            // three floats in: a byte address
            EXPECT_EQ(out.base.sym->symboldata[0], 12u) << c.what;
        }
        KETL_PR_DiscardRef(&out);
        ExpectNoTemps(c.what);
        numstatements = from;
    }
}

TEST_F(ArraysTest, AddressesThatWarnOrAreRefused) {
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    // a local's address: once per local, and the function's locals go private
    KETL_ref r = Build(REF_PLAIN, Use(x), nullsref), out;
    ketltest::Outcome o = Run([&] { KETL_PR_GenerateAddressOf(&out, &r); });
    EXPECT_TRUE(Has(o.err, "warning localptr: Address-of operator on local float x is unsafe if recursing (and still "
                           "bloated when not). Consider use of 'static' or 'auto'."))
        << o.err;
    EXPECT_TRUE(x->flags & DEFF_ADDRESSED);
    EXPECT_EQ(f->privatelocals, 1);
    KETL_PR_DiscardRef(&out);
    r = Build(REF_PLAIN, Use(x), nullsref);
    o = Run([&] { KETL_PR_GenerateAddressOf(&out, &r); });
    EXPECT_EQ(o.err, "");
    KETL_PR_DiscardRef(&out);

    pr_source_line = 7;
    r = Build(REF_PLAIN, KETL_GetTemp(type_float), nullsref);
    o = Run([&] { KETL_PR_GenerateAddressOf(&out, &r); });
    EXPECT_TRUE(Has(o.err, "Address-of operator on temp from line 7")) << o.err;

    KETL_def *e = Local(type_entity, "e");
    KETL_def *health = KETL_PR_GetDef(type_floatfield, "health", nullptr, 1, 0, 0);
    int errors = pr_error_count;
    r = Build(REF_FIELD, Use(e), Use(health), type_float, 4);
    o = Run([&] { KETL_PR_GenerateAddressOf(&out, &r); });
    EXPECT_FALSE(o.parseerror);
    EXPECT_TRUE(Has(o.err, "error: Address-of operator on bitfield")) << o.err;
    EXPECT_EQ(pr_error_count, errors + 1);

    const struct {
        int format;
        int kind;
        const char *error;
    } refused[] = {
        {TARGET_STANDARD, REF_PLAIN,
         "error: Address-of operator is not supported in this form without extensions. Consider the use of: #pragma "
         "target zarn"},
        {TARGET_STANDARD, REF_DECAY,
         "error: Address-of operator is not supported in this form without extensions. Consider the use of either "
         "'#pragma target zarn' or '#pragma flag enable brokenarray'"},
        {TARGET_ZARN, REF_STRCHAR, "error: Cannot use addressof operator ('&') on a global. Please use the ZARN"},
        {TARGET_ZARN, REF_VALUE, "error: Cannot use addressof operator ('&') on a global. Please use the ZARN"},
    };
    for (auto &c : refused) {
        KETL_OPCodeSetTarget(c.format, c.format == TARGET_ZARN ? 6614 : 0);
        r = Build(c.kind, Use(arr), nullsref, c.kind == REF_DECAY ? type_floatpointer : nullptr);
        o = Run([&] { KETL_PR_GenerateAddressOf(&out, &r); });
        EXPECT_TRUE(o.parseerror) << c.error;
        EXPECT_TRUE(Has(o.err, c.error)) << o.err;
    }
}

TEST_F(ArraysTest, TheVectorGetterSearchesTheSlots) {
    // Two vectors are two slots: the index divided by 3 and truncated, a
    // test and a return per slot, then the zero vector.
    KETL_def *vv = KETL_PR_GetDef(type_vector, "vv", nullptr, 1, 2, 0);
    KETL_FreeDef(vv);
    int from = numstatements;
    KETL_def *getter = nullptr;
    ketltest::Outcome o = Run([&] { getter = KETL_PR_EmitArrayGetVector(KETL_sref{vv, 0, type_vector}); });
    EXPECT_EQ(o.err, "");
    ASSERT_NE(getter, nullptr);
    EXPECT_STREQ(getter->name, "ArrayGetVec*vv");
    EXPECT_TRUE(getter->flags & DEFF_INITIALISED);
    KETL_function *fn = &functions[getter->symboldata[0]];
    EXPECT_EQ(fn->def, getter);
    EXPECT_EQ(fn->code, from);
    EXPECT_EQ(Code(from), (Lines{"DIV_F index___, 3f -> div3___", "BITAND div3___, div3___ -> div3___",
                                 "LT_F div3___, 1f -> temp_0", "IFNOT temp_0, @2", "RETURN vv",
                                 "LT_F div3___, 2f -> temp_0", "IFNOT temp_0, @2", "RETURN vv+3", "RETURN '0 0 0'",
                                 "DONE"}));
}

TEST_F(ArraysTest, TheVectorGetterSplitsLongSearches) {
    // Six slots: a test on the middle skips the lower half.
    KETL_def *vv = KETL_PR_GetDef(type_vector, "vv", nullptr, 1, 6, 0);
    KETL_FreeDef(vv);
    int from = numstatements;
    Run([&] { KETL_PR_EmitArrayGetVector(KETL_sref{vv, 0, type_vector}); });
    Lines code = Code(from);
    ASSERT_GE(code.size(), 5u);
    EXPECT_EQ(code[2], "LT_F div3___, 4f -> temp_0");
    // the branch lands on the first test of the upper half
    const KETL_statement &skip = statements[from + 3];
    EXPECT_EQ(ketltest::DescribeStatement(statements[from + 3 + (int)skip.b.ofs]), "LT_F div3___, 4f -> temp_0");
}

}  // namespace
