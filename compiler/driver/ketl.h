// zarnketl: the compiler driver and the model the whole compiler shares.
//
// Every record and every piece of process-wide state that more than one
// subsystem touches is declared here, grouped by the file that owns it
// (that file alone writes it). Entry points of the other subsystems that the
// driver calls live in their own headers (lex.h, codegen.h, parser.h,
// archive.h).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#define KETL_PRINTF(f, a) __attribute__((format(printf, f, a)))

struct KETL_type;
struct KETL_def;
struct KETL_function;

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

// One parameter of a function type or one member of a struct or union.
struct KETL_param {
    KETL_type *type;
    KETL_sref defltvalue;   // no default when cast is null
    uint8_t flags;          // bit 0 optional; bit 1 hidden "this" / virtual member
    uint8_t out;            // 0 in, 1 inout, 2 out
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

// Definition flag bits.
enum {
    DEFF_USED = 0x8, DEFF_SHARED = 0x10, DEFF_SAVED = 0x20, DEFF_ISSTATIC = 0x40,
    DEFF_HIDDEN = 0x80, DEFF_GENERATED = 0x100, DEFF_FORCED = 0x200,
    DEFF_ALLOWINLINE = 0x400, DEFF_KEPT = 0x800, DEFF_WEAK = 0x1000,
    DEFF_LOCALSCOPE = 0x2000, DEFF_LENGTHPREFIX = 0x4000, DEFF_ASSUMED = 0x8000,
    DEFF_ACCUMULATE = 0x20000, DEFF_TRANSLATABLE = 0x40000,
    DEFF_INITIALISED = 0x80000, DEFF_ISEXTERN = 0x100000,
    DEFF_ISPARAMETER = 0x200000, DEFF_ADDRESSED = 0x400000,
    DEFF_ARRAYPOINTER = 0x800000
};

// Flags of KETL_PR_GetDef and KETL_PR_DummyDef.
enum {
    GETDEF_SAVED = 0x1, GETDEF_STATIC = 0x2, GETDEF_CONST = 0x4,
    GETDEF_GENERATED = 0x8, GETDEF_SILENT = 0x10, GETDEF_INLINE = 0x20,
    GETDEF_USED = 0x40, GETDEF_ACCEPTASSUMED = 0x80, GETDEF_SCANHIDDEN = 0x100,
    GETDEF_NOSTORAGE = 0x200, GETDEF_PARAMETER = 0x400
};

struct KETL_temp;

// A definition: global, local, parameter, constant, temporary, alias, field
// or function. Constants keep their value words directly behind the record.
struct KETL_def {
    KETL_type *type;
    const char *name;
    KETL_def *next;
    KETL_def *nextlocal;
    int ofs;
    KETL_function *scope;
    KETL_def *deftail;
    KETL_def *aliased;
    int constant;
    KETL_def *reloc;
    KETL_def *gaddress;
    KETL_def *symbolheader;
    uint32_t *symboldata;
    int symbolsize;
    int refcount;
    int timescalled;
    const char *unit;
    const char *filen;
    KETL_def *filed;
    int line;
    int arraysize;
    uint32_t flags;
    const char *deprecated;
    int fromstatement;
    KETL_temp *temp;
};

// One emitted instruction.
struct KETL_statement {
    uint16_t op;
    uint16_t flags;
    KETL_sref a, b, c;
    int linenum;
};

// One function body or builtin.
struct KETL_function {
    int builtin;
    int code;
    int unused_word;
    KETL_def *filed;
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

// The program record: the chain of every definition and the locals chain.
struct KETL_pr_info {
    KETL_def def_head;
    KETL_def *def_tail;
    KETL_def local_head;
    KETL_def *local_tail;
};

// ---------------------------------------------------------------------------
// Error unwinding. The two jump points of the compile are two exception
// types: KETL_Error throws the first (caught by the compile entry), the parse
// error functions throw the second (caught by the current parse step).
// ---------------------------------------------------------------------------
struct KETL_CompileAbort {};
struct KETL_ParseAbort {};

// ---------------------------------------------------------------------------
// Host interface (ketltui.cpp fills it)
// ---------------------------------------------------------------------------
enum {
    HOST_READFILE = 1, HOST_FILESIZE = 2, HOST_WRITEFILE = 3, HOST_PRINTF = 4,
    HOST_SYSERROR = 6, HOST_MISSINGFILE = 7, HOST_ALLOC = 18, HOST_FREE = 19,
    HOST_NUMSLOTS = 31
};

typedef void *(*ketl_allocfn)(void *context, size_t bytes);

struct HostCallbacks {
    void *slot0;
    unsigned char *(*ReadFile)(const char *path, ketl_allocfn alloc, void *ctx, int *len, int sourcefile);
    int (*FileSize)(const char *path);
    int (*WriteFile)(const char *path, const void *data, int len);
    int (*Printf)(const char *fmt, ...) KETL_PRINTF(1, 2);
    void *slot5;
    void (*Sys_Error)(const char *fmt, ...) KETL_PRINTF(1, 2);
    void (*MissingFile)(const char *fmt, ...) KETL_PRINTF(1, 2);
    void *slots8_17[10];
    void *(*Alloc)(size_t bytes);
    void (*Free)(void *block);
    void *slots20_30[11];
};
static_assert(sizeof(HostCallbacks) == HOST_NUMSLOTS * sizeof(void *), "31 host slots");

struct KETL_host {
    HostCallbacks *funcs;
};

// The running host; CompileParams and the embedding entries set it.
inline KETL_host *ketlprogfuncs;
#define externs (ketlprogfuncs->funcs)

// ---------------------------------------------------------------------------
// ketltui.cpp: entry point, host callbacks, archive-mode globals
// ---------------------------------------------------------------------------
inline const char *ketlcol[7];          // reset, red, yellow, bold white, magenta, green, cyan
enum { COL_NONE, COL_ERROR, COL_WARNING, COL_LOCATION, COL_MAGENTA, COL_SYMBOL, COL_TYPE };
inline FILE *logfile;                   // open log in compile mode, else null
inline const char *extractonly;         // entry name or pattern to extract; null: all
inline int extractonlyfound;            // an entry matched extractonly
inline int extractdecomp;               // decompile extracted entries
inline int extractecho;                 // write extracted entries to stdout
inline unsigned int filecount;          // entries seen by the list callback
inline unsigned long totalsize;         // their sizes

int KETL_TuiMain(int argc, char **argv);
unsigned char *KETL_ReadFile(const char *path, ketl_allocfn alloc, void *ctx, int *len, int sourcefile);
int KETL_FileSize(const char *path);
int KETL_WriteFile(const char *path, const void *data, int len);
int logprintf(const char *fmt, ...) KETL_PRINTF(1, 2);
[[noreturn]] void Sys_Error(const char *fmt, ...) KETL_PRINTF(1, 2);
void KETL_FillHostCallbacks(HostCallbacks *cb);

// ---------------------------------------------------------------------------
// comprout.cpp: compile driver, compile loop, error unwinding
// ---------------------------------------------------------------------------
#define KETL_MAX_SOURCEFILES 8
inline int ketl_compileactive;                     // the compile loop goes on
inline char sourcefileslist[KETL_MAX_SOURCEFILES][1024];
inline int numsourcefiles;
inline int currentsourcefile;
inline char destfile[1024];
inline int destfile_explicit;
inline char ketlmsourcedir[1024];
inline char ketlmprogsdat[2048];
inline char compilingrootfile[1024];
inline const char *compilingfile;
inline char *ketlmsrc;                             // cursor in the source list or root text
inline int ketlmline;
inline char *ketlmsrc_start;                       // saved start of that text
inline int ketlmline_start;                        // and its line
inline int newstylesource;                         // 1: single-root compile
inline int preprocessonly;
inline int parseonly;
inline int autoprototyped;
inline int pr_error_count;
inline int pr_warning_count;
inline char errorfile[128];
inline int errorline;
inline char KETL_copyright[1024];
inline char KETL_Packname[5][128];
inline int KETL_packid;                           // set by the packid directive
inline int myargc;
inline char **myargv;
inline int compressoutput;
inline int bodylessfuncs;

// Optimisation result counters, printed after a verbose compile.
inline int optres_shortenifnots, optres_overlaptemps, optres_noduplicatestrings,
    optres_constantarithmatic, optres_nonvec_parms, optres_constant_names,
    optres_constant_names_strings, optres_precache_file, optres_filenames,
    optres_assignments, optres_unreferenced, optres_locals, optres_function_names,
    optres_dupconstdefs, optres_return_only, optres_compound_jumps,
    optres_stripfunctions, optres_locals_overlapping, optres_logicops,
    optres_inlines, optres_test1, optres_test2;
inline int accglobalsblock;                        // accumulated-globals block count

// Per-compile tables, allocated from the hunk by KETL_main.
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

// Base types made by every compile.
inline KETL_type *type_void, *type_string, *type_float, *type_double, *type_vector,
    *type_entity, *type_field, *type_function, *type_pointer, *type_integer,
    *type_uint, *type_int64, *type_uint64, *type_variant, *type_sint8, *type_uint8,
    *type_sint16, *type_uint16, *type_invalid, *type_floatfield, *type_intpointer,
    *type_floatpointer, *type_floatfunction, *type_bfloat, *type_bint;

typedef void (*ketl_yieldfn)(void);
int CompileParams(KETL_host *host, ketl_yieldfn yield, int argc, char **argv);
int KETL_main(int argc, char **argv);
void KETL_ContinueCompile(void);
void new_KETL_ContinueCompile(void);
void StartNewStyleCompile(void);
void KETL_FinishCompile(void);
void KETL_MakeBaseTypes(void);
int KETL_RegisterSourceFile(const char *name);
[[noreturn]] void KETL_Error(int code, const char *fmt, ...) KETL_PRINTF(2, 3);
[[noreturn]] void KETL_NotBuilt(const char *what);
void editbadfile(const char *file, int line);
int PreCompile(void);
void PostCompile(void);
int Comp_Begin(KETL_host *host, int argc, char **argv);
int Comp_Continue(KETL_host *host);
int CompileFile(KETL_host *host, const char *path);
const char *KETL_VersionBanner(void);
void KETL_SourceListOutputName(const char *progsdat, const char *token, char *out, size_t outsize);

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
inline size_t ketl_hunkblocksize = KETL_HUNK_BLOCKSIZE;   // first-block size; tests lower it

void *ketlHunkAlloc(size_t size);
void ketlHunkExtend(size_t request);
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
};

void Hash_InitTable(HashTable *table, int numbuckets, void *heads);
unsigned int Hash_Key(const char *name, unsigned int modulus);
unsigned int Hash_KeyInsensitive(const char *name, unsigned int modulus);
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

// Symbol lookups; KETL_main points them at the exact or case-insensitive set.
inline void *(*pHash_Get)(HashTable *, const char *);
inline void *(*pHash_GetNext)(HashTable *, const char *, void *);
inline HashBucket *(*pHash_Add)(HashTable *, const char *, void *, HashBucket *);
inline void (*pHash_RemoveData)(HashTable *, const char *, void *);

// Per-compile tables (comprout.cpp sizes and creates them).
inline HashTable typedeftable, globalstable, localstable, floatconstdefstable,
    stringconstdefstable, stringconstdefstable_trans;

// ---------------------------------------------------------------------------
// types.cpp: type records
// ---------------------------------------------------------------------------
extern const char *const basictypenames[ev_numkinds];
extern const int type_size[ev_numkinds];
inline KETL_type *ketl_typeinfo;
inline int numtypeinfos;

KETL_type *KETL_PR_NewType(const char *name, int basictype, int typedefed);

// ---------------------------------------------------------------------------
// options.cpp, option_tables.cpp: option state, tables and command line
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

struct warningname_t {
    const char *name;     // with one leading blank
    int index;
};
extern const warningname_t warningnames[];         // 63 rows and a terminator

#define KETL_NUM_DIAGNOSTICS 182
#define WARN_MAX 94                                // 0..94 warnings, 95..181 errors
inline unsigned char ketlwarningaction[KETL_NUM_DIAGNOSTICS];

// Limits.
inline int MAX_REGS, MAX_STRINGS, MAX_GLOBALS, MAX_FIELDS, MAX_STATEMENTS,
    MAX_FUNCTIONS, maxtypeinfos, max_temps, MAX_CONSTANTS;

inline float ketl_framerate;
inline unsigned int ForcedCRC;                     // CRC forced by the source; 0: computed
inline int defaultstatic;
inline int defaultnoref, defaultnosave;            // set by the noref and nosave pragmas
inline int ketl_nopragmaoptimise;

void KETL_SetDefaultProperties(void);
void KETL_SetLimits(void);
const char *KETL_NameForWarning(int index);
int KETL_WarningForName(const char *name);

// ---------------------------------------------------------------------------
// cmdlib.cpp, charset.cpp, files.cpp: text, charset and file utilities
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

inline char ketl_token[1024];

int QC_strncasecmp(const char *a, const char *b, int n);
int QC_strcasecmp(const char *a, const char *b);
int QC_strlcpy(char *dst, const char *src, size_t size);
int QC_strlcat(char *dst, const char *src, size_t size);
int QC_strnlcpy(char *dst, const char *src, size_t count, size_t size);
char *QC_strcasestr(const char *text, const char *pattern);
char *qcva(const char *fmt, ...) KETL_PRINTF(1, 2);

char *KETL_COM_Parse(const char *text);
char *KETL_COM_Parse2(const char *text);
int ParseHex(const char *text);
int ParseNum(const char *text);

int KETL_CheckParm(const char *name);
const char *KETL_ReadParm(const char *name);

void StripExtension(char *path);
void DefaultExtension(char *path, const char *extension);
void DefaultPath(char *path, const char *basepath);
void StripFilename(char *path);
void ExtractFilePath(const char *path, char *dest);
void ExtractFileBase(const char *path, char *dest);
void ExtractFileExtension(const char *path, char *dest);

enum { UTF8_RAW = 0, UTF8_BOM = 1, UTF_ANSI = 2, UTF16LE = 3, UTF16BE = 4, UTF32LE = 5, UTF32BE = 6 };
int utf8_check(const void *in, unsigned int *value);
char *decodeUTF(int type, const unsigned char *inputf, unsigned int inbytes, unsigned int *outlen, int usemalloc);
char *KETL_SanitizeCharSet(char *text, size_t *len, int *heapflag, int *type);
uint16_t *KETL_makeutf16(const char *mem, unsigned int len, int *outcount, int *nonascii);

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

struct OutputSlot {
    char *name;
    FILE *f;
    unsigned char *buf;
    int bufsize;
    int ofs;
    int maxofs;
};
#define KETL_NUM_OUTPUTSLOTS 3
inline OutputSlot ketlfile[KETL_NUM_OUTPUTSLOTS];
int SafeOpenWrite(const char *filename, int maxsize);
int SafeWrite(int hand, const void *buf, long count);
int SafeSeek(int hand, int ofs, int mode);
int SafeClose(int hand);

// ---------------------------------------------------------------------------
// writer.cpp, layout.cpp, progdefs.cpp: progs image, storage layout, side files
// ---------------------------------------------------------------------------
int KETL_WriteData(int crc);
void KETL_PR_FinishFieldDef(KETL_def *def);
unsigned short KETL_PR_WriteProgdefs(void);
void KETL_CopyFiles(void);

// ---------------------------------------------------------------------------
// strings.cpp: output string table
// ---------------------------------------------------------------------------
struct stringtab_t {
    stringtab_t *prev;
    const char *ofs;
    int len;
};
inline char *strings;
inline int strofs;
inline stringtab_t *stringtablist[256];

int KETL_CopyString(const char *text);
int KETL_CopyStringLength(const char *text, size_t length);
