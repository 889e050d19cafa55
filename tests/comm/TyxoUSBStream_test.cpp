// The Job's USB stream: its defaults, its own buffer, and command exchanges of the protocol
// layer over it against a pipe-backed printer.
#include "comm/TyxoUSBStream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "comm/TyxoBase.h"
#include "simulator/engine/SimulatedPrinter.h"
#include "tests/support/ScriptedInterfaceList.h"
#include "tests/support/SimulatorUSBDevice.h"
#include "tests/support/USBPipeDevice.h"

using tyxo::CommandStatus;
using tyxo::Error;
using tyxo::TyxoBase;
using tyxo::TyxoUSBStream;
using tyxo::test::PipeServer;
using tyxo::test::ScopedListing;
using tyxo::test::ScriptedInterfaceList;
using tyxo::test::SimulatorUSBDevice;
using tyxo::test::USBPipeDevice;
namespace sim = tyxo::sim;

namespace {

// Upper limit in milliseconds for the waits on the printer's side. A wait that succeeds earlier
// returns earlier, so a passing test does not spend this time.
constexpr DWORD kWait = 5000;
// The literal is split since E would otherwise count as a hex digit of the escape. The length 5
// covers ESC, E, space, 2 and CR.
const std::string kStatusQuery("\x1B" "E 2\r", 5);

// A printer that answers each status query with the next scripted reply, in pieces.
PipeServer::ResponderFactory ScriptedPrinter(std::shared_ptr<std::vector<std::vector<PipeServer::Piece>>> replies) {
    // Each call of the factory makes a fresh receive buffer and starts again at the first reply.
    // The reply list itself is shared, so a test can still add replies after the device has been
    // built.
    return [replies](uint32_t) {
        auto seen = std::make_shared<std::string>();
        auto next = std::make_shared<size_t>(0);
        // The state sits behind shared pointers because a lambda that is not mutable cannot change
        // its captures, and copies of the responder must go on from the same position.
        return [replies, seen, next](const char* bytes, size_t count) {
            std::vector<PipeServer::Piece> out;
            seen->append(bytes, count);
            // Input is collected before it is searched, so a query cut over two writes is still
            // found and two queries in one write both count. For "\x1B!V 20\r" followed by the
            // query, the match is at 7 and 7 + 5 = 12 bytes are dropped, which leaves nothing.
            for (size_t at; (at = seen->find(kStatusQuery)) != std::string::npos;) {
                seen->erase(0, at + kStatusQuery.size());
                // Once the script is used up, a query is swallowed without an answer.
                // NoReplyFailsWithDeviceNotResponding relies on that by adding no reply at all.
                if (*next < replies->size()) {
                    const auto& pieces = (*replies)[(*next)++];
                    out.insert(out.end(), pieces.begin(), pieces.end());
                }
            }
            return out;
        };
    };
}

TEST(TyxoUSBStreamDefaults, TimeOutsInMillisecondsAndItsOwnBuffer) {
    TyxoUSBStream stream;
    EXPECT_EQ(stream.getReadTimeout(), 10000u);
    EXPECT_EQ(stream.getWriteTimeout(), 5000u);
    EXPECT_EQ(stream.device().mReadTimeout.load(), 10000u);
    EXPECT_EQ(stream.device().mWriteTimeout.load(), 5000u);
    // Comparing addresses shows that the standard stream functions and tyxoBuffer() work on one
    // and the same buffer object.
    EXPECT_EQ(stream.rdbuf(), &stream.tyxoBuffer());
    EXPECT_EQ(stream.tyxoBuffer().bufferSize(), 512u);
    EXPECT_EQ(stream.getDeviceType(), "USB");
}

TEST(TyxoUSBStreamDefaults, DestroyingTheStreamClosesItsDevice) {
    // The device is declared outside the inner block so that it outlives the stream and can still
    // report the disconnect.
    USBPipeDevice device;
    {
        TyxoUSBStream stream;
        stream.addDevice(device.path());
        ASSERT_TRUE(stream.open(device.path()));
        ASSERT_TRUE(device.pipe().waitForConnected(true, kWait));
    }
    EXPECT_TRUE(device.pipe().waitForConnected(false, kWait));
}

class TyxoUSBStreamExchange : public ::testing::Test {
protected:
    void SetUp() override {
        // The listing lasts until SetUp returns, so enumPrinters has to run within this scope. It
        // then finds exactly the one scripted interface.
        ScopedListing listing({ScriptedInterfaceList::listed(device.asInterface())});
        std::vector<std::string> names;
        ASSERT_EQ(stream.enumPrinters(names), 1u);
        // Short, so that the test without a reply ends soon. NakReplyBecomesItsStatusCode also
        // looks for this value again after its exchange.
        stream.setReadTimeout(500);
        ASSERT_TRUE(stream.open(device.path()));
        // The pipe's server side may notice the connection later than open() returns, so the tests
        // start only when both ends agree.
        ASSERT_TRUE(device.pipe().waitForConnected(true, kWait));
    }
    void exchange(const std::string& command, const std::string& parameter = "") {
        protocol.sendCmdAndReadBuffer("\x1B", command, parameter, "\r", reply, status, error,
                                      false, false, false);
    }

