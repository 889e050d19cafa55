// The job engine against the simulated printer over TCP: the panel sequences and
// intensities of each ribbon, the card stages, copies, the status words, cancel, reprint,
// retry and stop, the queue held for a reconnect, the faults mended in the engine, and the
// link or printer failing mid-job.
// ctest: RESOURCE_LOCK datafolder
#include "printer/ProcessJob.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/Mutex.h"
#include "core/MutexNames.h"
#include "tests/support/DataFolder.h"
#include "tests/support/JobRig.h"
#include "tests/support/StatusText.h"

namespace tyxo {
namespace {

using sim::CannedReply;
using sim::Condition;
using test::CardSpec;
using test::JobRig;
using test::MakeCard;
namespace Words = JobStatusWords;

// Sends jobs through the engine to the simulated printer and compares three views of the outcome:
// the status a client reads, the commands the printer received, and the steps and tracks of the
// cards that came out. A typical test builds a job with Card and MakeCard, submits it for an
// action id and waits on that id's status. One rig is started for the suite and opened and closed
// around each test. To make a job stand still, tests hold the device mutex, raise a condition or
// leave the card at a smart-card station.
std::string Describe(const JobStatusInfo& s) {
    return "\"" + s.printingStatus + "\" error " + test::Says(s.errorCode) + ", copies " +
           std::to_string(s.copiesCompleted) + "/" + std::to_string(s.copiesRequested) + ", magnetic \"" +
           s.magStatus + "\", contact \"" + s.contactStatus + "\", contactless \"" + s.contactlessStatus + "\"";
}

// The final word and error of a job, said the way the registry says it.
::testing::AssertionResult EndedWith(const JobStatusInfo& s, const std::string& word, int32_t code) {
    // Word and code must both match: the same code can come with another word, as 3008 does with
    // DoneError for a refused MONOSIZ and with CancelledByError for a refused track.
    if (s.printingStatus == word && s.errorCode == code) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected \"" << word << "\" with " << test::Says(code) << ", got "
                                         << Describe(s);
}
// A macro rather than a function, so that a failure is reported at the line of the test that used
// it; EXPECT_TRUE prints the text of the failed AssertionResult.
#define EXPECT_FINAL(status, word, code) EXPECT_TRUE(EndedWith((status), (word), (code)))

// Compares whole texts. A miss gives npos, the largest size_t: in a less-than check it stands
// after every found index, and passed on as from it skips the loop, so the second search misses
// too.
size_t IndexOf(const std::vector<std::string>& texts, const std::string& text, size_t from = 0) {
    for (size_t i = from; i < texts.size(); ++i)
        if (texts[i] == text) return i;
    return std::string::npos;
}
size_t CountOf(const std::vector<std::string>& texts, const std::string& text) {
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
}
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Each test sets up the data folder and opens the rig, while the started rig and its simulated
// printer last for the whole suite. print waits for the job's final status before it returns, so a
// check of the cards can follow directly.
class ProcessJobTest : public test::DataFolderTest {
protected:
    static void SetUpTestSuite() {
        rig = new JobRig();
        std::string error;
        ASSERT_TRUE(rig->start(&error)) << error;
    }
    static void TearDownTestSuite() {
        delete rig;
        rig = nullptr;
    }
    void SetUp() override {
        // The data folder is set up before the rig opens and taken down after it has closed, so
        // the engine does not run without its folder.
        test::DataFolderTest::SetUp();
        std::string error;
        ASSERT_TRUE(rig->open(&error)) << error;
    }
    void TearDown() override {
        // The observers set by tests hold references to the tests' local variables. A test left
        // early by a failed ASSERT has not detached its own, so it is taken off here before
        // closing can send anything more.
        rig->printer().setFrameObserver(nullptr);
        rig->close();
        test::DataFolderTest::TearDown();
    }

    // Prints one card and returns its final status; the card is the last one ejected.
    JobStatusInfo print(const CardSpec& cardSpec) { return rig->waitForFinal(rig->submit(MakeCard(cardSpec))); }
    sim::PrintedCard lastCard() {
        // With no card out, back() would be undefined; the empty PrintedCard makes a comparison of
        // its steps fail with a readable message.
        const auto cards = rig->cards().ejectedCards();
        return cards.empty() ? sim::PrintedCard{} : cards.back();
    }

