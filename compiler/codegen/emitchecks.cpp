// The statement emitter's per-opcode checks, after folding and before the
// peepholes: warnings on comparisons and logical operators whose operands
// look wrong, a zero stored into a wider place widened to its type, and the
// state functions written out as the field stores they stand for.
#include "codegen.h"

namespace {


// The frame rate a state function of the target runs at unless set.
float DefaultFrameRate(void) {
    return KETL_IsHexen2Family(ketl_targetformat) ? 20.0f : 10.0f;
}

// self.<field> as a reference to store into.
void SelfField(KETL_ref *ref, KETL_sref self, KETL_sref field) {
    *ref = KETL_ref{};
    ref->kind = REF_FIELD;
    ref->base = self;
    ref->index = field;
    ref->cast = field.cast && field.cast->aux_type ? field.cast->aux_type : self.cast;
    ref->arraysize = self.sym ? self.sym->arraysize : 0;
}

// STATE or WSTATE (a the frame, b the think function) as stores into
// self's frame, think and nextthink fields at the given rate.
void ExpandState(KETL_emitcall *call, const char *framefield, float rate) {
    KETL_sref self = KETL_PR_GetSRef(type_entity, "self", nullptr, ALLOCATE_CREATE, 0, 0);
    KETL_sref time = KETL_PR_GetSRef(type_float, "time", nullptr, ALLOCATE_CREATE, 0, 0);
    KETL_sref frame = KETL_PR_GetSRef(type_floatfield, framefield, nullptr, ALLOCATE_CREATE, 0, 0);
    KETL_sref think = KETL_PR_GetSRef(KETL_PR_FieldType(type_function), "think", nullptr, ALLOCATE_CREATE, 0, 0);
    KETL_sref nextthink = KETL_PR_GetSRef(type_floatfield, "nextthink", nullptr, ALLOCATE_CREATE, 0, 0);
    // self is the base of three stores, each consuming one reference.
    KETL_UnFreeTemp(self);
    KETL_UnFreeTemp(self);

    KETL_ref ref;
    SelfField(&ref, self, frame);
    KETL_StoreSRefToRef(&ref, call->a, 0, 0);
    SelfField(&ref, self, think);
    KETL_StoreSRefToRef(&ref, call->b, 0, 0);
    KETL_sref when = KETL_PR_StatementFlags(&pr_opcodes[OP_ADD_F], time, KETL_MakeFloatConst((float)(1.0L / rate)),
                                            nullptr, STMTF_CONSUME);
    SelfField(&ref, self, nextthink);
    KETL_StoreSRefToRef(&ref, when, 0, 0);
}

// A zero of a one-word kind stored into a vector or a 64-bit place is
// stored as a zero of the place's own width.
void WidenZero(KETL_emitcall *call, int row) {
    const uint32_t *v = KETL_SRef_EvalConst(call->a);
    if (!v || v[0] || !call->a.cast || (call->a.cast->type != ev_integer && call->a.cast->type != ev_float)) return;
    KETL_FreeTemp(call->a);
    call->a = row == OP_STORE_I64 ? KETL_MakeInt64Const(0) : KETL_MakeVectorConst(0, 0, 0);
    call->a.sym->flags |= DEFF_USED;   // the store reads it
}

void ConstantResult(const KETL_sref &a, const KETL_sref &b) {
    KETL_PR_ParseWarning(WARN_CONSTANTCOMPARISON, "Result of comparison is constant");
    KETL_PR_ParsePrintDef(WARN_CONSTANTCOMPARISON, a.sym);
    KETL_PR_ParsePrintDef(WARN_CONSTANTCOMPARISON, b.sym);
}

void LogicalOperands(const KETL_emitcall *call, bool isand) {
    const KETL_sref &a = call->a, &b = call->b;
    if (KETL_SameOperand(a, b))
        KETL_PR_ParseWarning(WARN_CONSTANTCOMPARISON,
                             isand ? "Parameter offsets for && are the same" : "Parameters for || are the same");
    if (!a.sym || !b.sym) return;
    bool constant = isand ? a.sym->constant && b.sym->constant : a.sym->constant || b.sym->constant;
    if (constant) ConstantResult(a, b);
}

// Whether one type or one of its parents is laxly the other.
bool RelatedTypes(KETL_type *from, KETL_type *other) {
    for (KETL_type *t = from; t; t = t->parentclass)
        if (!typecmp_lax(t, other)) return true;
    return false;
}

void Comparison(const KETL_emitcall *call, int row) {
    const KETL_sref &a = call->a, &b = call->b;
    if (a.cast && b.cast && typecmp_lax(a.cast, b.cast)) {
        // Entities of related classes compare without a word.
        if (RelatedTypes(a.cast, b.cast) || RelatedTypes(b.cast, a.cast)) return;
        char at[256], bt[256];
        KETL_PR_ParseWarning(WARN_TYPEMISMATCH, "'%s' type mismatch: %s with %s", call->op->opname,
                             TypeName(a.cast, at, sizeof(at)), TypeName(b.cast, bt, sizeof(bt)));
    }
    if (a.sym && b.sym && a.sym->constant && b.sym->constant && !a.sym->temp && !b.sym->temp) {
        ConstantResult(a, b);
        return;
    }
    // Equal operands decide these; the float equalities and the inclusive
    // orderings depend on the value (a NaN).
    if (!KETL_SameOperand(a, b)) return;
    switch (row) {
    case OP_EQ_S:
    case OP_EQ_E:
    case OP_EQ_FNC:
    case OP_NE_S:
    case OP_NE_E:
    case OP_NE_FNC:
    case OP_LT_F:
    case OP_GT_F:
        ConstantResult(a, b);
        break;
    default:
        break;
    }
}

}  // namespace

// The checks of the call's row. EMIT_FINISHED when a state function was
// written out (the result is the null operand).
int KETL_EmitChecks(KETL_emitcall *call, KETL_sref *result) {
    int row = (int)(call->op - pr_opcodes);
    switch (row) {
    case OP_STATE:
        if (ketl_framerate <= 0 || ketl_framerate == DefaultFrameRate()) break;
        ExpandState(call, "frame", ketl_framerate);
        *result = nullsref;
        return EMIT_FINISHED;
    case OP_WSTATE:
        ExpandState(call, "weaponframe", ketl_framerate > 0 ? ketl_framerate : DefaultFrameRate());
        *result = nullsref;
        return EMIT_FINISHED;
    case OP_STORE_V:
    case OP_STOREP_V:
    case OP_STORE_I64:
        WidenZero(call, row);
        break;
    case OP_AND_F:
        LogicalOperands(call, true);
        break;
    case OP_OR_F:
        LogicalOperands(call, false);
        break;
    case OP_EQ_F:
    case OP_EQ_V:
    case OP_EQ_S:
    case OP_EQ_E:
    case OP_EQ_FNC:
    case OP_NE_F:
    case OP_NE_V:
    case OP_NE_S:
    case OP_NE_E:
    case OP_NE_FNC:
    case OP_LE_F:
    case OP_GE_F:
    case OP_LT_F:
    case OP_GT_F:
        Comparison(call, row);
        break;
    default:
        break;
    }
    return EMIT_CONTINUE;
}
