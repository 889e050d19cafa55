// The Job object's life: construction with its three companions, FinalConstruct,
// FinalRelease, the wiring of the companions, and the members built so far.
#include "com/CJob.h"

#include "com/CDevice.h"
#include "com/CJobControl.h"
#include "com/Library.h"
#include "comserver/InProcessObject.h"
#include "core/DebugTrace.h"
#include "core/MutexNames.h"
#include "core/StringConversion.h"

namespace tyxo::com {

namespace {

constexpr uint32_t kFileAccessLockMs = 30000;
// As long as a watching thread tries the call lock.
constexpr uint32_t kIsOpenTryLockMs = 10;

// The lock and open-check row of each IJob member, in the order of the interface's slots
// (CJob::Member).
using M = CJob::Member;
constexpr CJob::Row kJobRows[static_cast<size_t>(M::Count)] = {
    {M::GetBroadcastConfiguration, "GetBroadcastConfiguration", Lock::DevicePair, false},
    {M::SetBroadcastConfiguration, "SetBroadcastConfiguration", Lock::None, false},  // FileAccess, after its argument checks
    {M::GetPrinters, "GetPrinters", Lock::DevicePair, false},
    {M::Open, "Open", Lock::None, false},  // the device pair, once the name is classified
    {M::Close, "Close", Lock::None, false},
    {M::GetSDKProductVersion, "GetSDKProductVersion", Lock::None, false},
    {M::GetSDKVersion, "GetSDKVersion", Lock::None, false},
    {M::IsOpen, "IsOpen", Lock::None, false},
    {M::GetEthernetOpenTimeout, "GetEthernetOpenTimeout", Lock::DevicePair, false},
    {M::SetEthernetOpenTimeout, "SetEthernetOpenTimeout", Lock::DevicePair, false},
    {M::GetUtilities, "GetUtilities", Lock::None, false},
    {M::GetDriverName, "GetDriverName", Lock::DevicePair, false},
    {M::GetDevice, "GetDevice", Lock::None, false},
    {M::GetJobControl, "GetJobControl", Lock::None, false},
    {M::EjectCard, "EjectCard", Lock::DevicePair, true},
    {M::FlipCard, "FlipCard", Lock::DevicePair, true},
    {M::PositionCard, "PositionCard", Lock::Job, true},
    {M::JobCancel, "JobCancel", Lock::None, true},
    {M::GetJobStatus, "GetJobStatus", Lock::UpdateJobStatus, false},
    {M::BuildGraphicsLayers, "BuildGraphicsLayers", Lock::BuildGraphicsLayers, true},
    {M::ClearGraphicsLayers, "ClearGraphicsLayers", Lock::BuildGraphicsLayers, false},
    {M::PrintGraphicsLayers, "PrintGraphicsLayers", Lock::Job, true},
    {M::PrintGraphicsLayersWithMagData, "PrintGraphicsLayersWithMagData", Lock::Job, true},
    {M::MagDataOnly, "MagDataOnly", Lock::Job, true},
    {M::ReadMagData, "ReadMagData", Lock::Job, true},
    {M::JobResume, "JobResume", Lock::None, true},
    {M::SmartCardDataOnly, "SmartCardDataOnly", Lock::Job, true},
    {M::JobReprint, "JobReprint", Lock::None, true},
    {M::GetJobList, "GetJobList", Lock::UpdateJobStatus, true},
    {M::JobRetry, "JobRetry", Lock::None, true},
    {M::Reset, "Reset", Lock::DevicePair, true},
    {M::GetJobCountInfo, "GetJobCountInfo", Lock::GetJobCountInfo, true},
};
static_assert(EveryRowInItsSlot(kJobRows), "one row per member, in the order of CJob::Member");

// A companion made by class id in any execution context, unless an earlier one failed.
template <class Interface>
Microsoft::WRL::ComPtr<Interface> CreateCompanion(REFCLSID classId, HRESULT& result) {
    Microsoft::WRL::ComPtr<Interface> companion;
    if (FAILED(result)) return companion;
    const HRESULT hr = ::CoCreateInstance(classId, nullptr, CLSCTX_ALL, __uuidof(Interface),
                                          reinterpret_cast<void**>(companion.GetAddressOf()));
    if (FAILED(hr) && hr != E_NOINTERFACE) result = hr;
    return companion;
}

}  // namespace

const CJob::Row& CJob::rowOf(Member member) { return kJobRows[static_cast<size_t>(member)]; }

CJob::CJob(HRESULT& result)
    : ErrorReporting(kEventSourceName, &CLSID_Job, &IID_IJob),
      mDevicePtr(CreateCompanion<IDevice>(CLSID_Device, result)),
      mJobControlPtr(CreateCompanion<IJobControl>(CLSID_JobControl, result)),
      mUtilitiesPtr(CreateCompanion<IUtilities>(CLSID_Utilities, result)) {
    DebugTrace("CJob::CJob - result:0x%08lx", static_cast<unsigned long>(result));
    // The two printer models of one Job share one symbolic name, and no other Job's.
    mEthernetT3Prn.ShareSymbolicName(mUsbT3Prn);
    // Only our own objects in this apartment are lent the Job's members: a proxy or a
    // foreign object refuses the internal query and stays unwired.
    mDeviceObject = comserver::InProcessClassObject<CDevice>(mDevicePtr.Get());
    mJobControlObject = comserver::InProcessClassObject<CJobControl>(mJobControlPtr.Get());
    // The companions' calls serialise with this Job's own and with its watching threads.
    if (mDeviceObject) mDeviceObject->setCallLock(mCallLock);
    if (mJobControlObject) mJobControlObject->setCallLock(mCallLock);
}

// Members go in the reverse order of their declaration: the companions are released
// before the records they were lent are gone, and they hold none of them by then.
CJob::~CJob() { DebugTrace("CJob::~CJob"); }

HRESULT CJob::FinalConstruct() {
    DebugTrace("CJob::FinalConstruct");
    Mutex fileAccess(MutexNames::FileAccess);
    try {
        fileAccess.lock(kFileAccessLockMs);
        mHelpers.GetStartupParams();
        mHelpers.GetIoTimeouts();
        mHelpers.LoadTyxo3Resources(false);
    } catch (...) {
        // The Job runs with the default settings: creation does not fail for the file.
        DebugTrace("CJob::FinalConstruct - Unexpected error occurred");
    }
    try {
        wsaStartup();
    } catch (...) {
        DebugTrace("CJob::FinalConstruct - wsaStartup Exception: %lu, %d", ::GetLastError(), ::WSAGetLastError());
    }
    // The configured data port (the stream's, from the start-up values) is the one a network
    // name without a port opens.
    if (const uint16_t configured = mEthernetStream.getCurrentTcpPort(); configured != 0) mDataPort = configured;
    // A release without ownership has no effect, so this holds after a failed lock too.
    fileAccess.unlock();
    return S_OK;
}

void CJob::FinalRelease() {
    DebugTrace("CJob::FinalRelease");
    // A watching thread may hold the call lock through a query that the printer no longer
    // answers. Both are asked to stop first, then the lock is waited for: a thread lets it
    // go once its step is over, which the I/O time-outs bound, and then sees its flag. One
    // ended by force while it held the lock would leave it held for good, for the Close
    // below and for a Device or JobControl that outlives this Job.
    setStopPrinterEventThreadFlag(1);
    setStopBgThreadFlag(1);
    CallLockHold call(mCallLock.get());
    try {
        stopPrinterEventThread();
        stopBackgroundThread();
    } catch (...) {
        DebugTrace("CJob::FinalRelease - stopping the watching threads failed");
    }
    try {
        if (isOpen()) {
            DebugTrace("CJob::FinalRelease - Printer still open, CJob::Close not called so do it now");
            static_cast<IJob*>(this)->Close();
        }
    } catch (...) {
        DebugTrace("CJob::FinalRelease - Close Exception");
    }
    // Whatever isOpen() said and Close did (a lost link reads as closed; Close refuses
    // while jobs are pending), no thread may run on into the members and no companion
    // may keep a pointer into them.
    try {
        if (!mProcessJob.StopJobThread()) DebugTrace("CJob::FinalRelease - ProcessJob::StopJobThread failed");
    } catch (...) {
        DebugTrace("CJob::FinalRelease - ProcessJob::StopJobThread exception");
    }
    try {
        clearInterfaces();
    } catch (...) {
        DebugTrace("CJob::FinalRelease - clearInterfaces exception");
    }
    mutex.reset();
    symMutex.reset();
    if (::WSACleanup() != 0) DebugTrace("CJob::FinalRelease - WSACleanup error: %d", ::WSAGetLastError());
}

void CJob::wsaStartup() {
    const int result = ::WSAStartup(MAKEWORD(2, 2), &mWsaData);
    DebugTrace("CJob::wsaStartup - result:%d", result);
}

bool CJob::isOpen() {
    bool open = false;
    try {
        open = mActivePrinter != nullptr && mActivePrinter->IsOpen();
    } catch (...) {
        open = false;
    }
    mKeptOpen.store(open);
    return open;
}

std::string CJob::frameDeviceName() const { return NarrowString(mDeviceName); }

int32_t CJob::initInterfaces() {
    DebugTrace("CJob::initInterfaces");
    mDevice = mDeviceObject;
    if (mDevice != nullptr) {
        ErrorReporting::setDeviceName(mDeviceName, this);
        mDevice->attach(JobContext{&mConfigVars, nullptr, mActivePrinter, &mHelpers, mDeviceName});
    } else {
        DebugTrace("CJob::initInterfaces - Exception occurred");
    }
    mJobControl = mJobControlObject;
    if (mJobControl != nullptr) {
        mJobControl->attach(JobContext{&mConfigVars, &mJobVars, mActivePrinter, &mHelpers, mDeviceName});
    } else {
        DebugTrace("CJob::initInterfaces - Exception occurred");
    }
    return 0;
}

int32_t CJob::clearInterfaces() {
    DebugTrace("CJob::clearInterfaces");
    if (mDevice != nullptr) {
        // Only the Job that named the device clears it: another open Job keeps its name.
        ErrorReporting::clearDeviceName(this);
        mDevice->detach();
        mDevice = nullptr;
    }
    if (mJobControl != nullptr) {
        mJobControl->detach();
        mJobControl = nullptr;
    }
    return 0;
}

void CJob::wireEngine() {
    mWiring.use(*mActivePrinter);
    mRaster.setPrinter(mActivePrinter);
    mXmlBuilder.setConfigVars(&mConfigVars);
    mProcessJob.setPrinter(mActivePrinter);
    mProcessJob.setDeviceName(mDeviceName);
    mProcessJob.setConfigVars(&mConfigVars);
    mActivePrinter->SetXMLBuilder(&mXmlBuilder);
    mActivePrinter->SetHttpPort(80);
    mActivePrinter->SetProcessJob(&mProcessJob);
}

int32_t CJob::openForTest(bool usb, const std::string& name) {
    T3Prn& printer = usb ? mUsbT3Prn : mEthernetT3Prn;
    if (!usb) printer.SetHttpPort(mHttpPort);
    mDeviceName = WidenString(name);
    std::string openName = name;
    int32_t result = 0;
    try {
        result = printer.Open(openName);
    } catch (const Error& error) {
        result = error.getId();
    }
    if (result != 0 || !printer.IsOpen()) {
        mDeviceName.clear();
        return result != 0 ? result : status::DeviceNotOpen;
    }
    mActivePrinter = &printer;
    initInterfaces();
    wireEngine();
    if (!mProcessJob.StartJobThread()) DebugTrace("CJob::openForTest - ProcessJob::StartJobThread failed");
    setOpenFlag(1);
    return 0;
}

// ---------------------------------------------------------------- members built so far

STDMETHODIMP CJob::get_IsOpen(VARIANT_BOOL* pVal) {
    // A ribbon query, a reconnect or another thread's call may hold the call lock for as
    // long as the printer takes to answer: IsOpen waits no longer than a watching thread
    // does, and answers then from the state noted under the lock, without the printer.
    CallLockHold call(mCallLock.get(), kIsOpenTryLockMs);
    if (!call.held() && pVal != nullptr) {
        *pVal = mKeptOpen.load() ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    return run(Member::IsOpen, [&] {
        RequireOut("IsOpen", pVal);
        *pVal = VARIANT_FALSE;
        try {
            if (mActivePrinter != nullptr) *pVal = mActivePrinter->IsOpen() ? VARIANT_TRUE : VARIANT_FALSE;
        } catch (const Error&) {
            throw;
        } catch (_com_error&) {
            throw;
        } catch (long) {
            throw;
        } catch (...) {
            // Any other failure of the check reads as closed, and is not reported.
            *pVal = VARIANT_FALSE;
        }
        mKeptOpen.store(*pVal == VARIANT_TRUE);
    });
}

namespace {

// The companion getters: the same object on every call, with a reference for the caller.
template <class Interface>
HRESULT HandOut(const Microsoft::WRL::ComPtr<Interface>& companion, Interface** out) {
    if (out == nullptr) return E_FAIL;
    if (!companion) throw _com_error(E_POINTER);
    *out = companion.Get();
    (*out)->AddRef();
    return S_OK;
}

}  // namespace

STDMETHODIMP CJob::get_Utilities(IUtilities** pVal) {
    return run(Member::GetUtilities, [&] { return HandOut(mUtilitiesPtr, pVal); });
}

STDMETHODIMP CJob::get_Device(IDevice** pVal) {
    return run(Member::GetDevice, [&] { return HandOut(mDevicePtr, pVal); });
}

STDMETHODIMP CJob::get_JobControl(IJobControl** pVal) {
    return run(Member::GetJobControl, [&] { return HandOut(mJobControlPtr, pVal); });
}

// ---------------------------------------------------------------- members still to come


}  // namespace tyxo::com
