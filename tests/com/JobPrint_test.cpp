// The Job's graphics layers and their printing against the simulated printer over TCP:
// which layers a printer and ribbon take, what a print leaves behind after success and
// after failure, the job buffer's limit, the action id, and a card's pictures.
// ctest: RESOURCE_LOCK registration;datafolder
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/ConfigurationVariables.h"
#include "core/JobVariables.h"
#include "core/StringConversion.h"
#include "core/UniqueHandle.h"
#include "simulator/engine/CardMechanism.h"
#include "simulator/engine/PrinterState.h"
#include "tests/support/DataFolder.h"
#include "tests/support/SimulatedJob.h"
#include "tests/support/StatusText.h"
#include "tests/support/TestBitmap.h"

namespace tyxo::test {
namespace {

using Microsoft::WRL::ComPtr;

// The size of the cards' pictures: one side at three bytes a pixel is 1024 * 640 * 3 = 1966080
// bytes, the length the picture checks below expect.
constexpr uint32_t kCardWidth = 1024;
constexpr uint32_t kCardHeight = 640;
// Values for the simulated printer's ribbonType. The number 0 is the one that the Job's refusals
// call 'MONO'.
constexpr uint8_t kRibbonYmcko = 2, kRibbonMono = 0, kRibbonKro = 17;

class JobPrintTest : public SimulatedJobTest {
protected:
    // The address differs from the one JobMagSmartCardTest uses, so the two fixtures' simulated
    // printers do not meet on one address.
    JobPrintTest() : SimulatedJobTest("127.0.0.80", 80) {}

    // The printer as the test wants it, before the Job opens it.
    bool openWith(uint8_t ribbonType, const std::string& model = "Tyxo3-32", const std::string& serial = {}) {
        // Only the ribbon, the model and, when one is given, the serial number change; the rest of
        // the simulator's state is written back as it was.
        sim::PrinterState state = printer().state();
        state.ribbonType = ribbonType;
        state.model = model;
        if (!serial.empty()) state.serialNumber = serial;
        printer().setState(state);
        return openJob();
    }
    long print(HRESULT expected, long copies = 1) {
        // Starting at -1 shows that the 0 expected after a refused print was written by the call
        // itself.
        long actionID = -1;
        short alarm = -1;
        EXPECT_EQ(mJob->PrintGraphicsLayers(copies, &actionID, &alarm), expected) << LastErrorText();
        return actionID;
    }
    ComPtr<IJobControl> control() {
        ComPtr<IJobControl> jobControl;
        EXPECT_EQ(mJob->get_JobControl(&jobControl), S_OK);
        return jobControl;
    }
    // Close, then Open the same Job again on the printer (as on another one).
    HRESULT closeAndOpenAgain() {
        // A failed Close is recorded but does not stop the helper; the caller judges the result of
        // the Open.
        EXPECT_EQ(mJob->Close(), S_OK) << LastErrorText();
        short alarm = -1;
        BSTR name = ::SysAllocString(WidenString(mAddress).c_str());
        const HRESULT opened = mJob->Open(name, &alarm);
        ::SysFreeString(name);
        return opened;
    }
    // Valid only after the test has set mSerial: the file is named after the printer's serial
    // number and lies in the data folder.
    std::string actionIdFile() const { return DataFolderPath() + "\\" + printerSerial() + ".txt"; }
    std::string printerSerial() const { return mSerial; }

