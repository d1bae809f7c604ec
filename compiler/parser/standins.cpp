// Parser entry points another piece of the parser will provide: each
// reports plainly that it is not built yet and fails.
#include "parser.h"

KETL_sref KETL_PR_Expression(int, int) {
    KETL_NotBuilt("KETL_PR_Expression");
}

int KETL_PR_IntConstExpr(void) {
    KETL_NotBuilt("KETL_PR_IntConstExpr");
}

void KETL_PR_ParseInitializerDef(KETL_def *, unsigned int) {
    KETL_NotBuilt("KETL_PR_ParseInitializerDef");
}

KETL_sref KETL_PR_ParseDefaultInitialiser(KETL_type *) {
    KETL_NotBuilt("KETL_PR_ParseDefaultInitialiser");
}

KETL_function *KETL_PR_ParseImmediateStatements(KETL_def *, KETL_type *, unsigned int) {
    KETL_NotBuilt("KETL_PR_ParseImmediateStatements");
}

KETL_type *KETL_PR_ParseEnum(int) {
    KETL_NotBuilt("KETL_PR_ParseEnum");
}

KETL_type *KETL_PR_ParseStruct(int) {
    KETL_NotBuilt("KETL_PR_ParseStruct");
}

KETL_type *KETL_PR_ParseEntClass(void) {
    KETL_NotBuilt("KETL_PR_ParseEntClass");
}
