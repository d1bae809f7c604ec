// Statements: the dispatch by the first token, blocks, return in its three
// forms, labels and goto, break and continue outside a loop, thinktime, the
// frame shorthand, using, empty and expression statements, and what a
// statement cut off by the end of the input or nested too deeply gives.
#include <gtest/gtest.h>

#include <string>

#include "bodyfixture.h"

namespace {

using ketltest::BodyResult;
using ketltest::Lines;

class StatementTest : public ketltest::BodyTest {
protected:
    void SetUp() override {
        BodyTest::SetUp();
        x = Global(type_float, "x");
        y = Global(type_float, "y");
        a = Function("a");
        b = Function("b");
        th = Function("th");
    }
    KETL_def *x = nullptr, *y = nullptr, *a = nullptr, *b = nullptr, *th = nullptr;
};

TEST_F(StatementTest, SimpleStatementsEmitTheirCode) {
    Global(type_entity, "self");
    Global(type_float, "time");
    Global(KETL_PR_FieldType(type_float), "nextthink");
    flag_acc = 1;
    const struct {
        const char *text;
        Lines code;
    } cases[] = {
        {"{ a(); }", {"CALL0 a"}},
        {"{ { a(); { b(); } } }", {"CALL0 a", "CALL0 b"}},
        {"{ x = 1; }", {"STORE_F 1f, x"}},
        {"{ #5 th; }", {"STATE 5f, th"}},
        {"{ state [1, th]; }", {"STATE 1f, th"}},
        {"{ __state [2, th]; }", {"STATE 2f, th"}},
        {"{ exit; a(); }", {"DONE", "CALL0 a"}},
        {"{ return; }", {"RETURN"}},
        // Without THINKTIME the target's nextthink field is set through its address.
        {"{ thinktime self : 0.5; }",
         {"FLDADDRESS self, nextthink -> temp_0", "ADD_F time, 0.5f -> temp_1", "STOREP_F temp_1, temp_0"}},
    };
    for (const auto &c : cases) {
        BodyResult r = Body(c.text);
        KETL_SKIP_IF_NOT_BUILT(r.outcome);
        EXPECT_EQ(r.outcome.err, "") << c.text;
        EXPECT_EQ(r.code, c.code) << c.text;
    }
}

TEST_F(StatementTest, ThinktimeUsesTheOpcodeWhereTheTargetHasIt) {
    Global(type_entity, "self");
    KETL_OPCodeSetTarget(TARGET_HEXEN2, 0);
    BodyResult r = Body("{ thinktime self : 2; }");
    KETL_SKIP_IF_NOT_BUILT(r.outcome);
    EXPECT_EQ(r.outcome.err, "");
    EXPECT_EQ(r.code, Lines{"THINKTIME self, 2f"});
}

TEST_F(StatementTest, StatementErrors) {
    Global(type_entity, "self");
    Global(type_string, "s");
    const struct {
        const char *text;
        const char *message;
    } cases[] = {
        {"{ thinktime self : 1; }", "error: Unknown value \"nextthink\"\n"},
        {"{ thinktime x : 1; }", "error: thinktime type mismatch\n"},
        {"{ goto 5; }", "error: invalid label name \"5\"\n"},
        {"{ : ; }", "error: invalid label name \";\"\n"},
        {"{ goto nowhere; }", "error: Goto statement with no matching label \"nowhere\"\n"},
        {"{ #-x th; }", "error: invalid frame number \"-\"\n"},
        {"{ #1 undeclared; }", "error: Unknown value \"undeclared\"\n"},
        {"{ using nothing; }", "error: nothing is not defined\n"},
        {"{ break; }", "error: f: function contains illegal breaks\n"},
        {"{ continue; }", "error: f: function contains illegal continues\n"},
        {"{ case 1: }", "error: f: function contains illegal cases\n"},
        {"{ default: break; }", "error: f: function contains illegal cases\n"},
    };
    for (const auto &c : cases) {
        BodyResult r = Body(c.text);
        KETL_SKIP_IF_NOT_BUILT(r.outcome);
        EXPECT_TRUE(r.outcome.parseerror) << c.text;
        EXPECT_TRUE(Has(r.outcome.err, c.message)) << c.text << ": " << r.outcome.err;
        // The lists are empty for the next body whatever the error left.
        BodyResult next = Body("{ return; }");
        EXPECT_EQ(next.outcome.err, "") << c.text;
    }
}

TEST_F(StatementTest, ThinktimeWithoutTimeIsAnError) {
    Global(type_entity, "self");
    Global(KETL_PR_FieldType(type_float), "nextthink");
    BodyResult r = Body("{ thinktime self : 1; }");
    KETL_SKIP_IF_NOT_BUILT(r.outcome);
    EXPECT_TRUE(Has(r.outcome.err, "error: Unknown value \"time\"\n")) << r.outcome.err;
}

TEST_F(StatementTest, ReturnForms) {
    KETL_type *vfunc = type_vector;
    struct Case {
        KETL_type *ret;
        const char *text;
        Lines code;
        const char *warning;   // "" none
    } cases[] = {
        {type_float, "{ return 2; }", {"RETURN 2f"}, ""},
        {type_float, "{ return x; }", {"RETURN x"}, ""},
        // return; in a float function creates the return value once and warns.
        {type_float, "{ return; }", {"RETURN ret*"}, "warning K203: 'f3' returned nothing, expected float\n"},
        {vfunc, "{ return 0; }", {"RETURN '0 0 0'"}, ""},
        // A value in a void function is returned as a variant; a null
        // constant as a zero of the return type.
        {type_void, "{ return 1; }", {"RETURN 1065353216i"}, "warning K204: 'f5' returned float, expected void\n"},
        {type_void, "{ return 0; }", {"RETURN 0i"}, ""},
    };
    for (auto &c : cases) {
        BodyResult r = Body(c.text, c.ret);
        KETL_SKIP_IF_NOT_BUILT(r.outcome);
        EXPECT_EQ(r.code, c.code) << c.text;
        if (!r.code.empty()) {
            EXPECT_EQ(r.f->parked[0].a.cast, c.ret == type_void && *c.warning ? type_variant : c.ret) << c.text;
        }
        if (*c.warning)
            EXPECT_TRUE(Has(r.outcome.err, c.warning)) << c.text << ": " << r.outcome.err;
        else
            EXPECT_EQ(r.outcome.err, "") << c.text;
    }
}

TEST_F(StatementTest, ReturnNothingWarnsOnlyWhileThereIsNoReturnValue) {
    BodyResult r = Body("{ if (x) return; return; }", type_float);
    KETL_SKIP_IF_NOT_BUILT(r.outcome);
    EXPECT_EQ(r.code, (Lines{"IFNOT x, @2", "RETURN ret*", "RETURN ret*"}));
    size_t first = r.outcome.err.find("returned nothing");
    ASSERT_NE(first, std::string::npos) << r.outcome.err;
    EXPECT_EQ(r.outcome.err.find("returned nothing", first + 1), std::string::npos) << r.outcome.err;
    EXPECT_NE(r.f->returnvalue.sym, nullptr);
}

TEST_F(StatementTest, ReturnAssignSetsTheValueWithoutLeaving) {
    BodyResult r = Body("{ return = 5; a(); return; }", type_float);
    KETL_SKIP_IF_NOT_BUILT(r.outcome);
    EXPECT_EQ(r.outcome.err, "");
    EXPECT_EQ(r.code, (Lines{"STORE_F 5f, ret*", "CALL0 a", "RETURN ret*"}));
}

TEST_F(StatementTest, LargeResults) {
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    KETL_type *big = KETL_PR_NewType("big", ev_struct, 1);
    big->size = 4;
    Global(big, "value");
    BodyResult nothing = Body("{ return; }", big);
    EXPECT_TRUE(Has(nothing.outcome.err, "error: 'f1' returned nothing, expected struct big\n")) << nothing.outcome.err;
    BodyResult assign = Body("{ return = value; }", big);
    EXPECT_TRUE(Has(assign.outcome.err, "error: 'f2' not supported when returning struct big\n")) << assign.outcome.err;

    // The value goes through the pointer the caller passed, which RETURN names.
    BodyResult r = Body("{ return value; }", big);
    KETL_SKIP_IF_NOT_BUILT(r.outcome);
    EXPECT_EQ(r.code.front(), "STORE_P return, ret**");
    EXPECT_EQ(r.code.back(), "RETURN ret**");
}

TEST_F(StatementTest, LabelsAndGotos) {
    BodyResult r = Body("{ :top a(); goto top; goto later; later: b(); goto top; }");
    KETL_SKIP_IF_NOT_BUILT(r.outcome);
    EXPECT_EQ(r.outcome.err, "");
    // A label used by several gotos patches each of them.
    EXPECT_EQ(r.code, (Lines{"CALL0 a", "GOTO @-1", "GOTO @1", "CALL0 b", "GOTO @-4"}));
}

TEST_F(StatementTest, ALabelsColonStandsRightBehindItsName) {
    // "name:" ends a label; "name :" and "name/**/:" read the name as a value.
    BodyResult r = Body("{ goto later; later:b(); }");
    KETL_SKIP_IF_NOT_BUILT(r.outcome);
    EXPECT_EQ(r.outcome.err, "");
    EXPECT_EQ(r.code, (Lines{"GOTO @1", "CALL0 b"}));
    for (const char *body : {"{ goto later; later : b(); }", "{ goto later; later/**/:b(); }"}) {
        BodyResult apart = Body(body);
        EXPECT_TRUE(Has(apart.outcome.err, "error: Unknown value \"later\".\n")) << body << apart.outcome.err;
        EXPECT_TRUE(Has(apart.outcome.err, "error: expected ;, found :\n")) << body << apart.outcome.err;
    }
}

TEST_F(StatementTest, DuplicateLabelWarnsAndTheFirstStays) {
    BodyResult r = Body("{ top: a(); top: b(); goto top; }");
    KETL_SKIP_IF_NOT_BUILT(r.outcome);
    EXPECT_TRUE(Has(r.outcome.err, "warning K111: Duplicate label top\n")) << r.outcome.err;
    EXPECT_EQ(r.code, (Lines{"CALL0 a", "CALL0 b", "GOTO @-2"}));
}

TEST_F(StatementTest, LongLabelNamesAreCut) {
    std::string name(300, 'n');
    BodyResult r = Body("{ " + name + ": a(); goto " + name + "; }");
    KETL_SKIP_IF_NOT_BUILT(r.outcome);
    EXPECT_TRUE(Has(r.outcome.err, "Label name too long")) << r.outcome.err;
    EXPECT_EQ(r.code, (Lines{"CALL0 a", "GOTO @-1"}));
}

TEST_F(StatementTest, BreakWithParenthesesCallsAFunctionNamedBreak) {
    Function("break");
    BodyResult r = Body("{ break(); }");
    KETL_SKIP_IF_NOT_BUILT(r.outcome);
    EXPECT_EQ(r.outcome.err, "");
    EXPECT_EQ(r.code, Lines{"CALL0 break"});
}

TEST_F(StatementTest, HangingSemicolons) {
    // One warning for the whole run of ";", at the line where it starts.
    BodyResult r = Body("{ a();\n;;\n ; b(); }");
    KETL_SKIP_IF_NOT_BUILT(r.outcome);
    EXPECT_EQ(r.outcome.err, "in function f (line 1),\ntest.qc:2: warning K205: Hanging ';'\n");
    EXPECT_EQ(r.code, (Lines{"CALL0 a", "CALL0 b"}));

    // A ";" left by a macro that expanded to nothing is not reported.
    BodyResult macro = Body("{\n#define NOTHING\nNOTHING;\na(); }");
    EXPECT_EQ(macro.outcome.err, "");
}

TEST_F(StatementTest, UsingMakesAnAliasOfTheStorage) {
    BodyResult r = Body("{ using (x = z) z = 1; y = 2; }");
    KETL_SKIP_IF_NOT_BUILT(r.outcome);
    EXPECT_EQ(r.outcome.err, "");
    ASSERT_EQ(r.code.size(), 2u);
    EXPECT_EQ(r.f->parked[0].b.sym->symbolheader, x);   // z stands for x's storage
    // The parenthesised form ends the alias with its statement.
    BodyResult after = Body("{ using (x = z) z = 1; z = 2; }");
    EXPECT_TRUE(Has(after.outcome.err, "error: Unknown value \"z\"")) << after.outcome.err;
    // Without parentheses the alias lasts to the end of the function.
    BodyResult lasting = Body("{ using x = w; w = 1; { w = 2; } }");
    EXPECT_EQ(lasting.outcome.err, "");
    EXPECT_EQ(lasting.code.size(), 2u);
}

TEST_F(StatementTest, UsingADeprecatedDefinitionWarns) {
    KETL_DefExtraFor(x).deprecated = "old";
    KETL_DefExtraFor(y).deprecated = "";
    BodyResult r = Body("{ using x, y; }");
    KETL_SKIP_IF_NOT_BUILT(r.outcome);
    EXPECT_TRUE(Has(r.outcome.err, "warning Z330: Variable \"x\" is deprecated: old\n")) << r.outcome.err;
    EXPECT_TRUE(Has(r.outcome.err, "warning Z330: Variable \"y\" is deprecated\n")) << r.outcome.err;
}

TEST_F(StatementTest, DeclarationsAreHandedToTheDeclarationParser) {
    // A type name followed by "::" starts an expression, not a declaration.
    KETL_PR_NewType("thing", ev_entity, 1);
    BodyResult scoped = Body("{ thing::x = 1; }");
    EXPECT_FALSE(Has(scoped.outcome.err, "KETL_PR_ParseDefs")) << scoped.outcome.err;

    BodyResult r = Body("{ float z; z = 1; }");
    KETL_SKIP_IF_NOT_BUILT(r.outcome);
    EXPECT_EQ(r.outcome.err, "");
    EXPECT_EQ(r.code, Lines{"STORE_F 1f, z"});
}

TEST_F(StatementTest, TypedefsEndWithTheirBlock) {
    BodyResult r = Body("{ { typedef float num; num z; } num w; }");
    KETL_SKIP_IF_NOT_BUILT(r.outcome);
    EXPECT_TRUE(r.outcome.parseerror) << r.outcome.err;
    EXPECT_EQ(KETL_TypeForName("num"), nullptr);
}

TEST_F(StatementTest, BlockLocalsWithSubscopedLocals) {
    // Off: a local of a block is still visible after it.
    BodyResult off = Body("{ { float z; } z = 1; }");
    KETL_SKIP_IF_NOT_BUILT(off.outcome);
    EXPECT_EQ(off.outcome.err, "");
    // On: it is not, and a later local of the name is a new definition.
    pr_subscopedlocals = 1;
    BodyResult gone = Body("{ { float z; } z = 1; }");
    EXPECT_TRUE(Has(gone.outcome.err, "error: Unknown value \"z\"")) << gone.outcome.err;
    BodyResult again = Body("{ { float z; z = 1; } { float z; z = 2; } }");
    EXPECT_EQ(again.outcome.err, "");
    ASSERT_EQ(again.code.size(), 2u);
    EXPECT_NE(again.f->parked[0].b.sym, again.f->parked[1].b.sym);
}

// A statement cut off by the end of the input is an error, and nothing is
// left running.
TEST_F(StatementTest, StatementsCutOffByTheEndOfTheInput) {
    const char *texts[] = {
        "{", "{ a();", "{ if (x)", "{ if (x) a(); else", "{ while (x)", "{ do a();", "{ do a(); while (x)",
        "{ for (;;)", "{ switch (x) {", "{ switch (x) { case 1:", "{ {{{", "{ return", "{ goto", "{ top:",
        "{ thinktime", "{ using (x)", "{ state [1,", "[1, th] {",
    };
    for (const char *text : texts) {
        BodyResult r = Body(text);
        KETL_SKIP_IF_NOT_BUILT(r.outcome);
        EXPECT_TRUE(r.outcome.parseerror) << text << ": " << r.outcome.err;
        EXPECT_FALSE(r.outcome.fatal) << text;
        EXPECT_EQ(ketl_statementdepth, 0) << text;
        EXPECT_EQ(conditional, 0) << text;
        EXPECT_EQ(pr_assumetermtype, nullptr) << text;
    }
}

TEST_F(StatementTest, DeepNestingIsAnErrorNotAStackOverflow) {
    const int levels = 10000;
    std::string text(levels, '{');
    text += "a();" + std::string(levels, '}');
    BodyResult r = Body(text);
    KETL_SKIP_IF_NOT_BUILT(r.outcome);
    EXPECT_TRUE(r.outcome.parseerror);
    EXPECT_TRUE(Has(r.outcome.err, "error: statements nested too deeply (more than 1000 levels)\n")) << r.outcome.err;
    EXPECT_EQ(ketl_statementdepth, 0);
}

TEST_F(StatementTest, NestingWithinTheLimitCompiles) {
    // The body's braces count one level; else-if chains nest the same way.
    std::string deep(KETL_MAX_STATEMENTDEPTH - 1, '{');
    deep += "a();" + std::string(KETL_MAX_STATEMENTDEPTH - 1, '}');
    BodyResult ok = Body(deep);
    KETL_SKIP_IF_NOT_BUILT(ok.outcome);
    EXPECT_EQ(ok.outcome.err, "");
    EXPECT_EQ(ok.code, Lines{"CALL0 a"});
    std::string chain = "{ if (x) a();";
    for (int i = 0; i < 500; i++) chain += " else if (y) b();";
    BodyResult elseif = Body(chain + " }");
    EXPECT_EQ(elseif.outcome.err, "");
}

}  // namespace
