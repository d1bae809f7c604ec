// zarnketl: code generator, standing on the lexer. Definitions and the
// symbol table, statement records and jumps, temporaries, pooled constants,
// function records and precache tracking, conversions between basic types,
// operands and references, casts and truth values; the statement emitter
// with folding, checks, peepholes and emulation; branches and function
// finalisation, stores and calls, initialiser storage, the listing and the
// generated functions. The opcode table and the targets it emits for have
// their home in the ground (ground.h, opcodes.h), which the preprocessor's
// pragmas and the decompiler read as well.
//
// Reference discipline: every operand a code-generator operation returns
// carries one reference on its definition's symbol header; the receiver
// releases it (KETL_FreeTemp) or hands it to an operation that consumes it.
//
// Every global declared here is reset by KETL_ResetCodegen (state.cpp),
// which the compile start and end run.
#pragma once

#include <climits>
#include <cstdlib>
#include <cstring>

#include "lex.h"

// ---------------------------------------------------------------------------
// References: the assignable places the parser builds (their builders and
// readers come with the operand code)
// ---------------------------------------------------------------------------
enum {
    REF_PLAIN = 0,            // a definition at a constant offset
    REF_ARRAY = 1,            // an array element with an index
    REF_DECAY = 2,            // a whole array used as a pointer to its first element
    REF_DEREF = 3,            // the value through a pointer, with an optional index
    REF_DECAY_INDIRECT = 4,   // an array reached through a pointer, used as a pointer
    REF_FIELD = 5,            // an entity field: base the entity, index the field
    REF_STRCHAR = 6,          // one character of a string
    REF_MEMBER = 7,           // a member at a constant offset, or a method bound to an object
    REF_VALUE = 8,            // a value that can only be read
    REF_ACCESSOR = 9          // an accessor with get and set functions
};
struct KETL_ref {
    int kind;                 // REF_*
    KETL_sref base;           // the definition, pointer, entity or string the place is reached from
    int bitofs;               // extra bit offset (bitfields, sub-word members)
    KETL_sref index;          // index, field or member operand; empty when there is none
    KETL_type *cast;          // result type of the place
    int arraysize;            // array size of the base definition, 0 without one
    AccessorEntry *accessor;  // the accessor entry of REF_ACCESSOR
    int postinc;              // post-increment still to apply; 0 none
    int readonly;             // nonzero: not assignable
};

// The helpers every code-generator file shares, one per question: a copy
// per file drifts apart.
inline KETL_opcode *KETL_OpRow(int row) {
    return &pr_opcodes[row];
}
inline bool KETL_OpRowValid(int row) {
    return KETL_OPCodeValid(row) != 0;
}
inline int KETL_RowOf(const KETL_opcode *op) {
    return (int)(op - pr_opcodes);
}
// The alignment in bits a type's flags record; `none` for no type or a
// record made without one.
inline int KETL_TypeAlignment(const KETL_type *type, int none = 32) {
    int align = type ? (type->flags & TYPEFL_ALIGN_MASK) >> TYPEFL_ALIGN_SHIFT : 0;
    return align ? align : none;
}
// Which wrapper types KETL_BaseType and KETL_KindOf look through to the
// type they stand for: a bool to its underlying type, an accessor to the
// type it reads, an enum to its base type. Each caller names what it means.
enum : unsigned int {
    KINDOF_WRITTEN = 0,
    KINDOF_BOOL = 0x1,
    KINDOF_ACCESSOR = 0x2,
    KINDOF_ENUM = 0x4,
    KINDOF_VALUE = KINDOF_BOOL | KINDOF_ACCESSOR | KINDOF_ENUM
};
inline KETL_type *KETL_BaseType(KETL_type *type, unsigned int through) {
    while (type) {
        bool wrapper = ((through & KINDOF_BOOL) && type->type == ev_boolean) ||
                       ((through & KINDOF_ACCESSOR) && type->type == ev_accessor);
        if (wrapper && type->parentclass)
            type = type->parentclass;
        else if ((through & KINDOF_ENUM) && type->type == ev_enum && type->aux_type)
            type = type->aux_type;
        else
            break;
    }
    return type;
}
// The basic kind (ev_*) of a type, ev_void for none.
inline int KETL_KindOf(const KETL_type *type, unsigned int through = KINDOF_WRITTEN) {
    const KETL_type *base = KETL_BaseType(const_cast<KETL_type *>(type), through);
    return base ? base->type : ev_void;
}
// The same operand: one definition at one offset, whatever its cast.
inline bool KETL_SameOperand(const KETL_sref &x, const KETL_sref &y) {
    return x.sym == y.sym && x.ofs == y.ofs;
}

