// The Job's connection-watching threads, with the Job made from the test's own copy of the
// COM classes: stops of threads that never ran, a Close at once after an Open, the ribbon
// query every 2 s on a network printer, a device mutex held by another process, the removal
// and return of a simulated USB printer with jobs printing and queued, a re-open that fails,
// the job thread's silence while a re-open is under way, the last release of an open Job, and
// removals and returns while the client keeps calling the Job and its Device.
// ctest: RESOURCE_LOCK registration;datafolder
#include <winsock2.h>
#include <windows.h>
#include <dbt.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TyxoPrinter.h"
#include "com/CDevice.h"
#include "com/CJob.h"
#include "com/CJobControl.h"
#include "comserver/InProcessObject.h"
#include "comserver/OwnedTypes.h"
#include "core/Error.h"
#include "core/Mutex.h"
#include "core/MutexNames.h"
#include "core/StringConversion.h"
#include "printer/ProcessJob.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ComSimulatorSuite.h"
#include "tests/support/DataFolder.h"
#include "tests/support/InProcessServer.h"
#include "tests/support/JobRig.h"
#include "tests/support/MutexProbe.h"
#include "tests/support/RecordingEventWriter.h"
#include "tests/support/ScriptedInterfaceList.h"
#include "tests/support/SimulatedJob.h"
#include "tests/support/SimulatorSuite.h"
#include "tests/support/SimulatorUSBDevice.h"
#include "tests/support/StatusText.h"
#include "tests/support/ThreadList.h"

namespace tyxo::test {
namespace {

using Microsoft::WRL::ComPtr;
using comserver::InProcessClassObject;
using comserver::UniqueBstr;
using comserver::UniqueVariant;

// The HRESULT carries the status in its low 16 bits: 65001 is 0xFDE9, so Code(65001) is
// 0x8004FDE9. Masking with 0xFFFF gives the status back, as the checks on transport errors do.
constexpr HRESULT Code(int32_t status) { return static_cast<HRESULT>(0x80040000u + static_cast<uint32_t>(status)); }
constexpr DWORD kForcedExitCode = 1;  // what a stop that had to end a watching thread leaves
constexpr DWORD kThreadEndWaitMs = 15000;

// Handles on the threads started since the listing, so that their ends can be read later.
class StartedThreads {
public:
    // Must be built after the threads have started and before they are stopped, because a thread
    // already gone is not in the listing. An open handle keeps the exit code readable after the
    // thread has ended.
    explicit StartedThreads(const std::set<DWORD>& before) {
        for (DWORD id : ThreadsOfThisProcess()) {
            if (before.count(id)) continue;
            HANDLE thread = ::OpenThread(SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, id);
            // A thread that ends between the listing and this call cannot be opened and is left
            // out, so count() is a lower limit.
            if (thread != nullptr) mThreads.push_back(thread);
        }
    }
    ~StartedThreads() {
        for (HANDLE thread : mThreads) ::CloseHandle(thread);
    }
    size_t count() const { return mThreads.size(); }
    // Every one has ended, none by force.
    ::testing::AssertionResult endedOnTheirOwn() const {
        for (HANDLE thread : mThreads) {
            // The wait comes before the exit code is read, since a running thread has no final
            // code yet. The limit applies to each thread in turn: three threads that hang on could
            // take up to 45 s if each ended just in time.
            if (::WaitForSingleObject(thread, kThreadEndWaitMs) != WAIT_OBJECT_0)
                return ::testing::AssertionFailure() << "thread " << ::GetThreadId(thread) << " still runs";
            DWORD code = 0;
            ::GetExitCodeThread(thread, &code);
            if (code == kForcedExitCode)
                return ::testing::AssertionFailure() << "thread " << ::GetThreadId(thread) << " was ended by force";
        }
        return ::testing::AssertionSuccess();
    }

private:
    std::vector<HANDLE> mThreads;
};

// The times at which the simulator answered the ribbon query ("?XS").
class RibbonQueries {
public:
    // Installs itself as the printer's frame observer and notes the tick of each "?XS". The
    // callback keeps a pointer to this object, so the destructor takes it out again, and the
    // printer has to outlive this object.
    explicit RibbonQueries(sim::SimulatedPrinter& printer) : mPrinter(printer) {
        printer.setFrameObserver([this](const sim::Frame& frame) {
            if (frame.word() != "?XS") return;
            // The observer adds times while the test reads them, so both sides take mLock.
            std::lock_guard<std::mutex> guard(mLock);
            mTimes.push_back(::GetTickCount());
        });
    }
    ~RibbonQueries() { mPrinter.setFrameObserver({}); }
    std::vector<DWORD> since(DWORD start) {
        std::lock_guard<std::mutex> guard(mLock);
        std::vector<DWORD> times;
        // The unsigned difference stays right when the tick count wraps. With start 0xFFFFFF00, a
        // time of 0x100 gives 0x200 and is kept; a time one tick before start gives 0xFFFFFFFF and
        // is dropped.
        for (DWORD t : mTimes)
            if (t - start < 0x80000000u) times.push_back(t);
        return times;
    }
    // Counts its own 50 ms sleeps, so 10000 means up to 200 looks, and looks once more after the
    // last sleep.
    bool waitFor(size_t count, DWORD start, DWORD limitMs) {
        for (DWORD waited = 0; waited < limitMs; waited += 50) {
            if (since(start).size() >= count) return true;
            ::Sleep(50);
        }
        return since(start).size() >= count;
    }

private:
    sim::SimulatedPrinter& mPrinter;
    std::mutex mLock;
    std::vector<DWORD> mTimes;
};

class JobWatchersTest : public ComSimulatorSuite<JobWatchersTest> {
public:
    static constexpr char kAddress[] = "127.0.0.63";

protected:
    void SetUp() override {
        ComSimulatorSuite::SetUp();
        // A fatal failure in the base SetUp only leaves that function, so it has to be asked for
        // here before going on.
        if (HasFatalFailure()) return;
        // The class objects must be registered before createJob, whose CoCreateInstance is to find
        // the test's own copy of the Job.
        mServer = std::make_unique<InProcessServer>();
        ASSERT_TRUE(mServer->registered()) << std::hex << mServer->result();
        mJob = createJob();
    }
    void TearDown() override {
        // The Job goes first, while the server that made it and the simulator it may be connected
        // to still exist.
        mJob.Reset();
        mServer.reset();
        ComSimulatorSuite::TearDown();
    }

