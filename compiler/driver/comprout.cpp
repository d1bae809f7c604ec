// The compile driver: prepares each compile from the command line, chooses
// the sources, drives the lexer and parser one step at a time, finishes the
// compile and unwinds the whole compile on a fatal error.
#include <sys/stat.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "../codegen/codegen.h"
#include "../lex/lex.h"
#include "../parser/parser.h"
#include "ketl.h"

#ifndef KETL_BUILD_ID
#define KETL_BUILD_ID "dev"
#endif
#ifndef KETL_BUILD_DATE
#define KETL_BUILD_DATE "unknown"
#endif

// The banner printed before the first source file and by --version.
const char *KETL_VersionBanner(void) {
    return "ZARNKETL: " KETL_BUILD_ID " (" KETL_BUILD_DATE ")";
}

// Prints through the host's console slot; before any host is set (unit
// tests of lone pieces) the text goes straight to standard error.
static void KETL_HostPrintf(const char *fmt, ...) KETL_PRINTF(1, 2);
static void KETL_HostPrintf(const char *fmt, ...) {
    char text[2048];
    va_list va;
    va_start(va, fmt);
    vsnprintf(text, sizeof(text), fmt, va);
    va_end(va);
    if (ketlprogfuncs && ketlprogfuncs->funcs && ketlprogfuncs->funcs->Printf)
        ketlprogfuncs->funcs->Printf("%s", text);
    else
        fputs(text, stderr);
}

// Records the location of the first fatal error of a run.
void editbadfile(const char *file, int line) {
    if (*errorfile) return;
    snprintf(errorfile, sizeof(errorfile), "%s", file ? file : "");
    errorline = line;
}

// The fatal compile error: prints, records the location, drops the rest of
// the run's source files and unwinds the whole compile. Uses only the C
// library so that it stays safe to call from any unfinished piece.
void KETL_Error(int code, const char *fmt, ...) {
    (void)code;
    static char msg[2048];
    va_list va;
    va_start(va, fmt);
    vsnprintf(msg, sizeof(msg), fmt, va);
    va_end(va);
    KETL_HostPrintf("\n************ ERROR ************\n%s\n", msg);
    editbadfile(s_filen, pr_source_line);
    numsourcefiles = 0;
    throw KETL_CompileAbort{};
}

// A piece of the compiler that this build does not have yet.
void KETL_NotBuilt(const char *what) {
    KETL_Error(96, "%s is not built yet", what);
}

// Adds a name to the run's source list; 0 when the list is full.
int KETL_RegisterSourceFile(const char *name) {
    for (int i = 0; i < numsourcefiles; i++)
        if (!strcmp(sourcefileslist[i], name)) return 1;
    if (numsourcefiles >= KETL_MAX_SOURCEFILES) return 0;
    snprintf(sourcefileslist[numsourcefiles], sizeof(sourcefileslist[0]), "%s", name);
    numsourcefiles++;
    return 1;
}

// Starts a compile with a fresh hunk.
int PreCompile(void) {
    KETL_PR_ResetErrorScope();
    ketlClearHunk();
    ketlHunkExtend(0);
    return 1;
}

// Releases everything one compile owned.
void PostCompile(void) {
    ketlClearHunk();
    s_filen = "";  // the name lived in the hunk
    s_unitn = "";
    KETL_PR_CloseProcessor();
    KETL_Cleanup();
    if (asmfile) {
        fclose(asmfile);
        asmfile = nullptr;
    }
}

// Runs a whole compile of the arguments; 1 when no error was counted.
int CompileParams(KETL_host *host, ketl_yieldfn yield, int argc, char **argv) {
    ketlprogfuncs = host;
    errorfile[0] = 0;
    try {
        if (!KETL_main(argc, argv)) {
            PostCompile();
            return 0;
        }
        while (ketl_compileactive) {
            if (yield) yield();
            KETL_ContinueCompile();
        }
        PostCompile();
        return pr_error_count == 0;
    } catch (KETL_CompileAbort &) {
    } catch (KETL_ParseAbort &) {
        // A parse error raised where no parse step was in force ends the compile.
    }
    ketl_compileactive = 0;  // nothing of the unwound compile may run again
    PostCompile();
    if (*errorfile) externs->Printf("Error in %s on line %i\n", errorfile, errorline);
    return 0;
}