    static JobRig* rig;
};

JobRig* ProcessJobTest::rig = nullptr;

// ---------------------------------------------------------------- panel sequences

struct PanelCase {
    const char* name;
    CardSpec cardSpec;
    std::vector<std::string> steps;  // between the card's load and its eject
    // The job mode sent before the print. In the table a single-sided card gets JOB 0 and a
    // dual-sided one JOB 1, apart from the colour front with a black-only back on a YMCKO ribbon,
    // which gets JOB 2 and has its front overlay printed last.
    const char* jobCommand;
};

// Ribbon and panels are given apart because the ribbon decides the sequence: the same "F:YMCO B:K"
// is printed in two different orders on YMCKO and YMCKOK. F: and B: lead the panels of the front
// and the back.
CardSpec Card(const char* ribbon, const char* panels, bool dual) {
    CardSpec cardSpec;
    cardSpec.ribbon = ribbon;
    cardSpec.panels = panels;
    cardSpec.dualSided = dual;
    return cardSpec;
}

const PanelCase kPanelCases[] = {
    {"colour card with overlay: black under the overlay at 10",
     Card("YMCKO", "F:YMCKO", false),
     {"front:IS 0", "front:IS 1", "front:IS 2", "front:I 10", "front:IV 30"}, "JOB 0"},
    {"colour card without overlay: black at 30",
     Card("YMCKO", "F:YMCK", false),
     {"front:IS 0", "front:IS 1", "front:IS 2", "front:I 30"}, "JOB 0"},
    {"two colour sides: front overlay at 10, back at 30",
     Card("YMCKO", "F:YMCKO B:YMCKO", true),
     {"front:IS 0", "front:IS 1", "front:IS 2", "front:I 10", "front:IV 10", "MF", "back:IS 0", "back:IS 1",
      "back:IS 2", "back:I 10", "back:IV 30"},
     "JOB 1"},
    {"colour front without black, black-only back: front colour, back black, front overlay",
     Card("YMCKO", "F:YMCO B:K", true),
     {"front:IS 0", "front:IS 1", "front:IS 2", "MF", "back:I 10", "MF", "front:IV 30"}, "JOB 2"},
    {"the same card on a YMCKOK ribbon is two plain sides",
     Card("YMCKOK", "F:YMCO B:K", true),
     {"front:IS 0", "front:IS 1", "front:IS 2", "front:IV 10", "MF", "back:I 10"}, "JOB 1"},
    {"a HALF ribbon prints as YMCKO",
     Card("HALF", "F:YMCKO", false),
     {"front:IS 0", "front:IS 1", "front:IS 2", "front:I 10", "front:IV 30"}, "JOB 0"},
    {"mono single-sided at 30", Card("MONO", "F:K", false), {"front:I 30"}, "JOB 0"},
    {"mono two sides: front 10, back 30", Card("MONO", "F:K B:K", true), {"front:I 10", "MF", "back:I 30"}, "JOB 1"},
    {"mono dual-sided without back black does not turn the card", Card("MONO", "F:K", true), {"front:I 10"},
     "JOB 1"},
    {"KRO overlay without front black prints nothing on the front", Card("KRO", "F:O", false), {}, "JOB 0"},
    {"KRO back black and overlay, front without overlay: back overlay at 30",
     Card("KRO", "F:K B:KO", true), {"front:I 20", "MF", "back:I 20", "back:IV 30"}, "JOB 1"},
    {"KRO front black and overlay on a dual card: front overlay at 10",
     Card("KRO", "F:KO B:K", true), {"front:I 20", "front:IV 10", "MF", "back:I 20"}, "JOB 1"},
    {"KDO dye black with overlay", Card("KDO", "F:KO", false), {"front:IS 3", "front:IV 30"}, "JOB 0"},
    {"KDO two sides", Card("KDO", "F:K B:KO", true), {"front:IS 3", "MF", "back:IS 3", "back:IV 30"}, "JOB 1"},
    {"a ribbon the engine does not know prints nothing", Card("XYZ", "F:YMCKO", false), {}, "JOB 0"},
};

TEST_F(ProcessJobTest, EachRibbonPrintsItsPanelSequenceWithItsIntensities) {
    // The sequence does not depend on the panels' size: short panels spare the time that
    // full ones take on the link (the full size is printed by the tests around this one).
    constexpr uint32_t kShortPanel = 3 * ProcessJob::kPieceBytes + 100;
    // Printer and card are set to the same panel size, 12,388 bytes with pieces of 4096: three
    // full pieces and a rest, so both the whole and the part-filled write occur.
    rig->cards().setPanelBytes(kShortPanel);
    for (const PanelCase& c : kPanelCases) {
        SCOPED_TRACE(c.name);
        const size_t before = rig->cards().ejectedCount();
        CardSpec cardSpec = c.cardSpec;
        cardSpec.panelBytes = kShortPanel;
        EXPECT_FINAL(print(cardSpec), Words::DoneOk, 0);
        ASSERT_EQ(rig->cards().ejectedCount(), before + 1);
        const sim::PrintedCard card = lastCard();
        // The load and the eject belong to every card of the table, also to one that gets no
        // panel: for the unknown ribbon the card must go through as MI, ME and still count as
        // done.
        std::vector<std::string> expected = {"MI"};
        expected.insert(expected.end(), c.steps.begin(), c.steps.end());
        expected.push_back("ME");
        EXPECT_EQ(card.steps, expected);
        EXPECT_EQ(card.jobCommand, c.jobCommand);
    }
}

TEST_F(ProcessJobTest, TheResinPanelIsAnnouncedAtItsStartWithItsWidth) {
    CardSpec cardSpec = Card("MONO", "F:K", false);
    cardSpec.monoStart = 100;
    cardSpec.monoEnd = 900;
    EXPECT_FINAL(print(cardSpec), Words::DoneOk, 0);
    const std::vector<std::string> texts = rig->commandTexts();
    // The columns run from 100 to 900, so the command carries the start 100 and the width 900 -
    // 100 = 800, with the full height of 640.
    EXPECT_NE(IndexOf(texts, "GS 4 32 100 0 800 640"), std::string::npos);
    // The black and overlay buffer is emptied, and answered, before the resin panel.
    const size_t header = IndexOf(texts, "GS 4 32 100 0 800 640");
    ASSERT_NE(header, std::string::npos);
    // Guards the index header - 1 below, which would wrap around at 0.
    ASSERT_GT(header, 0u);
    EXPECT_EQ(texts[header - 1], "F");
    const auto card = lastCard();
    ASSERT_EQ(card.panels.size(), 1u);
    EXPECT_EQ(card.panels[0].x, 100);
    EXPECT_EQ(card.panels[0].width, 800);
}

TEST_F(ProcessJobTest, APanelGoesOutInPiecesOf4096BytesAndItsCR) {
    rig->cards().setPanelBytes(10000);
    CardSpec cardSpec = Card("MONO", "F:K", false);
    cardSpec.panelBytes = 10000;
    rig->stream().startRecording();
    EXPECT_FINAL(print(cardSpec), Words::DoneOk, 0);
    // 10,001 bytes, the panel and its CR, make two full pieces of 4096 and a rest of 1809: the CR
    // goes out with the last piece, not in a write of its own. The search asks for the three sizes
    // next to each other, whatever the job wrote before and after.
    const std::vector<uint32_t> sizes = rig->stream().writeSizes();
    const std::vector<uint32_t> pieces = {4096, 4096, 1809};
    EXPECT_NE(std::search(sizes.begin(), sizes.end(), pieces.begin(), pieces.end()), sizes.end())
        << "10,000 panel bytes and a CR as 4096, 4096 and 1809";
    EXPECT_EQ(lastCard().steps, (std::vector<std::string>{"MI", "front:I 30", "ME"}));
}

// ---------------------------------------------------------------- the job

TEST_F(ProcessJobTest, AQueuedJobIsPrintedWithEveryStageRecordedAndItsPictureWritten) {
    char temp[MAX_PATH];
    // GetTempPathA gives 0 on failure and otherwise a path that ends in a backslash, so the folder
    // name is appended as it is. The process id keeps test runs going on at the same time apart.
    ASSERT_GT(::GetTempPathA(MAX_PATH, temp), 0u);
    const std::string folder = std::string(temp) + "tyxo-job-cards-" + std::to_string(::GetCurrentProcessId());
    ::CreateDirectoryA(folder.c_str(), nullptr);
    rig->cards().setPictureFolder(folder);

    // Every command the printer receives samples the status the client would read then.
    std::vector<std::pair<std::string, JobStatusInfo>> samples;
    // Set by the test and read by the observer, which runs while the printer handles a command; 0
    // means that no job is watched yet and nothing is sampled.
    std::atomic<int32_t> watched{0};
    rig->printer().setFrameObserver([&](const sim::Frame& frame) {
        if (watched && frame.kind != sim::Frame::Kind::StatusQuery &&
            (frame.text == "MI" || frame.text == "&E*" || frame.text == "ME" || StartsWith(frame.text, "GS ")))
            samples.emplace_back(frame.text, rig->status(watched));
    });
    JobVariables job = MakeCard(Card("YMCKO", "F:Y", false));
    job.jobVarsInfo.track2 = ";12345=67890?";
    // The id is fixed before the submit, since the first command could reach the printer before
    // submit has returned an id to watch.
    const int32_t id = job.jobVarsInfo.actionID = 7;
    watched = id;
    EXPECT_FINAL(rig->waitForFinal(rig->submit(job)), Words::DoneOk, 0);
    rig->printer().setFrameObserver(nullptr);

    const JobStatusInfo final = rig->status(id);
    EXPECT_EQ(final.copiesCompleted, 1);
    EXPECT_EQ(final.copiesRequested, 1);
    ASSERT_EQ(samples.size(), 4u);
    EXPECT_EQ(samples[0].first, "MI");
    EXPECT_EQ(samples[0].second.printingStatus, Words::InProgress);
    EXPECT_EQ(samples[1].first, "&E*");
    EXPECT_EQ(samples[1].second.magStatus, Words::Encoding) << "the magnetic stage is shown while it runs";
    EXPECT_EQ(samples[2].first, "GS 0 32 0 0 1024 640");
    EXPECT_EQ(samples[2].second.magStatus, "") << "and cleared once it is done";
    EXPECT_EQ(samples[3].first, "ME");
    EXPECT_EQ(samples[3].second.printingStatus, Words::InProgress);

    const sim::PrintedCard card = lastCard();
    EXPECT_EQ(card.tracks[1], ";12345=67890?");
    ASSERT_FALSE(card.frontFile.empty());
    ASSERT_FALSE(card.backFile.empty());
    const std::string png = test::ReadRawFile(card.frontFile);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // A full yellow panel: no blue in the picture, full red and green.
    EXPECT_EQ(card.front[0], 255);
    EXPECT_EQ(card.front[1], 255);
    EXPECT_EQ(card.front[2], 0);
    ::DeleteFileA(card.frontFile.c_str());
    ::DeleteFileA(card.backFile.c_str());
    ::RemoveDirectoryA(folder.c_str());
}

TEST_F(ProcessJobTest, TheQueuedCopyIsTheOnlyOneThatKeepsThePanels) {
    // Hold the device so that the job stays queued where the test can look at it.
    Mutex device(MutexNames::Symbolic(rig->model().GetSymbolicName()));
    // The engine needs this named mutex before it talks to the printer. While the test holds it,
    // the job gets no further than Processing and the registry can be read at leisure.
    ASSERT_TRUE(device.lock(1000));
    const int32_t id = rig->submit(MakeCard(Card("YMCKO", "F:YMCKO B:YMCKO", true)));
    EXPECT_TRUE(rig->waitForWord(id, Words::Processing, 2000));
    JobVariables stored;
    ASSERT_TRUE(rig->model().Registry().GetJobVariables(id, stored));
    EXPECT_EQ(stored.jobVarsInfo.ribbonText, "YMCKO") << "the settings stay in the job map";
    // The panels travel in the queue's copy; the registry's copy has its buffers emptied, so code
    // that takes a job from the registry finds settings but no pictures.
    for (const JobImageDataStruct& buffer : stored.imageData) EXPECT_EQ(buffer.length, 0u);
    // The thread may have taken the job off the queue already or not, so just the sum of both
    // counts is certain.
    EXPECT_EQ(rig->model().GetJobsPending() + rig->model().GetJobsActive(), 1);
    device.unlock();
    EXPECT_FINAL(rig->waitForFinal(id), Words::DoneOk, 0);
    // MI, five panels, MF, five panels, ME: 1 + 5 + 1 + 5 + 1 = 13.
    EXPECT_EQ(lastCard().steps.size(), 13u) << "both sides printed from the queued copy";
}

TEST_F(ProcessJobTest, OnlyARegisteredJobIsQueued) {
    Error error;
    rig->model().AddJobToQueue(444, error);
    EXPECT_EQ(error.getId(), 13003) << "expected 13003 \"Action ID not found.\", got " << test::Says(error.getId());
    EXPECT_EQ(rig->model().GetJobsPending(), 0);
    // A status without a record queues nothing either.
    {
        Mutex lock(MutexNames::UpdateJobStatus);
        lock.lock(30000);
        rig->model().Registry().AddJobStatus(445);
        lock.unlock();
    }
    rig->model().AddJobToQueue(445, error);
    // The same Error object came back with 13003 above, so a clear one shows that the call resets
    // it. The unknown id was an error; a known id without a record is passed over silently and its
    // status word stays.
    EXPECT_TRUE(error.isClear());
    EXPECT_EQ(rig->model().GetJobsPending() + rig->model().GetJobsActive(), 0);
    EXPECT_EQ(rig->status(445).printingStatus, JobRegistry::kReceiveOk);
}

TEST_F(ProcessJobTest, CopiesArePrintedOneCardEach) {
    CardSpec cardSpec = Card("MONO", "F:K", false);
    cardSpec.copies = 3;
    const JobStatusInfo final = print(cardSpec);
    EXPECT_FINAL(final, Words::DoneOk, 0);
    EXPECT_EQ(final.copiesCompleted, 3);
    EXPECT_EQ(rig->cards().ejectedCount(), 3u);
}

TEST_F(ProcessJobTest, JobCommandsGoBeforeTheCardIsLoaded) {
    EXPECT_FINAL(print(Card("YMCKO", "F:YMCKO", false)), Words::DoneOk, 0);
    const std::vector<std::string> texts = rig->commandTexts();
    const size_t master = IndexOf(texts, "MASTER");
    const size_t job = IndexOf(texts, "JOB 0");
    const size_t sxy = IndexOf(texts, "SXY 1");
    const size_t load = IndexOf(texts, "MI");
    // A missing text would be npos, larger than any index. With load found, the check of sxy
    // against it also shows that SXY 1 was sent.
    ASSERT_NE(load, std::string::npos);
    EXPECT_LT(master, job);
    EXPECT_EQ(sxy, job + 1);
    EXPECT_LT(sxy, load);
    EXPECT_LT(load, IndexOf(texts, "$F"));
}

// ---------------------------------------------------------------- card stages

TEST_F(ProcessJobTest, TheCardSourceSetsTheAtmModeOnlyWhenTheCachedModeDiffers) {
    struct Case {
        int16_t feederSource;
        uint8_t cached;
        const char* sent;  // null: no mode is sent
    };
    // Source 1 needs mode 0, source 0 needs mode 1 and source 3 needs mode 2. A mode that equals
    // the cached one is not sent; 255 equals none of them, so the mode goes out.
    const Case cases[] = {{1, 1, "ATM 0"}, {1, 0, nullptr}, {0, 0, "ATM 1"}, {3, 255, "ATM 2"}, {3, 2, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE("feeder source " + std::to_string(c.feederSource) + ", cached mode " + std::to_string(c.cached));
        rig->printer().clearLog();
        rig->config().devInfo.atmMode = c.cached;
        JobVariables job = MakeCard(Card("MONO", "F:K", false));
        job.jobVarsInfo.feederSource = c.feederSource;
        EXPECT_FINAL(rig->waitForFinal(rig->submit(job)), Words::DoneOk, 0);
        const std::vector<std::string> texts = rig->commandTexts();
        const auto atm = std::find_if(texts.begin(), texts.end(), [](const std::string& t) { return StartsWith(t, "ATM"); });
        if (c.sent == nullptr) {
            // The streamed *atm is evaluated just when the check fails, and then atm points at a
            // command, so the end iterator is not read.
            EXPECT_EQ(atm, texts.end()) << *atm;
        } else {
            ASSERT_NE(atm, texts.end());
            EXPECT_EQ(*atm, c.sent);
            EXPECT_LT(atm - texts.begin(), static_cast<ptrdiff_t>(IndexOf(texts, "MASTER")));
        }
    }
}

TEST_F(ProcessJobTest, AHeldCardIsPrintedAgainFromTheInternalSource) {
    JobVariables first = MakeCard(Card("MONO", "F:K", false));
    // Destination 1 keeps the card in the printer after the job, so no ME is sent and lastCard
    // would find nothing yet.
    first.jobVarsInfo.destination = 1;
    EXPECT_FINAL(rig->waitForFinal(rig->submit(first)), Words::DoneOk, 0);
    EXPECT_EQ(rig->cards().ejectedCount(), 0u) << "the held card stays in the printer";
    JobVariables second = MakeCard(Card("KRO", "F:K", false));
    // Source 2 is the card already inside: the second job starts with MIB where a job from the
    // feeder has MI.
    second.jobVarsInfo.feederSource = 2;
    EXPECT_FINAL(rig->waitForFinal(rig->submit(second)), Words::DoneOk, 0);
    // One card carries the steps of both jobs. The intensities tell them apart: 30 is the mono
    // job's, 20 the black of the KRO ribbon.
    EXPECT_EQ(lastCard().steps, (std::vector<std::string>{"MI", "front:I 30", "MIB", "front:I 20", "ME"}));
}

TEST_F(ProcessJobTest, AContactCardOnTheBackWaitsAtTheStationUntilResumed) {
    JobVariables job = MakeCard(Card("MONO", "F:K", false));
    // Type 1 is the contact station and type 2 the contactless one; side 1 means the back, which
    // costs a flip before the station and another after it.
    job.jobVarsInfo.smartCardType = 1;
    job.jobVarsInfo.smartCardSide = 1;
    const int32_t id = rig->submit(job);
    ASSERT_TRUE(rig->waitFor(id, [](const JobStatusInfo& s) { return s.contactStatus == Words::AtStation; }));
    const JobStatusInfo waiting = rig->status(id);
    EXPECT_EQ(waiting.printingStatus, Words::InProgress) << Describe(waiting);
    EXPECT_EQ(rig->cards().cardPlace(), sim::CardPlace::ContactStation);
    rig->model().SetSmartCardDoneFlag();
    EXPECT_FINAL(rig->waitForFinal(id), Words::DoneOk, 0);
    // MF brings the back round, MS takes the card into the station and MS 2 out of it, and the
    // second MF turns it again so that the black lands on the front.
    EXPECT_EQ(lastCard().steps, (std::vector<std::string>{"MI", "MF", "MS", "MS 2", "MF", "front:I 30", "ME"}));
    const std::vector<std::string> texts = rig->commandTexts();
    EXPECT_LT(IndexOf(texts, "MS 2"), IndexOf(texts, "JOB 0")) << "the job commands follow the station";
}

TEST_F(ProcessJobTest, AContactlessOnlyCardIsEjectedWithoutSynchronising) {
    JobVariables job;
    job.jobVarsInfo.copies = 1;
    job.jobVarsInfo.smartCardDataOnly = 1;
    job.jobVarsInfo.smartCardType = 2;
    const int32_t id = rig->submit(job);
    ASSERT_TRUE(rig->waitFor(id, [](const JobStatusInfo& s) { return s.contactlessStatus == Words::AtStation; }));
    rig->model().SetSmartCardDoneFlag();
    EXPECT_FINAL(rig->waitForFinal(id), Words::DoneOk, 0);
    // The contactless station is entered with MS 4 and needs no counterpart of the contact
    // station's MS 2 before the eject.
    EXPECT_EQ(lastCard().steps, (std::vector<std::string>{"MI", "MS 4", "ME"}));
}

TEST_F(ProcessJobTest, ACancelAtTheStationFlushesAndEjectsTheCard) {
    JobVariables job = MakeCard(Card("MONO", "F:K", false));
    job.jobVarsInfo.smartCardType = 1;
    const int32_t id = rig->submit(job);
    ASSERT_TRUE(rig->waitFor(id, [](const JobStatusInfo& s) { return s.contactStatus == Words::AtStation; }));
    Error error;
    rig->model().SetJobCancelFlag(id, error);
    EXPECT_TRUE(error.isClear());
    EXPECT_EQ(rig->model().GetJobsActive(), 0) << "the cancel returns once the job has ended";
    const JobStatusInfo final = rig->status(id);
    EXPECT_FINAL(final, Words::CancelledByUser, 0);
    EXPECT_EQ(final.contactStatus, "");
    const std::vector<std::string> texts = rig->commandTexts();
    // The search for both flushes starts at the station, because the same texts can appear earlier
    // in a job and would not belong to the cancel.
    const size_t station = IndexOf(texts, "MS");
    EXPECT_NE(IndexOf(texts, "$F", station), std::string::npos);
    EXPECT_NE(IndexOf(texts, "F", station), std::string::npos);
    // No MS 2: on a cancel the eject alone takes the card out of the contact station, and no panel
    // follows.
    EXPECT_EQ(lastCard().steps, (std::vector<std::string>{"MI", "MS", "ME"}));
}

TEST_F(ProcessJobTest, TracksAreBufferedOneByOneThenEncodedOnce) {
    JobVariables job;
    job.jobVarsInfo.copies = 1;
    job.jobVarsInfo.magDataOnly = 1;
    job.jobVarsInfo.track2 = ";2222?";
    EXPECT_FINAL(rig->waitForFinal(rig->submit(job)), Words::DoneOk, 0);
    const std::vector<std::string> texts = rig->commandTexts();
    const size_t flush = IndexOf(texts, "&R");
    ASSERT_NE(flush, std::string::npos);
    // From the flush on, the commands come in this order. Track 2 is handed over with its number
    // in &B 2, tracks 1 and 3 are empty and get no &B, and one &E* then encodes what was handed
    // over.
    EXPECT_EQ(std::vector<std::string>(texts.begin() + flush, texts.begin() + flush + 6),
              (std::vector<std::string>{"&R", "&SVM 1", "&C 1", "&N 1", "&B 2 ;2222?", "&E*"}));
    EXPECT_EQ(lastCard().tracks, (std::array<std::string, 3>{"", ";2222?", ""}));
}

TEST_F(ProcessJobTest, AReadJobStoresEveryTrackItReadsAndABlankTrackIsNoFailure) {
    JobVariables encode;
    encode.jobVarsInfo.copies = 1;
    encode.jobVarsInfo.magDataOnly = 1;
    // The card is kept inside, so that the read job below can take it by source 2 and find the
    // track just encoded.
    encode.jobVarsInfo.destination = 1;
    encode.jobVarsInfo.track3 = ";3333?";
    EXPECT_FINAL(rig->waitForFinal(rig->submit(encode)), Words::DoneOk, 0);

    JobVariables read;
    read.jobVarsInfo.copies = 1;
    read.jobVarsInfo.magDataOnly = 1;
    read.jobVarsInfo.feederSource = 2;
    // A bit for each track to read: 1 is track 1 and 4 is track 3. The bit 2 between them is left
    // out, and &L 2 is then not sent.
    read.jobVarsInfo.dataSource = 1 | 4;
    const int32_t id = rig->submit(read);
    EXPECT_FINAL(rig->waitForFinal(id), Words::DoneOk, 0);
    // Filled beforehand, so that an empty result shows that the call wrote it.
    std::string t1 = "x", t2 = "x", t3 = "x";
    Error error;
    rig->model().Registry().GetMagReadResults(id, t1, t2, t3, error);
    EXPECT_TRUE(error.isClear()) << test::Says(error.getId());
    // Track 1 was read and is blank, track 2 was not asked for; both come back empty and without
    // an error.
    EXPECT_EQ(t1, "");
    EXPECT_EQ(t2, "");
    EXPECT_EQ(t3, ";3333?");
    const std::vector<std::string> texts = rig->commandTexts();
    EXPECT_NE(IndexOf(texts, "&ERE 0"), std::string::npos);
    EXPECT_NE(IndexOf(texts, "&L 1"), std::string::npos);
    EXPECT_EQ(IndexOf(texts, "&L 2"), std::string::npos) << "track 2 was not asked for";
    EXPECT_NE(IndexOf(texts, "&L 3"), std::string::npos);
}

TEST_F(ProcessJobTest, TheMonoSizeFollowsTheMonoPrintType) {
    // The first entry spells out its type and the two after it are converted to it. Types 7 and 8
    // turn the mono size on, type 2 leaves it at 0.
    for (const auto& [type, sent] : {std::pair<int32_t, const char*>{7, "MONOSIZ 1"}, {8, "MONOSIZ 1"}, {2, "MONOSIZ 0"}}) {
        SCOPED_TRACE("print type " + std::to_string(type));
        // Without this, the count of 1 below would take in the MONOSIZ 1 of the round before.
        rig->printer().clearLog();
        JobVariables job = MakeCard(Card("MONO", "F:K", false));
        job.jobVarsInfo.monoPrintType = type;
        EXPECT_FINAL(rig->waitForFinal(rig->submit(job)), Words::DoneOk, 0);
        EXPECT_EQ(CountOf(rig->commandTexts(), sent), 1u);
    }
}

TEST_F(ProcessJobTest, AHalfPanelRibbonSendsTheOffsetsOfBothSides) {
    JobVariables job = MakeCard(Card("HALF", "F:YMCKO", false));
    job.jobVarsInfo.halfPanelOffsetFront = 12;
    job.jobVarsInfo.halfPanelOffsetBack = 34;
    EXPECT_FINAL(rig->waitForFinal(rig->submit(job)), Words::DoneOk, 0);
    EXPECT_EQ(CountOf(rig->commandTexts(), "HALF 12 34"), 1u);
}

TEST_F(ProcessJobTest, AMagneticOnlyEjectFeedsTheNextCardWhenPreFeedIsOn) {
    rig->config().devInfo.preFeedState = 1;
    JobVariables mag;
    mag.jobVarsInfo.copies = 1;
    mag.jobVarsInfo.magDataOnly = 1;
    mag.jobVarsInfo.track1 = "%ABC?";
    EXPECT_FINAL(rig->waitForFinal(rig->submit(mag)), Words::DoneOk, 0);
    std::vector<std::string> texts = rig->commandTexts();
    EXPECT_EQ(texts.back(), "MI");
    rig->printer().clearLog();
    EXPECT_FINAL(print(Card("MONO", "F:K", false)), Words::DoneOk, 0);
    texts = rig->commandTexts();
    EXPECT_EQ(texts.back(), "ME") << "a print job leaves the feeder alone";
}

// ---------------------------------------------------------------- reprint and retry

TEST_F(ProcessJobTest, AReprintQueuesTheSamePanelsUnderTheSameIdWithTheNewCopies) {
    CardSpec cardSpec = Card("YMCKO", "F:YMCKO", false);
    cardSpec.ink = 120;
    const int32_t id = rig->submit(MakeCard(cardSpec));
    EXPECT_FINAL(rig->waitForFinal(id), Words::DoneOk, 0);
    const sim::PrintedCard original = lastCard();
    Error error;
    // No id is given: the call takes the last job that was kept, and 2 replaces its copy count of
    // 1.
    rig->model().SetJobReprintFlag(2, error);
    EXPECT_TRUE(error.isClear()) << test::Says(error.getId());
    // The id already has a final status from its first run. Two copies of two show that the one
    // read here is the reprint's.
    const JobStatusInfo final = rig->waitForFinal(id);
    EXPECT_FINAL(final, Words::DoneOk, 0);
    EXPECT_EQ(final.copiesCompleted, 2);
    EXPECT_EQ(final.copiesRequested, 2);
    const auto cards = rig->cards().ejectedCards();
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(cards[2].steps, original.steps);
    EXPECT_TRUE(cards[2].front == original.front) << "the same panels";
}

TEST_F(ProcessJobTest, AReprintNeedsAJobThatEndedWellAndIsKept) {
    Error error;
    rig->model().SetJobReprintFlag(1, error);
    EXPECT_EQ(error.getId(), 13003) << "nothing printed yet: " << test::Says(error.getId());

    // A job that ends "done_error" leaves nothing to reprint.
    rig->printer().setReply("MONOSIZ", CannedReply::nak(40));
    const JobStatusInfo failed = print(Card("MONO", "F:K", false));
    EXPECT_FINAL(failed, Words::DoneError, 3008);
    rig->printer().clearReply("MONOSIZ");
    rig->model().SetJobReprintFlag(1, error);
    EXPECT_EQ(error.getId(), 13003) << test::Says(error.getId());

    // Nor does a job with the delete-after flag.
    JobVariables dropped = MakeCard(Card("MONO", "F:K", false));
    // This job ends well, so the refusal that follows comes from the flag alone.
    dropped.jobVarsInfo.deleteAfter = 1;
    EXPECT_FINAL(rig->waitForFinal(rig->submit(dropped)), Words::DoneOk, 0);
    rig->model().SetJobReprintFlag(1, error);
    EXPECT_EQ(error.getId(), 13003) << test::Says(error.getId());
}

TEST_F(ProcessJobTest, ARetryRunsTheJobAgainFromItsFirstCopyBeforeTheQueuedJobs) {
    rig->cards().setFeederCards(0);
    JobVariables first = MakeCard(Card("MONO", "F:K", false));
    first.jobVarsInfo.copies = 2;
    const int32_t id = rig->submit(first);
    ASSERT_TRUE(rig->waitForWord(id, Words::AlarmHandling));
    EXPECT_EQ(rig->status(id).errorCode, 4001) << "out of cards";
    const int32_t queued = rig->submit(MakeCard(Card("KRO", "F:K", false)));

    Error error;
    rig->model().SetJobRetryFlag(error);
    EXPECT_TRUE(error.isClear()) << test::Says(error.getId());
    // After the retry the thread moves on by itself, so the word seen may be that of the requeued
    // job, of the job under way, or of the alarm met again at the empty feeder.
    EXPECT_TRUE(rig->waitFor(id, [](const JobStatusInfo& s) {
        return s.printingStatus == Words::Processing || s.printingStatus == Words::AlarmHandling ||
               s.printingStatus == Words::InProgress;
    }));
    rig->cards().setFeederCards(10);
    const JobStatusInfo final = rig->waitForFinal(id);
    EXPECT_FINAL(final, Words::DoneOk, 0);
    EXPECT_EQ(final.copiesCompleted, 2);
    EXPECT_FINAL(rig->waitForFinal(queued), Words::DoneOk, 0);
    // The first job's cards (resin at 30) come out before the queued job's (resin at 20).
    std::vector<std::string> prints;
    for (const auto& card : rig->cards().ejectedCards())
        for (const auto& step : card.steps)
            if (StartsWith(step, "front:")) prints.push_back(step);
    EXPECT_EQ(prints, (std::vector<std::string>{"front:I 30", "front:I 30", "front:I 20"}));
}

TEST_F(ProcessJobTest, ARetryIsRefusedOutsideAnAlarmAndForAJobThatIsNotKept) {
    Error error;
    rig->model().SetJobRetryFlag(error);
    EXPECT_EQ(error.getId(), 13003) << "no job waits on an alarm: " << test::Says(error.getId());

    rig->cards().raise(Condition::DoorOpen);
    JobVariables job = MakeCard(Card("MONO", "F:K", false));
    job.jobVarsInfo.deleteAfter = 1;
    const int32_t id = rig->submit(job);
    ASSERT_TRUE(rig->waitForWord(id, Words::AlarmHandling));
    EXPECT_EQ(rig->status(id).errorCode, 7008);
    rig->model().SetJobRetryFlag(error);
    EXPECT_EQ(error.getId(), 13003) << "a delete-after job: " << test::Says(error.getId());
    // The refusal leaves the waiting job as it was: once the door is closed it goes on and ends
    // well.
    rig->cards().clear(Condition::DoorOpen);
    EXPECT_FINAL(rig->waitForFinal(id), Words::DoneOk, 0);
}

// ---------------------------------------------------------------- cancel

TEST_F(ProcessJobTest, CancellingAQueuedJobLeavesTheActiveOneAlone) {
    Mutex device(MutexNames::Symbolic(rig->model().GetSymbolicName()));
    ASSERT_TRUE(device.lock(1000));
    const int32_t active = rig->submit(MakeCard(Card("MONO", "F:K", false)));
    // waitFor serves as a plain poll here; the status handed in is not looked at. The first job
    // has to be off the queue before the second comes, so that the one is active and the other
    // still pending at the cancel.
    ASSERT_TRUE(rig->waitFor(active, [&](const JobStatusInfo&) { return rig->model().GetJobsActive() == 1; }));
    const int32_t queued = rig->submit(MakeCard(Card("MONO", "F:K", false)));
    Error error;
    rig->model().SetJobCancelFlag(queued, error);
    EXPECT_TRUE(error.isClear());
    const JobStatusInfo cancelled = rig->status(queued);
    // The cancelled job has its final status as soon as the call returns, although the device is
    // still locked: a queued job is ended without the printer.
    EXPECT_FINAL(cancelled, Words::CancelledByUser, 0);
    EXPECT_EQ(cancelled.copiesCompleted, 0);
    EXPECT_EQ(cancelled.copiesRequested, 1);
    device.unlock();
    EXPECT_FINAL(rig->waitForFinal(active), Words::DoneOk, 0);
    EXPECT_EQ(rig->cards().ejectedCount(), 1u);
}

TEST_F(ProcessJobTest, CancellingAReprintedIdRemovesEveryQueuedReprintOfIt) {
    const int32_t reprinted = rig->submit(MakeCard(Card("MONO", "F:K", false)));
    EXPECT_FINAL(rig->waitForFinal(reprinted), Words::DoneOk, 0);
    // Another job holds the thread, so that both reprints wait in the queue.
    Mutex device(MutexNames::Symbolic(rig->model().GetSymbolicName()));
    ASSERT_TRUE(device.lock(1000));
    const int32_t active = rig->submit(MakeCard(Card("KRO", "F:K", false)));
    ASSERT_TRUE(rig->waitFor(active, [&](const JobStatusInfo&) { return rig->model().GetJobsActive() == 1; }));
    Error error;
    // Both reprints are queued under the same id with different copy counts, so a cancel that
    // stopped at the first match would leave one behind.
    for (int32_t copies : {1, 2}) {
        rig->model().SetJobReprintFlag(copies, error);
        ASSERT_TRUE(error.isClear()) << test::Says(error.getId());
    }
    ASSERT_EQ(rig->model().GetJobsPending(), 2);
    rig->model().SetJobCancelFlag(reprinted, error);
    EXPECT_TRUE(error.isClear()) << test::Says(error.getId());
    EXPECT_EQ(rig->model().GetJobsPending(), 0) << "a reprint of the cancelled id is still queued";
    EXPECT_FINAL(rig->status(reprinted), Words::CancelledByUser, 0);
    device.unlock();
    EXPECT_FINAL(rig->waitForFinal(active), Words::DoneOk, 0);
    EXPECT_FINAL(rig->status(reprinted), Words::CancelledByUser, 0);
    // The wait is meant to run out: two cards are due, the first run's and the other job's, and a
    // third would be a reprint.
    EXPECT_FALSE(rig->cards().waitForEjectedCards(3, 1000)) << "a card of the cancelled id was printed";
    EXPECT_EQ(rig->cards().ejectedCount(), 2u);
}

TEST_F(ProcessJobTest, CancellingEveryJobEndsTheQueuedAndTheActiveOnes) {
    rig->cards().raise(Condition::CardJam);
    const int32_t active = rig->submit(MakeCard(Card("MONO", "F:K", false)));
    ASSERT_TRUE(rig->waitForWord(active, Words::AlarmHandling));
    std::vector<int32_t> queued;
    for (int i = 0; i < 3; ++i) queued.push_back(rig->submit(MakeCard(Card("MONO", "F:K", false))));
    Error error;
    // Id 0 stands for every job, queued or active.
    rig->model().SetJobCancelFlag(0, error);
    EXPECT_TRUE(error.isClear());
    // The jam is still raised here, so the call came back without the condition being cleared: a
    // cancel ends the alarm wait.
    EXPECT_EQ(rig->model().GetJobsActive(), 0);
    EXPECT_EQ(rig->model().GetJobsPending(), 0);
    EXPECT_FINAL(rig->status(active), Words::CancelledByUser, 0);
    for (int32_t id : queued) EXPECT_FINAL(rig->status(id), Words::CancelledByUser, 0);
    rig->cards().clear(Condition::CardJam);
    EXPECT_FINAL(print(Card("MONO", "F:K", false)), Words::DoneOk, 0);
}

TEST_F(ProcessJobTest, CancellingWithNothingToCancelLeavesNoRequestBehind) {
    Error error;
    rig->model().SetJobCancelFlag(0, error);
    EXPECT_TRUE(error.isClear());
    // A cancel request left standing would hit this job.
    EXPECT_FINAL(print(Card("MONO", "F:K", false)), Words::DoneOk, 0);
    rig->model().SetJobCancelFlag(555, error);
    EXPECT_EQ(error.getId(), 13003) << "an id never registered";
}

TEST_F(ProcessJobTest, ACancelWhilePanelsGoOutStopsThePrintingAndEjectsTheCard) {
    // Both are shared with the observer, which is called while the printer handles a command and
    // not on the test's own thread.
    std::atomic<int32_t> id{0};
    std::atomic<bool> reached{false};
    // The printer holds the magenta print command until the cancel request is in place.
    rig->printer().setFrameObserver([&](const sim::Frame& frame) {
        if (frame.text != "IS 1") return;
        reached = true;
        // Gives up after 500 rounds of 10 ms, about five seconds, so that a cancel that does not
        // come fails the test instead of hanging the printer.
        for (int i = 0; i < 500 && rig->engine().getCancelActionID() != id; ++i) ::Sleep(10);
    });
    id = rig->submit(MakeCard(Card("YMCKO", "F:YMCKO", false)));
    ASSERT_TRUE(rig->waitFor(id, [&](const JobStatusInfo&) { return reached.load(); }));
    Error error;
    rig->model().SetJobCancelFlag(id, error);
    EXPECT_FINAL(rig->status(id), Words::CancelledByUser, 0);
    // Magenta was already on its way and is finished; cyan, black and overlay are not printed, and
    // the eject still follows.
    EXPECT_EQ(lastCard().steps, (std::vector<std::string>{"MI", "front:IS 0", "front:IS 1", "ME"}));
    rig->printer().setFrameObserver(nullptr);
    EXPECT_FINAL(print(Card("MONO", "F:K", false)), Words::DoneOk, 0) << "the thread goes on to the next job";
}

// ---------------------------------------------------------------- conditions and the link

TEST_F(ProcessJobTest, AConditionRaisedMidJobAndClearedLetsTheJobFinish) {
    rig->engine().setAlarmPollMs(ProcessJob::kAlarmPollMs);  // the printer's own pace
    // Strikes at the first GS 2, the third colour panel, so that the alarm comes in the middle of
    // the card.
    rig->cards().raiseOn("GS 2", 1, Condition::OutOfRibbon);
    const int32_t id = rig->submit(MakeCard(Card("YMCKO", "F:YMCKO", false)));
    ASSERT_TRUE(rig->waitForWord(id, Words::AlarmHandling));
    EXPECT_EQ(rig->status(id).errorCode, 5001) << "out of ribbon";
    rig->cards().clear(Condition::OutOfRibbon);
    EXPECT_FINAL(rig->waitForFinal(id), Words::DoneOk, 0);
    // Each step stands here once: after the alarm the job goes on where it stopped and does not
    // print a panel twice.
    EXPECT_EQ(lastCard().steps, (std::vector<std::string>{"MI", "front:IS 0", "front:IS 1", "front:IS 2",
                                                           "front:I 10", "front:IV 30", "ME"}));
}

TEST_F(ProcessJobTest, AJamAtTheEjectOfOneCopyIsWaitedOutAndTheCopiesGoOn) {
    rig->cards().raiseOn("ME", 2, Condition::CardJam);
    CardSpec cardSpec = Card("MONO", "F:K", false);
    cardSpec.copies = 3;
    const int32_t id = rig->submit(MakeCard(cardSpec));
    ASSERT_TRUE(rig->waitForWord(id, Words::AlarmHandling));
    EXPECT_EQ(rig->status(id).errorCode, 7025) << "print path card jam";
    rig->cards().clear(Condition::CardJam);
    const JobStatusInfo final = rig->waitForFinal(id);
    EXPECT_FINAL(final, Words::DoneOk, 0);
    EXPECT_EQ(final.copiesCompleted, 3);
    EXPECT_EQ(rig->cards().ejectedCount(), 3u);
}

TEST_F(ProcessJobTest, AConditionNeverClearedKeepsTheJobWaitingUntilACancelEndsIt) {
    rig->cards().raise(Condition::DoorOpen);
    const int32_t id = rig->submit(MakeCard(Card("MONO", "F:K", false)));
    ASSERT_TRUE(rig->waitForWord(id, Words::AlarmHandling));
    EXPECT_EQ(rig->status(id).errorCode, 7008) << "door open";
    Error error;
    // The door is still open at this point and stays so until the job has ended, so the cancel
    // cannot depend on the alarm going away.
    rig->model().SetJobCancelFlag(id, error);
    EXPECT_FINAL(rig->status(id), Words::CancelledByUser, 0);
    rig->cards().clear(Condition::DoorOpen);
    EXPECT_FINAL(print(Card("MONO", "F:K", false)), Words::DoneOk, 0);
}

TEST_F(ProcessJobTest, AConnectionDroppedInTheMiddleOfAPanelEndsTheJobOnTheDeviceError) {
    sim::Faults faults;
    faults.dropAfterReceivedBytes = 300000;  // inside the first panel of the job's connection
    rig->printer().setFaults(sim::Channel::Data, faults);
    const JobStatusInfo final = print(Card("YMCKO", "F:YMCKO", false));
    EXPECT_EQ(final.printingStatus, Words::CancelledByError) << Describe(final);
    // Which code comes out depends on the call that meets the broken link, so the test asks for
    // the kind of error and not for one code.
    EXPECT_TRUE(ProcessJob::isTransportError(final.errorCode)) << "a transport error, got " << Describe(final);
    EXPECT_EQ(final.copiesCompleted, 0);
    EXPECT_EQ(lastCard().steps, (std::vector<std::string>{"MI", "ME"})) << "flushed and ejected unprinted";
    rig->printer().clearFaults();
    EXPECT_FINAL(print(Card("YMCKO", "F:YMCKO", false)), Words::DoneOk, 0) << "the next job prints";
}

// ---------------------------------------------------------------- mended faults

TEST_F(ProcessJobTest, ADeviceMutexThatCannotBeHadEndsTheJobWithItsCode) {
    // A device name that no mutex can be named after (a backslash after the namespace).
    std::string failure;
    ASSERT_TRUE(rig->open(&failure, L"127.0.0.58\\x")) << failure;
    const int32_t id = rig->submit(MakeCard(Card("MONO", "F:K", false)));
    EXPECT_FINAL(rig->waitForFinal(id), Words::DoneError, 65017);
    EXPECT_EQ(rig->cards().ejectedCount(), 0u) << "nothing was sent to the printer";
    Error error;
    rig->model().SetJobReprintFlag(1, error);
    EXPECT_EQ(error.getId(), 13003) << "the failed job is not kept";
    // Queueing orders this after the thread's last look at the name.
    rig->engine().setDeviceName(L"127.0.0.58");
    EXPECT_FINAL(print(Card("MONO", "F:K", false)), Words::DoneOk, 0) << "the thread goes on to the next job";
}

TEST_F(ProcessJobTest, AStopRightAfterTheStartEndsTheThreadWithoutForce) {
    EXPECT_TRUE(ProcessJob().StopJobThread()) << "with no thread";
    // A stop that comes before the new thread first runs must not be lost.
    for (int round = 0; round < 8; ++round) {
        // An engine of its own for each round, beside the rig's: its thread is new each time, and
        // eight tries give the stop several chances to come before the thread's first step.
        ProcessJob engine;
        engine.setPrinter(&rig->model());
        engine.setDeviceName(L"127.0.0.58");
        engine.setConfigVars(&rig->config());
        ASSERT_TRUE(engine.StartJobThread());
        EXPECT_TRUE(engine.StopJobThread());
        // The return value alone would not tell: lastStopWasForced shows whether the thread left
        // by itself or had to be ended.
        EXPECT_FALSE(engine.lastStopWasForced()) << "round " << round;
    }
}

TEST_F(ProcessJobTest, StoppingTheThreadEndsAnAlarmWaitAsACancel) {
    rig->cards().raise(Condition::OutOfRibbon);
    const int32_t id = rig->submit(MakeCard(Card("MONO", "F:K", false)));
    ASSERT_TRUE(rig->waitForWord(id, Words::AlarmHandling));
    // Called with the ribbon still out: the stop itself has to break the alarm wait. It returns
    // after the job has been closed, so the status below is final.
    EXPECT_TRUE(rig->engine().StopJobThread());
    EXPECT_FALSE(rig->engine().lastStopWasForced()) << "the thread ended by itself";
    EXPECT_FINAL(rig->status(id), Words::CancelledByUser, 0);
    EXPECT_EQ(rig->model().GetJobsActive(), 0);
}

TEST_F(ProcessJobTest, StoppingTheThreadEndsASmartCardWaitAsACancel) {
    JobVariables job = MakeCard(Card("MONO", "F:K", false));
    job.jobVarsInfo.smartCardType = 2;
    const int32_t id = rig->submit(job);
    ASSERT_TRUE(rig->waitFor(id, [](const JobStatusInfo& s) { return s.contactlessStatus == Words::AtStation; }));
    EXPECT_TRUE(rig->engine().StopJobThread());
    EXPECT_FALSE(rig->engine().lastStopWasForced());
    EXPECT_FINAL(rig->status(id), Words::CancelledByUser, 0);
    EXPECT_EQ(lastCard().steps, (std::vector<std::string>{"MI", "MS 4", "ME"}));
}

// An owner that reconnects its printer after a lost link holds the queue for it, and only
// while a reconnect can still come: each case holds a job, then lets it go as named.
struct ReconnectHoldCase {
    const char* name;
    bool linkLost;  // the printer's link as its stream reports it
    bool pending;   // the owner has taken the loss up and its reconnect is under way
    std::function<void(ProcessJob&, T3Prn&)> letGo;
};

TEST_F(ProcessJobTest, QueuedJobsWaitForAReconnectOnlyWhileOneCanStillCome) {
    const ReconnectHoldCase cases[] = {
        {"a lost link; the owner stops watching, no reconnect will come", true, false,
         [](ProcessJob& engine, T3Prn&) { engine.setReconnectWatched(false); }},
        {"a lost link that comes back before the owner took it up", true, false,
         [](ProcessJob&, T3Prn& model) { model.SetDeviceConnectedFlag(true); }},
        {"the link back, the reconnect still under way; it ends", false, true,
         [](ProcessJob& engine, T3Prn&) { engine.setReconnectPending(false); }},
        {"a reconnect under way; the owner stops watching", false, true,
         [](ProcessJob& engine, T3Prn&) { engine.setReconnectWatched(false); }},
    };
    for (const ReconnectHoldCase& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessJob& engine = rig->engine();
        engine.setReconnectWatched(true);
        engine.setReconnectPending(c.pending);
        rig->model().SetDeviceConnectedFlag(!c.linkLost);
        const int32_t id = rig->submit(MakeCard(Card("MONO", "F:K", false)));
        // Several of the thread's looks at its queue.
        ::Sleep(5 * ProcessJob::kQueuePollMs);
        EXPECT_EQ(rig->status(id).printingStatus, Words::Processing) << "the job was not held";
        // Still on the queue: the hold comes before the job is taken, so a held job counts as
        // pending and not as active.
        EXPECT_EQ(engine.getQueueSize(), 1);
        // The stream's flag alone says the link is lost: the job still reaches the printer.
        c.letGo(engine, rig->model());
        EXPECT_FINAL(rig->waitForFinal(id), Words::DoneOk, 0);
        // The first case ends with the link flag still down and two others end with the engine
        // still watched, so both are put back for the next case and the tests after it.
        engine.setReconnectWatched(false);
        rig->model().SetDeviceConnectedFlag(true);
    }
}

TEST_F(ProcessJobTest, ACancelOfEveryJobAlsoCatchesTheJobBeingTakenOffTheQueue) {
    // Whichever side of the queue the job is on at the cancel, it is cancelled; the
    // waits before the cancel move it across the thread's 100 ms queue poll. Slow replies
    // keep each card at the printer well past the longest wait, so that the cancel always
    // meets the job before it is done.
    sim::Faults slow;
    slow.replyDelayMs = 40;
    rig->printer().setFaults(sim::Channel::Data, slow);
    // The waits go 0, 9, 18 up to 108 ms in round 12, then start over at 7 and end at 97 in round
    // 23: 24 different moments spread over a little more than one poll of the queue.
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int32_t id = rig->submit(MakeCard(Card("MONO", "F:K", false)));
        ::Sleep(static_cast<DWORD>((round * 9) % 110));
        Error error;
        rig->model().SetJobCancelFlag(0, error);
        const JobStatusInfo final = rig->waitForFinal(id);
        EXPECT_FINAL(final, Words::CancelledByUser, 0);
    }
    rig->printer().clearFaults();
    EXPECT_FINAL(print(Card("MONO", "F:K", false)), Words::DoneOk, 0) << "a job queued after the cancels prints";
}

TEST_F(ProcessJobTest, AFailedTrackEndsTheMagneticStageAndTheJobOnTheDeviceError) {
    rig->printer().setReply("&B 1 %T1?", CannedReply::nak(40));
    JobVariables job = MakeCard(Card("MONO", "F:K", false));
    job.jobVarsInfo.track1 = "%T1?";
    job.jobVarsInfo.track2 = ";T2?";
    EXPECT_FINAL(rig->waitForFinal(rig->submit(job)), Words::CancelledByError, 3008);
    const std::vector<std::string> texts = rig->commandTexts();
    EXPECT_EQ(IndexOf(texts, "&B 2 ;T2?"), std::string::npos) << "no track after the failed one";
    EXPECT_EQ(IndexOf(texts, "&E*"), std::string::npos) << "the card is not encoded without its track";
    EXPECT_EQ(lastCard().tracks, (std::array<std::string, 3>{"", "", ""}));
    EXPECT_EQ(lastCard().steps, (std::vector<std::string>{"MI", "ME"})) << "nothing printed, card ejected";
}

TEST_F(ProcessJobTest, AnEjectThatLosesThePrinterEndsTheJobWithTheTransportError) {
    // The printer goes off the link as the eject arrives: the card's fate is unknown.
    sim::Faults faults;
    faults.dropOnCommand = "ME";
    rig->printer().setFaults(sim::Channel::Data, faults);
    const JobStatusInfo final = print(Card("MONO", "F:K", false));
    rig->printer().clearFaults();
    EXPECT_EQ(final.printingStatus, Words::CancelledByError) << Describe(final);
    EXPECT_TRUE(ProcessJob::isTransportError(final.errorCode)) << "a transport error, got " << Describe(final);
    // An eject without an answer is not counted as a finished copy, unlike one that the printer
    // answers with NAK 52, as in the last test here.
    EXPECT_EQ(final.copiesCompleted, 0);
    EXPECT_FINAL(print(Card("MONO", "F:K", false)), Words::DoneOk, 0) << "the thread goes on to the next job";
}

TEST_F(ProcessJobTest, AfterAnAtmJobTheNextFeederJobTakesItsCardFromTheFeederAgain) {
    rig->config().devInfo.atmMode = 0;  // as read from the printer: the card feeder
    JobVariables fromSlot = MakeCard(Card("MONO", "F:K", false));
    fromSlot.jobVarsInfo.feederSource = 0;
    EXPECT_FINAL(rig->waitForFinal(rig->submit(fromSlot)), Words::DoneOk, 0);
    EXPECT_EQ(CountOf(rig->commandTexts(), "ATM 1"), 1u);
    // The engine writes the mode it has set into the cache. With the old 0 left there, the next
    // feeder job would see no difference and take its card from the slot.
    EXPECT_EQ(rig->config().devInfo.atmMode, 1) << "the mode the printer was set to";
    rig->printer().clearLog();
    // Two jobs, one command: the first finds mode 1 cached and sends ATM 0, the second finds 0 and
    // sends nothing.
    for (int i = 0; i < 2; ++i) {
        JobVariables fromFeeder = MakeCard(Card("MONO", "F:K", false));
        fromFeeder.jobVarsInfo.feederSource = 1;
        EXPECT_FINAL(rig->waitForFinal(rig->submit(fromFeeder)), Words::DoneOk, 0);
    }
    EXPECT_EQ(CountOf(rig->commandTexts(), "ATM 0"), 1u) << "the first feeder job sets the feeder, the next needs not";
}

struct RefusalCase {
    const char* name;
    // Used as the key of the canned reply, and compared below to know when the card has to reach
    // the station first.
    const char* command;
    int nak;
    int32_t code;
    int16_t smartCardType;  // 0: a magnetic encode
};

TEST_F(ProcessJobTest, AStepThePrinterRefusesOnceEndsTheJobOnTheDeviceErrorWithTheRefusalsCode) {
    // The printer refuses the command and answers the next status query again: there is
    // no alarm to wait out, and the card did not get what the job asked for.
    const RefusalCase cases[] = {
        {"a stripe that does not verify", "&E*", 41, 9002, 0},
        {"a contact station that does not take the card", "MS", 40, 3008, 1},
        {"a contactless station that does not take the card", "MS 4", 40, 3008, 2},
        {"a contact card that cannot leave the station", "MS 2", 40, 3008, 1},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        rig->printer().clearLog();
        rig->printer().setReply(c.command, CannedReply::nak(c.nak));
        JobVariables job = MakeCard(Card("MONO", "F:K", false));
        job.jobVarsInfo.smartCardType = c.smartCardType;
        // Without a track there would be no encode and &E* would not be sent.
        if (c.smartCardType == 0) job.jobVarsInfo.track2 = ";12345?";
        const int32_t id = rig->submit(job);
        // MS 2 is the way out, so the job first has to wait at the station and be released; the
        // other three commands are refused before any wait begins.
        if (std::string(c.command) == "MS 2") {
            ASSERT_TRUE(rig->waitFor(id, [](const JobStatusInfo& s) { return s.contactStatus == Words::AtStation; }));
            rig->model().SetSmartCardDoneFlag();
        }
        EXPECT_FINAL(rig->waitForFinal(id), Words::CancelledByError, c.code);
        rig->printer().clearReply(c.command);
        const std::vector<std::string> texts = rig->commandTexts();
        EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return StartsWith(t, "GS "); }), 0)
            << "nothing printed";
        EXPECT_EQ(lastCard().steps.back(), "ME");
    }
}

