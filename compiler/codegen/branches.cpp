// Branches and the end of functions: the true, false and unconditional
// branches every structured statement rests on, the copy-back of out
// parameters before a return, and the pass that turns every parked body
// into its final statements once parsing is over (construction code, the
// closing DONE, control-path warnings, locked temporaries and locals, the
// listing, jump threading).
#include <cstdio>
#include <vector>

#include "codegen.h"

namespace {

// What a condition of a kind is tested with.
struct BranchChoice {
    int aux;           // a statement computing the value to test, or -1
    KETL_sref zero;    // its second operand
    int branch;
};

void ConditionMismatch(int kind) {
    const char *name = kind >= 0 && kind < ev_numkinds ? basictypenames[kind] : "?";
    KETL_PR_ParseWarning(WARN_CONDITIONALTYPE, "conditional type mismatch: %s", name);
}

// The branch on a value, when true (ontrue) or false.
BranchChoice ChooseBranch(const KETL_sref &value, bool ontrue) {
    BranchChoice c = {-1, nullsref, ontrue ? OP_IF : OP_IFNOT};
    int kind = KETL_KindOf(value.cast, KINDOF_ACCESSOR);
    switch (kind) {
    case ev_string:
        KETL_PR_ParseWarning(WARN_IFSTRING, ontrue ? "if (string) tests for null, not empty."
                                                   : "if (string) tests for null, not empty");
        if (flag_ifstring) c.branch = ontrue ? OP_IFS : OP_IFNOTS;
        break;
    case ev_float: {
        int row = ontrue ? OP_IF_F : OP_IFNOT_F;
        if (KETL_OPCodeValid(row) || flag_iffloat) c.branch = row;
        break;
    }
    case ev_vector:
        if (flag_ifvector) {
            // NOT_V flips the sense of the test.
            c.aux = OP_NOT_V;
            c.branch = ontrue ? OP_IFNOT : OP_IF;
        } else if (!ontrue) {
            KETL_PR_ParseWarning(WARN_IFVECTOR, "if (vector) tests only the first element with the current compiler flags");
        }
        break;
    case ev_entity:
    case ev_field:
    case ev_function:
    case ev_pointer:
    case ev_integer:
    case ev_uint:
    case ev_boolean:
        break;
    case ev_int64:
    case ev_uint64:
        c.aux = OP_NE_I64;
        c.zero = KETL_MakeInt64Const(0);
        break;
    case ev_double:
        c.aux = OP_NE_D;
        c.zero = KETL_MakeDoubleConst(0);
        break;
    default:
        ConditionMismatch(kind);
        break;
    }
    return c;
}

KETL_statement *GenerateBranch(KETL_sref value, bool keep, bool ontrue) {
    BranchChoice c = ChooseBranch(value, ontrue);
    unsigned int flags = keep ? STMTF_KEEP_A : STMTF_CONSUME;
    if (c.aux >= 0) {
        // The value is kept for the caller; the computed test is consumed.
        value = KETL_PR_StatementFlags(&pr_opcodes[c.aux], value, c.zero, nullptr, flags);
        flags = STMTF_CONSUME;
    }
    KETL_statement *st = nullptr;
    KETL_FreeTemp(KETL_PR_StatementFlags(&pr_opcodes[c.branch], value, nullsref, &st, flags));
    return st;
}

// Where a jump operand of a statement lands, or -1 for an operand that is
// not a jump.
long long JumpTarget(int index, int operand) {
    const KETL_statement &st = statements[index];
    if (!KETL_OperandIsJump(st.op, operand)) return -1;
    const KETL_sref *ops[3] = {&st.a, &st.b, &st.c};
    return index + (long long)(int)ops[operand]->ofs;
}

// The statements of [first, end) that a statement of the range on a
// right-associative row (a store or a branch) jumps to, found in one pass
// when first asked for.
class BranchTargets {
public:
    BranchTargets(int first, int end) : first(first), end(end) {}
    bool LandsOn(int target) {
        if (!filled) Fill();
        return target >= first && target < end && landed[(size_t)(target - first)];
    }

private:
    int first, end;
    bool filled = false;
    std::vector<char> landed;

