// zarnketl: the host side of the ground, which the archive tools stand on
// alone and ground.h re-includes: the host callbacks and the fatal error
// they throw, output files, text and path utilities, console colours.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "outfile.h"

#define KETL_PRINTF(f, a) __attribute__((format(printf, f, a)))

// The fatal error of a run: KETL_Error throws it (so does the command-line
// host's Sys_Error, through KETL_Error); the compile entry, the decompiler
// and each archive step catch it.
struct KETL_CompileAbort {};

// ---------------------------------------------------------------------------
// Host interface: the driver's entry point or an embedding fills it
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

// The running host; set by the driver's entry points and CompileParams.
inline KETL_host *ketlprogfuncs;
#define externs (ketlprogfuncs->funcs)

// hostfiles.cpp: the command-line build's file callbacks.
unsigned char *KETL_ReadFile(const char *path, ketl_allocfn alloc, void *ctx, int *len, int sourcefile);
int KETL_FileSize(const char *path);
// Closes the file a size query left open for the read that follows it.
void KETL_CloseProbedFile(void);
// A regular file read whole into a malloc'd block with a NUL behind it (the
// checks of KETL_ReadFile); null when it can't be.
unsigned char *KETL_ReadWholeFile(const char *path, int *len);

// readahead.cpp: the files of a source list read ahead on a worker thread
// for the command-line host's callbacks. Starting stops an earlier list.
void KETL_StartReadAhead(const std::vector<std::string> &paths);
void KETL_StopReadAhead(void);
// The size of a file read ahead, waiting for it when it is among the next
// ones; false when it is not there (never listed, taken, or not read whole).
bool KETL_ReadAheadSize(const char *path, int *size);
// Hands over a file read ahead in a block of alloc (a malloc'd one without
// it), as KETL_ReadFile would; null when it is not there.
unsigned char *KETL_ReadAheadTake(const char *path, ketl_allocfn alloc, void *ctx, int *len);
int KETL_WriteFile(const char *path, const void *data, int len);

// ---------------------------------------------------------------------------
// Output files. Files written under a temporary name (the archive tools' and
// every file the compiler writes) come from the output-file library of both
// programs: OutputFile, OutputOpen, OutputCommit, OutputDiscard (outfile.h).
// files.cpp: the output slots, a file or a buffer the host's WriteFile gets
// (the command-line host's own output file, written as the slot is).
// ---------------------------------------------------------------------------
struct OutputSlot {
    char *name;
    FILE *f;
    unsigned char *buf;
    int bufsize;
    int ofs;
    int maxofs;
    // A buffered slot of the command-line host is written straight into its
    // output file (f is its stream); the file takes its place on close.
    OutputFile *out;
    bool pastend;                        // a seek went past the end: the close extends the file
};
#define KETL_NUM_OUTPUTSLOTS 3
inline OutputSlot ketlfile[KETL_NUM_OUTPUTSLOTS];
// Produces a free slot's handle: a file (maxsize < 0) or a buffer; KETL_Error when none is free or it can't open.
int SafeOpenWrite(const char *filename, int maxsize);
// Requires an open handle; produces the new position.
int SafeWrite(int hand, const void *buf, long count);
// Deflates data into the slot (a zlib stream, or raw deflate for a zip
// entry): the bytes written, -1 when zlib fails.
int KETL_DeflateToSlot(int handle, const void *data, size_t len, bool raw);
int SafeSeek(int hand, int ofs, int mode);
// Clears the slot after closing its file or handing its buffer to WriteFile; 1 when that succeeded.
int SafeClose(int hand);
// Clears every slot without writing anything.
void KETL_CloseOutputSlots(void);

// ---------------------------------------------------------------------------
// cmdlib.cpp, charset.cpp: text utilities
// ---------------------------------------------------------------------------
int QC_strncasecmp(const char *a, const char *b, int n);
int QC_strcasecmp(const char *a, const char *b);
int QC_strlcpy(char *dst, const char *src, size_t size);
int QC_strlcat(char *dst, const char *src, size_t size);
int QC_strnlcpy(char *dst, const char *src, size_t count, size_t size);
char *QC_strcasestr(const char *text, const char *pattern);
// Produces a static buffer that the next call overwrites.
char *qcva(const char *fmt, ...) KETL_PRINTF(1, 2);
// Console text formatted whole, however long: a short text stays in the
// record, a longer one goes to the heap, so no message is ever cut.
struct KETL_FormattedText {
    char small[512];
    char *text;                          // small, or the heap copy
    KETL_FormattedText(const char *fmt, va_list va);
    ~KETL_FormattedText();
    KETL_FormattedText(const KETL_FormattedText &) = delete;
    KETL_FormattedText &operator=(const KETL_FormattedText &) = delete;
};
// Length (1 to 4) and code point of one UTF-8 sequence, or 0 and U+FFFD.
int utf8_check(const void *in, unsigned int *value);

// ---------------------------------------------------------------------------
// paths.cpp: path names
// ---------------------------------------------------------------------------
void StripExtension(char *path);
void DefaultExtension(char *path, const char *extension);
void DefaultPath(char *path, const char *basepath);
void StripFilename(char *path);
void ExtractFilePath(const char *path, char *dest);
void ExtractFileBase(const char *path, char *dest);
void ExtractFileExtension(const char *path, char *dest);
// Joins a relative path to the directory of a base file; 1 when it fitted.
int KETL_JoinPaths(char *out, size_t outsize, const char *relative, const char *base);
void KETL_SourceListOutputName(const char *progsdat, const char *token, char *out, size_t outsize);

// ---------------------------------------------------------------------------
// Console colours: set by the driver's entry point for the whole program
// ---------------------------------------------------------------------------
inline const char *ketlcol[7];          // reset, red, yellow, bold white, magenta, green, cyan
enum { COL_NONE, COL_ERROR, COL_WARNING, COL_LOCATION, COL_MAGENTA, COL_SYMBOL, COL_TYPE };

// A console colour; "" for an entry not set up (an embedding, a lone piece).
inline const char *KETL_Colour(int index) {
    return ketlcol[index] ? ketlcol[index] : "";
}