    // Returns a null pointer after a recorded failure; an ASSERT could not be used in a function
    // with a return value.
    static ComPtr<IJob> createJob() {
        ComPtr<IJob> job;
        EXPECT_EQ(::CoCreateInstance(CLSID_Job, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&job)), S_OK);
        return job;
    }
    // Gives the C++ object behind the interface, which works because the Job lives in this
    // process. The reference adds no count of its own, so it is good only while the caller holds
    // the Job.
    static com::CJob& ObjectOf(IJob* job) { return *InProcessClassObject<com::CJob>(job); }
    com::CJob& object() { return ObjectOf(mJob.Get()); }

    static HRESULT Open(IJob* job, const std::string& name) {
        short alarm = 0;
        UniqueBstr text(WidenString(name));
        return job->Open(text.get(), &alarm);
    }
    // A failed call also reads as not open.
    static bool IsOpen(IJob* job) {
        VARIANT_BOOL open = VARIANT_FALSE;
        return job->get_IsOpen(&open) == S_OK && open == VARIANT_TRUE;
    }
    // Wine starts threads of its own the first time some of its parts are used, and keeps
    // them: one Open and Close first, so that a listing after it holds only the Job's.
    void warmUp(const std::string& name) {
        ASSERT_EQ(Open(mJob.Get(), name), S_OK);
        ASSERT_EQ(mJob->Close(), S_OK);
    }

    static std::string FinalWordOf(T3Prn& model, int32_t actionID) {
        return WaitForFinalWord(model, actionID, 60000).printingStatus;
    }

    // Declared before mJob so that the Job would be destroyed first even if TearDown had not
    // released it.
    std::unique_ptr<InProcessServer> mServer;
    ComPtr<IJob> mJob;
};

TEST_F(JobWatchersTest, StoppingThreadsThatNeverRanDoesNothing) {
    com::CJob& job = object();
    job.stopPrinterEventThread();
    job.stopBackgroundThread();
    EXPECT_FALSE(job.printerEventThreadRuns());
    EXPECT_FALSE(job.backgroundThreadRuns());
    // The two flags differ after a stop without a thread: the printer-event flag is 0, but the
    // background flag stays at 1. The Open that follows shows that this state does not keep the
    // printer-event thread from starting.
    EXPECT_EQ(job.getStopPrinterEventThreadFlag(), 0);
    EXPECT_EQ(job.getStopBgThreadFlag(), 1);
    ASSERT_EQ(Open(mJob.Get(), Address()), S_OK) << "a later Open starts them";
    EXPECT_TRUE(job.printerEventThreadRuns());
    EXPECT_EQ(mJob->Close(), S_OK);
}

TEST_F(JobWatchersTest, CloseAtOnceAfterOpenEndsBothThreadsWithoutForce) {
    warmUp(Address());
    // Listed after the warm-up and before the Open, so the difference is the set of threads this
    // Open started.
    const std::set<DWORD> before = ThreadsOfThisProcess();
    ASSERT_EQ(Open(mJob.Get(), Address()), S_OK);
    // Taken before Close, as the handles can be had only while the threads are there.
    const StartedThreads started(before);
    ASSERT_EQ(mJob->Close(), S_OK);
    EXPECT_GE(started.count(), 2u) << "the job thread and the printer-event thread";
    EXPECT_TRUE(started.endedOnTheirOwn());
    // Asks the job thread's own record of its last stop, in addition to the exit codes.
    EXPECT_FALSE(object().processJobForTest().lastStopWasForced());
    EXPECT_FALSE(object().printerEventThreadRuns());
    EXPECT_FALSE(object().backgroundThreadRuns());
}

TEST_F(JobWatchersTest, RibbonQueryReachesTheNetworkPrinterEveryTwoSeconds) {
    // The observer is in place before the Open, so the first query is not missed.
    RibbonQueries queries(simulator->printer());
    ASSERT_EQ(Open(mJob.Get(), Address()), S_OK);
    const DWORD start = ::GetTickCount();
    ASSERT_TRUE(queries.waitFor(3, start, 10000)) << "ribbon queries seen: " << queries.since(start).size();
    const std::vector<DWORD> times = queries.since(start);
    // Only early queries fail here: 1500 ms leaves half a second of play below the 2 s period.
    // Late ones are limited by the 10 s in which three must arrive.
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], 1500u) << "query " << i << " came early";
    EXPECT_TRUE(object().backgroundThreadRuns());
    EXPECT_EQ(mJob->Close(), S_OK);
    EXPECT_FALSE(object().backgroundThreadRuns());
}

