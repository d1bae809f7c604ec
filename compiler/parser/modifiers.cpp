// The head of a declaration statement before its base type: the Reacc
// declaration blocks (CodeSys, var, function, objdata), the modifier words
// and attribute lists in any order, and the extern blocks for "C" and "QC".
#include <cstdio>
#include <cstring>

#include "parser.h"

namespace {

// A void global that marks the end of the system definitions.
void EndMarker(const char *name) {
    // Only the creation matters here, so the reference the lookup returns is given back at once.
    KETL_FreeDef(KETL_PR_GetDef(type_void, name, nullptr, ALLOCATE_CREATE, 0, 0));
}

// The value type word of a Reacc global or field.
KETL_type *ReaccValueType(void) {
    if (KETL_PR_CheckKeyword(1, KW_OBJECT))
        return type_entity;
    if (KETL_PR_CheckKeyword(keyword_string, KW_STRING))
        return type_string;
    if (KETL_PR_CheckKeyword(1, KW_REAL))
        return type_float;
    if (KETL_PR_CheckKeyword(keyword_vector, KW_VECTOR))
        return type_vector;
    if (KETL_PR_CheckKeyword(1, KW_PFUNC))
        return type_function;
    // No return follows, so this relies on the parse error not coming back to its caller.
    KETL_PR_ParseError(ERR_INVALIDTYPE, "Bad type\n");
}

// The value of a numeric immediate as a float, read past.
float NumberValue(void) {
    // Stays unset when the token is not a number; the error branch below has to end the parse
    // before it could be read.
    float value;
    if (pr_token_type == tt_immediate && pr_immediate_type == type_float)
        value = pr_immediate._float;
    else if (pr_token_type == tt_immediate && pr_immediate_type == type_integer)
        value = (float)pr_immediate._int;
    else
        KETL_PR_ParseError(ERR_EXPECTED, "expected %s%s%s, found %s%s%s", KETL_Colour(COL_LOCATION), "number",
                           KETL_Colour(COL_NONE), KETL_Colour(COL_MAGENTA), pr_token, KETL_Colour(COL_NONE));
    // Reads on only after the number is copied out, because the next token may overwrite
    // pr_immediate.
    KETL_PR_Lex();
    return value;
}

// Copies the bits of the float into the given word of the definition's data instead of converting
// the number: 1.0 is stored as 0x3F800000.
void StoreFloat(KETL_def *def, int word, float value) {
    memcpy(&def->symboldata[word], &value, sizeof(value));
}

// A Reacc global or field "name : type" (the current token is the name and
// a ":" follows it).
void ParseReaccDeclaration(int block) {
    char *name = KETL_PR_ParseName();
    KETL_PR_Expect(TOK_COLON);
    KETL_type *valuetype = ReaccValueType();
    // Block 3 is the one objdata opens: the name becomes an entity field holding the value type,
    // not a global of that type.
    if (block == 3) {
        KETL_def *def =
            KETL_PR_GetDef(KETL_PR_FieldType(valuetype), name, nullptr, ALLOCATE_CREATE, 0, GETDEF_SAVED | GETDEF_CONST);
        // The lookup can return a field that was declared before. The flag makes sure offsets are
        // handed out once, so a repeated declaration keeps its first ones.
        if (!(def->flags & DEFF_INITIALISED)) {
            def->flags |= DEFF_INITIALISED;
            // An arraysize of 0 means a scalar and counts as one element, so the count is never
            // multiplied down to 0.
            KETL_PR_GiveFieldOffsets(def, (def->arraysize > 0 ? def->arraysize : 1) * def->type->size);
        }
        KETL_FreeDef(def);
        KETL_PR_Expect(TOK_SEMICOLON);
        return;
    }

    KETL_def *def = KETL_PR_GetDef(valuetype, name, nullptr, ALLOCATE_CREATE, 0, GETDEF_SAVED);
    // Only floats and vectors take a value here. For the other types a "=" stays unread and the
    // required ";" below reports it.
    if (valuetype == type_float && KETL_PR_CheckToken(TOK_ASSIGN)) {
        StoreFloat(def, 0, NumberValue());
    } else if (valuetype == type_vector && KETL_PR_CheckToken(TOK_ASSIGN)) {
        // A vector value is three numbers in brackets without commas: "[1 2 3]" fills words 0, 1
        // and 2.
        KETL_PR_Expect(TOK_LBRACKET);
        for (int i = 0; i < 3; i++)
            StoreFloat(def, i, NumberValue());
        KETL_PR_Expect(TOK_RBRACKET);
    }
    KETL_FreeDef(def);
    KETL_PR_Expect(TOK_SEMICOLON);
    // The word may follow the finished declaration as a statement of its own, so it brings a
    // second ";".
    if (KETL_PR_CheckKeyword(flag_acc, KW_SYSTEM))
        KETL_PR_Expect(TOK_SEMICOLON);
}

// An attribute list "[[" entries "]]" (the current token is its first "[").
void ParseAttributes(KETL_DeclModifiers *mods) {
    KETL_PR_Expect(TOK_LBRACKET);
    KETL_PR_Expect(TOK_LBRACKET);
    // Takes the first closing "]" of an empty list or of one ending in a comma; the second is
    // required after the loop.
    while (!KETL_PR_CheckToken(TOK_RBRACKET)) {
        if (pr_token_type == tt_eof)
            break;   // fails on the required "]"
        if (KETL_PR_CheckName("alias")) {
            KETL_PR_Expect(TOK_LPAREN);
            // The target may be a bare name or an immediate. Any other token leaves aliasname as
            // it was and fails on the ")".
            if (pr_token_type == tt_name) {
                mods->aliasname = KETL_PR_ParseName();
            } else if (pr_token_type == tt_immediate) {
                // The text is copied because pr_token changes with the next token read.
                mods->aliasname = ketlHunkStrdup(pr_token);
                KETL_PR_Lex();
            }
            KETL_PR_Expect(TOK_RPAREN);
        } else if (KETL_PR_CheckName("accumulate")) {
            if (mods->accumulate)
                KETL_PR_ParseWarning(WARN_DUBIOUS, "accumulating an accumulating accumulation");
            mods->accumulate = 1;
        } else if (KETL_PR_CheckName("eraseable")) {
            mods->noref = 1;
        } else if (KETL_PR_CheckKeyword(0, KW_DEPRECATED)) {
            // An empty text still marks the declaration as deprecated; only null means that it is
            // not.
            mods->deprecated = "";
            if (KETL_PR_CheckToken(TOK_LPAREN)) {
                if (pr_token_type != tt_immediate || pr_immediate_type != type_string)
                    KETL_PR_ParseError(ERR_EXPECTED, "expected string");
                mods->deprecated = ketlHunkStrdup(pr_immediate_string);
                KETL_PR_Lex();
                KETL_PR_Expect(TOK_RPAREN);
            }
        } else {
            KETL_PR_ParseWarning(WARN_DUBIOUS, "Unknown attribute \"%s\"", pr_token);
            // Skips at least one token before testing for the end of the entry, so an unknown
            // entry can't hold the loop in place.
            do
                KETL_PR_Lex();
            while (pr_token_type != tt_eof && !KETL_PR_PeekToken(TOK_COMMA) && !KETL_PR_PeekToken(TOK_RBRACKET));
        }
        // Without a comma the list has to end, so this takes the first "]" and leaves the second
        // to the check after the loop.
        if (!KETL_PR_CheckToken(TOK_COMMA)) {
            KETL_PR_Expect(TOK_RBRACKET);
            break;
        }
    }
    KETL_PR_Expect(TOK_RBRACKET);
}

// The deprecation text after "__deprecated": an optional "(" text ")".
void ParseDeprecation(KETL_DeclModifiers *mods) {
    if (!KETL_PR_CheckToken(TOK_LPAREN)) {
        mods->deprecated = "";
        return;
    }
    // Parentheses without a string in them give the empty text, which replaces an earlier one
    // instead of being joined to it.
    const char *text = "";
    if (pr_token_type == tt_immediate && pr_immediate_type == type_string) {
        text = ketlHunkStrdup(pr_immediate_string);
        if (mods->deprecated) {
            // The 3 covers the "; " between the texts and the terminating zero: "old" and "use b"
            // need 3 + 5 + 3 = 11 bytes for "old; use b".
            size_t length = strlen(mods->deprecated) + strlen(text) + 3;
            char *joined = (char *)ketlHunkAlloc(length);
            snprintf(joined, length, "%s; %s", mods->deprecated, text);
            text = joined;
        }
        KETL_PR_Lex();
    }
    KETL_PR_Expect(TOK_RPAREN);
    mods->deprecated = text;
}

// The switches an extern block changes, put back however the block ends.
struct ExternSwitches {
    // The initialisers read the switches at construction, so the object has to exist before the
    // first switch is changed.
    int qcfuncs = flag_qcfuncs, cpriority = flag_cpriority, assume_integer = flag_assume_integer,
        assume_double = flag_assume_double, assumevar = flag_assumevar, subscopedlocals = pr_subscopedlocals;
    ~ExternSwitches() {
        flag_qcfuncs = qcfuncs;
        flag_assume_integer = assume_integer;
        flag_assume_double = assume_double;
        flag_assumevar = assumevar;
        pr_subscopedlocals = subscopedlocals;
        // Goes through SetPriority rather than a plain assignment, so that the operator table is
        // rebuilt when the switch really changes back.
        SetPriority(cpriority);
    }
    // Operator precedence follows the switch at once, as with the flag pragma.
    static void SetPriority(int on) {
        if (flag_cpriority == on)
            return;
        flag_cpriority = on;
        KETL_PrioritiseOpcodes();
    }
};

}  // namespace

