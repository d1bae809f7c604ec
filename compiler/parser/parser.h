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

int KETL_PR_CompileFile(char *string, const char *filename);
int KETL_Include(const char *filename, int asunit);
void KETL_Cleanup(void);

// ---------------------------------------------------------------------------
// declarations.cpp, modifiers.cpp, declarators.cpp, definitions.cpp:
// declaration statements, their modifiers, declarators and definitions
// ---------------------------------------------------------------------------
// The modifier set of one declaration statement, shared by all its
// declarators (a declarator may add var, const or extern to it).
struct KETL_DeclModifiers {
    int istypedef, isextern;
    int isauto;                          // storage allocated at run time
    int isstatic, isshared, isconst, isvar;
    int noref, used, nosave, strip, isinline, wrap, weak, accumulate;
    const char *deprecated;              // deprecation text, or null
    const char *aliasname;               // the alias attribute's target, or null
    const char *classname;               // the qualifying class, or null
    bool seen;                           // a modifier word or attribute list was read
};

// One declarator: what it names and how its definition is made.
struct KETL_Declarator {
    KETL_type *type;                     // the declared type
    const char *name;                    // "Class::member" for a class member
    KETL_type *classtype;                // the qualifying class's type, or null
    int arraysize;                       // 0 scalar, -1 open (no storage of its own)
    KETL_sref dynlength;                 // first dimension of a local array sized at run time, or empty
    int allocate;                        // KETL_PR_GetDef's allocate: 1 create, 0 find, 2 find or create in a class
};

// One declaration statement through its ";". classname qualifies the
// declared names (null from every caller); the second argument (1 from the
// unit loop, 0 from the single-root step) changes nothing.
void KETL_PR_ParseDefs(const char *classname, int flags);

// The first character of source text after the current token, past white
// space and comments (0 at the end of the input); reads nothing.
char KETL_PR_PeekChar(void);

// The modifier set's starting values for a statement qualified by classname.
void KETL_PR_StartModifiers(KETL_DeclModifiers *mods, const char *classname);
// The Reacc blocks at the head of a statement; true when they made the whole statement.
bool KETL_PR_ParseReaccBlocks(void);
// The modifier words and attribute lists in any order; true when "extern"
// opens an extern block (the current token is then its string).
bool KETL_PR_ParseModifiers(KETL_DeclModifiers *mods);
// An extern block: its string, then one statement or a braced list of them.
void KETL_PR_ParseExternBlock(void);
// The declarators of a statement after its base type, through its ";".
void KETL_PR_ParseDeclarators(KETL_DeclModifiers *mods, KETL_type *basetype, int inlinefunction);
// Array dimensions after the first "[" (see declarators.cpp).
KETL_sref KETL_PR_ParseDefArray(KETL_type **type, const char *name, int istypedef, int fixedonly);
// Gives a field definition consecutive entity-field offsets, one for each of
// its count words, from the next free offset.
void KETL_PR_GiveFieldOffsets(KETL_def *def, int count);
// The array type of count elements; an array too large for the image is
// an error.
KETL_type *KETL_PR_ArrayOf(KETL_type *element, int count);
// The definition of a declarator that is not a typedef, with its initialiser;
// returns the definition (no reference held), or null for a skipped one.
KETL_def *KETL_PR_ParseDefinition(KETL_DeclModifiers *mods, KETL_Declarator *decl);

// ---------------------------------------------------------------------------
// types.cpp: the type parser
// ---------------------------------------------------------------------------
// Type-parser state; the declaration parser and the function bodies read it.
inline char *pr_parm_argcount_name;      // name after "..." of the outermost list, or null
inline int recursivefunctiontype;        // nesting of parameter lists; 0 the outermost
inline int type_inlinefunction;          // the last KETL_PR_ParseType read a QuakeC parameter list

#define KETL_MAX_ARRAYDIMENSIONS 64

KETL_type *KETL_PR_ParseType(int newtype, int silent, int nostars);
KETL_type *KETL_PR_ParseFunctionType(int newtype, KETL_type *returntype);
KETL_type *KETL_PR_ParseFunctionTypeReacc(int newtype, KETL_type *returntype);
KETL_type *KETL_PR_ParseArrayType(KETL_type *type, int *outer);
AccessorEntry *KETL_PR_ParseAccessorMember(KETL_type *type, int isinline, int isset);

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
// expressions.cpp (parser-expr): an operator expression at a precedence level.
KETL_sref KETL_PR_Expression(int priority, int exprflags);
// prefix.cpp (parser-expr): an expression that folds to an integer constant.
int KETL_PR_IntConstExpr(void);
// initialisers.cpp (parser-post): a named definition's initial value or body,
// and the default value of a parameter or member.
void KETL_PR_ParseInitializerDef(KETL_def *def, unsigned int mode);
KETL_sref KETL_PR_ParseDefaultInitialiser(KETL_type *type);
// bodies.cpp (parser-stmt): a builtin number or a function body; mode takes
// the PIF_* bits.
KETL_function *KETL_PR_ParseImmediateStatements(KETL_def *def, KETL_type *type, unsigned int mode);
// Declarations no helper builds yet: enums, structs and unions, entity classes.
KETL_type *KETL_PR_ParseEnum(int isflags);
KETL_type *KETL_PR_ParseStruct(int kind);
KETL_type *KETL_PR_ParseEntClass(void);
