// One function taken apart before its text is written: its statements and
// jumps checked, its blocks, what every word it touches is (a named
// variable, a parameter or local the image leaves unnamed, a temporary, a
// constant), the kinds of the unnamed variables, and for every value a
// temporary receives how often it is read, so that the statement writer
// knows which values it may write into the expression that reads them and
// which it must keep in a variable.
#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_set>

#include "decomp.h"

bool IsConditional(int op) {
    return op == OP_IF || op == OP_IFNOT || op == OP_IF_F || op == OP_IFNOT_F || op == OP_IFS || op == OP_IFNOTS;
}

bool IsCall(int op) {
    return (op >= OP_CALL0 && op <= OP_CALL8) || (op >= OP_CALL1H && op <= OP_CALL8H);
}

int CallArgCount(int op) {
    if (op >= OP_CALL0 && op <= OP_CALL8) return op - OP_CALL0;
    if (op >= OP_CALL1H && op <= OP_CALL8H) return op - OP_CALL1H + 1;
    return 0;
}

int JumpTarget(int statement) {
    const KETL_Decompiler &d = ketl_decomp;
    const DeStatement &s = d.destatements[statement];
    int64_t off;
    if (s.op == OP_GOTO)
        off = (int32_t)s.a;
    else if (IsConditional((int)s.op) || s.op == OP_CASE || (s.op >= OP_SWITCH_F && s.op <= OP_SWITCH_FNC))
        off = (int32_t)s.b;
    else if (s.op == OP_CASERANGE)
        off = (int32_t)s.c;
    else
        return -1;
    int64_t t = (int64_t)statement + off;
    return t < INT32_MIN / 2 || t > INT32_MAX / 2 ? INT32_MIN / 2 : (int)t;
}

int DecompileOpKind(KETL_type **type) {
    if (!type || !*type) return -1;
    return (*type)->type;
}

namespace {

int KindWords(int kind) {
    switch (kind) {
    case ev_vector:
    case ev_variant:
        return 3;
    case ev_int64:
    case ev_uint64:
    case ev_double:
        return 2;
    default:
        return 1;
    }
}

// A call's operands b and c carry its first two arguments (the CALLnH forms,
// and CALLn as the Hexen II family writes them).
bool CallUsesBC(const DeStatement &s) {
    return (s.op >= OP_CALL1H && s.op <= OP_CALL8H) || (s.op >= OP_CALL1 && s.op <= OP_CALL8 && (s.b || s.c));
}

void Add(std::vector<DecompAccess> *list, uint32_t ofs, int kind, bool strong, bool copy = false) {
    if (!list || kind < 0) return;
    DecompAccess a{ofs, KindWords(kind), kind, strong};
    a.copy = copy;
    list->push_back(a);
}

}  // namespace

