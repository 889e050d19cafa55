// The card path, the magnetic head and the print engine of the simulated printer.
#include "simulator/engine/CardMechanism.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/PanelFormat.h"
#include "simulator/engine/PngWriter.h"
#include "simulator/engine/SimulatedPrinter.h"

namespace tyxo::sim {

namespace {

// Printer error numbers of the card path's own refusals.
constexpr int kProcessingError = 40;  // a command that makes no sense in this state
// Also the answer to a panel that arrives with the wrong length or without its closing carriage
// return.
constexpr int kDataShort = 34;        // a print command without its panel data
constexpr int kNoMagneticData = 45;
constexpr int kCardNotDetected = 52;

// The words of the commands this part carries out.
const char* const kCommandWords[] = {"MI", "ME", "MF", "MIB", "MS", "&R", "&B", "&E*", "&L", "$F",
                                     "F",  "IS", "I",  "IV",  "JOB", "SXY", "MASTER"};

// Which card layer a panel inks: yellow, magenta, cyan, black (dye or resin), overlay.
int LayerOf(int panel) {
    // Panels 3 and 4 share layer 3, so both kinds of black end up in one plane. The index is not
    // checked: callers must pass 0 to 5.
    static const int kLayers[] = {0, 1, 2, 3, 3, 4};
    return kLayers[panel];
}

// Accepts digits alone, with no sign or blank. The limit of nine digits keeps the result at
// 999999999 or less, so atoi can't overflow an int. On failure the value is left as it was.
bool ParseInt(const std::string& text, int& value) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    value = std::atoi(text.c_str());
    return true;
}

// Every blank separates, so two in a row yield an empty word, which ParseInt later refuses. A
// blank at the very end adds no word: "GS 3 32 100 0 200 640 " gives seven.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t blank = text.find(' ', start);
        if (blank == std::string::npos) {
            if (start < text.size()) words.push_back(text.substr(start));
            break;
        }
        words.push_back(text.substr(start, blank - start));
        start = blank + 1;
    }
    return words;
}

// The header ends with the blank after its seventh word: "GS p 32 x 0 w 640 ".
constexpr size_t kHeaderWords = 7;
// Bounds the search for the header's end, so a stream without enough blanks is given up early
// instead of being collected as a header.
constexpr size_t kMaxHeader = 64;

// Offset just past the header's last blank (the frame's whole length when it has none).
size_t HeaderEnd(const std::string& frame) {
    // Counting stops at the seventh blank because panel bytes may have the value of a blank
    // themselves. For "GS 3 32 100 0 200 640 " the result is 22, the offset of the first panel
    // byte. The search never goes past kMaxHeader.
    size_t end = 0;
    size_t blanks = 0;
    while (end < frame.size() && end < kMaxHeader && blanks < kHeaderWords) {
        if (frame[end] == ' ') ++blanks;
        ++end;
    }
    return end;
}

}  // namespace

// The order of the table is the order of precedence: when several conditions are raised,
// updateHeldError reports the first one found here. With the door open and the cards out, the
// number is 7, not 4.
const std::vector<ConditionInfo>& Conditions() {
    static const std::vector<ConditionInfo> table = {
        {Condition::DoorOpen, 7, "door open"},
        {Condition::CardJam, 3, "print path card jam"},
        {Condition::FlipperJam, 47, "flipper card jam"},
        {Condition::ExitBlocked, 16, "print exit blocked"},
        {Condition::OutOfRibbon, 1, "out of ribbon"},
        {Condition::OutOfCards, 4, "out of cards"},
    };
    return table;
}

CardMechanism::CardMechanism(SimulatedPrinter& printer) : mPrinter(printer), mPanelBytes(panel::kPanelBytes) {}

// Looks at the first word alone; whether the parameters make sense is decided in perform. The
// table is constant, so no lock is needed.
bool CardMechanism::Handles(const Frame& frame) {
    const std::string word = frame.word();
    for (const char* known : kCommandWords)
        if (word == known) return true;
    return false;
}

// Kept commands are dropped, not run. The card number is not set back, so numbering goes on after
// a reset. Threads waiting for ejected cards are woken and check their count against the emptied
// list.
void CardMechanism::reset() {
    std::lock_guard<std::mutex> guard(mLock);
    mRaised.clear();
    mDeferred.clear();
    mTriggers.clear();
    mCard.reset();
    mPlace = CardPlace::None;
    mReceived = {};
    mTrackBuffer = {};
    mJobCommand.clear();
    // A negative count stands for a feeder that never runs empty: perform refuses at 0 and counts
    // down above 0.
    mFeederCards = -1;
    mCardTimeMs = 0;
    mPanelBytes = panel::kPanelBytes;
    mPictureFolder.clear();
    mKeptPictures = 8;
    mEjectedCards.clear();
    updateHeldError();
    mEjected.notify_all();
}

