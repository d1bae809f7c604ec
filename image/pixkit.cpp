// Host services of the image library for this program: aligned zeroed
// memory, console output to standard output, bounded text, write-only files
// behind the plugin file handle, and dlopen-based library binding.
#include "pixkit.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Returns zeroed memory on a 16-byte boundary, or null on failure. A size of 0 still asks for one
// byte, so the result is a real block. ReadPCXFile relies on the zeroing: it skips transparent
// texels and leaves them as 0,0,0,0.
void *ZF_Malloc(size_t size) {
    void *block = nullptr;
    if (posix_memalign(&block, 16, size ? size : 1)) return nullptr;
    memset(block, 0, size);
    return block;
}

void *Z_Malloc(size_t size) {
    void *block = ZF_Malloc(size);
    // Callers of this and of the BZ_ wrappers never see null, which is why they use the result
    // unchecked.
    if (!block) exit(1);
    return block;
}

void *BZ_Malloc(size_t size) { return Z_Malloc(size); }
void *BZF_Malloc(size_t size) { return Z_Malloc(size); }
void Z_Free(void *block) { free(block); }
void BZ_Free(void *block) { free(block); }

namespace {
// Every console message: to standard output, flushed at once.
void Con_VPrintf(const char *format, va_list args) {
    vfprintf(stdout, format, args);
    fflush(stdout);
}
}  // namespace

void Con_Printf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    Con_VPrintf(format, args);
    va_end(args);
}

void Con_TPrintf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    Con_VPrintf(format, args);
    va_end(args);
}

void Con_ThrottlePrintf(float * /*throttle*/, int /*level*/, const char *format, ...) {
    va_list args;
    va_start(args, format);
    Con_VPrintf(format, args);
    va_end(args);
}

void Con_DPrintf(const char * /*format*/, ...) {}

void Sys_Error(const char *format, ...) {
    va_list args;
    va_start(args, format);
    Con_VPrintf(format, args);
    va_end(args);
    exit(1);
}

// Returns nonzero when the text was cut. With size 4, "abc" gives count 3 and returns 0, while
// "abcd" gives 4 and returns 1, leaving "abc" in the buffer.
int Q_vsnprintfz(char *buffer, size_t size, const char *format, va_list args) {
    // vsnprintf terminates the buffer itself; a negative count (failure)
    // compares as a huge unsigned one.
    int count = vsnprintf(buffer, size, format, args);
    if (count < 0 && size > 0) buffer[0] = 0;
    return (size_t)(unsigned)count >= size;
}

int Q_snprintfz(char *buffer, size_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int cut = Q_vsnprintfz(buffer, size, format, args);
    va_end(args);
    return cut;
}

void Q_strncpyz(char *destination, const char *source, int size) {
    if (size < 1) return;
    // One byte is kept for the terminator: size 4 turns "hello" into "hel". strnlen also stops
    // reading the source at that limit.
    size_t n = strnlen(source, (size_t)size - 1);
    memcpy(destination, source, n);
    destination[n] = 0;
}

// Returns a pointer into the given path, not a copy; a path that ends in a separator gives an
// empty string.
const char *COM_SkipPath(const char *path) {
    const char *last = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\') last = p + 1;
    return last;
}

// Makes each parent directory in turn, outermost first: "a/b/c.tga" creates "a", then "a/b". The
// part after the last slash is taken as the file name and not created.
void FS_CreatePath(const char *path) {
    size_t length = strlen(path);
    char *prefix = (char *)Z_Malloc(length + 1);
    for (size_t i = 0; i < length; i++) {
        if (path[i] == '/' && i > 0) {
            memcpy(prefix, path, i);
            prefix[i] = 0;
            // The result is ignored because a directory that already exists also makes mkdir fail.
            mkdir(prefix, 0777);
        }
    }
    Z_Free(prefix);
}

qboolean FS_Remove(const char *path) { return remove(path) == 0; }

