// Initialiser storage: one initial value placed into a definition's storage,
// at compile time into its initial-value words (with the relocations the
// writer resolves: "$reloc" for addresses and strings in pointers, "$relocf"
// for functions not defined yet; bitfield members merged into their word;
// redeclarations checked against the earlier value), or by store
// statements in the current function when the value is known only at run
// time. Also the statement annotation, a text stored into "#note".
#include <cstdarg>
#include <cstdio>

#include "codegen.h"

namespace {

// The initialisation of one value, as the parser hands it over.
struct Initialiser {
    KETL_def *def;       // the named definition, or null
    KETL_sref value;     // carries one reference
    KETL_def *target;    // T: the storage that receives the value
    unsigned int word;   // w: the target offset plus whole words of the bit offset
    int bit;             // b: the bit position inside that word
    KETL_type *cast;     // the target's cast
    KETL_type *type;     // the type at this position
    unsigned int flags;
};

// Flag bit of the caller: an earlier value may be replaced unchecked.
const unsigned int INIT_REPLACE = 2;

const char *DefName(const KETL_def *d) {
    return d && d->name ? d->name : "<unknown>";
}

const char *ValueName(const KETL_sref &s) {
    return KETL_GetSRefName(s.sym, s.cast);
}

int Words(const KETL_type *type) {
    return type ? type->size : 0;
}


// A global, or a local that keeps its value between calls.
bool LivesInTheImage(const KETL_def *d) {
    return !d->scope || (d->flags & DEFF_ISSTATIC);
}

// The target's initial-value words from w on.
uint32_t *TargetWords(const Initialiser &in) {
    return in.target->symboldata ? in.target->symboldata + in.word : nullptr;
}

// A relocation record on the target's storage at w, resolved by the writer.
KETL_def *Relocation(const Initialiser &in, KETL_type *type, const char *name, unsigned int at, KETL_def *what) {
    KETL_def *r = KETL_PR_DummyDef(type, name, in.def->scope, 0, in.target, at, 0, GETDEF_CONST);
    r->flags |= DEFF_USED | DEFF_GENERATED | DEFF_INITIALISED;
    r->constant = 1;
    KETL_SetDefExtra(r, &KETL_defextra::reloc, what);
    return r;
}

void CopyWords(const Initialiser &in, const uint32_t *from) {
    uint32_t *to = TargetWords(in);
    if (!to) return;
    for (int i = 0; i < Words(in.type); i++) to[i] = from ? from[i] : 0;
}

// The value's words as they stand, initialised or not.
const uint32_t *ValueWords(const KETL_sref &value) {
    return value.sym && value.sym->symboldata ? value.sym->symboldata + value.ofs : nullptr;
}

// A function value whose record is `index`, or null.
KETL_function *FunctionOf(uint32_t index) {
    return index > 0 && index < (uint32_t)numfunctions ? &functions[index] : nullptr;
}

// A second value for an initialised definition: equal words are accepted,
// a few function redeclarations tolerated, anything else refused.
void Redeclare(const Initialiser &in) {
    if (!(in.value.sym->flags & DEFF_INITIALISED)) {
        KETL_PR_ParseWarning(WARN_UNINITIALISED, "initializer is not initialised, %s will be treated as 0",
                             ValueName(in.value));
        KETL_PR_ParsePrintSRef(WARN_UNINITIALISED, in.value);
    }
    uint32_t *old = TargetWords(in);
    const uint32_t *now = (in.value.sym->flags & DEFF_INITIALISED) ? ValueWords(in.value) : nullptr;
    for (int i = 0; old && i < Words(in.type); i++) {
        uint32_t next = now ? now[i] : 0;
        if (old[i] == next) continue;
        if (!in.target->arraysize && KETL_KindOf(in.cast) == ev_function) {
            KETL_function *was = FunctionOf(old[i]), *is = FunctionOf(next);
            if (was && in.target->name && !strcmp(in.target->name, "parseentitydata") &&
                (was->builtin == 608 || was->builtin == 613)) {
                was->builtin = 613;
                KETL_PR_ParseWarning(
                    WARN_INCOMPATIBLEREDECLARATION,
                    "incompatible redeclaration. Please validate builtin numbers. parseentitydata is #613");
                KETL_PR_ParsePrintSRef(WARN_INCOMPATIBLEREDECLARATION, in.value);
                continue;
            }
            if (was && is && was->code >= 0 && is->code == -1) {
                KETL_PR_ParseWarning(WARN_INCOMPATIBLEREDECLARATION,
                                     "incompatible redeclaration. Ignoring replacement of qc function with builtin.");
                KETL_PR_ParsePrintSRef(WARN_INCOMPATIBLEREDECLARATION, in.value);
                continue;
            }
        }
        KETL_PR_ParseErrorPrintSRef(ERR_REINITIALISED, KETL_sref{in.target, in.word, in.cast},
                                    "incompatible redeclaration");
    }
}

// The value stored into the initial-value words. Always 1.
int AtCompileTime(const Initialiser &in) {
    KETL_def *vdef = in.value.sym;
    vdef->flags |= DEFF_USED;
    bool image = LivesInTheImage(in.def);

    if (KETL_def *reloc = image ? KETL_DefExtra(vdef).reloc : nullptr) {
        // The address of a definition: the writer adds its final place.
        if (!flag_pointerrelocs)
            KETL_PR_ParseWarning(ERR_UNSUPPORTED, "preinitialised pointer variables is disabled for this target");
        Relocation(in, type_pointer, "$reloc", in.word, reloc);
        CopyWords(in, ValueWords(in.value));
        KETL_FreeTemp(in.value);
        return 1;
    }
    if (image && KETL_KindOf(in.cast) == ev_pointer && KETL_KindOf(vdef->type) == ev_string) {
        // A string in a pointer: the writer adds the string's offset, which
        // the string's own definition holds, so the word starts at what is
        // left to add (0 for a string constant).
        Relocation(in, type_string, "$reloc", in.word, vdef);
        const uint32_t *from = ValueWords(in.value);
        uint32_t *to = TargetWords(in);
        if (to && from) to[0] = from[0] - (vdef->symboldata ? vdef->symboldata[0] : 0);
        KETL_FreeTemp(in.value);
        return 1;
    }
    if ((in.def->flags & DEFF_INITIALISED) && !(in.def->flags & DEFF_NOREF) && !(in.flags & INIT_REPLACE)) {
        Redeclare(in);
        KETL_FreeTemp(in.value);
        return 1;
    }

    const uint32_t *words = KETL_SRef_EvalConst(in.value);
    uint32_t *to = TargetWords(in);
    if (!words) {
        // A value that has none yet, typically a function declared only.
        if (image && KETL_KindOf(in.cast) == ev_function && in.target->symboldata == in.def->symboldata) {
            for (int i = 0; i < Words(in.type); i++)
                Relocation(in, type_function, "$relocf", in.word + (unsigned int)i, vdef);
        } else {
            KETL_PR_ParseWarning(WARN_INITIALISERNOTSET,
                                 "initializer for %s is not initialised yet, %s will be treated as 0",
                                 DefName(in.target), ValueName(in.value));
            KETL_PR_ParsePrintSRef(WARN_INITIALISERNOTSET, in.value);
        }
        CopyWords(in, nullptr);
    } else if (int n = in.type->bits) {
        if (in.bit + n > 32) KETL_PR_ParseWarning(ERR_INTERNAL, "bitfield cross 32bit boundary");
        uint32_t mask = n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
        if (to) to[0] = (to[0] & ~(mask << in.bit)) | ((words[0] & mask) << in.bit);
    } else {
        CopyWords(in, words);
    }
    KETL_FreeTemp(in.value);
    return 1;
}

// The single-word store of a chunk kind, with its operand type.
KETL_opcode *WordStore(int kind, KETL_type **type) {
    switch (kind) {
    case ev_string:
        *type = type_string;
        return &pr_opcodes[OP_STORE_S];
    case ev_entity:
        *type = type_entity;
        return &pr_opcodes[OP_STORE_ENT];
    case ev_field:
        *type = type_field;
        return &pr_opcodes[OP_STORE_FLD];
    case ev_function:
        *type = type_function;
        return &pr_opcodes[OP_STORE_FNC];
    case ev_integer:
    case ev_uint:
        *type = type_integer;
        return &pr_opcodes[OP_STORE_I];
    case ev_int64:
    case ev_uint64:
    case ev_double:
        *type = type_int64;
        return &pr_opcodes[OP_STORE_I64];
    default:
        *type = type_float;
        return &pr_opcodes[OP_STORE_F];
    }
}

// Store statements in the current function. Always 0, or 1 for a bitfield
// merged in place.
int AtRunTime(Initialiser in) {
    KETL_sref at = {in.target, in.word, in.cast};
    if (in.target->flags & DEFF_INITIALISED)
        KETL_PR_ParseErrorPrintSRef(ERR_REINITIALISED, at, "%s initialised twice",
                                    DefName(in.def ? in.def : in.target));

    bool isnull = false;
    if (int n = in.type->bits) {
        if (in.bit + n > 32)
            KETL_PR_ParseError(ERR_REINITIALISED, "%s dynamically initialised (%i bit)",
                               DefName(in.def ? in.def : in.target), n);
        KETL_sref source = in.value;
        if (KETL_SRef_IsNull(in.value)) {
            KETL_FreeTemp(in.value);
            source = KETL_MakeVectorConst(0, 0, 0);
        }
        KETL_sref word =
            KETL_MakeSRefForce(in.target, in.word, in.type->parentclass ? in.type->parentclass : type_uint);
        KETL_sref merged = KETL_PR_Statement_BitCopy(source, in.bit, n, word);
        if (merged.sym == word.sym && merged.ofs == word.ofs) {
            KETL_FreeTemp(merged);
            return 1;
        }
        in.value = merged;
    } else {
        isnull = KETL_SRef_IsNull(in.value);
    }

    bool consumed = false;
    int size = Words(in.type);
    KETL_type *chunkcast = in.cast;
    for (int i = 0; i < size;) {
        int left = size - i;
        KETL_sref into = {in.target, in.word + (unsigned int)i, type_vector};
        KETL_opcode *op;
        KETL_type *type = type_vector;
        unsigned int flags = STMTF_KEEP_B;
        int width;
        if (left >= 3) {
            op = &pr_opcodes[OP_STORE_V];
            width = 3;
            if (left > 3) flags |= STMTF_KEEP_A;
        } else if (left == 2) {
            op = &pr_opcodes[OP_STORE_I64];
            width = 2;
        } else {
            op = WordStore(KETL_KindOf(chunkcast), &type);
            width = 1;
            int kind = KETL_KindOf(chunkcast);
            if (kind == ev_int64 || kind == ev_uint64 || kind == ev_double) flags |= STMTF_KEEP_A;
        }
        into.cast = type;
        KETL_sref from;
        if (isnull) {
            from = width == 1 ? KETL_MakeIntConst(0) : KETL_MakeVectorConst(0, 0, 0);
        } else {
            from = KETL_sref{in.value.sym, in.value.ofs + (unsigned int)i, type};
            if (!(flags & STMTF_KEEP_A)) consumed = true;
        }
        KETL_FreeTemp(
            KETL_PR_StatementFlags(op, from, into, nullptr, isnull ? flags & ~STMTF_KEEP_A : flags));
        if (width == 3) chunkcast = type_vector;
        i += width;
    }
    if (!consumed) KETL_FreeTemp(in.value);
    return 0;
}

}  // namespace

