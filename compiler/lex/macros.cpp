// Macro engine: the table of defined macros, the "define" and "append"
// directives, recognising a macro use, collecting the arguments of a call,
// building a replacement (stringising, pasting, variadic arguments) and the
// listing helpers. An expansion is pushed as an include chunk owned by its
// macro, so the lexer rescans it like any other text.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lex.h"

// Nesting limits: an object-like macro expands while at most this many of
// its chunks are open, a function-like one while at most one more are.
#define KETL_MAX_OBJECT_NESTING 7
#define KETL_MAX_FUNCTION_NESTING 8
#define KETL_MAX_MACRO_ARGS 32

// ---------------------------------------------------------------------------
// The macro table
// ---------------------------------------------------------------------------

// Defines an object-like macro, replacing any macro of that name.
PrecompilerConstant *KETL_PR_DefineName(const char *name, const char *value) {
    size_t len = strlen(name);
    if (len == 0 || len >= MAXCONSTANTNAMELENGTH)
        KETL_PR_ParseError(ERR_NAMETOOLONG, "Compiler constant name length is too long or short");
    if (!value)
        value = "";

    PrecompilerConstant *old = (PrecompilerConstant *)pHash_Get(&compconstantstable, name);
    if (old) {
        if (strcmp(old->value ? old->value : "", value) || old->numparams >= 0 ||
            (old->state & CONST_VARARGS))
            KETL_PR_ParseWarning(WARN_DUPLICATEDEFINITION, "Duplicate definition for Precompiler constant %s", name);
        Hash_Remove(&compconstantstable, old->name);
    }

    PrecompilerConstant *c = (PrecompilerConstant *)ketlHunkAlloc(sizeof(PrecompilerConstant));
    memcpy(c->name, name, len + 1);
    c->namelen = (int)len;
    c->numparams = -1;
    c->value = ketlHunkStrdup(value);
    c->fromfile = s_filen;
    c->fromline = pr_source_line;
    pHash_Add(&compconstantstable, c->name, c, (HashBucket *)ketlHunkAlloc(sizeof(HashBucket)));
    unsigned char first = (unsigned char)KETL_AsciiLower((unsigned char)c->name[0]);
    ketl_macrofirstchars[first >> 5] |= 1u << (first & 31);
    return c;
}

// Removes a macro; 1 when one was removed, else WARN_UNDEFNOTDEFINED and 0.
int KETL_PR_UndefineName(const char *name) {
    PrecompilerConstant *c = (PrecompilerConstant *)pHash_Get(&compconstantstable, name);
    if (!c) {
        KETL_PR_ParseWarning(WARN_UNDEFNOTDEFINED, "Precompiler constant %s was not defined", name);
        return 0;
    }
    Hash_Remove(&compconstantstable, c->name);
    return 1;
}

// The macro record of that name, or null.
PrecompilerConstant *KETL_PR_CheckCompConstDefined(const char *name) {
    return (PrecompilerConstant *)pHash_Get(&compconstantstable, name);
}

// ---------------------------------------------------------------------------
// Defining a macro
// ---------------------------------------------------------------------------

// Length of a backslash line continuation at p (backslash and line end), or 0.
static inline int ContinuationLength(const char *p) {
    if (p[0] != '\\')
        return 0;
    if (p[1] == '\n')
        return 2;
    if (p[1] == '\r')
        return p[2] == '\n' ? 3 : 2;
    return 0;
}

// Skips blanks and line continuations in a parameter list (lines counted).
static void SkipParameterBlanks(void) {
    for (;;) {
        if (KETL_IsSpaceOrTab(*pr_file_p)) {
            pr_file_p++;
        } else if (int n = ContinuationLength(pr_file_p)) {
            pr_file_p += n;
            pr_source_line++;
        } else {
            return;
        }
    }
}

