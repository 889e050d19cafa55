// The network module's page parsers and the printer's "$WIP" reply, with the request
// texts, and a bounded randomized run of every parser over mutated pages.
#include "printer/T3Prn.h"

#include "core/ConfigurationVariables.h"
#include "printer/Helpers.h"
#include "printer/HelpersWiring.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/support/FakeDeviceStream.h"
#include "tests/support/StatusText.h"

namespace tyxo {
namespace {

using test::FakeDeviceStream;
using test::Says;

class T3PrnNetworkTest : public ::testing::Test {
protected:
    T3PrnNetworkTest() : link("ENET"), printer(&link) { config.ClearNetworkInfoStruct(); }
    FakeDeviceStream link;
    ConfigurationVariables config;
    T3Prn printer;
    Helpers helpers;
    HelpersWiring wiring{helpers, {.config = &config}, {&printer}};
    Error error;
};

TEST_F(T3PrnNetworkTest, WipReplyGivesTheIpSettings) {
    printer.parseUsbNetworkResponse("IP:10.0.0.7 M:255.255.255.0 G:10.0.0.1 DHCP:Disabled", error);
    EXPECT_EQ(error.getId(), 0);
    EXPECT_EQ(config.networkInfo.ipAddress, "10.0.0.7");
    EXPECT_EQ(config.networkInfo.subnetMask, "255.255.255.0");
    EXPECT_EQ(config.networkInfo.gateway, "10.0.0.1");
    EXPECT_EQ(config.networkInfo.dhcp, 0);
    printer.parseUsbNetworkResponse("IP:10.0.0.7 M:255.255.255.0 G:10.0.0.1 DHCP:Enabled", error);
    EXPECT_EQ(config.networkInfo.dhcp, 1);
    // A missing key leaves its field; the DHCP flag is always written.
    printer.parseUsbNetworkResponse("IP:10.9.9.9", error);
    EXPECT_EQ(config.networkInfo.ipAddress, "10.9.9.9");
    EXPECT_EQ(config.networkInfo.gateway, "10.0.0.1");
    // Falls back from the 1 stored by the call before, because this text has no DHCP key.
    EXPECT_EQ(config.networkInfo.dhcp, 0);
}

TEST_F(T3PrnNetworkTest, SystemInformationPageGivesTheMacInLowerCase) {
    printer.parseHttpMacResponse(
        "<HTML><TABLE><TR><TD>Serial</TD><TD>X</TD></TR><TR><TD>MAC Address</TD><TD>00:07:4D:AA:BB:CC</TD></TR>", error);
    EXPECT_EQ(error.getId(), 0);
    EXPECT_EQ(config.networkInfo.macAddress, "00:07:4d:aa:bb:cc");
    // The label is there but no value cell follows, so the address stored by the first call has to
    // stay.
    printer.parseHttpMacResponse("<td>mac address</td> and nothing more", error);
    EXPECT_EQ(config.networkInfo.macAddress, "00:07:4d:aa:bb:cc");
}

TEST_F(T3PrnNetworkTest, MaintenancePageGivesTheModuleVersion) {
    printer.parseHttpFWVerResponse("<tr><td>Firmware Version</td><td>1.10.2</td></tr>", error);
    EXPECT_EQ(error.getId(), 0);
    EXPECT_EQ(config.networkInfo.firmwareVersion, "1.10.2");
    // A fresh Error, so the code can only come from the empty page.
    Error empty;
    printer.parseHttpFWVerResponse("", empty);
    EXPECT_EQ(empty.getId(), 65007) << "expected " << Says(65007);
}

TEST_F(T3PrnNetworkTest, SettingsPageGivesTheQuotedValues) {
    // The second value is in single quotes on purpose: both quote styles must be accepted.
    printer.parseHttpNetworkResponse("devs[1][1]=\"10.2.3.4\";devs[2][1]='255.255.0.0';devs[3][1]=\"10.2.0.1\";", error);
    EXPECT_EQ(config.networkInfo.ipAddress, "10.2.3.4");
    EXPECT_EQ(config.networkInfo.subnetMask, "255.255.0.0");
    EXPECT_EQ(config.networkInfo.gateway, "10.2.0.1");
}

TEST_F(T3PrnNetworkTest, PageRequestsNameThePrinter) {
    link.setBroadcast("10.1.2.3");
    EXPECT_EQ(printer.BuildHttpGetRequest("/en/mnt/"),
              "GET /en/mnt/ HTTP/1.1\r\nReferer: http://10.1.2.3\r\nHost: 10.1.2.3\r\nConnection: Keep-Alive\r\n\r\n");
}

TEST_F(T3PrnNetworkTest, SettingsFormHoldsTheGivenFieldsOnly) {
    // With 2 as the last argument the form has no CTX0106 field, whereas 1 gives CTX0106=ENABLE.
    // Empty strings are left out too, so nothing remains here.
    EXPECT_EQ(T3Prn::BuildNetworkSettingsForm("", "", "", 2), "");
    EXPECT_EQ(T3Prn::BuildNetworkSettingsForm("1.2.3.4", "255.0.0.0", "1.0.0.1", 1),
              "CTX0106=ENABLE&CTX0102=1.2.3.4&CTX0103=255.0.0.0&CTX0104=1.0.0.1");
    EXPECT_EQ(T3Prn::BuildNetworkSettingsForm("", "", "1.0.0.1", 2), "CTX0104=1.0.0.1");
}

std::string Mutate(const std::string& page, std::mt19937& random) {
    std::string text = page;
    std::uniform_int_distribution<int> byte(0, 255);
    const char* pieces[] = {"<td>", "</td>", "ip:", "m:", "g:", "enabled", "\"", "devs[1][1]=", "\0", " "};
    for (int r = 1 + static_cast<int>(random() % 4); r > 0; --r) {
        // The position may equal the length, which resize, insert and erase accept as the end of
        // the text.
        const size_t at = text.empty() ? 0 : random() % (text.size() + 1);
        switch (random() % 4) {
            case 0: text.resize(at); break;
            case 1: text.insert(at, pieces[random() % 10]); break;
            case 2:
                // Indexing needs a real character, so a position at the end wraps to 0 and an
                // empty text is left alone.
                if (!text.empty()) text[at % text.size()] = static_cast<char>(byte(random));
                break;
            default: text.erase(at, random() % 12); break;
        }
    }
    return text;
}

// Every page parser ends with a result or its error, whatever the module sends.
TEST_F(T3PrnNetworkTest, EveryParserSurvivesMutatedPages) {
    std::mt19937 random(4242);
    const std::string sysinfo = "<tr><td>MAC Address</td><td>00:07:4D:AA:BB:CC</td></tr>";
    const std::string maintenance = "<tr><td>Firmware Version</td><td>1.10.2</td></tr>";
    const std::string wip = "IP:10.0.0.7 M:255.255.255.0 G:10.0.0.1 DHCP:Enabled";
    const std::string settings = "devs[1][1]=\"10.2.3.4\";devs[2][1]='255.255.0.0';devs[3][1]=\"10.2.0.1\";";
    for (int round = 0; round < 2000; ++round) {
        Error e;
        printer.parseHttpMacResponse(Mutate(sysinfo, random), e);
        printer.parseHttpFWVerResponse(Mutate(maintenance, random), e);
        // 65007 is the code for an empty page, which a cut at position 0 can produce.
        ASSERT_TRUE(e.getId() == 0 || e.getId() == 65007);
        Error e2;
        printer.parseUsbNetworkResponse(Mutate(wip, random), e2);
        printer.parseHttpNetworkResponse(Mutate(settings, random), e2);
        // These two parsers must report no error even for an emptied or garbled text.
        ASSERT_EQ(e2.getId(), 0);
        // The longest piece has 11 characters and there are at most 4 edits, so a page grows by at
        // most 44, within the margin of 60.
        ASSERT_LE(config.networkInfo.macAddress.size(), sysinfo.size() + 60);
    }
}

}  // namespace
}  // namespace tyxo
