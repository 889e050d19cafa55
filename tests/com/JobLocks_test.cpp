// The locks and open checks of the Job's members on a closed Job, each named mutex held by
// a second process (TyxoTestHelper.exe): the member fails with 65017 once its wait is over
// and leaves nothing held; with the mutex free it goes on to its open check or its body.
// The waits are shortened through the frame's seam, but for one case at the full 30000 ms.
// The closed Job's mutex names are those of every closed Job: the other COM tests wait.
// ctest: RESOURCE_LOCK registration;datafolder
#include <windows.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "TyxoPrinter.h"
#include "com/MethodFrame.h"
#include "core/Mutex.h"
#include "core/MutexNames.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/InProcessServer.h"
#include "tests/support/MutexProbe.h"
#include "tests/support/StatusText.h"

namespace tyxo::test {
namespace {

using Microsoft::WRL::ComPtr;

// The low 16 bits of each HRESULT carry the code: 0xFDF9 is 65017. The upper half, 0x8004, marks a
// failure in the interface-specific facility.
constexpr HRESULT kLockFailed = static_cast<HRESULT>(0x8004FDF9);     // 65017
constexpr HRESULT kDeviceNotOpen = static_cast<HRESULT>(0x8004FDE9);  // 65001
constexpr HRESULT kBadArgument = static_cast<HRESULT>(0x8004FDF0);    // 65008
// Each held mutex costs one such wait. Rows() lists eight members with two mutexes and eleven with
// one, so 27 waits take about 8 seconds here, against 13.5 minutes at 30000 ms each.
constexpr uint32_t kShortWaitMs = 300;

// A closed Job has no symbolic name and no device name.
const std::string kSymbolic = MutexNames::Symbolic("");
const std::string kDevice = MutexNames::Device("");

// The mutex held by the helper process until released.
class HeldElsewhere {
public:
    // The helper gets the mutex name and the names of both events. mStarted becomes true only
    // after the helper has signalled ready, so a test that asserts started() does not call the
    // member before the helper has reported.
    explicit HeldElsewhere(const std::string& name) {
        mStarted = mChild.Start({"hold", name, mReady.name(), mRelease.name()}) && mChild.WaitForEvent(mReady);
    }
    // After an explicit release() this runs the same steps again, so setting the event and waiting
    // for the exit must both stand being repeated. It also lets the helper go when a failed ASSERT
    // leaves the test early.
    ~HeldElsewhere() { release(); }
    bool started() const { return mStarted; }
    void release() {
        // Setting the event alone would return while the helper may still own the mutex. The wait
        // for its exit comes second because the helper stays until it sees the event.
        mRelease.set();
        mChild.WaitForExit();
    }

private:
    // The events are declared before the child and so are destroyed after it, which keeps them in
    // existence for as long as the child object lives.
    NamedEvent mReady;
    NamedEvent mRelease;
    ChildProcess mChild;
    bool mStarted = false;
};

// One member of the Job with what the lock test needs to know of it: which mutexes to hold in
// turn, and the result that proves the call got past them.
struct Row {
    const char* member;
    std::vector<std::string> mutexes;  // in the order they are taken
    HRESULT whenFree;                   // the open check's 65001, or what the body gives
    std::function<HRESULT(IJob*)> call;
};

// The out arguments are static so that the lambdas can use them without a capture, even after
// Rows() has returned. They are shared by the rows and their values are not looked at; only the
// HRESULT counts.
std::vector<Row> Rows() {
    static LONG l;
    static short s;
    static float f;
    static VARIANT v;
    const std::vector<std::string> pair = {kSymbolic, kDevice};
    return {
        {"GetBroadcastConfiguration", pair, S_OK, [](IJob* j) { return j->GetBroadcastConfiguration(&l, &f, &l); }},
        {"GetPrinters", pair, S_OK, [](IJob* j) { return j->GetPrinters(USB, &v); }},
        {"GetEthernetOpenTimeout", pair, S_OK, [](IJob* j) { return j->get_EthernetOpenTimeout(&f); }},
        {"SetEthernetOpenTimeout", pair, S_OK, [](IJob* j) { return j->put_EthernetOpenTimeout(1.0f); }},
        {"GetDriverName", pair, kBadArgument, [](IJob* j) {
             // The null name makes the body itself answer 65008, a result distinct from 65017, so
             // it shows that the call came through both locks. No open device is needed to get
             // that far.
             BSTR out = nullptr;
             return j->GetDriverName(nullptr, &out);
         }},
        {"EjectCard", pair, kDeviceNotOpen, [](IJob* j) { return j->EjectCard(&s); }},
        {"FlipCard", pair, kDeviceNotOpen, [](IJob* j) { return j->FlipCard(&s); }},
        {"Reset", pair, kDeviceNotOpen, [](IJob* j) { return j->Reset(&s); }},
        {"PositionCard", {MutexNames::Job}, kDeviceNotOpen, [](IJob* j) { return j->PositionCard(&l, &s); }},
        {"GetJobStatus", {MutexNames::UpdateJobStatus}, kDeviceNotOpen, [](IJob* j) {
             BSTR a = nullptr, b = nullptr, c = nullptr, d = nullptr;
             return j->GetJobStatus(1, &a, &l, &l, &l, &b, &c, &d, &s);
         }},
        {"BuildGraphicsLayers", {MutexNames::BuildGraphicsLayers}, kDeviceNotOpen,
         [](IJob* j) { return j->BuildGraphicsLayers(Front, Color, BMP, v); }},
        {"ClearGraphicsLayers", {MutexNames::BuildGraphicsLayers}, S_OK, [](IJob* j) { return j->ClearGraphicsLayers(); }},
        {"PrintGraphicsLayers", {MutexNames::Job}, kDeviceNotOpen, [](IJob* j) { return j->PrintGraphicsLayers(1, &l, &s); }},
        {"PrintGraphicsLayersWithMagData", {MutexNames::Job}, kDeviceNotOpen,
         [](IJob* j) { return j->PrintGraphicsLayersWithMagData(1, nullptr, nullptr, nullptr, &l, &s); }},
        {"MagDataOnly", {MutexNames::Job}, kDeviceNotOpen,
         [](IJob* j) { return j->MagDataOnly(1, nullptr, nullptr, nullptr, &l, &s); }},
        {"ReadMagData", {MutexNames::Job}, kDeviceNotOpen, [](IJob* j) {
             BSTR a = nullptr, b = nullptr, c = nullptr;
             return j->ReadMagData(Track1Data, &a, &b, &c, &l, &s);
         }},
        {"SmartCardDataOnly", {MutexNames::Job}, kDeviceNotOpen, [](IJob* j) { return j->SmartCardDataOnly(1, &l, &s); }},
        {"GetJobList", {MutexNames::UpdateJobStatus}, kDeviceNotOpen, [](IJob* j) { return j->GetJobList(&v, &s); }},
        {"GetJobCountInfo", {MutexNames::GetJobCountInfo}, kDeviceNotOpen,
         [](IJob* j) { return j->GetJobCountInfo(&l, &l, &l, &l, &l, &s); }},
    };
}

class JobLocksTest : public ::testing::Test {
protected:
    // S_OK is demanded of CoInitializeEx, so a thread whose COM was already initialised (S_FALSE)
    // fails here. The server must be registered before CoCreateInstance can find the Job's class.
    void SetUp() override {
        ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        mServer = std::make_unique<InProcessServer>();
        ASSERT_TRUE(mServer->registered()) << std::hex << mServer->result();
        ASSERT_EQ(::CoCreateInstance(CLSID_Job, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&mJob)), S_OK);
        com::SetLockTimeoutForTest(kShortWaitMs);
    }
    // A timeout of 0 puts the full wait back, as the seam's value would otherwise reach later
    // tests. The Job is released before the server object goes and before COM is uninitialised,
    // since no interface pointer may be released after that.
    void TearDown() override {
        com::SetLockTimeoutForTest(0);
        mJob.Reset();
        mServer.reset();
        ::CoUninitialize();
    }
    std::unique_ptr<InProcessServer> mServer;
    ComPtr<IJob> mJob;
};

// The Job is never opened, so every row meets the closed Job's mutex names. A member passes when
// it fails with 65017 for each of its mutexes in turn and gives its own result once they are free.
TEST_F(JobLocksTest, EachMutexOfAMemberHeldElsewhereFailsItWithNothingLeftHeld) {
    for (const Row& row : Rows()) {
        // For a pair this makes two rounds. With the symbolic mutex held, the member fails on its
        // first lock; with the device mutex held, it already owns the first and has to give it
        // back on the way out.
        for (const std::string& held : row.mutexes) {
            HeldElsewhere holder(held);
            ASSERT_TRUE(holder.started()) << row.member << " " << held;
            EXPECT_EQ(row.call(mJob.Get()), kLockFailed) << row.member << " with " << held << " held: " << Says(65017);
            // A Windows mutex lets its owning thread in again, so a mutex left behind would not
            // show in another call from this thread. FreeElsewhere is asked instead.
            for (const std::string& other : row.mutexes) {
                if (other != held) {
                    EXPECT_TRUE(FreeElsewhere(other)) << row.member << " left " << other << " held";
                }
            }
            // The helper has to let go first, or the next check would find the helper's own hold
            // and blame the member.
            holder.release();
            EXPECT_TRUE(FreeElsewhere(held)) << row.member << " left " << held << " held";
        }
        // The same call with nothing held must give another result than 65017, which ties the
        // failures above to the held mutex and not to the arguments.
        EXPECT_EQ(row.call(mJob.Get()), row.whenFree) << row.member << " with its mutexes free";
        for (const std::string& name : row.mutexes)
            EXPECT_TRUE(FreeElsewhere(name)) << row.member << " left " << name << " held after its open check";
    }
}

TEST_F(JobLocksTest, MembersWithoutLocksCheckTheOpenDeviceAtOnce) {
    short alarm = 0;
    // The symbolic mutex is the first of the pair, so a member that took the pair would end in
    // 65017 here instead of 65001.
    HeldElsewhere pair(kSymbolic);
    ASSERT_TRUE(pair.started());
    EXPECT_EQ(mJob->JobCancel(1, &alarm), kDeviceNotOpen) << Says(65001);
    EXPECT_EQ(mJob->JobResume(&alarm), kDeviceNotOpen) << Says(65001);
    EXPECT_EQ(mJob->JobReprint(1, &alarm), kDeviceNotOpen) << Says(65001);
    EXPECT_EQ(mJob->JobRetry(&alarm), kDeviceNotOpen) << Says(65001);
    // Close on a Job that was never opened succeeds, even while the mutex is held by the helper.
    EXPECT_EQ(mJob->Close(), S_OK) << "Close takes no lock";
}

TEST_F(JobLocksTest, FullWaitOfThirtySecondsEndsIn65017) {
    // SetUp has shortened the wait to 300 ms; 0 undoes that, so this test takes about half a
    // minute.
    com::SetLockTimeoutForTest(0);
    HeldElsewhere holder(kSymbolic);
    ASSERT_TRUE(holder.started());
    short alarm = 0;
    EXPECT_EQ(mJob->EjectCard(&alarm), kLockFailed) << Says(65017);
    holder.release();
    // The wait ended on the symbolic mutex, the first of the pair, so the device mutex must be
    // free whether or not the member ever got to it.
    EXPECT_TRUE(FreeElsewhere(kDevice));
    EXPECT_TRUE(FreeElsewhere(kSymbolic));
}

}  // namespace
}  // namespace tyxo::test