TEST_F(JobWatchersTest, DeviceMutexHeldElsewhereMakesTheBackgroundThreadSkipItsPasses) {
    RibbonQueries queries(simulator->printer());
    ASSERT_EQ(Open(mJob.Get(), Address()), S_OK);
    // Starting a second back also accepts a query that arrived while Open was still returning.
    ASSERT_TRUE(queries.waitFor(1, ::GetTickCount() - 1000, 10000)) << "the background thread runs";

    // The mutex is held by a child process, which says through `ready` that it has it and keeps it
    // until `release` is set.
    NamedEvent ready, release;
    ChildProcess holder;
    ASSERT_TRUE(holder.Start({"hold", MutexNames::Device(kAddress), ready.name(), release.name()}));
    ASSERT_TRUE(holder.WaitForEvent(ready));
    // A pass under way may end just after the hold began.
    ::Sleep(300);
    // Taken after the pause, so the last query of a pass already under way does not count against
    // the hold.
    const DWORD held = ::GetTickCount();
    // The client's calls go on as the thread tries and gives up.
    for (int i = 0; i < 45; ++i) {
        // 45 turns of 100 ms make 4.5 s, more than two periods of the query, so passes do fall due
        // during the hold. IsOpen has to answer all the while, even with the device mutex taken.
        EXPECT_TRUE(IsOpen(mJob.Get()));
        ::Sleep(100);
    }
    EXPECT_TRUE(queries.since(held).empty()) << "a pass ran without the device mutex";
    release.set();
    // The child has to be gone before the time is taken, so that the mutex is free from `freed`
    // on.
    holder.WaitForExit();
    const DWORD freed = ::GetTickCount();
    EXPECT_TRUE(queries.waitFor(1, freed, 5000)) << "the passes did not come back";
    EXPECT_EQ(mJob->Close(), S_OK);
}

TEST_F(JobWatchersTest, LastReleaseOfAnOpenJobStopsBothThreadsFirst) {
    RibbonQueries queries(simulator->printer());
    warmUp(Address());
    const std::set<DWORD> before = ThreadsOfThisProcess();
    ASSERT_EQ(Open(mJob.Get(), Address()), S_OK);
    // Open's own status query is one of those counted: the background thread's come after
    // it has started.
    for (int i = 0; i < 200 && !object().backgroundThreadRuns(); ++i) ::Sleep(50);
    ASSERT_TRUE(queries.waitFor(1, ::GetTickCount(), 10000)) << "the background thread runs";
    const StartedThreads started(before);
    EXPECT_GE(started.count(), 3u) << "the job thread and the two watching threads";
    ComPtr<IDevice> device;
    ASSERT_EQ(mJob->get_Device(&device), S_OK);
    mJob.Reset();
    EXPECT_TRUE(started.endedOnTheirOwn());
    EXPECT_EQ(InProcessClassObject<com::CDevice>(device.Get())->context().printer, nullptr);
    EXPECT_TRUE(simulator->printer().waitForOpenConnections(sim::Channel::Data, 0, 5000));
}

// ---------------------------------------------------------------- a printer that stops answering

class SilentPrinterTest : public JobWatchersTest {
protected:
    // The Job open on the simulator, its background thread running; the printer then gives
    // no answer to the ribbon query, and the next one is under way (holding the Job's call
    // lock until the read time-out) when this returns.
    void openAndSilenceTheRibbonQuery(uint32_t readTimeoutSeconds) {
        object().ethernetStreamForTest().setReadTimeout(readTimeoutSeconds);
        ASSERT_EQ(Open(mJob.Get(), Address()), S_OK);
        ASSERT_TRUE(mQueries.waitFor(1, ::GetTickCount() - 1000, 10000)) << "the background thread runs";
        simulator->printer().setReply("?XS", sim::CannedReply::silence());
        const DWORD silent = ::GetTickCount();
        ASSERT_TRUE(mQueries.waitFor(1, silent, 10000)) << "no ribbon query went out";
    }