// Embedding entry: prepares a compile; the host then calls Comp_Continue.
int Comp_Begin(KETL_host *host, int argc, char **argv) {
    ketlprogfuncs = host;
    errorfile[0] = 0;
    try {
        return KETL_main(argc, argv) != 0;
    } catch (KETL_CompileAbort &) {
    } catch (KETL_ParseAbort &) {
    }
    ketl_compileactive = 0;  // its hunk is gone: a further Comp_Continue does nothing
    PostCompile();
    return 0;
}

// Embedding entry: one step; 1 while the compile goes on.
int Comp_Continue(KETL_host *host) {
    ketlprogfuncs = host;
    try {
        if (ketl_compileactive) {
            KETL_ContinueCompile();
            if (ketl_compileactive) return 1;
        }
    } catch (KETL_CompileAbort &) {
    } catch (KETL_ParseAbort &) {
    }
    ketl_compileactive = 0;  // its hunk is gone: a further Comp_Continue does nothing
    PostCompile();
    return 0;
}

// Embedding entry: compiles the source list that belongs to a file path.
int CompileFile(KETL_host *host, const char *path) {
    char dir[32], base[32], full[64];
    char *args[6] = {nullptr};
    int argc = 1;
    const char *slash = strrchr(path, '/');
    if (slash && slash > path) {
        snprintf(dir, sizeof(dir), "%.*s", (int)(slash - path), path);
        snprintf(base, sizeof(base), "%s", slash + 1);
        size_t n = strlen(base);
        snprintf(base + (n > 4 ? n - 4 : 0), sizeof(base) - (n > 4 ? n - 4 : 0), ".src");
        args[argc++] = (char *)"-src";
        args[argc++] = dir;
        snprintf(full, sizeof(full), "%s/%s", dir, base);
        if (host->funcs->FileSize(full) > 0) {
            args[argc++] = (char *)"-srcfile";
            args[argc++] = base;
        }
    } else {
        snprintf(base, sizeof(base), "%s", path);
        size_t n = strlen(base);
        snprintf(base + (n > 4 ? n - 4 : 0), sizeof(base) - (n > 4 ? n - 4 : 0), ".src");
        args[argc++] = (char *)"-srcfile";
        args[argc++] = base;
    }
    return CompileParams(host, nullptr, argc, args);
}

// The output name of a source-list compile: the list's first token resolved
// against the list's own directory, keeping leading "../" that reach above it.
void KETL_SourceListOutputName(const char *progsdat, const char *token, char *out, size_t outsize) {
    char dir[2048];
    size_t dirlen = 0;
    for (size_t i = 0; progsdat[i]; i++)
        if (progsdat[i] == '/' || progsdat[i] == '\\') dirlen = i;
    if (dirlen >= sizeof(dir)) dirlen = sizeof(dir) - 1;
    memcpy(dir, progsdat, dirlen);
    dir[dirlen] = 0;
    if (!strchr(progsdat, '/') && !strchr(progsdat, '\\')) dir[0] = 0;

    int ups = 0;
    for (;;) {
        if (!strncmp(token, "./", 2))
            token += 2;
        else if (!strncmp(token, "../", 3)) {
            token += 3;
            ups++;
        } else
            break;
    }
    for (; ups > 0 && *dir; ups--) {
        char *cut = strrchr(dir, '/');
        char *cut2 = strrchr(dir, '\\');
        if (cut2 > cut) cut = cut2;
        if (cut)
            *cut = 0;
        else
            *dir = 0;
    }
    if (*dir) {
        if (ups) {
            *dir = 0;
            ups--;
        } else
            QC_strlcat(dir, "/", sizeof(dir));
    }
    char rest[1024];
    snprintf(rest, sizeof(rest), "%s", token);
    QC_strlcat(dir, rest, sizeof(dir));

    out[0] = 0;
    for (; ups > 0; ups--)
        if (strlen(out) + 3 + strlen(dir) < 1024) QC_strlcat(out, "../", outsize);
    QC_strlcat(out, dir, outsize);
}

