// The device stream over USB: the listed USB printers, the one opened by its interface path,
// and its transfers with millisecond time-outs. The Ethernet-only settings do nothing here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "comm/DeviceIOStream.h"
#include "comm/USBPrinterWnd.h"
#include "comm/USBStreambuf.h"

namespace tyxo {

class USBStream : public DeviceIOStream {
public:
    static constexpr uint32_t kMaxListed = 256;
    static constexpr size_t kBufferSize = 64 * 1024;

    USBStream();
    ~USBStream() override;

    std::string getDeviceType() override;
    void setReadTimeout(uint32_t timeout) override;
    uint32_t getReadTimeout() override;
    void setWriteTimeout(uint32_t timeout) override;
    uint32_t getWriteTimeout() override;
    void setDeviceName(const std::string& name) override;
    std::string getDeviceName() override;
    void addDevice(const std::string& name) override;
    void enumSingleDevice(std::vector<std::string>& names, const std::string& name) override;
    uint32_t enumPrinters(std::vector<std::string>& names) override;
    bool isOpen() override;
    bool open(const std::string& name) override;
    uint32_t getProductId() override;
    uint32_t getVendorId() override;
    std::string getManufacturer() override;
    std::string getModel() override;
    std::string getCMD() override;
    std::string getDeviceIDString() override;
    std::string getSerialNumber() override;
    bool write(const void* buffer, uint32_t length, uint32_t& written) override;
    bool read(void* buffer, uint32_t length, uint32_t& bytesRead, bool headerMode,
              bool exactMode) override;
    void close() override;
    uint32_t getDeviceConnectedFlag() override;
    void setDeviceConnectedFlag(uint32_t flag) override;
    bool readWithin(void* buffer, uint32_t length, uint32_t& bytesRead,
                    uint32_t waitMilliseconds) override;
    uint32_t discardPending() override;

    const std::vector<USBDeviceEntry>& deviceTable() const { return mDeviceTable; }
    // The device object, for its owner's watching and for tests.
    USBPrinterWnd& device() { return mDevice; }

protected:
    static constexpr uint32_t kNoIndex = 0xFFFFFFFFu;
    const USBDeviceEntry* currentRecord() const;

    // Declared before the buffers, which close it when they go.
    USBPrinterWnd mDevice;
    USBStreambuf mBuffer;
    std::vector<USBDeviceEntry> mDeviceTable;
    uint32_t currentIndex = 0;
};

}  // namespace tyxo
