// The lexer core: reading one token at a time into the token state, white
// space, comments and line counting, names, punctuation, frame macros, and
// the token interface the parsers use. Numbers and character constants are
// read in lexnum.cpp, strings and escapes in lexstr.cpp.
#include <cstdlib>
#include <cstring>

#include "lex.h"

// Punctuation spellings, tried in order; no spelling is preceded by a shorter
// one that is its prefix, so the first match is the longest. Shares its order
// with pr_punctuationremap.
const char *const pr_punctuation[KETL_NUM_PUNCTUATION] = {
    "&&", "||", "<=>", "<=", ">=", "==", "!=", "/=", "*=", "+=", "-=", "(+)", "(-)", "|=",
    "&~=", "&=", "++", "--", "->", "^=", "::", ";", ",", "!", "*^", "*", "/", "(", ")", "-",
    "+", "=", "[", "]", "{", "}", "...", "..", ".", "><", "<<=", "<<", "<", ">>=", ">>", ">",
    "?", "#", "@", "&", "|", "%", "^^", "^", "~", ":",
};

// The token text each row of pr_punctuation produces.
constexpr const char *pr_punctuationremap[KETL_NUM_PUNCTUATION] = {
    "&&", "||", "<=>", "<=", ">=", "==", "!=", "/=", "*=", "+=", "-=", "|=", "&~=", "|=",
    "&~=", "&=", "++", "--", ".", "^=", "::", ";", ",", "!", "*^", "*", "/", "(", ")", "-",
    "+", "=", "[", "]", "{", "}", "...", "..", ".", "><", "<<=", "<<", "<", ">>=", ">>", ">",
    "?", "#", "@", "&", "|", "%", "^^", "^", "~", ":",
};

// The token text of each punctuation id, in the order of KETL_TokenId.
const char *const pr_tokentext[KETL_NUM_TOKENIDS] = {
    "", "&&", "||", "<=>", "<=", ">=", "==", "!=", "/=", "*=", "+=", "-=", "|=", "&~=", "&=", "++", "--", "^=",
    "::", ";", ",", "!", "*^", "*", "/", "(", ")", "-", "+", "=", "[", "]", "{", "}", "...", "..", ".", "><",
    "<<=", "<<", "<", ">>=", ">>", ">", "?", "#", "@", "&", "|", "%", "^^", "^", "~", ":",
};

// Every token text fits four bytes with its NUL, so that the lexer stores
// it with one copy.
constexpr bool RemapTextsFitFourBytes(void) {
    for (const char *text : pr_punctuationremap) {
        int n = 0;
        while (text[n]) n++;
        if (n > 3) return false;
    }
    return true;
}
static_assert(RemapTextsFitFourBytes(), "a punctuation text is longer than three characters");

// Rows of pr_punctuation by first character, in table order, so that the
// scan compares only the spellings that can match; the ids of the token
// texts by first character likewise.
struct PunctuationIndex {
    unsigned char rows[256][8];
    unsigned char count[256];
    unsigned char length[KETL_NUM_PUNCTUATION];
    unsigned char textlength[KETL_NUM_PUNCTUATION];
    unsigned char rowid[KETL_NUM_PUNCTUATION];
    unsigned char ids[256][8];
    unsigned char idcount[256];
    char text4[KETL_NUM_PUNCTUATION][4];   // each row's token text, zero-padded
    PunctuationIndex() : rows(), count(), length(), textlength(), rowid(), ids(), idcount(), text4() {
        for (int id = 1; id < KETL_NUM_TOKENIDS; id++) {
            unsigned char first = (unsigned char)pr_tokentext[id][0];
            ids[first][idcount[first]++] = (unsigned char)id;
        }
        for (int i = 0; i < KETL_NUM_PUNCTUATION; i++) {
            unsigned char first = (unsigned char)pr_punctuation[i][0];
            rows[first][count[first]++] = (unsigned char)i;
            length[i] = (unsigned char)strlen(pr_punctuation[i]);
            textlength[i] = (unsigned char)strlen(pr_punctuationremap[i]);
            memcpy(text4[i], pr_punctuationremap[i], textlength[i]);
            for (int id = 1; id < KETL_NUM_TOKENIDS; id++)
                if (!strcmp(pr_tokentext[id], pr_punctuationremap[i])) rowid[i] = (unsigned char)id;
        }
    }
};
// The index, built before the program starts (its tables are constants).
static const PunctuationIndex punctuationindex;
static inline const PunctuationIndex &Punctuation(void) {
    return punctuationindex;
}

int KETL_PR_PunctuationId(const char *text) {
    const PunctuationIndex &index = Punctuation();
    unsigned char first = (unsigned char)text[0];
    for (int k = 0; k < index.idcount[first]; k++) {
        int id = index.ids[first][k];
        const char *t = pr_tokentext[id];
        if (t[1] == text[1] && (!t[1] || (t[2] == text[2] && (!t[2] || !text[3])))) return id;
    }
    return -1;
}

