// Initialisers: the value given to a definition, a struct member, a
// parameter default or a compound literal. Braced arrays and structs
// (positional or designated), character arrays from strings, translatable
// strings, builtin numbers and bodies of function-typed values, pointers to
// nameless arrays, and plain expressions. Each leaf value goes to the code
// generator's initialiser storage with its place, which records it as an
// initial value or emits run-time stores.
#include <cstdio>
#include <cstring>
#include <vector>

#include "parser.h"

namespace {

// Every expression in these initialisers is parsed at this priority with EXPR_STOPATCOMMA, so in
// "{a, b}" the comma is left for the list loops to consume.
int TopLevel() {
    return priority_class[16];
}

// A null type matches no kind, so callers can test a missing type without a check of their own.
bool IsKind(const KETL_type *t, int kind) {
    return t && t->type == kind;
}

// Offsets count 32-bit words, not bytes: from offset 4, a wordofs of 2 gives offset 6 in the same
// symbol, seen as the new type.
KETL_sref At(KETL_sref target, int wordofs, KETL_type *type) {
    return KETL_sref{target.sym, target.ofs + (unsigned int)wordofs, type};
}

// Places one leaf value; the target when it went in at compile time.
KETL_sref Store(KETL_def *def, KETL_sref value, KETL_sref target, int bitofs, unsigned int mode) {
    // Callers look at the cast of the result: a null cast means the value was not placed at
    // compile time.
    return KETL_PR_GenerateInitializerType(def, value, target, target.cast, bitofs, mode) ? target : nullsref;
}

// The current value word of a definition's place, or 0 without storage.
uint32_t ValueWord(KETL_sref target) {
    return target.sym && target.sym->symboldata ? target.sym->symboldata[target.ofs] : 0;
}

// The range test comes first so that functions[] is not read outside its filled part; index 0 does
// not count as a builtin.
bool IsBuiltinIndex(uint32_t index) {
    return index > 0 && (int)index < numfunctions && functions[index].code == -1;
}

// "#" number, "#" name, ":" name, "#0:name": a builtin record, an existing
// one reused when it matches. The punctuation is consumed already.
KETL_function *ParseBuiltin(KETL_def *def, KETL_sref target) {
    // The number stays 0 when the builtin is given by name alone, and an empty name means that
    // none was written.
    int number = 0;
    char name[256];
    name[0] = 0;
    if (pr_token_type == tt_immediate && (pr_immediate_type == type_float || pr_immediate_type == type_integer)) {
        number = KETL_PR_BuiltinNumber();
    } else if (pr_token_type == tt_immediate && pr_immediate_type == type_string) {
        QC_strlcpy(name, pr_immediate_string, sizeof(name));
    } else if (pr_token_type == tt_name) {
        QC_strlcpy(name, pr_token, sizeof(name));
    } else {
        KETL_PR_ParseError(WARN_GENERAL, "Bad builtin immediate");
    }
    // The name was copied to a local buffer above because reading the next token replaces pr_token
    // and pr_immediate_string.
    KETL_PR_Lex();
    // A name after ":" is read only when the first token was a number, as in "#0:name".
    if (!name[0] && KETL_PR_CheckToken(TOK_COLON)) QC_strlcpy(name, KETL_PR_ParseName(), sizeof(name));

    KETL_def *owner = target.sym;
    // A record is looked for only when the definition already had a value. It must have the same
    // number, and either the same name (the written one, else the owner's) or no name at all.
    // Otherwise a new record is generated below.
    if (def && (def->flags & DEFF_INITIALISED)) {
        const char *wanted = name[0] ? name : (owner && owner->name ? owner->name : "");
        for (int i = 1; i < numfunctions; i++) {
            KETL_function &f = functions[i];
            if (f.code != -1 || f.builtin != number) continue;
            bool unnamed = !f.name || !*f.name;
            if (!unnamed && strcmp(f.name, wanted)) continue;
            // An unnamed record takes the written name. It needs a hunk copy, since the local
            // buffer ends with this call.
            if (unnamed && name[0]) f.name = ketlHunkStrdup(name);
            return &f;
        }
    }
    return KETL_PR_GenerateBuiltinFunction(owner, number, name[0] ? name : (owner->name ? owner->name : ""));
}

// A body in braces (or "[" state syntax) for a function-typed value. A body
// that replaces a builtin of the engine's own maths asks *mode for the
// replacement of the stored value.
KETL_function *ParseBody(KETL_def *def, KETL_sref target, unsigned int *modeout) {
    // The tests below use this copy. A replacement is requested through modeout alone, so it
    // affects how the caller stores the value and not how the body is parsed.
    unsigned int mode = *modeout;
    KETL_def *owner = target.sym;
    if (mode & KETL_INIT_WRAP) {
        // Wrapping needs an earlier function: the owner must be initialised and its value word
        // must be a nonzero function index.
        if (!(owner->flags & DEFF_INITIALISED) || !ValueWord(target))
            KETL_PR_ParseErrorPrintSRef(WARN_GENERAL, target, "wrapper function does not wrap anything");
    } else if (def && (def->flags & DEFF_INITIALISED) && !(mode & KETL_INIT_REPLACE)) {
        const char *name = owner->name ? owner->name : "";
        if ((!strcmp(name, "anglemod") || !strcmp(name, "crossproduct")) && IsBuiltinIndex(ValueWord(target))) {
            KETL_PR_ParseWarning(WARN_SUSPICIOUS, "%s already declared as a builtin", name);
            def->flags |= DEFF_NOREF;
            *modeout |= KETL_INIT_REPLACE;
        } else {
            KETL_PR_ParseWarning(ERR_REINITIALISED, "redeclaration of function body");
        }
        KETL_PR_ParsePrintSRef(WARN_SUSPICIOUS, target);
    }

    KETL_type *type = target.cast;
    // At file scope there is no enclosing code to jump around, so the body is compiled straight
    // into the owner.
    if (!pr_scope) return KETL_PR_ParseImmediateStatements(owner, type, mode & KETL_INIT_WRAP);

    // A nested function: compiled as a function of its own, jumped over.
    // The body gives the enclosing function's state back when it ends.
    int jump = KETL_PR_StatementIndex(KETL_Generate_OP_GOTO());
    // Only a static definition is passed as the owner of a nested body; other targets pass null,
    // and just the returned record links the body to them.
    KETL_function *f = KETL_PR_ParseImmediateStatements((def && (def->flags & DEFF_ISSTATIC)) ? owner : nullptr, type,
                                                       mode & KETL_INIT_WRAP);
    // The jump lands on the next statement to be emitted. If the jump is statement 40 and nothing
    // followed it, the mark is 41, so 40 == 41 - 1 and the test below removes the jump.
    KETL_PR_PatchJump(jump, KETL_PR_Mark());
    // Nothing left to jump over: the jump goes, but not the labels and
    // cases recorded at its place, which now mark the next statement.
    if (jump == KETL_PR_Mark() - 1) KETL_PR_CutStatements(jump, nullptr);
    return f;
}

// Function-typed values given with punctuation: builtins and bodies.
// found is set when one was read; the value is the record's index.
KETL_sref FunctionValue(KETL_def *def, KETL_sref target, int bitofs, unsigned int mode, bool *found) {
    *found = false;
    // "#" and ":" are consumed here because ParseBuiltin starts at the token after them, while "{"
    // and "[" are only peeked at and left for the body parser.
    KETL_function *f;
    if (KETL_PR_CheckToken(TOK_HASH) || KETL_PR_CheckToken(TOK_COLON))
        f = ParseBuiltin(def, target);
    else if (KETL_PR_PeekToken(TOK_LBRACE) || KETL_PR_PeekToken(TOK_LBRACKET))
        f = ParseBody(def, target, &mode);
    else
        return nullsref;
    *found = true;

    KETL_type *type = target.cast;
    // Sizes are in words, so a three-word vector passes without a warning and a four-word struct
    // does not.
    if (type->aux_type && type->aux_type->size > 3 && !autoprototype) {
        KETL_PR_TypeText ret(type->aux_type);
        KETL_PR_ParseWarning(WARN_LARGERETURN, "Function %s returns (large) %s. This is inefficient.",
                             target.sym && target.sym->name ? target.sym->name : "", ret.text);
    }
    // A function value is its record's position in functions[]: a record at functions + 7 is
    // stored as 7, and a null record as 0.
    KETL_sref value = KETL_MakeIntConst(f ? (int)(f - functions) : 0);
    value.cast = type;
    // For a temporary without a definition the constant itself is returned and nothing is stored.
    // KETL_PR_ParseInitializerTemp sees the different symbol and releases its temporary.
    if (!def && target.sym && target.sym->temp) return value;
    return Store(def, value, target, bitofs, mode);
}

// _("text"): a translatable string, "_" consumed.
KETL_sref TranslatableString(KETL_def *def, KETL_sref target, int bitofs, unsigned int mode) {
    KETL_PR_Expect(TOK_LPAREN);
    if (pr_token_type != tt_immediate || pr_immediate_type != type_string)
        KETL_PR_ParseError(WARN_GENERAL, "_() intrinsic accepts only a string immediate");
    KETL_sref result = target;
    // Inside a function, a target that is neither constant nor static may need a run-time store,
    // so it goes through the generator. Other targets get the string written directly into their
    // storage word.
    if (pr_scope && (!def || (!def->constant && !(def->flags & DEFF_ISSTATIC)))) {
        result = Store(def, KETL_MakeTranslateStringConst(pr_immediate_string), target, bitofs, mode);
    } else {
        if (target.sym && target.sym->symboldata)
            target.sym->symboldata[target.ofs] = (uint32_t)KETL_CopyString(pr_immediate_string);
        // A static local that is not constant gets the string but no dotranslate_ alias.
        if (!pr_scope || (def && def->constant)) {
            char name[32];
            snprintf(name, sizeof(name), "dotranslate_%i", ++dotranslate_count);
            // The alias has no storage of its own: it is laid over the target's word. The counter
            // is raised before each use, which keeps the alias names distinct.
            KETL_def *alias = KETL_PR_DummyDef(type_string, name, pr_scope, 0, target.sym, target.ofs, 1, GETDEF_CONST);
            alias->flags |= DEFF_INITIALISED | DEFF_USED;
            alias->constant = 1;
        }
    }
    // The string must be used before this step, which moves on from its token.
    KETL_PR_Lex();
    KETL_PR_Expect(TOK_RPAREN);
    return result;
}

// A braced list for a struct or union, "{" consumed.
KETL_sref StructValue(KETL_def *def, KETL_sref target, int bitofs, unsigned int mode) {
    KETL_type *type = target.cast;
    // One mask per word of the struct, with the bit for the position where a member starts. Two
    // 8-bit members at bits 0 and 8 of word 2 set bits 0 and 8 of set[2], so they are told apart.
    // A type of size 0 still gets one mask.
    std::vector<uint32_t> set((size_t)(type->size > 0 ? type->size : 1), 0);
    // Turns false as soon as one member is not placed at compile time, and the whole struct then
    // reports nullsref.
    bool assigned = true;
    KETL_PR_TypeText tname(type);

    // Marks a member as set; false when it was set already.
    auto mark = [&](int wordofs, int bits) {
        if (wordofs < 0 || (size_t)wordofs >= set.size()) return true;
        // The bit number is kept within 0 to 31, as a wider shift of a 32-bit value is undefined
        // in C++.
        uint32_t bit = 1u << (bits & 31);
        if (set[(size_t)wordofs] & bit) return false;
        set[(size_t)wordofs] |= bit;
        return true;
    };
    // Members go back through the general parser, so nested structs and arrays work here too. Bit
    // offsets add up on the way down.
    auto member = [&](const KETL_param *m, int wordofs, int bits) {
        if (!KETL_PR_ParseInitializerType(m->arraysize, def, At(target, wordofs, m->type), bitofs + bits, mode))
            assigned = false;
    };

    // The first token decides the form for the whole list: once it is ".", every later entry must
    // start with "." as well.
    if (KETL_PR_PeekToken(TOK_DOT)) {
        for (;;) {
            if (!KETL_PR_CheckToken(TOK_DOT))
                KETL_PR_ParseError(WARN_GENERAL, "designated initialisers require all members to be initialised the same way");
            const char *name = KETL_PR_ParseName();
            KETL_PR_Expect(TOK_ASSIGN);
            unsigned int wordofs = 0, bits = 0;
            KETL_param *m = KETL_PR_FindStructMember(type, name, &wordofs, &bits);
            if (!m) KETL_PR_ParseError(ERR_NOTAMEMBER, "%s is not a member of %s", name, tname.text);
            if (!mark((int)wordofs, (int)bits))
                KETL_PR_ParseError(WARN_GENERAL, "%s.%s was already ininitialised", type->name ? type->name : "", name);
            member(m, (int)wordofs, (int)bits);
            if (KETL_PR_CheckToken(TOK_RBRACE)) break;
            KETL_PR_Expect(TOK_COMMA);
            // A comma may be followed directly by the closing brace.
            if (KETL_PR_CheckToken(TOK_RBRACE)) break;
        }
    } else if (type->parentclass && IsKind(type, ev_struct)) {
        // A struct with a parent also accepts "{}", which leaves every member to the default loop
        // below.
        if (!KETL_PR_CheckToken(TOK_RBRACE)) KETL_PR_ParseError(WARN_GENERAL, "inherited structs must use designated initialisers");
    } else {
        int next = 0;
        bool taken = false;
        for (;;) {
            // Tested before each member, so this covers both an empty list and a comma before the
            // closing brace.
            if (KETL_PR_CheckToken(TOK_RBRACE)) break;
            while (next < type->num_parms && (type->params[next].flags & PARMF_HIDDEN)) next++;
            // A union takes one value: in "{1, 2}" the 1 sets the first visible member, and after
            // the comma only "}" is accepted.
            if (next >= type->num_parms || (taken && IsKind(type, ev_union))) {
                KETL_PR_Expect(TOK_RBRACE);
                break;
            }
            const KETL_param *m = &type->params[next++];
            // Marks go by place and not by name, so two members that start at the same word and
            // bit count as one.
            if (!mark(m->ofs, m->bitofs))
                KETL_PR_ParseError(WARN_GENERAL, "member %s.%s was already ininitialised", type->name ? type->name : "",
                                   m->paramname ? m->paramname : "");
            member(m, m->ofs, m->bitofs);
            taken = true;
            if (!KETL_PR_CheckToken(TOK_COMMA)) {
                KETL_PR_Expect(TOK_RBRACE);
                break;
            }
        }
    }

    // Every member not given takes its default, or 0.
    for (KETL_type *t = type; t; t = t->parentclass) {
        // Hidden members, which the positional form skips, are filled here, and so are those of
        // the parent classes.
        for (int i = 0; i < t->num_parms; i++) {
            const KETL_param &m = t->params[i];
            // The test also sets the mark, so of several unset members at one place, as in a
            // union, only the first one met is filled. A later zero cannot overwrite a given
            // value.
            if (!mark(m.ofs, m.bitofs)) continue;
            KETL_sref place = At(target, m.ofs, m.type);
            // A default with a null cast means that the member has none. An existing default is
            // handed over in one call, not element by element.
            if (m.defltvalue.cast) {
                KETL_ForceUnFreeDef(m.defltvalue.sym);
                if (!KETL_PR_GenerateInitializerType(def, m.defltvalue, place, m.type, bitofs + m.bitofs, mode))
                    assigned = false;
                continue;
            }
            // An array member without a default is zero in every element.
            int count = m.arraysize > 0 ? m.arraysize : 1;
            for (int e = 0; e < count; e++) {
                // Elements with a bit width advance by bits and the others by words, never both.
                // Six 8-bit elements keep the same word offset and pass bit offsets 0 to 40; three
                // vectors use word offsets 0, 3 and 6.
                int wordstep = m.type && !m.type->bits ? m.type->size : 0;
                int bitstep = m.type && m.type->bits ? m.type->bits : 0;
                KETL_sref element = At(target, m.ofs + e * wordstep, m.type);
                if (!KETL_PR_GenerateInitializerType(def, KETL_MakeIntConst(0), element, m.type,
                                                     bitofs + m.bitofs + e * bitstep, mode))
                    assigned = false;
            }
        }
    }
    return assigned ? target : nullsref;
}

// "{" a, b, ... "}" for a pointer: a nameless array of the pointee type and
// its address. "{" consumed.
KETL_sref PointerToArray(KETL_sref target, int bitofs, unsigned int mode) {
    // A pointer without a pointee type is treated as a pointer to float.
    KETL_type *element = target.cast->aux_type ? target.cast->aux_type : type_float;
    unsigned int flags = GETDEF_STRIP | (pr_scope ? GETDEF_STATIC : 0);
    KETL_def *array = KETL_PR_DummyDef(element, nullptr, pr_scope, 0, nullptr, 0, 0, flags);
    KETL_ForceUnFreeDef(array);

    int words = element->size > 0 ? element->size : 1;
    // The array definition starts with room for one element. Capacity then goes 1, 65, 129,
    // growing only when a further value is about to be read.
    int capacity = 1, count = 0;
    for (;;) {
        if (count == capacity) {
            // Room for 64 more elements; the definitions sharing the storage move with it.
            int grown = capacity + 64;
            uint32_t *storage = (uint32_t *)ketlHunkAlloc((size_t)grown * (size_t)words * sizeof(uint32_t));
            if (array->symboldata) memcpy(storage, array->symboldata, (size_t)count * (size_t)words * sizeof(uint32_t));
            array->symboldata = storage;
            // Definitions made earlier for the elements still point into the old block, so each is
            // moved to the same word offset in the new one. The walk stops after the array's last
            // definition.
            for (KETL_def *d = array->next; d; d = d->next) {
                if (d->symbolheader == array && d->symboldata) d->symboldata = storage + d->ofs;
                if (d == array->deftail) break;
            }
            capacity = grown;
        }
        int ofs = count * words;
        // Each element gets a nameless definition over the array's storage. For the third vector
        // ofs is 6, and symbolsize becomes 9 before its value is parsed, so the place already lies
        // within the array.
        KETL_PR_DummyDef(element, nullptr, pr_scope, 0, array, (unsigned int)ofs, 0, flags);
        count++;
        array->symbolsize = count * words;
        // The array is passed as the definition, so the values belong to it and not to the pointer
        // being initialised. The caller stores only the resulting address.
        KETL_PR_ParseInitializerType(0, array, KETL_sref{array, (unsigned int)ofs, element}, bitofs, mode);
        if (!KETL_PR_CheckToken(TOK_COMMA)) break;
    }
    KETL_PR_Expect(TOK_RBRACE);
    array->symbolsize = count * words;

    KETL_ref whole, address;
    KETL_DefToRef(&whole, KETL_sref{array, 0, element});
    KETL_PR_GenerateAddressOf(&address, &whole);
    return KETL_RefToDef(&address, true);
}

}  // namespace

