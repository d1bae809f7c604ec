// The emulation of pointer arithmetic, memory loads, string and entity
// offsets and vector operations: the statements each becomes on a target
// that lacks it, and what those statements compute on a memory of bytes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "emulatefixture.h"

namespace {

using ketltest::Lines;
using ketltest::SetFloat;
using ketltest::SetVector;
using ketltest::SetWord;

const int STD = TARGET_STANDARD, DP = TARGET_DARKPLACES, ZARN = TARGET_ZARN;
const unsigned int DPNEW = 20250104;   // darkplaces with pointer loads, undefined word sizes

// Adds second operands to the shared fixture, so that a subtraction of two pointers can be given
// two distinct definitions of the same type. The tests check a rewrite in two ways: as the list of
// statements it appends, and as the value those statements give when they are run.
class EmulatePtrTest : public ketltest::EmulateTest {
protected:
    // The base SetUp runs first, and the extra pointers are then defined beside the operands it
    // provides.
    void SetUp() override {
        EmulateTest::SetUp();
        vq = Local(KETL_PR_PointerType(type_vector), "vq");
        bq = Local(KETL_PR_PointerType(type_uint8), "bq");
        hq = Local(KETL_PR_PointerType(type_sint16), "hq");
    }
    // These stand on the right of OP_SUB_PP, opposite vp, bp and hp. They are null until SetUp has
    // run.
    KETL_def *vq = nullptr, *bq = nullptr, *hq = nullptr;
};

// Ties the emitted text to the target and revision. The same row can give different statements on
// two targets, because a rewrite may itself use only what the target has: OP_LOADP_I8 on ZARN
// loads with LOADP_U8 and then extends the sign, while OP_LOADP_U8 on DPNEW has to take a whole
// word apart.
TEST_F(EmulatePtrTest, SequencesByTarget) {
    const char *voidmaths = "error: void* maths was disabled.";
    // Two units of scaling appear here. ADD_PIW counts words, so a vector index is multiplied by
    // 3, while ADD_I counts bytes, so a sint16 index is multiplied by 2. Subtracting from a vector
    // pointer adds a negative word count, hence the factor -3. Operands are passed as makers, so a
    // lambda creates its constant when the maker is called and not while the table is being built.
    const ketltest::SequenceCase cases[] = {
        // scaled by the size of what is pointed to
        {ZARN, 5768, OP_ADD_PI, Of(vp), Of(i), {"MUL_I i, 3i -> temp_0", "ADD_PIW vp, temp_0 -> temp_1"}, {}, 0},
        {ZARN, 5768, OP_ADD_PI, Of(fp), Of(i), {"ADD_PIW fp, i -> temp_0"}, {}, 0},   // times one is no product
        {ZARN, 5768, OP_ADD_IP, Of(i), Of(vp), {"MUL_I i, 3i -> temp_0", "ADD_PIW vp, temp_0 -> temp_1"}, {}, 0},
        {ZARN, 5768, OP_ADD_PI, Of(bp), Of(i), {"ADD_I bp, i -> temp_0"}, {}, 0},
        {ZARN, 5768, OP_ADD_PU, Of(hp), Of(u), {"MUL_I u, 2i -> temp_0", "ADD_I hp, temp_0 -> temp_1"}, {}, 0},
        {ZARN, 5768, OP_ADD_UP, Of(u), Of(hp), {"MUL_I u, 2i -> temp_0", "ADD_I hp, temp_0 -> temp_1"}, {}, 0},
        {ZARN, 5768, OP_ADD_FP, Of(x), Of(vp),
         {"CONV_FI x -> temp_0", "MUL_I temp_0, 3i -> temp_1", "ADD_PIW vp, temp_1 -> temp_2"}, {}, 0},
        {ZARN, 5768, OP_ADD_PI, Of(np), Of(i), {"ADD_I np, i -> temp_0"}, {}, 0},
        {ZARN, 5768, OP_SUB_PI, Of(vp), Of(i), {"MUL_I i, -3i -> temp_0", "ADD_PIW vp, temp_0 -> temp_1"}, {}, 0},
        {ZARN, 5768, OP_SUB_PF, Of(hp), Of(x),
         {"CONV_FI x -> temp_0", "MUL_I temp_0, 2i -> temp_1", "SUB_I hp, temp_1 -> temp_2"}, {}, 0},
        {ZARN, 5768, OP_SUB_PU, Of(bp), Of(u), {"SUB_I bp, u -> temp_0"}, {}, 0},
        {ZARN, 5768, OP_SUB_PP, Of(vp), Of(vq), {"SUB_I vp, vq -> temp_0", "DIV_I temp_0, 12i -> temp_1"}, {}, 0},
        {ZARN, 5768, OP_SUB_PP, Of(hp), Of(hq), {"SUB_I hp, hq -> temp_0", "DIV_I temp_0, 2i -> temp_1"}, {}, 0},
        // the target does not define what a word is: reported, then emitted all the same
        {DP, DPNEW, OP_ADD_PI, Of(np), Of(i), {"ADD_I np, i -> temp_0"}, {voidmaths}, 1},
        {DP, DPNEW, OP_ADD_PI, Of(hp), Of(i), {"MUL_I i, 2i -> temp_0", "ADD_I hp, temp_0 -> temp_1"},
         {"error: pointer* maths was disabled on this type."}, 1},
        {DP, DPNEW, OP_SUB_PP, Of(np), Of(np), {"SUB_I np, np -> temp_0"}, {voidmaths}, 1},
        {DP, DPNEW, OP_SUB_PP, Of(bp), Of(bq), {"SUB_I bp, bq -> temp_0"},   // divided by one
         {"error: pointer sizes were marked as undefined."}, 1},
        {DP, 12901, OP_ADD_PIW, Of(fp), Of(i), {"MUL_I 4i, i -> temp_0", "ADD_I fp, temp_0 -> temp_1"},
         {"error: Making assumptions about pointer sizes was blocked."}, 1},
        // without the word addition either: the constant count folds to bytes
        {DP, 12901, OP_ADD_PI, Of(fp), [] { return KETL_MakeIntConst(3); }, {"ADD_I fp, 12i -> temp_0"},
         {"error: Making assumptions about pointer sizes was blocked."}, 1},
        // bytes and halves cut out of their word
        {DP, DPNEW, OP_LOADP_U8, Of(bp), Of(i),
         {"BITAND_I i, 3u -> temp_0", "RSHIFT_I i, 2u -> temp_1", "LOADP_I bp, temp_1 -> temp_2",
          "MUL_I 8u, temp_0 -> temp_3", "SUB_I 24u, temp_3 -> temp_4", "LSHIFT_I temp_2, temp_4 -> temp_5",
          "RSHIFT_U temp_5, 24i -> temp_6"},
         {}, 0},
        {DP, DPNEW, OP_LOADP_U8, Of(bp), nullptr,
         {"LOADP_I bp, 0i -> temp_0", "LSHIFT_I temp_0, 24i -> temp_1", "RSHIFT_U temp_1, 24i -> temp_2"}, {}, 0},
        {ZARN, 5768, OP_LOADP_I16, Of(hp), Of(i),
         {"BITAND_I i, 1u -> temp_0", "RSHIFT_I i, 1u -> temp_1", "LOADP_I hp, temp_1 -> temp_2",
          "MUL_I 16u, temp_0 -> temp_3", "SUB_I 16u, temp_3 -> temp_4", "LSHIFT_I temp_2, temp_4 -> temp_5",
          "RSHIFT_I temp_5, 16i -> temp_6"},
         {}, 0},
        {ZARN, 5768, OP_LOADP_I8, Of(bp), Of(i),
         {"LOADP_U8 bp, i -> temp_0", "LSHIFT_I temp_0, 24i -> temp_1", "RSHIFT_I temp_1, 24i -> temp_2"}, {}, 0},
        {DP, 12901, OP_LOADP_F, Of(fp), Of(i), {"LOADP_F fp, i -> temp_0"},
         {"warning: memgetval function not defined: cannot emulate OP_LOADP_*"}, 1},
        // numbers added to strings
        {DP, DPNEW, OP_ADD_SI, Of(s), Of(i), {"ADD_I s, i -> temp_0"}, {"warning: OP_ADD_SI: string+int may be unsafe"}, 0},
        {DP, DPNEW, OP_ADD_IS, Of(i), Of(s), {"ADD_I i, s -> temp_0"}, {"warning: OP_ADD_SI: string+int may be unsafe"}, 0},
        {DP, DPNEW, OP_ADD_SF, Of(s), Of(x), {"CONV_FI x -> temp_0", "ADD_I s, temp_0 -> temp_1"},
         {"warning: OP_ADD_SF: string+float may be unsafe"}, 0},
        {DP, DPNEW, OP_ADD_SF, [] { return KETL_MakeStringConst("hello"); }, Of(x),
         {"CONV_FI x -> temp_0", "ADD_I \"hello\", temp_0 -> temp_1"}, {}, 0},
        // numbers added to entities
        {DP, 12901, OP_ADD_EI, Of(e), Of(i), {"ADD_EI e, i -> temp_0"},
         {"warning: the nextent builtin is not defined", "Opcode \"+|ADD_EI\" is not supported."}, 1},
        {DP, 12901, OP_SUB_EF, Of(e), Of(x), {"CONV_FI x -> temp_0", "SUB_EI e, temp_0 -> temp_1"},
         {"warning: the nextent builtin is not defined"}, 1},
        // vectors, component by component
        {STD, 0, OP_BITOR_V, Of(v), Of(v2),
         {"BITOR v, v2 -> temp_0", "BITOR v+1, v2+1 -> temp_0+1", "BITOR v+2, v2+2 -> temp_0+2"}, {}, 0},
        {STD, 0, OP_CROSS_V, Of(v), Of(v2),
         {"MUL_F v+2, v2+1 -> temp_0", "MUL_F v+1, v2+2 -> temp_1", "SUB_F temp_1, temp_0 -> temp_2",
          "MUL_F v, v2+2 -> temp_3", "MUL_F v+2, v2 -> temp_4", "SUB_F temp_4, temp_3 -> temp_2+1",
          "MUL_F v+1, v2 -> temp_5", "MUL_F v, v2+1 -> temp_6", "SUB_F temp_6, temp_5 -> temp_2+2"},
         {}, 0},
    };
    // The code, the messages and the final number of a case are compared together, so a rewrite
    // that emits the right statements with a missing diagnostic still fails.
    for (const ketltest::SequenceCase &c : cases) Check(c);
}

// With flag_ketlx set, a number added to an entity is used as it stands, without the
// multiplication by an entity size that goes through nextent. An integer offset therefore becomes
// a single ADD_I or SUB_I, and a warning takes the place of the error that a missing nextent
// causes in the table above.
TEST_F(EmulatePtrTest, EntityOffsetsUnderKetlxAreRaw) {
    flag_ketlx = 1;
    const char *ef = "warning Z313: OP_ADD_EF: ketlx entity offsets are unsafe, and denormals are unsafe";
    const ketltest::SequenceCase cases[] = {
        {DP, 12901, OP_ADD_EI, Of(e), Of(i), {"ADD_I e, i -> temp_0"}, {"warning: ketlx entity offsets are unsafe"}, 0},
        {DP, 12901, OP_SUB_EI, Of(e), Of(i), {"SUB_I e, i -> temp_0"}, {"warning: ketlx entity offsets are unsafe"}, 0},
        {DP, 12901, OP_ADD_EF, Of(e), Of(x), {"ADD_IF e, x -> temp_0"}, {ef}, 0},
        {DP, 12901, OP_SUB_EF, Of(e), Of(x), {"SUB_F e, x -> temp_0"}, {ef}, 0},
    };
    for (const ketltest::SequenceCase &c : cases) {
        Check(c);
    }
    // The table compares statements and messages. The type of the result is looked at separately,
    // on one more emission of the same row.
    Target(DP, 12901);
    Op(OP_ADD_EI, Use(e), Use(i));
    // The addition is done by an integer row, so the entity type has to be put back on the result.
    // Without it the sum would be handled as a plain integer from here on.
    EXPECT_EQ(result.cast, type_entity);
}

// A difference is divided by the size of what is pointed to, so the two sides have to agree on
// that size. A float pointer and a vector pointer do not, and the statement is abandoned with a
// parse error.
TEST_F(EmulatePtrTest, PointersOfDifferentTypesDoNotSubtract) {
    Target(ZARN, 5768);
    // Op returns the parse error in its outcome, so the test can go on to inspect the message.
    ketltest::Outcome o = Op(OP_SUB_PP, Use(fp), Use(vp));
    EXPECT_TRUE(o.parseerror);
    EXPECT_TRUE(Has(o.err, "error: incompatible pointer types")) << o.err;
}

// Covers both operand orders: the pointer type must come through whether the pointer is the left
// or the right operand, although the arithmetic itself is done by integer or word rows.
TEST_F(EmulatePtrTest, ResultsKeepThePointersType) {
    Target(ZARN, 5768);
    for (int row : {OP_ADD_PI, OP_ADD_IP, OP_SUB_PI}) {
        // OP_ADD_IP takes the number first. The operands are swapped for that row, while the
        // expected type remains that of vp.
        bool swapped = row == OP_ADD_IP;
        Op(row, swapped ? Use(i) : Use(vp), swapped ? Use(vp) : Use(i));
        EXPECT_EQ(result.cast, vp->type) << pr_opcodes[row].name;
        // Releases the temporary before the next row is emitted and clears the variable, so a row
        // that yields no result cannot pass on the type left by the one before.
        KETL_FreeTemp(result);
        result = nullsref;
    }
    // A difference of two pointers is a count of elements and no longer an address, so its type is
    // integer.
    Op(OP_SUB_PP, Use(vp), Use(vq));
    EXPECT_EQ(result.cast, type_integer);
}

// Values on a memory of bytes: pointers are byte addresses, as the target
// counts them.
struct PtrValue {
    int format;
    unsigned int revision;
    int row;
    KETL_def *a, *b;
    // Writes the operand values. It is kept as a function because the table is built in full
    // before the first case runs, and cases share operands such as vp and i.
    std::function<void()> inputs;
    // A double holds any 32-bit integer exactly, so addresses and negative counts fit in one
    // column. The comparison narrows it to int32_t.
    double expected;
};

// Checks the scaling by its outcome instead of by the statements used. For vp at 0x1000 and a
// count of 2, the sum is 0x1000 + 2 * 12 = 0x1018.
TEST_F(EmulatePtrTest, PointerArithmeticComputesAddresses) {
    // Takes the pointer first and the count second whatever the operand order of the row, which is
    // why the OP_ADD_IP and OP_UP rows reuse it unchanged.
    auto pi = [&](KETL_def *p, uint32_t address, KETL_def *n, uint32_t count) {
        // Captures by value, because the parameters are gone by the time the returned function is
        // called.
        return [=] { SetWord(p, address), SetWord(n, count); };
    };
    // The count goes into x as a float, so the row has to convert it to an integer before scaling
    // it.
    auto pf = [&](KETL_def *p, uint32_t address, float count) { return [=] { SetWord(p, address), SetFloat(x, count); }; };
    auto pp = [&](KETL_def *p, uint32_t pa, KETL_def *q, uint32_t qa) { return [=] { SetWord(p, pa), SetWord(q, qa); }; };
    // Negative values check that scaling and division respect the sign. Index -1 on a vector
    // pointer gives -3 words, or -12 bytes, and lands on 0xFF4. The difference 0x1000 - 0x1030 is
    // -48 bytes, which divided by 12 gives -4 elements.
    const PtrValue cases[] = {
        {ZARN, 5768, OP_ADD_PI, fp, i, pi(fp, 0x1000, i, 3), 0x100C},
        {ZARN, 5768, OP_ADD_PI, vp, i, pi(vp, 0x1000, i, 2), 0x1018},
        {ZARN, 5768, OP_ADD_IP, i, vp, pi(vp, 0x1000, i, 2), 0x1018},
        {ZARN, 5768, OP_ADD_PI, bp, i, pi(bp, 0x1000, i, 3), 0x1003},
        {ZARN, 5768, OP_ADD_PU, hp, u, pi(hp, 0x1000, u, 3), 0x1006},
        {ZARN, 5768, OP_ADD_UP, u, hp, pi(hp, 0x1000, u, 3), 0x1006},
        {ZARN, 5768, OP_ADD_PF, fp, x, pf(fp, 0x1000, 2), 0x1008},
        {ZARN, 5768, OP_ADD_FP, x, vp, pf(vp, 0x1000, 2), 0x1018},
        {ZARN, 5768, OP_ADD_PI, np, i, pi(np, 0x1000, i, 3), 0x1003},
        {ZARN, 5768, OP_ADD_PI, vp, i, pi(vp, 0x1000, i, (uint32_t)-1), 0x1000 - 12},
        {ZARN, 5768, OP_SUB_PI, vp, i, pi(vp, 0x1000, i, 2), 0x1000 - 24},
        {ZARN, 5768, OP_SUB_PF, hp, x, pf(hp, 0x1000, 2), 0x1000 - 4},
        {ZARN, 5768, OP_SUB_PU, bp, u, pi(bp, 0x1000, u, 5), 0x1000 - 5},
        {ZARN, 5768, OP_SUB_PP, fp, fq, pp(fp, 0x1010, fq, 0x1000), 4},
        {ZARN, 5768, OP_SUB_PP, vp, vq, pp(vp, 0x1030, vq, 0x1000), 4},
        {ZARN, 5768, OP_SUB_PP, vp, vq, pp(vp, 0x1000, vq, 0x1030), -4},
        {ZARN, 5768, OP_SUB_PP, hp, hq, pp(hp, 0x1008, hq, 0x1000), 4},
        {ZARN, 5768, OP_SUB_PP, bp, bq, pp(bp, 0x1005, bq, 0x1000), 5},
        {DP, 12901, OP_ADD_PIW, fp, i, pi(fp, 0x1000, i, 5), 0x1014},
    };
    for (const PtrValue &c : cases) {
        // The target has to be chosen before Compute, since it decides which rewrite is emitted
        // and then run.
        Target(c.format, c.revision);
        c.inputs();
        const char *name = pr_opcodes[c.row].name;
        // Stops the test when the statements could not be run, as there would be no result to read
        // on the next line.
        ASSERT_TRUE(Compute(c.row, Use(c.a), Use(c.b))) << name;
        EXPECT_EQ(eval.Int(result), (int32_t)c.expected) << name << "\n" << last.err;
    }
}

// The words at 0x2000: bytes 11 22 33 44 55 66 77 88 in memory order.
void Bytes(ketltest::StatementEval &run) {
    // The least significant byte lies at the lowest address, so 0x11 is the byte at 0x2000 and
    // 0x2211 the first half. The expected tables below depend on this order.
    run.Poke(0x2000, 0x44332211);
    run.Poke(0x2004, 0x88776655);
}

// Follows a byte index through the word load. For index 5, 5 & 3 = 1 picks the byte and 5 >> 2 = 1
// picks the word 0x88776655. The left shift of 24 - 8 * 1 = 16 gives 0x66550000, and the right
// shift by 24 leaves 0x66. A signed row ends with a signed shift instead, so byte 0x88 comes out
// as -0x78.
TEST_F(EmulatePtrTest, BytesAndHalvesAreCutOutOfTheirWord) {
    const struct {
        int format;
        unsigned int revision;
        int row;
        KETL_def *pointer;
        int32_t expected[8];   // by index; halves use the first four
    } cases[] = {
        {DP, DPNEW, OP_LOADP_U8, bp, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
        {DP, DPNEW, OP_LOADP_I8, bp, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, -0x78}},
        {ZARN, 5768, OP_LOADP_I8, bp, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, -0x78}},
        {ZARN, 5768, OP_LOADP_U16, hp, {0x2211, 0x4433, 0x6655, 0x8877}},
        {ZARN, 5768, OP_LOADP_I16, hp, {0x2211, 0x4433, 0x6655, 0x8877 - 0x10000}},
    };
    for (auto &c : cases) {
        Target(c.format, c.revision);
        // The two words hold eight bytes but only four halves. A higher half index would read past
        // the words that were poked and past the values listed.
        int count = c.row == OP_LOADP_U16 || c.row == OP_LOADP_I16 ? 4 : 8;
        for (int index = 0; index < count; index++) {
            // The pointer stays at the start and only the index moves, so the split of the index
            // into a word and a position within it is what gets tested.
            SetWord(c.pointer, 0x2000);
            SetWord(i, (uint32_t)index);
            const char *name = pr_opcodes[c.row].name;
            // Bytes is handed over to fill the evaluator's memory for this run, so that the loads
            // find the two words.
            ASSERT_TRUE(Compute(c.row, Use(c.pointer), Use(i), Bytes)) << name << " " << index;
            EXPECT_EQ(eval.Int(result), c.expected[index]) << name << " " << index;
        }
    }
    // no index: the first byte
    Target(DP, DPNEW);
    // Points at the second word, so that reading 0x55 shows the load follows the pointer and does
    // not just return the start of the data.
    SetWord(bp, 0x2004);
    ASSERT_TRUE(Compute(OP_LOADP_U8, Use(bp), nullsref, Bytes));
    EXPECT_EQ(eval.Int(result), 0x55);
}

