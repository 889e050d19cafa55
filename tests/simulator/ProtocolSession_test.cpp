// The simulator's command protocol without any transport: frames in, replies out.
#include "simulator/engine/ProtocolSession.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tyxo::sim {
namespace {

// Feeds command bytes straight into a ProtocolSession and compares the bytes it returns with the
// exact reply. A command frame is ESC, text and CR; its reply is held back until a status query
// arrives, so the tests send a frame, then kQuery, and read both effects from one string. Session
// and test share one SimulatedPrinter: the test sets replies, settings and faults on it, the
// session consults them, and the frames it cuts can be read back from the printer's log. Errors
// also wait for the query, which then brings a NAK with digits in place of data and ACK.
const std::string kAckByte(1, kAck);
// The literal is in two parts because a hex escape takes as many hex digits as follow: written as
// one, the E would become part of the escape.
const std::string kQuery = "\x1b" "E 2\r";

std::string Framed(const std::string& text) { return "\x1b" + text + "\r"; }
// The digits follow the NAK directly, with no ESC before them and no CR after, and keep their
// leading zero: code 7 is expected as "07".
std::string NakBytes(const char* digits) { return std::string(1, kNak) + digits; }

// Keeps the bytes and drops delay, close and reset, so a test about how a connection ends has to
// look at the outputs themselves.
std::string Joined(const std::vector<SessionOutput>& outputs) {
    std::string bytes;
    for (const SessionOutput& output : outputs) bytes += output.bytes;
    return bytes;
}

class ProtocolSessionTest : public ::testing::Test {
protected:
    std::string send(const std::string& bytes) { return Joined(session.feed(bytes.data(), bytes.size())); }
    // One feed call per byte, so the session has to carry a half-received frame over from one call
    // to the next.
    std::string sendByteByByte(const std::string& bytes) {
        std::string out;
        for (char c : bytes) out += Joined(session.feed(&c, 1));
        return out;
    }

    // Must stay declared before session: members are built in this order, and the session is
    // constructed with the printer.
    SimulatedPrinter printer;
    // 7 is the connection number that the log test expects to find in the logged frames.
    ProtocolSession session{printer, 7};
};

// The name becomes part of the test's name, so it must be unique in the table and made of letters,
// digits or underscores.
struct ReplyCase {
    const char* name;
    std::string written;
    std::string expected;
};

class ReplyFormTest : public ProtocolSessionTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyFormTest, AnswersOnlyTheStatusQueryInThePrintersReplyForm) {
    EXPECT_EQ(send(GetParam().written), GetParam().expected);
}

TEST_P(ReplyFormTest, CutsFramesTheSameWhenBytesArriveOneByOne) {
    EXPECT_EQ(sendByteByByte(GetParam().written), GetParam().expected);
}