// ---------------------------------------------------------------------------
// refs.cpp: operands and references: building, reading, discarding, naming
// ---------------------------------------------------------------------------
// Set when a store or a call was emitted: the expression statement being
// compiled had an effect. The parser clears it before each one.
inline int ketl_usefulstatement;

// An operand with one more reference (a fully released temporary is reported);
// the Force form adds it without the check.
KETL_sref KETL_MakeSRef(KETL_def *def, unsigned int ofs, KETL_type *type);
KETL_sref KETL_MakeSRefForce(KETL_def *def, unsigned int ofs, KETL_type *type);
// A reference's every field, set one by one: clearing the record whole
// first costs a string instruction, slow for its size.
inline void KETL_SetRef(KETL_ref *ref, int kind, KETL_sref base, KETL_sref index, KETL_type *cast, int arraysize,
                        AccessorEntry *accessor, int readonly, int bitofs) {
    ref->kind = kind;
    ref->base = base;
    ref->bitofs = bitofs;
    ref->index = index;
    ref->cast = cast;
    ref->arraysize = arraysize;
    ref->accessor = accessor;
    ref->postinc = 0;
    ref->readonly = readonly;
}
// A plain reference to an operand; not assignable without a definition,
// or for a constant or a temporary.
inline void KETL_DefToRef(KETL_ref *ref, KETL_sref sref) {
    KETL_SetRef(ref, REF_PLAIN, sref, nullsref, sref.cast, sref.sym ? sref.sym->arraysize : 0, nullptr,
                !sref.sym || sref.sym->constant || sref.sym->temp, 0);
}
void KETL_PR_BuildRef(KETL_ref *ref, int kind, KETL_sref base, KETL_sref index, KETL_type *cast, int readonly,
                      int bitofs);
void KETL_PR_BuildAccessorRef(KETL_ref *ref, KETL_sref base, KETL_sref index, AccessorEntry *accessor,
                              int readonly);
// The value of the place. With freetemps the reference's operands are
// consumed and the reference is spent; without, it stays usable.
KETL_sref KETL_RefToDef(KETL_ref *ref, bool freetemps);
// Finishes a reference whose value is not wanted (a pending post-increment
// is still applied).
void KETL_PR_DiscardRef(KETL_ref *ref);
const char *KETL_GetSRefName(KETL_def *def, KETL_type *cast);
#define KETL_REFNAME_SIZE 256
const char *KETL_GetRefName(KETL_ref *ref, char *buffer);

// ---------------------------------------------------------------------------
// conversions.cpp: conversion opcodes and costs between basic kinds
// ---------------------------------------------------------------------------
// 0 no conversion needed, -1 none exists, else the conversion row (MUL_FV:
// the caller multiplies by the vector 1 1 1).
int KETL_ShouldConvert(KETL_type *type, int wanted);
// The cost of using a value as the wanted kind (overload and operator
// choice); -1 when impossible.
int KETL_canConv(KETL_sref from, int wanted);

// ---------------------------------------------------------------------------
// casts.cpp: truth values, negation, casts, conversions, vector building.
// Each consumes its operand's reference and returns one on the result. The
// message of the truth operations is a format with the type's name for %s.
// ---------------------------------------------------------------------------
KETL_sref KETL_PR_GenerateLogicalTruth(KETL_sref value, const char *message);
KETL_sref KETL_PR_GenerateLogicalNot(KETL_sref value, const char *message);
KETL_sref KETL_PR_GenerateBitwiseNot(KETL_sref value, const char *message);
// The converted operand, or one without cast (the value's reference is then
// untouched) when no conversion applies.
KETL_sref KETL_TryEvaluateCast(KETL_sref value, KETL_type *wanted, bool implicit);
KETL_sref KETL_EvaluateCast(KETL_sref value, KETL_type *wanted, bool implicit);
KETL_sref KETL_SupplyConversion(KETL_sref value, int wanted);
KETL_sref KETL_PR_GenerateVector(KETL_sref x, KETL_sref y, KETL_sref z);

// ---------------------------------------------------------------------------
// defs.cpp: definitions and the symbol table
// ---------------------------------------------------------------------------
// Set by the parser while deprecated definitions must not warn (an
// initialiser naming its own deprecated definition); read by KETL_PR_GetSRef.
inline int pr_ignoredeprecation;

