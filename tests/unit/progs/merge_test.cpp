// The merge importer on hand-built images: how each section lands in the
// compile (jump distances signed, builtins by number, definitions assumed,
// vector components once), the checks of an empty compile, and a merged
// compile written back out.
#include <gtest/gtest.h>

#include <string>

#include "progsbuild.h"
#include "progsfixture.h"

namespace {

using progstest::ProgsBuilder;

class MergeTest : public ketltest::ProgsTest {
protected:
    // Writes the image beside the output and imports it.
    ketltest::Outcome Import(const std::string &bytes) {
        dir.write("base.dat", bytes);
        std::string path = dir.file("base.dat");
        return Run([&] { KETL_ImportProgs(path.c_str()); });
    }
    static KETL_def *Find(const char *name) {
        return (KETL_def *)pHash_Get(&globalstable, name);
    }
    static int CountNamed(const char *name) {
        int n = 0;
        for (void *d = pHash_Get(&globalstable, name); d; d = pHash_GetNext(&globalstable, name, d)) n++;
        return n;
    }
};

// A small image: a builtin, a function with a backward jump, a saved float,
// a shared float, a vector with its components and a float field.
struct Sample {
    ProgsBuilder b;
    uint32_t jump = 0, store = 0, loopfn = 0;
    Sample() {
        b.Builtin("print", 5);
        b.Function("loop");
        loopfn = b.Functions() - 1;
        store = b.Op(OP_STORE_F, 0xFFF0, 30, 0);
        jump = b.Op(OP_GOTO, 0xFFFE);
        b.Op(OP_DONE);
        b.Word(ProgsBuilder::Bits(3.0f), "health", ProgsBuilder::kFloat | 0x8000);
        b.Word(ProgsBuilder::Bits(4.0f), "together", ProgsBuilder::kFloat | 0x4000);
        uint32_t spot = b.Vector(1, 2, 3, "spot");
        b.Def(ProgsBuilder::kFloat, spot, "spot_x");
        b.Def(ProgsBuilder::kFloat, spot + 1, "spot_y");
        b.Def(ProgsBuilder::kFloat, spot + 2, "spot_z");
        b.Field("frame");
    }
};

TEST_F(MergeTest, EachSectionLandsInTheCompile) {
    Sample s;
    std::string bytes = s.b.Bytes();
    progstest::Image img = progstest::ReadProgs(bytes);
    ASSERT_EQ(img.error, "");
    ketltest::Outcome o = Import(bytes);
    ASSERT_FALSE(o.fatal) << o.err;
    EXPECT_NE(o.err.find("\nnote: The #merge feature is still experimental\n\n"), std::string::npos);
    EXPECT_TRUE(keyword_weak && keyword_wrap);

    EXPECT_EQ(strofs, (int)img.strings.size());
    EXPECT_EQ(pr.size_fields, (int)img.entityfields);

    ASSERT_EQ(numstatements, (int)img.statements.size() + 1);
    EXPECT_EQ(statements[s.jump].op, OP_GOTO);
    EXPECT_EQ((int)statements[s.jump].a.ofs, -2);
    EXPECT_EQ(statements[s.store].a.ofs, 0xFFF0u);
    EXPECT_EQ(statements[s.store].b.ofs, 30u);
    const KETL_statement &last = statements[numstatements - 1];
    EXPECT_TRUE(!last.op && !last.a.ofs && !last.b.ofs && !last.c.ofs && !last.a.sym);

    ASSERT_EQ(numfunctions, (int)img.functions.size());
    EXPECT_EQ(functions[1].code, -1);
    EXPECT_EQ(functions[1].builtin, 5);
    EXPECT_STREQ(functions[1].name, "print");
    EXPECT_STREQ(functions[1].file, "test.qc");
    EXPECT_EQ(functions[s.loopfn].code, (int)s.store);
    EXPECT_EQ(functions[s.loopfn].builtin, 0);
    EXPECT_TRUE(functions[s.loopfn].merged && functions[s.loopfn].privatelocals);

    const unsigned assumed = DEFF_USED | DEFF_ASSUMED | DEFF_INITIALISED;
    KETL_def *health = Find("health");
    ASSERT_NE(health, nullptr);
    EXPECT_EQ(health->type, type_float);
    EXPECT_EQ(health->flags & (assumed | DEFF_SAVED), assumed | DEFF_SAVED);
    EXPECT_EQ(health->symboldata[0], ProgsBuilder::Bits(3.0f));
    KETL_def *together = Find("together");
    ASSERT_NE(together, nullptr);
    EXPECT_EQ(together->type, type_float);
    EXPECT_TRUE(together->flags & DEFF_SHARED);

    KETL_def *spot = Find("spot");
    ASSERT_NE(spot, nullptr);
    EXPECT_EQ(spot->type, type_vector);
    EXPECT_EQ(CountNamed("spot_y"), 1);
    ASSERT_NE(Find("spot_y"), nullptr);
    EXPECT_EQ(Find("spot_y")->symboldata[0], ProgsBuilder::Bits(2.0f));

    KETL_def *frame = Find("frame");
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->type->type, ev_field);
    EXPECT_EQ(frame->type->aux_type, type_float);
    EXPECT_TRUE(frame->constant);

