// Chained hash tables with caller-supplied buckets, keyed by strings (exact
// or ASCII case-insensitive) or by unsigned integers.
#include <cstring>

#include "ground.h"

// Exact key comparison; the first characters are compared before the rest.
static inline bool KeyEquals(const char *a, const char *b) {
    return a[0] == b[0] && !strcmp(a, b);
}

// Key comparison without regard to ASCII case.
static bool KeyEqualsInsensitive(const char *a, const char *b) {
    if (KETL_AsciiLower((unsigned char)a[0]) != KETL_AsciiLower((unsigned char)b[0]))
        return false;
    for (;; a++, b++) {
        int ca = KETL_AsciiLower((unsigned char)*a), cb = KETL_AsciiLower((unsigned char)*b);
        if (ca != cb)
            return false;
        if (!ca)
            return true;
    }
}

// Unlinks the first entry of the chain for which match(entry) holds.
template <typename Match>
static void UnlinkFirst(HashBucket **link, Match match) {
    for (; *link; link = &(*link)->next) {
        if (match(*link)) {
            *link = (*link)->next;
            return;
        }
    }
}

namespace {

enum { KEY_EXACT = 1, KEY_INSENSITIVE, KEY_INTEGER };

// The reciprocal that turns a remainder by n into two multiplications.
uint64_t Divisor(unsigned int n) {
    return n ? UINT64_MAX / n + 1 : 0;
}

// The chain of a full hash: hash modulo the chain count, computed from the
// table's reciprocal (exact for every 32-bit hash and count).
inline unsigned int ChainOf(const HashTable *table, unsigned int hash) {
    uint64_t low = table->divisor * hash;
    return (unsigned int)(((unsigned __int128)low * (unsigned int)table->numbuckets) >> 64);
}

inline HashBucket *Head(const HashTable *table, unsigned int hash) {
    return table->bucket[ChainOf(table, hash)];
}

}  // namespace

// Sets up a table over the caller's zero-filled array of chain heads.
void Hash_InitTable(HashTable *table, int numbuckets, void *heads) {
    table->numbuckets = numbuckets;
    table->bucket = (HashBucket **)heads;
    table->divisor = Divisor((unsigned int)numbuckets);
    table->limit = table->entries = table->keykind = 0;
}

void Hash_InitGrowingTable(HashTable *table, int buckets, int limit) {
    if (limit < 1) limit = 1;
    if (buckets > limit) buckets = limit;
    if (buckets < 1) buckets = 1;
    Hash_InitTable(table, buckets, ketlHunkAlloc(sizeof(HashBucket *) * (size_t)buckets));
    table->limit = limit;
}

namespace {

// The full hash of an entry added by a key of this kind.
unsigned int FullKeyOf(const HashBucket *b, int kind) {
    if (kind == KEY_EXACT) return Hash_FullKey(b->key.string);
    if (kind == KEY_INSENSITIVE) return Hash_FullKeyInsensitive(b->key.string);
    return b->key.value;
}

// Doubles the chains. Chain j of the new table takes only entries of the
// old chain j modulo the old count, and keeps their order, so every lookup
// finds what it found before.
void Grow(HashTable *table) {
    unsigned int old = (unsigned int)table->numbuckets, size = old * 2;
    HashBucket **oldheads = table->bucket;
    HashBucket **heads = (HashBucket **)ketlHunkAlloc(sizeof(HashBucket *) * (size_t)size);
    table->bucket = heads;
    table->numbuckets = (int)size;
    table->divisor = Divisor(size);
    for (unsigned int i = 0; i < old; i++) {
        // The chain reversed, so that pushing from its old tail keeps the order.
        HashBucket *reversed = nullptr;
        for (HashBucket *b = oldheads[i], *next; b; b = next) {
            next = b->next;
            b->next = reversed;
            reversed = b;
        }
        for (HashBucket *b = reversed, *next; b; b = next) {
            next = b->next;
            unsigned int k = ChainOf(table, FullKeyOf(b, table->keykind));
            b->next = heads[k];
            heads[k] = b;
        }
    }
}

// Counts an entry about to be added by a key of this kind, growing the
// table first when it is due.
inline void Added(HashTable *table, int kind) {
    if (!table->limit) return;
    if (!table->keykind) table->keykind = kind;
    if (table->keykind != kind) table->keykind = -1;
    table->entries++;
    if (table->keykind > 0 && table->entries > table->numbuckets && table->numbuckets <= table->limit / 2)
        Grow(table);
}

// Pushes the caller's bucket at the head of the chain of its key's full hash.
inline HashBucket *Push(HashTable *table, unsigned int hash, void *data, HashBucket *bucket) {
    HashBucket **head = &table->bucket[ChainOf(table, hash)];
    bucket->data = data;
    bucket->next = *head;
    *head = bucket;
    return bucket;
}

// The newest entry after `b` (inclusive) whose key equals name exactly.
inline HashBucket *FindExact(HashBucket *b, const char *name) {
    for (; b; b = b->next)
        if (KeyEquals(b->key.string, name))
            return b;
    return nullptr;
}

inline HashBucket *FindInsensitive(HashBucket *b, const char *name) {
    for (; b; b = b->next)
        if (KeyEqualsInsensitive(b->key.string, name))
            return b;
    return nullptr;
}

// The entry holding old in the chain from b, or null.
inline HashBucket *FindData(HashBucket *b, void *old) {
    while (b && b->data != old)
        b = b->next;
    return b;
}

}  // namespace

