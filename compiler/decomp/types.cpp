// Types, builtins and prototypes: the decompiler's type records, the type
// text of a definition and of a kind, the builtin row of a builtin, the
// kinds of parameters the image leaves unnamed (from the function's body
// and its callers), return types inferred from the values functions
// return, and the prototype of every function.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "decomp.h"

namespace {

int KindOfDef(const DeDef &def) {
    return (int)(def.type & DEF_KINDMASK & ~DEF_SAVEDBIT);
}

// Evidence of one kind: how many uses need it, how many merely copy it.
struct Votes {
    int strong[ev_numkinds] = {0};
    int weak[ev_numkinds] = {0};
    // Strong votes for a kind other than float win, however many say float: five for float and one
    // for entity give entity. Then comes strong float, then the weak votes, then the fallback. On
    // a tie the lower kind number stays, because only a greater count replaces it.
    int Pick(int fallback) const {
        int best = -1, n = 0;
        for (int k = 1; k < ev_numkinds; k++)
            if (k != ev_float && strong[k] > n) best = k, n = strong[k];
        if (best >= 0) return best;
        if (strong[ev_float]) return ev_float;
        for (int k = 1; k < ev_numkinds; k++)
            if (weak[k] > n) best = k, n = weak[k];
        return best >= 0 ? best : fallback;
    }
    bool Any() const {
        for (int k = 1; k < ev_numkinds; k++)
            if (strong[k] || weak[k]) return true;
        return false;
    }
};

}  // namespace

// Returns the function a call statement reaches, or -1 if the statement is no call or the target
// is not fixed.
int DecompileCallee(int statement) {
    const KETL_Decompiler &d = ketl_decomp;
    const DeStatement &s = d.destatements[statement];
    if (!IsCall((int)s.op)) return -1;
    uint32_t ofs = s.a;
    // A word that some statement writes may hold another function by the time of the call, so its
    // value in the image proves nothing.
    if (ofs < d.written.size() && d.written[ofs]) return -1;
    return DecompileFunctionValue(DecompileWord(ofs));
}

namespace {

int CalleeOf(int statement) {
    return DecompileCallee(statement);
}


}  // namespace

void DecompileFindCallSites(void) {
    KETL_Decompiler &d = ketl_decomp;
    std::vector<std::vector<int>> &sites = d.callsites;
    sites.assign(d.defunctions.size(), {});
    // Going through the statements in order leaves each function's list ascending. Calls without a
    // fixed callee appear in no list, so an empty list does not prove that a function is never
    // called.
    for (size_t s = 0; s < d.destatements.size(); s++) {
        int f = CalleeOf((int)s);
        if (f > 0) sites[f].push_back((int)s);
    }
}

namespace {

// The statements of a function that write each word, in order.
const std::unordered_map<uint32_t, std::vector<int>> &Writers(int function) {
    // The map is built on the first request for a function and kept. Statements are visited in
    // ascending order, which the binary search in ValueKind depends on.
    KETL_Decompiler &d = ketl_decomp;
    auto it = d.writers.find(function);
    if (it != d.writers.end()) return it->second;
    std::unordered_map<uint32_t, std::vector<int>> &w = d.writers[function];
    int first = d.defunctions[function].first_statement, end = DecompileFunctionEnd(function);
    // The test s > 0 leaves the map empty for a builtin, whose first statement is not positive.
    for (int s = first; s > 0 && s < end; s++) {
        std::vector<DecompAccess> writes;
        DecompileStatementAccess(s, nullptr, &writes);
        for (const DecompAccess &a : writes) w[a.ofs].push_back(s);
    }
    return w;
}

}  // namespace

