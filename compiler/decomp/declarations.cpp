// The output files: "progs.src", "sysdefs.qc" and one file per recorded or
// made source name; the declarations of globals and fields between the
// functions; each function's frame (prototype, state header, locals, body).
// Everything is declared before the first statement or declaration that
// names it, and file names from the image that would not stay a plain file
// of the working folder are replaced.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "decomp.h"

namespace {

// Masks the flag bits off a definition's type, the saved bit among them, so callers can compare
// the result directly with the ev_ kinds.
int KindOf(const DeDef &def) {
    return (int)(def.type & DEF_KINDMASK & ~DEF_SAVEDBIT);
}

// Words inside some function's parameters and locals: declared there.
std::vector<uint8_t> &InLocals() {
    // One byte per global word, empty until MarkLocals fills it. Readers check the size first, so
    // a call made earlier finds no word marked.
    static std::vector<uint8_t> in;
    return in;
}

// Uses a difference array, so the cost grows with functions plus words rather than with the total
// size of all frames. A function with parm_start 100 and 5 locals adds 1 at word 100 and takes 1
// away at word 105; the running sum is then positive for words 100 to 104 only. It indexes
// skipfunction, so the accessors must have been found before.
void MarkLocals(void) {
    const KETL_Decompiler &d = ketl_decomp;
    std::vector<uint8_t> &in = InLocals();
    size_t n = d.pr_globals.size();
    // Ranges marked through their ends: the generated accessors' own locals
    // are theirs alone (2), every other function's are locals (1).
    std::vector<int> own(n + 1, 0), accessor(n + 1, 0);
    for (size_t i = 1; i < d.defunctions.size(); i++) {
        const DeFunction &f = d.defunctions[i];
        if (f.first_statement <= 0 || f.locals <= 0) continue;
        std::vector<int> &marks = d.skipfunction[i] ? accessor : own;
        // Both ends are clamped to n, so a frame reaching past the globals cannot index outside
        // the marks. That is also why the two vectors hold n + 1 entries: an end equal to n is a
        // valid index.
        size_t lo = std::min<size_t>((size_t)f.parm_start, n), hi = std::min<size_t>((size_t)f.parm_start + (size_t)f.locals, n);
        marks[lo]++;
        marks[hi]--;
    }
    in.assign(n, 0);
    int a = 0, b = 0;
    for (size_t w = 0; w < n; w++) {
        a += own[w];
        b += accessor[w];
        // Where frames overlap, the accessor mark wins. The readers below test only for nonzero,
        // so both marks keep a word out of the global declarations.
        in[w] = b > 0 ? 2 : a > 0 ? 1 : 0;
    }
}

// The array an accessor reaches when its elements have no definitions:
// the words it touches outside its own locals, inside another function's.
bool FindLocalArray(int accessor, const std::string &name, bool setter) {
    // Works from the accessor's statements alone: it gathers the words touched, drops those that
    // cannot be array elements, takes the span of the rest as the array, and looks for a caller
    // whose frame contains that span. On success the array is recorded in localarrays; on failure
    // nothing is recorded and the accessor stays an ordinary function.
    KETL_Decompiler &d = ketl_decomp;
    const DeFunction &f = d.defunctions[accessor];
    uint32_t lo = UINT32_MAX, hi = 0;
    int stores[ev_numkinds] = {0};
    int end = DecompileFunctionEnd(accessor);
    // A setter stores into the array words and reads none of them; a
    // getter reads them and stores into none.
    std::unordered_map<uint32_t, int> readhere, writtenhere;
    std::vector<DecompAccess> all;
    for (int s = f.first_statement; s < end; s++) {
        std::vector<DecompAccess> reads, writes;
        DecompileStatementAccess(s, &reads, &writes);
        for (const DecompAccess &a : reads) readhere[a.ofs]++;
        for (const DecompAccess &a : writes) {
            writtenhere[a.ofs]++;
            if (setter) all.push_back(a);
        }
        if (!setter) all.insert(all.end(), reads.begin(), reads.end());
    }
    for (const DecompAccess &a : all) {
        // Return and parameter slots below OFS_RESERVED_END and the accessor's own frame are
        // working storage, not array elements.
        if (a.ofs < OFS_RESERVED_END || (a.ofs >= (uint32_t)f.parm_start && a.ofs < (uint32_t)(f.parm_start + f.locals)))
            continue;
        int def = DecompileGetParameter(a.ofs);
        // A word with a named definition belongs to a known variable, so it must not widen the
        // span.
        if (def >= 0 && !d.globals[def].name.empty()) continue;
        // The opposite access rules a word out: one that a setter also reads, or a getter also
        // writes, is a scratch word.
        if (setter ? readhere.count(a.ofs) != 0 : writtenhere.count(a.ofs) != 0) continue;
        if (!setter && !(a.ofs < d.written.size() && d.written[a.ofs])) continue;   // a constant
        lo = std::min(lo, a.ofs);
        hi = std::max(hi, a.ofs + (uint32_t)a.words);
        if (a.kind >= 0 && a.kind < ev_numkinds) stores[a.kind]++;
    }
    // When every access was filtered out, lo is still UINT32_MAX and hi is 0, so this also catches
    // the empty case.
    if (lo >= hi) return false;
    // Float is the starting choice and another kind needs strictly more accesses to replace it, so
    // a tie keeps float.
    int kind = ev_float;
    for (int k = 1; k < ev_numkinds; k++)
        if (k != ev_float && stores[k] > stores[kind]) kind = k;
    // The stored value is the setter's second parameter. If it takes three words the elements are
    // vectors, whatever the individual stores looked like.
    if (setter && f.numparms >= 2 && f.parm_size[1] == 3) kind = ev_vector;
    int size = kind == ev_vector ? 3 : 1;
    // The function whose locals hold the words: one that calls the accessor
    // (locals of functions that never run together may share words).
    int owner = -1;
    for (int call : d.callsites[accessor]) {
        int g = DecompileFunctionAt(call);
        if (g <= 0 || g == accessor) continue;
        const DeFunction &gf = d.defunctions[g];
        if (lo >= (uint32_t)gf.parm_start && hi <= (uint32_t)(gf.parm_start + gf.locals)) {
            owner = g;
            break;
        }
    }
    // The span must divide into whole elements. Words 200 up to 212 give 4 vectors or 12 floats,
    // while a span of 11 words cannot hold vectors and is refused.
    if (owner < 0 || (hi - lo) % (uint32_t)size) return false;
    // Each accessor of one array finds it again.
    for (const DecompLocalArray &la : d.localarrays)
        if (la.owner == owner && la.base == lo) return la.name == name;
    d.localarrays.push_back(DecompLocalArray{name, lo, kind, (int)((hi - lo) / (uint32_t)size), owner});
    return true;
}

}  // namespace

