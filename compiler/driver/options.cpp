// Command line to option state: the compile limits (switches and
// "ketl.cfg"), optimisation levels, targets, warning actions, -std= modes
// and the per-argument switches. Every compile rebuilds this state from the
// arguments; pragmas change it afterwards.
#include "driver.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// One compile limit: its int, default, switch, the switch's lower bound and
// the "ketl.cfg" key, and the values a compile can work with: the least its
// tables need (reserved entries, at least one hash bucket) and the most they
// may take (a gigabyte or so of tables), so that no value ends a run with a
// signal or an allocation that can't succeed.
struct LimitSpec {
    // KETL_SetLimits stores each candidate value here before CheckLimit reads it back, so the
    // check sees the number the compile would use.
    int *value;
    int defaultvalue;
    const char *parm;
    // Applies to the command-line switch alone: a smaller number is raised to this without a
    // message. Values from "ketl.cfg" skip this step and meet only least and most.
    int lowerbound;
    // Matched with strcmp, so case counts here, while LimitSwitchIndex compares the switch names
    // ignoring case.
    const char *cfgkey;
    // Both ends are allowed values. A row spanning INT_MIN to INT_MAX, as max_temps has, can't
    // fail the check.
    int least, most;
};

// The switch bound and the hard range are separate: "-max_types 50" gives 100, but "MAX_TYPES 50"
// in "ketl.cfg" stays 50, because least is 0 in that row. A new row needs a default inside least
// and most, since defaults are stored without a check. MAX_CONSTANTS needs at least 1 because it
// is also the bucket count of the hash table made in KETL_SetDefaultProperties.
const LimitSpec limits[] = {
    {&MAX_REGS, 2097152, "-max_regs", 100, "MAX_REGS", 2, 1 << 26},
    {&MAX_STRINGS, 2097152, "-max_strings", 100, "MAX_STRINGS", 2, 1 << 30},
    {&MAX_GLOBALS, 131072, "-max_globals", 64, "MAX_GLOBALS", 1, 1 << 26},
    {&MAX_FIELDS, 8192, "-max_fields", 0, "MAX_FIELDS", 0, 1 << 26},
    {&MAX_STATEMENTS, 1048576, "-max_statements", 1, "MAX_STATEMENTS", 1, 1 << 24},
    {&MAX_FUNCTIONS, 32768, "-max_functions", 1, "MAX_FUNCTIONS", 1, 1 << 23},
    {&maxtypeinfos, 65536, "-max_types", 100, "MAX_TYPES", 0, 1 << 24},
    {&max_temps, 0, "-max_temps", 100, "MAX_TEMPS", INT_MIN, INT_MAX},
    {&MAX_CONSTANTS, 4096, "-max_macros", 100, "CONSTANTS", 1, 1 << 26},
};

// A limit outside what a compile can work with is the fatal error, naming
// where the value came from.
void CheckLimit(const LimitSpec &l, const char *from, const char *name) {
    // Call this only after the new value is stored, as it is read through the row's pointer. The
    // from text is put straight before the name, so a caller that passes one includes its own
    // separator, as in "ketl.cfg: ".
    int v = *l.value;
    if (v < l.least || v > l.most)
        KETL_Error(ERR_INTERNAL, "%s%s %i is out of range (%i to %i)", from, name, v, l.least, l.most);
}

// Command-line diagnostics are WARN_COMMANDLINE against "cmdline", line 0.
#define CmdlineWarning(...) KETL_PR_Warning(WARN_COMMANDLINE, "cmdline", 0, __VA_ARGS__)

// Allocator handed to the host's ReadFile so "ketl.cfg" lands in the hunk.
void *HunkAllocForRead(void *, size_t bytes) {
    // The first parameter is the caller's context, which KETL_SetLimits passes as null. The file's
    // text belongs to the hunk, so KETL_SetLimits doesn't free it.
    return ketlHunkAlloc(bytes);
}

// Case-insensitive prefix test; returns the text after the prefix or null.
const char *SkipPrefixCI(const char *text, const char *prefix) {
    // The result points into the text itself and lives as long as it does. A text equal to the
    // prefix gives an empty string, not null, so callers test the pointer for a match and *rest
    // for a value.
    size_t n = strlen(prefix);
    if (strlen(text) < n || QC_strncasecmp(text, prefix, (int)n)) return nullptr;
    return text + n;
}

