// One statement's text. Operands read as names, constants or the
// expressions their temporaries hold; a value a temporary receives waits
// until the one statement that reads it, or goes into a variable of the
// function when it is read more than once, after its block, or after a
// line that could change what it reads; everything with an effect is a
// line of its own. Statements with no form of their own are written as
// inline assembly over variables.
#include <algorithm>
#include <cstring>

#include "decomp.h"

namespace {

// The saved bit is masked off too, so the result can be compared directly with the ev_ values.
int KindOf(const DeDef &def) {
    return (int)(def.type & DEF_KINDMASK & ~DEF_SAVEDBIT);
}

// Ranges of words read and written are built from this. A negative, unknown kind counts as one
// word.
int Words(int kind) {
    return kind == ev_vector || kind == ev_variant ? 3 : kind == ev_int64 || kind == ev_uint64 || kind == ev_double ? 2 : 1;
}

// Makes a leaf with no dependencies. A caller whose text names a word that can change must add it
// to reads, or Line will let the expression wait past a store to that word.
DecompExprP Name(const std::string &text, int kind) {
    DecompExprP e = std::make_shared<DecompExpr>();
    e->text = e->bare = text;
    e->kind = kind;
    return e;
}

// The component suffix of a vector variable's word.
std::string Component(const std::string &name, int component) {
    // "pos" with component 1 becomes pos_y, while a text that is no identifier, such as "arr[2]",
    // becomes arr[2].y.
    static const char xyz[] = "xyz";
    if (DecompileIsIdentifier(name)) return name + "_" + xyz[component];
    return name + "." + xyz[component];
}

// The component of a vector expression.
std::string ExprComponent(const DecompExprP &e, int component) {
    static const char xyz[] = "xyz";
    const std::string &t = e->text;
    if (DecompileIsIdentifier(t)) return t + "_" + xyz[component];
    // A text ending in a bracket or a quote takes the suffix directly, so "(a + b)" gives (a +
    // b).x; other texts, such as "a.b", are put in parentheses first: (a.b).x.
    bool simple = !t.empty() && (t.back() == ')' || t.back() == ']' || t.back() == '\'');
    return (simple ? t : "(" + t + ")") + "." + xyz[component];
}

// Passes on what decides how long an expression may wait: its calls, the earliest call's
// statement, its reads of memory, globals and single words, and its nesting. It must run for each
// operand whose text is taken in, or a later line could change that operand unnoticed. A null
// operand adds nothing.
void Depend(DecompExpr &e, const DecompExprP &on) {
    if (!on) return;
    e.hascall |= on->hascall;
    e.firstcall = std::min(e.firstcall, on->firstcall);
    e.readsmemory |= on->readsmemory;
    e.readsglobals |= on->readsglobals;
    e.reads.insert(e.reads.end(), on->reads.begin(), on->reads.end());
    e.depth = std::max(e.depth, on->depth + 1);
}

// A waiting value nested deeper or longer than this goes to its variable,
// so that a long chain of operations on one temporary neither builds text
// without end nor nests deeper than a compiler takes.
enum { kMaxWaitingDepth = 48, kMaxWaitingText = 4096 };

// Two texts are built: bare for places that need no parentheses, such as an argument or a
// right-hand side, and text for use inside a larger expression. A spaced "+" gives bare "a + b"
// and text "(a + b)"; an unspaced "." gives the same text twice. The opcode and both operands
// stay, because the index and pointer patterns look at them later.
DecompExprP Binary(const DecompExprP &l, const char *op, const DecompExprP &r, int kind, int opcode, bool spaced) {
    DecompExprP e = std::make_shared<DecompExpr>();
    e->bare = spaced ? l->text + " " + op + " " + r->text : l->text + op + r->text;
    e->text = spaced ? "(" + e->bare + ")" : e->bare;
    e->kind = kind;
    e->op = opcode;
    e->surekind = kind >= 0;   // an operation's result has the kind its opcode gives
    e->l = l;
    e->r = r;
    Depend(*e, l);
    Depend(*e, r);
    return e;
}

// The caller has already put the operand into the text; the operand is still kept in l so that a
// later pattern can look through the operation, as ElementIndex does for a converted index.
DecompExprP Unary(const std::string &text, const DecompExprP &of, int kind, int opcode) {
    DecompExprP e = std::make_shared<DecompExpr>();
    e->text = e->bare = text;
    e->kind = kind;
    e->op = opcode;
    e->surekind = kind >= 0;
    e->l = of;
    Depend(*e, of);
    return e;
}

bool IsLoadField(int op) {
    return (op >= OP_LOADF_F && op <= OP_LOADF_FNC) || op == OP_LOADF_I || op == OP_LOADF_P || op == OP_LOADF_I64;
}

// The constant a numeric expression is, when it is one.
bool NumberOf(const DecompExprP &e, double *v) {
    // When the answer is no, *v is left as it was, so callers must test the result before using
    // the number.
    if (!e || !e->constant) return false;
    *v = e->number;
    return true;
}

// An index into an array as the image computes it (in words, from a float
// index), back as the element index and the component of a vector element.
bool ElementIndex(const DecompExprP &idx, int elementsize, std::string *element, int *component) {
    *component = 0;
    double k;
    // A constant word index is split by division: word 7 in an array of three-word elements is
    // element 2, component 1.
    if (NumberOf(idx, &k)) {
        long n = (long)k;
        *element = std::to_string(n / elementsize);
        *component = (int)(n % elementsize);
        return true;
    }
    // The float index the image converted.
    auto unconvert = [](const DecompExprP &e) { return e->op == OP_CONV_FI && e->l ? e->l->text : e->text; };
    if (elementsize == 1) {
        *element = unconvert(idx);
        return true;
    }
    DecompExprP base = idx;
    // An index of the form i * 3 + 2 is taken apart from the outside. A constant on either side of
    // the sum counts as the component if it is below the element size, and the other side goes on
    // as the base; otherwise the whole index stays the base with component 0.
    if ((idx->op == OP_ADD_I) && idx->l && idx->r) {
        double c;
        if (NumberOf(idx->r, &c) && c >= 0 && c < elementsize) {
            *component = (int)c;
            base = idx->l;
        } else if (NumberOf(idx->l, &c) && c >= 0 && c < elementsize) {
            *component = (int)c;
            base = idx->r;
        }
    }
    double m;
    // What is left must be a product with exactly the element size, in either order. The sum of
    // (int)i * 3 and 1 thus ends as element "i", component 1, with the conversion removed because
    // the source indexes with the float.
    if (base->op == OP_MUL_I && base->l && base->r) {
        if (NumberOf(base->r, &m) && m == elementsize) {
            *element = unconvert(base->l);
            return true;
        }
        if (NumberOf(base->l, &m) && m == elementsize) {
            *element = unconvert(base->r);
            return true;
        }
    }
    // The same product made in floats before the conversion: (int)(i * 3) gives element "i".
    if (base->op == OP_CONV_FI && base->l && base->l->op == OP_MUL_F && base->l->l && base->l->r) {
        if (NumberOf(base->l->r, &m) && m == elementsize) {
            *element = base->l->l->text;
            return true;
        }
        if (NumberOf(base->l->l, &m) && m == elementsize) {
            *element = base->l->r->text;
            return true;
        }
    }
    // On failure *component may already have been set and *element has not been, so the caller
    // must use neither and has to write the index another way.
    return false;
}

bool IsGlobalLoad(int op) {
    return (op >= OP_GLOAD_I && op <= OP_GLOAD_FNC) || op == OP_GLOAD_V;
}

bool IsGlobalStore(int op) {
    // OP_GADDRESS lies within this range of numbers but stores nothing, so it is taken out by
    // name.
    return op >= OP_GSTOREP_I && op <= OP_GSTOREP_V && op != OP_GADDRESS;
}

int GlobalAccessKind(int op) {
    switch (op) {
    case OP_GLOAD_I: case OP_GSTOREP_I: return ev_integer;
    case OP_GLOAD_S: case OP_GSTOREP_S: return ev_string;
    case OP_GLOAD_ENT: case OP_GSTOREP_ENT: return ev_entity;
    case OP_GLOAD_FLD: case OP_GSTOREP_FLD: return ev_field;
    case OP_GLOAD_FNC: case OP_GSTOREP_FNC: return ev_function;
    case OP_GLOAD_V: case OP_GSTOREP_V: return ev_vector;
    default: return ev_float;
    }
}

// The global a word address names: a constant address, or one plus an
// index into the array that starts there.
bool AddressText(const DecompExprP &addr, bool whole, std::string *text) {
    // Range and name are tested before the address is used: it must be 0 to 65535 and belong to a
    // definition with a real name, not an immediate. For the start of an array the lambda gives
    // the array's name and element size, otherwise the definition's own name.
    auto named = [&](double v, std::string *name, int *array, int *size) {
        if (v < 0 || v >= 65536) return false;
        int def = DecompileGetParameter((uint32_t)v);
        if (def < 0 || IsImmediateName(ketl_decomp.globals[def].name) || ketl_decomp.globals[def].name.empty())
            return false;
        std::string a;
        int count;
        *array = DecompileArrayStart(def, &a, &count, size) ? 1 : 0;
        *name = *array ? a : DecompileDefName(def);
        return true;
    };
    double v;
    std::string name;
    int array, size;
    if (NumberOf(addr, &v)) {
        if (!named(v, &name, &array, &size)) return false;
        *text = array ? name + "[0]" : name;
        return true;
    }
    if (addr->op != OP_ADD_I || !addr->l || !addr->r) return false;
    DecompExprP base = addr->l, idx = addr->r;
    // The constant part may stand on either side of the sum, and it must be the start of an array.
    // If arr starts at 200 with three-word elements, 200 + (i * 3 + 1) gives arr[i].y, or arr[i]
    // when the access takes a whole vector.
    if (!NumberOf(base, &v)) std::swap(base, idx);
    if (!NumberOf(base, &v) || !named(v, &name, &array, &size) || !array) return false;
    std::string element;
    int component;
    if (!ElementIndex(idx, size, &element, &component)) return false;
    *text = name + "[" + element + "]";
    if (size == 3 && !whole) *text += std::string(".") + "xyz"[component];
    return true;
}

}  // namespace

