// Character-set detection of loaded text and conversion to UTF-8 or UTF-16.
#include "ground.h"

#include <cstdlib>
#include <cstring>

// One UTF-8 sequence within avail bytes: its length and code point, or 0 and U+FFFD.
// Continuation bytes are read only while the previous ones were valid, so a
// NUL-terminated text is never read past its NUL.
static int utf8_check_n(const unsigned char *s, size_t avail, unsigned int *value) {
    *value = 0xFFFD;
    if (!avail)
        return 0;
    unsigned int c = s[0];
    if (c < 0x80) {
        *value = c;
        return 1;
    }
    int len;
    unsigned int cp;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    for (int i = 1; i < len; i++) {
        if ((size_t)i >= avail || (s[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if (len == 2) {
        // C0 80 is the accepted two-byte form of code point 0.
        if (cp < 0x80 && !(c == 0xC0 && s[1] == 0x80))
            return 0;
    } else if (len == 3) {
        if (cp < 0x800)
            return 0;
    } else if (cp < 0x10000 || cp > 0x10FFFF) {
        return 0;
    }
    *value = cp;
    return len;
}

// Length (1 to 4) and code point of one UTF-8 sequence, or 0 and U+FFFD.
int utf8_check(const void *in, unsigned int *value) {
    return utf8_check_n((const unsigned char *)in, 4, value);
}

// Writes one code point as UTF-8 (surrogates encoded by themselves); returns the byte count.
static int EncodeUTF8(char *out, unsigned int cp) {
    if (cp < 0x80) {
        out[0] = (char)cp;
        return 1;
    }
    if (cp < 0x800) {
        out[0] = (char)(0xC0 | (cp >> 6));
        out[1] = (char)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = (char)(0xE0 | (cp >> 12));
        out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
        out[2] = (char)(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | (cp >> 18));
    out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[3] = (char)(0x80 | (cp & 0x3F));
    return 4;
}

// Reads unit i of a UTF-16 or UTF-32 text; a unit cut short by the end reads as U+FFFD.
static unsigned int ReadUnit(int type, const unsigned char *in, unsigned int inbytes, unsigned int i) {
    unsigned int w = (type == UTF16LE || type == UTF16BE) ? 2 : 4;
    if ((size_t)i * w + w > inbytes)
        return 0xFFFD;
    const unsigned char *p = in + (size_t)i * w;
    switch (type) {
    case UTF16LE: return p[0] | (p[1] << 8);
    case UTF16BE: return (p[0] << 8) | p[1];
    case UTF32LE: return p[0] | (p[1] << 8) | (p[2] << 16) | ((unsigned int)p[3] << 24);
    default: return ((unsigned int)p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    }
}

// Converts UTF-16 or UTF-32 text (after its BOM) to NUL-terminated UTF-8 on the heap or the hunk.
char *decodeUTF(int type, const unsigned char *inputf, unsigned int inbytes, unsigned int *outlen, int usemalloc) {
    unsigned int w;
    if (type == UTF16LE || type == UTF16BE)
        w = 2;
    else if (type == UTF32LE || type == UTF32BE)
        w = 4;
    else {
        if (outlen)
            *outlen = 0;
        return nullptr;
    }
    // A trailing partial unit counts as one more unit and becomes U+FFFD.
    unsigned int units = (inbytes + w - 1) / w;
    size_t size = (size_t)units * 4 + 3;
    char *out = usemalloc ? (char *)std::malloc(size) : (char *)ketlHunkAlloc(size);
    if (!out)
        return nullptr;
    size_t o = 0;
    for (unsigned int i = 0; i < units; i++) {
        unsigned int cp = ReadUnit(type, inputf, inbytes, i);
        if (w == 2) {
            if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units) {
                unsigned int lo = ReadUnit(type, inputf, inbytes, i + 1);
                if (lo >= 0xDC00 && lo < 0xE000) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    i++;
                }
            }
        } else if (cp > 0x10FFFF) {
            cp = 0xFFFD;
        }
        o += EncodeUTF8(out + o, cp);
    }
    out[o] = 0;
    if (outlen)
        *outlen = (unsigned int)o;
    return out;
}

// Detects the character set of a loaded text and returns it as UTF-8.
char *KETL_SanitizeCharSet(char *text, size_t *len, int *heapflag, int *type) {
    const unsigned char *u = (const unsigned char *)text;
    size_t n = *len;
    int kind = -1;
    size_t bom = 0;
    if (n >= 4 && u[0] == 0xFF && u[1] == 0xFE && u[2] == 0 && u[3] == 0)
        kind = UTF32LE, bom = 4;
    else if (n >= 4 && u[0] == 0 && u[1] == 0 && u[2] == 0xFE && u[3] == 0xFF)
        kind = UTF32BE, bom = 4;
    else if (n >= 2 && u[0] == 0xFF && u[1] == 0xFE)
        kind = UTF16LE, bom = 2;
    else if (n >= 2 && u[0] == 0xFE && u[1] == 0xFF)
        kind = UTF16BE, bom = 2;

    if (kind >= 0) {
        unsigned int outlen = 0;
        char *out = decodeUTF(kind, u + bom, (unsigned int)(n - bom), &outlen, heapflag != nullptr);
        if (heapflag)
            *heapflag = 1;
        if (type)
            *type = kind;
        *len = outlen;
        return out;
    }

    if (heapflag)
        *heapflag = 0;
    if (n > 2 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) {
        if (type)
            *type = UTF8_BOM;
        *len = n - 3;
        return text + 3;
    }

    kind = UTF8_RAW;
    for (size_t i = 0; i < n;) {
        // Runs of ASCII eight bytes at a time.
        uint64_t word;
        if (n - i >= 8 && (std::memcpy(&word, u + i, 8), !(word & 0x8080808080808080ull))) {
            i += 8;
            continue;
        }
        unsigned int cp;
        int l = utf8_check_n(u + i, n - i, &cp);
        if (!l) {
            kind = UTF_ANSI;
            break;
        }
        i += l;
    }
    if (type)
        *type = kind;
    return text;
}

// Converts a text in any detected character set to a heap buffer of NUL-terminated UTF-16 units.
uint16_t *KETL_makeutf16(const char *mem, unsigned int len, int *outcount, int *nonascii) {
    const unsigned char *u = (const unsigned char *)mem;
    char *converted = nullptr;
    int invalid = 0;
    uint16_t *out;
    unsigned int count = 0;

    if (len >= 2 && u[0] == 0xFF && u[1] == 0xFE && !(len >= 4 && u[2] == 0 && u[3] == 0)) {
        // UTF-16 little-endian is taken as it is, BOM included; a cut final unit is U+FFFD.
        unsigned int units = (len + 1) / 2;
        out = (uint16_t *)std::malloc(((size_t)units + 1) * sizeof(uint16_t));
        if (!out)
            return nullptr;
        for (unsigned int i = 0; i < units; i++) {
            if ((size_t)i * 2 + 2 <= len) {
                out[i] = (uint16_t)(u[i * 2] | (u[i * 2 + 1] << 8));
            } else {
                out[i] = 0xFFFD;
                invalid = 1;
            }
        }
        out[units] = 0;
        if (outcount)
            *outcount = (int)units;
        if (nonascii)
            *nonascii = invalid;
        return out;
    }

    int kind = -1;
    size_t bom = 0;
    if (len >= 4 && u[0] == 0xFF && u[1] == 0xFE && u[2] == 0 && u[3] == 0)
        kind = UTF32LE, bom = 4;
    else if (len >= 4 && u[0] == 0 && u[1] == 0 && u[2] == 0xFE && u[3] == 0xFF)
        kind = UTF32BE, bom = 4;
    else if (len >= 2 && u[0] == 0xFE && u[1] == 0xFF)
        kind = UTF16BE, bom = 2;
    if (kind >= 0) {
        unsigned int outlen = 0;
        converted = decodeUTF(kind, u + bom, (unsigned int)(len - bom), &outlen, 1);
        if (!converted)
            return nullptr;
        u = (const unsigned char *)converted;
        len = outlen;
    } else if (len >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) {
        u += 3;
        len -= 3;
    }

    // Every byte gives at most one unit, and a 4-byte sequence two.
    out = (uint16_t *)std::malloc(((size_t)len + 1) * sizeof(uint16_t));
    if (!out) {
        std::free(converted);
        return nullptr;
    }
    for (size_t i = 0; i < len;) {
        unsigned int cp;
        int l = utf8_check_n(u + i, len - i, &cp);
        if (!l) {
            out[count++] = (uint16_t)(0xE000 + u[i]);
            invalid = 1;
            i++;
            continue;
        }
        i += l;
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            out[count++] = (uint16_t)(0xD800 + (cp >> 10));
            out[count++] = (uint16_t)(0xDC00 + (cp & 0x3FF));
        } else {
            out[count++] = (uint16_t)cp;
        }
    }
    out[count] = 0;
    std::free(converted);
    if (outcount)
        *outcount = (int)count;
    if (nonascii)
        *nonascii = invalid;
    return out;
}
