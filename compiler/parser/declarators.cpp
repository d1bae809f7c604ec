// Declarators: after the base type and modifiers of a statement, each
// declarator refines the type with pointers, a parenthesised declarator,
// array dimensions, a parameter list and a class qualifier, then names a
// type (typedef) or a definition. Array dimensions, run-time sizes of local
// arrays and the element count of an unsized array's initialiser.
#include <cstdio>
#include <cstring>

#include "parser.h"

namespace {

#define COLTYPE(text) KETL_Colour(COL_TYPE), (text), KETL_Colour(COL_NONE)

// Words an array may hold; larger ones could not be laid out in any image.
const long long kMaxArrayWords = 0x1FFFFFFF;

// Refuses a dimension that gives no array an image can hold.
void CheckDimension(long long count, KETL_type *element) {
    if (count < 0)
        KETL_PR_ParseError(ERR_BADNAME, "cannot cope with negative-sized arrays");
    long long words = element->bits ? (count * element->bits + 31) / 32 : count * element->size;
    if (count > 0x7FFFFFFF || words > kMaxArrayWords)
        KETL_PR_ParseError(ERR_BADSIZE, "array too large");
}

// The value of a dimension expression: its integer value when constant,
// else diagnostic 146 and 0. Consumes the operand.
int ConstantDimension(KETL_sref length) {
    const uint32_t *value = KETL_SRef_EvalConst(length);
    long long count = 0;
    if (value)
        count = KETL_Eval_Int(value, length.cast);
    else
        KETL_PR_ParseWarning(ERR_BADSIZE, "Array length is not a constant");
    KETL_FreeTemp(length);
    if (count < 0 || count > 0x7FFFFFFF)
        CheckDimension(count, type_integer);
    return (int)count;
}

// Where the lexer stood with "=" as the current token, to come back to it
// after the elements behind it were counted.
struct TokenMark {
    char *file_p = pr_file_p;
    int source_line = pr_source_line;
    int token_line = pr_token_line;
    int token_line_last = pr_token_line_last;
    int bracelevel = pr_bracelevel;
    IncludeChunk *chunk = currentchunk;

