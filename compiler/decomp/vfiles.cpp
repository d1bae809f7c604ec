// The virtual files the decompiler writes into: named text buffers in a
// list, newest first, found by name exactly or else ignoring ASCII case.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "decomp.h"

namespace {

// Room for more bytes: the buffer grows to its size, the text's length and
// 8192 more.
void Reserve(VFile *f, size_t more) {
    if (f->len + more <= f->size) return;
    // Adding to the full size, not just the length, always leaves enough room because len never
    // exceeds size: with size 100, len 90 and 20 more bytes, the new size is 8312.
    size_t size = f->size + more + 8192;
    char *data = (char *)realloc(f->data, size);
    if (!data) KETL_Error(ERR_INTERNAL, "Out of memory for the decompiled file %s", f->name);
    // Until this point f->data still holds the old block, so a failed realloc loses nothing.
    f->data = data;
    f->size = size;
}

std::string Format(const char *fmt, va_list va) {
    KETL_FormattedText text(fmt, va);
    return text.text;
}

}  // namespace

VFile *KETL_FindVFile(const char *name) {
    for (VFile *f = ketl_vfiles; f; f = f->next)
        if (!strcmp(f->name, name)) return f;
    // A second full pass, so an exact match further down the list wins over a newer name that
    // differs only in case.
    for (VFile *f = ketl_vfiles; f; f = f->next)
        if (!QC_strcasecmp(f->name, name)) return f;
    return nullptr;
}

VFile *KETL_AddVFile(const char *name, const void *data, size_t size) {
    VFile *f = KETL_FindVFile(name);
    if (!f) {
        size_t len = strlen(name);
        f = (VFile *)calloc(1, sizeof(VFile) + len);
        if (!f) KETL_Error(ERR_INTERNAL, "Out of memory for the decompiled file %s", name);
        memcpy(f->name, name, len + 1);
        f->next = ketl_vfiles;
        ketl_vfiles = f;
    }
    // An existing entry keeps its name and place and only its contents are replaced; a new one has
    // null here from calloc.
    free(f->data);
    // malloc(0) may return null, which would look like a failure.
    f->data = (char *)malloc(size ? size : 1);
    if (!f->data) KETL_Error(ERR_INTERNAL, "Out of memory for the decompiled file %s", name);
    if (size) memcpy(f->data, data, size);
    // No terminator is stored, so readers must go by len.
    f->len = f->size = size;
    return f;
}

void KETL_AppendVFile(VFile *f, const char *data, size_t length) {
    KETL_Decompiler &d = ketl_decomp;
    // The total runs across files and is charged before anything is written; reaching the budget
    // exactly is still allowed.
    d.output += length;
    if (d.output > d.outputbudget) DecompileFatal("the decompiled text would pass %zu bytes", d.outputbudget);
    Reserve(f, length);
    memcpy(f->data + f->len, data, length);
    f->len += length;
}

size_t KETL_CatVFile(VFile *f, const char *fmt, ...) {
    va_list va;
    va_start(va, fmt);
    std::string text = Format(fmt, va);
    va_end(va);
    KETL_AppendVFile(f, text.data(), text.size());
    return text.size();
}

void KETL_InsertVFile(VFile *f, size_t position, const char *fmt, ...) {
    va_list va;
    va_start(va, fmt);
    std::string text = Format(fmt, va);
    va_end(va);
    // A position past the end appends.
    if (position > f->len) position = f->len;
    ketl_decomp.output += text.size();
    Reserve(f, text.size());
    // The ranges can overlap, hence memmove: with len 10, position 4 and 3 new bytes, 6 bytes move
    // from 4 to 7.
    memmove(f->data + position + text.size(), f->data + position, f->len - position);
    memcpy(f->data + position, text.data(), text.size());
    f->len += text.size();
}

void KETL_CloseAllVFiles(void) {
    while (ketl_vfiles) {
        // The link is read before its node is freed; VFile pointers held elsewhere dangle
        // afterwards.
        VFile *next = ketl_vfiles->next;
        free(ketl_vfiles->data);
        free(ketl_vfiles);
        ketl_vfiles = next;
    }
}
