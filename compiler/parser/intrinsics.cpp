// Intrinsic calls: a handful of call forms compiled inline rather than as
// calls. The primary-value parser declares the intrinsic words as global
// functions when the program does not; a call of one of them with no object
// and no parameters (one for checkbuiltin) comes here with the token after
// "(" current, and consumes its arguments and the closing ")".
#include <cstdio>
#include <cstring>

#include "parser.h"

namespace {

int TopLevel() {
    return priority_class[16];
}

KETL_sref Op(int row, KETL_sref a, KETL_sref b, unsigned int flags = 0) {
    return KETL_PR_StatementFlags(&pr_opcodes[row], a, b, nullptr, flags);
}

// The intrinsic word's own definition is used and never called.
void Consumed(KETL_sref func) {
    if (func.sym) func.sym->flags |= DEFF_NOREF | DEFF_USED;
    KETL_FreeTemp(func);
}

KETL_sref OrdinaryCall(KETL_sref func) {
    return KETL_PR_GenerateFunctionCallRef(nullsref, func, nullptr, 0);
}

// alloca(size): words pushed on the stack, rounded up.
KETL_sref Alloca(KETL_sref func) {
    KETL_sref size = KETL_PR_Expression(TopLevel(), EXPR_STOPATCOMMA);
    KETL_PR_Expect(TOK_RPAREN);
    size = KETL_SupplyConversion(size, ev_integer);
    size = Op(OP_ADD_I, size, KETL_MakeIntConst(3));
    size = Op(OP_DIV_I, size, KETL_MakeIntConst(4));
    KETL_sref result = KETL_GetTemp(KETL_PR_PointerType(type_void));
    KETL_PR_SimpleStatement(&pr_opcodes[OP_PUSH], size, nullsref, result, 0);
    if (size.sym) size.sym->flags |= DEFF_USED;
    KETL_FreeTemp(size);
    Consumed(func);
    return result;
}

// _("text"): a translatable string with the comments around it.
KETL_sref Translate(KETL_sref func) {
    if (pr_token_type != tt_immediate || pr_immediate_type != type_string)
        KETL_PR_ParseErrorPrintSRef(ERR_BADARGUMENT, func, "_() intrinsic accepts only a string immediate");
    KETL_sref text = KETL_MakeTranslateStringConst(pr_immediate_string);
    KETL_def *def = text.sym;
    KETL_SetDefExtra(def, &KETL_defextra::comment, pr_token_precomment);
    KETL_PR_Lex();
    if (!KETL_DefExtra(def).comment) KETL_SetDefExtra(def, &KETL_defextra::comment, pr_token_precomment);
    char *comment = (char *)KETL_DefExtra(def).comment;
    if (KETL_PR_CheckTokenComment(TOK_RPAREN, &comment))
        KETL_SetDefExtra(def, &KETL_defextra::comment, comment);
    else
        KETL_PR_Expect(TOK_RPAREN);
    Consumed(func);
    return text;
}

// va_arg(index, type) and ...(index, type): a variable argument of the
// current function, each in a slot of 3 words.
KETL_sref VaArg(KETL_sref func) {
    KETL_sref list = KETL_PR_GetSRef(nullptr, "__va_list", pr_scope, ALLOCATE_FIND, 0, 0);
    if (list.sym && list.sym->scope != pr_scope) {
        KETL_FreeTemp(list);
        list = nullsref;
    }
    KETL_sref index = KETL_PR_Expression(TopLevel(), EXPR_STOPATCOMMA);
    if (index.cast && index.cast->type == ev_float)
        index = Op(OP_MUL_F, index, KETL_MakeFloatConst(3));
    else
        index = Op(OP_MUL_I, KETL_SupplyConversion(index, ev_integer), KETL_MakeIntConst(3));
    KETL_PR_Expect(TOK_COMMA);
    KETL_type *type = KETL_PR_ParseType(0, 0, 0);
    KETL_PR_Expect(TOK_RPAREN);
    if (!list.cast || !list.sym->arraysize)
        KETL_PR_ParseError(ERR_BADARGUMENT, "va_arg() intrinsic only works inside varadic functions");
    Consumed(func);
    return KETL_LoadFromArray(list, index, type, 0);
}

// The result place of a random opcode: the return value in the Hexen II
// formats, else a new temporary.
KETL_sref RandomResult(KETL_type *type) {
    if (ketl_targetformat == TARGET_HEXEN2 || ketl_targetformat == TARGET_UHEXEN2) {
        KETL_ClobberDef(&def_ret);
        return KETL_sref{&def_ret, 0, type};
    }
    return KETL_GetTemp(type);
}

KETL_sref RandomOpcode(int row, KETL_sref a, KETL_sref b, KETL_type *type) {
    KETL_sref result = RandomResult(type);
    for (KETL_sref *op : {&a, &b})
        if (op->sym) op->sym->flags |= DEFF_USED;
    KETL_PR_SimpleStatement(&pr_opcodes[row], a, b, result, 0);
    KETL_FreeTemp(a);
    KETL_FreeTemp(b);
    if (result.sym == &def_ret) return KETL_GetAliasTemp(nullsref, type);
    return result;
}

// Up to two arguments of random or randomv, each checked by check.
int RandomArguments(KETL_sref func, KETL_sref args[2], bool vector) {
    int count = 0;
    if (KETL_PR_CheckToken(TOK_RPAREN)) return 0;
    for (;;) {
        KETL_sref value = KETL_PR_Expression(TopLevel(), EXPR_STOPATCOMMA);
        if (!vector) value = KETL_SupplyConversion(value, ev_float);
        int want = vector ? ev_vector : ev_float;
        if (!value.cast || value.cast->type != want)
            KETL_PR_ParseErrorPrintSRef(ERR_BADARGUMENT, func, "type mismatch on parm %i", count + 1);
        args[count++] = value;
        if (count == 2 || !KETL_PR_CheckToken(TOK_COMMA)) break;
    }
    KETL_PR_Expect(TOK_RPAREN);
    return count;
}

// A call of the builtin itself; the return value is left where it is. A
// builtin runs no QuakeC code, so only the live temporaries need locking.
void CallBuiltin(KETL_sref func) {
    KETL_LockActiveTemps(nullptr);
    if (func.sym) func.sym->flags |= DEFF_USED;
    KETL_PR_SimpleStatement(&pr_opcodes[OP_CALL0], func, nullsref, nullsref, 0);
    ketl_usefulstatement = 1;
}

// random(), random(max), random(min, max).
KETL_sref Random(KETL_sref func) {
    KETL_sref args[2] = {nullsref, nullsref};
    int count = RandomArguments(func, args, false);
    KETL_sref result;
    if (KETL_OPCodeValid(OP_RAND0)) {
        result = RandomOpcode(OP_RAND0 + count, args[0], args[1], type_float);
    } else {
        CallBuiltin(func);
        KETL_sref r = KETL_GetAliasTemp(nullsref, type_float);
        if (count == 0) {
            result = r;
        } else if (count == 1) {
            result = Op(OP_MUL_F, r, args[0]);
        } else {
            KETL_sref range = Op(OP_SUB_F, args[1], args[0], STMTF_KEEP_B);
            result = Op(OP_ADD_F, Op(OP_MUL_F, r, range), args[0]);
        }
    }
    result.cast = type_float;
    Consumed(func);
    return result;
}

// randomv(), randomv(max), randomv(min, max): a vector of random components.
KETL_sref RandomVector(KETL_sref func) {
    KETL_sref args[2] = {nullsref, nullsref};
    int count = RandomArguments(func, args, true);
    if (KETL_OPCodeValid(OP_RANDV0)) {
        KETL_sref result = RandomOpcode(OP_RANDV0 + count, args[0], args[1], type_vector);
        Consumed(func);
        return result;
    }

    KETL_sref range = count == 2 ? Op(OP_SUB_V, args[1], args[0], STMTF_KEEP_B) : count == 1 ? args[0] : nullsref;
    // The result is built in the return value itself: each call refills its
    // first word, so the components are made z, y, x.
    KETL_LockActiveTemps(nullptr);
    KETL_ClobberDef(&def_ret);
    KETL_sref result = KETL_GetAliasTemp(nullsref, type_vector);
    KETL_sref ret = {&def_ret, 0, type_float};
    for (int c = 2; c >= 0; c--) {
        if (func.sym) func.sym->flags |= DEFF_USED;
        KETL_PR_SimpleStatement(&pr_opcodes[OP_CALL0], func, nullsref, nullsref, 0);
        KETL_sref component = {result.sym, result.ofs + (unsigned int)c, type_float};
        def_ret.flags |= DEFF_USED;
        if (range.cast) {
            KETL_sref part = {range.sym, range.ofs + (unsigned int)c, type_float};
            KETL_PR_SimpleStatement(&pr_opcodes[OP_MUL_F], ret, part, component, 0);
        } else {
            KETL_PR_SimpleStatement(&pr_opcodes[OP_STORE_F], ret, component, nullsref, 0);
        }
    }
    ketl_usefulstatement = 1;
    if (range.sym) range.sym->flags |= DEFF_USED;
    KETL_FreeTemp(range);
    if (count == 2) result = Op(OP_ADD_V, result, args[0]);
    result.cast = type_vector;
    Consumed(func);
    return result;
}

// spawn(), spawn(Class, field: value, ...), spawn(entity, Class, field: value, ...).
KETL_sref Spawn(KETL_sref func) {
    if (KETL_PR_CheckToken(TOK_RPAREN)) return OrdinaryCall(func);

    KETL_sref entity = nullsref;
    KETL_type *cls = KETL_PR_ParseType(0, 1, 0);
    if (!cls) {
        entity = KETL_PR_Expression(TopLevel(), EXPR_STOPATCOMMA);
        KETL_PR_Expect(TOK_COMMA);
        cls = KETL_PR_ParseType(0, 1, 0);
    }
    if (!cls || cls->type != ev_entity) {
        const char *name = cls ? (cls->name ? cls->name : "") : KETL_PR_ParseName();
        KETL_PR_ParseError(ERR_BADNAME, "Spawn operator with undefined class: %s", name);
    }
    if (!entity.cast)
        entity = OrdinaryCall(func);
    else
        KETL_FreeTemp(func);

    while (KETL_PR_CheckToken(TOK_COMMA)) {
        KETL_sref field = KETL_PR_ParseValue(cls, 0, 0, 1);
        if (!field.cast || field.cast->type != ev_field) KETL_PR_ParseError(WARN_GENERAL, "Named field is not a field.");
        if (!KETL_PR_CheckToken(TOK_COLON)) {
            if (KETL_PR_CheckToken(TOK_ASSIGN))
                KETL_PR_ParseWarning(WARN_GENERAL, "That = should be a :");
            else
                KETL_PR_Expect(TOK_COLON);
        }
        KETL_sref value = KETL_PR_Expression(TopLevel(), EXPR_STOPATCOMMA);
        KETL_sref address = Op(OP_FLDADDRESS, entity, field, STMTF_KEEP_A);
        int row = value.cast && value.cast->size == 3 ? OP_STOREP_V : OP_STOREP_F;
        KETL_FreeTemp(Op(row, value, address));
        ketl_usefulstatement = 1;
    }
    KETL_PR_Expect(TOK_RPAREN);

    char name[256];
    snprintf(name, sizeof(name), "spawnfunc_%s", cls->name ? cls->name : "");
    KETL_sref spawnfunc = KETL_PR_GetSRef(type_function, name, nullptr, ALLOCATE_CREATE, 0, GETDEF_CONST);
    spawnfunc.sym->flags |= DEFF_USED;
    KETL_UnFreeTemp(entity);
    KETL_FreeTemp(KETL_PR_GenerateFunctionCallRef(entity, spawnfunc, nullptr, 0));
    entity.cast = cls;
    return entity;
}

// used_sound(text) and used_model(text): the name recorded, the value kept.
KETL_sref Used(const char *which, void (*record)(const char *)) {
    KETL_sref value = KETL_PR_Expression(TopLevel(), EXPR_STOPATCOMMA);
    KETL_PR_Expect(TOK_RPAREN);
    if (const char *text = KETL_SRef_EvalStringConst(value))
        record(text);
    else
        KETL_PR_ParseWarning(ERR_NOTCONSTANT, "Argument to %s intrinsic was not a string immediate.", which);
    return value;
}

// autocvar(name, default) and autocvar(name, default, "description").
KETL_sref Autocvar(KETL_sref func) {
    if (KETL_PR_CheckToken(TOK_RPAREN)) return OrdinaryCall(func);
    const char *cvar = KETL_PR_ParseName();
    char name[256];
    snprintf(name, sizeof(name), "autocvar_%s", cvar);
    KETL_PR_Expect(TOK_COMMA);
    KETL_sref dflt = KETL_PR_Expression(TopLevel(), EXPR_STOPATCOMMA);
    const char *description = nullptr;
    if (KETL_PR_CheckToken(TOK_COMMA) && pr_token_type == tt_immediate && pr_immediate_type == type_string) {
        description = ketlHunkStrdup(pr_immediate_string);
        KETL_PR_Lex();
    }
    KETL_PR_Expect(TOK_RPAREN);

    KETL_sref var = KETL_PR_GetSRef(dflt.cast, name, nullptr, ALLOCATE_CREATE, 0, GETDEF_USED);
    KETL_def *def = var.sym;
    if (!KETL_DefExtra(def).comment) KETL_SetDefExtra(def, &KETL_defextra::comment, description);
    const uint32_t *value = KETL_SRef_EvalConst(dflt);
    if (!value) {
        KETL_PR_ParseWarning(ERR_NOTCONSTANT, "autocvar default value is not constant");
    } else if (def->symboldata) {
        int words = var.cast && var.cast->size > 0 ? var.cast->size : 1;
        if (def->flags & DEFF_INITIALISED) {
            if (memcmp(def->symboldata + var.ofs, value, (size_t)words * sizeof(uint32_t)))
                KETL_PR_ParseErrorPrintDef(ERR_REINITIALISED, def, "autocvar %s was already initialised with another value",
                                           cvar);
        } else {
            memcpy(def->symboldata + var.ofs, value, (size_t)words * sizeof(uint32_t));
            def->flags |= DEFF_INITIALISED;
        }
    }
    KETL_FreeTemp(dflt);
    KETL_FreeTemp(func);
    return var;
}

// entnum(entity): the entity's number, its offset divided by that of the
// first entity after world.
KETL_sref Entnum(KETL_sref func) {
    if (KETL_PR_CheckToken(TOK_RPAREN)) return OrdinaryCall(func);
    KETL_sref entity = KETL_PR_Expression(TopLevel(), EXPR_STOPATCOMMA);
    KETL_PR_Expect(TOK_RPAREN);
    KETL_sref nextent = KETL_PR_GetSRef(nullptr, "nextent", pr_scope, ALLOCATE_FIND, 0, 0);
    if (!nextent.cast) KETL_PR_ParseError(WARN_GENERAL, "the nextent builtin is not defined");
    Consumed(func);

    KETL_sref offset = Op(OP_DIV_I, entity, KETL_MakeIntConst(1));
    KETL_sref world = KETL_MakeIntConst(0);
    world.cast = type_entity;
    KETL_sref first = KETL_PR_GenerateFunctionCallSref(nullsref, nextent, &world, 1);
    KETL_sref size = Op(OP_DIV_I, first, KETL_MakeIntConst(1));
    KETL_sref number = Op(OP_DIV_I, offset, size);
    number.cast = type_integer;
    return number;
}

// checkbuiltin(function): the function passed to the checking builtin.
KETL_sref CheckBuiltin(KETL_sref func) {
    pr_ignoredeprecation = 1;
    KETL_ref record;
    KETL_ref *arg;
    try {
        arg = KETL_PR_RefExpression(&record, TopLevel(), EXPR_STOPATCOMMA);
    } catch (...) {
        pr_ignoredeprecation = 0;
        throw;
    }
    pr_ignoredeprecation = 0;
    KETL_PR_Expect(TOK_RPAREN);
    KETL_def *def = arg->base.sym;
    if (arg->kind == REF_PLAIN && def && !typecmp(def->type, arg->cast) && !def->arraysize) {
        // A definition of its own over the function's storage, so that the
        // function itself counts as neither used nor called.
        KETL_def *copy = KETL_PR_DummyDef(def->type, def->name, pr_scope, 0, def, 0, 1, GETDEF_APPEND | GETDEF_STRIP);
        KETL_sref value = {copy, arg->base.ofs, arg->cast};
        return KETL_PR_GenerateFunctionCallSref(nullsref, func, &value, 1);
    }
    return KETL_PR_GenerateFunctionCallRef(nullsref, func, arg, 1);
}

}  // namespace

