// The compile driver: prepares each compile from the command line, chooses
// the sources, drives the lexer and parser one step at a time, finishes the
// compile and unwinds the whole compile on a fatal error.
#include <sys/stat.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "driver.h"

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

// The driver's own compile state back to its starting value.
static void KETL_ResetDriver(void) {
    KETL_StopReadAhead();
    ketl_compileactive = 0;
    ketlmsourcedir[0] = 0;
    ketlmprogsdat[0] = 0;
    ketlmsrc = ketlmsrc_start = nullptr;
    ketlmline = ketlmline_start = 0;
    newstylesource = 0;
}

// Every layer's compile state back to its starting value, lowest first. The
// hunk is cleared before; whatever pointed into it is forgotten here, the
// heap lists of the layers are freed, the open files closed.
static void KETL_ResetCompileState(void) {
    KETL_ResetGround();
    KETL_PR_ResetLexer();
    KETL_ResetCodegen();
    KETL_PR_ResetParser();
    KETL_ResetProgs();
    KETL_ResetDriver();
}

// The callbacks through which the lower layers reach the higher ones.
static void KETL_InstallLayerHooks(void) {
    ketl_purgetemps = KETL_PurgeTemps;
    ketl_printmacrochain = KETL_PR_PrintMacroChain;
    ketl_compileunit = KETL_Include;
    ketl_importprogs = KETL_ImportProgs;
    ketl_operandtext = KETL_VarAtOffset;
}

// The compile start: a fresh hunk, every piece of compile state at its
// starting value (the error scope, the include directories, the jump
// lists, ...), the layers wired together. The state of the run (source list,
// command line, first error) stays.
int PreCompile(void) {
    ketlClearHunk();
    KETL_ResetCompileState();
    KETL_InstallLayerHooks();
    ketlHunkExtend(0);
    return 1;
}

// The compile end: the hunk and everything else the compile owned released
// (the preprocessor closed, the parser's lists freed, the assembly listing
// closed), every piece of compile state at its starting value again but the
// counts of errors and warnings: they are the compile's result, which the
// driver reads after the end (the next compile start clears them).
void PostCompile(void) {
    int errors = pr_error_count, warnings = pr_warning_count;
    ketlClearHunk();
    KETL_ResetCompileState();
    pr_error_count = errors;
    pr_warning_count = warnings;
}