DecompWriter::DecompWriter(DecompFunctionInfo &i) : info(i), func(ketl_decomp.defunctions[i.index]) {}

// Tries the wanted name, then wanted_1, wanted_2 and so on until neither the program's names nor
// this function's hold it, and reserves the result at once so that the next request cannot get the
// same one.
std::string DecompWriter::FreshLocal(const std::string &wanted) {
    const KETL_Decompiler &d = ketl_decomp;
    std::string name = wanted;
    for (int n = 1; d.usednames.count(name) || localnames.count(name); n++) name = wanted + "_" + std::to_string(n);
    localnames.emplace(name, 1);
    return name;
}

// The first request names the array and queues its declaration in extra; later ones find it in
// varnames. The base must already be a key of info.arrays, because the lookup with [] would
// otherwise add an empty array there.
std::string DecompWriter::ArrayName(uint32_t base) {
    auto named = varnames.find(base);
    if (named != varnames.end()) return named->second;
    const DecompArray &a = info.arrays[base];
    std::string name;
    for (const DecompLocalArray &la : ketl_decomp.localarrays)
        if (la.owner == info.index && la.base == base) name = la.name;
    name = name.empty() ? FreshLocal("local_" + std::to_string(base)) : name;
    DecompVar v;
    v.ofs = base;
    v.kind = a.kind;
    v.name = name;
    v.declare = true;
    v.typetext = DecompileKindName(a.kind);
    v.arraycount = a.count;
    extra.push_back(v);
    varnames[base] = name;
    return name;
}

// Maps a word to the variable that covers it. The words of a vector share the name of its first
// word, and the caller adds the component; only an array word comes back complete, with index and
// component. *kind is the kind of the whole variable. The first request for a local also queues
// its declaration.
std::string DecompWriter::VarName(uint32_t ofs, int *kind) {
    const KETL_Decompiler &d = ketl_decomp;
    WordClass c = DecompileWordClass(info, ofs);
    if (c == WORD_ARRAY) {
        uint32_t base = info.arrayof[ofs];
        const DecompArray &a = info.arrays[base];
        *kind = a.kind;
        uint32_t rel = ofs - base;
        std::string name = ArrayName(base) + "[" + std::to_string(rel / (uint32_t)a.size) + "]";
        // With three-word elements, the word 7 behind the base is [2].y and a float, while word 6
        // is [2] and keeps the vector kind.
        if (a.size == 3 && rel % 3) name += std::string(".") + "xyz"[rel % 3], *kind = ev_float;
        return name;
    }
    uint32_t start = ofs;
    int k = ev_float;
    if (c == WORD_PARAM) {
        // Finds the parameter whose words include ofs. With parmstart 100 and sizes 1, 3, 1, word
        // 102 falls into 101..103, so start becomes 101 and the loop further down names it par1.
        uint32_t w = info.parmstart;
        for (int p = 0; p < func.numparms && p < 8; p++) {
            if (ofs >= w && ofs < w + func.parm_size[p]) {
                start = w;
                break;
            }
            w += func.parm_size[p];
        }
        // The kinds are indexed by word behind parmstart, not by parameter number; a missing or
        // negative entry reads as float.
        const std::vector<int> &pk = d.paramkinds[info.index];
        uint32_t rel = start - info.parmstart;
        k = rel < pk.size() && pk[rel] >= 0 ? pk[rel] : ev_float;
    } else {
        auto it = info.wordkind.find(ofs);
        // The value -ev_vector marks the second and third word of a vector, so its first word is
        // looked for one or two words back.
        if (it != info.wordkind.end() && it->second == -ev_vector) {
            for (uint32_t back = 1; back <= 2 && back <= ofs; back++) {
                auto v = info.wordkind.find(ofs - back);
                if (v != info.wordkind.end() && v->second == ev_vector) {
                    start = ofs - back;
                    break;
                }
            }
        }
        auto ks = info.wordkind.find(start);
        k = ks != info.wordkind.end() && ks->second >= 0 ? ks->second : ev_float;
    }
    *kind = k;
    auto named = varnames.find(start);
    if (named != varnames.end()) return named->second;
    std::string name;
    if (c == WORD_PARAM) {
        int p = 0;
        for (uint32_t w = info.parmstart; p < func.numparms && p < 8 && w < start; p++) w += func.parm_size[p];
        name = "par" + std::to_string(p);
    } else if (c == WORD_HIDDEN) {
        name = "_sloc_" + std::to_string(start);
    } else {
        name = FreshLocal("local_" + std::to_string(start));
        DecompVar v;
        v.ofs = start;
        v.kind = k;
        v.name = name;
        v.declare = true;
        extra.push_back(v);
    }
    varnames[start] = name;
    return name;
}

// Picks the variable in which a value for this word is written out. A word can hold values of
// different kinds over time, so one variable is kept per word and kind. sure says that the kind
// comes from the operation itself and not from a one-word copy.
std::string DecompWriter::SpillName(uint32_t ofs, int kind, bool sure) {
    if (kind < 0 || kind == ev_void) kind = ev_float;
    if (DecompileWordClass(info, ofs) == WORD_LOCAL) {
        // The local's own variable, or one of its own for a value of another kind.
        int vk;
        std::string name = VarName(ofs, &vk);
        // A float is what a one-word copy says: the local's own kind decides
        // (but a float never lives in a word that held an address: that was
        // another value the word held for a moment).
        if (!sure && kind == ev_float && vk != ev_vector && vk != ev_pointer) kind = vk;
        uint32_t start = ofs;
        auto it = info.wordkind.find(ofs);
        if (it != info.wordkind.end() && it->second == -ev_vector)
            for (uint32_t back = 1; back <= 2 && back <= ofs; back++) {
                auto v = info.wordkind.find(ofs - back);
                if (v != info.wordkind.end() && v->second == ev_vector) {
                    start = ofs - back;
                    break;
                }
            }
        // A single word inside a vector local goes to that component: word 41 of a vector starting
        // at 40 is local_40_y when the variable is called local_40.
        if (start != ofs && kind != ev_vector) return Component(name, (int)(ofs - start));
        // The local's own variable serves if the kinds agree, or its x component when a float goes
        // into the first word of a vector. Other kinds get a second variable, whose name adds the
        // first letter of the kind's name.
        if (start == ofs && (kind == vk || (vk == ev_vector && kind == ev_float))) {
            return kind == vk ? name : Component(name, 0);
        }
        uint64_t key = (uint64_t)ofs << 8 | (uint64_t)kind;
        auto sp = spillnames.find(key);
        if (sp != spillnames.end()) return sp->second;
        std::string other = FreshLocal(name + "_" + DecompileKindName(kind).substr(0, 1));
        spillnames[key] = other;
        DecompVar v;
        v.ofs = ofs;
        v.kind = kind;
        v.name = other;
        v.declare = true;
        extra.push_back(v);
        return other;
    }
    uint64_t key = (uint64_t)ofs << 8 | (uint64_t)kind;
    auto it = spillnames.find(key);
    if (it != spillnames.end()) return it->second;
    std::string name = FreshLocal("tmp_" + std::to_string(ofs));
    spillnames[key] = name;
    // Get falls back to this entry when neither a waiting value nor holder accounts for the word.
    spillbyofs.emplace(ofs, std::make_pair(name, kind));
    DecompVar v;
    v.ofs = ofs;
    v.kind = kind;
    v.name = name;
    v.declare = true;
    extra.push_back(v);
    return name;
}

// Labels are numbered from the function's first statement: a jump to statement 130 in a function
// that starts at 100 goes to label_30. Later jumps to the same statement get the same name.
std::string DecompWriter::Label(int statement) {
    auto it = labels.find(statement);
    if (it != labels.end()) return it->second;
    std::string name = FreshLocal("label_" + std::to_string(statement - info.first));
    labels[statement] = name;
    return name;
}

