// Entity classes after "class": a named entity type with a parent class.
// Data members and virtual methods become entity fields, pooled by basic
// kind: each kind has one root field ("::*float", "::*vector", ...) whose
// slots ("::float[0]", ...) every class shares, so that classes unrelated
// by inheritance reuse the same entity fields while a derived class goes on
// after its parents' slots. Non-virtual methods, static members and the
// default bodies of virtual methods are globals named "Class::member";
// every class gets its spawn function "spawnfunc_Class", whose body the
// code generator builds.
#include <algorithm>
#include <vector>

#include "parser.h"

namespace {

// pr_classtype names the class while one member body or initialiser is
// read, and is null again however the read ends.
struct MemberScope {
    explicit MemberScope(KETL_type *cls) { pr_classtype = cls; }
    ~MemberScope() { pr_classtype = nullptr; }
    MemberScope(const MemberScope &) = delete;
    MemberScope &operator=(const MemberScope &) = delete;
};

const char *NameOf(const KETL_type *type) {
    return type && type->name ? type->name : "";
}

// The basic type of each kind that entity fields can hold; null for the
// kinds that have none.
KETL_type *BasicType(int kind) {
    switch (kind) {
    case ev_void: return type_void;
    case ev_string: return type_string;
    case ev_float: return type_float;
    case ev_vector: return type_vector;
    case ev_entity: return type_entity;
    case ev_field: return type_field;
    case ev_function: return type_function;
    case ev_pointer: return type_pointer;
    case ev_integer: return type_integer;
    case ev_uint: return type_uint;
    case ev_int64: return type_int64;
    case ev_uint64: return type_uint64;
    case ev_double: return type_double;
    case ev_variant: return type_variant;
    default: return nullptr;
    }
}

// A global definition of that name, or null (no reference kept).
KETL_def *LookupGlobal(const char *name) {
    KETL_def *def = KETL_PR_GetDef(nullptr, name, nullptr, ALLOCATE_FIND, 0, 0);
    if (def) KETL_FreeDef(def);
    return def;
}

// The "Class::member" name of an implementation, in the hunk.
const char *Qualified(const char *cls, const char *member) {
    char name[2048];
    snprintf(name, sizeof(name), "%s::%s", cls, member);
    return ketlHunkStrdup(name);
}

// What one statement of a class body declared before its type.
struct Qualifiers {
    bool isvirtual = false, isnonvirtual = false, isstatic = false, isconst = false, isvar = false;
    bool ignored = false, isinline = false, get = false, set = false;
};

// The kind root of a basic kind, made on first use.
KETL_def *KindRoot(int kind) {
    char name[2048];
    snprintf(name, sizeof(name), "::*%s", basictypenames[kind]);
    if (KETL_def *root = LookupGlobal(name)) return root;
    KETL_def *root = KETL_PR_GetDef(KETL_PR_FieldType(BasicType(kind)), ketlHunkStrdup(name), nullptr, ALLOCATE_UNIQUE, 0,
                                    GETDEF_CONST | GETDEF_USED | GETDEF_NOSTORAGE);
    if (!root) KETL_PR_ParseError(ERR_INTERNAL, "%s could not be defined", name);
    root->flags |= DEFF_USED | DEFF_KEPT;
    KETL_FreeDef(root);
    return root;
}

// The member records of one body and where their offsets come from.
struct ClassBody {
    KETL_type *cls;
    std::vector<KETL_param> members;
    std::vector<bool> pure;
};

// The word offset of a data member or virtual method in its kind's run:
// that of a member of the same kind and name in the class or an ancestor,
// else past the furthest slot of the kind seen there. Sets *shared when an
// existing member gives it.
int ChooseOffset(ClassBody *body, const KETL_param &member, bool *shared) {
    int kind = member.type->type;
    int end = 0;
    *shared = false;
    auto consider = [&](const KETL_param &other, const KETL_type *owner) -> bool {
        if (!other.type || other.type->type != kind) return false;
        if (other.paramname && !strcmp(other.paramname, member.paramname)) {
            if (typecmp(other.type, member.type)) {
                char mine[256], theirs[256];
                TypeName(member.type, mine, sizeof(mine));
                TypeName(other.type, theirs, sizeof(theirs));
                KETL_PR_ParseError(WARN_GENERAL, "%s defined as %s in %s, but %s in %s\n", member.paramname, mine,
                                   NameOf(body->cls), theirs, NameOf(owner));
            }
            *shared = true;
            end = other.ofs;
            return true;
        }
        int extent = other.ofs + (other.arraysize > 0 ? other.arraysize : 1) * other.type->size;
        if (extent > end) end = extent;
        return false;
    };
    for (const KETL_param &other : body->members)
        if (consider(other, body->cls)) return end;
    for (KETL_type *a = body->cls->parentclass; a; a = a->parentclass)
        for (int i = 0; i < a->num_parms; i++)
            if (consider(a->params[i], a)) return end;
    return end;
}

// The field of a member given a new offset: its "Class::__mmember"
// definition over a slot of its kind root (or over a global field of the
// member's name), the root growing by slots as far as the member reaches.
void MakeField(ClassBody *body, const KETL_param &member, bool pure) {
    const char *cls = NameOf(body->cls);
    const char *name = member.paramname;
    if (member.flags & 2) {
        for (KETL_type *a = body->cls->parentclass; a; a = a->parentclass)
            if (LookupGlobal(Qualified(NameOf(a), name)))
                KETL_PR_ParseError(WARN_GENERAL, "%s defined as virtual in %s, but nonvirtual in %s\n", name, cls,
                                   NameOf(a));
    }
    int kind = member.type->type;
    KETL_type *basic = BasicType(kind);
    if (!basic)
        KETL_PR_ParseError(WARN_GENERAL, "members of type %s are not supported (%s::%s)\n", basictypenames[kind], cls,
                           name);

    char fieldname[2048];
    snprintf(fieldname, sizeof(fieldname), "%s::__m%s", cls, name);
    // A class body read again finds its fields made the first time.
    if (LookupGlobal(fieldname)) return;

    KETL_def *root = LookupGlobal(name);
    unsigned int ofs = 0;
    if (!root || !root->type || root->type->type != ev_field) {
        root = KindRoot(kind);
        // The words the member reaches: every element of an array of them.
        long long reach = (long long)member.ofs + (long long)(member.arraysize > 0 ? member.arraysize : 1) * member.type->size;
        // Each slot is an entity field: more than the image can hold stops here.
        if (reach > (long long)MAX_FIELDS)
            KETL_Error(ERR_TOOMANYGLOBALS, "Too many fields. Limit is %u\n", (unsigned)MAX_FIELDS);
        // The root counts its slots as array elements, so that the layout
        // gives it one entity field per word of them.
        int size = root->type->size;
        while ((long long)root->arraysize * size < reach) {
            char slot[2048];
            snprintf(slot, sizeof(slot), "::%s[%i]", basictypenames[kind], root->arraysize);
            KETL_PR_DummyDef(root->type, ketlHunkStrdup(slot), root->scope, 0, root,
                             (unsigned int)(root->arraysize * size), 1, GETDEF_CONST);
            root->arraysize++;
        }
        ofs = (unsigned int)member.ofs;
    }

    KETL_type *fieldtype = KETL_PR_NewType(name, ev_field, 0);
    fieldtype->aux_type = member.type;
    fieldtype->size = member.type->size;
    unsigned int flags = (pure ? 0 : GETDEF_CONST) | (opt_classfields ? GETDEF_GENERATED : 0);
    KETL_def *field = KETL_PR_DummyDef(fieldtype, ketlHunkStrdup(fieldname), pr_scope, member.arraysize, root, ofs, 1,
                                       flags);
    if (field) field->flags |= DEFF_USED;
}

// Reads past a body or initialiser that is not compiled: an optional state
// frame in brackets and the braced body, or a plain value up to the "," or
// ";" that ends it.
void SkipBody(bool function) {
    if (!function) {
        int depth = 0;
        while (pr_token_type != tt_eof &&
               (depth > 0 || (!KETL_PR_PeekToken(TOK_COMMA) && !KETL_PR_PeekToken(TOK_SEMICOLON)))) {
            if (KETL_PR_PeekToken(TOK_LPAREN) || KETL_PR_PeekToken(TOK_LBRACE) || KETL_PR_PeekToken(TOK_LBRACKET))
                depth++;
            else if (KETL_PR_PeekToken(TOK_RPAREN) || KETL_PR_PeekToken(TOK_RBRACE) ||
                     KETL_PR_PeekToken(TOK_RBRACKET))
                depth--;
            KETL_PR_Lex();
        }
        return;
    }
    if (KETL_PR_PeekToken(TOK_LBRACKET)) KETL_PR_SkipBalanced(TOK_LBRACKET, TOK_RBRACKET);
    if (!KETL_PR_PeekToken(TOK_LBRACE)) KETL_PR_Expect(TOK_LBRACE);
    KETL_PR_SkipBalanced(TOK_LBRACE, TOK_RBRACE);
}

// The qualifiers of a statement; false when the statement was only a
// label (labels change *labeldefault: 1 non-virtual, 2 virtual).
bool ParseQualifiers(Qualifiers *q, int *labeldefault) {
    bool onlylabels = true;
    for (;;) {
        if (KETL_PR_CheckKeyword(1, "nonvirtual")) {
            if (onlylabels && KETL_PR_CheckToken(TOK_COLON)) {
                *labeldefault = 1;
                return false;
            }
            q->isnonvirtual = true;
        } else if (KETL_PR_CheckKeyword(1, "virtual")) {
            if (onlylabels && KETL_PR_CheckToken(TOK_COLON)) {
                *labeldefault = 2;
                return false;
            }
            q->isvirtual = true;
        } else if (KETL_PR_CheckKeyword(1, KW_STATIC)) {
            q->isstatic = true;
        } else if (KETL_PR_CheckKeyword(1, KW_CONST)) {
            q->isconst = q->isstatic = true;
        } else if (KETL_PR_CheckKeyword(1, KW_VAR)) {
            q->isvar = true;
        } else if (KETL_PR_CheckKeyword(1, KW_IGNORE) || KETL_PR_CheckKeyword(1, KW_STRIP)) {
            q->ignored = true;
        } else if (KETL_PR_CheckKeyword(1, KW_INLINE)) {
            q->isinline = true;
        } else if (KETL_PR_CheckKeyword(1, "get")) {
            q->get = true;
        } else if (KETL_PR_CheckKeyword(1, "set")) {
            q->set = true;
        } else if (onlylabels && (KETL_PR_CheckKeyword(1, "public") || KETL_PR_CheckKeyword(1, "private") ||
                                  KETL_PR_CheckKeyword(1, "protected"))) {
            KETL_PR_Expect(TOK_COLON);
            return false;
        } else {
            return true;
        }
        onlylabels = false;
    }
}

// One declarator of a member statement through its "," or ";"; true when
// a "," continues the statement.
bool ParseDeclarator(ClassBody *body, const Qualifiers &q, KETL_type *basetype, int labeldefault) {
    KETL_type *cls = body->cls;
    const char *clsname = NameOf(cls);
    KETL_type *type = basetype;
    const char *name;
    int arraysize = 0;

    if (flag_qcfuncs && type->type == ev_function && type->aux_type == cls && KETL_PR_PeekToken(TOK_SEMICOLON)) {
        bool args = type->num_parms || (type->flags & TYPEFL_VARARGS);
        type = KETL_PR_GenFunctionType(type_void, type->params, type->num_parms);
        if (args && !type->num_parms) type->flags |= TYPEFL_VARARGS;
        name = clsname;
    } else if (!flag_qcfuncs && type == cls && KETL_PR_CheckToken(TOK_LPAREN)) {
        type = KETL_PR_ParseFunctionType(0, type_void);
        if (!type) KETL_PR_ParseError(ERR_BADTYPEDECLARATION, "expected function arg list");
        name = clsname;
    } else {
        name = KETL_PR_ParseName();
        if (KETL_PR_CheckToken(TOK_LBRACKET)) {
            arraysize = KETL_PR_IntConstExpr();
            if (!arraysize) KETL_PR_ParseError(ERR_BADNAME, "cannot cope with 0-sized arrays");
            if (arraysize < 0) KETL_PR_ParseError(ERR_BADNAME, "cannot cope with negative-sized arrays");
            KETL_PR_Expect(TOK_RBRACKET);
        }
        if (KETL_PR_CheckToken(TOK_LPAREN)) {
            type = KETL_PR_ParseFunctionType(0, type);
            if (!type) KETL_PR_ParseError(ERR_BADTYPEDECLARATION, "expected function arg list");
        }
    }

    // What kind of member it is.
    bool function = type->type == ev_function;
    bool isvirtual = false, isstatic = false;
    if (!function) {
        if (q.isvirtual || q.isnonvirtual) KETL_Error(ERR_INTERNAL, "virtual keyword on member that is not a function");
        if (q.isinline) KETL_Error(ERR_INTERNAL, "inline keyword on member that is not a function");
        isstatic = q.isstatic;
    } else if (!strcmp(name, clsname)) {
        if (q.isstatic) KETL_PR_ParseWarning(WARN_CLASSDECLARATION, "Constructor %s::%s should not be static.", clsname, name);
        if (!type->aux_type || type->aux_type->type != ev_void)
            KETL_PR_ParseWarning(WARN_CLASSDECLARATION, "Constructor %s::%s does not return void.", clsname, name);
        if (type->num_parms || (type->flags & TYPEFL_VARARGS))
            KETL_PR_ParseWarning(WARN_CLASSDECLARATION,
                                 "Constructor arguments are not supported at this time %s::%s. Use named fields instead.",
                                 clsname, name);
        isvirtual = q.isvirtual;
    } else {
        int given = (q.isvirtual ? 1 : 0) + (q.isnonvirtual ? 1 : 0) + (q.isstatic ? 1 : 0);
        if (!given) {
            if (labeldefault)
                isvirtual = labeldefault == 2;
            else
                KETL_PR_ParseWarning(WARN_CLASSDECLARATION, "%s::%s was not qualified. Assuming non-virtual.", clsname,
                                     name);
        } else if (given > 1) {
            KETL_PR_ParseError(ERR_INTERNAL, "Multiple conflicting qualifiers on %s::%s.", clsname, name);
        } else {
            isvirtual = q.isvirtual;
        }
    }

    bool hasbody = KETL_PR_CheckToken(TOK_ASSIGN) || (function && KETL_PR_PeekToken(TOK_LBRACE));
    if (q.isinline && !(function && !isvirtual && hasbody))
        KETL_Error(ERR_INTERNAL, "inline keyword on function prototype or virtual function");
    unsigned int flags = (function && !q.isvar && !arraysize) ? GETDEF_CONST : q.isconst ? GETDEF_CONST : 0;
    if (q.isinline) flags |= GETDEF_INLINE;
    const char *implname = Qualified(clsname, name);

    bool pure = false;
    if (hasbody) {
        if (KETL_PR_CheckImmediate("0") || KETL_PR_CheckImmediate("0i")) {
            pure = true;
            if (!q.ignored) {
                KETL_def *def = KETL_PR_GetDef(type, implname, nullptr, ALLOCATE_CREATE, 0, flags);
                if (def) {
                    if (def->symboldata) def->symboldata[0] = 0;
                    def->flags |= DEFF_INITIALISED;
                    KETL_FreeDef(def);
                }
            }
        } else {
            KETL_def *def = q.ignored ? nullptr : KETL_PR_GetDef(type, implname, nullptr, ALLOCATE_CREATE, 0, flags);
            if (!function && !isstatic) {
                if (def) KETL_FreeDef(def);
                KETL_Error(ERR_INTERNAL, "Can only initialise member functions");
            }
            if (!def || autoprototype) {
                if (def) KETL_FreeDef(def);
                SkipBody(function);
            } else {
                MemberScope scope(cls);
                KETL_PR_ParseInitializerDef(def, 0);   // releases the reference
            }
        }
        if (!isvirtual && !q.ignored) {
            bool warned = false;
            for (KETL_type *a = cls->parentclass; a && !warned; a = a->parentclass) {
                for (int i = 0; i < a->num_parms && !warned; i++) {
                    if (a->params[i].paramname && !strcmp(a->params[i].paramname, name)) {
                        KETL_PR_ParseWarning(WARN_DUPLICATEDEFINITION,
                                             "%s::%s is virtual inside parent class '%s'. Did you forget the 'virtual' keyword?",
                                             clsname, name, NameOf(a));
                        warned = true;
                    }
                }
            }
            KETL_def *global = warned ? nullptr : LookupGlobal(name);
            if (global) {
                if (global->type && global->type->type == ev_field)
                    KETL_PR_ParseWarning(WARN_DUPLICATEDEFINITION,
                                         "%s::%s is virtual inside parent class 'entity'. Did you forget the 'virtual' keyword?",
                                         clsname, name);
                else
                    KETL_PR_ParseWarning(WARN_DUPLICATEDEFINITION, "%s::%s shadows a global", clsname, name);
                KETL_PR_ParsePrintDef(0, global);
            }
        }
    }

    bool more = KETL_PR_CheckToken(TOK_COMMA);
    if (!more) KETL_PR_Expect(TOK_SEMICOLON);
    if (q.ignored) return more;

    // Recording.
    if ((!function && isstatic) || (function && !isvirtual) || (function && isvirtual && !arraysize)) {
        KETL_def *def = KETL_PR_GetDef(type, implname, nullptr, ALLOCATE_CREATE, 0, flags);
        if (def) KETL_FreeDef(def);
        if (!function || !isvirtual) return more;
    }

    KETL_param member{};
    member.type = type;
    member.flags = isvirtual ? 2 : 0;
    member.arraysize = arraysize;
    member.paramname = name;
    bool shared;
    member.ofs = ChooseOffset(body, member, &shared);
    body->members.push_back(member);
    body->pure.push_back(pure);
    if (!shared) MakeField(body, member, pure);
    return more;
}

// The members after "{" through "}".
void ParseMembers(ClassBody *body) {
    KETL_type *cls = body->cls;
    int labeldefault = 0;
    while (!KETL_PR_CheckToken(TOK_RBRACE)) {
        Qualifiers q;
        if (!ParseQualifiers(&q, &labeldefault)) continue;
        if (q.get || q.set) {
            if (q.isvirtual) KETL_PR_ParseWarning(ERR_INTERNAL, "virtual accessors are not supported at this time");
            if (q.isstatic) KETL_PR_ParseError(ERR_INTERNAL, "static accessors are not supported");
            KETL_PR_ParseAccessorMember(cls, q.isinline, q.set);
            KETL_PR_CheckToken(TOK_SEMICOLON);
            continue;
        }
        KETL_type *basetype = KETL_PR_ParseType(0, 1, 0);
        if (!basetype) KETL_PR_ParseError(ERR_INTERNAL, "In class %s, expected type, found %s", NameOf(cls), pr_token);
        if (basetype->type == ev_struct || basetype->type == ev_union)
            KETL_PR_ParseError(ERR_INTERNAL, "Struct or union in class %s", NameOf(cls));
        while (ParseDeclarator(body, q, basetype, labeldefault)) {
        }
    }
}

}  // namespace

