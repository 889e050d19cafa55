// The Ethernet device stream: its table, its settings and its transfers through the TCP
// device, against the in-process simulator.
#include "comm/EthernetStream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "simulator/engine/PrinterSimulator.h"
#include "tests/support/SimulatorSuite.h"

namespace tyxo {
namespace {

using sim::Channel;

// The literal is split after the escape because E is a hexadecimal digit: in one piece, \x1bE
// would be read as a single character value instead of the byte 1B and then the letter.
const std::string kQuery = "\x1b" "E 2\r";
const std::string kAckByte(1, '\x06');

class EthernetStreamTest : public test::SimulatorSuite<EthernetStreamTest> {
public:
    static sim::SimulatorOptions SimulatorSetup() { return EphemeralPorts(false); }

protected:
    void SetUp() override {
        SimulatorSuite::SetUp();
        configure(stream);
    }
    // Takes the stream as a parameter because two tests build streams of their own and need the
    // same settings. The port comes from the running simulator, so this must run after
    // SimulatorSuite::SetUp.
    static void configure(EthernetStream& target) {
        target.setTyxoTcpPort(simulator->dataPort());
        target.setOpenTimeout(2.0f);
        target.setReadTimeout(2);
        target.setWriteTimeout(2);
    }
    // Sends the bytes in one write and returns what a single read delivered, acknowledgement byte
    // included. The result of the read is not checked here; got starts at 0, and the caller's
    // comparison of the text shows a missing reply.
    std::string exchange(const std::string& bytes) {
        uint32_t written = 0;
        EXPECT_TRUE(stream.write(bytes.data(), static_cast<uint32_t>(bytes.size()), written));
        char buffer[256];
        uint32_t got = 0;
        stream.read(buffer, sizeof buffer, got, false, false);
        return std::string(buffer, got);
    }

