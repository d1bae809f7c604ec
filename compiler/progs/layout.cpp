// Storage layout: entity-field offsets, the final place of every kept
// definition in the globals (globals first, then the private locals, then
// one region where the other functions' locals overlap), relocations, the
// flagging that decides what is kept, and the field and global entries of
// struct- and union-typed fields.
#include <cstdio>
#include <initializer_list>
#include <new>

#include "progs.h"

namespace {

KETL_def *OwnerOf(KETL_def *d) {
    return d->symbolheader ? d->symbolheader : d;
}

bool IsPlaced(const KETL_def *d) {
    return d->symboldata && d->symboldata == ketl_pr_globals + d->ofs;
}

bool HasSubDefs(const KETL_def *d) {
    return d->deftail && d->deftail != d;
}

// Calls fn for each sub-definition of an owner: they follow it on the
// program chain up to its last one.
template <typename Fn>
void ForEachSubDef(KETL_def *owner, Fn fn) {
    if (!HasSubDefs(owner)) return;
    for (KETL_def *s = owner->next; s; s = s->next) {
        if (s->symbolheader == owner) fn(s);
        if (s == owner->deftail) break;
    }
}

[[noreturn]] void OutOfRegs(void) {
    if (opt_overlaptemps && opt_locals_overlapping)
        KETL_Error(ERR_TOOMANYGLOBALS, "numpr_globals exceeded MAX_REGS of %u. Increase with eg: -max_regs %u",
                   (unsigned)MAX_REGS, (unsigned)MAX_REGS * 2);
    KETL_Error(ERR_TOOMANYGLOBALS, "numpr_globals exceeded MAX_REGS - you'll need to use more optimisations");
}

// The element word size of an array definition's type.
int ElementSize(const KETL_def *d) {
    return d->type ? d->type->size : 1;
}

// Adds a relocation target's final place to the definition's first word.
void Relocate(KETL_def *d) {
    KETL_def *r = KETL_DefExtra(d).reloc;
    r->flags |= DEFF_KEPT;
    KETL_FinaliseDef(r);
    uint32_t &word = d->symboldata[0];
    switch (d->type ? d->type->type : ev_void) {
    case ev_integer:
        // An integer address: the target's word in the globals.
        word += (uint32_t)r->ofs;
        break;
    case ev_string:
    case ev_function:
        // What the target holds: a function's index, a string's offset.
        word += r->symboldata ? r->symboldata[0] : 0;
        break;
    case ev_pointer:
        if (word & 0x80000000u) {
            KETL_PR_Warning(WARN_GENERAL, d->filen, d->line, "dupe reloc, %s",
                            d->type->name ? d->type->name : "");
            break;
        }
        if (flag_undefwordsize)
            KETL_PR_Warning(ERR_UNSUPPORTED, d->filen, d->line, "pointer relocs are disabled for this target.");
        word = (word + 4u * (uint32_t)r->ofs) | 0x80000000u;
        break;
    default:
        KETL_Error(ERR_INTERNAL, "unknown reloc type... %s", d->type && d->type->name ? d->type->name : "");
    }
}

}  // namespace

// Gives a field definition its entity-field offsets, one per word, from the
// next free offset; a sub-definition shares its owner's.
void KETL_PR_FinishFieldDef(KETL_def *def) {
    if (def->symboldata) return;
    int count = def->arraysize > 0 ? def->arraysize : 1;
    int size = count * (def->type ? def->type->size : 1);
    KETL_def *owner = OwnerOf(def);
    if (owner == def) {
        uint32_t *words = (uint32_t *)ketlHunkAlloc(sizeof(uint32_t) * (size_t)(size > 0 ? size : 1));
        for (int i = 0; i < size; i++) words[i] = (uint32_t)pr.size_fields++;
        def->symboldata = words;
    } else {
        KETL_PR_FinishFieldDef(owner);
        def->symboldata = owner->symboldata - owner->ofs + def->ofs;
    }
    def->symbolsize = size;
}