// What KETL_PR_GetDef does when the name is missing or already defined.
enum {
    ALLOCATE_FIND = 0,     // finds only
    ALLOCATE_CREATE = 1,   // creates when missing; a duplicate warns
    ALLOCATE_UNIQUE = 2    // creates; a duplicate in the same scope is an error
};
// allocate: ALLOCATE_*. The result carries one reference.
KETL_def *KETL_PR_GetDef(KETL_type *type, const char *name, KETL_function *scope,
                         int allocate, int arraysize, unsigned int flags);
KETL_sref KETL_PR_GetSRef(KETL_type *type, const char *name, KETL_function *scope,
                          int allocate, int arraysize, unsigned int flags);
// The same for a name whose Hash_SymbolKey the caller has made already.
KETL_def *KETL_PR_GetDefHashed(KETL_type *type, const char *name, unsigned int hash, KETL_function *scope,
                               int allocate, int arraysize, unsigned int flags);
KETL_sref KETL_PR_GetSRefHashed(KETL_type *type, const char *name, unsigned int hash, KETL_function *scope,
                                int allocate, int arraysize, unsigned int flags);
// A definition with its elements, components and members; with a header it
// shares the header's storage at the word offset.
KETL_def *KETL_PR_DummyDef(KETL_type *type, const char *name, KETL_function *scope, int arraysize,
                           KETL_def *header, unsigned int ofs, int referable, unsigned int flags);
// The members of a nameless struct or union type as entity fields at
// consecutive field offsets; returns the next free field offset.
int KETL_PR_DummyFieldDef(KETL_type *type, KETL_function *scope, int arraysize);
KETL_param *KETL_PR_FindStructMember(KETL_type *type, const char *name, unsigned int *ofs,
                                     unsigned int *bitofs);
KETL_type *KETL_PointerTypeTo(KETL_type *type);
KETL_type *KETL_GenArrayType(KETL_type *element, int count);

// ---------------------------------------------------------------------------
// statements.cpp: statement records, pending gotos and the jump queries
// ---------------------------------------------------------------------------
// Bits of KETL_statement::flags.
enum {
    STF_EXPRESSIONBRANCH = 0x1,   // a branch the parser made inside an expression
    STF_NOPEEPHOLE = 0x2          // the next statement must not be combined with this one
};

// A pending goto or a label: the statement, the source line, the name.
#define KETL_MAX_LABELNAME 256
struct KETL_label {
    int statementno;
    int lineno;
    char name[KETL_MAX_LABELNAME];
};

// Construction code written at global scope, moved into the init function
// when the functions are finalised (heap; grown by 64 records).
inline KETL_statement *initstatements;
inline int numinitstatements, maxinitstatements;
// A pending case label: the statement where its code begins, the value (or
// the start of a range) and the end of a range. An empty cast of `low`
// stands for the default label, of `high` for no range.
struct KETL_case {
    int statement;
    KETL_ref low;
    KETL_ref high;
};
// The pending gotos, labels, breaks, continues and cases live in the
// function being compiled (KETL_FuncState, ground.h); KETL_Cleanup frees
// the breaks, continues and cases, KETL_PurgeTemps the gotos and labels, and
// KETL_UngenerateStatements drops the ones it discards.

// Makes room for at least `needed` entries in a heap list of `max`, zeroing
// what is added; the list at least doubles, so appends cost amortised O(1).
template <typename T>
void KETL_GrowList(T *&list, int &max, int needed, int step) {
    if (needed <= max) return;
    long long want = (long long)max * 2;
    if (want < needed) want = needed;
    want = (want + step - 1) / step * step;
    if (want > 0x7FFFFFFF / (long long)sizeof(T)) KETL_Error(ERR_INTERNAL, "out of memory");
    T *grown = (T *)realloc(list, (size_t)want * sizeof(T));
    if (!grown) KETL_Error(ERR_INTERNAL, "out of memory");
    memset((void *)(grown + max), 0, (size_t)(want - max) * sizeof(T));
    list = grown;
    max = (int)want;
}

