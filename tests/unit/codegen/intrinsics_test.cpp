// Intrinsics at compile time: calls of maths and string functions on
// constants folded to their value, the folds of inline builtins, and the
// argument checks of sprintf, cvar, clientstat/addstat, setviewprop and
// sendevent with their warnings.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "emitfixture.h"

namespace {

using ketltest::Lines;

// Turns constants and definitions into the argument refs that the calls under test take, and reads
// results back as plain floats or as captured console text. The tests are tables of cases: one
// group checks the value and cast of a fold, the other looks for warning text in what a check
// prints. NAN stands for "no fold" in the tables and in Folded alike.
class IntrinsicsTest : public ketltest::EmitTest {
protected:
    // Wraps a plain operand as a ref, since the call folder and the argument checks take refs
    // while the inline builtin fold takes the bare operands.
    static KETL_ref Value(KETL_sref value) {
        KETL_ref r;
        KETL_DefToRef(&r, value);
        return r;
    }
    static KETL_ref F(float f) { return Value(KETL_MakeFloatConst(f)); }
    static KETL_ref I(int i) { return Value(KETL_MakeIntConst(i)); }
    static KETL_ref S(const char *text) { return Value(KETL_MakeStringConst(text)); }
    static KETL_ref Var(KETL_def *def) { return Value(Use(def)); }

    // The value of a folded float constant, NAN for no fold.
    static float Folded(KETL_sref r) {
        // The constant comes back as raw words, so the cast decides how to read them. An integer 3
        // has to go through the signed conversion, because its bits taken as a float would be a
        // tiny number near zero. Other casts are read as float bits, so this suits float and
        // integer results and no others.
        const uint32_t *v = KETL_SRef_EvalConst(r);
        if (!r.cast || !v) return NAN;
        if (r.cast->type == ev_integer) return (float)(int32_t)v[0];
        float f;
        memcpy(&f, v, 4);
        return f;
    }

    // What the checks of a call print.
    std::string Checks(const char *name, std::vector<KETL_ref> args) {
        // Gives back the console text alone. The vector is taken by value, so the check works on a
        // copy and the case tables stay as written.
        return Run([&] { KETL_CheckBuiltinArgs(name, args.data(), (int)args.size()); }).err;
    }

