// Typed moves: a value copied into a definition, stored through a pointer
// (8- and 16-bit stores rewritten as a read-modify-write of their word where
// the target lacks them) or loaded through one, and a bit range merged into
// or extracted from a word. Each picks the opcode of the value's width and
// splits wider values into chunks of the widest moves the target has.
#include "codegen.h"

namespace {

KETL_sref Word(const KETL_sref &s, unsigned int i, KETL_type *cast) {
    return KETL_sref{s.sym, s.ofs + i, cast};
}

void Used(const KETL_sref &s) {
    if (s.sym) s.sym->flags |= DEFF_USED;
}

// Appends a statement as it stands; the operands it reads count as used.
void Simple(int row, KETL_sref a, KETL_sref b, KETL_sref c) {
    Used(a);
    Used(b);
    KETL_PR_SimpleStatement(KETL_OpRow(row), a, b, c, 0);
}

KETL_sref Emit(int row, KETL_sref a, KETL_sref b, unsigned int flags) {
    return KETL_PR_StatementFlags(KETL_OpRow(row), a, b, nullptr, flags);
}

// The zero a null value stands for in a chunk of the width, with one reference.
KETL_sref Zero(int words) {
    if (words >= 3) return KETL_MakeVectorConst(0, 0, 0);
    if (words == 2) return KETL_MakeInt64Const(0);
    return KETL_MakeIntConst(0);
}

// A pointer store at an offset operand the caller owns.
void StoreAt(int row, const KETL_sref &value, const KETL_sref &pointer, KETL_sref offset) {
    Simple(row, value, pointer, offset);
    KETL_FreeTemp(offset);
}

// The offset operand of a chunk: the constant, or index + constant.
KETL_sref ChunkOffset(const KETL_sref &index, int units) {
    if (!index.sym) return KETL_MakeIntConst(units);
    return Emit(OP_ADD_I, index, KETL_MakeIntConst(units), STMTF_KEEP_A);
}

// A value of a type without a single store, stored through a pointer in
// chunks: by bit position when stores may carry an offset, else by words
// at pointers advanced word by word.
void StoreChunks(KETL_sref pointer, KETL_sref index, KETL_sref value, KETL_type *type, bool offsets) {
    bool isnull = KETL_SRef_IsNull(value);
    int size = type ? type->size : 0;
    if (offsets) {
        int total = type && type->bits ? type->bits : 32 * size;
        int p = 0;
        // A null value: the zero vector for 96- and 64-bit chunks.
        auto word = [&](int width, KETL_type *cast) {
            return isnull ? Zero(width == 1 ? 1 : 3)
                          : KETL_MakeSRefForce(value.sym, value.ofs + (unsigned int)(p / 32), cast);
        };
        auto chunk = [&](int row, int bits, int width, KETL_type *cast) {
            while (p + bits <= total) {
                KETL_sref v = word(width, cast);
                StoreAt(row, v, pointer, ChunkOffset(index, p / 32));
                KETL_FreeTemp(v);
                p += bits;
            }
        };
        if (KETL_OpRowValid(OP_STOREP_V)) chunk(OP_STOREP_V, 96, 3, type_vector);
        if (KETL_OpRowValid(OP_STOREP_I64)) chunk(OP_STOREP_I64, 64, 2, type_int64);
        chunk(KETL_OpRowValid(OP_STOREP_I) ? OP_STOREP_I : OP_STOREP_F, 32, 1, type_integer);
        if (p + 16 <= total) {
            KETL_sref offset = KETL_MakeIntConst(p / 16);
            if (index.sym)
                offset = Emit(OP_ADD_I, Emit(OP_MUL_I, index, KETL_MakeIntConst(2), STMTF_KEEP_A), offset, STMTF_CONSUME);
            KETL_sref v = word(1, type_integer);
            KETL_PR_Statement_SmallStore(OP_STOREP_I16, v, pointer, offset);
            KETL_FreeTemp(v);
            KETL_FreeTemp(offset);
            p += 16;
        } else if (p + 8 <= total) {
            KETL_sref offset = KETL_MakeIntConst(p / 8);
            if (index.sym) offset = Emit(OP_ADD_PIW, offset, index, STMTF_KEEP_B);
            KETL_sref v = word(1, type_integer);
            KETL_PR_Statement_SmallStore(OP_STOREP_I8, v, pointer, offset);
            KETL_FreeTemp(v);
            KETL_FreeTemp(offset);
            p += 8;
        }
        if (p != total) KETL_PR_ParseError(ERR_INTERNAL, "Underwrote");
        return;
    }

    int i = 0;
    auto chunk = [&](int row, int width, KETL_type *cast) {
        while (i + width <= size) {
            KETL_sref at = Emit(OP_ADD_PIW, pointer, KETL_MakeIntConst(i), STMTF_KEEP_A);
            KETL_sref v =
                isnull ? Zero(width == 1 ? 1 : 3) : KETL_MakeSRefForce(value.sym, value.ofs + (unsigned)i, cast);
            Simple(row, v, at, nullsref);
            KETL_FreeTemp(v);
            KETL_FreeTemp(at);
            i += width;
        }
    };
    chunk(OP_STOREP_V, 3, type_vector);
    if (KETL_OpRowValid(OP_STOREP_I64)) chunk(OP_STOREP_I64, 2, type_int64);
    chunk(OP_STOREP_F, 1, type_float);
}

// KETL_StoreToPointer, telling whether the index was consumed (folded into
// the pointer with ADD_PIW).
bool StorePointer(KETL_sref pointer, KETL_sref index, KETL_sref value, KETL_type *type) {
    if (type && type->type == ev_variant) type = value.cast;
    if (type && type->type == ev_bitfield) {
        if (type->bits == 8)
            KETL_PR_Statement_SmallStore(OP_STOREP_I8, value, pointer, index);
        else if (type->bits == 16)
            KETL_PR_Statement_SmallStore(OP_STOREP_I16, value, pointer, index);
        else
            KETL_PR_ParseError(ERR_TYPEMISMATCH, "ptr-to-bitfld has unsupported bit depth");
        return false;
    }
    type = KETL_BaseType(type, KINDOF_ACCESSOR);

    bool offsets = KETL_OPCode_StorePOffset() != 0;
    bool consumed = false;
    KETL_sref made = nullsref;   // a pointer made here, released after the store
    if (index.sym) {
        int align = KETL_TypeAlignment(type);
        if (align != 32) {
            KETL_sref scaled = Emit(OP_MUL_I, index, KETL_MakeIntConst(32 / align), STMTF_KEEP_A);
            pointer = made = Emit(OP_ADD_I, pointer, scaled, STMTF_KEEP_A);
            index = nullsref;
        } else if (!offsets) {
            pointer = made = Emit(OP_ADD_PIW, pointer, index, STMTF_KEEP_A);
            index = nullsref;
            consumed = true;
        }
    }

    int row = -1;
    switch (type ? type->type : ev_void) {
    case ev_string:
        row = OP_STOREP_S;
        break;
    case ev_float:
        row = OP_STOREP_F;
        break;
    case ev_vector:
        row = OP_STOREP_V;
        break;
    case ev_entity:
        row = OP_STOREP_ENT;
        break;
    case ev_field:
        row = OP_STOREP_FLD;
        break;
    case ev_function:
        row = OP_STOREP_FNC;
        break;
    case ev_pointer:
        row = KETL_OpRowValid(OP_STOREP_P) ? OP_STOREP_P : KETL_OpRowValid(OP_STOREP_I) ? OP_STOREP_I : OP_STOREP_FLD;
        break;
    case ev_integer:
    case ev_uint:
        row = KETL_OpRowValid(OP_STOREP_I) ? OP_STOREP_I : OP_STOREP_FLD;
        break;
    case ev_int64:
    case ev_uint64:
    case ev_double:
        if (KETL_OpRowValid(OP_STOREP_I64)) {
            row = OP_STOREP_I64;
            break;
        }
        // Two field-sized words, the second one word further on.
        Simple(OP_STOREP_FLD, Word(value, 0, type_field), pointer, index);
        if (offsets) {
            KETL_sref next =
                index.sym ? Emit(OP_ADD_I, index, KETL_MakeIntConst(1), STMTF_KEEP_A) : KETL_MakeIntConst(1);
            StoreAt(OP_STOREP_FLD, Word(value, 1, type_field), pointer, next);
        } else {
            KETL_sref next = Emit(OP_ADD_PIW, pointer, KETL_MakeIntConst(1), STMTF_KEEP_A);
            Simple(OP_STOREP_FLD, Word(value, 1, type_field), next, nullsref);
            KETL_FreeTemp(next);
        }
        break;
    default:
        StoreChunks(pointer, index, value, type, offsets);
        break;
    }
    if (row >= 0) Simple(row, value, pointer, index);
    KETL_FreeTemp(made);
    return consumed;
}

}  // namespace