TEST_F(ProcessJobTest, AnAlarmThatHoldsAtTheEncodeIsWaitedOutAndTheCardEncoded) {
    // Unlike the canned refusals above, this condition lasts: the status query after the command
    // still finds the door open, and that makes the engine wait instead of giving up.
    rig->cards().raiseOn("&E*", 1, Condition::DoorOpen);
    JobVariables job = MakeCard(Card("MONO", "F:K", false));
    job.jobVarsInfo.track2 = ";12345?";
    const int32_t id = rig->submit(job);
    ASSERT_TRUE(rig->waitForWord(id, Words::AlarmHandling));
    EXPECT_EQ(rig->status(id).errorCode, 7008) << "door open";
    rig->cards().clear(Condition::DoorOpen);
    EXPECT_FINAL(rig->waitForFinal(id), Words::DoneOk, 0);
    EXPECT_EQ(lastCard().tracks[1], ";12345?");
}

TEST_F(ProcessJobTest, ARetryAskedForWhileACancelledJobIsClearedIsRefusedAndPrintsNothingLater) {
    // The clean-up of the cancelled job waits on the alarm too ("&R" is refused while the
    // door is open); the job's outcome is decided by then. The full pause between its
    // queries is the time the retry has to come in.
    rig->engine().setAlarmPollMs(ProcessJob::kAlarmPollMs);
    std::atomic<bool> cleaning{false};
    std::atomic<int> queriesSince{0};
    std::atomic<bool> inCleanupWait{false};
    rig->printer().setFrameObserver([&](const sim::Frame& frame) {
        // The job has a track, so it sends &R for its own encode as well; a cancel id above 0
        // marks the one that belongs to the clean-up.
        if (frame.text == "&R" && rig->engine().getCancelActionID() > 0) cleaning = true;
        // The first query is the one of the "&R" exchange, the second the alarm wait's.
        if (cleaning && frame.kind == sim::Frame::Kind::StatusQuery && ++queriesSince == 2) inCleanupWait = true;
    });
    rig->cards().raise(Condition::DoorOpen);
    JobVariables job = MakeCard(Card("MONO", "F:K", false));
    job.jobVarsInfo.track1 = "%A?";
    const int32_t id = rig->submit(job);
    ASSERT_TRUE(rig->waitForWord(id, Words::AlarmHandling));
    // The cancel needs a thread of its own: it returns after the job has ended, and the retry has
    // to come in before that.
    std::thread cancel([&] {
        Error error;
        rig->model().SetJobCancelFlag(id, error);
    });
    const bool reached = rig->waitFor(id, [&](const JobStatusInfo&) { return inCleanupWait.load(); }, 10000);
    Error error;
    rig->model().SetJobRetryFlag(error);
    // Joined before the next ASSERT: returning with a thread that can still be joined would end
    // the whole program.
    cancel.join();
    rig->printer().setFrameObserver(nullptr);
    ASSERT_TRUE(reached) << "the clean-up never waited on the alarm";
    EXPECT_EQ(error.getId(), 13003) << "the outcome was decided: " << test::Says(error.getId());
    EXPECT_FINAL(rig->status(id), Words::CancelledByUser, 0);
    rig->cards().clear(Condition::DoorOpen);
    const size_t before = rig->cards().ejectedCount();
    EXPECT_FINAL(print(Card("KRO", "F:K", false)), Words::DoneOk, 0);
    EXPECT_EQ(rig->cards().ejectedCount(), before + 1) << "the next job prints once";
}

