// Byte-wise narrow/wide text conversion.
#include "core/StringConversion.h"

#include "core/DebugTrace.h"

namespace tyxo {

std::string NarrowString(const std::wstring& text) {
    DebugTrace("NarrowString - length:%u", static_cast<unsigned>(text.size()));
    std::string result(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        result[i] = static_cast<char>(static_cast<unsigned>(text[i]) & 0xFFu);
    }
    return result;
}

std::wstring WidenString(const std::string& text) {
    DebugTrace("WidenString - length:%u", static_cast<unsigned>(text.size()));
    std::wstring result(text.size(), L'\0');
    for (size_t i = 0; i < text.size(); ++i) {
        // Through unsigned char: a plain char is signed here and would spread its top bit.
        result[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    }
    return result;
}

}  // namespace tyxo
