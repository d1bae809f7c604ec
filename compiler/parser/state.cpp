// The parser's state between compiles.
#include "parser.h"

// Every global of parser.h back to its starting value.
void KETL_PR_ResetParser(void) {
    KETL_Cleanup();
    pr_assumetermtype = nullptr;
    ketl_preprocess = KETL_PreprocessState{1, 0, 1};
}
