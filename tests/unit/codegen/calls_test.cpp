// Function calls: arguments into their parameter slots on targets with and
// without the H call forms (the 8 fixed parameters, then "$parm%u"), direct
// loads into the slots, the retargeting of values produced for a slot, the
// return value as an alias, a new self, out arguments, and the errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emitfixture.h"

namespace {

using ketltest::Lines;

class CallTest : public ketltest::EmitTest {
protected:
    void SetUp() override {
        EmitTest::SetUp();
        opt_assignments = 0;   // stores stay visible unless a case turns it on
    }

    static bool Has(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

    // A function type; each parameter with its out mode (0 in, 1 inout, 2 out).
    static KETL_type *FuncType(KETL_type *ret, std::vector<std::pair<KETL_type *, int>> params,
                               unsigned int flags = 0) {
        std::vector<KETL_param> p(params.size() + 1);
        for (size_t k = 0; k < params.size(); k++) {
            p[k] = KETL_param{};
            p[k].type = params[k].first;
            p[k].out = (uint8_t)params[k].second;
        }
        KETL_type *t = KETL_PR_GenFunctionType(ret, p.data(), (int)params.size());
        if (flags) {
            t = KETL_PR_DuplicateType(t, 0);
            t->flags |= (uint16_t)flags;
        }
        return t;
    }

    // A global function definition of the type.
    static KETL_def *Function(const char *name, KETL_type *type) {
        KETL_def *d = KETL_PR_GetDef(type, name, nullptr, 1, 0, GETDEF_CONST);
        KETL_FreeDef(d);
        return d;
    }

    static KETL_def *Global(KETL_type *type, const char *name, int arraysize = 0) {
        KETL_def *d = KETL_PR_GetDef(type, name, nullptr, 1, arraysize, 0);
        KETL_FreeDef(d);
        return d;
    }

    // A plain reference to a definition, holding one reference.
    static KETL_ref Plain(KETL_def *def, KETL_type *cast = nullptr) {
        KETL_ref r;
        KETL_DefToRef(&r, Use(def, 0, cast));
        return r;
    }
    static KETL_ref Value(KETL_sref value) {
        KETL_ref r;
        KETL_DefToRef(&r, value);
        return r;
    }

    static KETL_sref Call(KETL_def *fn, std::vector<KETL_ref> args, KETL_sref newself = nullsref) {
        return KETL_PR_GenerateFunctionCallRef(newself, Use(fn), args.data(), (int)args.size());
    }

    // Calls and releases the result; returns the code emitted.
    Lines CallCode(KETL_def *fn, std::vector<KETL_ref> args) {
        int from = numstatements;
        KETL_FreeTemp(Call(fn, std::move(args)));
        return Code(from);
    }

    static void Target(int format) {
        unsigned int revision = format == TARGET_ZARN ? 6614 : format == TARGET_DARKPLACES ? 20250104 : 0;
        KETL_OPCodeSetTarget(format, revision);
    }
};

TEST_F(CallTest, ArgumentsTravelInSlotsOrInTheHFormsOperands) {
    KETL_def *z = Local(type_float, "z");
    KETL_type *six = KETL_PR_NewType("six", ev_struct, 0);
    six->size = 6;
    KETL_def *big = Local(six, "big");
    const struct {
        int format;
        std::vector<KETL_def *> args;
        Lines code;
    } cases[] = {
        // three floats: stored into their slots, or the first two in b and c
        {TARGET_STANDARD, {x, y, z}, {"STORE_F x, parm0", "STORE_F y, parm1", "STORE_F z, parm2", "CALL3 callee"}},
        {TARGET_HEXEN2, {x, y, z}, {"STORE_F z, parm2", "CALL3H callee, x -> y"}},
        // a vector takes one slot
        {TARGET_STANDARD, {v, x}, {"STORE_V v, parm0", "STORE_F x, parm1", "CALL2 callee"}},
        {TARGET_HEXEN2, {v, x}, {"CALL2H callee, v -> x"}},
        // a six-word struct takes two: its chunks are written straight into them
        {TARGET_STANDARD, {big, x}, {"STORE_V big, parm0", "STORE_V big+3, parm1", "STORE_F x, parm2", "CALL3 callee"}},
        {TARGET_HEXEN2, {big, x},
         {"STORE_V big, temp_0", "STORE_V big+3, temp_3", "STORE_F x, parm2", "CALL3H callee, temp_0 -> temp_3"}},
        // no argument
        {TARGET_HEXEN2, {}, {"CALL0 callee"}},
    };
    KETL_def *callee = Function("callee", FuncType(type_void, {}, TYPEFL_VARARGS));
    for (auto &c : cases) {
        Target(c.format);
        std::vector<KETL_ref> args;
        for (KETL_def *d : c.args) args.push_back(Plain(d));
        EXPECT_EQ(CallCode(callee, args), c.code) << c.format << " " << c.code.back();
        for (KETL_def *d : c.args) EXPECT_EQ(d->refcount, 0) << d->name;
        for (int t = 0; t < tempsused; t += tempsinfo[t].size) EXPECT_EQ(tempsinfo[t].def->refcount, 0);
    }
    EXPECT_EQ(KETL_DefExtra(callee).timescalled, (int)(sizeof(cases) / sizeof(cases[0])));
}

TEST_F(CallTest, TenArgumentsOnEightParameterGlobalsUseTheExtraSlots) {
    std::vector<KETL_def *> a;
    std::vector<std::pair<KETL_type *, int>> params;
    for (int k = 0; k < 10; k++) {
        a.push_back(Local(type_float, qcva("a%d", k)));
        params.push_back({type_float, 0});
    }
    KETL_def *ten = Function("ten", FuncType(type_float, params));
    for (int format : {TARGET_STANDARD, TARGET_HEXEN2}) {
        Target(format);
        std::vector<KETL_ref> args;
        for (KETL_def *d : a) args.push_back(Plain(d));
        Lines code = CallCode(ten, args);
        Lines want;
        for (int k = format == TARGET_HEXEN2 ? 2 : 0; k < 10; k++)
            want.push_back(qcva("STORE_F a%d, %sparm%d", k, k < 8 ? "" : "$", k));
        want.push_back(format == TARGET_HEXEN2 ? "CALL8H ten, a0 -> a1" : "CALL8 ten");
        EXPECT_EQ(code, want);
    }
    // The extra slots are global vectors, made once.
    KETL_def *p8 = KETL_PR_GetDef(nullptr, "$parm8", nullptr, 0, 0, 0);
    ASSERT_NE(p8, nullptr);
    EXPECT_EQ(p8->type, type_vector);
    EXPECT_EQ(p8, extra_parms[0]);
    EXPECT_EQ(p8->scope, nullptr);
    KETL_FreeDef(p8);
}

TEST_F(CallTest, TooMuchParameterStorageIsRefused) {
    KETL_def *callee = Function("callee", FuncType(type_void, {}, TYPEFL_VARARGS));
    // a struct needing 137 slots, and 137 one-slot arguments
    KETL_type *huge = KETL_PR_NewType("huge", ev_struct, 0);
    huge->size = 3 * 137;
    KETL_def *h = Global(huge, "h");
    ketltest::Outcome o = Run([&] { Call(callee, {Plain(h)}); });
    EXPECT_TRUE(o.parseerror);
    EXPECT_TRUE(Has(o.err, "error: Function call needs too much paramater storage")) << o.err;

    std::vector<KETL_sref> many(137, KETL_MakeFloatConst(1));
    o = Run([&] { KETL_PR_GenerateFunctionCallSref(nullsref, Use(callee), many.data(), 137); });
    EXPECT_TRUE(o.parseerror);
    EXPECT_TRUE(Has(o.err, "error: Function call needs too much paramater storage")) << o.err;

    // an empty struct has no slot width
    KETL_type *empty = KETL_PR_NewType("empty", ev_struct, 0);
    empty->size = 0;
    o = Run([&] { Call(callee, {Value(Use(x, 0, empty))}); });
    EXPECT_TRUE(o.parseerror);
    EXPECT_TRUE(Has(o.err, "error: arg storage not 1, 2, or 3.")) << o.err;
}

TEST_F(CallTest, ArrayElementsAndFieldsLoadStraightIntoTheirSlots) {
    KETL_def *callee = Function("callee", FuncType(type_void, {}, TYPEFL_VARARGS));
    KETL_def *e = Local(type_entity, "e");
    KETL_def *fld = Global(type_floatfield, "fld");
    KETL_def *vfld = Global(KETL_PR_FieldType(type_vector), "vfld");
    KETL_def *pf = Local(type_floatpointer, "pf");
    struct Case {
        int format;
        const char *array;   // the array's element type: "f" float, "v" vector
        int kind;
        bool floatindex;
        Lines code;
    } cases[] = {
        // LOADA on its own, the index converted to an integer
        {TARGET_DARKPLACES, "f", REF_ARRAY, false,
         {"LOADA_F arr, i -> parm2", "STORE_F x, parm0", "STORE_F y, parm1", "CALL3 callee"}},
        {TARGET_ZARN, "f", REF_ARRAY, true, {"CONV_FI x -> temp_0", "LOADA_F arr, temp_0 -> parm2", "CALL3H callee, x -> y"}},
        {TARGET_ZARN, "v", REF_ARRAY, false, {"LOADA_V varr, i -> parm2", "CALL3H callee, x -> y"}},
        // FETCH_GBL, one word at a time, with a float index
        {TARGET_HEXEN2, "f", REF_ARRAY, true, {"FETCH_GBL_F arr, x -> parm2", "CALL3H callee, x -> y"}},
        {TARGET_HEXEN2, "v", REF_ARRAY, true,
         {"FETCH_GBL_F varr, x -> parm2", "ADD_F x, 1f -> temp_0", "FETCH_GBL_F varr, temp_0 -> parm2+1",
          "ADD_F x, 2f -> temp_0", "FETCH_GBL_F varr, temp_0 -> parm2+2", "CALL3H callee, x -> y"}},
        // entity fields and pointers
        {TARGET_HEXEN2, "fld", REF_FIELD, false, {"LOADF_F e, fld -> parm2", "CALL3H callee, x -> y"}},
        {TARGET_ZARN, "vfld", REF_FIELD, false, {"LOADF_V e, vfld -> parm2", "CALL3H callee, x -> y"}},
        {TARGET_ZARN, "pf", REF_DEREF, false, {"LOADP_F pf, i -> parm2", "CALL3H callee, x -> y"}},
    };
    for (auto &c : cases) {
        Target(c.format);
        // Length-prefixed arrays are made while FETCH_GBL is valid.
        KETL_def *arr = Global(type_float, qcva("arr%d", c.format), 10);
        KETL_def *varr = Global(type_vector, qcva("varr%d", c.format), 4);
        arr->name = "arr";
        varr->name = "varr";
        KETL_ref third;
        if (c.kind == REF_ARRAY) {
            KETL_def *a = c.array[0] == 'f' ? arr : varr;
            KETL_PR_BuildRef(&third, REF_ARRAY, Use(a), Use(c.floatindex ? x : i), a->type, 0, 0);
        } else if (c.kind == REF_FIELD) {
            KETL_def *f = c.array[0] == 'f' ? fld : vfld;
            KETL_PR_BuildRef(&third, REF_FIELD, Use(e), Use(f), f->type->aux_type, 0, 0);
        } else {
            KETL_PR_BuildRef(&third, REF_DEREF, Use(pf), Use(i), type_float, 0, 0);
        }
        EXPECT_EQ(CallCode(callee, {Plain(x), Plain(y), third}), c.code) << c.format << " " << c.code[0];
        EXPECT_EQ(x->refcount, 0);
        EXPECT_EQ(i->refcount, 0);
        EXPECT_EQ(arr->refcount + varr->refcount, 0);
    }
}

TEST_F(CallTest, AValueMadeForItsSlotIsWrittenStraightIntoIt) {
    KETL_def *callee = Function("callee", FuncType(type_void, {}, TYPEFL_VARARGS));
    KETL_def *s = Local(type_string, "s");
    Target(TARGET_ZARN);

    // A string character is read while the call reads its argument: the
    // read writes the slot, no store follows.
    KETL_ref ch;
    KETL_PR_BuildRef(&ch, REF_STRCHAR, Use(s), Use(x), type_float, 0, 0);
    EXPECT_EQ(CallCode(callee, {Plain(x), Plain(y), ch}), (Lines{"LOADP_C s, x -> parm2", "CALL3H callee, x -> y"}));

    // A value computed before the call is copied.
    int from = numstatements;
    KETL_sref sum = Emit2(OP_ADD_F, Use(x), Use(y));
    KETL_FreeTemp(Call(callee, {Plain(x), Plain(y), Value(sum)}));
    EXPECT_EQ(Code(from), (Lines{"ADD_F x, y -> temp_0", "STORE_F temp_0, parm2", "CALL3H callee, x -> y"}));

}

TEST_F(CallTest, ResultsAreAliasesOfTheReturnValue) {
    Target(TARGET_HEXEN2);
    KETL_def *fn = Function("fn", FuncType(type_float, {{type_float, 0}}));
    KETL_def *g = Function("g", FuncType(type_void, {{type_float, 0}, {type_float, 0}}));
    int from = numstatements;
    KETL_sref r1 = Call(fn, {Value(KETL_MakeFloatConst(1))});
    EXPECT_EQ(r1.sym->aliased, &def_ret);
    EXPECT_EQ(r1.cast, type_float);
    EXPECT_EQ(r1.sym->refcount, 1);
    KETL_sref r2 = Call(fn, {Value(KETL_MakeFloatConst(2))});
    // the first result became a temporary before the second call
    EXPECT_NE(r1.sym->aliased, &def_ret);
    KETL_FreeTemp(Call(g, {Value(r1), Value(r2)}));
    EXPECT_EQ(Code(from), (Lines{"CALL1H fn, 1f", "STORE_F return, temp_0", "CALL1H fn, 2f", "CALL2H g, temp_0 -> return"}));
    for (int t = 0; t < tempsused; t += tempsinfo[t].size) EXPECT_EQ(tempsinfo[t].def->refcount, 0);

    // A variant called value gives a variant result.
    KETL_def *any = Local(type_variant, "any");
    KETL_sref r = Call(any, {});
    EXPECT_EQ(r.cast, type_variant);
    EXPECT_EQ(r.sym->aliased, &def_ret);
    KETL_FreeTemp(r);
}

TEST_F(CallTest, ANewSelfIsSwappedInForTheCall) {
    KETL_def *e = Local(type_entity, "e");
    KETL_def *callee = Function("callee", FuncType(type_void, {{type_entity, 0}}));
    KETL_sref self = KETL_PR_GetSRef(type_entity, "self", nullptr, 1, 0, 0);
    // an argument naming self passes the caller's self
    int from = numstatements;
    KETL_FreeTemp(Call(callee, {Value(self)}, Use(e)));
    EXPECT_EQ(Code(from), (Lines{"STORE_ENT self, temp_0", "STORE_ENT e, self", "STORE_F temp_0, parm0",
                                 "CALL1 callee", "STORE_ENT temp_0, self"}));
    EXPECT_EQ(e->refcount, 0);
    EXPECT_EQ(self.sym->refcount, 0);
    EXPECT_EQ(tempsinfo[0].def->refcount, 0);

    // self as the new self swaps nothing
    from = numstatements;
    KETL_FreeTemp(Call(callee, {Plain(e)}, KETL_MakeSRefForce(self.sym, 0, type_entity)));
    EXPECT_EQ(Code(from), (Lines{"STORE_F e, parm0", "CALL1 callee"}));
    EXPECT_EQ(self.sym->refcount, 0);
}

TEST_F(CallTest, CallingWhatIsNotAFunctionIsAnError) {
    ketltest::Outcome o = Run([&] { Call(x, {}); });
    EXPECT_TRUE(o.parseerror);
    EXPECT_TRUE(Has(o.err, "error: not a function")) << o.err;
    EXPECT_TRUE(Has(o.err, "x is defined here")) << o.err;
}

TEST_F(CallTest, ANamedVarargCountIsStoredBeforeTheCall) {
    KETL_def *va = Function("va", FuncType(type_void, {{type_float, 0}}, TYPEFL_VARARGS | TYPEFL_VARGS_COUNT));
    EXPECT_EQ(CallCode(va, {Plain(x), Plain(y)}),
              (Lines{"STORE_F x, parm0", "STORE_F y, parm1", "STORE_F 2f, __va_count", "CALL2 va"}));
}

TEST_F(CallTest, OutArgumentsThatCannotBeWrittenAreErrors) {
    KETL_def *callee = Function("callee", FuncType(type_void, {{type_float, 2}, {type_float, 1}}));
    // Nothing is copied into the out argument's slot, the inout one's value
    // is; neither constant can take the value back.
    int errors = pr_error_count;
    ketltest::Outcome o = Run([&] {
        EXPECT_EQ(CallCode(callee, {Value(KETL_MakeFloatConst(3)), Value(KETL_MakeFloatConst(4))}),
                  (Lines{"STORE_F 4f, parm1", "CALL2 callee"}));
    });
    EXPECT_FALSE(o.parseerror);
    EXPECT_EQ(pr_error_count, errors + 2);
    size_t first = o.err.find("error: Unable to write to read-only out argument");
    ASSERT_NE(first, std::string::npos) << o.err;
    EXPECT_NE(o.err.find("error: Unable to write to read-only out argument", first + 1), std::string::npos) << o.err;
}

}  // namespace

namespace {

using ketltest::Lines;

class OutArgumentTest : public CallTest {};

TEST_F(OutArgumentTest, OutAndInoutArgumentsAreCopiedBackFromTheirSlots) {
    KETL_def *z = Local(type_float, "z");
    KETL_def *callee = Function("callee", FuncType(type_void, {{type_float, 2}, {type_float, 1}, {type_float, 0}}));
    const struct {
        int format;
        Lines code;
    } cases[] = {
        {TARGET_STANDARD,
         {"STORE_F y, parm1", "STORE_F z, parm2", "CALL3 callee", "STORE_F parm0, x", "STORE_F parm1, y"}},
        // the out argument's slot carries nothing into the call
        {TARGET_HEXEN2, {"STORE_F z, parm2", "CALL3H callee -> y", "STORE_F parm0, x", "STORE_F parm1, y"}},
    };
    for (auto &c : cases) {
        Target(c.format);
        EXPECT_EQ(CallCode(callee, {Plain(x), Plain(y), Plain(z)}), c.code);
        EXPECT_EQ(x->refcount + y->refcount + z->refcount, 0);
        EXPECT_EQ(def_parms[0].refcount + def_parms[1].refcount, 0);
    }

    // Past the eighth slot the value comes back from "$parm8".
    std::vector<std::pair<KETL_type *, int>> params(8, {type_float, 0});
    params.push_back({type_vector, 2});
    KETL_def *nine = Function("nine", FuncType(type_void, params));
    std::vector<KETL_ref> args;
    for (int k = 0; k < 8; k++) args.push_back(Value(KETL_MakeFloatConst((float)k)));
    args.push_back(Plain(v));
    Target(TARGET_STANDARD);
    Lines code = CallCode(nine, args);
    EXPECT_EQ(code.back(), "STORE_V $parm8, v");
    EXPECT_EQ(code[code.size() - 2], "CALL8 nine");
}

TEST_F(OutArgumentTest, AStoreThatCallsFirstTakesEveryValueOutOfTheParameterGlobals) {
    // Storing into an array element through its setter is a call, which
    // would overwrite the slots the other out values still wait in.
    Target(TARGET_STANDARD);
    KETL_def *arr = Global(type_float, "arr", 4);
    KETL_def *callee = Function("callee", FuncType(type_void, {{type_float, 2}, {type_float, 2}}));
    KETL_ref element;
    KETL_PR_BuildRef(&element, REF_ARRAY, Use(arr), Use(y), type_float, 0, 0);
    // (the setter's call also turns the call's own result into a temporary)
    EXPECT_EQ(CallCode(callee, {element, Plain(x)}),
              (Lines{"CALL2 callee", "STORE_F parm0, temp_0", "STORE_F parm1, temp_1", "STORE_F y, parm0",
                     "STORE_F temp_0, parm1", "STORE_F return, temp_0", "CALL2 ArraySet*arr", "STORE_F temp_1, x"}));
    EXPECT_EQ(x->refcount + y->refcount + arr->refcount, 0);
    for (int t = 0; t < tempsused; t += tempsinfo[t].size) EXPECT_EQ(tempsinfo[t].def->refcount, 0);

    // Stores that call nothing take the values straight from the slots.
    EXPECT_EQ(CallCode(callee, {Plain(y), Plain(x)}), (Lines{"CALL2 callee", "STORE_F parm0, y", "STORE_F parm1, x"}));
}

TEST_F(OutArgumentTest, PostIncrementedOutArgumentsCannotTakeTheValue) {
    KETL_def *callee = Function("callee", FuncType(type_void, {{type_float, 2}, {type_float, 1}}));
    KETL_ref out = Plain(x), inout = Plain(y);
    out.postinc = 1;
    inout.postinc = 1;
    int errors = pr_error_count;
    ketltest::Outcome o = Run([&] {
        Lines code = CallCode(callee, {out, inout});
        // the inout argument's old value goes in, its increment is stored
        EXPECT_EQ(code, (Lines{"STORE_F y, temp_0", "ADD_F temp_0, 1f -> temp_1", "STORE_F temp_1, y",
                               "STORE_F temp_0, parm1", "CALL2 callee", "ADD_F x, 1f -> temp_1",
                               "STORE_F temp_1, x"}));
    });
    EXPECT_EQ(pr_error_count, errors + 2);
    EXPECT_TRUE(Has(o.err, "error: Unable to write to read-only out argument")) << o.err;
    EXPECT_EQ(x->refcount + y->refcount, 0);
}

TEST_F(OutArgumentTest, AnOutArgumentNamingSelfIsWrittenIntoTheRestoredSelf) {
    KETL_def *e = Local(type_entity, "e");
    KETL_def *callee = Function("callee", FuncType(type_void, {{type_entity, 2}}));
    KETL_sref self = KETL_PR_GetSRef(type_entity, "self", nullptr, 1, 0, 0);
    int from = numstatements;
    KETL_FreeTemp(Call(callee, {Value(self)}, Use(e)));
    EXPECT_EQ(Code(from), (Lines{"STORE_ENT self, temp_0", "STORE_ENT e, self", "CALL1 callee",
                                 "STORE_ENT temp_0, self", "STORE_ENT parm0, self"}));
    EXPECT_EQ(self.sym->refcount, 0);
    EXPECT_EQ(tempsinfo[0].def->refcount, 0);
}

TEST_F(CallTest, AnArgumentReadThroughACallIsPlacedAfterIt) {
    // An array element read through its getter calls while the arguments
    // are read; the earlier argument still waits to be stored.
    Target(TARGET_STANDARD);
    KETL_def *arr = Global(type_float, "arr", 4);
    KETL_def *callee = Function("callee", FuncType(type_void, {{type_float, 0}, {type_float, 0}}));
    KETL_ref element;
    KETL_PR_BuildRef(&element, REF_ARRAY, Use(arr), Use(y), type_float, 0, 0);
    EXPECT_EQ(CallCode(callee, {Plain(x), element}), (Lines{"STORE_F y, parm0", "CALL1 ArrayGet*arr",
                                                             "STORE_F x, parm0", "STORE_F return, parm1",
                                                             "CALL2 callee"}));
}

TEST_F(CallTest, AWideResultComesThroughAHiddenPointer) {
    Target(TARGET_ZARN);
    KETL_type *four = KETL_PR_NewType("four", ev_struct, 0);
    four->size = 4;
    KETL_def *make = Function("make", FuncType(four, {}));
    int from = numstatements;
    KETL_sref r = Call(make, {});
    Lines code = Code(from);
    ASSERT_GT(code.size(), 3u);
    EXPECT_EQ(Lines(code.begin(), code.begin() + 3), (Lines{"PUSH 4u -> temp_0", "STORE_P temp_0, return", "CALL0 make"}));
    // the value is read through the pointer the caller reserved
    for (size_t k = 3; k < code.size(); k++) EXPECT_EQ(code[k].rfind("LOADP_", 0), 0u) << code[k];
    EXPECT_EQ(r.cast, four);
    EXPECT_NE(r.sym->aliased, &def_ret);
    KETL_FreeTemp(r);
}

}  // namespace
