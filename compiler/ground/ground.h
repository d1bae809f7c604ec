// zarnketl: the ground layer, on which every other part of the compiler
// stands: the records the whole compiler shares, the host side (host.h:
// host interface, output files, text and path utilities, colours), the
// compile hunk, hash tables, type records and their naming, the option state
// and tables, targets and opcodes, source text and charset utilities, loaded
// files, the string table, the program tables, the reading position and the
// diagnostics.
//
// Layers, bottom up: ground, lexer (lex.h), code generator (codegen.h),
// parser (parser.h) and progs image (progs.h), driver (driver.h); the
// decompiler (decomp.h) stands on the ground alone, the archive tools
// (archive.h) on host.h and the decompiler's entry points (decompile.h)
// alone. A layer includes and calls
// only the layers below it; state that a lower layer must touch has its home
// in the lowest layer that touches it, and where a lower layer must call up,
// the driver's compile start installs a callback (the hooks at the end).
//
// Every global declared here says which file owns it (that file or the named
// setters alone write it). Compile state is reset to its starting value by
// KETL_ResetGround (state.cpp), which the compile start and end run; the
// state that outlives one compile of a run is reset by KETL_ResetRun.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <sys/types.h>

#include "diagcodes.h"
#include "host.h"

struct KETL_type;
struct KETL_def;
struct KETL_function;
struct IncludeChunk;

// ---------------------------------------------------------------------------
// Shared records
// ---------------------------------------------------------------------------

// Basic type kinds; the order is that of basictypenames and type_size.
typedef int KETL_typekind;
enum {
    ev_void, ev_string, ev_float, ev_vector, ev_entity, ev_field, ev_function,
    ev_pointer, ev_integer, ev_uint, ev_int64, ev_uint64, ev_double,
    ev_variant, ev_struct, ev_union, ev_accessor, ev_enum, ev_typedef,
    ev_boolean, ev_bitfield,
    ev_numkinds
};

// An operand: a definition, a word offset into it and the type it is read as.
struct KETL_sref {
    KETL_def *sym;
    unsigned int ofs;
    KETL_type *cast;
};
inline const KETL_sref nullsref = {nullptr, 0, nullptr};

// How an argument passes: in, copied in and back out, or out only.
enum { PARM_IN = 0, PARM_INOUT = 1, PARM_OUT = 2 };
// Bits of KETL_param::flags.
enum {
    PARMF_OPTIONAL = 0x1,   // the argument may be left out
    PARMF_HIDDEN = 0x2      // the hidden "this" of a method, or a virtual member
};
// One parameter of a function type or one member of a struct or union.
struct KETL_param {
    KETL_type *type;
    KETL_sref defltvalue;   // no default when cast is null
    uint8_t flags;          // PARMF_*
    uint8_t out;            // PARM_IN, PARM_INOUT or PARM_OUT
    int ofs;                // word offset of a member
    int bitofs;             // bit offset of a bitfield member
    int arraysize;          // 0 for a scalar
    const char *paramname;
};

struct AccessorEntry;

// Type flag bits.
enum {
    TYPEFL_TYPEDEF = 0x1,
    TYPEFL_VARARGS = 0x2,
    TYPEFL_VARGS_DOUBLE = 0x4,
    TYPEFL_VARGS_COUNT = 0x8,
    TYPEFL_ALIGN_SHIFT = 4,      // bits 4..10 hold the alignment in bits
    TYPEFL_ALIGN_MASK = 0x7F << 4
};

// One type record; only KETL_PR_NewType makes them.
struct KETL_type {
    KETL_typekind type;
    KETL_type *parentclass;   // class parent, base struct, accessor target, bool/bitfield base
    KETL_type *aux_type;      // return type, pointee, field value, enum base, typedef target
    KETL_param *params;
    int num_parms;
    int size;                 // in 32-bit words
    uint16_t flags;
    int bits;                 // bitfield sizes
    const char *name;
    const char *filen;
    int line;
    AccessorEntry *accessors;
    KETL_function *scope;
    KETL_type *ptrto;         // cached pointer-to-this type
    KETL_type *fldto;         // cached field-of-this type
};

// One member of an accessor type, of an entity class's accessors or of an
// enum type's constants (hunk memory, chained from the type's member list).
struct AccessorEntry {
    AccessorEntry *next;
    KETL_type *type;          // the member's value type
    KETL_type *indextype;     // the index type of an indexed member, or null
    KETL_sref getter;         // the get function; no cast: none
    KETL_sref setter;         // the set function; no cast: none
    KETL_sref value;          // the constant of an enum member
    int gettermode;           // how the get function takes the object: 0 value, 1 pointer, 2 reference
    int settermode;
    const char *name;         // "" for the default member
};

