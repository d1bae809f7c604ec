// Not built yet: each entry point reports that plainly and fails.
#include "progs.h"

void KETL_PR_FinishFieldDef(KETL_def *) {
    KETL_NotBuilt("KETL_PR_FinishFieldDef");
}
