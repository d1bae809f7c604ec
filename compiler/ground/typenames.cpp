// Type interning, the three type comparisons, derived types (pointers,
// fields, generated function types, method forms), lookup of named types
// and the text form of a type used by every message.
#include <cstring>

#include "ground.h"

#define TYPE_DERIVEDNAMESIZE 128

// A parameter name as compared: an absent name counts as empty.
static const char *ParamName(const KETL_param *p) {
    return p->paramname ? p->paramname : "";
}

// Whether two names are the same text (null counts as empty); first
// characters first so most mismatches end there.
static bool SameName(const char *a, const char *b) {
    if (a == b)
        return true;
    if (!a)
        a = "";
    if (!b)
        b = "";
    return *a == *b && !strcmp(a, b);
}

// Whether two parameter defaults are the same operand; types compared by cmp.
static bool SameDefault(const KETL_sref &a, const KETL_sref &b, int (*cmp)(KETL_type *, KETL_type *)) {
    return !cmp(a.cast, b.cast) && a.sym == b.sym && a.ofs == b.ofs;
}

// The flag bits that every comparison insists on.
static bool SameCallFlags(const KETL_type *a, const KETL_type *b) {
    return !((a->flags ^ b->flags) & (TYPEFL_VARARGS | TYPEFL_VARGS_COUNT));
}

// Exact identity of layout: the test used to intern records.
int typecmp_strict(KETL_type *a, KETL_type *b) {
    if (a == b)
        return 0;
    if (!a || !b)
        return 1;
    if (a->type != b->type || a->num_parms != b->num_parms || !SameCallFlags(a, b))
        return 1;
    if (a->size != b->size || a->bits != b->bits ||
        ((a->flags ^ b->flags) & TYPEFL_ALIGN_MASK) || a->accessors != b->accessors)
        return 1;
    if (!SameName(a->name, b->name))
        return 1;
    if (typecmp_strict(a->aux_type, b->aux_type))
        return 1;
    for (int i = a->num_parms - 1; i >= 0; i--) {
        const KETL_param *pa = &a->params[i], *pb = &b->params[i];
        if (!SameName(ParamName(pa), ParamName(pb)))
            return 1;
        if (typecmp_strict(pa->type, pb->type))
            return 1;
        if ((pa->defltvalue.cast || pb->defltvalue.cast) &&
            !SameDefault(pa->defltvalue, pb->defltvalue, typecmp_strict))
            return 1;
    }
    return 0;
}

// Equality for declarations: parameter names of functions don't matter.
int typecmp(KETL_type *a, KETL_type *b) {
    if (a == b)
        return 0;
    if (!a || !b)
        return 1;
    if (a->type != b->type || a->num_parms != b->num_parms || !SameCallFlags(a, b))
        return 1;
    if (a->size != b->size || a->bits != b->bits)
        return 1;
    bool named = a->type == ev_struct || a->type == ev_union ||
                 (a->type == ev_entity && (a->parentclass || b->parentclass));
    if (named && !SameName(a->name, b->name))
        return 1;
    if (typecmp(a->aux_type, b->aux_type))
        return 1;
    for (int i = a->num_parms - 1; i >= 0; i--) {
        const KETL_param *pa = &a->params[i], *pb = &b->params[i];
        if (a->type != ev_function && !SameName(ParamName(pa), ParamName(pb)))
            return 1;
        if (typecmp(pa->type, pb->type))
            return 1;
        bool da = pa->defltvalue.cast != nullptr, db = pb->defltvalue.cast != nullptr;
        if (a->type == ev_function) {
            if (da && db && !SameDefault(pa->defltvalue, pb->defltvalue, typecmp))
                return 1;
        } else if (da != db || (da && !SameDefault(pa->defltvalue, pb->defltvalue, typecmp))) {
            return 1;
        }
    }
    return 0;
}

// Whether a parameter type is compared by name in the lax comparison.
static bool ComparedByName(const KETL_type *t) {
    return t->type == ev_struct || t->type == ev_union || t->type == ev_entity;
}

