// Pragmas: the "#pragma" line split into its name and argument, and each
// pragma's effect on the compile settings, the option switches, the
// opcode table and the reading position.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lex.h"

// "#pragma PROGS_DAT": the name joined to the folder of the unit becomes the
// output file, unless -o named it; the new name is shown when it changed.
static void SetOutputName(const char *name) {
    if (destfile_explicit)
        return;
    // Sized from destfile itself, so the whole-buffer copy at the end stays in bounds on both
    // sides and carries the terminator along.
    char joined[sizeof(destfile)];
    KETL_JoinPaths(joined, sizeof(joined), name, compilingfile ? compilingfile : "");
    if (!strcmp(joined, destfile))
        return;
    memcpy(destfile, joined, sizeof(destfile));
    externs->Printf("Outputfile: %s\n", destfile);
}

// The state word of the opcode and flag pragmas: 1 on, 0 off, -1 neither.
static int OnOffState(const char *word) {
    if (!QC_strcasecmp(word, "enable") || !QC_strcasecmp(word, "on"))
        return 1;
    if (!QC_strcasecmp(word, "disable") || !QC_strcasecmp(word, "off"))
        return 0;
    // The callers test for a negative result before they read any names, so an unknown state word
    // changes nothing.
    return -1;
}

// "#pragma opcode state names...": sets or clears the valid bit of rows.
static void PragmaOpcode(const char *arg) {
    const char *p = KETL_COM_Parse(arg);
    // KETL_COM_Parse leaves the word it read in ketl_token and returns where to go on. The state
    // has to be taken now, because the loop below overwrites the token with each name.
    int state = OnOffState(ketl_token);
    if (state < 0) {
        KETL_PR_ParseWarning(WARN_BADPRAGMA, "opcode state not recognised");
        return;
    }
    // Each name is handled on its own: a bad one gives a warning and the names after it still take
    // effect. The loop ends when the parser returns null.
    while ((p = KETL_COM_Parse(p))) {
        int row = -1;
        for (int i = 0; i < KETL_NUM_OPCODES; i++) {
            // Rows may have no name, so the null test must come before the comparison. The first
            // matching row wins.
            if (pr_opcodes[i].name && !QC_strcasecmp(pr_opcodes[i].name, ketl_token)) {
                row = i;
                break;
            }
        }
        // The order of the tests matters: a row of -1 must be caught before it can be used as an
        // index, and rows from OP_NUMREALOPS upward are refused, so only rows below that limit
        // have their valid bit written.
        if (row < 0)
            KETL_PR_ParseWarning(WARN_BADPRAGMA, "opcode %s not recognised", ketl_token);
        else if (row >= OP_NUMREALOPS)
            KETL_PR_ParseWarning(WARN_BADPRAGMA, "opcode %s is internal", ketl_token);
        else
            ketl_opcodevalid[row] = (unsigned char)state;
    }
}

// "#pragma keyword|flag state names...": switches flags that may change mid-compile.
static void PragmaFlag(const char *arg) {
    const char *p = KETL_COM_Parse(arg);
    int state = OnOffState(ketl_token);
    if (state < 0) {
        KETL_PR_ParseWarning(WARN_BADPRAGMA, "compiler flag state not recognised");
        return;
    }
    while ((p = KETL_COM_Parse(p))) {
        compiler_flag_t *row = nullptr;
        // The table has no count; an entry whose enabled pointer is null ends it.
        for (compiler_flag_t *f = compiler_flag; f->enabled; f++) {
            if (!QC_strcasecmp(f->abbrev, ketl_token)) {
                row = f;
                break;
            }
        }
        // The null test comes first because the next condition reads row->flags. A flag that was
        // found but lacks FLAG_MIDCOMPILE keeps its value and gives a warning.
        if (!row) {
            KETL_PR_ParseWarning(WARN_BADPRAGMA, "keyword/flag %s not recognised", ketl_token);
        } else if (!(row->flags & FLAG_MIDCOMPILE)) {
            KETL_PR_ParseWarning(WARN_BADPRAGMA, "Cannot enable/disable keyword/flag via a pragma");
        } else {
            *row->enabled = state;
            // Runs after the new value is stored, so that the opcode prioritising sees the changed
            // flag. No other flag needs this step.
            if (row->enabled == &flag_cpriority)
                KETL_PrioritiseOpcodes();
        }
    }
}

