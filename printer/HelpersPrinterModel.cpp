// The Helpers members that ask the printer model or the network layer: the image field
// read in the printer's byte order, the device-name check, the address test, and the
// Windows printer lookups that need the model's USB devices.
#include "printer/Helpers.h"

#include <cstring>

#include "comm/EthernetPrinter.h"
#include "core/DebugTrace.h"
#include "core/Error.h"
#include "core/SpoolerRegistry.h"
#include "core/StatusCodes.h"
#include "core/StringConversion.h"
#include "core/WinsockSession.h"
#include "printer/T3Prn.h"

namespace tyxo {
namespace {

std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// The vendor-and-product text of a USB device path or symbolic name ("\\?\usb#vid_f00d&pid_0042#
// serial#{...}"): what lies between its first and second "#"; empty when there is none.
std::string VendorProduct(const std::string& path) {
    const size_t first = path.find('#');
    if (first == std::string::npos) return std::string();
    const size_t second = path.find('#', first + 1);
    if (second == std::string::npos) return std::string();
    return path.substr(first + 1, second - first - 1);
}

// The address a Standard TCP/IP port names: its "IPAddress", or its "HostName" when it holds
// none (an empty "IPAddress" reports the size of its terminator alone).
std::string PortAddress(RegistryKey& key, const std::string& port) {
    std::string address;
    if (!ReadSpoolerText(key, SpoolerValue::IPAddress, port, address) || address.empty()) {
        address.clear();
        ReadSpoolerText(key, SpoolerValue::HostName, port, address);
    }
    return address;
}

Error EmptyDeviceName() {
    return Error(__FILE__, __LINE__, "Open", status::InvalidArgument, Retry, "Argument 'deviceName' is Empty or NULL.");
}

}  // namespace

bool Helpers::printerSupportsExtCmds() const { return mPrinter != nullptr && mPrinter->SupportsExtCmds(); }

bool Helpers::readUInt32(const uint8_t* data, size_t size, int32_t offset, uint32_t& value) const {
    DebugTrace("Helpers::readUInt32 - size:%lu, offset:%d", static_cast<unsigned long>(size), offset);
    // The offset comes from the client's data: the four bytes must lie inside it.
    if (data == nullptr || offset < 0 || size < sizeof value || static_cast<size_t>(offset) > size - sizeof value)
        return false;
    const uint8_t* at = data + offset;
    if (offset % 4 == 0) {
        std::memcpy(&value, at, sizeof value);
        return true;
    }
    bool little = mPrinter ? mPrinter->IsLittleEndian() : true;
    if (little)
        value = static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
                (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
    else
        value = (static_cast<uint32_t>(at[0]) << 24) | (static_cast<uint32_t>(at[1]) << 16) |
                (static_cast<uint32_t>(at[2]) << 8) | static_cast<uint32_t>(at[3]);
    return true;
}

bool Helpers::isValidIPAddress(const std::string& text) {
    DebugTrace("Helpers::isValidIPAddress - text:%s", text.c_str());
    WinsockSession session;
    if (!session.started()) return false;
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    EthernetPrinter resolver;
    const AddrInfoList found = resolver.getAddressInfo(text.c_str(), nullptr, &hints);
    return found && (found->ai_family == AF_INET || found->ai_family == AF_INET6);
}

bool Helpers::isNetworkDevice(std::string& name) {
    cutNetworkName(name);
    if (name.find('.') == std::string::npos && name.find(':') == std::string::npos) return false;
    return isValidIPAddress(name);
}

void Helpers::ValidateDeviceName(std::wstring* deviceName, std::wstring& wideName, std::string& narrowName,
                                 bool& isNetwork) {
    DebugTrace("Helpers::ValidateDeviceName");
    isNetwork = false;
    try {
        if (deviceName != nullptr) {
            const std::string narrow = NarrowString(*deviceName);
            if (narrow.empty()) throw EmptyDeviceName();
            const bool mayBeQueue = narrow.find("T3") == std::string::npos &&
                                    narrow.find(':') == std::string::npos && narrow.find('.') == std::string::npos;
            if (mayBeQueue && isTyxoDriverName(narrow)) *deviceName = WidenString(getDevNameFromDrvName(narrow));
            narrowName = NarrowString(*deviceName);
            if (narrowName.empty()) throw EmptyDeviceName();
            wideName = *deviceName;
        }
        cutNetworkName(narrowName);
        isNetwork = isNetworkDevice(narrowName);
    } catch (const Error&) {
        throw;
    } catch (const std::exception&) {
        // The lookups do not throw; what could (memory) leaves the outputs as far as they got.
        DebugTrace("Helpers::ValidateDeviceName - exception");
    }
}

std::string Helpers::getDevNameFromDrvName(const std::string& printerName) {
    DebugTrace("Helpers::getDevNameFromDrvName - printer:%s", printerName.c_str());
    std::string result;
    if (!SpoolerKeyExists(mRegKey, SpoolerKey::PrinterPnPData, printerName)) {
        if (!SpoolerKeyExists(mRegKey, SpoolerKey::PrinterSetting, printerName)) return result;

        // A network queue: "serial, address", or the bare address when the serial is 0.
        uint32_t serial = 0;
        ReadSpoolerNumber(mRegKey, SpoolerValue::SerialNumber, printerName, serial);
        if (serial != 0) result = std::to_string(serial) + ", ";
        std::string driver, port;
        if (!ReadSpoolerText(mRegKey, SpoolerValue::DriverName, printerName, driver) ||
            !ReadSpoolerText(mRegKey, SpoolerValue::PortName, printerName, port)) {
            return result;
        }
        // An empty name would open the key of all drivers or all ports.
        if (driver.empty() || !SpoolerKeyExists(mRegKey, SpoolerKey::Driver, driver)) return result;
        if (port.empty() || !SpoolerKeyExists(mRegKey, SpoolerKey::TcpPort, port)) return result;
        return result + PortAddress(mRegKey, port);
    }

    // A USB queue: the serial number of the listed USB device whose bus entry is the parent
    // of the queue's device. Only the USB model lists USB devices, whichever model the Job
    // used last.
    std::string instance;
    if (!ReadSpoolerText(mRegKey, SpoolerValue::DeviceInstanceId, printerName, instance)) return result;
    getParentIdPrefix(instance);
    if (instance.empty() || mUsbPrinter == nullptr) return result;
    std::vector<std::vector<std::string>> devices = mUsbPrinter->GetDeviceList();
    if (devices.empty() && mUsbPrinter->GetConfigurationVariables() != nullptr) {
        try {
            std::vector<std::string> names;
            mUsbPrinter->EnumeratePrinters(names, false);
        } catch (const Error& error) {
            DebugTrace("Helpers::getDevNameFromDrvName - EnumeratePrinters error: %d", error.getId());
        }
        devices = mUsbPrinter->GetDeviceList();
    }
    for (const auto& device : devices) {
        if (device.empty() || device.front().empty()) break;
        const std::string vendorProduct = VendorProduct(device.front());
        if (vendorProduct.empty()) continue;
        for (uint32_t index = 0; index < RegistryKey::kTextChars; ++index) {
            std::string serial;
            if (!SpoolerSubkeyName(mRegKey, SpoolerKey::UsbDevice, vendorProduct, index, serial)) break;
            std::string prefix;
            if (ReadSpoolerText(mRegKey, SpoolerValue::ParentIdPrefix, vendorProduct + "\\" + serial, prefix) &&
                Upper(prefix) == instance) {
                return serial;
            }
        }
    }
    return result;
}

std::string Helpers::FindDriverName(const std::string& deviceName) {
    DebugTrace("Helpers::FindDriverName - device:%s", deviceName.c_str());
    std::string device = deviceName;
    std::string normalised = deviceName;
    const bool network = isNetworkDevice(normalised);
    if (network) device = normalised;

    std::vector<std::string> printers;
    uint32_t count = 0;
    enumeratePrinters(printers, count);
    for (const std::string& printer : printers) {
        if (network) {
            if (!SpoolerKeyExists(mRegKey, SpoolerKey::PrinterDsSpooler, printer)) continue;
            std::string driver, port;
            if (!ReadSpoolerText(mRegKey, SpoolerValue::DriverName, printer, driver) ||
                !ReadSpoolerText(mRegKey, SpoolerValue::PortName, printer, port) || driver.empty() || port.empty()) {
                continue;
            }
            if (!SpoolerKeyExists(mRegKey, SpoolerKey::Driver, driver) ||
                !SpoolerKeyExists(mRegKey, SpoolerKey::TcpPort, port)) {
                continue;
            }
            if (PortAddress(mRegKey, port) == device) return printer;
        } else {
            if (!SpoolerKeyExists(mRegKey, SpoolerKey::PrinterPnPData, printer)) continue;
            std::string instance;
            if (!ReadSpoolerText(mRegKey, SpoolerValue::DeviceInstanceId, printer, instance)) continue;
            getParentIdPrefix(instance);
            if (device.empty() || instance.empty()) continue;
            // The symbolic name is the Job's own, kept by its printer model.
            if (mPrinter == nullptr) return std::string();
            const std::string vendorProduct = VendorProduct(mPrinter->GetSymbolicName());
            if (vendorProduct.empty()) return std::string();
            std::string prefix;
            if (ReadSpoolerText(mRegKey, SpoolerValue::ParentIdPrefix, vendorProduct + "\\" + device, prefix) &&
                Upper(prefix) == instance) {
                return printer;
            }
        }
    }
    return std::string();
}

}  // namespace tyxo