static const char *const ketl_compilehelp[] = {
    "Compile args:\n",
    " -src <DIRECTORY> : look for the progs.src and qc files in a different directory\n",
    " -srcfile <PATH> : explicit path for your starting .src file\n",
    " -O0 : disable optimisations\n",
    " -O1 : optimise for size\n",
    " -O2 : optimise more - some behaviours may change\n",
    " -O3 : optimise lots - experimental or non-future-proof\n",
    " -O<NAME> : enable an optimisation\n",
    " -Ono-<NAME> : disable optimisations\n",
    " -K[no-]<KEYWORD> : activate or deactivate a keyword\n",
    "     note that inactive keywords can still be used via __keyword\n",
    " -Wall : give a stupid number of warnings\n",
    " -T<TARGET> : set an output format\n",
    "     q1, h2, qtest, zarn_5768, dp, kk7\n",
    " -F[no-]<FLAG> : Enable or disable some flagged setting\n",
    "     wasm : causes ZARNKETL to dump all asm to qc.asm\n",
    "     autoproto : enable automatic prototyping\n",
    "     subscope : make locals specific to their subscope\n",
    "     assumeint : don't force immediates to floats, preserving precision\n",
    "     dumpautocvars : write a .cfg containing all autocvars, to be inserted into your mod's default.cfg file\n",
    "     dumplocalisation : write a localisation template file\n",
    "     dumpopcodes : write an opcodes file\n",
    " -D<MACRO>=<VALUE> : define a preprocessor macro via the commandline\n",
    " -I<PATH> : specify an alternative path to search for includes\n",
    " -std=<STD> : change default settings to be more accepting of code for other compilers\n",
    "     ketl(vanilla), hcc(hexen2), C, ketlx, reacc(for nehahra)\n",
};

// Allocates a zero-filled hash table with its chain heads from the hunk.
static void KETL_NewTable(HashTable *table, int buckets) {
    Hash_InitTable(table, buckets, ketlHunkAlloc(sizeof(HashBucket *) * (size_t)buckets));
}

// Allocates the per-compile tables and empties the program record.
static void KETL_AllocTables(void) {
    strings = (char *)ketlHunkAlloc((size_t)MAX_STRINGS);
    strofs = 2;
    statements = (KETL_statement *)ketlHunkAlloc(sizeof(KETL_statement) * (size_t)MAX_STATEMENTS);
    numstatements = 0;
    functions = (KETL_function *)ketlHunkAlloc(sizeof(KETL_function) * (size_t)MAX_FUNCTIONS);
    numfunctions = 0;
    ketl_pr_globals = (uint32_t *)ketlHunkAlloc(sizeof(uint32_t) * ((size_t)MAX_LOCALS + MAX_REGS + MAX_TEMPS));
    numpr_globals = 0;
    ketl_globals = (KETL_ddef32 *)ketlHunkAlloc(sizeof(KETL_ddef32) * (size_t)MAX_GLOBALS);
    numglobaldefs = 0;
    fields = (KETL_ddef32 *)ketlHunkAlloc(sizeof(KETL_ddef32) * (size_t)(MAX_FIELDS > 0 ? MAX_FIELDS : 1));
    numfielddefs = 0;
    precache_sound = (KETL_precache *)ketlHunkAlloc(sizeof(KETL_precache) * MAX_PRECACHE);
    precache_model = (KETL_precache *)ketlHunkAlloc(sizeof(KETL_precache) * MAX_PRECACHE);
    precache_texture = (KETL_precache *)ketlHunkAlloc(sizeof(KETL_precache) * MAX_PRECACHE);
    precache_file = (KETL_precache *)ketlHunkAlloc(sizeof(KETL_precache) * MAX_PRECACHE);
    numsounds = nummodels = numtextures = numfiles = 0;
    ketl_typeinfo = (KETL_type *)ketlHunkAlloc(sizeof(KETL_type) * (size_t)maxtypeinfos);
    numtypeinfos = 0;

    KETL_NewTable(&typedeftable, 1024);
    KETL_NewTable(&globalstable, MAX_REGS / 2);
    KETL_NewTable(&localstable, 128);
    KETL_NewTable(&floatconstdefstable, MAX_REGS / 2 + 1);
    KETL_NewTable(&stringconstdefstable, MAX_REGS / 2);
    KETL_NewTable(&stringconstdefstable_trans, 1000);

    KETL_PR_ClearImmediateString();
    memset(&pr, 0, sizeof(pr));
    pr.def_tail = &pr.def_head;
    pr.local_tail = &pr.local_head;
    memset(extra_parms, 0, sizeof(extra_parms));
}