// A string value is an offset to its text, so adding 2 to the offset of "hello" yields a string
// that starts at its third character.
TEST_F(EmulatePtrTest, NumbersAddedToStringsMoveAlongTheText) {
    Target(DP, DPNEW);
    const uint32_t hello = ketltest::StringOffset("hello");
    SetWord(s, hello);
    SetWord(i, 2);
    SetFloat(x, 3);
    ASSERT_TRUE(Compute(OP_ADD_SI, Use(s), Use(i)));
    EXPECT_EQ(eval.String(result), "llo");
    // The sum comes from ADD_I, yet it has to remain a string for the code that uses it.
    EXPECT_EQ(result.cast, type_string);
    ASSERT_TRUE(Compute(OP_ADD_IS, Use(i), Use(s)));
    EXPECT_EQ(eval.String(result), "llo");
    // The float is converted first: 3 becomes the integer 3, and the offset moves on to "lo".
    ASSERT_TRUE(Compute(OP_ADD_SF, Use(s), Use(x)));
    EXPECT_EQ(eval.String(result), "lo");
    EXPECT_EQ(result.cast, type_string);
}

TEST_F(EmulatePtrTest, VectorOperationsComputeEachComponent) {
    SetVector(v, 1, 2, 3);
    SetVector(v2, 4, 5, 6);
    // For (1, 2, 3) and (4, 5, 6) the first cross component is 2 * 6 - 3 * 5 = -3 and the second
    // is 3 * 4 - 1 * 6 = 6. The bit rows work on the integer value of each component, so 3 & 6
    // gives 2 and 1 | 4 gives 5.
    const struct {
        int row;
        float expected[3];
    } cases[] = {
        {OP_CROSS_V, {-3, 6, -3}},
        {OP_BITAND_V, {0, 0, 2}},
        {OP_BITOR_V, {5, 7, 7}},
    };
    for (auto &c : cases) {
        ASSERT_TRUE(Compute(c.row, Use(v), Use(v2))) << pr_opcodes[c.row].name;
        for (unsigned int k = 0; k < 3; k++) EXPECT_EQ(eval.Float(result, k), c.expected[k]) << pr_opcodes[c.row].name;
        EXPECT_EQ(result.cast, type_vector);
    }
    // the cross product of a vector with itself
    ASSERT_TRUE(Compute(OP_CROSS_V, Use(v), Use(v)));
    for (unsigned int k = 0; k < 3; k++) EXPECT_EQ(eval.Float(result, k), 0) << k;
}

}  // namespace
