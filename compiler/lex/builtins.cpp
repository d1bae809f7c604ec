// Built-in macros: names beginning with "__" whose text is computed at each
// use (file, line, date, time, function, random number, version, and facts
// about the source tree read from the git tool).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sys/wait.h>

#include "lex.h"

// Characters the git output may fill between the quotes of its literal.
#define KETL_POPEN_MAXCHARS 253
#define KETL_POPEN_BLOCK (64 * 1024)

// The moment the date and time macros show: SOURCE_DATE_EPOCH in UTC when
// it is set to a non-zero number, else the current local time.
struct tm *KETL_CurrentTime(void) {
    const char *epoch = getenv("SOURCE_DATE_EPOCH");
    if (epoch && *epoch) {
        unsigned long long seconds = strtoull(epoch, nullptr, 0);
        if (seconds) {
            time_t t = (time_t)seconds;
            return gmtime(&t);
        }
    }
    time_t now = time(nullptr);
    return localtime(&now);
}

// Runs a fixed command and writes its output into buffer as a string
// literal; null (after ERR_MACROUSE) when the command could not be started.
char *KETL_PR_PopenMacro(const char *name, const char *command, char *buffer) {
    FILE *pipe = popen(command, "r");
    if (!pipe) {
        KETL_PR_ParseWarning(ERR_MACROUSE, "%s: Unable to execute \"%s\" for value", name, command);
        return nullptr;
    }
    char *block = (char *)malloc(KETL_POPEN_BLOCK);
    size_t len = 0;
    bool full = false, anyoutput = false;
    buffer[len++] = '"';
    if (block) {
        size_t got;
        while ((got = fread(block, 1, KETL_POPEN_BLOCK, pipe)) > 0) {
            anyoutput = true;
            // The rest of the output is read and dropped once the literal is full.
            for (size_t i = 0; i < got && !full; i++) {
                char c = block[i];
                char esc = c == '\n' ? 'n' : c == '\r' ? 'r' : (c == '"' || c == '#') ? c : 0;
                size_t need = esc ? 2 : 1;
                if (len - 1 + need > KETL_POPEN_MAXCHARS) {
                    full = true;
                    break;
                }
                if (esc) {
                    buffer[len++] = '\\';
                    buffer[len++] = esc;
                } else {
                    buffer[len++] = c;
                }
            }
        }
        free(block);
    }
    int status = pclose(pipe);
    // The shell answers 127 when it found no such program to run.
    if (!anyoutput && status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        KETL_PR_ParseWarning(ERR_MACROUSE, "%s: Unable to execute \"%s\" for value", name, command);
        return nullptr;
    }
    if (len >= 3 && buffer[len - 2] == '\\' && buffer[len - 1] == 'n')
        len -= 2;
    if (len >= 3 && buffer[len - 2] == '\\' && buffer[len - 1] == 'r')
        len -= 2;
    buffer[len++] = '"';
    buffer[len] = 0;
    return buffer;
}

// The line a built-in line macro reports: inside macro expansions the line
// of the outermost use in the enclosing text, else the current line.
static int BuiltinLine(void) {
    const IncludeChunk *c = currentchunk;
    if (!c || !c->cnst)
        return pr_source_line;
    int line = c->line;
    // A use inside another expansion is counted from that expansion's own use.
    for (c = c->prev; c && c->cnst; c = c->prev)
        line += c->line - 1;
    return line;
}

// Writes the text of a built-in macro into buffer (256 bytes); null when the
// name is no built-in.
char *KETL_PR_CheckBuiltinCompConst(const char *name, char *buffer) {
    if (name[0] != '_' || name[1] != '_')
        return nullptr;
    const size_t size = KETL_BUILTIN_TEXTSIZE;
    if (!strcmp(name, "__TIME__")) {
        if (!strftime(buffer, size, "\"%H:%M\"", KETL_CurrentTime()))
            strcpy(buffer, "\"\"");
    } else if (!strcmp(name, "__DATE__")) {
        if (!strftime(buffer, size, "\"%a %d %b %Y\"", KETL_CurrentTime()))
            strcpy(buffer, "\"\"");
    } else if (!strcmp(name, "__GITURL__")) {
        return KETL_PR_PopenMacro(name, "git remote get-url origin", buffer);
    } else if (!strcmp(name, "__GITHASH__")) {
        return KETL_PR_PopenMacro(name, "git log -1 --format=%H", buffer);
    } else if (!strcmp(name, "__GITDATE__")) {
        return KETL_PR_PopenMacro(name, "git log -1 --format=%cs", buffer);
    } else if (!strcmp(name, "__GITDATETIME__")) {
        return KETL_PR_PopenMacro(name, "git log -1 --format=%ci", buffer);
    } else if (!strcmp(name, "__GITDESC__")) {
        return KETL_PR_PopenMacro(name, "git describe", buffer);
    } else if (!strcmp(name, "__RAND__")) {
        snprintf(buffer, size, "%i", rand());
    } else if (!strcmp(name, "__KETLREV__")) {
        snprintf(buffer, size, "%s", KETL_BUILD_ID);
    } else if (!strcmp(name, "__KETLVER__")) {
        snprintf(buffer, size, "\"ZARNKETL %s %s\"", KETL_BUILD_ID, KETL_BUILD_DATE);
    } else if (!strcmp(name, "__FILE__")) {
        const char *file = s_filen ? s_filen : "";
        size_t n = strcspn(file, ":");
        if (n > size - 3)
            n = size - 3;
        buffer[0] = '"';
        memcpy(buffer + 1, file, n);
        buffer[n + 1] = '"';
        buffer[n + 2] = 0;
    } else if (!strcmp(name, "__LINE__")) {
        snprintf(buffer, size, "%i", BuiltinLine());
    } else if (!strcmp(name, "__LINESTR__")) {
        snprintf(buffer, size, "\"%i\"", BuiltinLine());
    } else if (!strcmp(name, "__FUNC__") || !strcmp(name, "__func__")) {
        const char *fn = pr_scope ? (pr_scope->name ? pr_scope->name : "") : "<NO FUNCTION>";
        snprintf(buffer, size, "\"%.*s\"", (int)size - 3, fn);
    } else if (!strcmp(name, "__NULL__")) {
        strcpy(buffer, "0i");
    } else {
        return nullptr;
    }
    return buffer;
}
