// The Job's view of its jobs and its hold on them against the simulated printer over TCP:
// the status of each outcome, the list and counters, cancel, retry, reprint and resume, and
// the direct card and printer actions.
// ctest: RESOURCE_LOCK registration;datafolder
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "simulator/engine/CardMechanism.h"
#include "simulator/engine/PrinterState.h"
#include "simulator/engine/SimulatedPrinter.h"
#include "tests/support/SimulatedJob.h"
#include "core/StringConversion.h"
#include "tests/support/StatusText.h"

namespace tyxo::test {
namespace {

using Microsoft::WRL::ComPtr;
using sim::CannedReply;
using sim::Condition;

// Ribbon types written into the simulated printer's state before a Job is opened. The card has to
// suit them: the outcome table submits Color on kRibbonYmcko and MonoK on kRibbonMono.
constexpr uint8_t kRibbonYmcko = 2, kRibbonMono = 0;

class JobStatusTest : public SimulatedJobTest {
protected:
    JobStatusTest() : SimulatedJobTest("127.0.0.81", 81) {}

    // Puts the ribbon type into the printer's present state, then lets `change` edit the same
    // copy, so `change` has the last word on any field. The state is set before openJob, so the
    // Job meets the changed printer from its first exchange.
    bool openWith(uint8_t ribbonType, const std::function<void(sim::PrinterState&)>& change = {}) {
        sim::PrinterState state = printer().state();
        state.ribbonType = ribbonType;
        if (change) change(state);
        printer().setState(state);
        return openJob();
    }
    // A card of one layer submitted; its action id.
    long submit(PrintTypeEnum type = MonoK) {
        // The checks here are EXPECTs because an ASSERT cannot leave a function that returns a
        // value. If the submission fails, the id may still be 0, which is why a caller can test
        // for at least 1.
        EXPECT_EQ(build(Front, type, type == Color ? ColourCard(90, 90, 90) : MonoCard()), S_OK) << LastErrorText();
        long id = 0;
        short alarm = -1;
        EXPECT_EQ(mJob->PrintGraphicsLayers(1, &id, &alarm), S_OK) << LastErrorText();
        return id;
    }
    // Returns the list's texts in array order, or nothing when GetJobList left the VARIANT without
    // an array of strings or VARIANTs.
    std::vector<std::string> jobList() {
        OwnedVariant list;
        short alarm = -1;
        EXPECT_EQ(mJob->GetJobList(&list.value, &alarm), S_OK);
        std::vector<std::string> texts;
        if (list.value.vt != (VT_ARRAY | VT_BSTR) && list.value.vt != (VT_ARRAY | VT_VARIANT)) return texts;
        // Starting from -1 means a failed bound query gives an empty loop. The upper bound is
        // inclusive: two jobs give 1, and elements 0 and 1 are read.
        LONG upper = -1;
        ::SafeArrayGetUBound(list.value.parray, 1, &upper);
        for (LONG i = 0; i <= upper; ++i) {
            OwnedVariant element;
            if (list.value.vt == (VT_ARRAY | VT_BSTR)) {
                // SafeArrayGetElement hands out a copy of the string. With the type set to
                // VT_BSTR, the element's VARIANT describes that copy properly and can be cleared
                // like any other.
                element.value.vt = VT_BSTR;
                ::SafeArrayGetElement(list.value.parray, &i, &element.value.bstrVal);
            } else {
                ::SafeArrayGetElement(list.value.parray, &i, &element.value);
            }
            texts.push_back(NarrowString(BstrText(element.value.bstrVal)));
        }
        return texts;
    }
    // The printer takes a command the SDK sends without waiting for an answer (the reset)
    // a moment later: a bounded wait for it.
    bool sawCommand(const std::string& text, uint32_t waitMs = 5000) {
        const ULONGLONG end = ::GetTickCount64() + waitMs;
        for (;;) {
            // A command counts only if a frame's whole text equals it. The log also holds earlier
            // frames, so a caller that wants to see a new command clears the log first.
            const auto frames = printer().commandFrames();
            if (std::any_of(frames.begin(), frames.end(), [&](const sim::Frame& f) { return f.text == text; }))
                return true;
            // The deadline is tested after the search, so the log is looked at once even with a
            // wait of 0.
            if (::GetTickCount64() >= end) return false;
            ::Sleep(20);
        }
    }
};

// Each way a job ends, and what GetJobStatus then tells: the word, the error code, and the
// alarm code, written for a printer's alarm (below 65001) and left alone for the SDK's codes.
TEST_F(JobStatusTest, EachOutcomeGivesItsWordErrorCodeAndAlarmCode) {
    // One row per outcome: `arrange` prepares the printer after the Open, `during` acts on the
    // submitted job, and the last three fields are what the final status must show.
    const struct {
        const char* name;
        uint8_t ribbon;
        std::function<void()> arrange;
        std::function<void(long)> during;  // while the job runs
        const char* word;
        long errorCode;  // -1: any transport error
        bool alarmWritten;
    } cases[] = {
        {"printed", kRibbonMono, {}, {}, "done_ok", 0, true},
        {"a printer error", kRibbonMono,
         [this] { printer().setReply("MONOSIZ", CannedReply::nak(40)); }, {}, "done_error", 3008, true},
        {"the printer lost at the eject", kRibbonMono,
         [this] {
             // "ME" is the command EjectCard sends, so the connection goes only when the card is
             // about to leave. The job then ends on a transport error and not on a printer alarm.
             sim::Faults faults;
             faults.dropOnCommand = "ME";
             printer().setFaults(sim::Channel::Data, faults);
         },
         {}, "cancelled_by_error", -1, false},
        {"cancelled by the client", kRibbonMono, [this] { printer().cards().raise(Condition::DoorOpen); },
         [this](long id) {
             // The open door parks the job in alarm handling, which gives a stable moment to read
             // 7008 and then cancel. A failed ASSERT leaves only this lambda; the row still goes
             // on to waitForFinal.
             ASSERT_TRUE(waitForWord(id, "alarm_handling"));
             const JobStatusRead waiting = status(id);
             EXPECT_EQ(waiting.errorCode, 7008);
             EXPECT_EQ(waiting.alarmCode, 7008) << "a printer alarm is the call's alarm code too";
             short alarm = -1;
             EXPECT_EQ(mJob->JobCancel(id, &alarm), S_OK) << LastErrorText();
         },
         "cancelled_by_user", 0, true},
        {"the printer lost in a panel", kRibbonYmcko,
         [this] {
             // The loss is tied to a byte count instead of a command, so that it falls inside the
             // card's data. This needs the colour card: a job sending fewer than 300000 bytes
             // would not set it off.
             sim::Faults faults;
             faults.dropAfterReceivedBytes = 300000;
             printer().setFaults(sim::Channel::Data, faults);
         },
         {}, "cancelled_by_error", -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts with a reset simulator and a new Open. The fault is arranged only after
        // that, so it strikes the job and not the opening.
        mSimulator->reset();
        ASSERT_TRUE(openWith(c.ribbon));
        if (c.arrange) c.arrange();
        const long id = submit(c.ribbon == kRibbonYmcko ? Color : MonoK);
        ASSERT_GE(id, 1);
        if (c.during) c.during(id);
        const JobStatusRead final = waitForFinal(id);
        EXPECT_EQ(final.result, S_OK);
        EXPECT_EQ(final.word, c.word);
        // The exact transport code depends on where the link broke, so -1 in the table accepts any
        // code from 65001 up.
        if (c.errorCode >= 0)
            EXPECT_EQ(final.errorCode, c.errorCode) << Says(final.errorCode);
        else
            EXPECT_TRUE(final.errorCode >= 65001) << Says(final.errorCode);
        // The alarm is a short. 3008 fits and compares exactly, while 65001 is beyond 32767 and
        // could not be carried; for such codes the alarm keeps the -1 it had before the call.
        if (c.alarmWritten)
            EXPECT_EQ(final.alarmCode, static_cast<short>(final.errorCode));
        else
            EXPECT_EQ(final.alarmCode, -1) << "an SDK code is not an alarm";
        // Taken back only after the final status is read, since the job needs its fault, reply or
        // open door until then.
        printer().clearFaults();
        printer().clearReplies();
        printer().cards().clear(Condition::DoorOpen);
    }
}

TEST_F(JobStatusTest, CountsAndListOfTheKnownJobs) {
    ASSERT_TRUE(openWith(kRibbonMono));
    // A recognisable value, 42 as VT_I4, shows whether the call writes to the VARIANT when there
    // is nothing to list.
    OwnedVariant untouched;
    untouched.value.vt = VT_I4;
    untouched.value.lVal = 42;
    short alarm = -1;
    EXPECT_EQ(mJob->GetJobList(&untouched.value, &alarm), S_OK);
    EXPECT_EQ(untouched.value.vt, VT_I4) << "no job: the VARIANT stays as passed";
    EXPECT_EQ(untouched.value.lVal, 42);

    const long good = submit();
    ASSERT_EQ(waitForFinal(good).word, "done_ok");
    // Set only once the first job is done, so that the refusal meets the second job alone.
    printer().setReply("MONOSIZ", CannedReply::nak(40));
    const long bad = submit();
    ASSERT_EQ(waitForFinal(bad).word, "done_error");

    // All start at -1, so a 0 found afterwards was written by the call.
    LONG pending = -1, active = -1, complete = -1, errors = -1, total = -1;
    EXPECT_EQ(mJob->GetJobCountInfo(&pending, &active, &complete, &errors, &total, &alarm), S_OK);
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(active, 0);
    EXPECT_EQ(complete, 2) << "a job that ended in error is complete too";
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(total, 2);
    EXPECT_EQ(alarm, 0);
    // The list follows the order of submission, and finished jobs stay in it.
    EXPECT_EQ(jobList(), (std::vector<std::string>{"ActionID: " + std::to_string(good) + ", Status: done_ok",
                                                   "ActionID: " + std::to_string(bad) + ", Status: done_error"}));

    EXPECT_EQ(mJob->GetJobCountInfo(&pending, nullptr, &complete, &errors, &total, &alarm), HrOf(65008));
    EXPECT_NE(LastErrorText().find("Arguments cannot be NULL."), std::string::npos);
}

TEST_F(JobStatusTest, CancelOfOneOfAllAndOfAnUnknownJob) {
    ASSERT_TRUE(openWith(kRibbonMono));
    short alarm = -1;
    EXPECT_EQ(mJob->JobCancel(77, &alarm), HrOf(13003)) << Says(13003);

    // With the door open the first job waits on its alarm and holds the printer, so jobs submitted
    // after it can be cancelled before they print.
    printer().cards().raise(Condition::DoorOpen);
    const long first = submit();
    ASSERT_TRUE(waitForWord(first, "alarm_handling"));
    const long second = submit();
    EXPECT_EQ(mJob->JobCancel(second, &alarm), S_OK) << LastErrorText();
    EXPECT_EQ(waitForFinal(second).word, "cancelled_by_user");
    EXPECT_EQ(status(first).word, "alarm_handling") << "only the one named";

    // Both 0 and -1 stand for all jobs. The pass with 0 also takes in `first`, so the pass with -1
    // submits a job of its own to have something to cancel.
    for (long all : {0L, -1L}) {
        SCOPED_TRACE(all);
        const long queued = submit();
        EXPECT_EQ(mJob->JobCancel(all, &alarm), S_OK) << LastErrorText();
        EXPECT_EQ(waitForFinal(queued).word, "cancelled_by_user");
    }
    EXPECT_EQ(waitForFinal(first).word, "cancelled_by_user");
}

TEST_F(JobStatusTest, RetryNeedsAJobWaitingOnAnAlarm) {
    ASSERT_TRUE(openWith(kRibbonMono));
    short alarm = -1;
    EXPECT_EQ(mJob->JobRetry(&alarm), HrOf(13003)) << "nothing active: " << Says(13003);

    printer().cards().raise(Condition::DoorOpen);
    const long id = submit();
    ASSERT_TRUE(waitForWord(id, "alarm_handling"));
    // The cause is removed before the retry; with the door still open the job would meet the same
    // alarm again.
    printer().cards().clear(Condition::DoorOpen);
    EXPECT_EQ(mJob->JobRetry(&alarm), S_OK) << LastErrorText();
    EXPECT_EQ(alarm, 0);
    EXPECT_EQ(waitForFinal(id).word, "done_ok");
}

TEST_F(JobStatusTest, ReprintQueuesTheLastJobAgain) {
    ASSERT_TRUE(openWith(kRibbonMono));
    short alarm = -1;
    // No job exists yet, and still the answer concerns the argument: `copies` is checked before a
    // job is looked for.
    EXPECT_EQ(mJob->JobReprint(0, &alarm), HrOf(65008));
    EXPECT_NE(LastErrorText().find("Argument 'copies' must be greater than 0."), std::string::npos);
    const long id = submit();
    ASSERT_EQ(waitForFinal(id).word, "done_ok");
    // The first card has to be out before the reprint, so that the later count of 3 is this card
    // plus the two copies.
    ASSERT_TRUE(printer().cards().waitForEjectedCards(1, 10000));
    EXPECT_EQ(mJob->JobReprint(2, &alarm), S_OK) << LastErrorText();
    EXPECT_TRUE(printer().cards().waitForEjectedCards(3, 30000)) << "two more copies of the card";
}

TEST_F(JobStatusTest, ResumeLetsTheJobOnFromTheSmartCardStation) {
    ASSERT_TRUE(openWith(kRibbonMono, [](sim::PrinterState& s) { s.contactEncoder = true; }));
    ComPtr<IJobControl> settings;
    ASSERT_EQ(mJob->get_JobControl(&settings), S_OK);
    // The station is configured on the Job's JobControl first, because SmartCardDataOnly uses the
    // job being built there.
    ASSERT_EQ(settings->SmartCardConfiguration(Front, Contact), S_OK) << LastErrorText();
    long id = 0;
    short alarm = -1;
    ASSERT_EQ(mJob->SmartCardDataOnly(1, &id, &alarm), S_OK) << LastErrorText();
    // The job does not end by itself while the card is at the station, so waitForFinal would not
    // do here. The contact status is polled for up to 30 s instead.
    const ULONGLONG end = ::GetTickCount64() + 30000;
    JobStatusRead read = status(id);
    while (read.contact != "at_station" && ::GetTickCount64() < end) {
        ::Sleep(20);
        read = status(id);
    }
    ASSERT_EQ(read.contact, "at_station") << read.word;
    EXPECT_EQ(printer().cards().cardPlace(), sim::CardPlace::ContactStation);
    EXPECT_EQ(mJob->JobResume(&alarm), S_OK);
    EXPECT_EQ(waitForFinal(id).word, "done_ok");
}

TEST_F(JobStatusTest, EjectFlipAndResetSendTheirCommands) {
    ASSERT_TRUE(openWith(kRibbonMono));
    const struct {
        const char* command;
        std::function<HRESULT(IJob*, short*)> call;
    } cases[] = {
        {"ME", [](IJob* j, short* a) { return j->EjectCard(a); }},
        {"MF", [](IJob* j, short* a) { return j->FlipCard(a); }},
        {"R", [](IJob* j, short* a) { return j->Reset(a); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Without this, a command left in the log from earlier could pass for the one this call
        // sends.
        printer().clearLog();
        short alarm = -1;
        EXPECT_EQ(c.call(mJob.Get(), &alarm), S_OK) << LastErrorText();
        EXPECT_EQ(alarm, 0);
        EXPECT_TRUE(sawCommand(c.command));
        // A null alarm pointer is refused with 65008 by each of the three calls.
        EXPECT_EQ(c.call(mJob.Get(), nullptr), HrOf(65008));
    }
}

TEST_F(JobStatusTest, FlipOnASingleSidedModelFailsWithoutMovingTheCard) {
    ASSERT_TRUE(openWith(kRibbonMono, [](sim::PrinterState& s) { s.model = "Tyxo3-31"; }));
    printer().clearLog();
    short alarm = -1;
    EXPECT_EQ(mJob->FlipCard(&alarm), HrOf(65016)) << Says(65016);
    // Proving that a command is absent takes the whole wait, hence 500 ms in place of the default
    // 5 s.
    EXPECT_FALSE(sawCommand("MF", 500));
}

TEST_F(JobStatusTest, StatusArgumentsAndAJobWithoutAPrinter) {
    ComPtr<IJob> closed;
    // Created directly and not opened: it answers 65001 although action id 1 is well formed.
    ASSERT_EQ(::CoCreateInstance(CLSID_Job, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&closed)), S_OK);
    BSTR a = nullptr, b = nullptr, c = nullptr, d = nullptr;
    LONG e = 0, f = 0, g = 0;
    short alarm = 0;
    EXPECT_EQ(closed->GetJobStatus(1, &a, &e, &f, &g, &b, &c, &d, &alarm), HrOf(65001)) << Says(65001);

    ASSERT_TRUE(openWith(kRibbonMono));
    // 0 is not a valid action id and gives an argument error, while 5 is valid but belongs to no
    // job and gives 13003.
    EXPECT_EQ(mJob->GetJobStatus(0, &a, &e, &f, &g, &b, &c, &d, &alarm), HrOf(65008));
    EXPECT_NE(LastErrorText().find("Invalid 'actionID' value: 0."), std::string::npos) << LastErrorText();
    EXPECT_EQ(mJob->GetJobStatus(5, &a, &e, &f, &g, &b, &c, &d, &alarm), HrOf(13003)) << Says(13003);
    // A real job makes the null pointer the only thing wrong in the next two calls.
    const long id = submit();
    EXPECT_EQ(mJob->GetJobStatus(id, &a, &e, &f, &g, &b, &c, &d, nullptr), HrOf(65008));
    EXPECT_NE(LastErrorText().find("Arguments cannot be NULL."), std::string::npos);
    EXPECT_EQ(mJob->GetJobStatus(id, nullptr, &e, &f, &g, &b, &c, &d, &alarm), HrOf(65008));
    EXPECT_EQ(waitForFinal(id).word, "done_ok");
}

}  // namespace
}  // namespace tyxo::test
