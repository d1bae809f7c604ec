// The merge importer: an existing progs image of the 16-bit record form as
// the base of the compile. Its strings, functions, statements, globals and
// definitions are loaded before any source definition, the definitions as
// assumed ones that later declarations complete or replace. The image stays
// in the hunk; every section is checked against the file's length before a
// byte of it is read, so a damaged image is a fatal error, never a read
// outside the file.
#include <cstdio>
#include <cstring>

#include "progs.h"

namespace {

constexpr int HEADER_WORDS = 23;
constexpr int CLASSIC_HEADER_WORDS = 15;   // what a version-6 image is sure to have
constexpr uint32_t SECONDARY_16BIT = 0x021B1461u;
constexpr uint32_t SECONDARY_ZARN32 = 0x65167402u;
constexpr size_t STATEMENT16_SIZE = 8, FUNCTION_SIZE = 36, DEF16_SIZE = 8;
constexpr unsigned DEF_SAVEGLOBAL = 0x8000, DEF_SHARED = 0x4000;

// Header words.
enum {
    H_VERSION = 0, H_OFS_STATEMENTS = 2, H_NUMSTATEMENTS, H_OFS_GLOBALDEFS, H_NUMGLOBALDEFS, H_OFS_FIELDDEFS,
    H_NUMFIELDDEFS, H_OFS_FUNCTIONS, H_NUMFUNCTIONS, H_OFS_STRINGS, H_NUMSTRINGS, H_OFS_GLOBALS, H_NUMGLOBALS,
    H_ENTITYFIELDS, H_NUMTYPES = 20, H_BLOCKSCOMPRESSED = 21, H_SECONDARYVERSION = 22
};

uint16_t Rd16(const unsigned char *p) {
    return (uint16_t)(p[0] | p[1] << 8);
}
uint32_t Rd32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The loaded image and its header, with bounds-checked sections.
struct MergeImage {
    const char *path;
    const unsigned char *data;
    size_t size;
    uint32_t header[HEADER_WORDS];

