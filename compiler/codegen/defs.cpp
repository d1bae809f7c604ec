// Definitions and the symbol table: creating a definition with its
// elements, vector components and struct members (KETL_PR_DummyDef), the
// find-or-create entry of the parser, lexer and driver (KETL_PR_GetDef),
// nameless field structs, member lookup and two small type makers.
// Lookups go through the globalstable and localstable hash tables; storage
// offsets are provisional until the layout.
#include <cstdio>
#include <vector>

#include "codegen.h"

namespace {

#define KETL_MAX_DEFNAME 256

// The name typed in messages: green name, reset.
#define COLNAME(n) KETL_Colour(COL_SYMBOL), (n), KETL_Colour(COL_NONE)
#define COLTYPE(t) KETL_Colour(COL_TYPE), (t), KETL_Colour(COL_NONE)

// A type's text form for messages.
struct TypeText {
    char text[1024];
    explicit TypeText(KETL_type *type) { TypeName(type, text, sizeof(text)); }
};

// The keywords a definition's name may shadow, with their switches.
struct ShadowedKeyword {
    int id;
    int *enabled;
};
const ShadowedKeyword shadowedkeywords[] = {
    {KW_VAR, &keyword_var},           {KW_THINKTIME, &keyword_thinktime}, {KW_FOR, &keyword_for},
    {KW_SWITCH, &keyword_switch},     {KW_CASE, &keyword_case},           {KW_LOCAL, &keyword_local},
    {KW_DEFAULT, &keyword_default},   {KW_GOTO, &keyword_goto},           {KW_BREAK, &keyword_break},
    {KW_CONTINUE, &keyword_continue}, {KW_STATE, &keyword_state},         {KW_STRING, &keyword_string},
    {KW_FLOAT, &keyword_float},       {KW_ENTITY, &keyword_entity},       {KW_VECTOR, &keyword_vector},
    {KW_CONST, &keyword_const},       {KW_ASM, &keyword_asm},
};

// A name used as a variable switches its keyword off, unless keywords may
// coexist with names.
void CheckKeywordName(KETL_type *type, const char *name) {
    int id = KETL_PR_KeywordOf(name);
    if (!id) return;
    for (const ShadowedKeyword &k : shadowedkeywords) {
        if (k.id != id || !*k.enabled) continue;
        if (k.enabled == &keyword_break && type && type->type == ev_function) continue;
        if (k.enabled == &keyword_float &&
            (ketl_targetformat == TARGET_HEXEN2 || ketl_targetformat == TARGET_UHEXEN2))
            continue;
        KETL_PR_ParseWarning(WARN_KEYWORDASNAME, "\"%s\" keyword used as variable name%s", ketl_keywords[id].text,
                             keywords_coexist ? " - coexisting" : " - disabling");
        *k.enabled = keywords_coexist;
    }
}

// "name[i]" in a name buffer, cut as snprintf would cut it.
void ElementName(char (&out)[KETL_MAX_DEFNAME], const char *name, int i) {
    char digits[16];
    int n = 0;
    for (unsigned int v = (unsigned int)i; n == 0 || v; v /= 10) digits[n++] = (char)('0' + v % 10);
    size_t len = 0;
    auto put = [&](char c) {
        if (len < sizeof(out) - 1) out[len++] = c;
    };
    for (; *name; name++) put(*name);
    put('[');
    while (n) put(digits[--n]);
    put(']');
    out[len] = 0;
}

// "name_x", "name_y" or "name_z" for component c, cut as snprintf would cut it.
void ComponentName(char (&out)[KETL_MAX_DEFNAME], const char *name, int c) {
    size_t len = strlen(name);
    if (len > sizeof(out) - 1) len = sizeof(out) - 1;
    memcpy(out, name, len);
    if (len < sizeof(out) - 1) out[len++] = '_';
    if (len < sizeof(out) - 1) out[len++] = "xyz"[c];
    out[len] = 0;
}

// The storage words of a header (its own words start at its offset).
uint32_t *HeaderStorage(KETL_def *header) {
    return header->symboldata ? header->symboldata - header->ofs : nullptr;
}

// Zero-filled storage words for a header; none when asked for none, for an
// open array or a type without size.
void GiveStorage(KETL_def *header, KETL_type *type, int arraysize, unsigned int flags) {
    if ((flags & GETDEF_NOSTORAGE) || arraysize < 0 || !type->size) return;
    size_t words = (size_t)(arraysize > 0 ? arraysize : 1) * (size_t)type->size;
    if (words > (size_t)0x7FFFFFFF / sizeof(uint32_t)) KETL_Error(ERR_INTERNAL, "Compile hunk was filled");
    header->symboldata = (uint32_t *)ketlHunkAlloc(words * sizeof(uint32_t)) + header->ofs;
}

// Links a new record into the program chain and, with a scope, the locals
// chain: at the tails, or right after the header's last sub-definition.
void LinkRecord(KETL_def *rec, KETL_def *header, KETL_def *result, KETL_function *scope, unsigned int flags) {
    if (rec == header || (flags & GETDEF_APPEND)) {
        pr.def_tail->next = rec;
        pr.def_tail = rec;
        if (scope) {
            pr_func.local_tail->nextlocal = rec;
            pr_func.local_tail = rec;
            rec->flags |= DEFF_LOCALSCOPE;
        }
        return;
    }
    KETL_def *after = header->deftail ? header->deftail : header;
    rec->next = after->next;
    after->next = rec;
    if (pr.def_tail == after) pr.def_tail = rec;
    if (scope) {
        // A local sharing a global's storage has no place after it on the
        // locals chain: it goes to the chain's tail.
        if (!(after->flags & DEFF_LOCALSCOPE)) after = pr_func.local_tail;
        rec->nextlocal = after->nextlocal;
        after->nextlocal = rec;
        if (pr_func.local_tail == after) pr_func.local_tail = rec;
        rec->flags |= DEFF_LOCALSCOPE;
    }
    header->deftail = rec;
    result->deftail = rec;
}

// The definition's storage-class bits as the flags that made them, for
// giving an existing definition its storage.
unsigned int OwnFlags(const KETL_def *def) {
    unsigned int flags = 0;
    if (def->constant) flags |= GETDEF_CONST;
    if (def->flags & DEFF_ISSTATIC) flags |= GETDEF_STATIC;
    if (def->flags & DEFF_ISPARAMETER) flags |= GETDEF_PARAMETER;
    if (def->flags & DEFF_ARRAYPOINTER) flags |= GETDEF_ARRAYPOINTER;
    if (def->flags & DEFF_SAVED) flags |= GETDEF_SAVED;
    if (def->flags & DEFF_GENERATED) flags |= GETDEF_GENERATED;
    return flags;
}

bool SameUnit(const char *a, const char *b) {
    return a == b || (a && b && !strcmp(a, b));
}

// Whether a function is the given one or encloses it.
bool EnclosesScope(const KETL_function *outer, const KETL_function *scope) {
    for (; scope; scope = scope->parentscope)
        if (scope == outer) return true;
    return false;
}

bool EndsWithExtensionsQc(const char *file) {
    size_t n = file ? strlen(file) : 0;
    return n > 12 && !QC_strcasecmp(file + n - 13, "extensions.qc");
}

KETL_def *AddReference(KETL_def *def) {
    KETL_ForceUnFreeDef(def);
    return def;
}

// Looks a name up in the current function's locals; the candidate, or null
// to go on with the globals.
KETL_def *FindLocal(KETL_type *type, const char *name, unsigned int hash, KETL_function *scope, int allocate,
                    int arraysize, unsigned int flags, bool exact) {
    for (KETL_def *def = (KETL_def *)Hash_SymbolGet(&localstable, name, hash); def;
         def = (KETL_def *)Hash_SymbolGetNext(&localstable, name, hash, def)) {
        if (exact && strcmp(def->name, name)) continue;
        if (def->scope != scope && !((def->flags & DEFF_ISSTATIC) && EnclosesScope(def->scope, scope))) continue;
        if (type && typecmp(def->type, type)) {
            if (allocate != ALLOCATE_FIND && pr_subscopedlocals) continue;
            TypeText now(type), was(def->type);
            KETL_PR_ParseError(ERR_REDECLARATION, "Type mismatch on redeclaration of %s%s%s. %s%s%s, should be %s%s%s",
                               COLNAME(name), COLTYPE(now.text), COLTYPE(was.text));
        }
        if (arraysize >= 0 && def->arraysize != arraysize)
            KETL_PR_ParseError(ERR_ARRAYSIZEMISMATCH, "Array sizes for redecleration of %s%s%s do not match (%i -> %i)",
                               COLNAME(name), def->arraysize, arraysize);
        if (allocate == ALLOCATE_FIND) return def;
        if (flags & GETDEF_STATIC) {
            if (def->flags & DEFF_ISSTATIC) return def;
            KETL_PR_ParseError(ERR_REDECLARATION, "static redefinition of %s%s%s follows non-static definition.",
                               COLNAME(name));
        }
        if (pr_subscopedlocals) continue;   // a new local shadows it
        if (allocate == ALLOCATE_UNIQUE) KETL_PR_ParseError(ERR_REDECLARATION, "Duplicate definition of %s%s%s.", COLNAME(name));
        if (def->flags & DEFF_ISSTATIC)
            KETL_PR_ParseWarning(WARN_DUPLICATEDEFINITION, "nonstatic redeclaration of %s%s%s ignored", COLNAME(name));
        else
            KETL_PR_ParseWarning(WARN_DUPLICATEDEFINITION, "%s%s%s duplicate definition ignored", COLNAME(name));
        KETL_PR_ParsePrintDef(WARN_DUPLICATEDEFINITION, def);
        return def;
    }
    return nullptr;
}

// What the global search decided.
enum GlobalResult { GLOBAL_NONE, GLOBAL_FOUND, GLOBAL_REPLACE };

// Checks a global candidate whose type differs from the one asked for:
// true when the candidate stands (possibly with a warning), false when a
// new definition replaces it; anything else is an error.
bool AcceptRetyped(KETL_def *def, KETL_type *type, const char *name, KETL_function *scope, int allocate) {
    TypeText now(type), was(def->type);
    if (!scope && !typecmp_lax(def->type, type)) {
        bool quiet = type->type == ev_function && def->type->type == ev_function &&
                     type->num_parms == def->type->num_parms && (def->type->flags & TYPEFL_VARARGS) &&
                     !(type->flags & TYPEFL_VARARGS);
        if (!quiet) {
            KETL_PR_ParseWarning(WARN_OPTIONALMISMATCH,
                                 "Optional arguments differ on redeclaration of %s%s%s. %s%s%s, should be %s%s%s",
                                 COLNAME(name), COLTYPE(now.text), COLTYPE(was.text));
            KETL_PR_ParsePrintDef(WARN_OPTIONALMISMATCH, def);
            if (type->type == ev_function && type->num_parms > def->type->num_parms) def->type = type;
        }
        return true;
    }
    if (!scope && (!strcmp(name, "droptofloor") || !strcmp(name, "callfunction") || !strcmp(name, "trailparticles"))) {
        KETL_PR_ParseWarning(WARN_INCOMPATIBLEREDECLARATION,
                             "%s builtin was wrongly redefined as %s. ignoring later definition", name, now.text);
        return true;
    }
    if (!scope && type->type == ev_function && def->type->type == ev_function && EndsWithExtensionsQc(s_filen)) {
        KETL_PR_ParseWarning(WARN_INCOMPATIBLEREDECLARATION,
                             "%s builtin was redefined as %s. ignoring alternative definition", name, now.text);
        return true;
    }
    if ((def->flags & DEFF_NOREF) && !(def->flags & DEFF_USED) && !def->scope && allocate != ALLOCATE_FIND) {
        KETL_PR_ParseWarning(WARN_INCOMPATIBLEREDECLARATION, "Type redeclaration of %s %s replaces existing variable",
                             now.text, name);
        KETL_PR_ParsePrintDef(WARN_INCOMPATIBLEREDECLARATION, def);
        return false;
    }
    if (type->type == ev_function && (type->flags & TYPEFL_VARARGS) && !type->num_parms &&
        def->type->type == ev_function)
        return true;
    KETL_PR_ParseError(ERR_REDECLARATION, "Type mismatch on redeclaration of %s%s%s. %s%s%s, should be %s%s%s",
                       COLNAME(name), COLTYPE(now.text), COLTYPE(was.text));
}

// Looks a name up in the globals. A static of another unit that was passed
// over is remembered in *otherstatic.
GlobalResult FindGlobal(KETL_type *type, const char *name, unsigned int hash, KETL_function *scope, int allocate,
                        int arraysize, unsigned int flags, bool exact, KETL_def **found, KETL_def **otherstatic) {
    const char *unit = scope ? scope->unit : s_unitn;
    for (KETL_def *def = (KETL_def *)Hash_SymbolGet(&globalstable, name, hash); def;
         def = (KETL_def *)Hash_SymbolGetNext(&globalstable, name, hash, def)) {
        if (exact && strcmp(def->name, name)) continue;
        if (def->scope && def->scope != scope) continue;
        if (!def->scope && allocate != ALLOCATE_FIND && scope) continue;   // the new local shadows the global
        if (((def->flags & DEFF_ISSTATIC) || (flags & GETDEF_STATIC)) && !SameUnit(def->unit, unit)) {
            if (!*otherstatic) *otherstatic = def;
            continue;
        }
        if ((def->flags & DEFF_ASSUMED) && !(flags & GETDEF_ACCEPTASSUMED)) {
            if (allocate == ALLOCATE_FIND) continue;
            if (type) {
                if (!def->type || def->type->type != type->type)
                    KETL_PR_ParseError(ERR_REDECLARATION,
                                       "Type mismatch on redeclaration of %s%s%s. Basic types are different.",
                                       COLNAME(name));
                def->type = type;
            }
            def->flags &= ~DEFF_ASSUMED;
            def->filen = s_filen;
            def->line = pr_source_line;
            if (flags & GETDEF_CONST) def->constant = 1;
        }
        if (type && def->type && typecmp(def->type, type) && !AcceptRetyped(def, type, name, scope, allocate))
            return GLOBAL_REPLACE;

        if (arraysize >= 0 && def->arraysize != arraysize) {
            if (allocate != ALLOCATE_FIND && !def->symbolsize)
                KETL_PR_DummyDef(def->type, def->name, def->scope, arraysize, def, 0, 1, flags);
            else
                KETL_PR_ParseError(ERR_ARRAYSIZEMISMATCH, "Array sizes for redecleration of %s do not match (%i->%i)",
                                   name, def->arraysize, arraysize);
        }
        if (!def->symbolsize && def->arraysize >= 0 && def->type)
            KETL_PR_DummyDef(def->type, def->name, def->scope, def->arraysize, def, 0, 1, OwnFlags(def));

        if (allocate != ALLOCATE_FIND && scope && !(flags & GETDEF_STATIC)) {
            if (allocate == ALLOCATE_UNIQUE) KETL_PR_ParseError(ERR_REDECLARATION, "Duplicate definition of %s.", name);
            if (pr_scope) continue;
            if (def->flags & DEFF_ISSTATIC)
                KETL_PR_ParseWarning(WARN_DUPLICATEDEFINITION, "nonstatic redeclaration of %s ignored", name);
            else
                KETL_PR_ParseWarning(WARN_DUPLICATEDEFINITION, "%s duplicate definition ignored", name);
            KETL_PR_ParsePrintDef(WARN_DUPLICATEDEFINITION, def);
        }
        *found = def;
        return GLOBAL_FOUND;
    }
    return GLOBAL_NONE;
}

// A hidden local of the current function by exact name: a lookup takes
// the first, a declaration the first of the same size, which comes back
// into the name table.
KETL_def *FindHidden(const char *name, int allocate, int arraysize) {
    for (KETL_def *def = pr_func.local_head.nextlocal; def; def = def->nextlocal) {
        if (!(def->flags & DEFF_HIDDEN) || !def->name || strcmp(def->name, name)) continue;
        if (allocate == ALLOCATE_FIND) return def;
        if (def->arraysize != arraysize) continue;
        pHash_Add(&localstable, def->name, def, (HashBucket *)ketlHunkAlloc(sizeof(HashBucket)));
        def->flags &= ~DEFF_HIDDEN;
        return def;
    }
    return nullptr;
}

}  // namespace