// Places one definition in the globals; placing a placed one changes
// nothing.
void KETL_FinaliseDef(KETL_def *d) {
    if (IsPlaced(d)) return;
    KETL_def *owner = OwnerOf(d);
    if (owner != d) {
        owner->flags |= d->flags & DEFF_KEPT;
        KETL_FinaliseDef(owner);
        d->flags |= DEFF_USED;
    }
    if (owner == d && HasSubDefs(d) && (d->flags & DEFF_KEPT)) {
        if (d->flags & DEFF_USED) {
            ForEachSubDef(d, [](KETL_def *s) { s->flags |= DEFF_USED; });
        } else {
            ForEachSubDef(d, [d](KETL_def *s) {
                if (s->flags & DEFF_USED) d->flags |= DEFF_USED;
            });
        }
    }

    if (!((d->flags | owner->flags) & DEFF_KEPT)) {
        if (owner != d && IsPlaced(owner)) {
            d->ofs += owner->ofs;
            d->symboldata = ketl_pr_globals + d->ofs;
        }
        if (verbose >= 2) externs->Printf("not needed: %s\n", d->name ? d->name : "");
        return;
    }

    if (owner != d && IsPlaced(owner)) {
        d->ofs += owner->ofs;
    } else {
        if (owner != d) d->ofs = 0;   // its owner has no storage: it gets its own
        else if (d->ofs) KETL_Error(ERR_INTERNAL, "root symbol %s has an offset", d->name ? d->name : "");
        int size = d->symbolsize > 0 ? d->symbolsize : 0;
        bool prefix = (d->flags & DEFF_LENGTHPREFIX) != 0;
        if ((long long)size + numpr_globals + (prefix ? 1 : 0) >= MAX_REGS) OutOfRegs();
        if (prefix) {
            int count = d->arraysize > 0 ? d->arraysize : 1;
            bool vectors = d->type && d->type->type == ev_vector;
            ketl_pr_globals[numpr_globals++] = (uint32_t)(vectors ? count - 1 : count * ElementSize(d) - 1);
        }
        const uint32_t *initial = d->symboldata;
        d->ofs = numpr_globals;
        numpr_globals += size;
        if (initial && size) memcpy(ketl_pr_globals + d->ofs, initial, sizeof(uint32_t) * (size_t)size);
        d->symbolsize = size;
    }
    d->symboldata = ketl_pr_globals + d->ofs;

    if (KETL_DefExtra(d).reloc) Relocate(d);

    if (owner == d) {
        ForEachSubDef(d, [](KETL_def *s) {
            if (!KETL_DefExtra(s).reloc || (s->flags & DEFF_KEPT)) return;
            s->flags |= DEFF_USED | DEFF_KEPT;
            KETL_FinaliseDef(s);
        });
    }
}

namespace {

// Places the locals of a function that are not statics or initialised
// constants, in the order of its locals chain.
void PlaceRemainingLocals(KETL_function *f) {
    for (KETL_def *l = f->firstlocal; l; l = l->nextlocal) {
        if ((l->flags & DEFF_ISSTATIC) || (l->constant && (l->flags & DEFF_INITIALISED))) continue;
        KETL_FinaliseDef(l);
    }
}

const char *Text(const char *s) {
    return s ? s : "";
}

}  // namespace

