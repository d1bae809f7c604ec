// The FBX reader: FBX 7 documents in their text form. The tokenizer over the
// document's lines (read whole, whatever their length), skipping of
// properties and blocks without recursion (nesting of any depth costs no
// stack), numeric arrays, the dispatch of the "Objects" and "Connections"
// sections to the object readers of fbxnodes.cpp, and loadfbx, which reads a
// comma-separated list of documents as one import. Binary FBX files fail the
// version check.
#include "converter.h"
#include "fbx.h"

#include <climits>
#include <cmath>
#include <memory>
#include <string>

namespace fbx {

tokenizer p;

namespace {

// The blanks between tokens; the line's newline counts as one.
bool isblankchar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Copies the text up to the end of a token into a 64-byte token text, keeping at most 63 characters.
const char *readword(const char *c, char *out, bool quoted) {
    int n = 0;
    for (; *c && *c != '\n'; c++) {
        if (quoted ? *c == '"' : isblankchar(*c) || *c == ':') break;
        if (n < 63) out[n++] = *c;
    }
    out[n] = '\0';
    return c;
}

// A number truncated toward zero into the int range (NaN counts as 0).
int toint(double x) {
    if (!(x == x)) return 0;
    if (x <= (double)INT_MIN) return INT_MIN;
    if (x >= (double)INT_MAX) return INT_MAX;
    return (int)x;
}

template <class T>
T fromnumber(double x);
template <>
int fromnumber<int>(double x) {
    return toint(x);
}
template <>
double fromnumber<double>(double x) {
    return x;
}

// Skips tokens until depth blocks have closed and, when inprop, the property on top has ended
// at a closing brace or the end of its line; an opening brace of the property starts a block
// in which every name is a property of its own. Two counters stand for the nesting.
void skip(tokenizer &tk, int depth, bool inprop) {
    token t;
    while (depth > 0 || inprop) {
        if (!tk.parse(t)) return;
        if (inprop) {
            if (t.kind == T_END || t.kind == T_NEWLINE) inprop = false;
            else if (t.kind == T_BEGIN) {
                inprop = false;
                depth++;
            }
        } else if (t.kind == T_END)
            depth--;
        else if (t.kind == T_NAME)
            inprop = true;
    }
}

// An object reader by section child name.
struct objectreader {
    const char *name;
    void (*read)();
};

const objectreader objectreaders[] = {
    {"Geometry", parsegeometry},
    {"Model", parsemodel},
    {"Material", parsematerial},
    {"Deformer", parsedeformer},
    {"AnimationCurve", parsecurve},
    {"AnimationCurveNode", parsexform},
    {"AnimationLayer", parseanimlayer},
    {"AnimationStack", parseanimstack},
};

// The children of the "Objects" section, up to its closing brace.
void readobjects() {
    p.readchildren([](const char *name) {
        for (const objectreader &o : objectreaders)
            if (!strcmp(name, o.name)) {
                o.read();
                return true;
            }
        return false;
    });
}

// The children of the "Connections" section, up to its closing brace.
void readconnections() {
    p.readchildren([](const char *name) {
        if (strcmp(name, "C")) return false;
        parseconnection();
        return true;
    });
}

// Releases the document's nodes and the stream however the read ends.
struct documentguard {
    ~documentguard() {
        clearnodes();
        p.stop();
    }
};

}  // namespace

void tokenizer::start(stream *s) {
    f = s;
    line.setsize(0);
    line.add('\0');
    cur = line.buf;
    atend = false;
    depth = 0;
    notfinite = false;
}

void tokenizer::stop() {
    f = nullptr;
    line.setsize(0);
    line.add('\0');
    cur = line.buf;
}

bool tokenizer::parse(token &t) {
    for (;;) {
        while (isblankchar(*cur)) cur++;
        char c = *cur;
        if (!c) {
            if (!f || !f->readline(line)) {
                line.setsize(0);
                line.add('\0');
                cur = line.buf;
                atend = true;
                return false;
            }
            cur = line.buf;
            t.kind = T_NEWLINE;
            return true;
        }
        if (c == '"') {
            cur = readword(cur + 1, t.s, true);
            if (*cur == '"') cur++;
            t.kind = T_STRING;
            return true;
        }
        if (c == '*') {
            char *end;
            long n = strtol(cur + 1, &end, 10);
            cur = end > cur + 1 ? end : cur + 1;
            t.i = n < INT_MIN ? INT_MIN : n > INT_MAX ? INT_MAX : (int)n;
            t.kind = T_COUNT;
            return true;
        }
        if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) {
            char *end;
            t.f = strtod(cur, &end);
            if (!std::isfinite(t.f)) notfinite = true;
            // A sign or point that starts no number is a number 0 of its own.
            cur = end > cur ? end : cur + 1;
            t.kind = T_NUMBER;
            return true;
        }
        if (c == ',') {
            cur++;
            continue;
        }
        if (c == ';') {
            cur += strlen(cur);
            continue;
        }
        if (c == '{' || c == '}') {
            cur++;
            t.kind = c == '{' ? T_BEGIN : T_END;
            if (c == '{') depth++;
            else if (depth > 0)
                depth--;
            return true;
        }
        cur = readword(cur, t.s, false);
        if (*cur == ':') cur++;
        t.kind = T_NAME;
        return true;
    }
}

