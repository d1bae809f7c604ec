// The progs image writer: record forms by target, the header and notice,
// sections (compressed or not), function records, the appended zip, the
// line numbers, the warnings and messages of the writer. Every image is
// read back by the independent reader; zips are also checked with unzip and
// Python's zipfile.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "progsfixture.h"

namespace {

using progstest::Form;

// The tests build a program in the compiler's global state with the fixture's helpers, write it,
// then compare the image read back with the live KETL_def and KETL_function objects. Those objects
// keep their offsets after the write, so expectations are mostly taken from them and not from
// fixed numbers. A test that compiles more than once calls TearDown and SetUp itself between the
// programs. Pointers to definitions and functions are fetched again after that.
class WriterTest : public ketltest::ProgsTest {
protected:
    // Writes the image and reads it back; a reader error fails the test.
    progstest::Image WriteAndRead(ketltest::Outcome *out = nullptr, int crc = 0) {
        // The return value holds only the messages and the fatal state. Whether an image was made
        // is told by written, and Image() then reads it back.
        ketltest::Outcome o = Write(crc);
        if (out) *out = o;
        // These are EXPECT checks because ASSERT can only be used in a function returning void. On
        // a failure the test therefore goes on with whatever was read.
        EXPECT_EQ(written, 1) << o.err;
        progstest::Image img = Image();
        EXPECT_EQ(img.error, "") << o.err;
        return img;
    }
    // A statement that reads the definition, which the emitter flags used.
    static void Use(KETL_def *d) {
        // The flag is set by hand because Emit here is given a finished reference. Without it the
        // definition would count as unreferenced, which changes both the storage and the warnings
        // under test.
        d->flags |= DEFF_USED;
        // The definition is source and destination at once, so the statement's a operand equals
        // d's offset. Tests look for exactly that in the image. Larger types are touched through
        // their first word, read as a float.
        Emit(OP_STORE_F, Ref(d, 0, type_float), Ref(d, 0, type_float));
    }
    // A struct type of that many words and no members, for big globals.
    static KETL_type *Words(int n) {
        // Sizes count in words. Words(70000) gives a single global whose end lies beyond 65535,
        // the highest offset a 16-bit field can hold.
        KETL_type *t = KETL_PR_NewType("words", ev_struct, 0);
        t->size = n;
        return t;
    }
    // Initial values are stored as raw words, so a float has to go in as its bit pattern.
    // Assigning 4 directly would store the integer 4, while Bits(4) stores 0x40800000.
    static uint32_t Bits(float f) {
        uint32_t u;
        memcpy(&u, &f, sizeof(u));
        return u;
    }
    // Python's zipfile on the image: the names it lists, or "BAD..." .
    std::string PythonZip() {
        // testzip checks the stored CRC of each member and returns the first bad name, or None.
        // The names come back joined by commas with print's newline at the end, so an archive
        // without members gives just a newline.
        ketltest::RunResult r = ketltest::Run(
            {"/usr/bin/python3", "-c",
             "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\nbad=z.testzip()\n"
             "print('BAD '+bad if bad else ','.join(z.namelist()))",
             destfile},
            dir.path());
        // A file that zipfile can't open makes Python exit with a non-zero status. That case also
        // starts with BAD, with the traceback behind it for the failure message.
        return r.status ? "BAD " + r.err : r.out;
    }
};

// One small program with a float, a string constant, a local, a system field and a system global
// touches each kind of record. The number passed as crc must come back from the header unchanged.
TEST_F(WriterTest, AStandardImageReadsBackFieldByField) {
    SystemDefs();
    KETL_def *speed = Global(type_float, "speed");
    speed->symboldata[0] = Bits(2.5f);
    KETL_function *f = Begin("main");
    Use(speed);
    KETL_sref hi = KETL_MakeStringConst("hi");
    // The constant is stored into a local so that the image has a global holding a string offset,
    // which is followed back to its text below.
    Emit(OP_STORE_S, hi, Ref(Local(type_string, "s")));
    End(f);
    ketltest::Outcome o;
    progstest::Image img = WriteAndRead(&o, 5927);
    EXPECT_NE(o.err.find("Writing " + dir.file("progs.dat") + "\n"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("Compile finished: " + dir.file("progs.dat") + " (id format)\n"), std::string::npos) << o.err;

    EXPECT_EQ(img.form, Form::Bit16);
    EXPECT_EQ(img.version, 6u);
    EXPECT_EQ(img.secondaryversion, 0u);
    EXPECT_EQ(img.crc, 5927u);
    // The entity is one word big because modelindex, a float at offset 0, is its one field.
    EXPECT_EQ(img.entityfields, 1u);
    EXPECT_EQ(img.blockscompressed, 0u);
    EXPECT_EQ(img.notice, "");
    EXPECT_EQ(img.header[10], 104u);   // the strings follow the padded notice
    // The string table is filled up to whole words, so its size alone doesn't tell where the last
    // string ends.
    EXPECT_EQ(img.strings.size() % 4, 0u);
    EXPECT_EQ(img.String(1), "");

    ASSERT_EQ(img.statements.size(), (size_t)numstatements);
    // Statement 0 is a blank record. Or-ing its four parts checks them in one go, since the result
    // is 0 only when each of them is.
    EXPECT_EQ(img.statements[0].op | img.statements[0].a | img.statements[0].b | img.statements[0].c, 0u);
    // The store made by Use(speed) is at f->code, so the string store is the one after it.
    const progstest::Statement &store = img.statements[f->code + 1];
    EXPECT_EQ(store.op, (uint32_t)OP_STORE_S);
    // Two steps: the operand names a global, and the word in that global is an offset into the
    // string table.
    EXPECT_EQ(img.String((int32_t)img.globals[store.a]), "hi");
    EXPECT_EQ(img.statements.back().op, (uint32_t)OP_DONE);

    // Record 0 is blank here as well, so the two records are the blank one and main. Global and
    // field definitions below follow the same pattern.
    ASSERT_EQ(img.functions.size(), 2u);
    EXPECT_EQ(img.functions[0].s_name, 0);
    EXPECT_EQ(img.functions[0].first_statement, 0);
    EXPECT_EQ(img.String(img.functions[1].s_name), "main");
    EXPECT_EQ(img.String(img.functions[1].s_file), "test.qc");
    EXPECT_EQ(img.functions[1].first_statement, f->code);

    ASSERT_GE(img.globaldefs.size(), 1u);
    EXPECT_EQ(img.globaldefs[0].s_name, 0);
    const progstest::Def *g = img.GlobalDef("speed");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->type, (uint32_t)ev_float);
    EXPECT_EQ(img.GlobalFloat(g->ofs), 2.5f);
    ASSERT_NE(img.GlobalDef("self"), nullptr);
    EXPECT_EQ(img.GlobalDef("self")->type, (uint32_t)ev_entity);
    ASSERT_NE(img.GlobalDef("modelindex"), nullptr);
    // A field shows up twice. Its global has type ev_field and holds the offset inside an entity,
    // while its field definition carries the type of the value kept there, a float.
    EXPECT_EQ(img.GlobalDef("modelindex")->type, (uint32_t)ev_field);
    ASSERT_EQ(img.fielddefs.size(), 2u);
    EXPECT_EQ(img.String(img.fielddefs[1].s_name), "modelindex");
    EXPECT_EQ(img.fielddefs[1].type, (uint32_t)ev_float);
    EXPECT_EQ(img.globals[img.GlobalDef("modelindex")->ofs], 0u);   // its field offset

    // No embedded file: the zip is the end record alone, pointing at itself.
    EXPECT_TRUE(img.zip.empty());
    // A zip end record without a comment is 22 bytes long. With no members the central directory
    // is empty, so its offset is the end record's own.
    std::string bytes = ketltest::ReadFile(destfile);
    EXPECT_EQ(img.endrecord, bytes.size() - 22);
    EXPECT_EQ(img.centralofs, img.endrecord);
    EXPECT_EQ(PythonZip(), "\n");
}

// The same program is compiled for ten targets. Version words, record form and messages differ by
// case, but the program read back must be the same, which shows that only the packing of the
// records changes.
TEST_F(WriterTest, EachTargetHasItsRecordFormAndVersionWords) {
    struct Case {
        int target;
        uint32_t version, secondary;
        Form form;
        const char *message;   // printed before the image is written
        const char *finished;
    } cases[] = {
        {TARGET_STANDARD, 6, 0, Form::Bit16, nullptr, "id"},
        {TARGET_HEXEN2, 6, 0, Form::Bit16, "Progs execution requires a Hexen2 compatible HCVM\n", "hexen2"},
        {TARGET_UHEXEN2, 7, 0x37324855, Form::UHexen2, "Warning: outputting 32 uHexen2 format when 16bit would suffice\n",
         "uhexen2"},
        {TARGET_DARKPLACES, 6, 0x021B1461, Form::Bit16, "Progs execution uses extended opcodes.\n", "zarn+dp"},
        {TARGET_VOSK, 7, 0x021B1461, Form::Bit16, nullptr, "zarn+vosk"},
        {TARGET_ZARN, 7, 0x021B1461, Form::Bit16, nullptr, "zarn"},
        {TARGET_ZARNDEBUG, 7, 0x021B1461, Form::Bit16, nullptr, "zarndbg"},
        {TARGET_ZARNH2, 7, 0x021B1461, Form::Bit16, nullptr, "zarnh2"},
        {TARGET_KK7, 7, 0x57514B4B, Form::KK7, "A KK compatible executor will be required (Zarn/KK)\n", "kk7"},
        {TARGET_QTEST, 3, 0, Form::QTest, "Compiled QTest progs will most likely not work at all. YOU'VE BEEN WARNED!\n",
         "qtest"},
    };
    // The target has to be chosen before anything is defined, so each case begins with fresh
    // compiler state.
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        KETL_OPCodeSetTarget(c.target, 0);
        SystemDefs();
        KETL_def *n = Global(type_float, "n");
        n->symboldata[0] = Bits(4);
        KETL_function *f = Begin("main");
        // The statement emitted by Use takes this line. The QTest form has room for it in the
        // statement record itself, where it is checked below.
        pr_token_line_last = 7;
        Use(n);
        End(f);
        ketltest::Outcome o;
        progstest::Image img = WriteAndRead(&o);
        SCOPED_TRACE(c.finished);
        EXPECT_EQ(img.version, c.version);
        EXPECT_EQ(img.secondaryversion, c.secondary);
        EXPECT_EQ(img.form, c.form);
        // Cases with a null message have no line of their own to look for. For the others the text
        // must appear among the messages.
        if (c.message) {
            EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        }
        EXPECT_NE(o.err.find(std::string(" (") + c.finished + " format)\n"), std::string::npos) << o.err;
        // The same program reads back in every form.
        ASSERT_EQ(img.statements.size(), (size_t)numstatements);
        // f->code is an index of records and not a byte offset, so it holds for each form whatever
        // the size of its records.
        const progstest::Statement &st = img.statements[f->code];
        EXPECT_EQ(st.op, (uint32_t)OP_STORE_F);
        ASSERT_NE(img.GlobalDef("n"), nullptr);
        // The operand and the definition must agree on the offset, and the value found there must
        // be 4. Together they tie three sections of the image to each other.
        EXPECT_EQ(st.a, img.GlobalDef("n")->ofs);
        EXPECT_EQ(img.GlobalFloat(st.a), 4.0f);
        if (c.form == Form::QTest) {
            EXPECT_EQ(st.line, 7);
        }
        ASSERT_EQ(img.functions.size(), 2u);
        EXPECT_EQ(img.functions[1].first_statement, f->code);
        EXPECT_EQ(img.String(img.functions[1].s_name), "main");
        EXPECT_EQ(img.String(img.fielddefs[1].s_name), "modelindex");
    }
}

