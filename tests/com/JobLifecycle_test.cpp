// The Job's life around a printer it holds, through the seam that does what Open will
// (the printer model open on a simulated USB printer, the job thread started, the
// companions wired): the last release with nothing open, the last release after the link
// is lost (so the Job reads as closed), and the symbolic mutex of one Job while a second
// is built and released.
// ctest: RESOURCE_LOCK registration;datafolder
#include <windows.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "TyxoPrinter.h"
#include "com/CDevice.h"
#include "com/CJob.h"
#include "com/CJobControl.h"
#include "com/MethodFrame.h"
#include "comserver/InProcessObject.h"
#include "core/MutexNames.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DataFolder.h"
#include "tests/support/InProcessServer.h"
#include "tests/support/ScriptedInterfaceList.h"
#include "tests/support/SimulatorUSBDevice.h"
#include "tests/support/StatusText.h"
#include "tests/support/ThreadList.h"

namespace tyxo::test {
namespace {

using comserver::InProcessClassObject;
using Microsoft::WRL::ComPtr;

constexpr HRESULT kLockFailed = static_cast<HRESULT>(0x8004FDF9);  // 65017
constexpr DWORD kThreadEndWaitMs = 40000;

// The threads that were started between the two listings and are still running.
std::set<DWORD> StartedSince(const std::set<DWORD>& before) {
    std::set<DWORD> started;
    for (DWORD id : ThreadsOfThisProcess())
        if (!before.count(id)) started.insert(id);
    return started;
}

bool AllEnded(const std::set<DWORD>& ids) {
    for (DWORD id : ids) {
        HANDLE thread = ::OpenThread(SYNCHRONIZE, FALSE, id);
        if (thread == nullptr) continue;  // gone already
        const bool ended = ::WaitForSingleObject(thread, kThreadEndWaitMs) == WAIT_OBJECT_0;
        ::CloseHandle(thread);
        if (!ended) return false;
    }
    return true;
}

class JobLifecycleTest : public DataFolderTest {
protected:
    void SetUp() override {
        DataFolderTest::SetUp();
        ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        mServer = std::make_unique<InProcessServer>();
        ASSERT_TRUE(mServer->registered()) << std::hex << mServer->result();
    }
    void TearDown() override {
        com::SetLockTimeoutForTest(0);
        mServer.reset();
        ::CoUninitialize();
        DataFolderTest::TearDown();
    }

    ComPtr<IJob> createJob() {
        ComPtr<IJob> job;
        EXPECT_EQ(::CoCreateInstance(CLSID_Job, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&job)), S_OK);
        return job;
    }
    // The Job's printer open on the simulated USB printer, as Open leaves it.
    static void openOnUsb(IJob* job, const std::string& serialNumber) {
        com::CJob* object = InProcessClassObject<com::CJob>(job);
        ASSERT_NE(object, nullptr);
        ASSERT_EQ(object->openForTest(true, serialNumber), 0) << "the seam's open failed";
        VARIANT_BOOL open = VARIANT_FALSE;
        ASSERT_EQ(job->get_IsOpen(&open), S_OK);
        ASSERT_EQ(open, VARIANT_TRUE);
    }
    static const com::JobContext& ContextOf(IDevice* device) {
        return InProcessClassObject<com::CDevice>(device)->context();
    }
    static const com::JobContext& ContextOf(IJobControl* control) {
        return InProcessClassObject<com::CJobControl>(control)->context();
    }

