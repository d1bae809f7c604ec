// The ground's state between compiles: the reset the compile start and end
// run, the state of a run of up to 8 source files, and its source list.
#include <cstring>

#include "ground.h"

// Every piece of compile state declared in ground.h back to its starting
// value. The hunk is the caller's to clear first; what pointed into it is
// forgotten here. The host, the colours and the hunk block size are set up
// by the entry point for the whole program and stay.
void KETL_ResetGround(void) {
    // The compile settings.
    destfile[0] = 0;
    destfile_explicit = 0;
    compilingrootfile[0] = 0;
    preprocessonly = parseonly = autoprototyped = 0;
    compressoutput = 0;
    KETL_copyright[0] = 0;
    memset(KETL_Packname, 0, sizeof(KETL_Packname));
    KETL_packid = 0;
    bodylessfuncs = 0;
    if (asmfile) {
        fclose(asmfile);
        asmfile = nullptr;
    }
    optres_shortenifnots = optres_overlaptemps = optres_noduplicatestrings = 0;
    optres_constantarithmatic = optres_nonvec_parms = optres_constant_names = 0;
    optres_constant_names_strings = optres_precache_file = optres_filenames = 0;
    optres_assignments = optres_unreferenced = optres_locals = optres_function_names = 0;
    optres_dupconstdefs = optres_return_only = optres_compound_jumps = 0;
    optres_stripfunctions = optres_locals_overlapping = optres_logicops = 0;
    optres_inlines = optres_test1 = optres_test2 = 0;
    accglobalsblock = 0;

    // Hash tables and lookups.
    KETL_UseExactHashes();
    typedeftable = globalstable = localstable = HashTable{};
    floatconstdefstable = stringconstdefstable = stringconstdefstable_trans = HashTable{};

    // Types.
    ketl_typeinfo = nullptr;
    numtypeinfos = 0;
    KETL_type **basetypes[] = {
        &type_void, &type_string, &type_float, &type_double, &type_vector, &type_entity,
        &type_field, &type_function, &type_pointer, &type_integer, &type_uint, &type_int64,
        &type_uint64, &type_variant, &type_sint8, &type_uint8, &type_sint16, &type_uint16,
        &type_invalid, &type_floatfield, &type_intpointer, &type_floatpointer,
        &type_floatfunction, &type_bfloat, &type_bint};
    for (KETL_type **t : basetypes) *t = nullptr;
    memset(pr_parm_names, 0, sizeof(pr_parm_names));

    // Options, limits and targets.
    for (compiler_flag_t *f = compiler_flag; f->enabled; f++) *f->enabled = 0;
    for (optimisations_t *o = optimisations; o->enabled; o++) *o->enabled = 0;
    flag_brokenifstring = 0;
    memset(ketlwarningaction, 0, sizeof(ketlwarningaction));
    MAX_REGS = MAX_STRINGS = MAX_GLOBALS = MAX_FIELDS = MAX_STATEMENTS = 0;
    MAX_FUNCTIONS = maxtypeinfos = max_temps = MAX_CONSTANTS = 0;
    ketl_framerate = 0;
    ForcedCRC = 0;
    defaultstatic = defaultnoref = defaultnosave = 0;
    ketl_nopragmaoptimise = 0;
    ketl_targetformat = TARGET_STANDARD;
    ketl_targetversion = 0;
    memset(ketl_opcodevalid, 0, sizeof(ketl_opcodevalid));
    memset(priority_class, 0, sizeof(priority_class));
    memset(opcodeprioritized, 0, sizeof(opcodeprioritized));
    opcodeprioritizedstamp++;

    // Text utilities, loaded files, output slots and the string table.
    PRBigShort = PRLittleShort = nullptr;
    PRBigLong = PRLittleLong = nullptr;
    PRBigFloat = PRLittleFloat = nullptr;
    ketl_token[0] = 0;
    ketl_sourcefile = nullptr;
    KETL_CloseOutputSlots();
    strings = nullptr;
    strofs = 0;
    KETL_ResetStringTails();

    // The program tables.
    statements = nullptr;
    functions = nullptr;
    ketl_pr_globals = nullptr;
    ketl_globals = fields = nullptr;
    precache_sound = precache_model = precache_texture = precache_file = nullptr;
    numstatements = numfunctions = numpr_globals = numglobaldefs = numfielddefs = 0;
    numsounds = nummodels = numtextures = numfiles = 0;
    pr = KETL_pr_info{};
    def_ret = KETL_def{};
    for (KETL_def &d : def_parms) d = KETL_def{};
    memset(extra_parms, 0, sizeof(extra_parms));

    // The reading position, the function being compiled and the messages.
    pr_readpos = KETL_ReadPos{};
    s_filen = "";
    s_unitn = "";
    KETL_ResetFuncState();
    pr_error_count = pr_warning_count = 0;
    errorscope = nullptr;

    // The callbacks into higher layers; the compile start installs them again.
    ketl_purgetemps = nullptr;
    ketl_printmacrochain = nullptr;
    ketl_operandtext = nullptr;
}

// The state that lives for a whole run: CompileParams and the embedding
// entry start every run with it.
void KETL_ResetRun(void) {
    memset(sourcefileslist, 0, sizeof(sourcefileslist));
    numsourcefiles = currentsourcefile = 0;
    myargc = 0;
    myargv = nullptr;
    errorfile[0] = 0;
    errorline = 0;
    ketl_asmopened = 0;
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
