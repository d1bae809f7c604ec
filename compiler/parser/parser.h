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
// bodies.cpp, statements.cpp, loops.cpp, switch.cpp, statesyntax.cpp:
// function bodies, statements, conditionals and loops, switch statements
// and the state syntax
// ---------------------------------------------------------------------------
// Statements nested one inside another deeper than this are refused with an
// error, so that the recursion of the statement parser stays bounded.
#define KETL_MAX_STATEMENTDEPTH 1000
// Statements being compiled, each inside the one before (statements.cpp).
inline int ketl_statementdepth;
// Function bodies being compiled, nested ones inside the outer, and where
// the labels of the innermost begin in pr_labels (bodies.cpp).
inline int ketl_bodydepth;
inline int ketl_bodylabels;
// The most statements a for loop's update may compile to (loops.cpp).
#define KETL_MAX_FORUPDATE 256

// The function record of what follows a function definition: a builtin
// number or a body. mode: PIF_* bits of the code generator (1 wrap, 4
// accumulate, 8 call the previous body first). def may be null (a nested
// function that is not static).
KETL_function *KETL_PR_ParseImmediateStatements(KETL_def *def, KETL_type *type, unsigned int mode);
// One statement of the current function, up to and including its last token.
void KETL_PR_ParseStatement(void);
// The statement forms that branch, each called after its keyword.
void KETL_PR_ParseIf(void);
void KETL_PR_ParseWhile(bool until);
void KETL_PR_ParseDo(void);
void KETL_PR_ParseLoop(void);
void KETL_PR_ParseStatement_For(void);
void KETL_PR_ParseSwitch(void);
void KETL_PR_ParseCase(bool isdefault);
// A state frame after its "[", up to and including the "]".
void KETL_PR_ParseState(void);

// Helpers the statement files share.
// Points the jump operand of statement `index` (the first operand its row
// leaves untyped: a of GOTO, b of the branches and CASE, c of CASERANGE)
// at statement `target`; an index below 0 is a jump that was not emitted.
void KETL_PR_PatchJump(int index, int target);
// The index of a statement the code generator handed back, -1 for none.
int KETL_PR_StatementIndex(const KETL_statement *st);
// Points the entries [from, count) of a list of pending jumps at a target.
void KETL_PR_PatchJumpList(const int *list, int from, int count, int target);
// Hides the locals that follow `tail` on the current locals chain: they
// leave localstable and are flagged hidden.
void KETL_PR_HideLocalsAfter(KETL_def *tail);
// Ends the typedefs made since type record `first`: they lose the typedef
// flag and leave typedeftable.
void KETL_PR_EndScopedTypedefs(int first);
// A condition: KETL_PR_Expression at the top level with `conditional` set
// to 1 while it is parsed (and back to 0 however the parse ends).
KETL_sref KETL_PR_ParseCondition(void);
// The top level of the operator precedence in use.
inline int KETL_PR_TopPriority(void) {
    return priority_class[16];
}

// Undeclared names in what is parsed while one of these lives are declared
// with the type, scope and flags given; the previous setting comes back
// however the parse ends.
struct KETL_AssumeTerms {
    KETL_type *type;
    KETL_function *scope;
    unsigned int flags;
    KETL_AssumeTerms(KETL_type *t, KETL_function *s, unsigned int f);
    ~KETL_AssumeTerms();
    KETL_AssumeTerms(const KETL_AssumeTerms &) = delete;
    KETL_AssumeTerms &operator=(const KETL_AssumeTerms &) = delete;
};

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

// ---------------------------------------------------------------------------
// shared declarations awaiting their owner
// ---------------------------------------------------------------------------
// expressions.cpp (parser-expr): the condition state, 1 while a condition is
// parsed, 2 inside parentheses within one.
inline int conditional;
// expressions.cpp (parser-expr): whole expressions. The flags are the
// expression flags (4: a comma ends the expression).
KETL_ref *KETL_PR_RefExpression(KETL_ref *retbuf, int priority, int exprflags);
KETL_sref KETL_PR_Expression(int priority, int exprflags);
void KETL_PR_DiscardExpression(int priority, int exprflags);
// values.cpp (parser-expr): with pr_assumetermtype set, undeclared names
// are declared in this scope with these GETDEF_* flags.
inline KETL_function *pr_assumetermscope;
inline unsigned int pr_assumetermflags;
// types.cpp (parser-decl): the type parser, and the name of the hidden
// vararg-count parameter of the last function type it read.
KETL_type *KETL_PR_ParseType(int newtype, int silentfail, int ignoreptr);
inline char pr_parm_argcount_name[256];
// initialisers.cpp (parser-post): the initial value or body of a definition.
void KETL_PR_ParseInitializerDef(KETL_def *def, unsigned int flags);
// Inline assembly, one instruction up to its ";" (no owner yet).
void KETL_PR_ParseAsm(void);
// pointers.cpp of the code generator (branch issue-15): a typed store
// through a pointer; the caller keeps pointer and value, true when the
// index was consumed.
bool KETL_StoreToPointer(KETL_sref pointer, KETL_sref index, KETL_sref value, KETL_type *type);