// The statement array belongs to the code generator: the parser reads
// marks and rows and asks for jumps to be patched and ranges moved, and
// never writes the array itself (the build refuses a parser file that
// indexes it or assigns its count).
//
// A mark: the index the next statement will have, for jump targets and
// ranges.
inline int KETL_PR_Mark(void) {
    return numstatements;
}
// A jump that was not emitted; patching it does nothing.
#define KETL_NO_JUMP (-1)
// The index of a statement the code generator handed back, KETL_NO_JUMP
// for none.
int KETL_PR_StatementIndex(const KETL_statement *st);
// A statement already emitted, to read.
const KETL_statement *KETL_PR_StatementAt(int index);
// Whether operand 0, 1 or 2 (a, b, c) of a row is a jump distance (one the
// row leaves untyped: a of GOTO, b of the branches and CASE, c of
// CASERANGE; never the limits of BOUNDCHECK), and whether a row has one.
bool KETL_OperandIsJump(int row, int operand);
bool KETL_PR_RowIsJump(int row);
// Points the jump operand of an emitted jump statement at statement
// `target` (which may be still to come).
void KETL_PR_PatchJump(int index, int target);
// Points a pending goto's statement at its label: a jump, or a row written
// in asm with a label as its last operand, which takes it in c.
void KETL_PR_PatchGoto(int index, int target);
// Adds STF_* bits to an emitted statement.
void KETL_PR_FlagStatement(int index, unsigned int flags);
// Turns an emitted store into another store row with the same operands.
void KETL_PR_ReplaceStoreRow(int index, int row);
// Stamps the statements from `first` on with a source line.
void KETL_PR_RestampStatements(int first, int line);
// Removes the statements from `first` on, copied into `into` (room for
// KETL_PR_Mark() - first records) unless it is null. Unlike
// KETL_UngenerateStatements, the pending gotos, labels and jump lists stay.
void KETL_PR_CutStatements(int first, KETL_statement *into);
// Appends statements cut earlier, stamped with the previous token's line.
void KETL_PR_PasteStatements(const KETL_statement *from, int count);
// Every append goes through this: room for `count` more statements, or
// the fatal error with a limit that would hold them.
void KETL_PR_RoomForStatements(int count);

KETL_statement *KETL_PR_SimpleStatement(KETL_opcode *op, KETL_sref a, KETL_sref b, KETL_sref c, int force);
KETL_statement *KETL_PR_SimpleInitStatement(KETL_opcode *op, KETL_sref a, KETL_sref b, KETL_sref c);
KETL_label *KETL_PR_GotoStatement(KETL_statement *statement, const char *labelname);
void KETL_UngenerateStatements(int first);
bool KETL_StatementIsAJump(int index, int distance);
bool KETL_AStatementJumpsTo(int target, int first, int end);
// Frees the pending break, continue and case lists.
void KETL_FreeJumpLists(void);

// ---------------------------------------------------------------------------
// uninit.cpp: the potentially-uninitialised-variable check
// ---------------------------------------------------------------------------
// 1 when a local of the current function may be read before it is set (or
// errors were counted already), after warning about each read not
// reported before.
int KETL_CheckUninitialised(int first, int end);
// Forgets which reads were reported (a new compile).
void KETL_ForgetUninitialisedReports(void);
// The path walk over one storage range [low, high): the first statement
// reading it before a write, -1 written first, -2 the path returns, 0 end.
int KETL_CheckOneUninitialised(int first, int end, const uint32_t *low, const uint32_t *high);

// ---------------------------------------------------------------------------
// temps.cpp: temporaries, reference counts, aliases and locking
// ---------------------------------------------------------------------------
// One word of the temporary pool. A group of n words is n entries, the
// first carrying the size and the record of its last hand-out.
struct KETL_temp {
    KETL_def *def;                 // the definition of this word
    unsigned char locked;          // held across a call
    unsigned char listed;          // on the list of groups that may hold references
    int size;                      // group size in words, on the first entry only
    KETL_function *lastfunc;       // function being compiled when last handed out
    int lastline;
    int laststatement;
};
// The pool, one entry per word (heap, grown in steps of 64 entries); the driver's
// statistics read tempsused and tempslocked.
inline KETL_temp *tempsinfo;
inline int tempsused, tempsmax, tempslocked;
// Aliases of def_ret: every one of the compile (through next) and the ones
// still live in the current function (through nextlocal).
inline KETL_def *allaliases, *aliases;

