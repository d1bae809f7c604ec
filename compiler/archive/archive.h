// zarnketl: archive tools and decompiler. Archive listing and extraction,
// the packager and the progs decompiler.
#pragma once

#include "../driver/ketl.h"

// ---------------------------------------------------------------------------
// codec.cpp: archive entry codec and archive walker
// ---------------------------------------------------------------------------
typedef void (*ketl_entryfn)(const char *name, const void *compdata, size_t compsize,
                             int method, size_t plainsize);
int QC_EnumerateFilesFromBlob(const void *blob, size_t blobsize, ketl_entryfn cb);
char *QC_decode(KETL_host *host, int compressedsize, int decompressedsize, int method,
                const void *info, char *buffer);
int QC_encode(KETL_host *host, int len, int method, const char *in, int handle);
unsigned int QC_encodecrc(int len, const char *in);

// ---------------------------------------------------------------------------
// extract.cpp: list and extract callbacks
// ---------------------------------------------------------------------------
void KETL_FileList(const char *name, const void *compdata, size_t compsize, int method, size_t plainsize);
void KETL_FileExtract(const char *name, const void *compdata, size_t compsize, int method, size_t plainsize);

// ---------------------------------------------------------------------------
// packager.cpp: the packager
// ---------------------------------------------------------------------------
typedef void (*ketl_pkgmsgfn)(void *ctx, const char *fmt, ...);
int Packager_CompressDir(const char *dirname, int mode, ketl_pkgmsgfn msg, void *ctx);
void KETL_PR_PackagerMessage(void *ctx, const char *fmt, ...) KETL_PRINTF(2, 3);

// ---------------------------------------------------------------------------
// decomp.cpp: the decompiler
// ---------------------------------------------------------------------------
void DoDecompileProgsDat(const char *name, void *blob, size_t blobsize);
