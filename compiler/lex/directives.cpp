// Preprocessor line level: directive lines, conditional blocks, the include
// and include-list directives, and the raw directive readers (the pragmas
// are in pragmas.cpp).
#include <cstdlib>
#include <cstring>

#include "lex.h"

// ---------------------------------------------------------------------------
// Raw readers of directive arguments
// ---------------------------------------------------------------------------

// Reads a raw directive word into pr_token; 0 at the end of the line or a comment.
int KETL_PR_SimpleGetToken(void) {
    pr_token[0] = 0;
    char *p = pr_file_p;
    while (KETL_IsBlank(*p))
        p++;
    if (p[0] == '/' && p[1] == '/') {
        while (*p && *p != '\n')
            p++;
        pr_file_p = p;
        return 0;
    }
    pr_file_p = p;
    if (!*p || *p == '\n' || (p[0] == '/' && p[1] == '*'))
        return 0;
    int len = 0;
    for (;;) {
        char c = *p;
        if (!c || KETL_IsSpace(c) || c == '(' || c == ')' || c == ',' || c == ';' || c == ']' ||
            (c == '/' && p[1] == '/'))
            break;
        if (len >= 1023)
            KETL_Error(ERR_INTERNAL, "token exceeds %i chars", 1023);
        pr_token[len++] = c;
        p++;
    }
    pr_token[len] = 0;
    pr_file_p = p;
    return len > 0;
}

// Reads a double-quoted directive argument into pr_token (empty when the
// text there is no complete string); the position ends behind the quote.
void KETL_PR_SimpleGetString(void) {
    pr_token[0] = 0;
    char *p = pr_file_p;
    while (KETL_IsBlank(*p))
        p++;
    if (p[0] == '/' && p[1] == '/') {
        while (*p && *p != '\n')
            p++;
        pr_file_p = p;
        return;
    }
    pr_file_p = p;
    if (*p != '"')
        return;
    p++;
    int len = 0;
    for (;;) {
        char c = *p;
        if (!c) {
            // Cut off by the end of the text.
            pr_token[0] = 0;
            pr_file_p = p;
            return;
        }
        if (c == '"')
            break;
        if (c == '\n') {
            pr_file_p = p;
            KETL_Error(ERR_INTERNAL, "new line inside string");
        }
        if (c == '\\' && p[1]) {
            p++;
            c = *p == 'n' ? '\n' : *p == 'r' ? '\r' : *p == 't' ? '\t' : *p;
        }
        if (len >= 1023) {
            pr_file_p = p;
            KETL_Error(ERR_INTERNAL, "token exceeds %i chars", 1023);
        }
        pr_token[len++] = c;
        p++;
    }
    pr_token[len] = 0;
    pr_file_p = p + 1;
}

// Moves the reading position to the line feed (or NUL) ending the line;
// with warn, anything but blanks and comments is reported once.
void KETL_PR_SkipToEndOfLine(int warn) {
    bool reported = !warn;
    auto report = [&reported]() {
        if (!reported) {
            reported = true;
            KETL_PR_ParseWarning(ERR_BADSYNTAX, "unexpected tokens at end of line");
        }
    };
    char *p = pr_file_p;
    if (!p)
        return;
    for (;;) {
        char c = *p;
        if (!c || c == '\n')
            break;
        if (c == '/' && p[1] == '*') {
            p += 2;
            while (*p && !(p[0] == '*' && p[1] == '/')) {
                if (*p == '\n')
                    pr_source_line++;
                p++;
            }
            if (*p)
                p += 2;
            continue;
        }
        if (c == '/' && p[1] == '/') {
            while (*p && *p != '\n')
                p++;
            break;
        }
        if (c == '\\' && (p[1] == '\n' || (p[1] == '\r' && p[2] == '\n'))) {
            p += p[1] == '\n' ? 2 : 3;
            pr_source_line++;
            continue;
        }
        if (c == '"') {
            pr_file_p = p;
            report();
            p++;
            while (*p && *p != '\n' && *p != '"') {
                if (*p == '\\' && (p[1] == '"' || p[1] == '\\'))
                    p++;
                p++;
            }
            if (*p == '"')
                p++;
            continue;
        }
        if (!KETL_IsBlank(c)) {
            pr_file_p = p;
            report();
        }
        p++;
    }
    pr_file_p = p;
}

