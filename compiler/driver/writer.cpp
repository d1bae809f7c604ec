// Not built yet: each entry point reports that plainly and fails.
#include "ketl.h"

int KETL_WriteData(int crc) {
    KETL_NotBuilt("KETL_WriteData");
}
