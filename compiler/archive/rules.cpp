// The packager's rules text: inputs, datasets with their outputs, rules
// that convert files through outside commands, and classes of files.
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive.h"

// Skips blanks and comments; stops at a line end unless crossing them.
// True when a token may start here.
bool PKG_SkipWhite(Packager *p, bool crosslines) {
    const char *s = p->parse;
    for (;;) {
        char c = *s;
        if (c == ' ' || c == '\t' || c == '\v') {
            s++;
        } else if (c == '\r' || c == '\n') {
            if (!crosslines) break;
            s++;
        } else if (c == '/' && s[1] == '/') {
            s += 2;
            while (*s && *s != '\r' && *s != '\n') s++;
        } else if (c == '/' && s[1] == '*') {
            s += 2;
            while (*s && !(s[0] == '*' && s[1] == '/')) s++;
            if (*s) s += 2;
        } else {
            break;
        }
    }
    p->parse = s;
    return *s && *s != '\r' && *s != '\n';
}

// Reads a run of characters up to the next blank or line end; the part
// beyond the buffer is read and dropped. False when there is none.
bool PKG_GetToken(Packager *p, char *out, size_t outsize, bool crosslines) {
    if (outsize) out[0] = 0;
    if (!PKG_SkipWhite(p, crosslines)) return false;
    const char *s = p->parse;
    size_t n = 0;
    while (*s && *s != ' ' && *s != '\t' && *s != '\n' && *s != '\v' && *s != '\r') {
        if (n + 1 < outsize) out[n++] = *s;
        s++;
    }
    if (outsize) out[n] = 0;
    p->parse = s;
    return true;
}

// Reads a double-quoted string on the current line; nothing is consumed
// when no quote starts here. A backslash pair costs two units of the buffer.
bool PKG_GetStringToken(Packager *p, char *out, size_t outsize) {
    if (outsize) out[0] = 0;
    const char *start = p->parse;
    if (!PKG_SkipWhite(p, false) || *p->parse != '"') {
        p->parse = start;
        return false;
    }
    const char *s = p->parse + 1;
    size_t limit = outsize ? outsize - 1 : 0, units = 0, n = 0;
    while (*s && *s != '"') {
        char c;
        size_t cost;
        if (*s == '\\') {
            if (!s[1]) {
                s++;
                break;
            }
            char next = s[1];
            c = (next == '"' || next == '\\' || next == '\t' || next == '\r' || next == '\n') ? next : '?';
            s += 2;
            cost = 2;
        } else {
            c = *s++;
            cost = 1;
        }
        if (units + cost <= limit) {
            out[n++] = c;
            units += cost;
        } else {
            units = limit;
        }
    }
    if (*s == '"') s++;
    if (outsize) out[n] = 0;
    p->parse = s;
    return true;
}

// Reads one token (crossing line ends) that must be the given one.
bool PKG_Expect(Packager *p, const char *token) {
    char tok[128];
    PKG_GetToken(p, tok, sizeof(tok), true);
    if (strcmp(tok, token)) {
        PKG_Msg(p, "Expected '%s', found '%s'\n", token, tok);
        return false;
    }
    return true;
}

// Drops the rest of a statement or property: up to a ";" or the line end.
static void PKG_SkipToStatementEnd(Packager *p) {
    char tok[128];
    while (PKG_GetToken(p, tok, sizeof(tok), false))
        if (!strcmp(tok, ";")) break;
}

// The rule of that name, or null.
PackageRule *PKG_FindRule(Packager *p, const char *name) {
    for (PackageRule *r = p->rules; r; r = r->next)
        if (!strcmp(r->name, name)) return r;
    return nullptr;
}

// The class of that name, or null.
static PackageClass *PKG_FindClass(Packager *p, const char *name) {
    for (PackageClass *c = p->classes; c; c = c->next)
        if (!strcmp(c->name, name)) return c;
    return nullptr;
}

// A new class for an output code, prepended to the packager's classes.
static PackageClass *PKG_NewClass(Packager *p, const char *name, const char *output) {
    PackageClass *c = (PackageClass *)calloc(1, sizeof(PackageClass));
    QC_strlcpy(c->name, name, sizeof(c->name));
    QC_strlcpy(c->outname, output, sizeof(c->outname));
    c->next = p->classes;
    p->classes = c;
    return c;
}