// The full hash of a string key.
unsigned int Hash_FullKey(const char *name) {
    uint32_t key = 0;
    for (; *name; name++)
        key = Hash_KeyStep(key, *name);
    return key;
}

// The full hash of a string key, hashed as its lower-case form.
unsigned int Hash_FullKeyInsensitive(const char *name) {
    uint32_t key = 0;
    for (; *name; name++) {
        char c = *name;
        if (c >= 'A' && c <= 'Z')
            c = (char)(c + 32);
        key = Hash_KeyStep(key, c);
    }
    return key;
}

// Chain index of a string key.
unsigned int Hash_Key(const char *name, unsigned int modulus) {
    return Hash_FullKey(name) % modulus;
}

// Chain index of a string key, hashed as its lower-case form.
unsigned int Hash_KeyInsensitive(const char *name, unsigned int modulus) {
    return Hash_FullKeyInsensitive(name) % modulus;
}

// Data of the newest entry whose key equals name exactly, or null.
void *Hash_Get(HashTable *table, const char *name) {
    unsigned int hash = Hash_FullKey(name);
    HashBucket *b = FindExact(Head(table, hash), name);
    return b ? b->data : nullptr;
}

// Data of the newest entry whose key equals name in any ASCII case, or null.
void *Hash_GetInsensitive(HashTable *table, const char *name) {
    unsigned int hash = Hash_FullKeyInsensitive(name);
    HashBucket *b = FindInsensitive(Head(table, hash), name);
    return b ? b->data : nullptr;
}

// Data of the next older entry with the same key after the one holding old.
void *Hash_GetNext(HashTable *table, const char *name, void *old) {
    unsigned int hash = Hash_FullKey(name);
    HashBucket *b = FindData(Head(table, hash), old);
    if (!b)
        return nullptr;
    b = FindExact(b->next, name);
    return b ? b->data : nullptr;
}

// Case-insensitive twin of Hash_GetNext.
void *Hash_GetNextInsensitive(HashTable *table, const char *name, void *old) {
    unsigned int hash = Hash_FullKeyInsensitive(name);
    HashBucket *b = FindData(Head(table, hash), old);
    if (!b)
        return nullptr;
    b = FindInsensitive(b->next, name);
    return b ? b->data : nullptr;
}

// Pushes the caller's bucket at the head of the key's chain.
HashBucket *Hash_Add(HashTable *table, const char *name, void *data, HashBucket *bucket) {
    Added(table, KEY_EXACT);
    bucket->key.string = name;
    return Push(table, Hash_FullKey(name), data, bucket);
}

// Pushes the caller's bucket at the head of the key's case-insensitive chain.
HashBucket *Hash_AddInsensitive(HashTable *table, const char *name, void *data, HashBucket *bucket) {
    Added(table, KEY_INSENSITIVE);
    bucket->key.string = name;
    return Push(table, Hash_FullKeyInsensitive(name), data, bucket);
}

// Unlinks the first entry with this key and this data.
void Hash_RemoveData(HashTable *table, const char *name, void *data) {
    unsigned int hash = Hash_FullKey(name);
    UnlinkFirst(&table->bucket[ChainOf(table, hash)], [&](HashBucket *b) {
        return b->data == data && KeyEquals(b->key.string, name);
    });
}

// Case-insensitive twin of Hash_RemoveData.
void Hash_RemoveDataInsensitive(HashTable *table, const char *name, void *data) {
    unsigned int hash = Hash_FullKeyInsensitive(name);
    UnlinkFirst(&table->bucket[ChainOf(table, hash)], [&](HashBucket *b) {
        return b->data == data && KeyEqualsInsensitive(b->key.string, name);
    });
}

// Unlinks the newest entry with this key, in the mode the symbol lookups use.
void Hash_Remove(HashTable *table, const char *name) {
    if (pHash_Get == Hash_GetInsensitive) {
        unsigned int hash = Hash_FullKeyInsensitive(name);
        UnlinkFirst(&table->bucket[ChainOf(table, hash)],
                    [&](HashBucket *b) { return KeyEqualsInsensitive(b->key.string, name); });
    } else {
        unsigned int hash = Hash_FullKey(name);
        UnlinkFirst(&table->bucket[ChainOf(table, hash)],
                    [&](HashBucket *b) { return KeyEquals(b->key.string, name); });
    }
}

