// Lists the network printers that discovery finds on this machine's adapters, one line per
// record, for the network-namespace test with real agents:
//   SnmpDiscoveryProbe [--retries N] [--timeout SECONDS] [--ipv6] [--community TEXT|-]
// --community stores the SNMPCommunity value first ("-" removes it). Output:
//   result <0|1> count <n>
//   record <address> <port or -> <uri or ->
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comm/EthernetPrinter.h"
#include "core/WinsockSession.h"
#include "core/SdkSettings.h"
#include "core/UniqueHandle.h"

namespace {

// Creates the key if it is missing and writes to the 64-bit view of the registry, whatever the
// program's own bitness. Writing under the machine's hive normally needs administrator rights; a
// refusal comes back as false.
bool StoreCommunity(const std::string& value) {
    HKEY raw = nullptr;
    if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, tyxo::SdkSettings::kKeyPath, 0, nullptr, 0,
                          KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &raw, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    // The key is owned from here on, so both returns below close it.
    tyxo::UniqueKey key(raw);
    const char* name = tyxo::SdkSettings::kSnmpCommunity.valueName;
    // Removal counts as done even if there was no value to delete, so asking for it twice is no
    // error.
    if (value == "-") {
        ::RegDeleteValueA(key.get(), name);
        return true;
    }
    // The size of a REG_SZ value includes the terminating NUL, hence the extra byte.
    return ::RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
}

// Reads no further than the array, so a text that fills it without a NUL is handled too. An empty
// text becomes "-", which keeps the number of columns in each record line constant.
std::string Field(const char* text, size_t size) {
    const std::string value(text, strnlen(text, size));
    return value.empty() ? "-" : value;
}

}  // namespace

int main(int argc, char** argv) {
    // Output is unbuffered, so a reader on a pipe gets each line at once.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    uint32_t retries = 2;
    float timeout = 1.0f;
    bool ipv6 = false;
    // An option that needs a value but comes last fails its range test and falls through to the
    // usage text with exit code 2.
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--retries" && i + 1 < argc) {
            retries = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (option == "--timeout" && i + 1 < argc) {
            timeout = std::strtof(argv[++i], nullptr);
        } else if (option == "--ipv6") {
            ipv6 = true;
        } else if (option == "--community" && i + 1 < argc) {
            // The value is stored while the options are read, so it is in place before discovery
            // starts.
            if (!StoreCommunity(argv[++i])) {
                std::printf("error: the SNMPCommunity value could not be stored\n");
                return 2;
            }
        } else {
            std::printf("usage: SnmpDiscoveryProbe [--retries N] [--timeout S] [--ipv6] [--community TEXT|-]\n");
            return 2;
        }
    }
    // Declared before the printer object, so the network session starts first and ends last.
    tyxo::WinsockSession winsock;
    tyxo::EthernetPrinter printer;
    printer.setBroadcastValues(retries, timeout, 256);
    printer.setIpv6Enabled(ipv6 ? 1 : 0);
    std::vector<tyxo::EthernetPrinterRecord> records(256);
    uint32_t count = 0;
    const bool result = printer.enumPrinters(static_cast<uint32_t>(records.size()), count, records.data());
    // A failed discovery is reported in this line, not in the exit code, which is 0 either way.
    std::printf("result %d count %u\n", result ? 1 : 0, count);
    // The loop is bounded by the array as well as by the reported count.
    for (uint32_t i = 0; i < count && i < records.size(); ++i) {
        const tyxo::EthernetPrinterRecord& record = records[i];
        std::printf("record %s %s %s\n", Field(record.address, sizeof record.address).c_str(),
                    Field(record.port, sizeof record.port).c_str(), Field(record.uri, sizeof record.uri).c_str());
    }
    return 0;
}
