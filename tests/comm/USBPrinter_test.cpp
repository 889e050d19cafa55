// The USB printer transport against a pipe-backed device: open, transfers, time-outs, the
// 1284 device id, VID and PID, and the interface listing.
#include "comm/USBPrinter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ScriptedInterfaceList.h"
#include "tests/support/USBPipeDevice.h"

using tyxo::USBDeviceEntry;
using tyxo::USBInterfaceList;
using tyxo::USBPrinter;
using tyxo::test::PipeServer;
using tyxo::test::ScopedListing;
using tyxo::test::ScriptedInterfaceList;
using tyxo::test::USBPipeDevice;

namespace {

constexpr DWORD kWait = 5000;  // ms any test waits for the other end at most

// Fixture for the tests that share one pipe-backed device and one closed printer. A test calls
// openDevice itself, so it can first script the device or check how the closed printer behaves.
class USBPrinterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Short time-outs keep the tests that wait for a failure quick. Tests that must rule out
        // this bound set mReadTimeout to 60000 instead.
        printer.mReadTimeout = 300;
        printer.mWriteTimeout = 300;
    }
    // An ASSERT in here returns from this helper only, so after a failed open the calling test
    // still runs on. The wait for the pipe's end makes connection counts and sends start from an
    // established connection.
    void openDevice() {
        ASSERT_TRUE(printer.open(device.path(), true)) << "open failed: " << ::GetLastError();
        ASSERT_TRUE(device.pipe().waitForConnected(true, kWait));
    }
    bool write(const std::string& bytes, uint32_t& written) {
        return printer.write(bytes.data(), static_cast<uint32_t>(bytes.size()), written);
    }

    // Declared before the printer, so the printer is destroyed first and the device still exists
    // while that happens.
    USBPipeDevice device;
    USBPrinter printer;
};

// --- open and close ---

TEST_F(USBPrinterTest, OpenTakesTheDeviceExclusivelyAndSetsTheConnectedFlag) {
    openDevice();
    EXPECT_TRUE(printer.isOpen());
    EXPECT_EQ(printer.getDeviceConnectedFlag(), 1u);
    EXPECT_EQ(printer.getDevicePath(), device.path());

    // The first printer still holds the device here, so this open has to fail, and it must leave
    // the second printer closed.
    USBPrinter second;
    EXPECT_FALSE(second.open(device.path(), true)) << "a second open of an exclusive device must fail";
    EXPECT_FALSE(second.isOpen());
}

TEST_F(USBPrinterTest, OpenFailsForAnEmptyOrAbsentPath) {
    EXPECT_FALSE(printer.open("", true));
    // The text has the form of a real interface path but names no device, so the failure comes
    // from the open itself and not from an empty name as in the line above.
    EXPECT_FALSE(printer.open(std::string("\\\\?\\usb#vid_0000&pid_0000#absent#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}"), true));
    EXPECT_FALSE(printer.isOpen());
    EXPECT_EQ(printer.getDeviceConnectedFlag(), 0u);
}

TEST_F(USBPrinterTest, CloseReleasesTheDeviceAndKeepsThePath) {
    openDevice();
    printer.close();
    EXPECT_FALSE(printer.isOpen());
    EXPECT_EQ(printer.getDeviceConnectedFlag(), 0u);
    // The flag alone would not prove that the handle is gone. Only the other end of the pipe can
    // tell, and it may notice the close a little later, hence the wait.
    EXPECT_TRUE(device.pipe().waitForConnected(false, kWait)) << "the device handle was not closed";
    EXPECT_EQ(printer.getDevicePath(), device.path());
    printer.close();  // closing a closed device does nothing

    // The device can be opened again at once.
    openDevice();
    // One connection for each openDevice call. The second close in between neither failed nor
    // disturbed the reopening.
    EXPECT_EQ(device.pipe().connections(), 2u);
}

// --- write ---

