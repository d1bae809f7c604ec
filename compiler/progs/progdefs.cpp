// Not built yet: each entry point reports that plainly and fails.
#include "progs.h"

unsigned short KETL_PR_WriteProgdefs(void) {
    KETL_NotBuilt("KETL_PR_WriteProgdefs");
}

void KETL_CopyFiles(void) {
    KETL_NotBuilt("KETL_CopyFiles");
}