// The generated array accessors: "ArrayGet*NAME", "ArraySet*NAME" and
// "ArrayGetVec*NAME". The recompiled arrays make them again.
void DecompileFindAccessors(void) {
    KETL_Decompiler &d = ketl_decomp;
    // The three tables are rebuilt from scratch and run parallel to defunctions. Other code
    // indexes skipfunction by function number without a size check, so this has to run before it.
    d.skipfunction.assign(d.defunctions.size(), 0);
    d.arrayaccessor.assign(d.defunctions.size(), std::string());
    d.accessorsets.assign(d.defunctions.size(), 0);
    static const char *const prefixes[] = {"ArrayGet*", "ArraySet*", "ArrayGetVec*"};
    for (size_t i = 1; i < d.defunctions.size(); i++) {
        const DeFunction &f = d.defunctions[i];
        if (f.first_statement <= 0) continue;
        for (int p = 0; p < 3; p++) {
            size_t len = strlen(prefixes[p]);
            // The star is part of the prefix, so "ArrayGetVec*x" does not match "ArrayGet*" and
            // the order of the prefixes does not matter.
            if (f.name.compare(0, len, prefixes[p])) continue;
            std::string array = f.name.substr(len);
            if (!DecompileIsIdentifier(array)) break;
            // A global array shows itself by a definition "NAME[0]"; only without one is the
            // search among locals tried. If both fail the function is left unmarked and is written
            // out like any other.
            if (DecompileFindGlobal((array + "[0]").c_str()) < 0 && !FindLocalArray((int)i, array, p == 1)) break;
            d.skipfunction[i] = 1;
            // The vector getter is skipped as well, but its arrayaccessor entry stays empty.
            if (p < 2) d.arrayaccessor[i] = array;
            d.accessorsets[i] = p == 1;
            break;
        }
    }
}

namespace {

void DeclareFunction(int function, VFile *file);

// A declaration that names a function needs the function declared first.
void NeedFunction(int function, VFile *file) {
    const KETL_Decompiler &d = ketl_decomp;
    // Function 0 and negative values mean no function here. Accessors are left out because their
    // text is never written, so a prototype would have no body.
    if (function > 0 && function < (int)d.defunctions.size() && !d.declared[function] && !d.skipfunction[function])
        DeclareFunction(function, file);
}

void DeclareFunction(int function, VFile *file) {
    KETL_Decompiler &d = ketl_decomp;
    // The flag is set here so that each later NeedFunction for the same function does nothing.
    d.declared[function] = 1;
    const DeFunction &f = d.defunctions[function];
    // A builtin has no statements and keeps its number negated in first_statement: -7 is written
    // as "= #7".
    if (f.first_statement <= 0)
        KETL_CatVFile(file, "%s = #%i; \n", d.DecompileProfiles[function].c_str(), -f.first_statement);
    else
        KETL_CatVFile(file, "%s;\n", d.DecompileProfiles[function].c_str());
}

}  // namespace

bool IsConstant(int def) {
    const KETL_Decompiler &d = ketl_decomp;
    const DeDef &g = d.globals[def];
    if (g.type & DEF_SAVEDBIT) return false;
    uint32_t v = DecompileWord(g.ofs);
    // The mask drops the sign bit, so 0.0 and -0.0 both count as no value. Only the first word is
    // looked at: a vector '0 5 0' is not a constant either, and its declaration gets "var" with
    // the value.
    if ((v & 0x7FFFFFFFu) == 0) return false;
    // A store into any of its words (a vector's second component, say)
    // makes it a variable.
    uint32_t words = KindOf(g) == ev_vector ? 3 : 1;
    for (uint32_t w = g.ofs; w < g.ofs + words; w++) {
        if (w < d.written.size() && d.written[w]) return false;
        if (w < d.storedinto.size() && d.storedinto[w]) return false;
    }
    return true;
}

// Returns 1 when the file exists and 0 when it does not. With a null out it is a pure query;
// otherwise a missing file is created with the header line and registered under "progs.src", and
// the 0 tells the caller that the file is new.
int DecompileAlreadySeen(const char *name, VFile **out) {
    VFile *f = KETL_FindVFile(name);
    if (f) {
        if (out) *out = f;
        return 1;
    }
    if (!out) return 0;
    static const char header[] = "//Decompiled code. Please respect the original copyright.\n";
    *out = KETL_AddVFile(name, header, sizeof(header) - 1);
    if (AddSourceFile) AddSourceFile("progs.src", name);
    return 0;
}

