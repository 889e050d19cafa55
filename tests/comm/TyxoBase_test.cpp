// The command exchange against an in-process link: framing, reply classification, the
// resets, the slow-command time-out, split and stale replies, failed writes, the unanswered
// command and the block exchange.
#include "comm/TyxoBase.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "comm/TyxoEthernetStream.h"
#include "simulator/engine/PrinterSimulator.h"
#include "tests/support/FakeDeviceStream.h"
#include "tests/support/SimulatorSuite.h"
#include "tests/support/StatusText.h"

namespace tyxo {
namespace {

using test::FakeDeviceStream;
using Reply = FakeDeviceStream::Reply;

// Already a complete frame: the exchange writes it as it is after the command, and a test may also
// pass it as the command itself.
const std::string SQ(TyxoBase::StatusQuery);
const std::string ESC = "\x1B";
const std::string ACK = "\x06";
const std::string NAK = "\x15";

using test::Says;

// What one exchange leaves in its three output arguments, gathered so that a test can check them
// together.
struct Outcome {
    std::string reply;
    CommandStatus status;
    Error error;
};

// Runs exchanges of a TyxoBase over a scripted link. A test queues the transfers that will answer
// the next status query, calls exchange, and then checks the outcome and what the link recorded.
// Tests that need a clean record for each case build their own link and protocol instead.
class TyxoBaseTest : public ::testing::Test {
protected:
    explicit TyxoBaseTest(const char* type = "USB") : stream(type), base(&stream, 1) {}

    // Fills every output with a leftover value first, so that a test can tell an output that was
    // cleared from one that was never touched. "previous" still in the reply means the exchange
    // did not write to it.
    Outcome exchange(const std::string& command, const std::string& parameter = "",
                     bool closeAfter = false, const std::string& previousReply = "previous") {
        Outcome out;
        out.reply = previousReply;
        out.status.errorCode = 0xDEAD;  // the exchange must clear it
        out.error.setErrorCode(1);
        base.sendCmdAndReadBuffer(ESC, command, parameter, "\r", out.reply, out.status, out.error,
                                  closeAfter, false, false);
        return out;
    }

