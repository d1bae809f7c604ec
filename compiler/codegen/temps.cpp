// Temporaries: a compile-wide pool of global words handed out in groups and
// counted by references; aliases that stand for the return value until it
// would be overwritten; locking across calls and the per-function locals
// that replace locked groups; the private-locals decision at the end of a
// body; the final offsets of the pool.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "codegen.h"

namespace {

// The groups that may hold references: a group joins when its count rises
// from none, and the lock pass drops the ones whose count fell to none
// again. And the groups locked since the last remapping. Both keep the lock
// and remap passes proportional to what is live, not to the whole pool
// (which, without the overlap-temps optimisation, grows with the program).
std::vector<int> livegroups;
std::vector<int> lockedgroups;

// Notes that a definition's header may now hold references of a group.
void NoteReferenced(const KETL_def *header) {
    if (!header->temp || header->refcount <= 0) return;
    int index = (int)(header->temp - tempsinfo);
    KETL_temp &t = tempsinfo[index];
    if (t.size <= 0 || t.listed) return;
    t.listed = 1;
    livegroups.push_back(index);
}

// The group a pool index lies in, or -1 outside the pool.
int GroupOf(int index) {
    if (index < 0 || index >= tempsused) return -1;
    while (index > 0 && tempsinfo[index].size <= 0) index--;
    return index;
}

// The word size a temporary of the type takes: accessors and bitfields
// take the size of their base type; every group has at least one word.
int TempSize(KETL_type *type) {
    KETL_type *t = type;
    while (t && (t->type == ev_accessor || t->type == ev_bitfield) && t->parentclass) t = t->parentclass;
    int size = t ? t->size : 1;
    return size > 0 ? size : 1;
}

// A zero-filled definition from the hunk that is its own symbol header.
KETL_def *NewOwnDef(void) {
    KETL_def *d = (KETL_def *)ketlHunkAllocDef(sizeof(KETL_def));
    d->symbolheader = d;
    return d;
}

// Appends a new group of `size` words to the pool; returns its first index.
int NewGroup(KETL_type *type, int size) {
    int first = tempsused;
    if (first + size > tempsmax) {
        // Grown by half again, in whole steps of 64, so that repointing the
        // definitions at their moved entries stays linear overall.
        int grown = (first + size + (first + size) / 2 + 64) / 64 * 64;
        KETL_temp *info = (KETL_temp *)realloc(tempsinfo, sizeof(KETL_temp) * (size_t)grown);
        if (!info) KETL_Error(ERR_INTERNAL, "out of memory");
        memset(info + tempsmax, 0, sizeof(KETL_temp) * (size_t)(grown - tempsmax));
        tempsinfo = info;
        tempsmax = grown;
        for (int i = 0; i < tempsused; i++)
            if (tempsinfo[i].def) tempsinfo[i].def->temp = &tempsinfo[i];
    }
    for (int i = 0; i < size; i++) {
        KETL_def *d = NewOwnDef();
        d->ofs = first + i;
        d->temp = &tempsinfo[first + i];
        tempsinfo[first + i].def = d;
        tempsinfo[first + i].size = 0;
    }
    KETL_def *head = tempsinfo[first].def;
    head->type = type;
    head->name = ketlHunkStrdup(qcva("temp_%u", (unsigned)first));
    head->symbolsize = size;
    tempsinfo[first].size = size;
    tempsused += size;
    return first;
}

// The store that copies a value of the type from one place to another.
KETL_opcode *CopyOpcode(KETL_type *type) {
    switch (type ? type->type : ev_float) {
    case ev_vector:
    case ev_variant:
        return &pr_opcodes[OP_STORE_V];
    case ev_int64:
    case ev_uint64:
    case ev_double:
        return &pr_opcodes[OP_STORE_I64];
    default:
        return &pr_opcodes[OP_STORE_F];
    }
}

// Whether an operand names a temporary of the group [first, first + size).
bool InGroup(const KETL_sref &op, int first, int size) {
    return op.sym && op.sym->temp && op.sym->ofs >= first && op.sym->ofs < first + size;
}

}  // namespace

