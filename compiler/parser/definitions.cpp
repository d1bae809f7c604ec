// Definitions: the definition a declarator names, with its flags from the
// modifiers, its kind of storage (ordinary, a local array sized at run
// time, storage allocated at run time, an alias of another definition),
// then its initial value or body, or without one its constness and its
// entity-field offsets.
#include <cstring>

#include "parser.h"

namespace {

bool IsFieldOrFunction(const KETL_type *type) {
    return type->type == ev_field || type->type == ev_function;
}

unsigned int DefinitionFlags(const KETL_DeclModifiers *mods, const KETL_Declarator *decl, bool initialised) {
    unsigned int flags = 0;
    if (!mods->nosave)
        flags |= GETDEF_SAVED;
    if (mods->isstatic)
        flags |= GETDEF_STATIC;
    if (mods->isconst ||
        (!pr_scope && !mods->isvar && ((initialised && !flag_assumevar) || IsFieldOrFunction(decl->type))))
        flags |= GETDEF_CONST;
    if (mods->strip)
        flags |= GETDEF_STRIP;
    else if (mods->used)
        flags |= GETDEF_USED;
    if (mods->isinline)
        flags |= GETDEF_INLINE;
    if (mods->isauto)
        flags |= GETDEF_INDIRECT;
    return flags;
}

KETL_sref Emit(int row, KETL_sref a, KETL_sref b) {
    return KETL_PR_StatementFlags(&pr_opcodes[row], a, b, nullptr, STMTF_CONSUME);
}

// The words a run-time count of elements takes, computed at run time.
KETL_sref WordCount(KETL_sref count, KETL_type *element) {
    if (element->bits) {
        KETL_sref bytes = Emit(OP_MUL_I, count, KETL_MakeIntConst(element->bits / 8));
        return Emit(OP_DIV_I, Emit(OP_ADD_I, bytes, KETL_MakeIntConst(3)), KETL_MakeIntConst(4));
    }
    if (element->size != 1)
        return Emit(OP_MUL_I, count, KETL_MakeIntConst(element->size));
    return count;
}

// Reserves storage of `words` words on the stack at run time into the
// pointer definition.
void Push(KETL_def *def, KETL_sref words) {
    KETL_PR_SimpleStatement(&pr_opcodes[OP_PUSH], words, nullsref, KETL_sref{def, 0, def->type}, 0);
    KETL_FreeTemp(words);
}

// A local array whose size is known at run time: a pointer to storage
// reserved on the stack.
KETL_def *RuntimeArray(KETL_Declarator *decl, unsigned int flags) {
    KETL_sref count = KETL_SupplyConversion(decl->dynlength, ev_uint);
    decl->dynlength = nullsref;
    KETL_type *type;
    if (const uint32_t *value = KETL_SRef_EvalConst(count)) {
        type = KETL_PR_PointerType(KETL_PR_ArrayOf(decl->type, (int)KETL_Eval_Int(value, count.cast)));
        flags |= GETDEF_INDIRECT;
    } else {
        type = KETL_PR_PointerType(decl->type);
    }
    KETL_def *def = KETL_PR_GetDef(type, decl->name, pr_scope, decl->allocate, 0, flags);
    Push(def, WordCount(count, decl->type));
    return def;
}

// "auto" storage: a pointer to storage reserved on the stack inside a
// body, or allocated by the program's memalloc (or malloc) function when
// the globals are set up.
KETL_def *AutoStorage(const KETL_DeclModifiers *mods, KETL_Declarator *decl, unsigned int flags) {
    flags |= GETDEF_INDIRECT;
    if (decl->arraysize)
        decl->type = KETL_PR_ArrayOf(decl->type, decl->arraysize);
    KETL_def *def = KETL_PR_GetDef(KETL_PR_PointerType(decl->type), decl->name, pr_scope, decl->allocate, 0, flags);
    if (pr_scope && !mods->isstatic) {
        Push(def, KETL_MakeIntConst(decl->type->size));
        return def;
    }
    KETL_sref allocator = KETL_PR_GetSRef(nullptr, "memalloc", nullptr, ALLOCATE_FIND, 0, 0);
    if (!allocator.sym)
        allocator = KETL_PR_GetSRef(nullptr, "malloc", nullptr, ALLOCATE_FIND, 0, 0);
    if (!allocator.sym)
        KETL_PR_ParseError(ERR_GENERAL, "memalloc not yet defined, cannot define __auto %s at global scope", decl->name);
    KETL_sref bytes = KETL_MakeIntConst((int64_t)decl->type->size * 4);
    if (KETL_OPCodeValid(OP_CALL1H)) {
        KETL_PR_SimpleInitStatement(&pr_opcodes[OP_CALL1H], allocator, bytes, nullsref);
    } else {
        KETL_PR_SimpleInitStatement(&pr_opcodes[OP_STORE_F], bytes, KETL_sref{&def_parms[0], 0, type_integer}, nullsref);
        KETL_PR_SimpleInitStatement(&pr_opcodes[OP_CALL1], allocator, nullsref, nullsref);
    }
    KETL_PR_SimpleInitStatement(&pr_opcodes[KETL_OPCodeValid(OP_STORE_P) ? OP_STORE_P : OP_STORE_I],
                                KETL_sref{&def_ret, 0, def->type}, KETL_sref{def, 0, def->type}, nullsref);
    return def;
}

// A second name for the storage of a definition declared earlier.
KETL_def *Alias(const KETL_DeclModifiers *mods, KETL_Declarator *decl, KETL_function *scope, unsigned int flags) {
    if (decl->dynlength.sym) {
        KETL_PR_ParseWarning(ERR_UNSUPPORTED, "array aliases are not supported");
        KETL_FreeTemp(decl->dynlength);
        decl->dynlength = nullsref;
    }
    KETL_def *target = KETL_PR_GetDef(nullptr, mods->aliasname, scope, ALLOCATE_FIND, decl->arraysize, flags);
    if (!target)
        KETL_PR_ParseError(ERR_GENERAL, "%s not yet defined, cannot create %s as an alias", mods->aliasname, decl->name);
    target->flags |= DEFF_USED;
    // The alias holds the reference taken on the target's storage.
    return KETL_PR_DummyDef(decl->type, decl->name, scope, decl->arraysize, target, 0, 1, flags);
}

// A member of a class: found in the class, else made after a warning.
KETL_def *ClassMember(const KETL_DeclModifiers *mods, KETL_Declarator *decl, KETL_function *scope,
                      unsigned int flags) {
    KETL_def *def = KETL_PR_GetDef(decl->type, decl->name, scope, ALLOCATE_FIND, decl->arraysize, flags);
    if (def)
        return def;
    KETL_PR_ParseWarning(decl->allocate == ALLOCATE_UNIQUE ? WARN_Z335 : ERR_MISSINGVALUE, "%s is not part of class %s", decl->name,
                         mods->classname);
    def = KETL_PR_GetDef(decl->type, decl->name, scope, ALLOCATE_CREATE, decl->arraysize, flags);
    if (!def)
        KETL_PR_ParseError(ERR_GENERAL, "%s is not part of class %s", decl->name, mods->classname);
    return def;
}

// Reads past an initialiser that is not compiled: a state frame, a body,
// a translatable string or a value up to the next "," or ";" outside
// parentheses.
void SkipInitialiser(KETL_type *type) {
    if (KETL_PR_CheckToken(TOK_LBRACKET)) {
        for (int depth = 1; depth > 0 && pr_token_type != tt_eof; KETL_PR_Lex()) {
            if (KETL_PR_PeekToken(TOK_LBRACKET))
                depth++;
            else if (KETL_PR_PeekToken(TOK_RBRACKET))
                depth--;
        }
    }
    if (KETL_PR_PeekToken(TOK_LBRACE)) {
        KETL_PR_SkipBalanced(TOK_LBRACE, TOK_RBRACE);
    } else if (type->type == ev_string && KETL_PR_CheckName("_")) {
        KETL_PR_Expect(TOK_LPAREN);
        KETL_PR_Lex();
        KETL_PR_Expect(TOK_RPAREN);
    } else {
        KETL_PR_CheckToken(TOK_HASH);
        int depth = 0;
        do {
            if (KETL_PR_PeekToken(TOK_LPAREN))
                depth++;
            else if (KETL_PR_PeekToken(TOK_RPAREN))
                depth--;
            KETL_PR_Lex();
        } while (pr_token_type != tt_eof &&
                 (depth > 0 || (!KETL_PR_PeekToken(TOK_COMMA) && !KETL_PR_PeekToken(TOK_SEMICOLON))));
    }
}

// pr_classtype names the class of a member while its initialiser is read.
struct ClassScope {
    KETL_type *outer = pr_classtype;
    explicit ClassScope(KETL_type *classtype) {
        if (classtype)
            pr_classtype = classtype;
    }
    ~ClassScope() { pr_classtype = outer; }
};

// Reads the initial value or body of the definition.
void ParseInitialiser(const KETL_DeclModifiers *mods, const KETL_Declarator *decl, KETL_def *def) {
    ClassScope classscope(decl->classtype);
    int expected = mods->isconst ? 1
                   : flag_assumevar ? (!pr_scope && !mods->isvar && IsFieldOrFunction(decl->type))
                                    : (!pr_scope && !mods->isvar);
    if (def->constant != expected) {
        KETL_PR_ParseWarning(WARN_CONSTREDECLARED, "Redeclaration of %s would change to %sconst.", decl->name,
                             expected ? "" : "non-");
        KETL_PR_ParsePrintDef(WARN_CONSTREDECLARED, def);
    }

    if (mods->accumulate || (def->flags & DEFF_ACCUMULATE)) {
        unsigned int mode;
        if (!(def->flags & DEFF_INITIALISED)) {
            mode = PIF_ACCUMULATE;
        } else if (mods->wrap) {
            mode = PIF_ACCUMULATE | PIF_WRAP;
        } else if (def->flags & DEFF_ACCUMULATE) {
            mode = PIF_ACCUMULATE;
        } else {
            KETL_PR_ParseWarning(WARN_DUBIOUS, "%s redeclared to accumulate after initial declaration", decl->name);
            mode = PIF_ACCUMULATE | PIF_WRAP | PIF_TAKEPARKED;
        }
        def->flags |= DEFF_ACCUMULATE | DEFF_INITIALISED;
        KETL_function *f = KETL_PR_ParseImmediateStatements(def, def->type, mode);
        def->symboldata[0] = (uint32_t)(f - functions);
    } else {
        // A body after a weak one replaces it.
        KETL_PR_ParseInitializerDef(def, ((def->flags & DEFF_WEAK) ? 2u : 0u) | (mods->wrap ? 1u : 0u));
    }
    if (mods->weak)
        def->flags |= DEFF_WEAK;
    else
        def->flags &= ~(uint32_t)DEFF_WEAK;
}

// Whether an initialiser is read past instead of compiled: stripped
// definitions, the prototype pass, a weak value after any value and a weak
// wrapper, which may stay unreferenced.
bool SkipsInitialiser(const KETL_DeclModifiers *mods, KETL_def *def) {
    if (mods->strip) {
        def->flags |= DEFF_USED | DEFF_NOREF;
        return true;
    }
    bool skip = autoprototype || (mods->weak && ((def->flags & DEFF_INITIALISED) || mods->wrap));
    if (skip && mods->weak && mods->wrap)
        def->flags |= DEFF_NOREF;
    return skip;
}

// A constant float, integer or vector shares the storage of the pooled
// immediate of its value, unless either is translatable.
void ShareConstantStorage(KETL_def *def) {
    if ((def->flags & DEFF_TRANSLATABLE) || !def->constant || !(def->flags & DEFF_INITIALISED) ||
        def->symbolheader != def || def->ofs || def->arraysize || !def->symboldata)
        return;
    const uint32_t *value = def->symboldata;
    KETL_sref pooled;
    switch (def->type->type) {
    case ev_float: {
        float f;
        memcpy(&f, value, sizeof(f));
        pooled = KETL_MakeFloatConst(f);
        break;
    }
    case ev_integer:
        pooled = KETL_MakeIntConst((int32_t)value[0]);
        break;
    case ev_vector: {
        float v[3];
        memcpy(v, value, sizeof(v));
        pooled = KETL_MakeVectorConst(v[0], v[1], v[2]);
        break;
    }
    default:
        return;
    }
    KETL_def *owner = pooled.sym->symbolheader;
    if (!(owner->flags & DEFF_TRANSLATABLE)) {
        def->ofs = pooled.sym->ofs + (int)pooled.ofs;
        def->symbolheader = owner;
        def->symboldata = pooled.sym->symboldata + pooled.ofs;
    }
    KETL_FreeTemp(pooled);
}

// The words of a field declaration without its own offsets yet: given
// new ones, or checked to run on from the first.
void FieldOffsets(KETL_def *def, int count) {
    if (!def->symboldata || count <= 0)
        return;
    if (!def->symboldata[0]) {
        KETL_PR_GiveFieldOffsets(def, count);
        return;
    }
    for (int i = 1; i < count; i++)
        if (def->symboldata[i] != def->symboldata[0] + (uint32_t)i) {
            KETL_PR_ParseWarning(WARN_GENERAL, "Inconsistant field def:");
            KETL_PR_ParsePrintDef(WARN_GENERAL, def);
            return;
        }
}

// The constness and field offsets of a declarator without initialiser.
void Uninitialised(const KETL_DeclModifiers *mods, const KETL_Declarator *decl, KETL_def *def) {
    int expected;
    if (decl->type->type == ev_function)
        expected = mods->isconst || (!pr_scope && !mods->isvar);
    else if (decl->type->type == ev_field)
        expected = mods->isvar ? 0 : (mods->isconst || !pr_scope || mods->isstatic) ? 1 : 0;
    else
        expected = mods->isconst;
    if (def->constant != expected) {
        KETL_PR_ParseWarning(WARN_CONSTREDECLARED, "Redeclaration of %s changes const.", decl->name);
        KETL_PR_ParsePrintDef(WARN_CONSTREDECLARED, def);
    }
    if (mods->accumulate) {
        if (def->flags & DEFF_INITIALISED)
            KETL_PR_ParseWarning(WARN_DUBIOUS, "%s redeclared to accumulate after initial declaration", decl->name);
        def->flags |= DEFF_ACCUMULATE;
    }
    if (mods->strip) {
        def->flags |= DEFF_USED;
    } else if (decl->type->type == ev_field && def->constant && !(def->flags & DEFF_INITIALISED)) {
        def->flags |= DEFF_INITIALISED;
        FieldOffsets(def, (decl->arraysize > 0 ? decl->arraysize : 1) * decl->type->size);
    }
}

}  // namespace

