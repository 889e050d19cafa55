// The printer's escape-command protocol: an exchange frames a command, writes it and the
// status query, reads the ACK or NAK reply and hands back data, a CommandStatus and an Error.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/CommandStatus.h"
#include "comm/DeviceIOStream.h"
#include "comm/TyxoCommands.h"
#include "core/Error.h"

namespace tyxo {

// No operation throws to its caller: each reports through the caller's Error. There is no
// lock here; callers hold the printer's device mutexes around every exchange.
//
// Connection handling and HTTP mode (open, sendHttpRequest, readHttpReply and
// getContentLength) live in comm/TyxoBaseHttp.cpp.
class TyxoBase {
public:
    // Per-reply header, cleared at the start of each reply read.
    struct ResponseHeader {
        uint32_t alarmWord = 0;   // always 0 in this protocol; copied into alarmCode
        uint16_t errorCode = 0;   // mapped NAK code, or the last-error value of a failed read
        uint16_t reserved = 0;
        uint32_t dataLength = 0;  // data bytes handed to the caller
    };

    static constexpr char ESC = 0x1B;
    static constexpr char CR = 0x0D;
    static constexpr char ACK = 0x06;
    static constexpr char NAK = 0x15;
    static constexpr std::string_view StatusQuery{"\x1B" "E 2\r", 5};
    static constexpr uint32_t ReplyBufferSize = 4096;
    // Slow commands (card moves, magnetic encoding, ...) get this read time-out, in seconds.
    static constexpr uint32_t SlowReadTimeoutSeconds = 90;
    // A reply whose own bytes are all in (a NAK and its two digits, a block of known length)
    // may still have a trailing ACK on its way: it is waited for only while the line is
    // quiet for less than this. Every other missing byte is waited for up to the read
    // time-out, as TCP puts no bound on the pause between the segments of one reply.
    static constexpr uint32_t TrailingAckGapMilliseconds = 100;
    // A NAK reply's own bytes: the NAK and the two digits of the printer's error number.
    static constexpr uint32_t NakFormBytes = 3;

    // kind is kept for the printer model's sake; the protocol does not depend on it.
    TyxoBase(DeviceIOStream* stream, int32_t kind);
    TyxoBase(const TyxoBase&) = delete;
    TyxoBase& operator=(const TyxoBase&) = delete;
    virtual ~TyxoBase();

    virtual void init();
    virtual void onDeviceName(std::string name);
    virtual void onOption(int64_t value, int32_t option);

    // One command exchange. The command wrappers pass ESC, their command, their parameter
    // (may be empty) and CR; httpMode sends command unframed to the network module.
    virtual void sendCmdAndReadBuffer(const std::string& prefix, const std::string& command,
                                      const std::string& parameter, const std::string& suffix,
                                      std::string& reply, CommandStatus& status, Error& outError,
                                      bool closeAfter, bool httpMode, bool readAllBytes);
    // Writes text (the status query or an HTTP request) and, when expectReply is true, reads
    // and checks one reply; inspect is searched for the slow commands.
    virtual void sendCmd(const std::string& text, std::string& reply, CommandStatus& status,
                         Error& error, bool httpMode, bool readAllBytes, bool expectReply,
                         const std::string& inspect);
    virtual void sendHttpRequest(const std::string& request, std::string& reply,
                                 CommandStatus& status, Error& error);
    // One stream read into buffer; true when at least one byte arrived (or nothing was
    // asked for). HTTP mode reads a whole HTTP reply and leaves its body in buffer.
    virtual bool read(char* buffer, uint32_t inMaxReadLen, uint32_t& outBytesRead, bool httpMode,
                      bool readAllBytes);

    // The command wrappers from saveData to setMagSensorOffset (comm/TyxoCommands.h).
    TYXO_COMMAND_DECLARATIONS_1

