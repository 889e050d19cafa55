// The simulated printer's card path and print engine, driven through its protocol session:
// card moves, panels onto the side that faces the head, magnetic tracks, held conditions,
// and the picture of each ejected card.
#include "simulator/engine/CardMechanism.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/PanelFormat.h"
#include "simulator/engine/ProtocolSession.h"
#include "simulator/engine/SimulatedPrinter.h"

namespace tyxo::sim {
namespace {

// The (count, character) constructor makes a string of exactly one byte, which can then be
// compared with or appended to a whole answer.
const std::string kAckByte(1, kAck);
// The literal is split after the escape because E is a hex digit: written in one piece, the
// compiler would read \x1bE as a single, too large character.
const std::string kQuery = "\x1b" "E 2\r";

std::string Framed(const std::string& text) { return "\x1b" + text + "\r"; }
// The error number is always two digits, so Nak(4) is the NAK byte followed by "04". The buffer
// has room for two digits and the terminator, so numbers must stay within 0 to 99.
std::string Nak(int number) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02d", number);
    return std::string(1, kNak) + digits;
}

// One feed can return several outputs. Joining them lets a test compare the bytes the host would
// see without depending on how the session divides them.
std::string Joined(const std::vector<SessionOutput>& outputs) {
    std::string bytes;
    for (const SessionOutput& output : outputs) bytes += output.bytes;
    return bytes;
}

// A panel of one ink value, or of two values split at column split.
std::string PanelBytes(uint8_t left, uint8_t right = 0, uint32_t split = panel::kCardWidth) {
    // One byte stands for one pixel, row after row, so i % kCardWidth is the column and all rows
    // are alike. With the default split no column reaches the right value.
    std::string bytes(panel::kPanelBytes, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i % panel::kCardWidth < split ? left : right);
    return bytes;
}

// The header carries panel number, x and width. The bytes go in as given, so a narrower window
// such as x 100, width 800 is still sent with a panel of full length.
std::string PanelFrame(int number, int x, int width, const std::string& bytes) {
    return "\x1bGS " + std::to_string(number) + " 32 " + std::to_string(x) + " 0 " + std::to_string(width) +
           " 640 " + bytes + "\r";
}

// GoogleTest builds a new fixture for each test, so printer state set in one test, such as feeder
// count or raised conditions, does not reach the next.
class CardMechanismTest : public ::testing::Test {
protected:
    // One command (or raw bytes) and the status query; the printer's answer to the query.
    std::string command(const std::string& text) { return send(Framed(text) + kQuery); }
    // The session keeps its parsing state between calls, so a frame may be given whole or in
    // pieces.
    std::string send(const std::string& bytes) { return Joined(session.feed(bytes.data(), bytes.size())); }

    CardMechanism& cards() { return printer.cards(); }