// Walks the words from "from" up to but not including "to" and writes one declaration for each
// variable that starts there, in image order. Entries that span several words move ofs on
// themselves. Callers keep d.position so that successive calls cover fresh ranges; repeating a
// range would declare its variables again.
void DecompilePreceedingGlobals(int from, int to, int function, VFile *file, bool sysdefs) {
    KETL_Decompiler &d = ketl_decomp;
    const std::vector<uint8_t> &inlocals = InLocals();
    const std::string fname = function > 0 ? d.defunctions[function].name : std::string();
    if (to > from) DecompileWork((uint64_t)(to - from));
    for (int ofs = from; ofs < to; ofs++) {
        int def = DecompileGetParameter((uint32_t)ofs);
        // Words inside a frame are declared with their function. The exception is an unnamed word
        // found to be a hidden global: it outlives the function that writes it, so it has to be
        // declared here although it lies within a frame.
        if ((size_t)ofs < inlocals.size() && inlocals[(size_t)ofs] && !(def < 0 && d.hiddenglobal[(size_t)ofs]))
            continue;
        if (def < 0 && function == 0 && sysdefs) {
            // Among the system definitions, a function constant whose name
            // was stripped: the engine's function of that slot.
            int target = DecompileFunctionValue(DecompileWord((uint32_t)ofs));
            // A slot that some statement writes is a variable, not a function constant, and falls
            // through to the cases below.
            if (target > 0 && !((size_t)ofs < d.written.size() && d.written[(size_t)ofs]) && !d.skipfunction[target]) {
                if (!d.declared[target]) DeclareFunction(target, file);
                continue;
            }
        }
        auto ga = d.globalarrays.find((uint32_t)ofs);
        if ((def < 0 || d.globals[def].name.empty()) && ga != d.globalarrays.end()) {
            // An array whose definitions the image dropped, with its values.
            const DecompArray &a = ga->second;
            bool written = false, zero = true;
            std::string init;
            for (int e = 0; e < a.count; e++) {
                uint32_t v[3];
                // Three words are read for each element whatever its size, because the value array
                // has room for a vector. The zero and written tests below use only the a.size
                // words that belong to the element.
                for (int k = 0; k < 3; k++) v[k] = DecompileWord((uint32_t)ofs + (uint32_t)(e * a.size + k));
                for (int k = 0; k < a.size; k++) {
                    uint32_t w = (uint32_t)ofs + (uint32_t)(e * a.size + k);
                    if (w < d.written.size() && d.written[w]) written = true;
                    if (v[k]) zero = false;
                }
                init += (e ? ", " : "") + DecompileValueString(a.kind, v);
            }
            const char *tn = a.kind < 20 ? type_names[a.kind] : "float";
            // An array of zeros needs no initializer. One with values gets "var" only if some word
            // of it is written, since without it the values would be constants.
            if (zero)
                KETL_CatVFile(file, "%s _sloc_%i[%i];\n", tn, ofs, a.count);
            else
                KETL_CatVFile(file, "%s%s _sloc_%i[%i] = {%s};\n", written ? "var " : "", tn, ofs, a.count, init.c_str());
            // Stops one short because the loop adds the last step: 4 vectors at word 300 move ofs
            // to 311, and the next round starts at 312.
            ofs += a.count * a.size - 1;
            continue;
        }
        if (def < 0) {
            // A global the image does not name.
            if ((size_t)ofs < d.hiddenglobal.size() && d.hiddenglobal[(size_t)ofs] == 1 && d.hiddenkind[(size_t)ofs] >= 0) {
                int kind = d.hiddenkind[(size_t)ofs];
                KETL_CatVFile(file, "%s _sloc_%i;\n", DecompileKindName(kind).c_str(), ofs);
                d.hiddenglobal[(size_t)ofs] = 2;   // declared
                if (kind == ev_vector) ofs += 2;
            }
            continue;
        }
        DeDef &g = d.globals[def];
        std::string suffix;
        std::string name = DecompileDefName(def);
        std::string array;
        int count = 0, elementsize = 1;
        bool isarray = false;
        if (g.type & DEF_ARRAYBIT) {
            // The word just before the array holds its length less one: a 9 there gives "[10]".
            // The flag is then cleared in the definition itself, as g is a reference into
            // d.globals.
            suffix = "[" + std::to_string((int)DecompileWord((uint32_t)ofs - 1) + 1) + "]";
            g.type &= ~(uint32_t)DEF_ARRAYBIT;
        }
        g.type &= ~(uint32_t)DEF_SAVEDBIT;
        int kind = KindOf(g);
        if (!g.name.empty() && g.name.find('[') != std::string::npos) {
            // "NAME[k]": an element of an array, declared once with its first.
            if (!DecompileArrayStart(def, &array, &count, &elementsize)) continue;
            name = array;
            suffix = "[" + std::to_string(count) + "]";
            isarray = true;
        }
        if (IsImmediateName(g.name)) continue;
        if (g.name.empty()) {
            // An unnamed definition is worth a declaration only if something writes it; the name
            // _sloc_ plus its offset stands in for the lost one.
            if (IsConstant(def) || !(g.ofs < d.written.size() && d.written[g.ofs])) continue;
            KETL_CatVFile(file, "%s _sloc_%i;\n", DecompileKindName(kind).c_str(), ofs);
            if (kind == ev_vector) ofs += 2;
            continue;
        }
        switch (kind) {
        case ev_function: {
            if (g.name == fname) continue;
            int target = DecompileFunctionValue(DecompileWord(g.ofs));
            if (target > 0 && d.skipfunction[target]) continue;
            // A global whose name differs from the function it holds is a function variable. The
            // function is declared first because the initializer names it.
            if (target > 0 && d.defunctions[target].name != name) {
                NeedFunction(target, file);
                KETL_CatVFile(file, "var %s %s%s = %s;\n", DecompileFunctionTypeText(target).c_str(), name.c_str(),
                              suffix.c_str(), d.defunctions[target].name.c_str());
            } else if (target > 0) {
                if (!d.declared[target]) DeclareFunction(target, file);
            } else {
                // No function can be found from the value, so there is no signature to copy and
                // the variable gets the variadic type.
                KETL_CatVFile(file, "var __variant(...) %s%s;\n", name.c_str(), suffix.c_str());
            }
            continue;
        }
        case ev_pointer:
            continue;
        case ev_field: {
            int f = GetField(g.name.c_str());
            if (f < 0) {
                // A field variable: it holds the field at its value's offset.
                auto it = d.fieldbyofs.find(DecompileWord(g.ofs));
                if (it != d.fieldbyofs.end()) {
                    int fk = KindOf(d.defields[it->second]);
                    KETL_CatVFile(file, "var .%s %s%s = %s;\n", fk == ev_function ? "void()" : type_names[fk < 20 ? fk : 2],
                                  name.c_str(), suffix.c_str(), d.defields[it->second].name.c_str());
                } else {
                    KETL_CatVFile(file, "var .float %s%s;\n", name.c_str(), suffix.c_str());
                    printf("Fatal Error: Could not locate a field named \"%s\"\n", g.name.c_str());
                }
                continue;
            }
            int fk = KindOf(d.defields[f]);
            uint32_t slot = d.defields[f].ofs;
            // A field whose entity slot a field declared before it already
            // has is that field under a second name: declared on its own it
            // would get a slot of its own.
            auto alias = d.fieldslots.find((uint64_t)slot << 8 | (uint64_t)fk);
            // The key packs the slot above an 8-bit kind, so slot 40 with kind 2 is 40 * 256 + 2 =
            // 10242. The kind is part of it because a vector and its first component share a slot.
            // The name test keeps a field from becoming an alias of itself, and arrays are neither
            // looked up nor recorded.
            if (alias != d.fieldslots.end() && alias->second.first != name && suffix.empty()) {
                KETL_CatVFile(file, ".%s %s = %s;\n", alias->second.second.c_str(), name.c_str(),
                              alias->second.first.c_str());
                continue;
            }
            // The slots this declaration takes, for the aliases after it.
            auto taken = [&](const std::string &type) {
                if (!suffix.empty()) return;
                d.fieldslots.emplace((uint64_t)slot << 8 | (uint64_t)fk, std::make_pair(name, type));
                if (fk == ev_vector)
                    for (uint32_t k = 0; k < 3; k++)
                        d.fieldslots.emplace((uint64_t)(slot + k) << 8 | (uint64_t)ev_float,
                                             std::make_pair(name + "_" + "xyz"[k], std::string("float")));
            };
            // This field has a fixed signature, so it is tested before the type is taken from a
            // stored function.
            if (fk == ev_function && g.name == "th_pain") {
                KETL_CatVFile(file, ".void(entity attacker, float damage) th_pain;\n");
                taken("void(entity attacker, float damage)");
                continue;
            }
            // A function field takes the type of a function stored into it.
            auto ff = d.fieldfunction.find(d.defields[f].ofs);
            if (fk == ev_function && ff != d.fieldfunction.end() && !GetMatchingField(f)) {
                NeedFunction(ff->second, file);
                std::string type = DecompileFunctionTypeText(ff->second);
                KETL_CatVFile(file, ".%s %s%s;\n", type.c_str(), name.c_str(), suffix.c_str());
                taken(type);
                continue;
            }
            const char *tn = fk < 20 ? type_names[fk] : "float";
            // A field with a match is written as a field variable set to that match. It is not
            // passed to taken, so later aliases do not refer to it.
            if (const char *match = GetMatchingField(f)) {
                KETL_CatVFile(file, "var .%s %s%s = %s;\n", tn, name.c_str(), suffix.c_str(), match);
            } else {
                KETL_CatVFile(file, ".%s %s%s;\n", tn, name.c_str(), suffix.c_str());
                taken(tn);
            }
            continue;
        }
        case ev_void:
        case ev_entity:
            KETL_CatVFile(file, "%s %s%s;\n", type_names[kind], name.c_str(), suffix.c_str());
            continue;
        default:
            break;
        }
        int size = kind == ev_vector ? 3 : 1;
        int elements = isarray ? count : 1;
        const char *tn = kind < 20 ? type_names[kind] : "float";
        if (kind == ev_uint) tn = "__uint32";
        if (kind >= 14 && kind < 20) tn = "float";
        auto value = [&](int e) {
            uint32_t v[3];
            for (int k = 0; k < 3; k++) v[k] = DecompileWord(g.ofs + (uint32_t)(e * size + k));
            return DecompileValueString(kind, v);
        };
        // This test compares raw bits, unlike IsConstant: a -0.0 is not zero here and not a
        // constant there, so it is written with "var" and its value.
        bool zero = true;
        for (int w = 0; w < size * elements; w++)
            if (DecompileWord(g.ofs + (uint32_t)w)) zero = false;
        bool constant = IsConstant(def);
        if (isarray) {
            // IsConstant judged only the first element, so the others are checked for writes here.
            // An array {0, 5} is already not constant because its first word is zero, and gets
            // "var".
            for (int e = 1; e < elements && constant; e++) {
                uint32_t at = g.ofs + (uint32_t)(e * size);
                if ((at < d.written.size() && d.written[at])) constant = false;
            }
        }
        // The form tells the compiler what the global is: no value for a variable starting at
        // zero, "var" with a value for a variable that starts otherwise, and a value without "var"
        // for a constant. Leaving out "var" on a written global would make the assignments to it
        // errors.
        if (!constant && zero) {
            KETL_CatVFile(file, "%s %s%s;\n", tn, name.c_str(), suffix.c_str());
        } else if (!constant) {
            // A variable with an initial value.
            std::string init;
            if (isarray) {
                init = "{";
                for (int e = 0; e < elements; e++) init += (e ? ", " : "") + value(e);
                init += "}";
            } else {
                init = value(0);
            }
            KETL_CatVFile(file, "var %s %s%s = %s;\n", tn, name.c_str(), suffix.c_str(), init.c_str());
        } else if (isarray) {
            std::string init;
            for (int e = 0; e < elements; e++) init += (e ? ", " : "") + value(e);
            KETL_CatVFile(file, "%s %s%s    = {%s};\n", tn, name.c_str(), suffix.c_str(), init.c_str());
        } else {
            KETL_CatVFile(file, "%s %s%s    = %s;\n", tn, name.c_str(), suffix.c_str(), value(0).c_str());
        }
        if (isarray) ofs += count * size - 1;
        else if (kind == ev_vector) ofs += 2;
    }
}

