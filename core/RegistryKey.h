// An open registry key with the access it was opened for; closes itself.
#pragma once

#include <cstdint>
#include <string>

#include "core/UniqueHandle.h"

namespace tyxo {

class RegistryKey {
public:
    // Texts read from the registry fit in buffers of this many characters.
    static constexpr DWORD kTextChars = 260;

    RegistryKey() = default;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    RegistryKey(RegistryKey&&) noexcept = default;
    RegistryKey& operator=(RegistryKey&&) noexcept = default;
    ~RegistryKey() = default;

    // Closes any key held, then opens parent\path; ERROR_SUCCESS or the system's code.
    LONG Open(HKEY parent, const std::string& path, REGSAM access = KEY_READ);
    void Close();
    bool IsOpen() const { return mKey.valid(); }
    HKEY Handle() const { return mKey.get(); }
    REGSAM Access() const { return mAccess; }

    // A REG_SZ or REG_EXPAND_SZ value (unexpanded) of fewer than maxChars characters;
    // value keeps what it held on any failure.
    LONG QueryStringValue(const char* name, std::string& value, DWORD maxChars = kTextChars) const;
    LONG QueryDWORDValue(const char* name, DWORD& value) const;

private:
    UniqueKey mKey;
    REGSAM mAccess = 0;
};

}  // namespace tyxo
