// The stream base: what a stream without a device does. Transports override it.
#include "comm/DeviceIOStream.h"

#include <windows.h>

#include "core/DebugTrace.h"
#include "core/StatusCodes.h"

namespace tyxo {

namespace {
// The common failure of write, read and readWithin: no bytes moved, and the reason left in the
// thread's last error. Callers trace before they call it, so that no trace can replace the code.
bool FailNotOpen(uint32_t& count) {
    count = 0;
    ::SetLastError(status::DeviceNotOpen);
    return false;
}
}  // namespace

// The iostream base keeps the buffer's pointer without owning it, so the buffer must outlive its
// use by the stream. A null buffer is accepted and leaves the stream in the bad state.
DeviceIOStream::DeviceIOStream(std::streambuf* buffer) : std::iostream(buffer) {
    DebugTrace("DeviceIOStream::DeviceIOStream");
}

DeviceIOStream::~DeviceIOStream() { DebugTrace("DeviceIOStream::~DeviceIOStream"); }

std::string DeviceIOStream::getDeviceType() { return "UNKNOWN"; }

// Only records the value; nothing in this base waits on it.
void DeviceIOStream::setReadTimeout(uint32_t timeout) {
    DebugTrace("DeviceIOStream::setReadTimeout - %u", timeout);
    readTimeout = timeout;
}

uint32_t DeviceIOStream::getReadTimeout() { return readTimeout; }

void DeviceIOStream::setWriteTimeout(uint32_t timeout) {
    DebugTrace("DeviceIOStream::setWriteTimeout - %u", timeout);
    writeTimeout = timeout;
}

uint32_t DeviceIOStream::getWriteTimeout() { return writeTimeout; }

void DeviceIOStream::setDeviceName(const std::string& name) {
    DebugTrace("DeviceIOStream::setDeviceName - %s", name.c_str());
    deviceName = name;
}

std::string DeviceIOStream::getDeviceName() { return deviceName; }

void DeviceIOStream::addDevice(const std::string& name) {
    DebugTrace("DeviceIOStream::addDevice - %s (no device table)", name.c_str());
}

// Emptied even though nothing is looked up, so a reused vector does not show names from an earlier
// search.
void DeviceIOStream::enumSingleDevice(std::vector<std::string>& names, const std::string& name) {
    DebugTrace("DeviceIOStream::enumSingleDevice - %s (no device table)", name.c_str());
    names.clear();
}

// The count of 0 agrees with the emptied list.
uint32_t DeviceIOStream::enumPrinters(std::vector<std::string>& names) {
    DebugTrace("DeviceIOStream::enumPrinters (no device table)");
    names.clear();
    return 0;
}

// Also decides which error the base readWithin reports.
bool DeviceIOStream::isOpen() { return false; }

// Resets the stream's state bits, so that an end-of-file or failure from earlier use does not
// linger, but still reports failure. It sets no last error itself, unlike write and read.
bool DeviceIOStream::open(const std::string& name) {
    DebugTrace("DeviceIOStream::open - %s (no device)", name.c_str());
    clear();
    return false;
}

// With no device to ask, the identity queries answer 0 or empty text and set no error.
uint32_t DeviceIOStream::getProductId() { return 0; }
uint32_t DeviceIOStream::getVendorId() { return 0; }
std::string DeviceIOStream::getManufacturer() { return {}; }
std::string DeviceIOStream::getModel() { return {}; }
std::string DeviceIOStream::getCMD() { return {}; }
std::string DeviceIOStream::getDeviceIDString() { return {}; }
std::string DeviceIOStream::getSerialNumber() { return {}; }
bool DeviceIOStream::reservedQuery() { return false; }

// Fails for a length of 0 too; the buffer is not touched.
bool DeviceIOStream::write(const void* /*buffer*/, uint32_t length, uint32_t& written) {
    DebugTrace("DeviceIOStream::write - %u bytes (no device)", length);
    return FailNotOpen(written);
}

bool DeviceIOStream::read(void* /*buffer*/, uint32_t length, uint32_t& bytesRead,
                          bool /*headerMode*/, bool /*exactMode*/) {
    DebugTrace("DeviceIOStream::read - %u bytes (no device)", length);
    return FailNotOpen(bytesRead);
}

// Nothing to release here; only the stream's state bits are reset.
void DeviceIOStream::close() {
    DebugTrace("DeviceIOStream::close");
    clear();
}

// From here to the SNMP switch the setters drop their value, so a getter does not give back what
// was set: after setOpenTimeout(5) getOpenTimeout still returns 0.
void DeviceIOStream::reservedHook(uintptr_t /*value*/, uint32_t /*option*/) {}
void DeviceIOStream::setBroadcastAddress(const std::string& /*address*/) {}
std::string DeviceIOStream::getBroadcastAddress() { return {}; }
void DeviceIOStream::setBroadcastValues(uint32_t /*retries*/, float /*timeoutSeconds*/,
                                        uint32_t /*maxDevices*/) {}
void DeviceIOStream::setTyxoTcpPort(uint16_t /*port*/) {}
uint16_t DeviceIOStream::getCurrentTcpPort() { return 0; }
int32_t DeviceIOStream::getTcpPort(uint32_t /*index*/) { return 0; }
uint32_t DeviceIOStream::getDeviceConnectedFlag() { return 0; }
void DeviceIOStream::setDeviceConnectedFlag(uint32_t /*flag*/) {}
void DeviceIOStream::setOpenTimeout(float /*seconds*/) {}
float DeviceIOStream::getOpenTimeout() { return 0.0f; }
void DeviceIOStream::setIpv6Enabled(uint32_t /*enabled*/) {}
void DeviceIOStream::setSnmpEnabled(uint8_t /*enabled*/) {}

// The table is left as the caller passed it, so the result has to be checked before its values are
// used.
bool DeviceIOStream::sendRecvSnmp(const std::string& address, SnmpValueTable& /*values*/) {
    DebugTrace("DeviceIOStream::sendRecvSnmp - %s (no SNMP)", address.c_str());
    return false;
}

// Has three outcomes, and none of them waits: success for an empty request, not open, or not
// responding.
bool DeviceIOStream::readWithin(void* /*buffer*/, uint32_t length, uint32_t& bytesRead,
                                uint32_t waitMilliseconds) {
    DebugTrace("DeviceIOStream::readWithin - %u bytes, %u ms", length, waitMilliseconds);
    bytesRead = 0;
    // Tested before the open check, so asking for 0 bytes succeeds with a count of 0 even on a
    // closed stream.
    if (length == 0) return true;
    // A stream gets past this only when a transport overrides isOpen but not this method; the
    // failure then is that the device does not respond, not that it is closed.
    if (!isOpen()) return FailNotOpen(bytesRead);
    ::SetLastError(status::DeviceNotResponding);
    return false;
}

uint32_t DeviceIOStream::discardPending() {
    DebugTrace("DeviceIOStream::discardPending");
    return 0;
}

}  // namespace tyxo