TEST_F(ProcessJobTest, ARetryAskedForWhileAFailedJobIsClearedIsRefusedAndTheNextFailureIsNotRetried) {
    // The refused track ends the job on the device error; the door opens at the clean-up's
    // "&R" (the second: the encode's own flush is the first), so the clean-up waits on the
    // alarm with the job's outcome decided and no cancel from the client.
    rig->printer().setReply("&B 1 %T1?", CannedReply::nak(40));
    rig->cards().raiseOn("&R", 2, Condition::DoorOpen);
    JobVariables job = MakeCard(Card("MONO", "F:K", false));
    job.jobVarsInfo.track1 = "%T1?";
    const int32_t id = rig->submit(job);
    ASSERT_TRUE(rig->waitForWord(id, Words::AlarmHandling));
    Error error;
    rig->model().SetJobRetryFlag(error);
    EXPECT_EQ(error.getId(), 13003) << "the outcome was decided: " << test::Says(error.getId());
    rig->cards().clear(Condition::DoorOpen);
    // The wait in the clean-up does not replace the outcome: the refusal of the track stays the
    // job's error, not 7008 of the open door.
    EXPECT_FINAL(rig->waitForFinal(id), Words::CancelledByError, 3008);

    // A retry taken then would be spent on the next job that fails.
    rig->printer().clearLog();
    const size_t before = rig->cards().ejectedCount();
    // The refusal is still in place, so this run fails just as the first did; a retry left over
    // would show as a second &B 1 %T1?.
    EXPECT_FINAL(rig->waitForFinal(rig->submit(job)), Words::CancelledByError, 3008);
    rig->printer().clearReply("&B 1 %T1?");
    EXPECT_EQ(CountOf(rig->commandTexts(), "&B 1 %T1?"), 1u) << "the failed job ran once";
    EXPECT_EQ(rig->cards().ejectedCount(), before + 1);
}

