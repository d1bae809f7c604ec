// Statements: the dispatch of one statement of a function body by its first
// token, and the simple statements (blocks, return, exit, labels, goto,
// break, continue, thinktime, the frame shorthand, using, empty and
// expression statements); the statement forms that branch are loops.cpp's
// and switch.cpp's. Also the helpers all statement files share: patching
// a list of pending jumps, hiding a block's locals and ending its typedefs.
#include <cstring>

#include "parser.h"

namespace {

// Counts one more statement inside the ones being compiled; past the limit
// the statement is refused before anything recurses further.
struct StatementDepth {
    StatementDepth() {
        if (ketl_statementdepth >= KETL_MAX_STATEMENTDEPTH)
            KETL_PR_ParseError(ERR_INTERNAL, "statements nested too deeply (more than %i levels)",
                               KETL_MAX_STATEMENTDEPTH);
        ketl_statementdepth++;
    }
    ~StatementDepth() { ketl_statementdepth--; }
    StatementDepth(const StatementDepth &) = delete;
    StatementDepth &operator=(const StatementDepth &) = delete;
};

// The keywords that begin a local declaration (each under its switch).
const int declarationwords[] = {
    KW_VAR,    KW_NOREF,    KW_STRING,   KW_FLOAT,    KW_DOUBLE,   KW_ENTITY, KW_VECTOR,   KW_INTEGER, KW_UNSIGNED,
    KW_SIGNED, KW_LONG,     KW_INT,      KW_SHORT,    KW_CHAR,     KW_REGISTER, KW_VOLATILE, KW_STATIC, KW_CLASS,
    KW_STRUCT, KW_UNION,    KW_ENUM,     KW_EXTERN,   KW_AUTO,     KW_TYPEDEF, KW_CONST,
};

// Whether the next token is that punctuation, written right behind the
// current one.
bool NextRightBehind(int id) {
    const KETL_Lookahead &next = KETL_PR_PeekNext();
    return next.adjacent && next.type == tt_punct && next.id == id;
}

// Whether the current token begins a local declaration ("type::" begins
// no declaration).
bool StartsDeclaration(void) {
    if (pr_token_type != tt_name) return false;
    if (KETL_TypeForName(pr_token) && !NextRightBehind(TOK_SCOPE)) return true;
    if (pr_token_keywordform != KWFORM_EXACT) return false;
    if (pr_token_keyword == KW_BOOL) return true;
    // The words by keyword id, so that a statement's word is found at once.
    static const struct DeclarationWordTable {
        bool is[KETL_NUM_KEYWORDS];
        DeclarationWordTable() : is() {
            for (int id : declarationwords) is[id] = true;
        }
    } words;
    int id = pr_token_keyword;
    return id > KW_NONE && id < KETL_NUM_KEYWORDS && words.is[id] && *ketl_keywords[id].enabled;
}

KETL_type *ReturnType(void) {
    KETL_type *t = pr_scope && pr_scope->type ? pr_scope->type->aux_type : nullptr;
    return t ? t : type_void;
}

const char *ScopeName(void) {
    return pr_scope && pr_scope->name ? pr_scope->name : "";
}

// Emits one operation whose result is not wanted.
void EmitDiscarding(int row, KETL_sref a, KETL_sref b) {
    KETL_FreeTemp(KETL_PR_StatementFlags(&pr_opcodes[row], a, b, nullptr, STMTF_CONSUME));
}

// The function's return-value operand, made as the local "ret*" when it
// has none yet; the record keeps it without a reference.
void MakeReturnValue(KETL_type *rettype) {
    if (pr_scope->returnvalue.cast) return;
    KETL_sref rv = KETL_PR_GetSRef(rettype, "ret*", pr_scope, ALLOCATE_CREATE, 0, 0);
    pr_scope->returnvalue = rv;
    KETL_FreeTemp(rv);
}

void Block(void) {
    KETL_def *tail = pr_func.local_tail;
    int types = numtypeinfos;
    while (!KETL_PR_CheckToken(TOK_RBRACE)) {
        if (pr_token_type == tt_eof) KETL_PR_Expect(TOK_RBRACE);
        KETL_PR_ParseStatement();
    }
    if (pr_subscopedlocals) KETL_PR_HideLocalsAfter(tail);
    KETL_PR_EndScopedTypedefs(types);
}

void ReturnNothing(KETL_type *rettype) {
    PR_GenerateReturnOuts();
    if (rettype->type != ev_void) {
        char name[256];
        if (rettype->size > 3)
            KETL_PR_ParseError(ERR_INTERNAL, "'%s' returned nothing, expected %s", ScopeName(),
                               TypeName(rettype, name, sizeof(name)));
        bool accumulating = pr_scope->def && (pr_scope->def->flags & DEFF_ACCUMULATE);
        if (!accumulating && !pr_scope->returnvalue.cast)
            KETL_PR_ParseWarning(WARN_MISSINGRETURNVALUE, "'%s' returned nothing, expected %s", ScopeName(),
                                 TypeName(rettype, name, sizeof(name)));
        MakeReturnValue(rettype);
    }
    KETL_sref rv = pr_scope->returnvalue;
    if (rv.cast) KETL_ForceUnFreeDef(rv.sym);
    EmitDiscarding(OP_RETURN, rv.cast ? rv : nullsref, nullsref);
}

// return = value; : the value becomes what the function returns when it
// leaves later, nothing leaves now.
void ReturnAssign(KETL_type *rettype) {
    if (rettype->size > 3) {
        char name[256];
        KETL_PR_ParseError(ERR_INTERNAL, "'%s' not supported when returning %s", ScopeName(),
                           TypeName(rettype, name, sizeof(name)));
    }
    MakeReturnValue(rettype);
    KETL_sref rv = pr_scope->returnvalue;
    KETL_ForceUnFreeDef(rv.sym);
    KETL_sref value = KETL_PR_Expression(KETL_PR_TopPriority(), 0);
    KETL_PR_Expect(TOK_SEMICOLON);
    KETL_ref ref;
    KETL_PR_BuildRef(&ref, REF_PLAIN, rv, nullsref, rettype, 0, 0);
    KETL_FreeTemp(KETL_StoreSRefToRef(&ref, value, 0, 0));
}

void ReturnValue(KETL_type *rettype) {
    KETL_sref value = KETL_PR_Expression(KETL_PR_TopPriority(), 0);
    KETL_PR_Expect(TOK_SEMICOLON);
    if (KETL_SRef_IsNull(value)) {
        KETL_FreeTemp(value);
        value = rettype->type == ev_vector ? KETL_MakeVectorConst(0, 0, 0) : KETL_MakeFloatConst(0);
        value.cast = rettype;
    } else if (!value.cast || value.cast->type != rettype->type) {
        if (rettype->type == ev_void) {
            char got[256], want[256];
            KETL_PR_ParseWarning(WARN_WRONGRETURNTYPE, "'%s' returned %s, expected %s", ScopeName(),
                                 TypeName(value.cast ? value.cast : type_void, got, sizeof(got)),
                                 TypeName(rettype, want, sizeof(want)));
            value.cast = type_variant;
        } else {
            value = KETL_EvaluateCast(value, rettype, true);
        }
    }
    PR_GenerateReturnOuts();
    if (rettype->size <= 3) {
        EmitDiscarding(OP_RETURN, value, nullsref);
        return;
    }
    // The caller's result is reached through the pointer it passed in.
    KETL_sref rv = pr_scope->returnvalue;
    KETL_StoreToPointer(rv, nullsref, value, rettype);
    KETL_FreeTemp(value);
    KETL_ForceUnFreeDef(rv.sym);
    EmitDiscarding(OP_RETURN, rv, nullsref);
}

void Return(void) {
    KETL_type *rettype = ReturnType();
    if (KETL_PR_CheckToken(TOK_SEMICOLON))
        ReturnNothing(rettype);
    else if (KETL_PR_CheckToken(TOK_ASSIGN))
        ReturnAssign(rettype);
    else
        ReturnValue(rettype);
}

void Exit(void) {
    PR_GenerateReturnOuts();
    EmitDiscarding(OP_DONE, nullsref, nullsref);
    KETL_PR_Expect(TOK_SEMICOLON);
}

// "#" frame function ";": the state frame of old QuakeC sources.
void FrameShorthand(void) {
    float frame = 0;
    if (pr_token_type == tt_immediate && pr_immediate_type == type_float)
        frame = pr_immediate._float;
    else if (pr_token_type == tt_immediate && pr_immediate_type == type_integer)
        frame = (float)pr_immediate._int;
    else
        KETL_PR_ParseError(ERR_BADSYNTAX, "invalid frame number \"%s\"", pr_token);
    KETL_PR_Lex();
    const char *name = KETL_PR_ParseName();
    KETL_sref think = KETL_PR_GetSRef(type_function, name, nullptr, ALLOCATE_FIND, 0, 0);
    if (!think.cast) KETL_PR_ParseError(ERR_UNKNOWNNAME, "Unknown value \"%s\"", name);
    EmitDiscarding(OP_STATE, KETL_MakeFloatConst(frame), think);
    KETL_PR_Expect(TOK_SEMICOLON);
}

// Records a label at the next statement; a second label of the same name
// in the function is reported and not recorded.
void RecordLabel(const char *name) {
    for (int i = 0; i < num_labels; i++) {
        if (pr_labels[i].name[0] == name[0] && !strncmp(pr_labels[i].name, name, KETL_MAX_LABELNAME - 1)) {
            KETL_PR_ParseWarning(WARN_DUPLICATELABEL, "Duplicate label %s", name);
            return;
        }
    }
    KETL_GrowList(pr_labels, max_labels, num_labels + 1, 8);
    KETL_label &l = pr_labels[num_labels++];
    l.statementno = KETL_PR_Mark();
    l.lineno = pr_source_line;
    QC_strlcpy(l.name, name, sizeof(l.name));
}

void LabelColonFirst(void) {
    if (pr_token_type != tt_name) KETL_PR_ParseError(ERR_BADNAME, "invalid label name \"%s\"", pr_token);
    RecordLabel(pr_token);
    KETL_PR_Lex();
}

void Goto(void) {
    if (pr_token_type != tt_name) KETL_PR_ParseError(ERR_BADNAME, "invalid label name \"%s\"", pr_token);
    KETL_PR_GotoStatement(KETL_Generate_OP_GOTO(), pr_token);
    KETL_PR_Lex();
    KETL_PR_Expect(TOK_SEMICOLON);
}

// A GOTO whose target the enclosing loop or switch gives it.
void PendingJump(int *&list, int &count, int &max) {
    int index = KETL_PR_StatementIndex(KETL_Generate_OP_GOTO());
    KETL_GrowList(list, max, count + 1, 8);
    list[count++] = index;
}

void Thinktime(void) {
    KETL_sref entity = KETL_PR_Expression(KETL_PR_TopPriority(), 0);
    KETL_PR_Expect(TOK_COLON);
    KETL_sref seconds = KETL_SupplyConversion(KETL_PR_Expression(KETL_PR_TopPriority(), 0), ev_float);
    if (!entity.cast || entity.cast->type != ev_entity || !seconds.cast || seconds.cast->type != ev_float)
        KETL_PR_ParseError(ERR_TYPEMISMATCH, "thinktime type mismatch");
    if (KETL_OPCodeValid(OP_THINKTIME)) {
        EmitDiscarding(OP_THINKTIME, entity, seconds);
    } else {
        KETL_sref nextthink = KETL_PR_GetSRef(nullptr, "nextthink", nullptr, ALLOCATE_FIND, 0, 0);
        if (!nextthink.cast) KETL_PR_ParseError(ERR_UNKNOWNNAME, "Unknown value \"%s\"", "nextthink");
        KETL_sref time = KETL_PR_GetSRef(type_float, "time", nullptr, ALLOCATE_FIND, 0, 0);
        if (!time.cast) KETL_PR_ParseError(ERR_UNKNOWNNAME, "Unknown value \"%s\"", "time");
        KETL_sref address = KETL_PR_StatementFlags(&pr_opcodes[OP_FLDADDRESS], entity, nextthink, nullptr, STMTF_CONSUME);
        KETL_sref when = KETL_PR_StatementFlags(&pr_opcodes[OP_ADD_F], time, seconds, nullptr, STMTF_CONSUME);
        EmitDiscarding(OP_STOREP_F, when, address);
    }
    KETL_PR_Expect(TOK_SEMICOLON);
}

// using a, b = c; or using (a, b = c) statement: local names for the storage
// of existing definitions.
void Using(void) {
    KETL_def *tail = pr_func.local_tail;
    bool parenthesised = KETL_PR_CheckToken(TOK_LPAREN);
    do {
        const char *name = KETL_PR_ParseName();
        KETL_def *def = KETL_PR_GetDef(nullptr, name, pr_scope, ALLOCATE_FIND, 0, 0);
        if (!def) KETL_PR_ParseError(ERR_UNKNOWNNAME, "%s is not defined", name);
        def->flags |= DEFF_USED;
        const char *alias = KETL_PR_CheckToken(TOK_ASSIGN) ? KETL_PR_ParseName() : name;
        if (const char *deprecated = KETL_DefExtra(def).deprecated) {
            if (*deprecated)
                KETL_PR_ParseWarning(WARN_DEPRECATEDQUIET, "Variable \"%s\" is deprecated: %s", def->name,
                                     deprecated);
            else
                KETL_PR_ParseWarning(WARN_DEPRECATEDQUIET, "Variable \"%s\" is deprecated", def->name);
        }
        KETL_PR_DummyDef(def->type, alias, pr_scope, def->arraysize, def, 0, 1, GETDEF_APPEND | GETDEF_STRIP);
        KETL_FreeDef(def);
    } while (KETL_PR_CheckToken(TOK_COMMA));
    pr_assumetermtype = nullptr;
    if (!parenthesised) {
        KETL_PR_Expect(TOK_SEMICOLON);
        return;
    }
    KETL_PR_Expect(TOK_RPAREN);
    KETL_PR_ParseStatement();
    KETL_PR_HideLocalsAfter(tail);
}

// ";" alone: reported unless a macro that expanded to nothing produced it.
void EmptyStatement(int firstline) {
    if (expandedemptymacro) return;
    if (!(currentchunk && currentchunk->cnst)) {
        int line = pr_source_line;
        pr_source_line = firstline;
        KETL_PR_ParseWarning(WARN_NOEFFECT, "Hanging ';'");
        pr_source_line = line;
    }
    while (KETL_PR_CheckToken(TOK_SEMICOLON)) {
    }
}

void ExpressionStatement(void) {
    ketl_usefulstatement = 0;
    KETL_PR_DiscardExpression(KETL_PR_TopPriority(), 0);
    expandedemptymacro = 0;
    KETL_PR_Expect(TOK_SEMICOLON);
}

// The keyword the current token is where it counts as one: always with
// a "__" prefix, else while its switch is on (and, unless names ignore
// case, only as written in the table). KW_NONE otherwise.
int StatementKeyword(void) {
    int id = pr_token_keyword;
    if (id == KW_NONE || pr_token_keywordform == KWFORM_PREFIXED) return id;
    if (!*ketl_keywords[id].enabled) return KW_NONE;
    if (pr_token_keywordform == KWFORM_CASE && !flag_caseinsensitive) return KW_NONE;
    return id;
}

// False when the current name is certainly no label: the text right behind
// it is no colon. The lookahead is then not read; that changes nothing, as
// the expression reads the same next token before it can say anything (a
// plain name of at most 254 characters, with room for the expression's
// levels).
bool MayBeLabel(void) {
    if (KETL_PR_HoldsLookahead() || !pr_file_p || *pr_file_p == ':') return true;
    if (pr_token_keyword != KW_NONE || ketl_exprdepth > KETL_MAX_EXPRDEPTH / 2) return true;
    return strlen(pr_token) > 254;
}

// A statement that begins with no keyword of its own: a label "name:" (the
// colon right behind the name), or an expression.
void LabelOrExpression(void) {
    if (pr_token_type == tt_name && MayBeLabel() && NextRightBehind(TOK_COLON)) {
        RecordLabel(pr_token);
        KETL_PR_Lex();
        KETL_PR_Expect(TOK_COLON);
        return;
    }
    ExpressionStatement();
}

void Break(void) {
    if (KETL_PR_PeekNext().type == tt_punct && KETL_PR_PeekNext().id == TOK_LPAREN) {
        // break(...) calls the function named break, however the word was
        // written.
        strcpy(pr_token, "break");
        KETL_PR_IdentifyName(5);
        pr_token_precomment = nullptr;
        ExpressionStatement();
        return;
    }
    KETL_PR_Lex();
    PendingJump(pr_breaks, num_breaks, max_breaks);
    KETL_PR_Expect(TOK_SEMICOLON);
}

void Asm(void) {
    if (!KETL_PR_CheckToken(TOK_LBRACE)) return KETL_PR_ParseAsm();
    while (!KETL_PR_CheckToken(TOK_RBRACE)) {
        if (pr_token_type == tt_eof) KETL_PR_Expect(TOK_RBRACE);
        KETL_PR_ParseAsm();
    }
}

}  // namespace

