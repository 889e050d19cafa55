// The command exchange, reply reading and classification, and the printer-error map.
#include "comm/TyxoBase.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <optional>

#include "core/CaughtError.h"
#include "core/DebugTrace.h"
#include "core/StatusCodes.h"

namespace tyxo {

namespace {

// Runs printer commands over a stream that the caller owns. In an ordinary exchange
// sendCmdAndReadBuffer drops stale bytes and writes the framed command, then sendCmd writes the
// status query that makes the reply end in a recognisable way. readCmdResponse gathers that reply
// and parseResponse sorts it into data or a printer error, which checkResponseHeader copies into
// the caller's status and error. exchangeBlock follows the same order for binary blocks but judges
// the reply by its known length. Failures travel through Error objects, so each step has to be
// checked before the next one resets them.
constexpr const char* SourceFile = ".\\TyxoBase";

// Printer error numbers with a status code of their own; every other number is its code.
struct PrinterErrorMapping {
    int32_t number;
    int32_t code;
};
// Several numbers share a code (1 and 8 both give 5001), so a code cannot be turned back into the
// printer's number.
constexpr PrinterErrorMapping PrinterErrors[] = {
    {1, 5001},  {2, 7005},  {3, 7025},  {4, 4001},  {7, 7008},  {8, 5001},  {9, 5002},
    {10, 3005}, {14, 3003}, {16, 7039}, {34, 3012}, {35, 5002}, {40, 3008}, {41, 9002},
    {42, 9001}, {45, 9105}, {47, 7026}, {48, 7028}, {51, 7028}, {52, 4014},
};

// Commands that take the printer far longer than the usual read time-out. Matched as
// plain substrings anywhere in the framed command, parameter included.
constexpr std::string_view SlowCommandMarkers[] = {"MI", "ME", "!SA", "!SAP 1", "!SAP 3",
                                                   "!SAP 5", "+PRF"};

// An empty string matches no marker, which is how HTTP requests keep the usual time-out.
bool IsSlowCommand(const std::string& framed) {
    return std::any_of(std::begin(SlowCommandMarkers), std::end(SlowCommandMarkers),
                       [&](std::string_view marker) {
                           return framed.find(marker) != std::string::npos;
                       });
}

void Raise(Error& error, int32_t line, int32_t code, const char* component = "",
           const char* description = "") {
    error.set(SourceFile, line, component, code, Fatal, description);
}

// The last-error value a failed stream operation left; a stream that left none still
// failed, so it counts as no response.
int32_t StreamFailureCode() {
    const uint32_t code = ::GetLastError() & 0xFFFFu;
    return code != 0 ? static_cast<int32_t>(code) : status::DeviceNotResponding;
}

// Puts the read time-out back however the exchange ends.
class ReadTimeoutRestore {
public:
    // Keeps a reference, so the stream must outlive this object; saved has to be read before the
    // time-out is changed.
    ReadTimeoutRestore(DeviceIOStream& stream, uint32_t saved) : mStream(stream), mSaved(saved) {}
    ReadTimeoutRestore(const ReadTimeoutRestore&) = delete;
    ReadTimeoutRestore& operator=(const ReadTimeoutRestore&) = delete;
    ~ReadTimeoutRestore() {
        DebugTrace("TyxoBase::sendCmd - read time-out back to %u", mSaved);
        mStream.setReadTimeout(mSaved);
    }

private:
    DeviceIOStream& mStream;
    uint32_t mSaved;
};

}  // namespace

// A virtual call from a constructor reaches TyxoBase::init, not an override in a derived class.
// The stream is borrowed: the destructor only forgets the pointer.
TyxoBase::TyxoBase(DeviceIOStream* stream, int32_t kind) : mKind(kind) {
    DebugTrace("TyxoBase::TyxoBase - kind:%d", kind);
    init();
    mDeviceStream = stream;
}

TyxoBase::~TyxoBase() {
    DebugTrace("TyxoBase::~TyxoBase");
    mDeviceStream = nullptr;
}

void TyxoBase::init() {
    DebugTrace("TyxoBase::init");
    const uint16_t probe = 0x1234;
    const auto* first = reinterpret_cast<const unsigned char*>(&probe);
    // On a little-endian host the low byte 0x34 comes first, which gives 1.
    mHostLittleEndian = (*first == 0x12) ? 0 : 1;
    // These two are shared by all objects, so constructing another TyxoBase or calling init again
    // zeroes them for everyone. The HTTP port is left alone.
    sCommDelay = 0;
    sSnmpEnabled = 0;
}

void TyxoBase::onDeviceName(std::string /*name*/) {}
void TyxoBase::onOption(int64_t /*value*/, int32_t /*option*/) {}

void TyxoBase::sendCmdAndReadBuffer(const std::string& prefix, const std::string& command,
                                    const std::string& parameter, const std::string& suffix,
                                    std::string& reply, CommandStatus& status, Error& outError,
                                    bool closeAfter, bool httpMode, bool readAllBytes) {
    // An HTTP request may carry credentials: only its length is traced.
    DebugTrace("TyxoBase::sendCmdAndReadBuffer - command:%s, parameter length:%u, closeAfter:%d, "
               "httpMode:%d",
               httpMode ? "(HTTP request)" : command.c_str(),
               static_cast<unsigned>(parameter.size()), closeAfter, httpMode);
    try {
        outError.reset();
        status.clear();
        if (mDeviceStream == nullptr) {
            Raise(outError, __LINE__, status::DeviceNotOpen);
            return;
        }

        const bool ethernet = mDeviceStream->getDeviceType() == "ENET";
        uint16_t previousPort = 0;
        if (ethernet) {
            std::string address;
            open(address, previousPort, outError, httpMode);
            if (outError.isSet()) {
                finishEthernetExchange(closeAfter, previousPort);
                return;
            }
        }

        if (httpMode) {
            sendCmd(command, reply, status, outError, true, readAllBytes, true, std::string());
        } else {
            const bool isStatusQuery = command == StatusQuery;
            const std::string frame =
                isStatusQuery ? command : buildKorvCmd(prefix, command, parameter, suffix, false);
            if (frame.empty()) {
                Raise(outError, __LINE__, status::Unexpected, "Job", "Error building Korv command.");
                return;
            }
            // The resets answer nothing that could be read before the printer restarts.
            const bool expectReply = !(command == "R" || command == "RESET");

            discardStaleBytes();
            if (!isStatusQuery) writeData(frame.data(), static_cast<uint32_t>(frame.size()), outError);
            if (outError.isSet()) {
                // A command the printer never got must not be answered by the status query.
                DebugTrace("TyxoBase::sendCmdAndReadBuffer - writing the command failed (%d)",
                           outError.getId());
            } else {
                sendCmd(std::string(StatusQuery), reply, status, outError, false, readAllBytes,
                        expectReply, frame);
            }
        }

        if (ethernet) finishEthernetExchange(closeAfter, previousPort);
    } catch (...) {
        CatchInto(outError, "TyxoBase::sendCmdAndReadBuffer");
    }
}

void TyxoBase::finishEthernetExchange(bool closeAfter, uint16_t previousPort) {
    DebugTrace("TyxoBase::finishEthernetExchange - closeAfter:%d, port:%u", closeAfter,
               static_cast<unsigned>(previousPort));
    // closeAfter governs only the connection; the port is put back either way.
    if (closeAfter && mDeviceStream->isOpen()) mDeviceStream->close();
    mDeviceStream->setTyxoTcpPort(previousPort);
}

void TyxoBase::discardStaleBytes() {
    const uint32_t dropped = mDeviceStream->discardPending();
    if (dropped != 0) {
        DebugTrace("TyxoBase::discardStaleBytes - dropped %u bytes that arrived before the command",
                   dropped);
    }
}

void TyxoBase::sendCmd(const std::string& text, std::string& reply, CommandStatus& status,
                       Error& error, bool httpMode, bool readAllBytes, bool expectReply,
                       const std::string& inspect) {
    DebugTrace("TyxoBase::sendCmd - length:%u, httpMode:%d, expectReply:%d",
               static_cast<unsigned>(text.size()), httpMode, expectReply);
    try {
        error.reset();
        status.clear();
        if (mDeviceStream == nullptr) {
            Raise(error, __LINE__, status::DeviceNotOpen);
            return;
        }
        ResponseHeader header;
        const uint32_t savedTimeout = mDeviceStream->getReadTimeout();

        uint32_t written = 0;
        if (!mDeviceStream->write(text.data(), static_cast<uint32_t>(text.size()), written)) {
            DebugTrace("TyxoBase::sendCmd - write failed");
            Raise(error, __LINE__, status::DeviceNotResponding);
            return;
        }
        if (!expectReply) return;

        std::optional<ReadTimeoutRestore> restore;
        if (IsSlowCommand(inspect)) {
            const bool usb = mDeviceStream->getDeviceType() == "USB";
            const uint32_t slow = SlowReadTimeoutSeconds * (usb ? 1000 : 1);
            DebugTrace("TyxoBase::sendCmd - slow command, read time-out %u", slow);
            restore.emplace(*mDeviceStream, savedTimeout);
            mDeviceStream->setReadTimeout(slow);
        }

        if (readCmdResponse(reply, header, httpMode, readAllBytes)) {
            if (httpMode) {
                status.replyLength = header.dataLength;
            } else {
                checkResponseHeader(header, status, error);
            }
        } else {
            const int32_t code = header.errorCode != 0 ? header.errorCode : status::DeviceNotResponding;
            DebugTrace("TyxoBase::sendCmd - reading the reply failed (%d)", code);
            Raise(error, __LINE__, code);
        }
    } catch (...) {
        CatchInto(error, "TyxoBase::sendCmd");
    }
}

bool TyxoBase::read(char* buffer, uint32_t inMaxReadLen, uint32_t& outBytesRead, bool httpMode,
                    bool readAllBytes) {
    DebugTrace("TyxoBase::read - max:%u, httpMode:%d", inMaxReadLen, httpMode);
    outBytesRead = 0;
    if (inMaxReadLen == 0) return true;
    if (mDeviceStream == nullptr) {
        ::SetLastError(status::DeviceNotOpen);
        return false;
    }
    if (httpMode) return readHttpReply(buffer, inMaxReadLen, outBytesRead, readAllBytes);

    uint32_t got = 0;
    mDeviceStream->read(buffer, inMaxReadLen, got, false, false);
    outBytesRead = std::min(got, inMaxReadLen);
    return outBytesRead > 0;
}

bool TyxoBase::readCmdResponse(std::string& reply, ResponseHeader& header, bool httpMode,
                               bool readAllBytes) {
    DebugTrace("TyxoBase::readCmdResponse - httpMode:%d", httpMode);
    header = ResponseHeader{};
    char buffer[ReplyBufferSize] = {};
    uint32_t got = 0;
    if (!read(buffer, ReplyBufferSize, got, httpMode, readAllBytes)) {
        // Taken before the trace call below, which could change the last error.
        header.errorCode = static_cast<uint16_t>(::GetLastError() & 0xFFFFu);
        header.dataLength = 0;
        DebugTrace("TyxoBase::readCmdResponse - read failed (%u)",
                   static_cast<unsigned>(header.errorCode));
        return false;
    }
    // readHttpReply already reads header and body to the end, so only a printer reply may need
    // further transfers.
    if (!httpMode) got = readReplyRest(buffer, got, ReplyBufferSize, 0);
    parseResponse(buffer, got, reply, header, httpMode);
    return true;
}

uint32_t TyxoBase::readReplyRest(char* buffer, uint32_t used, uint32_t capacity, uint32_t knownLength) {
    // Bounded three ways: the buffer, the read time-out in force, and the trailing-ACK gap.
    const uint64_t budget = readTimeoutMilliseconds();
    // The budget covers the whole gathering, not each read, so a reply that trickles in cannot
    // extend it.
    const uint64_t start = ::GetTickCount64();
    // With no first byte there is nothing to complete, and the index used - 1 below relies on this
    // check.
    while (used > 0 && used < capacity) {
        const bool endsInAck = buffer[used - 1] == ACK;
        // A binary block may itself begin with the NAK value. Once knownLength bytes are in, the
        // reply is taken as a block, not as an error.
        const bool nak = buffer[0] == NAK && (knownLength == 0 || used < knownLength);
        // NAK "4" "0" ACK stops at four bytes. NAK "4" "0" alone is three bytes, not more than
        // NakFormBytes, so it goes round once more for the ACK. In a block of 10 bytes, an ACK
        // value at byte 5 does not stop the reading, as 5 is below knownLength.
        if (nak ? (used >= 2 && endsInAck) || used > NakFormBytes : endsInAck && used >= knownLength) break;
        // Only a trailing ACK is left to come: a short wait, so that a reply without one
        // is not held for the whole read time-out.
        const bool onlyTheAck = nak ? used >= NakFormBytes : knownLength != 0 && used >= knownLength;
        const uint64_t elapsed = ::GetTickCount64() - start;
        if (elapsed >= budget) break;
        uint64_t wait = budget - elapsed;
        // The gap shortens the wait but never lengthens it beyond what is left of the budget.
        if (onlyTheAck) wait = std::min<uint64_t>(wait, TrailingAckGapMilliseconds);
        uint32_t got = 0;
        mDeviceStream->readWithin(buffer + used, capacity - used, got, static_cast<uint32_t>(wait));
        // Silence for the whole wait ends the reply with what has arrived; the caller judges
        // whether that is enough.
        if (got == 0) break;
        used += std::min(got, capacity - used);
        DebugTrace("TyxoBase::readReplyRest - %u more bytes, %u so far", got, used);
    }
    return used;
}

uint64_t TyxoBase::readTimeoutMilliseconds() {
    // Held in 64 bits so that the multiplication by 1000 cannot wrap.
    const uint64_t timeout = mDeviceStream->getReadTimeout();
    // Ethernet time-outs are whole seconds, USB ones milliseconds.
    return mDeviceStream->getDeviceType() == "ENET" ? timeout * 1000u : timeout;
}

void TyxoBase::parseResponse(const char* bytes, uint32_t length, std::string& reply,
                             ResponseHeader& header, bool httpMode) {
    DebugTrace("TyxoBase::parseResponse - length:%u, httpMode:%d", length, httpMode);
    if (!httpMode) {
        // Data ending in ACK wins over a leading NAK: "NAK 40 ACK" is three bytes of data.
        if (length > 1 && bytes[length - 1] == ACK) {
            // The closing ACK belongs to the protocol and is stripped: "AB" ACK arrives as 3 bytes
            // and gives "AB" with dataLength 2. A lone ACK is too short for this branch and is
            // handed over below as one byte of data.
            reply.assign(bytes, length - 1);
            header.dataLength = length - 1;
            return;
        }
        // "NAK 00" or a NAK without digits is no error: the bytes are data.
        const int32_t number = nakNumber(bytes, length);
        if (number != 0) {
            // For NAK "4" "0" the number is 40 and the header gets 3008. reply is left as the
            // caller passed it, so the error has to be checked before reply is used.
            mapPrinterError(number, header);
            header.dataLength = 0;
            return;
        }
    }
    reply.assign(bytes, length);
    header.dataLength = length;
}

int32_t TyxoBase::nakNumber(const char* bytes, uint32_t length) {
    if (length < 2 || bytes[0] != NAK) return 0;
    if (length == 2) return status::Unexpected;
    const char digits[3] = {bytes[1], bytes[2], '\0'};
    return static_cast<int32_t>(std::strtol(digits, nullptr, 10));
}

int32_t TyxoBase::mapPrinterError(int32_t number, ResponseHeader& header) {
    DebugTrace("TyxoBase::mapPrinterError - number:%d", number);
    int32_t code = number;
    for (const auto& mapping : PrinterErrors) {
        if (mapping.number == number) {
            code = mapping.code;
            break;
        }
    }
    // A zero leaves the header as it was, so a caller must pass in a fresh one.
    if (code != 0) header.errorCode = static_cast<uint16_t>(code & 0xFFFF);
    return code;
}

uint32_t TyxoBase::checkResponseHeader(const ResponseHeader& header, CommandStatus& status,
                                       Error& error) {
    DebugTrace("TyxoBase::checkResponseHeader - errorCode:%u, dataLength:%u",
               static_cast<unsigned>(header.errorCode), header.dataLength);
    // With no error code, error keeps its earlier content; sendCmd has reset it before the read.
    if (header.errorCode != 0) Raise(error, __LINE__, header.errorCode);
    status.clear();
    status.replyLength = header.dataLength;
    status.errorCode = header.errorCode;
    status.alarmCode = header.alarmWord;
    return header.dataLength;
}

std::string TyxoBase::buildKorvCmd(const std::string& prefix, const std::string& command,
                                   const std::string& parameter, const std::string& suffix,
                                   bool appendStatusQuery) {
    std::string text;
    try {
        // ESC, "MI", "2" and CR become ESC "MI 2" CR; with an empty parameter the blank is left
        // out too.
        text = prefix;
        text += command;
        if (!parameter.empty()) {
            text += ' ';
            text += parameter;
        }
        text += suffix;
        if (appendStatusQuery) text += StatusQuery;
    } catch (...) {
        // A frame cut short would send another command: none is sent, the exchange reports it.
        CaughtStatusCode("TyxoBase::buildKorvCmd");
        // An empty frame is the failure signal that both sendCmdAndReadBuffer and exchangeBlock
        // test for before writing.
        text.clear();
    }
    return text;
}

std::string TyxoBase::frameUnansweredCmd(const std::string& command, const std::string& parameter,
                                        CommandEnd end) {
    // Starts with ESC in every case, so the result is never empty. Running out of memory throws
    // here, and sendUnansweredCmd catches it.
    std::string frame(1, ESC);
    frame += command;
    if (!parameter.empty()) {
        frame += ' ';
        frame += parameter;
    }
    if (end == CommandEnd::CR) frame += CR;
    return frame;
}

void TyxoBase::sendUnansweredCmd(const std::string& command, const std::string& parameter, CommandEnd end,
                                 Error& error) {
    DebugTrace("TyxoBase::sendUnansweredCmd - command:%s, parameter length:%u, CR:%d", command.c_str(),
               static_cast<unsigned>(parameter.size()), end == CommandEnd::CR ? 1 : 0);
    try {
        const std::string frame = frameUnansweredCmd(command, parameter, end);
        // An unset error means only that the stream took the bytes, not that the printer carried
        // out the command.
        writeData(frame.data(), static_cast<uint32_t>(frame.size()), error);
    } catch (...) {
        CatchInto(error, "TyxoBase::sendUnansweredCmd");
    }
}

void TyxoBase::exchangeBlock(const std::string& command, uint32_t blockSize, std::vector<uint8_t>& block,
                             CommandStatus& status, Error& error) {
    DebugTrace("TyxoBase::exchangeBlock - command:%s, block:%u", command.c_str(), blockSize);
    block.clear();
    try {
        error.reset();
        if (mDeviceStream == nullptr) {
            Raise(error, __LINE__, status::DeviceNotOpen);
            return;
        }
        if (blockSize == 0 || blockSize > ReplyBufferSize) {
            Raise(error, __LINE__, status::Unexpected);
            return;
        }
        if (mDeviceStream->getDeviceType() == "ENET") {
            std::string address;
            uint16_t port = 0;
            open(address, port, error, false);
            if (error.isSet()) return;
        }
        // A late byte of an earlier reply would shift every field of the block.
        discardStaleBytes();
        const std::string frame = buildKorvCmd(std::string(1, ESC), command, std::string(), std::string(1, CR), false);
        if (frame.empty()) {
            Raise(error, __LINE__, status::Unexpected, "Job", "Error building Korv command.");
            return;
        }
        writeData(frame.data(), static_cast<uint32_t>(frame.size()), error);
        if (error.isSet()) return;
        writeData(StatusQuery.data(), static_cast<uint32_t>(StatusQuery.size()), error);
        if (error.isSet()) return;

        std::vector<char> buffer(ReplyBufferSize);
        uint32_t got = 0;
        readData(buffer.data(), ReplyBufferSize, got, error);
        if (error.isSet()) return;
        got = readReplyRest(buffer.data(), got, ReplyBufferSize, blockSize);
        if (got >= blockSize) {
            block.assign(buffer.begin(), buffer.begin() + blockSize);
            return;
        }

        status.replyLength = 0;
        const int32_t number = nakNumber(buffer.data(), got);
        if (number == 0) {
            status.errorCode = status::UnexpectedResponse;
            Raise(error, __LINE__, status::UnexpectedResponse);
            return;
        }
        ResponseHeader header;
        const int32_t code = mapPrinterError(number, header);
        status.errorCode = static_cast<uint32_t>(code);
        // A NAK without its digits names no condition of the printer.
        if (number != status::Unexpected) status.alarmCode = static_cast<uint32_t>(code);
        Raise(error, __LINE__, code);
    } catch (...) {
        block.clear();
        CatchInto(error, "TyxoBase::exchangeBlock");
    }
}

void TyxoBase::readWaitingReply(std::string& reply, CommandStatus& status, Error& error) {
    DebugTrace("TyxoBase::readWaitingReply");
    reply.clear();
    try {
        error.reset();
        status.clear();
        if (mDeviceStream == nullptr) {
            Raise(error, __LINE__, status::DeviceNotOpen);
            return;
        }
        // Only what is already there: each pass takes at least one byte, so the buffer bounds it.
        std::vector<char> buffer(ReplyBufferSize);
        uint32_t used = 0;
        while (used < ReplyBufferSize) {
            uint32_t got = 0;
            if (!mDeviceStream->readWithin(buffer.data() + used, ReplyBufferSize - used, got, 0) || got == 0) break;
            used += std::min(got, ReplyBufferSize - used);
        }
        if (used == 0) return;
        ResponseHeader header;
        parseResponse(buffer.data(), used, reply, header, false);
        checkResponseHeader(header, status, error);
    } catch (...) {
        reply.clear();
        CatchInto(error, "TyxoBase::readWaitingReply");
    }
}

void TyxoBase::writeData(const void* bytes, uint32_t length, Error& error) {
    DebugTrace("TyxoBase::writeData - length:%u", length);
    error.reset();
    uint32_t written = 0;
    if (mDeviceStream == nullptr || !mDeviceStream->write(bytes, length, written)) {
        DebugTrace("TyxoBase::writeData - write failed");
        Raise(error, __LINE__, status::WriteError);
    }
}

void TyxoBase::readData(void* buffer, uint32_t inMaxReadLen, uint32_t& outBytesRead,
                        Error& error) {
    DebugTrace("TyxoBase::readData - max:%u", inMaxReadLen);
    error.reset();
    // A single raw read: it may return just the first part of a reply, which exchangeBlock then
    // completes with readReplyRest.
    if (!read(static_cast<char*>(buffer), inMaxReadLen, outBytesRead, false, false)) {
        // Fetched before the trace call, while the last error still belongs to the read.
        const int32_t code = StreamFailureCode();
        DebugTrace("TyxoBase::readData - read failed (%d)", code);
        Raise(error, __LINE__, code);
    }
}

void TyxoBase::setHttpPort(uint32_t port) {
    DebugTrace("TyxoBase::setHttpPort - %u", port);
    // Atomic, so it can be set without a printer's mutex; the new value holds for every TyxoBase
    // in the process.
    sHttpPort = port;
}

void TyxoBase::getHttpPort(uint32_t& port) { port = sHttpPort; }

void TyxoBase::setCommDelay(uint32_t delay) { sCommDelay = delay; }
void TyxoBase::setSnmpEnabled(uint8_t enabled) { sSnmpEnabled = enabled; }
uint8_t TyxoBase::getSnmpEnabled() { return sSnmpEnabled; }

}  // namespace tyxo
