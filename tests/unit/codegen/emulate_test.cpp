// The emulation of missing opcodes: which rows have no emulation (error 115
// and the row emitted unchanged), the rewrites of one step target by
// target, the reference discipline of emulated operations (keep and
// discard flags) and support functions.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "emulatefixture.h"

namespace {

using ketltest::Lines;

// Adds nothing to the fixture and only gives the tests of rows without emulation a suite name of
// their own.
class EmulateCoreTest : public ketltest::EmulateTest {};

// Rows 66 to 411 that have no emulation, as the emitter lists them.
const int unemulated[] = {
    OP_MULSTOREP_F, OP_MULSTOREP_VF, OP_DIVSTOREP_F, OP_ADDSTOREP_F, OP_ADDSTOREP_V, OP_SUBSTOREP_F,
    OP_SUBSTOREP_V, OP_FETCH_GBL_F, OP_FETCH_GBL_V, OP_FETCH_GBL_S, OP_FETCH_GBL_E, OP_FETCH_GBL_FNC,
    OP_CSTATE, OP_CWSTATE, OP_THINKTIME, OP_BITSETSTOREP_F, OP_BITCLRSTOREP_F, OP_RAND0, OP_RAND1, OP_RAND2,
    OP_RANDV0, OP_RANDV1, OP_RANDV2, OP_SWITCH_F, OP_SWITCH_V, OP_SWITCH_S, OP_SWITCH_E, OP_SWITCH_FNC,
    OP_CASE, OP_CASERANGE, OP_CALL1H, OP_CALL2H, OP_CALL3H, OP_CALL4H, OP_CALL5H, OP_CALL6H, OP_CALL7H,
    OP_CALL8H, OP_CONVP_IF, OP_CONVP_FI, OP_STOREP_I, OP_STOREP_IF, OP_STOREP_FI, OP_GLOBALADDRESS,
    OP_LOADA_F, OP_LOADA_V, OP_LOADA_S, OP_LOADA_ENT, OP_LOADA_FLD, OP_LOADA_FNC, OP_LOADA_I, OP_LOADP_V,
    OP_SUB_S, OP_STOREP_C, OP_LOADP_C, OP_GSTOREP_I, OP_GSTOREP_F, OP_GSTOREP_ENT, OP_GSTOREP_FLD,
    OP_GSTOREP_S, OP_GSTOREP_FNC, OP_GSTOREP_V, OP_GADDRESS, OP_GLOAD_I, OP_GLOAD_F, OP_GLOAD_FLD,
    OP_GLOAD_ENT, OP_GLOAD_S, OP_GLOAD_FNC, OP_GLOAD_V, OP_BOUNDCHECK, OP_UNUSED, OP_PUSH, OP_POP,
    OP_SWITCH_I, OP_STOREF_V, OP_STOREF_F, OP_STOREF_S, OP_STOREF_I, OP_STOREF_I64, OP_STOREP_I8,
    OP_STOREP_I16, OP_STOREP_I64, OP_ADD_I64, OP_SUB_I64, OP_MUL_I64, OP_DIV_I64, OP_LSHIFT_I64I,
    OP_RSHIFT_I64I, OP_LE_I64, OP_LT_I64, OP_LE_U64, OP_LT_U64, OP_DIV_U64, OP_MOD_U64, OP_RSHIFT_U64I,
    OP_LOADA_I64, OP_LOADP_I64, OP_LOADP_P, OP_CONV_UI64, OP_CONV_II64, OP_CONV_I64I, OP_CONV_FD, OP_CONV_DF,
    OP_CONV_I64F, OP_CONV_FI64, OP_CONV_I64D, OP_CONV_DI64, OP_CONV_U64D, OP_CONV_DU64, OP_CONV_U64F,
    OP_CONV_FU64, OP_ADD_D, OP_SUB_D, OP_MUL_D, OP_DIV_D, OP_LE_D, OP_LT_D, OP_EQ_D, OP_NE_D, OP_BITNOT_D,
    OP_BITCOPY_I, OP_EMULATED, OP_BITSETP_I, OP_MULSTORE_I, OP_MULSTOREP_I, OP_DIVSTOREP_I, OP_ADDSTOREP_I,
    OP_SUBSTOREP_I, OP_MULSTORE_IF, OP_MULSTOREP_IF, OP_DIVSTORE_IF, OP_DIVSTOREP_IF, OP_ADDSTORE_IF,
    OP_ADDSTOREP_IF, OP_SUBSTORE_IF, OP_SUBSTOREP_IF, OP_MULSTOREP_FI, OP_DIVSTOREP_FI, OP_ADDSTOREP_FI,
    OP_SUBSTOREP_FI, OP_MULSTOREP_VI, OP_ANDSTORE_F, OP_SUB_SI,
};

// Emits the rows one after another into the same program and compares the error count and the
// number of statements before and after. A row that gains an emulation, or loses its report, fails
// here and has to be moved out of the table.
TEST_F(EmulateCoreTest, RowsWithoutEmulationAreReportedAndEmittedUnchanged) {
    // Pins the length of the table, so that adding or dropping a row by accident is noticed even
    // if the remaining rows still pass.
    ASSERT_EQ(sizeof(unemulated) / sizeof(unemulated[0]), 144u);
    KETL_def *g = Local(type_float, "g");
    KETL_def *h = Local(type_float, "h");
    for (int row : unemulated) {
        // Both counters keep growing over the loop, so the values before the row are kept and only
        // the difference is tested.
        int errors = pr_error_count, from = numstatements;
        const KETL_opcode &op = pr_opcodes[row];
        // Operands of the row's kinds are left out: a float pair reaches
        // the same case, and nothing here folds them.
        ketltest::Outcome o = Op(row, Use(g), op.type_b && *op.type_b != type_void ? Use(h) : nullsref);
        // The missing row is reported as an error, but it neither abandons the statement nor ends
        // the compilation.
        EXPECT_FALSE(o.fatal || o.parseerror) << op.name << o.err;
        EXPECT_EQ(pr_error_count, errors + 1) << op.name << o.err;
        char text[512];
        // The expected text is built from the opcode's own table entry, so the test does not
        // repeat the wording for the rows.
        EXPECT_TRUE(Has(o.err, KETL_OpcodeInvalidText(&pr_opcodes[row], text, sizeof(text)))) << op.name << o.err;
        // Has to hold before the next lines read statements[from], which would otherwise not be
        // the statement of this row.
        ASSERT_EQ(numstatements, from + 1) << op.name;
        EXPECT_EQ(statements[from].op, row);
        // The first operand must still be in first place, neither converted nor exchanged with the
        // second.
        EXPECT_EQ(statements[from].a.sym, g) << op.name;
        KETL_FreeTemp(result);
    }
}

}  // namespace