// The notice starts at byte 92 and is a CRLF pair, the text, a zero byte and another CRLF pair, so
// 9 bytes plus the text, filled up to a multiple of 4. "abc" gives exactly 12 and the strings
// start at 104. "abcd" gives 13, filled to 16, so 108. "(c) 1996" gives 17, filled to 20, so 112.
TEST_F(WriterTest, TheNoticeIsPaddedToAWord) {
    struct Case {
        const char *copyright;
        uint32_t strings;
    } cases[] = {{"", 104}, {"abc", 104}, {"ab", 104}, {"abcd", 108}, {"(c) 1996", 112}};
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        // The text is set after SetUp and before the write, and again in each round, so one case's
        // text can't stand in for another's.
        QC_strlcpy(KETL_copyright, c.copyright, sizeof(KETL_copyright));
        SmallProgram();
        progstest::Image img = WriteAndRead();
        EXPECT_EQ(img.notice, c.copyright);
        EXPECT_EQ(img.header[10], c.strings) << c.copyright;
        EXPECT_EQ(img.noticeend, c.strings);
    }
    // The loop ends without a TearDown, so the image on disk is still that of the last case, "(c)
    // 1996".
    std::string bytes = ketltest::ReadFile(destfile);
    // The length 20 is passed because the text has zero bytes inside, where a plain C string would
    // end: 4 + 8 + 1 + 4 bytes and 3 of filling.
    EXPECT_EQ(bytes.substr(92, 20), std::string("\r\n\r\n(c) 1996\0\r\n\r\n\0\0\0", 20));
}