KETL_sref KETL_GetTemp(KETL_type *type);
KETL_def *KETL_ForceUnFreeDef(KETL_def *def);
void KETL_UnFreeTemp(KETL_sref sref);
// Drops one reference of the operand's symbol header (inline: the code
// generator releases operands all the time).
void KETL_OverFreed(KETL_sref sref);
inline void KETL_FreeTemp(KETL_sref sref) {
    KETL_def *header = sref.sym ? sref.sym->symbolheader : nullptr;
    if (!header) return;
    // A temporary released once too often is handed out while still in use.
    KETL_ASSERT(header->refcount > 0 || !header->temp);
    if (--header->refcount < 0) KETL_OverFreed(sref);
}
void KETL_FreeDef(KETL_def *def);
KETL_sref KETL_GetAliasTemp(KETL_sref released, KETL_type *type);
void KETL_DropDeadAliases(const KETL_def *before);
void KETL_ClobberDef(KETL_def *def);
void KETL_LockActiveTemps(KETL_def *def);
void KETL_RemapLockedTemps(int first, int end);
KETL_def *KETL_MakeLocked(int first, int size, KETL_def *temp);
void KETL_Marshal_Locals(int first, int end);
void KETL_FinaliseTemps(void);
void KETL_PurgeTemps(void);
bool KETL_Temp_Describe(KETL_def *def, char *buffer, size_t size);

// ---------------------------------------------------------------------------
// constants.cpp: pooled constants and compile-time evaluation
// ---------------------------------------------------------------------------
inline int dotranslate_count;      // the last "dotranslate_%i" number handed out

KETL_sref KETL_Make32bitConst(KETL_type *type, uint32_t bits);
KETL_sref KETL_Make64bitConst(KETL_type *type, uint32_t low, uint32_t high);
KETL_sref KETL_MakeFloatConst(float value);
KETL_sref KETL_MakeIntConst(int64_t value);
KETL_sref KETL_MakeUIntConst(uint64_t value);
KETL_sref KETL_MakeInt64Const(int64_t value);
KETL_sref KETL_MakeUInt64Const(uint64_t value);
KETL_sref KETL_MakeDoubleConst(double value);
KETL_sref KETL_MakeVectorConst(float x, float y, float z);
KETL_sref KETL_MakeStringConst(const char *text);
KETL_sref KETL_MakeStringConstLength(const char *text, size_t length);
KETL_sref KETL_MakeTranslateStringConst(const char *text);
KETL_sref KETL_MakeStringConstInternal(const char *text, size_t length, bool translate);
KETL_sref KETL_MakeGAddress(KETL_type *type, KETL_def *def, int ofs, int bitofs);

// The value words of an initialised constant at the operand's offset, or
// null; the constant counts as used. Inline: every emitted operation asks.
inline const uint32_t *KETL_SRef_EvalConst(KETL_sref sref) {
    KETL_def *d = sref.sym;
    if (!d || !(d->flags & DEFF_INITIALISED) || !d->constant || KETL_DefExtra(d).reloc || !d->symboldata) return nullptr;
    d->flags |= DEFF_USED;
    return d->symboldata + sref.ofs;
}
bool KETL_SRef_IsNull(KETL_sref sref);
const char *KETL_SRef_EvalStringConst(KETL_sref sref);
int64_t KETL_Eval_Int(const uint32_t *value, KETL_type *type);
float KETL_Eval_Float(const uint32_t *value, KETL_type *type);
bool KETL_Eval_Truth(const uint32_t *value, KETL_type *type);
int KETL_PR_RoundFloatConst(float value);
bool KETL_Intrinsic_strlen(KETL_sref *out, const uint32_t *value);

// ---------------------------------------------------------------------------
// functions.cpp: function records; precache.cpp: precached names
// ---------------------------------------------------------------------------
// Body modifier bits of KETL_PR_GenerateQCFunction (the parser's word).
enum { PIF_WRAP = 0x1, PIF_ACCUMULATE = 0x4, PIF_TAKEPARKED = 0x8 };

KETL_function *KETL_PR_GenerateBuiltinFunction(KETL_def *def, int builtin, const char *name);
KETL_function *KETL_PR_GenerateQCFunction(KETL_def *def, KETL_type *type, unsigned int *pif_flags);
void KETL_PR_ResumeFunction(KETL_function *f);

// ---------------------------------------------------------------------------
// parking.cpp: finished bodies waiting for finalisation
// ---------------------------------------------------------------------------
// The first row of the bodies parked in the statement table, INT_MAX when
// none is: the code being written stays below it (KETL_PR_RoomForStatements
// moves the bodies up when it would not).
inline int ketl_parkfloor = INT_MAX;
// Rows left between the code and the first parked body, room for the code
// generated after parsing (array accessors) and the closing statements
// finalisation adds; a setting tests lower.
inline int ketl_parkgap = 36864;
// Parks the body of f, [f->code, numstatements): the statements leave the
// code and wait in f->parked (f->numparked of them).
void KETL_PR_ParkBody(KETL_function *f);
// Whether f's parked statements wait in the statement table, where they may
// move while statements are appended.
bool KETL_PR_ParkedInTable(const KETL_function *f);
// Room for count more statements below the parked bodies: they move up, or
// out of the table when it has no room for them.
void KETL_PR_MoveParkedBodies(int count);
// Finalisation's bracket: the bodies come back in function order, the
// final code growing over the ones already back.
void KETL_PR_BeginUnparking(void);
void KETL_PR_EndUnparking(void);
// Called as f's parked body is taken back, before it is copied.
void KETL_PR_TakeParked(KETL_function *f);
void KETL_PR_ResetParking(void);

