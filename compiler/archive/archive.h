// zarnketl: archive tools, standing on the host side of the ground (host.h)
// and the decompiler's entry points (decompile.h) alone. The archive entry
// codec and walker, listing and extraction (which hands images to the
// decompiler) and the packager.
#pragma once

#include <sys/types.h>

#include <cstring>
#include <ctime>
#include <map>
#include <string>

#include "decompile.h"
#include "host.h"

// Little-endian reads of archive data, and the bounds test every offset and
// size read from an archive goes through.
inline uint16_t QC_Rd16(const unsigned char *p) { return (uint16_t)(p[0] | p[1] << 8); }
inline uint32_t QC_Rd32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
inline uint64_t QC_Rd64(const unsigned char *p) { return (uint64_t)QC_Rd32(p) | (uint64_t)QC_Rd32(p + 4) << 32; }
// True when the len bytes at off lie inside a buffer of size bytes.
inline bool QC_InRange(uint64_t off, uint64_t len, uint64_t size) { return off <= size && len <= size - off; }

// ---------------------------------------------------------------------------
// walker.cpp: the archive walker over pak and zip directories
// ---------------------------------------------------------------------------
// Per-entry callback of the walker: name, stored bytes (null when the entry
// can't be read), stored size, method (0, 8, 9 as stored; ~method for any
// other; -1 unreadable), uncompressed size.
typedef void (*ketl_entryfn)(const char *name, const void *compdata, size_t compsize,
                             int method, size_t plainsize);
int QC_EnumerateFilesFromBlob(const void *blob, size_t blobsize, ketl_entryfn cb);

// CRC-32 of the entry the walker is handing to its callback (zip entries
// only; ketl_entryhascrc is 0 for pak entries and outside a walk).
inline unsigned int ketl_entrycrc;
inline int ketl_entryhascrc;
// More of what the walker knows of the entry it hands over (zero outside a
// walk): its data overlaps the data of an entry handed over before it (one
// stream read as several entries), and its name as stored (zip only: a
// name of 256 bytes or more is handed over as "?").
inline int ketl_entryoverlaps;
inline const char *ketl_entrystoredname;     // not NUL-terminated; null for a pak entry
inline size_t ketl_entrystorednamelength;
// Set by every walk: the archive's directory could not be read, wholly or
// in part (no archive, a damaged or cut directory).
inline bool ketl_walkfailed;

// ---------------------------------------------------------------------------
// codec.cpp: the archive entry codec and files inside progs images
// ---------------------------------------------------------------------------
char *QC_decode(KETL_host *host, int compressedsize, int decompressedsize, int method,
                const void *info, char *buffer);
int QC_encode(KETL_host *host, int len, int method, const char *in, int handle);
unsigned int QC_encodecrc(int len, const char *in);
int QC_ReadRawInt(const void *ptr);
bool QC_decodeMethodSupported(int method);

// Transfer state of the Deflate64 callbacks.
struct QC_Deflate64State {
    unsigned char *in;      // next input byte
    unsigned char *out;     // next output byte
    size_t inleft;          // input bytes left
    size_t outleft;         // output room left
};
unsigned QC_Deflate64_Grab(void *state, unsigned char **buf);
int QC_Deflate64_Spew(void *state, unsigned char *buf, unsigned len);

// Decoding in pieces, for entries of any size: the decoded bytes go to the
// sink in order, a piece of at most QC_DECODE_PIECE bytes at a time, and the
// CRC-32 of all of them comes back. The same messages as QC_decode; the
// sink's consumed hook (optional) learns how far the stored bytes were read.
enum { QC_DECODE_PIECE = 1 << 18 };
struct QC_DecodeSink {
    bool (*write)(void *ctx, const char *data, size_t length);   // false stops the decoding
    void (*consumed)(void *ctx, const unsigned char *upto);
    void *ctx;
};
enum QC_DecodeResult { QC_DECODED, QC_DECODE_FAILED, QC_DECODE_STOPPED };
QC_DecodeResult QC_DecodeStream(KETL_host *host, uint64_t compressedsize, uint64_t size, int method,
                                const void *data, const QC_DecodeSink &sink, uint32_t *crc);