TEST_F(USBPrinterTest, WriteHandsEveryByteToTheDevice) {
    openDevice();
    // The literal is split because a hex escape takes in every hex digit that follows, so an
    // unsplit \x1BE would be read as one character. The five bytes are ESC, E, space, 2 and CR.
    const std::string command("\x1B" "E 2\r", 5);
    uint32_t written = 0;
    ASSERT_TRUE(write(command, written));
    EXPECT_EQ(written, command.size());
    ASSERT_TRUE(device.pipe().waitForReceived(command.size(), kWait));
    EXPECT_EQ(device.pipe().received(), command);
}

TEST_F(USBPrinterTest, WriteToAClosedDeviceFailsWithDeviceNotOpen) {
    uint32_t written = 7;
    EXPECT_FALSE(write("abc", written));
    EXPECT_EQ(::GetLastError(), DWORD{65001}) << "expected 65001 \"Device not open.\"";
    EXPECT_EQ(written, 0u);
}

TEST_F(USBPrinterTest, WriteThatTheDeviceDoesNotTakeInTimeFailsWithDeviceNotResponding) {
    openDevice();
    device.pipe().setTakesInput(false);
    const std::string big(512 * 1024, 'x');  // far more than the pipe holds
    uint32_t written = 0;
    EXPECT_FALSE(write(big, written));
    EXPECT_EQ(::GetLastError(), DWORD{65004}) << "expected 65004 \"Device not responding.\"";
    device.pipe().setTakesInput(true);
}

TEST(USBPrinterShortWrite, WriteThatCompletesWithFewerBytesFailsWithDeviceNotResponding) {
    USBPipeDevice device;
    // In non-blocking mode a pipe reports a write that does not fit as done with fewer
    // bytes (Wine: none), as a device does that takes only part of a transfer.
    device.setAfterOpen([](HANDLE handle) {
        DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
        ::SetNamedPipeHandleState(handle, &mode, nullptr, nullptr);
    });
    device.pipe().setTakesInput(false);
    USBPrinter printer;
    ASSERT_TRUE(printer.open(device.path(), true));
    ASSERT_TRUE(device.pipe().waitForConnected(true, kWait));

    const std::string chunk(48 * 1024, 'x');
    uint32_t written = 0;
    ASSERT_TRUE(printer.write(chunk.data(), static_cast<uint32_t>(chunk.size()), written));
    EXPECT_EQ(written, chunk.size());
    EXPECT_FALSE(printer.write(chunk.data(), static_cast<uint32_t>(chunk.size()), written))
        << "a write the device took only part of must not count as done";
    EXPECT_EQ(::GetLastError(), DWORD{65004}) << "expected 65004 \"Device not responding.\"";
    EXPECT_LT(written, chunk.size());
    device.pipe().setTakesInput(true);
}

// --- read ---

TEST_F(USBPrinterTest, ReadReturnsWithTheFirstTransferThatBringsData) {
    openDevice();
    ASSERT_TRUE(device.pipe().send("AB"));
    char buffer[100] = {};
    uint32_t got = 0;
    // Two bytes arrive for a buffer of 100. A read that waited for a full buffer would run into
    // its time-out, so success with "AB" shows that the first data ends it.
    ASSERT_TRUE(printer.read(buffer, sizeof(buffer), got));
    EXPECT_EQ(std::string(buffer, got), "AB");
}

TEST_F(USBPrinterTest, ReadWithNothingArrivingFailsWithDeviceNotResponding) {
    openDevice();
    char buffer[16];
    uint32_t got = 5;
    EXPECT_FALSE(printer.read(buffer, sizeof(buffer), got));
    EXPECT_EQ(::GetLastError(), DWORD{65004}) << "expected 65004 \"Device not responding.\"";
    EXPECT_EQ(got, 0u);
}

TEST_F(USBPrinterTest, ReadOfAClosedDeviceFailsWithDeviceNotOpen) {
    char buffer[16];
    uint32_t got = 5;
    EXPECT_FALSE(printer.read(buffer, sizeof(buffer), got));
    EXPECT_EQ(::GetLastError(), DWORD{65001}) << "expected 65001 \"Device not open.\"";
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(printer.readWithin(buffer, sizeof(buffer), got, 10));
    EXPECT_EQ(::GetLastError(), DWORD{65001});
}

