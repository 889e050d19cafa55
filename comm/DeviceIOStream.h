// The byte stream to a printer, whatever the link: the protocol layer talks only to this
// interface, and each transport (USB, TCP, an in-process test device) plugs in below it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tyxo {

// One USB printer of the device table; texts are NUL-terminated.
struct USBDeviceEntry {
    char devicePath[128] = {};  // device interface path; the USB list name
    char hardwareId[64] = {};   // first hardware-id text (holds "VID_" and "PID_")
    char location[64] = {};     // location, else friendly name, else description, else empty
};
static_assert(sizeof(USBDeviceEntry) == 256, "USBDeviceEntry is a 256-byte record");
static_assert(std::is_trivially_copyable_v<USBDeviceEntry> && std::is_standard_layout_v<USBDeviceEntry>);

// One network printer of the device table; texts are NUL-terminated. The text fields
// alone fill the 400 bytes, so the record has no spare bytes after them.
struct EthernetPrinterRecord {
    char tag[64] = {};       // "0" in records added by name, empty in discovered ones
    char model[64] = {};     // never filled; getModel hands it back
    char address[128] = {};  // printer address; the Ethernet list name
    char port[16] = {};      // TCP port as decimal text; may be empty
    char uri[128] = {};      // service name or URI from the printer's port table
};
static_assert(sizeof(EthernetPrinterRecord) == 400, "EthernetPrinterRecord is a 400-byte record");
static_assert(std::is_trivially_copyable_v<EthernetPrinterRecord> &&
              std::is_standard_layout_v<EthernetPrinterRecord>);

// Copies text into a fixed record field, keeping at most the field's width less one
// characters so that the field always stays NUL-terminated.
template <size_t N>
void CopyRecordText(char (&field)[N], const std::string& text) {
    const size_t count = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), count);
    std::memset(field + count, 0, N - count);
}

// OID and value text pairs of one SNMP GET.
using SnmpValueTable = std::vector<std::pair<std::string, std::string>>;

// The transport-neutral stream. A stream never throws: it returns false and leaves a status
// code (status::DeviceNotOpen, DeviceNotResponding or InsufficientData) in the calling
// thread's last-error value, which the protocol layer turns into an Error. The base has no
// device: it is closed, lists nothing, and every transfer fails with DeviceNotOpen; the
// Ethernet-only settings are harmless. Transports override what their link does. Time-outs
// pass through unchanged: USB counts milliseconds, Ethernet seconds.
class DeviceIOStream : public std::iostream {
public:
    explicit DeviceIOStream(std::streambuf* buffer = nullptr);
    DeviceIOStream(const DeviceIOStream&) = delete;
    DeviceIOStream& operator=(const DeviceIOStream&) = delete;
    ~DeviceIOStream() override;

    virtual std::string getDeviceType();  // "USB", "ENET"; "UNKNOWN" here
    virtual void setReadTimeout(uint32_t timeout);
    virtual uint32_t getReadTimeout();
    virtual void setWriteTimeout(uint32_t timeout);
    virtual uint32_t getWriteTimeout();
    virtual void setDeviceName(const std::string& name);
    virtual std::string getDeviceName();
    virtual void addDevice(const std::string& name);
    virtual void enumSingleDevice(std::vector<std::string>& names, const std::string& name);
    virtual uint32_t enumPrinters(std::vector<std::string>& names);
    virtual bool isOpen();
    virtual bool open(const std::string& name);
    virtual uint32_t getProductId();
    virtual uint32_t getVendorId();
    virtual std::string getManufacturer();
    virtual std::string getModel();
    virtual std::string getCMD();
    virtual std::string getDeviceIDString();
    virtual std::string getSerialNumber();
    virtual bool reservedQuery();
    // Writes length bytes; true when the device took them, with written set.
    virtual bool write(const void* buffer, uint32_t length, uint32_t& written);
    // One device read of up to length bytes. Normal mode (both flags off) returns with the
    // first bytes that arrive within the read time-out. headerMode reads one byte at a time
    // up to CR LF CR LF, exactMode waits for all length bytes (Ethernet only; USB ignores
    // both). True when the device reports success; callers count bytesRead.
    virtual bool read(void* buffer, uint32_t length, uint32_t& bytesRead, bool headerMode,
                      bool exactMode);
    virtual void close();
    virtual void reservedHook(uintptr_t value, uint32_t option);
    virtual void setBroadcastAddress(const std::string& address);
    virtual std::string getBroadcastAddress();
    virtual void setBroadcastValues(uint32_t retries, float timeoutSeconds, uint32_t maxDevices);
    virtual void setTyxoTcpPort(uint16_t port);
    virtual uint16_t getCurrentTcpPort();
    virtual int32_t getTcpPort(uint32_t index);
    virtual uint32_t getDeviceConnectedFlag();
    virtual void setDeviceConnectedFlag(uint32_t flag);
    virtual void setOpenTimeout(float seconds);
    virtual float getOpenTimeout();
    virtual void setIpv6Enabled(uint32_t enabled);
    virtual void setSnmpEnabled(uint8_t enabled);
    virtual bool sendRecvSnmp(const std::string& address, SnmpValueTable& values);

    // Like read in normal mode, but waits at most waitMilliseconds for the first bytes,
    // whatever unit the link's own time-outs use. The protocol layer uses it to pick up the
    // rest of a reply that arrives in several transfers. True when at least one byte
    // arrived (or length is 0); otherwise false with bytesRead 0 and the last-error value
    // DeviceNotResponding (nothing came in time) or DeviceNotOpen. The base
    // reports nothing arrived, so a link without it reads each reply in one transfer.
    virtual bool readWithin(void* buffer, uint32_t length, uint32_t& bytesRead,
                            uint32_t waitMilliseconds);
    // Drops every byte that has arrived and not been read yet, without waiting for more,
    // and returns their count (0 when none, or when the stream is not open). The protocol
    // layer calls it before it writes a command, so that a late or unread reply never
    // answers the next command. The base holds nothing and returns 0.
    virtual uint32_t discardPending();

protected:
    uint32_t readTimeout = 0;
    uint32_t writeTimeout = 0;
    std::string deviceName;
};

}  // namespace tyxo
