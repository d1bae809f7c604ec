// Enumerations: "enum" and "enumflags" after the type parser read the word.
// An optional "class", name and base type, then the members in braces. Each
// member is a constant sharing the storage of a pooled constant of its
// value; a named enum gets a type of its own with the members chained on
// its member list, an anonymous one leaves plain constants of the base type.
#include <cmath>
#include <cstdint>

#include "parser.h"

namespace {

// The next automatic value, kept both as a 64-bit integer and as a double
// so that neither a large integer nor a fraction is lost on the way.
struct EnumCounter {
    int64_t i;
    double d;
};

// A floating value as an integer: truncated toward zero, values of 2^63 and
// more taken as unsigned. What no 64-bit integer holds (and NaN) is clamped
// rather than left to an undefined conversion.
int64_t TruncateToInteger(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 18446744073709551616.0) return (int64_t)UINT64_MAX;
    if (d >= 9223372036854775808.0) return (int64_t)(uint64_t)d;
    if (d < -9223372036854775808.0) return INT64_MIN;
    return (int64_t)d;
}

bool IsNumericKind(int kind) {
    switch (kind) {
    case ev_float:
    case ev_double:
    case ev_integer:
    case ev_uint:
    case ev_int64:
    case ev_uint64:
        return true;
    default:
        return false;
    }
}

// Takes an explicit member value (converted to the base kind) into the
// counter; kinds that are not numbers leave it as it is.
void TakeValue(EnumCounter *counter, const uint32_t *words, int kind) {
    switch (kind) {
    case ev_float: {
        float f;
        memcpy(&f, words, sizeof(f));
        counter->d = f;
        counter->i = TruncateToInteger(f);
        break;
    }
    case ev_double: {
        double d;
        memcpy(&d, words, sizeof(d));
        counter->d = d;
        counter->i = TruncateToInteger(d);
        break;
    }
    case ev_integer:
        counter->i = (int32_t)words[0];
        counter->d = (double)counter->i;
        break;
    case ev_uint:
        counter->i = (int64_t)words[0];
        counter->d = (double)counter->i;
        break;
    case ev_int64:
    case ev_uint64: {
        uint64_t u = (uint64_t)words[0] | (uint64_t)words[1] << 32;
        counter->i = (int64_t)u;
        counter->d = kind == ev_uint64 ? (double)u : (double)counter->i;
        break;
    }
    default:
        break;
    }
}

// The pooled constant of the counter as the base kind (which must be
// numeric), with one reference.
KETL_sref CounterConstant(const EnumCounter &counter, int kind) {
    switch (kind) {
    case ev_float:
        return KETL_MakeFloatConst((float)counter.d);
    case ev_integer:
        return KETL_MakeIntConst(counter.i);
    case ev_uint:
        return KETL_MakeUIntConst((uint64_t)counter.i);
    case ev_int64:
        return KETL_MakeInt64Const(counter.i);
    case ev_uint64:
        return KETL_MakeUInt64Const((uint64_t)counter.i);
    default:
        return KETL_MakeDoubleConst(counter.d);
    }
}

// A member's value after "=": a compile-time constant of the base kind.
// The counter takes it; the result is the pooled constant of the counter
// for a numeric base, else the converted operand itself.
KETL_sref ExplicitValue(EnumCounter *counter, int basekind) {
    KETL_sref value = KETL_SupplyConversion(KETL_PR_Expression(KETL_PR_TopPriority(), EXPR_STOPATCOMMA), basekind);
    const uint32_t *words = KETL_SRef_EvalConst(value);
    if (!words) {
        KETL_FreeTemp(value);
        if (value.sym)
            KETL_PR_ParseError(ERR_NOTCONSTANT, "enum - %s is not a compile-time constant",
                               value.sym->name ? value.sym->name : "");
        KETL_PR_ParseError(ERR_NOTCONSTANT, "enum - not a number");
    }
    TakeValue(counter, words, value.cast ? value.cast->type : ev_void);
    if (!IsNumericKind(basekind)) return value;
    KETL_FreeTemp(value);
    return CounterConstant(*counter, basekind);
}

