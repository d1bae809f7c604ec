// Call arguments: what is called and on which object, the argument list
// matched against the parameters (defaults, the "#" pass-through, converted
// types, vararg rules), constant vectors passed by temporaries, early reads
// of accessors and array elements, the file names that precache and sound
// calls name, and the call itself through the code generator.
#include <cstring>
#include <vector>

#include "parser.h"

namespace {

int TopLevel() {
    return priority_class[16];
}

bool IsKind(const KETL_type *t, int kind) {
    return t && t->type == kind;
}

// The block of a precache call: its name's digit at the position, 1 to 9,
// else 1.
int BlockDigit(const char *name, size_t position) {
    if (strlen(name) <= position) return 1;
    char c = name[position];
    return c >= '1' && c <= '9' ? c - '0' : 1;
}

enum { PRECACHE_SOUND, PRECACHE_MODEL, PRECACHE_TEXTURE };

// Records a precached name in its list. A name met again keeps the earlier
// record; sounds move to the smaller block, models take one when they had none.
void RecordPrecache(int list, const char *text, int block) {
    if (!*text) return;
    KETL_precache *table = list == PRECACHE_SOUND ? precache_sound : list == PRECACHE_MODEL ? precache_model
                                                                                           : precache_texture;
    int &count = list == PRECACHE_SOUND ? numsounds : list == PRECACHE_MODEL ? nummodels : numtextures;
    int found = KETL_FindPrecache(table, count, text);
    if (found >= 0) {
        KETL_precache &p = table[found];
        if (list == PRECACHE_SOUND && (!p.block || block < p.block)) p.block = block;
        if (list == PRECACHE_MODEL && !p.block) p.block = block;
        return;
    }
    if (strchr(text, '\\'))
        KETL_PR_ParseWarning(WARN_BACKSLASHPATH, "backslashes in path names are non-portable - %s", text);
    if (count >= MAX_PRECACHE) return;
    // A cut name would name another file.
    if (strlen(text) >= sizeof(table[0].name)) {
        KETL_PR_ParseWarning(WARN_TOOLONG, "precache name too long (at most %i characters), not recorded - %s",
                             (int)sizeof(table[0].name) - 1, text);
        return;
    }
    KETL_precache &p = table[count++];
    memset(&p, 0, sizeof(p));
    QC_strlcpy(p.name, text, sizeof(p.name));
    p.block = block;
    if (list != PRECACHE_TEXTURE) {
        p.line = pr_source_line;
        p.filename = s_filen;
    }
}

// A constant string argument of a precache or sound call.
void TrackPrecache(const char *func, int position, const char *text) {
    if (position == 0 && !strncmp(func, "precache_", 9)) {
        const char *kind = func + 9;
        if (!strncmp(kind, "sound", 5))
            RecordPrecache(PRECACHE_SOUND, text, BlockDigit(func, 14));
        else if (!strncmp(kind, "model", 5))
            RecordPrecache(PRECACHE_MODEL, text, BlockDigit(func, 14));
        else if (!strncmp(kind, "texture", 7))
            RecordPrecache(PRECACHE_TEXTURE, text, BlockDigit(func, 16));
        else if (!strncmp(kind, "file", 4))
            KETL_PrecacheFile(text, strlen(func) > 13 ? func[13] : 0);
    } else if (position == 1 && !strcmp(func, "setmodel")) {
        KETL_SetModel(text);
    } else if (position == 1 && !strcmp(func, "localsound")) {
        KETL_SoundUsed(text);
    } else if (position == 2 && !strcmp(func, "sound")) {
        KETL_SoundUsed(text);
    }
}

// A constant vector argument as a temporary filled component by component.
void VectorThroughTemp(KETL_ref *arg, const uint32_t *value) {
    KETL_sref temp = KETL_GetTemp(type_vector);
    for (int c = 0; c < 3; c++) {
        float f;
        memcpy(&f, &value[c], sizeof(f));
        KETL_sref component = KETL_MakeFloatConst(f);
        if (component.sym) component.sym->flags |= DEFF_USED;
        KETL_PR_SimpleStatement(&pr_opcodes[OP_STORE_F], component, KETL_sref{temp.sym, temp.ofs + c, type_float},
                                nullsref, 0);
        KETL_FreeTemp(component);
    }
    KETL_FreeTemp(arg->base);
    KETL_PR_BuildRef(arg, REF_PLAIN, temp, nullsref, type_vector, 1, 0);
}

// Whether an array element with a variable index is better read before the
// call than from inside the argument copy.
bool ReadElementFirst(const KETL_ref *arg) {
    if (KETL_OPCodeValid(OP_LOADA_F)) return false;
    KETL_def *array = arg->base.sym;
    if (array && (array->flags & DEFF_LENGTHPREFIX) && KETL_OPCodeValid(OP_FETCH_GBL_F)) return false;
    KETL_type *element = arg->cast, *whole = array ? array->type : nullptr;
    if (IsKind(arg->index.cast, ev_float) && element && whole && element->type == whole->type) return true;
    if (!KETL_OPCodeValid(OP_GLOAD_F)) return true;
    return array && array->temp;
}

void ReadAsValue(KETL_ref *arg, KETL_type *cast) {
    KETL_sref value = KETL_RefToDef(arg, true);
    KETL_PR_BuildRef(arg, REF_PLAIN, value, nullsref, cast ? cast : value.cast, 1, 0);
}

}  // namespace

