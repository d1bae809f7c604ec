// Operand text and the listings of finished functions: the text of every
// kind of operand, the assembly block written to "qc.asm" and the annotation
// lines of -Fguiannotate.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "codegenfixture.h"

namespace {

// Builds small functions by hand and compares their listing with the exact expected text. A test
// opens a function with Body, declares locals, emits statements, closes it with Finish and then
// calls List. That order matters: locals belong to the function in pr_scope, and Finish settles
// the locals over the statements emitted so far.
class ListingTest : public ketltest::CodegenTest {
protected:
    void TearDown() override {
        // Closes a listing file that a test left open, as the function finish test does. List sets
        // asmfile back to null after closing, so the file is not closed twice.
        if (asmfile) fclose(asmfile);
        asmfile = nullptr;
        CodegenTest::TearDown();
    }
    // Copies the text into a string so that checks compare characters; a comparison of two char
    // pointers would compare addresses.
    static std::string Text(KETL_sref s) { return KETL_VarAtOffset(s); }
    static KETL_sref Cast(KETL_sref s, KETL_type *t) {
        s.cast = t;
        return s;
    }
    // Lists a function into a fresh listing file and returns what it holds.
    static std::string List(KETL_function *f) {
        // The writer sends its text to the global asmfile, so the file has to be in place before
        // the call.
        asmfile = tmpfile();
        KETL_WriteAsmFunction(f, f->code);
        std::string out;
        // A stream that was just written must be repositioned before it can be read, and reading
        // has to start at the beginning.
        rewind(asmfile);
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof(buf), asmfile)) > 0;) out.append(buf, n);
        fclose(asmfile);
        asmfile = nullptr;
        return out;
    }
    // A body as the parser leaves it: its own locals, then the code.
    static KETL_function *Body(const char *name, KETL_type *type) {
        KETL_def *def = KETL_PR_GetDef(type, name, nullptr, 1, 0, GETDEF_CONST);
        KETL_FreeDef(def);
        KETL_function *f = KETL_PR_GenerateQCFunction(def, type, nullptr);
        // Makes the new function the scope for the locals and code that follow. A Body called
        // while another is still open becomes nested in it.
        pr_scope = f;
        return f;
    }
    static void Finish(KETL_function *f) {
        // Covers the statements from the start of the function to the current end of the table, so
        // nothing may be emitted for the function after this.
        Run([&] { KETL_Marshal_Locals(f->code, numstatements); });   // its notes are not listed
        pr_scope = nullptr;
    }
    static KETL_type *FunctionType(KETL_type *ret, std::initializer_list<KETL_type *> params) {
        // Holds at most eight parameters. They are all named "p", yet the listings show the names
        // of the locals instead, or no name where a local is lacking.
        KETL_param p[8];
        int n = 0;
        for (KETL_type *t : params) p[n++] = KETL_param{t, nullsref, 0, 0, 0, 0, 0, "p"};
        return KETL_PR_GenFunctionType(ret, p, n);
    }
};

TEST_F(ListingTest, TheDriverInstallsItAsTheOperandText) {
    EXPECT_EQ(ketl_operandtext, &KETL_VarAtOffset);
}

