// zarnketl: the progs decompiler, standing on the ground alone. It reads a
// progs image of any record form, names what the image names and what it
// leaves unnamed, turns every function back into QuakeC with its control
// flow recovered, and writes the declarations and functions into virtual
// files that the decompile mode then writes to disk.
//
// Files: reader.cpp (the image read into the decompiler's tables),
// symbols.cpp (lookups by offset and name, names made for what the image
// leaves unnamed), types.cpp and builtins.cpp (type texts, the builtin
// table, return types and prototypes), analysis.cpp (one function's
// blocks, words, types and temporaries), expressions.cpp (operand and
// value texts), statements.cpp (one statement's text), controlflow.cpp
// (loops, conditions and switches), declarations.cpp (globals, fields and
// functions into their files), vfiles.cpp (the virtual files), listing.cpp
// (the statement listing), output.cpp (the entry points: decompile an
// image, write its files).
//
// Everything the decompiler reads from an image is outside input: sections
// and records are checked against the image before use, every lookup by
// offset is bounded, and a damaged image is refused with a message.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "decompile.h"
#include "ground.h"

// ---------------------------------------------------------------------------
// The image as the decompiler holds it
// ---------------------------------------------------------------------------
struct DeStatement {
    uint32_t op;            // the opcode (a row of pr_opcodes)
    uint32_t a, b, c;       // widened to 32 bits; branch offsets sign-extended
};

struct DeFunction {
    int32_t first_statement;   // 0 or negative for a builtin (minus its number)
    int32_t parm_start;        // the first parameter word
    int32_t locals;            // words of parameters and locals from parm_start
    int32_t profile;
    std::string name;
    std::string file;
    int32_t s_file;            // the file name's string offset: functions of one file share it
    int32_t numparms;
    uint8_t parm_size[8];
    bool madename = false;     // the image names it nowhere: "function%i"
};

struct DeDef {
    uint32_t type;          // kind in bits 0-14, 0x8000 saved, 0x10000 array (set here)
    uint32_t ofs;
    std::string name;
};

enum {
    DEF_SAVEDBIT = 0x8000,
    DEF_ARRAYBIT = 0x10000,
    DEF_KINDMASK = 0x7FFF
};

// Reserved global words.
enum { OFS_NULL = 0, OFS_RETURN = 1, OFS_PARM0 = 4, OFS_SIZE = 3, OFS_RESERVED_END = 28 };
inline int ofs_parms(int k) { return OFS_PARM0 + 3 * k; }

// A virtual output file: a named text buffer (the list ketl_vfiles, newest first).
struct VFile {
    size_t len;             // used length
    size_t size;            // buffer size
    char *data;             // heap buffer
    int reserved;           // always 0
    VFile *next;
    char name[1];           // NUL-terminated, stored inline
};
inline VFile *ketl_vfiles;

// An array the image leaves unnamed: its words from the base.
struct DecompArray {
    uint32_t base;
    int kind;
    int count;
    int size;               // words per element
};

// A local array whose generated accessors remain while its name is gone.
struct DecompLocalArray {
    std::string name;
    uint32_t base;
    int kind, count;
    int owner;              // the function whose locals hold it
};

// How the functions use a global the image does not name.
struct DecompHiddenVotes {
    int strong[ev_numkinds] = {0};
    int weak[ev_numkinds] = {0};
    bool vectorstart = false;
};

// One decompile: every table the decompiler fills. DecompileReset empties it.
struct KETL_Decompiler {
    // The image (reader.cpp).
    std::string destrings;          // the string section and one NUL more
    int strofs = 0;                 // the section's size
    std::vector<DeStatement> destatements;
    std::vector<DeFunction> defunctions;
    std::vector<DeDef> globals, defields;
    std::vector<uint32_t> pr_globals;   // the globals, with room for the moved definitions
    int numpr_globals = 0;
    uint32_t version = 0, crc = 0, secondaryversion = 0;
    bool wide = false;              // 32-bit statements

