// Chained hash tables: key functions, exact and case-insensitive lookups,
// newest-first chains, removal, integer keys and enumeration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ground.h"

namespace {

// Checks a chained hash table by adding entries under string or integer keys, looking them up,
// removing them and walking what is left. The table links buckets that the caller provides, so
// this fixture supplies the chain heads, a pool of buckets and three ints whose addresses serve as
// data. A lookup returns the data pointer, which is also the cursor for asking for the next entry
// of that key. Contents() flattens a walk into a vector so that order can be compared as well. The
// last tests run growing tables under a fixture that manages the compile hunk instead.
class HashTest : public ::testing::Test {
protected:
    void SetUp() override {
        Hash_InitTable(&table, 16, heads);
        // pHash_Get is global and decides which lookup mode Hash_Remove follows. Several tests
        // overwrite it, so TearDown must put it back or the choice would leak into later tests.
        savedGet = pHash_Get;
    }
    void TearDown() override { pHash_Get = savedGet; }
    // Each entry needs its own bucket, because the chain link is stored inside it. A test can take
    // at most 32; GoogleTest builds a new fixture per test, so the count starts at 0 again.
    HashBucket *Bucket() { return &buckets[used++]; }
    // Every entry's data, chain by chain.
    std::vector<void *> Contents() {
        std::vector<void *> out;
        Hash_Enumerate(&table, [](void *ctx, void *data) {
            static_cast<std::vector<void *> *>(ctx)->push_back(data);
        }, &out);
        return out;
    }

    HashBucket *heads[16] = {};
    HashBucket buckets[32] = {};
    int used = 0;
    HashTable table{};
    void *(*savedGet)(HashTable *, const char *) = nullptr;
    int d1 = 1, d2 = 2, d3 = 3;
};

// For short keys each step multiplies the key so far by 9 and adds the next byte: "ab" is 97 * 9 +
// 98 = 971, and "abc" is 971 * 9 + 99 = 8838, which leaves 652 modulo 4093. "ABC" reaches 5926 and
// leaves 1833, but folded to lower case it gives 652 too.
TEST(HashKey, MatchesTheDocumentedMixing) {
    struct Case { const char *key; unsigned int exact, insensitive; } cases[] = {
        {"", 0, 0},
        {"ab", 971, 971},
        {"\xff", 2303, 2303},                // bytes are signed: adds -1
        {"self_function_name", 665, 665},    // long enough for the >> 28 term
        {"ABC", 1833, 652},
        {"abc", 652, 652},
        {"MixedCase_Name", 3731, 1857},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Hash_Key(c.key, 4093), c.exact) << c.key;
        EXPECT_EQ(Hash_KeyInsensitive(c.key, 4093), c.insensitive) << c.key;
    }
    // -1 wraps to 4294967295, whose low 16 bits are 65535; an unsigned byte would give 255.
    EXPECT_EQ(Hash_Key("\xff", 65536), 65535u);
}

TEST_F(HashTest, AddReturnsTheCallersBucketFilledIn) {
    HashBucket *b = Bucket();
    EXPECT_EQ(Hash_Add(&table, "think", &d1, b), b);
    EXPECT_EQ(b->data, &d1);
    EXPECT_STREQ(b->key.string, "think");
    EXPECT_EQ(heads[Hash_Key("think", 16)], b);
}

// "Foo" hashes to 6780 and "foo" to 9372, both 12 modulo 16. They share a chain, so the key
// comparison, not the chain, has to keep them apart.
TEST_F(HashTest, CaseSensitiveKeysAreDistinct) {
    Hash_Add(&table, "Foo", &d1, Bucket());
    Hash_Add(&table, "foo", &d2, Bucket());
    EXPECT_EQ(Hash_Get(&table, "Foo"), &d1);
    EXPECT_EQ(Hash_Get(&table, "foo"), &d2);
    EXPECT_EQ(Hash_Get(&table, "FOO"), nullptr);
    EXPECT_EQ(Hash_Get(&table, "fo"), nullptr);
}

TEST_F(HashTest, CaseInsensitiveKeysShareAChainAndTheNewestWins) {
    Hash_AddInsensitive(&table, "Foo", &d1, Bucket());
    Hash_AddInsensitive(&table, "foo", &d2, Bucket());
    EXPECT_EQ(heads[Hash_KeyInsensitive("FOO", 16)]->next->data, &d1);
    EXPECT_EQ(Hash_GetInsensitive(&table, "FOO"), &d2);
    EXPECT_EQ(Hash_GetNextInsensitive(&table, "FOO", &d2), &d1);
    EXPECT_EQ(Hash_GetNextInsensitive(&table, "fOo", &d1), nullptr);
    EXPECT_EQ(Hash_GetInsensitive(&table, "FOOD"), nullptr);
    EXPECT_EQ(Hash_GetInsensitiveBucket(&table, "FOO")->data, &d2);
    EXPECT_EQ(Hash_GetInsensitiveBucket(&table, "bar"), nullptr);
}