    // Stays empty until a test fills it; openWith does not store the serial number here.
    std::string mSerial;
};

// Gives a picture of the asked depth; any depth other than 24 or 8 yields the 1-bit card.
std::vector<unsigned char> ImageOf(int bits) {
    switch (bits) {
        case 24: return ColourCard(200, 40, 40);
        // A grey ramp from 0 to 255, repeated four times across the 1024 pixels.
        case 8: return MakeBmp8Gray(kCardWidth, kCardHeight, [](uint32_t x, uint32_t) { return uint8_t(x % 256); });
        default: return MonoCard();
    }
}

TEST_F(JobPrintTest, EachLayerIsTakenOrRefusedByItsSideTypeDepthAndRibbon) {
    const struct {
        SideEnum side;
        PrintTypeEnum type;
        int bits;
        uint8_t ribbon;
        // For a refusal, the number that HrOf turns into the expected HRESULT.
        int32_t code;  // 0: accepted
        const char* text;
    } cases[] = {
        {Front, Color, 24, kRibbonYmcko, 0, ""},
        {Back, MonoK, 1, kRibbonYmcko, 0, ""},
        {Front, Overlay, 1, kRibbonYmcko, 0, ""},
        {Front, GrayDye, 8, kRibbonYmcko, 0, ""},
        {Front, Color, 1, kRibbonYmcko, 65008, "Invalid image bit count, printType of Color must be 24 bits per pixel."},
        {Front, MonoK, 24, kRibbonYmcko, 65008, "Invalid image bit count, printType of MonoK must be 1 bit per pixel."},
        {Front, GrayDye, 24, kRibbonYmcko, 65008, "Invalid image bit count, printType of GrayDye must be 8 bits per pixel."},
        {Front, Color, 24, kRibbonMono, 65025, "Selected printType 'Color' is not valid with installed 'MONO' ribbon."},
        {Front, Overlay, 1, kRibbonMono, 65025, "Selected printType 'Overlay' is not valid with installed 'MONO' ribbon."},
        {Front, MonoK, 1, kRibbonKro, 0, ""},
    };
    // No row uses ribbon 255, so the first case opens the Job.
    uint8_t openRibbon = 255;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "side " << c.side << ", type " << c.type << ", " << c.bits << " bits, ribbon "
                                        << int(c.ribbon));
        // The Job is opened again only when the ribbon changes. With the rows grouped by ribbon,
        // the ten cases need three openings.
        if (c.ribbon != openRibbon) {
            ASSERT_TRUE(openWith(c.ribbon));
            openRibbon = c.ribbon;
        }
        // An empty table makes the counts below exact, and keeps an earlier row's layer from
        // causing a refusal as a duplicate.
        ASSERT_EQ(mJob->ClearGraphicsLayers(), S_OK);
        const HRESULT hr = build(c.side, c.type, ImageOf(c.bits));
        if (c.code == 0) {
            EXPECT_EQ(hr, S_OK) << LastErrorText();
            EXPECT_EQ(layerCount(), 1);
        } else {
            EXPECT_EQ(hr, HrOf(c.code)) << Says(c.code);
            EXPECT_NE(LastErrorText().find(c.text), std::string::npos) << LastErrorText();
            EXPECT_EQ(layerCount(), 0) << "a refused layer is not added";
        }
    }
}

