// The simulated printer's state and its built-in command table.
#include "simulator/engine/SimulatedPrinter.h"

#include <cstdio>
#include <cstring>

namespace tyxo::sim {

namespace {

// The printer's own answer to each command it knows that its state (PrinterState) does not
// answer. A row without data answers with a lone ACK; a stored row remembers the value of
// "word value" and answers "word" with it.
struct BuiltInCommand {
    // Either a whole command with its parameter, such as "+RIB 0 1", or a word that then stands
    // for any parameter.
    const char* command;
    // For a stored row this is the answer until a value has been set.
    const char* data;
    bool stored;
};

// A row that is not stored accepts a value without keeping it: "+SERIE 5" gets an ACK from this
// table, but the serial number in the state stays as it was.
const BuiltInCommand kBuiltInCommands[] = {
    // Queries.
    {"+RIB 0 1", "YMCKO", false},
    {"!RIBOEM", "TYXO", false},
    {"+RIBOE", "TYXO", true},
    {"!RIBLEN", "250", false},
    {"+OEMNAM", "Orvane", true},
    {"RIB_VER", "1.0", false},
    {"%HEAD", "HD0000001", false},
    {"!V", "0", false},
    {"!NL", "0", false},
    {"+CV", "0", true},
    {"+VV", "0", false},
    {"+BR", "0", false},
    {"$V", "0", false},
    {"+DL", "0", false},
    {"&CQ", "0", true},
    {"&SO", "0", true},
    {"&CSI", "0", true},
    {"%SCMSN", "0", false},
    {"+EP", "0", true},
    {"&SVM", "0", true},
    {"&ERE", "0", true},
    // Settings and actions.
    {"+MODEL", nullptr, false},
    {"+MODNAM", nullptr, false},
    {"+HEAD", nullptr, false},
    {"+SERIE", nullptr, false},
    {"+SCMSN", nullptr, false},
    {"SDATA", nullptr, false},
    {"!M", nullptr, false},
    {"!D", nullptr, false},
    {"!SA", nullptr, false},
    {"!SAP 1", nullptr, false},
    {"!SAP 3", nullptr, false},
    {"!SAP 5", nullptr, false},
    {"MI", nullptr, false},
    {"ME", nullptr, false},
    {"MF", nullptr, false},
    {"MIB", nullptr, false},
    {"MS", nullptr, false},
    {"MS 2", nullptr, false},
    {"MS 4", nullptr, false},
    {"&R", nullptr, false},
    {"&E*", nullptr, false},
    {"!FR 20", nullptr, false},
    {"!NI", nullptr, false},
    {"&N", nullptr, false},
    {"&B", nullptr, false},
    {"MONOSIZ", nullptr, false},
    {"HALF", nullptr, false},
    {"MMM", nullptr, false},
    {"$F", nullptr, false},
    {"F", nullptr, false},
    {"IS", nullptr, false},
    {"IV", nullptr, false},
    {"I", nullptr, false},
};

// Compares the full string, so "!SA" does not match "!SAP 1". The pointer refers to the static
// table and stays valid; null means there is no such row.
const BuiltInCommand* FindBuiltIn(const std::string& command) {
    for (const BuiltInCommand& row : kBuiltInCommands) {
        if (command == row.command) return &row;
    }
    return nullptr;
}

constexpr const char* kDefaultCredential = "bXk7aXE=";  // the SDK's default credential setting

// Position of the channel in the connection counters mAccepted and mOpen.
size_t ChannelIndex(Channel channel) { return channel == Channel::Data ? 0 : 1; }

// The printer firmware download: "DC ", the image length as 32-bit big-endian, the image,
// then the XOR of the image bytes and CR. The printer gives its verdict at once, unasked.
RawFrameRule FirmwareDownloadRule(const SimulatedPrinter& printer) {
    RawFrameRule rule;
    rule.prefix = "DC ";
    rule.frameLength = [](const std::string& frame) -> int64_t {
        if (frame.size() < 7) return 0;
        const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(frame[i])); };
        const uint32_t length = (byte(3) << 24) | (byte(4) << 16) | (byte(5) << 8) | byte(6);
        return 7 + static_cast<int64_t>(length) + 2;
    };
    rule.complete = [&printer](const std::string& frame, Frame& logged) {
        logged.text = "DC";
        logged.data = frame.substr(7, frame.size() - 9);
        unsigned char check = 0;
        for (char c : logged.data) check ^= static_cast<unsigned char>(c);
        const bool intact = static_cast<unsigned char>(frame[frame.size() - 2]) == check && frame.back() == kCr;
        // A damaged image is refused as a processing error.
        if (!intact) return CannedReply::nak(40);
        const int refusal = printer.state().firmwareRefusal;
        return refusal != 0 ? CannedReply::nak(refusal) : CannedReply::ack();
    };
    rule.answersAtOnce = true;
    return rule;
}

}  // namespace