// Definition flag bits. DEFF_NOREF (noref, strip, a skipped weak wrapper): the
// definition may go unreferenced, a function may stay without a body while
// nothing calls it, and an unused one may be redeclared with another type.
// DEFF_WEAK: its last value came from a weak declaration, which a later
// body replaces.
enum {
    DEFF_USED = 0x8, DEFF_SHARED = 0x10, DEFF_SAVED = 0x20, DEFF_ISSTATIC = 0x40,
    DEFF_HIDDEN = 0x80, DEFF_GENERATED = 0x100, DEFF_FORCED = 0x200,
    DEFF_ALLOWINLINE = 0x400, DEFF_KEPT = 0x800, DEFF_NOREF = 0x1000,
    DEFF_LOCALSCOPE = 0x2000, DEFF_LENGTHPREFIX = 0x4000, DEFF_ASSUMED = 0x8000,
    DEFF_WEAK = 0x10000, DEFF_ACCUMULATE = 0x20000, DEFF_TRANSLATABLE = 0x40000,
    DEFF_INITIALISED = 0x80000, DEFF_ISEXTERN = 0x100000,
    DEFF_ISPARAMETER = 0x200000, DEFF_ADDRESSED = 0x400000,
    DEFF_ARRAYPOINTER = 0x800000
};

// Flags of KETL_PR_GetDef and KETL_PR_DummyDef.
enum {
    GETDEF_SAVED = 0x1, GETDEF_STATIC = 0x2, GETDEF_CONST = 0x4,
    GETDEF_GENERATED = 0x8, GETDEF_SILENT = 0x10, GETDEF_INLINE = 0x20,
    GETDEF_USED = 0x40, GETDEF_ACCEPTASSUMED = 0x80, GETDEF_SCANHIDDEN = 0x100,
    GETDEF_NOSTORAGE = 0x200, GETDEF_PARAMETER = 0x400, GETDEF_ARRAYPOINTER = 0x800,
    GETDEF_APPEND = 0x1000,
    // The parser's names for two of these bits.
    GETDEF_STRIP = GETDEF_GENERATED, GETDEF_INDIRECT = GETDEF_ARRAYPOINTER
};

struct KETL_temp;
struct KETL_defextra;

// A definition: global, local, parameter, constant, temporary, alias, field
// or function. Constants keep their value words directly behind the record.
// What few definitions carry stands in a record of its own (extra).
// (The 32-bit fields stand in pairs, so that the record has no padding.)
struct KETL_def {
    KETL_type *type;
    const char *name;
    KETL_def *next;
    KETL_def *nextlocal;
    int ofs;
    int constant;
    KETL_function *scope;
    KETL_def *deftail;
    KETL_def *aliased;
    KETL_def *symbolheader;
    uint32_t *symboldata;
    int symbolsize;
    int refcount;
    int line;
    int arraysize;
    const char *unit;
    const char *filen;
    KETL_temp *temp;
    KETL_defextra *extra;       // null until one of its fields is set
    uint32_t flags;
    int fromstatement;
};

// The rarely set fields of a definition, made on the first write.
struct KETL_defextra {
    const char *deprecated;     // the deprecation message ("" for none), or null
    const char *comment;        // documentation comment the parser attached, or null
    KETL_def *reloc;            // an address immediate: the definition it points into
    KETL_def *gaddress;         // the pooled plain address immediate of this definition
    int timescalled;
};

// recordcopy.cpp: a record cleared or copied by the C library's vector
// code (for records of a few hundred bytes, made or saved often).
void KETL_ClearRecord(void *record, size_t size);
void KETL_CopyRecord(void *to, const void *from, size_t size);

// A definition's rare fields, all zero when it has none.
inline const KETL_defextra &KETL_DefExtra(const KETL_def *d) {
    static const KETL_defextra none = {};
    return d->extra ? *d->extra : none;
}
// A definition's rare fields for writing: made (zero-filled) on the first call.
KETL_defextra &KETL_DefExtraFor(KETL_def *d);
// Sets one rare field; a zero value on a definition without them makes none.
template <typename T, typename V>
inline void KETL_SetDefExtra(KETL_def *d, T KETL_defextra::*field, V value) {
    if (!value && !d->extra) return;
    KETL_DefExtraFor(d).*field = value;
}

// One emitted instruction (the line beside the opcode, so that no padding
// follows either).
struct KETL_statement {
    uint16_t op;
    uint16_t flags;
    int linenum;
    KETL_sref a, b, c;
};

// Passes over the statements that read their operands' definitions fetch
// those of the statement this far ahead, so that the reads of several
// statements overlap.
const int kFetchAhead = 8;
inline void FetchOperands(const KETL_statement &st) {
    __builtin_prefetch(st.a.sym);
    __builtin_prefetch(st.b.sym);
    __builtin_prefetch(st.c.sym);
}

// One function body or builtin.
struct KETL_function {
    int builtin;
    int code;
    const unsigned char *merged;   // its function record in a merged image, or null
    const char *file;
    const char *unit;
    int line;
    int endline;
    const char *name;
    KETL_function *parentscope;
    KETL_type *type;
    KETL_def *def;
    KETL_def *firstlocal;
    KETL_sref returnvalue;
    int privatelocals;
    KETL_statement *parked;
    int numparked;
};

// One precached file, model, sound or texture name.
struct KETL_precache {
    char name[64];
    int block;
    int usecount;
    int line;
    const char *filename;
};

// A global or field definition as written to the image: type, offset, name.
struct KETL_ddef32 {
    uint32_t type;
    uint32_t ofs;
    uint32_t s_name;
};

// The program record: the chain of every definition and the next free
// entity-field offset. (The locals chain belongs to the function being
// compiled, KETL_FuncState.)
struct KETL_pr_info {
    KETL_def def_head;
    KETL_def *def_tail;
    int size_fields;
};

