// Control flow back as statements: a loop is a backward jump with the
// statements from its target; its form (while, for, do-while, the endless
// do) follows from where it tests; a forward conditional jump within the
// range being written is an if, with an else when the then-part ends in a
// jump over the code after it; a jump to where an enclosing loop or switch
// goes is break or continue; a jump to a dispatch of comparisons or CASE
// entries is a switch. Whatever fits none of these is a goto to a label, so
// that every function comes back with its exact flow.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "decomp.h"

namespace {

int Op(int statement) {
    return (int)ketl_decomp.destatements[statement].op;
}

bool JumpsWhenTrue(int op) {
    return op == OP_IF || op == OP_IF_F || op == OP_IFS;
}

int ConditionKind(int op) {
    return op == OP_IFS || op == OP_IFNOTS ? ev_string : ev_float;
}

bool IsCompare(int op, int *kind) {
    switch (op) {
    case OP_EQ_F: *kind = ev_float; return true;
    case OP_EQ_V: *kind = ev_vector; return true;
    case OP_EQ_S: *kind = ev_string; return true;
    case OP_EQ_E: *kind = ev_entity; return true;
    case OP_EQ_FNC: *kind = ev_function; return true;
    case OP_EQ_I: *kind = ev_integer; return true;
    default: return false;
    }
}

// The next case group of a comparison dispatch at s; its length, 0 for none.
int DispatchGroup(int s, int end, uint32_t *value, int *kind, DecompSwitch::Case *c) {
    const KETL_Decompiler &d = ketl_decomp;
    auto st = [&](int i) -> const DeStatement & { return d.destatements[i]; };
    int k;
    auto jumpif = [&](int i) { return Op(i) == OP_IF || Op(i) == OP_IF_F; };
    if (s + 1 < end && IsCompare(Op(s), &k) && jumpif(s + 1) && st(s + 1).a == st(s).c) {
        *value = st(s).a;
        *kind = k;
        c->kind = 0;
        c->lo = st(s).b;
        c->target = JumpTarget(s + 1);
        return 2;
    }
    if (s + 3 < end && (Op(s) == OP_GE_F || Op(s) == OP_GE_I) && (Op(s + 1) == OP_LE_F || Op(s + 1) == OP_LE_I) &&
        (Op(s + 2) == OP_AND_F || Op(s + 2) == OP_AND_I) && jumpif(s + 3) && st(s).a == st(s + 1).a &&
        st(s + 2).a == st(s).c && st(s + 2).b == st(s + 1).c && st(s + 3).a == st(s + 2).c) {
        *value = st(s).a;
        *kind = Op(s) == OP_GE_F ? ev_float : ev_integer;
        c->kind = 1;
        c->lo = st(s).b;
        c->hi = st(s + 1).b;
        c->target = JumpTarget(s + 3);
        return 4;
    }
    if (Op(s) == OP_IFNOT || Op(s) == OP_IFNOT_F) {
        *value = st(s).a;
        *kind = -1;
        c->kind = 3;
        c->target = JumpTarget(s);
        return 1;
    }
    return 0;
}

}  // namespace

