// A small reader of the records of pak and zip files, written apart from the
// packager so the tests can check what it wrote field by field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ziptest {

// Reads little-endian, so the bytes 34 12 give 0x1234. When fewer than two bytes are left at o the
// result is 0, which a caller can't tell from a stored zero.
inline uint32_t Get16(const std::string &d, size_t o) {
    return o + 2 <= d.size() ? (uint8_t)d[o] | ((uint8_t)d[o + 1] << 8) : 0;
}
// The check covers the whole word before the halves are read, so a word cut after two bytes gives
// 0 and not its low half.
inline uint32_t Get32(const std::string &d, size_t o) {
    return o + 4 <= d.size() ? Get16(d, o) | (Get16(d, o + 2) << 16) : 0;
}
// The halves are checked apart: with just four bytes left the low half is returned. The cast must
// come before the shift, since shifting a 32-bit value by 32 is undefined.
inline uint64_t Get64(const std::string &d, size_t o) { return Get32(d, o) | ((uint64_t)Get32(d, o + 4) << 32); }

// The 16-bit fields are widened but otherwise kept as stored. name can be shorter than namelen
// when the file ends inside it.
struct Central {
    size_t at;  // where the record starts
    uint32_t madeby, needed, flags, method, time, date, crc, zsize, size, namelen, extralen, commentlen, disk,
        intattr, extattr, ofs;
    std::string name, extra;
};

// Filled without checking sig, so a test has to compare sig itself before trusting the other
// fields.
struct Local {
    uint32_t sig, needed, flags, method, time, date, crc, zsize, size, namelen, extralen;
    std::string name;
    size_t dataofs;
};

struct PakEntry {
    std::string name;
    uint32_t ofs, len;
};

// After an error the fields read up to that point stay filled, so look at error first.
struct Archive {
    std::string error;  // empty when the records read back
    // end-of-central-directory record
    size_t endat = 0;
    // These keep the values of the plain end record even when a ZIP64 record takes over the walk,
    // so both can be checked.
    uint32_t disk = 0, cddisk = 0, entriesdisk = 0, entries = 0, cdsize = 0, cdofs = 0, commentlen = 0;
    // ZIP64 record and locator
    bool has64 = false;
    size_t z64at = 0;
    // locofs, locdisk and loctotal are set once the locator's signature matches; the z64 fields
    // wait for has64.
    uint64_t z64size = 0, z64entriesdisk = 0, z64entries = 0, z64cdsize = 0, z64cdofs = 0, locofs = 0;
    uint32_t z64madeby = 0, z64needed = 0, z64disk = 0, z64cddisk = 0, locdisk = 0, loctotal = 0;
    std::vector<Central> central;
    // pak header and directory
    bool ispak = false;
    uint32_t pakdirofs = 0, pakdirlen = 0;
    std::vector<PakEntry> pak;
};

// A header at 0 with a 5-byte name and no extra field gives dataofs 35. A name running past the
// file is left empty, while dataofs is still computed from the stored lengths.
inline Local ReadLocal(const std::string &d, size_t o) {
    Local l{};
    l.sig = Get32(d, o);
    l.needed = Get16(d, o + 4);
    l.flags = Get16(d, o + 6);
    l.method = Get16(d, o + 8);
    l.time = Get16(d, o + 10);
    l.date = Get16(d, o + 12);
    l.crc = Get32(d, o + 14);
    l.zsize = Get32(d, o + 18);
    l.size = Get32(d, o + 22);
    l.namelen = Get16(d, o + 26);
    l.extralen = Get16(d, o + 28);
    if (o + 30 + l.namelen <= d.size()) l.name = d.substr(o + 30, l.namelen);
    l.dataofs = o + 30 + l.namelen + l.extralen;
    return l;
}

