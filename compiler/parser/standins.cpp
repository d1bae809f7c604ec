// Stand-ins for functions whose files are not built yet: each stops the
// compile with "... is not built yet".
#include "parser.h"

KETL_type *KETL_PR_ParseType(int, int, int) {
    KETL_NotBuilt("KETL_PR_ParseType");
}

KETL_function *KETL_PR_ParseImmediateStatements(KETL_def *, KETL_type *, unsigned int) {
    KETL_NotBuilt("KETL_PR_ParseImmediateStatements");
}

KETL_sref KETL_PR_GenerateFunctionCallRef(KETL_sref, KETL_sref, KETL_ref **, int) {
    KETL_NotBuilt("KETL_PR_GenerateFunctionCallRef");
}

int KETL_PR_GenerateInitializerType(KETL_def *, KETL_sref, KETL_sref, KETL_type *, int, unsigned int) {
    KETL_NotBuilt("KETL_PR_GenerateInitializerType");
}