bool tokenizer::findbegin() {
    token t;
    while (parse(t)) {
        if (t.kind == T_BEGIN) return true;
        if (t.kind == T_NEWLINE) return false;
    }
    return false;
}

void tokenizer::skipprop() { skip(*this, 0, true); }

void tokenizer::skipfrom(const token &t) {
    if (t.kind == T_NEWLINE || t.kind == T_END) return;
    if (t.kind == T_BEGIN) skip(*this, 1, false);
    else
        skipprop();
}

template <class T>
bool tokenizer::readarray(int n, vector<T> &v) {
    if (!findbegin()) return !atend;
    if (n > 0) v.growbuf(v.length + (n < 65536 ? n : 65536));
    token t;
    while (parse(t)) {
        if (t.kind == T_END) return true;
        if (t.kind == T_NUMBER && (n < 1 || v.length < n)) v.add(fromnumber<T>(t.f));
    }
    return false;
}
template bool tokenizer::readarray<int>(int n, vector<int> &v);
template bool tokenizer::readarray<double>(int n, vector<double> &v);

bool checkversion(stream *f) {
    if (!f->readline(p.line)) return false;
    return strstr(p.line.buf, "FBX 7") != nullptr;
}

bool parse(stream *f, long long importbytes) {
    documentguard guard;
    p.start(f);
    token t;
    while (p.parse(t)) {
        if (t.kind != T_NAME) continue;
        if (!strcmp(t.s, "Objects")) {
            if (p.findbegin()) readobjects();
        } else if (!strcmp(t.s, "Connections")) {
            if (p.findbegin()) readconnections();
        } else
            p.skipprop();
    }
    // A block still open at the end: the document was cut short.
    if (p.depth > 0 || p.notfinite) return false;
    return runpasses(importbytes);
}

}  // namespace fbx

bool loadfbx(const char *filename, const filespec &spec) {
    bool read = false;
    long long bytes = 0;
    for (const std::string &part : splitnames(filename)) {
        std::unique_ptr<stream> f(openfile(part.c_str(), "r"));
        if (!f || !fbx::checkversion(f.get())) continue;
        long size = f->size();
        bytes = size < 0 || bytes < 0 ? -1 : bytes + size;
        resetimporter(spec, read);
        read = true;
        if (!fbx::parse(f.get(), bytes)) return false;
    }
    if (!read) return false;
    // FBX is y-up: a quarter turn about x makes it z-up.
    erotate = erotate * Quat(0.7071067811865475, 0, 0, 0.7071067811865476);
    return true;
}
