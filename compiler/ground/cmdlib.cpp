// Byte order, bounded strings, the two tokenizers and argument lookup.
#include "ground.h"

#include <cstdlib>
#include <cstring>

// Points the little-endian converters at the identity and the big-endian ones at the swaps.
void SetEndian(void) {
    PRLittleShort = KETL_Short;
    PRLittleLong = KETL_Long;
    PRLittleFloat = KETL_Float;
    PRBigShort = KETL_SwapShort;
    PRBigLong = KETL_SwapLong;
    PRBigFloat = KETL_SwapFloat;
}

// Identity conversion of a 16-bit value.
short KETL_Short(short v) {
    return v;
}

// Identity conversion of a 32-bit value.
int KETL_Long(int v) {
    return v;
}

// Identity conversion of a float.
float KETL_Float(float v) {
    return v;
}

// Reverses the two bytes of a 16-bit value.
short KETL_SwapShort(short v) {
    uint16_t u = (uint16_t)v;
    return (short)(uint16_t)((u >> 8) | (u << 8));
}

// Reverses the four bytes of a 32-bit value.
int KETL_SwapLong(int v) {
    uint32_t u = (uint32_t)v;
    u = (u >> 24) | ((u >> 8) & 0xFF00u) | ((u << 8) & 0xFF0000u) | (u << 24);
    return (int)u;
}

// Reverses the four bytes of a float.
float KETL_SwapFloat(float v) {
    int i;
    std::memcpy(&i, &v, sizeof(i));
    i = KETL_SwapLong(i);
    std::memcpy(&v, &i, sizeof(v));
    return v;
}

// Equality of at most n characters ignoring ASCII case: 0 when equal, else -1.
int QC_strncasecmp(const char *a, const char *b, int n) {
    for (int i = 0; i < n; i++) {
        int ca = KETL_AsciiLower((unsigned char)a[i]);
        int cb = KETL_AsciiLower((unsigned char)b[i]);
        if (ca != cb)
            return -1;
        if (!ca)
            return 0;
    }
    return 0;
}

// Equality ignoring ASCII case: 0 when equal, else -1.
int QC_strcasecmp(const char *a, const char *b) {
    for (;; a++, b++) {
        int ca = KETL_AsciiLower((unsigned char)*a);
        int cb = KETL_AsciiLower((unsigned char)*b);
        if (ca != cb)
            return -1;
        if (!ca)
            return 0;
    }
}

// Bounded copy; 1 when the whole source fitted.
int QC_strlcpy(char *dst, const char *src, size_t size) {
    if (!size)
        return 0;
    size_t i = 0;
    for (; i + 1 < size && src[i]; i++)
        dst[i] = src[i];
    dst[i] = 0;
    return src[i] == 0;
}

// Bounded append within a buffer of size bytes; 1 when the whole source fitted.
int QC_strlcat(char *dst, const char *src, size_t size) {
    if (!size)
        return 0;
    size_t len = strnlen(dst, size);
    if (len == size) {
        // The existing text already fills the buffer: cut it to keep the terminator.
        dst[size - 1] = 0;
        return 0;
    }
    return QC_strlcpy(dst + len, src, size - len);
}

// Copies at most count characters within size bytes; 1 only when exactly count were copied.
int QC_strnlcpy(char *dst, const char *src, size_t count, size_t size) {
    if (!size)
        return 0;
    size_t i = 0;
    for (; i < count && i + 1 < size && src[i]; i++)
        dst[i] = src[i];
    dst[i] = 0;
    return i == count;
}

// Case-insensitive search in one forward walk that never backs up.
char *QC_strcasestr(const char *text, const char *pattern) {
    if (!*pattern)
        return (char *)text;
    const char *start = text;
    const char *p = pattern;
    for (const char *t = text; *t; t++) {
        if (KETL_AsciiLower((unsigned char)*t) != KETL_AsciiLower((unsigned char)*p)) {
            p = pattern;
            if (KETL_AsciiLower((unsigned char)*t) != KETL_AsciiLower((unsigned char)*p))
                continue;
        }
        if (p == pattern)
            start = t;
        if (!*++p)
            return (char *)start;
    }
    return nullptr;
}

// Formats into one static buffer that the next call overwrites.
char *qcva(const char *fmt, ...) {
    static char buffer[2048];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buffer, sizeof(buffer), fmt, args);
    va_end(args);
    return buffer;
}

KETL_FormattedText::KETL_FormattedText(const char *fmt, va_list va) : text(small) {
    va_list again;
    va_copy(again, va);
    int n = vsnprintf(small, sizeof(small), fmt, va);
    if (n >= (int)sizeof(small)) {
        char *big = (char *)malloc((size_t)n + 1);
        if (big) {
            vsnprintf(big, (size_t)n + 1, fmt, again);
            text = big;
        }
    } else if (n < 0) {
        small[0] = 0;
    }
    va_end(again);
}

KETL_FormattedText::~KETL_FormattedText() {
    if (text != small)
        free(text);
}

