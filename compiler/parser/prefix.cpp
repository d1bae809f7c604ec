// Prefix terms: one operand of an expression with its prefix operators
// ("++", "--", "!", "~", "&", "*", "-", "+" and the alternative syntax's
// "@"), casts, compound literals and vector constructors after a
// parenthesised type, parenthesised expressions, the compile-time
// intrinsics sizeof and _length, and otherwise a primary value (values.cpp).
// Also the constant integer expression of array sizes and the like.
#include <cmath>

#include "parser.h"

namespace {



// Restores the condition state however the parenthesised expression ends.
struct ConditionalScope {
    // The member initializer runs before the constructor body, so this holds the outer state
    // before the next line changes it.
    int saved = conditional;
    // Any nonzero state becomes 2 and zero stays 0, so parentheses outside a condition do not
    // start one.
    ConditionalScope() { conditional = conditional ? 2 : 0; }
    ~ConditionalScope() { conditional = saved; }
    // A copy would write the saved state back a second time when it ends, so copying is ruled out.
    ConditionalScope(const ConditionalScope &) = delete;
    ConditionalScope &operator=(const ConditionalScope &) = delete;
};

// The postfix chain on the reference, run in retbuf (it may already hold it).
KETL_ref *ContinueChain(KETL_ref *retbuf, const KETL_ref &r) {
    if (&r != retbuf) *retbuf = r;
    return KETL_PR_ParseRefArrayPointer(retbuf, retbuf, 1, 1);
}

// Returns the caller's own buffer, so the prefix operators can build a value and return it as a
// reference in one statement.
KETL_ref *PlainRef(KETL_ref *retbuf, KETL_sref value) {
    KETL_DefToRef(retbuf, value);
    return retbuf;
}

// "++x" and "--x": the operand is read, stepped and stored back.
KETL_ref *PreIncrement(KETL_ref *retbuf, int step) {
    const char *text = step > 0 ? "++" : "--";
    ketl_usefulstatement = 1;
    KETL_ref buf;
    // Only a term is parsed, so in "++a + b" just a is stepped. It goes into a local buffer
    // because the target must stay intact until the store, while retbuf receives only the final
    // result.
    KETL_ref *target = KETL_PR_RefTerm(&buf, 0);
    if (target->readonly) KETL_PR_ParseError(ERR_INTERNAL, "%s operator on read-only value", text);
    // False is passed here, unlike the calls that finish with their reference, because target is
    // used again for the store below.
    KETL_sref value = KETL_RefToDef(target, false);
    // Stepping a constant only warns; the addition and the store are still generated.
    if (value.sym && value.sym->constant) {
        KETL_PR_ParseWarning(WARN_ASSIGNCONST, "Assignment to constant %s", KETL_GetSRefName(value.sym, value.cast));
        KETL_PR_ParsePrintSRef(WARN_ASSIGNCONST, value);
    }
    // The switch sets the opcode and the constant together. Both must match the operand's kind,
    // and a new kind needs both.
    int row;
    KETL_sref amount;
    switch (KETL_KindOf(value.cast)) {
    case ev_float:
        // The step is always added, never subtracted: "--x" on a float adds -1.0.
        row = OP_ADD_F, amount = KETL_MakeFloatConst((float)step);
        break;
    case ev_pointer: {
        KETL_type *pointee = value.cast->aux_type;
        // A pointer moves by whole pointees, counted in the words of the type's size field: with a
        // pointee of size 3, "++p" adds 3 and "--p" adds -3. A pointer without a pointee type
        // moves by 1.
        row = OP_ADD_PIW, amount = KETL_MakeIntConst((int64_t)step * (pointee ? pointee->size : 1));
        break;
    }
    case ev_integer:
        row = OP_ADD_I, amount = KETL_MakeIntConst(step);
        break;
    case ev_uint:
        row = OP_ADD_U, amount = KETL_MakeIntConst(step);
        break;
    case ev_int64:
        row = OP_ADD_I64, amount = KETL_MakeInt64Const(step);
        break;
    case ev_uint64:
        // A step of -1 becomes the value with all 64 bits set, and unsigned addition wraps around:
        // 5 plus that value gives 4.
        row = OP_ADD_U64, amount = KETL_MakeUInt64Const((uint64_t)(int64_t)step);
        break;
    case ev_double:
        row = OP_ADD_D, amount = KETL_MakeDoubleConst(step);
        break;
    default:
        KETL_PR_ParseError(ERR_INTERNAL, "++ operator on unsupported type");
    }
    KETL_sref sum = KETL_PR_StatementFlags(&pr_opcodes[row], value, amount, nullptr, STMTF_CONSUME);
    // What the store gives back is the value of the whole expression, so "++x" stands for x after
    // the step.
    return PlainRef(retbuf, KETL_StoreSRefToRef(target, sum, 1, 0));
}

// "&x": the address of the operand's storage; in the alternative syntax a
// float's value serves as the pointer.
KETL_ref *AddressOf(KETL_ref *retbuf) {
    // Level 1 keeps the operand to one term with its calls, so "&a + 1" takes the address of a and
    // then adds.
    KETL_ref *operand = KETL_PR_RefExpression(retbuf, 1, EXPR_STOPATCOMMA);
    int kind = operand->cast ? operand->cast->type : ev_void;
    if (flag_ketlx) {
        if (kind == ev_float) {
            // The value is read out before retbuf is rebuilt, since operand may lie in that same
            // buffer.
            KETL_sref value = KETL_RefToDef(operand, true);
            KETL_PR_BuildRef(retbuf, REF_DEREF, value, nullsref, type_float, 0, 0);
            return retbuf;
        }
        if (kind == ev_string || kind == ev_entity || kind == ev_field || kind == ev_function) {
            // Only the type label changes; no instruction is generated and the reference still
            // names the same place.
            operand->cast = type_float;
            return operand;
        }
    }
    // A temporary is not a lasting place to point at, so the operand comes back unchanged with a
    // warning. A REF_DEREF is exempt: there the temporary merely holds the pointer, and the place
    // itself is what it points to.
    if (operand->base.sym && operand->base.sym->temp && operand->kind != REF_DEREF) {
        KETL_PR_ParseWarning(ERR_INTERNAL, "Address-of temp on line %s:%i", s_filen, pr_source_line);
        return operand;
    }
    // A copy is needed because operand may be retbuf itself, which the next call fills while still
    // reading its input.
    KETL_ref place = *operand;
    KETL_PR_GenerateAddressOf(retbuf, &place);
    return retbuf;
}

// "*p": the place a pointer, a string, an entity number or a default
// accessor designates.
KETL_ref *Dereference(KETL_ref *retbuf) {
    KETL_sref operand = KETL_PR_Expression(1, EXPR_STOPATCOMMA);
    KETL_type *type = operand.cast;
    int kind = KETL_KindOf(operand.cast);
    if (flag_ketlx && (kind == ev_float || kind == ev_integer)) {
        // The number is relabelled as an entity without conversion code.
        operand.cast = type_entity;
        KETL_PR_BuildRef(retbuf, REF_PLAIN, operand, nullsref, type_entity, 0, 0);
        return retbuf;
    }
    switch (kind) {
    case ev_pointer:
        // A pointer that has no pointee type yields a place of its own pointer type.
        KETL_PR_BuildRef(retbuf, REF_DEREF, operand, nullsref, type->aux_type ? type->aux_type : type, 0, 0);
        return retbuf;
    case ev_string:
        // Dereferencing a string gives its character as an integer; the null index means no offset
        // from the start.
        KETL_PR_BuildRef(retbuf, REF_STRCHAR, operand, nullsref, type_integer, 0, 0);
        return retbuf;
    case ev_function:
        // Unless flag_qcfuncs forbids it, "*f" is simply f again, with its function type kept.
        if (flag_qcfuncs) KETL_PR_ParseErrorPrintSRef(ERR_INTERNAL, operand, "attempt to dereference function type.");
        KETL_PR_BuildRef(retbuf, REF_PLAIN, operand, nullsref, type, 0, 0);
        return retbuf;
    default:
        break;
    }
    // The default accessor is the one whose name is present but empty; an entry with a null name
    // is skipped. A type without one falls out of the loop into the error.
    for (AccessorEntry *acc = type ? type->accessors : nullptr; acc; acc = acc->next) {
        if (acc->name && !*acc->name) {
            KETL_PR_BuildAccessorRef(retbuf, operand, nullsref, acc, operand.sym && operand.sym->constant);
            return retbuf;
        }
    }
    KETL_PR_ParseErrorPrintSRef(ERR_INTERNAL, operand, "Unable to dereference non-pointer type.");
}

// "@x" (alternative syntax): a number used as a string.
KETL_ref *AsString(KETL_ref *retbuf) {
    KETL_ref *operand = KETL_PR_RefExpression(retbuf, 1, EXPR_STOPATCOMMA);
    int kind = operand->cast ? operand->cast->type : ev_void;
    if (kind != ev_float && kind != ev_integer)
        KETL_PR_ParseErrorPrintSRef(ERR_INTERNAL, operand->base, "'@' operator only functions on floats and ints. go figure.");
    // The number's bits are kept and only read as a string from here on; nothing is formatted as
    // text.
    operand->cast = type_string;
    return operand;
}

// "-x": 0 - x in the operand's own kind.
KETL_ref *Negate(KETL_ref *retbuf) {
    KETL_sref operand = KETL_PR_Expression(1, EXPR_STOPATCOMMA);
    // The base type is used so that a boolean type is negated as the kind beneath it. A missing
    // type counts as void and ends in the mismatch error.
    KETL_type *type = KETL_BaseType(operand.cast, KINDOF_BOOL);
    int row;
    KETL_sref zero;
    switch (type ? type->type : ev_void) {
    case ev_float:
        row = OP_SUB_F, zero = KETL_MakeFloatConst(0);
        break;
    case ev_vector:
        row = OP_SUB_V, zero = KETL_MakeVectorConst(0, 0, 0);
        break;
    case ev_integer:
        row = OP_SUB_I, zero = KETL_MakeIntConst(0);
        break;
    case ev_uint:
        // Zero has the same bits signed or unsigned, so the plain integer constant serves here
        // too.
        row = OP_SUB_U, zero = KETL_MakeIntConst(0);
        break;
    case ev_int64:
        row = OP_SUB_I64, zero = KETL_MakeInt64Const(0);
        break;
    case ev_uint64:
        row = OP_SUB_U64, zero = KETL_MakeUInt64Const(0);
        break;
    case ev_double:
        row = OP_SUB_D, zero = KETL_MakeDoubleConst(0);
        break;
    default:
        KETL_PR_ParseError(ERR_INTERNAL, "type mismatch for -");
    }
    // The order of operands matters: zero is on the left, the operand is what gets subtracted.
    return PlainRef(retbuf, KETL_PR_StatementFlags(&pr_opcodes[row], zero, operand, nullptr, STMTF_CONSUME));
}

// "+x": a number as it is.
KETL_ref *UnaryPlus(KETL_ref *retbuf) {
    KETL_sref operand = KETL_PR_Expression(1, EXPR_STOPATCOMMA);
    // No instruction is generated; the switch exists to reject kinds such as strings and pointers.
    switch (KETL_KindOf(operand.cast)) {
    case ev_float:
    case ev_vector:
    case ev_integer:
    case ev_uint:
    case ev_int64:
    case ev_uint64:
    case ev_double:
        return PlainRef(retbuf, operand);
    default:
        KETL_PR_ParseError(ERR_INTERNAL, "type mismatch for +");
    }
}

// After "(": a cast, compound literal or vector constructor when a type
// follows, else a parenthesised expression with its postfix chain.
KETL_ref *Parenthesised(KETL_ref *retbuf) {
    // A null result means that no type follows, and the input is then read as an ordinary
    // expression.
    if (KETL_type *type = KETL_PR_ParseType(0, 1, 0)) {
        KETL_PR_Expect(TOK_RPAREN);
        // The brace tells a literal from a cast. It is only peeked at, because both literal paths
        // below still need it.
        if (!KETL_PR_PeekToken(TOK_LBRACE)) {
            // A cast covers one term with its calls.
            return PlainRef(retbuf, KETL_EvaluateCast(KETL_PR_Expression(1, EXPR_STOPATCOMMA), type, false));
        }
        if (type->type == ev_vector) {
            KETL_PR_Expect(TOK_LBRACE);
            // Stopping at commas leaves them as separators, so each component can be a full
            // expression such as "a + b".
            KETL_sref x = KETL_PR_Expression(priority_class[16], EXPR_STOPATCOMMA);
            KETL_PR_Expect(TOK_COMMA);
            KETL_sref y = KETL_PR_Expression(priority_class[16], EXPR_STOPATCOMMA);
            KETL_PR_Expect(TOK_COMMA);
            KETL_sref z = KETL_PR_Expression(priority_class[16], EXPR_STOPATCOMMA);
            KETL_PR_Expect(TOK_RBRACE);
            return PlainRef(retbuf, KETL_PR_GenerateVector(x, y, z));
        }
        KETL_sref literal = KETL_PR_ParseInitializerTemp(type);
        // A function literal that is called on the spot may be inlined. The parenthesis is only
        // peeked at and stays in the input.
        if (type->type == ev_function && literal.sym && KETL_PR_PeekToken(TOK_LPAREN)) literal.sym->flags |= DEFF_ALLOWINLINE;
        return PlainRef(retbuf, literal);
    }
    KETL_ref *inner;
    {
        // The scope closes before the postfix chain is read, so indexes and arguments after ")"
        // are parsed under the outer condition state.
        ConditionalScope scope;
        // Without EXPR_STOPATCOMMA, a comma inside the parentheses belongs to the expression.
        inner = KETL_PR_RefExpression(retbuf, priority_class[16], 0);
        KETL_PR_Expect(TOK_RPAREN);
    }
    return ContinueChain(retbuf, *inner);
}

// The size in bytes of a value of the type.
unsigned int TypeBytes(const KETL_type *type) {
    // Types that do not fill whole 32-bit words are measured by their bits: 8 bits give 1 and 16
    // give 2. The others count four bytes per word of size, so a size of 3 gives 12.
    if (type->bits & 31) return (unsigned int)type->bits / 8;
    return 4u * (unsigned int)type->size;
}

// sizeof TYPE, sizeof(TYPE), sizeof EXPRESSION, sizeof(EXPRESSION): the
// expression's code is discarded.
KETL_ref *SizeOf(KETL_ref *retbuf) {
    bool paren = KETL_PR_CheckToken(TOK_LPAREN);
    unsigned int size;
    if (KETL_type *type = KETL_PR_ParseType(0, 1, 0)) {
        if (flag_undefwordsize) KETL_PR_ParseWarning(ERR_UNSUPPORTED, "sizeof was disabled, use array.length instead.");
        if (paren) KETL_PR_Expect(TOK_RPAREN);
        size = TypeBytes(type);
    } else {
        // The mark must be taken before the operand is parsed, since everything generated after it
        // is dropped again.
        int first = KETL_PR_Mark();
        KETL_ref buf;
        KETL_ref *r = KETL_PR_RefExpression(&buf, priority_class[16], 0);
        KETL_def *def = r->base.sym;
        // A string literal counts its text and the terminator: "abc" gives 4, and missing text
        // gives 1. A named string does not match here and gets the size of its type.
        if (r->kind == REF_PLAIN && def && def->type && def->type->type == ev_string && def->name &&
            !strcmp(def->name, "IMMEDIATE")) {
            const char *text = KETL_SRef_EvalStringConst(r->base);
            size = (unsigned int)(text ? strlen(text) : 0) + 1;
        } else {
            KETL_type *type = r->cast;
            if (!type) KETL_PR_ParseError(ERR_INTERNAL, "d.cast == NULL");
            if (KETL_TypeAlignment(type, 0) & 7)
                KETL_PR_ParseWarning(ERR_UNSUPPORTED, "sizeof on bit-field is invalid");
            else if (flag_undefwordsize)
                KETL_PR_ParseWarning(ERR_UNSUPPORTED, "sizeof was disabled.");
            // An array has already decayed to a pointer to its element, so its size is rebuilt
            // from both parts: ten elements of 4 bytes give 40.
            if ((r->kind == REF_DECAY || r->kind == REF_DECAY_INDIRECT) && type->aux_type)
                size = TypeBytes(type->aux_type) * (unsigned int)r->arraysize;
            else
                size = TypeBytes(type);
        }
        KETL_FreeTemp(r->base);
        KETL_FreeTemp(r->index);
        // Dropping the statements means the operand is never executed, so "sizeof(++x)" leaves x
        // alone at run time.
        KETL_UngenerateStatements(first);
        if (paren) KETL_PR_Expect(TOK_RPAREN);
    }
    return PlainRef(retbuf, KETL_MakeUIntConst(size));
}

// _length(array), _length(string constant), _length(vector): a count
// known at compile time; the expression's code is discarded.
KETL_ref *Length(KETL_ref *retbuf) {
    bool paren = KETL_PR_CheckToken(TOK_LPAREN);
    int first = KETL_PR_Mark();
    KETL_ref buf;
    KETL_ref *r = KETL_PR_RefExpression(&buf, priority_class[16], EXPR_STOPATCOMMA);
    int kind = r->cast ? r->cast->type : ev_void;
    int64_t length;
    if (r->kind == REF_DECAY || r->kind == REF_DECAY_INDIRECT) {
        // This counts elements, not bytes: an array of ten floats gives 10 where sizeof gives 40.
        length = r->arraysize;
        KETL_FreeTemp(r->base);
        KETL_FreeTemp(r->index);
    } else if (kind == ev_string) {
        KETL_sref value = KETL_RefToDef(r, true);
        // The constant test comes first, so a string known only at run time ends in the error
        // below.
        const char *text = KETL_SRef_EvalConst(value) ? KETL_SRef_EvalStringConst(value) : nullptr;
        KETL_FreeTemp(value);
        if (!text) KETL_PR_ParseError(ERR_INTERNAL, "_length(string) requires an initialised constant");
        // The terminator is not counted: "abc" gives 3, one less than sizeof.
        length = (int64_t)strlen(text);
    } else if (kind == ev_vector) {
        length = 3;
        KETL_FreeTemp(r->base);
        KETL_FreeTemp(r->index);
    } else {
        KETL_PR_ParseError(ERR_INTERNAL, "_length() unsupported argument type for intrinsic");
    }
    KETL_UngenerateStatements(first);
    if (paren) KETL_PR_Expect(TOK_RPAREN);
    return PlainRef(retbuf, KETL_MakeIntConst(length));
}

}  // namespace