// Creates the base types every compile starts with.
void KETL_MakeBaseTypes(void) {
    type_void = KETL_PR_NewType("void", ev_void, 1);
    type_string = KETL_PR_NewType(flag_qcfuncs ? "string" : "__string", ev_string, 1);
    type_float = KETL_PR_NewType("float", ev_float, 1);
    type_double = KETL_PR_NewType("__double", ev_double, 1);
    type_vector = KETL_PR_NewType(flag_qcfuncs ? "vector" : "__vector", ev_vector, 1);
    type_entity = KETL_PR_NewType(flag_qcfuncs ? "entity" : "__entity", ev_entity, 1);
    type_field = KETL_PR_NewType("__field", ev_field, 0);
    type_field->aux_type = type_void;
    type_function = KETL_PR_NewType("__function", ev_function, 0);
    type_function->aux_type = type_void;
    type_pointer = KETL_PR_NewType("__pointer", ev_pointer, 0);
    type_integer = KETL_PR_NewType("__int32", ev_integer, 1);
    type_uint = KETL_PR_NewType("__uint32", ev_uint, 1);
    type_int64 = KETL_PR_NewType("__int64", ev_int64, 1);
    type_uint64 = KETL_PR_NewType("__uint64", ev_uint64, 1);
    type_variant = KETL_PR_NewType("__variant", ev_variant, 1);

    // The small integer types are bitfields of a word-sized parent.
    struct {
        KETL_type **slot;
        const char *name;
        KETL_type *parent;
        int bits;
    } small[] = {
        {&type_sint8, "__int8", type_integer, 8},
        {&type_uint8, "__uint8", type_uint, 8},
        {&type_sint16, "__int16", type_integer, 16},
        {&type_uint16, "__uint16", type_uint, 16},
    };
    for (auto &s : small) {
        KETL_type *t = KETL_PR_NewType(s.name, ev_bitfield, 1);
        t->parentclass = s.parent;
        t->size = s.parent->size;
        t->bits = s.bits;
        t->flags = (uint16_t)((t->flags & ~TYPEFL_ALIGN_MASK) | (s.bits << TYPEFL_ALIGN_SHIFT));
        *s.slot = t;
    }

    type_invalid = KETL_PR_NewType("invalid", ev_void, 0);
    type_floatfield = KETL_PR_NewType("__fieldfloat", ev_field, 0);
    type_floatfield->aux_type = type_float;
    type_pointer->aux_type = KETL_PR_NewType("__pointeraux", ev_float, 0);
    type_intpointer = KETL_PR_NewType("__intpointer", ev_pointer, 0);
    type_intpointer->aux_type = type_integer;
    type_floatpointer = KETL_PR_NewType("__floatpointer", ev_pointer, 0);
    type_floatpointer->aux_type = type_float;
    type_floatfunction = KETL_PR_NewType("__floatfunction", ev_function, 0);
    type_floatfunction->aux_type = type_float;
    type_bfloat = KETL_PR_NewType("__bfloat", ev_boolean, 1);
    type_bfloat->parentclass = type_float;
    type_bint = KETL_PR_NewType("__bint", ev_boolean, 1);
    type_bint->parentclass = type_integer;
    KETL_PR_NewType("variant", ev_variant, 1);
    if (*type_string->name != '_') KETL_PR_NewType("__string", ev_string, 1);
    if (*type_vector->name != '_') KETL_PR_NewType("__vector", ev_vector, 1);
    if (*type_entity->name != '_') KETL_PR_NewType("__entity", ev_entity, 1);
    KETL_PR_NewType("__int", ev_integer, 1);
    KETL_PR_NewType("__uint", ev_uint, 1);
}

// Rebuilds the return and parameter definitions at their fixed words.
static void KETL_MakeReservedDefs(void) {
    memset(&def_ret, 0, sizeof(def_ret));
    def_ret.name = "return";
    def_ret.ofs = 1;
    def_ret.symbolsize = 3;
    def_ret.symbolheader = &def_ret;
    for (int i = 0; i < 8; i++) {
        KETL_def *d = &def_parms[i];
        memset(d, 0, sizeof(*d));
        char name[16];
        snprintf(name, sizeof(name), "parm%i", i);
        d->name = ketlHunkStrdup(name);
        d->ofs = 4 + 3 * i;
        d->symbolsize = 3;
        d->symbolheader = d;
    }
}

// Whether the entry of a source list is missing or newer than the output.
static bool KETL_EntryChanged(const char *entry, time_t outputtime) {
    char path[2048];
    const char *slash = strrchr(ketlmprogsdat, '/');
    if (slash)
        snprintf(path, sizeof(path), "%.*s/%s", (int)(slash - ketlmprogsdat), ketlmprogsdat, entry);
    else
        snprintf(path, sizeof(path), "%s", entry);
    struct stat st;
    return stat(path, &st) != 0 || st.st_mtime > outputtime;
}

