// End-to-end compiles of enums: automatic and explicit values, flag enums,
// named, class and anonymous enums used in initial values, read back from
// the image with the independent reader; and the diagnostics of bad enums.
#include <gtest/gtest.h>

#include <string>

#include "qcbuild.h"

namespace {

using ketltest::QcBuild;
using ketltest::TempDir;

// The system definitions the image keeps, then the program (line 4 on),
// then a builtin so that the image has a function to write.
std::string Program(const std::string &program) {
    return "entity self;\nvoid end_sys_globals;\n.float modelindex;\n" + program +
           "void end_sys_fields;\nvoid(string text) print = #1;\n";
}

// The diagnostics of the program's own lines (not those of the system
// definitions, which these programs leave incomplete).
std::string Joined(const QcBuild &b) {
    std::string text;
    for (const std::string &line : ketltest::Diagnostics(b.run))
        if (line.rfind("program.qc:", 0) == 0) text += line + "\n";
    return text;
}

TEST(CompileEnums, MembersAreConstantsOfTheirValues) {
    TempDir dir;
    QcBuild b = ketltest::CompileQc(dir, Program(
        "enum { WEP_AXE, WEP_SHOTGUN = 5, WEP_NAILGUN };\n"
        "enumflags { FL_ONE, FL_TWO, FL_FOUR, FL_ZERO = 0, FL_AGAIN };\n"
        "enum color { RED, GREEN = 2.5, BLUE };\n"
        "enum class mode : int { OFF, ON = 3 };\n"
        "float axe = WEP_AXE, shotgun = WEP_SHOTGUN, nailgun = WEP_NAILGUN;\n"
        "float four = FL_FOUR, again = FL_AGAIN;\n"
        "color c = BLUE;\n"
        "mode m = mode::ON;\n"), {});
    QC_SKIP_UNTIL_BUILT(b);
    ASSERT_EQ(b.run.status, 0) << b.run.err;
    EXPECT_EQ(Joined(b), "");
    progstest::Image image = progstest::ReadProgs(b.image);
    ASSERT_EQ(image.error, "");
    struct Case {
        const char *name;
        float value;
    } cases[] = {{"axe", 0}, {"shotgun", 5}, {"nailgun", 6}, {"four", 4}, {"again", 1}, {"c", 3.5f}};
    for (const Case &c : cases) {
        const progstest::Def *d = image.GlobalDef(c.name);
        ASSERT_NE(d, nullptr) << c.name;
        EXPECT_EQ(d->type & ~0xC000u, 2u) << c.name;   // a float (the named enum's base)
        EXPECT_EQ(image.GlobalFloat(d->ofs), c.value) << c.name;
    }
    // A class enum's member is a value of its base type.
    const progstest::Def *m = image.GlobalDef("m");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(image.globals.at(m->ofs), 3u);
    // The members stand for pooled constants and have no entries of their own.
    for (const char *member : {"WEP_AXE", "FL_FOUR", "BLUE", "ON"})
        EXPECT_EQ(image.GlobalDef(member), nullptr) << member;
}

TEST(CompileEnums, BadEnumsAreReported) {
    struct Case {
        const char *program;
        const char *diagnostic;
        bool compiles;
    } cases[] = {
        {"enumflags { FL_A = 3 };\n", "program.qc:4: warning Z327: enumflags - 0x3(3) has multiple bits set", true},
        {"enumflags { FL_A = 0.5 };\n", "program.qc:4: warning Z327: enumflags - 0.500000 not an integer value", true},
        {"enum float { A };\n",
         "program.qc:4: warning Z328: legacy enum base type. Use \"enum [class] [name_e]:type\" instead", true},
        {"float f;\nenum { A = f };\n", "program.qc:5: error: enum - f is not a compile-time constant", false},
        {"enum s : string { A };\n", "program.qc:4: error: values for enums of this type must be initialised",
         false},
        {"enum e : { A };\n", "program.qc:4: error: enumflags - must be numeric type", false},
    };
    for (const Case &c : cases) {
        TempDir dir;
        QcBuild b = ketltest::CompileQc(dir, Program(c.program), {});
        QC_SKIP_UNTIL_BUILT(b);
        EXPECT_EQ(Joined(b), std::string(c.diagnostic) + "\n") << c.program;
        EXPECT_EQ(b.run.status == 0, c.compiles) << c.program << b.run.err;
    }
}

}  // namespace