// Reads the parameter list of a function-like macro; the reading position is
// at its "(" and ends behind the ")".
static void ParseMacroParameters(PrecompilerConstant *c) {
    pr_file_p++;
    c->numparams = 0;
    for (;;) {
        SkipParameterBlanks();
        // The name runs to the separator; trailing blanks are dropped.
        char name[MAXCONSTANTPARAMLENGTH];
        size_t len = 0, kept = 0;
        for (;;) {
            char ch = *pr_file_p;
            if (ch == ',' || ch == ')')
                break;
            if (!ch || ch == '\n' || ch == '\r')
                KETL_PR_ParseError(ERR_EXPECTED, "missing ) in macro parameter list");
            if (int n = ContinuationLength(pr_file_p)) {
                pr_file_p += n;
                pr_source_line++;
                continue;
            }
            if (len < sizeof(name))
                name[len] = ch;
            len++;
            if (!KETL_IsSpaceOrTab(ch))
                kept = len;
            pr_file_p++;
        }
        len = kept;
        char sep = *pr_file_p;

        if (len == 3 && !memcmp(name, "...", 3)) {
            if (sep != ')')
                KETL_PR_ParseError(ERR_BADMACROPARAMS, "varadic argument must be last");
            c->state |= CONST_VARARGS;
        } else {
            if (c->numparams >= MAXCONSTANTPARAMS)
                KETL_PR_ParseError(ERR_BADMACROPARAMS, "May not have more than %i parameters to a macro",
                                   MAXCONSTANTPARAMS);
            if (len >= MAXCONSTANTPARAMLENGTH)
                KETL_PR_ParseError(ERR_BADMACROPARAMS, "parameter name is too long (max %i)", MAXCONSTANTPARAMLENGTH);
            name[len] = 0;
            for (int i = 0; i < c->numparams; i++)
                if (!strcmp(c->params[i], name))
                    KETL_PR_ParseError(ERR_BADMACROPARAMS, "duplicate macro paramter name '%s'", name);
            memcpy(c->params[c->numparams++], name, len + 1);
        }
        pr_file_p++;
        if (sep == ')')
            return;
    }
}

// The body of a definition as it is copied: hunk memory that grows.
struct BodyText {
    char *data;
    size_t length;
    size_t capacity;
};

// Appends one character to a body, growing it to twice its length plus 256.
static void BodyPut(BodyText *b, char ch) {
    if (b->length + 1 >= b->capacity) {
        size_t capacity = b->length * 2 + 256;
        char *grown = (char *)ketlHunkAlloc(capacity);
        if (b->length)
            memcpy(grown, b->data, b->length);
        b->data = grown;
        b->capacity = capacity;
    }
    b->data[b->length++] = ch;
}

// Copies the body of a definition behind what b holds already; the reading
// position ends at the end of the body's last line.
static void CopyMacroBody(PrecompilerConstant *c, BodyText *b) {
    bool inquote = false, directiveline = false, warned = false;
    char *p = pr_file_p;
    for (;;) {
        char ch = *p;
        if (!ch || ch == '\n' || ch == '\r')
            break;
        if (int n = ContinuationLength(p)) {
            p += n;
            pr_source_line++;
            // Directive lines stand on lines of their own in the stored text.
            if (directiveline)
                BodyPut(b, '\n');
            directiveline = false;
            const char *q = p;
            while (KETL_IsSpaceOrTab(*q))
                q++;
            if (*q == '#') {
                BodyPut(b, '\n');
                if (!warned) {
                    KETL_PR_ParseWarning(WARN_DIRECTIVEINMACRO, "preprocessor directive within preprocessor macro %s",
                                         c->name);
                    warned = true;
                }
                c->state |= CONST_EVILMASK;
                directiveline = true;
            }
            continue;
        }
        if (!inquote && ch == '/' && p[1] == '/') {
            while (*p && *p != '\n')
                p++;
            break;
        }
        if (!inquote && ch == '/' && p[1] == '*') {
            p += 2;
            while (!(p[0] == '*' && p[1] == '/')) {
                if (!*p) {
                    pr_file_p = p;
                    KETL_PR_ParseWarning(WARN_MACROREDEFINED, "EOF inside quote in define %s", c->name);
                    return;
                }
                if (*p == '\n')
                    pr_source_line++;
                p++;
            }
            p += 2;
            continue;
        }
        if (ch == '"')
            inquote = !inquote;
        BodyPut(b, ch);
        p++;
    }
    pr_file_p = p;
}