// Reads the output name of a source list; 1 with the compile prepared.
static int KETL_StartSourceList(void) {
    newstylesource = 0;
    ketlmline = pr_source_line = 1;
    pr_file_p = ketlmsrc;
    KETL_PR_LexWhitespace(1);
    KETL_PR_SimpleGetToken();
    char first[1024];
    snprintf(first, sizeof(first), "%s", pr_token);
    if (!pr_file_p || !*pr_file_p) KETL_Error(117, "No destination filename.  ketl -help for info.");
    KETL_SourceListOutputName(ketlmprogsdat, first, destfile, sizeof(destfile));
    const char *o = KETL_ReadParm("-o");
    if (o && *o != '-') snprintf(destfile, sizeof(destfile), "%s", o);
    ketlmsrc = pr_file_p;
    ketlmline = pr_source_line;

    struct stat outst;
    if (flag_filetimes && stat(destfile, &outst) == 0) {
        const char *changed = nullptr;
        char name[1024];
        for (char *p = KETL_COM_Parse(ketlmsrc); p; p = KETL_COM_Parse(p)) {
            if (KETL_EntryChanged(ketl_token, outst.st_mtime)) {
                snprintf(name, sizeof(name), "%s", ketl_token);
                changed = name;
                break;
            }
        }
        if (!changed) {
            externs->Printf("No changes\n");
            ketl_compileactive = 0;
            return 1;
        }
        externs->Printf("%s changed\n", changed);
    }
    externs->Printf("outputfile: %s\n", destfile);
    ketlmsrc_start = ketlmsrc;
    ketlmline_start = ketlmline;
    return 1;
}

