// zarnketl: the progs image, standing on the code generator. The storage
// layout, the image writer with its record forms, the appended zip and the
// side files, the progdefs header with its CRC, the dumps and the paks of
// precached files; the driver's finish of a compile calls it.
//
// Every global declared here is reset by KETL_ResetProgs (state.cpp), which
// the compile start and end run.
#pragma once

#include <vector>

#include "codegen.h"

// ---------------------------------------------------------------------------
// writer.cpp: the progs image writer
// ---------------------------------------------------------------------------
// Record forms of an image.
enum { FORM_16BIT = 0, FORM_ZARN32 = 1, FORM_KK7 = 2, FORM_QTEST = 3, FORM_UHEXEN2 = 4 };

// Whether the writer's workers get threads of their own: tests clear it to
// run what a system without threads to give runs (a setting, which
// KETL_ResetProgs leaves as it is).
inline bool ketl_workerthreads = true;

// Writes the finished compile as a progs image with its side files; 1 when
// it was written, 0 when there was nothing to write or it could not be
// written (that failure is counted as an error).
int KETL_WriteData(int crc);
// The source file of the function that holds a statement, or "???".
const char *KETL_FileForStatement(int index);
// Names a well-known progdefs CRC.
void KETL_PR_CRCMessages(int crc);

// ---------------------------------------------------------------------------
// records.cpp: the section records of each form and compressed sections
// ---------------------------------------------------------------------------
// A little-endian byte buffer a section is built in.
struct KETL_Bytes {
    unsigned char *data = nullptr;
    size_t size = 0, capacity = 0;
    ~KETL_Bytes() { free(data); }
    // Gives the memory back; the buffer is empty again.
    void Release(void) {
        free(data);
        data = nullptr;
        size = capacity = 0;
    }
    void Put(const void *bytes, size_t count);
    void Put8(unsigned v) { *Take(1) = (unsigned char)v; }
    void Put16(unsigned v) {
        unsigned char *p = Take(2);
        p[0] = (unsigned char)v;
        p[1] = (unsigned char)(v >> 8);
    }
    void Put32(uint32_t v) {
        unsigned char *p = Take(4);
        p[0] = (unsigned char)v;
        p[1] = (unsigned char)(v >> 8);
        p[2] = (unsigned char)(v >> 16);
        p[3] = (unsigned char)(v >> 24);
    }
    // The next count bytes, for the caller to fill.
    unsigned char *Take(size_t count) {
        if (count > capacity - size) Grow(count);
        unsigned char *p = data + size;
        size += count;
        return p;
    }
    // Room for count more bytes (the buffer doubles).
    void Grow(size_t count);
    // Room for exactly count more bytes, for a buffer whose size is known.
    void Reserve(size_t count);
};

// The statement record of a form (at the index, with its operand values).
void KETL_PutStatement(KETL_Bytes &out, int form, unsigned op, uint32_t a, uint32_t b, uint32_t c, int line);
// A global or field definition record of a form.
void KETL_PutDef(KETL_Bytes &out, int form, uint32_t type, uint32_t ofs, uint32_t name);
// Writes a section into the slot, compressed (a length word and a zlib
// stream) when asked; the bytes written.
int KETL_WriteSection(int handle, const KETL_Bytes &section, bool compressed);
// KETL_DeflateToSlot that ends the compile when zlib fails.
int KETL_DeflateOrFail(int handle, const void *data, size_t len, bool raw);

// ---------------------------------------------------------------------------
// globaldefs.cpp: which definitions the image keeps, by name
// ---------------------------------------------------------------------------
// Reports unreferenced definitions and fills the global and field
// definition tables (sorted, union mismatches reported). Produces how many
// kept functions are extern or have no body (KETL_IsKeptFunction).
int KETL_BuildGlobalDefs(void);
// A kept function of the program's own scope, as the image's list of extern
// functions (and the warning for one without a body) counts them.
inline bool KETL_IsKeptFunction(const KETL_def *d) {
    return (d->flags & DEFF_KEPT) && d->constant && d->type && d->type->type == ev_function && !d->scope &&
           d->symbolheader == d;
}

// ---------------------------------------------------------------------------
// embed.cpp: the zip appended to an image
// ---------------------------------------------------------------------------
// Writes the zip of the embedded files (every file when all is set).
void WriteSourceFiles(SourceFileRecord *list, int handle, bool all);

