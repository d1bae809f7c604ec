// Declarators: pointers, parenthesised declarators, parameter lists, class
// qualifiers, the consistency warnings, the statement's end, typedefs and
// array dimensions (the sizes counted from initialisers included).
#include <gtest/gtest.h>

#include <string>

#include "declfixture.h"

namespace {

using ketltest::DeclTest;

// Feeds short declaration texts to the parser, then checks the diagnostics and the definitions and
// types left behind. Compile parses at global scope and CompileLocal inside a body; each returns
// an outcome whose err is compared in full in nearly all cases, so an expected "" also rules out
// stray warnings. Global and Local then fetch definitions by name for a look at type, constant,
// flags and arraysize. Switches such as flag_qcfuncs and autoprototype are globals read while
// parsing, so a test sets them before the Compile they are meant for.
bool Has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

class DeclaratorsTest : public DeclTest {};

TEST_F(DeclaratorsTest, EachDeclaratorStartsFromTheBaseType) {
    flag_qcfuncs = 0;
    auto o = Compile("float a, *b, **c;");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(Global("a")->type, type_float);
    // aux_type leads one level inwards: from a pointer to what it points at, from a function to
    // its return type. So c, declared with two stars, is a pointer whose aux_type is again a
    // pointer.
    EXPECT_EQ(Global("b")->type->type, ev_pointer);
    EXPECT_EQ(Global("b")->type->aux_type, type_float);
    EXPECT_EQ(Global("c")->type->aux_type->type, ev_pointer);
}

TEST_F(DeclaratorsTest, FunctionSyntaxes) {
    // QuakeC: the list follows the type; C: the name.
    auto o = Compile("void(float a, vector b) qc; float c(float x, ...);");
    EXPECT_EQ(o.err, "");
    KETL_def *qc = Global("qc"), *c = Global("c");
    ASSERT_EQ(qc->type->type, ev_function);
    EXPECT_EQ(qc->type->num_parms, 2);
    // A function declared without "var" is a constant. The function variable fp in the next test
    // has the same kind of type but constant 0.
    EXPECT_EQ(qc->constant, 1);
    ASSERT_EQ(c->type->type, ev_function);
    EXPECT_EQ(c->type->aux_type, type_float);
    EXPECT_TRUE(c->type->flags & TYPEFL_VARARGS);
    // pr_parm_names is shared by the parameter lists and shows the one read last: "x" from c, not
    // "a" from qc. Read it before another Compile replaces it.
    EXPECT_STREQ(pr_parm_names[0], "x");

    flag_qcfuncs = 0;
    // Turning flag_qcfuncs off does not take the QuakeC form away: a list behind the type still
    // makes qc2 a function.
    o = Compile("void(float a) qc2; void cfn(float a);");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(Global("qc2")->type->type, ev_function);
    EXPECT_EQ(Global("cfn")->type->num_parms, 1);
    // A function declarator's ";" may be left out.
    EXPECT_EQ(Compile("void() f1 void() f2;").err, "");
    EXPECT_NE(Global("f2"), nullptr);
}

TEST_F(DeclaratorsTest, ParenthesisedDeclarators) {
    flag_qcfuncs = 0;
    auto o = Compile("void (*fp)(float); void (**fpp)(float); float (*fa[])(float);");
    EXPECT_EQ(o.err, "");
    KETL_def *fp = Global("fp");
    ASSERT_EQ(fp->type->type, ev_function);   // one "*": a function-typed variable
    EXPECT_EQ(fp->constant, 0);
    // The first star only marks a function variable, so it takes a second one to get a real
    // pointer: fpp is a pointer to a function, one level deeper than fp.
    EXPECT_EQ(Global("fpp")->type->type, ev_pointer);
    EXPECT_EQ(Global("fpp")->type->aux_type->type, ev_function);
    // An arraysize of -1 stands for an array whose size is not known, here because fa has empty
    // brackets and no initialiser.
    EXPECT_EQ(Global("fa")->arraysize, -1);
    o = Compile("float (*bad)(;");
    EXPECT_EQ(o.err, "test.qc:1: error: expected ), found ;\n");
}

TEST_F(DeclaratorsTest, FunctionReturningFunctionWarnsOnce) {
    // The base type is already void(float), so each name's own list makes a function that returns
    // a function. Both mk and mk2 qualify, yet the exact compare allows one warning for the whole
    // statement.
    auto o = Compile("void(float) mk(float), mk2(float);");
    EXPECT_EQ(o.err, "test.qc:1: warning: Function returning function. Is this what you meant? (suggestion: use "
                     "typedefs)\n");
    KETL_def *mk = Global("mk");
    ASSERT_EQ(mk->type->type, ev_function);
    EXPECT_EQ(mk->type->aux_type->type, ev_function);
}

TEST_F(DeclaratorsTest, CPrototypeInsideABodyDeclaresAGlobal) {
    flag_qcfuncs = 0;
    auto o = CompileLocal("void helper(float x);");
    EXPECT_EQ(o.err, "");
    // The prototype must not become a local of the surrounding body, otherwise calls to helper
    // would refer to a variable there instead of the program's function.
    EXPECT_EQ(Local("helper"), nullptr);
    KETL_def *helper = Global("helper");
    ASSERT_NE(helper, nullptr);
    EXPECT_EQ(helper->constant, 1);
    EXPECT_FALSE(helper->flags & DEFF_ISEXTERN);   // defined elsewhere in the program
}

TEST_F(DeclaratorsTest, ClassQualifiers) {
    // The types are registered by hand and without members, so player::speed and st::y can't be
    // found in them. The kind of type decides how hard that is judged: a warning for the entity
    // class, an error for the struct. The definition is made in both cases, under its full
    // qualified name.
    KETL_type *player = KETL_PR_NewType("player", ev_entity, 1);
    player->parentclass = type_entity;
    KETL_PR_NewType("st", ev_struct, 1);
    auto o = Compile("float player::speed;");
    EXPECT_EQ(o.err, "test.qc:1: warning Z335: player::speed is not part of class player\n");
    KETL_def *speed = Global("player::speed");
    ASSERT_NE(speed, nullptr);
    EXPECT_EQ(speed->type, type_float);

    o = Compile("float st::y;");
    EXPECT_EQ(o.err, "test.qc:1: error: st::y is not part of class st\n");   // counted, then made
    EXPECT_NE(Global("st::y"), nullptr);

    // A method of a struct takes the hidden "this".
    KETL_type *withmethod = KETL_PR_NewType("sm", ev_struct, 1);
    // The type keeps a pointer to this member record, so it is taken from the compiler's hunk and
    // not from the test's stack.
    KETL_param *method = (KETL_param *)ketlHunkAlloc(sizeof(KETL_param));
    *method = KETL_param{type_function, nullsref, 2, 0, 0, 0, 0, "run"};
    withmethod->params = method;
    withmethod->num_parms = 1;
    o = Compile("float sm::run(float x);");
    EXPECT_EQ(o.err, "test.qc:1: error: sm::run is not part of class sm\n");
    KETL_type *run = Global("sm::run")->type;
    // One parameter is written, two are counted: "this" is put in front as a pointer to the
    // struct, which moves x to index 1.
    ASSERT_EQ(run->num_parms, 2);
    EXPECT_STREQ(run->params[0].paramname, "this");
    EXPECT_EQ(run->params[0].type->aux_type, withmethod);

    // An unknown name and a basic type such as float end in the same error. Its text closes with
    // an empty line, which the exact compare includes.
    o = Compile("float nosuch::x;");
    EXPECT_EQ(o.err, "test.qc:1: error: nosuch is not a class\n\n");
    o = Compile("float float::x;");
    EXPECT_EQ(o.err, "test.qc:1: error: float is not a class\n\n");

    // A constructor-style member names the class twice and no type.
    o = Compile("player::player(); player::other();");
    EXPECT_EQ(o.err, "test.qc:1: warning Z335: player::player is not part of class player\n"
                     "test.qc:1: error: no type specified for player::other. this is only allowed for constructors\n"
                     "test.qc:1: warning Z335: player::other is not part of class player\n");
    ASSERT_NE(Global("player::player"), nullptr);
    EXPECT_EQ(Global("player::player")->type->aux_type, type_void);
}

TEST_F(DeclaratorsTest, ConsistencyWarnings) {
    struct Case {
        const char *text;
        const char *warning;
    } cases[] = {
        {"extern static void() f1;", "Conflicting storage classes."},
        {"const var float f2;", "Conflicting constness."},
        {"wrap float f3;", "function modifier on non-function."},
        {"weak float f4;", "function modifier on non-function."},
        {"inline float f5;", "function modifier on non-function."},
    };
    for (const Case &c : cases) {
        auto o = Compile(c.text);
        // Only the category and the message are looked for, so position and further output may
        // vary. The source text is printed on failure to tell which row of the table broke.
        EXPECT_TRUE(Has(o.err, std::string("warning unimplemented: ") + c.warning)) << c.text << "\n" << o.err;
    }
    // The counterpart to the table: "static" and "const" answer different questions, so together
    // they must stay silent.
    EXPECT_EQ(Compile("static const float ok;").err, "");
}

TEST_F(DeclaratorsTest, StatementEnds) {
    // The second "float" can't continue the first definition, so the parser warns, ends x there
    // and still defines y.
    auto o = Compile("float x float y;");
    EXPECT_EQ(o.err, "test.qc:1: warning: Missing semicolon at end of definition\n");
    EXPECT_NE(Global("y"), nullptr);
    EXPECT_EQ(Compile("typedef float;").err, "test.qc:1: warning: typedef defines no types\n");
    EXPECT_EQ(Compile("float;").err, "");

    // The comment right behind the ";" documents the definition.
    Compile("float documented; // the doc\nfloat plain;\n");
    ASSERT_NE(KETL_DefExtra(Global("documented")).comment, nullptr);
    EXPECT_STREQ(KETL_DefExtra(Global("documented")).comment, "the doc");
    // The comment belongs to the definition before it on the same line and must not be carried
    // over to the next one.
    EXPECT_EQ(KETL_DefExtra(Global("plain")).comment, nullptr);
}

TEST_F(DeclaratorsTest, FieldOfANamelessStructDeclaresItsMembers) {
    KETL_type *pos = KETL_PR_NewType("pos", ev_struct, 1);
    KETL_param *members = (KETL_param *)ketlHunkAlloc(2 * sizeof(KETL_param));
    members[0] = KETL_param{type_float, nullsref, 0, 0, 0, 0, 0, "px"};
    members[1] = KETL_param{type_vector, nullsref, 0, 0, 1, 0, 0, "pv"};
    pos->params = members;
    pos->num_parms = 2;
    // The size is in words: one for the float px and three for the vector pv, which therefore
    // starts at word 1.
    pos->size = 4;
    // Taken before Compile, which hands out field space and moves this counter. If it stood at 10,
    // px would get offset 10 and pv 11.
    int fields = pr.size_fields;
    auto o = Compile(".pos;");
    EXPECT_EQ(o.err, "");
    ASSERT_NE(Global("px"), nullptr);
    EXPECT_EQ(Global("px")->symboldata[0], (uint32_t)fields);
    EXPECT_EQ(Global("pv")->symboldata[0], (uint32_t)fields + 1);
}

TEST_F(DeclaratorsTest, Typedefs) {
    // Repeating a typedef with the same type is accepted in silence; only the change to vector is
    // an error, and vec_t goes on meaning float afterwards.
    auto o = Compile("typedef float vec_t; vec_t a; typedef float vec_t; typedef vector vec_t;");
    EXPECT_EQ(o.err, "test.qc:1: error: Cannot redeclare typedef vec_t from float to vector\n");
    EXPECT_EQ(Global("a")->type, type_float);
    EXPECT_EQ(KETL_TypeForName("vec_t"), type_float);
    EXPECT_EQ(Global("vec_t"), nullptr);   // a typedef makes no definition

    o = Compile("typedef noref float t2;");
    EXPECT_EQ(o.err, "test.qc:1: error: bad combination of modifiers with typedef (defining t2)\n");
    defaultnoref = 1;
    EXPECT_EQ(Compile("typedef float t3;").err, "");   // the pragma's default is no modifier of the typedef
    // While noref is the default, writing it out is accepted too, although the same words failed
    // for t2 with the default off.
    EXPECT_EQ(Compile("typedef noref float t3b;").err, "");
    defaultnoref = 0;

    // A typedef inside a body belongs to it.
    o = CompileLocal("typedef float local_t; local_t l;");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(Local("l")->type, type_float);
    // Leaves the body by hand, so the lookup below runs at global scope, where local_t must be
    // unknown.
    pr_scope = nullptr;
    EXPECT_EQ(KETL_TypeForName("local_t"), nullptr);

    o = Compile("typedef float open_t[];");
    EXPECT_EQ(o.err, "test.qc:1: error: unsupported typedefed array (defining open_t[])\n");
    // After the error the name is still registered, as a pointer, so later uses of open_t find a
    // type.
    EXPECT_EQ(KETL_TypeForName("open_t")->type, ev_pointer);
}

class ArraySizesTest : public DeclTest {
protected:
    // Initialisers are read past while prototypes are collected, so that
    // only the sizes counted from them are seen.
    void SetUp() override {
        DeclTest::SetUp();
        // Set after the base class has done its own setup and cleared before its teardown. The
        // switch is global and would otherwise carry over into other tests.
        autoprototype = 1;
    }
    void TearDown() override {
        autoprototype = 0;
        DeclTest::TearDown();
    }
};

TEST_F(ArraySizesTest, UnsizedArraysTakeTheirInitialisersSize) {
    auto o = Compile("float three[] = {1, 2, 3,};\n"
                     "float one[] = {};\n"
                     "float nested[] = {{1, 2}, {3}, [4, 5]};\n"
                     "string word[] = \"hello\";\n"
                     "float open[];\n"
                     "float after = 1;");
    EXPECT_EQ(o.err, "");
    // Entries are counted at the outermost level only. The trailing comma in three adds nothing,
    // nested has three groups although they hold five numbers, and empty braces still give one
    // element. "hello" gives 6: five letters and the terminator.
    EXPECT_EQ(Global("three")->arraysize, 3);
    EXPECT_EQ(Global("one")->arraysize, 1);
    EXPECT_EQ(Global("nested")->arraysize, 3);
    EXPECT_EQ(Global("word")->arraysize, 6);
    EXPECT_EQ(Global("open")->arraysize, -1);
    // deftail is the last element's definition, so its index is one below the size: 3 elements end
    // at three[2].
    EXPECT_STREQ(Global("three")->deftail->name, "three[2]");
    EXPECT_NE(Global("after"), nullptr);   // reading went on after each "="

    // The closing brace never comes. Counting must stop at the end of the text and name the array
    // it was reading.
    o = Compile("float cut[] = {1, 2");
    EXPECT_EQ(o.err, "test.qc:1: error: EOF inside definition of cut\n");
}

}  // namespace
