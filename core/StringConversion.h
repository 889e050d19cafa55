// Byte-wise conversion between the library's narrow texts and the wide texts of the
// COM boundary: no code page is involved, each byte is one character of that value.
#pragma once

#include <string>

namespace tyxo {

// Keeps the low 8 bits of every wide character.
std::string NarrowString(const std::wstring& text);
// Extends every byte with zeros, so a byte 0xE9 stays the character U+00E9.
std::wstring WidenString(const std::string& text);

}  // namespace tyxo
