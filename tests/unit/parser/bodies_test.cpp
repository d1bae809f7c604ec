// Function bodies: builtin numbers, the parameter locals and the copies of
// parameters past the eighth slot, the hidden locals (vararg count and
// list, large results, the previous body of a wrapped function), what a
// finished body leaves behind (parked statements, end line, locals out of
// the name table, empty jump lists) and the body's errors.
#include <gtest/gtest.h>

#include <string>

#include "bodyfixture.h"

namespace {

using ketltest::BodyResult;
using ketltest::Lines;

class BodyParserTest : public ketltest::BodyTest {
protected:
    void SetUp() override {
        BodyTest::SetUp();
        Global(type_float, "x");
        Function("a");
    }
};

TEST_F(BodyParserTest, BuiltinNumbers) {
    flag_acc = 1;
    const struct {
        const char *text;
        int number;     // -1000: refused
        const char *next;   // the token after the builtin
    } cases[] = {
        {"#0;", 0, ";"}, {"#12;", 12, ";"}, {": 7;", 7, ";"}, {"#5i;", 5, ";"}, {"external 3; next", -3, "next"},
        {"#1.5;", -1000, ""}, {"#\"name\";", -1000, ""}, {"external 2.5;", -1000, ""}, {"external x;", -1000, ""},
    };
    for (const auto &c : cases) {
        KETL_def *def = Function(NextName());
        BodyResult r = Body(c.text, def, type_function);
        if (c.number == -1000) {
            EXPECT_TRUE(r.outcome.parseerror) << c.text;
            EXPECT_TRUE(Has(r.outcome.err, "error: Bad builtin immediate\n")) << c.text << ": " << r.outcome.err;
            continue;
        }
        ASSERT_NE(r.f, nullptr) << c.text << ": " << r.outcome.err;
        EXPECT_EQ(r.outcome.err, "") << c.text;
        EXPECT_EQ(r.f->code, -1) << c.text;
        EXPECT_EQ(r.f->builtin, c.number) << c.text;
        EXPECT_STREQ(r.f->name, def->name) << c.text;
        EXPECT_STREQ(pr_token, c.next) << c.text;
    }
}

TEST_F(BodyParserTest, AFinishedBodyIsParked) {
    int before = numstatements;
    BodyResult r = Body("{\n a();\n x = 1;\n}\nnext");
    KETL_SKIP_IF_NOT_BUILT(r.outcome);
    ASSERT_NE(r.f, nullptr) << r.outcome.err;
    EXPECT_EQ(r.outcome.err, "");
    EXPECT_EQ(r.code, (Lines{"CALL0 a", "STORE_F 1f, x"}));
    EXPECT_EQ(numstatements, before);            // the statements went into the record
    EXPECT_EQ(r.f->endline, 4);
    EXPECT_EQ(pr_scope, nullptr);
    EXPECT_STREQ(pr_token, "next");              // "}" read past
    EXPECT_EQ(num_labels + num_gotos + num_breaks + num_continues + num_cases, 0);

    // An empty body is parked too: finalisation closes every parked body.
    BodyResult empty = Body("{ }");
    ASSERT_NE(empty.f, nullptr);
    EXPECT_NE(empty.f->parked, nullptr);
    EXPECT_EQ(empty.f->numparked, 0);
}

TEST_F(BodyParserTest, ParametersAreTheFirstLocals) {
    KETL_type *type = FunctionType(type_void, {{type_float, "p"}, {type_vector, "q"}});
    BodyResult r = Body("{ }", Function("g", type), type);
    ASSERT_NE(r.f, nullptr) << r.outcome.err;
    EXPECT_EQ(r.code, Lines{});   // parameters in the first slots need no copies
    KETL_def *p = r.f->firstlocal;
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->name, "p");
    EXPECT_EQ(p->flags & (DEFF_USED | DEFF_KEPT | DEFF_ISPARAMETER), (uint32_t)(DEFF_USED | DEFF_KEPT | DEFF_ISPARAMETER));
    KETL_def *q = p->nextlocal;
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q->name, "q");
    EXPECT_TRUE(q->flags & DEFF_ISPARAMETER);
    // The body's locals leave the name table with it.
    EXPECT_EQ(pHash_Get(&localstable, "p"), nullptr);
    EXPECT_EQ(pHash_Get(&localstable, "q"), nullptr);
}