// Copies the directive text behind the word up to (not including) any of
// the stop characters, at most 1023 characters, and moves behind it.
static void ReadDirectiveText(char *out, const char *stops) {
    size_t len = 0;
    char *p = pr_file_p;
    while (*p && !strchr(stops, *p)) {
        if (len < KETL_DIRECTIVE_TEXTSIZE - 1)
            out[len++] = *p;
        p++;
    }
    out[len] = 0;
    pr_file_p = p;
}

// ---------------------------------------------------------------------------
// Includes and include lists
// ---------------------------------------------------------------------------

// An include met after errors: the rest of the unit is not read.
[[noreturn]] static void AbandonUnit(const char *directive) {
    static char empty[1] = "";
    pr_file_p = empty;
    KETL_PR_ParseError(WARN_GENERAL, "%s skipped after earlier errors", directive);
}

// Runs the directive handler on the first line of a freshly pushed text.
static void FirstLineDirective(void) {
    if (!pr_file_p)
        return;
    pr_line_start = pr_file_p;
    while (KETL_IsSpaceOrTab(*pr_file_p))
        pr_file_p++;
    if (*pr_file_p == '#')
        KETL_PR_Precompiler();
}

// "#include" with a name in double quotes or angle brackets.
static void Include(void) {
    KETL_PR_SkipBlanks();
    char close;
    if (*pr_file_p == '"')
        close = '"';
    else if (*pr_file_p == '<')
        close = '>';
    else {
        KETL_PR_SkipToEndOfLine(0);
        KETL_PR_ParseError(WARN_GENERAL, "Not a string literal (on a #include)");
    }
    char name[KETL_DIRECTIVE_TEXTSIZE];
    size_t len = 0;
    char *p = pr_file_p + 1;
    while (*p != close) {
        if (!*p || *p == '\n') {
            pr_file_p = p;
            KETL_PR_ParseError(WARN_GENERAL, "#include continued over line boundry\n");
        }
        if (len >= sizeof(name) - 1) {
            pr_file_p = p;
            KETL_Error(ERR_INTERNAL, "token exceeds %i chars", (int)sizeof(name) - 1);
        }
        name[len++] = *p++;
    }
    name[len] = 0;
    pr_file_p = p + 1;
    if (pr_error_count)
        AbandonUnit("#include");
    KETL_PR_SkipToEndOfLine(1);
    IncludeChunk *before = currentchunk;
    KETL_FindBestInclude(name, compilingfile, 0);
    if (currentchunk != before)
        FirstLineDirective();
}

// "#includelist": every word up to "#endlist" is compiled as a unit of its own.
// Inside a function body the list is refused and its words are passed over:
// a unit compiled there would leave the function being compiled behind.
static void IncludeList(void) {
    KETL_PR_SkipToEndOfLine(1);
    bool refused = pr_scope != nullptr;
    if (refused)
        KETL_PR_ParseWarning(ERR_BADSYNTAX, "#includelist inside a function body: include lists belong at file scope");
    int expansions = 0;      // macro chunks opened by uses inside the list
    for (;;) {
        KETL_PR_LexWhitespace(0);
        if (pr_file_p && *pr_file_p && !flag_hashonly) {
            IncludeChunk *before = currentchunk;
            if (KETL_PR_CheckCompConst() && currentchunk != before)
                expansions++;
        }
        if (pr_file_p && KETL_PR_SimpleGetToken()) {
            if (!strcmp(pr_token, "#endlist")) {
                KETL_PR_SkipToEndOfLine(1);
                return;
            }
            if (refused)
                continue;
            if (pr_error_count)
                AbandonUnit("#includelist");
            char entry[KETL_DIRECTIVE_TEXTSIZE];
            QC_strlcpy(entry, pr_token, sizeof(entry));
            KETL_FindBestInclude(entry, compilingfile, 1);
            if (pr_file_p && *pr_file_p == '\r')
                pr_file_p++;
            continue;
        }
        if (pr_file_p && *pr_file_p) {
            pr_file_p++;
            pr_source_line++;
            continue;
        }
        if (expansions > 0 && currentchunk) {
            KETL_PR_UnInclude();
            expansions--;
            continue;
        }
        KETL_Error(ERR_UNEXPECTEDEOF, "eof in includelist");
    }
}

