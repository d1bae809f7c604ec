// The lexer: token state and the token interface. The reader itself is not
// built yet; its entry points report that plainly and fail.
#include "lex.h"

// Frame-macro numbering and the table of frame macros ("$frame" words).
static int pr_macrovalue;
static int pr_savedmacro = -1;
static int pr_numframemacros;

void KETL_PR_Lex(void) {
    KETL_NotBuilt("KETL_PR_Lex");
}

void KETL_PR_LexWhitespace(int countingonly) {
    KETL_NotBuilt("KETL_PR_LexWhitespace");
}

char *KETL_PR_NewLine(int nodirective) {
    KETL_NotBuilt("KETL_PR_NewLine");
}

// Restarts frame numbering; without keep also forgets the frame macros.
void KETL_PR_ClearGrabMacros(int keep) {
    pr_macrovalue = 0;
    pr_savedmacro = -1;
    if (!keep) pr_numframemacros = 0;
}

// Empties the buffer of the last string immediate.
void KETL_PR_ClearImmediateString(void) {
    pr_immediate_strlen = 0;
}