    // Makes sure an Ethernet stream is connected (on the HTTP port in httpMode); reports the
    // printer's address and the data port in force on entry. 65003 when it cannot connect.
    virtual void open(std::string& address, uint16_t& portAddress, Error& error, bool httpMode);
    // How an unanswered command ends: in CR, or as the header of data the caller writes next.
    enum class CommandEnd { CR, DataFollows };
    // The frame of an unanswered command: ESC, command, a blank and the parameter (when
    // there is one), and CR unless data follows.
    static std::string frameUnansweredCmd(const std::string& command, const std::string& parameter,
                                          CommandEnd end);
    // Frames and writes one command that the printer does not answer, in one write: no status
    // query, nothing read. 65027 when it cannot be written.
    virtual void sendUnansweredCmd(const std::string& command, const std::string& parameter, CommandEnd end,
                                   Error& error);
    // One exchange of a command answered by a binary block of blockSize bytes: connects an
    // Ethernet stream, drops stale bytes, writes ESC command CR and the status query, and
    // gathers the reply with the block's length known. block gets the block; status is
    // left as it was. A shorter reply leaves block empty and status.replyLength 0: a NAK
    // raises its status code into error and status.errorCode (and, when the printer named
    // its condition, status.alarmCode), anything else raises 65028.
    virtual void exchangeBlock(const std::string& command, uint32_t blockSize, std::vector<uint8_t>& block,
                               CommandStatus& status, Error& error);
    // The reply bytes that have already arrived, read without writing and without waiting,
    // classified as a command reply: a NAK raises its status code into error, as an
    // exchange would. Nothing waiting is no error and an empty reply.
    virtual void readWaitingReply(std::string& reply, CommandStatus& status, Error& error);
    // Unframed transfers, paired by the caller; no status query, no parsing.
    virtual void writeData(const void* bytes, uint32_t length, Error& error);
    virtual void readData(void* buffer, uint32_t inMaxReadLen, uint32_t& outBytesRead,
                          Error& error);

    // The command wrappers from getXOffset to flushMagRWBuffers.
    TYXO_COMMAND_DECLARATIONS_2

    // Raises the header's errorCode into error, fills status; returns the data length.
    virtual uint32_t checkResponseHeader(const ResponseHeader& header, CommandStatus& status,
                                         Error& error);

    // The command wrappers from getMagCoercivity to setPrintOptimizationMode.
    TYXO_COMMAND_DECLARATIONS_3

    std::string buildKorvCmd(const std::string& prefix, const std::string& command,
                             const std::string& parameter, const std::string& suffix,
                             bool appendStatusQuery);
    // Reads one reply, gathering the transfers it arrives in (readReplyRest), and classifies it.
    bool readCmdResponse(std::string& reply, ResponseHeader& header, bool httpMode,
                         bool readAllBytes);
    void parseResponse(const char* bytes, uint32_t length, std::string& reply,
                       ResponseHeader& header, bool httpMode);
    // Turns a printer error number into its status code (numbers not in the table stay as
    // they are) and stores a non-zero result in the header. Returns the result.
    int32_t mapPrinterError(int32_t number, ResponseHeader& header);
    // The body length announced by a lower-cased HTTP header; 0 when none.
    int32_t getContentLength(const std::string& header);

    // Process-wide values shared by every TyxoBase.
    static void setHttpPort(uint32_t port);
    static void getHttpPort(uint32_t& port);
    static void setCommDelay(uint32_t delay);
    static void setSnmpEnabled(uint8_t enabled);
    static uint8_t getSnmpEnabled();

protected:
    // The one completion rule of every reply outside HTTP mode. buffer holds the first
    // `used` bytes of a reply; reads on until the reply is complete, `capacity` bytes are
    // in, or the read time-out has passed, and returns the count. Complete: the reply
    // ends in ACK (at or after knownLength bytes, the length of a binary block; 0 when not
    // known); a NAK with its digits, or a block of knownLength bytes, that is followed by
    // no ACK within TrailingAckGapMilliseconds.
    uint32_t readReplyRest(char* buffer, uint32_t used, uint32_t capacity, uint32_t knownLength);

    // HTTP mode of read: header, then body (comm/TyxoBaseHttp.cpp).
    bool readHttpReply(char* buffer, uint32_t inMaxReadLen, uint32_t& outBytesRead,
                       bool readAllBytes);

    DeviceIOStream* mDeviceStream = nullptr;
    uint32_t mHostLittleEndian = 0;
    int32_t mKind = 0;

private:
    // The printer error number a reply names when it is a NAK: its two digits, or 65535 for
    // a NAK with one byte after it; 0 when it names none (no NAK, a lone NAK, or "NAK 00").
    static int32_t nakNumber(const char* bytes, uint32_t length);
    uint64_t readTimeoutMilliseconds();
    void discardStaleBytes();
    void finishEthernetExchange(bool closeAfter, uint16_t previousPort);

    static inline std::atomic<uint32_t> sHttpPort{0};
    static inline std::atomic<uint32_t> sCommDelay{0};
    static inline std::atomic<uint8_t> sSnmpEnabled{0};
};

}  // namespace tyxo