    // Declaration order matters here: the device's initializer copies this pointer, and the
    // protocol takes the stream's address. Destruction runs the other way, so the protocol goes
    // first, then the stream, and the device last.
    std::shared_ptr<std::vector<std::vector<PipeServer::Piece>>> replies =
        std::make_shared<std::vector<std::vector<PipeServer::Piece>>>();
    USBPipeDevice device{ScriptedPrinter(replies)};
    TyxoUSBStream stream;
    TyxoBase protocol{&stream, 1};
    std::string reply;
    CommandStatus status;
    Error error;
};

TEST_F(TyxoUSBStreamExchange, DataReplyRoundTrip) {
    replies->push_back({{0, "Tyxo3 1.02\x06"}});
    exchange("!V", "20");
    EXPECT_TRUE(error.isClear()) << "code " << error.getId();
    EXPECT_EQ(reply, "Tyxo3 1.02");
    // The closing 0x06 ends the reply but is not part of it: "Tyxo3 1.02" has 5 + 1 + 4 = 10
    // characters.
    EXPECT_EQ(status.replyLength, 10u);
    // One exchange sends two things, the command with its parameter after a space and then the
    // status query that fetches the reply.
    EXPECT_EQ(device.pipe().received(), "\x1B!V 20\r" + kStatusQuery);
}

TEST_F(TyxoUSBStreamExchange, NakReplyBecomesItsStatusCode) {
    // After 0x15 come two digits that are mapped to an error id, here "07" to 7008. The split
    // literal keeps the digits out of the hex escape.
    replies->push_back({{0, "\x15" "07"}});
    exchange("MI");
    EXPECT_EQ(error.getId(), 7008) << "expected 7008 \"Door open.\"";
    EXPECT_EQ(status.errorCode, 7008u);
    // An exchange may change the read time-out for its own duration, but the value set by the
    // caller must be in force again afterwards.
    EXPECT_EQ(stream.getReadTimeout(), 500u) << "the slow-command time-out was not put back";
}

TEST_F(TyxoUSBStreamExchange, ReplySplitOverTransfersIsOneReply) {
    // The first piece looks just like a complete error reply. Only the 0x06 in the second piece
    // makes it data, so the reader must not decide on the first transfer alone.
    replies->push_back({{0, "\x15" "40"}, {10, "\x06"}});
    replies->push_back({{0, "next\x06"}});
    exchange("!S");
    EXPECT_TRUE(error.isClear()) << "code " << error.getId();
    EXPECT_EQ(reply, "\x15" "40");
    // A second exchange shows that the late 0x06 was consumed with the first reply. Left in the
    // pipe, it would end this reply early and leave it empty.
    exchange("!T");
    EXPECT_EQ(reply, "next") << "the tail of the split reply answered the next command";
}

TEST_F(TyxoUSBStreamExchange, BytesWaitingBeforeACommandDoNotAnswerIt) {
    // Sent before any command, so these bytes already wait when the exchange begins. They must be
    // discarded, or "stale" would be returned as the answer to "!V".
    ASSERT_TRUE(device.pipe().send("stale\x06"));
    replies->push_back({{0, "fresh\x06"}});
    exchange("!V");
    EXPECT_TRUE(error.isClear()) << "code " << error.getId();
    EXPECT_EQ(reply, "fresh");
}

TEST_F(TyxoUSBStreamExchange, NoReplyFailsWithDeviceNotResponding) {
    // No reply was scripted, so both the command and the query are taken in and the read runs into
    // its time-out.
    exchange("!V");
    EXPECT_EQ(error.getId(), 65004) << "expected 65004 \"Device not responding.\"";
}

TEST_F(TyxoUSBStreamExchange, ExchangeOnAClosedStreamFails) {
    stream.close();
    exchange("!V");
    EXPECT_EQ(error.getId(), 65027) << "expected 65027 \"Error writing data.\"";
    // The failure comes before anything is sent: neither the command nor the status query reached
    // the printer.
    EXPECT_EQ(device.pipe().received(), "");
}

// --- against the simulator's protocol engine behind the pipe ---

class TyxoUSBStreamSimulator : public ::testing::Test {
protected:
    void SetUp() override {
        ScopedListing listing({ScriptedInterfaceList::listed(usb.device().asInterface())});
        std::vector<std::string> names;
        ASSERT_EQ(stream.enumPrinters(names), 1u);
        stream.setReadTimeout(2000);
        ASSERT_TRUE(stream.open(usb.path()));
        // The engine counts connections on its own side, so the wait makes sure that it has taken
        // up this one before a test sends a command.
        ASSERT_TRUE(printer.waitForOpenConnections(sim::Channel::Data, 1, kWait));
    }
    void exchange(const std::string& command, const std::string& parameter = "") {
        protocol.sendCmdAndReadBuffer("\x1B", command, parameter, "\r", reply, status, error,
                                      false, false, false);
    }