// Exact prefix test; returns the text after the prefix or null.
const char *SkipPrefix(const char *text, const char *prefix) {
    size_t n = strlen(prefix);
    // No length test is needed: strncmp stops at the end of a shorter text and reports a
    // difference.
    if (strncmp(text, prefix, n)) return nullptr;
    return text + n;
}

// Splits an optional leading "no-" off a switch word; *on tells which.
const char *SplitNo(const char *rest, int *on) {
    // "no-goto" gives "goto" with *on 0, and "goto" comes back unchanged with *on 1. The "no-" is
    // matched ignoring case.
    const char *after = SkipPrefixCI(rest, "no-");
    *on = after ? 0 : 1;
    return after ? after : rest;
}

// Sets a list of switches to one value.
template <size_t N>
void SetAll(int *const (&list)[N], int value) {
    // The list holds addresses because each switch is a separate global int. N is deduced from the
    // array, so a list can grow without a count to update.
    for (int *p : list) *p = value;
}

// Sets a list of warning numbers to one action.
template <size_t N>
void SetWarnings(const int (&list)[N], unsigned char action) {
    // Taking the array by const reference lets callers pass a braced list directly. The numbers
    // index the action table unchecked, so they must be valid warning numbers.
    for (int w : list) ketlwarningaction[w] = action;
}

// The C language modes of -std= (names compared ignoring case).
bool ApplyCMode(const char *mode) {
    static const char *const cmodes[] = {"C", "c++", "c89", "c90", "c99", "c11", "c17", "c23"};
    bool known = false;
    for (const char *m : cmodes)
        if (!QC_strcasecmp(mode, m)) known = true;
    // The name is settled before any state is touched, so a refused name leaves everything for
    // ApplyStdMode to try its own modes on.
    if (!known) return false;

    static int *const kwon[] = {
        &keyword_auto, &keyword_static, &keyword_extern, &keyword_const, &keyword_goto,
        &keyword_for, &keyword_continue, &keyword_break, &keyword_default, &keyword_case,
        &keyword_switch, &keyword_enum, &keyword_union, &keyword_struct, &keyword_typedef,
        &keyword_int, &keyword_float, &keyword_volatile, &keyword_register, &keyword_unsigned,
        &keyword_signed, &keyword_char, &keyword_short, &keyword_long, &keyword_double};
    static int *const kwoff[] = {
        &keyword_asm, &keyword_strip, &keyword_ignore, &keyword_nonstatic, &keyword_local,
        &keyword_used, &keyword_unused, &keyword_noref, &keyword_shared, &keyword_nosave,
        &keyword_state, &keyword_inline, &keyword_optional, &keyword_inout, &keyword_var,
        &keyword_class, &keyword_accessor, &keyword_string, &keyword_entity, &keyword_vector,
        &keyword_enumflags, &keyword_integer, &keyword_loop, &keyword_until, &keyword_thinktime};
    static int *const flagson[] = {
        &flag_ILP32, &opt_logicops, &flag_assumevar, &pr_subscopedlocals, &flag_cpriority,
        &flag_assume_integer, &flag_assume_double, &flag_iffloat};
    static int *const flagsoff[] = {&flag_qcfuncs, &flag_macroinstrings, &flag_boundchecks};
    // The base shared by the C modes goes in first. The c++ branch below depends on that order,
    // since it turns inline and class back on after kwoff has cleared them.
    SetAll(kwon, 1);
    SetAll(kwoff, 0);
    SetAll(flagson, 1);
    SetAll(flagsoff, 0);
    // KETL_SetDefaultProperties starts this warning as ignored, so the C modes have to raise it
    // themselves.
    ketlwarningaction[WARN_UNINITIALISED] = WA_WARN;
    SetWarnings({WARN_TOOFEWPARAMS, WARN_K101, WARN_ASSIGNCONST}, WA_ERROR);
    SetWarnings({WARN_NOEFFECT, WARN_OCTAL, WARN_SHADOW}, WA_IGNORE);
    KETL_PR_DefineName("__STDC_HOSTED__", "0");

    // Stays null for "C" and "c++", which therefore define no __STDC_VERSION__.
    const char *stdversion = nullptr;
    if (!QC_strcasecmp(mode, "c++")) {
        keyword_inline = 1;
        keyword_class = 1;
        KETL_PR_DefineName("__cplusplus", nullptr);
    } else if (!QC_strcasecmp(mode, "c89") || !QC_strcasecmp(mode, "c90")) {
        stdversion = "199409L";
    } else if (!QC_strcasecmp(mode, "c99")) {
        stdversion = "199901L";
    } else if (!QC_strcasecmp(mode, "c11")) {
        stdversion = "201112L";
    } else if (!QC_strcasecmp(mode, "c17")) {
        stdversion = "201710L";
    } else if (!QC_strcasecmp(mode, "c23")) {
        stdversion = "202311L";
    }
    if (stdversion) KETL_PR_DefineName("__STDC_VERSION__", stdversion);
    // These four names are defined in every C mode. Their value is the version text, for example
    // "201112L" under c11, or null (a name without a value) for "C" and "c++".
    KETL_PR_DefineName("__STDC_NO_THREADS__", stdversion);
    KETL_PR_DefineName("__STDC_NO_ATOMICS__", stdversion);
    KETL_PR_DefineName("__STDC_NO_COMPLEX__", stdversion);
    KETL_PR_DefineName("__STDC_NO_VLA__", stdversion);
    return true;
}

