// zarnketl: the diagnostic codes. Every number a diagnostic is reported with
// (numbered warnings and errors, notes, parse errors and fatal errors) has a
// name here; the warning-name table in diagcodes.cpp gives the code names
// that -W and the warning pragma accept, by these names.
//
// Numbers 0 to 94 are warnings (WARN_), 95 to 181 errors (ERR_): the action
// each one gets is ketlwarningaction[code]. A RESERVED code is reported by
// nothing yet but may still be switched by number; a code known only by its
// code name in the table is named after that.
#pragma once

enum KETL_DiagCode {
    WARN_GENERAL = 0,                // internal and optimiser notices, the catch-all
    WARN_DEFINEDHERE = 1,            // "defined here" lines of errors that unwind
    WARN_FIELDREDECLARED = 2,
    WARN_RESERVED_3 = 3,
    WARN_RESERVED_4 = 4,
    WARN_NOTREFERENCED = 5,          // a variable set but never read
    WARN_Z208 = 6,
    WARN_Z207 = 7,
    WARN_RESERVED_8 = 8,
    WARN_TOOFEWPARAMS = 9,           // too few arguments on a call
    WARN_K101 = 10,
    WARN_MALFORMED = 11,             // input that is tolerated: NUL bytes, missing punctuation
    WARN_UNINITIALISED = 12,         // a variable possibly read before it is set
    WARN_DENORMAL = 13,              // values kept as raw bits of denormal floats
    WARN_STRINGARITHMETIC = 14,      // string plus a number
    WARN_OVERFLOW = 15,              // numbers that don't fit, truncated constants
    WARN_ASSIGNCONST = 16,           // assignment to a constant
    WARN_RESERVED_17 = 17,
    WARN_MISSINGRETURNVALUE = 18,    // "return" without a value where one is expected
    WARN_WRONGRETURNTYPE = 19,       // a returned value of the wrong type
    WARN_RESERVED_20 = 20,
    WARN_NOEFFECT = 21,              // statements and declarations that do nothing
    WARN_MISSINGRETURN = 22,         // not all control paths return a value
    WARN_DUPLICATEDEFINITION = 23,   // redefined macros, shadowing, ignored redeclarations
    WARN_UNDEFNOTDEFINED = 24,       // "#undef" of a macro that is not defined
    WARN_WARNINGDIRECTIVE = 25,      // "#warning"
    WARN_TOOMANYPARAMS = 26,         // arguments beyond the parameters are dropped
    WARN_TOOMANYVARARGS = 27,
    WARN_NESTEDCOMMENT = 28,         // "/*" inside a comment
    WARN_TOOLONG = 29,               // names and texts cut to their buffers, full tables
    WARN_BADTARGET = 30,             // unknown targets and revisions, late switches
    WARN_BADPRAGMA = 31,             // pragmas that are unknown or refused
    WARN_CHARSET = 32,               // code points the charset can't hold
    WARN_HANGINGSLASHR = 33,         // a line splice followed by a carriage return
    WARN_Z335 = 34,
    WARN_INITIALISERNOTSET = 35,     // an initialiser naming a value that has none yet
    WARN_SWITCHTYPE = 36,            // case ranges of other types than float or integer
    WARN_NAMELESSSTRUCT = 37,        // nameless struct or union members
    WARN_KEYWORDASNAME = 38,         // a keyword used as a variable name
    WARN_ENUMFLAGS = 39,             // enumflags values that are not single bits
    WARN_RESERVED_40 = 40,
    WARN_FRAMEMACROCASE = 41,        // a frame macro found only ignoring case
    WARN_STALEFRAMEMACRO = 42,       // a frame macro of another file
    WARN_DUPLICATEFRAMEMACRO = 43,
    WARN_DUPLICATELABEL = 44,
    WARN_ASSIGNINCONDITION = 45,     // an assignment used as a truth value
    WARN_MACROINSTRING = 46,         // a macro expanded inside a string
    WARN_COMMANDLINE = 47,           // the command line, reported against "cmdline"
    WARN_IMPLICITCONVERSION = 48,
    WARN_PRECACHEUNUSED = 49,        // precached but never used directly
    WARN_NOTPRECACHED = 50,          // used but never precached directly
    WARN_BACKSLASHPATH = 51,         // backslashes in path names
    WARN_Z300 = 52,
    WARN_UNREACHABLECODE = 53,
    WARN_SUSPICIOUS = 54,            // builtins redeclared, addresses of temporaries
    WARN_BOUNDS = 55,                // constant array indexes out of bounds
    WARN_MACROREDEFINED = 56,        // a macro defined again differently
    WARN_MACROREDEFINEDSAME = 57,    // a macro defined again identically
    WARN_FORMATSTRING = 58,          // format strings against their arguments
    WARN_LEGACYENUM = 59,            // the old form of an enum's base type
    WARN_DEPRECATED = 60,
    WARN_DEPRECATEDQUIET = 61,       // deprecation while deprecation warnings are suppressed
    WARN_OCTAL = 62,                 // a leading 0 read as octal
    WARN_DUBIOUS = 63,               // unsafe or unknown extensions; gates part of -Wall
    WARN_EXTENSIONSYNTAX = 64,       // syntax only some compilers accept
    WARN_RESERVED_65 = 65,
    WARN_IFSTRING = 66,              // "if (string)" tests for null, not empty
    WARN_IFVECTOR = 67,              // "if (vector)" tests only the first element
    WARN_LARGERETURN = 68,
    WARN_IMPLICITCAST = 69,
    WARN_OPTIONALMISMATCH = 70,      // optional arguments differ on redeclaration
    WARN_PEDANTIC = 71,              // missing semicolons, inefficient copies
    WARN_LOCALPTR = 72,              // the address of a local
    WARN_SHADOW = 73,                // statics of other units, locals hiding globals
    WARN_CONSTANTCOMPARISON = 74,
    WARN_DIVISIONBYZERO = 75,
    WARN_FUNCTIONRETURNSFUNCTION = 76,
    WARN_RESERVED_77 = 77,
    WARN_SYSTEMDEFS = 78,            // unrecognised system definitions
    WARN_OUTDATEDCSQC = 79,
    WARN_CONDITIONALTYPE = 80,       // the two results of a conditional differ
    WARN_CLASSDECLARATION = 81,      // unqualified methods, odd constructors
    WARN_SELFINMETHOD = 82,          // "self" used inside a method
    WARN_DIRECTIVEINMACRO = 83,      // a directive inside a macro's body
    WARN_UNARYPRECEDENCE = 84,       // a unary operator over several terms
    WARN_TYPEMISMATCH = 85,
    WARN_AUTOCVAR = 86,
    WARN_PRAGMAOVERRIDE = 87,        // a pragma switching off a command-line choice
    WARN_RESERVED_88 = 88,
    WARN_INCOMPATIBLEREDECLARATION = 89,
    WARN_CONSTREDECLARED = 90,       // a redeclaration changing constness
    WARN_UNNAMEDPARAM = 91,
    WARN_BUILTINARGS = 92,           // arguments checked against a builtin's rules
    WARN_UNIMPLEMENTED = 93,         // keywords accepted and ignored
    WARN_RESERVED_94 = 94,

