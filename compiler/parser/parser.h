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
inline KETL_function *pr_assumetermscope;   // the scope they are declared in
inline unsigned int pr_assumetermflags;     // and their KETL_PR_GetDef flags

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

// ---------------------------------------------------------------------------
// expressions.cpp: operator expressions; prefix.cpp: prefix terms and the
// size intrinsics; values.cpp: primary values
// ---------------------------------------------------------------------------
// Expression flags (the second argument of the expression parsers).
enum {
    EXPR_UNARYOPERAND = 0x2,   // the operand of a prefix "!" or "~": binary operators in it warn
    EXPR_STOPATCOMMA = 0x4,    // a "," ends the expression (list elements) instead of being the comma operator
    EXPR_RIGHTOPERAND = 0x8    // the right operand of a binary operator or an assignment
};
// The condition state: 1 while a statement's condition is parsed, 2 inside
// parentheses within one, 0 elsewhere. Set by the statement parsers and the
// parenthesised term; bit 0 enables the assignment-as-truth-value warning.
inline int conditional;
// Nesting of the expression parser (each level it passes through counts):
// a limit keeps deeply nested input from exhausting the stack.
inline int ketl_exprdepth;
#define KETL_MAX_EXPRDEPTH 4096

// Everything up to the level (0: a term with its postfix "++"/"--") into the
// out record; the result is that record or one a called routine returned.
KETL_ref *KETL_PR_RefExpression(KETL_ref *retbuf, int priority, int exprflags);
// The same, read: the caller owns one reference on the result.
KETL_sref KETL_PR_Expression(int priority, int exprflags);
// An expression whose value is not wanted (warns when it does nothing).
void KETL_PR_DiscardExpression(int priority, int exprflags);

// One operand: prefix operators, casts, parentheses, sizeof, _length, values.
KETL_ref *KETL_PR_RefTerm(KETL_ref *retbuf, int exprflags);
KETL_sref KETL_PR_Term(int exprflags);
// A whole expression that must fold to an integral constant.
int KETL_PR_IntConstExpr(void);

// A primary value (immediate, vector literal or name) with its postfix
// chain. assumeclass: the class whose members may be named bare.
KETL_ref *KETL_PR_ParseRefValue(KETL_ref *refbuf, KETL_type *assumeclass, int allowarrayassign,
                                int expandmemberfields, int makearraypointers);
KETL_sref KETL_PR_ParseValue(KETL_type *assumeclass, int allowarrayassign, int expandmemberfields,
                             int makearraypointers);

// ---------------------------------------------------------------------------
// shared declarations awaiting their owner
// ---------------------------------------------------------------------------
// types.cpp (parser-decl): a type at the current token, or null (silent) when
// none starts here.
KETL_type *KETL_PR_ParseType(int newtype, int silentfail, int ignorestars);
// postfix.cpp (parser-post): the postfix chain after a value.
KETL_ref *KETL_PR_ParseRefArrayPointer(KETL_ref *retbuf, KETL_ref *r, int allowarrayassign, int makearraypointers);
KETL_sref KETL_PR_ParseArrayPointer(KETL_sref d, int allowarrayassign, int makearraypointers);
// callargs.cpp (parser-post): a call after its consumed "("; the result
// carries one reference.
KETL_sref *KETL_PR_ParseFunctionCall(KETL_sref *retbuf, KETL_ref *funcref);
// initialisers.cpp (parser-post): a compound literal in a temporary.
KETL_sref KETL_PR_ParseInitializerTemp(KETL_type *type);
// assignment.cpp (parser-post): the signatures are chosen here, the Part
// leaves them open. The conditional operator after its consumed "?", with
// the condition's reference: the reference that ends the expression.
KETL_ref *KETL_PR_ParseConditional(KETL_ref *retbuf, KETL_ref *condition);
// An assignment operator at the current token applied to the target, the
// value parsed at the given level: the read-only reference to the stored
// value, or null (nothing consumed) when no assignment operator follows.
KETL_ref *KETL_PR_ParseAssignment(KETL_ref *retbuf, KETL_ref *target, int priority, int exprflags);