void DecompileStatementAccess(int statement, std::vector<DecompAccess> *reads, std::vector<DecompAccess> *writes) {
    const KETL_Decompiler &d = ketl_decomp;
    const DeStatement &s = d.destatements[statement];
    if (s.op >= OP_NUMREALOPS) return;
    const KETL_opcode &row = pr_opcodes[s.op];
    int ka = DecompileOpKind(row.type_a), kb = DecompileOpKind(row.type_b), kc = DecompileOpKind(row.type_c);
    int op = (int)s.op;
    if (op == OP_DONE || op == OP_GOTO) return;
    // Returns and arguments copy up to three words: the first is what they
    // read for sure (a value of three words is read through its first).
    if (op == OP_RETURN) {
        if (s.a) Add(reads, s.a, ev_float, false, true);
        return;
    }
    if (IsConditional(op) || (op >= OP_SWITCH_F && op <= OP_SWITCH_FNC)) {
        Add(reads, s.a, ka, op == OP_IFS || op == OP_IFNOTS || op >= OP_SWITCH_F);
        return;
    }
    if (op == OP_CASE) {
        Add(reads, s.a, ev_float, false);
        return;
    }
    if (op == OP_CASERANGE) {
        Add(reads, s.a, ev_float, false);
        Add(reads, s.b, ev_float, false);
        return;
    }
    if (IsCall(op)) {
        Add(reads, s.a, ev_function, true);
        int n = CallArgCount(op);
        int k = 0;
        // Each argument is read as the called function takes it (one word
        // when that is not known).
        int callee = DecompileCallee(statement);
        auto size = [&](int arg) {
            if (callee <= 0) return ev_float;
            const DeFunction &cf = d.defunctions[callee];
            if (cf.first_statement <= 0) {
                int pk = d.builtinrow.empty() ? -1 : DecompileBuiltinParmKind(d.builtinrow[callee], arg);
                return pk == ev_vector ? ev_vector : ev_float;
            }
            return arg < cf.numparms && cf.parm_size[arg] == 3 ? ev_vector : ev_float;
        };
        if (CallUsesBC(s)) {
            if (n > 0 && s.b) Add(reads, s.b, size(0), false, true);
            if (n > 1 && s.c) Add(reads, s.c, size(1), false, true);
            k = 2;
        }
        for (; k < n && k < 8; k++) Add(reads, (uint32_t)ofs_parms(k), size(k), false, true);
        Add(writes, OFS_RETURN, ev_vector, false);
        return;
    }
    if (op >= OP_RAND0 && op <= OP_RANDV2) {
        if (op == OP_RAND1 || op == OP_RAND2 || op == OP_RANDV1 || op == OP_RANDV2) Add(reads, s.a, ka, true);
        if (op == OP_RAND2 || op == OP_RANDV2) Add(reads, s.b, kb, true);
        Add(writes, OFS_RETURN, kc, true);
        return;
    }
    if (op == OP_STATE || op == OP_CSTATE || op == OP_CWSTATE || op == OP_THINKTIME) {
        Add(reads, s.a, ka, true);
        Add(reads, s.b, kb, true);
        return;
    }
    // A bound check is written again by the compiler: it reads nothing here.
    if (op == OP_BOUNDCHECK) return;
    unsigned flags = row.flags;
    if (flags & OPF_STOREGLOBAL) {
        bool plain = row.associative == 1;
        bool weak = op == OP_STORE_F;
        Add(reads, s.a, ka, !weak, weak);
        if (!plain) Add(reads, s.b, kb, true);
        Add(writes, s.b, kb, !weak, weak);
        return;
    }
    if (flags & (OPF_STOREPTR | OPF_STOREPTROP)) {
        Add(reads, s.a, kb >= 0 ? kb : ka, op != OP_STOREP_F);
        Add(reads, s.b, ev_pointer, true);
        // A store through a pointer may add an index in c; a compound
        // store leaves its result there.
        if (s.c && (flags & OPF_STOREPTROP))
            Add(writes, s.c, kc, true);
        else if (s.c)
            Add(reads, s.c, ev_integer, true);
        return;
    }
    if (flags & OPF_STOREFIELD) {
        Add(reads, s.a, ev_entity, true);
        Add(reads, s.b, ev_field, true);
        Add(reads, s.c, kc, true);
        return;
    }
    if (op == OP_GLOBALADDRESS) {
        // The base's address is taken, not its value.
        if (s.b) Add(reads, s.b, ev_integer, true);
        Add(writes, s.c, ev_pointer, true);
        return;
    }
    // Loads and stores at global addresses: the rows name no kinds.
    if ((op >= OP_GSTOREP_I && op <= OP_GLOAD_FNC) || op == OP_GLOAD_V) {
        static const int kinds[] = {ev_integer, ev_float, ev_entity, ev_field, ev_string, ev_function, ev_vector,
                                    -1,         ev_integer, ev_float, ev_field, ev_entity, ev_string, ev_function};
        int kind = op == OP_GLOAD_V ? ev_vector : kinds[op - OP_GSTOREP_I];
        if (op == OP_GADDRESS) {
            Add(reads, s.a, ev_integer, true);
            Add(reads, s.b, ev_float, true);
            Add(writes, s.c, ev_integer, true);
        } else if (op >= OP_GLOAD_I || op == OP_GLOAD_V) {
            Add(reads, s.a, ev_integer, true);
            Add(writes, s.c, kind, true);
        } else {
            Add(reads, s.a, kind, true);
            Add(reads, s.b, ev_integer, true);
        }
        return;
    }
    if (op >= OP_LOADA_F && op <= OP_LOADA_I) {
        Add(reads, s.b, ev_integer, true);
        Add(writes, s.c, kc, true);
        return;
    }
    // Everything else reads a and b and writes c as the row types them.
    if (ka >= 0 && ka != ev_void) Add(reads, s.a, ka, true);
    if (kb >= 0 && kb != ev_void) Add(reads, s.b, kb, true);
    if (kc >= 0 && kc != ev_void) Add(writes, s.c, kc, true);
}