TEST_F(ProcessJobTest, ACancelOfEveryJobRightAfterARetryEndsTheJobAndReturns) {
    rig->cards().setFeederCards(0);
    const int32_t id = rig->submit(MakeCard(Card("MONO", "F:K", false)));
    ASSERT_TRUE(rig->waitForWord(id, Words::AlarmHandling));
    Error error;
    // The feeder is still empty, so the job that is run again stops at the load once more, and the
    // cancel meets it in the alarm or on the way there.
    rig->model().SetJobRetryFlag(error);
    ASSERT_TRUE(error.isClear()) << test::Says(error.getId());
    std::atomic<bool> returned{false};
    std::thread cancel([&] {
        Error cancelError;
        rig->model().SetJobCancelFlag(0, cancelError);
        returned = true;
    });
    const bool inTime = rig->waitFor(id, [&](const JobStatusInfo&) { return returned.load(); }, 10000);
    // Lets a cancel that never returns end, so that the test can report it.
    rig->cards().setFeederCards(10);
    cancel.join();
    EXPECT_TRUE(inTime) << "the cancel waited while the retried job waited on the alarm";
    EXPECT_FINAL(rig->waitForFinal(id), Words::CancelledByUser, 0);
    EXPECT_EQ(rig->model().GetJobsActive(), 0);
    EXPECT_FINAL(print(Card("KRO", "F:K", false)), Words::DoneOk, 0);
    // The clean-up's eject may bring out the card loaded once the feeder was filled, blank.
    std::vector<std::string> prints;
    for (const auto& card : rig->cards().ejectedCards())
        for (const auto& step : card.steps)
            if (StartsWith(step, "front:")) prints.push_back(step);
    EXPECT_EQ(prints, (std::vector<std::string>{"front:I 20"})) << "the next job prints, the cancelled one never";
}