// Copies the source into the destination as the type: one store for the
// kinds that have one, else word chunks of the widest copies the target has.
void KETL_StoreToSRef(KETL_sref dest, KETL_sref source, KETL_type *type, int keepsource, int keepdest) {
    while (type && type->type == ev_boolean && type->parentclass) type = type->parentclass;
    int row = -1;
    switch (type ? type->type : ev_void) {
    case ev_string:
        row = OP_STORE_S;
        break;
    case ev_float:
        row = OP_STORE_F;
        break;
    case ev_vector:
        row = OP_STORE_V;
        break;
    case ev_entity:
        row = OP_STORE_ENT;
        break;
    case ev_field:
        row = OP_STORE_FLD;
        break;
    case ev_function:
        row = OP_STORE_FNC;
        break;
    case ev_pointer:
        row = OP_STORE_P;
        break;
    case ev_integer:
    case ev_uint:
        row = OP_STORE_I;
        break;
    case ev_int64:
    case ev_uint64:
        row = OP_STORE_I64;
        break;
    default:
        break;
    }
    if (row >= 0) {
        unsigned int flags = (keepsource ? STMTF_KEEP_A : STMTF_CONSUME) | (keepdest ? STMTF_KEEP_B : STMTF_CONSUME);
        KETL_FreeTemp(KETL_PR_StatementFlags(KETL_OpRow(row), source, dest, nullptr, flags));
        return;
    }

    bool isnull = KETL_SRef_IsNull(source);
    int size = type ? type->size : 0;
    int i = 0;
    auto chunk = [&](int op, int width, KETL_type *cast) {
        while (i + width <= size) {
            KETL_sref from = isnull ? Zero(width) : Word(source, (unsigned)i, cast);
            Simple(op, from, Word(dest, (unsigned)i, cast), nullsref);
            if (isnull) KETL_FreeTemp(from);
            i += width;
        }
    };
    chunk(OP_STORE_V, 3, type_vector);
    if (KETL_OpRowValid(OP_STORE_I64)) chunk(OP_STORE_I64, 2, type_int64);
    chunk(OP_STORE_F, 1, isnull ? type_integer : type_float);
    if (!keepsource) KETL_FreeTemp(source);
    if (!keepdest) KETL_FreeTemp(dest);
}

