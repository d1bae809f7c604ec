// zarnketl: lexer and preprocessor, standing on the ground. Tokens and the
// token interface, macros, directives, pragmas and includes. The reading
// position (pr_file_p, pr_source_line, s_filen, currentchunk, ...) has its
// home in the ground, which reads it for messages.
//
// Every global declared here is reset by KETL_PR_ResetLexer (state.cpp),
// which the compile start and end run.
#pragma once

#include <vector>

#include "ground.h"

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
inline char *pr_line_start;              // start of the current line
inline int pr_bracelevel;                // brace depth, 0 at global scope; the parser reads it
inline KETL_type *pr_classtype;          // class whose member body is compiled (type parser)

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

// Error recovery after a parse error: leaves open macro expansions, then
// skips past the next ";" at brace depth 0.
void KETL_PR_SkipToSemicolon(void);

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
    // The chunk name ("file:line:name") last made for an expansion, with the
    // file name (by identity) and line it was made from: an expansion from
    // the same place takes it again instead of a new hunk copy.
    const char *chunkname;
    const char *chunkfrom;
    int chunkline;
};
enum { CONST_USEMASK = 0x3FF, CONST_EVILMASK = 0x800, CONST_VARARGS = 0x1000 };
inline HashTable compconstantstable;       // the defined macros, by name
inline int expandedemptymacro;             // set by every expansion; the parser reads it

// Bounds on how much one line of source text or one unit may expand, so
// that macros expanding to several copies of the next one (growing as 2^n)
// end with an error instead of exhausting time and memory.
#define KETL_MAX_LINE_EXPANSIONS 65536
#define KETL_MAX_UNIT_EXPANSIONS (1 << 22)
inline int ketl_lineexpansions;            // expansions since a file's own text last began a line (KETL_PR_NewLine)
inline int ketl_unitexpansions;            // expansions in the unit being compiled (the parser's units save it)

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
// includes.cpp: the include chunk stack, include directories, the once list
// and the include search; directives.cpp: directive lines, conditions,
// pragmas and the include directives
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
// The condition evaluator's nesting (ketl_conditiondepth) is bounded so that
// no line can exhaust the stack.
#define KETL_MAX_CONDITIONDEPTH 2048     // evaluator calls; six per bracket level
inline char ketlincludedir[KETL_MAX_INCLUDEDIRS][256];

// Files that ran the once pragma during this compile.
struct IncludeOnce {
    IncludeOnce *next;
    const char *filename;
};
inline IncludeOnce *ketlincludeonced;
inline int ketl_unitdepth;               // include-list and source-list units being compiled
inline int ketl_conditiondepth;          // nesting of the condition evaluator
inline int ketl_ifdepth;                 // open conditional blocks whose branch is compiled
inline IncludeChunk *ketl_freechunks;    // popped chunk records (hunk memory) for the next pushes to reuse

// Where each open conditional block of ketl_ifdepth began, innermost last
// (directives.cpp): a unit that ends with blocks still open names them.
struct KETL_OpenCondition {
    const char *file;                    // s_filen at the opening directive
    int line;
    bool reported;                       // already named at the end of a unit
};
inline std::vector<KETL_OpenCondition> ketl_openconditions;

// The parser's unit compiler (KETL_Include), which stands above the lexer:
// the include search hands it the files to compile as units of their own
// (kind 1 an include list's entry, 2 a source-list entry or root file).
// The compile start installs it; without it such a file is a fatal error.
inline int (*ketl_compileunit)(const char *path, int kind);
// The merge importer (KETL_ImportProgs, in the image layer above) that the
// "#merge" directive calls; the compile start installs it.
inline void (*ketl_importprogs)(const char *path);

void KETL_PR_CloseProcessor(void);
void KETL_PR_AddIncludePath(const char *dir);
int KETL_FindBestInclude(const char *name, const char *parent, int kind);
int KETL_PR_IncludeFile(const char *path);
void KETL_PR_IncludeOnce(void);
void KETL_PR_PrintMacroChain(void);
void KETL_PR_Precompiler(void);
void KETL_PR_SkipToEndOfLine(int warn);
int ParsePrecompilerIf(int level);
int KETL_PR_FalsePreProcessorIf(int after_taken_branch, int start_line);
int KETL_PR_SimpleGetToken(void);
void KETL_PR_SimpleGetString(void);
int KETL_PR_UnInclude(void);
// Warns about every conditional block opened since there were `from` open
// ones and still open, naming the line where it opened (once each).
void KETL_PR_ReportOpenConditions(size_t from);
char *KETL_PR_IncludeChunkEx(char *data, int duplicate, const char *filename, PrecompilerConstant *cnst);
char *KETL_PR_IncludeChunk(char *data, int duplicate, const char *filename);

// ---------------------------------------------------------------------------
// state.cpp: resetting the lexer's state
// ---------------------------------------------------------------------------
// Every global of the lexer back to its starting value; the heap it holds
// is freed, what pointed into the hunk is forgotten.
void KETL_PR_ResetLexer(void);