TEST_F(JobPrintTest, LayerRulesOfOneCard) {
    ASSERT_TRUE(openWith(kRibbonYmcko));
    ASSERT_EQ(build(Front, Color, ColourCard(1, 2, 3)), S_OK);
    // The same side and type again is refused even though the picture is valid; the Back layer
    // below shows that the rule counts per side.
    EXPECT_EQ(build(Front, Color, ColourCard(1, 2, 3)), HrOf(65008));
    EXPECT_NE(LastErrorText().find("Multiple Color print types per side are not permitted."), std::string::npos)
        << LastErrorText();
    EXPECT_EQ(build(Back, Color, ColourCard(1, 2, 3)), S_OK) << "the other side takes its own";
    EXPECT_EQ(layerCount(), 2);

    // A NA layer needs no image and counts as a layer.
    OwnedVariant empty;
    EXPECT_EQ(mJob->BuildGraphicsLayers(Front, Overlay, NA, empty.value), S_OK) << LastErrorText();
    EXPECT_EQ(layerCount(), 3);

    // Not an array of bytes, and an array too short for a BMP's headers.
    OwnedVariant text;
    // The text starts with a BMP's signature, but the VARIANT holds a string and not a byte array,
    // so it is refused for its type.
    text.value.vt = VT_BSTR;
    text.value.bstrVal = ::SysAllocString(L"BM");
    EXPECT_EQ(mJob->BuildGraphicsLayers(Front, MonoK, BMP, text.value), HrOf(65008));
    EXPECT_NE(LastErrorText().find("Argument 'graphicData' is invalid."), std::string::npos) << LastErrorText();
    std::vector<unsigned char> twenty = MonoCard();
    // A BMP's file header takes 14 bytes and its info header 40. Twenty bytes hold the first and
    // only 6 bytes of the second.
    twenty.resize(20);
    EXPECT_EQ(build(Front, MonoK, twenty), HrOf(65008)) << Says(65008);
    EXPECT_NE(LastErrorText().find("Argument 'graphicData' is invalid."), std::string::npos) << LastErrorText();
    // Still the two Color layers and the Overlay: neither refused image was added.
    EXPECT_EQ(layerCount(), 3);
}

// The mono types all go to a side's one black panel: one of them per side.
TEST_F(JobPrintTest, OneMonoLayerPerSide) {
    // Two different mono types on a side get the common refusal, while the same type twice is
    // refused by its own name. Color and Overlay do not count as mono, whichever of the two layers
    // comes first.
    const struct {
        SideEnum firstSide;
        PrintTypeEnum first;
        SideEnum secondSide;
        PrintTypeEnum second;
        const char* refusal;  // nullptr: accepted
    } cases[] = {
        {Front, MonoK, Front, GrayDye, "Multiple mono print types per side are not permitted."},
        {Front, GrayDye, Front, MonoK, "Multiple mono print types per side are not permitted."},
        {Front, MonoK, Front, MonoWhite, "Multiple mono print types per side are not permitted."},
        {Back, GrayDye, Back, MonoWhiteHigh, "Multiple mono print types per side are not permitted."},
        {Front, MonoK, Front, MonoKHigh, "Multiple mono print types per side are not permitted."},
        {Back, MonoK, Back, MonoK, "Multiple MonoK print types per side are not permitted."},
        {Front, MonoK, Back, GrayDye, nullptr},
        {Front, GrayDye, Front, Color, nullptr},
        {Front, MonoK, Front, Overlay, nullptr},
        {Front, Color, Front, GrayDye, nullptr},
        {Back, Overlay, Back, MonoK, nullptr},
    };
    ASSERT_TRUE(openWith(kRibbonYmcko));
    // An empty VARIANT is enough for NA layers, so the rule is tested without pictures and without
    // their depth checks getting in the way.
    OwnedVariant none;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "side " << c.firstSide << " type " << c.first << ", then side "
                                        << c.secondSide << " type " << c.second);
        ASSERT_EQ(mJob->ClearGraphicsLayers(), S_OK);
        ASSERT_EQ(mJob->BuildGraphicsLayers(c.firstSide, c.first, NA, none.value), S_OK) << LastErrorText();
        const HRESULT hr = mJob->BuildGraphicsLayers(c.secondSide, c.second, NA, none.value);
        if (c.refusal == nullptr) {
            EXPECT_EQ(hr, S_OK) << LastErrorText();
            EXPECT_EQ(layerCount(), 2);
            continue;
        }
        EXPECT_EQ(hr, HrOf(65008)) << Says(65008);
        EXPECT_NE(LastErrorText().find(c.refusal), std::string::npos) << LastErrorText();
        ASSERT_EQ(layerCount(), 1) << "the first layer stays, alone";
        // The count alone would not tell which layer survived, so the entry at index 0 is read
        // from the printer's own table.
        const GraphicsData* kept = object().ethernetPrinterForTest().Registry().GetGraphicsData(0);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->printType, c.first);
    }
}