// --- Settings ---

void CardMechanism::setFeederCards(int32_t count) {
    // A count other than 0 ends the out-of-cards condition and runs the kept commands, beginning
    // with the feed that found no card. Setting 0 raises nothing by itself; the next "MI" does.
    std::unique_lock<std::mutex> guard(mLock);
    mFeederCards = count;
    if (count != 0 && mRaised[Condition::OutOfCards]) {
        mRaised[Condition::OutOfCards] = false;
        updateHeldError();
        runDeferred(guard);
    }
}

int32_t CardMechanism::feederCards() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mFeederCards;
}

void CardMechanism::setCardTimeMs(uint32_t milliseconds) {
    std::lock_guard<std::mutex> guard(mLock);
    mCardTimeMs = milliseconds;
}

void CardMechanism::setPanelBytes(uint32_t bytes) {
    std::lock_guard<std::mutex> guard(mLock);
    mPanelBytes = bytes;
}

uint32_t CardMechanism::panelBytes() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mPanelBytes;
}

void CardMechanism::setPictureFolder(const std::string& folder) {
    std::lock_guard<std::mutex> guard(mLock);
    mPictureFolder = folder;
}

void CardMechanism::setKeptPictures(size_t cards) {
    std::lock_guard<std::mutex> guard(mLock);
    mKeptPictures = cards;
}

// With no picture to keep and none to write, the ink of a card is not laid down at all: a
// benchmark's printer must not spend its time drawing pictures nobody looks at.
bool CardMechanism::picturesWanted() const { return mKeptPictures > 0 || !mPictureFolder.empty(); }

// --- Conditions ---

int CardMechanism::heldError() const { return heldNak(); }

// The caller holds mLock. mHeldNak is derived from mRaised and must be recomputed after each
// change to it, because handle and runDeferred decide by the number, not by the map. 0 means
// nothing is raised.
void CardMechanism::updateHeldError() {
    int number = 0;
    for (const ConditionInfo& info : Conditions()) {
        auto found = mRaised.find(info.condition);
        if (found != mRaised.end() && found->second) {
            number = info.printerError;
            break;
        }
    }
    mHeldNak.store(number);
}

void CardMechanism::raise(Condition condition) {
    std::lock_guard<std::mutex> guard(mLock);
    mRaised[condition] = true;
    updateHeldError();
}

// If this was the last raised condition, the kept commands run inside this call, on the caller's
// thread and under the lock. While another condition is still raised they go on waiting.
void CardMechanism::clear(Condition condition) {
    std::unique_lock<std::mutex> guard(mLock);
    mRaised[condition] = false;
    updateHeldError();
    runDeferred(guard);
}

bool CardMechanism::isRaised(Condition condition) const {
    std::lock_guard<std::mutex> guard(mLock);
    auto found = mRaised.find(condition);
    return found != mRaised.end() && found->second;
}

// The command is either a whole frame text or a first word: "MS" counts every "MS" frame, "MS 2"
// that one alone. An occurrence of 0 is taken as 1 because the countdown lowers the number before
// comparing it with zero.
void CardMechanism::raiseOn(const std::string& command, uint32_t occurrence, Condition condition) {
    std::lock_guard<std::mutex> guard(mLock);
    mTriggers.push_back({command, occurrence == 0 ? 1 : occurrence, condition});
}

// The caller holds mLock. This runs before the command is carried out, so the frame that sets off
// a condition is itself refused. With "MI" and occurrence 2, the first feed lowers the count to 1
// and works; the second brings it to 0 and raises the condition. The trigger is then gone. Kept
// commands run later don't pass through here and are not counted twice.
void CardMechanism::fireTriggers(const Frame& frame) {
    const std::string word = frame.word();
    for (auto it = mTriggers.begin(); it != mTriggers.end();) {
        if ((it->command == frame.text || it->command == word) && --it->remaining == 0) {
            mRaised[it->condition] = true;
            it = mTriggers.erase(it);
        } else {
            ++it;
        }
    }
    updateHeldError();
}