TEST_F(ListingTest, EveryKindOfOperandHasItsText) {
    // Its address at offset 1 prints as +4 through a pointer cast and as +1 through an integer
    // cast, so the pointer form counts in bytes and the other in words.
    KETL_def *target = KETL_PR_GetDef(type_float, "target", nullptr, 1, 2, 0);
    KETL_def *v = KETL_PR_GetDef(type_vector, "v", nullptr, 1, 0, 0);
    KETL_def *named = KETL_PR_GetDef(type_float, "named", nullptr, 1, 0, 0);
    KETL_def *fdef = KETL_PR_GetDef(type_function, "think", nullptr, 1, 0, GETDEF_CONST);
    KETL_function *think = KETL_PR_GenerateQCFunction(fdef, type_function, nullptr);
    // A function constant holds an index into the functions table. This one leads back to the name
    // "think", while 99 leads to no function and prints as a number.
    uint32_t thinkindex = (uint32_t)(think - functions);
    // Temporaries are numbered in the order they are taken, which gives temp_0 and temp_1; offset
    // 2 in the second, a vector, reads its last component.
    KETL_sref t0 = KETL_GetTemp(type_float), t1 = KETL_GetTemp(type_vector);
    KETL_sref vec = KETL_MakeVectorConst(1, 2, 3.5f);
    struct Case {
        KETL_sref operand;
        const char *text;
    } cases[] = {
        {KETL_sref{nullptr, 5, nullptr}, "offset_5"},
        {t0, "temp_0"},
        {t1, "temp_1"},
        {KETL_sref{t1.sym, 2, type_float}, "temp_1+2"},
        {KETL_MakeFloatConst(0), "0f"},
        {KETL_MakeFloatConst(2.5f), "2.5f"},
        {KETL_Make32bitConst(type_float, 5), "%5"},               // an integer kept in a float
        {vec, "'1 2 3.5'"},
        {KETL_sref{vec.sym, 2, type_float}, "3.5f"},
        {KETL_MakeStringConst("a\\b\"c'd\te\n"), "\"a\\b\\\"c\\'d\\te\\n\""},
        {KETL_Make32bitConst(type_entity, 3), "3e"},
        {KETL_MakeIntConst(255), "0xffi"},
        {KETL_Make32bitConst(type_field, 16), "0x10i"},
        {KETL_MakeUIntConst(255), "0xffu"},
        {KETL_MakeInt64Const(-1), "0xffffffffffffffffill"},
        {KETL_MakeUInt64Const(0x100000000ull), "0x100000000ull"},
        {KETL_MakeDoubleConst(1.25), "1.25d"},
        {KETL_Make32bitConst(type_function, thinkindex), "think"},
        {KETL_Make32bitConst(type_function, 99), "99i"},
        {Cast(KETL_MakeFloatConst(4), type_variant), "4f"},       // a variant reads as the constant's own kind
        {Cast(KETL_MakeFloatConst(4), KETL_PR_NewType("s", ev_struct, 0)), "IMMEDIATE"},
        {KETL_sref{KETL_MakeFloatConst(4).sym, 1, type_void}, "IMMEDIATE+1"},
        {KETL_MakeGAddress(type_pointer, target, 1, 0), "&(target+4)"},
        {KETL_MakeGAddress(type_integer, target, 1, 0), "&(target+1)"},
        {Ref(named, 0, type_float), "named"},
        {Ref(named, 0, type_integer), "named"},
        {Ref(v, 2, type_float), "v+2"},
    };
    for (const Case &c : cases) EXPECT_EQ(Text(c.operand), c.text) << c.text;
    // The definition's own name when read as its own type, else a copy.
    EXPECT_EQ(KETL_VarAtOffset(Ref(named)), named->name);
    // These two checks compare pointers, not characters: a read under another type shows the same
    // name from different storage.
    EXPECT_NE(KETL_VarAtOffset(Ref(named, 0, type_integer)), named->name);

    // Between its quotes the text has room for 1020 characters, so 2000 become 1020 plus two
    // quotes, 1022 in all.
    std::string longtext(2000, 'x');
    std::string shown = Text(KETL_MakeStringConst(longtext.c_str()));
    EXPECT_EQ(shown.size(), 1022u);
    EXPECT_EQ(shown.back(), '"');
    // An escape that would not fit is left out whole.
    std::string quotes = std::string(1018, 'y') + "\"\"";
    // The first escaped quote takes places 1019 and 1020, and the second finds no room.
    EXPECT_EQ(Text(KETL_MakeStringConst(quotes.c_str())), "\"" + std::string(1018, 'y') + "\\\"\"");
    quotes = std::string(1019, 'y') + "\"";
    // After 1019 characters one place is left, too few for the two characters of an escape, so the
    // text ends a character short.
    EXPECT_EQ(Text(KETL_MakeStringConst(quotes.c_str())), "\"" + std::string(1019, 'y') + "\"");
}

