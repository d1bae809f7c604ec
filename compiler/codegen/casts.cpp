// Truth values, logical and bitwise negation, casts between types, the
// conversion an operator needs and vector construction. Each looks at the
// basic kinds involved and emits the converting statements, retypes the
// operand without code, folds a constant, or refuses.
#include "codegen.h"

namespace {

// Expands to three arguments, so each use fills exactly three %s in the format: the colour, the
// name and the colour reset.
#define COLTYPE(t) KETL_Colour(COL_TYPE), (t), KETL_Colour(COL_NONE)

// A type's name for messages.
struct TypeText {
    // The name lives inside the object, so a message may use it only while the TypeText is in
    // scope. Two objects hold two names at once, as the cast messages need.
    char text[256];
    explicit TypeText(KETL_type *type) {
        // A null type leaves an empty name instead of reaching TypeName.
        text[0] = 0;
        if (type) TypeName(type, text, sizeof(text));
    }
};

// Accessor and bool types as the type they stand for.
KETL_type *TruthBase(KETL_type *type) {
    // Bitfields are not unwrapped, and an accessor or boolean without a parent stops the walk and
    // keeps its own kind.
    while (type && (type->type == ev_accessor || type->type == ev_boolean) && type->parentclass)
        type = type->parentclass;
    return type;
}

// An operand without a type counts as void, so the callers' switches send it to VoidOrRefuse.
int TruthKind(const KETL_sref &value) {
    KETL_type *t = TruthBase(value.cast);
    return t ? t->type : ev_void;
}

// STMTF_CONSUME gives up the operands' references, so callers go on with the returned result and
// not with a or b.
KETL_sref Emit(int row, KETL_sref a, KETL_sref b = nullsref) {
    return KETL_PR_StatementFlags(&pr_opcodes[row], a, b, nullptr, STMTF_CONSUME);
}

// Works on a copy and neither takes nor drops a reference: the result stands in for the operand it
// was made from, with the same symbol and offset.
KETL_sref Retyped(KETL_sref value, KETL_type *type) {
    value.cast = type;
    return value;
}

// A kind the truth operations refuse: void passes with a warning under lax
// casts (and is then treated as a float), anything else is an error.
void VoidOrRefuse(const KETL_sref &value, int kind, const char *message) {
    // Only this case returns to the caller, which then emits a float operation on the operand. The
    // error path below is relied on not to come back.
    if (kind == ev_void && flag_laxcasts) {
        KETL_PR_ParseWarning(WARN_IMPLICITCAST, message, "void");
        return;
    }
    // Names the operand's own type, not the base that TruthKind reduced it to, so the message
    // shows the type before any unwrapping.
    TypeText t(value.cast);
    KETL_PR_ParseError(ERR_BADTYPEDECLARATION, message, t.text);
}

bool IsIntegral(int kind) {
    return kind == ev_integer || kind == ev_uint;
}
bool Is64(int kind) {
    return kind == ev_int64 || kind == ev_uint64;
}

// A numeric conversion from kind `have` to kind `want` in up to two rows;
// false when the kinds are not a numeric pair.
bool NumericRows(int want, int have, bool implicit, int rows[2]) {
    // A row of -1 means no statement. True with both rows at -1 therefore says the kinds are
    // compatible and a retype is enough, which differs from false.
    rows[0] = rows[1] = -1;
    auto one = [&](int r) { rows[0] = r; return true; };
    auto two = [&](int r, int s) { rows[0] = r; rows[1] = s; return true; };
    if (want == ev_float && have == ev_uint) return one(OP_CONV_UF);
    // Entity and float convert by number only in an explicit cast. An implicit one gets false here
    // and is left to the flag_ketlx reinterpretation in KETL_TryEvaluateCast.
    if (want == ev_float && (have == ev_integer || (have == ev_entity && !implicit))) return one(OP_CONV_IF);
    if (want == ev_uint && have == ev_float) return one(OP_CONV_FU);
    if ((want == ev_integer || (want == ev_entity && !implicit)) && have == ev_float) return one(OP_CONV_FI);
    // Signed and unsigned kinds of one width share their words, so neither this pair nor the
    // 64-bit pair below needs a statement.
    if (IsIntegral(want) && IsIntegral(have)) return true;
    if (Is64(want) && Is64(have)) return true;
    if (want == ev_float && have == ev_double) return one(OP_CONV_DF);
    if (want == ev_float && have == ev_int64) return one(OP_CONV_I64F);
    if (want == ev_float && have == ev_uint64) return one(OP_CONV_U64F);
    if (want == ev_double && have == ev_float) return one(OP_CONV_FD);
    if (want == ev_double && have == ev_uint64) return one(OP_CONV_U64D);
    if (want == ev_double && have == ev_int64) return one(OP_CONV_I64D);
    // A 32-bit integer reaches double by way of 64 bits. The first row depends on the source's
    // sign; the signed second row then serves both, since every uint fits in an int64.
    if (want == ev_double && have == ev_uint) return two(OP_CONV_UI64, OP_CONV_I64D);
    if (want == ev_double && have == ev_integer) return two(OP_CONV_II64, OP_CONV_I64D);
    if (want == ev_int64 && have == ev_float) return one(OP_CONV_FI64);
    if (want == ev_int64 && have == ev_double) return one(OP_CONV_DI64);
    if (want == ev_uint64 && have == ev_float) return one(OP_CONV_FU64);
    if (want == ev_uint64 && have == ev_double) return one(OP_CONV_DU64);
    // The widening row follows the sign of the source, not that of the target, because the source
    // decides how the upper word is filled.
    if (Is64(want) && have == ev_uint) return one(OP_CONV_UI64);
    if (Is64(want) && have == ev_integer) return one(OP_CONV_II64);
    // Double to a 32-bit integer also takes two rows: first to 64 bits of the target's sign, then
    // the shared narrowing row.
    if (want == ev_integer && have == ev_double) return two(OP_CONV_DI64, OP_CONV_I64I);
    if (want == ev_uint && have == ev_double) return two(OP_CONV_DU64, OP_CONV_I64I);
    if (IsIntegral(want) && Is64(have)) return one(OP_CONV_I64I);
    return false;
}

// Whether a type or one of its ancestors is laxly the wanted one.
bool DescendsFrom(KETL_type *type, KETL_type *wanted) {
    // The walk starts at the type itself, so a type counts as its own descendant. typecmp_lax
    // returns zero for a match, and a null type gives false.
    for (KETL_type *t = type; t; t = t->parentclass)
        if (!typecmp_lax(t, wanted)) return true;
    return false;
}

void ImplicitCastWarning(KETL_type *from, KETL_type *to) {
    TypeText f(from), t(to);
    KETL_PR_ParseWarning(WARN_IMPLICITCAST, "Implicit cast from %s%s%s to %s%s%s", COLTYPE(f.text), COLTYPE(t.text));
}

bool PointerToByte(KETL_type *type) {
    // A byte is recognised by its width of 8 bits alone; the sign of the bitfield's parent is not
    // looked at.
    return type->type == ev_pointer && type->aux_type && type->aux_type->type == ev_bitfield &&
           type->aux_type->bits == 8;
}
bool PointerToVoid(KETL_type *type) {
    return type->type == ev_pointer && type->aux_type && type->aux_type->type == ev_void;
}
bool Addressish(int kind) {
    return kind == ev_function || kind == ev_pointer || kind == ev_string;
}
// Entity and float are left out on purpose of this set: KETL_TryEvaluateCast admits them only in
// particular pairs, some of them only under flag_ketlx.
bool Reinterpretable(int kind) {
    return kind == ev_string || kind == ev_function || kind == ev_pointer || kind == ev_integer || kind == ev_uint;
}

}  // namespace