KETL_ref *KETL_PR_RefTerm(KETL_ref *retbuf, int exprflags) {
    KETL_PR_ExprDepth depth;   // "++" and "--" nest terms in terms
    if (pr_token_type == tt_punct) {
        if (KETL_PR_CheckToken(TOK_INC)) return PreIncrement(retbuf, 1);
        if (KETL_PR_CheckToken(TOK_DEC)) return PreIncrement(retbuf, -1);
        if (KETL_PR_CheckToken(TOK_NOT)) {
            // "!" and "~" take their operand's reach from the priority table, while the other
            // prefix operators use the fixed level 1.
            KETL_sref operand = KETL_PR_Expression(priority_class[5], EXPR_UNARYOPERAND | EXPR_STOPATCOMMA);
            return PlainRef(retbuf, KETL_PR_GenerateLogicalNot(operand, "Type mismatch: !%s"));
        }
        if (KETL_PR_CheckToken(TOK_TILDE)) {
            KETL_sref operand = KETL_PR_Expression(priority_class[5], EXPR_UNARYOPERAND | EXPR_STOPATCOMMA);
            return PlainRef(retbuf, KETL_PR_GenerateBitwiseNot(operand, "Type mismatch: ~%s"));
        }
        if (KETL_PR_CheckToken(TOK_AMP)) return AddressOf(retbuf);
        if (KETL_PR_CheckToken(TOK_STAR)) return Dereference(retbuf);
        // The flag is tested first so that outside the alternative syntax "@" is not consumed and
        // reaches the primary value parser.
        if (flag_ketlx && KETL_PR_CheckToken(TOK_AT)) return AsString(retbuf);
        if (KETL_PR_CheckToken(TOK_MINUS)) return Negate(retbuf);
        if (KETL_PR_CheckToken(TOK_PLUS)) return UnaryPlus(retbuf);
        if (KETL_PR_CheckToken(TOK_LPAREN)) return Parenthesised(retbuf);
    }
    if (pr_token_type == tt_name) {
        // The keywords must be tried before the primary value, which would otherwise receive them
        // as ordinary names.
        if (KETL_PR_CheckKeyword(1, KW_SIZEOF)) return SizeOf(retbuf);
        if (KETL_PR_CheckKeyword(1, KW_LENGTH)) return Length(retbuf);
    }
    // The caller's flags matter only here; the prefix forms above choose their own for their
    // operands.
    return KETL_PR_ParseRefValue(retbuf, pr_classtype, !(exprflags & EXPR_RIGHTOPERAND), 1, 1);
}

