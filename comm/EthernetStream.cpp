// The Ethernet device stream.
#include "comm/EthernetStream.h"

#include <cstdlib>
#include <cstring>

#include "core/DebugTrace.h"

namespace tyxo {

namespace {
// currentIndex after an open by a name that is not in the table.
constexpr uint32_t kNoRecord = 0xFFFFFFFFu;
}  // namespace

// The base is initialised before the members, so at that moment only the address of mStreambuf is
// valid, not its content. mDevice is complete when mStreambuf receives it, because it is declared
// first.
EthernetStream::EthernetStream() : DeviceIOStream(&mStreambuf), mStreambuf(&mDevice, kStreambufSize) {
    DebugTrace("EthernetStream::EthernetStream");
}

EthernetStream::~EthernetStream() { DebugTrace("EthernetStream::~EthernetStream"); }

// The bounds test covers both an empty table and kNoRecord. Since currentIndex starts at 0, the
// first record counts as current before any open. The pointer goes stale as soon as the table is
// changed.
const EthernetPrinterRecord* EthernetStream::currentRecord() const {
    return currentIndex < mDeviceTable.size() ? &mDeviceTable[currentIndex] : nullptr;
}

std::string EthernetStream::getDeviceType() { return "ENET"; }

void EthernetStream::setReadTimeout(uint32_t seconds) {
    DebugTrace("EthernetStream::setReadTimeout - %u", seconds);
    readTimeout = seconds;
    // The device does the waiting, so the value has to reach it as well as the stream's own
    // member.
    mDevice.setReadTimeout(seconds);
}

uint32_t EthernetStream::getReadTimeout() { return mDevice.getReadTimeout(); }

void EthernetStream::setWriteTimeout(uint32_t seconds) {
    DebugTrace("EthernetStream::setWriteTimeout - %u", seconds);
    writeTimeout = seconds;
    mDevice.setWriteTimeout(seconds);
}

// Answers from the stream's own copy, while getReadTimeout asks the device.
uint32_t EthernetStream::getWriteTimeout() { return writeTimeout; }

// Only stores the name: it neither opens nor adds anything, and getDeviceName does not return it
// but the address the device holds as opened.
void EthernetStream::setDeviceName(const std::string& name) {
    DebugTrace("EthernetStream::setDeviceName - %s", name.c_str());
    deviceName = name;
}

std::string EthernetStream::getDeviceName() { return mDevice.getOpenedAddress(); }

// Appends without looking for the same name, and open takes the first match, so a second record
// with an equal address is never the one opened. The port stays empty, which getTcpPort reports as
// 0.
void EthernetStream::addDevice(const std::string& name) {
    DebugTrace("EthernetStream::addDevice - %s", name.c_str());
    EthernetPrinterRecord record{};
    CopyRecordText(record.tag, "0");
    CopyRecordText(record.address, name);
    mDeviceTable.push_back(record);
}

// Replaces both lists by this one name without any network traffic, so the name can be opened
// whether or not a printer answers there.
void EthernetStream::enumSingleDevice(std::vector<std::string>& names, const std::string& name) {
    DebugTrace("EthernetStream::enumSingleDevice - %s", name.c_str());
    names.clear();
    mDeviceTable.clear();
    EthernetPrinterRecord record{};
    CopyRecordText(record.address, name);
    mDeviceTable.push_back(record);
    names.push_back(name);
}

// Replaces the table by the result of a discovery, dropping records added by name. Index i in
// names and in the table is the same printer, which is what getTcpPort relies on when given a
// position from the list. A device with several printers appears once for each, under the same
// address.
uint32_t EthernetStream::enumPrinters(std::vector<std::string>& names) {
    DebugTrace("EthernetStream::enumPrinters");
    names.clear();
    mDeviceTable.clear();
    std::vector<EthernetPrinterRecord> found(kMaxListed);
    uint32_t count = 0;
    // The result is not needed here: it can be true without any record, so count alone says what
    // was found.
    mDevice.enumPrinters(kMaxListed, count, found.data());
    if (count > kMaxListed) count = kMaxListed;
    for (uint32_t i = 0; i < count; ++i) {
        mDeviceTable.push_back(found[i]);
        // strnlen stops at the end of the array, so an address that fills the field without a
        // closing zero is still read within bounds.
        names.emplace_back(found[i].address, strnlen(found[i].address, sizeof found[i].address));
    }
    return count;
}

bool EthernetStream::isOpen() { return mDevice.isOpen(); }

// Opens only what the table holds, so addDevice, enumSingleDevice or enumPrinters has to come
// first. The address must match exactly, including case.
bool EthernetStream::open(const std::string& name) {
    DebugTrace("EthernetStream::open - %s", name.c_str());
    clear();
    // Set before the search, so that after an unknown name currentRecord gives null instead of the
    // printer opened earlier.
    currentIndex = kNoRecord;
    for (uint32_t i = 0; i < mDeviceTable.size(); ++i) {
        const EthernetPrinterRecord& record = mDeviceTable[i];
        if (name == std::string(record.address, strnlen(record.address, sizeof record.address))) {
            currentIndex = i;
            // The index is set before the attempt and stays on this record even if the device
            // fails to open.
            return mDevice.open(record);
        }
    }
    DebugTrace("EthernetStream::open - %s is not in the device table", name.c_str());
    return false;
}

// Fixed answers: 0 stands for no id, and the device is not asked.
uint32_t EthernetStream::getProductId() { return 0; }
uint32_t EthernetStream::getVendorId() { return 0; }
std::string EthernetStream::getManufacturer() { return {}; }

// Read from the table record and not from the printer, and only while the device is open;
// otherwise the text is empty.
std::string EthernetStream::getModel() {
    const EthernetPrinterRecord* record = currentRecord();
    if (record == nullptr || !mDevice.isOpen()) return {};
    return std::string(record->model, strnlen(record->model, sizeof record->model));
}

// Empty whether or not the device is open. Discovery looks at the device id only to accept a
// printer and stores address, port and URI, so there is nothing here to answer from.
std::string EthernetStream::getCMD() { return {}; }
std::string EthernetStream::getDeviceIDString() { return {}; }
std::string EthernetStream::getSerialNumber() { return {}; }
bool EthernetStream::reservedQuery() { return false; }

bool EthernetStream::write(const void* buffer, uint32_t length, uint32_t& written) {
    DebugTrace("EthernetStream::write - length:%u", length);
    // Goes straight to the device, past the stream buffer, so there is nothing to flush
    // afterwards.
    return mDevice.write(buffer, length, written);
}

bool EthernetStream::read(void* buffer, uint32_t length, uint32_t& bytesRead, bool headerMode, bool exactMode) {
    DebugTrace("EthernetStream::read - length:%u, header:%d, exact:%d", length, headerMode ? 1 : 0,
               exactMode ? 1 : 0);
    return mDevice.read(buffer, length, bytesRead, headerMode, exactMode);
}

void EthernetStream::close() {
    DebugTrace("EthernetStream::close");
    mDevice.close();
    clear();
}

void EthernetStream::reservedHook(uintptr_t /*value*/, uint32_t /*option*/) {}

// Despite the name, this is not where the discovery is sent: it is the printer address being
// looked for, and the listing stops once a record with exactly this address has been made.
void EthernetStream::setBroadcastAddress(const std::string& address) {
    DebugTrace("EthernetStream::setBroadcastAddress - %s", address.c_str());
    mDevice.setWantedAddress(address);
}

std::string EthernetStream::getBroadcastAddress() { return mDevice.getWantedAddress(); }

void EthernetStream::setBroadcastValues(uint32_t retries, float timeoutSeconds, uint32_t maxDevices) {
    mDevice.setBroadcastValues(retries, timeoutSeconds, maxDevices);
}

void EthernetStream::setTyxoTcpPort(uint16_t port) {
    DebugTrace("EthernetStream::setTyxoTcpPort - %u", port);
    mDevice.setDataPort(port);
}

uint16_t EthernetStream::getCurrentTcpPort() { return mDevice.getDataPort(); }

// Gives the port found by discovery, not the one in force, which is getCurrentTcpPort. The result
// is 0 both for an index outside the table and for a record with an empty port; "9100" gives 9100.
int32_t EthernetStream::getTcpPort(uint32_t index) {
    if (index >= mDeviceTable.size()) return 0;
    const EthernetPrinterRecord& record = mDeviceTable[index];
    return static_cast<int32_t>(std::strtol(std::string(record.port, strnlen(record.port, sizeof record.port)).c_str(),
                                            nullptr, 10));
}

uint32_t EthernetStream::getDeviceConnectedFlag() { return mDevice.getConnectedFlag(); }
void EthernetStream::setDeviceConnectedFlag(uint32_t flag) { mDevice.setConnectedFlag(flag); }

void EthernetStream::setOpenTimeout(float seconds) {
    DebugTrace("EthernetStream::setOpenTimeout - %f", static_cast<double>(seconds));
    mDevice.setConnectTimeout(seconds);
}

float EthernetStream::getOpenTimeout() { return mDevice.getConnectTimeout(); }
void EthernetStream::setIpv6Enabled(uint32_t enabled) { mDevice.setIpv6Enabled(enabled); }
// A static call, so the switch applies to all Ethernet devices of the process and not just to this
// stream's.
void EthernetStream::setSnmpEnabled(uint8_t enabled) { EthernetPrinter::setSnmpEnabled(enabled); }

bool EthernetStream::sendRecvSnmp(const std::string& address, SnmpValueTable& values) {
    return mDevice.sendRecvSnmp(address, values);
}

bool EthernetStream::readWithin(void* buffer, uint32_t length, uint32_t& bytesRead, uint32_t waitMilliseconds) {
    return mDevice.readWithin(buffer, length, bytesRead, waitMilliseconds);
}

uint32_t EthernetStream::discardPending() { return mDevice.discardPending(); }

void EthernetStream::setOpenedAddress() {
    const EthernetPrinterRecord* record = currentRecord();
    DebugTrace("EthernetStream::setOpenedAddress - %s", record ? record->address : "(no record)");
    // Without a current record the device keeps the opened address it had.
    if (record != nullptr) {
        mDevice.setOpenedAddress(std::string(record->address, strnlen(record->address, sizeof record->address)));
    }
}

}  // namespace tyxo