// Clearing comes first, since it would wipe out the defaults set after it. What is not set here
// starts as zero or null, and seen as false.
void KETL_PR_StartModifiers(KETL_DeclModifiers *mods, const char *classname) {
    KETL_ClearRecord(mods, sizeof(*mods));
    mods->isstatic = defaultstatic;
    mods->noref = defaultnoref;
    mods->nosave = defaultnosave;
    mods->classname = classname;
}

bool KETL_PR_ParseReaccBlocks(void) {
    if (KETL_PR_CheckKeyword(flag_acc, KW_CODESYS)) {
        // A ForcedCRC of 0 counts as not specified, so only a nonzero value makes a second block
        // an error.
        if (ForcedCRC)
            KETL_PR_ParseError(ERR_GENERAL, "progs crc was already specified - only one is allowed");
        float value = 0;
        if (pr_token_type == tt_immediate && pr_immediate_type == type_float)
            value = pr_immediate._float;
        else if (pr_token_type == tt_immediate && pr_immediate_type == type_integer)
            value = (float)pr_immediate._int;
        // The number passes through int, which drops a fraction: 12.7 becomes 12.
        ForcedCRC = (unsigned int)(int)value;
        KETL_PR_Lex();
        KETL_PR_Expect(TOK_SEMICOLON);
        return true;
    }
    if (KETL_PR_CheckKeyword(keyword_var, KW_VAR)) {
        // "var name :" opens a block of globals; the name stays the current token.
        if (accglobalsblock == 3)
            EndMarker("end_sys_fields");
        // Called for its error when no name follows; a name that is there must stay current for
        // the declaration below.
        if (pr_token_type != tt_name)
            KETL_PR_ParseName();
        if (KETL_PR_PeekChar() == ':')
            accglobalsblock = 1;
    } else if (KETL_PR_CheckKeyword(flag_acc, KW_FUNCTION)) {
        accglobalsblock = 2;
    } else if (KETL_PR_CheckKeyword(flag_acc, KW_OBJDATA)) {
        // The marker closes whichever section was open: the fields if an objdata block was already
        // running, otherwise the globals.
        EndMarker(accglobalsblock == 3 ? "end_sys_fields" : "end_sys_globals");
        accglobalsblock = 3;
    }

    // Block declarations are made at global scope only; inside a function the statement goes on to
    // the ordinary parser.
    if (pr_scope)
        return false;
    // accglobalsblock outlives the call, so later statements without a keyword still belong to the
    // block opened last.
    switch (accglobalsblock) {
    case 2:
        // In a function block each statement is just a name, declared as a function global; its
        // ";" is optional.
        KETL_FreeDef(KETL_PR_GetDef(type_function, KETL_PR_ParseName(), nullptr, ALLOCATE_CREATE, 0, GETDEF_SAVED));
        KETL_PR_CheckToken(TOK_SEMICOLON);
        return true;
    case 1:
    case 3:
        // Anything but "name :" is an ordinary declaration.
        if (pr_token_type != tt_name || KETL_PR_PeekChar() != ':')
            return false;
        ParseReaccDeclaration(accglobalsblock);
        return true;
    default:
        return false;
    }
}