// Parses a "define" (append 0) or "append" (append 1) directive; the reading
// position is at the directive word.
void KETL_PR_PreProcessor_Define(int append) {
    KETL_PR_SimpleGetToken();
    if (!KETL_PR_SimpleGetToken())
        KETL_PR_ParseError(ERR_NOMACRONAME, "No name defined for compiler constant");

    PrecompilerConstant *old = KETL_PR_CheckCompConstDefined(pr_token);
    if (old)
        Hash_Remove(&compconstantstable, old->name);
    PrecompilerConstant *c = KETL_PR_DefineName(pr_token, nullptr);

    if (*pr_file_p == '(')
        ParseMacroParameters(c);

    // An append keeps the old text when both agree on their parameters.
    bool appending = false;
    if (append && old) {
        if (old->numparams != c->numparams ||
            (old->state & CONST_VARARGS) != (c->state & CONST_VARARGS)) {
            KETL_PR_ParseWarning(WARN_MACROREDEFINED, "different number of macro arguments in macro append");
        } else {
            appending = true;
            for (int i = 0; i < c->numparams; i++) {
                if (strcmp(old->params[i], c->params[i])) {
                    KETL_PR_ParseWarning(WARN_MACROREDEFINED, "arguments differ in macro append");
                    appending = false;
                    break;
                }
            }
        }
    }

    c->fromfile = s_filen;
    c->fromline = pr_source_line;
    while (KETL_IsSpaceOrTab(*pr_file_p))
        pr_file_p++;

    BodyText body = {};
    if (appending) {
        for (const char *s = old->value; *s; s++)
            BodyPut(&body, *s);
        BodyPut(&body, ' ');
    }
    size_t ownstart = body.length;
    CopyMacroBody(c, &body);
    while (body.length > ownstart && KETL_IsSpaceOrTab(body.data[body.length - 1]))
        body.length--;
    BodyPut(&body, 0);
    c->value = body.data;

    if (old && !appending) {
        if (strcmp(old->value ? old->value : "", c->value))
            KETL_PR_ParseWarning(WARN_MACROREDEFINED, "Alternate precompiler definition of %s (%s -> %s)", c->name,
                                 old->value ? old->value : "", c->value);
        else
            KETL_PR_ParseWarning(WARN_MACROREDEFINEDSAME, "Identical precompiler definition of %s", c->name);
    }
}

// ---------------------------------------------------------------------------
// The expansion buffer
// ---------------------------------------------------------------------------

// Makes room for extra more bytes and a terminator; false (after ERR_INTERNAL)
// when the text would pass 4 GiB or memory runs out.
static bool ExpandReserve(KETL_ExpandBuffer *b, size_t extra) {
    uint64_t needed = (uint64_t)b->length + extra + 1;
    if (needed > UINT32_MAX) {
        KETL_PR_ParseWarning(ERR_INTERNAL, "exceeds 4gb");
        return false;
    }
    if (needed <= b->capacity)
        return true;
    size_t capacity = (size_t)needed;
    if (capacity < 64)
        capacity = 64;
    if (capacity < b->length * 2)
        capacity = b->length * 2;
    char *grown = (char *)realloc(b->data, capacity);
    if (!grown) {
        KETL_PR_ParseWarning(ERR_INTERNAL, "out of memory");
        return false;
    }
    b->data = grown;
    b->capacity = capacity;
    return true;
}

// Appends length bytes of text to the expansion buffer.
void KETL_PR_ExpandStrCat(KETL_ExpandBuffer *buffer, const char *text, size_t length) {
    if (!ExpandReserve(buffer, length))
        return;
    memcpy(buffer->data + buffer->length, text, length);
    buffer->length += length;
    buffer->data[buffer->length] = 0;
}

// Appends one character to the expansion buffer.
static void ExpandPut(KETL_ExpandBuffer *b, char ch) {
    KETL_PR_ExpandStrCat(b, &ch, 1);
}

// Releases the expansion buffer.
static void ExpandFree(KETL_ExpandBuffer *b) {
    free(b->data);
    *b = KETL_ExpandBuffer{};
}

// ---------------------------------------------------------------------------
// Recognising a use, collecting arguments, building the replacement
// ---------------------------------------------------------------------------

// Bytes that end a macro name: NUL, blanks and most punctuation.
struct MacroNameEnds {
    bool end[256];
    constexpr MacroNameEnds() : end() {
        const char *set = "\t\n\v\r \"#&()*+,-./:;<=>[]^{|}~";
        end[0] = true;
        for (const char *s = set; *s; s++)
            end[(unsigned char)*s] = true;
    }
};
static constexpr MacroNameEnds kMacroNameEnds;