// Gives the expression for a word and, for a temporary, takes the waiting value out of the cache,
// so a second call for the same word gives something else. A negative kind means the kind is
// unknown, and KIND_WORD asks for one word, which turns a vector into its first component. The
// flags and reads of the result are what Line later checks.
DecompExprP DecompWriter::Get(uint32_t ofs, int kind, int) {
    KETL_Decompiler &d = ketl_decomp;
    WordClass c = DecompileWordClass(info, ofs);
    bool local = ofs >= info.parmstart && ofs < info.localend;
    switch (c) {
    case WORD_NAMED: {
        std::string synth;
        int def = GlobalAtOffset(info.index, ofs, &synth);
        DecompExprP e;
        if (def < 0 && !synth.empty()) {
            e = Name(synth, ev_float);
        } else if (def >= 0) {
            const DeDef &g = d.globals[def];
            int gk = KindOf(g);
            if (IsImmediateName(g.name)) {
                // The kind the reader asks for wins over the immediate's own, since the same bits
                // can serve as several kinds; a one-word read of a vector immediate becomes a
                // float.
                int k = kind > 0 ? kind : (kind == KIND_WORD && gk == ev_vector ? ev_float : gk);
                uint32_t v[3] = {DecompileWord(ofs), DecompileWord(ofs + 1), DecompileWord(ofs + 2)};
                e = Name(DecompileValueString(k, v), k);
                e->constant = k == ev_float || k == ev_integer;
                float f;
                memcpy(&f, &v[0], sizeof(f));
                e->number = k == ev_integer ? (double)(int32_t)v[0] : (double)f;
                return e;
            }
            std::string name = g.name.empty() ? "_p_" + std::to_string(g.ofs) : DecompileDefName(def);
            if (gk == ev_vector && (kind == ev_float || kind == KIND_WORD) && ofs == g.ofs) name = Component(name, 0);
            e = Name(name, kind >= 0 ? kind : (kind == KIND_WORD && gk == ev_vector ? ev_float : gk));
            // A named constant keeps its value for the patterns that read numbers.
            if ((gk == ev_float || gk == ev_integer) && !(g.type & DEF_SAVEDBIT) &&
                !(ofs < d.written.size() && d.written[ofs]) && !local) {
                e->constant = true;
                uint32_t v = DecompileWord(ofs);
                float f;
                memcpy(&f, &v, sizeof(f));
                e->number = gk == ev_integer ? (double)(int32_t)v : (double)f;
            }
            // Each word of the global is listed, so that a store to any one of them makes a
            // waiting copy of the value go to its variable first.
            for (int k = 0; k < Words(gk); k++) e->reads.push_back(ofs + (uint32_t)k);
        } else {
            // A word without a definition may be the second or third of a vector defined just
            // before it: two words behind the start of "pos" is pos_z.
            for (uint32_t back = 1; back <= 2 && back <= ofs; back++) {
                int v = DecompileGetParameter(ofs - back);
                if (v >= 0 && KindOf(d.globals[v]) == ev_vector) {
                    const std::string &vn = d.globals[v].name;
                    e = Name(Component(vn.empty() ? "_p_" + std::to_string(d.globals[v].ofs) : DecompileDefName(v),
                                       (int)back),
                             ev_float);
                    break;
                }
            }
            if (!e) e = Name("_sloc_" + std::to_string(ofs), ev_float);
            e->reads.push_back(ofs);
        }
        // Calls can change globals but not this function's own words, so only names outside its
        // locals are forced out ahead of a line with a call.
        e->readsglobals = !local;
        if (e->reads.empty()) e->reads.push_back(ofs);
        return e;
    }
    case WORD_ARRAY: {
        int vk;
        std::string name = VarName(ofs, &vk);
        if (vk == ev_vector && (kind == ev_float || kind == KIND_WORD)) name += ".x", vk = ev_float;
        DecompExprP e = Name(name, vk);
        // An indexed or pointer store does not say which word it changes, so an array element
        // counts as memory and waits no longer than the next such store.
        e->readsmemory = true;
        e->reads.push_back(ofs);
        return e;
    }
    case WORD_PARAM:
    case WORD_HIDDEN:
    // Locals also arrive here, by the goto below, but only after the cache and holder have no
    // value for the word; coming here earlier would print an outdated variable.
    variable: {
        int vk;
        std::string name = VarName(ofs, &vk);
        uint32_t start = ofs;
        if (c == WORD_PARAM) {
            uint32_t w = info.parmstart;
            for (int p = 0; p < func.numparms && p < 8; p++) {
                if (ofs >= w && ofs < w + func.parm_size[p]) {
                    start = w;
                    break;
                }
                w += func.parm_size[p];
            }
        } else {
            auto it = info.wordkind.find(ofs);
            if (it != info.wordkind.end() && it->second == -ev_vector)
                for (uint32_t back = 1; back <= 2; back++) {
                    auto v = info.wordkind.find(ofs - back);
                    if (v != info.wordkind.end() && v->second == ev_vector) {
                        start = ofs - back;
                        break;
                    }
                }
        }
        if (start != ofs)
            name = Component(name, (int)(ofs - start));
        else if (vk == ev_vector && (kind == ev_float || kind == KIND_WORD))
            name = Component(name, 0);
        DecompExprP e = Name(name, start != ofs || (vk == ev_vector && kind == KIND_WORD) ? ev_float : (kind >= 0 ? kind : vk));
        // The whole variable is listed even if one component is read: local_40_y lists words 40 to
        // 42, so a store to the vector as a whole is noticed too.
        for (int k = 0; k < Words(vk); k++) e->reads.push_back(start + (uint32_t)k);
        e->readsglobals = c == WORD_HIDDEN;
        return e;
    }
    case WORD_LOCAL:
    case WORD_TEMP:
    case WORD_RESERVED: {
        // Taking the value removes it, which keeps its text from being printed twice. consumedcall
        // remembers the earliest call inside the values taken, so that Line can tell which waiting
        // values were made after it.
        auto it = cache.find(ofs);
        if (it != cache.end()) {
            DecompExprP e = it->second.e;
            cache.erase(it);
            consumedcall = std::min(consumedcall, e->firstcall);
            if (e->kind == ev_vector && (kind == ev_float || kind == KIND_WORD)) {
                // The component is made on a copy, and its op is cleared to -1 so that the index
                // and pointer patterns do not take it for the operation that made the whole
                // vector.
                DecompExprP f = std::make_shared<DecompExpr>(*e);
                f->text = f->bare = ExprComponent(e, 0);
                f->kind = ev_float;
                f->op = -1;
                return f;
            }
            return e;
        }
        // The word may be the second or third of a waiting vector. The vector is then taken as a
        // whole, and its remaining words are no longer waiting.
        for (uint32_t back = 1; back <= 2 && back <= ofs; back++) {
            auto v = cache.find(ofs - back);
            if (v != cache.end() && v->second.e->kind == ev_vector) {
                DecompExprP e = v->second.e;
                cache.erase(v);
                consumedcall = std::min(consumedcall, e->firstcall);
                DecompExprP f = std::make_shared<DecompExpr>(*e);
                f->text = f->bare = ExprComponent(e, (int)back);
                f->kind = ev_float;
                f->op = -1;
                return f;
            }
        }
        // A value kept in a variable: the one that took the last value.
        // (It reads the word: a later value in it must not change what waits.)
        auto held = [&](const std::string &name, int k, uint32_t from, int words) {
            DecompExprP e = Name(name, k);
            for (int w = 0; w < words; w++) e->reads.push_back(from + (uint32_t)w);
            return e;
        };
        // holder names the variable that last received this word, as Hold recorded it. This comes
        // before the word's usual variable because a value of another kind may have gone to a
        // variable of its own.
        auto h = holder.find(ofs);
        if (h != holder.end()) {
            if (h->second.second == ev_vector && (kind == ev_float || kind == KIND_WORD))
                return held(Component(h->second.first, 0), ev_float, ofs, 3);
            return held(h->second.first, h->second.second, ofs, Words(h->second.second));
        }
        for (uint32_t back = 1; back <= 2 && back <= ofs; back++) {
            auto v = holder.find(ofs - back);
            if (v != holder.end() && v->second.second == ev_vector)
                return held(Component(v->second.first, (int)back), ev_float, ofs - back, 3);
        }
        if (c == WORD_LOCAL) goto variable;
        auto sp = spillbyofs.find(ofs);
        if (sp != spillbyofs.end()) return held(sp->second.first, sp->second.second, ofs, Words(sp->second.second));
        for (uint32_t back = 1; back <= 2 && back <= ofs; back++) {
            auto v = spillbyofs.find(ofs - back);
            if (v != spillbyofs.end() && v->second.second == ev_vector)
                return held(Component(v->second.first, (int)back), ev_float, ofs - back, 3);
        }
        if (c == WORD_RESERVED) {
            if (ofs >= OFS_RETURN && ofs < OFS_PARM0) return Name("return_value_" + std::to_string(ofs - 1), ev_float);
            return Name(DecompileGlobalStringNoContents(ofs), ev_float);
        }
        // A temporary read before any value reached it: its initial value.
        DecompExprP e = Name(DecompileConstantText(kind, ofs, func.name.c_str()), kind);
        return e;
    }
    case WORD_CONST:
    default: {
        // The kind is settled in steps: the one asked for, then that of an immediate or unnamed
        // definition at the word, then the one in constkind. If none is known the text is made
        // with kind -1 and the expression counts as a float.
        int k = kind == ev_variant ? -1 : kind;
        if (k < 0 || k == ev_void) {
            int def = DecompileGetParameter(ofs);
            if (def >= 0 && (IsImmediateName(d.globals[def].name) || d.globals[def].name.empty()))
                k = KindOf(d.globals[def]);
            else if (ofs < d.constkind.size())
                k = d.constkind[ofs];
            if (k == ev_vector && (kind == ev_float || kind == KIND_WORD)) k = ev_float;
        }
        DecompExprP e = Name(DecompileConstantText(k, ofs, func.name.c_str()), k < 0 ? ev_float : k);
        if (k == ev_float || k == ev_void || k < 0 || k == ev_integer) {
            uint32_t v = DecompileWord(ofs);
            bool isint = k == ev_integer;
            float f = DecompileFloat(ofs);
            // A word not known to be an integer counts as a number only if it is zero or has
            // exponent bits set. A word such as 5 would be a tiny denormal float, and using that
            // as an index or address would be wrong.
            e->constant = isint || v == 0 || (v & 0x7F800000u);
            e->number = isint ? (double)(int32_t)v : (double)f;
        }
        return e;
    }
    }
}