// The caller holds the lock, and it stays held while all the commands run, so no new command can
// slip in between them.
void CardMechanism::runDeferred(std::unique_lock<std::mutex>& guard) {
    if (heldError() != 0 || mDeferred.empty()) return;
    // Each kept command now runs as if it had just arrived; one may raise a condition
    // again (the feeder ran out once more), and the rest then waits for that one.
    std::vector<Frame> pending;
    // Taken out of mDeferred first, because perform may add to that list during the loop. Say
    // "MI", "IS 0" and "ME" are kept and the feeder is empty: "MI" puts itself back, then the
    // other two are appended behind it, so the order survives.
    pending.swap(mDeferred);
    for (size_t i = 0; i < pending.size(); ++i) {
        if (heldError() != 0) {
            mDeferred.insert(mDeferred.end(), pending.begin() + static_cast<std::ptrdiff_t>(i), pending.end());
            break;
        }
        // The reply is dropped: the host already got a refusal when it sent the command.
        perform(pending[i]);
    }
    (void)guard;
}

// --- Commands ---

CannedReply CardMechanism::handle(const Frame& frame) {
    // Triggers come first so that a condition they raise already holds for this frame. Commands
    // then either wait in arrival order or run at once.
    std::unique_lock<std::mutex> guard(mLock);
    fireTriggers(frame);
    if (heldError() != 0) {
        // Kept until the conditions clear; the status query reports the condition.
        mDeferred.push_back(frame);
        return CannedReply::nak(heldError());
    }
    // Asked before perform, which leaves mCard empty after an eject.
    const bool eject = frame.text == "ME" && mCard.has_value();
    CannedReply reply = perform(frame);
    const uint32_t workMs = mCardTimeMs;
    // The pause must not hold the lock, or every reader of the card state would be stuck for the
    // card time. The card therefore counts as ejected before the host gets its answer.
    guard.unlock();
    // The time the printer takes over a card shows as a late answer to its eject.
    if (eject && workMs > 0) ::Sleep(workMs);
    return reply;
}