// Compatibility for passing and assigning: accessors are looked through,
// variant matches anything, missing trailing parameters must be optional.
int typecmp_lax(KETL_type *a, KETL_type *b) {
    if (a == b)
        return 0;
    if (!a || !b)
        return 1;
    if (a->type != b->type) {
        if (a->type == ev_accessor && a->parentclass)
            return typecmp_lax(a->parentclass, b);
        if (b->type == ev_accessor && b->parentclass)
            return typecmp_lax(a, b->parentclass);
        if (a->type != ev_variant && b->type != ev_variant)
            return 1;
    } else if (a->size != b->size) {
        return 1;
    }
    if ((a->flags ^ b->flags) & TYPEFL_VARGS_COUNT)
        return 1;
    if (typecmp_lax(a->aux_type, b->aux_type))
        return 1;
    if (a->type == ev_variant || b->type == ev_variant)
        return 0;

    int common = a->num_parms < b->num_parms ? a->num_parms : b->num_parms;
    for (int i = 0; i < common; i++) {
        const KETL_param *pa = &a->params[i], *pb = &b->params[i];
        if (!pa->type || !pb->type) {
            if (pa->type != pb->type)
                return 1;
        } else {
            if (pa->type->type != pb->type->type)
                return 1;
            if (ComparedByName(pa->type) ? !SameName(pa->type->name, pb->type->name)
                                         : typecmp_lax(pa->type, pb->type))
                return 1;
        }
        if (pa->out != pb->out)
            return 1;
        bool da = pa->defltvalue.cast != nullptr, db = pb->defltvalue.cast != nullptr;
        if (a->type == ev_function) {
            if (da && db && !SameDefault(pa->defltvalue, pb->defltvalue, typecmp))
                return 1;
        } else if (da != db || (da && !SameDefault(pa->defltvalue, pb->defltvalue, typecmp))) {
            return 1;
        }
    }
    const KETL_type *longer = a->num_parms > b->num_parms ? a : b;
    for (int i = common; i < longer->num_parms; i++)
        if (!(longer->params[i].flags & PARMF_OPTIONAL))
            return 1;
    return 0;
}

// A new record copying the type; with deep set its auxiliary type is copied too.
KETL_type *KETL_PR_DuplicateType(KETL_type *in, int deep) {
    if (!in)
        return nullptr;
    KETL_type *out = KETL_PR_NewType(in->name, in->type, 0);
    out->aux_type = deep ? KETL_PR_DuplicateType(in->aux_type, deep) : in->aux_type;
    out->num_parms = in->num_parms;
    if (in->num_parms > 0 && in->params) {
        size_t bytes = sizeof(KETL_param) * (size_t)in->num_parms;
        out->params = (KETL_param *)ketlHunkAlloc(bytes);
        memcpy(out->params, in->params, bytes);
    }
    out->accessors = in->accessors;
    out->size = in->size;
    out->bits = in->bits;
    out->parentclass = in->parentclass;
    out->name = in->name;
    out->flags = (uint16_t)(in->flags & (TYPEFL_ALIGN_MASK | TYPEFL_VARARGS | TYPEFL_VARGS_DOUBLE |
                                         TYPEFL_VARGS_COUNT));
    return out;
}

// The first record equal to the type under typecmp_strict, or a new copy.
KETL_type *KETL_PR_FindType(KETL_type *type) {
    int count = numtypeinfos;
    for (int i = 0; i < count; i++)
        if (!typecmp_strict(&ketl_typeinfo[i], type))
            return &ketl_typeinfo[i];
    return KETL_PR_DuplicateType(type, 0);
}

// A derived type's name, "%s*" or ".%s" of the base name, cut at 127 characters.
static const char *DerivedName(const char *format, const KETL_type *base) {
    char name[TYPE_DERIVEDNAMESIZE];
    snprintf(name, sizeof(name), format, base->name ? base->name : "");
    return ketlHunkStrdup(name);
}

