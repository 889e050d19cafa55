// The in-process simulator over real loopback sockets, with a plain client in front.
#include "simulator/engine/PrinterSimulator.h"
#include "tests/support/SimulatorSuite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/PanelFormat.h"
#include "simulator/engine/FullBacklogListener.h"
#include "tests/support/LoopbackClient.h"

namespace tyxo::sim {
namespace {

using test::LoopbackClient;

// Tests send this after a command because the query brings the closing ACK or NAK. The literal is
// split so that E is not read as part of the hex escape.
const std::string kQuery = "\x1b" "E 2\r";
const std::string kAckByte(1, kAck);
std::string Framed(const std::string& text) { return "\x1b" + text + "\r"; }

SimulatorOptions EphemeralPorts(const std::string& address = "127.0.0.1") {
    SimulatorOptions options;
    options.address = address;
    // Port 0 lets the system pick a free port, so tests do not collide with other programs. The
    // port actually taken has to be read from dataPort() or httpPort() after the start.
    options.dataPort = 0;
    options.httpPort = 0;
    return options;
}

class PrinterSimulatorTest : public test::SimulatorSuite<PrinterSimulatorTest> {
protected:

    // The check is an EXPECT because an ASSERT can only be used in a function that returns void.
    // After a failed connect the test still gets a client, and its next send or receive reports
    // the trouble.
    LoopbackClient connectData() {
        LoopbackClient client;
        EXPECT_TRUE(client.connect("127.0.0.1", simulator->dataPort()));
        return client;
    }

};

TEST_F(PrinterSimulatorTest, AnswersACommandOverTheDataPort) {
    LoopbackClient client = connectData();
    ASSERT_TRUE(client.send(Framed("!V 20") + kQuery));
    // The answer is one byte of data and then the ACK of the query.
    EXPECT_EQ(client.receive(2), "1" + kAckByte);
    // The status query is not recorded as a command frame, so the count is one although two frames
    // were sent.
    ASSERT_EQ(simulator->printer().commandFrames().size(), 1u);
    EXPECT_EQ(simulator->printer().commandFrames()[0].text, "!V 20");
}

TEST_F(PrinterSimulatorTest, ServesTheWebPagesOnItsHttpPort) {
    LoopbackClient client;
    ASSERT_TRUE(client.connect("127.0.0.1", simulator->httpPort()));
    ASSERT_TRUE(client.send("GET /en/mnt/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_EQ(client.receive(15), "HTTP/1.1 200 OK");
}

TEST_F(PrinterSimulatorTest, ADroppedConnectionDeliversItsFirstBytesThenEnds) {
    simulator->printer().setReply("+OEMNAM", CannedReply::data("0123456789abcdefghi"));
    Faults faults;
    // The full answer would be 19 data bytes and an ACK. The connection ends after five of them,
    // so the receive below asks for all 20 and gets "01234".
    faults.dropAfterSentBytes = 5;
    simulator->printer().setFaults(Channel::Data, faults);
    LoopbackClient client = connectData();
    ASSERT_TRUE(client.send(Framed("+OEMNAM") + kQuery));
    EXPECT_EQ(client.receive(20), "01234");
    EXPECT_TRUE(client.peerClosed());
}

TEST_F(PrinterSimulatorTest, ASplitAndDelayedReplyArrivesWhole) {
    simulator->printer().setReply("+OEMNAM", CannedReply::data("0123456789"));
    Faults faults;
    faults.replyDelayMs = 30;
    // The first pieces are "01" and "234", with a pause between pieces. The client has to go on
    // reading until all 11 bytes are there, since a single read may return only one piece.
    faults.splitSizes = {2, 3};
    faults.splitGapMs = 30;
    simulator->printer().setFaults(Channel::Data, faults);
    LoopbackClient client = connectData();
    ASSERT_TRUE(client.send(Framed("+OEMNAM") + kQuery));
    EXPECT_EQ(client.receive(11), "0123456789" + kAckByte);
}

TEST_F(PrinterSimulatorTest, AResetAfterReceivedBytesEndsTheConnection) {
    Faults faults;
    // The command frame alone is 7 bytes, so the connection is cut before the command is complete.
    faults.dropAfterReceivedBytes = 3;
    simulator->printer().setFaults(Channel::Data, faults);
    LoopbackClient client = connectData();
    ASSERT_TRUE(client.send(Framed("!V 20") + kQuery));
    EXPECT_TRUE(client.peerClosed());
}

TEST_F(PrinterSimulatorTest, GarbageOnOneConnectionDoesNotStopTheOthers) {
    {
        LoopbackClient noisy = connectData();
        std::string garbage;
        // The bytes are the same on each run, and the odd multiplier makes every 256 in a row
        // contain each byte value once, ESC and CR included.
        for (int i = 0; i < 70000; ++i) garbage += static_cast<char>((i * 7919) & 0xFF);
        ASSERT_TRUE(noisy.send(garbage));
    }
    LoopbackClient client = connectData();
    ASSERT_TRUE(client.send(kQuery + Framed("!V 20") + kQuery));
    // The first query answers whatever the garbage left; the second the command.
    const std::string answers = client.receive(64, 1000);
    // One byte at least for the first query and two for the command; this also shows that both
    // were answered.
    EXPECT_GE(answers.size(), 3u);
    EXPECT_EQ(answers.substr(answers.size() - 2), "1" + kAckByte);
}

TEST_F(PrinterSimulatorTest, EachConnectionStartsAFreshSessionOnAServingThreadTakenAgain) {
    // Connections one after another are served by the thread the last one left; a frame
    // the last one cut short must not carry over.
    for (int round = 0; round < 3; ++round) {
        {
            LoopbackClient cut = connectData();
            // The header announces a full panel, but the connection closes after 70000 bytes of
            // it. If that state survived, the next client's command would be swallowed as panel
            // data.
            ASSERT_TRUE(cut.send("\x1bGS 0 32 0 0 1024 640 " + std::string(70000, '\x40')));
        }
        // Waiting until no connection is open lets the serving thread finish with the last client,
        // so that the next one can be given to it.
        ASSERT_TRUE(simulator->printer().waitForOpenConnections(Channel::Data, 0, 2000));
        LoopbackClient client = connectData();
        ASSERT_TRUE(client.send(Framed("!V 20") + kQuery));
        EXPECT_EQ(client.receive(2), "1" + kAckByte) << "round " << round;
    }
    // Several at once each have a thread.
    std::vector<LoopbackClient> clients(4);
    // All four connect before any of them sends, and all send before any is read, so the
    // connections are open together and one thread serving them in turn would not do.
    for (LoopbackClient& client : clients) ASSERT_TRUE(client.connect("127.0.0.1", simulator->dataPort()));
    for (LoopbackClient& client : clients) ASSERT_TRUE(client.send(Framed("!V 20") + kQuery));
    for (LoopbackClient& client : clients) EXPECT_EQ(client.receive(2), "1" + kAckByte);
}

TEST_F(PrinterSimulatorTest, APanelWrittenInSmallPiecesIsTakenWhole) {
    LoopbackClient client = connectData();
    ASSERT_TRUE(client.send(Framed("MI") + kQuery));
    ASSERT_EQ(client.receive(1), kAckByte);
    // The query is part of the frame's byte stream, so the single ACK below comes only after the
    // last piece has been taken.
    const std::string frame = "\x1bGS 0 32 0 0 1024 640 " + std::string(panel::kPanelBytes, '\x40') + "\r" + kQuery;
    for (size_t at = 0; at < frame.size(); at += 4096) ASSERT_TRUE(client.send(frame.substr(at, 4096)));
    EXPECT_EQ(client.receive(1, 5000), kAckByte);
    ASSERT_TRUE(client.send(Framed("IS 0") + kQuery));
    EXPECT_EQ(client.receive(1), kAckByte) << "the panel arrived whole, so it prints";
}

TEST_F(PrinterSimulatorTest, CountsItsConnectionsPerChannel) {
    // The count of accepted connections only grows, so the test compares with the value it found
    // and does not assume zero.
    const uint32_t before = simulator->printer().acceptedConnections(Channel::Data);
    {
        LoopbackClient first = connectData();
        LoopbackClient second = connectData();
        // A client's connect can succeed before the server has accepted it, so the test waits for
        // both to be open before it reads the count.
        EXPECT_TRUE(simulator->printer().waitForOpenConnections(Channel::Data, 2, 2000));
        EXPECT_EQ(simulator->printer().acceptedConnections(Channel::Data), before + 2);
    }
    EXPECT_TRUE(simulator->printer().waitForOpenConnections(Channel::Data, 0, 2000));
}

TEST(PrinterSimulatorPorts, ATakenPortIsReportedAndAPrinterOnAnotherLoopbackAddressServes) {
    PrinterSimulator first(EphemeralPorts());
    std::string error;
    ASSERT_TRUE(first.start(&error)) << error;
    SimulatorOptions same = EphemeralPorts();
    // The first simulator is still running and holds this port, so the second one has to fail at
    // binding.
    same.dataPort = first.dataPort();
    PrinterSimulator clash(same);
    EXPECT_FALSE(clash.start(&error));
    EXPECT_NE(error.find("cannot bind"), std::string::npos) << error;

    SimulatorOptions other = EphemeralPorts("127.0.0.2");
    // The index ends up in the serial number, TX3000002, which shows that the answer comes from
    // this printer and not from the first.
    other.index = 2;
    PrinterSimulator second(other);
    ASSERT_TRUE(second.start(&error)) << error;
    LoopbackClient client;
    ASSERT_TRUE(client.connect("127.0.0.2", second.dataPort()));
    ASSERT_TRUE(client.send(Framed("%SERIE") + kQuery));
    EXPECT_EQ(client.receive(10), "TX3000002" + kAckByte);
}

TEST(PrinterSimulatorPorts, StopsWhileAClientHoldsAStalledConnection) {
    PrinterSimulator simulator(EphemeralPorts());
    ASSERT_TRUE(simulator.start());
    Faults faults;
    // With reading stalled the command is never answered, so the short receive below comes back
    // empty while the connection stays open.
    faults.stallReading = true;
    simulator.printer().setFaults(Channel::Data, faults);
    LoopbackClient client;
    ASSERT_TRUE(client.connect("127.0.0.1", simulator.dataPort()));
    ASSERT_TRUE(client.send(Framed("V") + kQuery));
    EXPECT_EQ(client.receive(1, 200), "");
    // The stop has to end the stalled connection itself, because the client keeps its side open
    // and sends nothing more.
    simulator.stop();
    EXPECT_TRUE(client.peerClosed());
}

TEST(FullBacklogListenerTest, AConnectToItNeitherCompletesNorIsRefused) {
    FullBacklogListener listener;
    std::string error;
    ASSERT_TRUE(listener.start(&error)) << error;
    LoopbackClient client;
    // The client's own limit of 500 ms ends the attempt; the listener gives neither an acceptance
    // nor a refusal.
    EXPECT_EQ(client.tryConnect("127.0.0.1", listener.port(), 500), LoopbackClient::ConnectResult::TimedOut);
    // Unlike a closed port, which refuses at once.
    const uint16_t port = listener.port();
    listener.stop();
    // The port number is the same as before, so the different result comes from the listener being
    // gone.
    EXPECT_EQ(client.tryConnect("127.0.0.1", port, 2000), LoopbackClient::ConnectResult::Refused);
}

}  // namespace
}  // namespace tyxo::sim
