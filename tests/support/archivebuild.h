// Builds small zip and pak archives byte by byte for the archive tests,
// keeping the offset of every record so that a test can patch fields to
// make damaged variants.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace ketltest {

inline void Put16(std::string &s, size_t at, uint32_t v) {
    s[at] = (char)(v & 0xFF);
    s[at + 1] = (char)(v >> 8 & 0xFF);
}
inline void Put32(std::string &s, size_t at, uint32_t v) {
    Put16(s, at, v & 0xFFFF);
    Put16(s, at + 2, v >> 16);
}
inline void Put64(std::string &s, size_t at, uint64_t v) {
    Put32(s, at, (uint32_t)v);
    Put32(s, at + 4, (uint32_t)(v >> 32));
}
inline void App16(std::string &s, uint32_t v) {
    s.append(2, '\0');
    Put16(s, s.size() - 2, v);
}
inline void App32(std::string &s, uint32_t v) {
    s.append(4, '\0');
    Put32(s, s.size() - 4, v);
}
inline void App64(std::string &s, uint64_t v) {
    s.append(8, '\0');
    Put64(s, s.size() - 8, v);
}

// Deflates at level 9 with memory level 9: raw (window bits -15) as zip
// entries store it, or as a zlib stream with window bits 15.
inline std::string RawDeflate(const std::string &in, int windowbits = -15) {
    z_stream s;
    memset(&s, 0, sizeof(s));
    deflateInit2(&s, 9, Z_DEFLATED, windowbits, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&s, in.size()) + 16, '\0');
    s.next_in = (Bytef *)in.data();
    s.avail_in = (uInt)in.size();
    s.next_out = (Bytef *)&out[0];
    s.avail_out = (uInt)out.size();
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// The CRC-32 of zip headers, bit by bit (test data is small).
inline uint32_t Crc32(const std::string &s) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : s) {
        c ^= b;
        for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// One member: the bytes as stored plus the header fields to write.
struct ZipMember {
    std::string name;
    std::string stored;             // bytes as stored
    uint32_t size = 0;              // uncompressed size
    uint32_t crc = 0;
    uint16_t method = 0;
    uint16_t flags = 0;
    bool zip64local = false;        // local sizes 0xFFFFFFFF, real ones in a zip64 field
    bool zip64central = false;      // central sizes and offset 0xFFFFFFFF, real ones in a zip64 field
};

// A stored member holding data.
inline ZipMember StoredMember(const std::string &name, const std::string &data) {
    ZipMember m;
    m.name = name;
    m.stored = data;
    m.size = (uint32_t)data.size();
    m.crc = Crc32(data);
    return m;
}

struct ZipOptions {
    std::string prefix;             // data in front of the zip (offsets don't count it)
    std::string comment;
    std::string trailing;           // bytes after the comment
    bool zip64eocd = false;         // zip64 end record and locator, marked 32-bit fields
};

struct ZipImage {
    std::string bytes;
    std::vector<size_t> local, central;   // offsets in bytes (prefix included)
    size_t centraldir = 0, eocd64 = 0, locator = 0, eocd = 0;
};

inline ZipImage BuildZip(const std::vector<ZipMember> &members, const ZipOptions &o = {}) {
    ZipImage z;
    std::string &s = z.bytes;
    s = o.prefix;
    size_t base = o.prefix.size();
    std::vector<uint64_t> rel;
    for (const ZipMember &m : members) {
        z.local.push_back(s.size());
        rel.push_back(s.size() - base);
        App32(s, 0x04034B50);
        App16(s, 45);
        App16(s, m.flags);
        App16(s, m.method);
        App16(s, 0);
        App16(s, 0x21);
        App32(s, m.crc);
        App32(s, m.zip64local ? 0xFFFFFFFFu : (uint32_t)m.stored.size());
        App32(s, m.zip64local ? 0xFFFFFFFFu : m.size);
        App16(s, (uint32_t)m.name.size());
        App16(s, m.zip64local ? 20 : 0);
        s += m.name;
        if (m.zip64local) {
            App16(s, 1);
            App16(s, 16);
            App64(s, m.size);
            App64(s, m.stored.size());
        }
        s += m.stored;
    }
    z.centraldir = s.size();
    for (size_t i = 0; i < members.size(); i++) {
        const ZipMember &m = members[i];
        z.central.push_back(s.size());
        App32(s, 0x02014B50);
        App16(s, 45);
        App16(s, 45);
        App16(s, m.flags);
        App16(s, m.method);
        App16(s, 0);
        App16(s, 0x21);
        App32(s, m.crc);
        App32(s, m.zip64central ? 0xFFFFFFFFu : (uint32_t)m.stored.size());
        App32(s, m.zip64central ? 0xFFFFFFFFu : m.size);
        App16(s, (uint32_t)m.name.size());
        App16(s, m.zip64central ? 28 : 0);
        App16(s, 0);
        App16(s, 0);
        App16(s, 0);
        App32(s, 0);
        App32(s, m.zip64central ? 0xFFFFFFFFu : (uint32_t)rel[i]);
        s += m.name;
        if (m.zip64central) {
            App16(s, 1);
            App16(s, 24);
            App64(s, m.size);
            App64(s, m.stored.size());
            App64(s, rel[i]);
        }
    }
    uint64_t dirsize = s.size() - z.centraldir, dirofs = z.centraldir - base;
    uint64_t count = members.size();
    if (o.zip64eocd) {
        z.eocd64 = s.size();
        App32(s, 0x06064B50);
        App64(s, 44);
        App16(s, 45);
        App16(s, 45);
        App32(s, 0);
        App32(s, 0);
        App64(s, count);
        App64(s, count);
        App64(s, dirsize);
        App64(s, dirofs);
        z.locator = s.size();
        App32(s, 0x07064B50);
        App32(s, 0);
        App64(s, z.eocd64 - base);
        App32(s, 1);
    }
    z.eocd = s.size();
    App32(s, 0x06054B50);
    App16(s, 0);
    App16(s, 0);
    App16(s, o.zip64eocd ? 0xFFFF : (uint32_t)count);
    App16(s, o.zip64eocd ? 0xFFFF : (uint32_t)count);
    App32(s, o.zip64eocd ? 0xFFFFFFFFu : (uint32_t)dirsize);
    App32(s, o.zip64eocd ? 0xFFFFFFFFu : (uint32_t)dirofs);
    App16(s, (uint32_t)o.comment.size());
    s += o.comment;
    s += o.trailing;
    return z;
}

// A pak archive: header, the files' data, then the directory.
inline std::string BuildPak(const std::vector<std::pair<std::string, std::string>> &files) {
    std::string s = "PACK";
    App32(s, 0);
    App32(s, (uint32_t)files.size() * 64);
    std::vector<uint32_t> ofs;
    for (const auto &f : files) {
        ofs.push_back((uint32_t)s.size());
        s += f.second;
    }
    Put32(s, 4, (uint32_t)s.size());
    for (size_t i = 0; i < files.size(); i++) {
        std::string name = files[i].first.substr(0, 56);
        name.resize(56, '\0');
        s += name;
        App32(s, ofs[i]);
        App32(s, (uint32_t)files[i].second.size());
    }
    return s;
}

}  // namespace ketltest