void KETL_PrecacheFile(const char *name, int blockchar);
void KETL_SetModel(const char *name);
// The first of the first `count` entries of a precache table with the
// name, or -1; found through an index by name that follows the table.
int KETL_FindPrecache(const KETL_precache *table, int count, const char *name);
void KETL_SoundUsed(const char *name);

// ---------------------------------------------------------------------------
// emit.cpp: the statement emitter
// ---------------------------------------------------------------------------
// Call flags of KETL_PR_StatementFlags; any other bit is refused.
constexpr unsigned int STMTF_CONSUME = 0;             // both operands are consumed, the result comes back
constexpr unsigned int STMTF_KEEP_A = 0x01;           // operand a stays alive for the caller
constexpr unsigned int STMTF_KEEP_B = 0x04;           // operand b stays alive for the caller
constexpr unsigned int STMTF_DISCARD_RESULT = 0x10;   // the result is not wanted
constexpr unsigned int STMTF_AS_IS = 0x20;            // emit a row the target lacks without emulation
constexpr unsigned int STMTF_KNOWN = STMTF_KEEP_A | STMTF_KEEP_B | STMTF_DISCARD_RESULT | STMTF_AS_IS;
// Emits one operation (folding, checks, peepholes, emulation); returns the
// result operand with one reference. The out slot, when given, receives the
// appended statement.
KETL_sref KETL_PR_StatementFlags(KETL_opcode *op, KETL_sref a, KETL_sref b, KETL_statement **outstatement,
                                 unsigned int flags);

// One emitter call on its way through the stages, as folding, the checks
// and the emulation of missing opcodes see and rewrite it. c is a result
// chosen ahead of the emission when its cast is set.
struct KETL_emitcall {
    KETL_opcode *op;
    KETL_sref a, b, c;
    KETL_statement **outstatement;
    unsigned int flags;
};
// How a stage ended: the call is finished with *result, goes on, or (the
// reciprocal rewrite of a division) starts over with the rewritten call.
enum { EMIT_CONTINUE, EMIT_FINISHED, EMIT_RESTART };
// The text of error 115 for a row the selected target lacks: it names the
// target that has the row.
const char *KETL_OpcodeInvalidText(KETL_opcode *op, char *buffer, size_t size);

// fold.cpp: folding of operations on constants (a, b: their value words).
int KETL_FoldBinary(KETL_emitcall *call, const uint32_t *a, const uint32_t *b, KETL_sref *result);
int KETL_FoldLeftConstant(KETL_emitcall *call, const uint32_t *a, KETL_sref *result);
int KETL_FoldRightConstant(KETL_emitcall *call, const uint32_t *b, KETL_sref *result);
// emitchecks.cpp: the per-opcode checks, zero widening of stores and the
// inline state functions.
int KETL_EmitChecks(KETL_emitcall *call, KETL_sref *result);
// emulate.cpp: rewriting a row the target lacks.
enum {
    EMULATE_RESULT,      // the rewrite emitted everything; *result is the call's result
    EMULATE_EMIT,        // emit the rewritten call as it stands
    EMULATE_NONE         // no rewrite: report the row and emit it unchanged
};
int KETL_EmulateStatement(KETL_emitcall *call, KETL_sref *result);

// ---------------------------------------------------------------------------
// branches.cpp: branches, out parameters and function finalisation
// ---------------------------------------------------------------------------
// The branch taken when the value is true (false), its offset in b to be
// patched; with keep the value's reference stays with the caller.
KETL_statement *KETL_Generate_OP_IF(KETL_sref value, bool keep);
KETL_statement *KETL_Generate_OP_IFNOT(KETL_sref value, bool keep);
// A GOTO, its offset in a to be patched.
KETL_statement *KETL_Generate_OP_GOTO(void);
// Short-circuit && (isand) and ||, around the right operand: the infix
// half branches over it on the left operand's test (own: a computed test
// the branch consumes; else the caller keeps the value) and returns the
// branch, KETL_NO_JUMP when the test is constant true; the postfix half
// emits the operation (operands consumed) and settles the branch.
int KETL_PR_ShortCircuitInfix(KETL_sref test, bool isand, bool own);
KETL_sref KETL_PR_ShortCircuitPostfix(int branch, KETL_opcode *row, KETL_sref left, KETL_sref right);
// The global of a parameter slot (0..135), made on first use past slot 7;
// the operand carries no reference.
KETL_sref KETL_PR_ParmSlot(int slot);
// Copies the out and inout parameters of the current function back to their slots.
void PR_GenerateReturnOuts(void);
// Every parked body to its final statements, once parsing is over.
void KETL_PR_FinaliseFunctions(void);

