// The sample clients as a user runs them: PrintCard.exe and OpenPrinter.vbs (under Wine's
// cscript), each a process of its own, against the simulator program on a loopback address
// of this test's own, with the registered TyxoPrinter.dll.
// ctest: RESOURCE_LOCK registration;datafolder
// ctest: FIXTURES_REQUIRED registered_dll
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "TestConfig.h"
#include "tests/support/DataFolder.h"
#include "tests/support/PipedProcess.h"
#include "tests/support/StatusText.h"
#include "tests/support/SystemPrograms.h"

namespace tyxo::test {
namespace {

const char kSimulator[] = TYXO_TEST_BIN_DIR "\\TyxoSimulator.exe";
const char kPrintCard[] = TYXO_TEST_BIN_DIR "\\PrintCard.exe";
const char kOpenPrinter[] = TYXO_TEST_SOURCE_DIR "\\samples\\OpenPrinter.vbs";
// The printer's own ports, as the samples reach a real one; the address is this test's.
const char kPrinterAddress[] = "127.0.0.62";
// An address where nothing listens.
const char kNoPrinterAddress[] = "127.0.0.63";

// Each line, in this order, somewhere in the output.
void ExpectLinesInOrder(const ProgramRun& run, const std::vector<std::string>& patterns) {
    std::string rest = run.output;
    for (const std::string& pattern : patterns) {
        std::smatch match;
        if (!std::regex_search(rest, match, std::regex(pattern))) {
            ADD_FAILURE() << "no line \"" << pattern << "\" (in this order) in\n" << Describe(run);
            return;
        }
        rest = match.suffix().str();
    }
}

class SamplesTest : public DataFolderTest {
protected:
    void SetUp() override {
        DataFolderTest::SetUp();
        char temp[MAX_PATH] = {};
        ASSERT_GT(::GetTempPathA(MAX_PATH, temp), 0u);
        mCards = std::string(temp) + "tyxo-samples-cards-" + std::to_string(::GetCurrentProcessId());
        RemoveTree(mCards);
        ASSERT_TRUE(mSimulator.start(kSimulator, std::string("--address ") + kPrinterAddress +
                                                     " --data-port 9100 --http-port 80 --stop-on-stdin-end --cards \"" +
                                                     mCards + "\""));
        ASSERT_TRUE(mSimulator.readUntil("ready", 30000)) << mSimulator.output();
    }
    void TearDown() override {
        mSimulator.closeInput();
        uint32_t exitCode = 0;
        EXPECT_TRUE(mSimulator.waitForExit(15000, exitCode)) << mSimulator.output();
        RemoveTree(mCards);
        DataFolderTest::TearDown();
    }

    std::vector<std::string> CardPictures() { return ListFolder(mCards + "\\printer-1"); }

    PipedProcess mSimulator;
    std::string mCards;
};

// Wine has no USB printer driver, so the USB list is empty and the samples name the printer.
TEST_F(SamplesTest, PrintCardPrintsBothSidesOfOneCardAndEndsOnDoneOk) {
    const ProgramRun run = RunProgram(kPrintCard, {kPrinterAddress});
    EXPECT_TRUE(run.succeeded()) << Describe(run);
    ExpectLinesInOrder(run, {"USB printers: none", std::string("Opening ") + kPrinterAddress, "Job (\\d+) submitted",
                             "Job \\d+: done_ok", "Card printed"});
    EXPECT_EQ(run.output.find("failed"), std::string::npos) << Describe(run);
    // The simulator writes both sides of every card it ejects, and only one card was printed.
    std::vector<std::string> pictures = CardPictures();
    std::sort(pictures.begin(), pictures.end());
    EXPECT_EQ(pictures, (std::vector<std::string>{"card-0001-back.png", "card-0001-front.png"}));
}

TEST_F(SamplesTest, OpenPrinterScriptRunsEveryStepToItsEndAndPrintsNoCard) {
    const ProgramRun run = RunCscript(kOpenPrinter, {kPrinterAddress});
    EXPECT_TRUE(run.succeeded()) << Describe(run);
    ExpectLinesInOrder(run, {"USB printers: none", std::string("Opening ") + kPrinterAddress, "IsOpen: True",
                             "Layers built: front Color, back MonoK", "Layers cleared", "Jobs: none", "IsOpen: False",
                             "OpenPrinter: done"});
    EXPECT_EQ(run.output.find("failed"), std::string::npos) << Describe(run);
    EXPECT_TRUE(CardPictures().empty()) << "the script clears its layers and prints nothing";
}

// A printer that cannot be reached: each sample names the failed step, the HRESULT of
// 65003 and its text, and ends with 1.
TEST_F(SamplesTest, BothSamplesReportAPrinterThatCannotBeOpenedAndEndWithOne) {
    const struct {
        const char* sample;
        ProgramRun run;
        const char* failure;
    } cases[] = {
        {"PrintCard.exe", RunProgram(kPrintCard, {kNoPrinterAddress}),
         "PrintCard: Open failed: HRESULT 0x8004FDEB: .*Device not available\\."},
        {"OpenPrinter.vbs", RunCscript(kOpenPrinter, {kNoPrinterAddress}),
         "OpenPrinter: Open failed: 0x8004FDEB: .*Device not available\\."},
    };
    for (const auto& sample : cases) {
        SCOPED_TRACE(sample.sample);
        EXPECT_TRUE(sample.run.started && sample.run.finished) << Describe(sample.run);
        EXPECT_EQ(sample.run.exitCode, 1u) << Describe(sample.run);
        EXPECT_TRUE(std::regex_search(sample.run.output, std::regex(sample.failure)))
            << "expected " << Says(65003) << " as \"" << sample.failure << "\"\n"
            << Describe(sample.run);
    }
    EXPECT_TRUE(CardPictures().empty());
}

}  // namespace
}  // namespace tyxo::test
