// Emulation of the opcodes a target lacks: not built yet, its entry point
// reports that plainly and fails.
#include "codegen.h"

int KETL_EmulateStatement(KETL_emitcall *, KETL_sref *) {
    KETL_NotBuilt("KETL_EmulateStatement");
}
