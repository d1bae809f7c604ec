// Function calls: the compile-time services ahead of a call (folding of
// intrinsics, builtin argument checks), then the call proper: an optional
// new self swapped in, the arguments moved into their parameter slots (three
// words each: "parm0".."parm7", then the "$parm%u" globals), the call
// opcode, the result as an alias of the return value, and the out and inout
// arguments copied back from their slots. The operand wrappers serve the
// code generator's own calls (accessors, array setters, support functions).
#include <vector>

#include "codegen.h"

namespace {

// Accessor, bool and bitfield types as the base type whose words they take.
KETL_type *StorageType(KETL_type *type) {
    while (type && (type->type == ev_accessor || type->type == ev_boolean || type->type == ev_bitfield) &&
           type->parentclass)
        type = type->parentclass;
    return type;
}

int Words(KETL_type *type) {
    type = StorageType(type);
    return type ? type->size : 0;
}

// The alignment of a reference's place in bits; a place of no type counts
// as word-aligned, a type recorded without one as not (0).
int Alignment(const KETL_ref &ref) {
    const KETL_type *type = ref.cast ? ref.cast : ref.base.cast;
    return type ? KETL_TypeAlignment(type, 0) : 32;
}

// The words a reference's value takes.
int RefWords(const KETL_ref &ref) {
    return Words(ref.cast ? ref.cast : ref.base.cast);
}

// Slots a parameter of the type takes.
int SlotCount(KETL_type *type) {
    return (Words(type) + 2) / 3;
}

KETL_def *Header(KETL_def *def) {
    return def && def->symbolheader ? def->symbolheader : def;
}

// Whether an operand names the given operand's storage word (same symbol
// header and word offset).
bool SameStorage(const KETL_sref &op, const KETL_sref &what) {
    return op.sym && what.sym && Header(op.sym) == Header(what.sym) && op.ofs == what.ofs;
}

// One parameter slot of the call being built: the operand holding its
// value (none for an out parameter), the statement count when that value
// started to be produced, and whether the entry carries a reference.
struct CallSlot {
    KETL_sref value;
    int from;
    bool owned;
};

// The state of one call while its arguments are placed.
struct CallState {
    KETL_sref func;
    KETL_type *type;              // the called type
    bool hform;                   // CALL1H..CALL8H carry slots 0 and 1 in b and c
    CallSlot slots[KETL_MAX_PARMSLOTS];
    int numslots;
};

// Parse error 114 for a slot past the last one.
void TouchSlot(const CallState &cs, int slot) {
    if (slot >= KETL_MAX_PARMSLOTS)
        KETL_PR_ParseErrorPrintSRef(ERR_TOOMANYPARAMS, cs.func, "Function call needs too much paramater storage");
}

// A slot's parameter global, without reference.
KETL_sref ParmGlobal(const CallState &cs, int slot) {
    TouchSlot(cs, slot);
    return KETL_PR_ParmSlot(slot);
}

void Record(CallState &cs, int slot, KETL_sref value, int from, bool owned) {
    TouchSlot(cs, slot);
    cs.slots[slot] = CallSlot{value, from, owned};
    if (slot + 1 > cs.numslots) cs.numslots = slot + 1;
}

// The opcodes of a move of 1, 2 or 3 words (index by width; -1 none).
struct MoveForm {
    int rows[4];
};
const MoveForm kCopy = {{-1, OP_STORE_F, OP_STORE_I64, OP_STORE_V}};
const MoveForm kLoadA = {{-1, OP_LOADA_F, OP_LOADA_I64, OP_LOADA_V}};
const MoveForm kFetch = {{-1, OP_FETCH_GBL_F, -1, -1}};
const MoveForm kLoadP = {{-1, OP_LOADP_F, OP_LOADP_I64, OP_LOADP_V}};
const MoveForm kLoadF = {{-1, OP_LOADF_F, OP_LOADF_I64, OP_LOADF_V}};

// The width of the chunk at word w of n: up to the end of its slot, cut to
// what remains, narrowed until the form has a valid opcode of that width.
int ChunkWidth(const MoveForm &form, int w, int n) {
    int width = 3 - w % 3;
    if (width > n - w) width = n - w;
    while (width > 1 && (form.rows[width] < 0 || !KETL_OPCodeValid(form.rows[width]))) width--;
    return width;
}

KETL_type *ChunkType(int width) {
    return width == 3 ? type_vector : width == 2 ? type_int64 : type_float;
}

// The index of a load chunk at word w, as the kind the load takes, with one
// reference: a constant is offset at compile time, otherwise w is added.
KETL_sref ChunkIndex(KETL_sref index, int kind, int w) {
    KETL_sref idx;
    if (!index.cast) {
        idx = kind == ev_integer ? KETL_MakeUIntConst(0) : KETL_MakeFloatConst(0);
    } else {
        KETL_UnFreeTemp(index);
        idx = KETL_SupplyConversion(index, kind);
    }
    if (!w) return idx;
    if (const uint32_t *v = KETL_SRef_EvalConst(idx)) {
        KETL_sref moved = kind == ev_integer ? KETL_MakeIntConst(KETL_Eval_Int(v, idx.cast) + w)
                                             : KETL_MakeFloatConst(KETL_Eval_Float(v, idx.cast) + (float)w);
        KETL_FreeTemp(idx);
        return moved;
    }
    if (kind == ev_integer)
        return KETL_PR_StatementFlags(&pr_opcodes[OP_ADD_I], idx, KETL_MakeIntConst(w), nullptr, STMTF_CONSUME);
    return KETL_PR_StatementFlags(&pr_opcodes[OP_ADD_F], idx, KETL_MakeFloatConst((float)w), nullptr, STMTF_CONSUME);
}

// How an argument's words reach its slots without a copy in between.
enum LoadKind { LOAD_NONE, LOAD_ARRAY, LOAD_FETCH, LOAD_POINTER, LOAD_FIELD };

LoadKind ChooseLoad(const KETL_ref &ref) {
    switch (ref.kind) {
    case REF_PLAIN:
    case REF_ARRAY:
        if (!ref.index.cast || KETL_SRef_EvalConst(ref.index)) return LOAD_NONE;
        if (KETL_OPCodeValid(OP_LOADA_F)) return LOAD_ARRAY;
        if (ref.base.sym && (ref.base.sym->flags & DEFF_LENGTHPREFIX) && KETL_OPCodeValid(OP_FETCH_GBL_F))
            return LOAD_FETCH;
        return LOAD_NONE;
    case REF_DEREF:
        return LOAD_POINTER;
    case REF_FIELD:
        return LOAD_FIELD;
    default:
        return LOAD_NONE;
    }
}

// Loads an argument straight from its storage into the parameter globals,
// from slot s on; returns the next free slot.
int LoadArgument(CallState &cs, KETL_ref &ref, LoadKind load, bool inout, int s) {
    const MoveForm &form = load == LOAD_ARRAY    ? kLoadA
                           : load == LOAD_FETCH  ? kFetch
                           : load == LOAD_POINTER ? kLoadP
                                                  : kLoadF;
    if (inout) {
        // The copy-back after the call stores through them again.
        KETL_UnFreeTemp(ref.base);
        KETL_UnFreeTemp(ref.index);
    }
    int n = RefWords(ref);
    KETL_sref parm = nullsref;
    for (int w = 0; w < n;) {
        int width = ChunkWidth(form, w, n);
        KETL_type *cast = ChunkType(width);
        if (w % 3 == 0) {
            parm = ParmGlobal(cs, s);
            Record(cs, s, parm, numstatements, false);
            s++;
        }
        KETL_sref dest = {parm.sym, parm.ofs + (unsigned int)(w % 3), cast};
        KETL_sref a = ref.base, b;
        switch (load) {
        case LOAD_ARRAY:
            a.ofs += (unsigned int)w;
            b = ChunkIndex(ref.index, ev_integer, 0);
            break;
        case LOAD_FETCH:
            b = ChunkIndex(ref.index, ev_float, w);
            break;
        case LOAD_POINTER:
            b = ChunkIndex(ref.index, ev_integer, w);
            break;
        default:
            if (KETL_SRef_EvalConst(ref.index)) {
                b = ref.index;
                b.ofs += (unsigned int)w;
                KETL_UnFreeTemp(b);
            } else {
                // The field's value taken as an integer offset.
                KETL_sref field = {ref.index.sym, ref.index.ofs, type_integer};
                KETL_UnFreeTemp(field);
                b = w ? KETL_PR_StatementFlags(&pr_opcodes[OP_ADD_I], field, KETL_MakeIntConst(w), nullptr, STMTF_CONSUME)
                      : field;
            }
            break;
        }
        KETL_PR_SimpleStatement(&pr_opcodes[form.rows[width]], a, b, dest, 0);
        KETL_FreeTemp(b);
        w += width;
    }
    KETL_FreeTemp(ref.base);
    KETL_FreeTemp(ref.index);
    return s;
}

// Reads an argument's value and records it from slot s on: a value of up
// to three words as it is, a wider one copied slot by slot into vector
// temporaries. Returns the next free slot.
int CopyArgument(CallState &cs, KETL_ref &ref, bool inout, int s) {
    int from = numstatements;
    KETL_sref value = KETL_RefToDef(&ref, !inout);
    int n = Words(value.cast);
    if (n <= 3) {
        Record(cs, s, value, from, true);
        return s + 1;
    }
    KETL_sref slot = nullsref;
    for (int w = 0; w < n;) {
        int width = ChunkWidth(kCopy, w, n);
        KETL_type *cast = ChunkType(width);
        if (w % 3 == 0) {
            TouchSlot(cs, s);
            slot = KETL_GetTemp(type_vector);
            Record(cs, s, slot, numstatements, true);
            s++;
        }
        // The value keeps a reference until its last chunk.
        if (w + width < n) KETL_UnFreeTemp(value);
        KETL_sref src = {value.sym, value.ofs + (unsigned int)w, cast};
        KETL_sref dst = {slot.sym, slot.ofs + (unsigned int)(w % 3), cast};
        KETL_FreeTemp(KETL_PR_StatementFlags(&pr_opcodes[kCopy.rows[width]], src, dst, nullptr, STMTF_KEEP_B));
        w += width;
    }
    return s;
}

// Whether an operand of a statement names the definition (by symbol header).
bool Touches(const KETL_sref &op, const KETL_def *header) {
    return op.sym && Header(op.sym) == header;
}

// A slot value that is a temporary nothing but the slot refers to, written
// and never read since the slot's value started: those statements write
// the parameter global instead. True when one was rewritten.
bool Retarget(const CallSlot &slot, const KETL_sref &parm) {
    KETL_def *temp = Header(slot.value.sym);
    if (!temp || !temp->temp || temp->refcount != 1) return false;
    // Offsets are kept: only a temporary that fits the slot from its first
    // word can move into it.
    if (slot.value.ofs || temp->symbolsize > 3) return false;
    KETL_def *parmheader = Header(parm.sym);
    for (int s = slot.from; s < numstatements; s++) {
        const KETL_statement &st = statements[s];
        if (Touches(st.a, parmheader) || Touches(st.b, parmheader) || Touches(st.c, parmheader)) return false;
        if (Touches(st.a, temp)) return false;
        if (Touches(st.b, temp) && !OpAssignsToB(st.op)) return false;
        if (Touches(st.c, temp) && !OpAssignsToC(st.op)) return false;
    }
    bool rewritten = false;
    for (int s = slot.from; s < numstatements; s++) {
        KETL_statement &st = statements[s];
        for (KETL_sref *op : {&st.a, &st.b, &st.c}) {
            if (!Touches(*op, temp)) continue;
            op->sym = parm.sym;
            rewritten = true;
        }
    }
    return rewritten;
}

// Moves the recorded values into their parameter globals.
void FillParameterGlobals(CallState &cs) {
    for (int s = cs.hform ? 2 : 0; s < cs.numslots; s++) {
        CallSlot &slot = cs.slots[s];
        KETL_sref parm = ParmGlobal(cs, s);
        if (!slot.value.cast) continue;
        if (slot.owned && Retarget(slot, parm)) {
            KETL_FreeTemp(slot.value);
        } else if (!KETL_SameOperand(slot.value, parm)) {
            int row;
            switch (Words(slot.value.cast)) {
            case 3:
                row = OP_STORE_V;
                break;
            case 2:
                row = KETL_OPCodeValid(OP_STORE_I64) ? OP_STORE_I64 : OP_STORE_V;
                break;
            case 1:
                row = OP_STORE_F;
                break;
            default:
                KETL_PR_ParseErrorPrintSRef(ERR_UNSUPPORTED, cs.func, "arg storage not 1, 2, or 3.");
            }
            if (!slot.owned) KETL_UnFreeTemp(slot.value);
            KETL_PR_StatementFlags(&pr_opcodes[row], slot.value, KETL_MakeSRefForce(parm.sym, parm.ofs, parm.cast),
                                   nullptr, STMTF_DISCARD_RESULT);
        } else if (slot.owned) {
            KETL_FreeTemp(slot.value);
        }
        slot.value = parm;
        slot.owned = false;
    }
}

// Whether storing into the reference can emit a call, which would overwrite
// the parameter globals the other out arguments still wait in.
bool StoreMayCall(const KETL_ref &ref) {
    if (ref.kind == REF_ACCESSOR) return true;
    if (ref.kind != REF_PLAIN && ref.kind != REF_ARRAY) return false;
    if (!ref.index.cast || KETL_SRef_EvalConst(ref.index)) return false;
    return !KETL_OPCodeValid(OP_GLOBALADDRESS) && !KETL_OPCodeValid(OP_GSTOREP_F);
}

bool IsSelf(const KETL_sref &op, const KETL_sref &self) {
    return SameStorage(op, self);
}

// Points an operand of a reference at another definition, moving its
// reference along.
void Reaim(KETL_sref &op, const KETL_sref &to) {
    KETL_FreeTemp(op);
    op.sym = to.sym;
    op.ofs = to.ofs;
    KETL_UnFreeTemp(op);
}

}  // namespace