// The other -std= modes (names compared exactly); false when unknown.
bool ApplyStdMode(const char *mode) {
    // The C names come first and ignore case, so "C99" and "c99" are the same mode, while the
    // names below must match exactly. The caller has already reset the compiler flags, so each
    // branch lists only what differs from the defaults.
    if (ApplyCMode(mode)) return true;
    if (!strcmp(mode, "ketlx")) {
        SetWarnings({WARN_DENORMAL, WARN_IMPLICITCAST}, WA_IGNORE);
        flag_ketlx = 1;
    } else if (!strcmp(mode, "preketl")) {
        flag_hashonly = 1;
        flag_macroinstrings = 1;
    } else if (!strcmp(mode, "reacc")) {
        flag_acc = 1;
        flag_macroinstrings = 0;
    } else if (!strcmp(mode, "briskketl")) {
        keyword_state = 1;
        flag_macroinstrings = 0;
    } else if (!strcmp(mode, "zarnketl")) {
        // the defaults only
    } else if (!strcmp(mode, "ketl") || !strcmp(mode, "id")) {
        // The loop, until and thinktime keywords are cleared here too, but for a Hexen 2 family
        // target KETL_SetDefaultProperties turns those three on again after the scan.
        static int *const off[] = {
            &flag_vectorlogic, &flag_ifvector,
            &keyword_goto, &keyword_for, &keyword_continue, &keyword_break, &keyword_asm,
            &keyword_strip, &keyword_ignore, &keyword_nonstatic, &keyword_static, &keyword_used,
            &keyword_unused, &keyword_noref, &keyword_shared, &keyword_extern, &keyword_nosave,
            &keyword_inline, &keyword_state, &keyword_optional, &keyword_inout, &keyword_var,
            &keyword_const, &keyword_class, &keyword_accessor, &keyword_default, &keyword_case,
            &keyword_switch, &keyword_string, &keyword_float, &keyword_entity, &keyword_vector,
            &keyword_enumflags, &keyword_enum, &keyword_union, &keyword_struct, &keyword_typedef,
            &keyword_integer, &keyword_int, &keyword_loop, &keyword_until, &keyword_thinktime,
            &keyword_weak, &keyword_wrap};
        SetAll(off, 0);
        ketlwarningaction[WARN_UNNAMEDPARAM] = WA_ERROR;
    } else if (!strcmp(mode, "hcc") || !strcmp(mode, "hexenc")) {
        static int *const off[] = {
            &flag_vectorlogic, &flag_ifvector, &flag_macroinstrings,
            &keyword_goto, &keyword_for, &keyword_continue, &keyword_asm, &keyword_strip,
            &keyword_ignore, &keyword_nonstatic, &keyword_static, &keyword_used, &keyword_unused,
            &keyword_noref, &keyword_shared, &keyword_extern, &keyword_nosave, &keyword_inline,
            &keyword_state, &keyword_optional, &keyword_inout, &keyword_var, &keyword_const,
            &keyword_class, &keyword_accessor, &keyword_string, &keyword_float, &keyword_entity,
            &keyword_vector, &keyword_enumflags, &keyword_enum, &keyword_union, &keyword_struct,
            &keyword_typedef, &keyword_integer, &keyword_int, &keyword_weak, &keyword_wrap};
        static int *const on[] = {
            &keyword_loop, &keyword_until, &keyword_thinktime, &keyword_break,
            &keyword_default, &keyword_case, &keyword_switch};
        // A later -state-fps= replaces this rate, and a later -Femulate-state keeps it because it
        // is already above zero.
        ketl_framerate = 20;
        SetAll(off, 0);
        SetAll(on, 1);
    } else if (!strcmp(mode, "gmketl")) {
        static int *const on[] = {
            &flag_vectorlogic, &flag_ifvector, &flag_allowuninit, &flag_cpriority,
            &pr_subscopedlocals, &flag_assumevar, &flag_attributes, &flag_dblstarexp,
            &flag_reciprocalmaths, &flag_undefwordsize, &opt_logicops,
            &keyword_enum, &keyword_goto, &keyword_for, &keyword_continue, &keyword_break,
            &keyword_typedef, &keyword_default, &keyword_case, &keyword_switch, &keyword_noref,
            &keyword_static, &keyword_var, &keyword_const};
        static int *const off[] = {
            &flag_boundchecks, &flag_macroinstrings,
            &keyword_asm, &keyword_strip, &keyword_ignore, &keyword_nonstatic, &keyword_used,
            &keyword_unused, &keyword_shared, &keyword_extern, &keyword_nosave, &keyword_inline,
            &keyword_state, &keyword_optional, &keyword_inout, &keyword_class, &keyword_accessor,
            &keyword_string, &keyword_float, &keyword_entity, &keyword_vector, &keyword_enumflags,
            &keyword_union, &keyword_struct, &keyword_integer, &keyword_int, &keyword_loop,
            &keyword_until, &keyword_thinktime, &keyword_weak, &keyword_wrap};
        // Arguments are applied in order, so this overrides -W switches given before the -std=,
        // and those given after it override this.
        SetWarnings({WARN_Z208, WARN_UNINITIALISED, WARN_NOEFFECT, WARN_OCTAL, WARN_DUBIOUS, WARN_IFSTRING,
                     WARN_CONSTANTCOMPARISON, WARN_SYSTEMDEFS, WARN_OUTDATEDCSQC, WARN_TYPEMISMATCH,
                     WARN_UNNAMEDPARAM, WARN_BUILTINARGS, WARN_OVERFLOW}, WA_IGNORE);
        ketlwarningaction[WARN_ASSIGNCONST] = WA_ERROR;
        SetAll(on, 1);
        SetAll(off, 0);
    } else {
        // Nothing has been changed here for an unknown name, though the reset done by the caller
        // stands.
        return false;
    }
    return true;
}

