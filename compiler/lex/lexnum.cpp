// Numeric immediates: numbers in every base with their suffixes, the plain
// integers of "%" immediates and directives, and character and vector
// constants.
#include <cstdlib>
#include <cstring>

#include "lex.h"

// Appends one character to pr_token at *len; too long a literal is fatal.
static inline void TokenPut(int *len, char c) {
    if (*len >= KETL_MAX_TOKEN - 1)
        KETL_PR_TokenTooLong();
    pr_token[(*len)++] = c;
}

// Whether a double holds a 64-bit integer exactly.
static bool DoubleHolds(double d, int64_t v) {
    // 2^63 and beyond, or below -2^63, cannot be an int64 at all.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
        return false;
    return (int64_t)d == v;
}

// Stores the low 32 bits of a signed value; warns when bits were lost from a
// value whose bit 31 is clear.
static void Store32(int64_t value) {
    uint32_t low = (uint32_t)value;
    pr_immediate._uint = low;
    if (value != (int64_t)(int32_t)low && !(low & 0x80000000u))
        KETL_PR_ParseWarning(WARN_OVERFLOW, "numerical overflow");
}

// Reads a number: sign, base prefix, digits, a fraction or a suffix. The
// literal as scanned stays in pr_token.
void KETL_PR_LexNumber(void) {
    char *p = pr_file_p;
    int len = 0;
    int sign = 1;
    unsigned base = 10;
    uint64_t value = 0;

    memset(&pr_immediate, 0, sizeof(pr_immediate));
    pr_token_type = tt_immediate;
    if (*p == '-') {
        TokenPut(&len, '-');
        sign = -1;
        p++;
    }
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        TokenPut(&len, '0');
        TokenPut(&len, 'x');
        p += 2;
        base = 16;
    } else if (p[0] == '0') {
        if (KETL_IsDigit((unsigned char)p[1]))
            KETL_PR_ParseWarning(WARN_OCTAL, "A leading 0 is interpreted as base-8.");
        TokenPut(&len, '0');
        p++;
        base = 8;
    }
    for (;;) {
        unsigned d = KETL_DigitValue((unsigned char)*p);
        if (d >= base)
            break;
        value = value * base + d;
        TokenPut(&len, *p++);
    }
    int64_t signedvalue = (int64_t)(sign < 0 ? 0 - value : value);

    if (p[0] == '.' && p[1] != '.') {
        TokenPut(&len, *p++);
        while (KETL_IsDigit((unsigned char)*p))
            TokenPut(&len, *p++);
        bool isdouble = flag_assume_double != 0;
        if (*p == 'f' || *p == 'F') {
            isdouble = false;
            p++;
        } else if (*p == 'd' || *p == 'D') {
            isdouble = true;
            p++;
        }
        pr_token[len] = 0;
        double d = atof(pr_token);
        if (isdouble) {
            pr_immediate_type = type_double;
            pr_immediate._double = d;
        } else {
            pr_immediate_type = type_float;
            pr_immediate._float = (float)d;
        }
    } else if (*p == 'f' || *p == 'F') {
        TokenPut(&len, *p++);
        pr_immediate_type = type_float;
        pr_immediate._float = (float)signedvalue;
        if (!DoubleHolds((double)pr_immediate._float, signedvalue))
            KETL_PR_ParseWarning(WARN_OVERFLOW, "numerical overflow");
    } else if (*p == 'd' || *p == 'D') {
        TokenPut(&len, *p++);
        pr_immediate_type = type_double;
        pr_immediate._double = (double)signedvalue;
        if (!DoubleHolds(pr_immediate._double, signedvalue))
            KETL_PR_ParseWarning(WARN_OVERFLOW, "numerical overflow");
    } else if (*p == 'l' || *p == 'L' || *p == 'u' || *p == 'U' || *p == 'i' || *p == 'I') {
        int longs = 0;
        bool isunsigned = false;
        if (*p == 'l' || *p == 'L') {
            char letter = *p;
            longs = 1;
            TokenPut(&len, *p++);
            if (*p == letter) {
                longs = 2;
                TokenPut(&len, *p++);
            }
            if (*p == 'u' || *p == 'U' || *p == 'i' || *p == 'I') {
                isunsigned = (*p == 'u' || *p == 'U');
                TokenPut(&len, *p++);
            }
        } else {
            isunsigned = (*p == 'u' || *p == 'U');
            TokenPut(&len, *p++);
            if (*p == 'l' || *p == 'L') {
                char letter = *p;
                longs = 1;
                TokenPut(&len, *p++);
                if (*p == letter) {
                    longs = 2;
                    TokenPut(&len, *p++);
                }
            }
        }
        if (longs >= (flag_ILP32 ? 2 : 1)) {
            pr_immediate_type = isunsigned ? type_uint64 : type_int64;
            pr_immediate._int64 = signedvalue;
        } else {
            pr_immediate_type = isunsigned ? type_uint : type_integer;
            Store32(signedvalue);
        }
    } else if (flag_assume_integer) {
        if (value >= (1ull << 63)) {
            pr_immediate_type = type_uint64;
            pr_immediate._int64 = signedvalue;
        } else if (value >= (1ull << 32)) {
            pr_immediate_type = type_int64;
            pr_immediate._int64 = signedvalue;
        } else if (value > 0x7FFFFFFFu) {
            pr_immediate_type = type_uint;
            Store32(signedvalue);
        } else {
            pr_immediate_type = type_integer;
            Store32(signedvalue);
        }
    } else if (flag_ketlx && base == 16) {
        pr_immediate_type = type_float;
        Store32(signedvalue);
    } else {
        pr_immediate_type = type_float;
        pr_immediate._float = (float)signedvalue;
        if (base == 16 && !DoubleHolds((double)pr_immediate._float, signedvalue))
            KETL_PR_ParseWarning(WARN_OVERFLOW, "numerical overflow %lld will be rounded to %f", (long long)signedvalue,
                                 (double)pr_immediate._float);
    }
    pr_token[len] = 0;
    pr_file_p = p;

    unsigned char c = (unsigned char)*p;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || KETL_IsDigit(c) || c >= 0x80)
        KETL_PR_ParseWarning(ERR_BADNUMBERSUFFIX, "bad suffix on number %s", pr_token);
}

