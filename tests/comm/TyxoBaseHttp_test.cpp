// Connection handling and HTTP mode of the protocol layer, through the real TCP stream
// against the in-process simulator: data port and HTTP port, close-after, port restore,
// and every way an HTTP reply can fail.
// ctest: RESOURCE_LOCK port80
#include "comm/TyxoBase.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "comm/TyxoEthernetStream.h"
#include "simulator/engine/FullBacklogListener.h"
#include "simulator/engine/PrinterSimulator.h"
#include "tests/support/SimulatorSuite.h"
#include "tests/support/FakeDeviceStream.h"

namespace tyxo {
namespace {

using sim::CannedReply;
using sim::Channel;
using sim::Faults;

const std::string kAckByte(1, '\x06');

std::string GetRequest(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nReferer: http://127.0.0.1\r\nHost: 127.0.0.1\r\nConnection: Keep-Alive\r\n\r\n";
}

struct Outcome {
    std::string reply;
    CommandStatus status;
    Error error;
};

// The status code a failing test expects, in the system's words.
std::string Expected(int32_t code) {
    switch (code) {
        case 0: return "no error";
        case 3008: return "3008 \"Command processing error.\"";
        case 7008: return "7008 \"Door open.\"";
        case 65003: return "65003 \"Device not available.\"";
        case 65004: return "65004 \"Device not responding.\"";
        case 65007: return "65007 \"Insufficient data received from device.\"";
        case 65012: return "65012 \"Buffer overflow.\"";
    }
    return std::to_string(code);
}

class TyxoBaseEthernetTest : public test::SimulatorSuite<TyxoBaseEthernetTest> {
protected:
    void SetUp() override {
        SimulatorSuite::SetUp();
        stream.addDevice("127.0.0.1");
        stream.setBroadcastAddress("127.0.0.1");
        stream.setTyxoTcpPort(simulator->dataPort());
        stream.setReadTimeout(2);
        stream.setWriteTimeout(2);
        stream.setOpenTimeout(2.0f);
        // setHttpPort is static, so the port is shared by every TyxoBase. Setting it before each
        // test undoes a change made by an earlier one, such as the unreachable port in a test
        // below.
        TyxoBase::setHttpPort(simulator->httpPort());
    }

    Outcome command(const std::string& text, bool closeAfter = false) {
        Outcome outcome;
        // The text goes out between the escape byte and the carriage return, with an empty value.
        // The three flags at the end are close-after, HTTP mode and read-all-bytes; a printer
        // command here uses neither of the last two.
        protocol.sendCmdAndReadBuffer("\x1b", text, "", "\r", outcome.reply, outcome.status, outcome.error, closeAfter,
                                      false, false);
        return outcome;
    }
    Outcome http(const std::string& request) {
        Outcome outcome;
        protocol.sendHttpRequest(request, outcome.reply, outcome.status, outcome.error);
        return outcome;
    }
    // A running total, not the number now open, so the tests take it before a step and compare
    // afterwards.
    uint32_t accepted(Channel channel) { return simulator->printer().acceptedConnections(channel); }

    // Must stay above protocol, which is built with a pointer to it: members are constructed in
    // order of declaration and destroyed in reverse, so the stream outlives its user.
    TyxoEthernetStream stream;
    TyxoBase protocol{&stream, 1};
};

TEST_F(TyxoBaseEthernetTest, ACommandConnectsToTheDataPortAndLeavesTheConnectionOpen) {
    const Outcome outcome = command("V");
    EXPECT_TRUE(outcome.error.isClear()) << "expected no error, got " << outcome.error.getId();
    EXPECT_EQ(outcome.reply, "Tyxo3-32 V02.00.00");
    // The length counts the data without the closing ACK: 18 for this text.
    EXPECT_EQ(outcome.status.replyLength, outcome.reply.size());
    EXPECT_TRUE(stream.isOpen());
    EXPECT_EQ(stream.getCurrentTcpPort(), simulator->dataPort());
    const std::vector<sim::Frame> frames = simulator->printer().frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].text, "V");
    EXPECT_EQ(frames[1].kind, sim::Frame::Kind::StatusQuery);
    const uint32_t before = accepted(Channel::Data);
    EXPECT_TRUE(command("!V 20").error.isClear());
    EXPECT_EQ(accepted(Channel::Data), before) << "the open connection is used again";
}