// Creates a definition: the whole one, then its elements, vector components
// and struct members as sub-definitions sharing its storage. A header that
// is not its own header passes on to its own, adding its offset.
KETL_def *KETL_PR_DummyDef(KETL_type *type, const char *name, KETL_function *scope, int arraysize,
                           KETL_def *header, unsigned int ofs, int referable, unsigned int flags) {
    if (!type) return nullptr;   // storage of no type can't be made
    while (header && header->symbolheader && header->symbolheader != header) {
        ofs += (unsigned int)header->ofs;
        header = header->symbolheader;
    }
    if (name) CheckKeywordName(type, name);

    KETL_def *result = nullptr;
    int elements = arraysize > 0 && type->size ? arraysize : 0;
    for (int i = -1; i < elements; i++) {
        char recname[KETL_MAX_DEFNAME];
        const char *text = recname;   // the record's name: cut to the buffer's size
        if (i < 0) {
            const char *whole = name ? name : "";
            if (strnlen(whole, sizeof(recname)) < sizeof(recname))
                text = whole;   // it fits: no cut copy is needed
            else
                QC_strlcpy(recname, whole, sizeof(recname));
        } else {
            ElementName(recname, name ? name : "", i);
        }

        KETL_def *rec;
        bool reused = false;
        if (i < 0 && header && !header->symbolsize) {
            rec = header;
            reused = true;
            referable = 0;
            if (!!rec->constant != !!(flags & GETDEF_CONST) || !(rec->flags & DEFF_ISSTATIC) != !(flags & GETDEF_STATIC) ||
                !(rec->flags & DEFF_ISPARAMETER) != !(flags & GETDEF_PARAMETER) ||
                !(rec->flags & DEFF_ARRAYPOINTER) != !(flags & GETDEF_ARRAYPOINTER)) {
                TypeText t(type);
                KETL_PR_ParseError(ERR_REDECLARATION, "%s%s%s %s%s%s redeclared with different storage type",
                                   COLTYPE(t.text), COLNAME(rec->name ? rec->name : ""));
            }
        } else {
            rec = (KETL_def *)ketlHunkAllocDef(sizeof(KETL_def));
            rec->name = ketlHunkStrdup(text);
        }

        rec->arraysize = i < 0 ? arraysize : 0;
        rec->line = pr_source_line;
        rec->unit = s_unitn;
        rec->filen = s_filen;
        rec->type = type;
        rec->scope = scope;
        rec->constant = (flags & GETDEF_CONST) ? 1 : 0;
        rec->flags &= ~(DEFF_ISSTATIC | DEFF_ISPARAMETER | DEFF_ARRAYPOINTER | DEFF_GENERATED | DEFF_SAVED);
        if (flags & GETDEF_STATIC) rec->flags |= DEFF_ISSTATIC;
        if (flags & GETDEF_PARAMETER) rec->flags |= DEFF_ISPARAMETER;
        if (flags & GETDEF_ARRAYPOINTER) rec->flags |= DEFF_ARRAYPOINTER;
        if (i >= 0) rec->flags |= DEFF_INITIALISED;
        if (i < 0 && arraysize) {
            rec->flags |= DEFF_GENERATED;
            if (!header && KETL_OPCodeValid(OP_FETCH_GBL_F)) rec->flags |= DEFF_LENGTHPREFIX;
        } else {
            if (flags & GETDEF_GENERATED) rec->flags |= DEFF_GENERATED;
            if (flags & GETDEF_SAVED) rec->flags |= DEFF_SAVED;
        }
        if (flags & GETDEF_INLINE) rec->flags |= DEFF_ALLOWINLINE;
        if (flags & GETDEF_USED) rec->flags |= DEFF_USED | DEFF_FORCED | DEFF_KEPT;
        rec->ofs = (int)ofs + (i > 0 ? i * type->size : 0);

        if (!result) {
            result = rec;
            if (!header) {
                header = rec;
                rec->deftail = rec;
                GiveStorage(rec, type, arraysize, flags);
            } else if (reused && !rec->symboldata) {
                GiveStorage(rec, type, arraysize, flags);
            }
        }
        if (!reused) LinkRecord(rec, header, result, scope, flags);

        rec->symbolheader = header;
        if (rec->arraysize >= 0 && type->size) {
            uint32_t *storage = HeaderStorage(header);
            rec->symboldata = storage ? storage + rec->ofs : nullptr;
            int count = rec->arraysize > 0 ? rec->arraysize : 1;
            rec->symbolsize = type->bits ? ((type->bits + 7) / 8 * count + 3) / 4 : count * type->size;
        }

        // Sub-definitions share the header's storage; a header still without
        // settled storage has none to share.
        if (!header->symbolsize) continue;
        // Members for every element and for a scalar; components only for a
        // scalar (an array of vectors has none).
        bool scalar = i < 0 && !arraysize;
        if ((type->type == ev_struct || type->type == ev_union) && (scalar || i >= 0)) {
            rec->flags &= ~DEFF_SAVED;
            // The members of the base structs too, which stand first.
            std::vector<const KETL_param *> members;
            for (const KETL_type *t = type; t && members.size() < (1u << 20); t = t->parentclass)
                for (int p = t->num_parms - 1; p >= 0; p--) members.push_back(&t->params[p]);
            for (size_t n = members.size(); n-- > 0;) {
                const KETL_param &m = *members[n];
                KETL_type *mtype = m.type;
                while (mtype && mtype->type == ev_accessor && mtype->parentclass) mtype = mtype->parentclass;
                if (!mtype || mtype->type == ev_void || mtype->type == ev_bitfield) continue;
                if (mtype->type == ev_typedef) {
                    KETL_PR_ParseWarning(ERR_INTERNAL, "unexpected typedef");
                    continue;
                }
                char mname[KETL_MAX_DEFNAME];
                if (mtype->type == ev_function)
                    QC_strlcpy(mname, mtype->name ? mtype->name : "", sizeof(mname));
                else if (m.paramname && *m.paramname)
                    snprintf(mname, sizeof(mname), "%s.%s", rec->name, m.paramname);
                else
                    QC_strlcpy(mname, rec->name, sizeof(mname));
                KETL_def *sub = KETL_PR_DummyDef(mtype, mname, scope, m.arraysize, header,
                                                 (unsigned int)(m.ofs + rec->ofs), 0, flags);
                if (sub && mtype->type == ev_function) sub->flags |= DEFF_INITIALISED;
            }
        } else if (type->type == ev_vector && scalar) {
            unsigned int compflags = (flags & ~GETDEF_SAVED) | GETDEF_GENERATED;
            for (int c = 0; c < 3; c++) {
                char cname[KETL_MAX_DEFNAME];
                ComponentName(cname, rec->name, c);
                KETL_PR_DummyDef(type_float, cname, scope, 0, header, (unsigned int)(rec->ofs + c), referable,
                                 compflags);
            }
        } else if (type->type == ev_field && type->aux_type && type->aux_type->type == ev_vector && scalar &&
                   rec->name[0] != ':') {
            for (int c = 0; c < 3; c++) {
                char cname[KETL_MAX_DEFNAME];
                ComponentName(cname, rec->name, c);
                KETL_PR_DummyDef(type_floatfield, cname, scope, 0, header, (unsigned int)(rec->ofs + c), referable,
                                 flags);
            }
        }
    }

    if (referable) {
        HashBucket *bucket = (HashBucket *)ketlHunkAlloc(sizeof(HashBucket));
        if (scope) {
            pHash_Add(&localstable, result->name, result, bucket);
        } else {
            pHash_Add(&globalstable, result->name, result, bucket);
            if (asmfile) {
                TypeText t(type);
                fprintf(asmfile, "%s %s;\n", t.text, result->name);
            }
        }
    }
    return result;
}

