// The statement emitter: the one entry through which every operation of the
// generated program is emitted. In order: the operands are flagged and kept,
// constants are folded (fold.cpp), the per-opcode checks run
// (emitchecks.cpp), the previous statement is tried for a peephole, a row
// the target lacks is emulated (emulate.cpp) or reported, and the statement
// is appended with its result in a new temporary. Any stage may finish the
// call early with a result and no statement.
#include <cstdio>
#include <initializer_list>

#include "codegen.h"

namespace {

// Rows whose result is not a new value: no result type, or stores and
// branches (right-associative), which hand operand a back.
bool ReturnsOperandA(const KETL_opcode *op) {
    return !op->type_c || *op->type_c == type_void || op->associative == 1;
}

// A temporary that nothing but the caller's operand refers to.
bool SoleTemp(const KETL_sref &op) {
    return op.sym && op.sym->temp && op.sym->refcount == 1;
}

bool IsAssignmentStore(int row) {
    switch (row) {
    case OP_STORE_F:
    case OP_STORE_V:
    case OP_STORE_S:
    case OP_STORE_ENT:
    case OP_STORE_FLD:
    case OP_STORE_FNC:
    case OP_STORE_I:
    case OP_STORE_P:
    case OP_STORE_I64:
        return true;
    default:
        return false;
    }
}

// A result a stage finished the call with; a discarded one is released.
KETL_sref Finish(const KETL_emitcall &call, KETL_sref result) {
    if (!(call.flags & STMTF_DISCARD_RESULT)) return result;
    KETL_FreeTemp(result);
    return nullsref;
}

// Peepholes against the previous statement. EMIT_FINISHED: the call ended
// with *result (an assignment merged into the statement that computed its
// value); otherwise the call goes on, possibly with another row and operands.
int Peephole(KETL_emitcall &call, KETL_sref *result) {
    if (numstatements <= 0) return EMIT_CONTINUE;
    KETL_statement &p = statements[numstatements - 1];
    if (p.flags & STF_NOPEEPHOLE) return EMIT_CONTINUE;
    int row = KETL_RowOf(call.op);
    KETL_sref &a = call.a, &b = call.b;

    // A branch on the negation of a value becomes the opposite branch on it.
    if (opt_shortenifnots && (row == OP_IFNOT || row == OP_IFNOT_F || row == OP_IFNOTS)) {
        bool negation = row == OP_IFNOT    ? p.op == OP_NOT_F || p.op == OP_NOT_ENT || p.op == OP_NOT_FNC
                        : row == OP_IFNOT_F ? p.op == OP_NOT_F
                                            : p.op == OP_NOT_S;
        if (!negation || !a.cast || !SoleTemp(a) || !KETL_SameOperand(p.c, a)) return EMIT_CONTINUE;
        int was = p.op;
        numstatements--;
        KETL_FreeTemp(a);
        a = p.a;
        KETL_ForceUnFreeDef(a.sym);
        optres_shortenifnots++;
        if (row == OP_IFNOT)
            row = was == OP_NOT_F && KETL_OPCodeValid(OP_IF_F) ? OP_IF_F : OP_IF;
        else
            row = row == OP_IFNOT_F ? OP_IF_F : OP_IFS;
        call.op = &pr_opcodes[row];
        return EMIT_CONTINUE;
    }

    if (!opt_assignments) return EMIT_CONTINUE;

    // A store of a value that the previous statement just computed into a
    // temporary: that statement writes the destination itself.
    if (IsAssignmentStore(row)) {
        if (!OpAssignsToC(p.op) || !a.cast || !KETL_SameOperand(p.c, a) || !b.cast || a.cast->type != b.cast->type ||
            !a.sym || !b.sym || !SoleTemp(a))
            return EMIT_CONTINUE;
        p.c = b;
        a.sym->flags |= DEFF_USED;
        b.sym->flags |= DEFF_USED;
        KETL_FreeTemp(a);
        optres_assignments++;
        *result = Finish(call, b);
        return EMIT_FINISHED;
    }

    // base + index * 4 on defined word sizes: one pointer-plus-words addition.
    if (row == OP_ADD_I && !flag_undefwordsize && p.op == OP_MUL_I) {
        const uint32_t *four = KETL_SRef_EvalConst(p.b);
        if (!four || (int32_t)four[0] != 4 || !a.cast || !KETL_SameOperand(p.c, a) || !a.sym || !b.sym || !SoleTemp(a))
            return EMIT_CONTINUE;
        KETL_FreeDef(a.sym);
        numstatements--;
        KETL_ForceUnFreeDef(p.a.sym);
        KETL_sref base = b, index = p.a;
        a = base;
        b = index;
        call.op = &pr_opcodes[OP_ADD_PIW];
    }
    return EMIT_CONTINUE;
}

// The flags a rewritten call starts over with: the caller's discard and
// as-is bits. The operands' keep bits took effect on entry already.
unsigned int RestartFlags(unsigned int flags) {
    return flags & (STMTF_DISCARD_RESULT | STMTF_AS_IS);
}

void ReportInvalid(KETL_opcode *op) {
    char text[512];
    KETL_PR_ParseWarning(ERR_UNSUPPORTED, "%s", KETL_OpcodeInvalidText(op, text, sizeof(text)));
}

// The cast of an entity-field load's result, refined from the field
// operand's value type.
KETL_type *FieldLoadCast(KETL_type *field, KETL_type *unrefined) {
    if (!field) return unrefined;
    if (field->type == ev_variant) return type_variant;
    KETL_type *value = field->aux_type;
    if (!value) return unrefined;
    if (unrefined && unrefined->type == ev_pointer) return KETL_PR_PointerType(value);
    if (unrefined && unrefined->type == ev_field) return KETL_PR_FieldType(value);
    return value;
}

void NotReferenced(const char *which, const KETL_sref &op) {
    if (!op.cast || !op.sym || (op.sym->flags & DEFF_USED)) return;
    KETL_PR_ParseWarning(WARN_GENERAL, "INTERNAL: %s was not referenced", which);
    KETL_PR_ParsePrintSRef(WARN_GENERAL, op);
}

// Appends the statement and makes its result.
KETL_sref Emit(KETL_emitcall &call) {
    KETL_opcode *op = call.op;
    int row = KETL_RowOf(op);

    if (!pr_scope) {
        if (row == OP_GLOBALADDRESS && flag_pointerrelocs) {
            int index = call.b.cast ? (int)KETL_Eval_Int(KETL_SRef_EvalConst(call.b), call.b.cast) : 0;
            return KETL_MakeGAddress(type_pointer, call.a.sym, (int)call.a.ofs + index, 0);
        }
        KETL_PR_ParseWarning(ERR_UNSUPPORTED, "Unable to generate statements at global scope (%s).", op->name);
    }

    // Released before the result is taken, so that it may reuse their words.
    bool handsbacka = ReturnsOperandA(op);
    KETL_FreeTemp(call.b);
    if (!handsbacka || (call.flags & STMTF_DISCARD_RESULT)) KETL_FreeTemp(call.a);

    if (call.outstatement) KETL_ClobberDef(nullptr);

    if (numstatements >= MAX_STATEMENTS || numstatements >= ketl_parkfloor) KETL_PR_RoomForStatements(1);
    KETL_statement *st = &statements[numstatements++];
    st->op = (uint16_t)row;
    st->flags = 0;
    st->a = call.a;
    st->b = call.b;
    st->c = nullsref;
    st->linenum = pr_token_line_last;
    if (call.outstatement) *call.outstatement = st;

    NotReferenced("var_c", call.c);
    NotReferenced("var_b", call.b);
    NotReferenced("var_a", call.a);

    if (call.c.cast) {
        st->c = call.c;
        return Finish(call, call.c);
    }
    if (handsbacka) return (call.flags & STMTF_DISCARD_RESULT) ? nullsref : call.a;

    KETL_sref result = KETL_GetTemp(row == OP_ADD_PIW ? call.a.cast : *op->type_c);
    st->c = result;
    if (op->type_b && *op->type_b == type_field) result.cast = FieldLoadCast(call.b.cast, result.cast);
    return Finish(call, result);
}

}  // namespace

