// Switch statements with their case and default labels. The body is
// compiled first, each label only recording where its code begins; the
// dispatch is emitted after the body and jumps into it: one SWITCH_x with
// CASE and CASERANGE entries where the target has them, else a chain of
// comparisons and branches. An enum switch reports the members no case
// names.
#include <cstring>

#include "parser.h"

namespace {

// The type a switch dispatches on: enums through their base type, bools
// and accessors through the type they stand for.
KETL_type *SwitchType(KETL_type *type) {
    while (type) {
        if (type->type == ev_enum && type->aux_type)
            type = type->aux_type;
        else if ((type->type == ev_boolean || type->type == ev_accessor) && type->parentclass)
            type = type->parentclass;
        else
            break;
    }
    return type;
}

int SwitchKind(KETL_type *type) {
    type = SwitchType(type);
    return type ? type->type : ev_void;
}

int SwitchOpcode(int kind) {
    int row;
    switch (kind) {
    case ev_string:
        row = OP_SWITCH_S;
        break;
    case ev_float:
        row = OP_SWITCH_F;
        break;
    case ev_vector:
        row = OP_SWITCH_V;
        break;
    case ev_entity:
        row = OP_SWITCH_E;
        break;
    case ev_function:
        row = OP_SWITCH_FNC;
        break;
    default:
        return -1;
    }
    return KETL_OPCodeValid(row) ? row : -1;
}

// The rows of the comparison chain for a kind; -1 where the kind has none.
struct CompareRows {
    int single, lower, upper, join;
};
CompareRows ChainRows(int kind) {
    switch (kind) {
    case ev_string:
        return {OP_EQ_S, -1, -1, -1};
    case ev_float:
        return {OP_EQ_F, OP_GE_F, OP_LE_F, OP_AND_F};
    case ev_vector:
        return {OP_EQ_V, -1, -1, -1};
    case ev_entity:
        return {OP_EQ_E, -1, -1, -1};
    case ev_field:
    case ev_function:
        return {OP_EQ_FNC, -1, -1, -1};
    case ev_pointer:
        return {OP_EQ_P, -1, -1, -1};
    case ev_integer:
        return {OP_EQ_I, OP_GE_I, OP_LE_I, OP_AND_I};
    case ev_uint:
        return {OP_EQ_I, OP_GE_U, OP_LE_U, OP_AND_I};
    case ev_int64:
        return {OP_EQ_I64, OP_GE_I64, OP_LE_I64, OP_AND_I};
    case ev_uint64:
        return {OP_EQ_I64, OP_GE_U64, OP_LE_U64, OP_AND_I};
    case ev_double:
        return {OP_EQ_D, OP_GE_D, OP_LE_D, OP_AND_F};
    default:
        return {-1, -1, -1, -1};
    }
}

// A case value read for the dispatch, converted to the switch's kind and
// taken as the type it stands for, like the switch value.
KETL_sref CaseValue(KETL_ref *ref, int kind) {
    KETL_sref value = KETL_RefToDef(ref, true);
    if (SwitchKind(value.cast) != kind) return KETL_SupplyConversion(value, kind);
    if (KETL_type *base = SwitchType(value.cast)) value.cast = base;
    return value;
}

// Warns about each member of an enum switch's type that no case names.
// A default, a range or a case that is not a plain constant of exactly the
// switch's type ends the search without a warning.
void CheckEnumCoverage(KETL_type *type, int firstcase) {
    for (AccessorEntry *member = type->accessors; member; member = member->next) {
        const uint32_t *want = member->value.cast ? KETL_SRef_EvalConst(member->value) : nullptr;
        if (!want) continue;
        int c = firstcase;
        for (; c < num_cases; c++) {
            const KETL_ref &value = pr_cases[c].low;
            if (!value.cast || pr_cases[c].high.cast || value.kind != REF_PLAIN || value.cast != type) break;
            const uint32_t *have = KETL_SRef_EvalConst(value.base);
            if (!have) break;
            if (!memcmp(have, want, sizeof(uint32_t) * (size_t)(type->size > 0 ? type->size : 1))) break;
        }
        if (c == num_cases)
            KETL_PR_ParseWarning(WARN_GENERAL, "%s::%s not part of switch", type->name ? type->name : "",
                                 member->name ? member->name : "");
    }
}

// One case of the dispatch: a CASE or CASERANGE entry, or a test and a
// branch to the case's code. The switch value keeps its reference.
void DispatchCase(int c, KETL_sref value, int kind, int switchop) {
    int target = pr_cases[c].statement;
    KETL_sref low = CaseValue(&pr_cases[c].low, kind);
    if (pr_cases[c].high.cast) {
        KETL_sref high = CaseValue(&pr_cases[c].high, kind);
        if (switchop >= 0) {
            KETL_statement *st = nullptr;
            KETL_FreeTemp(KETL_PR_StatementFlags(&pr_opcodes[OP_CASERANGE], low, high, &st, STMTF_CONSUME));
            KETL_PR_PatchJump(KETL_PR_StatementIndex(st), target);
            return;
        }
        CompareRows rows = ChainRows(kind);
        if (rows.lower < 0) {
            KETL_PR_ParseWarning(WARN_SWITCHTYPE, "switch caserange MUST be a float or integer");
            KETL_FreeTemp(low);
            KETL_FreeTemp(high);
            return;
        }
        KETL_sref above = KETL_PR_StatementFlags(&pr_opcodes[rows.lower], value, low, nullptr, STMTF_KEEP_A);
        KETL_sref below = KETL_PR_StatementFlags(&pr_opcodes[rows.upper], value, high, nullptr, STMTF_KEEP_A);
        KETL_sref within = KETL_PR_StatementFlags(&pr_opcodes[rows.join], above, below, nullptr, STMTF_CONSUME);
        KETL_PR_PatchJump(KETL_PR_StatementIndex(KETL_Generate_OP_IF(within, false)), target);
        return;
    }
    if (switchop >= 0) {
        KETL_statement *st = nullptr;
        KETL_FreeTemp(KETL_PR_StatementFlags(&pr_opcodes[OP_CASE], low, nullsref, &st, STMTF_CONSUME));
        KETL_PR_PatchJump(KETL_PR_StatementIndex(st), target);
        return;
    }
    const uint32_t *constant = KETL_SRef_EvalConst(low);
    bool zero = constant != nullptr;
    // Every word counts: '0 1 0' or the double 2.0 start with a zero word.
    for (int w = 0; zero && w < (low.cast && low.cast->size > 1 ? low.cast->size : 1); w++)
        if (constant[w]) zero = false;
    if (zero) {
        // Against zero the value itself is the test.
        KETL_FreeTemp(low);
        KETL_PR_PatchJump(KETL_PR_StatementIndex(KETL_Generate_OP_IFNOT(value, true)), target);
        return;
    }
    int row = ChainRows(kind).single;
    if (row < 0) KETL_PR_ParseError(ERR_INTERNAL, "Bad switch type");
    KETL_sref equal = KETL_PR_StatementFlags(&pr_opcodes[row], value, low, nullptr, STMTF_KEEP_A);
    KETL_statement *st = nullptr;
    KETL_FreeTemp(KETL_PR_StatementFlags(&pr_opcodes[OP_IF], equal, nullsref, &st, STMTF_CONSUME));
    KETL_PR_PatchJump(KETL_PR_StatementIndex(st), target);
}

}  // namespace