// A value that is non-zero when the operand is true.
KETL_sref KETL_PR_GenerateLogicalTruth(KETL_sref value, const char *message) {
    int kind = TruthKind(value);
    switch (kind) {
    case ev_string:
        // The flag swaps the string comparison for the entity one. KETL_PR_GenerateLogicalNot
        // tests the same flag, and the two must agree, or a string could be both true and not
        // true.
        if (flag_brokenifstring) return Emit(OP_NE_E, value, KETL_MakeIntConst(0));
        return Emit(OP_NE_S, value, KETL_MakeIntConst(0));
    case ev_float:
        return Emit(OP_NE_F, value, KETL_MakeFloatConst(0));
    case ev_vector:
        return Emit(OP_NE_V, value, KETL_MakeVectorConst(0, 0, 0));
    case ev_entity:
        return Emit(OP_NE_E, value, KETL_MakeIntConst(0));
    case ev_function:
        return Emit(OP_NE_FNC, value, KETL_MakeIntConst(0));
    case ev_pointer:
    case ev_integer:
    case ev_uint:
        return Emit(OP_NE_I, value, KETL_MakeIntConst(0));
    case ev_int64:
        // The zero has to be of the operand's own width: a 64-bit or double comparison reads two
        // words from each side.
        return Emit(OP_NE_I64, value, KETL_MakeInt64Const(0));
    case ev_uint64:
        return Emit(OP_NE_U64, value, KETL_MakeUInt64Const(0));
    case ev_double:
        return Emit(OP_NE_D, value, KETL_MakeDoubleConst(0));
    default:
        VoidOrRefuse(value, kind, message);
        return Emit(OP_NE_F, value, KETL_MakeFloatConst(0));
    }
}

