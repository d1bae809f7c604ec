// Operand text and the assembly listing: not built yet, each entry point
// reports that plainly and fails.
#include "codegen.h"

const char *KETL_VarAtOffset(KETL_sref) {
    KETL_NotBuilt("KETL_VarAtOffset");
}
