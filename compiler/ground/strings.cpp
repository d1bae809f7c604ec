// The output string table, with optional sharing of string tails.
#include "ground.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

namespace {

// One step of the tail hash, which reads a text from its last byte back, so
// the hash of every tail of a string falls out of one pass over it.
inline uint32_t TailStep(uint32_t h, unsigned char c) { return (h ^ c) * 16777619u; }
const uint32_t TAILSEED = 2166136261u;

inline size_t TailSlot(uint32_t h) { return (size_t)(h ^ (h >> 16)); }

// Whether the stored tail at ofs is the text of length len: the same bytes,
// and its string ends there (a tail ends before the table's end).
inline bool SameTail(int ofs, const char *text, int len) {
    return strings[ofs] == text[0] && (size_t)ofs + (size_t)len < (size_t)MAX_STRINGS && !strings[ofs + len] &&
           !std::memcmp(strings + ofs, text, (size_t)len);
}

// A slot holds a tail's hash in its high word and its offset in the low
// one: a probe tells tails apart by their hashes without reading them, and
// growing moves slots without rehashing their texts.
inline uint64_t SlotOf(uint32_t h, int ofs) { return (uint64_t)h << 32 | (uint32_t)ofs; }
inline int SlotOffset(uint64_t v) { return (int)(uint32_t)v; }
inline uint32_t SlotHash(uint64_t v) { return (uint32_t)(v >> 32); }

uint64_t *FindTail(uint32_t h, int len, const char *text) {
    KETL_StringTails &t = ketl_stringtails;
    if (!t.mask) return nullptr;
    for (size_t i = TailSlot(h) & t.mask;; i = (i + 1) & t.mask) {
        uint64_t &e = t.slots[i];
        if (!e) return nullptr;
        if (SlotHash(e) == h && SameTail(SlotOffset(e), text, len)) return &e;
    }
}

const size_t kHugePage = 2u * 1024 * 1024;

// A table of free slots. One of a huge page or more lies in huge pages:
// each fresh page costs a fault, and a table is written all over. Written
// now rather than left to calloc: a probe would read a fresh page as the
// shared zero page, and the write after it costs a fault that flushes
// every thread's view of it.
uint64_t *NewSlots(size_t size) {
    size_t bytes = size * sizeof(uint64_t);
    void *slots = nullptr;
    if (bytes < kHugePage) {
        slots = std::malloc(bytes);
    } else if (!posix_memalign(&slots, kHugePage, bytes)) {
#ifdef MADV_HUGEPAGE
        madvise(slots, bytes, MADV_HUGEPAGE);
#endif
    }
    if (slots) std::memset(slots, 0, bytes);
    return (uint64_t *)slots;
}

// False when memory ran out (the index is as it was).
bool GrowTails(void) {
    KETL_StringTails &t = ketl_stringtails;
    size_t size = t.mask ? (t.mask + 1) * 2 : 1024;
    // Past a few small tables, straight to a huge page's worth: the sizes
    // between would cost a fault a page for a table soon grown out of.
    const size_t kSmallest = kHugePage / 8 / sizeof(uint64_t), kHugest = kHugePage / sizeof(uint64_t);
    if (size > kSmallest && size < kHugest) size = kHugest;
    uint64_t *slots = NewSlots(size);
    if (!slots) return false;
    for (size_t j = 0; t.mask && j <= t.mask; j++) {
        uint64_t v = t.slots[j];
        if (!v) continue;
        size_t i = TailSlot(SlotHash(v)) & (size - 1);
        while (slots[i]) i = (i + 1) & (size - 1);
        slots[i] = v;
    }
    // The old table is freed with the index: giving it back now would
    // unmap it while other threads run, which stops them all meanwhile.
    if (t.slots) {
        t.slots[0] = (uint64_t)(uintptr_t)t.retired;
        t.retired = t.slots;
    }
    t.slots = slots;
    t.mask = size - 1;
    return true;
}

// Room in the index for the tails of a string of len bytes; false when
// memory ran out.
bool TailRoom(int len) {
    KETL_StringTails &t = ketl_stringtails;
    while ((t.used + (size_t)len) * 2 > t.mask + 1)
        if (!GrowTails()) return false;
    return true;
}

// Every tail of the string of length len stored at ofs now names it: it is
// the newest string ending in each of them. hashes[n - 1], when given, is
// the hash of the tail of n bytes. The index has room for every tail (each
// differs in length from the others, so no insertion below can meet
// another one of this string).
void IndexTails(int ofs, int len, const uint32_t *hashes) {
    KETL_StringTails &t = ketl_stringtails;
    const char *text = strings + ofs;
    if (hashes)
        for (int n = 1; n <= len; n++) __builtin_prefetch(&t.slots[TailSlot(hashes[n - 1]) & t.mask], 1);
    uint32_t h = TAILSEED;
    for (int start = len - 1; start >= 0; start--) {
        int n = len - start;
        h = hashes ? hashes[n - 1] : TailStep(h, (unsigned char)text[start]);
        for (size_t i = TailSlot(h) & t.mask;; i = (i + 1) & t.mask) {
            uint64_t &e = t.slots[i];
            if (!e) {
                e = SlotOf(h, ofs + start);
                t.used++;
                break;
            }
            if (SlotHash(e) == h && SameTail(SlotOffset(e), text + start, n)) {
                e = SlotOf(h, ofs + start);
                break;
            }
        }
    }
}

}  // namespace