// The file table of a progs image: the host's loaded image `index`, or an
// image held in memory.
char *filefromprogs(KETL_host *host, int index, const char *name, size_t *size, char *buffer);
char *QC_FileFromProgsImage(KETL_host *host, const void *image, size_t imagelen, const char *name,
                            size_t *size, char *buffer);

// Byte value of the method-1 scramble.
enum { QC_SCRAMBLE_BYTE = 0xA5 };

// ---------------------------------------------------------------------------
// extract.cpp: the list and extract front end
// ---------------------------------------------------------------------------
// State of the archive modes, set by the driver's entry point before a walk.
inline const char *extractonly;         // entry name or pattern to extract; null: all
inline int extractonlyfound;            // an entry matched extractonly
inline int extractdecomp;               // decompile extracted entries
inline int extractecho;                 // write extracted entries to stdout
inline unsigned int filecount;          // entries seen by the list callback
inline unsigned long totalsize;         // their sizes

// One run of an archive mode, set up by the driver's entry point before its
// walks and kept by the list and extract callbacks.
struct KETL_ArchiveRun {
    uint64_t limit = UINT64_MAX;         // bytes an extraction may write in all
    bool limitset;                       // the limit came from -max_extract
    uint64_t written;                    // bytes written so far
    bool stopped;                        // the limit was passed: nothing more is extracted
    int failures;                        // entries listed as unreadable, or selected and not extracted
    bool known;                          // the archive's file is known: never written over
    dev_t dev;
    ino_t ino;
    const unsigned char *map;            // the archive's mapping, whose read pages are given back; or null
    size_t maplength;
    // Each file written: the name and stored data of the entry it came from.
    struct Written {
        std::string name;
        const void *data;
    };
    std::map<std::string, Written> names;
};
inline KETL_ArchiveRun ketl_archiverun;
// The default limit of an extraction: 100 times the archive, at least 1 GiB.
uint64_t KETL_DefaultExtractLimit(uint64_t archivesize);

void KETL_FileList(const char *name, const void *compdata, size_t compsize, int method, size_t plainsize);
void KETL_FileExtract(const char *name, const void *compdata, size_t compsize, int method, size_t plainsize);
int ketl_wildcmp(const char *pattern, const char *name);
void KETL_Mkdir(const char *path);
// True when an entry name stays inside the working folder once written.
bool KETL_SafeEntryName(const char *name);

// An entry name as the console shows it: control characters (and bytes
// that are no UTF-8) escaped as \xHH, so no name can drive the terminal.
std::string KETL_ShownName(const char *name, size_t length);
inline std::string KETL_ShownName(const char *name) { return KETL_ShownName(name, strlen(name)); }

typedef void (*ketl_pkgmsgfn)(void *ctx, const char *fmt, ...);
// The packager's message callback of the command-line build: the console.
void KETL_PR_PackagerMessage(void *ctx, const char *fmt, ...) KETL_PRINTF(2, 3);

// ---------------------------------------------------------------------------
// packager.cpp: the packager
// ---------------------------------------------------------------------------

struct PackageDataset;
struct PackageRule;

// One directory entry of an existing part of a spanned output.
struct PackagePartEntry {
    char name[128];
    unsigned short method;
    unsigned int crc;
    unsigned int header_ofs;        // local header offset within the part
    unsigned int size;
    unsigned int zsize;             // stored size
    unsigned short dostime, dosdate;
};

// An existing data part of a spanned output.
struct PackagePart {
    PackagePart *next;
    char path[128];
    unsigned int numfiles;
    unsigned int disk;
    PackagePartEntry *file;
};

