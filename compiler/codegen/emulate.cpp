// Emulation of the opcodes a target lacks: the case of each row (one table,
// indexed by row), the conventions every case shares (re-entering the
// emitter, retyping, support functions of the program being compiled) and
// the rewrites of one step: a replacement row with at most one conversion
// or constant added. The longer sequences live in emulate_int.cpp,
// emulate_conv.cpp and emulate_ptr.cpp.
#include "emulate.h"

#include <array>
#include <cassert>
#include <cstring>

// ---------------------------------------------------------------------------
// Conventions
// ---------------------------------------------------------------------------

KETL_sref KETL_EmuOp(int row, KETL_sref a, KETL_sref b, unsigned int flags) {
    // This goes back through the whole emitter, so the new row is folded, checked and, if the
    // target lacks it too, emulated in its turn. The call consumes one reference of each operand
    // unless a keep flag is given. The caller's outstatement is not passed on.
    return KETL_PR_StatementFlags(&pr_opcodes[row], a, b, nullptr, flags);
}

KETL_sref KETL_EmuRetype(KETL_sref value, KETL_type *type) {
    // Only the compile-time type changes; no conversion is emitted and the bits stay as they are.
    // An operand without a cast is left alone, so an empty b or a failed lookup still tests as
    // empty afterwards.
    if (value.cast && type) value.cast = type;
    return value;
}

KETL_sref KETL_EmuWord(KETL_sref value, unsigned int word, KETL_type *type) {
    // The word is a view of the same symbol: word 1 of a value at offset 10 is offset 11. No
    // reference is taken here, so a case that hands several words to consuming calls must account
    // for the references itself.
    return KETL_sref{value.sym, value.ofs + word, type};
}

KETL_sref KETL_EmuReadConst(KETL_sref constant) {
    // The emitter marks operands as used on entry, before any case runs. A constant made later and
    // passed straight to Emit would miss that mark and draw the "was not referenced" warning.
    if (constant.sym) constant.sym->flags |= DEFF_USED;
    return constant;
}

unsigned int KETL_EmuPassedFlags(const KETL_emitcall &call) {
    // The keep bits already took their extra reference when the call entered the emitter. Passing
    // them on would take a second one that nobody releases, and after an exchange of operands they
    // would name the wrong side. The discard bit does pass.
    return call.flags & ~(unsigned int)(STMTF_KEEP_A | STMTF_KEEP_B);
}

const char *KETL_EmuName(const KETL_sref &value) {
    return value.sym && value.sym->name ? value.sym->name : "<unnamed>";
}

KETL_sref KETL_EmuFind(const char *name) {
    // Looks up without creating: callers recognise a missing support function by the null cast of
    // the result.
    return KETL_PR_GetSRef(nullptr, name, pr_scope, ALLOCATE_FIND, 0, 0);
}

KETL_sref KETL_EmuFind2(const char *name, const char *fallback) {
    KETL_sref f = KETL_EmuFind(name);
    // The fallback is looked up only when the first name is missing, and its result may be empty
    // as well, so the caller still has to test the cast.
    return f.cast ? f : KETL_EmuFind(fallback);
}

KETL_sref KETL_EmuCall(KETL_sref function, KETL_type *cast, std::initializer_list<KETL_EmuArg> args) {
    // The switch below takes its default branch as three arguments and reads p[2], so the count
    // has to stay within this range.
    assert(args.size() >= 1 && args.size() <= 3);
    const KETL_EmuArg *p = args.begin();
    KETL_sref r;
    switch (args.size()) {
    case 1:
        r = KETL_PR_GenerateFunctionCall1(nullsref, function, p[0].value, p[0].type);
        break;
    case 2:
        r = KETL_PR_GenerateFunctionCall2(nullsref, function, p[0].value, p[0].type, p[1].value, p[1].type);
        break;
    default:
        r = KETL_PR_GenerateFunctionCall3(nullsref, function, p[0].value, p[0].type, p[1].value, p[1].type, p[2].value,
                                          p[2].type);
        break;
    }
    // The result takes the type the emulated row needs, whatever the support function was declared
    // to return. A null cast keeps the declared type.
    return KETL_EmuRetype(r, cast);
}

