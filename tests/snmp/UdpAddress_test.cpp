// UDP endpoints from numeric text, and the address texts that discovery lists.
#include "snmp/UdpAddress.h"

#include <gtest/gtest.h>

#include <string>

#include "core/WinsockSession.h"

namespace tyxo::snmp {
namespace {

// Numeric text is parsed into endpoints, which are then checked through their family, address
// text, port and comparison. Each test opens a Winsock session before it makes its first address
// and keeps it until the end.
TEST(UdpAddressTest, NumericTextsGiveTheStandardAddressTextAndPort) {
    WinsockSession winsock;
    struct Case {
        const char* text;
        int family;
        const char* addressText;
        uint16_t port;
    };
    // A port that is not given reads as 0. IPv6 needs brackets before a port, since in fe80::1:5
    // the last group would otherwise look like one. The text is normalized: the long form shrinks
    // to 2001:db8::5, a single zero group beside a longer run stays 0, and the scope after % is
    // kept.
    const Case cases[] = {
        {"192.0.2.1", AF_INET, "192.0.2.1", 0},
        {"192.0.2.1:161", AF_INET, "192.0.2.1", 161},
        {"2001:db8::5", AF_INET6, "2001:db8::5", 0},
        {"2001:0db8:0000:0000:0000:0000:0000:0005", AF_INET6, "2001:db8::5", 0},
        {"2001:db8:0:1::5", AF_INET6, "2001:db8:0:1::5", 0},
        {"[2001:db8::5]:9161", AF_INET6, "2001:db8::5", 9161},
        {"fe80::5%3", AF_INET6, "fe80::5%3", 0},
        {"[fe80::1:5%7]:161", AF_INET6, "fe80::1:5%7", 161},
        {"::1", AF_INET6, "::1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const UdpAddress address(c.text);
        ASSERT_TRUE(address.valid());
        EXPECT_EQ(address.family(), c.family);
        EXPECT_EQ(address.addressText(), c.addressText);
        EXPECT_EQ(address.port(), c.port);
    }
}

TEST(UdpAddressTest, TextsThatAreNoNumericAddressAreInvalid) {
    WinsockSession winsock;
    // Each text breaks one rule: a host name is not looked up, 99999 is above 65535, a colon needs
    // a port after it, and "::" may occur only once.
    const char* const texts[] = {"", "printer.example", "192.0.2.1:99999", "192.0.2.1:", "[2001:db8::5",
                                 "[2001:db8::5]x", "300.1.2.3", "2001:db8::5::6"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(UdpAddress(text).valid());
    }
}

TEST(UdpAddressTest, EndpointsCompareByHostAndPort) {
    WinsockSession winsock;
    EXPECT_TRUE(UdpAddress("127.0.0.2:161").sameEndpoint(UdpAddress("127.0.0.2:161")));
    EXPECT_FALSE(UdpAddress("127.0.0.2:161").sameEndpoint(UdpAddress("127.0.0.3:161")));
    EXPECT_FALSE(UdpAddress("127.0.0.2:161").sameEndpoint(UdpAddress("127.0.0.2:162")));
    // Mapping puts the IPv4 address behind ::ffff: and keeps port 161.
    const UdpAddress mapped = UdpAddress("127.0.0.2:161").mappedToIpv6();
    EXPECT_TRUE(mapped.isIpv6());
    EXPECT_TRUE(mapped.sameEndpoint(UdpAddress("[::ffff:127.0.0.2]:161")));
}

}  // namespace
}  // namespace tyxo::snmp
