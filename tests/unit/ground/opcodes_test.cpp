// The opcode table: its rows, the rows each target accepts, the compound
// assignment store lists, the write predicates, the opcode pragma on real
// rows and the operator precedence lists under QC and C precedence.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lexfixture.h"

namespace {

// Every type column as the abbreviation the rows are listed with.
std::string TypeCode(KETL_type **t) {
    // The type columns hold the address of a global type variable, not the type itself. Comparing
    // addresses never reads the variable, so rows can be described without starting a compile.
    const struct {
        KETL_type **type;
        const char *code;
    } codes[] = {
        {&type_float, "F"},       {&type_vector, "V"},     {&type_string, "S"},        {&type_entity, "E"},
        {&type_field, "FLD"},     {&type_function, "FNC"}, {&type_pointer, "P"},       {&type_integer, "I"},
        {&type_uint, "U"},        {&type_int64, "I64"},    {&type_uint64, "U64"},      {&type_double, "D"},
        {&type_variant, "ANY"},   {&type_bfloat, "bF"},    {&type_bint, "bI"},         {&type_intpointer, "IP"},
        {&type_floatpointer, "FP"}, {&type_void, "void"},
    };
    // An empty column prints as "-", which differs from a column that names void. A type not in
    // the list yields "?", so a row using one shows up as a mismatch instead of passing unnoticed.
    if (!t) return "-";
    for (auto &c : codes)
        if (c.type == t) return c.code;
    return "?";
}

// One row as it is listed: name "text" priority associativity a b c bits.
std::string DescribeRow(int row) {
    const KETL_opcode &op = pr_opcodes[row];
    char bits[16] = "";
    // Flags of 0 print nothing, so rows without bits end after the third type. The longest result,
    // a space, "0x" and eight digits, fits in the 16 bytes.
    if (op.flags) snprintf(bits, sizeof(bits), " %#x", op.flags);
    return std::string(op.name) + " \"" + (op.opname ? op.opname : "") + "\" " + std::to_string(op.priority) + " " +
           std::to_string(op.associative) + " " + TypeCode(op.type_a) + " " + TypeCode(op.type_b) + " " +
           TypeCode(op.type_c) + bits;
}

TEST(OpcodeTable, FourHundredEighteenRowsEndingWithTheTerminator) {
    // The two counters stop at different places: rows 0 to 412 have operator text, rows 413 to 416
    // have just a name, and row 417 has neither. The bound on KETL_NUM_OPCODES keeps the scans
    // inside the table if a terminator is lost.
    int named = 0, withtext = 0;
    while (withtext < KETL_NUM_OPCODES && pr_opcodes[withtext].opname) withtext++;
    while (named < KETL_NUM_OPCODES && pr_opcodes[named].name) named++;
    EXPECT_EQ(withtext, 413);   // loops over the table stop at the first pseudo row
    EXPECT_EQ(named, 417);
    const KETL_opcode &end = pr_opcodes[OP_NUMOPS];
    EXPECT_EQ(end.version, 0);
    EXPECT_EQ(end.opname, nullptr);
    EXPECT_EQ(end.name, nullptr);
    EXPECT_EQ(end.type_a, nullptr);
    EXPECT_EQ(end.flags, 0u);
    for (int row = 0; row < OP_NUMOPS; row++) {
        // Rows 0 to 65 carry version 6, rows 66 to 412 version 7 and the pseudo rows version 0, so
        // a row inserted in the wrong range fails here.
        int version = row <= 65 ? 6 : row <= 412 ? 7 : 0;
        EXPECT_EQ(pr_opcodes[row].version, version) << row;
        EXPECT_GE(pr_opcodes[row].priority, 0) << row;
        // KETL_PrioritiseOpcodes maps a priority to a class through priority_class, which the
        // precedence tests read for indexes 0 to 16; a larger priority would have no checked
        // mapping.
        EXPECT_LE(pr_opcodes[row].priority, 15) << row;
        EXPECT_LE(pr_opcodes[row].associative, 2) << row;
        if (row >= OP_NUMREALOPS) {
            EXPECT_EQ(pr_opcodes[row].flags, 0u) << row;
        }
    }
}

TEST(OpcodeTable, NamedRows) {
    // Rows the targets, the emitter and the edge cases name, as listed.
    const struct {
        int row;
        const char *listed;
    } rows[] = {
        {OP_DONE, "DONE \"<DONE>\" 0 0 void void void"},
        {OP_MUL_F, "MUL_F \"*\" 6 0 F F F 0x2"},
        {OP_EQ_FNC, "EQ_FNC \"==\" 10 0 FNC FNC bF 0x2"},
        {OP_LOADF_F, "LOADF_F \".\" 3 0 E FLD F"},
        {OP_STORE_F, "STORE_F \"=\" 1 1 F F F 0x10"},
        {OP_STOREP_FNC, "STOREP_FNC \"=\" 1 1 P FNC FNC 0x40"},
        {OP_RETURN, "RETURN \"<RETURN>\" 0 0 V void void"},
        {OP_NOT_F, "NOT_F \"!\" 2 0 F void bF 0x200"},
        {OP_IF, "IF \"<IF>\" 0 1 F - void"},
        {OP_GOTO, "GOTO \"<GOTO>\" 0 1 - void void"},
        {OP_BITOR, "BITOR \"|\" 13 0 F F F 0x2"},
        {OP_MULSTORE_F, "MULSTORE_F \"*=\" 1 2 F F F 0x10"},
        {OP_MULSTOREP_VF, "MULSTOREP_VF \"*=\" 1 2 P F V 0x20"},
        {OP_FETCH_GBL_F, "FETCH_GBL_F \"<FETCH_GBL_F>\" 0 0 F F F"},
        {OP_BITCLRSTORE_F, "BITCLRSTORE_F \"&~=\" 1 1 F F F 0x10"},
        {OP_SWITCH_V, "SWITCH_V \"<SWITCH_V>\" 0 1 V - void"},
        {OP_SWITCH_FNC, "SWITCH_FNC \"<SWITCH_FNC>\" 0 1 FNC - void"},
        {OP_CASE, "CASE \"<CASE>\" 0 1 ANY - void"},
        {OP_CASERANGE, "CASERANGE \"<CASERANGE>\" 0 1 F F -"},
        {OP_CALL8H, "CALL8H \"<CALL8H>\" 0 1 FNC ANY ANY"},
        {OP_CONV_IF, "CONV_IF \"<CIF>\" 1 0 I void F"},
        {OP_CONVP_FI, "CONVP_FI \"<CPFI>\" 1 0 P F I"},
        {OP_RSHIFT_I, "RSHIFT_I \">>\" 8 0 I I I 0x2"},
        {OP_LSHIFT_I, "LSHIFT_I \"<<\" 8 0 I I I 0x2"},
        {OP_GLOBALADDRESS, "GLOBALADDRESS \"<ARRAY>\" 0 0 F I P"},
        {OP_STORE_P, "STORE_P \"=\" 1 1 P P void 0x10"},
        {OP_LOADP_F, "LOADP_F \"=\" 1 0 P I F 0x100"},
        {OP_STOREP_C, "STOREP_C \"<STOREP_C>\" 1 1 S F F 0x40"},
        {OP_BOUNDCHECK, "BOUNDCHECK \"<>\" 0 0 I - -"},
        {OP_PUSH, "PUSH \"<PUSH>\" 0 1 F void P"},
        {OP_SWITCH_I, "SWITCH_I \"<SWITCH_I>\" 0 0 void - void"},
        {OP_STOREF_V, "STOREF_V \"=\" 0 1 E FLD V 0x80"},
        {OP_STOREP_I8, "STOREP_I8 \"<STOREP_B>\" 1 1 S I I 0x40"},
        {OP_LE_U, "LE_U \"<=\" 9 0 U U bI 0x2"},
        {OP_LT_U, "LT_U \"<\" 9 0 U U bI 0x2"},
        {OP_DIV_U, "DIV_U \"/\" 6 0 U U U 0x2"},
        {OP_RSHIFT_U, "RSHIFT_U \">>\" 8 0 U I U 0x2"},
        {OP_STORE_I64, "STORE_I64 \"=\" 1 1 I64 I64 I64 0x10"},
        {OP_LOADF_I64, "LOADF_I64 \".\" 3 0 E FLD P"},
        {OP_STOREP_I16, "STOREP_I16 \"<STOREP_I16>\" 1 1 P I I 0x40"},
        {OP_CONV_FU64, "CONV_FU64 \"=\" 1 0 F void U64"},
        {OP_EMULATED, "OP_EMULATED \"<>\" 0 0 F F F"},
        {OP_BITSET_I, "BITSET_I \"|=\" 1 2 I I I"},
        {OP_BITCLRSTORE_I, "BITCLR_I \"&~=\" 1 2 I I I"},
        {OP_BITCLR_I, "BITCLR_I \"&~=\" 1 0 I I I"},
        {OP_MULSTOREP_IF, "MULSTOREP_IF \"*=\" 1 2 IP F F"},
        {OP_MULSTOREP_FI, "MULSTOREP_FI \"*=\" 1 2 FP I F"},
        {OP_STOREP_P, "STOREP_P \"=\" 1 1 P P P"},
        {OP_BITNOT_F, "BITNOT_F \"~\" 2 0 F void F"},
        {OP_MOD_F, "MOD_F \"%\" 6 0 F F F"},
        {OP_POW_F, "POW_F \"*^\" 6 0 F F F"},
        {OP_CROSS_V, "CROSS_V \"><\" 6 0 V V V"},
        {OP_SPACESHIP_S, "SPACESHIP_S \"<=>\" 10 0 S S F"},
        {OP_BITNOT_D, "BITNOT_D \"~\" 2 0 D void bI"},
        {OP_WSTATE, "WSTATE \"<WSTATE>\" 0 0 F F void"},
        {OPD_GOTO_FORSTART, "OPD_GOTO_FORSTART \"\" 0 0 - - -"},
        {OPD_GOTO_DEFAULT, "OPD_GOTO_DEFAULT \"\" 0 0 - - -"},
    };
    // The constant picks the row and the listing checks its content, so a shifted table or enum
    // shows up. OP_BITCLRSTORE_I and OP_BITCLR_I have the same name, text and types; just the
    // associativity, 2 against 0, tells them apart.
    for (auto &r : rows) EXPECT_EQ(DescribeRow(r.row), r.listed) << r.row;
    // The constants are indexes into pr_opcodes, so these pin absolute positions. If a row and its
    // constant were inserted together, the listings above would still match, but these numbers
    // would move.
    EXPECT_EQ(OP_GOTO, 61);
    EXPECT_EQ(OP_STORE_F, 31);
    EXPECT_EQ(OP_PUSH, 213);
    EXPECT_EQ(OP_EMULATED, 282);
    EXPECT_EQ(OP_WSTATE, 412);
    EXPECT_EQ(OPD_GOTO_BREAK, 415);
}

// The number of rows each target accepts, counted from its listed sets.
TEST(OpcodeTable, ValidBitsPerTarget) {
    ketltest::CompileState compile;
    compile.Start();
    ketltest::ResetMessageState();
    const struct {
        int format;
        unsigned int revision;
        int count;
    } cases[] = {
        {TARGET_STANDARD, 0, 66},        {TARGET_KK7, 0, 66},             {TARGET_QTEST, 0, 66},
        {TARGET_HEXEN2, 0, 109},         {TARGET_UHEXEN2, 0, 109},        {TARGET_VOSK, 0, 163},
        {TARGET_DARKPLACES, 0, 124},     {TARGET_DARKPLACES, 12901, 132}, {TARGET_DARKPLACES, 20241108, 149},
        {TARGET_DARKPLACES, 20250104, 155}, {TARGET_ZARN, 0, 216},        {TARGET_ZARN, 3349, 218},
        {TARGET_ZARN, 5698, 222},        {TARGET_ZARNDEBUG, 5744, 225},   {TARGET_ZARNH2, 5768, 268},
        {TARGET_ZARN, 6614, 282},
    };
    for (auto &c : cases) {
        // Each call must replace the accepted set, not add to it: VOSK's 163 rows are followed by
        // DARKPLACES with 124, which would come out too high if earlier rows stayed valid.
        KETL_OPCodeSetTarget(c.format, c.revision);
        int count = 0;
        for (int row = 0; row < KETL_NUM_VALIDROWS; row++) {
            if (!KETL_OPCodeValid(row)) continue;
            count++;
            // Pseudo rows lie at or above OP_NUMREALOPS and have no operator text, so no target
            // may accept them.
            EXPECT_LT(row, OP_NUMREALOPS) << c.format;
            EXPECT_NE(pr_opcodes[row].opname, nullptr) << row;
        }
        EXPECT_EQ(count, c.count) << "format " << c.format << " revision " << c.revision;
    }
    compile.End();
}

// Each list's rows by mnemonic, as the compound assignments try them.
TEST(OpcodeTable, StoreLists) {
    const struct {
        KETL_opcode *const *list;
        const char *names;
        const char *text;   // operator text every row has, or null
    } lists[] = {
        {opcodes_addstore,
         "ADD_F ADD_V ADD_I ADD_U ADD_I64 ADD_U64 ADD_D ADD_FI ADD_IF ADD_SF ADD_PI ADD_IP ADD_PU ADD_UP ADD_PF ADD_FP "
         "ADD_SI ADD_IS ADD_EI ADD_EF",
         "+"},
        {opcodes_substore,
         "SUB_F SUB_V SUB_I SUB_U SUB_FI SUB_IF SUB_S SUB_PP SUB_PI SUB_PU SUB_PF SUB_SI SUB_EI SUB_EF SUB_I64 SUB_U64 "
         "SUB_D",
         "-"},
        {opcodes_orstore, "BITOR BITOR_I BITOR_U BITOR_IF BITOR_FI BITOR_V BITOR_I64 BITOR_U64 BITOR_D", "|"},
        {opcodes_andstore, "BITAND BITAND_I BITAND_U BITAND_IF BITAND_FI BITAND_V BITAND_I64 BITAND_U64 BITAND_D", "&"},
        {opcodes_clearstore, "BITCLR_F BITCLR_I BITCLR_U BITCLR_V BITCLR_I64 BITCLR_U64 BITCLR_D", "&~="},
        {opcodes_xorstore, "BITXOR_I BITXOR_U BITXOR_F BITXOR_V BITXOR_I64 BITXOR_U64 BITXOR_D", "^"},
        {opcodes_mulstore, "MUL_F MUL_V MUL_FV MUL_IV MUL_VF MUL_VI MUL_I MUL_U MUL_FI MUL_IF MUL_I64 MUL_U64 MUL_D", "*"},
        {opcodes_shlstore, "LSHIFT_F LSHIFT_I LSHIFT_U LSHIFT_IF LSHIFT_FI LSHIFT_I64I LSHIFT_U64I LSHIFT_DI", "<<"},
        {opcodes_shrstore, "RSHIFT_F RSHIFT_I RSHIFT_U RSHIFT_IF RSHIFT_FI RSHIFT_I64I RSHIFT_U64I RSHIFT_DI", ">>"},
        {opcodes_divstore, "DIV_F DIV_I DIV_U DIV_FI DIV_IF DIV_VF DIV_I64 DIV_U64 DIV_D", "/"},
        {opcodes_addstorep, "ADDSTOREP_F ADDSTOREP_V ADDSTOREP_I ADDSTOREP_IF ADDSTOREP_FI", "+="},
        {opcodes_substorep, "SUBSTOREP_F SUBSTOREP_V SUBSTOREP_I SUBSTOREP_IF SUBSTOREP_FI", "-="},
        {opcodes_orstorep, "BITSETSTOREP_F", "|="},
        {opcodes_clearstorep, "BITCLRSTOREP_F", "&~="},
        {opcodes_mulstorep, "MULSTOREP_F MULSTOREP_VF MULSTOREP_VI MULSTOREP_I MULSTOREP_IF MULSTOREP_FI", "*="},
        {opcodes_divstorep, "DIVSTOREP_F", "/="},
        {opcodes_none, "", nullptr},
    };
    for (auto &l : lists) {
        std::string names;
        // A list is an array of row pointers ended by null. Joining the names in list order makes
        // the comparison below catch a swapped, missing or extra row, not just a wrong count.
        for (KETL_opcode *const *op = l.list; *op; op++) {
            names += std::string(names.empty() ? "" : " ") + (*op)->name;
            // Apart from the "&~=" list, the lists without a p at the end hold plain operators
            // such as "+", while the storep lists hold compound ones such as "+=". opcodes_none
            // has no rows, so its null text is never compared.
            EXPECT_STREQ((*op)->opname, l.text) << (*op)->name;
        }
        EXPECT_EQ(names, l.names);
    }
}

// The predicates tell which operand a row writes: arithmetic and loads write c, most stores write
// b. No listed row does both, and calls, branches and the STOREF rows do neither. Names can
// mislead: ADDSTORE_I writes c, while MULSTORE_F writes b.
TEST(OpcodeTable, WritePredicates) {
    const struct {
        int row;
        bool c, b;
    } cases[] = {
        {OP_ADD_F, true, false},         {OP_LOADF_F, true, false},       {OP_STORE_F, false, true},
        {OP_STOREP_FNC, false, true},    {OP_RETURN, false, false},       {OP_DONE, false, false},
        {OP_IF, false, false},           {OP_CALL1, false, false},        {OP_MULSTORE_F, false, true},
        {OP_SUBSTOREP_V, false, true},   {OP_BITSETSTORE_F, false, true}, {OP_BITCLRSTOREP_F, false, true},
        {OP_SWITCH_F, false, false},     {OP_CASERANGE, false, false},    {OP_CALL1H, false, false},
        {OP_CALL8H, false, false},       {OP_STORE_I, false, true},       {OP_STORE_FI, false, true},
        {OP_STOREP_FI, false, true},     {OP_STORE_P, false, true},       {OP_STOREP_C, false, true},
        {OP_LOADP_C, true, false},       {OP_BOUNDCHECK, false, false},   {OP_UNUSED, false, false},
        {OP_PUSH, true, false},          {OP_POP, false, false},          {OP_STOREF_V, false, false},
        {OP_STOREF_I, false, false},     {OP_STOREP_I8, false, true},     {OP_STORE_I64, false, true},
        {OP_STOREP_I64, false, true},    {OP_STOREF_I64, false, false},   {OP_STOREP_I16, false, true},
        {OP_STOREP_P, false, true},      {OP_GLOBALADDRESS, true, false}, {OP_CONV_IF, true, false},
        {OP_RAND0, true, false},         {OP_STATE, false, false},        {OP_ADDSTORE_I, true, false},
    };
    for (auto &c : cases) {
        EXPECT_EQ(OpAssignsToC(c.row), c.c) << pr_opcodes[c.row].name;
        EXPECT_EQ(OpAssignsToB(c.row), c.b) << pr_opcodes[c.row].name;
    }
    // A row number just outside either end of the table must give false, not read beyond it.
    EXPECT_FALSE(OpAssignsToC(-1));
    EXPECT_FALSE(OpAssignsToB(KETL_NUM_OPCODES));
}

class OpcodePragma : public ketltest::LexTestBase {};

TEST_F(OpcodePragma, SwitchesRealRowsAndRefusesInternalOnes) {
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    ASSERT_TRUE(KETL_OPCodeValid(OP_ADD_I));
    ketltest::LexResult r = LexAll("#pragma opcode disable add_i MUL_I\n#pragma opcode enable BITCLR_I\n");
    EXPECT_FALSE(KETL_OPCodeValid(OP_ADD_I));
    EXPECT_FALSE(KETL_OPCodeValid(OP_MUL_I));
    EXPECT_EQ(r.err, "test.qc:2: warning K120: opcode BITCLR_I is internal\n");
    r = LexAll("#pragma opcode on ADD_I\n");
    EXPECT_TRUE(KETL_OPCodeValid(OP_ADD_I));
    // The valid set is shared by the whole program, and MUL_I is still disabled at this point;
    // setting a target rebuilds the set for later tests.
    KETL_OPCodeSetTarget(TARGET_STANDARD, 0);
}

// The precedence lists, rebuilt from the table on a fresh compile.
class PrecedenceTest : public ketltest::CompileTest {
protected:
    // Returns the lowest class that lists a row with this text. A lower class binds tighter, so
    // callers compare results with <. The search starts at class 1, which leaves 0 free to mean
    // that the operator is in no list.
    static int ClassOf(const char *op) {
        for (int c = 1; c < 14; c++)
            for (int i = 0; i < 128 && opcodeprioritized[c][i]; i++)
                if (!strcmp(opcodeprioritized[c][i]->opname, op)) return c;
        return 0;
    }
    static int Count(int c) {
        int n = 0;
        while (n < 128 && opcodeprioritized[c][n]) n++;
        return n;
    }
    // The distinct operator texts of a class, in list order.
    static std::string Texts(int c) {
        // Comparing with the previous text alone is enough because sorting puts equal texts side
        // by side. Each text is followed by a space, so the expected strings end in one.
        std::string s;
        const char *last = nullptr;
        for (int i = 0; i < 128 && opcodeprioritized[c][i]; i++) {
            const char *t = opcodeprioritized[c][i]->opname;
            if (!last || strcmp(last, t)) s += std::string(t) + " ";
            last = t;
        }
        return s;
    }
    // Every list sorted by text, equal texts in table order, ending in null.
    static void ExpectSorted() {
        for (int c = 0; c < 14; c++) {
            int n = Count(c);
            // A count of 128 would mean that the list has no room left for its closing null.
            EXPECT_LT(n, 128) << c;
            for (int i = 1; i < n; i++) {
                KETL_opcode *a = opcodeprioritized[c][i - 1], *b = opcodeprioritized[c][i];
                int order = strcmp(a->opname, b->opname);
                // Both pointers lead into pr_opcodes, so a < b means table order. Sorting by text
                // alone would leave the order of equal texts open, and with it which of several
                // "+" rows comes first.
                EXPECT_TRUE(order < 0 || (order == 0 && a < b)) << a->name << " " << b->name;
            }
        }
    }
};

TEST_F(PrecedenceTest, QcPrecedence) {
    // The flag must be set first, since KETL_PrioritiseOpcodes builds the classes according to it.
    flag_cpriority = 0;
    KETL_PrioritiseOpcodes();
    // The index is a row's priority and the value its class. MUL_F has priority 6 and lands in
    // class 3; EQ_FNC has priority 10 and lands in class 5. Priorities 6, 8, 11, 12 and 13 share
    // class 3, so shifts and bitwise operators rank with multiplication.
    const int expected[17] = {0, 6, 0, 0, 6, 5, 3, 4, 3, 5, 5, 3, 3, 3, 7, 7, 7};
    for (int i = 0; i < 17; i++) EXPECT_EQ(priority_class[i], expected[i]) << i;
    ExpectSorted();
    // With 128 slots per class and one needed for the null, five more priority-1 rows fit before
    // the list is full.
    EXPECT_EQ(Count(6), 122);   // every priority-1 row, bracketed conversions and loads included
    EXPECT_EQ(Count(0), 0);
    EXPECT_EQ(Texts(3), "% & * *^ / << >< >> ^ | ");
    EXPECT_EQ(Texts(4), "+ - ");
    EXPECT_EQ(Texts(5), "!= < <= <=> == > >= ");
    EXPECT_EQ(Texts(7), "&& || ");
    // "&" binds tighter than the comparisons; statements, prefix operators
    // and field access are no binary operators
    EXPECT_LT(ClassOf("&"), ClassOf("=="));
    // So a & b <= c groups as (a & b) <= c in this mode.
    EXPECT_LT(ClassOf("&"), ClassOf("<="));
    // These rows have priority 0, 2 or 3, which map to class 0. Such rows are left out of the
    // lists altogether, which is why Count(0) is 0 as well.
    for (const char *op : {"<DONE>", "!", "~", ".", "<IF>"}) EXPECT_EQ(ClassOf(op), 0) << op;
}

TEST_F(PrecedenceTest, CPrecedence) {
    flag_cpriority = 1;
    KETL_PrioritiseOpcodes();
    // Here priorities 5 to 15 each get their own class, 1 to 11. RSHIFT_I with priority 8 moves to
    // class 4, behind "+", and BITOR with priority 13 to class 9, where QC precedence had both in
    // class 3.
    const int expected[17] = {0, 13, 0, 0, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13};
    for (int i = 0; i < 17; i++) EXPECT_EQ(priority_class[i], expected[i]) << i;
    ExpectSorted();
    EXPECT_EQ(Count(13), 122);
    EXPECT_EQ(Count(1), 0);   // the operand of the prefix operators: above every binary operator
    EXPECT_EQ(Texts(2), "% * *^ / >< ");
    EXPECT_EQ(Texts(4), "<< >> ");
    EXPECT_EQ(Texts(6), "!= <=> == ");
    EXPECT_EQ(Texts(7), "& ");
    EXPECT_EQ(Texts(11), "|| ");
    // the equality operators bind tighter than "&", which binds tighter than "^" and "|"
    EXPECT_LT(ClassOf("=="), ClassOf("&"));
    // Relational operators have priority 9 and class 5, equality priority 10 and class 6, so a < b
    // == c groups as (a < b) == c; under QC precedence the two share a class.
    EXPECT_LT(ClassOf("<"), ClassOf("=="));
    EXPECT_LT(ClassOf("&"), ClassOf("^"));
    EXPECT_LT(ClassOf("^"), ClassOf("|"));
    EXPECT_LT(ClassOf("&&"), ClassOf("||"));
    // rows of equal text keep table order: "+" rows from ADD_F on
    EXPECT_EQ(opcodeprioritized[3][0], &pr_opcodes[OP_ADD_F]);
    EXPECT_EQ(opcodeprioritized[3][1], &pr_opcodes[OP_ADD_V]);
    // The flag is global, so it goes back to QC precedence for whatever runs next.
    flag_cpriority = 0;
}

// The arguments are addresses of list slots, as a sort routine passes them, hence the extra level
// of pointers. "+" is byte 43 and "<" is 60, so a sorts first. Null slots must sort behind real
// rows, because the first null ends a list.
TEST(SortOpcodeNames, ByteOrderWithEmptySlotsLast) {
    KETL_opcode a{}, b{};
    a.opname = "+";
    b.opname = "<=";
    KETL_opcode *pa = &a, *pb = &b, *none = nullptr;
    EXPECT_LT(sort_opcodenames(&pa, &pb), 0);
    EXPECT_GT(sort_opcodenames(&pb, &pa), 0);
    EXPECT_EQ(sort_opcodenames(&pa, &pa), 0);
    EXPECT_LT(sort_opcodenames(&pa, &none), 0);
    EXPECT_GT(sort_opcodenames(&none, &pa), 0);
    // Two empty slots must compare equal, or the comparison would contradict itself when a list
    // has several unused slots.
    EXPECT_EQ(sort_opcodenames(&none, &none), 0);
}

}  // namespace