KETL_sref KETL_PR_Term(int exprflags) {
    KETL_ref buf;
    // The reference may lie in the local buffer, so it is turned into a value before this function
    // returns.
    return KETL_RefToDef(KETL_PR_RefTerm(&buf, exprflags), true);
}

int KETL_PR_IntConstExpr(void) {
    KETL_sref value = KETL_PR_Expression(priority_class[16], 0);
    // A null pointer means the expression has no value at compile time.
    const uint32_t *words = KETL_SRef_EvalConst(value);
    if (!words) KETL_PR_ParseError(ERR_NOTINTEGERCONSTANT, "Value is not an integer constant");
    KETL_FreeTemp(value);
    value.sym->flags |= DEFF_USED;

    switch (KETL_KindOf(value.cast)) {
    case ev_integer:
    case ev_uint:
    case ev_int64:
    case ev_uint64:
        return (int)words[0];
    case ev_float:
    case ev_double: {
        double d;
        if (KETL_KindOf(value.cast) == ev_float) {
            float f;
            memcpy(&f, words, sizeof(f));
            // Widening to double is exact and makes the range test exact as well: 2147483647 has
            // no float of its own and would round up to 2147483648.
            d = f;
        } else {
            memcpy(&d, words, sizeof(d));
        }
        // Whole numbers that an int holds; NaN fails the comparisons.
        if (d >= -2147483648.0 && d <= 2147483647.0 && std::trunc(d) == d) return (int)d;
        // A fraction or a value out of range, such as 2.5 or 3e9, leaves the switch for the same
        // error as an unsupported kind, while 3.0 has already returned 3.
        break;
    }
    default:
        break;
    }
    KETL_PR_ParseError(ERR_NOTINTEGERCONSTANT, "Value is not an integer constant");
}