// The fatal error for a name, number or vector component that does not fit pr_token.
void KETL_PR_TokenTooLong(void) {
    KETL_Error(ERR_INTERNAL, "token exceeds %i chars", KETL_MAX_TOKEN - 1);
}

// ---------------------------------------------------------------------------
// Lines, white space and comments
// ---------------------------------------------------------------------------

// Counts a line, records where it starts, skips its leading blanks and,
// unless told not to, hands it to the directive handler.
char *KETL_PR_NewLine(int nodirective) {
    pr_source_line++;
    if (!currentchunk || currentchunk->includedfile)
        ketl_lineexpansions = 0;
    pr_line_start = pr_file_p;
    if (!pr_file_p)
        return nullptr;
    while (KETL_IsSpaceOrTab(*pr_file_p))
        pr_file_p++;
    if (!nodirective && *pr_file_p == '#')
        KETL_PR_Precompiler();
    return pr_file_p;
}

// One line end met while skipping: counted only, or through KETL_PR_NewLine.
static inline void LineEnd(int countingonly) {
    if (countingonly)
        pr_source_line++;
    else
        KETL_PR_NewLine(0);
}

// True when p is a line end: a line feed, or a carriage return without one.
static inline bool IsLineEnd(const char *p) {
    return *p == '\n' || (*p == '\r' && p[1] != '\n');
}

// Skips a block comment whose "/*" is at p; counts the lines inside. Returns
// the position behind the "*/". Sets *text_end to the position of the "*/".
static char *SkipBlockComment(char *p, int countingonly, char **text_end) {
    p += 2;
    for (;;) {
        if (p[0] == '*' && p[1] == '/') {
            if (text_end)
                *text_end = p;
            return p + 2;
        }
        if (!p[0] || !p[1]) {
            // The whole rest of the text belongs to the comment.
            pr_file_p = p[0] ? p + 1 : p;
            KETL_PR_ParseError(WARN_GENERAL, "EOF inside comment\n");
        }
        if (p[0] == '/' && p[1] == '*') {
            pr_file_p = p;
            KETL_PR_ParseWarning(WARN_NESTEDCOMMENT, "\"/*\" inside comment");
        }
        if (IsLineEnd(p)) {
            p++;
            if (countingonly) {
                pr_source_line++;
            } else {
                pr_file_p = p;
                KETL_PR_NewLine(1);
                p = pr_file_p;
            }
            continue;
        }
        p++;
    }
}

// True for a blank that ends no line: space, tab, vertical tab, or the
// carriage return of a CR LF pair.
static inline bool IsBlankHere(const char *p) {
    char c = *p;
    return c == ' ' || c == '\t' || c == '\v' || (c == '\r' && p[1] == '\n');
}

// Skips blanks and comments; line ends run the directive handler unless
// lines are only counted.
void KETL_PR_LexWhitespace(int countingonly) {
    for (;;) {
        char *p = pr_file_p;
        if (!p)
            return;
        if (IsBlankHere(p)) {
            do
                p++;
            while (IsBlankHere(p));
            pr_file_p = p;
        }
        char c = *p;
        if (c == '\n' || c == '\r') {
            pr_file_p = p + 1;
            LineEnd(countingonly);
            continue;
        }
        if (c == '/' && p[1] == '/') {
            p += 2;
            while (*p && !IsLineEnd(p))
                p++;
            pr_file_p = *p ? p + 1 : p;
            LineEnd(countingonly);
            continue;
        }
        if (c == '/' && p[1] == '*') {
            pr_file_p = SkipBlockComment(p, countingonly, nullptr);
            continue;
        }
        return;
    }
}

// Captures the comment standing right behind the previous token on its line
// into *slot (a hunk copy), then skips all further white space and comments.
void KETL_PR_LexComment(char **slot) {
    // The next token begins right here: no blank, line end or comment to skip.
    if (pr_file_p && (unsigned char)*pr_file_p > ' ' && *pr_file_p != '/')
        return;
    bool captured = false, lineended = false;
    for (;;) {
        char *p = pr_file_p;
        if (!p)
            return;
        if (IsBlankHere(p)) {
            do
                p++;
            while (IsBlankHere(p));
            pr_file_p = p;
            lineended = false;
        }
        char c = *p;
        if (!c)
            break;
        if (IsLineEnd(p)) {
            pr_file_p = p + 1;
            KETL_PR_NewLine(0);
            break;
        }
        if (lineended)
            break;
        if (c == '/' && p[1] == '/') {
            char *start = p + 2;
            while (KETL_IsSpaceOrTab(*start))
                start++;
            char *end = start;
            while (*end && !IsLineEnd(end))
                end++;
            char *lineend = end;
            while (end > start && (end[-1] == '\t' || end[-1] == '\n' || end[-1] == '\r' || end[-1] == ' '))
                end--;
            size_t len = (size_t)(end - start);
            if (captured && *slot) {
                size_t old = strlen(*slot);
                char *joined = (char *)ketlHunkAlloc(old + 1 + len + 1);
                memcpy(joined, *slot, old);
                joined[old] = '\n';
                memcpy(joined + old + 1, start, len);
                joined[old + 1 + len] = 0;
                *slot = joined;
            } else {
                char *text = (char *)ketlHunkAlloc(len + 1);
                memcpy(text, start, len);
                text[len] = 0;
                *slot = text;
            }
            captured = true;
            pr_file_p = *lineend ? lineend + 1 : lineend;
            KETL_PR_NewLine(0);
            lineended = true;
            continue;
        }
        if (c == '/' && p[1] == '*' && !captured) {
            char *textend = nullptr;
            char *after = SkipBlockComment(p, 0, &textend);
            size_t len = (size_t)(textend - (p + 2));
            char *text = (char *)ketlHunkAlloc(len + 1);
            memcpy(text, p + 2, len);
            text[len] = 0;
            *slot = text;
            pr_file_p = after;
            break;
        }
        break;
    }
    // Only a blank, a line end or a comment is left to skip: most often the
    // next token starts right here.
    char *p = pr_file_p;
    if (p && ((unsigned char)*p <= ' ' || *p == '/'))
        KETL_PR_LexWhitespace(0);
}

