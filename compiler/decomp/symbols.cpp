// The decompiler's lookups: definitions by offset and by name, fields,
// the function a global names, arrays; and the names of the output: names
// the image gives that are no identifiers are replaced, every function is
// named, and made names never meet a name of the image.
#include <algorithm>
#include <cstring>

#include "decomp.h"

namespace {

// Bytes from 0x80 up count as letters, so a name in UTF-8 or an 8-bit character set stays an
// identifier. The parameter is unsigned because a plain char may be negative, and then the last
// test would fail for such bytes.
bool IsNameStart(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}
bool IsNameChar(unsigned char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9');
}

// "NAME[k]": the name of an array element as the compiler records it.
bool SplitElement(const std::string &name, std::string *base, int *index) {
    size_t open = name.find('[');
    if (open == std::string::npos || open == 0 || name.back() != ']') return false;
    // For "ammo[12]" open is 4 and the size is 8, so the digits are the 8 - 4 - 2 = 2 characters
    // between the brackets.
    std::string b = name.substr(0, open), digits = name.substr(open + 1, name.size() - open - 2);
    // At most nine digits, so the value stays below 1000000000 and atoi cannot overflow an int.
    if (!DecompileIsIdentifier(b) || digits.empty() || digits.size() > 9) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    *base = b;
    *index = atoi(digits.c_str());
    return true;
}

}  // namespace

// An empty name is no identifier. The first character is held to the stricter test, so "a3" passes
// and "3a" does not.
bool DecompileIsIdentifier(const std::string &name) {
    if (name.empty() || !IsNameStart((unsigned char)name[0])) return false;
    for (char c : name)
        if (!IsNameChar((unsigned char)c)) return false;
    return true;
}

bool IsImmediateName(const std::string &name) {
    return name == "IMMEDIATE" || name == ".imm" || name == "I+";
}

std::string DecompileFreshName(const std::string &wanted) {
    KETL_Decompiler &d = ketl_decomp;
    std::string name = wanted;
    for (int n = 1; d.usednames.count(name); n++) name = wanted + "_" + std::to_string(n);
    d.usednames.emplace(name, 1);
    return name;
}

// An offset past the globals reads as 0, so callers need not check ofs + 1 or ofs + 2 when they
// fetch a vector.
uint32_t DecompileWord(uint32_t ofs) {
    const KETL_Decompiler &d = ketl_decomp;
    return ofs < d.pr_globals.size() ? d.pr_globals[ofs] : 0;
}

// The bits are copied, not converted: the word 0x3F800000 gives 1.0.
float DecompileFloat(uint32_t ofs) {
    uint32_t w = DecompileWord(ofs);
    float f;
    memcpy(&f, &w, sizeof(f));
    return f;
}

// Definitions on the reserved words would name the return value and the
// parameter slots; they move behind the globals, where no operand reaches.
void DecompileMoveReservedDefs(void) {
    KETL_Decompiler &d = ketl_decomp;
    for (size_t i = 1; i < d.globals.size(); i++)
        if (d.globals[i].ofs < OFS_RESERVED_END) d.globals[i].ofs += (uint32_t)d.numpr_globals;
}