// "#pragma warning state names...": sets the action of diagnostics.
static void PragmaWarning(const char *arg) {
    const char *p = KETL_COM_Parse(arg);
    int action;
    bool toggle = false;
    if (!QC_strcasecmp(ketl_token, "enable") || !QC_strcasecmp(ketl_token, "on"))
        action = WA_WARN;
    else if (!QC_strcasecmp(ketl_token, "disable") || !QC_strcasecmp(ketl_token, "off") ||
             !QC_strcasecmp(ketl_token, "ignore"))
        action = WA_IGNORE;
    else if (!QC_strcasecmp(ketl_token, "error"))
        action = WA_ERROR;
    else if (!QC_strcasecmp(ketl_token, "toggle"))
        action = WA_WARN, toggle = true;
    else {
        KETL_PR_ParseWarning(WARN_BADPRAGMA, "warning state not recognised");
        return;
    }
    while ((p = KETL_COM_Parse(p))) {
        int w = KETL_WarningForName(ketl_token);
        if (w < 0)
            KETL_PR_ParseWarning(WARN_BADPRAGMA, "warning id not recognised");
        else if (toggle)
            ketlwarningaction[w] = ketlwarningaction[w] ? WA_WARN : WA_IGNORE;
        else
            ketlwarningaction[w] = (unsigned char)action;
    }
}

// "#pragma optimise ...": a level digit, "addon"/"mutator", or one
// optimisation by name (with "no-" to switch it off). Switches given on the
// command line are not overridden.
static void PragmaOptimise(const char *pragma, const char *arg) {
    if (*arg >= '0' && *arg <= '3') {
        int level = *arg - '0';
        bool warned = false;
        for (optimisations_t *o = optimisations; o->enabled; o++) {
            // A level switches on each entry at or below it and switches off the rest: with "2",
            // an entry of level 1 or 2 gets 1 and an entry of level 3 gets 0.
            int on = level >= o->optimisationlevel;
            if (ketl_nopragmaoptimise) {
                // With ketl_nopragmaoptimise set nothing is written. The first entry that would
                // have changed gives the warning, and warned keeps the others quiet; if the level
                // agrees with the current switches there is no message.
                if (*o->enabled != on && !warned) {
                    warned = true;
                    KETL_PR_ParseWarning(WARN_BADPRAGMA, "pragma %s %s: overriden by commandline", pragma, arg);
                }
                continue;
            }
            *o->enabled = on;
        }
        return;
    }
    // Only the first 5 or 7 characters are compared, so text after the word does not prevent a
    // match.
    if (!QC_strncasecmp(arg, "addon", 5) || !QC_strncasecmp(arg, "mutator", 7)) {
        for (optimisations_t *o = optimisations; o->enabled; o++) {
            if (o->optimisationlevel != 3 && o->optimisationlevel != 4)
                continue;
            // Unlike the level and single-name forms, this one switches the entry off even when
            // ketl_nopragmaoptimise is set; the warning then names each optimisation that was on.
            if (ketl_nopragmaoptimise && *o->enabled)
                KETL_PR_ParseWarning(WARN_PRAGMAOVERRIDE, "pragma %s %s: disabling %s", pragma, arg, o->fullname);
            *o->enabled = 0;
        }
        return;
    }
    int on = 1;
    const char *name = arg;
    if (!QC_strncasecmp(name, "no-", 3)) {
        on = 0;
        name += 3;
    }
    for (optimisations_t *o = optimisations; o->enabled; o++) {
        // An entry may lack an abbreviation but must have a full name, which is compared without a
        // null test. The search stops at the first match.
        if ((o->abbrev && !QC_strcasecmp(o->abbrev, name)) || !QC_strcasecmp(o->fullname, name)) {
            if (ketl_nopragmaoptimise && *o->enabled != on)
                KETL_PR_ParseWarning(WARN_BADPRAGMA, "pragma %s %s: overriden by commandline", pragma, o->fullname);
            else
                *o->enabled = on;
            return;
        }
    }
    KETL_PR_ParseWarning(WARN_BADPRAGMA, "pragma %s: %s unsupported", pragma, name);
}

// "#pragma DONT_COMPILE_THIS_FILE": skips the rest of the current text
// character by character through the white-space skipper, so comments are
// passed over and the directive lines behind line ends still run (texts
// they include are skipped too).
static void SkipRestOfText(void) {
    // Directives met while skipping can open further texts, so the starting level is kept to tell
    // the end of such a text from the end of this one.
    IncludeChunk *level = currentchunk;
    for (;;) {
        KETL_PR_LexWhitespace(0);
        char *p = pr_file_p;
        if (!p || !*p) {
            // At the end of an included text, it is closed and skipping goes on in the text that
            // included it. At the starting level the function returns with the reading position
            // still at the end.
            if (currentchunk != level && KETL_PR_UnInclude())
                continue;
            return;
        }
        // Steps over one character that is not white space; without this the loop would stay on
        // the same spot.
        pr_file_p = p + 1;
    }
}

