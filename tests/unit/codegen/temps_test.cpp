// Temporaries: they point into the hunk, so clearing the hunk releases them
// through the callback the compile start installs in the ground.
#include <gtest/gtest.h>

#include "codegen.h"
#include "ketlhost.h"

namespace {

class TempsTest : public ketltest::CompileTest {};

TEST_F(TempsTest, ClearingTheHunkPurgesTheTemporaries) {
    tempsused = 5;
    ketlClearHunk();
    EXPECT_EQ(tempsused, 0);
    EXPECT_EQ(ketl_hunk, nullptr);
}

TEST_F(TempsTest, TheCompileEndPurgesThemAndTheNextStartInstallsThePurgeAgain) {
    tempsused = 3;
    PostCompile();
    EXPECT_EQ(tempsused, 0);
    EXPECT_EQ(ketl_purgetemps, nullptr);       // nothing of the ended compile calls up
    PreCompile();
    EXPECT_EQ(ketl_purgetemps, &KETL_PurgeTemps);
}

}  // namespace
