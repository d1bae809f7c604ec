// Not built yet: each entry point reports that plainly and fails.
#include "progs.h"

int KETL_WriteData(int) {
    KETL_NotBuilt("KETL_WriteData");
}