namespace {

// The words of globals a function names, and the functions it names.
void References(const DecompFunctionInfo &info, int *maxglobal, std::vector<int> *functions) {
    const KETL_Decompiler &d = ketl_decomp;
    *maxglobal = -1;
    const std::vector<uint8_t> &inlocals = InLocals();
    for (auto &c : info.classes) {
        uint32_t w = c.first;
        if (c.second == WORD_NAMED || c.second == WORD_HIDDEN) {
            // Named words inside a frame do not push the range of globals forward. Hidden ones
            // still count, because they are declared as globals even when they lie in a frame.
            if (c.second == WORD_NAMED && w < inlocals.size() && inlocals[w]) continue;
            if (w < (uint32_t)d.numpr_globals) *maxglobal = std::max(*maxglobal, (int)w);
        }
        if (c.second == WORD_NAMED || c.second == WORD_CONST) {
            int def = DecompileGetParameter(w);
            bool fn = c.second == WORD_CONST || (def >= 0 && KindOf(d.globals[def]) == ev_function);
            if (fn) {
                int f = DecompileFunctionValue(DecompileWord(w));
                if (f > 0) functions->push_back(f);
            }
        }
    }
}

std::string LocalTypeText(const DecompVar &v) {
    if (!v.typetext.empty()) return v.typetext;
    return DecompileKindName(v.kind);
}

}  // namespace

