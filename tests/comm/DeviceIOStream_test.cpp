// What a stream without a device does, and how texts go into the device-table records.
#include "comm/DeviceIOStream.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

namespace tyxo {
namespace {

TEST(DeviceIOStreamBase, IsAClosedStreamWhoseTransfersFailWithDeviceNotOpen) {
    DeviceIOStream stream;
    EXPECT_EQ(stream.getDeviceType(), "UNKNOWN");
    EXPECT_FALSE(stream.isOpen());
    EXPECT_FALSE(stream.open("anything"));

    char buffer[8] = {};
    // 99 is a value no failed transfer may leave behind: the checks for 0 show that the call
    // itself wrote the count.
    uint32_t count = 99;
    ::SetLastError(0);
    EXPECT_FALSE(stream.write("abc", 3, count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(::GetLastError(), 65001u) << "expected 65001 \"Device not open.\"";

    count = 99;
    ::SetLastError(0);
    EXPECT_FALSE(stream.read(buffer, sizeof buffer, count, false, false));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(::GetLastError(), 65001u) << "expected 65001 \"Device not open.\"";

    ::SetLastError(0);
    EXPECT_FALSE(stream.readWithin(buffer, sizeof buffer, count, 30));
    EXPECT_EQ(::GetLastError(), 65001u) << "expected 65001 \"Device not open.\"";
    // A request for no bytes succeeds even on a closed stream, so the length is what decides here
    // and not the missing device.
    EXPECT_TRUE(stream.readWithin(buffer, 0, count, 30)) << "nothing asked, nothing missing";
    EXPECT_EQ(stream.discardPending(), 0u);
}

TEST(DeviceIOStreamBase, KeepsItsOwnSettingsAndIgnoresTheNetworkOnes) {
    DeviceIOStream stream;
    stream.setReadTimeout(10000);
    stream.setWriteTimeout(5000);
    stream.setDeviceName("printer");
    EXPECT_EQ(stream.getReadTimeout(), 10000u);
    EXPECT_EQ(stream.getWriteTimeout(), 5000u);
    EXPECT_EQ(stream.getDeviceName(), "printer");

    // Each value differs from the one its getter must return, so a setter that stored anything
    // would be noticed.
    stream.setTyxoTcpPort(9100);
    stream.setBroadcastAddress("127.0.0.1");
    stream.setOpenTimeout(2.5f);
    stream.setDeviceConnectedFlag(1);
    stream.addDevice("name");
    EXPECT_EQ(stream.getCurrentTcpPort(), 0);
    EXPECT_EQ(stream.getTcpPort(0), 0);
    EXPECT_EQ(stream.getBroadcastAddress(), "");
    EXPECT_EQ(stream.getOpenTimeout(), 0.0f);
    EXPECT_EQ(stream.getDeviceConnectedFlag(), 0u);
    SnmpValueTable values{{"1.3.6.1.2.1.1.1.0", ""}};
    EXPECT_FALSE(stream.sendRecvSnmp("127.0.0.1", values));
    // The old entry shows that the list is emptied even when no printer is found.
    std::vector<std::string> names{"stale"};
    EXPECT_EQ(stream.enumPrinters(names), 0u);
    EXPECT_TRUE(names.empty());
}

// A transport that is open but has no gap read reports that nothing arrived, so the
// protocol layer reads its replies in one transfer.
TEST(DeviceIOStreamBase, OpenStreamWithoutGapReadReportsNothingArrived) {
    // Overrides isOpen alone, so readWithin gets past the closed-stream refusal. The error then
    // changes from 65001 to 65004, and the two cases can be told apart.
    struct OpenStream : DeviceIOStream {
        bool isOpen() override { return true; }
    } stream;
    char buffer[8];
    uint32_t count = 99;
    EXPECT_FALSE(stream.readWithin(buffer, sizeof buffer, count, 30));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(::GetLastError(), 65004u) << "expected 65004 \"Device not responding.\"";
}

TEST(DeviceIOStreamRecords, StartZeroedAndKeepTextsNulTerminated) {
    EthernetPrinterRecord record;
    // Comparing the whole record covers each field at once, including any added later.
    const char zeros[sizeof record] = {};
    EXPECT_EQ(std::memcmp(&record, zeros, sizeof record), 0);

    // The port field is 16 bytes wide: 15 characters fit beside the terminator, and the 16th is
    // dropped.
    struct Case {
        std::string text;
        std::string kept;
    } cases[] = {
        {"", ""},
        {"9100", "9100"},
        {std::string(15, '7'), std::string(15, '7')},
        {std::string(16, '8'), std::string(15, '8')},  // a full field keeps its width less one
        {std::string(40, '9'), std::string(15, '9')},
    };
    for (const Case& c : cases) {
        // Filled with 'z' without a terminator, so the NUL found afterwards must come from
        // CopyRecordText and not from the zeroed start or the case before.
        std::memset(record.port, 'z', sizeof record.port);
        CopyRecordText(record.port, c.text);
        EXPECT_EQ(std::string(record.port), c.kept);
        EXPECT_EQ(record.port[sizeof record.port - 1], '\0');
        EXPECT_EQ(record.uri[0], '\0') << "the next field must stay untouched";
    }

    USBDeviceEntry entry;
    // 200 characters are more than the field takes, so the text must end one short of its size and
    // leave hardwareId alone.
    CopyRecordText(entry.devicePath, std::string(200, 'p'));
    EXPECT_EQ(std::strlen(entry.devicePath), sizeof entry.devicePath - 1);
    EXPECT_EQ(entry.hardwareId[0], '\0');
}

}  // namespace
}  // namespace tyxo
