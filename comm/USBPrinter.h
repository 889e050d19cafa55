// One USB printer-class device: overlapped transfers bounded by millisecond time-outs, its
// IEEE 1284 device id and its USB ids. Failures return false with a status code left in the
// calling thread's last-error value; nothing here throws.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "comm/DeviceIOStream.h"
#include "comm/USBDeviceSeam.h"

namespace tyxo {

// GUID_DEVINTERFACE_USBPRINT, the USB printer device-interface class.
inline constexpr GUID kUSBPrinterInterfaceClass = {
    0x28d78fad, 0x5a12, 0x11d1, {0xae, 0x5b, 0x00, 0x00, 0xf8, 0x03, 0xa8, 0xc2}};

class USBPrinter {
public:
    static constexpr DWORD kQueryDeviceIdControl = 0x0016000C;  // IOCTL_PAR_QUERY_DEVICE_ID
    static constexpr uint32_t kDeviceIdSize = 1024;
    static constexpr uint32_t kIdentityFieldSize = 64;
    static constexpr DWORD kIdentityClosedError = 31;  // identity asked of a closed device

    // The four texts of a 1284 device id that the library keeps.
    struct Identity {
        char manufacturer[kIdentityFieldSize] = {};  // MFG
        char model[kIdentityFieldSize] = {};         // MDL
        char serialNumber[kIdentityFieldSize] = {};  // SN
        char commandSet[kIdentityFieldSize] = {};    // CMD
    };

    USBPrinter();
    virtual ~USBPrinter();
    USBPrinter(const USBPrinter&) = delete;
    USBPrinter& operator=(const USBPrinter&) = delete;

    // Kept for the device class's option slots; nothing calls them.
    virtual uint32_t reservedOption8(uint8_t value);
    virtual uint32_t reservedOption16(uint16_t value);

    bool open(const char* path, bool exclusive);
    bool open(const std::string& path, bool exclusive);
    void close();
    bool isOpen() const;

    bool write(const void* buffer, uint32_t length, uint32_t& written);
    // Returns with the first transfer that brings data, within mReadTimeout.
    bool read(void* buffer, uint32_t length, uint32_t& bytesRead);
    // The same within waitMilliseconds; fails with 65004 (or 65001) and bytesRead 0.
    bool readWithin(void* buffer, uint32_t length, uint32_t& bytesRead, uint32_t waitMilliseconds);
    // Drops what has arrived and not been read, without waiting; returns the count.
    uint32_t discardPending();
    bool deviceIoControl(DWORD code, const void* input, uint32_t inputLength, void* output,
                         uint32_t outputLength, uint32_t& returned);

    // Reads the 1284 id into buffer (kDeviceIdSize bytes) and parses its fields.
    bool getDeviceIDString(char* buffer, uint32_t size, uint32_t* returned = nullptr);
    bool getMfgModel(char* model, uint32_t modelSize, char* manufacturer, uint32_t manufacturerSize);
    bool getCMD(char* commandSet, uint32_t size);
    bool getSerialNumber(char* serialNumber, uint32_t size);

    // The id text of a reply: without the 2-byte length prefix that devices put first, up to
    // its first NUL.
    static std::string_view deviceIdText(const char* reply, uint32_t returned);
    static Identity parseDeviceId(std::string_view text);
    static bool getVidPid(const USBDeviceEntry& entry, uint32_t& vendorId, uint32_t& productId);

    // capacity in, count out; true when at least one printer was listed.
    bool enumPrinters(uint32_t& count, USBDeviceEntry* entries);

    void setDeviceConnectedFlag(uint32_t value) { connectedFlag.exchange(value); }
    uint32_t getDeviceConnectedFlag() const { return connectedFlag.load(); }
    std::string getDevicePath() const;

    std::atomic<uint32_t> mReadTimeout{10000};
    std::atomic<uint32_t> mWriteTimeout{5000};
    std::atomic<uint32_t> ioctlTimeout{60000};

protected:
    std::atomic<uint32_t> connectedFlag{0};

private:
    struct OpenDevice;
    std::shared_ptr<OpenDevice> use() const;
    bool readFor(void* buffer, uint32_t length, uint32_t& bytesRead, uint32_t timeout);
    bool readIdentity();
    using IdentityField = char (Identity::*)[kIdentityFieldSize];
    bool copyIdentity(IdentityField field, char* out, uint32_t size);

    mutable std::mutex mLock;  // the fields below; the notification thread closes too
    std::shared_ptr<OpenDevice> mDevice;
    std::string mDevicePath;
    Identity mIdentity;
    bool mIdentityRead = false;  // once per opening
    const uint8_t mNtFlag;
};

}  // namespace tyxo