// One argument of a call: its source text, left in place.
struct MacroArg {
    const char *text;
    size_t length;
};

// Everything one function-like expansion works with.
struct MacroCall {
    PrecompilerConstant *macro;
    MacroArg args[KETL_MAX_MACRO_ARGS + 1];
    int numargs;
    int varcommas;                       // commas kept inside the variadic argument
};

// End of a string literal starting at the quote at s: behind its closing
// quote, or at the line end or the end of the text (end, or the NUL when end
// is null). A backslash escapes the character after it.
static const char *SkipQuoted(const char *s, const char *end) {
    auto more = [end](const char *q) { return end ? q < end : *q != 0; };
    s++;
    while (more(s) && *s != '\n') {
        if (*s == '"')
            return s + 1;
        if (*s == '\\' && more(s + 1) && s[1] != '\n')
            s++;
        s++;
    }
    return s;
}

// ERR_UNEXPECTEDEOF unless the call is still read from the text it started in.
static void CheckCallText(const IncludeChunk *chunk) {
    if (!pr_file_p || currentchunk != chunk)
        KETL_PR_ParseError(ERR_UNEXPECTEDEOF, "EOF on macro call");
}

// Collects the arguments of a call; the reading position is behind its "("
// and ends behind the ")".
static void CollectArguments(MacroCall *call) {
    PrecompilerConstant *c = call->macro;
    const IncludeChunk *chunk = currentchunk;
    bool variadic = (c->state & CONST_VARARGS) != 0;
    KETL_PR_LexWhitespace(0);
    CheckCallText(chunk);
    const char *argstart = pr_file_p;
    int depth = 0;
    for (;;) {
        char *p = pr_file_p;
        char ch = *p;
        if (!ch)
            KETL_PR_ParseError(ERR_UNEXPECTEDEOF, "EOF on macro call");
        if (ch == '"') {
            pr_file_p = (char *)SkipQuoted(p, nullptr);
            continue;
        }
        if (ch == '\n') {
            pr_file_p = p + 1;
            KETL_PR_NewLine(0);
            CheckCallText(chunk);
            continue;
        }
        if (ch == '(') {
            depth++;
        } else if (ch == ')' && depth > 0) {
            depth--;
        } else if (depth == 0 && (ch == ',' || ch == ')')) {
            if (ch == ',' && variadic && call->numargs >= c->numparams) {
                call->varcommas++;
                pr_file_p = p + 1;
                continue;
            }
            call->args[call->numargs].text = argstart;
            call->args[call->numargs].length = (size_t)(p - argstart);
            call->numargs++;
            pr_file_p = p + 1;
            if (ch == ')')
                break;
            KETL_PR_LexWhitespace(0);
            CheckCallText(chunk);
            if (call->numargs >= KETL_MAX_MACRO_ARGS || call->numargs > c->numparams)
                KETL_PR_ParseError(ERR_TOOMANYMACROARGS, "Too many parameters in macro call");
            argstart = pr_file_p;
            continue;
        }
        pr_file_p = p + 1;
    }
    if (call->numargs < c->numparams)
        KETL_PR_ParseError(ERR_TOOFEWMACROARGS, "Not enough macro parameters");
    // One argument more than a plain macro has parameters is refused too.
    if (!variadic && call->numargs > c->numparams)
        KETL_PR_ParseError(ERR_TOOMANYMACROARGS, "Too many parameters in macro call");
}

// Index of the parameter named by the token, or -1.
static int ParameterIndex(const PrecompilerConstant *c, const char *token) {
    for (int i = 0; i < c->numparams; i++)
        if (!strcmp(c->params[i], token))
            return i;
    return -1;
}

// The variadic argument of a call, or null when it has none (or an empty one).
static const MacroArg *VariadicArgument(const MacroCall *call) {
    int n = call->macro->numparams;
    if (call->numargs <= n)
        return nullptr;
    const MacroArg *a = &call->args[n];
    for (size_t i = 0; i < a->length; i++)
        if (!KETL_IsSpace(a->text[i]))
            return a;
    return nullptr;
}

