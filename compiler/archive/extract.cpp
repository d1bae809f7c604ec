// The list and extract front end of the archive modes: the list and extract
// callbacks with the wildcard matcher, the entry-name check and the folder
// creation they use, and the packager's message callback.
#include <sys/stat.h>
#include <sys/types.h>

#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive.h"

// List callback: counts the entry and prints its line.
void KETL_FileList(const char *name, const void *compdata, size_t compsize, int method, size_t plainsize) {
    (void)compdata;
    filecount++;
    totalsize += plainsize;
    unsigned size = (unsigned)plainsize;
    if (method == -1) {
        externs->Printf("%s%8u ERR %s%s\n", KETL_Colour(COL_ERROR), size, name, KETL_Colour(COL_NONE));
    } else if (method < 0) {
        externs->Printf("%s%8u m%-3i %s%s\n", KETL_Colour(COL_ERROR), size, ~method, name, KETL_Colour(COL_NONE));
    } else if (method == 0 && compsize == plainsize) {
        externs->Printf("%8u      %s\n", size, name);
    } else {
        unsigned ratio = plainsize ? (unsigned)((unsigned long long)compsize * 100 / plainsize) : 100;
        externs->Printf("%8u %3u%% %s\n", size, ratio, name);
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

// Writes one decoded entry under the working folder; true on success.
static bool KETL_WriteEntry(const char *name, const char *data, size_t size) {
    if (!KETL_SafeEntryName(name)) return false;
    std::string path(name);
    for (char &c : path)
        if (c == '\\') c = '/';
    KETL_Mkdir(path.c_str());
    if (path.back() == '/') {
        // A folder entry: the folder is all there is to make.
        struct stat st;
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    return KETL_WriteFile(path.c_str(), data, (int)size) != 0;
}

// Extract callback: extracts, pipes or decompiles an entry that the
// extraction name selects.
void KETL_FileExtract(const char *name, const void *compdata, size_t compsize, int method, size_t plainsize) {
    if (method < 0) return;
    if (extractonly) {
        size_t len = strlen(extractonly);
        if (len && extractonly[len - 1] == '/') {
            if (strncmp(name, extractonly, len) || !name[len]) return;
        } else if (!ketl_wildcmp(extractonly, name)) {
            return;
        }
    }
    extractonlyfound = 1;
    externs->Printf("Extracting %s...", name);
    if (plainsize > INT_MAX || compsize > INT_MAX) {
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
    if (!data) {
        externs->Printf(" read failure\n");
        free(buf);
        return;
    }
    if (ketl_entryhascrc && QC_encodecrc((int)plainsize, data) != ketl_entrycrc) {
        externs->Printf(" read failure (CRC mismatch)\n");
        free(buf);
        return;
    }

    if (extractdecomp) {
        try {
            DoDecompileProgsDat(name, data, plainsize);
        } catch (...) {
            free(buf);
            throw;
        }
    } else if (extractecho) {
        externs->Printf("\n");
        if (plainsize) fwrite(data, 1, plainsize, stdout);
        fflush(stdout);
    } else {
        externs->Printf(KETL_WriteEntry(name, data, plainsize) ? " done\n" : " write failure\n");
    }
    free(buf);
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
    char text[1023];
    va_list va;
    va_start(va, fmt);
    vsnprintf(text, sizeof(text), fmt, va);
    va_end(va);
    externs->Printf("%s", text);
}