void KETL_PR_ParseCase(bool isdefault) {
    KETL_GrowList(pr_cases, max_cases, num_cases + 1, 8);
    KETL_case entry{KETL_PR_Mark(), KETL_ref{}, KETL_ref{}};
    if (!isdefault) {
        int before = KETL_PR_Mark();
        KETL_ref value, end;
        entry.low = *KETL_PR_RefExpression(&value, KETL_PR_TopPriority(), 4);
        if (KETL_PR_CheckToken(TOK_RANGE)) entry.high = *KETL_PR_RefExpression(&end, KETL_PR_TopPriority(), 4);
        if (KETL_PR_Mark() != before) KETL_PR_ParseError(ERR_INTERNAL, "Case statements may not use formulas\n");
    }
    pr_cases[num_cases++] = entry;
    KETL_PR_Expect(TOK_COLON);
}

void KETL_PR_ParseSwitch(void) {
    KETL_JumpBlock block;
    KETL_PR_Expect(TOK_LPAREN);
    KETL_sref value = KETL_PR_ParseCondition();
    if (value.sym) value.sym->flags |= DEFF_USED;
    int kind = SwitchKind(value.cast);
    int switchop = SwitchOpcode(kind);
    KETL_ClobberDef(nullptr);

    // The value stays referenced through the body: the dispatch after it
    // reads it, and a temporary must not be reused or clobbered by a call
    // in the meantime.
    KETL_statement *st = nullptr;
    if (switchop >= 0)
        KETL_PR_StatementFlags(&pr_opcodes[switchop], value, nullsref, &st, STMTF_KEEP_A | STMTF_DISCARD_RESULT);
    else
        st = KETL_Generate_OP_GOTO();
    int entry = KETL_PR_StatementIndex(st);
    KETL_PR_Expect(TOK_RPAREN);

    int bodystart = KETL_PR_Mark();
    KETL_PR_ParseStatement();

    // The fall-through from the end of the body past the dispatch.
    int exitjump = -1;
    int end = KETL_PR_Mark();
    int lastop = end == bodystart ? -1 : KETL_PR_StatementAt(end - 1)->op;
    if (end == bodystart || !(lastop == OP_DONE || lastop == OP_RETURN || lastop == OP_GOTO) ||
        KETL_AStatementJumpsTo(end, pr_scope ? pr_scope->code : 0, end))
        exitjump = KETL_PR_StatementIndex(KETL_Generate_OP_GOTO());

    int dispatch = KETL_PR_Mark();
    KETL_PR_PatchJump(entry, dispatch);
    if (value.cast && value.cast->accessors) CheckEnumCoverage(value.cast, block.cases);

    // The dispatch tests the value as the type it stands for, as the
    // switch opcodes do.
    KETL_sref switched = value;
    if (KETL_type *base = SwitchType(value.cast)) switched.cast = base;
    int defaultcase = -1;
    for (int c = block.cases; c < num_cases; c++) {
        if (!pr_cases[c].low.cast) {
            if (defaultcase >= 0) KETL_PR_ParseError(ERR_INTERNAL, "Duplicated default case");
            defaultcase = pr_cases[c].statement;
            continue;
        }
        DispatchCase(c, switched, kind, switchop);
    }
    KETL_FreeTemp(switched);
    if (defaultcase >= 0) KETL_PR_PatchJump(KETL_PR_StatementIndex(KETL_Generate_OP_GOTO()), defaultcase);
    block.EndCases();

    // Continues are left for the enclosing loop.
    KETL_PR_PatchJump(exitjump, KETL_PR_Mark());
    block.EndBreaks(KETL_PR_Mark());

    // The dispatch is reported at the switch's line.
    if (entry >= 0)
        KETL_PR_RestampStatements(dispatch, KETL_PR_StatementAt(entry)->linenum);
}
