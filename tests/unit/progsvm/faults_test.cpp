// Bad images and run-time faults end the run with a message naming the
// statement, never a crash: a table of faults, the checks made before
// anything runs, and every truncation and many corruptions of one image.
#include "vmtest.h"

#include <functional>

namespace vmtest {
namespace {

using Form = ProgsBuilder::Form;
const uint32_t kRet = ProgsBuilder::kReturn;

// Gives the global index of a parameter slot, so a case can name slots the way it names other
// operands.
uint32_t P(int slot) { return ProgsBuilder::Parm(slot); }

// A program to build and the fault it must cause. RunTime hands build an empty ProgsBuilder, runs
// the result under options and searches the output for message, which may therefore be a part of
// the fault text.
struct FaultCase {
    const char *what;
    std::function<void(ProgsBuilder &)> build;   // adds main and what it needs
    const char *message;                         // a part of the fault
    VmOptions options = {};
};

// The limits come in the order statements, output bytes, entities. The endless loops below set the
// statement limit high enough that the tighter output or entity limit is reached first.
VmOptions Small(uint64_t statements, size_t output = 16u << 20, int entities = 4096) {
    VmOptions o;
    o.maxstatements = statements;
    o.maxoutput = output;
    o.maxentities = entities;
    return o;
}

// Statement 0 is there before main's first one, so the first Op of a case is statement 1 and an
// image with a single Op has 2 statements. Function 0 is the null function in the same way, which
// makes main function 1 when nothing is defined before it.
const FaultCase kFaults[] = {
    {"operand outside the globals",
     [](ProgsBuilder &b) {
         b.Function("main");
         b.Op(op::ADD_F, 60000, 1, 2);
     },
     "statement 1 (ADD_F) in main: global 60000 is outside the"},
    {"vector operand running off the globals",
     [](ProgsBuilder &b) {
         // One word at the very end of the globals has room for x alone; y and z of the vector
         // store would lie past it. Words reserved after this one would give the store room and
         // hide the fault.
         uint32_t last = b.Reserve(1);
         b.Function("main");
         b.Op(op::STORE_V, 1, last);
     },
     "statement 1 (STORE_V) in main: globals"},
    // A call that carries its first arguments in b and c reads three words
    // from each, so an argument in one of the last two globals runs past them.
    {"first argument of an H-form call in the last global",
     [](ProgsBuilder &b) {
         // The word for sub's parameter is reserved first, so that last stays the final global of
         // the image.
         uint32_t sub = b.Function("sub", b.Reserve(1), 1, {1});
         uint32_t last = b.Reserve(1);
         b.Function("main");
         b.Op(op::CALL1H, sub, last);
     },
     "statement 1 (CALL1H) in main: CALL1H operand b = "},
    {"second argument of an H-form call in the last global",
     [](ProgsBuilder &b) {
         uint32_t sub = b.Function("sub", b.Reserve(2), 2, {1, 1});
         // A full vector gives operand b its three words, so the fault has to come from operand c.
         uint32_t first = b.Reserve(3, "", ProgsBuilder::kVector), last = b.Reserve(1);
         b.Function("main");
         b.Op(op::CALL2H, sub, first, last);
     },
     "CALL2H operand c = "},
    {"an argument of a Hexen II call (CALL2 with b and c) in the last global",
     [](ProgsBuilder &b) {
         uint32_t sub = b.Function("sub", b.Reserve(2), 2, {1, 1});
         uint32_t first = b.Reserve(3, "", ProgsBuilder::kVector), last = b.Reserve(1);
         b.Function("main");
         // The operands are the other way round from the case above: b names the last global and c
         // the full vector, so the message must blame b.
         b.Op(op::CALL2, sub, last, first);
     },
     "CALL2 operand b = "},
    {"jump outside the code",
     [](ProgsBuilder &b) {
         b.Function("main");
         // A jump counts from its own statement: 1 + 100 = 101.
         b.Op(op::GOTO, 100);
     },
     "statement 101 is outside the 2 statements of the image"},
    {"backward jump to statement 0",
     [](ProgsBuilder &b) {
         b.Function("main");
         // 1 - 1 = 0, and statement 0 is refused as a target although it is counted among the
         // statements.
         b.Op(op::GOTO, (uint32_t)-1);
     },
     "statement 0 is outside"},
    {"running off the end of the code",
     [](ProgsBuilder &b) {
         b.Function("main");
         // No DONE follows, so control moves on from statement 1 to 2, one past the end.
         b.Op(op::STORE_F, 0, 0);
     },
     "statement 2 is outside the 2 statements of the image"},
    {"call of the null function",
     [](ProgsBuilder &b) {
         b.Function("main");
         // The operand is the global holding the function number, not the number itself; global 0
         // holds 0.
         b.Op(op::CALL0, 0);
     },
     "statement 1 (CALL0) in main: call of the null function"},
    {"call of a function past the table",
     [](ProgsBuilder &b) {
         // The bad number has to sit in a global for CALL0 to read it. The table holds the null
         // function and main, hence 2 in the message.
         uint32_t f = b.Word(99);
         b.Function("main");
         b.Op(op::CALL0, f);
     },
     "call of function 99; the image has 2"},
    {"a number that is no opcode",
     [](ProgsBuilder &b) {
         b.Function("main");
         b.Op(282);
     },
     "statement 1 (?) in main: opcode 282 is not an opcode"},
    {"the unused opcode",
     [](ProgsBuilder &b) {
         b.Function("main");
         b.Op(op::UNUSED);
     },
     "opcode 212 (UNUSED) cannot run"},
    {"code starting past the statements",
     [](ProgsBuilder &b) {
         b.Function("main");
         b.Op(op::DONE);
         // Overwrites the record of function 1, main, once it is complete. After the index come
         // the first statement, the first local, the number of local words and the number of
         // parameter slots.
         b.SetFunction(1, 500, 0, 0, 0);
     },
     "main starts at statement 500, past the 2 statements"},
    {"locals outside the globals",
     [](ProgsBuilder &b) {
         b.Function("main", 1000000, 4);
         b.Op(op::DONE);
     },
     "the locals of main (4 words from 1000000) are outside the globals"},
    {"negative locals",
     [](ProgsBuilder &b) {
         b.Function("main");
         b.Op(op::DONE);
         // The count is signed and must be refused as -1, not taken for a huge unsigned size.
         b.SetFunction(1, 1, 28, -1, 0);
     },
     "the locals of main (-1 words from 28) are outside the globals"},
    {"nine parameter slots",
     [](ProgsBuilder &b) {
         b.Function("main");
         b.Op(op::DONE);
         b.SetFunction(1, 1, 0, 0, 9);
     },
     "main has 9 parameter slots"},
    {"a slot of four words",
     [](ProgsBuilder &b) {
         // With four locals reserved, the parameter does fit the locals, so the slot size alone is
         // at fault: a slot has three words.
         uint32_t l = b.Reserve(4);
         b.Function("main", l, 4, {4});
         b.Op(op::DONE);
     },
     "parameter slot 0 of main holds 4 words"},
    {"parameters overrunning the locals",
     [](ProgsBuilder &b) {
         // Three words are a legal slot size, but main has one local word to receive them.
         uint32_t l = b.Reserve(1);
         b.Function("main", l, 1, {3});
         b.Op(op::DONE);
     },
     "the parameters of main overrun its locals"},
    {"field outside the entity",
     [](ProgsBuilder &b) {
         b.Field("health");
         // A single float field makes an entity one word long, so 0 is its one valid offset. The
         // entity operand is global 0, which names the world, so the entity itself passes.
         uint32_t bad = b.Word(99);
         b.Function("main");
         b.Op(op::LOADF_F, 0, bad, 1);
     },
     "field 99 is outside the 1 words of an entity"},
    {"entity that does not exist",
     [](ProgsBuilder &b) {
         uint32_t f = b.Field("health");
         // Nothing was spawned, so entity 5 is a number without an entity behind it.
         uint32_t e = b.Word(5);
         b.Function("main");
         b.Op(op::LOADF_F, e, f, 1);
     },
     "entity 5 does not exist"},
    {"string outside the strings",
     [](ProgsBuilder &b) {
         uint32_t s = b.Word(100000);
         b.Function("main");
         b.Op(op::EQ_S, s, s, 1);
     },
     "string 100000 is outside the strings"},
    {"null pointer",
     [](ProgsBuilder &b) {
         b.Function("main");
         b.Op(op::LOADP_F, 0, 0, 1);
     },
     "access through a null pointer"},
    {"pointer past the globals",
     [](ProgsBuilder &b) {
         uint32_t p = b.Word(0xFFFFFFF0u);
         b.Function("main");
         b.Op(op::STOREP_F, 1, p);
     },
     "pointer 0xfffffff0 is outside the globals"},
    {"store into the image's strings",
     [](ProgsBuilder &b) {
         // This string belongs to the image. Strings made at run time can be written in place, as
         // the StringCharacters test does.
         uint32_t s = b.Str("constant");
         b.Function("main");
         b.Op(op::STOREP_C, 0, s);
     },
     "store into the image's own strings"},
    {"case without a switch",
     [](ProgsBuilder &b) {
         b.Function("main");
         b.Op(op::CASE, 1, 1);
     },
     "a case without a switch"},
    {"array length word in front of global 0",
     [](ProgsBuilder &b) {
         b.Function("main");
         // The length word sits one global before the array, which for an array at global 0 would
         // be global -1.
         b.Op(op::FETCH_GBL_F, 0, 0, 1);
     },
     "an array at global 0 has no length word"},
    {"indexed load past the globals",
     [](ProgsBuilder &b) {
         // LOADA_F consults no length word, so the end of the globals is what bounds this index.
         uint32_t i = b.Int(1000000);
         b.Function("main");
         b.Op(op::LOADA_F, 1, i, 1);
     },
     "array index 1000000 from global 1 is outside the globals"},
    {"printing without end",
     [](ProgsBuilder &b) {
         Printer p(b);
         b.Function("main");
         p.Text(b, "0123456789");
         uint32_t back = b.Op(op::GOTO);
         // Each pass prints ten bytes: the first fits the limit of 15 and the second would make
         // 20.
         b.Patch(back, 0, (uint32_t)-2);
     },
     "more than 15 bytes printed", Small(1000, 15)},
    {"spawning without end",
     [](ProgsBuilder &b) {
         uint32_t spawn = b.Builtin("spawn", 14);
         b.Function("main");
         b.Op(op::CALL0, spawn);
         // A pass takes two statements, so the entity limit of 3 is met long before the 1000
         // statements are used up.
         b.Op(op::GOTO, (uint32_t)-1);
     },
     "more than 3 entities", Small(1000, 1000, 3)},
    {"removing the world",
     [](ProgsBuilder &b) {
         uint32_t remove = b.Builtin("remove", 15);
         b.Function("main");
         // Parameter slot 0 was never written, so remove is given entity 0, the world.
         b.Op(op::CALL1, remove);
     },
     "remove of the world"},
    {"removing twice",
     [](ProgsBuilder &b) {
         uint32_t spawn = b.Builtin("spawn", 14), remove = b.Builtin("remove", 15);
         b.Function("main");
         b.Op(op::CALL0, spawn);
         // spawn leaves the entity in the return global while remove reads its argument from slot
         // 0, so it has to be copied. The slot still holds 1 at the second call, which therefore
         // names the same entity.
         b.Op(op::STORE_ENT, kRet, P(0));
         b.Op(op::CALL1, remove);
         b.Op(op::CALL1, remove);
     },
     "remove of entity 1, removed already"},
    {"STATE without the system definitions",
     [](ProgsBuilder &b) {
         b.Function("main");
         b.Op(op::STATE, 0, 0);
     },
     "the image has no global \"self\""},
};

TEST(Faults, RunTime) {
    for (const FaultCase &k : kFaults) {
        ProgsBuilder b;
        k.build(b);
        std::string out = Output(b, Form::V7, k.options);
        EXPECT_NE(out.find(k.message), std::string::npos) << k.what << "\n" << out;
        // rfind from position 0 can match at the very start only, so the fault must come first,
        // even in the printing case, where ten bytes went out before it.
        EXPECT_EQ(out.rfind("error: ", 0), 0u) << k.what;
    }
}

// A wide image's jump can point past the largest statement index.
TEST(Faults, AWideJumpPastTheLastIndex) {
    // The GOTO is statement 2. Adding 0x7FFFFFFF gives 0x80000001, too big for a signed 32-bit
    // index; 0x80000000 read as signed is the lowest value and leads far below zero. Both must end
    // as an ordinary fault.
    for (uint32_t distance : {0x7FFFFFFFu, 0x80000000u}) {
        ProgsBuilder b;
        b.Function("main");
        b.Op(op::STORE_F, 0, 0);
        b.Op(op::GOTO, distance);
        std::string out = Output(b, Form::Wide);
        EXPECT_NE(out.find(" is outside the 3 statements of the image"), std::string::npos) << distance << ": " << out;
    }
}

TEST(Faults, UnknownEntryFunction) {
    ProgsBuilder b;
    b.Function("main");
    b.Op(op::DONE);
    // The whole message is compared, and it names no statement because none has run.
    EXPECT_EQ(progstest::RunImage(b.Bytes(), "start").error, "the image has no function \"start\"");
}

// What is refused before anything runs.
TEST(Faults, ImagesThatCannotRun) {
    ProgsBuilder b;
    b.Function("main");
    b.Op(op::DONE);
    std::string good = b.Bytes();
    // Takes the image by value, so each case spoils a copy and good stays intact. The index counts
    // 32-bit header words.
    auto word = [](std::string bytes, int index, uint32_t value) {
        memcpy(&bytes[4 * (size_t)index], &value, 4);
        return bytes;
    };
    // The spoilt header words are 0, the version, 13, the number of globals, and 14, the words of
    // an entity. The 50 bytes of the first case are less than the fifteen words, 60 bytes, of a
    // header.
    struct Case {
        std::string bytes;
        const char *error;
    } cases[] = {
        {good.substr(0, 50), "the image can't be read: shorter than a header"},
        {word(good, 0, 5), "the image can't be read: unknown version"},
        {word(good, 13, 10), "the image has 10 globals, fewer than the return value and parameters take"},
        {word(good, 14, 1u << 24), "entities of 16777216 words are too large"},
    };
    for (const Case &k : cases) {
        // A bad image still gives a Vm object. Its error must be readable before any call, and
        // both ways of running it must then return false.
        progstest::Vm vm(progstest::ReadProgs(k.bytes));
        EXPECT_EQ(vm.Error(), k.error);
        EXPECT_FALSE(vm.Call("main"));
        EXPECT_FALSE(vm.RunFrames(1, 0.1f));
    }
}

// A program with calls, loops, strings and fields, cut short at every
// length and with every byte of its code and function records spoilt in
// turn: each run ends, with a fault or without one.
TEST(Faults, TruncatedAndCorruptedImages) {
    ProgsBuilder b;
    Printer p(b);
    uint32_t health = b.Field("health");
    uint32_t spawn = b.Builtin("spawn", 14);
    uint32_t i = b.Float(0), one = b.Float(1), three = b.Float(3), t = b.Reserve(1), e = b.Reserve(1);
    uint32_t n = b.Reserve(1);
    // The global n is f's only local and its parameter, so the argument arrives there; f returns
    // its square.
    uint32_t f = b.Function("f", n, 1, {1});
    b.Op(op::MUL_F, n, n, kRet);
    b.Op(op::RETURN, kRet);
    b.Function("main");
    b.Op(op::CALL0, spawn);
    b.Op(op::STORE_ENT, kRet, e);
    uint32_t top = b.Op(op::LT_F, i, three, t);
    // The way out of the loop isn't known yet, so the distance is patched in below.
    uint32_t out = b.Op(op::IFNOT, t);
    b.Op(op::STORE_F, i, P(0));
    b.Op(op::CALL1, f);
    b.Op(op::STOREF_F, e, health, kRet);
    p.Float(b, kRet);
    b.Op(op::ADD_F, i, one, i);
    uint32_t back = b.Op(op::GOTO);
    b.Patch(back, 0, ProgsBuilder::To(back, top));
    // IFNOT keeps its condition in operand 0 and its distance in operand 1, while GOTO has its
    // distance in operand 0. Next() has to be asked before DONE is added, so that the loop exits
    // to DONE.
    b.Patch(out, 1, ProgsBuilder::To(out, b.Next()));
    b.Op(op::DONE);
    std::string good = b.Bytes(Form::V7);
    // The loop runs for 0, 1 and 2 and prints the squares 0, 1 and 4. Without a working program to
    // start from, the damaged runs would prove nothing, so the test stops here on a mismatch.
    ASSERT_EQ(progstest::RunImage(good).output, "014");

    // A spoilt jump can make an endless loop; the low limits end such a run quickly.
    VmOptions o = Small(2000, 1000, 16);
    for (size_t len = 0; len < good.size(); len++) {
        progstest::VmRun r = progstest::RunImage(good.substr(0, len), "main", o);
        // Even an image that lacks just its last byte must report an error.
        EXPECT_NE(r.error, "") << len;
    }
    progstest::Image image = progstest::ReadProgs(good);
    // Header word 2 is the offset of the statements, word 8 that of the function records and word
    // 9 their number, at 36 bytes each. Whatever lies between the two sections is spoilt as well.
    uint32_t from = image.header[2], to = image.header[8] + image.header[9] * 36;
    for (uint32_t at = from; at < to; at++) {
        // Each byte in turn becomes all ones, the top bit alone, or a small number, which yields
        // negative, huge and slightly wrong values.
        for (char spoil : {'\xff', '\x80', '\x01'}) {
            std::string bad = good;
            bad[at] = spoil;
            progstest::VmRun r = progstest::RunImage(bad, "main", o);
            (void)r;   // any outcome but a crash
        }
    }
}

}  // namespace
}  // namespace vmtest
