// The preprocess-only printer (-E): tokens printed back as source text,
// strings quoted and escaped, a blank between tokens that had white space
// between them, and the line structure kept: for the root text of a
// single-root compile by its reading position, for a unit by its tokens'
// lines, announcing each change of file. What it remembers lives in
// ketl_preprocess for one compile.
#include <cstdio>
#include <cstring>

#include "parser.h"

// A float written so that the lexer reads it back (it knows no exponents).
static void PrintFloatText(float value) {
    char text[64];
    snprintf(text, sizeof(text), "%.9g", value);
    if (strchr(text, 'e') || strchr(text, 'n') || strchr(text, 'N'))
        snprintf(text, sizeof(text), "%.6f", value);
    externs->Printf("%s", text);
}

// Prints the current token as source text: a string immediate in double
// quotes with its special bytes escaped, a vector as its three components
// between single quotes, a character constant (which keeps no text) as its
// value, anything else as its text.
void KETL_PrintPreprocessedToken(void) {
    if (pr_token_type == tt_immediate && pr_immediate_type == type_vector) {
        externs->Printf("'");
        for (int i = 0; i < 3; i++) {
            if (i)
                externs->Printf(" ");
            PrintFloatText(pr_immediate.vector[i]);
        }
        externs->Printf("'");
        return;
    }
    if (pr_token_type == tt_immediate && !pr_token[0] && pr_immediate_type == type_float) {
        PrintFloatText(pr_immediate._float);
        return;
    }
    if (pr_token_type == tt_immediate && !pr_token[0] && pr_immediate_type == type_integer) {
        externs->Printf("%d", pr_immediate._int);
        return;
    }
    if (pr_token_type != tt_immediate || pr_immediate_type != type_string) {
        externs->Printf("%s", pr_token);
        return;
    }
    externs->Printf("\"");
    for (int i = 0; i < pr_immediate_strlen; i++) {
        unsigned char c = (unsigned char)pr_immediate_string[i];
        if (c == '\t')
            externs->Printf("\\t");
        else if (c == '\n')
            externs->Printf("\\n");
        else if (c == '\r')
            externs->Printf("\\r");
        else if (c == '"' || c == '\\')
            externs->Printf("\\%c", c);
        else
            externs->Printf("%c", c);
    }
    externs->Printf("\"");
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

// The line breaks (and the blank) before a token of the root text: a token
// past the remembered line gets one line break for each line from there up
// to the reading position's line.
static void RootLineBreaks(bool blank) {
    int &lastline = ketl_preprocess.rootline;
    bool newline = false;
    if (pr_token_line > lastline) {
        for (; lastline < pr_source_line; lastline++) {
            externs->Printf("\n");
            newline = true;
        }
        lastline = pr_source_line + 1;
    }
    if (blank && !newline)
        externs->Printf(" ");
}

// The line breaks (and the blank) before a token of a unit, or the
// announcement of its file when the file changed.
static void UnitLineBreaks(bool blank) {
    KETL_PreprocessState &pp = ketl_preprocess;
    if (s_filed == pp.unitfile) {
        for (; pp.unitline < pr_token_line; pp.unitline++) {
            externs->Printf("\n");
            blank = false;
        }
        if (blank)
            externs->Printf(" ");
    } else {
        pp.unitfile = s_filed;
        pp.unitline = pr_token_line;
        externs->Printf("\n#pragma file(%s)\n", s_filen ? s_filen : "");
        externs->Printf("#pragma line(%i)\n", pp.unitline);
    }
}

// Prints the token stream up to the end of input. In a unit a parse error
// comes back here as to the unit's recovery point: it is counted and
// printing goes on with the token that is then current.
void KETL_PrintPreprocessed(bool unit) {
    bool blank = false;
    for (;;) {
        try {
            while (pr_token_type != tt_eof) {
                if (unit)
                    UnitLineBreaks(blank);
                else
                    RootLineBreaks(blank);
                KETL_PrintPreprocessedToken();
                blank = KETL_PreprocessedBlankFollows();
                KETL_PR_Lex();
            }
            return;
        } catch (KETL_ParseAbort &) {
            if (!unit)
                throw;
            pr_error_count++;
            blank = false;
        }
    }
}