// Stores the value at the pointer plus the index (in words, or in elements
// for 8- and 16-bit types). The caller keeps its pointer and value; the
// index is consumed only when it is folded into the pointer, which the
// result tells.
bool KETL_StoreToPointer(KETL_sref pointer, KETL_sref index, KETL_sref value, KETL_type *type) {
    return StorePointer(pointer, index, value, type);
}

// One 8- or 16-bit store; without the opcode, the word holding the element
// is read, the element's bits replaced and the word written back. The
// operands' references are left as they were.
void KETL_PR_Statement_SmallStore(int row, KETL_sref value, KETL_sref pointer, KETL_sref index) {
    if (KETL_OpRowValid(row)) {
        Simple(row, value, pointer, index);
        return;
    }
    int width, shift;
    switch (row) {
    case OP_STOREP_I8:
    case OP_STOREP_C:
        width = 8;
        shift = 2;
        break;
    case OP_STOREP_I16:
        width = 16;
        shift = 1;
        break;
    default:
        KETL_PR_ParseError(ERR_UNSUPPORTED, "KETL_PR_Statement_SmallStore: Opcode \"%s\" is not supported.",
                           pr_opcodes[row].name);
    }
    KETL_UnFreeTemp(pointer);
    KETL_UnFreeTemp(value);
    KETL_UnFreeTemp(index);
    if (!index.cast) index = KETL_MakeUIntConst(0);
    if (row == OP_STOREP_C) value = KETL_SupplyConversion(value, ev_uint);

    KETL_sref element = Emit(OP_BITAND_I, index, KETL_MakeUIntConst(32 / width - 1), STMTF_KEEP_A);
    KETL_sref word = Emit(OP_RSHIFT_I, index, KETL_MakeUIntConst(shift), STMTF_CONSUME);
    KETL_sref old = Emit(OP_LOADP_I, pointer, word, STMTF_KEEP_A | STMTF_KEEP_B);
    KETL_sref bits = Emit(OP_MUL_I, element, KETL_MakeUIntConst(width), STMTF_CONSUME);
    KETL_sref mask = KETL_MakeUIntConst((1u << width) - 1);
    KETL_sref v = Emit(OP_BITAND_I, value, mask, STMTF_KEEP_B);
    v = Emit(OP_LSHIFT_I, v, bits, STMTF_KEEP_B);
    KETL_sref m = Emit(OP_LSHIFT_I, mask, bits, STMTF_CONSUME);
    m = Emit(OP_BITNOT_I, m, nullsref, STMTF_CONSUME);
    old = Emit(OP_BITAND_I, old, m, STMTF_CONSUME);
    v = Emit(OP_BITOR_I, old, v, STMTF_CONSUME);
    Simple(KETL_OpRowValid(OP_STOREP_I) ? OP_STOREP_I : OP_STOREP_F, v, pointer, word);
    KETL_FreeTemp(pointer);
    KETL_FreeTemp(v);
    KETL_FreeTemp(word);
}