TEST_F(BodyParserTest, ParametersPastTheEighthSlotAreCopiedIn) {
    std::vector<std::pair<KETL_type *, std::string>> params;
    for (int i = 1; i <= 10; i++) params.push_back({type_float, "p" + std::to_string(i)});
    KETL_type *floats = FunctionType(type_void, params);
    BodyResult r = Body("{ }", Function("ten", floats), floats);
    ASSERT_NE(r.f, nullptr) << r.outcome.err;
    EXPECT_EQ(r.code, (Lines{"STORE_F $parm8, p9", "STORE_F $parm9, p10"}));
    KETL_def *p9 = KETL_PR_GetDef(nullptr, "$parm8", nullptr, 0, 0, 0);
    ASSERT_NE(p9, nullptr);
    KETL_FreeDef(p9);

    // A vector in slot 7 is passed in place; in slot 8 it is copied whole.
    params.assign(7, {type_float, ""});
    for (int i = 0; i < 7; i++) params[i].second = "f" + std::to_string(i);
    params.push_back({type_vector, "seventh"});
    params.push_back({type_vector, "eighth"});
    KETL_type *vectors = FunctionType(type_void, params);
    BodyResult v = Body("{ }", Function("vectors", vectors), vectors);
    ASSERT_NE(v.f, nullptr) << v.outcome.err;
    EXPECT_EQ(v.code, Lines{"STORE_V $parm8, eighth"});

    // A struct of five words from slot 8: a vector, then two words.
    KETL_type *five = KETL_PR_NewType("five", ev_struct, 1);
    five->size = 5;
    params.resize(8);
    params[7] = {five, "wide"};
    KETL_type *wide = FunctionType(type_void, params);
    BodyResult w = Body("{ }", Function("wide", wide), wide);
    ASSERT_NE(w.f, nullptr) << w.outcome.err;
    EXPECT_EQ(w.code, (Lines{"STORE_F $parm8, wide+3", "STORE_F $parm8+1, wide+4"}));
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    KETL_type *wide2 = FunctionType(type_void, params);
    BodyResult w2 = Body("{ }", Function("wide2", wide2), wide2);
    EXPECT_EQ(w2.code, Lines{"STORE_I64 $parm8, wide+3"});
}

TEST_F(BodyParserTest, UnnamedParameters) {
    KETL_type *type = FunctionType(type_void, {{type_float, "named"}, {type_float, ""}});
    BodyResult r = Body("{ }", Function("g", type), type);
    ASSERT_NE(r.f, nullptr);
    EXPECT_TRUE(Has(r.outcome.err, "warning Z320: Parameter 2 of g is not named\n")) << r.outcome.err;
    ASSERT_NE(r.f->firstlocal->nextlocal, nullptr);
    EXPECT_STREQ(r.f->firstlocal->nextlocal->name, "$arg_1");
}

TEST_F(BodyParserTest, TooManyParameterSlots) {
    std::vector<std::pair<KETL_type *, std::string>> params;
    for (int i = 0; i < 120; i++) params.push_back({type_float, "p" + std::to_string(i)});
    KETL_type *type = FunctionType(type_void, params, TYPEFL_VARARGS);
    BodyResult r = Body("{ }", Function("g", type), type);
    EXPECT_TRUE(r.outcome.parseerror);
    EXPECT_TRUE(Has(r.outcome.err, "error: Parameters of g need 144 parameter slots, more than the 136 there are\n"))
        << r.outcome.err;
}

TEST_F(BodyParserTest, NamedVarargCount) {
    pr_parm_argcount_name = ketlHunkStrdup("count");
    KETL_type *type = FunctionType(type_void, {{type_float, "first"}}, TYPEFL_VARGS_COUNT);
    BodyResult r = Body("{ }", Function("g", type), type);
    ASSERT_NE(r.f, nullptr) << r.outcome.err;
    EXPECT_EQ(r.code, Lines{"SUB_F __va_count, 1f -> count"});

    pr_parm_argcount_name = nullptr;
    BodyResult unnamed = Body("{ }", Function("h", type), type);
    EXPECT_TRUE(unnamed.outcome.fatal);
    EXPECT_TRUE(Has(unnamed.outcome.err, "I forgot what the va_count argument is meant to be called"))
        << unnamed.outcome.err;
}

