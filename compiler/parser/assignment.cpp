// The two operator families the operator-expression loop hands over: the
// conditional operator (a ? b : c and a ?: b), whose result lives in a
// definition filled on either branch, and the assignment operators (= and
// the compound forms), which store through any reference and use a
// store-through-pointer row for a compound form on a pointer or an entity
// field when the target has one.
#include <cstring>

#include "parser.h"

namespace {

int TopLevel() {
    return priority_class[16];
}


// The store row of a conditional's result by its size in words, or -1.
int StoreRowForSize(const KETL_type *t) {
    if (!t || t->type == ev_void) return -1;
    switch (t->size) {
    case 1: return OP_STORE_F;
    case 2: return OP_STORE_I64;
    case 3: return OP_STORE_V;
    default: return -1;
    }
}

// Statements made inside an expression are marked as such for the jump
// analysis.
void MarkExpressionBranch(int index) {
    if (index > 0 && index < KETL_PR_Mark()) KETL_PR_FlagStatement(index, STF_EXPRESSIONBRANCH);
}

int IndexOf(const KETL_statement *st) {
    return KETL_PR_StatementIndex(st);
}

// The conditional's result definition, one extra reference held.
KETL_def *TernaryDef(KETL_type *type) {
    KETL_def *def = KETL_PR_DummyDef(type, "ternary", pr_scope, 0, nullptr, 0, 0, GETDEF_STRIP);
    KETL_ForceUnFreeDef(def);
    return def;
}

// Stores a branch's value into the result. A store that a later
// reconciliation may retype (an integer value) is appended as it is, so that
// its statement survives; others go through the emitter.
int StoreBranchValue(KETL_sref value, KETL_def *result) {
    int row = StoreRowForSize(value.cast);
    if (row < 0) KETL_PR_ParseError(WARN_GENERAL, "oversized ternary result");
    KETL_sref dest = {result, 0, value.cast};
    if (KETL_KindOf(value.cast) == ev_integer) {
        if (value.sym) value.sym->flags |= DEFF_USED;
        result->flags |= DEFF_USED;
        KETL_statement *st = KETL_PR_SimpleStatement(&pr_opcodes[row], value, dest, nullsref, 1);
        KETL_FreeTemp(value);
        ketl_usefulstatement = 1;
        return IndexOf(st);
    }
    KETL_statement *st = nullptr;
    KETL_FreeTemp(KETL_PR_StatementFlags(&pr_opcodes[row], value, dest, &st, STMTF_KEEP_B));
    return IndexOf(st);
}

// An integer branch value becomes a float where integers can't be stored
// into a float result.
KETL_sref IntegerAsFloat(KETL_sref value) {
    if (KETL_KindOf(value.cast) == ev_integer && !KETL_OPCodeValid(OP_STORE_IF))
        return KETL_SupplyConversion(value, ev_float);
    return value;
}

// An assignment's value is parsed inside it (right associativity), one level
// of the expression nesting more on top of the operator level it stands on,
// so a long a = b = c = ... chain meets the nesting limit before the stack's.
struct NestedValue {
    NestedValue() {
        if (++ketl_exprdepth > KETL_MAX_EXPRDEPTH) {
            ketl_exprdepth--;
            KETL_PR_ParseError(ERR_INTERNAL, "expression nested too deeply (more than %i levels)", KETL_MAX_EXPRDEPTH);
        }
    }
    ~NestedValue() { ketl_exprdepth--; }
    NestedValue(const NestedValue &) = delete;
    NestedValue &operator=(const NestedValue &) = delete;
};

// One assignment operator: its text, the rows computing the new value and
// the rows storing through a pointer.
struct AssignOperator {
    int token;
    const char *text;
    KETL_opcode *const *valuerows;
    KETL_opcode *const *pointerrows;
};

const AssignOperator assignoperators[] = {
    {TOK_ASSIGN, "=", nullptr, nullptr},
    {TOK_ADDEQ, "+=", opcodes_addstore, opcodes_addstorep},
    {TOK_SUBEQ, "-=", opcodes_substore, opcodes_substorep},
    {TOK_OREQ, "|=", opcodes_orstore, opcodes_orstorep},
    {TOK_ANDEQ, "&=", opcodes_andstore, nullptr},
    {TOK_ANDNOTEQ, "&~=", opcodes_clearstore, opcodes_clearstorep},
    {TOK_XOREQ, "^=", opcodes_xorstore, nullptr},
    {TOK_MULEQ, "*=", opcodes_mulstore, opcodes_mulstorep},
    {TOK_SHLEQ, "<<=", opcodes_shlstore, opcodes_none},
    {TOK_SHREQ, ">>=", opcodes_shrstore, opcodes_none},
    {TOK_DIVEQ, "/=", opcodes_divstore, opcodes_divstorep},
};

// The first row of a list with operand kinds a and b.
KETL_opcode *FindValueRow(KETL_opcode *const *rows, int kinda, int kindb) {
    for (; *rows; rows++)
        if (KETL_KindOf(*(*rows)->type_a) == kinda && KETL_KindOf(*(*rows)->type_b) == kindb) return *rows;
    return nullptr;
}

// The first store-through-pointer row valid for the target that takes a
// value of the kind into a target of the kind.
KETL_opcode *FindPointerRow(KETL_opcode *const *rows, int valuekind, int targetkind) {
    for (; rows && *rows; rows++) {
        KETL_opcode *op = *rows;
        if (!KETL_OPCodeValid((int)(op - pr_opcodes))) continue;
        if (!op->type_a || !op->type_b || !op->type_c) continue;
        if (KETL_KindOf(*op->type_a) == ev_pointer && KETL_KindOf(*op->type_b) == valuekind && KETL_KindOf(*op->type_c) == targetkind)
            return op;
    }
    return nullptr;
}

KETL_type *AccessorBase(KETL_type *t) {
    return t && t->type == ev_accessor && t->parentclass ? t->parentclass : t;
}

// The computed value of a compound assignment, made storable into the target.
KETL_sref ConvertForStore(KETL_sref result, KETL_ref *target) {
    KETL_sref cast = KETL_TryEvaluateCast(result, target->cast, false);
    if (cast.cast) return cast;

    KETL_type *have = result.cast, *want = target->cast;
    if ((KETL_KindOf(have) == ev_accessor) != (KETL_KindOf(want) == ev_accessor)) {
        have = AccessorBase(have);
        want = AccessorBase(want);
    }
    int row = KETL_ShouldConvert(have, KETL_KindOf(want));
    if (!row) return result;

    char name[KETL_REFNAME_SIZE];
    KETL_PR_TypeText needed(want), got(have);
    const char *fmt = "Implicit type mismatch on assignment to %s. Needed %s, got %s.";
    if (flag_typeexplicit)
        KETL_PR_ParseErrorPrintSRef(ERR_TYPEMISMATCH, result, fmt, KETL_GetRefName(target, name), needed.text, got.text);
    if (row < 0) {
        if (KETL_KindOf(have) == ev_variant || KETL_KindOf(want) == ev_variant) return result;
        if (!flag_laxcasts)
            KETL_PR_ParseErrorPrintSRef(ERR_TYPEMISMATCH, result, fmt, KETL_GetRefName(target, name), needed.text,
                                        got.text);
        KETL_PR_ParseWarning(WARN_IMPLICITCAST, fmt, KETL_GetRefName(target, name), needed.text, got.text);
        KETL_PR_ParsePrintSRef(WARN_IMPLICITCAST, result);
        return result;
    }
    KETL_sref b = row == OP_MUL_FV ? KETL_MakeVectorConst(1, 1, 1) : nullsref;
    return KETL_PR_StatementFlags(&pr_opcodes[row], result, b, nullptr, STMTF_CONSUME);
}

}  // namespace