// One statement, by its first token. The words of loops come before local
// declarations (a type of such a name declares nothing), the rest after.
void KETL_PR_ParseStatement(void) {
    StatementDepth depth;
    int firstline = pr_source_line;
    KETL_ClobberDef(nullptr);

    // A statement cut off by the end of the input.
    if (pr_token_type == tt_eof) KETL_PR_ParseError(ERR_UNEXPECTEDEOF, "unexpected EOF");

    int punctuation = pr_token_type == tt_punct ? pr_token_id : TOK_NONE;
    if (punctuation == TOK_LBRACE) {
        KETL_PR_Lex();
        return Block();
    }
    int keyword = StatementKeyword();
    switch (keyword) {
    case KW_RETURN: KETL_PR_Lex(); return Return();
    case KW_EXIT: KETL_PR_Lex(); return Exit();
    case KW_LOOP: KETL_PR_Lex(); return KETL_PR_ParseLoop();
    case KW_UNTIL: KETL_PR_Lex(); return KETL_PR_ParseWhile(true);
    case KW_WHILE: KETL_PR_Lex(); return KETL_PR_ParseWhile(false);
    case KW_FOR: KETL_PR_Lex(); return KETL_PR_ParseStatement_For();
    case KW_DO: KETL_PR_Lex(); return KETL_PR_ParseDo();
    case KW_LOCAL: KETL_PR_Lex(); return KETL_PR_ParseDefs(nullptr, 1);
    default: break;
    }
    if (StartsDeclaration() || punctuation == TOK_DOT) return KETL_PR_ParseDefs(nullptr, 1);

    switch (keyword) {
    case KW_STATE:
        KETL_PR_Lex();
        KETL_PR_Expect(TOK_LBRACKET);
        KETL_PR_ParseState();
        KETL_PR_Expect(TOK_SEMICOLON);
        return;
    case KW_IF: KETL_PR_Lex(); return KETL_PR_ParseIf();
    case KW_SWITCH: KETL_PR_Lex(); return KETL_PR_ParseSwitch();
    case KW_USING: KETL_PR_Lex(); return Using();
    case KW_ASM: KETL_PR_Lex(); return Asm();
    case KW_GOTO: KETL_PR_Lex(); return Goto();
    case KW_BREAK: return Break();
    case KW_CONTINUE:
        KETL_PR_Lex();
        PendingJump(pr_continues, num_continues, max_continues);
        KETL_PR_Expect(TOK_SEMICOLON);
        return;
    case KW_CASE: KETL_PR_Lex(); return KETL_PR_ParseCase(false);
    case KW_DEFAULT: KETL_PR_Lex(); return KETL_PR_ParseCase(true);
    case KW_THINKTIME: KETL_PR_Lex(); return Thinktime();
    default: break;
    }

    switch (punctuation) {
    case TOK_HASH: KETL_PR_Lex(); return FrameShorthand();
    case TOK_COLON: KETL_PR_Lex(); return LabelColonFirst();
    case TOK_SEMICOLON: KETL_PR_Lex(); return EmptyStatement(firstline);
    default: break;
    }
    LabelOrExpression();
}

