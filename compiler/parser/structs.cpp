// Struct and union declarations after "struct" or "union": the head (name,
// parent, forward use) and the body, whose members are laid out to the bit.
// A struct may derive from one other struct; static members and the
// default bodies of virtual ones are globals named "Struct::member".
#include <algorithm>
#include <vector>

#include "parser.h"

namespace {

// pr_classtype names the record while one member body or initialiser is
// read, and is null again however the read ends.
struct MemberScope {
    // The end of a scope sets null and does not bring back an earlier record, so two of these must
    // not be nested.
    explicit MemberScope(KETL_type *record) { pr_classtype = record; }
    ~MemberScope() { pr_classtype = nullptr; }
    MemberScope(const MemberScope &) = delete;
    MemberScope &operator=(const MemberScope &) = delete;
};

// In bits, read out of the type's flag word; 0 means that no alignment was set, which Place counts
// as 32 for the record's own alignment.
int AlignmentOf(const KETL_type *type) {
    return (type->flags & TYPEFL_ALIGN_MASK) >> TYPEFL_ALIGN_SHIFT;
}

// Replaces the alignment and keeps the other flags; bits that do not fit the mask are dropped.
void SetAlignment(KETL_type *type, int bits) {
    type->flags = (uint16_t)((type->flags & ~TYPEFL_ALIGN_MASK) | ((bits << TYPEFL_ALIGN_SHIFT) & TYPEFL_ALIGN_MASK));
}

// For values of zero or more: RoundUp(33, 32) is 64 and RoundUp(64, 32) stays 64. A multiple of 0
// means no alignment and also avoids a division by zero.
int RoundUp(int value, int multiple) {
    return multiple ? (value + multiple - 1) / multiple * multiple : value;
}

bool IsAggregate(const KETL_type *type) {
    return type->type == ev_struct || type->type == ev_union;
}

// True when the parent chain starting at `from` reaches `record`.
bool ChainReaches(const KETL_type *from, const KETL_type *record) {
    // The step limit ends the walk on a chain that loops without passing through `record`.
    for (int steps = 0; from && steps < 1 << 20; from = from->parentclass, steps++)
        if (from == record) return true;
    // Non-null only when the limit ran out; such a chain counts as reaching the record, so the
    // caller refuses it.
    return from != nullptr;
}

// The bitfield type of a member declared "type name : width"; the type
// as it is when the width or the type can't make one.
KETL_type *Bitfield(KETL_type *type) {
    // The ":" is already consumed here, and the width is read before any check, so a refused
    // bitfield still leaves the parser behind its number.
    int width = KETL_PR_IntConstExpr();
    int kind = type->type;
    if (width > 64) {
        KETL_PR_ParseWarning(ERR_BADTYPEDECLARATION, "too many bits");
        return type;
    }
    if (kind != ev_integer && kind != ev_uint && kind != ev_int64 && kind != ev_uint64) {
        KETL_PR_ParseWarning(ERR_BADTYPEDECLARATION, "bitfields must be integer types");
        return type;
    }
    if (width < 1) {
        KETL_PR_ParseWarning(ERR_BADTYPEDECLARATION, "bitfield width must be positive");
        return type;
    }
    // A width that does not fit 32 bits widens the base: an ev_integer member with ": 40" is based
    // on type_int64. Size and alignment then come from that wider base, and the alignment is the
    // unit Place keeps the field within.
    KETL_type *base = type;
    if (width > 32 && kind == ev_integer) base = type_int64;
    if (width > 32 && kind == ev_uint) base = type_uint64;
    KETL_type *bitfield = KETL_PR_NewType("bitfld", ev_bitfield, 0);
    bitfield->parentclass = base;
    bitfield->bits = width;
    bitfield->size = base->size;
    SetAlignment(bitfield, AlignmentOf(base));
    return bitfield;
}

// The layout of one body: the bit position, the running alignment and
// the member records collected so far.
struct Layout {
    // Positions and alignments are in bits, while a record's size and a member's ofs count 32-bit
    // words.
    KETL_type *record;
    bool isunion;
    int position = 0;
    int alignment = 0;
    std::vector<KETL_param> members;
};

// Places a member (steps through alignment, inherited members of the same
// name and the struct or union rules) and records it unless it merely
// stands on an inherited one.
void Place(Layout *layout, KETL_param member, bool isvirtual) {
    // The alignment is raised before the inherited lookup, so a member that adds no storage still
    // counts towards the record's alignment.
    KETL_type *type = member.type;
    int align = AlignmentOf(type);
    if (!align) align = 32;
    if (align > layout->alignment) layout->alignment = align;

    if (member.paramname && *member.paramname) {
        unsigned int ofs = 0, bitofs = 0;
        KETL_param *inherited = KETL_PR_FindStructMember(layout->record, member.paramname, &ofs, &bitofs);
        // The comparison gives zero for matching types. A plain member that matches an inherited
        // one is dropped and the parent's storage serves it; a virtual one is recorded at the
        // parent's offset, so it brings its own default body without taking new room.
        if (inherited && inherited->arraysize == member.arraysize && !typecmp_lax(inherited->type, type)) {
            if (isvirtual) {
                member.ofs = (int)ofs;
                member.bitofs = (int)bitofs;
                layout->members.push_back(member);
            }
            return;
        }
    }

    // An arraysize of 0 marks a single member. The sums are done in long long and capped at
    // 0x7FFFFFE0, the largest multiple of 32 an int holds, so the position can't turn negative
    // when it is stored back.
    long long count = member.arraysize > 0 ? member.arraysize : 1;
    long long offset;
    if (layout->isunion) {
        // Union members all start at bit 0, so the position holds the widest extent so far instead
        // of the end of the last member.
        offset = 0;
        long long extent = type->bits ? count * type->bits : count * type->size * 32;
        if (extent > layout->position) layout->position = (int)std::min(extent, (long long)0x7FFFFFE0);
    } else if (type->bits) {
        // A bitfield narrower than its unit may not straddle two units. With a = 32 and width 5,
        // position 20 stays, as 20 + 5 fits; position 30 gives 35, so the field moves to 32. Other
        // types with a bit count start at a multiple of their own alignment.
        int width = type->bits, a = AlignmentOf(type);
        if (width < a && type->type == ev_bitfield) {
            if (layout->position % a + width > a) layout->position = RoundUp(layout->position, a);
        } else if (a) {
            layout->position = RoundUp(layout->position, a);
        }
        offset = layout->position;
        layout->position = (int)std::min(offset + width * count, (long long)0x7FFFFFE0);
    } else {
        // A type without a bit count takes whole words, so after a lone 5-bit field it starts at
        // bit 32.
        offset = RoundUp(layout->position, 32);
        layout->position = (int)std::min(offset + count * type->size * 32, (long long)0x7FFFFFE0);
    }
    // Splits the bit offset into word and rest: 48 becomes ofs 1, bitofs 16.
    member.ofs = (int)(offset / 32);
    member.bitofs = (int)(offset % 32);
    layout->members.push_back(member);
}

// A static or virtual member: its "Record::member" definition, with the
// initialiser or body that follows. Returns the definition.
KETL_def *StaticMember(KETL_type *record, KETL_type *type, const char *name) {
    // The buffer lives on the stack, so the definition gets a hunk copy of the name.
    char qualified[2048];
    snprintf(qualified, sizeof(qualified), "%s::%s", record->name ? record->name : "", name);
    bool function = type->type == ev_function;
    KETL_def *def = KETL_PR_GetDef(type, ketlHunkStrdup(qualified), nullptr, ALLOCATE_CREATE, 0, function ? GETDEF_CONST : 0);
    if (!def) KETL_PR_ParseError(ERR_INTERNAL, "%s could not be defined", qualified);
    // A function body may follow directly without "="; the brace is only peeked at, as the
    // initialiser parser has to read it itself.
    if (KETL_PR_CheckToken(TOK_ASSIGN) || (function && KETL_PR_PeekToken(TOK_LBRACE))) {
        MemberScope scope(record);
        KETL_PR_ParseInitializerDef(def, 0);   // releases the reference
    } else {
        KETL_FreeDef(def);
    }
    // The reference is given up on both paths, so the caller must not free the definition again.
    return def;
}

// The body after its "{", laid out into the record.
void ParseBody(KETL_type *record, KETL_type *parent, int kind) {
    Layout layout;
    layout.record = record;
    layout.isunion = kind == ev_union;
    // Own members start behind the parent's words: a parent of size 3 puts the first one at bit 96
    // or later.
    layout.position = parent ? parent->size * 32 : 0;
    record->size = parent ? parent->size : 0;

    // Null between statements. While it is set, only a comma or a semicolon may follow, which is
    // how a missing semicolon is noticed.
    KETL_type *current = nullptr;   // the type of the statement being read
    // Kept outside the loop because the words are read once per statement and hold for each name
    // after a comma.
    bool isstatic = false, isvirtual = false;
    for (;;) {
        if (KETL_PR_PeekToken(TOK_RBRACE)) {
            if (current) KETL_PR_ParseError(ERR_EXPECTED, "missing semi-colon");
            KETL_PR_Lex();
            break;
        }
        if (KETL_PR_CheckToken(TOK_SEMICOLON)) {
            current = nullptr;
            continue;
        }
        KETL_type *type;
        if (KETL_PR_CheckToken(TOK_COMMA)) {
            if (!current) KETL_PR_ParseError(ERR_EXPECTED, "element missing type");
            // Starts again from the type as first written, so in "float *a, b" the star does not
            // carry over to b.
            type = current;
        } else {
            if (current) KETL_PR_ParseError(ERR_EXPECTED, "missing semi-colon");
            // Access labels are accepted and have no effect on the layout.
            if (KETL_PR_CheckKeyword(1, "public") || KETL_PR_CheckKeyword(1, "private") ||
                KETL_PR_CheckKeyword(1, "protected")) {
                KETL_PR_Expect(TOK_COLON);
                continue;
            }
            isstatic = KETL_PR_CheckKeyword(1, KW_STATIC);
            isvirtual = !isstatic && KETL_PR_CheckKeyword(1, "virtual");
            type = current = KETL_PR_ParseType(0, 0, 1);
        }

        // The declarator.
        while (KETL_PR_CheckToken(TOK_STAR)) type = KETL_PointerTypeTo(type);
        KETL_param member{};
        // The name stays empty when a semicolon follows the type at once, which is how a nameless
        // inner struct or union gets into the layout.
        member.paramname = "";
        if (KETL_PR_CheckToken(TOK_SEMICOLON)) {
            current = nullptr;
            if (IsAggregate(type)) {
                if (type == record) {
                    KETL_PR_TypeText text(type);
                    KETL_PR_ParseWarning(ERR_BADNAME, "type %s not fully defined yet", text.text);
                    continue;
                }
            } else if (flag_qcfuncs && type->type == ev_function && type->aux_type == record) {
                KETL_PR_ParseWarning(WARN_NOEFFECT, "constructors are not supported in structs at this time");
            } else {
                KETL_PR_TypeText text(type);
                KETL_PR_ParseWarning(WARN_NOEFFECT, "declaration does not declare anything (%s)", text.text);
            }
        } else {
            if (KETL_PR_CheckToken(TOK_LPAREN)) {
                // In "float (*name)(float x)" the star is optional and makes no pointer: the
                // member gets the function type built from the argument list below.
                KETL_PR_CheckToken(TOK_STAR);
                member.paramname = KETL_PR_ParseName();
                KETL_PR_Expect(TOK_RPAREN);
            } else {
                member.paramname = KETL_PR_ParseName();
            }
            if (KETL_PR_CheckToken(TOK_LBRACKET)) type = KETL_PR_ParseArrayType(type, &member.arraysize);
            if (KETL_PR_CheckToken(TOK_LPAREN)) {
                type = KETL_PR_ParseFunctionType(0, type);
                if (!type) KETL_PR_ParseError(ERR_BADTYPEDECLARATION, "expected function arg list");
            }
        }

        // The record is tested by itself because a derived one already has its parent's size while
        // its body is read. Other structs of size 0 have had no body yet; pointers to them pass,
        // since a pointer is no aggregate.
        if (type == record || (IsAggregate(type) && !type->size)) {
            KETL_PR_TypeText text(type);
            KETL_PR_ParseWarning(ERR_BADNAME, "type %s not fully defined yet", text.text);
            continue;
        }
        if (KETL_PR_CheckToken(TOK_COLON)) type = Bitfield(type);

        if (isstatic || isvirtual) {
            if (isvirtual && type->type != ev_function)
                KETL_PR_ParseWarning(ERR_INTERNAL, "[non]virtual members must be functions");
            if (isvirtual && type->type == ev_function) type = KETL_PR_MakeThiscall(type, record);
            // The thiscall type has to be made before this call, because the definition is created
            // with it.
            KETL_def *def = StaticMember(record, type, member.paramname);
            // A function body needs no semicolon behind it, so the statement ends here unless a
            // comma goes on with another name.
            if (!KETL_PR_PeekToken(TOK_COMMA)) current = nullptr;
            // A static member lives only in its global and takes no room in the record.
            if (isstatic) continue;
            // Built by hand without taking a reference, matching the one StaticMember has given
            // up.
            member.defltvalue = KETL_sref{def, 0, def->type};
        } else if (KETL_PR_CheckToken(TOK_ASSIGN)) {
            member.defltvalue = KETL_PR_ParseDefaultInitialiser(type);
            KETL_PR_ParseWarning(ERR_INTERNAL, "TODO: pre-initialised struct members are not implemented yet");
        }

        member.type = type;
        member.flags = isvirtual ? 2 : 0;
        Place(&layout, member, isvirtual);
    }

    // With alignment 16 and position 40 the record ends at bit 48: size is 2 words and bits is 48,
    // so Place can pack it by bits inside another record. When the alignment is a multiple of 32,
    // bits is 0 and whole words are used.
    int position = RoundUp(layout.position, layout.alignment);
    record->size = (position + 31) / 32;
    SetAlignment(record, layout.alignment);
    record->bits = layout.alignment % 32 ? position : 0;
    // A body of static members alone ends here too, as does one whose plain members all matched
    // inherited ones.
    if (layout.members.empty())
        KETL_PR_ParseError(ERR_BADNAME, "%s %s has no members", kind == ev_union ? "union" : "struct",
                           record->name ? record->name : "");
    record->num_parms = (int)layout.members.size();
    // The vector ends with this call, so the members move to hunk memory that the record can keep.
    record->params = (KETL_param *)ketlHunkAlloc(sizeof(KETL_param) * layout.members.size());
    for (size_t i = 0; i < layout.members.size(); i++) record->params[i] = layout.members[i];
}

}  // namespace