    // Lookups (symbols.cpp).
    std::vector<std::pair<uint32_t, int>> globalsbyofs;          // sorted by offset
    std::unordered_map<std::string, int> globalbyname;
    std::unordered_map<std::string, int> fieldbyname;
    std::unordered_map<uint32_t, int> fieldbyofs;                // first field definition at an entity offset
    std::unordered_map<uint32_t, int> functionglobal;            // function index -> first global naming it
    std::unordered_map<uint32_t, std::vector<int>> fieldglobalsbyvalue;
    std::vector<int> globalofsdef;                               // per-offset cache, -2 when unset
    std::vector<uint8_t> storedinto;                             // words some STORE writes
    std::vector<uint8_t> written;                                // words any statement writes
    std::vector<int8_t> constkind;                               // kinds of the constants no definition types
    std::unordered_map<std::string, int> usednames;              // every name the output may meet
    std::vector<std::string> renamed;                            // per global: its name in the output, "" as read

    // Types and prototypes (types.cpp).
    std::vector<KETL_type> typerecords;
    std::vector<std::string> DecompileProfiles;                  // per function: its prototype
    std::vector<std::string> rettypes;                           // the return-type cache
    std::vector<int8_t> retstate;                                // 0 not yet, 1 being inferred, 2 cached
    std::vector<std::vector<int>> paramkinds;                    // per function: the kind of each parameter word
    std::vector<int> builtinrow;                                 // per function: its builtin row, 0 none
    std::vector<int> builtinmaxargs;                             // per builtin: most arguments a call passes
    std::vector<uint8_t> skipfunction;                           // generated functions not written
    std::vector<std::string> arrayaccessor;                      // per function: the array it reads or writes, or ""
    std::vector<uint8_t> accessorsets;                           // per accessor: it stores an element
    std::vector<DecompLocalArray> localarrays;
    std::unordered_map<uint32_t, DecompArray> globalarrays;      // global arrays without definitions, by base
    std::unordered_map<uint32_t, int> fieldfunction;             // function field offset -> a function stored into it
    int inferdepth = 0;
    std::vector<std::vector<int>> callsites;                     // per function: the statements calling it
    std::unordered_map<int, std::unordered_map<uint32_t, std::vector<int>>> writers;   // per function: word -> writers

    // Output (declarations.cpp).
    VFile *progssrc = nullptr;      // Decompileprogssrc
    VFile *ofile = nullptr;         // Decompileofile
    std::string synth_name;
    int fake_name = 0;
    int position = 1;               // globals below this are declared
    std::vector<uint8_t> declared;  // per function: its prototype or body is written
    // Entity slots of the fields declared so far, by (slot << 8 | kind):
    // the field's name and type text.
    std::unordered_map<uint64_t, std::pair<std::string, std::string>> fieldslots;
    std::vector<uint8_t> hiddenglobal;   // words that hold a global the image does not name
    std::vector<int> hiddenkind;     // -1 not known, -ev_vector a word of a vector before it
    std::unordered_map<uint32_t, DecompHiddenVotes> hiddenvotes;
    bool collecthidden = false;

    // The run.
    int failures = 0;               // damaged functions, unsafe names
    std::vector<uint8_t> lostaddress;   // per function: it reaches a global through a constant address
    std::vector<int> functionends;
    std::vector<std::pair<int, int>> functionstarts;   // (first statement, function), sorted
    uint64_t work = 0, workbudget = UINT64_MAX;
    size_t outputbudget = SIZE_MAX; // bytes the virtual files may hold in all
    size_t output = 0;
};
inline KETL_Decompiler ketl_decomp;