    void Fill(void) {
        filled = true;
        landed.assign((size_t)(end - first), 0);
        for (int s = first; s < end; s++) {
            if (pr_opcodes[statements[s].op].associative != 1) continue;
            for (int o = 0; o < 3; o++) {
                long long target = JumpTarget(s, o);
                if (target >= first && target < end) landed[(size_t)(target - first)] = 1;
            }
        }
    }
};

bool IsReturn(int op) {
    return op == OP_RETURN || op == OP_DONE;
}

bool ReturnsValue(const KETL_function *f) {
    return f->type && f->type->aux_type && f->type->aux_type->type != ev_void;
}

// The parked construction code moves into the init function, ahead of its
// own statements.
void PlaceConstructionCode(void) {
    if (!numinitstatements) return;
    KETL_function *init = nullptr;
    const char *const preferred[] = {"_atinit", "init", "initents"};
    for (const char *name : preferred) {
        for (int i = 1; i < numfunctions && !init; i++)
            if (functions[i].name && !strcmp(functions[i].name, name)) init = &functions[i];
        if (init) break;
    }
    for (int i = 1; i < numfunctions && !init; i++) {
        const char *name = functions[i].name;
        if (name && (!strcmp(name, "m_init") || !strcmp(name, "CSQC_Init") || !strcmp(name, "worldspawn")))
            init = &functions[i];
    }
    if (!init)
        KETL_PR_ParseError(ERR_CONSTRUCTIONOUTSIDEFUNCTION,
                           "Construction statements were not part of any function. call _atinit manually.");
    int total = numinitstatements + init->numparked;
    KETL_statement *parked = (KETL_statement *)ketlHunkAlloc(sizeof(KETL_statement) * (size_t)total);
    memcpy(parked, initstatements, sizeof(KETL_statement) * (size_t)numinitstatements);
    if (init->numparked)
        memcpy(parked + numinitstatements, init->parked, sizeof(KETL_statement) * (size_t)init->numparked);
    init->parked = parked;
    init->numparked = total;
    numinitstatements = 0;
}

void AppendDone(void) {
    KETL_PR_StatementFlags(&pr_opcodes[OP_DONE], nullsref, nullsref, nullptr, STMTF_CONSUME);
}

// With the return-only optimisation: whether a jump that a reachable
// statement makes lands behind the body's last statement. A statement right
// after a RETURN or DONE is taken as unreachable; the first statement is
// reached on entry, so its jump counts too.
bool EndReachedByJump(const KETL_function *f) {
    for (int s = f->code; s < numstatements; s++) {
        if (s > f->code && IsReturn(statements[s - 1].op)) continue;
        for (int o = 0; o < 3; o++)
            if (JumpTarget(s, o) == numstatements) return true;
    }
    return false;
}

// The closing statements of a resumed body: the fall-off return value and
// the copy-back of out parameters, then DONE where the end is reachable.
void CloseBody(KETL_function *f) {
    if (f->returnvalue.cast && f->type && f->type->aux_type && f->type->aux_type->size <= 3) {
        PR_GenerateReturnOuts();
        KETL_ForceUnFreeDef(f->returnvalue.sym);
        KETL_FreeTemp(KETL_PR_StatementFlags(&pr_opcodes[OP_RETURN], f->returnvalue, nullsref, nullptr, STMTF_CONSUME));
    }
    bool falloff = f->code == numstatements || !IsReturn(statements[numstatements - 1].op);
    if (!opt_return_only) {
        if (falloff) PR_GenerateReturnOuts();
        AppendDone();
        return;
    }
    if (falloff || EndReachedByJump(f)) {
        PR_GenerateReturnOuts();
        AppendDone();
        return;
    }
    optres_return_only++;
}

void MissingReturn(const KETL_function *f) {
    KETL_PR_ParseWarning(WARN_MISSINGRETURN, "%s: not all control paths return a value", f->name);
}

// Warnings for code after a return or goto that nothing jumps to, and for
// paths of a function returning a value that reach its end.
// The last function (by index) whose code begins at each statement, as the
// functions stood when finalisation began; a function's code changes only
// when it is finished itself, after which it is never asked about again.
// Indexed by statement (-1: none); builtins, which begin at none, are not in it.
std::vector<int> laststart;
int lastmapped;

// Whether a function after self begins at the statement.
bool LaterFunctionStartsAt(int self, int statement) {
    if (statement >= 0 && (size_t)statement < laststart.size() && laststart[(size_t)statement] > self) return true;
    for (int j = self + 1 > lastmapped ? self + 1 : lastmapped; j < numfunctions; j++)
        if (functions[j].code == statement) return true;
    return false;
}

void CheckControlPaths(const KETL_function *f) {
    int n = numstatements;
    int end = n > f->code && statements[n - 1].op == OP_DONE ? n - 1 : n;
    bool value = ReturnsValue(f);
    if (value) {
        if (end <= f->code) {
            MissingReturn(f);
            return;
        }
        const KETL_statement &last = statements[end - 1];
        bool loops = last.op == OP_GOTO && (int)last.a.ofs <= 0;
        if (last.op != OP_RETURN && !loops) {
            KETL_PR_Warning(WARN_MISSINGRETURN, s_filen, last.linenum, "%s: not all control paths return a value",
                            f->name);
            return;
        }
    }
    int self = (int)(f - functions);
    BranchTargets targets(f->code, end);
    for (int i = f->code; i < end; i++) {
        int op = statements[i].op;
        if (op == OP_RETURN || op == OP_GOTO) {
            int candidate = i + 1;
            if (candidate == end) break;
            int cop = statements[candidate].op;
            bool exempt = cop == OP_RETURN || (!opt_compound_jumps && (cop == OP_GOTO || cop == OP_DONE));
            if (!exempt) exempt = LaterFunctionStartsAt(self, candidate);
            if (!exempt) exempt = targets.LandsOn(candidate);
            if (!exempt)
                KETL_PR_Warning(WARN_UNREACHABLECODE, f->file, statements[candidate].linenum,
                                "%s: contains unreachable code (line %i)", f->name, statements[candidate].linenum);
            i = candidate;   // the candidate is not looked at as a jump
            continue;
        }
        if (value && pr_opcodes[op].associative == 1) {
            bool toend = false;
            for (int o = 0; o < 3; o++)
                if (JumpTarget(i, o) == end) toend = true;
            if (toend) {
                MissingReturn(f);
                return;
            }
        }
    }
}

// Jumps to a RETURN or DONE become that statement; jumps to a GOTO go
// where it goes.
void ThreadJumps(int first) {
    for (int s = first; s < numstatements; s++) {
        KETL_statement &st = statements[s];
        if (!pr_opcodes[st.op].type_a) {
            long long target = s + (long long)(int)st.a.ofs;
            if (target >= 0 && target < numstatements && IsReturn(statements[target].op)) {
                st = statements[target];
                optres_compound_jumps++;
            }
        }
        KETL_sref *ops[3] = {&st.a, &st.b, &st.c};
        for (int o = 0; o < 3; o++) {
            long long target = JumpTarget(s, o);
            int hops = 0;
            while (target >= 0 && target < numstatements && statements[target].op == OP_GOTO) {
                if (++hops > 1000) {
                    KETL_PR_ParseWarning(WARN_GENERAL, "Infinate loop detected");
                    break;
                }
                target = target + (long long)(int)statements[target].a.ofs;
                ops[o]->ofs = (unsigned int)(int)(target - s);
                optres_compound_jumps++;
            }
        }
    }
}

}  // namespace

