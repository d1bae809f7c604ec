// The compiler's option vocabulary as plain tables: keyword and flag switches
// (-K, -F and the keyword/flag pragmas), optimisations (-O and the optimise
// pragma) and the names of the warnings (-W and the warning pragma).
#include "ground.h"

// Bit 0x2 (FLAG_ASDEFAULT): on by default; bit 0x10 (FLAG_MIDCOMPILE): the
// keyword and flag pragmas may change it. Rows 0..53 are the keywords in the
// order of the keyword_* switches in ketl.h, rows 54..104 the flags.
#define KW_DEF (FLAG_ASDEFAULT | FLAG_MIDCOMPILE)
#define KW_OFF FLAG_MIDCOMPILE
// Builds a whole row from one bare word, so the switch and its texts can't drift apart:
// KEYWORD(goto, KW_DEF) becomes {&keyword_goto, 0x12, "goto", "Keyword: goto", "Disables the
// 'goto' keyword.", nullptr}. The name is only pasted or turned into a string, and the
// preprocessor doesn't expand such arguments first, so C++ keywords such as int or class work
// here. The fl argument is used plainly and does expand, which is why KW_DEF can be passed. Each
// word needs a variable keyword_<word> already declared, otherwise the row doesn't compile.
#define KEYWORD(name, fl) {&keyword_##name, fl, #name, "Keyword: " #name, "Disables the '" #name "' keyword.", nullptr}