// One file found by a folder scan.
struct PackageFile {
    PackageFile *next;              // next in class
    char name[128];                 // relative to the input base, '/' separated
    char write[128];                // archive name
    PackageFile *nextwrite;         // next in output
    PackageRule *rule;
    unsigned int zdisk;             // part number holding the data
    unsigned short zmethod;
    unsigned int zcrc;
    unsigned int zhdrofs;           // local header offset
    unsigned int rawofs;            // data offset
    unsigned int rawsize;           // size
    unsigned int zipsize;           // stored size
    unsigned short dostime, dosdate;
    time_t modified;
    bool leftout;                   // could not be read: no entry of its own
};

// One archive (or spanned series of parts) of a dataset.
struct PackageOutput {
    PackageOutput *next;
    char code[128];
    char filename[128];             // after "$date", joined onto the output base
    PackageFile *files;             // linked through nextwrite
    bool usediff;                   // spanned
    unsigned int numparts;          // next part number
    PackagePart *parts;
};

struct PackageDataset {
    PackageDataset *next;
    PackageOutput *outputs;
    char name[1];                   // stored inline, any length
};

// A conversion rule of the rules text.
struct PackageRule {
    PackageRule *next;
    char name[128];
    unsigned int flags;             // bit 0: skip the classes using it
    char *newext;                   // owned, empty when not given
    char *command;                  // owned, empty when not given
};

// A group of files that goes to the output of one code name.
struct PackageClass {
    char name[128];                 // empty for an anonymous class
    PackageClass *next;
    char outname[128];              // output code name
    struct {
        PackageDataset *set;
        PackageRule *rule;
    } dataset[8];
    PackageRule *defaultrule;
    PackageFile *files;
};

enum { PKG_RULE_SKIP = 1 };

struct Packager {
    ketl_pkgmsgfn messagecallback;
    void *messagectx;
    const char *parse;              // rules-text cursor
    bool readoldpacks;              // existing parts have been read
    char gamepath[1024];            // output base
    char sourcepath[1024];          // input base
    time_t buildtime;
    PackageDataset *datasets;
    PackageRule *rules;
    PackageClass *classes;
    int failures;                   // folders, files or outputs that failed (the run's result)
};

Packager *Packager_Create(ketl_pkgmsgfn msg, void *ctx);
int Packager_CompressDir(const char *dirname, int mode, ketl_pkgmsgfn msg, void *ctx);
void Packager_WriteDataset(Packager *p, const char *setname);
void Packager_Destroy(Packager *p);
PackageDataset *PKG_FindDataset(Packager *p, const char *name);
PackageDataset *PKG_GetDataset(Packager *p, const char *name);
void PKG_CreateOutput(Packager *p, PackageDataset *s, const char *code, const char *filename, bool diff);
void PKG_AddClassFiles(Packager *p, PackageClass *c, const char *folder);
int PKG_WriteDataset(Packager *p, PackageDataset *set);
int PKG_WritePackageData(Packager *p, PackageOutput *out, unsigned int part, bool tableonly);
void PKG_ReadPackContents(Packager *p, PackagePart *part);
int PKG_FileIsModified(PackagePart *part, PackageFile *file);
// The file name of data part `part` of a spanned output named `name`.
void PKG_PartFileName(char *out, size_t outsize, const char *name, unsigned int part);
// A rule's command with "$input" and "$output" put in, quoted for the shell.
bool PKG_ExpandCommand(const char *tmpl, const char *input, const char *output, std::string &cmd);
// Sends one message through a packager's callback, format and all.
#define PKG_Msg(p, ...) ((p)->messagecallback((p)->messagectx, __VA_ARGS__))

// ---------------------------------------------------------------------------
// rules.cpp: the packager's rules text
// ---------------------------------------------------------------------------
void Packager_ParseFile(Packager *p, const char *path);
void Packager_ParseText(Packager *p, const char *text);
bool PKG_SkipWhite(Packager *p, bool crosslines);
bool PKG_GetToken(Packager *p, char *out, size_t outsize, bool crosslines);
bool PKG_GetStringToken(Packager *p, char *out, size_t outsize);
bool PKG_Expect(Packager *p, const char *token);
void PKG_ParseOutput(Packager *p, bool diff);
void PKG_ParseClass(Packager *p, const char *output);
PackageRule *PKG_FindRule(Packager *p, const char *name);