// ---------------------------------------------------------------------------
// Stores through references (stores.cpp), pointer and bitfield loads and
// stores (pointers.cpp), arrays and address-of (arrays.cpp)
// ---------------------------------------------------------------------------
// Stores the value into the place; with readable the stored value comes
// back with a reference, with preserve the reference's operands stay the
// caller's.
KETL_sref KETL_StoreSRefToRef(KETL_ref *ref, KETL_sref value, int readable, int preserve);
void KETL_StoreToSRef(KETL_sref dest, KETL_sref source, KETL_type *type, int keepsource, int keepdest);
// The caller keeps pointer and value; true when the index was consumed
// (folded into the pointer), else the caller keeps it too.
bool KETL_StoreToPointer(KETL_sref pointer, KETL_sref index, KETL_sref value, KETL_type *type);
// One 8- or 16-bit pointer store (row STOREP_I8, STOREP_C or STOREP_I16);
// the operands' references are left as they were.
void KETL_PR_Statement_SmallStore(int row, KETL_sref value, KETL_sref pointer, KETL_sref index);
KETL_sref KETL_LoadFromPointer(KETL_sref pointer, KETL_sref index, KETL_type *type);
// The word with `bits` bits at `bitofs` replaced by the value's low bits;
// consumes the value, and the word unless the word itself comes back.
KETL_sref KETL_PR_Statement_BitCopy(KETL_sref value, int bitofs, int bits, KETL_sref word);
KETL_sref KETL_BitfieldToDef(KETL_sref word, int bitofs);
KETL_sref KETL_LoadFromArray(KETL_sref array, KETL_sref index, KETL_type *type, int keep);
// A component of a vector array element at a run-time index, for the
// generated accessors, which count whole elements: the word index split
// into the element and the component (index consumed), the element read
// into a new vector (array kept, element consumed), and a vector with one
// component replaced (component and value consumed).
void KETL_SplitVectorArrayIndex(KETL_sref index, KETL_sref *element, KETL_sref *component);
KETL_sref KETL_ReadVectorArrayElement(KETL_sref array, KETL_sref element);
KETL_sref KETL_VectorWithComponent(KETL_sref vector, KETL_sref component, KETL_sref value);
// The integer global address of the base plus the index; the base is
// released unless the flags keep operand a.
KETL_sref KETL_DP_GlobalAddress(KETL_sref base, KETL_sref index, unsigned int flags);
void KETL_PR_GenerateAddressOf(KETL_ref *out, KETL_ref *ref);
// A vector getter "ArrayGetVec*" of an array and its search; nothing calls them.
KETL_def *KETL_PR_EmitArrayGetVector(KETL_sref array);
void KETL_PR_ArrayRecurseDivideUsingVectors(KETL_sref array, KETL_sref index, int low, int high);

// ---------------------------------------------------------------------------
// initializers.cpp: initial values at compile time or by store statements
// ---------------------------------------------------------------------------
// Places one initial value (its reference consumed) into the target's
// storage; the bit offset places a bitfield member, flag 2 replaces an
// earlier value unchecked. 1 when dealt with at compile time (refusals
// included), 0 when store statements were emitted.
int KETL_PR_GenerateInitializerType(KETL_def *def, KETL_sref value, KETL_sref target, KETL_type *type, int bitofs,
                                    unsigned int flags);
// Stores a formatted text (at most 1023 characters) into the string global "#note".
void KETL_PR_StatementAnnotation(const char *format, ...) KETL_PRINTF(1, 2);

