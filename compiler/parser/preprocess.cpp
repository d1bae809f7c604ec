// The preprocess-only printer (-E): tokens printed back as source text,
// strings quoted and escaped, a blank between tokens that had white space
// between them, and the line structure kept: each token goes on the line of
// its file it came from, and a change of file (a unit, an included file,
// the way back from one) is announced with "#pragma file" and "#pragma line"
// so the text compiles with the same names and lines. The text goes to
// standard output in large blocks; every message stays on standard error.
// What it remembers lives in ketl_preprocess for one compile.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "parser.h"

// ---------------------------------------------------------------------------
// The output buffer
// ---------------------------------------------------------------------------

// Standard output: false when the text could not be written.
static bool StandardOutputSink(const char *text, size_t length) {
    return fwrite(text, 1, length, stdout) == length;
}

// Hands what the buffer holds to the sink (standard output, flushed, by default).
static void WriteBuffered(void) {
    KETL_PreprocessBuffer &b = ketl_preprocessout;
    if (!b.length)
        return;
    ketl_textsinkfn sink = ketl_preprocesssink ? ketl_preprocesssink : StandardOutputSink;
    if (!sink(b.data, b.length))
        b.failed = true;
    b.length = 0;
}

void KETL_PreprocessFlush(void) {
    WriteBuffered();
    if (!ketl_preprocesssink && fflush(stdout) != 0)
        ketl_preprocessout.failed = true;
}

static void Put(const char *text, size_t length) {
    KETL_PreprocessBuffer &b = ketl_preprocessout;
    if (!length)
        return;
    b.last = text[length - 1];
    if (length > sizeof(b.data) - b.length) {
        WriteBuffered();
        if (length > sizeof(b.data)) {
            ketl_textsinkfn sink = ketl_preprocesssink ? ketl_preprocesssink : StandardOutputSink;
            if (!sink(text, length))
                b.failed = true;
            return;
        }
    }
    memcpy(b.data + b.length, text, length);
    b.length += length;
}

static void Put(const char *text) {
    Put(text, strlen(text));
}

static void PutChar(char c) {
    KETL_PreprocessBuffer &b = ketl_preprocessout;
    if (b.length == sizeof(b.data))
        WriteBuffered();
    b.data[b.length++] = c;
    b.last = c;
}

// ---------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------

// A float as decimal digits without an exponent (the lexer reads none) that
// the lexer reads back to the very same value: the shortest significand that
// survives its reading (atof, then a float), written out in full.
static void FloatText(float value, char *out, size_t size) {
    if (std::isnan(value)) {
        snprintf(out, size, "%.9g", value);
        return;
    }
    if (std::isinf(value)) {
        // A number past the largest float reads back as infinity.
        snprintf(out, size, "%s1%039d.0", value < 0 ? "-" : "", 0);
        return;
    }
    char sci[48];
    for (int digits = 1; digits <= 17; digits++) {
        snprintf(sci, sizeof(sci), "%.*e", digits - 1, value);
        float back = (float)atof(sci);
        if (!memcmp(&back, &value, sizeof(value)))
            break;
    }
    // sci holds [-]d[.ddd]e[+-]x: place the point by the exponent.
    const char *s = sci;
    bool negative = *s == '-';
    if (negative)
        s++;
    char significand[24];
    size_t n = 0;
    for (; *s && *s != 'e'; s++)
        if (*s != '.' && n < sizeof(significand) - 1)
            significand[n++] = *s;
    while (n > 1 && significand[n - 1] == '0')
        n--;
    significand[n] = 0;
    int exponent = *s == 'e' ? atoi(s + 1) : 0;

    std::string text = negative ? "-" : "";
    if (exponent < 0) {
        text += "0.";
        text.append((size_t)(-exponent - 1), '0');
        text += significand;
    } else {
        size_t whole = (size_t)exponent + 1;
        if (n <= whole) {
            text += significand;
            text.append(whole - n, '0');
            // Beyond what an integer literal holds, a fraction makes it a float.
            if (whole > 15)
                text += ".0";
        } else {
            text.append(significand, whole);
            text += '.';
            text += significand + whole;
        }
    }
    snprintf(out, size, "%s", text.c_str());
}

static void PutFloat(float value) {
    char text[80];
    FloatText(value, text, sizeof(text));
    Put(text);
}

// ---------------------------------------------------------------------------
// Tokens
// ---------------------------------------------------------------------------

