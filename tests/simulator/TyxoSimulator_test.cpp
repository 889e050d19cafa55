// The standalone simulator program, started as a separate process as the demo starts it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "TestConfig.h"
#include "tests/support/PipedProcess.h"
#include "tests/support/LoopbackClient.h"

namespace tyxo::test {
namespace {

const char kProgram[] = TYXO_TEST_BIN_DIR "\\TyxoSimulator.exe";
const std::string kAckByte(1, '\x06');

uint16_t PortAfter(const std::string& output, const std::string& pattern) {
    std::smatch match;
    if (!std::regex_search(output, match, std::regex(pattern))) return 0;
    return static_cast<uint16_t>(std::stoi(match[1].str()));
}

TEST(TyxoSimulatorProgram, ServesTwoPrintersOnTheirOwnAddressesAndStopsWhenItsInputEnds) {
    PipedProcess simulator;
    ASSERT_TRUE(simulator.start(kProgram, "--data-port 0 --http-port 0 --printers 2 --stop-on-stdin-end"));
    ASSERT_TRUE(simulator.readUntil("ready", 30000)) << simulator.output();
    const std::string out = simulator.output();
    const uint16_t data1 = PortAfter(out, "printer 1: data 127\\.0\\.0\\.1:(\\d+)");
    const uint16_t web1 = PortAfter(out, "printer 1: data \\S+ web 127\\.0\\.0\\.1:(\\d+)");
    const uint16_t data2 = PortAfter(out, "printer 2: data 127\\.0\\.0\\.2:(\\d+)");
    ASSERT_NE(data1, 0) << out;
    ASSERT_NE(web1, 0) << out;
    ASSERT_NE(data2, 0) << out;

    LoopbackClient first;
    ASSERT_TRUE(first.connect("127.0.0.1", data1));
    ASSERT_TRUE(first.send("\x1b%SERIE\r\x1b" "E 2\r"));
    EXPECT_EQ(first.receive(10), "TX3000001" + kAckByte);
    LoopbackClient second;
    ASSERT_TRUE(second.connect("127.0.0.2", data2));
    ASSERT_TRUE(second.send("\x1b%SERIE\r\x1b" "E 2\r"));
    EXPECT_EQ(second.receive(10), "TX3000002" + kAckByte);
    LoopbackClient web;
    ASSERT_TRUE(web.connect("127.0.0.1", web1));
    ASSERT_TRUE(web.send("GET /en/mnt/sysinfo.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_EQ(web.receive(15), "HTTP/1.1 200 OK");

    simulator.closeInput();
    uint32_t exitCode = 99;
    ASSERT_TRUE(simulator.waitForExit(15000, exitCode));
    EXPECT_EQ(exitCode, 0u);
}

TEST(TyxoSimulatorProgram, RefusesAnUnknownOptionWithItsUsage) {
    PipedProcess simulator;
    ASSERT_TRUE(simulator.start(kProgram, "--data-port 70000"));
    simulator.readUntil("usage:", 30000);
    uint32_t exitCode = 0;
    ASSERT_TRUE(simulator.waitForExit(15000, exitCode));
    EXPECT_EQ(exitCode, 2u);
    EXPECT_NE(simulator.output().find("usage: TyxoSimulator"), std::string::npos);
}

}  // namespace
}  // namespace tyxo::test