WordClass DecompileWordClass(const DecompFunctionInfo &info, uint32_t ofs) {
    auto it = info.classes.find(ofs);
    return it == info.classes.end() ? WORD_CONST : it->second;
}

namespace {

bool EndsBlock(int op) {
    return op == OP_GOTO || op == OP_RETURN || op == OP_DONE || IsConditional(op) ||
           (op >= OP_SWITCH_F && op <= OP_SWITCH_FNC) || op == OP_CASE || op == OP_CASERANGE;
}

bool Falls(int op) {
    return op != OP_GOTO && op != OP_RETURN && op != OP_DONE;
}

// The class of a word as the function sees it.
WordClass Classify(DecompFunctionInfo &info, uint32_t ofs, bool writtenhere) {
    KETL_Decompiler &d = ketl_decomp;
    if (ofs == 0) return WORD_CONST;
    if (ofs < OFS_RESERVED_END) return WORD_RESERVED;
    std::string synth;
    int def = GlobalAtOffset(info.index, ofs, &synth);
    if (def >= 0) {
        const std::string &name = d.globals[def].name;
        if (IsImmediateName(name)) return writtenhere ? WORD_TEMP : WORD_CONST;
        // A definition whose name was stripped: a constant, or a global.
        if (name.empty() && !(ofs >= info.parmstart && ofs < info.localend))
            return ofs < d.written.size() && d.written[ofs] ? (writtenhere ? WORD_TEMP : WORD_HIDDEN) : WORD_CONST;
        return WORD_NAMED;
    }
    if (!synth.empty()) return WORD_NAMED;
    // A component of a named vector.
    for (uint32_t back = 1; back <= 2 && back <= ofs; back++) {
        int v = DecompileGetParameter(ofs - back);
        bool inlocals = ofs - back >= info.parmstart && ofs - back < info.localend;
        if (v >= 0 && (d.globals[v].type & DEF_KINDMASK & ~DEF_SAVEDBIT) == ev_vector &&
            !IsImmediateName(d.globals[v].name) && (!d.globals[v].name.empty() || inlocals))
            return WORD_NAMED;
    }
    if (ofs >= info.parmstart && ofs < info.parmstart + info.parmwords) return WORD_PARAM;
    // A local another function reaches is a global they share.
    if (ofs < d.hiddenglobal.size() && d.hiddenglobal[ofs]) return WORD_HIDDEN;
    if (ofs >= info.parmstart && ofs < info.localend) return WORD_LOCAL;
    if (ofs < d.hiddenglobal.size() && d.hiddenglobal[ofs]) return WORD_HIDDEN;
    // Read here but written by another function: a global the image does not name.
    if (!writtenhere && ofs < d.written.size() && d.written[ofs]) {
        if (ofs < d.hiddenglobal.size() && !d.hiddenglobal[ofs]) d.hiddenglobal[ofs] = 1;
        return WORD_HIDDEN;
    }
    return writtenhere ? WORD_TEMP : WORD_CONST;
}

struct Evidence {
    int strong[ev_numkinds] = {0};
    int weak[ev_numkinds] = {0};
    bool vectorstart = false;
};

int Pick(const Evidence &e, int fallback) {
    int best = -1, bestn = 0;
    for (int k = 0; k < ev_numkinds; k++)
        if (k != ev_float && k != ev_void && e.strong[k] > bestn) best = k, bestn = e.strong[k];
    if (best >= 0) return best;
    if (e.strong[ev_float]) return ev_float;
    for (int k = 0; k < ev_numkinds; k++)
        if (k != ev_void && e.weak[k] > bestn) best = k, bestn = e.weak[k];
    return best >= 0 ? best : fallback;
}

}  // namespace