void KETL_PR_GiveFieldOffsets(KETL_def *def, int count) {
    for (int i = 0; i < count; i++) {
        if (def->symboldata[i]) {
            KETL_PR_ParseWarning(WARN_GENERAL, "Field def already has a value:");
            KETL_PR_ParsePrintDef(WARN_GENERAL, def);
        }
        def->symboldata[i] = (uint32_t)(pr.size_fields + i);
    }
    pr.size_fields += count;
}

KETL_def *KETL_PR_ParseDefinition(KETL_DeclModifiers *mods, KETL_Declarator *decl) {
    bool initialised = KETL_PR_CheckToken(TOK_ASSIGN);
    if (!initialised && decl->type->type == ev_function)
        initialised = pr_token[0] == '[' || pr_token[0] == '{' || !strcmp(pr_token, ":");

    unsigned int flags = DefinitionFlags(mods, decl, initialised);
    KETL_function *scope = mods->isextern ? nullptr : pr_scope;
    KETL_def *def;
    if (decl->dynlength.sym && !mods->aliasname)
        def = RuntimeArray(decl, flags);
    else if (mods->isauto)
        def = AutoStorage(mods, decl, flags);
    else if (mods->aliasname)
        def = Alias(mods, decl, scope, flags);
    else if (decl->allocate == 1)
        def = KETL_PR_GetDef(decl->type, decl->name, scope, ALLOCATE_CREATE, decl->arraysize, flags);
    else
        def = ClassMember(mods, decl, scope, flags);

    if (mods->accumulate && (def->type->type != ev_function || def->arraysize))
        KETL_PR_ParseError(ERR_GENERAL, "accumulate applies only to functions, not %s", decl->name);
    if (mods->noref)
        def->flags |= DEFF_USED | DEFF_NOREF;
    if (mods->isshared && !(def->flags & DEFF_INITIALISED))
        def->flags |= DEFF_SHARED | DEFF_TRANSLATABLE | DEFF_INITIALISED;
    if (mods->isextern && !pr_scope)
        def->flags |= DEFF_INITIALISED | DEFF_ISEXTERN;
    if (mods->deprecated)
        KETL_DefExtraFor(def).deprecated = mods->deprecated;
    if (mods->isstatic) {
        if (def->filen && s_filen && strcmp(def->filen, s_filen))
            KETL_PR_ParseErrorPrintDef(ERR_REDECLARATION, def, "can't redefine non-static as static");
        def->flags |= DEFF_ISSTATIC;
    }
    if (decl->type->type == ev_field && pr_token_type == tt_name && !strcmp(pr_token, "alias"))
        KETL_PR_ParseError(ERR_GENERAL, "ZARNKETL does not support this variant of decompiled hexenc\n"
                                        "Please obtain the original version released by Raven Software instead.");

    if (initialised) {
        if (mods->aliasname)
            KETL_PR_ParseError(ERR_GENERAL, "alias %s may not be initialised", decl->name);
        if (def->flags & DEFF_SHARED)
            KETL_PR_ParseError(ERR_GENERAL, "shared values may not be assigned an initial value");
        if (SkipsInitialiser(mods, def)) {
            SkipInitialiser(decl->type);
            KETL_FreeDef(def);
            return def;
        }
        ParseInitialiser(mods, decl, def);
    } else {
        Uninitialised(mods, decl, def);
    }

    KETL_FreeDef(def);
    if (initialised)
        ShareConstantStorage(def);
    // Elements, components and members follow their definition on the chain.
    if (def->deftail && def->deftail != def) {
        for (KETL_def *sub = def->next; sub; sub = sub->next) {
            sub->constant = def->constant;
            sub->flags = (sub->flags & ~(uint32_t)DEFF_INITIALISED) | (def->flags & DEFF_INITIALISED);
            if (sub == def->deftail)
                break;
        }
    }
    return def;
}
