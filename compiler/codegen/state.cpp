// The code generator's state between compiles.
#include "codegen.h"

// Every global of codegen.h back to its starting value; the heap lists are
// freed.
void KETL_ResetCodegen(void) {
    KETL_PurgeTemps();
    KETL_FreeJumpLists();
    KETL_PR_ResetParking();
    tempslocked = 0;
    dotranslate_count = 0;
    pr_ignoredeprecation = 0;
    ketl_usefulstatement = 0;
}