KETL_statement *KETL_Generate_OP_IF(KETL_sref value, bool keep) {
    return GenerateBranch(value, keep, true);
}

KETL_statement *KETL_Generate_OP_IFNOT(KETL_sref value, bool keep) {
    return GenerateBranch(value, keep, false);
}

KETL_statement *KETL_Generate_OP_GOTO(void) {
    KETL_statement *st = nullptr;
    KETL_PR_StatementFlags(&pr_opcodes[OP_GOTO], nullsref, nullsref, &st, STMTF_DISCARD_RESULT);
    return st;
}

// The global of a parameter slot: "parm0".."parm7", then "$parm8" onward.
KETL_sref KETL_PR_ParmSlot(int slot) {
    if (slot < 0 || slot >= 8 + (int)(sizeof(extra_parms) / sizeof(extra_parms[0]))) return nullsref;
    if (slot < 8) return KETL_sref{&def_parms[slot], 0, type_vector};
    KETL_def *&extra = extra_parms[slot - 8];
    if (!extra) {
        char name[32];
        snprintf(name, sizeof(name), "$parm%u", (unsigned)slot);
        extra = KETL_PR_GetDef(type_vector, name, nullptr, ALLOCATE_CREATE, 0, GETDEF_GENERATED);
        KETL_FreeDef(extra);
    }
    return KETL_sref{extra, 0, extra->type};
}

// The out and inout parameters of the current function, copied back into
// their slots; the parameter locals lead the locals chain in order.
void PR_GenerateReturnOuts(void) {
    KETL_type *type = pr_scope ? pr_scope->type : nullptr;
    if (!type) return;
    KETL_def *local = pr_func.local_head.nextlocal;
    int slot = 0;
    for (int p = 0; p < type->num_parms && local; p++) {
        const KETL_param &parm = type->params[p];
        if (parm.out) {
            KETL_sref dest = KETL_PR_ParmSlot(slot);
            if (!dest.sym) break;   // past the last slot: the declaration was refused
            KETL_ForceUnFreeDef(dest.sym);
            KETL_ForceUnFreeDef(local);
            KETL_StoreToSRef(dest, KETL_sref{local, 0, local->type}, local->type, 0, 0);
        }
        slot += parm.type ? (parm.type->size + 2) / 3 : 1;
        // Past the parameter's components and members.
        local = (local->deftail ? local->deftail : local)->nextlocal;
    }
}

