// Intrinsic calls: alloca, random and randomv with and without their
// opcodes, the translatable string, used_sound and used_model, autocvar,
// entnum, checkbuiltin, spawn, va_arg, the precache_file removal, and a
// program's own declaration with parameters getting an ordinary call.
#include <gtest/gtest.h>

#include <string>

#include "parsetext.h"

namespace {

using ketltest::Contains;
using ketltest::Lines;
using ketltest::Outcome;

// The mnemonics of a listing.
Lines Ops(const Lines &code) {
    Lines out;
    // A line without operands has no space, so find gives npos and substr keeps the whole line:
    // "CALL0" stays "CALL0", while "RAND2 x, y -> temp_0" becomes "RAND2".
    for (const std::string &line : code) out.push_back(line.substr(0, line.find(' ')));
    return out;
}

// Each test passes source text to Value and then inspects two things: the reference left in result
// and the statements listed by Code(). Both belong to the latest Value call, so they have to be
// read before the next one.
class ParseIntrinsicTest : public ketltest::ParseTextTest {
protected:
    Outcome Value(const std::string &text) {
        // Clearing result keeps a parse that fails early from leaving the previous call's value
        // behind. Moving first to the end of the statements limits Code() to what this one
        // expression emits.
        result = nullsref;
        first = numstatements;
        return Parse(text + ";", [&] { result = KETL_PR_Expression(priority_class[16], 0); });
    }

