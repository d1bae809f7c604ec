// Not built yet: each entry point reports that plainly and fails.
#include "codegen.h"

void KETL_PR_GenerateArrayGetter(KETL_def *) {
    KETL_NotBuilt("KETL_PR_GenerateArrayGetter");
}

void KETL_PR_GenerateArraySetter(KETL_def *) {
    KETL_NotBuilt("KETL_PR_GenerateArraySetter");
}

void KETL_PR_GenerateSpawnFunction(KETL_def *, KETL_type *) {
    KETL_NotBuilt("KETL_PR_GenerateSpawnFunction");
}