namespace {

using OneStep = ketltest::SequenceCase;

// Suite for the rewrites proper. It checks them from several sides: the statements emitted, the
// values they compute, the references they hold and the support functions they call.
class EmulateOneStepTest : public ketltest::EmulateTest {};

// Lists the statements expected from each rewrite together with its messages. The same row may
// appear for two targets when the outcome differs: OP_BITNOT_I emits the same SUB_I on both, but
// on the standard target that row is itself missing, so the message and the error come with it.
TEST_F(EmulateOneStepTest, ReplacementRowsByTarget) {
    KETL_def *fi = KETL_PR_GetDef(KETL_PR_FieldType(type_integer), "fi", nullptr, 1, 0, 0);
    KETL_def *fj = KETL_PR_GetDef(KETL_PR_FieldType(type_integer), "fj", nullptr, 1, 0, 0);
    // The references from the two definitions are given back at once, because each use in the
    // table goes through op, which calls Use again.
    KETL_FreeDef(fi);
    KETL_FreeDef(fj);
    // The inner lambda copies def, since the parameter of the outer one no longer exists when the
    // operand is made.
    auto op = [&](KETL_def *def) { return [this, def] { return Use(def); }; };
    const int STD = TARGET_STANDARD, DP = TARGET_DARKPLACES, H2 = TARGET_HEXEN2, ZARN = TARGET_ZARN;
    const char *subint = "SubInt function not defined: cannot emulate ~int";
    // Names the operand being converted. The standard and Hexen 2 targets turn an integer into a
    // float by dividing its bits, read as a denormal float, by the bits of the integer 1: for 3
    // this is 3 * 2^-149 / 2^-149 = 3. The result is lost if denormals are flushed to zero, hence
    // the warning.
    const char *itof = "itof emulation: denormals are unsafe i";
    // Exchanged operands are visible in the expected text. A compound store computes b op a, so
    // OP_DIVSTORE_I of i and j becomes DIV_I j, i, and a greater-than test becomes a less-than
    // test with its sides swapped. Equality rows can borrow another type's row where that compares
    // the same bits, as OP_EQ_I does with EQ_FNC.
    const OneStep cases[] = {
        // stores, loads and comparisons of the same bits
        {STD, 0, OP_STORE_I, op(i), op(j), {"STORE_F i, j"}, {}, 0},
        {STD, 0, OP_STORE_P, op(fp), op(fq), {"STORE_F fp, fq"}, {}, 0},
        {STD, 0, OP_LOADF_I, op(e), op(fi), {"LOADF_F e, fi -> temp_0"}, {}, 0},
        {STD, 0, OP_STOREP_P, op(fp), op(fq), {"STOREP_I fp, fq"}, {}, 0},   // emitted as it stands
        {STD, 0, OP_EQ_P, op(fp), op(fq), {"EQ_E fp, fq -> temp_0"}, {}, 0},
        {STD, 0, OP_NE_P, op(fp), op(fq), {"NE_E fp, fq -> temp_0"}, {}, 0},
        {STD, 0, OP_LE_P, op(fp), op(fq), {"LE_I fp, fq -> temp_0"}, {}, 0},
        {STD, 0, OP_GT_P, op(fp), op(fq), {"GT_I fp, fq -> temp_0"}, {}, 0},
        {STD, 0, OP_EQ_I, op(i), op(j), {"EQ_FNC i, j -> temp_0"}, {}, 0},
        {STD, 0, OP_NE_I, op(i), op(j), {"NE_FNC i, j -> temp_0"}, {}, 0},
        {STD, 0, OP_NE_FLD, op(fi), op(fj), {"NE_FNC fi, fj -> temp_0"}, {}, 0},
        {STD, 0, OP_NOT_I, op(i), nullptr, {"EQ_FNC i, 0i -> temp_0"}, {}, 0},
        // compound stores give b op a in a new temporary
        {STD, 0, OP_MULSTORE_F, op(x), op(y), {"MUL_F y, x -> temp_0"}, {}, 0},
        {STD, 0, OP_ADDSTORE_V, op(v), op(v2), {"ADD_V v2, v -> temp_0"}, {}, 0},
        {STD, 0, OP_DIVSTORE_I, op(i), op(j), {"DIV_I j, i -> temp_0"}, {}, 0},
        {STD, 0, OP_SUBSTORE_FI, op(x), op(i), {"SUB_FI i, x -> temp_0"}, {}, 0},
        {STD, 0, OP_BITSETSTORE_F, op(x), op(y), {"BITOR y, x -> temp_0"}, {}, 0},
        {STD, 0, OP_BITSET_I, op(i), op(j), {"BITOR_I j, i -> temp_0"}, {}, 0},
        // complements: the constant -1 first
        {STD, 0, OP_BITNOT_F, op(x), nullptr, {"SUB_F -1f, x -> temp_0"}, {}, 0},
        {STD, 0, OP_BITNOT_V, op(v), nullptr, {"SUB_V '-1 -1 -1', v -> temp_0"}, {}, 0},
        {STD, 0, OP_BITNOT_I64, op(l), nullptr, {"SUB_I64 -1l, l -> temp_0"}, {}, 0},
        {DP, 12901, OP_BITNOT_I, op(i), nullptr, {"SUB_I -1i, i -> temp_0"}, {}, 0},
        {STD, 0, OP_BITNOT_I, op(i), nullptr, {"SUB_I -1i, i -> temp_0"},
         {subint, "Opcode \"-|SUB_I\" not valid for target. Consider the use of: #pragma target zarn"}, 1},
        // mixed integer and float operands: the integer converted
        {STD, 0, OP_ADD_FI, op(x), op(i), {"DIV_F i, 1i -> temp_0", "ADD_F x, temp_0 -> temp_1"}, {itof}, 0},
        {DP, 12900, OP_ADD_IF, op(i), op(x), {"CONV_IF i -> temp_0", "ADD_F temp_0, x -> temp_1"}, {}, 0},
        {H2, 0, OP_LT_FI, op(x), op(i), {"DIV_F i, 1i -> temp_0", "LT_F x, temp_0 -> temp_1"}, {itof}, 0},
        {DP, 12901, OP_MUL_IV, op(i), op(v), {"CONV_IF i -> temp_0", "MUL_FV temp_0, v -> temp_1"}, {}, 0},
        {DP, 12900, OP_BITOR_FI, op(x), op(i), {"CONV_IF i -> temp_0", "BITOR x, temp_0 -> temp_1"}, {}, 0},
        {H2, 0, OP_LT_I, op(i), op(j),
         {"DIV_F i, 1i -> temp_0", "DIV_F j, 1i -> temp_1", "LT_F temp_0, temp_1 -> temp_2"},
         {itof, "itof emulation: denormals are unsafe j"}, 0},
        {STD, 0, OP_DIV_VF, op(v), op(x), {"DIV_F 1f, x -> temp_0", "MUL_VF v, temp_0 -> temp_1"}, {}, 0},
        // unsigned and 64-bit rows on the signed rows of the same bits
        {DP, 20250104, OP_ADD_U, op(u), op(w), {"ADD_I u, w -> temp_0"}, {}, 0},
        {DP, 20250104, OP_BITNOT_U, op(u), nullptr, {"SUB_I -1i, u -> temp_0"}, {}, 0},
        {DP, 12901, OP_DIV_U, op(u), op(w), {"DIV_I u, w -> temp_0"},
         {"OP_DIV_U emulation: assuming the high bit is not set..."}, 0},
        {ZARN, 5768, OP_ADD_U64, op(ul), op(um), {"ADD_I64 ul, um -> temp_0"}, {}, 0},
        {ZARN, 5768, OP_LSHIFT_U64I, op(ul), op(i), {"LSHIFT_I64I ul, i -> temp_0"}, {}, 0},
        // greater as less with the operands exchanged
        {DP, 20250104, OP_GE_U, op(u), op(w), {"LE_U w, u -> temp_0"}, {}, 0},
        {DP, 20250104, OP_GT_U, op(u), op(w), {"LT_U w, u -> temp_0"}, {}, 0},
        {ZARN, 5768, OP_GE_D, op(d), op(dd), {"LE_D dd, d -> temp_0"}, {}, 0},
        {ZARN, 5768, OP_GT_I64, op(l), op(m), {"LT_I64 m, l -> temp_0"}, {}, 0},
        {ZARN, 5768, OP_GE_U64, op(ul), op(um), {"LE_U64 um, ul -> temp_0"}, {}, 0},
        // no emulation although a neighbour has one
        {STD, 0, OP_MULSTORE_I, op(i), op(j), {"MULSTORE_I i, j -> temp_0"},
         {"Opcode \"*=|MULSTORE_I\" is not supported."}, 1},
    };
    // The table needs no particular order, since a case names its own target and revision.
    for (const OneStep &c : cases) Check(c);
}

// A rewrite borrows the row of another type, so the type of the result has to be set apart from
// the row that was emitted. The emitter is called directly here to look at the reference it
// returns.
TEST_F(EmulateOneStepTest, ResultsTakeTheTypeTheRewriteGives) {
    Target(TARGET_DARKPLACES, 20250104);
    KETL_sref r = KETL_PR_StatementFlags(&pr_opcodes[OP_ADD_U], Use(u), Use(w), nullptr, 0);
    // ADD_I did the work, but an unsigned result is expected. A signed one would make later
    // divisions, shifts and comparisons choose the signed rows.
    EXPECT_EQ(r.cast, type_uint);
    KETL_FreeTemp(r);
    Target(TARGET_ZARN, 5768);
    r = KETL_PR_StatementFlags(&pr_opcodes[OP_BITAND_U64], Use(ul), Use(um), nullptr, 0);
    EXPECT_EQ(r.cast, type_uint64);
    // Lists the statements of both rewrites. The second result is temp_1 although the first had
    // been freed before it was emitted.
    EXPECT_EQ(Code(), (Lines{"ADD_I u, w -> temp_0", "BITAND_I64 ul, um -> temp_1"}));
    KETL_FreeTemp(r);

    KETL_def *fi = KETL_PR_GetDef(KETL_PR_FieldType(type_integer), "fi", nullptr, 1, 0, 0);
    Target(TARGET_STANDARD, 0);
    // The reference is put together by hand with offset 0 and the field's own type, which is where
    // the rewrite finds the type of the value it loads.
    r = KETL_PR_StatementFlags(&pr_opcodes[OP_LOADF_I], Use(e), KETL_sref{fi, 0, fi->type}, nullptr, 0);
    EXPECT_EQ(r.cast, type_integer);   // the field's value type
    KETL_FreeTemp(r);
}

// Checks the two statements a float or string branch turns into, and also which of them the caller
// gets back for patching its destination.
TEST_F(EmulateOneStepTest, BranchesOnFloatsAndStringsTestAComparisonWithZero) {
    const struct {
        int row;
        KETL_def *value;
        Lines code;
    } cases[] = {
        {OP_IF_F, x, {"NE_F x, 0f -> temp_0", "IF temp_0, @5"}},
        {OP_IFNOT_F, x, {"NE_F x, 0f -> temp_0", "IFNOT temp_0, @5"}},
        {OP_IFS, s, {"NE_S s, \"\" -> temp_0", "IF temp_0, @5"}},
        {OP_IFNOTS, s, {"NE_S s, \"\" -> temp_0", "IFNOT temp_0, @5"}},
    };
    for (auto &c : cases) {
        int from = numstatements;
        // Filled in by the emitter with the address of the branch, whose destination is not yet
        // known.
        KETL_statement *st = nullptr;
        ketltest::Outcome o = Run([&] {
            KETL_FreeTemp(KETL_PR_StatementFlags(&pr_opcodes[c.row], Use(c.value), nullsref, &st, 0));
        });
        // The pointer must name the branch and not the comparison before it. Otherwise the
        // assignment below would overwrite the comparison's second operand and leave the jump
        // without a destination.
        ASSERT_EQ(st, &statements[numstatements - 1]) << o.err;   // the branch, to be patched
        st->b.ofs = 5;
        EXPECT_EQ(Seq(from), c.code) << o.err;
        EXPECT_EQ(o.err, "");
    }
    // The comparison's temporary is used up by the branch, so no reference may be left once the
    // loop is done.
    for (int t = 0; t < tempsused; t++) EXPECT_EQ(tempsinfo[t].def->refcount, 0);
}

// The caller's keep flags leave its operands alive, the rest is consumed,
// whatever the rewrite does with them.
TEST_F(EmulateOneStepTest, KeptOperandsStayAliveAndTheRestIsReleased) {
    // The rows are picked for the different routes a rewrite can take, as the notes beside them
    // say. Each route hands the keep flags on in its own way, and could release an operand twice
    // or not at all.
    const struct {
        int format;
        unsigned int revision;
        int row;
        KETL_type *ta, *tb;
    } cases[] = {
        {TARGET_STANDARD, 0, OP_EQ_I, type_integer, type_integer},          // re-entered
        {TARGET_STANDARD, 0, OP_MULSTORE_F, type_float, type_float},        // exchanged for the emission
        {TARGET_DARKPLACES, 12900, OP_ADD_IF, type_integer, type_float},   // converted first
        {TARGET_DARKPLACES, 20250104, OP_GE_U, type_uint, type_uint},       // flags passed, exchanged
        {TARGET_STANDARD, 0, OP_BITNOT_F, type_float, nullptr},
        {TARGET_STANDARD, 0, OP_DIV_VF, type_vector, type_float},
    };
    for (auto &c : cases) {
        Target(c.format, c.revision);
        // Tries no flags, the first operand alone, and both operands. The unary row gets the flag
        // for its second operand too, though it has none.
        for (unsigned int keep : {0u, (unsigned int)STMTF_KEEP_A, (unsigned int)(STMTF_KEEP_A | STMTF_KEEP_B)}) {
            // Fresh temporaries serve as operands because their reference counts show directly
            // what the rewrite did: 1 means still held by the caller, 0 means consumed.
            KETL_sref a = KETL_GetTemp(c.ta), b = c.tb ? KETL_GetTemp(c.tb) : nullsref;
            ketltest::Outcome o = Op(c.row, a, b, keep);
            const char *name = pr_opcodes[c.row].name;
            EXPECT_EQ(a.sym->refcount, (keep & STMTF_KEEP_A) ? 1 : 0) << name << " keep " << keep << o.err;
            if (b.sym) {
                EXPECT_EQ(b.sym->refcount, (keep & STMTF_KEEP_B) ? 1 : 0) << name << " keep " << keep;
            }
            // Stops here without a result, because the next line follows its symbol.
            ASSERT_TRUE(result.sym) << name;
            // The caller must hold the only reference to the result. A higher count would keep the
            // temporary from being used again.
            EXPECT_EQ(result.sym->symbolheader->refcount, 1) << name;
            EXPECT_FALSE(Has(o.err, "INTERNAL")) << name << o.err;
            KETL_FreeTemp(result);
            // The test gives back what it asked to keep. Together with the release of the result
            // this should bring all counts to zero, as checked after the loops.
            if (keep & STMTF_KEEP_A) KETL_FreeTemp(a);
            if (keep & STMTF_KEEP_B) KETL_FreeTemp(b);
        }
    }
    for (int t = 0; t < tempsused; t++) EXPECT_EQ(tempsinfo[t].def->refcount, 0) << t;
}

// With STMTF_DISCARD_RESULT the caller receives nothing it could free, so the rewrite has to
// release the result itself, whichever route it takes.
TEST_F(EmulateOneStepTest, ADiscardedResultIsReleased) {
    const struct {
        int format;
        unsigned int revision;
        int row;
    } cases[] = {
        {TARGET_STANDARD, 0, OP_ADD_FI},            // the case's own result
        {TARGET_DARKPLACES, 20250104, OP_GE_U},     // flags passed on
        {TARGET_STANDARD, 0, OP_MULSTORE_F},        // back to the emission
    };
    for (auto &c : cases) {
        Target(c.format, c.revision);
        // Takes the operand types from the opcode table, so the temporaries suit the row without
        // being listed per case.
        KETL_sref a = KETL_GetTemp(*pr_opcodes[c.row].type_a), b = KETL_GetTemp(*pr_opcodes[c.row].type_b);
        Op(c.row, a, b, STMTF_DISCARD_RESULT);
        EXPECT_EQ(result.sym, nullptr) << pr_opcodes[c.row].name;
    }
    // The operands were passed without keep flags and the result was discarded, so a count above
    // zero here is a leaked reference.
    for (int t = 0; t < tempsused; t++) EXPECT_EQ(tempsinfo[t].def->refcount, 0) << t;
}

// What the rewrites compute, run by the evaluator of statements: the
// operation on a target that lacks it, its inputs, the value it must give.
struct OneStepValue {
    int format;
    unsigned int revision;
    int row;
    KETL_def *a, *b;   // b none: a unary row
    // Writes the operand values just before the row is emitted and run. Cases share operands, so
    // the values cannot be set while the table is being built.
    std::function<void()> inputs;
    // Holds results of different types in one column. The 64-bit results expected here are well
    // below 2^53 in size, so a double represents them exactly.
    double expected;
};

// Runs the emitted statements and compares the value, whatever statements were chosen. This
// catches a rewrite that looks plausible but has its operands the wrong way round, as subtraction,
// division and the ordering tests would then give another answer.
TEST_F(EmulateOneStepTest, RewritesComputeTheOperation) {
    using ketltest::SetFloat;
    using ketltest::SetWord;
    using ketltest::SetWord64;
    using ketltest::SetDouble;
    const int STD = TARGET_STANDARD, DP = TARGET_DARKPLACES, H2 = TARGET_HEXEN2, ZARN = TARGET_ZARN;
    const unsigned int DPNEW = 20250104;
    // These helpers return functions that set a pair of operands, the first argument going to the
    // first variable in the helper's name. They capture by value because the arguments are gone
    // when the functions run.
    auto xy = [&](float a, float b) { return [=] { SetFloat(x, a), SetFloat(y, b); }; };
    // The integer is stored as its 32 bits and not as a float, so the rewrite has to convert it
    // for the sum to come out right.
    auto xi = [&](float a, int32_t b) { return [=] { SetFloat(x, a), SetWord(i, (uint32_t)b); }; };
    auto ix = [&](int32_t a, float b) { return [=] { SetWord(i, (uint32_t)a), SetFloat(x, b); }; };
    auto ij = [&](int32_t a, int32_t b) { return [=] { SetWord(i, (uint32_t)a), SetWord(j, (uint32_t)b); }; };
    auto uw = [&](uint32_t a, uint32_t b) { return [=] { SetWord(u, a), SetWord(w, b); }; };
    auto lm = [&](int64_t a, int64_t b) { return [=] { SetWord64(l, (uint64_t)a), SetWord64(m, (uint64_t)b); }; };
    auto ulum = [&](uint64_t a, uint64_t b) { return [=] { SetWord64(ul, a), SetWord64(um, b); }; };
    auto ddd = [&](double a, double b) { return [=] { SetDouble(d, a), SetDouble(dd, b); }; };
    // Values are picked to tell the right row from a near one. With 0x80000000 and 0x7FFFFFFF,
    // OP_GE_U must give 1, where a signed comparison would give 0. The complement of 5 is -1 - 5 =
    // -6, and 0x10000 * 0x10001 wraps to 0x10000 in 32 bits.
    const OneStepValue cases[] = {
        // complements
        {STD, 0, OP_BITNOT_F, x, nullptr, [&] { SetFloat(x, 5); }, -6},
        {DP, 12901, OP_BITNOT_I, i, nullptr, [&] { SetWord(i, 0x0F0F0F0F); }, (int32_t)0xF0F0F0F0},
        {ZARN, 5768, OP_BITNOT_I64, l, nullptr, [&] { SetWord64(l, 0x1FFFFFFFFull); }, -0x200000000ll},
        // integers as floats (the standard target converts through denormals)
        {STD, 0, OP_ADD_FI, x, i, xi(2.5f, 3), 5.5},
        {STD, 0, OP_SUB_FI, x, i, xi(2.5f, 3), -0.5},
        {STD, 0, OP_MUL_FI, x, i, xi(2.5f, 3), 7.5},
        {STD, 0, OP_DIV_FI, x, i, xi(7.5f, 3), 2.5},
        {STD, 0, OP_BITAND_FI, x, i, xi(6, 3), 2},
        {STD, 0, OP_BITOR_FI, x, i, xi(6, 3), 7},
        {H2, 0, OP_LT_FI, x, i, xi(2.5f, 3), 1},
        {H2, 0, OP_GE_FI, x, i, xi(2.5f, 3), 0},
        {H2, 0, OP_EQ_FI, x, i, xi(3, 3), 1},
        {H2, 0, OP_NE_FI, x, i, xi(3, 3), 0},
        {DP, 12900, OP_ADD_IF, i, x, ix(3, 2.5f), 5.5},
        {DP, 12900, OP_SUB_IF, i, x, ix(3, 2.5f), 0.5},
        {DP, 12900, OP_MUL_IF, i, x, ix(3, 2.5f), 7.5},
        {DP, 12900, OP_DIV_IF, i, x, ix(9, 2), 4.5},
        {STD, 0, OP_BITAND_IF, i, x, ix(6, 3), 2},
        {STD, 0, OP_LE_IF, i, x, ix(3, 3), 1},
        {STD, 0, OP_GT_IF, i, x, ix(3, 2.5f), 1},
        {STD, 0, OP_EQ_IF, i, x, ix(3, 2.5f), 0},
        {STD, 0, OP_LE_I, i, j, ij(3, 5), 1},
        {STD, 0, OP_GT_I, i, j, ij(3, 5), 0},
        {H2, 0, OP_LT_I, i, j, ij(5, 5), 0},
        {H2, 0, OP_GE_I, i, j, ij(5, 5), 1},
        // the same bits compared as functions
        {STD, 0, OP_EQ_I, i, j, ij(-7, -7), 1},
        {STD, 0, OP_NE_I, i, j, ij(-7, 7), 1},
        {STD, 0, OP_NOT_I, i, nullptr, [&] { SetWord(i, 0); }, 1},
        {STD, 0, OP_NOT_I, i, nullptr, [&] { SetWord(i, 0x80000000u); }, 0},   // -0 as a float, but not 0
        // compound stores: b op a
        {STD, 0, OP_MULSTORE_F, x, y, xy(3, 4), 12},
        {STD, 0, OP_DIVSTORE_F, x, y, xy(2, 9), 4.5},
        {STD, 0, OP_SUBSTORE_F, x, y, xy(2, 9), 7},
        {STD, 0, OP_ADDSTORE_F, x, y, xy(2, 9), 11},
        {STD, 0, OP_BITSETSTORE_F, x, y, xy(1, 4), 5},
        {DP, 12901, OP_DIVSTORE_I, i, j, ij(3, -9), -3},
        {DP, 12901, OP_SUBSTORE_I, i, j, ij(3, 10), 7},
        {DP, 12901, OP_BITSET_I, i, j, ij(1, 4), 5},
        // unsigned rows on the signed rows of the same bits
        {DP, DPNEW, OP_ADD_U, u, w, uw(0xFFFFFFF0u, 0x20), 0x10},
        {DP, DPNEW, OP_SUB_U, u, w, uw(5, 7), 0xFFFFFFFEu},
        {DP, DPNEW, OP_MUL_U, u, w, uw(0x10000, 0x10001), 0x10000},
        {DP, DPNEW, OP_BITAND_U, u, w, uw(0xFF00FF00u, 0x0FF00FF0u), 0x0F000F00u},
        {DP, DPNEW, OP_BITOR_U, u, w, uw(0xFF000000u, 0x0F), 0xFF00000Fu},
        {DP, DPNEW, OP_BITXOR_U, u, w, uw(0xFF00FF00u, 0x0FF00FF0u), 0xF0F0F0F0u},
        {DP, DPNEW, OP_BITNOT_U, u, nullptr, [&] { SetWord(u, 0); }, 0xFFFFFFFFu},
        {DP, DPNEW, OP_BITCLR_U, u, w, uw(0xFFFFFFFFu, 0x0F), 0xFFFFFFF0u},
        {DP, DPNEW, OP_LSHIFT_U, u, w, uw(0x80000001u, 1), 2},
        {DP, DPNEW, OP_EQ_U, u, w, uw(0xFFFFFFFFu, 0xFFFFFFFFu), 1},
        {DP, DPNEW, OP_NE_U, u, w, uw(0xFFFFFFFFu, 0xFFFFFFFFu), 0},
        {DP, 12901, OP_DIV_U, u, w, uw(100, 7), 14},
        // greater as less with the operands exchanged
        {DP, DPNEW, OP_GE_U, u, w, uw(0xFFFFFFFFu, 1), 1},
        {DP, DPNEW, OP_GT_U, u, w, uw(1, 0xFFFFFFFFu), 0},
        {DP, 12901, OP_GE_U, u, w, uw(0x80000000u, 0x7FFFFFFFu), 1},
        {DP, 12901, OP_GT_U, u, w, uw(5, 5), 0},
        {ZARN, 5768, OP_GE_I64, l, m, lm(-1, 1), 0},
        {ZARN, 5768, OP_GT_I64, l, m, lm(0x100000000ll, 0xFFFFFFFFll), 1},
        {ZARN, 5768, OP_GE_U64, ul, um, ulum(1ull << 63, 1), 1},
        {ZARN, 5768, OP_GT_U64, ul, um, ulum(7, 7), 0},
        {ZARN, 5768, OP_GE_D, d, dd, ddd(2.5, 1), 1},
        {ZARN, 5768, OP_GT_D, d, dd, ddd(-2.5, 1), 0},
        // 64-bit unsigned rows on the signed ones
        {ZARN, 5768, OP_ADD_U64, ul, um, ulum(0xFFFFFFFFull, 1), 4294967296.0},
        {ZARN, 5768, OP_SUB_U64, ul, um, ulum(1ull << 40, 1), (double)((1ull << 40) - 1)},
        {ZARN, 5768, OP_BITAND_U64, ul, um, ulum(0xF0F0000000ull, 0xFF00000000ull), (double)0xF000000000ull},
        {ZARN, 5768, OP_BITXOR_U64, ul, um, ulum(0xF0F0000000ull, 0xFF00000000ull), (double)0x0FF0000000ull},
        {ZARN, 5768, OP_EQ_U64, ul, um, ulum(1ull << 40, 1), 0},
        {ZARN, 5768, OP_NE_U64, ul, um, ulum(1ull << 40, 1), 1},
        {ZARN, 5768, OP_LSHIFT_U64I, ul, i, [&] { SetWord64(ul, 1), SetWord(i, 40); }, (double)(1ull << 40)},
    };
    for (const OneStepValue &c : cases) {
        // Emission depends on the current target, so it is set before the row is computed.
        Target(c.format, c.revision);
        c.inputs();
        const char *name = pr_opcodes[c.row].name;
        ASSERT_TRUE(Compute(c.row, Use(c.a), c.b ? Use(c.b) : nullsref)) << name;
        // The result is read according to its type: 5 - 7 as unsigned is expected as 4294967294
        // and not as -2, so a wrong result type shows up here as well.
        EXPECT_EQ(Value(), c.expected) << name << "\n" << last.err;
        // Warnings such as the one about denormals are allowed, but no error may be reported for a
        // row that has a working rewrite.
        EXPECT_FALSE(Has(last.err, "error")) << name << last.err;
    }
}

// Checks the three components separately, which shows a scalar applied to only one of them or
// components that were mixed up.
TEST_F(EmulateOneStepTest, VectorRewritesComputeEachComponent) {
    using ketltest::SetFloat;
    using ketltest::SetVector;
    using ketltest::SetWord;
    SetVector(v, 1, -2, 3);
    SetVector(v2, 0.5f, 4, 8);
    SetWord(i, 2);
    SetFloat(x, 4);
    // The compound rows compute b op a: OP_SUBSTORE_V gives v2 - v, so its first component is 0.5
    // - 1 = -0.5. The division multiplies by 1 / 4. These values are exact in binary, which is why
    // they can be compared for equality.
    const struct {
        int row;
        KETL_def *a, *b;
        float expected[3];
    } cases[] = {
        {OP_BITNOT_V, v, nullptr, {-2, 1, -4}},
        {OP_MUL_VI, v, i, {2, -4, 6}},
        {OP_MUL_IV, i, v, {2, -4, 6}},
        {OP_DIV_VF, v, x, {0.25f, -0.5f, 0.75f}},
        {OP_ADDSTORE_V, v, v2, {1.5f, 2, 11}},
        {OP_SUBSTORE_V, v, v2, {-0.5f, 6, 5}},
    };
    for (auto &c : cases) {
        const char *name = pr_opcodes[c.row].name;
        ASSERT_TRUE(Compute(c.row, Use(c.a), c.b ? Use(c.b) : nullsref)) << name;
        for (unsigned int k = 0; k < 3; k++) EXPECT_EQ(eval.Float(result, k), c.expected[k]) << name << " " << k;
    }
}

// A branch on a float tests its value, so -0 does not branch; a branch on
// a string tests its text, so the empty string does not branch.
TEST_F(EmulateOneStepTest, BranchesTestTheValueNotTheBits) {
    // Records whether the store after the branch was run. It is cleared before each case, and 1
    // means that execution fell through.
    KETL_def *taken = Local(type_float, "taken");
    // Offsets of an empty and a non-empty text. Offset 0 is tried as well and must count as empty.
    uint32_t empty = ketltest::StringOffset(""), text = ketltest::StringOffset("a");
    // The float inputs are given as bits, because -0 (0x80000000) is zero as a value but not as a
    // word. A branch that tested the word would treat it as true.
    const struct {
        int row;
        KETL_def *value;
        uint32_t bits;
        bool branches;
    } cases[] = {
        {OP_IF_F, x, 0x80000000u, false},     {OP_IF_F, x, 0x3F800000u, true},
        {OP_IFNOT_F, x, 0x80000000u, true},   {OP_IFNOT_F, x, 0x3F800000u, false},
        {OP_IFS, s, empty, false},            {OP_IFS, s, text, true},
        {OP_IFS, s, 0, false},                {OP_IFNOTS, s, empty, true},
        {OP_IFNOTS, s, text, false},
    };
    for (auto &c : cases) {
        ketltest::SetWord(c.value, c.bits);
        ketltest::SetWord(taken, 0);
        int from = numstatements;
        KETL_statement *branch = nullptr;
        ketltest::Outcome o = Run([&] {
            // Asks for the branch statement, so that its destination can be filled in after the
            // store has been emitted.
            KETL_FreeTemp(KETL_PR_StatementFlags(&pr_opcodes[c.row], Use(c.value), nullsref, &branch, 0));
            KETL_FreeTemp(Emit2(OP_STORE_F, KETL_MakeFloatConst(1), Use(taken)));
        });
        ASSERT_TRUE(branch) << o.err;
        // The distance counts from the branch itself: 1 would be the store, so 2 goes past it to
        // the end of the range that is run.
        branch->b.ofs = 2;   // over the store
        ketltest::StatementEval run;
        ASSERT_TRUE(run.Run(from, numstatements)) << run.why();
        // A zero means the store was jumped over, so the branch did happen. The sense is the
        // opposite of what the variable's name suggests.
        EXPECT_EQ(run.Float(Ref(taken)) == 0, c.branches) << pr_opcodes[c.row].name << " " << c.bits;
    }
}

// Every emulated row on every target that lacks it, with each combination
// of keep and discard flags: the kept operands keep exactly the caller's
// reference, everything else the rewrite took is released, and no
// internal warning is printed.
TEST_F(EmulateOneStepTest, EveryRewriteBalancesItsReferences) {
    // Different targets lack different rows, so one row can go through several rewrites over the
    // course of the loop.
    const struct {
        int format;
        unsigned int revision;
    } targets[] = {{TARGET_STANDARD, 0}, {TARGET_HEXEN2, 0}, {TARGET_DARKPLACES, 12901},
                   {TARGET_DARKPLACES, 20250104}, {TARGET_ZARN, 5768}};
    const unsigned int flagsets[] = {0, STMTF_KEEP_A, STMTF_KEEP_B, STMTF_KEEP_A | STMTF_KEEP_B, STMTF_DISCARD_RESULT};
    opt_overlaptemps = 1;   // the pool stays small: every temporary is free again after each row
    // Counts the combinations that were really examined, since rows the target has and abandoned
    // statements are passed over.
    int checked = 0;
    for (auto &t : targets) {
        Target(t.format, t.revision);
        // Walks the opcode numbers in order, up to and including OP_GT_D, so a row placed in this
        // range is covered without being listed.
        for (int row = OP_BITOR + 1; row <= OP_GT_D; row++) {
            // These abandon the statement: strcmp is not defined here, and
            // the pointer types are compared.
            if (KETL_OPCodeValid(row) || row == OP_SPACESHIP_S || row == OP_SUB_PP) continue;
            const KETL_opcode &op = pr_opcodes[row];
            for (unsigned int flags : flagsets) {
                KETL_sref a = KETL_GetTemp(*op.type_a);
                KETL_sref b = op.type_b && *op.type_b != type_void ? KETL_GetTemp(*op.type_b) : nullsref;
                // Cleared first, so that the checks below cannot mistake the result of an earlier
                // row for this one.
                result = nullsref;
                ketltest::Outcome o = Op(row, a, b, flags);
                // Appended statements the target lacks abandon the statement
                // where the rewrite asks for them unforced.
                if (o.parseerror) {
                    // An abandoned statement leaves its references behind. The counts are reset by
                    // hand, otherwise they would be blamed on the next row.
                    for (int k = 0; k < tempsused; k++) tempsinfo[k].def->refcount = 0;
                    continue;
                }
                checked++;
                // Gives the references left on an operand beyond those accounted for, and 0 is
                // balanced. A kept operand that also serves as the result has a count of 2, from
                // which one is taken off for the result and one for the caller. The count is read
                // from the symbol header, as an operand may be part of a larger symbol.
                auto held = [&](const KETL_sref &op, unsigned int keep) {
                    int extra = result.sym && result.sym->symbolheader == op.sym->symbolheader ? 1 : 0;
                    return op.sym->symbolheader->refcount - extra - ((flags & keep) ? 1 : 0);
                };
                EXPECT_FALSE(o.fatal) << op.name << o.err;
                EXPECT_EQ(held(a, STMTF_KEEP_A), 0) << op.name << " flags " << flags;
                if (b.sym) {
                    EXPECT_EQ(held(b, STMTF_KEEP_B), 0) << op.name << " flags " << flags;
                }
                if (flags & STMTF_DISCARD_RESULT) {
                    EXPECT_EQ(result.sym, nullptr) << op.name;
                }
                if (result.sym) {
                    EXPECT_GE(result.sym->symbolheader->refcount, 1) << op.name;
                }
                EXPECT_FALSE(Has(o.err, "INTERNAL")) << op.name << " flags " << flags << o.err;
                KETL_FreeTemp(result);
                if (flags & STMTF_KEEP_A) KETL_FreeTemp(a);
                if (flags & STMTF_KEEP_B) KETL_FreeTemp(b);
                // Looks at the whole pool and not just the operands, so that temporaries the
                // rewrite made for its own steps are covered too.
                for (int k = 0; k < tempsused; k++) {
                    EXPECT_EQ(tempsinfo[k].def->refcount, 0) << op.name << " flags " << flags << " on " << t.format;
                    // Clears a leaked count after reporting it, so that one faulty row does not
                    // make all later ones fail.
                    tempsinfo[k].def->refcount = 0;
                }
            }
        }
    }
    // Guards against a loop that passes because it skipped nearly everything, for instance if the
    // rows were wrongly taken as valid or their statements abandoned.
    EXPECT_GT(checked, 1000);
}

// Shows both sides of the dependence: with AddInt defined the addition becomes a call without
// messages, while the subtraction next to it still fails because SubInt is absent.
TEST_F(EmulateOneStepTest, ASupportFunctionOfTheProgramIsCalledWhenDefined) {
    Support("AddInt", type_integer, {type_integer, type_integer});
    ketltest::Outcome o = Op(OP_ADD_I, Use(i), Use(j));
    // The arguments are copied to the parameter slots in operand order, and the number in CALL2 is
    // the count of arguments.
    EXPECT_EQ(Code(), (Lines{"STORE_F i, parm0", "STORE_F j, parm1", "CALL2 AddInt"}));
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(result.cast, type_integer);

    // the next row's function is not defined
    o = Op(OP_SUB_I, Use(i), Use(j));
    EXPECT_TRUE(Has(o.err, "SubInt function not defined: cannot emulate int-int")) << o.err;
}

// Support functions: the calls each row makes when the program defines
// them. The program's functions accumulate from case to case, so the cases
// of a row run from its fallback names to the preferred ones.
struct SupportCase {
    int format;
    unsigned int revision;
    // Functions to define before the row is emitted. The first type of each list is the return
    // type and the rest are the parameters. An empty list means that the row relies on functions
    // defined by earlier cases.
    std::vector<std::pair<const char *, std::vector<KETL_type *>>> define;   // name, return and parameters
    int row;
    KETL_def *a, *b;
    Lines code;
    // Comes from the row and not always from the function: memgetval is declared to return a
    // float, but OP_LOADP_ENT has to yield an entity.
    KETL_type *cast;   // of the result
};

// Checks the parameter stores, the call and the type of the result for functions the program
// supplies. A missing function would show up as a message, so the output is searched for that too.
TEST_F(EmulateOneStepTest, SupportFunctionsAreCalledWithTheirArguments) {
    KETL_type *I = type_integer, *F = type_float, *U = type_uint, *S = type_string, *V = type_vector,
              *E = type_entity, *P = type_pointer;
    const int STD = TARGET_STANDARD, DP = TARGET_DARKPLACES;
    // The order matters, because defined functions stay. OP_RSHIFT_F first calls bitshift with the
    // negated count, even once pow exists, and switches to floor(x / pow(2, y)) only when floor is
    // there as well. OP_CONV_UF likewise moves from quake_itof to itof, quake_utof and utof as
    // they appear, so a case moved forward would see a different choice.
    const SupportCase cases[] = {
        {STD, 0, {{"SubInt", {I, I, I}}}, OP_BITNOT_I, i, nullptr,
         {"STORE_F -1i, parm0", "STORE_F i, parm1", "CALL2 SubInt"}, I},
        {STD, 0, {{"MulInt", {I, I, I}}}, OP_MUL_I, i, j, {"STORE_F i, parm0", "STORE_F j, parm1", "CALL2 MulInt"}, I},
        {STD, 0, {{"BitxorInt", {I, I, I}}}, OP_BITXOR_I, i, j,
         {"STORE_F i, parm0", "STORE_F j, parm1", "CALL2 BitxorInt"}, I},
        {STD, 0, {{"ModInt", {I, I, I}}}, OP_MOD_U, u, w, {"STORE_F u, parm0", "STORE_F w, parm1", "CALL2 ModInt"}, I},
        {STD, 0, {{"ModVec", {V, V, V}}}, OP_MOD_V, v, v2, {"STORE_V v, parm0", "STORE_V v2, parm1", "CALL2 ModVec"}, V},
        {STD, 0, {{"mod", {F, F, F}}}, OP_MOD_FI, x, i,
         {"DIV_F i, 1i -> temp_0", "STORE_F x, parm0", "STORE_F temp_0, parm1", "CALL2 mod"}, F},
        {STD, 0, {{"LShiftInt", {I, I, I}}}, OP_LSHIFT_I, i, j,
         {"STORE_F i, parm0", "STORE_F j, parm1", "CALL2 LShiftInt"}, I},
        {STD, 0, {{"RShiftInt", {I, I, I}}}, OP_RSHIFT_I, i, j,
         {"STORE_F i, parm0", "STORE_F j, parm1", "CALL2 RShiftInt"}, I},
        {STD, 0, {{"RShiftUInt", {U, U, U}}}, OP_RSHIFT_U, u, w,
         {"STORE_F u, parm0", "STORE_F w, parm1", "CALL2 RShiftUInt"}, U},
        {STD, 0, {{"strcmp", {F, S, S}}}, OP_SPACESHIP_S, s, s2, {"STORE_F s, parm0", "STORE_F s2, parm1", "CALL2 strcmp"}, F},
        {STD, 0, {{"AddStringFloat", {S, S, F}}}, OP_ADD_SF, s, x,
         {"STORE_F s, parm0", "STORE_F x, parm1", "CALL2 AddStringFloat"}, S},
        {DP, 12901, {{"memgetval", {F, P, F}}}, OP_LOADP_ENT, fp, i,
         {"CONV_IF i -> temp_0", "STORE_F fp, parm0", "STORE_F temp_0, parm1", "CALL2 memgetval"}, E},
        {DP, 12901, {}, OP_LOADP_F, fp, nullptr, {"STORE_F fp, parm0", "STORE_F 0f, parm1", "CALL2 memgetval"}, F},
        {DP, 12901, {{"nextent", {E, E}}}, OP_ADD_EI, e, i,
         {"STORE_F 0i, parm0", "CALL1 nextent", "MUL_I return, i -> temp_0", "ADD_I e, temp_0 -> temp_1"}, E},
        // shifts of floats: "bitshift", then a power and "floor" once both are there
        {STD, 0, {{"bitshift", {F, F, F}}}, OP_LSHIFT_F, x, y, {"STORE_F x, parm0", "STORE_F y, parm1", "CALL2 bitshift"}, F},
        {STD, 0, {{"pow", {F, F, F}}}, OP_RSHIFT_F, x, y,
         {"SUB_F 0f, y -> temp_0", "STORE_F x, parm0", "STORE_F temp_0, parm1", "CALL2 bitshift"}, F},
        {STD, 0, {{"floor", {F, F}}}, OP_RSHIFT_F, x, y,
         {"STORE_F 2f, parm0", "STORE_F y, parm1", "CALL2 pow", "DIV_F x, return -> temp_0", "STORE_F temp_0, parm0",
          "CALL1 floor"},
         F},
        // powers: "pow" alone, then "powf" first
        {STD, 0, {}, OP_POW_I, i, j,
         {"DIV_F i, 1i -> temp_0", "DIV_F j, 1i -> temp_1", "STORE_F temp_0, parm0", "STORE_F temp_1, parm1", "CALL2 pow",
          "MUL_F return, 1i -> temp_2"},
         I},
        {STD, 0, {{"powf", {F, F, F}}}, OP_POW_F, x, y, {"STORE_F x, parm0", "STORE_F y, parm1", "CALL2 powf"}, F},
        // unsigned to float: an integer conversion given the width, then an unsigned one
        {STD, 0, {{"quake_itof", {F, I, F, F}}}, OP_CONV_UF, u, nullptr,
         {"STORE_F u, parm0", "STORE_F 0f, parm1", "STORE_F 32f, parm2", "CALL3 quake_itof"}, F},
        {STD, 0, {{"itof", {F, I}}}, OP_CONV_UF, u, nullptr,
         {"STORE_F u, parm0", "STORE_F 0f, parm1", "STORE_F 32f, parm2", "CALL3 itof"}, F},
        {STD, 0, {{"quake_utof", {F, U}}}, OP_CONV_UF, u, nullptr, {"STORE_F u, parm0", "CALL1 quake_utof"}, F},
        {STD, 0, {{"utof", {F, U}}}, OP_CONV_UF, u, nullptr, {"STORE_F u, parm0", "CALL1 utof"}, F},
        {STD, 0, {}, OP_CONV_IF, i, nullptr, {"STORE_F i, parm0", "CALL1 itof"}, F},
        {STD, 0, {}, OP_STORE_IF, i, x, {"STORE_F i, parm0", "CALL1 itof", "STORE_F return, x"}, F},
        {STD, 0, {{"ftoi", {I, F}}}, OP_CONV_FI, x, nullptr, {"STORE_F x, parm0", "CALL1 ftoi"}, I},
        {STD, 0, {{"ftou", {U, F}}}, OP_CONV_FU, x, nullptr, {"STORE_F x, parm0", "CALL1 ftou"}, U},
    };
    for (const SupportCase &c : cases) {
        Target(c.format, c.revision);
        for (auto &d : c.define) {
            // Splits the list into the return type and the parameters. At least one type has to be
            // present for each function.
            Support(d.first, d.second[0], std::vector<KETL_type *>(d.second.begin() + 1, d.second.end()));
        }
        // Taken after the functions are defined, so that only the statements of the row itself are
        // compared.
        int from = numstatements;
        ketltest::Outcome o = Op(c.row, Use(c.a), c.b ? Use(c.b) : nullsref);
        const char *name = pr_opcodes[c.row].name;
        EXPECT_FALSE(o.fatal || o.parseerror) << name << o.err;
        EXPECT_EQ(Seq(from), c.code) << name << "\n" << o.err;
        EXPECT_FALSE(Has(o.err, "not defined")) << name << o.err;
        EXPECT_FALSE(Has(o.err, "error")) << name << o.err;
        EXPECT_EQ(result.cast, c.cast) << name;
        // Releases the result, so that no temporary is carried over into the next case.
        KETL_FreeTemp(result);
        result = nullsref;
    }
}

// What the calls compute, with the support functions written here.
TEST_F(EmulateOneStepTest, SupportFunctionResultsAreUsedAsTheOperationsValue) {
    using ketltest::SetFloat;
    using ketltest::SetWord;
    using ketltest::StatementEval;
    KETL_type *I = type_integer, *F = type_float, *E = type_entity;
    Support("SubInt", I, {I, I});
    Support("bitshift", F, {F, F});
    Support("nextent", E, {E});
    Support("quake_itof", F, {I, F, F});
    // Parameters and return values are raw 32-bit words. An integer function can use them
    // directly, while a float function has to convert with FloatOf and Bits.
    auto hosts = [](StatementEval &run) {
        // Unsigned subtraction wraps, so the complement of 5 is 0xFFFFFFFF - 5 = 0xFFFFFFFA, which
        // read as signed is -6.
        run.Define("SubInt", [](const std::vector<uint32_t> &p) { return p[0] - p[1]; });
        // Multiplies by a power of two and rounds down. A negative count therefore shifts to the
        // right, which the rewrite of OP_RSHIFT_F relies on when it passes 0 - y.
        run.Define("bitshift", [](const std::vector<uint32_t> &p) {
            return StatementEval::Bits(std::floor(StatementEval::FloatOf(p[0]) * std::ldexp(1.0f, (int)StatementEval::FloatOf(p[1]))));
        });
        run.Define("nextent", [](const std::vector<uint32_t> &) { return 64u; });   // the size of one entity
        // Answers -1 unless the third argument is 32, so a call that leaves out or misplaces the
        // width gives a wrong value instead of passing by luck. The word is converted as unsigned.
        run.Define("quake_itof", [](const std::vector<uint32_t> &p) {
            return StatementEval::Bits(StatementEval::FloatOf(p[2]) == 32 ? (float)p[0] : -1.0f);
        });
    };

    SetWord(i, 5);
    ASSERT_TRUE(Compute(OP_BITNOT_I, Use(i), nullsref, hosts));
    EXPECT_EQ(eval.Int(result), -6);

    SetFloat(x, 100);
    SetFloat(y, 3);
    ASSERT_TRUE(Compute(OP_LSHIFT_F, Use(x), Use(y), hosts));
    EXPECT_EQ(eval.Float(result), 800);
    // The count 3 is passed as -3: 100 / 8 = 12.5, rounded down to 12.
    ASSERT_TRUE(Compute(OP_RSHIFT_F, Use(x), Use(y), hosts));
    EXPECT_EQ(eval.Float(result), 12);

    // The largest unsigned word has no exact float and rounds up to 2^32. Read as signed it would
    // have come out as -1.
    SetWord(u, 0xFFFFFFFFu);
    ASSERT_TRUE(Compute(OP_CONV_UF, Use(u), nullsref, hosts));
    EXPECT_EQ(eval.Float(result), 4294967296.0f);

    Target(TARGET_DARKPLACES, 12901);
    // With 64 as the size of an entity, 128 is the offset of entity 2. Adding 2 gives 128 + 2 * 64
    // = 256, and subtracting 2 gives 0.
    SetWord(e, 128);
    SetWord(i, 2);
    ASSERT_TRUE(Compute(OP_ADD_EI, Use(e), Use(i), hosts));
    EXPECT_EQ(eval.Int(result), 256);
    ASSERT_TRUE(Compute(OP_SUB_EI, Use(e), Use(i), hosts));
    EXPECT_EQ(eval.Int(result), 0);
    // Looks at the run of the subtraction alone: the size is asked for by one call, however many
    // entities the offset spans.
    EXPECT_EQ(eval.Calls("nextent").size(), 1u);   // once per operation
}

}  // namespace