TEST_F(USBPrinterTest, ReadGoesOnAfterEmptyTransfersWithinTheTimeOut) {
    openDevice();
    // Two transfers without data come before the byte. A read that took the first one for the end
    // would return no bytes, while this one must go on to "X".
    ASSERT_TRUE(device.pipe().sendEmpty());
    ASSERT_TRUE(device.pipe().sendEmpty());
    ASSERT_TRUE(device.pipe().send("X"));
    char buffer[8] = {};
    uint32_t got = 0;
    ASSERT_TRUE(printer.read(buffer, sizeof(buffer), got));
    EXPECT_EQ(std::string(buffer, got), "X");
}

TEST_F(USBPrinterTest, EndlessEmptyTransfersEndTheReadAtItsTimeOut) {
    openDevice();
    // A device that answers every read at once with nothing, for longer than the read
    // may last; without a bound the read would spin until the device stopped.
    std::atomic<bool> stop{false};
    std::atomic<bool> feederDone{false};
    std::thread feeder([&] {
        for (int i = 0; i < 20000 && !stop.load(); ++i) {
            if (!device.pipe().sendEmpty()) break;
            ::Sleep(1);
        }
        feederDone.store(true);
    });
    char buffer[8];
    uint32_t got = 0;
    const bool read = printer.read(buffer, sizeof(buffer), got);
    const DWORD error = ::GetLastError();
    const bool stillFeeding = !feederDone.load();
    stop.store(true);
    feeder.join();
    EXPECT_FALSE(read);
    EXPECT_EQ(error, DWORD{65004}) << "expected 65004 \"Device not responding.\"";
    EXPECT_TRUE(stillFeeding) << "the read ended only because the empty transfers stopped";
}

TEST_F(USBPrinterTest, ReadWithinWaitsTheGivenMillisecondsOnly) {
    openDevice();
    printer.mReadTimeout = 60000;  // must not be the bound here
    char buffer[8];
    uint32_t got = 3;
    EXPECT_FALSE(printer.readWithin(buffer, sizeof(buffer), got, 50));
    EXPECT_EQ(::GetLastError(), DWORD{65004}) << "expected 65004 \"Device not responding.\"";
    EXPECT_EQ(got, 0u);

    ASSERT_TRUE(device.pipe().send("tail"));
    ASSERT_TRUE(printer.readWithin(buffer, sizeof(buffer), got, 1000));
    EXPECT_EQ(std::string(buffer, got), "tail");
}

// Discarding returns the number of bytes it dropped. With nothing there, or with the device
// closed, that is 0.
TEST_F(USBPrinterTest, DiscardPendingDropsWhatArrivedWithoutWaiting) {
    EXPECT_EQ(printer.discardPending(), 0u) << "a closed device holds nothing";
    openDevice();
    EXPECT_EQ(printer.discardPending(), 0u);
    ASSERT_TRUE(device.pipe().send("stale reply"));
    ASSERT_TRUE(device.pipe().send("late tail"));
    // Both sends are dropped in one call: 11 bytes of "stale reply" and 9 of "late tail" make 20.
    EXPECT_EQ(printer.discardPending(), 20u);
    char buffer[32];
    uint32_t got = 0;
    EXPECT_FALSE(printer.readWithin(buffer, sizeof(buffer), got, 50)) << "discarded bytes came back";

    // Discarding must affect only what had already arrived, so data sent afterwards is read as
    // usual.
    ASSERT_TRUE(device.pipe().send("fresh"));
    ASSERT_TRUE(printer.read(buffer, sizeof(buffer), got));
    EXPECT_EQ(std::string(buffer, got), "fresh");
}

