// Pointers and indexed access: addresses of globals, entity fields, string
// characters and pushed words, array loads with and without length words,
// and the global loads and stores by word index.
#include "vmtest.h"

namespace vmtest {
namespace {

using Form = ProgsBuilder::Form;
const uint32_t kRet = ProgsBuilder::kReturn;

uint32_t P(int slot) { return ProgsBuilder::Parm(slot); }

// Runs main of a version-7 image and hands back the interpreter.
Loaded RunMain(const ProgsBuilder &b) {
    Loaded l = Load(b, Form::V7);
    // A fault is recorded without ending the test, so the caller's own checks still run and show
    // which words came out wrong.
    EXPECT_TRUE(l.vm->Call("main")) << l.vm->Error();
    return l;
}

// The array starts as 10, 20, 30, 40. Each result goes to its own word of out, so later stores
// into the array can't disturb what an earlier load found.
TEST(Pointers, GlobalAddressesLoadsAndStores) {
    ProgsBuilder b;
    uint32_t arr = b.Reserve(4, "arr");
    for (uint32_t i = 0; i < 4; i++) b.SetFloat(arr + i, 10.0f * (float)(i + 1));
    uint32_t two = b.Int(2), one = b.Int(1), zero = b.Int(0), val = b.Float(99), five = b.Float(5);
    uint32_t p = b.Reserve(1), p2 = b.Reserve(1), out = b.Reserve(4, "out");
    b.Function("main");
    // The first operand is the array's own global, not a global holding its address; the index is
    // read from an integer global and counts words.
    b.Op(op::GLOBALADDRESS, arr, two, p);    // &arr[2]
    b.Op(op::LOADP_F, p, zero, out);         // 30
    b.Op(op::STOREP_F, val, p, one);         // arr[3] = 99, the offset in c
    // Advances by whole words, so adding 1 moves the pointer four bytes on.
    b.Op(op::ADD_PIW, p, one, p2);           // &arr[3]
    b.Op(op::LOADP_F, p2, zero, out + 1);    // 99
    b.Op(op::LOADA_F, arr, one, out + 2);    // 20
    // The stored 30 becomes 30 + 5. This has to follow the first load, which expects the plain 30.
    b.Op(op::ADDSTOREP_F, five, p);          // arr[2] = 35
    b.Op(op::DONE);
    Loaded l = RunMain(b);
    EXPECT_EQ(l.vm->Float(out), 30);
    EXPECT_EQ(l.vm->Float(out + 1), 99);
    EXPECT_EQ(l.vm->Float(out + 2), 20);
    EXPECT_EQ(l.vm->Float(arr + 2), 35);
    EXPECT_EQ(l.vm->Float(arr + 3), 99);
}

// Pointer offsets count words even for vector operations: from arr[3], an offset of -3 reaches
// arr[0], not three vectors back.
TEST(Pointers, NegativeOffsetsAndVectors) {
    ProgsBuilder b;
    uint32_t arr = b.Reserve(6);
    for (uint32_t i = 0; i < 6; i++) b.SetFloat(arr + i, (float)i);
    uint32_t three = b.Int(3), minus3 = b.Int(-3), vec = b.Vector(7, 8, 9), two = b.Float(2);
    uint32_t p = b.Reserve(1), out = b.Reserve(3);
    b.Function("main");
    b.Op(op::GLOBALADDRESS, arr, three, p);
    b.Op(op::LOADP_V, p, minus3, out);       // arr[0..2]
    b.Op(op::STOREP_V, vec, p);              // arr[3..5]
    // Doubles the 7, 8, 9 just stored, leaving 14, 16, 18 in arr[3..5].
    b.Op(op::MULSTOREP_VF, two, p);
    b.Op(op::DONE);
    Loaded l = RunMain(b);
    for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(l.vm->Float(out + i), (float)i);
    EXPECT_EQ(l.vm->Float(arr + 3), 14);
    EXPECT_EQ(l.vm->Float(arr + 5), 18);
}

// An initial pointer value marked for relocation (bit 31 and a byte
// address within the globals) points at its global.
TEST(Pointers, RelocatedInitialValues) {
    ProgsBuilder b;
    uint32_t target = b.Float(42), zero = b.Int(0), out = b.Reserve(1);
    // The address is in bytes, hence 4 times the global's index. The value is given the pointer
    // type here, unlike the plain words used as pointers in the fault table.
    uint32_t ptr = b.Word(0x80000000u | 4 * target, "ptr", ProgsBuilder::kPointer);
    b.Function("main");
    b.Op(op::LOADP_F, ptr, zero, out);
    b.Op(op::DONE);
    Loaded l = RunMain(b);
    EXPECT_EQ(l.vm->Float(out), 42);
}

// Writes a vector through a field's address and reads it back both as a field and through the
// pointer, which shows that the two ways reach the same words.
TEST(Pointers, EntityFieldAddresses) {
    ProgsBuilder b;
    uint32_t origin = b.Field("origin", ProgsBuilder::kVector, 3), health = b.Field("health");
    uint32_t spawn = b.Builtin("spawn", 14);
    uint32_t e = b.Reserve(1), p = b.Reserve(1), vec = b.Vector(1, 2, 3), zero = b.Int(0), one = b.Int(1);
    uint32_t out = b.Reserve(3), out2 = b.Reserve(3), y = b.Reserve(1), h = b.Float(100);
    b.Function("main");
    b.Op(op::CALL0, spawn);
    b.Op(op::STORE_ENT, kRet, e);
    b.Op(op::FLDADDRESS, e, origin, p);
    b.Op(op::STOREP_V, vec, p);
    b.Op(op::LOADF_V, e, origin, out);
    b.Op(op::LOADP_V, p, zero, out2);
    // An offset of one word from the start of origin is its y, 2.
    b.Op(op::LOADP_F, p, one, y);
    b.Op(op::STOREF_F, e, health, h);
    b.Op(op::DONE);
    Loaded l = RunMain(b);
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_EQ(l.vm->Float(out + i), (float)(i + 1));
        EXPECT_EQ(l.vm->Float(out2 + i), (float)(i + 1));
    }
    EXPECT_EQ(l.vm->Float(y), 2);
    EXPECT_EQ(l.vm->EntityFloat(1, "health"), 100);
    // The world's health must stay 0, which shows that the store went to entity 1 alone.
    EXPECT_EQ(l.vm->EntityFloat(0, "health"), 0);
}

// Characters of strings made at run time: read as floats or bytes, written
// in place, and the string advanced by a number.
TEST(Pointers, StringCharacters) {
    ProgsBuilder b;
    Printer p(b);
    // The string has to be made by strcat, because stores into the image's own strings are faults.
    uint32_t strcat = b.Builtin("strcat", 115);
    uint32_t s = b.Reserve(1), c = b.Reserve(1), u8 = b.Reserve(1), i8 = b.Reserve(1), t = b.Reserve(1);
    uint32_t onef = b.Float(1), onei = b.Int(1), twoi = b.Int(2), zed = b.Float('z'), big = b.Int(200);
    b.Function("main");
    // The arguments are set as initial values of the parameter slots, so main needs no stores
    // before its first call.
    b.Set(P(0), b.String("ab"));
    b.Set(P(1), b.String("c"));
    b.Op(op::CALL2, strcat);
    b.Op(op::STORE_S, kRet, s);                 // "abc", a string of the run
    // The character offset is a float here, whereas the store below takes an integer one.
    b.Op(op::LOADP_C, s, onef, c);              // 'b' as a float
    b.Op(op::STOREP_C, zed, s, onei);           // "azc"
    // Printed before the next store, so the output still ends in the plain letter c.
    p.Str(b, s);
    b.Op(op::STOREP_I8, big, s, twoi);          // the byte 200
    b.Op(op::LOADP_U8, s, twoi, u8);
    // The same byte read as signed: 200 - 256 = -56.
    b.Op(op::LOADP_I8, s, twoi, i8);
    // The result starts one character on, at z, and ends with the byte 200, which is 310 in octal.
    b.Op(op::ADD_SF, s, onef, t);               // "z\310"
    b.Op(op::DONE);
    Loaded l = RunMain(b);
    EXPECT_EQ(l.vm->Output(), "azc");
    EXPECT_EQ(l.vm->Word(u8), 200u);
    EXPECT_EQ((int32_t)l.vm->Word(i8), -56);
    EXPECT_EQ(l.vm->String(l.vm->Word(t)), "z\310");
    EXPECT_EQ(l.vm->Float(c), 'b');
}

// Half-word offsets count two bytes each: offset 3 is bytes 6 and 7, the upper half of arr[1] in
// little-endian order.
TEST(Pointers, HalfWords) {
    ProgsBuilder b;
    uint32_t arr = b.Reserve(2), p = b.Reserve(1), one = b.Int(1), three = b.Int(3), value = b.Int(0xABCD);
    uint32_t u = b.Reserve(1), s = b.Reserve(1), lowhalf = b.Reserve(1), zero = b.Int(0);
    b.Function("main");
    b.Op(op::GLOBALADDRESS, arr, zero, p);
    b.Op(op::STOREP_I16, value, p, three);      // the high half of arr[1]
    b.Op(op::LOADP_U16, p, three, u);
    b.Op(op::LOADP_I16, p, three, s);
    // Offset 1 is the upper half of arr[0], which the store must leave at zero.
    b.Op(op::LOADP_U16, p, one, lowhalf);
    b.Op(op::DONE);
    Loaded l = RunMain(b);
    EXPECT_EQ(l.vm->Word(arr + 1), 0xABCD0000u);
    EXPECT_EQ(l.vm->Word(u), 0xABCDu);
    // Sign extension turns 0xABCD, 43981, into 43981 - 65536 = -21555.
    EXPECT_EQ((int32_t)l.vm->Word(s), (int16_t)0xABCD);
    EXPECT_EQ(l.vm->Word(lowhalf), 0u);
}

TEST(Pointers, ConversionsThroughPointers) {
    ProgsBuilder b;
    uint32_t i = b.Int(-4), f = b.Float(2.5f), zero = b.Int(0), pi = b.Reserve(1), pf = b.Reserve(1);
    uint32_t asf = b.Reserve(1), asi = b.Reserve(1);
    b.Function("main");
    b.Op(op::GLOBALADDRESS, i, zero, pi);
    b.Op(op::GLOBALADDRESS, f, zero, pf);
    b.Op(op::CONVP_IF, pi, 0, asf);
    // Reads f while it is still 2.5 and truncates to 2; after the store below it would give -4.
    b.Op(op::CONVP_FI, pf, 0, asi);
    b.Op(op::STOREP_IF, i, pf);                 // f = -4.0
    b.Op(op::DONE);
    Loaded l = RunMain(b);
    EXPECT_EQ(l.vm->Float(asf), -4);
    EXPECT_EQ((int32_t)l.vm->Word(asi), 2);
    EXPECT_EQ(l.vm->Float(f), -4);
}

// Words reserved with PUSH live until POP or the function's return.
TEST(Pointers, PushedWords) {
    // The pointer is kept in a global, so it outlives f and main can try it after the words are
    // gone. f takes statements 1 to 4, main's call is 5 and its load is 6, the number in the
    // expected fault.
    ProgsBuilder b;
    uint32_t two = b.Int(2), zero = b.Int(0), one = b.Int(1), seven = b.Float(7);
    uint32_t p = b.Reserve(1, "p"), out = b.Reserve(1);
    uint32_t f = b.Function("f");
    b.Op(op::PUSH, two, 0, p);
    b.Op(op::STOREP_F, seven, p, one);
    b.Op(op::LOADP_F, p, one, out);
    b.Op(op::DONE);
    b.Function("main");
    b.Op(op::CALL0, f);
    b.Op(op::LOADP_F, p, zero, out);            // the pushed words went with f
    b.Op(op::DONE);
    Loaded l = Load(b, Form::V7);
    EXPECT_FALSE(l.vm->Call("main"));
    // The 7 read inside f is still there, so the failed load wrote nothing to its destination.
    EXPECT_EQ(l.vm->Float(out), 7);
    EXPECT_EQ(l.vm->Error(), "statement 6 (LOADP_F) in main: pointer 0x70000000 is outside the pushed words");
}

TEST(Arrays, FetchWithLengthWords) {
    ProgsBuilder b;
    // Each array follows the word holding its highest index.
    b.Int(3);
    uint32_t arr = b.Reserve(4);
    for (uint32_t i = 0; i < 4; i++) b.SetFloat(arr + i, (float)(i * i));
    // The highest index counts elements, not words: 1 stands for two vectors.
    b.Int(1);
    uint32_t varr = b.Vector(1, 2, 3);
    b.Vector(4, 5, 6);
    uint32_t two = b.Float(2), one = b.Float(1), four = b.Float(4), out = b.Reserve(1), vout = b.Reserve(3);
    b.Function("main");
    b.Op(op::FETCH_GBL_F, arr, two, out);
    // Index 1 is scaled by the three words of a vector, so this fetches 4, 5, 6.
    b.Op(op::FETCH_GBL_V, varr, one, vout);
    // One past the highest index 3. It uses out again, which must keep the 4 of the first fetch
    // when this one faults.
    b.Op(op::FETCH_GBL_F, arr, four, out);
    b.Op(op::DONE);
    Loaded l = Load(b, Form::V7);
    EXPECT_FALSE(l.vm->Call("main"));
    EXPECT_EQ(l.vm->Float(out), 4);
    EXPECT_EQ(l.vm->Float(vout + 2), 6);
    EXPECT_EQ(l.vm->Error(), "statement 3 (FETCH_GBL_F) in main: array index 4 is outside 0 to 3");
}

TEST(Arrays, IndexedLoadsAndGlobalIndexes) {
    ProgsBuilder b;
    uint32_t arr = b.Vector(1, 2, 3);
    b.Vector(4, 5, 6);
    uint32_t three = b.Int(3), out = b.Reserve(3), wordout = b.Reserve(1), stored = b.Reserve(3);
    uint32_t index = b.Int(0), nine = b.Float(9), v = b.Vector(7, 8, 9), half = b.Float(1.5f);
    // The index global holds the number of another global, so GLOAD_F and GSTOREP_F go through it
    // to arr + 4.
    b.Set(index, arr + 4);
    uint32_t vindex = b.Int((int32_t)stored);
    b.Function("main");
    // LOADA_V counts words, so the second vector is at 3, where FETCH_GBL_V would take 1.
    b.Op(op::LOADA_V, arr, three, out);         // the second vector
    b.Op(op::GLOAD_F, index, 0, wordout);       // arr word 4: 5
    b.Op(op::GSTOREP_F, nine, index);           // arr word 4 = 9
    b.Op(op::GSTOREP_V, v, vindex);
    // 1.5 is cut to 1, and stored[1] holds 8 once the vector store above has run. The result
    // replaces the operand half, so half has to be read before it is written.
    b.Op(op::GADDRESS, vindex, half, half);     // stored[1], the index plus the float truncated
    b.Op(op::DONE);
    Loaded l = RunMain(b);
    EXPECT_EQ(l.vm->Float(out), 4);
    EXPECT_EQ(l.vm->Float(out + 2), 6);
    EXPECT_EQ(l.vm->Float(wordout), 5);
    EXPECT_EQ(l.vm->Float(arr + 4), 9);
    EXPECT_EQ(l.vm->Float(stored + 2), 9);
    EXPECT_EQ(l.vm->Float(half), 8);
}

TEST(Arrays, BoundCheck) {
    ProgsBuilder b;
    uint32_t two = b.Int(2), three = b.Int(3);
    b.Function("main");
    // The limits are the operands themselves, not globals: the index must be below 3 and not below
    // 0. An index of 2 passes, and 3 stops the next statement.
    b.Op(op::BOUNDCHECK, two, 3, 0);
    b.Op(op::BOUNDCHECK, three, 3, 0);
    b.Op(op::DONE);
    Loaded l = Load(b, Form::V7);
    EXPECT_FALSE(l.vm->Call("main"));
    EXPECT_EQ(l.vm->Error(), "statement 2 (BOUNDCHECK) in main: index 3 is outside 0 to 2");
}

}  // namespace
}  // namespace vmtest