void DecompileFindSwitches(DecompFunctionInfo &info) {
    const KETL_Decompiler &d = ketl_decomp;
    int n = info.end - info.first;
    info.inswitchtable.assign(n, 0);
    std::unordered_set<int> seen;
    for (int head = info.first; head < info.end; head++) {
        int op = Op(head);
        bool opcode = op >= OP_SWITCH_F && op <= OP_SWITCH_FNC;
        if (!opcode && op != OP_GOTO) continue;
        int dispatch = JumpTarget(head);
        if (dispatch <= head + 1 || dispatch >= info.end) continue;
        // A dispatch is read once, however many jumps reach it.
        if (!seen.insert(dispatch).second) continue;
        DecompSwitch sw;
        sw.head = head;
        sw.dispatch = dispatch;
        int s = dispatch;
        if (opcode) {
            sw.value = d.destatements[head].a;
            static const int kinds[] = {ev_float, ev_vector, ev_string, ev_entity, ev_function};
            sw.kind = kinds[op - OP_SWITCH_F];
            while (s < info.end && (Op(s) == OP_CASE || Op(s) == OP_CASERANGE)) {
                DecompSwitch::Case c;
                c.kind = Op(s) == OP_CASE ? 0 : 1;
                c.lo = d.destatements[s].a;
                c.hi = d.destatements[s].b;
                c.target = JumpTarget(s);
                sw.cases.push_back(c);
                s++;
            }
        } else {
            sw.kind = -1;
            bool first = true;
            while (s < info.end) {
                uint32_t value;
                int kind;
                DecompSwitch::Case c;
                int len = DispatchGroup(s, info.end, &value, &kind, &c);
                if (!len) break;
                if (first) {
                    sw.value = value;
                    first = false;
                } else if (value != sw.value) {
                    break;
                }
                if (kind >= 0) {
                    if (sw.kind >= 0 && sw.kind != kind) break;
                    sw.kind = kind;
                }
                sw.cases.push_back(c);
                s += len;
            }
            if (sw.cases.empty() || sw.kind < 0) continue;
        }
        // A jump back into the body after the entries is the default.
        if (s < info.end && Op(s) == OP_GOTO) {
            int t = JumpTarget(s);
            if (t > head && t < dispatch) {
                DecompSwitch::Case c;
                c.kind = 2;
                c.target = t;
                sw.cases.push_back(c);
                s++;
            }
        }
        sw.exit = s;
        sw.bodyend = dispatch;
        if (Op(dispatch - 1) == OP_GOTO && JumpTarget(dispatch - 1) == sw.exit) sw.bodyend = dispatch - 1;
        // A case whose code was only a jump was sent where that jump goes; its
        // place is that jump, left in the body where nothing else reaches.
        std::vector<uint8_t> used((size_t)(sw.bodyend - head), 0);
        DecompileWork((uint64_t)(s - head));
        // The jumps where nothing else reaches, by every place they lead to.
        std::unordered_map<int, std::vector<int>> deadjumps;
        for (int p = head + 1; p < sw.bodyend; p++) {
            int prev = Op(p - 1);
            if (Op(p) != OP_GOTO || !(p == head + 1 || prev == OP_GOTO || prev == OP_RETURN || prev == OP_DONE) ||
                info.jumpedto[p - info.first])
                continue;
            int t = JumpTarget(p);
            deadjumps[t].push_back(p);
            for (int hops = 0; hops < 64 && t >= info.first && t < info.end && Op(t) == OP_GOTO; hops++) {
                t = JumpTarget(t);
                deadjumps[t].push_back(p);
            }
        }
        for (DecompSwitch::Case &c : sw.cases) {
            if (c.target > head && c.target < sw.bodyend) continue;
            auto it = deadjumps.find(c.target);
            if (it == deadjumps.end()) continue;
            for (int p : it->second) {
                if (used[(size_t)(p - head)]) continue;
                used[(size_t)(p - head)] = 1;
                c.target = p;
                break;
            }
        }
        bool fits = !sw.cases.empty() && sw.exit <= info.end;
        for (const DecompSwitch::Case &c : sw.cases)
            if (!((c.target > head && c.target < sw.bodyend) || c.target == sw.exit)) fits = false;
        // Nothing but the switch itself jumps into its dispatch.
        for (int t = sw.bodyend; t < sw.exit && fits; t++)
            if (info.jumpedto[t - info.first] && t != dispatch) fits = false;
        if (!fits) continue;
        if (opcode && sw.kind != ev_float) {
            // Switches on other kinds compare by value too.
        }
        for (int t = sw.dispatch; t < sw.exit; t++) info.inswitchtable[t - info.first] = 1;
        info.switches[head] = sw;
    }
    // A case whose code is a switch of its own jumps to that switch's
    // dispatch: its place is that switch.
    for (auto &s : info.switches)
        for (DecompSwitch::Case &c : s.second.cases)
            for (auto &inner : info.switches)
                if (&inner != &s && c.target == inner.second.dispatch && Op(inner.first) == OP_GOTO)
                    c.target = inner.first;
    for (auto &s : info.switches)
        for (size_t c = 0; c < s.second.cases.size(); c++)
            if (s.second.cases[c].target < s.second.bodyend)
                info.caselabels[s.second.cases[c].target].emplace_back(s.first, (int)c);
    for (auto &cl : info.caselabels) std::sort(cl.second.begin(), cl.second.end());
}

