// The parser's state between compiles.
#include "parser.h"

// Every global of parser.h back to its starting value.
void KETL_PR_ResetParser(void) {
    KETL_Cleanup();
    pr_parm_argcount_name = nullptr;
    recursivefunctiontype = 0;
    type_inlinefunction = 0;
    ketl_typedepth = 0;
    ketl_declarationdepth = 0;
    conditional = 0;
    ketl_exprdepth = 0;
    ketl_statementdepth = 0;
    // Printed text never waits past the compile that printed it.
    KETL_PreprocessFlush();
    ketl_preprocessout.length = 0;
    ketl_preprocessout.last = 0;
    ketl_preprocessout.failed = false;
    ketl_preprocesssink = nullptr;
    ketl_preprocess = KETL_PreprocessState{nullptr, 1};
}
