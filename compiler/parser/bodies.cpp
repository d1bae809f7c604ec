// Function bodies: what follows a function definition becomes a function
// record, either a builtin number or a body in braces. A body opens the
// function's scope, makes the parameter locals and the hidden locals
// (copies of parameters past the eighth slot, the vararg count and list,
// the pointer to a large result, the previous body of a wrapped function),
// compiles the statements, resolves its gotos, checks what the statement
// parser left pending and parks the finished statements in the record.
#include <cstdio>
#include <cstring>

#include "parser.h"

namespace {

// Parameter slots: 8 parameter globals, then the "$parm%u" globals.
const int kMaxParmSlots = 8 + (int)(sizeof(extra_parms) / sizeof(extra_parms[0]));
// Elements of the vararg list, one slot each.
const int kVarargSlots = 24;

KETL_function *Builtin(KETL_def *def, int number) {
    if (!def) KETL_PR_ParseError(ERR_BADSYNTAX, "Bad builtin immediate");
    return KETL_PR_GenerateBuiltinFunction(def, number, def->name);
}

// The next local of the chain after a local and its sub-definitions.
KETL_def *NextOwnLocal(KETL_def *local) {
    return (local->deftail ? local->deftail : local)->nextlocal;
}

// A store of words of one definition into another, both given without
// references; the result is not wanted.
void CopyWords(int row, KETL_def *from, unsigned int fromofs, KETL_def *to, unsigned int toofs, KETL_type *type) {
    KETL_PR_StatementFlags(&pr_opcodes[row], KETL_MakeSRefForce(from, fromofs, type),
                           KETL_MakeSRefForce(to, toofs, type), nullptr, STMTF_DISCARD_RESULT);
}

// Copies the words [ofs, ofs + 3) of a parameter local (fewer at its end)
// from the global of its slot.
void CopyFromSlot(KETL_def *local, int ofs, int remaining, int slot) {
    KETL_def *global = KETL_PR_ParmSlot(slot).sym;
    if (remaining >= 3) {
        CopyWords(OP_STORE_V, global, 0, local, (unsigned int)ofs, type_vector);
    } else if (remaining == 2 && KETL_OPCodeValid(OP_STORE_I64)) {
        CopyWords(OP_STORE_I64, global, 0, local, (unsigned int)ofs, type_int64);
    } else {
        for (int w = 0; w < remaining; w++)
            CopyWords(OP_STORE_F, global, (unsigned int)w, local, (unsigned int)(ofs + w), type_float);
    }
}

int SlotsOf(const KETL_type *type) {
    return type ? (type->size + 2) / 3 : 0;
}

// The parameter locals of a new body, in order at the head of the locals
// chain; parameters past the eighth slot are copied in from their globals.
// Returns the first slot after the parameters.
int NewParameters(KETL_function *f, KETL_type *type) {
    int slot = 0;
    for (int i = 0; i < type->num_parms; i++) {
        const KETL_param &p = type->params[i];
        char spare[256] = "";
        char *name = i < KETL_MAX_PARMNAMES ? pr_parm_names[i] : spare;
        if (!*name) {
            snprintf(name, 256, "$arg_%u", (unsigned)i);
            KETL_PR_ParseWarning(WARN_UNNAMEDPARAM, "Parameter %u of %s is not named", (unsigned)i + 1, f->name);
        }
        if (!p.type) continue;
        KETL_sref local = KETL_PR_GetSRef(p.type, name, pr_scope, ALLOCATE_UNIQUE, 0, 0);
        local.sym->flags |= DEFF_USED | DEFF_KEPT;
        for (int ofs = 0; ofs < p.type->size; ofs += 3, slot++) {
            if (slot < 8)
                local.sym->flags |= DEFF_ISPARAMETER;
            else
                CopyFromSlot(local.sym, ofs, p.type->size - ofs, slot);
        }
        KETL_FreeTemp(local);
    }
    return slot;
}

// A continued body names the parameter locals of the earlier one again.
// Returns the local after them and sets *slot to the first slot after them.
KETL_def *ContinuedParameters(KETL_type *type, int *slot) {
    KETL_def *local = pr_func.local_head.nextlocal;
    *slot = 0;
    for (int i = 0; i < type->num_parms && local; i++) {
        const KETL_param &p = type->params[i];
        char spare[256] = "";
        char *name = i < KETL_MAX_PARMNAMES ? pr_parm_names[i] : spare;
        if (!*name) snprintf(name, 256, "$arg_%u", (unsigned)i);
        if (!p.type) continue;
        KETL_PR_DummyDef(p.type, name, pr_scope, 0, local, 0, 1, GETDEF_PARAMETER);
        local = NextOwnLocal(local);
        *slot += SlotsOf(p.type);
    }
    return local;
}

// The named vararg count: the float local that holds how many arguments
// came beyond the fixed ones.
KETL_def *VarargCount(KETL_type *type, bool newbody, KETL_def *next) {
    if (!pr_parm_argcount_name || !*pr_parm_argcount_name)
        KETL_Error(ERR_INTERNAL, "I forgot what the va_count argument is meant to be called");
    if (!newbody) {
        if (!next) return nullptr;
        KETL_PR_DummyDef(type_float, pr_parm_argcount_name, pr_scope, 0, next, 0, 1, 0);
        return NextOwnLocal(next);
    }
    KETL_sref count = KETL_PR_GetSRef(type_float, pr_parm_argcount_name, pr_scope, ALLOCATE_CREATE, 0, GETDEF_SCANHIDDEN);
    KETL_sref total = KETL_PR_GetSRef(type_float, "__va_count", nullptr, ALLOCATE_CREATE, 0, 0);
    total.sym->flags |= DEFF_USED;
    KETL_sref extra = KETL_PR_StatementFlags(&pr_opcodes[OP_SUB_F], total, KETL_MakeFloatConst((float)type->num_parms),
                                             nullptr, STMTF_CONSUME);
    KETL_PR_StatementFlags(&pr_opcodes[OP_STORE_F], extra, count, nullptr, STMTF_DISCARD_RESULT);
    return nullptr;
}

// A result wider than a vector is written through the pointer the caller
// passes in the return register: the body keeps it in "ret**".
void LargeReturn(KETL_function *f, KETL_type *rettype) {
    KETL_sref pointer = KETL_PR_GetSRef(KETL_PR_PointerType(rettype), "ret**", f, ALLOCATE_CREATE, 0, 0);
    f->returnvalue = pointer;
    KETL_PR_StatementFlags(&pr_opcodes[OP_STORE_P], KETL_MakeSRefForce(&def_ret, 0, type_variant), pointer, nullptr,
                           STMTF_DISCARD_RESULT);
}

// "__va_list": the 24 slots after the fixed parameters, as an array of
// vectors the body can index.
void VarargList(bool newbody, int firstslot) {
    unsigned int flags = GETDEF_SCANHIDDEN;
    bool fetch = KETL_OPCodeValid(OP_FETCH_GBL_F), loada = KETL_OPCodeValid(OP_LOADA_F);
    if (!fetch && !loada) flags |= GETDEF_STATIC;
    KETL_def *list = KETL_PR_GetDef(type_vector, "__va_list", pr_scope, ALLOCATE_CREATE, kVarargSlots, flags);
    if (fetch && !loada) list->flags |= DEFF_LENGTHPREFIX;
    if (!newbody) {
        KETL_FreeDef(list);
        return;
    }
    for (int i = 0; i < kVarargSlots; i++) {
        KETL_ref element;
        KETL_PR_BuildRef(&element, REF_ARRAY, KETL_MakeSRefForce(list, 0, type_vector), KETL_MakeIntConst(3 * i),
                         type_vector, 0, 0);
        KETL_sref value = KETL_PR_ParmSlot(firstslot + i);
        KETL_FreeTemp(KETL_StoreSRefToRef(&element, KETL_MakeSRefForce(value.sym, 0, type_vector), 0, 0));
    }
    KETL_FreeDef(list);
}

// The previous body of a wrapped function, reachable as the local constant
// "prior": an unnamed function constant holding the index of the record the
// previous body moved to.
KETL_def *Prior(KETL_function *f, KETL_type *type) {
    KETL_def *value = (KETL_def *)ketlHunkAllocDef(sizeof(KETL_def) + sizeof(uint32_t));
    value->type = type_function;
    value->name = "IMMEDIATE";
    value->constant = 1;
    value->flags = DEFF_INITIALISED;
    value->symbolheader = value;
    value->symbolsize = 1;
    value->symboldata = (uint32_t *)(value + 1);
    value->symboldata[0] = (uint32_t)(numfunctions - 1);
    value->refcount = 1;
    pr.def_tail->next = value;
    pr.def_tail = value;

    const KETL_function &earlier = functions[numfunctions - 1];
    KETL_def *prior = KETL_PR_DummyDef(type, "prior", f, 0, value, 0, 1,
                                       GETDEF_SCANHIDDEN | GETDEF_STATIC | GETDEF_CONST);
    prior->flags |= DEFF_INITIALISED;
    prior->filen = earlier.file;
    prior->line = earlier.line;
    return prior;
}

// Mode 8: the previous body runs first with the same arguments; its result
// is what the body returns when it falls off its end.
void CallPrior(KETL_function *f, KETL_type *type, KETL_def *prior) {
    KETL_sref args[KETL_MAX_PARMNAMES];
    int count = 0;
    KETL_def *local = pr_func.local_head.nextlocal;
    for (int i = 0; i < type->num_parms && local && count < KETL_MAX_PARMNAMES; i++) {
        args[count++] = KETL_MakeSRefForce(local, 0, type->params[i].type);
        local = NextOwnLocal(local);
    }
    prior->flags |= DEFF_USED;
    KETL_sref result = KETL_PR_GenerateFunctionCallSref(nullsref, KETL_MakeSRefForce(prior, 0, type), args, count);
    KETL_type *rettype = type->aux_type;
    if (!rettype || rettype->type == ev_void) {
        KETL_FreeTemp(result);
        return;
    }
    if (!f->returnvalue.cast) {
        f->returnvalue = KETL_PR_GetSRef(rettype, "ret*", f, ALLOCATE_CREATE, 0, 0);
        KETL_FreeTemp(f->returnvalue);
    }
    KETL_StoreToSRef(KETL_MakeSRefForce(f->returnvalue.sym, f->returnvalue.ofs, rettype), result, rettype, 0, 0);
}

void BodyText(unsigned int mode) {
    if (KETL_PR_CheckKeyword(keyword_asm, KW_ASM)) {
        KETL_PR_Expect(TOK_LBRACE);
        while (!KETL_PR_PeekToken(TOK_RBRACE)) {
            if (pr_token_type == tt_eof) KETL_PR_Expect(TOK_RBRACE);
            KETL_PR_ParseAsm();
        }
        return;
    }
    if (!(mode & PIF_ACCUMULATE) && KETL_PR_CheckKeyword(keyword_var, KW_VAR)) {
        // Reacc locals: name ":" type ";" until the body's "{".
        while (!KETL_PR_CheckToken(TOK_LBRACE)) {
            const char *name = KETL_PR_ParseName();
            KETL_PR_Expect(TOK_COLON);
            KETL_type *type = KETL_PR_ParseType(0, 0, 0);
            KETL_PR_Expect(TOK_SEMICOLON);
            KETL_FreeDef(KETL_PR_GetDef(type, name, pr_scope, ALLOCATE_CREATE, 0, 0));
        }
    } else {
        KETL_PR_Expect(TOK_LBRACE);
    }
    while (!KETL_PR_PeekToken(TOK_RBRACE)) {
        if (pr_token_type == tt_eof) KETL_PR_Expect(TOK_RBRACE);
        KETL_PR_ParseStatement();
    }
}

// Joins the body's pending gotos to its labels.
void ResolveGotos(void) {
    for (int g = 0; g < num_gotos; g++) {
        const KETL_label &jump = pr_gotos[g];
        int target = -1;
        for (int l = 0; l < num_labels && target < 0; l++)
            if (!strcmp(pr_labels[l].name, jump.name)) target = pr_labels[l].statementno;
        if (target < 0) {
            num_gotos = 0;
            KETL_PR_ParseError(ERR_INTERNAL, "Goto statement with no matching label \"%s\"", jump.name);
        }
        KETL_PR_PatchGoto(jump.statementno, target);
    }
    num_gotos = 0;
}

// Cases, continues and breaks that no switch or loop of the body claimed.
void CheckPendingJumps(const char *name) {
    bool cases = num_cases > 0, continues = num_continues > 0, breaks = num_breaks > 0;
    num_cases = num_continues = num_breaks = 0;
    if (cases) KETL_PR_ParseError(ERR_INTERNAL, "%s: function contains illegal cases", name);
    if (continues) KETL_PR_ParseError(ERR_INTERNAL, "%s: function contains illegal continues", name);
    if (breaks) KETL_PR_ParseError(ERR_INTERNAL, "%s: function contains illegal breaks", name);
}

// The body's locals leave localstable: the parameters and hidden locals
// made before the statements began, and (flagged hidden) the locals the
// statements declared.
void ForgetLocals(KETL_function *f, KETL_def *lastbefore) {
    bool declared = lastbefore == &pr_func.local_head;
    for (KETL_def *l = f->firstlocal; l; l = l->nextlocal) {
        if (!(l->flags & DEFF_HIDDEN)) {
            if (l->name) pHash_RemoveData(&localstable, l->name, l);
            if (declared) l->flags |= DEFF_HIDDEN;
        }
        if (l == lastbefore) declared = true;
    }
}

}  // namespace

