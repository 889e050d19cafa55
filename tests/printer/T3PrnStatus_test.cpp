// The printer model's identity and status reads against an in-process link: the version
// reply and the firmware rule, both binary blocks from byte layouts built here, the
// extended exchange's reply forms, the status, sensor, encoder and cleaning replies, and
// a bounded randomized run of every parser over mutated replies.
#include "printer/T3Prn.h"

#include "core/ConfigurationVariables.h"
#include "printer/Helpers.h"
#include "printer/HelpersWiring.h"
#include "printer/ExtDeviceInfoBlock.h"
#include "printer/ExtStatusBlock.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/FakeDeviceStream.h"
#include "tests/support/ReplyBlocks.h"
#include "tests/support/StatusText.h"

namespace tyxo {
namespace {

using test::BuildDeviceInfoBlock;
using test::BuildStatusBlock;
using test::DeviceInfoBlockFields;
using test::FakeDeviceStream;
using test::ExpectCode;
using test::Says;
using test::StatusBlockFields;

// Checks the printer model at two levels. Some tests hand a block or a reply text directly to one
// parser; others queue replies on the in-process link, run a whole exchange and then compare the
// raw writes as well. Results come back through the Error, the CommandStatus and the records of
// the shared config, which the fixture clears before each test. An exchange writes its command and
// then a status query, and that query releases the next queued reply, so replies must be queued
// beforehand and in command order. The randomized tests at the end reuse the same reply forms with
// damage applied.
const std::string ESC = "\x1B";
const std::string ACK = "\x06";
// Joined to its digits with + rather than written in one literal: in "\x1507" the hex escape would
// take in the digits as well.
const std::string NAK = "\x15";
const std::string SQ(TyxoBase::StatusQuery);


class T3PrnStatusTest : public ::testing::Test {
protected:
    explicit T3PrnStatusTest(const char* type = "USB") : link(type), printer(&link) {
        config.ClearDevInfoStruct();
        config.ClearRibbonInfoStruct();
        config.ClearMagEncoderInfoStruct();
        config.ClearSmartCardInfoStruct();
        config.ClearCardOffsetInfoStruct();
        config.ClearCleaningInfoStruct();
    }

    // The printer's answers to the next status queries, in order.
    void answer(std::initializer_list<std::string> replies) {
        // Each string becomes a reply of a single transfer. Tests that need a reply split over
        // several transfers call the link directly.
        for (const std::string& reply : replies) link.answerNextStatusQuery({{reply}});
    }