// ---------------------------------------------------------------------------
// Directive lines
// ---------------------------------------------------------------------------

// "#pack", "#pack<n>" and "#packid": a pack name or the pack id.
static void Pack(char *directive) {
    int number;
    if (!strncmp(directive, "packid", 6)) {
        number = 0;
        pr_file_p = directive + 6;
        if (*pr_file_p && *pr_file_p != '\n')
            pr_file_p++;
    } else {
        pr_file_p = directive + 4;
        number = 1;
        if (*pr_file_p >= '0' && *pr_file_p <= '9') {
            number = KETL_PR_LexInteger();
            if (!number)
                number = 1;
        }
        if (*pr_file_p && *pr_file_p != '\n')
            pr_file_p++;
    }
    char word[KETL_DIRECTIVE_TEXTSIZE];
    ReadDirectiveText(word, "\t\n\v\r ");
    KETL_PR_SkipToEndOfLine(1);
    if (number == 0)
        KETL_packid = atoi(word);
    else if (number > 0 && number <= 5)
        QC_strlcpy(KETL_Packname[number - 1], word, sizeof(KETL_Packname[0]));
    else
        KETL_PR_ParseError(ERR_TOOMANYPACKS, "No more than 5 packs are allowed");
}

// ---------------------------------------------------------------------------
// Conditions
// ---------------------------------------------------------------------------

// A malformed condition: the rest of the line is dropped, then the error.
[[noreturn]] static void ConditionError(const char *message) {
    KETL_PR_SkipToEndOfLine(0);
    KETL_PR_ParseError(ERR_EXPECTED, "%s", message);
}

// Whether the text at the reading position starts with the word.
static bool AtWord(const char *word) {
    return !strncmp(pr_file_p, word, strlen(word));
}

