// The archive walker: hands the entries of a pak or zip (zip64 included)
// archive held in memory to a callback, each with its stored data, sizes
// and method. Every offset and size read from an archive is checked against
// the buffer before it is used.
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>

#include "archive.h"

namespace {

// The walker's own messages: standard output, or standard error while
// standard output carries piped entry data.
bool walkerquiet;   // probing a "PACK" file for a zip directory: no messages

void WalkerMessage(const char *fmt, ...) KETL_PRINTF(1, 2);
void WalkerMessage(const char *fmt, ...) {
    if (walkerquiet) return;
    FILE *to = extractecho ? stderr : stdout;
    va_list va;
    va_start(va, fmt);
    vfprintf(to, fmt, va);
    va_end(va);
    fflush(to);
}

enum : uint32_t {
    SIG_LOCAL = 0x04034B50,
    SIG_CENTRAL = 0x02014B50,
    SIG_EOCD = 0x06054B50,
    SIG_EOCD64 = 0x06064B50,
    SIG_LOCATOR64 = 0x07064B50,
    ZIP_MARK32 = 0xFFFFFFFFu,
    ZIP_BADFLAGS = 0xF7F1,       // anything but bits 1, 2, 3 and 11
    LOCAL_SIZE = 30,
    CENTRAL_SIZE = 46,
    EOCD_SIZE = 22,
    EOCD64_SIZE = 56,
    LOCATOR64_SIZE = 20
};

// Finds the zip64 extended-information field (id 1) of an extra block.
bool FindZip64(const unsigned char *extra, size_t len, const unsigned char **field, size_t *fieldlen) {
    while (len >= 4) {
        unsigned id = QC_Rd16(extra), sz = QC_Rd16(extra + 2);
        if (sz > len - 4) return false;
        if (id == 1) {
            *field = extra + 4;
            *fieldlen = sz;
            return true;
        }
        extra += 4 + sz;
        len -= 4 + sz;
    }
    return false;
}

// Replaces the central record's fields marked 0xFFFFFFFF by their zip64
// values, which follow in the order size, stored size, header offset;
// false when a marked offset is missing (a marked size that is missing
// stays marked, for the local header to supply).
bool CentralZip64(const unsigned char *extra, size_t len, uint64_t *usize, uint64_t *csize, uint64_t *ofs) {
    bool needu = *usize == ZIP_MARK32, needc = *csize == ZIP_MARK32, needo = *ofs == ZIP_MARK32;
    if (!needu && !needc && !needo) return true;
    const unsigned char *z;
    size_t zl, at = 0;
    if (!FindZip64(extra, len, &z, &zl)) return !needo;
    uint64_t *want[3] = {needu ? usize : nullptr, needc ? csize : nullptr, needo ? ofs : nullptr};
    for (uint64_t *w : want) {
        if (!w) continue;
        if (at + 8 > zl) return !needo;
        *w = QC_Rd64(z + at);
        at += 8;
    }
    return true;
}

// The same for a local header, whose zip64 field holds both sizes whenever
// either is marked.
bool LocalZip64(const unsigned char *extra, size_t len, uint64_t *usize, uint64_t *csize) {
    bool needu = *usize == ZIP_MARK32, needc = *csize == ZIP_MARK32;
    if (!needu && !needc) return true;
    const unsigned char *z;
    size_t zl;
    if (!FindZip64(extra, len, &z, &zl)) return false;
    if (zl >= 16) {
        if (needu) *usize = QC_Rd64(z);
        if (needc) *csize = QC_Rd64(z + 8);
        return true;
    }
    uint64_t dummyofs = 0;
    return CentralZip64(extra, len, usize, csize, &dummyofs);
}

// What the walker knows of an entry beyond what the callback receives.
struct EntryFacts {
    bool hascrc = false;
    uint32_t crc = 0;
    bool overlaps = false;
    const char *storedname = nullptr;
    size_t storednamelength = 0;
};

// Hands one entry to the callback, with the facts for the extractor.
int HandOver(ketl_entryfn cb, const char *name, const void *data, uint64_t csize, int method, uint64_t usize,
             const EntryFacts &facts) {
    ketl_entrycrc = facts.crc;
    ketl_entryhascrc = facts.hascrc;
    ketl_entryoverlaps = facts.overlaps;
    ketl_entrystoredname = facts.storedname;
    ketl_entrystorednamelength = facts.storednamelength;
    cb(name, data, (size_t)csize, method, (size_t)usize);
    ketl_entrycrc = 0;
    ketl_entryhascrc = 0;
    ketl_entryoverlaps = 0;
    ketl_entrystoredname = nullptr;
    ketl_entrystorednamelength = 0;
    return 1;
}

// The stretches of the archive that the entries handed over so far take
// (start to end, not overlapping): an entry whose stretch meets one of them
// reads bytes that another entry reads too.
class Stretches {
public:
    // Records [start, end) unless it overlaps a stretch already taken; true when it does.
    bool Overlaps(uint64_t start, uint64_t end) {
        if (end <= start) return false;
        auto next = taken_.lower_bound(start);
        if (next != taken_.end() && next->first < end) return true;
        if (next != taken_.begin() && std::prev(next)->second > start) return true;
        taken_.emplace(start, end);
        return false;
    }

private:
    std::map<uint64_t, uint64_t> taken_;
};

// Walks the directory of a pak archive.
int EnumeratePak(const unsigned char *b, size_t size, ketl_entryfn cb) {
    uint32_t dirofs = QC_Rd32(b + 4), dirlen = QC_Rd32(b + 8);
    uint64_t count = dirlen / 64;
    if (!QC_InRange(dirofs, count * 64, size)) {
        WalkerMessage("Pak directory out of range\n");
        ketl_walkfailed = true;
        return 0;
    }
    int handed = 0;
    Stretches stretches;
    for (uint64_t i = 0; i < count; i++) {
        const unsigned char *e = b + dirofs + i * 64;
        char name[57];
        memcpy(name, e, 56);
        name[56] = 0;
        uint32_t ofs = QC_Rd32(e + 56), len = QC_Rd32(e + 60);
        EntryFacts facts;
        if (QC_InRange(ofs, len, size)) {
            facts.overlaps = stretches.Overlaps(ofs, (uint64_t)ofs + len);
            handed += HandOver(cb, name, b + ofs, len, 0, len, facts);
        } else {
            handed += HandOver(cb, name, nullptr, 0, -1, 0, facts);
        }
    }
    return handed;
}

// Shows up to four bytes at a position for the "not found" message.
void ShowBytes(const unsigned char *b, size_t size, int64_t pos, char out[5]) {
    int n = 0;
    for (; n < 4 && pos >= 0 && (uint64_t)pos + n < size; n++) {
        unsigned char c = b[pos + n];
        if (!c) break;
        out[n] = (c >= 32 && c < 127) ? (char)c : '.';
    }
    out[n] = 0;
}

// Where a zip archive's central directory lies.
struct ZipDirectory {
    uint64_t start;                      // offset of its first record
    uint64_t prefix;                     // bytes in front of the archive, which its offsets don't count
    uint64_t count;                      // records it should hold
};

// Finds the central directory of a zip archive; false (after the message)
// when there is none to read.
bool LocateZipDirectory(const unsigned char *b, size_t size, ZipDirectory *d) {
    // The end record: the last signature within 64 KiB of comment.
    int64_t eocd = -1;
    size_t i;
    for (i = 0; i <= 65535 && i <= size - EOCD_SIZE; i++) {
        if (QC_Rd32(b + size - EOCD_SIZE - i) == SIG_EOCD) {
            eocd = (int64_t)(size - EOCD_SIZE - i);
            break;
        }
    }
    if (eocd < 0) {
        WalkerMessage("No zip EOCD");
        return false;
    }
    const unsigned char *e = b + eocd;
    if (QC_Rd16(e + 4) || QC_Rd16(e + 6) || QC_Rd16(e + 20) != i || QC_Rd16(e + 8) != QC_Rd16(e + 10)) {
        WalkerMessage("Unsupported zip");
        return false;
    }
    uint64_t count = QC_Rd16(e + 10), dirsize = QC_Rd32(e + 12), dirofs = QC_Rd32(e + 16);
    uint64_t dirend = (uint64_t)eocd;

    // Zip64: the locator right before the end record names the zip64 end
    // record, whose 64-bit fields replace the marked ones.
    bool marked = count == 0xFFFF || dirsize == ZIP_MARK32 || dirofs == ZIP_MARK32;
    if (marked && eocd >= LOCATOR64_SIZE && QC_Rd32(e - LOCATOR64_SIZE) == SIG_LOCATOR64) {
        uint64_t locator = (uint64_t)eocd - LOCATOR64_SIZE;
        uint64_t at = QC_Rd64(b + locator + 8);
        if (!(QC_InRange(at, EOCD64_SIZE, locator) && QC_Rd32(b + at) == SIG_EOCD64)) {
            // An archive appended to other data: the record is right before the locator.
            at = locator >= EOCD64_SIZE ? locator - EOCD64_SIZE : 0;
            if (!(locator >= EOCD64_SIZE && QC_Rd32(b + at) == SIG_EOCD64)) {
                WalkerMessage("Unsupported zip");
                return false;
            }
        }
        const unsigned char *z = b + at;
        if (QC_Rd32(z + 16) || QC_Rd32(z + 20) || QC_Rd64(z + 24) != QC_Rd64(z + 32)) {
            WalkerMessage("Unsupported zip");
            return false;
        }
        count = QC_Rd64(z + 32);
        dirsize = QC_Rd64(z + 40);
        dirofs = QC_Rd64(z + 48);
        dirend = at;
    }

    // The central directory at its recorded offset, or, for an archive
    // appended to other data, at the offset implied by where it ends.
    uint64_t dirstart, prefix = 0;
    if (dirsize >= CENTRAL_SIZE && QC_InRange(dirofs, dirsize, size) && QC_Rd32(b + dirofs) == SIG_CENTRAL) {
        dirstart = dirofs;
    } else {
        // Where the directory would start when it ends right before the end
        // record; -1 when its size doesn't fit in front of it.
        int64_t at = dirsize <= dirend ? (int64_t)(dirend - dirsize) : -1;
        bool ok = at >= 0 && dirofs <= (uint64_t)at && dirsize >= 4 && QC_Rd32(b + at) == SIG_CENTRAL;
        if (!ok) {
            char shown[5];
            ShowBytes(b, size, at, shown);
            WalkerMessage("Zip CentralDir not found: %s\n", shown);
            return false;
        }
        dirstart = (uint64_t)at;
        prefix = dirstart - dirofs;
        WalkerMessage("Zip offset is %u\n", (unsigned)prefix);
    }

    d->start = dirstart;
    d->prefix = prefix;
    d->count = count;
    return true;
}

// Walks the central directory of a zip archive.
int EnumerateZip(const unsigned char *b, size_t size, ketl_entryfn cb) {
    ZipDirectory d;
    if (!LocateZipDirectory(b, size, &d)) {
        ketl_walkfailed = true;
        return 0;
    }
    uint64_t count = d.count, prefix = d.prefix;
    Stretches stretches;
    uint64_t p = d.start;
    int handed = 0;
    uint64_t n;
    for (n = 0; n < count; n++) {
        if (!QC_InRange(p, CENTRAL_SIZE, size) || QC_Rd32(b + p) != SIG_CENTRAL) break;
        const unsigned char *c = b + p;
        unsigned flags = QC_Rd16(c + 8), method = QC_Rd16(c + 10);
        uint32_t crc = QC_Rd32(c + 16);
        uint64_t csize = QC_Rd32(c + 20), usize = QC_Rd32(c + 24), lofs = QC_Rd32(c + 42);
        size_t namelen = QC_Rd16(c + 28), extralen = QC_Rd16(c + 30), commentlen = QC_Rd16(c + 32);
        uint64_t reclen = CENTRAL_SIZE + namelen + extralen + commentlen;
        if (!QC_InRange(p, reclen, size)) break;

        char name[256];
        if (namelen >= 256) {
            strcpy(name, "?");
        } else {
            memcpy(name, c + CENTRAL_SIZE, namelen);
            name[namelen] = 0;
        }
        const unsigned char *cextra = c + CENTRAL_SIZE + namelen;
        p += reclen;

        // Readable only without encryption or other unknown features, with
        // a matching local header and data inside the buffer.
        bool readable = !(flags & ZIP_BADFLAGS) && CentralZip64(cextra, extralen, &usize, &csize, &lofs);
        const unsigned char *data = nullptr;
        if (readable) {
            uint64_t lh = lofs + prefix;
            readable = lofs <= UINT64_MAX - prefix && QC_InRange(lh, CENTRAL_SIZE, size) && QC_Rd32(b + lh) == SIG_LOCAL;
            if (readable) {
                const unsigned char *l = b + lh;
                unsigned lflags = QC_Rd16(l + 6);
                size_t lnamelen = QC_Rd16(l + 26), lextralen = QC_Rd16(l + 28);
                readable = !(lflags & ZIP_BADFLAGS) && lnamelen == namelen &&
                           QC_InRange(lh + LOCAL_SIZE, lnamelen + lextralen, size);
                if (readable && !(lflags & 8)) {
                    uint64_t lc = QC_Rd32(l + 18), lu = QC_Rd32(l + 22);
                    if (LocalZip64(l + LOCAL_SIZE + lnamelen, lextralen, &lu, &lc)) {
                        csize = lc;
                        usize = lu;
                    } else {
                        // A marked local size without its zip64 value: keep the directory's.
                        readable = csize != ZIP_MARK32 && usize != ZIP_MARK32;
                    }
                } else if (readable) {
                    // Directory sizes still marked come from the local zip64 field.
                    readable = LocalZip64(l + LOCAL_SIZE + lnamelen, lextralen, &usize, &csize);
                }
                uint64_t start = lh + LOCAL_SIZE + lnamelen + lextralen;
                if (readable && QC_InRange(start, csize, size))
                    data = b + start;
                else
                    readable = false;
            }
        }
        EntryFacts facts;
        facts.storedname = (const char *)c + CENTRAL_SIZE;
        facts.storednamelength = namelen;
        if (!readable) {
            handed += HandOver(cb, name, nullptr, 0, -1, 0, facts);
            continue;
        }
        // From the local header to the end of the data: no other entry may read any of it.
        uint64_t lh = lofs + prefix;
        facts.overlaps = stretches.Overlaps(lh, (uint64_t)((const unsigned char *)data - b) + csize);
        facts.hascrc = true;
        facts.crc = crc;
        int m = (method == 0 || method == 8 || method == 9) ? (int)method : ~(int)method;
        handed += HandOver(cb, name, data, csize, m, usize, facts);
    }
    if (n < count) {
        WalkerMessage("Zip CentralDir ends after %llu of %llu entries\n", (unsigned long long)n,
                      (unsigned long long)count);
        ketl_walkfailed = true;
    }
    return handed;
}

}  // namespace

// Hands every entry of a pak or zip archive in memory to the callback; the
// number of entries handed over, 0 when the data is no archive it reads.
// A "PACK" file that also ends with a zip directory (the packager's hybrid
// files) is read as the zip: its pak directory cuts names to 55 characters.
int QC_EnumerateFilesFromBlob(const void *blob, size_t blobsize, ketl_entryfn cb) {
    const unsigned char *b = (const unsigned char *)blob;
    ketl_entrycrc = 0;
    ketl_entryhascrc = 0;
    ketl_walkfailed = false;
    if (!b || blobsize <= 21) {
        ketl_walkfailed = true;
        return 0;
    }
    if (!memcmp(b, "PACK", 4)) {
        ZipDirectory d;
        walkerquiet = true;
        bool zip = LocateZipDirectory(b, blobsize, &d) && d.prefix == 0;
        walkerquiet = false;
        if (!zip) return EnumeratePak(b, blobsize, cb);
    }
    return EnumerateZip(b, blobsize, cb);
}
