// The start-up values and I/O time-outs of the configuration file, with their defaults,
// handed to the printer model and both streams as a Job's creation does.
// ctest: RESOURCE_LOCK datafolder
#include "printer/Helpers.h"

#include "comm/TyxoEthernetStream.h"
#include "comm/TyxoUSBStream.h"
#include "core/FileIO.h"
#include "printer/HelpersWiring.h"
#include "printer/T3Prn.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/DataFolder.h"

namespace tyxo {
namespace {

using test::DataFolderPath;
using test::WriteRawFile;

// The members are declared so that the streams exist before the printer and the wiring that point
// to them, and are destroyed after them.
class HelpersStartupTest : public test::DataFolderTest {
protected:
    void TearDown() override {
        // This time-out is static, shared by all printer objects and not part of the fixture, so
        // it is set back to its default or it would leak into later tests.
        T3Prn::SetReadMagDataTimeout(70000);
        test::DataFolderTest::TearDown();
    }
    void writeConfiguration(const std::string& text) {
        // The folder must exist before the file can be written into it.
        FileIO().GetFilePath(true);
        WriteRawFile(DataFolderPath() + "\\TyxoConfiguration.txt", text);
    }
    void readBoth() {
        helpers.GetStartupParams();
        helpers.GetIoTimeouts();
    }