KETL_sref KETL_PR_GenerateLogicalNot(KETL_sref value, const char *message) {
    int kind = TruthKind(value);
    switch (kind) {
    case ev_string:
        return Emit(flag_brokenifstring ? OP_NOT_ENT : OP_NOT_S, value);
    case ev_float:
        return Emit(OP_NOT_F, value);
    case ev_vector:
        return Emit(OP_NOT_V, value);
    case ev_entity:
        return Emit(OP_NOT_ENT, value);
    case ev_function:
        return Emit(OP_NOT_FNC, value);
    case ev_pointer:
    case ev_integer:
    case ev_uint:
        return Emit(OP_NOT_I, value);
    // For the 64-bit and double kinds the negation is a comparison for equality with a zero of the
    // same type, the mirror of the OP_NE rows in KETL_PR_GenerateLogicalTruth.
    case ev_int64:
        return Emit(OP_EQ_I64, value, KETL_MakeInt64Const(0));
    case ev_uint64:
        return Emit(OP_EQ_U64, value, KETL_MakeUInt64Const(0));
    case ev_double:
        return Emit(OP_EQ_D, value, KETL_MakeDoubleConst(0));
    default:
        VoidOrRefuse(value, kind, message);
        return Emit(OP_NOT_F, value);
    }
}

// The complement; of a string its logical not.
KETL_sref KETL_PR_GenerateBitwiseNot(KETL_sref value, const char *message) {
    int kind = TruthKind(value);
    switch (kind) {
    case ev_float:
        return Emit(OP_BITNOT_F, value);
    case ev_vector:
        return Emit(OP_BITNOT_V, value);
    case ev_pointer:
    case ev_integer:
    case ev_uint:
        return Emit(OP_BITNOT_I, value);
    case ev_int64:
        return Emit(OP_BITNOT_I64, value, KETL_MakeInt64Const(0));
    case ev_uint64:
        return Emit(OP_BITNOT_U64, value, KETL_MakeUInt64Const(0));
    case ev_double:
        return Emit(OP_BITNOT_D, value, KETL_MakeDoubleConst(0));
    case ev_string:
        return Emit(flag_brokenifstring ? OP_NOT_ENT : OP_NOT_S, value);
    // Void has its own case so that lax casts can let it through; the result is then the logical
    // not of a float, not a complement.
    case ev_void:
        VoidOrRefuse(value, kind, message);
        return Emit(OP_NOT_F, value);
    // Entities, functions and the other remaining kinds are refused even under lax casts. No
    // return follows, as the error does not come back.
    default: {
        TypeText t(value.cast);
        KETL_PR_ParseError(ERR_BADTYPEDECLARATION, message, t.text);
    }
    }
}