// Appends an argument with every built-in macro name in it replaced by its
// text, so that a line macro in an argument gives the line of the use.
static void PutArgumentWithBuiltins(KETL_ExpandBuffer *out, const MacroArg *a) {
    const char *s = a->text, *end = a->text + a->length;
    while (s < end) {
        if (*s == '"') {
            const char *close = SkipQuoted(s, end);
            KETL_PR_ExpandStrCat(out, s, (size_t)(close - s));
            s = close;
            continue;
        }
        if (kMacroNameEnds.end[(unsigned char)*s]) {
            ExpandPut(out, *s++);
            continue;
        }
        const char *w = s;
        while (s < end && !kMacroNameEnds.end[(unsigned char)*s])
            s++;
        size_t len = (size_t)(s - w);
        if (len > 2 && len < MAXCONSTANTNAMELENGTH && w[0] == '_' && w[1] == '_') {
            char name[MAXCONSTANTNAMELENGTH], text[KETL_BUILTIN_TEXTSIZE];
            memcpy(name, w, len);
            name[len] = 0;
            if (KETL_PR_CheckBuiltinCompConst(name, text)) {
                KETL_PR_ExpandStrCat(out, text, strlen(text));
                continue;
            }
        }
        KETL_PR_ExpandStrCat(out, w, len);
    }
}

// Appends an argument as a string literal.
static void PutStringised(KETL_ExpandBuffer *out, const MacroArg *a) {
    if (!ExpandReserve(out, a->length * 2 + 2))
        return;
    ExpandPut(out, '"');
    for (size_t i = 0; i < a->length; i++) {
        char ch = a->text[i];
        if (ch == '\n' || ch == '\\' || ch == '"')
            ExpandPut(out, '\\');
        ExpandPut(out, ch);
    }
    ExpandPut(out, '"');
}

// True when the next non-blank characters at s are "##".
static bool PasteFollows(const char *s) {
    while (KETL_IsSpace(*s))
        s++;
    return s[0] == '#' && s[1] == '#';
}

// Builds the replacement of a call into out.
static void BuildReplacement(MacroCall *call, KETL_ExpandBuffer *out) {
    PrecompilerConstant *c = call->macro;
    bool variadic = (c->state & CONST_VARARGS) != 0;
    const char *v = c->value;
    bool paste = false;
    while (*v) {
        // White space is copied; a paste takes it back out.
        const char *ws = v;
        size_t before = out->length;
        while (KETL_IsSpace(*v))
            v++;
        if (v > ws)
            KETL_PR_ExpandStrCat(out, ws, (size_t)(v - ws));
        if (!*v)
            break;

        if (*v == '"') {
            const char *close = SkipQuoted(v, nullptr);
            KETL_PR_ExpandStrCat(out, v, (size_t)(close - v));
            v = close;
            paste = false;
            continue;
        }
        if (v[0] == '#' && v[1] == '#') {
            out->length = before;
            while (out->length && KETL_IsSpaceOrTab(out->data[out->length - 1]))
                out->length--;
            if (out->data)
                out->data[out->length] = 0;
            v += 2;
            while (KETL_IsSpace(*v))
                v++;
            paste = true;
            continue;
        }
        if (*v == '#') {
            const char *tok = v + 1;
            while (KETL_IsSpace(*tok))
                tok++;
            const char *after = KETL_COM_Parse2(v + 1);
            if (!after || *tok == '/') {
                ExpandPut(out, '#');
                v++;
                paste = false;
                continue;
            }
            int index = *tok == '"' ? -1 : ParameterIndex(c, ketl_token);
            if (index >= 0) {
                PutStringised(out, &call->args[index]);
            } else {
                if (!(c->state & CONST_EVILMASK))
                    KETL_PR_ParseWarning(WARN_GENERAL, "'#%s' is not a macro parameter in %s", ketl_token, c->name);
                ExpandPut(out, '#');
                KETL_PR_ExpandStrCat(out, tok, (size_t)(after - tok));
            }
            v = after;
            paste = false;
            continue;
        }
        // The tokenizer would skip a line comment; here it is plain text.
        if (v[0] == '/' && v[1] == '/') {
            ExpandPut(out, *v++);
            paste = false;
            continue;
        }

        const char *after = KETL_COM_Parse2(v);
        if (!after)
            break;
        int index = ParameterIndex(c, ketl_token);
        if (index >= 0) {
            if (paste || PasteFollows(after))
                KETL_PR_ExpandStrCat(out, call->args[index].text, call->args[index].length);
            else
                PutArgumentWithBuiltins(out, &call->args[index]);
        } else if (variadic && !strcmp(ketl_token, "__VA_ARGS__")) {
            const MacroArg *va = VariadicArgument(call);
            if (va)
                KETL_PR_ExpandStrCat(out, va->text, va->length);
            else if (paste && out->length && out->data[out->length - 1] == ',')
                out->data[--out->length] = 0;
        } else if (!strcmp(ketl_token, "__VA_COUNT__")) {
            if (!variadic)
                KETL_PR_ParseError(ERR_TOOFEWMACROARGS, "__VA_COUNT__ without any variable args");
            char count[16];
            int n = snprintf(count, sizeof(count), "%i", call->numargs + call->varcommas - 1);
            KETL_PR_ExpandStrCat(out, count, (size_t)n);
        } else {
            KETL_PR_ExpandStrCat(out, v, (size_t)(after - v));
        }
        v = after;
        paste = false;
    }
}