bool DecompWriter::Same(int a, int b) {
    if (a < 0 || b < 0) return false;
    a = Canon(a);
    b = Canon(b);
    if (a == b) return true;
    // Two returns of the same value end the function alike.
    if (a < info.first || a >= info.end || b < info.first || b >= info.end) return false;
    const DeStatement &x = ketl_decomp.destatements[a], &y = ketl_decomp.destatements[b];
    bool ra = x.op == OP_RETURN || (x.op == OP_DONE && a + 1 == info.end);
    bool rb = y.op == OP_RETURN || (y.op == OP_DONE && b + 1 == info.end);
    return ra && rb && x.a == y.a && (x.op == y.op || (!x.a && !y.a));
}

int DecompWriter::Canon(int statement) {
    // A jump to a GOTO goes where that GOTO goes.
    for (int hops = 0; hops < 64 && statement >= info.first && statement < info.end && Op(statement) == OP_GOTO; hops++) {
        int t = JumpTarget(statement);
        if (t == statement) break;
        statement = t;
    }
    return statement;
}

std::string DecompWriter::Condition(int statement, bool jumpwhentrue) {
    const DeStatement &s = ketl_decomp.destatements[statement];
    DecompExprP c = Get(s.a, ConditionKind((int)s.op), statement);
    bool jt = JumpsWhenTrue((int)s.op);
    // The text of the condition under which the jump is (or is not) taken.
    if (jt == jumpwhentrue) return c->bare;
    return "!" + c->text;
}

namespace {

}  // namespace

void DecompWriter::Labels(int statement) {
    int i = statement - info.first;
    if (info.leader[i]) Flush();
    if (info.jumpedto[i] && !markers.count(statement)) {
        // Where a label goes when a goto needs one.
        markers[statement] = 1;
        labelplaces.push_back(LabelPlace{out.size(), statement, level});
    }
    auto cl = info.caselabels.find(statement);
    if (cl == info.caselabels.end()) return;
    for (auto &sc : cl->second) {
        auto sw = info.switches.find(sc.first);
        if (sw == info.switches.end() || !activeswitches.count(sc.first)) continue;
        const DecompSwitch::Case &c = sw->second.cases[(size_t)sc.second];
        CaseLabel(sw->second, c);
    }
}

void DecompWriter::CaseLabel(const DecompSwitch &sw, const DecompSwitch::Case &c) {
    int kind = sw.kind;
    auto value = [&](uint32_t ofs) {
        WordClass wc = DecompileWordClass(info, ofs);
        if (wc == WORD_NAMED || wc == WORD_CONST) return Get(ofs, kind, sw.head)->bare;
        return DecompileConstantText(kind, ofs, func.name.c_str());
    };
    switch (c.kind) {
    case 0: Raw("case " + value(c.lo) + ":\n", level - 1); break;
    case 1: Raw("case " + value(c.lo) + " .. " + value(c.hi) + ":\n", level - 1); break;
    case 2: Raw("default:\n", level - 1); break;
    default: Raw("case " + ZeroText(kind) + ":\n", level - 1); break;
    }
}

std::string DecompWriter::ZeroText(int kind) {
    switch (kind) {
    case ev_string: return "\"\"";
    case ev_vector: return "'0 0 0'";
    case ev_entity: return "((entity)__NULL__)";
    case ev_function: return "__NULL__/*func*/";
    case ev_integer: return "0i";
    default: return "0";
    }
}