// ---------------------------------------------------------------------------
// Error unwinding. The two jump points of the compile are two exception
// types: KETL_Error throws KETL_CompileAbort (host.h; caught by the compile
// entry), the parse error functions throw this one (caught by the current
// parse step).
// ---------------------------------------------------------------------------
struct KETL_ParseAbort {};

// ---------------------------------------------------------------------------
// The run and its compile settings. Set up by the driver; the preprocessor's
// pragmas, the parser and the writer read or change them, so their home is
// here. The first block lives for the whole run (KETL_ResetRun), the rest for
// one compile.
// ---------------------------------------------------------------------------
#define KETL_MAX_SOURCEFILES 8
inline char sourcefileslist[KETL_MAX_SOURCEFILES][1024];   // the run's source files
inline int numsourcefiles;
inline int currentsourcefile;                       // next slot to compile
inline int myargc;                                  // the command line every compile reads
inline char **myargv;
inline char errorfile[128];                         // the run's first fatal error location
inline int errorline;
inline int ketl_asmopened;                          // the wrasm pragma opened a listing in this run

inline char destfile[1024];                         // output file name
inline int destfile_explicit;                       // set once -o named it
inline char compilingrootfile[2048];                // the source list or root file, for messages
inline int preprocessonly;                          // -E
inline int parseonly;                               // -Tparse
inline int autoprototyped;                          // the second pass of -Fautoproto runs
inline int compressoutput;                          // set by the compress pragma
inline char KETL_copyright[1024];                   // the image's notice text
inline char KETL_Packname[5][128];                  // set by the pack directives
inline int KETL_packid;                             // set by the packid directive
inline int bodylessfuncs;                           // the finish met functions without a body
inline FILE *asmfile;                               // "qc.asm": -Fwasm or the wrasm pragma

// Optimisation result counters, printed after a verbose compile.
inline int optres_shortenifnots, optres_overlaptemps, optres_noduplicatestrings,
    optres_constantarithmatic, optres_nonvec_parms, optres_constant_names,
    optres_constant_names_strings, optres_precache_file, optres_filenames,
    optres_assignments, optres_unreferenced, optres_locals, optres_function_names,
    optres_dupconstdefs, optres_return_only, optres_compound_jumps,
    optres_stripfunctions, optres_locals_overlapping, optres_logicops,
    optres_inlines, optres_test1, optres_test2;
inline int accglobalsblock;                         // accumulated-globals block count

int KETL_RegisterSourceFile(const char *name);

// ---------------------------------------------------------------------------
// errors.cpp: fatal compile errors
// ---------------------------------------------------------------------------
[[noreturn]] void KETL_Error(int code, const char *fmt, ...) KETL_PRINTF(2, 3);
[[noreturn]] void KETL_NotBuilt(const char *what);
void editbadfile(const char *file, int line);

// Invariants the code relies on (jump patching, reference counts, emitter
// flags). Checked where the build sets KETL_ASSERTS (test, sanitizer and
// fuzz builds): a broken one stops the program with its text and place.
// Elsewhere the condition is compiled but never evaluated.
[[noreturn]] void KETL_AssertFailed(const char *condition, const char *file, int line);
#if KETL_ASSERTS
#define KETL_ASSERT(condition) ((condition) ? (void)0 : KETL_AssertFailed(#condition, __FILE__, __LINE__))
#else
#define KETL_ASSERT(condition) ((void)sizeof(!(condition)))
#endif

// ---------------------------------------------------------------------------
// hunk.cpp: compile hunk
// ---------------------------------------------------------------------------
struct HunkBlock {
    HunkBlock *next;
    unsigned char *free;
    unsigned char *end;
};
inline HunkBlock *ketl_hunk;
#define KETL_HUNK_BLOCKSIZE (256u * 1024 * 1024)
inline size_t ketl_hunkblocksize = KETL_HUNK_BLOCKSIZE;   // first-block size; a setting tests lower

void *ketlHunkAlloc(size_t size);
// Hunk memory is laid out in regions (every block, every limit-sized table,
// what the compile allocates after its tables): the first `head` bytes of
// a region in small pages, the rest in huge pages where the system has
// them. A small program touches little of each region and keeps the peak
// of small pages; a large one fills the rest with few page faults (a small
// page costs a fault of its own, several times what a huge page costs for
// the same bytes). A region starts `head` bytes before a huge page
// boundary, the skipped bytes never touched.
#define KETL_SMALL_HEAD ((size_t)128 * 1024)
// ketlHunkAlloc for a table sized by a limit of which a compile uses the
// front alone: a region of its own.
void *ketlHunkAllocTable(size_t size, size_t head = KETL_SMALL_HEAD);
// The hunk memory handed out from here on is a region of its own.
void ketlHunkStartRegion(size_t head);
// ketlHunkAlloc for a definition record (with any words kept behind it):
// the records come from chunks of their own, so that the passes walking
// every definition read them one after another.
void *ketlHunkAllocDef(size_t size);
// Takes back the newest definition record (size as it was asked for),
// zero-filled again for the next one; false, changing nothing, when p is not it.
bool ketlHunkFreeDef(void *p, size_t size);
void ketlHunkExtend(size_t request);
// Clears every hunk block, releasing the code generator's temporaries first (ketl_purgetemps).
void ketlClearHunk(void);
char *ketlHunkStrdup(const char *s);