// Lays out every definition of the program and sets numpr_globals to the
// end of the layout.
void KETL_UnmarshalLocals(void) {
    for (KETL_def *d = pr.def_head.next; d; d = d->next) {
        // The chain two steps on and the initial words the next definition
        // copies are fetched ahead (a hint: placing this one may change them).
        if (const KETL_def *n = d->next) {
            __builtin_prefetch(n->next);
            __builtin_prefetch(n->symboldata);
        }
        if (!d->scope || (d->flags & DEFF_ISSTATIC)) KETL_FinaliseDef(d);
    }

    // In each pass over the functions, the first local of a function
    // further on is fetched ahead.
    auto fetchahead = [](int i) {
        if (i + kFetchAhead < numfunctions) __builtin_prefetch(functions[i + kFetchAhead].firstlocal);
    };
    for (int i = 1; i < numfunctions; i++) {
        fetchahead(i);
        for (KETL_def *l = functions[i].firstlocal; l; l = l->nextlocal)
            if ((l->flags & DEFF_ISSTATIC) || (l->constant && (l->flags & DEFF_INITIALISED))) KETL_FinaliseDef(l);
    }

    // Record 0 is the reserved empty one.
    int privatestart = numpr_globals;
    for (int i = 1; i < numfunctions; i++) {
        KETL_function *f = &functions[i];
        if (!f->privatelocals) continue;
        int first = numpr_globals;
        PlaceRemainingLocals(f);
        if (verbose >= 2) {
            if (first == numpr_globals)
                externs->Printf("code: %s:%i: function %s no private locals\n", Text(f->file), f->line, Text(f->name));
            else
                externs->Printf("code: %s:%i: function %s private locals %i-%i\n", Text(f->file), f->line,
                                Text(f->name), first, numpr_globals);
        }
    }

    int sharedstart = numpr_globals, end = numpr_globals;
    for (int i = 1; i < numfunctions; i++) {
        KETL_function *f = &functions[i];
        fetchahead(i);
        if (f->privatelocals) continue;
        numpr_globals = sharedstart;
        PlaceRemainingLocals(f);
        if (numpr_globals > end) end = numpr_globals;
        if (verbose >= 2) {
            if (numpr_globals == sharedstart) {
                externs->Printf("code: %s:%i: function %s no locals\n", Text(f->file), f->line, Text(f->name));
            } else {
                externs->Printf("code: %s:%i: function %s overlapped locals %i-%i\n", Text(f->file), f->line,
                                Text(f->name), sharedstart, numpr_globals);
                for (KETL_def *l = f->firstlocal; l; l = l->nextlocal)
                    externs->Printf("code: %s:%i: %s @%i\n", Text(l->filen), l->line, Text(l->name), l->ofs);
            }
        }
    }
    numpr_globals = end;
    if (verbose >= 1)
        externs->Printf("%i shared locals, %i private, %i total\n", end - sharedstart, sharedstart - privatestart,
                        end - privatestart);
}

// A global definition of that name at global scope, newest first.
KETL_def *KETL_FindGlobalDef(const char *name) {
    for (KETL_def *d = (KETL_def *)pHash_Get(&globalstable, name); d;
         d = (KETL_def *)pHash_GetNext(&globalstable, name, d))
        if (!d->scope && d->name && !strcmp(d->name, name)) return d;
    return nullptr;
}

// The system definitions' end markers count as used.
void KETL_FlagSystemDefs(void) {
    for (const char *name : {"end_sys_globals", "end_sys_fields"})
        if (KETL_def *d = KETL_FindGlobalDef(name)) d->flags |= DEFF_USED;
}

namespace {

// The scan's part of a statement: a long jump (an operand without a
// definition whose distance 16 bits cannot hold) and an H-form call.
void ScanStatement(KETL_StatementScan &scan, const KETL_statement &st, int i) {
    if (scan.longjump < 0) {
        for (const KETL_sref *op : {&st.a, &st.b, &st.c}) {
            int distance = (int)op->ofs;
            if (!op->sym && (distance < -32767 || distance > 32767)) {
                scan.longjump = i;
                break;
            }
        }
    }
    if (scan.allcalls && st.op >= OP_CALL1H && st.op <= OP_CALL8H) {
        try {
            scan.calls.push_back(i);
        } catch (const std::bad_alloc &) {
            std::vector<int>().swap(scan.calls);
            scan.allcalls = false;   // every statement is looked at instead
        }
    }
}

}  // namespace

// Flags what the image keeps, after the functions are finished: every
// system definition, the field declarations (unless unused fields are
// stripped) and every definition a statement names.
void KETL_FlagKeptDefs(KETL_StatementScan *scan) {
    KETL_def *endfields = KETL_FindGlobalDef("end_sys_fields");
    bool keepfields = !opt_stripunusedfields;
    // The system definitions are those up to end_sys_fields (every one
    // without it), the field declarations counted are those from it on.
    bool system = endfields != nullptr, from = !endfields;
    // The chain's next definition to look at.
    KETL_def *next = system || keepfields ? pr.def_head.next : nullptr;
    auto flagnext = [&] {
        KETL_def *d = next;
        next = d->next;
        if (system) {
            d->flags |= DEFF_USED | DEFF_KEPT;
            if (d->flags & DEFF_NOREF) d->flags |= DEFF_INITIALISED;
        }
        if (d == endfields) system = false, from = true;
        if (keepfields && from && d->constant && d->type && d->type->type == ev_field) d->flags |= DEFF_USED | DEFF_KEPT;
        if (!system && !keepfields) next = nullptr;   // nothing further to flag
    };
    // The chain is followed a step every other statement, so that waiting
    // for its next definition overlaps the statements' work (the flags
    // either sets are the same in any order).
    for (int i = 0; i < numstatements; i++) {
        // The words read and written of the definitions of a statement
        // further on are fetched ahead (they lie apart in the record).
        if (i + kFetchAhead < numstatements) {
            const KETL_statement &ahead = statements[i + kFetchAhead];
            for (const KETL_def *d : {ahead.a.sym, ahead.b.sym, ahead.c.sym}) {
                if (!d) continue;
                __builtin_prefetch(&d->symbolheader);
                __builtin_prefetch(&d->flags, 1);
            }
        }
        const KETL_statement &st = statements[i];
        for (KETL_def *d : {st.a.sym, st.b.sym, st.c.sym})
            if (d && d->symbolheader) d->flags |= DEFF_KEPT;
        if (scan) ScanStatement(*scan, st, i);
        if ((i & 1) && next) flagnext();
    }
    while (next) flagnext();
}