// Output order matters here: first the globals and prototypes the body needs, then the header, the
// locals and the body. The body is built in a string before the locals are written, because only
// then is it known which extra locals it needs.
void DecompileFunction(int function, VFile *file) {
    KETL_Decompiler &d = ketl_decomp;
    const DeFunction &f = d.defunctions[function];
    if (d.skipfunction[function]) return;

    // The globals before it.
    int end = f.parm_start;
    // Without a frame start, the function's own global marks how far the declarations before it
    // reach; an offset outside the globals is ignored.
    if (end == 0) {
        int g = DecompileFindGlobal(f.name.c_str());
        end = g > 0 ? (int)d.globals[g].ofs : 0;
        if (end > d.numpr_globals) end = 0;
    }
    DecompFunctionInfo info;
    bool ok = f.first_statement > 0 ? DecompileAnalyseFunction(function, &info) : true;
    if (f.first_statement > 0 && ok) {
        // Everything its body names is declared before it.
        int maxglobal;
        std::vector<int> named;
        References(info, &maxglobal, &named);
        // The end is exclusive, so a highest named word of 512 needs 513. This may run past the
        // function's own frame, whose words MarkLocals keeps out of the globals.
        if (maxglobal + 1 > end) end = maxglobal + 1;
        if (end > d.position) DecompilePreceedingGlobals(d.position, end, function, file);
        // The position only moves forward. A function that needs nothing new leaves it where it
        // is, so no range is walked twice.
        d.position = std::max(d.position, end);
        for (int g : named)
            if (g != function) NeedFunction(g, file);
    } else {
        DecompilePreceedingGlobals(d.position, end, function, file);
        // For a builtin or a function that could not be analysed, the frame is passed over along
        // with the globals before it.
        d.position = std::max(d.position, end + f.locals);
    }
    if (f.first_statement <= 0) {
        if (!d.declared[function]) DeclareFunction(function, file);
        return;
    }
    // The definition written below serves as the declaration, so later functions that name this
    // one need no prototype.
    d.declared[function] = 1;

    // The header: the prototype and a state function's frame.
    std::string header = "\n" + d.DecompileProfiles[function];
    const DeStatement &first = d.destatements[f.first_statement];
    auto frametext = [&](uint32_t ofs) {
        int def = DecompileGetParameter(ofs);
        uint32_t v[3] = {DecompileWord(ofs), 0, 0};
        if (def >= 0) return DecompileValueString(KindOf(d.globals[def]) & 0xFF, v);
        return DecompileValueString(ev_float, v);
    };
    // A named definition is preferred to the function its word holds, so a think function kept in
    // a variable is written as that variable. The function's own name comes next, and __NULL__ if
    // the value gives none.
    auto functext = [&](uint32_t ofs) {
        int def = DecompileGetParameter(ofs);
        if (def >= 0 && !IsImmediateName(d.globals[def].name) && !d.globals[def].name.empty())
            return DecompileDefName(def);
        int fn = DecompileFunctionValue(DecompileWord(ofs));
        return fn > 0 ? d.defunctions[fn].name : std::string("__NULL__");
    };
    // The bracketed header runs once, on entry. If a jump leads back to the first statement, it
    // has to stay in the body to run again, so no header form is used.
    if (ok && first.op == OP_STATE && !info.jumpedto[0]) {
        header += " = [ " + frametext(first.a) + ", " + functext(first.b) + " ]";
    } else if (ok && (first.op == OP_CSTATE || first.op == OP_CWSTATE) && !info.jumpedto[0]) {
        float a = DecompileFloat(first.a), b = DecompileFloat(first.b);
        // The direction comes from the bounds: 5 and 1 give "[-- 5 .. 1 ]", while 1 and 5 give
        // "[++ 1 .. 5 ]".
        header += std::string(" = [") + (b < a ? "--" : "++") + (first.op == OP_CWSTATE ? "(W)" : "") + " " +
                  FloatToString(a) + " .. " + FloatToString(b) + " ]";
    } else {
        header += " =";
    }
    // The state header's think function is named before the header.
    if (ok && first.op == OP_STATE) {
        int fn = DecompileFunctionValue(DecompileWord(first.b));
        if (fn > 0 && fn != function) NeedFunction(fn, file);
    }

    std::string body;
    std::vector<DecompVar> extra;
    bool wrote = ok && DecompileDecompileFunction(info, &body, &extra);
    if (!ok) body = info.error;
    KETL_CatVFile(file, "%s\n{\n", header.c_str());
    // Remembered so that a failure can put its #error and #if 0 right after the opening brace,
    // ahead of the locals.
    size_t bodystart = file->len;

    // Locals with definitions, then those the body made.
    std::string locals;
    const std::vector<uint8_t> &inlocals = InLocals();
    (void)inlocals;
    uint32_t pw = 0;
    // Parameters come first in the frame and are already in the prototype. With parameter sizes 1
    // and 3 the locals start 4 words after parm_start.
    for (int k = 0; k < f.numparms && k < 8; k++) pw += f.parm_size[k];
    DecompileWork((uint64_t)f.locals);
    for (uint32_t w = (uint32_t)f.parm_start + pw; w < (uint32_t)f.parm_start + (uint32_t)f.locals; w++) {
        int def = DecompileGetParameter(w);
        if (def < 0 || IsImmediateName(d.globals[def].name)) continue;
        if (ok && info.arrayof.count(w)) continue;   // a local array the body declares
        const DeDef &g = d.globals[def];
        int kind = KindOf(g);
        std::string array;
        int count, size;
        if (g.name.find('[') != std::string::npos) {
            // Only the first element yields a declaration; the definitions of the other elements
            // are dropped.
            if (DecompileArrayStart(def, &array, &count, &size)) {
                locals += "\tlocal " + DecompileKindName(kind) + " " + array + "[" + std::to_string(count) + "];\n";
                w += (uint32_t)(count * size) - 1;
            }
            continue;
        }
        std::string text = DecompilePrintParameter(def);
        if (kind == ev_function) {
            int target = DecompileFunctionValue(DecompileWord(g.ofs));
            (void)target;
            // Its type: what the body stores into it.
            std::string type = "__variant(...)";
            // The first never-written function constant stored into the local decides its type.
            // Without one it stays variadic. The scan depends on ok because info.end is set by the
            // analysis.
            for (int s = f.first_statement; s < info.end && ok; s++) {
                const DeStatement &st = d.destatements[s];
                if (st.op == OP_STORE_FNC && st.b == w) {
                    int fn = DecompileFunctionValue(DecompileWord(st.a));
                    if (fn > 0 && !DecompileWritten(st.a)) {
                        type = DecompileFunctionTypeText(fn);
                        break;
                    }
                }
            }
            text = type + " " + (g.name.empty() ? "_p_" + std::to_string(g.ofs) : DecompileDefName(def));
        }
        uint32_t v[3] = {DecompileWord(w), DecompileWord(w + 1), DecompileWord(w + 2)};
        if (v[0] && kind != ev_function)
            locals += "\tlocal " + text + " = " + DecompileValueString(kind, v) + ";\n";
        else
            locals += "\tlocal " + text + ";\n";
        if (kind == ev_vector) w += 2;
    }
    for (const DecompVar &v : extra)
        if (v.declare)
            locals += "\tlocal " + LocalTypeText(v) + " " + v.name +
                      (v.arraycount ? "[" + std::to_string(v.arraycount) + "]" : std::string()) + ";\n";
    KETL_CatVFile(file, "%s\n", locals.c_str());

    // On failure, body holds the reason for the warning instead of code. The #if 0 and #endif
    // enclose the locals, so the rest of the file can still be compiled once the #error is dealt
    // with.
    if (!wrote) {
        KETL_InsertVFile(file, bodystart, "#error Corrupt Function: %s\n#if 0\n", f.name.c_str());
        printf("warning: function %s cannot be decompiled: %s\n", f.name.c_str(), body.c_str());
        d.failures++;
        KETL_CatVFile(file, "\n#endif\n");
    } else {
        KETL_AppendVFile(file, body.data(), body.size());
        // The text is complete here, but the loss still counts as a failure so that the run does
        // not pass as a full success.
        if ((size_t)function < d.lostaddress.size() && d.lostaddress[(size_t)function]) {
            printf("warning: function %s reaches globals through addresses that no name gives; "
                   "its text will not find them again\n", f.name.c_str());
            d.failures++;
        }
    }
    KETL_CatVFile(file, "};\n");
}

