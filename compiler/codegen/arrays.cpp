// Arrays and address-of: not built yet, each entry point reports that
// plainly and fails.
#include "codegen.h"

KETL_sref KETL_LoadFromArray(KETL_sref, KETL_sref, KETL_type *, int) {
    KETL_NotBuilt("KETL_LoadFromArray");
}

void KETL_PR_GenerateAddressOf(KETL_ref *, KETL_ref *) {
    KETL_NotBuilt("KETL_PR_GenerateAddressOf");
}