// Places one initial value into the target: 1 when it was dealt with at
// compile time (refusals included), 0 when store statements were emitted.
int KETL_PR_GenerateInitializerType(KETL_def *def, KETL_sref value, KETL_sref target, KETL_type *type, int bitofs,
                                    unsigned int flags) {
    unsigned int word = target.ofs + (unsigned int)(bitofs / 32);
    Initialiser in = {def, value, target.sym, word, bitofs % 32, target.cast, type ? type : target.cast, flags};
    if (in.bit && !(in.type && in.type->bits))
        KETL_PR_ParseWarning(ERR_NOTCONSTANT, "'%s' is not word aligned", DefName(def));
    if (!in.type || !in.target) {
        KETL_FreeTemp(value);
        return 1;
    }

    bool local = def && def->scope && !(def->flags & DEFF_ISSTATIC);
    if (!def || (local && !def->constant)) return AtRunTime(in);
    if (!value.sym || !value.sym->constant) {
        if (local && !(def->flags & DEFF_INITIALISED)) return AtRunTime(in);
        if (value.sym) {
            KETL_PR_ParseWarning(ERR_NOTCONSTANT, "initializer for '%s' is not constant", DefName(def));
            KETL_PR_ParsePrintSRef(ERR_NOTCONSTANT, value);
        }
        KETL_FreeTemp(value);
        return 1;
    }
    return AtCompileTime(in);
}

// Stores a formatted text into the string global "#note": a mark in the
// code for whoever reads the listing.
void KETL_PR_StatementAnnotation(const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    KETL_sref note = KETL_PR_GetSRef(type_string, "#note", nullptr, ALLOCATE_CREATE, 0, 0);
    KETL_sref string = KETL_MakeStringConst(text);
    KETL_PR_SimpleStatement(&pr_opcodes[OP_STORE_S], string, note, nullsref, 1);
    KETL_FreeTemp(string);
    KETL_FreeTemp(note);
}