void DecompileMakeTypes(void) {
    KETL_Decompiler &d = ketl_decomp;
    // ketl_typeinfo points into this vector, so the vector must not grow or be reassigned while
    // the types are in use. maxtypeinfos repeats its size, and the two must change together.
    d.typerecords.assign(64, KETL_type());
    ketl_typeinfo = d.typerecords.data();
    maxtypeinfos = 64;
    numtypeinfos = 0;
    KETL_UseExactHashes();
    // The bucket count appears twice, once for the table and once for the memory behind it, and
    // both must agree.
    Hash_InitTable(&typedeftable, 1024, ketlHunkAlloc(1024 * sizeof(HashBucket *)));
    type_void = KETL_PR_NewType("void", ev_void, 1);
    type_string = KETL_PR_NewType("string", ev_string, 1);
    type_float = KETL_PR_NewType("float", ev_float, 1);
    type_vector = KETL_PR_NewType("vector", ev_vector, 1);
    type_entity = KETL_PR_NewType("entity", ev_entity, 1);
    type_field = KETL_PR_NewType("__field", ev_field, 0);
    type_function = KETL_PR_NewType("__function", ev_function, 0);
    // type_void has to exist by now, which is why the order of these calls matters.
    type_function->aux_type = type_void;
    type_pointer = KETL_PR_NewType("__pointer", ev_pointer, 0);
    type_integer = KETL_PR_NewType("__integer", ev_integer, 1);
    KETL_PR_NewType("variant", ev_variant, 1);
    type_variant = KETL_PR_NewType("__variant", ev_variant, 1);
    type_invalid = KETL_PR_NewType("invalid", ev_void, 0);
    // The opcode table's other operand types, so that every row names a kind.
    type_uint = KETL_PR_NewType("__uint", ev_uint, 0);
    type_int64 = KETL_PR_NewType("__int64", ev_int64, 0);
    type_uint64 = KETL_PR_NewType("__uint64", ev_uint64, 0);
    type_double = KETL_PR_NewType("__double", ev_double, 0);
    // These names share the records made above, so a change to one of those records shows under
    // both names.
    type_bfloat = type_float;
    type_bint = type_integer;
    type_intpointer = type_pointer;
    type_floatpointer = type_pointer;
    type_floatfield = type_field;
    type_floatfunction = type_function;
}

std::string DecompileKindName(int kind) {
    switch (kind) {
    case ev_void: return "void";
    case ev_string: return "string";
    case ev_float: return "float";
    case ev_vector: return "vector";
    case ev_entity: return "entity";
    case ev_field: return ".float";
    case ev_function: return "__variant(...)";
    case ev_pointer: return "__variant*";
    case ev_integer: return "int";
    case ev_uint: return "__uint32";
    case ev_int64: return "__int64";
    case ev_uint64: return "__uint64";
    case ev_double: return "__double";
    case ev_variant: return "__variant";
    default: return "float";
    }
}

// Cuts the function's name off its prototype: "float(entity e) Damage" gives "float(entity e)".
// The cut is at the last space, so the spaces between parameters do no harm. A function whose
// profile is not made yet gives "void()".
std::string DecompileFunctionTypeText(int function) {
    const KETL_Decompiler &d = ketl_decomp;
    if (function <= 0 || function >= (int)d.DecompileProfiles.size() || d.DecompileProfiles[function].empty()) return "void()";
    const std::string &p = d.DecompileProfiles[function];
    size_t space = p.rfind(' ');
    return space == std::string::npos ? p : p.substr(0, space);
}

// The type text of a global as it is declared. Fields and functions take more than their kind: the
// value in the global's word leads to the field or function it stands for, and that gives the rest
// of the text.
std::string type_name(int def) {
    const KETL_Decompiler &d = ketl_decomp;
    const DeDef &g = d.globals[def];
    int kind = KindOfDef(g);
    switch (kind) {
    case ev_field: {
        // A field with the global's own name is preferred; only without one does the offset held
        // in the global decide. If neither finds a field the text is ".float".
        int f = GetField(g.name.c_str());
        auto it = d.fieldbyofs.find(DecompileWord(g.ofs));
        if (f < 0 && it != d.fieldbyofs.end()) f = it->second;
        if (f < 0) return ".float";
        int fk = KindOfDef(d.defields[f]);
        // Function and field kinds are spelled out here, since the kind names would give
        // ".__variant(...)" and "..float" is written by hand to match.
        if (fk == ev_function) return ".void()";
        if (fk == ev_field) return "..float";
        return "." + DecompileKindName(fk);
    }
    case ev_function: {
        int f = DecompileFunctionValue(DecompileWord(g.ofs));
        return f > 0 ? DecompileFunctionTypeText(f) : "void()";
    }
    case ev_void:
    case ev_string:
    case ev_float:
    case ev_vector:
    case ev_entity:
    case ev_pointer:
    case ev_integer:
    case ev_uint:
    case ev_int64:
    case ev_uint64:
    case ev_double:
    case ev_variant:
        return DecompileKindName(kind);
    default:
        return "float";
    }
}