// The extra -F names beyond the table rows; false when unknown.
bool ApplyExtraFlag(const char *name, int on) {
    // Reached only when KETL_FindCompilerFlag has no row for the name, so a table row with one of
    // these names would take precedence.
    if (!QC_strcasecmp(name, "short-logic")) {
        opt_logicops = on;
    } else if (!QC_strcasecmp(name, "correct-logic")) {
        flag_vectorlogic = on;
        // One name drives two flags, so switching it either way overwrites both, even if they were
        // set separately before.
        flag_ifvector = on;
    } else if (!QC_strcasecmp(name, "false-empty-strings")) {
        flag_ifstring = on;
    } else if (!QC_strcasecmp(name, "true-empty-strings")) {
        flag_brokenifstring = on;
    } else if (!QC_strcasecmp(name, "emulate-state")) {
        // Turning it on never lowers or replaces a rate already chosen: after -std=hcc it stays
        // 20, while from the initial 0 it becomes 10. The "no-" form sets 0.
        if (!on)
            ketl_framerate = 0;
        else if (ketl_framerate <= 0)
            ketl_framerate = 10;
    } else if (!QC_strcasecmp(name, "arithmetic-exceptions")) {
        ketlwarningaction[WARN_DIVISIONBYZERO] = on ? WA_ERROR : WA_IGNORE;
    } else if (!QC_strcasecmp(name, "lno")) {
        if (opt_filenames) {
            CmdlineWarning("Disabling -Ofilenames to satisfy -flno request");
            opt_filenames = 0;
        }
    } else if (!QC_strcasecmp(name, "return-assignments") || !QC_strcasecmp(name, "relaxed-switch") ||
               !QC_strcasecmp(name, "bail-on-werror")) {
        // accepted without effect
    } else {
        return false;
    }
    return true;
}

// One -O switch beyond the level digits: an optimisation by abbreviation or name.
void ApplyOptimisationSwitch(const char *arg) {
    const char *rest = arg + 2;
    // Set by any -O switch, the plain levels included, and before the name is looked up, so an
    // unrecognised name sets it as well.
    ketl_nopragmaoptimise = 1;
    // The level was applied before the scan, so named switches adjust it wherever they stand:
    // "-Ono-x -O2" ends the same as "-O2 -Ono-x".
    if (*rest >= '0' && *rest <= '3') return;
    int on;
    const char *name = SplitNo(rest, &on);
    // The table ends at the row whose enabled pointer is null.
    for (int i = 0; optimisations[i].enabled; i++) {
        if (!QC_strcasecmp(name, optimisations[i].abbrev) || !QC_strcasecmp(name, optimisations[i].fullname)) {
            *optimisations[i].enabled = on;
            return;
        }
    }
    if (!QC_strcasecmp(name, "overlap-locals")) {
        opt_locals_overlapping = on;
        return;
    }
    CmdlineWarning("Unrecognised optimisation parameter (%s)", arg);
}

