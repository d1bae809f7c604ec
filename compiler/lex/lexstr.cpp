// String immediates: the parts of a string literal with their prefixes and
// charset modes, raw strings, the masking switch, macro names inside strings,
// and the backslash escapes shared with character constants.
#include <cstring>

#include "lex.h"

#define KETL_MAX_STRING (KETL_MAX_TOKEN - 1)

// Charset modes of a string part: game charset bytes, game charset read from
// UTF-8 text, and UTF-8.
enum { STRMODE_BYTES = 0, STRMODE_QUAKE = 1, STRMODE_UTF8 = 2 };

static int strlength;                    // bytes of the string stored in pr_token

// Stores one byte of the string being read.
static void StoreByte(unsigned int b) {
    if (strlength >= KETL_MAX_STRING)
        KETL_Error(ERR_BADSTRING, "String length exceeds %u", (unsigned)KETL_MAX_STRING);
    pr_token[strlength++] = (char)b;
}

// Stores a codepoint as UTF-8, in the long forms up to 0x7FFFFFFF.
static void StoreUTF8(unsigned int cp) {
    if (cp > 0x10FFFF)
        KETL_PR_ParseWarning(WARN_CHARSET, "Bad unicode character code - codepoint is above 0x10FFFFu");
    if (cp > 0x7FFFFFFF)
        cp = 0xFFFD;    // no UTF-8 form exists: the replacement character stands in
    unsigned char buf[6];
    int n;
    if (cp < 0x80) {
        buf[0] = (unsigned char)cp;
        n = 1;
    } else {
        n = cp < 0x800 ? 2 : cp < 0x10000 ? 3 : cp < 0x200000 ? 4 : cp < 0x4000000 ? 5 : 6;
        for (int i = n - 1; i > 0; i--) {
            buf[i] = (unsigned char)(0x80 | (cp & 0x3F));
            cp >>= 6;
        }
        buf[0] = (unsigned char)(((0xFF00u >> n) & 0xFF) | cp);
    }
    if (strlength + n > KETL_MAX_STRING)
        KETL_Error(ERR_BADSTRING, "String length exceeds %u", (unsigned)KETL_MAX_STRING);
    memcpy(pr_token + strlength, buf, (size_t)n);
    strlength += n;
}

// Emits a codepoint in the part's mode: UTF-8, or one byte of the game's charset.
static void EmitCodepoint(unsigned int cp, int mode) {
    if (mode == STRMODE_UTF8) {
        StoreUTF8(cp);
        return;
    }
    if (cp > 0x7F && (cp < 0xE000 || cp > 0xE0FF))
        KETL_PR_ParseWarning(WARN_CHARSET, "Cannot convert codepoint %#x to quake's charset", cp);
    StoreByte(cp & 0xFF);
}

// The value of a hexadecimal digit, or -1.
static inline int HexValue(unsigned char c) {
    unsigned d = KETL_DigitValue(c);
    return d < 16 ? (int)d : -1;
}

