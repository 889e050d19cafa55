// The TCP printer transport against the in-process simulator over real loopback sockets.
#include "comm/EthernetPrinter.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "simulator/engine/FullBacklogListener.h"
#include "simulator/engine/PrinterSimulator.h"
#include "tests/support/SimulatorSuite.h"
#include "simulator/engine/SocketSupport.h"

namespace tyxo {
namespace {

using sim::CannedReply;
using sim::Channel;
using sim::Faults;

// The device leaves these codes as the thread's last error, so a test must fetch them with
// GetLastError right after the call. Socket failures appear there as plain WSA codes instead.
constexpr DWORD kNotResponding = 65004;     // "Device not responding."
constexpr DWORD kInsufficientData = 65007;  // "Insufficient data received from device."
constexpr DWORD kBufferOverflow = 65012;    // "Buffer overflow."

// The literal is in two parts because a hex escape takes in every hex digit that follows it:
// written as one, the E would become part of the escape. Tests append this query to a framed
// command, and the simulator's data reply then ends in an ACK.
const std::string kQuery = "\x1b" "E 2\r";
const std::string kAckByte(1, '\x06');
std::string Framed(const std::string& text) { return "\x1b" + text + "\r"; }

// The braces zero the whole record, so the address is the one field that carries a value.
EthernetPrinterRecord RecordFor(const std::string& address) {
    EthernetPrinterRecord record{};
    CopyRecordText(record.address, address);
    return record;
}

// A loopback port that nothing listens on (bound once, then closed).
uint16_t ClosedPort() {
    uint16_t port = 0;
    std::string error;
    // The returned socket is a temporary that closes at the end of this statement. What remains is
    // the port number the system picked for the requested port 0.
    sim::SocketSupport::listenOn("127.0.0.1", 0, 1, port, error);
    return port;
}

// Each test gets its own unopened printer, pointed at the simulator's data port. The usual path is
// to script the simulator's reply or faults, call openAndSend, then readBack, and check result and
// lastError.
class EthernetPrinterTest : public test::SimulatorSuite<EthernetPrinterTest> {
public:
    static sim::SimulatorOptions SimulatorSetup() { return EphemeralPorts(false); }

protected:
    void SetUp() override {
        // The base set-up has to come first, since configure takes the port from the running
        // simulator.
        SimulatorSuite::SetUp();
        configure(printer);
    }
    // Also used for the extra devices that tests build themselves. It sets the simulator's port,
    // so a test that wants another port must call setDataPort after it. The time-outs are in
    // seconds.
    void configure(EthernetPrinter& device) {
        device.setDataPort(simulator->dataPort());
        device.setConnectTimeout(2.0f);
        device.setReadTimeout(2);
        device.setWriteTimeout(2);
    }
    // The ASSERT macros need a void function, and a failed one leaves only this helper: the
    // calling test carries on with its own reads.
    void openAndSend(EthernetPrinter& device, const std::string& bytes) {
        ASSERT_TRUE(device.open(RecordFor("127.0.0.1")));
        uint32_t written = 0;
        ASSERT_TRUE(device.write(bytes.data(), static_cast<uint32_t>(bytes.size()), written));
        ASSERT_EQ(written, bytes.size());
    }
    // Reads with the given modes; gives the bytes and leaves result and lastError.
    std::string readBack(uint32_t length, bool header, bool exact) {
        // Sixteen marker bytes lie behind the part the read may fill. One changed marker shows
        // that the read went past its length, even when the count it reports looks right.
        std::vector<char> buffer(length + 16, '#');
        uint32_t got = 0;
        result = printer.read(buffer.data(), length, got, header, exact);
        // Taken before the checks below, because any system call they make may replace the
        // thread's last error.
        lastError = ::GetLastError();
        EXPECT_TRUE(std::all_of(buffer.begin() + length, buffer.end(), [](char c) { return c == '#'; }))
            << "the read wrote past the " << length << " bytes it was given";
        // The bytes are returned for a failed read too, which lets tests check how much of a
        // partial reply was stored.
        return std::string(buffer.data(), got);
    }

