// Source units and the compile-file loop. The parser is not built yet; its
// entry points report that plainly and fail.
#include "parser.h"

void KETL_PR_ParseDefs(const char *classname, int flags) {
    KETL_NotBuilt("KETL_PR_ParseDefs");
}

int KETL_PR_CompileFile(char *string, const char *filename) {
    KETL_NotBuilt("KETL_PR_CompileFile");
}

int KETL_Include(const char *filename, int asunit) {
    KETL_NotBuilt("KETL_Include");
}

// Frees the parser's jump lists after a compile; none exist yet, so only
// the root-file name is emptied.
void KETL_Cleanup(void) {
    compilingrootfile[0] = 0;
}