    // Declared before base, which holds a pointer to it: members are built in this order and
    // destroyed in reverse, so the link outlives its user.
    FakeDeviceStream stream;
    TyxoBase base;
};

// The type text selects the Ethernet behaviour: the exchange then opens the connection, sets and
// restores the data port, closes on request, and counts time-outs in seconds.
class TyxoBaseEthernetTest : public TyxoBaseTest {
protected:
    TyxoBaseEthernetTest() : TyxoBaseTest("ENET") {}
};

void ExpectCode(const Error& error, int32_t code) {
    EXPECT_EQ(error.getId(), code) << "expected " << Says(code) << ", got " << Says(error.getId());
    // A success code says nothing about the type, so the type is checked only for an error.
    if (code != 0) {
        EXPECT_EQ(error.getType(), Fatal) << "expected a Fatal " << Says(code);
    }
}

// --- Framing -------------------------------------------------------------------------------

TEST(TyxoBaseFraming, BuildsEscCommandOptionalParameterAndCr) {
    // The blank between command and parameter appears only when there is a parameter. The last
    // case gives the string's length explicitly and shows a CR and an ESC passing through
    // unchanged inside the parameter.
    struct Case {
        std::string command, parameter;
        bool appendStatusQuery;
        std::string expected;
    } cases[] = {
        {"V", "", false, ESC + "V\r"},
        {"+RIB 0 1", "", false, ESC + "+RIB 0 1\r"},
        {"&OCP", "HELLO WORLD", false, ESC + "&OCP HELLO WORLD\r"},
        {"!SAP", "3", false, ESC + "!SAP 3\r"},
        {"V", "", true, ESC + "V\r" + SQ},
        // the parameter goes out exactly as given: no escaping of control bytes
        {"X", std::string("\r\x1B", 2), false, ESC + "X \r\x1B\r"},
    };
    FakeDeviceStream stream;
    TyxoBase base(&stream, 1);
    for (const Case& c : cases) {
        EXPECT_EQ(base.buildKorvCmd(ESC, c.command, c.parameter, "\r", c.appendStatusQuery),
                  c.expected)
            << c.command << " / " << c.parameter;
    }
}

// What each command puts on the wire, and whether a reply is read: the resets are the
// only commands whose reply is not read, compared on the command piece alone.
TEST_F(TyxoBaseTest, WritesFrameThenStatusQueryAndReadsUnlessReset) {
    // The match with a reset is exact and case-sensitive: "RX", "RESETS" and "reset" have their
    // replies read, and so has "R 1", whose argument is part of the command text. The query is
    // still written after a reset; only the read is left out.
    struct Case {
        std::string command, parameter;
        std::vector<std::string> writes;
        size_t reads;
    } cases[] = {
        {"V", "", {ESC + "V\r", SQ}, 1},
        {"&OCP", "HELLO", {ESC + "&OCP HELLO\r", SQ}, 1},
        {SQ, "", {SQ}, 1},  // the status query itself is written once
        {"R", "", {ESC + "R\r", SQ}, 0},
        {"RESET", "", {ESC + "RESET\r", SQ}, 0},
        {"R 1", "", {ESC + "R 1\r", SQ}, 1},
        {"RX", "", {ESC + "RX\r", SQ}, 1},
        {"RESETS", "", {ESC + "RESETS\r", SQ}, 1},
        {"reset", "", {ESC + "reset\r", SQ}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        FakeDeviceStream link;
        TyxoBase protocol(&link, 1);
        // An answer is queued for the resets as well, so a read count of 0 shows that the exchange
        // chose not to read, and not that there was nothing to get.
        link.answerNextStatusQuery({{ACK}});
        std::string reply;
        CommandStatus status;
        Error error;
        protocol.sendCmdAndReadBuffer(ESC, c.command, c.parameter, "\r", reply, status, error,
                                      false, false, false);
        EXPECT_EQ(link.writes, c.writes);
        EXPECT_EQ(link.reads, c.reads);
        ExpectCode(error, 0);
    }
}

// --- Reply classification -------------------------------------------------------------------

TEST_F(TyxoBaseTest, ClassifiesEveryReplyForm) {
    // Each inner brace is one transfer. A final ACK is cut off data, so "1.23 B" has length 6, but
    // a lone ACK or NAK is itself the reply. After a NAK, two bytes are read as a number: " 7"
    // gives 7 and so 7008, "4x" gives 4 and so 4001, while "00" and "xy" give 0 and leave the
    // three bytes as data. An ACK behind the digits also makes the reply data.
    struct Case {
        const char* name;
        Reply transfers;
        std::string reply;  // "previous" means left unchanged
        uint32_t replyLength;
        int32_t code;
    } cases[] = {
        {"data and ACK", {{"1.23 B" + ACK}}, "1.23 B", 6, 0},
        {"lone ACK", {{ACK}}, ACK, 1, 0},
        {"lone NAK", {{NAK}}, NAK, 1, 0},
        {"NAK 07 is mapped", {{NAK + "07"}}, "previous", 0, 7008},
        {"NAK 48 is mapped", {{NAK + "48"}}, "previous", 0, 7028},
        {"NAK 51 is mapped", {{NAK + "51"}}, "previous", 0, 7028},
        {"NAK 40 is mapped", {{NAK + "40"}}, "previous", 0, 3008},
        {"NAK 12 passes through", {{NAK + "12"}}, "previous", 0, 12},
        {"NAK 99 passes through", {{NAK + "99"}}, "previous", 0, 99},
        {"NAK 00 is data", {{NAK + "00"}}, NAK + "00", 3, 0},
        {"NAK without digits is data", {{NAK + "xy"}}, NAK + "xy", 3, 0},
        {"NAK with a leading blank", {{NAK + " 7"}}, "previous", 0, 7008},
        {"NAK digits stop at a letter", {{NAK + "4x"}}, "previous", 0, 4001},
        {"NAK with one byte", {{NAK + "7"}}, "previous", 0, 65535},
        {"NAK 40 ACK in one transfer", {{NAK + "40" + ACK}}, NAK + "40", 3, 0},
        {"NAK 40 ACK in two transfers", {{NAK + "40"}, {ACK}}, NAK + "40", 3, 0},
        {"data in three transfers", {{"AB"}, {"CD"}, {"E" + ACK}}, "ABCDE", 5, 0},
        {"ACK inside data ends nothing", {{"A" + ACK + "B"}, {ACK}}, "A" + ACK + "B", 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share the fixture's link, so a piece left unread would reach the next case;
        // the last check in the loop guards against that.
        stream.answerNextStatusQuery(c.transfers);
        const Outcome out = exchange("V");
        ExpectCode(out.error, c.code);
        EXPECT_EQ(out.reply, c.reply);
        EXPECT_EQ(out.status.replyLength, c.replyLength);
        // The status repeats the mapped code and not the number the printer sent. Its alarm code
        // stays 0 here, unlike in a block exchange.
        EXPECT_EQ(out.status.errorCode, static_cast<uint32_t>(c.code));
        EXPECT_EQ(out.status.alarmCode, 0u);
        EXPECT_EQ(out.status.reserved1, 0u);
        EXPECT_EQ(out.status.reserved2, 0u);
        EXPECT_EQ(stream.waitingTransfers(), 0u) << "part of the reply was left behind";
    }
}

// Several numbers may share a code, as 48 and 51 do with 7028, so the printer's number cannot be
// got back from the result. The code is both returned and stored in the header.
TEST(TyxoBaseMapping, MapsPrinterNumbersAndPassesOthersThrough) {
    struct Case {
        int32_t number, code;
    } cases[] = {
        {1, 5001},  {2, 7005},  {3, 7025},  {4, 4001},  {7, 7008},  {8, 5001},
        {9, 5002},  {10, 3005}, {14, 3003}, {16, 7039}, {34, 3012}, {35, 5002},
        {40, 3008}, {41, 9002}, {42, 9001}, {45, 9105}, {47, 7026}, {48, 7028},
        {51, 7028}, {52, 4014},
        // not in the table: the number is its own code
        {5, 5},     {6, 6},     {11, 11},   {13, 13},   {15, 15},   {33, 33},
        {36, 36},   {43, 43},   {49, 49},   {50, 50},   {53, 53},   {65535, 65535},
    };
    FakeDeviceStream stream;
    TyxoBase base(&stream, 1);
    for (const Case& c : cases) {
        TyxoBase::ResponseHeader header;
        EXPECT_EQ(base.mapPrinterError(c.number, header), c.code) << "number " << c.number;
        EXPECT_EQ(header.errorCode, c.code) << "number " << c.number << ": expected " << Says(c.code);
    }
    // The header starts with a code of its own, so the test can see that number 0, which means no
    // error, does not overwrite it.
    TyxoBase::ResponseHeader header;
    header.errorCode = 4001;
    EXPECT_EQ(base.mapPrinterError(0, header), 0);
    EXPECT_EQ(header.errorCode, 4001) << "a 0 must leave the header alone";
}

TEST(TyxoBaseHeader, CheckRaisesTheCodeAndFillsStatus) {
    FakeDeviceStream stream;
    TyxoBase base(&stream, 1);
    TyxoBase::ResponseHeader header;
    header.errorCode = 3008;
    CommandStatus status;
    // A leftover value that the check has to clear while it fills the status.
    status.reserved1 = 7;
    Error error;
    EXPECT_EQ(base.checkResponseHeader(header, status, error), 0u);
    ExpectCode(error, 3008);
    EXPECT_EQ(error.component, "");
    EXPECT_EQ(error.getDescription(), "");
    EXPECT_EQ(status.errorCode, 3008u);
    EXPECT_EQ(status.reserved1, 0u);

    // Without an error code the call returns the data length and copies it to the status, and the
    // error object stays at 0.
    header = TyxoBase::ResponseHeader{};
    header.dataLength = 12;
    Error clear;
    EXPECT_EQ(base.checkResponseHeader(header, status, clear), 12u);
    ExpectCode(clear, 0);
    EXPECT_EQ(status.replyLength, 12u);
}

// --- Failed reads and writes ---------------------------------------------------------------

TEST_F(TyxoBaseTest, FailedReadReportsTheLinkCode) {
    // With script false nothing is queued and the fake link simply has no answer. Otherwise the
    // read fails with the given last error: 0 falls back to 65004, and 0x1FDEF loses its upper
    // bits and becomes 0xFDEF, which is 65007.
    struct Case {
        const char* name;
        bool script;
        uint32_t lastError;
        int32_t code;
    } cases[] = {
        {"nothing arrives", false, 0, 65004},
        {"short data", true, 65007, 65007},
        {"device gone", true, 65001, 65001},
        {"link left no code", true, 0, 65004},
        {"only the low 16 bits count", true, 0x1FDEF, 65007},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.script) stream.failNextReadWith(c.lastError);
        const Outcome out = exchange("V");
        ExpectCode(out.error, c.code);
        EXPECT_EQ(out.reply, "previous");
        EXPECT_EQ(out.status.replyLength, 0u);
    }
}

// A link that throws inside an exchange: the exchange reports it, it never reads as done.
TEST_F(TyxoBaseTest, AnExceptionInsideAnExchangeIsReported) {
    using Throw = FakeDeviceStream::Throw;
    // Exhausted memory has a code of its own and any other exception gets the general 65535. The
    // third case throws only after "PART" has been read, so a reply that had already begun must
    // not be reported as data.
    struct Case {
        const char* name;
        Throw inRead;
        Throw inGapRead;
        int32_t code;
    } cases[] = {
        {"memory exhausted in the reply read", Throw::BadAlloc, Throw::Nothing, 65021},
        {"another exception in the reply read", Throw::Other, Throw::Nothing, 65535},
        {"memory exhausted while the rest of the reply is read", Throw::Nothing, Throw::BadAlloc, 65021},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // "PART" has no ACK at its end, which makes the exchange go on to a gap read, the place
        // where the third case throws.
        stream.answerNextStatusQuery({{"PART"}, {"REST" + ACK}});
        stream.throwOnNextRead(c.inRead);
        stream.throwOnNextGapRead(c.inGapRead);
        const Outcome out = exchange("V");
        ExpectCode(out.error, c.code);
        EXPECT_EQ(out.status.replyLength, 0u);
    }
}

// The framed command that never reached the printer stops the exchange: the status query
// would only report on the command before it.
TEST_F(TyxoBaseTest, FailedWritesStopTheExchange) {
    // Writes are numbered from 0: 0 is the framed command and 1 the query after it. A failed
    // command gives 65027 and ends the exchange after one attempt. A failed query gives 65004,
    // also when the query is the command itself.
    struct Case {
        const char* name;
        std::string command;
        size_t failingWrite;
        int32_t code;
        size_t attempts;
    } cases[] = {
        {"framed command", "V", 0, 65027, 1},
        {"framed slow command", "MI", 0, 65027, 1},
        {"status query after the command", "V", 1, 65004, 2},
        {"status query after a slow command", "MI", 1, 65004, 2},
        {"status query alone", SQ, 0, 65004, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDeviceStream link;
        TyxoBase protocol(&link, 1);
        link.failWrite(c.failingWrite);
        // The answer is queued so that an exchange which went on to read would show "OK" in the
        // reply.
        link.answerNextStatusQuery({{"OK" + ACK}});
        std::string reply = "previous";
        CommandStatus status;
        Error error;
        protocol.sendCmdAndReadBuffer(ESC, c.command, "", "\r", reply, status, error, false,
                                      false, false);
        ExpectCode(error, c.code);
        EXPECT_EQ(link.writeAttempts, c.attempts);
        EXPECT_EQ(link.reads, 0u);
        // Holds for the slow "MI" as well: the time-out is raised only when both writes have
        // succeeded, so there is nothing to restore on this path.
        EXPECT_TRUE(link.readTimeoutsSet.empty()) << "the read time-out must stay untouched";
        EXPECT_EQ(reply, "previous");
        EXPECT_EQ(status.replyLength, 0u);
        // The code of a failed write goes into the error object alone; the status stays at 0.
        EXPECT_EQ(status.errorCode, 0u);
    }
}

// --- Slow commands -----------------------------------------------------------------------

TEST(TyxoBaseSlow, RaisesReadTimeoutForSlowCommandsAndRestoresIt) {
    // The slow markers are looked for in the framed text, parameter included. "WELCOME" therefore
    // counts because of its "ME", while "M" with parameter "E" becomes "M E" and does not. The
    // same limit is 90000 on a USB link, in milliseconds, and 90 on Ethernet, in seconds.
    struct Case {
        const char* type;
        std::string command, parameter;
        uint32_t timeoutAtRead;  // 0: not slow, the usual time-out stays
    } cases[] = {
        {"USB", "MI", "", 90000},
        {"USB", "MIB", "", 90000},
        {"USB", "ME", "", 90000},
        {"USB", "&OCP", "WELCOME", 90000},  // "ME" inside a client's text counts too
        {"USB", "!SAP", "3", 90000},
        {"USB", "!SA", "", 90000},
        {"USB", "+PRF", "", 90000},
        {"ENET", "MI", "", 90},  // Ethernet time-outs are seconds
        {"ENET", "+PRF", "", 90},
        {"USB", "V", "", 0},
        {"USB", "M", "E", 0},  // the space between breaks the marker
        {"ENET", "V", "", 0},
    };
    for (const Case& c : cases) {
        // The usual time-out must come back whether the read succeeds or runs out; otherwise one
        // slow command without an answer would slow down every later one.
        for (const bool replyArrives : {true, false}) {
            SCOPED_TRACE(std::string(c.type) + " " + c.command + " " + c.parameter +
                         (replyArrives ? " (reply)" : " (no reply)"));
            FakeDeviceStream link(c.type);
            TyxoBase protocol(&link, 1);
            const uint32_t usual = link.getReadTimeout();
            if (replyArrives) link.answerNextStatusQuery({{ACK}});
            std::string reply;
            CommandStatus status;
            Error error;
            protocol.sendCmdAndReadBuffer(ESC, c.command, c.parameter, "\r", reply, status, error,
                                          false, false, false);
            ExpectCode(error, replyArrives ? 0 : 65004);
            // An ASSERT, because the checks below index the first entry.
            ASSERT_EQ(link.readTimeoutAtRead.size(), 1u);
            if (c.timeoutAtRead != 0) {
                EXPECT_EQ(link.readTimeoutAtRead[0], c.timeoutAtRead);
                // Exactly two settings are allowed, the raised value and then the earlier one.
                EXPECT_EQ(link.readTimeoutsSet, (std::vector<uint32_t>{c.timeoutAtRead, usual}));
            } else {
                EXPECT_EQ(link.readTimeoutAtRead[0], usual);
                EXPECT_TRUE(link.readTimeoutsSet.empty());
            }
            EXPECT_EQ(link.getReadTimeout(), usual);
        }
    }
}

// --- Split, late and stale replies ----------------------------------------------------------

TEST_F(TyxoBaseTest, SplitRepliesDoNotShiftLaterReplies) {
    // The ACK that ends the first reply comes alone, and the second reply is cut between its two
    // digits. Leaving any of these pieces unread would put them in front of the following reply.
    stream.answerNextStatusQuery({{"FIRST-"}, {"PART"}, {ACK}});
    stream.answerNextStatusQuery({{NAK + "0"}, {"7"}});
    stream.answerNextStatusQuery({{"THIRD" + ACK}});

    Outcome first = exchange("V");
    ExpectCode(first.error, 0);
    EXPECT_EQ(first.reply, "FIRST-PART");
    Outcome second = exchange("V");
    ExpectCode(second.error, 7008);
    Outcome third = exchange("V");
    ExpectCode(third.error, 0);
    EXPECT_EQ(third.reply, "THIRD");
    // Nothing had to be thrown away, so each exchange read its own reply to the end and did not
    // rely on the clearing at the start of the next one.
    EXPECT_EQ(stream.discardedBytes, 0u);
}

TEST_F(TyxoBaseTest, ReplyEndingInAckEndsTheReadAtOnce) {
    // "NEXT" is already waiting, but the ACK at the end of the first transfer completes the reply.
    // The second transfer stays on the link, and no gap read is made.
    stream.answerNextStatusQuery({{"DATA" + ACK}, {"NEXT"}});
    const Outcome out = exchange("V");
    EXPECT_EQ(out.reply, "DATA");
    EXPECT_TRUE(stream.gapWaits.empty());
    EXPECT_EQ(stream.waitingTransfers(), 1u);
}

// A missing byte of the reply itself is waited for up to the read time-out (the fake link's
// 10000 ms); only a trailing ACK after a NAK and its digits is waited for 100 ms.
TEST_F(TyxoBaseTest, OnlyATrailingAckIsWaitedForAShortGap) {
    constexpr uint32_t kShortGap = 100;
    constexpr uint32_t kLongWait = 9000;  // the read time-out less what an exchange may take
    // One entry in shortWaits stands for one gap read. For NAK, "1", "4" the first two waits are
    // long because a digit is missing. The third is short, since only an ACK could follow; none
    // comes, and number 14 gives 3003. With one digit alone, the single long wait ends in 65535.
    struct Case {
        const char* name;
        Reply reply;
        std::vector<bool> shortWaits;  // per gap read: a short one, or one up to the time-out
        int32_t code;
        std::string data;
    } cases[] = {
        {"data in three pieces", {{"A"}, {"B"}, {"C" + ACK}}, {false, false}, 0, "ABC"},
        {"a NAK and its digits in three pieces", {{NAK}, {"1"}, {"4"}}, {false, false, true}, 3003, ""},
        {"a NAK with its digits, then an ACK", {{NAK + "14"}, {ACK}}, {true}, 0, NAK + "14"},
        {"a NAK and one digit", {{NAK + "1"}}, {false}, 65535, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDeviceStream link;
        TyxoBase protocol(&link, 1);
        link.answerNextStatusQuery(c.reply);
        std::string reply;
        CommandStatus status;
        Error error;
        protocol.sendCmdAndReadBuffer(ESC, "V", "", "\r", reply, status, error, false, false, false);
        ExpectCode(error, c.code);
        if (c.code == 0) {
            EXPECT_EQ(reply, c.data);
        }
        // Checked first, since the loop below uses the same index for both lists.
        ASSERT_EQ(link.gapWaits.size(), c.shortWaits.size());
        for (size_t i = 0; i < c.shortWaits.size(); ++i) {
            if (c.shortWaits[i]) {
                EXPECT_EQ(link.gapWaits[i], kShortGap) << "gap read " << i;
            } else {
                // A range and not a fixed number: the wait is what is left of the 10000 ms, and
                // the part already spent differs from run to run.
                EXPECT_GT(link.gapWaits[i], kLongWait) << "gap read " << i;
                EXPECT_LE(link.gapWaits[i], 10000u) << "gap read " << i;
            }
        }
    }
}

TEST_F(TyxoBaseTest, NoGapReadsWithoutAReadTimeout) {
    // With a read time-out of 0 there is no time left for gap reads, so the first transfer is
    // taken as the whole reply, although it has no ACK at its end.
    stream.setReadTimeout(0);
    stream.answerNextStatusQuery({{"A"}, {"B" + ACK}});
    const Outcome out = exchange("V");
    EXPECT_EQ(out.reply, "A");
    EXPECT_TRUE(stream.gapWaits.empty());
}

// The two transfers hold 4200 bytes together. The sums below need a buffer size of at least 4000
// and less than 4200; outside that range the test would no longer cut the second transfer. The cut
// is not an error: the code stays 0 and the length equals the buffer size.
TEST_F(TyxoBaseTest, ReplyIsCutAtTheBuffer) {
    const std::string head(4000, 'x');
    const std::string tail(200, 'y');
    stream.answerNextStatusQuery({{head}, {tail}});
    stream.answerNextStatusQuery({{"OK" + ACK}});
    const Outcome out = exchange("V");
    ExpectCode(out.error, 0);
    EXPECT_EQ(out.status.replyLength, TyxoBase::ReplyBufferSize);
    EXPECT_EQ(out.reply, head + tail.substr(0, TyxoBase::ReplyBufferSize - head.size()));
    // what did not fit is stale for the next command and never answers it
    const Outcome next = exchange("V");
    // The bytes beyond the buffer are still on the link when the next command starts, and it drops
    // them before it sends anything.
    EXPECT_EQ(stream.discardedBytes, head.size() + tail.size() - TyxoBase::ReplyBufferSize);
    EXPECT_EQ(next.reply, "OK");
}

// Bytes already waiting when a command starts belong to an earlier one. The counts are whole bytes
// over all transfers: three for the NAK with its digits, and eight for "OLD", its ACK and "MORE".
TEST_F(TyxoBaseTest, StaleBytesNeverAnswerTheNextCommand) {
    struct Case {
        const char* name;
        Reply stale;
        uint32_t discarded;
    } cases[] = {
        {"late error number", {{NAK + "07"}}, 3},
        {"late data", {{"OLD" + ACK}, {"MORE"}}, 8},
        {"nothing", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDeviceStream link;
        TyxoBase protocol(&link, 1);
        // These bytes are on the link before the exchange begins, whereas the queued answer
        // appears only after the status query has been written.
        link.arrive(c.stale);
        link.answerNextStatusQuery({{"NEW" + ACK}});
        std::string reply;
        CommandStatus status;
        Error error;
        protocol.sendCmdAndReadBuffer(ESC, "V", "", "\r", reply, status, error, false, false,
                                      false);
        ExpectCode(error, 0);
        EXPECT_EQ(reply, "NEW");
        EXPECT_EQ(link.discardedBytes, c.discarded);
    }
}

// What the printer sent unasked (its verdict on a firmware image) is read with no write and
// no wait, and classified as any reply is; what is not there yet is not waited for.
TEST(TyxoBaseWaitingReply, ReadsWhatHasArrivedWithoutWritingOrWaiting) {
    // The true in the last case marks a transfer that has not arrived yet. An empty link is no
    // error here, unlike in an exchange. A refusal also empties the reply, where an exchange would
    // leave "previous" in place.
    struct Case {
        const char* name;
        Reply arrived;
        std::string reply;
        int32_t code;
    } cases[] = {
        {"nothing", {}, "", 0},
        {"a lone ACK", {{ACK}}, ACK, 0},
        {"NAK 40", {{NAK + "40"}}, "", 3008},
        {"NAK 40 in two transfers", {{NAK}, {"40"}}, "", 3008},
        {"NAK 12 passes through", {{NAK + "12"}}, "", 12},
        {"a NAK still on its way", {{NAK + "40", true}}, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDeviceStream link;
        TyxoBase protocol(&link, 1);
        link.arrive(c.arrived);
        std::string reply = "previous";
        CommandStatus status;
        // The status and the error start with leftover codes, so the case with nothing waiting
        // also shows that both are cleared.
        status.errorCode = 0xDEAD;
        Error error;
        error.setErrorCode(1);
        protocol.readWaitingReply(reply, status, error);
        ExpectCode(error, c.code);
        EXPECT_EQ(reply, c.reply);
        EXPECT_EQ(status.errorCode, static_cast<uint32_t>(c.code));
        EXPECT_TRUE(link.writes.empty()) << "nothing is sent";
        // The bytes come through gap reads with a wait of 0. The ordinary read, which would wait
        // for the read time-out, is not used at all.
        EXPECT_EQ(link.reads, 0u);
        for (uint32_t wait : link.gapWaits) EXPECT_EQ(wait, 0u) << "nothing is waited for";
    }
}

TEST_F(TyxoBaseTest, UnreadReplyOfAResetIsDropped) {
    // The ACK to the reset stays on the link because the exchange does not read it. The next
    // command discards this one byte first and then gets "V1.0" as its own reply.
    stream.answerNextStatusQuery({{ACK}});
    ExpectCode(exchange("RESET").error, 0);
    EXPECT_EQ(stream.reads, 0u);
    stream.answerNextStatusQuery({{"V1.0" + ACK}});
    const Outcome out = exchange("V");
    EXPECT_EQ(out.reply, "V1.0");
    EXPECT_EQ(stream.discardedBytes, 1u);
}

TEST_F(TyxoBaseTest, AckAfterTheGapIsStaleNotPartOfTheReply) {
    // The true makes the ACK late, so it misses the short gap after the digits and NAK 40 stands
    // as the refusal 3008. Had it come in time, the same bytes would have been data of length 3.
    stream.answerNextStatusQuery({{NAK + "40"}, {ACK, true}});
    ExpectCode(exchange("V").error, 3008);
    stream.answerNextStatusQuery({{"NEXT" + ACK}});
    const Outcome out = exchange("V");
    ExpectCode(out.error, 0);
    EXPECT_EQ(out.reply, "NEXT");
    // The late ACK is cleared by the second command; read as an answer, it would have passed for a
    // success.
    EXPECT_EQ(stream.discardedBytes, 1u);
}

// --- Replies split by a real TCP link --------------------------------------------------------

// The simulated printer cuts every reply into pieces with pauses between them, as TCP may
// (a delayed ACK alone holds a segment 40 to 200 ms).
class TyxoBaseSplitReplyTest : public test::SimulatorSuite<TyxoBaseSplitReplyTest> {
public:
    static sim::SimulatorOptions SimulatorSetup() { return EphemeralPorts(false); }

protected:
    void SetUp() override {
        // Must run before the stream is set up, which needs the simulator's data port.
        SimulatorSuite::SetUp();
        stream.addDevice("127.0.0.1");
        stream.setBroadcastAddress("127.0.0.1");
        stream.setTyxoTcpPort(simulator->dataPort());
        stream.setReadTimeout(5);  // seconds: well above every pause below
        stream.setWriteTimeout(2);
        stream.setOpenTimeout(2.0f);
    }
    // Passes the whole text as the command and leaves the parameter empty, so "!V 20" goes out
    // exactly as written.
    Outcome command(const std::string& text) {
        Outcome out;
        protocol.sendCmdAndReadBuffer(ESC, text, "", "\r", out.reply, out.status, out.error, false, false,
                                      false);
        return out;
    }
    // The sizes name the leading pieces and whatever is left goes out as the last one, so two
    // sizes give three pieces. A reply that fits in the first size is sent in one.
    void splitEveryReply(std::vector<uint32_t> sizes, uint32_t gapMs) {
        sim::Faults faults;
        faults.splitSizes = std::move(sizes);
        faults.splitGapMs = gapMs;
        simulator->printer().setFaults(sim::Channel::Data, faults);
    }

    // Stands before protocol for the same reason as in the other fixture: the pointer given to it
    // must stay valid until protocol is destroyed.
    TyxoEthernetStream stream;
    TyxoBase protocol{&stream, 1};
};

TEST_F(TyxoBaseSplitReplyTest, ADataReplyInThreePiecesIsReadWhole) {
    for (uint32_t gap : {100u, 1000u}) {
        SCOPED_TRACE(std::to_string(gap) + " ms between the pieces");
        // The version text has 18 characters and an ACK, so the pieces are 6, 6 and 7 bytes. At
        // the longer gap the reply takes about two seconds, still inside the five-second read
        // time-out.
        splitEveryReply({6, 6}, gap);
        const Outcome version = command("V");
        ExpectCode(version.error, 0);
        EXPECT_EQ(version.reply, "Tyxo3-32 V02.00.00");
        EXPECT_EQ(version.status.replyLength, version.reply.size());
        const Outcome next = command("!V 20");
        ExpectCode(next.error, 0);
        EXPECT_EQ(next.reply, "1") << "the next command reads its own reply";
    }
}

TEST_F(TyxoBaseSplitReplyTest, ANakInThreePiecesIsTheRefusalAndLeavesNothingBehind) {
    simulator->printer().setReply("V", sim::CannedReply::nak(14));
    // NAK 14 is three bytes, so the NAK and each digit travel alone. Taking the NAK by itself as
    // the whole reply would leave "14" to answer the next command.
    splitEveryReply({1, 1}, 100);
    const Outcome refused = command("V");
    ExpectCode(refused.error, 3003);
    EXPECT_EQ(refused.status.errorCode, 3003u);
    EXPECT_EQ(refused.status.replyLength, 0u);
    // The simulator returns to its own version reply, while the split stays in force for the
    // second exchange.
    simulator->printer().clearReply("V");
    const Outcome next = command("V");
    ExpectCode(next.error, 0);
    EXPECT_EQ(next.reply, "Tyxo3-32 V02.00.00") << "no digit of the NAK answers the next command";
}

// --- Ethernet: connection at the start, close and port at the end -------------------------

TEST_F(TyxoBaseEthernetTest, ClosesOnRequestAndGivesThePortBack) {
    // The connection state and the request to close vary independently. A close that was asked for
    // happens even when the command could not be written, and a failed write alone does not close
    // the link. The write count covers successful writes only, so it is 0 in the last three cases.
    struct Case {
        const char* name;
        bool startOpen, connects, closeAfter, failCommandWrite;
        int32_t code;
        bool openAfter;
        size_t writes;
    } cases[] = {
        {"open, keep", true, true, false, false, 0, true, 2},
        {"open, close after", true, true, true, false, 0, false, 2},
        {"closed, connects", false, true, false, false, 0, true, 2},
        {"closed, cannot connect", false, false, false, false, 65003, false, 0},
        {"failed write, close after", true, true, true, true, 65027, false, 0},
        {"failed write, keep", true, true, false, true, 65027, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDeviceStream link("ENET");
        TyxoBase protocol(&link, 1);
        // A port other than the default makes the restoring visible: the exchange sets a port of
        // its own and must put 9101 back on every path, also when the connect fails.
        link.currentPort = 9101;
        link.setOpen(c.startOpen);
        link.setOpenSucceeds(c.connects);
        if (c.failCommandWrite) link.failWrite(0);
        link.answerNextStatusQuery({{ACK}});
        std::string reply;
        CommandStatus status;
        Error error;
        protocol.sendCmdAndReadBuffer(ESC, "V", "", "\r", reply, status, error, c.closeAfter,
                                      false, false);
        ExpectCode(error, c.code);
        EXPECT_EQ(link.isOpen(), c.openAfter);
        EXPECT_EQ(link.writes.size(), c.writes);
        ASSERT_FALSE(link.portsSet.empty());
        EXPECT_EQ(link.portsSet.back(), 9101) << "the data port in force before must be back";
        EXPECT_EQ(link.currentPort, 9101);
        if (!c.startOpen) {
            // One single attempt to connect, also when that attempt fails.
            EXPECT_EQ(link.opens, std::vector<std::string>{"127.0.0.1"});
        }
    }
}

TEST_F(TyxoBaseTest, UsbStreamIsNeverConnectedNorGivenAPort) {
    stream.answerNextStatusQuery({{ACK}});
    // The request to close is passed on purpose: on a USB stream it must have no effect.
    ExpectCode(exchange("V", "", true).error, 0);
    EXPECT_TRUE(stream.opens.empty());
    EXPECT_TRUE(stream.portsSet.empty());
    EXPECT_EQ(stream.closes, 0u);
}

// --- Unframed transfers ----------------------------------------------------------------------

TEST_F(TyxoBaseTest, WriteDataSendsBytesUnframed) {
    // The length is given because the first byte is a zero, which would end a plain C string. The
    // remaining bytes are the ones with a meaning in framing, and they must pass unchanged.
    const std::string panel("\x00\x1B\r\x06", 4);
    Error error;
    base.writeData(panel.data(), static_cast<uint32_t>(panel.size()), error);
    ExpectCode(error, 0);
    EXPECT_EQ(stream.writes, std::vector<std::string>{panel});

    // Counts from this call on: 0 is the next write, although one has already gone out.
    stream.failWrite(0);
    base.writeData(panel.data(), static_cast<uint32_t>(panel.size()), error);
    ExpectCode(error, 65027);
}

TEST_F(TyxoBaseTest, ReadDataReadsBytesUnparsed) {
    // A NAK with digits comes back as plain bytes and is not turned into an error. Asking for 0
    // bytes succeeds at once with none, while asking for 64 on a silent link gives 65004.
    struct Case {
        const char* name;
        Reply waiting;
        uint32_t maxRead;
        bool failWith65007;
        std::string bytes;
        int32_t code;
    } cases[] = {
        {"block", {{NAK + "07"}}, 64, false, NAK + "07", 0},
        {"only what was asked", {{"ABCDEF"}}, 4, false, "ABCD", 0},
        {"nothing asked", {}, 0, false, "", 0},
        {"nothing arrives", {}, 64, false, "", 65004},
        {"short data", {}, 64, true, "", 65007},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDeviceStream link;
        TyxoBase protocol(&link, 1);
        link.arrive(c.waiting);
        if (c.failWith65007) link.failNextReadWith(65007);
        char buffer[64] = {};
        // Starts at 99, so a failed read must set the count to 0 itself; otherwise the string
        // built from it below would run past the buffer.
        uint32_t got = 99;
        Error error;
        protocol.readData(buffer, c.maxRead, got, error);
        ExpectCode(error, c.code);
        EXPECT_EQ(std::string(buffer, got), c.bytes);
        EXPECT_TRUE(link.gapWaits.empty()) << "unparsed reads wait for nothing more";
    }
}

// --- Unanswered commands and block exchanges ------------------------------------------------

// One write each, framed here and nowhere else; nothing is read after it.
TEST_F(TyxoBaseTest, AnUnansweredCommandIsOneFramedWriteAndNoRead) {
    using End = TyxoBase::CommandEnd;
    // With DataFollows the frame has no CR, because the payload comes straight after it. The blank
    // behind "DC" is the separator before the parameter, while the one behind "GS" is part of the
    // command text. The binary parameter holds a zero byte, so its length is given explicitly.
    struct Case {
        std::string command, parameter;
        End end;
        std::string frame;
    } cases[] = {
        {"F", "", End::CR, ESC + "F\r"},
        {"IV 30", "", End::CR, ESC + "IV 30\r"},
        {"GS 4 32 0 0 1016 648 ", "", End::DataFollows, ESC + "GS 4 32 0 0 1016 648 "},
        {"DC", std::string("\x00\x0F\x42\x40", 4), End::DataFollows, ESC + std::string("DC \x00\x0F\x42\x40", 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        FakeDeviceStream link;
        TyxoBase protocol(&link, 1);
        Error error;
        protocol.sendUnansweredCmd(c.command, c.parameter, c.end, error);
        ExpectCode(error, 0);
        EXPECT_EQ(link.writes, std::vector<std::string>{c.frame});
        // The static function builds the same frame without a link, so a caller can work with the
        // exact bytes that would be sent.
        EXPECT_EQ(TyxoBase::frameUnansweredCmd(c.command, c.parameter, c.end), c.frame);
        EXPECT_EQ(link.reads, 0u);
    }
    stream.failWrite(0);
    Error error;
    base.sendUnansweredCmd("F", "", End::CR, error);
    ExpectCode(error, 65027);
}

// The block's own length ends the read; a shorter reply is a refusal or a bad reply, each
// with its status code in error and status (a recoverable one too: what to make of it is
// the caller's choice).
TEST_F(TyxoBaseTest, ABlockExchangeGathersTheBlockOrReportsTheShortReply) {
    // Eight full bytes make a block whatever they contain, even if the first two are ACK and NAK.
    // A shorter reply is judged as a refusal: NAK 07 gives 7008, also with an ACK behind it, which
    // an ordinary exchange would take as data. A NAK with number 0, or other short data, is the
    // bad reply 65028. The alarm code is set only when the printer gave a number.
    constexpr uint32_t kBlock = 8;
    struct Case {
        const char* name;
        Reply transfers;
        std::string block;
        int32_t code;
        uint32_t alarmCode;
    } cases[] = {
        {"block and ACK", {{"ABCDEFGH" + ACK}}, "ABCDEFGH", 0, 0},
        {"block without ACK", {{"ABCDEFGH"}}, "ABCDEFGH", 0, 0},
        {"block in three transfers", {{"AB"}, {"CDEF"}, {"GH" + ACK}}, "ABCDEFGH", 0, 0},
        {"block holding an ACK and a NAK", {{ACK + NAK + "CDEFGH" + ACK}}, ACK + NAK + "CDEFGH", 0, 0},
        {"NAK 07", {{NAK + "07"}}, "", 7008, 7008},
        {"NAK 07 in two transfers", {{NAK}, {"07"}}, "", 7008, 7008},
        {"NAK 07 and ACK", {{NAK + "07" + ACK}}, "", 7008, 7008},
        {"NAK 12 unmapped", {{NAK + "12"}}, "", 12, 12},
        {"NAK and one byte", {{NAK + "7"}}, "", 65535, 0},
        {"NAK 00", {{NAK + "00"}}, "", 65028, 0},
        {"short data", {{"ABC" + ACK}}, "", 65028, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDeviceStream link;
        TyxoBase protocol(&link, 1);
        link.answerNextStatusQuery(c.transfers);
        // Old content in the vector shows that a good block replaces it and a refused one leaves
        // the vector empty.
        std::vector<uint8_t> block = {1, 2, 3};
        CommandStatus status;
        // A marker: a good block must leave it at 99, and a short reply must set it to 0.
        status.replyLength = 99;
        Error error;
        protocol.exchangeBlock("?XS", kBlock, block, status, error);
        ExpectCode(error, c.code);
        EXPECT_EQ(link.writes, (std::vector<std::string>{ESC + "?XS\r", SQ}));
        EXPECT_EQ(std::string(block.begin(), block.end()), c.block);
        EXPECT_EQ(status.errorCode, static_cast<uint32_t>(c.code));
        EXPECT_EQ(status.alarmCode, c.alarmCode);
        EXPECT_EQ(status.replyLength, c.code == 0 ? 99u : 0u) << "a block leaves the status as it was";
    }
}

TEST_F(TyxoBaseTest, ABlockExchangeDropsStaleBytesAndReportsALinkWithoutReply) {
    // One byte is waiting beforehand and no answer is queued. The byte is dropped, so the exchange
    // ends in 65004 instead of treating it as a short reply.
    stream.arrive({{ACK}});
    std::vector<uint8_t> block;
    CommandStatus status;
    Error error;
    base.exchangeBlock("?DI", 8, block, status, error);
    ExpectCode(error, 65004);
    EXPECT_EQ(stream.discardedBytes, 1u) << "a late byte of an earlier reply never starts a block";
    EXPECT_TRUE(block.empty());
}

// --- Process-wide values and construction ---------------------------------------------------

TEST(TyxoBaseProcess, HttpPortIsSharedAndSurvivesInit) {
    FakeDeviceStream stream;
    TyxoBase first(&stream, 1);
    // Set through the class and before the second object exists, so the checks cover both its
    // construction and its init: neither may put the port back to a default.
    TyxoBase::setHttpPort(8080);
    TyxoBase second(&stream, 1);
    second.init();
    uint32_t port = 0;
    first.getHttpPort(port);
    EXPECT_EQ(port, 8080u);
    // The change shows in an object that already exists, and it leaves port 80 in force for the
    // tests that run later in this process.
    TyxoBase::setHttpPort(80);
    second.getHttpPort(port);
    EXPECT_EQ(port, 80u);
}

TEST(TyxoBaseProcess, ReportsHostByteOrder) {
    // The flag is not public, so a derived type reads it; the inherited constructors let the test
    // build it like a TyxoBase.
    struct Probe : TyxoBase {
        using TyxoBase::TyxoBase;
        uint32_t littleEndian() const { return mHostLittleEndian; }
    };
    FakeDeviceStream stream;
    EXPECT_EQ(Probe(&stream, 1).littleEndian(), 1u) << "x86-64 stores the low byte first";
}

// A null stream is allowed at construction, and each operation has to check for it before use.
// Exchanges and reads report 65001, whereas a write gives 65027, the same code as any other failed
// write.
TEST(TyxoBaseProcess, WithoutAStreamEveryOperationReportsDeviceNotOpen) {
    TyxoBase base(nullptr, 1);
    std::string reply;
    CommandStatus status;
    Error error;
    base.sendCmdAndReadBuffer(ESC, "V", "", "\r", reply, status, error, false, false, false);
    ExpectCode(error, 65001);
    base.writeData("x", 1, error);
    ExpectCode(error, 65027);
    char buffer[4];
    uint32_t got = 0;
    base.readData(buffer, sizeof buffer, got, error);
    ExpectCode(error, 65001);
}

}  // namespace
}  // namespace tyxo