namespace {

// Runs a compile step on the compile's own stack: the step's result comes
// back through the record.
template <typename Step>
int OnCompileStack(Step step) {
    struct Call {
        Step *step;
        int result;
    } call = {&step, 0};
    KETL_RunOnCompileStack([](void *p) {
        Call *c = (Call *)p;
        c->result = (*c->step)();
    }, &call);
    return call.result;
}

int RunCompile(KETL_host *host, ketl_yieldfn yield, int argc, char **argv) {
    ketlprogfuncs = host;
    KETL_ResetRun();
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

int BeginCompile(KETL_host *host, int argc, char **argv) {
    ketlprogfuncs = host;
    KETL_ResetRun();
    try {
        return KETL_main(argc, argv) != 0;
    } catch (KETL_CompileAbort &) {
    } catch (KETL_ParseAbort &) {
    }
    ketl_compileactive = 0;  // its hunk is gone: a further Comp_Continue does nothing
    PostCompile();
    return 0;
}

int ContinueCompile(KETL_host *host) {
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

}  // namespace

// Runs a whole compile of the arguments; 1 when no error was counted.
int CompileParams(KETL_host *host, ketl_yieldfn yield, int argc, char **argv) {
    return OnCompileStack([&] { return RunCompile(host, yield, argc, argv); });
}

// Embedding entry: prepares a compile; the host then calls Comp_Continue.
int Comp_Begin(KETL_host *host, int argc, char **argv) {
    return OnCompileStack([&] { return BeginCompile(host, argc, argv); });
}

// Embedding entry: one step; 1 while the compile goes on.
int Comp_Continue(KETL_host *host) {
    return OnCompileStack([&] { return ContinueCompile(host); });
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

// Sets the output file name to the two parts one after the other. A name
// that does not fit is the fatal error: a cut name would write another file.
void KETL_SetDestFile(const char *first, const char *second) {
    int n = snprintf(destfile, sizeof(destfile), "%s%s", first, second);
    if (n < 0 || (size_t)n >= sizeof(destfile)) {
        destfile[0] = 0;
        KETL_Error(ERR_OUTPUTFILE, "Output file name too long: %s%s", first, second);
    }
}

// The command-line host reads the files of the source list ahead, under the
// names the include search will try first for them (its entries as the list
// is read, each beside the list). A name the search asks for in another
// form, or never, is only read in vain.
static void ReadListAhead(void) {
    std::vector<std::string> paths;
    char saved[sizeof(ketl_token)];
    memcpy(saved, ketl_token, sizeof(saved));
    char path[4096];
    for (char *p = KETL_COM_Parse(ketlmsrc); p; p = KETL_COM_Parse(p))
        if (ketl_token[0] && KETL_JoinPaths(path, sizeof(path), ketl_token, compilingrootfile)) paths.push_back(path);
    memcpy(ketl_token, saved, sizeof(saved));
    KETL_StartReadAhead(paths);
}

// Reads the output name of a source list; 1 with the compile prepared.
static int KETL_StartSourceList(void) {
    newstylesource = 0;
    ketlmline = pr_source_line = 1;
    pr_file_p = ketlmsrc;
    KETL_PR_LexWhitespace(1);
    KETL_PR_SimpleGetToken();
    if (!pr_file_p || !*pr_file_p) KETL_Error(ERR_NOOUTPUTNAME, "No destination filename.  ketl -help for info.");
    KETL_SourceListOutputName(ketlmprogsdat, pr_token, destfile, sizeof(destfile));
    const char *o = KETL_ReadParm("-o");
    if (o && *o != '-') KETL_SetDestFile(o, "");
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
    if (externs->ReadFile == KETL_ReadFile) ReadListAhead();
    return 1;
}

// The options and tables of a compile from the command line (steps 3 to 8
// of its preparation); PreCompile has put every other piece of state at its
// starting value.
void KETL_PrepareOptions(int argc, char **argv) {
    SetEndian();
    ketl_compileactive = 1;
    myargc = argc;
    myargv = argv;

    KETL_SetLimits();
    KETL_ResetCompilerFlags();
    KETL_SetDefaultProperties();
    if (parseonly) autoprototype = 1;
    KETL_PurgeTemps();

    KETL_AllocTables();
    KETL_PR_ClearImmediateString();
}

// The program's reserved entries, base types and reserved globals (steps 11
// to 14 of a compile's preparation).
void KETL_PrepareProgram(void) {
    numstatements = 1;
    numfunctions = 1;
    numglobaldefs = 1;
    numfielddefs = 1;
    strofs = 2;
    KETL_ResetStringTails();
    KETL_MakeReservedDefs();
    KETL_PR_ResetErrorScope();

    KETL_MakeBaseTypes();

    if (output_parms) {
        numpr_globals = 1;
        KETL_def *d = KETL_PR_GetDef(type_vector, "RETURN", nullptr, ALLOCATE_CREATE, 0, 0);
        d->flags |= DEFF_USED;
        for (int i = 0; i < 8; i++) {
            char name[16];
            snprintf(name, sizeof(name), "PARM%i", i);
            d = KETL_PR_GetDef(type_vector, ketlHunkStrdup(name), nullptr, ALLOCATE_CREATE, 0, 0);
            d->flags |= DEFF_USED;
        }
    } else
        numpr_globals = 28;

    // The command line's own warnings counted so far are not the program's.
    pr_error_count = 0;
    pr_warning_count = 0;
    KETL_PrioritiseOpcodes();
    KETL_PR_ClearGrabMacros(0);
}

// Prepares one source file's compile; 0 when every source file is done.
int KETL_main(int argc, char **argv) {
    for (auto &c : ketlcol)
        if (!c) c = "";

    if (numsourcefiles && numsourcefiles == currentsourcefile) {
        numsourcefiles = 0;
        return 0;
    }
    if (!numsourcefiles) currentsourcefile = 0;
    PreCompile();
    // Until a file is read, messages and fatal errors name the command line.
    s_filen = "cmdline";

    KETL_PrepareOptions(argc, argv);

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
        KETL_UseInsensitiveHashes();
    }
    if (*ketlmsourcedir) externs->Printf("Source directory: %s\n", ketlmsourcedir);

    KETL_PrepareProgram();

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
            KETL_Error(ERR_BADFILE, "Couldn't find any qc files.");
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
        if (!asmfile) KETL_Error(ERR_INTERNAL, "Couldn't open file for asm output.");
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
            char root[sizeof(compilingrootfile)];
            snprintf(root, sizeof(root), "%s", compilingrootfile);
            StripExtension(root);
            KETL_SetDestFile(root, ".qco");
            const char *o = KETL_ReadParm("-o");
            if (o && *o != '-') KETL_SetDestFile(ketlmsourcedir, o);
            singleroot = true;
        } else
            singleroot = ketl_token[0] == '#';
    }

    if (!singleroot) return KETL_StartSourceList();

    if (flag_filetimes) KETL_PR_Warning(WARN_GENERAL, compilingrootfile, 0, "-ffiletimes unsupported with this input");
    pr_source_line = 1;
    newstylesource = 1;
    ketlmsrc_start = ketlmsrc;
    ketlmline = 1;
    StartNewStyleCompile();
    return 1;
}