// ---------------------------------------------------------------------------
// Frame macros
// ---------------------------------------------------------------------------

// Restarts frame numbering; without keep also forgets the frame macros.
// Where each frame macro of the table is, by the hash of its name, so that
// defining and using one needs no scan of the table. A slot holds an index
// + 1 and counts only while its generation is the current one; emptying the
// table starts a new generation (the count of emptyings + 1).
namespace {
struct FrameMacroIndex {
    static const unsigned int kSlots = 2 * KETL_MAX_FRAMEMACROS;
    uint32_t emptied;
    uint32_t slotgeneration[kSlots];
    uint16_t slot[kSlots];
    uint32_t Generation(void) const { return emptied + 1; }
};
FrameMacroIndex framemacroindex;

unsigned int FrameMacroSlot(const char *name) {
    uint32_t h = 2166136261u;
    for (; *name; name++) h = (h ^ (unsigned char)*name) * 16777619u;
    return h % FrameMacroIndex::kSlots;
}

// The index of the frame macro of that exact name, or -1; *free is the slot
// where it would go.
int IndexedFrameMacro(const char *name, unsigned int *free) {
    FrameMacroIndex &x = framemacroindex;
    unsigned int h = FrameMacroSlot(name);
    for (; x.slotgeneration[h] == x.Generation(); h = (h + 1) % FrameMacroIndex::kSlots) {
        int i = x.slot[h] - 1;
        if (i < pr_nummacros && !strcmp(pr_framemacro[i].name, name))
            return i;
    }
    if (free)
        *free = h;
    return -1;
}

void ForgetFrameMacros(void) {
    pr_nummacros = 0;
    if (!++framemacroindex.emptied || !framemacroindex.Generation()) {
        memset(framemacroindex.slotgeneration, 0, sizeof(framemacroindex.slotgeneration));
        framemacroindex.emptied = 0;
    }
}
}  // namespace

void KETL_PR_ClearGrabMacros(int keep) {
    pr_macrovalue = 0;
    pr_savedmacro = -1;
    if (!keep)
        ForgetFrameMacros();
}

// Reads the next word of a frame-macro line into pr_token; 0 at the end of
// the line, of the text or at a comment.
int KETL_PR_LexMacroName(void) {
    pr_token[0] = 0;
    char *p = pr_file_p;
    while (KETL_IsBlank(*p))
        p++;
    pr_file_p = p;
    if (!*p || *p == '\n')
        return 0;
    if (p[0] == '/' && p[1] == '/') {
        while (*p && *p != '\n')
            p++;
        pr_file_p = p;
        return 0;
    }
    if (p[0] == '/' && p[1] == '*')
        return 0;
    int len = 0;
    for (;;) {
        unsigned char c = (unsigned char)*p;
        if (c <= 0x20 || c >= 0x80 || c == '&' || c == '(' || c == ')' || c == ',' || c == ';' ||
            c == '|' || c == ']' || (c == '.' && p[1] == '.'))
            break;
        if (len >= 1023)
            KETL_Error(ERR_INTERNAL, "token exceeds %i chars", 1023);
        pr_token[len++] = (char)c;
        p++;
    }
    pr_token[len] = 0;
    pr_file_p = p;
    return len > 0;
}

// Defines a frame macro, or renumbers one from another file (or when forced).
void KETL_PR_MacroFrame(const char *name, int value, int force) {
    unsigned int free = 0;
    int existing = IndexedFrameMacro(name, &free);
    if (existing >= 0) {
        FrameMacro *m = &pr_framemacro[existing];
        if (m->fromfile != s_filen || force) {
            m->value = value;
            m->fromfile = s_filen;
        } else {
            KETL_PR_ParseWarning(WARN_DUPLICATEFRAMEMACRO, "Duplicate macro defined (%s). Rename it.", pr_token);
        }
        return;
    }
    size_t len = strlen(name);
    if (len >= sizeof(pr_framemacro[0].name)) {
        KETL_PR_ParseWarning(ERR_FRAMEMACROLIMIT, "Name for frame macro %s is too long", name);
        return;
    }
    if (pr_nummacros >= KETL_MAX_FRAMEMACROS - 1)
        KETL_PR_ParseError(ERR_FRAMEMACROLIMIT, "Too many frame macros defined");
    framemacroindex.slotgeneration[free] = framemacroindex.Generation();
    framemacroindex.slot[free] = (uint16_t)(pr_nummacros + 1);
    FrameMacro *m = &pr_framemacro[pr_nummacros++];
    if (pr_nummacros > pr_macroswritten)
        pr_macroswritten = pr_nummacros;
    memcpy(m->name, name, len + 1);
    m->value = value;
    m->fromfile = s_filen;
}