TEST_F(ProcessJobTest, AFlipWhoseReplyIsLostEndsTheJobBeforeTheBackIsPrinted) {
    sim::Faults faults;
    // With the reply lost the engine cannot know whether the card was turned; printing on would
    // risk putting the back on the front side.
    faults.dropOnCommand = "MF";
    rig->printer().setFaults(sim::Channel::Data, faults);
    const JobStatusInfo final = print(Card("MONO", "F:K B:K", true));
    rig->printer().clearFaults();
    EXPECT_EQ(final.printingStatus, Words::CancelledByError) << Describe(final);
    EXPECT_TRUE(ProcessJob::isTransportError(final.errorCode)) << "a transport error, got " << Describe(final);
    // MF is missing because the link went before the printer carried it out.
    EXPECT_EQ(lastCard().steps, (std::vector<std::string>{"MI", "front:I 10", "ME"})) << "no back panel on the front";
    EXPECT_FINAL(print(Card("MONO", "F:K", false)), Words::DoneOk, 0) << "the thread goes on to the next job";
}

TEST_F(ProcessJobTest, AFailedJobCommandIsNotWipedByTheHalfPanelOffsets) {
    struct Case {
        const char* name;
        int16_t feederSource;
        int16_t smartCardType;
    };
    const Case cases[] = {{"a card already in the printer", 2, 0}, {"a contactless card", 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.feederSource == 2) {
            // A held card for the internal source to print on.
            JobVariables hold = MakeCard(Card("MONO", "F:K", false));
            hold.jobVarsInfo.destination = 1;
            EXPECT_FINAL(rig->waitForFinal(rig->submit(hold)), Words::DoneOk, 0);
        }
        // The job that left the held card printed a panel too, and its GS would spoil the count
        // below.
        rig->printer().clearLog();
        // Fails the write in the stream, so the printer does not see JOB 0 at all; the engine
        // reports 65027, and a HALF that went well afterwards must not clear that code.
        rig->stream().failWritesOf("JOB 0");
        JobVariables job = MakeCard(Card("HALF", "F:YMCKO", false));
        job.jobVarsInfo.feederSource = c.feederSource;
        job.jobVarsInfo.smartCardType = c.smartCardType;
        job.jobVarsInfo.halfPanelOffsetFront = 12;
        job.jobVarsInfo.halfPanelOffsetBack = 34;
        const int32_t id = rig->submit(job);
        // In the contactless case the job commands come after the station, so the test waits there
        // and releases the card before the failing write is reached.
        if (c.smartCardType != 0) {
            ASSERT_TRUE(rig->waitFor(id, [](const JobStatusInfo& s) { return s.contactlessStatus == Words::AtStation; }));
            rig->model().SetSmartCardDoneFlag();
        }
        EXPECT_FINAL(rig->waitForFinal(id), Words::CancelledByError, 65027);
        rig->stream().failWritesOf({});
        const std::vector<std::string> texts = rig->commandTexts();
        EXPECT_EQ(IndexOf(texts, "HALF 12 34"), std::string::npos);
        EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return StartsWith(t, "GS "); }), 0)
            << "nothing printed";
        EXPECT_EQ(lastCard().steps.back(), "ME");
    }
}

