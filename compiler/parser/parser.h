// zarnketl: parser. Declarations, expressions, statements and source units.
#pragma once

#include "../driver/ketl.h"

// ---------------------------------------------------------------------------
// units.cpp: source units and the compile-file loop
// ---------------------------------------------------------------------------
inline KETL_function *pr_scope;          // function being compiled, none at global scope
inline int pr_bracelevel;                // brace depth, 0 at global scope
inline KETL_type *pr_classtype;          // class whose member body is compiled

// Parser state a unit resets before it starts.
inline KETL_type *pr_assumetermtype;     // type given to undeclared names, or null
inline int pr_ignoredeprecation;         // deprecated definitions do not warn

// Pending jumps of the statement parser (ordinary heap, freed by KETL_Cleanup).
struct KETL_ref;
inline int *pr_breaks, *pr_continues, *pr_cases;
inline KETL_ref *pr_casesref, *pr_casesref2;
inline int num_breaks, num_continues, num_cases;
inline int max_breaks, max_continues, max_cases;

// The preprocess-only printer of units: the file last announced (its
// string-table offset) and the output line last reached, kept for the run.
inline int ketl_pplastfile;
inline int ketl_pplastline = 1;

void KETL_PR_ParseDefs(const char *classname, int flags);
int KETL_PR_CompileFile(char *string, const char *filename);
int KETL_Include(const char *filename, int asunit);
void KETL_Cleanup(void);
void KETL_PrintPreprocessedToken(void);
bool KETL_PreprocessedBlankFollows(void);
