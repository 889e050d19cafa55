// Owning registry key.
#include "core/RegistryKey.h"

#include <cstring>
#include <vector>

#include "core/DebugTrace.h"

namespace tyxo {

// Open sets the handle and its access mask together, Close clears both, and the two queries read
// through that handle, so a query before a successful Open ends with ERROR_INVALID_HANDLE. The old
// key is dropped first, so a failed Open leaves the object closed. Results are system codes, and
// an output parameter is written only after its checks have passed.
LONG RegistryKey::Open(HKEY parent, const std::string& path, REGSAM access) {
    DebugTrace("RegistryKey::Open - path:%s, access:0x%lx", path.c_str(), static_cast<unsigned long>(access));
    Close();
    HKEY key = nullptr;
    const LONG result = ::RegOpenKeyExA(parent, path.c_str(), 0, access, &key);
    if (result != ERROR_SUCCESS) return result;
    mKey.reset(key);
    mAccess = access;
    return ERROR_SUCCESS;
}

void RegistryKey::Close() {
    mKey.reset();
    mAccess = 0;
}

LONG RegistryKey::QueryStringValue(const char* name, std::string& value, DWORD maxChars) const {
    DebugTrace("RegistryKey::QueryStringValue - name:%s", name ? name : "");
    if (!mKey) return ERROR_INVALID_HANDLE;
    // Zero would make the terminator test below index before the buffer.
    if (maxChars == 0) return ERROR_MORE_DATA;
    std::vector<char> buffer(maxChars + 1, '\0');  // room for a terminator the value may lack
    DWORD type = 0;
    // One less than the buffer, so its last byte stays zero whatever the value fills.
    DWORD bytes = maxChars;
    const LONG result = ::RegQueryValueExA(mKey.get(), name, nullptr, &type,
                                           reinterpret_cast<BYTE*>(buffer.data()), &bytes);
    if (result != ERROR_SUCCESS) return result;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_UNSUPPORTED_TYPE;
    // A full buffer without a terminator may be a cut value.
    if (bytes == maxChars && buffer[maxChars - 1] != '\0') return ERROR_MORE_DATA;
    // Cuts at the first zero: the stored bytes A, B, 0 give a two-character text.
    value.assign(buffer.data(), ::strnlen(buffer.data(), bytes));
    return ERROR_SUCCESS;
}

LONG RegistryKey::QueryDWORDValue(const char* name, DWORD& value) const {
    DebugTrace("RegistryKey::QueryDWORDValue - name:%s", name ? name : "");
    if (!mKey) return ERROR_INVALID_HANDLE;
    DWORD type = 0;
    DWORD data = 0;
    DWORD bytes = sizeof(data);
    const LONG result =
        ::RegQueryValueExA(mKey.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &bytes);
    if (result != ERROR_SUCCESS) return result;
    // A REG_DWORD stored with fewer than four bytes is refused too.
    if (type != REG_DWORD || bytes != sizeof(data)) return ERROR_UNSUPPORTED_TYPE;
    value = data;
    return ERROR_SUCCESS;
}

}  // namespace tyxo
