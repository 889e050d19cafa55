// Where the spooler, the Standard TCP/IP Port monitor and the USB bus keep what the Windows
// printer lookups read, all under HKEY_LOCAL_MACHINE, and the reads themselves: each opens
// its key for reading through the caller's RegistryKey and closes it again after the value.
#pragma once

#include <cstdint>
#include <string>

#include "core/RegistryKey.h"

namespace tyxo {

enum class SpoolerKey {
    Printer,           // a Windows printer (print queue), by its name
    PrinterPnPData,    // a USB queue's plug-and-play data
    PrinterDsSpooler,  // a network queue's directory-service record
    PrinterSetting,    // the family driver's settings of a network queue
    Driver,            // a printer driver, under this system's environment
    TcpPort,           // a Standard TCP/IP port, by its name
    UsbDevice,         // a USB device: "VID_xxxx&PID_xxxx", or that + "\" + its serial number
};

enum class SpoolerValue {
    PrinterDriver,     // Printer: the driver's name
    DeviceInstanceId,  // PrinterPnPData
    DriverName,        // PrinterDsSpooler
    PortName,          // PrinterDsSpooler
    SerialNumber,      // PrinterSetting, a 32-bit number
    IPAddress,         // TcpPort
    HostName,          // TcpPort
    ParentIdPrefix,    // UsbDevice
};

// A 64-bit system: its drivers are kept under the x64 environment.
bool Is64BitOS();

std::string SpoolerKeyPath(SpoolerKey key, const std::string& name);

// Each is false when the key does not open or the value is missing, of another type or longer
// than the registry text buffer; text and number then keep what they held.
bool SpoolerKeyExists(RegistryKey& registry, SpoolerKey key, const std::string& name);
bool ReadSpoolerText(RegistryKey& registry, SpoolerValue value, const std::string& name, std::string& text);
bool ReadSpoolerNumber(RegistryKey& registry, SpoolerValue value, const std::string& name, uint32_t& number);
// The name of the key's subkey at index.
bool SpoolerSubkeyName(RegistryKey& registry, SpoolerKey key, const std::string& name, uint32_t index,
                       std::string& subkey);

}  // namespace tyxo
