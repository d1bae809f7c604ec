// Operand text and the listings of finished functions: the assembly
// listing in the language's inline-assembly syntax ("qc.asm"), and the
// annotation lines a graphical front end reads from the console.
#include <cstdio>

#include "codegen.h"

namespace {

// The text of the last operand rendered; each call overwrites it.
char message[1024];

// A string constant between double quotes, with tab, line breaks and both
// quotes escaped (a backslash stays as it is), cut when the buffer is full.
void QuoteString(const char *text) {
    size_t n = 0;
    message[n++] = '"';
    for (const char *c = text; *c && n < 1021; c++) {
        const char *esc = nullptr;
        switch (*c) {
        case '\t': esc = "\\t"; break;
        case '\n': esc = "\\n"; break;
        case '\r': esc = "\\r"; break;
        case '"': esc = "\\\""; break;
        case '\'': esc = "\\'"; break;
        default: break;
        }
        if (!esc) {
            message[n++] = *c;
        } else {
            if (n + 2 > 1021) break;
            message[n++] = esc[0];
            message[n++] = esc[1];
        }
    }
    message[n++] = '"';
    message[n] = 0;
}

const char *ImmediateText(const KETL_sref &sref) {
    const KETL_def *d = sref.sym;
    if (const KETL_def *reloc = KETL_DefExtra(d).reloc) {
        uint32_t word = d->symboldata ? d->symboldata[sref.ofs] : 0;
        snprintf(message, sizeof(message), "&(%s+%i)", reloc->name ? reloc->name : "", (int)word);
        return message;
    }
    const uint32_t *v = (d->flags & DEFF_INITIALISED) && d->constant && d->symboldata ? d->symboldata + sref.ofs : nullptr;
    int kind = sref.cast ? sref.cast->type : ev_variant;
    if (kind == ev_variant && d->type) kind = d->type->type;
    if (v) {
        float f[3];
        uint64_t wide = 0;
        memcpy(f, v, sizeof(float) * (kind == ev_vector ? 3 : 1));
        if (kind == ev_int64 || kind == ev_uint64 || kind == ev_double) wide = (uint64_t)v[0] | (uint64_t)v[1] << 32;
        switch (kind) {
        case ev_string:
            QuoteString(v[0] < (uint32_t)strofs ? strings + v[0] : "");
            return message;
        case ev_float:
            if (!(v[0] & 0x7F800000) && (v[0] & 0x7FFFFFFF))
                snprintf(message, sizeof(message), "%%%i", (int)v[0]);
            else
                snprintf(message, sizeof(message), "%gf", (double)f[0]);
            return message;
        case ev_vector:
            snprintf(message, sizeof(message), "'%g %g %g'", (double)f[0], (double)f[1], (double)f[2]);
            return message;
        case ev_entity:
            snprintf(message, sizeof(message), "%ie", (int)v[0]);
            return message;
        case ev_field:
        case ev_integer:
            snprintf(message, sizeof(message), "%#xi", (unsigned)v[0]);
            return message;
        case ev_uint:
            snprintf(message, sizeof(message), "%#xu", (unsigned)v[0]);
            return message;
        case ev_int64:
            snprintf(message, sizeof(message), "%#llxill", (unsigned long long)wide);
            return message;
        case ev_uint64:
            snprintf(message, sizeof(message), "%#llxull", (unsigned long long)wide);
            return message;
        case ev_double: {
            double dv;
            memcpy(&dv, &wide, sizeof(dv));
            snprintf(message, sizeof(message), "%gd", dv);
            return message;
        }
        case ev_function:
            if (v[0] > 0 && v[0] < (uint32_t)numfunctions && functions[v[0]].name && *functions[v[0]].name)
                return functions[v[0]].name;
            snprintf(message, sizeof(message), "%ii", (int)v[0]);
            return message;
        default:
            break;
        }
    }
    if (sref.ofs)
        snprintf(message, sizeof(message), "IMMEDIATE+%i", (int)sref.ofs);
    else
        snprintf(message, sizeof(message), "IMMEDIATE");
    return message;
}

bool IsVoid(KETL_type **t) {
    return t && *t == type_void;
}

// Appends one operand of a statement to a line: the operand's text, or the
// raw offset of an operand the row gives no type (a jump distance).
void AppendOperand(char *line, size_t size, KETL_type **type, const KETL_sref &op, const char *separator) {
    size_t n = strlen(line);
    if (!type)
        snprintf(line + n, size - n, "%s%i", separator, (int)op.ofs);
    else
        snprintf(line + n, size - n, "%s%s", separator, KETL_VarAtOffset(op));
}

// The operands a statement lists: only c when a is void; otherwise a, then
// b and c, leaving out void ones and the empty c of a right-to-left row.
void AppendOperands(char *line, size_t size, const KETL_statement &st, const char *first, const char *next) {
    const KETL_opcode &row = pr_opcodes[st.op];
    if (IsVoid(row.type_a)) {
        if (!IsVoid(row.type_c)) AppendOperand(line, size, row.type_c, st.c, first);
        return;
    }
    AppendOperand(line, size, row.type_a, st.a, first);
    if (IsVoid(row.type_b)) {
        if (!IsVoid(row.type_c)) AppendOperand(line, size, row.type_c, st.c, next);
        return;
    }
    AppendOperand(line, size, row.type_b, st.b, next);
    if (!IsVoid(row.type_c) && !(row.associative != 0 && !st.c.sym)) AppendOperand(line, size, row.type_c, st.c, next);
}

// The next local of a chain that owns its storage (components and members
// of a local belong to it).
KETL_def *OwnLocal(KETL_def *l) {
    while (l && l->symbolheader && l->symbolheader != l) l = l->nextlocal;
    return l;
}

}  // namespace

