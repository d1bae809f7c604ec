// Stand-ins for functions whose files are not built yet: each stops the
// compile with "... is not built yet".
#include "parser.h"

KETL_type *KETL_PR_ParseType(int, int, int) {
    KETL_NotBuilt("KETL_PR_ParseType");
}

KETL_sref KETL_PR_GenerateFunctionCallRef(KETL_sref, KETL_sref, KETL_ref **, int) {
    KETL_NotBuilt("KETL_PR_GenerateFunctionCallRef");
}

void KETL_PR_ParseAsm(void) {
    KETL_NotBuilt("KETL_PR_ParseAsm");
}

bool KETL_StoreToPointer(KETL_sref, KETL_sref, KETL_sref, KETL_type *) {
    KETL_NotBuilt("KETL_StoreToPointer");
}

int KETL_PR_GenerateInitializerType(KETL_def *, KETL_sref, KETL_sref, KETL_type *, int, unsigned int) {
    KETL_NotBuilt("KETL_PR_GenerateInitializerType");
}
