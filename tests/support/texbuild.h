// Builds KTX2, KTX1, DDS and .astc files byte by byte from the formats'
// layouts, for the cases no tool here writes (KTX2, big-endian KTX1, damaged
// headers). Field offsets are named so that tests can patch them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace imagetest {

inline void Put32(std::string &s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) s[at + i] = (char)(v >> (8 * i) & 0xFF);
}
inline void Put64(std::string &s, size_t at, uint64_t v) {
    Put32(s, at, (uint32_t)v);
    Put32(s, at + 4, (uint32_t)(v >> 32));
}
inline void App32(std::string &s, uint32_t v) {
    s.append(4, '\0');
    Put32(s, s.size() - 4, v);
}

// ---- KTX2: header, level index at 80 (24 bytes a level), key/value data, levels.
const size_t KTX2_VKFORMAT = 12, KTX2_WIDTH = 20, KTX2_HEIGHT = 24, KTX2_DEPTH = 28, KTX2_LAYERS = 32,
             KTX2_FACES = 36, KTX2_LEVELS = 40, KTX2_SCHEME = 44, KTX2_KVDOFFSET = 56, KTX2_KVDLENGTH = 60,
             KTX2_INDEX = 80;
inline size_t KTX2Index(unsigned int level) { return KTX2_INDEX + 24 * level; }

// One key/value entry: its length, the key and its zero, the value, padding to 4.
inline std::string KvdEntry(const std::string &key, const std::string &value) {
    std::string body = key + std::string(1, '\0') + value;
    std::string s;
    App32(s, (uint32_t)body.size());
    s += body;
    while (s.size() % 4) s += '\0';
    return s;
}

struct KTX2Spec {
    uint32_t vkformat = 37;  // R8G8B8A8_UNORM
    uint32_t width = 1, height = 1, depth = 0, layers = 0, faces = 1;
    uint32_t levelcount = 0xffffffff;  // default: the number of levels given
    std::string kvd;
    std::vector<std::string> levels;
};