// Finds or creates a definition; the result carries one reference on its
// symbol header. A lookup compares no array size. Under case-insensitive
// names a declaration whose name differs in case makes a new definition,
// while a lookup still finds the old one.
KETL_def *KETL_PR_GetDef(KETL_type *type, const char *name, KETL_function *scope, int allocate, int arraysize,
                         unsigned int flags) {
    if (!name) return nullptr;
    return KETL_PR_GetDefHashed(type, name, Hash_SymbolKey(name), scope, allocate, arraysize, flags);
}

KETL_def *KETL_PR_GetDefHashed(KETL_type *type, const char *name, unsigned int hash, KETL_function *scope, int allocate,
                               int arraysize, unsigned int flags) {
    if (allocate == ALLOCATE_FIND) arraysize = -1;
    if (allocate != ALLOCATE_FIND && name[0] == 'a' && !strncmp(name, "autocvar_", 9)) {
        if (scope)
            KETL_PR_ParseWarning(WARN_AUTOCVAR, "Autocvar \"%s\" defined with local scope. promoting to global.", name);
        else if (flags & GETDEF_CONST)
            KETL_PR_ParseWarning(WARN_AUTOCVAR, "Autocvar \"%s\" defined as constant. attempting to correct that for you.",
                                 name);
        else if (flags & GETDEF_STATIC)
            KETL_PR_ParseWarning(WARN_AUTOCVAR, "Autocvar \"%s\" defined as static. attempting to correct that for you.",
                                 name);
        scope = nullptr;
        flags &= ~(unsigned int)(GETDEF_CONST | GETDEF_STATIC);
        if (!(flags & GETDEF_GENERATED)) flags |= GETDEF_USED;
    }

    bool insensitive = pHash_Get == Hash_GetInsensitive;
    int passes = insensitive && allocate == ALLOCATE_FIND ? 2 : 1;
    KETL_def *otherstatic = nullptr;
    bool replace = false;
    for (int pass = 0; pass < passes && !replace; pass++) {
        bool exact = insensitive && pass == 0;
        if (scope) {
            if (KETL_def *def = FindLocal(type, name, hash, scope, allocate, arraysize, flags, exact)) return AddReference(def);
        }
        KETL_def *found = nullptr;
        switch (FindGlobal(type, name, hash, scope, allocate, arraysize, flags, exact, &found, &otherstatic)) {
        case GLOBAL_FOUND:
            return AddReference(found);
        case GLOBAL_REPLACE:
            replace = true;
            break;
        case GLOBAL_NONE:
            break;
        }
    }

    if (!replace) {
        if (otherstatic && allocate == ALLOCATE_FIND && !(flags & GETDEF_SILENT)) {
            KETL_PR_ParseWarning(WARN_SHADOW, "%s defined static", name);
            KETL_PR_ParsePrintDef(WARN_SHADOW, otherstatic);
        }
        if (flags & GETDEF_SCANHIDDEN) {
            if (KETL_def *def = FindHidden(name, allocate, arraysize)) return AddReference(def);
        }
    }
    if (allocate == ALLOCATE_FIND || !type) return nullptr;

    if (scope && ketlwarningaction[WARN_SHADOW]) {
        if (KETL_def *global = KETL_PR_GetDefHashed(nullptr, name, hash, nullptr, ALLOCATE_FIND, 0, GETDEF_SILENT)) {
            if (global->type && global->type->type == type->type) {
                KETL_PR_ParseWarning(WARN_SHADOW, "Local \"%s\" hides global with same name and type", name);
                KETL_PR_ParsePrintDef(WARN_SHADOW, global);
            }
            KETL_FreeDef(global);
        }
    }
    return AddReference(KETL_PR_DummyDef(type, name, scope, arraysize, nullptr, 0, 1, flags));
}