// Gives type and name, as in "float dmg". A definition without a name is called after its offset,
// such as "float _p_120", and an immediate is printed as its value.
std::string DecompilePrintParameter(int def) {
    const KETL_Decompiler &d = ketl_decomp;
    const DeDef &g = d.globals[def];
    if (g.name.empty()) return type_name(def) + " _p_" + std::to_string(g.ofs);
    if (IsImmediateName(g.name)) {
        uint32_t v[3] = {DecompileWord(g.ofs), DecompileWord(g.ofs + 1), DecompileWord(g.ofs + 2)};
        return DecompileValueString(KindOfDef(g), v);
    }
    return type_name(def) + " " + DecompileDefName(def);
}

// Finds the row of the builtin table that describes a function. 0 means none, either because the
// function has code or because neither name nor number fits. A name found in the table always goes
// before the number.
int DecompileBuiltin(int function) {
    const KETL_Decompiler &d = ketl_decomp;
    const DeFunction &f = d.defunctions[function];
    if (f.first_statement > 0) return 0;
    if (!f.name.empty())
        for (int r = 0; r < 120; r++)
            if (builtins[r].name && f.name == builtins[r].name) return r;
    // The number decides only for a builtin whose name the image lost.
    int number = -f.first_statement;
    if (f.madename && number >= 0 && number <= 119) return number;
    return 0;
}

int DecompileBuiltinParmKind(int row, int k) {
    if (row <= 0 || row >= 120 || k < 0 || k >= 8) return -1;
    return builtins[row].parms[k];
}

// The kind of a value a function returns at a statement: its definition,
// the call that made it, or the statement that wrote it; -1 unknown.
static int ValueKind(int function, int statement, uint32_t ofs, int depth);

// The kind a call of this function yields. A builtin answers from its row, where a negative ret
// means void, and from ev_variant without one. For a function with code it is -1 while its return
// type is still being worked out further up the call chain.
int DecompileReturnKind(int function) {
    KETL_Decompiler &d = ketl_decomp;
    const DeFunction &f = d.defunctions[function];
    if (f.first_statement <= 0) {
        int row = d.builtinrow[function];
        if (row > 0 && builtins[row].prototype) return builtins[row].ret < 0 ? (int)ev_void : (int)builtins[row].ret;
        return ev_variant;
    }
    std::string type = DecompileReturnType(function);
    return type.empty() ? -1 : DecompileKindFromText(type);
}

// Reads the kind from the start of a type text. The first character and the brackets are tested
// before the names, since "float(entity e)" and "__variant*" also begin with a type. Text that
// matches nothing counts as float.
int DecompileKindFromText(const std::string &text) {
    static const struct {
        const char *name;
        int kind;
    } names[] = {{"void", ev_void}, {"string", ev_string}, {"float", ev_float}, {"vector", ev_vector},
                 {"entity", ev_entity}, {"int", ev_integer}, {"__variant", ev_variant}, {"__uint32", ev_uint},
                 {"__int64", ev_int64}, {"__uint64", ev_uint64}, {"__double", ev_double}};
    if (!text.empty() && text[0] == '.') return ev_field;
    if (text.find('(') != std::string::npos && text.find("/*") == std::string::npos) return ev_function;
    if (text.find('*') != std::string::npos && text.find("/*") == std::string::npos) return ev_pointer;
    for (const auto &n : names) {
        size_t len = strlen(n.name);
        if (!text.compare(0, len, n.name) && (text.size() == len || text[len] == ' ')) return n.kind;
    }
    return ev_float;
}

