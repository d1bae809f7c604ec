// The list and extract front end of the archive modes: the list and extract
// callbacks with the wildcard matcher, the entry-name check, the name shown
// on the console and the folder creation they use, and the packager's
// message callback.
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive.h"

// The default limit of an extraction's output: 100 times the archive's
// size, and at least 1 GiB. No real archive comes near it; an archive built
// to expand without end (one stream read as many entries) stops there.
uint64_t KETL_DefaultExtractLimit(uint64_t archivesize) {
    uint64_t hundred = archivesize > UINT64_MAX / 100 ? UINT64_MAX : archivesize * 100;
    return hundred > (1ull << 30) ? hundred : (1ull << 30);
}

// An entry name as the console shows it: control characters, DEL, the C1
// controls and bytes that are no UTF-8 become \xHH; the rest stays.
std::string KETL_ShownName(const char *name, size_t length) {
    std::string out;
    out.reserve(length);
    const unsigned char *s = (const unsigned char *)name;
    for (size_t i = 0; i < length;) {
        unsigned char c = s[i];
        unsigned int cp = 0;
        int n = c >= 0x80 ? utf8_check(s + i, &cp) : 1;
        if (n > 0 && (size_t)n > length - i) n = 0;
        bool control = c < 0x20 || c == 0x7F || (n > 1 && cp >= 0x80 && cp < 0xA0);
        if (n <= 0 || control) {
            // One byte at a time: a control's whole sequence is shown byte by byte.
            int bytes = n > 1 ? n : 1;
            for (int k = 0; k < bytes; k++) {
                char hex[8];
                snprintf(hex, sizeof(hex), "\\x%02X", s[i + k]);
                out += hex;
            }
            i += (size_t)bytes;
            continue;
        }
        out.append(name + i, (size_t)n);
        i += (size_t)n;
    }
    return out;
}

// List callback: counts the entry and prints its line. Sizes are 64-bit.
void KETL_FileList(const char *name, const void *compdata, size_t compsize, int method, size_t plainsize) {
    (void)compdata;
    filecount++;
    totalsize += plainsize;
    unsigned long long size = plainsize;
    std::string shown = KETL_ShownName(name);
    if (method == -1) {
        ketl_archiverun.failures++;
        externs->Printf("%s%8llu ERR %s%s\n", KETL_Colour(COL_ERROR), size, shown.c_str(), KETL_Colour(COL_NONE));
    } else if (method < 0) {
        externs->Printf("%s%8llu m%-3i %s%s\n", KETL_Colour(COL_ERROR), size, ~method, shown.c_str(),
                        KETL_Colour(COL_NONE));
    } else if (method == 0 && compsize == plainsize) {
        externs->Printf("%8llu      %s\n", size, shown.c_str());
    } else {
        unsigned long long ratio =
            plainsize ? (unsigned long long)((unsigned __int128)compsize * 100 / plainsize) : 100;
        externs->Printf("%8llu %3llu%% %s\n", size, ratio, shown.c_str());
    }
}

