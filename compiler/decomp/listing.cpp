// A listing of a function's statements on standard output, one line per
// statement with its operands as global texts (nothing in the decompile
// mode calls it; it shows how the decompiler sees an image).
#include <cstring>

#include "decomp.h"

namespace {

// Never cuts: text already at or over the width comes back unchanged, which is why callers add
// their own separating space.
std::string Pad(std::string s, size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

// Drops the flag bits from the definition's type so that the rest can be compared with the ev_
// kinds.
int KindOf(const DeDef &def) {
    return (int)(def.type & DEF_KINDMASK & ~DEF_SAVEDBIT);
}

}  // namespace

std::string PR_String(const char *text) {
    std::string out = "\"";
    int n = 0;
    for (const char *p = text; *p; p++, n++) {
        // Counts characters of the source text, not of the escaped output. Up to 61 characters are
        // shown whole; a text of 62 shows the first 61 and then the dots.
        if (n > 60) {
            out += "...";
            break;
        }
        if (*p == '\n')
            out += "\\n";
        else if (*p == '"')
            out += "\\\"";
        else
            out += *p;
    }
    return out + "\"";
}

// Shows a word as its offset with a name or, for an immediate, its value in brackets. The result
// is padded to 16 characters plus a space, so that operands line up in columns.
std::string DecompileGlobalString(uint32_t ofs) {
    const KETL_Decompiler &d = ketl_decomp;
    int def = DecompileGetParameter(ofs);
    char buf[256];
    if (def < 0) {
        // The question marks are escaped because two of them followed by a closing bracket form a
        // trigraph, which would turn into a square bracket where trigraphs are enabled.
        snprintf(buf, sizeof(buf), "%u(\?\?\?)", ofs);
        return Pad(buf, 16) + " ";
    }
    const DeDef &g = d.globals[def];
    std::string text;
    if (IsImmediateName(g.name)) {
        uint32_t v = DecompileWord(ofs);
        float f = DecompileFloat(ofs);
        switch (KindOf(g)) {
        case ev_void: text = "void"; break;
        case ev_string: text = PR_String(GetString((int)v)); break;
        case ev_float:
            // A top byte of 0x00 or 0xFF suggests a small integer rather than a float: 0xFFFFFFFF
            // is shown as -1i, while 0x3F800000 is shown as 1.0.
            if (v >= 0xFF000000u || v < 0x01000000u)
                snprintf(buf, sizeof(buf), "(float)(__variant)%ii", (int)v);
            else
                snprintf(buf, sizeof(buf), "%5.1f", (double)f);
            text = buf;
            break;
        case ev_vector:
            snprintf(buf, sizeof(buf), "'%5.1f %5.1f %5.1f'", (double)f, (double)DecompileFloat(ofs + 1),
                     (double)DecompileFloat(ofs + 2));
            text = buf;
            break;
        case ev_entity: text = "entity " + std::to_string(v); break;
        case ev_field: text = "<FIELD@" + std::to_string(v) + ">"; break;
        case ev_function: {
            int fn = DecompileFunctionValue(v);
            text = fn > 0 ? d.defunctions[fn].name + "()" : "undefined function";
            break;
        }
        case ev_pointer: text = "pointer"; break;
        default: text = "bad type " + std::to_string(KindOf(g)); break;
        }
    } else {
        text = g.name;
    }
    // Reusing buf is fine here, since text already holds its own copy of anything formatted in it.
    snprintf(buf, sizeof(buf), "%u(", ofs);
    return Pad(buf + text + ")", 16) + " ";
}

std::string DecompileGlobalStringNoContents(uint32_t ofs) {
    const KETL_Decompiler &d = ketl_decomp;
    int def = DecompileGetParameter(ofs);
    std::string s = std::to_string(ofs) + "(" + (def >= 0 ? d.globals[def].name : std::string("???")) + ")";
    return s.size() < 17 ? Pad(s, 17) : s + " ";
}

void DecompilePrintStatement(int statement) {
    const KETL_Decompiler &d = ketl_decomp;
    const DeStatement &s = d.destatements[statement];
    // The range test must come before the table lookup, as the opcode comes from the image and may
    // lie outside pr_opcodes.
    const char *name = s.op < KETL_NUM_OPCODES - 1 && pr_opcodes[s.op].name ? pr_opcodes[s.op].name : "???";
    char head[64];
    snprintf(head, sizeof(head), "%4i : ", statement);
    std::string line = head + Pad(std::string(name) + " ", 10);
    int op = (int)s.op;
    if (IsConditional(op)) {
        // Branch operands are stored unsigned; the signed cast shows a backward branch such as
        // 0xFFFFFFFD as -3.
        line += DecompileGlobalString(s.a) + "branch " + std::to_string((int32_t)s.b);
    } else if (op == OP_GOTO) {
        line += "branch " + std::to_string((int32_t)s.a);
    } else if (op >= OP_STORE_F && op <= OP_STORE_FNC) {
        // The second operand is the word being written, so its present contents would mislead and
        // only its name is shown.
        line += DecompileGlobalString(s.a) + DecompileGlobalStringNoContents(s.b);
    } else {
        // A zero operand is taken as unused and leaves no column.
        if (s.a) line += DecompileGlobalString(s.a);
        if (s.b) line += DecompileGlobalString(s.b);
        if (s.c) line += DecompileGlobalStringNoContents(s.c);
    }
    printf("%s\n", line.c_str());
}

void DecompilePrintFunction(const char *name) {
    const KETL_Decompiler &d = ketl_decomp;
    // Starts at 1, passing over entry 0; the first entry with a matching name is the one listed.
    for (size_t i = 1; i < d.defunctions.size(); i++) {
        if (d.defunctions[i].name != name) continue;
        printf("Statements for %s:\n", name);
        int first = d.defunctions[i].first_statement;
        // A function whose first statement is zero or negative prints only its heading. Otherwise
        // the listing runs through the first OP_DONE, or to the end of the statement table if
        // there is none.
        for (int s = first; s > 0 && s < (int)d.destatements.size(); s++) {
            DecompilePrintStatement(s);
            if (d.destatements[s].op == OP_DONE) break;
        }
        return;
    }
    printf("Fatal Error: No function names \"%s\"\n", name);
    // An unknown name does not return: callers must be ready for this exception.
    throw KETL_CompileAbort();
}

int GetNameString(int offset) {
    return offset;
}

const char *typetoname(const KETL_type *type) {
    return type && type->name ? type->name : "void";
}

// Works out a type name for a word from the opcode tables: first from earlier statements of the
// same function, nearest first, then from the statement after each call to it, looking there for
// OFS_RETURN. A function index out of range gives float without a warning.
std::string temp_type(uint32_t ofs, int statement, int function) {
    const KETL_Decompiler &d = ketl_decomp;
    if (function <= 0 || function >= (int)d.defunctions.size()) return "float";
    const DeFunction &f = d.defunctions[(size_t)function];
    auto rowtype = [](const DeStatement &st, uint32_t w) -> const char * {
        if (st.op >= OP_NUMREALOPS) return nullptr;
        const KETL_opcode &row = pr_opcodes[st.op];
        // Operands are tried in the order a, b, c and only the first match counts; if its table
        // type is empty, the statement yields nothing and the search moves on.
        KETL_type **t = st.a == w ? row.type_a : st.b == w ? row.type_b : st.c == w ? row.type_c : nullptr;
        return t && *t ? typetoname(*t) : nullptr;
    };
    // The nearest earlier statement of the function that uses the word.
    for (int s = statement - 1; s >= f.first_statement && s > 0 && s < (int)d.destatements.size(); s--)
        if (const char *name = rowtype(d.destatements[(size_t)s], ofs)) return name;
    // Else what the callers do with the value the function returns.
    if ((size_t)function < d.callsites.size())
        for (int call : d.callsites[(size_t)function])
            if (call + 1 < (int)d.destatements.size())
                if (const char *name = rowtype(d.destatements[(size_t)call + 1], OFS_RETURN)) return name;
    // Reached when neither search found a typed use; float is then a guess, hence the warning.
    printf("warning: Could not determine return type for %s\n", f.name.c_str());
    return "float";
}
