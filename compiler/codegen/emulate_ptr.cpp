// Emulation of the extended memory model: pointer arithmetic scaled by the
// size of what the pointer points to, loads through pointers (whole words
// through "memgetval", bytes and halves cut out of their word), numbers
// added to strings and entities, and the vector operations some targets
// lack.
#include "emulate.h"

namespace {


// What a pointer operand points to; a pointer without one counts as void.
KETL_type *Pointee(const KETL_sref &pointer) {
    return pointer.cast ? pointer.cast->aux_type : nullptr;
}
bool PointsToVoid(const KETL_type *t) {
    return !t || t->type == ev_void;
}

// Pointer plus (or minus, with a negative scale) a number of elements.
KETL_sref Offset(KETL_sref pointer, KETL_sref count, bool minus) {
    KETL_type *t = Pointee(pointer);
    int addrow = minus ? OP_SUB_I : OP_ADD_I;
    if (PointsToVoid(t)) {
        if (flag_undefwordsize) KETL_PR_ParseWarning(ERR_UNSUPPORTED, "void* maths was disabled.");
        return KETL_EmuOp(addrow, pointer, count);
    }
    if (!t->bits) {
        KETL_sref words = KETL_EmuOp(OP_MUL_I, count, KETL_MakeIntConst(minus ? -t->size : t->size));
        return KETL_EmuOp(OP_ADD_PIW, pointer, words);
    }
    if (flag_undefwordsize) KETL_PR_ParseWarning(ERR_UNSUPPORTED, "pointer* maths was disabled on this type.");
    if (t->bits == 8) return KETL_EmuOp(addrow, pointer, count);
    KETL_sref bytes = KETL_EmuOp(OP_MUL_I, count, KETL_MakeIntConst(t->bits / 8));
    return KETL_EmuOp(addrow, pointer, bytes);
}

}  // namespace

// ADD_PF, ADD_FP, ADD_PI, ADD_IP, ADD_PU, ADD_UP.
int KETL_Emu_PointerAdd(KETL_emitcall &call, int, KETL_sref *result) {
    int row = KETL_RowOf(call.op);
    KETL_sref pointer = call.a, count = call.b;
    if (row == OP_ADD_FP || row == OP_ADD_IP || row == OP_ADD_UP) {
        pointer = call.b;
        count = call.a;
    }
    if (row == OP_ADD_PF || row == OP_ADD_FP) count = KETL_SupplyConversion(count, ev_integer);
    KETL_type *cast = pointer.cast;
    return KETL_EmuResult(result, KETL_EmuRetype(Offset(pointer, count, false), cast));
}

// SUB_PF, SUB_PI, SUB_PU.
int KETL_Emu_PointerSub(KETL_emitcall &call, int, KETL_sref *result) {
    KETL_sref count = call.b;
    if (KETL_RowOf(call.op) == OP_SUB_PF) count = KETL_SupplyConversion(count, ev_integer);
    KETL_type *cast = call.a.cast;
    return KETL_EmuResult(result, KETL_EmuRetype(Offset(call.a, count, true), cast));
}

// The number of elements between two pointers of one type.
int KETL_Emu_PointerDiff(KETL_emitcall &call, int, KETL_sref *result) {
    if (typecmp(call.a.cast, call.b.cast)) KETL_PR_ParseError(ERR_UNSUPPORTED, "incompatible pointer types");
    KETL_type *t = Pointee(call.a);
    KETL_sref d = KETL_EmuOp(OP_SUB_I, call.a, call.b);
    if (PointsToVoid(t)) {
        if (flag_undefwordsize) KETL_PR_ParseWarning(ERR_UNSUPPORTED, "void* maths was disabled.");
        return KETL_EmuResult(result, d);
    }
    if (!t->bits) {
        // The size in bytes as the target counts a word.
        KETL_sref size = KETL_EmuOp(OP_ADD_PIW, KETL_MakeIntConst(0), KETL_MakeIntConst(t->size));
        return KETL_EmuResult(result, KETL_EmuOp(OP_DIV_I, d, size));
    }
    if (flag_undefwordsize) KETL_PR_ParseWarning(ERR_UNSUPPORTED, "pointer sizes were marked as undefined.");
    return KETL_EmuResult(result, KETL_EmuOp(OP_DIV_I, d, KETL_MakeIntConst(t->bits / 8)));
}