    static int Count(const std::string &text, const std::string &part) {
        int n = 0;
        // The search resumes one character after the last hit, not after its end, so overlapping
        // matches would count too.
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
        return n;
    }
};

// A fold needs the name, the argument count and the argument casts to fit together: pow folds with
// two floats but not with two integers or with one float. A negative shift count shifts right and
// keeps the sign, so -8 by -1 gives -4, while a count of 33 acts as 1 and turns 1 into 2. For mod
// both operands lose their fraction first and the result takes the sign of the left one, so -7 mod
// 2 is -1.
TEST_F(IntrinsicsTest, CallsOnConstantsFoldToTheirValue) {
    const struct {
        const char *name;
        std::vector<KETL_ref> args;
        float value;   // NAN: no fold
    } cases[] = {
        {"floor", {F(2.7f)}, 2},
        {"floor", {F(-2.5f)}, -3},
        {"ceil", {F(2.2f)}, 3},
        {"sqrt", {F(9)}, 3},
        {"sin", {F(0)}, 0},
        {"cos", {F(0)}, 1},
        {"log", {F(1)}, 0},
        {"stof", {S("1.5")}, 1.5f},
        {"stof", {S("junk")}, 0},
        {"strlen", {S("abc")}, 3},
        {"strlen", {S("caf\xc3\xa9")}, NAN},   // beyond ASCII
        {"pow", {F(2), F(10)}, 1024},
        {"mod", {F(7.9f), F(2.9f)}, 1},   // 7 mod 2
        {"mod", {F(-7), F(2)}, -1},
        {"min", {F(3), F(2)}, 2},
        {"max", {F(3), F(2)}, 3},
        {"bitshift", {F(1), F(-1)}, 0},
        {"bitshift", {F(-8), F(-1)}, -4},
        {"bitshift", {F(1), F(4)}, 16},
        {"bitshift", {F(1), F(33)}, 2},   // counts modulo 32
        // no fold: an argument that is no constant, another cast, another
        // name or count
        {"floor", {Var(x)}, NAN},
        {"pow", {I(2), I(3)}, NAN},
        {"pow", {F(2)}, NAN},
        {"floor", {F(1), F(2)}, NAN},
        {"round", {F(2.5f)}, NAN},
    };
    for (auto &c : cases) {
        // The table is const and would yield a pointer to const refs, so each case hands over a
        // writable copy.
        std::vector<KETL_ref> args = c.args;
        KETL_sref r = KETL_FoldIntrinsicCall(c.name, args.data(), (int)args.size());
        // NAN compares unequal to itself, so the marker has to be found with isnan before any
        // comparison of values.
        if (std::isnan(c.value)) {
            EXPECT_EQ(r.cast, nullptr) << c.name;
        } else {
            // A fold has float type even where the result is a count, as with strlen.
            EXPECT_EQ(r.cast, type_float) << c.name;
            EXPECT_EQ(Folded(r), c.value) << c.name;
        }
    }
}

// The same call is generated twice, first with constant arithmetic on and then off, to show that
// the option alone decides between a constant and a real call.
TEST_F(IntrinsicsTest, AFoldedCallEmitsNothingUnlessConstantArithmeticIsOff) {
    KETL_param p{};
    p.type = type_float;
    KETL_def *floorfn = KETL_PR_GetDef(KETL_PR_GenFunctionType(type_float, &p, 1), "floor", nullptr, 1, 0, GETDEF_CONST);
    // Drops the reference that came with the definition. Without this the count of 0 expected
    // after the folded call could not hold.
    KETL_FreeDef(floorfn);
    opt_constantarithmatic = 1;
    std::vector<KETL_ref> args = {F(2.7f)};
    KETL_sref r = KETL_PR_GenerateFunctionCallRef(nullsref, Use(floorfn), args.data(), 1);
    EXPECT_EQ(Folded(r), 2);
    EXPECT_EQ(Code(), Lines{});
    // The folded call has to give back the reference to the function it was handed, and must not
    // count as a call of it.
    EXPECT_EQ(floorfn->refcount, 0);
    EXPECT_EQ(KETL_DefExtra(floorfn).timescalled, 0);

    opt_constantarithmatic = 0;
    // The first refs were handed to the folded call, so the second call gets a newly made one.
    args = {F(2.7f)};
    r = KETL_PR_GenerateFunctionCallRef(nullsref, Use(floorfn), args.data(), 1);
    // The result stands for the return slot itself, which is why the code ends at CALL1 with no
    // store after it.
    EXPECT_EQ(r.sym->aliased, &def_ret);
    EXPECT_EQ(Code(), (Lines{"STORE_F 2.7f, parm0", "CALL1 floor"}));
    KETL_FreeTemp(r);
}

// This fold works from a name and bare operands and, unlike the call folder, can return an
// integer: ftoi of 3.9 is the integer 3, with the fraction cut off. It leaves strlen alone even on
// a constant string, though the call folder accepts it. A null type in the table means no fold.
TEST_F(IntrinsicsTest, InlineBuiltinsFoldOnConstantOperands) {
    const struct {
        const char *name;
        std::vector<KETL_sref> args;
        float value;
        KETL_type *type;
    } cases[] = {
        {"fabs", {KETL_MakeFloatConst(-2)}, 2, type_float},
        {"rint", {KETL_MakeFloatConst(2.5f)}, 3, type_float},     // halves away from zero
        {"rint", {KETL_MakeFloatConst(-2.5f)}, -3, type_float},
        {"rint", {KETL_MakeFloatConst(2.4f)}, 2, type_float},
        {"ftoi", {KETL_MakeFloatConst(3.9f)}, 3, type_integer},
        {"itof", {KETL_MakeIntConst(7)}, 7, type_float},
        {"log10", {KETL_MakeFloatConst(100)}, 2, type_float},
        {"sqrt", {KETL_MakeFloatConst(16)}, 4, type_float},
        {"pow", {KETL_MakeFloatConst(2), KETL_MakeFloatConst(3)}, 8, type_float},
        {"sin", {Use(x)}, NAN, nullptr},
        {"strlen", {KETL_MakeStringConst("abc")}, NAN, nullptr},
    };
    for (auto &c : cases) {
        std::vector<KETL_sref> args = c.args;
        KETL_sref r = KETL_FoldInlineBuiltin(c.name, args.data(), (int)args.size());
        EXPECT_EQ(r.cast, c.type) << c.name;
        // Without a fold there is no value to read, and the NAN in the table would fail an
        // equality check.
        if (c.type) {
            EXPECT_EQ(Folded(r), c.value) << c.name;
        }
    }
}

// Argument numbers in the messages count the format as 1, so the first value is arg 2 and %2$f
// complains about arg 3. A * takes an argument of its own ahead of the value: "%*d %.*f" uses up
// four floats, as width, value, precision, value. %d expects a float here, while %i and the l
// forms expect an int.
TEST_F(IntrinsicsTest, FormatsOfSprintfAgainstTheirArguments) {
    KETL_def *s = Local(type_string, "s");
    KETL_def *e = Local(type_entity, "e");
    KETL_def *l = Local(type_int64, "l");
    KETL_def *p = Local(type_floatpointer, "p");
    KETL_def *any = Local(type_variant, "any");
    const struct {
        std::vector<KETL_ref> args;
        std::vector<const char *> warnings;   // each seen; none: nothing printed
    } cases[] = {
        {{S("%d"), F(1.5f)}, {}},
        {{S("%i"), F(1.5f)}, {"warning Z324: sprintf: %i requires int at arg 2 (got float)",
                              "use %g or %f or %hx for floats"}},
        {{S("%.f"), Var(x)}, {"warning Z324: sprintf: invalid format string: %.f"}},
        {{S("%s"), Var(s), Var(s)},
         {"warning Z324: sprintf: surplus trailing string argument(s) for format \"%s\""}},
        // positions: the second argument first
        {{S("%2$s %1$f"), F(1), S("a")}, {}},
        {{S("%2$f %1$s"), F(1), S("a")},
         {"sprintf: %2$f requires float at arg 3 (got string)", "sprintf: %1$s requires string at arg 2 (got float)"}},
        {{S("%*d %.*f"), F(2), F(1), F(3), F(4)}, {}},
        {{S("%*d"), S("w"), F(1)}, {"sprintf: width modifier requires float at arg 2"}},
        {{S("%.*f"), I(2), F(1)}, {"sprintf: precision modifier requires float at arg 2"}},
        {{S("%*3d"), F(2), F(1)}, {"sprintf: invalid format string: %*3d"}},
        {{S("%5d %05d %-5s %+.2f"), F(1), F(2), S("a"), F(3)}, {}},
        {{S("%lx %li %lu"), I(1), I(2), I(3)}, {}},
        {{S("%lx"), F(1)}, {"sprintf: %lx requires int at arg 2 (got float)", "use %g or %f or %hx for floats"}},
        {{S("%lqd"), Var(l)}, {}},
        {{S("%ld"), Var(l)}, {"sprintf: %ld requires int at arg 2 (got __int64)", "use %qi or %lqx for 64bit ints"}},
        {{S("%i"), Var(e)}, {}},
        {{S("%v"), Var(v)}, {}},
        {{S("%lv"), Var(v)}, {"sprintf: %lv requires intvector at arg 2 (got vector)", "use %v for vectors"}},
        {{S("%p"), Var(p)}, {}},
        {{S("%qp"), Var(p)}, {"requires some kind of double-size pointer! oh noes! at arg 2"}},
        {{S("%jd"), F(1)}, {"sprintf: length modifier j is a placeholder"}},
        {{S("%k"), F(1)}, {"sprintf: invalid format string: %k"}},
        {{S("%d %s")}, {"sprintf: %d requires float at arg 2 (got void)", "cast to something else",
                        "sprintf: %s requires string at arg 3 (got void)"}},
        {{S("%s"), Var(any)}, {}},
        {{S("100%% done")}, {}},
        {{S("100%%"), F(1)}, {"sprintf: surplus trailing float argument(s) for format \"100%%\""}},
        {{Var(s), F(1)}, {}},   // no constant format: nothing to check
    };
    for (auto &c : cases) {
        std::string err = Checks("sprintf", c.args);
        // The format text serves as the label of a failing case.
        std::string format = ketltest::DescribeOperand(c.args[0].base);
        if (c.warnings.empty()) {
            EXPECT_EQ(err, "") << format;
        }
        // Warnings are looked for as parts of the output, so a case may print more than it lists,
        // and their order is not checked.
        for (const char *w : c.warnings) EXPECT_TRUE(err.find(w) != std::string::npos) << w << "\n" << err;
    }

    // A mismatch of an int conversion warns twice, then notes the hint at
    // the current line.
    std::string err = Checks("sprintf", {S("%i"), F(1.5f)});
    EXPECT_EQ(Count(err, "requires int at arg 2 (got float)"), 2) << err;
    EXPECT_EQ(Count(err, "test.qc:1: note: use %g or %f or %hx for floats"), 1) << err;

    // Nothing is checked while the warning is ignored.
    ketlwarningaction[WARN_FORMATSTRING] = 0;
    // The action stays at 0 from here to the end of the test, so checks that expect a warning have
    // to come before it.
    EXPECT_EQ(Checks("sprintf", {S("%i"), F(1.5f)}), "");
}

// In clientstat and addstat the second argument is a type code, given as float or int, that must
// agree with the field passed third: code 2 fits a float field, code 1 is reported as ev_string.
// For setviewprop and setproperty the number in front selects the type expected of the values, so
// 11 wants a vector and 35 a float. In sendevent the second string has one letter for each
// argument after it. Six letters make 2 + 6 = 8 arguments, which still fit; seven make 9 and are
// refused.
TEST_F(IntrinsicsTest, BuiltinArgumentChecks) {
    KETL_def *fld = KETL_PR_GetDef(type_floatfield, "fld", nullptr, 1, 0, GETDEF_CONST);
    KETL_def *anyfld = KETL_PR_GetDef(KETL_PR_FieldType(type_variant), "anyfld", nullptr, 1, 0, GETDEF_CONST);
    KETL_def *s = Local(type_string, "s");
    KETL_def *e = Local(type_entity, "e");
    const struct {
        const char *name;
        std::vector<KETL_ref> args;
        const char *warning;   // null: nothing printed
    } cases[] = {
        {"cvar", {S("vid_conwidth")},
         "warning Z333: cvar: cvar(\"vid_conwidth\") is deprecated and is likely to give some hacky value"},
        {"cvar", {S("vid_conheight")}, "cvar(\"vid_conheight\") is deprecated"},
        {"cvar", {S("sv_gravity")}, nullptr},
        {"cvar", {Var(s)}, nullptr},
        {"cvar", {S("vid_conwidth"), F(1)}, nullptr},   // only with one argument

        {"clientstat", {F(32), F(1), Var(fld)}, "clientstat: indicated type ev_string does not match passed field type .float"},
        {"clientstat", {F(32), F(2), Var(fld)}, nullptr},
        {"addstat", {F(32), I(2), Var(fld)}, nullptr},
        {"addstat", {F(32), F(13), Var(fld)}, "addstat: indicated type 13 is not a basic type"},
        {"addstat", {F(32), F(-1), Var(fld)}, "addstat: indicated type -1 is not a basic type"},
        {"addstat", {F(32), F(1), Var(anyfld)}, nullptr},   // a variant field takes any type
        {"addstat", {F(32), S("x"), Var(fld)}, nullptr},    // a code of no numeric cast is not checked

        {"setviewprop", {F(11), F(5)}, "setviewprop(VF_ORIGIN, ...): expected vector, got float"},
        {"setviewprop", {F(11), Var(v)}, nullptr},
        {"setviewprop", {F(35), Var(v)}, "setviewprop(VF_CL_VIEWANGLES_Y, ...): expected float, got vector"},
        {"setproperty", {F(7), Var(v), F(5)}, "setproperty(VF_VIEWPORT, X, ...): expected vector, got float"},
        {"setproperty", {F(210), S("rt"), F(1), F(2)}, "setproperty(VF_RT_DEPTH, X, Y, ...): expected vector, got float"},
        {"setproperty", {F(221), Value(Use(x, 0, type_floatpointer)), Value(KETL_MakeUIntConst(3))}, nullptr},
        {"setviewprop", {F(999)}, "setviewprop: unknown argument 999"},
        {"setviewprop", {Var(x)}, nullptr},

        {"sendevent", {S("x"), S("fv"), F(1)}, "sendevent: arg type list longer than args"},
        {"sendevent", {S("x"), S("fe"), F(1), Var(e)}, nullptr},
        {"sendevent", {S("x"), S("fk"), F(1), F(2)}, "sendevent: 'k' is not a recognised arg type"},
        {"sendevent", {S("x"), S("f"), S("a")}, "sendevent: 'f' specified, but was passed string"},
        {"sendevent", {S("x"), S("fffffff"), F(1), F(2), F(3), F(4), F(5), F(6), F(7)},
         "sendevent: cannot pass more than 8 args to a builtin."},
        {"sendevent", {S("x"), S("ffffff"), F(1), F(2), F(3), F(4), F(5), F(6)}, nullptr},
    };
    for (auto &c : cases) {
        std::string err = Checks(c.name, c.args);
        // A null warning demands silence, so an unrelated message fails the case as well.
        if (!c.warning)
            EXPECT_EQ(err, "") << c.name;
        else
            EXPECT_TRUE(err.find(c.warning) != std::string::npos) << c.warning << "\n" << err;
    }
    // Gives back the references taken at the top of the test, once the checks that use the two
    // fields have run.
    KETL_FreeDef(fld);
    KETL_FreeDef(anyfld);
}

}  // namespace