TEST_F(TyxoBaseEthernetTest, CloseAfterLeavesTheConnectionClosedAndTheDataPortUnchanged) {
    EXPECT_TRUE(command("SDATA", true).error.isClear());
    EXPECT_FALSE(stream.isOpen());
    EXPECT_EQ(stream.getCurrentTcpPort(), simulator->dataPort());
    EXPECT_TRUE(simulator->printer().waitForOpenConnections(Channel::Data, 0, 2000));
    const uint32_t before = accepted(Channel::Data);
    const Outcome next = command("!V 20");
    EXPECT_TRUE(next.error.isClear());
    EXPECT_EQ(next.reply, "1");
    EXPECT_EQ(accepted(Channel::Data), before + 1) << "the next command connects again";
}

TEST_F(TyxoBaseEthernetTest, APrinterErrorArrivesMappedOverTcp) {
    simulator->printer().holdNak(7);
    const Outcome outcome = command("MI");
    EXPECT_EQ(outcome.error.getId(), 7008) << "expected " << Expected(7008);
    EXPECT_EQ(outcome.status.errorCode, 7008u);
    EXPECT_EQ(outcome.status.replyLength, 0u);
}

TEST_F(TyxoBaseEthernetTest, AReplySplitOverTransfersIsOneReply) {
    // The literal is split after \x15 because 4 and 0 are hexadecimal digits and would be read as
    // part of the escape.
    simulator->printer().setReply("+OEMNAM", CannedReply::raw("\x15" "40" + kAckByte));
    Faults faults;
    // The first transfer ends after 3 bytes: NAK, 4 and 0, which alone look just like a printer
    // error. The ACK follows 10 ms later and turns the whole into data, so the reader must not
    // judge the reply before looking for more.
    faults.splitSizes = {3};
    faults.splitGapMs = 10;
    simulator->printer().setFaults(Channel::Data, faults);
    const Outcome outcome = command("+OEMNAM");
    EXPECT_TRUE(outcome.error.isClear()) << "NAK 40 with a late ACK is data, not " << Expected(3008);
    EXPECT_EQ(outcome.reply, "\x15" "40");
}

TEST_F(TyxoBaseEthernetTest, ADataPortThatCannotBeReachedGives65003AndKeepsThePort) {
    sim::FullBacklogListener listener;
    ASSERT_TRUE(listener.start());
    stream.setTyxoTcpPort(listener.port());
    stream.setOpenTimeout(0.5f);
    const Outcome outcome = command("V");
    EXPECT_EQ(outcome.error.getId(), 65003) << "expected " << Expected(65003);
    EXPECT_EQ(outcome.error.getType(), Fatal);
    EXPECT_FALSE(stream.isOpen());
    EXPECT_EQ(stream.getCurrentTcpPort(), listener.port());

    std::string address;
    // Starts at 0, and the address starts empty, so the checks below show that open fills in both
    // even when the connect fails.
    uint16_t previous = 0;
    Error error;
    protocol.open(address, previous, error, false);
    EXPECT_EQ(error.getId(), 65003);
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(previous, listener.port());
    EXPECT_EQ(stream.getCurrentTcpPort(), listener.port());
}

TEST_F(TyxoBaseEthernetTest, AnHttpRequestFetchesThePageBodyAndEndsClosedOnTheDataPort) {
    const uint32_t dataBefore = accepted(Channel::Data);
    const Outcome outcome = http(GetRequest("/en/mnt/sysinfo.htm"));
    EXPECT_TRUE(outcome.error.isClear()) << "expected no error, got " << outcome.error.getId();
    EXPECT_NE(outcome.reply.find("<td>MAC Address</td><td>02:54:59:58:33:01</td>"), std::string::npos)
        << outcome.reply;
    EXPECT_EQ(outcome.reply.find("HTTP/1.1"), std::string::npos) << "the header is not handed back";
    EXPECT_EQ(outcome.status.replyLength, outcome.reply.size());
    EXPECT_EQ(outcome.status.errorCode, 0u);
    EXPECT_EQ(outcome.status.alarmCode, 0u);
    EXPECT_FALSE(stream.isOpen());
    EXPECT_EQ(stream.getCurrentTcpPort(), simulator->dataPort());
    EXPECT_EQ(accepted(Channel::Data), dataBefore) << "a closed stream goes straight to the HTTP port";
    const std::vector<sim::WebRequest> requests = simulator->printer().webRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/en/mnt/sysinfo.htm");
    EXPECT_TRUE(simulator->printer().waitForOpenConnections(Channel::Web, 0, 2000));
}

