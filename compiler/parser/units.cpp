// Source units: the loop that compiles one file declaration by declaration
// and recovers from parse errors inside it, turning a resolved file into an
// include or a unit, and the clean-up of the parser's jump lists.
#include <cstring>

#include "parser.h"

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
        KETL_Error(ERR_INTERNAL, "PR_CompileFile: Didn't clear");
    KETL_PR_ClearGrabMacros(1);

    compilingfile = filename;
    char *name = ketlHunkStrdup(filename);
    s_filen = name;
    s_unitn = name;
    s_filed = KETL_FileNameString(filename);
    pr_assumetermtype = nullptr;
    pr_file_p = string;
    pr_ignoredeprecation = 0;
    pr_source_line = 0;
    // The unit's own bounds: its expansions and its conditional blocks.
    struct UnitExpansions {
        int outer = ketl_unitexpansions;
        UnitExpansions() { ketl_unitexpansions = 0; }
        ~UnitExpansions() { ketl_unitexpansions = outer; }
    } expansions;
    size_t openconditions = ketl_openconditions.size();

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
        KETL_PrintPreprocessed(true);
    else if (!ParseUnitDeclarations())
        return 0;
    KETL_PR_ReportOpenConditions(openconditions);
    return pr_error_count == 0;
}

// Includes a resolved file: kind 0 splices its text into the input, any
// other kind compiles it as a unit of its own with an empty include stack.
int KETL_Include(const char *filename, int asunit) {
    if (!asunit)
        return KETL_PR_IncludeFile(filename);
    // A hunk copy stands in for a fixed path buffer, so no path is cut.
    char *path = ketlHunkStrdup(filename);
    void *text = nullptr;
    KETL_LoadFile(path, &text);

    // The unit starts with an empty include stack; the including text's
    // position comes back whole however the unit ends.
    const KETL_ReadPos outer = pr_readpos;
    pr_file_p = (char *)text;
    currentchunk = nullptr;
    try {
        KETL_PR_CompileFile((char *)text, path);
    } catch (...) {
        KETL_PR_DropLookahead();
        pr_readpos = outer;
        throw;
    }
    KETL_PR_DropLookahead();
    pr_readpos = outer;
    // Too many errors: the including unit's declaration is abandoned as well.
    if (pr_error_count > 10)
        throw KETL_ParseAbort{};
    return 1;
}

// Frees the parser's jump lists after a compile and empties the root-file name.
void KETL_Cleanup(void) {
    KETL_FreeJumpLists();
    compilingrootfile[0] = 0;
}