// Reads the escape whose first character is at the reading position (just
// behind the backslash) and returns its codepoint.
unsigned int KETL_PR_LexEscapedCodepoint(void) {
    char *p = pr_file_p;
    unsigned char c = (unsigned char)*p++;
    unsigned int v = 0;
    switch (c) {
    case 'a': v = 7; break;
    case 'f': v = 12; break;
    case 'n': v = 10; break;
    case 'r': v = 13; break;
    case 't': v = 9; break;
    case 'v': v = 11; break;
    case '\\': v = 92; break;
    case '\'': v = 39; break;
    case '"': v = 34; break;
    case '?': v = 63; break;
    case '#': v = 35; break;
    case '[': v = 0xE010; break;
    case ']': v = 0xE011; break;
    case '.': v = 0xE01C; break;
    case '<': v = 0xE01D; break;
    case '-': v = 0xE01E; break;
    case '>': v = 0xE01F; break;
    case '(': v = 0xE080; break;
    case '=': v = 0xE081; break;
    case ')': v = 0xE082; break;
    case '+': v = 0xE083; break;
    case 'x':
    case 'X': {
        int d = HexValue((unsigned char)*p);
        if (d < 0) {
            pr_file_p = p;
            KETL_PR_ParseError(ERR_BADCHARCODE, "Bad character code");
        }
        v = (unsigned)d;
        p++;
        d = HexValue((unsigned char)*p);
        if (d >= 0) {
            v = v * 16 + (unsigned)d;
            p++;
        }
        break;
    }
    case 'u':
    case 'U': {
        int digits = c == 'u' ? 4 : 8;
        for (int i = 0; i < digits; i++) {
            int d = HexValue((unsigned char)*p);
            if (d < 0) {
                pr_file_p = p;
                KETL_PR_ParseWarning(ERR_BADCHARCODE, "Unicode character terminated unexpectedly");
                break;
            }
            v = v * 16 + (unsigned)d;
            p++;
        }
        break;
    }
    case '{': {
        bool hex = *p == 'x';
        if (hex)
            p++;
        while (*p != '}') {
            int d = hex ? HexValue((unsigned char)*p) : (*p >= '0' && *p <= '9' ? *p - '0' : -1);
            if (d < 0) {
                pr_file_p = p;
                KETL_PR_ParseError(ERR_BADCHARCODE, "Bad character code");
            }
            v = v * (hex ? 16 : 10) + (unsigned)d;
            p++;
        }
        p++;
        break;
    }
    case '\n':
        v = 10;
        pr_source_line++;
        break;
    case '\r':
        if (!*p) {
            pr_file_p = p;
            KETL_PR_ParseError(ERR_UNEXPECTEDEOF, "EOF inside quote");
        }
        v = (unsigned char)*p++;
        if (v != '\n')
            KETL_PR_ParseWarning(WARN_HANGINGSLASHR, "Hanging \\\\\r");
        pr_source_line++;
        break;
    case 0:
        pr_file_p = p - 1;
        KETL_PR_ParseError(ERR_UNEXPECTEDEOF, "EOF inside quote");
    default:
        if (c >= '0' && c <= '9') {
            if (flag_qcfuncs) {
                v = 0xE012 + (c - '0');
            } else if (c >= '8') {
                pr_file_p = p - 1;
                KETL_PR_ParseError(ERR_BADCHARCODE, "Bad character code \\%c", c);
            } else {
                v = c - '0';
                for (int i = 0; i < 2 && *p >= '0' && *p <= '7'; i++)
                    v = v * 8 + (unsigned)(*p++ - '0');
            }
            break;
        }
        pr_file_p = p - 1;
        KETL_PR_ParseError(ERR_BADSTRING, "Unknown escape char %c", c);
    }
    pr_file_p = p;
    return v;
}

// Bytes that end a macro name inside a string.
static bool EndsStringMacroName(unsigned char c) {
    return !c || strchr("\t\n\v\r \"#&()*+,-./:;=[\\]^{|}~", c);
}

// A "#" inside a string under macroinstrings, at p: appends the macro's text
// and returns the position behind its name, or returns null when the name
// is no macro (the "#" is then an ordinary character).
static char *StringMacro(char *p) {
    char *s = p + 1;
    size_t n = 0;
    while (!EndsStringMacroName((unsigned char)s[n]))
        n++;
    char name[1024];
    size_t copied = n < sizeof(name) - 1 ? n : sizeof(name) - 1;
    memcpy(name, s, copied);
    name[copied] = 0;

    const char *text = KETL_PR_CheckCompConstString(name);
    if (text == name) {
        if (n)
            KETL_PR_ParseWarning(WARN_MACROINSTRING, "Unable to expand string macro %s", name);
        return nullptr;
    }
    KETL_PR_ParseWarning(WARN_MACROINSTRING, "Macro %s expansion in string", name);
    size_t tl = strlen(text);
    if (strlength + tl > KETL_MAX_STRING - 1)
        KETL_Error(ERR_BADSTRING, "String length exceeds %u", (unsigned)KETL_MAX_STRING);
    while (tl && KETL_IsSpaceOrTab(text[tl - 1]))
        tl--;
    memcpy(pr_token + strlength, text, tl);
    strlength += (int)tl;
    return s + n;
}

// Reads the body of a raw part after its opening quote, at p; returns the
// position behind the closing delimiter.
static char *LexRawPart(char *p) {
    const char *delim = p;
    int dlen = 0;
    for (;; dlen++) {
        if (p[dlen] == '(')
            break;
        if (!p[dlen] || dlen == 62) {
            pr_file_p = p + dlen;
            KETL_PR_ParseError(ERR_UNEXPECTEDEOF, "EOF while parsing raw string delimiter. Expected: R\"delim(string)delim\"");
        }
    }
    p += dlen + 1;
    if (p[0] == '\\' && (p[1] == '\n' || p[1] == '\r')) {
        p += (p[1] == '\r' && p[2] == '\n') ? 3 : 2;
        pr_source_line++;
    }
    for (;;) {
        unsigned char c = (unsigned char)*p;
        if (!c) {
            pr_file_p = p;
            KETL_PR_ParseError(ERR_UNEXPECTEDEOF, "EOF inside quote");
        }
        if (c == ')' && !strncmp(p + 1, delim, (size_t)dlen) && p[1 + dlen] == '"')
            return p + dlen + 2;
        if (c == '\n' || (c == '\r' && p[1] != '\n'))
            pr_source_line++;
        StoreByte(c);
        p++;
    }
}

