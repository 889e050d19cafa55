// Machine-wide secrets of the SDK, kept as values under HKEY_LOCAL_MACHINE\<kKeyPath> so
// that only an administrator can change them. Their values are never traced or logged.
#pragma once

#include <array>
#include <string>

namespace tyxo {

class SdkSettings {
public:
    struct Setting {
        const char* valueName;
        const char* defaultValue;
    };

    static constexpr char kKeyPath[] = "SOFTWARE\\Orvane Technologies\\Tyxo Series Card Printer SDK";
    // Longest value taken; a longer one falls back to the default.
    static constexpr size_t kMaxChars = 255;

    static constexpr Setting kSnmpCommunity{"SNMPCommunity", "wintal"};
    static constexpr Setting kBasicCredential{"BasicCredential", "bXk7aXE="};
    static constexpr std::array<Setting, 2> kAll{kSnmpCommunity, kBasicCredential};

    // The community string sent with every SNMP request.
    static std::string GetSnmpCommunity();
    // The Base64 user:password of the network module's web pages, sent as "Basic " + it.
    static std::string GetBasicCredential();

    // The stored value, or the setting's default when the value is missing, not a string,
    // empty, longer than kMaxChars or holding a control character (it goes into a request
    // header or packet unchanged, so a line break must not get through).
    static std::string Read(const Setting& setting);
};

}  // namespace tyxo