TEST_F(USBPrinterTest, CloseFromAnotherThreadEndsABlockedRead) {
    openDevice();
    printer.mReadTimeout = 60000;
    std::atomic<bool> reading{false};
    bool result = true;
    DWORD error = 0;
    std::thread reader([&] {
        char buffer[16];
        uint32_t got = 0;
        reading.store(true);
        result = printer.read(buffer, sizeof(buffer), got);
        error = ::GetLastError();
    });
    while (!reading.load()) ::Sleep(1);
    ::Sleep(100);  // let the read reach its wait
    printer.close();
    reader.join();
    EXPECT_FALSE(result);
    EXPECT_EQ(error, DWORD{65004}) << "expected 65004 \"Device not responding.\"";
    EXPECT_TRUE(device.pipe().waitForConnected(false, kWait));
}

// --- 1284 device id ---

struct DeviceIdCase {
    const char* name;
    std::vector<std::string> replies;  // one per query; the last repeats
    const char* manufacturer;
    const char* model;
    const char* commandSet;
    const char* serialNumber;
    uint32_t queries;  // queries made for one reading
};

// Puts a two-byte length before an id, in either byte order. The length counts its own two bytes:
// the 21 characters of "MFG:Orvane;MDL:Tyxo3;" give 23, stored as 00 17 in big-endian order and 17
// 00 in little-endian order.
std::string Prefixed(const std::string& text, bool bigEndian = true) {
    const size_t length = text.size() + 2;
    std::string prefix(2, '\0');
    prefix[bigEndian ? 0 : 1] = static_cast<char>(length >> 8);
    prefix[bigEndian ? 1 : 0] = static_cast<char>(length & 0xFF);
    return prefix + text;
}

// Must stay above the table, whose initialiser uses it, because such globals in one file are
// initialised in the order of their definitions.
const std::string kLong(80, 'L');

// A reply counts as complete when it holds fields and ends in a semicolon, also with NULs behind
// it, and then one query is enough. Otherwise the query is repeated, up to six in all, and the
// last reply is used as it is: "MFG:Orvane;MDL:Tyxo3" still yields both fields after six. Keys
// have to match exactly, so MANUFACTURER and MODEL fill nothing. A lone semicolon is incomplete
// although it is a terminator.
const DeviceIdCase kDeviceIdCases[] = {
    {"AllFields", {"MFG:Orvane Card Printer;MDL:Tyxo3;CMD:korv3;SN:A1B2;"}, "Orvane Card Printer", "Tyxo3", "korv3", "A1B2", 1},
    {"KeysInAnyOrder", {"SN:9;CMD:korv3;MDL:Tyxo3;MFG:Orvane;"}, "Orvane", "Tyxo3", "korv3", "9", 1},
    {"MissingSerialNumber", {"MFG:Orvane;MDL:Tyxo3;CMD:korv3;"}, "Orvane", "Tyxo3", "korv3", "", 1},
    {"NoKnownKeys", {"MANUFACTURER:Orvane;MODEL:Tyxo3;"}, "", "", "", "", 1},
    {"OverLongFieldIsCutAt63", {"MFG:Orvane;MDL:" + kLong + ";SN:1;"}, "Orvane", "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL", "", "1", 1},
    {"CountTakesInTheTerminatingNul", {std::string("MFG:Orvane;MDL:Tyxo3;", 22) + '\0'}, "Orvane", "Tyxo3", "", "", 1},
    {"BigEndianLengthPrefix", {Prefixed("MFG:Orvane;MDL:Tyxo3;CMD:korv3;SN:A1B2;")}, "Orvane", "Tyxo3", "korv3", "A1B2", 1},
    {"LittleEndianLengthPrefix", {Prefixed("MFG:Orvane;MDL:Tyxo3;", false)}, "Orvane", "Tyxo3", "", "", 1},
    {"NoTerminatorIsRetriedThenUsed", {"MFG:Orvane;MDL:Tyxo3"}, "Orvane", "Tyxo3", "", "", 6},
    {"IncompleteThenComplete", {"MFG:Orv", "MFG:Orvane;MDL:Tyxo3;SN:7;"}, "Orvane", "Tyxo3", "", "7", 2},
    {"SingleByteIsIncomplete", {";"}, "", "", "", "", 6},
    {"EmptyReplyIsIncomplete", {""}, "", "", "", "", 6},
};

