// Stand-ins for functions whose files are not built yet: each stops the
// compile with "... is not built yet".
#include "parser.h"

KETL_type *KETL_PR_ParseType(int, int, int) {
    KETL_NotBuilt("KETL_PR_ParseType");
}

void KETL_PR_ParseAsm(void) {
    KETL_NotBuilt("KETL_PR_ParseAsm");
}