    ERR_GENERAL = 95,                // counted errors, and the end of a compile with errors
    ERR_INTERNAL = 96,               // fatal errors, syntax errors, pieces not built
    ERR_RESERVED_97 = 97,
    ERR_RESERVED_98 = 98,
    ERR_TOOMANYSTATEMENTS = 99,
    ERR_TOOMANYSTRINGS = 100,
    ERR_BADTARGETSWITCH = 101,       // a target switch that left invalid instructions
    ERR_TOOMANYTYPES = 102,
    ERR_TOOMANYPAKFILES = 103,
    ERR_RESERVED_104 = 104,
    ERR_BADMACROPARAMS = 105,        // a macro's parameter list
    ERR_FRAMEMACROLIMIT = 106,       // frame macro names and count
    ERR_TOOMANYGLOBALS = 107,
    ERR_RESERVED_108 = 108,
    ERR_RESERVED_109 = 109,
    ERR_RESERVED_110 = 110,
    ERR_RESERVED_111 = 111,
    ERR_RESERVED_112 = 112,
    ERR_OUTPUTFILE = 113,            // output slots and files that can't be opened
    ERR_TOOMANYPARAMS = 114,
    ERR_UNSUPPORTED = 115,           // what the target or the settings don't allow
    ERR_NOTCONSTANT = 116,
    ERR_NOOUTPUTNAME = 117,          // a source list without its output name
    ERR_NOTAFUNCTION = 118,
    ERR_RESERVED_119 = 119,
    ERR_BADHEX = 120,
    ERR_BADSYNTAX = 121,             // stray directives and characters
    ERR_EXPECTED = 122,              // a token other than the one expected
    ERR_BADNAME = 123,               // names and types that can't be used there
    ERR_NAMETOOLONG = 124,
    ERR_MISSINGFUNCTION = 125,       // functions without a body, accessors without one
    ERR_BADFILE = 126,               // files that can't be opened or read
    ERR_RESERVED_127 = 127,
    ERR_TOOFEWMACROARGS = 128,
    ERR_TOOMANYMACROARGS = 129,
    ERR_MACROUSE = 130,              // a macro use that can't be expanded
    ERR_UNKNOWNFRAMEMACRO = 131,
    ERR_TYPEMISMATCH = 132,
    ERR_REDECLARATION = 133,         // a redeclaration that doesn't match
    ERR_BADARGUMENT = 134,
    ERR_ARRAYSIZEMISMATCH = 135,
    ERR_RESERVED_136 = 136,
    ERR_NOTINTEGERCONSTANT = 137,
    ERR_REINITIALISED = 138,         // values and bodies given twice
    ERR_RESERVED_139 = 139,
    ERR_MISSINGVALUE = 140,          // defaults and definitions that can't be found
    ERR_RESERVED_141 = 141,
    ERR_ALREADYDECLARED = 142,
    ERR_RESERVED_143 = 143,
    ERR_RESERVED_144 = 144,
    ERR_RESERVED_145 = 145,
    ERR_BADSIZE = 146,               // array lengths and incomplete definitions
    ERR_NOMACRONAME = 147,
    ERR_RESERVED_148 = 148,
    ERR_UNKNOWNNAME = 149,           // unknown values, fields and classes
    ERR_RESERVED_150 = 150,
    ERR_BADLOAD = 151,
    ERR_RESERVED_152 = 152,
    ERR_RESERVED_153 = 153,
    ERR_BADTYPEDECLARATION = 154,    // bitfields and function argument lists
    ERR_RESERVED_155 = 155,
    ERR_NOTAMEMBER = 156,
    ERR_RESERVED_157 = 157,
    ERR_RESERVED_158 = 158,
    ERR_RESERVED_159 = 159,
    ERR_RESERVED_160 = 160,
    ERR_RESERVED_161 = 161,
    ERR_RESERVED_162 = 162,
    ERR_STATECYCLE = 163,
    ERR_CONSTRUCTIONOUTSIDEFUNCTION = 164,
    ERR_RESERVED_165 = 165,
    ERR_RESERVED_166 = 166,
    ERR_RESERVED_167 = 167,
    ERR_RESERVED_168 = 168,
    ERR_BADNUMBERSUFFIX = 169,
    ERR_RESERVED_170 = 170,
    ERR_UNEXPECTEDEOF = 171,
    ERR_UNMATCHEDENDIF = 172,
    ERR_MISSINGENDIF = 173,
    ERR_ERRORDIRECTIVE = 174,        // "#error"
    ERR_INVALIDTYPE = 175,
    ERR_TOOMANYPACKS = 176,
    ERR_BADCHARCONSTANT = 177,       // character constants and vectors
    ERR_BADSTRING = 178,             // string literals
    ERR_BADCHARCODE = 179,           // escapes and code points
    ERR_RESERVED_180 = 180,
    ERR_RESERVED_181 = 181,

    KETL_NUM_DIAGNOSTICS = 182,
    WARN_MAX = WARN_RESERVED_94      // the last warning; every later code is an error
};

// What ketlwarningaction holds for a code.
enum KETL_WarningAction { WA_IGNORE = 0, WA_WARN = 1, WA_ERROR = 2 };

// The code names of -W and the warning pragma: name with one leading blank,
// and the code it names.
struct warningname_t {
    const char *name;
    int index;
};
extern const warningname_t warningnames[];         // 63 rows and a terminator

const char *KETL_NameForWarning(int index);
int KETL_WarningForName(const char *name);
