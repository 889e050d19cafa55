// Registry reads for the tests.
#include "tests/support/RegistryRead.h"

namespace tyxo::test {

// Small registry helpers that each take a root and a path and keep no key open after returning.
// The readers turn a failed call into a plain result, so a test can compare values without
// handling error codes.
bool KeyExists(HKEY root, const std::wstring& path) {
    HKEY raw = nullptr;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &raw) != ERROR_SUCCESS) return false;
    ::RegCloseKey(raw);
    return true;
}

std::wstring StringValue(HKEY root, const std::wstring& path, const wchar_t* name) {
    // Room for 1023 characters and the terminator; a longer value or one of another type also
    // reads as "<missing>".
    wchar_t buffer[1024] = L"";
    DWORD bytes = sizeof buffer;
    if (::RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, buffer,
                       &bytes) != ERROR_SUCCESS)
        return L"<missing>";
    return buffer;
}

DWORD NumberValue(HKEY root, const std::wstring& path, const wchar_t* name) {
    // A stored 0xFFFFFFFF cannot be told from a missing value.
    DWORD value = 0xFFFFFFFF;
    DWORD bytes = sizeof value;
    if (::RegGetValueW(root, path.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &bytes) != ERROR_SUCCESS)
        return 0xFFFFFFFF;
    return value;
}

bool CreateKey(HKEY root, const std::wstring& path) {
    HKEY raw = nullptr;
    if (::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &raw, nullptr) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(raw);
    return true;
}

// Removes the key with all its subkeys; the result is dropped, so an absent key passes silently.
void DeleteKey(HKEY root, const std::wstring& path) { ::RegDeleteTreeW(root, path.c_str()); }

std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text) narrow += c < 128 ? static_cast<char>(c) : '?';
    return narrow;
}

}  // namespace tyxo::test
