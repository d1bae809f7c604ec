// Diagnostics: numbered warnings and errors, notes, unwinding parse errors
// and "defined here" lines. Each message is preceded by the lexer's macro
// chain (through ketl_printmacrochain) and by the scope line.
#include <cstdarg>
#include <cstring>

#include "ground.h"

// The action configured for a diagnostic number (out-of-range numbers warn).
static int ActionFor(int number) {
    if (number < 0 || number >= KETL_NUM_DIAGNOSTICS)
        return WA_WARN;
    return ketlwarningaction[number];
}

// The code name of a diagnostic number with its leading blank, or "".
static const char *CodeFor(int number) {
    const char *name = KETL_NameForWarning(number);
    return name ? name : "";
}

// Prints the macro chain and, when the current function changed since the
// last message, the scope line.
static void PrintContext(void) {
    if (ketl_printmacrochain)
        ketl_printmacrochain();
    if (pr_scope) {
        if (pr_scope != errorscope)
            externs->Printf("in function %s%s%s (line %i),\n", KETL_Colour(COL_SYMBOL),
                            pr_scope->name ? pr_scope->name : "", KETL_Colour(COL_NONE), pr_scope->line);
    } else if (errorscope) {
        externs->Printf("at global scope,\n");
    }
    errorscope = pr_scope;
}

// Common printer of numbered diagnostics; text may be null (counted only).
static void PrintNumbered(int number, const char *file, int line, const char *text) {
    const char *word, *colour;
    bool error;
    if (number > WARN_MAX) {
        word = "error", colour = KETL_Colour(COL_ERROR), error = true;
    } else if (ActionFor(number) == WA_ERROR) {
        word = "werror", colour = KETL_Colour(COL_ERROR), error = true;
    } else {
        word = "warning", colour = KETL_Colour(COL_WARNING), error = false;
    }
    if (text) {
        const char *code = CodeFor(number);
        PrintContext();
        if (!file || !*file)
            externs->Printf(":: %s%s%s%s: %s\n", colour, word, code, KETL_Colour(COL_NONE), text);
        else if (flag_msvcstyle)
            externs->Printf("%s%s(%i) : %s%s%s%s: %s\n", KETL_Colour(COL_LOCATION), file, line, colour,
                            word, code, KETL_Colour(COL_NONE), text);
        else
            externs->Printf("%s%s:%i: %s%s%s%s: %s\n", KETL_Colour(COL_LOCATION), file, line, colour, word,
                            code, KETL_Colour(COL_NONE), text);
    }
    if (error)
        pr_error_count++;
    else
        pr_warning_count++;
}

// Shared body of the numbered warnings: 0 when ignored, else prints and 1.
static int WarningV(int number, const char *file, int line, const char *fmt, va_list args) {
    if (ActionFor(number) == WA_IGNORE)
        return 0;
    if (!fmt) {
        PrintNumbered(number, file, line, nullptr);
        return 1;
    }
    KETL_FormattedText text(fmt, args);
    PrintNumbered(number, file, line, text.text);
    return 1;
}

// A numbered warning (or error) at a given file and line.
int KETL_PR_Warning(int type, const char *file, int line, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int r = WarningV(type, file, line, fmt, args);
    va_end(args);
    return r;
}

// A numbered warning (or error) at the current source position.
int KETL_PR_ParseWarning(int type, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int r = WarningV(type, s_filen, pr_source_line, fmt, args);
    va_end(args);
    return r;
}

// An uncoloured, uncounted note attached to the diagnostic number.
void KETL_PR_Note(int type, const char *file, int line, const char *fmt, ...) {
    if (ActionFor(type) == WA_IGNORE)
        return;
    va_list args;
    va_start(args, fmt);
    KETL_FormattedText text(fmt ? fmt : "", args);
    va_end(args);
    PrintContext();
    if (!file)
        externs->Printf("note: %s\n", text.text);
    else if (flag_msvcstyle)
        externs->Printf("%s(%i) : note: %s\n", file, line, text.text);
    else
        externs->Printf("%s:%i: note: %s\n", file, line, text.text);
}

