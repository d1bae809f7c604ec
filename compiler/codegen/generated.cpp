// Generated functions: the bodies the compile end writes for bodyless
// functions the compiler knows how to fill: a class's spawn function (class
// name, member-function fields, constructors) and the getter and setter of
// an array read or written with a run-time index on a target without
// indexed global access (a search over the index positions). Each body is
// written straight into the statements and finished here: it ends with
// DONE, is listed, and its locals are marshalled.
#include <cstdio>

#include "codegen.h"

namespace {

#define KETL_MAX_GENERATEDNAME 2048

// A definition by name, found only.
KETL_def *Lookup(KETL_type *type, const char *name) {
    return KETL_PR_GetDef(type, name, nullptr, ALLOCATE_FIND, 0, 0);
}

// Starts the body of a bodyless definition: its record becomes the scope
// with an empty locals chain, and the definition names the record.
KETL_function *StartBody(KETL_def *def) {
    pr_scope = nullptr;
    KETL_function *f = KETL_PR_GenerateQCFunction(def, def->type, nullptr);
    pr_func.local_head.nextlocal = nullptr;
    pr_func.local_tail = &pr_func.local_head;
    pr_scope = f;
    def->flags |= DEFF_INITIALISED;
    if (def->symboldata) def->symboldata[0] = (uint32_t)(f - functions);
    return f;
}

// DONE, the listing and the locals of a finished body. The body's locals
// leave localstable, so that the next body's same-named parameters do not
// search a chain of every earlier one's.
void EndBody(KETL_function *f) {
    KETL_PR_StatementFlags(&pr_opcodes[OP_DONE], nullsref, nullsref, nullptr, STMTF_CONSUME);
    if (asmfile || flag_guiannotate) KETL_WriteAsmFunction(f, f->code);
    for (KETL_def *l = pr_func.local_head.nextlocal; l; l = l->nextlocal)
        if (l->name) pHash_RemoveData(&localstable, l->name, l);
    KETL_Marshal_Locals(f->code, numstatements);
}

// A local array lives among its function's locals, which the accessor
// reads and writes. Overlapping the accessor's own locals with them would
// let the engine's save and restore of the callee's locals around the
// call undo the stores (and the parameters overwrite elements), so such
// an accessor keeps private locals.
void KeepLocalsApart(KETL_function *f, KETL_def *array) {
    const KETL_def *owner = array->symbolheader ? array->symbolheader : array;
    if (owner->scope && !(owner->flags & DEFF_ISSTATIC)) f->privatelocals = 1;
}

void TooManyFunctions(void) {
    if (numfunctions >= MAX_FUNCTIONS) KETL_Error(ERR_INTERNAL, "Too many function defs");
}

// Makes a branch emitted earlier land on the next statement.
void PatchHere(KETL_statement *branch) {
    KETL_PR_PatchJump(KETL_PR_StatementIndex(branch), numstatements);
}

// A branch on a value that the caller patches; the value is consumed.
KETL_statement *Branch(int row, KETL_sref value) {
    KETL_statement *st = nullptr;
    KETL_FreeTemp(KETL_PR_StatementFlags(&pr_opcodes[row], value, nullsref, &st, STMTF_CONSUME));
    return st;
}

// index < limit, the index kept.
KETL_sref Below(KETL_sref index, float limit) {
    return KETL_PR_StatementFlags(&pr_opcodes[OP_LT_F], index, KETL_MakeFloatConst(limit), nullptr, STMTF_KEEP_A);
}

// A statement whose operand a the caller keeps (stores, returns): the
// emitter hands a back, and that reference is dropped again.
void EmitKeepingA(int row, KETL_sref a, KETL_sref b, unsigned int flags) {
    KETL_UnFreeTemp(a);
    KETL_FreeTemp(KETL_PR_StatementFlags(&pr_opcodes[row], a, b, nullptr, flags));
}

// The element at an index position.
KETL_sref Element(KETL_sref array, int position, int step) {
    return KETL_sref{array.sym, array.ofs + (unsigned int)(position * step), array.cast};
}

// Index positions and their word step: vector elements count whole
// vectors, other elements count words.
void Positions(KETL_def *array, int minimum, int *count, int *step) {
    KETL_type *element = array->type;
    bool vector = element && element->type == ev_vector;
    int n = array->arraysize < minimum ? minimum : array->arraysize;
    *count = vector || !element ? n : n * element->size;
    if (*count < minimum) *count = minimum;
    *step = vector ? 3 : 1;
}

int Step(const KETL_sref &array) {
    return array.cast && array.cast->type == ev_vector ? 3 : 1;
}

// The file and line a generated accessor is stamped with: its array's.
void TakeArrayLocation(KETL_def *array) {
    s_filen = array->filen ? array->filen : "";
    pr_token_line_last = pr_source_line = array->line;
}

void TakeLocation(KETL_function *f, KETL_def *array) {
    f->line = array->line;
    f->file = s_filen;
}

// The call of "error" after a failed bound check: with sprintf the message
// names the index and the count.
void BoundCheckFailure(KETL_sref index, int count, bool detailed) {
    KETL_sref error = KETL_PR_GetSRef(nullptr, "error", nullptr, ALLOCATE_FIND, 0, 0);
    KETL_sref sprintf = detailed ? KETL_PR_GetSRef(nullptr, "sprintf", nullptr, ALLOCATE_FIND, 0, 0) : nullsref;
    KETL_sref message;
    if (sprintf.cast) {
        KETL_UnFreeTemp(index);
        KETL_sref args[3] = {KETL_MakeStringConst("bounds check failed (0 <= %g < %g is false)\n"), index,
                             KETL_MakeFloatConst((float)count)};
        message = KETL_PR_GenerateFunctionCallSref(nullsref, sprintf, args, 3);
    } else {
        message = KETL_MakeStringConst("bounds check failed\n");
    }
    if (!error.cast) {
        // No error function: the call goes to an invalid function number.
        error = KETL_MakeIntConst(-1);
        error.cast = type_function;
    }
    KETL_FreeTemp(KETL_PR_GenerateFunctionCall1(nullsref, error, message, type_string));
}

}  // namespace

