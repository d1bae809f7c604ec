// Compile hunk: a bump allocator over a chain of large heap blocks that is
// released only as a whole when the compile ends.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ground.h"

namespace {

const uintptr_t kHugePage = 2u * 1024 * 1024;

// Gives the system advice on the pages of [start, start + size): for huge
// pages only the whole huge pages inside, for small ones every huge page the
// range touches. Advice the system does not take changes nothing.
void AdvisePages(void *start, size_t size, bool huge) {
    uintptr_t first = (uintptr_t)start, end = first + size;
    if (huge) {
        first = (first + kHugePage - 1) & ~(kHugePage - 1);
        end &= ~(kHugePage - 1);
    } else {
        first &= ~(kHugePage - 1);
        end = (end + kHugePage - 1) & ~(kHugePage - 1);
    }
#if defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
    if (end > first) madvise((void *)first, end - first, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
#endif
}

// Small pages for the head of [start, start + size), huge ones behind it:
// the head ends at the huge page boundary that leaves it at least `head`
// less a page (exactly `head` for a region placed by RegionStart).
void AdviseRegion(void *start, size_t size, size_t head) {
    uintptr_t from = (uintptr_t)start, end = from + size;
    uintptr_t headend = (from + head - 4096 + kHugePage - 1) & ~(kHugePage - 1);
    if (end > headend) AdvisePages((void *)headend, end - headend, true);
    AdvisePages(start, (end < headend ? end : headend) - from, false);
}

// Where in [from, end) a region best starts: `head` bytes before a huge page
// boundary, so that its small head ends where its huge pages begin, in a
// huge page of its own (what lies before it, the tail of another region,
// keeps its huge pages). The bytes skipped are never touched. Without room
// for that, at from.
unsigned char *RegionStart(unsigned char *from, unsigned char *end, size_t size, size_t head) {
    uintptr_t at = (((uintptr_t)from + kHugePage - 1) & ~(kHugePage - 1)) + kHugePage - head;
    if (at - (uintptr_t)from > (uintptr_t)(end - from) || size > (uintptr_t)end - at) return from;
    return (unsigned char *)at;
}

// The chunk definition records are taken from: [free, end). The first
// chunk of a compile is small, so that a small program's records and what
// follows them lie close together.
unsigned char *defchunkfree, *defchunkend;
const size_t kFirstDefChunk = 64 * 1024, kDefChunk = 1024 * 1024;

}  // namespace

// Slack added to a request when sizing a block, enough for the block header.
static const size_t HUNK_SLACK = 76;

// Returns size bytes (rounded up to a multiple of 8), zero-filled: blocks
// come zeroed from calloc and hunk memory is never handed out twice.
void *ketlHunkAlloc(size_t size) {
    if (size > SIZE_MAX - 7)
        KETL_Error(ERR_INTERNAL, "Compile hunk was filled");
    size_t rounded = (size + 7) & ~(size_t)7;
    if (!ketl_hunk || (size_t)(ketl_hunk->end - ketl_hunk->free) < rounded)
        ketlHunkExtend(rounded);
    unsigned char *p = ketl_hunk->free;
    ketl_hunk->free += rounded;
    return p;
}

void *ketlHunkAllocDef(size_t size) {
    size_t rounded = (size + 7) & ~(size_t)7;
    if (rounded > kDefChunk / 4)
        return ketlHunkAlloc(size);
    if (!defchunkfree || (size_t)(defchunkend - defchunkfree) < rounded) {
        size_t chunk = !defchunkend && rounded <= kFirstDefChunk ? kFirstDefChunk : kDefChunk;
        defchunkfree = (unsigned char *)ketlHunkAlloc(chunk);
        defchunkend = defchunkfree + chunk;
    }
    unsigned char *p = defchunkfree;
    defchunkfree += rounded;
    return p;
}

bool ketlHunkFreeDef(void *p, size_t size) {
    size_t rounded = (size + 7) & ~(size_t)7;
    if (!defchunkfree || (unsigned char *)p + rounded != defchunkfree) return false;
    memset(p, 0, rounded);
    defchunkfree = (unsigned char *)p;
    return true;
}

KETL_defextra &KETL_DefExtraFor(KETL_def *d) {
    if (!d->extra) d->extra = (KETL_defextra *)ketlHunkAlloc(sizeof(KETL_defextra));
    return *d->extra;
}

void *ketlHunkAllocTable(size_t size, size_t head) {
    size_t rounded = (size + 7) & ~(size_t)7;
    if (ketl_hunk && size <= SIZE_MAX - 7)
        ketl_hunk->free = RegionStart(ketl_hunk->free, ketl_hunk->end, rounded, head);
    void *table = ketlHunkAlloc(size);
    AdviseRegion(table, size, head);
    return table;
}

void ketlHunkStartRegion(size_t head) {
    if (!ketl_hunk) return;
    ketl_hunk->free = RegionStart(ketl_hunk->free, ketl_hunk->end, 0, head);
    AdviseRegion(ketl_hunk->free, (size_t)(ketl_hunk->end - ketl_hunk->free), head);
}

// Opens a new newest block big enough for request bytes, halving the
// preferred size while the heap refuses it.
void ketlHunkExtend(size_t request) {
    if (request > SIZE_MAX - HUNK_SLACK)
        KETL_Error(ERR_INTERNAL, "Compile hunk was filled");
    size_t minimum = request + HUNK_SLACK;
    size_t size = ketl_hunkblocksize > minimum ? ketl_hunkblocksize : minimum;
    void *mem;
    // calloc hands large blocks out as fresh zero pages, so the big per-compile
    // tables cost nothing until they are touched.
    while (!(mem = calloc(1, size))) {
        size /= 2;
        if (size < minimum)
            KETL_Error(ERR_INTERNAL, "Compile hunk was filled");
    }
    AdviseRegion(mem, size, KETL_SMALL_HEAD);
    HunkBlock *block = (HunkBlock *)mem;
    block->next = ketl_hunk;
    block->free = (unsigned char *)mem + sizeof(HunkBlock);
    block->end = (unsigned char *)mem + size;
    ketl_hunk = block;
}

// Releases the code generator's temporaries (they point into the hunk),
// then every hunk block.
void ketlClearHunk(void) {
    if (ketl_purgetemps)
        ketl_purgetemps();
    defchunkfree = defchunkend = nullptr;
    while (ketl_hunk) {
        HunkBlock *next = ketl_hunk->next;
        free(ketl_hunk);
        ketl_hunk = next;
    }
}

// Copies a string into the hunk.
char *ketlHunkStrdup(const char *s) {
    if (!s)
        return nullptr;
    size_t len = strlen(s);
    char *copy = (char *)ketlHunkAlloc(len + 1);
    memcpy(copy, s, len + 1);
    return copy;
}