qboolean FS_SystemPath(const char *path, int /*root*/, char *out, int size) {
    Q_strncpyz(out, path, size);
    return 1;
}

namespace {

// The handle this host hands out: the plugin record, then the open file.
struct imgfile_t {
    // Must stay the first member: the callbacks get a pointer to it and cast that back to the
    // whole imgfile_t.
    vfsfile_s pub;
    FILE *file;
};

int ImgFile_WriteBytes(vfsfile_s *file, const void *buffer, int count) {
    if (count <= 0) return 0;
    return (int)fwrite(buffer, 1, (size_t)count, ((imgfile_t *)file)->file);
}

qboolean ImgFile_Seek(vfsfile_s *file, uint64_t position) {
    // off_t is signed, so a larger position would turn negative in the cast.
    if (position > (uint64_t)INT64_MAX) return 0;
    return fseeko(((imgfile_t *)file)->file, (off_t)position, SEEK_SET) == 0;
}

uint64_t ImgFile_Tell(vfsfile_s *file) { return (uint64_t)ftello(((imgfile_t *)file)->file); }

qboolean ImgFile_Close(vfsfile_s *file) {
    int failed = fclose(((imgfile_t *)file)->file);
    // The handle is freed even when fclose fails, so it must not be used after Close.
    Z_Free(file);
    return failed == 0;
}

}  // namespace

vfsfile_s *FS_OpenVFS(const char *path, const char *mode) {
    if (strcmp(mode, "wb")) return nullptr;
    FILE *f = fopen(path, "wb");
    if (!f) return nullptr;
    imgfile_t *handle = (imgfile_t *)Z_Malloc(sizeof(imgfile_t));
    handle->file = f;
    handle->pub.WriteBytes = ImgFile_WriteBytes;
    handle->pub.Seek = ImgFile_Seek;
    handle->pub.Tell = ImgFile_Tell;
    handle->pub.Close = ImgFile_Close;
    handle->pub.kind = 3;
    return &handle->pub;
}

qboolean COM_WriteFile(const char *path, int /*root*/, const void *data, int length) {
    vfsfile_s *f = FS_OpenVFS(path, "wb");
    if (!f) return 0;
    int written = f->WriteBytes(f, data, length);
    qboolean closed = f->Close(f);
    // The close result counts too, since buffered bytes may only reach the disk in fclose. A
    // length of zero or less leaves an empty file and counts as success.
    return written == (length > 0 ? length : 0) && closed;
}

void *FS_LoadMallocFile(const char *path, size_t *size) {
    struct stat st;
    if (stat(path, &st) || !S_ISREG(st.st_mode)) return nullptr;
    FILE *f = fopen(path, "rb");
    if (!f) return nullptr;
    size_t length = (size_t)st.st_size;
    // The extra byte holds a terminator, so the data can be read as text; the reported size leaves
    // it out.
    unsigned char *data = (unsigned char *)ZF_Malloc(length + 1);
    if (!data) {
        Con_Printf("Unable to allocate memory for %s\n", path);
        fclose(f);
        return nullptr;
    }
    // From here length is the count really read, which may be less than stat reported.
    length = fread(data, 1, length, f);
    fclose(f);
    data[length] = 0;
    *size = length;
    return data;
}

// Binds all or nothing: one missing symbol closes the library and returns null. The table ends at
// an entry with a null name; without a table the library is just opened.
void *Sys_LoadLibrary(const char *name, dllfunction_t *table) {
    void *handle = dlopen(name, RTLD_LAZY);
    if (!handle || !table) return handle;
    for (dllfunction_t *entry = table; entry->name; entry++) {
        *entry->funcptr = dlsym(handle, entry->name);
        if (!*entry->funcptr) {
            dlclose(handle);
            return nullptr;
        }
    }
    return handle;
}

void Sys_CloseLibrary(void *handle) {
    if (handle) dlclose(handle);
}
