// Pointer and bitfield loads and stores: not built yet, each entry point
// reports that plainly and fails.
#include "codegen.h"

void KETL_StoreToSRef(KETL_sref, KETL_sref, KETL_type *, int, int) {
    KETL_NotBuilt("KETL_StoreToSRef");
}

KETL_sref KETL_LoadFromPointer(KETL_sref, KETL_sref, KETL_type *) {
    KETL_NotBuilt("KETL_LoadFromPointer");
}

KETL_sref KETL_BitfieldToDef(KETL_sref, int) {
    KETL_NotBuilt("KETL_BitfieldToDef");
}