    [[noreturn]] void Damaged(const char *what) const {
        KETL_Error(ERR_BADFILE, "Damaged progs image %s: %s", path, what);
    }
    // The section of count records of recsize bytes at the header's offset;
    // a section that does not lie wholly inside the file is refused.
    const unsigned char *Section(int ofsword, int countword, size_t recsize, const char *name) const {
        uint64_t ofs = header[ofsword], count = header[countword];
        if (ofs > size || count > (size - ofs) / recsize) {
            char what[128];
            snprintf(what, sizeof(what), "the %s section lies outside the file", name);
            Damaged(what);
        }
        return data + ofs;
    }
};

// The type of an image's basic type code; 5 (field) is resolved by the caller.
KETL_type *MergeBasicType(unsigned code) {
    switch (code) {
    case ev_void: return type_void;
    case ev_string: return type_string;
    case ev_float: return type_float;
    case ev_vector: return type_vector;
    case ev_entity: return type_entity;
    case ev_function: return type_function;
    case ev_integer: return type_integer;
    default: return type_variant;
    }
}

void CheckEmptyCompile(void) {
    if (numstatements != 1 || numfunctions != 1)
        KETL_Error(ERR_UNSUPPORTED, "#merge used too late. It must be used before any other definitions.");
    if (numglobaldefs != 1)
        KETL_Error(ERR_UNSUPPORTED, "#merge used too late. It must be used before any other definitions (globals).");
    if (numfielddefs != 1)
        KETL_Error(ERR_UNSUPPORTED, "#merge used too late. It must be used before any other definitions (fields).");
    if (numpr_globals != 28)
        KETL_Error(ERR_UNSUPPORTED, "#merge used too late. It must be used before any other definitions (regs).");
    // A declaration counts in none of the tables until the image is written,
    // but would be laid out ahead of the image's globals and move them all.
    if (KETL_def *d = pr.def_head.next) {
        if (d->type && d->type->type == ev_field)
            KETL_Error(ERR_UNSUPPORTED,
                       "#merge used too late. It must be used before any other definitions (fields).");
        KETL_Error(ERR_UNSUPPORTED, "#merge used too late. It must be used before any other definitions (globals).");
    }
}

void ReadHeader(MergeImage &img) {
    memset(img.header, 0, sizeof(img.header));
    if (img.size < CLASSIC_HEADER_WORDS * 4) img.Damaged("the file is shorter than a header");
    // A version-6 image may have the classic 15-word header, whose later
    // words are already data: only a version-7 image has the other words.
    int words = Rd32(img.data) == 7 ? HEADER_WORDS : CLASSIC_HEADER_WORDS;
    if (img.size < (size_t)words * 4) img.Damaged("the file is shorter than a header");
    for (int i = 0; i < words; i++) img.header[i] = Rd32(img.data + 4 * i);

    uint32_t version = img.header[H_VERSION], secondary = img.header[H_SECONDARYVERSION];
    bool accepted = version == 6 || (version == 7 && (secondary == SECONDARY_16BIT || secondary == SECONDARY_ZARN32) &&
                                     !img.header[H_BLOCKSCOMPRESSED] && !img.header[H_NUMTYPES]);
    if (!accepted) KETL_Error(ERR_BADFILE, "Unsupported version: %s", img.path);
}

void ImportStrings(const MergeImage &img) {
    const unsigned char *table = img.Section(H_OFS_STRINGS, H_NUMSTRINGS, 1, "strings");
    size_t count = img.header[H_NUMSTRINGS];
    // Offsets 0 and 1 are the empty string; a table not ending in a NUL gets
    // one, so that every offset below strofs reads a terminated string.
    size_t size = count < 2 ? 2 : count;
    bool terminate = count && table[count - 1];
    if (size + (terminate ? 1 : 0) >= (size_t)MAX_STRINGS)
        KETL_Error(ERR_TOOMANYSTRINGS, "Too many strings in %s - %u\nAdd '-max_strings %u' to the commandline", img.path,
                   (unsigned)count, (unsigned)((count + 32768) & ~32767u) + 32768);
    memset(strings, 0, size + 1);
    memcpy(strings, table, count);
    strofs = (int)(size + (terminate ? 1 : 0));
}

void ImportFunctions(const MergeImage &img) {
    const unsigned char *recs = img.Section(H_OFS_FUNCTIONS, H_NUMFUNCTIONS, FUNCTION_SIZE, "functions");
    uint32_t count = img.header[H_NUMFUNCTIONS];
    if (count > (uint32_t)MAX_FUNCTIONS)
        KETL_Error(ERR_INTERNAL, "Too many functions in %s - %u\nAdd '-max_functions %u' to the commandline",
                   img.path, count, (count + 4096) & ~4095u);
    numfunctions = 0;
    for (uint32_t i = 0; i < count; i++) {
        const unsigned char *rec = recs + (size_t)i * FUNCTION_SIZE;
        int32_t first = (int32_t)Rd32(rec);
        if (first == INT32_MIN) img.Damaged("a function's first statement is out of range");
        KETL_function *f = &functions[numfunctions++];
        memset(f, 0, sizeof(*f));
        if (first > 0) {
            f->code = first;
            f->builtin = 0;
        } else {
            f->code = -1;
            f->builtin = -first;
        }
        f->name = strings + KETL_MergeValidateString((int)Rd32(rec + 16));
        f->file = strings + KETL_MergeValidateString((int)Rd32(rec + 20));
        f->line = 0;
        f->privatelocals = 1;
        f->merged = rec;
    }
}

void ImportStatements(const MergeImage &img) {
    const unsigned char *recs = img.Section(H_OFS_STATEMENTS, H_NUMSTATEMENTS, STATEMENT16_SIZE, "statements");
    uint32_t count = img.header[H_NUMSTATEMENTS];
    if (count >= (uint32_t)MAX_STATEMENTS)
        KETL_Error(ERR_TOOMANYSTATEMENTS, "Too many statements in %s - %u\nAdd '-max_statements %u' to the commandline",
                   img.path, count, (count + 32768) & ~32767u);
    for (int i = 0; i < numfunctions; i++)
        if (functions[i].code >= 0 && (uint32_t)functions[i].code >= count)
            img.Damaged("a function starts outside the statements");

    for (uint32_t i = 0; i < count; i++) {
        const unsigned char *rec = recs + (size_t)i * STATEMENT16_SIZE;
        unsigned op = Rd16(rec);
        if (op >= KETL_NUM_VALIDROWS) img.Damaged("a statement has an unknown opcode");
        KETL_statement *st = &statements[i];
        memset(st, 0, sizeof(*st));
        st->op = (uint16_t)op;
        KETL_sref *operands[3] = {&st->a, &st->b, &st->c};
        for (int k = 0; k < 3; k++) {
            uint16_t v = Rd16(rec + 2 + 2 * k);
            // A jump distance is signed; every other operand (a word offset,
            // a bounds check's limit) is not.
            bool jump = op < OP_NUMREALOPS && KETL_OperandIsJump((int)op, k);
            operands[k]->ofs = jump ? (unsigned int)(int)(int16_t)v : (unsigned int)v;
        }
    }
    memset(&statements[count], 0, sizeof(statements[count]));
    numstatements = (int)count + 1;
}

// The placeholder that owns the image's globals: the empty name, type void,
// its words those of the image.
KETL_def *ImportGlobals(const MergeImage &img) {
    const unsigned char *words = img.Section(H_OFS_GLOBALS, H_NUMGLOBALS, 4, "globals");
    uint32_t count = img.header[H_NUMGLOBALS];
    numpr_globals = 0;
    KETL_def *owner = KETL_PR_GetDef(type_void, "", nullptr, ALLOCATE_CREATE, 0, GETDEF_USED);
    // The words are copied into an aligned block: the section may lie at any
    // byte offset of the file.
    uint32_t *values = (uint32_t *)ketlHunkAlloc(sizeof(uint32_t) * (count ? count : 1));
    for (uint32_t i = 0; i < count; i++) values[i] = Rd32(words + 4 * i);
    owner->symboldata = values;
    owner->symbolsize = (int)count;
    return owner;
}

void ImportDefs(const MergeImage &img, KETL_def *owner) {
    const unsigned char *defs = img.Section(H_OFS_GLOBALDEFS, H_NUMGLOBALDEFS, DEF16_SIZE, "global definitions");
    const unsigned char *fielddefs = img.Section(H_OFS_FIELDDEFS, H_NUMFIELDDEFS, DEF16_SIZE, "field definitions");
    uint32_t count = img.header[H_NUMGLOBALDEFS], fieldcount = img.header[H_NUMFIELDDEFS];
    uint32_t numglobals = (uint32_t)owner->symbolsize;

    // Record 0 is the reserved empty one, which the writer makes anew.
    for (uint32_t i = 1; i < count; i++) {
        const unsigned char *rec = defs + (size_t)i * DEF16_SIZE;
        unsigned stored = Rd16(rec);
        unsigned code = stored & ~(DEF_SAVEGLOBAL | DEF_SHARED);
        unsigned ofs = Rd16(rec + 2);
        const char *name = strings + KETL_MergeValidateString((int)Rd32(rec + 4));

        KETL_type *type = MergeBasicType(code);
        bool field = code == ev_field;
        if (field) {
            if (ofs >= numglobals) img.Damaged("a definition lies outside the globals");
            int fieldtype = KETL_MergeFindFieldType((int)owner->symboldata[ofs], name, fielddefs, (int)fieldcount);
            type = KETL_PR_FieldType(MergeBasicType((unsigned)fieldtype & ~(DEF_SAVEGLOBAL | DEF_SHARED)));
        }
        // Its words, components included, lie inside the image's globals.
        if (type->size && ofs + (uint64_t)type->size > numglobals)
            img.Damaged("a definition lies outside the globals");

        unsigned int flags = GETDEF_USED;
        if (stored & DEF_SAVEGLOBAL) flags |= GETDEF_SAVED;
        if (field) flags |= GETDEF_CONST;
        KETL_def *def = KETL_PR_DummyDef(type, name, nullptr, 0, owner, ofs, 1, flags);
        def->flags |= DEFF_USED | DEFF_ASSUMED | DEFF_INITIALISED;
        if (stored & DEF_SHARED) def->flags |= DEFF_SHARED;

        // The components of a vector come next in the image as floats; the
        // definition above already made them.
        bool vector = type->type == ev_vector || (field && type->aux_type && type->aux_type->type == ev_vector);
        if (!vector) continue;
        for (int c = 0; c < 3 && i + 1 < count; c++) {
            const unsigned char *next = defs + (size_t)(i + 1) * DEF16_SIZE;
            unsigned ncode = Rd16(next) & ~(DEF_SAVEGLOBAL | DEF_SHARED);
            if (Rd16(next + 2) != ofs + (unsigned)c) break;
            if (ncode != (field ? (unsigned)ev_field : (unsigned)ev_float)) break;
            if (field) {
                // A float field: its definition names the field it holds.
                unsigned nofs = Rd16(next + 2);
                const char *nname = strings + KETL_MergeValidateString((int)Rd32(next + 4));
                if (nofs >= numglobals ||
                    KETL_MergeFindFieldType((int)owner->symboldata[nofs], nname, fielddefs, (int)fieldcount) != ev_float)
                    break;
            }
            i++;
        }
    }
}

// A definition of every named function the definitions did not name.
void ImportFunctionNames(void) {
    for (int i = 0; i < numfunctions; i++) {
        const char *name = functions[i].name;
        if (!name || !*name || pHash_Get(&globalstable, name)) continue;
        KETL_def *def = KETL_PR_DummyDef(type_function, name, nullptr, 0, nullptr, 0, 1, GETDEF_CONST);
        def->symboldata[0] = (uint32_t)i;
        def->flags |= DEFF_USED | DEFF_ASSUMED | DEFF_INITIALISED;
    }
}

}  // namespace

