// Every device feature of the printer model over real TCP against a simulated network
// printer: the reads into the configuration record, the settings and actions with their
// frames, the network module's pages and forms, both firmware downloads, the open check
// and the closing of the data connection.
// ctest: RESOURCE_LOCK datafolder;port80
#include "printer/T3Prn.h"

#include "core/ConfigurationVariables.h"
#include "printer/Helpers.h"
#include "printer/XMLBuilder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/DataFolder.h"
#include "tests/support/FakeDeviceStream.h"
#include "tests/support/PrinterModelSuite.h"
#include "tests/support/SimulatedNetwork.h"
#include "tests/support/StatusText.h"

namespace tyxo {
namespace {

using test::ListedEthernetStream;
using test::ExpectCode;
using test::Says;
using test::SimulatedNetwork;


// Drives one T3Prn against simulated printer number 1 and checks both ends: what the caller gets
// in config, status and error, and what the simulator logged or now holds. A test usually prepares
// the simulator's state, replies or faults, calls open(), runs the operations and compares. open()
// clears the log after connecting, so the frame lists hold just what the test itself caused. The
// fixture's config, status and error are shared by all calls within a test, which is why several
// tests seed a field first or use an Error of their own. The firmware frame tests at the end do
// without the fixture and write to an in-process link.
class T3PrnFeaturesTest : public test::PrinterModelSuite<1> {
protected:
    sim::SimulatedPrinter& simulated() { return network->printer(1); }
    void setState(const std::function<void(sim::PrinterState&)>& change) {
        // The state is copied, changed and written back whole, so the fields a test does not name
        // keep the simulator's values.
        sim::PrinterState state = simulated().state();
        change(state);
        simulated().setState(state);
    }
    void open() {
        openByAddress(1);
        simulated().clearLog();
    }
    // The command frames the printer received since the log was cleared.
    std::vector<std::string> commands() {
        std::vector<std::string> texts;
        for (const sim::Frame& frame : simulated().commandFrames()) texts.push_back(frame.text);
        return texts;
    }

};

// Opens a printer by its address, reads every feature and closes it.
TEST_F(T3PrnFeaturesTest, ReadsEveryFeatureOfAnOpenPrinter) {
    // The values differ from one another where they could be confused: the four offsets are -4, 3,
    // 12 and -2, so a mix-up of front and back or of x and y shows. Ribbon type 66 is the code
    // that must come out as YMCKOK.
    setState([](sim::PrinterState& s) {
        s.model = "Tyxo32C";
        s.contactEncoder = true;
        s.smartCardOffset = 130;
        s.ribbonType = 66;
        s.ribbonPanelsRemaining = 77;
        s.xOffsetFront = -4;
        s.xOffsetBack = 3;
        s.yOffsetFront = 12;
        s.yOffsetBack = -2;
        s.endOfPrintFront = 8;
        s.headResistance = 1333;
        s.cardCount = 4242;
        s.lcdText = "HELLO";
        s.lcdContrast = 33;
        s.lcdBrightness = 44;
        s.printOptimizationMode = 1;
    });
    open();

    printer.GetDeviceInfo(status, error, true, true);
    ExpectCode(error, 0);
    EXPECT_EQ(config.devInfo.model, "Tyxo32C");
    EXPECT_EQ(config.devInfo.serialNumber, simulated().serialNumber());
    EXPECT_EQ(config.devInfo.vendor, "Orvane");
    EXPECT_EQ(config.devInfo.printOptimizationMode, 1);
    EXPECT_EQ(config.ribbonInfo.description, "YMCKOK");
    EXPECT_EQ(config.ribbonInfo.panelsRemaining, 77);
    EXPECT_EQ(config.smartCardInfo.internalEncoder, 1);
    EXPECT_EQ(config.networkInfo.firmwareVersion, "1.10.2");
    EXPECT_FALSE(stream.isOpen()) << "closeComm closes the data connection";

    std::string word;
    // The data connection was closed by the call before. This one has to bring it up again by
    // itself, as the printer still counts as open.
    printer.GetDeviceStatus(word, status, error, false);
    ExpectCode(error, 0);
    EXPECT_EQ(word, "idle");
    EXPECT_TRUE(stream.isOpen()) << "without closeComm the connection stays";

    // GetDeviceInfo has already filled the ribbon record. Without clearing it the check below
    // would pass even if GetMedia stored nothing.
    config.ClearRibbonInfoStruct();
    printer.GetMedia(status, error, true, true);
    ExpectCode(error, 0);
    EXPECT_EQ(config.ribbonInfo.description, "YMCKOK");

    std::vector<std::string> sensors;
    printer.GetSensorStates(sensors, status, error, false);
    ExpectCode(error, 0);
    ASSERT_EQ(sensors.size(), 8u);
    EXPECT_EQ(sensors[0], "MainDoorOpen: no");
    EXPECT_EQ(sensors[7], "SmartcardSensorBlocked: no");

    std::vector<std::string> values;
    printer.GetSensorValues(values, status, error, false);
    ExpectCode(error, 0);
    ASSERT_EQ(values.size(), 8u);
    EXPECT_EQ(values[1], "VoltageMain: 24.1");

    printer.GetMagEncoderConfig(status, error, false, true);
    ExpectCode(error, 0);
    EXPECT_EQ(config.magEncoderInfo.present, 1);
    EXPECT_EQ(config.magEncoderInfo.format, "iso");
    EXPECT_EQ(config.magEncoderInfo.coercivity, "hico");
    EXPECT_EQ(config.magEncoderInfo.headPlacement, "front");

    printer.GetCleaningParams(status, error, false);
    ExpectCode(error, 0);
    EXPECT_EQ(config.cleaningInfo.cardPathThreshold, 5000);
    EXPECT_EQ(config.cleaningInfo.thirdThreshold, 1000);
    EXPECT_EQ(config.cleaningInfo.secondThreshold, 5000);

    int32_t number = 0;
    printer.GetHeadResistance(number, status, error, false);
    EXPECT_EQ(number, 1333);
    printer.GetTotalCardCount(number, status, error, false);
    EXPECT_EQ(number, 4242);
    ExpectCode(error, 0);

    // Cleared so that the five values below can come from this read alone and not from an earlier
    // one.
    config.ClearCardOffsetInfoStruct();
    printer.GetOffsets(status, error, true);
    ExpectCode(error, 0);
    EXPECT_EQ(config.cardOffsetInfo.xOffsetFront, -4);
    EXPECT_EQ(config.cardOffsetInfo.xOffsetBack, 3);
    EXPECT_EQ(config.cardOffsetInfo.yOffsetFront, 12);
    EXPECT_EQ(config.cardOffsetInfo.yOffsetBack, -2);
    EXPECT_EQ(config.cardOffsetInfo.endOfPrintOffsetFront, 8);

    // Starts as the opposite of the expected answer, so a call that leaves its output untouched
    // fails the check. The -1 in mode below serves the same purpose, because the expected ATM mode
    // is 0.
    bool preFeed = true;
    printer.GetCardPreFeed(preFeed, status, error, false);
    EXPECT_FALSE(preFeed);
    printer.GetMonoBias(status, error, false, true);
    EXPECT_DOUBLE_EQ(config.devInfo.monoBias, 0.0);
    std::string text;
    printer.GetDisplayedOCPMessage(text, status, error, false);
    EXPECT_EQ(text, "HELLO");
    printer.GetSmartCardConfiguration(status, error, false, true);
    EXPECT_EQ(config.smartCardInfo.offset, 130);
    printer.GetDisplaySettings(status, error, false);
    EXPECT_EQ(config.lcdInfo.contrast, 33);
    EXPECT_EQ(config.lcdInfo.brightness, 44);
    int32_t mode = -1;
    printer.GetATMMode(mode, status, error, false);
    EXPECT_EQ(mode, 0);
    printer.GetPrintCount(text, status, error, false);
    EXPECT_EQ(text, "0");
    printer.GetPrintOptimizationMode(mode, status, error, false);
    EXPECT_EQ(mode, 1);
    ExpectCode(error, 0);

    printer.GetNetworkParams(status, error, true);
    ExpectCode(error, 0);
    EXPECT_EQ(config.networkInfo.macAddress, "02:54:59:58:33:01");
    EXPECT_EQ(config.networkInfo.ipAddress, "127.0.0.1");
    EXPECT_EQ(config.networkInfo.subnetMask, "255.0.0.0");
    EXPECT_EQ(config.networkInfo.dhcp, 0);

    std::string xml;
    // The XML gathers values from several sources, so the finds take samples of each: the network
    // module's address and DHCP state, a card offset, the smart card settings and a cleaning
    // threshold. Values are also put into words here: DHCP 0 becomes "disabled" and the contact
    // encoder becomes "internal".
    printer.GetConfiguration(xml, status, error, true);
    ExpectCode(error, 0);
    EXPECT_NE(xml.find("<physical_address>02:54:59:58:33:01</physical_address>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<dhcp>disabled</dhcp>"), std::string::npos);
    EXPECT_NE(xml.find("<card_x_offset_back>3</card_x_offset_back>"), std::string::npos);
    EXPECT_NE(xml.find("<card_smart_card_x_offset>130</card_smart_card_x_offset>"), std::string::npos);
    EXPECT_NE(xml.find("<encoder>internal</encoder>"), std::string::npos);
    EXPECT_NE(xml.find("<x_direction_card_path>5000</x_direction_card_path>"), std::string::npos);
    EXPECT_FALSE(stream.isOpen());

    printer.Close();
    EXPECT_FALSE(printer.IsOpen());
}

TEST_F(T3PrnFeaturesTest, SettingsAndActionsSendTheirFrames) {
    open();
    printer.SetXOffset(false, -12, status, error, false);
    printer.SetYOffset(true, 7, status, error, false);
    printer.SetEndOfPrint(false, 2, status, error, false);
    printer.SetHeadResistance(1400, status, error, false);
    printer.SetMonoBias(-5, status, error, false);
    printer.SetCardPreFeed(true, status, error, false);
    printer.SetATMMode(2, status, error, false);
    printer.SetSmartCardOffset(99, status, error, false);
    printer.SetSmartCardOffset(-5, status, error, false);
    printer.SetMonoSize("1", status, error, false);
    printer.SetHalfPanelOffset("10", "20", status, error, false);
    printer.MoveCard(0, 250, status, error, false);
    printer.MoveCard(1, 3, status, error, false);
    printer.FlipCard(status, error, false);
    printer.SaveData(status, error);
    ExpectCode(error, 0);
    EXPECT_EQ(commands(), (std::vector<std::string>{"+OB -12", "+OY 7", "+ECB 2", "!R 1400", "+MONO -5", "+PRF 1",
                                                    "ATM 2", "+OS 99", "+OS -5", "MONOSIZ 1", "HALF 10 20",
                                                    "MMM 250 1 0", "MMM 3 0 0", "MF", "SDATA"}));
    printer.SetPrintOptimizationMode(1, status, error, true);
    ExpectCode(error, 0);
    EXPECT_EQ(config.devInfo.printOptimizationMode, 1);
    EXPECT_FALSE(stream.isOpen());

    // The printer keeps what it was sent.
    printer.GetXOffset(false, status, error, false, true);
    EXPECT_EQ(config.cardOffsetInfo.xOffsetBack, -12);
    const sim::PrinterState state = simulated().state();
    EXPECT_EQ(state.headResistance, 1400);
    EXPECT_EQ(state.preFeed, 1);
}

// The job engine compares each job's card source with the cached mode.
TEST_F(T3PrnFeaturesTest, TheAtmModeSetIsTheCachedModeAndARefusedOneChangesNothing) {
    open();
    // Seeded with a value other than the 1 that is set next, so the check proves that SetATMMode
    // wrote the cache.
    config.devInfo.atmMode = 0;
    printer.SetATMMode(1, status, error, false);
    ExpectCode(error, 0);
    EXPECT_EQ(config.devInfo.atmMode, 1);
    // NAK 40 reaches the caller as 3008. The cache must stay at 1, the mode the printer last
    // accepted; storing 2 before the reply was judged would leave the cache and the printer apart.
    simulated().setReply("ATM", sim::CannedReply::nak(40));
    printer.SetATMMode(2, status, error, false);
    ExpectCode(error, 3008);
    EXPECT_EQ(config.devInfo.atmMode, 1);
}

TEST_F(T3PrnFeaturesTest, AResetIsSentWithoutReadingAReply) {
    open();
    printer.Reset(status, error, false);
    ExpectCode(error, 0);
    // Nothing answers a reset, so the frame may still be on its way to the printer.
    for (int i = 0; i < 200 && simulated().frames().size() < 2; ++i) ::Sleep(10);
    EXPECT_EQ(commands(), (std::vector<std::string>{"R"}));
    // frames() also counts the status query, which commands() leaves out; hence two frames here
    // and one command above. The loop waits for the same number, for at most about two seconds.
    EXPECT_EQ(simulated().frames().size(), 2u) << "the frame and the status query";
}

TEST_F(T3PrnFeaturesTest, OperatorPanelMessage) {
    open();
    // Puts the message settings back to their defaults, which supply the 18 and the 1 in the
    // command expected below. The 5 after them is the length of READY.
    config.ClearOCPMessageStruct();
    config.ocpMessage.message = "READY";
    printer.DisplayOCPMessage(status, error);
    ExpectCode(error, 0);
    std::string shown;
    printer.GetDisplayedOCPMessage(shown, status, error, true);
    EXPECT_EQ(shown, "READY");
    printer.ClearOCPMessage(status, error, false);
    // The "?XS" in the middle belongs to GetDisplayedOCPMessage: the shown text is read out of the
    // status block and has no command of its own.
    EXPECT_EQ(commands(), (std::vector<std::string>{"+DISP 18 1 5 READY", "?XS", "DMSG"}));
}

// However long the stored message, the command text holds all of it: no fixed buffer.
TEST_F(T3PrnFeaturesTest, ALongOperatorPanelTextGoesOutWhole) {
    open();
    config.ocpMessage.displayMode = 21;
    // 300 characters and the four of "%s%n" give the 304 in the expected command. The percent
    // signs must arrive as they are, so the message may not be used as a format string on its way
    // out.
    config.ocpMessage.message = std::string(300, 'x') + "%s%n";
    printer.DisplayOCPMessage(status, error);
    ExpectCode(error, 0);
    ASSERT_EQ(commands().size(), 1u);
    EXPECT_EQ(commands()[0], "+DISP 21 1 304 " + config.ocpMessage.message);
}

TEST_F(T3PrnFeaturesTest, ANakReachesTheCallerAndNothingIsStored) {
    open();
    simulated().setReply("+O", sim::CannedReply::nak(7));
    // A value the printer never reported. It must survive, since a refused read may not write to
    // the configuration record. The refusal itself, NAK 7, comes back as error 7008.
    config.cardOffsetInfo.xOffsetFront = 55;
    printer.GetXOffset(true, status, error, false, true);
    ExpectCode(error, 7008);
    EXPECT_EQ(config.cardOffsetInfo.xOffsetFront, 55);
}

TEST_F(T3PrnFeaturesTest, EveryOperationOfAClosedPrinterIsRefused) {
    // Arguments are valid on purpose: a real address and a one-byte image. Otherwise the argument
    // checks, with 65008 and 65007, could answer in place of the open check. A new public
    // operation that talks to the printer belongs in this list.
    std::vector<std::pair<const char*, std::function<void(Error&)>>> operations = {
        {"SaveData", [&](Error& e) { printer.SaveData(status, e); }},
        {"GetDeviceStatus", [&](Error& e) { std::string w; printer.GetDeviceStatus(w, status, e, true); }},
        {"GetSensorStates", [&](Error& e) { std::vector<std::string> l; printer.GetSensorStates(l, status, e, true); }},
        {"GetSensorValues", [&](Error& e) { std::vector<std::string> l; printer.GetSensorValues(l, status, e, true); }},
        {"GetCleaningParams", [&](Error& e) { printer.GetCleaningParams(status, e, true); }},
        {"GetXOffset", [&](Error& e) { printer.GetXOffset(true, status, e, true, true); }},
        {"SetXOffset", [&](Error& e) { printer.SetXOffset(true, 1, status, e, true); }},
        {"GetOffsets", [&](Error& e) { printer.GetOffsets(status, e, true); }},
        {"MoveCard", [&](Error& e) { printer.MoveCard(0, 1, status, e, true); }},
        {"DisplayOCPMessage", [&](Error& e) { printer.DisplayOCPMessage(status, e); }},
        {"GetDisplayedOCPMessage", [&](Error& e) { std::string t; printer.GetDisplayedOCPMessage(t, status, e, true); }},
        {"GetMedia", [&](Error& e) { printer.GetMedia(status, e, true, true); }},
        {"GetMagEncoderConfig", [&](Error& e) { printer.GetMagEncoderConfig(status, e, true, true); }},
        {"GetDeviceInfo", [&](Error& e) { printer.GetDeviceInfo(status, e, true, true); }},
        {"GetNetworkParams", [&](Error& e) { printer.GetNetworkParams(status, e, true); }},
        {"SetNetworkParams", [&](Error& e) { printer.SetNetworkParams("10.0.0.1", "", "", 2, status, e); }},
        {"GetConfiguration", [&](Error& e) { std::string x; printer.GetConfiguration(x, status, e, true); }},
        {"UpgradeFirmware", [&](Error& e) { const uint8_t b[1] = {1}; printer.UpgradeFirmware(b, 1, status, e, true); }},
        {"UpgradeEthernetFirmware",
         [&](Error& e) { const uint8_t b[1] = {1}; printer.UpgradeEthernetFirmware(b, 1, status, e); }},
        {"Reset", [&](Error& e) { printer.Reset(status, e, true); }},
    };
    // The stream is pointed at the simulator but Open is not called. An operation that skipped the
    // check would therefore reach the printer and appear in its log.
    network->aim(stream, 1);
    for (auto& [name, call] : operations) {
        SCOPED_TRACE(name);
        // A fresh Error for each call, so that the code of one operation cannot pass for that of
        // the next.
        Error e;
        call(e);
        ExpectCode(e, 65001);
    }
    EXPECT_TRUE(simulated().frames().empty()) << "nothing may reach a printer that is not open";
}

// ------------------------------------------------------------------ blocks over TCP

// The simulator cuts the block reply in pieces with pauses between them.
TEST_F(T3PrnFeaturesTest, ABlockSplitByTheLinkIsStillReadWhole) {
    open();
    sim::Faults faults;
    // Pieces of 40 and 50 bytes, then the rest, with 150 ms between them. The reader must go on
    // until the block is complete and not take a pause for its end.
    faults.splitSizes = {40, 50};
    faults.splitGapMs = 150;
    simulated().setFaults(sim::Channel::Data, faults);
    printer.GetDeviceInfo(status, error, true, true);
    ExpectCode(error, 0);
    EXPECT_EQ(config.devInfo.serialNumber, simulated().serialNumber());
    EXPECT_EQ(config.devInfo.headNumber, "HD0000001");
}

// The block path reads a NAK by the same rule as every reply: its digits are waited for
// however long the link pauses between them.
TEST_F(T3PrnFeaturesTest, ANakToABlockInThreePiecesIsStillTheRefusal) {
    open();
    simulated().setReply("?XS", sim::CannedReply::nak(14));
    sim::Faults faults;
    // Two pieces of one byte and then the remainder, so the reply is interrupted before its number
    // is complete. NAK 14 must still come out as 3003.
    faults.splitSizes = {1, 1};
    faults.splitGapMs = 150;
    simulated().setFaults(sim::Channel::Data, faults);
    printer.GetDeviceInfo(status, error, true, true);
    ExpectCode(error, 3003);
}

// A recoverable alarm in answer to the status block leaves the printer usable.
TEST_F(T3PrnFeaturesTest, ARecoverableNakToTheStatusBlockIsTheAlarmCode) {
    open();
    simulated().setReply("?XS", sim::CannedReply::nak(7));
    printer.GetDeviceInfo(status, error, true, true);
    // The same NAK 7 that makes an offset read fail with 7008 is no error here. It goes into
    // status.alarmCode, and GetDeviceInfo carries on with the remaining data, as the serial number
    // below shows.
    ExpectCode(error, 0);
    EXPECT_EQ(status.alarmCode, 7008u) << "expected " << Says(7008);
    EXPECT_EQ(config.devInfo.serialNumber, simulated().serialNumber());
}

TEST_F(T3PrnFeaturesTest, APrinterWithARecoverableAlarmCanBeOpened) {
    simulated().setReply("?XS", sim::CannedReply::nak(4));
    network->aim(stream, 1);
    std::string name = network->address(1);
    // Open takes the name by reference: the address goes in and the printer's serial number comes
    // out. The fixture's open() is not used, because the test needs both the return value and the
    // name.
    EXPECT_EQ(printer.Open(name), 0);
    EXPECT_EQ(name, simulated().serialNumber());
}

TEST_F(T3PrnFeaturesTest, AnotherNakToABlockFailsTheOpen) {
    // Here it is the device information block that is refused, and with a number that is not a
    // recoverable alarm. Compare the test above, where NAK 4 to the status block does not stop the
    // opening.
    simulated().setReply("?DI", sim::CannedReply::nak(14));
    network->aim(stream, 1);
    std::string name = network->address(1);
    try {
        // Open reports its failure by throwing, unlike the operations that fill an Error argument.
        // FAIL leaves the test at once, so the check after the catch is reached only when the
        // exception came.
        printer.Open(name);
        FAIL() << "expected " << Says(3003);
    } catch (const Error& e) {
        ExpectCode(e, 3003);
    }
    EXPECT_FALSE(printer.IsOpen());
}

TEST_F(T3PrnFeaturesTest, AStatusBlockAlarmIsMapped) {
    setState([](sim::PrinterState& s) { s.errorNumber = 3; });
    open();
    // A status object of its own, so the alarm can only come from this call and not from the
    // opening, which met the same error number. Printer error 3 becomes alarm 7025, while the call
    // itself succeeds.
    CommandStatus own;
    printer.getExtStatus(own, error, true);
    ExpectCode(error, 0);
    EXPECT_EQ(own.alarmCode, 7025u) << "expected " << Says(7025);
}

// ------------------------------------------------------------------ network module

TEST_F(T3PrnFeaturesTest, NetworkSettingsGoToTheModulesForm) {
    open();
    // An empty text leaves its field out of the form. The last argument controls DHCP: 0 switches
    // it off, 1 switches it on, and 2 adds no field for it.
    printer.SetNetworkParams("10.1.1.9", "", "", 0, status, error);
    ExpectCode(error, 0);
    const std::vector<sim::WebRequest> requests = simulated().webRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/en/setup/dserver.htm");
    EXPECT_TRUE(requests[0].authorized) << "the credential of the settings home is sent";
    // The request log offers only the body's length, here 15 + 1 + 16 = 32 characters. The text of
    // the same form is compared in the next test through BuildNetworkSettingsForm.
    EXPECT_EQ(requests[0].bodyLength, std::string("CTX0106=DISABLE&CTX0102=10.1.1.9").size());
    const sim::NetworkSettings settings = simulated().network();
    EXPECT_EQ(settings.ipAddress, "10.1.1.9");
    EXPECT_FALSE(settings.dhcp);

    printer.SetNetworkParams("", "255.255.0.0", "10.1.0.1", 1, status, error);
    ExpectCode(error, 0);
    EXPECT_TRUE(simulated().network().dhcp);
    EXPECT_EQ(simulated().network().gateway, "10.1.0.1");
}

// Each text becomes a form field; one that is not an address could add fields of its own.
TEST_F(T3PrnFeaturesTest, NetworkSettingsThatAreNotAddressesAreRefused) {
    open();
    const char* refused[] = {"10.1.1.9&CTX0104=6.6.6.6", "10.1.1", "10.1.1.256", "a.b.c.d", "1.2.3.4 ", "1..2.3",
                             "01234.1.1.1", "1.2.3.4.5", "10.1.1.9\r\nX: y"};
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        Error e;
        // Each text is tried as address, mask and gateway in turn, since all three end up in the
        // same form. The first one would otherwise add a CTX0104 field of its own, and the last
        // would carry a line break into the request.
        printer.SetNetworkParams(text, "", "", 2, status, e);
        ExpectCode(e, 65008);
        Error e2;
        printer.SetNetworkParams("", text, "", 2, status, e2);
        ExpectCode(e2, 65008);
        Error e3;
        printer.SetNetworkParams("", "", text, 2, status, e3);
        ExpectCode(e3, 65008);
    }
    Error empty;
    printer.SetNetworkParams("", "", "", 2, status, empty);
    // Three empty texts and a DHCP argument of 2 leave nothing to set. That has its own code,
    // 65028, and is not treated as a bad address.
    ExpectCode(empty, 65028);
    EXPECT_TRUE(simulated().webRequests().empty()) << "nothing was sent";
    EXPECT_EQ(T3Prn::BuildNetworkSettingsForm("10.1.1.9", "", "", 0), "CTX0106=DISABLE&CTX0102=10.1.1.9");
}

TEST_F(T3PrnFeaturesTest, AWrongCredentialFailsTheSettings) {
    open();
    simulated().setCredential("d3Jvbmc6d3Jvbmc=");
    printer.SetNetworkParams("10.1.1.9", "", "", 2, status, error);
    EXPECT_NE(error.getId(), 0) << "a 401 reply is a failure";
    EXPECT_NE(simulated().network().ipAddress, "10.1.1.9");
}

TEST_F(T3PrnFeaturesTest, AModuleThatCannotServeItsVersionLeavesNoError) {
    open();
    simulated().setErrorPages(true);
    // A marker for the version. GetDeviceInfo asks the module for it as an extra: if the module
    // answers with error pages, the printer's data still counts as read and the old text stays.
    config.networkInfo.firmwareVersion = "old";
    printer.GetDeviceInfo(status, error, true, true);
    ExpectCode(error, 0);
    EXPECT_EQ(config.networkInfo.firmwareVersion, "old");
}

TEST_F(T3PrnFeaturesTest, ModuleFirmwareGoesToTheUpdateForm) {
    open();
    std::vector<uint8_t> image(3000);
    // The pattern runs through all 256 byte values and starts with a zero, so an upload that
    // treated the image as text would stop short. Only the number of bytes received is compared,
    // not their content.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13);
    printer.UpgradeEthernetFirmware(image.data(), static_cast<int32_t>(image.size()), status, error);
    ExpectCode(error, 0);
    EXPECT_EQ(simulated().moduleFirmwareBytes(), image.size());
    Error none;
    // A length of zero is refused even with a valid pointer, and a null pointer is refused
    // whatever the length says.
    printer.UpgradeEthernetFirmware(image.data(), 0, status, none);
    ExpectCode(none, 65007);
    Error null;
    printer.UpgradeEthernetFirmware(nullptr, 10, status, null);
    ExpectCode(null, 65007);
}

// ------------------------------------------------------------------ printer firmware

TEST_F(T3PrnFeaturesTest, PrinterFirmwareFrameReachesThePrinterIntact) {
    open();
    // One byte more than a chunk of 4096, so the image crosses a chunk border and the last chunk
    // holds a single byte.
    std::vector<uint8_t> image(4097);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 31 + 7);
    printer.UpgradeFirmware(image.data(), static_cast<int32_t>(image.size()), status, error, true);
    ExpectCode(error, 0);
    // The upload returns without reading a reply, so the simulator may still be receiving. Once it
    // has no data connection left, the frame has been taken in and the log can be read.
    ASSERT_TRUE(simulated().waitForOpenConnections(sim::Channel::Data, 0, 5000));
    std::vector<sim::Frame> raw;
    for (const sim::Frame& frame : simulated().frames())
        if (frame.kind == sim::Frame::Kind::Raw) raw.push_back(frame);
    // However many chunks were written, the simulator must see one frame, with the image put
    // together again byte for byte.
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw[0].text, "DC");
    EXPECT_EQ(raw[0].data, std::string(image.begin(), image.end()));
    // The simulator checked the trailer: an intact image leaves no error for the next command.
    std::string word;
    printer.GetDeviceStatus(word, status, error, true);
    ExpectCode(error, 0);
}

