// The statement emitter: not built yet, its entry point reports that
// plainly and fails.
#include "codegen.h"

KETL_sref KETL_PR_StatementFlags(KETL_opcode *, KETL_sref, KETL_sref, KETL_statement **, unsigned int) {
    KETL_NotBuilt("KETL_PR_StatementFlags");
}