    EthernetPrinter printer;
    // Both belong to the latest readBack. A successful read gives no meaning to lastError, so it
    // counts only where a failure is expected.
    bool result = false;
    DWORD lastError = 0;
};

TEST_F(EthernetPrinterTest, OpensAndClosesAConnectionKeepingTheConnectedFlag) {
    ASSERT_TRUE(printer.open(RecordFor("127.0.0.1")));
    EXPECT_TRUE(printer.isOpen());
    EXPECT_EQ(printer.getConnectedFlag(), 1u);
    // The simulator sees connects and closes on its own side of the link, some time after the
    // device's call returns, hence a wait of up to two seconds and not a direct check.
    EXPECT_TRUE(simulator->printer().waitForOpenConnections(Channel::Data, 1, 2000));
    printer.close();
    EXPECT_FALSE(printer.isOpen());
    EXPECT_EQ(printer.getConnectedFlag(), 1u) << "the flag stays 1 across per-job closes";
    EXPECT_TRUE(simulator->printer().waitForOpenConnections(Channel::Data, 0, 2000));
}

// Exposes the connected socket so that a test can read its options.
class SocketOptions : public EthernetPrinter {
public:
    int option(int level, int name) const {
        int value = -1;
        int size = sizeof value;
        // The -2 of a failed query cannot be mistaken for the 1 that the address reuse check
        // expects.
        if (::getsockopt(nativeSocket(), level, name, reinterpret_cast<char*>(&value), &size) != 0) return -2;
        return value;
    }
};

// SO_REUSEADDR has the value 4 on Windows, and the same number names a different option at the
// IPv6 level. The test therefore needs a connection of each family, and starts a second simulator
// on ::1 beside the suite's IPv4 one.
TEST_F(EthernetPrinterTest, AddressReuseIsASocketLevelOptionForBothFamilies) {
    sim::SimulatorOptions options;
    options.address = "::1";
    options.dataPort = 0;
    options.serveWeb = false;
    sim::PrinterSimulator ipv6(options);
    std::string error;
    ASSERT_TRUE(ipv6.start(&error)) << error;
    for (const auto& [address, port] : {std::pair<std::string, uint16_t>{"127.0.0.1", simulator->dataPort()},
                                        std::pair<std::string, uint16_t>{"::1", ipv6.dataPort()}}) {
        SocketOptions device;
        configure(device);
        // Must follow configure, which has just set the IPv4 simulator's port.
        device.setDataPort(port);
        ASSERT_TRUE(device.open(RecordFor(address))) << address;
        EXPECT_EQ(device.option(SOL_SOCKET, SO_REUSEADDR), 1) << address;
        if (address == "::1") {
            // Option 4 at the IPv6 level is the unicast hop limit; 1 would stop at the first router.
            EXPECT_NE(device.option(IPPROTO_IPV6, IPV6_UNICAST_HOPS), 1);
        }
        // A full round trip shows that the connection also carries data: twelve bytes go out, and
        // the printer answers with "1" and the ACK.
        uint32_t written = 0;
        const std::string bytes = Framed("!V 20") + kQuery;
        ASSERT_TRUE(device.write(bytes.data(), static_cast<uint32_t>(bytes.size()), written));
        char reply[8];
        uint32_t got = 0;
        ASSERT_TRUE(device.read(reply, sizeof reply, got, false, false)) << address;
        EXPECT_EQ(std::string(reply, got), "1" + kAckByte) << address;
    }
}

TEST_F(EthernetPrinterTest, AConnectThatIsNeverAcceptedFailsAtTheConnectTimeOut) {
    sim::FullBacklogListener listener;
    std::string error;
    ASSERT_TRUE(listener.start(&error)) << error;
    printer.setDataPort(listener.port());
    // The connect time-out takes fractions of a second, unlike the whole seconds given for reads
    // and writes.
    printer.setConnectTimeout(1.25f);
    EXPECT_FALSE(printer.open(RecordFor("127.0.0.1")));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(WSAETIMEDOUT));
    EXPECT_FALSE(printer.isOpen());
    // The flag is still 0 because no connect has succeeded on this device; after a first success
    // it would stay 1 even when closed.
    EXPECT_EQ(printer.getConnectedFlag(), 0u);
}

TEST_F(EthernetPrinterTest, ARefusedConnectFails) {
    // Windows, and Wine 8 here, do not report the refusal to a wait that leaves out the
    // exception set, so the open fails when the connect time-out has run out.
    printer.setDataPort(ClosedPort());
    printer.setConnectTimeout(0.5f);
    EXPECT_FALSE(printer.open(RecordFor("127.0.0.1")));
    EXPECT_FALSE(printer.isOpen());
    EXPECT_EQ(printer.getConnectedFlag(), 0u);
}

// Some Wine versions report a refused connect as ready: this device's wait does the same
// by watching the exception set, where the refusal always shows.
class RefusalShowsReady : public EthernetPrinter {
protected:
    // The result counts the ready sockets over both sets, so a refused connect gives 1 just as an
    // accepted one may, and 0 means the time ran out. Winsock ignores the first argument of
    // select. The time is passed by value, so the caller's copy stays as it is.
    int waitForConnect(SOCKET socket, timeval wait) override {
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(socket, &writable);
        FD_SET(socket, &failed);
        return ::select(0, nullptr, &writable, &failed, &wait);
    }
};

// A positive wait is not proof of a connection. With this device the refusal also ends the wait as
// ready, and open must still return false, with the refusal's own code and not a time-out.
TEST_F(EthernetPrinterTest, AConnectIsNotMadeWhileTheSocketHoldsAnError) {
    RefusalShowsReady device;
    configure(device);
    device.setDataPort(ClosedPort());
    EXPECT_FALSE(device.open(RecordFor("127.0.0.1")));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(WSAECONNREFUSED));
    EXPECT_FALSE(device.isOpen());
    EXPECT_EQ(device.getConnectedFlag(), 0u);
    // The same wait still lets a real connection through.
    device.setDataPort(simulator->dataPort());
    // The same object is used again, so the failed open must have left nothing behind that blocks
    // a new one.
    EXPECT_TRUE(device.open(RecordFor("127.0.0.1")));
}