    KETL_sref result = nullsref;
};

// The size is in bytes and the pushed count in words of four bytes, rounded up: 5 gives (5 + 3) /
// 4 = 2, 8 also gives 2, and 9 gives 3. The sizes are written both as plain numbers and with the i
// suffix, and both must come out as an integer constant.
TEST_F(ParseIntrinsicTest, AllocaPushesWordsRoundedUp) {
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    struct Case {
        const char *size;
        const char *push;
    } cases[] = {{"5", "PUSH 2i"}, {"8", "PUSH 2i"}, {"0", "PUSH 0i"}, {"9i", "PUSH 3i"}};
    for (const Case &c : cases) {
        Outcome o = Value(std::string("alloca(") + c.size + ")");
        KETL_SKIP_IF_NOT_BUILT(o);
        ASSERT_FALSE(o.parseerror) << c.size << o.err;
        Lines code = Code();
        ASSERT_EQ(code.size(), 1u) << c.size;
        // The text from " ->" on names the destination, which this test does not fix, so it is cut
        // off before comparing.
        EXPECT_EQ(code[0].substr(0, code[0].find(" ->")), c.push) << c.size;
        EXPECT_EQ(result.cast->type, ev_pointer);
    }
    KETL_def *alloca = KETL_PR_GetDef(nullptr, "alloca", nullptr, 0, 0, 0);
    ASSERT_NE(alloca, nullptr);
    // Masking and then comparing with the full mask requires both bits to be set; a plain truth
    // test would already pass with one of them.
    EXPECT_EQ(alloca->flags & 0x1008u, 0x1008u);
}

// On the target the fixture starts with, random becomes a call followed by arithmetic: one
// argument multiplies the result, two arguments scale it by the difference of the bounds and add a
// bound. With bounds 2 and 5 and a call that returns 0.5, that is 2 + 0.5 * 3 = 3.5. After the
// switch to TARGET_ZARN the same text must shrink to a single opcode.
TEST_F(ParseIntrinsicTest, RandomByOpcodeOrByTheBuiltin) {
    Outcome o = Value("random(10)");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_EQ(Ops(Code()), (Lines{"CALL0", "MUL_F"}));
    EXPECT_EQ(result.cast, type_float);

    KETL_PARSE_OR_SKIP(Value("random(x, y)"));
    EXPECT_EQ(Ops(Code()), (Lines{"CALL0", "SUB_F", "MUL_F", "ADD_F"}));
    KETL_PARSE_OR_SKIP(Value("random()"));
    EXPECT_EQ(Ops(Code()), (Lines{"CALL0"}));

    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    KETL_PARSE_OR_SKIP(Value("random(10)"));
    EXPECT_EQ(Ops(Code()), (Lines{"RAND1"}));
    KETL_PARSE_OR_SKIP(Value("random(x, y)"));
    // The destination is a temporary, so its name is taken from result, which the Value call just
    // above has filled in.
    EXPECT_EQ(Code(), (Lines{"RAND2 x, y -> " + std::string(result.sym->name)}));

    Outcome bad = Value("random(\"s\")");
    KETL_SKIP_IF_NOT_BUILT(bad);
    EXPECT_TRUE(bad.parseerror);
}

// Here the opcode writes to the return slot, not to a temporary. The value handed back is
// therefore a separate symbol whose aliased member points at def_ret, and the test checks that
// link as well as the listing.
TEST_F(ParseIntrinsicTest, RandomInHexen2LandsInTheReturnValue) {
    KETL_OPCodeSetTarget(TARGET_HEXEN2, 0);
    ketl_targetformat = TARGET_HEXEN2;
    Outcome o = Value("random(x)");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    Lines code = Code();
    ASSERT_EQ(code.size(), 1u);
    EXPECT_EQ(code[0], "RAND1 x -> return");
    EXPECT_EQ(result.sym->aliased, &def_ret);
}

// The difference of the bounds is computed once, but every component gets a CALL0 and a MUL_F of
// its own, so the three random factors are independent. A single call scaled by the whole vector
// would only give points on the line between lo and hi.
TEST_F(ParseIntrinsicTest, RandomVectorsComponentByComponent) {
    Local(type_vector, "lo");
    Local(type_vector, "hi");
    Outcome o = Value("randomv(lo, hi)");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_EQ(Ops(Code()), (Lines{"SUB_V", "CALL0", "MUL_F", "CALL0", "MUL_F", "CALL0", "MUL_F", "ADD_V"}));
    EXPECT_EQ(result.cast, type_vector);

    KETL_PARSE_OR_SKIP(Value("randomv()"));
    // Without bounds there is nothing to scale, but each result still has to be stored before the
    // next CALL0 replaces the return value.
    EXPECT_EQ(Ops(Code()), (Lines{"CALL0", "STORE_F", "CALL0", "STORE_F", "CALL0", "STORE_F"}));

    Outcome bad = Value("randomv(x)");
    KETL_SKIP_IF_NOT_BUILT(bad);
    EXPECT_TRUE(Contains(bad.err, "error: type mismatch on parm 1"));

    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    KETL_PARSE_OR_SKIP(Value("randomv(hi)"));
    EXPECT_EQ(Ops(Code()), (Lines{"RANDV1"}));
}

// With a parameter list declared by the program, the 10 is stored as an argument and passed with
// CALL1. Had the intrinsic still taken the name, the listing would be CALL0 and MUL_F as in the
// test without a declaration.
TEST_F(ParseIntrinsicTest, ADeclarationWithParametersIsAnOrdinaryCall) {
    KETL_param p{};
    p.type = type_float;
    p.paramname = "max";
    KETL_type *t = KETL_PR_GenFunctionType(type_float, &p, 1);
    KETL_def *random = Global(t, "random", 0, GETDEF_CONST);
    KETL_function *fn = KETL_PR_GenerateBuiltinFunction(random, 7, "random");
    // A function global holds the index of its function in the functions table, which is what the
    // pointer difference yields. The other tests that declare a builtin set it up the same way.
    random->symboldata[0] = (uint32_t)(fn - functions);
    Outcome o = Value("random(10)");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_EQ(Ops(Code()), (Lines{"STORE_F", "CALL1"}));
}

TEST_F(ParseIntrinsicTest, TheTranslatableString) {
    // The semicolon that Value appends ends up behind the //, inside the comment, so here the
    // expression is ended by the end of the text.
    Outcome o = Value("_(\"hello\") // greeting");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    ASSERT_NE(result.sym, nullptr);
    EXPECT_TRUE(result.sym->flags & DEFF_TRANSLATABLE);
    // The first data word of the symbol is an offset into strings, not a pointer. As the value is
    // a constant, no statement is needed to produce it.
    EXPECT_STREQ(strings + result.sym->symboldata[0], "hello");
    EXPECT_TRUE(Code().empty());

    Outcome bad = Value("_(x)");
    KETL_SKIP_IF_NOT_BUILT(bad);
    EXPECT_TRUE(bad.parseerror);
    EXPECT_TRUE(Contains(bad.err, "error: _() intrinsic accepts only a string immediate"));
}

TEST_F(ParseIntrinsicTest, UsedSoundsAndModelsAreRecorded) {
    Outcome o = Value("used_sound(\"a.wav\")");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    ASSERT_EQ(numsounds, 1);
    EXPECT_STREQ(precache_sound[0].name, "a.wav");
    KETL_PARSE_OR_SKIP(Value("used_model(\"m.mdl\")"));
    EXPECT_EQ(nummodels, 1);

    Local(type_string, "name");
    // A variable argument is reported and counted, yet the statement is not abandoned: parseerror
    // stays false while pr_error_count rises by one. The count is taken beforehand so that only
    // this call is measured.
    int errors = pr_error_count;
    Outcome var = Value("used_model(name)");
    KETL_SKIP_IF_NOT_BUILT(var);
    EXPECT_FALSE(var.parseerror);
    EXPECT_TRUE(Contains(var.err, "Argument to used_model intrinsic was not a string immediate."));
    EXPECT_EQ(pr_error_count, errors + 1);
}

// The first use creates a global with the prefix autocvar_ and stores the default in it. Repeating
// 320 is accepted because it agrees with the stored value, while 400 contradicts it and abandons
// the statement.
TEST_F(ParseIntrinsicTest, AutocvarsKeepOneInitialValue) {
    Outcome o = Value("autocvar(speed, 320, \"walking speed\")");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    KETL_def *var = KETL_PR_GetDef(nullptr, "autocvar_speed", nullptr, 0, 0, 0);
    ASSERT_NE(var, nullptr);
    EXPECT_EQ(result.sym, var);
    EXPECT_TRUE(var->flags & DEFF_INITIALISED);
    EXPECT_EQ(KETL_Eval_Float(var->symboldata, type_float), 320.0f);
    EXPECT_STREQ(KETL_DefExtra(var).comment, "walking speed");

    Outcome same = Value("autocvar(speed, 320)");
    KETL_SKIP_IF_NOT_BUILT(same);
    EXPECT_FALSE(same.parseerror) << same.err;
    Outcome other = Value("autocvar(speed, 400)");
    KETL_SKIP_IF_NOT_BUILT(other);
    EXPECT_TRUE(other.parseerror);
    EXPECT_TRUE(Contains(other.err, "error: autocvar speed was already initialised with another value"));

    int errors = pr_error_count;
    Outcome var2 = Value("autocvar(gravity, x)");
    KETL_SKIP_IF_NOT_BUILT(var2);
    EXPECT_TRUE(Contains(var2.err, "autocvar default value is not constant"));
    EXPECT_EQ(pr_error_count, errors + 1);
}

// The intrinsic relies on a nextent builtin, so the first call, made before one is declared, must
// name it in an error. Once it exists, only the final DIV_I and the integer type are pinned down;
// the statements leading up to the division may change freely.
TEST_F(ParseIntrinsicTest, EntnumDividesByTheFirstEntity) {
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);
    Outcome none = Value("entnum(self)");
    KETL_SKIP_IF_NOT_BUILT(none);
    EXPECT_TRUE(Contains(none.err, "error: the nextent builtin is not defined"));