// A number written as decimal, "0x" hexadecimal or leading-"0" octal.
static long ParseLineNumber(const char *text) {
    while (KETL_IsBlank(*text))
        text++;
    if (*text == '(')
        text++;
    // Base 0 lets the prefix choose the radix: "10" gives 10, "0x10" gives 16 and "010" gives 8.
    // Reading stops at the first character that does not fit, so a closing parenthesis does no
    // harm.
    return strtol(text, nullptr, 0);
}

// Runs the pragma whose name and argument were split off the line; the
// argument is also given uncut, as it stands in the text.
static void RunPragma(const char *name, const char *arg, const char *rawarg, size_t rawlen) {
    if (!QC_strcasecmp(name, "DONT_COMPILE_THIS_FILE")) {
        SkipRestOfText();
        return;
    }
    if (!QC_strcasecmp(name, "COPYRIGHT")) {
        // Read from the whole line, so that an overlong notice is noticed.
        const char *start = rawarg;
        size_t len = rawlen;
        const char *last = nullptr;
        // Starts at 1 so that the opening quote cannot count as the closing one, and keeps the
        // last quote found, so inner quotes survive: "a"b" has its last quote at index 4, which
        // gives length 3 and the text a"b.
        for (size_t i = 1; i < rawlen; i++)
            if (rawarg[i] == '"')
                last = rawarg + i;
        if (rawlen && rawarg[0] == '"' && last) {
            start = rawarg + 1;
            len = (size_t)(last - start);
        }
        // A length equal to the buffer size is already too long, since one byte is needed for the
        // terminator.
        if (len >= sizeof(KETL_copyright)) {
            KETL_PR_ParseWarning(WARN_TOOLONG, "Copyright message is too long\n");
            len = sizeof(KETL_copyright) - 1;
        }
        memcpy(KETL_copyright, start, len);
        KETL_copyright[len] = 0;
    } else if (!QC_strcasecmp(name, "compress")) {
        compressoutput = atoi(arg);
    } else if (!QC_strcasecmp(name, "forcecrc")) {
        ForcedCRC = (unsigned int)atoi(arg);
    } else if (!QC_strcasecmp(name, "framerate")) {
        ketl_framerate = (float)atof(arg);
        if (ketl_framerate < 0)
            ketl_framerate = 0;
    } else if (!QC_strcasecmp(name, "once")) {
        KETL_PR_IncludeOnce();
    } else if (!QC_strcasecmp(name, "file")) {
        if (flag_nopragmafileline)
            return;
        char file[KETL_DIRECTIVE_TEXTSIZE];
        if (arg[0] == '(') {
            const char *close = strchr(arg + 1, ')');
            // Without a closing parenthesis the rest of the argument is taken. The copy fits,
            // because arg comes from a buffer of the same size and loses at least its first
            // character.
            size_t len = close ? (size_t)(close - arg - 1) : strlen(arg + 1);
            memcpy(file, arg + 1, len);
            file[len] = 0;
        } else {
            QC_strlcpy(file, arg, sizeof(file));
        }
        s_filen = ketlHunkStrdup(file);
        s_filed = KETL_FileNameString(file);
    } else if (!QC_strcasecmp(name, "line")) {
        if (!flag_nopragmafileline)
            pr_source_line = (int)ParseLineNumber(arg) - 1;
    } else if (!QC_strcasecmp(name, "includedir")) {
        KETL_COM_Parse(arg);
        // The extra byte leaves room for the slash that may be appended to a name of full length.
        char dir[KETL_DIRECTIVE_TEXTSIZE + 1];
        QC_strlcpy(dir, ketl_token, sizeof(dir));
        size_t len = strlen(dir);
        // The empty case is tested first, because dir[len - 1] would otherwise read before the
        // start of the array.
        if (!len || (dir[len - 1] != '/' && dir[len - 1] != '\\'))
            QC_strlcat(dir, "/", sizeof(dir));
        char joined[KETL_DIRECTIVE_TEXTSIZE];
        KETL_JoinPaths(joined, sizeof(joined), dir, compilingfile ? compilingfile : "");
        KETL_PR_AddIncludePath(joined);
    } else if (!QC_strcasecmp(name, "noref")) {
        defaultnoref = atoi(arg) != 0;
    } else if (!QC_strcasecmp(name, "nosave")) {
        defaultnosave = atoi(arg) != 0;
    } else if (!QC_strcasecmp(name, "defaultstatic")) {
        defaultstatic = atoi(arg) != 0;
    } else if (!QC_strcasecmp(name, "autoproto")) {
        if (autoprototyped)
            return;
        // Accepted only while numpr_globals is exactly 28. An empty argument means on, and "0"
        // means off.
        if (numpr_globals != 28)
            KETL_PR_ParseWarning(WARN_BADPRAGMA, "#pragma autoproto must appear before any definitions");
        else
            autoprototype = !*arg || atoi(arg) != 0;
    } else if (!QC_strcasecmp(name, "wrasm")) {
        int on = atoi(arg);
        if (on && !asmfile) {
            // The first opening truncates the file and later ones append, so switching the listing
            // off and on again keeps what was already written.
            asmfile = fopen("qc.asm", ketl_asmopened ? "ab" : "wb");
            ketl_asmopened = 1;
        } else if (!on && asmfile) {
            fclose(asmfile);
            // Cleared so that a later "on" opens the file again and a second "off" does not close
            // it twice.
            asmfile = nullptr;
        }
    } else if (!QC_strcasecmp(name, "optimise") || !QC_strcasecmp(name, "optimize")) {
        if (pr_scope)
            KETL_PR_ParseWarning(WARN_BADPRAGMA, "pragma %s: unable to change optimisation options mid-function", name);
        else
            PragmaOptimise(name, arg);
    } else if (!QC_strcasecmp(name, "sourcefile")) {
        for (const char *p = arg; (p = KETL_COM_Parse(p));)
            KETL_RegisterSourceFile(ketl_token);
    } else if (!QC_strcasecmp(name, "TARGET")) {
        KETL_COM_Parse(arg);
        if (!KETL_OPCodeSetTargetName(ketl_token))
            KETL_PR_ParseWarning(WARN_BADTARGET, "Unknown target '%s'. Ignored.\nValid targets are: ID, HEXEN2, ZARN, ZARNH2, KK7, DP(patched)",
                                 ketl_token);
    } else if (!QC_strcasecmp(name, "PROGS_SRC")) {
        // No effect.
    } else if (!QC_strcasecmp(name, "PROGS_DAT")) {
        KETL_COM_Parse(arg);
        // The name is copied out because ketl_token is a shared buffer that the next parse
        // overwrites.
        char word[sizeof(ketl_token)];
        QC_strlcpy(word, ketl_token, sizeof(word));
        SetOutputName(word);
    } else if (!QC_strcasecmp(name, "opcode")) {
        PragmaOpcode(arg);
    } else if (!QC_strcasecmp(name, "keyword") || !QC_strcasecmp(name, "flag")) {
        PragmaFlag(arg);
    } else if (!QC_strcasecmp(name, "warning")) {
        PragmaWarning(arg);
    } else {
        KETL_PR_SkipToEndOfLine(0);
        KETL_PR_ParseWarning(WARN_BADPRAGMA, "Unknown pragma '%s'", name);
    }
}

