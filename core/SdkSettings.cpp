// Reading the SDK's machine-wide settings from the registry.
#include "core/SdkSettings.h"

#include "core/DebugTrace.h"
#include "core/RegistryKey.h"

namespace tyxo {

namespace {

// A stored text is given only when it can be read and passes the character check; in every other
// case the setting's default is. The key is opened anew at each call, so a changed value counts
// from the next one. A registry failure is traced at most and not reported to the caller.
bool IsUsable(const std::string& value) {
    if (value.empty()) return false;
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

}  // namespace

std::string SdkSettings::Read(const Setting& setting) {
    // The value name only: the value itself is a secret.
    DebugTrace("SdkSettings::Read - name:%s", setting.valueName);
    RegistryKey key;
    // The 64-bit view is named so that 32-bit and 64-bit processes read the same key.
    if (key.Open(HKEY_LOCAL_MACHINE, kKeyPath, KEY_QUERY_VALUE | KEY_WOW64_64KEY) != ERROR_SUCCESS) {
        return setting.defaultValue;
    }
    std::string value;
    // 256 bytes hold 255 characters and the terminator.
    if (key.QueryStringValue(setting.valueName, value, kMaxChars + 1) != ERROR_SUCCESS || !IsUsable(value)) {
        DebugTrace("SdkSettings::Read - %s not set or unusable, default taken", setting.valueName);
        return setting.defaultValue;
    }
    return value;
}

std::string SdkSettings::GetSnmpCommunity() { return Read(kSnmpCommunity); }

std::string SdkSettings::GetBasicCredential() { return Read(kBasicCredential); }

}  // namespace tyxo