// Joins the fixture's device and printer with GoogleTest's parameter access, which a plain fixture
// lacks.
class USBPrinterDeviceIdTest : public USBPrinterTest, public ::testing::WithParamInterface<DeviceIdCase> {};

TEST_P(USBPrinterDeviceIdTest, FieldsOfTheDeviceId) {
    const DeviceIdCase& c = GetParam();
    device.setDeviceIds(c.replies);
    openDevice();

    char model[64] = {};
    char manufacturer[64] = {};
    char commandSet[64] = {};
    char serial[64] = {};
    const bool both = printer.getMfgModel(model, sizeof(model), manufacturer, sizeof(manufacturer));
    // getMfgModel succeeds only when both texts were found, so one of them alone would count as
    // failure.
    EXPECT_EQ(both, *c.model != '\0' && *c.manufacturer != '\0');
    EXPECT_EQ(printer.getCMD(commandSet, sizeof(commandSet)), *c.commandSet != '\0');
    EXPECT_TRUE(printer.getSerialNumber(serial, sizeof(serial))) << "true whenever the device is open";
    EXPECT_STREQ(manufacturer, c.manufacturer);
    EXPECT_STREQ(model, c.model);
    EXPECT_STREQ(commandSet, c.commandSet);
    EXPECT_STREQ(serial, c.serialNumber);
    // Three getters have run by now and must share one reading. For IncompleteThenComplete that
    // makes 2 queries, where a reading for each getter would ask the device more often.
    EXPECT_EQ(device.idQueries(), c.queries) << "the id is read once per opening";
}

// GoogleTest puts the row's name into the test name, so names must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, USBPrinterDeviceIdTest, ::testing::ValuesIn(kDeviceIdCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The raw reply and its text are kept apart: getDeviceIDString returns the bytes as the device
// sent them, and deviceIdText picks out the readable part.
TEST_F(USBPrinterTest, DeviceIdTextLeavesOutTheLengthPrefix) {
    const std::string id = "MFG:Orvane;MDL:Tyxo3;";
    device.setDeviceIds({Prefixed(id) + '\0'});
    openDevice();
    char buffer[USBPrinter::kDeviceIdSize];
    uint32_t returned = 0;
    ASSERT_TRUE(printer.getDeviceIDString(buffer, sizeof(buffer), &returned));
    // The 21 characters of the id plus two prefix bytes and one NUL make 24 returned bytes.
    EXPECT_EQ(returned, id.size() + 3);
    EXPECT_EQ(std::string(USBPrinter::deviceIdText(buffer, returned)), id);
}

// The fields are kept while the device is open and must be dropped when it closes, or a different
// printer on the same path would be reported with the old serial number.
TEST_F(USBPrinterTest, IdentityIsReadAgainAfterReopening) {
    device.setDeviceIds({"MFG:Orvane;MDL:Tyxo3;SN:1;"});
    openDevice();
    char serial[64];
    ASSERT_TRUE(printer.getSerialNumber(serial, sizeof(serial)));
    ASSERT_TRUE(printer.getSerialNumber(serial, sizeof(serial)));
    EXPECT_EQ(device.idQueries(), 1u);

    printer.close();
    device.setDeviceIds({"MFG:Orvane;MDL:Tyxo3;SN:2;"});
    openDevice();
    ASSERT_TRUE(printer.getSerialNumber(serial, sizeof(serial)));
    EXPECT_STREQ(serial, "2");
    // The counter runs on across openings, so 2 means one query for each of them.
    EXPECT_EQ(device.idQueries(), 2u);
}

TEST_F(USBPrinterTest, IdentityIsCutToTheCallersBuffer) {
    openDevice();
    // Room for three characters and the NUL, so "Tyxo3" is cut to "Tyx". The seven bytes below
    // hold "Orvane" with its NUL, cut from the device's longer default name. Cutting does not
    // count as failure.
    char model[4];
    char manufacturer[7];
    ASSERT_TRUE(printer.getMfgModel(model, sizeof(model), manufacturer, sizeof(manufacturer)));
    EXPECT_STREQ(model, "Tyx");
    EXPECT_STREQ(manufacturer, "Orvane");
}