// One -W switch; *werror is set by -Werror, applied after the scan.
void ApplyWarningSwitch(const char *arg, int *werror) {
    const char *form = arg + 2;
    const char *name;
    // The whole words are tested before the prefixes. "no-mundane" in particular has to be caught
    // before the "no-" test below, which would look up a warning called "mundane".
    if (!QC_strcasecmp(form, "all")) {
        static const int neveron[] = {WARN_Z208, WARN_PRECACHEUNUSED, WARN_DEPRECATEDQUIET,
                                      WARN_DUBIOUS, WARN_EXTENSIONSYNTAX, WARN_DIVISIONBYZERO};
        // On only while WARN_DUBIOUS is (it is by default).
        static const int needsdubious[] = {WARN_OVERFLOW, WARN_NOEFFECT, WARN_IFSTRING,
                                           WARN_CONSTANTCOMPARISON, WARN_SYSTEMDEFS, WARN_OUTDATEDCSQC,
                                           WARN_TYPEMISMATCH, WARN_UNNAMEDPARAM};
        for (int w = 0; w <= WARN_MAX; w++) {
            // A non-zero action is already on and is kept, so -Wall never lowers an error to a
            // warning.
            if (ketlwarningaction[w]) continue;
            bool skip = false;
            for (int n : neveron) skip |= (n == w);
            // WARN_DUBIOUS is itself in neveron, so this loop can't turn it on and the test gives
            // the same answer for every w. After -std=gmketl, which ignores WARN_DUBIOUS, -Wall
            // leaves the whole needsdubious list off.
            if (!ketlwarningaction[WARN_DUBIOUS])
                for (int n : needsdubious) skip |= (n == w);
            if (!skip) ketlwarningaction[w] = WA_WARN;
        }
    } else if (!QC_strcasecmp(form, "extra")) {
        // Like "all" but with no exceptions: whatever is still ignored becomes a warning, and
        // errors remain errors.
        for (int w = 0; w <= WARN_MAX; w++)
            if (!ketlwarningaction[w]) ketlwarningaction[w] = WA_WARN;
    } else if (!QC_strcasecmp(form, "none")) {
        // Silences warnings that had been raised to errors too. Numbers above WARN_MAX are outside
        // the loop and keep their error action.
        for (int w = 0; w <= WARN_MAX; w++) ketlwarningaction[w] = WA_IGNORE;
    } else if (!QC_strcasecmp(form, "error")) {
        *werror = 1;
    } else if (!QC_strcasecmp(form, "no-mundane")) {
        SetWarnings({WARN_NOTREFERENCED, WARN_Z208, WARN_RESERVED_17, WARN_RESERVED_20, WARN_NOEFFECT,
                     WARN_DUPLICATEDEFINITION, WARN_UNDEFNOTDEFINED, WARN_BADPRAGMA, WARN_CHARSET,
                     WARN_ASSIGNINCONDITION, WARN_PRECACHEUNUSED, WARN_Z300, WARN_MACROREDEFINEDSAME,
                     WARN_SHADOW, WARN_CONSTANTCOMPARISON, WARN_SELFINMETHOD}, WA_IGNORE);
    } else {
        // A bare name means warn, so naming a warning that is currently an error lowers it to a
        // warning.
        unsigned char action = WA_WARN;
        if ((name = SkipPrefixCI(form, "error-"))) {
            action = WA_ERROR;
        } else if ((name = SkipPrefixCI(form, "no-"))) {
            action = WA_IGNORE;
        } else {
            name = form;
        }
        int w = KETL_WarningForName(name);
        if (w < 0)
            CmdlineWarning("Unrecognised warning parameter (%s)", arg);
        else
            ketlwarningaction[w] = action;
    }
}

// Index of the limit switch the argument names, or -1.
int LimitSwitchIndex(const char *arg) {
    // The values themselves were read by KETL_SetLimits. The argument scan uses this only to
    // recognise the switch and step over its value.
    for (size_t i = 0; i < sizeof(limits) / sizeof(limits[0]); i++)
        if (!QC_strcasecmp(arg, limits[i].parm)) return (int)i;
    return -1;
}