    // Declared first and so destroyed last, since the USB device refers to the printer and the
    // stream is connected to that device.
    sim::SimulatedPrinter printer;
    SimulatorUSBDevice usb{printer};
    TyxoUSBStream stream;
    TyxoBase protocol{&stream, 1};
    std::string reply;
    CommandStatus status;
    Error error;
};

TEST_F(TyxoUSBStreamSimulator, CommandRoundTrip) {
    // Replies are looked up by the bare command. The parameter "20" sent below does not hinder the
    // match, although it shows in the recorded frame.
    printer.setReply("!V", sim::CannedReply::data("Tyxo3 FW 1.02"));
    exchange("!V", "20");
    EXPECT_TRUE(error.isClear()) << "code " << error.getId();
    EXPECT_EQ(reply, "Tyxo3 FW 1.02");
    EXPECT_EQ(status.replyLength, 13u);
    const auto frames = printer.commandFrames();
    // The status query that follows the command is not recorded as a command frame, and the
    // frame's text leaves out the ESC and the CR.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].text, "!V 20");
    EXPECT_EQ(stream.getSerialNumber(), printer.serialNumber());
}

TEST_F(TyxoUSBStreamSimulator, HeldPrinterErrorIsMapped) {
    // A held error stays until releaseNak(), whatever the command. Code 4 arrives as id 4001.
    printer.holdNak(4);
    exchange("!V");
    EXPECT_EQ(error.getId(), 4001) << "expected 4001 \"Out of cards.\"";
    printer.releaseNak();
    printer.setReply("!V", sim::CannedReply::ack());
    exchange("!V");
    EXPECT_TRUE(error.isClear()) << "code " << error.getId();
}

TEST_F(TyxoUSBStreamSimulator, ReplySentInPiecesIsReassembled) {
    printer.setReply("!V", sim::CannedReply::data("0123456789"));
    sim::Faults faults;
    // With pieces of 3 and 4 bytes the ten digits cannot arrive in one transfer, and the gap
    // between pieces keeps them apart.
    faults.splitSizes = {3, 4};
    faults.splitGapMs = 10;
    printer.setFaults(sim::Channel::Data, faults);
    exchange("!V");
    EXPECT_TRUE(error.isClear()) << "code " << error.getId();
    EXPECT_EQ(reply, "0123456789");
}

TEST_F(TyxoUSBStreamSimulator, RemovalAndReturnOfTheDevice) {
    HWND window = nullptr;
    // The window is made on the watcher's own thread, so it may not exist yet when open() returns.
    // The loop allows 500 times 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && (window = stream.device().getWindowHandle()) == nullptr; ++i) ::Sleep(10);
    ASSERT_NE(window, nullptr);
    tyxo::test::DeviceBroadcast broadcast = usb.device().broadcast();
    ::SendMessageA(window, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, broadcast.lparam());
    // SendMessage returns after the window procedure has run, so the flag and the open state can
    // be checked without waiting. The printer's side may lag behind and is waited for.
    EXPECT_EQ(stream.getDeviceConnectedFlag(), 0u);
    EXPECT_FALSE(stream.isOpen());
    EXPECT_TRUE(printer.waitForOpenConnections(sim::Channel::Data, 0, kWait));
    exchange("!V");
    EXPECT_EQ(error.getId(), 65027) << "expected 65027 \"Error writing data.\"";

    ::SendMessageA(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, broadcast.lparam());
    EXPECT_EQ(stream.getDeviceConnectedFlag(), 1u);
    // An arrival sets the connected flag but opens nothing, so without this call the exchange
    // below would fail like the one after the removal.
    ASSERT_TRUE(stream.open(usb.path())) << "the owner reopens after the arrival";
    printer.setReply("!V", sim::CannedReply::data("back"));
    exchange("!V");
    EXPECT_EQ(reply, "back");
}

}  // namespace