static int ValueKind(int function, int statement, uint32_t ofs, int depth) {
    KETL_Decompiler &d = ketl_decomp;
    // Copies are followed from word to word by recursion; the limit ends long chains and chains
    // that lead back to themselves.
    if (depth > 9) return -1;
    // The sources are tried from the surest down: a definition, the inferred kind of a parameter,
    // a constant, and last the statement that wrote the word.
    int def = DecompileGetParameter(ofs);
    if (def >= 0) {
        int k = KindOfDef(d.globals[def]);
        return k < ev_numkinds ? k : -1;
    }
    const DeFunction &f = d.defunctions[function];
    if (ofs >= (uint32_t)f.parm_start && ofs < (uint32_t)f.parm_start + (uint32_t)f.locals) {
        const std::vector<int> &pk = d.paramkinds[function];
        uint32_t k = ofs - (uint32_t)f.parm_start;
        // Words that do not begin a parameter hold -1, so they fall through to the search for a
        // writer.
        if (k < pk.size() && pk[k] >= 0) return pk[k];
    }
    const auto &writers = Writers(function);
    auto it = writers.find(ofs);
    if (it == writers.end()) {
        // A constant: the kind its uses give it, or what its bits look like.
        if (ofs < OFS_RESERVED_END || (ofs < d.written.size() && d.written[ofs])) return -1;
        if (ofs < d.constkind.size() && d.constkind[ofs] >= 0) return d.constkind[ofs];
        uint32_t v = DecompileWord(ofs);
        // An exponent neither all zeros nor all ones is that of an ordinary float: 0x3F800000,
        // which is 1.0, gives float. A small number such as 5 has a zero exponent and stays
        // unknown.
        return (v & 0x7F800000u) && (v & 0x7F800000u) != 0x7F800000u ? ev_float : -1;
    }
    // The nearest statement before this one that writes the word.
    auto w = std::lower_bound(it->second.begin(), it->second.end(), statement);
    // The search lands on the first writer at or after the statement, so one step back gives the
    // nearest before it. Each path through the body returns, so earlier writers are not tried when
    // the nearest one says nothing.
    while (w != it->second.begin()) {
        --w;
        int s = *w;
        const DeStatement &st = d.destatements[s];
        if (IsCall((int)st.op) && ofs == OFS_RETURN) {
            int callee = CalleeOf(s);
            if (callee <= 0) return -1;
            if (d.inferdepth > 9) return -1;
            d.inferdepth++;
            int k = DecompileReturnKind(callee);
            d.inferdepth--;
            // A void result holds no value, so it counts as unknown.
            return k == ev_void ? -1 : k;
        }
        // Statements beyond the opcode table have no row to read, so this must come before the row
        // is fetched.
        if (st.op >= OP_NUMREALOPS) return -1;
        const KETL_opcode &row = pr_opcodes[st.op];
        if ((row.flags & OPF_STOREGLOBAL) && st.b == ofs) {
            // OP_STORE_F also copies words of other kinds, so its source is followed instead of
            // trusting its operand type. The other stores name their kind.
            if (st.op == OP_STORE_F) return ValueKind(function, s, st.a, depth + 1);
            return DecompileOpKind(row.type_b);
        }
        if (st.c == ofs && row.associative == 0 && row.priority != 0) return DecompileOpKind(row.type_c);
        if (st.c == ofs && (st.op >= OP_LOADA_F && st.op <= OP_LOADA_I)) return DecompileOpKind(row.type_c);
        if (st.op >= OP_RAND0 && st.op <= OP_RANDV2 && ofs == OFS_RETURN) return DecompileOpKind(row.type_c);
        return -1;
    }
    return -1;
}

// An empty text means that the kind is unknown, which is not the same as "void".
std::string DecompileAgressiveType(int function, int statement, uint32_t ofs) {
    int k = ValueKind(function, statement, ofs, 0);
    return k < 0 ? std::string() : DecompileKindName(k);
}

