// The type parser: the basic type words, named types, field types,
// pointers, QuakeC and Reacc parameter lists, array dimensions and accessor
// types with their get and set members. Types are interned unless the
// caller asks for a fresh record.
#include <cstdio>
#include <cstring>
#include <vector>

#include "parser.h"

namespace {

// The interned record equal to a candidate just made. When an earlier
// record is found the candidate, still the newest record, is given back to
// the type table, so that reading the same type again and again does not
// fill the table.
KETL_type *Intern(KETL_type *candidate) {
    KETL_type *found = KETL_PR_FindType(candidate);
    if (found != candidate && candidate == &ketl_typeinfo[numtypeinfos - 1] && !(candidate->flags & TYPEFL_TYPEDEF))
        numtypeinfos--;
    return found;
}

// The type wrapped `levels` times in a field type "FIELD_TYPE", each level
// interned but the outermost when a fresh record is wanted.
KETL_type *FieldLevels(KETL_type *inner, int levels, int newtype) {
    for (int i = 0; i < levels; i++) {
        KETL_type *f = KETL_PR_NewType("FIELD_TYPE", ev_field, 0);
        f->aux_type = inner;
        f->size = inner->size;
        inner = (newtype && i == levels - 1) ? f : Intern(f);
    }
    return inner;
}

// One more level of types inside types while one is read; past the limit
// the input is refused instead of running out of stack.
struct TypeDepth {
    TypeDepth() {
        if (ketl_typedepth >= KETL_MAX_TYPEDEPTH)
            KETL_PR_ParseError(ERR_INTERNAL, "type nested too deeply (more than %i levels)", KETL_MAX_TYPEDEPTH);
        ketl_typedepth++;
    }
    ~TypeDepth() { ketl_typedepth--; }
    TypeDepth(const TypeDepth &) = delete;
    TypeDepth &operator=(const TypeDepth &) = delete;
};

// One more level of parameter lists while a list is read; the level is
// given back however the list ends, an error included, so that the lists
// after an error still count as outermost.
struct ListDepth {
    TypeDepth nesting;
    bool outermost = recursivefunctiontype == 0;
    ListDepth() { recursivefunctiontype++; }
    ~ListDepth() { recursivefunctiontype--; }
};

// A function type of the parameters read.
KETL_type *NewFunctionType(KETL_type *returntype, const std::vector<KETL_param> &params) {
    KETL_type *function = KETL_PR_NewType(type_function->name, ev_function, 0);
    function->aux_type = returntype;
    function->num_parms = (int)params.size();
    if (!params.empty()) {
        function->params = (KETL_param *)ketlHunkAlloc(sizeof(KETL_param) * params.size());
        memcpy(function->params, params.data(), sizeof(KETL_param) * params.size());
    }
    return function;
}

[[noreturn]] void NotAType(void) {
    KETL_PR_ParseError(ERR_INVALIDTYPE, "\"%s\" is not a type", pr_token);
}

void IgnoredConst(void) {
    KETL_PR_ParseWarning(WARN_UNIMPLEMENTED, "ignoring unsupported const keyword");
}

// The integer and floating type words in any order ("unsigned long long",
// "short int", "long double"); null when not one was there.
KETL_type *ParseTypeWords(void) {
    bool any = KETL_PR_CheckKeyword(keyword_register, KW_REGISTER);
    bool signgiven = false, isunsigned = false, islong = false, floating = false;
    int bits = 0;
    for (;;) {
        if (!signgiven && KETL_PR_CheckKeyword(keyword_signed, KW_SIGNED)) {
            signgiven = true;
        } else if (!signgiven && KETL_PR_CheckKeyword(keyword_unsigned, KW_UNSIGNED)) {
            signgiven = isunsigned = true;
        } else if (!bits && KETL_PR_CheckKeyword(keyword_long, KW_LONG)) {
            if (islong)
                bits = 64;
            islong = true;
        } else if ((bits == 0 || bits == 16 || (bits == 64 && !floating)) &&
                   (KETL_PR_CheckKeyword(keyword_int, KW_INT) || KETL_PR_CheckKeyword(keyword_integer, KW_INTEGER))) {
            // "long long int" keeps its 64 bits.
            if (!bits)
                bits = 32;
        } else if (!bits && KETL_PR_CheckKeyword(keyword_short, KW_SHORT)) {
            bits = 16;
        } else if (!bits && KETL_PR_CheckKeyword(keyword_char, KW_CHAR)) {
            bits = 8;
        } else if (!signgiven && KETL_PR_CheckKeyword(1, KW_BOOL)) {
            return keyword_int ? type_bint : type_bfloat;
        } else if (!bits && !islong && KETL_PR_CheckKeyword(keyword_float, KW_FLOAT)) {
            bits = 32;
            floating = true;
        } else if ((bits == 0 || bits == 16 || islong) && KETL_PR_CheckKeyword(keyword_double, KW_DOUBLE)) {
            bits = islong ? 128 : 64;
            islong = false;
            floating = true;
        } else {
            break;
        }
        any = true;
    }
    if (!any)
        return nullptr;
    if (floating) {
        if (isunsigned)
            KETL_PR_ParseWarning(WARN_UNIMPLEMENTED, "ignoring unsupported unsigned keyword, type will be signed");
        if (bits == 128)
            KETL_PR_ParseWarning(WARN_UNIMPLEMENTED, "long doubles are not supported, using double");
        return bits == 32 ? type_float : type_double;
    }
    if (bits == 64 || (!bits && islong && !flag_ILP32))
        return isunsigned ? type_uint64 : type_int64;
    if (bits == 16)
        return isunsigned ? type_uint16 : type_sint16;
    if (bits == 8)
        return isunsigned ? type_uint8 : type_sint8;
    return isunsigned ? type_uint : type_integer;
}

// The Reacc names of the basic types, compared without regard to case.
KETL_type *ParseReaccTypeName(void) {
    const struct {
        const char *name;
        KETL_type *type;
    } names[] = {
        {"Void", type_void},     {"Real", type_float},     {"Vector", type_vector},
        {"Object", type_entity}, {"String", type_string},  {"PFunc", type_function},
    };
    for (const auto &n : names)
        if (!QC_strcasecmp(pr_token, n.name)) {
            KETL_PR_Lex();
            return n.type;
        }
    return nullptr;
}

[[noreturn]] void BadAccessorBase(const char *name, KETL_type *base) {
    KETL_PR_ParseError(ERR_BADNAME, "Accessor %s cannot be based upon %s", name,
                       base && base->name ? base->name : "??");
}

// "accessor" name [":" base] ["{" members "}"]: a new accessor type, or
// more members of an existing one.
KETL_type *ParseAccessor(void) {
    char *name = KETL_PR_ParseName();
    KETL_type *acc = KETL_TypeForName(name);
    if (acc && acc->type != ev_accessor)
        KETL_PR_ParseError(ERR_BADNAME, "Type %s cannot be redefined as an accessor", name);

    KETL_type *base = nullptr;
    if (KETL_PR_CheckToken(TOK_COLON)) {
        base = KETL_PR_ParseType(1, 0, 0);
        if (!base || base->type == ev_struct || base->type == ev_union)
            BadAccessorBase(name, base);
    }
    if (!acc) {
        if (!base)
            BadAccessorBase(name, nullptr);
        acc = KETL_PR_NewType(name, ev_accessor, 1);
        acc->parentclass = base;
        acc->size = base->size;
    } else if (!acc->parentclass) {
        if (base) {
            if (!base->size)
                BadAccessorBase(name, base);
            acc->parentclass = base;
            acc->size = base->size;
        }
    } else if (base && typecmp(base, acc->parentclass)) {
        char given[1024], recorded[1024];
        KETL_PR_ParseError(ERR_BADNAME, "Accessor %s basic type mismatch (%s, expected %s)", name,
                           TypeName(base, given, sizeof(given)), TypeName(acc->parentclass, recorded, sizeof(recorded)));
    }

    if (KETL_PR_CheckToken(TOK_LBRACE)) {
        acc->filen = s_filen;
        acc->line = pr_source_line;
        for (;;) {
            int isinline = KETL_PR_CheckKeyword(keyword_inline, KW_INLINE);
            int isset;
            if (KETL_PR_CheckName("set"))
                isset = 1;
            else if (KETL_PR_CheckName("get"))
                isset = 0;
            else
                break;
            KETL_PR_ParseAccessorMember(acc, isinline, isset);
            if (!KETL_PR_CheckToken(TOK_COMMA) && !KETL_PR_CheckToken(TOK_SEMICOLON))
                break;
        }
        KETL_PR_Expect(TOK_RBRACE);
    }
    return acc;
}

// Skips an accessor member's body during the prototype pass: an optional
// bracketed part and the braces, counting nesting; the end of input stops it.
void SkipAccessorBody(void) {
    if (KETL_PR_PeekToken(TOK_LBRACKET))
        KETL_PR_SkipBalanced(TOK_LBRACKET, TOK_RBRACKET);
    KETL_PR_SkipBalanced(TOK_LBRACE, TOK_RBRACE);
}

// The value type of a parameter list entry: the prefixes optional and one
// of inout, out, in have been read into p; with first and no prefix the
// type is optional (null when none).
KETL_type *ParameterType(bool silent) {
    if (KETL_PR_CheckToken(TOK_ELLIPSIS)) {
        KETL_type *inner = KETL_PR_ParseType(0, 1, 0);
        return inner ? FieldLevels(inner, 3, 0) : nullptr;
    }
    return KETL_PR_ParseType(0, silent, 1);
}

}  // namespace

