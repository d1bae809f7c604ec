// Inline assembly: one instruction named by its opcode mnemonic, operands
// written as values, appended to the current function exactly as written
// (no folding, no conversions, no check that the target has the opcode).
// The row's associativity gives the operand form: 0 an ordinary
// instruction, anything else a jump form whose last operand is a label name
// or a relative statement offset.
#include <climits>

#include "parser.h"

namespace {

// The first row named exactly by the token, or null.
KETL_opcode *FindRow(const char *name) {
    for (int row = 0; row < OP_NUMOPS; row++)
        if (pr_opcodes[row].name && !strcmp(pr_opcodes[row].name, name)) return &pr_opcodes[row];
    return nullptr;
}

bool IsVoid(KETL_type **type) {
    return !type || *type == type_void;
}

// "void" for an empty operand, else a value (one reference held).
KETL_sref Operand(void) {
    if (KETL_PR_CheckName("void")) return nullsref;
    return KETL_PR_ParseValue(pr_classtype, 0, 0, 1);
}

// An operand whose row type is void is not written at all; otherwise a ","
// may come before it.
KETL_sref LaterOperand(KETL_type **type) {
    if (IsVoid(type)) return nullsref;
    KETL_PR_CheckToken(TOK_COMMA);
    return Operand();
}

// The integer value of the numeric immediate at the current token,
// truncated (and kept within range for a float).
int ImmediateOffset(void) {
    if (pr_immediate_type == type_float) {
        float v = pr_immediate._float;
        if (!(v > (float)INT_MIN)) return INT_MIN;
        if (v >= 2147483648.0f) return INT_MAX;
        return (int)v;
    }
    if (pr_immediate_type == type_double) {
        double v = pr_immediate._double;
        if (!(v > (double)INT_MIN)) return INT_MIN;
        if (v >= 2147483648.0) return INT_MAX;
        return (int)v;
    }
    return pr_immediate._int;
}

bool NumericImmediate(void) {
    return pr_token_type == tt_immediate && pr_immediate_type != type_string && pr_immediate_type != type_vector;
}

// The jump target of an appended statement: a label name becomes a pending
// goto the function's end resolves; a number is the relative offset itself.
void Target(KETL_statement *st, KETL_sref *jump) {
    if (NumericImmediate()) {
        jump->ofs = (unsigned int)ImmediateOffset();
        KETL_PR_Lex();
        return;
    }
    const char *label = KETL_PR_ParseName();   // anything else is its "not a name" error
    KETL_PR_GotoStatement(st, label);
}

// Appends the instruction and gives its operands' references back.
KETL_statement *Append(KETL_opcode *row, KETL_sref a, KETL_sref b, KETL_sref c) {
    for (KETL_sref *op : {&a, &b, &c})
        if (op->sym) op->sym->flags |= DEFF_USED;
    KETL_statement *st = KETL_PR_SimpleStatement(row, a, b, c, 1);
    KETL_FreeTemp(a);
    KETL_FreeTemp(b);
    KETL_FreeTemp(c);
    return st;
}

}  // namespace

void KETL_PR_ParseAsm(void) {
    if (KETL_PR_CheckKeyword(keyword_local, KW_LOCAL)) {
        KETL_PR_ParseDefs(nullptr, 1);
        return;
    }
    KETL_opcode *row = FindRow(pr_token);
    if (!row) KETL_PR_ParseError(ERR_BADNAME, "Bad op code name %s", pr_token);
    KETL_PR_Lex();

    if (!row->associative) {
        KETL_sref a = IsVoid(row->type_a) ? nullsref : Operand();
        KETL_sref b = LaterOperand(row->type_b);
        KETL_sref c = LaterOperand(row->type_c);
        Append(row, a, b, c);
    } else if (!row->type_a) {
        KETL_statement *st = Append(row, nullsref, nullsref, nullsref);
        Target(st, &st->a);
    } else if (!row->type_b) {
        KETL_statement *st = Append(row, KETL_PR_ParseValue(pr_classtype, 0, 0, 1), nullsref, nullsref);
        Target(st, &st->b);
    } else {
        KETL_sref a = Operand();
        KETL_PR_Expect(TOK_COMMA);
        KETL_sref b = Operand();
        KETL_statement *st = Append(row, a, b, nullsref);
        // A store row has no target: written with two operands and ";" its
        // third operand stays empty.
        if (pr_token_type == tt_name || NumericImmediate()) Target(st, &st->c);
    }
    KETL_PR_Expect(TOK_SEMICOLON);
}
