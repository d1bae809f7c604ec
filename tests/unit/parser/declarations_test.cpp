// Declaration statements: their head (leading semicolons, modifiers,
// attributes, extern blocks, the Reacc blocks and functions) and the
// recovery from bad declarations.
#include <gtest/gtest.h>

#include <string>

#include "declfixture.h"

namespace {

using ketltest::DeclTest;

// Used where a test cares about one message and not about its position or about others around it.
// The tests that compare the whole of o.err also prove that nothing else was reported.
bool Has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// Compile parses the text at global scope and CompileLocal inside a body of a function fn;
// definitions are then looked up with Global and Local. Definitions last from one Compile to the
// next within a test, so later texts can refer to earlier names. After Compile, result is 1 for a
// unit without errors and 0 for one with them.
class DeclarationsTest : public DeclTest {};

TEST_F(DeclarationsTest, GlobalsOfEveryBasicType) {
    // Taken before compiling, because field offsets are handed out from the current size on and
    // the checks below are relative to it.
    int fields = pr.size_fields;
    auto o = Compile("float f; vector v; string s; entity e; int i; unsigned u; __int64 l; __double d;\n"
                     ".float fl; .vector fv; void() fn; float *p;");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(result, 1);
    struct Case {
        const char *name;
        int kind;
    } cases[] = {{"f", ev_float},   {"v", ev_vector}, {"s", ev_string}, {"e", ev_entity},
                 {"i", ev_integer}, {"u", ev_uint},   {"l", ev_int64},  {"d", ev_double},
                 {"fl", ev_field},  {"fv", ev_field}, {"fn", ev_function}, {"p", ev_pointer}};
    // For the fields only the outer type is compared: fl and fv are both ev_field, whatever type
    // the field holds.
    for (const Case &c : cases) {
        KETL_def *d = Global(c.name);
        ASSERT_NE(d, nullptr) << c.name;
        EXPECT_EQ(d->type->type, c.kind) << c.name;
        EXPECT_EQ(d->scope, nullptr);
    }
    EXPECT_TRUE(Global("f")->flags & DEFF_SAVED);
    EXPECT_EQ(Global("f")->constant, 0);
    // Declaring a vector also defines a name for each of its components.
    EXPECT_NE(Global("v_y"), nullptr);

    // Fields and functions at global scope are constants; fields get their
    // entity offsets at once, one per word.
    KETL_def *fl = Global("fl"), *fv = Global("fv");
    EXPECT_EQ(fl->constant, 1);
    EXPECT_TRUE(fl->flags & DEFF_INITIALISED);
    EXPECT_EQ(fl->symboldata[0], (uint32_t)fields);
    EXPECT_EQ(fv->symboldata[0], (uint32_t)fields + 1);
    EXPECT_EQ(fv->symboldata[2], (uint32_t)fields + 3);
    EXPECT_EQ(Global("fv_z")->symboldata[0], (uint32_t)fields + 3);
    // A float takes one word and a vector three. If size_fields was 10, fl is at 10, fv at 11 to
    // 13, and the size ends at 14.
    EXPECT_EQ(pr.size_fields, fields + 4);
    EXPECT_EQ(Global("fn")->constant, 1);
    // A function without a body is constant but has no value yet, so it stays open for a later
    // definition.
    EXPECT_FALSE(Global("fn")->flags & DEFF_INITIALISED);
}

TEST_F(DeclarationsTest, LeadingSemicolonsAndEmptyUnits) {
    // Stray semicolons are no declarations, and a unit of nothing else still succeeds.
    EXPECT_EQ(Compile(";;;").err, "");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Compile(";; float x;; ;").err, "");
    EXPECT_NE(Global("x"), nullptr);
}