// ---------------------------------------------------------------------------
// Helpers of the statement files
// ---------------------------------------------------------------------------

void KETL_PR_PatchJumpList(const int *list, int from, int count, int target) {
    for (int i = from; i < count; i++) KETL_PR_PatchJump(list[i], target);
}

void KETL_JumpBlock::EndBreaks(int target) {
    KETL_PR_PatchJumpList(pr_breaks, breaks, num_breaks, target);
    num_breaks = breaks;
}

void KETL_JumpBlock::EndContinues(int target) {
    KETL_PR_PatchJumpList(pr_continues, continues, num_continues, target);
    num_continues = continues;
}

void KETL_PR_HideLocalsAfter(KETL_def *tail) {
    for (KETL_def *l = tail ? tail->nextlocal : nullptr; l; l = l->nextlocal) {
        if (l->flags & DEFF_HIDDEN) continue;
        if (l->name) pHash_RemoveData(&localstable, l->name, l);
        l->flags |= DEFF_HIDDEN;
    }
}

void KETL_PR_EndScopedTypedefs(int first) {
    for (int i = first; i < numtypeinfos; i++) {
        KETL_type *t = &ketl_typeinfo[i];
        if (!(t->flags & TYPEFL_TYPEDEF)) continue;
        t->flags &= (uint16_t)~TYPEFL_TYPEDEF;
        if (t->name) pHash_RemoveData(&typedeftable, t->name, t);
    }
}

KETL_sref KETL_PR_ParseCondition(void) {
    struct Condition {
        Condition() { conditional = 1; }
        ~Condition() { conditional = 0; }
    } condition;
    return KETL_PR_Expression(KETL_PR_TopPriority(), 0);
}

KETL_AssumeTerms::KETL_AssumeTerms(KETL_type *t, KETL_function *s, unsigned int f)
    : type(pr_assumetermtype), scope(pr_assumetermscope), flags(pr_assumetermflags) {
    pr_assumetermtype = t;
    pr_assumetermscope = s;
    pr_assumetermflags = f;
}

KETL_AssumeTerms::~KETL_AssumeTerms() {
    pr_assumetermtype = type;
    pr_assumetermscope = scope;
    pr_assumetermflags = flags;
}
