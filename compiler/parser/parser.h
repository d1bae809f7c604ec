// zarnketl: parser. Declarations, expressions, statements and source units.
#pragma once

#include "../driver/ketl.h"

// ---------------------------------------------------------------------------
// units.cpp: source units and the compile-file loop
// ---------------------------------------------------------------------------
inline KETL_function *pr_scope;          // function being compiled, none at global scope
inline int pr_bracelevel;                // brace depth, 0 at global scope
inline KETL_type *pr_classtype;          // class whose member body is compiled

void KETL_PR_ParseDefs(const char *classname, int flags);
int KETL_PR_CompileFile(char *string, const char *filename);
int KETL_Include(const char *filename, int asunit);
void KETL_Cleanup(void);