int KETL_MergeValidateString(int offset) {
    return offset >= 0 && offset < strofs ? offset : 0;
}

int KETL_MergeFindFieldType(int fieldofs, const char *name, const unsigned char *fielddefs, int count) {
    int first = -1;
    for (int i = 0; i < count; i++) {
        const unsigned char *rec = fielddefs + (size_t)i * DEF16_SIZE;
        if (Rd16(rec + 2) != (unsigned)fieldofs) continue;
        if (!strcmp(strings + KETL_MergeValidateString((int)Rd32(rec + 4)), name)) return Rd16(rec);
        if (first < 0) first = Rd16(rec);
    }
    return first < 0 ? 0 : first;
}

void *KETL_LoadFileHunkAlloc(void *context, size_t length) {
    (void)context;
    return ketlHunkAlloc(length + 1);
}

void KETL_ImportProgs(const char *path) {
    keyword_weak = 1;
    keyword_wrap = 1;
    CheckEmptyCompile();
    externs->Printf("\nnote: The #merge feature is still experimental\n\n");

    int len = 0;
    unsigned char *data = externs->ReadFile(path, KETL_LoadFileHunkAlloc, nullptr, &len, 0);
    if (!data) KETL_Error(ERR_BADFILE, "Couldn't open file %s", path);
    MergeImage img = {path, data, len > 0 ? (size_t)len : 0, {}};
    ReadHeader(img);

    ImportStrings(img);
    ImportFunctions(img);
    pr.size_fields = (int)img.header[H_ENTITYFIELDS];
    if (img.header[H_VERSION] == 7 && img.header[H_SECONDARYVERSION] == SECONDARY_ZARN32)
        KETL_Error(ERR_BADFILE, "32bit versions not supported: %s", path);
    ImportStatements(img);
    KETL_def *owner = ImportGlobals(img);
    ImportDefs(img, owner);
    ImportFunctionNames();
}