TEST_F(JobPrintTest, TheTableHoldsTwoHundredAndSixtyLayers) {
    ASSERT_TRUE(openWith(kRibbonYmcko));
    OwnedVariant none;
    // Side i % 2 with type 100 + i / 2 never repeats a pair: 0 and 1 give type 100 on both sides,
    // 258 and 259 give type 229. That makes 130 types on two sides, 260 layers.
    for (int i = 0; i < 260; ++i) {
        // NA layers of print types the duplicate rule does not meet again: Unknown numbers.
        ASSERT_EQ(mJob->BuildGraphicsLayers(static_cast<SideEnum>(i % 2), static_cast<PrintTypeEnum>(100 + i / 2), NA,
                                            none.value),
                  S_OK)
            << i << ": " << LastErrorText();
    }
    // Type 999 was not used above, so only the full table can refuse it.
    EXPECT_EQ(mJob->BuildGraphicsLayers(Front, static_cast<PrintTypeEnum>(999), NA, none.value), HrOf(65012))
        << Says(65012);
    EXPECT_NE(LastErrorText().find("Maximum number of graphics objects have been added."), std::string::npos);
    EXPECT_EQ(layerCount(), 260);
}

TEST_F(JobPrintTest, PrintWithoutLayersAndTheArgumentsOfAPrint) {
    ASSERT_TRUE(openWith(kRibbonYmcko));
    // The table is empty, so the print is refused and the action id comes back as 0.
    EXPECT_EQ(print(HrOf(65011)), 0) << Says(65011);
    short alarm = 0;
    // The table is still empty, yet the answer is 65008 and not 65011: the arguments are checked
    // before the layers.
    EXPECT_EQ(mJob->PrintGraphicsLayers(1, nullptr, &alarm), HrOf(65008));
    EXPECT_NE(LastErrorText().find("Arguments cannot be NULL."), std::string::npos);

    // A NULL action id changes nothing: the layer stays for the next print.
    ASSERT_EQ(build(Front, Color, ColourCard(9, 9, 9)), S_OK);
    EXPECT_EQ(mJob->PrintGraphicsLayers(1, nullptr, &alarm), HrOf(65008));
    EXPECT_EQ(layerCount(), 1);

    // Copies 0 prints one.
    const long id = print(S_OK, 0);
    // Ids of accepted prints start at 1, which keeps them apart from the 0 of a refused one.
    ASSERT_GE(id, 1);
    const JobStatusRead done = waitForFinal(id);
    EXPECT_EQ(done.word, "done_ok");
    EXPECT_EQ(done.requested, 1);
    EXPECT_EQ(done.completed, 1);
    EXPECT_EQ(layerCount(), 0) << "a print starts the next card with an empty table";
}

TEST_F(JobPrintTest, ClearOnAJobNeverOpenedChangesNothing) {
    // A Job of its own, because the fixture's mJob is the one that the other tests open.
    ComPtr<IJob> job;
    ASSERT_EQ(::CoCreateInstance(CLSID_Job, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&job)), S_OK);
    EXPECT_EQ(job->ClearGraphicsLayers(), S_OK);
    EXPECT_EQ(job->ClearGraphicsLayers(), S_OK);
}

TEST_F(JobPrintTest, BackLayerOnASingleSidedModelIsTakenAndItsPrintFails) {
    ASSERT_TRUE(openWith(kRibbonYmcko, "Tyxo3-31"));
    ASSERT_EQ(build(Front, Color, ColourCard(9, 9, 9)), S_OK);
    // Building does not look at whether the model can print a back; the print does, and returns
    // 65016.
    EXPECT_EQ(build(Back, MonoK, MonoCard()), S_OK) << LastErrorText();
    EXPECT_EQ(print(HrOf(65016)), 0) << Says(65016);
    EXPECT_EQ(layerCount(), 0) << "the layers go after a failed print too";
    // The front was valid, but it is not printed alone: the whole job is refused before a card
    // leaves the printer.
    EXPECT_EQ(printer().cards().ejectedCount(), 0u);
}