// The Hexen II call opcodes pass their first two arguments in the b and c operands. The compiler
// keeps them apart from the plain calls by opcodes of their own, and the writer maps them to the
// plain numbers, so OP_CALL2H is written as OP_CALL2 with its operands intact.
TEST_F(WriterTest, HexenTwoCallsAreWrittenWithThePlainCallNumbers) {
    KETL_OPCodeSetTarget(TARGET_HEXEN2, 0);
    SystemDefs();
    KETL_function *callee = Begin("callee");
    End(callee);
    KETL_def *calleedef = KETL_FindGlobalDef("callee");
    KETL_function *f = Begin("main");
    Emit(OP_CALL2H, Ref(calleedef), Ref(&def_parms[0], 0, type_float), Ref(&def_parms[1], 0, type_float));
    End(f);
    progstest::Image img = WriteAndRead();
    EXPECT_EQ(img.statements[f->code].op, (uint32_t)OP_CALL2);
    EXPECT_EQ(img.statements[f->code].a, (uint32_t)calleedef->ofs);
    EXPECT_EQ(img.statements[f->code].b, 4u);   // parm0
    // A parameter slot takes three words, enough for a vector, so the second one starts at 4 + 3 =
    // 7 even when the argument is a float.
    EXPECT_EQ(img.statements[f->code].c, 7u);   // parm1

    // A plain call in a Hexen II image can't be right.
    TearDown();
    SetUp();
    KETL_OPCodeSetTarget(TARGET_HEXEN2, 0);
    SystemDefs();
    f = Begin("main");
    // The function calls itself, which saves defining a second one. What matters is that the
    // opcode is the plain OP_CALL1 and not its Hexen II counterpart.
    Emit(OP_CALL1, Ref(KETL_FindGlobalDef("main")));
    End(f);
    ketltest::Outcome o = Write();
    EXPECT_TRUE(o.fatal);
    EXPECT_NE(o.err.find("\n************ ERROR ************\nTarget switching produced incompatible instructions\n"),
              std::string::npos)
        << o.err;
}

// Two things outgrow 16 bits here: the number of globals, and the distance of a jump, which is
// signed and so ends at 32767. The writer then picks a wider form by itself. For Hexen II the
// reason matters: too many globals lead to the uHexen2 records, a long jump to the Zarn32 ones.
TEST_F(WriterTest, ProgramsTooBigForSixteenBitsMoveToThirtyTwoBitRecords) {
    struct Case {
        int target;
        bool longjump;
        const char *message;
        int newtarget;
        Form form;
        const char *finished;
    } cases[] = {
        {TARGET_STANDARD, false, "Forcing target to Zarn32 due to numpr_globals\n", TARGET_ZARN, Form::Zarn32, "zarn"},
        {TARGET_DARKPLACES, false, "Forcing target to Zarn32 due to numpr_globals\n", TARGET_ZARN, Form::Zarn32, "zarn"},
        {TARGET_HEXEN2, false, "Forcing target to uHexen2 due to numpr_globals\n", TARGET_ZARNH2, Form::UHexen2,
         "zarnh2"},
        {TARGET_STANDARD, true, "Forcing target to Zarn32 due to large function far\n", TARGET_ZARN, Form::Zarn32, "zarn"},
        {TARGET_HEXEN2, true, "Forcing target to Zarn32 due to large function far\n", TARGET_ZARNH2, Form::Zarn32,
         "zarnh2"},
        {TARGET_ZARN, false, "Using 32 bit target due to numpr_globals\n", TARGET_ZARN, Form::Zarn32, "zarn"},
        {TARGET_ZARN, true, "Using 32 bit target due to large function far\n", TARGET_ZARN, Form::Zarn32, "zarn"},
    };
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        KETL_OPCodeSetTarget(c.target, 0);
        SystemDefs();
        // In the jump cases the global is a plain float, so the globals stay few and the jump
        // alone causes the move.
        KETL_def *big = Global(c.longjump ? type_float : Words(70000), "big");
        KETL_function *f = Begin("far");
        Use(big);
        // a forward jump past the 16-bit range (in a branch's b operand)
        Emit(OP_IFNOT, Ref(big, 0, type_float), Jump(c.longjump ? 40000 : 2));
        End(f);
        ketltest::Outcome o;
        progstest::Image img = WriteAndRead(&o);
        SCOPED_TRACE(c.message);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        // The writer changes the target itself, not just the layout of the file. Hexen II becomes
        // TARGET_ZARNH2 in both of its cases.
        EXPECT_EQ(ketl_targetformat, c.newtarget);
        EXPECT_EQ(img.form, c.form);
        EXPECT_NE(o.err.find(std::string(" (") + c.finished + " format)\n"), std::string::npos) << o.err;
        // Use made the first statement of the function, so the branch is the second.
        const progstest::Statement &branch = img.statements[f->code + 1];
        EXPECT_EQ(branch.op, (uint32_t)OP_IFNOT);
        // The reader is told whether the record was wide, since the operand's sign has to be taken
        // from the right width. Both distances must come back as they were emitted.
        EXPECT_EQ(progstest::Statement::Jump(branch.b, img.wide), c.longjump ? 40000 : 2);
        if (!c.longjump) {
            EXPECT_GE(img.globals.size(), 70000u);
        }
    }
}

// Compression is asked for in each case but done only for the targets that support it. In the
// header each compressed section has a bit, so 0xFF means eight of them and 0 a plain image.
TEST_F(WriterTest, SectionsAreCompressedWhenAskedForTheMakersFormats) {
    struct Case {
        int target;
        uint32_t bits;
    } cases[] = {{TARGET_ZARN, 0xFF}, {TARGET_ZARNDEBUG, 0xFF}, {TARGET_VOSK, 0}, {TARGET_STANDARD, 0}};
    progstest::Image plain;
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        KETL_OPCodeSetTarget(c.target, 0);
        compressoutput = 1;
        SystemDefs();
        KETL_def *n = Global(type_float, "n", 0, 50);
        KETL_function *f = Begin("main");
        Use(n);
        // Twenty equal statements and fifty equal globals give the sections repeated content to
        // compress.
        for (int i = 0; i < 20; i++) Emit(OP_ADD_F, Ref(n, 0, type_float), Ref(n, 0, type_float), Ref(n, 0, type_float));
        End(f);
        progstest::Image img = WriteAndRead();
        EXPECT_EQ(img.blockscompressed, c.bits) << c.target;
        // The same program is built a second time without asking for compression. The first image
        // is already in memory as img, so the file may be replaced.
        if (c.target == TARGET_ZARN) {
            // what the compressed sections hold is what a plain image holds
            TearDown();
            SetUp();
            KETL_OPCodeSetTarget(TARGET_ZARN, 0);
            SystemDefs();
            n = Global(type_float, "n", 0, 50);
            f = Begin("main");
            Use(n);
            for (int i = 0; i < 20; i++) Emit(OP_ADD_F, Ref(n, 0, type_float), Ref(n, 0, type_float), Ref(n, 0, type_float));
            End(f);
            plain = WriteAndRead();
            // Confirms that this run really was uncompressed. Otherwise the comparisons below
            // would set two compressed images side by side.
            EXPECT_EQ(plain.blockscompressed, 0u);
            EXPECT_EQ(plain.strings, img.strings);
            EXPECT_EQ(plain.globals, img.globals);
            // The sizes must match before the loop, which indexes both lists with the same
            // counter.
            ASSERT_EQ(plain.statements.size(), img.statements.size());
            for (size_t i = 0; i < img.statements.size(); i++) EXPECT_EQ(plain.statements[i].a, img.statements[i].a);
            EXPECT_EQ(plain.globaldefs.size(), img.globaldefs.size());
        }
        // The writer clears the request itself when the target can't have it, so the setting
        // afterwards tells what was done.
        if (c.target == TARGET_VOSK) {
            EXPECT_EQ(compressoutput, 0);
        }
    }
}