// ---------------------------------------------------------------------------
// reader.cpp: reading the image
// ---------------------------------------------------------------------------
// The image's version code; throws KETL_CompileAbort after a message when
// the image is damaged.
int DecompileReadData(const char *name, const void *data, size_t size);
// The notice text inside the image, or "" with *present false.
std::string ReadProgsCopyright(const unsigned char *data, size_t size, bool *present);
const char *GetString(int offset);
// A message, and the decompile refused.
[[noreturn]] void DecompileFatal(const char *fmt, ...) KETL_PRINTF(1, 2);

// ---------------------------------------------------------------------------
// symbols.cpp: lookups and names
// ---------------------------------------------------------------------------
void DecompileBuildLookups(void);
void DecompileMoveReservedDefs(void);
void DecompileNameFunctions(void);
void DecompileFlagArrays(void);
uint32_t DecompileWord(uint32_t ofs);
float DecompileFloat(uint32_t ofs);
// The definition naming a word for a function: its index, or -1; *synth
// receives a name made for a word inside a parameter.
int GlobalAtOffset(int function, uint32_t ofs, std::string *synth);
int DecompileGetParameter(uint32_t ofs);
int DecompileFindGlobal(const char *name);
int DecompileFunctionGlobal(int index);
int GetField(const char *name);
const char *GetMatchingField(int fielddef);
int DecompileGetFieldTypeByDef(int globaldef);
std::string DecompileGetFieldNameIdxByFinalOffset2(uint32_t offset);
// The name a definition has in the output (a name the image gives that
// is no identifier is replaced).
const std::string &DecompileDefName(int def);
bool DecompileIsIdentifier(const std::string &name);
// A name no definition, field or function of the image has.
std::string DecompileFreshName(const std::string &wanted);
bool IsImmediateName(const std::string &name);
int DecompileFunctionEnd(int function);
// The function with code whose statements hold a statement, or -1.
int DecompileFunctionAt(int statement);
// Whether some statement writes the word.
bool DecompileWritten(uint32_t ofs);
// Counts work against the budget the image's size allows; a hostile image
// that would take far longer is refused.
void DecompileWork(uint64_t steps);
// The function whose index a constant word holds, or -1.
int DecompileFunctionValue(uint32_t value);
// The array a definition named "NAME[0]" begins: NAME, and the element
// count and size; false for any other definition.
bool DecompileArrayStart(int def, std::string *name, int *count, int *elementsize);

// ---------------------------------------------------------------------------
// types.cpp and builtins.cpp: types, builtins and prototypes
// ---------------------------------------------------------------------------
extern const char *const type_names[20];
struct DecompBuiltin {
    int number;
    const char *name;
    const char *prototype;      // the declaration up to the name, or null
    signed char ret;            // kind of the result, -1 void
    signed char parms[8];       // kinds of the parameters, -1 none
};
extern const DecompBuiltin builtins[120];
struct DecompFileName {
    const char *function;
    const char *file;
};
extern const DecompFileName filenames[31];

void DecompileMakeTypes(void);
std::string type_name(int def);
std::string DecompileKindName(int kind);
std::string DecompilePrintParameter(int def);
int DecompileBuiltin(int function);
std::string DecompileReturnType(int function);
// The kind of a function's result (ev_void for none), -1 while unknown.
int DecompileReturnKind(int function);
int DecompileKindFromText(const std::string &text);
std::string DecompileAgressiveType(int function, int statement, uint32_t ofs);
void DecompileCalcProfiles(void);
int TrySynthName(const char *functionname);
// The type text of a function value: the prototype of a function without
// its name.
std::string DecompileFunctionTypeText(int function);
// The kind of a builtin row's parameter k, -1 none.
int DecompileBuiltinParmKind(int row, int k);
// The function a call statement calls when it names one, else -1.
int DecompileCallee(int statement);
// Finds the statements that call each function.
void DecompileFindCallSites(void);
// The kind the function a store into a parameter slot feeds takes there, -1 none.
int DecompileSlotHint(int statement);
// The kinds of the constant words no definition types, from their uses.
void DecompileInferConstants(void);
// The kind an operand type of the opcode table stands for, -1 none.
int DecompileOpKind(KETL_type **type);

