// The registry places of the Windows printer lookups, as one table.
#include "core/SpoolerRegistry.h"

#include "core/DebugTrace.h"

#include <windows.h>

namespace tyxo {
namespace {

// Turns a kind of key or value plus a name into a registry path through two tables, then makes one
// read there. The value table gives each value its kind of key and its value name, and the key
// table wraps the caller's name in a path. The reads share one pattern: open through the caller's
// RegistryKey, query only if that worked, close on either outcome. A key the caller held in that
// object is therefore gone after a call.
constexpr char kPrinters[] = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\";

// Driver has no row, since its path depends on the system; SpoolerKeyPath handles it before
// searching here. For a queue Q, PrinterPnPData gives kPrinters, then Q, then \PnPData.
constexpr struct {
    SpoolerKey key;
    const char* before;  // the path up to the name
    const char* after;   // the path after it
} kKeys[] = {
    {SpoolerKey::Printer, kPrinters, ""},
    {SpoolerKey::PrinterPnPData, kPrinters, "\\PnPData"},
    {SpoolerKey::PrinterDsSpooler, kPrinters, "\\DsSpooler"},
    {SpoolerKey::PrinterSetting, kPrinters, "\\TyxoS3_SETTING"},
    {SpoolerKey::TcpPort, "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\", ""},
    {SpoolerKey::UsbDevice, "SYSTEM\\CurrentControlSet\\Enum\\USB\\", ""},
};
// The drivers' environment follows the system's word size.
constexpr char kDrivers64[] = "SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows x64\\Drivers\\Version-3\\";
constexpr char kDrivers32[] =
    "SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows NT x86\\Drivers\\Version-3\\";

// A value added to SpoolerValue needs a row here, or ValueRow answers with the first row.
constexpr struct {
    SpoolerValue value;
    SpoolerKey key;
    const char* name;
} kValues[] = {
    {SpoolerValue::PrinterDriver, SpoolerKey::Printer, "Printer Driver"},
    {SpoolerValue::DeviceInstanceId, SpoolerKey::PrinterPnPData, "DeviceInstanceId"},
    {SpoolerValue::DriverName, SpoolerKey::PrinterDsSpooler, "driverName"},
    {SpoolerValue::PortName, SpoolerKey::PrinterDsSpooler, "portName"},
    {SpoolerValue::SerialNumber, SpoolerKey::PrinterSetting, "SerialNumber"},
    {SpoolerValue::IPAddress, SpoolerKey::TcpPort, "IPAddress"},
    {SpoolerValue::HostName, SpoolerKey::TcpPort, "HostName"},
    {SpoolerValue::ParentIdPrefix, SpoolerKey::UsbDevice, "ParentIdPrefix"},
};

const auto& ValueRow(SpoolerValue value) {
    for (const auto& row : kValues) {
        if (row.value == value) return row;
    }
    return kValues[0];  // every value has its row
}

}  // namespace

std::string SpoolerKeyPath(SpoolerKey key, const std::string& name) {
    if (key == SpoolerKey::Driver) return (Is64BitOS() ? kDrivers64 : kDrivers32) + name;
    for (const auto& row : kKeys) {
        if (row.key == key) return row.before + name + row.after;
    }
    return std::string();
}

// False can also mean a key that exists but may not be read by this user, as the test is an open
// with KEY_READ.
bool SpoolerKeyExists(RegistryKey& registry, SpoolerKey key, const std::string& name) {
    const bool opened = registry.Open(HKEY_LOCAL_MACHINE, SpoolerKeyPath(key, name), KEY_READ) == ERROR_SUCCESS;
    registry.Close();
    return opened;
}

bool ReadSpoolerText(RegistryKey& registry, SpoolerValue value, const std::string& name, std::string& text) {
    const auto& row = ValueRow(value);
    bool read = registry.Open(HKEY_LOCAL_MACHINE, SpoolerKeyPath(row.key, name), KEY_READ) == ERROR_SUCCESS;
    // The short circuit keeps the query from running when the key did not open; text is then
    // untouched.
    read = read && registry.QueryStringValue(row.name, text, RegistryKey::kTextChars) == ERROR_SUCCESS;
    registry.Close();
    DebugTrace("ReadSpoolerText - %s of %s: %d", row.name, name.c_str(), read);
    return read;
}

bool ReadSpoolerNumber(RegistryKey& registry, SpoolerValue value, const std::string& name, uint32_t& number) {
    const auto& row = ValueRow(value);
    DWORD data = 0;
    bool read = registry.Open(HKEY_LOCAL_MACHINE, SpoolerKeyPath(row.key, name), KEY_READ) == ERROR_SUCCESS;
    read = read && registry.QueryDWORDValue(row.name, data) == ERROR_SUCCESS;
    registry.Close();
    if (read) number = data;
    return read;
}

// Counting index up from 0 until the result is false walks the subkeys. The key is opened anew for
// each index, so a subkey added or removed between two calls can shift the numbering.
bool SpoolerSubkeyName(RegistryKey& registry, SpoolerKey key, const std::string& name, uint32_t index,
                       std::string& subkey) {
    bool read = registry.Open(HKEY_LOCAL_MACHINE, SpoolerKeyPath(key, name), KEY_READ) == ERROR_SUCCESS;
    if (read) {
        char buffer[RegistryKey::kTextChars] = {};
        // Goes in as the buffer size with the terminator and comes back as the name's length
        // without it, which is what assign needs.
        DWORD chars = RegistryKey::kTextChars;
        read = ::RegEnumKeyExA(registry.Handle(), index, buffer, &chars, nullptr, nullptr, nullptr, nullptr) ==
               ERROR_SUCCESS;
        if (read) subkey.assign(buffer, chars);
    }
    registry.Close();
    return read;
}

bool Is64BitOS() {
    DebugTrace("Is64BitOS");
    OSVERSIONINFOEXA version{};
    version.dwOSVersionInfoSize = sizeof version;
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    if (!::GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version))) return false;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    SYSTEM_INFO info{};
    using NativeInfoFn = void(WINAPI*)(LPSYSTEM_INFO);
    HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
    auto native = kernel ? reinterpret_cast<NativeInfoFn>(
                               reinterpret_cast<void*>(::GetProcAddress(kernel, "GetNativeSystemInfo")))
                         : nullptr;
    if (native)
        native(&info);
    else
        ::GetSystemInfo(&info);
    bool ntFamily = version.dwPlatformId == VER_PLATFORM_WIN32_NT;
    bool atLeast52 = version.dwMajorVersion > 5 || (version.dwMajorVersion == 5 && version.dwMinorVersion >= 2);
    return ntFamily && atLeast52 && info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64;
}

}  // namespace tyxo