// The value converted or retyped to the wanted type; an operand without
// cast when no conversion applies (the value is then left as it was).
KETL_sref KETL_TryEvaluateCast(KETL_sref value, KETL_type *wanted, bool implicit) {
    // A pass either returns or, for a boolean target only, swaps in a new value and target and
    // goes round once more.
    for (;;) {
        // Boolean is not unwrapped on the wanted side, since it needs a truth test first. On the
        // value's side only boolean is unwrapped, so accessors and bitfields keep their own kind
        // below.
        while (wanted && (wanted->type == ev_accessor || wanted->type == ev_bitfield) && wanted->parentclass)
            wanted = wanted->parentclass;
        KETL_type *have = value.cast;
        while (have && have->type == ev_boolean && have->parentclass) have = have->parentclass;
        if (!wanted || !have) return nullsref;
        // The value goes back with its own type, so a boolean cast to its base type stays a
        // boolean.
        if (!typecmp(have, wanted)) return value;

        int want = wanted->type, kind = have->type;
        // Null constants are settled before the kinds are compared, so a zero converts without a
        // statement or a warning, even between kinds that the branches below would refuse.
        if (want != ev_struct && want != ev_union && KETL_SRef_IsNull(value)) {
            // A zero as wide as the wanted type: a one-word zero read as two
            // words would take its second from the next global.
            KETL_FreeTemp(value);
            if (wanted->size == 3) return Retyped(KETL_MakeVectorConst(0, 0, 0), wanted);
            if (wanted->size == 2) return KETL_Make64bitConst(wanted, 0, 0);
            return Retyped(KETL_MakeIntConst(0), wanted);
        }
        if (want == ev_boolean) {
            // The truth test replaces the value, and the next pass converts its result to the
            // boolean's parent. An integer 5 cast to a boolean based on float becomes the outcome
            // of OP_NE_I, then goes to float; the result carries the parent type.
            value = KETL_PR_GenerateLogicalTruth(value, "cast to boolean");
            wanted = wanted->parentclass;
            continue;
        }

        int rows[2];
        // The rows run in order, each on the result of the one before: double to uint emits
        // OP_CONV_DU64, then OP_CONV_I64I. The final retype puts the wanted type in place of the
        // one the last row produced.
        if (NumericRows(want, kind, implicit, rows)) {
            for (int row : rows)
                if (row >= 0) value = Emit(row, value);
            return Retyped(value, wanted);
        }
        // A signed bitfield is extended from its own width, so that its top bit becomes the
        // integer's sign.
        if (want == ev_integer && kind == ev_bitfield && have->parentclass && have->parentclass->type == ev_integer)
            return Retyped(Emit(OP_BITEXTEND_I, value, KETL_MakeUIntConst((uint32_t)have->bits)), wanted);
        if (want == ev_uint && kind == ev_bitfield && have->parentclass && have->parentclass->type == ev_uint) {
            // An unsigned bitfield is masked to its width: 8 bits give 0xFF. Widths of 32 and up
            // take the full mask directly, which keeps the shift count below 64.
            uint32_t mask = have->bits >= 32 ? 0xFFFFFFFFu : (uint32_t)((1ull << have->bits) - 1);
            return Retyped(Emit(OP_BITAND_I, value, KETL_MakeUIntConst(mask)), wanted);
        }
        // The number is spread over all three components by scaling (1, 1, 1): 2.5 becomes (2.5,
        // 2.5, 2.5).
        if (want == ev_vector && (kind == ev_float || kind == ev_integer)) {
            if (implicit) ImplicitCastWarning(have, wanted);
            return Retyped(Emit(kind == ev_float ? OP_MUL_FV : OP_MUL_IV, value, KETL_MakeVectorConst(1, 1, 1)),
                           wanted);
        }

        if (want == ev_entity && kind == ev_entity) {
            // Going from a class to one of its ancestors is silent; only an implicit cast in
            // another direction warns. The words are the same either way.
            if (implicit && !DescendsFrom(have, wanted)) ImplicitCastWarning(have, wanted);
            return Retyped(value, wanted);
        }

        // Stands ahead of the byte and void pointer rules, so that with this flag a string cast to
        // any pointer gives the warning, even where those rules would accept it silently.
        if (flag_undefwordsize && kind == ev_string && want == ev_pointer) {
            KETL_PR_ParseWarning(ERR_UNSUPPORTED, "pointer<->string casts were disabled.");
            return Retyped(value, wanted);
        }
        if ((kind == ev_string && PointerToByte(wanted)) || (PointerToByte(have) && want == ev_string))
            return Retyped(value, wanted);
        if ((Addressish(kind) && PointerToVoid(wanted)) || (PointerToVoid(have) && Addressish(want)))
            return Retyped(value, wanted);
        if (kind == ev_pointer && want == ev_pointer) {
            // The pointed-to types decide: an implicit cast warns unless the source's target type
            // descends from the wanted one. An explicit cast between pointers passes without a
            // word.
            if (implicit && !DescendsFrom(have->aux_type, wanted->aux_type)) ImplicitCastWarning(have, wanted);
            return Retyped(value, wanted);
        }

        if (kind == ev_variant || want == ev_variant ||
            (kind == ev_field && want == ev_field &&
             ((have->aux_type && have->aux_type->type == ev_variant) ||
              (wanted->aux_type && wanted->aux_type->type == ev_variant))))
            return Retyped(value, wanted);

        bool reinterpret = (Reinterpretable(kind) && Reinterpretable(want)) ||
                           (want == ev_integer && kind == ev_entity) || (want == ev_entity && kind == ev_integer);
        // These pairs keep their bits and are not converted by value. Explicit entity and float
        // casts never get here, as NumericRows has already taken them.
        if (flag_ketlx)
            reinterpret = reinterpret || (want == ev_entity && kind == ev_float) ||
                          (want == ev_float && kind == ev_entity) || (want == ev_string && kind == ev_float) ||
                          (want == ev_float && kind == ev_string);
        if (reinterpret) {
            if (implicit && typecmp_lax(have, wanted)) ImplicitCastWarning(have, wanted);
            return Retyped(value, wanted);
        }

        // Whatever is left needs an explicit cast, and then only a laxly equal type or void is
        // accepted. The null result leaves the value and its reference with the caller, who may
        // try again.
        if (implicit) return nullsref;
        if (!typecmp_lax(have, wanted)) return Retyped(value, wanted);
        if (want == ev_void) return Retyped(value, wanted);
        return nullsref;
    }
}

