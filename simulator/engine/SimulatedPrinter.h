// The state of one simulated series-3 card printer and its network module: the canned
// replies per command, the settings it keeps, the faults a test switches on, and the log
// of every frame and web request it received. Shared by all sessions; thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "simulator/engine/CardMechanism.h"
#include "simulator/engine/PrinterState.h"

namespace tyxo::sim {

inline constexpr char kEsc = 0x1B;
inline constexpr char kCr = 0x0D;
inline constexpr char kAck = 0x06;
inline constexpr char kNak = 0x15;
// The printer's error number for a command it does not know ("Invalid VRX command").
inline constexpr int kUnknownCommandNak = 14;

// What the printer sends in answer to the status query that follows a command.
struct CannedReply {
    enum class Kind { Data, Ack, Nak, Raw, Silence };
    Kind kind = Kind::Ack;
    std::string bytes;  // Data: the data before the ACK; Raw: the exact bytes sent
    int nakNumber = 0;  // Nak: the two-digit printer error number

    static CannedReply data(std::string payload) { return {Kind::Data, std::move(payload), 0}; }
    static CannedReply ack() { return {Kind::Ack, {}, 0}; }
    static CannedReply nak(int number) { return {Kind::Nak, {}, number}; }
    static CannedReply raw(std::string exact) { return {Kind::Raw, std::move(exact), 0}; }
    static CannedReply silence() { return {Kind::Silence, {}, 0}; }
    // The bytes on the wire: data + ACK, a lone ACK, NAK and two digits, or nothing.
    std::string encode() const;
};

// One frame the printer received, as its parser cut it.
struct Frame {
    enum class Kind { Command, StatusQuery, Raw, Malformed };
    Kind kind = Kind::Command;
    uint32_t connection = 0;  // number of the session that received it
    std::string text;         // the bytes between ESC and CR (a raw frame: its header word)
    std::string data;         // a raw frame's payload; the bytes of a malformed frame
    std::string word() const;       // text up to the first blank
    std::string parameter() const;  // text after the first blank, empty when none
};

// One request the network module received. The credential itself is never kept.
struct WebRequest {
    uint32_t connection = 0;
    std::string method;
    std::string path;
    bool credentialSent = false;
    bool authorized = false;
    size_t bodyLength = 0;
    int status = 0;  // the status code of the answer
};

// Faults of one channel (the data port or the web server), switched by tests.
struct Faults {
    int heldNak = 0;                     // data: every status query is answered NAK nn until cleared
    uint32_t replyDelayMs = 0;           // pause before each reply
    std::vector<uint32_t> splitSizes;    // reply sent in pieces of these sizes, the rest last
    uint32_t splitGapMs = 0;             // pause between the pieces
    int64_t dropAfterSentBytes = -1;     // connection closed once this many bytes went out on it
    int64_t dropAfterReceivedBytes = -1; // connection reset once this many bytes came in on it
    bool noAnswer = false;               // requests are taken and logged, nothing is sent
    bool stallReading = false;           // the printer stops taking bytes off the connection
    std::string dropOnCommand;           // data: connection reset when this command frame arrives
};

enum class Channel { Data, Web };

// A rule for a frame that carries binary data after its command word (firmware
// download, panel data): given the frame bytes after ESC so far, the rule says how many
// bytes the whole frame takes (0: not known yet, -1: malformed).
struct RawFrameRule {
    std::string prefix;
    std::function<int64_t(const std::string& frameSoFar)> frameLength;
    // The frame may end early, at a CR that the status query follows: the frame is then
    // complete (and short) and the query is answered. For panels, whose end the host
    // marks only with that CR.
    bool endsBeforeStatusQuery = false;
    // Turns the complete frame (after ESC) into its log entry and reply.
    std::function<CannedReply(const std::string& frame, Frame& logged)> complete;
    // The printer sends that reply as the frame completes, unasked, and leaves nothing for
    // the next status query (its verdict on a firmware image). Otherwise the next status
    // query answers it.
    bool answersAtOnce = false;
};

// Settings of the network module and the network interface.
struct NetworkSettings {
    std::string ipAddress = "127.0.0.1";
    std::string subnetMask = "255.0.0.0";
    std::string gateway = "0.0.0.0";
    bool dhcp = false;
};

using ReplyHandler = std::function<CannedReply(const Frame& frame)>;

class SimulatedPrinter {
public:
    // index numbers the printer among several (serial number, MAC address).
    explicit SimulatedPrinter(uint32_t index = 1);
    SimulatedPrinter(const SimulatedPrinter&) = delete;
    SimulatedPrinter& operator=(const SimulatedPrinter&) = delete;