// Warns when a frame macro was defined in another file than the current one.
static void CheckStaleMacro(const FrameMacro *m) {
    if (m->fromfile != s_filen)
        KETL_PR_ParseWarning(WARN_STALEFRAMEMACRO, "Stale macro used (%s, defined in %s)", pr_token,
                             m->fromfile ? m->fromfile : "");
}

// The value of a frame macro (an exact match first, then one ignoring
// case), or -1 when there is none.
int KETL_PR_FindMacro(const char *name) {
    int i = IndexedFrameMacro(name, nullptr);
    if (i >= 0) {
        CheckStaleMacro(&pr_framemacro[i]);
        return pr_framemacro[i].value;
    }
    for (int i = pr_nummacros - 1; i >= 0; i--) {
        if (!QC_strcasecmp(pr_framemacro[i].name, name)) {
            KETL_PR_ParseWarning(WARN_FRAMEMACROCASE, "Case insensitive frame macro (using %s)", pr_framemacro[i].name);
            CheckStaleMacro(&pr_framemacro[i]);
            return pr_framemacro[i].value;
        }
    }
    return -1;
}

// Turns the frame macro named by pr_token into a float immediate.
void KETL_PR_ExpandMacro(void) {
    int value = KETL_PR_FindMacro(pr_token);
    if (value < 0)
        KETL_PR_ParseError(ERR_UNKNOWNFRAMEMACRO, "Unknown frame macro $%s", pr_token);
    // The number in decimal (frame numbers are never negative here).
    char digits[16];
    int n = 0;
    for (unsigned int v = (unsigned int)value; n == 0 || v; v /= 10)
        digits[n++] = (char)('0' + v % 10);
    for (int i = 0; i < n; i++)
        pr_token[i] = digits[n - 1 - i];
    pr_token[n] = 0;
    pr_token_type = tt_immediate;
    pr_immediate_type = type_float;
    memset(&pr_immediate, 0, sizeof(pr_immediate));
    pr_immediate._float = (float)value;
}

// Skips the remaining words of a frame-macro command line.
static void SkipMacroWords(void) {
    while (KETL_PR_LexMacroName())
        ;
}

