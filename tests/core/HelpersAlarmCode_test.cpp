// The printer's present alarm code: a fresh status query through the Helpers' printer
// model into the Helpers' own status record; a failed query stays in the caller's Error.
// ctest: RESOURCE_LOCK datafolder;port80
#include "core/Helpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/ConfigurationVariables.h"
#include "core/Error.h"
#include "printer/T3Prn.h"
#include "tests/support/DataFolder.h"
#include "tests/support/FakeDeviceStream.h"
#include "tests/support/SimulatedNetwork.h"
#include "tests/support/StatusText.h"

namespace tyxo {
namespace {

using test::Says;

// The failure is reported through the Error alone: the return value is still the 7008 stored
// earlier. A caller must look at the Error before it trusts the code.
TEST(HelpersAlarmCodeTest, AClosedPrinterLeaves65001AndTheCodeKeptBefore) {
    test::FakeDeviceStream stream;
    T3Prn printer(&stream);
    Helpers helpers;
    helpers.mPrinter = &printer;
    helpers.mStatus.alarmCode = 7008;
    Error error;
    EXPECT_EQ(helpers.GetAlarmCode(error, false), 7008);
    EXPECT_EQ(error.getId(), 65001) << "expected " << Says(65001) << ", got " << Says(error.getId());
    EXPECT_TRUE(stream.writes.empty()) << "nothing may be sent to a closed printer";
}

// A missing model must not be dereferenced; it gives the same code 65001 and the same kept value.
TEST(HelpersAlarmCodeTest, WithoutAPrinterModelTheAnswerIsThatOfAClosedPrinter) {
    Helpers helpers;
    helpers.mStatus.alarmCode = 4001;
    Error error;
    EXPECT_EQ(helpers.GetAlarmCode(error, true), 4001);
    EXPECT_EQ(error.getId(), 65001) << "expected " << Says(65001) << ", got " << Says(error.getId());
}

// One simulated network serves the whole suite, while the stream, configuration, Helpers and
// printer are new for each test. Its state would carry over, so SetUp resets it.
class HelpersAlarmCodeOpenTest : public test::DataFolderTest {
protected:
    static void SetUpTestSuite() {
        network = new test::SimulatedNetwork(1);
        std::string error;
        ASSERT_TRUE(network->start(&error)) << error;
    }
    static void TearDownTestSuite() {
        delete network;
        network = nullptr;
    }
    void SetUp() override {
        test::DataFolderTest::SetUp();
        network->reset();
        // Helpers and printer point at each other and share one configuration. These links, and
        // the stream's target, are set before Open.
        helpers.mConfigVars = &config;
        helpers.mPrinter = &printer;
        printer.SetConfigurationVariables(&config);
        printer.SetHelpers(&helpers);
        network->aim(stream, 1);
        std::string name = network->address(1);
        ASSERT_EQ(printer.Open(name), 0);
        stream.setOpenedAddress();
    }
    void TearDown() override {
        // The printer is closed before the base class takes down the data folder.
        printer.Close();
        test::DataFolderTest::TearDown();
    }
    // Works on a copy of the present state and puts it back whole, so fields that the change
    // doesn't touch keep their values.
    void setState(const std::function<void(sim::PrinterState&)>& change) {
        sim::PrinterState state = network->printer(1).state();
        change(state);
        network->printer(1).setState(state);
    }

    static test::SimulatedNetwork* network;
    test::ListedEthernetStream stream;
    ConfigurationVariables config;
    Helpers helpers;
    // Declared last and therefore destroyed first, while the stream, configuration and Helpers it
    // points to still exist.
    T3Prn printer{&stream};
};

test::SimulatedNetwork* HelpersAlarmCodeOpenTest::network = nullptr;

TEST_F(HelpersAlarmCodeOpenTest, ThePrintersConditionIsTheAlarmCode) {
    const struct {
        std::function<void(sim::PrinterState&)> condition;
        int16_t alarm;
    } cases[] = {
        {[](sim::PrinterState&) {}, 0},
        {[](sim::PrinterState& s) { s.doorOpen = true; }, 7008},
        {[](sim::PrinterState& s) { s.feederDoorOpen = true; }, 7028},
        {[](sim::PrinterState& s) { s.ribbonCondition = 2; }, 5001},
    };
    for (const auto& c : cases) {
        // The simulated printer keeps its state between rows. Without clearing these three fields,
        // the door opened in row two would still be open in row three and could hide code 7028.
        setState([&](sim::PrinterState& s) {
            s.doorOpen = false;
            s.feederDoorOpen = false;
            s.ribbonCondition = 0;
            c.condition(s);
        });
        // The record is emptied so that a code left by the row before can't pass for a fresh
        // answer.
        helpers.mStatus = CommandStatus{};
        Error error;
        EXPECT_EQ(helpers.GetAlarmCode(error, true), c.alarm) << "expected " << Says(c.alarm);
        EXPECT_TRUE(error.isClear()) << Says(error.getId());
        EXPECT_EQ(helpers.mStatus.alarmCode, static_cast<uint32_t>(c.alarm)) << "the Helpers' own record is filled";
    }
}

}  // namespace
}  // namespace tyxo