TEST_F(DeclarationsTest, ModifiersAndTheirFlags) {
    // These three words are modifiers only while their switches are on, so they are turned on
    // before the text is parsed.
    keyword_used = keyword_unused = keyword_ignore = 1;
    auto o = Compile("static counter;\n"
                     "noref float a; unused float a2; used float b; nosave float c; strip float d; ignore float d2;\n"
                     "var void() fv; const float k;");
    EXPECT_EQ(o.err, "");
    KETL_def *counter = Global("counter");
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->type, type_integer);   // modifiers and a bare name declare an integer
    EXPECT_TRUE(counter->flags & DEFF_ISSTATIC);
    // "noref" and "unused" come to the same flags. DEFF_USED is set along with DEFF_NOREF.
    for (const char *n : {"a", "a2"})
        EXPECT_EQ(Global(n)->flags & (DEFF_USED | DEFF_NOREF), (uint32_t)(DEFF_USED | DEFF_NOREF)) << n;
    EXPECT_EQ(Global("b")->flags & (DEFF_USED | DEFF_FORCED | DEFF_KEPT),
              (uint32_t)(DEFF_USED | DEFF_FORCED | DEFF_KEPT));
    EXPECT_FALSE(Global("c")->flags & DEFF_SAVED);
    // "strip" and "ignore" also share one meaning here.
    for (const char *n : {"d", "d2"}) {
        EXPECT_TRUE(Global(n)->flags & DEFF_GENERATED) << n;   // no entry in the definition table
        EXPECT_TRUE(Global(n)->flags & DEFF_USED) << n;
    }
    // A global function is constant unless "var" says otherwise, while a float is variable unless
    // "const" does.
    EXPECT_EQ(Global("fv")->constant, 0);
    EXPECT_EQ(Global("k")->constant, 1);

    // The pragma defaults are the modifiers' starting values.
    defaultstatic = defaultnoref = defaultnosave = 1;
    // The text has no modifier at all, so each of the flags below comes from the defaults.
    Compile("float late;");
    KETL_def *late = Global("late");
    EXPECT_TRUE(late->flags & DEFF_ISSTATIC);
    EXPECT_TRUE(late->flags & DEFF_NOREF);
    EXPECT_FALSE(late->flags & DEFF_SAVED);
    // The opposite modifier wins over a default that is on.
    Compile("nonstatic float unshared;");
    EXPECT_FALSE(Global("unshared")->flags & DEFF_ISSTATIC);
    defaultstatic = defaultnoref = defaultnosave = 0;
}

TEST_F(DeclarationsTest, Deprecation) {
    // Each declaration has its own line, so the 5 in the expected warning points at e alone.
    auto o = Compile("__deprecated(\"old\") float a;\n"
                     "__deprecated(\"x\") __deprecated(\"y\") float b;\n"
                     "__deprecated float c;\n"
                     "noref [[__deprecated(\"z\")]] float d;\n"
                     "noref [[deprecated]] float e;\n");
    EXPECT_STREQ(KETL_DefExtra(Global("a")).deprecated, "old");
    // Repeated deprecations are joined with "; " instead of the last one replacing the others.
    EXPECT_STREQ(KETL_DefExtra(Global("b")).deprecated, "x; y");
    // An empty message is not the same as none: c is deprecated without a text, while e, whose
    // attribute was not recognised, has a null pointer.
    EXPECT_STREQ(KETL_DefExtra(Global("c")).deprecated, "");
    EXPECT_STREQ(KETL_DefExtra(Global("d")).deprecated, "z");
    EXPECT_EQ(KETL_DefExtra(Global("e")).deprecated, nullptr);
    EXPECT_EQ(o.err, "test.qc:5: warning Z321: Unknown attribute \"deprecated\"\n");
    o = Compile("noref [[__deprecated(5)]] float f;");
    EXPECT_EQ(o.err, "test.qc:1: error: expected string\n");
}

TEST_F(DeclarationsTest, AttributeLists) {
    // Opening a global declaration, a list needs the attributes switch.
    auto o = Compile("[[eraseable]] float a;");
    EXPECT_EQ(o.err, "test.qc:1: error: \"[\" is not a type\n");
    // Stays on for the rest of the test, so the error for a list inside a body further down does
    // not come from this switch.
    flag_attributes = 1;
    EXPECT_EQ(Compile("[[eraseable]] float b;").err, "");
    EXPECT_TRUE(Global("b")->flags & DEFF_NOREF);

    // Unknown entries are skipped up to the next one.
    o = Compile("noref [[bogus(1), eraseable, accumulate, accumulate]] void() c;");
    // The skip covers the argument in "bogus(1)" too, and eraseable and accumulate after it still
    // take effect. The second accumulate only draws a warning; the flag stays set.
    EXPECT_EQ(o.err, "test.qc:1: warning Z321: Unknown attribute \"bogus\"\n"
                     "test.qc:1: warning Z321: accumulating an accumulating accumulation\n");
    EXPECT_TRUE(Global("c")->flags & DEFF_ACCUMULATE);

    o = Compile("noref [[eraseable");
    EXPECT_EQ(o.err, "test.qc:1: error: expected ], found <EOF>\n");

    // Inside a body a list is taken only after a modifier.
    o = CompileLocal("[[eraseable]] float l;");
    EXPECT_TRUE(Has(o.err, "\"[\" is not a type")) << o.err;
    // The "static" in front is what lets the list through here.
    o = CompileLocal("static [[eraseable]] float m;");
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(Local("m")->flags & DEFF_NOREF);
}