// A temporary of the type with one reference: with the overlap-temps
// optimisation the first free group of the same size is reused.
KETL_sref KETL_GetTemp(KETL_type *type) {
    int size = TempSize(type);
    int first = -1;
    if (opt_overlaptemps) {
        for (int i = 0; i < tempsused; i += tempsinfo[i].size) {
            if (tempsinfo[i].def->refcount == 0 && tempsinfo[i].size == size) {
                first = i;
                optres_overlaptemps += size;
                break;
            }
        }
    }
    if (first < 0) first = NewGroup(type, size);
    KETL_temp &t = tempsinfo[first];
    t.lastfunc = pr_scope;
    t.lastline = pr_source_line;
    t.laststatement = numstatements;
    t.def->refcount++;
    t.def->flags |= DEFF_USED;
    NoteReferenced(t.def);
    return KETL_sref{t.def, 0, type};
}

void KETL_NoteTempReferenced(const KETL_def *header) {
    NoteReferenced(header);
}

// Adds a reference to the operand's symbol header; one that had none left
// was released too early.
void KETL_UnFreeTemp(KETL_sref sref) {
    if (!sref.sym || !sref.sym->symbolheader) return;
    KETL_def *header = sref.sym->symbolheader;
    // A temporary with no reference left may already hold another value.
    KETL_ASSERT(header->refcount > 0 || !header->temp);
    if (!header->refcount && ketlwarningaction[WARN_GENERAL])
        KETL_PR_ParseWarning(WARN_GENERAL, "INTERNAL: %s+%i@%i was already fully freed.", KETL_VarAtOffset(sref),
                             (int)sref.ofs, sref.sym->ofs);
    header->refcount++;
    NoteReferenced(header);
}

// The warning of KETL_FreeTemp for a reference dropped once too often.
void KETL_OverFreed(KETL_sref sref) {
    if (ketlwarningaction[WARN_GENERAL])
        KETL_PR_ParseWarning(WARN_GENERAL, "INTERNAL: over-freed refcount to %s", KETL_VarAtOffset(sref));
}

// Drops one reference of the definition's symbol header.
void KETL_FreeDef(KETL_def *def) {
    if (!def || !def->symbolheader) return;
    KETL_ASSERT(def->symbolheader->refcount > 0 || !def->symbolheader->temp);
    if (--def->symbolheader->refcount < 0)
        KETL_PR_ParseWarning(WARN_GENERAL, "INTERNAL: over-freed refcount to %s", def->name ? def->name : "");
}

// A call's result: an alias that stands for def_ret until something would
// overwrite it. The call's own result reference is released.
KETL_sref KETL_GetAliasTemp(KETL_sref released, KETL_type *type) {
    KETL_def *a = NewOwnDef();
    a->flags = DEFF_GENERATED | DEFF_USED;
    a->type = type;
    a->aliased = &def_ret;
    a->symbolsize = def_ret.symbolsize;
    a->name = def_ret.name;
    a->fromstatement = numstatements;
    a->scope = pr_scope;
    a->next = allaliases;
    allaliases = a;
    a->nextlocal = aliases;
    aliases = a;
    KETL_FreeTemp(released);
    a->refcount = 1;
    return KETL_sref{a, 0, type};
}

// After an expression whose value was thrown away: the call results it made
// (the aliases newer than `before`) that no statement reads and nothing
// holds give their records back, newest first, so that the definitions made
// next take that memory instead of fresh pages.
void KETL_DropDeadAliases(const KETL_def *before) {
    while (KETL_def *a = allaliases) {
        if (a == before || a->refcount || a->temp || a->aliased != &def_ret || a->extra) return;
        if (a->fromstatement > numstatements) return;
        for (int s = a->fromstatement; s < numstatements; s++) {
            const KETL_statement &st = statements[s];
            if (st.a.sym == a || st.b.sym == a || st.c.sym == a) return;
        }
        // The newest alias is the first of the live ones when it is live.
        KETL_def *older = a->next, *live = aliases == a ? a->nextlocal : aliases;
        if (!ketlHunkFreeDef(a, sizeof(KETL_def))) return;
        allaliases = older;
        aliases = live;
    }
}