// ---------------------------------------------------------------------------
// layout.cpp: storage layout
// ---------------------------------------------------------------------------
void KETL_PR_FinishFieldDef(KETL_def *def);
void KETL_FinaliseDef(KETL_def *def);
void KETL_UnmarshalLocals(void);
void KETL_GenerateFieldDefs(KETL_def *def, const char *name, int index, KETL_type *type);
// The flagging the layout depends on: the system definitions before the
// functions are finished, the kept definitions after.
void KETL_FlagSystemDefs(void);
// What the writer needs of the statements alone: the first jump that
// 16-bit records cannot hold (-1: none) and the H-form calls (when their
// list could be kept).
struct KETL_StatementScan {
    int longjump = -1;
    std::vector<int> calls;
    bool allcalls = true;
};
// With a scan, fills it in the same pass over the statements.
void KETL_FlagKeptDefs(KETL_StatementScan *scan = nullptr);
// Once every offset is final: the globals grow by the zero words a call
// that carries its first two arguments in its b and c operands (CALL1H to
// CALL8H) needs, since the engine copies three words from each, so that
// none of those reads runs past the globals. Images without such calls stay
// as they are.
void KETL_PadCallArguments(void);
// The same when the H-form calls are known: the indices of every one.
void KETL_PadCallArguments(const std::vector<int> &calls);
// A global definition by name, or null.
KETL_def *KETL_FindGlobalDef(const char *name);

// ---------------------------------------------------------------------------
// progdefs.cpp: the progdefs header and its CRC-16
// ---------------------------------------------------------------------------
#define KETL_PROGDEFS_SIZE 16384
extern const uint16_t KETL_crctable[256];
void KETL_CRC_ProcessByte(uint16_t *state, unsigned char byte);
// The CRC-16 of some bytes from the usual start value.
uint16_t KETL_CRC_Block(const void *data, size_t len);
void Add_WithCRC(const char *text, uint16_t *state, char *buffer);
unsigned short KETL_PR_WriteProgdefs(void);

// ---------------------------------------------------------------------------
// dumps.cpp: the side dumps of the image writer
// ---------------------------------------------------------------------------
void KETL_DumpFiles(void);
void KETL_DumpFields(void);
void KETL_DumpSymbols(void);
void KETL_DumpOpcodes(void);
void KETL_DumpTags(void);
void KETL_DumpPreProcTags(void *context, void *macro);
void KETL_DumpLocalisation(void);
void KETL_DumpAutoCvars(void);
// Writes a side file whole through an output slot; a failed write is
// reported and counted.
void KETL_WriteSideFile(const char *name, const char *text, size_t len);

// ---------------------------------------------------------------------------
// paks.cpp: the paks of precached files
// ---------------------------------------------------------------------------
// One directory entry of a pak being built.
struct KETL_PackFileEntry {
    char name[56];
    int32_t filepos;
    int32_t filelen;
};
static_assert(sizeof(KETL_PackFileEntry) == 64, "a pak directory entry is 64 bytes");
#define KETL_MAX_PAKFILES 4096
inline KETL_PackFileEntry pfiles[KETL_MAX_PAKFILES];   // the directory being built (paks.cpp)
inline int pf;                                          // its next free entry
inline int packhandle = -1;                             // the pak's output slot
inline int packbytes;                                   // file bytes written so far

void KETL_CopyFiles(void);
void _KETL_CopyFiles(int block, const char *prefix, const char *pakname);
void KETL_PackFile(const char *path, const char *name);

// ---------------------------------------------------------------------------
// state.cpp: resetting the progs layer's state
// ---------------------------------------------------------------------------
void KETL_ResetProgs(void);

// ---------------------------------------------------------------------------
// merge.cpp: an existing image as the base of the compile ("#merge")
// ---------------------------------------------------------------------------
// Loads the image's strings, functions, statements, globals and definitions
// (as assumed ones) into a compile that is still empty; failures are fatal.
// The lexer reaches it through ketl_importprogs.
void KETL_ImportProgs(const char *path);
// The offset when it lies inside the string table, else 0 (the empty string).
int KETL_MergeValidateString(int offset);
// The type code of the 16-bit field definition with that offset and name,
// else of the first with that offset; 0 when none.
int KETL_MergeFindFieldType(int fieldofs, const char *name, const unsigned char *fielddefs, int count);
// The allocator of the image read: a hunk block of length + 1 bytes.
void *KETL_LoadFileHunkAlloc(void *context, size_t length);
// The text of a value by basic type code (a static buffer until the next call).
const char *KETL_PR_ValueString(int type, const void *val);