    RibbonQueries mQueries{simulator->printer()};
};

TEST_F(SilentPrinterTest, IsOpenAnswersAtOnceWhileARibbonQueryWaitsForItsAnswer) {
    openAndSilenceTheRibbonQuery(4);
    const DWORD start = ::GetTickCount();
    VARIANT_BOOL open = VARIANT_FALSE;
    EXPECT_EQ(mJob->get_IsOpen(&open), S_OK);
    EXPECT_LT(::GetTickCount() - start, 1000u) << "IsOpen waited behind the ribbon query";
    EXPECT_EQ(open, VARIANT_TRUE);
    simulator->printer().clearReply("?XS");
    EXPECT_EQ(mJob->Close(), S_OK);
    EXPECT_FALSE(IsOpen(mJob.Get())) << "a closed Job, answered under the call lock";
}

// The read time-out is longer than the 10 s that a stop gives a watching thread to end.
TEST_F(SilentPrinterTest, LastReleaseDuringAnUnansweredRibbonQueryReturnsAndLeavesTheDeviceFree) {
    constexpr uint32_t kReadTimeoutSeconds = 12;
    ComPtr<IDevice> device;
    ASSERT_EQ(mJob->get_Device(&device), S_OK);
    openAndSilenceTheRibbonQuery(kReadTimeoutSeconds);
    // Released on a thread of its own, with the Device kept there, so that a release that
    // never returns fails the test instead of hanging it.
    struct Outcome {
        NamedEvent done;
        DWORD releaseMs = 0;
        DWORD deviceMs = 0;
        HRESULT device = S_OK;
    };
    auto outcome = std::make_shared<Outcome>();
    std::thread releaser([outcome, job = mJob.Detach(), device = device.Detach()] {
        const HRESULT com = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        DWORD start = ::GetTickCount();
        job->Release();
        outcome->releaseMs = ::GetTickCount() - start;
        start = ::GetTickCount();
        LONG cards = 0;
        short alarm = 0;
        outcome->device = device->GetTotalCardCount(&cards, &alarm);
        outcome->deviceMs = ::GetTickCount() - start;
        device->Release();
        if (SUCCEEDED(com)) ::CoUninitialize();
        outcome->done.set();
    });
    const DWORD limitMs = kReadTimeoutSeconds * 1000 + 5000;
    if (!outcome->done.wait(limitMs + 10000)) {
        releaser.detach();
        FAIL() << "the last Release had not returned after " << limitMs + 10000 << " ms";
    }
    releaser.join();
    EXPECT_LE(outcome->releaseMs, limitMs) << "the last Release waited past the read time-out";
    EXPECT_EQ(outcome->device, Code(65001)) << Says(65001);
    EXPECT_LT(outcome->deviceMs, 2000u) << "the kept Device waited for the Job's call lock";
    EXPECT_TRUE(simulator->printer().waitForOpenConnections(sim::Channel::Data, 0, 5000));
}

// ---------------------------------------------------------------- a USB printer goes and comes back

class JobReconnectTest : public JobWatchersTest {
protected:
    HWND window() {
        USBPrinterWnd& watcher = object().usbStreamForTest().device();
        for (int i = 0; i < 500 && watcher.getWindowHandle() == nullptr; ++i) ::Sleep(10);
        return watcher.getWindowHandle();
    }
    // What the system sends the USB stream's window when the device goes or comes back.
    void deliver(HWND window, WPARAM event) {
        DeviceBroadcast broadcast = mUsb.device().broadcast();
        ::SendMessageA(window, WM_DEVICECHANGE, event, broadcast.lparam());
    }
    bool waitForOpen(uint32_t limitMs) {
        for (uint32_t waited = 0; waited < limitMs; waited += 100) {
            if (IsOpen(mJob.Get()) && object().frameDeviceName() == mPrinter.serialNumber()) return true;
            ::Sleep(100);
        }
        return false;
    }
    // Queues a job on the printer, which is out of cards, and waits until the job waits in
    // its alarm handling, its status queries alarmPollMs apart.
    int32_t queueWaitingJob(int32_t actionID, uint32_t alarmPollMs) {
        mPrinter.cards().setFeederCards(0);
        object().processJobForTest().setAlarmPollMs(alarmPollMs);
        T3Prn& model = object().usbPrinterForTest();
        QueueOneCopy(model, actionID);
        for (int i = 0; i < 200 && JobStatusOf(model, actionID).printingStatus != "alarm_handling"; ++i) ::Sleep(50);
        EXPECT_EQ(JobStatusOf(model, actionID).printingStatus, "alarm_handling");
        return actionID;
    }
    bool sawReconnected() {
        for (const RecordedEvent& event : mEvents.events())
            if (event.text.find("Device (" + mPrinter.serialNumber() + ") has been reconnected.") != std::string::npos)
                return true;
        return false;
    }