// The settings of a job apply to it alone, printed or not.
TEST_F(JobPrintTest, LayersAndJobSettingsAreGoneAfterSuccessAndFailure) {
    ASSERT_TRUE(openWith(kRibbonYmcko));
    // The same settings object is kept through all the prints, so the defaults read later show
    // that the Job resets it in place.
    ComPtr<IJobControl> settings = control();
    ASSERT_TRUE(settings);
    // The pictures of both cards are compared later, so the simulator has to keep them; four is
    // more than the test needs.
    printer().cards().setKeptPictures(4);

    // The same card at yellow intensity 0, then at 40 and held.
    ASSERT_EQ(build(Front, Color, ColourCard(128, 128, 128)), S_OK);
    const long plain = print(S_OK);
    ASSERT_EQ(waitForFinal(plain).word, "done_ok");

    // Destination, yellow intensity and feeder all move away from their defaults, so the later
    // check can see each of them return.
    ASSERT_EQ(settings->put_Destination(Hold), S_OK);
    ASSERT_EQ(settings->SetYellowIntensity(Front, 40), S_OK);
    ASSERT_EQ(settings->put_FeederSource(ATMSlot), S_OK);
    ASSERT_EQ(build(Front, Color, ColourCard(128, 128, 128)), S_OK);
    const long held = print(S_OK);
    ASSERT_EQ(waitForFinal(held).word, "done_ok");
    // The one ejected card is the plain one from the first print.
    EXPECT_EQ(printer().cards().ejectedCount(), 1u) << "the second card is held in the printer";
    EXPECT_TRUE(printer().cards().cardInPrinter().has_value());
    short alarm = 0;
    // The held card joins the ejected ones only after this, and its picture is read from there.
    ASSERT_EQ(mJob->EjectCard(&alarm), S_OK);
    ASSERT_TRUE(printer().cards().waitForEjectedCards(2, 10000));
    const std::vector<sim::PrintedCard> cards = printer().cards().ejectedCards();
    ASSERT_EQ(cards.size(), 2u);
    // An empty first picture would differ from any printed one and let the comparison pass for
    // nothing.
    ASSERT_FALSE(cards[0].front.empty());
    EXPECT_NE(cards[0].front, cards[1].front) << "yellow 40 prints another yellow panel than yellow 0";

    // Each variable starts at a value other than the default, so a getter that wrote nothing fails
    // here.
    auto expectDefaults = [&] {
        short value = -1;
        EXPECT_EQ(settings->GetYellowIntensity(Front, &value), S_OK);
        EXPECT_EQ(value, 0);
        FeederSourceEnum feeder = ATMSlot;
        EXPECT_EQ(settings->get_FeederSource(&feeder), S_OK);
        EXPECT_EQ(feeder, CardFeeder);
        DestinationTypeEnum destination = Hold;
        EXPECT_EQ(settings->get_Destination(&destination), S_OK);
        EXPECT_EQ(destination, Eject);
        EXPECT_EQ(layerCount(), 0);
    };
    {
        SCOPED_TRACE("after success");
        expectDefaults();
    }

    // A failed print (nothing to print) drops the settings all the same.
    ASSERT_EQ(settings->SetYellowIntensity(Front, 40), S_OK);
    // With the yellow intensity and the destination, this sets the same three values as before the
    // successful print, so both ways out meet the same check.
    ASSERT_EQ(settings->put_FeederSource(ATMSlot), S_OK);
    ASSERT_EQ(settings->put_Destination(Hold), S_OK);
    EXPECT_EQ(print(HrOf(65011)), 0) << Says(65011);
    {
        SCOPED_TRACE("after failure");
        expectDefaults();
    }
}

