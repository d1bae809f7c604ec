// The inliner: a call of a function declared inline whose body is straight
// line is replaced by a copy of the body, every operand moved onto
// caller-side storage (the argument values, fresh temporaries for the
// callee's locals and temporaries, the globals themselves), and an inline
// builtin by its value when that is known at compile time. When the
// expansion is declined the statements it produced are taken back and the
// call is generated as usual.
#include <vector>

#include "codegen.h"

namespace {

constexpr int kMaxInlineArgs = 8;
constexpr int kMaxInlineEntries = 64;

// Callee storage at word k of `callee` now lives at word k + diff of
// `caller` (none: reads reach the callee definition's own rules again).
// `owned`: caller is a fresh temporary no other entry names, which a
// write may overwrite in place.
struct InlineEntry {
    KETL_def *caller;
    KETL_def *callee;
    int diff;
    bool owned;
};

struct InlineContext {
    KETL_def *funcdef;
    KETL_function *fn;
    KETL_sref args[kMaxInlineArgs];
    int outmode[kMaxInlineArgs];
    KETL_def *params[kMaxInlineArgs];   // the parameter locals, by position
    int numargs;
    KETL_sref result;
    bool hasresult;
    InlineEntry table[kMaxInlineEntries];
    int numentries;
    const char *error;
};

enum MapMode { MAP_READ, MAP_WRITE, MAP_UPDATE };   // UPDATE: written after being read

// A call's result before anything overwrites the return value.
bool IsReturnAlias(const KETL_def *d) {
    return d && d->aliased && (d->aliased == &def_ret || d->temp);
}

// The storage an operand names: an alias stands for what it aliases, a
// member or element for its header at the word it starts.
void Normalise(KETL_def *&d, unsigned int &o) {
    while (IsReturnAlias(d)) d = d->aliased;
    if (d && !d->temp && d->symbolheader && d->symbolheader != d) {
        o += (unsigned int)d->ofs;
        d = d->symbolheader;
    }
}

// Storage that belongs to one run of the callee: its temporaries and its
// locals other than statics and constants. Everything else is shared by
// caller and callee.
bool IsCalleeLocal(const InlineContext &ctx, const KETL_def *d) {
    if (!d) return false;
    if (d->temp) return true;
    return (d->flags & DEFF_LOCALSCOPE) && d->scope == ctx.fn && !(d->flags & DEFF_ISSTATIC) && !d->constant;
}

int ParamIndex(const InlineContext &ctx, const KETL_def *d) {
    for (int j = 0; j < ctx.numargs; j++)
        if (ctx.params[j] && ctx.params[j] == d) return j;
    return -1;
}

int WordsOf(const KETL_def *d) {
    if (d->temp) return d->symbolsize > 0 ? d->symbolsize : 1;
    int size = d->type ? d->type->size : 1;
    int words = size * (d->arraysize > 0 ? d->arraysize : 1);
    if (d->symbolsize > words) words = d->symbolsize;
    return words > 0 ? words : 1;
}

int CastWords(const KETL_type *cast) {
    return cast && cast->size > 0 ? cast->size : 1;
}

KETL_def *FreshTemp(const KETL_def *d) {
    int words = WordsOf(d);
    KETL_type *type = d->type && d->type->size == words ? d->type : KETL_GenArrayType(type_float, words);
    return KETL_GetTemp(type).sym;
}

// The caller-side place of argument j, as a header and a word offset.
void ArgumentPlace(const InlineContext &ctx, int j, KETL_def **def, unsigned int *ofs) {
    KETL_def *d = ctx.args[j].sym;
    unsigned int o = ctx.args[j].ofs;
    Normalise(d, o);
    *def = d;
    *ofs = o;
}

// Copies the words of callee storage a partial write or an update leaves
// standing from where they lived into the fresh temporary.
void Seed(KETL_def *fresh, KETL_def *from, int fromofs, int words) {
    for (int w = 0; w < words;) {
        int width = words - w >= 3 ? 3 : 1;
        KETL_type *cast = width == 3 ? type_vector : type_float;
        KETL_sref src = {from, (unsigned int)(fromofs + w), cast};
        KETL_sref dst = {fresh, (unsigned int)w, cast};
        KETL_PR_SimpleStatement(&pr_opcodes[width == 3 ? OP_STORE_V : OP_STORE_F], src, dst, nullsref, 0);
        w += width;
    }
}

bool NeedsSeed(MapMode mode, unsigned int o, const KETL_type *cast, const KETL_def *d) {
    return mode == MAP_UPDATE || o != 0 || CastWords(cast) < WordsOf(d);
}

InlineEntry *FindEntry(InlineContext &ctx, const KETL_def *callee) {
    for (int i = 0; i < ctx.numentries; i++)
        if (ctx.table[i].callee == callee) return &ctx.table[i];
    return nullptr;
}

bool SharedWithOther(const InlineContext &ctx, const InlineEntry *entry) {
    for (int i = 0; i < ctx.numentries; i++)
        if (&ctx.table[i] != entry && ctx.table[i].caller == entry->caller) return true;
    return false;
}

KETL_sref Handed(KETL_def *d, unsigned int o, KETL_type *cast) {
    KETL_ForceUnFreeDef(d);
    return KETL_sref{d, o, cast};
}

// The caller-side operand of a callee operand, with one reference on its
// definition; without definition and cast when the table is full.
KETL_sref KETL_PR_InlineFindDef(InlineContext &ctx, KETL_sref op, MapMode mode) {
    KETL_def *d = op.sym;
    unsigned int o = op.ofs;
    if (!d) return KETL_sref{nullptr, o, op.cast};
    Normalise(d, o);
    bool write = mode != MAP_READ;

    InlineEntry *entry = FindEntry(ctx, d);
    if (entry && entry->caller) {
        if (!write) return Handed(entry->caller, (unsigned int)((int)o + entry->diff), op.cast);
        if (!IsCalleeLocal(ctx, d)) {
            KETL_FreeDef(entry->caller);
            entry->caller = KETL_ForceUnFreeDef(d);
            entry->diff = 0;
            entry->owned = false;
            return Handed(d, o, op.cast);
        }
        if (entry->owned && !SharedWithOther(ctx, entry))
            return Handed(entry->caller, (unsigned int)((int)o + entry->diff), op.cast);
        KETL_def *fresh = FreshTemp(d);
        if (NeedsSeed(mode, o, op.cast, d)) Seed(fresh, entry->caller, entry->diff, WordsOf(d));
        KETL_FreeDef(entry->caller);
        entry->caller = fresh;
        entry->diff = 0;
        entry->owned = true;
        return Handed(fresh, o, op.cast);
    }

    int j = ParamIndex(ctx, d);
    if (j >= 0) {
        if (!write || ctx.outmode[j] != PARM_IN) {
            KETL_def *argdef;
            unsigned int argofs;
            ArgumentPlace(ctx, j, &argdef, &argofs);
            return Handed(argdef, o + argofs, op.cast);
        }
    } else if (!IsCalleeLocal(ctx, d)) {
        return Handed(op.sym, op.ofs, op.cast);
    }

    // A local, a temporary or a written in parameter gets a temporary of its own.
    if (!entry) {
        if (ctx.numentries >= kMaxInlineEntries) return nullsref;
        entry = &ctx.table[ctx.numentries++];
        entry->callee = d;
    }
    KETL_def *fresh = FreshTemp(d);
    if (j >= 0 && NeedsSeed(mode, o, op.cast, d)) {
        KETL_def *argdef;
        unsigned int argofs;
        ArgumentPlace(ctx, j, &argdef, &argofs);
        Seed(fresh, argdef, (int)argofs, WordsOf(d));
    }
    entry->caller = fresh;
    entry->diff = 0;
    entry->owned = true;
    return Handed(fresh, o, op.cast);
}

// Records that callee storage (callee, calleeofs) now lives at (caller,
// callerofs); the caller's reference on it passes to the table. 0 when the
// table is full.
int KETL_PR_InlinePushResult(InlineContext &ctx, KETL_def *callee, unsigned int calleeofs, KETL_def *caller,
                             unsigned int callerofs) {
    Normalise(callee, calleeofs);
    int diff = (int)callerofs - (int)calleeofs;
    InlineEntry *entry = FindEntry(ctx, callee);
    if (entry) {
        bool same = entry->caller == caller && entry->diff == diff;
        KETL_FreeDef(entry->caller);
        entry->caller = caller;
        entry->diff = diff;
        entry->owned = same && entry->owned;
        return 1;
    }
    if (ctx.numentries >= kMaxInlineEntries) {
        ctx.error = "too many temps";
        KETL_FreeDef(caller);
        return 0;
    }
    int j = ParamIndex(ctx, callee);
    if (j >= 0 && ctx.outmode[j] != PARM_IN) {
        KETL_FreeDef(caller);
        return 1;
    }
    ctx.table[ctx.numentries++] = InlineEntry{caller, callee, diff, false};
    return 1;
}

bool IsBranch(int row) {
    switch (row) {
    case OP_IF:
    case OP_IFNOT:
    case OP_IFS:
    case OP_IFNOTS:
    case OP_IF_F:
    case OP_IFNOT_F:
    case OP_GOTO:
    case OP_SWITCH_F:
    case OP_SWITCH_V:
    case OP_SWITCH_S:
    case OP_SWITCH_E:
    case OP_SWITCH_FNC:
    case OP_SWITCH_I:
    case OP_CASE:
    case OP_CASERANGE:
        return true;
    default:
        return false;
    }
}

bool IsCall(int row) {
    return (row >= OP_CALL0 && row <= OP_CALL8) || (row >= OP_CALL1H && row <= OP_CALL8H);
}

// The store that moves a value of the type into another place.
int StoreRow(const KETL_type *type) {
    switch (CastWords(type)) {
    case 1:
        return OP_STORE_ENT;
    case 2:
        return KETL_OPCodeValid(OP_STORE_I64) ? OP_STORE_I64 : -1;
    case 3:
        return OP_STORE_V;
    default:
        return -1;
    }
}

// Moves an expanded operation's result into the place the callee wrote;
// the result's reference is consumed, the place's kept.
void MoveResult(KETL_sref result, KETL_sref place) {
    int row = StoreRow(result.cast);
    if (row >= 0) {
        KETL_FreeTemp(KETL_PR_StatementFlags(&pr_opcodes[row], result, place, nullptr, STMTF_AS_IS | STMTF_KEEP_B));
        return;
    }
    int words = CastWords(result.cast);
    for (int w = 0; w < words;) {
        int width = words - w >= 3 ? 3 : 1;
        KETL_type *cast = width == 3 ? type_vector : type_float;
        KETL_sref src = {result.sym, result.ofs + (unsigned int)w, cast};
        KETL_sref dst = {place.sym, place.ofs + (unsigned int)w, cast};
        KETL_PR_SimpleStatement(&pr_opcodes[width == 3 ? OP_STORE_V : OP_STORE_F], src, dst, nullsref, 0);
        w += width;
    }
    KETL_FreeTemp(result);
}

// Whether the function being compiled is the callee or encloses it: its
// body is not complete yet.
bool BeingCompiled(const KETL_function *fn) {
    for (const KETL_function *s = pr_scope; s; s = s->parentscope)
        if (s == fn) return true;
    return false;
}

int ParameterSlots(const KETL_type *type) {
    int slots = 0;
    for (int i = 0; i < type->num_parms; i++) slots += type->params[i].type ? (type->params[i].type->size + 2) / 3 : 1;
    return slots;
}

// An out or inout argument the expansion can write straight into.
bool WritableInPlace(const KETL_ref &ref) {
    if (ref.postinc || ref.readonly || ref.bitofs || KETL_TypeAlignment(ref.cast) != 32) return false;
    if (ref.kind == REF_PLAIN && !ref.index.cast) return true;
    return (ref.kind == REF_PLAIN || ref.kind == REF_ARRAY) && (!ref.index.cast || KETL_SRef_EvalConst(ref.index));
}

void Decline(const InlineContext &ctx, const char *name, const char *reason) {
    KETL_PR_ParseWarning(WARN_GENERAL, "Couldn't inline \"%s\": %s", name ? name : "", reason);
    KETL_PR_ParsePrintDef(WARN_GENERAL, ctx.funcdef);
}

// The mapping of one operand for reading, failing with the operand's
// letter when it cannot be mapped; an operand without cast stays as it is.
bool MapRead(InlineContext &ctx, const KETL_sref &op, KETL_sref *out, const char **reason, const char *letter) {
    if (!op.cast) {
        *out = op;
        return true;
    }
    *out = KETL_PR_InlineFindDef(ctx, op, MAP_READ);
    if (out->cast) return true;
    *reason = letter;
    return false;
}

void Release(const KETL_sref &op, const KETL_sref &original) {
    if (original.cast) KETL_FreeTemp(op);
}

void ReleaseThree(const KETL_statement &st, const KETL_sref &a, const KETL_sref &b, const KETL_sref &c) {
    Release(a, st.a);
    Release(b, st.b);
    Release(c, st.c);
}

// Maps a, b and c for reading; on a failure the mapped ones are released.
bool MapThree(InlineContext &ctx, const KETL_statement &st, KETL_sref *a, KETL_sref *b, KETL_sref *c,
              const char **reason) {
    if (!MapRead(ctx, st.a, a, reason, "unable to determine what a was")) return false;
    if (!MapRead(ctx, st.b, b, reason, "unable to determine what b was")) {
        Release(*a, st.a);
        return false;
    }
    if (!MapRead(ctx, st.c, c, reason, "unable to determine what c was")) {
        Release(*a, st.a);
        Release(*b, st.b);
        return false;
    }
    return true;
}

// Copies the callee's statements. Null when the whole body was expanded,
// else the reason it was not.
const char *ExpandBody(InlineContext &ctx, const KETL_statement *body, int count) {
    const char *reason = nullptr;
    const char *const kA = "unable to determine what a was", *const kB = "unable to determine what b was",
                      *const kC = "unable to determine what c was";
    KETL_type *rettype = ctx.fn->type->aux_type ? ctx.fn->type->aux_type : type_void;
    for (int k = 0; k < count && !ctx.error; k++) {
        const KETL_statement st = body[k];
        int row = st.op;
        const KETL_opcode &op = pr_opcodes[row];

        if (row == OP_RETURN || row == OP_DONE) {
            KETL_sref value = st.a.sym ? KETL_PR_InlineFindDef(ctx, st.a, MAP_READ) : nullsref;
            if (value.sym) {
                ctx.result = value;
            } else if (rettype->type == ev_void) {
                ctx.result = KETL_sref{nullptr, 0, type_void};
            } else {
                return "OP_RETURN no a";
            }
            ctx.hasresult = true;
            return nullptr;
        }
        if (IsBranch(row)) return "function contains branches";

        if (row == OP_BOUNDCHECK) {
            KETL_sref index;
            if (!MapRead(ctx, st.a, &index, &reason, kA)) return reason;
            if (const uint32_t *value = KETL_SRef_EvalConst(index)) {
                int64_t i = KETL_Eval_Int(value, index.cast);
                if (i < (int64_t)st.c.ofs || i >= (int64_t)st.b.ofs)
                    KETL_PR_ParseWarning(WARN_GENERAL, "constant value exceeds bounds failed bounds check while inlining");
            } else {
                KETL_PR_SimpleStatement(&pr_opcodes[row], index, st.b, st.c, 0);
            }
            if (st.a.sym) {
                if (!KETL_PR_InlinePushResult(ctx, st.a.sym, st.a.ofs, index.sym, index.ofs)) return ctx.error;
            } else {
                KETL_FreeTemp(index);
            }
            continue;
        }

        if (IsCall(row)) {
            KETL_sref a, b, c;
            if (!MapThree(ctx, st, &a, &b, &c, &reason)) return reason;
            // A generated array accessor reaches the callee's own array, not its copy.
            KETL_def *array = a.sym && !IsReturnAlias(a.sym) ? a.sym->aliased : nullptr;
            if (array && IsCalleeLocal(ctx, array->symbolheader ? array->symbolheader : array)) {
                ReleaseThree(st, a, b, c);
                return kA;
            }
            if (InlineEntry *ret = FindEntry(ctx, &def_ret)) {
                KETL_FreeDef(ret->caller);
                ret->caller = nullptr;
                ret->owned = false;
            }
            KETL_ClobberDef(&def_ret);
            ReleaseThree(st, a, b, c);
            KETL_LockActiveTemps(a.sym);
            KETL_PR_SimpleStatement(&pr_opcodes[row], a, b, c, 0);
            ketl_usefulstatement = 1;
            KETL_type *called = a.cast;
            KETL_type *returns = called && called->type == ev_function
                                     ? (called->aux_type ? called->aux_type : type_void)
                                     : type_variant;
            KETL_sref alias = KETL_GetAliasTemp(nullsref, returns);
            if (!KETL_PR_InlinePushResult(ctx, &def_ret, 0, alias.sym, 0)) return ctx.error;
            continue;
        }

        if (op.flags & (OPF_STOREPTR | OPF_STOREFIELD)) {
            KETL_sref a, b, c;
            if (!MapThree(ctx, st, &a, &b, &c, &reason)) return reason;
            KETL_PR_SimpleStatement(&pr_opcodes[row], a, b, c, 0);
            ketl_usefulstatement = 1;
            ReleaseThree(st, a, b, c);
            continue;
        }

        if (op.associative == 1 && (OpAssignsToB(row) || (op.flags & OPF_STOREPTROP))) {
            KETL_sref a, b;
            if (!MapRead(ctx, st.a, &a, &reason, kA)) return reason;
            bool pointer = (op.flags & OPF_STOREPTROP) != 0;
            bool update = op.opname && strcmp(op.opname, "=") != 0;
            b = !st.b.cast ? st.b
                : pointer  ? KETL_PR_InlineFindDef(ctx, st.b, MAP_READ)
                           : KETL_PR_InlineFindDef(ctx, st.b, update ? MAP_UPDATE : MAP_WRITE);
            if (st.b.cast && !b.cast) {
                Release(a, st.a);
                return kB;
            }
            KETL_FreeTemp(KETL_PR_StatementFlags(&pr_opcodes[row], a, b, nullptr, STMTF_KEEP_B));
            ketl_usefulstatement = 1;
            // The callee's b now lives where the store wrote it.
            if (pointer || !st.b.sym) {
                Release(b, st.b);
            } else if (!KETL_PR_InlinePushResult(ctx, st.b.sym, st.b.ofs, b.sym, b.ofs)) {
                return ctx.error;
            }
            continue;
        }

        if (OpAssignsToC(row)) {
            KETL_sref a, b;
            if (!MapRead(ctx, st.a, &a, &reason, kA)) return reason;
            if (!MapRead(ctx, st.b, &b, &reason, kB)) {
                Release(a, st.a);
                return reason;
            }
            if (op.associative == 0 && op.type_c && *op.type_c != type_void) {
                KETL_sref place = st.c.cast ? KETL_PR_InlineFindDef(ctx, st.c, MAP_WRITE) : nullsref;
                KETL_sref value = KETL_PR_StatementFlags(&pr_opcodes[row], a, b, nullptr, STMTF_AS_IS);
                if (!st.c.sym) {
                    KETL_FreeTemp(place);
                    KETL_FreeTemp(value);
                    continue;
                }
                if (place.cast && value.cast && !KETL_SRef_EvalConst(value)) {
                    MoveResult(value, place);
                    if (!KETL_PR_InlinePushResult(ctx, st.c.sym, st.c.ofs, place.sym, place.ofs)) return ctx.error;
                } else {
                    KETL_FreeTemp(place);
                    if (!KETL_PR_InlinePushResult(ctx, st.c.sym, st.c.ofs, value.sym, value.ofs)) return ctx.error;
                }
                continue;
            }
            KETL_sref c;
            if (!MapRead(ctx, st.c, &c, &reason, kC)) {
                Release(a, st.a);
                Release(b, st.b);
                return reason;
            }
            KETL_PR_SimpleStatement(&pr_opcodes[row], a, b, c, 0);
            ReleaseThree(st, a, b, c);
            continue;
        }
        return "nonstandard opcode form";
    }
    if (ctx.error) return ctx.error;
    if (rettype->type != ev_void) return "missing return type";
    ctx.result = KETL_sref{nullptr, 0, type_void};
    ctx.hasresult = true;
    return nullptr;
}

// Storage of the caller that only the caller's own code writes: its
// temporaries, constants and its own (not static) locals.
bool PrivateToCaller(const KETL_def *d) {
    if (!d || d->temp || d->constant) return true;
    return (d->flags & DEFF_LOCALSCOPE) && d->scope == pr_scope && !(d->flags & DEFF_ISSTATIC);
}

// An in parameter reads its argument where the caller keeps it. When the
// body could change that place before reading the parameter (a global it
// writes or a call could write, a local a pointer could reach, a variable
// an inout parameter also names), the value is copied first, as a call
// would have.
void ProtectArguments(InlineContext &ctx, const KETL_statement *body, int count) {
    bool calls = false, pointers = false;
    for (int k = 0; k < count; k++) {
        const KETL_opcode &op = pr_opcodes[body[k].op];
        if (IsCall(body[k].op)) calls = true;
        if (op.flags & (OPF_STOREPTR | OPF_STOREPTROP)) pointers = true;
    }
    for (int j = 0; j < ctx.numargs; j++) {
        if (ctx.outmode[j] != PARM_IN || !ctx.params[j]) continue;
        KETL_def *argdef;
        unsigned int argofs;
        ArgumentPlace(ctx, j, &argdef, &argofs);
        if (!argdef || (argdef->temp || argdef->constant)) continue;
        bool hazard = pointers;
        if (!PrivateToCaller(argdef)) {
            hazard = hazard || calls;
            for (int k = 0; k < count && !hazard; k++) {
                const KETL_statement &st = body[k];
                const KETL_sref *written = OpAssignsToB(st.op) ? &st.b : OpAssignsToC(st.op) ? &st.c : nullptr;
                if (!written || !written->sym) continue;
                KETL_def *d = written->sym;
                unsigned int o = written->ofs;
                Normalise(d, o);
                hazard = d == argdef;
            }
        }
        for (int i = 0; i < ctx.numargs && !hazard; i++) {
            if (ctx.outmode[i] == PARM_IN) continue;
            KETL_def *other;
            unsigned int otherofs;
            ArgumentPlace(ctx, i, &other, &otherofs);
            hazard = other == argdef;
        }
        if (!hazard || ctx.numentries >= kMaxInlineEntries) continue;
        KETL_def *fresh = FreshTemp(ctx.params[j]);
        Seed(fresh, argdef, (int)argofs, WordsOf(ctx.params[j]));
        ctx.table[ctx.numentries++] = InlineEntry{fresh, ctx.params[j], 0, true};
    }
}

// The value a call yields is a value: one that still names a place the
// caller can write (a variable, a global) is copied into a temporary.
void DetachResult(InlineContext &ctx) {
    KETL_sref &r = ctx.result;
    if (!r.sym || !r.cast || r.cast->type == ev_void || r.sym->temp || r.sym->constant || IsReturnAlias(r.sym))
        return;
    KETL_sref copy = KETL_GetTemp(r.cast);
    MoveResult(r, copy);
    r = copy;
}

// After a declined attempt the call is generated from the values already
// read: each argument becomes a plain reference to its value, so nothing
// is evaluated twice. Out and inout arguments stay assignable.
void RestoreArguments(InlineContext &ctx, KETL_ref *args) {
    for (int i = 0; i < ctx.numargs; i++) {
        int readonly = ctx.outmode[i] == PARM_IN;
        KETL_PR_BuildRef(&args[i], REF_PLAIN, ctx.args[i], nullsref, ctx.args[i].cast, readonly, 0);
    }
}

}  // namespace