TEST_F(TyxoBaseEthernetTest, AnHttpRequestClosesTheDataConnectionAndTheNextCommandReconnects) {
    ASSERT_TRUE(command("V").error.isClear());
    // Makes sure the simulator has counted the data connection before the page is fetched;
    // otherwise the later wait for 0 could pass without a close having happened.
    ASSERT_TRUE(simulator->printer().waitForOpenConnections(Channel::Data, 1, 2000));
    const Outcome page = http(GetRequest("/en/mnt/"));
    EXPECT_TRUE(page.error.isClear()) << "expected no error, got " << page.error.getId();
    EXPECT_NE(page.reply.find("<td>Firmware Version</td><td>1.10.2</td>"), std::string::npos);
    EXPECT_TRUE(simulator->printer().waitForOpenConnections(Channel::Data, 0, 2000));
    EXPECT_FALSE(stream.isOpen());
    EXPECT_EQ(stream.getCurrentTcpPort(), simulator->dataPort());
    const uint32_t dataBefore = accepted(Channel::Data);
    // Both counts are taken so that the next command shows where it connects: one more on the data
    // port and none on the HTTP port. This checks the restored port by use and not only by its
    // getter.
    const uint32_t webBefore = accepted(Channel::Web);
    const Outcome next = command("!V 20");
    EXPECT_TRUE(next.error.isClear());
    EXPECT_EQ(next.reply, "1");
    EXPECT_EQ(accepted(Channel::Data), dataBefore + 1);
    EXPECT_EQ(accepted(Channel::Web), webBefore);
}

TEST_F(TyxoBaseEthernetTest, AnHttpPortThatCannotBeReachedGives65003AndGivesTheDataPortBack) {
    sim::FullBacklogListener listener;
    ASSERT_TRUE(listener.start());
    // Replaces the simulator's port set by SetUp. The request fails while the stream is switched
    // to this port, and the data port must come back all the same.
    TyxoBase::setHttpPort(listener.port());
    stream.setOpenTimeout(0.5f);
    const Outcome outcome = http(GetRequest("/en/mnt/"));
    EXPECT_EQ(outcome.error.getId(), 65003) << "expected " << Expected(65003);
    EXPECT_EQ(stream.getCurrentTcpPort(), simulator->dataPort());
    EXPECT_FALSE(stream.isOpen());
}

TEST_F(TyxoBaseEthernetTest, TheSettingsFormNeedsTheCredentialAndAWrongOneFails) {
    const std::string body = "CTX0106=DISABLE&CTX0102=10.1.1.9";
    // Builds the same form post for either credential. Content-Length is computed from the body,
    // 32 here, so changing the body needs no other edit.
    const auto request = [&](const std::string& credential) {
        return "POST /en/setup/dserver.htm HTTP/1.1\r\nReferer: http://127.0.0.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: Keep-Alive\r\nAuthorization: Basic " + credential +
               "\r\n\r\n" + body;
    };
    // The refused post comes first, while the address is still the original one, so the check
    // after it can show that nothing changed; the accepted post then sets 10.1.1.9.
    EXPECT_EQ(http(request("d3Jvbmc6d3Jvbmc=")).error.getId(), 3008) << "a 401 is " << Expected(3008);
    EXPECT_EQ(simulator->printer().network().ipAddress, "127.0.0.1");
    EXPECT_TRUE(http(request("bXk7aXE=")).error.isClear());
    EXPECT_EQ(simulator->printer().network().ipAddress, "10.1.1.9");
    // The new address is read back over the data port, so a change made through the web form is
    // seen by printer commands as well.
    EXPECT_EQ(command("$WIP").reply, "IP:10.1.1.9 M:255.0.0.0 G:0.0.0.0 DHCP:Disabled");
}

// One way the network module may answer, and what the request then reports.
struct HttpCase {
    // Becomes part of the test's name, so it must be unique among the rows and hold only
    // characters that GoogleTest accepts there: no spaces or hyphens.
    const char* name;
    std::function<void(sim::SimulatedPrinter&)> arrange;
    int32_t code;  // 0: success
    std::string body;
};

std::string Answer(const std::string& head, const std::string& body) { return head + "\r\n\r\n" + body; }

void Respond(sim::SimulatedPrinter& printer, const std::string& raw, Faults faults = {}) {
    // The answer is given as raw text, so a row can state a length that does not match its body.
    // The faults are set on each call, and the default value replaces any set before.
    printer.setWebResponse("/en/mnt/", raw);
    printer.setFaults(Channel::Web, std::move(faults));
}

// With the header used below, 39 bytes, the whole answer is 96 bytes long. Split at 60, the first
// transfer holds the header and 21 bytes of the body, and 36 are left for the second.
const std::string kBody57(57, 'q');

