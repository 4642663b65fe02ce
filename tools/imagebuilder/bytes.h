// Little-endian byte access and the builder's error type.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace imagebuilder {

using Bytes = std::vector<uint8_t>;

// The largest self-extractor: it seeks in its own file with signed 32-bit
// offsets, so every offset, and so the file, stays below 2 GiB.
constexpr uint64_t ImageLimit = 0x7FFFFFFF;

// Every refusal of the builder: a message for the user, no partial output.
struct BuildError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline uint16_t Get16(const Bytes& b, uint64_t at) {
    if (at + 2 > b.size()) throw BuildError("read beyond the end of the data");
    return uint16_t(b[at] | b[at + 1] << 8);
}

inline uint32_t Get32(const Bytes& b, uint64_t at) {
    if (at + 4 > b.size()) throw BuildError("read beyond the end of the data");
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

inline void Put16(Bytes& b, uint64_t at, uint16_t v) {
    b.at(at) = uint8_t(v);
    b.at(at + 1) = uint8_t(v >> 8);
}

inline void Put32(Bytes& b, uint64_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = uint8_t(v >> (8 * i));
}

inline Bytes Le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }

inline Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

inline bool HasBytesAt(const Bytes& b, uint64_t at, const char* text, size_t count) {
    if (at + count > b.size()) return false;
    for (size_t i = 0; i < count; ++i)
        if (b[at + i] != uint8_t(text[i])) return false;
    return true;
}

inline uint64_t AlignUp(uint64_t value, uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// Whole files, for the tests' small fixtures.
Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& data);

}  // namespace imagebuilder
