// The side dumps the image writer makes on request, each named after the
// image: the precached file lists, the field and symbol lists, the opcode
// enumeration, vi tags, the localisation template and the autocvar
// defaults.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "progs.h"

namespace {

// Formats into a stack buffer first and goes to the heap only when the result does not fit.
// vsnprintf returns the length without the terminator, so 1023 characters still fit in small while
// 1024 take the second pass. A formatting error appends nothing.
void Appendf(std::string &out, const char *fmt, ...) KETL_PRINTF(2, 3);
void Appendf(std::string &out, const char *fmt, ...) {
    char small[1024];
    va_list va;
    va_start(va, fmt);
    int n = vsnprintf(small, sizeof(small), fmt, va);
    va_end(va);
    if (n < 0) return;
    if ((size_t)n < sizeof(small)) {
        out.append(small, (size_t)n);
        return;
    }
    std::string big((size_t)n + 1, '\0');
    // The first vsnprintf used up the argument list, so it has to be started again before the
    // second pass.
    va_start(va, fmt);
    vsnprintf(&big[0], big.size(), fmt, va);
    va_end(va);
    // Appends n bytes, not big.size(), which also counts the terminator.
    out.append(big.data(), (size_t)n);
}

std::string SideName(const char *suffix) {
    return std::string(destfile) + suffix;
}

// A kind past the end of the name table gives "?" instead of an out-of-range read.
const char *KindName(uint32_t kind) {
    return kind < ev_numkinds ? basictypenames[kind] : "?";
}

const char *Str(const char *s) {
    return s ? s : "";
}

// The offset may be a raw word taken from a global, so one at or past the end of the string table
// yields an empty string.
const char *StringAt(uint32_t ofs) {
    return ofs < (uint32_t)strofs ? strings + ofs : "";
}

bool StartsWith(const char *s, const char *prefix) {
    return s && !strncmp(s, prefix, strlen(prefix));
}

// One character of text in a PO file: tab, carriage return, quote and
// backslash escaped.
void EscapePo(std::string &out, char c) {
    // Newlines are not escaped here: KETL_DumpLocalisation handles them before calling, because
    // their treatment depends on whether more text follows.
    switch (c) {
    case '\t': out += "\\t"; break;
    case '\r': out += "\\r"; break;
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    default: out += c; break;
    }
}

// Lines of a PO file are cut at about this many characters.
const size_t PO_LINE = 65530;

void CutLine(std::string &line) {
    if (line.size() > PO_LINE) line.resize(PO_LINE);
}

}  // namespace

void KETL_WriteSideFile(const char *name, const char *text, size_t len) {
    // The size passed is at least 1 even for empty text; the write is then skipped, but the file
    // is still opened and closed.
    int handle = SafeOpenWrite(name, (int)(len > 0 ? len : 1));
    if (len) SafeWrite(handle, text, (long)len);
    // A failed close is printed and added to pr_error_count; the function still returns normally,
    // so callers learn of it only through that count.
    if (!SafeClose(handle)) {
        externs->Printf("%sError%s while writing output %s\n", KETL_Colour(COL_ERROR), KETL_Colour(COL_NONE), name);
        pr_error_count++;
    }
}

// The precached names by block, as the pak of each block would hold them.
void KETL_DumpFiles(void) {
    externs->Printf("\nFile lists:\n");
    const struct {
        KETL_precache *list;
        int count;
    } lists[] = {{precache_sound, numsounds}, {precache_texture, numtextures}, {precache_model, nummodels},
                 {precache_file, numfiles}};
    for (int block = 0; block < 64; block++) {
        bool any = false;
        for (const auto &l : lists) {
            for (int i = 0; i < l.count; i++) {
                const KETL_precache &p = l.list[i];
                // Names starting with '*' are left out of the lists.
                if (p.block != block || p.name[0] == '*') continue;
                // The heading waits for the first matching name, so a block without names prints
                // nothing. The number shown is one less than the block: block 1 is listed as pak0.
                if (!any) externs->Printf("pak%i:\n", block - 1);
                any = true;
                externs->Printf("%s\n", p.name);
            }
        }
        if (any) externs->Printf("\n");
    }
}

void KETL_DumpFields(void) {
    std::string out;
    for (int i = 0; i < numfielddefs; i++)
        Appendf(out, "%5i : (%s) %s\n", (int)fields[i].ofs, KindName(fields[i].type), StringAt(fields[i].s_name));
    KETL_WriteSideFile(SideName(".fld").c_str(), out.data(), out.size());
}