// The identity calls report their own error for a closed device, not the 65001 of the transfers.
// Callers that tell the cases apart by error code depend on this difference.
TEST_F(USBPrinterTest, IdentityOfAClosedDeviceFailsWithError31) {
    char text[64];
    char other[64];
    EXPECT_FALSE(printer.getMfgModel(text, sizeof(text), other, sizeof(other)));
    EXPECT_EQ(::GetLastError(), USBPrinter::kIdentityClosedError);
    EXPECT_FALSE(printer.getCMD(text, sizeof(text)));
    EXPECT_EQ(::GetLastError(), USBPrinter::kIdentityClosedError);
    EXPECT_FALSE(printer.getSerialNumber(text, sizeof(text)));
    EXPECT_EQ(::GetLastError(), USBPrinter::kIdentityClosedError);
    char buffer[USBPrinter::kDeviceIdSize];
    EXPECT_FALSE(printer.getDeviceIDString(buffer, sizeof(buffer)));
    EXPECT_EQ(::GetLastError(), USBPrinter::kIdentityClosedError);
    // A closed printer must refuse before it asks, so no query reached the device.
    EXPECT_EQ(device.idQueries(), 0u);
}

TEST_F(USBPrinterTest, FailedIdQueryLeavesTheFieldsEmpty) {
    // Replaces the scripted answers by a query that fails with a known error, to show that the
    // error reaches the caller unchanged.
    device.setIdQuery([](HANDLE, char*, uint32_t, uint32_t& returned) {
        returned = 0;
        ::SetLastError(ERROR_NOT_READY);
        return false;
    });
    openDevice();
    char buffer[USBPrinter::kDeviceIdSize];
    EXPECT_FALSE(printer.getDeviceIDString(buffer, sizeof(buffer)));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
    // Filled beforehand, so an empty text afterwards proves that the failed call cleared the
    // buffer.
    char model[64] = "x";
    char manufacturer[64] = "x";
    EXPECT_FALSE(printer.getMfgModel(model, sizeof(model), manufacturer, sizeof(manufacturer)));
    EXPECT_STREQ(model, "");
}

// Wine's named pipes answer the printer-class control request with an error at once.
TEST_F(USBPrinterTest, ControlRequestTheDeviceRefusesFailsAfterItsAttempts) {
    openDevice();
    char buffer[64];
    // A count left at 9 would claim bytes that were never returned, so the failed request has to
    // set it to 0.
    uint32_t returned = 9;
    EXPECT_FALSE(printer.deviceIoControl(USBPrinter::kQueryDeviceIdControl, nullptr, 0, buffer,
                                         sizeof(buffer), returned));
    EXPECT_NE(::GetLastError(), 0u) << "the system's error is kept";
    EXPECT_EQ(returned, 0u);
    // A refused request is no reason to give up the device, so the printer stays open for further
    // transfers.
    EXPECT_TRUE(printer.isOpen());
}

// --- VID and PID ---

struct VidPidCase {
    const char* name;
    const char* hardwareId;
    bool found;
    uint32_t vendor;
    uint32_t product;
};

// Each id is read as up to four hex digits after its key, in either letter case and either order.
// "VID_12345" gives 0x1234 because the fifth digit is left out, and "VID_F0" gives 0xF0. Both ids
// are needed, and a key without digits counts as missing. The last row is padded so far that the
// copied field no longer holds both.
const VidPidCase kVidPidCases[] = {
    {"Usual", "USB\\VID_F00D&PID_0042&REV_0100", true, 0xF00D, 0x0042},
    {"LowerCase", "usb\\vid_f00d&pid_0042", true, 0xF00D, 0x0042},
    {"ProductFirst", "USB\\PID_1234&VID_ABCD", true, 0xABCD, 0x1234},
    {"FewerThanFourDigits", "USB\\VID_F0&PID_4", true, 0xF0, 0x4},
    {"FifthDigitIgnored", "USB\\VID_12345&PID_67890", true, 0x1234, 0x6789},
    {"MissingProduct", "USB\\VID_F00D&REV_0100", false, 0, 0},
    {"MissingVendor", "USB\\PID_0042", false, 0, 0},
    {"NoDigits", "USB\\VID_&PID_0042", false, 0, 0},
    {"Empty", "", false, 0, 0},
    {"BeyondSixtyThreeCharacters", "USB\\XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX&VID_1234&PID_5678", false, 0, 0},
};