// ---------------------------------------------------------------------------
// hash.cpp: chained hash tables
// ---------------------------------------------------------------------------
struct HashBucket {
    void *data;
    union {
        const char *string;
        unsigned int value;
    } key;
    HashBucket *next;
};
struct HashTable {
    int numbuckets;
    HashBucket **bucket;
    uint64_t divisor;    // numbuckets' reciprocal, for the chain index without a division
    // A growing table (limit > 0) doubles its chains from the hunk while it
    // holds more entries than chains, up to limit; it stops growing once
    // entries are added by two kinds of key (exact, case-insensitive, integer).
    int limit;
    int entries;       // entries ever added
    int keykind;       // the kind of key entries were added by; 0 none yet, -1 mixed
};

// Requires heads to be a zero-filled array of numbuckets chain heads.
void Hash_InitTable(HashTable *table, int numbuckets, void *heads);
// A table of `buckets` chains from the hunk that grows, as the table above
// says, up to `limit` chains (a power-of-two multiple of buckets at most).
void Hash_InitGrowingTable(HashTable *table, int buckets, int limit);
unsigned int Hash_Key(const char *name, unsigned int modulus);
unsigned int Hash_KeyInsensitive(const char *name, unsigned int modulus);
// The full hashes the chain index is taken from (modulo the chain count),
// built one character at a time by Hash_KeyStep.
inline uint32_t Hash_KeyStep(uint32_t key, char c) {
    return key * 9 + (key >> 28) + (uint32_t)(int32_t)(signed char)c;
}
unsigned int Hash_FullKey(const char *name);
unsigned int Hash_FullKeyInsensitive(const char *name);
void *Hash_Get(HashTable *table, const char *name);
void *Hash_GetInsensitive(HashTable *table, const char *name);
void *Hash_GetNext(HashTable *table, const char *name, void *old);
void *Hash_GetNextInsensitive(HashTable *table, const char *name, void *old);
HashBucket *Hash_Add(HashTable *table, const char *name, void *data, HashBucket *bucket);
HashBucket *Hash_AddInsensitive(HashTable *table, const char *name, void *data, HashBucket *bucket);
void Hash_RemoveData(HashTable *table, const char *name, void *data);
void Hash_RemoveDataInsensitive(HashTable *table, const char *name, void *data);
void Hash_Remove(HashTable *table, const char *name);
HashBucket *Hash_AddKey(HashTable *table, unsigned int key, void *data, HashBucket *bucket);
void *Hash_GetKey(HashTable *table, unsigned int key);
void *Hash_GetNextKey(HashTable *table, unsigned int key, void *old);
int Hash_Enumerate(HashTable *table, void (*callback)(void *ctx, void *data), void *ctx);
void *Hash_GetIdx(HashTable *table, unsigned int idx);
HashBucket *Hash_GetInsensitiveBucket(HashTable *table, const char *name);
void Hash_RemoveBucket(HashTable *table, const char *name, HashBucket *bucket);
void Hash_RemoveKey(HashTable *table, unsigned int key);
void Hash_RemoveDataKey(HashTable *table, unsigned int key, void *data);

// Symbol lookups; the compile start points them at the exact set, the
// case-insensitive switch at the other.
inline void *(*pHash_Get)(HashTable *, const char *);
inline void *(*pHash_GetNext)(HashTable *, const char *, void *);
inline HashBucket *(*pHash_Add)(HashTable *, const char *, void *, HashBucket *);
inline void (*pHash_RemoveData)(HashTable *, const char *, void *);
// The symbol lookups with the name's full hash computed once by the caller
// (Hash_SymbolKey), for a name looked up in several tables.
unsigned int Hash_SymbolKey(const char *name);
void *Hash_SymbolGet(HashTable *table, const char *name, unsigned int hash);
void *Hash_SymbolGetNext(HashTable *table, const char *name, unsigned int hash, void *old);
void KETL_UseExactHashes(void);
void KETL_UseInsensitiveHashes(void);

// Per-compile tables (model.cpp sizes and creates them).
inline HashTable typedeftable, globalstable, localstable, floatconstdefstable,
    stringconstdefstable, stringconstdefstable_trans;

// ---------------------------------------------------------------------------
// types.cpp: type records and the base types
// ---------------------------------------------------------------------------
extern const char *const basictypenames[ev_numkinds];
extern const int type_size[ev_numkinds];
inline KETL_type *ketl_typeinfo;
inline int numtypeinfos;

// Base types made by every compile (KETL_MakeBaseTypes).
inline KETL_type *type_void, *type_string, *type_float, *type_double, *type_vector,
    *type_entity, *type_field, *type_function, *type_pointer, *type_integer,
    *type_uint, *type_int64, *type_uint64, *type_variant, *type_sint8, *type_uint8,
    *type_sint16, *type_uint16, *type_invalid, *type_floatfield, *type_intpointer,
    *type_floatpointer, *type_floatfunction, *type_bfloat, *type_bint;

// Requires the tables of KETL_AllocTables and a hash set chosen (KETL_Use*Hashes).
KETL_type *KETL_PR_NewType(const char *name, int basictype, int typedefed);
// Produces the base types above; requires what KETL_PR_NewType does.
void KETL_MakeBaseTypes(void);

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