    KETL_param p{};
    p.type = type_entity;
    KETL_def *nextent = Global(KETL_PR_GenFunctionType(type_entity, &p, 1), "nextent", 0, GETDEF_CONST);
    KETL_function *fn = KETL_PR_GenerateBuiltinFunction(nextent, 47, "nextent");
    nextent->symboldata[0] = (uint32_t)(fn - functions);
    Local(type_entity, "e");
    Outcome o = Value("entnum(e)");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    Lines ops = Ops(Code());
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.back(), "DIV_I");
    EXPECT_EQ(result.cast, type_integer);
}

TEST_F(ParseIntrinsicTest, PrecacheFileInMainIsRecordedWithoutACall) {
    KETL_def *pf = Global(KETL_PR_GenFunctionType(type_void, nullptr, 0), "precache_file", 0, GETDEF_CONST);
    (void)pf;
    f->name = "main";
    opt_precache_file = 1;
    int saved = optres_precache_file;
    Outcome o = Value("precache_file(\"maps/e1m1.bsp\")");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_TRUE(Code().empty());
    ASSERT_EQ(numfiles, 1);
    EXPECT_STREQ(precache_file[0].name, "maps/e1m1.bsp");
    // "maps/e1m1.bsp" has 13 characters, and the counter grows by that amount. The old value is
    // saved first because the counter is a global that may not start at zero.
    EXPECT_EQ(optres_precache_file, saved + 13);
    // With the call gone, the expression must still have a value that can be evaluated as a
    // constant.
    ASSERT_NE(KETL_SRef_EvalConst(result), nullptr);

    Global(KETL_PR_GenFunctionType(type_void, nullptr, 0), "precache_file2", 0, GETDEF_CONST);
    KETL_PARSE_OR_SKIP(Value("precache_file2(\"gfx/a.lmp\")"));
    // The recorded files accumulate over both calls, so the second name lands at index 1, and its
    // block tells it apart as coming from precache_file2.
    ASSERT_EQ(numfiles, 2);
    EXPECT_EQ(precache_file[1].block, 2);
}