// Two rows show how state builds up before a query. FOO then V gives NAK 14 alone: the error is
// kept and the valid V after it adds no data. With two queries, "!V 20" gives "1" and ACK, then
// SDATA gives a lone ACK, so the first query has used up its reply. The two reset rows expect
// silence even for the query behind them.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyFormTest,
    ::testing::Values(
        ReplyCase{"QueryGivesDataAndAck", Framed("V") + kQuery, "Tyxo3-32 V02.00.00" + kAckByte},
        ReplyCase{"FixedArgumentQuery", Framed("!V 20") + kQuery, "1" + kAckByte},
        ReplyCase{"ActionGivesLoneAck", Framed("SDATA") + kQuery, kAckByte},
        ReplyCase{"StatusQueryAloneGivesAck", kQuery, kAckByte},
        ReplyCase{"UnknownCommandNaks", Framed("FOO") + kQuery, NakBytes("14")},
        ReplyCase{"EmptyCommandNaks", Framed("") + kQuery, NakBytes("14")},
        ReplyCase{"WordThatOnlyBeginsLikeAResetNaks", Framed("RE") + kQuery, NakBytes("14")},
        ReplyCase{"WarmResetLeavesTheQueryUnanswered", Framed("R") + kQuery, ""},
        ReplyCase{"ColdResetLeavesTheQueryUnanswered", Framed("RESET") + kQuery, ""},
        ReplyCase{"CommandWithoutQueryIsNotAnswered", Framed("V"), ""},
        ReplyCase{"LaterCommandWithoutErrorGivesItsReply", Framed("MI") + Framed("!V 23") + kQuery, "1" + kAckByte},
        ReplyCase{"FirstErrorSinceTheQueryIsReported", Framed("FOO") + Framed("V") + kQuery, NakBytes("14")},
        ReplyCase{"ReplyPerQuery", Framed("!V 20") + kQuery + Framed("SDATA") + kQuery, "1" + kAckByte + kAckByte}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// The same word stores with a parameter and reads back without one, and the value has to last from
// one query to the next.
TEST_F(ProtocolSessionTest, ASettingIsRememberedAndServedToItsQuery) {
    EXPECT_EQ(send(Framed("+OS 12") + kQuery), kAckByte);
    EXPECT_EQ(send(Framed("+OS") + kQuery), "12" + kAckByte);
}

TEST_F(ProtocolSessionTest, NetworkSettingsReplyFollowsThePrintersState) {
    NetworkSettings settings;
    settings.ipAddress = "10.0.0.7";
    settings.subnetMask = "255.255.255.0";
    settings.gateway = "10.0.0.1";
    settings.dhcp = true;
    printer.setNetwork(settings);
    EXPECT_EQ(send(Framed("$WIP") + kQuery), "IP:10.0.0.7 M:255.255.255.0 G:10.0.0.1 DHCP:Enabled" + kAckByte);
}

TEST_F(ProtocolSessionTest, MalformedInputIsLoggedAnsweredWithANakAndServingGoesOn) {
    // Ten characters above the limit, so the frame is too long whether or not ESC and CR count
    // towards it.
    const std::string tooLong = "\x1b" + std::string(ProtocolSession::kMaxTextFrame + 10, 'A') + "\r";
    // The last input starts with a zero byte, so its length of 4 is given; otherwise the string
    // would end before its first character.
    const std::vector<std::string> badInputs = {"hello\r", "\x1bV\x1bV\r", tooLong, std::string("\x00\xff\x06\x15", 4) + "\r"};
    for (const std::string& bad : badInputs) {
        // Without this, a malformed frame left from the previous input would satisfy the check
        // below.
        printer.clearLog();
        EXPECT_EQ(send(bad + kQuery), NakBytes("14")) << "after " << bad.size() << " bad bytes";
        bool logged = false;
        for (const Frame& frame : printer.frames()) logged = logged || frame.kind == Frame::Kind::Malformed;
        EXPECT_TRUE(logged);
        // The NAK went out with its own query, so the next command must get its normal reply.
        EXPECT_EQ(send(Framed("!V 20") + kQuery), "1" + kAckByte);
    }
}

TEST_F(ProtocolSessionTest, LogsEveryFrameWithItsConnection) {
    // Four frames in one feed: command, query, command, query. The log holds the queries too,
    // while commandFrames() leaves them out and gives two.
    send(Framed("!V 20") + kQuery + Framed("+DISP 1 1 5 hello") + kQuery);
    const std::vector<Frame> frames = printer.frames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].kind, Frame::Kind::Command);
    EXPECT_EQ(frames[0].text, "!V 20");
    EXPECT_EQ(frames[1].kind, Frame::Kind::StatusQuery);
    EXPECT_EQ(frames[2].word(), "+DISP");
    // The word ends at the first space; what follows is one parameter with its inner spaces kept.
    EXPECT_EQ(frames[2].parameter(), "1 1 5 hello");
    for (const Frame& frame : frames) EXPECT_EQ(frame.connection, 7u);
    ASSERT_EQ(printer.commandFrames().size(), 2u);
}

TEST_F(ProtocolSessionTest, CannedRepliesOverrideByFullTextThenByWord) {
    printer.setReply("!V 20", CannedReply::data("0"));
    printer.setReply("+DISP", CannedReply::nak(10));
    // A raw reply goes out as given, so the ACK is part of it here, whereas data("0") has its ACK
    // added by the session.
    printer.setReply("?XS", CannedReply::raw(std::string(124, 'x') + kAckByte));
    EXPECT_EQ(send(Framed("!V 20") + kQuery), "0" + kAckByte);
    // The canned "!V 20" matches that full text only, so "!V 22" still gets the built-in answer,
    // while "+DISP" matches whatever its parameters are.
    EXPECT_EQ(send(Framed("!V 22") + kQuery), "1" + kAckByte);
    EXPECT_EQ(send(Framed("+DISP 1 1 2 hi") + kQuery), NakBytes("10"));
    EXPECT_EQ(send(Framed("?XS") + kQuery), std::string(124, 'x') + kAckByte);
    printer.clearReply("!V 20");
    EXPECT_EQ(send(Framed("!V 20") + kQuery), "1" + kAckByte);
}

TEST_F(ProtocolSessionTest, AReplyHandlerSeesTheFrame) {
    std::string seen;
    // The handler refers to a local of this test, so it must not run once the test body has ended,
    // although the printer lives on until the fixture is destroyed.
    printer.setReplyHandler("&L", [&](const Frame& frame) {
        seen = frame.parameter();
        return CannedReply::data("track " + frame.parameter());
    });
    EXPECT_EQ(send(Framed("&L 2") + kQuery), "track 2" + kAckByte);
    EXPECT_EQ(seen, "2");
}