// A pointer plus a number of words, as bytes: a word is four bytes here.
int KETL_Emu_AddPIW(KETL_emitcall &call, int, KETL_sref *result) {
    if (flag_undefwordsize) KETL_PR_ParseWarning(ERR_UNSUPPORTED, "Making assumptions about pointer sizes was blocked.");
    KETL_type *cast = call.a.cast;
    KETL_sref bytes = KETL_EmuOp(OP_MUL_I, KETL_MakeIntConst(4), call.b);
    KETL_sref r = KETL_EmuOp(OP_ADD_I, call.a, bytes, KETL_EmuPassedFlags(call));
    return KETL_EmuResult(result, KETL_EmuRetype(r, cast));
}

// A word through a pointer, by the support function "memgetval".
int KETL_Emu_LoadWord(KETL_emitcall &call, int, KETL_sref *result) {
    KETL_sref memgetval = KETL_EmuFind("memgetval");
    if (!memgetval.cast) return KETL_EmuMissing("memgetval function not defined: cannot emulate OP_LOADP_*");
    KETL_sref index = call.b.cast ? KETL_EmuOp(OP_CONV_IF, call.b) : KETL_MakeFloatConst(0);
    KETL_sref r = KETL_EmuCall(memgetval, *call.op->type_c, {{call.a, type_pointer}, {index, type_float}});
    return KETL_EmuResult(result, r);
}

// A byte or a half through a pointer: the word holding it, shifted so that
// the element is at the top, then down again (sign-extending for I8, I16).
int KETL_Emu_LoadSmall(KETL_emitcall &call, int, KETL_sref *result) {
    int row = KETL_RowOf(call.op);
    KETL_sref pointer = call.a, index = call.b.cast ? call.b : KETL_MakeUIntConst(0);
    if (row == OP_LOADP_I8 && KETL_OPCodeValid(OP_LOADP_U8)) {
        KETL_sref v = KETL_EmuOp(OP_LOADP_U8, pointer, index);
        return KETL_EmuResult(result, KETL_EmuOp(OP_BITEXTEND_I, v, KETL_MakeUIntConst(8)));
    }
    bool bytes = row == OP_LOADP_U8 || row == OP_LOADP_I8;
    bool sign = row == OP_LOADP_I8 || row == OP_LOADP_I16;
    unsigned int bits = bytes ? 8 : 16;
    KETL_sref k = KETL_EmuOp(OP_BITAND_I, index, KETL_MakeUIntConst(bytes ? 3 : 1), STMTF_KEEP_A);
    KETL_sref w = KETL_EmuOp(OP_RSHIFT_I, index, KETL_MakeUIntConst(bytes ? 2 : 1));
    KETL_sref v = KETL_EmuOp(OP_LOADP_I, pointer, w);
    KETL_sref s = KETL_EmuOp(OP_MUL_I, KETL_MakeUIntConst(bits), k);
    KETL_sref t = KETL_EmuOp(OP_SUB_I, KETL_MakeUIntConst(32 - bits), s);
    KETL_sref u = KETL_EmuOp(sign ? OP_LSHIFT_I : OP_LSHIFT_U, v, t);
    return KETL_EmuResult(result, KETL_EmuOp(sign ? OP_RSHIFT_I : OP_RSHIFT_U, u, KETL_MakeIntConst(32 - bits)));
}

// ADD_SF, ADD_SI, ADD_IS: "AddStringFloat", else the string's address plus
// the number.
int KETL_Emu_StringAdd(KETL_emitcall &call, int, KETL_sref *result) {
    KETL_sref a = call.a, b = call.b;
    if (KETL_RowOf(call.op) == OP_ADD_SF) {
        if (KETL_EmuTryCall("AddStringFloat", type_string, {{a, type_string}, {b, type_float}}, result))
            return EMULATE_RESULT;
        if (!a.sym || !a.sym->constant)
            KETL_PR_ParseWarning(WARN_STRINGARITHMETIC, "OP_ADD_SF: string+float may be unsafe");
        b = KETL_SupplyConversion(b, ev_integer);
    } else {
        KETL_PR_ParseWarning(WARN_STRINGARITHMETIC, "OP_ADD_SI: string+int may be unsafe");
    }
    return KETL_EmuResult(result, KETL_EmuRetype(KETL_EmuOp(OP_ADD_I, a, b), type_string));
}