// The caller holds mLock. The order of the checks matters: first the commands that work without a
// card, then the answers for a missing card, and from there on mCard may be used freely. Both
// handle and runDeferred come through here.
CannedReply CardMechanism::perform(const Frame& frame) {
    const std::string word = frame.word();
    const std::string parameter = frame.parameter();
    // Steps are noted on the card inside, so "MI" must note its step after the card exists and
    // "ME" before it leaves.
    auto step = [&](const std::string& text) {
        if (mCard) mCard->record.steps.push_back(text);
    };

    if (frame.text == "MI") {
        if (mCard) return CannedReply::ack();  // a card is already at the print position
        // The frame is kept here because handle had already found no condition and won't keep it
        // itself.
        if (mFeederCards == 0) {
            mRaised[Condition::OutOfCards] = true;
            updateHeldError();
            mDeferred.push_back(frame);
            return CannedReply::nak(heldError());
        }
        if (mFeederCards > 0) --mFeederCards;
        mCard.emplace();
        mCard->record.number = ++mCardNumber;
        mCard->record.jobCommand = mJobCommand;
        mPlace = CardPlace::PrintPosition;
        step("MI");
        return CannedReply::ack();
    }
    if (word == "JOB") {
        // Stays in force for later cards until another JOB arrives, and is also written to a card
        // already inside.
        mJobCommand = frame.text;
        if (mCard) mCard->record.jobCommand = frame.text;
        return CannedReply::ack();
    }
    if (word == "SXY" || word == "MASTER") return CannedReply::ack();
    if (word == "&R") {
        mTrackBuffer = {};
        return CannedReply::ack();
    }
    if (word == "&B") {
        // Only the first blank separates: the parameter "2 ABC DEF" stores "ABC DEF" for track 2,
        // at index 1. Without a blank there is no text, and the command is refused.
        const size_t blank = parameter.find(' ');
        int track = 0;
        if (blank == std::string::npos || !ParseInt(parameter.substr(0, blank), track) || track < 1 || track > 3)
            return CannedReply::nak(kProcessingError);
        mTrackBuffer[static_cast<size_t>(track - 1)] = parameter.substr(blank + 1);
        return CannedReply::ack();
    }
    if (word == "$F" || word == "F") {
        // "$F" empties panels 0 to 2 and "F" panels 3 to 5. Ink already on the card is not
        // touched.
        const size_t first = word == "$F" ? 0 : 3;
        for (size_t p = first; p < first + 3; ++p) mReceived[p] = {};
        return CannedReply::ack();
    }

    // Without a card a move or a magnetic command has nothing to act on and is taken as
    // done (the commands reach a printer fine without one); a print has nowhere to go.
    if (!mCard) {
        if (word == "IS" || word == "I" || word == "IV") return CannedReply::nak(kCardNotDetected);
        if (word == "&L") return CannedReply::nak(kNoMagneticData);
        return CannedReply::ack();
    }
    if (frame.text == "ME") {
        step("ME");
        eject();
        return CannedReply::ack();
    }
    if (frame.text == "MF") {
        if (mPlace != CardPlace::PrintPosition) return CannedReply::nak(kProcessingError);
        mCard->record.frontUp = !mCard->record.frontUp;
        step("MF");
        return CannedReply::ack();
    }
    // Works from any place. After "MS 4" it is the way back to printing, since "MS 2" is accepted
    // from the contact station alone. The side facing up doesn't change.
    if (frame.text == "MIB") {
        mPlace = CardPlace::PrintPosition;
        step("MIB");
        return CannedReply::ack();
    }
    if (word == "MS") {
        if (parameter.empty() || parameter == "4") {
            if (mPlace != CardPlace::PrintPosition) return CannedReply::nak(kProcessingError);
            mPlace = parameter.empty() ? CardPlace::ContactStation : CardPlace::ContactlessStation;
        } else if (parameter == "2") {
            if (mPlace != CardPlace::ContactStation) return CannedReply::nak(kProcessingError);
            mPlace = CardPlace::PrintPosition;
        } else {
            return CannedReply::nak(kProcessingError);
        }
        step(frame.text);
        return CannedReply::ack();
    }
    if (word == "&E*") {
        // A track with nothing buffered keeps what the card already carries. The buffer is emptied
        // afterwards, so the next card doesn't inherit the data.
        for (size_t t = 0; t < 3; ++t)
            if (!mTrackBuffer[t].empty()) mCard->record.tracks[t] = mTrackBuffer[t];
        mTrackBuffer = {};
        step("&E*");
        return CannedReply::ack();
    }
    if (word == "&L") {
        int track = 0;
        if (!ParseInt(parameter, track) || track < 1 || track > 3) return CannedReply::nak(kProcessingError);
        // Read from the card, not from the buffer: text sent with "&B" can't be read back until
        // "&E*" has written it.
        const std::string& text = mCard->record.tracks[static_cast<size_t>(track - 1)];
        if (text.empty()) return CannedReply::nak(kNoMagneticData);
        return CannedReply::data(text);
    }
    // For "IS" the number is the panel, 0 to 3. "I" always prints panel 4 and "IV" panel 5; their
    // number must parse but selects nothing. "IS 4" matches none of these and is refused.
    int value = 0;
    if (word == "IS" && ParseInt(parameter, value) && value >= 0 && value <= 3) return print(value, frame.text);
    if (word == "I" && ParseInt(parameter, value)) return print(4, frame.text);
    if (word == "IV" && ParseInt(parameter, value)) return print(5, frame.text);
    return CannedReply::nak(kProcessingError);
}

CannedReply CardMechanism::print(int panelNumber, const std::string& closing) {
    if (mPlace != CardPlace::PrintPosition) return CannedReply::nak(kProcessingError);
    // A panel can be printed once: it is emptied on success, so repeating the command without
    // sending the panel again gives kDataShort.
    ReceivedPanel& received = mReceived[static_cast<size_t>(panelNumber)];
    if (!received.present) return CannedReply::nak(kDataShort);

    Card& card = *mCard;
    const bool onFront = card.record.frontUp;
    // Recorded before the panel is emptied below, since its position and width are taken from it.
    card.record.panels.push_back({panelNumber, onFront, received.x, received.width, closing});
    card.record.steps.push_back(std::string(onFront ? "front:" : "back:") + closing);
    if (!picturesWanted()) {
        received = {};
        return CannedReply::ack();
    }
    // The side is the one facing up now, at the print command, not when the panel was received.
    std::vector<uint8_t>& layer = (onFront ? card.front : card.back).layers[static_cast<size_t>(LayerOf(panelNumber))];
    const size_t pixels = static_cast<size_t>(panel::kCardWidth) * panel::kCardHeight;
    if (layer.empty()) layer.assign(pixels, panel::kNoInk);
    // The resin black prints only the columns its header names; the other panels all.
    int first = 0;
    // For x = 100 and width = 200 the columns 100 to 299 take ink; what lies beyond the card's
    // edge is cut off. Two nine-digit numbers add up to less than 2^31, so the sum can't overflow.
    int last = static_cast<int>(panel::kCardWidth);
    if (panelNumber == panel::kResinBlackPanel) {
        first = std::clamp(received.x, 0, last);
        last = std::clamp(received.x + received.width, first, last);
    }
    // The panel size can be set to differ from the card's pixel count. A short panel leaves the
    // rest of the layer as it was, and surplus bytes are ignored. A panel received while no
    // pictures were wanted has no bytes and adds no ink.
    const size_t available = std::min(received.bytes.size(), pixels);
    for (size_t i = 0; i < available; ++i) {
        const int column = static_cast<int>(i % panel::kCardWidth);
        // The stronger ink wins, so a second pass over a layer, or the other black panel, never
        // lightens what is there.
        if (column >= first && column < last) layer[i] = std::max(layer[i], received.bytes[i]);
    }
    received = {};
    return CannedReply::ack();
}

