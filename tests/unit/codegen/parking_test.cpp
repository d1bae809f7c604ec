// Parked bodies in the statement table: whatever room is left between the
// code and the bodies (the gap, the statement limit), whether the bodies
// move up, move out to the hunk or stay, and whatever order they come back
// in (accumulated and wrapped bodies, inlined calls, array accessors
// generated after parsing), a compile writes the same image
// and the same messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver.h"
#include "ketlhost.h"
#include "progsreader.h"
#include "testutil.h"

namespace {

// A program with bodies that grow when they come back, array accessors
// generated after parsing, inlined calls and a long body that reaches the
// bodies parked before it when they lie close above the code; `reordered`
// adds bodies that come back in another order than they were parked in
// (accumulated and wrapped ones).
std::string Program(bool reordered) {
    std::string s = R"(
entity self;
entity world;
float time;
void end_sys_globals;
.float frame;
void end_sys_fields;
void(string s, ...) print = #1;
string(float f) ftos = #2;
float total, which;
float table[24];
.float slots[6];
float(float i) fetch = { return table[i]; };
void(float i, float v) store = { table[i] = v; };
inline float sq(float x) { return x * x; };
float(float a) twice = { return a + a; };
void(entity e, float i) setslot = { e.slots[i] = i; };
)";
    if (reordered) {
        s += "__accumulate void() init = { which = 1; };\n"
             "__accumulate void() grow = { total = total + 1; };\n"
             "__wrap void() grow = { prior(); total = total * 2; };\n"
             "void() init = { which = which + sq(which); };\n";
    } else {
        s += "void() init = { which = 1 + sq(which); };\nvoid() grow = { total = total * 2; };\n";
    }
    s += "void() long = {\n";
    for (int i = 0; i < 300; i++) s += "  total = total + sq(" + std::to_string(i) + ") * which;\n";
    s += "};\n";
    for (int f = 0; f < 40; f++) {
        s += "float(float a) f" + std::to_string(f) + " = { if (a > " + std::to_string(f) +
             ") return a; store(a, a); return fetch(a) + twice(a); };\n";
    }
    s += "void() main = { init(); grow(); long(); print(ftos(f7(total))); };\n";
    return s;
}

// Bodies that each grow by more than their slack when they come back (the
// copies of their inout parameters go ahead of the closing DONE), with no
// code generated after parsing to move them first.
std::string CopyBackProgram() {
    std::string s = "float total;\nvoid end_sys_globals;\nvoid end_sys_fields;\n";
    for (int f = 0; f < 60; f++)
        s += "void(float x, float &y, float &z) c" + std::to_string(f) + " = { y = x + " + std::to_string(f) +
             "; z = y; };\n";
    s += "void() main = { local float a, b; c3(total, a, b); total = a + b; };\n";
    return s;
}

struct Compiled {
    int result = 0;
    std::string image, console;
};

class ParkingTest : public ketltest::CompileTest {
protected:
    void SetUp() override {
        compile.Start(64u << 20);
        char cwd[4096];
        ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
        oldcwd_ = cwd;
        dir_.write("progs.src", "progs.dat\nprogram.qc\n");
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }
    void TearDown() override {
        ketl_parkgap = savedgap_;
        EXPECT_EQ(chdir(oldcwd_.c_str()), 0);
        CompileTest::TearDown();
    }

    Compiled Compile(int gap, std::vector<std::string> args) {
        ketl_parkgap = gap;
        args.insert(args.begin(), "zarnketl");
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(&a[0]);
        HostCallbacks cb;
        KETL_FillHostCallbacks(&cb);
        KETL_host host;
        host.funcs = &cb;
        for (auto &c : ketlcol) c = "";
        unlink("progs.dat");
        Compiled c;
        testing::internal::CaptureStderr();
        c.result = CompileParams(&host, nullptr, (int)argv.size(), argv.data());
        c.console = testing::internal::GetCapturedStderr();
        for (auto &col : ketlcol) col = nullptr;
        ketltest::UseCommandLineHost();
        if (dir_.exists("progs.dat")) c.image = dir_.read("progs.dat");
        ketl_parkgap = savedgap_;
        return c;
    }

    ketltest::TempDir dir_;
    std::string oldcwd_;
    int savedgap_ = ketl_parkgap;
};

TEST_F(ParkingTest, EveryGapAndLimitWritesTheSameImage) {
    const struct {
        const char *name;
        std::string text;
        const char *level;
    } programs[] = {
        {"in order", Program(false), "-O0"}, {"in order", Program(false), "-O3"},
        {"reordered", Program(true), "-O0"}, {"reordered", Program(true), "-O3"},
        {"copying back", CopyBackProgram(), "-O0"},
    };
    for (const auto &p : programs) {
        const char *level = p.level;
        dir_.write("program.qc", p.text);
        Compiled plain = Compile(savedgap_, {level});
        ASSERT_EQ(plain.result, 1) << level << "\n" << plain.console;
        ASSERT_FALSE(plain.image.empty()) << level << "\n" << plain.console;
        int count = (int)progstest::ReadProgs(plain.image).statements.size();
        ASSERT_GT(count, 200) << level;
        struct Case {
            int gap;
            int limit;   // -max_statements, 0 for the default
        } cases[] = {
            {1, 0}, {2, 0}, {64, 0}, {1000, 0},   // the bodies move up, while parsing and while coming back
            {savedgap_, count + 1},               // no room for the first body: every body goes to the hunk
            {1, count + 1}, {1, count + 2}, {8, count + 2}, {1, count + 40},   // room at first, then little or none
            {16, count * 3},
        };
        for (const Case &c : cases) {
            std::vector<std::string> args = {level};
            if (c.limit) {
                args.push_back("-max_statements");
                args.push_back(std::to_string(c.limit));
            }
            Compiled other = Compile(c.gap, args);
            SCOPED_TRACE(std::string(p.name) + " " + level + " gap " + std::to_string(c.gap) + " limit " + std::to_string(c.limit));
            EXPECT_EQ(other.result, plain.result);
            EXPECT_EQ(other.console, plain.console);
            EXPECT_TRUE(other.image == plain.image);
        }
    }
}

TEST_F(ParkingTest, TheLimitStillCountsTheCodeAlone) {
    dir_.write("program.qc", Program(false));
    Compiled plain = Compile(savedgap_, {});
    ASSERT_FALSE(plain.image.empty()) << plain.console;
    int count = (int)progstest::ReadProgs(plain.image).statements.size();
    // The parked bodies take no room of the limit: one statement too few is
    // the same error whatever the gap.
    std::string limit = std::to_string(count - 1);
    Compiled tight = Compile(savedgap_, {"-max_statements", limit});
    EXPECT_NE(tight.console.find("Too many statements"), std::string::npos) << tight.console;
    EXPECT_TRUE(tight.image.empty());
    for (int gap : {1, 100}) {
        Compiled other = Compile(gap, {"-max_statements", limit});
        EXPECT_EQ(other.console, tight.console) << gap;
        EXPECT_EQ(other.result, tight.result) << gap;
    }
}

}  // namespace