TEST_F(EthernetPrinterTest, NameResolutionGivesNothingForATextThatDoesNotResolve) {
    // Numeric resolution only, so that the test sends no name query off the machine.
    addrinfo numericOnly{};
    // With this flag getaddrinfo accepts only address literals, so the host name is turned down
    // without a lookup.
    numericOnly.ai_flags = AI_NUMERICHOST;
    numericOnly.ai_socktype = SOCK_STREAM;
    EXPECT_FALSE(printer.getAddressInfo("printer.example", "9100", &numericOnly));
    AddrInfoList loopback = printer.getAddressInfo("127.0.0.1", "9100", &numericOnly);
    // An ASSERT, since the next line reads through the list.
    ASSERT_TRUE(loopback);
    EXPECT_EQ(loopback->ai_family, AF_INET);
}

// The read asks for 100 bytes and returns with four, the three of the reply and the ACK, without
// waiting for the buffer to fill.
TEST_F(EthernetPrinterTest, ANormalReadReturnsWithTheFirstBytesThatArrive) {
    simulator->printer().setReply("+OEMNAM", CannedReply::data("abc"));
    openAndSend(printer, Framed("+OEMNAM") + kQuery);
    EXPECT_EQ(readBack(100, false, false), "abc" + kAckByte);
    EXPECT_TRUE(result);
}

TEST_F(EthernetPrinterTest, ANormalReadTakesOnlyTheFirstTransferOfASplitReply) {
    simulator->printer().setReply("+OEMNAM", CannedReply::data("abcdef"));
    Faults faults;
    // The first transfer carries two bytes and the second the remaining five, 500 ms later. The
    // gap keeps the pieces apart for the first read, yet lies well inside the two-second read
    // time-out of the second.
    faults.splitSizes = {2};
    faults.splitGapMs = 500;
    simulator->printer().setFaults(Channel::Data, faults);
    openAndSend(printer, Framed("+OEMNAM") + kQuery);
    EXPECT_EQ(readBack(100, false, false), "ab");
    EXPECT_EQ(readBack(100, false, false), "cdef" + kAckByte);
}

