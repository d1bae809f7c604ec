// Branches and function finalisation: the branch each condition type gets,
// GOTO, parameter slots and the copy-back of out parameters, and the pass
// over parked bodies (construction code, DONE and the return-only
// optimisation, control-path warnings, jump threading, locals).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "emitfixture.h"

namespace {

using ketltest::Lines;

class BranchTest : public ketltest::EmitTest {
protected:
    bool Has(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }
};

TEST_F(BranchTest, TheBranchFollowsTheConditionsType) {
    KETL_def *s = Local(type_string, "s");
    KETL_def *e = Local(type_entity, "e");
    KETL_def *l = Local(type_int64, "l");
    KETL_def *d = Local(type_double, "d");
    KETL_type *color = KETL_PR_NewType("color", ev_enum, 0);
    KETL_type *pair = KETL_PR_NewType("pair", ev_struct, 0);
    KETL_type *handle = KETL_PR_NewType("handle", ev_accessor, 0);
    handle->parentclass = type_entity;
    const struct {
        int format;
        KETL_def *value;
        KETL_type *cast;
        bool ontrue;
        Lines code;
        const char *warning;   // "" none
    } cases[] = {
        {TARGET_STANDARD, x, nullptr, true, {"IF x, @9"}, ""},
        {TARGET_STANDARD, x, nullptr, false, {"IFNOT x, @9"}, ""},
        {TARGET_ZARN, x, nullptr, true, {"IF_F x, @9"}, ""},
        {TARGET_ZARN, x, nullptr, false, {"IFNOT_F x, @9"}, ""},
        {TARGET_STANDARD, s, nullptr, true, {"IF s, @9"}, "warning Z322: if (string) tests for null, not empty.\n"},
        {TARGET_STANDARD, s, nullptr, false, {"IFNOT s, @9"}, "warning Z322: if (string) tests for null, not empty\n"},
        {TARGET_STANDARD, e, nullptr, true, {"IF e, @9"}, ""},
        {TARGET_STANDARD, e, handle, false, {"IFNOT e, @9"}, ""},   // an accessor as its base
        {TARGET_STANDARD, i, type_bint, true, {"IF i, @9"}, ""},
        {TARGET_ZARN, l, nullptr, true, {"NE_I64 l, 0l -> temp_0", "IF temp_0, @9"}, ""},
        {TARGET_ZARN, d, nullptr, false, {"NE_D d, 0d -> temp_0", "IFNOT temp_0, @9"}, ""},
        {TARGET_STANDARD, i, color, true, {"IF i, @9"}, "conditional type mismatch: enum"},
        {TARGET_STANDARD, v, pair, false, {"IFNOT v, @9"}, "conditional type mismatch: struct"},
        {TARGET_STANDARD, x, type_void, true, {"IF x, @9"}, "conditional type mismatch: void"},
    };
    for (auto &c : cases) {
        KETL_OPCodeSetTarget(c.format, c.format == TARGET_ZARN ? 6614 : 0);
        int from = numstatements;
        KETL_statement *st = nullptr;
        ketltest::Outcome o = Run([&] {
            KETL_sref cond = Use(c.value, 0, c.cast);
            st = c.ontrue ? KETL_Generate_OP_IF(cond, false) : KETL_Generate_OP_IFNOT(cond, false);
        });
        std::string what = c.code.back();
        ASSERT_EQ(st, &statements[numstatements - 1]) << what;
        st->b.ofs = 9;
        EXPECT_EQ(Code(from), c.code);
        if (*c.warning)
            EXPECT_TRUE(Has(o.err, c.warning)) << what << ": " << o.err;
        else
            EXPECT_EQ(o.err, "") << what;
        EXPECT_EQ(c.value->refcount, 0) << what;
        numstatements = from;
    }
}

TEST_F(BranchTest, StringAndVectorSwitches) {
    KETL_def *s = Local(type_string, "s");
    flag_ifstring = 1;
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    Run([&] {
        KETL_Generate_OP_IF(Use(s), false);
        KETL_Generate_OP_IFNOT(Use(s), false);
    });
    KETL_OPCodeSetTarget(TARGET_STANDARD, 0);
    flag_ifvector = 0;
    ketltest::Outcome o = Run([&] {
        KETL_Generate_OP_IF(Use(v), false);
        KETL_Generate_OP_IFNOT(Use(v), false);
    });
    EXPECT_EQ(Code(), (Lines{"IFS s", "IFNOTS s", "IF v", "IFNOT v"}));
    EXPECT_TRUE(Has(o.err, "warning: if (vector) tests only the first element with the current compiler flags")) << o.err;
    EXPECT_EQ(o.err.find("warning", o.err.find("warning") + 1), std::string::npos) << "only the false branch warns";

    // testing every component flips the branch after NOT_V
    flag_ifvector = 1;
    int from = numstatements;
    KETL_Generate_OP_IF(Use(v), false);
    KETL_Generate_OP_IFNOT(Use(v), false);
    EXPECT_EQ(Code(from), (Lines{"NOT_V v -> temp_0", "IFNOT temp_0", "NOT_V v -> temp_0", "IF temp_0"}));
}

TEST_F(BranchTest, AKeptConditionStaysWithTheCallerAndNothingElseLeaks) {
    KETL_def *l = Local(type_int64, "l");
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    KETL_sref cond = Use(x);
    KETL_Generate_OP_IFNOT(cond, true);
    EXPECT_EQ(x->refcount, 1);
    KETL_sref wide = Use(l);
    KETL_Generate_OP_IF(wide, true);
    EXPECT_EQ(l->refcount, 1);
    EXPECT_EQ(tempsinfo[0].def->refcount, 0);   // the computed test was consumed
    KETL_Generate_OP_IF(cond, false);
    EXPECT_EQ(x->refcount, 0);
}

TEST_F(BranchTest, AGotoIsPatchedThroughItsFirstOperand) {
    KETL_statement *st = KETL_Generate_OP_GOTO();
    ASSERT_EQ(st, &statements[numstatements - 1]);
    st->a.ofs = (unsigned int)-2;
    EXPECT_EQ(Code(), Lines{"GOTO @-2"});
}

TEST_F(BranchTest, ParameterSlotsAreTheParmGlobalsThenDollarParms) {
    EXPECT_EQ(KETL_PR_ParmSlot(0).sym, &def_parms[0]);
    EXPECT_EQ(KETL_PR_ParmSlot(7).sym, &def_parms[7]);
    EXPECT_EQ(KETL_PR_ParmSlot(7).cast, type_vector);
    KETL_sref eight = KETL_PR_ParmSlot(8);
    ASSERT_NE(eight.sym, nullptr);
    EXPECT_STREQ(eight.sym->name, "$parm8");
    EXPECT_EQ(eight.sym->type, type_vector);
    EXPECT_EQ(eight.sym->scope, nullptr);
    EXPECT_EQ(eight.sym->refcount, 0);
    EXPECT_EQ(KETL_PR_ParmSlot(8).sym, eight.sym);   // made once
    EXPECT_EQ(extra_parms[0], eight.sym);
    EXPECT_STREQ(KETL_PR_ParmSlot(135).sym->name, "$parm135");
    EXPECT_EQ(KETL_PR_ParmSlot(136).sym, nullptr);
}

// Bodies as the parser parks them, finalised afterwards.
class FinaliseTest : public ketltest::CodegenTest {
protected:
    void SetUp() override {
        CodegenTest::SetUp();
        g = KETL_PR_GetDef(type_float, "g", nullptr, 1, 0, 0);
    }

