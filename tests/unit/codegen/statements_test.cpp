// Statement records: the raw appends with their validity check and limit,
// the global construction code, pending gotos, discarding statements with
// what was recorded for them, and the two jump queries.
#include <gtest/gtest.h>

#include <string>

#include "codegenfixture.h"

namespace {

// The tests append through the fixture's Emit or the raw calls and then read the tables and counts
// directly. Entry 0 is reserved, so the first statement a test emits has index 1; the numbers in
// the trailing comments are these indexes.
class StatementsTest : public ketltest::CodegenTest {
protected:
    KETL_def *Global(const char *name) {
        // The reference that comes with the definition is given back at once; the definition
        // itself stays valid for the rest of the test.
        KETL_def *d = KETL_PR_GetDef(type_float, name, nullptr, 1, 0, 0);
        KETL_FreeDef(d);
        return d;
    }
};

TEST_F(StatementsTest, AppendStoresTheOperandsAsGivenWithThePreviousTokensLine) {
    KETL_def *x = Global("x"), *y = Global("y");
    ASSERT_EQ(numstatements, 1);   // entry 0 is reserved
    pr_token_line_last = 42;
    // Differs from the line above so that the check on linenum can tell which of the two the
    // record took: the previous token's 42, not the current 50.
    pr_source_line = 50;
    KETL_statement *st = KETL_PR_SimpleStatement(&pr_opcodes[OP_ADD_F], Ref(x), Ref(y, 0, type_integer), Ref(x), 0);
    EXPECT_EQ(st, &statements[1]);
    EXPECT_EQ(numstatements, 2);
    EXPECT_EQ(st->op, OP_ADD_F);
    EXPECT_EQ(st->flags, 0);
    EXPECT_EQ(st->a.sym, x);
    // y is a float, so finding type_integer here shows that the cast travels with the operand and
    // is not looked up again from the definition.
    EXPECT_EQ(st->b.cast, type_integer);
    EXPECT_EQ(st->c.sym, x);
    EXPECT_EQ(st->linenum, 42);
}

TEST_F(StatementsTest, RowsTheTargetLacksAreRefusedUnlessForced) {
    KETL_OPCodeSetTarget(TARGET_STANDARD, 0);
    const struct {
        int row;
        const char *message;
    } cases[] = {
        {OP_ADD_I, "test.qc:1: error: Opcode \"+|ADD_I\" not valid for target. Consider the use of: #pragma target zarn\n"},
        {OP_PUSH, "test.qc:1: error: Opcode \"<PUSH>|PUSH\" not valid for target. Consider the use of: #pragma target "
                  "zarn_6614\n"},
        {OP_BITNOT_F, "test.qc:1: error: Opcode \"~|BITNOT_F\" is not supported.\n"},
    };
    // Both append paths must refuse the row and leave their own count as it was, which also lets
    // each row start from the same empty tables.
    for (auto &c : cases) {
        ketltest::Outcome o =
            Run([&] { KETL_PR_SimpleStatement(&pr_opcodes[c.row], nullsref, nullsref, nullsref, 0); });
        EXPECT_TRUE(o.parseerror) << c.row;
        EXPECT_EQ(o.err, c.message);
        EXPECT_EQ(numstatements, 1);
        o = Run([&] { KETL_PR_SimpleInitStatement(&pr_opcodes[c.row], nullsref, nullsref, nullsref); });
        EXPECT_TRUE(o.parseerror) << c.row;
        EXPECT_EQ(numinitstatements, 0);
    }
    // forced: stored without a message
    ketltest::Outcome o = Run([] { KETL_PR_SimpleStatement(&pr_opcodes[OP_ADD_I], nullsref, nullsref, nullsref, 1); });
    // The last argument 1 skips the validity check: the same ADD_I that was refused above is now
    // stored as statement 1.
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(numstatements, 2);
    EXPECT_EQ(statements[1].op, OP_ADD_I);
}

TEST_F(StatementsTest, AFullStatementTableIsFatalWithTheLimitHint) {
    MAX_STATEMENTS = 40000;
    // Setting the count by hand avoids emitting 39999 statements. Index 39999 is the last one
    // below the limit, so the first Emit fills it and brings the count to 40000, and the second
    // finds no room.
    numstatements = 39999;
    Emit(OP_DONE, nullsref);
    ketltest::Outcome o = Run([] { Emit(OP_DONE, nullsref); });
    EXPECT_TRUE(o.fatal);
    EXPECT_EQ(o.err, "\n************ ERROR ************\nToo many statements - 40000\n"
                     "Add '-max_statements 65536' to the commandline\n");
    EXPECT_EQ(numstatements, 40000);
}

TEST_F(StatementsTest, InitStatementsGrowAndKeepEveryRecord) {
    KETL_def *x = Global("x");
    pr_token_line_last = 9;
    // Each record gets its own offset in b, so one that is lost or overwritten while the list
    // grows shows up as a wrong number.
    for (int i = 0; i < 200; i++)
        KETL_PR_SimpleInitStatement(&pr_opcodes[OP_STORE_F], Ref(x), Ref(x, (unsigned int)i), nullsref);
    ASSERT_EQ(numinitstatements, 200);
    EXPECT_GE(maxinitstatements, 200);
    // Room is added in steps of 64, so 200 records need a list of at least 256.
    EXPECT_EQ(maxinitstatements % 64, 0);
    for (int i = 0; i < 200; i++) {
        EXPECT_EQ(initstatements[i].op, OP_STORE_F);
        EXPECT_EQ(initstatements[i].b.ofs, (unsigned int)i);
        // Unlike the raw append, this one leaves the line at 0 although the previous token's line
        // is 9.
        EXPECT_EQ(initstatements[i].linenum, 0);
    }
    // The construction code has its own list; the main table still holds just the reserved entry.
    EXPECT_EQ(numstatements, 1);
}

TEST_F(StatementsTest, GotosRecordStatementLineAndNameCutTo255) {
    KETL_statement *st = Emit(OP_GOTO, Jump(0));
    // A pending goto notes the current source line, where a statement's linenum comes from the
    // previous token.
    pr_source_line = 7;
    ketltest::Outcome o = Run([&] { KETL_PR_GotoStatement(st, "there"); });
    EXPECT_EQ(o.err, "");
    std::string longname(300, 'l');
    o = Run([&] { KETL_PR_GotoStatement(st, longname.c_str()); });
    EXPECT_EQ(o.err, "test.qc:7: warning: Label name too long\n");
    ASSERT_EQ(num_gotos, 2);
    // The call is given a pointer but records the index, 1 for the first statement emitted.
    EXPECT_EQ(pr_gotos[0].statementno, 1);
    EXPECT_EQ(pr_gotos[0].lineno, 7);
    EXPECT_STREQ(pr_gotos[0].name, "there");
    // The 300 characters are cut to 255 after the warning, and the goto is still recorded.
    EXPECT_EQ(std::string(pr_gotos[1].name), longname.substr(0, 255));
    // a name of exactly 255 characters fits
    o = Run([&] { KETL_PR_GotoStatement(st, longname.substr(0, 255).c_str()); });
    EXPECT_EQ(o.err, "");
}

// Pending jumps the parser recorded, as statement indexes.
static void Record(int *&list, int &count, int &max, int value) {
    // Room for one more entry has to be there before the write below. The list pointer is passed
    // by reference because growing may move it.
    KETL_GrowList(list, max, count + 1, 8);
    list[count++] = value;
}

// A case the parser recorded: its statement and its two value references.
static void AddCase(int s) {
    KETL_GrowList(pr_cases, max_cases, num_cases + 1, 8);
    KETL_case &c = pr_cases[num_cases++];
    c = KETL_case{s, KETL_ref{}, KETL_ref{}};
    // The two offsets serve as marks derived from the statement, 2 and 20 for statement 2, so a
    // case that moves without its own references is noticed.
    c.low.bitofs = s;
    c.high.bitofs = s * 10;
}

TEST_F(StatementsTest, UngenerateDropsStatementsAndWhatWasRecordedAtOrAfterThem) {
    for (int i = 0; i < 6; i++) Emit(OP_GOTO, Jump(1));   // statements 1..6
    // The marks are spread on both sides of the later cut at 4. The continues and cases are also
    // out of order, with an entry to drop in front of one to keep, so cutting off the tail of a
    // list is not enough: the survivors have to be moved down.
    for (int s : {2, 4, 6}) KETL_PR_GotoStatement(&statements[s], qcva("g%i", s));
    for (int s : {1, 5}) {
        KETL_GrowList(pr_labels, max_labels, num_labels + 1, 8);
        pr_labels[num_labels].statementno = s;
        snprintf(pr_labels[num_labels++].name, KETL_MAX_LABELNAME, "l%i", s);
    }
    for (int s : {3, 4}) Record(pr_breaks, num_breaks, max_breaks, s);
    for (int s : {4, 1}) Record(pr_continues, num_continues, max_continues, s);
    for (int s : {6, 2, 4}) AddCase(s);

    KETL_UngenerateStatements(numstatements);   // nothing at or after the end
    EXPECT_EQ(numstatements, 7);
    // 3 gotos, 2 labels, 2 breaks, 2 continues and 3 cases make 12.
    EXPECT_EQ(num_gotos + num_labels + num_breaks + num_continues + num_cases, 12);

    // Statements 4 to 6 go, and with them each record whose statement is 4 or higher. A record at
    // 4 itself is dropped, while the break at 3 stays.
    KETL_UngenerateStatements(4);
    EXPECT_EQ(numstatements, 4);
    ASSERT_EQ(num_gotos, 1);
    EXPECT_STREQ(pr_gotos[0].name, "g2");
    ASSERT_EQ(num_labels, 1);
    EXPECT_STREQ(pr_labels[0].name, "l1");
    ASSERT_EQ(num_breaks, 1);
    EXPECT_EQ(pr_breaks[0], 3);
    ASSERT_EQ(num_continues, 1);
    EXPECT_EQ(pr_continues[0], 1);
    ASSERT_EQ(num_cases, 1);   // the case at 2 moved to the front with its two references
    EXPECT_EQ(pr_cases[0].statement, 2);
    EXPECT_EQ(pr_cases[0].low.bitofs, 2);
    EXPECT_EQ(pr_cases[0].high.bitofs, 20);

    // Cutting at 1 empties the table down to the reserved entry, the lowest state a test starts
    // from.
    KETL_UngenerateStatements(1);
    EXPECT_EQ(numstatements, 1);
    EXPECT_EQ(num_gotos + num_labels + num_breaks + num_continues + num_cases, 0);
}

TEST_F(StatementsTest, StatementIsAJump) {
    KETL_def *x = Global("x");
    Emit(OP_DONE, nullsref);           // 1
    Emit(OP_RETURN, Ref(x));           // 2
    Emit(OP_GOTO, Jump(3));            // 3
    Emit(OP_IF, Ref(x), Jump(2));      // 4
    Emit(OP_ADD_F, Ref(x), Ref(x), Ref(x));   // 5
    // The query is about leaving for good: DONE and RETURN count at whatever distance is asked,
    // and IF does not, since it may fall through. A GOTO counts unless its own distance equals the
    // one given, so the GOTO of 3 is a jump for 1 but not for 3. The reserved entry 0 and index 6,
    // one past the end, give false.
    const struct {
        int index, distance;
        bool jump;
    } cases[] = {
        {1, 0, true}, {2, 5, true}, {3, 1, true}, {3, 3, false}, {4, 1, false}, {5, 0, false}, {0, 0, false},
        {6, 0, false},
    };
    for (auto &c : cases) EXPECT_EQ(KETL_StatementIsAJump(c.index, c.distance), c.jump) << c.index << " " << c.distance;
}

TEST_F(StatementsTest, AStatementJumpsTo) {
    KETL_def *x = Global("x");
    Emit(OP_GOTO, Jump(3));             // 1 -> 4
    Emit(OP_IFNOT, Ref(x), Jump(4));    // 2 -> 6
    Emit(OP_CASERANGE, Ref(x), Ref(x), Jump(5));   // 3 -> 8
    Emit(OP_GOTO, Jump(0));             // 4: a GOTO of distance 0 lands nowhere
    Emit(OP_ADD_F, Ref(x), Ref(x), Ref(x));   // 5
    Emit(OP_IF, Ref(x), Jump(0));       // 6 -> 6
    // A jump's target is its own index plus its distance: 1 + 3 = 4, 2 + 4 = 6 and 3 + 5 = 8,
    // whichever operand holds the distance.
    EXPECT_TRUE(KETL_AStatementJumpsTo(4, 1, numstatements));
    EXPECT_TRUE(KETL_AStatementJumpsTo(6, 1, numstatements));
    EXPECT_TRUE(KETL_AStatementJumpsTo(8, 1, numstatements));
    EXPECT_FALSE(KETL_AStatementJumpsTo(5, 1, numstatements));
    // The search starts at statement 2, so the jump from 1 is not seen. The GOTO at 4 would match
    // if its distance 0 were read as a jump to itself, but 0 is what a goto holds until it is
    // patched.
    EXPECT_FALSE(KETL_AStatementJumpsTo(4, 2, numstatements));   // only statement 1 jumps there
    EXPECT_FALSE(KETL_AStatementJumpsTo(7, 1, numstatements));

    // labels and cases that start at the target count as well
    KETL_GrowList(pr_labels, max_labels, 1, 8);
    pr_labels[num_labels++].statementno = 5;
    EXPECT_TRUE(KETL_AStatementJumpsTo(5, 1, numstatements));
    AddCase(7);
    // The range from 1 to 1 holds no statement, so the answer comes from the case alone: labels
    // and cases are looked at whatever range is given.
    EXPECT_TRUE(KETL_AStatementJumpsTo(7, 1, 1));
}

TEST_F(StatementsTest, JumpsArePatchedInTheOperandTheirRowLeavesUntyped) {
    KETL_def *x = Global("x");
    Emit(OP_GOTO, Jump(0));                    // 1: a
    Emit(OP_IFNOT, Ref(x), Jump(0));           // 2: b
    Emit(OP_CASERANGE, Ref(x), Ref(x), Jump(0));   // 3: c
    // The patched value is the target minus the jump's index: 9 - 1 = 8, 5 - 3 = 2, and 1 - 2 =
    // -1, which the unsigned offset holds as 0xFFFFFFFF. The other two operands must stay at 0.
    const struct {
        int index, target;
        unsigned int a, b, c;
    } cases[] = {
        {1, 9, 8, 0, 0},
        {2, 1, 0, 0xFFFFFFFFu, 0},   // backwards
        {3, 5, 0, 0, 2},             // a target still to come
    };
    for (auto &c : cases) {
        KETL_PR_PatchJump(c.index, c.target);
        const KETL_statement *st = KETL_PR_StatementAt(c.index);
        EXPECT_EQ(st->a.ofs, c.a) << c.index;
        EXPECT_EQ(st->b.ofs, c.b) << c.index;
        EXPECT_EQ(st->c.ofs, c.c) << c.index;
    }
    // a jump that was not emitted
    KETL_PR_PatchJump(KETL_NO_JUMP, 3);
    // The missing jump has an index of its own, which a null statement maps to and the patch call
    // above accepts, so callers need not test for it.
    EXPECT_EQ(KETL_PR_StatementIndex(nullptr), KETL_NO_JUMP);
    EXPECT_EQ(KETL_PR_StatementIndex(&statements[2]), 2);
    // a goto written in asm on a store takes its label in c
    Emit(OP_STORE_F, Ref(x), Ref(x));          // 4
    KETL_PR_PatchGoto(4, 6);
    // STORE_F uses a and b for its operands, leaving c for the distance 6 - 4 = 2.
    EXPECT_EQ(statements[4].c.ofs, 2u);
}

#if KETL_ASSERTS
// EXPECT_DEATH runs its statement in a child process, so the checks can follow one another. ADD_F
// has a typed operand in each place and so none to patch; index 2 equals numstatements; and -2 is
// negative without being KETL_NO_JUMP. The test needs KETL_ASSERTS because it waits for the
// internal check to fire.
TEST_F(StatementsTest, PatchingWhatIsNoJumpStopsTheProgram) {
    KETL_def *x = Global("x");
    Emit(OP_ADD_F, Ref(x), Ref(x), Ref(x));    // 1
    EXPECT_DEATH(KETL_PR_PatchJump(1, 3), "internal check failed");
    EXPECT_DEATH(KETL_PR_PatchJump(2, 3), "internal check failed");   // past the end
    EXPECT_DEATH(KETL_PR_PatchJump(-2, 3), "internal check failed");
}
#endif

TEST_F(StatementsTest, ACutRangePastesBackStampedWithThePreviousTokensLine) {
    KETL_def *x = Global("x");
    pr_token_line_last = 5;
    Emit(OP_ADD_F, Ref(x), Ref(x), Ref(x));    // 1
    Emit(OP_MUL_F, Ref(x), Ref(x), Ref(x));    // 2
    Emit(OP_SUB_F, Ref(x), Ref(x), Ref(x));    // 3
    KETL_GrowList(pr_labels, max_labels, 1, 8);
    pr_labels[num_labels++].statementno = 2;
    KETL_statement cut[2];
    // Takes everything from statement 2 to the end, so the buffer must hold numstatements - 2
    // records, here 4 - 2 = 2.
    KETL_PR_CutStatements(2, cut);
    EXPECT_EQ(KETL_PR_Mark(), 2);
    // KETL_UngenerateStatements would have dropped this label. A cut is meant to be pasted back,
    // so the records are left alone and still name the old index.
    EXPECT_EQ(num_labels, 1);                  // what was recorded stays
    EXPECT_EQ(cut[0].op, OP_MUL_F);
    EXPECT_EQ(cut[1].op, OP_SUB_F);
    // Takes the index that was freed, so the pasted statements land at 3 and 4 rather than at
    // their old places.
    Emit(OP_DIV_F, Ref(x), Ref(x), Ref(x));    // 2
    pr_token_line_last = 9;
    KETL_PR_PasteStatements(cut, 2);
    ASSERT_EQ(KETL_PR_Mark(), 5);
    const int rows[] = {OP_ADD_F, OP_DIV_F, OP_MUL_F, OP_SUB_F}, lines[] = {5, 5, 9, 9};
    for (int s = 1; s < 5; s++) {
        EXPECT_EQ(statements[s].op, rows[s - 1]) << s;
        EXPECT_EQ(statements[s].linenum, lines[s - 1]) << s;
    }
    // Without a buffer the tail is discarded: statement 4 goes and 1 to 3 stay.
    KETL_PR_CutStatements(4, nullptr);         // dropped
    EXPECT_EQ(KETL_PR_Mark(), 4);
}

TEST_F(StatementsTest, APasteGoesThroughTheSameLimitAsEveryAppend) {
    KETL_statement two[2] = {};
    MAX_STATEMENTS = 40000;
    numstatements = 39999;
    // 39999 + 2 is above 40000, so the whole paste is refused before anything is copied: the count
    // stays put and the message gives it as 39999.
    ketltest::Outcome o = Run([&] { KETL_PR_PasteStatements(two, 2); });
    EXPECT_TRUE(o.fatal);
    EXPECT_EQ(o.err, "\n************ ERROR ************\nToo many statements - 39999\n"
                     "Add '-max_statements 65536' to the commandline\n");
    EXPECT_EQ(numstatements, 39999);
    KETL_PR_PasteStatements(two, 1);           // just fits
    EXPECT_EQ(numstatements, 40000);
}

}  // namespace