// The reply is 51 bytes with its ACK. The three reads take 10, 20 and 20 of them, one per mode,
// and in each the marker check in readBack shows whether the limit held. The header read ends in
// an overflow because its 20 bytes hold no empty line.
TEST_F(EthernetPrinterTest, AReadNeverStoresMoreThanItWasGiven) {
    simulator->printer().setReply("+OEMNAM", CannedReply::data(std::string(50, 'x')));
    openAndSend(printer, Framed("+OEMNAM") + kQuery);
    EXPECT_EQ(readBack(10, false, false), std::string(10, 'x'));
    EXPECT_EQ(readBack(20, true, false), std::string(20, 'x')) << "header mode";
    EXPECT_EQ(lastError, kBufferOverflow);
    EXPECT_EQ(readBack(20, false, true), std::string(20, 'x')) << "exact mode";
}

TEST_F(EthernetPrinterTest, AHeaderReadStopsRightAfterTheEmptyLine) {
    // A raw reply is sent as it stands, without the ACK that follows a data reply, which is why
    // the second read below gives exactly "BODY". The header part is 25 bytes long and includes
    // the empty line itself.
    simulator->printer().setReply("+OEMNAM", CannedReply::raw("HTTP/1.1 200 OK\r\nA: b\r\n\r\nBODY"));
    openAndSend(printer, Framed("+OEMNAM") + kQuery);
    EXPECT_EQ(readBack(4096, true, false), "HTTP/1.1 200 OK\r\nA: b\r\n\r\n");
    EXPECT_TRUE(result);
    EXPECT_EQ(readBack(4096, false, false), "BODY") << "the bytes behind the header stay for the next read";
}

TEST_F(EthernetPrinterTest, AHeaderThatDoesNotEndWithinTheBufferIsRefused) {
    simulator->printer().setReply("+OEMNAM", CannedReply::raw(std::string(64, 'h')));
    openAndSend(printer, Framed("+OEMNAM") + kQuery);
    // The 32 bytes are stored and counted although the read fails.
    EXPECT_EQ(readBack(32, true, false).size(), 32u);
    EXPECT_FALSE(result);
    EXPECT_EQ(lastError, kBufferOverflow) << "expected 65012 \"Buffer overflow.\"";
}

TEST_F(EthernetPrinterTest, AnExactReadGathersEveryTransfer) {
    simulator->printer().setReply("+OEMNAM", CannedReply::raw(std::string(20, 'e')));
    Faults faults;
    // Three pieces of five leave a fourth with the last five bytes, so the reply arrives in four
    // transfers. A normal read would return after the first.
    faults.splitSizes = {5, 5, 5};
    faults.splitGapMs = 50;
    simulator->printer().setFaults(Channel::Data, faults);
    openAndSend(printer, Framed("+OEMNAM") + kQuery);
    EXPECT_EQ(readBack(20, false, true), std::string(20, 'e'));
    EXPECT_TRUE(result);
}

// Ten of the twenty bytes arrive and the rest never does. The read gives up at the time-out but
// still reports the ten, and its code differs from the one for a read that got nothing.
TEST_F(EthernetPrinterTest, AnExactReadThatGetsPartOfItsBytesFailsWithInsufficientData) {
    printer.setReadTimeout(1);
    simulator->printer().setReply("+OEMNAM", CannedReply::raw(std::string(10, 'p')));
    openAndSend(printer, Framed("+OEMNAM") + kQuery);
    EXPECT_EQ(readBack(20, false, true), std::string(10, 'p'));
    EXPECT_FALSE(result);
    EXPECT_EQ(lastError, kInsufficientData) << "expected 65007 \"Insufficient data received from device.\"";
}

TEST_F(EthernetPrinterTest, AReadThatGetsNothingFailsWithNotResponding) {
    printer.setReadTimeout(1);
    Faults faults;
    faults.noAnswer = true;
    simulator->printer().setFaults(Channel::Data, faults);
    openAndSend(printer, Framed("V") + kQuery);
    // With no byte received, exact mode must give the same code as normal mode and not the one for
    // insufficient data. Each pass waits out the one-second time-out.
    for (bool exact : {false, true}) {
        EXPECT_EQ(readBack(20, false, exact), "");
        EXPECT_FALSE(result);
        EXPECT_EQ(lastError, kNotResponding) << "expected 65004 \"Device not responding.\", exact mode " << exact;
    }
}