// The spawn function of a class: its class name, its member-function
// fields and its constructors, from the class itself to the root (the
// root first with -Frootconstructor).
void KETL_PR_EmitClassFromFunction(KETL_def *def, KETL_type *classtype) {
    TooManyFunctions();
    pr_scope = nullptr;
    pr_token_line_last = pr_source_line = def->line;
    KETL_function *f = StartBody(def);
    KETL_sref self = KETL_PR_GetSRef(type_entity, "self", nullptr, ALLOCATE_CREATE, 0, 0);

    if (KETL_def *classname = Lookup(nullptr, "classname")) {
        // The field address carries its own pointer-to-string type, so the
        // shared type_pointer is left as it is.
        KETL_sref field = {classname, 0, classname->type};
        KETL_sref pointer = KETL_PR_StatementFlags(&pr_opcodes[OP_FLDADDRESS], self, field, nullptr, STMTF_KEEP_A);
        KETL_sref name = KETL_MakeStringConst(classtype->name ? classtype->name : "");
        KETL_FreeTemp(KETL_PR_StatementFlags(&pr_opcodes[OP_STOREP_FNC], name, pointer, nullptr, STMTF_CONSUME));
    }

    KETL_PR_EmitClassFunctionTable(classtype, classtype, self);

    int first = numstatements;
    for (KETL_type *t = classtype; t; t = t->parentclass) {
        if (!t->name) continue;
        char name[KETL_MAX_GENERATEDNAME];
        snprintf(name, sizeof(name), "%s::%s", t->name, t->name);
        KETL_def *constructor = Lookup(nullptr, name);
        if (!constructor) continue;
        constructor->flags |= DEFF_USED;
        KETL_PR_SimpleStatement(&pr_opcodes[OP_CALL0], KETL_sref{constructor, 0, constructor->type}, nullsref,
                                nullsref, 0);
        KETL_FreeDef(constructor);
    }
    if (flag_rootconstructor) {
        for (int lo = first, hi = numstatements - 1; lo < hi; lo++, hi--) {
            KETL_sref a = statements[lo].a;
            statements[lo].a = statements[hi].a;
            statements[hi].a = a;
        }
    }

    KETL_FreeTemp(self);
    EndBody(f);
}

