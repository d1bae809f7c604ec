// The postfix chain: what follows a value. Indexes ([i]), struct, union and
// class members (. and ->), vector swizzles, the compile-time .length of
// arrays and string constants, default indexers, and entity fields with
// accessor members. The chain works on a reference, which stays assignable:
// constant offsets are gathered as a pending index and bit offset, and only
// index arithmetic that is not constant emits statements.
//
// The chain and the field loop hand their result to each other until
// neither applies; they do so in one loop rather than by recursion, so a
// long chain (e.enemy.enemy....) costs no stack.
#include <cstring>

#include "parser.h"

namespace {

int TopLevel() {
    return priority_class[16];
}

// The id of "->", looked up once; the lexer reads the arrow as "." (so the
// id is none and the tests for it fail), should it ever keep it apart.
int Arrow() {
    static const int arrow = KETL_PR_PunctuationId("->");
    return arrow;
}

bool IsKind(const KETL_type *t, int kind) {
    return t && t->type == kind;
}

bool IsFloat(const KETL_sref &s) {
    return IsKind(KETL_BaseType(s.cast, KINDOF_VALUE), ev_float);
}

bool IsInteger(const KETL_sref &s) {
    return IsKind(KETL_BaseType(s.cast, KINDOF_VALUE), ev_integer);
}

bool IsFieldOf(const KETL_type *t, int kind) {
    return IsKind(t, ev_field) && IsKind(t->aux_type, kind);
}


// The member of an array wrapper (a union with one nameless member: the
// form of an array typedef), or null.
KETL_param *ArrayWrapperMember(KETL_type *t) {
    if (!IsKind(t, ev_union) || t->num_parms != 1 || !t->params) return nullptr;
    KETL_param *m = &t->params[0];
    return m->paramname && *m->paramname ? nullptr : m;
}

AccessorEntry *DefaultIndexer(const KETL_type *t) {
    for (AccessorEntry *a = t ? t->accessors : nullptr; a; a = a->next)
        if (a->name && !*a->name) return a;
    return nullptr;
}

bool Usable(int row) {
    return KETL_OPCodeValid(row) != 0;
}

KETL_sref Op(int row, KETL_sref a, KETL_sref b) {
    return KETL_PR_StatementFlags(&pr_opcodes[row], a, b, nullptr, STMTF_CONSUME);
}

KETL_sref AsInteger(KETL_sref s) {
    return s.cast ? KETL_SupplyConversion(s, ev_integer) : s;
}

KETL_sref AsFloat(KETL_sref s) {
    return s.cast ? KETL_SupplyConversion(s, ev_float) : s;
}

// The working state of one run of the chain.
struct Chain {
    KETL_ref ref;            // the reference the pending state applies to
    KETL_type *type;         // the type the chain designates now
    KETL_sref index;         // pending index (cast set when pending), in elements of the type's alignment
    int bitofs;              // pending bit offset
    int arraysize;           // remaining array size; 0 when not an array
    bool viaptr;             // the storage is reached through ref's value, a pointer
    bool consumed;           // a suffix was applied
    int first;               // KETL_PR_Mark() when the chain was entered
    int readonly;            // the input's
};

// The value the pending state applies to. A whole array is read as the
// array itself (an array element reference without index, typed void); an
// array reached through a pointer as that pointer.
KETL_sref ReadBase(Chain &c) {
    KETL_ref &r = c.ref;
    if (!r.index.cast && !r.postinc && (r.kind == REF_DECAY || r.kind == REF_DECAY_INDIRECT)) {
        KETL_ref tmp = r;
        tmp.kind = r.kind == REF_DECAY ? REF_ARRAY : REF_PLAIN;
        tmp.cast = r.kind == REF_DECAY ? type_void : r.base.cast;
        tmp.bitofs = 0;
        return KETL_RefToDef(&tmp, true);
    }
    return KETL_RefToDef(&r, true);
}

// The reference the pending state designates. With arrayptr an array left
// unindexed decays to a pointer to its first element; keepsize keeps the
// remaining array size (else the base definition's).
void Designate(Chain &c, KETL_ref *out, bool arrayptr, bool keepsize) {
    KETL_sref base = ReadBase(c);
    KETL_type *t = c.type;
    int arraysize = c.arraysize;
    if (arrayptr) {
        if (KETL_param *m = ArrayWrapperMember(t)) {
            t = m->type;
            arraysize = m->arraysize;
        }
    }
    int kind;
    KETL_type *cast;
    if (arraysize && arrayptr) {
        kind = c.viaptr ? REF_DECAY_INDIRECT : REF_DECAY;
        cast = KETL_PR_PointerType(t);
    } else {
        kind = c.viaptr ? REF_DEREF : REF_ARRAY;
        cast = t;
    }
    KETL_PR_BuildRef(out, kind, base, c.index, cast, c.readonly, c.bitofs);
    if (keepsize) out->arraysize = arraysize;
    c.index = nullsref;
    c.bitofs = 0;
}

// Going through a pointer: a chain already through a pointer first makes
// what it designates (itself a pointer) the reference to go through.
void EnterPointer(Chain &c) {
    if (c.viaptr) {
        KETL_sref pointer = KETL_RefToDef(&c.ref, true);
        KETL_PR_BuildRef(&c.ref, REF_DEREF, pointer, c.index, c.type, c.readonly, c.bitofs);
        c.index = nullsref;
        c.bitofs = 0;
    }
    c.viaptr = true;
}

// Drops what the chain holds: its reference's operands and the pending index.
void Release(Chain &c) {
    KETL_FreeTemp(c.ref.base);
    KETL_FreeTemp(c.ref.index);
    KETL_FreeTemp(c.index);
    c.index = nullsref;
}

// The chain's result is a constant of its own: whatever it emitted since it
// was entered is taken back.
void BecomeConstant(Chain &c, KETL_sref value) {
    KETL_UngenerateStatements(c.first);
    Release(c);
    KETL_PR_BuildRef(&c.ref, REF_PLAIN, value, nullsref, value.cast, 1, 0);
}

enum { SUFFIX_NONE, SUFFIX_APPLIED, SUFFIX_RESTART };

// A constant index against the bounds of what is indexed; a BOUNDCHECK for
// a variable one when the target has it and bound checks are on.
void CheckBounds(Chain &c, KETL_sref &index) {
    const char *overrun = nullptr;
    int limit = 0;
    if (c.arraysize > 0) {
        limit = c.arraysize;
    } else if (IsKind(c.type, ev_vector)) {
        limit = 3;
        overrun = "(vector) array index out of bounds";
    } else if (IsFieldOf(c.type, ev_vector)) {
        limit = 3;
        overrun = "(.vector) array index out of bounds";
    } else if (!IsKind(c.type, ev_pointer) && !IsKind(c.type, ev_string)) {
        KETL_PR_ParseErrorPrintSRef(WARN_GENERAL, c.ref.base, "array index on non-array");
    }

    if (const uint32_t *v = KETL_SRef_EvalConst(index)) {
        if (!limit) return;
        int64_t i = IsFloat(index) ? (int64_t)KETL_Eval_Float(v, index.cast) : KETL_Eval_Int(v, index.cast);
        if (overrun) {
            if (i > 2) KETL_PR_ParseErrorPrintSRef(WARN_GENERAL, c.ref.base, "%s", overrun);
        } else if ((uint64_t)(uint32_t)i >= (uint64_t)(uint32_t)limit) {
            KETL_PR_ParseWarning(WARN_BOUNDS, "(constant) array index out of bounds (0 <= %i < %i)", (int)i, limit);
            KETL_PR_ParsePrintSRef(WARN_BOUNDS, c.ref.base);
        }
        return;
    }
    if (limit && flag_boundchecks && Usable(OP_BOUNDCHECK)) {
        index = AsInteger(index);
        KETL_PR_SimpleStatement(&pr_opcodes[OP_BOUNDCHECK], index, KETL_sref{nullptr, (unsigned int)limit, nullptr},
                                KETL_sref{nullptr, 0, nullptr}, 0);
    }
}

// Scales an index to the element's size and adds it to the pending index.
void AddIndex(Chain &c, KETL_sref index, KETL_type *element) {
    if (element && element->bits) {
        c.index = AsInteger(c.index);
        index = AsInteger(index);
        int factor = element->bits / KETL_TypeAlignment(element);
        if (factor > 1) index = Op(OP_MUL_I, index, KETL_MakeIntConst(factor));
    } else if (element && element->size != 1) {
        if (Usable(OP_ADD_I) && (IsInteger(c.index) || IsInteger(index))) {
            c.index = AsInteger(c.index);
            index = AsInteger(index);
        }
        if (IsFloat(index))
            index = Op(OP_MUL_F, index, KETL_MakeFloatConst((float)element->size));
        else
            index = Op(OP_MUL_I, AsInteger(index), KETL_MakeIntConst(element->size));
    }

    if (!c.index.cast) {
        c.index = index;
    } else if (IsFloat(c.index) && IsFloat(index)) {
        c.index = Op(OP_ADD_F, c.index, index);
    } else if (Usable(OP_ADD_I)) {
        c.index = Op(OP_ADD_I, AsInteger(c.index), AsInteger(index));
    } else {
        // Without integer additions the offsets are summed as floats.
        c.index = Op(OP_ADD_F, AsFloat(c.index), AsFloat(index));
    }
    c.arraysize = 0;
    c.type = element;
}

// The "[" suffix, "[" consumed.
int IndexSuffix(Chain &c) {
    KETL_sref index = KETL_PR_Expression(TopLevel(), 0);
    KETL_PR_Expect(TOK_RBRACKET);

    if (!c.arraysize) {
        if (AccessorEntry *acc = DefaultIndexer(c.type)) {
            KETL_sref base;
            if (c.index.cast) {
                KETL_ref element;
                Designate(c, &element, false, true);
                base = KETL_RefToDef(&element, true);
            } else {
                base = KETL_RefToDef(&c.ref, true);
            }
            KETL_PR_BuildAccessorRef(&c.ref, base, index, acc, c.readonly);
            return SUFFIX_RESTART;
        }
    }

    if (c.index.cast && !c.arraysize) {
        if (KETL_param *m = ArrayWrapperMember(c.type)) {
            c.type = m->type;
            c.bitofs += m->bitofs;
            c.arraysize = m->arraysize;
        }
    }

    KETL_type *element = c.type;
    if (!c.index.cast && !c.arraysize) {
        if (IsKind(c.type, ev_pointer)) {
            EnterPointer(c);
            element = c.type->aux_type;
        } else if (IsKind(c.type, ev_string)) {
            KETL_sref text = KETL_RefToDef(&c.ref, true);
            if (flag_ketlx) {
                KETL_sref moved;
                if (IsFloat(index)) {
                    KETL_PR_ParseWarning(WARN_DENORMAL, "string offsetting emulation: denormals are unsafe");
                    text.cast = type_float;
                    moved = Op(OP_ADD_F, text, index);
                } else {
                    text.cast = type_integer;
                    moved = Op(OP_ADD_I, text, AsInteger(index));
                }
                moved.cast = type_string;
                KETL_PR_BuildRef(&c.ref, REF_PLAIN, moved, nullsref, type_string, 1, 0);
            } else {
                KETL_PR_BuildRef(&c.ref, REF_STRCHAR, text, index, IsFloat(index) ? type_float : type_integer,
                                 c.readonly, 0);
            }
            return SUFFIX_RESTART;
        }
    }
    if (!c.arraysize) {
        if (IsKind(c.type, ev_vector))
            element = type_float;
        else if (IsFieldOf(c.type, ev_vector))
            element = type_floatfield;
    }

    CheckBounds(c, index);
    AddIndex(c, index, element);
    return SUFFIX_APPLIED;
}

// The letters of a swizzle: element number and the word size it needs.
int SwizzleElement(const char *name) {
    if (!name[0] || name[1]) return -1;
    switch (name[0]) {
    case 'x': case 'r': return 0;
    case 'y': case 'g': return 1;
    case 'z': case 'b': return 2;
    case 'w': case 'a': return 3;
    default: return -1;
    }
}

// .x .y .z .w (.r .g .b .a) of a vector or of a field of vector, "." consumed.
void Swizzle(Chain &c, KETL_type *element) {
    const char *name = KETL_PR_ParseName();
    int e = SwizzleElement(name);
    KETL_type *vector = IsKind(c.type, ev_field) ? c.type->aux_type : c.type;
    if (e < 0 || !vector || vector->size < e + 1) KETL_PR_ParseError(WARN_GENERAL, "unsupported vector swizzle '.%s'", name);
    // Without integer additions the element goes in as a float.
    KETL_sref index = Usable(OP_ADD_I) || !c.index.cast ? KETL_MakeIntConst(e) : KETL_MakeFloatConst((float)e);
    CheckBounds(c, index);
    AddIndex(c, index, element);
}

// "." or "->" and a member of a struct or union (through a pointer or of
// a field of struct type), the punctuation consumed.
int MemberAccess(Chain &c) {
    bool field = IsKind(c.type, ev_field);
    KETL_type *t = field ? c.type->aux_type : c.type;
    if (IsKind(t, ev_pointer)) {
        EnterPointer(c);
        t = t->aux_type;
    }
    if (!IsKind(t, ev_struct) && !IsKind(t, ev_union)) {
        KETL_PR_TypeText name(t);
        if (c.index.cast) {
            KETL_PR_TypeText indextype(c.index.cast);
            KETL_PR_ParseError(WARN_GENERAL, "indirection in %s [%s %s] - not a struct or union", name.text,
                               indextype.text, KETL_GetSRefName(c.index.sym, c.index.cast));
        }
        KETL_PR_ParseError(WARN_GENERAL, "indirection in %s - not a struct or union", name.text);
    }
    if (!t->size) {
        KETL_PR_TypeText name(t);
        KETL_PR_ParseError(WARN_GENERAL, "%s was not defined yet", name.text);
    }

    const char *name = KETL_PR_ParseName();
    unsigned int wordofs = 0, bitofs = 0;
    KETL_param *m = KETL_PR_FindStructMember(t, name, &wordofs, &bitofs);
    if (!m) {
        // A method named through an object: the global "Class::member".
        for (KETL_type *cls = t; cls; cls = cls->parentclass) {
            char full[2048];
            snprintf(full, sizeof(full), "%s::%s", cls->name ? cls->name : "", name);
            KETL_sref method = KETL_PR_GetSRef(nullptr, full, nullptr, ALLOCATE_FIND, 0, 0);
            if (!method.cast) continue;
            Release(c);
            KETL_PR_BuildRef(&c.ref, REF_PLAIN, method, nullsref, method.sym->type, method.sym->constant, 0);
            c.ref.arraysize = method.sym->arraysize;
            return SUFFIX_RESTART;
        }
        KETL_PR_TypeText tname(t);
        KETL_PR_ParseWarning(ERR_NOTAMEMBER, "%s is not a member of %s", name, tname.text);
        if (t->filen) KETL_PR_Note(ERR_NOTAMEMBER, t->filen, t->line, "%s is defined here", tname.text);
        throw KETL_ParseAbort{};
    }

    int salign = KETL_TypeAlignment(t), malign = KETL_TypeAlignment(m->type);
    if (c.index.cast && salign > malign)
        c.index = Op(OP_MUL_I, AsInteger(c.index), KETL_MakeIntConst(salign / malign));
    int perword = 32 / malign;
    int o = perword * (int)wordofs;
    int bits = (int)bitofs;
    if (malign == 8) {
        o += bits / 8;
        bits &= 7;
    } else if (malign == 16) {
        o += bits / 16;
        bits &= 15;
    }
    if (o || !c.index.cast) {
        bool integer = Usable(OP_ADD_I);
        KETL_sref base = !c.index.cast ? c.index : integer ? AsInteger(c.index) : AsFloat(c.index);
        const uint32_t *fixed = base.cast ? KETL_SRef_EvalConst(base) : nullptr;
        if (fixed && IsKind(base.cast, integer ? ev_integer : ev_float)) {
            // A member of a member at a fixed offset stays at a fixed offset.
            int32_t i;
            float f;
            memcpy(&i, fixed, sizeof(i));
            memcpy(&f, fixed, sizeof(f));
            KETL_FreeTemp(base);
            c.index = integer ? KETL_MakeIntConst(i + o) : KETL_MakeFloatConst(f + (float)o);
        } else if (integer) {
            KETL_sref offset = KETL_MakeIntConst(o);
            c.index = base.cast ? Op(OP_ADD_I, base, offset) : offset;
        } else {
            KETL_sref offset = KETL_MakeFloatConst((float)o);
            c.index = base.cast ? Op(OP_ADD_F, base, offset) : offset;
        }
    }
    c.bitofs += bits;
    c.arraysize = m->arraysize;
    c.type = field ? KETL_PR_FieldType(m->type) : m->type;
    return SUFFIX_APPLIED;
}

// The suffixes other than "[": .length, swizzles, members.
int OtherSuffix(Chain &c) {
    KETL_type *t = c.type;
    if (!KETL_PR_PeekToken(TOK_DOT) && !KETL_PR_PeekToken(Arrow())) return SUFFIX_NONE;
    bool dot = KETL_PR_PeekToken(TOK_DOT);

    KETL_param *wrapper = ArrayWrapperMember(t);
    if (dot && (c.arraysize > 0 || wrapper)) {
        KETL_PR_Lex();
        KETL_PR_Expect("length");
        BecomeConstant(c, KETL_MakeIntConst(c.arraysize > 0 ? c.arraysize : wrapper->arraysize));
        return SUFFIX_RESTART;
    }
    if (dot && IsKind(t, ev_string) && !c.index.cast) {
        KETL_PR_Lex();
        const char *name = KETL_PR_ParseName();
        if (strcmp(name, "length")) KETL_PR_ParseError(WARN_GENERAL, "unsupported string method %s", name);
        const char *text = KETL_SRef_EvalStringConst(c.ref.base);
        if (!text) KETL_PR_ParseError(WARN_GENERAL, "not a constant");
        BecomeConstant(c, KETL_MakeIntConst((int64_t)strlen(text)));
        return SUFFIX_RESTART;
    }
    if (dot && IsKind(t, ev_vector) && !c.arraysize && !t->accessors) {
        KETL_PR_Lex();
        Swizzle(c, type_float);
        return SUFFIX_APPLIED;
    }
    if (dot && IsFieldOf(t, ev_vector) && !c.arraysize && !t->accessors) {
        KETL_PR_Lex();
        Swizzle(c, type_floatfield);
        return SUFFIX_APPLIED;
    }
    bool member = (IsKind(t, ev_pointer) && !c.arraysize) || IsKind(t, ev_struct) || IsKind(t, ev_union) ||
                  IsFieldOf(t, ev_struct) || IsFieldOf(t, ev_union);
    if (!member) return SUFFIX_NONE;
    KETL_PR_Lex();
    return MemberAccess(c);
}

// One run of the chain on ref; true when it must run again on the new ref.
bool ChainPass(KETL_ref &ref, int makearraypointers) {
    Chain c;
    c.ref = ref;
    c.type = ref.cast;
    c.index = nullsref;
    c.bitofs = 0;
    c.arraysize = 0;
    c.viaptr = false;
    c.consumed = false;
    c.first = KETL_PR_Mark();
    c.readonly = ref.readonly;

    if (ref.kind == REF_DECAY || ref.kind == REF_DECAY_INDIRECT) {
        c.viaptr = ref.kind == REF_DECAY_INDIRECT;
        if (!IsKind(ref.cast, ev_pointer))
            KETL_PR_ParseWarning(ERR_INTERNAL, "KETL_PR_ParseRefArrayPointer: array reference not a cast to pointer\n");
        else if (ref.cast->aux_type)
            c.type = ref.cast->aux_type;
        c.arraysize = ref.arraysize;
        // An index it carries (a row of an array of arrays) is pending.
        if (ref.index.cast) {
            c.index = ref.index;
            c.ref.index = nullsref;
        }
    } else if (ref.kind == REF_DEREF && (IsKind(ref.cast, ev_struct) || IsKind(ref.cast, ev_union)) &&
               !ref.postinc && KETL_PR_PeekToken(TOK_DOT)) {
        // (*p).m goes as p->m: the pointer itself is the reference.
        c.index = ref.index;
        c.bitofs = ref.bitofs;
        c.ref.kind = REF_PLAIN;
        c.ref.index = nullsref;
        c.ref.bitofs = 0;
        c.ref.cast = KETL_PR_PointerType(ref.cast);
        c.type = c.ref.cast;
    }

    for (;;) {
        KETL_type *t = c.type;
        bool indexable = c.arraysize > 0 || IsKind(t, ev_vector) || IsFieldOf(t, ev_vector) ||
                         ArrayWrapperMember(t) ||
                         (!c.index.cast && (IsKind(t, ev_pointer) || IsKind(t, ev_string) || (t && t->accessors)));
        int r = indexable && KETL_PR_CheckToken(TOK_LBRACKET) ? IndexSuffix(c) : OtherSuffix(c);
        if (r == SUFFIX_NONE) break;
        if (r == SUFFIX_RESTART) {
            ref = c.ref;
            return true;
        }
        c.consumed = true;
        if (!IsKind(c.type, ev_pointer) || c.arraysize) continue;
        // A pointer element: the element is the reference the chain goes on from.
        KETL_ref element;
        Designate(c, &element, false, false);
        ref = element;
        return true;
    }

    // Nothing applied: the reference stays as it came.
    if (!c.consumed) return false;
    if (c.index.cast) {
        KETL_ref result;
        Designate(c, &result, makearraypointers != 0, true);
        ref = result;
        return true;
    }
    c.ref.bitofs += c.bitofs;
    ref = c.ref;
    return false;
}

enum { FIELD_NONE, FIELD_MEMBER, FIELD_CHAIN };

bool SameName(const char *a, const char *b) {
    return flag_caseinsensitive ? !QC_strcasecmp(a, b) : !strcmp(a, b);
}

// One access of the entity-field loop. FIELD_MEMBER: an accessor member or
// bound method (the loop goes on); FIELD_CHAIN: an entity field, after which
// the loop and then the chain run again (with *makearraypointers).
int FieldStep(KETL_ref &ref, int *makearraypointers) {
    KETL_type *t = ref.cast;
    bool entity = IsKind(t, ev_entity);
    if (t && (entity || t->accessors) && (KETL_PR_PeekToken(TOK_DOT) || KETL_PR_PeekToken(Arrow()))) {
        KETL_PR_Lex();
        if (pr_token_type == tt_name) {
            AccessorEntry *named = nullptr, *fallback = nullptr;
            for (KETL_type *cls = t; cls && !named; cls = cls->parentclass)
                for (AccessorEntry *a = cls->accessors; a; a = a->next) {
                    if (!a->name || !*a->name) {
                        if (a->indextype && !fallback) fallback = a;
                    } else if (SameName(a->name, pr_token)) {
                        named = a;
                        break;
                    }
                }
            if (named || fallback) {
                KETL_sref index = nullsref;
                if (!named) {
                    index = KETL_MakeStringConst(pr_token);
                    KETL_PR_Lex();
                } else {
                    KETL_PR_Lex();
                    if (named->indextype) {
                        if (KETL_PR_CheckToken(TOK_DOT) || KETL_PR_CheckToken(Arrow())) {
                            index = KETL_MakeStringConst(KETL_PR_ParseName());
                        } else {
                            KETL_PR_Expect(TOK_LBRACKET);
                            index = KETL_PR_Expression(TopLevel(), 0);
                            KETL_PR_Expect(TOK_RBRACKET);
                        }
                    }
                }
                KETL_sref base = KETL_RefToDef(&ref, true);
                KETL_PR_BuildAccessorRef(&ref, base, index, named ? named : fallback, 0);
                return FIELD_MEMBER;
            }
        }

        if (entity) {
            KETL_ref record;
            KETL_ref *f = &record;
            if (KETL_PR_CheckToken(TOK_LPAREN)) {
                KETL_sref fieldvalue = KETL_PR_Expression(TopLevel(), 0);
                KETL_PR_Expect(TOK_RPAREN);
                KETL_DefToRef(&record, fieldvalue);
            } else {
                f = KETL_PR_ParseRefValue(&record, t, 0, 0, 1);
            }
            KETL_type *ft = f->cast;
            if ((IsKind(ft, ev_field) || IsKind(ft, ev_variant)) && f->kind != REF_DECAY) {
                KETL_sref field = KETL_RefToDef(f, true);
                KETL_sref object = KETL_RefToDef(&ref, true);
                KETL_type *valuetype = IsKind(ft, ev_variant) ? type_variant : ft->aux_type ? ft->aux_type : field.cast;
                KETL_PR_BuildRef(&ref, REF_FIELD, object, field, valuetype, 0, 0);
                ref.arraysize = field.sym ? field.sym->arraysize : 0;
                *makearraypointers = 1;
                return FIELD_CHAIN;
            }
            char buffer[KETL_REFNAME_SIZE];
            const char *name = KETL_GetRefName(f, buffer);
            if (f->kind == REF_PLAIN && strstr(name, "::")) {
                KETL_ref bound = *f;
                bound.kind = REF_MEMBER;
                bound.index = KETL_RefToDef(&ref, true);
                ref = bound;
                return FIELD_MEMBER;
            }
            if (t->parentclass)
                KETL_PR_ParseError(ERR_NOTAMEMBER, "%s is not a field of class %s", name, t->name ? t->name : "");
            KETL_PR_ParseError(ERR_NOTAMEMBER, "%s is not a field", name);
        }

        const char *name = KETL_PR_ParseName();
        KETL_PR_TypeText tname(t);
        KETL_PR_ParseWarning(ERR_NOTAMEMBER, "%s is not a member of %s", name, tname.text);
        if (t->filen) KETL_PR_Note(ERR_NOTAMEMBER, t->filen, t->line, "%s is defined here", tname.text);
        KETL_PR_DiscardRef(&ref);
        KETL_sref zero = KETL_MakeIntConst(0);
        zero.cast = type_void;
        KETL_PR_BuildRef(&ref, REF_PLAIN, zero, nullsref, type_void, 1, 0);
        return FIELD_MEMBER;
    }

    // The alternative syntax: ent[fieldexpr] reads a float, ent^[fieldexpr] a vector.
    if (flag_ketlx && entity) {
        KETL_type *valuetype = nullptr;
        if (KETL_PR_CheckToken(TOK_LBRACKET)) {
            valuetype = type_float;
        } else if (KETL_PR_PeekToken(TOK_CARET)) {
            const char *p = pr_file_p;
            while (p && KETL_IsBlank(*p)) p++;
            if (!p || *p != '[') return FIELD_NONE;
            KETL_PR_Lex();
            KETL_PR_Expect(TOK_LBRACKET);
            valuetype = type_vector;
        } else {
            return FIELD_NONE;
        }
        KETL_sref field = KETL_PR_Expression(TopLevel(), 0);
        KETL_PR_Expect(TOK_RBRACKET);
        field.cast = valuetype == type_vector ? KETL_PR_FieldType(type_vector) : type_floatfield;
        KETL_sref object = KETL_RefToDef(&ref, true);
        KETL_PR_BuildRef(&ref, REF_FIELD, object, field, valuetype, 0, 0);
        ref.arraysize = 0;
        *makearraypointers = 0;
        return FIELD_CHAIN;
    }
    return FIELD_NONE;
}

// The chain and the field loop until neither applies.
[[gnu::noinline]] KETL_ref *RunLoops(KETL_ref *out, const KETL_ref *in, int makearraypointers, bool fieldsfirst) {
    KETL_ref cur = *in;
    bool chain = !fieldsfirst;
    bool fieldsince = false;
    int fieldpointers = makearraypointers;
    for (;;) {
        if (chain) {
            if (ChainPass(cur, makearraypointers)) continue;
            chain = false;
            fieldsince = false;
            continue;
        }
        int r = FieldStep(cur, &fieldpointers);
        if (r == FIELD_MEMBER) continue;
        if (r == FIELD_CHAIN) {
            fieldsince = true;
            makearraypointers = fieldpointers;
            continue;
        }
        if (!fieldsince) break;
        chain = true;
        fieldsince = false;
    }
    *out = cur;
    return out;
}

// Most references continue no chain: that test is made before the loops.
inline KETL_ref *RunChain(KETL_ref *out, const KETL_ref *in, int makearraypointers, bool fieldsfirst) {
    // Only "[", "." (or "->") and "^" continue a chain. Without one the loops
    // would change nothing, except that a first pass over an array
    // reference checks its cast: that case takes the loops.
    bool continues = pr_token_type == tt_punct && (pr_token_id == TOK_LBRACKET || pr_token_id == TOK_DOT ||
                                                   pr_token_id == TOK_CARET || pr_token_id == Arrow());
    if (!continues && (fieldsfirst || (in->kind != REF_DECAY && in->kind != REF_DECAY_INDIRECT))) {
        if (out != in) *out = *in;
        return out;
    }
    return RunLoops(out, in, makearraypointers, fieldsfirst);
}

}  // namespace

KETL_ref *KETL_PR_ParseRefArrayPointer(KETL_ref *out, KETL_ref *ref, int allowarrayassign, int makearraypointers) {
    (void)allowarrayassign;
    return RunChain(out, ref, makearraypointers, false);
}

KETL_sref KETL_PR_ParseArrayPointer(KETL_sref sref, int allowarrayassign, int makearraypointers) {
    KETL_ref ref;
    KETL_DefToRef(&ref, sref);
    KETL_ref *result = KETL_PR_ParseRefArrayPointer(&ref, &ref, allowarrayassign, makearraypointers);
    return KETL_RefToDef(result, true);
}

KETL_ref *KETL_PR_ParseField(KETL_ref *out, KETL_ref *ref) {
    return RunChain(out, ref, 1, true);
}