namespace {

// Raises need to the end of the three words each of b and c of an H-form
// call reaches; other statements leave it.
void CallArgumentsEnd(const KETL_statement &st, int &need) {
    if (st.op < OP_CALL1H || st.op > OP_CALL8H) return;
    for (const KETL_sref *operand : {&st.b, &st.c}) {
        if (!operand->sym) continue;
        long long end = (long long)operand->sym->ofs + operand->ofs + 3;
        if (end > need) need = (int)(end < MAX_REGS ? end : MAX_REGS);
    }
}

void PadGlobalsTo(int need) {
    if (need <= numpr_globals) return;
    if (need >= MAX_REGS) OutOfRegs();
    memset(&ketl_pr_globals[numpr_globals], 0, sizeof(uint32_t) * (size_t)(need - numpr_globals));
    numpr_globals = need;
}

}  // namespace

void KETL_PadCallArguments(void) {
    int need = numpr_globals;
    for (int i = 0; i < numstatements; i++) CallArgumentsEnd(statements[i], need);
    PadGlobalsTo(need);
}

void KETL_PadCallArguments(const std::vector<int> &calls) {
    int need = numpr_globals;
    for (int i : calls) CallArgumentsEnd(statements[i], need);
    PadGlobalsTo(need);
}

// Appends the field and global entries of a field definition, expanding a
// struct member by member and a union by its first member.
void KETL_GenerateFieldDefs(KETL_def *def, const char *name, int index, KETL_type *type) {
    if (type && (type->type == ev_struct || type->type == ev_union)) {
        int members = type->type == ev_union && type->num_parms > 1 ? 1 : type->num_parms;
        for (int p = 0; p < members; p++) {
            const KETL_param &m = type->params[p];
            char member[256];
            if (m.arraysize <= 0) {
                snprintf(member, sizeof(member), "%s.%s", name, Text(m.paramname));
                KETL_GenerateFieldDefs(def, member, index + m.ofs, m.type);
                continue;
            }
            int elementsize = m.type ? m.type->size : 1;
            for (int j = 0; j < m.arraysize; j++) {
                snprintf(member, sizeof(member), "%s.%s[%u]", name, Text(m.paramname), (unsigned)j);
                KETL_GenerateFieldDefs(def, member, index + m.ofs + j * elementsize, m.type);
            }
        }
        return;
    }
    if (numfielddefs >= MAX_FIELDS) KETL_Error(ERR_TOOMANYGLOBALS, "Too many fields. Limit is %u\n", (unsigned)MAX_FIELDS);
    if (numglobaldefs >= MAX_GLOBALS)
        KETL_Error(ERR_TOOMANYGLOBALS, "Too many globals. Limit is %u\n", (unsigned)MAX_GLOBALS);
    uint32_t s_name = (uint32_t)KETL_CopyString(name);
    uint32_t fieldofs = def->symboldata && index < def->symbolsize ? def->symboldata[index] : 0;
    fields[numfielddefs++] = KETL_ddef32{(uint32_t)(type ? type->type : ev_void), fieldofs, s_name};
    ketl_globals[numglobaldefs++] = KETL_ddef32{(uint32_t)ev_field, (uint32_t)(def->ofs + index), s_name};
}
