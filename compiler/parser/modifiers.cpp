// The head of a declaration statement before its base type: the Reacc
// declaration blocks (CodeSys, var, function, objdata), the modifier words
// and attribute lists in any order, and the extern blocks for "C" and "QC".
#include <cstdio>
#include <cstring>

#include "parser.h"

namespace {

// A void global that marks the end of the system definitions.
void EndMarker(const char *name) {
    KETL_FreeDef(KETL_PR_GetDef(type_void, name, nullptr, 1, 0, 0));
}

// The value type word of a Reacc global or field.
KETL_type *ReaccValueType(void) {
    if (KETL_PR_CheckKeyword(1, "object"))
        return type_entity;
    if (KETL_PR_CheckKeyword(keyword_string, "string"))
        return type_string;
    if (KETL_PR_CheckKeyword(1, "real"))
        return type_float;
    if (KETL_PR_CheckKeyword(keyword_vector, "vector"))
        return type_vector;
    if (KETL_PR_CheckKeyword(1, "pfunc"))
        return type_function;
    KETL_PR_ParseError(ERR_INVALIDTYPE, "Bad type\n");
}

// The value of a numeric immediate as a float, read past.
float NumberValue(void) {
    float value;
    if (pr_token_type == tt_immediate && pr_immediate_type == type_float)
        value = pr_immediate._float;
    else if (pr_token_type == tt_immediate && pr_immediate_type == type_integer)
        value = (float)pr_immediate._int;
    else
        KETL_PR_ParseError(ERR_EXPECTED, "expected %s%s%s, found %s%s%s", KETL_Colour(COL_LOCATION), "number",
                           KETL_Colour(COL_NONE), KETL_Colour(COL_MAGENTA), pr_token, KETL_Colour(COL_NONE));
    KETL_PR_Lex();
    return value;
}

void StoreFloat(KETL_def *def, int word, float value) {
    memcpy(&def->symboldata[word], &value, sizeof(value));
}

// A Reacc global or field "name : type" (the current token is the name and
// a ":" follows it).
void ParseReaccDeclaration(int block) {
    char *name = KETL_PR_ParseName();
    KETL_PR_Expect(":");
    KETL_type *valuetype = ReaccValueType();
    if (block == 3) {
        KETL_def *def =
            KETL_PR_GetDef(KETL_PR_FieldType(valuetype), name, nullptr, 1, 0, GETDEF_SAVED | GETDEF_CONST);
        if (!(def->flags & DEFF_INITIALISED)) {
            def->flags |= DEFF_INITIALISED;
            KETL_PR_GiveFieldOffsets(def, (def->arraysize > 0 ? def->arraysize : 1) * def->type->size);
        }
        KETL_FreeDef(def);
        KETL_PR_Expect(";");
        return;
    }

    KETL_def *def = KETL_PR_GetDef(valuetype, name, nullptr, 1, 0, GETDEF_SAVED);
    if (valuetype == type_float && KETL_PR_CheckToken("=")) {
        StoreFloat(def, 0, NumberValue());
    } else if (valuetype == type_vector && KETL_PR_CheckToken("=")) {
        KETL_PR_Expect("[");
        for (int i = 0; i < 3; i++)
            StoreFloat(def, i, NumberValue());
        KETL_PR_Expect("]");
    }
    KETL_FreeDef(def);
    KETL_PR_Expect(";");
    if (KETL_PR_CheckKeyword(flag_acc, "system"))
        KETL_PR_Expect(";");
}

// An attribute list "[[" entries "]]" (the current token is its first "[").
void ParseAttributes(KETL_DeclModifiers *mods) {
    KETL_PR_Expect("[");
    KETL_PR_Expect("[");
    while (!KETL_PR_CheckToken("]")) {
        if (pr_token_type == tt_eof)
            break;   // fails on the required "]"
        if (KETL_PR_CheckName("alias")) {
            KETL_PR_Expect("(");
            if (pr_token_type == tt_name) {
                mods->aliasname = KETL_PR_ParseName();
            } else if (pr_token_type == tt_immediate) {
                mods->aliasname = ketlHunkStrdup(pr_token);
                KETL_PR_Lex();
            }
            KETL_PR_Expect(")");
        } else if (KETL_PR_CheckName("accumulate")) {
            if (mods->accumulate)
                KETL_PR_ParseWarning(WARN_DUBIOUS, "accumulating an accumulating accumulation");
            mods->accumulate = 1;
        } else if (KETL_PR_CheckName("eraseable")) {
            mods->noref = 1;
        } else if (KETL_PR_CheckKeyword(0, "deprecated")) {
            mods->deprecated = "";
            if (KETL_PR_CheckToken("(")) {
                if (pr_token_type != tt_immediate || pr_immediate_type != type_string)
                    KETL_PR_ParseError(ERR_EXPECTED, "expected string");
                mods->deprecated = ketlHunkStrdup(pr_immediate_string);
                KETL_PR_Lex();
                KETL_PR_Expect(")");
            }
        } else {
            KETL_PR_ParseWarning(WARN_DUBIOUS, "Unknown attribute \"%s\"", pr_token);
            do
                KETL_PR_Lex();
            while (pr_token_type != tt_eof && !KETL_PR_PeekToken(",") && !KETL_PR_PeekToken("]"));
        }
        if (!KETL_PR_CheckToken(",")) {
            KETL_PR_Expect("]");
            break;
        }
    }
    KETL_PR_Expect("]");
}

// The deprecation text after "__deprecated": an optional "(" text ")".
void ParseDeprecation(KETL_DeclModifiers *mods) {
    if (!KETL_PR_CheckToken("(")) {
        mods->deprecated = "";
        return;
    }
    const char *text = "";
    if (pr_token_type == tt_immediate && pr_immediate_type == type_string) {
        text = ketlHunkStrdup(pr_immediate_string);
        if (mods->deprecated) {
            size_t length = strlen(mods->deprecated) + strlen(text) + 3;
            char *joined = (char *)ketlHunkAlloc(length);
            snprintf(joined, length, "%s; %s", mods->deprecated, text);
            text = joined;
        }
        KETL_PR_Lex();
    }
    KETL_PR_Expect(")");
    mods->deprecated = text;
}

// The switches an extern block changes, put back however the block ends.
struct ExternSwitches {
    int qcfuncs = flag_qcfuncs, cpriority = flag_cpriority, assume_integer = flag_assume_integer,
        assume_double = flag_assume_double, assumevar = flag_assumevar, subscopedlocals = pr_subscopedlocals;
    ~ExternSwitches() {
        flag_qcfuncs = qcfuncs;
        flag_assume_integer = assume_integer;
        flag_assume_double = assume_double;
        flag_assumevar = assumevar;
        pr_subscopedlocals = subscopedlocals;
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

void KETL_PR_StartModifiers(KETL_DeclModifiers *mods, const char *classname) {
    *mods = KETL_DeclModifiers{};
    mods->isstatic = defaultstatic;
    mods->noref = defaultnoref;
    mods->nosave = defaultnosave;
    mods->classname = classname;
}

bool KETL_PR_ParseReaccBlocks(void) {
    if (KETL_PR_CheckKeyword(flag_acc, "CodeSys")) {
        if (ForcedCRC)
            KETL_PR_ParseError(ERR_GENERAL, "progs crc was already specified - only one is allowed");
        float value = 0;
        if (pr_token_type == tt_immediate && pr_immediate_type == type_float)
            value = pr_immediate._float;
        else if (pr_token_type == tt_immediate && pr_immediate_type == type_integer)
            value = (float)pr_immediate._int;
        ForcedCRC = (unsigned int)(int)value;
        KETL_PR_Lex();
        KETL_PR_Expect(";");
        return true;
    }
    if (KETL_PR_CheckKeyword(keyword_var, "var")) {
        // "var name :" opens a block of globals; the name stays the current token.
        if (accglobalsblock == 3)
            EndMarker("end_sys_fields");
        if (pr_token_type != tt_name)
            KETL_PR_ParseName();
        if (KETL_PR_PeekChar() == ':')
            accglobalsblock = 1;
    } else if (KETL_PR_CheckKeyword(flag_acc, "function")) {
        accglobalsblock = 2;
    } else if (KETL_PR_CheckKeyword(flag_acc, "objdata")) {
        EndMarker(accglobalsblock == 3 ? "end_sys_fields" : "end_sys_globals");
        accglobalsblock = 3;
    }

    if (pr_scope)
        return false;
    switch (accglobalsblock) {
    case 2:
        KETL_FreeDef(KETL_PR_GetDef(type_function, KETL_PR_ParseName(), nullptr, 1, 0, GETDEF_SAVED));
        KETL_PR_CheckToken(";");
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
        if (KETL_PR_CheckKeyword(keyword_typedef, "typedef")) {
            mods->istypedef = 1;
        } else if (KETL_PR_CheckKeyword(keyword_extern, "extern")) {
            bool first = !mods->seen;
            mods->isextern = 1;
            mods->seen = true;
            if (first && pr_token_type == tt_immediate && pr_immediate_type == type_string)
                return true;
            continue;
        } else if (KETL_PR_CheckKeyword(keyword_auto, "auto")) {
            mods->isauto = 1;
        } else if (KETL_PR_CheckKeyword(keyword_register, "register")) {
            mods->isauto = 0;
        } else if (KETL_PR_CheckKeyword(keyword_static, "static")) {
            mods->isstatic = 1;
        } else if (KETL_PR_CheckKeyword(keyword_shared, "shared")) {
            if (pr_scope)
                KETL_PR_ParseError(ERR_GENERAL, "Cannot have shared locals");
            mods->isshared = 1;
        } else if (KETL_PR_CheckKeyword(keyword_const, "const")) {
            mods->isconst = 1;
        } else if (KETL_PR_CheckKeyword(keyword_var, "var")) {
            mods->isvar = 1;
        } else if (!pr_scope && KETL_PR_CheckKeyword(keyword_nonstatic, "nonstatic")) {
            mods->isstatic = 0;
        } else if (KETL_PR_CheckKeyword(keyword_unused, "unused") || KETL_PR_CheckKeyword(keyword_noref, "noref")) {
            mods->noref = 1;
        } else if (KETL_PR_CheckKeyword(keyword_used, "used")) {
            mods->used = 1;
        } else if (KETL_PR_CheckKeyword(keyword_nosave, "nosave")) {
            mods->nosave = 1;
        } else if (KETL_PR_CheckKeyword(keyword_strip, "strip") || KETL_PR_CheckKeyword(keyword_ignore, "ignore")) {
            mods->strip = 1;
        } else if (KETL_PR_CheckKeyword(keyword_inline, "inline")) {
            mods->isinline = 1;
        } else if (KETL_PR_CheckKeyword(keyword_wrap, "wrap")) {
            mods->wrap = 1;
        } else if (KETL_PR_CheckKeyword(keyword_weak, "weak")) {
            mods->weak = 1;
        } else if (KETL_PR_CheckKeyword(keyword_accumulate, "accumulate")) {
            mods->accumulate = 1;
        } else if (KETL_PR_CheckKeyword(0, "deprecated")) {
            ParseDeprecation(mods);
        } else if ((mods->seen || (flag_attributes && !pr_scope)) && KETL_PR_PeekToken("[")) {
            ParseAttributes(mods);
        } else {
            return false;
        }
        mods->seen = true;
    }
}

void KETL_PR_ParseExternBlock(void) {
    ExternSwitches saved;
    if (!QC_strcasecmp(pr_immediate_string, "C")) {
        ExternSwitches::SetPriority(1);
        flag_qcfuncs = 0;
        flag_assume_integer = 1;
        flag_assumevar = 1;
        pr_subscopedlocals = 1;
    } else if (!QC_strcasecmp(pr_immediate_string, "QC")) {
        flag_qcfuncs = 1;
    }
    KETL_PR_Lex();
    if (!KETL_PR_CheckToken("{")) {
        KETL_PR_ParseDefs(nullptr, 0);
        return;
    }
    for (;;) {
        while (KETL_PR_CheckToken(";")) {
        }
        if (KETL_PR_CheckToken("}"))
            return;
        if (pr_token_type == tt_eof)
            KETL_PR_Expect("}");
        KETL_PR_ParseDefs(nullptr, 0);
    }
}
