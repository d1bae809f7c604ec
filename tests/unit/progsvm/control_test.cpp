// Control flow, calls, switches, builtins, entities and state functions,
// each on a small program written statement by statement.
#include "vmtest.h"

#include <cmath>

namespace vmtest {
namespace {

using Form = ProgsBuilder::Form;
// Small programs are assembled statement by statement with a builder, loaded into an interpreter
// and run, and their printed text, globals, entity fields or error message are then checked.
// Globals, fields and builtins are mostly declared first, then a function is opened and its
// statements are appended to it. Jumps are emitted before their target is known and patched
// afterwards with a distance relative to the jump itself. Tests that need just the text go through
// Output, while those that inspect state or set limits keep the Loaded machine. Data passes
// between functions through the parameter and return globals, as the programs' own calls do.
const uint32_t kRet = ProgsBuilder::kReturn;

// The first word of a slot; a vector argument also fills the two words after it, so P(1) + 2 is
// the z of a vector passed second.
uint32_t P(int slot) { return ProgsBuilder::Parm(slot); }

// A loop printing 0, 1, 2: a forward branch out and a backward jump in,
// which the 16-bit forms store as negative 16-bit distances.
ProgsBuilder Loop() {
    ProgsBuilder b;
    Printer p(b);
    // The counter and the constants are all globals, and t takes the result of the comparison. The
    // loop adds to i in place, so i starts at 0 and leaves the loop as 3.
    uint32_t i = b.Float(0, "i"), one = b.Float(1), three = b.Float(3), t = b.Reserve(1);
    b.Function("main");
    uint32_t top = b.Op(op::LT_F, i, three, t);
    // The exit's target is still unknown here, so the statement number is kept and its distance
    // filled in once the body has been written.
    uint32_t out = b.Op(op::IFNOT, t);
    p.Float(b, i);
    b.Op(op::ADD_F, i, one, i);
    uint32_t back = b.Op(op::GOTO);
    // GOTO carries its distance in operand 0 and the conditional branches carry theirs in operand
    // 1, after the tested value. Patching the wrong operand would change what is tested instead of
    // where the branch goes.
    b.Patch(back, 0, ProgsBuilder::To(back, top));
    b.Patch(out, 1, ProgsBuilder::To(out, b.Next()));
    b.Op(op::DONE);
    return b;
}

TEST(Control, LoopRunsTheSameInEveryRecordForm) {
    ProgsBuilder b = Loop();
    // One builder is encoded in each form in turn, so a difference in output comes from the
    // encoding or its loading and not from the program.
    for (Form f : {Form::V6, Form::V7, Form::Wide}) EXPECT_EQ(Output(b, f), "012") << (int)f;
}

TEST(Control, StatementBoundStopsARunawayLoop) {
    ProgsBuilder b;
    b.Function("main");
    uint32_t self = b.Op(op::GOTO);
    b.Patch(self, 0, 0);   // a jump to itself
    VmOptions o;
    // The statement that goes over the bound is counted too, which is why Executed gives 1001 for
    // a bound of 1000.
    o.maxstatements = 1000;
    // The builder numbers statements from 1 here, so main's first statement is the one named in
    // the message.
    Loaded l = Load(b, Form::V6, o);
    EXPECT_FALSE(l.vm->Call("main"));
    EXPECT_EQ(l.vm->Error(), "statement 1 (GOTO) in main: more than 1000 statements executed");
    EXPECT_EQ(l.vm->Executed(), 1001u);
    // Nothing runs after a fault.
    EXPECT_FALSE(l.vm->Call("main"));
}

// Which way each conditional branch goes: the plain forms test the word's
// bits, the float forms its value, the string forms the text.
struct BranchCase {
    // Shown when the case fails; it plays no part in the program.
    const char *what;
    uint32_t opcode;
    bool string;       // a is a string of that text, else the words
    // Used when string is false, and placed in a global word for word, so minus zero keeps its
    // sign bit: nonzero as bits, zero as a value.
    Words a;
    const char *text;
    bool taken;
};

TEST(Control, ConditionalBranches) {
    // Minus zero is the case that separates the forms: its word has the sign bit set, so IF
    // branches, while IF_F compares the value with zero and falls through. An entity number such
    // as 2 is a tiny float if read as one, but a plain nonzero word to IFNOT.
    const BranchCase cases[] = {
        {"IF on minus zero tests the bits", op::IF, false, F(-0.0f), "", true},
        {"IF_F on minus zero tests the value", op::IF_F, false, F(-0.0f), "", false},
        {"IF_F on a fraction", op::IF_F, false, F(0.5f), "", true},
        {"IFNOT on zero", op::IFNOT, false, U(0), "", true},
        {"IFNOT on an entity", op::IFNOT, false, U(2), "", false},
        {"IFNOT_F on zero", op::IFNOT_F, false, F(0), "", true},
        {"IF on the empty string tests for null", op::IF, true, {}, "", true},
        {"IFS on the empty string", op::IFS, true, {}, "", false},
        {"IFS on text", op::IFS, true, {}, "a", true},
        {"IFNOTS on the null string", op::IFNOTS, false, U(0), "", true},
        {"IFNOTS on text", op::IFNOTS, true, {}, "a", false},
    };
    for (const BranchCase &k : cases) {
        ProgsBuilder b;
        Printer p(b);
        uint32_t yes = b.Str("y"), no = b.Str("n");
        uint32_t a = k.string ? b.Str(k.text) : Place(b, k.a);
        b.Function("main");
        // If the branch is not taken, control falls into the code that prints "n" and ends. If it
        // is taken, it skips that code and lands on the one that prints "y", so exactly one letter
        // comes out either way.
        uint32_t br = b.Op(k.opcode, a);
        p.Str(b, no);
        // Without this DONE the untaken path would run on into the other one and print both
        // letters.
        b.Op(op::DONE);
        b.Patch(br, 1, ProgsBuilder::To(br, b.Next()));
        p.Str(b, yes);
        b.Op(op::DONE);
        EXPECT_EQ(Output(b), k.taken ? "y" : "n") << k.what;
    }
}

// fact(n): n <= 1 ? 1 : n * fact(n - 1); n lives in fact's locals, which a
// call saves and restores, so each level finds its own n after the call.
TEST(Control, RecursionKeepsEachCallsLocals) {
    ProgsBuilder b;
    uint32_t one = b.Float(1), five = b.Float(5), result = b.Reserve(1, "result");
    // n and t must be reserved one after the other: the function is declared with its locals
    // starting at n and two words long, so t is covered by the same saving and restoring.
    uint32_t n = b.Reserve(1), t = b.Reserve(1);
    // The list gives the size of each parameter slot: one slot of one word, which the call copies
    // from P(0) into n.
    uint32_t fact = b.Function("fact", n, 2, {1});
    b.Op(op::LE_F, n, one, t);
    uint32_t br = b.Op(op::IFNOT, t);
    b.Op(op::RETURN, one);
    b.Patch(br, 1, ProgsBuilder::To(br, b.Next()));
    // The argument is written straight to the parameter slot, leaving n untouched for the
    // multiplication after the call.
    b.Op(op::SUB_F, n, one, P(0));
    b.Op(op::CALL1, fact);
    // By now the inner call has returned, so kRet holds fact(n - 1) and n is this level's own
    // again. For n = 3 that is 3 * 2 = 6.
    b.Op(op::MUL_F, n, kRet, t);
    b.Op(op::RETURN, t);
    b.Function("main");
    b.Op(op::STORE_F, five, P(0));
    b.Op(op::CALL1, fact);
    b.Op(op::STORE_F, kRet, result);
    b.Op(op::DONE);
    Loaded l = Load(b);
    ASSERT_TRUE(l.vm->Call("main")) << l.vm->Error();
    EXPECT_EQ(l.vm->GlobalFloat("result"), 120);
    // Called from outside with an argument, the result is in the return value.
    ASSERT_TRUE(l.vm->Call("fact", {4}));
    EXPECT_EQ(l.vm->ReturnFloat(), 24);
}

TEST(Control, CallDepthIsBounded) {
    ProgsBuilder b;
    uint32_t self = b.Function("main");
    // The function calls itself through the global that holds its number, and the DONE after it is
    // not reached. With maxdepth at 16 the run ends in a fault that names the call and the
    // function called.
    b.Op(op::CALL0, self);
    b.Op(op::DONE);
    VmOptions o;
    o.maxdepth = 16;
    Loaded l = Load(b, Form::V6, o);
    EXPECT_FALSE(l.vm->Call("main"));
    EXPECT_EQ(l.vm->Error(), "statement 1 (CALL0) in main: more than 16 calls deep calling main");
}

// Parameter slots of one and three words land one after another in the
// callee's locals.
TEST(Control, ParametersFillTheLocalsSlotBySlot) {
    ProgsBuilder b;
    uint32_t x = b.Float(1), v = b.Vector(2, 3, 4), y = b.Float(5);
    // The callee copies its parameters here because its locals are put back when it returns, so
    // main's caller could not read them there afterwards.
    uint32_t out = b.Reserve(5, "out");
    uint32_t locals = b.Reserve(5);
    // Slots of 1, 3 and 1 words take 5 words of locals: x at locals, v at locals + 1 to locals +
    // 3, y at locals + 4. The slots themselves lie three words apart, so the call has to pack
    // them.
    uint32_t f = b.Function("f", locals, 5, {1, 3, 1});
    b.Op(op::STORE_F, locals, out);
    b.Op(op::STORE_V, locals + 1, out + 1);
    b.Op(op::STORE_F, locals + 4, out + 4);
    b.Op(op::DONE);
    b.Function("main");
    b.Op(op::STORE_F, x, P(0));
    b.Op(op::STORE_V, v, P(1));
    b.Op(op::STORE_F, y, P(2));
    b.Op(op::CALL3, f);
    b.Op(op::DONE);
    Loaded l = Load(b);
    ASSERT_TRUE(l.vm->Call("main")) << l.vm->Error();
    // The inputs were chosen so that word i holds i + 1; a slot landing one word off shows up at
    // its index.
    for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(l.vm->Float(out + i), (float)(i + 1)) << i;
}

// Slots past the eighth travel in globals of their own ("$parm8" onward),
// which the callee copies into its locals itself: the call is CALL8 and the
// function record counts eight slots.
TEST(Control, CallsWithMoreThanEightSlots) {
    ProgsBuilder b;
    uint32_t parm8 = b.Reserve(3, "$parm8", ProgsBuilder::kVector);
    uint32_t parm9 = b.Reserve(3, "$parm9", ProgsBuilder::kVector);
    uint32_t result = b.Reserve(1, "result");
    // Ten words of locals, of which the call fills the first eight; the function's first two
    // statements fill the last two from the extra globals.
    uint32_t locals = b.Reserve(10);
    uint32_t f = b.Function("f10", locals, 10, {1, 1, 1, 1, 1, 1, 1, 1});
    b.Op(op::STORE_F, parm8, locals + 8);
    b.Op(op::STORE_F, parm9, locals + 9);
    // kRet doubles as the running sum, which works because no call is made between here and the
    // RETURN.
    b.Op(op::STORE_F, locals, kRet);
    for (uint32_t i = 1; i < 10; i++) b.Op(op::ADD_F, kRet, locals + i, kRet);
    b.Op(op::RETURN, kRet);
    b.Function("main");
    // The constants are created while main is being written, which adds globals but no statements.
    // The ten arguments are 1 to 10, so the sum is 55.
    for (int i = 0; i < 8; i++) b.Op(op::STORE_F, b.Float((float)(i + 1)), P(i));
    b.Op(op::STORE_F, b.Float(9), parm8);
    b.Op(op::STORE_F, b.Float(10), parm9);
    b.Op(op::CALL8, f);
    b.Op(op::STORE_F, kRet, result);
    b.Op(op::DONE);
    Loaded l = Load(b);
    ASSERT_TRUE(l.vm->Call("main")) << l.vm->Error();
    EXPECT_EQ(l.vm->GlobalFloat("result"), 55);
}

// The Hexen II calls pass their first two arguments in b and c: as
// CALL2H, and as CALL2 with b and c set (how such images store them).
TEST(Control, CallsWithArgumentsInTheStatement) {
    for (uint32_t opcode : {(uint32_t)op::CALL2H, (uint32_t)op::CALL2}) {
        ProgsBuilder b;
        uint32_t seven = b.Float(7), two = b.Float(2), result = b.Reserve(1, "result");
        uint32_t locals = b.Reserve(2);
        uint32_t sub = b.Function("sub", locals, 2, {1, 1});
        // Subtraction depends on the order of its operands: 7 - 2 is 5, while swapped arguments
        // would give -5.
        b.Op(op::SUB_F, locals, locals + 1, kRet);
        b.Op(op::RETURN, kRet);
        b.Function("main");
        // No STORE precedes the call, so the parameter slots get their values from operands b and
        // c alone.
        b.Op(opcode, sub, seven, two);
        b.Op(op::STORE_F, kRet, result);
        b.Op(op::DONE);
        Loaded l = Load(b);
        ASSERT_TRUE(l.vm->Call("main")) << l.vm->Error();
        EXPECT_EQ(l.vm->GlobalFloat("result"), 5) << op::Name(opcode);
    }

    // With the bounds check off, an argument in the last global moves with
    // zeros behind it (a strict run refuses it: the faults test).
    ProgsBuilder b;
    uint32_t locals = b.Reserve(3);
    uint32_t sub = b.Function("sub", locals, 3, {3});
    // The vector is copied out to a parameter slot that this call does not use, since the locals
    // are restored on return.
    b.Op(op::STORE_V, locals, ProgsBuilder::Parm(2));
    b.Op(op::RETURN, kRet);
    b.Function("main");
    // It has to be declared after main and nothing may be added after it, or the two words behind
    // it would be real globals instead of lying past the end.
    uint32_t last = b.Float(4);   // the last global: main's own comes before it
    b.Op(op::CALL1H, sub, last);
    b.Op(op::DONE);
    VmOptions lenient;
    lenient.checkcallarguments = false;
    Loaded l = Load(b, ProgsBuilder::Form::V6, lenient);
    ASSERT_TRUE(l.vm->Call("main")) << l.vm->Error();
    // The call moves three words from a one-word global: 4 from the global itself, then two zeros
    // for the words past the end.
    for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(l.vm->Float(ProgsBuilder::Parm(2) + i), i ? 0.0f : 4.0f) << i;
}

// A switch and its dispatch: SWITCH jumps to the dispatch, whose CASE and
// CASERANGE entries jump into the body; the first case falls through.
struct SwitchCase {
    const char *what;
    uint32_t opcode;
    bool strings;          // the values are texts
    // Leaving low empty means the switch has no CASERANGE entry; the vector, entity, function and
    // string cases do so.
    Words value, first, second, low, high;
    const char *textvalue, *textfirst, *textsecond;
    const char *expect;
};

// Builds one switch and returns what it prints. The body comes first: a, b, r and d in that order,
// with a jump to the end after b, r and d but none after a. The dispatch follows the body, so its
// entries jump backward. For value 7 with cases 1 and 2 and range 5 to 9, neither CASE matches,
// the range does, and "r" is printed.
std::string RunSwitch(const SwitchCase &k) {
    ProgsBuilder b;
    Printer p(b);
    uint32_t v, c1, c2;
    if (k.strings) {
        v = b.Str(k.textvalue), c1 = b.Str(k.textfirst), c2 = b.Str(k.textsecond);
    } else {
        v = Place(b, k.value), c1 = Place(b, k.first), c2 = Place(b, k.second);
    }
    uint32_t lo = Place(b, k.low), hi = Place(b, k.high);
    uint32_t ta = b.Str("a"), tb = b.Str("b"), tr = b.Str("r"), td = b.Str("d");
    b.Function("main");
    uint32_t sw = b.Op(k.opcode, v);
    uint32_t la = b.Next();
    p.Str(b, ta);
    // No GOTO stands between a and b, so a match on the first case prints "ab" and a match on the
    // second prints "b".
    uint32_t lb = b.Next();
    p.Str(b, tb);
    uint32_t end1 = b.Op(op::GOTO);
    uint32_t lr = b.Next();
    p.Str(b, tr);
    uint32_t end2 = b.Op(op::GOTO);
    uint32_t ld = b.Next();
    p.Str(b, td);
    uint32_t end3 = b.Op(op::GOTO);
    // The dispatch starts at the next statement, and the SWITCH takes the distance to it in
    // operand 1, next to the value tested.
    b.Patch(sw, 1, ProgsBuilder::To(sw, b.Next()));
    uint32_t s = b.Op(op::CASE, c1);
    b.Patch(s, 1, ProgsBuilder::To(s, la));
    s = b.Op(op::CASE, c2);
    b.Patch(s, 1, ProgsBuilder::To(s, lb));
    if (!k.low.empty()) {
        s = b.Op(op::CASERANGE, lo, hi);
        // CASERANGE uses its first two operands for the bounds, so its distance sits in operand 2,
        // unlike CASE.
        b.Patch(s, 2, ProgsBuilder::To(s, lr));
    }
    // Reached when no entry matched; this jump is what makes d the default.
    s = b.Op(op::GOTO);
    b.Patch(s, 0, ProgsBuilder::To(s, ld));
    // The jumps out of the body can be patched only now, as the end lies after the dispatch. Left
    // unpatched, they would not get past the dispatch.
    for (uint32_t e : {end1, end2, end3}) b.Patch(e, 0, ProgsBuilder::To(e, b.Next()));
    b.Op(op::DONE);
    return Output(b, Form::V7);
}

TEST(Control, Switches) {
    // The range cases try a value inside (7), one on the upper bound (9) and one below it (3,
    // which goes to the default). The entity case uses 0 for both value and first entry, so a zero
    // word has to match like any other.
    const SwitchCase cases[] = {
        {"float, first case falls through", op::SWITCH_F, false, F(1), F(1), F(2), F(5), F(9), "", "", "", "ab"},
        {"float, second case", op::SWITCH_F, false, F(2), F(1), F(2), F(5), F(9), "", "", "", "b"},
        {"float, range", op::SWITCH_F, false, F(7), F(1), F(2), F(5), F(9), "", "", "", "r"},
        {"float, range ends count", op::SWITCH_F, false, F(9), F(1), F(2), F(5), F(9), "", "", "", "r"},
        {"float, default", op::SWITCH_F, false, F(3), F(1), F(2), F(5), F(9), "", "", "", "d"},
        {"integer range", op::SWITCH_I, false, I(6), I(1), I(2), I(5), I(9), "", "", "", "r"},
        {"integer case", op::SWITCH_I, false, I(2), I(1), I(2), I(5), I(9), "", "", "", "b"},
        {"vector", op::SWITCH_V, false, V(1, 2, 3), V(1, 2, 3), V(0, 0, 1), {}, {}, "", "", "", "ab"},
        {"vector, no match", op::SWITCH_V, false, V(1, 2, 4), V(1, 2, 3), V(0, 0, 1), {}, {}, "", "", "", "d"},
        {"entity", op::SWITCH_E, false, U(0), U(0), U(1), {}, {}, "", "", "", "ab"},
        {"function", op::SWITCH_FNC, false, U(2), U(1), U(2), {}, {}, "", "", "", "b"},
        {"strings compare by text", op::SWITCH_S, true, {}, {}, {}, {}, {}, "x", "x", "y", "ab"},
        {"strings, second", op::SWITCH_S, true, {}, {}, {}, {}, {}, "y", "x", "y", "b"},
        {"strings, default", op::SWITCH_S, true, {}, {}, {}, {}, {}, "z", "x", "y", "d"},
    };
    for (const SwitchCase &k : cases) EXPECT_EQ(RunSwitch(k), k.expect) << k.what;
}

// Builtins by name: each case calls one with its arguments and prints the
// string it returns or keeps the value.
struct Arg {
    Words words;
    std::string text;
    bool isText = false;
};
// An argument given as raw words: one for a scalar, three for a vector.
Arg A(Words w) { return {w, "", false}; }
// An argument given as text; its string is added to each program when the argument is set up.
Arg T(const std::string &s) { return {{}, s, true}; }

struct BuiltinCase {
    const char *name;
    std::vector<Arg> args;
    // Three states: null means compare the words in result, a non-empty text is the string
    // returned, and an empty text marks a builtin that prints by itself, whose output is looked up
    // in prints.
    const char *printed;   // the returned string, or null: the returned words
    Words result;
};

TEST(Builtins, ByName) {
    // The ftos rows fix its format: a whole number such as 3 has no decimals, while 2.5 is padded
    // to five characters with one decimal, and 1e10 takes the decimal form although it is whole.
    // rint(2.5) is 3, where the C function in its default mode gives 2. Normalizing the zero
    // vector gives zero back instead of dividing by its length.
    const BuiltinCase cases[] = {
        {"ftos", {A(F(3))}, "3", {}},
        {"ftos", {A(F(-12))}, "-12", {}},
        {"ftos", {A(F(2.5f))}, "  2.5", {}},
        {"ftos", {A(F(-0.25f))}, " -0.2", {}},
        {"ftos", {A(F(1e10f))}, "10000000000.0", {}},
        {"vtos", {A(V(1, -2, 0.5f))}, "'  1.0  -2.0   0.5'", {}},
        {"etos", {A(U(3))}, "entity 3", {}},
        {"strcat", {T("ab"), T("cd"), T("e")}, "abcde", {}},
        {"strlen", {T("abc")}, nullptr, F(3)},
        {"strcmp", {T("a"), T("b")}, nullptr, F(-1)},
        {"strcmp", {T("b"), T("a")}, nullptr, F(1)},
        {"strcmp", {T("b"), T("b")}, nullptr, F(0)},
        {"stof", {T("12.5")}, nullptr, F(12.5f)},
        {"ftoi", {A(F(2.7f))}, nullptr, I(2)},
        {"itof", {A(I(-3))}, nullptr, F(-3)},
        {"floor", {A(F(-1.5f))}, nullptr, F(-2)},
        {"ceil", {A(F(1.2f))}, nullptr, F(2)},
        {"fabs", {A(F(-3))}, nullptr, F(3)},
        {"rint", {A(F(2.5f))}, nullptr, F(3)},
        {"vlen", {A(V(3, 4, 0))}, nullptr, F(5)},
        {"normalize", {A(V(0, 0, 2))}, nullptr, V(0, 0, 1)},
        {"normalize", {A(V(0, 0, 0))}, nullptr, V(0, 0, 0)},
        {"print", {T("a"), T("b"), T("c")}, "", {}},
        {"dprint", {T("one")}, "", {}},
        {"sprint", {A(U(0)), T("x")}, "", {}},
        {"precache_model", {T("progs/a.mdl")}, "progs/a.mdl", {}},
    };
    // Expected output of the rows whose printed text is empty, in the order those rows appear
    // above. A new row of that kind needs its entry at the matching place here.
    const char *prints[] = {"abc", "one", "x"};
    int printcase = 0;
    for (const BuiltinCase &k : cases) {
        ProgsBuilder b;
        Printer p(b);
        uint32_t result = b.Reserve(3);
        // Every row declares its builtin under the same number, 50, so the interpreter must pick
        // the function by name.
        uint32_t fn = b.Builtin(k.name, 50);
        b.Function("main");
        for (size_t i = 0; i < k.args.size(); i++) {
            const Arg &arg = k.args[i];
            Words w = arg.isText ? Words{b.String(arg.text)} : arg.words;
            // Arguments are written into the initial values of the parameter globals, so the
            // program needs no STORE statements before the call.
            for (size_t j = 0; j < w.size(); j++) b.Set(P((int)i) + (uint32_t)j, w[j]);
        }
        // Relies on the CALL opcodes being consecutive: with two arguments this is CALL0 + 2,
        // which is CALL2.
        b.Op(op::CALL0 + (uint32_t)k.args.size(), fn);
        if (k.printed && *k.printed) p.Str(b, kRet);
        // Copies three words so that a vector fits. In the rows that check words, no print comes
        // between the call and this store, so kRet still holds the result.
        b.Op(op::STORE_V, kRet, result);
        b.Op(op::DONE);
        Loaded l = Load(b);
        ASSERT_TRUE(l.vm->Call("main")) << k.name << ": " << l.vm->Error();
        if (!k.printed) {
            for (size_t i = 0; i < k.result.size(); i++)
                EXPECT_EQ(l.vm->Word(result + (uint32_t)i), k.result[i]) << k.name << " word " << i;
        } else if (*k.printed) {
            EXPECT_EQ(l.vm->Output(), k.printed) << k.name;
        } else {
            EXPECT_EQ(l.vm->Output(), prints[printcase++]) << k.name;
        }
        if (std::string(k.name) == "precache_model") {
            EXPECT_EQ(l.vm->Precached(), std::vector<std::string>{"progs/a.mdl"});
        }
    }
}

TEST(Builtins, RandomIsAFixedSequenceInRange) {
    ProgsBuilder b;
    uint32_t out = b.Reserve(4);
    uint32_t random = b.Builtin("random", 7);
    b.Function("main");
    for (uint32_t i = 0; i < 4; i++) {
        b.Op(op::CALL0, random);
        b.Op(op::STORE_F, kRet, out + i);
    }
    b.Op(op::DONE);
    // Two machines loaded from one program must draw the same words, so scripts that use random
    // give repeatable results. The range includes 0 and excludes 1.
    Loaded x = Load(b), y = Load(b);
    ASSERT_TRUE(x.vm->Call("main"));
    ASSERT_TRUE(y.vm->Call("main"));
    for (uint32_t i = 0; i < 4; i++) {
        EXPECT_GE(x.vm->Float(out + i), 0);
        EXPECT_LT(x.vm->Float(out + i), 1);
        EXPECT_EQ(x.vm->Word(out + i), y.vm->Word(out + i));
    }
    // Guards against a generator that repeats one value, which would satisfy the range and the
    // comparison above.
    EXPECT_NE(x.vm->Word(out), x.vm->Word(out + 1));
}

TEST(Builtins, ErrorAndUnknownBuiltinsStopTheRun) {
    ProgsBuilder b;
    // The second builtin is one the interpreter lacks. Declaring it does not stop the program from
    // loading; the fault comes when it is called.
    uint32_t error = b.Builtin("error", 10), nosuch = b.Builtin("makevectors", 1);
    b.Function("main");
    b.Set(P(0), b.String("bad "));
    b.Set(P(1), b.String("thing"));
    b.Op(op::CALL2, error);
    b.Op(op::DONE);
    b.Function("other");
    b.Op(op::CALL0, nosuch);
    b.Op(op::DONE);
    // Output gives the fault's message after "error: ", and the builtin joins its arguments, "bad
    // " and "thing", into the rest of the text.
    EXPECT_EQ(Output(b), "error: statement 1 (CALL2) in main: error: bad thing");
    // A new machine is loaded because one that has faulted runs nothing more. Statement numbers go
    // on across functions: main has statements 1 and 2, so other starts at 3.
    Loaded l = Load(b);
    EXPECT_FALSE(l.vm->Call("other"));
    EXPECT_EQ(l.vm->Error(), "statement 3 (CALL0) in other: call of builtin makevectors (#1), which the interpreter has not got");
}

// Entities: spawn, fields through addresses and loads, find, remove, nextent.
TEST(Entities, SpawnFindRemove) {
    ProgsBuilder b;
    Printer p(b);
    uint32_t classname = b.Field("classname", ProgsBuilder::kString);
    uint32_t health = b.Field("health");
    uint32_t spawn = b.Builtin("spawn", 14), remove = b.Builtin("remove", 15), find = b.Builtin("find", 18),
             nextent = b.Builtin("nextent", 47), etos = b.Builtin("etos", 65);
    uint32_t e1 = b.Reserve(1), e2 = b.Reserve(1), addr = b.Reserve(1), h = b.Reserve(1, "h");
    uint32_t light = b.Str("light"), light2 = b.Str("light"), fifty = b.Float(50);
    // Adds statements that print the entity's name; nothing runs when show is called. Passing kRet
    // works because its first statement copies the entity to P(0) before etos overwrites kRet.
    auto show = [&](uint32_t entity) {
        b.Op(op::STORE_ENT, entity, P(0));
        b.Op(op::CALL1, etos);
        p.Str(b, kRet);
    };
    b.Function("main");
    b.Op(op::CALL0, spawn);
    b.Op(op::STORE_ENT, kRet, e1);
    b.Op(op::CALL0, spawn);
    b.Op(op::STORE_ENT, kRet, e2);
    // FLDADDRESS leaves the address of one field of one entity in addr, and the STOREP that
    // follows writes through it. The same global serves both fields, so each store must come
    // before the next FLDADDRESS.
    b.Op(op::FLDADDRESS, e2, classname, addr);
    b.Op(op::STOREP_S, light, addr);
    b.Op(op::FLDADDRESS, e2, health, addr);
    b.Op(op::STOREP_F, fifty, addr);
    b.Op(op::LOADF_F, e2, health, h);
    b.Op(op::STORE_ENT, 0, P(0));   // the world
    b.Op(op::STORE_FLD, classname, P(1));
    b.Op(op::STORE_S, light2, P(2));
    // The search starts at the world and looks for a classname of "light". Entity 1 has no
    // classname set, so the result is entity 2.
    b.Op(op::CALL3, find);
    show(kRet);
    b.Op(op::STORE_ENT, 0, P(0));
    b.Op(op::CALL1, nextent);
    show(kRet);
    b.Op(op::STORE_ENT, e1, P(0));
    // nextent of the world gave entity 1 before this; with that one removed, the same call below
    // passes over it and gives entity 2.
    b.Op(op::CALL1, remove);
    b.Op(op::STORE_ENT, 0, P(0));
    b.Op(op::CALL1, nextent);
    show(kRet);
    b.Op(op::DONE);
    Loaded l = Load(b);
    ASSERT_TRUE(l.vm->Call("main")) << l.vm->Error();
    EXPECT_EQ(l.vm->Output(), "entity 2entity 1entity 2");
    EXPECT_EQ(l.vm->GlobalFloat("h"), 50);
    // The world, the removed entity and the remaining one: removing an entity does not lower the
    // count.
    EXPECT_EQ(l.vm->Entities(), 3);
    EXPECT_TRUE(l.vm->Removed(1));
    EXPECT_EQ(l.vm->EntityString(2, "classname"), "light");
    EXPECT_EQ(l.vm->EntityFloat(2, "health"), 50);
}

// The system definitions a state function needs.
struct StateProgram {
    ProgsBuilder b;
    uint32_t self, time, frame, think, nextthink, weaponframe;
    // STATE names just a frame and a think function, so the entity, the clock and the fields to be
    // written have to come from these definitions.
    StateProgram() {
        self = b.Reserve(1, "self", ProgsBuilder::kEntity);
        time = b.Reserve(1, "time");
        frame = b.Field("frame");
        weaponframe = b.Field("weaponframe");
        think = b.Field("think", ProgsBuilder::kFunction);
        nextthink = b.Field("nextthink");
    }
};

// Two functions that hand the entity to each other with STATE; frames run
// them when their time comes.
TEST(States, StateFunctionsRunOnFrames) {
    StateProgram s;
    ProgsBuilder &b = s.b;
    Printer p(b);
    uint32_t spawn = b.Builtin("spawn", 14);
    uint32_t one = b.Float(1), two = b.Float(2);
    // anim1 refers to anim2 before anim2 exists, so a global is set aside for its number.
    uint32_t anim2 = b.Reserve(1);   // filled with anim2's number below
    uint32_t anim1 = b.Function("anim1");
    p.Text(b, "1");
    b.Op(op::STATE, two, anim2);
    b.Op(op::DONE);
    uint32_t a2 = b.Function("anim2");
    // The newest function has the highest number, so this must run before another function is
    // opened.
    b.Set(anim2, b.Functions() - 1);
    (void)a2;
    p.Text(b, "2");
    b.Op(op::STATE, one, anim1);
    b.Op(op::DONE);
    b.Function("main");
    b.Op(op::CALL0, spawn);
    b.Op(op::STORE_ENT, kRet, s.self);
    b.Op(op::CALL0, anim1);
    b.Op(op::DONE);
    Loaded l = Load(b);
    ASSERT_TRUE(l.vm->Call("main")) << l.vm->Error();
    EXPECT_EQ(l.vm->Output(), "1");
    EXPECT_FLOAT_EQ(l.vm->EntityFloat(1, "nextthink"), 0.1f);
    ASSERT_TRUE(l.vm->RunFrames(4, 0.1f)) << l.vm->Error();
    // main's direct call prints the first "1" and sets nextthink to 0.1. Each of the four frames
    // of 0.1 then runs one think function: 2, 1, 2, 1. The last to run is anim1, which sets frame
    // to 2.
    EXPECT_EQ(l.vm->Output(), "12121");
    EXPECT_EQ(l.vm->EntityFloat(1, "frame"), 2);
}

// CSTATE steps the frame through a range, starting over (and saying so in
// cycle_wrapped) past its end; CWSTATE does the same to weaponframe.
TEST(States, CycleStates) {
    struct Case {
        uint32_t opcode;
        float first, last;
        const char *expect;
        const char *field;
    };
    // The frame starts at 0, outside each range, so the first call goes to the first frame. From 1
    // to 3 the calls give 1, 2, 3 and then 1 again; with first above last, the steps go down.
    const Case cases[] = {
        {op::CSTATE, 1, 3, "1231", "frame"},
        {op::CSTATE, 3, 1, "3213", "frame"},
        {op::CWSTATE, 5, 6, "565", "weaponframe"},
    };
    for (const Case &k : cases) {
        StateProgram s;
        ProgsBuilder &b = s.b;
        Printer p(b);
        uint32_t spawn = b.Builtin("spawn", 14);
        uint32_t wrapped = b.Reserve(1, "cycle_wrapped"), seen = b.Reserve(1);
        uint32_t first = b.Float(k.first), last = b.Float(k.last);
        uint32_t field = std::string(k.field) == "frame" ? s.frame : s.weaponframe;
        uint32_t cycle = b.Function("cycle");   // also its own think function
        b.Op(k.opcode, first, last);
        b.Op(op::LOADF_F, s.self, field, seen);
        p.Float(b, seen);
        b.Op(op::DONE);
        b.Function("main");
        b.Op(op::CALL0, spawn);
        b.Op(op::STORE_ENT, kRet, s.self);
        // One call for each expected digit. Each text ends with the digit after the wrap, so the
        // last call is the one that leaves cycle_wrapped at 1.
        for (size_t i = 0; i < strlen(k.expect); i++) b.Op(op::CALL0, cycle);
        b.Op(op::DONE);
        Loaded l = Load(b);
        ASSERT_TRUE(l.vm->Call("main")) << l.vm->Error();
        EXPECT_EQ(l.vm->Output(), k.expect) << k.first << ".." << k.last;
        EXPECT_EQ(l.vm->Float(wrapped), 1);
        EXPECT_FLOAT_EQ(l.vm->EntityFloat(1, "nextthink"), 0.1f);
        // think is read as a float, so its bits are turned back into a word to compare with the
        // function number held in cycle.
        EXPECT_EQ(ProgsBuilder::Bits(l.vm->EntityFloat(1, "think")), l.vm->Word(cycle));
    }
}

TEST(States, ThinkTime) {
    StateProgram s;
    ProgsBuilder &b = s.b;
    uint32_t half = b.Float(0.5f);
    b.SetFloat(s.time, 2);
    b.Function("main");
    // Operand 0 is the global whose word is the world entity, so the world's nextthink becomes
    // time plus the operand: 2 + 0.5 = 2.5.
    b.Op(op::THINKTIME, 0, half);
    b.Op(op::DONE);
    Loaded l = Load(b);
    ASSERT_TRUE(l.vm->Call("main")) << l.vm->Error();
    EXPECT_EQ(l.vm->EntityFloat(0, "nextthink"), 2.5f);
}

}  // namespace
}  // namespace vmtest
