// Stand-ins for functions whose files are not built yet: each stops the
// compile with "... is not built yet".
#include "parser.h"

// Declarations no helper builds yet.
KETL_type *KETL_PR_ParseStruct(int) {
    KETL_NotBuilt("KETL_PR_ParseStruct");
}

KETL_type *KETL_PR_ParseEntClass(void) {
    KETL_NotBuilt("KETL_PR_ParseEntClass");
}
