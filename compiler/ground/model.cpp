// The program tables every compile allocates from the hunk, sized by the
// limits, and the reserved return and parameter definitions.
#include <cstdio>
#include <cstring>

#include "ground.h"

// Chains a growing table starts with: odd, so that integer keys whose low
// bits are all zero (the bit patterns of round floats) still spread.
static const int kFirstBuckets = 4097;

// The small-page heads of the statement table and of what the compile
// allocates after the tables: what a small program (Bastion's size) uses.
// The tables a large program fills only a few hundred kilobytes of (the
// strings, globals, definitions and types of a mod of 100,000 lines) keep
// that much in small pages too: a fresh huge page costs as much as a few
// hundred small ones.
static const size_t kCodeHead = 512 * 1024, kGeneralHead = 512 * 1024, kListHead = 512 * 1024;

// Allocates a zero-filled hash table with its chain heads from the hunk.
static void KETL_NewTable(HashTable *table, int buckets) {
    Hash_InitTable(table, buckets, ketlHunkAlloc(sizeof(HashBucket *) * (size_t)buckets));
}

// Allocates the per-compile tables and empties the program record and the
// extra parameter definitions.
void KETL_AllocTables(void) {
    strings = (char *)ketlHunkAllocTable((size_t)MAX_STRINGS, kListHead);
    strofs = 2;
    // The statements' head holds the whole code of a small program.
    statements = (KETL_statement *)ketlHunkAllocTable(sizeof(KETL_statement) * (size_t)MAX_STATEMENTS, kCodeHead);
    numstatements = 0;
    functions = (KETL_function *)ketlHunkAllocTable(sizeof(KETL_function) * (size_t)MAX_FUNCTIONS);
    numfunctions = 0;
    ketl_pr_globals = (uint32_t *)ketlHunkAllocTable(sizeof(uint32_t) * ((size_t)MAX_LOCALS + MAX_REGS + MAX_TEMPS), kListHead);
    numpr_globals = 0;
    ketl_globals = (KETL_ddef32 *)ketlHunkAllocTable(sizeof(KETL_ddef32) * (size_t)MAX_GLOBALS, kListHead);
    numglobaldefs = 0;
    fields = (KETL_ddef32 *)ketlHunkAllocTable(sizeof(KETL_ddef32) * (size_t)(MAX_FIELDS > 0 ? MAX_FIELDS : 1));
    numfielddefs = 0;
    precache_sound = (KETL_precache *)ketlHunkAllocTable(sizeof(KETL_precache) * MAX_PRECACHE);
    precache_model = (KETL_precache *)ketlHunkAllocTable(sizeof(KETL_precache) * MAX_PRECACHE);
    precache_texture = (KETL_precache *)ketlHunkAllocTable(sizeof(KETL_precache) * MAX_PRECACHE);
    precache_file = (KETL_precache *)ketlHunkAllocTable(sizeof(KETL_precache) * MAX_PRECACHE);
    numsounds = nummodels = numtextures = numfiles = 0;
    ketl_typeinfo = (KETL_type *)ketlHunkAllocTable(sizeof(KETL_type) * (size_t)maxtypeinfos, kListHead);
    numtypeinfos = 0;
    // What the compile allocates next (definitions, names, parked bodies) is
    // a region of its own.
    ketlHunkStartRegion(kGeneralHead);

    // The symbol and constant tables start small and grow up to the size the
    // limits give them, so that a program touches only the chains it needs.
    KETL_NewTable(&typedeftable, 1024);
    Hash_InitGrowingTable(&globalstable, kFirstBuckets, MAX_REGS / 2);
    KETL_NewTable(&localstable, 128);
    Hash_InitGrowingTable(&floatconstdefstable, kFirstBuckets, MAX_REGS / 2 + 1);
    Hash_InitGrowingTable(&stringconstdefstable, kFirstBuckets, MAX_REGS / 2);
    KETL_NewTable(&stringconstdefstable_trans, 1000);

    memset(&pr, 0, sizeof(pr));
    pr.def_tail = &pr.def_head;
    pr_func.local_head = KETL_def{};
    pr_func.local_tail = &pr_func.local_head;
    memset(extra_parms, 0, sizeof(extra_parms));
}

// Rebuilds the return and parameter definitions at their fixed words.
void KETL_MakeReservedDefs(void) {
    memset(&def_ret, 0, sizeof(def_ret));
    def_ret.name = "return";
    def_ret.ofs = 1;
    def_ret.symbolsize = 3;
    def_ret.symbolheader = &def_ret;
    for (int i = 0; i < 8; i++) {
        KETL_def *d = &def_parms[i];
        memset(d, 0, sizeof(*d));
        char name[16];
        snprintf(name, sizeof(name), "parm%i", i);
        d->name = ketlHunkStrdup(name);
        d->ofs = 4 + 3 * i;
        d->symbolsize = 3;
        d->symbolheader = d;
    }
}

