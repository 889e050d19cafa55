// The USB device stream: its device table, open by name, identity, transfers, and the
// Ethernet-only operations that do nothing on USB.
#include "comm/USBStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ScriptedInterfaceList.h"
#include "tests/support/USBPipeDevice.h"

using tyxo::SnmpValueTable;
using tyxo::USBInterfaceList;
using tyxo::USBStream;
using tyxo::test::ScopedListing;
using tyxo::test::ScriptedInterfaceList;
using tyxo::test::USBPipeDevice;

namespace {

// Upper limit in milliseconds for the pipe side to notice a connect, a disconnect or received
// bytes. A wait that succeeds ends the moment the event is seen, so only a failing test takes this
// long.
constexpr DWORD kWait = 5000;

class USBStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Short limits, in milliseconds, so that a transfer nobody answers ends the test quickly
        // instead of holding up the run.
        stream.setReadTimeout(300);
        stream.setWriteTimeout(300);
    }
    // Lists the two pipe-backed printers, first and second.
    uint32_t listBoth(std::vector<std::string>& names) {
        // The scripted list stands in for the real one only until this function returns. The table
        // that enumPrinters fills stays in the stream, which is why tests can open by name
        // afterwards without a listing in force.
        ScopedListing listing({ScriptedInterfaceList::listed(first.asInterface("Port_#0001")),
                               ScriptedInterfaceList::listed(second.asInterface("Port_#0002"))});
        return stream.enumPrinters(names);
    }
    // The ASSERT macros return from the enclosing void function, so a failure here ends this
    // helper and is recorded against the test that called it.
    void openFirst() {
        std::vector<std::string> names;
        ASSERT_EQ(listBoth(names), 2u);
        ASSERT_TRUE(stream.open(first.path()));
        // The stream's open can return before the pipe's own side has seen the connection, so wait
        // for it before a test sends or inspects anything.
        ASSERT_TRUE(first.pipe().waitForConnected(true, kWait));
    }

    USBPipeDevice first;
    USBPipeDevice second;
    // Declared after the two devices, so it is destroyed before them and never outlives a pipe it
    // may still have open.
    USBStream stream;
};

// Wine has no USB printer driver: the real SetupAPI lists no USB printer.
TEST_F(USBStreamTest, ListingWithNoPrinterPresentIsEmpty) {
    std::vector<std::string> names{"left over"};
    // Both the caller's vector and the stream's table start with an old entry; finding both empty
    // afterwards shows that a listing replaces what was there instead of appending to it.
    stream.addDevice("left over");
    EXPECT_EQ(stream.enumPrinters(names), 0u);
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(stream.deviceTable().empty());
    EXPECT_FALSE(stream.open("left over"));
}

TEST_F(USBStreamTest, ListingFillsTheTableAndTheNames) {
    std::vector<std::string> names;
    ASSERT_EQ(listBoth(names), 2u);
    EXPECT_EQ(names, (std::vector<std::string>{first.path(), second.path()}));
    ASSERT_EQ(stream.deviceTable().size(), 2u);
    EXPECT_EQ(std::string(stream.deviceTable()[1].location), "Port_#0002");
    EXPECT_EQ(std::string(stream.deviceTable()[0].hardwareId), first.hardwareId());
}

TEST_F(USBStreamTest, OpenByListNameOpensThatDevice) {
    openFirst();
    EXPECT_TRUE(stream.isOpen());
    EXPECT_EQ(stream.getDeviceConnectedFlag(), 1u);
    // The two ids come from the hardware id in the table record, while manufacturer, model and
    // command set come from the ID string that the device itself returns. A record without a
    // hardware id therefore gives 0 for both ids but still a model.
    EXPECT_EQ(stream.getVendorId(), 0xF00Du);
    EXPECT_EQ(stream.getProductId(), 0x0042u);
    EXPECT_EQ(stream.getManufacturer(), "Orvane Card Printer");
    EXPECT_EQ(stream.getModel(), "Tyxo3");
    EXPECT_EQ(stream.getCMD(), "korv3");
    EXPECT_EQ(stream.getSerialNumber(), "A1B2");
    EXPECT_EQ(stream.getDeviceIDString(), USBPipeDevice::kDefaultId);
    EXPECT_FALSE(second.pipe().connected());
}