TEST_F(EthernetPrinterTest, APeerThatClosesAfterFiveBytesGivesThoseFive) {
    simulator->printer().setReply("+OEMNAM", CannedReply::data("0123456789"));
    Faults faults;
    // The reply has ten digits and an ACK, but the connection ends after the fifth byte. Bytes
    // received before the close still count as a good read; the next read, which finds only the
    // end of the connection, fails as if nothing had answered.
    faults.dropAfterSentBytes = 5;
    simulator->printer().setFaults(Channel::Data, faults);
    openAndSend(printer, Framed("+OEMNAM") + kQuery);
    EXPECT_EQ(readBack(100, false, false), "01234");
    EXPECT_TRUE(result);
    EXPECT_EQ(readBack(100, false, false), "");
    EXPECT_FALSE(result);
    EXPECT_EQ(lastError, kNotResponding);
}

TEST_F(EthernetPrinterTest, TransfersOnAClosedDeviceFailWithNotResponding) {
    char buffer[8];
    // Starts at 7 so that the check after the write shows the count being set to 0 on failure.
    uint32_t count = 7;
    EXPECT_FALSE(printer.write("x", 1, count));
    EXPECT_EQ(::GetLastError(), kNotResponding);
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(printer.read(buffer, sizeof buffer, count, false, false));
    EXPECT_EQ(::GetLastError(), kNotResponding);
    EXPECT_EQ(printer.discardPending(), 0u);
}

TEST_F(EthernetPrinterTest, AMillisecondReadWaitsOnlyAsLongAsItIsTold) {
    openAndSend(printer, Framed("!V 20") + kQuery);
    char buffer[16];
    uint32_t got = 0;
    // This limit is in milliseconds and independent of the read time-out in seconds. The second
    // call finds nothing within 30 ms and sets the count from 2 back to 0.
    ASSERT_TRUE(printer.readWithin(buffer, sizeof buffer, got, 2000));
    EXPECT_EQ(std::string(buffer, got), "1" + kAckByte);
    EXPECT_FALSE(printer.readWithin(buffer, sizeof buffer, got, 30));
    EXPECT_EQ(::GetLastError(), kNotResponding);
    EXPECT_EQ(got, 0u);
}

TEST_F(EthernetPrinterTest, DiscardDropsOnlyTheBytesAlreadyWaiting) {
    // Each of the two commands is answered with "1" and an ACK, which makes the four bytes to be
    // dropped.
    openAndSend(printer, Framed("!V 20") + kQuery + Framed("!V 22") + kQuery);
    uint32_t dropped = 0;
    // Bounded wait for both replies (four bytes) to arrive.
    for (int pass = 0; pass < 100 && dropped < 4; ++pass) {
        dropped += printer.discardPending();
        // At most 100 passes of 20 ms, about two seconds. The sleep is left out once all four
        // bytes are in.
        if (dropped < 4) ::Sleep(20);
    }
    EXPECT_EQ(dropped, 4u);
    char buffer[16];
    uint32_t got = 0;
    EXPECT_FALSE(printer.readWithin(buffer, sizeof buffer, got, 50));
    uint32_t written = 0;
    // A reply that arrives after the discard must reach the next read whole.
    const std::string next = Framed("!V 23") + kQuery;
    ASSERT_TRUE(printer.write(next.data(), static_cast<uint32_t>(next.size()), written));
    EXPECT_EQ(readBack(16, false, false), "1" + kAckByte);
}

TEST_F(EthernetPrinterTest, AWriteHandsOverTheWholeBuffer) {
    std::string frames;
    // Each frame is 19 bytes, so these come to 38000. The last command's answer is read before the
    // frames are counted, which gives the printer time to take in the earlier ones.
    for (int i = 0; i < 2000; ++i) frames += Framed("+DISP 1 1 5 hello");
    openAndSend(printer, frames + Framed("!V 20") + kQuery);
    EXPECT_EQ(readBack(16, false, false), "1" + kAckByte);
    EXPECT_EQ(simulator->printer().commandFrames().size(), 2001u);
}