std::string DecompileReturnType(int function) {
    KETL_Decompiler &d = ketl_decomp;
    const DeFunction &f = d.defunctions[function];
    if (f.first_statement <= 0) {
        int row = d.builtinrow[function];
        if (row > 0 && builtins[row].prototype) return builtins[row].ret < 0 ? "void" : DecompileKindName(builtins[row].ret);
        return "__variant";
    }
    if (d.retstate[function] == 2) return d.rettypes[function];
    if (d.retstate[function] == 1) return "";   // a function that is its own caller
    // The mark is set before the scan, so a recursive call that comes back here gets an empty text
    // instead of looping.
    d.retstate[function] = 1;
    int end = DecompileFunctionEnd(function);
    bool anyvalue = false, allzero = true;
    int found = -1;
    // The scan stops at the first return whose kind is known; later returns are not compared with
    // it.
    for (int s = f.first_statement; s < end && found < 0; s++) {
        const DeStatement &st = d.destatements[s];
        if (st.op == OP_DONE) break;
        // A return whose operand is 0 carries no value. If there are no others the function is
        // void.
        if (st.op != OP_RETURN || !st.a) continue;
        anyvalue = true;
        if (d.inferdepth <= 9) {
            d.inferdepth++;
            found = ValueKind(function, s, st.a, 0);
            d.inferdepth--;
        }
        char buf[64];
        // Printed with six decimals, an integer or string offset read as a float vanishes: the
        // word 300 is about 4.2e-43 and prints as 0.000000. So allzero stays true for such values,
        // and the fallback below then chooses string over float.
        snprintf(buf, sizeof(buf), "%f", (double)DecompileFloat(st.a));
        if (strcmp(buf, "0.000000") && strcmp(buf, "-0.000000")) allzero = false;
    }
    // The callers' use of the value decides what the returns leave open.
    if (anyvalue && found < 0) {
        const std::vector<std::vector<int>> &sites = d.callsites;
        if ((size_t)function < sites.size())
            for (int call : sites[function]) {
                // Only the three statements after the call are looked at, fewer at the end of the
                // code.
                int stop = std::min<int>((int)d.destatements.size(), call + 4);
                for (int s = call + 1; s < stop && found < 0; s++) {
                    std::vector<DecompAccess> reads, writes;
                    DecompileStatementAccess(s, &reads, &writes);
                    bool overwritten = false;
                    // Reads are examined before the writes of the same statement, since a
                    // statement takes its operands before it stores its result.
                    for (const DecompAccess &r : reads)
                        if (r.ofs == OFS_RETURN && r.strong && r.kind != ev_void) found = r.kind;
                    const DeStatement &st = d.destatements[s];
                    // A plain copy of the result into a parameter slot tells nothing by itself,
                    // but the function that receives the slot may say what it expects.
                    if (found < 0 && st.op == OP_STORE_F && st.a == OFS_RETURN) {
                        int k = DecompileSlotHint(s);
                        if (k > 0 && k != ev_variant) found = k;
                    }
                    // The return value spans three words. A write that touches one of them ends
                    // the search, as later reads no longer see this call's result.
                    for (const DecompAccess &w : writes)
                        if (w.ofs <= OFS_RETURN + 2 && w.ofs + w.words > OFS_RETURN) overwritten = true;
                    if (overwritten) break;
                }
                if (found >= 0) break;
            }
    }
    std::string type;
    if (!anyvalue)
        type = "void";
    else if (found >= 0)
        type = DecompileKindName(found);
    else if (allzero)
        type = "string /*WARNING: could not determine return type*/";
    else
        type = "float /*WARNING: could not determine return type*/";
    // The text is stored before the state says it is settled; from then on it is returned without
    // a new scan.
    d.rettypes[function] = type;
    d.retstate[function] = 2;
    return type;
}