// The operand accesses of every statement of a function, in one array.
struct AccessTable {
    std::vector<DecompAccess> all;
    std::vector<uint32_t> start;       // per statement, and one past the last
    struct Range {
        const DecompAccess *b, *e;
        const DecompAccess *begin() const { return b; }
        const DecompAccess *end() const { return e; }
    };
    Range operator[](int i) const { return Range{all.data() + start[(size_t)i], all.data() + start[(size_t)i + 1]}; }
};

// The switches of the function, found by their dispatch (controlflow.cpp).
void DecompileFindSwitches(DecompFunctionInfo &info);

bool DecompileAnalyseFunction(int function, DecompFunctionInfo *out) {
    KETL_Decompiler &d = ketl_decomp;
    DecompFunctionInfo &info = *out;
    info = DecompFunctionInfo();
    info.index = function;
    const DeFunction &f = d.defunctions[function];
    info.first = f.first_statement;
    info.end = DecompileFunctionEnd(function);
    info.parmstart = (uint32_t)f.parm_start;
    info.localend = (uint32_t)f.parm_start + (uint32_t)f.locals;
    uint32_t pw = 0;
    for (int k = 0; k < f.numparms && k < 8; k++) pw += f.parm_size[k];
    info.parmwords = std::min<uint32_t>(pw, (uint32_t)f.locals);
    int n = info.end - info.first;
    if (n <= 0) {
        info.error = "it has no statements";
        return false;
    }
    DecompileWork((uint64_t)n + (info.localend - info.parmstart));

    // Every jump lands inside the function.
    info.jumpedto.assign(n, 0);
    info.maxbacksource.assign(n, -1);
    for (int s = info.first; s < info.end; s++) {
        int t = JumpTarget(s);
        if (t == -1) continue;
        if (t < info.first || t >= info.end) {
            char text[160];
            snprintf(text, sizeof(text), "statement %d jumps to statement %d, outside the function (%d..%d)", s, t,
                     info.first, info.end - 1);
            info.error = text;
            return false;
        }
        info.jumpedto[t - info.first] = 1;
        if (t <= s) info.maxbacksource[t - info.first] = std::max(info.maxbacksource[t - info.first], s);
    }

    DecompileFindSwitches(info);

    // Blocks.
    info.leader.assign(n, 0);
    info.leader[0] = 1;
    for (int s = info.first; s < info.end; s++) {
        int i = s - info.first;
        if (info.jumpedto[i]) info.leader[i] = 1;
        if (EndsBlock((int)d.destatements[s].op) && i + 1 < n) info.leader[i + 1] = 1;
    }
    for (auto &cl : info.caselabels)
        if (cl.first >= info.first && cl.first < info.end) info.leader[cl.first - info.first] = 1;
    info.block.assign(n, 0);
    info.blockstart.clear();
    for (int i = 0; i < n; i++) {
        if (info.leader[i]) info.blockstart.push_back(i + info.first);
        info.block[i] = (int)info.blockstart.size() - 1;
    }
    int nblocks = (int)info.blockstart.size();

    // The words the function touches, and what each is.
    AccessTable reads, writes;
    reads.start.assign((size_t)n + 1, 0);
    writes.start.assign((size_t)n + 1, 0);
    std::unordered_set<uint32_t> writtenhere;
    for (int s = info.first; s < info.end; s++) {
        int i = s - info.first;
        reads.start[(size_t)i] = (uint32_t)reads.all.size();
        writes.start[(size_t)i] = (uint32_t)writes.all.size();
        if (info.inswitchtable[i]) continue;
        size_t w0 = writes.all.size();
        DecompileStatementAccess(s, &reads.all, &writes.all);
        auto sw = info.switches.find(s);
        if (sw != info.switches.end())
            reads.all.push_back(DecompAccess{sw->second.value, KindWords(sw->second.kind), sw->second.kind, true});
        for (size_t k = w0; k < writes.all.size(); k++)
            for (int j = 0; j < writes.all[k].words; j++) writtenhere.insert(writes.all[k].ofs + (uint32_t)j);
    }
    reads.start[(size_t)n] = (uint32_t)reads.all.size();
    writes.start[(size_t)n] = (uint32_t)writes.all.size();
    auto classify = [&](uint32_t ofs) {
        if (!info.classes.count(ofs)) info.classes[ofs] = Classify(info, ofs, writtenhere.count(ofs) != 0);
    };
    for (int i = 0; i < n; i++) {
        for (const DecompAccess &a : reads[i])
            for (int k = 0; k < a.words; k++) classify(a.ofs + (uint32_t)k);
        for (const DecompAccess &a : writes[i])
            for (int k = 0; k < a.words; k++) classify(a.ofs + (uint32_t)k);
    }
    for (uint32_t w = info.parmstart; w < info.localend; w++) classify(w);
    // The bases whose address is taken.
    for (int s = info.first; s < info.end; s++) {
        int op = (int)d.destatements[s].op;
        if (op == OP_GLOBALADDRESS || (op >= OP_LOADA_F && op <= OP_LOADA_I) || (op >= OP_FETCH_GBL_F && op <= OP_FETCH_GBL_FNC))
            classify(d.destatements[s].a);
    }

    // Local arrays whose accessors the image keeps.
    for (const DecompLocalArray &la : d.localarrays) {
        if (la.owner != function) continue;
        DecompArray a{la.base, la.kind, la.count, la.kind == ev_vector ? 3 : 1};
        info.arrays[a.base] = a;
        for (int w = 0; w < a.count * a.size; w++) {
            info.arrayof[a.base + (uint32_t)w] = a.base;
            info.classes[a.base + (uint32_t)w] = WORD_ARRAY;
        }
    }
    // Local arrays the image leaves unnamed: the bases of indexed loads and
    // of addresses, as long as the bound check before them gives the count.
    for (int st = info.first; st < info.end; st++) {
        const DeStatement &s = d.destatements[st];
        int op = (int)s.op;
        bool fetch = op >= OP_FETCH_GBL_F && op <= OP_FETCH_GBL_FNC;
        bool load = (op >= OP_LOADA_F && op <= OP_LOADA_I) || fetch;
        if (!load && op != OP_GLOBALADDRESS) continue;
        WordClass bc = DecompileWordClass(info, s.a);
        bool global = bc == WORD_CONST || bc == WORD_HIDDEN;
        // A local whose definition lost its name is as good as none.
        int bd = bc == WORD_NAMED ? DecompileGetParameter(s.a) : -1;
        if (bd >= 0 && d.globals[bd].name.empty() && s.a >= info.parmstart && s.a < info.localend) bc = WORD_LOCAL;
        if ((bc != WORD_LOCAL && !global) || info.arrays.count(s.a)) continue;
        if (global && d.globalarrays.count(s.a)) continue;
        int kind = load ? DecompileOpKind(pr_opcodes[op].type_c) : -1;
        if (!load) {
            // The store through the address tells the kind.
            for (int t = st + 1; t < info.end && t < st + 4 && kind < 0; t++) {
                const DeStatement &u = d.destatements[t];
                if ((pr_opcodes[u.op < OP_NUMREALOPS ? u.op : 0].flags & OPF_STOREPTR) && u.b == s.c)
                    kind = DecompileOpKind(pr_opcodes[u.op].type_b);
            }
        }
        int count = 0;
        for (int t = st - 1; t >= info.first && t > st - 8 && !fetch; t--)
            if (d.destatements[t].op == OP_BOUNDCHECK) {
                count = (int)d.destatements[t].b;
                break;
            }
        // A fetched array keeps its highest index in the word before it.
        if (fetch && global && s.a > 0) count = (int)DecompileWord(s.a - 1) + 1;
        if (fetch && !global) continue;
        if (kind < 0 || count <= 0 || count > 65536) continue;
        DecompArray a{s.a, kind, count, kind == ev_vector ? 3 : 1};
        if (global) {
            // A global array whose definitions the image dropped.
            if ((uint64_t)a.base + (uint64_t)(count * a.size) <= (uint64_t)d.numpr_globals) d.globalarrays[a.base] = a;
            continue;
        }
        if ((uint64_t)a.base + (uint64_t)(count * a.size) > info.localend) continue;
        info.arrays[a.base] = a;
        for (int w = 0; w < count * a.size; w++) {
            info.arrayof[a.base + (uint32_t)w] = a.base;
            info.classes[a.base + (uint32_t)w] = WORD_ARRAY;
        }
    }

    // Locals without a definition are treated like temporaries: a value read
    // once in its block goes into the expression that reads it, any other
    // one into the local's variable.
    auto istemp = [&](uint32_t w) {
        WordClass c = DecompileWordClass(info, w);
        return c == WORD_TEMP || c == WORD_RESERVED || c == WORD_LOCAL;
    };
    // (The look that only gathers how hidden globals are used stops at the kinds.)
    std::vector<std::vector<int>> succ;
    std::function<bool(int, uint32_t)> liveoutof;
    if (!d.collecthidden) {
    // Successors of every block; the dispatch of a switch is its head's.
    succ.assign((size_t)nblocks, {});
    for (int b = 0; b < nblocks; b++) {
        int last = (b + 1 < nblocks ? info.blockstart[b + 1] : info.end) - 1;
        int op = (int)d.destatements[last].op;
        auto sw = info.switches.find(last);
        if (sw != info.switches.end()) {
            for (const DecompSwitch::Case &c : sw->second.cases) succ[b].push_back(info.block[c.target - info.first]);
            if (sw->second.exit < info.end) succ[b].push_back(info.block[sw->second.exit - info.first]);
            continue;
        }
        if (info.inswitchtable[last - info.first]) continue;
        int t = JumpTarget(last);
        if (t >= 0 && op != OP_CASE && op != OP_CASERANGE) succ[b].push_back(info.block[t - info.first]);
        if (Falls(op) && last + 1 < info.end) succ[b].push_back(b + 1);
    }

    // Liveness of the temporaries and reserved words over the blocks.
    // The temporaries numbered, and one bit set of them per block.
    std::unordered_map<uint32_t, uint32_t> tempindex;
    std::vector<uint32_t> tempword;
    for (auto &c : info.classes)
        if (istemp(c.first)) {
            tempindex.emplace(c.first, (uint32_t)tempword.size());
            tempword.push_back(c.first);
        }
    size_t words64 = (tempword.size() + 63) / 64;
    DecompileWork((uint64_t)nblocks * (words64 + 1));
    auto set = [&](std::vector<uint64_t> &v, int b, uint32_t t) { v[(size_t)b * words64 + t / 64] |= 1ull << (t % 64); };
    auto has = [&](const std::vector<uint64_t> &v, int b, uint32_t t) {
        return (v[(size_t)b * words64 + t / 64] >> (t % 64)) & 1;
    };
    std::vector<uint64_t> use((size_t)nblocks * words64), def((size_t)nblocks * words64),
        livein((size_t)nblocks * words64), liveout((size_t)nblocks * words64);
    for (int i = 0; i < n; i++) {
        int b = info.block[i];
        for (const DecompAccess &a : reads[i])
            for (int k = 0; k < a.words; k++) {
                auto it = tempindex.find(a.ofs + (uint32_t)k);
                if (it != tempindex.end() && !has(def, b, it->second)) set(use, b, it->second);
            }
        for (const DecompAccess &a : writes[i])
            for (int k = 0; k < a.words; k++) {
                auto it = tempindex.find(a.ofs + (uint32_t)k);
                if (it != tempindex.end()) set(def, b, it->second);
            }
    }
    for (bool changed = true; changed && words64;) {
        changed = false;
        DecompileWork((uint64_t)nblocks * words64 + 1);
        for (int b = nblocks - 1; b >= 0; b--) {
            uint64_t *out = &liveout[(size_t)b * words64], *in = &livein[(size_t)b * words64];
            for (int sb : succ[b])
                for (size_t w = 0; w < words64; w++) out[w] |= livein[(size_t)sb * words64 + w];
            for (size_t w = 0; w < words64; w++) {
                uint64_t next = use[(size_t)b * words64 + w] | (out[w] & ~def[(size_t)b * words64 + w]);
                if (next != in[w]) changed = true;
                in[w] = next;
            }
        }
    }
    liveoutof = [tempindex, liveout, words64](int b, uint32_t w) {
        auto it = tempindex.find(w);
        return it != tempindex.end() && ((liveout[(size_t)b * words64 + it->second / 64] >> (it->second % 64)) & 1);
    };
    std::vector<uint32_t> liveatentry;
    for (uint32_t t = 0; t < tempword.size(); t++)
        if (nblocks && has(livein, 0, t)) liveatentry.push_back(tempword[t]);
    // A temporary read before anything here writes it keeps a value from
    // elsewhere: a global the image does not name.
    for (uint32_t w : liveatentry) {
        WordClass c = DecompileWordClass(info, w);
        if (c == WORD_TEMP) {
            info.classes[w] = WORD_HIDDEN;
            if (w < d.hiddenglobal.size() && !d.hiddenglobal[w]) d.hiddenglobal[w] = 1;
        }
    }

    }

    // Kinds of the unnamed variables from how the statements use them.
    std::unordered_map<uint32_t, Evidence> evidence;
    for (int i = 0; i < n; i++) {
        for (int pass = 0; pass < 2; pass++)
            for (const DecompAccess &a : pass ? writes[i] : reads[i]) {
                WordClass c = DecompileWordClass(info, a.ofs);
                if (c != WORD_PARAM && c != WORD_LOCAL && c != WORD_HIDDEN) continue;
                Evidence &e = evidence[a.ofs];
                if (a.kind == ev_vector && a.words == 3 && a.strong) e.vectorstart = true;
                if (a.kind == ev_vector && !a.strong) continue;   // a copy of up to three words
                if (a.copy) continue;
                (a.strong ? e.strong : e.weak)[a.kind]++;
            }
    }
    // Parameters take the kinds their function's prototype gives them.
    const std::vector<int> &pk = d.paramkinds[function];
    for (uint32_t w = info.parmstart, k = 0; w < info.parmstart + info.parmwords; w++, k++)
        if (k < pk.size() && pk[k] >= 0) info.wordkind[w] = pk[k];
    // Hidden globals are one variable for every function: their kinds come
    // from all of them.
    if (d.collecthidden)
        for (auto &e : evidence)
            if (DecompileWordClass(info, e.first) == WORD_HIDDEN) {
                DecompHiddenVotes &v = d.hiddenvotes[e.first];
                for (int k = 0; k < ev_numkinds; k++) {
                    v.strong[k] += e.second.strong[k];
                    v.weak[k] += e.second.weak[k];
                }
                v.vectorstart |= e.second.vectorstart;
            }
    if (d.collecthidden) return true;
    std::vector<uint32_t> words;
    for (auto &c : info.classes)
        if (c.second == WORD_LOCAL || c.second == WORD_HIDDEN) words.push_back(c.first);
    std::sort(words.begin(), words.end());
    uint32_t covered = 0;
    for (uint32_t w : words) {
        if (DecompileWordClass(info, w) == WORD_HIDDEN && w < d.hiddenkind.size() && d.hiddenkind[w] != -1) {
            info.wordkind[w] = d.hiddenkind[w];
            if (d.hiddenkind[w] == ev_vector) covered = w + 3;
            continue;
        }
        if (w < covered) {
            info.wordkind[w] = -ev_vector;   // a component of the vector before it
            continue;
        }
        const Evidence &e = evidence[w];
        if (e.vectorstart) {
            info.wordkind[w] = ev_vector;
            covered = w + 3;
        } else {
            info.wordkind[w] = Pick(e, ev_float);
        }
    }

    // The values temporaries receive, block by block.
    info.tempdef.assign(n, -1);
    info.forcespill.assign(n, 0);
    info.emitsline.assign(n, 0);
    for (int b = 0; b < nblocks; b++) {
        int from = info.blockstart[b] - info.first;
        int to = (b + 1 < nblocks ? info.blockstart[b + 1] : info.end) - info.first;
        std::unordered_map<uint32_t, int> current;
        for (int i = from; i < to; i++) {
            // Each operand that reads a value is one read of it.
            for (const DecompAccess &a : reads[i]) {
                std::unordered_set<int> counted;
                for (int k = 0; k < a.words; k++) {
                    auto it = current.find(a.ofs + (uint32_t)k);
                    if (it == current.end()) continue;
                    DecompTempDef &t = info.tempdefs[it->second];
                    if (counted.insert(it->second).second) t.reads++;
                    // A read of more than this value holds takes it from its variable.
                    if (a.ofs < t.ofs || a.ofs + (uint32_t)a.words > t.ofs + (uint32_t)t.words) t.partial = true;
                }
            }
            for (const DecompAccess &a : writes[i]) {
                if (!istemp(a.ofs)) continue;
                DecompTempDef t;
                t.statement = i + info.first;
                t.ofs = a.ofs;
                t.words = a.words;
                t.kind = a.kind;
                if (IsCall((int)d.destatements[i + info.first].op)) {
                    int callee = DecompileFunctionValue(DecompileWord(d.destatements[i + info.first].a));
                    int rk = callee > 0 ? DecompileReturnKind(callee) : -1;
                    t.kind = rk >= 0 ? rk : ev_vector;
                    t.words = KindWords(t.kind);
                } else if (d.destatements[i + info.first].op == OP_STORE_F && DecompileWordClass(info, a.ofs) != WORD_RESERVED) {
                    // A one-word copy keeps the kind of what it copies.
                    t.kind = ev_float;
                }
                int id = (int)info.tempdefs.size();
                info.tempdefs.push_back(t);
                info.tempdef[i] = id;
                for (int k = 0; k < a.words; k++) current[a.ofs + (uint32_t)k] = id;
            }
        }
        for (auto &c : current)
            if (liveoutof(b, c.first)) info.tempdefs[c.second].liveout = true;
    }
    for (DecompTempDef &t : info.tempdefs) {
        int op = (int)d.destatements[t.statement].op;
        if (t.liveout || t.reads > 1 || t.partial || DecompileNeedsAsm(t.statement)) t.spill = true;
        if (t.reads == 0 && !t.liveout && !IsCall(op)) t.spill = false;
    }

    // Which statements are written as lines of their own.
    for (int i = 0; i < n; i++) {
        int s = i + info.first;
        int op = (int)d.destatements[s].op;
        if (info.inswitchtable[i] || IsConditional(op) || op == OP_GOTO || op == OP_BOUNDCHECK ||
            (op >= OP_SWITCH_F && op <= OP_SWITCH_FNC) || op == OP_CASE || op == OP_CASERANGE)
            continue;
        if (op == OP_DONE) {
            info.emitsline[i] = s + 1 < info.end;
            continue;
        }
        int id = info.tempdef[i];
        if (id >= 0) {
            const DecompTempDef &t = info.tempdefs[id];
            info.emitsline[i] = t.spill || (t.reads == 0 && (IsCall(op) || (op >= OP_RAND0 && op <= OP_RANDV2)));
            continue;
        }
        info.emitsline[i] = 1;
    }
    return true;
}
