// The device stream over TCP: a table of network printers (added by name; discovery fills
// it later), opened by address on the data port in force, with time-outs in seconds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "comm/DeviceIOStream.h"
#include "comm/EthernetPrinterWnd.h"
#include "comm/EthernetStreambuf.h"

namespace tyxo {

class EthernetStream : public DeviceIOStream {
public:
    static constexpr size_t kStreambufSize = 64 * 1024;
    static constexpr uint32_t kMaxListed = 256;

    EthernetStream();
    ~EthernetStream() override;

    std::string getDeviceType() override;
    void setReadTimeout(uint32_t seconds) override;
    uint32_t getReadTimeout() override;
    void setWriteTimeout(uint32_t seconds) override;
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
    bool reservedQuery() override;
    bool write(const void* buffer, uint32_t length, uint32_t& written) override;
    bool read(void* buffer, uint32_t length, uint32_t& bytesRead, bool headerMode, bool exactMode) override;
    void close() override;
    void reservedHook(uintptr_t value, uint32_t option) override;
    void setBroadcastAddress(const std::string& address) override;
    std::string getBroadcastAddress() override;
    void setBroadcastValues(uint32_t retries, float timeoutSeconds, uint32_t maxDevices) override;
    void setTyxoTcpPort(uint16_t port) override;
    uint16_t getCurrentTcpPort() override;
    int32_t getTcpPort(uint32_t index) override;
    uint32_t getDeviceConnectedFlag() override;
    void setDeviceConnectedFlag(uint32_t flag) override;
    void setOpenTimeout(float seconds) override;
    float getOpenTimeout() override;
    void setIpv6Enabled(uint32_t enabled) override;
    void setSnmpEnabled(uint8_t enabled) override;
    bool sendRecvSnmp(const std::string& address, SnmpValueTable& values) override;
    bool readWithin(void* buffer, uint32_t length, uint32_t& bytesRead, uint32_t waitMilliseconds) override;
    uint32_t discardPending() override;

    // Makes the current record's address the opened address that getDeviceName returns.
    virtual void setOpenedAddress();

    EthernetPrinter& device() { return mDevice; }

protected:
    const EthernetPrinterRecord* currentRecord() const;

    // The device comes first so that it outlives the stream buffers, which close it.
    EthernetPrinterWnd mDevice;
    EthernetStreambuf mStreambuf;
    std::vector<EthernetPrinterRecord> mDeviceTable;
    uint32_t currentIndex = 0;
};

}  // namespace tyxo
