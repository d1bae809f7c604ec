// Call arguments: what is passed for each parameter (values converted to
// the parameter types, defaults for empty and missing arguments, "#" for
// the parameter global as it stands), the count checks, constant vectors
// through temporaries, and the precached names that precache and sound
// calls record.
#include <gtest/gtest.h>

#include <string>

#include "parsetext.h"

namespace {

using ketltest::Contains;
using ketltest::Lines;
using ketltest::Outcome;

// Each test declares builtins with Function, parses one call with Value, and then checks what the
// call left behind: the statements (through Code or Passed), the messages in the Outcome, or the
// precache lists.
class ParseCallArgsTest : public ketltest::ParseTextTest {
protected:
    void SetUp() override {
        ParseTextTest::SetUp();
        // Statements that exist before the test's own call are not its output, so Passed starts
        // looking here. A test that parses a second call moves this mark up itself.
        first = numstatements;
    }

    // A function of the type with parameters (name, type, default or none),
    // declared as a builtin.
    struct Param {
        const char *name;
        KETL_type *type;
        // A null sref stands for "no default", which is what decides between a filled-in value and
        // a complaint when the argument is left out.
        KETL_sref dflt = nullsref;
        // Becomes flag 1 of the parameter in Function. An optional parameter may be left out
        // without a warning, and its default is then not passed either.
        bool optional = false;
    };
    KETL_def *Function(const char *name, KETL_type *ret, const std::vector<Param> &params, unsigned int typeflags = 0) {
        // The extra entry keeps the allocation from being zero bytes for a function without
        // parameters, such as "variadic" below.
        KETL_param *list = (KETL_param *)ketlHunkAlloc(sizeof(KETL_param) * (params.size() + 1));
        for (size_t n = 0; n < params.size(); n++) {
            list[n].type = params[n].type;
            list[n].paramname = params[n].name;
            list[n].defltvalue = params[n].dflt;
            list[n].flags = params[n].optional ? 1 : 0;
        }
        KETL_type *t = KETL_PR_GenFunctionType(ret, list, (int)params.size());
        // The defaults are written to the type that came back as well, so it carries the ones
        // given here whatever was done with those of the list.
        for (size_t n = 0; n < params.size(); n++) t->params[n].defltvalue = params[n].dflt;
        t->flags |= typeflags;
        KETL_def *d = Global(t, name, 0, GETDEF_CONST);
        KETL_function *fn = KETL_PR_GenerateBuiltinFunction(d, 1, name);
        // The value of a function definition is the index of its record in functions, not a
        // pointer. With DEFF_INITIALISED it counts as a defined constant, so a call to it has
        // something to refer to.
        d->symboldata[0] = (uint32_t)(fn - functions);
        d->flags |= DEFF_INITIALISED;
        return d;
    }

    // The text parsed as one whole expression (a ";" after it).
    Outcome Value(const std::string &text) {
        // Cleared first, so that a parse which ends before the assignment does not leave the
        // previous call's result to be checked.
        result = nullsref;
        return Parse(text + ";", [&] { result = KETL_PR_Expression(priority_class[16], 0); });
    }

    // The operands the call's statements stored into the parameter globals,
    // by the parameter global's name.
    std::string Passed(const char *parm) {
        // Stays empty when no statement stores into the parameter global. The tests rely on that
        // to show that an argument was not passed at all.
        std::string found;
        for (int s = first; s < numstatements; s++) {
            const KETL_statement &st = statements[s];
            const char *row = pr_opcodes[st.op].name;
            // Comparing five characters takes in the store of each type, STORE_F as well as
            // STORE_V. In a store, b is the target and a the value, so "STORE_F x, parm0" gives
            // "x". A later store into the same global replaces an earlier find.
            if (!strncmp(row, "STORE", 5) && st.b.sym && st.b.sym->name && !strcmp(st.b.sym->name, parm))
                found = ketltest::DescribeOperand(st.a);
        }
        return found;
    }