    // A function whose body `body` emits, parked with its locals.
    KETL_function *Body(const char *name, KETL_type *type, const std::function<void()> &body) {
        KETL_def *def = KETL_PR_GetDef(type, name, nullptr, 1, 0, GETDEF_CONST);
        KETL_function *fn = KETL_PR_GenerateQCFunction(def, type, nullptr);
        pr_scope = fn;
        body();
        fn->endline = 9;
        fn->numparked = numstatements - fn->code;
        fn->parked = (KETL_statement *)ketlHunkAlloc(sizeof(KETL_statement) * (size_t)(fn->numparked + 1));
        memcpy(fn->parked, &statements[fn->code], sizeof(KETL_statement) * (size_t)fn->numparked);
        numstatements = fn->code;
        fn->firstlocal = pr_func.local_head.nextlocal;
        pr_func.local_head.nextlocal = nullptr;
        pr_func.local_tail = &pr_func.local_head;
        pr_scope = nullptr;
        return fn;
    }
    static Lines CodeOf(const KETL_function *fn, int end = -1) {
        Lines out;
        for (int s = fn->code; s < (end < 0 ? numstatements : end); s++)
            out.push_back(ketltest::DescribeStatement(statements[s]));
        return out;
    }
    static KETL_sref G(KETL_def *d) { return KETL_sref{d, 0, d->type}; }
    // A fresh compile for the next case.
    void Restart() {
        TearDown();
        SetUp();
    }
    bool Has(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

    KETL_def *g = nullptr;
};

TEST_F(FinaliseTest, EveryBodyIsResumedAndClosedWithDone) {
    KETL_function *a = Body("a", type_function, [&] {
        pr_token_line_last = 3;
        Emit(OP_ADD_F, G(g), G(g), G(g));
        KETL_PR_GetDef(type_float, "local1", pr_scope, 1, 0, 0);
    });
    KETL_function *b = Body("b", type_function, [] {});
    ketltest::Outcome o = Run([] { KETL_PR_FinaliseFunctions(); });
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(CodeOf(a, b->code), (Lines{"ADD_F g, g -> g", "DONE"}));
    EXPECT_EQ(CodeOf(b), Lines{"DONE"});
    EXPECT_EQ(statements[a->code].linenum, 3);
    EXPECT_EQ(statements[a->code + 1].linenum, 9);   // the end of the body
    EXPECT_EQ(a->parked, nullptr);
    ASSERT_NE(a->firstlocal, nullptr);                 // the locals went to the record
    EXPECT_STREQ(a->firstlocal->name, "local1");
    EXPECT_EQ(pr_func.local_head.nextlocal, nullptr);
    EXPECT_EQ(pr_scope, nullptr);
}

TEST_F(FinaliseTest, AFallOffReturnValueIsReturnedAtTheEnd) {
    KETL_function *fn = Body("f", type_floatfunction, [&] { Emit(OP_ADD_F, G(g), G(g), G(g)); });
    fn->returnvalue = G(g);
    Run([] { KETL_PR_FinaliseFunctions(); });
    EXPECT_EQ(CodeOf(fn), (Lines{"ADD_F g, g -> g", "RETURN g", "DONE"}));
    EXPECT_EQ(g->refcount, 1);   // the lookup's
}

TEST_F(FinaliseTest, ReturnOnlyLeavesOutTheDoneThatNothingReaches) {
    opt_return_only = 1;
    const struct {
        const char *name;
        std::function<void(KETL_def *)> body;
        Lines code;
        int saved;
    } cases[] = {
        {"one", [](KETL_def *g) { Emit(OP_RETURN, G(g)); }, {"RETURN g"}, 1},
        // both arms return; the jump lands on the second RETURN
        {"both",
         [](KETL_def *g) {
             Emit(OP_IFNOT, G(g), Jump(2));
             Emit(OP_RETURN, G(g));
             Emit(OP_RETURN, G(g));
         },
         {"IFNOT g, @2", "RETURN g", "RETURN g"}, 1},
        // a jump past the end from the first statement
        {"skip",
         [](KETL_def *g) {
             Emit(OP_IFNOT, G(g), Jump(2));
             Emit(OP_RETURN, G(g));
         },
         {"IFNOT g, @2", "RETURN g", "DONE"}, 0},
        // a GOTO right after a RETURN is never run
        {"dead",
         [](KETL_def *g) {
             Emit(OP_IFNOT, G(g), Jump(3));
             Emit(OP_RETURN, G(g));
             Emit(OP_GOTO, Jump(2));
             Emit(OP_RETURN, G(g));
         },
         {"IFNOT g, @3", "RETURN g", "GOTO @2", "RETURN g"}, 1},
        {"falls", [](KETL_def *g) { Emit(OP_ADD_F, G(g), G(g), G(g)); }, {"ADD_F g, g -> g", "DONE"}, 0},
    };
    for (auto &c : cases) {
        KETL_def *gg = g;
        KETL_function *fn = Body(c.name, type_function, [&] { c.body(gg); });
        int saved = optres_return_only;
        Run([] { KETL_PR_FinaliseFunctions(); });
        EXPECT_EQ(CodeOf(fn), c.code) << c.name;
        EXPECT_EQ(optres_return_only - saved, c.saved) << c.name;
    }
}

TEST_F(FinaliseTest, ControlPathWarnings) {
    const struct {
        const char *name;
        KETL_type *type;
        std::function<void(KETL_def *)> body;
        const char *warning;   // "" none
    } cases[] = {
        {"noreturn", type_floatfunction,
         [](KETL_def *g) {
             pr_token_line_last = 4;
             Emit(OP_ADD_F, G(g), G(g), G(g));
         },
         "test.qc:4: warning K206: noreturn: not all control paths return a value"},
        {"returns", type_floatfunction, [](KETL_def *g) { Emit(OP_RETURN, G(g)); }, ""},
        {"loops", type_floatfunction,
         [](KETL_def *g) {
             Emit(OP_ADD_F, G(g), G(g), G(g));
             Emit(OP_GOTO, Jump(-1));
         },
         ""},
        {"halfway", type_floatfunction,
         [](KETL_def *g) {
             Emit(OP_IFNOT, G(g), Jump(2));
             Emit(OP_RETURN, G(g));
         },
         "warning K206: halfway: not all control paths return a value"},
        {"unreachable", type_function,
         [](KETL_def *g) {
             Emit(OP_RETURN, G(g));
             pr_token_line_last = 6;
             Emit(OP_ADD_F, G(g), G(g), G(g));
         },
         "test.qc:6: warning Z323: unreachable: contains unreachable code (line 6)"},
        {"target", type_function,
         [](KETL_def *g) {
             Emit(OP_IFNOT, G(g), Jump(2));
             Emit(OP_RETURN, G(g));
             Emit(OP_ADD_F, G(g), G(g), G(g));   // the branch lands here
         },
         ""},
    };
    for (auto &c : cases) {
        KETL_def *gg = g;
        Body(c.name, c.type, [&] { c.body(gg); });
        ketltest::Outcome o = Run([] { KETL_PR_FinaliseFunctions(); });
        if (*c.warning)
            EXPECT_TRUE(Has(o.err, c.warning)) << c.name << ": " << o.err;
        else
            EXPECT_EQ(o.err, "") << c.name;
    }
}

TEST_F(FinaliseTest, UnreachableGotosAndDonesCountWithCompoundJumps) {
    const struct {
        bool compound;
        bool warns;
    } cases[] = {{false, false}, {true, true}};
    for (auto &c : cases) {
        opt_compound_jumps = c.compound;
        KETL_def *gg = g;
        Body(c.compound ? "on" : "off", type_function, [&] {
            Emit(OP_RETURN, G(gg));
            Emit(OP_GOTO, Jump(1));
            Emit(OP_ADD_F, G(gg), G(gg), G(gg));   // after the GOTO: not examined
        });
        ketltest::Outcome o = Run([] { KETL_PR_FinaliseFunctions(); });
        EXPECT_EQ(Has(o.err, "contains unreachable code"), c.warns) << o.err;
    }
}

TEST_F(FinaliseTest, JumpsToGotosAreThreadedAndJumpsToReturnsBecomeThem) {
    opt_compound_jumps = 1;
    KETL_function *fn = Body("threads", type_function, [&] {
        Emit(OP_IFNOT, G(g), Jump(1));      // 0 -> 1 -> 3 -> 5
        Emit(OP_GOTO, Jump(2));             // 1
        Emit(OP_ADD_F, G(g), G(g), G(g));   // 2
        Emit(OP_GOTO, Jump(2));             // 3
        Emit(OP_ADD_F, G(g), G(g), G(g));   // 4
        Emit(OP_ADD_F, G(g), G(g), G(g));   // 5
        Emit(OP_GOTO, Jump(1));             // 6: to the DONE appended at 7
    });
    Run([] { KETL_PR_FinaliseFunctions(); });
    EXPECT_EQ(CodeOf(fn), (Lines{"IFNOT g, @5", "GOTO @4", "ADD_F g, g -> g", "GOTO @2", "ADD_F g, g -> g",
                                 "ADD_F g, g -> g", "DONE", "DONE"}));
    EXPECT_EQ(optres_compound_jumps, 4);
}

TEST_F(FinaliseTest, AnEndlessChainOfGotosIsReported) {
    opt_compound_jumps = 1;
    KETL_function *fn = Body("spin", type_function, [&] {
        Emit(OP_IFNOT, G(g), Jump(1));
        Emit(OP_GOTO, Jump(0));
    });
    ketltest::Outcome o = Run([] { KETL_PR_FinaliseFunctions(); });
    EXPECT_TRUE(Has(o.err, "warning: Infinate loop detected")) << o.err;
    EXPECT_EQ(CodeOf(fn)[0], "IFNOT g, @1");
}

TEST_F(FinaliseTest, ConstructionCodeGoesAheadOfTheInitFunction) {
    const struct {
        std::vector<const char *> names;
        const char *chosen;
    } cases[] = {
        {{"worldspawn", "foo"}, "worldspawn"},
        {{"worldspawn", "init"}, "init"},
        {{"m_init", "worldspawn"}, "m_init"},
        {{"init", "initents", "_atinit"}, "_atinit"},
        {{"initents", "CSQC_Init"}, "initents"},
    };
    for (auto &c : cases) {
        Restart();
        std::vector<KETL_function *> fns;
        for (const char *name : c.names)
            fns.push_back(Body(name, type_function, [&] { Emit(OP_ADD_F, G(g), G(g), G(g)); }));
        KETL_PR_SimpleInitStatement(&pr_opcodes[OP_STORE_F], G(g), G(g), nullsref);
        ketltest::Outcome o = Run([] { KETL_PR_FinaliseFunctions(); });
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(numinitstatements, 0);
        for (KETL_function *fn : fns) {
            Lines code = CodeOf(fn, fn->code + (strcmp(fn->name, c.chosen) ? 2 : 3));
            if (!strcmp(fn->name, c.chosen))
                EXPECT_EQ(code, (Lines{"STORE_F g, g", "ADD_F g, g -> g", "DONE"})) << c.chosen;
            else
                EXPECT_EQ(code, (Lines{"ADD_F g, g -> g", "DONE"})) << fn->name;
        }
    }
}

TEST_F(FinaliseTest, ConstructionCodeWithoutAnInitFunctionIsAnError) {
    Body("foo", type_function, [] {});
    KETL_PR_SimpleInitStatement(&pr_opcodes[OP_STORE_F], G(g), G(g), nullsref);
    ketltest::Outcome o = Run([] { KETL_PR_FinaliseFunctions(); });
    EXPECT_TRUE(o.parseerror);
    EXPECT_TRUE(Has(o.err, "error: Construction statements were not part of any function. call _atinit manually."))
        << o.err;
}

TEST_F(FinaliseTest, TheListingIsAskedForWhenOneIsWritten) {
    // The annotation lines of the finished body ("code: ..."), or, until
    // the listing is built, its entry point's report.
    Body("listed", type_function, [] {});
    flag_guiannotate = 1;
    ketltest::Outcome o = Run([] { KETL_PR_FinaliseFunctions(); });
    EXPECT_TRUE(Has(o.err, "code: ") || Has(o.err, "KETL_WriteAsmFunction is not built yet")) << o.err;
}

// The copy-back of out parameters: the slot of each parameter counts the
// slots of those before it, and the store is of the parameter's type.
TEST_F(FinaliseTest, OutParametersAreCopiedBackIntoTheirSlots) {
    // The parameters by kind (ev_struct: a struct of two vectors); the last
    // one is the out parameter.
    const struct {
        std::vector<int> kinds;
        int slot;
        Lines code;
    } cases[] = {
        {{ev_float, ev_float, ev_float, ev_float, ev_float, ev_float, ev_float, ev_float}, 7, {"STORE_F p7, parm7"}},
        {{ev_float, ev_float, ev_float, ev_float, ev_float, ev_float, ev_float, ev_float, ev_float},
         8,
         {"STORE_F p8, $parm8"}},
        {{ev_vector, ev_float}, 1, {"STORE_F p1, parm1"}},
        {{ev_struct, ev_float}, 2, {"STORE_F p1, parm2"}},
        {{ev_float, ev_struct}, 1, {"STORE_V p1, parm1", "STORE_V p1+3, parm1+3"}},
    };
    for (auto &c : cases) {
        Restart();
        KETL_type *six = KETL_PR_NewType("six", ev_struct, 0);
        KETL_param *members = (KETL_param *)ketlHunkAlloc(2 * sizeof(KETL_param));
        members[0].type = members[1].type = type_vector;
        members[0].paramname = "a";
        members[1].paramname = "b";
        members[1].ofs = 3;
        six->params = members;
        six->num_parms = 2;
        six->size = 6;
        std::vector<KETL_type *> types;
        for (int kind : c.kinds) types.push_back(kind == ev_struct ? six : kind == ev_vector ? type_vector : type_float);
        std::vector<KETL_param> parms(types.size());
        for (size_t n = 0; n < parms.size(); n++) parms[n].type = types[n];
        parms.back().out = 2;
        KETL_type *ftype = KETL_PR_GenFunctionType(type_void, parms.data(), (int)parms.size());
        KETL_def *def = KETL_PR_GetDef(ftype, "outs", nullptr, 1, 0, GETDEF_CONST);
        pr_scope = KETL_PR_GenerateQCFunction(def, ftype, nullptr);
        for (size_t n = 0; n < parms.size(); n++) KETL_PR_GetDef(types[n], qcva("p%zu", n), pr_scope, 1, 0, 0);
        int from = numstatements;
        ketltest::Outcome o = Run([] { PR_GenerateReturnOuts(); });
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(CodeOf(pr_scope).size(), c.code.size());
        Lines code;
        for (int s = from; s < numstatements; s++) code.push_back(ketltest::DescribeStatement(statements[s]));
        EXPECT_EQ(code, c.code) << c.slot;
        KETL_def *slot = c.slot < 8 ? &def_parms[c.slot] : extra_parms[c.slot - 8];
        ASSERT_NE(slot, nullptr) << c.slot;
        for (int other = 0; other < 8; other++) EXPECT_EQ(def_parms[other].refcount, 0) << other;
        if (c.slot >= 8) {
            EXPECT_EQ(slot->refcount, 0);
        }
    }
}

}  // namespace