// A socket that takes at most a few bytes per send (seven unless told), as a busy link may.
class ShortSends : public EthernetPrinter {
public:
    explicit ShortSends(uint32_t most = 7) : mMost(most) {}
    int sends = 0;

protected:
    // The real send gets a shorter length and reports in sent what it took, so the caller sees a
    // partial send and has to go on from there. Each call is counted, which gives the test the
    // number of pieces.
    bool sendOnce(const char* buffer, uint32_t length, uint32_t& sent, uint32_t waitMilliseconds) override {
        ++sends;
        return EthernetPrinter::sendOnce(buffer, std::min<uint32_t>(length, mMost), sent, waitMilliseconds);
    }

private:
    uint32_t mMost;
};

TEST_F(EthernetPrinterTest, AShortSendIsFollowedByTheRest) {
    ShortSends device;
    configure(device);
    const std::string bytes = Framed("+DISP 1 1 11 hello world") + Framed("!V 20") + kQuery;
    openAndSend(device, bytes);
    // Adding six rounds the division up. The 38 bytes here need six sends: five of seven bytes and
    // one of three.
    EXPECT_EQ(device.sends, static_cast<int>((bytes.size() + 6) / 7));
    char buffer[16];
    uint32_t got = 0;
    ASSERT_TRUE(device.read(buffer, sizeof buffer, got, false, false));
    EXPECT_EQ(std::string(buffer, got), "1" + kAckByte);
    const std::vector<sim::Frame> frames = simulator->printer().commandFrames();
    // Two whole frames show that the pieces arrived in order with none lost or repeated. The
    // status query is not among the command frames.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].text, "+DISP 1 1 11 hello world");
}

TEST_F(EthernetPrinterTest, AWriteThePrinterDoesNotTakeFailsAtTheWriteTimeOut) {
    Faults faults;
    // Set before the connection is opened, so the printer takes nothing at all. The 64 MiB then
    // fill the buffers of both ends, and the write has to wait for room that never comes.
    faults.stallReading = true;
    simulator->printer().setFaults(Channel::Data, faults);
    printer.setWriteTimeout(1);
    ASSERT_TRUE(printer.open(RecordFor("127.0.0.1")));
    const std::string bulk(64u * 1024u * 1024u, 'b');
    uint32_t written = 0;
    EXPECT_FALSE(printer.write(bulk.data(), static_cast<uint32_t>(bulk.size()), written));
    EXPECT_EQ(::GetLastError(), kNotResponding) << "expected 65004 \"Device not responding.\"";
    EXPECT_LT(written, bulk.size());
}

// A printer that takes bytes off the link at a set rate: `bytes` every `periodMs`, whatever
// the socket buffers hold, so that a write's outcome rests on the rate alone.
class RateReadingPeer {
public:
    RateReadingPeer(size_t bytes, uint32_t periodMs) : mBytes(bytes), mPeriodMs(periodMs) {
        std::string error;
        mListener = sim::SocketSupport::listenOn("127.0.0.1", 0, 1, mPort, error);
        // Started last, because the thread uses the listener at once and the other members from
        // then on.
        mThread = std::thread([this] { drain(); });
    }
    ~RateReadingPeer() {
        // The stop must be set before the join, since the loops in drain watch it. A std::thread
        // that is destroyed without being joined ends the process.
        mStop.store(true);
        mThread.join();
    }
    uint16_t port() const { return mPort; }
    size_t received() const { return mReceived.load(); }

private:
    void drain() {
        UniqueSocket peer;
        while (!mStop.load() && !peer) {
            // Waiting in steps of 20 ms keeps the thread from blocking in accept, so it can end
            // even when no client connects.
            if (sim::SocketSupport::waitReadable(mListener.get(), 20)) peer.reset(::accept(mListener.get(), nullptr, nullptr));
        }
        std::vector<char> buffer(mBytes);
        while (sim::SocketSupport::pause(mPeriodMs, mStop)) {
            // One period's bytes, taken in as many receives as the link hands them over in.
            size_t taken = 0;
            while (taken < mBytes && !mStop.load()) {
                if (!sim::SocketSupport::waitReadable(peer.get(), 20)) break;
                // The bytes are counted and thrown away, so each receive may write to the start of
                // the buffer. The length shrinks to what the period has left: after 40000 of 65536
                // bytes, the next receive may take 25536 at most.
                const int n = ::recv(peer.get(), buffer.data(), static_cast<int>(mBytes - taken), 0);
                // Zero means the sender closed and a negative value is an error; either ends the
                // thread.
                if (n <= 0) return;
                taken += static_cast<size_t>(n);
                mReceived += static_cast<size_t>(n);
            }
        }
    }