// A field operand: its name, a constant naming a field by its offset.
DecompExprP DecompWriter::Field(uint32_t ofs, int statement) {
    // For a constant the word's value is a field offset and is turned into the field's name; in
    // other cases the operand is a variable that holds a field, and it is read like any other.
    WordClass c = DecompileWordClass(info, ofs);
    if (c == WORD_CONST) return Name(DecompileGetFieldNameIdxByFinalOffset2(DecompileWord(ofs)), ev_field);
    return Get(ofs, ev_field, statement);
}

// Gives the text to assign to and adds the words it changes to fx. It must run before the Line
// that prints the assignment, because Line uses those words to find waiting values that need
// printing first. For temporaries and locals it also makes the variable the word's holder.
std::string DecompWriter::Dest(uint32_t ofs, int kind, DecompEffects *fx) {
    WordClass c = DecompileWordClass(info, ofs);
    std::string text;
    if (c == WORD_TEMP || c == WORD_RESERVED || c == WORD_LOCAL) {
        text = SpillName(ofs, kind);
        Hold(ofs, text, kind < 0 ? ev_float : kind, Words(kind));
        if (fx) fx->writes.emplace_back(ofs, Words(kind));
        return text;
    } else if (c == WORD_ARRAY) {
        int vk;
        text = VarName(ofs, &vk);
        if (vk == ev_vector && kind == ev_float) text += ".x";
        if (fx) fx->memory = true;
    } else {
        // The name, as a read would give it, without taking a waiting value.
        auto saved = cache.find(ofs);
        // Get may take a waiting value out of the cache, but a destination is not read, so the
        // entry is set aside and put back.
        bool had = saved != cache.end();
        Pending keep;
        if (had) keep = saved->second;
        DecompExprP e = Get(ofs, kind == ev_vector ? ev_vector : kind, -1);
        if (had) cache[ofs] = keep;
        text = e->text;
    }
    if (fx) fx->writes.emplace_back(ofs, Words(kind));
    return text;
}

// Appends text without looking at waiting values. Code that prints something with an effect goes
// through Line, which first prints what that effect could change.
void DecompWriter::Raw(const std::string &text, int atlevel) {
    for (int i = 0; i < atlevel; i++) out += '\t';
    out += text;
}

// Writes a waiting value to its variable as a line of its own. Older waiting values that read
// those words are written first, as they would otherwise see the new value. The recursion goes
// only to values of earlier statements, so it ends.
void DecompWriter::Spill(uint32_t ofs) {
    auto it = cache.find(ofs);
    if (it == cache.end()) return;
    Pending p = it->second;
    int at = info.tempdefs[p.def].statement;
    const DecompTempDef &pt = info.tempdefs[p.def];
    // Values made before this one that read its variable go to theirs first.
    std::vector<std::pair<int, uint32_t>> readers;
    for (auto &c : cache) {
        if (c.first == ofs) continue;
        int cat = info.tempdefs[c.second.def].statement;
        if (cat >= at) continue;
        for (uint32_t r : c.second.e->reads)
            if (r >= ofs && r < ofs + (uint32_t)pt.words) {
                readers.emplace_back(cat, c.first);
                break;
            }
    }
    std::sort(readers.begin(), readers.end());
    for (auto &r : readers) Spill(r.second);
    // Looked up again because the nested calls change the cache and may already have written this
    // value.
    it = cache.find(ofs);
    if (it == cache.end()) return;
    cache.erase(it);
    const DecompTempDef &t = info.tempdefs[p.def];
    int kind = p.e->kind >= 0 && p.e->kind != ev_void ? p.e->kind : t.kind;
    std::string name = SpillName(ofs, kind, p.e->surekind);
    Raw(name + " = " + p.e->bare + ";\n", level);
    cache.erase(ofs);
    Hold(ofs, name, kind, t.words);
}

// Records which variable now stands for the word. Entries for the words it replaces go, as does a
// vector starting one or two words earlier, so that a later read does not find an old variable.
void DecompWriter::Hold(uint32_t ofs, const std::string &name, int kind, int words) {
    for (int k = 0; k < words; k++) holder.erase(ofs + (uint32_t)k);
    for (uint32_t back = 1; back <= 2 && back <= ofs; back++) {
        auto v = holder.find(ofs - back);
        if (v != holder.end() && v->second.second == ev_vector) holder.erase(v);
    }
    // A component of a vector variable is that variable's word.
    if (name.size() > 2 && name[name.size() - 2] == '_' && kind != ev_vector) {
        // Storing into local_40_y at word 41 registers the vector local_40 at word 40, since y is
        // one word on. A later read of word 41 then finds the vector one word back and adds the
        // component again.
        char c = name.back();
        if ((c == 'x' || c == 'y' || c == 'z') && name.find('.') == std::string::npos) {
            uint32_t start = ofs - (uint32_t)(c - 'x');
            auto v = holder.find(start);
            if (v == holder.end()) holder[start] = {name.substr(0, name.size() - 2), ev_vector};
            return;
        }
    }
    holder[ofs] = {name, kind};
}

void DecompWriter::Line(const std::string &text, const DecompEffects &fx) {
    // Values still waiting keep the value they had before this line. One
    // made after a call this line carries comes after that call: only the
    // line's own store can change it.
    std::vector<std::pair<int, uint32_t>> spill;
    for (auto &c : cache) {
        const DecompExpr &e = *c.second.e;
        int at = info.tempdefs[c.second.def].statement;
        // If this line carries a call from statement 12, a value made at 15 may go on waiting, as
        // it comes after the call in the text too; one made at 9 is tested below. Without a call
        // consumedcall is INT32_MAX and no value counts as later.
        bool later = at > consumedcall;
        // An older value that contains a call is printed before any line, even one without
        // effects, which keeps calls in the order of the image. Other values go only if this
        // line's call or memory store could change what they read.
        bool conflict = !later && (e.hascall || (fx.call && (e.readsglobals || e.readsmemory)) ||
                                   (fx.memory && e.readsmemory));
        for (size_t i = 0; !conflict && i < fx.writes.size(); i++)
            for (uint32_t r : e.reads)
                if (r >= fx.writes[i].first && r < fx.writes[i].first + (uint32_t)fx.writes[i].second) conflict = true;
        // A call overwrites the return and parameter words, although they are not in fx.writes, so
        // older values that read them are printed first.
        if (!later && fx.call && !e.reads.empty())
            for (uint32_t r : e.reads)
                if (r < OFS_RESERVED_END) conflict = true;
        if (conflict) spill.emplace_back(at, c.first);
    }
    // Printed in statement order. A value that an earlier Spill in this loop already wrote is
    // skipped there, since it has left the cache.
    std::sort(spill.begin(), spill.end());
    for (auto &s : spill) Spill(s.second);
    consumedcall = INT32_MAX;
    Raw(text, level);
}