TEST_F(DeclarationsTest, AliasesShareTheirTargetsStorage) {
    // The target may be given as a bare name or as a string, with the same result.
    auto o = Compile("float a; noref [[alias(a)]] float b; noref [[alias(\"a\")]] float c;");
    EXPECT_EQ(o.err, "");
    KETL_def *a = Global("a"), *b = Global("b");
    ASSERT_NE(b, nullptr);
    // An alias has no storage of its own: its header is the target's definition and its data
    // pointer is the same, so a write through either name is seen through both.
    EXPECT_EQ(b->symbolheader, a);
    EXPECT_EQ(b->symboldata, a->symboldata);
    EXPECT_EQ(Global("c")->symbolheader, a);
    // The target counts as used even though no code refers to it, because the alias depends on its
    // storage.
    EXPECT_TRUE(a->flags & DEFF_USED);

    // The target has to exist when the alias is declared; a later definition is too late.
    o = Compile("noref [[alias(nosuch)]] float d;");
    EXPECT_EQ(o.err, "test.qc:1: error: nosuch not yet defined, cannot create d as an alias\n");
    o = Compile("noref [[alias(a)]] float e = 1;");
    EXPECT_EQ(o.err, "test.qc:1: error: alias e may not be initialised\n");
}

TEST_F(DeclarationsTest, ExternBlocksChangeTheSyntaxInsideOnly) {
    // The expectations for c and d, outside any block, hold only if the test starts under QuakeC
    // syntax.
    ASSERT_EQ(flag_qcfuncs, 1);
    // Under QuakeC function syntax the type takes the "*"; under C each
    // declarator has its own.
    auto o = Compile("extern \"C\" { float *a, b; ; } float *c, d;\n"
                     "extern \"c\" float *e, f;\n");
    EXPECT_EQ(o.err, "");
    // Inside the block only a is a pointer. After it, "float *c, d" makes d one as well, which
    // shows that the old syntax is back. The unbraced form covers a single declaration and accepts
    // "c" in lower case.
    EXPECT_EQ(Global("a")->type->type, ev_pointer);
    EXPECT_EQ(Global("b")->type, type_float);
    EXPECT_EQ(Global("d")->type->type, ev_pointer);
    EXPECT_EQ(Global("f")->type, type_float);
    EXPECT_EQ(flag_qcfuncs, 1);
    EXPECT_EQ(flag_cpriority, 0);
    EXPECT_EQ(flag_assume_integer, 0);
    // The operator priorities are switched together with the flags, so the table has to be
    // restored too.
    EXPECT_EQ(priority_class[16], 7);

    flag_qcfuncs = 0;
    // The reverse case: with C syntax outside, "QC" makes h a pointer for its own declaration,
    // while an unknown string leaves the syntax alone and j is a plain float.
    Compile("extern \"QC\" float *g, h; extern \"other\" float *i, j;");
    EXPECT_EQ(Global("h")->type->type, ev_pointer);
    EXPECT_EQ(Global("j")->type, type_float);
    EXPECT_EQ(flag_qcfuncs, 0);

    // An error inside the block leaves the switches as they were.
    flag_qcfuncs = 1;
    // The error leaves the block early, before its closing brace is read. The declaration on the
    // second line shows which syntax applies then: l is a pointer, as under QuakeC.
    o = Compile("extern \"C\" { nosuch x; };\nfloat *k, l;");
    EXPECT_TRUE(Has(o.err, "\"nosuch\" is not a type")) << o.err;
    EXPECT_EQ(flag_qcfuncs, 1);
    EXPECT_EQ(flag_cpriority, 0);
    EXPECT_EQ(Global("l")->type->type, ev_pointer);

    o = Compile("extern \"C\" { float m;");
    EXPECT_TRUE(Has(o.err, "expected }, found <EOF>")) << o.err;

    // After another modifier the string is no extern block: no type starts
    // there, so the modifiers declare an integer, whose name it is not.
    o = Compile("static extern \"C\" float n;");
    EXPECT_TRUE(Has(o.err, "error: \"C\" - not a name")) << o.err;
}