// Appends one character to ketl_token, dropping whatever exceeds 1023 characters.
static inline void TokenPut(int &len, char c) {
    if (len < (int)sizeof(ketl_token) - 1)
        ketl_token[len++] = c;
}

// Skips the whitespace and comments that stand between tokens ("//" always,
// "/*" only when blockcomments); null at the end of the text.
static const char *SkipTokenGap(const char *data, bool blockcomments) {
    for (;;) {
        while (KETL_IsSpace(*data))
            data++;
        if (!*data)
            return nullptr;
        if (data[0] == '/' && data[1] == '/') {
            while (*data && *data != '\n')
                data++;
            continue;
        }
        if (blockcomments && data[0] == '/' && data[1] == '*') {
            data += 2;
            while (*data && !(data[0] == '*' && data[1] == '/'))
                data++;
            if (*data)
                data += 2;
            continue;
        }
        return data;
    }
}

// Tokenizer of configuration text, source lists and pragma arguments.
char *KETL_COM_Parse(const char *data) {
    int len = 0;
    ketl_token[0] = 0;
    if (!data)
        return nullptr;

    if (!(data = SkipTokenGap(data, true)))
        return nullptr;

    char c = *data;
    if (c == '"') {
        data++;
        for (;;) {
            c = *data;
            if (!c)
                break;
            data++;
            if (c == '\\') {
                char e = *data;
                if (e == '"') {
                    data++;
                    TokenPut(len, '"');
                    if (*data == '\n' || *data == '\r')
                        break;
                    continue;
                }
                if (e == '\\' || e == 'n' || e == 'r' || e == 't') {
                    data++;
                    TokenPut(len, e == '\\' ? '\\' : e == 'n' ? '\n' : e == 'r' ? '\r' : '\t');
                    continue;
                }
                // Any other backslash stays, and the next character is read normally.
                TokenPut(len, '\\');
                continue;
            }
            if (c == '"')
                break;
            TokenPut(len, c);
        }
        ketl_token[len] = 0;
        return (char *)data;
    }

    if (std::strchr("{}()',:;", c)) {
        ketl_token[0] = c;
        ketl_token[1] = 0;
        return (char *)data + 1;
    }

    while ((c = *data) && !KETL_IsSpace(c) && !std::strchr("\"{}()',:", c)) {
        TokenPut(len, c);
        data++;
    }
    ketl_token[len] = 0;
    return (char *)data;
}

// Tokenizer of macro bodies: strings, numbers, identifiers, or one character.
char *KETL_COM_Parse2(const char *data) {
    int len = 0;
    ketl_token[0] = 0;
    if (!data)
        return nullptr;

    if (!(data = SkipTokenGap(data, false)))
        return nullptr;

    unsigned char c = (unsigned char)*data;
    if (c == '"') {
        data++;
        while ((c = (unsigned char)*data)) {
            data++;
            if (c == '\\' && (*data == '"' || *data == '\\' || *data == 'n')) {
                TokenPut(len, *data == 'n' ? '\n' : *data);
                data++;
                continue;
            }
            if (c == '"')
                break;
            TokenPut(len, (char)c);
        }
    } else if (c == '0' && (data[1] == 'x' || data[1] == 'X')) {
        TokenPut(len, *data++);
        TokenPut(len, *data++);
        while (KETL_DigitValue((unsigned char)*data) < 16 || *data == '.')
            TokenPut(len, *data++);
    } else if (KETL_IsDigit(c)) {
        while (KETL_IsDigit((unsigned char)*data) || *data == '.')
            TokenPut(len, *data++);
    } else if (KETL_IsAsciiLetter(c) || c == '_') {
        while (KETL_IsAsciiLetter((unsigned char)*data) || KETL_IsDigit((unsigned char)*data) || *data == '_')
            TokenPut(len, *data++);
    } else {
        TokenPut(len, *data++);
    }
    ketl_token[len] = 0;
    return (char *)data;
}

// Value of a run of hexadecimal digits; anything else is fatal.
int ParseHex(const char *text) {
    unsigned int value = 0;
    for (const char *s = text; *s; s++) {
        unsigned int d = KETL_DigitValue((unsigned char)*s);
        if (d >= 16)
            KETL_Error(ERR_BADHEX, "Bad hex number: %s", text);
        value = value * 16 + d;
    }
    return (int)value;
}

// Value of a "$" or "0x" hexadecimal number, or of a decimal one.
int ParseNum(const char *text) {
    if (text[0] == '$')
        return ParseHex(text + 1);
    if (text[0] == '0' && text[1] == 'x')
        return ParseHex(text + 2);
    return std::atoi(text);
}

// Index of the first argument after the program name equal to name ignoring case, or 0.
int KETL_CheckParm(const char *name) {
    for (int i = 1; i < myargc; i++) {
        if (myargv[i] && !QC_strcasecmp(name, myargv[i]))
            return i;
    }
    return 0;
}

// The argument following the switch name, or null when absent or last.
const char *KETL_ReadParm(const char *name) {
    int i = KETL_CheckParm(name);
    if (!i || i + 1 >= myargc)
        return nullptr;
    return myargv[i + 1];
}