bool KETL_EmuTryCall(const char *name, KETL_type *cast, std::initializer_list<KETL_EmuArg> args,
                     KETL_sref *result) {
    KETL_sref f = KETL_EmuFind(name);
    // On failure neither the arguments nor *result have been touched. The caller still owns its
    // references and can use the same operands in another way, as BitnotI does.
    if (!f.cast) return false;
    *result = KETL_EmuCall(f, cast, args);
    return true;
}

int KETL_EmuResult(KETL_sref *result, KETL_sref value) {
    *result = value;
    // With this ending the emitter returns the value at once and appends no further statement, so
    // the case must already have consumed the call's operands.
    return EMULATE_RESULT;
}

// Rewrites the call in place for Emit, which appends the row as given: it is not folded, checked
// or emulated again. A case that needs any of those uses KETL_EmuOp instead.
int KETL_EmuEmit(KETL_emitcall &call, int row, KETL_sref a, KETL_sref b, KETL_sref c) {
    call.op = &pr_opcodes[row];
    call.a = a;
    call.b = b;
    // When c has a cast, Emit writes the result there and returns it; otherwise it takes a new
    // temporary of the row's result type.
    call.c = c;
    return EMULATE_EMIT;
}

int KETL_EmuMissing(const char *text) {
    KETL_PR_ParseWarning(WARN_GENERAL, "%s", text);
    // EMULATE_NONE makes the emitter follow this warning with its own report of the invalid row.
    return EMULATE_NONE;
}

int32_t KETL_EmuPowerOfTwo(int64_t v) {
    // The count is reduced modulo 32 because shifting a 32-bit value by 32 or more is undefined.
    // So 3 gives 8, 33 gives 2, and -1 counts as 31 and gives the sign bit alone. Shifting an
    // unsigned 1 lets that last case be formed.
    return (int32_t)(1u << (uint32_t)(v & 31));
}