// The uHexen2 form has its statements compressed like every other section
// when a compressed Hexen II compile is moved to it.
TEST_F(WriterTest, AMovedCompressedHexenTwoCompileCompressesEverySection) {
    // The compile starts as 16-bit Hexen II. The 70000-word global forces the move to uHexen2
    // during the write, after compression was asked for.
    KETL_OPCodeSetTarget(TARGET_HEXEN2, 0);
    compressoutput = 1;
    SystemDefs();
    KETL_def *big = Global(Words(70000), "big");
    KETL_function *f = Begin("main");
    Use(big);
    End(f);
    progstest::Image img = WriteAndRead();
    EXPECT_EQ(img.form, Form::UHexen2);
    EXPECT_EQ(img.blockscompressed, 0xFFu);
    EXPECT_EQ(img.statements[f->code].op, (uint32_t)OP_STORE_F);
    // Reading the operand back right shows that the statement section was unpacked at its full
    // width.
    EXPECT_EQ(img.statements[f->code].a, (uint32_t)big->ofs);
}

// The first locals of a function are its parameters, in the order of its type: a, v and b belong
// to ftype, t and unused are ordinary locals. A builtin has no storage of its own, and its record
// is checked next to it.
TEST_F(WriterTest, FunctionRecordsDescribeParametersAndLocals) {
    SystemDefs();
    KETL_function *prt = Builtin("print", 5, FunctionType(type_void, {type_string, type_float, type_vector}));
    (void)prt;
    KETL_type *ftype = FunctionType(type_float, {type_float, type_vector, type_float});
    KETL_function *f = Begin("work", ftype);
    KETL_def *a = Local(type_float, "a");
    KETL_def *v = Local(type_vector, "v");
    KETL_def *b = Local(type_float, "b");
    KETL_def *t = Local(type_float, "t", 4);
    KETL_def *unused = Local(type_float, "unused");
    // The last local is left out on purpose. It has no statement, so it must get no storage.
    for (KETL_def *d : {a, v, b, t}) Use(d);
    End(f);
    // Gives the function storage of its own, so that its first local's offset and the count of its
    // words can be checked directly.
    f->privatelocals = 1;
    ketltest::Outcome o;
    progstest::Image img = WriteAndRead(&o);
    (void)unused;
    const progstest::Function *work = img.FunctionNamed("work");
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(work->parm_start, a->ofs);
    // Counted in words: a is 1, v is 3, b is 1 and the four-element t is 4, together 9. The local
    // without a statement adds nothing.
    EXPECT_EQ(work->locals, 1 + 3 + 1 + 4);
    EXPECT_EQ(work->numparms, 3);
    // One byte per parameter, giving its size in words. The five places after the third parameter
    // stay 0.
    const uint8_t sizes[8] = {1, 3, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(work->parm_size, sizes, 8), 0);
    EXPECT_EQ(v->ofs, a->ofs + 1);
    const progstest::Function *print = img.FunctionNamed("print");
    ASSERT_NE(print, nullptr);
    // A builtin is marked by a negative first statement, its number with the sign turned round.
    EXPECT_EQ(print->first_statement, -5);
    EXPECT_EQ(print->parm_start, 0);
    EXPECT_EQ(print->locals, 0);
    // For a builtin the number of parameters is still given, though their sizes are all 0.
    EXPECT_EQ(print->numparms, 3);
    const uint8_t none[8] = {0};
    EXPECT_EQ(memcmp(print->parm_size, none, 8), 0);
}

// The function type has two parameters, but the first has no statement. An error is printed, yet
// the image is still written, and the record then describes the second parameter alone: one
// parameter, starting at the offset of second.
TEST_F(WriterTest, AParameterNoStatementNamesIsReportedAndSkipped) {
    SystemDefs();
    KETL_function *f = Begin("two", FunctionType(type_void, {type_float, type_float}));
    Local(type_float, "ignored");
    KETL_def *second = Local(type_float, "second");
    Use(second);
    End(f);
    ketltest::Outcome o;
    progstest::Image img = WriteAndRead(&o);
    EXPECT_NE(o.err.find("test.qc:1: error: Argument ignored was not marked used.\n"), std::string::npos) << o.err;
    const progstest::Function *two = img.FunctionNamed("two");
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->numparms, 1);
    EXPECT_EQ(two->parm_start, second->ofs);
}

TEST_F(WriterTest, FunctionNamesOfBuiltinsCanBeStripped) {
    opt_function_names = 1;
    SystemDefs();
    Builtin("sound", 8);
    KETL_function *f = Begin("main");
    End(f);
    progstest::Image img = WriteAndRead();
    // The switch is put back before the first ASSERT. That check leaves the test when it fails,
    // and the setting would stay on for the tests after it.
    opt_function_names = 0;
    ASSERT_EQ(img.functions.size(), 3u);
    EXPECT_EQ(img.functions[1].first_statement, -8);
    // Name 0 is the empty name. The builtin can still be called by its number, and main, which has
    // a body, keeps its name.
    EXPECT_EQ(img.functions[1].s_name, 0);
    EXPECT_EQ(img.String(img.functions[2].s_name), "main");
}