bool KETL_PR_ParseModifiers(KETL_DeclModifiers *mods) {
    for (;;) {
        if (KETL_PR_CheckKeyword(keyword_typedef, KW_TYPEDEF)) {
            mods->istypedef = 1;
        } else if (KETL_PR_CheckKeyword(keyword_extern, KW_EXTERN)) {
            // Taken before seen is set: a string opens an extern block only when "extern" is the
            // first modifier. It stays the current token, for KETL_PR_ParseExternBlock to read.
            bool first = !mods->seen;
            mods->isextern = 1;
            mods->seen = true;
            if (first && pr_token_type == tt_immediate && pr_immediate_type == type_string)
                return true;
            continue;
        } else if (KETL_PR_CheckKeyword(keyword_auto, KW_AUTO)) {
            mods->isauto = 1;
        } else if (KETL_PR_CheckKeyword(keyword_register, KW_REGISTER)) {
            // Cancels an earlier "auto"; of contradicting words the last one read wins.
            mods->isauto = 0;
        } else if (KETL_PR_CheckKeyword(keyword_static, KW_STATIC)) {
            mods->isstatic = 1;
        } else if (KETL_PR_CheckKeyword(keyword_shared, KW_SHARED)) {
            if (pr_scope)
                KETL_PR_ParseError(ERR_GENERAL, "Cannot have shared locals");
            mods->isshared = 1;
        } else if (KETL_PR_CheckKeyword(keyword_const, KW_CONST)) {
            mods->isconst = 1;
        } else if (KETL_PR_CheckKeyword(keyword_var, KW_VAR)) {
            mods->isvar = 1;
        } else if (!pr_scope && KETL_PR_CheckKeyword(keyword_nonstatic, KW_NONSTATIC)) {
            // Overrides both an earlier "static" and the defaultstatic setting the record started
            // with.
            mods->isstatic = 0;
        } else if (KETL_PR_CheckKeyword(keyword_unused, KW_UNUSED) || KETL_PR_CheckKeyword(keyword_noref, KW_NOREF)) {
            mods->noref = 1;
        } else if (KETL_PR_CheckKeyword(keyword_used, KW_USED)) {
            mods->used = 1;
        } else if (KETL_PR_CheckKeyword(keyword_nosave, KW_NOSAVE)) {
            mods->nosave = 1;
        } else if (KETL_PR_CheckKeyword(keyword_strip, KW_STRIP) || KETL_PR_CheckKeyword(keyword_ignore, KW_IGNORE)) {
            mods->strip = 1;
        } else if (KETL_PR_CheckKeyword(keyword_inline, KW_INLINE)) {
            mods->isinline = 1;
        } else if (KETL_PR_CheckKeyword(keyword_wrap, KW_WRAP)) {
            mods->wrap = 1;
        } else if (KETL_PR_CheckKeyword(keyword_weak, KW_WEAK)) {
            mods->weak = 1;
        } else if (KETL_PR_CheckKeyword(keyword_accumulate, KW_ACCUMULATE)) {
            mods->accumulate = 1;
        } else if (KETL_PR_CheckKeyword(0, KW_DEPRECATED)) {
            // A bracket opens an attribute list only after another modifier, or at global scope
            // with flag_attributes on. Elsewhere it is left for the code that follows.
            ParseDeprecation(mods);
        } else if ((mods->seen || (flag_attributes && !pr_scope)) && KETL_PR_PeekToken(TOK_LBRACKET)) {
            ParseAttributes(mods);
        } else {
            // The first token that is no modifier stays current, ready for the base type.
            return false;
        }
        mods->seen = true;
    }
}