TEST_F(USBStreamTest, OpenOfANameNotInTheTableTouchesNoDevice) {
    std::vector<std::string> names;
    ASSERT_EQ(listBoth(names), 2u);
    // One character more than a listed path: the lookup needs the whole name, and a matching
    // beginning is not enough.
    EXPECT_FALSE(stream.open(first.path() + "x"));
    EXPECT_FALSE(stream.isOpen());
    EXPECT_EQ(stream.deviceTable().size(), 2u);
    // Counts connections instead of asking whether one exists now, so an open that was closed
    // again at once would also be caught.
    EXPECT_EQ(first.pipe().connections(), 0u);
    EXPECT_EQ(stream.getVendorId(), 0u);
    EXPECT_EQ(stream.getProductId(), 0u);
}

TEST_F(USBStreamTest, OpenTakesTheFirstOfTwoRecordsWithTheSameName) {
    USBInterfaceList::Interface one = first.asInterface();
    USBInterfaceList::Interface two = first.asInterface();
    // The two records share one path and differ only in this id, so the vendor id tells which was
    // used: 0xF00D for the first, 0x1111 for the second.
    two.hardwareId = "USB\\VID_1111&PID_2222";
    ScopedListing listing({ScriptedInterfaceList::listed(one), ScriptedInterfaceList::listed(two)});
    std::vector<std::string> names;
    ASSERT_EQ(stream.enumPrinters(names), 2u);
    ASSERT_TRUE(stream.open(first.path()));
    EXPECT_EQ(stream.getVendorId(), 0xF00Du);
}

TEST_F(USBStreamTest, DeviceAddedByNameHasNoUSBIds) {
    // Adding by name makes a record with location "0" and an empty hardware id, so there is
    // nothing to take the vendor and product ids from.
    stream.addDevice(first.path());
    ASSERT_EQ(stream.deviceTable().size(), 1u);
    EXPECT_EQ(std::string(stream.deviceTable()[0].location), "0");
    EXPECT_EQ(stream.deviceTable()[0].hardwareId[0], '\0');
    ASSERT_TRUE(stream.open(first.path()));
    EXPECT_EQ(stream.getVendorId(), 0u);
    EXPECT_EQ(stream.getProductId(), 0u);
    EXPECT_EQ(stream.getModel(), "Tyxo3");
}

TEST_F(USBStreamTest, SingleDeviceReplacesTheTable) {
    std::vector<std::string> names;
    ASSERT_EQ(listBoth(names), 2u);
    stream.enumSingleDevice(names, second.path());
    EXPECT_EQ(names, std::vector<std::string>{second.path()});
    ASSERT_EQ(stream.deviceTable().size(), 1u);
    EXPECT_EQ(std::string(stream.deviceTable()[0].devicePath), second.path());
    EXPECT_TRUE(stream.open(second.path()));
}

TEST_F(USBStreamTest, IdentityOfAClosedStreamIsEmpty) {
    std::vector<std::string> names;
    ASSERT_EQ(listBoth(names), 2u);
    EXPECT_EQ(stream.getVendorId(), 0u);
    EXPECT_EQ(stream.getManufacturer(), "");
    EXPECT_EQ(stream.getModel(), "");
    EXPECT_EQ(stream.getCMD(), "");
    EXPECT_EQ(stream.getSerialNumber(), "");
    EXPECT_EQ(stream.getDeviceIDString(), "");
    // The strings above are empty because a closed stream does not ask, not because the device
    // gave an empty answer.
    EXPECT_EQ(first.idQueries(), 0u);
}

TEST_F(USBStreamTest, TransfersGoToTheOpenDevice) {
    openFirst();
    uint32_t written = 0;
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the E
    // would become part of the escape. The five bytes are ESC, E, space, 2 and CR.
    ASSERT_TRUE(stream.write("\x1B" "E 2\r", 5, written));
    EXPECT_EQ(written, 5u);
    ASSERT_TRUE(first.pipe().waitForReceived(5, kWait));

    ASSERT_TRUE(first.pipe().send("ok\x06"));
    char buffer[16];
    uint32_t got = 0;
    ASSERT_TRUE(stream.read(buffer, sizeof(buffer), got, true, true)) << "the mode flags are ignored";
    EXPECT_EQ(std::string(buffer, got), "ok\x06");
}