// KETL_PR_GetDef as an operand typed as the definition; a deprecated
// definition warns.
KETL_sref KETL_PR_GetSRef(KETL_type *type, const char *name, KETL_function *scope, int allocate, int arraysize,
                          unsigned int flags) {
    if (!name) return nullsref;
    return KETL_PR_GetSRefHashed(type, name, Hash_SymbolKey(name), scope, allocate, arraysize, flags);
}

KETL_sref KETL_PR_GetSRefHashed(KETL_type *type, const char *name, unsigned int hash, KETL_function *scope,
                                int allocate, int arraysize, unsigned int flags) {
    KETL_def *def = KETL_PR_GetDefHashed(type, name, hash, scope, allocate, arraysize, flags);
    if (!def) return nullsref;
    if (const char *deprecated = KETL_DefExtra(def).deprecated) {
        int code = pr_ignoredeprecation ? WARN_DEPRECATEDQUIET : WARN_DEPRECATED;
        if (*deprecated)
            KETL_PR_ParseWarning(code, "Variable \"%s\" is deprecated: %s", def->name, deprecated);
        else
            KETL_PR_ParseWarning(code, "Variable \"%s\" is deprecated", def->name);
    }
    return KETL_sref{def, 0, def->type};
}

namespace {

// The members of one nameless struct or union as fields, from the next
// free field offset; returns the highest offset reached.
int FieldDefs(KETL_type *type, KETL_function *scope, int arraysize) {
    int start = pr.size_fields, highest = start;
    bool isunion = type->type == ev_union;
    int count = arraysize > 0 ? arraysize : 1;
    for (int i = 0; i < count; i++) {
        char suffix[32] = "";
        if (i) snprintf(suffix, sizeof(suffix), "[%i]", i);
        for (int p = 0; p < type->num_parms; p++) {
            const KETL_param &m = type->params[p];
            KETL_type *mtype = m.type;
            while (mtype && mtype->type == ev_accessor && mtype->parentclass) mtype = mtype->parentclass;
            if (!mtype) continue;
            if (isunion) pr.size_fields = start;
            bool nameless = !m.paramname || !*m.paramname;
            if (mtype->type == ev_typedef) {
                KETL_PR_ParseWarning(ERR_INTERNAL, "unexpected typedef");
            } else if (nameless && (mtype->type == ev_struct || mtype->type == ev_union)) {
                pr.size_fields = FieldDefs(mtype, scope, m.arraysize);
            } else if (nameless) {
                KETL_PR_ParseWarning(WARN_NAMELESSSTRUCT, "nameless field union/struct generating nameless def.");
            } else {
                KETL_type *ftype = KETL_PR_NewType("FIELD_TYPE", ev_field, 0);
                ftype->aux_type = mtype;
                if (mtype->type == ev_vector) ftype->size = mtype->size;
                char name[KETL_MAX_DEFNAME];
                snprintf(name, sizeof(name), "%s%s", m.paramname, suffix);
                const unsigned int fieldflags = GETDEF_SAVED | GETDEF_CONST;
                if (KETL_def *def = KETL_PR_GetDef(ftype, name, scope, ALLOCATE_FIND, 0, fieldflags)) {
                    KETL_PR_ParseWarning(WARN_NAMELESSSTRUCT,
                                         "conflicting offsets for nameless union/struct expansion of %s. Ignoring new def.",
                                         name);
                    KETL_PR_ParsePrintDef(WARN_NAMELESSSTRUCT, def);
                    KETL_FreeDef(def);
                } else {
                    def = KETL_PR_GetDef(ftype, name, scope, ALLOCATE_CREATE, m.arraysize, fieldflags);
                    if (mtype->type == ev_function) def->flags |= DEFF_INITIALISED;
                    // One field offset per word of the member; the definition's
                    // own words record as many of them as it holds.
                    int words = (m.arraysize > 0 ? m.arraysize : 1) * mtype->size;
                    for (int w = 0; w < words && w < def->symbolsize && def->symboldata; w++)
                        def->symboldata[w] = (uint32_t)(pr.size_fields + w);
                    pr.size_fields += words;
                    KETL_FreeDef(def);
                }
            }
            if (pr.size_fields > highest) highest = pr.size_fields;
        }
    }
    return highest;
}

}  // namespace

