// Conditionals and loops: if / if not / if ! with else, while and until,
// do loops, the endless loop and the for loop with its update moved behind
// the body. Branches of constant conditions are not emitted and code they
// make dead is dropped again, unless a label inside it could be reached by
// a goto. Each loop points the breaks and continues its body left pending
// at its own targets.
#include <cstring>
#include <vector>

#include "parser.h"

namespace {

int Index(const KETL_statement *st) {
    return KETL_PR_StatementIndex(st);
}

int Goto(void) {
    return Index(KETL_Generate_OP_GOTO());
}

bool IsJumpAway(int op) {
    return op == OP_RETURN || op == OP_DONE || op == OP_GOTO;
}

// The truth of a constant condition: a float is false only when it equals
// 0 (a NaN is true), any other kind when its first word is 0.
bool ConstantTruth(const KETL_sref &cond, const uint32_t *value) {
    if (cond.cast && cond.cast->type == ev_float) {
        float f;
        memcpy(&f, value, sizeof(f));
        return !(f == 0.0f);
    }
    return value[0] != 0;
}

}  // namespace

void KETL_PR_ParseIf(void) {
    bool negated = false, bang = false;
    if (KETL_PR_CheckKeyword(1, KW_NOT)) {
        negated = true;
        if (!KETL_IsHexen2Family(ketl_targetformat))
            KETL_PR_ParseWarning(WARN_EXTENSIONSYNTAX, "if not() is specific to zarnketl or hexen2");
    } else if (KETL_PR_CheckToken(TOK_NOT)) {
        negated = bang = true;
        KETL_PR_ParseWarning(WARN_EXTENSIONSYNTAX, "if !() is specific to zarnketl");
    }
    KETL_PR_Expect(TOK_LPAREN);
    KETL_sref cond = KETL_PR_ParseCondition();
    if (bang && cond.cast &&
        (cond.cast->type == ev_string || cond.cast->type == ev_float || cond.cast->type == ev_accessor)) {
        cond = KETL_PR_GenerateLogicalNot(cond, "Type mismatch: !%s");
        negated = false;
    }

    int start = KETL_PR_Mark();
    int branch = -1;
    bool skip = false, always = false;
    if (const uint32_t *value = KETL_SRef_EvalConst(cond)) {
        skip = ConstantTruth(cond, value) == negated;
        KETL_FreeTemp(cond);
        if (skip)
            branch = Goto();
        else
            always = true;
    } else {
        branch = Index(negated ? KETL_Generate_OP_IF(cond, false) : KETL_Generate_OP_IFNOT(cond, false));
    }
    KETL_PR_Expect(TOK_RPAREN);
    int labels = num_labels;
    KETL_PR_ParseStatement();
    bool dropped = false;
    if (skip && num_labels == labels) {
        // Dead code that no goto can reach.
        KETL_UngenerateStatements(start);
        branch = -1;
        dropped = true;
    }

    if (!KETL_PR_CheckKeyword(1, KW_ELSE)) {
        KETL_PR_PatchJump(branch, KETL_PR_Mark());
        return;
    }
    int p = KETL_PR_Mark();
    if (opt_compound_jumps && branch >= 0 && p - 1 > branch && IsJumpAway(KETL_PR_StatementAt(p - 1)->op) &&
        !KETL_AStatementJumpsTo(p, branch, p)) {
        // The then-part jumps away: its end needs no jump over the else-part.
        optres_compound_jumps++;
        KETL_PR_PatchJump(branch, p);
        KETL_PR_ParseStatement();
        return;
    }
    int over = dropped ? -1 : Goto();
    KETL_PR_PatchJump(branch, KETL_PR_Mark());
    int elselabels = num_labels;
    KETL_PR_ParseStatement();
    if (always && num_labels == elselabels) {
        KETL_UngenerateStatements(p);
        over = -1;
    }
    KETL_PR_PatchJump(over, KETL_PR_Mark());
}

void KETL_PR_ParseWhile(bool until) {
    KETL_JumpBlock loop;
    KETL_PR_Expect(TOK_LPAREN);
    int top = KETL_PR_Mark();
    KETL_sref cond = KETL_PR_ParseCondition();
    int branch = -1;
    const uint32_t *value = KETL_SRef_EvalConst(cond);
    if (value && cond.cast && cond.cast->type == ev_float) {
        float f;
        memcpy(&f, value, sizeof(f));
        KETL_FreeTemp(cond);
        bool enters = until ? f == 0.0f : f != 0.0f;
        // A loop that is never entered is still compiled, behind a jump.
        if (!enters) branch = Goto();
    } else {
        branch = Index(until ? KETL_Generate_OP_IF(cond, false) : KETL_Generate_OP_IFNOT(cond, false));
    }
    KETL_PR_Expect(TOK_RPAREN);
    KETL_PR_ParseStatement();
    KETL_PR_PatchJump(Goto(), top);
    KETL_PR_PatchJump(branch, KETL_PR_Mark());
    loop.EndBreaks(KETL_PR_Mark());
    loop.EndContinues(top);
}

