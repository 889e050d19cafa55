// The printer's present alarm code: a fresh status query through the Helpers' printer
// model into the Helpers' own status record; a failed query stays in the caller's Error.
// ctest: RESOURCE_LOCK datafolder;port80
#include "printer/Helpers.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/Error.h"
#include "printer/HelpersWiring.h"
#include "printer/T3Prn.h"
#include "tests/support/FakeDeviceStream.h"
#include "tests/support/PrinterModelSuite.h"
#include "tests/support/StatusText.h"

namespace tyxo {
namespace {

using test::ExpectCode;
using test::Says;

// The printer is built over the fake stream but never opened, so the call fails with 65001 before
// a byte is written. It then returns the 7008 placed in the record beforehand, not 0.
TEST(HelpersAlarmCodeTest, AClosedPrinterLeaves65001AndTheCodeKeptBefore) {
    test::FakeDeviceStream stream;
    T3Prn printer(&stream);
    Helpers helpers;
    // Declared after the helpers and the printer it refers to, so it is destroyed before them.
    const HelpersWiring wiring(helpers, {}, {&printer});
    helpers.mStatus.alarmCode = 7008;
    Error error;
    EXPECT_EQ(helpers.GetAlarmCode(error, false), 7008);
    ExpectCode(error, 65001);
    EXPECT_TRUE(stream.writes.empty()) << "nothing may be sent to a closed printer";
}

TEST(HelpersAlarmCodeTest, WithoutAPrinterModelTheAnswerIsThatOfAClosedPrinter) {
    Helpers helpers;
    helpers.mStatus.alarmCode = 4001;
    Error error;
    EXPECT_EQ(helpers.GetAlarmCode(error, true), 4001);
    ExpectCode(error, 65001);
}

class HelpersAlarmCodeOpenTest : public test::PrinterModelSuite<1> {
protected:
    // Works on a copy and writes the whole state back, so a field that the change leaves alone
    // keeps its earlier value.
    void setState(const std::function<void(sim::PrinterState&)>& change) {
        sim::PrinterState state = network->printer(1).state();
        change(state);
        network->printer(1).setState(state);
    }
};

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
    // Opened once for the whole table: the state changes after this, so each expected alarm needs
    // a new query.
    openByAddress(1);
    for (const auto& c : cases) {
        // Undoes the previous case first. Without this, the door opened for 7008 would still be
        // open when the feeder door case expects 7028.
        setState([&](sim::PrinterState& s) {
            s.doorOpen = false;
            s.feederDoorOpen = false;
            s.ribbonCondition = 0;
            c.condition(s);
        });
        // An emptied record proves that the code found afterwards came from this call.
        helpers.mStatus = CommandStatus{};
        EXPECT_EQ(helpers.GetAlarmCode(error, true), c.alarm) << "expected " << Says(c.alarm);
        ExpectCode(error, 0);
        EXPECT_EQ(helpers.mStatus.alarmCode, static_cast<uint32_t>(c.alarm)) << "the Helpers' own record is filled";
    }
}

}  // namespace
}  // namespace tyxo
