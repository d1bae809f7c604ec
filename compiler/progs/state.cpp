// The progs layer's state between compiles.
#include "progs.h"

// Every global of progs.h back to its starting value.
void KETL_ResetProgs(void) {
    memset(pfiles, 0, sizeof(pfiles));
    pf = 0;
    packhandle = -1;
    packbytes = 0;
}