TEST_F(ParseIntrinsicTest, CheckbuiltinPassesTheFunction) {
    KETL_param p{};
    p.type = type_function;
    KETL_def *check = Global(KETL_PR_GenFunctionType(type_float, &p, 1), "checkbuiltin", 0, GETDEF_CONST);
    KETL_function *fn = KETL_PR_GenerateBuiltinFunction(check, 9, "checkbuiltin");
    check->symboldata[0] = (uint32_t)(fn - functions);
    KETL_def *tested = Global(type_function, "tested", 0, GETDEF_CONST);
    KETL_DefExtraFor(tested).deprecated = "old";
    Outcome o = Value("checkbuiltin(tested)");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    // Named while deprecation is quiet: warning 61, not 60.
    EXPECT_TRUE(Contains(o.err, "warning Z330: Variable \"tested\" is deprecated"));
    EXPECT_FALSE(Contains(o.err, "Z326")) << o.err;
    // Comparing only the first four letters accepts a call with whatever argument count the
    // listing shows.
    EXPECT_EQ(Ops(Code()).back().substr(0, 4), "CALL");
    // The quiet state must end with the intrinsic; a counter left above zero would affect later
    // statements too.
    EXPECT_EQ(pr_ignoredeprecation, 0);
}

TEST_F(ParseIntrinsicTest, SpawnFillsFieldsAndCallsTheSpawnFunction) {
    KETL_def *spawn = Global(KETL_PR_GenFunctionType(type_entity, nullptr, 0), "spawn", 0, GETDEF_CONST);
    KETL_function *fn = KETL_PR_GenerateBuiltinFunction(spawn, 14, "spawn");
    spawn->symboldata[0] = (uint32_t)(fn - functions);
    KETL_type *monster = KETL_PR_NewType("Monster", ev_entity, 1);
    monster->parentclass = type_entity;
    Field(type_float, "health");
    Field(type_vector, "origin");
    Outcome o = Value("spawn(Monster, health: 100, origin: '0 0 0')");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    // spawn(), the two fields through their addresses, then spawnfunc_Monster
    // called with the new entity as self.
    Lines ops = Ops(Code());
    // The range of five taken below and the last line read after it need at least this many
    // statements, so a shorter listing has to stop the test here.
    ASSERT_GE(ops.size(), 6u);
    EXPECT_EQ(Lines(ops.begin(), ops.begin() + 5), (Lines{"CALL0", "FLDADDRESS", "STOREP_F", "FLDADDRESS", "STOREP_V"}));
    // The test never declares spawnfunc_Monster; the spawn expression itself must bring the
    // definition into being.
    EXPECT_NE(KETL_PR_GetDef(nullptr, "spawnfunc_Monster", nullptr, 0, 0, 0), nullptr);
    EXPECT_TRUE(Contains(Code().back(), "STORE_ENT"));   // self comes back after the call
    EXPECT_EQ(result.cast, monster);

    Outcome equals = Value("spawn(Monster, health = 100)");
    KETL_SKIP_IF_NOT_BUILT(equals);
    EXPECT_TRUE(Contains(equals.err, "warning: That = should be a :"));
    Local(type_entity, "e");
    // In this form an existing entity comes first and the class name second, so Nothing is looked
    // up as a class and the lookup fails.
    Outcome undefined = Value("spawn(e, Nothing)");
    KETL_SKIP_IF_NOT_BUILT(undefined);
    EXPECT_TRUE(Contains(undefined.err, "Spawn operator with undefined class: Nothing"));
}

TEST_F(ParseIntrinsicTest, VaArgReadsTheVariableArguments) {
    Outcome outside = Value("va_arg(0, float)");
    KETL_SKIP_IF_NOT_BUILT(outside);
    EXPECT_TRUE(Contains(outside.err, "error: va_arg() intrinsic only works inside varadic functions"));
    // A local array named __va_list is what makes the function count as variadic here: the same
    // kind of request failed before it existed. The second call also uses the other spelling,
    // "...", and takes its result type from the second argument.
    Local(type_vector, "__va_list", 24);
    Outcome o = Value("...(1, float)");
    KETL_SKIP_IF_NOT_BUILT(o);
    ASSERT_FALSE(o.parseerror) << o.err;
    EXPECT_EQ(result.cast, type_float);
}

}  // namespace
