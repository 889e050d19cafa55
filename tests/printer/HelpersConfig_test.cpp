// The broadcast settings of the configuration file, read and rewritten, and the action-id
// counter with its file named by the printer's serial number: its run 1 to 999 and round
// again, across processes, and the serial numbers that may not name a file.
// ctest: RESOURCE_LOCK datafolder
#include "printer/Helpers.h"

#include "core/ConfigurationVariables.h"
#include "core/FileIO.h"
#include "printer/HelpersWiring.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/DataFolder.h"

namespace tyxo {
namespace {

using test::DataFolderPath;
using test::ReadRawFile;
using test::WriteRawFile;

class HelpersConfigTest : public test::DataFolderTest {
protected:
    void SetUp() override {
        test::DataFolderTest::SetUp();
        FileIO().GetFilePath(true);  // the folder exists, as after a Job's start-up
        config.devInfo.serialNumber = "TX3000001";
    }
    std::string configFile() const { return DataFolderPath() + "\\TyxoConfiguration.txt"; }
    std::string actionFile(const std::string& serial = "TX3000001") const {
        return DataFolderPath() + "\\" + serial + ".txt";
    }

    ConfigurationVariables config;
    Helpers helpers;
    HelpersWiring wiring{helpers, {.config = &config}};
};

// ------------------------------------------------------------------ broadcast settings

TEST_F(HelpersConfigTest, BroadcastValuesKeepTheCallersWithoutAFile) {
    uint32_t retries = 3, maxDevices = 50;
    float timeout = 1.5f;
    EXPECT_TRUE(helpers.GetBroadcastValues(retries, timeout, maxDevices));
    EXPECT_EQ(retries, 3u);
    EXPECT_FLOAT_EQ(timeout, 1.5f);
    EXPECT_EQ(maxDevices, 50u);
    maxDevices = 0;
    EXPECT_FALSE(helpers.GetBroadcastValues(retries, timeout, maxDevices));
}

TEST_F(HelpersConfigTest, BroadcastValuesComeFromTheFile) {
    WriteRawFile(configFile(), "TCPPort: 9100\r\nBroadcastRetries: 7\r\nBroadcastTimeout: 2.5\r\n"
                               "BroadcastMaxDevices: 0\r\n");
    uint32_t retries = 3, maxDevices = 50;
    float timeout = 1.5f;
    EXPECT_FALSE(helpers.GetBroadcastValues(retries, timeout, maxDevices));
    EXPECT_EQ(retries, 7u);
    EXPECT_FLOAT_EQ(timeout, 2.5f);
    EXPECT_EQ(maxDevices, 0u);
}

TEST_F(HelpersConfigTest, RewritingTheBroadcastKeysKeepsTheOtherSettingsInNormalForm) {
    WriteRawFile(configFile(), "TCPPort: 9100\r\n");
    ASSERT_TRUE(helpers.WriteBroadcastValues(3, 2.5f, 100));
    EXPECT_EQ(ReadRawFile(configFile()),
              "TCPPort: 9100.00\r\nBroadcastRetries: 3\r\nBroadcastTimeout: 2.50\r\nBroadcastMaxDevices: 100\r\n");
}

// A line that is no setting stays as it stands, and so does every setting after it; the
// broadcast keys go before it, where the readers still find them.
TEST_F(HelpersConfigTest, RewritingReplacesTheKeysWhereTheyStandAndKeepsEveryOtherLine) {
    WriteRawFile(configFile(), "BroadcastTimeout: 9\r\nEthernetReadTimeout: 30\r\nBroadcastRetries: 1\r\n"
                               "Note: set by the administrator\r\nUSBReadTimeout: 5\r\nUSBWriteTimeout: 7\n");
    ASSERT_TRUE(helpers.WriteBroadcastValues(20, 10.0f, 260));
    EXPECT_EQ(ReadRawFile(configFile()),
              "BroadcastTimeout: 10.00\r\nEthernetReadTimeout: 30.00\r\nBroadcastRetries: 20\r\n"
              "BroadcastMaxDevices: 260\r\nNote: set by the administrator\r\nUSBReadTimeout: 5\r\n"
              "USBWriteTimeout: 7\r\n");
    uint32_t retries = 0, maxDevices = 0;
    float timeout = 0;
    EXPECT_TRUE(helpers.GetBroadcastValues(retries, timeout, maxDevices));
    EXPECT_EQ(retries, 20u);
    EXPECT_FLOAT_EQ(timeout, 10.0f);
    EXPECT_EQ(maxDevices, 260u);
}

TEST_F(HelpersConfigTest, RewritingWithoutAFileWritesTheThreeLines) {
    ASSERT_TRUE(helpers.WriteBroadcastValues(0, 0.0f, 1));
    EXPECT_EQ(ReadRawFile(configFile()), "BroadcastRetries: 0\r\nBroadcastTimeout: 0.00\r\nBroadcastMaxDevices: 1\r\n");
}

TEST_F(HelpersConfigTest, RewritingAFileThatStartsWithANoteKeepsIt) {
    WriteRawFile(configFile(), "not a setting\r\nTCPPort: 6101\r\nBroadcastRetries: 4 (was 2)\r\n");
    ASSERT_TRUE(helpers.WriteBroadcastValues(0, 0.0f, 1));
    EXPECT_EQ(ReadRawFile(configFile()),
              "BroadcastRetries: 0\r\nBroadcastTimeout: 0.00\r\nBroadcastMaxDevices: 1\r\nnot a setting\r\n"
              "TCPPort: 6101\r\n");
    uint32_t retries = 9, maxDevices = 9;
    float timeout = 9;
    EXPECT_TRUE(helpers.GetBroadcastValues(retries, timeout, maxDevices));
    EXPECT_EQ(retries, 0u);
    EXPECT_EQ(maxDevices, 1u);
}

// ------------------------------------------------------------------ action ids

TEST_F(HelpersConfigTest, ANewPrinterStartsAtOne) {
    EXPECT_EQ(helpers.GetNextActionID(), 1);
    EXPECT_EQ(ReadRawFile(actionFile()), "ActionID: 0");
    EXPECT_EQ(helpers.GetNextActionID(), 1) << "an id is not stored until the caller stores it";
    ASSERT_TRUE(helpers.SetActionID(1));
    EXPECT_EQ(ReadRawFile(actionFile()), "ActionID: 1");
    EXPECT_EQ(helpers.GetNextActionID(), 2);
}

TEST_F(HelpersConfigTest, After999TheIdsStartAgainAtOne) {
    WriteRawFile(actionFile(), "ActionID: 998");
    EXPECT_EQ(helpers.GetNextActionID(), 999);
    ASSERT_TRUE(helpers.SetActionID(999));
    EXPECT_EQ(helpers.GetNextActionID(), 1);
    EXPECT_EQ(ReadRawFile(actionFile()), "ActionID: 0");
}

// A stored id outside the counter's range (a file edited by hand) counts as 0.
TEST_F(HelpersConfigTest, AStoredIdOutsideTheRangeCountsAsZero) {
    for (const char* stored : {"ActionID: 3000000000", "ActionID: 2147483647", "ActionID: -5", "ActionID: 1000"}) {
        SCOPED_TRACE(stored);
        WriteRawFile(actionFile(), stored);
        EXPECT_EQ(helpers.GetNextActionID(), 1);
    }
}

TEST_F(HelpersConfigTest, AFileWithoutANumberGivesMinusOne) {
    WriteRawFile(actionFile(), "ActionID: seven");
    EXPECT_EQ(helpers.GetNextActionID(), -1);
    WriteRawFile(actionFile(), "");
    EXPECT_EQ(helpers.GetNextActionID(), -1);
}

TEST_F(HelpersConfigTest, EachPrinterHasItsOwnCounter) {
    ASSERT_TRUE(helpers.SetActionID(41));
    config.devInfo.serialNumber = "TX3000002";
    EXPECT_EQ(helpers.GetNextActionID(), 1);
    config.devInfo.serialNumber = "TX3000001";
    EXPECT_EQ(helpers.GetNextActionID(), 42);
}

// A printer that reports no serial number keeps its counter in ".txt".
TEST_F(HelpersConfigTest, AnEmptySerialNumberUsesTheFileDotTxt) {
    config.devInfo.serialNumber = "";
    EXPECT_EQ(helpers.GetNextActionID(), 1);
    EXPECT_TRUE(test::Exists(DataFolderPath() + "\\.txt"));
}

// The serial number comes from the printer: one that would name a file outside the data
// folder, or a device, is refused and nothing is written anywhere.
TEST_F(HelpersConfigTest, RefusedSerialNumbersWriteNothing) {
    const char* refused[] = {"..\\..\\evil", "..", "a/b", "C:\\x", "x:y", "CON", "nul", "LPT1", "COM9.txt",
                             "bad?", "a*b", "tab\there", "ends.", "ends "};
    for (const char* serial : refused) {
        SCOPED_TRACE(serial);
        config.devInfo.serialNumber = serial;
        EXPECT_EQ(helpers.GetNextActionID(), -1);
        EXPECT_FALSE(helpers.SetActionID(5));
    }
    EXPECT_TRUE(test::ListFolder(DataFolderPath()).empty());
    for (const std::string& name : test::ListFolder(test::VendorFolderPath()))
        EXPECT_NE(name.find("Series Card Printer SDK"), std::string::npos) << "unexpected file " << name;
}

// Two processes share one counter through the file and its lock: 998, 999, then 1.
TEST_F(HelpersConfigTest, TheCounterRunsOnAcrossProcesses) {
    WriteRawFile(actionFile(), "ActionID: 997");
    for (int expected : {998, 999, 1, 2}) {
        test::ChildProcess child;
        ASSERT_TRUE(child.Start({"actionid", "TX3000001"}));
        ASSERT_TRUE(child.WaitForExit());
        EXPECT_EQ(static_cast<int>(child.ExitCode()), 1000 + expected);
    }
    EXPECT_EQ(ReadRawFile(actionFile()), "ActionID: 2");
    EXPECT_EQ(helpers.GetNextActionID(), 3);
}

}  // namespace
}  // namespace tyxo