KETL_ref *KETL_PR_ParseConditional(KETL_ref *out, KETL_ref *left) {
    KETL_sref cond = KETL_RefToDef(left, true);
    // Only at global scope, where no code could run, is a constant condition folded.
    const uint32_t *constant = pr_scope ? nullptr : KETL_SRef_EvalConst(cond);

    int branch = -1;         // the IFNOT over the true branch
    int truestore = -1;      // the true branch's store
    bool truenull = false;
    KETL_type *truetype;
    KETL_def *result;

    if (KETL_PR_CheckToken(TOK_COLON)) {
        if (constant) {
            KETL_sref value;
            if (KETL_Eval_Truth(constant, cond.cast)) {
                KETL_FreeTemp(KETL_PR_Expression(TopLevel(), EXPR_STOPATCOMMA));
                value = cond;
            } else {
                KETL_FreeTemp(cond);
                value = KETL_PR_Expression(TopLevel(), EXPR_STOPATCOMMA);
            }
            KETL_DefToRef(out, value);
            return out;
        }
        branch = IndexOf(KETL_Generate_OP_IFNOT(cond, true));
        if (StoreRowForSize(cond.cast) < 0) KETL_PR_ParseError(WARN_GENERAL, "oversized ternary result");
        truetype = cond.cast;
        truenull = KETL_SRef_IsNull(cond);
        result = TernaryDef(cond.cast);
        truestore = StoreBranchValue(cond, result);
    } else if (constant) {
        bool taken = constant[0] != 0;
        KETL_FreeTemp(cond);
        KETL_sref iftrue = KETL_PR_Expression(TopLevel(), 0);
        KETL_PR_Expect(TOK_COLON);
        KETL_sref iffalse = KETL_PR_Expression(TopLevel(), EXPR_STOPATCOMMA);
        KETL_FreeTemp(taken ? iffalse : iftrue);
        KETL_DefToRef(out, taken ? iftrue : iffalse);
        return out;
    } else {
        branch = IndexOf(KETL_Generate_OP_IFNOT(cond, false));
        KETL_sref iftrue = IntegerAsFloat(KETL_PR_Expression(TopLevel(), 0));
        if (StoreRowForSize(iftrue.cast) < 0) KETL_PR_ParseError(WARN_GENERAL, "oversized ternary result");
        truetype = iftrue.cast;
        truenull = KETL_SRef_IsNull(iftrue);
        result = TernaryDef(iftrue.cast);
        truestore = StoreBranchValue(iftrue, result);
        KETL_PR_Expect(TOK_COLON);
    }

    int jumpend = -1;
    if (branch >= 0) {
        jumpend = IndexOf(KETL_Generate_OP_GOTO());
        MarkExpressionBranch(branch);
        MarkExpressionBranch(jumpend);
        KETL_PR_PatchJump(branch, jumpend + 1);
    }
    KETL_sref iffalse = IntegerAsFloat(KETL_PR_Expression(TopLevel(), EXPR_STOPATCOMMA));

    KETL_type *t = truetype, *f = iffalse.cast;
    int tk = KETL_KindOf(t), fk = KETL_KindOf(f);
    if (tk == ev_integer && fk == ev_float) {
        if (truestore >= 0) KETL_PR_ReplaceStoreRow(truestore, OP_STORE_IF);
        t = type_float;
    } else if (tk == ev_integer && fk == ev_uint) {
        t = type_uint;
    } else if (tk == ev_uint && fk == ev_integer) {
        f = iffalse.cast = type_uint;
    } else if (tk == ev_float && (fk == ev_integer || fk == ev_uint)) {
        iffalse = KETL_SupplyConversion(iffalse, ev_float);
        f = iffalse.cast;
    } else if (tk == ev_int64 && fk == ev_uint64) {
        t = type_uint64;
    } else if (tk == ev_uint64 && fk == ev_int64) {
        f = iffalse.cast = type_uint64;
    }
    if (typecmp(t, f) && typecmp(KETL_BaseType(t, KINDOF_BOOL), KETL_BaseType(f, KINDOF_BOOL))) {
        if (KETL_SRef_IsNull(iffalse) && f && t && f->size == t->size) {
            f = iffalse.cast = t;
        } else if (truenull && f && t && f->size == t->size) {
            t = f;
        } else if (!typecmp_lax(t, f)) {
            KETL_PR_TypeText tn(t), fn(f);
            KETL_PR_ParseWarning(WARN_GENERAL, "Type mismatch on ternary operator: %s vs %s", tn.text, fn.text);
        } else {
            KETL_PR_ParseError(WARN_GENERAL, "Ternary operator with mismatching types\n");
        }
    }

    KETL_sref value = {result, 0, t};
    KETL_StoreToSRef(value, iffalse, f, 0, 1);
    if (jumpend >= 0) KETL_PR_PatchJump(jumpend, KETL_PR_Mark());
    KETL_DefToRef(out, value);
    return out;
}