void DecompWriter::Jump(int from, int target, int hi, const DecompContext &ctx, const std::string &condition) {
    std::string action;
    int ct = Canon(target);
    DecompEffects fx;
    if (ctx.breakto >= 0 && Same(ct, ctx.breakto))
        action = "break;\n";
    else if (ctx.continueto >= 0 && Same(ct, ctx.continueto))
        action = "continue;\n";
    else if (condition.empty() && (target == hi || ct == Canon(hi)) && from == hi - 1)
        return;
    else
        action = "goto " + Label(ct) + ";\n";
    if (condition.empty()) {
        Line(action, fx);
        return;
    }
    Line("if (" + condition + ")\n", fx);
    Raw("{\n", level);
    Raw(action, level + 1);
    Raw("}\n", level);
}

bool DecompWriter::Loop(int head, int latch, const DecompContext &ctx) {
    if (ctx.depth >= KETL_DECOMP_MAXDEPTH) {
        failed = true;
        why = "its blocks nest more than " + std::to_string(KETL_DECOMP_MAXDEPTH) + " deep";
        return true;
    }
    int exit = latch + 1;
    int lop = Op(latch);
    DecompContext inner;
    inner.depth = ctx.depth + 1;
    inner.breakto = exit;
    activeloops[head] = 1;
    Labels(head);
    if (lop == OP_GOTO) {
        // A test at the top that leaves the loop: while, or for.
        int k = head;
        while (k < latch && !info.emitsline[k - info.first] && !IsConditional(Op(k)) && Op(k) != OP_GOTO &&
               !(k > head && info.jumpedto[k - info.first]) && !info.switches.count(k) && Op(k) != OP_RETURN &&
               Op(k) != OP_DONE)
            k++;
        bool whileform = k < latch && IsConditional(Op(k)) && !(k > head && info.jumpedto[k - info.first]);
        int t = whileform ? JumpTarget(k) : -1;
        if (whileform && !(t > k && Same(t, exit))) whileform = false;
        if (whileform) {
            for (int s = head; s < k; s++) Statement(s);
            std::string cond = Condition(k, false);
            // A jump from the body to the statements before the jump back is
            // a continue of a for loop whose update they are.
            int update = -1;
            DecompileWork((uint64_t)(latch - k));
            for (int s = k + 1; s < latch; s++) {
                if (Op(s) != OP_GOTO) continue;
                int u = JumpTarget(s);
                if (u > s && u < latch && (update < 0 || u == update)) update = u;
            }
            std::string incr;
            if (update > 0) {
                bool plain = true;
                for (int s = update; s < latch && plain; s++) {
                    if (JumpTarget(s) != -1 || info.switches.count(s)) plain = false;
                    if (s > update && info.jumpedto[s - info.first]) plain = false;
                }
                if (plain) {
                    // The update written alone, to see that it is one line.
                    std::string saved;
                    saved.swap(out);
                    int savedlevel = level;
                    level = 0;
                    auto savedcache = cache;
                    auto savedholder = holder;
                    cache.clear();
                    for (int s = update; s < latch; s++) Statement(s);
                    Flush();
                    incr.swap(out);
                    out.swap(saved);
                    level = savedlevel;
                    cache = savedcache;
                    holder = savedholder;
                    if (incr.empty() || std::count(incr.begin(), incr.end(), '\n') != 1 || incr.size() < 3 ||
                        incr.substr(incr.size() - 2) != ";\n")
                        incr.clear();
                    else
                        incr = incr.substr(0, incr.size() - 2);
                }
                if (incr.empty()) update = -1;
            }
            if (update > 0) {
                Raw("for (; " + cond + "; " + incr + ")\n", level);
                inner.continueto = update;
            } else {
                Raw("while (" + cond + ")\n", level);
                inner.continueto = head;
            }
            Raw("{\n", level);
            level++;
            Range(k + 1, update > 0 ? update : latch, inner);
            Flush();
            level--;
            Raw("}\n", level);
            activeloops.erase(head);
            return true;
        }
        // No test at the top: the endless loop.
        Raw("do\n", level);
        Raw("{\n", level);
        level++;
        inner.continueto = head;
        Range(head, latch, inner);
        Flush();
        level--;
        Raw("} while(1);\n", level);
        activeloops.erase(head);
        return true;
    }
    if (IsConditional(lop)) {
        // The test at the bottom: do-while; its condition is computed by
        // the plain statements before it.
        int q = latch;
        while (q > head && info.block[q - 1 - info.first] == info.block[latch - info.first] &&
               !info.emitsline[q - 1 - info.first] && JumpTarget(q - 1) == -1 && !info.switches.count(q - 1))
            q--;
        inner.continueto = q;
        Raw("do\n", level);
        Raw("{\n", level);
        level++;
        Range(head, latch, inner);
        std::string cond = Condition(latch, true);
        Flush();
        level--;
        Raw("} while (" + cond + ");\n", level);
        activeloops.erase(head);
        return true;
    }
    activeloops.erase(head);
    return false;
}

