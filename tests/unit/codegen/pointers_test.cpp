// Typed moves: copies into definitions by kind and in chunks, stores
// through pointers (one statement, chunks with and without store offsets,
// 8- and 16-bit stores and their read-modify-write where the target lacks
// them), loads through pointers, and merging into and extracting from bit
// ranges of a word.
#include <gtest/gtest.h>

#include <string>

#include "emitfixture.h"

namespace {

using ketltest::Lines;

// Drives the typed store, load and bit-range emitters and compares the text of the statements they
// append with expected instructions, target by target. A test selects a target with
// KETL_OPCodeSetTarget, notes numstatements, makes the call and reads back what was appended
// through Code. The target is global state, so it has to be set before the call whose output is
// checked. Operands are handed over with Use, which counts a reference, and the refcount checks
// afterwards show whether the callee released it or left it to the caller. The shared p, val and
// five are rebuilt for each test, as gtest constructs a new fixture object every time.
class PointersTest : public ketltest::EmitTest {
protected:
    // The base fixture goes first because the types and locals made here build on the state it
    // prepares. The struct type must also exist before val, which is declared with it.
    void SetUp() override {
        EmitTest::SetUp();
        p = Local(type_floatpointer, "p");
        five = Struct("five", 5);
        val = Local(five, "val");
    }