KETL_ref *KETL_PR_ParseAssignment(KETL_ref *out, KETL_ref *left, int level, int flags) {
    // The operators by token id (the first of a token's), so that the token
    // is looked up at once.
    static const struct OperatorTable {
        const AssignOperator *of[KETL_NUM_TOKENIDS];
        OperatorTable() : of() {
            for (const AssignOperator &candidate : assignoperators)
                if (candidate.token > 0 && candidate.token < KETL_NUM_TOKENIDS && !of[candidate.token])
                    of[candidate.token] = &candidate;
        }
    } operators;
    if (pr_token_type != tt_punct || pr_token_id <= 0 || pr_token_id >= KETL_NUM_TOKENIDS) return nullptr;
    const AssignOperator *op = operators.of[pr_token_id];
    if (!op) return nullptr;
    KETL_PR_Lex();

    if (left->postinc) KETL_PR_ParseError(WARN_GENERAL, "Assignment to post-inc result");
    if (left->readonly) {
        KETL_PR_ParseWarning(WARN_ASSIGNCONST, "Assignment to const");
        KETL_PR_ParsePrintSRef(WARN_ASSIGNCONST, left->base);
        if (left->index.cast) KETL_PR_ParsePrintSRef(WARN_ASSIGNCONST, left->index);
        // Reported once: the store below would warn again for the same place.
        left->readonly = 0;
    }

    // Right associative: a = b = c stores c into b first.
    KETL_ref record;
    KETL_ref *valueref;
    {
        NestedValue nested;
        valueref = KETL_PR_RefExpression(&record, level, flags | EXPR_STOPATCOMMA | EXPR_RIGHTOPERAND);
    }

    // A whole array assigned from a value of its array type.
    if ((left->kind == REF_DECAY || left->kind == REF_DECAY_INDIRECT) && left->arraysize) {
        KETL_type *vt = valueref->cast;
        if (vt && vt->type == ev_union && vt->num_parms == 1 && vt->params &&
            (!vt->params[0].paramname || !*vt->params[0].paramname) && vt->params[0].arraysize == left->arraysize) {
            left->kind = left->kind == REF_DECAY ? REF_ARRAY : REF_DEREF;
            left->cast = vt;
            left->arraysize = 0;
        }
    }

    if (conditional & 1)
        KETL_PR_ParseWarning(WARN_ASSIGNINCONDITION, "suggest parenthesis for assignment used as truth value");

    KETL_sref value = KETL_RefToDef(valueref, true);
    KETL_sref stored;

    KETL_opcode *pointerrow = nullptr;
    if (op->pointerrows && (left->kind == REF_DEREF || left->kind == REF_FIELD))
        pointerrow = FindPointerRow(op->pointerrows, KETL_KindOf(value.cast), KETL_KindOf(left->cast));
    if (pointerrow) {
        ketl_usefulstatement = 1;
        KETL_ref address;
        KETL_PR_GenerateAddressOf(&address, left);
        KETL_sref pointer = KETL_RefToDef(&address, true);
        stored = KETL_PR_StatementFlags(pointerrow, value, pointer, nullptr, STMTF_CONSUME);
    } else {
        if (!op->valuerows) {
            value = KETL_EvaluateCast(value, left->cast, true);
        } else {
            KETL_sref current = KETL_RefToDef(left, false);
            KETL_opcode *row = FindValueRow(op->valuerows, KETL_KindOf(current.cast), KETL_KindOf(value.cast));
            if (!row) {
                value = KETL_EvaluateCast(value, current.cast, true);
                row = FindValueRow(op->valuerows, KETL_KindOf(current.cast), KETL_KindOf(value.cast));
            }
            if (!row) {
                KETL_PR_TypeText tn(current.cast), vn(value.cast);
                KETL_PR_ParseError(WARN_GENERAL, "Type mismatch on assignment. %s %s %s is not supported", tn.text,
                                   op->text, vn.text);
            }
            value = ConvertForStore(KETL_PR_StatementFlags(row, current, value, nullptr, STMTF_CONSUME), left);
        }
        stored = KETL_StoreSRefToRef(left, value, 1, 0);
        ketl_usefulstatement = 1;
    }

    KETL_DefToRef(out, stored);
    out->readonly = 1;
    return out;
}