// Reads a type at the current token. newtype: a fresh record instead of
// the interned one; silent: null instead of an error when no type starts
// here; nostars: "*" tokens after the type are left to the caller.
KETL_type *KETL_PR_ParseType(int newtype, int silent, int nostars) {
    TypeDepth nesting;
    type_inlinefunction = 0;
    for (;;) {
        if (KETL_PR_CheckKeyword(keyword_const, KW_CONST)) {
            IgnoredConst();
            silent = 0;
        } else if (KETL_PR_CheckKeyword(keyword_volatile, KW_VOLATILE)) {
            silent = 0;
        } else {
            break;
        }
    }

    // Field types: ".", ".." and "..." in front of the value type.
    if (pr_token_type == tt_punct) {
        int levels = !strcmp(pr_token, "...") ? 3 : !strcmp(pr_token, "..") ? 2 : !strcmp(pr_token, ".") ? 1 : 0;
        if (levels == 3 && KETL_PR_PeekChar() == '(') {
            if (silent)
                return nullptr;
            NotAType();
        }
        if (levels > 1) {
            KETL_PR_Lex();
            KETL_type *inner = KETL_PR_ParseType(0, 0, nostars);
            if (!inner)
                NotAType();
            return FieldLevels(inner, levels, newtype);
        }
        if (levels == 1) {
            KETL_PR_Lex();
            bool pointer = KETL_PR_CheckToken(TOK_STAR);
            KETL_type *inner = KETL_PR_ParseType(0, 1, nostars);
            if (!inner)
                KETL_PR_ParseError(WARN_GENERAL, "Expected type\n");
            if (pointer)
                inner = KETL_PointerTypeTo(inner);
            size_t length = strlen(inner->name ? inner->name : "") + 2;
            char *name = (char *)ketlHunkAlloc(length);
            snprintf(name, length, ".%s", inner->name ? inner->name : "");
            KETL_type *field = KETL_PR_NewType(name, ev_field, 0);
            field->aux_type = inner;
            field->size = inner->size;
            return newtype ? field : Intern(field);
        }
    }

    if (pr_token_type != tt_name) {
        if (silent)
            return nullptr;
        NotAType();
    }

    if (KETL_PR_CheckKeyword(keyword_accessor, KW_ACCESSOR)) {
        KETL_type *acc = ParseAccessor();
        return newtype ? KETL_PR_DuplicateType(acc, 0) : acc;
    }

    KETL_type *type = nullptr;
    if (flag_qcfuncs && KETL_PR_CheckKeyword(keyword_class, KW_CLASS)) {
        type = KETL_PR_ParseEntClass();
    } else if (KETL_PR_CheckKeyword(keyword_enum, KW_ENUM)) {
        type = KETL_PR_ParseEnum(0);
    } else if (KETL_PR_CheckKeyword(keyword_enumflags, KW_ENUMFLAGS)) {
        type = KETL_PR_ParseEnum(1);
    } else if (KETL_PR_CheckKeyword(keyword_union, KW_UNION)) {
        type = KETL_PR_ParseStruct(ev_union);
    } else if (KETL_PR_CheckKeyword(keyword_struct, KW_STRUCT)) {
        type = KETL_PR_ParseStruct(ev_struct);
    } else if ((type = KETL_TypeForName(pr_token))) {
        KETL_PR_Lex();
    } else {
        if (!*pr_token)
            KETL_PR_ParseError(ERR_BADNAME, "type missing name");
        if (flag_acc)
            type = ParseReaccTypeName();
        if (!type)
            type = ParseTypeWords();
        if (!type) {
            if (silent)
                return nullptr;
            NotAType();
        }
    }
    if (!type)
        return nullptr;

    if (!nostars) {
        while (KETL_PR_CheckToken(TOK_STAR)) {
            if (KETL_PR_CheckKeyword(keyword_const, KW_CONST))
                IgnoredConst();
            type = KETL_PointerTypeTo(type);
        }
    }
    if (flag_qcfuncs && KETL_PR_CheckToken(TOK_LPAREN)) {
        KETL_type *function = KETL_PR_ParseFunctionType(newtype, type);
        if (!function)
            KETL_PR_ParseError(ERR_BADTYPEDECLARATION, "expected function arg list");
        // Set after the list, whose parameter types are read by this parser too.
        type_inlinefunction = 1;
        return function;
    }
    return newtype ? KETL_PR_DuplicateType(type, 0) : type;
}