inline std::string BuildKTX2(const KTX2Spec &spec) {
    static const unsigned char id[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x32, 0x30, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
    size_t indexend = KTX2_INDEX + 24 * spec.levels.size();
    std::string s((const char *)id, 12);
    s.resize(indexend, '\0');
    Put32(s, KTX2_VKFORMAT, spec.vkformat);
    Put32(s, 16, 1);  // typeSize
    Put32(s, KTX2_WIDTH, spec.width);
    Put32(s, KTX2_HEIGHT, spec.height);
    Put32(s, KTX2_DEPTH, spec.depth);
    Put32(s, KTX2_LAYERS, spec.layers);
    Put32(s, KTX2_FACES, spec.faces);
    Put32(s, KTX2_LEVELS, spec.levelcount == 0xffffffff ? (uint32_t)spec.levels.size() : spec.levelcount);
    if (!spec.kvd.empty()) {
        Put32(s, KTX2_KVDOFFSET, (uint32_t)s.size());
        Put32(s, KTX2_KVDLENGTH, (uint32_t)spec.kvd.size());
        s += spec.kvd;
    }
    for (size_t i = 0; i < spec.levels.size(); i++) {
        while (s.size() % 16) s += '\0';
        Put64(s, KTX2Index((unsigned)i), s.size());
        Put64(s, KTX2Index((unsigned)i) + 8, spec.levels[i].size());
        Put64(s, KTX2Index((unsigned)i) + 16, spec.levels[i].size());
        s += spec.levels[i];
    }
    return s;
}

// ---- KTX1: 64-byte header of words, key/value bytes, then per level imageSize and images.
const size_t KTX1_ENDIAN = 12, KTX1_GLTYPE = 16, KTX1_GLTYPESIZE = 20, KTX1_GLFORMAT = 24, KTX1_INTERNAL = 28,
             KTX1_BASE = 32, KTX1_WIDTH = 36, KTX1_HEIGHT = 40, KTX1_DEPTH = 44, KTX1_ARRAY = 48, KTX1_FACES = 52,
             KTX1_LEVELS = 56, KTX1_KVD = 60, KTX1_DATA = 64;

struct KTX1Spec {
    uint32_t gltype = 0x1401, gltypesize = 1, glformat = 0x1908, internalformat = 0x8058, baseformat = 0x1908;
    uint32_t width = 1, height = 1, depth = 0, arrayelements = 0, faces = 1;
    uint32_t levelcount = 0xffffffff;  // default: the number of levels given
    bool bigendian = false;            // header words and image sizes byte-swapped
    std::string kvd;
    std::vector<std::string> levels;  // each level's images, already padded as stored
};

inline void PutWord(std::string &s, size_t at, uint32_t v, bool bigendian) {
    Put32(s, at, bigendian ? __builtin_bswap32(v) : v);
}

inline std::string BuildKTX1(const KTX1Spec &spec, unsigned int imagesperlevel = 1) {
    static const unsigned char id[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31, 0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
    std::string s((const char *)id, 12);
    s.resize(KTX1_DATA, '\0');
    bool be = spec.bigendian;
    PutWord(s, KTX1_ENDIAN, 0x04030201, be);
    PutWord(s, KTX1_GLTYPE, spec.gltype, be);
    PutWord(s, KTX1_GLTYPESIZE, spec.gltypesize, be);
    PutWord(s, KTX1_GLFORMAT, spec.glformat, be);
    PutWord(s, KTX1_INTERNAL, spec.internalformat, be);
    PutWord(s, KTX1_BASE, spec.baseformat, be);
    PutWord(s, KTX1_WIDTH, spec.width, be);
    PutWord(s, KTX1_HEIGHT, spec.height, be);
    PutWord(s, KTX1_DEPTH, spec.depth, be);
    PutWord(s, KTX1_ARRAY, spec.arrayelements, be);
    PutWord(s, KTX1_FACES, spec.faces, be);
    PutWord(s, KTX1_LEVELS, spec.levelcount == 0xffffffff ? (uint32_t)spec.levels.size() : spec.levelcount, be);
    PutWord(s, KTX1_KVD, (uint32_t)spec.kvd.size(), be);
    s += spec.kvd;
    for (const std::string &level : spec.levels) {
        s.append(4, '\0');
        PutWord(s, s.size() - 4, (uint32_t)(level.size() / imagesperlevel), be);
        s += level;
    }
    return s;
}

// ---- DDS: "DDS ", the 124-byte header, the optional DX10 header, the data.
const size_t DDS_FLAGS = 8, DDS_HEIGHT = 12, DDS_WIDTH = 16, DDS_PITCH = 20, DDS_DEPTH = 24, DDS_MIPS = 28,
             DDS_PFFLAGS = 80, DDS_FOURCC = 84, DDS_BITS = 88, DDS_RMASK = 92, DDS_GMASK = 96, DDS_BMASK = 100,
             DDS_AMASK = 104, DDS_CAPS = 108, DDS_CAPS2 = 112, DDS_DX10 = 128;

struct DDSSpec {
    uint32_t width = 1, height = 1, depth = 0, mips = 1;
    uint32_t flags = 0x1007;  // caps, height, width, pixel format
    uint32_t pitch = 0;
    uint32_t pfflags = 0x41, bits = 32;  // RGB with alpha bits
    uint32_t masks[4] = {0xff, 0xff00, 0xff0000, 0xff000000};
    std::string fourcc;  // sets the fourCC flag when given
    uint32_t caps2 = 0;
    bool dx10 = false;
    uint32_t dxgiformat = 28, dimension = 3, arraysize = 1;
    std::string data;
};

inline std::string BuildDDS(const DDSSpec &spec) {
    std::string s = "DDS ";
    s.resize(128, '\0');
    Put32(s, 4, 124);
    Put32(s, DDS_FLAGS, spec.flags);
    Put32(s, DDS_HEIGHT, spec.height);
    Put32(s, DDS_WIDTH, spec.width);
    Put32(s, DDS_PITCH, spec.pitch);
    Put32(s, DDS_DEPTH, spec.depth);
    Put32(s, DDS_MIPS, spec.mips);
    Put32(s, 76, 32);
    std::string fourcc = spec.dx10 ? "DX10" : spec.fourcc;
    Put32(s, DDS_PFFLAGS, fourcc.empty() ? spec.pfflags : 0x4);
    if (!fourcc.empty()) s.replace(DDS_FOURCC, 4, fourcc);
    Put32(s, DDS_BITS, fourcc.empty() ? spec.bits : 0);
    for (int i = 0; i < 4; i++) Put32(s, DDS_RMASK + 4 * i, fourcc.empty() ? spec.masks[i] : 0);
    Put32(s, DDS_CAPS, 0x1000);
    Put32(s, DDS_CAPS2, spec.caps2);
    if (spec.dx10) {
        App32(s, spec.dxgiformat);
        App32(s, spec.dimension);
        App32(s, 0);
        App32(s, spec.arraysize);
        App32(s, 0);
    }
    return s + spec.data;
}

// ---- .astc: magic, block size, 24-bit sizes, blocks.
inline std::string BuildASTC(unsigned bw, unsigned bh, unsigned width, unsigned height, unsigned depth,
                             const std::string &blocks) {
    std::string s = "\x13\xAB\xA1\x5C";
    s += (char)bw, s += (char)bh, s += (char)1;
    for (unsigned v : {width, height, depth}) s += (char)(v & 0xff), s += (char)(v >> 8 & 0xff), s += (char)(v >> 16 & 0xff);
    return s + blocks;
}

}  // namespace imagetest
