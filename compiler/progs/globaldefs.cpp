// The definitions the image names: unreferenced definitions reported, the
// global and field definition tables filled (names stripped or dropped as
// the optimisations ask), the field table sorted by offset and the globals
// and fields that share an offset checked.
#include <algorithm>
#include <unordered_map>

#include "progs.h"

namespace {

struct Unreferenced {
    int reported = 0;     // "no references" warnings given or suppressed
    int extensions = 0;   // definitions of extension files only counted
};

const char *NameOf(const KETL_def *d) {
    return d->name ? d->name : "";
}

bool StartsWith(const char *s, const char *prefix) {
    return s && !strncmp(s, prefix, strlen(prefix));
}

// Whether a path holds "extensions", ASCII case ignored.
bool InExtensionsFile(const char *path) {
    static const char word[] = "extensions";
    if (!path) return false;
    for (const char *p = path; *p; p++) {
        size_t i = 0;
        while (word[i] && KETL_AsciiLower((unsigned char)p[i]) == word[i]) i++;
        if (!word[i]) return true;
    }
    return false;
}

bool IsFieldDecl(const KETL_def *d) {
    return d->constant && d->type && d->type->type == ev_field;
}

bool IsLocal(const KETL_def *d) {
    return d->scope && !(d->flags & DEFF_ISSTATIC);
}

// The function record a function constant names, or null.
KETL_function *FunctionOf(const KETL_def *d) {
    if (!d->type || d->type->type != ev_function || !d->constant || !d->symboldata) return nullptr;
    uint32_t index = d->symboldata[0];
    return index > 0 && index < (uint32_t)numfunctions ? &functions[index] : nullptr;
}

void ReportUnreferenced(KETL_def *d, KETL_def *owner, Unreferenced &count) {
    bool reportable = !d->scope || (d->flags & DEFF_ISSTATIC) || d->scope->privatelocals;
    if (!reportable || (d->flags & DEFF_USED)) return;
    int number = IsFieldDecl(d) ? WARN_Z207 : d->constant ? WARN_Z208 : WARN_NOTREFERENCED;
    bool called = d->type && d->type->type == ev_function && (KETL_DefExtra(d).timescalled || KETL_DefExtra(owner).timescalled);
    bool silent = StartsWith(d->name, "spawnfunc_") || !strcmp(NameOf(d), "IMMEDIATE") ||
                  ketlwarningaction[number] == WA_IGNORE || called || (owner->flags & DEFF_KEPT);
    char type[512];
    TypeName(d->type, type, sizeof(type));
    if (!silent) {
        if (InExtensionsFile(d->filen) && verbose <= 0) {
            count.extensions++;
        } else if (++count.reported <= 10 || verbose >= 1) {
            if (d->arraysize > 0)
                KETL_PR_Warning(number, d->filen, d->line, "%s %s%s%s[%i]  no references.", type,
                                KETL_Colour(COL_SYMBOL), NameOf(d), KETL_Colour(COL_NONE), d->arraysize);
            else
                KETL_PR_Warning(number, d->filen, d->line, "%s %s%s%s  no references.", type, KETL_Colour(COL_SYMBOL),
                                NameOf(d), KETL_Colour(COL_NONE));
        }
    }
    if (owner->flags & DEFF_KEPT)
        KETL_PR_Warning(WARN_NOTREFERENCED, d->filen, d->line, "%s %s%s%s = %s used, but not referenced.", type,
                        KETL_Colour(COL_SYMBOL), NameOf(d), KETL_Colour(COL_NONE),
                        KETL_VarAtOffset(KETL_sref{d, 0, d->type}));
}

// How a kept definition is named in the global definitions.
enum Naming { NAME_KEEP, NAME_STRIP, NAME_NONE };

// Decides whether and how a definition gets a global definition; field
// declarations are written here as field and global entries.
Naming Decide(KETL_def *d) {
    size_t namelen = strlen(NameOf(d));
    bool forced = (d->flags & DEFF_FORCED) != 0;
    int kind = d->type ? d->type->type : ev_void;

    if (KETL_function *f = FunctionOf(d); f && f->code == -1 && (d->flags & DEFF_INITIALISED) && opt_function_names) {
        optres_function_names += (int)namelen;
        return NAME_STRIP;
    }
    if (IsFieldDecl(d) && (!d->scope || (d->flags & (DEFF_ISSTATIC | DEFF_INITIALISED)))) {
        KETL_GenerateFieldDefs(d, NameOf(d), 0, d->type->aux_type);
        return NAME_NONE;
    }
    if (kind == ev_pointer && KETL_DefExtra(d).reloc) return opt_constant_names && !forced ? NAME_STRIP : NAME_KEEP;
    if (d->scope && !d->scope->privatelocals && !(d->flags & DEFF_ISSTATIC)) return NAME_NONE;

    bool translate = StartsWith(d->name, "dotranslate_"), autocvar = StartsWith(d->name, "autocvar_");
    if ((kind == ev_string || kind == ev_pointer) && (d->flags & DEFF_INITIALISED) &&
        ((d->symboldata && d->symboldata[0]) || translate)) {
        if (forced || (!d->scope && !flag_noreflection && !d->constant) || translate || autocvar) return NAME_KEEP;
        if (opt_constant_names_strings) return NAME_NONE;
        if (opt_constant_names) {
            optres_constant_names_strings += (int)namelen;
            return NAME_STRIP;
        }
        return NAME_KEEP;
    }
    if (((opt_constant_names && (d->scope || d->constant)) || (flag_noreflection && !autocvar)) && !forced) {
        if (kind == ev_string)
            optres_constant_names_strings += (int)namelen;
        else
            optres_constant_names += (int)namelen;
        return NAME_NONE;
    }
    return NAME_KEEP;
}

void AppendGlobalDef(KETL_def *d, Naming naming) {
    int kind = d->type ? d->type->type : ev_void;
    uint32_t type = (uint32_t)kind;
    if ((d->flags & DEFF_SAVED) && !d->constant && kind != ev_field && !d->scope) type |= 0x8000;
    if (d->flags & DEFF_SHARED) type |= 0x4000;
    uint32_t name;
    if (opt_locals && (IsLocal(d) || !strcmp(NameOf(d), "IMMEDIATE"))) {
        optres_locals += (int)strlen(NameOf(d));
        name = 0;
    } else {
        name = (uint32_t)KETL_CopyString(naming == NAME_STRIP ? "" : NameOf(d));
    }
    // Past the table only the count grows: the limit check reports it.
    if (numglobaldefs < MAX_GLOBALS) ketl_globals[numglobaldefs] = KETL_ddef32{type, (uint32_t)d->ofs, name};
    numglobaldefs++;
}

const char *StringAt(uint32_t ofs) {
    return ofs < (uint32_t)strofs ? strings + ofs : "";
}

// Globals sharing a word are saved once; fields sharing an offset should
// agree on their type.
void CheckUnions(void) {
    std::unordered_map<uint32_t, int> firstsaved;
    for (int i = 1; i < numglobaldefs; i++) {
        KETL_ddef32 &g = ketl_globals[i];
        if (!(g.type & 0x8000)) continue;
        auto [it, fresh] = firstsaved.emplace(g.ofs, i);
        if (fresh) continue;
        const KETL_ddef32 &first = ketl_globals[it->second];
        g.type &= ~0x8000u;
        uint32_t a = first.type & 0x3FFF, b = g.type & 0x3FFF;
        if (a != b && !(a == ev_vector && b == ev_float) && a != ev_struct && a != ev_union)
            KETL_PR_Warning(WARN_GENERAL, nullptr, 0, "Mismatched union global types (%s and %s)",
                            StringAt(first.s_name), StringAt(g.s_name));
    }

    // The table is sorted by offset: fields sharing one stand together.
    for (int i = 1; i < numfielddefs;) {
        int end = i + 1;
        while (end < numfielddefs && fields[end].ofs == fields[i].ofs) end++;
        for (int a = i; a < end; a++)
            for (int b = a + 1; b < end; b++) {
                uint32_t ta = fields[a].type, tb = fields[b].type;
                auto plain = [](uint32_t t) { return t != ev_struct && t != ev_union && t != ev_vector; };
                if (ta != tb && plain(ta) && plain(tb))
                    KETL_PR_Warning(WARN_GENERAL, nullptr, 0, "Mismatched union field types (%s and %s @%i)",
                                    StringAt(fields[a].s_name), StringAt(fields[b].s_name), (int)fields[a].ofs);
            }
        i = end;
    }
}

}  // namespace

