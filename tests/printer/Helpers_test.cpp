// Helpers: construction, the recoverable-condition test, the last-error text and the
// per-device files in the data folder.
// ctest: RESOURCE_LOCK datafolder
#include "printer/Helpers.h"

#include <gtest/gtest.h>

#include <string>

#include "core/Error.h"
#include "core/FileIO.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DataFolder.h"

namespace tyxo {
namespace {

using test::ChildProcess;
using test::DataFolderPath;
using test::NamedEvent;
using test::ReadRawFile;
using test::WriteRawFile;

// Calls the static functions of Helpers directly and checks what they return and what they leave
// on disk. The key constant is a USB device path as Windows gives it and the name constant is what
// MakeFileName makes of it, so the tests write under the one and look for the file under the
// other. The device-file tests go both ways: written by Helpers and read raw, or written raw and
// read by Helpers.
constexpr char kUsbKey[] = "\\\\?\\usb#vid_0f0f&pid_1234#sn123#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
constexpr char kUsbFileName[] = "usb#vid_0f0f&pid_1234#sn123#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";

TEST(Helpers, StartsWithNoPointersAndAClosedKey) {
    const Helpers helpers;
    EXPECT_EQ(helpers.mConfigVars, nullptr);
    EXPECT_EQ(helpers.mJobVars, nullptr);
    EXPECT_EQ(helpers.mRaster, nullptr);
    EXPECT_EQ(helpers.mPrinter, nullptr);
    EXPECT_EQ(helpers.mUSBStream, nullptr);
    EXPECT_EQ(helpers.mEthernetStream, nullptr);
    EXPECT_EQ(helpers.mStatus.alarmCode, 0u);
    EXPECT_EQ(helpers.mStatus.replyLength, 0u);
    EXPECT_FALSE(helpers.mRegKey.IsOpen());
}

TEST(Helpers, TheFourteenRecoverableConditions) {
    for (int32_t code : Helpers::kRecoverableAlarms) {
        EXPECT_TRUE(Helpers::isRecoverableAlarm(Error("Test", code, User, nullptr))) << code;
    }
    // Neighbours, other areas, the SDK's own codes, and a code equal in its low 16 bits.
    for (int32_t code : {0, 4000, 4002, 4013, 4015, 5003, 5005, 7004, 7006, 7009, 7027, 7040, 9003, 9104, 9106, 65001,
                         65017, 65535, 7008 + 65536, -7008}) {
        // 7008 + 65536 is 72544, whose low 16 bits are 7008 again: a comparison cut to 16 bits
        // would take it for a listed code.
        EXPECT_FALSE(Helpers::isRecoverableAlarm(Error("Test", code, Fatal, nullptr))) << code;
    }
}

TEST(Helpers, LastErrorDescription) {
    ::SetLastError(0);
    EXPECT_EQ(Helpers::GetLastErrorDesc(), "") << "no last error: empty";

    ::SetLastError(ERROR_FILE_NOT_FOUND);
    // The last error belongs to the thread and later Windows calls may overwrite it, so the text
    // is fetched straight after the code is set.
    const std::string text = Helpers::GetLastErrorDesc();
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "the system's text keeps its line end";

    ::SetLastError(0x20001234);  // a customer code: the system has no text for it
    EXPECT_EQ(Helpers::GetLastErrorDesc(), "");
}

TEST(Helpers, DeviceFileNames) {
    struct Case {
        std::string key;
        std::string fileName;
    };
    // A pair of colons becomes one underscore and a single colon another, so ":::" gives "__" and
    // "x::y:z" gives "x_y_z". Backslash, slash and question mark are dropped.
    const Case cases[] = {
        {kUsbKey, kUsbFileName},
        {"x::y:z", "x_y_z"},
        {"10.1.2.3_9100", "10.1.2.3_9100"},
        {"fe80::1%4_9100", "fe80_1%4_9100"},
        {"a\\b/c?d", "abcd"},
        {":::", "__"},
        {"", ""},
    };
    for (const Case& test : cases) EXPECT_EQ(Helpers::MakeFileName(test.key), test.fileName) << test.key;
}

class HelpersDeviceFileTest : public test::DataFolderTest {};

TEST_F(HelpersDeviceFileTest, WriteReadAndDelete) {
    ASSERT_TRUE(Helpers::WriteDeviceFile(kUsbKey, "SN123"));
    // Put together by hand, so that the name on disk and its .txt ending are checked apart from
    // the read below.
    const std::string path = DataFolderPath() + "\\" + kUsbFileName + ".txt";
    EXPECT_EQ(ReadRawFile(path), "SN123") << "plain bytes, no line end, no terminator";
    EXPECT_EQ(Helpers::ReadDeviceFile(kUsbKey), "SN123");

    ASSERT_TRUE(Helpers::WriteDeviceFile(kUsbKey, "10.9.8.7"));
    EXPECT_EQ(Helpers::ReadDeviceFile(kUsbKey), "10.9.8.7") << "an older file is replaced";

    EXPECT_TRUE(Helpers::WriteDeviceFile(kUsbKey, "")) << "an empty name deletes the file";
    EXPECT_FALSE(test::Exists(path));
    // A read of a missing file gives this marker text, not an empty string.
    EXPECT_EQ(Helpers::ReadDeviceFile(kUsbKey), "[INVALID]");
    EXPECT_FALSE(Helpers::WriteDeviceFile(kUsbKey, "")) << "nothing left to delete";
}

TEST_F(HelpersDeviceFileTest, EmptyKeyDoesNothing) {
    EXPECT_FALSE(Helpers::WriteDeviceFile("", "SN123"));
    EXPECT_TRUE(test::ListFolder(DataFolderPath()).empty());
}

TEST_F(HelpersDeviceFileTest, LongFileReadsAsItsFirst129Bytes) {
    FileIO files;
    files.GetFilePath(true);
    std::string content;
    // Neighbouring letters differ, so a read shifted by a byte does not match; the last byte
    // expected, at index 128, is 'y' (128 % 26 is 24).
    for (int i = 0; i < 300; ++i) content.push_back(static_cast<char>('a' + i % 26));
    WriteRawFile(DataFolderPath() + "\\10.1.2.3_9100.txt", content);
    EXPECT_EQ(Helpers::ReadDeviceFile("10.1.2.3_9100"), content.substr(0, 129));
    // The length 5 is needed: without it the string would end at the zero byte and the test would
    // write just "ab".
    WriteRawFile(DataFolderPath() + "\\10.1.2.3_9100.txt", std::string("ab\0cd", 5));
    EXPECT_EQ(Helpers::ReadDeviceFile("10.1.2.3_9100"), "ab") << "up to the first zero byte";
}

// A key from outside that would leave the data folder or name a device is refused.
TEST_F(HelpersDeviceFileTest, KeysThatWouldLeaveTheFolderAreRefused) {
    // CON and nul are reserved device names in Windows whatever their case, and | cannot stand in
    // a file name.
    for (const char* key : {"..\\..\\escape", "../escape", "CON", "nul", "a|b", "name."}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(Helpers::WriteDeviceFile(key, "SN123"));
        EXPECT_EQ(Helpers::ReadDeviceFile(key), "[INVALID]");
    }
    EXPECT_TRUE(test::ListFolder(DataFolderPath()).empty());
    EXPECT_FALSE(test::Exists(test::VendorFolderPath() + "\\escape.txt"));
}

// Under Wine the replace succeeds at once; on Windows it is retried until the reader,
// which lets go after its hold time, has closed the file.
TEST_F(HelpersDeviceFileTest, ReplacedWhileAnotherProcessReadsIt) {
    ASSERT_TRUE(Helpers::WriteDeviceFile(kUsbKey, "first"));
    NamedEvent ready;
    NamedEvent release;
    ChildProcess reader;
    ASSERT_TRUE(reader.Start({"holdfile", DataFolderPath() + "\\" + kUsbFileName + ".txt", ready.name(),
                              release.name(), "300"}))
        << ChildProcess::HelperPath();
    // The file must be open in the reader before the replace starts, or the replace would meet no
    // reader at all.
    ASSERT_TRUE(reader.WaitForEvent(ready)) << "reader exit code " << reader.ExitCode();
    EXPECT_TRUE(Helpers::WriteDeviceFile(kUsbKey, "second"));
    EXPECT_EQ(Helpers::ReadDeviceFile(kUsbKey), "second");
    release.set();
    ASSERT_TRUE(reader.WaitForExit());
    EXPECT_EQ(reader.ExitCode(), 0u);
}

}  // namespace
}  // namespace tyxo