// Reads a plain integer (decimal, or hexadecimal after "0x") for "%"
// immediates and directives; the text read stays in pr_token.
int KETL_PR_LexInteger(void) {
    char *p = pr_file_p;
    int len = 0;
    bool hex = false;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        TokenPut(&len, '0');
        TokenPut(&len, 'x');
        p += 2;
        hex = true;
    }
    if (*p)
        TokenPut(&len, *p++);
    while (KETL_IsDigit((unsigned char)*p) || (*p >= 'a' && *p <= 'f') || (*p == '.' && p[1] != '.'))
        TokenPut(&len, *p++);
    pr_token[len] = 0;
    pr_file_p = p;

    // Converted with wrap-around, stopping at the first non-digit of the base.
    const char *s = pr_token + (hex ? 2 : 0);
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\v' || *s == '\f' || *s == '\r')
        s++;
    bool negative = false;
    if (*s == '-' || *s == '+')
        negative = *s++ == '-';
    unsigned base = hex ? 16 : 10;
    uint32_t value = 0;
    for (unsigned d; (d = KETL_DigitValue((unsigned char)*s)) < base; s++)
        value = value * base + d;
    return (int)(negative ? 0 - value : value);
}

// The value of a character constant as its immediate: an integer under
// assume_integer, else a float (or, under ketlx, raw bits).
static void SetCharValue(unsigned int value, bool rawbits_under_ketlx) {
    pr_token_type = tt_immediate;
    if (flag_assume_integer) {
        pr_immediate_type = type_integer;
        pr_immediate._uint = value;
    } else if (rawbits_under_ketlx && flag_ketlx) {
        KETL_PR_ParseWarning(WARN_DENORMAL, "char constant: denormal");
        pr_immediate_type = type_float;
        pr_immediate._uint = value;
    } else {
        pr_immediate_type = type_float;
        pr_immediate._float = (float)value;
    }
}

// Reads one vector component into pr_token and returns its value.
static float LexVectorComponent(void) {
    char *p = pr_file_p;
    int len = 0;
    if (*p)
        TokenPut(&len, *p++);
    while (KETL_IsDigit((unsigned char)*p) || (*p == '.' && p[1] != '.'))
        TokenPut(&len, *p++);
    if (*p == 'f')
        p++;
    pr_token[len] = 0;
    pr_file_p = p;
    return (float)atof(pr_token);
}

// Reads a character constant or a vector constant after its opening quote.
void KETL_PR_LexCharOrVector(void) {
    char *p = pr_file_p + 1;
    memset(&pr_immediate, 0, sizeof(pr_immediate));
    pr_token_type = tt_immediate;

    if (p[0] == '\\') {
        pr_file_p = p + 1;
        unsigned int cp = KETL_PR_LexEscapedCodepoint();
        SetCharValue(cp, false);
        if (*pr_file_p != '\'')
            KETL_PR_ParseError(ERR_BADCHARCONSTANT, "Bad character constant");
        pr_file_p++;
        return;
    }
    if ((unsigned char)p[0] >= 0x80) {
        unsigned int cp;
        int n = utf8_check(p, &cp);
        if (!n) {
            // Not a valid sequence: the byte stands for itself.
            n = 1;
            cp = (unsigned char)p[0];
        }
        SetCharValue(cp, true);
        p += n;
        if (*p)
            p++;
        pr_file_p = p;
        return;
    }
    if (p[0] && p[1] == '\'') {
        if (p[0] == '\n' || (p[0] == '\r'))
            pr_source_line++;
        SetCharValue((unsigned char)p[0], true);
        pr_file_p = p + 2;
        return;
    }

    pr_immediate_type = type_vector;
    pr_file_p = p;
    KETL_PR_LexWhitespace(0);
    for (int i = 0; i < 3; i++) {
        if (!pr_file_p)
            break;
        pr_immediate.vector[i] = LexVectorComponent();
        KETL_PR_LexWhitespace(0);
        if (i == 1 && pr_file_p && *pr_file_p == '\'') {
            KETL_PR_ParseWarning(WARN_EXTENSIONSYNTAX, "2d vector");
            pr_immediate.vector[2] = 0;
            break;
        }
    }
    if (!pr_file_p || *pr_file_p != '\'')
        KETL_PR_ParseError(ERR_BADCHARCONSTANT, "Bad vector");
    pr_file_p++;
}