// Every parked body becomes its final statements, in function order.
void KETL_PR_FinaliseFunctions(void) {
    PlaceConstructionCode();
    KETL_PR_BeginUnparking();
    int span = 0;
    for (int i = 0; i < numfunctions; i++)
        if (functions[i].code >= span) span = functions[i].code + 1;
    laststart.assign((size_t)span, -1);
    for (int i = 0; i < numfunctions; i++)
        if (functions[i].code >= 0) laststart[(size_t)functions[i].code] = i;
    lastmapped = numfunctions;
    for (int i = 0; i < numfunctions; i++) {
        KETL_function *f = &functions[i];
        if (!f->parked) continue;
        pr_scope = nullptr;   // resuming appends the parked statements
        KETL_PR_ResumeFunction(f);
        pr_token_line_last = f->endline;
        s_filen = f->file;

        CloseBody(f);
        CheckControlPaths(f);
        KETL_RemapLockedTemps(f->code, numstatements);
        KETL_Marshal_Locals(f->code, numstatements);
        if (asmfile || flag_guiannotate) KETL_WriteAsmFunction(f, f->code);
        if (opt_compound_jumps) ThreadJumps(f->code);
    }
    KETL_PR_EndUnparking();
    std::vector<int>().swap(laststart);
    lastmapped = 0;
    pr_scope = nullptr;
}

namespace {

bool IsCallRow(int op) {
    return (op >= OP_CALL0 && op <= OP_CALL8) || (op >= OP_CALL1H && op <= OP_CALL8H);
}

}  // namespace

// The branch of a short-circuit operator over its right operand: taken on a
// false (and) or true (or) left test. A constant true test needs none.
int KETL_PR_ShortCircuitInfix(KETL_sref test, bool isand, bool own) {
    const uint32_t *value = KETL_SRef_EvalConst(test);
    if (value && KETL_Eval_Truth(value, test.cast)) {
        if (own) KETL_FreeTemp(test);
        return KETL_NO_JUMP;
    }
    KETL_ClobberDef(nullptr);
    KETL_statement *st = isand ? KETL_Generate_OP_IFNOT(test, !own) : KETL_Generate_OP_IF(test, !own);
    return KETL_PR_StatementIndex(st);
}

// The operation of a short-circuit operator after its right operand, with
// the branch landing past the right operand's statements or on the
// operation, or gone when skipping costs more than running them.
KETL_sref KETL_PR_ShortCircuitPostfix(int branch, KETL_opcode *row, KETL_sref left, KETL_sref right) {
    if (branch == KETL_NO_JUMP) return KETL_PR_StatementFlags(row, left, right, nullptr, STMTF_CONSUME);
    KETL_ASSERT(branch > 0 && branch < numstatements && KETL_PR_RowIsJump(statements[branch].op));
    KETL_PR_FlagStatement(branch, STF_EXPRESSIONBRANCH);
    KETL_PR_PatchJump(branch, numstatements);
    int after = numstatements - branch - 1;
    const KETL_statement *next = after == 1 ? &statements[branch + 1] : nullptr;
    auto writesvariable = [](const KETL_sref &operand) { return operand.sym && !operand.sym->temp; };
    if (!after) {
        // The right operand emitted nothing: nothing to skip.
        KETL_UngenerateStatements(branch);
        return KETL_PR_StatementFlags(row, left, right, nullptr, STMTF_CONSUME);
    }
    if (next && !IsCallRow(next->op) && !(OpAssignsToC(next->op) && writesvariable(next->c)) &&
        !(OpAssignsToB(next->op) && writesvariable(next->b))) {
        // One cheap statement: evaluating it is cheaper than the branch.
        statements[branch] = *next;
        numstatements--;
        return KETL_PR_StatementFlags(row, left, right, nullptr, STMTF_CONSUME);
    }
    // The branch lands where the operation begins: an operation the target
    // lacks is several statements, all of which must run.
    optres_logicops++;
    KETL_statement *opst = nullptr;
    int opfirst = numstatements;
    KETL_sref result = KETL_PR_StatementFlags(row, left, right, &opst, STMTF_CONSUME);
    if (opst)
        KETL_PR_PatchJump(branch, opfirst);
    else
        KETL_UngenerateStatements(branch);
    return result;
}