// Decides what becomes of a value given to a temporary: it is printed as a line when the analysis
// marks it so or does not list it, dropped when nothing reads it and it has no call, and otherwise
// waits in the cache. The statement must belong to this function, as it indexes tables that start
// at info.first.
void DecompWriter::Record(int statement, uint32_t ofs, DecompExprP e) {
    int id = info.tempdef[statement - info.first];
    if (id < 0) {
        // Not a value this statement gives a temporary (the analysis says so).
        DecompEffects fx;
        fx.call = e->hascall;
        Line(SpillName(ofs, e->kind, e->surekind) + " = " + e->bare + ";\n", fx);
        return;
    }
    const DecompTempDef &t = info.tempdefs[id];
    // Anything waiting in the words this value replaces is gone.
    // A value waiting in words this one replaces in part goes to its variable.
    for (int k = 1; k < t.words; k++)
        if (cache.count(ofs + (uint32_t)k)) Spill(ofs + (uint32_t)k);
    // A value that began earlier can reach into this word. A three-word value at 40 also covers
    // 41, so it is written to its variable before 41 is replaced, because its other words may
    // still be read.
    for (uint32_t back = 1; back <= 2 && back <= ofs; back++) {
        auto v = cache.find(ofs - back);
        if (v != cache.end() && info.tempdefs[v->second.def].words > (int)back) Spill(ofs - back);
    }
    cache.erase(ofs);
    if (t.spill || info.forcespill[statement - info.first]) {
        DecompEffects fx;
        fx.call = e->hascall;
        int kind = e->kind >= 0 && e->kind != ev_void ? e->kind : t.kind;
        std::string name = SpillName(ofs, kind, e->surekind);
        fx.writes.emplace_back(ofs, Words(kind));
        Line(name + " = " + e->bare + ";\n", fx);
        Hold(ofs, name, kind, t.words);
        return;
    }
    // The result is not used, so a call stays as a statement for its effect and a plain value
    // leaves no text.
    if (t.reads == 0) {
        if (e->hascall) {
            DecompEffects fx;
            fx.call = true;
            Line(e->bare + ";\n", fx);
        }
        return;
    }
    // The variables that held these words are now out of date. Without this, a read after the
    // waiting value has been taken would find one of them.
    for (int k = 0; k < t.words; k++) holder.erase(ofs + (uint32_t)k);
    cache[ofs] = Pending{e, id};
    if (e->depth > kMaxWaitingDepth || e->text.size() > kMaxWaitingText) {
        Spill(ofs);
        return;
    }
    // Values wait only so long: past a few hundred the oldest goes to its
    // variable, so no line checks more than that many.
    if (cache.size() > 256) {
        uint32_t oldest = ofs;
        int at = INT32_MAX;
        for (auto &c : cache)
            if (info.tempdefs[c.second.def].statement < at) at = info.tempdefs[c.second.def].statement, oldest = c.first;
        Spill(oldest);
    }
}

// Temporaries and locals go through Record, where the value may wait; a store to anything else is
// visible outside the expression and becomes a line at once. The kind passed in is used only if
// the expression has none of its own.
void DecompWriter::Assign(int statement, uint32_t ofs, int kind, DecompExprP e) {
    WordClass c = DecompileWordClass(info, ofs);
    if (c == WORD_TEMP || c == WORD_RESERVED || c == WORD_LOCAL) {
        if (e->kind < 0 || e->kind == ev_void) e->kind = kind;
        Record(statement, ofs, e);
        return;
    }
    DecompEffects fx;
    fx.call = e->hascall;
    std::string dest = Dest(ofs, kind, &fx);
    Line(dest + " = " + e->bare + ";\n", fx);
}

// Ends a stretch of code by emptying the cache. What is left was not read, so values without a
// call vanish and the calls are printed as statements, oldest first.
void DecompWriter::Flush(void) {
    // Values nothing reads any more: only their effects stay.
    std::vector<std::pair<int, uint32_t>> left;
    for (auto &c : cache) left.emplace_back(info.tempdefs[c.second.def].statement, c.first);
    std::sort(left.begin(), left.end());
    for (auto &l : left) {
        auto it = cache.find(l.second);
        if (it == cache.end()) continue;
        DecompExprP e = it->second.e;
        cache.erase(it);
        if (e->hascall) Raw(e->bare + ";\n", level);
    }
}

