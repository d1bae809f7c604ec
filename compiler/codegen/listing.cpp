// Operand text and the assembly listing: not built yet, each entry point
// reports that plainly and fails.
#include "codegen.h"

const char *KETL_VarAtOffset(KETL_sref) {
    KETL_NotBuilt("KETL_VarAtOffset");
}

void KETL_WriteAsmFunction(KETL_function *, int) {
    KETL_NotBuilt("KETL_WriteAsmFunction");
}