// Data gets its ACK here, while raw bytes must already hold theirs. Silence gives an empty string,
// for which ReplyShaper sends nothing.
std::string CannedReply::encode() const {
    switch (kind) {
        case Kind::Data: return bytes + kAck;
        case Kind::Ack: return std::string(1, kAck);
        case Kind::Nak: {
            char digits[8];
            // Brings any number into 0 to 99, so two digits are sent: 7 becomes "07", 140 becomes
            // "40" and -3 becomes "97".
            std::snprintf(digits, sizeof digits, "%02d", (nakNumber % 100 + 100) % 100);
            return std::string(1, kNak) + digits;
        }
        case Kind::Raw: return bytes;
        case Kind::Silence: return {};
    }
    return {};
}

// Splits at the first blank only, as PrinterState::answer does; the two must agree on what the
// word is.
std::string Frame::word() const {
    const size_t blank = text.find(' ');
    return blank == std::string::npos ? text : text.substr(0, blank);
}

std::string Frame::parameter() const {
    const size_t blank = text.find(' ');
    return blank == std::string::npos ? std::string() : text.substr(blank + 1);
}

SimulatedPrinter::SimulatedPrinter(uint32_t index) : mIndex(index) { resetToDefaults(); }

void SimulatedPrinter::resetToDefaults() {
    mCards.reset();
    std::lock_guard<std::mutex> guard(mLock);
    mReplies.clear();
    mHandlers.clear();
    mStoredSettings.clear();
    mRawRules.clear();
    mRawRules.push_back(FirmwareDownloadRule(*this));
    mRawRules.push_back(mCards.panelRule());
    mDataFaults = Faults{};
    mWebFaults = Faults{};
    mFrames.clear();
    mWebRequests.clear();
    mCredential = kDefaultCredential;
    mErrorPages = false;
    mWebResponses.clear();
    mNetwork = NetworkSettings{};
    mNetwork.ipAddress = "127.0.0." + std::to_string(mIndex);
    mModuleFirmwareBytes = 0;
    mState = PrinterState{};
    mState.serialNumber = serialNumber();
}

PrinterState SimulatedPrinter::state() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mState;
}

// Replaces the whole state, including settings that commands changed since the caller's state()
// copy was taken.
void SimulatedPrinter::setState(const PrinterState& state) {
    std::lock_guard<std::mutex> guard(mLock);
    mState = state;
}

void SimulatedPrinter::setReply(const std::string& command, CannedReply reply) {
    std::lock_guard<std::mutex> guard(mLock);
    // A command has either a fixed reply or a handler, so the one set last wins.
    mHandlers.erase(command);
    mReplies[command] = std::move(reply);
}

void SimulatedPrinter::setReplyHandler(const std::string& command, ReplyHandler handler) {
    std::lock_guard<std::mutex> guard(mLock);
    mReplies.erase(command);
    mHandlers[command] = std::move(handler);
}

void SimulatedPrinter::clearReply(const std::string& command) {
    std::lock_guard<std::mutex> guard(mLock);
    mReplies.erase(command);
    mHandlers.erase(command);
}

// Also forgets the values of stored rows, but not the settings kept in the PrinterState.
void SimulatedPrinter::clearReplies() {
    std::lock_guard<std::mutex> guard(mLock);
    mReplies.clear();
    mHandlers.clear();
    mStoredSettings.clear();
}

// Overrides come first, then the card mechanism, then the built-in answers.
CannedReply SimulatedPrinter::replyFor(const Frame& frame) {
    ReplyHandler handler;
    {
        std::lock_guard<std::mutex> guard(mLock);
        const std::string word = frame.word();
        // The whole text is tried before the word: an override for "MS" also answers "MS 2",
        // unless "MS 2" has one of its own.
        for (const std::string& key : {frame.text, word}) {
            if (auto found = mHandlers.find(key); found != mHandlers.end()) {
                // Copied, so it stays usable after the lock is released even if another thread
                // clears it.
                handler = found->second;
                break;
            }
            if (auto found = mReplies.find(key); found != mReplies.end()) return found->second;
        }
        // Runs inside the lock because the built-in answers read and change the state and the
        // stored settings.
        if (!handler && !CardMechanism::Handles(frame)) return builtInReply(frame);
    }
    // The card mechanism may take its time (the time per card), so it runs unlocked too.
    if (!handler) return mCards.handle(frame);
    // Called without the lock: a handler may use the printer's own operations.
    return handler(frame);
}