TEST_F(T3PrnFeaturesTest, PrinterFirmwareNeedsAnImage) {
    open();
    const uint8_t byte[1] = {0};
    printer.UpgradeFirmware(byte, 0, status, error, true);
    ExpectCode(error, 65007);
    Error negative;
    printer.UpgradeFirmware(byte, -1, status, negative, true);
    ExpectCode(negative, 65007);
    Error null;
    printer.UpgradeFirmware(nullptr, 5, status, null, true);
    ExpectCode(null, 65007);
    // No frame at all may appear, so the image has to be checked before anything is sent to the
    // printer.
    EXPECT_TRUE(simulated().frames().empty());
}

// The frame piece by piece on an in-process link: header, chunks of 4096, trailer.
TEST(T3PrnFirmwareFrame, HeaderChunksAndTrailer) {
    // Escape, the letters DC, a space and the length as four bytes, highest first: 1000000 is
    // 0x000F4240. The explicit 8 is needed because the text contains a zero byte, at which a plain
    // literal would end.
    EXPECT_EQ(T3Prn::FirmwareFrameHeader(1000000), std::string("\x1B\x44\x43\x20\x00\x0F\x42\x40", 8));
    struct Case {
        size_t length;
        std::vector<size_t> chunks;
    } cases[] = {{4096, {4096}}, {4097, {4096, 1}}, {3, {3}}, {8192, {4096, 4096}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        test::FakeDeviceStream link;
        T3Prn printer(&link);
        std::vector<uint8_t> image(c.length);
        uint8_t xorValue = 0;
        for (size_t i = 0; i < image.size(); ++i) {
            // Values run from 1 to 251 and then repeat. As 251 does not divide 4096, the second
            // chunk starts with 81 and not with 1, so a chunk sent twice or from the wrong offset
            // is noticed.
            image[i] = static_cast<uint8_t>(i % 251 + 1);
            xorValue ^= image[i];
        }
        // 1 ^ 2 ^ 3 is 0, so the check byte in the trailer is itself a zero. It must still be sent
        // as a byte and not be lost as the end of a string.
        if (c.length == 3) image = {0x01, 0x02, 0x03}, xorValue = 0x00;
        CommandStatus status;
        Error error;
        printer.sendFirmwareData(image.data(), static_cast<int32_t>(image.size()), status, error);
        ExpectCode(error, 0);
        // Header and trailer are writes of their own: 4097 bytes take four writes, namely the
        // header, 4096, 1 and the trailer.
        ASSERT_EQ(link.writes.size(), c.chunks.size() + 2);
        EXPECT_EQ(link.writes.front(), T3Prn::FirmwareFrameHeader(static_cast<uint32_t>(c.length)));
        size_t offset = 0;
        for (size_t i = 0; i < c.chunks.size(); ++i) {
            EXPECT_EQ(link.writes[i + 1], std::string(image.begin() + offset, image.begin() + offset + c.chunks[i]));
            offset += c.chunks[i];
        }
        EXPECT_EQ(link.writes.back(), std::string({static_cast<char>(xorValue), '\r'}));
        EXPECT_EQ(link.reads, 0u) << "no reply is read";
    }
}

// A failed chunk still ends the frame with its trailer, and the failure is the one reported.
TEST(T3PrnFirmwareFrame, AFailedChunkStillSendsTheTrailer) {
    test::FakeDeviceStream link;
    T3Prn printer(&link);
    std::vector<uint8_t> image(9000, 0x5A);
    // Writes count from 0, the header being the first. The 9000 bytes would need chunks of 4096,
    // 4096 and 808.
    link.failWrite(2);  // the second chunk
    CommandStatus status;
    Error error;
    printer.sendFirmwareData(image.data(), static_cast<int32_t>(image.size()), status, error);
    ExpectCode(error, 65027);
    // Failed writes are not recorded: what remains is the header, the first chunk and the trailer.
    // The third chunk is not attempted after the failure.
    ASSERT_EQ(link.writes.size(), 3u);
    EXPECT_EQ(link.writes[2].size(), 2u) << "the trailer";
}

TEST(T3PrnFirmwareFrame, AFailedHeaderSendsNothingMore) {
    test::FakeDeviceStream link;
    T3Prn printer(&link);
    std::vector<uint8_t> image(10, 1);
    // If the header itself fails, no frame has begun that would need an end. So there is no
    // trailer here, unlike after a failed chunk, though the error code is the same.
    link.failWrite(0);
    CommandStatus status;
    Error error;
    printer.sendFirmwareData(image.data(), 10, status, error);
    ExpectCode(error, 65027);
    EXPECT_TRUE(link.writes.empty());
}

}  // namespace
}  // namespace tyxo