// An output statement: one file in dataset "core", or a block of
// DATASET: "file" properties.
void PKG_ParseOutput(Packager *p, bool diff) {
    char code[128], fname[128], tok[128];
    if (!PKG_GetToken(p, code, sizeof(code), false)) {
        PKG_Msg(p, "Output: Expected name\n");
        return;
    }
    if (PKG_GetStringToken(p, fname, sizeof(fname))) {
        PKG_CreateOutput(p, PKG_GetDataset(p, "core"), code, fname, diff);
        return;
    }
    if (!PKG_Expect(p, "{")) return;
    while (PKG_GetToken(p, tok, sizeof(tok), true)) {
        if (!strcmp(tok, "}")) break;
        size_t len = strlen(tok);
        if (len && tok[len - 1] == ':') {
            tok[len - 1] = 0;
            PackageDataset *s = PKG_GetDataset(p, tok);
            if (PKG_GetStringToken(p, fname, sizeof(fname)))
                PKG_CreateOutput(p, s, code, fname, diff);
            else
                PKG_Msg(p, "Output '%s[%s]' filename omitted\n", code, tok);
        } else {
            PKG_Msg(p, "Output '%s' has unknown property '%s'\n", code, tok);
        }
        PKG_SkipToStatementEnd(p);
    }
}

// A rule statement: its block of properties, then the rule unless the
// name is taken.
static void PKG_ParseRule(Packager *p) {
    char name[128], tok[128], value[128], ext[128] = "", cmd[4096] = "", text[4096];
    unsigned int flags = 0;
    if (!PKG_GetToken(p, name, sizeof(name), false)) return;
    if (PKG_Expect(p, "{")) {
        while (PKG_GetToken(p, tok, sizeof(tok), true)) {
            if (!strcmp(tok, "}")) break;
            if (!strcmp(tok, "newext")) {
                if (PKG_GetToken(p, value, sizeof(value), false)) QC_strlcpy(ext, value, sizeof(ext));
            } else if (!strcmp(tok, "skip")) {
                flags = PKG_GetToken(p, value, sizeof(value), false) ? (unsigned int)(strtoul(value, nullptr, 10) & 1) : 1;
            } else if (!strcmp(tok, "command")) {
                if (PKG_GetStringToken(p, text, sizeof(text))) QC_strlcpy(cmd, text, sizeof(cmd));
            } else {
                PKG_Msg(p, "Rule '%s' has unknown property '%s'\n", name, tok);
            }
            PKG_SkipToStatementEnd(p);
        }
    }
    if (PKG_FindRule(p, name)) {
        PKG_Msg(p, "Rule %s is already defined\n", name);
        return;
    }
    PackageRule *r = (PackageRule *)calloc(1, sizeof(PackageRule));
    QC_strlcpy(r->name, name, sizeof(r->name));
    r->flags = flags;
    r->newext = strdup(ext);
    r->command = strdup(cmd);
    r->next = p->rules;
    p->rules = r;
}