// Call with mLock held; it must not call the public operations that lock again.
CannedReply SimulatedPrinter::builtInReply(const Frame& frame) {
    const std::string word = frame.word();
    const std::string parameter = frame.parameter();
    // The resets restart the printer, which answers nothing until it is up again.
    if (frame.text == "R" || frame.text == "RESET") return CannedReply::silence();
    CannedReply fromState;
    // Asked before the table, so "!V 22" is answered from the state and not by the general "!V"
    // row.
    if (mState.answer(frame.text, fromState)) return fromState;
    if (word == "$WIP") {
        return CannedReply::data("IP:" + mNetwork.ipAddress + " M:" + mNetwork.subnetMask + " G:" +
                                 mNetwork.gateway + " DHCP:" + (mNetwork.dhcp ? "Enabled" : "Disabled"));
    }
    const BuiltInCommand* row = FindBuiltIn(frame.text);
    // The whole text goes first, so a row with a fixed parameter is found; "+RIB 0 2" has no such
    // row and no "+RIB" row either, and gets the NAK.
    if (row == nullptr) row = FindBuiltIn(word);
    if (row == nullptr) return CannedReply::nak(kUnknownCommandNak);
    // "+CV 12" is acknowledged and a later "+CV" answers "12"; before that it answers the row's
    // own "0".
    if (row->stored && row->command == word) {
        if (!parameter.empty()) {
            mStoredSettings[word] = parameter;
            return CannedReply::ack();
        }
        if (auto found = mStoredSettings.find(word); found != mStoredSettings.end()) {
            return CannedReply::data(found->second);
        }
    }
    return row->data != nullptr ? CannedReply::data(row->data) : CannedReply::ack();
}

void SimulatedPrinter::addRawFrameRule(RawFrameRule rule) {
    std::lock_guard<std::mutex> guard(mLock);
    // Added at the end, because a session keeps the position of its rule while a raw frame is
    // arriving. The session takes the first rule whose prefix matches, so an earlier rule wins
    // over a later one with the same prefix.
    mRawRules.push_back(std::move(rule));
}

std::vector<RawFrameRule> SimulatedPrinter::rawFrameRules() const {
    std::lock_guard<std::mutex> guard(mLock);
    // A copy, which the session renews with each piece of input, so a new rule applies from the
    // next piece on.
    return mRawRules;
}

void SimulatedPrinter::setFaults(Channel channel, Faults faults) {
    std::lock_guard<std::mutex> guard(mLock);
    (channel == Channel::Data ? mDataFaults : mWebFaults) = std::move(faults);
}

Faults SimulatedPrinter::faults(Channel channel) const {
    std::lock_guard<std::mutex> guard(mLock);
    return channel == Channel::Data ? mDataFaults : mWebFaults;
}

// Changes only the held number and leaves the other data faults in place, unlike setFaults, which
// replaces them all. Zero means that nothing is held.
void SimulatedPrinter::holdNak(int number) {
    std::lock_guard<std::mutex> guard(mLock);
    mDataFaults.heldNak = number;
}

void SimulatedPrinter::releaseNak() { holdNak(0); }

void SimulatedPrinter::clearFaults() {
    std::lock_guard<std::mutex> guard(mLock);
    mDataFaults = Faults{};
    mWebFaults = Faults{};
}

void SimulatedPrinter::record(const Frame& frame) {
    std::function<void(const Frame&)> observer;
    {
        std::lock_guard<std::mutex> guard(mLock);
        mFrames.push_back(frame);
        // The observer is copied and called after the lock is released, so it may use the
        // printer's operations. The frame is in the log by then. An observer that is replaced at
        // that moment can still get this one call.
        observer = mFrameObserver;
    }
    if (observer) observer(frame);
}

void SimulatedPrinter::record(const WebRequest& request) {
    std::function<void(const WebRequest&)> observer;
    {
        std::lock_guard<std::mutex> guard(mLock);
        mWebRequests.push_back(request);
        observer = mWebObserver;
    }
    if (observer) observer(request);
}

std::vector<Frame> SimulatedPrinter::frames() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mFrames;
}

std::vector<Frame> SimulatedPrinter::commandFrames() const {
    std::lock_guard<std::mutex> guard(mLock);
    std::vector<Frame> commands;
    for (const Frame& frame : mFrames) {
        // Raw and malformed frames stay in the list; only the polling is left out.
        if (frame.kind != Frame::Kind::StatusQuery) commands.push_back(frame);
    }
    return commands;
}

std::vector<WebRequest> SimulatedPrinter::webRequests() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mWebRequests;
}

void SimulatedPrinter::clearLog() {
    std::lock_guard<std::mutex> guard(mLock);
    mFrames.clear();
    mWebRequests.clear();
}