bool KETL_PR_InlineFunctionCall(KETL_sref func, KETL_ref *args, int count, KETL_sref *result) {
    InlineContext ctx{};
    ctx.funcdef = func.sym;
    const char *defname = func.sym->name;

    KETL_type *type = func.cast;
    const uint32_t *value = KETL_SRef_EvalConst(func);
    // A function declared but without a body yet has nothing to expand.
    if (value && value[0] == 0) return false;
    if (!value || count > kMaxInlineArgs || count < 0 || value[0] >= (uint32_t)numfunctions || func.sym->arraysize ||
        !type || type->type != ev_function || type->num_parms != count ||
        (type->flags & (TYPEFL_VARARGS | TYPEFL_VARGS_COUNT)) ||
        // A result wider than a vector travels through a pointer the call
        // sets up, and parameters past the eighth slot through the callee's
        // own copies: neither exists without the call.
        (type->aux_type && type->aux_type->size > 3) || ParameterSlots(type) > kMaxInlineArgs) {
        Decline(ctx, defname, "inconsistent context");
        return false;
    }
    KETL_function *fn = &functions[value[0]];
    ctx.fn = fn;
    if (fn->type != type) {
        Decline(ctx, fn->name, "function was cast");
        return false;
    }
    if (fn->code > 0 && !fn->parked && BeingCompiled(fn)) {
        Decline(ctx, fn->name, "function calls itself");
        return false;
    }
    for (int i = 0; i < count; i++) {
        if (type->params[i].out != PARM_IN && !WritableInPlace(args[i])) {
            Decline(ctx, fn->name, "out argument is not a variable");
            return false;
        }
    }

    // The arguments, read once, and the parameter locals they stand for.
    ctx.numargs = count;
    for (int i = 0; i < count; i++) {
        ctx.outmode[i] = type->params[i].out;
        ctx.args[i] = KETL_RefToDef(&args[i], true);
    }
    KETL_def *local = fn->firstlocal;
    for (int i = 0; i < count && local; i++) {
        if (!type->params[i].type) continue;
        ctx.params[i] = local;
        local = (local->deftail ? local->deftail : local)->nextlocal;
    }

    bool expanded = false;
    if (fn->code <= 0) {
        KETL_sref folded = KETL_FoldInlineBuiltin(fn->name, ctx.args, count);
        if (folded.cast) {
            ctx.result = folded;
            expanded = true;
        }
    } else {
        if (count > 0 && ctx.args[0].sym && ctx.args[0].sym->aliased == &def_ret) KETL_ClobberDef(&def_ret);
        KETL_ClobberDef(nullptr);
        int first = KETL_PR_Mark();
        const KETL_statement *body = fn->parked ? fn->parked : &statements[fn->code];
        int length = fn->parked ? fn->numparked : first - fn->code;
        if (length < 0) length = 0;
        // A body parked in the statement table may move as the expansion
        // appends: it is read from a copy.
        std::vector<KETL_statement> copy;
        if (KETL_PR_ParkedInTable(fn)) {
            copy.assign(body, body + length);
            body = copy.data();
        }
        ProtectArguments(ctx, body, length);
        const char *reason = ExpandBody(ctx, body, length);
        if (!reason && ctx.hasresult) DetachResult(ctx);
        if (!reason && ctx.error) reason = ctx.error;
        if (reason) {
            Decline(ctx, fn->name, reason);
            if (ctx.hasresult) KETL_FreeTemp(ctx.result);
            ctx.hasresult = false;
        }
        for (int i = 0; i < ctx.numentries; i++) KETL_FreeDef(ctx.table[i].caller);
        if (!ctx.hasresult) {
            KETL_UngenerateStatements(first);
        } else {
            expanded = true;
        }
    }

    if (!expanded) {
        RestoreArguments(ctx, args);
        return false;
    }
    for (int i = count - 1; i >= 0; i--) KETL_FreeTemp(ctx.args[i]);
    optres_inlines++;
    func.sym->flags |= DEFF_USED;
    KETL_FreeTemp(func);
    *result = ctx.result;
    return true;
}