namespace {

// The functions stored into function fields: a field's type is theirs.
void FindFieldFunctions(void) {
    KETL_Decompiler &d = ketl_decomp;
    std::unordered_map<uint32_t, uint32_t> address;   // word -> the field whose address it holds
    auto fieldof = [&](uint32_t w, uint32_t *field) {
        // Only a word that nothing writes has a known value; a field held in a variable could be
        // any field.
        WordClass c = DecompileWritten(w) ? WORD_TEMP : WORD_CONST;
        if (c != WORD_CONST) return false;
        *field = DecompileWord(w);
        return true;
    };
    auto constfunction = [&](uint32_t w) { return DecompileWritten(w) ? -1 : DecompileFunctionValue(DecompileWord(w)); };
    for (size_t s = 1; s < d.destatements.size(); s++) {
        const DeStatement &st = d.destatements[s];
        uint32_t field;
        if (st.op == OP_FLDADDRESS && fieldof(st.b, &field)) {
            // An address store takes two statements: OP_FLDADDRESS puts the field's address in
            // st.c, and OP_STOREP_FNC later stores through that word. The latest address written
            // to a word replaces the one before it, as these words are reused.
            address[st.c] = field;
        } else if (st.op == OP_STOREP_FNC) {
            auto it = address.find(st.b);
            int fn = constfunction(st.a);
            // The first function found for a field settles its type, since emplace ignores later
            // ones.
            if (it != address.end() && fn > 0) d.fieldfunction.emplace(it->second, fn);
        } else if ((st.op == OP_STOREF_F || st.op == OP_STOREF_I) && fieldof(st.b, &field)) {
            int fn = constfunction(st.c);
            auto fd = d.fieldbyofs.find(field);
            if (fn > 0 && fd != d.fieldbyofs.end() && KindOf(d.defields[fd->second]) == ev_function)
                d.fieldfunction.emplace(field, fn);
        }
    }
}

}  // namespace