compiler_flag_t compiler_flag[] = {
    KEYWORD(asm, KW_DEF),
    KEYWORD(break, KW_DEF),
    KEYWORD(case, KW_DEF),
    KEYWORD(class, KW_DEF),
    KEYWORD(accessor, KW_DEF),
    KEYWORD(const, KW_DEF),
    KEYWORD(continue, KW_DEF),
    KEYWORD(default, KW_DEF),
    KEYWORD(entity, KW_DEF),
    KEYWORD(enum, KW_DEF),
    KEYWORD(enumflags, KW_DEF),
    KEYWORD(extern, KW_DEF),
    KEYWORD(float, KW_DEF),
    KEYWORD(for, KW_DEF),
    KEYWORD(goto, KW_DEF),
    KEYWORD(int, FLAG_ASDEFAULT),
    KEYWORD(integer, FLAG_ASDEFAULT),
    KEYWORD(double, KW_OFF),
    KEYWORD(long, KW_OFF),
    KEYWORD(short, KW_OFF),
    KEYWORD(char, KW_OFF),
    KEYWORD(signed, KW_OFF),
    KEYWORD(unsigned, KW_DEF),
    KEYWORD(register, KW_OFF),
    KEYWORD(volatile, KW_OFF),
    KEYWORD(noref, KW_DEF),
    KEYWORD(unused, KW_OFF),
    KEYWORD(used, KW_OFF),
    KEYWORD(local, KW_DEF),
    KEYWORD(static, KW_DEF),
    KEYWORD(nonstatic, KW_DEF),
    KEYWORD(ignore, KW_OFF),
    KEYWORD(auto, KW_OFF),
    KEYWORD(nosave, KW_DEF),
    KEYWORD(inline, KW_DEF),
    KEYWORD(strip, KW_DEF),
    KEYWORD(shared, KW_DEF),
    KEYWORD(state, KW_OFF),
    KEYWORD(optional, KW_DEF),
    KEYWORD(inout, KW_OFF),
    KEYWORD(string, KW_DEF),
    KEYWORD(struct, KW_DEF),
    KEYWORD(switch, KW_DEF),
    KEYWORD(thinktime, KW_OFF),
    KEYWORD(until, KW_OFF),
    KEYWORD(loop, KW_OFF),
    KEYWORD(typedef, KW_DEF),
    KEYWORD(union, KW_DEF),
    KEYWORD(var, KW_DEF),
    KEYWORD(vector, KW_DEF),
    KEYWORD(wrap, KW_DEF),
    KEYWORD(weak, KW_DEF),
    KEYWORD(accumulate, KW_OFF),
    KEYWORD(using, KW_OFF),

    {&flag_acc, 0, "acc", "Reacc support", "Reacc-style source lists and syntax.", nullptr},
    {&flag_ketlx, FLAG_MIDCOMPILE, "ketlx", "KETLX syntax", "Accepts the syntax of the ketlx dialect.", nullptr},
    {&keywords_coexist, FLAG_ASDEFAULT | FLAG_MIDCOMPILE, "kce", "Keywords Coexist", "Keywords may also be used as names where that is unambiguous.", nullptr},
    {&output_parms, 0, "parms", "Define offset parms", "Defines RETURN and PARM0..PARM7 as globals at fixed offsets.", nullptr},
    {&autoprototype, 0, "autoproto", "Automatic Prototyping", "Reads the source twice so functions need no prototypes.", nullptr},
    {&writeasm, 0, "wasm", "Dump Assembler", "Writes the generated statements to qc.asm.", nullptr},
    {&flag_guiannotate, FLAG_MIDCOMPILE, "annotate", "Annotate Sourcecode", "Annotates the source with the generated statements.", nullptr},
    {&flag_nullemptystr, FLAG_MIDCOMPILE, "nullemptystr", "Null String Immediates", "Empty string immediates become the null string.", nullptr},
    {&flag_ifstring, FLAG_MIDCOMPILE, "ifstring", "if(string) fix", "Tests strings for emptiness rather than for null in conditions.", nullptr},
    {&flag_iffloat, FLAG_MIDCOMPILE, "iffloat", "if(-0.0) fix", "Treats -0.0 as false in conditions.", nullptr},
    {&flag_ifvector, FLAG_ASDEFAULT | FLAG_MIDCOMPILE, "ifvector", "if('0 1 0') fix", "Tests every component of a vector in conditions.", nullptr},
    {&flag_vectorlogic, FLAG_ASDEFAULT | FLAG_MIDCOMPILE, "vectorlogic", "v&&v||v fix", "Tests every component of vectors used with && and ||.", nullptr},
    {&flag_brokenarrays, FLAG_MIDCOMPILE, "brokenarray", "array[0] omission", "An array named without an index means its first element.", nullptr},
    {&flag_rootconstructor, FLAG_MIDCOMPILE, "rootconstructor", "root constructor first", "Runs the constructor of the root class first.", nullptr},
    {&flag_caseinsensitive, 0, "caseinsens", "Case insensitivity", "Names are matched without regard to case.", nullptr},
    {&flag_laxcasts, FLAG_MIDCOMPILE, "lax", "Lax type checks", "Type mismatches become warnings.", nullptr},
    {&flag_hashonly, FLAG_MIDCOMPILE, "hashonly", "Hash-only constants", "Macros are expanded only after a #.", nullptr},
    {&flag_macroinstrings, FLAG_MIDCOMPILE, "macroinstrings", "Expand macros in strings", "Expands macros inside string literals.", nullptr},
    {&opt_logicops, FLAG_MIDCOMPILE, "lo", "Logic ops", "&& and || stop evaluating once the result is known.", nullptr},
    {&flag_msvcstyle, FLAG_MIDCOMPILE, "msvcstyle", "MSVC-style errors", "Prints diagnostics in the form msvc tools read.", nullptr},
    {&flag_debugmacros, FLAG_MIDCOMPILE, "debugmacros", "Verbose Macro Expansion", "Prints every macro expansion.", nullptr},
    {&flag_filetimes, FLAG_MIDCOMPILE, "filetimes", "Check Filetimes", "Skips the compile when no source is newer than the output.", nullptr},
    {&flag_fasttrackarrays, FLAG_MIDCOMPILE, "fastarrays", "fast arrays where possible", "Uses indexed loads and stores where the target has them.", nullptr},
    {&flag_assume_integer, FLAG_MIDCOMPILE, "assumeint", "Assume Integers", "Numbers without a decimal point are integers.", nullptr},
    {&pr_subscopedlocals, FLAG_MIDCOMPILE, "subscope", "Subscoped Locals", "Locals are visible only within their block.", nullptr},
    {&verbose, FLAG_MIDCOMPILE, "verbose", "Verbose", "Prints more about the compile.", nullptr},
    {&flag_typeexplicit, FLAG_MIDCOMPILE, "typeexplicit", "Explicit types", "Disallows implicit type conversions.", nullptr},
    {&flag_boundchecks, FLAG_ASDEFAULT | FLAG_MIDCOMPILE, "boundchecks", "Enforce Bound Checks", "Checks array indexes at run time.", nullptr},
    {&flag_attributes, FLAG_MIDCOMPILE, "attributes", "[[attributes]]", "Accepts [[attribute]] syntax.", nullptr},
    {&flag_assumevar, FLAG_MIDCOMPILE, "assumevar", "explicit consts", "Initialised globals are variables unless declared const.", nullptr},
    {&flag_dblstarexp, FLAG_MIDCOMPILE, "ssp", "** exponent", "Reads ** as the power operator.", nullptr},
    {&flag_cpriority, FLAG_MIDCOMPILE, "cpriority", "C Operator Priority", "Uses C operator precedence.", nullptr},
    {&flag_assume_double, FLAG_MIDCOMPILE, "assumedouble", "Assume Doubles", "Numbers with a decimal point are doubles.", nullptr},
    {&flag_qcfuncs, FLAG_ASDEFAULT | FLAG_MIDCOMPILE, "qcfuncs", "Parse QC-style funcs", "Accepts QuakeC-style function declarations.", nullptr},
    {&flag_allowuninit, FLAG_MIDCOMPILE, "allowuninit", "Uninitialised Locals", "Locals may be read before they are written.", nullptr},
    {&flag_nopragmafileline, FLAG_MIDCOMPILE, "nofileline", "Ignore #pragma file", "Ignores #pragma file and #pragma line.", nullptr},
    {&flag_utf8strings, FLAG_MIDCOMPILE, "utf8", "Unicode", "String literals are UTF-8.", nullptr},
    {&flag_reciprocalmaths, FLAG_MIDCOMPILE, "reciprocal-math", "Reciprocal Maths", "Division by a constant may become multiplication by its reciprocal.", nullptr},
    {&flag_ILP32, FLAG_MIDCOMPILE, "ILP32", "ILP32 Data Model", "int, long and pointers are 32 bits wide.", nullptr},
    {&flag_undefwordsize, FLAG_MIDCOMPILE, "undefwordsize", "Undefined Word Size", "The target's word size is not fixed.", nullptr},
    {&flag_pointerrelocs, FLAG_MIDCOMPILE, "pointerrelocs", "Initialised Pointers", "Globals may be initialised with pointers.", nullptr},
    {&flag_noreflection, FLAG_MIDCOMPILE, "omitinternals", "Omit Reflection Info", "Leaves out names and definitions the engine does not need.", nullptr},
    {&flag_embedsrc, FLAG_MIDCOMPILE, "embedsrc", "Embed Sources", "Embeds the source files in the output.", nullptr},
    {&flag_dumpfilenames, FLAG_MIDCOMPILE, "dumpfilenames", "Write a .lst file", "Writes the list of files that were compiled.", nullptr},
    {&flag_dumpfields, FLAG_MIDCOMPILE, "dumpfields", "Write a .fld file", "Writes the list of fields.", nullptr},
    {&flag_dumpsymbols, FLAG_MIDCOMPILE, "dumpsymbols", "Write a .sym file", "Writes the list of symbols.", nullptr},
    {&flag_dumpautocvars, FLAG_MIDCOMPILE, "dumpautocvars", "Write a .cfg file", "Writes a config file with every autocvar.", nullptr},
    {&flag_dumplocalisation, FLAG_MIDCOMPILE, "dumplocalisation", "Write a .pot file", "Writes a localisation template.", nullptr},
    {&flag_dumptags, FLAG_MIDCOMPILE, "dumptags", "Write vi's tags file", "Writes a tags file for editors.", nullptr},
    {&flag_dumptags, FLAG_MIDCOMPILE, "tags", "aka dumptags", "Writes a tags file for editors.", nullptr},
    {&flag_dumpopcodes, FLAG_MIDCOMPILE, "dumpopcodes", "Write a .op.inc file with the supported opcodes in C syntax", "Writes the opcodes of the target as C.", nullptr},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr}
};