KETL_sref *KETL_PR_ParseFunctionCall(KETL_sref *out, KETL_ref *funcref) {
    // The object a method is called on becomes self for the call.
    KETL_sref newself = nullsref;
    char refname[KETL_REFNAME_SIZE];
    if (funcref->kind == REF_FIELD && strstr(KETL_GetSRefName(funcref->index.sym, funcref->index.cast), "::")) {
        newself = funcref->base;
        KETL_UnFreeTemp(newself);
    } else if (funcref->kind == REF_MEMBER) {
        newself = funcref->index;
        KETL_UnFreeTemp(newself);
    }

    // The times-called count goes up in the code generator's call.
    KETL_sref func = KETL_RefToDef(funcref, true);
    KETL_type *type = func.cast;
    if (IsKind(type, ev_variant)) {
        // Anything callable: returns a variant, takes any arguments.
        type->aux_type = type_variant;
    } else if (!IsKind(type, ev_function)) {
        KETL_PR_ParseErrorPrintSRef(ERR_NOTAFUNCTION, func, "not a function");
    }
    const char *name = KETL_GetSRefName(func.sym, func.cast);

    if (!newself.cast) {
        if (IsKind(type, ev_function) && KETL_PR_ParseIntrinsicCall(out, func)) return out;
        // A precache_file of a name in "main" records the name and calls nothing.
        if (opt_precache_file && !strncmp(name, "precache_file", 13) && pr_token_type == tt_immediate &&
            pr_immediate_type == type_string && pr_scope && pr_scope->name && !strcmp(pr_scope->name, "main")) {
            char *text = ketlHunkStrdup(pr_immediate_string);
            optres_precache_file += (int)strlen(text);
            KETL_PR_Lex();
            KETL_PR_Expect(TOK_RPAREN);
            KETL_PrecacheFile(text, strlen(name) > 13 ? name[13] : 0);
            KETL_FreeTemp(func);
            *out = KETL_MakeFloatConst(0);
            return out;
        }
    }

    bool variant = IsKind(type, ev_variant);
    int params = variant ? 0 : type->num_parms;
    bool varargs = variant || (type->flags & TYPEFL_VARARGS);
    std::vector<KETL_ref> args;
    args.reserve(8);

    if (!KETL_PR_CheckToken(TOK_RPAREN)) {
        for (int i = 0;; i++) {
            KETL_type *ptype = i < params ? type->params[i].type : nullptr;
            if (i == KETL_MAX_CALLARGS)
                KETL_PR_ParseErrorPrintSRef(ERR_TOOMANYPARAMS, func, "More than %i parameters", KETL_MAX_CALLARGS);

            KETL_ref arg;
            if (KETL_PR_CheckToken(TOK_HASH)) {
                // The parameter global's current content, passed on untouched.
                KETL_sref slot = KETL_PR_ParmSlot(i);
                KETL_ForceUnFreeDef(slot.sym);
                slot.cast = ptype ? ptype : type_variant;
                KETL_PR_BuildRef(&arg, REF_PLAIN, slot, nullsref, slot.cast, 1, 0);
            } else if (i < params && (KETL_PR_PeekToken(TOK_COMMA) || KETL_PR_PeekToken(TOK_RPAREN))) {
                KETL_sref dflt = type->params[i].defltvalue;
                if (!dflt.cast)
                    KETL_PR_ParseErrorPrintSRef(ERR_MISSINGVALUE, func, "Default value not specified for implicit argument %i",
                                                i + 1);
                KETL_ForceUnFreeDef(dflt.sym);
                KETL_DefToRef(&arg, dflt);
            } else {
                KETL_ref record;
                arg = *KETL_PR_RefExpression(&record, TopLevel(), EXPR_STOPATCOMMA);
            }

            if (i >= 8 && varargs && !(type->flags & TYPEFL_VARGS_COUNT)) {
                KETL_PR_ParseWarning(WARN_TOOMANYVARARGS, "More than %i parameters on varargs function", 8);
                KETL_PR_ParsePrintSRef(WARN_TOOMANYVARARGS, func);
            } else if (!varargs && i >= params) {
                KETL_PR_ParseWarning(WARN_TOOMANYPARAMS, "too many parameters on call to %s, argument %s will be ignored",
                                     name, KETL_GetRefName(&arg, refname));
                KETL_PR_ParsePrintSRef(WARN_TOOMANYPARAMS, func);
            }

            if (opt_vectorcalls && arg.kind == REF_PLAIN && arg.readonly && arg.cast == type_vector && !arg.postinc) {
                if (const uint32_t *value = KETL_SRef_EvalConst(arg.base)) VectorThroughTemp(&arg, value);
            }

            bool converted = false;
            if (ptype && typecmp(arg.cast, ptype)) {
                KETL_sref value = KETL_EvaluateCast(KETL_RefToDef(&arg, true), ptype, true);
                KETL_PR_BuildRef(&arg, REF_PLAIN, value, nullsref, ptype, 1, 0);
                converted = true;
            } else if (!ptype && IsKind(arg.cast, ev_float) && (type->flags & TYPEFL_VARGS_DOUBLE)) {
                KETL_sref value = KETL_EvaluateCast(KETL_RefToDef(&arg, true), type_double, true);
                KETL_PR_BuildRef(&arg, REF_PLAIN, value, nullsref, type_double, 1, 0);
                converted = true;
            }
            if (!converted) {
                if (arg.kind == REF_ACCESSOR)
                    ReadAsValue(&arg, ptype);
                else if (arg.kind == REF_ARRAY && arg.index.cast && !KETL_SRef_EvalConst(arg.index) &&
                         ReadElementFirst(&arg))
                    ReadAsValue(&arg, ptype);
            }
            args.push_back(arg);

            if (arg.kind == REF_PLAIN && IsKind(arg.cast, ev_string) && arg.base.sym && arg.base.sym->constant) {
                if (const char *text = KETL_SRef_EvalStringConst(arg.base)) TrackPrecache(name, i, text);
            }
            if (!KETL_PR_CheckToken(TOK_COMMA)) break;
        }
        KETL_PR_Expect(TOK_RPAREN);
    }

    // Parameters left out take their defaults, up to the first optional one.
    for (int i = (int)args.size(); i < params; i++) {
        const KETL_param &p = type->params[i];
        if (p.flags & PARMF_OPTIONAL) break;
        if (!p.defltvalue.cast) {
            if (p.paramname && *p.paramname)
                KETL_PR_ParseWarning(WARN_TOOFEWPARAMS, "too few parameters on call to %s, %s will be UNDEFINED", name,
                                     p.paramname);
            else
                KETL_PR_ParseWarning(WARN_TOOFEWPARAMS, "too few parameters on call to %s", name);
            KETL_PR_ParsePrintSRef(WARN_TOOFEWPARAMS, func);
            break;
        }
        KETL_ForceUnFreeDef(p.defltvalue.sym);
        KETL_ref arg;
        KETL_DefToRef(&arg, p.defltvalue);
        args.push_back(arg);
    }

    *out = KETL_PR_GenerateFunctionCallRef(newself, func, args.empty() ? nullptr : args.data(), (int)args.size());
    return out;
}