    std::unique_ptr<InProcessServer> mServer;
    sim::SimulatedPrinter mSimulated{7};
    SimulatorUSBDevice mUsb{mSimulated};
    ScopedListing mListing{{ScriptedInterfaceList::listed(mUsb.device().asInterface())}};
};

TEST_F(JobLifecycleTest, LastReleaseWithNothingOpenLeavesTheCompanionsUnwiredAndNoThread) {
    // Wine starts threads of its own the first time some of its parts are used, and keeps
    // them: a first Job made and dropped before the listing leaves only the Job's threads.
    createJob().Reset();
    const std::set<DWORD> before = ThreadsOfThisProcess();
    ComPtr<IJob> job = createJob();
    ASSERT_TRUE(job);
    ComPtr<IDevice> device;
    ASSERT_EQ(job->get_Device(&device), S_OK);
    const std::set<DWORD> started = StartedSince(before);
    job.Reset();
    EXPECT_EQ(ContextOf(device.Get()).printer, nullptr);
    EXPECT_TRUE(AllEnded(started)) << "a thread of the Job outlived it";
}

TEST_F(JobLifecycleTest, OpenWiresTheCompanionsWithTheJobsPrinter) {
    ComPtr<IJob> job = createJob();
    ASSERT_TRUE(job);
    openOnUsb(job.Get(), mSimulated.serialNumber());
    ComPtr<IDevice> device;
    ComPtr<IJobControl> control;
    ASSERT_EQ(job->get_Device(&device), S_OK);
    ASSERT_EQ(job->get_JobControl(&control), S_OK);
    com::CJob* object = InProcessClassObject<com::CJob>(job.Get());
    EXPECT_EQ(ContextOf(device.Get()).printer, &object->usbPrinterForTest());
    EXPECT_NE(ContextOf(device.Get()).helpers, nullptr);
    EXPECT_NE(ContextOf(device.Get()).config, nullptr);
    EXPECT_NE(ContextOf(control.Get()).jobVars, nullptr);
    const std::string serial = mSimulated.serialNumber();
    EXPECT_EQ(ContextOf(control.Get()).deviceName, std::wstring(serial.begin(), serial.end()));
}

// The lost link makes isOpen() false, so the release does not close through Close; the job
// thread is stopped and the companions unwired all the same, before any member goes.
TEST_F(JobLifecycleTest, LastReleaseAfterTheLinkIsLostEndsTheJobThreadAndUnwiresTheCompanions) {
    createJob().Reset();
    const std::set<DWORD> before = ThreadsOfThisProcess();
    ComPtr<IJob> job = createJob();
    ASSERT_TRUE(job);
    openOnUsb(job.Get(), mSimulated.serialNumber());
    const std::set<DWORD> started = StartedSince(before);
    ASSERT_FALSE(started.empty()) << "no job thread was started";
    ComPtr<IDevice> device;
    ComPtr<IJobControl> control;
    ASSERT_EQ(job->get_Device(&device), S_OK);
    ASSERT_EQ(job->get_JobControl(&control), S_OK);

    // What the removal of the device does to the open stream.
    InProcessClassObject<com::CJob>(job.Get())->usbStreamForTest().device().close();
    VARIANT_BOOL open = VARIANT_TRUE;
    ASSERT_EQ(job->get_IsOpen(&open), S_OK);
    ASSERT_EQ(open, VARIANT_FALSE);

    job.Reset();
    EXPECT_TRUE(AllEnded(started)) << "the job thread outlived its Job";
    for (const com::JobContext* context : {&ContextOf(device.Get()), &ContextOf(control.Get())}) {
        EXPECT_EQ(context->printer, nullptr);
        EXPECT_EQ(context->helpers, nullptr);
        EXPECT_EQ(context->config, nullptr);
        EXPECT_EQ(context->jobVars, nullptr);
        EXPECT_TRUE(context->deviceName.empty());
    }
    short alarm = 0;
    EXPECT_EQ(device->GetTotalCardCount(nullptr, &alarm), static_cast<HRESULT>(0x8004FDE9)) << Says(65001);
}

TEST_F(JobLifecycleTest, FirstJobKeepsItsSymbolicMutexAfterASecondIsBuiltAndReleased) {
    ComPtr<IJob> first = createJob();
    ASSERT_TRUE(first);
    openOnUsb(first.Get(), mSimulated.serialNumber());
    const std::string symbolic = mUsb.path().substr(4);
    com::CJob* object = InProcessClassObject<com::CJob>(first.Get());
    ASSERT_EQ(object->frameSymbolicName(), symbolic);
    {
        ComPtr<IJob> second = createJob();
        ASSERT_TRUE(second);
    }
    EXPECT_EQ(object->frameSymbolicName(), symbolic);

    // A device member of the first Job still waits for its own printer's mutex.
    com::SetLockTimeoutForTest(300);
    NamedEvent ready, release;
    ChildProcess holder;
    ASSERT_TRUE(holder.Start({"hold", MutexNames::Symbolic(symbolic), ready.name(), release.name()}));
    ASSERT_TRUE(holder.WaitForEvent(ready));
    short alarm = 0;
    EXPECT_EQ(first->EjectCard(&alarm), kLockFailed) << Says(65017);
    release.set();
    holder.WaitForExit();
    EXPECT_EQ(first->EjectCard(&alarm), S_OK) << "open, and its printer's mutex free";
}

}  // namespace
}  // namespace tyxo::test
