// Function calls: not built yet, the entry point reports that plainly and
// fails.
#include "codegen.h"

KETL_sref KETL_PR_GenerateFunctionCallSref(KETL_sref, KETL_sref, KETL_sref *, int) {
    KETL_NotBuilt("KETL_PR_GenerateFunctionCallSref");
}