    // Canned replies. command is the full frame text ("!V 20") or its first word ("+OS"),
    // which then answers that word with any parameter. They override the built-in table.
    void setReply(const std::string& command, CannedReply reply);
    void setReplyHandler(const std::string& command, ReplyHandler handler);
    void clearReply(const std::string& command);
    void clearReplies();
    // The reply that a frame gets; settings of the built-in table are remembered here.
    CannedReply replyFor(const Frame& frame);
    void addRawFrameRule(RawFrameRule rule);
    std::vector<RawFrameRule> rawFrameRules() const;

    // Faults.
    void setFaults(Channel channel, Faults faults);
    Faults faults(Channel channel) const;
    void holdNak(int number);
    void releaseNak();
    void clearFaults();

    // The log.
    void record(const Frame& frame);
    void record(const WebRequest& request);
    std::vector<Frame> frames() const;
    std::vector<Frame> commandFrames() const;  // without the status queries
    std::vector<WebRequest> webRequests() const;
    void clearLog();
    void setFrameObserver(std::function<void(const Frame&)> observer);
    void setWebObserver(std::function<void(const WebRequest&)> observer);

    // Connections, counted per channel by the transports.
    uint32_t connectionOpened(Channel channel);
    void connectionClosed(Channel channel);
    uint32_t acceptedConnections(Channel channel) const;
    uint32_t openConnections(Channel channel) const;
    // Waits (bounded by timeoutMs) until exactly count connections of the channel are open.
    bool waitForOpenConnections(Channel channel, uint32_t count, uint32_t timeoutMs) const;

    // The network module.
    void setCredential(const std::string& base64);
    bool credentialMatches(const std::string& base64) const;
    void setErrorPages(bool enabled);
    bool errorPages() const;
    // A raw HTTP answer for one path, sent as it is in place of the page.
    void setWebResponse(const std::string& path, std::string rawResponse);
    void clearWebResponses();
    bool webResponse(const std::string& path, std::string& rawResponse) const;
    NetworkSettings network() const;
    void setNetwork(const NetworkSettings& settings);
    std::string macAddress() const;
    std::string moduleFirmwareVersion() const;
    void recordModuleFirmware(size_t bytes);
    size_t moduleFirmwareBytes() const;

    // Back to a healthy printer: built-in replies, no faults, default network module
    // settings and credential, an empty log. Connection counts are kept.
    void resetToDefaults();

    // What the printer is and how it stands; resetToDefaults restores the defaults.
    PrinterState state() const;
    void setState(const PrinterState& state);

    uint32_t index() const { return mIndex; }
    std::string serialNumber() const;

    // The card path and print engine: the card commands and the panel stream go there.
    CardMechanism& cards() { return mCards; }
    const CardMechanism& cards() const { return mCards; }

private:
    CannedReply builtInReply(const Frame& frame);

    const uint32_t mIndex;
    CardMechanism mCards{*this};
    mutable std::mutex mLock;
    mutable std::condition_variable mConnectionsChanged;
    std::map<std::string, CannedReply> mReplies;
    std::map<std::string, ReplyHandler> mHandlers;
    std::map<std::string, std::string> mStoredSettings;
    std::vector<RawFrameRule> mRawRules;
    Faults mDataFaults;
    Faults mWebFaults;
    std::vector<Frame> mFrames;
    std::vector<WebRequest> mWebRequests;
    std::function<void(const Frame&)> mFrameObserver;
    std::function<void(const WebRequest&)> mWebObserver;
    uint32_t mAccepted[2] = {0, 0};
    uint32_t mOpen[2] = {0, 0};
    uint32_t mNextConnection = 1;
    std::string mCredential;
    bool mErrorPages = false;
    std::map<std::string, std::string> mWebResponses;
    NetworkSettings mNetwork;
    size_t mModuleFirmwareBytes = 0;
    PrinterState mState;
};

}  // namespace tyxo::sim
