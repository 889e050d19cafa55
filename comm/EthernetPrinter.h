// The TCP device behind the Ethernet stream: one connection to a network card printer,
// moved with overlapped Windows Sockets calls and time-outs in seconds.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comm/DeviceIOStream.h"
#include "core/UniqueHandle.h"

namespace tyxo {

namespace snmp {
class Pdu;
class UdpAddress;
}  // namespace snmp

// One local adapter address that discovery sends from: the dotted IPv4 text, or the empty
// text (any address) for IPv6 with the interface index that its multicast leaves through.
struct SnmpAdapter {
    std::string address;
    uint32_t interfaceIndex = 0;
};

// What a test puts in place of the machine's adapters and the two multicast groups; the
// agent port serves the GETs to each printer too.
struct SnmpDiscoverySeam {
    std::vector<SnmpAdapter> ipv4Adapters;
    std::vector<SnmpAdapter> ipv6Adapters;
    std::string ipv4Target = "224.0.0.1";
    std::string ipv6Target = "ff02::1";
    uint16_t snmpPort = 161;
};

// An address-information list from getaddrinfo, released with freeaddrinfo.
struct AddrInfoDeleter {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// The connect time-out's range in seconds, one for the configuration file and the Job's
// property, and the value that stands for a time-out outside it.
struct ConnectTimeoutRange {
    static constexpr float kLowest = 0.0f;
    static constexpr float kHighest = 120.0f;
    static constexpr float kDefault = 15.0f;
    // Written so that NaN is outside.
    static bool contains(float seconds) { return seconds >= kLowest && seconds <= kHighest; }
};

// The ranges of the three broadcast values and the value that stands for one outside its
// range. The listing repairs each value it is handed on its own, so that no pass waits
// longer than the range allows whatever the configuration file holds.
struct BroadcastRange {
    static constexpr uint32_t kDefaultRetries = 2;
    static constexpr float kDefaultTimeout = 1.0f;
    static constexpr uint32_t kDefaultMaxDevices = 260;
    static bool retriesInRange(int64_t retries) { return retries >= 0 && retries <= 20; }
    // Written so that NaN is outside.
    static bool timeoutInRange(float seconds) { return seconds >= 0.0f && seconds <= 10.0f; }
    static bool maxDevicesInRange(int64_t devices) { return devices >= 1 && devices <= 260; }
};

class EthernetPrinter {
public:
    EthernetPrinter();
    EthernetPrinter(const EthernetPrinter&) = delete;
    EthernetPrinter& operator=(const EthernetPrinter&) = delete;
    virtual ~EthernetPrinter();

    bool open(const EthernetPrinterRecord& record);
    bool write(const void* buffer, uint32_t length, uint32_t& written);
    bool read(void* buffer, uint32_t length, uint32_t& bytesRead, bool headerMode, bool exactMode);
    // A normal-mode read whose waits are given in milliseconds instead of the read time-out.
    bool readWithin(void* buffer, uint32_t length, uint32_t& bytesRead, uint32_t waitMilliseconds);
    // Drops the bytes that have arrived and not been read, without waiting; returns their count.
    uint32_t discardPending();
    void close();
    bool isOpen() const;

    AddrInfoList getAddressInfo(const char* address, const char* port, const addrinfo* hints);

    // Network discovery by SNMP (EthernetPrinterSnmp.cpp). Listing never throws; with no
    // record made the result is that of the last adapter's discovery.
    bool enumPrinters(uint32_t capacity, uint32_t& count, EthernetPrinterRecord* records);
    // One GET of every object id of the table from the printer at address; on success each
    // pair's value has the returned value appended.
    bool sendRecvSnmp(const std::string& address, SnmpValueTable& values);
    std::vector<SnmpAdapter> getAdapters(int family);
    static std::string getDeviceIdField(const std::string& deviceId, const std::string& key);
    static bool isSupportedModel(const std::string& deviceId);
    // The pairs of the last GET's answer, process-wide (read under the SNMP mutex).
    static SnmpValueTable snmpResponses();
    void setDiscoverySeam(std::optional<SnmpDiscoverySeam> seam) { discoverySeam = std::move(seam); }