// A recorded source name that is absolute, climbs out through a ".."
// component, or would not make a plain file of its own (only dots, the
// source list or the image it names, too long) is not used as it stands:
// its functions go to a synthetic file and the run fails at the end.
static bool DecompileUnsafeSourceName(const std::string &recorded, const std::string &converted, bool whole) {
    const char *why = nullptr;
    if (recorded[0] == '/' || recorded[0] == '\\' ||
        (recorded.size() > 1 && recorded[1] == ':' && isalpha((unsigned char)recorded[0])))
        why = "is absolute";
    // Splits at both kinds of slash and compares whole components, so "../a.qc" and "x\..\a.qc"
    // are caught while "a..b/c.qc" is not.
    for (size_t at = 0; !why && at <= recorded.size();) {
        size_t end = recorded.find_first_of("/\\", at);
        if (end == std::string::npos) end = recorded.size();
        if (recorded.compare(at, end - at, "..") == 0) why = "holds a \"..\" component";
        at = end + 1;
    }
    // Checked only for a name that was converted completely, as any other goes to a synthetic file
    // anyway. The comparison ignores case, so "PROGS.SRC" cannot take the place of the source
    // list.
    if (!why && whole &&
        (converted.find_first_not_of('.') == std::string::npos || QC_strcasecmp(converted.c_str(), "progs.src") == 0 ||
         QC_strcasecmp(converted.c_str(), "progs.dat") == 0 || converted.size() > 200))
        why = "would not be a file of its own";
    if (!why) return false;
    printf("warning: the source file name %s %s; its functions are written elsewhere\n",
           DecompileStringLiteral(recorded.c_str()).c_str(), why);
    return true;
}