TEST_F(HashTest, SameKeyTwiceWalksNewestToOldest) {
    Hash_Add(&table, "x", &d1, Bucket());
    Hash_Add(&table, "x", &d2, Bucket());
    EXPECT_EQ(Hash_Get(&table, "x"), &d2);
    EXPECT_EQ(Hash_GetNext(&table, "x", &d2), &d1);
    EXPECT_EQ(Hash_GetNext(&table, "x", &d1), nullptr);
    EXPECT_EQ(Hash_GetNext(&table, "x", &d3), nullptr);   // no entry holds it
}

TEST_F(HashTest, GetNextSkipsOtherKeysOfTheSameChain) {
    // With one chain every key collides.
    HashBucket *one[1] = {};
    // The table now uses a local array, which is fine because TearDown does not touch the table.
    // After the three adds the chain reads a/d2, b/d3, a/d1.
    Hash_InitTable(&table, 1, one);
    Hash_Add(&table, "a", &d1, Bucket());
    Hash_Add(&table, "b", &d3, Bucket());
    Hash_Add(&table, "a", &d2, Bucket());
    EXPECT_EQ(Hash_Get(&table, "b"), &d3);
    EXPECT_EQ(Hash_GetNext(&table, "a", &d2), &d1);
    // Starting from an entry of another key still finds the next "a".
    EXPECT_EQ(Hash_GetNext(&table, "a", &d3), &d1);
}

TEST_F(HashTest, RemoveDataUnlinksOnlyTheMatchingEntry) {
    Hash_Add(&table, "x", &d1, Bucket());
    Hash_Add(&table, "x", &d2, Bucket());
    Hash_RemoveData(&table, "x", &d1);
    EXPECT_EQ(Hash_Get(&table, "x"), &d2);
    EXPECT_EQ(Hash_GetNext(&table, "x", &d2), nullptr);
    // "X" is 88 and "x" is 120, both 8 modulo 16, so this reaches the right chain with the right
    // data, and the key's case alone must stop the removal.
    Hash_RemoveData(&table, "X", &d2);                    // exact mode: other key
    EXPECT_EQ(Hash_Get(&table, "x"), &d2);
    // The entry was added in exact mode; it is still found here because "x" is already lower case,
    // so both hash functions pick the same chain.
    Hash_RemoveDataInsensitive(&table, "X", &d2);
    EXPECT_EQ(Hash_Get(&table, "x"), nullptr);
}

TEST_F(HashTest, RemoveOfAMissingKeyLeavesTheTableUnchanged) {
    pHash_Get = Hash_Get;
    Hash_Remove(&table, "nothing");                       // empty chain
    Hash_Add(&table, "a", &d1, Bucket());
    Hash_Add(&table, "b", &d2, Bucket());
    std::vector<void *> before = Contents();
    Hash_Remove(&table, "c");
    // Unlike "c", whose chain is empty, "A" (65) lands on chain 1 together with "a" (97).
    Hash_Remove(&table, "A");
    EXPECT_EQ(Contents(), before);
    Hash_Remove(&table, "a");
    EXPECT_EQ(Hash_Get(&table, "a"), nullptr);
    EXPECT_EQ(Hash_Get(&table, "b"), &d2);
}

TEST_F(HashTest, RemoveFollowsTheCaseInsensitiveMode) {
    pHash_Get = Hash_GetInsensitive;
    Hash_AddInsensitive(&table, "Foo", &d1, Bucket());
    Hash_AddInsensitive(&table, "bar", &d2, Bucket());
    Hash_Remove(&table, "FOO");
    EXPECT_EQ(Hash_GetInsensitive(&table, "foo"), nullptr);
    EXPECT_EQ(Hash_GetInsensitive(&table, "BAR"), &d2);
}

TEST_F(HashTest, RemoveTakesTheNewestOfEqualKeys) {
    pHash_Get = Hash_Get;
    Hash_Add(&table, "x", &d1, Bucket());
    Hash_Add(&table, "x", &d2, Bucket());
    Hash_Remove(&table, "x");
    EXPECT_EQ(Hash_Get(&table, "x"), &d1);
}

