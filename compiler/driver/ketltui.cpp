// The command-line build: the host callbacks, the log and colour switches,
// and the choice between one archive mode and a compile.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver.h"

// All console text: standard error, and the log file when one is open.
// Nothing is cut, however long (names and tokens run to thousands of bytes).
int logprintf(const char *fmt, ...) {
    va_list va;
    va_start(va, fmt);
    KETL_FormattedText text(fmt, va);
    va_end(va);
    fputs(text.text, stderr);
    if (logfile) fputs(text.text, logfile);
    return 0;
}

// The host's fatal error: becomes the compiler's fatal error.
void Sys_Error(const char *fmt, ...) {
    std::string text;
    {
        va_list va;
        va_start(va, fmt);
        KETL_FormattedText formatted(fmt, va);
        va_end(va);
        text = formatted.text;
    }
    KETL_Error(ERR_INTERNAL, "%s", text.c_str());
}

static void *KETL_HostAlloc(size_t bytes) { return malloc(bytes); }
static void KETL_HostFree(void *block) { free(block); }

// Fills the slots of the callback table that the compiler calls.
void KETL_FillHostCallbacks(HostCallbacks *cb) {
    memset(cb, 0, sizeof(*cb));
    cb->ReadFile = KETL_ReadFile;
    cb->FileSize = KETL_FileSize;
    cb->WriteFile = KETL_WriteFile;
    cb->Printf = logprintf;
    cb->Sys_Error = Sys_Error;
    cb->MissingFile = Sys_Error;
    cb->Alloc = KETL_HostAlloc;
    cb->Free = KETL_HostFree;
}

static const char *const ketl_archivehelp[] = {
    "Archiving args:\n",
    " -l PACKAGE : List files within a pak or pk3\n",
    " -x PACKAGE [FILENAMES]: Extract files from pak or pk3\n",
    " -p PACKAGE FILENAME: Pipe files from a pak or pk3 to the stdout\n",
    " -z DIRECTORY : Create a spanned pk3 from a 'foo.pk3dir' subdir.\n",
    "     the pk3 itself contains just the file table, actual data will reside in external .p## files which will NOT be overwritten and can be referenced by future revisions to reduce redundancy on future updates\n",
    " -0 DIRECTORY : Create a hybrid pak (uncompressed)\n",
    "     such pak files can also be read with any zip tool without needing special tools to extract (but should not be edited)\n",
    " -9 DIRECTORY : Create a standard pk3\n",
    "     regular compressed zip with limited feature set for greater engine compat\n",
    "Decompiling args:\n",
    " -d FILENAME : decompile a progs (into working directory)\n",
};

// Walks an archive with a callback; false when a fatal error cut it short
// or its directory could not be read (wholly or in part).
static bool KETL_WalkArchive(const unsigned char *blob, size_t len, ketl_entryfn cb) {
    try {
        QC_EnumerateFilesFromBlob(blob, len, cb);
        return !ketl_walkfailed;
    } catch (KETL_CompileAbort &) {
        return false;
    }
}

// An archive held whole in memory: mapped when it can be, else read.
struct KETL_ArchiveData {
    unsigned char *data;
    size_t len;
    bool mapped;
};

// Maps the archive named after an archive switch (reading it when it can't
// be mapped) and makes it known to the run, so that nothing is written over
// it; false after the message when it can't be read, or is too small to be
// an archive at all.
static bool KETL_ReadArchive(const char *name, KETL_ArchiveData *a) {
    a->data = nullptr;
    a->len = 0;
    a->mapped = false;
    KETL_ArchiveRun &run = ketl_archiverun;
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st;
        if (fstat(fd, &st) == 0) {
            run.known = true;
            run.dev = st.st_dev;
            run.ino = st.st_ino;
            if (S_ISREG(st.st_mode) && st.st_size > 0 && (uint64_t)st.st_size <= SIZE_MAX) {
                void *m = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
                if (m != MAP_FAILED) {
                    a->data = (unsigned char *)m;
                    a->len = (size_t)st.st_size;
                    a->mapped = true;
                    run.map = a->data;
                    run.maplength = a->len;
                }
            }
        }
        close(fd);
    }
    if (!a->mapped) {
        int len = 0;
        a->data = KETL_ReadFile(name, nullptr, nullptr, &len, 0);
        a->len = (size_t)len;
    }
    // The walker reads nothing of 21 bytes or fewer, and says nothing of it.
    if (a->data && a->len <= 21) {
        if (a->mapped) munmap(a->data, a->len);
        else free(a->data);
        a->data = nullptr;
    }
    if (!a->data) logprintf("Unable to read %s\n", name);
    if (!run.limitset) run.limit = KETL_DefaultExtractLimit(a->len);
    return a->data != nullptr;
}