    FakeDeviceStream link;
    ConfigurationVariables config;
    Helpers helpers;
    T3Prn printer;
    HelpersWiring wiring{helpers, {.config = &config}, {&printer}};
    CommandStatus status;
    Error error;
};

// ------------------------------------------------------------------ extended status block

TEST_F(T3PrnStatusTest, StatusBlockFieldsGoToTheRecord) {
    StatusBlockFields fields;
    fields.preFeedState = 1;
    fields.atmMode = 3;
    fields.ribbonType = 5;
    // The numbers are chosen to expose a wrong width or byte order: 0x012C is 300 and needs both
    // bytes, 0x01020304 has four different bytes, and 70000 does not fit in 16 bits.
    fields.panelsRemaining = 0x012C;
    fields.initialSize = 250;
    fields.cardCount = 0x01020304;
    fields.panelCount = 70000;
    fields.ribbonOem = "ABCD";
    fields.lcdText = "INSERT CARD";
    const std::string bytes = BuildStatusBlock(fields);
    printer.populateExtStatusVars(ExtStatusBlock::FromBytes(reinterpret_cast<const uint8_t*>(bytes.data())),
                                  status, error);
    ExpectCode(error, 0);
    EXPECT_EQ(config.devInfo.preFeedState, 1);
    EXPECT_EQ(config.devInfo.atmMode, 3);
    EXPECT_EQ(config.ribbonInfo.type, 5);
    EXPECT_EQ(config.ribbonInfo.panelsRemaining, 300);
    EXPECT_EQ(config.devInfo.cardCount, 0x01020304);
    EXPECT_EQ(config.devInfo.panelCount, 70000);
    EXPECT_EQ(config.ribbonInfo.oemCode, "ABCD");
    EXPECT_EQ(config.devInfo.lcdText, "INSERT CARD");
    // The block holds only the ribbon type; the description is derived from it, here from type 5.
    EXPECT_EQ(config.ribbonInfo.description, "YMCKOK");
    // The two sensor bytes are kept as they lie.
    const uint8_t* sensors = reinterpret_cast<const uint8_t*>(&config.devInfo.sensors);
    EXPECT_EQ(sensors[0], 0x12);
    EXPECT_EQ(sensors[1], 0x34);
    EXPECT_EQ(status.alarmCode, 0u);
}

// The block's alarm byte is the printer's own error number; callers get the status code.
TEST_F(T3PrnStatusTest, StatusBlockAlarmByteIsMapped) {
    // Number 12 has no mapping and passes through unchanged, and 0 stays 0, meaning no alarm. The
    // others are translated, for example 48 to 7028.
    struct Case {
        uint8_t number;
        uint32_t code;
    } cases[] = {{7, 7008}, {4, 4001}, {48, 7028}, {12, 12}, {0, 0}};
    for (const Case& c : cases) {
        StatusBlockFields fields;
        fields.alarmNumber = c.number;
        const std::string bytes = BuildStatusBlock(fields);
        CommandStatus s;
        printer.populateExtStatusVars(ExtStatusBlock::FromBytes(reinterpret_cast<const uint8_t*>(bytes.data())), s,
                                      error);
        // The cast to int makes the message show a number; a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(s.alarmCode, c.code) << "printer number " << int(c.number) << ": expected " << Says(c.code);
    }
}

TEST_F(T3PrnStatusTest, AnLcdTextFillingItsFieldEndsAtTheBlockEnd) {
    StatusBlockFields fields;
    // 88 characters leave no room for a terminating NUL, so the length of the field has to end the
    // read. The randomized block test relies on the same limit.
    fields.lcdText = std::string(88, 'W');
    const std::string bytes = BuildStatusBlock(fields);
    printer.populateExtStatusVars(ExtStatusBlock::FromBytes(reinterpret_cast<const uint8_t*>(bytes.data())),
                                  status, error);
    EXPECT_EQ(config.devInfo.lcdText, std::string(88, 'W'));
}

// ------------------------------------------------------------------ device-information block

TEST_F(T3PrnStatusTest, DeviceInfoBlockFieldsGoToTheRecord) {
    // Apart from the serial number, the expected values below are the builder's defaults. The
    // negative back offsets check that those fields are read as signed.
    DeviceInfoBlockFields fields;
    fields.serialNumber = "ABCDEFGHIJKLMNOP";  // fills its field: no NUL
    const std::string bytes = BuildDeviceInfoBlock(fields);
    printer.populateExtDevInfoVars(
        ExtDeviceInfoBlock::FromBytes(reinterpret_cast<const uint8_t*>(bytes.data())), status, error);
    ExpectCode(error, 0);
    EXPECT_EQ(config.ribbonInfo.mainBoardVersion, "2.1a");
    EXPECT_DOUBLE_EQ(config.devInfo.monoBias, -3.0);
    EXPECT_EQ(config.cardOffsetInfo.xOffsetFront, 5);
    EXPECT_EQ(config.cardOffsetInfo.xOffsetBack, -6);
    EXPECT_EQ(config.cardOffsetInfo.yOffsetFront, 7);
    EXPECT_EQ(config.cardOffsetInfo.yOffsetBack, -8);
    EXPECT_EQ(config.cardOffsetInfo.endOfPrintOffsetFront, 9);
    EXPECT_EQ(config.devInfo.headResistance, 1450);
    EXPECT_EQ(config.magEncoderInfo.present, 1);
    EXPECT_EQ(config.magEncoderInfo.coercivity, "hico");
    EXPECT_EQ(config.magEncoderInfo.format, "iso");
    EXPECT_EQ(config.devInfo.oemCode, "ORVN");
    EXPECT_EQ(config.devInfo.model, "Tyxo32C");
    // Not a field set by this test: the flag goes with the model, being 1 for Tyxo32C here and 0
    // for Tyxo31 in a later test.
    EXPECT_EQ(config.devInfo.dualSided, 1);
    EXPECT_EQ(config.devInfo.firmwareVersion, "01.99.02");
    // The block parser stores the whole vendor text. Only the full GetDeviceInfo sequence, tested
    // further down, shortens it to the first word.
    EXPECT_EQ(config.devInfo.vendor, "Orvane Technologies");
    EXPECT_EQ(config.devInfo.serialNumber, "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(config.devInfo.headNumber, "HD-7781");
}

TEST_F(T3PrnStatusTest, EncoderBitsDecideTheSmartCardAndMagneticFields) {
    // Each single-bit row isolates one decision: 0x0008 in the first word means an internal smart
    // card encoder, 0x0002 in the second an external one, and 0x0001 in the first a magnetic
    // encoder. Either smart card encoder is enough to store the offset of 120. The all-zero and
    // all-one rows cover none and all together.
    struct Case {
        uint16_t optionsA, optionsB;
        uint8_t internal, external, magnetic;
        int32_t offset;  // -1: left as it was
    } cases[] = {
        {0x0008, 0x0000, 1, 0, 0, 120},
        {0x0000, 0x0002, 0, 1, 0, 120},
        {0x0000, 0x0000, 0, 0, 0, -1},
        {0x0001, 0x0000, 0, 0, 1, -1},
        {0xFFFF, 0xFFFF, 1, 1, 1, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.optionsA);
        // Fields without their option bit are left as they were, so without this reset the 120 or
        // "hico" of an earlier row would remain and spoil the next one.
        config.ClearSmartCardInfoStruct();
        config.ClearMagEncoderInfoStruct();
        DeviceInfoBlockFields fields;
        fields.optionsA = c.optionsA;
        fields.optionsB = c.optionsB;
        const std::string bytes = BuildDeviceInfoBlock(fields);
        printer.populateExtDevInfoVars(
            ExtDeviceInfoBlock::FromBytes(reinterpret_cast<const uint8_t*>(bytes.data())), status, error);
        EXPECT_EQ(config.smartCardInfo.internalEncoder, c.internal);
        EXPECT_EQ(config.smartCardInfo.externalEncoder, c.external);
        EXPECT_EQ(config.smartCardInfo.offset, c.offset);
        EXPECT_EQ(config.magEncoderInfo.present, c.magnetic);
        // Coercivity and format are untouched without the magnetic encoder.
        EXPECT_EQ(config.magEncoderInfo.coercivity, c.magnetic ? "hico" : "");
        EXPECT_EQ(config.magEncoderInfo.format, c.magnetic ? "iso" : "");
    }
}

TEST_F(T3PrnStatusTest, ZeroMagneticBytesMeanLowCoercivityAndJis) {
    DeviceInfoBlockFields fields;
    // Both bytes are zero while the magnetic encoder stays present by default; the default block
    // gives "hico" and "iso" instead.
    fields.coercivity = 0;
    fields.format = 0;
    fields.model = "Tyxo31";
    const std::string bytes = BuildDeviceInfoBlock(fields);
    printer.populateExtDevInfoVars(ExtDeviceInfoBlock::FromBytes(reinterpret_cast<const uint8_t*>(bytes.data())),
                                   status, error);
    EXPECT_EQ(config.magEncoderInfo.coercivity, "loco");
    EXPECT_EQ(config.magEncoderInfo.format, "jis");
    EXPECT_EQ(config.devInfo.dualSided, 0);
}

// ------------------------------------------------------------------ extended exchange

TEST_F(T3PrnStatusTest, ExtendedStatusWritesTheFrameAndTheStatusQueryRaw) {
    // The acknowledge byte follows the block in the same transfer and must not be taken as part of
    // it.
    link.answerNextStatusQuery({{BuildStatusBlock({}) + ACK}});
    printer.getExtStatus(status, error, false);
    ExpectCode(error, 0);
    ASSERT_EQ(link.writes.size(), 2u);
    EXPECT_EQ(link.writes[0], ESC + "?XS\r");
    EXPECT_EQ(link.writes[1], SQ);
    // 150 is the builder's default, so seeing it instead of the cleared -1 proves the block
    // reached the record.
    EXPECT_EQ(config.ribbonInfo.panelsRemaining, 150);
}

// A block split over several transfers is gathered whole, so its fields do not shift.
TEST_F(T3PrnStatusTest, ABlockSplitOverTransfersIsReadWhole) {
    DeviceInfoBlockFields fields;
    const std::string block = BuildDeviceInfoBlock(fields);
    // The pieces cover bytes 0 to 59, 60 to 159 and 160 to the end, the last one with the
    // acknowledge byte. The second argument of substr is a length, not an end position.
    link.answerNextStatusQuery({{block.substr(0, 60)}, {block.substr(60, 100)}, {block.substr(160) + ACK}});
    printer.getExtDeviceInfo(status, error, false);
    ExpectCode(error, 0);
    EXPECT_EQ(config.devInfo.serialNumber, "S3A0001");
    EXPECT_EQ(config.devInfo.headNumber, "HD-7781");
}

// A late byte of an earlier reply never becomes the first byte of a block.
TEST_F(T3PrnStatusTest, StaleBytesBeforeABlockRequestAreDropped) {
    // This byte is waiting before any request is made. Were it kept, every field of the block
    // would be read one byte off.
    link.arrive({{ACK}});
    link.answerNextStatusQuery({{BuildStatusBlock({}) + ACK}});
    printer.getExtStatus(status, error, false);
    ExpectCode(error, 0);
    EXPECT_EQ(config.ribbonInfo.panelsRemaining, 150);
    // Shows that the byte was thrown away, not merely skipped by the parser.
    EXPECT_EQ(link.discardedBytes, 1u);
}

TEST_F(T3PrnStatusTest, ExtendedReplyFormsGiveTheirCodes) {
    // The columns separate what is raised in the Error from what is only noted in the status. NAK
    // 07 leaves both error columns at 0 and sets just the alarm 7008, while NAK 14 puts 3003 in
    // all three. A NAK with a single digit gives 65535, and text that is neither a full block nor
    // a usable NAK gives 65028.
    struct Case {
        const char* name;
        FakeDeviceStream::Reply reply;
        int32_t error;
        uint32_t errorCode;
        uint32_t alarmCode;
    } cases[] = {
        // A recoverable condition is reported, not raised: the printer can still be opened.
        {"NAK 07", {{NAK + "07"}}, 0, 0, 7008},
        {"NAK 04", {{NAK + "04"}}, 0, 0, 4001},
        {"NAK 07 in two transfers", {{NAK}, {"07"}}, 0, 0, 7008},
        {"NAK 14", {{NAK + "14"}}, 3003, 3003, 3003},
        {"NAK 40", {{NAK + "40"}}, 3008, 3008, 3008},
        {"NAK 12 unmapped", {{NAK + "12"}}, 12, 12, 12},
        {"NAK and one byte", {{NAK + "7"}}, 65535, 65535, 0},
        {"short garbage", {{"hello"}}, 65028, 65028, 0},
        {"NAK 00", {{NAK + "00"}}, 65028, 65028, 0},
        {"a block cut short", {{BuildStatusBlock({}).substr(0, 100)}}, 65028, 65028, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the panel count back to -1, so the last check of the loop speaks for this case
        // alone.
        config.ClearRibbonInfoStruct();
        link.answerNextStatusQuery(c.reply);
        CommandStatus s;
        // A value no case expects, so the later check for 0 proves that the call resets the length
        // itself.
        s.replyLength = 99;
        Error e;
        printer.getExtStatus(s, e, false);
        ExpectCode(e, c.error);
        EXPECT_EQ(s.errorCode, c.errorCode);
        EXPECT_EQ(s.alarmCode, c.alarmCode);
        EXPECT_EQ(s.replyLength, 0u);
        EXPECT_EQ(config.ribbonInfo.panelsRemaining, -1) << "nothing may be stored";
    }
}

TEST_F(T3PrnStatusTest, NoReplyAtAllIsTheTransportsCode) {
    // Nothing has been queued, so the status query gets no answer.
    printer.getExtStatus(status, error, false);
    ExpectCode(error, 65004);
    EXPECT_EQ(config.ribbonInfo.panelsRemaining, -1);
}

// ------------------------------------------------------------------ device information

TEST_F(T3PrnStatusTest, DeviceInfoReadsVersionThenBothBlocks) {
    // One answer for each of the four commands, in the order they are sent. The final "1" answers
    // the print-optimization query.
    answer({"Tyxo32C V01.99.00" + ACK, BuildStatusBlock({}) + ACK, BuildDeviceInfoBlock({}) + ACK, "1" + ACK});
    printer.GetDeviceInfo(status, error, false, false);
    ExpectCode(error, 0);
    EXPECT_TRUE(printer.SupportsExtCmds());
    EXPECT_EQ(config.devInfo.transportType, "USB");
    EXPECT_EQ(config.devInfo.vendor, "Orvane") << "the vendor is cut at its first blank";
    EXPECT_EQ(config.devInfo.serialNumber, "S3A0001");
    // A listed model reads its print-optimization mode.
    EXPECT_EQ(config.devInfo.printOptimizationMode, 1);
    // Four commands, each followed by a status query, make eight writes, so the commands sit at
    // the even positions checked below.
    ASSERT_EQ(link.writes.size(), 8u);
    EXPECT_EQ(link.writes[0], ESC + "V\r");
    EXPECT_EQ(link.writes[2], ESC + "?XS\r");
    EXPECT_EQ(link.writes[4], ESC + "?DI\r");
    EXPECT_EQ(link.writes[6], ESC + "+SPDMOD\r");
}

TEST_F(T3PrnStatusTest, DeviceInfoOfAnUnlistedModelSkipsThePrintMode) {
    DeviceInfoBlockFields fields;
    // Three answers are queued and six writes expected. A print-optimization query would raise the
    // count to eight.
    fields.model = "Tyxo31";
    answer({"Tyxo31 V02.00.00" + ACK, BuildStatusBlock({}) + ACK, BuildDeviceInfoBlock(fields) + ACK});
    printer.GetDeviceInfo(status, error, false, false);
    ExpectCode(error, 0);
    EXPECT_EQ(link.writes.size(), 6u);
}

TEST_F(T3PrnStatusTest, FirmwareBeforeTheExtendedCommandsIsRefused) {
    // Just below 01.99.00, the version accepted in the tests above. The refusal has to come right
    // after the version exchange, before either block is requested, hence two writes.
    answer({"Tyxo31 V01.98.99" + ACK});
    printer.GetDeviceInfo(status, error, false, false);
    ExpectCode(error, 65019);
    EXPECT_FALSE(printer.SupportsExtCmds());
    EXPECT_EQ(link.writes.size(), 2u);
}

// An empty reply and a reply without a version have different codes, 65008 and 65028. The last
// form shows that repeated blanks and trailing words are tolerated and that the leading V is not
// part of the stored version.
TEST_F(T3PrnStatusTest, VersionReplyForms) {
    std::string model, firmware;
    Error e1;
    printer.parseVersionResponse("", model, firmware, e1);
    ExpectCode(e1, 65008);
    Error e2;
    printer.parseVersionResponse("Tyxo31", model, firmware, e2);
    ExpectCode(e2, 65028);
    Error e3;
    printer.parseVersionResponse("Tyxo31  V01.99.00 extra", model, firmware, e3);
    ExpectCode(e3, 0);
    EXPECT_EQ(model, "Tyxo31");
    EXPECT_EQ(firmware, "01.99.00");
}

TEST_F(T3PrnStatusTest, PrintCapabilityIsTheDualSidedModel) {
    // Each call uses up one answer. The third has no version, so its false comes with 65028; a
    // caller must look at the error to tell a failed read from a single-sided model.
    answer({"Tyxo32C V01.99.00" + ACK, "Tyxo31 V01.99.00" + ACK, "Tyxo31" + ACK});
    EXPECT_TRUE(printer.GetPrintCapability(status, error, false));
    EXPECT_FALSE(printer.GetPrintCapability(status, error, false));
    EXPECT_FALSE(printer.GetPrintCapability(status, error, false));
    ExpectCode(error, 65028);
}

// ------------------------------------------------------------------ status reply

TEST_F(T3PrnStatusTest, StatusReplyGivesAlarmAndStatusWord) {
    // The reply holds at least five numbers, and extra ones are ignored. A first number of 1
    // outranks the rest, so "1 1 2 1 0" gives 7008. Otherwise a 1 in second place gives 7028, the
    // third number selects 5002, 5001 or 5004, and the fifth is a printer error number: 3 becomes
    // 7025, and the unmapped 12 stays 12.
    struct Case {
        const char* reply;
        uint8_t preFeed;
        uint32_t alarm;
        const char* word;
    } cases[] = {
        {"1 1 2 1 0", 0, 7008, "alarm_handling"},
        {"0 0 0 0 0", 0, 0, "idle"},
        {"0 0 0 0 3", 0, 7025, "alarm_handling"},
        {"1 0 0 0 7", 0, 7008, "alarm_handling"},
        {"0 0 0 0 12", 0, 12, "alarm_handling"},
        {"0 1 0 0 0", 0, 7028, "alarm_handling"},
        {"0 0 1 0 0", 0, 5002, "alarm_handling"},
        {"0 0 2 0 0", 0, 5001, "alarm_handling"},
        {"0 0 3 0 0", 0, 5004, "alarm_handling"},
        {"0 0 0 1 0", 1, 4001, "alarm_handling"},
        {"0 0 0 1 0", 0, 0, "idle"},
        {"0 0 0 0 0 9 9 9", 0, 0, "idle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        // Has to be set before parsing: a 1 in fourth place counts as alarm 4001 only when the
        // record says pre-feed is on, and otherwise the reply is idle.
        config.devInfo.preFeedState = c.preFeed;
        // The parser replaces the reply with the status word, so it needs a string of its own to
        // write to.
        std::string reply = c.reply;
        CommandStatus s;
        Error e;
        printer.parseStatusResponse(reply, s, e);
        ExpectCode(e, 0);
        EXPECT_EQ(s.alarmCode, c.alarm) << "expected " << Says(c.alarm);
        EXPECT_EQ(reply, c.word);
    }
    // Four numbers are one too few.
    std::string shortReply = "0 0 0 0";
    Error e;
    printer.parseStatusResponse(shortReply, status, e);
    ExpectCode(e, 65028);
}

// ------------------------------------------------------------------ sensors

TEST_F(T3PrnStatusTest, SensorStateLinesFromTheBitString) {
    // The first word does not affect the result, and blanks between the bits are skipped. Polarity
    // differs by sensor: for the doors and the magnetic sensor a 0 reads as "yes", for the print,
    // ATM and flipper sensors a 1 does. In the third case bits 0 and 7 alone turn the main door to
    // "no" and the flipper to "print".
    struct Case {
        const char* reply;
        std::vector<std::string> lines;
    } cases[] = {
        {"115 0000000000",
         {"MainDoorOpen: yes", "FeederDoorOpen: yes", "PrintSensorBlocked: no", "MagSensorBlocked: yes",
          "ATMSensorBlocked: no", "FlipperSensorBlocked: no", "FlipperPosition: feed"}},
        {"115 11 1111 1111",
         {"MainDoorOpen: no", "FeederDoorOpen: no", "PrintSensorBlocked: yes", "MagSensorBlocked: no",
          "ATMSensorBlocked: yes", "FlipperSensorBlocked: yes", "FlipperPosition: print"}},
        // bit 0 (last character) and bit 7 only
        {"VK 0010000001",
         {"MainDoorOpen: no", "FeederDoorOpen: yes", "PrintSensorBlocked: no", "MagSensorBlocked: yes",
          "ATMSensorBlocked: no", "FlipperSensorBlocked: no", "FlipperPosition: print"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        std::vector<std::string> lines;
        Error e;
        printer.parseSensorStates(c.reply, lines, e);
        ExpectCode(e, 0);
        EXPECT_EQ(lines, c.lines);
    }
    // In turn: a digit other than 0 and 1, no bits at all, a blank with nothing after it, and no
    // blank to separate the bits. No lines may be produced for them.
    for (const char* bad : {"115 0102", "115", "115 ", "1150000"}) {
        std::vector<std::string> lines;
        Error e;
        printer.parseSensorStates(bad, lines, e);
        ExpectCode(e, 65535);
        EXPECT_TRUE(lines.empty()) << bad;
    }
}

// Builds a "!L" reply with each number at its column.
std::string SensorValuesReply() {
    std::string reply(36, ' ');
    // Replaces exactly as many characters as it writes, so the later columns stay where they are.
    // The last number fills columns 33 to 35, the end of the 36 characters.
    auto put = [&reply](size_t at, const std::string& text) { reply.replace(at, text.size(), text); };
    put(0, "045");
    put(4, "128");
    put(12, "12,3");
    put(17, "255");
    put(21, "000");
    put(25, "077");
    put(29, "100");
    put(33, "200");
    return reply;
}

TEST_F(T3PrnStatusTest, SensorValueLinesFromTheColumns) {
    std::vector<std::string> lines;
    printer.parseSensorValues(SensorValuesReply(), lines, error);
    ExpectCode(error, 0);
    // The lines do not follow column order: 12,3 from column 12 comes before 128 from column 4,
    // and 077 from column 25 before 000 from column 21. The main voltage only has its comma
    // changed to a point. The others agree with raw value times 3.3 / 255 to one decimal, so 128
    // gives 1.656, shown as 1.7.
    const std::vector<std::string> expected = {
        "PrintHeadTemperature: 045",       "VoltageMain: 12.3",
        "VoltageRibbonSensor: 1.7",        "VoltageRibbonColorSensor: 3.3",
        "VoltageCamASensor: 1.0",          "VoltageCamBSensor: 0.0",
        "VoltagePrintHeadPosition: 1.3",   "VoltageMagEncoderPositionSensor: 2.6",
    };
    EXPECT_EQ(lines, expected);

    std::vector<std::string> none;
    Error shortError;
    // Cut at 30 characters, the reply ends inside the number at column 29 and lacks the one at 33.
    // The intact numbers before it must not be returned either.
    printer.parseSensorValues(SensorValuesReply().substr(0, 30), none, shortError);
    ExpectCode(shortError, 65535);
    EXPECT_TRUE(none.empty());
}

// ------------------------------------------------------------------ magnetic encoder, cleaning

TEST_F(T3PrnStatusTest, MagneticEncoderConfiguration) {
    // The answers are for presence, format, coercivity and head placement, in the order the
    // commands are sent. Text after the first number, as in "1 ok", is tolerated.
    answer({"1 ok" + ACK, "0" + ACK, "1" + ACK, "0" + ACK});
    printer.GetMagEncoderConfig(status, error, false, false);
    ExpectCode(error, 0);
    EXPECT_EQ(config.magEncoderInfo.present, 1);
    EXPECT_EQ(config.magEncoderInfo.format, "jis");
    EXPECT_EQ(config.magEncoderInfo.coercivity, "hico");
    EXPECT_EQ(config.magEncoderInfo.headPlacement, "back");
    ASSERT_EQ(link.writes.size(), 8u);
    EXPECT_EQ(link.writes[0], ESC + "!V 20\r");
    EXPECT_EQ(link.writes[2], ESC + "!V 22\r");
    EXPECT_EQ(link.writes[4], ESC + "&C\r");
    EXPECT_EQ(link.writes[6], ESC + "!V 23\r");
}

TEST_F(T3PrnStatusTest, NoMagneticEncoderSendsNothingMore) {
    // Presence is asked first, and a 0 ends the sequence after that one exchange.
    answer({"0" + ACK});
    printer.GetMagEncoderConfig(status, error, false, false);
    ExpectCode(error, 0);
    EXPECT_EQ(config.magEncoderInfo.present, 0);
    EXPECT_EQ(link.writes.size(), 2u);
}

TEST_F(T3PrnStatusTest, CleaningReplyNumbers) {
    Error e;
    printer.parseCleanParams("A:120 B:45", e);
    ExpectCode(e, 0);
    // The A number is the third threshold and the B number the second, not the order the letters
    // suggest.
    EXPECT_EQ(config.cleaningInfo.thirdThreshold, 120);
    EXPECT_EQ(config.cleaningInfo.secondThreshold, 45);
    // Labels missing, second number missing, and empty. Unlike the version parser, this one has no
    // separate code for an empty reply.
    for (const char* bad : {"120 45", "A:120", ""}) {
        Error badError;
        printer.parseCleanParams(bad, badError);
        ExpectCode(badError, 65028);
    }
}

// ------------------------------------------------------------------ randomized replies

// Mutations of a real reply: cut, extended, bytes changed, protocol bytes dropped in.
std::string Mutate(const std::string& reply, std::mt19937& random) {
    std::string text = reply;
    std::uniform_int_distribution<int> kind(0, 4);
    std::uniform_int_distribution<int> byte(0, 255);
    const char specials[] = {'\0', '\x06', '\x15', ' ', ':', ',', '\r', '\n', '0', '1', '9', '-', '<', '>'};
    std::uniform_int_distribution<size_t> special(0, sizeof specials - 1);
    const int rounds = 1 + static_cast<int>(random() % 4);
    for (int r = 0; r < rounds; ++r) {
        // Rebuilt in each round because the previous edit may have changed the length. The upper
        // bound is the length itself, which resize and insert accept as the end.
        std::uniform_int_distribution<size_t> at(0, text.size());
        switch (kind(random)) {
            case 0: text.resize(at(random)); break;
            case 1:
                for (int n = static_cast<int>(random() % 40); n > 0; --n) text += static_cast<char>(byte(random));
                break;
            case 2:
                // The remainder turns a position at the end into 0. The emptiness test comes first
                // because a remainder by zero is undefined; the erase below needs the same guard.
                if (!text.empty()) text[at(random) % text.size()] = static_cast<char>(byte(random));
                break;
            // Inserting by count and character also works for the NUL among the specials, which a
            // C string argument would treat as its end.
            case 3: text.insert(at(random), 1, specials[special(random)]); break;
            default:
                if (!text.empty()) text.erase(at(random) % text.size(), 1 + random() % 8);
                break;
        }
    }
    return text;
}

// Every parser ends with a result or one of its error codes, whatever the reply; the run
// is bounded by its count, and the seed makes a failure repeatable.
TEST_F(T3PrnStatusTest, EveryParserSurvivesMutatedReplies) {
    constexpr int kRounds = 1500;
    std::mt19937 random(20261226);
    const std::set<int32_t> allowed = {0, 65008, 65028, 65535};
    const std::string statusForm = "1 0 2 0 7";
    const std::string sensorForm = "115 1011 0110 01";
    const std::string valuesForm = SensorValuesReply();
    for (int round = 0; round < kRounds; ++round) {
        std::string model, firmware;
        Error e1;
        printer.parseVersionResponse(Mutate("Tyxo32C V01.99.00", random), model, firmware, e1);
        ASSERT_TRUE(allowed.count(e1.getId())) << Says(e1.getId());

        std::string statusReply = Mutate(statusForm, random);
        CommandStatus s;
        Error e2;
        printer.parseStatusResponse(statusReply, s, e2);
        ASSERT_TRUE(allowed.count(e2.getId())) << Says(e2.getId());
        // The text is checked only after success, when it must have been replaced by one of the
        // two status words.
        if (e2.isClear()) {
            ASSERT_TRUE(statusReply == "idle" || statusReply == "alarm_handling");
        }

        std::vector<std::string> lines;
        Error e3;
        printer.parseSensorStates(Mutate(sensorForm, random), lines, e3);
        ASSERT_TRUE(allowed.count(e3.getId()));
        // All or nothing: seven lines on success, none on an error. The sensor values below follow
        // the same rule with eight lines.
        ASSERT_EQ(lines.size(), e3.isClear() ? 7u : 0u);

        std::vector<std::string> values;
        Error e4;
        printer.parseSensorValues(Mutate(valuesForm, random), values, e4);
        ASSERT_TRUE(allowed.count(e4.getId()));
        ASSERT_EQ(values.size(), e4.isClear() ? 8u : 0u);

        Error e5;
        printer.parseCleanParams(Mutate("A:120 B:45", random), e5);
        ASSERT_TRUE(allowed.count(e5.getId()));
    }
}

TEST_F(T3PrnStatusTest, BlockExchangesSurviveMutatedReplies) {
    constexpr int kRounds = 600;
    std::mt19937 random(7);
    // Lists the mapped status codes and the two general reply errors. Unmapped printer numbers,
    // such as the 12 seen earlier, pass through unchanged, so the check below also admits 1 to 99,
    // as far as two digits reach.
    const std::set<int32_t> allowed = {0, 3003, 3005, 3008, 3012, 4001, 5001, 5002, 7005, 7008, 7025, 7028,
                                       7039, 9001, 9002, 9105, 7026, 4014, 65028, 65535};
    const std::string statusBlock = BuildStatusBlock({}) + ACK;
    const std::string infoBlock = BuildDeviceInfoBlock({}) + ACK;
    for (int round = 0; round < kRounds; ++round) {
        const bool info = round % 2 == 1;
        std::string reply = Mutate(info ? infoBlock : statusBlock, random);
        // A reply cut to nothing is replaced, because the remainder by its size below needs at
        // least one byte.
        if (reply.empty()) reply = NAK;
        // Split at a random place, as a link may deliver it.
        const size_t cut = random() % reply.size();
        // The first transfer takes cut + 1 bytes and so is never empty; a second is added only if
        // something is left. With 10 bytes, a cut of 3 gives 4 and 6, and a cut of 9 gives a
        // single transfer.
        FakeDeviceStream::Reply transfers = {{reply.substr(0, cut + 1)}};
        if (cut + 1 < reply.size()) transfers.push_back({reply.substr(cut + 1)});
        link.answerNextStatusQuery(transfers);
        CommandStatus s;
        Error e;
        if (info)
            printer.getExtDeviceInfo(s, e, false);
        else
            printer.getExtStatus(s, e, false);
        ASSERT_TRUE(allowed.count(e.getId()) || (e.getId() > 0 && e.getId() < 100))
            << "round " << round << ": " << Says(e.getId());
        // However the bytes were damaged, the stored texts cannot be longer than their fields, 88
        // and 16 characters.
        ASSERT_LE(config.devInfo.lcdText.size(), 88u);
        ASSERT_LE(config.devInfo.serialNumber.size(), 16u);
        // Anything this exchange left unread must not reach the next round, which is to see only
        // its own reply.
        link.discardPending();
    }
}

}  // namespace
}  // namespace tyxo