// -D name or -D name=value; a name the macro table refuses is reported
// there and dropped, so the remaining arguments are still applied.
void DefineFromCommandLine(const char *spec) {
    char name[256];
    // Only the first '=' splits: "A=b=c" defines A as "b=c", "A=" gives an empty value, and "A"
    // alone passes null.
    const char *eq = strchr(spec, '=');
    size_t len = eq ? (size_t)(eq - spec) : strlen(spec);
    // A name longer than 255 characters is cut to fit the buffer with its terminator. The value
    // isn't copied here and keeps its full length.
    if (len >= sizeof(name)) len = sizeof(name) - 1;
    memcpy(name, spec, len);
    name[len] = 0;
    try {
        KETL_PR_DefineName(name, eq ? eq + 1 : nullptr);
    } catch (const KETL_ParseAbort &) {
    }
}

}  // namespace

// Sets the compile limits: defaults, -max_* switches, then "ketl.cfg".
void KETL_SetLimits(void) {
    for (const LimitSpec &l : limits) {
        *l.value = l.defaultvalue;
        const char *v = KETL_ReadParm(l.parm);
        if (v) {
            // Text that isn't a number reads as 0 and is then raised like any small value, so
            // "-max_regs 50" and "-max_regs abc" both give 100. Only the top of the range is left
            // to trip CheckLimit: "-max_strings 2000000000" is above 1 << 30 and is fatal.
            int n = atoi(v);
            *l.value = n < l.lowerbound ? l.lowerbound : n;
            CheckLimit(l, "", l.parm);
        }
    }

    int len = 0;
    unsigned char *cfg = externs->ReadFile("ketl.cfg", HunkAllocForRead, nullptr, &len, 0);
    // The file is optional; without it the defaults and switches stand.
    if (!cfg) return;
    const char *p = (const char *)cfg;
    // The file is a run of key and value tokens. Each KETL_COM_Parse call leaves its token in
    // ketl_token and returns where to go on, or null when there is nothing left.
    while ((p = KETL_COM_Parse(p))) {
        const LimitSpec *hit = nullptr;
        for (const LimitSpec &l : limits)
            if (!strcmp(ketl_token, l.cfgkey)) hit = &l;
        if (!hit) {
            externs->Printf("Bad token in ketl.cfg file\n");
            // Only the key has been consumed at this point, so the token after an unknown key is
            // tried as a key in its turn: "FOO 5" prints the message twice.
            continue;
        }
        // This overwrites ketl_token with the value, which is why the matching row was found
        // first. A key at the very end with no value leaves its limit as it was.
        p = KETL_COM_Parse(p);
        if (!p) break;
        *hit->value = atoi(ketl_token);
        // No raising to the switch's lower bound happens here: "MAX_REGS 50" is taken as 50, and
        // "MAX_REGS 1" is fatal because least is 2.
        CheckLimit(*hit, "ketl.cfg: ", hit->cfgkey);
    }
}

