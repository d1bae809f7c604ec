// Reading fields of written files from their formats alone, for checking
// the image writers: little- and big-endian numbers at offsets, the chunks
// of a PNG file and the segments of a JPEG file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace imagetest {

inline uint32_t FieldLE16(const std::string &s, size_t at) {
    return (uint32_t)(unsigned char)s.at(at) | (uint32_t)(unsigned char)s.at(at + 1) << 8;
}
inline uint32_t FieldLE32(const std::string &s, size_t at) { return FieldLE16(s, at) | FieldLE16(s, at + 2) << 16; }
inline uint32_t FieldBE16(const std::string &s, size_t at) {
    return (uint32_t)(unsigned char)s.at(at) << 8 | (uint32_t)(unsigned char)s.at(at + 1);
}
inline uint32_t FieldBE32(const std::string &s, size_t at) { return FieldBE16(s, at) << 16 | FieldBE16(s, at + 2); }

struct Chunk {
    std::string type, data;
};

// The chunks after the 8-byte signature: length, type, data, CRC.
inline std::vector<Chunk> PNGChunks(const std::string &file) {
    std::vector<Chunk> chunks;
    for (size_t at = 8; at + 12 <= file.size();) {
        uint32_t length = FieldBE32(file, at);
        if (at + 12 + length > file.size()) break;
        chunks.push_back({file.substr(at + 4, 4), file.substr(at + 8, length)});
        at += 12 + length;
    }
    return chunks;
}

struct Segment {
    unsigned int marker;
    std::string data;  // without the length word
};

// The marker segments before the first scan (SOS included).
inline std::vector<Segment> JPEGSegments(const std::string &file) {
    std::vector<Segment> segments;
    for (size_t at = 2; at + 4 <= file.size() && (unsigned char)file[at] == 0xFF;) {
        unsigned int marker = (unsigned char)file[at + 1];
        uint32_t length = FieldBE16(file, at + 2);
        if (length < 2 || at + 2 + length > file.size()) break;
        segments.push_back({marker, file.substr(at + 4, length - 2)});
        if (marker == 0xDA) break;
        at += 2 + length;
    }
    return segments;
}

}  // namespace imagetest
