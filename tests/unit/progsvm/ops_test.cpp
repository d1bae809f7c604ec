// One statement at a time: each case runs a main of one statement on
// operands placed in globals and compares the words it leaves in b or c.
#include "vmtest.h"

#include <cctype>
#include <cmath>
#include <limits>

namespace vmtest {
namespace {

// Which operand holds the result: arithmetic and comparisons write c, while the store opcodes in
// the table write b.
enum Dest { C, B };

// One row of the table, with the operands and the result held as raw 32-bit words, so a single
// test body can serve floats, vectors, integers, 64-bit values and doubles alike.
struct OpCase {
    const char *name;
    uint32_t opcode;
    // The operands are placed in globals word by word. An empty b belongs to an opcode that takes
    // one operand.
    Words a, b;
    // Its length also sets how many words are compared: one for a float or an integer, two for a
    // 64-bit value or a double, three for a vector.
    Words expect;
    // Rows that leave this out are read from c; the store rows at the end of the table give B.
    Dest dest = C;
    // Needed where the old content of c takes part in the result, as in bitcopy_i. Left empty, c
    // starts as three zero words.
    Words c = {};      // c's words before the statement
};

// Used as an input alone. Results are compared as bits, and a NaN has many bit patterns, so an
// expected NaN would be fragile.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
// The ends of the integer range, for the wrapping and saturating rows: kMax + 1 must give kMin,
// and a float of 3e9 must convert to kMax.
const int32_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();

// Rows give a, b and the expected words, then the result operand and c's old words where they
// matter. Edge cases stand beside the plain ones: integer division by zero gives 0, and shift
// counts are taken mod 32, so 33 shifts by 1. In bitcopy_i, 4 * 256 + 3 means three bits from bit
// 4: the mask is 0x70, 5 moves up to 0x50, and 0xFFFFFFFF becomes 0xFFFFFF8F | 0x50 = 0xFFFFFFDF.
const OpCase kCases[] = {
    // floats and vectors
    {"mul_f", op::MUL_F, F(3), F(4), F(12)},
    {"mul_v is the dot product", op::MUL_V, V(1, 2, 3), V(4, 5, 6), F(32)},
    {"mul_fv", op::MUL_FV, F(2), V(1, 2, 3), V(2, 4, 6)},
    {"mul_vf", op::MUL_VF, V(1, 2, 3), F(-1), V(-1, -2, -3)},
    {"div_f", op::DIV_F, F(7), F(2), F(3.5f)},
    {"div_f by zero", op::DIV_F, F(1), F(0), F(INFINITY)},
    {"div_vf", op::DIV_VF, V(2, 4, 6), F(2), V(1, 2, 3)},
    {"add_f", op::ADD_F, F(1.5f), F(2), F(3.5f)},
    {"sub_f", op::SUB_F, F(1.5f), F(2), F(-0.5f)},
    {"add_v", op::ADD_V, V(1, 2, 3), V(10, 20, 30), V(11, 22, 33)},
    {"sub_v", op::SUB_V, V(1, 2, 3), V(10, 20, 30), V(-9, -18, -27)},
    // comparisons give float truth
    {"eq_f", op::EQ_F, F(2), F(2), F(1)},
    {"eq_f nan", op::EQ_F, F(kNaN), F(kNaN), F(0)},
    {"ne_f", op::NE_F, F(2), F(2), F(0)},
    {"eq_v", op::EQ_V, V(1, 2, 3), V(1, 2, 3), F(1)},
    {"eq_v one differs", op::EQ_V, V(1, 2, 3), V(1, 2, 4), F(0)},
    {"ne_v", op::NE_V, V(1, 2, 3), V(1, 2, 4), F(1)},
    {"eq_e", op::EQ_E, U(3), U(3), F(1)},
    {"ne_e", op::NE_E, U(3), U(0), F(1)},
    {"eq_fnc", op::EQ_FNC, U(2), U(1), F(0)},
    {"ne_fnc", op::NE_FNC, U(2), U(1), F(1)},
    {"le_f", op::LE_F, F(2), F(2), F(1)},
    {"ge_f", op::GE_F, F(1), F(2), F(0)},
    {"lt_f", op::LT_F, F(1), F(2), F(1)},
    {"gt_f", op::GT_F, F(1), F(2), F(0)},
    {"not_f", op::NOT_F, F(0), {}, F(1)},
    {"not_f of minus zero", op::NOT_F, F(-0.0f), {}, F(1)},
    {"not_f of a number", op::NOT_F, F(0.25f), {}, F(0)},
    {"not_v", op::NOT_V, V(0, 0, 0), {}, F(1)},
    {"not_v of z alone", op::NOT_V, V(0, 0, 1), {}, F(0)},
    {"not_ent of the world", op::NOT_ENT, U(0), {}, F(1)},
    {"not_fnc", op::NOT_FNC, U(5), {}, F(0)},
    {"and_f", op::AND_F, F(1), F(0), F(0)},
    {"or_f", op::OR_F, F(0), F(-2), F(1)},
    {"bitand", op::BITAND, F(6), F(3), F(2)},
    {"bitor", op::BITOR, F(6), F(3), F(7)},
    {"bitand truncates", op::BITAND, F(7.9f), F(-1), F(7)},
    {"bitand saturates", op::BITAND, F(1e20f), F(1), F(1)},
    // integers wrap and never trap
    {"add_i wraps", op::ADD_I, I(kMax), I(1), I(kMin)},
    {"sub_i", op::SUB_I, I(3), I(5), I(-2)},
    {"mul_i wraps", op::MUL_I, I(0x10000), I(0x10000), I(0)},
    {"div_i truncates", op::DIV_I, I(7), I(-2), I(-3)},
    {"div_i by zero", op::DIV_I, I(7), I(0), I(0)},
    {"div_i overflow", op::DIV_I, I(kMin), I(-1), I(kMin)},
    {"bitand_i", op::BITAND_I, I(12), I(10), I(8)},
    {"bitor_i", op::BITOR_I, I(12), I(10), I(14)},
    {"bitxor_i", op::BITXOR_I, I(12), I(10), I(6)},
    {"lshift_i", op::LSHIFT_I, I(3), I(4), I(48)},
    {"lshift_i counts mod 32", op::LSHIFT_I, I(1), I(33), I(2)},
    {"rshift_i is arithmetic", op::RSHIFT_I, I(-8), I(1), I(-4)},
    {"eq_i gives integer truth", op::EQ_I, I(4), I(4), I(1)},
    {"ne_i", op::NE_I, I(4), I(4), I(0)},
    {"le_i", op::LE_I, I(-1), I(0), I(1)},
    {"ge_i", op::GE_I, I(-1), I(0), I(0)},
    {"lt_i", op::LT_I, I(0), I(0), I(0)},
    {"gt_i", op::GT_I, I(1), I(0), I(1)},
    {"not_i", op::NOT_I, I(0), {}, I(1)},
    {"and_i", op::AND_I, I(2), I(3), I(1)},
    {"or_i", op::OR_I, I(0), I(0), I(0)},
    {"conv_if", op::CONV_IF, I(-7), {}, F(-7)},
    {"conv_fi truncates", op::CONV_FI, F(-2.7f), {}, I(-2)},
    {"conv_fi of nan", op::CONV_FI, F(kNaN), {}, I(0)},
    {"conv_fi saturates", op::CONV_FI, F(3e9f), {}, I(kMax)},
    {"conv_fi saturates below", op::CONV_FI, F(-3e9f), {}, I(kMin)},
    // mixed operands: the first letter names a, the second b
    {"add_fi", op::ADD_FI, F(1.5f), I(2), F(3.5f)},
    {"add_if", op::ADD_IF, I(2), F(1.5f), F(3.5f)},
    {"sub_fi", op::SUB_FI, F(1.5f), I(2), F(-0.5f)},
    {"sub_if", op::SUB_IF, I(2), F(0.5f), F(1.5f)},
    {"mul_if", op::MUL_IF, I(3), F(0.5f), F(1.5f)},
    {"mul_fi", op::MUL_FI, F(0.5f), I(3), F(1.5f)},
    {"div_if", op::DIV_IF, I(1), F(4), F(0.25f)},
    {"div_fi", op::DIV_FI, F(1), I(4), F(0.25f)},
    {"mul_vi", op::MUL_VI, V(1, 2, 3), I(2), V(2, 4, 6)},
    {"mul_iv", op::MUL_IV, I(-1), V(1, 2, 3), V(-1, -2, -3)},
    {"bitand_if", op::BITAND_IF, I(7), F(2), I(2)},
    {"bitor_if", op::BITOR_IF, I(1), F(4), I(5)},
    {"bitand_fi", op::BITAND_FI, F(6), I(3), I(2)},
    {"bitor_fi", op::BITOR_FI, F(4), I(1), I(5)},
    {"and_if", op::AND_IF, I(1), F(0), I(0)},
    {"or_if", op::OR_IF, I(0), F(0.5f), I(1)},
    {"and_fi", op::AND_FI, F(0.5f), I(2), I(1)},
    {"or_fi", op::OR_FI, F(0), I(0), I(0)},
    {"le_if", op::LE_IF, I(2), F(2.5f), I(1)},
    {"ge_if", op::GE_IF, I(2), F(2.5f), I(0)},
    {"lt_if", op::LT_IF, I(3), F(2.5f), I(0)},
    {"gt_if", op::GT_IF, I(3), F(2.5f), I(1)},
    {"eq_if", op::EQ_IF, I(2), F(2), I(1)},
    {"ne_if", op::NE_IF, I(2), F(2), I(0)},
    {"le_fi", op::LE_FI, F(2.5f), I(2), I(0)},
    {"ge_fi", op::GE_FI, F(2.5f), I(2), I(1)},
    {"lt_fi", op::LT_FI, F(1.5f), I(2), I(1)},
    {"gt_fi", op::GT_FI, F(1.5f), I(2), I(0)},
    {"eq_fi", op::EQ_FI, F(2), I(2), I(1)},
    {"ne_fi", op::NE_FI, F(2), I(3), I(1)},
    // unsigned
    {"le_u", op::LE_U, U(0xFFFFFFFF), U(1), I(0)},
    {"lt_u", op::LT_U, U(1), U(0xFFFFFFFF), I(1)},
    {"div_u", op::DIV_U, U(0xFFFFFFFE), U(2), U(0x7FFFFFFF)},
    {"div_u by zero", op::DIV_U, U(5), U(0), U(0)},
    {"rshift_u is logical", op::RSHIFT_U, U(0x80000000), U(31), U(1)},
    {"conv_uf", op::CONV_UF, U(0xFFFFFFFF), {}, F(4294967296.0f)},
    {"conv_fu of a negative", op::CONV_FU, F(-1), {}, U(0)},
    {"conv_fu", op::CONV_FU, F(3e9f), {}, U(3000000000u)},
    // 64-bit integers, low word first
    {"add_i64 carries", op::ADD_I64, Q(0xFFFFFFFF), Q(1), Q(0x100000000ull)},
    {"sub_i64", op::SUB_I64, Q(0), Q(1), Q(~0ull)},
    {"mul_i64", op::MUL_I64, Q(0x100000000ull), Q(3), Q(0x300000000ull)},
    {"div_i64", op::DIV_I64, Q((uint64_t)-9), Q(2), Q((uint64_t)-4)},
    {"div_i64 by zero", op::DIV_I64, Q(9), Q(0), Q(0)},
    {"bitand_i64", op::BITAND_I64, Q(0xF0F0F0F0F0ull), Q(0xFF000000FFull), Q(0xF0000000F0ull)},
    {"bitor_i64", op::BITOR_I64, Q(1ull << 40), Q(1), Q((1ull << 40) | 1)},
    {"bitxor_i64", op::BITXOR_I64, Q(3), Q(5), Q(6)},
    {"lshift_i64i", op::LSHIFT_I64I, Q(1), I(40), Q(1ull << 40)},
    {"rshift_i64i is arithmetic", op::RSHIFT_I64I, Q((uint64_t)-(1ll << 40)), I(40), Q(~0ull)},
    {"lt_i64", op::LT_I64, Q(~0ull), Q(0), I(1)},
    {"le_i64", op::LE_I64, Q(5), Q(5), I(1)},
    {"eq_i64 compares both words", op::EQ_I64, Q(1), Q(1ull | 1ull << 32), I(0)},
    {"ne_i64", op::NE_I64, Q(1), Q(1ull | 1ull << 32), I(1)},
    {"le_u64", op::LE_U64, Q(~0ull), Q(0), I(0)},
    {"lt_u64", op::LT_U64, Q(0), Q(~0ull), I(1)},
    {"div_u64", op::DIV_U64, Q(~0ull), Q(2), Q(~0ull >> 1)},
    {"rshift_u64i", op::RSHIFT_U64I, Q(~0ull), U(63), Q(1)},
    {"conv_ii64 sign-extends", op::CONV_II64, I(-1), {}, Q(~0ull)},
    {"conv_ui64 zero-extends", op::CONV_UI64, U(0xFFFFFFFF), {}, Q(0xFFFFFFFF)},
    {"conv_i64i", op::CONV_I64I, Q(0x1234567800000005ull), {}, I(5)},
    {"conv_i64f", op::CONV_I64F, Q((uint64_t)-3), {}, F(-3)},
    {"conv_fi64", op::CONV_FI64, F(-3.5f), {}, Q((uint64_t)-3)},
    {"conv_u64f", op::CONV_U64F, Q(1ull << 40), {}, F(1099511627776.0f)},
    {"conv_fu64", op::CONV_FU64, F(-2), {}, Q(0)},
    // doubles
    {"conv_fd", op::CONV_FD, F(1.5f), {}, D(1.5)},
    {"conv_df", op::CONV_DF, D(0.1), {}, F(0.1f)},
    {"add_d keeps double precision", op::ADD_D, D(0.1), D(0.2), D(0.1 + 0.2)},
    {"sub_d", op::SUB_D, D(1), D(0.25), D(0.75)},
    {"mul_d", op::MUL_D, D(2.5), D(4), D(10)},
    {"div_d", op::DIV_D, D(1), D(3), D(1.0 / 3)},
    {"le_d", op::LE_D, D(1), D(1), I(1)},
    {"lt_d", op::LT_D, D(1), D(1), I(0)},
    {"eq_d", op::EQ_D, D(0.1 + 0.2), D(0.3), I(0)},
    {"ne_d", op::NE_D, D(0.1 + 0.2), D(0.3), I(1)},
    {"conv_i64d", op::CONV_I64D, Q((uint64_t)-5), {}, D(-5)},
    {"conv_di64", op::CONV_DI64, D(-5.9), {}, Q((uint64_t)-5)},
    {"conv_u64d", op::CONV_U64D, Q(~0ull), {}, D(18446744073709551615.0)},
    {"conv_du64 of a negative", op::CONV_DU64, D(-1), {}, Q(0)},
    // bit fields: b is the position times 256 plus the width
    {"bitextend_i sign-extends", op::BITEXTEND_I, U(0x00000F00), U(8 * 256 + 4), I(-1)},
    {"bitextend_u", op::BITEXTEND_U, U(0x00000F00), U(8 * 256 + 4), U(15)},
    {"bitextend_i of a whole word", op::BITEXTEND_I, U(0x80000001), U(32), U(0x80000001)},
    {"bitcopy_i merges into c", op::BITCOPY_I, U(5), U(4 * 256 + 3), U(0xFFFFFFDF), C, U(0xFFFFFFFF)},
    // stores and compound stores write b
    {"store_f", op::STORE_F, F(2), F(0), F(2), B},
    {"store_v", op::STORE_V, V(1, 2, 3), V(0, 0, 0), V(1, 2, 3), B},
    {"store_i64", op::STORE_I64, Q(~0ull), Q(0), Q(~0ull), B},
    {"store_if converts", op::STORE_IF, I(3), F(0), F(3), B},
    {"store_fi converts", op::STORE_FI, F(2.9f), I(0), I(2), B},
    {"mulstore_f", op::MULSTORE_F, F(3), F(4), F(12), B},
    {"mulstore_vf", op::MULSTORE_VF, F(2), V(1, 2, 3), V(2, 4, 6), B},
    {"divstore_f divides b by a", op::DIVSTORE_F, F(3), F(12), F(4), B},
    {"addstore_f", op::ADDSTORE_F, F(1), F(5), F(6), B},
    {"substore_f subtracts a from b", op::SUBSTORE_F, F(1), F(5), F(4), B},
    {"addstore_v", op::ADDSTORE_V, V(1, 1, 1), V(1, 2, 3), V(2, 3, 4), B},
    {"substore_v", op::SUBSTORE_V, V(1, 1, 1), V(1, 2, 3), V(0, 1, 2), B},
    {"bitsetstore_f", op::BITSETSTORE_F, F(1), F(4), F(5), B},
    {"bitclrstore_f", op::BITCLRSTORE_F, F(2), F(7), F(5), B},
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure
// instead of the bytes of the struct.
void PrintTo(const OpCase &k, std::ostream *os) { *os << k.name; }

// Carries a row of the table as its parameter, so each row is a test that can be run and can fail
// by itself.
class OpsTest : public ::testing::TestWithParam<OpCase> {};

TEST_P(OpsTest, OneStatement) {
    const OpCase &k = GetParam();
    ProgsBuilder b;
    // Each operand gets globals of its own, so the statement can't overwrite one by writing
    // another. Three zero words are enough for the widest result, a vector.
    uint32_t a = Place(b, k.a), bb = Place(b, k.b), c = Place(b, k.c.empty() ? Words(3, 0) : k.c);
    b.Function("main");
    // c is passed to the store opcodes too, although their result is looked for in b.
    b.Op(k.opcode, a, bb, c);
    b.Op(op::DONE);
    Loaded l = Load(b);
    // After a fault the words hold no result worth comparing, so the test ends here and shows the
    // fault instead.
    ASSERT_TRUE(l.vm->Call("main")) << l.vm->Error();
    uint32_t dest = k.dest == C ? c : bb;
    // The comparison is on bits, not on float values: 0.0 and -0.0 would count as different, and a
    // result off by the last bit fails. Words beyond the expected ones aren't looked at.
    for (size_t i = 0; i < k.expect.size(); i++)
        EXPECT_EQ(l.vm->Word(dest + (uint32_t)i), k.expect[i]) << "word " << i;
}

// Makes one test for each row and derives its name from the row's. Names must stay distinct after
// the replacement below, since GoogleTest refuses duplicates.
INSTANTIATE_TEST_SUITE_P(Opcodes, OpsTest, ::testing::ValuesIn(kCases), [](const auto &info) {
    std::string n = info.param.name;
    // GoogleTest allows letters, digits and underscores in a parameter name, so "div_f by zero"
    // becomes div_f_by_zero. The name is a copy, and the table keeps its text.
    for (char &ch : n)
        if (!isalnum((unsigned char)ch)) ch = '_';
    return n;
});

// The random opcodes stay within their ranges (either order of bounds) and
// repeat from one run to the next.
TEST(RandomOps, RangesAndRepeatability) {
    // Runs the six random opcodes once each in two separate interpreters, checks the ranges on the
    // first and then compares the two.
    ProgsBuilder b;
    // The vectors are bounds for each component: x lies between 1 and 2, y between 2 and 4, z
    // between 3 and 6.
    uint32_t five = b.Float(5), three = b.Float(3), lo = b.Vector(1, 2, 3), hi = b.Vector(2, 4, 6);
    // The results are reserved one after another, from r0 to v2, because the last loop walks over
    // them as one block. A global reserved in between would be compared as well.
    uint32_t r0 = b.Reserve(3), r1 = b.Reserve(3), r2 = b.Reserve(3), v0 = b.Reserve(3), v1 = b.Reserve(3),
             v2 = b.Reserve(3);
    b.Function("main");
    b.Op(op::RAND0, 0, 0, r0);
    // With one bound the range starts at 0 and ends at the operand, here 5.
    b.Op(op::RAND1, five, 0, r1);
    // The larger bound comes first on purpose; the result must still lie from 3 up to 5.
    b.Op(op::RAND2, five, three, r2);
    b.Op(op::RANDV0, 0, 0, v0);
    b.Op(op::RANDV1, hi, 0, v1);
    // The vector form has its bounds reversed too, with hi ahead of lo.
    b.Op(op::RANDV2, hi, lo, v2);
    b.Op(op::DONE);
    // Both interpreters load the same image and share no draws, so equal results mean that each
    // starts from the same random state.
    Loaded first = Load(b), second = Load(b);
    ASSERT_TRUE(first.vm->Call("main"));
    ASSERT_TRUE(second.vm->Call("main"));
    // The lower bound is allowed and the upper one is not. The offset is printed on failure,
    // because the helper serves all the results.
    auto within = [&](uint32_t ofs, float low, float high) {
        float f = first.vm->Float(ofs);
        EXPECT_GE(f, low) << ofs;
        EXPECT_LT(f, high) << ofs;
    };
    within(r0, 0, 1);
    within(r1, 0, 5);
    within(r2, 3, 5);
    for (uint32_t i = 0; i < 3; i++) {
        within(v0 + i, 0, 1);
        // Component i of hi is 2 * (i + 1), which gives the limits 2, 4 and 6.
        within(v1 + i, 0, 2.0f * (float)(i + 1));
        // Component i of lo is i + 1, so y, for example, must lie from 2 up to 4.
        within(v2 + i, (float)(i + 1), 2.0f * (float)(i + 1));
    }
    // Compares whole words, so the draws must agree to the last bit. The block ends at v2 + 3,
    // after the z of the last vector.
    for (uint32_t ofs = r0; ofs < v2 + 3; ofs++) EXPECT_EQ(first.vm->Word(ofs), second.vm->Word(ofs));
}

}  // namespace
}  // namespace vmtest
