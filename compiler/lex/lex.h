// zarnketl: lexer and preprocessor. Tokens and the token interface,
// diagnostics, macros, directives and includes.
#pragma once

#include "../driver/ketl.h"

// ---------------------------------------------------------------------------
// lex.cpp, lexnum.cpp, lexstr.cpp: token state and the token interface
// ---------------------------------------------------------------------------
enum { tt_eof = 0, tt_name = 1, tt_punct = 2, tt_immediate = 3 };   // TokenKind

// Value of an immediate: 12 bytes, read by the member its type names.
#pragma pack(push, 4)
union KETL_eval {
    float _float;
    int32_t _int;
    uint32_t _uint;
    int64_t _int64;
    uint64_t _uint64;
    double _double;
    float vector[3];
};
#pragma pack(pop)
static_assert(sizeof(KETL_eval) == 12, "12-byte immediate");

#define KETL_MAX_TOKEN 8192
inline char pr_token[KETL_MAX_TOKEN];    // text of the current token
inline int pr_token_type;                // TokenKind of the current token
inline int pr_token_line;                // line of the current token
inline int pr_token_line_last;           // line stamped on statements
alignas(8) inline KETL_eval pr_immediate;  // value of an immediate token
inline KETL_type *pr_immediate_type;     // its basic type record
inline char pr_immediate_string[KETL_MAX_TOKEN];   // bytes of a string immediate
inline int pr_immediate_strlen;          // length of the last string immediate
inline char *pr_token_precomment;        // comment captured ahead of the token, or null
inline char *pr_file_p;                  // reading position; null after "#eof"
inline char *pr_line_start;              // start of the current line
inline int pr_source_line;
inline const char *s_filen;              // current file name
inline int s_filed;                      // its offset in the string table
inline const char *s_unitn;              // current source unit name

// Frame macros of model frame lists ("$frame" words).
#define KETL_MAX_FRAMEMACROS 8192
struct FrameMacro {
    char name[64];
    int value;
    const char *fromfile;                // s_filen at the definition, compared by identity
};
inline FrameMacro pr_framemacro[KETL_MAX_FRAMEMACROS];
inline int pr_nummacros;                 // frame macros in use
inline int pr_macrovalue;                // next frame number
inline int pr_savedmacro = -1;           // reset by "$flush" and KETL_PR_ClearGrabMacros
inline char pr_framemodelname[64];       // set by "$modelname"

// Punctuation spellings and the token text each produces (same order).
#define KETL_NUM_PUNCTUATION 56
extern const char *const pr_punctuation[KETL_NUM_PUNCTUATION];
extern const char *const pr_punctuationremap[KETL_NUM_PUNCTUATION];

void KETL_PR_Lex(void);
void KETL_PR_Expect(const char *text);
int KETL_PR_CheckToken(const char *text);
int KETL_PR_CheckTokenComment(const char *text, char **slot);
int KETL_PR_PeekToken(const char *text);
int KETL_PR_CheckImmediate(const char *text);
int KETL_PR_CheckName(const char *text);
int KETL_PR_CheckKeyword(int enabled, const char *text);
char *KETL_PR_ParseName(void);
void KETL_PR_LexWhitespace(int countingonly);
char *KETL_PR_NewLine(int nodirective);
void KETL_PR_LexComment(char **slot);
void KETL_PR_ClearGrabMacros(int keep);
void KETL_PR_ClearImmediateString(void);
int KETL_PR_LexInteger(void);

// Readers inside the lexer, shared between its files.
void KETL_PR_LexString(void);
unsigned int KETL_PR_LexEscapedCodepoint(void);
void KETL_PR_LexNumber(void);
void KETL_PR_LexCharOrVector(void);
int KETL_PR_LexMacroName(void);
void KETL_PR_MacroFrame(const char *name, int value, int force);
int KETL_PR_FindMacro(const char *name);
void KETL_PR_ExpandMacro(void);
[[noreturn]] void KETL_PR_TokenTooLong(void);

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
// macros.cpp, builtins.cpp: macro engine and built-in macros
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
inline HashTable compconstantstable;       // the defined macros, by name
inline int expandedemptymacro;             // set by every expansion; the parser reads it

// Text of a function-like expansion while it is built; heap memory.
struct KETL_ExpandBuffer {
    char *data;
    size_t length;
    size_t capacity;
};