#undef KEYWORD
#undef KW_DEF
#undef KW_OFF

// Flags bit 0x2 (FLAG_ASDEFAULT): on when no -O level is given.
optimisations_t optimisations[] = {
    {&opt_assignments, "t", 1, FLAG_ASDEFAULT, "assignments", "Stores results straight into the assigned variable.", nullptr},
    {&opt_shortenifnots, "i", 1, FLAG_ASDEFAULT, "shortenifs", "Drops the negation in front of a branch.", nullptr},
    {&opt_nonvec_parms, "p", 1, FLAG_ASDEFAULT, "nonvec_parms", "Copies one word instead of three for scalar arguments.", nullptr},
    {&opt_constant_names, "c", 2, 0, "constant_names", "Strips the names of constants.", nullptr},
    {&opt_constant_names_strings, "cs", 3, 0, "constant_names_strings", "Strips the names of string constants.", nullptr},
    {&opt_dupconstdefs, "d", 1, FLAG_ASDEFAULT, "dupconstdefs", "Merges constants of equal value.", nullptr},
    {&opt_noduplicatestrings, "s", 1, FLAG_ASDEFAULT, "noduplicatestrings", "Stores equal strings once.", nullptr},
    {&opt_locals, "l", 1, 0, "locals", "Strips the names of locals.", nullptr},
    {&opt_function_names, "n", 1, 0, "function_names", "Strips the names of functions the engine does not call.", nullptr},
    {&opt_filenames, "f", 1, 0, "filenames", "Strips the source file names.", nullptr},
    {&opt_overlaptemps, "r", 1, FLAG_ASDEFAULT, "overlaptemps", "Lets temporaries share storage.", nullptr},
    {&opt_constantarithmatic, "a", 1, FLAG_ASDEFAULT, "constantarithmatic", "Folds arithmetic on constants.", nullptr},
    {&opt_precache_file, "pf", 2, 0, "precache_file", "Strips precache_file calls.", nullptr},
    {&opt_return_only, "ro", 2, 0, "return_only", "Drops the final return of functions that return nothing.", nullptr},
    {&opt_compound_jumps, "cj", 2, 0, "compound_jumps", "Jumps straight to the end of a chain of jumps.", nullptr},
    {&opt_stripfunctions, "sf", 3, 0, "strip_functions", "Strips functions that are never referenced.", nullptr},
    {&opt_locals_overlapping, "lo", 2, 0, "locals_overlapping", "Lets the locals of different functions share storage.", nullptr},
    {&opt_vectorcalls, "vc", 4, 0, "vectorcalls", "Passes vector arguments directly.", nullptr},
    {&opt_classfields, "cf", 2, 0, "class_fields", "Lets class fields share storage.", nullptr},
    {&opt_stripunusedfields, "uf", 4, 0, "strip_unused_fields", "Strips fields that are never referenced.", nullptr},
    {nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr}
};

// Puts every keyword and flag switch back to its table default.
void KETL_ResetCompilerFlags(void) {
    for (compiler_flag_t *f = compiler_flag; f->enabled; f++)
        *f->enabled = (f->flags & FLAG_ASDEFAULT) ? 1 : 0;
}

// The keyword or flag row with that abbreviation, ignoring case, or null.
compiler_flag_t *KETL_FindCompilerFlag(const char *abbrev) {
    for (compiler_flag_t *f = compiler_flag; f->enabled; f++)
        if (!QC_strcasecmp(f->abbrev, abbrev)) return f;
    // Reached when the closing row is hit without a match, so a caller has to test the result
    // before using enabled or flags. Abbreviations from the optimisations table aren't searched:
    // "cj" ends up here, although it names an optimisation. The two tables may even use the same
    // abbreviation with different meanings, as with "lo", which gives the logic ops row in this
    // search but stands for locals_overlapping among the optimisations. The caller therefore has
    // to know which kind of option it is reading before it picks a table.
    return nullptr;
}