KETL_sref KETL_PR_GenerateFunctionCallRef(KETL_sref newself, KETL_sref func, KETL_ref *args, int count) {
    const char *name = KETL_GetSRefName(func.sym, func.cast);
    if (count > KETL_MAX_PARMSLOTS)
        KETL_PR_ParseErrorPrintSRef(ERR_TOOMANYPARAMS, func, "Function call needs too much paramater storage");

    if (opt_constantarithmatic) {
        KETL_sref folded = KETL_FoldIntrinsicCall(name, args, count);
        if (folded.cast) {
            for (int i = 0; i < count; i++) KETL_PR_DiscardRef(&args[i]);
            KETL_FreeTemp(func);
            KETL_FreeTemp(newself);
            return folded;
        }
    }
    KETL_CheckBuiltinArgs(name, args, count);
    if (func.sym) KETL_DefExtraFor(func.sym).timescalled++;
    if (!newself.cast && func.sym && func.sym->constant && (func.sym->flags & DEFF_ALLOWINLINE)) {
        KETL_sref inlined;
        if (KETL_PR_InlineFunctionCall(func, args, count, &inlined)) {
            ketl_usefulstatement = 1;
            return inlined;
        }
    }

    CallState cs;
    cs.func = func;
    cs.type = func.cast;
    cs.hform = KETL_OPCodeValid(OP_CALL1H);
    cs.numslots = 0;

    KETL_type *rettype = type_variant;
    KETL_sref retpointer = nullsref;
    if (cs.type && cs.type->type == ev_function) {
        rettype = cs.type->aux_type ? cs.type->aux_type : type_void;
        if (Words(rettype) > 3) retpointer = KETL_GetTemp(KETL_PR_PointerType(rettype));
    } else if (!cs.type || cs.type->type != ev_variant) {
        KETL_PR_ParseErrorPrintSRef(ERR_NOTAFUNCTION, func, "not a function");
    }
    KETL_param *params = cs.type->type == ev_function ? cs.type->params : nullptr;
    int numparams = params ? cs.type->num_parms : 0;

    // A new self for the call; the caller's self waits in a temporary, and
    // arguments naming self read that.
    KETL_sref self = nullsref, oldself = nullsref;
    // Only the arguments' entries are read: only those are cleared.
    bool reaimedbase[KETL_MAX_PARMSLOTS], reaimedindex[KETL_MAX_PARMSLOTS];
    memset(reaimedbase, 0, (size_t)(count > 0 ? count : 0));
    memset(reaimedindex, 0, (size_t)(count > 0 ? count : 0));
    if (newself.cast) {
        self = KETL_PR_GetSRef(type_entity, "self", nullptr, ALLOCATE_CREATE, 0, 0);
        if (!KETL_SameOperand(newself, self)) {
            oldself = KETL_GetTemp(pr_classtype ? pr_classtype : type_entity);
            KETL_PR_SimpleStatement(&pr_opcodes[OP_STORE_ENT], self, oldself, nullsref, 0);
            KETL_PR_SimpleStatement(&pr_opcodes[OP_STORE_ENT], newself, self, nullsref, 0);
            for (int i = 0; i < count; i++) {
                if ((reaimedbase[i] = IsSelf(args[i].base, self))) Reaim(args[i].base, oldself);
                if ((reaimedindex[i] = IsSelf(args[i].index, self))) Reaim(args[i].index, oldself);
            }
        }
        KETL_FreeTemp(newself);
    }

    // The arguments into their slots.
    int s = 0;
    for (int i = 0; i < count; i++) {
        KETL_ref &ref = args[i];
        const KETL_param *parm = i < numparams ? &params[i] : nullptr;
        int mode = parm ? (int)parm->out : (int)PARM_IN;
        if (mode == PARM_OUT) {
            Record(cs, s, nullsref, numstatements, false);
            s += SlotCount(parm->type);
            continue;
        }
        bool inout = mode == PARM_INOUT;
        if (cs.hform && s < 2 && RefWords(ref) <= 3) {
            KETL_sref value = KETL_RefToDef(&ref, !inout);
            Record(cs, s, value, numstatements, true);
            s++;
            continue;
        }
        if (ref.postinc || Alignment(ref) != 32) {
            KETL_sref value = KETL_RefToDef(&ref, true);
            KETL_PR_BuildRef(&ref, REF_PLAIN, value, nullsref, value.cast, 1, 0);
        }
        LoadKind load = ChooseLoad(ref);
        s = load == LOAD_NONE ? CopyArgument(cs, ref, inout, s) : LoadArgument(cs, ref, load, inout, s);
    }
    if (s > cs.numslots) cs.numslots = s;   // trailing out parameters
    FillParameterGlobals(cs);

    if (cs.type->flags & TYPEFL_VARGS_COUNT) {
        KETL_sref vacount = KETL_PR_GetSRef(type_float, "__va_count", nullptr, ALLOCATE_CREATE, 0, 0);
        KETL_PR_StatementFlags(&pr_opcodes[OP_STORE_F], KETL_MakeFloatConst((float)count), vacount, nullptr,
                               STMTF_DISCARD_RESULT);
    }
    if (cs.hform) {
        // A result of a call just made travels as the return value itself.
        for (int i = 0; i < 2 && i < cs.numslots; i++) {
            KETL_sref &v = cs.slots[i].value;
            if (!v.sym || v.sym->aliased != &def_ret || v.sym->temp || v.sym->refcount != 1) continue;
            KETL_sref ret = {&def_ret, v.ofs, v.cast};
            KETL_FreeTemp(v);
            KETL_ForceUnFreeDef(&def_ret);
            v = ret;
            break;
        }
    }
    KETL_ClobberDef(&def_ret);
    if (cs.hform) {
        for (int i = 0; i < 2 && i < cs.numslots; i++) {
            CallSlot &slot = cs.slots[i];
            if (!slot.value.sym) continue;
            slot.value.sym->flags |= DEFF_USED;
            if (slot.owned) KETL_FreeTemp(slot.value);
        }
    }
    KETL_LockActiveTemps(func.sym);

    if (retpointer.cast) {
        KETL_sref words = KETL_MakeUIntConst((uint64_t)Words(rettype));
        KETL_PR_SimpleStatement(&pr_opcodes[OP_PUSH], words, nullsref, retpointer, 0);
        KETL_FreeTemp(words);
        int row = KETL_OPCodeValid(OP_STORE_P) ? OP_STORE_P : OP_STORE_F;
        KETL_PR_StatementFlags(&pr_opcodes[row], retpointer, KETL_MakeSRefForce(&def_ret, 0, retpointer.cast),
                               nullptr, STMTF_KEEP_A | STMTF_DISCARD_RESULT);
    }

    int callrow = cs.numslots > 8 ? 8 : cs.numslots;
    callrow = !callrow ? OP_CALL0 : (cs.hform ? OP_CALL1H : OP_CALL1) + callrow - 1;
    KETL_statement *call = nullptr;
    KETL_FreeTemp(KETL_PR_StatementFlags(&pr_opcodes[callrow], func, nullsref, &call, STMTF_CONSUME));
    ketl_usefulstatement = 1;
    if (cs.hform && call && cs.numslots) {
        call->b = cs.slots[0].value;
        if (cs.numslots > 1) call->c = cs.slots[1].value;
    }

    KETL_sref result;
    if (retpointer.cast) {
        KETL_ref through;
        KETL_PR_BuildRef(&through, REF_DEREF, retpointer, nullsref, rettype, 0, 0);
        result = KETL_RefToDef(&through, true);
    } else {
        result = KETL_GetAliasTemp(nullsref, rettype);
    }

    if (oldself.cast) KETL_PR_SimpleStatement(&pr_opcodes[OP_STORE_ENT], oldself, self, nullsref, 0);

    // Out and inout arguments from their slots back into the caller's
    // places. When one of those stores may call a function, every value is
    // first taken out of the parameter globals that call would overwrite.
    if (params) {
        bool early = false;
        for (int i = 0; i < count && i < numparams; i++)
            if (params[i].out && StoreMayCall(args[i])) early = true;
        KETL_sref values[KETL_MAX_PARMSLOTS];
        for (int pass = early ? 0 : 1; pass < 2; pass++) {
            int slot = 0;
            for (int i = 0; i < count && i < numparams; i++) {
                int slots = SlotCount(params[i].type);
                KETL_ref &ref = args[i];
                if (!params[i].out) {
                    slot += slots;
                    continue;
                }
                KETL_type *cast = ref.cast ? ref.cast : ref.base.cast;
                KETL_sref parm = ParmGlobal(cs, slot);
                if (pass == 0) {
                    values[i] = KETL_GetTemp(cast);
                    KETL_StoreToSRef(values[i], KETL_MakeSRefForce(parm.sym, parm.ofs, cast), cast, 0, 1);
                    slot += slots;
                    continue;
                }
                if (reaimedbase[i]) Reaim(ref.base, self);
                if (reaimedindex[i]) Reaim(ref.index, self);
                if (ref.readonly || ref.postinc || Alignment(ref) != 32) {
                    KETL_PR_ParseWarning(ERR_BADARGUMENT, "Unable to write to read-only out argument");
                    KETL_PR_DiscardRef(&ref);
                    if (early) KETL_FreeTemp(values[i]);
                } else {
                    KETL_sref value = early ? values[i] : KETL_MakeSRefForce(parm.sym, parm.ofs, cast);
                    KETL_StoreSRefToRef(&ref, value, 0, 0);
                }
                slot += slots;
            }
        }
    }

    KETL_FreeTemp(oldself);
    KETL_FreeTemp(self);
    return result;
}

