// Primary values: immediates (adjacent strings joined into one constant),
// bracketed vector literals and names: qualified names (Class::member,
// ::global), members and fields of the method's object named bare, "this",
// "super" and "self" in methods, the intrinsic words the call parsers
// recognise, and names declared on the spot when nothing defines them. The
// reference built goes through the postfix chain (postfix.cpp).
#include <cstdio>

#include "parser.h"

namespace {

#define KETL_MAX_JOINEDSTRING 8192   // joined string immediates with their NUL

// Runs the postfix chain on the reference in retbuf (it may already hold it).
KETL_ref *ContinueChain(KETL_ref *retbuf, const KETL_ref &r, int allowarrayassign, int makearraypointers) {
    if (&r != retbuf) *retbuf = r;
    return KETL_PR_ParseRefArrayPointer(retbuf, retbuf, allowarrayassign, makearraypointers);
}

// A union of one nameless member: the record of a fixed-size array type.
const KETL_param *ArrayWrapperMember(const KETL_type *type) {
    if (!type || type->type != ev_union || type->num_parms != 1 || !type->params) return nullptr;
    const KETL_param *m = &type->params[0];
    return m->paramname && *m->paramname ? nullptr : m;
}

const char *NameOf(const KETL_type *type) {
    return type && type->name ? type->name : "";
}

// The run of string immediates at the current token as one constant.
KETL_sref JoinedStrings(void) {
    char buffer[KETL_MAX_JOINEDSTRING];
    size_t length = 0;
    do {
        size_t n = (size_t)pr_immediate_strlen;
        if (length + n + 1 > sizeof(buffer)) KETL_PR_ParseError(ERR_NAMETOOLONG, "string immediate is too long");
        memcpy(buffer + length, pr_immediate_string, n);
        length += n;
        KETL_PR_Lex();
    } while (pr_token_type == tt_immediate && pr_immediate_type && pr_immediate_type->type == ev_string);
    buffer[length] = 0;
    return KETL_MakeStringConstLength(buffer, length + 1);
}

// The immediate at the current token as a pooled constant; the next token is read.
KETL_sref Immediate(void) {
    uint32_t words[3];
    memcpy(words, &pr_immediate, sizeof(words));
    uint64_t wide = (uint64_t)words[0] | ((uint64_t)words[1] << 32);
    KETL_sref value;
    switch (pr_immediate_type ? pr_immediate_type->type : ev_void) {
    case ev_string:
        return JoinedStrings();
    case ev_float:
        value = KETL_MakeFloatConst(pr_immediate._float);
        break;
    case ev_vector:
        value = KETL_MakeVectorConst(pr_immediate.vector[0], pr_immediate.vector[1], pr_immediate.vector[2]);
        break;
    case ev_integer:
        value = KETL_MakeIntConst((int64_t)(int32_t)words[0]);
        break;
    case ev_uint:
        value = KETL_MakeUIntConst(words[0]);
        break;
    case ev_int64:
        value = KETL_MakeInt64Const((int64_t)wide);
        break;
    case ev_uint64:
        value = KETL_MakeUInt64Const(wide);
        break;
    case ev_double: {
        double d;
        memcpy(&d, words, sizeof(d));
        value = KETL_MakeDoubleConst(d);
        break;
    }
    default:
        KETL_PR_ParseError(ERR_NOTCONSTANT, "weird immediate type");
    }
    KETL_PR_Lex();
    return value;
}

// [x, y, z] after its "[": missing components are 0; the alternative
// syntax reads three terms with optional commas.
KETL_sref VectorLiteral(void) {
    KETL_sref x, y, z;
    if (flag_acc) {
        x = KETL_PR_Term(EXPR_STOPATCOMMA);
        KETL_PR_CheckToken(TOK_COMMA);
        y = KETL_PR_Term(EXPR_STOPATCOMMA);
        KETL_PR_CheckToken(TOK_COMMA);
        z = KETL_PR_Term(EXPR_STOPATCOMMA);
    } else {
        x = KETL_PR_Expression(priority_class[16], EXPR_STOPATCOMMA);
        y = KETL_PR_CheckToken(TOK_COMMA) ? KETL_PR_Expression(priority_class[16], EXPR_STOPATCOMMA) : KETL_MakeFloatConst(0);
        z = KETL_PR_CheckToken(TOK_COMMA) ? KETL_PR_Expression(priority_class[16], EXPR_STOPATCOMMA) : KETL_MakeFloatConst(0);
    }
    KETL_PR_Expect(TOK_RBRACKET);
    return KETL_PR_GenerateVector(x, y, z);
}

KETL_sref LookupGlobal(const char *name) {
    return KETL_PR_GetSRef(nullptr, name, nullptr, ALLOCATE_FIND, 0, 0);
}

// The global "self", declared as an entity when nothing declares it.
KETL_sref GlobalSelf(void) {
    KETL_sref self = LookupGlobal("self");
    return self.cast ? self : KETL_PR_GetSRef(type_entity, "self", nullptr, ALLOCATE_CREATE, 0, 0);
}

// "this" of the method being compiled: its own definition, or one made to
// share the storage of the global "self" given (whose reference this takes).
KETL_sref ThisOverSelf(KETL_sref self) {
    KETL_sref existing = KETL_PR_GetSRef(nullptr, "this", pr_scope, ALLOCATE_FIND, 0, 0);
    if (existing.cast) {
        KETL_FreeTemp(self);
        return existing;
    }
    KETL_def *def = KETL_PR_DummyDef(pr_classtype, "this", pr_scope, 0, self.sym, 0, 1,
                                     GETDEF_APPEND | GETDEF_STRIP | GETDEF_CONST);
    if (!def) KETL_PR_ParseError(ERR_INTERNAL, "d.cast == NULL");
    // "this" shares self's storage: its reference is taken before self's goes.
    KETL_sref result = KETL_MakeSRef(def, 0, pr_classtype);
    KETL_FreeTemp(self);
    return result;
}

// Class::member after the "::": an enum member, a class's method or static
// member, or a struct's; Class may be "this", "super" or a value's type.
KETL_sref QualifiedValue(KETL_type *assumeclass, const char *classname) {
    KETL_type *cls;
    if (assumeclass && !strcmp(classname, "super"))
        cls = assumeclass->parentclass;
    else if (assumeclass && !strcmp(classname, "this"))
        cls = assumeclass;
    else
        cls = KETL_TypeForName(classname);
    if (!cls) {
        KETL_sref value = KETL_PR_GetSRef(pr_assumetermtype, classname, pr_assumetermscope, ALLOCATE_FIND, 0, pr_assumetermflags);
        if (!value.cast) KETL_PR_ParseError(ERR_UNKNOWNNAME, "\"%s\" is not a type", classname);
        cls = value.cast;
        KETL_FreeTemp(value);
    }

    const char *member = KETL_PR_ParseName();
    char name[1024];
    KETL_type *last = cls;
    for (KETL_type *t = cls; t; t = t->parentclass) {
        last = t;
        for (AccessorEntry *e = t->accessors; e; e = e->next) {
            if (!e->name || strcmp(e->name, member)) continue;
            if (e->value.cast) {
                KETL_ForceUnFreeDef(e->value.sym);
                return e->value;
            }
            break;
        }
        if (t->type != ev_entity) break;
        snprintf(name, sizeof(name), "%s::%s", NameOf(t), member);
        KETL_sref value = LookupGlobal(name);
        if (value.cast) return value;
        snprintf(name, sizeof(name), "%s::__m%s", NameOf(t), member);
        value = LookupGlobal(name);
        if (value.cast) return value;
    }
    if (cls->type == ev_struct) {
        snprintf(name, sizeof(name), "%s::%s", NameOf(last), member);
        KETL_sref value = LookupGlobal(name);
        if (value.cast) return value;
    }
    KETL_PR_ParseError(ERR_UNKNOWNNAME, "Unknown value \"%s::%s\"", NameOf(cls), member);
}

// A bare name inside a method of a class with a parent: a struct member
// through "this" (built into member, true returned), or a member of the
// class or one of its parents as a global named after it (into value).
bool ImplicitMember(KETL_ref *member, KETL_sref *value, KETL_type *assumeclass, const char *name) {
    unsigned int ofs = 0, bitofs = 0;
    KETL_param *m = nullptr;
    if (assumeclass->type == ev_struct) m = KETL_PR_FindStructMember(assumeclass, name, &ofs, &bitofs);
    if (m && pr_classtype) {
        KETL_def *self = KETL_PR_GetDef(nullptr, "this", pr_scope, ALLOCATE_FIND, 0, 0);
        if (self && self->scope == pr_scope && self->type && self->type->type == ev_pointer &&
            !typecmp(self->type->aux_type, pr_classtype)) {
            KETL_sref base = {self, 0, KETL_PR_PointerType(m->type)};
            KETL_PR_BuildRef(member, REF_DEREF, base, KETL_MakeIntConst(ofs), m->type, 0, (int)bitofs);
            return true;
        }
        if (self) KETL_FreeDef(self);
    }

    char global[2048];
    for (const char *form : {"%s::__m%s", "%s::%s"}) {
        for (KETL_type *t = assumeclass; t; t = t->parentclass) {
            snprintf(global, sizeof(global), form, NameOf(t), name);
            *value = LookupGlobal(global);
            if (value->cast) return false;
        }
    }
    return false;
}

// A name nothing defines: "nil", the intrinsic words, "this" and "super" of
// methods, or a declaration on the spot (with the assumed type, else as a
// variant with a diagnostic). expandmemberfields goes off for a field name
// of a class.
KETL_sref Undeclared(const char *name, KETL_type *assumeclass, int *expandmemberfields) {
    // The words' first characters: most names begin with none of them.
    if (name[0] && strchr("nraeuv._ts", name[0])) {
        if (!strcmp(name, "nil")) return KETL_MakeIntConst(0);
        static const char *const intrinsics[] = {"randomv", "alloca", "entnum", "autocvar", "used_model",
                                                 "used_sound", "va_arg", "...", "_"};
        for (const char *word : intrinsics)
            if (!strcmp(name, word)) return KETL_PR_GetSRef(type_function, name, nullptr, ALLOCATE_CREATE, 0, 0);
        if (!strcmp(name, "random"))
            return KETL_PR_GetSRef(type_floatfunction, name, nullptr, ALLOCATE_CREATE, 0, 0);

        if (keyword_class && !strcmp(name, "this")) {
            if (!pr_classtype) KETL_PR_ParseError(ERR_BADNAME, "Cannot use 'this' outside of an OO function\n");
            KETL_sref self = GlobalSelf();
            self.cast = pr_classtype;
            return self;
        }
        if (keyword_class && !strcmp(name, "super")) {
            if (!assumeclass) KETL_PR_ParseError(ERR_BADNAME, "Cannot use 'super' outside of an OO function\n");
            if (!assumeclass->parentclass)
                KETL_PR_ParseError(ERR_BADNAME, "class %s has no super\n",
                                   NameOf(pr_classtype ? pr_classtype : assumeclass));
            KETL_sref self = GlobalSelf();
            self.cast = assumeclass->parentclass;
            return self;
        }
    }

    if (pr_assumetermtype) {
        KETL_sref value = KETL_PR_GetSRef(pr_assumetermtype, name, pr_assumetermscope, ALLOCATE_CREATE, 0, pr_assumetermflags);
        if (!value.cast) KETL_PR_ParseError(ERR_UNKNOWNNAME, "Unknown value \"%s\"", name);
        return value;
    }
    KETL_sref value = KETL_PR_GetSRef(type_variant, name, pr_scope, ALLOCATE_CREATE, 0, 0);
    if (!*expandmemberfields && assumeclass) {
        const char *cls = NameOf(assumeclass);
        if (!value.cast) KETL_PR_ParseError(ERR_UNKNOWNNAME, "Unknown field \"%s\" in class \"%s\"", name, cls);
        if (assumeclass->parentclass || assumeclass == type_entity) {
            KETL_PR_ParseWarning(ERR_UNKNOWNNAME, "Unknown field \"%s\" in class \"%s\"", name, cls);
        } else {
            KETL_PR_ParseWarning(ERR_UNKNOWNNAME, "Class \"%s\" is not defined, cannot access member \"%s\"", cls, name);
            if (!autoprototype && !autoprototyped)
                KETL_PR_Note(ERR_UNKNOWNNAME, s_filen, pr_source_line, "Consider using #pragma autoproto");
        }
        *expandmemberfields = 0;
        return value;
    }
    if (!value.cast) KETL_PR_ParseError(ERR_UNKNOWNNAME, "Unknown value \"%s\"", name);
    KETL_PR_ParseWarning(ERR_UNKNOWNNAME, "Unknown value \"%s\".", name);
    return value;
}

// A bare field name inside a method: that field of the method's object.
KETL_ref *MemberField(KETL_ref *refbuf, KETL_sref field, KETL_type *assumeclass, int allowarrayassign,
                      int makearraypointers) {
    KETL_sref object = assumeclass ? ThisOverSelf(GlobalSelf()) : GlobalSelf();
    KETL_sref index;
    if (field.sym && field.sym->arraysize > 0) {
        KETL_ref whole, buf;
        KETL_PR_BuildRef(&whole, REF_DECAY, field, nullsref, KETL_PR_PointerType(field.cast), 0, 0);
        whole.arraysize = field.sym->arraysize;
        index = KETL_RefToDef(ContinueChain(&buf, whole, allowarrayassign, makearraypointers), true);
    } else {
        index = KETL_PR_ParseArrayPointer(field, allowarrayassign, makearraypointers);
    }
    KETL_type *fieldtype = index.cast && index.cast->type == ev_field ? index.cast : field.cast;
    KETL_ref ref;
    KETL_PR_BuildRef(&ref, REF_FIELD, object, index, fieldtype->aux_type, 0, 0);
    return ContinueChain(refbuf, ref, allowarrayassign, makearraypointers);
}

}  // namespace