// Records and prints a parse error at the current position (no unwinding).
static void ParseErrorV(const char *fmt, va_list args) {
    KETL_FormattedText formatted(fmt ? fmt : "", args);
    const char *text = formatted.text;
    const char *file = s_filen ? s_filen : "";
    editbadfile(file, pr_source_line);
    PrintContext();
    if (flag_msvcstyle)
        externs->Printf("%s%s(%i) : %serror%s: %s\n", KETL_Colour(COL_LOCATION), file, pr_source_line,
                        KETL_Colour(COL_ERROR), KETL_Colour(COL_NONE), text);
    else
        externs->Printf("%s%s:%i: %serror%s: %s\n", KETL_Colour(COL_LOCATION), file, pr_source_line,
                        KETL_Colour(COL_ERROR), KETL_Colour(COL_NONE), text);
}

// A parse error: prints it and unwinds the current parse step. The code is
// neither printed nor used.
void KETL_PR_ParseError(int, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    ParseErrorV(fmt, args);
    va_end(args);
    throw KETL_ParseAbort{};
}

// A parse error followed by the "defined here" line of a definition.
void KETL_PR_ParseErrorPrintDef(int, KETL_def *def, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    ParseErrorV(fmt, args);
    va_end(args);
    KETL_PR_ParsePrintDef(WARN_DEFINEDHERE, def);
    throw KETL_ParseAbort{};
}

// A parse error followed by the "defined here" line of an operand's definition.
void KETL_PR_ParseErrorPrintSRef(int, KETL_sref sref, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    ParseErrorV(fmt, args);
    va_end(args);
    KETL_PR_ParsePrintSRef(WARN_DEFINEDHERE, sref);
    throw KETL_ParseAbort{};
}

// The " = value" part of a "defined here" line, or "" when not shown.
static void DefValueText(const KETL_def *def, char *out, size_t size) {
    out[0] = 0;
    if (!def->constant || !(def->flags & DEFF_INITIALISED) || def->arraysize || !def->symboldata ||
        !def->type)
        return;
    const uint32_t *w = def->symboldata;
    switch (def->type->type) {
    case ev_float: {
        float f;
        memcpy(&f, w, sizeof(f));
        snprintf(out, size, " = %g", f);
        break;
    }
    case ev_double: {
        double d;
        memcpy(&d, w, sizeof(d));
        snprintf(out, size, " = %g", d);
        break;
    }
    case ev_integer:
        snprintf(out, size, " = %i", (int)(int32_t)w[0]);
        break;
    case ev_uint:
        snprintf(out, size, " = %u", (unsigned)w[0]);
        break;
    case ev_int64: {
        int64_t v;
        memcpy(&v, w, sizeof(v));
        snprintf(out, size, " = %lli", (long long)v);
        break;
    }
    case ev_uint64: {
        uint64_t v;
        memcpy(&v, w, sizeof(v));
        snprintf(out, size, " = %llu", (unsigned long long)v);
        break;
    }
    default:
        break;
    }
}

// Prints where a definition was made, with its qualifier, type, name and
// constant value. Temporaries get the same form until their descriptions exist.
static void PrintDefinedHere(const KETL_def *def) {
    const char *qualifier = def->constant ? "const " : (def->flags & DEFF_ISSTATIC) ? "static " : "";
    char value[128];
    DefValueText(def, value, sizeof(value));
    char typetext[512];
    TypeName(def->type, typetext, sizeof(typetext));
    const char *form = flag_msvcstyle ? "%s%s(%i) :    %s%s%s %s%s%s%s%s is defined here\n"
                                      : "%s%s:%i:    %s%s%s %s%s%s%s%s is defined here\n";
    externs->Printf(form, KETL_Colour(COL_LOCATION), def->filen, def->line, KETL_Colour(COL_TYPE), qualifier,
                    typetext, KETL_Colour(COL_SYMBOL), def->name ? def->name : "",
                    KETL_Colour(COL_TYPE), value, KETL_Colour(COL_NONE));
}

// Shows where a definition was made, unless the diagnostic is ignored.
void KETL_PR_ParsePrintDef(int warningtype, KETL_def *def) {
    if (ActionFor(warningtype) == WA_IGNORE || !def || !def->filen)
        return;
    PrintDefinedHere(def);
}

// Shows where an operand's definition was made, unless the diagnostic is ignored.
void KETL_PR_ParsePrintSRef(int warningtype, KETL_sref sref) {
    KETL_PR_ParsePrintDef(warningtype, sref.sym);
}

// Forgets the function named by the last scope line.
void KETL_PR_ResetErrorScope(void) {
    errorscope = nullptr;
}