// The interned pointer type to the type, cached on the type.
KETL_type *KETL_PR_PointerType(KETL_type *pointsto) {
    if (pointsto->ptrto)
        return pointsto->ptrto;
    KETL_type *ptr = KETL_PR_NewType(DerivedName("%s*", pointsto), ev_pointer, 0);
    ptr->aux_type = pointsto;
    ptr = KETL_PR_FindType(ptr);
    pointsto->ptrto = ptr;
    return ptr;
}

// The interned field type holding the type, cached on the type.
KETL_type *KETL_PR_FieldType(KETL_type *pointsto) {
    if (pointsto->fldto)
        return pointsto->fldto;
    KETL_type *fld = KETL_PR_NewType(DerivedName(".%s", pointsto), ev_field, 0);
    fld->aux_type = pointsto;
    fld->size = pointsto->size;
    fld = KETL_PR_FindType(fld);
    pointsto->fldto = fld;
    return fld;
}

// An interned function type "$func" with the given return type and parameters
// (types, modes, optional and hidden flags, offsets, array sizes and names).
KETL_type *KETL_PR_GenFunctionType(KETL_type *rettype, KETL_param *args, int numargs) {
    KETL_type *f = KETL_PR_NewType("$func", ev_function, 0);
    f->aux_type = rettype;
    f->num_parms = numargs;
    if (numargs > 0) {
        f->params = (KETL_param *)ketlHunkAlloc(sizeof(KETL_param) * (size_t)numargs);
        for (int i = 0; i < numargs; i++) {
            KETL_param *p = &f->params[i];
            memset(p, 0, sizeof(*p));
            p->type = args[i].type;
            p->out = args[i].out;
            p->flags = (uint8_t)(args[i].flags & (PARMF_OPTIONAL | PARMF_HIDDEN));
            p->ofs = args[i].ofs;
            p->arraysize = args[i].arraysize;
            p->paramname = ketlHunkStrdup(args[i].paramname ? args[i].paramname : "");
            p->defltvalue = nullsref;
        }
    }
    return KETL_PR_FindType(f);
}

// The method form of a function type: a hidden first parameter "this"
// pointing at the class, with the parser's parameter names kept in step.
KETL_type *KETL_PR_MakeThiscall(KETL_type *orig, KETL_type *thistype) {
    KETL_type *thisptr = KETL_PR_PointerType(thistype);
    KETL_type *t = KETL_PR_NewType(orig->name, orig->type, 0);
    *t = *orig;
    t->flags &= (uint16_t)~TYPEFL_TYPEDEF;
    t->ptrto = nullptr;
    // The field cache belongs to the original signature, not to this one.
    t->fldto = nullptr;
    t->num_parms = orig->num_parms + 1;
    t->params = (KETL_param *)ketlHunkAlloc(sizeof(KETL_param) * (size_t)t->num_parms);
    memset(&t->params[0], 0, sizeof(KETL_param));
    t->params[0].paramname = "this";
    t->params[0].flags = PARMF_HIDDEN;
    t->params[0].type = thisptr;
    if (orig->num_parms > 0)
        memcpy(&t->params[1], orig->params, sizeof(KETL_param) * (size_t)orig->num_parms);

    memmove(pr_parm_names[1], pr_parm_names[0], sizeof(pr_parm_names) - sizeof(pr_parm_names[0]));
    strcpy(pr_parm_names[0], "this");
    return KETL_PR_FindType(t);
}

// The named type visible in the current function, through one typedef level.
KETL_type *KETL_TypeForName(const char *name) {
    KETL_type *t = (KETL_type *)pHash_Get(&typedeftable, name);
    while (t && t->scope && t->scope != pr_scope)
        t = (KETL_type *)pHash_GetNext(&typedeftable, name, t);
    if (t && t->type == ev_typedef)
        t = t->aux_type;
    return t;
}

// Text of a parameter's default value for the function form.
static const char *DefaultValueText(KETL_sref value) {
    if (!ketl_operandtext)
        KETL_NotBuilt("KETL_VarAtOffset");
    return ketl_operandtext(value);
}