void KETL_PR_ParseExternBlock(void) {
    // Must come before any switch is touched. Its destructor runs on each return below, after the
    // declarations have been parsed under the block's settings.
    ExternSwitches saved;
    // The comparison ignores case. A string that is neither "C" nor "QC" changes no switch, and
    // its declarations are parsed as usual.
    if (!QC_strcasecmp(pr_immediate_string, "C")) {
        ExternSwitches::SetPriority(1);
        flag_qcfuncs = 0;
        flag_assume_integer = 1;
        flag_assumevar = 1;
        pr_subscopedlocals = 1;
    } else if (!QC_strcasecmp(pr_immediate_string, "QC")) {
        flag_qcfuncs = 1;
    }
    // The string is passed only after the switches are set, so the first token of the block is
    // already read under them.
    KETL_PR_Lex();
    if (!KETL_PR_CheckToken(TOK_LBRACE)) {
        KETL_PR_ParseDefs(nullptr, 0);
        return;
    }
    for (;;) {
        // Stray semicolons are skipped before the test for "}", so "; }" ends the block instead of
        // starting a declaration.
        while (KETL_PR_CheckToken(TOK_SEMICOLON)) {
        }
        if (KETL_PR_CheckToken(TOK_RBRACE))
            return;
        // At the end of the input this check is bound to fail and reports the missing brace;
        // otherwise the loop would go on asking for declarations.
        if (pr_token_type == tt_eof)
            KETL_PR_Expect(TOK_RBRACE);
        KETL_PR_ParseDefs(nullptr, 0);
    }
}