// A parameter list after its "(" through ")", as a function type returning
// returntype. Null, with nothing read, when "*" follows (a function-pointer
// declarator) and, under QuakeC function syntax, when the first entry is no
// type (the parenthesis is no parameter list).
KETL_type *KETL_PR_ParseFunctionType(int newtype, KETL_type *returntype) {
    if (KETL_PR_PeekToken(TOK_STAR))
        return nullptr;
    ListDepth depth;
    bool outermost = depth.outermost;
    if (outermost)
        pr_parm_argcount_name = nullptr;

    std::vector<KETL_param> params;
    int count = 0;
    bool varargs = false, closed = false, named = false;
    if (KETL_PR_CheckToken(TOK_RPAREN)) {
        // An empty C list leaves the arguments unspecified.
        varargs = !flag_qcfuncs;
        closed = true;
    } else {
        for (;;) {
            KETL_param p{};
            bool prefixed = false, modegiven = false;
            for (;;) {
                if (KETL_PR_CheckKeyword(keyword_optional, KW_OPTIONAL)) {
                    p.flags |= PARMF_OPTIONAL;
                } else if (!modegiven && KETL_PR_CheckKeyword(keyword_inout, KW_INOUT)) {
                    p.out = PARM_INOUT;
                    modegiven = true;
                } else if (!modegiven && KETL_PR_CheckKeyword(keyword_inout, KW_OUT)) {
                    p.out = PARM_OUT;
                    modegiven = true;
                } else if (!modegiven && KETL_PR_CheckKeyword(keyword_inout, KW_IN)) {
                    p.out = PARM_IN;
                    modegiven = true;
                } else {
                    break;
                }
                prefixed = true;
            }
            bool vararg = !prefixed && KETL_PR_PeekToken(TOK_ELLIPSIS);
            p.type = ParameterType(count == 0 && !prefixed);
            if (!p.type) {
                if (vararg) {
                    varargs = true;
                    break;
                }
                if (flag_qcfuncs)
                    return nullptr;
                p.type = type_integer;   // a parameter written without a type
            }
            while (KETL_PR_CheckToken(TOK_STAR))
                p.type = KETL_PointerTypeTo(p.type);
            if (!modegiven && KETL_PR_CheckToken(TOK_AMP))
                p.out = PARM_INOUT;
            if (KETL_PR_CheckToken(TOK_ELLIPSIS)) {
                varargs = true;
                break;
            }

            const char *name = "";
            if (KETL_PR_CheckToken(TOK_LPAREN)) {
                // A function-pointer parameter: "(" ["*"] name ["[" size "]"] ")" "(" list.
                KETL_PR_CheckToken(TOK_STAR);
                name = KETL_PR_ParseName();
                if (KETL_PR_CheckToken(TOK_LBRACKET)) {
                    p.arraysize = KETL_PR_IntConstExpr();
                    KETL_PR_Expect(TOK_RBRACKET);
                }
                KETL_PR_Expect(TOK_RPAREN);
                KETL_PR_Expect(TOK_LPAREN);
                KETL_type *function = KETL_PR_ParseFunctionType(0, p.type);
                if (!function)
                    KETL_PR_ParseError(ERR_BADTYPEDECLARATION, "expected function arg list");
                p.type = function;
            } else if (pr_token_type == tt_name) {
                name = KETL_PR_ParseName();
            }
            if (outermost)
                QC_strlcpy(pr_parm_names[count], name, sizeof(pr_parm_names[count]));
            if (!*name && p.type->type == ev_void)
                break;   // "(void)"
            if (*name)
                named = true;
            p.paramname = name;

            if (!p.arraysize && KETL_PR_CheckToken(TOK_LBRACKET)) {
                if (KETL_PR_CheckToken(TOK_RBRACKET)) {
                    p.type = KETL_PointerTypeTo(p.type);
                } else {
                    int outer = 0;
                    KETL_type *element = KETL_PR_ParseArrayType(p.type, &outer);
                    if (flag_qcfuncs) {
                        p.type = element;
                        p.arraysize = outer;
                    } else {
                        p.type = KETL_PointerTypeTo(element);   // an array parameter is a pointer
                    }
                }
            }
            if (!flag_qcfuncs && p.type->type == ev_union && p.type->num_parms == 1 &&
                (!p.type->params[0].paramname || !*p.type->params[0].paramname))
                p.type = KETL_PointerTypeTo(p.type->params[0].type);
            if (KETL_PR_CheckToken(TOK_ASSIGN)) {
                p.defltvalue = KETL_PR_ParseDefaultInitialiser(p.type);
                KETL_FreeTemp(p.defltvalue);
            }

            params.push_back(p);
            count++;
            if (!KETL_PR_CheckToken(TOK_COMMA))
                break;
            if (count == KETL_MAX_PARMNAMES)
                KETL_PR_ParseError(ERR_TOOMANYPARAMS, "Too many parameters. Sorry. (limit is %i)\n", KETL_MAX_PARMNAMES);
        }
    }

    bool namedcount = false;
    if (!closed) {
        if (varargs && pr_token_type == tt_name) {
            char *countname = KETL_PR_ParseName();
            if (outermost)
                pr_parm_argcount_name = countname;
            namedcount = true;
        }
        KETL_PR_Expect(TOK_RPAREN);
    }

    KETL_type *function = NewFunctionType(returntype, params);
    if (varargs)
        function->flags |= TYPEFL_VARARGS;
    if (namedcount)
        function->flags |= TYPEFL_VARGS_COUNT;
    if (!flag_qcfuncs && flag_assume_double)
        function->flags |= TYPEFL_VARGS_DOUBLE;
    return (newtype || named) ? function : Intern(function);
}

