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
#define KETL_NAMEBUFFER 256   // a name with its NUL: longer ones are refused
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
inline int pr_macroswritten;             // entries written since the lexer was reset (the rest are zero)
inline int pr_macrovalue;                // next frame number
inline int pr_savedmacro = -1;           // reset by "$flush" and KETL_PR_ClearGrabMacros
inline char pr_framemodelname[64];       // set by "$modelname"

// Punctuation spellings and the token text each produces (same order).
#define KETL_NUM_PUNCTUATION 56
extern const char *const pr_punctuation[KETL_NUM_PUNCTUATION];
extern const char *const pr_punctuationremap[KETL_NUM_PUNCTUATION];

// Token ids: each token carries the id of its text, so that the parser
// compares integers. Punctuation has one id per token text the table above
// produces ("->" reads as "." and has none of its own); a string or other
// immediate whose text equals such a text carries its id too, as
// KETL_PR_Expect accepts any kind of token.
enum KETL_TokenId {
    TOK_NONE,
    TOK_ANDAND, TOK_OROR, TOK_SPACESHIP, TOK_LE, TOK_GE, TOK_EQ, TOK_NE, TOK_DIVEQ, TOK_MULEQ, TOK_ADDEQ,
    TOK_SUBEQ, TOK_OREQ, TOK_ANDNOTEQ, TOK_ANDEQ, TOK_INC, TOK_DEC, TOK_XOREQ, TOK_SCOPE, TOK_SEMICOLON,
    TOK_COMMA, TOK_NOT, TOK_POW, TOK_STAR, TOK_SLASH, TOK_LPAREN, TOK_RPAREN, TOK_MINUS, TOK_PLUS,
    TOK_ASSIGN, TOK_LBRACKET, TOK_RBRACKET, TOK_LBRACE, TOK_RBRACE, TOK_ELLIPSIS, TOK_RANGE, TOK_DOT,
    TOK_CROSS, TOK_SHLEQ, TOK_SHL, TOK_LT, TOK_SHREQ, TOK_SHR, TOK_GT, TOK_QUESTION, TOK_HASH, TOK_AT,
    TOK_AMP, TOK_PIPE, TOK_PERCENT, TOK_XORXOR, TOK_CARET, TOK_TILDE, TOK_COLON,
    KETL_NUM_TOKENIDS
};
extern const char *const pr_tokentext[KETL_NUM_TOKENIDS];   // the text of each id ("" for none)
inline int pr_token_id;                  // KETL_TokenId of the current token's text
// The id of a punctuation token text, or -1 when no token has that text.
int KETL_PR_PunctuationId(const char *text);

// Keywords (keywords.cpp): one table of {id, text, switch}. A switch is
// the keyword's option from the option table, or one that is always on
// (ketl_keywordon) or always off (ketl_keywordoff, for a word that counts
// only with its "__" prefix).
enum KETL_KeywordId {
    KW_NONE,
    KW_ACCESSOR, KW_ACCUMULATE, KW_ASM, KW_AUTO, KW_BREAK, KW_CASE, KW_CHAR, KW_CLASS, KW_CODESYS, KW_CONST,
    KW_CONTINUE, KW_DEFAULT, KW_DEPRECATED, KW_DO, KW_DOUBLE, KW_ELSE, KW_ENTITY, KW_ENUM, KW_ENUMFLAGS,
    KW_EXIT, KW_EXTERN, KW_EXTERNAL, KW_FLOAT, KW_FOR, KW_FUNCTION, KW_GOTO, KW_IF, KW_IGNORE, KW_IN,
    KW_INLINE, KW_INOUT, KW_INT, KW_INTEGER, KW_LENGTH, KW_LOCAL, KW_LONG, KW_LOOP, KW_NONSTATIC, KW_NOREF,
    KW_NOSAVE, KW_NOT, KW_OBJDATA, KW_OBJECT, KW_OPTIONAL, KW_OUT, KW_PFUNC, KW_REAL, KW_REGISTER, KW_RETURN,
    KW_SHARED, KW_SHORT, KW_SIGNED, KW_SIZEOF, KW_STATE, KW_STATIC, KW_STRING, KW_STRIP, KW_STRUCT, KW_SWITCH,
    KW_SYSTEM, KW_THINKTIME, KW_TYPEDEF, KW_UNION, KW_UNSIGNED, KW_UNTIL, KW_UNUSED, KW_USED, KW_USING,
    KW_VAR, KW_VECTOR, KW_VOLATILE, KW_WEAK, KW_WHILE, KW_WRAP, KW_BOOL,
    KETL_NUM_KEYWORDS
};
struct KETL_keyword {
    int id;
    const char *text;
    const int *enabled;
};
extern const KETL_keyword ketl_keywords[KETL_NUM_KEYWORDS];   // by id; row 0 is no keyword
extern const int ketl_keywordon, ketl_keywordoff;
// How the current token's text spells its keyword: exactly, in another
// case, or after a "__" prefix (compared without regard to case).
enum { KWFORM_EXACT, KWFORM_CASE, KWFORM_PREFIXED };
inline int pr_token_keyword;             // KETL_KeywordId the current token's text spells, or KW_NONE
inline int pr_token_keywordform;         // how it spells it
// The keyword a name spells exactly (case and prefix counting), or KW_NONE.
int KETL_PR_KeywordOf(const char *name);
// Sets pr_token_id and the keyword of the current token from the first
// length bytes of pr_token (the lexer calls it for every token it reads;
// code that rewrites pr_token calls it again).
void KETL_PR_IdentifyToken(size_t length);
// The keyword of a name just read (a name is no punctuation: its id is none).
void KETL_PR_IdentifyName(size_t length);