    EthernetStream stream;
};

TEST_F(EthernetStreamTest, OpensARecordAddedByNameAndExchangesBytes) {
    EXPECT_EQ(stream.getDeviceType(), "ENET");
    stream.addDevice("127.0.0.1");
    ASSERT_TRUE(stream.open("127.0.0.1"));
    EXPECT_TRUE(stream.isOpen());
    EXPECT_EQ(exchange("\x1b!V 20\r" + kQuery), "1" + kAckByte);
    EXPECT_EQ(simulator->printer().acceptedConnections(Channel::Data) > 0, true);
}

TEST_F(EthernetStreamTest, ANameThatIsNotInTheTableOpensNothing) {
    stream.addDevice("127.0.0.1");
    // Counted before the attempts, so the check below measures only what they add, whatever
    // connections the simulator has seen before.
    const uint32_t before = simulator->printer().acceptedConnections(Channel::Data);
    EXPECT_FALSE(stream.open("127.0.0.2"));
    // The trailing space must make the lookup miss: names are compared exactly, not trimmed.
    EXPECT_FALSE(stream.open("127.0.0.1 "));
    EXPECT_FALSE(stream.isOpen());
    EXPECT_EQ(stream.getModel(), "");
    EXPECT_EQ(simulator->printer().acceptedConnections(Channel::Data), before);
    EXPECT_TRUE(stream.open("127.0.0.1")) << "the table is unchanged";
}

TEST_F(EthernetStreamTest, ListingFindsNothingUntilDiscoveryAndEmptiesTheTable) {
    stream.addDevice("127.0.0.1");
    // The old entry shows that enumPrinters empties the caller's list and does not merely add
    // nothing. The same call drops the record added above, so that address cannot be opened until
    // enumSingleDevice puts it back.
    std::vector<std::string> names = {"stale"};
    EXPECT_EQ(stream.enumPrinters(names), 0u);
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(stream.open("127.0.0.1"));
    stream.enumSingleDevice(names, "127.0.0.1");
    EXPECT_EQ(names, std::vector<std::string>{"127.0.0.1"});
    EXPECT_TRUE(stream.open("127.0.0.1"));
}

TEST_F(EthernetStreamTest, RecordsAddedByNameCarryNoPortModelOrIds) {
    stream.addDevice("127.0.0.1");
    EXPECT_EQ(stream.getTcpPort(0), 0);
    // A record without a port and a missing record both give 0, so the value alone does not tell a
    // caller which it is.
    EXPECT_EQ(stream.getTcpPort(1), 0) << "an index outside the table";
    ASSERT_TRUE(stream.open("127.0.0.1"));
    EXPECT_EQ(stream.getModel(), "");
    EXPECT_EQ(stream.getProductId(), 0u);
    EXPECT_EQ(stream.getVendorId(), 0u);
    EXPECT_EQ(stream.getManufacturer(), "");
    EXPECT_EQ(stream.getSerialNumber(), "");
    EXPECT_FALSE(stream.reservedQuery());
}

// A stream whose table holds records as discovery would make them.
class DiscoveredTable : public EthernetStream {
public:
    void addRecord(const std::string& address, const std::string& model, const std::string& port) {
        EthernetPrinterRecord record{};
        CopyRecordText(record.address, address);
        CopyRecordText(record.model, model);
        CopyRecordText(record.port, port);
        mDeviceTable.push_back(record);
    }
};

TEST_F(EthernetStreamTest, OpenTakesTheFirstRecordOfAName) {
    DiscoveredTable table;
    configure(table);
    // Both records share one address and differ in model, so getModel tells which one open chose.
    // The port is held as text: "9101" is given back as the number 9101 and the empty text as 0.
    table.addRecord("127.0.0.1", "first", "9101");
    table.addRecord("127.0.0.1", "second", "");
    EXPECT_EQ(table.getTcpPort(0), 9101);
    EXPECT_EQ(table.getTcpPort(1), 0) << "an empty port text";
    EXPECT_EQ(table.getModel(), "") << "nothing is open yet";
    ASSERT_TRUE(table.open("127.0.0.1"));
    EXPECT_EQ(table.getModel(), "first");
    table.close();
    EXPECT_EQ(table.getModel(), "") << "the model is given only while the socket is open";
}

TEST_F(EthernetStreamTest, SettingsPassThroughUnchanged) {
    stream.setReadTimeout(20);
    stream.setWriteTimeout(5);
    stream.setOpenTimeout(15.25f);
    stream.setTyxoTcpPort(9123);
    stream.setBroadcastAddress("127.0.0.9");
    EXPECT_EQ(stream.getReadTimeout(), 20u);
    EXPECT_EQ(stream.device().getReadTimeout(), 20u);
    EXPECT_EQ(stream.getWriteTimeout(), 5u);
    EXPECT_EQ(stream.device().getWriteTimeout(), 5u);
    EXPECT_FLOAT_EQ(stream.getOpenTimeout(), 15.25f);
    EXPECT_EQ(stream.getCurrentTcpPort(), 9123);
    EXPECT_EQ(stream.getBroadcastAddress(), "127.0.0.9");
    stream.setDeviceConnectedFlag(1);
    EXPECT_EQ(stream.getDeviceConnectedFlag(), 1u);
    stream.setDeviceConnectedFlag(0);
    EXPECT_EQ(stream.getDeviceConnectedFlag(), 0u);
    SnmpValueTable values;
    EXPECT_FALSE(stream.sendRecvSnmp("127.0.0.1", values));
}

TEST_F(EthernetStreamTest, AfterCloseTheFlagAndTheOpenedAddressRemain) {
    stream.addDevice("127.0.0.1");
    ASSERT_TRUE(stream.open("127.0.0.1"));
    EXPECT_EQ(stream.getDeviceName(), "") << "until the opened address is set";
    stream.setOpenedAddress();
    // Set by hand so that there is an error state for close to clear; without it the good() check
    // would pass whether or not close cleared anything.
    stream.setstate(std::ios::badbit);
    stream.close();
    EXPECT_FALSE(stream.isOpen());
    EXPECT_TRUE(stream.good()) << "close clears the stream's error state";
    EXPECT_EQ(stream.getDeviceConnectedFlag(), 1u);
    EXPECT_EQ(stream.getDeviceName(), "127.0.0.1");
    // The printer side may notice the close a little later than the client, so this waits up to
    // 2000 ms instead of checking once.
    EXPECT_TRUE(simulator->printer().waitForOpenConnections(Channel::Data, 0, 2000));
}

TEST_F(EthernetStreamTest, TheMillisecondReadAndTheDiscardReachTheDevice) {
    stream.addDevice("127.0.0.1");
    ASSERT_TRUE(stream.open("127.0.0.1"));
    uint32_t written = 0;
    const std::string bytes = "\x1b!V 20\r" + kQuery;
    ASSERT_TRUE(stream.write(bytes.data(), static_cast<uint32_t>(bytes.size()), written));
    char buffer[16];
    uint32_t got = 0;
    ASSERT_TRUE(stream.readWithin(buffer, sizeof buffer, got, 2000));
    EXPECT_EQ(std::string(buffer, got), "1" + kAckByte);
    EXPECT_EQ(stream.discardPending(), 0u);
}

TEST_F(EthernetStreamTest, DestroyingAStreamClosesItsConnection) {
    {
        auto scoped = std::make_unique<EthernetStream>();
        configure(*scoped);
        scoped->addDevice("127.0.0.1");
        ASSERT_TRUE(scoped->open("127.0.0.1"));
        // Waits until the simulator counts the connection. Without this, the wait for 0 after the
        // block could succeed before the connection was registered, and would not prove that the
        // destructor closed it.
        ASSERT_TRUE(simulator->printer().waitForOpenConnections(Channel::Data, 1, 2000));
    }
    EXPECT_TRUE(simulator->printer().waitForOpenConnections(Channel::Data, 0, 2000));
}

}  // namespace
}  // namespace tyxo
