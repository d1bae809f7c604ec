// Path names: cutting and extending them, joining a relative name to its
// base file's folder, and the output name of a source list.
#include <cstring>

#include "ground.h"

// Cuts a path at the last "." of its last component.
void StripExtension(char *path) {
    char *dot = strrchr(path, '.');
    char *slash = strrchr(path, '/');
    if (dot && (!slash || dot > slash))
        *dot = 0;
}

// Appends the extension when the last component has none.
void DefaultExtension(char *path, const char *extension) {
    const char *slash = strrchr(path, '/');
    const char *base = slash ? slash + 1 : path;
    if (!strchr(base, '.'))
        strcat(path, extension);
}

// Puts the base path in front of a relative path (path buffers of 140 bytes).
void DefaultPath(char *path, const char *basepath) {
    if (path[0] == '/')
        return;
    char temp[140];
    QC_strlcpy(temp, path, sizeof(temp));
    QC_strlcpy(path, basepath, sizeof(temp));
    QC_strlcat(path, temp, sizeof(temp));
}

// Cuts the path at its last "/".
void StripFilename(char *path) {
    char *slash = strrchr(path, '/');
    if (slash)
        *slash = 0;
}

// Copies the directory part, up to and including the last "/".
void ExtractFilePath(const char *path, char *dest) {
    const char *slash = strrchr(path, '/');
    size_t n = slash ? (size_t)(slash - path) + 1 : 0;
    memcpy(dest, path, n);
    dest[n] = 0;
}

// Copies the last component up to its first ".".
void ExtractFileBase(const char *path, char *dest) {
    const char *slash = strrchr(path, '/');
    const char *s = slash ? slash + 1 : path;
    while (*s && *s != '.')
        *dest++ = *s++;
    *dest = 0;
}

// Copies the text after the last ".".
void ExtractFileExtension(const char *path, char *dest) {
    const char *dot = strrchr(path, '.');
    strcpy(dest, dot ? dot + 1 : "");
}

// Joins a relative path to the directory of a base file; 1 when it fitted.
int KETL_JoinPaths(char *out, size_t outsize, const char *relative, const char *base) {
    if (!outsize) return 0;
    if (*relative == '/' || *relative == '\\') return QC_strlcpy(out, relative, outsize);
    size_t dirlen = 0;
    for (size_t i = 0; base[i]; i++)
        if (base[i] == '/' || base[i] == '\\') dirlen = i + 1;
    bool fitted = true;
    if (dirlen >= outsize) {
        dirlen = outsize - 1;
        fitted = false;
    }
    memcpy(out, base, dirlen);
    out[dirlen] = 0;
    return QC_strlcat(out, relative, outsize) && fitted;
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