// The value at the pointer plus the index, cast to the type (small
// integers to their base type). The caller keeps its pointer and index.
KETL_sref KETL_LoadFromPointer(KETL_sref pointer, KETL_sref index, KETL_type *type) {
    if (type && type->type == ev_bitfield) {
        bool issigned = type->parentclass && type->parentclass->type == ev_integer;
        int row;
        if (type->bits == 8)
            row = issigned ? OP_LOADP_I8 : OP_LOADP_U8;
        else if (type->bits == 16)
            row = issigned ? OP_LOADP_I16 : OP_LOADP_U16;
        else
            KETL_PR_ParseError(ERR_TYPEMISMATCH, "ptr-to-bitfld has unsupported bit depth");
        KETL_sref r = Emit(row, pointer, index, STMTF_KEEP_A | STMTF_KEEP_B);
        r.cast = type->parentclass;
        return r;
    }
    type = KETL_BaseType(type, KINDOF_ACCESSOR);
    int row = -1;
    switch (type ? type->type : ev_void) {
    case ev_void:
    case ev_variant:
        KETL_PR_ParseError(ERR_TYPEMISMATCH, "ptr-to-variants must be cast to a different type before being read");
    case ev_string:
        row = OP_LOADP_S;
        break;
    case ev_float:
        row = OP_LOADP_F;
        break;
    case ev_vector:
        row = OP_LOADP_V;
        break;
    case ev_entity:
        row = OP_LOADP_ENT;
        break;
    case ev_field:
        row = OP_LOADP_FLD;
        break;
    case ev_function:
        row = OP_LOADP_FNC;
        break;
    case ev_pointer:
        row = KETL_OpRowValid(OP_LOADP_P) ? OP_LOADP_P : OP_LOADP_I;
        break;
    case ev_integer:
    case ev_uint:
        row = OP_LOADP_I;
        break;
    case ev_int64:
    case ev_uint64:
        row = OP_LOADP_I64;
        break;
    default:
        break;
    }
    if (row >= 0) {
        KETL_sref r = Emit(row, pointer, index, STMTF_KEEP_A | STMTF_KEEP_B);
        r.cast = type;
        return r;
    }

    // Word by word into a temporary: vectors while three words remain.
    KETL_sref temp = KETL_GetTemp(type);
    for (int i = 0; i < type->size;) {
        bool three = type->size - i >= 3;
        KETL_sref offset = ChunkOffset(index, i);
        Simple(three ? OP_LOADP_V : OP_LOADP_I, pointer, offset,
               Word(temp, (unsigned)i, three ? type_vector : type_integer));
        KETL_FreeTemp(offset);
        i += three ? 3 : 1;
    }
    return temp;
}

// The word with n bits at bit o replaced by the value's low bits: in place
// with BITCOPY_I, else a new temporary from masks and a shift.
KETL_sref KETL_PR_Statement_BitCopy(KETL_sref value, int bitofs, int bits, KETL_sref word) {
    if (KETL_OpRowValid(OP_BITCOPY_I)) {
        KETL_sref desc = KETL_MakeUIntConst((uint32_t)bitofs * 256 + (uint32_t)bits);
        desc.sym->flags |= DEFF_USED;
        Used(value);
        KETL_PR_SimpleStatement(KETL_OpRow(OP_BITCOPY_I), value, desc, word, 0);
        KETL_FreeTemp(value);
        KETL_FreeTemp(desc);
        return word;
    }
    uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    uint32_t hole = bitofs >= 32 ? 0xFFFFFFFFu : ~(mask << bitofs);
    KETL_sref kept = Emit(OP_BITAND_I, word, KETL_MakeUIntConst(hole), STMTF_CONSUME);
    KETL_sref v = Emit(OP_BITAND_I, value, KETL_MakeUIntConst(mask), STMTF_CONSUME);
    v = Emit(OP_LSHIFT_I, v, KETL_MakeUIntConst((uint32_t)bitofs), STMTF_CONSUME);
    return Emit(OP_BITOR_I, v, kept, STMTF_CONSUME);
}

// The bitfield at bit o of the word, sign- or zero-extended to its base.
KETL_sref KETL_BitfieldToDef(KETL_sref word, int bitofs) {
    KETL_type *field = word.cast;
    if (!field || field->type != ev_bitfield) return word;
    KETL_type *base = field->parentclass;
    int row = -1;
    if (base && base->type == ev_integer) row = OP_BITEXTEND_I;
    if (base && base->type == ev_uint) row = OP_BITEXTEND_U;
    if (row < 0) KETL_PR_ParseErrorPrintSRef(ERR_INTERNAL, word, "unsupported bitfield type");
    KETL_sref desc = KETL_MakeUIntConst((uint32_t)bitofs * 256 + (uint32_t)field->bits);
    desc.sym->flags |= DEFF_USED;
    word.cast = base;
    KETL_sref r = Emit(row, word, desc, STMTF_CONSUME);
    r.cast = base;
    return r;
}
