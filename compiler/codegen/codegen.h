// zarnketl: code generator, standing on the lexer. Definitions and the
// symbol table, temporaries, the statement emitter and function
// finalisation, the generated functions. The opcode table and the targets it
// emits for have their home in the ground (ground.h), which the
// preprocessor's pragmas and the decompiler read as well.
//
// Every global declared here is reset by KETL_ResetCodegen (state.cpp),
// which the compile start and end run.
#pragma once

#include "lex.h"

// ---------------------------------------------------------------------------
// defs.cpp: definitions and the symbol table
// ---------------------------------------------------------------------------
KETL_def *KETL_PR_GetDef(KETL_type *type, const char *name, KETL_function *scope,
                         int allocate, int arraysize, unsigned int flags);

// ---------------------------------------------------------------------------
// temps.cpp: temporaries
// ---------------------------------------------------------------------------
inline int tempsused;
void KETL_PurgeTemps(void);

// ---------------------------------------------------------------------------
// generated.cpp: class spawn functions and array accessors
// ---------------------------------------------------------------------------
void KETL_PR_GenerateArrayGetter(KETL_def *def);
void KETL_PR_GenerateArraySetter(KETL_def *def);
void KETL_PR_GenerateSpawnFunction(KETL_def *def, KETL_type *classtype);

// ---------------------------------------------------------------------------
// state.cpp: resetting the code generator's state
// ---------------------------------------------------------------------------
// Every global of the code generator back to its starting value; the heap
// it holds is freed.
void KETL_ResetCodegen(void);