TEST_F(BodyParserTest, VarargListTakesTheSlotsAfterTheFixedParameters) {
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    KETL_type *type = FunctionType(type_void, {{type_float, "p"}, {type_float, "q"}}, TYPEFL_VARARGS);
    BodyResult r = Body("{ }", Function("g", type), type);
    KETL_SKIP_IF_NOT_BUILT(r.outcome);
    ASSERT_NE(r.f, nullptr) << r.outcome.err;
    EXPECT_EQ(r.outcome.err, "");
    // Elements 0 to 23 from slots 2 to 25.
    std::string all;
    for (const std::string &line : r.code) all += line + "\n";
    EXPECT_TRUE(Has(all, "parm2")) << all;
    EXPECT_TRUE(Has(all, "$parm25")) << all;
    EXPECT_FALSE(Has(all, "$parm26")) << all;
}

TEST_F(BodyParserTest, LargeResultsArriveThroughAPointer) {
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    KETL_type *big = KETL_PR_NewType("big", ev_struct, 1);
    big->size = 4;
    KETL_type *type = FunctionType(big, {});
    BodyResult r = Body("{ }", Function("g", type), type);
    ASSERT_NE(r.f, nullptr) << r.outcome.err;
    EXPECT_EQ(r.code, Lines{"STORE_P return, ret**"});   // the return register
    ASSERT_NE(r.f->returnvalue.sym, nullptr);
    EXPECT_EQ(r.f->returnvalue.cast->type, ev_pointer);
    EXPECT_EQ(r.f->returnvalue.cast->aux_type, big);
}

TEST_F(BodyParserTest, WrappedBodiesReachTheirPriorBody) {
    KETL_def *g = Function("g");
    BodyResult first = Body("{ a(); }", g, type_function);
    KETL_SKIP_IF_NOT_BUILT(first.outcome);
    ASSERT_NE(first.f, nullptr) << first.outcome.err;
    int original = (int)(first.f - functions);

    BodyResult wrapper = Body("{ prior(); x = 1; }", g, type_function, PIF_WRAP);
    KETL_SKIP_IF_NOT_BUILT(wrapper.outcome);
    ASSERT_NE(wrapper.f, nullptr) << wrapper.outcome.err;
    EXPECT_EQ(wrapper.outcome.err, "");
    EXPECT_EQ(wrapper.code, (Lines{"CALL0 prior", "STORE_F 1f, x"}));
    // The wrapper keeps the definition's record; the earlier body moved to
    // "prior*g", which "prior" names.
    EXPECT_EQ((int)(wrapper.f - functions), original);
    const KETL_function &moved = functions[numfunctions - 1];
    EXPECT_STREQ(moved.name, "prior*g");
    KETL_def *prior = wrapper.f->parked[0].a.sym;
    EXPECT_STREQ(prior->name, "prior");
    EXPECT_TRUE(prior->constant);
    EXPECT_EQ(prior->symboldata[0], (uint32_t)(numfunctions - 1));

    BodyResult unused = Body("{ x = 2; }", g, type_function, PIF_WRAP);
    EXPECT_TRUE(unused.outcome.parseerror);
    EXPECT_TRUE(Has(unused.outcome.err, "error: Wrapper function \"g\" does not refer to its prior function\n"))
        << unused.outcome.err;
}

TEST_F(BodyParserTest, WrappingABodylessFunctionIsAnError) {
    BodyResult r = Body("{ prior(); }", Function("g"), type_function, PIF_WRAP);
    EXPECT_TRUE(Has(r.outcome.err, "error: cannot wrap bodyless function g\n")) << r.outcome.err;
}