void DecompileInferParameters(void) {
    KETL_Decompiler &d = ketl_decomp;
    d.builtinrow.assign(d.defunctions.size(), 0);
    for (size_t i = 1; i < d.defunctions.size(); i++) d.builtinrow[i] = DecompileBuiltin((int)i);
    DecompileFindCallSites();
    d.paramkinds.assign(d.defunctions.size(), {});
    for (size_t fi = 1; fi < d.defunctions.size(); fi++) {
        const DeFunction &f = d.defunctions[fi];
        if (f.first_statement <= 0) continue;
        std::vector<int> &pk = d.paramkinds[fi];
        int words = 0;
        for (int k = 0; k < f.numparms && k < 8; k++) words += f.parm_size[k];
        // The function's locals bound its parameters, so a word beyond them is not counted.
        words = std::min(words, f.locals);
        // One entry per word, not per parameter. For a vector only the first entry is filled and
        // the other two stay -1, so an index must be a word offset.
        pk.assign((size_t)words, -1);
        std::vector<Votes> votes((size_t)words);
        std::vector<int> startof((size_t)words, -1), param((size_t)words, -1);
        for (int k = 0, w = 0; k < f.numparms && k < 8 && w < words; w += f.parm_size[k], k++) {
            for (int j = 0; j < f.parm_size[k] && w + j < words; j++) {
                // Maps each word to the first word of its parameter: sizes 1, 3 and 1 give 0, 1,
                // 1, 1, 4.
                startof[(size_t)(w + j)] = w;
                param[(size_t)(w + j)] = k;
            }
        }
        int end = DecompileFunctionEnd((int)fi);
        for (int s = f.first_statement; s < end; s++) {
            std::vector<DecompAccess> reads, writes;
            DecompileStatementAccess(s, &reads, &writes);
            // The first pass takes the reads and the second the writes, so an assignment to a
            // parameter counts as evidence too.
            for (int pass = 0; pass < 2; pass++)
                for (const DecompAccess &a : pass ? writes : reads) {
                    if (a.ofs < (uint32_t)f.parm_start || a.ofs >= (uint32_t)f.parm_start + (uint32_t)words) continue;
                    if (a.kind == ev_vector && !a.strong) continue;
                    uint32_t w = a.ofs - (uint32_t)f.parm_start;
                    // Only an access at the first word of a parameter votes; reading the middle of
                    // a vector says nothing of the whole.
                    if (startof[w] != (int)w) continue;
                    // A copy says nothing of the kind.
                    if (a.copy) continue;
                    (a.strong ? votes[w].strong : votes[w].weak)[a.kind]++;
                }
        }
        // What the callers store into the parameter slots.
        for (int call : d.callsites[fi]) {
            int kinds[8];
            for (int k = 0; k < 8; k++) kinds[k] = -1;
            bool strongs[8] = {false};
            int from = call - 1;
            // Walks back from the call over at most 63 statements. Another call, a return or a
            // jump target ends the walk, because a store before it may belong to another call or
            // may not have run on the way to this one.
            for (int s = from; s >= 0 && s > call - 64; s--) {
                const DeStatement &st = d.destatements[s];
                if (IsCall((int)st.op) || JumpTarget(s) != -1 || st.op == OP_RETURN || st.op == OP_DONE) break;
                // The slots are three words apart so that each can take a vector; a store between
                // two starts is no new argument.
                if (st.op >= OP_STORE_F && st.op <= OP_STORE_FNC && st.b >= OFS_PARM0 && st.b < OFS_RESERVED_END &&
                    (st.b - OFS_PARM0) % 3 == 0) {
                    int k = (int)(st.b - OFS_PARM0) / 3;
                    // Going backwards, the first store met is the last one before the call, so it
                    // is the one the callee sees.
                    if (kinds[k] < 0) {
                        kinds[k] = DecompileOpKind(pr_opcodes[st.op].type_b);
                        // OP_STORE_F moves a single word of any kind, so its type is weak
                        // evidence, and a float from it is dropped altogether below.
                        strongs[k] = st.op != OP_STORE_F;
                    }
                }
            }
            for (int k = 0, w = 0; k < f.numparms && k < 8 && w < words; w += f.parm_size[k], k++)
                if (kinds[k] >= 0 && (strongs[k] || kinds[k] != ev_float))
                    (strongs[k] ? votes[(size_t)w].strong : votes[(size_t)w].weak)[kinds[k]]++;
        }
        // k counts parameters and w counts words; w moves on by the size of parameter k before k
        // is raised, so the order in the loop header matters.
        for (int k = 0, w = 0; k < f.numparms && k < 8 && w < words; w += f.parm_size[k], k++) {
            int size = f.parm_size[k];
            if (size == 3)
                pk[(size_t)w] = ev_vector;
            else if (size == 1)
                pk[(size_t)w] = votes[(size_t)w].Pick(votes[(size_t)w].Any() ? ev_float : ev_variant);
            else
                pk[(size_t)w] = ev_variant;
        }
    }
}

