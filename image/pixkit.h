// Host services the image library runs on: memory, console and fatal errors,
// bounded text, files for the writers and run-time library binding.
// Implemented in pixkit.cpp for this program; the palette half of the host
// layer (palette.cpp) is declared in image.h beside the records it fills.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

typedef int qboolean;

// Memory: every block is zero-filled and aligned to 16 bytes. ZF_Malloc
// returns null when memory runs out; the others end the program with status
// 1, printing nothing. Image buffers use BZ_Malloc, records Z_Malloc.
void *ZF_Malloc(size_t size);
void *Z_Malloc(size_t size);
void *BZ_Malloc(size_t size);
void *BZF_Malloc(size_t size);
void Z_Free(void *block);
void BZ_Free(void *block);

// Console: standard output, flushed after each call. Con_DPrintf is the
// developer print and is silent here; the throttle arguments are not used.
void Con_Printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void Con_TPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void Con_ThrottlePrintf(float *throttle, int level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void Con_DPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Prints the text, flushes and ends the program with status 1.
[[noreturn]] void Sys_Error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Text: the buffer is always terminated when size is above 0; the result is 1
// when the text was cut or could not be formatted.
int Q_vsnprintfz(char *buffer, size_t size, const char *format, va_list args);
int Q_snprintfz(char *buffer, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
void Q_strncpyz(char *destination, const char *source, int size);
const char *COM_SkipPath(const char *path);

// A file handle of the plugin interface; this host serves WriteBytes, Seek,
// Tell and Close of files opened for writing.
struct vfsfile_s {
    int (*ReadBytes)(vfsfile_s *file, void *buffer, int count);
    int (*WriteBytes)(vfsfile_s *file, const void *buffer, int count);
    qboolean (*Seek)(vfsfile_s *file, uint64_t position);
    uint64_t (*Tell)(vfsfile_s *file);
    uint64_t (*GetLen)(vfsfile_s *file);
    qboolean (*Close)(vfsfile_s *file);
    void (*Reserved)(vfsfile_s *file);
    int kind;
};

// Files, used by the image writers.
void FS_CreatePath(const char *path);
qboolean FS_Remove(const char *path);
qboolean FS_SystemPath(const char *path, int root, char *out, int size);
vfsfile_s *FS_OpenVFS(const char *path, const char *mode);
qboolean COM_WriteFile(const char *path, int root, const void *data, int length);
void *FS_LoadMallocFile(const char *path, size_t *size);

// Run-time binding: a table of {slot, symbol} pairs ends with a null name.
struct dllfunction_t {
    void **funcptr;
    const char *name;
};
// Opens the library (lazy binding) and fills each slot in table order; a
// missing symbol closes the library and gives null, and the caller must then
// treat every slot as unset. With a null table the handle alone is returned.
void *Sys_LoadLibrary(const char *name, dllfunction_t *table);
void Sys_CloseLibrary(void *handle);
