// Temporaries. The pools come with the statement emitter; until then there
// is nothing pooled to release.
#include "codegen.h"

// Releases the temporary pools at the end of a compile.
void KETL_PurgeTemps(void) {
    tempsused = 0;
}