class USBPrinterVidPidTest : public ::testing::TestWithParam<VidPidCase> {};

TEST_P(USBPrinterVidPidTest, IdsFromTheHardwareId) {
    const VidPidCase& c = GetParam();
    USBDeviceEntry entry;
    tyxo::CopyRecordText(entry.hardwareId, c.hardwareId);
    // Values that no row expects, so an output written in spite of a failure would show up.
    uint32_t vendor = 0xDEAD;
    uint32_t product = 0xBEEF;
    EXPECT_EQ(USBPrinter::getVidPid(entry, vendor, product), c.found);
    EXPECT_EQ(vendor, c.found ? c.vendor : 0xDEADu) << "outputs are left as they were when not found";
    EXPECT_EQ(product, c.found ? c.product : 0xBEEFu);
}

INSTANTIATE_TEST_SUITE_P(Table, USBPrinterVidPidTest, ::testing::ValuesIn(kVidPidCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A full field has no NUL to stop a search, so getVidPid must keep to the field's size.
TEST(USBPrinterVidPid, HardwareIdFillingItsWholeFieldIsReadWithinIt) {
    USBDeviceEntry entry;
    std::memset(entry.hardwareId, 'A', sizeof(entry.hardwareId));  // no terminating NUL
    // Copies exactly the 17 characters and no NUL. The fill behind them is made of A's, which are
    // hex digits too, so the product id is 0x5678 only if reading stops after four digits.
    std::memcpy(entry.hardwareId, "VID_1234&PID_5678", 17);
    uint32_t vendor = 0;
    uint32_t product = 0;
    EXPECT_TRUE(USBPrinter::getVidPid(entry, vendor, product));
    EXPECT_EQ(vendor, 0x1234u);
    EXPECT_EQ(product, 0x5678u);
}

// --- listing ---

std::vector<USBDeviceEntry> Listing(USBPrinter& printer, uint32_t capacity, bool& found, uint32_t& count) {
    std::vector<USBDeviceEntry> entries(capacity);
    for (auto& entry : entries) std::memset(static_cast<void*>(&entry), 'j', sizeof(entry));  // must be emptied
    // The count goes in as the capacity and comes out as the number of entries listed, so whatever
    // value the calling test gave it is overwritten here.
    count = capacity;
    found = printer.enumPrinters(count, entries.data());
    return entries;
}

// Wine has no USB printer driver: the real SetupAPI lists no USB printer.
TEST(USBPrinterListing, NoPrinterPresentListsNothing) {
    USBPrinter printer;
    bool found = true;
    uint32_t count = 0;
    const auto entries = Listing(printer, 4, found, count);
    EXPECT_FALSE(found);
    EXPECT_EQ(count, 0u);
    EXPECT_NE(::GetLastError(), 0u);
    // All four entries must be emptied even though none was listed, or a caller would find the old
    // junk in them.
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.devicePath[0], '\0');
        EXPECT_EQ(entry.hardwareId[0], '\0');
        EXPECT_EQ(entry.location[0], '\0');
    }
}

// Builds a distinct interface for each number: 2 gives a path containing #2# and the location
// "Port_#0002". The hardware id is the same for all.
USBInterfaceList::Interface Printer(int n) {
    return {"\\\\?\\usb#vid_f00d&pid_0042#" + std::to_string(n) + "#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}",
            "USB\\VID_F00D&PID_0042&REV_0100", "Port_#000" + std::to_string(n)};
}