    KETL_sref result = nullsref;
};

TEST_F(ParseCallArgsTest, ArgumentsGoToTheParameterGlobals) {
    Function("two", type_float, {{"a", type_float}, {"b", type_float}});
    Outcome o = Value("two(x, 3)");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_EQ(Passed("parm0"), "x");
    EXPECT_EQ(Passed("parm1"), "3f");
    Lines code = Code();
    ASSERT_FALSE(code.empty());
    // The call is the last statement, so both stores come before it. The digit in CALL2 is the
    // number of arguments passed.
    EXPECT_EQ(code.back(), "CALL2 two");
    EXPECT_EQ(result.cast, type_float);
    // Counted once per call (by the code generator's call).
    EXPECT_EQ(KETL_DefExtra(KETL_PR_GetDef(nullptr, "two", nullptr, 0, 0, 0)).timescalled, 1);
}

TEST_F(ParseCallArgsTest, ArgumentsAreConvertedToTheParameterType) {
    Function("takesfloat", type_void, {{"a", type_float}});
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    Outcome o = Value("takesfloat(i)");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    // The conversion is the very first statement, ahead of any store, so the integer i is turned
    // into a float before it is passed.
    EXPECT_TRUE(Contains(Code().front(), "CONV_IF i"));
}

TEST_F(ParseCallArgsTest, EmptyAndMissingArgumentsTakeTheirDefaults) {
    Function("lead", type_void, {{"a", type_float, KETL_MakeFloatConst(1)}, {"b", type_float}});
    // The empty place before the comma still counts as an argument: it takes the default 1, and 5
    // goes to the second parameter.
    Outcome o = Value("lead(, 5)");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_EQ(Passed("parm0"), "1f");
    EXPECT_EQ(Passed("parm1"), "5f");

    Function("tail", type_void, {{"a", type_float}, {"b", type_float, KETL_MakeFloatConst(2)}});
    // Without moving the mark, Passed would also search the statements of the call to lead.
    first = numstatements;
    KETL_PARSE_OR_SKIP(Value("tail(5)"));
    EXPECT_EQ(Passed("parm0"), "5f");
    EXPECT_EQ(Passed("parm1"), "2f");

    Function("needs", type_void, {{"a", type_float}});
    first = numstatements;
    Outcome missing = Value("needs()");
    KETL_SKIP_IF_NOT_BUILT(missing);
    // A missing argument at the end with no default is only a warning, and the call is still
    // compiled.
    EXPECT_FALSE(missing.parseerror) << missing.err;
    EXPECT_TRUE(Contains(missing.err, "warning K105: too few parameters on call to needs, a will be UNDEFINED"));

    // With no parameter name to report, the message stops after the function's name, hence the
    // newline in the expected text.
    Function("noname", type_void, {{"", type_float}});
    Outcome unnamed = Value("noname()");
    KETL_SKIP_IF_NOT_BUILT(unnamed);
    EXPECT_TRUE(Contains(unnamed.err, "warning K105: too few parameters on call to noname\n"));

    Function("opt", type_void, {{"a", type_float}, {"b", type_float, KETL_MakeFloatConst(9), true}});
    // Needed for the empty result below: from the old mark, Passed("parm1") would find the 2f
    // stored for tail.
    first = numstatements;
    Outcome optional = Value("opt(1)");
    KETL_SKIP_IF_NOT_BUILT(optional);
    EXPECT_FALSE(Contains(optional.err, "too few"));
    EXPECT_EQ(Passed("parm1"), "");

    // A gap in front of a given argument is stricter than a missing one at the end: with no
    // default it is an error. The message counts arguments from 1.
    Function("hole", type_void, {{"a", type_float}, {"b", type_float}});
    Outcome hole = Value("hole(, 2)");
    KETL_SKIP_IF_NOT_BUILT(hole);
    EXPECT_TRUE(hole.parseerror);
    EXPECT_TRUE(Contains(hole.err, "error: Default value not specified for implicit argument 1"));
}

TEST_F(ParseCallArgsTest, AHashPassesTheParameterGlobalOn) {
    Function("pass", type_void, {{"a", type_float}, {"b", type_float}});
    // The "#" uses up its place without a store, so x is matched with the second parameter.
    Outcome o = Value("pass(#, x)");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_EQ(Passed("parm0"), "");   // parm0 is left as it is
    EXPECT_EQ(Passed("parm1"), "x");
}

TEST_F(ParseCallArgsTest, TooManyArguments) {
    Function("single", type_void, {{"a", type_float}});
    // An argument beyond a fixed parameter list is only a warning, which names the argument by its
    // text.
    Outcome o = Value("single(1, x)");
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_FALSE(o.parseerror) << o.err;
    EXPECT_TRUE(Contains(o.err, "warning: too many parameters on call to single, argument x will be ignored"));

    Function("variadic", type_void, {}, TYPEFL_VARARGS);
    // Builds variadic(1, 2, ... 9), nine arguments, which is one more than the eight the warning
    // allows.
    std::string nine = "variadic(1";
    for (int n = 2; n <= 9; n++) nine += ", " + std::to_string(n);
    Outcome varargs = Value(nine + ")");
    KETL_SKIP_IF_NOT_BUILT(varargs);
    EXPECT_FALSE(varargs.parseerror) << varargs.err;
    size_t at = varargs.err.find("More than 8 parameters on varargs function");
    ASSERT_NE(at, std::string::npos) << varargs.err;
    // Searching on from just past the first match shows that the warning is given once per call,
    // not again for later arguments.
    EXPECT_EQ(varargs.err.find("More than 8 parameters on varargs function", at + 1), std::string::npos);

    std::string many = "variadic(0";
    // The values run from 0 to 136, so this is 137 arguments, the smallest number over the limit.
    for (int n = 1; n <= 136; n++) many += ", " + std::to_string(n);
    Outcome limit = Value(many + ")");
    KETL_SKIP_IF_NOT_BUILT(limit);
    EXPECT_TRUE(limit.parseerror);
    EXPECT_TRUE(Contains(limit.err, "error: More than 136 parameters"));
}

TEST_F(ParseCallArgsTest, NotAFunction) {
    Outcome o = Value("x(1)");
    KETL_SKIP_IF_NOT_BUILT(o);
    EXPECT_TRUE(o.parseerror);
    EXPECT_TRUE(Contains(o.err, "error: not a function"));
}

TEST_F(ParseCallArgsTest, ConstantVectorsGoThroughATemporary) {
    Function("takesvector", type_void, {{"v", type_vector}});
    // With this switch on, a constant vector is stored component by component: '1 2 3' becomes
    // three float stores of 1f, 2f and 3f.
    opt_vectorcalls = 1;
    Outcome o = Value("takesvector('1 2 3')");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    Lines code = Code();
    ASSERT_GE(code.size(), 3u);
    // Fourteen characters reach just into the temporary's name, "te", so the test does not depend
    // on which temporary was taken.
    EXPECT_EQ(code[0].substr(0, 14), "STORE_F 1f, te");
    EXPECT_EQ(code[1].substr(0, 14), "STORE_F 2f, te");
    EXPECT_EQ(code[2].substr(0, 14), "STORE_F 3f, te");
    opt_vectorcalls = 0;
}

TEST_F(ParseCallArgsTest, PrecachedNamesAreRecorded) {
    Function("precache_sound", type_void, {{"s", type_string}});
    Function("precache_sound2", type_void, {{"s", type_string}});
    Function("precache_model", type_void, {{"s", type_string}});
    Function("precache_texture", type_void, {{"s", type_string}});
    Function("setmodel", type_void, {{"e", type_entity}, {"m", type_string}});
    Function("sound", type_void, {{"e", type_entity}, {"c", type_float}, {"s", type_string}});
    Local(type_entity, "ent");

    // Both orders are tried. "a.wav" is recorded by precache_sound2 first and then lowered to
    // block 1 by precache_sound; "b.wav" starts in block 1 and a later precache_sound2 does not
    // raise it. Each name keeps one entry, so four calls give two sounds.
    Outcome o = Value("precache_sound2(\"a.wav\")");
    KETL_SKIP_IF_NOT_BUILT(o);
    KETL_PARSE_OR_SKIP(Value("precache_sound(\"a.wav\")"));
    KETL_PARSE_OR_SKIP(Value("precache_sound(\"b.wav\")"));
    KETL_PARSE_OR_SKIP(Value("precache_sound2(\"b.wav\")"));
    ASSERT_EQ(numsounds, 2);
    EXPECT_STREQ(precache_sound[0].name, "a.wav");
    EXPECT_EQ(precache_sound[0].block, 1);   // moved to the smaller block
    EXPECT_EQ(precache_sound[1].block, 1);   // kept

    // Four backslashes here are two in the parsed text and one in the string. The name is recorded
    // with its backslash; the warning does not change it.
    Outcome back = Value("precache_model(\"progs\\\\x.mdl\")");
    KETL_SKIP_IF_NOT_BUILT(back);
    EXPECT_TRUE(Contains(back.err, "backslashes in path names are non-portable - progs\\x.mdl"));
    ASSERT_EQ(nummodels, 1);
    EXPECT_STREQ(precache_model[0].name, "progs\\x.mdl");

    // Calls that use a file record it too: setmodel by its second argument and sound by its third,
    // so the counts go on from the ones above.
    KETL_PARSE_OR_SKIP(Value("setmodel(ent, \"progs/y.mdl\")"));
    EXPECT_EQ(nummodels, 2);
    KETL_PARSE_OR_SKIP(Value("sound(ent, 1, \"c.wav\")"));
    EXPECT_EQ(numsounds, 3);
    KETL_PARSE_OR_SKIP(Value("precache_texture(\"t.tga\")"));
    EXPECT_EQ(numtextures, 1);
}

TEST_F(ParseCallArgsTest, FullPrecacheListsDropNewNames) {
    Function("precache_model", type_void, {{"s", type_string}});
    Function("precache_texture", type_void, {{"s", type_string}});
    // Only the counts are set, which is enough to make the lists look full. A new name must then
    // leave them unchanged, since one more entry would lie past the end.
    nummodels = MAX_PRECACHE;
    numtextures = MAX_PRECACHE;
    Outcome o = Value("precache_model(\"late.mdl\")");
    KETL_SKIP_IF_NOT_BUILT(o);
    KETL_PARSE_OR_SKIP(Value("precache_texture(\"late.tga\")"));
    EXPECT_EQ(nummodels, MAX_PRECACHE);
    EXPECT_EQ(numtextures, MAX_PRECACHE);
    EXPECT_FALSE(Contains(o.err, "late"));
}

}  // namespace