TEST_F(BodyParserTest, TakingAParkedBodyBackContinuesIt) {
    KETL_type *type = FunctionType(type_void, {{type_float, "p"}});
    KETL_def *g = Function("g", type);
    BodyResult first = Body("{ x = p; }", g, type);
    KETL_SKIP_IF_NOT_BUILT(first.outcome);
    ASSERT_NE(first.f, nullptr) << first.outcome.err;
    // The same parameter names come back as names of the same locals.
    BodyResult again = Body("{ a(); x = p; }", g, type, PIF_WRAP | PIF_TAKEPARKED);
    ASSERT_NE(again.f, nullptr) << again.outcome.err;
    EXPECT_EQ(again.outcome.err, "");
    EXPECT_EQ(again.f, first.f);
    EXPECT_EQ(again.code, (Lines{"STORE_F p, x", "CALL0 a", "STORE_F p, x"}));
    EXPECT_EQ(again.f->parked[0].a.sym->symbolheader, again.f->parked[2].a.sym->symbolheader);
    // Accumulation appends in the same way.
    BodyResult more = Body("{ x = 3; }", g, type, PIF_ACCUMULATE);
    EXPECT_EQ(more.f, first.f);
    EXPECT_EQ(more.code.size(), 4u);
}

TEST_F(BodyParserTest, CallingThePriorBodyFirst) {
    KETL_type *type = FunctionType(type_float, {{type_float, "p"}});
    KETL_def *g = Function("g", type);
    BodyResult first = Body("{ return p; }", g, type);
    KETL_SKIP_IF_NOT_BUILT(first.outcome);
    ASSERT_NE(first.f, nullptr);
    // Not the type of the parked body: that body is wrapped, not continued.
    KETL_type *retyped = FunctionType(type_float, {{type_float, "q"}});
    BodyResult r = Body("{ }", g, retyped, PIF_WRAP | PIF_TAKEPARKED);
    KETL_SKIP_IF_NOT_BUILT(r.outcome);
    EXPECT_EQ(r.outcome.err, "");
    // The new body's own parameter goes to the previous one; its result is
    // what the body returns when it falls off its end.
    EXPECT_EQ(r.code, (Lines{"STORE_F q, parm0", "CALL1 prior", "STORE_F return, ret*"}));
    ASSERT_NE(r.f->returnvalue.sym, nullptr);
    EXPECT_STREQ(r.f->returnvalue.sym->name, "ret*");
}

TEST_F(BodyParserTest, StateFrameAtTheStartOfABody) {
    Global(type_entity, "self");
    Function("th");
    BodyResult r = Body("[1, th] { a(); }");
    KETL_SKIP_IF_NOT_BUILT(r.outcome);
    EXPECT_EQ(r.code, (Lines{"STATE 1f, th", "CALL0 a"}));
}

TEST_F(BodyParserTest, BodyErrors) {
    const struct {
        const char *text;
        const char *message;
    } cases[] = {
        {"a();", "error: expected {, found a\n"},
        {"{ a(); } ", ""},
        {"{ goto out; }", "error: Goto statement with no matching label \"out\"\n"},
        {"{ break; continue; }", "error: f: function contains illegal continues\n"},
    };
    for (const auto &c : cases) {
        BodyResult r = Body(c.text);
        KETL_SKIP_IF_NOT_BUILT(r.outcome);
        if (*c.message)
            EXPECT_TRUE(Has(r.outcome.err, c.message)) << c.text << ": " << r.outcome.err;
        else
            EXPECT_EQ(r.outcome.err, "") << c.text;
    }
}

// A function nested in a body has jump lists of its own: its gotos meet
// only its own labels, and the outer loop's breaks wait through it.
TEST_F(BodyParserTest, NestedFunctionsKeepTheirOwnJumps) {
    Global(type_float, "y");
    BodyResult r = Body("{ while (x) { if (y) break; local void() inner = { while (y) break; goto in; in: x = 1; };"
                        " goto out; x = 3; out: x = 2; } }");
    KETL_SKIP_IF_NOT_BUILT(r.outcome);
    EXPECT_EQ(r.outcome.err, "");
    ASSERT_NE(r.f, nullptr);
    ASSERT_EQ(r.code.size(), 8u);
    EXPECT_TRUE(Has(r.code[3], "STORE_FNC ")) << r.code[3];   // the nested function's index
    r.code[3] = "-";
    EXPECT_EQ(r.code, (Lines{"IFNOT x, @8", "IFNOT y, @2", "GOTO @6", "-", "GOTO @2", "STORE_F 3f, x", "STORE_F 2f, x",
                             "GOTO @-7"}));

    BodyResult across = Body("{ x = 1; back: x = 2; local void() inner = { goto back; }; }");
    EXPECT_TRUE(Has(across.outcome.err, "error: Goto statement with no matching label \"back\"\n"))
        << across.outcome.err;
}