    KETL_def *loop = Find("loop");
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->symboldata[0], s.loopfn);
}

TEST_F(MergeTest, StringOffsetsOutsideTheTableReadAsEmpty) {
    Sample s;
    ASSERT_FALSE(Import(s.b.Bytes()).fatal);
    EXPECT_EQ(KETL_MergeValidateString(-1), 0);
    EXPECT_EQ(KETL_MergeValidateString(strofs), 0);
    EXPECT_EQ(KETL_MergeValidateString(strofs - 1), strofs - 1);
}

TEST_F(MergeTest, ImportIntoAStartedCompileIsRefused) {
    Sample s;
    Begin("f");
    ketltest::Outcome o = Import(s.b.Bytes());
    EXPECT_TRUE(o.fatal);
    EXPECT_NE(o.err.find("#merge used too late. It must be used before any other definitions."), std::string::npos)
        << o.err;
}

// The merged program written out again keeps the image's code, function
// records and globals where they were.
TEST_F(MergeTest, WrittenBackTheImageIsKept) {
    Sample s;
    std::string bytes = s.b.Bytes(ProgsBuilder::Form::V7);
    progstest::Image before = progstest::ReadProgs(bytes);
    ASSERT_FALSE(Import(bytes).fatal);
    Global(type_void, "end_sys_fields");
    ketltest::Outcome o = Write();
    ASSERT_EQ(written, 1) << o.err;
    progstest::Image after = Image();
    ASSERT_EQ(after.error, "");
    ASSERT_GE(after.statements.size(), before.statements.size());
    for (size_t i = 0; i < before.statements.size(); i++) {
        EXPECT_EQ(after.statements[i].op, before.statements[i].op) << i;
        // The writer may pick wider records: a word offset stays, a jump
        // keeps its signed distance.
        if (before.statements[i].op == OP_GOTO)
            EXPECT_EQ(progstest::Statement::Jump(after.statements[i].a, after.wide),
                      progstest::Statement::Jump(before.statements[i].a, false))
                << i;
        else
            EXPECT_EQ(after.statements[i].a, before.statements[i].a) << i;
    }
    ASSERT_EQ(after.functions.size(), before.functions.size());
    EXPECT_EQ(after.functions[1].first_statement, -5);
    ASSERT_GE(after.globals.size(), before.globals.size());
    for (size_t i = 28; i < before.globals.size(); i++) EXPECT_EQ(after.globals[i], before.globals[i]) << i;
}

// A bounds check's limits are word counts, not jump distances: a limit past
// 32767 stays unsigned on import and in wider records written back.
TEST_F(MergeTest, BoundCheckLimitsStayUnsigned) {
    ProgsBuilder b;
    b.Function("check");
    uint32_t row = b.Op(OP_BOUNDCHECK, 30, 40000, 2);
    b.Op(OP_DONE);
    std::string bytes = b.Bytes(ProgsBuilder::Form::V7);
    ASSERT_FALSE(Import(bytes).fatal);
    ASSERT_EQ(statements[row].op, OP_BOUNDCHECK);
    EXPECT_EQ(statements[row].a.ofs, 30u);
    EXPECT_EQ(statements[row].b.ofs, 40000u);
    EXPECT_EQ(statements[row].c.ofs, 2u);
    Global(type_void, "end_sys_fields");
    ketltest::Outcome o = Write();
    ASSERT_EQ(written, 1) << o.err;
    progstest::Image after = Image();
    ASSERT_EQ(after.error, "");
    ASSERT_GT(after.statements.size(), (size_t)row);
    EXPECT_EQ(after.statements[row].b, 40000u);
    EXPECT_EQ(after.statements[row].c, 2u);
}

}  // namespace
