// Byte-wise narrow/wide text conversion.
#include "core/StringConversion.h"

#include "core/DebugTrace.h"

namespace tyxo {

// Narrow and wide texts are converted one unit at a time, so the length stays the same and zeros
// inside survive. Narrowing what WidenString gave returns the same bytes, while a character above
// 0xFF loses its high part: U+20AC becomes 0xAC.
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

_bstr_t StringToBstr(const std::string& text) { return _bstr_t(text.c_str()); }

// The length comes from the BSTR's own prefix, not from a search for a zero.
std::wstring BstrText(BSTR text) { return text ? std::wstring(text, ::SysStringLen(text)) : std::wstring(); }

_bstr_t WStringToBstr(const std::wstring& text) {
    BSTR copy = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    // Null can only mean no memory, since an empty text still gets an allocated BSTR; this throws
    // _com_error.
    if (copy == nullptr) _com_issue_error(E_OUTOFMEMORY);
    return _bstr_t(copy, false);  // takes the copy over
}

// VARIANT_TRUE is -1, so a plain cast of true, which gives 1, would not compare equal to it.
VARIANT_BOOL ToVariantBool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }
bool FromVariantBool(VARIANT_BOOL value) { return value != 0; }
bool toBool(int value) { return value != 0; }

}  // namespace tyxo
