// Every command wrapper's frame on the wire, one table over the whole catalogue, on an
// in-process link and over TCP to the simulated printer, and how each form treats its
// reply and its value.
#include "comm/TyxoBase.h"

#include "comm/CommandCatalogue.h"
#include "comm/TyxoEthernetStream.h"
#include "simulator/engine/PrinterSimulator.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/FakeDeviceStream.h"
#include "tests/support/StatusText.h"

namespace tyxo {
namespace {

using test::FakeDeviceStream;
using test::Says;

// Kept apart from the command text because a hexadecimal escape takes in every hex digit after it:
// "\x1BCLNCARD" would swallow the C, while ESC + "CLNCARD" gives the byte and then the word.
const std::string ESC = "\x1B";
const std::string ACK = "\x06";
const std::string NAK = "\x15";
// Taken from TyxoBase itself, unlike the frames: the table checks the wrappers' own frames, and
// this constant marks the query that follows them.
const std::string SQ(TyxoBase::StatusQuery);

using Call = std::function<void(TyxoBase&, std::string& reply, CommandStatus&, Error&)>;

// One row of the table: how to call the operation through one common signature, and what the
// exchange must look like. Forms that return no reply text ignore the reply parameter.
struct Wrapper {
    const char* operation;
    Call call;
    std::string frame;    // what goes out before the status query
    // False only for the two resets, which send their frame and the status query but read nothing
    // back.
    bool readsReply;
    bool returnsReply;    // the reply data reach the caller's text
};

// The frames as the printer expects them, written out here independently of the code.
#define QUERY(op, wire) \
    Wrapper{#op, [](TyxoBase& b, std::string& r, CommandStatus& s, Error& e) { b.op(r, s, e, false); }, \
            ESC + wire + "\r", true, true}
// The argument handed to the wrapper and the expected wire text are written separately, so the row
// checks how the wrapper joins them: getMagStartSentinel with "2" must send &CSI 2. #op turns the
// method's name into the row's text, which must match the catalogue's. The closing false leaves
// the connection open after the call.
#define QUERY_ARG(op, arg, wire)                                                                \
    Wrapper{#op, [](TyxoBase& b, std::string& r, CommandStatus& s, Error& e) { b.op(arg, r, s, e, false); }, \
            ESC + wire + "\r", true, true}
// A setting reads the printer's answer to learn of errors but has no reply parameter, hence
// readsReply true and returnsReply false.
#define SETTING(op, value, wire)                                                                \
    Wrapper{#op, [](TyxoBase& b, std::string&, CommandStatus& s, Error& e) { b.op(value, s, e, false); }, \
            ESC + wire + "\r", true, false}
#define ACTION(op, wire)                                                                        \
    Wrapper{#op, [](TyxoBase& b, std::string&, CommandStatus& s, Error& e) { b.op(s, e, false); }, \
            ESC + wire + "\r", true, false}
// Calls the method just as ACTION does; only the expected exchange differs, with readsReply false.
#define RESET(op, wire)                                                                         \
    Wrapper{#op, [](TyxoBase& b, std::string&, CommandStatus& s, Error& e) { b.op(s, e, false); }, \
            ESC + wire + "\r", false, false}
// Here the caller supplies the command text itself, so the method is not tied to one command, and
// the wrapper adds only the escape and the carriage return.
#define CALLER_QUERY(op, command, wire)                                                         \
    Wrapper{#op, [](TyxoBase& b, std::string& r, CommandStatus& s, Error& e) { b.op(command, r, s, e, false); }, \
            ESC + wire + "\r", true, true}
// The wrapper puts one space between the caller's command and value: "+OB" and "-12" go out as +OB
// -12.
#define CALLER_SETTING(op, command, value, wire)                                                \
    Wrapper{#op, [](TyxoBase& b, std::string&, CommandStatus& s, Error& e) { b.op(command, value, s, e, false); }, \
            ESC + wire + "\r", true, false}
#define CALLER_ACTION(op, command, wire)                                                        \
    Wrapper{#op, [](TyxoBase& b, std::string&, CommandStatus& s, Error& e) { b.op(command, s, e, false); }, \
            ESC + wire + "\r", true, false}

const std::vector<Wrapper>& Wrappers() {
    // Built on the first call and then shared by the loops below; being static, it keeps the
    // returned reference valid. A new catalogue entry needs a row here, or the first test fails.
    static const std::vector<Wrapper> kWrappers = {
        QUERY(getNetworkParams, "$WIP"),
        QUERY(getHeadResistance, "!R"),
        QUERY(getRibbonType, "+RIB 0 1"),
        QUERY(getRibbonOem, "!RIBOEM"),
        QUERY(getDeviceOem, "+RIBOE"),
        QUERY(getRibbonPanels, "!RIBLEN"),
        QUERY(getPrinterVersion, "V"),
        QUERY(getVendor, "+OEMNAM"),
        QUERY(getMediaVersion, "RIB_VER"),
        QUERY(getHeadSerialNumber, "%HEAD"),
        QUERY(getDeviceSerialNumber, "%SERIE"),
        QUERY(getOpParams, "!V"),
        QUERY(getPrintCount, "!NL"),
        QUERY(getVarnishContrast, "+CV"),
        QUERY(getVarnishCount, "+VV"),
        QUERY(getRibbonBrake, "+BR"),
        QUERY(getSpeedParams, "$V"),
        QUERY(getLineEnd, "+DL"),
        QUERY(getCardCount, "!CC"),
        QUERY(getSensorStates, "VK 115"),
        QUERY(getSensorValues, "!L"),
        QUERY(getHardwareOptions, "+OPTION"),
        QUERY(getSmartCardOffset, "+OS"),
        QUERY(getDeviceStatus, "?STAT"),
        QUERY(getMagQuietZone, "&CQ"),
        QUERY(getMagSensorOffset, "&SO"),
        QUERY(getPreFeedState, "+PRF"),
        QUERY(getLCDContrast, "+CLCD"),
        QUERY(getLCDBrightness, "+BLCD"),
        QUERY(getCleanCount, "CLNCARD"),
        QUERY(getCleanParams, "%CLN"),
        QUERY(getATMFeedMode, "ATM"),
        QUERY(getMonoBias, "+MONO"),
        QUERY(getSmartcardSerialNumber, "%SCMSN"),
        QUERY(getEmitterPower, "+EP"),
        QUERY(getMagCoercivity, "&C"),
        QUERY(getMagVerify, "&SVM"),
        QUERY(getMagEreMode, "&ERE"),
        QUERY(getPrintOptimizationMode, "+SPDMOD"),
        QUERY(getMagEncoderPresence, "!V 20"),
        QUERY(getMagEncodingFormat, "!V 22"),
        QUERY(getMagHeadPlacement, "!V 23"),
        QUERY(getSmartCardSensor, "SCTEST 7"),
        QUERY_ARG(getMagStartSentinel, "2", "&CSI 2"),
        QUERY_ARG(readMagTrack, "3", "&L 3"),
        SETTING(setHeadResistance, "1234", "!R 1234"),
        SETTING(setDeviceOem, "ABCD", "+RIBOE ABCD"),
        SETTING(setDeviceModel, "Tyxo31", "+MODEL Tyxo31"),
        SETTING(setDeviceModelName, "Tyxo 31", "+MODNAM Tyxo 31"),
        SETTING(setOemName, "Orvane", "+OEMNAM Orvane"),
        SETTING(setHeadSerialNumber, "H1", "+HEAD H1"),
        SETTING(setDeviceSerialNumber, "S1", "+SERIE S1"),
        SETTING(setHardwareOptions, "8", "+OPTION 8"),
        SETTING(setSmartCardOffset, "120", "+OS 120"),
        SETTING(setMagStartSentinel, "%", "&CSI %"),
        SETTING(setMagQuietZone, "5", "&CQ 5"),
        SETTING(setMagSensorOffset, "-3", "&SO -3"),
        SETTING(setPreFeedState, "1", "+PRF 1"),
        SETTING(setOCPMessage, "18 1 5 READY", "+DISP 18 1 5 READY"),
        SETTING(setCleanCount, "500", "CLNCARD 500"),
        SETTING(setATMFeedMode, "2", "ATM 2"),
        SETTING(setMonoBias, "-4", "+MONO -4"),
        SETTING(setSmartcardSerialNumber, "77", "+SCMSN 77"),
        SETTING(setEmitterPower, "3", "+EP 3"),
        SETTING(setMagCoercivity, "1", "&C 1"),
        SETTING(setMagVerify, "0", "&SVM 0"),
        SETTING(setMagEncodeType, "2", "&N 2"),
        SETTING(loadMagTrackBuffer, "1 ABC", "&B 1 ABC"),
        SETTING(setMagEreMode, "1", "&ERE 1"),
        SETTING(setMonoSize, "1", "MONOSIZ 1"),
        SETTING(setHalfPanelOffset, "10 20", "HALF 10 20"),
        SETTING(setPrintOptimizationMode, "1", "+SPDMOD 1"),
        ACTION(saveData, "SDATA"),
        ACTION(raisePrinthead, "!M"),
        ACTION(lowerPrinthead, "!D"),
        ACTION(allSensorCal, "!SA"),
        ACTION(colorSensorCal, "!SAP 3"),
        ACTION(printSensorCal, "!SAP 1"),
        ACTION(magSensorCal, "!SAP 5"),
        ACTION(clearOCPMessage, "DMSG"),
        ACTION(loadCard, "MI"),
        ACTION(ejectCard, "ME"),
        ACTION(flipCard, "MF"),
        ACTION(synchCard, "MIB"),
        ACTION(loadContactSmartcard, "MS"),
        ACTION(unloadContactSmartcard, "MS 2"),
        ACTION(loadContactlessSmartcard, "MS 4"),
        ACTION(flushMagRWBuffers, "&R"),
        ACTION(encodeMag, "&E*"),
        ACTION(synchRibbon, "!FR 20"),
        ACTION(resetPrintCount, "!NI"),
        RESET(coldReset, "RESET"),
        RESET(warmReset, "R"),
        CALLER_QUERY(getXOffset, "+OB", "+OB"),
        CALLER_QUERY(getYOffset, "+OY", "+OY"),
        CALLER_QUERY(getEXOffset, "+ECB", "+ECB"),
        CALLER_QUERY(sendCommand, "%SERIE", "%SERIE"),
        CALLER_SETTING(setXOffset, "+OB", "-12", "+OB -12"),
        CALLER_SETTING(setYOffset, "+OYB", "7", "+OYB 7"),
        CALLER_SETTING(setECOffset, "+EC", "0", "+EC 0"),
        CALLER_ACTION(moveCard, "MMM 250 1 0", "MMM 250 1 0"),
        CALLER_ACTION(flushImageBuffer, "$F", "$F"),
        // The status query is written once, unframed.
        Wrapper{"sendE2", [](TyxoBase& b, std::string&, CommandStatus& s, Error& e) { b.sendE2(s, e, false); },
                "", true, false},
    };
    return kWrappers;
}

TEST(TyxoBaseCommands, TheTableCoversTheWholeCatalogue) {
    std::set<std::string> tested;
    // A set keeps one copy of each name, so a row entered twice makes it smaller than the table;
    // the size check below relies on that.
    for (const Wrapper& w : Wrappers()) tested.insert(w.operation);
    std::set<std::string> catalogued;
    for (const CommandEntry& entry : CommandCatalogue::entries()) {
        catalogued.insert(std::string(entry.operation));
        EXPECT_TRUE(tested.count(std::string(entry.operation))) << entry.operation << " has no frame case";
    }
    EXPECT_EQ(tested.size(), Wrappers().size()) << "an operation appears twice in the table";
    // The other direction: a row whose operation the catalogue does not know fails here, so the
    // two lists must hold the same names.
    for (const std::string& name : tested) EXPECT_TRUE(catalogued.count(name)) << name << " is not catalogued";
}

TEST(TyxoBaseCommands, EveryWrapperWritesItsFrameAndTheStatusQuery) {
    for (const Wrapper& w : Wrappers()) {
        SCOPED_TRACE(w.operation);
        // A new link and protocol for each row, so the recorded writes and reads belong to this
        // one call and no scripted answer is left over from the row before.
        FakeDeviceStream link;
        TyxoBase protocol(&link, 1);
        link.answerNextStatusQuery({{"DATA" + ACK}});
        // A marker text: settings, actions and resets must leave it alone, while a query must
        // replace it with the data, without the ACK that ended the answer.
        std::string reply = "previous";
        CommandStatus status;
        status.errorCode = 0xDEAD;
        Error error;
        error.setErrorCode(1);  // every wrapper starts from a clear Error
        w.call(protocol, reply, status, error);

        std::vector<std::string> expected;
        // The frame and the status query go out as two writes in this order. sendE2 has an empty
        // frame, so for it the query is the only write.
        if (!w.frame.empty()) expected.push_back(w.frame);
        expected.push_back(SQ);
        EXPECT_EQ(link.writes, expected);
        EXPECT_EQ(link.reads, w.readsReply ? 1u : 0u);
        EXPECT_EQ(error.getId(), 0) << "expected no error, got " << Says(error.getId());
        EXPECT_EQ(reply, w.returnsReply ? "DATA" : "previous");
    }
}

// The same table over real TCP: the simulated printer receives each frame and answers it.
TEST(TyxoBaseCommands, EveryWrapperReachesTheSimulatedPrinterOverTcp) {
    sim::SimulatorOptions options;
    // Port 0 lets the system pick a free port; the real number is known only after start, which is
    // why the stream asks for simulator.dataPort() further down.
    options.dataPort = 0;
    options.serveWeb = false;
    sim::PrinterSimulator simulator(options);
    std::string failure;
    ASSERT_TRUE(simulator.start(&failure)) << failure;
    TyxoEthernetStream stream;
    stream.addDevice("127.0.0.1");
    stream.setBroadcastAddress("127.0.0.1");
    stream.setTyxoTcpPort(simulator.dataPort());
    stream.setReadTimeout(3);
    stream.setWriteTimeout(3);
    stream.setOpenTimeout(3.0f);
    TyxoBase protocol(&stream, 1);
    for (const Wrapper& w : Wrappers()) {
        SCOPED_TRACE(w.operation);
        // The log is emptied before each call, so the frames found afterwards are this row's
        // alone.
        simulator.printer().clearLog();
        std::string reply;
        CommandStatus status;
        Error error;
        w.call(protocol, reply, status, error);
        // The simulated printer holds no card, so a track read finds nothing on the track.
        const int32_t expected = std::string(w.operation) == "readMagTrack" ? 9105 : 0;
        EXPECT_EQ(error.getId(), expected) << "expected " << Says(expected) << ", got " << Says(error.getId());
        // Nothing answers a reset, so its frame may still be on its way.
        for (int i = 0; i < 200 && simulator.printer().frames().size() < 2 && !w.frame.empty(); ++i) ::Sleep(10);
        // The loop above waits at most 200 times 10 ms, about two seconds, for two logged frames:
        // the command and the status query. It is skipped for sendE2, which sends only the query
        // and would otherwise wait the full time. commandFrames holds the commands without the
        // query.
        std::vector<std::string> received;
        for (const sim::Frame& frame : simulator.printer().commandFrames()) received.push_back(frame.text);
        // The simulator logs a command's text without its framing, so the escape and the carriage
        // return are cut off: ESC !V CR has 4 characters, and substr(1, 2) leaves !V.
        if (w.frame.empty())
            EXPECT_TRUE(received.empty());
        else
            EXPECT_EQ(received, std::vector<std::string>{w.frame.substr(1, w.frame.size() - 2)});
    }
    stream.close();
}

// A NAK reaches the caller's Error from every form, and a query's reply text keeps what
// it held, so a caller parses only after success.
TEST(TyxoBaseCommands, ANakIsTheMappedCodeAndLeavesTheReplyText) {
    for (const Wrapper& w : Wrappers()) {
        // The resets read nothing, so a NAK could not reach them.
        if (!w.readsReply) continue;
        SCOPED_TRACE(w.operation);
        FakeDeviceStream link;
        TyxoBase protocol(&link, 1);
        // A refusal is the NAK byte followed by a number, here 07, which must come out as 7008 in
        // both the Error and the status.
        link.answerNextStatusQuery({{NAK + "07"}});
        std::string reply = "previous";
        CommandStatus status;
        Error error;
        w.call(protocol, reply, status, error);
        EXPECT_EQ(error.getId(), 7008) << "expected " << Says(7008) << ", got " << Says(error.getId());
        EXPECT_EQ(status.errorCode, 7008u);
        EXPECT_EQ(reply, "previous");
    }
}

TEST(TyxoBaseCommands, AnEmptySettingValueSendsTheCommandAlone) {
    FakeDeviceStream link;
    TyxoBase protocol(&link, 1);
    link.answerNextStatusQuery({{ACK}});
    CommandStatus status;
    Error error;
    protocol.setSmartCardOffset("", status, error, false);
    ASSERT_EQ(link.writes.size(), 2u);
    // No space is left behind after +OS; with the value 120 the same method sends +OS 120.
    EXPECT_EQ(link.writes[0], ESC + "+OS\r");
}

// A client's text that contains "ME" anywhere is slow like a card move.
TEST(TyxoBaseCommands, AnOperatorPanelTextWithMeGetsTheSlowTimeout) {
    FakeDeviceStream link;
    TyxoBase protocol(&link, 1);
    // A starting value different from the slow one, so that both the rise to 90000 at the read and
    // the return to 10000 afterwards can be seen. The text matches through the last two letters of
    // WELCOME.
    link.setReadTimeout(10000);
    link.answerNextStatusQuery({{ACK}});
    CommandStatus status;
    Error error;
    protocol.setOCPMessage("18 1 7 WELCOME", status, error, false);
    ASSERT_EQ(link.readTimeoutAtRead.size(), 1u);
    EXPECT_EQ(link.readTimeoutAtRead[0], 90000u);
    EXPECT_EQ(link.getReadTimeout(), 10000u);
}

TEST(TyxoBaseCommands, CloseAfterClosesANetworkConnection) {
    FakeDeviceStream link("ENET");
    TyxoBase protocol(&link, 1);
    link.answerNextStatusQuery({{"1" + ACK}});
    std::string reply;
    CommandStatus status;
    Error error;
    // The final true asks for the connection to be closed after the exchange. The reply must still
    // be complete, so the close has to come after the read.
    protocol.getMagEncoderPresence(reply, status, error, true);
    EXPECT_EQ(error.getId(), 0) << Says(error.getId());
    EXPECT_EQ(reply, "1");
    EXPECT_FALSE(link.isOpen());
}

}  // namespace
}  // namespace tyxo
