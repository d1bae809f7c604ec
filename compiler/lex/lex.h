// zarnketl: lexer and preprocessor. Tokens and the token interface,
// diagnostics, macros, directives and includes.
#pragma once

#include "../driver/ketl.h"

// ---------------------------------------------------------------------------
// lex.cpp: token state and the token interface
// ---------------------------------------------------------------------------
enum { tt_eof = 0, tt_name = 1, tt_punct = 2, tt_immediate = 3 };
inline char pr_token[8192];              // text of the current token
inline int pr_token_type;
inline int pr_token_line;
inline int pr_token_line_last;           // line stamped on statements
inline char *pr_file_p;                  // reading position
inline char *pr_line_start;              // start of the current line
inline int pr_source_line;
inline const char *s_filen;              // current file name
inline int s_filed;                      // its offset in the string table
inline const char *s_unitn;              // current source unit name
inline int pr_immediate_strlen;          // length of the last string immediate

void KETL_PR_Lex(void);
void KETL_PR_LexWhitespace(int countingonly);
char *KETL_PR_NewLine(int nodirective);
void KETL_PR_ClearGrabMacros(int keep);
void KETL_PR_ClearImmediateString(void);

// ---------------------------------------------------------------------------
// diag.cpp: diagnostics and error recovery
// ---------------------------------------------------------------------------
inline KETL_function *errorscope;        // function named by the last scope line

int KETL_PR_Warning(int type, const char *file, int line, const char *fmt, ...) KETL_PRINTF(4, 5);
int KETL_PR_ParseWarning(int type, const char *fmt, ...) KETL_PRINTF(2, 3);
void KETL_PR_Note(int type, const char *file, int line, const char *fmt, ...) KETL_PRINTF(4, 5);
[[noreturn]] void KETL_PR_ParseError(int errortype, const char *fmt, ...) KETL_PRINTF(2, 3);
[[noreturn]] void KETL_PR_ParseErrorPrintDef(int errortype, KETL_def *def, const char *fmt, ...) KETL_PRINTF(3, 4);
[[noreturn]] void KETL_PR_ParseErrorPrintSRef(int errortype, KETL_sref sref, const char *fmt, ...) KETL_PRINTF(3, 4);
void KETL_PR_ParsePrintDef(int warningtype, KETL_def *def);
void KETL_PR_ParsePrintSRef(int warningtype, KETL_sref sref);
void KETL_PR_SkipToSemicolon(void);
void KETL_PR_ResetErrorScope(void);

// ---------------------------------------------------------------------------
// macros.cpp: macro engine
// ---------------------------------------------------------------------------
#define MAXCONSTANTPARAMS 32
#define MAXCONSTANTPARAMLENGTH 32
#define MAXCONSTANTNAMELENGTH 64
struct PrecompilerConstant {
    char name[MAXCONSTANTNAMELENGTH];
    char *value;
    char params[MAXCONSTANTPARAMS][MAXCONSTANTPARAMLENGTH];
    int numparams;                       // -1 for an object-like macro
    uint16_t state;                      // bits 0-9 active count, 11 directives, 12 variadic
    const char *fromfile;
    int fromline;
    int namelen;
};
enum { CONST_USEMASK = 0x3FF, CONST_EVILMASK = 0x800, CONST_VARARGS = 0x1000 };
inline HashTable compconstantstable;
inline int expandedemptymacro;

PrecompilerConstant *KETL_PR_DefineName(const char *name, const char *value);
int KETL_PR_UndefineName(const char *name);
PrecompilerConstant *KETL_PR_CheckCompConstDefined(const char *name);

// ---------------------------------------------------------------------------
// directives.cpp: directives, conditions, pragmas and includes
// ---------------------------------------------------------------------------
struct IncludeChunk {
    IncludeChunk *prev;
    const char *filename;
    int line;
    char *currentdatapoint;
    PrecompilerConstant *cnst;
    char *datastart;
};
#define KETL_MAX_INCLUDEDIRS 8
inline IncludeChunk *currentchunk;
inline char ketlincludedir[KETL_MAX_INCLUDEDIRS][256];

void KETL_PR_CloseProcessor(void);
void KETL_PR_AddIncludePath(const char *dir);
int KETL_FindBestInclude(const char *name, const char *parent, int kind);
int KETL_PR_SimpleGetToken(void);
int KETL_PR_UnInclude(void);
char *KETL_PR_IncludeChunkEx(char *data, int duplicate, const char *filename, PrecompilerConstant *cnst);
int KETL_JoinPaths(char *out, size_t outsize, const char *relative, const char *base);

// ---------------------------------------------------------------------------
// typenames.cpp: type interning, comparison and naming
// ---------------------------------------------------------------------------
KETL_type *KETL_TypeForName(const char *name);