TEST_F(USBStreamTest, MillisecondReadAndDiscardReachTheDevice) {
    openFirst();
    char buffer[16];
    uint32_t got = 0;
    // Nothing has been sent, so the 30 ms run out. The error code is read straight afterwards,
    // before another call can replace it.
    EXPECT_FALSE(stream.readWithin(buffer, sizeof(buffer), got, 30));
    EXPECT_EQ(::GetLastError(), DWORD{65004}) << "expected 65004 \"Device not responding.\"";
    ASSERT_TRUE(first.pipe().send("stale"));
    // The result is the number of bytes thrown away: 5 for "stale", then 0 once the pipe is
    // drained. The next read must deliver "late" with nothing left over in front.
    EXPECT_EQ(stream.discardPending(), 5u);
    EXPECT_EQ(stream.discardPending(), 0u);
    ASSERT_TRUE(first.pipe().send("late"));
    ASSERT_TRUE(stream.readWithin(buffer, sizeof(buffer), got, 1000));
    EXPECT_EQ(std::string(buffer, got), "late");
}

TEST_F(USBStreamTest, TransfersOfAClosedStreamFailWithDeviceNotOpen) {
    char buffer[8];
    uint32_t count = 3;
    EXPECT_FALSE(stream.write("x", 1, count));
    EXPECT_EQ(::GetLastError(), DWORD{65001}) << "expected 65001 \"Device not open.\"";
    EXPECT_FALSE(stream.read(buffer, sizeof(buffer), count, false, false));
    EXPECT_EQ(::GetLastError(), DWORD{65001}) << "expected 65001 \"Device not open.\"";
    EXPECT_EQ(stream.discardPending(), 0u);
}

TEST_F(USBStreamTest, CloseKeepsTheTableAndClearsTheErrorState) {
    openFirst();
    // Set by hand to stand for an earlier failed stream operation; without the reset in close, the
    // reopened stream would refuse formatted output.
    stream.setstate(std::ios::badbit);
    stream.close();
    EXPECT_TRUE(stream.good());
    EXPECT_FALSE(stream.isOpen());
    EXPECT_EQ(stream.getDeviceConnectedFlag(), 0u);
    EXPECT_EQ(stream.deviceTable().size(), 2u);
    EXPECT_TRUE(first.pipe().waitForConnected(false, kWait));
    EXPECT_TRUE(stream.open(first.path())) << "a closed stream opens again by the same name";
}

TEST_F(USBStreamTest, SettingsPassThroughInMilliseconds) {
    EXPECT_EQ(stream.getDeviceType(), "USB");
    stream.setReadTimeout(1234);
    EXPECT_EQ(stream.getReadTimeout(), 1234u);
    // Read from the device object itself, to show that the value arrives there unscaled and is not
    // just remembered by the stream.
    EXPECT_EQ(stream.device().mReadTimeout.load(), 1234u);
    stream.setWriteTimeout(4321);
    EXPECT_EQ(stream.getWriteTimeout(), 4321u);
    EXPECT_EQ(stream.device().mWriteTimeout.load(), 4321u);
    stream.setDeviceName("usb printer");
    EXPECT_EQ(stream.getDeviceName(), "usb printer");
    // The flag can be set with no device open, so it does not follow isOpen by itself; open and
    // close set it as well.
    stream.setDeviceConnectedFlag(1);
    EXPECT_EQ(stream.getDeviceConnectedFlag(), 1u);
    stream.setDeviceConnectedFlag(0);
    EXPECT_EQ(stream.getDeviceConnectedFlag(), 0u);
}

TEST_F(USBStreamTest, EthernetOnlyOperationsAreHarmless) {
    stream.setBroadcastAddress("127.0.0.1");
    stream.setBroadcastValues(3, 1.5f, 10);
    stream.setTyxoTcpPort(9100);
    stream.setOpenTimeout(2.0f);
    stream.setIpv6Enabled(1);
    stream.setSnmpEnabled(1);
    stream.reservedHook(0, 0);
    // The setters above were given real values, yet the getters still answer empty or 0: nothing
    // is stored for a USB stream.
    EXPECT_EQ(stream.getBroadcastAddress(), "");
    EXPECT_EQ(stream.getCurrentTcpPort(), 0);
    EXPECT_EQ(stream.getTcpPort(0), 0);
    EXPECT_EQ(stream.getOpenTimeout(), 0.0f);
    EXPECT_FALSE(stream.reservedQuery());
    SnmpValueTable values{{"1.3.6.1.2.1.1.1.0", ""}};
    EXPECT_FALSE(stream.sendRecvSnmp("127.0.0.1", values));
}

}  // namespace
