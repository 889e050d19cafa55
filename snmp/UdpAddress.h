// A UDP endpoint of either family: an IPv4 or IPv6 address (with its zone) and a port.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <string>

namespace tyxo::snmp {

class UdpAddress {
public:
    UdpAddress() = default;
    // Numeric text: "192.0.2.1", "192.0.2.1:161", "2001:db8::5", "fe80::5%3",
    // "[2001:db8::5]:161"; the empty text is no address. No name is looked up.
    explicit UdpAddress(const std::string& text);
    UdpAddress(const sockaddr* address, int length);
    // The unspecified address of a family (AF_INET or AF_INET6), port 0.
    static UdpAddress any(int family);

    bool valid() const { return mLength != 0; }
    int family() const { return mStorage.ss_family; }
    bool isIpv6() const { return valid() && family() == AF_INET6; }
    uint16_t port() const;
    void setPort(uint16_t port);
    uint32_t scopeId() const;
    // The numeric address text without the port: dotted IPv4, or the standard IPv6 text
    // with "%" and the interface index for a link-local address.
    std::string addressText() const;
    // The same host and port (the zone of a link-local address is not compared).
    bool sameEndpoint(const UdpAddress& other) const;
    // The IPv4 address as an IPv4-mapped IPv6 address, for a session of IPv6.
    UdpAddress mappedToIpv6() const;

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&mStorage); }
    int length() const { return mLength; }

private:
    sockaddr_storage mStorage{};
    int mLength = 0;
};

}  // namespace tyxo::snmp