// True when an entry name stays inside the working folder once written:
// not empty, not absolute, no drive letter and no ".." component ('/' and
// '\\' both separate components).
bool KETL_SafeEntryName(const char *name) {
    if (!name || !*name) return false;
    if (name[0] == '/' || name[0] == '\\') return false;
    if (((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z') && name[1] == ':') return false;
    for (const char *s = name; *s;) {
        const char *e = s;
        while (*e && *e != '/' && *e != '\\') e++;
        if (e - s == 2 && s[0] == '.' && s[1] == '.') return false;
        s = *e ? e + 1 : e;
    }
    return true;
}

namespace {

// Where decoded bytes go, and how far the archive's pages were given back.
struct ExtractSink {
    FILE *to;
    const unsigned char *released;       // pages of the mapping before this are given back
};

bool WriteDecoded(void *ctx, const char *data, size_t length) {
    ExtractSink *s = (ExtractSink *)ctx;
    return fwrite(data, 1, length, s->to) == length;
}

// The stored bytes before upto are read: their pages of the archive's
// mapping are given back, so memory does not grow with the entry.
void GiveBackPages(void *ctx, const unsigned char *upto) {
    ExtractSink *s = (ExtractSink *)ctx;
    const KETL_ArchiveRun &run = ketl_archiverun;
    if (!run.map || upto < run.map || upto > run.map + run.maplength) return;
    static const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    uintptr_t from = (uintptr_t)(s->released ? s->released : run.map) & ~(page - 1);
    uintptr_t to = (uintptr_t)upto & ~(page - 1);
    if (from < ((uintptr_t)run.map & ~(page - 1))) from = (uintptr_t)run.map & ~(page - 1);
    if (to > from) madvise((void *)from, to - from, MADV_DONTNEED);
    s->released = upto;
}

// Decodes an entry into a file (or standard output); the word that ends
// its "Extracting" line, or null when all went well. A fatal error of the
// codec has printed why before the word.
const char *DecodeInto(FILE *to, const void *compdata, size_t compsize, int method, size_t plainsize) {
    ExtractSink es = {to, (const unsigned char *)compdata};
    // The stored bytes are read once, front to back: the system may read ahead.
    const KETL_ArchiveRun &run = ketl_archiverun;
    const unsigned char *data = (const unsigned char *)compdata;
    if (run.map && data >= run.map && compsize <= run.maplength - (size_t)(data - run.map)) {
        uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE), from = (uintptr_t)data & ~(page - 1);
        madvise((void *)from, (uintptr_t)data + compsize - from, MADV_SEQUENTIAL);
    }
    QC_DecodeSink sink = {WriteDecoded, GiveBackPages, &es};
    uint32_t crc = 0;
    QC_DecodeResult r;
    try {
        r = QC_DecodeStream(ketlprogfuncs, compsize, plainsize, method, compdata, sink, &crc);
    } catch (KETL_CompileAbort &) {
        r = QC_DECODE_FAILED;
    }
    if (r == QC_DECODE_FAILED) return " read failure\n";
    if (r == QC_DECODE_STOPPED) return " write failure\n";
    if (ketl_entryhascrc && crc != ketl_entrycrc) return " read failure (CRC mismatch)\n";
    return nullptr;
}

// Writes one entry under the working folder; the word for its line.
std::string WriteEntry(const char *name, const void *compdata, size_t compsize, int method, size_t plainsize) {
    KETL_ArchiveRun &run = ketl_archiverun;
    if (!KETL_SafeEntryName(name)) return " write failure\n";
    std::string path(name);
    for (char &c : path)
        if (c == '\\') c = '/';
    KETL_Mkdir(path.c_str());
    if (path.back() == '/') {
        // A folder entry: the folder is all there is to make.
        struct stat st;
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? " done\n" : " write failure\n";
    }
    // Two entries never land on one file, whether they share a name or come
    // to one through our own renaming ('\\' read as '/'): the first stays.
    // One entry selected again (by a second name) is written again.
    auto earlier = run.names.find(path);
    if (earlier != run.names.end() && earlier->second.data != compdata) {
        if (earlier->second.name == name)
            return " refused: " + KETL_ShownName(path.c_str()) +
                   " is written from an earlier entry of that name already\n";
        return " refused: " + KETL_ShownName(path.c_str()) + " is written from the entry " +
               KETL_ShownName(earlier->second.name.c_str()) + " already\n";
    }
    struct stat st;
    if (run.known && stat(path.c_str(), &st) == 0 && st.st_dev == run.dev && st.st_ino == run.ino)
        return " refused: it would overwrite the archive being read\n";

    OutputFile out;
    if (!OutputOpen(&out, path.c_str(), false)) return " write failure\n";
    const char *failed = DecodeInto(out.f, compdata, compsize, method, plainsize);
    if (failed) {
        OutputDiscard(&out);
        return failed;
    }
    if (!OutputCommit(&out, nullptr)) return " write failure\n";
    run.names[path] = {name, compdata};
    return " done\n";
}

}  // namespace

// Extract callback: extracts, pipes or decompiles an entry that the
// extraction name selects. Entries are decoded in pieces straight to their
// file (or standard output), so no entry is held whole in memory; a file
// appears only once its entry decoded whole with the right CRC.
void KETL_FileExtract(const char *name, const void *compdata, size_t compsize, int method, size_t plainsize) {
    KETL_ArchiveRun &run = ketl_archiverun;
    if (run.stopped) return;
    if (extractonly) {
        size_t len = strlen(extractonly);
        if (len && extractonly[len - 1] == '/') {
            if (strncmp(name, extractonly, len) || !name[len]) return;
        } else if (!ketl_wildcmp(extractonly, name)) {
            return;
        }
    }
    extractonlyfound = 1;
    bool writing = !extractdecomp && !extractecho;
    // A stored name too long to keep was handed over as "?": no file of its own can be named after it.
    if (writing && ketl_entrystoredname && ketl_entrystorednamelength >= 256) {
        run.failures++;
        std::string stored(ketl_entrystoredname, ketl_entrystorednamelength);
        externs->Printf("Extracting %s... refused: a name of %zu bytes is too long\n",
                        KETL_ShownName(stored.c_str(), stored.size()).c_str(), stored.size());
        return;
    }
    externs->Printf("Extracting %s...", KETL_ShownName(name).c_str());
    // Unreadable and unsupported entries that were asked for are failures.
    if (method < 0) {
        run.failures++;
        externs->Printf(" read failure\n");
        return;
    }
    if (ketl_entryoverlaps) {
        run.failures++;
        externs->Printf(" refused: its data overlaps another entry's\n");
        return;
    }
    // The sizes decide beforehand: an entry decodes to exactly its size.
    if (plainsize > run.limit - (run.written < run.limit ? run.written : run.limit)) {
        run.failures++;
        run.stopped = true;
        externs->Printf(" stopped: the extraction would pass its limit of %llu bytes (-max_extract raises it)\n",
                        (unsigned long long)run.limit);
        return;
    }

    if (extractdecomp) {
        // The decompiler reads an image whole.
        if (plainsize > INT_MAX || compsize > INT_MAX) {
            run.failures++;
            externs->Printf(" too large\n");
            return;
        }
        char *buf = (char *)malloc(plainsize ? plainsize : 1);
        char *data = nullptr;
        if (buf) {
            try {
                data = QC_decode(ketlprogfuncs, (int)compsize, (int)plainsize, method, compdata, buf);
            } catch (KETL_CompileAbort &) {
                data = nullptr;  // the codec's fatal error has printed why
            }
        }
        const char *failed = !data ? " read failure\n"
                             : ketl_entryhascrc && QC_encodecrc((int)plainsize, data) != ketl_entrycrc
                                 ? " read failure (CRC mismatch)\n"
                                 : nullptr;
        if (failed) {
            run.failures++;
            externs->Printf("%s", failed);
            free(buf);
            return;
        }
        run.written += plainsize;
        // Nothing the decompiler writes replaces the archive being read.
        ketl_decomprun.inputknown = run.known;
        ketl_decomprun.dev = run.dev;
        ketl_decomprun.ino = run.ino;
        externs->Printf("\n");
        run.failures += DoDecompileProgsDat(name, data, plainsize);
        free(buf);
    } else if (extractecho) {
        externs->Printf("\n");
        const char *failed = DecodeInto(stdout, compdata, compsize, method, plainsize);
        if (fflush(stdout) != 0 && !failed) failed = " write failure\n";
        run.written += plainsize;
        if (failed) {
            run.failures++;
            externs->Printf("%s", failed);
        }
    } else {
        std::string word = WriteEntry(name, compdata, compsize, method, plainsize);
        if (word == " done\n")
            run.written += plainsize;
        else
            run.failures++;
        externs->Printf("%s", word.c_str());
    }
}

// 1 when the name matches the pattern: '?' any one character, '*' any run
// of characters within one folder, other characters equal ignoring ASCII
// case. Matched over a table of pattern and name positions, so no pattern
// takes more than their product in steps.
int ketl_wildcmp(const char *pattern, const char *name) {
    auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
    size_t plen = strlen(pattern), nlen = strlen(name);
    // next[j]: the rest of the pattern from i + 1 matches name + j; cur for i.
    std::vector<char> next(nlen + 1, 0), cur(nlen + 1, 0);
    next[nlen] = 1;  // empty pattern matches only the end of the name
    for (size_t i = plen; i-- > 0;) {
        unsigned char pc = (unsigned char)pattern[i];
        if (pc == '*') {
            cur[nlen] = next[nlen];
            for (size_t j = nlen; j-- > 0;) {
                char c = name[j];
                cur[j] = next[j] || (c != '/' && c != '\\' && cur[j + 1]);
            }
        } else {
            cur[nlen] = 0;
            for (size_t j = 0; j < nlen; j++)
                cur[j] = (pc == '?' || lower(pc) == lower((unsigned char)name[j])) && next[j + 1];
        }
        next.swap(cur);
    }
    return next[0] ? 1 : 0;
}

// Creates every folder named by the leading components of a path, shallowest
// first; errors (a folder that exists, for one) are ignored.
void KETL_Mkdir(const char *path) {
    if (!strchr(path, '/')) return;
    char work[1024];
    size_t len = strlen(path);
    if (len >= sizeof(work)) return;
    memcpy(work, path, len + 1);
    for (char *s = strchr(work, '/'); s; s = strchr(s + 1, '/')) {
        if (s == work) continue;
        *s = 0;
        mkdir(work, 0777);
        *s = '/';
    }
}

// The packager's message callback: one line through the console.
void KETL_PR_PackagerMessage(void *, const char *fmt, ...) {
    va_list va;
    va_start(va, fmt);
    KETL_FormattedText text(fmt, va);
    va_end(va);
    externs->Printf("%s", text.text);
}
