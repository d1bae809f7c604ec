// Temporaries: groups handed out and reused by reference count, aliases of
// the return value and their turning into real temporaries, locking across
// calls and the locals that replace locked groups, the private-locals
// decision, final offsets, and the release of the pools with the hunk.
#include <gtest/gtest.h>

#include <string>

#include "codegenfixture.h"
#include "ketlhost.h"

namespace {

class TempsHunk : public ketltest::CompileTest {};

TEST_F(TempsHunk, ClearingTheHunkPurgesTheTemporaries) {
    tempsused = 5;
    ketlClearHunk();
    EXPECT_EQ(tempsused, 0);
    EXPECT_EQ(ketl_hunk, nullptr);
}

TEST_F(TempsHunk, TheCompileEndPurgesThemAndTheNextStartInstallsThePurgeAgain) {
    tempsused = 3;
    PostCompile();
    EXPECT_EQ(tempsused, 0);
    EXPECT_EQ(ketl_purgetemps, nullptr);       // nothing of the ended compile calls up
    PreCompile();
    EXPECT_EQ(ketl_purgetemps, &KETL_PurgeTemps);
}

class TempsTest : public ketltest::CodegenTest {};

TEST_F(TempsTest, AGroupIsOneDefinitionPerWordWithTheFirstNamedAndTyped) {
    KETL_sref f = KETL_GetTemp(type_float);
    KETL_sref v = KETL_GetTemp(type_vector);
    EXPECT_EQ(f.ofs, 0u);
    EXPECT_EQ(f.cast, type_float);
    EXPECT_STREQ(f.sym->name, "temp_0");
    EXPECT_EQ(f.sym->refcount, 1);
    EXPECT_TRUE(f.sym->flags & DEFF_USED);
    EXPECT_EQ(f.sym->temp, &tempsinfo[0]);
    EXPECT_EQ(tempsinfo[0].size, 1);

    EXPECT_STREQ(v.sym->name, "temp_1");
    EXPECT_EQ(v.sym->ofs, 1);
    EXPECT_EQ(v.sym->symbolsize, 3);
    EXPECT_EQ(tempsinfo[1].size, 3);
    EXPECT_EQ(tempsused, 4);
    for (int i = 2; i < 4; i++) {
        KETL_def *word = tempsinfo[i].def;
        EXPECT_EQ(word->type, nullptr) << i;
        EXPECT_EQ(word->name, nullptr) << i;
        EXPECT_EQ(word->symbolsize, 0) << i;
        EXPECT_EQ(word->symbolheader, word) << i;
        EXPECT_EQ(tempsinfo[i].size, 0) << i;
    }
    // the group remembers where it was handed out
    EXPECT_EQ(tempsinfo[1].lastfunc, nullptr);
    EXPECT_EQ(tempsinfo[1].laststatement, numstatements);
    EXPECT_EQ(tempsinfo[1].lastline, 1);
    // accessors and bitfields take their base's size; every group has a word
    EXPECT_EQ(tempsinfo[KETL_GetTemp(type_sint8).sym->ofs].size, 1);
    KETL_type *empty = KETL_PR_NewType("empty", ev_struct, 0);
    EXPECT_EQ(tempsinfo[KETL_GetTemp(empty).sym->ofs].size, 1);
}

TEST_F(TempsTest, WithOverlapTempsAFreedGroupOfTheSameSizeIsReused) {
    opt_overlaptemps = 1;
    KETL_sref f = KETL_GetTemp(type_float);
    KETL_FreeTemp(f);
    KETL_sref again = KETL_GetTemp(type_integer);
    EXPECT_EQ(again.sym, f.sym);
    EXPECT_EQ(again.cast, type_integer);          // the operand carries the new type
    EXPECT_EQ(again.sym->type, type_float);       // the group keeps the one it was made with
    EXPECT_EQ(optres_overlaptemps, 1);
    KETL_FreeTemp(again);
    KETL_sref v = KETL_GetTemp(type_vector);      // another size: a new 3-word group
    EXPECT_NE(v.sym, f.sym);
    EXPECT_EQ(v.sym->ofs, 1);
    EXPECT_EQ(tempsused, 4);
    // a group still referenced is not handed out again
    KETL_sref busy = KETL_GetTemp(type_float);
    KETL_sref other = KETL_GetTemp(type_float);
    EXPECT_EQ(busy.sym, f.sym);
    EXPECT_NE(other.sym, f.sym);
}

TEST_F(TempsTest, WithoutOverlapTempsEveryRequestMakesANewGroup) {
    opt_overlaptemps = 0;
    KETL_sref f = KETL_GetTemp(type_float);
    KETL_FreeTemp(f);
    EXPECT_NE(KETL_GetTemp(type_float).sym, f.sym);
    EXPECT_EQ(optres_overlaptemps, 0);
}

TEST_F(TempsTest, ThePoolGrowsBy64AndEveryWordFollowsItsEntry) {
    for (int i = 0; i < 100; i++) KETL_GetTemp(i % 3 ? type_float : type_vector);
    EXPECT_EQ(tempsmax % 64, 0);
    EXPECT_GE(tempsmax, tempsused);
    for (int i = 0; i < tempsused; i++) EXPECT_EQ(tempsinfo[i].def->temp, &tempsinfo[i]) << i;
}

TEST_F(TempsTest, ReferencesAreCountedOnTheSymbolHeader) {
    KETL_def *v = KETL_PR_GetDef(type_vector, "v", nullptr, 1, 0, 0);
    KETL_def *vy = KETL_PR_GetDef(nullptr, "v_y", nullptr, 0, 0, 0);
    EXPECT_EQ(v->refcount, 2);          // one from each lookup
    EXPECT_EQ(vy->refcount, 0);
    EXPECT_EQ(KETL_ForceUnFreeDef(vy), v);
    EXPECT_EQ(v->refcount, 3);
    KETL_UnFreeTemp(Ref(vy));
    KETL_FreeTemp(Ref(vy));
    KETL_FreeDef(vy);
    KETL_FreeDef(v);
    KETL_FreeDef(v);
    EXPECT_EQ(v->refcount, 0);
    EXPECT_EQ(KETL_ForceUnFreeDef(nullptr), nullptr);
    KETL_FreeTemp(nullsref);   // nothing to release
    ketltest::Outcome o = Run([&] { KETL_FreeDef(v); });
    EXPECT_EQ(o.err, "test.qc:1: warning: INTERNAL: over-freed refcount to v\n");
    // with the internal warnings off, nothing is said
    ketlwarningaction[WARN_GENERAL] = WA_IGNORE;
    o = Run([&] {
        KETL_FreeTemp(Ref(v));
        KETL_FreeDef(v);
    });
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(v->refcount, -3);
}

// Aliases of the return value made by "calls" in the current function.
class AliasTest : public ketltest::CodegenTest {
protected:
    void SetUp() override {
        CodegenTest::SetUp();
        f = EnterFunction("f");
        x = Local(type_float, "x");
    }
    KETL_function *f = nullptr;
    KETL_def *x = nullptr;
};

TEST_F(AliasTest, AnAliasStandsForTheReturnValue) {
    KETL_sref call = KETL_GetTemp(type_float);
    KETL_sref r = KETL_GetAliasTemp(call, type_float);
    KETL_def *a = r.sym;
    EXPECT_EQ(call.sym->refcount, 0);   // the call's own result is released
    EXPECT_EQ(a->aliased, &def_ret);
    EXPECT_STREQ(a->name, "return");
    EXPECT_EQ(a->symbolsize, 3);
    EXPECT_EQ(a->symbolheader, a);
    EXPECT_EQ(a->refcount, 1);
    EXPECT_EQ(a->fromstatement, numstatements);
    EXPECT_EQ(a->scope, f);
    EXPECT_EQ(a->flags, (uint32_t)(DEFF_GENERATED | DEFF_USED));
    EXPECT_EQ(aliases, a);
    EXPECT_EQ(allaliases, a);
    EXPECT_EQ(r.cast, type_float);
}

TEST_F(AliasTest, ClobberingTurnsALiveAliasIntoATemporaryWithACopy) {
    Emit(OP_ADD_F, Ref(x), Ref(x), Ref(x));
    KETL_sref r = KETL_GetAliasTemp(nullsref, type_float);
    KETL_def *a = r.sym;
    int from = numstatements;
    Emit(OP_ADD_F, r, Ref(x), Ref(x));    // reads the return value
    Emit(OP_STORE_F, Ref(x), r);          // writes through the alias
    KETL_UnFreeTemp(r);                   // two references held

    // an alias of another definition is left alone
    KETL_ClobberDef(x);
    EXPECT_EQ(aliases, a);
    EXPECT_EQ(a->aliased, &def_ret);

    int copy = numstatements;
    ketltest::Outcome o = Run([] { KETL_ClobberDef(&def_ret); });
    EXPECT_EQ(o.err, "");
    ASSERT_EQ(numstatements, copy + 1);               // the copy out of def_ret into the alias
    EXPECT_EQ(statements[copy].op, OP_STORE_F);
    EXPECT_EQ(statements[copy].a.sym, &def_ret);
    EXPECT_EQ(statements[copy].b.sym, a);
    EXPECT_EQ(statements[from].a.sym, &def_ret);      // statements made meanwhile still read def_ret
    EXPECT_EQ(statements[from + 1].b.sym, &def_ret);
    EXPECT_EQ(statements[from - 1].a.sym, x);
    EXPECT_EQ(aliases, nullptr);
    KETL_def *temp = tempsinfo[0].def;
    EXPECT_EQ(a->symbolheader, temp);                 // a view of the new temporary
    EXPECT_EQ(a->aliased, temp);
    EXPECT_STREQ(a->name, "temp_0");
    EXPECT_EQ(a->temp, temp->temp);
    EXPECT_EQ(a->ofs, temp->ofs);
    EXPECT_EQ(temp->refcount, 2);                     // it took over the alias's references
    EXPECT_EQ(allaliases, a);
}

TEST_F(AliasTest, AnAliasWithoutReferencesIsDroppedWithoutACopy) {
    KETL_sref r = KETL_GetAliasTemp(nullsref, type_vector);
    KETL_FreeTemp(r);
    ketltest::Outcome o = Run([] { KETL_ClobberDef(nullptr); });
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(aliases, nullptr);
    EXPECT_EQ(tempsused, 0);
    EXPECT_EQ(r.sym->aliased, &def_ret);
}

// After a thrown-away expression, a call result that no statement reads and
// no one holds gives its record back to the next definition; any other is kept.
TEST_F(AliasTest, DeadCallResultsOfAThrownAwayExpressionGiveTheirRecordsBack) {
    struct Case {
        const char *what;
        void (*after)(KETL_sref r, KETL_def *x);   // what happens to the new alias
        bool dropped;
    };
    const Case cases[] = {
        {"freed and never read", [](KETL_sref r, KETL_def *) { KETL_FreeTemp(r); }, true},
        {"read by a statement, then freed",
         [](KETL_sref r, KETL_def *x) {
             Emit(OP_ADD_F, r, Ref(x), Ref(x));
             KETL_FreeTemp(r);
         },
         false},
        {"still held", [](KETL_sref, KETL_def *) {}, false},
        {"freed, with a record made after it",
         [](KETL_sref r, KETL_def *) {
             KETL_FreeTemp(r);
             KETL_GetTemp(type_float);
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KETL_sref older = KETL_GetAliasTemp(nullsref, type_float);   // made before the expression
        KETL_FreeTemp(older);
        KETL_sref r = KETL_GetAliasTemp(nullsref, type_float);
        c.after(r, x);
        KETL_DropDeadAliases(older.sym);
        if (!c.dropped) {
            EXPECT_EQ(allaliases, r.sym);
            EXPECT_EQ(r.sym->aliased, &def_ret);
            continue;
        }
        EXPECT_EQ(allaliases, older.sym);
        EXPECT_EQ(aliases, older.sym);
        KETL_sref next = KETL_GetAliasTemp(nullsref, type_vector);
        EXPECT_EQ(next.sym, r.sym);   // the same memory, made anew
        EXPECT_EQ(next.sym->type, type_vector);
        EXPECT_EQ(next.sym->next, older.sym);
    }

    // Several dead ones go newest first, down to the newest from before.
    KETL_def *before = allaliases;
    KETL_sref one = KETL_GetAliasTemp(nullsref, type_float);
    KETL_FreeTemp(KETL_GetAliasTemp(one, type_float));
    KETL_DropDeadAliases(before);
    EXPECT_EQ(allaliases, before);
}

TEST_F(AliasTest, LockingSparesFreedGroupsAndTheGivenOne) {
    KETL_sref held = KETL_GetTemp(type_float);
    KETL_sref own = KETL_GetTemp(type_vector);
    KETL_sref freed = KETL_GetTemp(type_float);
    KETL_FreeTemp(freed);
    KETL_LockActiveTemps(own.sym);
    EXPECT_EQ(tempsinfo[held.sym->ofs].locked, 1);
    EXPECT_EQ(tempsinfo[own.sym->ofs].locked, 0);
    EXPECT_EQ(tempsinfo[freed.sym->ofs].locked, 0);
    KETL_RemapLockedTemps(-1, -1);   // only clears
    EXPECT_EQ(tempsinfo[held.sym->ofs].locked, 0);
    EXPECT_EQ(tempslocked, 0);
}

// A group freed and then held again without a new hand-out (a reference
// added to it directly) is locked by the next call as well.
TEST_F(AliasTest, AGroupHeldAgainIsLockedAgain) {
    KETL_sref t = KETL_GetTemp(type_float);
    KETL_FreeTemp(t);
    KETL_LockActiveTemps(nullptr);
    EXPECT_EQ(tempsinfo[t.sym->ofs].locked, 0);
    KETL_ForceUnFreeDef(t.sym);
    KETL_LockActiveTemps(nullptr);
    EXPECT_EQ(tempsinfo[t.sym->ofs].locked, 1);
    KETL_RemapLockedTemps(-1, -1);
    EXPECT_EQ(tempsinfo[t.sym->ofs].locked, 0);
    KETL_FreeTemp(t);
}

TEST_F(AliasTest, ALockedGroupBecomesALocalInTheRemappedStatements) {
    KETL_OPCodeSetTarget(TARGET_ZARN, 6614);   // has FETCH_GBL_F, yet no length word
    Emit(OP_ADD_F, Ref(x), Ref(x), Ref(x));
    KETL_sref t = KETL_GetTemp(type_vector);
    int first = numstatements;
    Emit(OP_STORE_V, t, Ref(x, 0, type_vector));
    Emit(OP_ADD_F, Ref(x), KETL_sref{t.sym, 2, type_float}, Ref(x));
    Emit(OP_GOTO, Jump(1));
    KETL_LockActiveTemps(nullptr);   // as a call locks it
    KETL_sref r = KETL_GetAliasTemp(nullsref, type_vector);
    r.sym->aliased = t.sym;   // as a clobbered alias of that temporary names it
    KETL_RemapLockedTemps(first, numstatements);

    KETL_def *local = statements[first].a.sym;
    ASSERT_NE(local, t.sym);
    EXPECT_STREQ(local->name, "locked_0");
    EXPECT_EQ(local->type, type_float);
    EXPECT_EQ(local->arraysize, 3);
    EXPECT_EQ(local->scope, f);
    EXPECT_TRUE(local->flags & DEFF_USED);
    EXPECT_TRUE(local->flags & DEFF_LOCALSCOPE);
    EXPECT_FALSE(local->flags & DEFF_LENGTHPREFIX);
    EXPECT_EQ(statements[first + 1].b.sym, local);
    EXPECT_EQ(statements[first + 1].b.ofs, 2u);       // the word offset is kept
    EXPECT_EQ(statements[first - 1].a.sym, x);        // outside the range: untouched
    EXPECT_EQ(r.sym->aliased, local);
    EXPECT_STREQ(r.sym->name, "locked_0");
    EXPECT_EQ(tempslocked, 3);
    EXPECT_EQ(tempsinfo[0].locked, 0);
    KETL_OPCodeSetTarget(TARGET_STANDARD, 0);
}

TEST_F(AliasTest, FinalOffsetsFollowTheGlobalsAndAliasesFollowWhatTheyBecame) {
    KETL_GetTemp(type_float);
    KETL_GetTemp(type_vector);
    KETL_sref onret = KETL_GetAliasTemp(nullsref, type_float);
    KETL_sref ontemp = KETL_GetAliasTemp(nullsref, type_float);
    ontemp.sym->aliased = tempsinfo[1].def;
    numpr_globals = 100;
    KETL_FinaliseTemps();
    EXPECT_EQ(tempsinfo[0].def->ofs, 100);
    EXPECT_EQ(tempsinfo[1].def->ofs, 101);
    EXPECT_EQ(numpr_globals, 104);
    EXPECT_EQ(onret.sym->ofs, def_ret.ofs);
    EXPECT_EQ(onret.sym->symbolheader, &def_ret);
    EXPECT_EQ(ontemp.sym->ofs, 101);
    EXPECT_EQ(ontemp.sym->symbolheader, tempsinfo[1].def);
    EXPECT_EQ(allaliases, nullptr);
}

TEST_F(AliasTest, ReachingMaxRegsIsFatal) {
    KETL_GetTemp(type_vector);
    const struct {
        int overlap, locals;
        const char *message;
    } cases[] = {
        {1, 1, "numpr_globals exceeded MAX_REGS of 1000. Increase with eg: -max_regs 2000"},
        {1, 0, "numpr_globals exceeded MAX_REGS - you'll need to use more optimisations"},
    };
    MAX_REGS = 1000;
    for (auto &c : cases) {
        opt_overlaptemps = c.overlap;
        opt_locals_overlapping = c.locals;
        numpr_globals = 997;   // ends exactly at the limit
        ketltest::Outcome o = Run([] { KETL_FinaliseTemps(); });
        EXPECT_TRUE(o.fatal);
        EXPECT_EQ(o.err, std::string("\n************ ERROR ************\n") + c.message + "\n");
    }
    numpr_globals = 996;
    EXPECT_FALSE(Run([] { KETL_FinaliseTemps(); }).fatal);
}

TEST_F(AliasTest, DescriptionsNeedATemporaryOfThisFunctionThatWasWritten) {
    char text[64];
    EXPECT_FALSE(KETL_Temp_Describe(x, text, sizeof(text)));   // not a temporary
    KETL_sref t = KETL_GetTemp(type_float);
    Emit(OP_ADD_F, Ref(x), t, Ref(x));                       // read only
    EXPECT_FALSE(KETL_Temp_Describe(t.sym, text, sizeof(text)));
    tempsinfo[0].lastfunc = nullptr;                          // handed out elsewhere
    Emit(OP_ADD_F, Ref(x), Ref(x), t);
    EXPECT_FALSE(KETL_Temp_Describe(t.sym, text, sizeof(text)));
}

TEST_F(AliasTest, PurgeReleasesThePoolsAndLists) {
    KETL_GetTemp(type_vector);
    KETL_GetAliasTemp(nullsref, type_float);
    KETL_PR_GotoStatement(Emit(OP_GOTO, Jump(0)), "l");
    KETL_PR_SimpleInitStatement(&pr_opcodes[OP_DONE], nullsref, nullsref, nullsref);
    KETL_PurgeTemps();
    EXPECT_EQ(tempsinfo, nullptr);
    EXPECT_EQ(tempsused + tempsmax + num_gotos + max_gotos + numinitstatements + maxinitstatements, 0);
    EXPECT_EQ(pr_gotos, nullptr);
    EXPECT_EQ(initstatements, nullptr);
    EXPECT_EQ(aliases, nullptr);
    EXPECT_EQ(allaliases, nullptr);
}

// The private-locals decision at the end of a body.
class MarshalTest : public ketltest::CodegenTest {
protected:
    void SetUp() override {
        CodegenTest::SetUp();
        f = EnterFunction("f");
        first = numstatements;
    }
    int Marshal(std::string *err = nullptr) {
        ketltest::Outcome o = Run([&] { KETL_Marshal_Locals(first, numstatements); });
        if (err) *err = o.err;
        return f->privatelocals;
    }
    KETL_function *f = nullptr;
    int first = 0;
};

TEST_F(MarshalTest, NoLocalsNeedNoStorage) {
    opt_locals_overlapping = 0;
    EXPECT_EQ(Marshal(), 0);
    EXPECT_EQ(f->firstlocal, nullptr);
}

TEST_F(MarshalTest, WithoutOverlappingLocalsTheyArePrivateAndTheChainMoves) {
    opt_locals_overlapping = 0;
    KETL_def *x = Local(type_float, "x");
    EXPECT_EQ(Marshal(), 1);
    EXPECT_EQ(f->firstlocal, x);
    EXPECT_EQ(pr_func.local_head.nextlocal, nullptr);
    EXPECT_EQ(pr_func.local_tail, &pr_func.local_head);
}

TEST_F(MarshalTest, OverlappingLocalsShareUnlessTheyMustKeepSomething) {
    opt_locals_overlapping = 1;
    KETL_def *x = Local(type_float, "x");
    Emit(OP_STORE_F, KETL_MakeFloatConst(1), Ref(x));
    Emit(OP_STORE_F, Ref(x), Ref(x));
    std::string err;
    EXPECT_EQ(Marshal(&err), 0);
    EXPECT_EQ(err, "");
}

TEST_F(MarshalTest, AnInitialValueOfANonConstantLocalKeepsItsStorage) {
    opt_locals_overlapping = 1;
    KETL_def *x = Local(type_float, "x");
    x->symboldata[0] = 0x3f800000;
    x->line = 4;
    std::string err;
    EXPECT_EQ(Marshal(&err), 1);
    EXPECT_EQ(err, "in function f (line 1),\ntest.qc:4: note: Marshaling non-const initialised x\n");
}

TEST_F(MarshalTest, APossiblyUninitialisedLocalKeepsItsStorage) {
    opt_locals_overlapping = 1;
    KETL_def *x = Local(type_float, "x");
    Emit(OP_STORE_F, Ref(x), Ref(x));
    std::string err;
    EXPECT_EQ(Marshal(&err), 1);
    EXPECT_NE(err.find("Potentially uninitialised variable x"), std::string::npos) << err;
}

TEST_F(MarshalTest, ALocalWhoseAddressIsTakenKeepsItsStorage) {
    const struct {
        int allowuninit, staticlocal, expected;
    } cases[] = {{0, 0, 1}, {1, 0, 1}, {0, 1, 0}, {1, 1, 0}};
    for (auto &c : cases) {
        opt_locals_overlapping = 1;
        flag_allowuninit = c.allowuninit;
        KETL_def *x = KETL_PR_GetDef(type_float, qcva("x%i%i", c.allowuninit, c.staticlocal), pr_scope, 1, 0,
                                     c.staticlocal ? GETDEF_STATIC : 0);
        KETL_FreeDef(x);
        Emit(OP_GLOBALADDRESS, Ref(x), KETL_MakeIntConst(0), Ref(x, 0, type_pointer));
        EXPECT_EQ(Marshal(), c.expected) << c.allowuninit << c.staticlocal;
        KETL_UngenerateStatements(first);
    }
    flag_allowuninit = 0;
}

#if KETL_ASSERTS
// A temporary with no reference left is free for the next hand-out: one
// released too often, or taken up again after its release, would share its
// words with another value.
TEST_F(TempsTest, ATemporaryReleasedTooOftenStopsTheProgram) {
    KETL_sref t = KETL_GetTemp(type_vector);
    KETL_sref y = {t.sym, 1, type_float};   // a word of the group
    KETL_FreeTemp(t);
    EXPECT_DEATH(KETL_FreeTemp(t), "internal check failed");
    EXPECT_DEATH(KETL_FreeTemp(y), "internal check failed");
    EXPECT_DEATH(KETL_UnFreeTemp(t), "internal check failed");
    EXPECT_DEATH(KETL_FreeDef(t.sym), "internal check failed");
}
#endif

}  // namespace
