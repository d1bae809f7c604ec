// Definitions: arrays and their dimensions, field offsets, constness
// across declarations, shared, extern and static definitions, storage
// reserved at run time, skipped initialisers and the field alias syntax.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "declfixture.h"

namespace {

using ketltest::DeclTest;
using ketltest::LexEnv;

// Compiles definitions and checks what they leave in the symbol tables, the field space and the
// statement lists. Definitions outlive a single parse, so several tests declare a name in one call
// and redeclare it in the next, and the order of those calls matters. ParseAs does the same under
// a chosen file name, for rules that depend on where a name was first defined. Tests of generated
// code note the statement count first and then inspect only what was added after it.
bool Has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

class DefinitionsTest : public DeclTest {
protected:
    // Parses text as declarations of the file `file` of the current unit.
    ketltest::Outcome ParseAs(const char *file, const std::string &text) {
        char *buffer = Text(text);
        // Work that can report an error runs inside Run, which turns it into the Outcome. s_filen
        // is set before the lexer starts so that positions carry this file's name, and the loop
        // repeats because one ParseDefs call need not use up the text.
        return Run([&] {
            s_filen = file;
            LexEnv::Start(buffer);
            while (pr_token_type != tt_eof) KETL_PR_ParseDefs(nullptr, 0);
        });
    }
};

TEST_F(DefinitionsTest, ArraysAndTheirDimensions) {
    int fields = pr.size_fields;
    auto o = Compile("float a[4]; vector va[2]; float m[4][3]; .float fa[2]; float e[0]; float folded[2 * 3];");
    EXPECT_EQ(o.err, "");
    KETL_def *a = Global("a");
    EXPECT_EQ(a->arraysize, 4);
    EXPECT_EQ(a->type, type_float);
    EXPECT_STREQ(a->deftail->name, "a[3]");
    EXPECT_EQ(Global("va")->arraysize, 2);
    KETL_def *m = Global("m");
    // Only the outer dimension becomes the arraysize. The inner one is wrapped in a union of 3
    // words, so m is 4 elements of 3 words, 12 in all.
    EXPECT_EQ(m->arraysize, 4);
    ASSERT_EQ(m->type->type, ev_union);   // an array of 3 floats
    EXPECT_EQ(m->type->size, 3);
    EXPECT_EQ(m->type->params[0].arraysize, 3);
    KETL_def *fa = Global("fa");
    // Each element of a field array gets its own offset, one after the other: with size_fields at
    // 10, fa[0] is 10 and fa[1] is 11.
    EXPECT_EQ(fa->symboldata[0], (uint32_t)fields);
    EXPECT_EQ(fa->symboldata[1], (uint32_t)fields + 1);
    EXPECT_EQ(Global("e")->arraysize, -1);   // no storage of its own
    EXPECT_EQ(Global("folded")->arraysize, 6);

    // self is a variable, and at global scope nothing could work out a size at run time, so the
    // length has to be a constant.
    o = Compile("entity self; float nc[self];");
    EXPECT_EQ(o.err, "test.qc:1: error: Array length is not a constant\n");
    o = Compile("float neg[-2];");
    EXPECT_EQ(o.err, "test.qc:1: error: cannot cope with negative-sized arrays\n");
    // 65536 * 65536 is 2 to the power of 32, which wraps to 0 in 32 bits. The product must be
    // caught as too large and not pass as an empty array.
    o = Compile("float big[65536][65536];");
    EXPECT_EQ(o.err, "test.qc:1: error: array too large\n");
}

TEST_F(DefinitionsTest, ArrayParametersAndArrayTypedefs) {
    auto o = Compile("typedef float v3[3]; v3 tv; void(int a[4]) qcform; void(v3 t) typedparm;");
    EXPECT_EQ(o.err, "");
    KETL_def *tv = Global("tv");
    ASSERT_EQ(tv->type->type, ev_union);
    EXPECT_STREQ(tv->type->name, "v3");
    EXPECT_EQ(tv->type->size, 3);
    KETL_type *qc = Global("qcform")->type;
    EXPECT_EQ(qc->params[0].type, type_integer);   // under QuakeC syntax an int with 4 elements
    EXPECT_EQ(qc->params[0].arraysize, 4);

    flag_qcfuncs = 0;
    o = Compile("void cform(int a[4]); void ctyped(v3 t);");
    EXPECT_EQ(o.err, "");
    KETL_type *c = Global("cform")->type;
    ASSERT_EQ(c->params[0].type->type, ev_pointer);   // in C a pointer
    EXPECT_EQ(c->params[0].type->aux_type, type_integer);
    KETL_type *typed = Global("ctyped")->type;
    // The typedef hides an array, yet in C the parameter still decays: it points to float, the
    // element type, and not to the v3 union.
    ASSERT_EQ(typed->params[0].type->type, ev_pointer);
    EXPECT_EQ(typed->params[0].type->aux_type, type_float);

    // A parameter is stricter than a variable here: "float e[0]" is accepted as a definition in
    // the test above.
    o = Compile("void zero(float a[0]);");
    EXPECT_EQ(o.err, "test.qc:1: error: cannot cope with 0-sized arrays\n");
    std::string many = "void deep(float a";
    // Each dimension is 1, so the total size stays 1 and the size limit can't trigger first; only
    // the number of dimensions is at fault.
    for (int i = 0; i < 65; i++) many += "[1]";
    o = Compile(many + ");");
    EXPECT_EQ(o.err, "test.qc:1: error: too many dimensions\n");
}

TEST_F(DefinitionsTest, FieldsGetTheirOffsetsOnce) {
    int fields = pr.size_fields;
    auto o = Compile(".float a; .vector b; .float a; var .float c;");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(Global("a")->symboldata[0], (uint32_t)fields);
    EXPECT_EQ(Global("b")->symboldata[0], (uint32_t)fields + 1);
    EXPECT_EQ(Global("c")->constant, 0);   // a variable holding a field, no declaration of one
    // The float takes one word and the vector three. Declaring a again reuses its offset and c
    // reserves no field, so four declarations add just 4.
    EXPECT_EQ(pr.size_fields, fields + 4);

    // A field whose words do not run on from the first is reported.
    KETL_def *b = Global("b");
    // Tampers with the finished definition: it is marked as not initialised and its third word no
    // longer follows the first two. A vector field needs offsets n, n + 1, n + 2, and the 99
    // breaks that run.
    b->flags &= ~(uint32_t)DEFF_INITIALISED;
    b->symboldata[2] = 99;
    o = Compile(".vector b;");
    EXPECT_EQ(o.err, "test.qc:1: warning: Inconsistant field def:\n"
                     "test.qc:1:    const .vector b is defined here\n");
}

TEST_F(DefinitionsTest, ConstnessAcrossDeclarations) {
    // A plain function declaration counts as const, so it is "var" that changes f, while for k it
    // is the missing "const". The first declaration wins: k stays constant.
    auto o = Compile("const float k; float k;\n"
                     "void() f; var void() f;\n");
    EXPECT_EQ(o.err, "test.qc:1: warning Z329: Redeclaration of k changes const.\n"
                     "test.qc:1:    const float k is defined here\n"
                     "test.qc:2: warning Z329: Redeclaration of f changes const.\n"
                     "test.qc:2:    const void() f is defined here\n");
    EXPECT_EQ(Global("k")->constant, 1);
}

TEST_F(DefinitionsTest, SharedExternAndStatic) {
    auto o = Compile("shared float s; extern void() engine;");
    EXPECT_EQ(o.err, "");
    // Comparing the masked value with the whole mask demands all three flags at once. A shared
    // value counts as initialised without having been given a value, as does the extern function
    // below.
    EXPECT_EQ(Global("s")->flags & (DEFF_SHARED | DEFF_TRANSLATABLE | DEFF_INITIALISED),
              (uint32_t)(DEFF_SHARED | DEFF_TRANSLATABLE | DEFF_INITIALISED));
    EXPECT_EQ(Global("engine")->flags & (DEFF_ISEXTERN | DEFF_INITIALISED),
              (uint32_t)(DEFF_ISEXTERN | DEFF_INITIALISED));
    o = Compile("shared float s2 = 5;");
    EXPECT_EQ(o.err, "test.qc:1: error: shared values may not be assigned an initial value\n");

    // A definition of an included file may not become static in another.
    o = ParseAs("inc.qc", "float gv;");
    EXPECT_EQ(o.err, "");
    o = ParseAs("main.qc", "static float gv;");
    EXPECT_EQ(o.err, "main.qc:1: error: can't redefine non-static as static\ninc.qc:1:    float gv is defined here\n");
    // gv still exists from the first parse. The same "static" that failed from main.qc is accepted
    // from inc.qc, the file that defined it, and the existing definition turns static.
    o = ParseAs("inc.qc", "static float gv;");
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(Global("gv")->flags & DEFF_ISSTATIC);
}

TEST_F(DefinitionsTest, Accumulation) {
    // "accumulate" is a keyword only while this switch is on, so it has to be set before the first
    // Compile.
    keyword_accumulate = 1;
    auto o = Compile("accumulate float x;");
    EXPECT_TRUE(Has(o.err, "error: accumulate applies only to functions, not x")) << o.err;
    o = Compile("extern void() done; accumulate void() done;");
    // Coming late to accumulate earns a warning but still takes effect. A function that starts out
    // with it, like later, is silent.
    EXPECT_EQ(o.err, "test.qc:1: warning Z321: done redeclared to accumulate after initial declaration\n");
    EXPECT_TRUE(Global("done")->flags & DEFF_ACCUMULATE);
    o = Compile("accumulate void() later;");
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(Global("later")->flags & DEFF_ACCUMULATE);
}

TEST_F(DefinitionsTest, InitialisersSkipped) {
    autoprototype = 1;
    // Each initialiser hides something that could end the skipping too early: the comma in f(2,
    // 3), semicolons inside braces, the [1, 2] in front of a body. The comma before y is a real
    // separator, and z at the end shows that parsing got back in step.
    auto o = Compile("float x = 1 + f(2, 3), y = 2; void() fn = { a; b; }; void() st = [1, 2] { c; };\n"
                     "string t = _(\"hi\"); void() b = #5; weak wrap void() w = { x; }; float z;");
    // Reset before the checks, because a failing ASSERT returns from the test at once and would
    // leave the switch on.
    autoprototype = 0;
    EXPECT_EQ(o.err, "");
    for (const char *n : {"x", "y", "fn", "st", "t", "b", "z"}) {
        ASSERT_NE(Global(n), nullptr) << n;
        // The names are known but not marked as initialised, since their values were only read
        // past.
        EXPECT_FALSE(Global(n)->flags & DEFF_INITIALISED) << n;
    }
    EXPECT_TRUE(Global("w")->flags & DEFF_NOREF);   // a weak wrapper may stay unreferenced

    // Stripped and weak values are skipped in a real pass too.
    o = Compile("strip float sz = 5; extern void() we; weak void() we = { x; }; weak wrap void() ww = { y; };");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(Global("sz")->flags & (DEFF_USED | DEFF_NOREF), (uint32_t)(DEFF_USED | DEFF_NOREF));
    EXPECT_TRUE(Global("ww")->flags & DEFF_NOREF);
}

TEST_F(DefinitionsTest, AutoStorage) {
    keyword_auto = 1;
    auto o = Compile("auto float a;");
    EXPECT_EQ(o.err, "test.qc:1: error: memalloc not yet defined, cannot define __auto a at global scope\n");

    // Where the target has neither STORE_P nor STORE_I the pointer can't be stored.
    o = Compile("noref void(int n) memalloc; auto vector b;");
    EXPECT_TRUE(Has(o.err, "error: Opcode \"=|STORE_I\" not valid for target")) << o.err;

    // Otherwise the size goes to the allocator and its result to the pointer.
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    // Noted after the failed attempts, so statements they may have left behind don't count.
    int first = numinitstatements;
    o = Compile("auto vector b3;");
    EXPECT_EQ(o.err, "");
    KETL_def *b = Global("b3");
    ASSERT_EQ(b->type->type, ev_pointer);
    EXPECT_EQ(b->type->aux_type, type_vector);
    EXPECT_TRUE(b->flags & DEFF_ARRAYPOINTER);
    ASSERT_EQ(numinitstatements, first + 2);   // the call with the byte count, the pointer stored
    EXPECT_EQ(initstatements[first].op, OP_CALL1H);
    // The allocator is given bytes: a vector has 3 words of 4 bytes, hence 12.
    EXPECT_EQ(*KETL_SRef_EvalConst(initstatements[first].b), 12u);
    EXPECT_EQ(initstatements[first + 1].op, OP_STORE_P);
    EXPECT_EQ(initstatements[first + 1].b.sym, b);

    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    int at = numstatements;
    o = CompileLocal("auto float c[4];");
    EXPECT_EQ(o.err, "");
    ASSERT_EQ(numstatements, at + 1);
    EXPECT_EQ(statements[at].op, OP_PUSH);   // storage on the stack
    // Unlike the allocator, OP_PUSH counts words: 4 floats are 4, not 16. One statement is enough,
    // with no call to memalloc.
    EXPECT_EQ(*KETL_SRef_EvalConst(statements[at].a), 4u);
}

TEST_F(DefinitionsTest, LocalArraysSizedAtRunTime) {
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    flag_qcfuncs = 0;
    int first = numstatements;
    auto o = CompileLocal("float n; float dyn[n]; vector vec[2]; static float fixed[3];");
    EXPECT_EQ(o.err, "");
    KETL_def *dyn = Local("dyn");
    ASSERT_NE(dyn, nullptr);
    ASSERT_EQ(dyn->type->type, ev_pointer);
    EXPECT_EQ(dyn->type->aux_type, type_float);
    // A constant size gives a pointer to an array of that size.
    KETL_def *vec = Local("vec");
    ASSERT_EQ(vec->type->type, ev_pointer);
    // The pointed-to type covers the whole array: 2 vectors of 3 words make 6. For dyn the length
    // is unknown until run time, so its pointer goes to a single float.
    EXPECT_EQ(vec->type->aux_type->size, 6);
    EXPECT_TRUE(vec->flags & DEFF_ARRAYPOINTER);
    EXPECT_EQ(Local("fixed")->arraysize, 3);
    int pushes = 0;
    for (int i = first; i < numstatements; i++) pushes += statements[i].op == OP_PUSH;
    // One push for dyn and one for vec. The static array keeps ordinary storage and must not add a
    // third.
    EXPECT_EQ(pushes, 2);

    // Bytes of sub-word elements are rounded up to whole words at run time.
    keyword_short = 1;
    first = numstatements;
    o = CompileLocal("int count; short halves[count];");
    EXPECT_EQ(o.err, "");
    std::vector<int> ops;
    for (int i = first; i < numstatements; i++) ops.push_back(statements[i].op);
    // Multiply to bytes, add, divide to words, then push. With count at 3, 2-byte shorts need 6
    // bytes; adding 3 gives 9, and dividing by 4 gives 2 words, where plain division would give 1.
    // Only the opcodes and their order are compared, not the operands.
    EXPECT_EQ(ops, (std::vector<int>{OP_MUL_I, OP_ADD_I, OP_DIV_I, OP_PUSH}));
}

TEST_F(DefinitionsTest, TheFieldAliasSyntaxOfDecompiledSources) {
    auto o = Compile(".float health alias hp;");
    // Looks for the message inside the output instead of comparing all of it, so the position in
    // front and anything reported afterwards are left open.
    EXPECT_TRUE(Has(o.err, "error: ZARNKETL does not support this variant of decompiled hexenc\nPlease obtain the "
                           "original version released by Raven Software instead.\n"))
        << o.err;
}

}  // namespace