// ---------------------------------------------------------------------------
// analysis.cpp: one function taken apart
// ---------------------------------------------------------------------------
// How a word is read in a function.
enum WordClass {
    WORD_NAMED,         // a definition names it
    WORD_PARAM,         // a parameter word without a definition
    WORD_LOCAL,         // a local word without a definition
    WORD_HIDDEN,        // a global the image does not name
    WORD_TEMP,          // a temporary: its value is an expression
    WORD_RESERVED,      // the return value or a parameter slot
    WORD_CONST,         // an unnamed word nothing writes: a constant
    WORD_ARRAY          // a word of a local array without a definition
};



// A variable the decompiled function declares or names: parameters and
// locals without definitions, and temporaries kept in variables.
struct DecompVar {
    uint32_t ofs;
    int kind;               // ev_* of the variable
    std::string name;
    bool declare;           // declared as a local of the function
    std::string typetext;   // the type written, for fields and functions
    int arraycount = 0;     // elements of a local array
};

// One value a temporary word receives: where, and how it is read.
struct DecompTempDef {
    int statement;
    uint32_t ofs;
    int words;              // 1 or 3
    int kind;
    int reads = 0;          // reads before the next write or the block's end
    bool liveout = false;   // still read after the block
    bool partial = false;   // a read takes more words than this value
    bool spill = false;     // kept in a variable
};

// A switch as the image dispatches it.
struct DecompSwitch {
    int head;               // the SWITCH or the GOTO to the dispatch
    int dispatch;           // the first statement of the dispatch
    int bodyend;            // the body is [head + 1, bodyend)
    int exit;               // the statement after the dispatch
    uint32_t value;         // the word switched on
    int kind;
    struct Case {
        int target;
        int kind;           // 0 one value, 1 a range, 2 default, 3 zero
        uint32_t lo, hi;    // the words of the values
    };
    std::vector<Case> cases;
};

struct DecompFunctionInfo {
    int index;
    int first, end;                   // statements [first, end)
    uint32_t parmstart, parmwords, localend;
    std::vector<uint8_t> leader;      // per statement: starts a block
    std::vector<int> block;           // per statement: its block
    std::vector<int> blockstart;
    std::vector<int> maxbacksource;   // per statement: the last backward jump to it, or -1
    std::vector<uint8_t> jumpedto;    // per statement: some jump lands here
    std::vector<uint8_t> emitsline;   // per statement: written as a line of its own
    std::vector<uint8_t> forcespill;  // per statement: its result is kept in a variable
    std::vector<int> tempdef;         // per statement: its DecompTempDef, or -1
    std::vector<DecompTempDef> tempdefs;
    std::unordered_map<uint32_t, WordClass> classes;
    std::unordered_map<uint32_t, int> wordkind;   // inferred kinds of unnamed words
    std::unordered_map<uint32_t, uint32_t> arrayof;   // word of a local array -> its base
    std::unordered_map<uint32_t, DecompArray> arrays;  // by base
    std::vector<DecompVar> vars;
    std::unordered_map<uint32_t, int> varat;      // first word -> vars index
    std::unordered_map<int, DecompSwitch> switches;   // by head statement
    std::vector<uint8_t> inswitchtable;           // per statement: part of a dispatch
    std::unordered_map<int, std::vector<std::pair<int, int>>> caselabels;   // target -> (switch head, case)
    std::string error;                // why the function can't be decompiled
};

// Takes a function apart; false with info->error set when it is damaged.
bool DecompileAnalyseFunction(int function, DecompFunctionInfo *info);
WordClass DecompileWordClass(const DecompFunctionInfo &info, uint32_t ofs);
int JumpTarget(int statement);
bool IsConditional(int op);
bool IsCall(int op);
int CallArgCount(int op);
// The words a statement reads and writes through its operands.
struct DecompAccess {
    uint32_t ofs;
    int words;
    int kind;
    bool strong;            // the opcode needs this kind (not a plain copy)
    bool copy = false;      // a copy of a word or three: says nothing of the kind
};
void DecompileStatementAccess(int statement, std::vector<DecompAccess> *reads, std::vector<DecompAccess> *writes);
// The kind inferred for the parameters of the functions with code, from
// their bodies and their callers.
void DecompileInferParameters(void);

