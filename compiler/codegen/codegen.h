// zarnketl: code generator. Opcode table and targets, definitions,
// temporaries, the statement emitter and function finalisation.
#pragma once

#include "../driver/ketl.h"

// ---------------------------------------------------------------------------
// targets.cpp: compile targets and opcode validity
// ---------------------------------------------------------------------------
enum {
    TARGET_STANDARD = 0, TARGET_HEXEN2 = 1, TARGET_UHEXEN2 = 2, TARGET_DARKPLACES = 3,
    TARGET_VOSK = 4, TARGET_ZARN = 5, TARGET_ZARNDEBUG = 6, TARGET_ZARNH2 = 7,
    TARGET_KK7 = 8, TARGET_QTEST = 9
};
struct KETL_target {
    int targetformat;
    const char *name;
    unsigned int defaultversion;
};
extern const KETL_target targets[];          // 21 rows and a terminator
inline int ketl_targetformat;
inline unsigned int ketl_targetversion;
#define KETL_NUM_OPCODES 418
#define KETL_NUM_VALIDROWS 417
inline unsigned char ketl_opcodevalid[KETL_NUM_VALIDROWS];   // valid bit of rows 0..416

int KETL_OPCodeValidForTarget(int format, unsigned int revision, int row);
int KETL_OPCodeValid(int row);
void KETL_OPCodeSetTarget(int format, unsigned int revision);
int KETL_OPCodeSetTargetName(const char *name);
int KETL_OPCode_StorePOffset(void);
int KETL_IsHexen2Family(int format);

// ---------------------------------------------------------------------------
// opcodes.cpp: opcode table and operator precedence
// ---------------------------------------------------------------------------
struct KETL_opcode {
    int version;
    const char *opname;
    const char *name;
    int priority;
    int associative;
    KETL_type **type_a, **type_b, **type_c;
    unsigned int flags;
};
#define OP_NUMREALOPS 282                    // rows 0..281 may reach an image
extern KETL_opcode pr_opcodes[];
inline int priority_class[17];               // class of each priority; [16] the highest in use
inline KETL_opcode *opcodeprioritized[14][128];   // rows of each class, by operator text
void KETL_PrioritiseOpcodes(void);
int sort_opcodenames(KETL_opcode *const *a, KETL_opcode *const *b);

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
// asm.cpp: assembly listing
// ---------------------------------------------------------------------------
inline FILE *asmfile;                        // "qc.asm" while -Fwasm is on

// ---------------------------------------------------------------------------
// generated.cpp: class spawn functions and array accessors
// ---------------------------------------------------------------------------
void KETL_PR_GenerateArrayGetter(KETL_def *def);
void KETL_PR_GenerateArraySetter(KETL_def *def);
void KETL_PR_GenerateSpawnFunction(KETL_def *def, KETL_type *classtype);
