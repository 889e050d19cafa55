// The standalone simulator program, started as a separate process as the demo starts it.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <regex>
#include <string>

#include "TestConfig.h"
#include "snmp/Snmp.h"
#include "tests/support/PipedProcess.h"
#include "tests/support/LoopbackClient.h"

namespace tyxo::test {
namespace {

// Starts TyxoSimulator.exe as a child process, waits for "ready" in its output, takes the ports
// from the lines it printed and talks to it over loopback sockets. The order matters: the ports
// are known only from that output. Three of the tests end the program by closing its standard
// input, which works because they pass --stop-on-stdin-end, and then wait for it to exit. The last
// one gives a bad port and expects the usage text and exit code 2.
const char kProgram[] = TYXO_TEST_BIN_DIR "\\TyxoSimulator.exe";
const std::string kAckByte(1, '\x06');

// The pattern's first group must be the port digits. No match gives 0, which is no usable port, so
// callers test for 0 and print the whole output on failure.
uint16_t PortAfter(const std::string& output, const std::string& pattern) {
    std::smatch match;
    if (!std::regex_search(output, match, std::regex(pattern))) return 0;
    return static_cast<uint16_t>(std::stoi(match[1].str()));
}

TEST(TyxoSimulatorProgram, ServesTwoPrintersOnTheirOwnAddressesAndStopsWhenItsInputEnds) {
    PipedProcess simulator;
    // Port 0 leaves the choice of a free port to the system, so the test cannot collide with a
    // port already in use.
    ASSERT_TRUE(simulator.start(kProgram, "--data-port 0 --http-port 0 --printers 2 --stop-on-stdin-end"));
    ASSERT_TRUE(simulator.readUntil("ready", 30000)) << simulator.output();
    const std::string out = simulator.output();
    const uint16_t data1 = PortAfter(out, "printer 1: data 127\\.0\\.0\\.1:(\\d+)");
    // The \S+ skips over the data address, so the group catches the port behind "web" and not the
    // first one on the line.
    const uint16_t web1 = PortAfter(out, "printer 1: data \\S+ web 127\\.0\\.0\\.1:(\\d+)");
    const uint16_t data2 = PortAfter(out, "printer 2: data 127\\.0\\.0\\.2:(\\d+)");
    ASSERT_NE(data1, 0) << out;
    ASSERT_NE(web1, 0) << out;
    ASSERT_NE(data2, 0) << out;

    LoopbackClient first;
    ASSERT_TRUE(first.connect("127.0.0.1", data1));
    ASSERT_TRUE(first.send("\x1b%SERIE\r\x1b" "E 2\r"));
    // Nine characters of serial number and the ACK make 10 bytes. The last digit differs between
    // the printers, which proves that each address reaches its own one.
    EXPECT_EQ(first.receive(10), "TX3000001" + kAckByte);
    LoopbackClient second;
    ASSERT_TRUE(second.connect("127.0.0.2", data2));
    ASSERT_TRUE(second.send("\x1b%SERIE\r\x1b" "E 2\r"));
    EXPECT_EQ(second.receive(10), "TX3000002" + kAckByte);
    LoopbackClient web;
    ASSERT_TRUE(web.connect("127.0.0.1", web1));
    ASSERT_TRUE(web.send("GET /en/mnt/sysinfo.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    // 15 is the length of the expected status line, so the rest of the answer is left unread.
    EXPECT_EQ(web.receive(15), "HTTP/1.1 200 OK");

    simulator.closeInput();
    // A start value that is not 0, so the check below passes only if waitForExit has filled in the
    // code.
    uint32_t exitCode = 99;
    ASSERT_TRUE(simulator.waitForExit(15000, exitCode));
    EXPECT_EQ(exitCode, 0u);
}

// With --snmp-port every printer answers SNMP on that port, and a GET to the first
// printer is answered by both from their own addresses.
TEST(TyxoSimulatorProgram, AnswersSnmpOnThePortGivenFromEachPrintersAddress) {
    PipedProcess simulator;
    ASSERT_TRUE(simulator.start(kProgram, "--address 127.0.0.71 --data-port 0 --no-web --printers 2 --snmp-port 0 "
                                          "--stop-on-stdin-end"));
    ASSERT_TRUE(simulator.readUntil("ready", 30000)) << simulator.output();
    const std::string out = simulator.output();
    const uint16_t port = PortAfter(out, "printer 1: data \\S+ snmp 127\\.0\\.0\\.71:(\\d+)");
    ASSERT_NE(port, 0) << out;
    // One request to one port has to reach both printers, so the second must use the port that was
    // chosen for the first.
    EXPECT_EQ(PortAfter(out, "printer 2: data \\S+ snmp 127\\.0\\.0\\.72:(\\d+)"), port) << out;

    // Starts as an error, so the session's constructor has to report success itself.
    int status = snmp::StatusGeneralError;
    snmp::Snmp session(status, snmp::UdpAddress::any(AF_INET));
    ASSERT_EQ(status, snmp::StatusSuccess) << snmp::StatusText(status);
    snmp::Pdu request;
    request.bindings.emplace_back(snmp::Oid("1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1"));
    // Its size must not be less than the 20 passed with the bare pointer below.
    std::vector<snmp::Pdu> replies(20);
    std::vector<snmp::UdpAddress> responders;
    snmp::UdpAddress group("127.0.0.71");
    group.setPort(port);
    ASSERT_EQ(session.broadcast_discovery(request, replies.data(), 20, responders, 1.0f, group, snmp::kVersion1,
                                          snmp::OctetStr("wintal")),
              snmp::StatusSuccess);
    std::vector<std::string> senders;
    for (const snmp::UdpAddress& responder : responders) senders.push_back(responder.addressText());
    // Datagrams may arrive in either order, so the senders are sorted before the comparison.
    std::sort(senders.begin(), senders.end());
    EXPECT_EQ(senders, (std::vector<std::string>{"127.0.0.71", "127.0.0.72"}));
    // Either printer may have answered first; the expected text holds neither address nor serial
    // number.
    EXPECT_EQ(replies[0].bindings.at(0).printableValue(), "MFG:Orvane Card Printer;MDL:Tyxo3-32;CMD:KORV3;");

    simulator.closeInput();
    uint32_t exitCode = 99;
    ASSERT_TRUE(simulator.waitForExit(15000, exitCode));
    EXPECT_EQ(exitCode, 0u);
}

TEST(TyxoSimulatorProgram, WritesThePicturesOfTheCardsItEjects) {
    char temp[MAX_PATH];
    // The returned path ends in a backslash, so the folder name is appended directly below. The
    // process id in that name keeps parallel runs apart.
    ASSERT_GT(::GetTempPathA(MAX_PATH, temp), 0u);
    const std::string folder = std::string(temp) + "tyxo-simulator-cards-" + std::to_string(::GetCurrentProcessId());
    PipedProcess simulator;
    // The folder is quoted because the temporary path may contain spaces.
    ASSERT_TRUE(simulator.start(kProgram, "--address 127.0.0.61 --data-port 0 --no-web --stop-on-stdin-end --cards \"" +
                                              folder + "\""));
    ASSERT_TRUE(simulator.readUntil("ready", 30000)) << simulator.output();
    const uint16_t data = PortAfter(simulator.output(), "printer 1: data 127\\.0\\.0\\.61:(\\d+)");
    ASSERT_NE(data, 0) << simulator.output();
    LoopbackClient client;
    ASSERT_TRUE(client.connect("127.0.0.61", data));
    ASSERT_TRUE(client.send("\x1bMI\r\x1b" "E 2\r"));
    // Waiting for the ACK before the next step ensures that the command has been taken before more
    // is sent or the input is closed.
    EXPECT_EQ(client.receive(1), kAckByte);
    ASSERT_TRUE(client.send("\x1bME\r\x1b" "E 2\r"));
    EXPECT_EQ(client.receive(1), kAckByte);
    client.close();
    simulator.closeInput();
    uint32_t exitCode = 99;
    ASSERT_TRUE(simulator.waitForExit(15000, exitCode));
    // Looked up after the program has ended, so the files are no longer being written. Files go
    // first, then the inner and the outer folder, as RemoveDirectoryA removes only empty folders.
    for (const char* side : {"front", "back"}) {
        const std::string file = folder + "\\printer-1\\card-0001-" + side + ".png";
        EXPECT_NE(::GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES) << file;
        ::DeleteFileA(file.c_str());
    }
    ::RemoveDirectoryA((folder + "\\printer-1").c_str());
    ::RemoveDirectoryA(folder.c_str());
}

TEST(TyxoSimulatorProgram, RefusesAnUnknownOptionWithItsUsage) {
    PipedProcess simulator;
    // 70000 is above 65535, the highest port number, so the value cannot be accepted.
    ASSERT_TRUE(simulator.start(kProgram, "--data-port 70000"));
    // The result is not checked here; the search for the usage text after the exit decides.
    simulator.readUntil("usage:", 30000);
    uint32_t exitCode = 0;
    ASSERT_TRUE(simulator.waitForExit(15000, exitCode));
    EXPECT_EQ(exitCode, 2u);
    EXPECT_NE(simulator.output().find("usage: TyxoSimulator"), std::string::npos);
}

}  // namespace
}  // namespace tyxo::test
