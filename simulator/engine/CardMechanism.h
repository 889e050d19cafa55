// The simulated printer's card path and print engine: feeder, print position, flipper,
// smart-card stations, magnetic head, the panel stream, eject or hold, held conditions,
// and a PNG picture of each side of every card it prints.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tyxo::sim {

class SimulatedPrinter;
struct CannedReply;
struct Frame;
struct RawFrameRule;

// Printer conditions that hold until a test (or a refill) clears them. While one holds,
// the printer answers every status query with its error and keeps the card commands it
// receives, which it carries out in order once the last condition is cleared.
enum class Condition { OutOfCards, OutOfRibbon, DoorOpen, CardJam, FlipperJam, ExitBlocked };

struct ConditionInfo {
    Condition condition;
    int printerError;  // the number after NAK
    const char* name;
};
const std::vector<ConditionInfo>& Conditions();

// Where the card is inside the printer.
enum class CardPlace { None, PrintPosition, ContactStation, ContactlessStation };

// One panel that went onto the card.
struct PrintedPanel {
    int panel = 0;        // the header's panel number
    bool onFront = true;  // the side that faced the print head
    int x = 0;            // the header's first column and width
    int width = 0;
    std::string closing;  // the print command: "IS 0", "I 10", "IV 30", ...
};

struct PrintedCard {
    uint32_t number = 0;  // 1 for the first card of the printer's life
    // What happened to the card, in order: card and smart-card moves ("MI", "MF", "MS",
    // "MS 2", "MS 4", "MIB", "ME"), "&E*" for an encoding, and each print as side and
    // print command ("front:IS 0", "back:I 10").
    std::vector<std::string> steps;
    std::vector<PrintedPanel> panels;
    std::array<std::string, 3> tracks;  // encoded magnetic tracks 1 to 3
    std::string jobCommand;             // the last "JOB n" before the card was loaded
    bool frontUp = true;
    bool ejected = false;
    // The sides as a person sees them, kCardWidth x kCardHeight RGB (the back turned back
    // from the mirrored panels); empty when pictures are not kept.
    std::vector<uint8_t> front;
    std::vector<uint8_t> back;
    std::string frontFile;  // the PNG files written, empty when none
    std::string backFile;
};

class CardMechanism {
public:
    explicit CardMechanism(SimulatedPrinter& printer);
    CardMechanism(const CardMechanism&) = delete;
    CardMechanism& operator=(const CardMechanism&) = delete;

    // True for the commands this part of the printer carries out.
    static bool Handles(const Frame& frame);
    CannedReply handle(const Frame& frame);
    // The panel stream: ESC "GS <panel> 32 <x> 0 <width> 640 ", the panel bytes, CR.
    RawFrameRule panelRule();

    // Back to an empty, healthy printer with a full feeder; ejected cards are forgotten.
    void reset();

    // --- Settings ---
    // Cards left in the feeder; -1 (the default) never runs out. Refilling clears
    // "out of cards" and lets a waiting card load go on.
    void setFeederCards(int32_t count);
    int32_t feederCards() const;
    // How long the printer works on a card; the eject answers after this time.
    void setCardTimeMs(uint32_t milliseconds);
    // Bytes of panel data after a panel header (kPanelBytes unless a test says otherwise).
    void setPanelBytes(uint32_t bytes);
    uint32_t panelBytes() const;
    // Folder for the PNG pictures of ejected cards; empty (the default) writes none.
    void setPictureFolder(const std::string& folder);
    // Pictures kept in memory for the most recent cards; older cards drop theirs. With none
    // kept and no picture folder, no ink is laid down (the record keeps its panels and steps).
    void setKeptPictures(size_t cards);

    // --- Conditions ---
    // The printer error number of the first condition that holds, 0 when none: the
    // answer to every status query while it holds.
    int heldNak() const { return mHeldNak.load(); }
    void raise(Condition condition);
    void clear(Condition condition);
    bool isRaised(Condition condition) const;
    // Raises the condition when the occurrence-th frame with this text (or first word)
    // arrives (1 = the next one), before that frame is carried out.
    void raiseOn(const std::string& command, uint32_t occurrence, Condition condition);

    // --- What was printed ---
    std::vector<PrintedCard> ejectedCards() const;
    size_t ejectedCount() const;
    std::optional<PrintedCard> cardInPrinter() const;
    CardPlace cardPlace() const;
    // Waits (bounded) until at least count cards have left the printer.
    bool waitForEjectedCards(size_t count, uint32_t timeoutMs) const;

private:
    struct SideInk {
        // Ink per pixel of the five layers: yellow, magenta, cyan, black, overlay.
        std::array<std::vector<uint8_t>, 5> layers;
    };
    struct ReceivedPanel {
        std::vector<uint8_t> bytes;
        int x = 0;
        int width = 0;
        bool present = false;
    };
    struct Trigger {
        std::string command;
        uint32_t remaining = 0;
        Condition condition;
    };
    struct Card {
        PrintedCard record;
        SideInk front;
        SideInk back;
    };

    CannedReply perform(const Frame& frame);  // caller holds mLock
    CannedReply print(int panel, const std::string& closing);
    CannedReply receivePanel(const std::string& frame);
    void eject();
    void composePictures(Card& card);
    bool picturesWanted() const;  // under mLock
    void updateHeldError();  // caller holds mLock
    void runDeferred(std::unique_lock<std::mutex>& guard);
    void fireTriggers(const Frame& frame);
    int heldError() const;

    SimulatedPrinter& mPrinter;
    mutable std::mutex mLock;
    mutable std::condition_variable mEjected;
    std::map<Condition, bool> mRaised;
    std::vector<Frame> mDeferred;
    std::vector<Trigger> mTriggers;
    std::optional<Card> mCard;
    CardPlace mPlace = CardPlace::None;
    std::array<ReceivedPanel, 6> mReceived;
    std::array<std::string, 3> mTrackBuffer;
    std::string mJobCommand;
    int32_t mFeederCards = -1;
    uint32_t mCardTimeMs = 0;
    uint32_t mPanelBytes;
    std::string mPictureFolder;
    size_t mKeptPictures = 8;
    uint32_t mCardNumber = 0;
    std::vector<PrintedCard> mEjectedCards;
    std::atomic<int> mHeldNak{0};
};

}  // namespace tyxo::sim