// Starts reading the root text of a single-root compile.
void StartNewStyleCompile(void) {
    for (;;) {
        try {
            compilingfile = ketlmprogsdat;
            s_filen = ketlHunkStrdup(compilingfile);
            s_filed = KETL_FileNameString(compilingfile);
            pr_file_p = ketlmsrc;
            pr_source_line = 0;
            ketl_unitexpansions = 0;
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

// One top-level step of a single-root compile.
void new_KETL_ContinueCompile(void) {
    try {
        if (pr_token_type == tt_eof) {
            KETL_PR_ReportOpenConditions(0);
            if (pr_error_count) KETL_Error(ERR_GENERAL, "%i errors have occured\n", pr_error_count);
            if (autoprototype && !parseonly) {
                ketlmsrc = ketlmsrc_start;
                s_filen = ketlHunkStrdup(compilingfile);
                s_filed = KETL_FileNameString(compilingfile);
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
        if (preprocessonly) {
            KETL_PrintPreprocessed(false);
            KETL_PR_Lex();
        } else
            KETL_PR_ParseDefs(nullptr, 0);
    } catch (KETL_ParseAbort &) {
        pr_error_count++;
        KETL_Error(ERR_GENERAL, "%i errors have occured\n", pr_error_count);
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
            KETL_Error(ERR_INTERNAL, "Syntax error\n");
        return;
    }

    pr_file_p = ketlmsrc;
    s_filen = compilingrootfile;
    s_filed = 0;
    pr_source_line = ketlmline;
    // Directive lines between the entries run (the decompiler's source lists
    // carry a pragma).
    KETL_PR_LexWhitespace(0);
    char *next = pr_file_p ? KETL_COM_Parse(pr_file_p) : nullptr;
    if (next) {
        char entry[1024];
        snprintf(entry, sizeof(entry), "%s", ketl_token);
        ketlmsrc = next;
        ketlmline = pr_source_line;
        try {
            KETL_FindBestInclude(entry, compilingrootfile, 2);
        } catch (KETL_ParseAbort &) {
            if (++pr_error_count > 10) KETL_Error(ERR_GENERAL, "%i errors have occured\n", pr_error_count);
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
        if (pr_error_count) KETL_Error(ERR_GENERAL, "compilation errors");

        bool failed = false;
        for (KETL_def *d = pr.def_head.next; d; d = d->next) {
            if (!d->type) continue;
            if (d->type->type == ev_field && !d->symboldata) KETL_PR_FinishFieldDef(d);
            if (d->type->type != ev_function || !d->constant || d->symbolheader != d) continue;
            if (d->flags & DEFF_ISEXTERN) {
                if (ketl_targetformat != TARGET_ZARN && ketl_targetformat != TARGET_ZARNDEBUG &&
                    ketl_targetformat != TARGET_ZARNH2) {
                    KETL_PR_Warning(ERR_MISSINGFUNCTION, d->filen, d->line, "extern is not supported with this target format");
                    KETL_PR_ParsePrintDef(ERR_MISSINGFUNCTION, d);
                    failed = true;
                }
                bodylessfuncs = 1;
                continue;  // its body lives in the engine, not in this image
            }
            if (d->flags & DEFF_INITIALISED) continue;
            // An accessor names the array it belongs to (aliased).
            if (!strncmp(d->name, "ArrayGet*", 9) && d->aliased) {
                KETL_PR_EmitArrayGetFunction(d, d->aliased);
                pr_scope = nullptr;
            } else if (!strncmp(d->name, "ArraySet*", 9) && d->aliased) {
                KETL_PR_EmitArraySetFunction(d, d->aliased);
                pr_scope = nullptr;
            } else if (KETL_type *cls = !strncmp(d->name, "spawnfunc_", 10) ? KETL_TypeForName(d->name + 10) : nullptr;
                       cls && cls->type == ev_entity) {
                KETL_PR_EmitClassFromFunction(d, cls);
                pr_scope = nullptr;
            } else if (!(d->flags & DEFF_NOREF) || (d->flags & DEFF_KEPT)) {
                KETL_PR_Warning(ERR_MISSINGFUNCTION, d->filen, d->line, "function %s has no body", d->name);
                KETL_PR_ParsePrintDef(ERR_MISSINGFUNCTION, d);
                failed = true;
                bodylessfuncs = 1;
            }
        }
        if (failed) KETL_Error(ERR_GENERAL, "compilation errors");

        unsigned short crc = KETL_PR_WriteProgdefs();
        if (pr_error_count) KETL_Error(ERR_GENERAL, "compilation errors");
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
        KETL_Error(ERR_INTERNAL, "%s", "");
    }
    ketl_compileactive = 0;
}
