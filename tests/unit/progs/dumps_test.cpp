// The side files of the image writer (file lists, fields, symbols, opcode
// enumeration, tags, localisation template, autocvar defaults) and the paks
// of precached files.
#include <gtest/gtest.h>

#include <string>

#include "progsfixture.h"
#include "ziprecords.h"

namespace {

// Each test builds a small program in memory with the fixture, runs the writer or the pak packer,
// and compares the exact text or bytes that come out. The dump tests share one path: definitions
// are made, a function's statements name them, one or two dump flags go on, Write runs, and the
// result is read from a file beside the output or from the captured error text. The dump flags are
// globals, so each test clears what it set straight after Write. The last two tests call
// KETL_CopyFiles and KETL_PackFile directly and need no Write.
class DumpsTest : public ketltest::ProgsTest {
protected:
    // The store copies the definition's first word onto itself, so a statement names it without
    // changing a value. The word is read as a float whatever the real type, which lets one helper
    // serve vectors, strings and entities.
    static void Use(KETL_def *d) {
        d->flags |= DEFF_USED;
        Emit(OP_STORE_F, Ref(d, 0, type_float), Ref(d, 0, type_float));
    }
    // The counter is taken by reference and moves on with each call, so a list has to be passed
    // together with its own counter.
    static void AddPrecache(KETL_precache *list, int &count, const char *name, int block) {
        KETL_precache &p = list[count++];
        QC_strlcpy(p.name, name, sizeof(p.name));
        p.block = block;
        p.usecount = 1;
    }
    // Reads what the writer left at destfile plus the suffix, so it gives a result only after
    // Write.
    std::string Side(const char *suffix) const { return ketltest::ReadFile(std::string(destfile) + suffix); }
    // Copying the bytes gives the float's bit pattern without breaking the aliasing rules: 1.0f
    // becomes 0x3F800000.
    static uint32_t Bits(float f) {
        uint32_t u;
        memcpy(&u, &f, sizeof(u));
        return u;
    }
};

TEST_F(DumpsTest, FileListsGoByBlock) {
    // The heading is the block number less one: block 0 is listed as pak-1, block 1 as pak0 and
    // block 2 as pak1. Inside a block the order goes by kind and not by time of adding, so
    // player.mdl comes before start.bsp although it was added later.
    SmallProgram();
    AddPrecache(precache_sound, numsounds, "misc/null.wav", 0);
    AddPrecache(precache_sound, numsounds, "*builtin", 0);
    AddPrecache(precache_file, numfiles, "maps/start.bsp", 1);
    AddPrecache(precache_model, nummodels, "progs/player.mdl", 1);
    AddPrecache(precache_file, numfiles, "gfx/pop.lmp", 2);
    AddPrecache(precache_texture, numtextures, "wall", 2);
    flag_dumpfilenames = 1;
    ketltest::Outcome o = Write();
    flag_dumpfilenames = 0;
    EXPECT_NE(o.err.find("\nFile lists:\npak-1:\nmisc/null.wav\n\npak0:\nprogs/player.mdl\nmaps/start.bsp\n\n"
                         "pak1:\nwall\ngfx/pop.lmp\n\n"),
              std::string::npos)
        << o.err;
    // The builtin name shares block 0 with misc/null.wav and would show under pak-1 if names
    // starting with an asterisk were listed. The search begins at the heading, so earlier output
    // can't affect it.
    EXPECT_EQ(o.err.find("*builtin", o.err.find("File lists:")), std::string::npos) << o.err;
}

TEST_F(DumpsTest, FieldAndSymbolLists) {
    SystemDefs();
    Field(type_vector, "origin");
    KETL_def *konst = Global(type_float, "konst", GETDEF_CONST);
    // This flag decides the section in the symbol list: konst has it and is listed as data, while
    // table lacks it and is listed as bss.
    konst->flags |= DEFF_INITIALISED;
    KETL_def *table = Global(type_float, "table", 0, 3);
    KETL_function *f = Begin("main");
    Use(konst);
    Use(table);
    Use(Local(type_float, "mine"));
    End(f);
    flag_dumpfields = flag_dumpsymbols = 1;
    Write();
    flag_dumpfields = flag_dumpsymbols = 0;
    // The number is the entity word. modelindex has word 0, so origin starts at 1, shares that
    // word with origin_x, and its last component is at 3.
    EXPECT_EQ(Side(".fld"),
              "    0 : (void) \n"
              "    0 : (float) modelindex\n"
              "    1 : (vector) origin\n"
              "    1 : (float) origin_x\n"
              "    2 : (float) origin_y\n"
              "    3 : (float) origin_z\n");
    std::string sym = Side(".sym");
    EXPECT_NE(sym.find("bss            4 self\n"), std::string::npos) << sym;
    EXPECT_NE(sym.find("data           4 konst\n"), std::string::npos) << sym;
    // Sizes are in bytes: three floats of four bytes make 12.
    EXPECT_NE(sym.find("bss           12 table\n"), std::string::npos) << sym;
    EXPECT_NE(sym.find("data          12 origin\n"), std::string::npos) << sym;
    EXPECT_EQ(sym.find("mine"), std::string::npos) << sym;
    EXPECT_EQ(sym.find("IMMEDIATE"), std::string::npos) << sym;
    EXPECT_EQ(sym.find("table[0]"), std::string::npos) << sym;   // owners only
}

TEST_F(DumpsTest, OpcodeEnumerationMarksTheRowsTheTargetLacks) {
    SmallProgram();
    flag_dumpopcodes = 1;
    Write();
    flag_dumpopcodes = 0;
    std::string text = Side(".op.inc");
    // Position 0 means the file has to begin with this text, not just contain it.
    EXPECT_EQ(text.find("enum qcop_e {\n\tOP_DONE = 0,\n\tOP_MUL_F = 1,\n"), 0u) << text.substr(0, 100);
    // An opcode the target lacks stays in the list as a comment with its number, so the numbers of
    // the other rows don't shift.
    EXPECT_NE(text.find("\t// OP_ADD_I = " + std::to_string(OP_ADD_I) + ",\n"), std::string::npos);
    EXPECT_NE(text.find("\tOP_GOTO = 61,\n"), std::string::npos);
    const std::string end = "\tOP_NUMREALOPS = 282\n};\n";
    // Stops the test if the text is too short, because the unsigned subtraction below would wrap
    // round.
    ASSERT_GT(text.size(), end.size());
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
    // One line for each opcode from 0 to 281, plus the opening line, the OP_NUMREALOPS line and
    // the closing brace.
    EXPECT_EQ(ketltest::CountOf(text, "\n"), 282 + 3);
}

TEST_F(DumpsTest, TagsForMacrosTypesAndDefinitions) {
    SystemDefs();
    // Definitions take the current source line when they are made, so it has to be set before each
    // one. That is how MYMACRO gets 3, speed 10 and everything in main 12.
    pr_source_line = 3;
    KETL_PR_DefineName("MYMACRO", "1");
    KETL_type *pair = KETL_PR_NewType("pair", ev_struct, 0);
    pair->filen = "types.qc";
    pair->line = 5;
    KETL_type *alias = KETL_PR_NewType("real", ev_float, 1);
    // The flag gives this type the letter t in the tags, where the plain struct above gets s.
    alias->flags |= TYPEFL_TYPEDEF;
    alias->filen = "types.qc";
    alias->line = 6;
    pr_source_line = 10;
    KETL_def *speed = Global(type_float, "speed");
    pr_source_line = 12;
    KETL_function *f = Begin("main");
    KETL_def *x = Local(type_float, "x");
    // A static local is expected to be tagged like the ordinary local x, with the function it
    // belongs to.
    KETL_def *st = KETL_PR_GetDef(type_float, "st", f, 1, 0, GETDEF_STATIC);
    KETL_FreeDef(st);
    for (KETL_def *d : {speed, x, st}) Use(d);
    End(f);
    flag_dumptags = 1;
    Write();
    flag_dumptags = 0;
    std::string tags = Side(".tags");
    // Each line holds the name, file, line number and kind letter, parted by tabs. The function
    // main gives two lines, one with f and one with p.
    for (const char *line : {"MYMACRO\ttest.qc\t3;\"\td\n", "pair\ttypes.qc\t5;\"\ts\n", "real\ttypes.qc\t6;\"\tt\n",
                             "speed\ttest.qc\t10;\"\tv\n", "main\ttest.qc\t12;\"\tf\n", "main\ttest.qc\t12;\"\tp\n",
                             "x\ttest.qc\t12;\"\tv\tfunction:main\n", "st\ttest.qc\t12;\"\tv\tfunction:main\n",
                             "self\ttest.qc\t1;\"\tv\n"})
        EXPECT_NE(tags.find(line), std::string::npos) << line << "\n" << tags;
    EXPECT_EQ(tags.find("IMMEDIATE"), std::string::npos);
    EXPECT_EQ(tags.find("\n\n"), std::string::npos);
}

TEST_F(DumpsTest, LocalisationTemplate) {
    SystemDefs();
    KETL_function *f = Begin("main");
    // Newline, quote, tab and backslash each need an escape in the template. The text is also
    // split after the newline, which gives two quoted pieces under one msgid.
    KETL_sref hello = KETL_MakeTranslateStringConst("Hello\n\"world\"\t\\");
    KETL_DefExtraFor(hello.sym).comment = "A greeting\nfor the player\n";
    // The part after the last colon is replaced by the line number, so this becomes
    // lang/menu.qc:1. The name with two colons below becomes a:b:1, which shows that the first
    // colon is not the one used.
    s_filen = "lang/menu.qc:3";
    KETL_sref bye = KETL_MakeTranslateStringConst("Bye\n");
    s_filen = "a:b:c";
    KETL_sref third = KETL_MakeTranslateStringConst("x");
    s_filen = "test.qc";
    Emit(OP_STORE_S, hello, Ref(Local(type_string, "s")));
    Emit(OP_STORE_S, bye, Ref(Local(type_string, "t")));
    Emit(OP_STORE_S, third, Ref(Local(type_string, "u")));
    End(f);
    flag_dumplocalisation = 1;
    Write();
    flag_dumplocalisation = 0;
    EXPECT_EQ(Side(".pot"),
              "#. A greeting\n#. for the player\\n\n"
              "#: test.qc:1\n"
              "msgid \"Hello\\n\"\n\"\\\"world\\\"\\t\\\\\"\n"
              "msgstr \"\"\n\n"
              "#: lang/menu.qc:1\n"
              "msgid \"Bye\\n\"\n"
              "msgstr \"\"\n\n"
              "#: a:b:1\n"
              "msgid \"x\"\n"
              "msgstr \"\"\n\n");
}

TEST_F(DumpsTest, AutocvarDefaults) {
    SystemDefs();
    // The words are raw storage, low word first for the 64-bit types: {0, 1} as int64 is
    // 4294967296, and {0, 0x3FF80000} as double is 1.5.
    struct Cvar {
        KETL_type *type;
        const char *name;
        uint32_t words[3];
        const char *comment;
    } cvars[] = {
        {type_float, "autocvar_speed", {Bits(2.5f)}, "how fast"},
        {type_vector, "autocvar_dir", {Bits(1), Bits(2), Bits(3)}, nullptr},
        {type_integer, "autocvar_count", {(uint32_t)-3}, nullptr},
        {type_uint, "autocvar_mask", {4000000000u}, nullptr},
        {type_int64, "autocvar_wide", {0, 1}, nullptr},
        {type_double, "autocvar_exact", {0, 0x3FF80000}, nullptr},
        {type_entity, "autocvar_ent", {0}, nullptr},
        {type_string, "autocvar_name", {0}, "who"},
    };
    KETL_function *f = Begin("main");
    for (Cvar &c : cvars) {
        KETL_def *d = Global(c.type, c.name);
        // Only as many words as the type holds are copied: one for a float, two for int64 and
        // double, three for a vector.
        memcpy(d->symboldata, c.words, sizeof(uint32_t) * (size_t)c.type->size);
        // A string's word refers to the string table, so it can't be written into the case list
        // and is made here.
        if (c.type == type_string) {
            d->symboldata[0] = (uint32_t)KETL_CopyString("bob");
            d->flags |= DEFF_INITIALISED;
        }
        KETL_DefExtraFor(d).comment = c.comment;
        Use(d);
    }
    End(f);
    flag_dumpautocvars = 1;
    Write();
    flag_dumpautocvars = 0;
    // The autocvar_ prefix is dropped, and vectors and strings are quoted. An entity has no value
    // that can be written, so its line is commented out.
    EXPECT_EQ(Side(".cfg"),
              "set speed\t2.5\t//how fast\n"
              "set dir\t\"1 2 3\"\n"
              "set count\t-3\n"
              "set mask\t4000000000\n"
              "set wide\t4294967296\n"
              "set exact\t1.5\n"
              "//set ent\t ?\n"
              "set name\t\"bob\"\t//who\n");
}

TEST_F(DumpsTest, PaksHoldThePrecachedFilesOfTheirBlock) {
    // Has to live to the end of the test, since the precache names are relative and must lead to
    // the files written below.
    ketltest::WorkIn work(dir.path());
    dir.write("maps/start.bsp", "BSP");
    dir.write("sound/hit.wav", "RIFF1234");
    dir.write("gfx/wall.tga", "TGA");
    dir.write("other.dat", "elsewhere");
    SmallProgram();
    AddPrecache(precache_file, numfiles, "maps/start.bsp", 1);
    // This file isn't created: it has to be reported with an empty size and left out of the pak,
    // without stopping the rest.
    AddPrecache(precache_file, numfiles, "maps/missing.bsp", 1);
    AddPrecache(precache_file, numfiles, "other.dat", 2);
    AddPrecache(precache_sound, numsounds, "sound/hit.wav", 1);
    AddPrecache(precache_texture, numtextures, "gfx/wall", 1);
    // The name has 60 characters, more than the 56 bytes a pak directory entry has for it, so it
    // is reported as too long and not packed.
    AddPrecache(precache_file, numfiles, ketlHunkStrdup((std::string(56, 'n') + ".bsp").c_str()), 1);
    QC_strlcpy(KETL_Packname[0], "pak1.pak", sizeof(KETL_Packname[0]));
    verbose = 1;
    ketltest::Outcome o = Run([] { KETL_CopyFiles(); });
    verbose = 0;
    // The counts cover every block and also files that can't be packed, so other.dat, the missing
    // map and the long name all count towards the four.
    EXPECT_NE(o.err.find("  1 unique precache_sounds\n  1 unique precache_textures\n  4 unique precache_files\n"),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find(qcva("%64s : %7u\n", "sound/hit.wav", 8u)), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(qcva("%64s : %7s\n", "gfx/wall", "")), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(qcva("%64s : %7s\n", "maps/missing.bsp", "")), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(qcva("%64s : %7s\n", (std::string(56, 'n') + ".bsp").c_str(), "too long")), std::string::npos)
        << o.err;

    std::string pak = dir.read("pak1.pak");
    ziptest::Archive a = ziptest::Read(pak);
    ASSERT_TRUE(a.ispak);
    ASSERT_EQ(a.pak.size(), 3u);   // sound, texture .tga, file: in that order
    EXPECT_EQ(a.pak[0].name, "sound/hit.wav");
    EXPECT_EQ(pak.substr(a.pak[0].ofs, a.pak[0].len), "RIFF1234");
    EXPECT_EQ(a.pak[1].name, "gfx/wall.tga");
    EXPECT_EQ(a.pak[2].name, "maps/start.bsp");
    EXPECT_EQ(pak.substr(a.pak[2].ofs, a.pak[2].len), "BSP");
    // The directory follows the 12-byte header and the three files of 8, 3 and 3 bytes, so it
    // starts at 26.
    EXPECT_EQ(a.pakdirofs, 12u + 8 + 3 + 3);
    // The checksum in the message covers the directory alone, not the file data.
    int crc = KETL_CRC_Block(pak.data() + a.pakdirofs, a.pakdirlen);
    EXPECT_NE(o.err.find(qcva("3 files packed in 14 bytes (%i crc)\n", crc)), std::string::npos) << o.err;
    EXPECT_FALSE(dir.exists("pak2.pak"));

    // -copy with its two folders writes no pak.
    unlink(dir.file("pak1.pak").c_str());
    // The precache lists are still filled from above, so a missing pak can only come from the
    // option.
    ketltest::CommandLine cmd({"-copy", "from", "to"});
    Run([] { KETL_CopyFiles(); });
    EXPECT_FALSE(dir.exists("pak1.pak"));
}

TEST_F(DumpsTest, APakHoldsAtMostItsDirectory) {
    ketltest::WorkIn work(dir.path());
    packhandle = SafeOpenWrite("x.pak", 16);
    // Starting at the limit makes the next call fail without packing that many files first.
    pf = KETL_MAX_PAKFILES;
    ketltest::Outcome o = Run([] { KETL_PackFile("a", "a"); });
    EXPECT_TRUE(o.fatal);
    EXPECT_NE(o.err.find("\n************ ERROR ************\nToo many files in pak file\n"), std::string::npos) << o.err;
}

}  // namespace