TEST_F(HashTest, IntegerKeys) {
    Hash_AddKey(&table, 5, &d1, Bucket());
    Hash_AddKey(&table, 21, &d2, Bucket());               // same chain as 5
    Hash_AddKey(&table, 5, &d3, Bucket());
    EXPECT_EQ(Hash_GetKey(&table, 5), &d3);
    EXPECT_EQ(Hash_GetKey(&table, 21), &d2);
    // 37 is 5 modulo 16 as well, so the miss is decided by comparing keys on a filled chain.
    EXPECT_EQ(Hash_GetKey(&table, 37), nullptr);
    EXPECT_EQ(Hash_GetNextKey(&table, 5, &d3), &d1);
    EXPECT_EQ(Hash_GetNextKey(&table, 5, &d1), nullptr);
    EXPECT_EQ(Hash_GetNextKey(&table, 5, &d2), &d1);

    Hash_RemoveDataKey(&table, 5, &d1);
    EXPECT_EQ(Hash_GetNextKey(&table, 5, &d3), nullptr);
    Hash_RemoveKey(&table, 5);
    EXPECT_EQ(Hash_GetKey(&table, 5), nullptr);
    EXPECT_EQ(Hash_GetKey(&table, 21), &d2);
    Hash_RemoveKey(&table, 99);                           // missing: no change
    EXPECT_EQ(Hash_GetKey(&table, 21), &d2);
}

TEST_F(HashTest, EnumerateVisitsChainsInOrderAndAllowsUnlinking) {
    HashBucket *one[4] = {};
    Hash_InitTable(&table, 4, one);
    Hash_AddKey(&table, 2, &d1, Bucket());
    Hash_AddKey(&table, 0, &d2, Bucket());
    Hash_AddKey(&table, 6, &d3, Bucket());                // chain 2, ahead of d1
    EXPECT_EQ(Contents(), (std::vector<void *>{&d2, &d3, &d1}));
    // The index counts entries in walking order from 0 and is no chain number: index 2 is d1, the
    // third entry visited.
    EXPECT_EQ(Hash_GetIdx(&table, 0), &d2);
    EXPECT_EQ(Hash_GetIdx(&table, 2), &d1);
    EXPECT_EQ(Hash_GetIdx(&table, 3), nullptr);

    struct Ctx { HashTable *t; int visits; } ctx{&table, 0};
    int r = Hash_Enumerate(&table, [](void *c, void *data) {
        Ctx *x = static_cast<Ctx *>(c);
        x->visits++;
        // At d3 the callback unlinks key 6, the entry being visited, and the walk must still reach
        // d1 behind it, hence three visits. For the other two values it asks for key 99, which is
        // missing and changes nothing.
        Hash_RemoveKey(x->t, *static_cast<int *>(data) == 3 ? 6 : 99);
    }, &ctx);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(ctx.visits, 3);
    EXPECT_EQ(Contents(), (std::vector<void *>{&d2, &d1}));
}

TEST_F(HashTest, RemoveBucketUnlinksThatVeryEntry) {
    HashBucket *older = Bucket(), *newer = Bucket();
    Hash_Add(&table, "x", &d1, older);
    Hash_Add(&table, "x", &d2, newer);
    Hash_RemoveBucket(&table, "x", older);
    EXPECT_EQ(Hash_Get(&table, "x"), &d2);
    EXPECT_EQ(Hash_GetNext(&table, "x", &d2), nullptr);
    HashBucket *ins = Bucket();
    Hash_AddInsensitive(&table, "MixedCase_Name", &d3, ins);
    // With 16 chains the exact hash of this name gives chain 14 and the case-insensitive one chain
    // 4, where the entry was put. Looking on the exact chain alone would miss it.
    Hash_RemoveBucket(&table, "MixedCase_Name", ins);
    EXPECT_EQ(Hash_GetInsensitive(&table, "mixedcase_name"), nullptr);
}

// A growing table doubles its chains while it holds more entries than
// chains; every lookup must find what a fixed table finds, for each kind
// of key, including the newest-first order of equal keys.
class HashGrowingTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedsize = ketl_hunkblocksize;
        ketl_hunkblocksize = 1 << 16;
    }
    void TearDown() override {
        ketlClearHunk();
        ketl_hunkblocksize = savedsize;
    }
    size_t savedsize = 0;
};