// Fills the tables the lookups below read, from definitions, fields, functions and statements that
// must already be loaded. A later change to an offset or a name is not seen until this runs again.
void DecompileBuildLookups(void) {
    KETL_Decompiler &d = ketl_decomp;
    d.globalsbyofs.clear();
    for (size_t i = 1; i < d.globals.size(); i++) d.globalsbyofs.emplace_back(d.globals[i].ofs, (int)i);
    // The sort must be stable: definitions that share an offset keep their index order, and
    // FirstDefAt relies on that to return the one with the lowest index.
    std::stable_sort(d.globalsbyofs.begin(), d.globalsbyofs.end(),
                     [](const std::pair<uint32_t, int> &a, const std::pair<uint32_t, int> &b) { return a.first < b.first; });
    d.globalbyname.clear();
    d.functionglobal.clear();
    d.fieldglobalsbyvalue.clear();
    for (size_t i = 1; i < d.globals.size(); i++) {
        const DeDef &g = d.globals[i];
        // emplace does not replace an existing key, so of several globals with one name the first
        // is found. The same holds for functionglobal and the two field maps.
        d.globalbyname.emplace(g.name, (int)i);
        uint32_t kind = g.type & DEF_KINDMASK & ~DEF_SAVEDBIT;
        uint32_t value = DecompileWord(g.ofs);
        if (kind == ev_function) d.functionglobal.emplace(value, (int)i);
        // Unlike kind above, this test strips only the saved bit, so a field definition that
        // carries another flag stays out of the table.
        if ((g.type & ~DEF_SAVEDBIT) == ev_field) d.fieldglobalsbyvalue[value].push_back((int)i);
    }
    d.fieldbyname.clear();
    d.fieldbyofs.clear();
    for (size_t i = 1; i < d.defields.size(); i++) {
        d.fieldbyname.emplace(d.defields[i].name, (int)i);
        d.fieldbyofs.emplace(d.defields[i].ofs, (int)i);
    }
    // -2 marks an offset not looked up yet, -1 one known to have no definition. The size matches
    // the limit FirstDefAt checks before it indexes the cache.
    d.globalofsdef.assign(65536, -2);

    // Words that statements write, and words a plain store writes.
    d.written.assign(d.pr_globals.size(), 0);
    d.storedinto.assign(d.pr_globals.size(), 0);
    for (size_t s = 0; s < d.destatements.size(); s++) {
        std::vector<DecompAccess> reads, writes;
        DecompileStatementAccess((int)s, &reads, &writes);
        // A write may cover several words, and each is marked: a three word write at 200 marks
        // 200, 201 and 202.
        for (const DecompAccess &w : writes)
            for (int k = 0; k < w.words; k++)
                if (w.ofs + k < d.written.size()) d.written[w.ofs + k] = 1;
        uint32_t op = d.destatements[s].op;
        if (op >= OP_STORE_F && op <= OP_STORE_FNC && d.destatements[s].b < d.storedinto.size())
            d.storedinto[d.destatements[s].b] = 1;
    }

    d.usednames.clear();
    for (const DeDef &g : d.globals) d.usednames.emplace(g.name, 1);
    for (const DeDef &f : d.defields) d.usednames.emplace(f.name, 1);
    for (const DeFunction &f : d.defunctions) d.usednames.emplace(f.name, 1);
    d.renamed.assign(d.globals.size(), std::string());
}

// Every function gets a name: its own, the global's that holds it, or a
// made one. Functions with code get distinct identifiers.
void DecompileNameFunctions(void) {
    KETL_Decompiler &d = ketl_decomp;
    for (size_t i = 1; i < d.defunctions.size(); i++) {
        DeFunction &f = d.defunctions[i];
        if (!f.name.empty()) continue;
        // This reads functionglobal, so the lookups must be built before the functions are named.
        int g = DecompileFunctionGlobal((int)i);
        if (g > 0 && !d.globals[g].name.empty()) {
            f.name = d.globals[g].name;
        } else {
            f.name = "function" + std::to_string(i);
            f.madename = true;
        }
    }
    // A function with code but no locals recorded keeps its parameters.
    for (size_t i = 1; i < d.defunctions.size(); i++) {
        DeFunction &f = d.defunctions[i];
        if (f.first_statement > 0 && f.locals == 0 && f.numparms > 0) {
            int sum = 0;
            // With parameter sizes 1 and 3 the function gets 4 words of locals. If it starts at
            // word 100 of 102 globals, the clamp below cuts them to 2, so that its range ends with
            // the globals.
            for (int k = 0; k < f.numparms && k < 8; k++) sum += f.parm_size[k];
            f.locals = sum;
            if ((uint64_t)f.parm_start + (uint64_t)f.locals > (uint64_t)d.numpr_globals)
                f.locals = d.numpr_globals > f.parm_start ? d.numpr_globals - f.parm_start : 0;
        }
    }
}

