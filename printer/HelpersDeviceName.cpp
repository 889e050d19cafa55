// Device names: the address cut of a network name, and the spooler's list of Windows
// printers with the family test of their drivers.
#include "printer/Helpers.h"

#include <winspool.h>

#include <algorithm>
#include <memory>
#include <new>

#include "core/DebugTrace.h"
#include "core/SpoolerLibrary.h"
#include "core/SpoolerRegistry.h"

namespace tyxo {

std::string Helpers::cutNetworkName(std::string& name) {
    // A Windows network queue supplies "serial, address"; a name typed by hand may have no
    // blank after the comma, or more than one, and the address starts after them all.
    const size_t comma = name.find(',');
    if (comma != std::string::npos) {
        const size_t address = name.find_first_not_of(" \t", comma + 1);
        name = address != std::string::npos ? name.substr(address) : std::string();
    }

    // An IPv6 address with a port is written "[address]:port".
    if (!name.empty() && name.front() == '[') {
        const size_t close = name.find(']');
        if (close == std::string::npos || (close + 1 < name.size() && name[close + 1] != ':')) return std::string();
        std::string port = close + 2 <= name.size() ? name.substr(close + 2) : std::string();
        name = name.substr(1, close - 1);
        return port;
    }

    // Past a zone ("%4") the first colon starts the port; without one, only a text of fewer
    // than two colons has a port, since two or more make an IPv6 address.
    size_t cut = std::string::npos;
    const size_t zone = name.find('%');
    if (zone != std::string::npos) {
        cut = name.find(':', zone);
    } else if (std::count(name.begin(), name.end(), ':') < 2) {
        cut = name.rfind(':');
    }
    if (cut == std::string::npos) return std::string();
    std::string port = name.substr(cut + 1);
    name.erase(cut);
    return port;
}

void Helpers::enumeratePrinters(std::vector<std::string>& names, uint32_t& count) {
    DebugTrace("Helpers::enumeratePrinters");
    count = 0;
    constexpr DWORD kFlags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    constexpr DWORD kLevel = 5;
    const EnumPrintersAFunction enumPrinters = SpoolerEnumPrinters();
    if (enumPrinters == nullptr) return;
    DWORD needed = 0;
    DWORD returned = 0;
    if (!enumPrinters(kFlags, nullptr, kLevel, nullptr, 0, &needed, &returned) &&
        ::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        DebugTrace("Helpers::enumeratePrinters - EnumPrintersA failed: %lu", ::GetLastError());
        return;
    }
    if (needed == 0) return;
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[needed]);
    if (!buffer) return;
    if (!enumPrinters(kFlags, nullptr, kLevel, buffer.get(), needed, &needed, &returned) || returned == 0) return;
    const auto* printers = reinterpret_cast<const PRINTER_INFO_5A*>(buffer.get());
    for (DWORD i = 0; i < returned; ++i) {
        if (printers[i].pPrinterName == nullptr) continue;
        names.emplace_back(printers[i].pPrinterName);
        ++count;
    }
}

bool Helpers::isTyxoDriverName(const std::string& name) {
    DebugTrace("Helpers::isTyxoDriverName - name:%s", name.c_str());
    std::vector<std::string> printers;
    uint32_t count = 0;
    enumeratePrinters(printers, count);
    for (const std::string& printer : printers) {
        if (printer != name) continue;
        std::string driver;
        if (ReadSpoolerText(mRegKey, SpoolerValue::PrinterDriver, printer, driver) &&
            driver.find("Tyxo") != std::string::npos) {
            return true;
        }
    }
    return false;
}

void Helpers::getParentIdPrefix(std::string& instanceId) {
    const size_t slash = instanceId.rfind('\\');
    if (slash != std::string::npos) instanceId.erase(0, slash + 1);
    const size_t amp = instanceId.rfind('&');
    if (amp != std::string::npos) instanceId.erase(amp);
}

}  // namespace tyxo
