// zarnketl: parser, standing on the code generator. Declarations,
// expressions, statements, source units and the preprocess-only printer.
// The function being compiled (pr_scope) has its home in the ground, the
// brace depth and the class being compiled in the lexer.
//
// Every global declared here is reset by KETL_PR_ResetParser (state.cpp),
// which the compile start and end run.
#pragma once

#include "codegen.h"

// ---------------------------------------------------------------------------
// units.cpp: source units and the compile-file loop
// ---------------------------------------------------------------------------
// Parser state a unit resets before it starts (pr_ignoredeprecation, which
// the symbol table reads, and the pending jump lists, which discarded code
// drops, live in the code generator).
inline KETL_type *pr_assumetermtype;     // type given to undeclared names, or null

void KETL_PR_ParseDefs(const char *classname, int flags);
int KETL_PR_CompileFile(char *string, const char *filename);
int KETL_Include(const char *filename, int asunit);
void KETL_Cleanup(void);

// ---------------------------------------------------------------------------
// preprocess.cpp: the preprocess-only printer (-E)
// ---------------------------------------------------------------------------
// What the printer remembers between tokens and calls within one compile.
struct KETL_PreprocessState {
    const char *file;                    // the file whose lines are being printed; null before the first token
    int line;                            // that file's line the output has reached
};
inline KETL_PreprocessState ketl_preprocess = {nullptr, 1};

// The printed text is gathered here and handed on in large blocks: to
// standard output, or to the sink a test installs (false: not written).
typedef bool (*ketl_textsinkfn)(const char *text, size_t length);
inline ketl_textsinkfn ketl_preprocesssink;      // null: standard output
struct KETL_PreprocessBuffer {
    char data[1 << 16];
    size_t length;
    char last;                           // the last byte printed, 0 before the first
    bool failed;                         // some text could not be written
};
inline KETL_PreprocessBuffer ketl_preprocessout;

// Writes out what the buffer holds (the printer does at every end).
void KETL_PreprocessFlush(void);
void KETL_PrintPreprocessed(bool unit);
void KETL_PrintPreprocessedToken(void);
bool KETL_PreprocessedBlankFollows(void);

// ---------------------------------------------------------------------------
// state.cpp: resetting the parser's state
// ---------------------------------------------------------------------------
// Every global of the parser back to its starting value; the jump lists are
// freed (KETL_Cleanup).
void KETL_PR_ResetParser(void);
