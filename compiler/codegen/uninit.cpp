// The potentially-uninitialised-variable check: a walk over a function's
// statements that follows forward jumps and both arms of an if/else, asking
// for each local whether some path reads its words before writing them.
// Storage is identified by the address of its value words, so
// sub-definitions (components, members, aliases) overlap their owner.
#include <cstdint>
#include <set>
#include <utility>

#include "codegen.h"

namespace {

// The value words an operand covers, as a half-open address range; empty
// for operands without a definition or without value words.
struct Range {
    uintptr_t low, high;
};

Range OperandRange(const KETL_sref &op) {
    if (!op.sym || !op.sym->symboldata) return {0, 0};
    KETL_type *t = op.cast ? op.cast : op.sym->type;
    int words = t ? t->size : 1;
    if (words < 1) words = 1;
    uintptr_t low = (uintptr_t)(op.sym->symboldata + op.ofs);
    return {low, low + (uintptr_t)words * sizeof(uint32_t)};
}

bool Overlaps(const Range &r, uintptr_t low, uintptr_t high) {
    return r.low < r.high && r.low < high && low < r.high;
}

int Walk(int first, int end, uintptr_t low, uintptr_t high);

// An operand reads or writes part of the watched range: the parts it does
// not cover are followed on their own first; a later read of them decides.
int WalkUncovered(int s, int end, const Range &r, uintptr_t low, uintptr_t high) {
    if (low < r.low) {
        int ret = Walk(s + 1, end, low, r.low);
        if (ret > 0) return ret;
    }
    if (r.high < high) {
        int ret = Walk(s + 1, end, r.high, high);
        if (ret > 0) return ret;
    }
    return 0;
}

// The statement a forward jump of distance d from s lands on, no further
// than end.
int Landing(int s, unsigned int d, int end) {
    long long t = (long long)s + (long long)(int)d;
    return t < end ? (int)t : end;
}

int Walk(int first, int end, uintptr_t low, uintptr_t high) {
    if (end > numstatements) end = numstatements;
    int s = first;
    while (s < end) {
        const KETL_statement &st = statements[s];
        const KETL_opcode &row = pr_opcodes[st.op];

        if (st.op == OP_DONE || st.op == OP_RETURN) {
            if (st.a.cast && st.a.sym && Overlaps(OperandRange(st.a), low, high)) return s;
            return -2;
        }

        // Operand a: always read, except that taking the address counts as
        // initialising. A forward GOTO skips ahead.
        if (row.type_a && st.a.sym) {
            Range r = OperandRange(st.a);
            if (Overlaps(r, low, high)) {
                int ret = WalkUncovered(s, end, r, low, high);
                if (ret > 0) return ret;
                return st.op == OP_GLOBALADDRESS ? -1 : s;
            }
        } else if (!st.a.sym && row.associative == 1 && (int)st.a.ofs > 0) {
            int t = Landing(s, st.a.ofs, end);
            int ret = Walk(s + 1, t, low, high);
            if (ret > 0) return ret;
            s = t;
            continue;
        }

        // Operand b: written by the stores, else read. A conditional forward
        // branch walks its conditional part; an if/else walks both arms.
        if (row.type_b && st.b.sym) {
            Range r = OperandRange(st.b);
            if (Overlaps(r, low, high)) {
                int ret = WalkUncovered(s, end, r, low, high);
                if (ret > 0) return ret;
                return OpAssignsToB(st.op) ? -1 : s;
            }
        } else if (!st.b.sym && row.associative == 1 && (int)st.b.ofs > 0 && !(st.flags & STF_EXPRESSIONBRANCH)) {
            int t = Landing(s, st.b.ofs, end);
            const KETL_statement &before = statements[t - 1];
            if (t - 1 > s && before.op == OP_GOTO && (int)before.a.ofs > 0) {
                int join = Landing(t - 1, before.a.ofs, end);
                int r1 = Walk(s + 1, t - 1, low, high);
                if (r1 > 0) return r1;
                int r2 = Walk(t, join, low, high);
                if (r2 > 0) return r2;
                if (r1 && r2) return r1 == r2 ? r1 : -1;
                s = join;
                continue;
            }
            int ret = Walk(s + 1, t, low, high);
            if (ret > 0) return ret;
            s = t;
            continue;
        }

        // Operand c: the result, else read; a forward jump in c skips ahead.
        if (row.type_c && st.c.sym) {
            Range r = OperandRange(st.c);
            if (Overlaps(r, low, high)) {
                int ret = WalkUncovered(s, end, r, low, high);
                if (ret > 0) return ret;
                return OpAssignsToC(st.op) ? -1 : s;
            }
        } else if (!st.c.sym && row.associative == 1 && (int)st.c.ofs > 0) {
            int t = Landing(s, st.c.ofs, end);
            int ret = Walk(s + 1, t, low, high);
            if (ret > 0) return ret;
            s = t;
            continue;
        }
        s++;
    }
    return 0;
}

// The reads already reported, by local and line: a body is checked when it
// ends and again when it is finalised, and each read is reported once.
std::set<std::pair<const KETL_def *, int>> reported;

}  // namespace

void KETL_ForgetUninitialisedReports(void) {
    reported.clear();
}

// The path walk over the watched words [low, high) from `first` up to `end`.
int KETL_CheckOneUninitialised(int first, int end, const uint32_t *low, const uint32_t *high) {
    return Walk(first, end, (uintptr_t)low, (uintptr_t)high);
}

// Warns about every local of the current function that some path may read
// before setting it, naming the one member or component that decided it
// when there is exactly one.
int KETL_CheckUninitialised(int first, int end) {
    if (pr_error_count) return 1;
    int found = 0;
    for (KETL_def *local = pr_func.local_head.nextlocal; local; local = local->nextlocal) {
        if (local->constant || (local->flags & (DEFF_ISSTATIC | DEFF_ISPARAMETER))) continue;
        if (local->symbolheader != local || local->arraysize || !local->symboldata || !local->type) continue;
        const uint32_t *words = local->symboldata;
        int r = KETL_CheckOneUninitialised(first, end, words, words + local->type->size);
        if (r <= 0) continue;

        // Which part to name: the one sub-definition that answered, or the
        // whole local when none or two of them did.
        KETL_def *named = local, *candidate = nullptr;
        int line = statements[r].linenum;
        if (local->deftail && local->deftail != local) {
            for (KETL_def *sub = local->next; sub; sub = sub->next) {
                if (sub->symboldata && sub->type) {
                    int n = (sub->arraysize > 0 ? sub->arraysize : 1) * sub->type->size;
                    int rs = KETL_CheckOneUninitialised(first, end, sub->symboldata, sub->symboldata + n);
                    if (rs > 0) {
                        line = statements[rs].linenum;
                        if (candidate) {
                            candidate = nullptr;
                            break;
                        }
                        candidate = sub;
                    }
                }
                if (sub == local->deftail) break;
            }
            if (candidate) named = candidate;
        }
        found = 1;
        if (!reported.emplace(named, line).second) continue;
        KETL_PR_Warning(WARN_UNINITIALISED, s_filen, line, "Potentially uninitialised variable %s%s%s",
                        KETL_Colour(COL_SYMBOL), named->name, KETL_Colour(COL_NONE));
    }
    return found;
}