// Prepares one source file's compile; 0 when every source file is done.
int KETL_main(int argc, char **argv) {
    for (auto &c : ketlcol)
        if (!c) c = "";
    s_filen = "cmdline";
    s_unitn = "";
    s_filed = 0;
    pr_source_line = 0;

    if (numsourcefiles && numsourcefiles == currentsourcefile) {
        numsourcefiles = 0;
        return 0;
    }
    if (!numsourcefiles) currentsourcefile = 0;
    PreCompile();

    SetEndian();
    ketl_compileactive = 1;
    myargc = argc;
    myargv = argv;
    pr_scope = nullptr;
    pr_classtype = nullptr;
    pHash_Get = Hash_Get;
    pHash_GetNext = Hash_GetNext;
    pHash_Add = Hash_Add;
    pHash_RemoveData = Hash_RemoveData;

    KETL_SetLimits();
    destfile[0] = 0;
    destfile_explicit = 0;
    compressoutput = 0;
    for (auto &p : KETL_Packname) p[0] = 0;

    for (compiler_flag_t *f = compiler_flag; f->enabled; f++) *f->enabled = (f->flags & FLAG_ASDEFAULT) ? 1 : 0;
    autoprototype = autoprototyped = parseonly = 0;
    preprocessonly = 0;
    KETL_SetDefaultProperties();
    if (parseonly) autoprototype = 1;

    optres_shortenifnots = optres_overlaptemps = optres_noduplicatestrings = 0;
    optres_constantarithmatic = optres_nonvec_parms = optres_constant_names = 0;
    optres_constant_names_strings = optres_precache_file = optres_filenames = 0;
    optres_assignments = optres_unreferenced = optres_locals = optres_function_names = 0;
    optres_dupconstdefs = optres_return_only = optres_compound_jumps = 0;
    optres_stripfunctions = optres_locals_overlapping = optres_logicops = 0;
    optres_inlines = optres_test1 = optres_test2 = 0;
    accglobalsblock = 0;
    tempsused = 0;
    KETL_PurgeTemps();

    KETL_AllocTables();

    static const char *const helpswitches[] = {"/?", "?", "-?", "-help", "--help"};
    for (const char *h : helpswitches) {
        if (KETL_CheckParm(h)) {
            for (const char *line : ketl_compilehelp) externs->Printf("%s", line);
            ketl_compileactive = 0;
            return 1;
        }
    }

    if (flag_caseinsensitive) {
        externs->Printf("Compiling without case sensitivity\n");
        pHash_Get = Hash_GetInsensitive;
        pHash_GetNext = Hash_GetNextInsensitive;
        pHash_Add = Hash_AddInsensitive;
        pHash_RemoveData = Hash_RemoveDataInsensitive;
    }
    if (*ketlmsourcedir) externs->Printf("Source directory: %s\n", ketlmsourcedir);

    numstatements = 1;
    numfunctions = 1;
    numglobaldefs = 1;
    numfielddefs = 1;
    strofs = 2;
    memset(stringtablist, 0, sizeof(stringtablist));
    KETL_MakeReservedDefs();
    KETL_PR_ResetErrorScope();

    KETL_MakeBaseTypes();

    if (output_parms) {
        numpr_globals = 1;
        KETL_def *d = KETL_PR_GetDef(type_vector, "RETURN", nullptr, 1, 0, 0);
        d->flags |= DEFF_USED;
        for (int i = 0; i < 8; i++) {
            char name[16];
            snprintf(name, sizeof(name), "PARM%i", i);
            d = KETL_PR_GetDef(type_vector, ketlHunkStrdup(name), nullptr, 1, 0, 0);
            d->flags |= DEFF_USED;
        }
    } else
        numpr_globals = 28;

    pr_error_count = 0;
    pr_warning_count = 0;
    KETL_PrioritiseOpcodes();
    KETL_PR_ClearGrabMacros(0);

    // Choose the source.
    bool rootfromargs = false;
    if (destfile_explicit && numsourcefiles && currentsourcefile == 0) {
        // Several files named with -o: one root that includes them all.
        char *text = (char *)ketlHunkAlloc(8192);
        for (int i = 0; i < numsourcefiles; i++)
            QC_strlcat(text, qcva("#include \"%s\"\n", sourcefileslist[i]), 8192);
        currentsourcefile = numsourcefiles;
        snprintf(ketlmprogsdat, sizeof(ketlmprogsdat), "cmdline");
        snprintf(compilingrootfile, sizeof(compilingrootfile), "%s", ketlmprogsdat);
        ketlmsrc = text;
        rootfromargs = true;
    } else if (!numsourcefiles) {
        if (flag_acc) {
            externs->Printf("-Facc is not supported on this platform. Please make a progs.src file instead\n");
            KETL_Error(126, "Couldn't find any qc files.");
        }
        const char *qc = KETL_ReadParm("-qc");
        if (!qc) {
            char pre[2048];
            snprintf(pre, sizeof(pre), "%spreprogs.src", ketlmsourcedir);
            qc = externs->FileSize(pre) > 0 ? "preprogs.src" : "progs.src";
        }
        KETL_RegisterSourceFile(qc);
    } else if (currentsourcefile >= numsourcefiles || (destfile_explicit && currentsourcefile > 0)) {
        ketl_compileactive = 0;
        numsourcefiles = 0;
        currentsourcefile = 0;
        return 1;
    }

    if (!rootfromargs) {
        if (currentsourcefile == 0)
            externs->Printf("%s\n", KETL_VersionBanner());
        else
            externs->Printf("-------------------------------------\n");
        const char *slot = sourcefileslist[currentsourcefile++];
        snprintf(ketlmprogsdat, sizeof(ketlmprogsdat), "%s%s", ketlmsourcedir, slot);
        externs->Printf("Source file: %s\n", ketlmprogsdat);
        snprintf(compilingrootfile, sizeof(compilingrootfile), "%s", ketlmprogsdat);
        void *text = nullptr;
        KETL_LoadFile(ketlmprogsdat, &text);
        ketlmsrc = (char *)text;
    }

    if (writeasm) {
        asmfile = fopen("qc.asm", "wb");
        if (!asmfile) KETL_Error(96, "Couldn't open file for asm output.");
    }

    if (ketlmsrc[0] == '#' && ketlmsrc[1] == '!') {
        char *nl = strchr(ketlmsrc, '\n');
        ketlmsrc = nl ? nl : ketlmsrc + strlen(ketlmsrc);
    }

    bool singleroot;
    if (KETL_CheckParm("-E")) {
        preprocessonly = 1;
        singleroot = true;
    } else if (rootfromargs) {
        // Its output is the name given with -o, whatever -qc says.
        singleroot = true;
    } else {
        KETL_COM_Parse(ketlmsrc);
        if (KETL_CheckParm("-qc")) {
            snprintf(destfile, sizeof(destfile), "%s", compilingrootfile);
            StripExtension(destfile);
            QC_strlcat(destfile, ".qco", sizeof(destfile));
            const char *o = KETL_ReadParm("-o");
            if (o && *o != '-') snprintf(destfile, sizeof(destfile), "%s%s", ketlmsourcedir, o);
            singleroot = true;
        } else
            singleroot = ketl_token[0] == '#';
    }

    if (!singleroot) return KETL_StartSourceList();

    if (flag_filetimes) KETL_PR_Warning(0, compilingrootfile, 0, "-ffiletimes unsupported with this input");
    pr_source_line = 1;
    newstylesource = 1;
    ketlmsrc_start = ketlmsrc;
    ketlmline = 1;
    StartNewStyleCompile();
    return 1;
}

// Sets the current file's string-table name, honouring -Ofilenames.
static void KETL_SetFileDef(void) {
    if (opt_filenames) {
        optres_filenames += (int)strlen(compilingfile) + 1;
        s_filed = 0;
    } else
        s_filed = KETL_CopyString(compilingfile);
}

