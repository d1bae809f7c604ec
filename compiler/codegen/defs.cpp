// Not built yet: each entry point reports that plainly and fails.
#include "codegen.h"

KETL_def *KETL_PR_GetDef(KETL_type *, const char *, KETL_function *, int, int, unsigned int) {
    KETL_NotBuilt("KETL_PR_GetDef");
}