    TyxoUSBStream usb;
    TyxoEthernetStream ethernet;
    T3Prn printer{&usb};
    Helpers helpers;
    HelpersWiring wiring{helpers, {.usbStream = &usb, .ethernetStream = &ethernet}, {&printer}};
};

TEST_F(HelpersStartupTest, WithoutAFileEveryValueIsItsDefault) {
    // Any value other than the default will do here; it shows that the default is really written
    // and not just left standing.
    T3Prn::SetReadMagDataTimeout(1);
    readBoth();
    EXPECT_EQ(ethernet.getCurrentTcpPort(), 9100);
    EXPECT_EQ(ethernet.getReadTimeout(), 20u) << "seconds on the network stream";
    EXPECT_EQ(ethernet.getWriteTimeout(), 5u);
    EXPECT_FLOAT_EQ(ethernet.getOpenTimeout(), 15.0f);
    EXPECT_EQ(usb.getReadTimeout(), 20000u) << "milliseconds on the USB stream";
    EXPECT_EQ(usb.getWriteTimeout(), 5000u);
    EXPECT_EQ(T3Prn::GetReadMagDataTimeout(), 70000);
    uint32_t sleep = 0, retry = 0;
    printer.GetInputBufferParams(sleep, retry);
    EXPECT_EQ(sleep, 500u);
    EXPECT_EQ(retry, 180u);
}

TEST_F(HelpersStartupTest, ASingleKeyChangesOnlyItsValue) {
    writeConfiguration("TCPPort: 6101\r\n");
    readBoth();
    EXPECT_EQ(ethernet.getCurrentTcpPort(), 6101);
    EXPECT_EQ(ethernet.getReadTimeout(), 20u);
    EXPECT_EQ(usb.getReadTimeout(), 20000u);
}

TEST_F(HelpersStartupTest, EveryKeyReachesItsPlace) {
    // The port appears twice. Had the first line won, the result would be 10001, the low 16 bits
    // of 75537. The seconds in the file reach the USB stream multiplied by 1000, so 9 becomes
    // 9000, while the network stream takes its 11 as it is.
    writeConfiguration(
        "InputBufferFullSleep: 7\r\nInputBufferZeroRetry: 8\r\nTCPPort: 75537\r\nCommDelay: 3\r\nSnmpEnabled: 1\r\n"
        "ReadMagDataTimeout: 12000\r\nUSBReadTimeout: 9\r\nEthernetReadTimeout: 11\r\nUSBWriteTimeout: 2\r\n"
        "EthernetWriteTimeout: 4\r\nEthernetOpenTimeout: 2.5\r\nTCPPort: 9200\r\n");
    readBoth();
    uint32_t sleep = 0, retry = 0;
    printer.GetInputBufferParams(sleep, retry);
    EXPECT_EQ(sleep, 7u);
    EXPECT_EQ(retry, 8u);
    EXPECT_EQ(ethernet.getCurrentTcpPort(), 9200) << "the last line of a key wins";
    EXPECT_EQ(T3Prn::GetReadMagDataTimeout(), 12000);
    EXPECT_EQ(usb.getReadTimeout(), 9000u);
    EXPECT_EQ(ethernet.getReadTimeout(), 11u);
    EXPECT_EQ(usb.getWriteTimeout(), 2000u);
    EXPECT_EQ(ethernet.getWriteTimeout(), 4u);
    EXPECT_FLOAT_EQ(ethernet.getOpenTimeout(), 2.5f);
}

TEST_F(HelpersStartupTest, OnlyTheLow16BitsOfThePortCount) {
    // 75537 is 65536 + 10001, so the port becomes 10001; the value is neither refused nor replaced
    // by the default.
    writeConfiguration("TCPPort: 75537\r\n");
    readBoth();
    EXPECT_EQ(ethernet.getCurrentTcpPort(), 75537 & 0xFFFF);
}

TEST_F(HelpersStartupTest, AFileStartingWithACommentIsIgnored) {
    // The first line is no setting, so reading ends there and the valid port line below it has no
    // effect.
    writeConfiguration("comment text here\r\nTCPPort: 6101\r\n");
    readBoth();
    EXPECT_EQ(ethernet.getCurrentTcpPort(), 9100);
    EXPECT_EQ(usb.getReadTimeout(), 20000u);
}

TEST_F(HelpersStartupTest, ReadingStopsAtTheFirstLineThatDoesNotFit) {
    // The middle line has a known key but no number. The value before it is kept, 7 seconds as
    // 7000 ms, and the one after it is never reached, so it stays at 20.
    writeConfiguration("USBReadTimeout: 7\r\nTCPPort: none\r\nEthernetReadTimeout: 40\r\n");
    readBoth();
    EXPECT_EQ(usb.getReadTimeout(), 7000u);
    EXPECT_EQ(ethernet.getReadTimeout(), 20u);
}

// A time-out outside 1 to 600 seconds (EthernetOpenTimeout: 0 to 120 s, the range of the
// Job's property; ReadMagDataTimeout: 1000 to 600000 ms) gives the key's default; the bounds
// themselves are taken.
TEST_F(HelpersStartupTest, ATimeOutOutsideItsBoundsGivesTheDefault) {
    // Each row is a file of one line with the full set of expected values, so it also shows that a
    // refused value leaves the other settings alone. The USB columns are in milliseconds and the
    // network ones in seconds. The bounds must be checked before the conversion: 5000000 seconds
    // would be 5000000000 ms, more than 32 bits can hold.
    struct Case {
        const char* line;
        uint32_t usbRead, usbWrite, ethernetRead, ethernetWrite;
        float open;
        int32_t magRead;
    } cases[] = {
        {"USBReadTimeout: -1", 20000, 5000, 20, 5, 15.0f, 70000},
        {"USBReadTimeout: 0", 20000, 5000, 20, 5, 15.0f, 70000},
        {"USBWriteTimeout: 5000000", 20000, 5000, 20, 5, 15.0f, 70000},
        {"USBWriteTimeout: 3000000000", 20000, 5000, 20, 5, 15.0f, 70000},
        {"EthernetReadTimeout: 601", 20000, 5000, 20, 5, 15.0f, 70000},
        {"EthernetWriteTimeout: -5", 20000, 5000, 20, 5, 15.0f, 70000},
        {"EthernetOpenTimeout: -3", 20000, 5000, 20, 5, 15.0f, 70000},
        {"EthernetOpenTimeout: 1e30", 20000, 5000, 20, 5, 15.0f, 70000},
        {"ReadMagDataTimeout: -1", 20000, 5000, 20, 5, 15.0f, 70000},
        {"ReadMagDataTimeout: 999", 20000, 5000, 20, 5, 15.0f, 70000},
        {"USBReadTimeout: 600", 600000, 5000, 20, 5, 15.0f, 70000},
        {"USBWriteTimeout: 1", 20000, 1000, 20, 5, 15.0f, 70000},
        {"EthernetReadTimeout: 1", 20000, 5000, 1, 5, 15.0f, 70000},
        {"EthernetWriteTimeout: 600", 20000, 5000, 20, 600, 15.0f, 70000},
        {"EthernetOpenTimeout: 0", 20000, 5000, 20, 5, 0.0f, 70000},
        {"EthernetOpenTimeout: 0.5", 20000, 5000, 20, 5, 0.5f, 70000},
        {"EthernetOpenTimeout: 120", 20000, 5000, 20, 5, 120.0f, 70000},
        {"EthernetOpenTimeout: 120.5", 20000, 5000, 20, 5, 15.0f, 70000},
        {"EthernetOpenTimeout: 300", 20000, 5000, 20, 5, 15.0f, 70000},
        {"EthernetOpenTimeout: 600", 20000, 5000, 20, 5, 15.0f, 70000},
        {"ReadMagDataTimeout: 600000", 20000, 5000, 20, 5, 15.0f, 600000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        writeConfiguration(std::string(c.line) + "\r\n");
        // The fixture is shared by all rows, so the four stream time-outs are first set to 1; a
        // default found afterwards was written by this row's reading and not left by the row
        // before.
        usb.setReadTimeout(1);
        usb.setWriteTimeout(1);
        ethernet.setReadTimeout(1);
        ethernet.setWriteTimeout(1);
        readBoth();
        EXPECT_EQ(usb.getReadTimeout(), c.usbRead);
        EXPECT_EQ(usb.getWriteTimeout(), c.usbWrite);
        EXPECT_EQ(ethernet.getReadTimeout(), c.ethernetRead);
        EXPECT_EQ(ethernet.getWriteTimeout(), c.ethernetWrite);
        EXPECT_FLOAT_EQ(ethernet.getOpenTimeout(), c.open);
        EXPECT_EQ(T3Prn::GetReadMagDataTimeout(), c.magRead);
    }
}

}  // namespace
}  // namespace tyxo
