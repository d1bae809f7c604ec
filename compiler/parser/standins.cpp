// Entry points of other pieces that are not built yet: each reports that
// plainly and fails.
#include "parser.h"

KETL_ref *KETL_PR_RefExpression(KETL_ref *, int, int) {
    KETL_NotBuilt("KETL_PR_RefExpression");
}

KETL_sref KETL_PR_Expression(int, int) {
    KETL_NotBuilt("KETL_PR_Expression");
}

KETL_ref *KETL_PR_ParseRefValue(KETL_ref *, KETL_type *, int, int, int) {
    KETL_NotBuilt("KETL_PR_ParseRefValue");
}

KETL_sref KETL_PR_ParseValue(KETL_type *, int, int, int) {
    KETL_NotBuilt("KETL_PR_ParseValue");
}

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