int KETL_BuildGlobalDefs(void) {
    Unreferenced count;
    int bodyless = 0;
    // The names of definitions a few on that will likely be stored are
    // looked for in the string table ahead.
    const int kNameAhead = 6;
    KETL_def *ahead = pr.def_head.next;
    for (int i = 0; ahead && i < kNameAhead; i++) ahead = ahead->next;
    for (KETL_def *d = pr.def_head.next; d; d = d->next) {
        if (ahead) {
            KETL_def *o = ahead->symbolheader ? ahead->symbolheader : ahead;
            if ((o->flags & DEFF_KEPT) && !(ahead->flags & DEFF_GENERATED) && !IsLocal(ahead))
                KETL_PrefetchString(ahead->name);
            ahead = ahead->next;
        }
        KETL_def *owner = d->symbolheader ? d->symbolheader : d;
        ReportUnreferenced(d, owner, count);
        // Nothing from here to the image's list of extern functions changes
        // what it looks at: counted now, it need not look when there are none.
        if (KETL_IsKeptFunction(d) && ((d->flags & DEFF_ISEXTERN) || !(d->flags & DEFF_INITIALISED))) bodyless++;

        int kind = d->type ? d->type->type : ev_void;
        if ((kind == ev_struct || kind == ev_union || d->arraysize > 0) && d->deftail && d->deftail != d) continue;
        if ((d->flags & DEFF_GENERATED) || !(owner->flags & DEFF_KEPT)) {
            optres_unreferenced++;
            continue;
        }
        Naming naming = Decide(d);
        if (naming != NAME_NONE) AppendGlobalDef(d, naming);
    }

    std::stable_sort(fields + 1, fields + (numfielddefs > 1 ? numfielddefs : 1),
                     [](const KETL_ddef32 &a, const KETL_ddef32 &b) { return a.ofs < b.ofs; });

    if (count.reported > 10 && verbose <= 0)
        KETL_PR_Note(WARN_NOTREFERENCED, nullptr, 0,
                     "suppressed %i more warnings about unreferenced variables, as you clearly don't care about the first 10.",
                     count.reported - 10);
    if (count.extensions)
        KETL_PR_Note(WARN_NOTREFERENCED, nullptr, 0, "suppressed %i warnings about unused extensions.", count.extensions);

    if (numglobaldefs > MAX_GLOBALS)
        KETL_Error(ERR_TOOMANYGLOBALS, "Too many globals - %i\nAdd '-max_globals %i' to the commandline", numglobaldefs,
                   (numglobaldefs + 32768) & ~32767);
    CheckUnions();
    return bodyless;
}