std::vector<HttpCase> HttpCases() {
    Faults closeAfterShortBody;
    // The header with the two-digit length 10 is 39 bytes and the body 12345 adds 5, which gives
    // 44. A different header or body needs a new number.
    closeAfterShortBody.dropAfterSentBytes = 44;  // the whole answer, then the close
    Faults silent;
    silent.noAnswer = true;
    Faults twoSegments;
    twoSegments.splitSizes = {60};
    twoSegments.splitGapMs = 50;
    // The lambdas copy this and the faults they use, because they run after HttpCases has
    // returned; a captured reference would dangle.
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: ";
    // The rows mark the limits of success. 200 and 202 pass, judged by the status line alone: the
    // ok inside Set-Cookie and the word accepted in another field must not count. A field name in
    // capitals matches, but the space after the colon is required. A length of 4096 fits and 4097
    // is too much; -3 also ends as 65012, while 0 or a missing length gives 65007. A body cut
    // short gives 65007 whether the module closes or falls silent, and no answer at all gives
    // 65004.
    return {
        {"Accepted202", [](auto& p) { Respond(p, Answer("HTTP/1.1 202 Accepted\r\nContent-Length: 5", "hello")); }, 0, "hello"},
        {"CapitalisedField", [](auto& p) { Respond(p, Answer("HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 4", "body")); }, 0, "body"},
        {"BodyOfTheWholeBuffer", [ok](auto& p) { Respond(p, Answer(ok + "4096", std::string(4096, 'b'))); }, 0, std::string(4096, 'b')},
        {"BodyInTwoSegments", [ok, twoSegments](auto& p) { Respond(p, Answer(ok + "57", kBody57), twoSegments); }, 0, kBody57},
        {"UnauthorizedWithOkLettersInItsFields",
         [](auto& p) { Respond(p, Answer("HTTP/1.1 401 Unauthorized\r\nSet-Cookie: lang=en\r\nContent-Length: 6", "denied")); },
         3008, ""},
        {"NotFoundWithAcceptedInAField",
         [](auto& p) { Respond(p, Answer("HTTP/1.1 404 Not Found\r\nX-Note: accepted\r\nContent-Length: 2", "no")); }, 3008, ""},
        {"ErrorPage", [](auto& p) { p.setErrorPages(true); }, 3008, ""},
        {"NoStatusLine", [](auto& p) { Respond(p, Answer("Status: 200 OK\r\nContent-Length: 2", "ok")); }, 3008, ""},
        {"ContentLengthZero", [ok](auto& p) { Respond(p, Answer(ok + "0", "")); }, 65007, ""},
        {"NoContentLength", [](auto& p) { Respond(p, Answer("HTTP/1.1 200 OK\r\nServer: x", "body")); }, 65007, ""},
        {"ContentLengthWithoutTheSpace", [](auto& p) { Respond(p, Answer("HTTP/1.1 200 OK\r\nContent-Length:4", "body")); }, 65007, ""},
        {"ContentLengthAboveTheBuffer", [ok](auto& p) { Respond(p, Answer(ok + "4097", std::string(4097, 'b'))); }, 65012, ""},
        {"NegativeContentLength", [ok](auto& p) { Respond(p, Answer(ok + "-3", "abc")); }, 65012, ""},
        {"HeaderLongerThanTheBuffer",
         [](auto& p) { Respond(p, Answer("HTTP/1.1 200 OK\r\nX-Pad: " + std::string(5000, 'p') + "\r\nContent-Length: 2", "ok")); },
         65012, ""},
        {"ShortBodyThenClose", [ok, closeAfterShortBody](auto& p) { Respond(p, Answer(ok + "10", "12345"), closeAfterShortBody); }, 65007, ""},
        {"ShortBodyThenSilence", [ok](auto& p) { Respond(p, Answer(ok + "10", "12345")); }, 65007, ""},
        {"NoAnswer", [silent](auto& p) { p.setFaults(Channel::Web, silent); }, 65004, ""},
    };
}

class HttpReplyTest : public TyxoBaseEthernetTest, public ::testing::WithParamInterface<HttpCase> {};

