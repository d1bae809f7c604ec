// zarnketl: parser, standing on the code generator. Declarations,
// expressions, statements, source units and the preprocess-only printer.
// The function being compiled (pr_func: pr_scope, the locals chain, the
// pending jumps and labels, the assumed terms) has its home in the ground,
// the brace depth and the class being compiled in the lexer.
//
// Every global declared here is reset by KETL_PR_ResetParser (state.cpp),
// which the compile start and end run.
#pragma once

#include "codegen.h"

// ---------------------------------------------------------------------------
// units.cpp: source units and the compile-file loop
// ---------------------------------------------------------------------------
// A unit resets pr_assumetermtype (ground.h) and pr_ignoredeprecation,
// which the symbol table reads (codegen.h), before it starts.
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
    int allocate;                        // KETL_PR_GetDef's ALLOCATE_*
};

// One declaration statement through its ";". classname qualifies the
// declared names (null from every caller); the second argument (1 from the
// unit loop, 0 from the single-root step) changes nothing.
void KETL_PR_ParseDefs(const char *classname, int flags);
// Reads past a bracketed text from its opening token through the matching
// closing one, counting nesting; the end of input stops it.
void KETL_PR_SkipBalanced(int open, int close);
// Declaration statements inside declaration statements (extern blocks,
// nested function bodies) deeper than this are refused with an error.
#define KETL_MAX_DECLARATIONDEPTH 256
inline int ketl_declarationdepth;        // declaration statements being parsed, each inside the one before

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
// returns the definition (no reference held).
KETL_def *KETL_PR_ParseDefinition(KETL_DeclModifiers *mods, KETL_Declarator *decl);

// ---------------------------------------------------------------------------
// types.cpp: the type parser
// ---------------------------------------------------------------------------
// Type-parser state; the declaration parser and the function bodies read it.
inline char *pr_parm_argcount_name;      // name after "..." of the outermost list, or null
inline int recursivefunctiontype;        // nesting of parameter lists; 0 the outermost
inline int type_inlinefunction;          // the last KETL_PR_ParseType read a QuakeC parameter list

#define KETL_MAX_ARRAYDIMENSIONS 64
// Types read inside types (parameter lists, field prefixes) deeper than this
// are refused with an error, so that the recursion stays bounded.
#define KETL_MAX_TYPEDEPTH 256
inline int ketl_typedepth;               // types being read, each inside the one before

KETL_type *KETL_PR_ParseType(int newtype, int silent, int nostars);
KETL_type *KETL_PR_ParseFunctionType(int newtype, KETL_type *returntype);
KETL_type *KETL_PR_ParseFunctionTypeReacc(int newtype, KETL_type *returntype);
KETL_type *KETL_PR_ParseArrayType(KETL_type *type, int *outer);
AccessorEntry *KETL_PR_ParseAccessorMember(KETL_type *type, int isinline, int isset);

// ---------------------------------------------------------------------------
// enums.cpp: enumerations
// ---------------------------------------------------------------------------
// The rest of an enum after "enum" (isflags 0) or "enumflags" (1): the named
// enum's type, or the base type of an anonymous one.
KETL_type *KETL_PR_ParseEnum(int isflags);

// ---------------------------------------------------------------------------
// postfix.cpp: the postfix chain (indexes, members, swizzles, .length) and
// entity fields
// ---------------------------------------------------------------------------
// A type's printable name for messages, in a buffer of its own.
struct KETL_PR_TypeText {
    char text[256];
    explicit KETL_PR_TypeText(KETL_type *type) {
        text[0] = 0;
        if (type) TypeName(type, text, sizeof(text));
    }
};

// Extends a reference by every suffix that follows it; the result is the
// out record (which may be the input record). allowarrayassign is only
// passed on; makearraypointers decides whether an array left unindexed at
// the end becomes a decayed pointer reference.
KETL_ref *KETL_PR_ParseRefArrayPointer(KETL_ref *out, KETL_ref *ref, int allowarrayassign, int makearraypointers);
// The same on an operand, read at the end.
KETL_sref KETL_PR_ParseArrayPointer(KETL_sref sref, int allowarrayassign, int makearraypointers);
// Entity fields (ent.field, ent.(expr), the alternative ent[expr] and
// ent^[expr]) and accessor members, each followed by the chain again.
KETL_ref *KETL_PR_ParseField(KETL_ref *out, KETL_ref *ref);

// ---------------------------------------------------------------------------
// assignment.cpp: the conditional and assignment operators, entered from
// the operator-expression loop with the left operand parsed
// ---------------------------------------------------------------------------
// a ? b : c and a ?: b, the "?" consumed; the reference that ends the
// expression at the conditional level.
KETL_ref *KETL_PR_ParseConditional(KETL_ref *out, KETL_ref *left);
// = and the compound forms at the assignment level (level: that level,
// flags: the caller's expression flags). A read-only reference to the
// stored value, or null when no assignment operator follows (nothing is
// consumed then).
KETL_ref *KETL_PR_ParseAssignment(KETL_ref *out, KETL_ref *left, int level, int flags);

