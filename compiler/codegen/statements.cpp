// Statement records: the one owner of the statement array. The two raw
// appends (no folding, no temporaries), the room check every append goes
// through, jump patching, cutting and pasting a range, the pending gotos,
// the removal of statements generated in vain and the two jump queries the
// parser asks.
#include "codegen.h"

namespace {

// Refuses a row the selected target lacks, naming the target that has it.
void CheckValidForTarget(KETL_opcode *op) {
    if (KETL_OPCodeValid((int)(op - pr_opcodes))) return;
    char text[512];
    KETL_PR_ParseError(ERR_UNSUPPORTED, "%s", KETL_OpcodeInvalidText(op, text, sizeof(text)));
}

void FillStatement(KETL_statement *st, KETL_opcode *op, KETL_sref a, KETL_sref b, KETL_sref c, int line) {
    st->op = (uint16_t)(op - pr_opcodes);
    st->flags = 0;
    st->a = a;
    st->b = b;
    st->c = c;
    st->linenum = line;
}

// The statement a pending entry is recorded at.
int StatementOf(int index) {
    return index;
}
int StatementOf(const KETL_label &label) {
    return label.statementno;
}
int StatementOf(const KETL_case &c) {
    return c.statement;
}

// Removes the entries of a pending list recorded at `first` or later,
// keeping the order of the rest; returns the count kept.
template <typename T>
int DropFrom(T *list, int count, int first) {
    int kept = 0;
    for (int i = 0; i < count; i++)
        if (StatementOf(list[i]) < first) {
            if (kept != i) list[kept] = list[i];
            kept++;
        }
    return kept;
}

}  // namespace

// The array never grows: an append past its end is fatal, with a limit
// that would have held it.
void KETL_PR_RoomForStatements(int count) {
    if (count <= ketl_parkfloor - numstatements && count <= MAX_STATEMENTS - numstatements) return;
    if (count <= MAX_STATEMENTS - numstatements) {
        KETL_PR_MoveParkedBodies(count);
        return;
    }
    KETL_Error(ERR_TOOMANYSTATEMENTS, "Too many statements - %i\nAdd '-max_statements %i' to the commandline",
               numstatements, (numstatements + count + 32767) & ~32767);
}

// Appends a statement with its operands as given, stamped with the line of
// the previous token.
KETL_statement *KETL_PR_SimpleStatement(KETL_opcode *op, KETL_sref a, KETL_sref b, KETL_sref c, int force) {
    if (!force) CheckValidForTarget(op);
    KETL_PR_RoomForStatements(1);
    KETL_statement *st = &statements[numstatements++];
    FillStatement(st, op, a, b, c, pr_token_line_last);
    return st;
}

// Appends a statement to the global construction code (line 0). The record
// moves when the list grows: it is valid until the next append.
KETL_statement *KETL_PR_SimpleInitStatement(KETL_opcode *op, KETL_sref a, KETL_sref b, KETL_sref c) {
    CheckValidForTarget(op);
    KETL_GrowList(initstatements, maxinitstatements, numinitstatements + 1, 64);
    KETL_statement *st = &initstatements[numinitstatements++];
    FillStatement(st, op, a, b, c, 0);
    return st;
}

// Records a pending goto of an appended statement to a label still to be
// resolved; a name of 256 characters or more is cut to 255.
KETL_label *KETL_PR_GotoStatement(KETL_statement *statement, const char *labelname) {
    KETL_GrowList(pr_gotos, max_gotos, num_gotos + 1, 8);
    KETL_label *g = &pr_gotos[num_gotos++];
    g->statementno = (int)(statement - statements);
    g->lineno = pr_source_line;
    if (strlen(labelname) >= KETL_MAX_LABELNAME) KETL_PR_ParseWarning(WARN_TOOLONG, "Label name too long");
    QC_strlcpy(g->name, labelname, sizeof(g->name));
    return g;
}

// Drops the statements from `first` on, with every pending goto, label,
// break, continue and case recorded at or after it. Temporaries,
// definitions and function records keep their state.
void KETL_UngenerateStatements(int first) {
    if (first < 1) first = 1;   // entry 0 never holds code
    num_gotos = DropFrom(pr_gotos, num_gotos, first);
    num_labels = DropFrom(pr_labels, num_labels, first);
    num_breaks = DropFrom(pr_breaks, num_breaks, first);
    num_continues = DropFrom(pr_continues, num_continues, first);
    num_cases = DropFrom(pr_cases, num_cases, first);
    if (first < numstatements) numstatements = first;
}