TEST_F(ProcessJobTest, AnActionIdAlreadyQueuedOrActiveIsNotQueuedAgain) {
    Mutex device(MutexNames::Symbolic(rig->model().GetSymbolicName()));
    ASSERT_TRUE(device.lock(1000));
    const int32_t active = rig->submit(MakeCard(Card("MONO", "F:K", false)));
    ASSERT_TRUE(rig->waitFor(active, [&](const JobStatusInfo&) { return rig->model().GetJobsActive() == 1; }));
    const int32_t queued = rig->submit(MakeCard(Card("KRO", "F:K", false)));
    // One job is active and waits for the device, the other is pending, so the loop tries both
    // places in which an id can already be.
    for (int32_t id : {active, queued}) {
        Error error;
        rig->model().AddJobToQueue(id, error);
        EXPECT_EQ(error.getId(), 13002) << "expected 13002 \"Queue error.\", got " << test::Says(error.getId());
    }
    EXPECT_EQ(rig->model().GetJobsPending(), 1);
    device.unlock();
    EXPECT_FINAL(rig->waitForFinal(active), Words::DoneOk, 0);
    EXPECT_FINAL(rig->waitForFinal(queued), Words::DoneOk, 0);
    ASSERT_TRUE(rig->cards().waitForEjectedCards(2, 5000));
    // This wait is expected to run out: a third card would come from an id queued twice.
    EXPECT_FALSE(rig->cards().waitForEjectedCards(3, 500)) << "no blank card ejected";
    // MI, one resin panel, ME; a blank card would have two steps.
    for (const auto& card : rig->cards().ejectedCards()) EXPECT_EQ(card.steps.size(), 3u);
}

TEST_F(ProcessJobTest, AnyOtherEjectComplaintIsIgnoredAndTheCopyCounts) {
    // The printer does answer here, in contrast to the eject that loses the link. The complaint
    // changes neither the final word nor the count.
    rig->printer().setReply("ME", CannedReply::nak(52));
    const JobStatusInfo final = print(Card("MONO", "F:K", false));
    EXPECT_FINAL(final, Words::DoneOk, 0);
    EXPECT_EQ(final.copiesCompleted, 1);
}

}  // namespace
}  // namespace tyxo