TEST_F(ListingTest, AFunctionIsListedInTheAssemblySyntax) {
    KETL_function *f = Body("add", FunctionType(type_float, {type_float, type_float}));
    // The first locals are matched to the parameters, so a and b appear in the header and the
    // local lines start with c.
    KETL_def *a = Local(type_float, "a");
    KETL_def *b = Local(type_float, "b");
    KETL_def *c = Local(type_float, "c");
    KETL_def *arr = Local(type_float, "arr", 3);
    (void)arr;
    // The current token line is stored with each statement emitted after it and comes out as the
    // comment at the end of the listed line.
    pr_token_line_last = 4;
    KETL_sref t = KETL_GetTemp(type_float);
    Emit(OP_ADD_F, Ref(a), Ref(b), t);
    pr_token_line_last = 5;
    Emit(OP_STORE_F, t, Ref(c));
    // Jumps are listed as the signed distance in statements, without labels.
    Emit(OP_GOTO, Jump(-2));
    Emit(OP_IFNOT, Ref(c), Jump(3));
    Emit(OP_DONE, nullsref);
    Finish(f);
    // With the option off, temp_0 appears in the statements but gets no declaration.
    opt_overlaptemps = 0;
    EXPECT_EQ(List(f),
              "float(float a, float b) add = asm\n{\n"
              "local float c;\n"
              "local float arr[3];\n"
              "\tADD_F\t\ta,\tb,\ttemp_0; /*4*/\n"
              "\tSTORE_F\ttemp_0,\tc; /*5*/\n"
              "\tGOTO\t\t-2; /*5*/\n"
              "\tIFNOT\t\tc,\t3; /*5*/\n"
              "\tDONE; /*5*/\n"
              "}\n\n");

    // With overlapping temporaries the pool's groups are declared too.
    opt_overlaptemps = 1;
    std::string listed = List(f);
    opt_overlaptemps = 0;
    // The searched text spans three lines, so it also pins the place of the temporary: after the
    // named locals and ahead of the first statement.
    EXPECT_NE(listed.find("local float arr[3];\nlocal float temp_0; //1\n\tADD_F"), std::string::npos) << listed;
}