// Turns the live aliases of a definition (of every definition when none)
// into real temporaries: the statements since each alias was made keep
// reading the aliased definition, a copy is emitted, and the alias becomes
// a view of the new temporary.
void KETL_ClobberDef(KETL_def *def) {
    KETL_def **link = &aliases;
    while (KETL_def *a = *link) {
        if (def && a->aliased != def) {
            link = &a->nextlocal;
            continue;
        }
        *link = a->nextlocal;
        a->nextlocal = nullptr;
        if (a->refcount <= 0) continue;

        KETL_def *old = a->aliased;
        KETL_sref temp = KETL_GetTemp(a->type && a->type->type == ev_variant ? type_vector : a->type);
        for (int s = a->fromstatement; s < numstatements; s++) {
            KETL_statement &st = statements[s];
            if (st.a.sym == a) st.a.sym = old;
            if (st.b.sym == a) st.b.sym = old;
            if (st.c.sym == a) st.c.sym = old;
        }

        KETL_def *t = temp.sym;
        t->refcount = a->refcount;
        NoteReferenced(t);
        a->refcount = 0;
        a->symbolheader = t;
        a->name = t->name;
        a->temp = t->temp;
        a->ofs = t->ofs;
        a->aliased = t;
        KETL_ForceUnFreeDef(old);

        KETL_sref from = {old, 0, a->type}, to = {a, 0, a->type};
        KETL_FreeTemp(KETL_PR_StatementFlags(CopyOpcode(a->type), from, to, nullptr, STMTF_KEEP_B));
    }
}

// Before a call: every alias becomes a real temporary, and every group
// still referenced, but the given definition's own, is locked.
void KETL_LockActiveTemps(KETL_def *def) {
    KETL_ClobberDef(nullptr);
    const KETL_temp *own = def ? def->temp : nullptr;
    size_t kept = 0;
    for (int i : livegroups) {
        KETL_temp &t = tempsinfo[i];
        if (t.def->refcount <= 0) {
            t.listed = 0;
            continue;
        }
        livegroups[kept++] = i;
        if (&t != own && !t.locked) {
            t.locked = 1;
            lockedgroups.push_back(i);
        }
    }
    livegroups.resize(kept);
}

// Replaces every locked group by a local of the current function in the
// statements [first, end), then clears every lock; (-1, -1) only clears.
// One pass finds the operands of locked groups; the locals are then made
// in the order of the groups in the pool.
void KETL_RemapLockedTemps(int first, int end) {
    if (end > numstatements) end = numstatements;
    if (!lockedgroups.empty() && first >= 0) {
        struct Use {
            int group;
            KETL_sref *op;
        };
        std::vector<Use> uses;
        for (int s = first; s < end; s++) {
            KETL_statement &st = statements[s];
            const KETL_opcode &row = pr_opcodes[st.op];
            KETL_sref *ops[3] = {row.type_a ? &st.a : nullptr, row.type_b ? &st.b : nullptr,
                                 row.type_c ? &st.c : nullptr};
            for (KETL_sref *op : ops) {
                if (!op || !op->sym || !op->sym->temp) continue;
                int group = GroupOf(op->sym->ofs);
                if (group >= 0 && tempsinfo[group].locked && InGroup(*op, group, tempsinfo[group].size))
                    uses.push_back({group, op});
            }
        }
        std::stable_sort(uses.begin(), uses.end(), [](const Use &x, const Use &y) { return x.group < y.group; });
        KETL_def *local = nullptr;
        int current = -1;
        for (const Use &u : uses) {
            if (u.group != current) {
                current = u.group;
                local = KETL_MakeLocked(current, tempsinfo[current].size, u.op->sym);
            }
            u.op->sym = local;
        }
    }
    for (int i : lockedgroups) tempsinfo[i].locked = 0;
    lockedgroups.clear();
}

// The local that replaces a locked group; the current function's aliases
// of the temporary name it from now on.
KETL_def *KETL_MakeLocked(int first, int size, KETL_def *temp) {
    tempslocked += size;
    KETL_def *local = KETL_PR_DummyDef(type_float, nullptr, pr_scope, size > 1 ? size : 0, nullptr, 0, 0,
                                       GETDEF_GENERATED);
    local->flags &= ~DEFF_LENGTHPREFIX;
    local->name = ketlHunkStrdup(qcva("locked_%i", first));
    local->flags |= DEFF_USED;
    for (KETL_def *a = aliases; a; a = a->nextlocal) {
        if (a->scope == pr_scope && a->aliased == temp) {
            a->aliased = local;
            a->name = local->name;
        }
    }
    return local;
}