// Pushes an entry with an integer key.
HashBucket *Hash_AddKey(HashTable *table, unsigned int key, void *data, HashBucket *bucket) {
    Added(table, KEY_INTEGER);
    bucket->key.value = key;
    return Push(table, key, data, bucket);
}

// Data of the newest entry with this integer key, or null.
void *Hash_GetKey(HashTable *table, unsigned int key) {
    for (HashBucket *b = Head(table, key); b; b = b->next)
        if (b->key.value == key)
            return b->data;
    return nullptr;
}

// Data of the next older entry with this integer key after the one holding old.
void *Hash_GetNextKey(HashTable *table, unsigned int key, void *old) {
    HashBucket *b = FindData(Head(table, key), old);
    if (!b)
        return nullptr;
    for (b = b->next; b; b = b->next)
        if (b->key.value == key)
            return b->data;
    return nullptr;
}

// Calls back with every entry's data, chain by chain; the callback may unlink
// the entry it is given.
int Hash_Enumerate(HashTable *table, void (*callback)(void *ctx, void *data), void *ctx) {
    for (int i = 0; i < table->numbuckets; i++) {
        for (HashBucket *b = table->bucket[i], *next; b; b = next) {
            next = b->next;
            callback(ctx, b->data);
        }
    }
    return 0;
}

// Data of the idx-th entry counting chain by chain from the first, or null.
void *Hash_GetIdx(HashTable *table, unsigned int idx) {
    for (int i = 0; i < table->numbuckets; i++)
        for (HashBucket *b = table->bucket[i]; b; b = b->next)
            if (idx-- == 0)
                return b->data;
    return nullptr;
}

// The newest entry itself (not its data) for a case-insensitive key.
HashBucket *Hash_GetInsensitiveBucket(HashTable *table, const char *name) {
    unsigned int hash = Hash_FullKeyInsensitive(name);
    return FindInsensitive(Head(table, hash), name);
}

// Unlinks this very entry from the key's chain (exact chain first, then the
// case-insensitive one, so entries added either way can be removed).
void Hash_RemoveBucket(HashTable *table, const char *name, HashBucket *bucket) {
    unsigned int chains[2] = {ChainOf(table, Hash_FullKey(name)), ChainOf(table, Hash_FullKeyInsensitive(name))};
    for (unsigned int k : chains) {
        for (HashBucket **link = &table->bucket[k]; *link; link = &(*link)->next) {
            if (*link == bucket) {
                *link = bucket->next;
                return;
            }
        }
    }
}

// Unlinks the newest entry with this integer key.
void Hash_RemoveKey(HashTable *table, unsigned int key) {
    UnlinkFirst(&table->bucket[ChainOf(table, key)],
                [&](HashBucket *b) { return b->key.value == key; });
}

// Unlinks the newest entry with this integer key and this data.
void Hash_RemoveDataKey(HashTable *table, unsigned int key, void *data) {
    UnlinkFirst(&table->bucket[ChainOf(table, key)],
                [&](HashBucket *b) { return b->key.value == key && b->data == data; });
}

namespace {

// Whether the symbol lookups ignore case (KETL_UseInsensitiveHashes).
inline bool SymbolsInsensitive(void) {
    return pHash_Get == Hash_GetInsensitive;
}

}  // namespace

// The full hash of a name in the mode the symbol lookups use.
unsigned int Hash_SymbolKey(const char *name) {
    return SymbolsInsensitive() ? Hash_FullKeyInsensitive(name) : Hash_FullKey(name);
}

// pHash_Get with the name's Hash_SymbolKey given.
void *Hash_SymbolGet(HashTable *table, const char *name, unsigned int hash) {
    HashBucket *b = SymbolsInsensitive() ? FindInsensitive(Head(table, hash), name)
                                       : FindExact(Head(table, hash), name);
    return b ? b->data : nullptr;
}

// pHash_GetNext with the name's Hash_SymbolKey given.
void *Hash_SymbolGetNext(HashTable *table, const char *name, unsigned int hash, void *old) {
    HashBucket *b = FindData(Head(table, hash), old);
    if (!b)
        return nullptr;
    b = SymbolsInsensitive() ? FindInsensitive(b->next, name) : FindExact(b->next, name);
    return b ? b->data : nullptr;
}

// Points the symbol lookups at the exact-case functions.
void KETL_UseExactHashes(void) {
    pHash_Get = Hash_Get;
    pHash_GetNext = Hash_GetNext;
    pHash_Add = Hash_Add;
    pHash_RemoveData = Hash_RemoveData;
}

// Points the symbol lookups at the functions that ignore ASCII case.
void KETL_UseInsensitiveHashes(void) {
    pHash_Get = Hash_GetInsensitive;
    pHash_GetNext = Hash_GetNextInsensitive;
    pHash_Add = Hash_AddInsensitive;
    pHash_RemoveData = Hash_RemoveDataInsensitive;
}