// Starts reading the root text of a single-root compile.
void StartNewStyleCompile(void) {
    for (;;) {
        try {
            compilingfile = ketlmprogsdat;
            s_filen = ketlHunkStrdup(compilingfile);
            KETL_SetFileDef();
            pr_file_p = ketlmsrc;
            pr_source_line = 0;
            KETL_PR_NewLine(0);
            KETL_PR_Lex();
            return;
        } catch (KETL_ParseAbort &) {
            if (++pr_error_count > 10) return;
            KETL_PR_SkipToSemicolon();
            if (pr_token_type == tt_eof) return;
        }
    }
}

// Prints the token stream of a preprocess-only compile up to the end of input.
// Strings are printed quoted, and a blank separates tokens that had white
// space between them whenever no line end was printed, so that the output
// reads back as the same tokens.
static void KETL_PrintPreprocessed(void) {
    static int lastline = 1;
    bool blank = false;
    while (pr_token_type != tt_eof) {
        bool newline = false;
        if (pr_token_line > lastline) {
            for (; lastline < pr_source_line; lastline++) {
                externs->Printf("\n");
                newline = true;
            }
            lastline = pr_source_line + 1;
        }
        if (blank && !newline) externs->Printf(" ");
        KETL_PrintPreprocessedToken();
        blank = KETL_PreprocessedBlankFollows();
        KETL_PR_Lex();
    }
    KETL_PR_Lex();
}

// One top-level step of a single-root compile.
void new_KETL_ContinueCompile(void) {
    try {
        if (pr_token_type == tt_eof) {
            if (pr_error_count) KETL_Error(95, "%i errors have occured\n", pr_error_count);
            if (autoprototype && !parseonly) {
                ketlmsrc = ketlmsrc_start;
                s_filen = ketlHunkStrdup(compilingfile);
                KETL_SetFileDef();
                pr_file_p = ketlmsrc;
                autoprototyped = 1;
                KETL_SetDefaultProperties();
                autoprototype = 0;
                pr_source_line = 0;
                KETL_PR_NewLine(0);
                KETL_PR_Lex();
                return;
            }
            // Preprocess-only output is the whole job: writing an image from a
            // compile that defined nothing would replace a real progs image.
            if (!parseonly && !preprocessonly) KETL_FinishCompile();
            PostCompile();
            if (!KETL_main(myargc, myargv)) ketl_compileactive = 0;
            return;
        }
        pr_scope = nullptr;
        if (preprocessonly)
            KETL_PrintPreprocessed();
        else
            KETL_PR_ParseDefs(nullptr, 0);
    } catch (KETL_ParseAbort &) {
        pr_error_count++;
        KETL_Error(95, "%i errors have occured\n", pr_error_count);
    }
}

// One step of the compile loop.
void KETL_ContinueCompile(void) {
    if (!ketl_compileactive) return;
    if (newstylesource) {
        char *before = pr_file_p;
        do
            new_KETL_ContinueCompile();
        while (currentchunk && ketl_compileactive);
        if (pr_file_p == before && ketl_compileactive && pr_token_type != tt_eof)
            KETL_Error(96, "Syntax error\n");
        return;
    }

    pr_file_p = ketlmsrc;
    s_filen = compilingrootfile;
    s_filed = 0;
    pr_source_line = ketlmline;
    KETL_PR_LexWhitespace(1);
    char *next = KETL_COM_Parse(pr_file_p);
    if (next) {
        char entry[1024];
        snprintf(entry, sizeof(entry), "%s", ketl_token);
        ketlmsrc = next;
        ketlmline = pr_source_line;
        try {
            KETL_FindBestInclude(entry, compilingrootfile, 2);
        } catch (KETL_ParseAbort &) {
            if (++pr_error_count > 10) KETL_Error(95, "%i errors have occured\n", pr_error_count);
        }
        return;
    }

    if (parseonly)
        ketl_compileactive = 0;
    else if (autoprototype) {
        // The second pass reads the list again from its first entry, with
        // the line count of that point, so its messages name the right lines.
        ketlmsrc = ketlmsrc_start;
        ketlmline = ketlmline_start;
        autoprototyped = 1;
        KETL_SetDefaultProperties();
        autoprototype = 0;
        return;
    } else
        KETL_FinishCompile();
    PostCompile();
    if (currentsourcefile < numsourcefiles)
        KETL_main(myargc, myargv);
    else
        ketl_compileactive = numsourcefiles = currentsourcefile = 0;
}