// Evaluates a condition of "#if" or "#elif" at the given level: 5 (what
// callers pass), 4 "||" and "&&" (grouping to the right, both sides always
// evaluated), 3 comparisons, 0 a "!", "(" ... ")", "defined" or a word.
int ParsePrecompilerIf(int level) {
    struct Depth {
        Depth() {
            if (++ketl_conditiondepth > KETL_MAX_CONDITIONDEPTH) {
                ketl_conditiondepth = 0;
                ConditionError("condition nested too deeply\n");
            }
        }
        ~Depth() {
            if (ketl_conditiondepth > 0)
                ketl_conditiondepth--;
        }
    } depth;

    KETL_PR_SkipBlanks();
    if (level == 5 || level == 2 || level == 1)
        return ParsePrecompilerIf(level - 1);
    if (level == 4) {
        int left = ParsePrecompilerIf(3);
        KETL_PR_SkipBlanks();
        if (AtWord("||")) {
            pr_file_p += 2;
            int right = ParsePrecompilerIf(4);
            return left || right;
        }
        if (AtWord("&&")) {
            pr_file_p += 2;
            int right = ParsePrecompilerIf(4);
            return left && right;
        }
        return left;
    }
    if (level == 3) {
        int left = ParsePrecompilerIf(2);
        KETL_PR_SkipBlanks();
        static const char *const ops[] = {"<=", ">=", "<", ">", "!=", "=="};
        for (int op = 0; op < 6; op++) {
            if (!AtWord(ops[op]))
                continue;
            pr_file_p += strlen(ops[op]);
            int right = ParsePrecompilerIf(3);
            switch (op) {
            case 0: return left <= right;
            case 1: return left >= right;
            case 2: return left < right;
            case 3: return left > right;
            case 4: return left != right;
            default: return left == right;
            }
        }
        return left;
    }

    if (*pr_file_p == '!') {
        pr_file_p++;
        return !ParsePrecompilerIf(1);
    }
    if (*pr_file_p == '(') {
        pr_file_p++;
        int value = ParsePrecompilerIf(5);
        KETL_PR_SkipBlanks();
        if (*pr_file_p != ')')
            ConditionError("unclosed bracket condition\n");
        pr_file_p++;
        return value;
    }
    if (AtWord("defined") && (KETL_IsBlank(pr_file_p[7]) || pr_file_p[7] == '(')) {
        pr_file_p += 7;
        KETL_PR_SkipBlanks();
        bool bracket = *pr_file_p == '(';
        if (bracket)
            pr_file_p++;
        KETL_PR_SimpleGetToken();
        int value = KETL_PR_CheckCompConstDefined(pr_token) != nullptr;
        if (bracket) {
            KETL_PR_SkipBlanks();
            if (*pr_file_p != ')')
                ConditionError("unclosed defined condition\n");
            pr_file_p++;
        }
        return value;
    }
    if (!KETL_PR_SimpleGetToken())
        ConditionError("unexpected end-of-line\n");
    // A macro counts with the number its value starts with (one level only).
    PrecompilerConstant *c = KETL_PR_CheckCompConstDefined(pr_token);
    return atoi(c ? c->value : pr_token);
}

// The condition of "#ifdef" (form 1) or "#ifndef" (form 2): a macro name.
static int DefinedCondition(int form) {
    KETL_PR_SimpleGetToken();
    bool defined = KETL_PR_CheckCompConstDefined(pr_token) != nullptr;
    return form == 1 ? defined : !defined;
}

// Skips a branch that is not compiled, line by line, up to the "#else" or
// the "#elif" whose condition holds (result 1: that branch is compiled; not
// when the branch before was taken) or the matching "#endif" (result 0, the
// reading position at the end of its line).
int KETL_PR_FalsePreProcessorIf(int after_taken_branch, int start_line) {
    int level = 1;
    for (;;) {
        while (pr_file_p && KETL_IsSpaceOrTab(*pr_file_p))
            pr_file_p++;
        if (!pr_file_p || !*pr_file_p) {
            pr_source_line = start_line;
            KETL_PR_ParseError(ERR_MISSINGENDIF, "#if with no endif");
        }
        if (*pr_file_p == '#') {
            pr_file_p++;
            KETL_PR_SkipBlanks();
            if (AtWord("if")) {
                level++;
            } else if (AtWord("endif")) {
                level--;
            } else if (!after_taken_branch && level == 1) {
                if (AtWord("else")) {
                    pr_file_p += 4;
                    KETL_PR_SkipToEndOfLine(1);
                    return 1;
                }
                if (AtWord("elif")) {
                    pr_file_p += 4;
                    int form = 0;
                    if (AtWord("def"))
                        form = 1, pr_file_p += 3;
                    else if (AtWord("ndef"))
                        form = 2, pr_file_p += 4;
                    if (!KETL_IsSpaceOrTab(*pr_file_p)) {
                        KETL_PR_SkipToEndOfLine(0);
                        KETL_PR_ParseError(ERR_BADSYNTAX, "malformed #elif\n");
                    }
                    level = 1;
                    if (form ? DefinedCondition(form) : ParsePrecompilerIf(5)) {
                        KETL_PR_SkipToEndOfLine(1);
                        return 1;
                    }
                }
            }
        }
        KETL_PR_SkipToEndOfLine(0);
        if (level == 0)
            return 0;
        if (*pr_file_p == '\n') {
            pr_file_p++;
            pr_source_line++;
        }
    }
}