TEST_P(HttpReplyTest, IsJudgedByItsStatusLineAndLength) {
    // Shortens the rows in which the module stays silent, since those last until the read timeout.
    stream.setReadTimeout(1);
    GetParam().arrange(simulator->printer());
    const Outcome outcome = http(GetRequest("/en/mnt/"));
    EXPECT_EQ(outcome.error.getId(), GetParam().code)
        << "expected " << Expected(GetParam().code) << ", got " << Expected(outcome.error.getId());
    if (GetParam().code == 0) {
        EXPECT_EQ(outcome.reply, GetParam().body);
        EXPECT_EQ(outcome.status.replyLength, GetParam().body.size());
    } else {
        EXPECT_EQ(outcome.error.getType(), Fatal);
        EXPECT_EQ(outcome.status.replyLength, 0u);
    }
    EXPECT_FALSE(stream.isOpen()) << "every request ends closed";
    EXPECT_EQ(stream.getCurrentTcpPort(), simulator->dataPort()) << "and gives the data port back";
}

INSTANTIATE_TEST_SUITE_P(Replies, HttpReplyTest, ::testing::ValuesIn(HttpCases()),
                         [](const ::testing::TestParamInfo<HttpCase>& info) { return std::string(info.param.name); });

TEST_F(TyxoBaseEthernetTest, WithoutReadAllBytesTheBodyMustComeInItsFirstTransfer) {
    Faults twoSegments;
    twoSegments.splitSizes = {60};
    // The long gap keeps the second part from arriving together with the first. Only 21 of the 57
    // body bytes are there when the reply is judged, hence 65007.
    twoSegments.splitGapMs = 1000;
    Respond(simulator->printer(), Answer("HTTP/1.1 200 OK\r\nContent-Length: 57", kBody57), twoSegments);
    Outcome outcome;
    protocol.sendCmdAndReadBuffer("", GetRequest("/en/mnt/"), "", "", outcome.reply, outcome.status, outcome.error,
                                  true, true, false);
    EXPECT_EQ(outcome.error.getId(), 65007) << "expected " << Expected(65007);
    // Only the faults are cleared; the prepared answer stays and now arrives whole. The same
    // outcome is used again, so this also shows that a call clears the Error left by the one
    // before.
    simulator->printer().setFaults(Channel::Web, Faults{});
    protocol.sendCmdAndReadBuffer("", GetRequest("/en/mnt/"), "", "", outcome.reply, outcome.status, outcome.error,
                                  true, true, false);
    EXPECT_TRUE(outcome.error.isClear());
    EXPECT_EQ(outcome.reply, kBody57);
}

TEST(TyxoBaseUsbTest, TheExchangeNeverOpensAUsbStream) {
    test::FakeDeviceStream usb("USB");
    usb.setOpen(true);
    usb.answerNextStatusQuery({{"1\x06"}});
    TyxoBase protocol(&usb, 1);
    std::string reply;
    CommandStatus status;
    Error error;
    // Close-after is true in this call, yet for a USB stream it must have no effect, as the count
    // of 0 closes shows. The test opened the stream itself, since the exchange will not.
    protocol.sendCmdAndReadBuffer("\x1b", "!V 20", "", "\r", reply, status, error, true, false, false);
    EXPECT_TRUE(error.isClear());
    EXPECT_EQ(reply, "1");
    EXPECT_TRUE(usb.opens.empty());
    EXPECT_TRUE(usb.portsSet.empty());
    EXPECT_EQ(usb.closes, 0u);
}

// The SDK's HTTP port is 80, as the Job object sets it.
TEST(TyxoBaseHttpPort80Test, FetchesAPageFromAModuleOnPort80) {
    sim::SimulatorOptions options;
    options.dataPort = 0;
    // A fixed port, so start fails if another process already holds it; the ASSERT then stops the
    // test before anything connects.
    options.httpPort = 80;
    sim::PrinterSimulator simulator(options);
    std::string error;
    ASSERT_TRUE(simulator.start(&error)) << error;
    TyxoEthernetStream stream;
    stream.addDevice("127.0.0.1");
    stream.setBroadcastAddress("127.0.0.1");
    stream.setTyxoTcpPort(simulator.dataPort());
    stream.setReadTimeout(2);
    stream.setWriteTimeout(2);
    stream.setOpenTimeout(2.0f);
    TyxoBase::setHttpPort(80);
    TyxoBase protocol(&stream, 1);
    std::string reply;
    CommandStatus status;
    Error failure;
    protocol.sendHttpRequest(GetRequest("/en/mnt/sysinfo.htm"), reply, status, failure);
    EXPECT_TRUE(failure.isClear()) << "expected no error, got " << failure.getId();
    EXPECT_NE(reply.find("<td>MAC Address</td>"), std::string::npos);
    EXPECT_EQ(stream.getCurrentTcpPort(), simulator.dataPort());
}

}  // namespace
}  // namespace tyxo
