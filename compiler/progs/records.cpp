// The records of an image's sections in each form, built little-endian in a
// byte buffer, and the zlib encodings of compressed sections and of the
// entries of the appended zip.
#include <zlib.h>

#include "progs.h"

void KETL_Bytes::Grow(size_t count) {
    if (size + count <= capacity) return;
    size_t grown = capacity ? capacity * 2 : 4096;
    while (grown < size + count) grown *= 2;
    unsigned char *more = (unsigned char *)realloc(data, grown);
    if (!more) KETL_Error(ERR_INTERNAL, "out of memory");
    data = more;
    capacity = grown;
}

void KETL_Bytes::Reserve(size_t count) {
    if (count <= capacity - size) return;
    unsigned char *more = (unsigned char *)realloc(data, size + count);
    if (!more) KETL_Error(ERR_INTERNAL, "out of memory");
    data = more;
    capacity = size + count;
}

void KETL_Bytes::Put(const void *bytes, size_t count) {
    if (!count) return;
    memcpy(Take(count), bytes, count);
}

void KETL_PutStatement(KETL_Bytes &out, int form, unsigned op, uint32_t a, uint32_t b, uint32_t c, int line) {
    switch (form) {
    case FORM_ZARN32:
    case FORM_KK7:
        out.Put32(op);
        break;
    case FORM_UHEXEN2:
        out.Put32((uint32_t)op << 16);
        break;
    case FORM_QTEST:
        out.Put32((uint32_t)line);
        [[fallthrough]];
    default:
        out.Put16(op);
        out.Put16(a);
        out.Put16(b);
        out.Put16(c);
        return;
    }
    out.Put32(a);
    out.Put32(b);
    out.Put32(c);
}

void KETL_PutDef(KETL_Bytes &out, int form, uint32_t type, uint32_t ofs, uint32_t name) {
    switch (form) {
    case FORM_ZARN32:
        out.Put32(type);
        out.Put32(ofs);
        break;
    case FORM_UHEXEN2:
        out.Put32(type << 16);
        out.Put32(ofs);
        break;
    case FORM_QTEST:
        out.Put32(type);
        out.Put32(name);
        out.Put32(ofs);
        return;
    default:   // the 16-bit form and KK7
        out.Put16(type);
        out.Put16(ofs);
        break;
    }
    out.Put32(name);
}

// Deflates into the slot, ending the compile when zlib fails.
int KETL_DeflateOrFail(int handle, const void *data, size_t len, bool raw) {
    int n = KETL_DeflateToSlot(handle, data, len, raw);
    if (n < 0) KETL_Error(ERR_INTERNAL, "out of memory");
    return n;
}

int KETL_WriteSection(int handle, const KETL_Bytes &section, bool compressed) {
    if (!compressed) {
        if (section.size) SafeWrite(handle, section.data, (long)section.size);
        return (int)section.size;
    }
    // A length word, then the stream; the length is known once it is written.
    int lengthat = SafeSeek(handle, 0, 1);
    uint32_t zero = 0;
    SafeWrite(handle, &zero, 4);
    int n = KETL_DeflateOrFail(handle, section.data, section.size, false);
    int end = SafeSeek(handle, 0, 1);
    unsigned char len[4] = {(unsigned char)n, (unsigned char)(n >> 8), (unsigned char)(n >> 16), (unsigned char)(n >> 24)};
    SafeSeek(handle, lengthat, 0);
    SafeWrite(handle, len, 4);
    SafeSeek(handle, end, 0);
    return n + 4;
}