// Flag members must be single bits. The counter's integer copy is formed
// from the base kind first (the next value doubles from it).
void CheckFlagValue(EnumCounter *counter, int basekind) {
    switch (basekind) {
    case ev_float:
    case ev_double:
        counter->i = TruncateToInteger(counter->d);
        if (std::trunc(counter->d) != counter->d) {
            KETL_PR_ParseWarning(WARN_ENUMFLAGS, "enumflags - %f not an integer value", counter->d);
            return;
        }
        break;
    case ev_integer:
        counter->i = (int32_t)counter->i;
        break;
    case ev_uint:
        counter->i = (uint32_t)counter->i;
        break;
    case ev_int64:
    case ev_uint64:
        break;
    default:
        KETL_PR_ParseError(ERR_TYPEMISMATCH, "enumflags - must be numeric type");
    }
    uint64_t bits = (uint64_t)counter->i;
    if (bits & (bits - 1))
        KETL_PR_ParseWarning(WARN_ENUMFLAGS, "enumflags - %#llx(%lli) has multiple bits set",
                             (unsigned long long)bits, (long long)counter->i);
}

// Adds a member to a named enum's list; the same name again must be the
// same constant.
void AddMember(KETL_type *type, const char *name, KETL_def *member) {
    for (AccessorEntry *e = type->accessors; e; e = e->next) {
        if (strcmp(e->name, name)) continue;
        KETL_def *old = e->value.sym;
        if (!old || old->symboldata != member->symboldata || typecmp(old->type, member->type))
            KETL_PR_ParseError(ERR_ALREADYDECLARED, "%s::%s already declared", type->name, name);
        return;
    }
    AccessorEntry *e = (AccessorEntry *)ketlHunkAlloc(sizeof(AccessorEntry));
    e->type = type;
    e->value = KETL_sref{member, 0, type};
    e->name = name;
    e->next = type->accessors;
    type->accessors = e;
}

}  // namespace

KETL_type *KETL_PR_ParseEnum(int isflags) {
    KETL_type *basetype = flag_assume_integer ? type_integer : type_float;
    const char *name = nullptr;
    bool isclass = false;

    if (!KETL_PR_CheckToken(TOK_LBRACE)) {
        isclass = KETL_PR_CheckName("class");
        // A type straight after the word is the old way of giving the base
        // type; once prototyped, the enum's own name is a type already.
        KETL_type *legacy = autoprototyped ? nullptr : KETL_PR_ParseType(0, 1, 0);
        if (legacy) {
            KETL_PR_ParseWarning(WARN_LEGACYENUM,
                                 "legacy enum base type. Use \"enum [class] [name_e]:type\" instead");
            basetype = legacy;
        } else {
            name = KETL_PR_ParseName();
            if (isclass)
                KETL_PR_Expect(TOK_COLON);
            if (isclass || KETL_PR_CheckToken(TOK_COLON)) {
                basetype = KETL_PR_ParseType(0, 1, 0);
                if (!basetype) KETL_PR_ParseError(ERR_TYPEMISMATCH, "enumflags - must be numeric type");
            }
        }
        KETL_PR_Expect(TOK_LBRACE);
    }
    int basekind = basetype->type;

    KETL_type *type = nullptr;
    if (name) {
        // A second declaration (the second pass of automatic prototyping)
        // finds the type of the first.
        type = KETL_TypeForName(name);
        if (!type) {
            type = KETL_PR_NewType(name, basekind, 1);
            if (isclass) {
                type->type = ev_enum;
                type->aux_type = basetype;
            }
            type->size = basetype->size;
        }
    }

    EnumCounter counter = {isflags ? 1 : 0, isflags ? 1.0 : 0.0};
    for (;;) {
        const char *membername = KETL_PR_ParseName();
        KETL_sref value;
        if (KETL_PR_CheckToken(TOK_ASSIGN)) {
            value = ExplicitValue(&counter, basekind);
        } else {
            if (!IsNumericKind(basekind))
                KETL_PR_ParseError(ERR_MISSINGVALUE, "values for enums of this type must be initialised");
            value = CounterConstant(counter, basekind);
        }
        if (isflags) CheckFlagValue(&counter, basekind);

        value.sym->flags |= DEFF_USED;
        KETL_def *member = KETL_PR_DummyDef(value.cast, membername, pr_scope, 0, value.sym, value.ofs, !isclass,
                                            GETDEF_CONST | GETDEF_STRIP);
        member->flags |= DEFF_INITIALISED;
        if (type) AddMember(type, membername, member);
        KETL_FreeDef(member);

        if (isflags) {
            counter.i = (int64_t)((uint64_t)counter.i << 1);
            counter.d *= 2;
            if (!counter.i) counter = {1, 1.0};
        } else {
            counter.i = (int64_t)((uint64_t)counter.i + 1);
            counter.d += 1;
        }

        if (KETL_PR_CheckToken(TOK_RBRACE)) break;
        KETL_PR_Expect(TOK_COMMA);
        if (KETL_PR_CheckToken(TOK_RBRACE)) break;
    }
    return type ? type : basetype;
}