TEST_F(DeclarationsTest, ExternOnlyAppliesToFunctions) {
    auto o = Compile("extern float x; extern void() ef;");
    // The one expected warning is for x. The function ef passes silently and is marked
    // initialised, so it counts as having a value without a body.
    EXPECT_EQ(o.err, "test.qc:1: warning unimplemented: extern keyword may only apply to qc functions.\n");
    EXPECT_FALSE(Global("x")->flags & DEFF_ISEXTERN);
    EXPECT_EQ(Global("ef")->flags & (DEFF_ISEXTERN | DEFF_INITIALISED), (uint32_t)(DEFF_ISEXTERN | DEFF_INITIALISED));
    // Without QuakeC function syntax the warning goes away, but the variable still does not get
    // the extern flag.
    flag_qcfuncs = 0;
    EXPECT_EQ(Compile("extern float y;").err, "");
    EXPECT_FALSE(Global("y")->flags & DEFF_ISEXTERN);
}

TEST_F(DeclarationsTest, LocalDeclarations) {
    auto o = CompileLocal("float a; static float b; vector v;");
    EXPECT_EQ(o.err, "");
    KETL_def *a = Local("a");
    ASSERT_NE(a, nullptr);
    // A local points at the function it belongs to, unlike the globals above, whose scope is null.
    EXPECT_NE(a->scope, nullptr);
    EXPECT_EQ(a->constant, 0);
    EXPECT_TRUE(Local("b")->flags & DEFF_ISSTATIC);
    // The local must not show up in the global table, where it could clash with or hide a global
    // of that name.
    EXPECT_EQ(Global("a"), nullptr);

    o = CompileLocal("shared float s;");
    EXPECT_EQ(o.err, "in function fn (line 1),\ntest.qc:1: error: Cannot have shared locals\n");
    // Not a modifier inside a body: the word reaches the type parser.
    o = CompileLocal("nonstatic float n;");
    EXPECT_EQ(o.err, "in function fn (line 1),\ntest.qc:1: error: \"nonstatic\" is not a type\n");
}

TEST_F(DeclarationsTest, ReaccSystemBlocks) {
    flag_acc = 1;
    int fields = pr.size_fields;
    // The fraction of 1234.7 is dropped from the stored number. Names before "system" become
    // globals, names after "objdata" become fields, and "var" goes back to globals for later.
    auto o = Compile("CodeSys 1234.7;\n"
                     "var x : real = 3; v : vector = [1 2 -3]; self : object; sys : real; system;\n"
                     "objdata hp : real; origin : vector;\n"
                     "var later : string;\n"
                     "function think; touch;\n");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(ForcedCRC, 1234u);
    EXPECT_EQ(Global("x")->type, type_float);
    EXPECT_EQ(Global("x")->symboldata[0], 0x40400000u);   // 3.0f
    KETL_def *v = Global("v");
    EXPECT_EQ(v->symboldata[2], 0xC0400000u);             // -3.0f
    EXPECT_EQ(Global("self")->type, type_entity);
    EXPECT_NE(Global("end_sys_globals"), nullptr);
    KETL_def *hp = Global("hp"), *origin = Global("origin");
    EXPECT_EQ(hp->type->type, ev_field);
    EXPECT_EQ(hp->symboldata[0], (uint32_t)fields);
    // hp takes one word at the old size, so origin starts at fields + 1 and its second component
    // lies at fields + 2.
    EXPECT_EQ(origin->symboldata[1], (uint32_t)fields + 2);
    EXPECT_NE(Global("end_sys_fields"), nullptr);
    EXPECT_EQ(Global("later")->type, type_string);
    // One "function" keyword covers the names after it, so touch gets the same type as think
    // without repeating the word.
    EXPECT_EQ(Global("think")->type, type_function);
    EXPECT_EQ(Global("touch")->type, type_function);
    EXPECT_EQ(accglobalsblock, 2);

    // The number from the first text is still set, so a second one is refused even in a separate
    // unit.
    o = Compile("CodeSys 5;");
    EXPECT_EQ(o.err, "test.qc:1: error: progs crc was already specified - only one is allowed\n");
    // Puts the parser back into the globals block, where "name : type" is read as a declaration;
    // "thing" is then reported as a bad type.
    accglobalsblock = 1;
    o = Compile("bad : thing;");
    EXPECT_EQ(o.err, "test.qc:1: error: Bad type\n\n");
    // Anything but "name :" is an ordinary declaration.
    o = Compile("float plain;");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(Global("plain")->type, type_float);
}