void KETL_DumpSymbols(void) {
    std::string out;
    for (KETL_def *d = pr.def_head.next; d; d = d->next) {
        // Keeps only definitions that head their own symbol, so members and elements are not
        // listed beside their owner. Non-static locals and the IMMEDIATE constants are dropped
        // too.
        if (d->symbolheader != d || (d->scope && !(d->flags & DEFF_ISSTATIC)) || !strcmp(Str(d->name), "IMMEDIATE"))
            continue;
        // symbolsize counts 32-bit words and the listing shows bytes: a size of 3 prints as 12.
        Appendf(out, "%s  %10i %s\n", (d->flags & DEFF_INITIALISED) ? "data" : "bss ", d->symbolsize * 4, Str(d->name));
    }
    KETL_WriteSideFile(SideName(".sym").c_str(), out.data(), out.size());
}

// The rows that may reach an image, as a C enumeration; rows the target
// lacks are commented out.
void KETL_DumpOpcodes(void) {
    std::string out = "enum qcop_e {\n";
    // Each value is the row's own index, so a commented-out row leaves a gap and the rows after it
    // keep their numbers.
    for (int i = 0; i < OP_NUMREALOPS; i++)
        Appendf(out, "\t%sOP_%s = %d,\n", KETL_OPCodeValid(i) ? "" : "// ", pr_opcodes[i].name, i);
    Appendf(out, "\tOP_NUMREALOPS = %d\n", OP_NUMREALOPS);
    out += "};\n";
    KETL_WriteSideFile(SideName(".op.inc").c_str(), out.data(), out.size());
}

// Callback for Hash_Enumerate in KETL_DumpTags: context is the output string and macro the table's
// entry. Macros with no source file have no place to point to and are skipped.
void KETL_DumpPreProcTags(void *context, void *macro) {
    std::string &out = *(std::string *)context;
    const PrecompilerConstant *c = (const PrecompilerConstant *)macro;
    if (c->fromfile) Appendf(out, "%s\t%s\t%i;\"\td\n", c->name, c->fromfile, c->fromline);
}

// Tags in the format of vi: macros, types, then every named definition.
void KETL_DumpTags(void) {
    std::string out;
    Hash_Enumerate(&compconstantstable, KETL_DumpPreProcTags, &out);

    for (int i = 0; i < numtypeinfos; i++) {
        const KETL_type *t = &ketl_typeinfo[i];
        if (!t->filen || !t->line || !t->name || !*t->name || strchr(t->name, '<')) continue;
        char kind;
        // The order matters: a struct type that also carries TYPEFL_TYPEDEF is tagged 't', not
        // 's'. An entity or accessor without a parent class matches no branch and gets no tag.
        if (t->type == ev_typedef || (t->flags & TYPEFL_TYPEDEF))
            kind = 't';
        else if ((t->type == ev_entity || t->type == ev_accessor) && t->parentclass)
            kind = 'c';
        else if (t->type == ev_struct)
            kind = 's';
        else if (t->type == ev_union)
            kind = 'u';
        else if (t->type == ev_enum)
            kind = 'g';
        else
            continue;
        Appendf(out, "%s\t%s\t%i;\"\t%c\n", t->name, t->filen, t->line, kind);
    }

    for (KETL_def *d = pr.def_head.next; d; d = d->next) {
        const char *name = d->name;
        // Skips names such as "a.b" or "a[1]", which stand for parts of another definition.
        if (!name || !strcmp(name, "IMMEDIATE") || strpbrk(name, ".[*")) continue;
        std::string scope;
        // A scope whose name holds a ':' is not written as a function; a static inside it falls to
        // the "file:" branch.
        if (d->scope && !strchr(Str(d->scope->name), ':'))
            scope = std::string("\tfunction:") + Str(d->scope->name);
        else if (d->flags & DEFF_ISSTATIC)
            scope = "\tfile:";
        bool function = d->type && d->type->type == ev_function && d->constant && !d->arraysize;
        if (function && d->symboldata) {
            // A function constant's first word is its index in functions, where 0 is reserved. A
            // record with a file and a code other than -1 gives an 'f' row at the function's own
            // line, in addition to the 'p' row below for the definition.
            uint32_t index = d->symboldata[0];
            if (index > 0 && index < (uint32_t)numfunctions) {
                const KETL_function &f = functions[index];
                if (f.code != -1 && f.file)
                    Appendf(out, "%s\t%s\t%i;\"\tf%s\n", name, f.file, f.line, scope.c_str());
            }
        }
        if (d->filen) Appendf(out, "%s\t%s\t%i;\"\t%c%s\n", name, d->filen, d->line, function ? 'p' : 'v', scope.c_str());
    }
    KETL_WriteSideFile(SideName(".tags").c_str(), out.data(), out.size());
}

