// Stand-ins for functions whose owners have not landed yet: each reports
// plainly that it is not built and fails.
#include "parser.h"

KETL_ref *KETL_PR_RefExpression(KETL_ref *, int, int) {
    KETL_NotBuilt("KETL_PR_RefExpression");
}

KETL_sref KETL_PR_Expression(int, int) {
    KETL_NotBuilt("KETL_PR_Expression");
}

void KETL_PR_DiscardExpression(int, int) {
    KETL_NotBuilt("KETL_PR_DiscardExpression");
}

KETL_type *KETL_PR_ParseType(int, int, int) {
    KETL_NotBuilt("KETL_PR_ParseType");
}

void KETL_PR_ParseInitializerDef(KETL_def *, unsigned int) {
    KETL_NotBuilt("KETL_PR_ParseInitializerDef");
}

void KETL_PR_ParseAsm(void) {
    KETL_NotBuilt("KETL_PR_ParseAsm");
}

bool KETL_StoreToPointer(KETL_sref, KETL_sref, KETL_sref, KETL_type *) {
    KETL_NotBuilt("KETL_StoreToPointer");
}