// The jump over a nested function goes again when nothing is left to jump
// over; a label or a case just before the declaration stays where it is.
TEST_F(BodyParserTest, ALabelOrCaseBeforeANestedFunctionStays) {
    Global(type_float, "y");
    BodyResult cased = Body("{ switch (x) { case 1: local void() inner = { }; y = 2; } }");
    KETL_SKIP_IF_NOT_BUILT(cased.outcome);
    EXPECT_EQ(cased.outcome.err, "");
    // The case lands on the store of the nested function's index.
    ASSERT_EQ(cased.code.size(), 6u);
    EXPECT_TRUE(Has(cased.code[1], "STORE_FNC ")) << cased.code[1];
    cased.code[1] = "-";
    EXPECT_EQ(cased.code, (Lines{"GOTO @4", "-", "STORE_F 2f, y", "GOTO @3", "EQ_F x, 1f -> temp_0", "IF temp_0, @-4"}));

    BodyResult label = Body("{ top: local void() inner = { x = 3; }; if (y) goto top; }");
    KETL_SKIP_IF_NOT_BUILT(label.outcome);
    EXPECT_EQ(label.outcome.err, "");
    ASSERT_EQ(label.code.size(), 3u);
    EXPECT_TRUE(Has(label.code[0], "STORE_FNC ")) << label.code[0];
    EXPECT_EQ(label.code[1], "IFNOT y, @2");
    EXPECT_EQ(label.code[2], "GOTO @-2");
}

// A parse error inside a nested function's switch abandons the outer body
// too: global scope comes back with an empty locals chain and nothing
// pending, and the next body compiles as if the first had not been.
TEST_F(BodyParserTest, AnErrorInANestedSwitchLeavesNothingPending) {
    Global(type_float, "y");
    BodyResult bad = Body("{ local float z; while (x) { switch (x) { case 1: local void() inner = { local float w;"
                          " switch (y) { case 2: goto nowhere; } }; break; } continue; } }");
    KETL_SKIP_IF_NOT_BUILT(bad.outcome);
    EXPECT_TRUE(Has(bad.outcome.err, "error: Goto statement with no matching label \"nowhere\"\n"))
        << bad.outcome.err;
    EXPECT_EQ(pr_scope, nullptr);
    EXPECT_EQ(pr_func.local_head.nextlocal, nullptr);
    EXPECT_EQ(pr_func.local_tail, &pr_func.local_head);
    EXPECT_EQ(num_labels + num_gotos + num_breaks + num_continues + num_cases, 0);

    BodyResult good = Body("{ while (x) { switch (x) { case 1: y = 1; break; } continue; } }", Function("g"),
                           type_function);
    EXPECT_EQ(good.outcome.err, "");
    EXPECT_EQ(good.code, (Lines{"IFNOT x, @8", "GOTO @3", "STORE_F 1f, y", "GOTO @3", "EQ_F x, 1f -> temp_0",
                               "IF temp_0, @-3", "GOTO @-6", "GOTO @-7"}));
}

TEST_F(BodyParserTest, TypedefsOfABodyEndWithIt) {
    BodyResult r = Body("{ typedef float num; num z; }");
    KETL_SKIP_IF_NOT_BUILT(r.outcome);
    EXPECT_EQ(r.outcome.err, "");
    EXPECT_EQ(KETL_TypeForName("num"), nullptr);
}

TEST_F(BodyParserTest, ReaccLocals) {
    BodyResult r = Body("var count : float; other : vector; { count = 1; }");
    KETL_SKIP_IF_NOT_BUILT(r.outcome);
    EXPECT_EQ(r.outcome.err, "");
    EXPECT_EQ(r.code, Lines{"STORE_F 1f, count"});
}

}  // namespace
