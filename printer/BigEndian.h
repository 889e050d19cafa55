// Big-endian numbers and bounded texts inside the printer's binary reply blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace tyxo {

inline uint16_t ReadBigEndian16(const uint8_t (&b)[2]) {
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

inline uint32_t ReadBigEndian32(const uint8_t (&b)[4]) {
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | b[3];
}

// A text field ends at its first NUL or at the end of the field, whichever comes first.
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
    const void* nul = std::memchr(field, 0, N);
    std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : N;
    return std::string(field, length);
}

}  // namespace tyxo