// The builtin number of the immediate at the current token. A negative
// number is refused: the image keeps a builtin as its negated number in
// the first-statement word, so it would name statements of other code.
int KETL_PR_BuiltinNumber(void) {
    int number = 0;
    if (pr_token_type != tt_immediate) {
        KETL_PR_ParseError(ERR_BADSYNTAX, "Bad builtin immediate");
    } else if (pr_immediate_type == type_float) {
        float value = pr_immediate._float;
        if (!(value >= -2147483648.0f && value < 2147483648.0f && (float)(int)value == value))
            KETL_PR_ParseError(ERR_BADSYNTAX, "Bad builtin immediate");
        number = (int)value;
    } else if (pr_immediate_type == type_integer || pr_immediate_type == type_uint) {
        number = pr_immediate._int;
    } else {
        KETL_PR_ParseError(ERR_BADSYNTAX, "Bad builtin immediate");
    }
    if (number < 0) KETL_PR_ParseError(ERR_BADSYNTAX, "Builtin number %s is out of range (0 to 2147483647)", pr_token);
    return number;
}

KETL_function *KETL_PR_ParseImmediateStatements(KETL_def *def, KETL_type *type, unsigned int mode) {
    conditional = 0;
    expandedemptymacro = 0;
    int firsttype = numtypeinfos;

    if (!(mode & PIF_ACCUMULATE)) {
        if (KETL_PR_CheckToken(TOK_HASH) || KETL_PR_CheckToken(TOK_COLON)) {
            KETL_function *f = Builtin(def, KETL_PR_BuiltinNumber());
            KETL_PR_Lex();
            return f;
        }
        if (KETL_PR_CheckKeyword(flag_acc, KW_EXTERNAL)) {
            if (pr_token_type != tt_immediate || pr_immediate_type != type_float)
                KETL_PR_ParseError(ERR_BADSYNTAX, "Bad builtin immediate");
            KETL_function *f = Builtin(def, -KETL_PR_BuiltinNumber());
            KETL_PR_Lex();
            KETL_PR_Expect(TOK_SEMICOLON);
            return f;
        }
    }

    // The body's own state: the enclosing one comes back however it ends.
    KETL_FunctionScope scope;
    KETL_function *f = KETL_PR_GenerateQCFunction(def, type, &mode);
    KETL_PR_ResumeFunction(f);
    KETL_RemapLockedTemps(-1, -1);
    KETL_type *rettype = type && type->aux_type ? type->aux_type : type_void;

    int slots = 0;
    for (int i = 0; type && i < type->num_parms; i++) slots += SlotsOf(type->params[i].type);
    if (type && (type->flags & TYPEFL_VARARGS)) slots += kVarargSlots;
    if (slots > kMaxParmSlots)
        KETL_PR_ParseError(ERR_TOOMANYPARAMS, "Parameters of %s need %i parameter slots, more than the %i there are",
                           f->name, slots, kMaxParmSlots);

    bool newbody = !pr_func.local_head.nextlocal;
    int slot = 0;
    KETL_def *next = nullptr;
    if (type) {
        if (newbody)
            slot = NewParameters(f, type);
        else
            next = ContinuedParameters(type, &slot);
        if (type->flags & TYPEFL_VARGS_COUNT) next = VarargCount(type, newbody, next);
    }
    if (newbody && rettype->size > 3) LargeReturn(f, rettype);
    if (type && (type->flags & TYPEFL_VARARGS)) VarargList(newbody, slot);

    // Only a body that really wrapped has a previous record to refer to.
    KETL_def *prior = nullptr;
    if (mode & PIF_WRAP) prior = Prior(f, type);

    if (KETL_PR_CheckToken(TOK_LBRACKET)) KETL_PR_ParseState();
    if ((mode & PIF_TAKEPARKED) && prior) CallPrior(f, type, prior);

    KETL_def *lastbefore = pr_func.local_tail;
    BodyText(mode);

    if (prior && !(prior->flags & DEFF_USED))
        KETL_PR_ParseError(ERR_INTERNAL, "Wrapper function \"%s\" does not refer to its prior function",
                           def && def->name ? def->name : f->name);

    pr_token_line_last = pr_token_line;
    f->endline = pr_token_line;
    ResolveGotos();

    KETL_RemapLockedTemps(f->code, KETL_PR_Mark());
    KETL_Marshal_Locals(f->code, KETL_PR_Mark());

    // Parked even when empty: finalisation closes every parked body.
    KETL_PR_ParkBody(f);

    // The errors about unclaimed jumps name no function.
    pr_scope = nullptr;
    num_labels = 0;
    CheckPendingJumps(f->name);
    ForgetLocals(f, lastbefore);
    KETL_PR_EndScopedTypedefs(firsttype);
    KETL_PR_Lex();
    return f;
}