// Code from the emitter, finished by the function finish, which lists it.
TEST_F(ListingTest, TheFunctionFinishListsEmittedCode) {
    KETL_function *f = Body("sum", FunctionType(type_float, {type_float, type_float}));
    KETL_def *a = Local(type_float, "a");
    KETL_def *b = Local(type_float, "b");
    KETL_def *c = Local(type_float, "c");
    pr_token_line_last = 3;
    KETL_sref sum = KETL_PR_StatementFlags(&pr_opcodes[OP_ADD_F], KETL_MakeSRefForce(a, 0, type_float),
                                           KETL_MakeSRefForce(b, 0, type_float), nullptr, 0);
    pr_token_line_last = 4;
    KETL_FreeTemp(KETL_PR_StatementFlags(&pr_opcodes[OP_MUL_F], sum, KETL_MakeFloatConst(2), nullptr, 0));
    KETL_statement *branch = KETL_Generate_OP_IFNOT(KETL_MakeSRefForce(c, 0, type_float), false);
    // The branch is emitted before its target exists and is patched here. Two statements on from
    // IFNOT, past RETURN, lies the DONE that the finish adds.
    branch->b.ofs = 2;
    KETL_FreeTemp(KETL_PR_StatementFlags(&pr_opcodes[OP_RETURN], KETL_MakeSRefForce(c, 0, type_float), nullsref,
                                         nullptr, 0));
    // parked as the parser parks a body
    Finish(f);
    // The body has no DONE of its own; the one added at the finish takes this line, hence the 6 in
    // the listing.
    f->endline = 6;
    // The count has to be taken and the statements copied out before numstatements goes back to
    // the start of the function, since the table then counts as empty from there on.
    f->numparked = numstatements - f->code;
    f->parked = (KETL_statement *)ketlHunkAlloc(sizeof(KETL_statement) * (size_t)f->numparked);
    memcpy(f->parked, &statements[f->code], sizeof(KETL_statement) * (size_t)f->numparked);
    numstatements = f->code;
    opt_overlaptemps = 0;
    // Opened before the finish so that the listing has somewhere to go. It stays open after the
    // read, and TearDown closes it.
    asmfile = tmpfile();
    Run([] { KETL_PR_FinaliseFunctions(); });
    std::string out;
    rewind(asmfile);
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof(buf), asmfile)) > 0;) out.append(buf, n);
    EXPECT_EQ(out,
              "float(float a, float b) sum = asm\n{\n"
              "local float c;\n"
              "\tADD_F\t\ta,\tb,\ttemp_0; /*3*/\n"
              "\tMUL_F\t\ttemp_0,\t2f,\ttemp_0; /*4*/\n"   // the freed temporary is taken again
              "\tIFNOT\t\tc,\t2; /*4*/\n"
              "\tRETURN\tc; /*4*/\n"
              "\tDONE; /*6*/\n"
              "}\n\n");
}

TEST_F(ListingTest, ComponentsOfLocalsAreNotLocalsOfTheirOwn) {
    KETL_function *f = Body("aim", FunctionType(type_void, {type_vector, type_float}));
    // The vector serves as the first parameter, and the listing must show no local line for it or
    // its components.
    Local(type_vector, "dir");
    pr_token_line_last = 1;
    Emit(OP_DONE, nullsref);
    Finish(f);
    // The second parameter has no local: only its type.
    EXPECT_EQ(List(f), "void(vector dir, float) aim = asm\n{\n\tDONE; /*1*/\n}\n\n");
}

TEST_F(ListingTest, NestedFunctionsAreNotListed) {
    KETL_function *outer = Body("outer", type_function);
    KETL_function *inner = Body("inner", type_function);
    EXPECT_EQ(inner->parentscope, outer);
    // Gives the inner function a statement, so the empty listing comes from the nesting and not
    // from a lack of code.
    Emit(OP_DONE, nullsref);
    Finish(inner);
    EXPECT_EQ(List(inner), "");
}

TEST_F(ListingTest, AnnotationLinesGoToTheConsole) {
    KETL_function *f = Body("two", type_function);
    KETL_def *x = Local(type_float, "x");
    pr_token_line_last = 8;
    Emit(OP_STORE_F, KETL_MakeFloatConst(1), Ref(x));
    Emit(OP_GOTO, Jump(-1));
    Emit(OP_DONE, nullsref);
    Finish(f);
    // With this flag the listing goes to the console with file and line in front of each
    // statement, so the test needs no listing file.
    flag_guiannotate = 1;
    ketltest::Outcome o = Run([&] { KETL_WriteAsmFunction(f, f->code); });
    EXPECT_EQ(o.err, "code: test.qc:8: STORE_F  1f,  x;\ncode: test.qc:8: GOTO  -1;\ncode: test.qc:8: DONE;\n");
    int oldfile = currentsourcefile;
    currentsourcefile = 2;
    // Starting at the third statement leaves just DONE to print. With the current source file set
    // to 2, that number appears ahead of the opcode.
    o = Run([&] { KETL_WriteGUIAsmFunction(f, f->code + 2); });
    currentsourcefile = oldfile;
    flag_guiannotate = 0;
    EXPECT_EQ(o.err, "code: test.qc:8: 2:DONE;\n");
}

}  // namespace