void KETL_PR_ParseDo(void) {
    KETL_JumpBlock loop;
    int top = KETL_PR_Mark();
    KETL_PR_ParseStatement();
    bool until = KETL_PR_CheckKeyword(keyword_until, KW_UNTIL);
    if (!until) KETL_PR_Expect("while");
    KETL_PR_Expect(TOK_LPAREN);
    int condition = KETL_PR_Mark();
    KETL_sref cond = KETL_PR_ParseCondition();
    if (const uint32_t *value = KETL_SRef_EvalConst(cond)) {
        if ((value[0] != 0) != until) KETL_PR_PatchJump(Goto(), top);
        KETL_FreeTemp(cond);
    } else {
        KETL_PR_PatchJump(Index(until ? KETL_Generate_OP_IFNOT(cond, false) : KETL_Generate_OP_IF(cond, false)), top);
    }
    KETL_PR_Expect(TOK_RPAREN);
    KETL_PR_Expect(TOK_SEMICOLON);
    loop.EndBreaks(KETL_PR_Mark());
    loop.EndContinues(condition);
}

void KETL_PR_ParseLoop(void) {
    KETL_JumpBlock loop;
    int top = KETL_PR_Mark();
    KETL_PR_ParseStatement();
    KETL_PR_PatchJump(Goto(), top);
    loop.EndBreaks(KETL_PR_Mark());
    loop.EndContinues(top);
}

namespace {

// The init part of a for loop: declarations and expressions separated by
// commas. An undeclared name in an expression is declared with the type of
// the declaration before it.
void ForInit(void) {
    KETL_type *assumed = nullptr;
    do {
        if (KETL_type *type = KETL_PR_ParseType(0, 1, 0)) {
            const char *name = KETL_PR_ParseName();
            KETL_def *def = KETL_PR_GetDef(type, name, pr_scope, ALLOCATE_CREATE, 0, 0);
            if (KETL_PR_CheckToken(TOK_ASSIGN)) KETL_PR_ParseInitializerDef(def, 0);
            KETL_FreeDef(def);
            assumed = type;
        } else {
            KETL_AssumeTerms assume(assumed, pr_scope, 0);
            KETL_PR_DiscardExpression(KETL_PR_TopPriority(), 4);
        }
    } while (KETL_PR_CheckToken(TOK_COMMA));
    pr_assumetermtype = nullptr;
}

}  // namespace

void KETL_PR_ParseStatement_For(void) {
    KETL_def *tail = pr_func.local_tail;
    KETL_JumpBlock loop;
    KETL_PR_Expect(TOK_LPAREN);
    if (!KETL_PR_CheckToken(TOK_SEMICOLON)) {
        ForInit();
        KETL_PR_Expect(TOK_SEMICOLON);
    }

    KETL_ClobberDef(nullptr);
    int top = KETL_PR_Mark();
    int branch = -1;
    if (!KETL_PR_CheckToken(TOK_SEMICOLON)) {
        KETL_sref cond = KETL_PR_ParseCondition();
        KETL_PR_Expect(TOK_SEMICOLON);
        if (cond.cast) {
            KETL_statement *st = nullptr;
            KETL_PR_StatementFlags(&pr_opcodes[OP_IFNOT], cond, nullsref, &st, STMTF_DISCARD_RESULT);
            branch = Index(st);
        } else {
            KETL_FreeTemp(cond);
        }
    }

    // The update is compiled once here and moved behind the body.
    std::vector<KETL_statement> update;
    if (!KETL_PR_PeekToken(TOK_RPAREN)) {
        int from = KETL_PR_Mark();
        KETL_PR_DiscardExpression(KETL_PR_TopPriority(), 0);
        int count = KETL_PR_Mark() - from;
        if (count > KETL_MAX_FORUPDATE) KETL_PR_ParseError(ERR_INTERNAL, "Update expression too large");
        update.resize((size_t)count);
        KETL_PR_CutStatements(from, update.data());
    }
    KETL_PR_Expect(TOK_RPAREN);

    if (!KETL_PR_CheckToken(TOK_SEMICOLON)) KETL_PR_ParseStatement();

    int continuepoint = KETL_PR_Mark();
    KETL_PR_PasteStatements(update.data(), (int)update.size());
    KETL_PR_PatchJump(Goto(), top);
    KETL_PR_PatchJump(branch, KETL_PR_Mark());
    loop.EndBreaks(KETL_PR_Mark());
    loop.EndContinues(continuepoint);
    KETL_PR_HideLocalsAfter(tail);
}