// The rule's functions hold this object's address, so the rule must not outlive it. They also take
// mLock, which is not recursive, so they must not be called with it held.
RawFrameRule CardMechanism::panelRule() {
    RawFrameRule rule;
    rule.prefix = "GS ";
    rule.endsBeforeStatusQuery = true;
    rule.frameLength = [this](const std::string& frame) -> int64_t {
        if (frame.size() > kMaxHeader) return -1;
        // The length is known when the frame ends exactly at its seventh blank; until then the
        // answer is 0. A header that is too long or has a word that is no number gives -1.
        if (frame.back() != ' ' || std::count(frame.begin(), frame.end(), ' ') < static_cast<std::ptrdiff_t>(kHeaderWords))
            return 0;
        const std::vector<std::string> words = Words(frame);
        if (words.size() != kHeaderWords) return -1;
        for (size_t i = 1; i < words.size(); ++i) {
            int value = 0;
            if (!ParseInt(words[i], value)) return -1;
        }
        // Header, panel and closing carriage return: a header of 22 bytes gives 22 + panelBytes()
        // + 1.
        return static_cast<int64_t>(frame.size()) + panelBytes() + 1;
    };
    rule.complete = [this](const std::string& frame, Frame& logged) {
        // The log keeps the header only: the panel bytes of every card would fill it.
        const size_t end = HeaderEnd(frame);
        // One less than the header's end, to leave its last blank out of the log.
        logged.text = frame.substr(0, end > 0 ? end - 1 : 0);
        return receivePanel(frame);
    };
    return rule;
}

CannedReply CardMechanism::receivePanel(const std::string& frame) {
    const size_t headerEnd = HeaderEnd(frame);
    const std::vector<std::string> words = Words(frame.substr(0, headerEnd));
    int panelNumber = -1;
    int x = 0;
    int width = 0;
    if (words.size() != kHeaderWords || !ParseInt(words[1], panelNumber) || !ParseInt(words[3], x) ||
        !ParseInt(words[5], width) || panelNumber < 0 || panelNumber > 5)
        return CannedReply::nak(kProcessingError);

    Frame trigger;
    // Panels count for triggers under this short text, so raiseOn can name one panel ("GS 3") or,
    // by the first word, any of them. The count comes before the length check, so a broken panel
    // counts too.
    trigger.text = "GS " + words[1];
    std::lock_guard<std::mutex> guard(mLock);
    fireTriggers(trigger);
    if (frame.size() != headerEnd + mPanelBytes + 1 || frame.back() != '\r') return CannedReply::nak(kDataShort);
    ReceivedPanel& received = mReceived[static_cast<size_t>(panelNumber)];
    // Without pictures the bytes are let go, but the panel is still marked present, so its print
    // command succeeds. The closing carriage return is not stored.
    if (picturesWanted())
        received.bytes.assign(frame.begin() + static_cast<std::ptrdiff_t>(headerEnd), frame.end() - 1);
    else
        received.bytes.clear();
    received.x = x;
    received.width = width;
    received.present = true;
    // Unlike a command, a panel is stored even while a condition holds and is not put in
    // mDeferred. The refused host's print command, run later, then finds its data.
    return heldError() != 0 ? CannedReply::nak(heldError()) : CannedReply::ack();
}