    // A substring match, so an expected message can leave out whatever surrounds it in the
    // captured output. An empty part would match any text.
    static bool Has(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

    // A struct of `words` words; with `bits` a packed one of that many bits.
    static KETL_type *Struct(const char *name, int words, int bits = 0, int align = 32) {
        KETL_type *t = KETL_PR_NewType(name, ev_struct, 0);
        // The size counts whole words while bits gives the packed length, so a five-byte struct is
        // passed as 2 words and 40 bits.
        t->size = words;
        t->bits = bits;
        // The alignment is given in bits and stored in the upper part of the flags; this
        // assignment replaces the flags as a whole. The default of 32 means word alignment, and 8
        // makes the struct byte-aligned, which changes how chunks and indexes are addressed.
        t->flags = (uint16_t)(align << TYPEFL_ALIGN_SHIFT);
        return t;
    }

    // A small integer type: `bits` wide, signed on integer, unsigned on uint.
    static KETL_type *Small(const char *name, int bits, KETL_type *base) {
        KETL_type *t = KETL_PR_NewType(name, ev_bitfield, 0);
        // The base decides the signedness: loads of a 16-bit type expect LOADP_I16 over
        // type_integer and LOADP_U16 over type_uint.
        t->parentclass = base;
        t->bits = bits;
        t->size = 1;
        // A small integer is aligned to its own width, so an 8-bit one may sit at any byte of a
        // word.
        t->flags = (uint16_t)(bits << TYPEFL_ALIGN_SHIFT);
        return t;
    }

    // p stays a float pointer even where vectors, longs or structs are stored through it; the type
    // passed to the call selects the instruction.
    KETL_def *p = nullptr, *val = nullptr;
    KETL_type *five = nullptr;
};

// Each row copies between two fresh locals of one type and expects exactly one statement. The
// double row shows that a type without a store of its own is copied by size: two words fit one
// STORE_I64.
TEST_F(PointersTest, ACopyIntoADefinitionTakesTheStoreOfItsKind) {
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    const struct {
        KETL_type *type;
        const char *store;
    } cases[] = {
        {type_string, "STORE_S"},    {type_float, "STORE_F"},          {type_vector, "STORE_V"},
        {type_entity, "STORE_ENT"},  {type_floatfield, "STORE_FLD"},   {type_function, "STORE_FNC"},
        {type_intpointer, "STORE_P"}, {type_integer, "STORE_I"},       {type_uint, "STORE_I"},
        {type_int64, "STORE_I64"},   {type_uint64, "STORE_I64"},       {type_bint, "STORE_I"},   // bool as its base
        {type_double, "STORE_I64"},  // two words, copied in a chunk
    };
    for (auto &c : cases) {
        // The row number comes from the distance of c to the start of the array, which works only
        // because the loop binds c by reference. It keeps the names of the locals distinct.
        int n = (int)(&c - cases);
        KETL_def *to = Local(c.type, qcva("to%d", n)), *from = Local(c.type, qcva("from%d", n));
        int first = numstatements;
        // With both trailing arguments 0 the call releases its two operands, hence the zero
        // refcounts below. The call after the loop passes 1 for both and the references survive.
        KETL_StoreToSRef(Use(to), Use(from), c.type, 0, 0);
        // A wrong count ends the test here, before the text of the statements is compared.
        ASSERT_EQ(numstatements, first + 1) << c.store;
        EXPECT_EQ(Code(first), Lines{std::string(c.store) + " from" + std::to_string(n) + ", to" + std::to_string(n)});
        EXPECT_EQ(to->refcount, 0) << c.store;
        EXPECT_EQ(from->refcount, 0) << c.store;
    }
    // kept operands stay the caller's
    KETL_sref a = Use(x), b = Use(y);
    KETL_StoreToSRef(b, a, type_float, 1, 1);
    EXPECT_EQ(x->refcount, 1);
    EXPECT_EQ(y->refcount, 1);
}

// Three words go in a vector store first and the rest follows in the widest store the target has.
// Of five words, two remain: one STORE_I64 at offset 3, or STORE_F at offsets 3 and 4. A null
// source has no words to step through, so each chunk gets a zero constant of its own kind: '0 0
// 0', then 0l or 0i.
TEST_F(PointersTest, AWideCopyGoesInChunks) {
    // Four words leave a single one after the vector, so this destination needs one STORE_F and no
    // 64-bit store.
    KETL_def *four = Local(Struct("four", 4), "four");
    KETL_def *other = Local(five, "other");
    const struct {
        int format;
        unsigned int revision;
        KETL_def *to;
        bool null;
        Lines code;
    } cases[] = {
        {TARGET_ZARN, 6614, other, false, {"STORE_V val, other", "STORE_I64 val+3, other+3"}},
        {TARGET_STANDARD, 0, other, false, {"STORE_V val, other", "STORE_F val+3, other+3", "STORE_F val+4, other+4"}},
        {TARGET_STANDARD, 0, four, true, {"STORE_V '0 0 0', four", "STORE_F 0i, four+3"}},
        {TARGET_ZARN, 6614, other, true, {"STORE_V '0 0 0', other", "STORE_I64 0l, other+3"}},
    };
    for (auto &c : cases) {
        KETL_OPCodeSetTarget(c.format, c.revision);
        int from = numstatements;
        // The size is taken from the destination's type, since the integer constant standing for
        // null would not tell how many words to clear.
        ketltest::Outcome o = Run(
            [&] { KETL_StoreToSRef(Use(c.to), c.null ? KETL_MakeIntConst(0) : Use(val), c.to->type, 0, 0); });
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(Code(from), c.code);
        EXPECT_EQ(c.to->refcount, 0);
        // This holds in the null rows too, where val is not used at all.
        EXPECT_EQ(val->refcount, 0);
    }
}

// The rows pair a value kind with a target that has or lacks the matching store and the offset
// operand. Where STOREP_I is missing, STOREP_FLD moves the same single word; where STOREP_I64 is
// missing, two such stores move the halves, the second one word further on.
TEST_F(PointersTest, AStoreThroughAPointerTakesTheStoreOfItsKind) {
    KETL_def *ip = Local(type_intpointer, "ip");
    KETL_def *l = Local(type_int64, "l");
    // A pointer to a pointer, so that the stored value ip is itself of pointer type.
    KETL_def *pp = Local(KETL_PR_PointerType(type_intpointer), "pp");
    const struct {
        const char *what;
        int format;
        unsigned int revision;
        KETL_def *pointer, *value;
        bool index;
        Lines code;
    } cases[] = {
        {"float", TARGET_ZARN, 6614, p, x, false, {"STOREP_F x, p"}},
        {"vector", TARGET_ZARN, 6614, p, v, false, {"STOREP_V v, p"}},
        {"integer", TARGET_ZARN, 6614, ip, j, false, {"STOREP_I j, ip"}},
        {"integer, no STOREP_I", TARGET_VOSK, 0, ip, j, false, {"STOREP_FLD j, ip"}},
        {"pointer", TARGET_ZARN, 6614, pp, ip, false, {"STOREP_I ip, pp"}},
        {"pointer, no STOREP_I", TARGET_VOSK, 0, pp, ip, false, {"STOREP_FLD ip, pp"}},
        {"long", TARGET_ZARN, 6614, p, l, false, {"STOREP_I64 l, p"}},
        // without STOREP_I64: two field-sized words, the second one further on
        {"long, offsets", TARGET_VOSK, 0, p, l, false, {"STOREP_FLD l, p", "STOREP_FLD l+1, p -> 1i"}},
        {"long at an index, offsets", TARGET_VOSK, 0, p, l, true,
         {"STOREP_FLD l, p -> i", "ADD_I i, 1i -> temp_0", "STOREP_FLD l+1, p -> temp_0"}},
        {"long, no offsets", TARGET_ZARN, 0, p, l, false,
         {"STOREP_FLD l, p", "ADD_PIW p, 1i -> temp_0", "STOREP_FLD l+1, temp_0"}},
        // an index: the store's offset, or added to the pointer in words
        {"float at an index", TARGET_ZARN, 6614, p, x, true, {"STOREP_F x, p -> i"}},
        {"float at an index, no offsets", TARGET_ZARN, 0, p, x, true, {"ADD_PIW p, i -> temp_0", "STOREP_F x, temp_0"}},
    };
    for (auto &c : cases) {
        KETL_OPCodeSetTarget(c.format, c.revision);
        int from = numstatements;
        KETL_type *type = c.value->type;
        // The result tells who owns the index afterwards. True means its reference was folded into
        // an address and is gone; false means the caller still has to release it.
        bool consumed = false;
        ketltest::Outcome o = Run([&] {
            KETL_sref index = c.index ? Use(i) : nullsref;
            consumed = KETL_StoreToPointer(Use(c.pointer), index, Use(c.value), type);
            // Freeing the index after a true result would release it twice, and skipping this
            // after a false one would leave i counted, failing the check for zero below.
            if (!consumed) KETL_FreeTemp(index);
        });
        EXPECT_EQ(o.err, "") << c.what;
        EXPECT_EQ(Code(from), c.code) << c.what;
        // the caller's pointer and value, and an index not folded in
        EXPECT_EQ(c.pointer->refcount, 1) << c.what;
        EXPECT_EQ(c.value->refcount, 1) << c.what;
        EXPECT_EQ(i->refcount, 0) << c.what;
        // The store leaves the pointer and value references to the caller. They are dropped here
        // so that the next row starts from zero and can again expect exactly 1.
        KETL_FreeDef(c.pointer);
        KETL_FreeDef(c.value);
        // Temporaries made for addresses must all be released. A leaked one would also shift the
        // numbering in later rows, which expect temp_0 again.
        for (int t = 0; t < tempsused; t++) EXPECT_EQ(tempsinfo[t].def->refcount, 0) << c.what << " temp_" << t;
    }
}

// Covers structs that no single store can carry. Without store offsets, each chunk after the first
// gets its own address from p, using the chunk's word offset 3 or 4, and the same temp_0 is
// reused. With offsets, p stays as it is and the chunk position goes into the third operand.
TEST_F(PointersTest, AWideValueThroughAPointerGoesInChunks) {
    // 40 bits split into one 32-bit store and one 8-bit store. The second one is written at offset
    // 4 because STOREP_I8 counts bytes, while its source is b5+1, the second word.
    KETL_type *bytes5 = Struct("bytes5", 2, 40, 8);
    // 24 bits leave 8 over after a 16-bit store, and only one trailing part is written, so this
    // size ends in an error.
    KETL_type *bytes3 = Struct("bytes3", 1, 24, 8);
    KETL_def *b5 = Local(bytes5, "b5");
    KETL_def *b3 = Local(bytes3, "b3");
    const struct {
        const char *what;
        int format;
        unsigned int revision;
        KETL_def *value;
        bool null;
        Lines code;
        const char *error;
    } cases[] = {
        // without offsets: at the pointer advanced word by word
        {"five words, no offsets", TARGET_ZARN, 0, val, false,
         {"STOREP_V val, p", "ADD_PIW p, 3i -> temp_0", "STOREP_F val+3, temp_0", "ADD_PIW p, 4i -> temp_0",
          "STOREP_F val+4, temp_0"},
         ""},
        {"null, no offsets", TARGET_ZARN, 0, val, true,
         {"STOREP_V '0 0 0', p", "ADD_PIW p, 3i -> temp_0", "STOREP_F 0i, temp_0", "ADD_PIW p, 4i -> temp_0",
          "STOREP_F 0i, temp_0"},
         ""},
        // with offsets: by bit position, in word offsets
        {"five words, offsets", TARGET_ZARN, 6614, val, false,
         {"STOREP_V val, p -> 0i", "STOREP_I64 val+3, p -> 3i"}, ""},
        {"null, offsets", TARGET_ZARN, 6614, val, true, {"STOREP_V '0 0 0', p -> 0i", "STOREP_I64 '0 0 0', p -> 3i"},
         ""},
        {"five words, offsets, no STOREP_I64", TARGET_VOSK, 0, val, false,
         {"STOREP_V val, p -> 0i", "STOREP_F val+3, p -> 3i", "STOREP_F val+4, p -> 4i"}, ""},
        // packed: one trailing 16- or 8-bit part in its own units
        {"five bytes", TARGET_ZARN, 6614, b5, false, {"STOREP_I b5, p -> 0i", "STOREP_I8 b5+1, p -> 4i"}, ""},
        {"three bytes", TARGET_ZARN, 6614, b3, false, {"STOREP_I16 b3, p -> 0i"}, "error: Underwrote"},
    };
    for (auto &c : cases) {
        KETL_OPCodeSetTarget(c.format, c.revision);
        int from = numstatements;
        // Created outside the lambda so that it can still be released below when the store ends in
        // a parse error.
        KETL_sref value = c.null ? KETL_MakeIntConst(0) : Use(c.value);
        ketltest::Outcome o = Run([&] { KETL_StoreToPointer(Use(p), nullsref, value, c.value->type); });
        // Checked in the failing row as well: the 16-bit store has already been emitted when the
        // error is raised.
        EXPECT_EQ(Code(from), c.code) << c.what;
        // An empty string in the row means that no diagnostic is expected.
        if (*c.error) {
            EXPECT_TRUE(o.parseerror) << c.what;
            EXPECT_TRUE(Has(o.err, c.error)) << c.what << ": " << o.err;
        } else {
            EXPECT_EQ(o.err, "") << c.what;
        }
        EXPECT_EQ(p->refcount, 1) << c.what;   // the caller's
        KETL_FreeDef(p);
        KETL_FreeTemp(value);
    }
}

TEST_F(PointersTest, AnIndexIsScaledToTheTypesAlignment) {
    // An index into byte-aligned values counts words: times 4 in bytes,
    // added to the pointer; word-aligned ones keep the index as an offset.
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    // Alignment 8 against a 32-bit word gives the factor 4: an index of 2 becomes a byte offset of
    // 8 from p.
    KETL_def *b5 = Local(Struct("bytes5", 2, 40, 8), "b5");
    KETL_sref index = Use(i);
    bool consumed = KETL_StoreToPointer(Use(p), index, Use(b5), b5->type);
    // The multiplication only reads the index, so its reference stays with the caller, which frees
    // it on the next line.
    EXPECT_FALSE(consumed);
    KETL_FreeTemp(index);
    EXPECT_EQ(Code(), (Lines{"MUL_I i, 4i -> temp_0", "ADD_I p, temp_0 -> temp_0", "STOREP_I b5, temp_0 -> 0i",
                             "STOREP_I8 b5+1, temp_0 -> 4i"}));
    // without offsets a word-aligned index is folded into the pointer
    KETL_OPCodeSetTarget(TARGET_ZARN, 0);
    int from = numstatements;
    consumed = KETL_StoreToPointer(Use(p), Use(j), Use(x), type_float);
    // Here the addition takes over the index reference, and j is back at zero without a free in
    // the test.
    EXPECT_TRUE(consumed);
    EXPECT_EQ(Code(from), (Lines{"ADD_PIW p, j -> temp_0", "STOREP_F x, temp_0"}));
    EXPECT_EQ(j->refcount, 0);
}

// A target with byte and 16-bit stores takes the index in units of the value. Otherwise the word
// around it is loaded, the value is masked and shifted into place, the old bits are cleared and
// the word is written back. For 8 bits at index 5: 5 / 4 is word 1, remainder 1 gives a shift of
// 8, and -65281 is 0xFFFF00FF, which clears bits 8 to 15 only. Masking the value first matters for
// negatives: -1 becomes 255 and cannot spill into the neighbouring bytes.
TEST_F(PointersTest, SmallIntegerStores) {
    // One unsigned and one signed type; the rewrite masks both the same way, as a store only
    // truncates and the sign plays no part.
    KETL_type *u8 = Small("u8", 8, type_uint), *s16 = Small("s16", 16, type_integer);
    const struct {
        const char *what;
        int format;
        unsigned int revision;
        KETL_type *type;
        int index;
        Lines code;
    } cases[] = {
        {"8 bits", TARGET_ZARN, 6614, u8, 5, {"STOREP_I8 j, p -> 5i"}},
        {"16 bits", TARGET_ZARN, 6614, s16, 3, {"STOREP_I16 j, p -> 3i"}},
        // the containing word rewritten: index 5 is word 1, bits 8 to 15
        {"8 bits, read-modify-write", TARGET_ZARN, 0, u8, 5,
         {"LOADP_I p, 1i -> temp_0", "BITAND_I j, 255u -> temp_1", "LSHIFT_I temp_1, 8i -> temp_1",
          "BITAND_I temp_0, -65281i -> temp_0", "BITOR_I temp_0, temp_1 -> temp_0", "STOREP_I temp_0, p -> 1i"}},
        // index 3 is word 1, bits 16 to 31
        {"16 bits, read-modify-write", TARGET_ZARN, 5768, s16, 3,
         {"LOADP_I p, 1i -> temp_0", "BITAND_I j, 65535u -> temp_1", "LSHIFT_I temp_1, 16i -> temp_1",
          "BITAND_I temp_0, 65535i -> temp_0", "BITOR_I temp_0, temp_1 -> temp_0", "STOREP_I temp_0, p -> 1i"}},
    };
    for (auto &c : cases) {
        KETL_OPCodeSetTarget(c.format, c.revision);
        int from = numstatements;
        KETL_sref index = KETL_MakeUIntConst((uint64_t)c.index);
        // The constant is made unsigned; the cast makes it an integer operand, printed as 5i and
        // not 5u.
        index.cast = type_integer;
        ketltest::Outcome o = Run([&] { KETL_StoreToPointer(Use(p), index, Use(j), c.type); });
        EXPECT_EQ(o.err, "") << c.what;
        EXPECT_EQ(Code(from), c.code) << c.what;
        EXPECT_EQ(p->refcount, 1) << c.what;
        EXPECT_EQ(j->refcount, 1) << c.what;
        KETL_FreeDef(p);
        KETL_FreeDef(j);
        // The read-modify-write needs two temporaries, one for the loaded word and one for the
        // shifted value, and both must be free again before the next row.
        for (int t = 0; t < tempsused; t++) EXPECT_EQ(tempsinfo[t].def->refcount, 0) << c.what << " temp_" << t;
    }
    // Five bits match neither the 8-bit nor the 16-bit store, so the call is refused with an
    // error.
    ketltest::Outcome o = Run([&] { KETL_StoreToPointer(Use(p), nullsref, Use(j), Small("b5", 5, type_uint)); });
    EXPECT_TRUE(o.parseerror);
    EXPECT_TRUE(Has(o.err, "error: ptr-to-bitfld has unsupported bit depth")) << o.err;
}

TEST_F(PointersTest, ACharacterStoreAndARowThatIsNoSmallStore) {
    // STOREP_C stores a float's value as a byte where the target has it; a
    // row that is no small store, missing on the target, is refused.
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    KETL_def *c = Local(type_float, "c");
    ketltest::Outcome o = Run([&] {
        // Left without a cast, so the offset is printed as 0u. The test owns this reference and
        // frees it after the call.
        KETL_sref zero = KETL_MakeUIntConst(0);
        KETL_PR_Statement_SmallStore(OP_STOREP_C, Use(c), Use(p), zero);
        KETL_FreeTemp(zero);
    });
    EXPECT_EQ(Code(), Lines{"STOREP_C c, p -> 0u"});
    KETL_OPCodeSetTarget(TARGET_STANDARD, 0);
    // The default target has no STOREP_I64, and unlike the 8- and 16-bit stores this opcode has no
    // read-modify-write to fall back on.
    o = Run([&] { KETL_PR_Statement_SmallStore(OP_STOREP_I64, Use(c), Use(p), nullsref); });
    EXPECT_TRUE(o.parseerror);
    EXPECT_TRUE(Has(o.err, "error: KETL_PR_Statement_SmallStore: Opcode \"STOREP_I64\" is not supported.")) << o.err;
}

// A load returns a new temporary holding one reference and leaves pointer and index with the
// caller. A struct is loaded as a vector followed by single words, even though this target has
// 64-bit stores; with a variable index, each later word needs its own sum, i + 3 and then i + 4.
// Row order matters to the expected numbers: the one-word temp_0 exists from earlier rows, and the
// five-word result lands in temp_1.
TEST_F(PointersTest, LoadsThroughAPointer) {
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    const struct {
        const char *what;
        KETL_type *type;
        bool index;
        Lines code;
        // The type the result must carry. For small integers it is the base type, since the loaded
        // value has been widened to a full word.
        KETL_type *cast;
    } cases[] = {
        {"float", type_float, false, {"LOADP_F p -> temp_0"}, type_float},
        {"float at an index", type_float, true, {"LOADP_F p, i -> temp_0"}, type_float},
        {"pointer", type_intpointer, false, {"LOADP_I p -> temp_0"}, type_intpointer},
        {"signed 16 bits", Small("s16", 16, type_integer), true, {"LOADP_I16 p, i -> temp_0"}, type_integer},
        {"unsigned 16 bits", Small("u16", 16, type_uint), true, {"LOADP_U16 p, i -> temp_0"}, type_uint},
        {"signed 8 bits", Small("s8", 8, type_integer), false, {"LOADP_I8 p -> temp_0"}, type_integer},
        {"five words",
         five,
         false,
         {"LOADP_V p, 0i -> temp_1", "LOADP_I p, 3i -> temp_1+3", "LOADP_I p, 4i -> temp_1+4"},
         five},
        {"five words at an index", five, true,
         {"LOADP_V p, i -> temp_1", "ADD_I i, 3i -> temp_0", "LOADP_I p, temp_0 -> temp_1+3", "ADD_I i, 4i -> temp_0",
          "LOADP_I p, temp_0 -> temp_1+4"},
         five},
    };
    for (auto &c : cases) {
        int from = numstatements;
        // Held in variables because the load does not release them; both are freed at the end of
        // the row.
        KETL_sref pointer = Use(p), index = c.index ? Use(i) : nullsref;
        KETL_sref r = nullsref;
        ketltest::Outcome o = Run([&] { r = KETL_LoadFromPointer(pointer, index, c.type); });
        EXPECT_EQ(o.err, "") << c.what;
        EXPECT_EQ(Code(from), c.code) << c.what;
        EXPECT_EQ(r.cast, c.cast) << c.what;
        EXPECT_EQ(r.sym->refcount, 1) << c.what;
        KETL_FreeTemp(r);
        // the caller keeps its pointer and index
        EXPECT_EQ(p->refcount, 1) << c.what;
        EXPECT_EQ(i->refcount, c.index ? 1 : 0) << c.what;
        KETL_FreeTemp(pointer);
        KETL_FreeTemp(index);
        // Drops the row's statements again, so every row begins at the same statement number.
        numstatements = from;
    }
    const struct {
        KETL_type *type;
        const char *error;
    } refused[] = {
        {type_void, "error: ptr-to-variants must be cast to a different type before being read"},
        {type_variant, "error: ptr-to-variants must be cast to a different type before being read"},
        {Small("b12", 12, type_integer), "error: ptr-to-bitfld has unsupported bit depth"},
    };
    // Void and variant give no size or kind to load and share one message; 12 bits fail for their
    // width.
    for (auto &c : refused) {
        ketltest::Outcome o = Run([&] { KETL_LoadFromPointer(Use(p), nullsref, c.type); });
        EXPECT_TRUE(o.parseerror) << c.error;
        EXPECT_TRUE(Has(o.err, c.error)) << o.err;
    }
}

// BITCOPY and BITEXTEND take position and width packed in one constant, position * 256 + width:
// position 4 with 3 bits is 1027, and position 8 with 5 bits is 2053.
TEST_F(PointersTest, BitRangesAreMergedAndExtracted) {
    KETL_def *w = Local(type_integer, "w");
    // merged in place with BITCOPY_I: the word itself comes back
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    KETL_sref merged = KETL_PR_Statement_BitCopy(Use(j), 4, 3, Use(w));
    EXPECT_EQ(merged.sym, w);
    EXPECT_EQ(Code(), Lines{"BITCOPY_I j, 1027u -> w"});
    KETL_FreeTemp(merged);
    // The result took over the reference passed for w, so freeing the result brings w back to
    // zero.
    EXPECT_EQ(w->refcount, 0);
    EXPECT_EQ(j->refcount, 0);
    // masked and shifted into a new word without it
    KETL_OPCodeSetTarget(TARGET_ZARN, 5768);
    int from = numstatements;
    // The same request at a revision without BITCOPY_I. The mask 4294967183 is 0xFFFFFF8F, all
    // bits except 4 to 6, and 7 keeps the low three bits of j. The merged word ends up in a
    // temporary and w is not written, so a caller must store the result back itself.
    merged = KETL_PR_Statement_BitCopy(Use(j), 4, 3, Use(w));
    EXPECT_EQ(Code(from), (Lines{"BITAND_I w, 4294967183u -> temp_0", "BITAND_I j, 7u -> temp_1",
                                 "LSHIFT_I temp_1, 4u -> temp_1", "BITOR_I temp_1, temp_0 -> temp_0"}));
    EXPECT_NE(merged.sym, w);
    KETL_FreeTemp(merged);

    // extracted sign- or zero-extended by the bitfield's base
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    // The two types differ only in their base. Five set bits read as -1 through the signed one and
    // as 31 through the unsigned one.
    KETL_type *s5 = Small("s5", 5, type_integer), *u5 = Small("u5", 5, type_uint);
    from = numstatements;
    // The width comes from the operand's bitfield type and the position from the second argument,
    // so bits 8 to 12 of w are read.
    KETL_sref a = KETL_BitfieldToDef(Use(w, 0, s5), 8);
    KETL_sref b = KETL_BitfieldToDef(Use(w, 0, u5), 8);
    EXPECT_EQ(Code(from), (Lines{"BITEXTEND_I w, 2053u -> temp_0", "BITEXTEND_U w, 2053u -> temp_1"}));
    EXPECT_EQ(a.cast, type_integer);
    EXPECT_EQ(b.cast, type_uint);
    KETL_FreeTemp(a);
    KETL_FreeTemp(b);
    EXPECT_EQ(w->refcount, 0);
    // A float base offers neither sign nor zero extension, so the extraction is refused.
    KETL_type *f5 = Small("f5", 5, type_float);
    ketltest::Outcome o = Run([&] { KETL_BitfieldToDef(Use(w, 0, f5), 0); });
    EXPECT_TRUE(o.parseerror);
    EXPECT_TRUE(Has(o.err, "error: unsupported bitfield type")) << o.err;
}

}  // namespace
