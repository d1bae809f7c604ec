// Not built yet: each entry point reports that plainly and fails.
#include "codegen.h"

KETL_def *KETL_PR_GetDef(KETL_type *type, const char *name, KETL_function *scope, int allocate, int arraysize, unsigned int flags) {
    KETL_NotBuilt("KETL_PR_GetDef");
}
