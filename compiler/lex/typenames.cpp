// Not built yet: each entry point reports that plainly and fails.
#include "lex.h"

KETL_type *KETL_TypeForName(const char *name) {
    KETL_NotBuilt("KETL_TypeForName");
}
