// Conversions between basic kinds: the conversion row for each pair and the
// cost the parser weighs for overloads and operators.
#include <gtest/gtest.h>

#include "codegenfixture.h"

namespace {

// No state is added to the shared fixture, which sets up the basic types that both tests read.
class ConversionsTest : public ketltest::CodegenTest {};

// A row of 0 means the words can be used as they are, -1 means there is no conversion, and any
// other value is the instruction that performs it. The table is not symmetric: an integer passes
// as a pointer unchanged, but an unsigned integer does not.
TEST_F(ConversionsTest, ConversionRows) {
    // The source is the address of the global type pointer, which the loop dereferences. The
    // target is only a basic kind, so aliases such as type_bint matter on the source side alone.
    const struct {
        KETL_type **from;
        int to;
        int row;
    } cases[] = {
        {&type_float, ev_float, 0},          {&type_integer, ev_float, OP_CONV_IF},
        {&type_integer, ev_uint, 0},         {&type_integer, ev_pointer, 0},
        {&type_integer, ev_function, 0},     {&type_integer, ev_int64, OP_CONV_II64},
        {&type_integer, ev_uint64, OP_CONV_II64}, {&type_integer, ev_double, -1},
        {&type_uint, ev_float, OP_CONV_UF},  {&type_uint, ev_integer, 0},
        {&type_uint, ev_uint64, OP_CONV_UI64}, {&type_uint, ev_pointer, -1},
        {&type_float, ev_integer, OP_CONV_FI}, {&type_float, ev_uint, OP_CONV_FU},
        {&type_float, ev_double, OP_CONV_FD}, {&type_float, ev_int64, OP_CONV_FI64},
        {&type_float, ev_uint64, OP_CONV_FU64}, {&type_float, ev_vector, OP_MUL_FV},
        {&type_float, ev_string, -1},        {&type_floatpointer, ev_integer, OP_CONVP_FI},
        {&type_intpointer, ev_float, OP_CONVP_IF}, {&type_pointer, ev_float, -1},
        {&type_pointer, ev_pointer, 0},      {&type_int64, ev_uint64, 0},
        {&type_uint64, ev_integer, OP_CONV_I64I}, {&type_int64, ev_float, OP_CONV_I64F},
        {&type_int64, ev_double, OP_CONV_I64D}, {&type_uint64, ev_double, OP_CONV_U64D},
        {&type_uint64, ev_float, OP_CONV_U64F}, {&type_int64, ev_vector, -1},
        {&type_double, ev_float, OP_CONV_DF}, {&type_double, ev_int64, OP_CONV_DI64},
        {&type_double, ev_uint64, OP_CONV_DU64}, {&type_double, ev_integer, -1},
        {&type_string, ev_float, -1},        {&type_bint, ev_float, OP_CONV_IF},
        {&type_bfloat, ev_integer, OP_CONV_FI}, {&type_bint, ev_boolean, 0},
        {&type_vector, ev_float, -1},
    };
    for (auto &c : cases)
        EXPECT_EQ(KETL_ShouldConvert(*c.from, c.to), c.row) << (*c.from)->name << " to " << basictypenames[c.to];
}

// A lower cost is a better match, 0 means no conversion is needed and -1 means it is impossible.
// Direction matters: float to vector costs 200, but vector to float costs 201.
TEST_F(ConversionsTest, ConversionCosts) {
    KETL_def *fv = KETL_PR_GetDef(type_float, "fv", nullptr, 1, 0, 0);
    KETL_FreeDef(fv);
    // Every reference shares one variable and differs only in its cast, so the cast alone decides
    // the cost. As the variable is no constant, the rule for null constants cannot apply to these
    // rows.
    auto var = [&](KETL_type *t) { return KETL_sref{fv, 0, t}; };
    // The value of a constant can change its cost: integer 0 converts to a variant for 2, while
    // integer 1 pays the usual 9.
    const struct {
        KETL_sref value;
        int to;
        int cost;
    } cases[] = {
        {var(type_integer), ev_float, 13},   {var(type_double), ev_float, 155},
        {var(type_float), ev_vector, 200},   {var(type_vector), ev_float, 201},
        {var(type_string), ev_variant, 9},   {var(type_variant), ev_string, 10},
        {var(type_float), ev_float, 0},      {var(type_bint), ev_integer, 0},
        {var(type_integer), ev_uint, 4},     {var(type_uint64), ev_integer, 156},
        {var(type_integer), ev_double, 18},  {var(type_float), ev_double, 8},
        {var(type_string), ev_float, -1},    {var(type_entity), ev_float, -1},
        {var(type_floatfield), ev_float, -1},
        {KETL_MakeIntConst(0), ev_string, 2},     // a null constant goes anywhere
        {KETL_MakeFloatConst(0), ev_entity, 2},
        {KETL_MakeIntConst(0), ev_variant, 2},    // cheaper than the variant rule
        {KETL_MakeIntConst(1), ev_variant, 9},
    };
    for (auto &c : cases) EXPECT_EQ(KETL_canConv(c.value, c.to), c.cost) << c.value.cast->name << " " << c.to;

    // a class's field counts as its value inside one of the class's methods
    pr_classtype = type_entity;
    // With no class active the table expects -1 for this same pair, so the cost of 1 comes
    // entirely from pr_classtype.
    EXPECT_EQ(KETL_canConv(var(type_floatfield), ev_float), 1);
    // The current class is global and is cleared so that the field rule does not stay active after
    // this check.
    pr_classtype = nullptr;
    // A null reference has no type to convert from, so it is reported as impossible rather than
    // treated as a null constant.
    EXPECT_EQ(KETL_canConv(nullsref, ev_float), -1);
}

}  // namespace