// ---------------------------------------------------------------------------
// expressions.cpp: operand and value texts
// ---------------------------------------------------------------------------
// An expression a temporary holds, with what it depends on.
struct DecompExpr {
    std::string text;
    std::string bare;                     // the text without the parentheses of a binary operation
    int kind = ev_void;
    int op = -1;                          // the opcode that made it, -1 for a name or value
    std::shared_ptr<DecompExpr> l, r;     // its operands where they matter
    bool constant = false;
    double number = 0;                    // the value of a numeric constant
    bool hascall = false;
    int firstcall = INT32_MAX;            // the statement of its first call
    bool readsmemory = false;             // fields, pointers, arrays
    bool readsglobals = false;            // globals a call could change
    std::vector<uint32_t> reads;          // the variable words read
    int depth = 0;                        // operations nested inside it
    bool surekind = false;                // its kind is a definition's, not a guess
};
typedef std::shared_ptr<DecompExpr> DecompExprP;
// The kind a one-word copy reads an operand as: the first word of whatever
// it is (-1 reads a value as it is).
enum { KIND_WORD = -2 };

std::string FloatToString(float value);
std::string DecompileString(int offset);
std::string DecompileValueString(int kind, const uint32_t *value);
std::string DecompileConstantText(int kind, uint32_t ofs, const char *function);
std::string DecompileStringLiteral(const char *text);

// ---------------------------------------------------------------------------
// statements.cpp and controlflow.cpp: one function's body
// ---------------------------------------------------------------------------
// Blocks nested deeper than this are refused (the compiler takes about as many).
#define KETL_DECOMP_MAXDEPTH 400

// What a written line does that an expression still waiting to be written
// could depend on.
struct DecompEffects {
    std::vector<std::pair<uint32_t, int>> writes;   // words and counts
    bool memory = false;                            // entity fields, pointers, arrays
    bool call = false;
};

// Where the enclosing constructs send break and continue, and where control
// goes after the range being written.
struct DecompContext {
    int breakto = -1;
    int continueto = -1;
    int depth = 0;
};

// Writes one function's body.
struct DecompWriter {
    DecompWriter(DecompFunctionInfo &info);

    DecompFunctionInfo &info;
    const DeFunction &func;
    std::string out;
    int level = 1;
    bool failed = false;
    std::string why;
    bool flat = false;      // every jump as a goto: no loops, ifs or switches

    struct Pending {
        DecompExprP e;
        int def;        // the DecompTempDef
    };
    std::unordered_map<uint32_t, Pending> cache;     // values waiting in temporaries, by first word
    int consumedcall = INT32_MAX;     // the first call among the values the next line takes
    std::unordered_map<uint64_t, std::string> spillnames;   // (word, kind) -> variable
    std::unordered_map<uint32_t, std::pair<std::string, int>> spillbyofs;   // word -> its first variable
    std::vector<DecompVar> extra;                     // variables the body declares
    std::unordered_map<std::string, int> localnames;
    std::unordered_map<int, std::string> labels;      // statement -> label
    std::unordered_map<uint32_t, std::string> varnames;     // unnamed parameters and locals
    std::unordered_map<int, int> activeloops;         // loops being written, by head
    std::unordered_map<int, int> activeswitches;      // switches being written, by head
    std::unordered_map<int, int> markers;             // statements whose label place is written
    struct LabelPlace {
        size_t at;          // offset in out
        int statement;
        int level;
    };
    std::vector<LabelPlace> labelplaces;
    std::unordered_map<uint32_t, std::pair<std::string, int>> holder;   // word -> variable with its value