KETL_ref *KETL_PR_ParseRefValue(KETL_ref *refbuf, KETL_type *assumeclass, int allowarrayassign,
                                int expandmemberfields, int makearraypointers) {
    KETL_sref value = nullsref;
    const char *name = nullptr;
    char namebuffer[KETL_NAMEBUFFER];
    unsigned int namehash = 0;
    if (pr_token_type == tt_immediate) {
        value = Immediate();
    } else if (KETL_PR_CheckToken(TOK_LBRACKET)) {
        value = VectorLiteral();
    } else {
        if (KETL_PR_CheckToken(TOK_SCOPE)) {
            assumeclass = nullptr;
            expandmemberfields = 0;
        }
        name = KETL_PR_ParseNameInto(namebuffer, &namehash);
        if (KETL_PR_CheckToken(TOK_SCOPE)) {
            value = QualifiedValue(assumeclass, name);
            expandmemberfields = 0;
            name = nullptr;   // self::x is no "self"
        } else {
            if (assumeclass && assumeclass->parentclass) {
                KETL_ref member;
                if (ImplicitMember(&member, &value, assumeclass, name))
                    return ContinueChain(refbuf, member, allowarrayassign, makearraypointers);
            }
            if (!value.cast) value = KETL_PR_GetSRefHashed(nullptr, name, namehash, pr_scope, ALLOCATE_FIND, 0, 0);
            if (!value.cast) value = Undeclared(name, assumeclass, &expandmemberfields);
        }
    }

    KETL_def *def = value.sym;
    if (def) def->flags |= DEFF_USED;
    if (assumeclass && pr_classtype && name && !strcmp(name, "self")) {
        value = ThisOverSelf(value);
        def = value.sym;
        KETL_PR_ParseWarning(WARN_SELFINMETHOD, "'self' used inside OO function, use 'this'.");
    }
    KETL_type *type = value.cast;
    if (!type) KETL_PR_ParseError(ERR_INTERNAL, "d.cast == NULL");

    if (pr_classtype && expandmemberfields && type->type == ev_field)
        return MemberField(refbuf, value, assumeclass, allowarrayassign, makearraypointers);

    KETL_ref ref;
    const KETL_param *wrapped = nullptr;
    bool readonly = !def || def->constant || def->temp;
    if (def && def->arraysize > 0) {
        KETL_PR_BuildRef(&ref, REF_DECAY, value, nullsref, KETL_PR_PointerType(type), readonly, 0);
        ref.arraysize = def->arraysize;
        KETL_ref *r = ContinueChain(refbuf, ref, allowarrayassign, makearraypointers);
        // An array named alone is its first element in the old compilers' way.
        if (r->kind == REF_DECAY && flag_brokenarrays && r->cast && r->cast->aux_type) {
            r->kind = REF_PLAIN;
            r->cast = r->cast->aux_type;
        }
        return r;
    }
    if ((wrapped = ArrayWrapperMember(type))) {
        KETL_PR_BuildRef(&ref, REF_DECAY, value, nullsref, KETL_PR_PointerType(wrapped->type), readonly, 0);
        ref.arraysize = wrapped->arraysize;
    } else if (def && (def->flags & DEFF_ARRAYPOINTER)) {
        // The definition holds the address of its value.
        KETL_type *pointee = type->aux_type ? type->aux_type : type;
        if ((wrapped = ArrayWrapperMember(pointee))) {
            KETL_PR_BuildRef(&ref, REF_DECAY_INDIRECT, value, nullsref, KETL_PR_PointerType(wrapped->type), 0, 0);
            ref.arraysize = wrapped->arraysize;
        } else {
            KETL_PR_BuildRef(&ref, REF_DEREF, value, nullsref, pointee, 0, 0);
            ref.arraysize = 0;
        }
    } else {
        KETL_DefToRef(refbuf, value);
        return ContinueChain(refbuf, *refbuf, allowarrayassign, makearraypointers);
    }
    return ContinueChain(refbuf, ref, allowarrayassign, makearraypointers);
}

KETL_sref KETL_PR_ParseValue(KETL_type *assumeclass, int allowarrayassign, int expandmemberfields,
                             int makearraypointers) {
    KETL_ref buf;
    return KETL_RefToDef(KETL_PR_ParseRefValue(&buf, assumeclass, allowarrayassign, expandmemberfields,
                                               makearraypointers),
                         true);
}