// A Reacc parameter list after its "(": entries "name : type" separated by
// ";", the words "arg" and "vect" for unnamed variant and vector entries,
// "..." for variable arguments.
KETL_type *KETL_PR_ParseFunctionTypeReacc(int newtype, KETL_type *returntype) {
    ListDepth depth;
    bool outermost = depth.outermost;
    pr_parm_argcount_name = nullptr;

    std::vector<KETL_param> params;
    int count = 0;
    bool varargs = false;
    if (!KETL_PR_CheckToken(TOK_RPAREN)) {
        for (;;) {
            if (KETL_PR_CheckToken(TOK_ELLIPSIS)) {
                varargs = true;
                break;
            }
            KETL_param p{};
            const char *name = "";
            if (KETL_PR_CheckName("arg")) {
                p.type = KETL_PR_NewType("Variant", ev_variant, 0);
            } else if (KETL_PR_CheckName("vect")) {
                p.type = KETL_PR_NewType("Vector", ev_vector, 0);
            } else {
                name = KETL_PR_ParseName();
                KETL_PR_Expect(TOK_COLON);
                p.type = KETL_PR_ParseType(1, 0, 0);
                if (!p.type)
                    KETL_PR_ParseError(WARN_GENERAL, "Expected type\n");
            }
            if (p.type->type == ev_void)
                break;
            if (count == KETL_MAX_PARMNAMES)
                KETL_PR_ParseError(ERR_TOOMANYPARAMS, "Too many parameters. Sorry. (limit is %i)\n", KETL_MAX_PARMNAMES);
            p.paramname = ketlHunkStrdup(name);
            if (outermost)
                QC_strlcpy(pr_parm_names[count], name, sizeof(pr_parm_names[count]));
            params.push_back(p);
            count++;
            if (!KETL_PR_CheckToken(TOK_SEMICOLON))
                break;
        }
        KETL_PR_Expect(TOK_RPAREN);
    }

    KETL_type *function = NewFunctionType(returntype, params);
    if (varargs)
        function->flags |= TYPEFL_VARARGS;
    return newtype ? function : Intern(function);
}