    // Members are built in the order they are declared, and the session is built from the printer,
    // so the printer has to come first.
    SimulatedPrinter printer;
    ProtocolSession session{printer, 1};
};

TEST_F(CardMechanismTest, PrintsEachPanelOnTheSideFacingTheHeadAndEjectsTheCard) {
    ASSERT_EQ(command("JOB 1"), kAckByte);
    ASSERT_EQ(command("MI"), kAckByte);
    // The panel only fills a buffer here; it reaches the card with the IS 0 below, on the side
    // that faces the head at that moment.
    ASSERT_EQ(send(PanelFrame(0, 0, 1024, PanelBytes(255)) + kQuery), kAckByte);
    ASSERT_EQ(command("IS 0"), kAckByte);
    ASSERT_EQ(command("MF"), kAckByte);
    // Resin black on the back, only columns 100 to 899 of a panel that is black throughout.
    ASSERT_EQ(send(PanelFrame(4, 100, 800, PanelBytes(255)) + kQuery), kAckByte);
    ASSERT_EQ(command("I 10"), kAckByte);
    ASSERT_EQ(command("ME"), kAckByte);

    const std::vector<PrintedCard> ejected = cards().ejectedCards();
    ASSERT_EQ(ejected.size(), 1u);
    const PrintedCard& card = ejected[0];
    // Prints are recorded with the side they went to and moves as they were sent; the job command
    // and the panel downloads are not steps. The extra parentheses keep the commas of the list
    // from splitting the macro's arguments.
    EXPECT_EQ(card.steps, (std::vector<std::string>{"MI", "front:IS 0", "MF", "back:I 10", "ME"}));
    EXPECT_EQ(card.jobCommand, "JOB 1");
    ASSERT_EQ(card.panels.size(), 2u);
    EXPECT_EQ(card.panels[1].panel, 4);
    EXPECT_FALSE(card.panels[1].onFront);
    EXPECT_EQ(card.panels[1].x, 100);
    EXPECT_EQ(card.panels[1].width, 800);

    const size_t w = panel::kCardWidth;
    // Pictures are stored row by row with three bytes per pixel, so row 0, column 923 starts at
    // byte 2769. Nothing checks the range.
    auto pixel = [&](const std::vector<uint8_t>& rgb, size_t row, size_t column) {
        const size_t at = (row * w + column) * 3;
        return std::vector<int>{rgb[at], rgb[at + 1], rgb[at + 2]};
    };
    ASSERT_EQ(card.front.size(), panel::kPanelBytes * 3);
    // Yellow ink absorbs blue, so full ink leaves red and green at 255 and blue at 0.
    EXPECT_EQ(pixel(card.front, 0, 0), (std::vector<int>{255, 255, 0})) << "full yellow";
    // The back picture is the panel turned half round: panel column 100 is picture column 923.
    EXPECT_EQ(pixel(card.back, 0, w - 1 - 100), (std::vector<int>{0, 0, 0}));
    // The window covers panel columns 100 to 899, so 99 and 900 are the first columns outside it.
    // Turned round they are picture columns 924 and 123, which stay white although the panel bytes
    // there are black.
    EXPECT_EQ(pixel(card.back, 0, w - 1 - 99), (std::vector<int>{255, 255, 255})) << "left of the resin panel";
    EXPECT_EQ(pixel(card.back, 0, w - 1 - 900), (std::vector<int>{255, 255, 255})) << "right of the resin panel";
    EXPECT_FALSE(cards().cardInPrinter().has_value());
}

TEST_F(CardMechanismTest, WithoutACardMovesAreNoOpsAndAPrintHasNowhereToGo) {
    for (const char* text : {"ME", "MF", "MIB", "MS", "MS 2", "MS 4", "&E*"}) EXPECT_EQ(command(text), kAckByte) << text;
    EXPECT_EQ(command("&L 1"), Nak(45)) << "no card, no data";
    // A panel is accepted even with no card loaded. With it in the buffer, the refusal of the
    // print below can only come from the absent card, not from an absent panel.
    ASSERT_EQ(send(PanelFrame(0, 0, 1024, PanelBytes(255)) + kQuery), kAckByte);
    EXPECT_EQ(command("IS 0"), Nak(52)) << "card not detected";
    EXPECT_EQ(cards().ejectedCount(), 0u);
    EXPECT_FALSE(cards().cardInPrinter().has_value());
}

TEST_F(CardMechanismTest, APrintCommandNeedsItsPanelAndTheFlushesEmptyTheirBuffers) {
    ASSERT_EQ(command("MI"), kAckByte);
    // The refusal is reported once: the next query, after the panel has arrived, is answered with
    // a plain ACK.
    EXPECT_EQ(command("IS 1"), Nak(34)) << "no magenta panel arrived";
    ASSERT_EQ(send(PanelFrame(1, 0, 1024, PanelBytes(9)) + kQuery), kAckByte);
    // Panel 5 is the overlay that IV 30 prints. It is loaded beside the magenta panel to show
    // which of the two the colour flush drops.
    ASSERT_EQ(send(PanelFrame(5, 0, 1024, PanelBytes(9)) + kQuery), kAckByte);
    ASSERT_EQ(command("$F"), kAckByte);
    EXPECT_EQ(command("IS 1"), Nak(34)) << "the colour flush dropped the magenta panel";
    EXPECT_EQ(command("IV 30"), kAckByte) << "the colour flush keeps the overlay";
    ASSERT_EQ(send(PanelFrame(4, 0, 1024, PanelBytes(9)) + kQuery), kAckByte);
    ASSERT_EQ(command("F"), kAckByte);
    EXPECT_EQ(command("I 10"), Nak(34)) << "the black flush dropped the resin panel";
}

TEST_F(CardMechanismTest, PanelsOfAnotherLengthOrAMalformedHeaderAreRefused) {
    ASSERT_EQ(command("MI"), kAckByte);
    // With the expected length set to 10, the ten digits below are a complete panel and the frames
    // stay readable.
    cards().setPanelBytes(10);
    EXPECT_EQ(send("\x1bGS 0 32 0 0 1024 640 0123456789\r" + kQuery), kAckByte);
    EXPECT_EQ(command("IS 0"), kAckByte);
    // The header is refused at the bad word, so the frame needs no panel bytes and the query right
    // behind it is still recognised.
    EXPECT_EQ(send("\x1bGS 0 32 x 0 1024 640 " + kQuery), Nak(14)) << "a header word that is not a number";
    // This header is well formed and its ten bytes are consumed as a panel; only the number is out
    // of range, hence 40 and not 14.
    EXPECT_EQ(send("\x1bGS 9 32 0 0 1024 640 0123456789\r" + kQuery), Nak(40)) << "no panel 9";
}

// The host marks a panel's end with its CR only: a short panel ends at the CR that the
// status query follows, and that query is answered with the panel's refusal.
TEST_F(CardMechanismTest, AShortPanelEndsAtTheStatusQueryAndIsRefused) {
    ASSERT_EQ(command("MI"), kAckByte);
    // All hundred data bytes are CRs, so a CR alone cannot be what ends the panel; only the one
    // directly before the status query does.
    const std::string shortPanel = "\x1bGS 0 32 0 0 1024 640 " + std::string(100, '\x0d') + "\r";
    // The ACK for MF shows that the session is back at reading commands after the refusal, with
    // nothing of the short panel left over.
    EXPECT_EQ(send(shortPanel + kQuery + Framed("MF") + kQuery), Nak(34) + kAckByte)
        << "the refusal, then the next command in the same piece";
    std::string answered;
    // Each feed now holds a single byte, so the end has to be recognised across calls. The joined
    // answers must hold one refusal and nothing before it.
    for (char c : shortPanel + kQuery) answered += send(std::string(1, c));
    EXPECT_EQ(answered, Nak(34)) << "byte by byte";
    EXPECT_EQ(send("\x1bGS 1 32 0 0 1024 640 \r" + kQuery), Nak(34)) << "a panel without bytes";
    EXPECT_EQ(command("IS 0"), Nak(34)) << "no yellow panel was taken";
    // A full panel whose bytes hold CRs and ESCs is still taken whole.
    std::string bytes = PanelBytes(255);
    // Five bytes replace five, so the length stays right. They match the start of a status query
    // after a CR but lack its closing CR, so the panel must not be cut there.
    bytes.replace(1000, 5, "\r\x1b" "E 2");
    ASSERT_EQ(send(PanelFrame(0, 0, 1024, bytes) + kQuery), kAckByte);
    EXPECT_EQ(command("IS 0"), kAckByte);
}

TEST_F(CardMechanismTest, TracksAreEncodedOnTheCardAndReadBack) {
    ASSERT_EQ(command("MI"), kAckByte);
    // &B only fills a track buffer, &E* writes the buffers to the card and &L reads the card, so
    // an &L before the encoding would find nothing.
    ASSERT_EQ(command("&B 1 %TRACK1?"), kAckByte);
    ASSERT_EQ(command("&B 3 ;333?"), kAckByte);
    ASSERT_EQ(command("&E*"), kAckByte);
    EXPECT_EQ(command("&L 1"), "%TRACK1?" + kAckByte);
    EXPECT_EQ(command("&L 2"), Nak(45)) << "a blank track";
    EXPECT_EQ(command("&L 3"), ";333?" + kAckByte);
    // Track 2 is buffered and flushed before the second encoding. That encoding must also leave
    // tracks 1 and 3 as they are, which the ejected card confirms at the end.
    ASSERT_EQ(command("&B 2 ;222?"), kAckByte);
    ASSERT_EQ(command("&R"), kAckByte);
    ASSERT_EQ(command("&E*"), kAckByte);
    EXPECT_EQ(command("&L 2"), Nak(45)) << "the flush dropped the buffered track";
    EXPECT_EQ(command("&B 4 x"), Nak(40));
    ASSERT_EQ(command("ME"), kAckByte);
    EXPECT_EQ(cards().ejectedCards().at(0).tracks, (std::array<std::string, 3>{"%TRACK1?", "", ";333?"}));
}

TEST_F(CardMechanismTest, TheCardVisitsTheSmartCardStationsAndComesBack) {
    ASSERT_EQ(command("MI"), kAckByte);
    ASSERT_EQ(command("MS"), kAckByte);
    EXPECT_EQ(cards().cardPlace(), CardPlace::ContactStation);
    EXPECT_EQ(command("MF"), Nak(40)) << "no flip away from the print position";
    // MS 2 is the return from the contact station; it has to come before the card can be sent on
    // to the contactless one.
    ASSERT_EQ(command("MS 2"), kAckByte);
    ASSERT_EQ(command("MS 4"), kAckByte);
    EXPECT_EQ(cards().cardPlace(), CardPlace::ContactlessStation);
    EXPECT_EQ(command("MS 2"), Nak(40)) << "the contact return from the contactless station";
    ASSERT_EQ(command("MIB"), kAckByte);
    EXPECT_EQ(cards().cardPlace(), CardPlace::PrintPosition);
    ASSERT_TRUE(cards().cardInPrinter().has_value());
    // The refused MF and the second MS 2 are absent: a move that was not carried out leaves no
    // step.
    EXPECT_EQ(cards().cardInPrinter()->steps, (std::vector<std::string>{"MI", "MS", "MS 2", "MS 4", "MIB"}));
}

TEST_F(CardMechanismTest, AConditionHoldsEveryAnswerAndKeepsTheCardCommandsUntilCleared) {
    for (const ConditionInfo& info : Conditions()) {
        SCOPED_TRACE(info.name);
        // The reset removes the card loaded in the previous round; otherwise the check that no
        // card is in the printer would fail from the second condition on.
        printer.resetToDefaults();
        cards().raise(info.condition);
        EXPECT_EQ(send(kQuery), Nak(info.printerError));
        EXPECT_EQ(command("?STAT"), Nak(info.printerError));
        // The load is answered with the condition's error but is kept, not dropped. It is not sent
        // again below.
        EXPECT_EQ(command("MI"), Nak(info.printerError));
        EXPECT_FALSE(cards().cardInPrinter().has_value()) << "the load waits for the condition";
        cards().clear(info.condition);
        EXPECT_EQ(send(kQuery), kAckByte);
        EXPECT_TRUE(cards().cardInPrinter().has_value()) << "the kept load ran once cleared";
    }
}

TEST_F(CardMechanismTest, AnEmptyFeederHoldsOutOfCardsUntilRefilled) {
    cards().setFeederCards(1);
    // The only card loads normally, so taking the last one raises nothing; the condition comes
    // with the next load, which finds the feeder empty.
    ASSERT_EQ(command("MI"), kAckByte);
    ASSERT_EQ(command("ME"), kAckByte);
    EXPECT_EQ(command("MI"), Nak(4));
    EXPECT_TRUE(cards().isRaised(Condition::OutOfCards));
    EXPECT_EQ(send(kQuery), Nak(4));
    cards().setFeederCards(5);
    EXPECT_FALSE(cards().isRaised(Condition::OutOfCards));
    EXPECT_EQ(send(kQuery), kAckByte);
    EXPECT_TRUE(cards().cardInPrinter().has_value());
    // Refilling clears the condition and lets the kept load run, which takes one of the five
    // cards.
    EXPECT_EQ(cards().feederCards(), 4);
}

TEST_F(CardMechanismTest, AConditionRaisedOnAChosenCommandHoldsThatCommand) {
    // The count refers to the named command: the first ME passes and the second raises the jam
    // before it ejects anything.
    cards().raiseOn("ME", 2, Condition::CardJam);
    for (int card = 1; card <= 2; ++card) {
        ASSERT_EQ(command("MI"), kAckByte);
        const std::string answer = command("ME");
        EXPECT_EQ(answer, card == 1 ? kAckByte : Nak(3)) << "card " << card;
    }
    EXPECT_EQ(cards().ejectedCount(), 1u);
    cards().clear(Condition::CardJam);
    EXPECT_EQ(cards().ejectedCount(), 2u) << "the jammed card left once the jam was cleared";
}

TEST_F(CardMechanismTest, WithNoPictureKeptTheCardKeepsItsRecordButNoInk) {
    // An ASSERT inside the lambda returns from the lambda only, so after a failure the test body
    // still goes on.
    auto printCard = [&] {
        ASSERT_EQ(command("MI"), kAckByte);
        ASSERT_EQ(send(PanelFrame(0, 0, 1024, PanelBytes(255)) + kQuery), kAckByte);
        ASSERT_EQ(command("IS 0"), kAckByte);
        ASSERT_EQ(command("ME"), kAckByte);
    };
    cards().setKeptPictures(0);
    printCard();
    PrintedCard card = cards().ejectedCards().back();
    EXPECT_EQ(card.steps, (std::vector<std::string>{"MI", "front:IS 0", "ME"}));
    ASSERT_EQ(card.panels.size(), 1u);
    EXPECT_EQ(card.panels[0].closing, "IS 0");
    EXPECT_TRUE(card.front.empty());
    EXPECT_TRUE(card.back.empty());

    // Asked for again, the next card is drawn in full.
    cards().setKeptPictures(1);
    printCard();
    card = cards().ejectedCards().back();
    ASSERT_EQ(card.front.size(), panel::kPanelBytes * 3);
    // Byte 2 is the blue value of the first pixel.
    EXPECT_EQ(card.front[2], 0) << "full yellow leaves no blue";
}

TEST_F(CardMechanismTest, WritesAPngPictureOfEachSideOfAnEjectedCard) {
    char temp[MAX_PATH];
    ASSERT_GT(::GetTempPathA(MAX_PATH, temp), 0u);
    // The process id keeps test runs going on at the same time out of each other's folder.
    const std::string folder = std::string(temp) + "tyxo-cards-" + std::to_string(::GetCurrentProcessId());
    ::CreateDirectoryA(folder.c_str(), nullptr);
    // The folder has to be set before the card is ejected, since the files are written for the
    // ejected card.
    cards().setPictureFolder(folder);
    ASSERT_EQ(command("MI"), kAckByte);
    ASSERT_EQ(command("ME"), kAckByte);
    const PrintedCard card = cards().ejectedCards().at(0);
    for (const std::string& file : {card.frontFile, card.backFile}) {
        ASSERT_FALSE(file.empty());
        std::ifstream in(file, std::ios::binary);
        // The buffer starts as zeros, so a missing or too short file fails the comparison below.
        std::string signature(8, '\0');
        in.read(&signature[0], 8);
        EXPECT_EQ(signature, std::string("\x89PNG\r\n\x1a\n", 8)) << file;
        // Windows does not delete a file that this stream still holds open, and the folder can
        // only be removed once it is empty.
        in.close();
        ::DeleteFileA(file.c_str());
    }
    EXPECT_NE(card.frontFile.find("card-0001-front.png"), std::string::npos);
    ::RemoveDirectoryA(folder.c_str());
}

}  // namespace
}  // namespace tyxo::sim