// A class statement: "class NAME {", "class {" or "CODE: {" and the
// class's properties.
void PKG_ParseClass(Packager *p, const char *output) {
    char name[128] = "", tok[128], value[128];
    PackageClass *c;
    if (!output) {
        if (!PKG_GetToken(p, name, sizeof(name), false)) return;
        if (!strcmp(name, "{")) {
            c = PKG_NewClass(p, "", "default");
        } else {
            c = PKG_FindClass(p, name);
            if (!c) c = PKG_NewClass(p, name, "default");
            if (!PKG_Expect(p, "{")) return;
        }
    } else {
        if (!PKG_Expect(p, "{")) return;
        c = PKG_NewClass(p, "", *output ? output : "default");
    }

    while (PKG_GetToken(p, tok, sizeof(tok), true)) {
        if (!strcmp(tok, "}")) break;
        size_t len = strlen(tok);
        if (!strcmp(tok, "output")) {
            if (PKG_GetToken(p, value, sizeof(value), false)) QC_strlcpy(c->outname, value, sizeof(c->outname));
        } else if (!strcmp(tok, "rule")) {
            PKG_GetToken(p, value, sizeof(value), false);
            if (c->defaultrule) PKG_Msg(p, "Class '%s' already has a default rule\n", name);
            c->defaultrule = PKG_FindRule(p, value);
            if (!c->defaultrule) PKG_Msg(p, "Class '%s' specifies unknown rule %s\n", name, value);
        } else if (len && tok[len - 1] == ':') {
            tok[len - 1] = 0;
            PackageDataset *set = PKG_FindDataset(p, tok);
            if (set) {
                PKG_GetToken(p, value, sizeof(value), false);
                PackageRule *rule = PKG_FindRule(p, value);
                int slot = -1;
                for (int i = 0; i < 8; i++) {
                    if (!c->dataset[i].set) {
                        slot = i;
                        break;
                    }
                    if (c->dataset[i].set == set)
                        PKG_Msg(p, "Class '%s' already defines a rule for dataset '%s'\n", c->name, set->name);
                }
                if (slot < 0) {
                    PKG_Msg(p, "Class '%s' specialises for too many datasets\n", c->name);
                } else {
                    c->dataset[slot].set = set;
                    c->dataset[slot].rule = rule;
                }
            }
        } else if (strchr(tok, '.')) {
            PKG_AddClassFiles(p, c, tok);
        } else {
            PKG_Msg(p, "Class '%s' has unknown property '%s'\n", name, tok);
        }
        PKG_SkipToStatementEnd(p);
    }
}

// One global statement, its keyword already read.
static void PKG_ParseStatement(Packager *p, const char *tok) {
    size_t len = strlen(tok);
    if (!strcmp(tok, "output")) {
        PKG_ParseOutput(p, false);
    } else if (!strcmp(tok, "diffoutput") || !strcmp(tok, "splitoutput")) {
        PKG_ParseOutput(p, true);
    } else if (!strcmp(tok, "inputdir")) {
        char dir[128], base[1024];
        if (PKG_GetStringToken(p, dir, sizeof(dir))) {
            std::string rel = std::string(dir) + "/";
            KETL_JoinPaths(base, sizeof(base), rel.c_str(), p->sourcepath);
            QC_strlcpy(p->sourcepath, base, sizeof(p->sourcepath));
        }
    } else if (!strcmp(tok, "rule")) {
        PKG_ParseRule(p);
    } else if (!strcmp(tok, "class")) {
        PKG_ParseClass(p, nullptr);
    } else if (len && tok[len - 1] == ':') {
        std::string code(tok, len - 1);
        PKG_ParseClass(p, code.c_str());
    } else if (!strcmp(tok, "ignore") || !strcmp(tok, "oldpack")) {
        char text[1024];
        if (PKG_GetStringToken(p, text, sizeof(text))) PKG_Msg(p, "no wildcard support, sorry\n");
    } else if (PackageClass *c = PKG_FindClass(p, tok)) {
        if (!PKG_Expect(p, "{")) return;
        char folder[128];
        while (PKG_GetToken(p, folder, sizeof(folder), true)) {
            if (!strcmp(folder, "}")) break;
            if (strcmp(folder, ";")) PKG_AddClassFiles(p, c, folder);
        }
    } else {
        PKG_Msg(p, "Unrecognised token at global scope '%s'\n", tok);
    }
}

// Parses a whole rules text into the packager, statement by statement.
void Packager_ParseText(Packager *p, const char *text) {
    p->parse = text;
    char tok[128];
    while (PKG_GetToken(p, tok, sizeof(tok), true)) {
        PKG_ParseStatement(p, tok);
        PKG_SkipToStatementEnd(p);
    }
    p->parse = nullptr;
}

// Reads a rules file; names in it resolve against the file's folder.
void Packager_ParseFile(Packager *p, const char *path) {
    QC_strlcpy(p->gamepath, path, sizeof(p->gamepath));
    QC_strlcpy(p->sourcepath, path, sizeof(p->sourcepath));
    int len = 0;
    char *text = (char *)externs->ReadFile(path, nullptr, nullptr, &len, 0);
    if (!text) {
        PKG_Msg(p, "Unable to read %s\n", path);
        return;
    }
    Packager_ParseText(p, text);
    free(text);
}