// The member functions of a class into self's fields, the base classes'
// first; a member whose field a more derived class declares is left to
// that class's own table.
void KETL_PR_EmitClassFunctionTable(KETL_type *classtype, KETL_type *derived, KETL_sref self) {
    if (classtype->parentclass) KETL_PR_EmitClassFunctionTable(classtype->parentclass, derived, self);
    char name[KETL_MAX_GENERATEDNAME];
    const char *cname = classtype->name ? classtype->name : "";
    for (int p = 0; p < classtype->num_parms; p++) {
        const KETL_param &m = classtype->params[p];
        const char *mname = m.paramname ? m.paramname : "";

        bool overridden = false;
        for (KETL_type *d = derived; d && d != classtype && !overridden; d = d->parentclass) {
            snprintf(name, sizeof(name), "%s::__m%s", d->name ? d->name : "", mname);
            if (KETL_def *field = Lookup(nullptr, name)) {
                KETL_FreeDef(field);
                overridden = true;
            }
        }
        if (overridden || !m.type || m.type->type != ev_function) continue;

        KETL_def *field = nullptr;
        for (KETL_type *q = derived; q && !field; q = q->parentclass) {
            snprintf(name, sizeof(name), "%s::__m%s", q->name ? q->name : "", mname);
            field = Lookup(nullptr, name);
        }
        if (!field) {
            snprintf(name, sizeof(name), "%s::__m%s", cname, mname);
            KETL_PR_Warning(ERR_INTERNAL, nullptr, 0, "Member function %s was not defined", name);
            continue;
        }
        snprintf(name, sizeof(name), "%s::%s", cname, mname);
        KETL_def *impl = Lookup(m.type, name);
        if (!impl) {
            KETL_FreeDef(field);
            KETL_PR_Warning(WARN_GENERAL, nullptr, 0, "Member function %s was not defined", name);
            continue;
        }
        KETL_sref pointer = KETL_PR_StatementFlags(&pr_opcodes[OP_FLDADDRESS], self,
                                                   KETL_sref{field, 0, field->type}, nullptr, STMTF_KEEP_A);
        KETL_FreeTemp(KETL_PR_StatementFlags(&pr_opcodes[OP_STOREP_FNC], KETL_sref{impl, 0, impl->type}, pointer,
                                             nullptr, STMTF_CONSUME));
    }
}

// The getter of an array: a float index in, the element at that position
// out. An index past the end reads the last element, or with bound checks
// reaches the failure call first.
void KETL_PR_EmitArrayGetFunction(KETL_def *getter, KETL_def *array) {
    KETL_ForceUnFreeDef(array);
    int count, step;
    Positions(array, 1, &count, &step);
    TakeArrayLocation(array);
    KETL_function *f = StartBody(getter);
    TakeLocation(f, array);

    KETL_sref index = KETL_PR_GetSRef(type_float, "__indexg", pr_scope, ALLOCATE_CREATE, 0, GETDEF_PARAMETER);
    KETL_sref element = {array, 0, array->type};

    KETL_statement *negative = nullptr;
    if (flag_boundchecks) negative = Branch(OP_IF, Below(index, 0));
    KETL_PR_ArrayRecurseDivideRegular(element, index, 0, count);
    if (negative) {
        PatchHere(negative);
        BoundCheckFailure(index, count, true);
    }

    KETL_FreeTemp(index);
    EmitKeepingA(OP_RETURN, Element(element, count - 1, step), nullsref, STMTF_CONSUME);
    KETL_FreeDef(array);
    EndBody(f);
    KeepLocalsApart(f, array);
}

// The getter's search: split tests while the range is wide, then one leaf
// per position in ascending order, each returning its element when the
// index is below its position + 1.
void KETL_PR_ArrayRecurseDivideRegular(KETL_sref array, KETL_sref index, int first, int end) {
    int step = Step(array);
    while (end > first + 1) {
        int mid = first + (end - first) / 2;
        KETL_statement *split = nullptr;
        if (end - first > 4) split = Branch(OP_IFNOT, Below(index, (float)(mid + 1)));
        KETL_PR_ArrayRecurseDivideRegular(array, index, first, mid);
        PatchHere(split);
        first = mid;
    }
    int leaf = KETL_PR_StatementIndex(Branch(OP_IFNOT, Below(index, (float)(first + 1))));
    KETL_PR_PatchJump(leaf, leaf + 2);
    EmitKeepingA(OP_RETURN, Element(array, first, step), nullsref, STMTF_CONSUME);
}