// ---------------------------------------------------------------------------
// Option state (set from the command line by the driver, changed by the
// pragmas) and option_tables.cpp: the tables that name it
// ---------------------------------------------------------------------------
// Keyword switches (rows 0..53 of compiler_flag).
inline int keyword_asm, keyword_break, keyword_case, keyword_class, keyword_accessor,
    keyword_const, keyword_continue, keyword_default, keyword_entity, keyword_enum,
    keyword_enumflags, keyword_extern, keyword_float, keyword_for, keyword_goto,
    keyword_int, keyword_integer, keyword_double, keyword_long, keyword_short,
    keyword_char, keyword_signed, keyword_unsigned, keyword_register, keyword_volatile,
    keyword_noref, keyword_unused, keyword_used, keyword_local, keyword_static,
    keyword_nonstatic, keyword_ignore, keyword_auto, keyword_nosave, keyword_inline,
    keyword_strip, keyword_shared, keyword_state, keyword_optional, keyword_inout,
    keyword_string, keyword_struct, keyword_switch, keyword_thinktime, keyword_until,
    keyword_loop, keyword_typedef, keyword_union, keyword_var, keyword_vector,
    keyword_wrap, keyword_weak, keyword_accumulate, keyword_using;
// Flag switches (rows 54..104 of compiler_flag).
inline int flag_acc, flag_ketlx, keywords_coexist, output_parms, autoprototype,
    writeasm, flag_guiannotate, flag_nullemptystr, flag_ifstring, flag_iffloat,
    flag_ifvector, flag_vectorlogic, flag_brokenarrays, flag_rootconstructor,
    flag_caseinsensitive, flag_laxcasts, flag_hashonly, flag_macroinstrings,
    opt_logicops, flag_msvcstyle, flag_debugmacros, flag_filetimes,
    flag_fasttrackarrays, flag_assume_integer, pr_subscopedlocals, verbose,
    flag_typeexplicit, flag_boundchecks, flag_attributes, flag_assumevar,
    flag_dblstarexp, flag_cpriority, flag_assume_double, flag_qcfuncs,
    flag_allowuninit, flag_nopragmafileline, flag_utf8strings, flag_reciprocalmaths,
    flag_ILP32, flag_undefwordsize, flag_pointerrelocs, flag_noreflection,
    flag_embedsrc, flag_dumpfilenames, flag_dumpfields, flag_dumpsymbols,
    flag_dumpautocvars, flag_dumplocalisation, flag_dumptags, flag_dumpopcodes;
inline int flag_brokenifstring;                    // set only by -Ftrue-empty-strings
// Optimisation switches.
inline int opt_assignments, opt_shortenifnots, opt_nonvec_parms, opt_constant_names,
    opt_constant_names_strings, opt_dupconstdefs, opt_noduplicatestrings, opt_locals,
    opt_function_names, opt_filenames, opt_overlaptemps, opt_constantarithmatic,
    opt_precache_file, opt_return_only, opt_compound_jumps, opt_stripfunctions,
    opt_locals_overlapping, opt_vectorcalls, opt_classfields, opt_stripunusedfields;

struct compiler_flag_t {
    int *enabled;
    int flags;
    const char *abbrev;
    const char *fullname;
    const char *description;
    void *guiinfo;
};
enum { FLAG_HIDDENINGUI = 0x1, FLAG_ASDEFAULT = 0x2, FLAG_SETINGUI = 0x4, FLAG_KILLSDEBUGGERS = 0x8, FLAG_MIDCOMPILE = 0x10 };
extern compiler_flag_t compiler_flag[];            // 105 rows and a terminator

struct optimisations_t {
    int *enabled;
    const char *abbrev;
    int optimisationlevel;
    int flags;
    const char *fullname;
    const char *description;
    void *guiinfo;
};
extern optimisations_t optimisations[];            // 20 rows and a terminator

// One action per diagnostic code: 0 ignore, 1 warn, 2 error.
inline unsigned char ketlwarningaction[KETL_NUM_DIAGNOSTICS];

// Limits.
inline int MAX_REGS, MAX_STRINGS, MAX_GLOBALS, MAX_FIELDS, MAX_STATEMENTS,
    MAX_FUNCTIONS, maxtypeinfos, max_temps, MAX_CONSTANTS;

inline float ketl_framerate;
inline unsigned int ForcedCRC;                     // CRC forced by the source; 0: computed
inline int defaultstatic;
inline int defaultnoref, defaultnosave;            // set by the noref and nosave pragmas
inline int ketl_nopragmaoptimise;

// Every keyword and flag switch back to its table default.
void KETL_ResetCompilerFlags(void);
compiler_flag_t *KETL_FindCompilerFlag(const char *abbrev);

