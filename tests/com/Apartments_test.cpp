// A Job of the registered DLL used across apartments through OLE's marshaller (the type
// library registers the four interfaces for it): made in one STA and called from another
// STA and from the MTA, made from an MTA thread (COM puts it in its host STA), the
// library's internal query refused by a proxy, and two apartments of a fresh process
// making their first Job at the same moment.
// ctest: RESOURCE_LOCK registration;datafolder
// ctest: FIXTURES_REQUIRED registered_dll
#include <windows.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "TyxoPrinter.h"
#include "com/CJob.h"
#include "comserver/InProcessObject.h"
#include "core/UniqueHandle.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/StatusText.h"

namespace tyxo::test {
namespace {

using Microsoft::WRL::ComPtr;

constexpr HRESULT kDeviceNotOpen = static_cast<HRESULT>(0x8004FDE9);  // 65001
constexpr DWORD kWaitMs = 60000;

// What a caller in another apartment sees of a Job.
struct Seen {
    HRESULT isOpen = E_UNEXPECTED;
    VARIANT_BOOL open = VARIANT_TRUE;
    HRESULT ejectCard = E_UNEXPECTED;
    HRESULT device = E_UNEXPECTED;
    HRESULT internalQuery = E_UNEXPECTED;
    bool classHandedOut = true;
};

void Use(IJob* job, Seen& seen) {
    seen.isOpen = job->get_IsOpen(&seen.open);
    short alarm = 0;
    seen.ejectCard = job->EjectCard(&alarm);
    ComPtr<IDevice> device;
    seen.device = job->get_Device(&device);
    void* own = nullptr;
    seen.internalQuery = job->QueryInterface(comserver::IID_IInProcessObject, &own);
    if (own) static_cast<IUnknown*>(own)->Release();
    seen.classHandedOut = comserver::InProcessClassObject<com::CJob>(job) != nullptr;
}

void ExpectProxySeen(const Seen& seen, const char* where) {
    EXPECT_EQ(seen.isOpen, S_OK) << where;
    EXPECT_EQ(seen.open, VARIANT_FALSE) << where;
    EXPECT_EQ(seen.ejectCard, kDeviceNotOpen) << where << ": " << Says(65001);
    // Windows' channel carries the error information back to the caller too; Wine 8's does not,
    // so only the HRESULT is checked here.
    EXPECT_EQ(seen.device, S_OK) << where;
    EXPECT_EQ(seen.internalQuery, E_NOINTERFACE) << where << ": a proxy answered the internal query";
    EXPECT_FALSE(seen.classHandedOut) << where;
}

// Runs work on a thread of its own in the apartment kind given.
void OnThread(DWORD apartment, const std::function<void()>& work) {
    std::thread thread([&] {
        if (FAILED(::CoInitializeEx(nullptr, apartment))) {
            ADD_FAILURE() << "CoInitializeEx";
            return;
        }
        work();
        ::CoUninitialize();
    });
    thread.join();
}

// The STA that made the Job serves calls from other apartments while it waits.
void PumpUntil(HANDLE done) {
    for (;;) {
        const DWORD result = ::MsgWaitForMultipleObjects(1, &done, FALSE, kWaitMs, QS_ALLINPUT);
        if (result != WAIT_OBJECT_0 + 1) return;
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
    }
}

TEST(ApartmentsTest, JobOfOneStaServesAnotherStaAndTheMta) {
    UniqueKernelHandle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Seen fromSta, fromMta;
    std::thread owner([&] {
        ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        {
            ComPtr<IJob> job;
            ASSERT_EQ(::CoCreateInstance(CLSID_Job, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&job)), S_OK);
            // One marshalled reference for each of the two callers.
            IStream* toSta = nullptr;
            IStream* toMta = nullptr;
            ASSERT_EQ(::CoMarshalInterThreadInterfaceInStream(IID_IJob, job.Get(), &toSta), S_OK);
            ASSERT_EQ(::CoMarshalInterThreadInterfaceInStream(IID_IJob, job.Get(), &toMta), S_OK);
            std::thread callers([&] {
                for (auto [apartment, stream, seen] : {std::tuple{COINIT_APARTMENTTHREADED, toSta, &fromSta},
                                                       std::tuple{COINIT_MULTITHREADED, toMta, &fromMta}}) {
                    OnThread(apartment, [&, stream = stream, seen = seen] {
                        ComPtr<IJob> proxy;
                        ASSERT_EQ(::CoGetInterfaceAndReleaseStream(stream, IID_PPV_ARGS(&proxy)), S_OK);
                        Use(proxy.Get(), *seen);
                    });
                }
                ::SetEvent(done.get());
            });
            PumpUntil(done.get());
            callers.join();
        }
        ::CoUninitialize();
    });
    owner.join();
    ExpectProxySeen(fromSta, "from another STA");
    ExpectProxySeen(fromMta, "from the MTA");
}

TEST(ApartmentsTest, JobMadeOnAnMtaThreadLivesInTheHostSta) {
    Seen seen;
    OnThread(COINIT_MULTITHREADED, [&] {
        ComPtr<IJob> job;
        ASSERT_EQ(::CoCreateInstance(CLSID_Job, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&job)), S_OK);
        Use(job.Get(), seen);
    });
    ExpectProxySeen(seen, "made from the MTA");
}

// Each run is a process of its own, so that the DLL is loaded by the two threads' calls.
TEST(ApartmentsTest, TwoApartmentsMakingTheirFirstJobAtOnceBothGetIt) {
    constexpr DWORD kRunLimitMs = 30000;  // a run takes a few seconds; a hang never ends
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ChildProcess child;
        ASSERT_TRUE(child.Start({"firstjobs"})) << ChildProcess::HelperPath();
        ASSERT_TRUE(child.WaitForExit(kRunLimitMs)) << "the two first Jobs hang";
        EXPECT_NE(child.ExitCode(), 4u) << "making a Job loaded comctl32.dll or winspool.drv";
        ASSERT_EQ(child.ExitCode(), 0u);
    }
}

}  // namespace
}  // namespace tyxo::test