    // Makes "=" the current token again, reading on from behind it.
    void Restore(const char *name) {
        // Macro texts opened while counting are left; the "=" itself must
        // still be in a text that is open.
        IncludeChunk *c = currentchunk;
        while (c && c != chunk)
            c = c->prev;
        if (c != chunk)
            KETL_PR_ParseError(ERR_BADSIZE, "the size of %s must be counted within the text of its \"=\"", name);
        while (currentchunk != chunk)
            KETL_PR_UnInclude();
        pr_file_p = file_p;
        pr_source_line = source_line;
        pr_token_line = token_line;
        pr_token_line_last = token_line_last;
        pr_bracelevel = bracelevel;
        strcpy(pr_token, "=");
        pr_token_type = tt_punct;
        KETL_PR_IdentifyToken(1);
        pr_immediate_type = type_void;
    }
};

// The element count of the initialiser after "=": a string's length plus
// its terminator, or the top-level entries of a braced list.
int CountInitialiser(const char *name) {
    TokenMark mark;
    KETL_PR_Lex();
    int count;
    if (pr_token_type == tt_immediate && pr_immediate_type == type_string) {
        count = pr_immediate_strlen + 1;
    } else {
        KETL_PR_Expect(TOK_LBRACE);
        count = 1;
        for (int depth = 1;;) {
            if (pr_token_type == tt_eof)
                KETL_PR_ParseError(ERR_GENERAL, "EOF inside definition of %s", name);
            if (depth == 1 && KETL_PR_CheckToken(TOK_COMMA)) {
                if (!KETL_PR_PeekToken(TOK_RBRACE))
                    count++;
                continue;
            }
            if (KETL_PR_PeekToken(TOK_LBRACE) || KETL_PR_PeekToken(TOK_LBRACKET))
                depth++;
            else if ((KETL_PR_PeekToken(TOK_RBRACE) || KETL_PR_PeekToken(TOK_RBRACKET)) && --depth == 0)
                break;
            KETL_PR_Lex();
        }
    }
    mark.Restore(name);
    return count;
}

// A typedef declarator: a named type for the declared type (an array type
// when dimensions were given); a different one of the same name in the
// same scope stays and is reported.
void ParseTypedef(const KETL_DeclModifiers *mods, KETL_Declarator *decl) {
    if (mods->strip || mods->wrap || mods->weak || mods->isshared || mods->used || mods->accumulate ||
        mods->isinline || mods->deprecated || mods->isvar || mods->isextern || mods->isconst || mods->aliasname ||
        (mods->isstatic && !defaultstatic) || (mods->noref && !defaultnoref) || (mods->nosave && !defaultnosave))
        KETL_PR_ParseWarning(ERR_UNSUPPORTED, "bad combination of modifiers with typedef (defining %s%s%s)",
                             COLTYPE(decl->name));

    KETL_type *type = decl->type;
    if (decl->dynlength.sym || decl->arraysize < 0) {
        KETL_PR_ParseWarning(ERR_UNSUPPORTED, "unsupported typedefed array (defining %s%s%s[])", COLTYPE(decl->name));
        KETL_FreeTemp(decl->dynlength);
        type = KETL_PR_PointerType(type);
    } else if (decl->arraysize) {
        // Laid out as the same array declared directly, named after the typedef.
        type = KETL_PR_ArrayOf(type, decl->arraysize);
        type->name = decl->name;
    }

    KETL_type *old = nullptr;
    for (void *t = pHash_Get(&typedeftable, decl->name); t; t = pHash_GetNext(&typedeftable, decl->name, t))
        if (((KETL_type *)t)->scope == pr_scope) {
            old = (KETL_type *)t;
            break;
        }
    if (old) {
        KETL_type *target = old->type == ev_typedef ? old->aux_type : old;
        if (typecmp(target, type)) {
            char was[1024], now[1024];
            KETL_PR_ParseWarning(ERR_INVALIDTYPE, "Cannot redeclare typedef %s%s%s from %s%s%s to %s%s%s",
                                 COLTYPE(decl->name), COLTYPE(TypeName(target, was, sizeof(was))),
                                 COLTYPE(TypeName(type, now, sizeof(now))));
        }
        return;
    }
    KETL_type *named = KETL_PR_NewType(decl->name, ev_typedef, 1);
    named->aux_type = type;
    named->size = type->size;
    named->scope = pr_scope;
}

}  // namespace

KETL_type *KETL_PR_ArrayOf(KETL_type *element, int count) {
    CheckDimension(count, element);
    return KETL_GenArrayType(element, count);
}

// Reads every dimension of a declarator after its first "[". The type in
// *type becomes the element type (an array type when there are inner
// dimensions). The result is the run-time size of a local array (its
// first dimension, left unevaluated), or an operand without definition
// whose offset is the first dimension (0 when none was found).
KETL_sref KETL_PR_ParseDefArray(KETL_type **type, const char *name, int istypedef, int fixedonly) {
    int dimensions[KETL_MAX_ARRAYDIMENSIONS] = {0};
    int count = 0;
    KETL_sref dynlength = nullsref;
    bool runtime = pr_scope && KETL_OPCodeValid(OP_PUSH) && !fixedonly && !flag_qcfuncs;

    auto dimension = [&]() {
        if (count == KETL_MAX_ARRAYDIMENSIONS)
            KETL_PR_ParseError(ERR_BADNAME, "too many dimensions");
        KETL_sref length = KETL_PR_Expression(priority_class[16], 0);
        if (count == 0 && runtime)
            dynlength = length;
        else
            dimensions[count] = ConstantDimension(length);
        count++;
        KETL_PR_Expect(TOK_RBRACKET);
    };
    if (KETL_PR_CheckToken(TOK_RBRACKET))
        count = 1;   // an empty first dimension
    else
        dimension();
    while (KETL_PR_CheckToken(TOK_LBRACKET))
        dimension();

    // A local array with an initial value has a size known now.
    if (dynlength.sym && KETL_PR_PeekToken(TOK_ASSIGN)) {
        dimensions[0] = ConstantDimension(dynlength);
        dynlength = nullsref;
    }
    if (!istypedef && !dimensions[0] && !dynlength.sym && KETL_PR_PeekToken(TOK_ASSIGN))
        dimensions[0] = CountInitialiser(name);

    for (int i = count - 1; i > 0; i--)
        *type = KETL_PR_ArrayOf(*type, dimensions[i]);
    if (dynlength.sym)
        return dynlength;
    CheckDimension(dimensions[0], *type);
    return KETL_sref{nullptr, (unsigned int)dimensions[0], nullptr};
}

