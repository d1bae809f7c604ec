// The statement emitter's core: results and reference discipline, the
// keep and discard flags, the cast of entity-field loads, the peepholes
// against the previous statement, rows the target lacks (error 115, the
// emulation stage, as-is emission), global scope and the out slot.
#include <gtest/gtest.h>

#include <string>

#include "emitfixture.h"

namespace {

using ketltest::Lines;

// Adds nothing to the shared fixture beyond a suite name. The tests depend on its reference rule:
// each Use takes one reference to a variable, and emitting a statement consumes it unless a keep
// flag is given, so a correct test ends with balanced counts.
class EmitCoreTest : public ketltest::EmitTest {};

TEST_F(EmitCoreTest, AnOperationAppendsOneStatementWithItsResultInANewTemporary) {
    // The statement takes its line from the last token read, so a value unlike any default is
    // planted here.
    pr_token_line_last = 42;
    KETL_statement *st = nullptr;
    KETL_sref r = KETL_PR_StatementFlags(&pr_opcodes[OP_ADD_F], Use(x), Use(y), &st, 0);
    ASSERT_EQ(st, &statements[numstatements - 1]);
    EXPECT_EQ(Code(), Lines{"ADD_F x, y -> temp_0"});
    EXPECT_EQ(st->linenum, 42);
    EXPECT_EQ(st->flags, 0);
    EXPECT_EQ(r.sym, st->c.sym);
    EXPECT_EQ(r.cast, type_float);
    EXPECT_EQ(r.sym->refcount, 1);                  // the caller's
    EXPECT_EQ(x->refcount, 0);                      // the operands' were consumed
    EXPECT_TRUE(x->flags & DEFF_USED);

    // a comparison gives the row's own result type
    KETL_sref eq = Emit2(OP_EQ_F, Use(x), Use(y));
    EXPECT_EQ(eq.cast, type_bfloat);
    KETL_FreeTemp(eq);
    KETL_FreeTemp(r);
}

// The first statement consumes b and leaves a with the caller. The same a can then go into the
// second one without a new Use, while y needs a fresh reference, and after that both are still
// held.
TEST_F(EmitCoreTest, KeepFlagsLeaveTheOperandsWithTheCaller) {
    KETL_sref a = Use(x), b = Use(y);
    KETL_FreeTemp(Emit2(OP_MUL_F, a, b, STMTF_KEEP_A));
    EXPECT_EQ(x->refcount, 1);
    EXPECT_EQ(y->refcount, 0);
    KETL_FreeTemp(Emit2(OP_MUL_F, a, Use(y), STMTF_KEEP_A | STMTF_KEEP_B));
    EXPECT_EQ(x->refcount, 1);
    EXPECT_EQ(y->refcount, 1);
}

// With opt_overlaptemps a temporary is free again once its last reference is gone. As operands are
// released before the result is allocated, a chain of operations can run in a single temporary.
TEST_F(EmitCoreTest, ResultsReuseTheStorageOfReleasedOperands) {
    opt_overlaptemps = 1;
    KETL_sref t = Emit2(OP_ADD_F, Use(x), Use(y));
    KETL_sref u = Emit2(OP_MUL_F, t, Use(x));   // t is released before the result is taken
    EXPECT_EQ(u.sym, t.sym);
    KETL_sref w = Emit2(OP_MUL_F, u, Use(x), STMTF_KEEP_A);
    EXPECT_NE(w.sym, u.sym);                    // kept: a new group
    EXPECT_EQ(Code(), (Lines{"ADD_F x, y -> temp_0", "MUL_F temp_0, x -> temp_0", "MUL_F temp_0, x -> temp_1"}));
}

// The statement still needs somewhere to write, so a temporary is named in it, but its reference
// is dropped at once and the caller gets an empty operand.
TEST_F(EmitCoreTest, ADiscardedResultIsAllocatedAndReleased) {
    KETL_sref r = Emit2(OP_ADD_F, Use(x), Use(y), STMTF_DISCARD_RESULT);
    EXPECT_EQ(r.sym, nullptr);
    EXPECT_EQ(Code(), Lines{"ADD_F x, y -> temp_0"});
    EXPECT_EQ(tempsinfo[0].def->refcount, 0);
}

// These rows have no result of their own. The reference to operand A passes through to the return
// value, so the caller must release it or ask for the result to be discarded.
TEST_F(EmitCoreTest, StoresAndBranchesHandBackOperandA) {
    KETL_sref r = Emit2(OP_STORE_F, Use(x), Use(y));
    EXPECT_EQ(r.sym, x);
    EXPECT_EQ(x->refcount, 1);   // the reference the caller passed
    EXPECT_EQ(y->refcount, 0);
    KETL_FreeTemp(r);
    r = Emit2(OP_STORE_F, Use(x), Use(y), STMTF_DISCARD_RESULT);
    EXPECT_EQ(r.sym, nullptr);
    EXPECT_EQ(x->refcount, 0);
    KETL_statement *st = nullptr;
    KETL_FreeTemp(KETL_PR_StatementFlags(&pr_opcodes[OP_IF], Use(x), nullsref, &st, 0));
    // The jump distance is not known when a branch is emitted. Callers write it later through the
    // statement pointer they received.
    st->b.ofs = 3;
    EXPECT_EQ(Code(), (Lines{"STORE_F x, y", "STORE_F x, y", "IF x, @3"}));
    EXPECT_EQ(tempsused, 0);
}

// The opcode table gives a load just one general result type. The more exact type is taken from
// the field operand and put on the returned operand, and the statement keeps the type of the row.
TEST_F(EmitCoreTest, EntityFieldLoadsTakeTheFieldsValueType) {
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    KETL_def *e = KETL_PR_GetDef(type_entity, "e", nullptr, 1, 0, 0);
    KETL_type *intptr = KETL_PointerTypeTo(type_integer);
    // A null result marks a type that is built for the load and so cannot be compared by address.
    // Those cases are checked by kind and aux_type instead.
    const struct {
        int row;
        KETL_type *field;
        KETL_type *result;
    } cases[] = {
        {OP_LOADF_F, type_floatfield, type_float},
        {OP_LOADF_FLD, KETL_PR_FieldType(type_floatfield), nullptr},   // the field type of the value
        {OP_LOADF_P, KETL_PR_FieldType(intptr), nullptr},                // the pointer type to the value
        {OP_LOADF_V, type_variant, type_variant},
    };
    for (auto &c : cases) {
        KETL_def *fld = KETL_PR_GetDef(c.field, qcva("f%d", c.row), nullptr, 1, 0, GETDEF_CONST);
        KETL_sref r = Emit2(c.row, Use(e), Use(fld));
        const KETL_statement &st = statements[numstatements - 1];
        EXPECT_EQ(st.c.cast, *pr_opcodes[c.row].type_c) << pr_opcodes[c.row].name;   // unrefined in the statement
        if (c.row == OP_LOADF_FLD) {
            EXPECT_EQ(r.cast->type, ev_field);
            EXPECT_EQ(r.cast->aux_type, type_floatfield);
        } else if (c.row == OP_LOADF_P) {
            EXPECT_EQ(r.cast->type, ev_pointer);
            EXPECT_EQ(r.cast->aux_type, intptr);
        } else {
            EXPECT_EQ(r.cast, c.result) << pr_opcodes[c.row].name;
        }
        KETL_FreeTemp(r);
    }
}

// NOT_F x followed by IFNOT on the result means the same as IF x. The negation is dropped and the
// branch reads its operand, which is valid just when nobody else needs the negated value.
TEST_F(EmitCoreTest, ABranchOnANegatedTemporaryBecomesTheOppositeBranch) {
    // IF_F where the target has it, IF elsewhere; after NOT_ENT and NOT_FNC
    // always IF.
    const struct {
        int format;
        int negation, branch;
        KETL_def *operand;
        const char *code;
    } cases[] = {
        {TARGET_ZARN, OP_NOT_F, OP_IFNOT, x, "IF_F x, @5"},
        {TARGET_STANDARD, OP_NOT_F, OP_IFNOT, x, "IF x, @5"},
        {TARGET_ZARN, OP_NOT_ENT, OP_IFNOT, i, "IF i, @5"},
        {TARGET_ZARN, OP_NOT_FNC, OP_IFNOT, i, "IF i, @5"},
        {TARGET_ZARN, OP_NOT_F, OP_IFNOT_F, x, "IF_F x, @5"},
        {TARGET_ZARN, OP_NOT_S, OP_IFNOTS, i, "IFS i, @5"},
    };
    for (auto &c : cases) {
        KETL_OPCodeSetTarget(c.format, c.format == TARGET_ZARN ? 6614 : 0);
        int from = numstatements, before = optres_shortenifnots;
        KETL_sref n = Emit2(c.negation, Use(c.operand), nullsref);
        KETL_statement *st = nullptr;
        KETL_FreeTemp(KETL_PR_StatementFlags(&pr_opcodes[c.branch], n, nullsref, &st, 0));
        ASSERT_NE(st, nullptr);
        st->b.ofs = 5;
        EXPECT_EQ(Code(from), Lines{c.code}) << c.code;
        // The branch occupies the place where the negation stood, so the pair has become one
        // statement.
        EXPECT_EQ(st, &statements[from]);
        EXPECT_EQ(optres_shortenifnots, before + 1);
        EXPECT_EQ(c.operand->refcount, 0);   // the branch consumed what the negation read
        // Drops the statement again, so that the next case, perhaps for another target, does not
        // follow on this branch.
        numstatements = from;
    }
}

// The caller keeps a reference to the negated value and may read it later, so removing the
// statement that computes it would leave the temporary unset.
TEST_F(EmitCoreTest, ANegationStillUsedElsewhereStays) {
    KETL_sref n = Emit2(OP_NOT_F, Use(x), nullsref);
    KETL_statement *st = nullptr;
    KETL_FreeTemp(KETL_PR_StatementFlags(&pr_opcodes[OP_IFNOT], n, nullsref, &st, STMTF_KEEP_A));
    EXPECT_EQ(Code(), (Lines{"NOT_F x -> temp_0", "IFNOT temp_0"}));
    KETL_FreeTemp(n);

    // nor is one merged after a statement that forbids it
    int from = numstatements;
    n = Emit2(OP_NOT_F, Use(x), nullsref);
    statements[numstatements - 1].flags |= STF_NOPEEPHOLE;
    KETL_FreeTemp(Emit2(OP_IFNOT, n, nullsref));
    EXPECT_EQ(Code(from), (Lines{"NOT_F x -> temp_0", "IFNOT temp_0"}));
    EXPECT_EQ(optres_shortenifnots, 0);
}

// The last statement is redirected from its temporary to z, and the store disappears. The
// temporary is released, and the caller still gets z with one reference, as a real store would
// give.
TEST_F(EmitCoreTest, AnAssignmentOfAFreshResultWritesItStraightIntoTheDestination) {
    KETL_def *z = Local(type_float, "z");
    KETL_sref t = Emit2(OP_MUL_F, Use(x), Use(y));
    KETL_sref r = Emit2(OP_STORE_F, t, Use(z));
    EXPECT_EQ(Code(), Lines{"MUL_F x, y -> z"});
    EXPECT_EQ(r.sym, z);
    EXPECT_EQ(z->refcount, 1);
    EXPECT_EQ(tempsinfo[0].def->refcount, 0);
    EXPECT_EQ(optres_assignments, 1);
    KETL_FreeTemp(r);

    // discarded: the destination is released too
    t = Emit2(OP_ADD_F, Use(x), Use(y));
    r = Emit2(OP_STORE_F, t, Use(z), STMTF_DISCARD_RESULT);
    EXPECT_EQ(r.sym, nullptr);
    EXPECT_EQ(z->refcount, 0);
    EXPECT_EQ(Code().back(), "ADD_F x, y -> z");
}

// Redirecting is right when the types agree and the temporary has no other reader. Otherwise the
// store must remain: an integer result would change its kind, and a kept value would never reach
// its temporary.
TEST_F(EmitCoreTest, AssignmentsAreNotMergedAcrossKindsOrSharedValues) {
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    KETL_def *z = Local(type_float, "z");
    // an integer temporary into a float variable
    KETL_sref t = Emit2(OP_ADD_I, Use(i), Use(j));
    KETL_FreeTemp(Emit2(OP_STORE_F, t, Use(z)));
    // a value still referenced
    t = Emit2(OP_ADD_F, Use(x), Use(y));
    KETL_FreeTemp(Emit2(OP_STORE_F, t, Use(z), STMTF_KEEP_A));
    KETL_FreeTemp(t);
    EXPECT_EQ(Code(), (Lines{"ADD_I i, j -> temp_0", "STORE_F temp_0, z", "ADD_F x, y -> temp_0", "STORE_F temp_0, z"}));
    EXPECT_EQ(optres_assignments, 0);
}

// Multiplying an index by 4 and adding a pointer is how a word is addressed, and ADD_PIW does both
// at once. With i = 3 the two forms both give p + 12. The operands change places, the pointer
// coming first.
TEST_F(EmitCoreTest, AWordIndexTimesFourPlusABaseIsOnePointerAddition) {
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    KETL_def *p = Local(type_intpointer, "p");
    KETL_sref product = Emit2(OP_MUL_I, Use(i), KETL_MakeIntConst(4));
    KETL_sref sum = Emit2(OP_ADD_I, product, Use(p));
    EXPECT_EQ(Code(), Lines{"ADD_PIW p, i -> temp_0"});
    EXPECT_EQ(sum.cast, type_intpointer);   // typed as the base
    EXPECT_EQ(i->refcount, 0);
    EXPECT_EQ(p->refcount, 0);
    KETL_FreeTemp(sum);

    // the product on the right is never merged
    int from = numstatements;
    product = Emit2(OP_MUL_I, Use(i), KETL_MakeIntConst(4));
    KETL_FreeTemp(Emit2(OP_ADD_I, Use(p), product));
    EXPECT_EQ(Code(from), (Lines{"MUL_I i, 4i -> temp_0", "ADD_I p, temp_0 -> temp_0"}));

    // nor where the word size is left undefined
    KETL_OPCodeSetTarget(TARGET_DARKPLACES, 20250104);
    from = numstatements;
    product = Emit2(OP_MUL_I, Use(i), KETL_MakeIntConst(4));
    KETL_FreeTemp(Emit2(OP_ADD_I, product, Use(p)));
    EXPECT_EQ(Code(from), (Lines{"MUL_I i, 4i -> temp_0", "ADD_I temp_0, p -> temp_0"}));
}

// The error is counted but the statement is still appended, so the compiler can go on and report
// further problems in one run.
TEST_F(EmitCoreTest, ARowTheTargetLacksWithoutEmulationIsReportedAndEmitted) {
    int errors = pr_error_count;
    ketltest::Outcome o = Run([] { KETL_FreeTemp(Emit2(OPD_GOTO_BREAK, nullsref, nullsref)); });
    EXPECT_NE(o.err.find("error: Opcode \"|OPD_GOTO_BREAK\" is not supported."), std::string::npos) << o.err;
    EXPECT_EQ(pr_error_count, errors + 1);
    EXPECT_EQ(Code(), Lines{"OPD_GOTO_BREAK"});

    // as-is emission asks nothing; LOADA_STRUCT passes unchanged
    o = Run([&] {
        // The standard target has no ADD_I, as the next test shows. STMTF_AS_IS skips the check,
        // so the row goes out without error or emulation.
        KETL_FreeTemp(Emit2(OP_ADD_I, Use(i), Use(j), STMTF_AS_IS));
        KETL_FreeTemp(Emit2(OP_LOADA_STRUCT, Use(v), Use(i)));
    });
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(Code(), (Lines{"OPD_GOTO_BREAK", "ADD_I i, j -> temp_0", "LOADA_STRUCT v, i -> temp_0"}));
}

TEST_F(EmitCoreTest, OtherRowsTheTargetLacksGoToTheEmulation) {
    // ADD_I is emulated only by a support function, which this program lacks.
    int errors = pr_error_count;
    ketltest::Outcome o = Run([&] { KETL_FreeTemp(Emit2(OP_ADD_I, Use(i), Use(j))); });
    EXPECT_NE(o.err.find("AddInt function not defined: cannot emulate int+int"), std::string::npos) << o.err;
    EXPECT_EQ(pr_error_count, errors + 1);
    EXPECT_EQ(Code(), Lines{"ADD_I i, j -> temp_0"});
    // BITNOT_F has a rewrite of its own.
    int from = numstatements;
    o = Run([&] { KETL_FreeTemp(Emit2(OP_BITNOT_F, Use(x), nullsref)); });
    EXPECT_EQ(o.err, "");
    // In two's complement ~x equals -1 - x, so one subtraction does the work: for 5 it gives -6.
    EXPECT_EQ(Code(from), Lines{"SUB_F -1f, x -> temp_0"});
}

// The text shows the operator and the row name. A target is suggested when one is known to have
// the row; otherwise the message stops at "not supported".
TEST_F(EmitCoreTest, TheMessageForAMissingRowNamesTheTargetThatHasIt) {
    const struct {
        int row;
        const char *text;
    } cases[] = {
        {OP_FETCH_GBL_F, "Opcode \"<FETCH_GBL_F>|FETCH_GBL_F\" not valid for target. Consider the use of: #pragma target zarn"},
        {OP_PUSH, "Opcode \"<PUSH>|PUSH\" not valid for target. Consider the use of: #pragma target zarn_6614"},
        {OP_MOD_F, "Opcode \"%|MOD_F\" is not supported."},
    };
    for (auto &c : cases) {
        char text[512];
        EXPECT_STREQ(KETL_OpcodeInvalidText(&pr_opcodes[c.row], text, sizeof(text)), c.text);
    }
}

// Outside a function there is no code to append to, so an ordinary operation is an error, though
// it is still emitted. An address can instead become a constant that records the definition it
// refers to.
TEST_F(EmitCoreTest, AtGlobalScopeOnlyAddressesAreMadeWithoutAStatement) {
    pr_scope = nullptr;
    KETL_def *g = KETL_PR_GetDef(type_float, "g", nullptr, 1, 0, 0);
    int errors = pr_error_count;
    ketltest::Outcome o = Run([&] { KETL_FreeTemp(Emit2(OP_ADD_F, Use(g), Use(g))); });
    EXPECT_NE(o.err.find("error: Unable to generate statements at global scope (ADD_F)."), std::string::npos) << o.err;
    EXPECT_EQ(pr_error_count, errors + 1);
    EXPECT_EQ(Code(), Lines{"ADD_F g, g -> temp_0"});

    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);   // pointer relocations
    ASSERT_TRUE(flag_pointerrelocs);
    KETL_sref r = Emit2(OP_GLOBALADDRESS, Use(g, 0, type_float), nullsref);
    EXPECT_EQ(KETL_DefExtra(r.sym).reloc, g);
    EXPECT_EQ(r.cast, type_pointer);
    // The single statement is the failed addition above; taking the address added none.
    EXPECT_EQ(numstatements, first + 1);
}