// Counts one expansion of the named macro against the bounds of the line
// and of the unit; passing either is the fatal error.
static void CountExpansion(const char *name) {
    if (++ketl_lineexpansions > KETL_MAX_LINE_EXPANSIONS)
        KETL_Error(ERR_INTERNAL, "Macro %s: more than %i macro expansions in one line", name,
                   KETL_MAX_LINE_EXPANSIONS);
    if (++ketl_unitexpansions > KETL_MAX_UNIT_EXPANSIONS)
        KETL_Error(ERR_INTERNAL, "Macro %s: more than %i macro expansions in one unit", name,
                   KETL_MAX_UNIT_EXPANSIONS);
}

// Expands a call of a function-like macro whose "(" is at the reading
// position; 1 when expanded.
static int ExpandFunctionMacro(PrecompilerConstant *c) {
    MacroCall call = {};
    call.macro = c;
    pr_file_p++;
    CollectArguments(&call);
    CountExpansion(c->name);

    KETL_ExpandBuffer out = {};
    try {
        BuildReplacement(&call, &out);
    } catch (...) {
        ExpandFree(&out);
        throw;
    }
    if (flag_debugmacros)
        externs->Printf(flag_msvcstyle ? "%s(%i) : macro %s: %s\n" : "%s:%i: macro %s: %s\n",
                        s_filen ? s_filen : "", pr_source_line, c->name, pr_file_p ? pr_file_p : "");
    expandedemptymacro = 1;
    if (out.length)
        KETL_PR_IncludeChunkEx(out.data, 1, nullptr, c);
    ExpandFree(&out);
    return 1;
}

// Expands the macro use at the reading position: 1 when it was expanded
// (the reading position is then behind the use and its text is being read),
// 0 with the reading position and line unchanged when it was not.
int KETL_PR_CheckCompConst(void) {
    char *start = pr_file_p;
    if (!start)
        return 0;
    size_t len = 0;
    while (!kMacroNameEnds.end[(unsigned char)start[len]])
        len++;
    if (!len || len >= KETL_MAX_TOKEN)
        return 0;
    memcpy(pr_token, start, len);
    pr_token[len] = 0;

    unsigned char first = (unsigned char)KETL_AsciiLower((unsigned char)pr_token[0]);
    PrecompilerConstant *c = ketl_macrofirstchars[first >> 5] >> (first & 31) & 1
                                 ? KETL_PR_CheckCompConstDefined(pr_token)
                                 : nullptr;
    // A macro's own name inside its own expansion is no use of it.
    if (!c || (currentchunk && currentchunk->cnst == c)) {
        char text[KETL_BUILTIN_TEXTSIZE];
        if (!KETL_PR_CheckBuiltinCompConst(pr_token, text))
            return 0;
        pr_file_p = start + len;
        CountExpansion(pr_token);
        KETL_PR_IncludeChunkEx(text, 1, nullptr, nullptr);
        return 1;
    }

    char *p = start + len;
    while (KETL_IsSpaceOrTab(*p))
        p++;
    int active = c->state & CONST_USEMASK;
    if (c->numparams < 0) {
        if (active > KETL_MAX_OBJECT_NESTING)
            return 0;
        pr_file_p = p;
        CountExpansion(c->name);
        expandedemptymacro = 1;
        if (*c->value)
            KETL_PR_IncludeChunkEx(c->value, 0, nullptr, c);
        return 1;
    }
    if (*p != '(' || active > KETL_MAX_FUNCTION_NESTING)
        return 0;
    pr_file_p = p;
    return ExpandFunctionMacro(c);
}

