// Compile targets: which opcode rows each format accepts, selection by code
// and by name with revision clamping and the Hexen II family lock, pointer
// store offsets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ketlhost.h"

namespace {

// Checks which opcode rows a target accepts and how a target gets selected.
// KETL_OPCodeValidForTarget answers for the format and revision passed to it. KETL_OPCodeSetTarget
// and KETL_OPCodeSetTargetName instead record a choice in ketl_targetformat and
// ketl_targetversion, and KETL_OPCodeValid and KETL_OPCode_StorePOffset answer for that choice.
// Because the choice is global and outlives a test, the fixture puts it back to the standard
// target before each one.
class TargetsTest : public ketltest::CompileTest {
protected:
    void SetUp() override {
        CompileTest::SetUp();
        ketltest::ResetMessageState();
        // Gives a known starting point: the family lock test expects TARGET_STANDARD to be still
        // selected after a refused switch.
        KETL_OPCodeSetTarget(TARGET_STANDARD, 0);
    }

    // Selects a target by name and returns what was printed.
    static std::string SetByName(const char *name, int *result) {
        // GoogleTest allows one stderr capture at a time, so a test must not hold its own capture
        // while calling this. The text is empty when nothing was printed.
        testing::internal::CaptureStderr();
        *result = KETL_OPCodeSetTargetName(name);
        return testing::internal::GetCapturedStderr();
    }
};

// One question to KETL_OPCodeValidForTarget and its expected answer.
struct ValidCase {
    int format;
    unsigned int revision;
    int row;
    bool valid;
};

TEST(OpcodeValidity, RowsAcceptedByEachFormat) {
    // Many entries come in pairs on both sides of a limit: DarkPlaces refuses row 113 at revision
    // 12900 and accepts it at 12901. Accepted rows need not form one range, nor arrive in row
    // order: TARGET_ZARN takes row 216 at revision 0 but row 213 only from 6614.
    const ValidCase cases[] = {
        // standard, KK7, QTest: the base set only
        {TARGET_STANDARD, 0, 0, true}, {TARGET_STANDARD, 0, 65, true}, {TARGET_STANDARD, 0, 66, false},
        {TARGET_KK7, 0, 65, true}, {TARGET_KK7, 0, 66, false}, {TARGET_QTEST, 0, 65, true},
        {TARGET_QTEST, 0, 113, false},
        // Hexen II: 0..112 without the four non-float switches
        {TARGET_HEXEN2, 0, 98, true}, {TARGET_HEXEN2, 0, 99, false}, {TARGET_HEXEN2, 0, 102, false},
        {TARGET_HEXEN2, 0, 103, true}, {TARGET_HEXEN2, 0, 112, true}, {TARGET_HEXEN2, 0, 113, false},
        {TARGET_UHEXEN2, 0, 100, false}, {TARGET_UHEXEN2, 0, 105, true},
        // vosk
        {TARGET_VOSK, 0, 79, false}, {TARGET_VOSK, 0, 80, true}, {TARGET_VOSK, 0, 84, true},
        {TARGET_VOSK, 0, 85, false}, {TARGET_VOSK, 0, 143, true}, {TARGET_VOSK, 0, 144, false},
        {TARGET_VOSK, 0, 182, false}, {TARGET_VOSK, 0, 204, false}, {TARGET_VOSK, 0, 222, true},
        {TARGET_VOSK, 0, 223, false},
        // DarkPlaces by revision
        {TARGET_DARKPLACES, 0, 116, true}, {TARGET_DARKPLACES, 0, 113, false},
        {TARGET_DARKPLACES, 12900, 113, false}, {TARGET_DARKPLACES, 12901, 113, true},
        {TARGET_DARKPLACES, 12901, 187, true}, {TARGET_DARKPLACES, 12901, 143, false},
        {TARGET_DARKPLACES, 20241107, 150, false}, {TARGET_DARKPLACES, 20241108, 150, true},
        {TARGET_DARKPLACES, 20241108, 152, true}, {TARGET_DARKPLACES, 20241108, 141, false},
        {TARGET_DARKPLACES, 20250103, 225, false}, {TARGET_DARKPLACES, 20250104, 225, true},
        {TARGET_DARKPLACES, 20250104, 228, true}, {TARGET_DARKPLACES, 20250104, 229, false},
        {TARGET_DARKPLACES, 20250104, 204, false}, {TARGET_DARKPLACES, 20250104, 216, true},
        {TARGET_DARKPLACES, 20250104, 217, false},
        // the maker's formats by revision
        {TARGET_ZARN, 0, 212, true}, {TARGET_ZARN, 0, 213, false}, {TARGET_ZARN, 0, 216, true},
        {TARGET_ZARN, 3348, 217, false}, {TARGET_ZARN, 3349, 218, true},
        {TARGET_ZARN, 5697, 219, false}, {TARGET_ZARN, 5698, 222, true},
        {TARGET_ZARN, 5743, 223, false}, {TARGET_ZARNDEBUG, 5744, 225, true},
        {TARGET_ZARNH2, 5767, 226, false}, {TARGET_ZARNH2, 5768, 268, true},
        {TARGET_ZARN, 5768, 269, false}, {TARGET_ZARN, 6613, 213, false},
        {TARGET_ZARN, 6614, 213, true}, {TARGET_ZARN, 6614, 281, true},
        // never valid: internal rows, pseudo rows, unknown formats and rows
        {TARGET_ZARN, 6614, 282, false}, {TARGET_ZARN, 6614, 416, false},
        {TARGET_ZARN, 6614, -1, false}, {10, 0, 0, false}, {-1, 0, 0, false},
    };
    // The function's result is compared with 0 first, so that any nonzero answer counts as valid.
    for (const ValidCase &c : cases)
        EXPECT_EQ(KETL_OPCodeValidForTarget(c.format, c.revision, c.row) != 0, c.valid)
            << "format " << c.format << " revision " << c.revision << " row " << c.row;
}

TEST_F(TargetsTest, SelectingAFormatRecomputesTheValidBits) {
    KETL_OPCodeSetTarget(TARGET_HEXEN2, 0);
    EXPECT_EQ(ketl_targetformat, TARGET_HEXEN2);
    EXPECT_TRUE(KETL_OPCodeValid(112));
    EXPECT_FALSE(KETL_OPCodeValid(99));
    // Going back to the standard target must clear row 112 again; a selection replaces the earlier
    // valid rows and does not add to them.
    KETL_OPCodeSetTarget(TARGET_STANDARD, 0);
    EXPECT_FALSE(KETL_OPCodeValid(112));
    EXPECT_TRUE(KETL_OPCodeValid(65));
    // Row numbers just outside the range, at both ends, are answered with false.
    EXPECT_FALSE(KETL_OPCodeValid(-1));
    EXPECT_FALSE(KETL_OPCodeValid(KETL_NUM_VALIDROWS));
}

// A name without a revision part gets that name's default, here 5768, although revisions up to
// 6614 are known.
TEST_F(TargetsTest, ZarnDefaultRevisionLacksPushAndTheLateRows) {
    int r;
    EXPECT_EQ(SetByName("zarn", &r), "");
    EXPECT_EQ(r, 1);
    EXPECT_EQ(ketl_targetformat, TARGET_ZARN);
    EXPECT_EQ(ketl_targetversion, 5768u);
    EXPECT_FALSE(KETL_OPCodeValid(213));
    for (int row = 269; row <= 281; row++) EXPECT_FALSE(KETL_OPCodeValid(row)) << row;
    EXPECT_EQ(flag_pointerrelocs, 0);
    EXPECT_EQ(flag_undefwordsize, 0);
}

// The digits after the underscore are the revision. Rows refused at the default 5768 are accepted
// here, and flag_pointerrelocs changes from 0 to 1.
TEST_F(TargetsTest, ZarnRevision6614EnablesPushAndPointerRelocs) {
    int r;
    EXPECT_EQ(SetByName("zarn_6614", &r), "");
    EXPECT_EQ(ketl_targetversion, 6614u);
    EXPECT_TRUE(KETL_OPCodeValid(213));
    for (int row = 269; row <= 281; row++) EXPECT_TRUE(KETL_OPCodeValid(row)) << row;
    EXPECT_EQ(flag_pointerrelocs, 1);
}

TEST_F(TargetsTest, ZarnRevisionBeyondTheNewestIsClampedWithWarning30) {
    int r;
    EXPECT_EQ(SetByName("zarn_9999", &r),
              "cmdline:0: warning: target revision 9999 is unknown, assuming revision 6614\n");
    // Clamping is no failure: the name is still accepted, and rows and flags follow the revision
    // actually selected.
    EXPECT_EQ(r, 1);
    EXPECT_EQ(ketl_targetversion, 6614u);
    EXPECT_EQ(flag_pointerrelocs, 1);
}

TEST_F(TargetsTest, DarkPlacesClampsAndEnablesTheNewestRows) {
    int r;
    EXPECT_EQ(SetByName("dp_20990101", &r),
              "cmdline:0: warning: target revision 20990101 is unknown, assuming revision 20250104\n");
    EXPECT_EQ(ketl_targetformat, TARGET_DARKPLACES);
    EXPECT_EQ(ketl_targetversion, 20250104u);
    EXPECT_EQ(flag_undefwordsize, 1);
    // Row 141 is refused at revision 20241108 and row 225 at 20250103, so these rows show that the
    // clamped revision is in force.
    for (int row : {141, 142, 225, 226, 227, 228}) EXPECT_TRUE(KETL_OPCodeValid(row)) << row;
}

TEST_F(TargetsTest, DarkPlacesDefaultRevision) {
    int r;
    EXPECT_EQ(SetByName("darkplaces", &r), "");
    // This default is the very revision at which row 113 becomes valid; the table above refuses it
    // at 12900.
    EXPECT_EQ(ketl_targetversion, 12901u);
    EXPECT_TRUE(KETL_OPCodeValid(113));
    EXPECT_FALSE(KETL_OPCodeValid(141));
}

// For these formats 0 is the one known revision, so "qs_5" falls back to 0 with a warning while an
// explicit "qs_0" is silent.
TEST_F(TargetsTest, FormatsWithoutRevisionsWarnOnAnyNonzeroRevision) {
    int r;
    EXPECT_EQ(SetByName("qs_5", &r), "cmdline:0: warning: target revision 5 is unknown, assuming revision 0\n");
    EXPECT_EQ(ketl_targetversion, 0u);
    EXPECT_EQ(SetByName("vosk_12", &r), "cmdline:0: warning: target revision 12 is unknown, assuming revision 0\n");
    EXPECT_EQ(ketl_targetformat, TARGET_VOSK);
    EXPECT_EQ(SetByName("qs_0", &r), "");
}

// The largest unsigned value works as a request for the newest revision. It is lowered to 6614,
// 20250104 or 0 depending on the format, without the warning that 9999 gives in a name.
TEST_F(TargetsTest, NewestRevisionIsClampedSilently) {
    // One capture spans the three selections, so the check at the end covers them together.
    testing::internal::CaptureStderr();
    KETL_OPCodeSetTarget(TARGET_ZARN, 0xFFFFFFFFu);
    EXPECT_EQ(ketl_targetversion, 6614u);
    KETL_OPCodeSetTarget(TARGET_DARKPLACES, 0xFFFFFFFFu);
    EXPECT_EQ(ketl_targetversion, 20250104u);
    KETL_OPCodeSetTarget(TARGET_HEXEN2, 0xFFFFFFFFu);
    EXPECT_EQ(ketl_targetversion, 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(TargetsTest, RevisionPartWithoutDigitsIsZero) {
    int r;
    EXPECT_EQ(SetByName("zarn_", &r), "");
    EXPECT_EQ(r, 1);
    // A bare underscore means revision 0, not the default 5768, so row 217, refused even at 3348,
    // is not available.
    EXPECT_EQ(ketl_targetversion, 0u);
    EXPECT_FALSE(KETL_OPCodeValid(217));
}

TEST_F(TargetsTest, NamesMatchIgnoringCaseButOnlyWhole) {
    struct NameCase {
        const char *name;
        int result;
        int format;
    } cases[] = {
        {"ZARNH2", 1, TARGET_ZARNH2}, {"HeXeN2", 1, TARGET_HEXEN2}, {"KK7", 1, TARGET_KK7},
        {"debug", 1, TARGET_ZARNDEBUG}, {"quake2c", 1, TARGET_ZARN}, {"uhexen2", 1, TARGET_UHEXEN2},
        {"version7", 1, TARGET_KK7}, {"qtest", 1, TARGET_QTEST}, {"Q1", 1, TARGET_STANDARD},
        {"zar", 0, -1}, {"zarnx", 0, -1}, {"hexen", 0, -1}, {"", 0, -1}, {"_5768", 0, -1},
    };
    for (const NameCase &c : cases) {
        // None of the names below selects TARGET_VOSK, so finding it afterwards proves that an
        // unknown name left the selection alone.
        KETL_OPCodeSetTarget(TARGET_VOSK, 0);
        int r;
        EXPECT_EQ(SetByName(c.name, &r), "") << c.name;
        EXPECT_EQ(r, c.result) << c.name;
        // The format -1 in the failing entries is a filler that is not compared.
        EXPECT_EQ(ketl_targetformat, c.result ? c.format : TARGET_VOSK) << c.name;
    }
    int r;
    SetByName("quake2c", &r);
    // An alias can carry its own default revision: "quake2c" selects the same format as "zarn" but
    // at 5744 instead of 5768.
    EXPECT_EQ(ketl_targetversion, 5744u);
}

TEST_F(TargetsTest, Hexen2FamilyCannotBeEnteredOrLeftAfterTheFirstStatement) {
    numstatements = 2;
    int r;
    EXPECT_EQ(SetByName("hexen2", &r),
              "cmdline:0: warning: Cannot switch to hexen2 target 'hexen2' after the first statement. Ignored.\n");
    // The result tells that the name is known, not that the switch took place. A caller has to
    // look at ketl_targetformat to learn that.
    EXPECT_EQ(r, 1);
    EXPECT_EQ(ketl_targetformat, TARGET_STANDARD);

    // switching outside the family is accepted at any time
    EXPECT_EQ(SetByName("dp", &r), "");
    EXPECT_EQ(ketl_targetformat, TARGET_DARKPLACES);

    // With the statement count back at 0 the family can be entered again; the count of 5 then
    // closes the way out.
    numstatements = 0;
    SetByName("h2", &r);
    numstatements = 5;
    // The message quotes the name as it was given, with its case and revision part.
    EXPECT_EQ(SetByName("ZARN_6614", &r),
              "cmdline:0: warning: Cannot switch to non-hexen2 target 'ZARN_6614' after the first statement. Ignored.\n");
    EXPECT_EQ(ketl_targetformat, TARGET_HEXEN2);
    // within the family it is fine
    EXPECT_EQ(SetByName("zarnh2", &r), "");
    EXPECT_EQ(ketl_targetformat, TARGET_ZARNH2);
}

// The lock begins at a count of 2, as the test above shows; a count of 1 does not close it yet.
TEST_F(TargetsTest, OneStatementStillAllowsAFamilySwitch) {
    numstatements = 1;
    int r;
    EXPECT_EQ(SetByName("h2", &r), "");
    EXPECT_EQ(ketl_targetformat, TARGET_HEXEN2);
}

TEST_F(TargetsTest, PointerStoreOffsets) {
    struct OffsetCase {
        int format;
        unsigned int revision;
        int expected;
    } cases[] = {
        {TARGET_STANDARD, 0, 1}, {TARGET_HEXEN2, 0, 1}, {TARGET_VOSK, 0, 1},
        {TARGET_DARKPLACES, 12901, 0}, {TARGET_DARKPLACES, 20241107, 0}, {TARGET_DARKPLACES, 20241108, 1},
        {TARGET_ZARN, 5711, 0}, {TARGET_ZARN, 5712, 1}, {TARGET_ZARNH2, 0, 0}, {TARGET_ZARNDEBUG, 5768, 1},
    };
    // The offset belongs to the selected target, so each case selects first. It changes from 0 to
    // 1 at revision 20241108 for DarkPlaces and at 5712 for TARGET_ZARN, while the standard target
    // has 1 at revision 0.
    for (const OffsetCase &c : cases) {
        KETL_OPCodeSetTarget(c.format, c.revision);
        EXPECT_EQ(KETL_OPCode_StorePOffset(), c.expected) << c.format << " " << c.revision;
    }
}

TEST(Hexen2Family, MembersAreHexen2Uhexen2AndZarnh2) {
    // The loop also passes -1 and 10, which the validity table treats as unknown formats; they
    // must not count as members.
    for (int f = -1; f <= 10; f++)
        EXPECT_EQ(KETL_IsHexen2Family(f) != 0, f == TARGET_HEXEN2 || f == TARGET_UHEXEN2 || f == TARGET_ZARNH2) << f;
}

// The row with a null name ends the walk. Adding or moving a row changes the count and the indexes
// checked here.
TEST(TargetTable, TwentyOneNamedRowsAndATerminator) {
    int n = 0;
    while (targets[n].name) n++;
    EXPECT_EQ(n, 21);
    EXPECT_STREQ(targets[0].name, "standard");
    EXPECT_STREQ(targets[20].name, "qtest");
    EXPECT_EQ(targets[20].targetformat, TARGET_QTEST);
}

}  // namespace