// ---------------------------------------------------------------------------
// initialisers.cpp: the initialiser grammar
// ---------------------------------------------------------------------------
// Mode bits of an initialiser (passed on to the initialiser storage).
enum {
    KETL_INIT_WRAP = 0x1,       // a function value wraps the previous body
    KETL_INIT_REPLACE = 0x2     // an existing body may be replaced without a diagnostic
};
// The initialiser (after "=") or body of a named definition.
void KETL_PR_ParseInitializerDef(KETL_def *def, unsigned int mode);
// 1 when the value was written as a compile-time initial value.
int KETL_PR_ParseInitializerType(int arraysize, KETL_def *def, KETL_sref target, int bitofs, unsigned int mode);
// The target when assigned, the null operand when run-time stores were
// emitted; a function value aimed at a temporary without a definition is the
// value itself.
KETL_sref KETL_PR_ParseInitializerType_Internal(int arraysize, KETL_def *def, KETL_sref target, int bitofs,
                                                unsigned int mode);
// A compound literal of the type in a temporary.
KETL_sref KETL_PR_ParseInitializerTemp(KETL_type *type);
// The default value of a parameter or member (after its "=").
KETL_sref KETL_PR_ParseDefaultInitialiser(KETL_type *type);

// ---------------------------------------------------------------------------
// callargs.cpp: call arguments; intrinsics.cpp: intrinsic calls
// ---------------------------------------------------------------------------
// The 8 parameter globals and the 128 extra ones.
#define KETL_MAX_CALLARGS 136
// A call of the referenced function, "(" consumed; consumes the arguments
// and ")". *out receives the result (one reference on its temporary).
KETL_sref *KETL_PR_ParseFunctionCall(KETL_sref *out, KETL_ref *funcref);
// The call compiled inline when the called function (a function type, no
// object) is one of the intrinsic words; false, nothing consumed, otherwise.
// The function operand's reference is taken over when true is returned.
bool KETL_PR_ParseIntrinsicCall(KETL_sref *out, KETL_sref func);

// bodies.cpp, statements.cpp, loops.cpp, switch.cpp, statesyntax.cpp:
// function bodies, statements, conditionals and loops, switch statements
// and the state syntax
// ---------------------------------------------------------------------------
// Statements nested one inside another deeper than this are refused with an
// error, so that the recursion of the statement parser stays bounded.
#define KETL_MAX_STATEMENTDEPTH 1000
// Statements being compiled, each inside the one before (statements.cpp).
inline int ketl_statementdepth;
// The most statements a for loop's update may compile to (loops.cpp).
#define KETL_MAX_FORUPDATE 256

// The function record of what follows a function definition: a builtin
// number or a body. mode: PIF_* bits of the code generator (1 wrap, 4
// accumulate, 8 call the previous body first). def may be null (a nested
// function that is not static).
KETL_function *KETL_PR_ParseImmediateStatements(KETL_def *def, KETL_type *type, unsigned int mode);
// The builtin number an integral immediate gives; 0 or more, else a parse error.
int KETL_PR_BuiltinNumber(void);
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
// Points the entries [from, count) of a list of pending jumps at a target.
void KETL_PR_PatchJumpList(const int *list, int from, int count, int target);
// A loop or a switch while it is compiled: where the breaks, continues and
// cases of its body begin in the lists of the function being compiled. A
// nested one takes its own entries first; what it leaves goes on to the
// enclosing one.
struct KETL_JumpBlock {
    int breaks = num_breaks;
    int continues = num_continues;
    int cases = num_cases;
    // Points the breaks (continues) added since the start at a target and
    // drops them from the list.
    void EndBreaks(int target);
    void EndContinues(int target);
    // Drops the cases added since the start (the switch has dispatched them).
    void EndCases() { num_cases = cases; }
};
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
// Holds one level of that nesting while it lives (the error past the limit).
[[noreturn]] void KETL_PR_ExprTooDeep(void);
struct KETL_PR_ExprDepth {
    KETL_PR_ExprDepth() {
        if (++ketl_exprdepth > KETL_MAX_EXPRDEPTH) KETL_PR_ExprTooDeep();
    }
    ~KETL_PR_ExprDepth() { ketl_exprdepth--; }
    KETL_PR_ExprDepth(const KETL_PR_ExprDepth &) = delete;
    KETL_PR_ExprDepth &operator=(const KETL_PR_ExprDepth &) = delete;
};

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
// asm.cpp: inline assembly
// ---------------------------------------------------------------------------
// One instruction (or a "local" declaration) up to and including its ";".
void KETL_PR_ParseAsm(void);

// ---------------------------------------------------------------------------
// shared declarations awaiting their owner
// ---------------------------------------------------------------------------
// Declarations no helper builds yet: structs and unions, entity classes.
KETL_type *KETL_PR_ParseStruct(int kind);
KETL_type *KETL_PR_ParseEntClass(void);