KETL_sref KETL_PR_GenerateFunctionCallSref(KETL_sref newself, KETL_sref func, KETL_sref *args, int count) {
    if (count > KETL_MAX_PARMSLOTS)
        KETL_PR_ParseErrorPrintSRef(ERR_TOOMANYPARAMS, func, "Function call needs too much paramater storage");
    std::vector<KETL_ref> refs((size_t)(count > 0 ? count : 1));
    for (int i = 0; i < count; i++) {
        refs[i] = KETL_ref{};
        refs[i].kind = REF_PLAIN;
        refs[i].base = args[i];
        refs[i].cast = args[i].cast;
    }
    return KETL_PR_GenerateFunctionCallRef(newself, func, refs.data(), count);
}

KETL_sref KETL_PR_GenerateFunctionCall1(KETL_sref newself, KETL_sref func, KETL_sref a, KETL_type *ta) {
    KETL_ref refs[1] = {};
    refs[0].kind = REF_PLAIN;
    refs[0].base = a;
    refs[0].cast = ta ? ta : a.cast;
    return KETL_PR_GenerateFunctionCallRef(newself, func, refs, 1);
}

KETL_sref KETL_PR_GenerateFunctionCall2(KETL_sref newself, KETL_sref func, KETL_sref a, KETL_type *ta, KETL_sref b,
                                        KETL_type *tb) {
    KETL_ref refs[2] = {};
    const KETL_sref values[2] = {a, b};
    KETL_type *types[2] = {ta, tb};
    for (int i = 0; i < 2; i++) {
        refs[i].kind = REF_PLAIN;
        refs[i].base = values[i];
        refs[i].cast = types[i] ? types[i] : values[i].cast;
    }
    return KETL_PR_GenerateFunctionCallRef(newself, func, refs, 2);
}

KETL_sref KETL_PR_GenerateFunctionCall3(KETL_sref newself, KETL_sref func, KETL_sref a, KETL_type *ta, KETL_sref b,
                                        KETL_type *tb, KETL_sref c, KETL_type *tc) {
    KETL_ref refs[3] = {};
    const KETL_sref values[3] = {a, b, c};
    KETL_type *types[3] = {ta, tb, tc};
    for (int i = 0; i < 3; i++) {
        refs[i].kind = REF_PLAIN;
        refs[i].base = values[i];
        refs[i].cast = types[i] ? types[i] : values[i].cast;
    }
    return KETL_PR_GenerateFunctionCallRef(newself, func, refs, 3);
}
