// The emitter's per-opcode checks: state functions written out at a frame
// rate other than the target's, zeros widened to the stored type, and the
// warnings on logical operators and comparisons.
#include <gtest/gtest.h>

#include <string>

#include "emitfixture.h"

namespace {

using ketltest::Lines;

// Adds two helpers to the shared emit fixture. A test notes numstatements, emits a row through
// Emit2 with operands wrapped in Use, then compares the text of the new statements from
// Code(from). Run wraps the emission where the diagnostics matter and hands them back in
// Outcome::err.
class EmitChecksTest : public ketltest::EmitTest {
protected:
    // A named constant of the type with an initial value.
    KETL_def *NamedConstant(KETL_type *type, const char *name, float value) {
        KETL_def *d = KETL_PR_GetDef(type, name, nullptr, 1, 0, GETDEF_CONST);
        // The float's bits are copied as they are into the definition's data, so this suits a type
        // of one float word; a wider type would have just its first word set.
        memcpy(d->symboldata, &value, sizeof(value));
        // Set after the value is written, so the flag never stands on unset data.
        d->flags |= DEFF_INITIALISED;
        return d;
    }
    // An empty part is found in any text, so the tables below treat "" as a case of its own
    // instead of passing it here.
    bool Has(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }
};

TEST_F(EmitChecksTest, AStateFunctionAtTheTargetsRateIsOneStatement) {
    KETL_def *think = KETL_PR_GetDef(type_function, "think1", nullptr, 1, 0, 0);
    const struct {
        int format;
        // A rate of 0 or below falls back to the target's own, so 0 behaves like 10 on the
        // standard target and -5 like 20 on Hexen II.
        float rate;
    } cases[] = {{TARGET_STANDARD, 0}, {TARGET_STANDARD, 10}, {TARGET_HEXEN2, 20}, {TARGET_HEXEN2, -5}};
    for (auto &c : cases) {
        KETL_OPCodeSetTarget(c.format, 0);
        ketl_framerate = c.rate;
        int from = numstatements;
        KETL_FreeTemp(Emit2(OP_STATE, KETL_MakeFloatConst(3), Use(think)));
        EXPECT_EQ(Code(from), Lines{"STATE 3f, think1"}) << c.format << " at " << c.rate;
    }
    // The expansion into field stores needs nextthink, so its absence shows that none of the cases
    // took that path.
    EXPECT_EQ(KETL_PR_GetDef(nullptr, "nextthink", nullptr, 0, 0, 0), nullptr);
}

TEST_F(EmitChecksTest, StateFunctionsAtAnotherRateBecomeFieldStores) {
    // STATE at 20 on a standard target, WSTATE always: self.frame (or
    // weaponframe) = a, self.think = b, self.nextthink = time + 1 / rate.
    // The standard target stores into fields through their addresses.
    const struct {
        int row;
        float rate;
        const char *frame;
        // The time step as the statement prints it: 1 / 20 = 0.05, and a rate of 0 falls back to
        // ten frames a second, 1 / 10 = 0.1.
        const char *step;
    } cases[] = {{OP_STATE, 20, "frame", "0.05f"}, {OP_WSTATE, 0, "weaponframe", "0.1f"}};
    for (auto &c : cases) {
        ketl_framerate = c.rate;
        // Looked up again on each pass, because the pass ends by giving this reference back.
        KETL_def *think = KETL_PR_GetDef(type_function, "think1", nullptr, 1, 0, 0);
        int from = numstatements;
        ketltest::Outcome o = Run([&] { KETL_FreeTemp(Emit2(c.row, KETL_MakeFloatConst(3), Use(think))); });
        EXPECT_EQ(o.err, "");
        // Each store frees its address, so temp_0 serves three times over. The last store needs
        // two at once: the sum of time and step sits in temp_0 while the address of nextthink
        // takes temp_1.
        EXPECT_EQ(Code(from), (Lines{std::string("FLDADDRESS self, ") + c.frame + " -> temp_0", "STOREP_F 3f, temp_0",
                                     "FLDADDRESS self, think -> temp_0", "STOREP_FNC think1, temp_0",
                                     std::string("ADD_F time, ") + c.step + " -> temp_0",
                                     "FLDADDRESS self, nextthink -> temp_1", "STOREP_F temp_0, temp_1"}));
        for (const char *name : {"self", "time", c.frame, "think", "nextthink"}) {
            KETL_def *d = KETL_PR_GetDef(nullptr, name, nullptr, 0, 0, 0);
            EXPECT_NE(d, nullptr) << name;
            // EXPECT_NE does not end the test, so a failed lookup still arrives here as null.
            if (d) KETL_FreeDef(d);
        }
        // A count left above zero would mean that the expansion kept a temporary it should have
        // handed back.
        for (int t = 0; t < tempsused; t++) EXPECT_EQ(tempsinfo[t].def->refcount, 0) << t;
        EXPECT_EQ(think->refcount, 1) << "only the lookup's own";
        KETL_FreeDef(think);
    }
    KETL_def *self = KETL_PR_GetDef(nullptr, "self", nullptr, 0, 0, 0);
    EXPECT_EQ(self->type, type_entity);
    KETL_def *think = KETL_PR_GetDef(nullptr, "think", nullptr, 0, 0, 0);
    EXPECT_EQ(think->type->type, ev_field);
    // The definition itself is of type ev_field; what an entity stores in that field is described
    // by aux_type.
    EXPECT_EQ(think->type->aux_type, type_function);
}

// STORE_V reads three words and STORE_I64 two, while a plain zero constant has one. The emitter
// swaps in a zero of the full width; 1f must stay, since widening it would change the value
// stored.
TEST_F(EmitChecksTest, AZeroStoredIntoAWiderPlaceIsWidened) {
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    KETL_def *l = Local(type_int64, "l");
    KETL_def *s = Local(type_string, "s");
    ketltest::Outcome o = Run([&] {
        KETL_FreeTemp(Emit2(OP_STORE_V, KETL_MakeIntConst(0), Use(v)));
        KETL_FreeTemp(Emit2(OP_STORE_V, KETL_MakeFloatConst(0), Use(v)));
        KETL_FreeTemp(Emit2(OP_STORE_V, KETL_MakeFloatConst(1), Use(v)));   // not a zero
        KETL_FreeTemp(Emit2(OP_STORE_I64, KETL_MakeIntConst(0), Use(l)));
        KETL_FreeTemp(Emit2(OP_STORE_F, KETL_MakeFloatConst(0), Use(x)));   // as wide already
        // A string takes one word, as the integer constant does, so 0i is kept.
        KETL_FreeTemp(Emit2(OP_STORE_S, KETL_MakeIntConst(0), Use(s)));
    });
    EXPECT_EQ(o.err, "");   // the widened zero is marked read, so no internal warning
    EXPECT_EQ(Code(), (Lines{"STORE_V '0 0 0', v", "STORE_V '0 0 0', v", "STORE_V 1f, v", "STORE_I64 0l, l",
                             "STORE_F 0f, x", "STORE_S 0i, s"}));
}

TEST_F(EmitChecksTest, LogicalOperatorsOnTheSameOrConstantOperands) {
    // With folding on, the constant operands could be worked out before these checks see them.
    opt_constantarithmatic = 0;
    KETL_def *on = NamedConstant(type_float, "on", 1), *off = NamedConstant(type_float, "off", 0);
    const struct {
        int row;
        KETL_def *a, *b;
        const char *warning;   // "" none
    } cases[] = {
        {OP_AND_F, x, x, "warning Z319: Parameter offsets for && are the same"},
        {OP_OR_F, x, x, "warning Z319: Parameters for || are the same"},
        {OP_OR_F, on, x, "warning Z319: Result of comparison is constant"},
        {OP_OR_F, x, off, "Result of comparison is constant"},
        {OP_AND_F, on, x, ""},   // && needs both
        {OP_AND_F, on, off, "Result of comparison is constant"},
        {OP_AND_F, x, y, ""},
    };
    for (auto &c : cases) {
        // Each case starts with errorscope at the current function, so that its output does not
        // depend on where the case before left it.
        errorscope = pr_scope;
        ketltest::Outcome o = Run([&] { KETL_FreeTemp(Emit2(c.row, Use(c.a), Use(c.b))); });
        // A case with no warning must print nothing at all, which is stricter than the absence of
        // one message.
        if (*c.warning)
            EXPECT_TRUE(Has(o.err, c.warning)) << c.a->name << " " << c.b->name << ": " << o.err;
        else
            EXPECT_EQ(o.err, "") << c.a->name << " " << c.b->name;
    }
    // the constants' definitions are shown after the constant result
    ketltest::Outcome o = Run([&] { KETL_FreeTemp(Emit2(OP_AND_F, Use(on), Use(off))); });
    // The value shown is the one NamedConstant copied into the definition.
    EXPECT_TRUE(Has(o.err, "const float on = 1 is defined here")) << o.err;
    EXPECT_TRUE(Has(o.err, "const float off = 0 is defined here")) << o.err;
}

TEST_F(EmitChecksTest, ComparisonsWhoseResultIsKnownOrWhoseTypesDiffer) {
    KETL_def *s = Local(type_string, "s");
    KETL_def *e = Local(type_entity, "e");
    KETL_type *monster = KETL_PR_NewType("monster", ev_entity, 0);
    // Links monster to the plain entity type; the comparison of m with e below counts as one
    // between related classes because of it.
    monster->parentclass = type_entity;
    KETL_def *m = Local(monster, "m");
    KETL_def *a = NamedConstant(type_float, "a", 1), *b = NamedConstant(type_float, "b", 2);
    const struct {
        int row;
        KETL_def *l, *r;
        // A strict x < x is false for any value, NaN included, so its result is known. x == x and
        // x <= x are true except for a NaN, so they must stay silent.
        const char *warning;
    } cases[] = {
        {OP_LT_F, a, b, "warning Z319: Result of comparison is constant"},   // not folded
        {OP_LT_F, x, x, "Result of comparison is constant"},
        {OP_GT_F, x, x, "Result of comparison is constant"},
        {OP_EQ_F, x, x, ""},   // a NaN makes it depend on the value
        {OP_NE_F, x, x, ""},
        {OP_LE_F, x, x, ""},
        {OP_GE_F, x, x, ""},
        {OP_EQ_S, s, s, "Result of comparison is constant"},
        {OP_NE_E, e, e, "Result of comparison is constant"},
        {OP_LT_F, x, y, ""},
        {OP_EQ_E, m, e, ""},   // related classes
        {OP_EQ_F, x, s, "warning Z307: '==' type mismatch: float with "},
        {OP_NE_F, x, s, "'!=' type mismatch: float with "},
    };
    for (auto &c : cases) {
        ketltest::Outcome o = Run([&] { KETL_FreeTemp(Emit2(c.row, Use(c.l), Use(c.r))); });
        std::string what = std::string(pr_opcodes[c.row].name) + " " + c.l->name + " " + c.r->name;
        // Silent cases forbid just the word "warning" here, so other output would not fail them.
        if (*c.warning)
            EXPECT_TRUE(Has(o.err, c.warning)) << what << ": " << o.err;
        else
            EXPECT_EQ(o.err.find("warning"), std::string::npos) << what << ": " << o.err;
    }
}

}  // namespace