// The members of a nameless struct or union type (recursively) as entity
// fields at consecutive field offsets; in a union every member starts at
// the same offset. Returns the next free field offset.
int KETL_PR_DummyFieldDef(KETL_type *type, KETL_function *scope, int arraysize) {
    pr.size_fields = FieldDefs(type, scope, arraysize);
    return pr.size_fields;
}

// The member of a struct, union or class type by name, searching nameless
// struct and union members and then the parent type; a name found twice is
// an error. The outputs are the member's word and bit offsets.
KETL_param *KETL_PR_FindStructMember(KETL_type *type, const char *name, unsigned int *ofs, unsigned int *bitofs) {
    for (KETL_type *t = type; t; t = t->parentclass) {
        KETL_param *found = nullptr;
        for (int p = 0; p < t->num_parms; p++) {
            KETL_param *m = &t->params[p];
            KETL_param *match = nullptr;
            unsigned int mofs = 0, mbits = 0;
            if (m->paramname && *m->paramname) {
                if (!strcmp(m->paramname, name) || (flag_caseinsensitive && !QC_strcasecmp(m->paramname, name))) {
                    match = m;
                    mofs = (unsigned int)m->ofs;
                    mbits = (unsigned int)m->bitofs;
                }
            } else if (m->type && (m->type->type == ev_struct || m->type->type == ev_union)) {
                unsigned int o = 0, b = 0;
                if ((match = KETL_PR_FindStructMember(m->type, name, &o, &b))) {
                    mofs = (unsigned int)m->ofs + o;
                    mbits = (unsigned int)m->bitofs + b;
                }
            }
            if (!match) continue;
            if (found)
                KETL_PR_ParseError(WARN_GENERAL, "multiple members found matching %s.%s", t->name ? t->name : "", name);
            found = match;
            *ofs = mofs;
            *bitofs = mbits;
        }
        if (found) return found;
    }
    return nullptr;
}

// A new pointer type to the given one (not interned).
KETL_type *KETL_PointerTypeTo(KETL_type *type) {
    KETL_type *ptr = KETL_PR_NewType("ptr", ev_pointer, 0);
    ptr->aux_type = type;
    return ptr;
}

// A union named "array" with one nameless member of `count` elements.
KETL_type *KETL_GenArrayType(KETL_type *element, int count) {
    KETL_type *array = KETL_PR_NewType("array", ev_union, 0);
    KETL_param *member = (KETL_param *)ketlHunkAlloc(sizeof(KETL_param));
    member->type = element;
    member->arraysize = count;
    member->paramname = "";
    array->params = member;
    array->num_parms = 1;
    if (element->bits) {
        array->bits = count * element->bits;
        array->size = (count * element->bits + 31) / 32;
    } else {
        array->size = count * element->size;
    }
    array->flags = (uint16_t)((array->flags & ~TYPEFL_ALIGN_MASK) | (element->flags & TYPEFL_ALIGN_MASK));
    return array;
}
