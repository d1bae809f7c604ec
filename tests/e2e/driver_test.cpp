// End-to-end behaviour of zarnketl's entry point and compile driver: the
// archive switches' dispatch, help, version, log, colour and source choice.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdio>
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

// A source folder and list name that together pass 1023 characters: the list
// is still read whole, and its entries are found beside it.
TEST(DriverSources, LongSourceFolderFindsTheListsEntries) {
    TempDir dir;
    std::string folder;
    for (int i = 0; i < 5; i++) folder += std::string(200, (char)('a' + i)) + "/";
    std::string list = std::string(100, 's') + "/list.src";
    dir.write(folder + list, "out.dat\nentry.qc\n");
    dir.write(folder + std::string(100, 's') + "/entry.qc", "");
    auto r = Ketl(dir, {"-src", folder.substr(0, folder.size() - 1), "-srcfile", list});
    // The console cuts the long lines; the compile reaches its finish.
    EXPECT_NE(r.err.find("compiling " + folder.substr(0, 900)), std::string::npos) << r.err.substr(0, 200);
    EXPECT_EQ(r.err.find("Couldn't open file"), std::string::npos) << r.err.substr(0, 200);
    EXPECT_NE(r.err.find("nothing to write\n"), std::string::npos) << r.err.substr(0, 200);
}

// An output name that does not fit its buffer stops the compile rather than
// writing a file of a cut name.
TEST(DriverSources, OverlongOutputNameIsFatal) {
    TempDir dir;
    dir.write("root.qc", "#include \"x.qh\"\n");
    dir.write("list.src", "out.dat\n");
    const std::string name(1100, 'o');
    for (std::vector<std::string> args : {std::vector<std::string>{"-o", name, "root.qc"},
                                          std::vector<std::string>{"-qc", "-o", name, "root.qc"},
                                          std::vector<std::string>{"-srcfile", "list.src", "-o", name}}) {
        auto r = Ketl(dir, args);
        EXPECT_EQ(r.status, 1) << args[0];
        // The console cuts a line at 1023 characters.
        EXPECT_NE(r.err.find("\n************ ERROR ************\nOutput file name too long: " + name.substr(0, 900)),
                  std::string::npos)
            << args[0] << " " << r.err.substr(0, 300);
        EXPECT_EQ(r.err.find("not built yet"), std::string::npos) << args[0];
    }
}