// Releases an archive taken by KETL_ReadArchive.
static void KETL_FreeArchive(KETL_ArchiveData *a) {
    if (a->mapped)
        munmap(a->data, a->len);
    else
        free(a->data);
    a->data = nullptr;
    ketl_archiverun.map = nullptr;
    ketl_archiverun.maplength = 0;
}

// Runs the archive mode of the switch at argv[p]; the process exit status:
// 1 when no archive could be read, any entry failed (listed as unreadable,
// or selected and not extracted) or a name asked for selected nothing,
// else 0.
static int KETL_ArchiveMode(int argc, char **argv, int p) {
    const char *archive = argv[p + 1];
    KETL_ArchiveData a;
    KETL_ArchiveRun &run = ketl_archiverun;
    bool ok = true;
    switch (argv[p][1]) {
    case 'l':
        if (!KETL_ReadArchive(archive, &a)) return 1;
        ok = KETL_WalkArchive(a.data, a.len, KETL_FileList);
        logprintf("Total size %lu bytes, %u files\n", totalsize, filecount);
        KETL_FreeArchive(&a);
        return ok && !run.failures ? 0 : 1;
    case 'p':
        extractecho = 1;
        [[fallthrough]];
    case 'x': {
        if (!KETL_ReadArchive(archive, &a)) return 1;
        if (p + 2 >= argc) {
            extractonly = nullptr;
            ok = KETL_WalkArchive(a.data, a.len, KETL_FileExtract);
            KETL_FreeArchive(&a);
            return ok && !run.failures ? 0 : 1;
        }
        // Every name asked for must select something: one that finds
        // nothing fails the run, as an entry that can't be written does.
        bool allfound = true;
        for (int i = p + 2; i < argc && ok && !run.stopped; i++) {
            if (!argv[i]) continue;
            extractonly = argv[i];
            extractonlyfound = 0;
            ok = KETL_WalkArchive(a.data, a.len, KETL_FileExtract);
            if (!extractonlyfound) {
                logprintf("Unable to find file %s\n", argv[i]);
                allfound = false;
            }
        }
        extractonly = nullptr;
        KETL_FreeArchive(&a);
        return ok && allfound && !run.failures ? 0 : 1;
    }
    case 'd': {
        // The decompiler works on a private, NUL-terminated copy.
        int len = 0;
        unsigned char *blob = KETL_ReadFile(archive, nullptr, nullptr, &len, 0);
        if (!blob) {
            logprintf("Unable to read %s\n", archive);
            return 1;
        }
        if ((len >= 4 && !memcmp(blob, "PACK", 4)) || (len >= 2 && !memcmp(blob, "PK", 2))) {
            if (!run.limitset) run.limit = KETL_DefaultExtractLimit((uint64_t)len);
            const char *member = (p + 2 < argc && argv[p + 2]) ? argv[p + 2] : "progs.dat";
            extractonly = member;
            extractonlyfound = 0;
            extractdecomp = 1;
            ok = KETL_WalkArchive(blob, (size_t)len, KETL_FileExtract);
            bool found = extractonlyfound;
            extractonly = nullptr;
            free(blob);
            if (!found) {
                logprintf("Unable to find file %s inside %s\n", member, archive);
                return 1;
            }
            return ok && !run.failures ? 0 : 1;
        }
        // The decompiler writes nothing over the image it reads.
        struct stat st;
        if (stat(archive, &st) == 0) {
            ketl_decomprun.inputknown = true;
            ketl_decomprun.dev = st.st_dev;
            ketl_decomprun.ino = st.st_ino;
        }
        int failures = DoDecompileProgsDat(archive, blob, (size_t)len);
        free(blob);
        return failures ? 1 : 0;
    }
    default: {  // '0', '9', 'z'
        int mode = argv[p][1] == '0' ? 0 : argv[p][1] == '9' ? 1 : 2;
        try {
            return Packager_CompressDir(archive, mode, KETL_PR_PackagerMessage, nullptr) ? 0 : 1;
        } catch (KETL_CompileAbort &) {
            return 1;
        }
    }
    }
}