// A conditional block whose branch is compiled opens at the line of its
// "#if" and closes at its "#else", "#elif" or "#endif".
static void OpenCondition(int line) {
    ketl_ifdepth++;
    ketl_openconditions.push_back(KETL_OpenCondition{s_filen, line, false});
}

static void CloseCondition(void) {
    ketl_ifdepth--;
    if (!ketl_openconditions.empty())
        ketl_openconditions.pop_back();
}

void KETL_PR_ReportOpenConditions(size_t from) {
    for (size_t i = from; i < ketl_openconditions.size(); i++) {
        KETL_OpenCondition &c = ketl_openconditions[i];
        if (c.reported)
            continue;
        c.reported = true;
        KETL_PR_Warning(WARN_MALFORMED, c.file, c.line, "#if with no endif");
    }
}

// "#if", "#ifdef" and "#ifndef": opens a conditional block.
static void If(char *directive) {
    int line = pr_source_line;
    char *p = directive + 2;
    int form = 0;                // 0 if, 1 ifdef, 2 ifndef
    if (!strncmp(p, "def", 3))
        form = 1, p += 3;
    else if (!strncmp(p, "ndef", 4))
        form = 2, p += 4;
    if (!KETL_IsSpace(*p)) {
        pr_file_p = directive;
        KETL_PR_SimpleGetToken();
        KETL_PR_ParseWarning(WARN_BADPRAGMA, "Unknown pragma '%s'", pr_token);
        return;
    }
    pr_file_p = p;
    int holds = form ? DefinedCondition(form) : ParsePrecompilerIf(5);
    KETL_PR_SkipToEndOfLine(1);
    if (holds || KETL_PR_FalsePreProcessorIf(0, line))
        OpenCondition(line);
}

// "#else" or "#elif" reached while compiling: the branch before was taken,
// so everything up to the matching "#endif" is skipped.
static void Else(char *directive) {
    int line = pr_source_line;
    pr_file_p = directive + 4;
    if (ketl_ifdepth <= 0) {
        KETL_PR_SkipToEndOfLine(0);
        KETL_PR_ParseError(ERR_BADSYNTAX, "#else outside of #if\n");
    }
    CloseCondition();
    KETL_PR_SkipToEndOfLine(!strncmp(directive, "else", 4));
    // The branches after a taken one are all skipped: nothing opens again.
    KETL_PR_FalsePreProcessorIf(1, line);
}