void KETL_ResetStringTails(void) {
    for (uint64_t *old = ketl_stringtails.retired, *next; old; old = next) {
        next = (uint64_t *)(uintptr_t)old[0];
        std::free(old);
    }
    std::free(ketl_stringtails.slots);
    ketl_stringtails = {nullptr, 0, 0, nullptr};
}

// Stores a string in the output table (or finds a stored string ending in it) and returns its offset.
int KETL_CopyString(const char *text) {
    int ofs = KETL_TryCopyString(text);
    if (ofs == KETL_NOMEMORY) KETL_Error(ERR_INTERNAL, "out of memory");
    if (ofs < 0) KETL_Error(ERR_INTERNAL, "KETL_CopyString: -max_strings %i limit exceeded\n", MAX_STRINGS);
    return ofs;
}

// KETL_CopyString without its errors: KETL_NOROOM or KETL_NOMEMORY, with
// nothing changed, in their place.
int KETL_TryCopyString(const char *text) {
    if (!text)
        return 0;
    if (!*text)
        return flag_nullemptystr ? 0 : 1;

    int len = (int)std::strlen(text);
    bool share = opt_noduplicatestrings || !std::strcmp(text, "IMMEDIATE");
    // The hashes of a short string's tails, kept for indexing it.
    const int kKeptHashes = 256;
    uint32_t hashes[kKeptHashes];
    bool kept = share && len <= kKeptHashes;
    if (share) {
        uint32_t h = TAILSEED;
        for (int i = len - 1; i >= 0; i--) {
            h = TailStep(h, (unsigned char)text[i]);
            if (kept) hashes[len - 1 - i] = h;
        }
        if (uint64_t *e = FindTail(h, len, text)) {
            optres_noduplicatestrings += len;
            return SlotOffset(*e);
        }
    }

    if (strofs + len + 1 > MAX_STRINGS) return KETL_NOROOM;
    // The index is made room in before the string is stored.
    if (share && !TailRoom(len)) return KETL_NOMEMORY;

    int ofs = strofs;
    std::memcpy(strings + strofs, text, (size_t)len + 1);
    strofs += len + 1;
    if (share) IndexTails(ofs, len, kept ? hashes : nullptr);
    return ofs;
}

// Fetches ahead the slot of the index a later KETL_CopyString of the text
// looks at first (a hint: it changes nothing).
void KETL_PrefetchString(const char *text) {
    const KETL_StringTails &t = ketl_stringtails;
    if (!text || !*text || !t.mask) return;
    size_t len = std::strlen(text);
    uint32_t h = TAILSEED;
    while (len) h = TailStep(h, (unsigned char)text[--len]);
    __builtin_prefetch(&t.slots[TailSlot(h) & t.mask]);
}

// Stores a text of a given length that may hold NUL bytes; never shared.
int KETL_CopyStringLength(const char *text, size_t length) {
    if (!text)
        return 0;
    if (length == 1 && !text[0])
        return flag_nullemptystr ? 0 : 1;
    if ((size_t)strofs + length + 1 > (size_t)MAX_STRINGS)
        KETL_Error(ERR_INTERNAL, "KETL_CopyString: -max_strings %i limit exceeded\n", MAX_STRINGS);
    int ofs = strofs;
    std::memcpy(strings + strofs, text, length);
    strings[strofs + length] = 0;
    strofs += (int)length + 1;
    return ofs;
}

// The string-table offset a file name gets (s_filed): the stored name, or 0
// when -Ofilenames strips file names, which counts the bytes the name would
// have taken, terminator included, as saved.
int KETL_FileNameString(const char *filename) {
    if (opt_filenames) {
        optres_filenames += (int)std::strlen(filename) + 1;
        return 0;
    }
    return KETL_CopyString(filename);
}