TEST(USBPrinterListing, ListedInterfacesFillTheEntries) {
    // A named local, so the scripted list stays in place while Listing runs further down.
    ScopedListing listing({ScriptedInterfaceList::listed(Printer(1)), ScriptedInterfaceList::listed(Printer(2))});
    USBPrinter printer;
    bool found = false;
    uint32_t count = 0;
    const auto entries = Listing(printer, 4, found, count);
    ASSERT_TRUE(found);
    ASSERT_EQ(count, 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(std::string(entries[i].devicePath), Printer(i + 1).devicePath);
        EXPECT_EQ(std::string(entries[i].hardwareId), Printer(i + 1).hardwareId);
        EXPECT_EQ(std::string(entries[i].location), Printer(i + 1).location);
    }
    // The first entry behind the two listed ones must be empty and not still hold the fill.
    EXPECT_EQ(entries[2].devicePath[0], '\0');
}

TEST(USBPrinterListing, AnInterfaceThatCannotBeReadIsSkipped) {
    ScopedListing listing({ScriptedInterfaceList::failed(ERROR_ACCESS_DENIED),
                           ScriptedInterfaceList::listed(Printer(2)),
                           ScriptedInterfaceList::failed(ERROR_INVALID_DATA),
                           ScriptedInterfaceList::listed(Printer(4))});
    USBPrinter printer;
    bool found = false;
    uint32_t count = 0;
    const auto entries = Listing(printer, 4, found, count);
    ASSERT_TRUE(found);
    // Two of the four steps fail, and the readable ones move up without gaps: printers 2 and 4
    // land in entries 0 and 1.
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(std::string(entries[0].devicePath), Printer(2).devicePath);
    EXPECT_EQ(std::string(entries[1].devicePath), Printer(4).devicePath);
}

// Errors of single interfaces matter only when none could be read. Then the first one is reported,
// here access denied, and not the later invalid data.
TEST(USBPrinterListing, NothingReadableReportsTheFirstError) {
    ScopedListing listing({ScriptedInterfaceList::failed(ERROR_ACCESS_DENIED),
                           ScriptedInterfaceList::failed(ERROR_INVALID_DATA)});
    USBPrinter printer;
    bool found = true;
    uint32_t count = 0;
    Listing(printer, 4, found, count);
    EXPECT_FALSE(found);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(USBPrinterListing, StopsAtTheCapacity) {
    std::vector<ScriptedInterfaceList::Step> steps;
    // More interfaces than the capacity of 256 used below. Numbering starts at 0, so the last one
    // that fits is number 255, and writing a further one would run past the array.
    for (int i = 0; i < 300; ++i) steps.push_back(ScriptedInterfaceList::listed(Printer(i)));
    ScopedListing listing(steps);
    USBPrinter printer;
    bool found = false;
    uint32_t count = 0;
    const auto entries = Listing(printer, 256, found, count);
    ASSERT_TRUE(found);
    EXPECT_EQ(count, 256u);
    EXPECT_EQ(std::string(entries[255].devicePath), Printer(255).devicePath);
}

TEST(USBPrinterListing, TextsLongerThanTheirFieldsAreCut) {
    // Each text is longer than its field. The path keeps 127 of 200 characters, the hardware id 63
    // of 100 and the location 63 of 90, so every field ends in a NUL and can be read as a string.
    USBInterfaceList::Interface longOne{std::string(200, 'p'), std::string(100, 'h'), std::string(90, 'l')};
    ScopedListing listing({ScriptedInterfaceList::listed(longOne)});
    USBPrinter printer;
    bool found = false;
    uint32_t count = 0;
    const auto entries = Listing(printer, 1, found, count);
    ASSERT_TRUE(found);
    EXPECT_EQ(std::string(entries[0].devicePath), std::string(127, 'p'));
    EXPECT_EQ(std::string(entries[0].hardwareId), std::string(63, 'h'));
    EXPECT_EQ(std::string(entries[0].location), std::string(63, 'l'));
}

}  // namespace