    RecordingEventWriter mEvents;
    // The order matters: mUsb is built on mPrinter and mListing on mUsb's device, and they are
    // destroyed in reverse. That happens after TearDown, when the fixture's Job has already been
    // released.
    sim::SimulatedPrinter mPrinter{7};
    SimulatorUSBDevice mUsb{mPrinter};
    ScopedListing mListing{{ScriptedInterfaceList::listed(mUsb.device().asInterface())}};
};

TEST_F(JobReconnectTest, RemovalAndReturnOpenTheJobAgainAndItsJobsGoOn) {
    mPrinter.cards().setCardTimeMs(1500);
    ASSERT_EQ(Open(mJob.Get(), mPrinter.serialNumber()), S_OK);
    const HWND watcher = window();
    ASSERT_NE(watcher, nullptr) << "the USB stream has no notification window";
    // The job being built, set through the Job's JobControl.
    ComPtr<IJobControl> control;
    ASSERT_EQ(mJob->get_JobControl(&control), S_OK);
    ASSERT_EQ(control->SetYellowIntensity(Front, 7), S_OK);
    T3Prn& model = object().usbPrinterForTest();
    const int32_t printing = QueueOneCopy(model, 1);
    const int32_t queued = QueueOneCopy(model, 2);
    std::string word;
    for (int i = 0; i < 100 && (word = JobStatusOf(model, printing).printingStatus) == "receive_ok"; ++i) ::Sleep(50);
    ASSERT_NE(word, "receive_ok") << "the first job never started";

    deliver(watcher, DBT_DEVICEREMOVECOMPLETE);
    EXPECT_FALSE(IsOpen(mJob.Get()));
    ::Sleep(700);
    deliver(watcher, DBT_DEVICEARRIVAL);
    ASSERT_TRUE(waitForOpen(20000)) << "the Job was not opened again";
    EXPECT_TRUE(sawReconnected()) << "no \"has been reconnected\" event";
    short yellow = 0;
    EXPECT_EQ(control->GetYellowIntensity(Front, &yellow), S_OK);
    EXPECT_EQ(yellow, 7) << "the job being built was lost";

    // The card being printed when the link went is in an unknown state, and its job may end
    // on that; the Job re-opened with its job thread kept, so the job still queued prints.
    const std::string cut = FinalWordOf(model, printing);
    EXPECT_TRUE(JobRig::IsFinal(cut)) << "job " << printing << " ended \"" << cut << "\"";
    const JobStatusInfo kept = WaitForFinalWord(model, queued, 60000);
    EXPECT_EQ(kept.printingStatus, "done_ok") << "job " << queued << ", error " << kept.errorCode;
    const int32_t after = QueueOneCopy(model, 3);
    EXPECT_EQ(FinalWordOf(model, after), "done_ok");
    EXPECT_EQ(mJob->Close(), S_OK);
}

// The one re-open fails (the printer came back but can no longer be had): the Job ends up as
// its own Close leaves it, its jobs ended, the device pair let go, and the client goes on.
TEST_F(JobReconnectTest, AFailedReOpenLeavesTheJobClosedWithItsJobsEnded) {
    ASSERT_EQ(Open(mJob.Get(), mPrinter.serialNumber()), S_OK);
    const HWND watcher = window();
    ASSERT_NE(watcher, nullptr);
    const std::string pair[] = {MutexNames::Symbolic(object().frameSymbolicName()),
                                MutexNames::Device(object().frameDeviceName())};
    T3Prn& model = object().usbPrinterForTest();
    OwnedVariant layer;
    ToByteArray(MonoCard(), layer);
    ASSERT_EQ(mJob->BuildGraphicsLayers(Front, MonoK, BMP, layer.value), S_OK) << LastErrorText();
    // Seldom polled: the removal comes between two of the waiting job's status queries.
    const int32_t waiting = queueWaitingJob(1, 10000);
    const int32_t queued = QueueOneCopy(model, 2);
    ComPtr<IJobControl> control;
    ASSERT_EQ(mJob->get_JobControl(&control), S_OK);
    ASSERT_EQ(control->SetYellowIntensity(Front, 7), S_OK);

    deliver(watcher, DBT_DEVICEREMOVECOMPLETE);
    ::Sleep(700);
    {
        ScopedListing gone({});
        deliver(watcher, DBT_DEVICEARRIVAL);
        for (int32_t id : {waiting, queued}) {
            const JobStatusInfo final = WaitForFinalWord(model, id, 20000);
            EXPECT_EQ(final.printingStatus, "cancelled_by_error") << "job " << id;
            EXPECT_EQ(final.errorCode, 65003) << "job " << id << ": " << Says(final.errorCode);
        }
    }
    ScopedListing back({ScriptedInterfaceList::listed(mUsb.device().asInterface())});
    EXPECT_FALSE(IsOpen(mJob.Get()));
    EXPECT_EQ(object().getOpenFlag(), 0);
    EXPECT_FALSE(object().printerEventThreadRuns());
    EXPECT_FALSE(object().backgroundThreadRuns());
    EXPECT_EQ(object().processJobForTest().getActiveJob(), 0);
    EXPECT_EQ(model.Registry().GetGraphicsObjectCount(), 0u) << "the layer built before the loss is still there";
    for (const std::string& name : pair) EXPECT_TRUE(FreeElsewhere(name)) << name << " is still held";

    mPrinter.cards().setFeederCards(10);
    const ULONGLONG start = ::GetTickCount64();
    EXPECT_EQ(mJob->Close(), S_OK);
    ASSERT_EQ(Open(mJob.Get(), mPrinter.serialNumber()), S_OK);
    EXPECT_LT(::GetTickCount64() - start, 5000u) << "Close and Open did not work at once";
    EXPECT_TRUE(object().printerEventThreadRuns());
    short yellow = -1;
    EXPECT_EQ(control->GetYellowIntensity(Front, &yellow), S_OK);
    EXPECT_EQ(yellow, 0) << "the job being built was kept";
    EXPECT_EQ(FinalWordOf(model, QueueOneCopy(model, 3)), "done_ok");
    EXPECT_EQ(mJob->Close(), S_OK);
}

