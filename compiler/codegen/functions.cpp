// Function records: builtins, QuakeC bodies (with the wrap and accumulate
// modifiers that reuse an earlier body) and resuming a parked body.
#include "codegen.h"

namespace {

// The next free function record, cleared; a full table is an error that
// abandons the current definition.
KETL_function *NewFunction(void) {
    if (numfunctions >= MAX_FUNCTIONS)
        KETL_PR_ParseError(ERR_INTERNAL, "Too many functions - %i\nAdd '-max_functions %i' to the commandline",
                           numfunctions, (numfunctions + 4096) & ~4095);
    KETL_function *f = &functions[numfunctions++];
    KETL_ClearRecord(f, sizeof(*f));
    return f;
}

// Fills a cleared record as a new body starting at the next statement.
void StartBody(KETL_function *f, KETL_def *def, KETL_type *type) {
    f->file = s_filen;
    f->unit = s_unitn;
    f->line = pr_source_line;
    f->name = def && def->name ? def->name : "";
    f->code = numstatements;
    f->def = def;
    f->type = type;
    f->parentscope = pr_scope;
}

// The record a function definition's value word names, or null for none.
KETL_function *EarlierBody(KETL_def *def) {
    if (!def || !def->symboldata) return nullptr;
    uint32_t index = def->symboldata[0];
    return index > 0 && index < (uint32_t)numfunctions ? &functions[index] : nullptr;
}

bool SameBody(const KETL_function *f, const KETL_def *def, const KETL_type *type) {
    return f->def == def && f->type == type && f->parentscope == pr_scope;
}

}  // namespace

// A builtin's record: no statements, the builtin's number.
KETL_function *KETL_PR_GenerateBuiltinFunction(KETL_def *def, int builtin, const char *name) {
    KETL_function *f = NewFunction();
    f->file = s_filen;
    f->unit = s_unitn;
    f->line = def->line;
    f->name = name == def->name ? def->name : ketlHunkStrdup(name);
    f->code = -1;
    f->builtin = builtin;
    f->def = def;
    f->type = def->type;
    return f;
}

// The record of a body about to be compiled. Accumulation continues the
// earlier body of the same definition, type and scope; wrapping moves the
// earlier body to a record named "prior*" and reuses its record, so the
// definition's index names the new body. Bits 0x1 and 0x8 of the caller's
// word are cleared when a parked earlier body is simply taken back.
KETL_function *KETL_PR_GenerateQCFunction(KETL_def *def, KETL_type *type, unsigned int *pif_flags) {
    unsigned int mode = pif_flags ? *pif_flags : 0;
    KETL_function *earlier = EarlierBody(def);

    if ((mode & PIF_ACCUMULATE) && !(mode & PIF_WRAP) && def && def->symboldata && def->symboldata[0]) {
        if (earlier && SameBody(earlier, def, type)) return earlier;
        KETL_PR_ParseError(ERR_INTERNAL, "invalid function accumulation");
    }

    if (mode & PIF_WRAP) {
        if (!earlier) KETL_PR_ParseError(ERR_INTERNAL, "cannot wrap bodyless function %s", def && def->name ? def->name : "");
        if ((mode & PIF_TAKEPARKED) && earlier->parked && SameBody(earlier, def, type)) {
            *pif_flags &= ~(unsigned int)(PIF_WRAP | PIF_TAKEPARKED);
            return earlier;
        }
        for (KETL_def *l = earlier->firstlocal; l; l = l->nextlocal)
            if (l->scope != earlier)
                KETL_PR_ParseError(ERR_INTERNAL, "internal consistency check failed while wrapping %s", earlier->name);
        KETL_function *prior = NewFunction();
        *prior = *earlier;
        prior->name = ketlHunkStrdup(qcva("prior*%s", earlier->name ? earlier->name : ""));
        for (KETL_def *l = prior->firstlocal; l; l = l->nextlocal) l->scope = prior;
        *earlier = KETL_function{};
        StartBody(earlier, def, type);
        return earlier;
    }

    KETL_function *f = NewFunction();
    StartBody(f, def, type);
    return f;
}

// Makes a function the current scope again: its locals become the locals
// chain and its parked statements are appended at the end of the code.
void KETL_PR_ResumeFunction(KETL_function *f) {
    if (f == pr_scope) return;
    pr_scope = f;
    pr_func.local_head.nextlocal = f->firstlocal;
    pr_func.local_tail = &pr_func.local_head;
    while (pr_func.local_tail->nextlocal) pr_func.local_tail = pr_func.local_tail->nextlocal;
    if (f->numparked > MAX_STATEMENTS - numstatements)
        KETL_Error(ERR_TOOMANYSTATEMENTS, "Too many statements - %i\nAdd '-max_statements %i' to the commandline",
                   numstatements + f->numparked, (numstatements + f->numparked + 32768) & ~32767);
    // Finalisation copies a body down over rows it may itself still hold.
    KETL_PR_TakeParked(f);
    KETL_PR_RoomForStatements(f->numparked);
    f->code = numstatements;
    if (f->numparked) memmove((void *)&statements[numstatements], f->parked, sizeof(KETL_statement) * (size_t)f->numparked);
    numstatements += f->numparked;
    f->parked = nullptr;
    f->numparked = 0;
}