// The setter of an array: a float index and a value in. With
// -Ffastarrays and more than six positions a direct store through the
// element's address comes first, taken while the program's run-time
// environment sets __ext__fasttrackarrays.
void KETL_PR_EmitArraySetFunction(KETL_def *setter, KETL_def *array) {
    KETL_ForceUnFreeDef(array);
    int count, step;
    Positions(array, 0, &count, &step);
    KETL_sref fast = nullsref;
    if (flag_fasttrackarrays && count > 6)
        fast = KETL_PR_GetSRef(type_float, "__ext__fasttrackarrays", nullptr, ALLOCATE_CREATE, 0, 0);
    TooManyFunctions();
    TakeArrayLocation(array);
    KETL_function *f = StartBody(setter);
    TakeLocation(f, array);

    KETL_sref index = KETL_PR_GetSRef(type_float, "indexs___", pr_scope, ALLOCATE_CREATE, 0, GETDEF_PARAMETER);
    KETL_sref value = KETL_PR_GetSRef(KETL_ArraySetterValueType(array), "value___", pr_scope, ALLOCATE_CREATE, 0, GETDEF_PARAMETER);
    KETL_sref element = {array, 0, array->type};
    bool vector = array->type && array->type->type == ev_vector;

    if (fast.cast) {
        KETL_statement *slow = Branch(OP_IFNOT, fast);
        auto forced = [](int row, KETL_sref a, KETL_sref b, KETL_sref c) {
            KETL_PR_SimpleStatement(&pr_opcodes[row], a, b, c, 1);
        };
        forced(OP_CONV_FI, index, nullsref, index);
        if (flag_boundchecks)
            forced(OP_BOUNDCHECK, index, KETL_sref{nullptr, (unsigned int)count, nullptr}, KETL_sref{nullptr, 0, nullptr});
        if (vector) {
            KETL_sref three = KETL_MakeIntConst(3);
            forced(OP_MUL_I, index, three, index);
            KETL_FreeTemp(three);
        }
        forced(OP_GLOBALADDRESS, element, index, index);
        forced(vector ? OP_STOREP_V : OP_STOREP_F, value, index, nullsref);
        forced(OP_RETURN, value, nullsref, nullsref);
        PatchHere(slow);
    }

    KETL_statement *below = nullptr, *above = nullptr;
    if (flag_boundchecks) {
        below = Branch(OP_IF, Below(index, 0));
        above = Branch(OP_IF, KETL_PR_StatementFlags(&pr_opcodes[OP_GE_F], index, KETL_MakeFloatConst((float)count),
                                                     nullptr, STMTF_KEEP_A));
    }
    KETL_PR_ArraySetRecurseDivide(element, index, value, 0, count);
    if (below || above) {
        PatchHere(below);
        PatchHere(above);
        BoundCheckFailure(index, count, false);
    }

    KETL_FreeTemp(index);
    KETL_FreeTemp(value);
    KETL_FreeDef(array);
    EndBody(f);
    KeepLocalsApart(f, array);
}

// The setter's search: as the getter's, with leaves that store the value
// into their element and return; an index past the end stores nothing.
void KETL_PR_ArraySetRecurseDivide(KETL_sref array, KETL_sref index, KETL_sref value, int first, int end) {
    int step = Step(array);
    while (end > first + 1) {
        int mid = first + (end - first) / 2;
        KETL_statement *split = nullptr;
        if (end - first > 4) split = Branch(OP_IFNOT, Below(index, (float)(mid + 1)));
        KETL_PR_ArraySetRecurseDivide(array, index, value, first, mid);
        PatchHere(split);
        first = mid;
    }
    if (end <= first) return;   // no positions at all
    int leaf = KETL_PR_StatementIndex(Branch(OP_IFNOT, Below(index, (float)(first + 1))));
    KETL_PR_PatchJump(leaf, leaf + 3);
    bool vector = array.cast && array.cast->type == ev_vector;
    EmitKeepingA(vector ? OP_STORE_V : OP_STORE_F, value, Element(array, first, step), STMTF_KEEP_B);
    KETL_PR_StatementFlags(&pr_opcodes[OP_RETURN], nullsref, nullsref, nullptr, STMTF_CONSUME);
}