int KETL_PR_StatementIndex(const KETL_statement *st) {
    return st ? (int)(st - statements) : -1;
}

const KETL_statement *KETL_PR_StatementAt(int index) {
    KETL_ASSERT(index >= 0 && index < numstatements);
    return &statements[index];
}

bool KETL_PR_RowIsJump(int row) {
    const KETL_opcode &op = pr_opcodes[row];
    return !op.type_a || !op.type_b || !op.type_c;
}

// The jump operand is the first one the row leaves untyped, else c.
static void PatchOperand(int index, int target) {
    KETL_statement &st = statements[index];
    const KETL_opcode &row = pr_opcodes[st.op];
    KETL_sref *jump = !row.type_a ? &st.a : !row.type_b ? &st.b : &st.c;
    jump->ofs = (unsigned int)(target - index);
}

void KETL_PR_PatchJump(int index, int target) {
    if (index == KETL_NO_JUMP) return;
    KETL_ASSERT(index >= 0 && index < numstatements);
    if (index < 0 || index >= numstatements) return;
    KETL_ASSERT(KETL_PR_RowIsJump(statements[index].op));
    PatchOperand(index, target);
}

void KETL_PR_PatchGoto(int index, int target) {
    KETL_ASSERT(index >= 0 && index < numstatements);
    if (index < 0 || index >= numstatements) return;
    PatchOperand(index, target);
}

void KETL_PR_FlagStatement(int index, unsigned int flags) {
    KETL_ASSERT(index >= 0 && index < numstatements);
    statements[index].flags |= (uint16_t)flags;
}

void KETL_PR_ReplaceStoreRow(int index, int row) {
    KETL_ASSERT(index >= 0 && index < numstatements);
    KETL_ASSERT(pr_opcodes[statements[index].op].associative == 1 && pr_opcodes[row].associative == 1);
    statements[index].op = (uint16_t)row;
}

void KETL_PR_RestampStatements(int first, int line) {
    KETL_ASSERT(first >= 0 && first <= numstatements);
    for (int s = first; s < numstatements; s++) statements[s].linenum = line;
}

void KETL_PR_CutStatements(int first, KETL_statement *into) {
    KETL_ASSERT(first >= 0 && first <= numstatements);
    if (into) memcpy((void *)into, &statements[first], sizeof(KETL_statement) * (size_t)(numstatements - first));
    numstatements = first;
}

void KETL_PR_PasteStatements(const KETL_statement *from, int count) {
    KETL_PR_RoomForStatements(count);
    for (int i = 0; i < count; i++) {
        KETL_statement &st = statements[numstatements++];
        st = from[i];
        st.linenum = pr_token_line_last;
    }
}

// Whether the statement ends the path: DONE, RETURN, or a GOTO other than
// one of the given distance.
bool KETL_StatementIsAJump(int index, int distance) {
    if (index < 1 || index >= numstatements) return false;
    const KETL_statement &st = statements[index];
    if (st.op == OP_DONE || st.op == OP_RETURN) return true;
    return st.op == OP_GOTO && (int)st.a.ofs != distance;
}

// Whether anything lands on `target`: a jump of a statement in [first, end),
// a label or a case.
bool KETL_AStatementJumpsTo(int target, int first, int end) {
    if (first < 0) first = 0;
    if (end > numstatements) end = numstatements;
    for (int s = first; s < end; s++) {
        const KETL_statement &st = statements[s];
        const KETL_opcode &row = pr_opcodes[st.op];
        if (!row.type_a && st.a.ofs && s + (long long)(int)st.a.ofs == target) return true;
        if (!row.type_b && s + (long long)(int)st.b.ofs == target) return true;
        if (!row.type_c && s + (long long)(int)st.c.ofs == target) return true;
    }
    for (int i = 0; i < num_labels; i++)
        if (pr_labels[i].statementno == target) return true;
    for (int i = 0; i < num_cases; i++)
        if (pr_cases[i].statement == target) return true;
    return false;
}

// Frees the parser's pending break, continue and case lists.
void KETL_FreeJumpLists(void) {
    free(pr_breaks);
    free(pr_continues);
    free(pr_cases);
    pr_breaks = pr_continues = nullptr;
    pr_cases = nullptr;
    num_breaks = num_continues = num_cases = 0;
    max_breaks = max_continues = max_cases = 0;
}