// Follows a name through the macros whose values name further macros; the
// text reached, or the name itself when it names no macro. A chain that
// comes back to a macro already visited stops at that macro's name.
const char *KETL_PR_CheckCompConstString(const char *name) {
    const PrecompilerConstant *visited[64];
    int numvisited = 0;
    const char *text = name;
    while (numvisited < 64) {
        const PrecompilerConstant *c = KETL_PR_CheckCompConstDefined(text);
        if (!c)
            break;
        for (int i = 0; i < numvisited; i++)
            if (visited[i] == c)
                return text;
        visited[numvisited++] = c;
        text = c->value;
    }
    return text;
}

// ---------------------------------------------------------------------------
// Listing helpers
// ---------------------------------------------------------------------------

// The list KETL_PR_GetDefinesList builds: one heap text.
struct DefinesList {
    char *text;
    size_t length;
};

#define KETL_DEFINES_ENTRY 8192

// Appends to a bounded entry; false when it does not fit.
static bool EntryAppend(char *entry, size_t *len, const char *text) {
    size_t n = strlen(text);
    if (*len + n > KETL_DEFINES_ENTRY - 1)
        return false;
    memcpy(entry + *len, text, n);
    *len += n;
    return true;
}

// Appends one macro to the list: its name, its parameters and its value
// without blanks.
void KETL_PR_GetDefinesListEnumerate(void *ctx, void *data) {
    DefinesList *list = (DefinesList *)ctx;
    const PrecompilerConstant *c = (const PrecompilerConstant *)data;
    char entry[KETL_DEFINES_ENTRY];
    size_t len = 0;
    if (!EntryAppend(entry, &len, "\n") || !EntryAppend(entry, &len, c->name))
        return;
    if (c->numparams >= 0) {
        if (!EntryAppend(entry, &len, "("))
            return;
        for (int i = 0; i < c->numparams; i++)
            if ((i && !EntryAppend(entry, &len, ",")) || !EntryAppend(entry, &len, c->params[i]))
                return;
        if (!EntryAppend(entry, &len, ")"))
            return;
    }
    if (c->value && *c->value && len < KETL_DEFINES_ENTRY - 1) {
        entry[len++] = '=';
        for (const char *s = c->value; *s && len < KETL_DEFINES_ENTRY - 1; s++)
            if (*s != '\t' && *s != '\n' && *s != '\r' && *s != ' ')
                entry[len++] = *s;
    }
    char *grown = (char *)realloc(list->text, list->length + len + 1);
    if (!grown)
        return;
    memcpy(grown + list->length, entry, len);
    list->length += len;
    grown[list->length] = 0;
    list->text = grown;
}

// Every defined macro as one heap text (the caller frees it), or null.
char *KETL_PR_GetDefinesList(void) {
    DefinesList list = {};
    Hash_Enumerate(&compconstantstable, KETL_PR_GetDefinesListEnumerate, &list);
    return list.text;
}

// Writes a macro's definition as a tooltip into buffer (up to bufferend);
// null when the name is no macro.
char *KETL_PR_CheckCompConstTooltip(const char *name, char *buffer, char *bufferend) {
    const PrecompilerConstant *c = KETL_PR_CheckCompConstDefined(name);
    if (!c || bufferend <= buffer)
        return nullptr;
    size_t size = (size_t)(bufferend - buffer);
    QC_strlcpy(buffer, "#define ", size);
    QC_strlcat(buffer, c->name, size);
    if (c->numparams >= 0) {
        QC_strlcat(buffer, "(", size);
        for (int i = 0; i < c->numparams; i++) {
            if (i)
                QC_strlcat(buffer, ",", size);
            QC_strlcat(buffer, c->params[i], size);
        }
        QC_strlcat(buffer, ")", size);
    }
    if (*c->value) {
        QC_strlcat(buffer, "\n", size);
        QC_strlcat(buffer, c->value, size);
    }
    return buffer;
}
