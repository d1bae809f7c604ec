// Not built yet: each entry point reports that plainly and fails.
#include "ketl.h"

void KETL_PR_FinishFieldDef(KETL_def *def) {
    KETL_NotBuilt("KETL_PR_FinishFieldDef");
}