// A byte count with an optional K, M, G or T (powers of 1024); false when
// the text is none.
static bool KETL_ParseByteCount(const char *text, uint64_t *value) {
    if (!text || *text < '0' || *text > '9') return false;
    errno = 0;
    char *end = nullptr;
    unsigned long long n = strtoull(text, &end, 10);
    if (errno) return false;
    int shift = 0;
    switch (*end) {
    case 'k': case 'K': shift = 10; end++; break;
    case 'm': case 'M': shift = 20; end++; break;
    case 'g': case 'G': shift = 30; end++; break;
    case 't': case 'T': shift = 40; end++; break;
    default: break;
    }
    if (*end || (shift && n > (UINT64_MAX >> shift))) return false;
    *value = (uint64_t)n << shift;
    return true;
}

// Writes the arguments of a compile to the log file.
static void KETL_LogArgs(int argc, char **argv) {
    fputs("Args:", logfile);
    for (int i = 0; i < argc; i++) {
        if (!argv[i]) continue;
        if (strchr(argv[i], ' '))
            fprintf(logfile, " \"%s\"", argv[i]);
        else
            fprintf(logfile, " %s", argv[i]);
    }
    fputs("\n", logfile);
}

// The program: host set-up, switch scan, then an archive mode or a compile.
int KETL_TuiMain(int argc, char **argv) {
    static HostCallbacks callbacks;
    KETL_host host;
    memset(&host, 0, sizeof(host));
    KETL_FillHostCallbacks(&callbacks);
    host.funcs = &callbacks;
    ketlprogfuncs = &host;

    bool log = false, help = false;
    int colour = -1;  // -1 automatic, 0 off, 1 on
    int archivesw = -1;  // position of the first archive switch, the program name included
    for (int i = 0; i < argc; i++) {
        const char *a = argv[i];
        if (!a) continue;
        if (!strcmp(a, "-log"))
            log = true;
        else if (!strcmp(a, "-nolog"))
            log = false;
        else if (!strcmp(a, "-help") || !strcmp(a, "--help"))
            help = true;
        else if (!strcmp(a, "--color=always") || !strcmp(a, "--color"))
            colour = 1;
        else if (!strcmp(a, "--color=never"))
            colour = 0;
        else if (!strcmp(a, "--color=auto"))
            colour = -1;
        else if (!strcmp(a, "-max_extract") && i + 1 < argc) {
            // The most an extraction may write in all: raised (or lowered) here.
            if (!KETL_ParseByteCount(argv[i + 1], &ketl_archiverun.limit)) {
                logprintf("Bad value for -max_extract: %s\n", argv[i + 1] ? argv[i + 1] : "");
                return 1;
            }
            ketl_archiverun.limitset = true;
            i++;
        } else if (a[0] == '-' && strchr("dlxpz09", a[1]) && a[1] && !a[2]) {
            archivesw = i;
            break;
        }
    }

    static const char *const escapes[7] = {"\33[0;m", "\33[0;31m", "\33[0;33m", "\33[0;1;37m",
                                           "\33[0;35m", "\33[0;32m", "\33[0;36m"};
    // Every message goes to standard error, so that stream decides.
    if (colour < 0) colour = isatty(STDERR_FILENO) ? 1 : 0;
    for (int i = 0; i < 7; i++) ketlcol[i] = colour ? escapes[i] : "";

    if (help) {
        for (const char *line : ketl_archivehelp) logprintf("%s", line);
    } else if (archivesw >= 0) {
        if (archivesw + 1 >= argc || !argv[archivesw + 1]) {
            logprintf("archive name not specified\n");
            return 1;
        }
        return KETL_ArchiveMode(argc, argv, archivesw);
    }

    if (log) {
        logfile = fopen("zarnketl.log", "wt");
        if (logfile) KETL_LogArgs(argc, argv);
    }
    int ok = CompileParams(&host, nullptr, argc, argv);
    KETL_CloseProbedFile();
    ketlClearHunk();
    if (logfile) {
        fclose(logfile);
        logfile = nullptr;
    }
    return ok ? 0 : 1;
}