void KETL_PR_ParseInitializerDef(KETL_def *def, unsigned int mode) {
    // Deprecation warnings are off while the definition names itself.
    struct Deprecation {
        explicit Deprecation(bool on) { pr_ignoredeprecation = on; }
        // The destructor also runs when a parse error leaves by exception, so the setting does not
        // outlast this definition.
        ~Deprecation() { pr_ignoredeprecation = 0; }
    } deprecation(KETL_DefExtra(def).deprecated != nullptr);

    KETL_sref target = KETL_MakeSRef(def, 0, def->type);
    // The flag is set only after the value has been parsed. ParseBuiltin and ParseBody depend on
    // this order: while they run, DEFF_INITIALISED still means that an earlier declaration gave a
    // value.
    if (KETL_PR_ParseInitializerType(def->arraysize, def, target, 0, mode)) def->flags |= DEFF_INITIALISED;
    KETL_FreeDef(def);
}

// Returns 1 when the whole value was placed at compile time and 0 when any part of it was not.
int KETL_PR_ParseInitializerType(int arraysize, KETL_def *def, KETL_sref target, int bitofs, unsigned int mode) {
    return KETL_PR_ParseInitializerType_Internal(arraysize, def, target, bitofs, mode).cast != nullptr;
}

KETL_sref KETL_PR_ParseInitializerType_Internal(int arraysize, KETL_def *def, KETL_sref target, int bitofs,
                                                unsigned int mode) {
    KETL_type *type = target.cast;
    // A nonzero arraysize reads a whole array; its elements come back here with arraysize 0 to be
    // read as single values.
    if (arraysize) {
        bool assigned = true;
        KETL_type *element = type;
        if (pr_token_type == tt_immediate && pr_immediate_type == type_string && IsKind(element, ev_bitfield) &&
            element->bits == 8) {
            // A character array from a string, without a terminator when it fits exactly.
            if (arraysize < pr_immediate_strlen) KETL_PR_ParseWarning(ERR_BADSIZE, "initializer-string too long");
            for (int i = 0; i < arraysize; i++) {
                // Characters are sign-extended before the cast, so byte 0xE9 becomes -23. For "hi"
                // in an array of 4 the values are 'h', 'i', 0, 0; text beyond the array is dropped
                // after the warning.
                int c = i < pr_immediate_strlen ? (signed char)pr_immediate_string[i] : 0;
                KETL_sref value = KETL_EvaluateCast(KETL_MakeIntConst(c), element, true);
                if (!KETL_PR_GenerateInitializerType(def, value, target, element, bitofs, mode)) assigned = false;
                bitofs += element->bits;
            }
            KETL_PR_Lex();
            return assigned ? target : nullsref;
        }

        KETL_PR_Expect(TOK_LBRACE);
        // An empty list stores nothing and still returns the target, so the definition counts as
        // initialised.
        if (KETL_PR_CheckToken(TOK_RBRACE)) return target;
        KETL_sref place = target;
        for (int i = 0; i < arraysize;) {
            if (!KETL_PR_ParseInitializerType(0, def, place, bitofs, mode)) assigned = false;
            // Elements with a bit width share the word offset and move the bit offset, while the
            // others move by their size in words.
            if (element && element->bits)
                bitofs += element->bits;
            else
                place.ofs += (unsigned int)(element ? element->size : 1);
            i++;
            if (!KETL_PR_CheckToken(TOK_COMMA)) {
                KETL_PR_Expect(TOK_RBRACE);
                break;
            }
            // Allows a comma before the closing brace. A list shorter than the array ends here or
            // above, and the remaining elements are not written.
            if (KETL_PR_CheckToken(TOK_RBRACE)) break;
        }
        return assigned ? target : nullsref;
    }

    // Only punctuation can start a builtin or a body. A name, such as that of another function,
    // goes on to the expression parser below.
    if (IsKind(type, ev_function) && pr_token_type == tt_punct) {
        bool found;
        KETL_sref value = FunctionValue(def, target, bitofs, mode, &found);
        // The found flag is needed because a null result can also mean that a function was read
        // but not placed at compile time. Going on in that case would parse a second value.
        if (found) return value;
    }
    // "_" is consumed only for a string target; for other types it stays part of an ordinary
    // expression.
    if (IsKind(type, ev_string) && KETL_PR_CheckName("_")) return TranslatableString(def, target, bitofs, mode);

    // A union whose single member has no name stands for that member. Its array size is passed on,
    // so a braced list fills the member directly without a second pair of braces.
    if (IsKind(type, ev_union) && type->num_parms == 1 && type->params &&
        (!type->params[0].paramname || !*type->params[0].paramname)) {
        const KETL_param &m = type->params[0];
        return KETL_PR_ParseInitializerType_Internal(m.arraysize, def, At(target, 0, m.type), bitofs, mode);
    }
    // Without a brace a struct or union falls through to the expression below, which allows a
    // value of the same type to be given whole.
    if ((IsKind(type, ev_struct) || IsKind(type, ev_union)) && KETL_PR_CheckToken(TOK_LBRACE))
        return StructValue(def, target, bitofs, mode);

    KETL_sref value;
    // A braced vector is read as an array of three floats. The brace is only peeked at because the
    // array branch expects to consume it.
    if (IsKind(type, ev_vector) && KETL_PR_PeekToken(TOK_LBRACE))
        return KETL_PR_ParseInitializerType_Internal(3, def, At(target, 0, type_float), bitofs, mode);
    if (IsKind(type, ev_pointer) && KETL_PR_CheckToken(TOK_LBRACE))
        value = PointerToArray(target, bitofs, mode);
    else
        value = KETL_EvaluateCast(KETL_PR_Expression(TopLevel(), EXPR_STOPATCOMMA), type, true);
    return Store(def, value, target, bitofs, mode);
}

