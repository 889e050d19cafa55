// The Job's Ethernet stream: its own stream buffer and its start-up time-outs.
#include "comm/TyxoEthernetStream.h"

#include <gtest/gtest.h>

#include "simulator/engine/PrinterSimulator.h"

namespace tyxo {
namespace {

TEST(TyxoEthernetStreamTest, StartsWithItsOwnBufferAndTheStartUpTimeOutsOnStreamAndDevice) {
    TyxoEthernetStream stream;
    EXPECT_EQ(stream.getReadTimeout(), 10000u);
    EXPECT_EQ(stream.getWriteTimeout(), 5000u);
    EXPECT_EQ(stream.device().getReadTimeout(), 10000u);
    EXPECT_EQ(stream.device().getWriteTimeout(), 5000u);
    // The cast gives null for a buffer of another class, so a non-null result shows that the
    // stream really runs on its own buffer type.
    EXPECT_NE(dynamic_cast<TyxoEthernetStreambuf*>(stream.rdbuf()), nullptr);
    EXPECT_EQ(stream.getDeviceType(), "ENET");
}

TEST(TyxoEthernetStreamTest, ItsBufferWritesThroughTheDeviceAndReportsOneOrZero) {
    sim::SimulatorOptions options;
    options.dataPort = 0;
    options.serveWeb = false;
    sim::PrinterSimulator simulator(options);
    ASSERT_TRUE(simulator.start());
    TyxoEthernetStream stream;
    // The port is asked of the running simulator after start(), so the test depends on no fixed
    // port number.
    stream.setTyxoTcpPort(simulator.dataPort());
    stream.setWriteTimeout(2);
    stream.setReadTimeout(2);
    auto* buffer = dynamic_cast<TyxoEthernetStreambuf*>(stream.rdbuf());
    ASSERT_NE(buffer, nullptr);
    uint32_t count = 0;
    // The literal is split because E is a hex digit and would otherwise be taken into the \x1b
    // escape. The five bytes are ESC, E, space, 2 and CR.
    EXPECT_EQ(buffer->writeChecked("\x1b" "E 2\r", 5, count), 0) << "no connection yet";
    stream.addDevice("127.0.0.1");
    ASSERT_TRUE(stream.open("127.0.0.1"));
    EXPECT_EQ(buffer->writeChecked("\x1b" "E 2\r", 5, count), 1);
    EXPECT_EQ(count, 5u);
    char reply[4];
    ASSERT_TRUE(buffer->read(reply, sizeof reply, count));
    // The read may deliver fewer bytes than the buffer holds and adds no terminator, so the string
    // is built from count.
    EXPECT_EQ(std::string(reply, count), "\x06");
}

}  // namespace
}  // namespace tyxo
