// Writing the printer's binary reply blocks: big-endian numbers and texts cut to their
// field, at fixed offsets of a block made zero-filled to its full length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tyxo::sim {

inline void Put16(std::string& block, size_t at, uint16_t value) {
    block[at] = static_cast<char>(value >> 8);
    block[at + 1] = static_cast<char>(value & 0xFF);
}

inline void Put32(std::string& block, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) block[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
}

// A text field: its bytes, cut to the field; the rest stays zero.
inline void PutText(std::string& block, size_t at, size_t width, const std::string& text) {
    for (size_t i = 0; i < width && i < text.size(); ++i) block[at + i] = text[i];
}

}  // namespace tyxo::sim
