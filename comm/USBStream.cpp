// The USB side of the device stream.
#include "comm/USBStream.h"

#include "core/DebugTrace.h"

namespace tyxo {

// Keeps a table of USB printers and one device object, and answers the stream's calls from them.
// Names enter the table through enumPrinters, enumSingleDevice or addDevice, and open accepts a
// name only if a row holds it, so one of those calls has to come first. The row that open picks
// supplies the vendor and product ids, while the other identity texts are asked of the device
// itself. Transfers go through mBuffer, which works on the same mDevice.
USBStream::USBStream() : DeviceIOStream(&mBuffer), mBuffer(&mDevice, kBufferSize) {
    DebugTrace("USBStream::USBStream");
}

USBStream::~USBStream() { DebugTrace("USBStream::~USBStream"); }

std::string USBStream::getDeviceType() { return "USB"; }

void USBStream::setReadTimeout(uint32_t timeout) {
    DebugTrace("USBStream::setReadTimeout - %u ms", timeout);
    readTimeout = timeout;
    // The device holds its own copy and getReadTimeout answers from it, whereas getWriteTimeout
    // answers from the stream's copy. Each setter therefore has to store the value in both places
    // to keep them equal.
    mDevice.mReadTimeout = timeout;
}

uint32_t USBStream::getReadTimeout() { return mDevice.mReadTimeout.load(); }

void USBStream::setWriteTimeout(uint32_t timeout) {
    DebugTrace("USBStream::setWriteTimeout - %u ms", timeout);
    writeTimeout = timeout;
    mDevice.mWriteTimeout = timeout;
}

uint32_t USBStream::getWriteTimeout() { return writeTimeout; }

void USBStream::setDeviceName(const std::string& name) {
    DebugTrace("USBStream::setDeviceName - %s", name.c_str());
    deviceName = name;
}

std::string USBStream::getDeviceName() { return deviceName; }

// Appends without clearing the table or looking for duplicates; if a path is listed twice, open
// takes the earlier row.
void USBStream::addDevice(const std::string& name) {
    DebugTrace("USBStream::addDevice - %s", name.c_str());
    USBDeviceEntry entry;
    CopyRecordText(entry.devicePath, name);
    CopyRecordText(entry.location, "0");
    mDeviceTable.push_back(entry);
}

void USBStream::enumSingleDevice(std::vector<std::string>& names, const std::string& name) {
    DebugTrace("USBStream::enumSingleDevice - %s", name.c_str());
    names.clear();
    mDeviceTable.clear();
    USBDeviceEntry entry;
    CopyRecordText(entry.devicePath, name);
    mDeviceTable.push_back(entry);
    names.push_back(name);
}

uint32_t USBStream::enumPrinters(std::vector<std::string>& names) {
    DebugTrace("USBStream::enumPrinters");
    names.clear();
    mDeviceTable.clear();
    std::vector<USBDeviceEntry> found(kMaxListed);
    // Goes in as the array's capacity, 256, and afterwards bounds the copy: if it is then 2,
    // found[0] and found[1] become rows 0 and 1. On failure both lists stay empty.
    uint32_t count = kMaxListed;
    if (!mDevice.enumPrinters(count, found.data())) return 0;
    for (uint32_t i = 0; i < count; ++i) {
        mDeviceTable.push_back(found[i]);
        names.emplace_back(found[i].devicePath);
    }
    return count;
}

bool USBStream::isOpen() { return mDevice.isOpen(); }

bool USBStream::open(const std::string& name) {
    DebugTrace("USBStream::open - %s", name.c_str());
    clear();
    // No row is current until a path matches, so after a failed lookup currentRecord returns null.
    // A match stays current even if the device then fails to open, so the id getters test isOpen
    // as well.
    currentIndex = kNoIndex;
    for (uint32_t i = 0; i < mDeviceTable.size(); ++i) {
        if (name == mDeviceTable[i].devicePath) {
            currentIndex = i;
            return mDevice.open(mDeviceTable[i].devicePath, true);
        }
    }
    DebugTrace("USBStream::open - %s is not in the device table", name.c_str());
    return false;
}

// The bound test rejects kNoIndex, and also an index of 2 left over after the table was rebuilt
// with one row. The pointer leads into the vector, so it holds only until the table next changes.
const USBDeviceEntry* USBStream::currentRecord() const {
    return currentIndex < mDeviceTable.size() ? &mDeviceTable[currentIndex] : nullptr;
}

uint32_t USBStream::getProductId() {
    const USBDeviceEntry* record = currentRecord();
    uint32_t vendor = 0;
    uint32_t product = 0;
    if (record == nullptr || !mDevice.isOpen() || !USBPrinter::getVidPid(*record, vendor, product)) return 0;
    return product;
}

uint32_t USBStream::getVendorId() {
    const USBDeviceEntry* record = currentRecord();
    uint32_t vendor = 0;
    uint32_t product = 0;
    if (record == nullptr || !mDevice.isOpen() || !USBPrinter::getVidPid(*record, vendor, product)) return 0;
    return vendor;
}

std::string USBStream::getManufacturer() {
    // Zeroed first, so the text returned is empty if the call writes nothing; its result is not
    // checked here.
    char model[USBPrinter::kIdentityFieldSize] = {};
    char manufacturer[USBPrinter::kIdentityFieldSize] = {};
    mDevice.getMfgModel(model, sizeof(model), manufacturer, sizeof(manufacturer));
    return manufacturer;
}

std::string USBStream::getModel() {
    char model[USBPrinter::kIdentityFieldSize] = {};
    char manufacturer[USBPrinter::kIdentityFieldSize] = {};
    mDevice.getMfgModel(model, sizeof(model), manufacturer, sizeof(manufacturer));
    return model;
}

std::string USBStream::getCMD() {
    char commandSet[USBPrinter::kIdentityFieldSize] = {};
    mDevice.getCMD(commandSet, sizeof(commandSet));
    return commandSet;
}

std::string USBStream::getDeviceIDString() {
    char buffer[USBPrinter::kDeviceIdSize] = {};
    uint32_t returned = 0;
    if (!mDevice.getDeviceIDString(buffer, sizeof(buffer), &returned)) return {};
    return std::string(USBPrinter::deviceIdText(buffer, returned));
}

std::string USBStream::getSerialNumber() {
    char serial[USBPrinter::kIdentityFieldSize] = {};
    mDevice.getSerialNumber(serial, sizeof(serial));
    return serial;
}

bool USBStream::write(const void* buffer, uint32_t length, uint32_t& written) {
    return mBuffer.write(buffer, length, written);
}

// Both mode flags are ignored, so a read behaves the same whatever they say.
bool USBStream::read(void* buffer, uint32_t length, uint32_t& bytesRead, bool /*headerMode*/,
                     bool /*exactMode*/) {
    return mBuffer.read(buffer, length, bytesRead);
}

void USBStream::close() {
    DebugTrace("USBStream::close");
    mDevice.close();
    clear();
}

uint32_t USBStream::getDeviceConnectedFlag() { return mDevice.getDeviceConnectedFlag(); }

void USBStream::setDeviceConnectedFlag(uint32_t flag) { mDevice.setDeviceConnectedFlag(flag); }

bool USBStream::readWithin(void* buffer, uint32_t length, uint32_t& bytesRead,
                           uint32_t waitMilliseconds) {
    return mBuffer.readWithin(buffer, length, bytesRead, waitMilliseconds);
}

uint32_t USBStream::discardPending() { return mBuffer.discardPending(); }

}  // namespace tyxo
