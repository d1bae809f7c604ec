// The emulation of opcodes a target lacks, private to its own files (the
// emitter reaches it only through KETL_EmulateStatement in codegen.h): the
// dispatch and one-step rewrites (emulate.cpp), integer, bitwise, shift,
// power and 64-bit operations (emulate_int.cpp), conversions, unsigned
// ordering, three-way comparison and logical operators (emulate_conv.cpp),
// pointers, memory loads, strings, entities and vectors (emulate_ptr.cpp).
//
// A case receives the emitter call with one reference on each of its
// operands, the caller's keep flags already applied, and consumes exactly
// those: an inner operation keeps an operand only where the rewrite uses
// it again. A case ends in one of three ways (KETL_EmulateStatement's
// EMULATE_*): its own result, the call rewritten for emission, or no
// emulation (the operands left as they came).
#pragma once

#include <initializer_list>

#include "codegen.h"

// A case of one row; `row` is the row the table gives it to rewrite into.
typedef int (*KETL_EmuHandler)(KETL_emitcall &call, int row, KETL_sref *result);

// Re-enters the emitter with one operation; the result carries one reference.
KETL_sref KETL_EmuOp(int row, KETL_sref a, KETL_sref b = nullsref, unsigned int flags = 0);
// The operand read as another type (no reference taken or released); an
// operand without a cast stays without.
KETL_sref KETL_EmuRetype(KETL_sref value, KETL_type *type);
// The operand's word `word`, read as the type.
KETL_sref KETL_EmuWord(KETL_sref value, unsigned int word, KETL_type *type);
// A constant flagged as read, for rewrites that hand it to the emission.
KETL_sref KETL_EmuReadConst(KETL_sref constant);
// The caller's flags without the keep bits, for the rows whose rewrite
// passes the flags on.
unsigned int KETL_EmuPassedFlags(const KETL_emitcall &call);
// The name of an operand's definition for messages.
const char *KETL_EmuName(const KETL_sref &value);

// A support function of the program being compiled, found by name in the
// current scope; an operand without cast when there is none.
KETL_sref KETL_EmuFind(const char *name);
// The first of two names that is defined.
KETL_sref KETL_EmuFind2(const char *name, const char *fallback);
// One argument of a support call and the type it is passed as.
struct KETL_EmuArg {
    KETL_sref value;
    KETL_type *type;
};
// Calls a support function with the arguments (consumed); the result keeps
// the call's definition and offset and takes the cast (none: the call's).
KETL_sref KETL_EmuCall(KETL_sref function, KETL_type *cast, std::initializer_list<KETL_EmuArg> args);
// Calls the support function when the program defines it; false when not.
bool KETL_EmuTryCall(const char *name, KETL_type *cast, std::initializer_list<KETL_EmuArg> args,
                     KETL_sref *result);

// The endings of a case.
int KETL_EmuResult(KETL_sref *result, KETL_sref value);
int KETL_EmuEmit(KETL_emitcall &call, int row, KETL_sref a, KETL_sref b, KETL_sref c = nullsref);
// A support function is missing: warning 0 with the text, then no emulation.
int KETL_EmuMissing(const char *text);

// The integer constant 2 to the power v: 1 shifted left by v modulo 32.
int32_t KETL_EmuPowerOfTwo(int64_t v);

// emulate_int.cpp
int KETL_Emu_IntSupport(KETL_emitcall &call, int row, KETL_sref *result);
int KETL_Emu_BitxorInt(KETL_emitcall &call, int row, KETL_sref *result);
int KETL_Emu_Bitxor(KETL_emitcall &call, int row, KETL_sref *result);
int KETL_Emu_BitclrStore(KETL_emitcall &call, int row, KETL_sref *result);
int KETL_Emu_BitclrF(KETL_emitcall &call, int row, KETL_sref *result);
int KETL_Emu_BitclrI(KETL_emitcall &call, int row, KETL_sref *result);
int KETL_Emu_BitclrValue(KETL_emitcall &call, int row, KETL_sref *result);
int KETL_Emu_Mod(KETL_emitcall &call, int row, KETL_sref *result);
int KETL_Emu_Pow(KETL_emitcall &call, int row, KETL_sref *result);
int KETL_Emu_LShiftI(KETL_emitcall &call, int row, KETL_sref *result);
int KETL_Emu_RShiftU(KETL_emitcall &call, int row, KETL_sref *result);
int KETL_Emu_RShiftI(KETL_emitcall &call, int row, KETL_sref *result);
int KETL_Emu_ShiftMixed(KETL_emitcall &call, int row, KETL_sref *result);
int KETL_Emu_ShiftF(KETL_emitcall &call, int row, KETL_sref *result);
int KETL_Emu_ShiftD(KETL_emitcall &call, int row, KETL_sref *result);
int KETL_Emu_BitExtend(KETL_emitcall &call, int row, KETL_sref *result);
int KETL_Emu_WordPairs(KETL_emitcall &call, int row, KETL_sref *result);
int KETL_Emu_LoadFI64(KETL_emitcall &call, int row, KETL_sref *result);
int KETL_Emu_CompareI64(KETL_emitcall &call, int row, KETL_sref *result);
int KETL_Emu_StoreI64(KETL_emitcall &call, int row, KETL_sref *result);
int KETL_Emu_BitwiseD(KETL_emitcall &call, int row, KETL_sref *result);

// emulate_conv.cpp
int KETL_Emu_ToFloat(KETL_emitcall &call, int row, KETL_sref *result);
int KETL_Emu_ToInt(KETL_emitcall &call, int row, KETL_sref *result);
int KETL_Emu_ConvUF(KETL_emitcall &call, int row, KETL_sref *result);
int KETL_Emu_ConvFU(KETL_emitcall &call, int row, KETL_sref *result);
int KETL_Emu_OrderU(KETL_emitcall &call, int row, KETL_sref *result);
int KETL_Emu_SpaceshipF(KETL_emitcall &call, int row, KETL_sref *result);
int KETL_Emu_SpaceshipS(KETL_emitcall &call, int row, KETL_sref *result);
int KETL_Emu_Logic(KETL_emitcall &call, int row, KETL_sref *result);

// emulate_ptr.cpp
int KETL_Emu_PointerAdd(KETL_emitcall &call, int row, KETL_sref *result);
int KETL_Emu_PointerSub(KETL_emitcall &call, int row, KETL_sref *result);
int KETL_Emu_PointerDiff(KETL_emitcall &call, int row, KETL_sref *result);
int KETL_Emu_AddPIW(KETL_emitcall &call, int row, KETL_sref *result);
int KETL_Emu_LoadWord(KETL_emitcall &call, int row, KETL_sref *result);
int KETL_Emu_LoadSmall(KETL_emitcall &call, int row, KETL_sref *result);
int KETL_Emu_StringAdd(KETL_emitcall &call, int row, KETL_sref *result);
int KETL_Emu_EntityFloat(KETL_emitcall &call, int row, KETL_sref *result);
int KETL_Emu_EntityInt(KETL_emitcall &call, int row, KETL_sref *result);
int KETL_Emu_BitwiseV(KETL_emitcall &call, int row, KETL_sref *result);
int KETL_Emu_CrossV(KETL_emitcall &call, int row, KETL_sref *result);