void DecompileCalcProfiles(void) {
    KETL_Decompiler &d = ketl_decomp;
    d.DecompileProfiles.assign(d.defunctions.size(), std::string());
    d.rettypes.assign(d.defunctions.size(), std::string());
    d.retstate.assign(d.defunctions.size(), 0);
    // Builtins called with more arguments than their row's prototype takes.
    d.builtinmaxargs.assign(d.defunctions.size(), 0);
    for (size_t s = 0; s < d.destatements.size(); s++) {
        int f = CalleeOf((int)s);
        // The largest argument count over all calls is kept; it is read below only for builtins.
        if (f > 0) d.builtinmaxargs[f] = std::max(d.builtinmaxargs[f], CallArgCount((int)d.destatements[s].op));
    }
    for (size_t i = 1; i < d.defunctions.size(); i++) {
        const DeFunction &f = d.defunctions[i];
        std::string &p = d.DecompileProfiles[i];
        if (f.first_statement > 0) {
            p = DecompileReturnType((int)i) + "(";
            int words = 0;
            for (int k = 0; k < f.numparms && k < 8; k++) words += f.parm_size[k];
            words = std::min(words, f.locals);
            const std::vector<int> &pk = d.paramkinds[i];
            uint32_t w = (uint32_t)f.parm_start, end = w + (uint32_t)words;
            // The loop advances by words, while k numbers the parameters printed. A definition
            // that is a vector moves it three words on, another definition one, and a parameter
            // without a definition its recorded size.
            for (int k = 0; w < end; k++) {
                if (k) p += ", ";
                int def = DecompileGetParameter(w);
                int size = k < 8 ? f.parm_size[k] : 1;
                // A size of 0 would leave w where it is and the loop would never end.
                if (size <= 0) size = 1;
                if (def >= 0 && !IsImmediateName(d.globals[def].name)) {
                    p += DecompilePrintParameter(def);
                    w += KindOfDef(d.globals[def]) == ev_vector ? 3 : 1;
                    continue;
                }
                uint32_t rel = w - (uint32_t)f.parm_start;
                int kind = rel < pk.size() && pk[rel] >= 0 ? pk[rel] : (size == 3 ? ev_vector : ev_variant);
                // The name matches the one GlobalAtOffset makes for the same word, so the body
                // refers to the parameter the prototype declares.
                p += DecompileKindName(kind) + " par" + std::to_string(k);
                w += (uint32_t)size;
            }
            p += ") " + f.name;
            continue;
        }
        int row = d.builtinrow[i];
        if (row > 0 && builtins[row].prototype) {
            std::string proto = builtins[row].prototype;
            // Calls with more arguments than the prototype takes make it take more.
            int takes = 0;
            bool variadic = proto.find("...") != std::string::npos;
            size_t open = proto.find('('), close = proto.rfind(')');
            std::string inside = open != std::string::npos && close != std::string::npos && close > open
                                     ? proto.substr(open + 1, close - open - 1)
                                     : std::string();
            // "void(entity e, float f)" has one comma and takes 2. If some call passes 3
            // arguments, the text becomes "void(entity e, float f, ...)". An empty list takes 0
            // and gets "..." without a comma.
            if (!inside.empty()) takes = 1 + (int)std::count(inside.begin(), inside.end(), ',');
            if (!variadic && d.builtinmaxargs[i] > takes && close != std::string::npos)
                proto.insert(close, inside.empty() ? "..." : ", ...");
            p = proto + " " + f.name;
        } else {
            p = "__variant(...) " + f.name;
            printf("warning: unknown builtin %s\n", f.name.c_str());
        }
    }
}

// Looks for a function that is known to belong to a certain file. On a match synth_name is set and
// 1 returned; otherwise synth_name keeps its old value.
int TrySynthName(const char *functionname) {
    KETL_Decompiler &d = ketl_decomp;
    for (const DecompFileName &f : filenames)
        if (!strcmp(f.function, functionname)) {
            d.synth_name = f.file;
            return 1;
        }
    return 0;
}