// Builds the whole option state from myargc/myargv.
void KETL_SetDefaultProperties(void) {
    // MAX_CONSTANTS gives both the bucket count and the size of the allocation, so KETL_SetLimits
    // has to have run before this. The table is ready before the first KETL_PR_DefineName below.
    Hash_InitTable(&compconstantstable, MAX_CONSTANTS,
                   ketlHunkAlloc(sizeof(HashBucket *) * (size_t)MAX_CONSTANTS));
    verbose = 0;
    ketlmsourcedir[0] = 0;
    ketl_framerate = 0;
    ForcedCRC = 0;
    defaultstatic = 0;
    KETL_PR_CloseProcessor();
    KETL_PR_DefineName("ZARNKETL", nullptr);
    KETL_PR_DefineName("__ZARNKETL__", nullptr);

    // Optimisation level: the first of -O0..-O3, else the table defaults.
    int level = -1;
    static const char *const levels[] = {"-O0", "-O1", "-O2", "-O3"};
    // The lowest level present wins, whatever the order of the arguments: "-O3 -O1" gives level 1.
    for (int l = 0; l < 4 && level < 0; l++)
        if (KETL_CheckParm(levels[l])) level = l;
    for (int i = 0; optimisations[i].enabled; i++) {
        // An explicit level replaces the defaults entirely. At level 1, rows of level 0 and 1 go
        // on and the others go off, even those marked FLAG_ASDEFAULT.
        if (level >= 0)
            *optimisations[i].enabled = optimisations[i].optimisationlevel <= level;
        else
            *optimisations[i].enabled = (optimisations[i].flags & FLAG_ASDEFAULT) ? 1 : 0;
    }

    // With several of these switches the order of the tests decides, not the command line, so -h2
    // wins over -dp. A -T switch is handled later, in the scan, and can still change the target.
    int target = TARGET_STANDARD;
    if (KETL_CheckParm("-h2"))
        target = TARGET_HEXEN2;
    else if (KETL_CheckParm("-zarn"))
        target = TARGET_ZARN;
    else if (KETL_CheckParm("-zarnh2"))
        target = TARGET_ZARNH2;
    else if (KETL_CheckParm("-dp"))
        target = TARGET_DARKPLACES;
    // Comes before the warning defaults because one of them depends on ketl_targetformat.
    KETL_OPCodeSetTarget(target, 0);

    // Diagnostics above WARN_MAX start as errors, and the -Wall, -Wextra, -Wnone and -Werror loops
    // stop at WARN_MAX, so they leave those alone.
    for (int w = 0; w < KETL_NUM_DIAGNOSTICS; w++) ketlwarningaction[w] = w <= WARN_MAX ? WA_WARN : WA_ERROR;
    SetWarnings({WARN_Z208, WARN_UNINITIALISED, WARN_RESERVED_20, WARN_CHARSET, WARN_MACROINSTRING,
                 WARN_PRECACHEUNUSED, WARN_Z300, WARN_MACROREDEFINEDSAME, WARN_DEPRECATEDQUIET,
                 WARN_EXTENSIONSYNTAX, WARN_RESERVED_65, WARN_IFSTRING, WARN_LOCALPTR, WARN_DIVISIONBYZERO,
                 WARN_SELFINMETHOD}, WA_IGNORE);
    SetWarnings({WARN_DENORMAL, WARN_DIRECTIVEINMACRO}, WA_ERROR);
    if (KETL_IsHexen2Family(ketl_targetformat)) ketlwarningaction[WARN_FRAMEMACROCASE] = WA_IGNORE;
    // Looked up ahead of the scan so that these two act as defaults, which a -W switch can change
    // even when it stands before -Fketlx. The flag itself is left to the scan.
    if (KETL_CheckParm("-Fketlx")) SetWarnings({WARN_DENORMAL, WARN_IMPLICITCAST}, WA_IGNORE);
    ketl_nopragmaoptimise = 0;

    int werror = 0;
    bool seen_o = false;
    const char *rest;
    // Starts at 1 to pass over the program name. The order of the tests below matters: exact words
    // and case-sensitive prefixes are tried before the looser prefixes that could also match them.
    for (int i = 1; i < myargc; i++) {
        const char *arg = myargv[i];
        const char *next = i + 1 < myargc ? myargv[i + 1] : nullptr;
        int limit;
        int on;

        if (!strcmp(arg, "-v")) {
            verbose++;
        } else if (!strcmp(arg, "-srcfile")) {
            // A null next means this is the last argument, so leaving the loop skips nothing.
            if (!next) break;
            if (!KETL_RegisterSourceFile(next)) CmdlineWarning("too many -srcfile arguments");
            i++;
        } else if (!strcmp(arg, "-src")) {
            if (!next) {
                CmdlineWarning("Missing value for %s arg", arg);
                continue;
            }
            snprintf(ketlmsourcedir, sizeof(ketlmsourcedir), "%s/", next);
            i++;
        } else if ((rest = SkipPrefix(arg, "-o"))) {
            // Accepts both "-ofile" and "-o file"; only the second form uses up the next argument.
            // -I works the same way.
            if (!*rest) {
                if (!next) {
                    CmdlineWarning("Missing value for %s arg", arg);
                    continue;
                }
                rest = next;
                i++;
            }
            KETL_SetDestFile(rest, "");
            // Naming an output lowers verbosity by one step, once, however many -o switches
            // follow: "-o x" alone ends at -1, and "-v -o x" at 0.
            if (!seen_o) verbose--;
            seen_o = true;
            destfile_explicit = 1;
        } else if (!strcmp(arg, "-qc") || !strcmp(arg, "-E")) {
            CmdlineWarning("Argument %s is experimental", arg);
        } else if (!strcmp(arg, "-progdefs") || !strcmp(arg, "-copy")) {
            // ignored
        } else if (!strcmp(arg, "-bspmodels") || !strcmp(arg, "-pak") || !strcmp(arg, "-pak2")) {
            CmdlineWarning("Argument %s is not supported", arg);
        } else if (!strcmp(arg, "-h2") || !strcmp(arg, "-zarnh2") || !strcmp(arg, "-zarn") ||
                   !strcmp(arg, "-dp")) {
            // applied with the target above
        } else if ((rest = SkipPrefix(arg, "-D"))) {
            DefineFromCommandLine(rest);
        } else if ((rest = SkipPrefix(arg, "-I"))) {
            if (!*rest) {
                if (!next) {
                    CmdlineWarning("Missing value for %s arg", arg);
                    continue;
                }
                rest = next;
                i++;
            }
            KETL_PR_AddIncludePath(rest);
        } else if (SkipPrefixCI(arg, "-O")) {
            // Only a capital O gets here, since the case-sensitive "-o" test above has taken the
            // lower-case form.
            ApplyOptimisationSwitch(arg);
        } else if ((rest = SkipPrefixCI(arg, "-K"))) {
            const char *name = SplitNo(rest, &on);
            // The same lookup serves -K and -F, so either switch can set any row of the table.
            // Only -F goes on to the extra names of ApplyExtraFlag.
            compiler_flag_t *row = KETL_FindCompilerFlag(name);
            if (row)
                *row->enabled = on;
            else
                CmdlineWarning("Unrecognised keyword parameter (%s)", arg);
        } else if ((rest = SkipPrefixCI(arg, "-std="))) {
            // Each mode starts from the default flags, so -K and -F switches must follow -std= to
            // adjust it; ahead of it they are undone.
            KETL_ResetCompilerFlags();
            if (!ApplyStdMode(rest)) CmdlineWarning("Unrecognised std parameter (%s)", arg);
        } else if ((rest = SkipPrefixCI(arg, "-state-fps="))) {
            // Text without a number gives 0, the same value that -Fno-emulate-state sets.
            ketl_framerate = (float)atof(rest);
        } else if ((rest = SkipPrefixCI(arg, "-F"))) {
            const char *name = SplitNo(rest, &on);
            compiler_flag_t *row = KETL_FindCompilerFlag(name);
            if (row)
                *row->enabled = on;
            else if (!ApplyExtraFlag(name, on))
                CmdlineWarning("Unrecognised flag parameter (%s)", arg);
        } else if ((rest = SkipPrefix(arg, "-T"))) {
            if (!strcmp(rest, "parse"))
                parseonly = 1;
            else if (!KETL_OPCodeSetTargetName(rest))
                CmdlineWarning("Unrecognised target parameter (%s)", arg);
        } else if (SkipPrefixCI(arg, "-W")) {
            ApplyWarningSwitch(arg, &werror);
        } else if (!strcmp(arg, "-stdout") || !strcmp(arg, "-log") || !strcmp(arg, "-nolog")) {
            // ignored
        } else if ((limit = LimitSwitchIndex(arg)) >= 0) {
            // The value was applied by KETL_SetLimits. Stepping over it here keeps a number such
            // as the one in "-max_regs 5000" from being registered as a source file.
            if (!next)
                CmdlineWarning("Missing value for %s arg", arg);
            else
                i++;
        } else if (!strcmp(arg, "--version")) {
            externs->Printf("%s\n", KETL_VersionBanner());
            // exit below bypasses the closing of the log in KETL_TuiMain, so it is closed here.
            // Arguments after --version are never looked at.
            if (logfile) {
                fclose(logfile);
                logfile = nullptr;
            }
            exit(0);
        } else if (!strcmp(arg, "--help") || !strcmp(arg, "-help")) {
            // the usage is printed by the compile driver
        } else if (arg[0] == '-') {
            CmdlineWarning("Unrecognised parameter (%s)", arg);
        } else {
            if (!KETL_RegisterSourceFile(arg)) CmdlineWarning("too many source filename arguments");
        }
    }

    // Waits until the scan is over so that position doesn't matter: "-Werror -Wextra" also makes
    // errors of the warnings that -Wextra turns on. Ignored warnings stay ignored.
    if (werror)
        for (int w = 0; w <= WARN_MAX; w++)
            if (ketlwarningaction[w]) ketlwarningaction[w] = WA_ERROR;
    // Done last because a -T switch may have changed the target and -std= or -K may have cleared
    // these keywords. For this family they end up on even after "-Kno-loop".
    if (KETL_IsHexen2Family(ketl_targetformat)) {
        keyword_thinktime = 1;
        keyword_until = 1;
        keyword_loop = 1;
    }
}