// ---------------------------------------------------------------------------
// targets.cpp: compile targets and opcode validity
// ---------------------------------------------------------------------------
enum {
    TARGET_STANDARD = 0, TARGET_HEXEN2 = 1, TARGET_UHEXEN2 = 2, TARGET_DARKPLACES = 3,
    TARGET_VOSK = 4, TARGET_ZARN = 5, TARGET_ZARNDEBUG = 6, TARGET_ZARNH2 = 7,
    TARGET_KK7 = 8, TARGET_QTEST = 9
};
struct KETL_target {
    int targetformat;
    const char *name;
    unsigned int defaultversion;
};
extern const KETL_target targets[];          // 21 rows and a terminator
inline int ketl_targetformat;
inline unsigned int ketl_targetversion;
#define KETL_NUM_OPCODES 418
#define KETL_NUM_VALIDROWS 417
inline unsigned char ketl_opcodevalid[KETL_NUM_VALIDROWS];   // valid bit of rows 0..416

int KETL_OPCodeValidForTarget(int format, unsigned int revision, int row);
// The valid bit of a row for the selected target (0 for a row out of range).
inline int KETL_OPCodeValid(int row) {
    return (unsigned int)row < KETL_NUM_VALIDROWS ? ketl_opcodevalid[row] : 0;
}
// Produces ketl_opcodevalid for the target and sets the flags bound to its format.
void KETL_OPCodeSetTarget(int format, unsigned int revision);
int KETL_OPCodeSetTargetName(const char *name);
int KETL_OPCode_StorePOffset(void);
int KETL_IsHexen2Family(int format);

// ---------------------------------------------------------------------------
// opcodes.cpp: opcode table and operator precedence. The code generator
// emits from the table, the decompiler reads it, the preprocessor's opcode
// pragma switches its rows, so it is data of the ground.
// ---------------------------------------------------------------------------
struct KETL_opcode {
    int version;
    const char *opname;
    const char *name;
    int priority;
    int associative;
    KETL_type **type_a, **type_b, **type_c;
    unsigned int flags;
    int token = 0;                       // the lexer's token id of opname, once the parser has listed the row
};
#define OP_NUMREALOPS 282                    // rows 0..281 may reach an image
extern KETL_opcode pr_opcodes[];
inline int priority_class[17];               // class of each priority; [16] the highest in use
inline KETL_opcode *opcodeprioritized[14][128];   // rows of each class, by operator text
// Counts every change of priority_class and opcodeprioritized in this
// process (never reset), so that an index built from them knows it is stale.
inline unsigned int opcodeprioritizedstamp;
// Rebuilds priority_class and opcodeprioritized; required after flag_cpriority changes.
void KETL_PrioritiseOpcodes(void);
int sort_opcodenames(KETL_opcode *const *a, KETL_opcode *const *b);
#include "opcodes.h"

// ---------------------------------------------------------------------------
// cmdlib.cpp, charset.cpp: text and charset utilities
// ---------------------------------------------------------------------------
inline short (*PRBigShort)(short);
inline short (*PRLittleShort)(short);
inline int (*PRBigLong)(int);
inline int (*PRLittleLong)(int);
inline float (*PRBigFloat)(float);
inline float (*PRLittleFloat)(float);
void SetEndian(void);
short KETL_Short(short v);
int KETL_Long(int v);
float KETL_Float(float v);
short KETL_SwapShort(short v);
int KETL_SwapLong(int v);
float KETL_SwapFloat(float v);

inline char ketl_token[1024];                // the last token of KETL_COM_Parse(2)