// A "$" word: a command of the frame list (returns 0, no token) or the use
// of a frame macro (returns 1, a float immediate).
static int LexFrameMacro(void) {
    // The "$" is consumed first, so that recovery goes on behind it.
    char next = *++pr_file_p;
    if (KETL_IsSpace(next))
        KETL_PR_ParseError(ERR_UNKNOWNFRAMEMACRO, "hanging $");
    if (!KETL_PR_LexMacroName())
        KETL_PR_ParseError(ERR_UNKNOWNFRAMEMACRO, "hanging $");

    // The commands' first characters: a frame macro beginning otherwise is used at once.
    if (!strchr("fcosbm", pr_token[0])) {
        KETL_PR_ExpandMacro();
        return 1;
    }
    if (!strcmp(pr_token, "frame") || !strcmp(pr_token, "framesave")) {
        while (KETL_PR_LexMacroName())
            KETL_PR_MacroFrame(pr_token, pr_macrovalue++, 0);
    } else if (!strcmp(pr_token, "flags") || !strcmp(pr_token, "cd") || !strcmp(pr_token, "origin") ||
               !strcmp(pr_token, "base") || !strcmp(pr_token, "scale") || !strcmp(pr_token, "skin")) {
        SkipMacroWords();
    } else if (!strcmp(pr_token, "flush")) {
        pr_savedmacro = -1;
        pr_macrovalue = 0;
        SkipMacroWords();
    } else if (!strcmp(pr_token, "frame_reset")) {
        KETL_PR_ClearGrabMacros(0);
        SkipMacroWords();
    } else if (!strcmp(pr_token, "framevalue")) {
        if (KETL_PR_LexMacroName())
            pr_macrovalue = atoi(pr_token);
    } else if (!strcmp(pr_token, "framerestore")) {
        KETL_PR_LexMacroName();
        KETL_PR_ExpandMacro();
        pr_macrovalue = atoi(pr_token);
    } else if (!strcmp(pr_token, "modelname")) {
        if (KETL_PR_LexMacroName()) {
            if (pr_framemodelname[0])
                KETL_PR_MacroFrame(pr_framemodelname, pr_macrovalue, 1);
            if (strlen(pr_token) >= sizeof(pr_framemodelname))
                KETL_PR_ParseWarning(WARN_TOOLONG, "$modelname name too long");
            QC_strlcpy(pr_framemodelname, pr_token, sizeof(pr_framemodelname));
            int value = KETL_PR_FindMacro(pr_framemodelname);
            if (value > 0)
                pr_macrovalue = value;
        }
    } else {
        KETL_PR_ExpandMacro();
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Names and punctuation
// ---------------------------------------------------------------------------

// Reports an invalid UTF-8 sequence inside a name at p; never returns.
[[noreturn]] static void BadNameSequence(char *p) {
    unsigned int lead = (unsigned char)*p;
    unsigned int cp;
    char *q = p + 1;
    while (*q && (unsigned char)*q >= 0x80 && !utf8_check(q, &cp))
        q++;
    char *r = q;
    while (KETL_IsBlank(*r))
        r++;
    pr_file_p = q;
    if (*r == '\n')
        KETL_PR_ParseError(ERR_BADNAME, "Invalid UTF-8 code sequence at end of line. Lead byte was %#2x", lead);
    int len = 0;
    for (r = q; *r && !KETL_IsSpace(*r) && len < KETL_MAX_TOKEN - 1; r++)
        pr_token[len++] = *r;
    pr_token[len] = 0;
    KETL_PR_ParseError(ERR_BADNAME, "Invalid UTF-8 code sequence before %s. Lead byte was %#2x", pr_token, lead);
}

// The characters a name goes on with (KETL_IsNameChar), by table; and
// the ASCII ones among them.
namespace {
struct NameCharTable {
    bool is[256], ascii[256];
    NameCharTable() : is(), ascii() {
        for (int c = 0; c < 256; c++) {
            is[c] = KETL_IsNameChar((unsigned char)c);
            ascii[c] = is[c] && c < 0x80;
        }
    }
};
const NameCharTable namechars;
}  // namespace

// Reads a name into pr_token: its run of ASCII characters at once, then
// one UTF-8 sequence at a time.
static void LexName(void) {
    char *p = pr_file_p;
    char *run = p;
    while (namechars.ascii[(unsigned char)*run])
        run++;
    int len = (int)(run - p);
    if (len > KETL_MAX_TOKEN - 1)
        KETL_PR_TokenTooLong();
    memcpy(pr_token, p, (size_t)len);
    p = run;
    // A name with other characters goes on one character at a time.
    if ((unsigned char)*p >= 0x80) {
        for (;;) {
            unsigned char c = (unsigned char)*p;
            if (c < 0x80) {
                if (len >= KETL_MAX_TOKEN - 1)
                    KETL_PR_TokenTooLong();
                pr_token[len++] = (char)c;
                p++;
            } else {
                unsigned int cp;
                int n = utf8_check(p, &cp);
                if (!n)
                    BadNameSequence(p);
                if (len + n >= KETL_MAX_TOKEN)
                    KETL_PR_TokenTooLong();
                for (int i = 0; i < n; i++)
                    pr_token[len++] = p[i];
                p += n;
            }
            if (!namechars.is[(unsigned char)*p])
                break;
        }
    }
    pr_token[len] = 0;
    pr_file_p = p;
    pr_token_type = tt_name;
    pr_token_id = TOK_NONE;
    KETL_PR_IdentifyName((size_t)len);
}

// Reads punctuation; returns 0 when the character produced no token (a line
// splice or an unknown character, which is skipped).
static int LexPunctuation(void) {
    char *p = pr_file_p;
    pr_token_type = tt_punct;
    pr_token_keyword = KW_NONE;
    if (flag_dblstarexp && p[0] == '*' && p[1] == '*') {
        KETL_PR_ParseWarning(WARN_DUBIOUS, "** is unsafe around pointers, use *^ instead.");
        strcpy(pr_token, "*^");
        pr_token_id = TOK_POW;
        pr_file_p = p + 2;
        return 1;
    }
    const PunctuationIndex &index = Punctuation();
    unsigned char first = (unsigned char)p[0];
    for (int k = 0; k < index.count[first]; k++) {
        int i = index.rows[first][k];
        const char *s = pr_punctuation[i];
        int len = index.length[i];
        if ((len > 1 && s[1] != p[1]) || (len > 2 && s[2] != p[2]))
            continue;
        memcpy(pr_token, index.text4[i], 4);
        pr_token_id = index.rowid[i];
        pr_file_p = p + len;
        // The depth is 0 at file scope: a stray "}" there leaves it at 0, so
        // that error recovery still finds the ";" that ends a declaration.
        if (first == '{')
            pr_bracelevel++;
        else if (first == '}' && pr_bracelevel > 0)
            pr_bracelevel--;
        return 1;
    }
    if (p[0] == '\\' && (p[1] == '\n' || p[1] == '\r')) {
        pr_file_p = p + ((p[1] == '\r' && p[2] == '\n') ? 3 : 2);
        pr_source_line++;
        return 0;
    }
    KETL_PR_ParseWarning(ERR_BADSYNTAX, "Unknown punctuation: '\\x%x'", (int)(signed char)p[0]);
    pr_file_p = p + 1;
    return 0;
}

// ---------------------------------------------------------------------------
// The token reader
// ---------------------------------------------------------------------------

// Reads the next token into the token state. White space, comments,
// directive lines, macro uses, frame-macro commands and the ends of include
// chunks are dealt with here, so only names, punctuation, immediates and the
// end of input come out. Names and punctuation get their ids as they are
// read, the others from their text afterwards.
static void ReadToken(void) {
    for (;;) {
        pr_token[0] = 0;
        if (pr_file_p) {
            pr_token_precomment = nullptr;
            // Most tokens follow a blank; one right behind the last needs no call.
            if ((unsigned char)*pr_file_p <= ' ' || *pr_file_p == '/')
                KETL_PR_LexComment(&pr_token_precomment);
            pr_token_line_last = pr_token_line;
            pr_token_line = pr_source_line + (currentchunk ? currentchunk->line - 1 : 0);
        }
        char *p = pr_file_p;
        pr_token_start = p;
        if (!p || !*p) {
            if (KETL_PR_UnInclude())
                continue;
            pr_token[0] = 0;
            pr_token_type = tt_eof;
            return;
        }
        unsigned char c = (unsigned char)*p;

        if (c == '"' || ((c == 'Q' || c == 'R' || c == 'U' || c == 'u') && p[1] == '"') ||
            (c == 'u' && p[1] == '8' && p[2] == '"')) {
            KETL_PR_LexString();
            return;
        }
        if (c == '\'') {
            KETL_PR_LexCharOrVector();
            return;
        }
        if (flag_ketlx && c == '%' && (KETL_IsDigit((unsigned char)p[1]) || p[1] == '-')) {
            pr_file_p = p + 1;
            pr_token_type = tt_immediate;
            pr_immediate_type = type_float;
            KETL_PR_ParseWarning(WARN_DENORMAL, "denormalized immediate");
            memset(&pr_immediate, 0, sizeof(pr_immediate));
            pr_immediate._int = KETL_PR_LexInteger();
            return;
        }
        if (KETL_IsDigit(c) || ((c == '.' || c == '-') && KETL_IsDigit((unsigned char)p[1]))) {
            KETL_PR_LexNumber();
            return;
        }
        if (c == '#') {
            char n = p[1];
            if (n != ')' && n != ',' && n != '"' && n != '-' && !KETL_IsDigit((unsigned char)n)) {
                pr_file_p = p + 1;
                if (KETL_PR_CheckCompConst())
                    continue;
                if (!KETL_PR_SimpleGetToken())
                    strcpy(pr_token, "unknown");
                KETL_PR_ParseError(ERR_MACROUSE, "Explicit precompiler usage when not defined %s", pr_token);
            }
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80) {
            if (!flag_hashonly && KETL_PR_MayBeMacroUse(p) && KETL_PR_CheckCompConst())
                continue;
            LexName();
            return;
        } else if (c == '$') {
            if (LexFrameMacro())
                return;
            continue;
        }
        if (LexPunctuation())
            return;
    }
}

// ---------------------------------------------------------------------------
// One token of lookahead
// ---------------------------------------------------------------------------

namespace {

// Everything the token state holds of one token, and the place messages
// name while it is the lookahead.
struct HeldToken {
    char text[KETL_MAX_TOKEN];
    int type, id, keyword, keywordform;
    int line, linelast;
    KETL_eval immediate;
    KETL_type *immediatetype;
    char immediatestring[KETL_MAX_TOKEN];
    int immediatestrlen;
    char *precomment;
    int sourceline;
    const char *filen;
    char *linestart;
};

void SaveToken(HeldToken &t) {
    size_t len = strlen(pr_token);
    memcpy(t.text, pr_token, len + 1);
    t.type = pr_token_type;
    t.id = pr_token_id;
    t.keyword = pr_token_keyword;
    t.keywordform = pr_token_keywordform;
    t.line = pr_token_line;
    t.linelast = pr_token_line_last;
    t.immediate = pr_immediate;
    t.immediatetype = pr_immediate_type;
    t.immediatestrlen = pr_immediate_strlen;
    size_t bytes = pr_immediate_strlen >= 0 && pr_immediate_strlen < KETL_MAX_TOKEN ? (size_t)pr_immediate_strlen + 1 : 1;
    memcpy(t.immediatestring, pr_immediate_string, bytes);
    t.precomment = pr_token_precomment;
    t.sourceline = pr_source_line;
    t.filen = s_filen;
    t.linestart = pr_line_start;
}

void RestoreToken(const HeldToken &t) {
    memcpy(pr_token, t.text, strlen(t.text) + 1);
    pr_token_type = t.type;
    pr_token_id = t.id;
    pr_token_keyword = t.keyword;
    pr_token_keywordform = t.keywordform;
    pr_token_line = t.line;
    pr_token_line_last = t.linelast;
    pr_immediate = t.immediate;
    pr_immediate_type = t.immediatetype;
    pr_immediate_strlen = t.immediatestrlen;
    size_t bytes = t.immediatestrlen >= 0 && t.immediatestrlen < KETL_MAX_TOKEN ? (size_t)t.immediatestrlen + 1 : 1;
    memcpy(pr_immediate_string, t.immediatestring, bytes);
    pr_token_precomment = t.precomment;
    pr_source_line = t.sourceline;
    s_filen = t.filen;
    pr_line_start = t.linestart;
}

// The lookahead token, and where the lexer really stands behind it.
HeldToken held, current;
bool holding;
KETL_Lookahead lookahead;

void ReadAndIdentify(void) {
    ReadToken();
    if (pr_token_type != tt_name && pr_token_type != tt_punct)
        KETL_PR_IdentifyToken(strlen(pr_token));
}

}  // namespace

// Reads the token after the current one, once, and keeps it. The current
// token stays what it was, and so does the place messages name (file and
// line), until the next KETL_PR_Lex makes the lookahead current.
const KETL_Lookahead &KETL_PR_PeekNext(void) {
    if (holding) return lookahead;
    SaveToken(current);
    const char *end = pr_file_p;
    const IncludeChunk *chunk = currentchunk;
    ReadAndIdentify();
    SaveToken(held);
    lookahead.type = pr_token_type;
    lookahead.id = pr_token_id;
    lookahead.keyword = pr_token_keyword;
    lookahead.adjacent = pr_token_type != tt_eof && pr_token_start == end && currentchunk == chunk && end;
    lookahead.firstchar = pr_token_start ? *pr_token_start : 0;
    RestoreToken(current);
    holding = true;
    return lookahead;
}

bool KETL_PR_HoldsLookahead(void) {
    return holding;
}

void KETL_PR_DropLookahead(void) {
    holding = false;
}

// The current token goes back to be read next, and a punctuation token
// stands before it, on its line.
void KETL_PR_InsertPunctuation(int id) {
    if (holding) KETL_Error(ERR_INTERNAL, "a token was put back ahead of the lookahead");
    SaveToken(held);
    // As read again right behind the inserted token: no comment before it.
    held.precomment = nullptr;
    held.linelast = pr_token_line;
    lookahead.type = pr_token_type;
    lookahead.id = pr_token_id;
    lookahead.keyword = pr_token_keyword;
    lookahead.adjacent = true;
    lookahead.firstchar = pr_token[0];
    holding = true;
    strcpy(pr_token, pr_tokentext[id]);
    pr_token_type = tt_punct;
    KETL_PR_IdentifyToken(strlen(pr_token));
}

void KETL_PR_Lex(void) {
    if (holding) {
        holding = false;
        RestoreToken(held);
        return;
    }
    ReadAndIdentify();
}

// ---------------------------------------------------------------------------
// The token interface
// ---------------------------------------------------------------------------

// The parse error of KETL_PR_Expect for the expected text.
[[noreturn]] static void ExpectedError(const char *text) {
    if (pr_token_type == tt_eof)
        KETL_PR_ParseError(ERR_EXPECTED, "expected %s%s%s, found %s%s%s", KETL_Colour(COL_LOCATION), text, KETL_Colour(COL_NONE),
                           KETL_Colour(COL_MAGENTA), "<EOF>", KETL_Colour(COL_NONE));
    if (pr_token_type == tt_immediate && pr_immediate_type == type_string) {
        if (pr_immediate_strlen <= 32)
            KETL_PR_ParseError(ERR_EXPECTED, "expected %s%s%s, found %s\"%s\"%s", KETL_Colour(COL_LOCATION), text,
                               KETL_Colour(COL_NONE), KETL_Colour(COL_MAGENTA), pr_token, KETL_Colour(COL_NONE));
        KETL_PR_ParseError(ERR_EXPECTED, "expected %s%s%s, found string immediate", KETL_Colour(COL_LOCATION), text,
                           KETL_Colour(COL_NONE));
    }
    KETL_PR_ParseError(ERR_EXPECTED, "expected %s%s%s, found %s%s%s", KETL_Colour(COL_LOCATION), text, KETL_Colour(COL_NONE),
                       KETL_Colour(COL_MAGENTA), pr_token, KETL_Colour(COL_NONE));
}

// Requires the current token to read text, whatever its kind, and reads the next.
void KETL_PR_Expect(const char *text) {
    int id = KETL_PR_PunctuationId(text);
    if (id >= 0)
        return KETL_PR_Expect(id);
    if (strcmp(pr_token, text))
        ExpectedError(text);
    KETL_PR_Lex();
}

// Requires the current token's text to be that punctuation's, whatever its
// kind, and reads the next.
void KETL_PR_Expect(int id) {
    if (pr_token_id != id)
        ExpectedError(pr_tokentext[id]);
    KETL_PR_Lex();
}

int KETL_PR_CheckToken(const char *text) {
    return KETL_PR_CheckToken(KETL_PR_PunctuationId(text));
}

// Like KETL_PR_CheckToken; on a match the comment right behind the token is
// captured into *slot first.
int KETL_PR_CheckTokenComment(int id, char **slot) {
    if (pr_token_type != tt_punct || pr_token_id != id)
        return 0;
    if (slot && holding) {
        // The lookahead took that comment as its own.
        if (held.precomment) *slot = held.precomment;
        held.precomment = nullptr;
    } else if (slot) {
        KETL_PR_LexComment(slot);
    }
    KETL_PR_Lex();
    return 1;
}

int KETL_PR_CheckTokenComment(const char *text, char **slot) {
    return KETL_PR_CheckTokenComment(KETL_PR_PunctuationId(text), slot);
}

int KETL_PR_PeekToken(const char *text) {
    return KETL_PR_PeekToken(KETL_PR_PunctuationId(text));
}

// 1 and the next token read when the current token is an immediate written as text.
int KETL_PR_CheckImmediate(const char *text) {
    if (pr_token_type != tt_immediate || strcmp(pr_token, text))
        return 0;
    KETL_PR_Lex();
    return 1;
}

// 1 and the next token read when the current token is that name.
int KETL_PR_CheckName(const char *text) {
    if (pr_token_type != tt_name)
        return 0;
    if (flag_caseinsensitive ? QC_strcasecmp(pr_token, text) : strcmp(pr_token, text))
        return 0;
    KETL_PR_Lex();
    return 1;
}

// The same for a word given as text; a word that is not in the keyword
// table is compared as text.
int KETL_PR_CheckKeyword(int enabled, const char *text) {
    int id = KETL_PR_KeywordOf(text);
    if (id)
        return KETL_PR_CheckKeyword(enabled, id);
    if (pr_token[0] == '_' && pr_token[1] == '_') {
        if (QC_strcasecmp(pr_token + 2, text))
            return 0;
    } else {
        if (!enabled)
            return 0;
        if (flag_caseinsensitive ? QC_strcasecmp(pr_token, text) : strcmp(pr_token, text))
            return 0;
    }
    KETL_PR_Lex();
    return 1;
}

// The length of the current token as a name ("..." counts as one), with
// the errors of a token that is none or is too long.
static size_t NameLength(void) {
    if (pr_token_type == tt_eof)
        KETL_PR_ParseError(ERR_UNEXPECTEDEOF, "unexpected EOF");
    if (pr_token_type != tt_name && !(pr_token_type == tt_punct && !strcmp(pr_token, "...")))
        KETL_PR_ParseError(ERR_BADNAME, "\"%s%s%s\" - not a name", KETL_Colour(COL_MAGENTA), pr_token, KETL_Colour(COL_NONE));
    size_t len = strlen(pr_token);
    if (len > KETL_NAMEBUFFER - 2)
        KETL_PR_ParseError(ERR_NAMETOOLONG, "name too long");
    return len;
}

// Returns a hunk copy of the current name ("..." counts as one) and reads the next token.
char *KETL_PR_ParseName(void) {
    size_t len = NameLength();
    char *name = (char *)ketlHunkAlloc(len + 1);
    memcpy(name, pr_token, len + 1);
    KETL_PR_Lex();
    return name;
}

const char *KETL_PR_ParseNameInto(char (&buffer)[KETL_NAMEBUFFER], unsigned int *hash) {
    if (pHash_Get == Hash_GetInsensitive || pr_token_type != tt_name) {
        size_t len = NameLength();
        memcpy(buffer, pr_token, len + 1);
        *hash = Hash_SymbolKey(buffer);
    } else {
        // Copied and hashed in one pass; a name too long for the buffer is refused.
        uint32_t key = 0;
        size_t len = 0;
        for (char c; (c = pr_token[len]); len++) {
            if (len >= KETL_NAMEBUFFER - 2)
                KETL_PR_ParseError(ERR_NAMETOOLONG, "name too long");
            buffer[len] = c;
            key = Hash_KeyStep(key, c);
        }
        buffer[len] = 0;
        *hash = key;
    }
    KETL_PR_Lex();
    return buffer;
}

// Empties the buffer of the last string immediate.
void KETL_PR_ClearImmediateString(void) {
    pr_immediate_string[0] = 0;
    pr_immediate_strlen = 0;
}

// ---------------------------------------------------------------------------
// Error recovery
// ---------------------------------------------------------------------------

// Error recovery: leaves open macro expansions, then skips tokens up to and
// including the next ";" at brace depth 0 (or to the end of input).
void KETL_PR_SkipToSemicolon(void) {
    // A lookahead read from a macro text is left with it.
    if (holding && currentchunk && currentchunk->cnst) {
        holding = false;
        pr_source_line = held.sourceline;
        s_filen = held.filen;
        pr_line_start = held.linestart;
    }
    while (currentchunk && currentchunk->cnst)
        KETL_PR_UnInclude();
    for (;;) {
        if (!pr_bracelevel && pr_token_type == tt_punct && !strcmp(pr_token, ";")) {
            KETL_PR_Lex();
            return;
        }
        if (pr_token_type == tt_eof)
            return;
        KETL_PR_Lex();
    }
}