// Reads the characters of a quoted part after its opening quote, at p;
// returns the position behind the closing quote.
static char *LexQuotedPart(char *p, int mode) {
    unsigned int mask = 0;
    for (;;) {
        unsigned char c = (unsigned char)*p;
        if (!c) {
            pr_file_p = p;
            KETL_PR_ParseError(ERR_UNEXPECTEDEOF, "EOF inside quote");
        }
        if (c == '\n') {
            pr_file_p = p;
            KETL_PR_ParseError(ERR_BADSTRING, "newline inside quote");
        }
        if (c == '"')
            return p + 1;
        if (c == '\\') {
            char e = p[1];
            if (e == 'b' || e == 's') {
                mask = mask ? 0 : 0xE080;
                p += 2;
                continue;
            }
            if (e == '.') {
                EmitCodepoint(mask | 0xE01C, mode);
                p += 2;
                continue;
            }
            pr_file_p = p + 1;
            unsigned int cp = KETL_PR_LexEscapedCodepoint();
            p = pr_file_p;
            if (e == 'u' || e == 'U')
                StoreUTF8(cp);
            else if (e == 'x' || e == 'X')
                StoreByte(cp);
            else
                EmitCodepoint(cp, mode);
            continue;
        }
        if (c == '#' && flag_macroinstrings) {
            char *after = StringMacro(p);
            if (after) {
                p = after;
                continue;
            }
        } else if (c == '|' && flag_acc) {
            EmitCodepoint(10, mode);
            p++;
            continue;
        }

        if (mode == STRMODE_BYTES) {
            StoreByte(c > 0x1F ? (c | mask) : c);
            p++;
            continue;
        }
        unsigned int cp;
        int n = utf8_check(p, &cp);
        if (!n) {
            KETL_PR_ParseWarning(ERR_BADCHARCODE, "Input string is not valid utf-8");
            StoreByte(c > 0x1F ? (c | mask) : c);
            p++;
        } else if (mask && cp > 0x7F) {
            KETL_PR_ParseWarning(ERR_BADCHARCODE, "Unable to mask non-ascii chars. Attempting to mask bytes");
            StoreByte(c | 0x80);
            p++;
        } else {
            if (mask && cp >= 0x20 && cp <= 0x7F)
                cp |= mask;
            EmitCodepoint(cp, mode);
            p += n;
        }
    }
}

// Reads a string immediate: one or more parts, which white space, comments
// and line ends may separate, decoded into pr_token and pr_immediate_string.
void KETL_PR_LexString(void) {
    strlength = 0;
    bool anypart = false;
    for (;;) {
        KETL_PR_LexComment(&pr_token_precomment);
        char *p = pr_file_p;
        if (!p)
            break;
        if (flag_ketlx && *p == ':') {
            pr_file_p = p + 1;
            StoreByte(0);
            continue;
        }
        int mode;
        bool raw = false;
        if (p[0] == 'R' && p[1] == '"') {
            raw = true;
            mode = STRMODE_BYTES;
            p += 2;
        } else if (p[0] == 'Q' && p[1] == '"') {
            mode = STRMODE_QUAKE;
            p += 2;
        } else if ((p[0] == 'U' || p[0] == 'u' || p[0] == 'L') && p[1] == '"') {
            KETL_PR_ParseWarning(WARN_CHARSET, "char32_t/char16_t/wchar_t strings are not supported, treating as u8 prefix (as utf-8)");
            mode = STRMODE_UTF8;
            p += 2;
        } else if (p[0] == 'u' && p[1] == '8' && p[2] == '"') {
            mode = STRMODE_UTF8;
            p += 3;
        } else if (p[0] == '"') {
            mode = flag_utf8strings ? STRMODE_UTF8 : STRMODE_BYTES;
            p++;
        } else {
            if (!anypart)
                KETL_PR_ParseError(ERR_BADCHARCODE, "Expected string constant");
            break;
        }
        anypart = true;
        pr_file_p = raw ? LexRawPart(p) : LexQuotedPart(p, mode);
    }
    pr_token[strlength] = 0;
    memcpy(pr_immediate_string, pr_token, (size_t)strlength + 1);
    pr_immediate_strlen = strlength;
    pr_token_type = tt_immediate;
    pr_immediate_type = type_string;
}