// Says whether a known opcode has to be written as inline assembly. Numbers past the table give
// false, so Statement tests for them itself.
bool DecompileNeedsAsm(int statement) {
    const KETL_Decompiler &d = ketl_decomp;
    const DeStatement &s = d.destatements[statement];
    int op = (int)s.op;
    if (op >= OP_NUMREALOPS) return false;
    const KETL_opcode &row = pr_opcodes[op];
    // Rows whose operator text is a bracketed name have no source form.
    size_t len = row.opname ? strlen(row.opname) : 0;
    // "<" and "<=" are real operators and do not count as bracketed. "<>" does, and so does a
    // longer text between angle brackets if it contains a capital letter.
    bool bracketed = len >= 2 && row.opname[0] == '<' && row.opname[len - 1] == '>' &&
                     (len == 2 || strpbrk(row.opname, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"));
    if (row.flags & (OPF_INFIX | OPF_STOREGLOBAL | OPF_STOREPTR | OPF_STOREPTROP | OPF_STOREFIELD)) return bracketed;
    if (row.flags & OPF_PREFIX) return false;
    // These opcodes have a branch of their own in Statement or are control flow. An opcode that
    // gets a source form must be let through here as well, or Statement sends it to Asm before
    // reaching that form.
    switch (op) {
    case OP_DONE: case OP_RETURN: case OP_GOTO: case OP_IF: case OP_IFNOT: case OP_IFS:
    case OP_IFNOTS: case OP_IF_F: case OP_IFNOT_F: case OP_SWITCH_F: case OP_SWITCH_V:
    case OP_SWITCH_S: case OP_SWITCH_E: case OP_SWITCH_FNC: case OP_CASE: case OP_CASERANGE: case OP_BOUNDCHECK:
    case OP_RAND0: case OP_RAND1: case OP_RAND2: case OP_RANDV0: case OP_RANDV1: case OP_RANDV2: case OP_CONV_IF:
    case OP_CONV_FI: case OP_GLOBALADDRESS: case OP_FLDADDRESS:
        return false;
    default:
        break;
    }
    if (IsCall(op) || IsLoadField(op) || IsGlobalLoad(op) || IsGlobalStore(op)) return false;
    if (op >= OP_FETCH_GBL_F && op <= OP_FETCH_GBL_FNC) return false;
    if (op >= OP_LOADA_F && op <= OP_LOADA_I) return false;
    if (row.flags & OPF_LOADPTR) return false;
    return true;
}

// Builds the call's expression without printing it. The callee is known only if its word is a
// constant or named global that the program does not write; then its parameter kinds guide how the
// arguments read. Otherwise they are read with no hint.
DecompExprP DecompWriter::Call(int statement) {
    KETL_Decompiler &d = ketl_decomp;
    const DeStatement &s = d.destatements[statement];
    int op = (int)s.op;
    int callee = DecompileWordClass(info, s.a) == WORD_CONST || DecompileWordClass(info, s.a) == WORD_NAMED
                     ? DecompileFunctionValue(DecompileWord(s.a))
                     : -1;
    if (callee > 0 && DecompileWritten(s.a)) callee = -1;
    DecompExprP fn = Get(s.a, ev_function, statement);
    int n = CallArgCount(op);
    // In this form the first two arguments sit in b and c and the others in the usual parameter
    // words: a call with three arguments reads b, c and ofs_parms(2). Plain calls with a nonzero b
    // or c are treated the same way.
    bool bc = (op >= OP_CALL1H && op <= OP_CALL8H) || (op >= OP_CALL1 && op <= OP_CALL8 && (s.b || s.c));
    std::vector<DecompExprP> args;
    for (int k = 0; k < n && k < 8; k++) {
        uint32_t ofs = bc && k == 0 ? s.b : bc && k == 1 ? s.c : (uint32_t)ofs_parms(k);
        int hint = -1;
        if (callee > 0) {
            if (d.defunctions[callee].first_statement <= 0) {
                hint = DecompileBuiltinParmKind(d.builtinrow[callee], k);
            } else {
                const DeFunction &cf = d.defunctions[callee];
                const std::vector<int> &pk = d.paramkinds[callee];
                // The argument's first word is the sum of the sizes before it: with sizes 3 and 1,
                // the second argument starts at word 3. A definition there gives the kind, else
                // paramkinds at that word.
                uint32_t w = 0;
                for (int p = 0; p < k && p < cf.numparms; p++) w += cf.parm_size[p];
                int def = DecompileGetParameter((uint32_t)cf.parm_start + w);
                if (def >= 0 && w < (uint32_t)cf.locals)
                    hint = KindOf(d.globals[def]);
                else if (w < pk.size())
                    hint = pk[w];
            }
        }
        args.push_back(Get(ofs, hint, statement));
    }
    DecompExprP e = std::make_shared<DecompExpr>();
    // The generated accessors of an array are its elements.
    if (callee > 0 && !d.arrayaccessor[callee].empty()) {
        const std::string &array = d.arrayaccessor[callee];
        // A getter becomes array[index]. It is marked as a read of memory and globals but not as a
        // call, so it can wait like any other element and is dropped if unused.
        if (!d.accessorsets[callee] && n >= 1) {
            e->text = e->bare = array + "[" + args[0]->bare + "]";
            Depend(*e, args[0]);
            e->readsmemory = true;
            e->readsglobals = true;
            e->kind = DecompileReturnKind(callee);
            return e;
        }
        // A setter becomes a whole assignment. Its void kind together with hascall and the " = "
        // in the text is how Statement recognises it and prints it as a line instead of recording
        // a result.
        if (d.accessorsets[callee] && n >= 2) {
            e->text = e->bare = array + "[" + args[0]->bare + "] = " + args[1]->bare;
            Depend(*e, args[0]);
            Depend(*e, args[1]);
            e->hascall = true;
            e->firstcall = std::min(e->firstcall, statement);
            e->kind = ev_void;
            return e;
        }
    }
    std::string text = fn->text + "(";
    for (size_t k = 0; k < args.size(); k++) {
        if (k) text += ", ";
        text += args[k]->bare;
        Depend(*e, args[k]);
    }
    text += ")";
    Depend(*e, fn);
    e->text = e->bare = text;
    // hascall keeps the call from being dropped or passed by another call, and firstcall gives its
    // statement, or that of an earlier call among its arguments. An unknown or void return kind
    // becomes -1, so that Record falls back on the kind the analysis found.
    e->hascall = true;
    e->firstcall = std::min(e->firstcall, statement);
    int rk = callee > 0 ? DecompileReturnKind(callee) : -1;
    e->kind = rk >= 0 && rk != ev_void ? rk : -1;
    return e;
}

void DecompWriter::Asm(int statement) {
    KETL_Decompiler &d = ketl_decomp;
    const DeStatement &s = d.destatements[statement];
    int op = (int)s.op;
    // A number outside the table is printed with its nonzero operands: opcode 65535 with a 5, b 0
    // and c 7 gives [OP_65535, 5, 7]. A warning names the function.
    if (op >= OP_NUMREALOPS) {
        std::string text = "[OP_" + std::to_string(op);
        for (uint32_t v : {s.a, s.b, s.c})
            if (v) text += ", " + std::to_string(v);
        printf("warning: Unknown opcode %i in %s\n", op, func.name.c_str());
        DecompEffects fx;
        fx.call = fx.memory = true;
        Line(text + "]\n", fx);
        return;
    }
    const KETL_opcode &row = pr_opcodes[op];
    // Operands in variables: waiting values are written out first.
    uint32_t ops[3] = {s.a, s.b, s.c};
    KETL_type **types[3] = {row.type_a, row.type_b, row.type_c};
    std::string text = std::string("asm ") + row.name;
    bool firstop = true;
    for (int k = 0; k < 3; k++) {
        // An operand the row does not have, or has as void, is left out, so the text may list
        // fewer than three.
        if (!types[k] || !*types[k] || *types[k] == type_void) continue;
        uint32_t o = ops[k];
        int kind = (*types[k])->type;
        // The think function of a state.
        if (op == OP_STATE && k == 1) kind = ev_function;
        WordClass c = DecompileWordClass(info, o);
        std::string name;
        // The third operand may be where the result goes. A value waiting there is written out
        // first, and then holder is pointed at the variable named in the text, so that later reads
        // find the result.
        if (k == 2 && o && (c == WORD_TEMP || c == WORD_RESERVED || c == WORD_LOCAL)) {
            if (cache.count(o)) Spill(o);
            name = SpillName(o, kind);
            Hold(o, name, kind, Words(kind));
        } else {
            name = AsmOperand(o, kind, statement);
        }
        text += (firstop ? " " : ", ") + name;
        firstop = false;
    }
    DecompEffects fx;
    // What the instruction changes is not worked out: it is taken to call, to store to memory and
    // to write three words at both b and c. Waiting values that could depend on any of this are
    // printed before it.
    fx.call = fx.memory = true;
    if (s.c) fx.writes.emplace_back(s.c, 3);
    if (s.b) fx.writes.emplace_back(s.b, 3);
    Line(text + ";\n", fx);
}

// An operand as the assembler reads it: a name, or a literal; a value
// waiting in a temporary goes to its variable first.
std::string DecompWriter::AsmOperand(uint32_t o, int kind, int statement) {
    KETL_Decompiler &d = ketl_decomp;
    if (o == 0) return "void";
    WordClass c = DecompileWordClass(info, o);
    if (c == WORD_TEMP || c == WORD_RESERVED || c == WORD_LOCAL) {
        if (cache.count(o)) Spill(o);
        // After a spill, holder names the variable that took the value. Without an entry the word
        // gets the variable for the kind this operand has.
        auto h = holder.find(o);
        return h != holder.end() ? h->second.first : SpillName(o, kind);
    }
    if (c == WORD_CONST) {
        // A constant as a literal the assembler reads.
        uint32_t v = DecompileWord(o);
        // A function constant is written by its function's name, an integer with the suffix i, as
        // in 5i, and strings and vectors as their usual literals; other kinds fall through to a
        // float.
        int f = kind == ev_function ? DecompileFunctionValue(v) : -1;
        if (f > 0) return d.defunctions[f].name;
        if (kind == ev_string || kind == ev_vector) return DecompileConstantText(kind, o, func.name.c_str());
        if (kind == ev_integer) return std::to_string((int32_t)v) + "i";
        return FloatToString(DecompileFloat(o));
    }
    return Get(o, kind, statement)->text;
}

// Turns one statement into text or into a waiting value. Each form first reads its operands with
// Get, which takes their waiting values, then either prints with Line or hands the result to
// Record or Assign. Reading must come before printing, because Line would otherwise write the
// line's own operands out to variables.
void DecompWriter::Statement(int statement) {
    KETL_Decompiler &d = ketl_decomp;
    // The work charged grows with the number of waiting values, as each printed line is checked
    // against all of them.
    DecompileWork(1 + cache.size());
    consumedcall = INT32_MAX;
    const DeStatement &s = d.destatements[statement];
    int op = (int)s.op;
    if (op >= OP_NUMREALOPS || DecompileNeedsAsm(statement)) {
        Asm(statement);
        return;
    }
    const KETL_opcode &row = pr_opcodes[op];
    int ka = DecompileOpKind(row.type_a), kb = DecompileOpKind(row.type_b), kc = DecompileOpKind(row.type_c);
    DecompEffects fx;
    switch (op) {
    case OP_DONE:
        // The final end of a function needs no text; one in the middle is an explicit return.
        if (statement + 1 < info.end) Line("return;\n", fx);
        return;
    case OP_BOUNDCHECK:
        return;
    case OP_RETURN: {
        if (!s.a) {
            Line("return;\n", fx);
            return;
        }
        int rk = DecompileReturnKind(info.index);
        DecompExprP v = Get(s.a, rk >= 0 && rk != ev_void ? rk : -1, statement);
        fx.call = v->hascall;
        Line("return (" + v->bare + ");\n", fx);
        return;
    }
    case OP_RAND0:
    case OP_RAND1:
    case OP_RAND2:
    case OP_RANDV0:
    case OP_RANDV1:
    case OP_RANDV2: {
        bool vec = op >= OP_RANDV0;
        // The argument count is the distance from the first opcode of the group, so OP_RANDV2
        // gives 2. This needs the three opcodes of each group to be consecutive.
        int n = vec ? op - OP_RANDV0 : op - OP_RAND0;
        DecompExprP e = std::make_shared<DecompExpr>();
        std::string text = vec ? "randomv(" : "random(";
        if (n >= 1) {
            DecompExprP a = Get(s.a, vec ? ev_vector : ev_float, statement);
            text += a->bare;
            Depend(*e, a);
        }
        if (n >= 2) {
            DecompExprP b = Get(s.b, vec ? ev_vector : ev_float, statement);
            text += ", " + b->bare;
            Depend(*e, b);
        }
        e->text = e->bare = text + ")";
        e->kind = vec ? ev_vector : ev_float;
        // A random number counts as a call, so it is not dropped when unused and keeps its place
        // among other calls. Like a call, it leaves its result in the return word.
        e->hascall = true;
        e->firstcall = std::min(e->firstcall, statement);
        Record(statement, OFS_RETURN, e);
        return;
    }
    case OP_CONV_IF:
    case OP_CONV_FI: {
        DecompExprP a = Get(s.a, op == OP_CONV_IF ? ev_integer : ev_float, statement);
        DecompExprP e = Unary(std::string(op == OP_CONV_IF ? "(float)" : "(int)") + a->text, a,
                              op == OP_CONV_IF ? ev_float : ev_integer, op);
        Assign(statement, s.c, e->kind, e);
        return;
    }
    case OP_FLDADDRESS: {
        DecompExprP e = Get(s.a, ev_entity, statement);
        DecompExprP f = Field(s.b, statement);
        // The pointer's text is already the field itself, such as ent.fld, and the opcode stays
        // with it. A later load or store through it can then print ent.fld without a dereference.
        DecompExprP r = Binary(e, ".", f, ev_pointer, op, false);
        r->readsmemory = true;
        Assign(statement, s.c, ev_pointer, r);
        return;
    }
    case OP_GLOBALADDRESS: {
        DecompExprP base = d.globalarrays.count(s.a) ? Name("_sloc_" + std::to_string(s.a) + "[0]", -1)
                                                     : Get(s.a, -1, statement);
        std::string text = "&" + base->text;
        DecompExprP idx;
        if (s.b) {
            idx = Get(s.b, ev_integer, statement);
            text = "&" + base->text + "[" + idx->bare + "]";
        }
        DecompExprP e = Unary(text, base, ev_pointer, op);
        // The index stays in r. The pointer store below combines its own index with the address
        // only if r is empty, that is, if the address was taken without an index.
        e->r = idx;
        if (idx) Depend(*e, idx);
        e->reads.clear();
        Assign(statement, s.c, ev_pointer, e);
        return;
    }
    default:
        break;
    }

    if (IsCall(op)) {
        DecompExprP e = Call(statement);
        // This is the assignment that Call makes of an array setter. It has no result to record
        // and is printed at once as a store to memory.
        if (e->kind == ev_void && e->hascall && e->text.find(" = ") != std::string::npos) {
            fx.call = true;
            fx.memory = true;
            Line(e->bare + ";\n", fx);
            return;
        }
        // The result goes to the return word. Whether it waits there, becomes a line or is kept
        // only for its effect is left to Record.
        Record(statement, OFS_RETURN, e);
        return;
    }
    if (IsLoadField(op)) {
        DecompExprP e = Get(s.a, ev_entity, statement);
        DecompExprP f = Field(s.b, statement);
        // A float read of a vector field is its first component.
        if (op == OP_LOADF_F && f->text.size() > 0) {
            int fd = -1;
            auto it = d.fieldbyofs.find(DecompileWord(s.b));
            if (DecompileWordClass(info, s.b) == WORD_NAMED && it != d.fieldbyofs.end()) fd = it->second;
            if (fd >= 0 && KindOf(d.defields[fd]) == ev_vector && DecompileIsIdentifier(f->text) &&
                GetField((f->text + "_x").c_str()) >= 0)
                f = Name(f->text + "_x", ev_field);
        }
        DecompExprP r = Binary(e, ".", f, kc, op, false);
        r->readsmemory = true;
        Assign(statement, s.c, kc, r);
        return;
    }
    if (op >= OP_LOADA_F && op <= OP_LOADA_I) {
        std::string array;
        int count, size;
        int def = DecompileWordClass(info, s.a) == WORD_NAMED ? DecompileGetParameter(s.a) : -1;
        DecompExprP idx = Get(s.b, ev_integer, statement);
        DecompExprP e = std::make_shared<DecompExpr>();
        std::string element;
        int component = 0;
        bool local = DecompileWordClass(info, s.a) == WORD_ARRAY && info.arrays.count(s.a);
        if (local) {
            array = ArrayName(s.a);
            size = info.arrays[s.a].size;
        }
        auto ga = d.globalarrays.find(s.a);
        if (!local && def < 0 && ga != d.globalarrays.end()) {
            array = "_sloc_" + std::to_string(s.a);
            size = ga->second.size;
            local = true;
        }
        // The index counts words, so it has to be split by the element size: i * 3 + 2 on an array
        // of vectors becomes arr[i].z for a one-word load, while a vector load drops the
        // component.
        if (((def >= 0 && DecompileArrayStart(def, &array, &count, &size)) || local) &&
            ElementIndex(idx, size, &element, &component)) {
            std::string text = array + "[" + element + "]";
            if (size == 3 && op != OP_LOADA_V) text += std::string(".") + "xyz"[component];
            e->text = e->bare = text;
        } else {
            // An array no name and no bound check gives: the text cannot
            // find it again, and the run says so.
            WordClass bc = DecompileWordClass(info, s.a);
            if ((bc == WORD_CONST || (def >= 0 && d.globals[def].name.empty())) && !d.collecthidden) {
                // The list is grown on first use to one entry per function. The entry marks a
                // function whose text contains an address that cannot be found again; nothing is
                // marked while collecthidden is set.
                if (d.lostaddress.size() < d.defunctions.size()) d.lostaddress.resize(d.defunctions.size(), 0);
                d.lostaddress[(size_t)info.index] = 1;
            }
            DecompExprP base = Get(s.a, ka, statement);
            e->text = e->bare = base->text + "[" + idx->bare + "]";
        }
        Depend(*e, idx);
        e->readsmemory = true;
        e->readsglobals = true;
        e->kind = kc;
        Assign(statement, s.c, kc, e);
        return;
    }
    if (row.flags & OPF_LOADPTR) {
        DecompExprP p = Get(s.a, ev_pointer, statement);
        DecompExprP e = std::make_shared<DecompExpr>();
        std::string text;
        // The pointer's own form decides the text. A field address is already the field; the
        // address &x reads as x, or x[i] with an index; any other pointer becomes *p, or p[i] with
        // an index.
        if (p->op == OP_FLDADDRESS) {
            text = p->bare;
        } else if (p->op == OP_GLOBALADDRESS && p->l) {
            DecompExprP idx = s.b ? Get(s.b, ev_integer, statement) : nullptr;
            text = idx ? p->l->text + "[" + idx->bare + "]" : p->l->text;
            if (idx) Depend(*e, idx);
        } else {
            DecompExprP idx = s.b ? Get(s.b, ev_integer, statement) : nullptr;
            text = idx ? p->text + "[" + idx->bare + "]" : "*" + p->text;
            if (idx) Depend(*e, idx);
        }
        Depend(*e, p);
        e->text = e->bare = text;
        e->kind = kc;
        e->readsmemory = true;
        Assign(statement, s.c, kc, e);
        return;
    }
    if (IsGlobalLoad(op) || IsGlobalStore(op)) {
        // Loads and stores at a global's address: the array element it is.
        int kind = GlobalAccessKind(op);
        // A load has the address in a and a store has it in b, where a is the value.
        DecompExprP addr = Get(IsGlobalLoad(op) ? s.a : s.b, ev_integer, statement);
        std::string target;
        if (!AddressText(addr, kind == ev_vector, &target)) {
            // A constant address of a word no definition names stays a
            // number, which the compiled text will not find again.
            double c;
            bool constant = NumberOf(addr, &c) || (addr->op == OP_ADD_I && addr->l && addr->r &&
                                                   (NumberOf(addr->l, &c) || NumberOf(addr->r, &c)));
            if (constant && !d.collecthidden) {
                if (d.lostaddress.size() < d.defunctions.size()) d.lostaddress.resize(d.defunctions.size(), 0);
                d.lostaddress[(size_t)info.index] = 1;
            }
            // The address in a variable, for the assembly.
            uint32_t w = IsGlobalLoad(op) ? s.a : s.b;
            // The read above took the address out of the cache, so it is written to an integer
            // variable again and held there; Asm then finds that variable as its operand.
            if (DecompileWordClass(info, w) == WORD_TEMP || DecompileWordClass(info, w) == WORD_LOCAL) {
                std::string name = SpillName(w, ev_integer);
                Line(name + " = " + addr->bare + ";\n", fx);
                Hold(w, name, ev_integer, 1);
            }
            Asm(statement);
            return;
        }
        if (IsGlobalLoad(op)) {
            DecompExprP e = Name(target, kind);
            Depend(*e, addr);
            e->readsmemory = e->readsglobals = true;
            Assign(statement, s.c, kind, e);
            return;
        }
        DecompExprP v = Get(s.a, kind, statement);
        fx.memory = true;
        fx.call = v->hascall || addr->hascall;
        Line(target + " = " + v->bare + ";\n", fx);
        return;
    }
    if (op >= OP_FETCH_GBL_F && op <= OP_FETCH_GBL_FNC) {
        // The array by its name; the index counts elements.
        std::string array;
        int count, size;
        int def = DecompileWordClass(info, s.a) == WORD_NAMED ? DecompileGetParameter(s.a) : -1;
        std::string base;
        if (def >= 0 && DecompileArrayStart(def, &array, &count, &size))
            base = array;
        else if (DecompileWordClass(info, s.a) == WORD_ARRAY && info.arrays.count(s.a))
            base = ArrayName(s.a);   // a local array
        else if (def < 0 && d.globalarrays.count(s.a))
            base = "_sloc_" + std::to_string(s.a);
        else {
            WordClass bc = DecompileWordClass(info, s.a);
            if ((bc == WORD_CONST || (def >= 0 && d.globals[def].name.empty())) && !d.collecthidden) {
                if (d.lostaddress.size() < d.defunctions.size()) d.lostaddress.resize(d.defunctions.size(), 0);
                d.lostaddress[(size_t)info.index] = 1;
            }
            base = Get(s.a, -1, statement)->text;
        }
        // No element size is applied here, in contrast to the word-indexed loads above: the float
        // index already selects a whole element.
        DecompExprP b = Get(s.b, ev_float, statement);
        DecompExprP e = std::make_shared<DecompExpr>();
        e->text = e->bare = base + "[" + b->bare + "]";
        Depend(*e, b);
        e->readsmemory = true;
        e->readsglobals = true;
        e->kind = kc;
        Assign(statement, s.c, kc, e);
        return;
    }
    if (row.flags & OPF_PREFIX) {
        DecompExprP a = Get(s.a, ka, statement);
        // The operand's text is used, not its bare form, so the operator applies to all of it:
        // with "!" and a sum the result is !(a + b).
        DecompExprP e = Unary(std::string(row.opname) + a->text, a, kc, op);
        Assign(statement, s.c, kc, e);
        return;
    }
    if (row.flags & OPF_INFIX) {
        DecompExprP a = Get(s.a, ka, statement);
        DecompExprP b = Get(s.b, kb, statement);
        DecompExprP e = Binary(a, row.opname, b, kc, op, true);
        if (e->l && e->l->constant && e->r && e->r->constant) {
            // Folded where the image folded it: only the array index patterns read it.
        }
        // Integer sums and products of constants keep their number while the text stays unfolded:
        // 2 * 3 prints as written but counts as 6, so ElementIndex and AddressText can still treat
        // it as a constant.
        if ((op == OP_MUL_I || op == OP_ADD_I) && a->constant && b->constant) {
            e->constant = true;
            e->number = op == OP_MUL_I ? a->number * b->number : a->number + b->number;
        }
        Assign(statement, s.c, kc, e);
        return;
    }
    if (row.flags & OPF_STOREGLOBAL) {
        WordClass dc = DecompileWordClass(info, s.b);
        int kind = ka, destkind = kb;
        if (dc != WORD_TEMP && dc != WORD_RESERVED && dc != WORD_LOCAL) {
            // A one-word copy takes the kind of where it goes.
            if (op == OP_STORE_F) {
                int def = DecompileGetParameter(s.b);
                int vk;
                if (dc == WORD_NAMED && def >= 0)
                    kind = KindOf(d.globals[def]);
                else if (dc == WORD_PARAM || dc == WORD_LOCAL || dc == WORD_HIDDEN) {
                    VarName(s.b, &vk);
                    kind = vk == ev_vector ? ev_float : vk;
                }
                // One word copied to a vector goes to a single component. destkind keeps the real
                // kind for Dest, while the source is read as KIND_WORD, so that a vector source
                // gives one component and others keep their own kind.
                if (kind == ev_vector) kind = ev_float;   // one word of it
                destkind = kind;
                if (kind == ev_float) kind = KIND_WORD;
            }
        } else if (op == OP_STORE_F && dc == WORD_LOCAL) {
            int vk;
            VarName(s.b, &vk);
            // The local's kind is used as a hint only if it says more than a one-word copy does.
            // For vector, float and pointer locals the source decides instead.
            kind = vk == ev_vector || vk == ev_float || vk == ev_pointer ? -1 : vk;
            // A named global copied in keeps its own kind.
            int sd = DecompileWordClass(info, s.a) == WORD_NAMED ? DecompileGetParameter(s.a) : -1;
            if (sd >= 0 && !IsImmediateName(d.globals[sd].name) && KindOf(d.globals[sd]) != ev_vector) kind = -1;
        } else if (op == OP_STORE_F) {
            // An argument takes the kind the called function takes; any
            // other one-word copy the kind of what it copies.
            kind = s.b >= OFS_PARM0 && s.b < OFS_RESERVED_END ? DecompileSlotHint(statement) : -1;
        }
        if (op == OP_STORE_F && kind < 0) kind = KIND_WORD;
        DecompExprP a = Get(s.a, kind, statement);
        if (op == OP_STORE_F && dc == WORD_LOCAL && DecompileWordClass(info, s.a) == WORD_NAMED) {
            // A copy of a named global into a local takes the global's kind.
            int sd = DecompileGetParameter(s.a);
            if (sd >= 0 && !IsImmediateName(d.globals[sd].name) && KindOf(d.globals[sd]) == a->kind &&
                a->kind != ev_vector && a->kind != ev_void)
                a->surekind = true;
        }
        if (dc == WORD_TEMP || dc == WORD_RESERVED || dc == WORD_LOCAL) {
            // Rows with associative 1 are plain copies, so the value itself is recorded. The
            // others combine it with the old value.
            if (row.associative == 1) {
                Record(statement, s.b, a);
                return;
            }
            // A compound store into a temporary: its value from the old one.
            DecompExprP old = Get(s.b, kb, statement);
            std::string opname = row.opname;
            // Dropping the final character turns an operator such as "*=" into "*", and the new
            // value is recorded as old * a. Reading the old value also takes it out of the cache,
            // so it is not left waiting in a word that is being replaced.
            opname.pop_back();
            Record(statement, s.b, Binary(old, opname.c_str(), a, kb, op, true));
            return;
        }
        fx.call = a->hascall;
        // Dest runs first because it fills fx.writes, from which Line finds the waiting values
        // that still need the old contents.
        std::string dest = Dest(s.b, destkind, &fx);
        Line(dest + " " + row.opname + " " + a->bare + ";\n", fx);
        return;
    }
    if (row.flags & (OPF_STOREPTR | OPF_STOREPTROP)) {
        DecompExprP v = Get(s.a, kb >= 0 && kb != ev_void ? kb : ka, statement);
        DecompExprP p = Get(s.b, ev_pointer, statement);
        // A compound store leaves its result in c: c is no index.
        bool compound = (row.flags & OPF_STOREPTROP) != 0;
        uint32_t index = compound ? 0 : s.c;
        std::string target;
        if (p->op == OP_FLDADDRESS) {
            target = p->bare;
        } else if (p->op == OP_GLOBALADDRESS && p->l && !p->r) {
            std::string array;
            int count, size, component = 0;
            int def = DecompileGetParameter(d.destatements[statement].c ? 0 : 0);
            (void)def;
            DecompExprP idx = index ? Get(index, ev_integer, statement) : nullptr;
            std::string element;
            int base = -1;
            // The array whose first element the address was taken of.
            {
                const std::string &bt = p->l->text;
                size_t open = bt.find('[');
                // A text ending in [0] at its first bracket may be the start of an array. It is
                // looked for among the named globals, the _sloc_ arrays and this function's local
                // arrays. If found, the word index in c is split as for loads: &arr[0] with index
                // i * 3 + 1 stores to arr[i].y.
                if (open != std::string::npos && bt.substr(open) == "[0]") {
                    int g = DecompileFindGlobal(bt.c_str());
                    if (g >= 0 && DecompileArrayStart(g, &array, &count, &size)) base = g;
                    if (!bt.compare(0, 6, "_sloc_")) {
                        uint32_t gb = (uint32_t)atoi(bt.c_str() + 6);
                        auto g = d.globalarrays.find(gb);
                        if (g != d.globalarrays.end()) {
                            array = bt.substr(0, open);
                            size = g->second.size;
                            base = 0;
                        }
                    }
                    // A local array of this function.
                    for (auto &la : info.arrays)
                        if (base < 0 && bt == ArrayName(la.first) + "[0]") {
                            array = ArrayName(la.first);
                            size = la.second.size;
                            base = 0;
                        }
                }
            }
            if (!idx)
                target = p->l->text;
            else if (base >= 0 && ElementIndex(idx, size, &element, &component)) {
                target = array + "[" + element + "]";
                if (size == 3 && op != OP_STOREP_V) target += std::string(".") + "xyz"[component];
            } else
                target = p->l->text + "[" + idx->bare + "]";
            if (idx) fx.call |= idx->hascall;
        } else {
            DecompExprP idx = index ? Get(index, ev_integer, statement) : nullptr;
            target = idx ? p->text + "[" + idx->bare + "]" : "*" + p->text;
        }
        fx.memory = true;
        fx.call |= v->hascall || p->hascall;
        Line(target + " " + row.opname + " " + v->bare + ";\n", fx);
        if (compound && s.c) {
            // The result is read back from the target just written. It counts as a read of memory,
            // so a later store to memory makes it go to its variable before the target can change.
            DecompExprP r = Name(target, kc);
            r->readsmemory = true;
            Depend(*r, p);
            Assign(statement, s.c, kc, r);
        }
        return;
    }
    if (row.flags & OPF_STOREFIELD) {
        DecompExprP e = Get(s.a, ev_entity, statement);
        DecompExprP f = Field(s.b, statement);
        // In a field store all three operands are read: a is the entity, b the field and c the
        // value, so c is not a destination here.
        DecompExprP v = Get(s.c, kc, statement);
        fx.memory = true;
        fx.call = e->hascall || v->hascall;
        Line(e->text + "." + f->text + " " + row.opname + " " + v->bare + ";\n", fx);
        return;
    }
    Asm(statement);
}
