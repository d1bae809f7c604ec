// The state syntax of animation functions, after its "[": a plain state
// frame "[frame, think]" stores the frame and the think function on the
// entity in "self" with STATE; a frame cycle "[++ first .. last]" (or "--",
// with "(w)" for weapon frames) steps that entity's frame through a range
// each time the function runs, with CSTATE or CWSTATE where the target has
// them and with ordinary float instructions where it has not.
#include "parser.h"

namespace {

KETL_sref Float(KETL_sref value) {
    return KETL_SupplyConversion(value, ev_float);
}

KETL_sref ListExpression(void) {
    return KETL_PR_Expression(KETL_PR_TopPriority(), 4);
}

// A global or field the emulated cycle needs; it must be declared.
KETL_sref Required(const char *name) {
    KETL_sref found = KETL_PR_GetSRef(nullptr, name, nullptr, ALLOCATE_FIND, 0, 0);
    if (!found.cast) KETL_PR_ParseError(ERR_UNKNOWNNAME, "Unknown value \"%s\"", name);
    return found;
}

void PlainFrame(void) {
    KETL_sref frame = Float(ListExpression());
    if (!KETL_PR_CheckToken(TOK_COMMA)) KETL_PR_ParseWarning(WARN_MALFORMED, "missing comma in state definition");
    KETL_sref think;
    {
        // A think function not declared yet is declared on the spot.
        KETL_function *outer = pr_scope ? pr_scope->parentscope : nullptr;
        KETL_AssumeTerms assume(type_function, outer, outer ? GETDEF_STATIC | GETDEF_CONST : GETDEF_CONST);
        think = ListExpression();
    }
    if (typecmp(think.cast, type_function) && !KETL_SRef_IsNull(think)) {
        char have[256], want[256];
        KETL_PR_ParseErrorPrintSRef(ERR_TYPEMISMATCH, think, "Type mismatch: %s, should be %s",
                                    TypeName(think.cast, have, sizeof(have)),
                                    TypeName(type_function, want, sizeof(want)));
    }
    pr_assumetermtype = nullptr;
    KETL_PR_Expect(TOK_RBRACKET);
    KETL_FreeTemp(KETL_PR_StatementFlags(&pr_opcodes[OP_STATE], frame, think, nullptr, STMTF_CONSUME));
}

// "(w)" after the cycle's direction: the raw text is looked at so that a
// first bound that begins with "(" is left alone.
bool WeaponMarker(void) {
    if (!KETL_PR_PeekToken(TOK_LPAREN) || !pr_file_p) return false;
    const char *p = pr_file_p;
    while (KETL_IsSpace(*p)) p++;
    if ((*p != 'w' && *p != 'W') || KETL_IsNameChar((unsigned char)p[1])) return false;
    p++;
    while (KETL_IsSpace(*p)) p++;
    return *p == ')';
}

// Emits the comparison row on the frame and a bound, both kept.
KETL_sref Compare(int row, KETL_sref a, KETL_sref b) {
    return KETL_PR_StatementFlags(&pr_opcodes[row], a, b, nullptr, STMTF_KEEP_A | STMTF_KEEP_B);
}

// Stores a kept value into a kept place.
void Assign(KETL_sref value, KETL_sref place) {
    KETL_PR_StatementFlags(&pr_opcodes[OP_STORE_F], value, place, nullptr,
                           STMTF_KEEP_A | STMTF_KEEP_B | STMTF_DISCARD_RESULT);
}

// Stores a constant into a kept place, when there is one.
void AssignConstant(float value, KETL_sref place) {
    if (!place.cast) return;
    KETL_PR_StatementFlags(&pr_opcodes[OP_STORE_F], KETL_MakeFloatConst(value), place, nullptr,
                           STMTF_KEEP_B | STMTF_DISCARD_RESULT);
}

// One direction of the emulated cycle: outside the range the frame starts
// at first; inside it steps by one, and past last it wraps to first.
void CycleBlock(KETL_sref frame, KETL_sref first, KETL_sref last, KETL_sref wrapped, bool ascending) {
    int outside = ascending ? OP_LT_F : OP_GT_F, beyond = ascending ? OP_GT_F : OP_LT_F;
    KETL_sref below = Compare(outside, frame, first);
    KETL_sref above = Compare(beyond, frame, last);
    KETL_sref out = KETL_PR_StatementFlags(&pr_opcodes[OP_OR_F], below, above, nullptr, STMTF_CONSUME);
    int inside = KETL_PR_StatementIndex(KETL_Generate_OP_IFNOT(out, false));
    Assign(first, frame);
    int done = KETL_PR_StatementIndex(KETL_Generate_OP_GOTO());
    KETL_PR_PatchJump(inside, KETL_PR_Mark());

    KETL_sref stepped = KETL_PR_StatementFlags(&pr_opcodes[ascending ? OP_ADD_F : OP_SUB_F], frame,
                                               KETL_MakeFloatConst(1), nullptr, STMTF_KEEP_A);
    KETL_PR_StatementFlags(&pr_opcodes[OP_STORE_F], stepped, frame, nullptr, STMTF_KEEP_B | STMTF_DISCARD_RESULT);
    int within = KETL_PR_StatementIndex(KETL_Generate_OP_IFNOT(Compare(beyond, frame, last), false));
    Assign(first, frame);
    AssignConstant(1, wrapped);
    KETL_PR_PatchJump(done, KETL_PR_Mark());
    KETL_PR_PatchJump(within, KETL_PR_Mark());
}

void FrameCycle(bool forwards) {
    bool weapon = false;
    if (WeaponMarker()) {
        KETL_PR_Lex();
        KETL_PR_Lex();
        KETL_PR_Expect(TOK_RPAREN);
        weapon = true;
    }
    KETL_sref first = Float(ListExpression());
    KETL_PR_Expect(TOK_RANGE);
    KETL_sref last = Float(ListExpression());
    KETL_PR_Expect(TOK_RBRACKET);
    if (!first.cast || first.cast->type != ev_float || !last.cast || last.cast->type != ev_float)
        KETL_PR_ParseError(ERR_TYPEMISMATCH, "state type mismatch");

    // 1 ascending, -1 descending, 0 decided at run time.
    int direction = 0;
    const uint32_t *fc = KETL_SRef_EvalConst(first), *lc = KETL_SRef_EvalConst(last);
    if (fc && lc) {
        float a = KETL_Eval_Float(fc, first.cast), b = KETL_Eval_Float(lc, last.cast);
        direction = a <= b ? 1 : -1;
        if ((forwards && a > b) || (!forwards && a < b))
            KETL_PR_ParseWarning(ERR_STATECYCLE, "Forwards State Cycle with backwards range");
    }

    int row = weapon ? OP_CWSTATE : OP_CSTATE;
    if (KETL_OPCodeValid(row)) {
        KETL_FreeTemp(KETL_PR_StatementFlags(&pr_opcodes[row], first, last, nullptr, STMTF_CONSUME));
        return;
    }

    KETL_sref self = Required("self");
    KETL_sref field = Required(weapon ? "weaponframe" : "frame");
    KETL_sref frame = KETL_PR_StatementFlags(&pr_opcodes[OP_LOADF_F], self, field, nullptr, STMTF_CONSUME);
    KETL_sref wrapped = KETL_PR_GetSRef(nullptr, "cycle_wrapped", nullptr, ALLOCATE_FIND, 0, 0);
    if (wrapped.cast && wrapped.cast->type != ev_float) {
        KETL_FreeTemp(wrapped);
        wrapped = nullsref;
    }
    AssignConstant(0, wrapped);

    int descending = -1, pastdescending = -1;
    if (!direction) {
        KETL_sref ordered = Compare(OP_GE_F, last, first);
        descending = KETL_PR_StatementIndex(KETL_Generate_OP_IFNOT(ordered, false));
    }
    if (direction >= 0) {
        CycleBlock(frame, first, last, wrapped, true);
        if (!direction) pastdescending = KETL_PR_StatementIndex(KETL_Generate_OP_GOTO());
    }
    if (direction <= 0) {
        KETL_PR_PatchJump(descending, KETL_PR_Mark());
        CycleBlock(frame, first, last, wrapped, false);
    }
    KETL_PR_PatchJump(pastdescending, KETL_PR_Mark());
    KETL_FreeTemp(first);
    KETL_FreeTemp(last);
    KETL_FreeTemp(wrapped);

    // The function itself thinks next.
    KETL_sref think = pr_scope && pr_scope->def
                          ? KETL_MakeSRefForce(pr_scope->def, 0, pr_scope->type)
                          : KETL_Make32bitConst(pr_scope ? pr_scope->type : type_function,
                                                pr_scope ? (uint32_t)(pr_scope - functions) : 0);
    KETL_FreeTemp(KETL_PR_StatementFlags(&pr_opcodes[weapon ? OP_WSTATE : OP_STATE], frame, think, nullptr, STMTF_CONSUME));
}

}  // namespace

void KETL_PR_ParseState(void) {
    if (KETL_PR_CheckToken(TOK_INC))
        FrameCycle(true);
    else if (KETL_PR_CheckToken(TOK_DEC))
        FrameCycle(false);
    else
        PlainFrame();
}