// ADD_EF, SUB_EF: raw offsets under ketlx, else through the integer count.
int KETL_Emu_EntityFloat(KETL_emitcall &call, int, KETL_sref *result) {
    bool add = KETL_RowOf(call.op) == OP_ADD_EF;
    if (flag_ketlx) {
        KETL_PR_ParseWarning(WARN_DENORMAL, "OP_ADD_EF: ketlx entity offsets are unsafe, and denormals are unsafe");
        KETL_sref r = KETL_EmuOp(add ? OP_ADD_IF : OP_SUB_F, call.a, call.b, KETL_EmuPassedFlags(call));
        return KETL_EmuResult(result, KETL_EmuRetype(r, type_entity));
    }
    KETL_sref count = KETL_EmuOp(OP_CONV_FI, call.b);
    return KETL_EmuResult(result, KETL_EmuOp(add ? OP_ADD_EI : OP_SUB_EI, call.a, count));
}

// ADD_EI, SUB_EI: raw offsets under ketlx, else the count times the size
// of one entity (the offset of the entity after world, from "nextent").
int KETL_Emu_EntityInt(KETL_emitcall &call, int addrow, KETL_sref *result) {
    if (flag_ketlx) {
        KETL_PR_ParseWarning(WARN_GENERAL, "ketlx entity offsets are unsafe");
        KETL_sref r = KETL_EmuOp(addrow, call.a, call.b, KETL_EmuPassedFlags(call));
        return KETL_EmuResult(result, KETL_EmuRetype(r, type_entity));
    }
    KETL_sref nextent = KETL_EmuFind("nextent");
    if (!nextent.cast) return KETL_EmuMissing("the nextent builtin is not defined");
    KETL_sref size = KETL_EmuCall(nextent, type_entity, {{KETL_MakeIntConst(0), type_entity}});
    KETL_sref offset = KETL_EmuOp(OP_MUL_I, size, call.b);
    KETL_sref r = KETL_EmuOp(addrow, call.a, offset, KETL_EmuPassedFlags(call));
    return KETL_EmuResult(result, KETL_EmuRetype(r, type_entity));
}

// BITAND_V, BITOR_V: the float row on each component.
int KETL_Emu_BitwiseV(KETL_emitcall &call, int floatrow, KETL_sref *result) {
    KETL_sref a = call.a, b = call.b;
    KETL_sref c = KETL_GetTemp(type_vector);
    for (unsigned int k = 0; k < 3; k++)
        KETL_PR_SimpleStatement(&pr_opcodes[floatrow], KETL_EmuWord(a, k, type_float), KETL_EmuWord(b, k, type_float),
                                KETL_EmuWord(c, k, type_float), 1);
    KETL_FreeTemp(a);
    KETL_FreeTemp(b);
    return KETL_EmuResult(result, c);
}

// The cross product, component by component into a new vector.
int KETL_Emu_CrossV(KETL_emitcall &call, int, KETL_sref *result) {
    KETL_sref a = call.a, b = call.b;
    KETL_sref c = KETL_GetTemp(type_vector);
    // For each component of c: the words of a and b of the product taken
    // away (p) and of the one it is taken from (q).
    const unsigned int words[3][4] = {{2, 1, 1, 2}, {0, 2, 2, 0}, {1, 0, 0, 1}};
    auto component = [](const KETL_sref &v, unsigned int k) {
        return KETL_MakeSRef(v.sym, v.ofs + k, type_float);
    };
    for (unsigned int k = 0; k < 3; k++) {
        const unsigned int *w = words[k];
        KETL_sref pb = component(b, w[1]), pa = component(a, w[0]);
        KETL_sref p = KETL_EmuOp(OP_MUL_F, pa, pb);
        KETL_sref qb = component(b, w[3]), qa = component(a, w[2]);
        KETL_sref q = KETL_EmuOp(OP_MUL_F, qa, qb);
        KETL_sref d = KETL_EmuOp(OP_SUB_F, q, p);
        KETL_EmuOp(OP_STORE_F, d, component(c, k), STMTF_DISCARD_RESULT);
    }
    KETL_FreeTemp(a);
    KETL_FreeTemp(b);
    return KETL_EmuResult(result, c);
}
