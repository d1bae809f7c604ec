// Stand-ins for parser functions whose files are not built yet: each stops
// the compile with "... is not built yet".
#include "parser.h"

KETL_type *KETL_PR_ParseType(int, int, int) {
    KETL_NotBuilt("KETL_PR_ParseType");
}

KETL_ref *KETL_PR_ParseRefArrayPointer(KETL_ref *, KETL_ref *, int, int) {
    KETL_NotBuilt("KETL_PR_ParseRefArrayPointer");
}

KETL_sref KETL_PR_ParseArrayPointer(KETL_sref, int, int) {
    KETL_NotBuilt("KETL_PR_ParseArrayPointer");
}

KETL_sref *KETL_PR_ParseFunctionCall(KETL_sref *, KETL_ref *) {
    KETL_NotBuilt("KETL_PR_ParseFunctionCall");
}

KETL_sref KETL_PR_ParseInitializerTemp(KETL_type *) {
    KETL_NotBuilt("KETL_PR_ParseInitializerTemp");
}

KETL_ref *KETL_PR_ParseConditional(KETL_ref *, KETL_ref *) {
    KETL_NotBuilt("KETL_PR_ParseConditional");
}

KETL_ref *KETL_PR_ParseAssignment(KETL_ref *, KETL_ref *, int, int) {
    KETL_NotBuilt("KETL_PR_ParseAssignment");
}