// The text of error 115 for a row the target lacks, naming the extended
// target (and revision) that has it.
const char *KETL_OpcodeInvalidText(KETL_opcode *op, char *buffer, size_t size) {
    int row = KETL_RowOf(op);
    const char *text = op->opname ? op->opname : "";
    if (KETL_OPCodeValidForTarget(TARGET_ZARN, 5768, row))
        snprintf(buffer, size, "Opcode \"%s|%s\" not valid for target. Consider the use of: #pragma target zarn", text,
                 op->name);
    else if (KETL_OPCodeValidForTarget(TARGET_ZARN, 6614, row))
        snprintf(buffer, size, "Opcode \"%s|%s\" not valid for target. Consider the use of: #pragma target zarn_%u",
                 text, op->name, 6614u);
    else
        snprintf(buffer, size, "Opcode \"%s|%s\" is not supported.", text, op->name);
    return buffer;
}

// Emits one operation. The operands carry one reference each, which the
// call consumes (unless kept); the result carries one for the caller.
KETL_sref KETL_PR_StatementFlags(KETL_opcode *op, KETL_sref a, KETL_sref b, KETL_statement **outstatement,
                                 unsigned int flags) {
    KETL_ASSERT(!(flags & ~STMTF_KNOWN));
    KETL_emitcall call = {op, a, b, nullsref, outstatement, flags};
    KETL_sref result = nullsref;

    for (KETL_sref *operand : {&call.a, &call.b}) {
        if (!operand->sym) continue;
        operand->sym->flags |= DEFF_USED;
        if (flags & (operand == &call.a ? STMTF_KEEP_A : STMTF_KEEP_B)) KETL_UnFreeTemp(*operand);
    }

    // Folding; at global scope always, since no statement could run there.
    if (opt_constantarithmatic || !pr_scope) {
        const uint32_t *va = KETL_SRef_EvalConst(call.a), *vb = KETL_SRef_EvalConst(call.b);
        int folded = EMIT_CONTINUE;
        if (va) {
            if (outstatement) *outstatement = nullptr;
            folded = vb ? KETL_FoldBinary(&call, va, vb, &result) : KETL_FoldLeftConstant(&call, va, &result);
        } else if (vb) {
            if (outstatement) *outstatement = nullptr;
            folded = KETL_FoldRightConstant(&call, vb, &result);
        }
        if (folded == EMIT_RESTART)
            return KETL_PR_StatementFlags(call.op, call.a, call.b, outstatement, RestartFlags(call.flags));
        if (folded == EMIT_FINISHED) return Finish(call, result);
    }

    if (KETL_EmitChecks(&call, &result) == EMIT_FINISHED) return result;
    if (Peephole(call, &result) == EMIT_FINISHED) return result;

    int row = KETL_RowOf(call.op);
    if (!KETL_OPCodeValid(row) && !(call.flags & STMTF_AS_IS) && row != OP_LOADA_STRUCT) {
        int emulated = EMULATE_NONE;
        if (row > OP_BITOR && row <= OP_GT_D) emulated = KETL_EmulateStatement(&call, &result);
        if (emulated == EMULATE_RESULT) return result;
        if (emulated == EMULATE_NONE) ReportInvalid(call.op);
    }
    return Emit(call);
}