void DecompileDecompileFunctions(const char *notice) {
    KETL_Decompiler &d = ketl_decomp;
    // The order of these steps matters: field types and the marks for locals must exist before any
    // declaration is written, and the hidden globals must be settled before the first function is.
    FindFieldFunctions();
    DecompileInferParameters();
    DecompileInferConstants();
    DecompileCalcProfiles();
    MarkLocals();
    d.declared.assign(d.defunctions.size(), 0);
    d.hiddenglobal.assign(d.pr_globals.size(), 0);
    d.hiddenkind.assign(d.pr_globals.size(), -1);
    // The globals no definition names: values that outlive the function
    // that writes them, found in every function before any is written.
    for (size_t i = 1; i < d.defunctions.size(); i++) {
        if (d.defunctions[i].first_statement <= 0 || d.skipfunction[i]) continue;
        DecompFunctionInfo info;
        // The result is thrown away; the call is made for what the analysis records in the shared
        // state.
        if (!DecompileAnalyseFunction((int)i, &info)) continue;
    }
    // (Only when the first look found any does it take a second.)
    bool anyhidden = false;
    for (uint8_t h : d.hiddenglobal) anyhidden |= h != 0;
    d.collecthidden = true;
    // In the first pass a function could not know of hidden globals found in later ones. This pass
    // runs with the whole set known.
    for (size_t i = 1; i < d.defunctions.size() && anyhidden; i++) {
        if (d.defunctions[i].first_statement <= 0 || d.skipfunction[i]) continue;
        DecompFunctionInfo info;
        DecompileAnalyseFunction((int)i, &info);
    }
    d.collecthidden = false;
    // Each hidden global's kind: a vector where any function takes three
    // words from it, else what the uses need.
    std::vector<uint32_t> hidden;
    for (auto &v : d.hiddenvotes) hidden.push_back(v.first);
    // Ascending order is needed for covered: a vector has to be met before its second and third
    // words.
    std::sort(hidden.begin(), hidden.end());
    uint32_t covered = 0;
    for (uint32_t w : hidden) {
        if (w >= d.hiddenkind.size()) continue;
        const DecompHiddenVotes &v = d.hiddenvotes[w];
        if (w < covered) {
            // With a vector at word 400, covered is 403, and words 401 and 402 get a negative kind
            // that suppresses their own declarations. A vector start inside another vector is
            // ignored in the same way.
            d.hiddenkind[w] = -ev_vector;
            continue;
        }
        if (v.vectorstart) {
            d.hiddenkind[w] = ev_vector;
            covered = w + 3;
            continue;
        }
        int best = -1, n = 0;
        // Float is the fallback and never competes: a single strong vote for another kind beats
        // any number for float. Between equal counts the lower kind wins.
        for (int k = 1; k < ev_numkinds; k++)
            if (k != ev_float && v.strong[k] > n) best = k, n = v.strong[k];
        d.hiddenkind[w] = best >= 0 ? best : ev_float;
    }
    // A hidden global that got no votes still has -1 here and would never be declared; it becomes
    // a float.
    for (size_t w = 0; w < d.hiddenglobal.size(); w++)
        if (d.hiddenglobal[w] && d.hiddenkind[w] == -1) d.hiddenkind[w] = ev_float;
    if (AddSourceFile) AddSourceFile(nullptr, "progs.src");
    // The list starts with the output file. Source names are appended as their files are first
    // opened, so the order of opening is the order of compilation.
    d.progssrc = KETL_AddVFile("progs.src", "", 0);
    KETL_CatVFile(d.progssrc, "./progs.dat\n\n");
    KETL_CatVFile(d.progssrc,
                  "#pragma flag enable lax //remove this line once you've fixed up any decompiler bugs...\n");
    if (notice) KETL_CatVFile(d.progssrc, "//#pragma copyright \"%s\"\n", notice);
    KETL_CatVFile(d.progssrc, "\n");

    // Creates a file or returns the existing one. Only a new file is added to progs.src, so
    // functions that return to an earlier file do not list it twice.
    auto open = [&](const std::string &name) -> VFile * {
        VFile *f = nullptr;
        if (!DecompileAlreadySeen(name.c_str(), &f)) {
            printf("decompiling %s\n", name.c_str());
            if (compilecb) compilecb();
            KETL_CatVFile(d.progssrc, "%s\n", name.c_str());
        }
        if (!f) {
            printf("Fatal Error - Could not open \"%s\" for output.\n", name.c_str());
            throw KETL_CompileAbort();
        }
        return f;
    };

    d.position = 1;
    int sys = DecompileFindGlobal("end_sys_fields");
    if (sys > 0) {
        int ofs = (int)d.globals[sys].ofs;
        d.position = ofs + 1;
        if (ofs != 0) {
            VFile *f = open("sysdefs.qc");
            // The range includes end_sys_fields itself, and position has already been set to the
            // word after it.
            DecompilePreceedingGlobals(1, ofs + 1, 0, f, true);
        }
    }

    d.ofile = nullptr;
    int lastfile = -1;
    for (size_t i = 1; i < d.defunctions.size(); i++) {
        const DeFunction &f = d.defunctions[i];
        if (d.skipfunction[i]) continue;
        // Consecutive functions with the same positive s_file share the open file; otherwise the
        // name is worked out again.
        if (!(d.ofile && f.s_file == lastfile && lastfile > 0)) {
            std::string name;
            bool whole = !f.file.empty();
            // Slashes become dots, so "ai/fight.qc" is written as "ai.fight.qc" in the working
            // folder. Any other character outside the set ends the conversion and sends the
            // function to a synthetic file.
            for (char c : f.file) {
                if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '.' || c == '!')
                    name += c;
                else if (c == '/' || c == '\\')
                    name += '.';
                else {
                    whole = false;
                    break;
                }
            }
            if (!f.file.empty() && DecompileUnsafeSourceName(f.file, name, whole)) {
                d.failures++;
                whole = false;
                name.clear();
            }
            if (whole) {
                d.synth_name.clear();
            } else {
                // A recorded but unusable name starts a new synthetic file, unless the part
                // converted so far names a file already made. Functions with no recorded name keep
                // the current synthetic file.
                if (!f.file.empty() && !(name.size() && KETL_FindVFile(name.c_str()))) d.synth_name.clear();
                // The numbered name is the last resort, used when TrySynthName fails and no
                // earlier synthetic name is still in force. The counter keeps these names apart.
                if (!TrySynthName(f.name.c_str()) && d.synth_name.empty())
                    d.synth_name = "brisk" + std::to_string(d.fake_name++) + ".qc";
                name = d.synth_name;
            }
            d.ofile = open(name);
            lastfile = f.s_file;
        }
        DecompileFunction((int)i, d.ofile);
    }
    // The globals and fields after the last function's are declared too, at
    // the end of the last file, so that no definition of the image is lost.
    if (d.position < d.numpr_globals) {
        if (!d.ofile) d.ofile = open(d.synth_name.empty() ? "brisk" + std::to_string(d.fake_name++) + ".qc" : d.synth_name);
        DecompilePreceedingGlobals(d.position, d.numpr_globals, 0, d.ofile);
        d.position = d.numpr_globals;
    }
}