const char *KETL_VarAtOffset(KETL_sref sref) {
    KETL_def *d = sref.sym;
    if (!d) {
        snprintf(message, sizeof(message), "offset_%i", (int)sref.ofs);
        return message;
    }
    if (d->temp) {
        int base = tempsused && tempsinfo && tempsinfo[0].def ? tempsinfo[0].def->ofs : 0;
        if (sref.ofs)
            snprintf(message, sizeof(message), "temp_%i+%i", d->ofs - base, (int)sref.ofs);
        else
            snprintf(message, sizeof(message), "temp_%i", d->ofs - base);
        return message;
    }
    const char *name = d->name ? d->name : "";
    if (!strcmp(name, "IMMEDIATE")) return ImmediateText(sref);
    if (!sref.ofs) {
        if (sref.cast == d->type) return name;
        QC_strlcpy(message, name, sizeof(message));
        return message;
    }
    snprintf(message, sizeof(message), "%s+%i", name, (int)sref.ofs);
    return message;
}

void KETL_WriteGUIAsmFunction(KETL_function *sc, int firststatement) {
    for (int i = firststatement; i < numstatements; i++) {
        const KETL_statement &st = statements[i];
        char line[2048];
        QC_strlcpy(line, pr_opcodes[st.op].name, sizeof(line));
        AppendOperands(line, sizeof(line), st, "  ", ",  ");
        if (currentsourcefile)
            externs->Printf("code: %s:%i: %i:%s;\n", sc->file ? sc->file : "", st.linenum, currentsourcefile, line);
        else
            externs->Printf("code: %s:%i: %s;\n", sc->file ? sc->file : "", st.linenum, line);
    }
}

// The head names the parameters after the function's first locals; the
// other locals, the temporaries (when they overlap) and each statement
// follow, the jumps still unthreaded. Components and members of locals
// belong to them and are not listed.
void KETL_WriteAsmFunction(KETL_function *sc, int firststatement) {
    if (sc->parentscope) return;
    if (flag_guiannotate) KETL_WriteGUIAsmFunction(sc, firststatement);
    if (!asmfile) return;

    char type[1024];
    KETL_type *ftype = sc->type;
    fprintf(asmfile, "%s(", TypeName(ftype ? ftype->aux_type : nullptr, type, sizeof(type)));
    KETL_def *l = OwnLocal(sc->firstlocal);
    for (int p = 0; ftype && p < ftype->num_parms; p++) {
        if (p) fputs(", ", asmfile);
        if (l) {
            fprintf(asmfile, "%s %s", TypeName(l->type, type, sizeof(type)), l->name ? l->name : "");
            l = OwnLocal(l->nextlocal);
        } else {
            fputs(TypeName(ftype->params[p].type, type, sizeof(type)), asmfile);
        }
    }
    fprintf(asmfile, ") %s = asm\n{\n", sc->name ? sc->name : "");
    for (; l; l = OwnLocal(l->nextlocal)) {
        if (l->arraysize > 0)
            fprintf(asmfile, "local %s %s[%i];\n", TypeName(l->type, type, sizeof(type)), l->name ? l->name : "",
                    l->arraysize);
        else
            fprintf(asmfile, "local %s %s;\n", TypeName(l->type, type, sizeof(type)), l->name ? l->name : "");
    }
    if (opt_overlaptemps) {
        for (int i = 0; i < tempsused; i += tempsinfo[i].size > 0 ? tempsinfo[i].size : 1) {
            if (tempsinfo[i].locked) continue;
            fprintf(asmfile, "local %s temp_%u; //%i\n", tempsinfo[i].size == 1 ? "float" : "vector", (unsigned)i,
                    tempsinfo[i].lastline);
        }
    }
    for (int i = firststatement; i < numstatements; i++) {
        const KETL_statement &st = statements[i];
        const char *name = pr_opcodes[st.op].name;
        char line[2048];
        snprintf(line, sizeof(line), "\t%s", name);
        if (!IsVoid(pr_opcodes[st.op].type_a) && strlen(name) <= 5) QC_strlcat(line, "\t", sizeof(line));
        AppendOperands(line, sizeof(line), st, "\t", ",\t");
        fprintf(asmfile, "%s; /*%i*/\n", line, st.linenum);
    }
    fputs("}\n\n", asmfile);
}
