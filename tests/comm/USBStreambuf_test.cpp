// The USB stream buffers: direct transfers to their device, and the device closed with them.
#include "comm/USBStreambuf.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "comm/TyxoUSBStreambuf.h"
#include "tests/support/USBPipeDevice.h"

using tyxo::TyxoUSBStreambuf;
using tyxo::USBPrinterWnd;
using tyxo::USBStreambuf;
using tyxo::test::USBPipeDevice;

namespace {

constexpr DWORD kWait = 5000;

class USBStreambufTest : public ::testing::Test {
protected:
    void openDevice() {
        ASSERT_TRUE(watcher.open(device.path(), true));
        ASSERT_TRUE(device.pipe().waitForConnected(true, kWait));
    }
    USBPipeDevice device;
    // The stream buffers are locals of the tests that keep a pointer to this device, so they go
    // first and can still close it.
    USBPrinterWnd watcher;
};

TEST_F(USBStreambufTest, TransfersGoStraightToTheDevice) {
    openDevice();
    USBStreambuf buffer(&watcher, 64 * 1024);
    EXPECT_EQ(buffer.bufferSize(), 64u * 1024u);
    // The byte count comes back through this reference, while the return value says only whether
    // the transfer worked.
    uint32_t written = 0;
    ASSERT_TRUE(buffer.write("abc", 3, written));
    ASSERT_TRUE(device.pipe().waitForReceived(3, kWait));
    EXPECT_EQ(device.pipe().received(), "abc");

    ASSERT_TRUE(device.pipe().send("xyz"));
    char in[8];
    uint32_t got = 0;
    ASSERT_TRUE(buffer.read(in, sizeof(in), got));
    EXPECT_EQ(std::string(in, got), "xyz");
    ASSERT_TRUE(device.pipe().send("w"));
    ASSERT_TRUE(buffer.readWithin(in, sizeof(in), got, 1000));
    EXPECT_EQ(std::string(in, got), "w");
    ASSERT_TRUE(device.pipe().send("dropped"));
    // The count of discarded bytes, 7 for "dropped".
    EXPECT_EQ(buffer.discardPending(), 7u);
}

TEST_F(USBStreambufTest, SecondWriteAnswersOneOrZero) {
    TyxoUSBStreambuf buffer(&watcher);
    // The size used when the constructor is given none.
    EXPECT_EQ(buffer.bufferSize(), 512u);
    uint32_t written = 0;
    // Written while the device is still closed. The same buffer works after openDevice, because it
    // asks the device it points to at each call and keeps no copy of its state.
    EXPECT_EQ(buffer.writeResult("x", 1, written), 0);
    EXPECT_EQ(::GetLastError(), DWORD{65001}) << "expected 65001 \"Device not open.\"";
    openDevice();
    EXPECT_EQ(buffer.writeResult("x", 1, written), 1);
    EXPECT_EQ(written, 1u);
}

TEST_F(USBStreambufTest, BufferClosesItsOpenDeviceWhenItGoes) {
    // The inner scope below ends the buffer's life while the device is open, so its destructor
    // alone has to close it.
    openDevice();
    { USBStreambuf buffer(&watcher, 16); }
    EXPECT_FALSE(watcher.isOpen());
    EXPECT_TRUE(device.pipe().waitForConnected(false, kWait));
    { TyxoUSBStreambuf closedDevice(&watcher); }  // nothing to close
    EXPECT_FALSE(watcher.isOpen());
}

}  // namespace