TEST_F(ProtocolSessionTest, AHeldNakAnswersEveryQueryUntilReleased) {
    printer.holdNak(7);
    EXPECT_EQ(send(Framed("V") + kQuery), NakBytes("07"));
    // A query with no command before it would normally get a lone ACK; the held NAK takes its
    // place here too.
    EXPECT_EQ(send(kQuery), NakBytes("07"));
    EXPECT_EQ(send(Framed("R") + kQuery), "") << "a reset stays silent";
    printer.releaseNak();
    EXPECT_EQ(send(Framed("!V 20") + kQuery), "1" + kAckByte);
}

TEST_F(ProtocolSessionTest, NoAnswerTakesAndLogsFramesButSendsNothing) {
    Faults faults;
    faults.noAnswer = true;
    printer.setFaults(Channel::Data, faults);
    EXPECT_EQ(send(Framed("V") + kQuery), "");
    EXPECT_EQ(printer.frames().size(), 2u);
}

TEST_F(ProtocolSessionTest, DroppingAfterReceivedBytesEndsTheConnectionAbruptly) {
    Faults faults;
    // ESC, V and CR are three bytes, so the fourth is the ESC of the query: the drop falls inside
    // the first feed, before a reply is due.
    faults.dropAfterReceivedBytes = 4;
    printer.setFaults(Channel::Data, faults);
    const std::string bytes = Framed("V") + kQuery;
    const std::vector<SessionOutput> outputs = session.feed(bytes.data(), bytes.size());
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_TRUE(outputs[0].close);
    EXPECT_TRUE(outputs[0].reset);
    // After the drop the session has to ignore further input, not start a new frame.
    EXPECT_TRUE(session.feed(bytes.data(), bytes.size()).empty());
}

TEST_F(ProtocolSessionTest, DroppingOnACommandEndsTheConnectionBeforeItIsCarriedOut) {
    Faults faults;
    faults.dropOnCommand = "ME";
    printer.setFaults(Channel::Data, faults);
    ASSERT_EQ(send(Framed("MI") + kQuery), kAckByte);
    const std::string bytes = Framed("ME") + kQuery;
    const std::vector<SessionOutput> outputs = session.feed(bytes.data(), bytes.size());
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_TRUE(outputs[0].reset);
    EXPECT_EQ(printer.commandFrames().back().text, "ME") << "the command is logged";
    EXPECT_EQ(printer.cards().ejectedCount(), 0u) << "but the card stays where it is";
    EXPECT_TRUE(session.feed(bytes.data(), bytes.size()).empty());
}

// Builds ESC, "DC ", the image size as four bytes with the highest first, the image, one check
// byte and CR. A 300-byte image has the size bytes 00 00 01 2C. The receiver has to count bytes by
// that size, as the image may hold the frame's own delimiters.
std::string FirmwareFrame(const std::string& image, char check) {
    const uint32_t n = static_cast<uint32_t>(image.size());
    std::string frame = "\x1b" "DC ";
    frame += static_cast<char>(n >> 24);
    frame += static_cast<char>(n >> 16);
    frame += static_cast<char>(n >> 8);
    frame += static_cast<char>(n);
    return frame + image + check + "\r";
}

TEST_F(ProtocolSessionTest, FirmwareDownloadIsOneRawFrameWhateverBytesItCarries) {
    // ESC and CR inside the image and in the length must not cut the frame.
    const std::string image = std::string("\x1b\r\x01", 3) + std::string(0x0D, 'z');
    char check = 0;
    for (char c : image) check = static_cast<char>(check ^ c);
    EXPECT_EQ(send(FirmwareFrame(image, check)), kAckByte) << "the verdict comes unasked";
    const std::vector<Frame> frames = printer.commandFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].kind, Frame::Kind::Raw);
    EXPECT_EQ(frames[0].text, "DC");
    EXPECT_EQ(frames[0].data, image);
    EXPECT_EQ(send(FirmwareFrame(image, static_cast<char>(check ^ 1))), NakBytes("40"));
    EXPECT_EQ(send(kQuery), kAckByte) << "the refusal is not reported again";
}

TEST_F(ProtocolSessionTest, APrinterSetToRefuseFirmwareRefusesAnIntactImage) {
    PrinterState state = printer.state();
    state.firmwareRefusal = 41;
    printer.setState(state);
    const std::string image = "image";
    char check = 0;
    for (char c : image) check = static_cast<char>(check ^ c);
    EXPECT_EQ(send(FirmwareFrame(image, check)), NakBytes("41"));
    EXPECT_EQ(send(FirmwareFrame(image, static_cast<char>(check ^ 1))), NakBytes("40")) << "damaged is damaged";
}

}  // namespace
}  // namespace tyxo::sim