    void setReadTimeout(uint32_t seconds) { readTimeoutSeconds = seconds; }
    uint32_t getReadTimeout() const { return readTimeoutSeconds; }
    void setWriteTimeout(uint32_t seconds) { writeTimeoutSeconds = seconds; }
    uint32_t getWriteTimeout() const { return writeTimeoutSeconds; }
    void setDataPort(uint16_t port) { dataPort = port; }
    uint16_t getDataPort() const { return dataPort; }
    void setWantedAddress(const std::string& address) { wantedAddress = address; }
    std::string getWantedAddress() const { return wantedAddress; }
    void setOpenedAddress(const std::string& address) { openedAddress = address; }
    std::string getOpenedAddress() const { return openedAddress; }
    void setBroadcastValues(uint32_t retries, float timeoutSeconds, uint32_t devices);
    void setConnectTimeout(float seconds) { connectTimeout = seconds; }
    float getConnectTimeout() const { return connectTimeout; }
    void setIpv6Enabled(uint32_t enabled) { ipv6Enabled = enabled; }
    static void setSnmpEnabled(uint8_t enabled);
    void setConnectedFlag(uint32_t flag) { connectedFlag.exchange(flag); }
    uint32_t getConnectedFlag() const { return connectedFlag.load(); }

protected:
    SOCKET nativeSocket() const { return socketHandle.get(); }
    // Waits for a started connect to finish: the select result over the readable and
    // writable sets, as the connect time-out allows.
    virtual int waitForConnect(SOCKET socket, timeval wait);
    // One overlapped send of up to length bytes, waiting at most waitMilliseconds for it
    // to complete (or for room in a full socket buffer); sent receives what the socket took. On failure the thread's last-error
    // value holds the reason. Kept apart so that the rest of a short send is sent again.
    virtual bool sendOnce(const char* buffer, uint32_t length, uint32_t& sent, uint32_t waitMilliseconds);

private:
    bool doDiscovery(const SnmpAdapter& adapter, const snmp::UdpAddress& target);
    bool findTargetDevices(const std::vector<snmp::UdpAddress>& responders, const snmp::Pdu* replies);
    bool isDuplicateAddress(const std::string& address) const;
    bool getTargetPort(const std::string& address, uint32_t& made);
    bool discoveryDone() const;
    // Every construction sets the process-wide text that replaces "dev" in a GET's ids.
    static void resetSnmpSubstitution();
    uint16_t agentPort() const { return discoverySeam ? discoverySeam->snmpPort : snmpPort; }

    bool receive(char* buffer, uint32_t length, uint32_t& bytesRead, bool headerMode, bool exactMode,
                 uint32_t waitMilliseconds);
    bool waitReady(bool forWrite, uint32_t waitMilliseconds);

    uint32_t readTimeoutSeconds = 0;
    uint32_t writeTimeoutSeconds = 0;
    UniqueSocket socketHandle;
    UniqueKernelHandle sendEvent;  // the sends' event, kept while the connection lasts
    uint16_t snmpPort = 161;
    uint16_t dataPort = 9100;
    std::string wantedAddress;
    std::string openedAddress;
    uint32_t broadcastRetries = 0;
    float broadcastTimeout = 0.0f;
    uint32_t maxDevices = 0;
    float connectTimeout = ConnectTimeoutRange::kDefault;
    uint32_t ipv6Enabled = 0;
    std::atomic<uint32_t> connectedFlag{0};
    SnmpValueTable deviceIdRequest;
    SnmpValueTable printerCountRequest;
    SnmpValueTable portTableRequest;
    std::optional<SnmpDiscoverySeam> discoverySeam;
    // The records of the listing in progress.
    EthernetPrinterRecord* listingRecords = nullptr;
    uint32_t listingCapacity = 0;
    uint32_t listingCount = 0;
    bool listingDone = false;
};

}  // namespace tyxo