// Reads the end records (no archive comment), the central directory and,
// when the file starts "PACK", the pak directory.
inline Archive Read(const std::string &d) {
    Archive a;
    if (d.size() >= 12 && d.compare(0, 4, "PACK") == 0) {
        a.ispak = true;
        a.pakdirofs = Get32(d, 4);
        a.pakdirlen = Get32(d, 8);
        // Added in 64 bits, because 0xFFFFFF00 + 0x200 would wrap to 0x100 in 32 bits and pass.
        if ((uint64_t)a.pakdirofs + a.pakdirlen > d.size()) {
            a.error = "pak directory out of the file";
            return a;
        }
        for (uint32_t o = a.pakdirofs; o + 64 <= a.pakdirofs + a.pakdirlen; o += 64) {
            PakEntry e;
            e.name = d.substr(o, 56);
            // A name that fills its field has no zero and keeps its full 56 characters.
            e.name.resize(e.name.find('\0') == std::string::npos ? 56 : e.name.find('\0'));
            e.ofs = Get32(d, o + 56);
            e.len = Get32(d, o + 60);
            a.pak.push_back(e);
        }
    }
    if (d.size() < 22 || Get32(d, d.size() - 22) != 0x06054B50) {
        a.error = "no end record in the last 22 bytes";
        return a;
    }
    a.endat = d.size() - 22;
    a.disk = Get16(d, a.endat + 4);
    a.cddisk = Get16(d, a.endat + 6);
    a.entriesdisk = Get16(d, a.endat + 8);
    a.entries = Get16(d, a.endat + 10);
    a.cdsize = Get32(d, a.endat + 12);
    a.cdofs = Get32(d, a.endat + 16);
    a.commentlen = Get16(d, a.endat + 20);
    // The plain record's values hold unless a ZIP64 record is found below.
    uint64_t cdofs = a.cdofs, count = a.entries;
    // The locator is 20 bytes long and sits directly in front of the end record.
    if (a.endat >= 20 && Get32(d, a.endat - 20) == 0x07064B50) {
        size_t l = a.endat - 20;
        a.locdisk = Get32(d, l + 4);
        a.locofs = Get64(d, l + 8);
        a.loctotal = Get32(d, l + 16);
        size_t z = (size_t)a.locofs;
        if (z + 56 <= d.size() && Get32(d, z) == 0x06064B50) {
            a.has64 = true;
            a.z64at = z;
            a.z64size = Get64(d, z + 4);
            a.z64madeby = Get16(d, z + 12);
            a.z64needed = Get16(d, z + 14);
            a.z64disk = Get32(d, z + 16);
            a.z64cddisk = Get32(d, z + 20);
            a.z64entriesdisk = Get64(d, z + 24);
            a.z64entries = Get64(d, z + 32);
            a.z64cdsize = Get64(d, z + 40);
            a.z64cdofs = Get64(d, z + 48);
            cdofs = a.z64cdofs;
            count = a.z64entries;
        }
    }
    size_t o = (size_t)cdofs;
    for (uint64_t i = 0; i < count; i++) {
        // 46 bytes is the fixed part of a record. The records read before a missing one stay in
        // central.
        if (o + 46 > d.size() || Get32(d, o) != 0x02014B50) {
            a.error = "central record " + std::to_string(i) + " missing";
            return a;
        }
        Central c{};
        c.at = o;
        c.madeby = Get16(d, o + 4);
        c.needed = Get16(d, o + 6);
        c.flags = Get16(d, o + 8);
        c.method = Get16(d, o + 10);
        c.time = Get16(d, o + 12);
        c.date = Get16(d, o + 14);
        c.crc = Get32(d, o + 16);
        c.zsize = Get32(d, o + 20);
        c.size = Get32(d, o + 24);
        c.namelen = Get16(d, o + 28);
        c.extralen = Get16(d, o + 30);
        c.commentlen = Get16(d, o + 32);
        c.disk = Get16(d, o + 34);
        c.intattr = Get16(d, o + 36);
        c.extattr = Get32(d, o + 38);
        c.ofs = Get32(d, o + 42);
        c.name = d.substr(o + 46, c.namelen);
        c.extra = d.substr(o + 46 + c.namelen, c.extralen);
        o += 46 + c.namelen + c.extralen + c.commentlen;
        a.central.push_back(c);
    }
    return a;
}

// The central record of that name, or null.
inline const Central *Find(const Archive &a, const std::string &name) {
    // With duplicate names the first in directory order wins. The pointer refers into a.central,
    // so the archive must outlive it and stay unchanged.
    for (auto &c : a.central)
        if (c.name == name) return &c;
    return nullptr;
}

}  // namespace ziptest