// Character classes of source text.
// White space between tokens: blank, tab, line feed, vertical tab, carriage return.
inline bool KETL_IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\r';
}
// White space inside one line: the same without the line feed.
inline bool KETL_IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\r';
}
// The blanks of a macro definition's line: blank and tab only.
inline bool KETL_IsSpaceOrTab(char c) {
    return c == ' ' || c == '\t';
}
inline bool KETL_IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
inline bool KETL_IsAsciiLetter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Characters that continue a name after its first (bytes of UTF-8 sequences too).
inline bool KETL_IsNameChar(unsigned char c) {
    return KETL_IsAsciiLetter(c) || KETL_IsDigit(c) || c == '_' || c >= 0x80;
}
// The value of a digit in any base up to 36 (letters of either case), 99 for none.
inline unsigned KETL_DigitValue(unsigned char c) {
    if (KETL_IsDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}
// An ASCII letter in lower case; every other byte as it is.
inline int KETL_AsciiLower(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

// Produces the next token in ketl_token; returns the text behind it, null at the end.
char *KETL_COM_Parse(const char *text);
char *KETL_COM_Parse2(const char *text);
int ParseHex(const char *text);
int ParseNum(const char *text);

int KETL_CheckParm(const char *name);
const char *KETL_ReadParm(const char *name);

enum { UTF8_RAW = 0, UTF8_BOM = 1, UTF_ANSI = 2, UTF16LE = 3, UTF16BE = 4, UTF32LE = 5, UTF32BE = 6 };
char *decodeUTF(int type, const unsigned char *inputf, unsigned int inbytes, unsigned int *outlen, int usemalloc);
char *KETL_SanitizeCharSet(char *text, size_t *len, int *heapflag, int *type);
uint16_t *KETL_makeutf16(const char *mem, unsigned int len, int *outcount, int *nonascii);

// ---------------------------------------------------------------------------
// files.cpp: loaded source and data files, in-memory reads (the output
// slots are in host.h)
// ---------------------------------------------------------------------------
// The record in front of every loaded source or data file.
struct SourceFileRecord {
    int size;
    int reserved;
    int zhdrofs;
    uint32_t crc;
    char *file;
    int fileisdata;            // embed flag
    SourceFileRecord *next;
    char filename[1];
};
inline SourceFileRecord *ketl_sourcefile;

// Context of KETL_LoadFileHunk: the file's name in, the record it made out.
struct KETL_LoadFileContext {
    const char *filename;
    SourceFileRecord *record;
};
void *KETL_LoadFileHunk(void *context, size_t bytes);
long KETL_LoadFile(const char *filename, void **bufferptr);
void KETL_AddFile(const char *filename);
void *FS_ReadToMem(const char *filename, int *len);
void FS_CloseFromMem(void *mem);

// ---------------------------------------------------------------------------
// strings.cpp: output string table
// ---------------------------------------------------------------------------
inline char *strings;
inline int strofs;

// Index of the tails of shared strings: every tail (suffix) of every string
// stored while sharing is on, in the slot of a hash of its bytes, naming the newest
// stored string that ends in it. A lookup is one probe sequence instead of a
// walk over every stored string with the same last byte, and finds the same
// string that walk would (the newest one ending in the text).
struct KETL_StringTails {
    uint64_t *slots;                     // a tail's hash and offset in strings (it ends at a NUL); 0 for a free slot
    size_t mask;                         // slots - 1 (a power of two), 0 when none yet
    size_t used;
    uint64_t *retired;                   // the tables grown out of, each holding the next in its first slot
};
inline KETL_StringTails ketl_stringtails;
// Empties the index (each compile starts with none).
void KETL_ResetStringTails(void);

// Requires KETL_AllocTables; produces the offset of the text in strings.
int KETL_CopyString(const char *text);
// KETL_CopyString without its errors, for a worker thread: what it returns
// in their place, with nothing changed.
enum { KETL_NOROOM = -1, KETL_NOMEMORY = -2 };
int KETL_TryCopyString(const char *text);
void KETL_PrefetchString(const char *text);
int KETL_CopyStringLength(const char *text, size_t length);
int KETL_FileNameString(const char *filename);

// ---------------------------------------------------------------------------
// model.cpp: the program tables every compile allocates from the hunk
// ---------------------------------------------------------------------------
#define MAX_LOCALS 65536
#define MAX_TEMPS 65536
#define MAX_PRECACHE 1024
inline KETL_statement *statements;
inline int numstatements;
inline KETL_function *functions;
inline int numfunctions;
inline uint32_t *ketl_pr_globals;                  // global words
inline int numpr_globals;
inline KETL_ddef32 *ketl_globals;                  // global definitions
inline int numglobaldefs;
inline KETL_ddef32 *fields;                        // field definitions
inline int numfielddefs;
inline KETL_precache *precache_sound, *precache_model, *precache_texture, *precache_file;
inline int numsounds, nummodels, numtextures, numfiles;
inline KETL_pr_info pr;
inline KETL_def def_ret;
inline KETL_def def_parms[8];
inline KETL_def *extra_parms[128];

// Requires the limits set; produces the per-compile tables from the hunk and clears the program record.
void KETL_AllocTables(void);
void KETL_MakeReservedDefs(void);

// ---------------------------------------------------------------------------
// The reading position and the function being compiled. The lexer moves the
// position, the parser sets the function; they live here because the
// diagnostics, the type records and the fatal error read them.
// ---------------------------------------------------------------------------
// Where the text being read stands: saved and restored as one record when a
// unit of its own is compiled in the middle of another. Each member is also
// reached by its own name below.
struct KETL_ReadPos {
    char *pr_file_p;                     // reading position; null after "#eof"
    int pr_source_line;
    const char *s_filen;                 // current file name
    int s_filed;                         // its offset in the string table
    const char *s_unitn;                 // current source unit name
    IncludeChunk *currentchunk;          // innermost pushed text (lex.h), or null
    const char *compilingfile;           // the file being compiled
};
inline KETL_ReadPos pr_readpos;
inline char *&pr_file_p = pr_readpos.pr_file_p;
inline int &pr_source_line = pr_readpos.pr_source_line;
inline const char *&s_filen = pr_readpos.s_filen;
inline int &s_filed = pr_readpos.s_filed;
inline const char *&s_unitn = pr_readpos.s_unitn;
inline IncludeChunk *&currentchunk = pr_readpos.currentchunk;
inline const char *&compilingfile = pr_readpos.compilingfile;

// The function being compiled: its record, its locals chain, the jumps and
// labels its statements left pending and the parser's assumed-terms
// setting. A body is entered and left by one KETL_FunctionScope: entering
// saves the enclosing state whole (global scope, or the function the body
// is nested in) and gives the body empty jump lists of its own; leaving puts
// the enclosing state back however the body ends.
// Each member is also reached by its own name below; state a construct of
// the function being compiled needs goes here.
struct KETL_label;                       // a pending goto or a label (codegen.h)
struct KETL_case;                        // a pending case label (codegen.h)
struct KETL_FuncState {
    KETL_FuncState *enclosing;           // the saved state of the enclosing body, or null
    KETL_function *pr_scope;             // function being compiled, none at global scope
    KETL_def local_head;                 // its locals chain: the head, linked through nextlocal,
    KETL_def *local_tail;                // and the last local (&local_head when empty)
    // Pending gotos (KETL_PR_GotoStatement) and the labels the parser
    // records; the parser resolves them when the body ends. Heap lists:
    // entries, count in use, capacity.
    KETL_label *pr_gotos;
    int num_gotos, max_gotos;
    KETL_label *pr_labels;
    int num_labels, max_labels;
    // Statement indexes of the pending break and continue jumps and the
    // pending cases, which the enclosing loop or switch claims.
    int *pr_breaks;
    int num_breaks, max_breaks;
    int *pr_continues;
    int num_continues, max_continues;
    KETL_case *pr_cases;
    int num_cases, max_cases;
    KETL_type *pr_assumetermtype;        // type given to undeclared names, or null
    KETL_function *pr_assumetermscope;   // the scope they are declared in
    unsigned int pr_assumetermflags;     // and their KETL_PR_GetDef flags
};
inline KETL_FuncState pr_func;
inline KETL_function *&pr_scope = pr_func.pr_scope;
inline KETL_label *&pr_gotos = pr_func.pr_gotos;
inline int &num_gotos = pr_func.num_gotos;
inline int &max_gotos = pr_func.max_gotos;
inline KETL_label *&pr_labels = pr_func.pr_labels;
inline int &num_labels = pr_func.num_labels;
inline int &max_labels = pr_func.max_labels;
inline int *&pr_breaks = pr_func.pr_breaks;
inline int &num_breaks = pr_func.num_breaks;
inline int &max_breaks = pr_func.max_breaks;
inline int *&pr_continues = pr_func.pr_continues;
inline int &num_continues = pr_func.num_continues;
inline int &max_continues = pr_func.max_continues;
inline KETL_case *&pr_cases = pr_func.pr_cases;
inline int &num_cases = pr_func.num_cases;
inline int &max_cases = pr_func.max_cases;
inline KETL_type *&pr_assumetermtype = pr_func.pr_assumetermtype;
inline KETL_function *&pr_assumetermscope = pr_func.pr_assumetermscope;
inline unsigned int &pr_assumetermflags = pr_func.pr_assumetermflags;

// funcstate.cpp: entering and leaving a function body.
// Enters a body: the state so far is saved whole and the jump lists start
// empty; the record, the locals chain and the assumed terms carry on until
// the body sets them (KETL_PR_ResumeFunction). Leaving frees the body's
// jump lists and puts the saved state back, also when a parse error or a
// fatal error unwinds through it.
struct KETL_FunctionScope {
    KETL_FuncState saved;
    KETL_FunctionScope();
    ~KETL_FunctionScope();
    KETL_FunctionScope(const KETL_FunctionScope &) = delete;
    KETL_FunctionScope &operator=(const KETL_FunctionScope &) = delete;
};
// Frees the five jump lists of a state and empties them.
void KETL_FreeFuncLists(KETL_FuncState *state);
// The state at global scope: no function, an empty locals chain, empty
// lists (freed) and no assumed terms.
void KETL_ResetFuncState(void);

// ---------------------------------------------------------------------------
// diag.cpp: diagnostics
// ---------------------------------------------------------------------------
inline int pr_error_count;               // errors counted in this compile
inline int pr_warning_count;
inline KETL_function *errorscope;        // function named by the last scope line

int KETL_PR_Warning(int type, const char *file, int line, const char *fmt, ...) KETL_PRINTF(4, 5);
int KETL_PR_ParseWarning(int type, const char *fmt, ...) KETL_PRINTF(2, 3);
void KETL_PR_Note(int type, const char *file, int line, const char *fmt, ...) KETL_PRINTF(4, 5);
[[noreturn]] void KETL_PR_ParseError(int errortype, const char *fmt, ...) KETL_PRINTF(2, 3);
[[noreturn]] void KETL_PR_ParseErrorPrintDef(int errortype, KETL_def *def, const char *fmt, ...) KETL_PRINTF(3, 4);
[[noreturn]] void KETL_PR_ParseErrorPrintSRef(int errortype, KETL_sref sref, const char *fmt, ...) KETL_PRINTF(3, 4);
void KETL_PR_ParsePrintDef(int warningtype, KETL_def *def);
void KETL_PR_ParsePrintSRef(int warningtype, KETL_sref sref);
void KETL_PR_ResetErrorScope(void);

// ---------------------------------------------------------------------------
// Callbacks into higher layers, installed by the driver's compile start and
// cleared by KETL_ResetGround. Null means the piece is not there (a lone
// layer under test) or not built yet.
// ---------------------------------------------------------------------------
// The code generator's temporaries point into the hunk: ketlClearHunk
// releases them through this (KETL_PurgeTemps) before it frees the blocks.
inline void (*ketl_purgetemps)(void);
// The lexer's macro chain, printed ahead of every message (KETL_PR_PrintMacroChain).
inline void (*ketl_printmacrochain)(void);
// The text form of an operand for type names and messages (the code
// generator's KETL_VarAtOffset).
inline const char *(*ketl_operandtext)(KETL_sref operand);

// ---------------------------------------------------------------------------
// state.cpp: resetting the ground's state
// ---------------------------------------------------------------------------
// Every piece of compile state above back to its starting value; the open
// output slots and the assembly listing are closed. Nothing is freed from
// the hunk: the caller clears it first.
void KETL_ResetGround(void);
// The state of the run: source list, command line, first error location.
void KETL_ResetRun(void);