void SimulatedPrinter::setFrameObserver(std::function<void(const Frame&)> observer) {
    std::lock_guard<std::mutex> guard(mLock);
    mFrameObserver = std::move(observer);
}

void SimulatedPrinter::setWebObserver(std::function<void(const WebRequest&)> observer) {
    std::lock_guard<std::mutex> guard(mLock);
    mWebObserver = std::move(observer);
}

uint32_t SimulatedPrinter::connectionOpened(Channel channel) {
    std::lock_guard<std::mutex> guard(mLock);
    ++mAccepted[ChannelIndex(channel)];
    ++mOpen[ChannelIndex(channel)];
    mConnectionsChanged.notify_all();
    // Both channels draw from one sequence, so a number identifies a connection across the two.
    return mNextConnection++;
}

void SimulatedPrinter::connectionClosed(Channel channel) {
    std::lock_guard<std::mutex> guard(mLock);
    // The counter is unsigned, so going below zero would turn it into a huge number.
    if (mOpen[ChannelIndex(channel)] > 0) --mOpen[ChannelIndex(channel)];
    mConnectionsChanged.notify_all();
}

uint32_t SimulatedPrinter::acceptedConnections(Channel channel) const {
    std::lock_guard<std::mutex> guard(mLock);
    return mAccepted[ChannelIndex(channel)];
}

uint32_t SimulatedPrinter::openConnections(Channel channel) const {
    std::lock_guard<std::mutex> guard(mLock);
    return mOpen[ChannelIndex(channel)];
}

// Waits for exactly this count, not at least this count, and returns at once if it already holds.
// The lock is released during the wait, so connections can open and close; false means the time
// ran out.
bool SimulatedPrinter::waitForOpenConnections(Channel channel, uint32_t count, uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> guard(mLock);
    return mConnectionsChanged.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                        [&] { return mOpen[ChannelIndex(channel)] == count; });
}

void SimulatedPrinter::setCredential(const std::string& base64) {
    std::lock_guard<std::mutex> guard(mLock);
    mCredential = base64;
}

bool SimulatedPrinter::credentialMatches(const std::string& base64) const {
    std::lock_guard<std::mutex> guard(mLock);
    // With an empty credential set, nothing matches, not even an empty one. The encoded texts are
    // compared as they are, without decoding.
    return !mCredential.empty() && base64 == mCredential;
}

void SimulatedPrinter::setErrorPages(bool enabled) {
    std::lock_guard<std::mutex> guard(mLock);
    mErrorPages = enabled;
}

bool SimulatedPrinter::errorPages() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mErrorPages;
}

void SimulatedPrinter::setWebResponse(const std::string& path, std::string rawResponse) {
    std::lock_guard<std::mutex> guard(mLock);
    mWebResponses[path] = std::move(rawResponse);
}

void SimulatedPrinter::clearWebResponses() {
    std::lock_guard<std::mutex> guard(mLock);
    mWebResponses.clear();
}

// Leaves rawResponse unchanged when the path has no response set.
bool SimulatedPrinter::webResponse(const std::string& path, std::string& rawResponse) const {
    std::lock_guard<std::mutex> guard(mLock);
    auto found = mWebResponses.find(path);
    if (found == mWebResponses.end()) return false;
    rawResponse = found->second;
    return true;
}

NetworkSettings SimulatedPrinter::network() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mNetwork;
}

void SimulatedPrinter::setNetwork(const NetworkSettings& settings) {
    std::lock_guard<std::mutex> guard(mLock);
    // "$WIP" answers from these values from now on.
    mNetwork = settings;
}

// Only the low eight bits of the index go into the last part: index 10 ends in 0A, and so does
// 266.
std::string SimulatedPrinter::macAddress() const {
    char text[32];
    // A locally administered address, one per simulated printer.
    std::snprintf(text, sizeof text, "02:54:59:58:33:%02X", mIndex & 0xFFu);
    return text;
}

std::string SimulatedPrinter::moduleFirmwareVersion() const { return "1.10.2"; }

void SimulatedPrinter::recordModuleFirmware(size_t bytes) {
    std::lock_guard<std::mutex> guard(mLock);
    // Keeps the size of the latest upload only; a reset sets it back to 0.
    mModuleFirmwareBytes = bytes;
}

size_t SimulatedPrinter::moduleFirmwareBytes() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mModuleFirmwareBytes;
}

std::string SimulatedPrinter::serialNumber() const {
    char text[32];
    // Padded to six digits, so index 7 gives "TX3000007"; a longer index is written in full.
    std::snprintf(text, sizeof text, "TX3%06u", mIndex);
    return text;
}

}  // namespace tyxo::sim
