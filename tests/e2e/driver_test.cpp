// End-to-end behaviour of zarnketl's entry point and compile driver: the
// archive switches' dispatch, help, version, log, colour and source choice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil.h"

using ketltest::CountOf;
using ketltest::Run;
using ketltest::TempDir;

namespace {

ketltest::RunResult Ketl(const TempDir &dir, std::vector<std::string> args) {
    args.insert(args.begin(), ZARNKETL_PATH);
    return Run(args, dir.path());
}

const char *const kBanner = "ZARNKETL: " KETL_BUILD_ID " (" KETL_BUILD_DATE ")\n";

TEST(DriverArchiveSwitches, ArchiveNameMissing) {
    TempDir dir;
    for (const char *sw : {"-x", "-l", "-p", "-d", "-0", "-9", "-z"}) {
        auto r = Ketl(dir, {sw});
        EXPECT_EQ(r.status, 1) << sw;
        EXPECT_EQ(r.err, "archive name not specified\n") << sw;
        EXPECT_EQ(r.out, "") << sw;
    }
}

TEST(DriverArchiveSwitches, UnreadableArchive) {
    TempDir dir;
    for (const char *sw : {"-l", "-x", "-p", "-d"}) {
        auto r = Ketl(dir, {sw, "missing.pk3"});
        EXPECT_EQ(r.status, 1) << sw;
        EXPECT_EQ(r.err, "Unable to read missing.pk3\n") << sw;
    }
}

TEST(DriverArchiveSwitches, ScanStopsAtArchiveSwitch) {
    // -log after the archive switch is not seen: no log file is opened.
    TempDir dir;
    Ketl(dir, {"-x", "a.pk3", "-log"});
    EXPECT_FALSE(dir.exists("zarnketl.log"));
}

TEST(DriverHelp, ArchiveUsageThenCompilerUsage) {
    TempDir dir;
    dir.write("a.pk3", "not read");
    auto r = Ketl(dir, {"-help", "-x", "a.pk3"});
    EXPECT_EQ(r.status, 0);
    size_t archive = r.err.find("Archiving args:\n -l PACKAGE : List files within a pak or pk3\n");
    size_t warning = r.err.find("Unrecognised parameter (-x)");
    size_t compile = r.err.find("Compile args:\n -src <DIRECTORY> :");
    ASSERT_NE(archive, std::string::npos) << r.err;
    ASSERT_NE(warning, std::string::npos) << r.err;
    ASSERT_NE(compile, std::string::npos) << r.err;
    EXPECT_LT(archive, warning);
    EXPECT_LT(warning, compile);
    EXPECT_NE(r.err.find(" -d FILENAME : decompile a progs (into working directory)\n"), std::string::npos);
    EXPECT_NE(r.err.find("     ketl(vanilla), hcc(hexen2), C, ketlx, reacc(for nehahra)\n"), std::string::npos);
    EXPECT_EQ(r.err.find("Source file:"), std::string::npos);
}

TEST(DriverHelp, EveryHelpSpellingPrintsCompilerUsage) {
    TempDir dir;
    for (const char *h : {"-help", "--help", "-?", "?", "/?", "-HELP"}) {
        auto r = Ketl(dir, {h});
        EXPECT_EQ(r.status, 0) << h;
        EXPECT_EQ(CountOf(r.err, "Compile args:\n"), 1) << h << r.err;
    }
}

TEST(DriverVersion, PrintsBannerAndExitsZero) {
    TempDir dir;
    auto r = Ketl(dir, {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kBanner);
}

TEST(DriverSources, MissingSourceListIsFatal) {
    TempDir dir;
    auto r = Ketl(dir, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Source file: progs.src\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\n************ ERROR ************\nCouldn't open file progs.src\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Error in cmdline on line 0\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(kBanner), 0u) << r.err;
}

TEST(DriverSources, SourceListThatIsAFolderIsFatal) {
    TempDir dir;
    dir.write("progs.src/inner", "");
    auto r = Ketl(dir, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Couldn't open file progs.src\n"), std::string::npos) << r.err;
}

TEST(DriverSources, PreprogsChosenWhenNotEmpty) {
    struct Case {
        std::string preprogs;  // contents, or none
        const char *chosen;
    } cases[] = {
        {"x.qc\n", "Source file: preprogs.src\n"},
        {"", "Source file: progs.src\n"},
    };
    for (auto &c : cases) {
        TempDir dir;
        dir.write("progs.src", "progs.dat\nx.qc\n");
        dir.write("preprogs.src", c.preprogs);
        auto r = Ketl(dir, {});
        EXPECT_NE(r.err.find(c.chosen), std::string::npos) << r.err;
    }
}

TEST(DriverSources, SrcDirectoryPrefixesTheList) {
    TempDir dir;
    dir.write("mod/progs.src", "progs.dat\n");
    auto r = Ketl(dir, {"-src", "mod"});
    EXPECT_NE(r.err.find("Source directory: mod/\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Source file: mod/progs.src\n"), std::string::npos) << r.err;
}

TEST(DriverSources, NamedFilesCompileOneAfterAnother) {
    // Without -o every named file is a source list of its own; a fatal error
    // in the first drops the rest of the run.
    TempDir dir;
    auto r = Ketl(dir, {"a.src", "b.src"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Source file: a.src\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Source file: b.src\n"), std::string::npos) << r.err;
}

TEST(DriverSources, TooManySourceFiles) {
    TempDir dir;
    std::vector<std::string> args;
    for (int i = 0; i < 9; i++) args.push_back("-srcfile"), args.push_back("f" + std::to_string(i) + ".src");
    auto r = Ketl(dir, args);
    EXPECT_EQ(CountOf(r.err, "too many -srcfile arguments"), 1) << r.err;
    EXPECT_NE(r.err.find("Source file: f0.src\n"), std::string::npos) << r.err;
}

TEST(DriverSources, OverlongArgumentsAreCut) {
    TempDir dir;
    std::string longname(5000, 'n');
    auto r = Ketl(dir, {"-srcfile", longname, "-src", longname});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Couldn't open file"), std::string::npos) << r.err.substr(0, 300);
}

TEST(DriverLog, LogsQuotedArguments) {
    TempDir dir;
    auto r = Ketl(dir, {"-log", "has blank.src"});
    ASSERT_TRUE(dir.exists("zarnketl.log"));
    std::string log = dir.read("zarnketl.log");
    EXPECT_EQ(log.rfind(std::string("Args: ") + ZARNKETL_PATH + " -log \"has blank.src\"\n", 0), 0u) << log;
    // The console text follows the arguments in the log.
    EXPECT_NE(log.find("Source file: has blank.src\n"), std::string::npos) << log;
}

TEST(DriverLog, NologWins) {
    TempDir dir;
    Ketl(dir, {"-log", "-nolog", "--help"});
    EXPECT_FALSE(dir.exists("zarnketl.log"));
    Ketl(dir, {"-nolog", "-log", "--help"});
    EXPECT_TRUE(dir.exists("zarnketl.log"));
}

TEST(DriverColour, AutoIsPlainWhenRedirectedAndSwitchesForce) {
    struct Case {
        const char *sw;
        bool escapes;
    } cases[] = {{"--color=auto", false}, {"--color=never", false}, {"--color", true}, {"--color=always", true}};
    for (auto &c : cases) {
        TempDir dir;
        auto r = Ketl(dir, {c.sw, "-bogus", "--help"});
        EXPECT_EQ(r.err.find('\33') != std::string::npos, c.escapes) << c.sw << r.err;
        EXPECT_NE(r.err.find("Unrecognised parameter (-bogus)"), std::string::npos) << r.err;
    }
}

TEST(DriverConfig, JunkConfigIsReportedNotFatal) {
    TempDir dir;
    dir.write("ketl.cfg", "MAX_REGS 200000\nNOT_A_KEY 5\n");
    auto r = Ketl(dir, {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(CountOf(r.err, "Bad token in ketl.cfg file\n"), 2) << r.err;
}

}  // namespace