bool KETL_PR_ParseIntrinsicCall(KETL_sref *out, KETL_sref func) {
    KETL_type *type = func.cast;
    if (!type || type->type != ev_function) return false;
    const char *name = KETL_GetSRefName(func.sym, func.cast);
    if (type->num_parms == 1) {
        if (name[0] != 'c' || strcmp(name, "checkbuiltin")) return false;
        *out = CheckBuiltin(func);
        return true;
    }
    if (type->num_parms) return false;
    // The intrinsics' first characters: most functions begin with none of them.
    if (!name[0] || !strchr("a_v.rsue", name[0])) return false;

    if (!strcmp(name, "alloca"))
        *out = Alloca(func);
    else if (!strcmp(name, "_"))
        *out = Translate(func);
    else if (!strcmp(name, "va_arg") || !strcmp(name, "..."))
        *out = VaArg(func);
    else if (!strcmp(name, "random"))
        *out = Random(func);
    else if (!strcmp(name, "randomv"))
        *out = RandomVector(func);
    else if (!strcmp(name, "spawn"))
        *out = Spawn(func);
    else if (!strcmp(name, "used_sound"))
        *out = Used("used_sound", KETL_SoundUsed);
    else if (!strcmp(name, "used_model"))
        *out = Used("used_model", KETL_SetModel);
    else if (!strcmp(name, "autocvar"))
        *out = Autocvar(func);
    else if (!strcmp(name, "entnum"))
        *out = Entnum(func);
    else
        return false;
    return true;
}
