// Type records: kind names and sizes, the fields the constructor sets, the
// typedef registration and the type limit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ketlhost.h"
#include "ground.h"
#include "lex.h"

namespace {

// Runs KETL_PR_NewType against a private array of eight type records and a private 16-bucket
// typedef table. SetUp repoints the compiler's globals at them, so each test starts with no types
// and an empty table. Records are handed out in array order: the first call returns records[0],
// the second records[1], and numtypeinfos counts them. The tests then check the returned record,
// the counter and typedeftable, since a call can change all three.
class TypesTest : public ketltest::CompileTest {
protected:
    void SetUp() override {
        CompileTest::SetUp();
        records.assign(8, KETL_type{});
        // The fill must come after the assign, which leaves the records zeroed. Without it, a
        // constructor that forgot to clear a field would still pass the zero checks.
        memset(records.data(), 0xAB, records.size() * sizeof(KETL_type));  // stale bytes
        ketl_typeinfo = records.data();
        numtypeinfos = 0;
        maxtypeinfos = (int)records.size();
        Hash_InitTable(&typedeftable, 16, heads);
        // Source position that new records are expected to copy into filen and line.
        s_filen = "defs.qc";
        pr_source_line = 12;
    }
    std::vector<KETL_type> records;
    HashBucket *heads[16] = {};
};

TEST(BasicTypeTables, NamesAndSizesOfEveryKind) {
    struct Row { KETL_typekind kind; const char *name; int words; } rows[] = {
        {ev_void, "void", 1},       {ev_string, "string", 1},     {ev_float, "float", 1},
        {ev_vector, "vector", 3},   {ev_entity, "entity", 1},     {ev_field, "field", 1},
        {ev_function, "function", 1}, {ev_pointer, "pointer", 1}, {ev_integer, "integer", 1},
        {ev_uint, "uint", 1},       {ev_int64, "long", 2},        {ev_uint64, "ulong", 2},
        {ev_double, "double", 2},   {ev_variant, "variant", 3},   {ev_struct, "struct", 0},
        {ev_union, "union", 0},     {ev_accessor, "accessor", 0}, {ev_enum, "enum", 0},
        {ev_typedef, "typedef", 0}, {ev_boolean, "bool", 1},      {ev_bitfield, "bitfield", 0},
    };
    // Ties the row count to ev_numkinds, so adding a kind without a row stops the test here,
    // before the loop.
    ASSERT_EQ(sizeof(rows) / sizeof(rows[0]), (size_t)ev_numkinds);
    for (const Row &r : rows) {
        EXPECT_STREQ(basictypenames[r.kind], r.name) << r.kind;
        EXPECT_EQ(type_size[r.kind], r.words) << r.name;
    }
}

TEST_F(TypesTest, SizeComesFromTheKind) {
    EXPECT_EQ(KETL_PR_NewType("vector", ev_vector, 0)->size, 3);
    EXPECT_EQ(KETL_PR_NewType("s", ev_struct, 0)->size, 0);
    EXPECT_EQ(KETL_PR_NewType("__bfloat", ev_boolean, 0)->size, 1);
    EXPECT_EQ(KETL_PR_NewType("__int64", ev_int64, 0)->size, 2);
    EXPECT_EQ(numtypeinfos, 4);
}

TEST_F(TypesTest, NewRecordIsZeroedExceptWhatTheConstructorSets) {
    const char *name = "float";
    KETL_type *t = KETL_PR_NewType(name, ev_float, 0);
    EXPECT_EQ(t, &records[0]);
    EXPECT_EQ(t->type, ev_float);
    EXPECT_EQ(t->name, name);                 // stored by pointer
    // The alignment, 32, sits in a bit field inside flags. Comparing the whole word also proves
    // that no other flag is set, TYPEFL_TYPEDEF included.
    EXPECT_EQ(t->flags, 32 << TYPEFL_ALIGN_SHIFT);
    EXPECT_EQ((t->flags & TYPEFL_ALIGN_MASK) >> TYPEFL_ALIGN_SHIFT, 32);
    EXPECT_STREQ(t->filen, "defs.qc");
    EXPECT_EQ(t->line, 12);
    // From here on, any field the constructor left alone would still hold 0xAB bytes and fail.
    EXPECT_EQ(t->parentclass, nullptr);
    EXPECT_EQ(t->aux_type, nullptr);
    EXPECT_EQ(t->params, nullptr);
    EXPECT_EQ(t->num_parms, 0);
    EXPECT_EQ(t->bits, 0);
    EXPECT_EQ(t->accessors, nullptr);
    EXPECT_EQ(t->scope, nullptr);
    EXPECT_EQ(t->ptrto, nullptr);
    EXPECT_EQ(t->fldto, nullptr);

    KETL_type *td = KETL_PR_NewType("string", ev_string, 1);
    EXPECT_EQ(td, &records[1]);
    EXPECT_EQ(td->flags, TYPEFL_TYPEDEF | (32 << TYPEFL_ALIGN_SHIFT));
}

TEST_F(TypesTest, TypedefFlagRegistersTheName) {
    KETL_type *named = KETL_PR_NewType("entity", ev_entity, 1);
    EXPECT_EQ(Hash_Get(&typedeftable, "entity"), named);
    KETL_PR_NewType("__hidden", ev_float, 0);
    EXPECT_EQ(Hash_Get(&typedeftable, "__hidden"), nullptr);
    // A newer typedef of the same name is found first.
    KETL_type *again = KETL_PR_NewType("entity", ev_entity, 1);
    EXPECT_EQ(Hash_Get(&typedeftable, "entity"), again);
    // The older record stays chained behind the newer one: it is shadowed, not replaced.
    EXPECT_EQ(Hash_GetNext(&typedeftable, "entity", again), named);
}

TEST_F(TypesTest, TypeLimitIsFatalOnlyPastTheLastRecord) {
    // With eight records the counter starts at 7, so the next call takes records[7] and raises it
    // to 8, which is still allowed.
    numtypeinfos = maxtypeinfos - 1;
    KETL_type *last = KETL_PR_NewType("last", ev_float, 0);
    EXPECT_EQ(last, &records.back());
    EXPECT_EQ(numtypeinfos, maxtypeinfos);
    testing::internal::CaptureStderr();
    // Passes 1 as the typedef argument so that the lookup below can show the refused type was
    // never registered.
    EXPECT_THROW(KETL_PR_NewType("one too many", ev_float, 1), KETL_CompileAbort);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Too many types"), std::string::npos) << err;
    // The failed call must leave the counter at the limit, not one past it.
    EXPECT_EQ(numtypeinfos, maxtypeinfos);
    EXPECT_EQ(Hash_Get(&typedeftable, "one too many"), nullptr);
}

}  // namespace
