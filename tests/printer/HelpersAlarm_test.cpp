// The alarm bridge: the 14 recoverable printer conditions become the method's alarm
// code, every other error passes through whole, and message lookups need no reporter.
#include "printer/Helpers.h"

#include <gtest/gtest.h>

#include <string>

#include "TestConfig.h"
#include "core/CommandStatus.h"
#include "core/Error.h"
#include "core/ErrorReporting.h"
#include "core/LibraryModule.h"
#include "tests/support/StatusText.h"

namespace tyxo {
namespace {

// The texts include the closing line break, and each code fits a signed 16-bit value, the largest
// being 9105.
const struct {
    int32_t code;
    const wchar_t* text;
} kRecoverable[] = {
    {4001, L"Media: Out of cards.\r\n"},
    {4014, L"Media: Card not detected.\r\n"},
    {5001, L"Donor: Out of ribbon.\r\n"},
    {5002, L"Donor: Invalid ribbon.\r\n"},
    {5004, L"Donor: Ribbon motion error.\r\n"},
    {7005, L"Engine: Printhead temperature too high.\r\n"},
    {7008, L"Engine: Door open.\r\n"},
    {7025, L"Engine: Print path card jam.\r\n"},
    {7026, L"Engine: Flipper card jam.\r\n"},
    {7028, L"Engine: Feeder door open.\r\n"},
    {7039, L"Engine: Print exit blocked, remove card.\r\n"},
    {9001, L"Mag: Read error.\r\n"},
    {9002, L"Mag: Write verification error.\r\n"},
    {9105, L"Mag: No magnetic data read.\r\n"},
};

// Neighbours of the recoverable codes and the library's own failures.
const int32_t kFailures[] = {1,    1013, 4000, 4002, 4013, 4015, 5003, 5005, 7004, 7006, 7007, 7009, 7024,
                             7027, 7029, 7036, 7038, 7040, 9003, 9104, 9106, 13008, 65001, 65017, 65535,
                             -4001, 65536 + 7008};

// The DLL is loaded once for the suite, and each test points LibraryModule at it for its own
// duration only.
class HelpersAlarmTest : public ::testing::Test {
protected:
    // Loading as a data file maps the DLL for its resources without running its entry point.
    static void SetUpTestSuite() { sModule = ::LoadLibraryExA(TYXO_TEST_DLL_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE); }
    static void TearDownTestSuite() {
        if (sModule) ::FreeLibrary(sModule);
    }
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body, so no lookup runs without a
        // module.
        ASSERT_NE(sModule, nullptr) << "cannot load " << TYXO_TEST_DLL_PATH;
        LibraryModule::setForTest(sModule);
    }
    // Runs before the suite frees the DLL, so LibraryModule is not left holding a dead handle.
    void TearDown() override { LibraryModule::setForTest(nullptr); }

    static HMODULE sModule;
    Helpers mHelpers;
};

HMODULE HelpersAlarmTest::sModule = nullptr;

TEST_F(HelpersAlarmTest, ARecoverableConditionBecomesTheAlarmCodeAndTheErrorIsCleared) {
    for (const auto& alarm : kRecoverable) {
        // The error is Fatal on purpose of the check: the type does not keep a recoverable code
        // from being converted.
        Error error(".\\T3Prn", 120, "EjectCard", alarm.code, Fatal, nullptr);
        CommandStatus status;
        EXPECT_NO_THROW(mHelpers.CheckForError(error, status)) << test::Says(alarm.code);
        EXPECT_EQ(status.alarmCode, static_cast<uint32_t>(alarm.code));
        EXPECT_TRUE(error.isClear()) << test::Says(alarm.code);
        EXPECT_EQ(error.component, "");
        // Read back as the COM methods do, as a signed 16-bit value.
        EXPECT_EQ(static_cast<int16_t>(status.alarmCode), alarm.code);
    }
}

TEST_F(HelpersAlarmTest, EveryOtherErrorIsThrownWholeAndTheStatusIsLeftAlone) {
    // The list holds near misses such as 7007 and 7009 around 7008. The last entry, 65536 + 7008 =
    // 72544, has 7008 in its low 16 bits, so a comparison on a shortened code would take it for an
    // open door.
    for (int32_t code : kFailures) {
        Error error(".\\T3Prn", 431, "GetPrinterStatus", code, Retry, "reply was \"NAK 12\"");
        CommandStatus status;
        // A preset alarm that is not in the failure list, so both clearing and overwriting it
        // would show.
        status.alarmCode = 5001;
        try {
            mHelpers.CheckForError(error, status);
            // Reached only if nothing was thrown; the failure is not fatal, so the remaining codes
            // are still tried.
            ADD_FAILURE() << test::Says(code) << " should fail the call";
        } catch (const Error& thrown) {
            EXPECT_EQ(thrown.id, code);
            EXPECT_EQ(thrown.sourceFile, ".\\T3Prn");
            EXPECT_EQ(thrown.sourceLine, 431);
            EXPECT_EQ(thrown.originLine, 431);
            EXPECT_EQ(thrown.component, "GetPrinterStatus");
            EXPECT_EQ(thrown.type, Retry);
            EXPECT_EQ(thrown.description, "reply was \"NAK 12\"");
        }
        EXPECT_EQ(status.alarmCode, 5001u) << test::Says(code);
        EXPECT_EQ(error.id, code) << "the caller's Error stays as it was";
    }
}

// A default Error counts as no error. The 5001 already in the record must survive, since
// CheckForError may set an alarm only from an error it converts.
TEST_F(HelpersAlarmTest, WithoutAnErrorTheStatusStaysAsThePrinterFilledIt) {
    Error error;
    CommandStatus status;
    status.replyLength = 12;
    status.alarmCode = 5001;
    EXPECT_NO_THROW(mHelpers.CheckForError(error, status));
    EXPECT_EQ(status.alarmCode, 5001u);
    EXPECT_EQ(status.replyLength, 12u);
}

TEST_F(HelpersAlarmTest, MessageStringsOfTheRecoverableConditions) {
    for (const auto& alarm : kRecoverable) {
        std::wstring text;
        Helpers::GetMessageString("Orvane Tyxo3 Series Card Printer", nullptr, alarm.code, text);
        EXPECT_EQ(text, alarm.text) << test::Says(alarm.code);
    }
    std::wstring text;
    // 9003 has a text although it is not recoverable, so the lookup is wider than the alarm table.
    // 9005 has none and gets the fallback sentence, which carries no line break.
    Helpers::GetMessageString("Orvane Tyxo3 Series Card Printer", nullptr, 9003, text);
    EXPECT_EQ(text, L"Mag: Receive error.\r\n");
    Helpers::GetMessageString("Orvane Tyxo3 Series Card Printer", nullptr, 9005, text);
    EXPECT_EQ(text, L"No assigned message string.");
}

TEST_F(HelpersAlarmTest, AMessageLookupLeavesTheDeviceNameOfTheOpenJob) {
    // Differs from the name passed to the lookup below, so an overwrite would be seen.
    ErrorReporting::setDeviceName(L"Tyxo3 USB Card Printer");
    std::wstring text;
    Helpers::GetMessageString("Orvane Tyxo3 Series Card Printer", nullptr, 65001, text);
    EXPECT_EQ(text, L"SDK: Device not open.\r\n");
    EXPECT_EQ(ErrorReporting::getDeviceName(), L"Tyxo3 USB Card Printer");
    // The name outlives the test object, so it is emptied for later tests. The checks above are
    // EXPECTs, which let this line run even after a mismatch.
    ErrorReporting::setDeviceName(L"");
}

}  // namespace
}  // namespace tyxo
