// The printer configuration record: initial state, clearing record by record, copying.
#include "core/ConfigurationVariables.h"

#include <gtest/gtest.h>

#include <functional>

namespace tyxo {
namespace {

// Every field away from both its initial and its cleared value.
ConfigurationVariables Filled() {
    // The braces below fill each record by position, so a field added, removed or moved in a
    // record's declaration shifts the values after it, silently where the types still convert.
    ConfigurationVariables c;
    c.devInfo = {"Vendor", "Tyxo32C", "SN123", "H42", "OEM1", "01.99.00", "USB", "READY",
                 1234, 1, 1, 2, 0x0102, 1.5, 77, 88, 1};
    c.ribbonInfo = {"YMCKO", "ROEM", "1.a", 3, 250, 120};
    c.networkInfo = {1, "10.1.2.3", "255.255.255.0", "10.1.2.1", "00:11:22:33:44:55", "2.0"};
    c.magEncoderInfo = {1, "hico", "iso", "front"};
    c.ocpMessage = {21, "HELLO"};
    c.smartCardInfo = {1, 1, 12};
    c.cardOffsetInfo = {1, 2, 3, 4, 5, 6};
    c.lcdInfo = {7, 8};
    c.cleaningInfo = {100, 45, 120};
    return c;
}

// Initial and cleared states differ for some records, so both are tested. Cleaning info, for
// example, starts as {0, 0, 0} here but becomes {-1, -1, -1} after its clear.
TEST(ConfigurationVariables, FreshRecordHasEmptyTextsAndZeroLaterRecords) {
    const ConfigurationVariables c;
    EXPECT_EQ(c.devInfo, DevInfoStruct{});
    // The list holds addresses, so the record's own strings are checked and not copies. A failure
    // does not end the loop, and its message does not say which text was filled.
    for (const std::string* text : {&c.devInfo.vendor, &c.devInfo.model, &c.devInfo.serialNumber,
                                    &c.devInfo.headNumber, &c.devInfo.oemCode, &c.devInfo.firmwareVersion,
                                    &c.devInfo.transportType, &c.devInfo.lcdText, &c.ribbonInfo.description,
                                    &c.ribbonInfo.oemCode, &c.ribbonInfo.mainBoardVersion,
                                    &c.networkInfo.ipAddress, &c.networkInfo.macAddress,
                                    &c.magEncoderInfo.format, &c.ocpMessage.message}) {
        EXPECT_TRUE(text->empty());
    }
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // commas inside would otherwise split the value into several macro arguments.
    EXPECT_EQ(c.smartCardInfo, (SmartCardInfoStruct{0, 0, 0}));
    EXPECT_EQ(c.cardOffsetInfo, (CardOffsetInfoStruct{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(c.lcdInfo, (LcdInfoStruct{0, 0}));
    EXPECT_EQ(c.cleaningInfo, (CleaningInfoStruct{0, 0, 0}));
    // The numbers of the first five records start at their cleared values.
    EXPECT_EQ(c.devInfo.preFeedState, 255);
    EXPECT_EQ(c.devInfo.headResistance, -1);
    EXPECT_EQ(c.devInfo.printOptimizationMode, 0);
    EXPECT_EQ(c.ribbonInfo.panelsRemaining, -1);
    EXPECT_EQ(c.ocpMessage.displayMode, 18);
}

// Filled() sets the mode to 1 and a fresh record has 0, so a 1 after the clear proves that the
// field was left alone and not reset to its initial value.
TEST(ConfigurationVariables, ClearDevInfoKeepsThePrintOptimizationMode) {
    ConfigurationVariables c = Filled();
    c.ClearDevInfoStruct();
    const DevInfoStruct& d = c.devInfo;
    EXPECT_TRUE(d.vendor.empty() && d.model.empty() && d.serialNumber.empty() && d.headNumber.empty() &&
                d.oemCode.empty() && d.firmwareVersion.empty() && d.transportType.empty() && d.lcdText.empty());
    EXPECT_EQ(d.preFeedState, 255);
    EXPECT_EQ(d.atmMode, 255);
    EXPECT_EQ(d.headResistance, -1);
    EXPECT_EQ(d.cardCount, -1);
    EXPECT_EQ(d.panelCount, -1);
    EXPECT_EQ(d.dualSided, 0);
    EXPECT_EQ(d.sensors, 0);
    EXPECT_EQ(d.monoBias, 0.0);
    EXPECT_EQ(d.printOptimizationMode, 1) << "a Speed mode set earlier survives the clear";
}

// These two records start at 0, so the clear cannot be replaced by assigning a fresh record.
TEST(ConfigurationVariables, ClearedOffsetsAndLcdReadAsMinusOneAndAllOnes) {
    ConfigurationVariables c = Filled();
    c.ClearCardOffsetInfoStruct();
    c.ClearLcdInfoStruct();
    // The compiler deduces one element type for this braced list, so the eight fields must share a
    // type or the loop does not compile.
    for (int16_t value : {c.cardOffsetInfo.xOffsetFront, c.cardOffsetInfo.xOffsetBack, c.cardOffsetInfo.yOffsetFront,
                          c.cardOffsetInfo.yOffsetBack, c.cardOffsetInfo.endOfPrintOffsetFront,
                          c.cardOffsetInfo.endOfPrintOffsetBack, c.lcdInfo.contrast, c.lcdInfo.brightness}) {
        EXPECT_EQ(value, -1);
        // Converting to unsigned 16 bits wraps modulo 65536: -1 becomes 65535, which is 0xFFFF.
        // Code that reads the field as unsigned sees that value after a clear.
        EXPECT_EQ(static_cast<uint16_t>(value), 0xFFFF);
    }
}

// The filled record holds mode 21 and the text HELLO, so the 18 checked below has to come from the
// clear.
TEST(ConfigurationVariables, ClearOCPMessageGivesNormalModeNotZero) {
    ConfigurationVariables c = Filled();
    c.ClearOCPMessageStruct();
    EXPECT_EQ(c.ocpMessage.displayMode, 18);
    EXPECT_TRUE(c.ocpMessage.message.empty());
}

// Each clear resets its own record to the values of its table and touches no other.
struct ClearCase {
    // Printed by SCOPED_TRACE, so a failed comparison in the shared loop tells which clear was
    // running.
    const char* name;
    // A pointer to a member function fits here because std::function calls it on the record passed
    // as the argument.
    std::function<void(ConfigurationVariables&)> clear;
    std::function<void(ConfigurationVariables&)> expect;  // applies the cleared values to a filled record
};

TEST(ConfigurationVariables, EachClearChangesOnlyItsRecord) {
    // A new record needs a row here, a value in Filled() and a comparison in the loop. The first
    // row can start from DevInfoStruct{} because the device numbers begin at their cleared values;
    // the print optimization mode then has to go back to the filled 1, which the clear keeps.
    const ClearCase cases[] = {
        {"ClearDevInfoStruct", &ConfigurationVariables::ClearDevInfoStruct,
         [](ConfigurationVariables& c) { c.devInfo = DevInfoStruct{}; c.devInfo.printOptimizationMode = 1; }},
        {"ClearRibbonInfoStruct", &ConfigurationVariables::ClearRibbonInfoStruct,
         [](ConfigurationVariables& c) { c.ribbonInfo = {"", "", "", -1, -1, -1}; }},
        {"ClearNetworkInfoStruct", &ConfigurationVariables::ClearNetworkInfoStruct,
         [](ConfigurationVariables& c) { c.networkInfo = {0, "", "", "", "", ""}; }},
        {"ClearMagEncoderInfoStruct", &ConfigurationVariables::ClearMagEncoderInfoStruct,
         [](ConfigurationVariables& c) { c.magEncoderInfo = {0, "", "", ""}; }},
        {"ClearOCPMessageStruct", &ConfigurationVariables::ClearOCPMessageStruct,
         [](ConfigurationVariables& c) { c.ocpMessage = {18, ""}; }},
        {"ClearSmartCardInfoStruct", &ConfigurationVariables::ClearSmartCardInfoStruct,
         [](ConfigurationVariables& c) { c.smartCardInfo = {0, 0, -1}; }},
        {"ClearCardOffsetInfoStruct", &ConfigurationVariables::ClearCardOffsetInfoStruct,
         [](ConfigurationVariables& c) { c.cardOffsetInfo = {-1, -1, -1, -1, -1, -1}; }},
        {"ClearLcdInfoStruct", &ConfigurationVariables::ClearLcdInfoStruct,
         [](ConfigurationVariables& c) { c.lcdInfo = {-1, -1}; }},
        {"ClearCleaningInfoStruct", &ConfigurationVariables::ClearCleaningInfoStruct,
         [](ConfigurationVariables& c) { c.cleaningInfo = {-1, -1, -1}; }},
    };
    for (const ClearCase& test : cases) {
        SCOPED_TRACE(test.name);
        // Both records start equal. One goes through the real clear, the other gets the values
        // written by hand, and comparing all nine records then catches a wrong value as well as a
        // change to a neighbour.
        ConfigurationVariables actual = Filled();
        ConfigurationVariables expected = Filled();
        test.clear(actual);
        test.expect(expected);
        EXPECT_EQ(actual.devInfo, expected.devInfo);
        EXPECT_EQ(actual.ribbonInfo, expected.ribbonInfo);
        EXPECT_EQ(actual.networkInfo, expected.networkInfo);
        EXPECT_EQ(actual.magEncoderInfo, expected.magEncoderInfo);
        EXPECT_EQ(actual.ocpMessage, expected.ocpMessage);
        EXPECT_EQ(actual.smartCardInfo, expected.smartCardInfo);
        EXPECT_EQ(actual.cardOffsetInfo, expected.cardOffsetInfo);
        EXPECT_EQ(actual.lcdInfo, expected.lcdInfo);
        EXPECT_EQ(actual.cleaningInfo, expected.cleaningInfo);
    }
}

// Pins the call as having no effect on the compared records: despite its name, callers cannot use
// it in place of the individual clears.
TEST(ConfigurationVariables, ResetConfigVarsChangesNothing) {
    ConfigurationVariables c = Filled();
    c.ResetConfigVars();
    const ConfigurationVariables expected = Filled();
    EXPECT_EQ(c.ocpMessage, expected.ocpMessage);
    EXPECT_EQ(c.devInfo, expected.devInfo);
    // The literal checks the value without relying on the second filled record; clearing the
    // device info would have turned it into 0.
    EXPECT_EQ(c.devInfo.dualSided, 1);
    EXPECT_EQ(c.networkInfo, expected.networkInfo);
    EXPECT_EQ(c.cleaningInfo, expected.cleaningInfo);
}

// The source is changed in two ways after the copy, by clears and by direct writes, so storage
// shared between the two objects would show up in the copy.
TEST(ConfigurationVariables, CopyKeepsItsValuesWhenTheSourceChanges) {
    ConfigurationVariables source = Filled();
    const ConfigurationVariables copy(source);
    source.ClearDevInfoStruct();
    source.ClearRibbonInfoStruct();
    source.ClearCleaningInfoStruct();
    source.devInfo.model = "Tyxo31C refreshed";
    // A thousand characters do not fit a string's small internal buffer, so this write also covers
    // text held on the heap.
    source.ribbonInfo.description.assign(1000, 'x');
    const ConfigurationVariables expected = Filled();
    EXPECT_EQ(copy.devInfo, expected.devInfo);
    EXPECT_EQ(copy.ribbonInfo, expected.ribbonInfo);
    EXPECT_EQ(copy.cleaningInfo, expected.cleaningInfo);
    EXPECT_EQ(copy.devInfo.model, "Tyxo32C");
}

}  // namespace
}  // namespace tyxo