// While the re-open is under way the job thread, waiting in its alarm handling, sends the
// printer nothing. The printer answers a command at the status query that follows it; at the
// re-open's own status query (after its "?STAT", the last exchange of the Open) the job thread
// is woken with a status query due every 10 ms, and the answer is held back for 400 ms.
TEST_F(JobReconnectTest, TheJobThreadMakesNoExchangeWhileTheReOpenIsUnderWay) {
    ASSERT_EQ(Open(mJob.Get(), mPrinter.serialNumber()), S_OK);
    const HWND watcher = window();
    ASSERT_NE(watcher, nullptr);
    // No status query of its own between the removal and the re-open, which would end it.
    const int32_t waiting = queueWaitingJob(1, 60000);
    com::CJob& job = object();
    PipeServer& pipe = mUsb.device().pipe();
    std::atomic<bool> statusAsked{false};
    std::atomic<int> heldAnswers{0};
    std::atomic<uint32_t> writtenMeanwhile{0};
    mPrinter.setFrameObserver([&](const sim::Frame& frame) {
        if (job.getReconnectingFlag() == 0) return;
        if (frame.word() == "?STAT") statusAsked = true;
        if (frame.text != "E 2" || !statusAsked || heldAnswers++ != 0) return;
        job.processJobForTest().setAlarmPollMs(10);
        ::Sleep(400);
        // The re-open writes nothing until it has this answer: whatever came is another's.
        writtenMeanwhile = pipe.pendingInput();
    });

    deliver(watcher, DBT_DEVICEREMOVECOMPLETE);
    mPrinter.cards().setFeederCards(10);
    ::Sleep(700);
    deliver(watcher, DBT_DEVICEARRIVAL);
    const bool reopened = waitForOpen(20000);
    for (int i = 0; i < 100 && job.getReconnectingFlag() != 0; ++i) ::Sleep(50);
    mPrinter.setFrameObserver({});
    ASSERT_TRUE(reopened) << "the Job was not opened again";
    EXPECT_EQ(heldAnswers.load(), 1) << "the re-open's status query was not seen";
    EXPECT_EQ(writtenMeanwhile.load(), 0u) << "the job thread wrote to the printer during the re-open";
    EXPECT_EQ(FinalWordOf(job.usbPrinterForTest(), waiting), "done_ok");
    EXPECT_EQ(mJob->Close(), S_OK);
}

// Device members of each kind of the Device frame (status and identity reads, a setter with
// its save, a property, the panel, a raw command), called in turn while the printer goes and
// comes back.
struct DeviceCall {
    const char* name;
    std::function<HRESULT(IDevice*, short*)> call;
};

