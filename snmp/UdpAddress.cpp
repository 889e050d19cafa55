// UDP endpoints from numeric text and from received datagrams.
#include "snmp/UdpAddress.h"

#include <cstdlib>
#include <cstring>

namespace tyxo::snmp {

namespace {

// Builds UDP endpoints from numeric text or from a socket address, and keeps them in one storage
// block that is read as IPv4 or IPv6 according to its family. Input that is refused returns before
// the storage and its length are set. Ports are kept in network byte order and converted in port()
// and setPort(). Mapping an IPv4 endpoint to IPv6 lets it be used on an IPv6 socket and compared
// with the senders seen there.
bool ParsePort(const std::string& text, uint16_t& port) {
    // Five digits keep the value at 99999 or less, so it cannot overflow before the range check
    // below.
    if (text.empty() || text.size() > 5) return false;
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

UdpAddress::UdpAddress(const std::string& text) {
    std::string host = text;
    uint16_t port = 0;
    // Brackets keep the colons of an IPv6 address apart from the one before the port. The port may
    // be left out and is then 0, but anything else after the closing bracket is refused. Text with
    // two or more colons and no brackets is taken whole as an address with port 0.
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos) return;
        const std::string rest = host.substr(close + 1);
        host = host.substr(1, close - 1);
        if (!rest.empty() && (rest[0] != ':' || !ParsePort(rest.substr(1), port))) return;
    } else if (const size_t colon = host.find(':'); colon != std::string::npos && host.find(':', colon + 1) == std::string::npos) {
        // One colon: an IPv4 address with its port.
        if (!ParsePort(host.substr(colon + 1), port)) return;
        host = host.substr(0, colon);
    }
    if (host.empty()) return;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    // Only numeric addresses are accepted, so no name lookup takes place and the call does not
    // wait on a name server.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return;
    if ((found->ai_family == AF_INET || found->ai_family == AF_INET6) &&
        found->ai_addrlen <= sizeof mStorage) {
        std::memcpy(&mStorage, found->ai_addr, found->ai_addrlen);
        mLength = static_cast<int>(found->ai_addrlen);
        // setPort does nothing on an invalid address, so the bytes and the length have to be
        // stored first.
        setPort(port);
    }
    ::freeaddrinfo(found);
}

UdpAddress::UdpAddress(const sockaddr* address, int length) {
    // The length is checked against the storage first and then against the structure of the
    // family, so a short address is not read past its end.
    if (address == nullptr || length <= 0 || static_cast<size_t>(length) > sizeof mStorage) return;
    if (address->sa_family == AF_INET && length >= static_cast<int>(sizeof(sockaddr_in))) {
        std::memcpy(&mStorage, address, sizeof(sockaddr_in));
        mLength = sizeof(sockaddr_in);
    } else if (address->sa_family == AF_INET6 && length >= static_cast<int>(sizeof(sockaddr_in6))) {
        std::memcpy(&mStorage, address, sizeof(sockaddr_in6));
        mLength = sizeof(sockaddr_in6);
    }
}

// Any family other than AF_INET6 gives an IPv4 address. Only the family and length are set here;
// the address and port stay as the default constructor leaves them.
UdpAddress UdpAddress::any(int family) {
    UdpAddress address;
    if (family == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.mStorage);
        v6->sin6_family = AF_INET6;
        address.mLength = sizeof(sockaddr_in6);
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address.mStorage);
        v4->sin_family = AF_INET;
        address.mLength = sizeof(sockaddr_in);
    }
    return address;
}

uint16_t UdpAddress::port() const {
    if (!valid()) return 0;
    return ntohs(isIpv6() ? reinterpret_cast<const sockaddr_in6*>(&mStorage)->sin6_port
                          : reinterpret_cast<const sockaddr_in*>(&mStorage)->sin_port);
}

void UdpAddress::setPort(uint16_t port) {
    if (!valid()) return;
    if (isIpv6()) {
        reinterpret_cast<sockaddr_in6*>(&mStorage)->sin6_port = htons(port);
    } else {
        reinterpret_cast<sockaddr_in*>(&mStorage)->sin_port = htons(port);
    }
}

uint32_t UdpAddress::scopeId() const {
    return isIpv6() ? reinterpret_cast<const sockaddr_in6*>(&mStorage)->sin6_scope_id : 0;
}

std::string UdpAddress::addressText() const {
    if (!valid()) return std::string();
    char text[INET6_ADDRSTRLEN] = {};
    if (isIpv6()) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&mStorage);
        if (::inet_ntop(AF_INET6, const_cast<in6_addr*>(&v6->sin6_addr), text, sizeof text) == nullptr) return {};
        std::string out = text;
        // A link-local address names a host only together with its interface.
        const uint8_t* bytes = v6->sin6_addr.s6_addr;
        // The mask keeps the top two bits of the second byte, so FE 80 to FE BF count as
        // link-local: BF & C0 is 80, while C0 & C0 is C0 and fails.
        if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80 && v6->sin6_scope_id != 0)
            out += "%" + std::to_string(v6->sin6_scope_id);
        return out;
    }
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&mStorage);
    if (::inet_ntop(AF_INET, const_cast<in_addr*>(&v4->sin_addr), text, sizeof text) == nullptr) return {};
    return text;
}

// An invalid address equals nothing, not even itself. The scope id is not compared, and an IPv4
// address does not equal its own mapped IPv6 form, so both sides must be in the same form.
bool UdpAddress::sameEndpoint(const UdpAddress& other) const {
    if (!valid() || !other.valid() || family() != other.family() || port() != other.port()) return false;
    if (isIpv6()) {
        return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&mStorage)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6*>(&other.mStorage)->sin6_addr, sizeof(in6_addr)) == 0;
    }
    return reinterpret_cast<const sockaddr_in*>(&mStorage)->sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in*>(&other.mStorage)->sin_addr.s_addr;
}

UdpAddress UdpAddress::mappedToIpv6() const {
    if (!valid() || isIpv6()) return *this;
    UdpAddress mapped = any(AF_INET6);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&mapped.mStorage);
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&mStorage);
    // The mapped form is ten zero bytes, two bytes of FF and then the four IPv4 bytes at 12 to 15.
    v6->sin6_addr.s6_addr[10] = 0xFF;
    v6->sin6_addr.s6_addr[11] = 0xFF;
    std::memcpy(&v6->sin6_addr.s6_addr[12], &v4->sin_addr, 4);
    // Both fields are in network byte order, so the port is copied without conversion.
    v6->sin6_port = v4->sin_port;
    return mapped;
}

}  // namespace tyxo::snmp