// Array dimensions after a "[" the caller read: the first is stored in
// *outer, the others wrap the type from the innermost outwards.
KETL_type *KETL_PR_ParseArrayType(KETL_type *type, int *outer) {
    int dimensions[KETL_MAX_ARRAYDIMENSIONS];
    int count = 0;
    do {
        if (count == KETL_MAX_ARRAYDIMENSIONS)
            KETL_PR_ParseError(ERR_BADNAME, "too many dimensions");
        int size = KETL_PR_IntConstExpr();
        if (!size)
            KETL_PR_ParseError(ERR_BADNAME, "cannot cope with 0-sized arrays");
        if (size < 0)
            KETL_PR_ParseError(ERR_BADNAME, "cannot cope with negative-sized arrays");
        KETL_PR_Expect(TOK_RBRACKET);
        dimensions[count++] = size;
    } while (KETL_PR_CheckToken(TOK_LBRACKET));
    for (int i = count - 1; i > 0; i--)
        type = KETL_PR_ArrayOf(type, dimensions[i]);
    *outer = dimensions[0];
    return type;
}

// One get or set member of an accessor type or an entity class:
// ["&" | "*"] valuetype ["*"...] [name] ["[" indextype [indexname] "]"] "="
// then the name of an existing function or a body.
AccessorEntry *KETL_PR_ParseAccessorMember(KETL_type *type, int isinline, int isset) {
    int mode = KETL_PR_CheckToken(TOK_AMP) ? 2 : KETL_PR_CheckToken(TOK_STAR) ? 1 : 0;
    KETL_type *valuetype = pr_token_type == tt_name ? KETL_TypeForName(pr_token) : nullptr;
    if (!valuetype)
        KETL_PR_ParseError(ERR_INVALIDTYPE, "Invalid type: %s", pr_token);
    KETL_PR_Lex();
    while (KETL_PR_CheckToken(TOK_STAR))
        valuetype = KETL_PR_PointerType(valuetype);

    const char *member = pr_token_type == tt_punct ? "" : KETL_PR_ParseName();
    KETL_type *indextype = nullptr;
    const char *indexname = nullptr;
    if (KETL_PR_CheckToken(TOK_LBRACKET)) {
        indextype = pr_token_type == tt_name ? KETL_TypeForName(pr_token) : nullptr;
        if (!indextype)
            KETL_PR_ParseError(ERR_INVALIDTYPE, "Invalid type: %s", pr_token);
        KETL_PR_Lex();
        if (KETL_PR_CheckToken(TOK_RBRACKET)) {
            indexname = "index";
        } else {
            indexname = KETL_PR_ParseName();
            KETL_PR_Expect(TOK_RBRACKET);
        }
    }
    KETL_PR_Expect(TOK_ASSIGN);

    // The accessor function's type: "this" (by value, as a pointer or by
    // reference), the index, and for a set function the value.
    KETL_param args[3] = {};
    int count = 0;
    args[count].type = mode == 1 ? KETL_PointerTypeTo(type) : type;
    args[count].out = mode == 2 ? PARM_INOUT : PARM_IN;
    args[count++].paramname = "this";
    if (indextype) {
        args[count].type = indextype;
        args[count++].paramname = indexname;
    }
    if (isset) {
        args[count].type = valuetype;
        args[count++].paramname = "value";
    }
    KETL_type *functiontype = KETL_PR_GenFunctionType(isset ? type_void : valuetype, args, count);
    for (int i = 0; i < count; i++)
        QC_strlcpy(pr_parm_names[i], args[i].paramname, sizeof(pr_parm_names[i]));

    const char *kind = isset ? "set" : "get";
    const char *typename_ = type->name ? type->name : "";
    unsigned int flags = GETDEF_CONST | (isinline ? GETDEF_INLINE : 0);
    KETL_sref function;
    if (pr_token_type == tt_name) {
        char *name = KETL_PR_ParseName();
        function = KETL_PR_GetSRef(functiontype, name, nullptr, ALLOCATE_CREATE, 0, flags);
        if (!function.cast)
            KETL_Error(ERR_MISSINGFUNCTION, "%s::set_%s: %s was not defined", typename_, member, name);
    } else {
        char name[256];
        snprintf(name, sizeof(name), "%s::%s_%s", typename_, kind, member);
        function = KETL_PR_GetSRef(functiontype, ketlHunkStrdup(name), nullptr, ALLOCATE_CREATE, 0, flags);
        if (autoprototype) {
            SkipAccessorBody();
        } else if (function.sym) {
            pr_classtype = (type->type == ev_entity && type->parentclass) ? type : nullptr;
            KETL_function *f = KETL_PR_ParseImmediateStatements(function.sym, functiontype, 0);
            pr_classtype = nullptr;
            function.sym->symboldata[0] = (uint32_t)(f - functions);
            function.sym->flags |= DEFF_INITIALISED;
        }
    }
    if (!function.sym || function.sym->temp)
        KETL_Error(ERR_MISSINGFUNCTION, "%s::%s_%s function invalid", typename_, kind, member);

    AccessorEntry *entry = type->accessors;
    while (entry && strcmp(entry->name, member))
        entry = entry->next;
    if (!entry) {
        entry = (AccessorEntry *)ketlHunkAlloc(sizeof(AccessorEntry));
        entry->type = valuetype;
        entry->indextype = indextype;
        entry->name = member;
        entry->next = type->accessors;
        type->accessors = entry;
    }
    KETL_sref &slot = isset ? entry->setter : entry->getter;
    if (slot.cast && (slot.sym != function.sym || slot.ofs != function.ofs))
        KETL_Error(ERR_ALREADYDECLARED, "%s::%s_%s already declared", typename_, kind, member);
    slot = function;
    (isset ? entry->settermode : entry->gettermode) = mode;
    KETL_FreeTemp(function);

    for (KETL_type *parent = type->parentclass; parent; parent = parent->parentclass)
        for (AccessorEntry *e = parent->accessors; e; e = e->next)
            if (!strcmp(e->name, member))
                KETL_PR_ParseWarning(WARN_DUPLICATEDEFINITION, "%s::%s shadows parent %s", typename_, member,
                                     parent->name ? parent->name : "");
    return entry;
}