bool DecompWriter::Switch(const DecompSwitch &sw, int hi, const DecompContext &ctx) {
    // The value is read where the switch stands, as its dispatch read it.
    if (sw.exit > hi) return false;
    if (ctx.depth >= KETL_DECOMP_MAXDEPTH) {
        failed = true;
        why = "its blocks nest more than " + std::to_string(KETL_DECOMP_MAXDEPTH) + " deep";
        return true;
    }
    DecompExprP value = Get(sw.value, sw.kind, sw.head);
    DecompEffects fx;
    fx.call = value->hascall;
    Line("switch (" + value->bare + ")\n", fx);
    Raw("{\n", level);
    level++;
    activeswitches[sw.head] = 1;
    DecompContext inner;
    inner.depth = ctx.depth + 1;
    inner.breakto = sw.exit;
    inner.continueto = ctx.continueto;
    Range(sw.head + 1, sw.bodyend, inner);
    Flush();
    // Cases whose code is the end of the switch.
    for (const DecompSwitch::Case &c : sw.cases)
        if (c.target == sw.exit && c.kind != 2) CaseLabel(sw, c);
    activeswitches.erase(sw.head);
    level--;
    Raw("}\n", level);
    return true;
}

void DecompWriter::Range(int lo, int hi, const DecompContext &ctx) {
    if (ctx.depth >= KETL_DECOMP_MAXDEPTH) {
        failed = true;
        why = "its blocks nest more than " + std::to_string(KETL_DECOMP_MAXDEPTH) + " deep";
        return;
    }
    int i = lo;
    while (i < hi && !failed) {
        int back = info.maxbacksource[i - info.first];
        if (!flat && back >= i && back < hi && !activeloops.count(i)) {
            if (Loop(i, back, ctx)) {
                i = back + 1;
                continue;
            }
        }
        Labels(i);
        if (info.inswitchtable[i - info.first]) {
            i++;
            continue;
        }
        auto sw = flat ? info.switches.end() : info.switches.find(i);
        if (sw != info.switches.end() && Switch(sw->second, hi, ctx)) {
            i = sw->second.exit;
            continue;
        }
        int op = Op(i);
        consumedcall = INT32_MAX;
        if (IsConditional(op)) {
            int t = JumpTarget(i);
            int ct = Canon(t);
            bool loopjump = (ctx.breakto >= 0 && Same(ct, ctx.breakto)) || (ctx.continueto >= 0 && Same(ct, ctx.continueto));
            if (t == i + 1) {
                // A test that jumps nowhere: only its effects stay.
                DecompExprP c = Get(ketl_decomp.destatements[i].a, ConditionKind(op), i);
                if (c->hascall) {
                    DecompEffects fx;
                    fx.call = true;
                    Line(c->bare + ";\n", fx);
                }
                i++;
                continue;
            }
            if (!flat && t > i && t <= hi && !(loopjump && t != hi)) {
                if (ctx.depth + 1 >= KETL_DECOMP_MAXDEPTH) {
                    failed = true;
                    why = "its blocks nest more than " + std::to_string(KETL_DECOMP_MAXDEPTH) + " deep";
                    return;
                }
                std::string cond = Condition(i, false);
                // An else-part: the then-part ends in a jump over it.
                int elseend = -1;
                // (A then-part that is only the jump is a break or continue.)
                if (t - 1 > i + 1 && t < hi && Op(t - 1) == OP_GOTO && !info.inswitchtable[t - 1 - info.first] &&
                    !info.jumpedto[t - 1 - info.first]) {
                    int u = JumpTarget(t - 1);
                    int cu = Canon(u);
                    bool uloop = (ctx.breakto >= 0 && Same(cu, ctx.breakto)) || (ctx.continueto >= 0 && Same(cu, ctx.continueto));
                    if (u > t && u <= hi && !(uloop && u != hi)) elseend = u;
                }
                DecompEffects fx;
                Line("if (" + cond + ")\n", fx);
                Raw("{\n", level);
                level++;
                DecompContext inner = ctx;
                inner.depth = ctx.depth + 1;
                Range(i + 1, elseend >= 0 ? t - 1 : t, inner);
                Flush();
                level--;
                Raw("}\n", level);
                if (elseend >= 0) {
                    Raw("else\n", level);
                    Raw("{\n", level);
                    level++;
                    Range(t, elseend, inner);
                    Flush();
                    level--;
                    Raw("}\n", level);
                    i = elseend;
                } else {
                    i = t;
                }
                continue;
            }
            Jump(i, t, hi, ctx, Condition(i, true));
            i++;
            continue;
        }
        if (op == OP_GOTO) {
            Jump(i, JumpTarget(i), hi, ctx, "");
            i++;
            continue;
        }
        if ((op >= OP_SWITCH_F && op <= OP_SWITCH_FNC) || op == OP_CASE || op == OP_CASERANGE) {
            // A dispatch the switch forms do not cover: assembly with labels.
            const DeStatement &s = ketl_decomp.destatements[i];
            int t = JumpTarget(i);
            static const int kinds[] = {ev_float, ev_vector, ev_string, ev_entity, ev_function};
            int kind = op >= OP_SWITCH_F && op <= OP_SWITCH_FNC ? kinds[op - OP_SWITCH_F] : -1;
            std::string text = std::string("asm ") + pr_opcodes[op].name + " " + AsmOperand(s.a, kind, i);
            if (op == OP_CASERANGE) text += ", " + AsmOperand(s.b, ev_float, i);
            DecompEffects fx;
            fx.call = true;
            Line(text + " " + Label(Canon(t)) + ";\n", fx);
            i++;
            continue;
        }
        Statement(i);
        i++;
    }
}

