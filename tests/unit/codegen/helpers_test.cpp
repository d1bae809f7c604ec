// The helpers every code-generator file shares: a type's kind through the
// wrappers each caller names (bool, accessor, enum), the recorded
// alignment with the caller's answer for none, operand identity and rows.
#include <gtest/gtest.h>

#include "codegenfixture.h"

namespace {

// Builds small chains of wrapper types by hand, so that each helper can be asked about one wrapper
// at a time or several nested ones.
class HelpersTest : public ketltest::CodegenTest {
protected:
    KETL_type *Wrapper(const char *name, int kind, KETL_type *inner) {
        KETL_type *t = KETL_PR_NewType(name, kind, 0);
        // An enum keeps the type it stands for in aux_type, the other wrappers in parentclass; a
        // chain linked through the wrong field would not be followed.
        if (kind == ev_enum)
            t->aux_type = inner;
        else
            t->parentclass = inner;
        return t;
    }
};

TEST_F(HelpersTest, KindsLookThroughOnlyTheWrappersTheCallerNames) {
    KETL_type *boolint = Wrapper("boolint", ev_boolean, type_integer);
    KETL_type *accessor = Wrapper("acc", ev_accessor, type_float);
    KETL_type *accessorofbool = Wrapper("accbool", ev_accessor, boolint);
    KETL_type *enumint = Wrapper("colour", ev_enum, type_integer);
    KETL_type *boolofenum = Wrapper("boolenum", ev_boolean, enumint);
    KETL_type *bare = Wrapper("bare", ev_accessor, nullptr);   // stands for nothing: stays itself
    // The walk stops at the first wrapper that is not named in through. For the accessor around a
    // bool, KINDOF_ACCESSOR takes off one layer and ends at ev_boolean, while KINDOF_VALUE takes
    // off both and ends at ev_integer.
    const struct {
        KETL_type *type;
        unsigned int through;
        int kind;
    } cases[] = {
        {nullptr, KINDOF_VALUE, ev_void},
        {type_float, KINDOF_WRITTEN, ev_float},
        {boolint, KINDOF_WRITTEN, ev_boolean},
        {boolint, KINDOF_BOOL, ev_integer},
        {boolint, KINDOF_ACCESSOR, ev_boolean},
        {accessor, KINDOF_WRITTEN, ev_accessor},
        {accessor, KINDOF_BOOL, ev_accessor},
        {accessor, KINDOF_ACCESSOR, ev_float},
        {accessorofbool, KINDOF_ACCESSOR, ev_boolean},
        {accessorofbool, KINDOF_VALUE, ev_integer},
        {enumint, KINDOF_BOOL | KINDOF_ACCESSOR, ev_enum},
        {enumint, KINDOF_VALUE, ev_integer},
        {boolofenum, KINDOF_BOOL, ev_enum},
        {boolofenum, KINDOF_VALUE, ev_integer},
        {bare, KINDOF_VALUE, ev_accessor},
    };
    for (auto &c : cases) {
        EXPECT_EQ(KETL_KindOf(c.type, c.through), c.kind) << (c.type ? c.type->name : "none") << " " << c.through;
        KETL_type *base = KETL_BaseType(c.type, c.through);
        // No type at all has a null base, which has to agree with the ev_void that KETL_KindOf
        // reports.
        EXPECT_EQ(base ? base->type : ev_void, c.kind);
    }
}

TEST_F(HelpersTest, AlignmentGivesTheCallersAnswerForNone) {
    KETL_type *unrecorded = KETL_PR_NewType("unrecorded", ev_float, 0);
    // Clears whatever alignment the new type was given, so that it counts as having none recorded.
    unrecorded->flags &= (uint16_t)~TYPEFL_ALIGN_MASK;
    // A recorded alignment wins over the caller's answer: type_float gives 32 although none is 0,
    // and type_sint8 gives 8 although none is 32.
    const struct {
        KETL_type *type;
        int none, align;
    } cases[] = {
        {nullptr, 32, 32},          {nullptr, 0, 0},         {unrecorded, 32, 32}, {unrecorded, 0, 0},
        {type_float, 0, 32},        {type_sint8, 32, 8},     {type_uint16, 0, 16},
    };
    for (auto &c : cases)
        EXPECT_EQ(KETL_TypeAlignment(c.type, c.none), c.align) << (c.type ? c.type->name : "none") << " " << c.none;
    EXPECT_EQ(KETL_TypeAlignment(nullptr), 32);   // word-aligned unless the caller says otherwise
}

TEST_F(HelpersTest, OperandsAreTheSameByDefinitionAndOffsetWhateverTheirCast) {
    KETL_def *x = KETL_PR_GetDef(type_vector, "x", nullptr, ALLOCATE_CREATE, 0, 0);
    KETL_def *y = KETL_PR_GetDef(type_vector, "y", nullptr, ALLOCATE_CREATE, 0, 0);
    EXPECT_TRUE(KETL_SameOperand({x, 1, type_float}, {x, 1, type_integer}));
    EXPECT_FALSE(KETL_SameOperand({x, 1, type_float}, {x, 2, type_float}));
    EXPECT_FALSE(KETL_SameOperand({x, 0, type_vector}, {y, 0, type_vector}));
    // KETL_RowOf undoes KETL_OpRow, so an opcode survives the round trip.
    EXPECT_EQ(KETL_RowOf(KETL_OpRow(OP_ADD_F)), OP_ADD_F);
    // The operands above took no references of their own; these give back the ones from the two
    // lookups.
    KETL_FreeDef(x);
    KETL_FreeDef(y);
}

}  // namespace