// The directive handler: runs the directive on the line at the reading
// position, which stands at the line's first non-blank character. A line
// that names no directive is left to the lexer.
void KETL_PR_Precompiler(void) {
    if (!pr_file_p || *pr_file_p != '#')
        return;
    char *directive = pr_file_p + 1;
    while (*directive && *directive != '\n' && *directive != '\r' && (signed char)*directive <= ' ')
        directive++;
    if (*directive == '\n' || *directive == '\r') {
        pr_file_p = directive;
        KETL_PR_ParseError(ERR_BADSYNTAX, "Hanging # with no directive\n");
    }
    auto is = [directive](const char *word) { return !strncmp(directive, word, strlen(word)); };

    if (is("define") || is("append")) {
        pr_file_p = directive;
        KETL_PR_PreProcessor_Define(is("append"));
        KETL_PR_SkipToEndOfLine(1);
    } else if (is("undef")) {
        pr_file_p = directive + 5;
        KETL_PR_SkipBlanks();
        KETL_PR_SimpleGetToken();
        KETL_PR_UndefineName(pr_token);
        KETL_PR_SkipToEndOfLine(1);
    } else if (is("if")) {
        If(directive);
    } else if (is("else") || is("elif")) {
        Else(directive);
    } else if (is("endif")) {
        pr_file_p = directive + 5;
        KETL_PR_SkipToEndOfLine(1);
        if (ketl_ifdepth <= 0)
            KETL_PR_ParseError(ERR_UNMATCHEDENDIF, "unmatched #endif");
        CloseCondition();
    } else if (is("eof")) {
        pr_file_p = nullptr;
    } else if (is("error")) {
        pr_file_p = directive + 5;
        char text[KETL_DIRECTIVE_TEXTSIZE];
        ReadDirectiveText(text, "\t\n");
        KETL_PR_SkipToEndOfLine(0);
        KETL_PR_ParseError(ERR_ERRORDIRECTIVE, "#Error: %s", text);
    } else if (is("warning")) {
        pr_file_p = directive + 7;
        char text[KETL_DIRECTIVE_TEXTSIZE];
        ReadDirectiveText(text, "\n\r");
        KETL_PR_SkipToEndOfLine(0);
        KETL_PR_ParseWarning(WARN_WARNINGDIRECTIVE, "#warning: %s", text);
    } else if (is("message")) {
        pr_file_p = directive + 7;
        char text[KETL_DIRECTIVE_TEXTSIZE];
        ReadDirectiveText(text, "\n\r");
        KETL_PR_SkipToEndOfLine(0);
        externs->Printf(flag_msvcstyle ? "%s(%i) : #message: %s\n" : "%s:%i: #message: %s\n",
                        s_filen ? s_filen : "", pr_source_line, text);
    } else if (is("copyright")) {
        pr_file_p = directive + 9;
        KETL_PR_SkipBlanks();
        char text[KETL_DIRECTIVE_TEXTSIZE];
        ReadDirectiveText(text, "\n\r");
        QC_strlcpy(KETL_copyright, text, sizeof(KETL_copyright) - 1);
        KETL_PR_SkipToEndOfLine(0);
    } else if (is("package")) {
        pr_file_p = directive + 7;
        KETL_PR_SkipToEndOfLine(1);
        pr_file_p += strlen(pr_file_p);
    } else if (is("pack")) {
        Pack(directive);
    } else if (is("forcecrc")) {
        pr_file_p = directive + 8;
        ForcedCRC = (unsigned int)KETL_PR_LexInteger();
        KETL_PR_SkipToEndOfLine(1);
    } else if (is("merge")) {
        pr_file_p = directive + 5;
        KETL_PR_SkipBlanks();
        KETL_PR_SimpleGetString();
        externs->Printf("Merging from %s\n", pr_token);
        if (!ketl_importprogs) KETL_Error(ERR_INTERNAL, "No merge importer for %s", pr_token);
        ketl_importprogs(pr_token);
        KETL_PR_SkipToEndOfLine(0);
    } else if (is("includelist")) {
        pr_file_p = directive + 11;
        IncludeList();
    } else if (is("include")) {
        pr_file_p = directive + 7;
        Include();
    } else if (is("datafile")) {
        pr_file_p = directive + 8;
        KETL_PR_SkipBlanks();
        KETL_PR_SimpleGetString();
        externs->Printf("Including datafile: %s\n", pr_token);
        KETL_AddFile(pr_token);
        KETL_PR_SkipToEndOfLine(0);
    } else if (is("output")) {
        pr_file_p = directive + 6;
        KETL_PR_SkipBlanks();
        KETL_PR_SimpleGetString();
        char name[KETL_DIRECTIVE_TEXTSIZE];
        QC_strlcpy(name, pr_token, sizeof(name));
        if (!destfile_explicit) {
            KETL_JoinPaths(destfile, sizeof(destfile), name, compilingfile ? compilingfile : "");
            externs->Printf("Outputfile: %s\n", name);
        }
        KETL_PR_SkipToEndOfLine(1);
    } else if (is("pragma")) {
        pr_file_p = directive + 6;
        KETL_PR_Pragma();
    }
}