static int FirstDefAt(uint32_t ofs);

void DecompileFlagArrays(void) {
    KETL_Decompiler &d = ketl_decomp;
    for (const DeStatement &s : d.destatements) {
        if (s.op < OP_FETCH_GBL_F || s.op > OP_FETCH_GBL_FNC) continue;
        int def = FirstDefAt(s.a);
        if (def > 0) d.globals[def].type |= DEF_ARRAYBIT;
    }
}

// Finds the definition at a word by binary search. The first one whose raw type, flag bits
// included, is below 14 wins; without one it is the last at that offset, and -1 if there is none.
// FirstDefAt takes the first whatever its type, so the two can differ where definitions share a
// word.
int DecompileGetParameter(uint32_t ofs) {
    const KETL_Decompiler &d = ketl_decomp;
    auto lo = std::lower_bound(d.globalsbyofs.begin(), d.globalsbyofs.end(), std::make_pair(ofs, 0),
                               [](const std::pair<uint32_t, int> &a, const std::pair<uint32_t, int> &b) {
                                   return a.first < b.first;
                               });
    int last = -1;
    for (auto it = lo; it != d.globalsbyofs.end() && it->first == ofs; ++it) {
        if (d.globals[it->second].type < 14) return it->second;
        last = it->second;
    }
    return last;
}

// The first definition at a word, through the per-offset cache.
static int FirstDefAt(uint32_t ofs) {
    KETL_Decompiler &d = ketl_decomp;
    if (ofs >= 65536) return -1;
    // A reference into the cache, so the assignment below records the answer, including -1 for a
    // word without a definition.
    int &cached = d.globalofsdef[ofs];
    if (cached != -2) return cached;
    auto lo = std::lower_bound(d.globalsbyofs.begin(), d.globalsbyofs.end(), std::make_pair(ofs, 0),
                               [](const std::pair<uint32_t, int> &a, const std::pair<uint32_t, int> &b) {
                                   return a.first < b.first;
                               });
    cached = lo != d.globalsbyofs.end() && lo->first == ofs ? lo->second : -1;
    return cached;
}

// Returns the definition at a word, or -1. With -1, synth may hold a made name for a word of the
// function's parameters; if it is empty too, the word has no name at all.
int GlobalAtOffset(int function, uint32_t ofs, std::string *synth) {
    const KETL_Decompiler &d = ketl_decomp;
    if (synth) synth->clear();
    int def = FirstDefAt(ofs);
    if (def >= 0) return def;
    if (function <= 0 || function >= (int)d.defunctions.size()) return -1;
    const DeFunction &f = d.defunctions[function];
    if (ofs < (uint32_t)f.parm_start || ofs >= (uint32_t)f.parm_start + (uint32_t)f.locals) return -1;
    uint32_t start = (uint32_t)f.parm_start;
    for (int k = 0; k < f.numparms && k < 8; k++) {
        uint32_t size = f.parm_size[k];
        if (ofs >= start && ofs < start + size) {
            uint32_t dist = ofs - start;
            int first = FirstDefAt(start);
            if (synth) {
                if (first >= 0)
                    *synth = DecompileDefName(first) + "_" + (char)('x' + dist);
                else
                    *synth = "par" + std::to_string(k) + (dist ? std::string("_") + (char)('x' + dist) : "");
            }
            return -1;
        }
        start += size;
    }
    return -1;
}

int DecompileFindGlobal(const char *name) {
    const KETL_Decompiler &d = ketl_decomp;
    auto it = d.globalbyname.find(name);
    return it == d.globalbyname.end() ? -1 : it->second;
}