// An alias stands for a value still in the return slot. A caller that asks for the statement
// pointer may change that statement later, so live aliases are first copied into real temporaries
// by a STORE_F.
TEST_F(EmitCoreTest, AnOutSlotMaterialisesLiveAliasesFirst) {
    KETL_sref alias = KETL_GetAliasTemp(nullsref, type_float);
    KETL_FreeTemp(Emit2(OP_ADD_F, alias, Use(x), STMTF_KEEP_A));   // no slot: the alias stays
    EXPECT_EQ(aliases, alias.sym);
    KETL_statement *st = nullptr;
    KETL_FreeTemp(KETL_PR_StatementFlags(&pr_opcodes[OP_MUL_F], alias, Use(x), &st, STMTF_KEEP_A));
    EXPECT_EQ(aliases, nullptr);
    // The pointer must name the multiplication and not the store that was put in front of it.
    EXPECT_EQ(st, &statements[numstatements - 1]);
    EXPECT_EQ(Code(), (Lines{"ADD_F return, x -> temp_0", "STORE_F return, temp_0", "MUL_F temp_0, x -> temp_1"}));
    KETL_FreeTemp(alias);
}

// The slot starts out pointing at a dummy so that clearing it can be seen. The comparison of
// constants is emitted and sets it, while the addition folds to a constant and leaves null, which
// callers must check before they patch anything.
TEST_F(EmitCoreTest, AFoldingAttemptClearsTheSlotBeforeTheStatementSetsIt) {
    KETL_statement dummy{}, *st = &dummy;
    Run([&] {
        KETL_FreeTemp(
            KETL_PR_StatementFlags(&pr_opcodes[OP_LT_F], KETL_MakeFloatConst(1), KETL_MakeFloatConst(2), &st, 0));
    });
    EXPECT_EQ(st, &statements[numstatements - 1]);
    st = &dummy;
    KETL_sref r = KETL_PR_StatementFlags(&pr_opcodes[OP_ADD_F], KETL_MakeFloatConst(1), KETL_MakeFloatConst(2), &st, 0);
    EXPECT_EQ(st, nullptr);   // folded: nothing was appended
    KETL_FreeTemp(r);
}

// The limit is tested before anything is written, so the count stays at MAX_STATEMENTS and the
// table is not overrun.
TEST_F(EmitCoreTest, AFullStatementTableIsFatal) {
    numstatements = MAX_STATEMENTS;
    ketltest::Outcome o = Run([&] { Emit2(OP_ADD_F, Use(x), Use(y)); });
    EXPECT_TRUE(o.fatal);
    EXPECT_NE(o.err.find("Too many statements"), std::string::npos) << o.err;
    EXPECT_EQ(numstatements, MAX_STATEMENTS);
    // Puts the count back to where the test began, since the table was not really filled.
    numstatements = first;
}

}  // namespace
