// Stores through references: not built yet, the entry point reports that
// plainly and fails.
#include "codegen.h"

KETL_sref KETL_StoreSRefToRef(KETL_ref *, KETL_sref, int, int) {
    KETL_NotBuilt("KETL_StoreSRefToRef");
}