// The two files come in by different ways: notes.txt is added as data, a.qc is loaded as source.
// By default only the data goes into the archive, while flag_embedsrc takes in the source as well.
TEST_F(WriterTest, EmbeddedFilesMakeTheImageAZipArchive) {
    dir.write("notes.txt", "notes for the engine\n");
    dir.write("a.qc", "void() main = {};\n");
    SmallProgram();
    Run([&] {
        KETL_AddFile(dir.file("notes.txt").c_str());
        void *text;
        KETL_LoadFile(dir.file("a.qc").c_str(), &text);
    });
    ketltest::Outcome o;
    progstest::Image img = WriteAndRead(&o);
    EXPECT_EQ(ketl_sourcefile, nullptr);   // the chain is dropped once written
    ASSERT_EQ(img.zip.size(), 1u);          // data files only
    EXPECT_EQ(img.zip[0].name, dir.file("notes.txt"));
    EXPECT_EQ(img.zip[0].data, "notes for the engine\n");
    // Method 8 is deflate in the zip format.
    EXPECT_EQ(img.zip[0].method, 8u);
    // The number in the message covers the whole archive part: from where the zip starts to the
    // end of the file, with its directory and end record included.
    size_t size = ketltest::ReadFile(destfile).size();
    EXPECT_NE(o.err.find("Embedded files take " + std::to_string(size - img.zipstart) + " bytes\n"), std::string::npos)
        << o.err;
    // unzip unpacks each member and checks its CRC. It also has to cope with an archive that
    // doesn't start at the first byte of the file.
    ketltest::RunResult r = ketltest::Run({"/usr/bin/unzip", "-t", destfile}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("No errors detected"), std::string::npos) << r.out;

    // With embedsrc every loaded file goes in, newest first.
    TearDown();
    // The test's folder outlives TearDown, so notes.txt and a.qc are still there to be loaded
    // again.
    SetUp();
    flag_embedsrc = 1;
    SmallProgram();
    Run([&] {
        KETL_AddFile(dir.file("notes.txt").c_str());
        void *text;
        KETL_LoadFile(dir.file("a.qc").c_str(), &text);
    });
    img = WriteAndRead();
    flag_embedsrc = 0;
    ASSERT_EQ(img.zip.size(), 2u);
    // a.qc was loaded after notes.txt and so comes first.
    EXPECT_EQ(img.zip[0].name, dir.file("a.qc"));
    EXPECT_EQ(img.zip[0].data, "void() main = {};\n");
    EXPECT_EQ(img.zip[1].name, dir.file("notes.txt"));
    EXPECT_EQ(PythonZip(), dir.file("a.qc") + "," + dir.file("notes.txt") + "\n");
    r = ketltest::Run({"/usr/bin/unzip", "-t", destfile}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// The debug target puts the line numbers into the image itself. It also embeds the loaded source
// file without flag_embedsrc being set, unlike the plain target in the test before this one.
TEST_F(WriterTest, DebugImagesCarryTheLinesAndEverySourceFile) {
    dir.write("a.qc", "// source\n");
    KETL_OPCodeSetTarget(TARGET_ZARNDEBUG, 0);
    opt_filenames = 0;
    SystemDefs();
    Run([&] {
        void *text;
        KETL_LoadFile(dir.file("a.qc").c_str(), &text);
    });
    pr_source_line = 3;
    KETL_function *f = Begin("main");
    pr_token_line_last = 4;
    End(f);
    progstest::Image img = WriteAndRead();
    // There is one line for each statement, found by the same index, so a different count would
    // shift each lookup.
    ASSERT_EQ(img.linenums.size(), (size_t)numstatements);
    EXPECT_NE(img.header[16], 0u);
    EXPECT_EQ(img.linenums[f->code], statements[f->code].linenum);
    ASSERT_EQ(img.zip.size(), 1u);
    EXPECT_EQ(img.zip[0].name, dir.file("a.qc"));
}

// The name is made from the image's: the extension is replaced by .lno, and a .gz ending is kept
// behind it. For game.v2/progs the dot belongs to the folder, so .lno is added to the whole name.
// The endings are known in upper case too, and .gz is then written in lower case.
TEST_F(WriterTest, LineNumbersGoBesideTheImageWhenFileNamesAreKept) {
    struct Case {
        const char *image, *lno;
    } cases[] = {{"progs.dat", "progs.lno"}, {"progs.dat.gz", "progs.lno.gz"}, {"game.v2/progs", "game.v2/progs.lno"},
                 {"PROGS.DAT.GZ", "PROGS.lno.gz"}};
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        // From the second round on the folder exists and mkdir fails, which does no harm, so the
        // result isn't looked at.
        mkdir(dir.file("game.v2").c_str(), 0777);
        KETL_SetDestFile(dir.file(c.image).c_str(), "");
        opt_filenames = 0;
        SmallProgram();
        // The message naming the line number file needs verbose. It goes back to 0 before the
        // ASSERT below can leave the test.
        verbose = 1;
        ketltest::Outcome o = Write();
        verbose = 0;
        ASSERT_EQ(written, 1) << o.err;
        EXPECT_NE(o.err.find("Writing " + dir.file(c.lno) + " for debugging\n"), std::string::npos) << o.err;
        progstest::LineNumbers l = progstest::ReadLineNumbers(dir.read(c.lno));
        EXPECT_EQ(l.error, "") << c.lno;
        EXPECT_EQ(l.magic, 0x464F4E4Cu);
        EXPECT_EQ(l.version, 1u);
        // The four counts are compared with the compiler's own counters, which still hold their
        // values after the write.
        EXPECT_EQ(l.numstatements, (uint32_t)numstatements);
        EXPECT_EQ(l.numglobals, (uint32_t)numpr_globals);
        EXPECT_EQ(l.numglobaldefs, (uint32_t)numglobaldefs);
        EXPECT_EQ(l.numfielddefs, (uint32_t)numfielddefs);
    }
    // With the file names stripped there is none.
    TearDown();
    SetUp();
    // The first case left a progs.lno in the folder. Without removing it the last check would find
    // that old file.
    unlink(dir.file("progs.lno").c_str());
    opt_filenames = 1;
    SmallProgram();
    Write();
    opt_filenames = 0;
    EXPECT_FALSE(dir.exists("progs.lno"));
}

// Three limits on the reports are shown: names starting with spawnfunc_ are passed over,
// definitions from the extensions file are only counted, and of the rest ten are printed. The
// second half turns verbose on, and then nothing is held back.
TEST_F(WriterTest, UnreferencedDefinitionsAreReportedTenAtATime) {
    SystemDefs();
    for (int i = 0; i < 12; i++) Global(type_float, ketlHunkStrdup(qcva("unused%02i", i)));
    Global(type_float, "spawnfunc_x");
    Global(type_float, "arr", 0, 3);
    // The file name current when a definition is made decides which group it falls in, so it is
    // switched for these two globals and then put back.
    s_filen = "qc/Extensions.qc";
    Global(type_float, "ext_one");
    Global(type_float, "ext_two");
    s_filen = "test.qc";
    KETL_function *f = Begin("main");
    End(f);
    ketltest::Outcome o = Write();
    EXPECT_NE(o.err.find("test.qc:1: warning K302: float unused00  no references.\n"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("float unused09  no references.\n"), std::string::npos) << o.err;
    // unused00 to unused09 use up the ten, so the eleventh must not be named.
    EXPECT_EQ(o.err.find("unused10"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("spawnfunc_x"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("ext_one"), std::string::npos) << o.err;
    // 12 variables, an array and a function constant: 14, 10 shown
    EXPECT_NE(o.err.find("note: suppressed 4 more warnings about unreferenced variables, as you clearly don't care about "
                         "the first 10.\n"),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("note: suppressed 2 warnings about unused extensions.\n"), std::string::npos) << o.err;

    TearDown();
    SetUp();
    SystemDefs();
    for (int i = 0; i < 12; i++) Global(type_float, ketlHunkStrdup(qcva("unused%02i", i)));
    Global(type_float, "arr", 0, 3);
    // An unreferenced field is looked for in this half, where stripping of unused fields is turned
    // on. It has a warning number of its own, as has the constant main.
    KETL_PR_GetDef(KETL_PR_FieldType(type_float), "fld", nullptr, 1, 0, GETDEF_CONST);
    f = Begin("main");
    End(f);
    opt_stripunusedfields = 1;
    verbose = 1;
    o = Write();
    verbose = 0;
    opt_stripunusedfields = 0;
    EXPECT_NE(o.err.find("float unused11  no references.\n"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("float arr[3]  no references.\n"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("warning Z207: .float fld  no references.\n"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("warning Z208: void() main  no references.\n"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("suppressed"), std::string::npos) << o.err;
}

TEST_F(WriterTest, PrecachesUsedAndPrecachedOnlyOneWayAreReported) {
    SmallProgram();
    // The count is taken by reference, so each call also moves nummodels or numsounds on. The
    // writer goes by these numbers.
    auto add = [](KETL_precache *list, int &count, const char *name, int block, int uses) {
        KETL_precache &p = list[count++];
        QC_strlcpy(p.name, name, sizeof(p.name));
        p.block = block;
        p.usecount = uses;
        p.line = 9;
        p.filename = "w.qc";
    };
    add(precache_model, nummodels, "progs/a.mdl", 1, 0);
    add(precache_model, nummodels, "progs/b.mdl", 1, 0);
    add(precache_model, nummodels, "progs/c.mdl", 0, 2);
    add(precache_model, nummodels, "progs/ok.mdl", 1, 1);
    add(precache_sound, numsounds, "misc/a.wav", 1, 0);
    add(precache_sound, numsounds, "misc/b.wav", 0, 1);
    ketltest::Outcome o = Write();
    EXPECT_NE(o.err.find("w.qc:9: warning Z209: Model \"progs/a.mdl\" was precached but not directly used (annotate the "
                         "usage with the used_model intrinsic to silence this warning)\n"),
              std::string::npos)
        << o.err;
    // The hint about the intrinsic comes with the first such model and not with the second. The
    // line end right after "used" is what checks that. Sounds get their own hint once.
    EXPECT_NE(o.err.find("w.qc:9: warning Z209: Model \"progs/b.mdl\" was precached but not directly used\n"),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("w.qc:9: warning Z210: Model \"progs/c.mdl\" was used but not directly precached\n"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.err.find("ok.mdl"), std::string::npos);
    EXPECT_NE(o.err.find("Sound \"misc/a.wav\" was precached but not directly used (annotate the usage with the "
                         "used_sound intrinsic to silence this warning)\n"),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("Sound \"misc/b.wav\" was used but not directly precached\n"), std::string::npos) << o.err;

    // Ten are shown; a note counts the rest.
    TearDown();
    SetUp();
    SmallProgram();
    // Thirteen sounds, s0 to s12. The tenth shown is s9, so s10 must be absent and the note counts
    // 13 - 10 = 3.
    for (int i = 0; i < 13; i++) add(precache_sound, numsounds, ketlHunkStrdup(qcva("s%i.wav", i)), 1, 0);
    o = Write();
    EXPECT_NE(o.err.find("Sound \"s9.wav\" was precached"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("s10.wav"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("note: suppressed 3 more warnings about precaches.\n"), std::string::npos) << o.err;
}

// The type word of a global definition also carries two flags, 0x8000 for saved and 0x4000 for
// shared, or-ed onto the type. The rest of the test is about which definitions keep an entry that
// can be found by name, under three sets of switches.
TEST_F(WriterTest, GlobalDefinitionsCarryTheSaveAndSharedBitsAndTheirNames) {
    SystemDefs();
    KETL_def *saved = Global(type_float, "saved", GETDEF_SAVED);
    KETL_def *shared = Global(type_float, "shared");
    shared->flags |= DEFF_SHARED;
    KETL_def *konst = Global(type_float, "konst", GETDEF_CONST);
    konst->flags |= DEFF_INITIALISED;
    KETL_def *title = Global(type_string, "title");
    // A string global holds the offset of its text in the string table, so the text is stored
    // first and the offset becomes the initial value.
    title->symboldata[0] = (uint32_t)KETL_CopyString("hello");
    title->flags |= DEFF_INITIALISED;
    KETL_def *cvar = Global(type_float, "autocvar_speed", GETDEF_GENERATED);
    KETL_function *f = Begin("main");
    KETL_def *local = Local(type_float, "local");
    for (KETL_def *d : {saved, shared, konst, title, cvar, local}) Use(d);
    End(f);
    f->privatelocals = 1;
    progstest::Image img = WriteAndRead();
    ASSERT_NE(img.GlobalDef("saved"), nullptr);
    EXPECT_EQ(img.GlobalDef("saved")->type, 0x8000u | ev_float);
    EXPECT_EQ(img.GlobalDef("shared")->type, 0x4000u | ev_float);
    EXPECT_EQ(img.GlobalDef("konst")->type, (uint32_t)ev_float);
    EXPECT_EQ(img.GlobalDef("title")->type, (uint32_t)ev_string);
    EXPECT_EQ(img.String((int32_t)img.globals[img.GlobalDef("title")->ofs]), "hello");
    EXPECT_NE(img.GlobalDef("local"), nullptr);   // a private local has a name
    EXPECT_EQ(img.GlobalDef("autocvar_speed"), nullptr);   // generated

    // With the constant and local names stripped, and no reflection.
    TearDown();
    SetUp();
    SystemDefs();
    konst = Global(type_float, "konst", GETDEF_CONST);
    konst->flags |= DEFF_INITIALISED;
    KETL_def *plain = Global(type_float, "plain");
    cvar = Global(type_float, "autocvar_speed");
    KETL_def *forced = Global(type_float, "forced", GETDEF_USED);
    f = Begin("main");
    local = Local(type_float, "local");
    for (KETL_def *d : {konst, plain, cvar, forced, local}) Use(d);
    End(f);
    f->privatelocals = 1;
    opt_constant_names = 1;
    opt_locals = 1;
    // The counter runs on over the whole process, so only its growth is compared. It adds up name
    // lengths without the closing zero: "konst" and "local" are 5 each.
    int before = optres_constant_names;
    img = WriteAndRead();
    EXPECT_EQ(img.GlobalDef("konst"), nullptr);
    EXPECT_EQ(optres_constant_names - before, 5 + 5);   // konst and local
    EXPECT_NE(img.GlobalDef("plain"), nullptr);
    opt_constant_names = opt_locals = 0;

    TearDown();
    SetUp();
    SystemDefs();
    plain = Global(type_float, "plain");
    cvar = Global(type_float, "autocvar_speed");
    forced = Global(type_float, "forced", GETDEF_USED);
    f = Begin("main");
    for (KETL_def *d : {plain, cvar, forced}) Use(d);
    End(f);
    // Without reflection an ordinary global loses its entry. The autocvar_ name stays, since it
    // isn't marked generated this time, and so does the one defined with GETDEF_USED.
    flag_noreflection = 1;
    img = WriteAndRead();
    flag_noreflection = 0;
    EXPECT_EQ(img.GlobalDef("plain"), nullptr);
    EXPECT_NE(img.GlobalDef("autocvar_speed"), nullptr);
    EXPECT_NE(img.GlobalDef("forced"), nullptr);
}

// Two cases of one word with two types: a union global whose members are a float and a string, and
// two fields moved onto the same offset. Both give a warning, and the image is still written.
TEST_F(WriterTest, DefinitionsSharingAWordAreCheckedForTheirTypes) {
    SystemDefs();
    // Both members are at offset 0, and the union's size of 1 word holds either of them.
    KETL_param members[] = {{type_float, nullsref, 0, 0, 0, 0, 0, "f"}, {type_string, nullsref, 0, 0, 0, 0, 0, "s"}};
    KETL_type *un = KETL_PR_NewType("either", ev_union, 0);
    un->params = members;
    un->num_parms = 2;
    un->size = 1;
    KETL_def *u = Global(un, "u", GETDEF_SAVED);
    KETL_def *a = Field(type_float, "fa");
    KETL_def *b = Field(type_string, "fb");
    // modelindex has offset 0 and fa gets 1. Giving fb the same offset makes them clash, which is
    // the @1 in the message.
    b->symboldata[0] = a->symboldata[0];
    KETL_function *f = Begin("main");
    Use(u);
    End(f);
    ketltest::Outcome o;
    progstest::Image img = WriteAndRead(&o);
    EXPECT_NE(o.err.find(":: warning: Mismatched union global types (u.f and u.s)\n"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(":: warning: Mismatched union field types (fa and fb @1)\n"), std::string::npos) << o.err;
    ASSERT_NE(img.GlobalDef("u.f"), nullptr);
    // The word needs saving once, so the save bit goes to the first definition at the offset and
    // the second has its plain type.
    EXPECT_EQ(img.GlobalDef("u.f")->type, 0x8000u | ev_float);
    EXPECT_EQ(img.GlobalDef("u.s")->type, (uint32_t)ev_string);   // saved once
    // field definitions sorted by offset, entry 0 first
    for (size_t i = 2; i < img.fielddefs.size(); i++) EXPECT_LE(img.fielddefs[i - 1].ofs, img.fielddefs[i].ofs);
}

// A function marked extern is expected to come from outside, so the Zarn target lists its name in
// the image. A function constant with neither a body nor that mark is an error, though the image
// is still written. The standard target has no place for the list and prints a warning instead.
TEST_F(WriterTest, ExternFunctionsAreNamedAndBodylessOnesReported) {
    KETL_OPCodeSetTarget(TARGET_ZARN, 0);
    SystemDefs();
    KETL_def *ext = Global(type_function, "engine_hook", GETDEF_CONST);
    ext->flags |= DEFF_ISEXTERN;
    KETL_def *missing = Global(type_function, "missing", GETDEF_CONST);
    KETL_function *f = Begin("main");
    Emit(OP_CALL0, Ref(ext));
    Emit(OP_CALL0, Ref(missing));
    End(f);
    ketltest::Outcome o;
    progstest::Image img = WriteAndRead(&o);
    ASSERT_EQ(img.bodyless.size(), 1u);
    EXPECT_EQ(img.bodyless[0], "engine_hook");
    EXPECT_NE(o.err.find("test.qc:1: error: function missing has no body\n"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("progs format cannot handle"), std::string::npos);

    TearDown();
    SetUp();
    SystemDefs();
    ext = Global(type_function, "engine_hook", GETDEF_CONST);
    ext->flags |= DEFF_ISEXTERN;
    f = Begin("main");
    Emit(OP_CALL0, Ref(ext));
    End(f);
    WriteAndRead(&o);
    EXPECT_NE(o.err.find("WARNING: progs format cannot handle extern functions\n"), std::string::npos) << o.err;
}

TEST_F(WriterTest, WideFieldOffsetsDoNotFitSixteenBitRecords) {
    SystemDefs();
    KETL_def *far = Field(type_float, "far");
    // The value of a field's definition is its offset in the entity, so this moves the field past
    // 65535 without defining thousands of others.
    far->symboldata[0] = 70000;
    KETL_function *f = Begin("main");
    End(f);
    ketltest::Outcome o;
    progstest::Image img = WriteAndRead(&o);
    EXPECT_NE(o.err.find("Offset for field far overflowed 16 bits.\n"), std::string::npos) << o.err;
    ASSERT_NE(img.FieldDef("far"), nullptr);
    // The offset is written as 0, not cut down to its low 16 bits, which would be 70000 - 65536 =
    // 4464.
    EXPECT_EQ(img.FieldDef("far")->ofs, 0u);
}

TEST_F(WriterTest, MessagesOfTheWriter) {
    // Without system definitions the engine can't check the image.
    KETL_function *f = Begin("main");
    End(f);
    ketltest::Outcome o = Write();
    EXPECT_NE(o.err.find(":: warning K208: no end_sys_fields defined. system headers missing.\n"), std::string::npos)
        << o.err;

    TearDown();
    SetUp();
    f = SmallProgram();
    verbose = 1;
    // Set by hand: the program has no such function, but the writer prints its warning from this
    // counter.
    bodylessfuncs = 1;
    // 54730 is the checksum of QuakeWorld's system definitions, by which the writer names the
    // game.
    o = Write(54730);
    verbose = 0;
    EXPECT_NE(o.err.find("Recognised progs as QuakeWorld\n"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("Warning: There are some functions without bodies.\n"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("Progs should run on any QuakeC VM\n"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(qcva("%6i numstatements (of %i)\n", numstatements, MAX_STATEMENTS)), std::string::npos) << o.err;
    // The total includes the blank entry 0, while the unique count is 1, for modelindex.
    EXPECT_NE(o.err.find(qcva("%6i numfielddefs (%i unique) (of %i)\n", numfielddefs, 1, MAX_FIELDS)), std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find(" TOTAL SIZE\n"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("shared locals, "), std::string::npos) << o.err;
    EXPECT_STREQ(KETL_FileForStatement(f->code), "test.qc");
    // Statement 0 belongs to no function, so there is no file to name.
    EXPECT_STREQ(KETL_FileForStatement(0), "???");
}

// A global alone, with no function and no system definitions, gives no code. The write then ends
// early: the message must be the whole output, and no file may be left.
TEST_F(WriterTest, NothingToWriteWritesNothing) {
    Global(type_float, "lonely");
    ketltest::Outcome o = Write();
    EXPECT_EQ(written, 0);
    EXPECT_EQ(o.err, "nothing to write\n");
    EXPECT_FALSE(ketltest::FileExists(destfile));
}

TEST_F(WriterTest, LimitsAreFatalWithTheSwitchThatRaisesThem) {
    struct Case {
        std::function<void()> make;
        const char *message;
    } cases[] = {
        {[] { numstatements = MAX_STATEMENTS + 5; }, "Too many statements - 1048581\nAdd '-max_statements 1081344' to the commandline"},
        {[] { strofs = MAX_STRINGS + 1; }, "Too many strings - 2097153\nAdd '-max_strings 2129920' to the commandline"},
        {[] {
             // The limits are variables, so this one is lowered rather than defining enough
             // globals to pass the usual one.
             MAX_GLOBALS = 70;
             for (int i = 0; i < 80; i++) Global(type_float, ketlHunkStrdup(qcva("g%i", i)), GETDEF_USED);
         },
         "Too many globals - 85\nAdd '-max_globals 32768' to the commandline"},
        {[] { ketl_targetformat = 12; }, "invalid progs type chosen!"},
    };
    // The number suggested is the next multiple of 32768 above the count. 1048581 is just over 32
    // * 32768 = 1048576, so 33 * 32768 = 1081344 is offered, and 85 globals give 32768.
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        SmallProgram();
        // The state is spoiled after the program is built and just before the write, so the writer
        // is the one that runs into it.
        c.make();
        ketltest::Outcome o = Write();
        EXPECT_TRUE(o.fatal) << c.message;
        EXPECT_NE(o.err.find(std::string("\n************ ERROR ************\n") + c.message + "\n"), std::string::npos)
            << o.err;
        EXPECT_FALSE(ketltest::FileExists(destfile));
    }
    // The last case leaves a number in the target that stands for no format, so it is put back for
    // the tests that follow.
    ketl_targetformat = TARGET_STANDARD;
}

// The function records' names and file names are stored while the storage
// is laid out; a table that fills up among them fails the compile with the
// limit's error where the record of the function whose string did not fit
// is made (verbose 2 shows each record made), with the same messages with a
// worker thread or without.
TEST_F(WriterTest, FunctionNamesThatOverfillTheStringTableFailAtTheLimit) {
    // The room left: none, the first name's, the first function's two
    // strings, and those and the second name (its file's is stored).
    for (int fits = 0; fits < 4; fits++) {
        std::string outputs[2];
        for (int threads = 0; threads < 2; threads++) {
            TearDown();
            SetUp();
            ketl_workerthreads = threads == 1;
            opt_filenames = 0;
            verbose = 2;
            SystemDefs();
            KETL_function *first = Begin("firstfunc");
            End(first);
            KETL_function *second = Begin("secondfunc");
            End(second);
            ASSERT_TRUE(first->file && *first->file);
            // The sums below count the file name once. That holds only when both functions share
            // one pointer and the name isn't empty.
            ASSERT_EQ(first->file, second->file);
            int sizes[] = {0, (int)strlen(first->name) + 1, (int)strlen(first->file) + 1, (int)strlen(second->name) + 1};
            int room = 0;
            // The sizes add up as fits grows. With the file named test.qc the room is 0, then 10
            // for "firstfunc", 18 with the file and 29 with "secondfunc", each with its closing
            // zero.
            for (int i = 0; i <= fits; i++) room += sizes[i];
            // Measured from strofs after both functions are defined, so exactly that much room is
            // left. Set earlier, the limit would also have to cover what the definitions store.
            MAX_STRINGS = strofs + room;
            ketltest::Outcome o = Write();
            EXPECT_TRUE(o.fatal) << fits << " " << o.err;
            EXPECT_NE(o.err.find(qcva("\n************ ERROR ************\nKETL_CopyString: -max_strings %i limit exceeded\n",
                                      MAX_STRINGS)),
                      std::string::npos)
                << o.err;
            verbose = 0;
            // The first record needs its name and its file, so it is made from the third round on.
            // The second needs only its name beyond that and appears in the last round, where a
            // string stored after the function records hits the limit.
            EXPECT_EQ(o.err.find("func firstfunc @") != std::string::npos, fits >= 2) << fits << " " << o.err;
            EXPECT_EQ(o.err.find("func secondfunc @") != std::string::npos, fits >= 3) << fits << " " << o.err;
            EXPECT_FALSE(ketltest::FileExists(destfile));
            outputs[threads] = o.err;
        }
        // A failure inside a worker must come out at the same point and with the same text as one
        // in the main thread.
        EXPECT_EQ(outputs[0], outputs[1]) << fits;
    }
    ketl_workerthreads = true;
}

// A body the parser parked is finished before the layout: resumed at the
// end of the code and closed with its DONE.
TEST_F(WriterTest, ParkedBodiesAreFinishedFirst) {
    SystemDefs();
    KETL_def *n = Global(type_float, "n");
    KETL_function *f = Begin("parked");
    Use(n);
    // What closing a body would do for its temporaries and locals is done by hand for this range,
    // before the statements are copied away.
    KETL_RemapLockedTemps(f->code, numstatements);
    KETL_Marshal_Locals(f->code, numstatements);
    f->numparked = numstatements - f->code;
    f->parked = (KETL_statement *)ketlHunkAlloc(sizeof(KETL_statement) * (size_t)f->numparked);
    memcpy(f->parked, &statements[f->code], sizeof(KETL_statement) * (size_t)f->numparked);
    // Winding the count back frees the place, so the next function's code goes where this body
    // stood. The scope is closed without End, which would have added the DONE.
    numstatements = f->code;
    pr_scope = nullptr;
    KETL_function *g = Begin("later");
    End(g);
    progstest::Image img = WriteAndRead();
    EXPECT_EQ(f->parked, nullptr);
    const progstest::Function *rec = img.FunctionNamed("parked");
    ASSERT_NE(rec, nullptr);
    EXPECT_GT(rec->first_statement, g->code);   // after the bodies already in place
    // The resumed body is the last code in the image: its store, then its DONE, so two statements
    // from its start to the end.
    ASSERT_EQ(img.statements.size(), (size_t)rec->first_statement + 2);
    EXPECT_EQ(img.statements[rec->first_statement].op, (uint32_t)OP_STORE_F);
    EXPECT_EQ(img.statements[rec->first_statement].a, (uint32_t)n->ofs);
    EXPECT_EQ(img.statements[rec->first_statement + 1].op, (uint32_t)OP_DONE);
}

// The value stored for the entity depends on the size of the finished file, so the expectation is
// worked out from the file on disk.
TEST_F(WriterTest, KetlxStoresTheEntityProgsValue) {
    SystemDefs();
    KETL_def *progs = Global(type_entity, "progs");
    KETL_function *f = Begin("main");
    Use(progs);
    End(f);
    flag_ketlx = 1;
    ketltest::Outcome o;
    progstest::Image img = WriteAndRead(&o);
    flag_ketlx = 0;
    EXPECT_NE(o.err.find("warning Z313: 'entity progs' is non-portable and will not work across engines nor cpus.\n"),
              std::string::npos)
        << o.err;
    uint32_t size = (uint32_t)ketltest::ReadFile(destfile).size();
    // Rounds up to a multiple of 16, and a size that already is one still moves on: 1000 gives
    // 1008, and 1008 gives 1024. The sum with 112 is stored negated, as a 32-bit word.
    uint32_t b = (size + 16) & ~15u;
    EXPECT_EQ(img.globals[img.GlobalDef("progs")->ofs], 0u - (112 + b));
}

// Run after run, and whether the writer's workers have threads of their own
// or (with none to be had) do their work in turn.
TEST_F(WriterTest, TheSameProgramWritesTheSameBytes) {
    // The length is given because the data begins with a zero byte: three control bytes and the
    // six letters of "binary".
    dir.write("data.bin", std::string("\0\1\2binary", 9));
    std::string images[3];
    for (std::string &image : images) {
        TearDown();
        SetUp();
        // The first two images are made with worker threads and the third without, which is told
        // by the address of the loop variable.
        ketl_workerthreads = &image != &images[2];
        KETL_OPCodeSetTarget(TARGET_ZARN, 0);
        // Compression, a notice, an embedded file and a line number file are turned on together,
        // so that the comparison covers the output of each.
        compressoutput = 1;
        opt_filenames = 0;
        QC_strlcpy(KETL_copyright, "mod", sizeof(KETL_copyright));
        SystemDefs();
        KETL_def *n = Global(type_vector, "n");
        KETL_function *f = Begin("main");
        Use(n);
        Emit(OP_STORE_S, KETL_MakeStringConst("text"), Ref(Local(type_string, "s")));
        End(f);
        Run([&] { KETL_AddFile(dir.file("data.bin").c_str()); });
        WriteAndRead();
        // The line number file is compared too, joined on behind a separator.
        image = ketltest::ReadFile(destfile) + "|" + dir.read("progs.lno");
    }
    ketl_workerthreads = true;
    EXPECT_EQ(images[0], images[1]);
    EXPECT_EQ(images[0], images[2]);
    // Guards the two comparisons above: if nothing had been written, the strings would be equal as
    // well.
    EXPECT_GT(images[0].size(), 200u);
}

}  // namespace