// ---------------------------------------------------------------------------
// One-step rewrites
// ---------------------------------------------------------------------------
namespace {


// The replacement row emitted with the operands as they are.
int Same(KETL_emitcall &call, int row, KETL_sref *) {
    // The new row's table entry also decides the result type and whether operand a is handed back,
    // since Emit looks only at the rewritten call.
    return KETL_EmuEmit(call, row, call.a, call.b);
}

// The replacement row emitted with the operands exchanged: the compound
// stores give their value b op a in a new temporary.
int Exchanged(KETL_emitcall &call, int row, KETL_sref *) {
    // The order matters for subtraction and division: a SUBSTORE_F with 3 in a and 10 in b becomes
    // SUB_F of 10 and 3, giving 7.
    return KETL_EmuEmit(call, row, call.b, call.a);
}

// The replacement row re-entered with the operands as they are.
int Reentered(KETL_emitcall &call, int row, KETL_sref *result) {
    // Re-entering lets the replacement be folded or emulated in turn. The discard flag is not
    // passed; KETL_EmulateStatement releases an unwanted result.
    return KETL_EmuResult(result, KETL_EmuOp(row, call.a, call.b));
}

int NotI(KETL_emitcall &call, int, KETL_sref *result) {
    // Logical not is equality with zero: 0 gives true, 5 gives false.
    return KETL_EmuResult(result, KETL_EmuOp(OP_EQ_FNC, call.a, KETL_MakeIntConst(0)));
}

// The complement as the constant -1 minus the value.
int BitnotByConstant(KETL_emitcall &call, int row, KETL_sref *) {
    KETL_sref minusone;
    // The row must be read before KETL_EmuEmit replaces call.op. In two's complement ~x equals -1
    // - x, so ~5 is -1 - 5 = -6; the constant has to be of the kind the subtraction row works on,
    // for a vector one -1 per component.
    switch (KETL_RowOf(call.op)) {
    case OP_BITNOT_F:
        minusone = KETL_MakeFloatConst(-1);
        break;
    case OP_BITNOT_V:
        minusone = KETL_MakeVectorConst(-1, -1, -1);
        break;
    default:
        minusone = KETL_MakeInt64Const(-1);
        break;
    }
    // Released here because the rewrite puts the old a into b's place, after which nothing would
    // refer to the old b.
    KETL_FreeTemp(call.b);   // a unary row's b is empty or an unused zero
    return KETL_EmuEmit(call, row, KETL_EmuReadConst(minusone), call.a);
}

int BitnotI(KETL_emitcall &call, int, KETL_sref *result) {
    KETL_FreeTemp(call.b);
    KETL_sref minusone = KETL_EmuReadConst(KETL_MakeIntConst(-1));
    // The native subtraction comes first, since it costs one statement rather than a call.
    if (KETL_OPCodeValid(OP_SUB_I)) return KETL_EmuEmit(call, OP_SUB_I, minusone, call.a);
    if (KETL_EmuTryCall("SubInt", type_integer, {{minusone, type_integer}, {call.a, type_integer}}, result))
        return EMULATE_RESULT;
    // Reported and emitted as the subtraction it stands for.
    KETL_PR_ParseWarning(WARN_GENERAL, "SubInt function not defined: cannot emulate ~int");
    // The return value is dropped on purpose: the call is rewritten, but the ending stays
    // EMULATE_NONE. The emitter's report therefore names the subtraction, and that is the row Emit
    // receives.
    KETL_EmuEmit(call, OP_SUB_I, minusone, call.a);
    return EMULATE_NONE;
}

// a op b with b converted from integer to float first.
int FloatOfB(KETL_emitcall &call, int row, KETL_sref *result) {
    // The conversion goes through the emitter, so a constant can be folded and a target without
    // CONV_IF gets that row's own emulation.
    KETL_sref b = KETL_EmuOp(OP_CONV_IF, call.b);
    return KETL_EmuResult(result, KETL_EmuOp(row, call.a, b));
}

// a op b with a converted from integer to float first.
int FloatOfA(KETL_emitcall &call, int row, KETL_sref *result) {
    // Together with FloatOfB this forms chains: LE_I converts a and re-enters as LE_FI, and if the
    // target lacks that as well, its case converts b and ends at LE_F.
    KETL_sref a = KETL_EmuOp(OP_CONV_IF, call.a);
    return KETL_EmuResult(result, KETL_EmuOp(row, a, call.b));
}

// A vector divided by a float: multiplied by its reciprocal.
int DivVF(KETL_emitcall &call, int, KETL_sref *) {
    // One division serves all three components: (2, 4, 6) / 2 first computes 1 / 2 = 0.5, then
    // multiplies to (1, 2, 3).
    KETL_sref reciprocal = KETL_EmuOp(OP_DIV_F, KETL_MakeFloatConst(1), call.b);
    return KETL_EmuEmit(call, OP_MUL_VF, call.a, reciprocal);
}

// Unsigned rows as their signed counterparts on the same bits.
int AsSigned(KETL_emitcall &call, int row, KETL_sref *result) {
    // Addition, subtraction, multiplication, equality and the bit operations give the same bits
    // signed or unsigned: 0xFFFFFFFF + 1 and -1 + 1 both give 0. For the unary BITNOT_U an empty b
    // stays empty through the retyping.
    KETL_sref r = KETL_EmuOp(row, KETL_EmuRetype(call.a, type_integer), KETL_EmuRetype(call.b, type_integer),
                             KETL_EmuPassedFlags(call));
    return KETL_EmuResult(result, KETL_EmuRetype(r, type_uint));
}

int DivU(KETL_emitcall &call, int row, KETL_sref *result) {
    // Division depends on the sign bit: 8 / 2 is 4 either way, but 0x80000000 / 2 is 0x40000000
    // unsigned and 0xC0000000 signed. Hence the warning each time this case is used.
    KETL_PR_ParseWarning(WARN_GENERAL, "OP_DIV_U emulation: assuming the high bit is not set...");
    return AsSigned(call, row, result);
}

int AsSigned64(KETL_emitcall &call, int row, KETL_sref *result) {
    // Both operands are retyped, so this suits only rows whose two sides are 64-bit values; a
    // shift by an int count goes through LShiftU64.
    KETL_sref r = KETL_EmuOp(row, KETL_EmuRetype(call.a, type_int64), KETL_EmuRetype(call.b, type_int64),
                             KETL_EmuPassedFlags(call));
    return KETL_EmuResult(result, KETL_EmuRetype(r, type_uint64));
}

// The shift count stays as it is.
int LShiftU64(KETL_emitcall &call, int row, KETL_sref *result) {
    // A left shift moves the same bits for either signedness. A right shift would not fit here,
    // because a signed one brings in copies of the sign bit.
    KETL_sref r = KETL_EmuOp(row, KETL_EmuRetype(call.a, type_int64), call.b, KETL_EmuPassedFlags(call));
    return KETL_EmuResult(result, KETL_EmuRetype(r, type_uint64));
}

// a >= b as b <= a, a > b as b < a.
int Mirrored(KETL_emitcall &call, int row, KETL_sref *result) {
    // The operands keep their types, so unsigned and double orderings stay what they are: 5 >= 3
    // becomes 3 <= 5. Re-entry matters for GE_U and GT_U, whose mirror rows have emulations of
    // their own.
    return KETL_EmuResult(result, KETL_EmuOp(row, call.b, call.a, KETL_EmuPassedFlags(call)));
}

int Mirrored64(KETL_emitcall &call, int row, KETL_sref *result) {
    // Used for the signed 64-bit orderings only. The unsigned ones take Mirrored, since viewing
    // them as int64 would order values with the high bit set below zero.
    return KETL_EmuResult(result, KETL_EmuOp(row, KETL_EmuRetype(call.b, type_int64),
                                             KETL_EmuRetype(call.a, type_int64), KETL_EmuPassedFlags(call)));
}

// A branch on a float or a string through its comparison with zero.
int BranchOnFloat(KETL_emitcall &call, int row, KETL_sref *) {
    // The test is "not zero" for both branches; IF or IFNOT carries the sense. Comparing as floats
    // also treats -0.0 as zero, although its bits are not all clear.
    KETL_sref test = KETL_EmuOp(OP_NE_F, call.a, KETL_MakeFloatConst(0));
    // The branch is emitted by the original call, not by re-entry, so a caller's outstatement
    // receives the branch itself and not the comparison before it.
    return KETL_EmuEmit(call, row, test, call.b);
}

int BranchOnString(KETL_emitcall &call, int row, KETL_sref *) {
    // A float 0 is a word of zero bits, so retyping it gives the zero string without a separate
    // kind of constant.
    KETL_sref test = KETL_EmuOp(OP_NE_S, call.a, KETL_EmuRetype(KETL_MakeFloatConst(0), type_string));
    return KETL_EmuEmit(call, row, test, call.b);
}

// ---------------------------------------------------------------------------
// The table: the case of every row from 66 to 411 that has one. Rows not
// listed have no emulation; LOADA_STRUCT never comes here.
// ---------------------------------------------------------------------------
struct EmuCase {
    int row;
    // Null in the by-row table for a row without a case, which is how such a row is recognised.
    KETL_EmuHandler handler;
    // Handed to the handler as its second argument, which lets one handler such as FloatOfA serve
    // many rows.
    int to;   // the row the case rewrites into, where it names one
};

// Order here is free, but each row should appear once, because a later entry replaces an earlier
// one. Cases that re-enter the emitter must lead towards rows closer to the base set: a cycle
// would recurse without end. The emitter asks only for rows above OP_BITOR and up to OP_GT_D, so
// an entry outside that range would not be reached from there.
constexpr EmuCase cases[] = {
    {OP_MULSTORE_F, Exchanged, OP_MUL_F},
    {OP_MULSTORE_VF, Exchanged, OP_MUL_VF},
    {OP_DIVSTORE_F, Exchanged, OP_DIV_F},
    {OP_ADDSTORE_F, Exchanged, OP_ADD_F},
    {OP_ADDSTORE_V, Exchanged, OP_ADD_V},
    {OP_SUBSTORE_F, Exchanged, OP_SUB_F},
    {OP_SUBSTORE_V, Exchanged, OP_SUB_V},
    {OP_BITSETSTORE_F, Exchanged, OP_BITOR},
    {OP_BITCLRSTORE_F, KETL_Emu_BitclrStore, OP_BITAND},
    {OP_STORE_I, Same, OP_STORE_F},
    {OP_STORE_IF, KETL_Emu_ToFloat, 0},
    {OP_STORE_FI, KETL_Emu_ToInt, 0},
    {OP_ADD_I, KETL_Emu_IntSupport, 0},
    {OP_ADD_FI, FloatOfB, OP_ADD_F},
    {OP_ADD_IF, FloatOfA, OP_ADD_F},
    {OP_SUB_I, KETL_Emu_IntSupport, 0},
    {OP_SUB_FI, FloatOfB, OP_SUB_F},
    {OP_SUB_IF, FloatOfA, OP_SUB_F},
    {OP_CONV_IF, KETL_Emu_ToFloat, 0},
    {OP_CONV_FI, KETL_Emu_ToInt, 0},
    {OP_LOADF_I, Same, OP_LOADF_F},
    {OP_BITAND_I, KETL_Emu_IntSupport, 0},
    {OP_BITOR_I, KETL_Emu_IntSupport, 0},
    {OP_MUL_I, KETL_Emu_IntSupport, 0},
    {OP_DIV_I, KETL_Emu_IntSupport, 0},
    {OP_EQ_I, Reentered, OP_EQ_FNC},
    {OP_NE_I, Reentered, OP_NE_FNC},
    {OP_IFNOTS, BranchOnString, OP_IFNOT},
    {OP_IFS, BranchOnString, OP_IF},
    {OP_NOT_I, NotI, 0},
    {OP_DIV_VF, DivVF, 0},
    {OP_BITXOR_I, KETL_Emu_BitxorInt, 0},
    {OP_RSHIFT_I, KETL_Emu_RShiftI, 0},
    {OP_LSHIFT_I, KETL_Emu_LShiftI, 0},
    {OP_ADD_PIW, KETL_Emu_AddPIW, 0},
    {OP_STORE_P, Same, OP_STORE_F},
    {OP_LOADF_P, Same, OP_LOADF_F},
    {OP_LOADP_F, KETL_Emu_LoadWord, 0},
    {OP_LOADP_S, KETL_Emu_LoadWord, 0},
    {OP_LOADP_ENT, KETL_Emu_LoadWord, 0},
    {OP_LOADP_FLD, KETL_Emu_LoadWord, 0},
    {OP_LOADP_FNC, KETL_Emu_LoadWord, 0},
    {OP_LOADP_I, KETL_Emu_LoadWord, 0},
    {OP_LE_I, FloatOfA, OP_LE_FI},
    {OP_GE_I, FloatOfA, OP_GE_FI},
    {OP_LT_I, FloatOfA, OP_LT_FI},
    {OP_GT_I, FloatOfA, OP_GT_FI},
    {OP_LE_IF, FloatOfA, OP_LE_F},
    {OP_GE_IF, FloatOfA, OP_GE_F},
    {OP_LT_IF, FloatOfA, OP_LT_F},
    {OP_GT_IF, FloatOfA, OP_GT_F},
    {OP_LE_FI, FloatOfB, OP_LE_F},
    {OP_GE_FI, FloatOfB, OP_GE_F},
    {OP_LT_FI, FloatOfB, OP_LT_F},
    {OP_GT_FI, FloatOfB, OP_GT_F},
    {OP_EQ_IF, FloatOfA, OP_EQ_F},
    {OP_EQ_FI, FloatOfB, OP_EQ_F},
    {OP_ADD_SF, KETL_Emu_StringAdd, 0},
    {OP_MUL_IF, FloatOfA, OP_MUL_F},
    {OP_MUL_FI, FloatOfB, OP_MUL_F},
    {OP_MUL_VI, FloatOfB, OP_MUL_VF},
    {OP_MUL_IV, FloatOfA, OP_MUL_FV},
    {OP_DIV_IF, FloatOfA, OP_DIV_F},
    {OP_DIV_FI, FloatOfB, OP_DIV_F},
    {OP_BITAND_IF, FloatOfA, OP_BITAND},
    {OP_BITOR_IF, FloatOfA, OP_BITOR},
    {OP_BITAND_FI, FloatOfB, OP_BITAND},
    {OP_BITOR_FI, FloatOfB, OP_BITOR},
    {OP_AND_I, KETL_Emu_Logic, 0},
    {OP_OR_I, KETL_Emu_Logic, 0},
    {OP_AND_IF, KETL_Emu_Logic, 0},
    {OP_OR_IF, KETL_Emu_Logic, 0},
    {OP_AND_FI, KETL_Emu_Logic, 0},
    {OP_OR_FI, KETL_Emu_Logic, 0},
    {OP_NE_IF, FloatOfA, OP_NE_F},
    {OP_NE_FI, FloatOfB, OP_NE_F},
    {OP_IF_F, BranchOnFloat, OP_IF},
    {OP_IFNOT_F, BranchOnFloat, OP_IFNOT},
    {OP_LOADP_U8, KETL_Emu_LoadSmall, 0},
    {OP_LE_U, KETL_Emu_OrderU, 0},
    {OP_LT_U, KETL_Emu_OrderU, 0},
    {OP_DIV_U, DivU, OP_DIV_I},
    {OP_RSHIFT_U, KETL_Emu_RShiftU, 0},
    {OP_BITAND_I64, KETL_Emu_WordPairs, OP_BITAND_I},
    {OP_BITOR_I64, KETL_Emu_WordPairs, OP_BITOR_I},
    {OP_BITXOR_I64, KETL_Emu_WordPairs, OP_BITXOR_I},
    {OP_EQ_I64, KETL_Emu_CompareI64, 0},
    {OP_NE_I64, KETL_Emu_CompareI64, 0},
    {OP_STORE_I64, KETL_Emu_StoreI64, 0},
    {OP_LOADF_I64, KETL_Emu_LoadFI64, 0},
    {OP_LOADP_I16, KETL_Emu_LoadSmall, 0},
    {OP_LOADP_U16, KETL_Emu_LoadSmall, 0},
    {OP_LOADP_I8, KETL_Emu_LoadSmall, 0},
    {OP_BITEXTEND_I, KETL_Emu_BitExtend, 0},
    {OP_BITEXTEND_U, KETL_Emu_BitExtend, 0},
    {OP_CONV_UF, KETL_Emu_ConvUF, 0},
    {OP_CONV_FU, KETL_Emu_ConvFU, 0},
    {OP_BITSET_I, Exchanged, OP_BITOR_I},
    {OP_BITCLRSTORE_I, KETL_Emu_BitclrStore, OP_BITAND_I},
    {OP_DIVSTORE_I, Exchanged, OP_DIV_I},
    {OP_ADDSTORE_I, Exchanged, OP_ADD_I},
    {OP_SUBSTORE_I, Exchanged, OP_SUB_I},
    {OP_MULSTORE_FI, Exchanged, OP_MUL_FI},
    {OP_DIVSTORE_FI, Exchanged, OP_DIV_FI},
    {OP_ADDSTORE_FI, Exchanged, OP_ADD_FI},
    {OP_SUBSTORE_FI, Exchanged, OP_SUB_FI},
    {OP_MULSTORE_VI, Exchanged, OP_MUL_VI},
    {OP_STOREP_P, Same, OP_STOREP_I},
    {OP_BITNOT_F, BitnotByConstant, OP_SUB_F},
    {OP_BITNOT_I, BitnotI, 0},
    {OP_EQ_P, Same, OP_EQ_E},
    {OP_NE_P, Same, OP_NE_E},
    {OP_LE_P, Same, OP_LE_I},
    {OP_GE_P, Same, OP_GE_I},
    {OP_LT_P, Same, OP_LT_I},
    {OP_GT_P, Same, OP_GT_I},
    {OP_BITCLR_F, KETL_Emu_BitclrF, 0},
    {OP_BITCLR_I, KETL_Emu_BitclrI, 0},
    {OP_BITCLR_V, KETL_Emu_BitclrValue, OP_SUB_V},
    {OP_ADD_SI, KETL_Emu_StringAdd, 0},
    {OP_ADD_IS, KETL_Emu_StringAdd, 0},
    {OP_ADD_PF, KETL_Emu_PointerAdd, 0},
    {OP_ADD_FP, KETL_Emu_PointerAdd, 0},
    {OP_ADD_PI, KETL_Emu_PointerAdd, 0},
    {OP_ADD_IP, KETL_Emu_PointerAdd, 0},
    {OP_ADD_PU, KETL_Emu_PointerAdd, 0},
    {OP_ADD_UP, KETL_Emu_PointerAdd, 0},
    {OP_SUB_PF, KETL_Emu_PointerSub, 0},
    {OP_SUB_PI, KETL_Emu_PointerSub, 0},
    {OP_SUB_PU, KETL_Emu_PointerSub, 0},
    {OP_SUB_PP, KETL_Emu_PointerDiff, 0},
    {OP_MOD_F, KETL_Emu_Mod, 0},
    {OP_MOD_I, KETL_Emu_Mod, 0},
    {OP_MOD_FI, KETL_Emu_Mod, 0},
    {OP_MOD_IF, KETL_Emu_Mod, 0},
    {OP_MOD_V, KETL_Emu_Mod, 0},
    {OP_BITXOR_F, KETL_Emu_Bitxor, 0},
    {OP_RSHIFT_F, KETL_Emu_ShiftF, 0},
    {OP_LSHIFT_F, KETL_Emu_ShiftF, 0},
    {OP_RSHIFT_IF, KETL_Emu_ShiftMixed, OP_RSHIFT_I},
    {OP_LSHIFT_IF, KETL_Emu_ShiftMixed, OP_LSHIFT_I},
    {OP_RSHIFT_FI, KETL_Emu_ShiftMixed, OP_RSHIFT_I},
    {OP_LSHIFT_FI, KETL_Emu_ShiftMixed, OP_LSHIFT_I},
    {OP_AND_ANY, KETL_Emu_Logic, 0},
    {OP_OR_ANY, KETL_Emu_Logic, 0},
    {OP_ADD_EI, KETL_Emu_EntityInt, OP_ADD_I},
    {OP_ADD_EF, KETL_Emu_EntityFloat, 0},
    {OP_SUB_EI, KETL_Emu_EntityInt, OP_SUB_I},
    {OP_SUB_EF, KETL_Emu_EntityFloat, 0},
    {OP_BITAND_V, KETL_Emu_BitwiseV, OP_BITAND},
    {OP_BITOR_V, KETL_Emu_BitwiseV, OP_BITOR},
    {OP_BITNOT_V, BitnotByConstant, OP_SUB_V},
    {OP_BITXOR_V, KETL_Emu_Bitxor, 0},
    {OP_POW_F, KETL_Emu_Pow, 0},
    {OP_POW_I, KETL_Emu_Pow, 0},
    {OP_POW_FI, KETL_Emu_Pow, 0},
    {OP_POW_IF, KETL_Emu_Pow, 0},
    {OP_CROSS_V, KETL_Emu_CrossV, 0},
    {OP_EQ_FLD, Reentered, OP_EQ_FNC},
    {OP_NE_FLD, Reentered, OP_NE_FNC},
    {OP_SPACESHIP_F, KETL_Emu_SpaceshipF, 0},
    {OP_SPACESHIP_S, KETL_Emu_SpaceshipS, 0},
    {OP_ADD_U, AsSigned, OP_ADD_I},
    {OP_SUB_U, AsSigned, OP_SUB_I},
    {OP_MUL_U, AsSigned, OP_MUL_I},
    {OP_MOD_U, KETL_Emu_Mod, 0},
    {OP_BITAND_U, AsSigned, OP_BITAND_I},
    {OP_BITOR_U, AsSigned, OP_BITOR_I},
    {OP_BITXOR_U, AsSigned, OP_BITXOR_I},
    {OP_BITNOT_U, AsSigned, OP_BITNOT_I},
    {OP_BITCLR_U, AsSigned, OP_BITCLR_I},
    {OP_LSHIFT_U, AsSigned, OP_LSHIFT_I},
    {OP_GE_U, Mirrored, OP_LE_U},
    {OP_GT_U, Mirrored, OP_LT_U},
    {OP_EQ_U, AsSigned, OP_EQ_I},
    {OP_NE_U, AsSigned, OP_NE_I},
    {OP_BITNOT_I64, BitnotByConstant, OP_SUB_I64},
    {OP_BITCLR_I64, KETL_Emu_BitclrValue, OP_SUB_I64},
    {OP_GE_I64, Mirrored64, OP_LE_I64},
    {OP_GT_I64, Mirrored64, OP_LT_I64},
    {OP_ADD_U64, AsSigned64, OP_ADD_I64},
    {OP_SUB_U64, AsSigned64, OP_SUB_I64},
    {OP_MUL_U64, AsSigned64, OP_MUL_I64},
    {OP_BITAND_U64, AsSigned64, OP_BITAND_I64},
    {OP_BITOR_U64, AsSigned64, OP_BITOR_I64},
    {OP_BITXOR_U64, AsSigned64, OP_BITXOR_I64},
    {OP_BITNOT_U64, AsSigned64, OP_BITNOT_I64},
    {OP_BITCLR_U64, AsSigned64, OP_BITCLR_I64},
    {OP_LSHIFT_U64I, LShiftU64, OP_LSHIFT_I64I},
    {OP_GE_U64, Mirrored, OP_LE_U64},
    {OP_GT_U64, Mirrored, OP_LT_U64},
    {OP_EQ_U64, AsSigned64, OP_EQ_I64},
    {OP_NE_U64, AsSigned64, OP_NE_I64},
    {OP_BITAND_D, KETL_Emu_BitwiseD, OP_BITAND_I64},
    {OP_BITOR_D, KETL_Emu_BitwiseD, OP_BITOR_I64},
    {OP_BITXOR_D, KETL_Emu_Bitxor, 0},
    {OP_BITCLR_D, KETL_Emu_BitclrValue, OP_SUB_D},
    {OP_LSHIFT_DI, KETL_Emu_ShiftD, OP_LSHIFT_I64I},
    {OP_RSHIFT_DI, KETL_Emu_ShiftD, OP_RSHIFT_I64I},
    {OP_GE_D, Mirrored, OP_LE_D},
    {OP_GT_D, Mirrored, OP_LT_D},
};

// The cases by row, for a constant-time choice.
struct CaseTable {
    // Value-initialised, so every row not listed in cases starts with a null handler.
    std::array<EmuCase, OP_NUMOPS> byrow{};
    constexpr CaseTable() {
        // Runs during compilation for casetable, so a row number beyond OP_NUMOPS stops the build
        // instead of writing past the array.
        for (const EmuCase &c : cases) byrow[c.row] = c;
    }
};
constexpr CaseTable casetable;

}  // namespace

// The case of the row: its own result, the rewritten call for emission, or
// no emulation. A caller that asked to discard the result gets none from a
// case that finished the call itself.
int KETL_EmulateStatement(KETL_emitcall *call, KETL_sref *result) {
    // Taken before the handler runs, since a case may replace call->op.
    int row = KETL_RowOf(call->op);
    if (row < 0 || row >= OP_NUMOPS) return EMULATE_NONE;
    const EmuCase &c = casetable.byrow[row];
    if (!c.handler) return EMULATE_NONE;
    // *result means something only when the case ends with EMULATE_RESULT; the other endings leave
    // the emitter to work from the call as the handler left it.
    int ended = c.handler(*call, c.to, result);
    // Only a finished call is released here. For EMULATE_EMIT the discard flag is still in the
    // call and Emit applies it, so releasing in both places would drop a reference twice.
    if (ended == EMULATE_RESULT && (call->flags & STMTF_DISCARD_RESULT)) {
        KETL_FreeTemp(*result);
        *result = nullsref;
    }
    return ended;
}