// Of several globals that hold the function, the one with the lowest index is returned, or -1 if
// none does.
int DecompileFunctionGlobal(int index) {
    const KETL_Decompiler &d = ketl_decomp;
    auto it = d.functionglobal.find((uint32_t)index);
    return it == d.functionglobal.end() ? -1 : it->second;
}

int GetField(const char *name) {
    const KETL_Decompiler &d = ketl_decomp;
    if (!name) return -1;
    // One leading dot is dropped, so ".health" and "health" find the same field.
    if (*name == '.') name++;
    if (!*name) return -1;
    auto it = d.fieldbyname.find(name);
    return it == d.fieldbyname.end() ? -1 : it->second;
}

// Returns the name of the first global that holds this field's offset. Null means that no global
// does, or that one of them already bears the field's name or, for a field like "origin_x", the
// name "origin". The pointer belongs to the global's record and lasts only as long as that name is
// unchanged.
const char *GetMatchingField(int fielddef) {
    const KETL_Decompiler &d = ketl_decomp;
    const DeDef &field = d.defields[fielddef];
    auto it = d.fieldglobalsbyvalue.find(field.ofs);
    if (it == d.fieldglobalsbyvalue.end() || it->second.empty()) return nullptr;
    for (int g : it->second) {
        const std::string &n = d.globals[g].name;
        if (n == field.name || field.name == n + "_x") return nullptr;
    }
    return d.globals[it->second.front()].name.c_str();
}

int DecompileGetFieldTypeByDef(int globaldef) {
    const KETL_Decompiler &d = ketl_decomp;
    const DeDef &g = d.globals[globaldef];
    int f = GetField(g.name.c_str());
    // The name alone is not enough: the global must also hold the offset of the field of that
    // name. Otherwise the answer is 0.
    if (f < 0 || d.defields[f].ofs != DecompileWord(g.ofs)) return 0;
    return (int)(d.defields[f].type & DEF_KINDMASK & ~DEF_SAVEDBIT);
}

std::string DecompileGetFieldNameIdxByFinalOffset2(uint32_t offset) {
    const KETL_Decompiler &d = ketl_decomp;
    auto at = [&](uint32_t o) -> int {
        auto it = d.fieldbyofs.find(o);
        return it == d.fieldbyofs.end() ? -1 : it->second;
    };
    int f = at(offset);
    if (f >= 0) return d.defields[f].name;
    // Looks one and two words back for a vector that covers the offset. With a vector field at 10,
    // offset 12 finds nothing at 11 and then gives the name plus "_z". The test against offset
    // keeps the unsigned subtraction from wrapping.
    for (uint32_t back = 1; back <= 2 && back <= offset; back++) {
        int v = at(offset - back);
        if (v >= 0 && (d.defields[v].type & DEF_KINDMASK & ~DEF_SAVEDBIT) == ev_vector)
            return d.defields[v].name + (back == 1 ? "_y" : "_z");
    }
    return "<FIELD@" + std::to_string(offset) + ">";
}

// Settles the output name of a definition once and keeps it in renamed, so each use prints the
// same text. Identifiers, immediates and array elements keep their names. Otherwise bad characters
// become underscores: "my-var" turns into "my_var", or "my_var_1" if that is taken, and "3d" into
// "_3d".
const std::string &DecompileDefName(int def) {
    KETL_Decompiler &d = ketl_decomp;
    std::string &out = d.renamed[def];
    if (!out.empty()) return out;
    const std::string &name = d.globals[def].name;
    std::string base;
    int index;
    if (name.empty() || DecompileIsIdentifier(name) || IsImmediateName(name) || SplitElement(name, &base, &index)) {
        out = name;
        return out.empty() ? name : out;
    }
    std::string clean;
    for (char c : name) clean += IsNameChar((unsigned char)c) ? c : '_';
    if (!IsNameStart((unsigned char)clean[0])) clean = "_" + clean;
    out = DecompileFreshName(clean);
    return out;
}