    // statements.cpp
    std::string FreshLocal(const std::string &wanted);
    // An operand's text, as the statement that reads it reads it.
    DecompExprP Get(uint32_t ofs, int kind, int statement);
    DecompExprP Field(uint32_t ofs, int statement);
    std::string Dest(uint32_t ofs, int kind, DecompEffects *fx);
    // sure: the value's kind is its own, not what a one-word copy guesses.
    std::string SpillName(uint32_t ofs, int kind, bool sure = false);
    std::string VarName(uint32_t ofs, int *kind);
    std::string ArrayName(uint32_t base);
    void Spill(uint32_t ofs);
    void Hold(uint32_t ofs, const std::string &name, int kind, int words);
    void Line(const std::string &text, const DecompEffects &fx);
    void Raw(const std::string &text, int atlevel);
    void Record(int statement, uint32_t ofs, DecompExprP e);
    void Assign(int statement, uint32_t ofs, int kind, DecompExprP e);
    void Flush(void);
    void Statement(int statement);
    DecompExprP Call(int statement);
    void Asm(int statement);
    std::string AsmOperand(uint32_t ofs, int kind, int statement);
    std::string Label(int statement);

    // controlflow.cpp
    void Range(int lo, int hi, const DecompContext &ctx);
    bool Loop(int head, int latch, const DecompContext &ctx);
    bool Switch(const DecompSwitch &sw, int hi, const DecompContext &ctx);
    void Jump(int from, int target, int hi, const DecompContext &ctx, const std::string &condition);
    std::string Condition(int statement, bool jumpwhentrue);
    void Labels(int statement);
    void CaseLabel(const DecompSwitch &sw, const DecompSwitch::Case &c);
    std::string ZeroText(int kind);
    int Canon(int statement);
    bool Same(int a, int b);
};

// Writes the body of a function into text; false when it could not be
// decompiled (the text then says why).
bool DecompileDecompileFunction(DecompFunctionInfo &info, std::string *body, std::vector<DecompVar> *extra);
// Whether a statement has no form of its own and is written as inline
// assembly.
bool DecompileNeedsAsm(int statement);

// ---------------------------------------------------------------------------
// declarations.cpp: files, globals and functions
// ---------------------------------------------------------------------------
void DecompileDecompileFunctions(const char *notice);
void DecompileFunction(int function, VFile *file);
void DecompilePreceedingGlobals(int from, int to, int function, VFile *file, bool sysdefs = false);
bool IsConstant(int def);
int DecompileAlreadySeen(const char *name, VFile **out);

// ---------------------------------------------------------------------------
// vfiles.cpp: the virtual files
// ---------------------------------------------------------------------------
VFile *KETL_FindVFile(const char *name);
VFile *KETL_AddVFile(const char *name, const void *data, size_t size);
size_t KETL_CatVFile(VFile *f, const char *fmt, ...) KETL_PRINTF(2, 3);
void KETL_AppendVFile(VFile *f, const char *data, size_t length);
void KETL_InsertVFile(VFile *f, size_t position, const char *fmt, ...) KETL_PRINTF(3, 4);
void KETL_CloseAllVFiles(void);

// ---------------------------------------------------------------------------
// listing.cpp: the statement listing
// ---------------------------------------------------------------------------
void DecompilePrintFunction(const char *name);
void DecompilePrintStatement(int statement);
std::string DecompileGlobalString(uint32_t ofs);
std::string DecompileGlobalStringNoContents(uint32_t ofs);
std::string PR_String(const char *text);
// Returns its argument.
int GetNameString(int offset);
const char *typetoname(const KETL_type *type);
// The type name of a temporary word read at a statement of a function: the
// nearest earlier use in the function, else what the callers do with the
// value the function returns, else "float" with a warning.
std::string temp_type(uint32_t ofs, int statement, int function);