PrecompilerConstant *KETL_PR_DefineName(const char *name, const char *value);
int KETL_PR_UndefineName(const char *name);
void KETL_PR_PreProcessor_Define(int append);
PrecompilerConstant *KETL_PR_CheckCompConstDefined(const char *name);
int KETL_PR_CheckCompConst(void);
const char *KETL_PR_CheckCompConstString(const char *name);
void KETL_PR_ExpandStrCat(KETL_ExpandBuffer *buffer, const char *text, size_t length);
char *KETL_PR_GetDefinesList(void);
void KETL_PR_GetDefinesListEnumerate(void *ctx, void *data);
char *KETL_PR_CheckCompConstTooltip(const char *name, char *buffer, char *bufferend);

// Built-in macros, whose text is computed at each use (builtins.cpp).
#define KETL_BUILTIN_TEXTSIZE 256            // bytes of a built-in's text buffer
char *KETL_PR_CheckBuiltinCompConst(const char *name, char *buffer);
char *KETL_PR_PopenMacro(const char *name, const char *command, char *buffer);
struct tm *KETL_CurrentTime(void);

// ---------------------------------------------------------------------------
// directives.cpp: directives, conditions, pragmas and includes
// ---------------------------------------------------------------------------
struct IncludeChunk {
    IncludeChunk *prev;
    const char *filename;                // s_filen before the chunk was pushed
    int line;
    char *currentdatapoint;
    PrecompilerConstant *cnst;
    char *datastart;
    const char *includedfile;            // path of an included file's text, else null
};
#define KETL_MAX_INCLUDEDIRS 8
#define KETL_MAX_INCLUDEDEPTH 64         // nested includes and include-list units
inline IncludeChunk *currentchunk;
inline char ketlincludedir[KETL_MAX_INCLUDEDIRS][256];

// Files that ran the once pragma during this compile.
struct IncludeOnce {
    IncludeOnce *next;
    const char *filename;
};
inline IncludeOnce *ketlincludeonced;
inline int ketl_ifdepth;                 // open conditional blocks whose branch is compiled
inline int ketl_asmopened;               // the wrasm pragma opened a listing in this run

void KETL_PR_CloseProcessor(void);
void KETL_PR_AddIncludePath(const char *dir);
int KETL_FindBestInclude(const char *name, const char *parent, int kind);
void KETL_PR_Precompiler(void);
void KETL_PR_SkipToEndOfLine(int warn);
int ParsePrecompilerIf(int level);
int KETL_PR_FalsePreProcessorIf(int after_taken_branch, int start_line);
int KETL_PR_SimpleGetToken(void);
void KETL_PR_SimpleGetString(void);
int KETL_PR_UnInclude(void);
char *KETL_PR_IncludeChunkEx(char *data, int duplicate, const char *filename, PrecompilerConstant *cnst);
char *KETL_PR_IncludeChunk(char *data, int duplicate, const char *filename);
int KETL_JoinPaths(char *out, size_t outsize, const char *relative, const char *base);

// ---------------------------------------------------------------------------
// typenames.cpp: type interning, comparison and naming
// ---------------------------------------------------------------------------
#define KETL_MAX_PARMNAMES 136
// Parameter names of the outermost function type being read; the type
// parser fills it, KETL_PR_MakeThiscall shifts it to make room for "this".
inline char pr_parm_names[KETL_MAX_PARMNAMES][256];

// The comparisons return 0 when the types count as the same, 1 otherwise.
int typecmp_strict(KETL_type *a, KETL_type *b);
int typecmp(KETL_type *a, KETL_type *b);
int typecmp_lax(KETL_type *a, KETL_type *b);
KETL_type *KETL_PR_FindType(KETL_type *type);
KETL_type *KETL_PR_DuplicateType(KETL_type *in, int deep);
KETL_type *KETL_PR_PointerType(KETL_type *pointsto);
KETL_type *KETL_PR_FieldType(KETL_type *pointsto);
KETL_type *KETL_PR_GenFunctionType(KETL_type *rettype, KETL_param *args, int numargs);
KETL_type *KETL_PR_MakeThiscall(KETL_type *orig, KETL_type *thistype);
KETL_type *KETL_TypeForName(const char *name);
char *TypeName(KETL_type *type, char *buffer, int size);
void Q_strlcat(char *buffer, const char *text, int size);