// ---------------------------------------------------------------------------
// calls.cpp: function calls. The function operand's cast is the called
// type (a function type or a variant); a new self is given when its cast is
// set. Arguments and operands are consumed; the result, an alias of the
// return value or the value a hidden return pointer reads, carries one
// reference. Out and inout arguments must be assignable references.
// ---------------------------------------------------------------------------
#define KETL_MAX_PARMSLOTS 136   // three-word parameter slots: parm0..parm7, $parm8..$parm135
KETL_sref KETL_PR_GenerateFunctionCallRef(KETL_sref newself, KETL_sref func, KETL_ref *args, int count);
// The same with operands, each taken as a plain reference of its own cast
// (or the given type).
KETL_sref KETL_PR_GenerateFunctionCallSref(KETL_sref newself, KETL_sref func, KETL_sref *args, int count);
KETL_sref KETL_PR_GenerateFunctionCall1(KETL_sref newself, KETL_sref func, KETL_sref a, KETL_type *ta);
KETL_sref KETL_PR_GenerateFunctionCall2(KETL_sref newself, KETL_sref func, KETL_sref a, KETL_type *ta, KETL_sref b,
                                        KETL_type *tb);
KETL_sref KETL_PR_GenerateFunctionCall3(KETL_sref newself, KETL_sref func, KETL_sref a, KETL_type *ta, KETL_sref b,
                                        KETL_type *tb, KETL_sref c, KETL_type *tc);

// inliner.cpp: a call of a function declared inline, expanded in place.
// True with the call's value in *result (the function operand and the
// arguments consumed); false when the call is to be generated as usual,
// with each argument then a plain reference to the value already read.
bool KETL_PR_InlineFunctionCall(KETL_sref func, KETL_ref *args, int count, KETL_sref *result);

// ---------------------------------------------------------------------------
// intrinsics.cpp: what a call's name and constant arguments tell at compile
// time. Nothing here emits a statement; the checks only warn.
// ---------------------------------------------------------------------------
// The value of a maths or string intrinsic called with constant plain
// arguments, as a pooled constant; an operand without cast when none.
KETL_sref KETL_FoldIntrinsicCall(const char *name, KETL_ref *args, int count);
// The value of an inline builtin on constant operands (for the inliner);
// an operand without cast when none.
KETL_sref KETL_FoldInlineBuiltin(const char *name, KETL_sref *args, int count);
// Every check of a well-known builtin's arguments, by the called name.
void KETL_CheckBuiltinArgs(const char *name, KETL_ref *args, int count);
void KETL_VerifyArgs_Format(const char *name, KETL_ref *args, int count);
void KETL_VerifyArgs_cvar(const char *name, KETL_ref *arg);
void KETL_VerifyArgs_MatchingFieldType(const char *name, KETL_ref *typecode, KETL_ref *field);
void KETL_VerifyArgs_ViewProperty(const char *name, KETL_ref *args, int count);
void KETL_VerifyArgs_EventTypes(const char *name, KETL_ref *args, int count);

// ---------------------------------------------------------------------------
// listing.cpp: operand text and the assembly listing
// ---------------------------------------------------------------------------
// The one text form of an operand; valid until the next call.
const char *KETL_VarAtOffset(KETL_sref sref);
// The listing of a finished function, from its first statement.
void KETL_WriteAsmFunction(KETL_function *f, int firststatement);
// Its annotation lines for a graphical front end (-Fguiannotate).
void KETL_WriteGUIAsmFunction(KETL_function *f, int firststatement);

// ---------------------------------------------------------------------------
// generated.cpp: the bodies of bodyless class spawn functions and array
// accessors, written straight into the statements at the end of a compile
// (never parked: each ends, lists and marshals its own body). The caller
// sets pr_scope back to none after each.
// ---------------------------------------------------------------------------
void KETL_PR_EmitClassFromFunction(KETL_def *def, KETL_type *classtype);
void KETL_PR_EmitClassFunctionTable(KETL_type *classtype, KETL_type *derived, KETL_sref self);
void KETL_PR_EmitArrayGetFunction(KETL_def *getter, KETL_def *array);
void KETL_PR_EmitArraySetFunction(KETL_def *setter, KETL_def *array);
// The value an array's setter takes: one word for struct and union
// elements (their words are its positions), else the element.
KETL_type *KETL_ArraySetterValueType(const KETL_def *array);
// The search trees over the index positions [first, end); array is
// {array definition, 0, element type}.
void KETL_PR_ArrayRecurseDivideRegular(KETL_sref array, KETL_sref index, int first, int end);
void KETL_PR_ArraySetRecurseDivide(KETL_sref array, KETL_sref index, KETL_sref value, int first, int end);

// ---------------------------------------------------------------------------
// state.cpp: resetting the code generator's state
// ---------------------------------------------------------------------------
// Every global of the code generator back to its starting value; the heap
// it holds is freed.
void KETL_ResetCodegen(void);