// A gettext template of the translatable strings.
void KETL_DumpLocalisation(void) {
    std::string out;
    for (KETL_def *d = pr.def_head.next; d; d = d->next) {
        if (!d->type || d->type->type != ev_string || !StartsWith(d->name, "dotranslate_")) continue;
        if (const char *comment = KETL_DefExtra(d).comment) {
            std::string line = "#. ";
            for (const char *c = comment; *c; c++) {
                // Each inner newline starts a new "#. " row, while a final one is written as the
                // two characters \n. The comment "a", newline, "b", newline gives the rows "#. a"
                // and "#. b\n".
                if (*c != '\n') {
                    EscapePo(line, *c);
                } else if (c[1]) {
                    CutLine(line);
                    out += line + "\n";
                    line = "#. ";
                } else {
                    line += "\\n";
                }
            }
            CutLine(line);
            out += line + "\n";
        }
        if (d->filen) {
            std::string file = d->filen;
            size_t cut = std::string::npos;
            // Strips a position already attached to the file name, cutting at the first ':'
            // followed by a digit: "src/a.qc:12" becomes "src/a.qc".
            for (size_t i = 0; i + 1 < file.size() && cut == std::string::npos; i++)
                if (file[i] == ':' && KETL_IsDigit((unsigned char)file[i + 1])) cut = i;
            // With no such colon the cut is at the second one, if present, so the single colon of
            // "c:/a.qc" leaves the name whole.
            if (cut == std::string::npos) {
                size_t first = file.find(':');
                if (first != std::string::npos) cut = file.find(':', first + 1);
            }
            if (cut != std::string::npos) file.resize(cut);
            Appendf(out, "#: %s:%i\n", file.c_str(), d->line);
        }
        std::string line = "msgid \"";
        const char *text = d->symboldata ? StringAt(d->symboldata[0]) : "";
        for (const char *c = text; *c; c++) {
            if (*c != '\n')
                EscapePo(line, *c);
            else if (c[1])
                line += "\\n\"\n\"";
            else
                line += "\\n";
        }
        CutLine(line);
        out += line + "\"\n";
        out += "msgstr \"\"\n\n";
    }
    KETL_WriteSideFile(SideName(".pot").c_str(), out.data(), out.size());
}

// "set" lines with the initial values of the autocvars, for a config file.
void KETL_DumpAutoCvars(void) {
    std::string out;
    for (int i = 1; i < numglobaldefs; i++) {
        const KETL_ddef32 &g = ketl_globals[i];
        const char *name = StringAt(g.s_name);
        if (!StartsWith(name, "autocvar_")) continue;
        // 9 is the length of "autocvar_": "autocvar_speed" sets "speed".
        const char *cvar = name + 9;
        // The table entry has only type, offset and name, so the comment is fetched from the
        // definition of that name, which may not be found.
        const KETL_def *d = KETL_FindGlobalDef(name);
        const char *doc = d ? KETL_DefExtra(d).comment : nullptr;
        const char *commentmark = doc ? "\t//" : "", *comment = doc ? doc : "";
        uint32_t w[3];
        // Three words cover the largest case, a vector. Words past the end of the globals read as
        // 0.
        for (uint32_t k = 0; k < 3; k++) w[k] = g.ofs + k < (uint32_t)numpr_globals ? ketl_pr_globals[g.ofs + k] : 0;
        float f[3];
        memcpy(f, w, sizeof(f));
        // The low word comes first: the words 1 and 2 make 2 * 2^32 + 1 = 8589934593.
        uint64_t wide = (uint64_t)w[0] | (uint64_t)w[1] << 32;
        // AppendGlobalDef sets 0x8000 and 0x4000 in the type as saved and shared flags; both must
        // be masked off or a flagged global would match no case.
        switch (g.type & ~0xC000u) {
        case ev_string:
            Appendf(out, "set %s\t\"%s\"%s%s\n", cvar, StringAt(w[0]), commentmark, comment);
            break;
        case ev_float:
            Appendf(out, "set %s\t%g%s%s\n", cvar, (double)f[0], commentmark, comment);
            break;
        case ev_vector:
            Appendf(out, "set %s\t\"%g %g %g\"%s%s\n", cvar, (double)f[0], (double)f[1], (double)f[2], commentmark,
                    comment);
            break;
        case ev_integer:
            Appendf(out, "set %s\t%i%s%s\n", cvar, (int)w[0], commentmark, comment);
            break;
        case ev_uint:
            Appendf(out, "set %s\t%u%s%s\n", cvar, (unsigned)w[0], commentmark, comment);
            break;
        case ev_int64:
            Appendf(out, "set %s\t%lli%s%s\n", cvar, (long long)wide, commentmark, comment);
            break;
        case ev_uint64:
            Appendf(out, "set %s\t%llu%s%s\n", cvar, (unsigned long long)wide, commentmark, comment);
            break;
        case ev_double: {
            double v;
            memcpy(&v, &wide, sizeof(v));
            Appendf(out, "set %s\t%g%s%s\n", cvar, v, commentmark, comment);
            break;
        }
        // Other types are still listed, but as a commented-out row with '?' for the value, so the
        // config does not set them.
        default:
            Appendf(out, "//set %s\t ?%s%s\n", cvar, commentmark, comment);
            break;
        }
    }
    KETL_WriteSideFile(SideName(".cfg").c_str(), out.data(), out.size());
}