TEST_F(HashGrowingTest, LookupsAgreeWithAFixedTableThroughGrowth) {
    enum { EXACT, INSENSITIVE, INTEGER };
    for (int kind : {EXACT, INSENSITIVE, INTEGER}) {
        HashTable grown{}, fixed{};
        HashBucket *fixedheads[7] = {};
        Hash_InitGrowingTable(&grown, 3, 48);
        Hash_InitTable(&fixed, 7, fixedheads);
        // One half per table, as a bucket cannot be linked into two tables at once. The vector is
        // sized up front, so bucket addresses stay put.
        std::vector<HashBucket> buckets(2 * 90);
        std::vector<std::string> names;
        int data[90];
        for (int i = 0; i < 90; i++) names.push_back((i % 2 ? "Key" : "key") + std::to_string(i % 25));
        auto add = [&](HashTable *t, int i, HashBucket *b) {
            if (kind == EXACT) Hash_Add(t, names[i].c_str(), &data[i], b);
            if (kind == INSENSITIVE) Hash_AddInsensitive(t, names[i].c_str(), &data[i], b);
            // Multiples of 1 << 20 collide heavily: with 3, 6, 12, 24 or 48 chains they fall on
            // just three of them, so each doubling has to keep the order within long chains.
            if (kind == INTEGER) Hash_AddKey(t, (unsigned int)(i % 25) << 20, &data[i], b);
        };
        // Every entry of a key, newest first, as the table walks them.
        auto walk = [&](HashTable *t, int i) {
            std::vector<void *> out;
            const char *n = names[i].c_str();
            unsigned int key = (unsigned int)(i % 25) << 20;
            void *d = kind == EXACT ? Hash_Get(t, n) : kind == INSENSITIVE ? Hash_GetInsensitive(t, n) : Hash_GetKey(t, key);
            for (; d; d = kind == EXACT ? Hash_GetNext(t, n, d)
                           : kind == INSENSITIVE ? Hash_GetNextInsensitive(t, n, d) : Hash_GetNextKey(t, key, d))
                out.push_back(d);
            return out;
        };
        for (int i = 0; i < 90; i++) {
            add(&grown, i, &buckets[i]);
            add(&fixed, i, &buckets[90 + i]);
        }
        // Above 3 entries the table goes to 6 chains, above 6 to 12, above 12 to 24 and above 24
        // to 48. The 90 entries exceed 48 too, but the limit passed at creation holds.
        EXPECT_EQ(grown.numbuckets, 48) << kind;   // 3, 6, 12, 24, 48 and no further
        for (int i = 0; i < 90; i++) EXPECT_EQ(walk(&grown, i), walk(&fixed, i)) << kind << " " << names[i];
        // Entries 0, 25, 50 and 75 share number 0 but alternate between "key0" and "Key0", so
        // exact mode finds two of them and the other kinds find four.
        EXPECT_EQ(walk(&grown, 0).size(), kind == EXACT ? 2u : 4u) << kind;
    }
}

TEST_F(HashGrowingTest, KeysOfTwoKindsStopTheGrowth) {
    HashTable t{};
    Hash_InitGrowingTable(&t, 2, 64);
    HashBucket b[8];
    int d[8];
    const char *names[8] = {"a", "B", "c", "d", "e", "f", "g", "h"};
    Hash_Add(&t, names[0], &d[0], &b[0]);
    // The second kind arrives while the table holds two entries on two chains, before a third
    // would make it double. An exact and a case-insensitive hash can place the same key on
    // different chains.
    Hash_AddInsensitive(&t, names[1], &d[1], &b[1]);
    for (int i = 2; i < 8; i++) Hash_Add(&t, names[i], &d[i], &b[i]);
    // Eight entries of one kind would have taken it to 8 chains.
    EXPECT_EQ(t.numbuckets, 2);
    EXPECT_EQ(Hash_Get(&t, "a"), &d[0]);
    EXPECT_EQ(Hash_GetInsensitive(&t, "b"), &d[1]);
    EXPECT_EQ(Hash_Get(&t, "h"), &d[7]);
}

TEST_F(HashGrowingTest, ALimitBelowTheFirstSizeIsTheSize) {
    HashTable t{};
    Hash_InitGrowingTable(&t, 4097, 50);
    EXPECT_EQ(t.numbuckets, 50);
    HashBucket b[200];
    int d[200];
    for (int i = 0; i < 200; i++) Hash_AddKey(&t, (unsigned int)i, &d[i], &b[i]);
    EXPECT_EQ(t.numbuckets, 50);
    EXPECT_EQ(Hash_GetKey(&t, 199), &d[199]);
}

}  // namespace