// Tells whether a definition is element 0 of an array, and counts the elements that follow it
// without a gap in both index and offset. Vectors "v[0]" at 200 and "v[1]" at 203 give the name
// "v", count 2 and element size 3. On false the outputs are left untouched.
bool DecompileArrayStart(int def, std::string *name, int *count, int *elementsize) {
    const KETL_Decompiler &d = ketl_decomp;
    std::string base;
    int index;
    if (!SplitElement(d.globals[def].name, &base, &index) || index != 0) return false;
    uint32_t kind = d.globals[def].type & DEF_KINDMASK & ~DEF_SAVEDBIT;
    int size = kind == ev_vector ? 3 : 1;
    int n = 1;
    for (size_t i = (size_t)def + 1; i < d.globals.size(); i++) {
        std::string b;
        int k;
        if (!SplitElement(d.globals[i].name, &b, &k) || b != base || k != n ||
            d.globals[i].ofs != d.globals[def].ofs + (uint32_t)(n * size))
            break;
        n++;
    }
    *name = base;
    *count = n;
    *elementsize = size;
    return true;
}

// Returns the statement after the function's last one. The table is built on the first call: with
// code starting at 1, 40 and 90 and 120 statements in all, the ends are 40, 90 and 120.
int DecompileFunctionEnd(int function) {
    KETL_Decompiler &d = ketl_decomp;
    if (d.functionends.size() != d.defunctions.size()) {
        // Each function ends where the next function's code begins.
        std::vector<int> firsts;
        int n = (int)d.destatements.size();
        for (size_t i = 1; i < d.defunctions.size(); i++)
            if (d.defunctions[i].first_statement > 0 && d.defunctions[i].first_statement < n)
                firsts.push_back(d.defunctions[i].first_statement);
        std::sort(firsts.begin(), firsts.end());
        d.functionends.assign(d.defunctions.size(), (int)d.destatements.size());
        for (size_t i = 0; i < d.defunctions.size(); i++) {
            // upper_bound finds a start strictly greater than the function's own, so functions
            // that share a start also share an end.
            auto next = std::upper_bound(firsts.begin(), firsts.end(), d.defunctions[i].first_statement);
            if (next != firsts.end()) d.functionends[i] = *next;
        }
    }
    return d.functionends[function];
}

int DecompileFunctionAt(int statement) {
    KETL_Decompiler &d = ketl_decomp;
    if (d.functionstarts.empty()) {
        for (size_t i = 1; i < d.defunctions.size(); i++)
            if (d.defunctions[i].first_statement > 0) d.functionstarts.emplace_back(d.defunctions[i].first_statement, (int)i);
        std::sort(d.functionstarts.begin(), d.functionstarts.end());
    }
    // INT32_MAX as the second member sorts after every function that starts at this very
    // statement, so stepping back once lands on the last function starting at or before it.
    auto it = std::upper_bound(d.functionstarts.begin(), d.functionstarts.end(), std::make_pair(statement, INT32_MAX));
    if (it == d.functionstarts.begin()) return -1;
    --it;
    return statement < DecompileFunctionEnd(it->second) ? it->second : -1;
}

// Tells whether some statement writes the word. If none does, its value in the image can be taken
// as a constant. An offset out of range counts as not written.
bool DecompileWritten(uint32_t ofs) {
    const KETL_Decompiler &d = ketl_decomp;
    return ofs < d.written.size() && d.written[ofs];
}

// Steps add up over the whole run, and going past the budget ends it, which bounds the time spent
// on one image.
void DecompileWork(uint64_t steps) {
    KETL_Decompiler &d = ketl_decomp;
    d.work += steps;
    if (d.work > d.workbudget) DecompileFatal("the image is too complex to decompile (more work than its size warrants)");
}

// Index 0 stands for no function, so it gives -1 just like a value out of range.
int DecompileFunctionValue(uint32_t value) {
    const KETL_Decompiler &d = ketl_decomp;
    return value > 0 && value < d.defunctions.size() ? (int)value : -1;
}