// Tells what kind the callee expects in the parameter slot this store fills, by looking ahead for
// the call that takes it. -1 means that the statement fills no slot, no call was found or the
// callee leaves the kind open.
int DecompileSlotHint(int statement) {
    const KETL_Decompiler &d = ketl_decomp;
    const DeStatement &s = d.destatements[statement];
    if (s.b < OFS_PARM0 || s.b >= OFS_RESERVED_END || (s.b - OFS_PARM0) % 3) return -1;
    // Three words per slot: a store to OFS_PARM0 + 6 fills slot 2.
    int k = (int)(s.b - OFS_PARM0) / 3;
    for (size_t t = (size_t)statement + 1; t < d.destatements.size() && t < (size_t)statement + 512; t++) {
        const DeStatement &n = d.destatements[t];
        // Past a return or a jump target the store need not lead to the next call, so the search
        // ends there.
        if (n.op == OP_DONE || n.op == OP_RETURN || JumpTarget((int)t) != -1) break;
        if (IsCall((int)n.op)) {
            int callee = CalleeOf((int)t);
            if (callee <= 0) return -1;
            if (d.defunctions[callee].first_statement <= 0)
                return d.builtinrow.empty() ? -1 : DecompileBuiltinParmKind(d.builtinrow[callee], k);
            const DeFunction &cf = d.defunctions[callee];
            uint32_t w = 0;
            // Slots have a fixed width but the callee's parameters are packed, so the sizes before
            // k are summed: after sizes 3 and 1, parameter 2 begins at word 4.
            for (int p = 0; p < k && p < cf.numparms; p++) w += cf.parm_size[p];
            if (w >= (uint32_t)cf.locals) return -1;
            int def = DecompileGetParameter((uint32_t)cf.parm_start + w);
            if (def >= 0) return KindOfDef(d.globals[def]);
            if (w < d.paramkinds[callee].size()) {
                int pk = d.paramkinds[callee][w];
                // A variant is what an undescribed parameter gets, so it is passed on as unknown
                // rather than as evidence.
                return pk == ev_variant ? -1 : pk;
            }
            return -1;
        }
        // Arguments are taken to be stored in rising slots, so a store to a lower slot is read as
        // the start of another argument list.
        if (n.op >= OP_STORE_F && n.op <= OP_STORE_FNC && n.b < s.b && n.b >= OFS_PARM0) break;
    }
    return -1;
}

void DecompileInferConstants(void) {
    KETL_Decompiler &d = ketl_decomp;
    size_t n = d.pr_globals.size();
    d.constkind.assign(n, -1);
    std::vector<Votes> votes;
    std::unordered_map<uint32_t, Votes> byword;
    // A constant here is a word outside the reserved ones that no statement writes and no
    // definition covers. The range is tested before written is indexed.
    auto constant = [&](uint32_t w) {
        if (w < OFS_RESERVED_END || w >= n || d.written[w]) return false;
        return DecompileGetParameter(w) < 0;
    };
    for (size_t s = 1; s < d.destatements.size(); s++) {
        const DeStatement &st = d.destatements[s];
        std::vector<DecompAccess> reads;
        DecompileStatementAccess((int)s, &reads, nullptr);
        for (const DecompAccess &r : reads)
            if (r.strong && constant(r.ofs)) byword[r.ofs].strong[r.kind]++;
        // The copy has no kind of its own, so the destination supplies it: the parameter the slot
        // feeds, or the named global that is written.
        if (st.op == OP_STORE_F && constant(st.a)) {
            int k = -1;
            if (st.b >= OFS_PARM0 && st.b < OFS_RESERVED_END)
                k = DecompileSlotHint((int)s);
            else {
                int def = DecompileGetParameter(st.b);
                if (def >= 0 && !d.globals[def].name.empty()) k = KindOfDef(d.globals[def]);
            }
            if (k > 0 && k < ev_numkinds) byword[st.a].strong[k]++;
        }
    }
    for (auto &v : byword) {
        // Only words that passed the test above have votes, so each key is a valid index into
        // constkind.
        int k = v.second.Pick(-1);
        if (k >= 0) d.constkind[v.first] = (int8_t)k;
    }
    // A word nothing types whose bits are no float a program would hold but
    // the start of a string is that string.
    for (size_t w = OFS_RESERVED_END; w < (size_t)d.numpr_globals; w++) {
        if (d.constkind[w] >= 0 || !constant((uint32_t)w)) continue;
        uint32_t v = d.pr_globals[w];
        // A zero exponent with other bits set is a number too small for ordinary use: 300 is 0x12C
        // and qualifies, 1.0 does not. Zero itself is left out, since it fits any kind, and so
        // stays unknown.
        bool denormal = (v & 0x7F800000u) == 0 && v != 0;
        if (denormal && v < (uint32_t)d.strofs) d.constkind[w] = ev_string;
    }
}