TEST_F(DeclarationsTest, ReaccFunctions) {
    flag_acc = 1;
    autoprototype = 1;   // bodies are skipped while prototypes are collected
    // The return type comes first and the parameters are written "name : type" with semicolons
    // between them. The two functions end in the two forms a definition can take here, a body and
    // an external number.
    auto o = Compile("real function twice(a : real; v : vector); { return a * 2; }\n"
                     "real function ext(a : real); external 5;\n");
    autoprototype = 0;
    EXPECT_EQ(o.err, "");
    KETL_def *twice = Global("twice");
    ASSERT_NE(twice, nullptr);
    EXPECT_EQ(twice->type->type, ev_function);
    EXPECT_EQ(twice->type->aux_type, type_float);
    EXPECT_EQ(twice->type->num_parms, 2);
    EXPECT_NE(Global("ext"), nullptr);

    // The body of a stripped function is skipped although autoprototype is off again, yet the
    // function's name is still defined. With typedef the line names a type, so there is no
    // definition called "named".
    o = Compile("strip real function skipped(a : real); { x; }\ntypedef real function named(a : real);");
    EXPECT_EQ(o.err, "");
    EXPECT_NE(Global("skipped"), nullptr);
    EXPECT_EQ(Global("named"), nullptr);
    // Skipping needs a body to skip; here the text ends first.
    o = Compile("strip real function cut(a : real);");
    EXPECT_EQ(o.err, "test.qc:1: error: Unexpected EOF\n");
}

TEST_F(DeclarationsTest, BadDeclarationsAreReportedAndParsingGoesOn) {
    auto o = Compile("float a;\n"
                     "string a;\n"
                     "nosuchtype b;\n"
                     "float c float d;\n"
                     "typedef float t; typedef vector t;\n"
                     "float e;\n");
    EXPECT_EQ(o.err, "test.qc:2: error: Type mismatch on redeclaration of a. string, should be float\n"
                     "test.qc:3: error: \"nosuchtype\" is not a type\n"
                     "test.qc:4: warning: Missing semicolon at end of definition\n"
                     "test.qc:5: error: Cannot redeclare typedef t from float to vector\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(pr_error_count, 3);
    // A refused redeclaration leaves the first one as it was, for the variable a as for the
    // typedef t.
    EXPECT_EQ(Global("a")->type, type_float);
    for (const char *n : {"c", "d", "e"})
        EXPECT_NE(Global(n), nullptr) << n;
    EXPECT_EQ(KETL_TypeForName("t"), type_float);
}

TEST_F(DeclarationsTest, ElevenErrorsEndTheUnit) {
    std::string text;
    // Twelve bad lines are one more than the parser puts up with. It gives up at the eleventh
    // error, so the twelfth is not counted and the valid declaration after it is not reached.
    for (int i = 0; i < 12; i++) text += "bad" + std::to_string(i) + " x;\n";
    text += "float after;";
    Compile(text);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(pr_error_count, 11);
    EXPECT_EQ(Global("after"), nullptr);
}

TEST_F(DeclarationsTest, DeepNestingIsAnErrorNotACrash) {
    // Builds the nested texts, for example Repeat("void(", 2) gives "void(void(".
    auto Repeat = [](const std::string &text, int n) {
        std::string out;
        for (int i = 0; i < n; i++) out += text;
        return out;
    };
    struct Case {
        std::string text;
        const char *err;
    } cases[] = {
        {Repeat("void(", 5000) + "float x" + Repeat(")", 5000) + " f;", "type nested too deeply (more than 256 levels)"},
        {Repeat(".", 5000) + "float f;", "type nested too deeply (more than 256 levels)"},
        {Repeat("extern \"C\" ", 5000) + "float f;", "declarations nested too deeply (more than 256 levels)"},
        {"float f" + Repeat("[1]", 100) + ";", "too many dimensions"},
    };
    // The depth counters have to be zero again after each error. If the levels abandoned by one
    // case stayed counted, the next declaration would start near or over the limit and be refused.
    for (const Case &c : cases) {
        auto o = Compile(c.text);
        // Only the start of the messages is printed, to keep a failure readable when the text is
        // thousands of levels deep.
        EXPECT_TRUE(Has(o.err, c.err)) << o.err.substr(0, 200);
        EXPECT_EQ(ketl_typedepth, 0);
        EXPECT_EQ(ketl_declarationdepth, 0);
        EXPECT_EQ(recursivefunctiontype, 0);
    }
    // Within the limits the same shapes compile.
    EXPECT_EQ(Compile(Repeat("void(", 20) + "float x" + Repeat(")", 20) + " deep;").err, "");
    // Twenty levels are far below 256, and compiling them after the failures also shows that no
    // depth was left over.
    EXPECT_EQ(Compile(Repeat("extern \"C\" ", 20) + "float inner;").err, "");
}

}  // namespace