// A cast that does not fail silently: accessors to and from their base
// type, then the conversions, then (with lax casts) a plain retyping.
KETL_sref KETL_EvaluateCast(KETL_sref value, KETL_type *wanted, bool implicit) {
    KETL_type *have = value.cast;
    // Has to come before KETL_TryEvaluateCast, which unwraps a wanted accessor and would return
    // the base type instead of the accessor.
    if (have && wanted &&
        ((wanted->type == ev_accessor && wanted->parentclass && !typecmp(wanted->parentclass, have)) ||
         (have->type == ev_accessor && have->parentclass && !typecmp(have->parentclass, wanted)))) {
        if (implicit) {
            TypeText f(have), t(wanted);
            KETL_PR_ParseWarning(WARN_GENERAL, "Implicit cast from %s%s%s to %s%s%s", COLTYPE(f.text), COLTYPE(t.text));
        }
        return Retyped(value, wanted);
    }

    KETL_sref r = KETL_TryEvaluateCast(value, wanted, implicit);
    // The first try sees the bitfield itself, so the extension and mask rows get their chance.
    // Only after a failure is the value retried as its parent type, which works because a failed
    // try leaves it unconsumed.
    if (!r.cast && have && (have->type == ev_accessor || have->type == ev_bitfield) && have->parentclass)
        r = KETL_TryEvaluateCast(Retyped(value, have->parentclass), wanted, implicit);
    if (r.cast) return r;

    TypeText f(have), t(wanted);
    // Lax casts keep the words as they are and change only the type; the warning is for implicit
    // casts alone.
    if (flag_laxcasts) {
        if (implicit)
            KETL_PR_ParseWarning(WARN_GENERAL, "Implicit lax cast from %s%s%s to %s%s%s", COLTYPE(f.text),
                                 COLTYPE(t.text));
        return Retyped(value, wanted);
    }
    KETL_PR_ParseError(WARN_GENERAL, "Cannot cast from %s%s%s to %s%s%s", COLTYPE(f.text), COLTYPE(t.text));
}