void KETL_PR_ParseDeclarators(KETL_DeclModifiers *mods, KETL_type *basetype, int inlinefunction) {
    bool warnedreturn = false;
    for (;;) {
        if (KETL_PR_CheckToken(TOK_SEMICOLON)) {
            if (mods->istypedef)
                KETL_PR_ParseWarning(WARN_MALFORMED, "typedef defines no types");
            else if (basetype->type == ev_field && basetype->aux_type &&
                     (basetype->aux_type->type == ev_struct || basetype->aux_type->type == ev_union))
                KETL_PR_DummyFieldDef(basetype->aux_type, pr_scope, 1);   // a field of a nameless struct
            return;
        }

        KETL_Declarator decl{};
        decl.type = basetype;
        decl.dynlength = nullsref;

        // "Class::" after a named type: a constructor-style member without a type.
        if (!mods->classname && !mods->istypedef && (basetype->flags & TYPEFL_TYPEDEF) && KETL_PR_CheckToken(TOK_SCOPE)) {
            mods->classname = basetype->name;
            decl.type = type_invalid;
        } else {
            while (KETL_PR_CheckToken(TOK_STAR))
                decl.type = KETL_PointerTypeTo(decl.type);
        }

        while (KETL_PR_CheckToken(TOK_LPAREN)) {
            KETL_type *function = KETL_PR_ParseFunctionType(0, decl.type);
            if (function) {
                decl.type = function;
                continue;
            }
            // A parenthesised declarator: "(" stars name ["[" size "]"] ")" [parameters].
            int stars = 0;
            while (KETL_PR_CheckToken(TOK_STAR))
                stars++;
            decl.name = KETL_PR_ParseName();
            if (KETL_PR_CheckToken(TOK_LBRACKET)) {
                if (KETL_PR_CheckToken(TOK_RBRACKET)) {
                    decl.arraysize = -1;
                } else {
                    decl.arraysize = KETL_PR_IntConstExpr();
                    CheckDimension(decl.arraysize, decl.type);
                    KETL_PR_Expect(TOK_RBRACKET);
                }
            }
            KETL_PR_Expect(TOK_RPAREN);
            if (!mods->istypedef && stars > 0)
                mods->isvar = 1;   // a function pointer is a variable
            if (KETL_PR_CheckToken(TOK_LPAREN)) {
                decl.type = KETL_PR_ParseFunctionType(0, decl.type);
                if (!decl.type)
                    KETL_PR_ParseError(ERR_BADTYPEDECLARATION, "expected function arg list");
            }
            for (int i = 1; i < stars; i++)
                decl.type = KETL_PointerTypeTo(decl.type);
            break;
        }

        if (!decl.name)
            decl.name = KETL_PR_ParseName();
        const char *member = decl.name;
        if (!mods->classname && !mods->istypedef && KETL_PR_CheckToken(TOK_SCOPE)) {
            mods->classname = decl.name;
            member = decl.name = KETL_PR_ParseName();
        }
        if (decl.type == type_invalid) {
            decl.type = type_void;
            if (strcmp(mods->classname, member))
                KETL_PR_ParseWarning(ERR_INVALIDTYPE,
                                     "no type specified for %s::%s. this is only allowed for constructors",
                                     mods->classname, member);
        }

        if (!decl.arraysize && KETL_PR_CheckToken(TOK_LBRACKET)) {
            KETL_sref size = KETL_PR_ParseDefArray(&decl.type, decl.name, mods->istypedef,
                                                   mods->istypedef || mods->isstatic);
            if (size.sym)
                decl.dynlength = size;
            else
                decl.arraysize = size.ofs ? (int)size.ofs : -1;
        }

        if (KETL_PR_CheckToken(TOK_LPAREN)) {
            if (inlinefunction && !warnedreturn) {
                KETL_PR_ParseWarning(WARN_FUNCTIONRETURNSFUNCTION,
                                     "Function returning function. Is this what you meant? (suggestion: use typedefs)");
                warnedreturn = true;
            }
            // A C prototype inside a body declares a function defined elsewhere.
            if (!flag_qcfuncs && pr_scope) {
                mods->isconst = 1;
                mods->isextern = 1;
            }
            decl.type = KETL_PR_ParseFunctionType(0, decl.type);
            if (!decl.type)
                KETL_PR_ParseError(ERR_BADTYPEDECLARATION, "expected function arg list");
        }

        if (mods->classname) {
            size_t length = strlen(mods->classname) + strlen(member) + 3;
            char *qualified = (char *)ketlHunkAlloc(length);
            snprintf(qualified, length, "%s::%s", mods->classname, member);
            decl.name = qualified;
            decl.classtype = KETL_TypeForName(mods->classname);
            if (!decl.classtype)
                KETL_PR_ParseError(ERR_GENERAL, "%s is not a class\n", mods->classname);
            if (decl.classtype->type == ev_struct) {
                unsigned int ofs, bitofs;
                KETL_param *m = KETL_PR_FindStructMember(decl.classtype, member, &ofs, &bitofs);
                if (m && (m->flags & PARMF_HIDDEN))
                    decl.type = KETL_PR_MakeThiscall(decl.type, decl.classtype);
                decl.allocate = ALLOCATE_FIND;
            } else {
                if (!decl.classtype->parentclass)
                    KETL_PR_ParseError(ERR_GENERAL, "%s is not a class\n", mods->classname);
                decl.allocate = (!mods->aliasname && !decl.dynlength.sym) ? ALLOCATE_UNIQUE : ALLOCATE_FIND;
            }
        } else {
            decl.allocate = ALLOCATE_CREATE;
        }

        if (mods->isextern + mods->isauto + mods->istypedef + mods->isstatic + mods->isshared +
                (mods->aliasname ? 1 : 0) >= 2)
            KETL_PR_ParseWarning(WARN_UNIMPLEMENTED, "Conflicting storage classes.");
        if (mods->isconst && mods->isvar)
            KETL_PR_ParseWarning(WARN_UNIMPLEMENTED, "Conflicting constness.");
        if ((mods->wrap || mods->weak || mods->accumulate || mods->isinline) && decl.type->type != ev_function)
            KETL_PR_ParseWarning(WARN_UNIMPLEMENTED, "function modifier on non-function.");

        KETL_def *def = nullptr;
        if (mods->istypedef)
            ParseTypedef(mods, &decl);
        else
            def = KETL_PR_ParseDefinition(mods, &decl);

        if (KETL_PR_CheckToken(TOK_COMMA))
            continue;
        char *comment = nullptr;
        if (KETL_PR_CheckTokenComment(TOK_SEMICOLON, &comment)) {
            if (def && comment)
                KETL_DefExtraFor(def).comment = comment;
        } else if (decl.type->type != ev_function) {
            KETL_PR_ParseWarning(WARN_PEDANTIC, "Missing semicolon at end of definition");
        }
        return;
    }
}