// Each entry keeps its out values in locals of its own, so the test sees only the HRESULT and the
// alarm and can treat all members alike.
std::vector<DeviceCall> DeviceCalls() {
    return {
        {"GetPrinterStatus",
         [](IDevice* d, short* a) {
             UniqueBstr status;
             LONG n[7] = {};
             return d->GetPrinterStatus(status.put(), &n[0], &n[1], &n[2], &n[3], &n[4], &n[5], &n[6], a);
         }},
        {"GetDeviceInfo",
         [](IDevice* d, short* a) {
             UniqueBstr t[7];
             return d->GetDeviceInfo(t[0].put(), t[1].put(), t[2].put(), t[3].put(), t[4].put(), t[5].put(),
                                     t[6].put(), a);
         }},
        {"GetNetworkParams",
         [](IDevice* d, short* a) {
             UniqueBstr t[4];
             VARIANT_BOOL dhcp = VARIANT_FALSE;
             return d->GetNetworkParams(t[0].put(), t[1].put(), t[2].put(), t[3].put(), &dhcp, a);
         }},
        {"GetSensorValues",
         [](IDevice* d, short* a) {
             UniqueVariant values;
             return d->GetSensorValues(values.get(), a);
         }},
        {"SetXOffset", [](IDevice* d, short* a) { return d->SetXOffset(Front, 12, a); }},
        {"GetXOffset",
         [](IDevice* d, short* a) {
             short offset = 0;
             return d->GetXOffset(Front, &offset, a);
         }},
        {"HeadResistance get",
         [](IDevice* d, short*) {
             // This property has no alarm argument, so the caller's alarm stays as it was set
             // before the call.
             LONG resistance = 0;
             return d->get_HeadResistance(&resistance);
         }},
        {"DisplayOCPMessage", [](IDevice* d, short* a) { return d->DisplayOCPMessage(a); }},
        {"SendCommand",
         [](IDevice* d, short* a) {
             UniqueBstr command(std::wstring_view(L"$WIP"));
             UniqueBstr reply;
             return d->SendCommand(command.get(), reply.put(), a);
         }},
    };
}

TEST_F(JobReconnectTest, RemovalsAndReturnsWhileTheClientKeepsCalling) {
    ASSERT_EQ(Open(mJob.Get(), mPrinter.serialNumber()), S_OK);
    const HWND watcher = window();
    ASSERT_NE(watcher, nullptr);
    // Works both ways: the plug thread sets it after its six rounds, which ends the calls, and the
    // test sets it after its loop, which ends the plug early if the calls ran out first.
    std::atomic<bool> done{false};
    std::thread plug([&] {
        // A round takes about 1.9 s, so six last some 11 s. The same window handle serves all of
        // them, across the Closes and Opens of the other thread.
        for (int round = 0; round < 6 && !done; ++round) {
            deliver(watcher, DBT_DEVICEREMOVECOMPLETE);
            ::Sleep(400);
            deliver(watcher, DBT_DEVICEARRIVAL);
            ::Sleep(1500);
        }
        done = true;
    });
    const std::set<HRESULT> allowed = {S_OK, Code(65001), Code(65002), Code(65029)};
    // Fetched once and kept throughout, so the calls also show that a Device outlasts the
    // reopening of its Job.
    ComPtr<IDevice> device;
    ASSERT_EQ(mJob->get_Device(&device), S_OK);
    const std::vector<DeviceCall> members = DeviceCalls();
    int calls = 0;
    // 2000 calls with 20 ms of sleep each last at least 40 s, so normally the plug thread ends the
    // loop and the count is only a stop.
    while (!done && calls < 2000) {
        VARIANT_BOOL open = VARIANT_FALSE;
        EXPECT_EQ(mJob->get_IsOpen(&open), S_OK);
        LONG cards = 0;
        short alarm = 0;
        const HRESULT counted = device->GetTotalCardCount(&cards, &alarm);
        // A removal half way through the exchange is the link's own failure.
        EXPECT_TRUE(allowed.count(counted) || ProcessJob::isTransportError(static_cast<int32_t>(counted & 0xFFFF)))
            << "GetTotalCardCount: 0x" << std::hex << counted;
        // Takes the members in turn: with nine of them, call 9 is back at the first.
        const DeviceCall& member = members[static_cast<size_t>(calls) % members.size()];
        // Cleared again, because GetTotalCardCount has used the same variable and not each member
        // writes it.
        alarm = 0;
        const HRESULT answered = member.call(device.Get(), &alarm);
        EXPECT_TRUE(answered == S_OK || answered == Code(65001) ||
                    ProcessJob::isTransportError(static_cast<int32_t>(answered & 0xFFFF)))
            << member.name << ": 0x" << std::hex << answered;
        // A call may succeed and still report an alarm, but then the code has to be one the Device
        // has a message for. A stray value picked up during a removal would get the default text.
        if (answered == S_OK && alarm != 0) {
            UniqueBstr text;
            EXPECT_EQ(device->GetStatusMessageString(alarm, text.put()), S_OK);
            EXPECT_NE(std::wstring(text.view()), L"No assigned message string.")
                << member.name << " gave alarm " << alarm << ", which is no status code";
        }
        VARIANT list;
        ::VariantInit(&list);
        const HRESULT listed = mJob->GetPrinters(USB, &list);
        ::VariantClear(&list);
        EXPECT_TRUE(allowed.count(listed)) << "GetPrinters: 0x" << std::hex << listed;
        // Close and Open come after calls 4, 9, 14 and so on. Since 5 and 9 share no factor, over
        // 45 calls they follow each of the nine members once.
        if (calls % 5 == 4) {
            const HRESULT closed = mJob->Close();
            EXPECT_TRUE(allowed.count(closed)) << "Close: 0x" << std::hex << closed;
            const HRESULT opened = Open(mJob.Get(), mPrinter.serialNumber());
            // An Open that meets a removal half way finds the device gone: the link's own word.
            EXPECT_TRUE(allowed.count(opened) || ProcessJob::isTransportError(static_cast<int32_t>(opened & 0xFFFF)))
                << "Open: 0x" << std::hex << opened;
        }
        ++calls;
        ::Sleep(20);
    }
    // The plug looks at the flag only between rounds, so the join can take up to a whole round.
    done = true;
    plug.join();
    // With the plug thread joined, no more removals arrive, so Close has to give a plain S_OK
    // here, without the codes allowed in the loop.
    EXPECT_EQ(mJob->Close(), S_OK);
    EXPECT_FALSE(IsOpen(mJob.Get()));
}

