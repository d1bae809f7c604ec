// The code names of the diagnostics, in the order -W and the warning pragma
// look them up; lookups by number find the first row, so WARN_DEPRECATED is
// Z326 and not "deprecated".
#include "ground.h"

const warningname_t warningnames[] = {
    {" K100", WARN_WARNINGDIRECTIVE},
    {" K101", WARN_K101},
    {" K105", WARN_TOOFEWPARAMS},
    {" K106", WARN_ASSIGNCONST},
    {" K120", WARN_BADPRAGMA},
    {" Z129", WARN_INCOMPATIBLEREDECLARATION},
    {" K203", WARN_MISSINGRETURNVALUE},
    {" K204", WARN_WRONGRETURNTYPE},
    {" K205", WARN_NOEFFECT},
    {" K206", WARN_MISSINGRETURN},
    {" K207", WARN_DUPLICATEDEFINITION},
    {" K208", WARN_SYSTEMDEFS},
    {" K302", WARN_NOTREFERENCED},
    {" K111", WARN_DUPLICATELABEL},
    {" K201", WARN_ASSIGNINCONDITION},
    {" Z300", WARN_Z300},
    {" Z301", WARN_CHARSET},
    {" Z302", WARN_UNINITIALISED},
    {" Z303", WARN_DIRECTIVEINMACRO},
    {" Z304", WARN_UNARYPRECEDENCE},
    {" Z305", WARN_FRAMEMACROCASE},
    {" Z306", WARN_SHADOW},
    {" Z307", WARN_TYPEMISMATCH},
    {" Z308", WARN_OPTIONALMISMATCH},
    {" Z309", WARN_PRAGMAOVERRIDE},
    {" Z310", WARN_AUTOCVAR},
    {" Z311", WARN_EXTENSIONSYNTAX},
    {" Z312", WARN_OVERFLOW},
    {" Z313", WARN_DENORMAL},
    {" Z314", WARN_IMPLICITCAST},
    {" Z315", WARN_MACROREDEFINED},
    {" Z316", WARN_MACROREDEFINEDSAME},
    {" Z317", WARN_STALEFRAMEMACRO},
    {" Z318", WARN_DUPLICATEFRAMEMACRO},
    {" Z319", WARN_CONSTANTCOMPARISON},
    {" Z320", WARN_UNNAMEDPARAM},
    {" Z321", WARN_DUBIOUS},
    {" Z322", WARN_IFSTRING},
    {" Z323", WARN_UNREACHABLECODE},
    {" Z324", WARN_FORMATSTRING},
    {" Z325", WARN_NESTEDCOMMENT},
    {" Z326", WARN_DEPRECATED},
    {" Z327", WARN_ENUMFLAGS},
    {" Z328", WARN_LEGACYENUM},
    {" Z329", WARN_CONSTREDECLARED},
    {" Z330", WARN_DEPRECATEDQUIET},
    {" Z331", WARN_SELFINMETHOD},
    {" Z332", WARN_DIVISIONBYZERO},
    {" Z333", WARN_BUILTINARGS},
    {" Z334", WARN_CLASSDECLARATION},
    {" Z335", WARN_Z335},
    {" Z207", WARN_Z207},
    {" Z208", WARN_Z208},
    {" Z209", WARN_PRECACHEUNUSED},
    {" Z210", WARN_NOTPRECACHED},
    {" Z211", WARN_OUTDATEDCSQC},
    {" field-redeclared", WARN_FIELDREDECLARED},
    {" deprecated", WARN_DEPRECATED},
    {" bounds", WARN_BOUNDS},
    {" octal", WARN_OCTAL},
    {" unimplemented", WARN_UNIMPLEMENTED},
    {" localptr", WARN_LOCALPTR},
    {" largereturn", WARN_LARGERETURN},
    {nullptr, 0}
};

// The code name (with its leading blank) of a warning number, or null.
const char *KETL_NameForWarning(int index) {
    for (int i = 0; warningnames[i].name; i++)
        if (warningnames[i].index == index) return warningnames[i].name;
    return nullptr;
}

// The warning number of a code name (without the blank, any case), or -1.
int KETL_WarningForName(const char *name) {
    for (int i = 0; warningnames[i].name; i++)
        if (!QC_strcasecmp(warningnames[i].name + 1, name)) return warningnames[i].index;
    return -1;
}