// Returns a new nameless record, the record of a name merely used, or the record whose body was
// just read. A name used before its body gives a record of size 0, which a later body fills in
// place, so pointers made to it meanwhile stay valid.
KETL_type *KETL_PR_ParseStruct(int kind) {
    const char *kindname = kind == ev_union ? "union" : "struct";
    if (KETL_PR_CheckToken(TOK_LBRACE)) {
        KETL_type *record = KETL_PR_NewType(kind == ev_union ? "<union>" : "<struct>", kind, 0);
        ParseBody(record, nullptr, kind);
        return record;
    }

    char *name = KETL_PR_ParseName();
    KETL_type *parent = nullptr;
    if (kind == ev_struct && KETL_PR_CheckToken(TOK_COLON)) {
        char *parentname = KETL_PR_ParseName();
        // Looked up before the record itself is created, so an unknown name can't be its own
        // parent.
        parent = KETL_TypeForName(parentname);
        if (!parent) KETL_PR_ParseError(ERR_BADNAME, "Parent type %s was not yet defined", parentname);
        if (parent->type != ev_struct) KETL_PR_ParseError(ERR_BADNAME, "Parent type %s is not a struct", parentname);
    }

    KETL_type *record = KETL_TypeForName(name);
    if (!record) {
        record = KETL_PR_NewType(name, ev_struct, 1);
        record->parentclass = parent;
    } else if (!record->size && !record->parentclass) {
        // First seen as a bare name, the record takes its parent now; once it has a body or a
        // parent, only the same parent or none may be written.
        record->parentclass = parent;
    } else if (parent && parent != record->parentclass) {
        KETL_PR_ParseError(ERR_BADNAME, "Redeclaration of struct with different parent type");
    }
    // A parent whose own chain leads back here would make the chain endless.
    if (parent && ChainReaches(parent, record)) {
        // Unlinked before the error is raised, so that no endless chain is left behind. After
        // "struct A;" and "struct B : A {...}", writing "struct A : B" gets here.
        record->parentclass = nullptr;
        KETL_PR_ParseError(ERR_BADNAME, "%s %s cannot derive from itself", kindname, name);
    }

    if (parent)
        KETL_PR_Expect(TOK_LBRACE);
    else if (!KETL_PR_CheckToken(TOK_LBRACE))
        return record;

    // Size 0 means that no body has been read for this name.
    if (!record->size) {
        ParseBody(record, record->parentclass, kind);
        return record;
    }
    // A second body: read into a record of its own that must equal the first.
    KETL_type *again = KETL_PR_NewType(name, ev_struct, 0);
    // The repeat is laid out from the parent written this time, not from the one the first record
    // holds.
    again->parentclass = parent;
    ParseBody(again, parent, kind);
    if (typecmp_strict(again, record)) KETL_PR_ParseError(ERR_BADNAME, "%s %s redeclared differently", kindname, name);
    // The first record stays the type of that name; the second served only for the comparison.
    return record;
}