    const size_t mBytes;
    const uint32_t mPeriodMs;
    UniqueSocket mListener;
    uint16_t mPort = 0;
    // Set by the test's thread and read by the draining one; mReceived goes the other way. Both
    // are atomic for that reason.
    std::atomic<bool> mStop{false};
    std::atomic<size_t> mReceived{0};
    std::thread mThread;
};

// A write's time-out bounds a stall, not a length: it is counted again from each 64 KiB
// handed over. The write is far more than the socket buffers of both ends hold.
TEST_F(EthernetPrinterTest, AWriteFailsOnlyWhenAWholeTimeOutPassesWithout64KiBHandedOver) {
    // The first case needs 256 periods of 20 ms for its 16 MiB, about 5.1 s against a one-second
    // time-out, and must still succeed. The second stalls once the buffers are full, and the
    // bounds on its duration show that it neither gives up early nor goes on for long.
    const struct Case {
        const char* name;
        size_t bytes;
        uint32_t periodMs;
        bool whole;
        long long atLeastMs;
        long long belowMs;
    } cases[] = {
        // 16 MiB at about 3 MB/s: five times the time-out, yet 64 KiB goes every 20 ms.
        {"a printer taking 64 KiB every 20 ms", 64 * 1024, 20, true, 0, 60000},
        // After the buffers fill, one byte per time-out: never 64 KiB within one.
        {"a printer taking one byte per time-out", 1, 1000, false, 900, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RateReadingPeer peer(c.bytes, c.periodMs);
        EthernetPrinter device;
        configure(device);
        device.setDataPort(peer.port());
        device.setWriteTimeout(1);
        ASSERT_TRUE(device.open(RecordFor("127.0.0.1")));
        const std::string bulk(16u * 1024u * 1024u, 'b');
        uint32_t written = 0;
        const auto start = std::chrono::steady_clock::now();
        const bool wrote = device.write(bulk.data(), static_cast<uint32_t>(bulk.size()), written);
        // Read before the clock is asked again, so that nothing comes between the write and its
        // code.
        const DWORD error = ::GetLastError();
        const auto tookMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (c.whole) {
            EXPECT_TRUE(wrote) << "error " << error << " after " << written << " of " << bulk.size() << " bytes";
            EXPECT_EQ(written, bulk.size());
        } else {
            EXPECT_FALSE(wrote);
            EXPECT_EQ(error, kNotResponding) << "expected 65004 \"Device not responding.\"";
            EXPECT_LT(written, bulk.size());
        }
        EXPECT_GE(tookMs, c.atLeastMs);
        EXPECT_LT(tookMs, c.belowMs);
        device.close();
    }
}

TEST_F(EthernetPrinterTest, AWriteToAConnectionThePrinterResetFailsWithTheSocketError) {
    Faults faults;
    // The framed command is nine bytes, so the tenth is the first byte of the status query. The
    // connection is gone before the query is complete, and no reply comes.
    faults.dropAfterReceivedBytes = 10;
    simulator->printer().setFaults(Channel::Data, faults);
    openAndSend(printer, Framed("+OEMNAM") + kQuery);
    // The printer resets the connection; a read notices it at once.
    EXPECT_EQ(readBack(16, false, false), "");
    EXPECT_FALSE(result);
    const std::string next = Framed("!V 20") + kQuery;
    uint32_t written = 0;
    EXPECT_FALSE(printer.write(next.data(), static_cast<uint32_t>(next.size()), written));
    const DWORD error = ::GetLastError();
    // Winsock may report a lost connection with either code. Unlike a write that stalls, this one
    // passes the socket's own error on.
    EXPECT_TRUE(error == WSAECONNRESET || error == WSAECONNABORTED) << "socket error " << error;
}

}  // namespace
}  // namespace tyxo
