// Keeps the SDK's secret settings (SNMP community, Basic credential) out of every
// text that leaves the library as an event, a log line or error information.
#pragma once

#include <string>

namespace tyxo {

class SecretFilter {
public:
    static constexpr char kMask[] = "********";

    // The text with every occurrence of a secret, configured or default, masked.
    static std::string scrub(std::string text);
};

}  // namespace tyxo