// Errors counted without a fatal error (a parse-only compile has no finish
// to stop at) still make the exit status 1.
TEST(DriverSources, CountedErrorsFailTheRun) {
    TempDir dir;
    dir.write("progs.src", "out.dat\nbad.qc\n");
    dir.write("bad.qc", "#endif\n");
    auto r = Ketl(dir, {"-Tparse"});
    EXPECT_NE(r.err.find("bad.qc:1: error: unmatched #endif\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
}

// The files of a source list are read ahead: what the compile says of each
// entry, and in which order, is what a read of each as it comes would give,
// whatever the entries are (listed twice, skipped by the once pragma, found
// in an include folder only, far down a long list of long files, or no
// regular file).
TEST(DriverSources, EntriesOfALongListCompileInOrderWhateverTheyAre) {
    struct Case {
        const char *name;
        const char *last;        // the last entry of the list, or null
        int status;
        const char *ends;        // the end of what the compile prints
    } cases[] = {
        {"plain files", nullptr, 0, "compiling f59.qc\n"},
        {"a FIFO", "pipe.qc", 1, "Couldn't open file pipe.qc\n"},
        {"a folder", "folder.qc", 1, "Couldn't open file folder.qc\n"},
        {"a missing file", "gone.qc", 1, "Couldn't open file gone.qc\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string list = "progs.dat\ntwice.qc\ntwice.qc\nonce.qc\nonce.qc\ninc.qc\n";
        std::string expect = "compiling twice.qc\ncompiling twice.qc\ncompiling once.qc\ncompiling incdir/inc.qc\n";
        dir.write("twice.qc", "// listed twice\n");
        dir.write("once.qc", "#pragma once\nfloat once;\n");
        dir.write("incdir/inc.qc", "float inc;\n");
        for (int i = 0; i < 60; i++) {
            std::string name = "f" + std::to_string(i) + ".qc";
            // Long enough that the files read ahead meet the bound of the bytes held.
            dir.write(name, "float v" + std::to_string(i) + ";\n//" + std::string(40000, 'x') + "\n");
            list += name + "\n";
            expect += "compiling " + name + "\n";
        }
        ASSERT_EQ(mkfifo(dir.file("pipe.qc").c_str(), 0600), 0);
        dir.write("folder.qc/inner", "");
        if (c.last) list += std::string(c.last) + "\nf0.qc\n";
        dir.write("progs.src", list);
        ketltest::RunOptions o;
        o.timeout = 20;
        auto r = ketltest::Run({ZARNKETL_PATH, "-Iincdir"}, dir.path(), o);
        EXPECT_EQ(r.status, c.status) << r.err;
        std::string compiling;
        for (size_t at = r.err.find("compiling "); at != std::string::npos; at = r.err.find("compiling ", at + 1))
            compiling += r.err.substr(at, r.err.find('\n', at) + 1 - at);
        EXPECT_EQ(compiling, expect);
        EXPECT_NE(r.err.find(c.ends), std::string::npos) << r.err;
    }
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

// Every message goes to standard error, so that stream alone decides whether
// colours are on by default: a terminal on standard output with the messages
// redirected to a log gets none, a terminal on standard error gets them.
TEST(DriverColour, AutoFollowsStandardError) {
    TempDir dir;
    std::vector<std::string> args = {ZARNKETL_PATH, "-bogus", "--help"};
    auto logged = ketltest::RunOnTerminal(args, dir.path(), 1);
    EXPECT_NE(logged.err.find("Unrecognised parameter (-bogus)"), std::string::npos) << logged.err;
    EXPECT_EQ(logged.err.find('\33'), std::string::npos) << logged.err;

    auto shown = ketltest::RunOnTerminal(args, dir.path(), 2);
    EXPECT_NE(shown.err.find("Unrecognised parameter (-bogus)"), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find('\33'), std::string::npos) << shown.err;
    EXPECT_EQ(shown.out, "");
}

TEST(DriverConfig, JunkConfigIsReportedNotFatal) {
    TempDir dir;
    dir.write("ketl.cfg", "MAX_REGS 200000\nNOT_A_KEY 5\n");
    auto r = Ketl(dir, {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(CountOf(r.err, "Bad token in ketl.cfg file\n"), 2) << r.err;
}

// Every limit, from its switch and from "ketl.cfg", at 0, -1, 1 and
// INT_MAX: a working run or a clear error naming it, never a signal (a
// macro table of 0 buckets used to end every run, -help too, with SIGFPE).
// A switch raises what is below its lower bound; the file's value is taken
// as it stands.
TEST(DriverLimits, EveryLimitAtTheEdgesWorksOrNamesItself) {
    struct Row {
        const char *parm, *key;
        int least, most;
        const char *file;  // the file's outcome for 0, -1, 1, INT_MAX: o works, r out of range, t too many types
    } rows[] = {
        {"-max_regs", "MAX_REGS", 2, 1 << 26, "rrrr"},
        {"-max_strings", "MAX_STRINGS", 2, 1 << 30, "rrrr"},
        {"-max_globals", "MAX_GLOBALS", 1, 1 << 26, "rror"},
        {"-max_fields", "MAX_FIELDS", 0, 1 << 26, "oror"},
        {"-max_statements", "MAX_STATEMENTS", 1, 1 << 24, "rror"},
        {"-max_functions", "MAX_FUNCTIONS", 1, 1 << 23, "rror"},
        {"-max_types", "MAX_TYPES", 0, 1 << 24, "trtr"},
        {"-max_temps", "MAX_TEMPS", 0, 0, "oooo"},
        {"-max_macros", "CONSTANTS", 1, 1 << 26, "rror"},
    };
    const char *const values[] = {"0", "-1", "1", "2147483647"};
    TempDir dir;
    dir.write("root.qc", "#define M 1\nfloat x = M;\n");
    auto check = [](const ketltest::RunResult &r, char outcome, const std::string &range, const std::string &what) {
        EXPECT_LT(r.status, 128) << what << ": a signal";
        if (outcome == 'o') {
            EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
            EXPECT_EQ(r.out, "\nfloat x = 1 ;\n") << what;
        } else {
            EXPECT_EQ(r.status, 1) << what;
            std::string message = outcome == 'r' ? range : "Too many types";
            EXPECT_NE(r.err.find("\n************ ERROR ************\n" + message + "\nError in cmdline on line 0\n"),
                      std::string::npos)
                << what << "\n" << r.err;
        }
    };
    for (const Row &row : rows) {
        for (int i = 0; i < 4; i++) {
            std::string range = std::string(" ") + values[i] + " is out of range (" + std::to_string(row.least) +
                                " to " + std::to_string(row.most) + ")";
            dir.write("ketl.cfg", std::string(row.key) + " " + values[i] + "\n");
            check(Ketl(dir, {"-E", "root.qc"}), row.file[i], "ketl.cfg: " + std::string(row.key) + range,
                  std::string(row.key) + " " + values[i]);
            std::remove(dir.file("ketl.cfg").c_str());
            // Only INT_MAX passes what a switch's lower bound leaves.
            char outcome = i == 3 && row.most ? 'r' : 'o';
            check(Ketl(dir, {row.parm, values[i], "-E", "root.qc"}), outcome, row.parm + range,
                  std::string(row.parm) + " " + values[i]);
        }
    }
    // Help reads the limits too: a bad one is reported, not a crash.
    dir.write("ketl.cfg", "CONSTANTS 0\n");
    auto r = Ketl(dir, {"-help"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ketl.cfg: CONSTANTS 0 is out of range (1 to 67108864)\n"), std::string::npos) << r.err;
}

TEST(DriverSources, ListNamesItsOutputAgainstItsFolder) {
    // The first token of a list names the output; -o with a separate value
    // replaces it, a name joined to -o does not.
    struct Case {
        const char *list, *first;
        std::vector<std::string> args;
        const char *output;
    } cases[] = {
        {"progs.src", "out.dat", {}, "outputfile: out.dat\n"},
        {"src/progs.src", "../progs.dat", {"-srcfile", "src/progs.src"}, "outputfile: progs.dat\n"},
        {"a/b/progs.src", "../progs.dat", {"-srcfile", "a/b/progs.src"}, "outputfile: a/progs.dat\n"},
        {"progs.src", "out.dat", {"-o", "mine.dat"}, "outputfile: mine.dat\n"},
        {"progs.src", "out.dat", {"-omine.dat"}, "outputfile: out.dat\n"},
    };
    for (auto &c : cases) {
        TempDir dir;
        std::string folder = c.list;
        folder = folder.substr(0, folder.rfind('/') + 1);
        dir.write(c.list, std::string(c.first) + "\nempty.qc\n");
        dir.write(folder + "empty.qc", "");
        auto r = Ketl(dir, c.args);
        EXPECT_NE(r.err.find(std::string("Source file: ") + c.list + "\n" + c.output), std::string::npos)
            << c.list << r.err;
        // The first -o also makes the compile quieter.
        if (c.args.empty() || c.args[0] == "-srcfile") {
            EXPECT_NE(r.err.find("compiling " + folder + "empty.qc\n"), std::string::npos) << r.err;
        }
    }
}

TEST(DriverSources, EmptyListHasNoDestination) {
    TempDir dir;
    dir.write("progs.src", "// nothing here\n");
    auto r = Ketl(dir, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\n************ ERROR ************\nNo destination filename.  ketl -help for info.\n"),
              std::string::npos)
        << r.err;
}

TEST(DriverSources, ShebangLineIsSkipped) {
    // Without the skip the list would read as a single root starting with "#".
    TempDir dir;
    dir.write("progs.src", "#!/usr/bin/zarnketl\nout.dat\nempty.qc\n");
    dir.write("empty.qc", "");
    auto r = Ketl(dir, {"-Tparse"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("outputfile: out.dat\n"), std::string::npos) << r.err;
}

TEST(DriverSources, AccHasNoSourceList) {
    TempDir dir;
    auto r = Ketl(dir, {"-Facc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("-Facc is not supported on this platform. Please make a progs.src file instead\n"
                         "\n************ ERROR ************\nCouldn't find any qc files.\n"),
              std::string::npos)
        << r.err;
}

TEST(DriverSources, AsmListing) {
    struct Case {
        bool blocked;  // qc.asm is a folder
        int status;
        const char *message;
    } cases[] = {
        {false, 0, nullptr},
        {true, 1, "\n************ ERROR ************\nCouldn't open file for asm output.\n"},
    };
    for (auto &c : cases) {
        TempDir dir;
        dir.write("root.qc", "#define A\n");
        if (c.blocked) dir.write("qc.asm/x", "");
        auto r = Ketl(dir, {"-Fwasm", "-Tparse", "root.qc"});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(dir.exists("qc.asm"));
        if (c.message) {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        }
    }
}

// Sets a file's modification time to now plus the given seconds.
void SetAge(const TempDir &dir, const std::string &name, int seconds) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    struct timeval times[2] = {now, now};
    times[0].tv_sec += seconds;
    times[1].tv_sec += seconds;
    ASSERT_EQ(utimes(dir.file(name).c_str(), times), 0) << name;
}

TEST(DriverSources, FileTimesSkipAnUnchangedList) {
    struct Case {
        const char *name;
        bool output, entrynewer, entrymissing;
        const char *expect;
        int status;
        bool compiles;
    } cases[] = {
        {"unchanged", true, false, false, "Source file: progs.src\nNo changes\n", 0, false},
        // empty sources: nothing to write, the old image stays
        {"newer", true, true, false, "b.qc changed\noutputfile: out.dat\n", 0, true},
        {"missing", true, false, true, "b.qc changed\noutputfile: out.dat\n", 1, true},
        {"no output", false, false, false, "Source file: progs.src\noutputfile: out.dat\n", 0, true},
    };
    for (auto &c : cases) {
        TempDir dir;
        dir.write("progs.src", "out.dat\na.qc\nb.qc\n");
        dir.write("a.qc", "");
        if (!c.entrymissing) dir.write("b.qc", "");
        SetAge(dir, "a.qc", -100);
        if (!c.entrymissing) SetAge(dir, "b.qc", c.entrynewer ? 100 : -100);
        if (c.output) dir.write("out.dat", "old image");
        auto r = Ketl(dir, {"-Ffiletimes"});
        EXPECT_EQ(r.status, c.status) << c.name << r.err;
        EXPECT_NE(r.err.find(c.expect), std::string::npos) << c.name << r.err;
        EXPECT_EQ(r.err.find("compiling a.qc") != std::string::npos, c.compiles) << c.name << r.err;
        if (c.output) {
            EXPECT_EQ(dir.read("out.dat"), "old image") << c.name;
        }
    }
}

TEST(DriverSources, FileTimesWarnForASingleRoot) {
    TempDir dir;
    dir.write("root.qc", "#define A\n");
    auto r = Ketl(dir, {"-Ffiletimes", "-Tparse", "root.qc"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("root.qc:0: warning: -ffiletimes unsupported with this input\n"), std::string::npos)
        << r.err;
}

TEST(DriverSources, NamedRootsCompileInTurnSeparatedByADashedLine) {
    TempDir dir;
    dir.write("a.qc", "#define A\n");
    dir.write("b.qc", "#define B\n");
    auto r = Ketl(dir, {"-Tparse", "a.qc", "b.qc"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(std::string(kBanner) + "Source file: a.qc\n-------------------------------------\n"
                                                "Source file: b.qc\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(CountOf(r.err, kBanner), 1) << r.err;
}

TEST(DriverSources, NamedFilesWithOutputFormOneRoot) {
    // -o with named files: one root of include lines, no banner, no
    // "Source file:" line; the -o name stands even with -qc.
    TempDir dir;
    dir.write("a.qc", "#define FROM_A\n");
    dir.write("b.qc", "FROM_A\n");
    for (std::vector<std::string> args : {std::vector<std::string>{"-o", "out.dat", "-E", "a.qc", "b.qc"},
                                          std::vector<std::string>{"-qc", "-oout.dat", "-E", "a.qc", "b.qc"}}) {
        auto r = Ketl(dir, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("Source file:"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(kBanner), std::string::npos) << r.err;
        // The macro of a.qc reaches b.qc: both are in one unit.
        EXPECT_EQ(r.err.find("FROM_A"), std::string::npos) << r.err;
        EXPECT_FALSE(dir.exists("out.dat"));
    }
}

TEST(DriverErrors, FirstParseErrorOfASingleRootEndsTheCompile) {
    struct Case {
        const char *root;
        std::vector<std::string> args;
    } cases[] = {
        {"#error first\n", {}},                 // while the first token is read
        {"a b\n#error later\n", {"-E"}},        // in a step
    };
    for (auto &c : cases) {
        TempDir dir;
        dir.write("root.qc", c.root);
        auto args = c.args;
        args.push_back("root.qc");
        auto r = Ketl(dir, args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("\n************ ERROR ************\n1 errors have occured\n\n"), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("Error in root.qc on line "), std::string::npos) << r.err;
    }
}

TEST(DriverErrors, ListEntryErrorsCountUntilMoreThanTen) {
    TempDir dir;
    dir.write("one.qc", "#error one\n");
    std::string eleven;
    for (int i = 0; i < 11; i++) eleven += "#error e" + std::to_string(i) + "\n";
    dir.write("eleven.qc", eleven);
    dir.write("few.src", "out.dat\none.qc\none.qc\n");
    dir.write("many.src", "out.dat\neleven.qc\none.qc\n");

    // Counted errors: every entry is compiled, then the finish refuses.
    auto r = Ketl(dir, {"few.src"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(CountOf(r.err, "compiling one.qc\n"), 2) << r.err;
    EXPECT_NE(r.err.find("\n************ ERROR ************\ncompilation errors\n"), std::string::npos) << r.err;

    // Past ten errors the entry unwinds and the run ends at once.
    r = Ketl(dir, {"many.src"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("compiling one.qc"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\n************ ERROR ************\n12 errors have occured\n\n"), std::string::npos)
        << r.err;
}

TEST(DriverPasses, AutoprototypeReadsTheSourceTwice) {
    struct Case {
        std::vector<std::string> args;
        int prototyping, compiling;
    } cases[] = {
        {{}, 0, 1},
        {{"-Fautoproto"}, 1, 1},
        {{"-Tparse"}, 1, 0},  // parse only: one prototyping pass, no image
    };
    for (auto &c : cases) {
        TempDir dir;
        dir.write("progs.src", "out.dat\nempty.qc\n");
        dir.write("empty.qc", "");
        auto r = Ketl(dir, c.args);
        EXPECT_EQ(CountOf(r.err, "prototyping empty.qc\n"), c.prototyping) << r.err;
        EXPECT_EQ(CountOf(r.err, "compiling empty.qc\n"), c.compiling) << r.err;
        if (c.prototyping && c.compiling) {
            EXPECT_LT(r.err.find("prototyping empty.qc\n"), r.err.find("compiling empty.qc\n")) << r.err;
        }
        EXPECT_FALSE(dir.exists("out.dat"));
    }

    // A single root is read twice as well: its preprocessed text shows twice.
    TempDir dir;
    dir.write("root.qc", "#define X\nfirst\n");
    auto r = Ketl(dir, {"-E", "-Fautoproto", "root.qc"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(CountOf(r.out, "first"), 2) << r.out;
}

}  // namespace