// The end of a function body: decides whether its locals need private
// storage and hands its locals chain to the function record.
void KETL_Marshal_Locals(int first, int end) {
    KETL_function *f = pr_scope;
    int privatelocals = 0;
    bool addresscheck = false;
    if (!pr_func.local_head.nextlocal) {
        privatelocals = 0;
    } else if (flag_allowuninit) {
        if (ketlwarningaction[WARN_UNINITIALISED]) KETL_CheckUninitialised(first, end);
        addresscheck = true;
    } else if (!opt_locals_overlapping) {
        if (ketlwarningaction[WARN_UNINITIALISED]) KETL_CheckUninitialised(first, end);
        privatelocals = 1;
    } else if (KETL_CheckUninitialised(first, end)) {
        privatelocals = 1;
    } else {
        // A non-constant local with a non-zero initial value must keep it.
        for (KETL_def *l = pr_func.local_head.nextlocal; l; l = l->nextlocal) {
            if (l->flags & DEFF_ISSTATIC) continue;
            if (l->constant && (l->flags & DEFF_INITIALISED)) continue;
            if (l->symbolheader && l->symbolheader != l && l->symbolheader->scope != pr_scope) continue;
            if (!l->symboldata || !l->symboldata[0]) continue;
            KETL_PR_Note(ERR_INTERNAL, l->filen, l->line, "Marshaling non-const initialised %s",
                         l->name ? l->name : "");
            privatelocals = 1;
            break;
        }
        addresscheck = !privatelocals;
    }

    // A local whose address is taken must keep its own storage.
    if (addresscheck) {
        if (end > numstatements) end = numstatements;
        for (int s = first < 0 ? 0 : first; s < end && !privatelocals; s++) {
            const KETL_statement &st = statements[s];
            if (st.op != OP_GLOBALADDRESS || !st.a.sym) continue;
            const KETL_def *h = st.a.sym->symbolheader ? st.a.sym->symbolheader : st.a.sym;
            if (h->scope && !(h->flags & DEFF_ISSTATIC)) privatelocals = 1;
        }
    }

    if (f) {
        f->privatelocals = privatelocals;
        f->firstlocal = pr_func.local_head.nextlocal;
    }
    pr_func.local_head.nextlocal = nullptr;
    pr_func.local_tail = &pr_func.local_head;
}

// After all code: each group gets its final global offset after the
// globals laid out so far, and each alias the offset of what it became.
void KETL_FinaliseTemps(void) {
    int total = 0;
    for (int i = 0; i < tempsused; i += tempsinfo[i].size) {
        tempsinfo[i].def->ofs = numpr_globals + total;
        total += tempsinfo[i].size;
    }
    numpr_globals += total;
    if (numpr_globals >= MAX_REGS) {
        if (opt_overlaptemps && opt_locals_overlapping)
            KETL_Error(ERR_TOOMANYGLOBALS, "numpr_globals exceeded MAX_REGS of %u. Increase with eg: -max_regs %u",
                       (unsigned)MAX_REGS, (unsigned)MAX_REGS * 2);
        KETL_Error(ERR_TOOMANYGLOBALS, "numpr_globals exceeded MAX_REGS - you'll need to use more optimisations");
    }
    for (KETL_def *a = allaliases, *next; a; a = next) {
        next = a->next;
        a->ofs = a->aliased->ofs;
        a->symbolheader = a->aliased->symbolheader;
        a->next = nullptr;
    }
    allaliases = nullptr;
}

// Releases the pools and lists of the code generator at the end of a
// compile: temporaries, labels, gotos and the global construction code.
void KETL_PurgeTemps(void) {
    free(tempsinfo);
    tempsinfo = nullptr;
    tempsused = tempsmax = 0;
    std::vector<int>().swap(livegroups);
    std::vector<int>().swap(lockedgroups);
    free(pr_gotos);
    free(pr_labels);
    pr_gotos = pr_labels = nullptr;
    num_gotos = max_gotos = num_labels = max_labels = 0;
    free(initstatements);
    initstatements = nullptr;
    numinitstatements = maxinitstatements = 0;
    allaliases = aliases = nullptr;
}

// The operation that last wrote a temporary in the current function, as
// "a op b", for its "defined here" line.
bool KETL_Temp_Describe(KETL_def *def, char *buffer, size_t size) {
    if (!def || !def->temp || def->temp->lastfunc != pr_scope) return false;
    for (int s = numstatements - 1; s >= def->temp->laststatement && s > 0; s--) {
        const KETL_statement &st = statements[s];
        if (!((OpAssignsToC(st.op) && st.c.sym == def) || (OpAssignsToB(st.op) && st.b.sym == def))) continue;
        char a[1024];
        QC_strlcpy(a, KETL_VarAtOffset(st.a), sizeof(a));
        snprintf(buffer, size, "%s %s %s", a, pr_opcodes[st.op].opname, KETL_VarAtOffset(st.b));
        return true;
    }
    return false;
}