namespace {

// One pass over the body; false when a label a goto needs has no place.
bool WriteBody(DecompFunctionInfo &info, bool flat, std::string *body, std::vector<DecompVar> *extra,
               std::string *why) {
    const KETL_Decompiler &d = ketl_decomp;
    DecompWriter w(info);
    w.flat = flat;
    int start = info.first;
    int op = (int)d.destatements[start].op;
    if ((op == OP_STATE || op == OP_CSTATE || op == OP_CWSTATE) && !info.jumpedto[0]) start++;
    DecompContext ctx;
    w.Range(start, info.end, ctx);
    w.Flush();
    if (w.failed) {
        *why = w.why;
        return false;
    }
    for (auto &l : w.labels)
        if (!w.markers.count(l.first)) {
            *why = "a jump lands where no statement stands";
            return false;
        }
    // Labels where a goto needs them.
    std::string text;
    text.reserve(w.out.size());
    size_t from = 0;
    for (const DecompWriter::LabelPlace &p : w.labelplaces) {
        auto it = w.labels.find(p.statement);
        if (it == w.labels.end()) continue;
        text.append(w.out, from, p.at - from);
        text.append((size_t)std::max(p.level, 0), '\t');
        text += it->second + ":\n";
        from = p.at;
    }
    text.append(w.out, from, std::string::npos);
    *body = text;
    *extra = w.extra;
    return true;
}

}  // namespace

bool DecompileDecompileFunction(DecompFunctionInfo &info, std::string *body, std::vector<DecompVar> *extra) {
    std::string why;
    if (WriteBody(info, false, body, extra, &why)) return true;
    // Blocks nested too deeply are refused; any other flow the forms do not
    // cover comes back as labels and gotos.
    if (why.find("nest") != std::string::npos || !WriteBody(info, true, body, extra, &why)) {
        *body = why;
        return false;
    }
    return true;
}