// A companion completed as the library completes its classes, but noting each thread other
// than its own apartment's that queries it or changes its reference count, which is not
// interlocked.
template <class T>
class CountedInItsApartment final : public T, public comserver::IInProcessObject {
public:
    static HRESULT Create(IUnknown* outer, REFIID iid, void** out) {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        HRESULT hr = S_OK;
        auto* object = new CountedInItsApartment(hr);
        if (FAILED(hr)) {
            delete object;
            return hr;
        }
        object->mRefCount = 1;
        hr = object->T::FinalConstruct();
        if (SUCCEEDED(hr)) hr = object->QueryInterface(iid, out);
        object->Release();
        return hr;
    }
    static std::set<DWORD> foreignThreads() {
        std::lock_guard<std::mutex> guard(sLock);
        return sForeign;
    }
    static void forget() {
        std::lock_guard<std::mutex> guard(sLock);
        sForeign.clear();
    }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        note();
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (iid == comserver::IID_IInProcessObject) {
            *out = static_cast<comserver::IInProcessObject*>(this);
        } else {
            for (const auto& entry : T::Interfaces::kEntries)
                if (*entry.iid == iid) *out = entry.cast(this);
        }
        if (*out == nullptr) return E_NOINTERFACE;
        ++this->mRefCount;
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override {
        note();
        return ++this->mRefCount;
    }
    STDMETHODIMP_(ULONG) Release() override {
        note();
        const ULONG count = --this->mRefCount;
        if (count == 0) {
            this->mRefCount = 0x40000000;
            this->T::FinalRelease();
            delete this;
        }
        return count;
    }
    void* STDMETHODCALLTYPE classObject(REFCLSID classId) override {
        return classId == T::classId() ? static_cast<T*>(this) : nullptr;
    }

private:
    explicit CountedInItsApartment(HRESULT& hr) : T(hr) {}
    void note() {
        if (::GetCurrentThreadId() == mApartment) return;
        std::lock_guard<std::mutex> guard(sLock);
        sForeign.insert(::GetCurrentThreadId());
    }

    const DWORD mApartment = ::GetCurrentThreadId();
    static inline std::mutex sLock;
    static inline std::set<DWORD> sForeign;
};

using CountedDevice = CountedInItsApartment<com::CDevice>;
using CountedJobControl = CountedInItsApartment<com::CJobControl>;

TEST_F(JobReconnectTest, ReconnectLeavesTheCompanionsCountsToTheClientsApartment) {
    // The fixture's registrations go first: with two for one class id, COM may take either.
    mJob.Reset();
    mServer.reset();
    mServer = std::make_unique<InProcessServer>(std::vector<comserver::ClassEntry>{
        {&CLSID_Device, &CountedDevice::Create, 0}, {&CLSID_JobControl, &CountedJobControl::Create, 0}});
    ASSERT_TRUE(mServer->registered()) << std::hex << mServer->result();
    mJob = createJob();
    ASSERT_TRUE(mJob);
    CountedDevice::forget();
    CountedJobControl::forget();

    ASSERT_EQ(Open(mJob.Get(), mPrinter.serialNumber()), S_OK);
    ASSERT_NE(object().deviceForTest(), nullptr) << "the stand-in Device was not wired";
    ASSERT_NE(object().jobControlForTest(), nullptr) << "the stand-in JobControl was not wired";
    const HWND watcher = window();
    ASSERT_NE(watcher, nullptr);
    deliver(watcher, DBT_DEVICEREMOVECOMPLETE);
    ::Sleep(700);
    deliver(watcher, DBT_DEVICEARRIVAL);
    ASSERT_TRUE(waitForOpen(20000)) << "the Job was not opened again";
    EXPECT_TRUE(sawReconnected());
    EXPECT_TRUE(CountedDevice::foreignThreads().empty()) << "the re-open touched the Device's count";
    EXPECT_TRUE(CountedJobControl::foreignThreads().empty()) << "the re-open touched the JobControl's count";
    EXPECT_EQ(mJob->Close(), S_OK);
}

}  // namespace
}  // namespace tyxo::test