// Finishes a compile that reached the end of its input: generated bodies,
// bodyless-function errors, progdefs CRC, the image and precached files.
void KETL_FinishCompile(void) {
    currentchunk = nullptr;
    try {
        s_filen = "";
        s_filed = 0;
        pr_source_line = 0;
        if (pr_error_count) KETL_Error(95, "compilation errors");

        bool failed = false;
        for (KETL_def *d = pr.def_head.next; d; d = d->next) {
            if (!d->type) continue;
            if (d->type->type == ev_field && !d->symboldata) KETL_PR_FinishFieldDef(d);
            if (d->type->type != ev_function || !d->constant || d->symbolheader != d) continue;
            if (d->flags & DEFF_ISEXTERN) {
                if (ketl_targetformat != TARGET_ZARN && ketl_targetformat != TARGET_ZARNDEBUG &&
                    ketl_targetformat != TARGET_ZARNH2) {
                    KETL_PR_Warning(125, d->filen, d->line, "extern is not supported with this target format");
                    KETL_PR_ParsePrintDef(125, d);
                    failed = true;
                }
                bodylessfuncs = 1;
                continue;  // its body lives in the engine, not in this image
            }
            if (d->flags & DEFF_INITIALISED) continue;
            if (!strncmp(d->name, "ArrayGet*", 9)) {
                KETL_PR_GenerateArrayGetter(d);
                pr_scope = nullptr;
            } else if (!strncmp(d->name, "ArraySet*", 9)) {
                KETL_PR_GenerateArraySetter(d);
                pr_scope = nullptr;
            } else if (KETL_type *cls = !strncmp(d->name, "spawnfunc_", 10) ? KETL_TypeForName(d->name + 10) : nullptr;
                       cls && cls->type == ev_entity) {
                KETL_PR_GenerateSpawnFunction(d, cls);
                pr_scope = nullptr;
            } else if (!(d->flags & DEFF_WEAK) || (d->flags & DEFF_KEPT)) {
                KETL_PR_Warning(125, d->filen, d->line, "function %s has no body", d->name);
                KETL_PR_ParsePrintDef(125, d);
                failed = true;
                bodylessfuncs = 1;
            }
        }
        if (failed) KETL_Error(95, "compilation errors");

        unsigned short crc = KETL_PR_WriteProgdefs();
        if (pr_error_count) KETL_Error(95, "compilation errors");
        int written = KETL_WriteData(crc);
        KETL_CopyFiles();

        if (written) {
            if (verbose > 0) {
                externs->Printf("Compile Complete\n\n");
                const struct {
                    const char *fmt;
                    int value;
                } results[] = {
                    {"optres_shortenifnots %i\n", optres_shortenifnots},
                    {"optres_overlaptemps %i\n", optres_overlaptemps},
                    {"optres_noduplicatestrings %i\n", optres_noduplicatestrings},
                    {"optres_constantarithmatic %i\n", optres_constantarithmatic},
                    {"optres_nonvec_parms %i\n", optres_nonvec_parms},
                    {"optres_constant_names %i\n", optres_constant_names},
                    {"optres_constant_names_strings %i\n", optres_constant_names_strings},
                    {"optres_precache_file %i\n", optres_precache_file},
                    {"optres_filenames %i\n", optres_filenames},
                    {"optres_assignments %i\n", optres_assignments},
                    {"optres_unreferenced %i\n", optres_unreferenced},
                    {"optres_locals %i\n", optres_locals},
                    {"optres_function_names %i\n", optres_function_names},
                    {"optres_dupconstdefs %i\n", optres_dupconstdefs},
                    {"optres_return_only %i\n", optres_return_only},
                    {"optres_compound_jumps %i\n", optres_compound_jumps},
                    {"optres_stripfunctions %i\n", optres_stripfunctions},
                    {"optres_locals_overlapping %i\n", optres_locals_overlapping},
                    {"optres_logicops %i\n", optres_logicops},
                    {"optres_inlines %i\n", optres_inlines},
                    {"optres_test1 %i\n", optres_test1},
                    {"optres_test2 %i\n", optres_test2},
                };
                for (auto &r : results)
                    if (r.value) externs->Printf(r.fmt, r.value);
                externs->Printf("numtemps %u\n", (unsigned)tempsused);
            }
            if (!flag_msvcstyle && verbose >= 0) externs->Printf("Done. %i warnings\n", pr_warning_count);
        }
    } catch (KETL_ParseAbort &) {
        KETL_Error(96, "%s", "");
    }
    ketl_compileactive = 0;
}
