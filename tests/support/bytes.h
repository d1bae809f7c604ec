// Byte strings for building the image tests' inputs and expected results:
// listed bytes, little- and big-endian numbers, and runs of 16-bit, 32-bit
// and float values in host order.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace imagetest {

// The listed bytes (each value's low 8 bits).
inline std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += (char)b;
    return s;
}

inline std::string LE16(unsigned v) { return {(char)(v & 0xff), (char)(v >> 8 & 0xff)}; }
inline std::string LE32(uint32_t v) { return LE16(v & 0xffff) + LE16(v >> 16); }
inline std::string BE16(unsigned v) { return {(char)(v >> 8 & 0xff), (char)(v & 0xff)}; }
inline std::string BE32(uint32_t v) { return BE16(v >> 16) + BE16(v & 0xffff); }
inline std::string BE64(uint64_t v) { return BE32((uint32_t)(v >> 32)) + BE32((uint32_t)v); }

// 16-bit values as little-endian pairs of bytes.
inline std::string U16(std::initializer_list<unsigned> values) {
    std::string s;
    for (unsigned v : values) s += (char)(v & 0xff), s += (char)(v >> 8);
    return s;
}
// 32-bit values and floats as they lie in memory.
inline std::string U32(std::initializer_list<uint32_t> values) {
    std::string s;
    for (uint32_t v : values) s.append((const char *)&v, 4);
    return s;
}
inline std::string F32(std::initializer_list<float> values) {
    std::string s;
    for (float v : values) s.append((const char *)&v, 4);
    return s;
}

}  // namespace imagetest