// The value as the basic kind an operator needs.
KETL_sref KETL_SupplyConversion(KETL_sref value, int wanted) {
    // Zero means the value already fits, a positive number is the converting row, and a negative
    // one means that no row exists for the pair.
    int row = KETL_ShouldConvert(value.cast, wanted);
    if (!row) return value;
    int have = value.cast ? value.cast->type : ev_void;
    // The range checks keep a kind outside the table from indexing basictypenames.
    const char *wantname = wanted >= 0 && wanted < ev_numkinds ? basictypenames[wanted] : "?";
    const char *havename = have >= 0 && have < ev_numkinds ? basictypenames[have] : "?";
    // Under this flag even a pair that has a converting row is an error, so the test must come
    // before the row is emitted.
    if (flag_typeexplicit)
        KETL_PR_ParseError(ERR_TYPEMISMATCH, "Automatic type conversions disabled. Needed %s, got %s.", wantname,
                           havename);
    // OP_MUL_FV makes a vector from a number and needs the unit vector as its second operand; the
    // other rows get none.
    if (row > 0) return Emit(row, value, row == OP_MUL_FV ? KETL_MakeVectorConst(1, 1, 1) : nullsref);
    if (have == ev_variant || wanted == ev_variant) return value;
    if (!flag_laxcasts)
        KETL_PR_ParseError(ERR_TYPEMISMATCH, "Implicit type mismatch. Needed %s%s%s, got %s%s%s.", COLTYPE(wantname),
                           COLTYPE(havename));
    KETL_PR_ParseWarning(WARN_IMPLICITCAST, "Implicit type mismatch. Needed %s%s%s, got %s%s%s.", COLTYPE(wantname),
                         COLTYPE(havename));
    KETL_PR_ParsePrintSRef(WARN_IMPLICITCAST, value);
    // Under lax casts the operand goes back unconverted, with its old type, and the operator reads
    // its words as they stand.
    return value;
}

// A vector of three numbers: a constant when all three are, a scaled unit
// vector when two are zero, else a temporary filled word by word.
KETL_sref KETL_PR_GenerateVector(KETL_sref x, KETL_sref y, KETL_sref z) {
    // Pointers to the parameters themselves, so a conversion made in the loop is also seen where
    // x, y and z are used by name below.
    KETL_sref *parts[3] = {&x, &y, &z};
    for (KETL_sref *p : parts) {
        int kind = TruthKind(*p);
        // Integers are left alone here: the constant path reads them by their own type, and the
        // store path converts them while storing.
        if (kind != ev_float && kind != ev_integer) *p = KETL_EvaluateCast(*p, type_float, true);
        kind = TruthKind(*p);
        if (kind != ev_float && kind != ev_integer)
            KETL_PR_ParseError(ERR_TYPEMISMATCH, "Argument not a single numeric value in vector constructor");
    }

    const uint32_t *vx = KETL_SRef_EvalConst(x), *vy = KETL_SRef_EvalConst(y), *vz = KETL_SRef_EvalConst(z);
    if (vx && vy && vz) {
        KETL_sref v = KETL_MakeVectorConst(KETL_Eval_Float(vx, x.cast), KETL_Eval_Float(vy, y.cast),
                                           KETL_Eval_Float(vz, z.cast));
        // The parts are released only after the constant is built, because vx, vy and vz point at
        // their values.
        for (KETL_sref *p : parts) KETL_FreeTemp(*p);
        return v;
    }

    bool null[3] = {KETL_SRef_IsNull(x), KETL_SRef_IsNull(y), KETL_SRef_IsNull(z)};
    // With (0, s, 0) the axis is 1 and the result is (0, 1, 0) scaled by s: a single
    // multiplication in place of three stores. The two zero parts are not used and must be
    // released here.
    if (null[0] + null[1] + null[2] == 2) {
        int axis = !null[0] ? 0 : !null[1] ? 1 : 2;
        for (int i = 0; i < 3; i++)
            if (i != axis) KETL_FreeTemp(*parts[i]);
        // OP_MUL_VF takes a float, so an integer part is converted first.
        KETL_sref scale = KETL_SupplyConversion(*parts[axis], ev_float);
        KETL_sref unit = KETL_MakeVectorConst(axis == 0, axis == 1, axis == 2);
        return Emit(OP_MUL_VF, unit, scale);
    }

    KETL_sref v = KETL_GetTemp(type_vector);
    for (int i = 0; i < 3; i++) {
        KETL_sref word = {v.sym, v.ofs + (unsigned int)i, type_float};
        int row = TruthKind(*parts[i]) == ev_float ? OP_STORE_F : OP_STORE_IF;
        // STMTF_KEEP_B preserves the reference to the temporary through all three stores, so that
        // it is still held when it is returned. Each part's own reference is given up by its
        // store.
        KETL_PR_StatementFlags(&pr_opcodes[row], *parts[i], word, nullptr, STMTF_KEEP_B | STMTF_DISCARD_RESULT);
    }
    return v;
}