// What was built with one device open is not printed on the card of the next one opened.
TEST_F(JobPrintTest, CloseDiscardsTheLayersAndTheSettingsBeingBuilt) {
    ASSERT_TRUE(openWith(kRibbonYmcko));
    printer().cards().setKeptPictures(1);
    ASSERT_EQ(build(Front, Color, ColourCard(200, 40, 40)), S_OK) << LastErrorText();
    ASSERT_EQ(build(Back, MonoK, MonoCard()), S_OK) << LastErrorText();
    // Together with the two layers this leaves both kinds of unfinished work behind for the Close
    // to discard.
    ASSERT_EQ(control()->SetYellowIntensity(Front, 40), S_OK);

    ASSERT_EQ(closeAndOpenAgain(), S_OK) << LastErrorText();
    EXPECT_EQ(layerCount(), 0);
    short yellow = -1;
    EXPECT_EQ(control()->GetYellowIntensity(Front, &yellow), S_OK);
    EXPECT_EQ(yellow, 0);
    // Had the old Color front survived, the rule of one Color layer per side would refuse this one
    // with 65008.
    ASSERT_EQ(build(Front, Color, ColourCard(40, 40, 200)), S_OK) << "the new card's own Color front: " << LastErrorText();
    const long id = print(S_OK);
    ASSERT_EQ(waitForFinal(id).word, "done_ok");
    ASSERT_TRUE(printer().cards().waitForEjectedCards(1, 10000));
    const sim::PrintedCard card = printer().cards().ejectedCards().at(0);
    // Searching backwards from position 0 can match only at the start, so this tests whether the
    // step begins with "back:".
    for (const std::string& step : card.steps) EXPECT_NE(step.rfind("back:", 0), 0u) << "a back was printed: " << step;
    // Stops the test before the indexing below could run past a missing or shorter picture.
    ASSERT_EQ(card.front.size(), size_t(kCardWidth) * kCardHeight * 3);
    // The byte offset of the pixel at x 512, y 320: (320 * 1024 + 512) * 3 = 984576. Red is at
    // that offset and blue two bytes further.
    const size_t middle = (size_t(kCardHeight / 2) * kCardWidth + kCardWidth / 2) * 3;
    // The discarded front has red 200 and blue 40, the new one red 40 and blue 200. The limits of
    // 100 and 150 tell them apart while leaving room for the colours to shift in print.
    EXPECT_LT(card.front[middle], 100) << "red: the layer built before the Close";
    EXPECT_GT(card.front[middle + 2], 150) << "blue: the layer built after it";
}

TEST_F(JobPrintTest, TheSeventhJobIsRefusedWithItsLayersGone) {
    ASSERT_TRUE(openWith(kRibbonYmcko));
    printer().cards().setFeederCards(0);  // the first job waits out of cards
    std::vector<long> ids;
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(build(Front, MonoK, MonoCard()), S_OK);
        ids.push_back(print(S_OK));
        // Once the first job stands in its alarm, no job can finish and free a place, so the six
        // accepted prints fill the buffer exactly.
        if (i == 0) {
            ASSERT_TRUE(waitForWord(ids[0], "alarm_handling")) << status(ids[0]).word;
        }
    }
    ASSERT_EQ(build(Front, MonoK, MonoCard()), S_OK);
    // The seventh layer was built without trouble; only the print meets the limit, and it drops
    // that layer as other failed prints do.
    EXPECT_EQ(print(HrOf(13008)), 0) << Says(13008);
    EXPECT_EQ(layerCount(), 0);
    short alarm = 0;
    // Id 0 cancels every waiting job, as the loop below confirms for all six ids.
    EXPECT_EQ(mJob->JobCancel(0, &alarm), S_OK);
    for (long id : ids) EXPECT_EQ(waitForFinal(id).word, "cancelled_by_user") << id;
}