KETL_sref KETL_PR_ParseInitializerTemp(KETL_type *type) {
    KETL_sref temp = KETL_GetTemp(type);
    // There is no definition here, so leaf values are aimed at the temporary.
    KETL_sref result = KETL_PR_ParseInitializerType_Internal(0, nullptr, temp, 0, 0);
    // A null cast means that stores were emitted into the temporary, and the same symbol means
    // that the value is in place there. Any other symbol is a value that stands by itself, such as
    // a function constant, and the temporary is given back.
    if (!result.cast || result.sym == temp.sym) return temp;
    if (typecmp(result.cast, type)) KETL_PR_ParseError(WARN_GENERAL, "KETL_PR_ParseInitializerTemp changed type\n");
    KETL_FreeTemp(temp);
    return result;
}

KETL_sref KETL_PR_ParseDefaultInitialiser(KETL_type *type) {
    KETL_sref value = KETL_PR_Expression(TopLevel(), EXPR_STOPATCOMMA);
    // The next test reads value.sym, so this relies on the error call not returning.
    if (!value.sym || !value.sym->constant) KETL_PR_ParseError(WARN_GENERAL, "Default value not a constant\n");
    if (!(value.sym->flags & DEFF_INITIALISED)) {
        // With autoprototype on, a constant that has no value yet is accepted, and the null result
        // stands for no default.
        if (autoprototype) {
            KETL_FreeTemp(value);
            return nullsref;
        }
        KETL_PR_ParseError(WARN_GENERAL, "Default value not initialized yet\n");
    }
    return KETL_EvaluateCast(value, type, true);
}