// "#pragma": splits the line into the pragma's name and its argument.
void KETL_PR_Pragma(void) {
    KETL_PR_SkipBlanks();
    char *start = pr_file_p;
    char *end = start;
    while (*end && *end != '\n')
        end++;
    pr_file_p = end;
    while (end > start && KETL_IsBlank(end[-1]))
        end--;
    char *sep = start;
    // An opening parenthesis ends the name as well as a space or tab, so no blank is needed before
    // it.
    while (sep < end && !KETL_IsSpaceOrTab(*sep) && *sep != '(')
        sep++;

    char name[KETL_DIRECTIVE_TEXTSIZE];
    size_t namelen = (size_t)(sep - start);
    if (namelen >= sizeof(name))
        namelen = sizeof(name) - 1;
    memcpy(name, start, namelen);
    name[namelen] = 0;
    QC_strlcpy(ketl_token, name, sizeof(ketl_token));

    char arg[KETL_DIRECTIVE_TEXTSIZE];
    const char *argstart = sep < end ? (*sep == '(' ? sep : sep + 1) : end;
    size_t arglen = (size_t)(end - argstart);
    if (arglen >= sizeof(arg))
        arglen = sizeof(arg) - 1;
    memcpy(arg, argstart, arglen);
    arg[arglen] = 0;

    // The uncut argument points into the source text and has no terminator at its end, so its
    // length goes with it.
    RunPragma(name, arg, argstart, (size_t)(end - argstart));
    KETL_PR_SkipToEndOfLine(1);
}