const char *KETL_PR_ValueString(int type, const void *val) {
    static char line[256];
    const uint32_t *words = (const uint32_t *)val;
    float f[3];
    memcpy(f, val, sizeof(float) * (type == ev_vector ? 3 : 1));
    switch (type) {
    case ev_void:
        snprintf(line, sizeof(line), "void");
        break;
    case ev_string: {
        const char *s = strings + KETL_MergeValidateString((int)words[0]);
        size_t at = 0;
        line[at++] = '"';
        for (; *s && at < sizeof(line) - 8; s++) {
            if (at > 60) {
                memcpy(line + at, "...", 3);
                at += 3;
                break;
            }
            if (*s == '\n' || *s == '"') {
                line[at++] = '\\';
                line[at++] = *s == '\n' ? 'n' : '"';
            } else {
                line[at++] = *s;
            }
        }
        line[at++] = '"';
        line[at] = 0;
        break;
    }
    case ev_float:
        snprintf(line, sizeof(line), "%5.1f", f[0]);
        break;
    case ev_vector:
        snprintf(line, sizeof(line), "'%5.1f %5.1f %5.1f'", f[0], f[1], f[2]);
        break;
    case ev_entity:
        snprintf(line, sizeof(line), "entity %i", (int)words[0]);
        break;
    case ev_field: {
        KETL_def *found = nullptr;
        for (KETL_def *d = pr.def_head.next; d && !found; d = d->next)
            if (d->type && d->type->type == ev_field && d->symboldata && d->symboldata[0] == words[0]) found = d;
        if (!found) KETL_Error(ERR_MISSINGVALUE, "PR_DefForFieldOfs: couldn't find %i", (int)words[0]);
        snprintf(line, sizeof(line), ".%s", found->name ? found->name : "");
        break;
    }
    case ev_function: {
        uint32_t index = words[0];
        const char *name = index < (uint32_t)numfunctions && functions[index].name ? functions[index].name : "";
        snprintf(line, sizeof(line), "%s()", name);
        break;
    }
    case ev_pointer:
        snprintf(line, sizeof(line), "pointer");
        break;
    case ev_integer:
        snprintf(line, sizeof(line), "%i", (int)words[0]);
        break;
    default:
        snprintf(line, sizeof(line), "bad type %i", type);
        break;
    }
    return line;
}