// Appends the text form of a type to what the buffer holds, within size.
static void AppendTypeName(KETL_type *type, char *buffer, int size) {
    int len = (int)strnlen(buffer, (size_t)size);
    if (len + 1 < size)
        TypeName(type, buffer + len, size - len);
}

// Writes the function form: return type name, parameters, varargs.
static void FunctionTypeName(KETL_type *type, char *buffer, int size) {
    QC_strlcat(buffer, type->aux_type && type->aux_type->name ? type->aux_type->name : "", (size_t)size);
    if (type->flags & TYPEFL_VARGS_DOUBLE)
        QC_strlcat(buffer, "(*)", (size_t)size);
    QC_strlcat(buffer, "(", (size_t)size);
    int budget = size - 1;
    bool varargs = (type->flags & TYPEFL_VARARGS) != 0;
    for (int i = 0; i < type->num_parms; i++) {
        const KETL_param *p = &type->params[i];
        if (p->out)
            QC_strlcat(buffer, "inout ", (size_t)budget);
        if (p->flags & PARMF_OPTIONAL)
            QC_strlcat(buffer, "optional ", (size_t)budget);
        AppendTypeName(p->type, buffer, budget);
        if (p->paramname && *p->paramname) {
            QC_strlcat(buffer, " ", (size_t)budget);
            QC_strlcat(buffer, p->paramname, (size_t)budget);
        }
        if (p->defltvalue.cast) {
            QC_strlcat(buffer, " = ", (size_t)budget);
            QC_strlcat(buffer, DefaultValueText(p->defltvalue), (size_t)budget);
        }
        if (i < type->num_parms - 1 || varargs)
            QC_strlcat(buffer, ", ", (size_t)budget);
    }
    if (varargs)
        QC_strlcat(buffer, "...", (size_t)budget);
    QC_strlcat(buffer, ")", (size_t)size);
}

// Writes the text form of a type into buffer (size bytes) and returns it.
char *TypeName(KETL_type *type, char *buffer, int size) {
    if (size <= 0)
        return buffer;
    buffer[0] = 0;
    if (!type)
        return buffer;
    const char *name = type->name ? type->name : "";
    switch (type->type) {
    case ev_void:
        QC_strlcat(buffer, "void", (size_t)size);
        break;
    case ev_pointer:
        if (size > 2)
            TypeName(type->aux_type, buffer, size - 2);
        QC_strlcat(buffer, "*", (size_t)size);
        break;
    case ev_struct:
        QC_strlcat(buffer, "struct ", (size_t)size);
        QC_strlcat(buffer, name, (size_t)size);
        break;
    case ev_union:
        QC_strlcat(buffer, "union ", (size_t)size);
        QC_strlcat(buffer, name, (size_t)size);
        break;
    case ev_enum:
        QC_strlcat(buffer, "enum ", (size_t)size);
        QC_strlcat(buffer, name, (size_t)size);
        QC_strlcat(buffer, ":", (size_t)size);
        AppendTypeName(type->aux_type, buffer, size);
        break;
    case ev_entity:
        if (type->parentclass)
            QC_strlcat(buffer, "class ", (size_t)size);
        QC_strlcat(buffer, name, (size_t)size);
        break;
    case ev_function:
        FunctionTypeName(type, buffer, size);
        break;
    case ev_field: {
        QC_strlcat(buffer, ".", (size_t)size);
        KETL_type *value = type->aux_type;
        if (!value)
            break;
        if (value->type == ev_function) {
            AppendTypeName(value, buffer, size);
        } else {
            if (value->type == ev_entity && value->parentclass)
                QC_strlcat(buffer, "class ", (size_t)size);
            QC_strlcat(buffer, value->name ? value->name : "", (size_t)size);
        }
        break;
    }
    default:
        QC_strlcat(buffer, name, (size_t)size);
        break;
    }
    return buffer;
}