TEST_F(JobPrintTest, ARefusedSerialNumberGivesNoActionIdAndNoFile) {
    // The counter file is named after the serial number, so this one would lead out of the data
    // folder to "..\\escape.txt".
    mSerial = "..\\escape";
    ASSERT_TRUE(openWith(kRibbonYmcko, "Tyxo3-32", mSerial));
    ASSERT_EQ(build(Front, MonoK, MonoCard()), S_OK);
    EXPECT_EQ(print(HrOf(13001)), 0) << Says(13001);
    EXPECT_NE(LastErrorText().find("No action id could be taken for this printer."), std::string::npos)
        << LastErrorText();
    EXPECT_EQ(layerCount(), 0);
    for (const std::string& name : ListFolder(DataFolderPath()))
        EXPECT_EQ(name.find("escape"), std::string::npos) << name;
    OwnedVariant jobs;
    short alarm = 0;
    EXPECT_EQ(mJob->GetJobList(&jobs.value, &alarm), S_OK);
    // An empty VARIANT in place of a list: the print was refused before any job was recorded.
    EXPECT_EQ(jobs.value.vt, VT_EMPTY) << "nothing was registered";
}

// The counter file held open by another program, which may read it but not replace it.
TEST_F(JobPrintTest, ACounterThatCannotBeWrittenRefusesThePrintAndNoIdServesTwoJobs) {
    ASSERT_TRUE(openWith(kRibbonYmcko));
    // Taken from the simulator, so that actionIdFile names the very counter file the prints use.
    mSerial = printer().state().serialNumber;
    ASSERT_EQ(build(Front, MonoK, MonoCard()), S_OK);
    // This print brings the counter file into being; the CreateFile below uses OPEN_EXISTING and
    // would fail without it.
    const long first = print(S_OK);
    ASSERT_GE(first, 1);
    ASSERT_EQ(waitForFinal(first).word, "done_ok");
    ComPtr<IJobControl> settings = control();
    ASSERT_TRUE(settings);
    {
        // Sharing only reads lets others open the file for reading, while opening it for writing,
        // deleting or renaming fails for as long as this handle lives. The end of the block closes
        // it.
        UniqueFile held(::CreateFileA(actionIdFile().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held) << actionIdFile();
        // A value other than the default, to see below that the refused print resets the settings
        // too.
        ASSERT_EQ(settings->put_FeederSource(ATMSlot), S_OK);
        ASSERT_EQ(build(Front, MonoK, MonoCard()), S_OK);
        EXPECT_EQ(print(HrOf(13001)), 0) << Says(13001);
        EXPECT_NE(LastErrorText().find("No action id could be taken for this printer."), std::string::npos)
            << LastErrorText();
        // The common way out of a failed print.
        EXPECT_EQ(layerCount(), 0);
        FeederSourceEnum feeder = ATMSlot;
        EXPECT_EQ(settings->get_FeederSource(&feeder), S_OK);
        EXPECT_EQ(feeder, CardFeeder);
        // Nothing was registered or queued: the printed job keeps its status.
        const JobStatusRead kept = status(first);
        EXPECT_EQ(kept.word, "done_ok");
        EXPECT_EQ(kept.completed, 1);
        // The id that the refused print would have had is unknown to the Job.
        EXPECT_EQ(status(first + 1).result, HrOf(13003)) << Says(13003);
    }
    ASSERT_EQ(build(Front, MonoK, MonoCard()), S_OK);
    const long next = print(S_OK);
    // The refused print used up no number: the counter goes on from the last id that was really
    // given out.
    EXPECT_EQ(next, first + 1);
    EXPECT_EQ(waitForFinal(next).word, "done_ok");
    ASSERT_EQ(build(Front, MonoK, MonoCard()), S_OK);
    EXPECT_EQ(print(S_OK), next + 1) << "each card under an id of its own";
    // Three cards for the three accepted prints; the refused one produced none.
    EXPECT_TRUE(printer().cards().waitForEjectedCards(3, 10000));
}

TEST_F(JobPrintTest, TheDemoCardPrintsBothPicturesItsLayersShow) {
    ASSERT_TRUE(openWith(kRibbonYmcko));
    printer().cards().setKeptPictures(1);
    // A red front with a white field near its top left, and a black bar on the back's
    // top left (MonoCard): neither picture looks the same mirrored or turned.
    const std::vector<unsigned char> front = MakeBmp24(kCardWidth, kCardHeight, [](uint32_t x, uint32_t y) {
        // White covers x 101 to 299 and y 101 to 249, so the point 200, 170 checked below lies
        // well inside it.
        return (x > 100 && x < 300 && y > 100 && y < 250) ? kWhite : Rgb{200, 0, 0};
    });
    ASSERT_EQ(build(Front, Color, front), S_OK) << LastErrorText();
    ASSERT_EQ(build(Back, MonoK, MonoCard()), S_OK) << LastErrorText();
    const long id = print(S_OK);
    EXPECT_EQ(waitForFinal(id).word, "done_ok");
    ASSERT_TRUE(printer().cards().waitForEjectedCards(1, 10000));
    const sim::PrintedCard card = printer().cards().ejectedCards().at(0);
    // Both sizes are checked before pixel() indexes the pictures, because it does no range check
    // of its own.
    ASSERT_EQ(card.front.size(), size_t(kCardWidth) * kCardHeight * 3);
    ASSERT_EQ(card.back.size(), card.front.size());
    // Rows follow one another from the top, three bytes a pixel: x 200, y 170 starts at (170 *
    // 1024 + 200) * 3 = 522840.
    auto pixel = [](const std::vector<uint8_t>& side, uint32_t x, uint32_t y) {
        const size_t at = (size_t(y) * kCardWidth + x) * 3;
        return Rgb{side[at], side[at + 1], side[at + 2]};
    };
    // Each row names a point inside the side's mark, with one test for the mark's colour and one
    // for the ground around it. The front's tests use ranges because the printed colours need not
    // equal the picture's; the back must be pure black and white.
    const struct {
        const char* name;
        const std::vector<uint8_t>* side;
        uint32_t x, y;
        bool (*isMark)(const Rgb&);
        bool (*isGround)(const Rgb&);
    } marks[] = {
        {"the front's white field", &card.front, 200, 170,
         [](const Rgb& p) { return p.r > 200 && p.g > 200 && p.b > 200; },
         [](const Rgb& p) { return p.r > 150 && p.g < 100 && p.b < 100; }},
        {"the back's bar", &card.back, 300, 130, [](const Rgb& p) { return p == kBlack; },
         [](const Rgb& p) { return p == kWhite; }},
    };
    for (const auto& mark : marks) {
        SCOPED_TRACE(mark.name);
        const Rgb at = pixel(*mark.side, mark.x, mark.y);
        EXPECT_TRUE(mark.isMark(at)) << ToString(at);
        // Where the mark would lie on a side printed mirrored, upside down or turned half round.
        const uint32_t mirroredX = kCardWidth - 1 - mark.x, turnedY = kCardHeight - 1 - mark.y;
        // For the front's point 200, 170 the mirrored x is 823 and the turned y is 469; for the
        // back's 300, 130 they are 723 and 509. All these places are ground in the pictures sent,
        // so finding the mark's colour at one of them names the way the side was turned.
        const struct {
            const char* how;
            uint32_t x, y;
        } images[] = {{"mirrored", mirroredX, mark.y}, {"upside down", mark.x, turnedY},
                      {"turned half round", mirroredX, turnedY}};
        for (const auto& image : images) {
            const Rgb there = pixel(*mark.side, image.x, image.y);
            EXPECT_TRUE(mark.isGround(there)) << image.how << ": " << ToString(there);
        }
    }
}

}  // namespace
}  // namespace tyxo::test
