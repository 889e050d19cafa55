// Byte-wise conversion between the library's narrow texts and the wide texts of the
// COM boundary: no code page is involved, each byte is one character of that value.
// Beside them the BSTR texts and the COM boolean handed to clients.
#pragma once

#include <string>

#include "core/ComError.h"

namespace tyxo {

// Keeps the low 8 bits of every wide character.
std::string NarrowString(const std::wstring& text);
// Extends every byte with zeros, so a byte 0xE9 stays the character U+00E9.
std::wstring WidenString(const std::string& text);

// A client's BSTR as a wide text, every character kept; a null BSTR is the empty text.
std::wstring BstrText(BSTR text);

// Through the system's ANSI code page, as _bstr_t converts; the text ends at a zero byte.
_bstr_t StringToBstr(const std::string& text);
// Every character, a zero inside included.
_bstr_t WStringToBstr(const std::wstring& text);

VARIANT_BOOL ToVariantBool(bool value);
// Any value but 0 is true.
bool FromVariantBool(VARIANT_BOOL value);
bool toBool(int value);

}  // namespace tyxo