void KETL_PR_Lex(void);
// One token of lookahead: KETL_PR_PeekNext reads the token after the
// current one (once) and keeps it; the next KETL_PR_Lex makes it current.
// Until then the current token, and the file and line messages name, stay
// as they were. adjacent: it begins right where the current token ends, in
// the same text (no blank, comment or end of a text between them).
struct KETL_Lookahead {
    int type;                            // TokenKind
    int id;                              // KETL_TokenId
    int keyword;                         // KETL_KeywordId
    bool adjacent;
    char firstchar;                      // its first character in the source
};
const KETL_Lookahead &KETL_PR_PeekNext(void);
bool KETL_PR_HoldsLookahead(void);
// Forgets the lookahead (a unit compiled in the middle of another ends
// with none of its own left).
void KETL_PR_DropLookahead(void);
// The current token goes back to be read next, behind a punctuation token
// (by id) that becomes the current one.
void KETL_PR_InsertPunctuation(int id);
inline char *pr_token_start;             // where the token last read began in its text
void KETL_PR_Expect(const char *text);
void KETL_PR_Expect(int id);
int KETL_PR_CheckToken(const char *text);
// 1 and the next token read when the current token is that punctuation
// (inline: the parser asks it at nearly every token).
inline int KETL_PR_CheckToken(int id) {
    if (pr_token_type != tt_punct || pr_token_id != id)
        return 0;
    KETL_PR_Lex();
    return 1;
}
int KETL_PR_CheckTokenComment(const char *text, char **slot);
int KETL_PR_CheckTokenComment(int id, char **slot);
int KETL_PR_PeekToken(const char *text);
// 1 when the current token is that punctuation; consumes nothing.
inline int KETL_PR_PeekToken(int id) {
    return pr_token_type == tt_punct && pr_token_id == id;
}
int KETL_PR_CheckImmediate(const char *text);
int KETL_PR_CheckName(const char *text);
int KETL_PR_CheckKeyword(int enabled, const char *text);
// 1 and the next token read when the current token is the keyword: written
// with a "__" prefix it is always accepted, else only while its switch is on
// (and, unless names ignore case, only as written in the table). Inline: the
// declaration parsers ask it for many keywords at each token.
inline int KETL_PR_CheckKeyword(int enabled, int id) {
    if (pr_token_keyword != id || id == KW_NONE)
        return 0;
    if (pr_token_keywordform != KWFORM_PREFIXED) {
        if (!enabled)
            return 0;
        if (pr_token_keywordform == KWFORM_CASE && !flag_caseinsensitive)
            return 0;
    }
    KETL_PR_Lex();
    return 1;
}
char *KETL_PR_ParseName(void);
// KETL_PR_ParseName into the caller's buffer, for a name used only while
// the caller runs (no hunk copy).
// *hash gets the name's Hash_SymbolKey, made while it is copied.
const char *KETL_PR_ParseNameInto(char (&buffer)[KETL_NAMEBUFFER], unsigned int *hash);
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
// The first characters (without regard to case) of every name ever defined
// as a macro since the lexer was reset: a name whose first character is not
// among them is no macro, and the table need not be searched.
inline uint32_t ketl_macrofirstchars[8];
// Whether the name at p may be a macro use: a defined macro's first
// character, or the "__" of a built-in macro.
inline bool KETL_PR_MayBeMacroUse(const char *p) {
    unsigned char first = (unsigned char)KETL_AsciiLower((unsigned char)p[0]);
    return (ketl_macrofirstchars[first >> 5] >> (first & 31) & 1) || (p[0] == '_' && p[1] == '_');
}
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
// and the include search; directives.cpp: directive lines, conditions and
// the include directives; pragmas.cpp: the pragmas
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
// Requires the reading position at a line's first non-blank character; runs the directive a "#" there names.
void KETL_PR_Precompiler(void);
void KETL_PR_SkipToEndOfLine(int warn);
// What the directives and the pragmas share.
#define KETL_DIRECTIVE_TEXTSIZE 1024     // longest text a directive keeps (error texts, pragma arguments, names)
// Moves the reading position over blanks.
inline void KETL_PR_SkipBlanks(void) {
    while (KETL_IsBlank(*pr_file_p))
        pr_file_p++;
}
// Requires the reading position behind the word "pragma"; runs the pragma and leaves the position at the line's end.
void KETL_PR_Pragma(void);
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
