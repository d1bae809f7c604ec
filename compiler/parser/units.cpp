// Source units: the loop that compiles one file declaration by declaration
// and recovers from parse errors inside it, the preprocess-only printer of
// units, turning a resolved file into an include or a unit, and the clean-up
// of the parser's jump lists. The declaration parser is not built yet.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "parser.h"
#include "../lex/lex.h"

void KETL_PR_ParseDefs(const char *classname, int flags) {
    KETL_NotBuilt("KETL_PR_ParseDefs");
}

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
    return *p == '\t' || *p == '\n' || *p == '\v' || *p == '\r' || *p == ' ' ||
           (p[0] == '/' && (p[1] == '/' || p[1] == '*'));
}

// Prints the tokens of a unit back as source text until the end of input,
// announcing every change of file with "#pragma file" and "#pragma line".
static void PrintUnitPreprocessed(void) {
    bool blank = false;
    for (;;) {
        try {
            while (pr_token_type != tt_eof) {
                if (s_filed == ketl_pplastfile) {
                    for (; ketl_pplastline < pr_token_line; ketl_pplastline++) {
                        externs->Printf("\n");
                        blank = false;
                    }
                    if (blank)
                        externs->Printf(" ");
                } else {
                    ketl_pplastfile = s_filed;
                    ketl_pplastline = pr_token_line;
                    externs->Printf("\n#pragma file(%s)\n", s_filen ? s_filen : "");
                    externs->Printf("#pragma line(%i)\n", ketl_pplastline);
                }
                KETL_PrintPreprocessedToken();
                blank = KETL_PreprocessedBlankFollows();
                KETL_PR_Lex();
            }
            return;
        } catch (KETL_ParseAbort &) {
            // Back at the unit's recovery point: counted, and printing goes on.
            pr_error_count++;
            blank = false;
        }
    }
}

// Parses declarations until the end of input; after an error the input is
// skipped past the next ";" and parsing resumes. 0 once more than 10 errors
// were counted or the skip reached the end of input.
static int ParseUnitDeclarations(void) {
    bool recovering = false;
    for (;;) {
        try {
            if (recovering) {
                recovering = false;
                num_continues = num_breaks = num_cases = 0;
                if (++pr_error_count > 10)
                    return 0;
                KETL_PR_SkipToSemicolon();
                if (pr_token_type == tt_eof)
                    return 0;
            } else if (pr_token_type == tt_eof) {
                return 1;
            }
            pr_scope = nullptr;
            KETL_PR_ParseDefs(nullptr, 1);
        } catch (KETL_ParseAbort &) {
            recovering = true;
        }
    }
}

// Compiles one source unit whose text is loaded; 1 when no error has been
// counted in the compile so far.
int KETL_PR_CompileFile(char *string, const char *filename) {
    if (!ketl_hunk || !pr.def_tail)
        KETL_Error(96, "PR_CompileFile: Didn't clear");
    KETL_PR_ClearGrabMacros(1);

    compilingfile = filename;
    char *name = ketlHunkStrdup(filename);
    s_filen = name;
    s_unitn = name;
    if (opt_filenames) {
        optres_filenames += (int)strlen(filename);
        s_filed = 0;
    } else {
        s_filed = KETL_CopyString(filename);
    }
    pr_assumetermtype = nullptr;
    pr_file_p = string;
    pr_ignoredeprecation = 0;
    pr_source_line = 0;

    // An error on the first line is counted and the first token is still
    // read, so that the rest of the unit is compiled.
    bool firstline = true;
    for (;;) {
        try {
            if (firstline) {
                firstline = false;
                KETL_PR_NewLine(0);
            }
            KETL_PR_Lex();
            break;
        } catch (KETL_ParseAbort &) {
            pr_error_count++;
        }
    }

    if (preprocessonly)
        PrintUnitPreprocessed();
    else if (!ParseUnitDeclarations())
        return 0;
    return pr_error_count == 0;
}

// Includes a resolved file: kind 0 splices its text into the input, any
// other kind compiles it as a unit of its own with an empty include stack.
int KETL_Include(const char *filename, int asunit) {
    // A hunk copy stands in for a fixed path buffer, so no path is cut.
    char *path = ketlHunkStrdup(filename);
    void *text = nullptr;
    KETL_LoadFile(path, &text);
    if (!asunit) {
        KETL_PR_IncludeChunkEx((char *)text, 0, nullptr, nullptr);
        currentchunk->includedfile = path;
        s_filen = ketlHunkStrdup(path);
        return 1;
    }

    const char *oldcompilingfile = compilingfile, *oldunit = s_unitn, *oldfile = s_filen;
    int oldfiled = s_filed, oldline = pr_source_line;
    char *oldreading = pr_file_p;
    IncludeChunk *oldchunk = currentchunk;
    auto restore = [&]() {
        compilingfile = oldcompilingfile;
        s_unitn = oldunit;
        s_filen = oldfile;
        s_filed = oldfiled;
        pr_source_line = oldline;
        pr_file_p = oldreading;
        currentchunk = oldchunk;
    };

    pr_file_p = (char *)text;
    currentchunk = nullptr;
    try {
        KETL_PR_CompileFile((char *)text, path);
    } catch (...) {
        restore();
        throw;
    }
    restore();
    // Too many errors: the including unit's declaration is abandoned as well.
    if (pr_error_count > 10)
        throw KETL_ParseAbort{};
    return 1;
}

// Frees the parser's jump lists after a compile and empties the root-file name.
void KETL_Cleanup(void) {
    free(pr_breaks);
    free(pr_continues);
    free(pr_cases);
    free(pr_casesref);
    free(pr_casesref2);
    pr_breaks = pr_continues = pr_cases = nullptr;
    pr_casesref = pr_casesref2 = nullptr;
    num_breaks = num_continues = num_cases = 0;
    max_breaks = max_continues = max_cases = 0;
    compilingrootfile[0] = 0;
}
