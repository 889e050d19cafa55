// The TCP device behind the Ethernet stream: one connection to a network card printer,
// moved with overlapped Windows Sockets calls and time-outs in seconds.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "comm/DeviceIOStream.h"
#include "core/UniqueHandle.h"

namespace tyxo {

// An address-information list from getaddrinfo, released with freeaddrinfo.
struct AddrInfoDeleter {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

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

    // Network discovery; until it is built, listing makes no record.
    bool enumPrinters(uint32_t capacity, uint32_t& count, EthernetPrinterRecord* records);
    bool sendRecvSnmp(const std::string& address, SnmpValueTable& values);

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
    float connectTimeout = 15.0f;
    uint32_t ipv6Enabled = 0;
    std::atomic<uint32_t> connectedFlag{0};
    SnmpValueTable deviceIdRequest;
    SnmpValueTable printerCountRequest;
    SnmpValueTable portTableRequest;
};

}  // namespace tyxo
