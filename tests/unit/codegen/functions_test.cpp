// Function records (builtins, bodies, wrapping, accumulation, resuming a
// parked body, the table limit) and the precache tables.
#include <gtest/gtest.h>

#include <string>

#include "codegenfixture.h"

namespace {

// Checks the function table and the precache lists by calling the generator and reading back the
// globals it changes, such as functions, numfunctions, statements and pr_scope. A typical function
// test makes a definition, generates a record for it and stores the record's index in the
// definition, which is how a later wrap or accumulation finds the earlier body. Cases expected to
// report something run inside Run, whose Outcome holds the message text and tells a parse error
// from a fatal one. The precache tests record names directly and need no definitions.
class FunctionsTest : public ketltest::CodegenTest {
protected:
    // A function definition whose value word names a record, as the parser
    // leaves it once a body is made.
    static KETL_def *FunctionDef(const char *name) {
        KETL_def *d = KETL_PR_GetDef(type_function, name, nullptr, 1, 0, GETDEF_CONST);
        KETL_FreeDef(d);
        return d;
    }
    // The mode is taken by value, so bits the generator clears through the pointer are lost to the
    // caller; tests that check them call the generator directly. Writing the index into
    // symboldata[0] is what lets a second call on the same definition see the first body.
    static KETL_function *Body(KETL_def *def, unsigned int mode) {
        KETL_function *f = KETL_PR_GenerateQCFunction(def, def->type, &mode);
        def->symboldata[0] = (uint32_t)(f - functions);
        return f;
    }
};

TEST_F(FunctionsTest, ABuiltinRecord) {
    KETL_def *d = FunctionDef("print");
    d->line = 12;
    ASSERT_EQ(numfunctions, 1);   // record 0 is reserved
    KETL_function *f = KETL_PR_GenerateBuiltinFunction(d, 7, d->name);
    EXPECT_EQ(f, &functions[1]);
    EXPECT_EQ(f->builtin, 7);
    EXPECT_EQ(f->code, -1);
    // Comparing two char pointers compares addresses, so this proves the text is shared, not
    // merely equal.
    EXPECT_EQ(f->name, d->name);   // the definition's own text
    EXPECT_EQ(f->line, 12);
    EXPECT_STREQ(f->file, "test.qc");
    EXPECT_STREQ(f->unit, "test.qc");
    EXPECT_EQ(f->def, d);
    EXPECT_EQ(f->type, type_function);
    EXPECT_EQ(f->firstlocal, nullptr);
    char other[] = "println";
    KETL_function *g = KETL_PR_GenerateBuiltinFunction(d, 8, other);
    EXPECT_NE(g->name, other);   // a copy
    EXPECT_STREQ(g->name, "println");
}

TEST_F(FunctionsTest, ABodyStartsAtTheNextStatementInTheCurrentScope) {
    KETL_def *d = FunctionDef("main");
    Emit(OP_DONE, nullsref);
    pr_source_line = 20;
    KETL_function *outer = EnterFunction("outer");
    KETL_function *f = KETL_PR_GenerateQCFunction(d, type_function, nullptr);
    EXPECT_EQ(f->builtin, 0);
    // numstatements is read after the call, so code is the slot the body's first statement will
    // take.
    EXPECT_EQ(f->code, numstatements);
    EXPECT_EQ(f->line, 20);
    EXPECT_STREQ(f->name, "main");
    EXPECT_EQ(f->parentscope, outer);
    EXPECT_STREQ(KETL_PR_GenerateQCFunction(nullptr, type_function, nullptr)->name, "");
}

TEST_F(FunctionsTest, AFullFunctionTableIsAnErrorWithTheLimitHint) {
    KETL_def *d = FunctionDef("f");
    MAX_FUNCTIONS = 5000;
    // Only the count is raised, with no records filled in, so the next request has to be refused
    // before a record is taken. Both generators are tried, and the count must still be 5000
    // afterwards.
    numfunctions = 5000;
    ketltest::Outcome o = Run([&] { KETL_PR_GenerateQCFunction(d, type_function, nullptr); });
    EXPECT_TRUE(o.parseerror);
    EXPECT_EQ(o.err, "test.qc:1: error: Too many functions - 5000\nAdd '-max_functions 8192' to the commandline\n");
    o = Run([&] { KETL_PR_GenerateBuiltinFunction(d, 1, d->name); });
    EXPECT_TRUE(o.parseerror);
    EXPECT_EQ(numfunctions, 5000);
}

TEST_F(FunctionsTest, AccumulationContinuesTheBodyOfTheSameDefinitionTypeAndScope) {
    KETL_def *d = FunctionDef("acc");
    KETL_function *first = Body(d, PIF_ACCUMULATE);   // bodyless: a new record
    EXPECT_EQ(first, &functions[1]);
    EXPECT_EQ(Body(d, PIF_ACCUMULATE), first);
    // Two means the reserved record 0 and the one body: the second call added nothing.
    EXPECT_EQ(numfunctions, 2);
    // from another function's scope it is an error
    EnterFunction("other");
    // The first body was made before "other" was entered, so its scope no longer matches the
    // current one.
    ketltest::Outcome o = Run([&] { Body(d, PIF_ACCUMULATE); });
    EXPECT_TRUE(o.parseerror);
    EXPECT_EQ(o.err, "in function other (line 1),\ntest.qc:1: error: invalid function accumulation\n");
}

TEST_F(FunctionsTest, WrappingMovesTheEarlierBodyToAPriorRecord) {
    KETL_def *d = FunctionDef("w");
    ketltest::Outcome o = Run([&] { Body(d, PIF_WRAP); });
    EXPECT_TRUE(o.parseerror);
    EXPECT_EQ(o.err, "test.qc:1: error: cannot wrap bodyless function w\n");

    KETL_function *body = Body(d, 0);
    // The code values 5, 6 and 7 are markers that show which body ended up where. The first wrap
    // carries 5 into prior1; after the markers are reset, the second wrap carries 7 into prior2
    // and must leave prior1 at 6.
    body->code = 5;
    KETL_function *again = Body(d, PIF_WRAP);
    // The record is reused for the new body and the old contents go to a record added at the end,
    // so an index already stored in the definition stays valid.
    EXPECT_EQ(again, body);                       // the definition's index names the new body
    EXPECT_EQ(again->code, numstatements);
    KETL_function *prior1 = &functions[numfunctions - 1];
    EXPECT_STREQ(prior1->name, "prior*w");
    EXPECT_EQ(prior1->code, 5);
    prior1->code = 6;
    again->code = 7;
    Body(d, PIF_WRAP);                           // twice: each prior holds the body before it
    KETL_function *prior2 = &functions[numfunctions - 1];
    EXPECT_STREQ(prior2->name, "prior*w");
    EXPECT_EQ(prior2->code, 7);
    EXPECT_EQ(prior1->code, 6);
    // Record 0, the body and two priors make four; the refused wrap at the start left no record
    // behind.
    EXPECT_EQ(numfunctions, 4);
}

TEST_F(FunctionsTest, WrappingMovesTheLocalsAndChecksTheirScope) {
    KETL_def *d = FunctionDef("w");
    KETL_function *body = EnterFunction("w");
    d = body->def;
    d->symboldata[0] = (uint32_t)(body - functions);
    KETL_def *l = Local(type_float, "l");
    // Done before pr_scope is cleared, so that the local hangs on the body's own record when the
    // wrap comes to move it.
    KETL_Marshal_Locals(body->code, numstatements);
    pr_scope = nullptr;
    Body(d, PIF_WRAP);
    KETL_function *prior = &functions[numfunctions - 1];
    EXPECT_EQ(prior->firstlocal, l);
    // Moving the list is not enough: each local's scope must follow, or it would still name the
    // record that now holds the new body.
    EXPECT_EQ(l->scope, prior);
    EXPECT_EQ(body->firstlocal, nullptr);

    prior->firstlocal->scope = body;   // a local that claims another record
    unsigned int mode = PIF_WRAP;
    // Points the definition at the prior record, so the next wrap starts there and meets the local
    // whose scope says body. That is also why the message names prior*w.
    d->symboldata[0] = (uint32_t)(prior - functions);
    ketltest::Outcome o = Run([&] { KETL_PR_GenerateQCFunction(d, d->type, &mode); });
    EXPECT_TRUE(o.parseerror);
    EXPECT_EQ(o.err, "test.qc:1: error: internal consistency check failed while wrapping prior*w\n");
}

TEST_F(FunctionsTest, AParkedEarlierBodyIsTakenBack) {
    KETL_def *d = FunctionDef("p");
    KETL_function *body = Body(d, 0);
    KETL_statement parked[1] = {};
    body->parked = parked;
    body->numparked = 1;
    // The extra 0x2 bit is there to show that only the two handled bits are cleared from the
    // caller's mode.
    unsigned int mode = PIF_WRAP | PIF_TAKEPARKED | 0x2;
    EXPECT_EQ(KETL_PR_GenerateQCFunction(d, d->type, &mode), body);
    EXPECT_EQ(mode, 0x2u);   // wrap and take-back are cleared
    // Still two, so no prior record was made: the parked body was reused in place.
    EXPECT_EQ(numfunctions, 2);
}

TEST_F(FunctionsTest, ResumingABodyAppendsItsParkedStatementsAndRestoresItsLocals) {
    KETL_function *f = EnterFunction("f");
    KETL_def *a = Local(type_float, "a"), *b = Local(type_float, "b");
    Emit(OP_ADD_F, Ref(a), Ref(b), Ref(a));
    Emit(OP_RETURN, Ref(a));
    KETL_Marshal_Locals(f->code, numstatements);
    f->numparked = numstatements - f->code;
    f->parked = (KETL_statement *)ketlHunkAlloc(sizeof(KETL_statement) * (size_t)f->numparked);
    // The copy has to come before the statements are ungenerated, since the parked array is then
    // what the body is restored from. Here it holds two statements, the add and the return.
    memcpy(f->parked, &statements[f->code], sizeof(KETL_statement) * (size_t)f->numparked);
    KETL_UngenerateStatements(f->code);
    pr_scope = nullptr;
    Emit(OP_DONE, nullsref);   // something else meanwhile

    int at = numstatements;
    KETL_PR_ResumeFunction(f);
    EXPECT_EQ(pr_scope, f);
    // The OP_DONE emitted meanwhile lies before the resumed body, so code must move to the new
    // start instead of keeping the old index.
    EXPECT_EQ(f->code, at);
    EXPECT_EQ(numstatements, at + 2);
    EXPECT_EQ(statements[at].op, OP_ADD_F);
    EXPECT_EQ(statements[at + 1].a.sym, a);
    EXPECT_EQ(f->parked, nullptr);
    EXPECT_EQ(f->numparked, 0);
    // The function's locals become the current list again, from a at the head to b at the tail.
    EXPECT_EQ(pr_func.local_head.nextlocal, a);
    EXPECT_EQ(pr_func.local_tail, b);
    KETL_PR_ResumeFunction(f);   // already current: nothing happens
    EXPECT_EQ(numstatements, at + 2);
}

TEST_F(FunctionsTest, ResumingPastTheStatementLimitIsFatal) {
    KETL_function *f = EnterFunction("f");
    KETL_statement parked[4] = {};
    f->parked = parked;
    f->numparked = 4;
    pr_scope = nullptr;
    // Room for three more statements while four are parked, so the limit is missed by one.
    MAX_STATEMENTS = numstatements + 3;
    ketltest::Outcome o = Run([&] { KETL_PR_ResumeFunction(f); });
    EXPECT_TRUE(o.fatal);
    EXPECT_NE(o.err.find("Too many statements - "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("-max_statements 32768"), std::string::npos) << o.err;
}

class PrecacheTest : public ketltest::CodegenTest {};

TEST_F(PrecacheTest, FilesKeepTheirBlockAndNamesAreRecordedOnce) {
    // The block arrives as a character: '5' and '9' become 5 and 9, while 'a' and '0' fall back to
    // 1. The last entry repeats a.bsp with '3', which adds no entry and leaves its block at 5.
    const struct {
        const char *name;
        int block;
    } cases[] = {{"a.bsp", '5'}, {"b.bsp", 'a'}, {"c.bsp", '9'}, {"d.bsp", '0'}, {"a.bsp", '3'}};
    for (auto &c : cases) KETL_PrecacheFile(c.name, c.block);
    ASSERT_EQ(numfiles, 4);
    EXPECT_EQ(precache_file[0].block, 5);
    EXPECT_EQ(precache_file[1].block, 1);
    EXPECT_EQ(precache_file[2].block, 9);
    EXPECT_EQ(precache_file[3].block, 1);
    KETL_PrecacheFile("", '1');
    KETL_PrecacheFile(nullptr, '1');
    EXPECT_EQ(numfiles, 4);
}

TEST_F(PrecacheTest, ModelsAndSoundsCountTheirUses) {
    pr_source_line = 3;
    KETL_SetModel("progs/player.mdl");
    pr_source_line = 9;
    KETL_SetModel("progs/player.mdl");
    KETL_SoundUsed("misc/talk.wav");
    ASSERT_EQ(nummodels, 1);
    EXPECT_STREQ(precache_model[0].name, "progs/player.mdl");
    EXPECT_EQ(precache_model[0].usecount, 2);
    EXPECT_EQ(precache_model[0].line, 3);
    EXPECT_EQ(precache_model[0].block, 0);
    EXPECT_STREQ(precache_model[0].filename, "test.qc");
    ASSERT_EQ(numsounds, 1);
    EXPECT_EQ(precache_sound[0].usecount, 1);
}

TEST_F(PrecacheTest, BackslashesWarnAndLongNamesAreRefused) {
    ketltest::Outcome o = Run([] { KETL_SoundUsed("misc\\talk.wav"); });
    EXPECT_EQ(o.err, "test.qc:1: warning: backslashes in path names are non-portable - misc\\talk.wav\n");
    std::string longname(64, 'n');
    o = Run([&] { KETL_SetModel(longname.c_str()); });
    EXPECT_EQ(o.err, "test.qc:1: warning: precache name too long (at most 63 characters), not recorded - " + longname +
                         "\n");
    EXPECT_EQ(nummodels, 0);
    // 63 characters is the longest name accepted, one fewer than the name refused above.
    KETL_SetModel(longname.substr(0, 63).c_str());
    EXPECT_EQ(nummodels, 1);
}

TEST_F(PrecacheTest, Names1025AndLaterAreDroppedSilently) {
    ketltest::Outcome o = Run([] {
        // Makes 1030 different names, m0.mdl to m1029.mdl, of which the first 1024 fit and the
        // last six are dropped.
        for (int i = 0; i < 1030; i++) KETL_SetModel(qcva("m%i.mdl", i));
    });
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(nummodels, 1024);
    EXPECT_STREQ(precache_model[1023].name, "m1023.mdl");
    // A full table blocks new names only; m5.mdl is found at index 5 and its count goes from 1 to
    // 2.
    KETL_SetModel("m5.mdl");   // a recorded one still counts
    EXPECT_EQ(precache_model[5].usecount, 2);
}

}  // namespace
