// Declaration statements: the head of one statement in its order (leading
// semicolons, the Reacc blocks, modifiers and attributes or an extern
// block, the base type, the Reacc function form), then its declarators.
#include "parser.h"

namespace {

// Skips a Reacc body that is not compiled: "external" and a builtin number,
// or everything up to the first "{" and through its matching "}".
void SkipReaccBody(void) {
    if (KETL_PR_CheckKeyword(flag_acc, KW_EXTERNAL)) {
        KETL_PR_Lex();
        KETL_PR_Expect(TOK_SEMICOLON);
        return;
    }
    while (!KETL_PR_PeekToken(TOK_LBRACE)) {
        if (pr_token_type == tt_eof)
            KETL_PR_ParseError(ERR_UNEXPECTEDEOF, "Unexpected EOF");
        KETL_PR_Lex();
    }
    KETL_PR_SkipBalanced(TOK_LBRACE, TOK_RBRACE);
}

// A Reacc function after its return type and the word "function": name,
// "(" parameters ";" and the body.
void ParseReaccFunction(const KETL_DeclModifiers *mods, KETL_type *returntype) {
    char *name = KETL_PR_ParseName();
    KETL_PR_Expect(TOK_LPAREN);
    KETL_type *type = KETL_PR_ParseFunctionTypeReacc(0, returntype);
    KETL_PR_Expect(TOK_SEMICOLON);
    if (mods->istypedef)
        return;

    KETL_def *def = KETL_PR_GetDef(type, name, nullptr, ALLOCATE_CREATE, 0, 0);
    if (mods->strip || autoprototype) {
        SkipReaccBody();
    } else {
        def->flags |= DEFF_USED;
        KETL_function *f = KETL_PR_ParseImmediateStatements(def, type, 0);
        if (mods->isstatic)
            def->flags |= DEFF_ISSTATIC;
        else
            def->flags &= ~(uint32_t)DEFF_ISSTATIC;
        def->flags |= DEFF_INITIALISED;
        def->symboldata[0] = (uint32_t)(f - functions);
        f->def = def;
        if (numfunctions >= MAX_FUNCTIONS)
            KETL_Error(ERR_INTERNAL, "Too many function defs");
    }
    KETL_FreeDef(def);
}

// One more declaration statement inside the ones being parsed; past the
// limit the input is refused instead of running out of stack.
struct DeclarationDepth {
    DeclarationDepth() {
        if (ketl_declarationdepth >= KETL_MAX_DECLARATIONDEPTH)
            KETL_PR_ParseError(ERR_INTERNAL, "declarations nested too deeply (more than %i levels)",
                               KETL_MAX_DECLARATIONDEPTH);
        ketl_declarationdepth++;
    }
    ~DeclarationDepth() { ketl_declarationdepth--; }
    DeclarationDepth(const DeclarationDepth &) = delete;
    DeclarationDepth &operator=(const DeclarationDepth &) = delete;
};

}  // namespace

char KETL_PR_PeekChar(void) {
    if (KETL_PR_HoldsLookahead()) return KETL_PR_PeekNext().firstchar;
    const char *p = pr_file_p;
    const IncludeChunk *chunk = currentchunk;
    for (;;) {
        if (!p)
            return 0;
        if (!*p) {
            // The end of a pushed text: reading goes on where it was pushed.
            if (!chunk)
                return 0;
            p = chunk->currentdatapoint;
            chunk = chunk->prev;
        } else if (KETL_IsSpace(*p)) {
            p++;
        } else if (p[0] == '/' && p[1] == '/') {
            while (*p && *p != '\n')
                p++;
        } else if (p[0] == '/' && p[1] == '*') {
            p += 2;
            while (*p && !(p[0] == '*' && p[1] == '/'))
                p++;
            if (*p)
                p += 2;
        } else {
            return *p;
        }
    }
}

void KETL_PR_SkipBalanced(int open, int close) {
    int depth = 0;
    do {
        if (KETL_PR_PeekToken(open))
            depth++;
        else if (KETL_PR_PeekToken(close))
            depth--;
        KETL_PR_Lex();
    } while (depth > 0 && pr_token_type != tt_eof);
}

void KETL_PR_ParseDefs(const char *classname, int) {
    DeclarationDepth nesting;
    pr_assumetermtype = nullptr;
    pr_ignoredeprecation = 0;
    KETL_DeclModifiers mods;
    KETL_PR_StartModifiers(&mods, classname);

    while (KETL_PR_CheckToken(TOK_SEMICOLON)) {
    }
    if (pr_token_type == tt_eof)
        return;
    if (flag_acc && KETL_PR_ParseReaccBlocks())
        return;
    if (KETL_PR_ParseModifiers(&mods)) {
        KETL_PR_ParseExternBlock();
        return;
    }

    // Modifiers followed by a bare name declare an integer.
    KETL_type *basetype = KETL_PR_ParseType(0, mods.seen, !flag_qcfuncs);
    if (!basetype) {
        if (!mods.seen)
            return;
        basetype = type_integer;
    }
    int inlinefunction = type_inlinefunction;

    // Only functions live outside the image; inside a body extern stays.
    if (mods.isextern && !pr_scope && basetype->type != ev_function) {
        if (flag_qcfuncs)
            KETL_PR_ParseWarning(WARN_UNIMPLEMENTED, "extern keyword may only apply to qc functions.");
        mods.isextern = 0;
    }

    if (flag_acc && !pr_scope && KETL_PR_CheckName("function")) {
        ParseReaccFunction(&mods, basetype);
        return;
    }
    KETL_PR_ParseDeclarators(&mods, basetype, inlinefunction);
}