// The caller holds mLock and has made sure there is a card. The pictures need the ink, and the
// record must be moved out before mCard is reset, after which the reference is no longer valid.
void CardMechanism::eject() {
    Card& card = *mCard;
    card.record.ejected = true;
    if (picturesWanted()) composePictures(card);
    // The ink is let go either way; only the pictures, if any, stay with the record.
    card.front = {};
    card.back = {};
    mEjectedCards.push_back(std::move(card.record));
    mCard.reset();
    mPlace = CardPlace::None;
    // With 8 kept, the ninth eject gives index 9 - 8 - 1 = 0, so the oldest card loses its
    // pictures. With 0 kept it is the card just ejected. The record itself stays, so the count
    // keeps growing. Swapping with an empty vector gives the memory back, which clear() would not
    // do.
    if (mEjectedCards.size() > mKeptPictures) {
        PrintedCard& old = mEjectedCards[mEjectedCards.size() - mKeptPictures - 1];
        std::vector<uint8_t>().swap(old.front);
        std::vector<uint8_t>().swap(old.back);
    }
    mEjected.notify_all();
}

void CardMechanism::composePictures(Card& card) {
    const uint32_t width = panel::kCardWidth;
    const uint32_t height = panel::kCardHeight;
    const size_t pixels = static_cast<size_t>(width) * height;
    auto compose = [&](const SideInk& ink, bool turn) {
        // Starts as white card. A layer that was never printed has no bytes and reads as no ink.
        // The overlay layer is not looked at, so it leaves no mark in the picture.
        std::vector<uint8_t> rgb(pixels * 3, 255);
        auto at = [&](int layer, size_t i) -> unsigned {
            const std::vector<uint8_t>& bytes = ink.layers[static_cast<size_t>(layer)];
            return bytes.empty() ? 0u : bytes[i];
        };
        for (size_t i = 0; i < pixels; ++i) {
            const unsigned y = at(0, i), m = at(1, i), c = at(2, i), k = at(3, i);
            // The back's panels hold its picture turned half round (the card is turned
            // over between the sides): turn it back for the person looking at it.
            const size_t out = (turn ? pixels - 1 - i : i) * 3;
            // Each ink takes away its opposite colour, and black darkens all three. With c = 100
            // and k = 55, red is 155 * 200 / 255 = 121, rounded down.
            rgb[out + 0] = static_cast<uint8_t>((255 - c) * (255 - k) / 255);
            rgb[out + 1] = static_cast<uint8_t>((255 - m) * (255 - k) / 255);
            rgb[out + 2] = static_cast<uint8_t>((255 - y) * (255 - k) / 255);
        }
        return rgb;
    };
    card.record.front = compose(card.front, false);
    card.record.back = compose(card.back, true);
    if (mPictureFolder.empty()) return;
    char name[64];
    // Card 7 becomes "card-0007-front.png"; numbers above 9999 simply get longer.
    std::snprintf(name, sizeof name, "\\card-%04u-front.png", card.record.number);
    card.record.frontFile = mPictureFolder + name;
    std::snprintf(name, sizeof name, "\\card-%04u-back.png", card.record.number);
    card.record.backFile = mPictureFolder + name;
    // A failed write empties the name, so a record names just the files that were written. The
    // picture in memory is kept, and the eject still succeeds.
    if (!PngWriter::write(card.record.frontFile, width, height, card.record.front)) card.record.frontFile.clear();
    if (!PngWriter::write(card.record.backFile, width, height, card.record.back)) card.record.backFile.clear();
}

// --- What was printed ---

std::vector<PrintedCard> CardMechanism::ejectedCards() const {
    // Returns copies, pictures included, so the caller can look at them without the lock while
    // printing goes on.
    std::lock_guard<std::mutex> guard(mLock);
    return mEjectedCards;
}

size_t CardMechanism::ejectedCount() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mEjectedCards.size();
}

std::optional<PrintedCard> CardMechanism::cardInPrinter() const {
    std::lock_guard<std::mutex> guard(mLock);
    if (!mCard) return std::nullopt;
    // The record of a card still inside has no pictures yet, as they are composed at the eject.
    return mCard->record;
}

CardPlace CardMechanism::cardPlace() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mPlace;
}

// The count is the total since the last reset, not the number of further cards, so cards ejected
// before the call count as well. The lock is released while waiting, which lets commands go on,
// and the result is false if the time runs out first.
bool CardMechanism::waitForEjectedCards(size_t count, uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> guard(mLock);
    return mEjected.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                             [&] { return mEjectedCards.size() >= count; });
}

}  // namespace tyxo::sim