// Prints the current token as source text: a string immediate in double
// quotes with its special bytes escaped, a vector as its three components
// between single quotes, a character constant (which keeps no text) as its
// value, anything else as its text.
void KETL_PrintPreprocessedToken(void) {
    if (pr_token_type == tt_immediate && pr_immediate_type == type_vector) {
        PutChar('\'');
        for (int i = 0; i < 3; i++) {
            if (i)
                PutChar(' ');
            PutFloat(pr_immediate.vector[i]);
        }
        PutChar('\'');
        return;
    }
    if (pr_token_type == tt_immediate && !pr_token[0] && pr_immediate_type == type_float) {
        PutFloat(pr_immediate._float);
        return;
    }
    if (pr_token_type == tt_immediate && !pr_token[0] && pr_immediate_type == type_integer) {
        char text[16];
        snprintf(text, sizeof(text), "%d", pr_immediate._int);
        Put(text);
        return;
    }
    if (pr_token_type != tt_immediate || pr_immediate_type != type_string) {
        Put(pr_token);
        return;
    }
    PutChar('"');
    for (int i = 0; i < pr_immediate_strlen; i++) {
        char c = pr_immediate_string[i];
        switch (c) {
        case '\t': Put("\\t", 2); break;
        case '\n': Put("\\n", 2); break;
        case '\r': Put("\\r", 2); break;
        case '"': Put("\\\"", 2); break;
        case '\\': Put("\\\\", 2); break;
        default: PutChar(c);
        }
    }
    PutChar('"');
}

// Whether white space or a comment follows the token just read, so that the
// next one is printed apart from it. The end of an include or macro text
// counts as well: the tokens on either side of it must not run together.
bool KETL_PreprocessedBlankFollows(void) {
    const char *p = pr_file_p;
    if (!p || !*p)
        return currentchunk != nullptr;
    return KETL_IsSpace(*p) || (p[0] == '/' && (p[1] == '/' || p[1] == '*'));
}

// ---------------------------------------------------------------------------
// Lines and files
// ---------------------------------------------------------------------------

// The file the current token was read from and its line there. The text of
// a macro (or any other pushed text) stands for the place it was used: the
// file and line of the text that holds the use.
static const char *TokenPlace(int *line) {
    // pr_token_line adds the line of the innermost chunk's use; take it out.
    int l = pr_token_line - (currentchunk ? currentchunk->line - 1 : 0);
    const char *file = s_filen;
    for (const IncludeChunk *c = currentchunk; c && !c->includedfile; c = c->prev) {
        file = c->filename;
        l = c->line;
    }
    *line = l;
    return file ? file : "";
}

// The line breaks (and the blank) before a token. A token of the file being
// printed goes down to its own line; a token of another file announces that
// file and its line (with file names stripped there is nothing to announce:
// the token starts a new line). The root text of a single-root compile
// needs no announcement of its own before its first token.
static void LineBreaks(bool blank, bool unit) {
    KETL_PreprocessState &pp = ketl_preprocess;
    int line;
    const char *file = TokenPlace(&line);
    bool stripped = opt_filenames != 0;
    if (!pp.file && (!unit || stripped)) {
        pp.file = unit || !compilingfile ? file : compilingfile;
        pp.line = 1;
    }
    if (pp.file && (pp.file == file || !strcmp(pp.file, file))) {
        pp.file = file;
        for (; pp.line < line; pp.line++) {
            PutChar('\n');
            blank = false;
        }
        if (blank)
            PutChar(' ');
        return;
    }
    pp.file = file;
    pp.line = line;
    if (stripped) {
        PutChar('\n');
        return;
    }
    Put("\n#pragma file(");
    Put(file);
    Put(")\n#pragma line(");
    char number[16];
    snprintf(number, sizeof(number), "%i", line);
    Put(number);
    Put(")\n");
}

// Where the printing stops: the whole text (not a unit's part of it) ends
// with its last line's end, so that the next file of the run starts a line
// of its own; all of it is written out.
static void EndText(bool unit) {
    if (!unit && ketl_preprocessout.last && ketl_preprocessout.last != '\n')
        PutChar('\n');
    KETL_PreprocessFlush();
}

// Prints the token stream up to the end of input. In a unit a parse error
// comes back here as to the unit's recovery point: it is counted and
// printing goes on with the token that is then current. Whatever ends the
// printing, the text printed so far is written out; a text that could not
// be written is the fatal error.
void KETL_PrintPreprocessed(bool unit) {
    bool blank = false;
    try {
        for (;;) {
            try {
                while (pr_token_type != tt_eof) {
                    LineBreaks(blank, unit);
                    KETL_PrintPreprocessedToken();
                    blank = KETL_PreprocessedBlankFollows();
                    KETL_PR_Lex();
                }
                break;
            } catch (KETL_ParseAbort &) {
                if (!unit)
                    throw;
                pr_error_count++;
                blank = false;
            }
        }
    } catch (...) {
        EndText(unit);
        throw;
    }
    EndText(unit);
    if (ketl_preprocessout.failed) {
        ketl_preprocessout.failed = false;
        KETL_Error(ERR_INTERNAL, "Unable to write the preprocessed text: %s", strerror(errno ? errno : EIO));
    }
}
