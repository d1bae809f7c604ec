// Storage layout: entity-field offsets, placing kept definitions (owners,
// sub-definitions, length words, relocations), the order of globals,
// private and overlapping locals, the flagging that decides what is kept,
// and the field entries of struct- and union-typed fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "progsfixture.h"

namespace {

// Checks where definitions end up in the globals and in an entity. Most tests make definitions,
// name some in statements, then run KETL_FlagKeptDefs followed by KETL_UnmarshalLocals. That order
// matters, because the first pass sets the flags that decide what the second one places. Placing
// copies a definition's words into ketl_pr_globals and points the definition there. The first 28
// words are reserved, so expected offsets count from 28. The remaining tests set up finished state
// by hand and call field finishing, call padding or field entry generation directly.
class LayoutTest : public ketltest::ProgsTest {
protected:
    // Before placing, a definition has storage of its own or none, so the comparison holds only
    // once its words are in the globals at its offset.
    static bool Placed(const KETL_def *d) { return d->symboldata == ketl_pr_globals + d->ofs; }
    // A statement that names the definition, so that it is kept.
    static void Use(KETL_def *d, unsigned ofs = 0) { Emit(OP_STORE_F, Ref(d, ofs, type_float), Ref(d, ofs, type_float)); }
};

TEST_F(LayoutTest, FieldsGetOneEntityOffsetPerWordWhenTheCompileFinishes) {
    KETL_def *origin = Global(KETL_PR_FieldType(type_vector), "origin", GETDEF_CONST | GETDEF_NOSTORAGE);
    KETL_def *health = Global(type_floatfield, "health", GETDEF_CONST | GETDEF_NOSTORAGE);
    KETL_def *slots = Global(type_floatfield, "slots", GETDEF_CONST | GETDEF_NOSTORAGE, 4);
    // Without storage the pointer stays null until the field is finished, and that is how an
    // unfinished field is told from a finished one here.
    ASSERT_EQ(origin->symboldata, nullptr);
    KETL_def *origin_y = origin->next->next;
    ASSERT_STREQ(origin_y->name, "origin_y");
    // Starting at 5 instead of 0 shows that offsets go on from the words already taken.
    pr.size_fields = 5;
    KETL_PR_FinishFieldDef(origin_y);   // a component finishes its owner first
    ASSERT_NE(origin->symboldata, nullptr);
    EXPECT_EQ(origin->symbolsize, 3);
    // The three words hold consecutive entity offsets: 5, 6 and 7.
    for (int i = 0; i < 3; i++) EXPECT_EQ(origin->symboldata[i], 5u + i);
    // The component shares its owner's storage, one word in, and has no copy of its own.
    EXPECT_EQ(origin_y->symboldata, origin->symboldata + 1);
    EXPECT_EQ(origin_y->symbolsize, 1);
    KETL_PR_FinishFieldDef(origin);     // words already there: nothing changes
    KETL_PR_FinishFieldDef(health);
    KETL_PR_FinishFieldDef(slots);
    EXPECT_EQ(health->symboldata[0], 8u);
    EXPECT_EQ(slots->symbolsize, 4);
    EXPECT_EQ(slots->symboldata[3], 12u);
    // 5 at the start, then 3 for origin, 1 for health and 4 for slots. Finishing origin a second
    // time must not add another 3.
    EXPECT_EQ(pr.size_fields, 13);
}

TEST_F(LayoutTest, WhatNoStatementNamesGetsNoStorage) {
    KETL_def *unused = Global(type_float, "unused");
    KETL_def *kept = Global(type_float, "kept");
    // Written into the definition's own storage, so finding it in the globals later shows that
    // placing carries the value over.
    kept->symboldata[0] = 0x3F800000;
    Use(kept);
    verbose = 2;
    ketltest::Outcome o = Run([] {
        KETL_FlagKeptDefs();
        KETL_UnmarshalLocals();
    });
    verbose = 0;
    EXPECT_NE(o.err.find("not needed: unused\n"), std::string::npos) << o.err;
    EXPECT_FALSE(Placed(unused));
    EXPECT_TRUE(Placed(kept));
    EXPECT_EQ(kept->ofs, 28);   // after the reserved words
    EXPECT_EQ(ketl_pr_globals[28], 0x3F800000u);
    // Only kept takes a word: 28 reserved words plus one.
    EXPECT_EQ(numpr_globals, 29);
    EXPECT_NE(o.err.find("0 shared locals, 0 private, 0 total\n"), std::string::npos) << o.err;
    // Placing again changes nothing.
    KETL_FinaliseDef(kept);
    EXPECT_EQ(kept->ofs, 28);
    EXPECT_EQ(numpr_globals, 29);
}

TEST_F(LayoutTest, AComponentInUseKeepsItsWholeVector) {
    KETL_def *v = Global(type_vector, "v");
    KETL_def *vx = v->next;
    ASSERT_STREQ(vx->name, "v_x");
    // This is the z word, though only v_x is named below. It must still arrive, since a vector is
    // placed whole.
    v->symboldata[2] = 7;
    // Set on the component alone, so the flag found on v afterwards must have been passed up to
    // the owner.
    vx->flags |= DEFF_USED;
    Use(vx);
    Run([] {
        KETL_FlagKeptDefs();
        KETL_UnmarshalLocals();
    });
    EXPECT_TRUE(Placed(v));
    EXPECT_TRUE(v->flags & DEFF_KEPT);
    EXPECT_TRUE(v->flags & DEFF_USED);
    EXPECT_EQ(v->symbolsize, 3);
    // The x component has the same offset as the vector, y is one further, and the three words end
    // at 31.
    EXPECT_EQ(vx->ofs, v->ofs);
    EXPECT_EQ(v->next->next->ofs, v->ofs + 1);   // v_y, placed too
    EXPECT_EQ(ketl_pr_globals[v->ofs + 2], 7u);
    EXPECT_EQ(numpr_globals, 31);
}

TEST_F(LayoutTest, ArraysReadByIndexAreAfterTheirHighestIndex) {
    // The target is chosen before the arrays are made, because floats must carry DEFF_LENGTHPREFIX
    // as soon as it exists.
    KETL_OPCodeSetTarget(TARGET_ZARN, 0);
    ASSERT_TRUE(KETL_OPCodeValid(OP_FETCH_GBL_F));
    KETL_def *floats = Global(type_float, "floats", 0, 10);
    KETL_def *vectors = Global(type_vector, "vectors", 0, 4);
    ASSERT_TRUE(floats->flags & DEFF_LENGTHPREFIX);
    Use(floats);
    Use(vectors);
    Run([] {
        KETL_FlagKeptDefs();
        KETL_UnmarshalLocals();
    });
    // The target is global state, so it is put back before the checks.
    KETL_OPCodeSetTarget(TARGET_STANDARD, 0);
    // Word 28 holds the highest index of floats, 9, and its ten words fill 29 to 38. Word 39 holds
    // 3 for vectors, counted in elements and not in words, and its twelve words fill 40 to 51.
    EXPECT_EQ(floats->ofs, 29);
    EXPECT_EQ(ketl_pr_globals[28], 9u);
    EXPECT_EQ(vectors->ofs, 29 + 10 + 1);
    EXPECT_EQ(ketl_pr_globals[39], 3u);
    EXPECT_EQ(numpr_globals, 40 + 12);
}

// A "$reloc" record on a pointer's storage, as initialiser storage makes one.
KETL_def *RelocRecord(KETL_def *owner, KETL_type *type, KETL_def *target, const char *name = "$reloc") {
    // The record belongs to the owner and stands for its first word. The target is linked through
    // the extra data below, not stored in a word.
    KETL_def *r = KETL_PR_DummyDef(type, name, nullptr, 0, owner, 0, 0, GETDEF_CONST);
    r->flags |= DEFF_USED | DEFF_GENERATED | DEFF_INITIALISED;
    r->constant = 1;
    KETL_DefExtraFor(r).reloc = target;
    return r;
}

TEST_F(LayoutTest, RelocationsResolveToTheTargetsFinalPlace) {
    KETL_def *filler = Global(type_float, "filler");
    KETL_def *target = Global(type_float, "target");
    KETL_def *ptr = Global(type_pointer, "ptr");
    ptr->symboldata[0] = 8;   // two words in
    RelocRecord(ptr, type_pointer, target);
    KETL_def *addr = Global(type_integer, "addr");
    addr->symboldata[0] = 1;
    RelocRecord(addr, type_integer, target);
    KETL_def *fn = Global(type_function, "fn", GETDEF_CONST);
    fn->symboldata[0] = 4;    // its function's index, known only at the end
    KETL_def *fnvar = Global(type_function, "fnvar");
    RelocRecord(fnvar, type_function, fn, "$relocf");
    // Neither target nor fn is named in a statement, so only the relocation records can keep
    // target.
    Use(filler);
    Use(ptr);
    Use(addr);
    Use(fnvar);
    ketltest::Outcome o = Run([] {
        KETL_FlagKeptDefs();
        KETL_UnmarshalLocals();
    });
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(Placed(target));   // a relocation target is kept
    // A pointer counts in bytes and gets its top bit set, added to what the word already held.
    // With target at word 29 it would be 8 + 116 = 124, giving 0x8000007C.
    EXPECT_EQ(ketl_pr_globals[ptr->ofs], (8u + 4u * (uint32_t)target->ofs) | 0x80000000u);
    // An integer counts in words and has no marker bit: with target at word 29 it would be 30.
    EXPECT_EQ(ketl_pr_globals[addr->ofs], 1u + (uint32_t)target->ofs);
    // A function relocation copies the value fn holds and not the place where fn is stored.
    EXPECT_EQ(ketl_pr_globals[fnvar->ofs], 4u);
}

TEST_F(LayoutTest, ASecondRelocationOfAPointerWordIsADupe) {
    KETL_def *target = Global(type_float, "target");
    KETL_def *ptr = Global(type_pointer, "ptr");
    RelocRecord(ptr, type_pointer, target);
    RelocRecord(ptr, type_pointer, target);
    Use(ptr);
    ketltest::Outcome o = Run([] {
        KETL_FlagKeptDefs();
        KETL_UnmarshalLocals();
    });
    // Comparing the whole output shows that the second record gives exactly one warning and the
    // first gives none.
    EXPECT_EQ(o.err, "test.qc:1: warning: dupe reloc, " + std::string(type_pointer->name) + "\n");
    // The target's offset is added once. With target at word 28 that is 112, where adding it for
    // both records would give 224.
    EXPECT_EQ(ketl_pr_globals[ptr->ofs], (4u * (uint32_t)target->ofs) | 0x80000000u);
}

TEST_F(LayoutTest, DisabledPointerRelocationsWarnAndStillRelocate) {
    KETL_def *target = Global(type_float, "target");
    KETL_def *ptr = Global(type_pointer, "ptr");
    RelocRecord(ptr, type_pointer, target);
    Use(ptr);
    flag_undefwordsize = 1;
    ketltest::Outcome o = Run([] {
        KETL_FlagKeptDefs();
        KETL_UnmarshalLocals();
    });
    flag_undefwordsize = 0;
    EXPECT_NE(o.err.find("error: pointer relocs are disabled for this target."), std::string::npos) << o.err;
    // The message doesn't end the pass: the word gets the same value as with the flag off.
    EXPECT_EQ(ketl_pr_globals[ptr->ofs], (4u * (uint32_t)target->ofs) | 0x80000000u);
}

TEST_F(LayoutTest, BadLayoutsAreFatal) {
    // Each make function builds a program that the layout has to refuse, and message is the text
    // expected right under the error banner.
    struct Case {
        const char *name;
        std::function<void()> make;
        const char *message;
    } cases[] = {
        {"relocation kind",
         [] {
             // Pointer, integer and function words can be relocated, as the tests above show, but
             // an entity word can't.
             KETL_def *t = Global(type_float, "t");
             KETL_def *e = Global(type_entity, "e");
             RelocRecord(e, type_entity, t);
             Use(e);
         },
         "unknown reloc type... entity"},
        {"root offset",
         [] {
             KETL_def *g = Global(type_float, "g");
             // An owner gets its offset from the layout, so one that has an offset beforehand is
             // refused.
             g->ofs = 3;
             Use(g);
         },
         "root symbol g has an offset"},
        {"registers",
         [] {
             // The 28 reserved words and these 12 come to exactly 40, so reaching the limit
             // already counts as exceeding it.
             MAX_REGS = 40;
             Use(Global(type_float, "big", 0, 12));
         },
         "numpr_globals exceeded MAX_REGS - you'll need to use more optimisations"},
        {"registers with the overlaps on",
         [] {
             MAX_REGS = 40;
             // With both overlap options on, the message no longer advises more optimisations. It
             // names the limit and suggests twice its value.
             opt_overlaptemps = opt_locals_overlapping = 1;
             Use(Global(type_float, "big", 0, 12));
         },
         "numpr_globals exceeded MAX_REGS of 40. Increase with eg: -max_regs 80"},
    };
    for (const Case &c : cases) {
        // Each case needs a new compile, since the one before stopped part way through the layout.
        // Calling TearDown first keeps the calls paired with those the test framework makes
        // itself.
        TearDown();
        SetUp();
        c.make();
        ketltest::Outcome o = Run([] {
            KETL_FlagKeptDefs();
            KETL_UnmarshalLocals();
        });
        EXPECT_TRUE(o.fatal) << c.name;
        EXPECT_NE(o.err.find(std::string("\n************ ERROR ************\n") + c.message + "\n"), std::string::npos)
            << c.name << "\n" << o.err;
    }
}

TEST_F(LayoutTest, LocalsArePrivateOrOverlapInOneSharedRegion) {
    Use(Global(type_float, "g"));
    KETL_function *a = Begin("a");
    KETL_def *a1 = Local(type_vector, "a1");
    Use(a1);
    End(a);
    KETL_function *b = Begin("b");
    KETL_def *b1 = Local(type_float, "b1", 5);
    Use(b1);
    End(b);
    KETL_function *p = Begin("p");
    KETL_def *p1 = Local(type_float, "p1");
    KETL_def *p2 = Local(type_float, "p2");
    Use(p1);
    Use(p2);
    End(p);
    // Private locals get words of their own, while locals of functions without the flag may lie
    // over each other. p is made last but is placed before the shared region.
    p->privatelocals = 1;
    a->privatelocals = b->privatelocals = 0;
    verbose = 2;
    ketltest::Outcome o = Run([] {
        KETL_FlagKeptDefs();
        KETL_UnmarshalLocals();
    });
    verbose = 0;
    // the global, then p's own two words, then a and b over each other
    EXPECT_EQ(p1->ofs, 29);
    EXPECT_EQ(p2->ofs, 30);
    // a1 needs three words and b1 five, both starting at 31. The region is as long as the larger
    // need, so the globals end at 31 + 5 = 36.
    EXPECT_EQ(a1->ofs, 31);
    EXPECT_EQ(b1->ofs, 31);
    EXPECT_EQ(numpr_globals, 36);
    // The printed range ends one past the last word: 29-31 stands for words 29 and 30.
    EXPECT_NE(o.err.find("code: test.qc:1: function p private locals 29-31\n"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("code: test.qc:1: function a overlapped locals 31-34\ncode: test.qc:1: a1 @31\n"),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("function b overlapped locals 31-36\n"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("function  no locals"), std::string::npos) << o.err;   // not the reserved record
    // Shared counts the length of the common region, 5, and not the sum of 3 and 5. The single
    // global g is not part of the total.
    EXPECT_NE(o.err.find("5 shared locals, 2 private, 7 total\n"), std::string::npos) << o.err;
}

// A call carrying its first arguments in b and c makes the engine copy three
// words from each: the globals grow by zero words until those reads end
// inside them, and stay as they are without such calls.
TEST_F(LayoutTest, CallArgumentsInTheStatementEndInsideTheGlobals) {
    // The globals must reach three words past the start of each argument. With 100 globals, an
    // operand at word 99 needs 102, one at 98 needs 101 and one at 97 needs no padding. An operand
    // at 97 with its own offset of 2 reads from 99, so it needs 102 again.
    struct Case {
        const char *what;
        int row;
        int bofs, cofs;    // word of the b and c operand (-1: none)
        unsigned cword;    // the c operand's own word offset
        int globals;       // the count after the padding
    } cases[] = {
        {"no call with arguments in the statement", OP_CALL2, 99, 98, 0, 100},
        {"first argument in the last word", OP_CALL1H, 99, -1, 0, 102},
        {"second argument two words from the end", OP_CALL2H, 10, 98, 0, 101},
        {"arguments three words from the end", OP_CALL3H, 97, 50, 0, 100},
        {"an operand's own offset counts", OP_CALL2H, 10, 97, 2, 102},
        {"the eight-slot form", OP_CALL8H, 60, 99, 0, 102},
    };
    for (const Case &c : cases) {
        // Drops the call of the case before, which the pass over every statement would otherwise
        // find too.
        numstatements = 1;
        KETL_def *f = Global(type_function, "f", GETDEF_CONST);
        KETL_def *b = Global(type_float, "b"), *v = Global(type_vector, "v");
        // The padding works on final offsets, so they are set by hand and no layout is run.
        b->ofs = c.bofs;
        v->ofs = c.cofs;
        Emit(c.row, Ref(f), Ref(b), c.cofs < 0 ? nullsref : Ref(v, c.cword, type_float));
        // Every statement looked at, or only the H-form calls found before.
        for (bool listed : {false, true}) {
            // Both ways of calling start from the same count and the same filler, so zero words
            // found afterwards must have been written by the padding.
            numpr_globals = 100;
            for (int i = 95; i < 110; i++) ketl_pr_globals[i] = 0xDEADBEEF;
            if (listed) {
                std::vector<int> calls;
                // The plain call is left out of the list, so in that case the function is given an
                // empty one.
                if (c.row >= OP_CALL1H && c.row <= OP_CALL8H) calls.push_back(numstatements - 1);
                KETL_PadCallArguments(calls);
            } else {
                KETL_PadCallArguments();
            }
            EXPECT_EQ(numpr_globals, c.globals) << c.what << (listed ? " (listed)" : "");
            for (int i = 100; i < c.globals; i++) EXPECT_EQ(ketl_pr_globals[i], 0u) << c.what << " word " << i;
            // The last word in use must keep its value, as padding only adds words behind it.
            EXPECT_EQ(ketl_pr_globals[99], 0xDEADBEEF) << c.what;
        }
    }
}

TEST_F(LayoutTest, TheSystemDefinitionsAndFieldsAreKept) {
    KETL_def *sys = Global(type_float, "sysglobal");
    KETL_def *weak = Global(type_float, "weakglobal");
    // Has the same place as sysglobal apart from this flag. That is why only this one is expected
    // to come out as initialised.
    weak->flags |= DEFF_NOREF;
    Global(type_void, "end_sys_globals");
    // Comes after the end of the system globals but before end_sys_fields, so it still counts as a
    // system field.
    KETL_def *sysfield = Field(type_float, "sysfield");
    KETL_def *end = Global(type_void, "end_sys_fields");
    KETL_def *after = Global(type_float, "after");
    KETL_def *modfield = Field(type_float, "modfield");
    KETL_def *named = Global(type_float, "named");
    Use(named);
    // This pass only marks the system definitions as used. Turning that into kept is the work of
    // KETL_FlagKeptDefs, so the state between the two is checked as well.
    KETL_FlagSystemDefs();
    EXPECT_TRUE(end->flags & DEFF_USED);
    EXPECT_FALSE(end->flags & DEFF_KEPT);
    KETL_FlagKeptDefs();
    for (KETL_def *d : {sys, weak, sysfield, end}) EXPECT_EQ(d->flags & (DEFF_USED | DEFF_KEPT), DEFF_USED | DEFF_KEPT) << d->name;
    EXPECT_TRUE(weak->flags & DEFF_INITIALISED);
    EXPECT_FALSE(sys->flags & DEFF_INITIALISED);
    // Lies behind the end of the system globals and no statement names it, so nothing keeps it.
    // modfield is just as unnamed but is a field, and those stay unless stripping is on.
    EXPECT_FALSE(after->flags & DEFF_KEPT);
    EXPECT_TRUE(modfield->flags & DEFF_KEPT);
    EXPECT_TRUE(named->flags & DEFF_KEPT);
    EXPECT_FALSE(named->flags & DEFF_USED);   // naming keeps, it doesn't use

    TearDown();
    SetUp();
    // A fresh compile with stripping on: the unnamed field now has to go. Turning the option off
    // and flagging again must bring it back.
    opt_stripunusedfields = 1;
    modfield = Field(type_float, "modfield");
    KETL_FlagKeptDefs();
    EXPECT_FALSE(modfield->flags & DEFF_KEPT);
    opt_stripunusedfields = 0;
    KETL_FlagKeptDefs();   // without end_sys_fields every field is kept
    EXPECT_TRUE(modfield->flags & DEFF_KEPT);
}

TEST_F(LayoutTest, StructFieldsExpandIntoMemberEntries) {
    // struct { float a; vector b[2]; } and union { float u; string s; }
    KETL_param smembers[] = {{type_float, nullsref, 0, 0, 0, 0, 0, "a"}, {type_vector, nullsref, 0, 0, 1, 0, 2, "b"}};
    // No parser builds these types, so the members, their count and the size are filled in by
    // hand. The size is one word for a plus two vectors of three, which makes 7.
    KETL_type *st = KETL_PR_NewType("pair", ev_struct, 0);
    st->params = smembers;
    st->num_parms = 2;
    st->size = 7;
    // Both members start at word 0, and only the first one, u, is expected to get an entry.
    KETL_param umembers[] = {{type_float, nullsref, 0, 0, 0, 0, 0, "u"}, {type_string, nullsref, 0, 0, 0, 0, 0, "s"}};
    KETL_type *un = KETL_PR_NewType("either", ev_union, 0);
    un->params = umembers;
    un->num_parms = 2;
    un->size = 1;
    KETL_def *f = Field(st, "f");
    f->ofs = 40;   // its global word, as the layout leaves it
    KETL_def *g = Field(un, "g");
    // Entry 0 of both tables is left alone, so the new entries start at 1.
    numfielddefs = numglobaldefs = 1;
    Run([&] {
        KETL_GenerateFieldDefs(f, "f", 0, st);
        KETL_GenerateFieldDefs(g, "g", 0, un);
    });
    ASSERT_EQ(numfielddefs, 5);
    const char *names[] = {"f.a", "f.b[0]", "f.b[1]", "g.u"};
    uint32_t kinds[] = {ev_float, ev_vector, ev_vector, ev_float};
    // Entity words follow the members: a at 0, then the vectors at 1 and 4. The struct takes words
    // 0 to 6, so g.u is at 7.
    uint32_t offsets[] = {0, 1, 4, 7};
    for (int i = 0; i < 4; i++) {
        EXPECT_STREQ(strings + fields[i + 1].s_name, names[i]);
        EXPECT_EQ(fields[i + 1].type, kinds[i]) << names[i];
        EXPECT_EQ(fields[i + 1].ofs, offsets[i]) << names[i];
        // Each field entry has a matching global of type field under the same name, so both tables
        // grow together.
        EXPECT_EQ(ketl_globals[i + 1].type, (uint32_t)ev_field) << names[i];
        EXPECT_EQ(ketl_globals[i + 1].s_name, fields[i + 1].s_name);
    }
    // f starts at global word 40 and b[1] lies four words into the struct.
    EXPECT_EQ(ketl_globals[3].ofs, 44u);   // the global word of f.b[1]

    // The table already holds 5 entries, so one more must fail, and the count must stay as it was.
    MAX_FIELDS = 5;
    ketltest::Outcome o = Run([&] { KETL_GenerateFieldDefs(g, "g", 0, un); });
    EXPECT_TRUE(o.fatal);
    EXPECT_NE(o.err.find("Too many fields. Limit is 5\n"), std::string::npos) << o.err;
    EXPECT_EQ(numfielddefs, 5);
}

}  // namespace