KETL_type *KETL_PR_ParseEntClass(void) {
    char *name = KETL_PR_ParseName();
    KETL_type *parent = type_entity;
    bool forward = false;
    if (KETL_PR_CheckToken(TOK_COLON)) {
        char *parentname = KETL_PR_ParseName();
        parent = KETL_TypeForName(parentname);
        if (!parent) KETL_PR_ParseError(ERR_BADNAME, "Parent class %s was not yet defined", parentname);
        if (parent->type != ev_entity) KETL_PR_ParseError(ERR_BADNAME, "Parent type %s is not a class/entity", parentname);
        KETL_PR_Expect(TOK_LBRACE);
    } else if (!KETL_PR_CheckToken(TOK_LBRACE)) {
        forward = true;
    }

    KETL_type *cls = KETL_TypeForName(name);
    bool defined = cls && cls->num_parms;
    if (!cls) {
        cls = KETL_PR_NewType(name, ev_entity, 1);
        cls->size = type_entity->size;
    }
    if (forward) return cls;

    const char *cyan = KETL_Colour(COL_TYPE), *reset = KETL_Colour(COL_NONE);
    if (pr_scope) KETL_PR_ParseError(ERR_REINITIALISED, "Declaration of class %s%s%s within function", cyan, name, reset);
    if (defined && cls->parentclass != parent)
        KETL_PR_ParseError(ERR_REINITIALISED, "Parent class changed on redeclaration of %s%s%s", cyan, name, reset);
    // A parent whose own chain leads back here would make the chain endless.
    for (KETL_type *a = parent; a; a = a->parentclass)
        if (a == cls) KETL_PR_ParseError(ERR_BADNAME, "class %s cannot derive from itself", name);
    cls->parentclass = parent;
    cls->filen = s_filen;
    cls->line = pr_source_line;
    if (KETL_PR_PeekToken(TOK_COMMA)) KETL_PR_ParseError(ERR_BADNAME, "member missing name");

    ClassBody body;
    body.cls = cls;
    ParseMembers(&body);

    if (defined) {
        size_t common = std::min(body.members.size(), (size_t)cls->num_parms);
        for (size_t i = 0; i < common; i++) {
            const KETL_param &now = body.members[i], &was = cls->params[i];
            if (now.arraysize != was.arraysize || typecmp(now.type, was.type) || strcmp(now.paramname, was.paramname))
                KETL_PR_ParseError(ERR_REINITIALISED, "Incompatible redeclaration of class %s. %s differs.", name,
                                   now.paramname);
        }
        if (body.members.size() != (size_t)cls->num_parms)
            KETL_PR_ParseError(ERR_REINITIALISED, "Incompatible redeclaration of class %s.", name);
    } else if (!body.members.empty()) {
        cls->num_parms = (int)body.members.size();
        cls->params = (KETL_param *)ketlHunkAlloc(sizeof(KETL_param) * body.members.size());
        for (size_t i = 0; i < body.members.size(); i++) cls->params[i] = body.members[i];
    }

    char spawnname[2048];
    snprintf(spawnname, sizeof(spawnname), "spawnfunc_%s", name);
    KETL_def *spawn = KETL_PR_GetDef(type_function, ketlHunkStrdup(spawnname), nullptr, ALLOCATE_CREATE, 0, GETDEF_CONST);
    if (spawn) {
        spawn->flags |= DEFF_USED;
        KETL_FreeDef(spawn);
    }
    return cls;
}
