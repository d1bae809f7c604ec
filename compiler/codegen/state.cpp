// The code generator's state between compiles.
#include "codegen.h"

// Every global of codegen.h back to its starting value.
void KETL_ResetCodegen(void) {
    KETL_PurgeTemps();
}
