// The Job's connection members: Open and Close, the printer listing, the discovery and
// connection settings, the driver name of a printer, and the library's version.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <stdexcept>

#include "com/CJob.h"
#include "com/OpenName.h"
#include "core/DebugTrace.h"
#include "core/LibraryModule.h"
#include "core/MutexNames.h"
#include "comserver/OwnedTypes.h"
#include "core/StringConversion.h"
#include "core/VariantConversion.h"

namespace tyxo::com {

namespace {

constexpr char kStillActive[] = "Previous connection still active, close connection before proceeding.";
constexpr char kCloseRefused[] =
    "Close not permitted while jobs are active/pending.  Cancel all jobs or wait for completion.";
// The limits quoted from here to kBadSeconds repeat the literals in the InRange calls further
// down, so a changed range has to be changed in both places.
constexpr char kBadRetries[] = "Invalid 'retries' value, valid range is 0 to 20.";
constexpr char kBadTimeout[] = "Invalid 'timeout' value, valid range is 0 to 10.";
constexpr char kBadMaxDevices[] = "Invalid value for 'maxDevices', valid range is 1 to 260.";
constexpr char kBadSeconds[] = "Invalid value for 'seconds', valid range is 0 to 120.";
constexpr char kNoDriverDeviceName[] = "Argument 'deviceName' cannot be Empty or NULL.";
constexpr char kNoProductVersion[] = "Argument 'productVersion' is NULL.";

// The broadcast settings when the configuration file holds none; their ranges are the listing's.
constexpr LONG kDefaultRetries = BroadcastRange::kDefaultRetries;
constexpr float kDefaultBroadcastTimeout = BroadcastRange::kDefaultTimeout;
constexpr LONG kDefaultMaxDevices = BroadcastRange::kDefaultMaxDevices;

// COM lets a null BSTR stand for an empty string, so both give empty text here. The length comes
// from the BSTR itself, which keeps characters that follow an embedded null.
std::wstring TextOf(BSTR text) { return text ? std::wstring(text, ::SysStringLen(text)) : std::wstring(); }

// The UniqueBstr owns the string until release hands it to the COM caller, who then has to free
// it. A failed allocation leaves as _com_error, so no null string is stored as a result.
BSTR NewBstr(const std::wstring& text) {
    comserver::UniqueBstr value(text);
    if (!value.valid()) throw _com_error(E_OUTOFMEMORY);
    return value.release();
}

// A listing probes each printer into records of its own, lent to the listed model while it
// lists: the Job's printer record (identity, sides, the action-id counter's name) and its
// helpers stay with the printer the Job holds, which its job thread and companions go on
// using meanwhile. The model gets the Job's records back on every way out.
class ListingRecords {
public:
    ListingRecords(T3Prn& model, HelpersWiring& jobWiring) : mModel(model), mJobWiring(jobWiring) {}
    ~ListingRecords() { mJobWiring.lend(mModel); }
    ListingRecords(const ListingRecords&) = delete;
    ListingRecords& operator=(const ListingRecords&) = delete;

private:
    T3Prn& mModel;
    HelpersWiring& mJobWiring;
    ConfigurationVariables mConfig;
    Helpers mHelpers;
    // A probe's print-optimization test reads the helpers' record: the one probed into.
    HelpersWiring mWiring{mHelpers, {.config = &mConfig}, {&mModel}};
};

}  // namespace

// ---------------------------------------------------------------- Open and Close

int32_t CJob::openPrinter(T3Prn& printer) {
    // The name is taken from mDeviceName, so Open has to store it there before calling this.
    std::string name = NarrowString(mDeviceName);
    try {
        // A nonzero code is passed back without an exception; Open turns it into error 65004 once
        // it has recorded the active printer.
        return printer.Open(name);
    } catch (const Error& error) {
        DebugTrace("CJob::openPrinter - error: %d", error.getId());
        // Rethrowing skips the assignment of mActivePrinter in Open, so a printer whose opening
        // threw does not become the active one.
        throw;
    }
}

// Going through the public getter means that a configuration file without broadcast values is
// given the defaults on the way, before the stream receives them.
void CJob::handOverBroadcastValues() {
    LONG retries = kDefaultRetries;
    float timeout = kDefaultBroadcastTimeout;
    LONG maxDevices = kDefaultMaxDevices;
    static_cast<IJob*>(this)->GetBroadcastConfiguration(&retries, &timeout, &maxDevices);
    mEthernetStream.setBroadcastValues(static_cast<uint32_t>(retries), timeout, static_cast<uint32_t>(maxDevices));
}

STDMETHODIMP CJob::Open(BSTR deviceName, short* alarmCode) {
    // Held over the clean-up after a failure too, which the frame's report comes before.
    CallLockHold call(mCallLock.get());
    bool failedWithError = false;
    const HRESULT hr = run(Member::Open, [&] {
        RequireOut("Open", alarmCode);
        // The refusal leaves the connection held untouched: it is not this call's to undo.
        if (!mDeviceName.empty()) throw Error("Open", status::DeviceAlreadyOpen, Fatal, kStillActive);
        try {
            mDeviceName.clear();

            const OpenName name = ReadOpenName(mHelpers, TextOf(deviceName));
            mDeviceName = WidenString(name.deviceName);
            if (name.network) {
                mUsbT3Prn.SetSymbolicName(name.symbolicName);
                mEthernetT3Prn.SetBroadcastAddress(name.deviceName);
                handOverBroadcastValues();
            }

            int32_t result = 0;
            {
                // The re-open after a USB printer came back: a job thread of this Job that
                // holds the device pair waits, in its alarm handling, for this very open, and
                // keeps every other user out of the device meanwhile.
                std::optional<DevicePairLock> pair;
                if (getReconnectingFlag() == 0 || !mProcessJob.holdsDeviceMutexes())
                    pair.emplace(frameSymbolicName(), frameDeviceName());
                if (!name.network) {
                    ErrorReporting::setDeviceName(name.reportName, this);
                    result = openPrinter(mUsbT3Prn);
                    mActivePrinter = &mUsbT3Prn;
                } else {
                    // A name without a port opens the configured one, whatever an earlier
                    // Open or a listing left in the stream; the reconnect's re-open names the
                    // address alone and goes back to the port its client's Open chose.
                    if (name.port != 0)
                        mEthernetStream.setTyxoTcpPort(name.port);
                    else if (getReconnectingFlag() == 0)
                        mEthernetStream.setTyxoTcpPort(mDataPort);
                    ErrorReporting::setDeviceName(name.reportName, this);
                    mEthernetT3Prn.SetHttpPort(mHttpPort);
                    result = openPrinter(mEthernetT3Prn);
                    mActivePrinter = &mEthernetT3Prn;
                    if (result == 0) mEthernetStream.setOpenedAddress();
                }
                if (!isOpen()) throw Error("Open", status::DeviceNotOpen, Fatal, nullptr);
                if (result != 0) throw Error("Open", status::DeviceNotResponding, Fatal, nullptr);

                if (initInterfaces() == 0) {
                    ErrorReporting::setDeviceName(name.reportName, this);
                    startPrinterEventThread();
                    wireEngine();
                    Error error;
                    *alarmCode = mHelpers.GetAlarmCode(error, true);
                    mCommandStatus = CommandStatus{};
                    Helpers::CheckForError(error, mCommandStatus);
                    if (mCommandStatus.alarmCode != 0) *alarmCode = static_cast<short>(mCommandStatus.alarmCode & 0xFFFF);
                    if (!mProcessJob.StartJobThread()) DebugTrace("CJob::Open - ProcessJob::StartJobThread failed");
                } else {
                    DebugTrace("CJob::Open - initInterfaces failed");
                }
            }
            setOpenFlag(1);
            ::Sleep(0);
        } catch (const Error&) {
            failedWithError = true;
            throw;
        }
    });
    if (failedWithError) {
        // A failed Open leaves nothing held: what it opened is closed, the name let go.
        try {
            if (isOpen()) static_cast<IJob*>(this)->Close();
        } catch (...) {
            DebugTrace("CJob::Open - Close Exception");
        }
        mDeviceName.clear();
    }
    return hr;
}

STDMETHODIMP CJob::Close() {
    return run(Member::Close, [&]() -> HRESULT {
        // A magnetic read waiting for its job keeps its printer, even once the job ended:
        // a Close that the read's message pump lets in is refused.
        if (waitUnderWay()) throw Error("Close", status::InvalidOperation, Retry, kCloseRefused);
        // The printer-event thread's reconnect closes and opens again with the queued jobs,
        // the job being built, the open state and every thread kept.
        const bool reconnecting = getReconnectingFlag() != 0;
        if (mActivePrinter != nullptr && !reconnecting) {
            if (mActivePrinter->GetJobsPending() > 0 || mActivePrinter->GetJobsActive() >= 1)
                throw Error("Close", status::InvalidOperation, Retry, kCloseRefused);
        }
        if (!reconnecting) {
            setOpenFlag(0);
            ::Sleep(0);
            if (printerEventThreadRuns()) stopPrinterEventThread();
            if (backgroundThreadRuns()) stopBackgroundThread();
        }
        if (mActivePrinter != nullptr) {
            // A run whose final word is out no longer counts as active, but the job thread
            // still closes its connection and lets the device go: the printer is closed
            // after that, not beside it.
            if (!mProcessJob.waitForFinishedRun())
                DebugTrace("CJob::Close - the job thread's run did not end in time");
            mActivePrinter->Close();
            mActivePrinter->SetDeviceConnectedFlag(false);
        }
        try {
            mDeviceName.clear();
            mActivePrinter = nullptr;
            isOpen();  // notes the closed state for IsOpen
            ::Sleep(0);
            mConfigVars.ResetConfigVars();
            if (!reconnecting) {
                // The card being built belongs to the device let go: none of its layers is
                // printed on the next one opened, whichever printer model that is.
                mUsbT3Prn.Registry().CleanUpGraphicsDataStruct();
                mEthernetT3Prn.Registry().CleanUpGraphicsDataStruct();
                mJobVars.Reset();
            }
        } catch (...) {
            DebugTrace("CJob::Close - Exception occurred during cleanup");
        }
        const HRESULT result = clearInterfaces() == 0 ? S_OK : E_FAIL;
        Error error;
        Helpers::CheckForError(error, mCommandStatus);
        if (!reconnecting && !mProcessJob.StopJobThread()) DebugTrace("CJob::Close - ProcessJob::StopJobThread failed");
        return result;
    });
}

// ---------------------------------------------------------------- listing

HRESULT CJob::getPrinters(ConnectionTypeEnum conType, VARIANT* printerList) {
    std::vector<std::wstring> result;
    int32_t usbResult = 0;
    int32_t networkResult = 0;
    Error failure;
    const auto listOn = [&](T3Prn& model, int32_t& modelResult) {
        std::vector<std::string> names;
        try {
            // The model that holds the Job's printer refuses to list (65002), and its job
            // thread may be using its records: they stay lent to it.
            std::optional<ListingRecords> records;
            if (&model != mActivePrinter) records.emplace(model, mWiring);
            modelResult = model.EnumeratePrinters(names, false);
        } catch (const Error& error) {
            failure = error;
        }
        if (failure.isClear() && modelResult == 0)
            for (const std::string& name : names) result.push_back(WidenString(name));
    };
    if (conType == USB || conType == All) listOn(mUsbT3Prn, usbResult);
    if (failure.isClear() && (conType == Ethernet || conType == All)) {
        mEthernetT3Prn.SetHttpPort(mHttpPort);
        listOn(mEthernetT3Prn, networkResult);
    }
    if (failure.isSet()) throw failure;
    HRESULT hr = S_OK;
    if (usbResult == 0 || networkResult == 0) hr = WStringVectorToVariant(result, printerList);
    if (usbResult != 0) hr = static_cast<HRESULT>(usbResult);
    else if (networkResult != 0) hr = static_cast<HRESULT>(networkResult);
    return hr;
}

STDMETHODIMP CJob::GetPrinters(ConnectionTypeEnum conType, VARIANT* printerList) {
    return run(Member::GetPrinters, [&]() -> HRESULT {
        RequireOut("GetPrinters", printerList);
        if (conType != USB) handOverBroadcastValues();
        // A listing that fails has nothing to do with the printer the Job holds: it stays open.
        return getPrinters(conType, printerList);
    });
}

// ---------------------------------------------------------------- settings

STDMETHODIMP CJob::GetBroadcastConfiguration(LONG* retries, float* timeout, LONG* maxDevices) {
    return run(Member::GetBroadcastConfiguration, [&] {
        RequireOut("GetBroadcastConfiguration", retries, timeout, maxDevices);
        *retries = 0;
        *timeout = 0.0f;
        *maxDevices = 0;
        uint32_t fileRetries = 0;
        float fileTimeout = 0.0f;
        uint32_t fileMaxDevices = 0;
        LONG outRetries = 0;
        float outTimeout = 0.0f;
        LONG outMaxDevices = 0;
        if (mHelpers.GetBroadcastValues(fileRetries, fileTimeout, fileMaxDevices)) {
            outRetries = static_cast<LONG>(fileRetries);
            outTimeout = fileTimeout;
            outMaxDevices = static_cast<LONG>(fileMaxDevices);
        } else {
            outRetries = kDefaultRetries;
            outTimeout = kDefaultBroadcastTimeout;
            outMaxDevices = kDefaultMaxDevices;
            static_cast<IJob*>(this)->SetBroadcastConfiguration(outRetries, outTimeout, outMaxDevices);
        }
        // The first value out of range is repaired; those after it are returned as they are
        // (the listing repairs each value it is handed on its own).
        if (!BroadcastRange::retriesInRange(outRetries)) {
            outRetries = kDefaultRetries;
        } else if (!BroadcastRange::timeoutInRange(outTimeout)) {
            outTimeout = kDefaultBroadcastTimeout;
        } else if (!BroadcastRange::maxDevicesInRange(outMaxDevices)) {
            outMaxDevices = kDefaultMaxDevices;
        }
        *retries = outRetries;
        *timeout = outTimeout;
        *maxDevices = outMaxDevices;
    });
}

STDMETHODIMP CJob::SetBroadcastConfiguration(LONG retries, float timeout, LONG maxDevices) {
    return run(Member::SetBroadcastConfiguration, [&] {
        const char* method = "SetBroadcastConfiguration";
        if (!BroadcastRange::retriesInRange(retries)) throw Error(method, status::InvalidArgument, Retry, kBadRetries);
        if (!BroadcastRange::timeoutInRange(timeout)) throw Error(method, status::InvalidArgument, Retry, kBadTimeout);
        if (!BroadcastRange::maxDevicesInRange(maxDevices)) throw Error(method, status::InvalidArgument, Retry, kBadMaxDevices);
        HeldMutex fileAccess(MutexNames::FileAccess);
        if (!mHelpers.WriteBroadcastValues(static_cast<uint32_t>(retries), timeout, static_cast<uint32_t>(maxDevices)))
            DebugTrace("CJob::SetBroadcastConfiguration - writeFile failed");
    });
}

STDMETHODIMP CJob::get_EthernetOpenTimeout(float* seconds) {
    return run(Member::GetEthernetOpenTimeout, [&] {
        RequireOut("GetEthernetOpenTimeout", seconds);
        const float value = mEthernetStream.getOpenTimeout();
        *seconds = ConnectTimeoutRange::contains(value) ? value : ConnectTimeoutRange::kDefault;
    });
}

STDMETHODIMP CJob::put_EthernetOpenTimeout(float seconds) {
    return run(Member::SetEthernetOpenTimeout, [&] {
        if (!ConnectTimeoutRange::contains(seconds))
            throw Error("SetEthernetOpenTimeout", status::InvalidArgument, Retry, kBadSeconds);
        mEthernetStream.setOpenTimeout(seconds);
    });
}

// ---------------------------------------------------------------- driver name

STDMETHODIMP CJob::GetDriverName(BSTR deviceName, BSTR* driverName) {
    bool openedHere = false;
    const HRESULT hr = run(Member::GetDriverName, [&] {
        const std::wstring name = TextOf(deviceName);
        if (name.empty()) throw Error("GetDriverName", status::InvalidArgument, Retry, kNoDriverDeviceName);
        RequireOut("GetDriverName", driverName);
        const std::string narrow = NarrowString(name);
        if (!isOpen()) {
            DebugTrace("CJob::GetDriverName - Opening connection to device: %s", narrow.c_str());
            short alarm = 0;
            // Only an Open of this call's own is undone afterwards: a Job that holds a device
            // whose link is down keeps it.
            openedHere = SUCCEEDED(static_cast<IJob*>(this)->Open(deviceName, &alarm));
        }
        std::string driver = mHelpers.FindDriverName(narrow);
        if (driver.empty()) driver = "Unknown";
        *driverName = NewBstr(WidenString(driver));
    });
    if (openedHere) static_cast<IJob*>(this)->Close();
    return hr;
}

// ---------------------------------------------------------------- version

std::vector<BYTE> CJob::readVersionInfo(const char* method) {
    char path[MAX_PATH + 1] = {};
    const DWORD length = ::GetModuleFileNameA(LibraryModule::get(), path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) throw std::runtime_error("GetModuleFileName");
    DWORD handle = 0;
    const DWORD size = ::GetFileVersionInfoSizeA(path, &handle);
    if (size == 0) throw std::runtime_error("GetFileVersionInfoSize");
    std::vector<BYTE> info;
    try {
        info.resize(size);
    } catch (const std::bad_alloc&) {
        throw Error(method, status::MemoryAllocation, Fatal, nullptr);
    }
    if (!::GetFileVersionInfoA(path, 0, size, info.data())) throw std::runtime_error("GetFileVersionInfo");
    return info;
}

STDMETHODIMP CJob::GetSDKProductVersion(BSTR* productVersion) {
    return run(Member::GetSDKProductVersion, [&] {
        if (productVersion == nullptr) throw Error("GetSDKProductVersion", status::InvalidArgument, Retry, kNoProductVersion);
        std::vector<BYTE> info = readVersionInfo("GetSDKProductVersion");
        struct Translation {
            WORD language;
            WORD codePage;
        };
        Translation* translations = nullptr;
        UINT bytes = 0;
        std::wstring found;
        if (::VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                             &bytes) &&
            translations != nullptr) {
            for (UINT i = 0; i < bytes / sizeof(Translation); ++i) {
                char key[64];
                std::snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\ProductVersion", translations[i].language,
                              translations[i].codePage);
                char* value = nullptr;
                UINT chars = 0;
                if (::VerQueryValueA(info.data(), key, reinterpret_cast<void**>(&value), &chars) && value != nullptr)
                    found = WidenString(std::string(value, strnlen(value, chars)));
            }
        }
        if (found.empty()) found = L"Unknown";
        *productVersion = NewBstr(found);
    });
}

STDMETHODIMP CJob::GetSDKVersion(unsigned char* major, unsigned char* minor, unsigned char* build,
                                 unsigned char* revision) {
    return run(Member::GetSDKVersion, [&] {
        RequireOut("GetSDKVersion", major, minor, build, revision);
        *major = *minor = *build = *revision = 0;
        std::vector<BYTE> info = readVersionInfo("GetSDKVersion");
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT bytes = 0;
        if (!::VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &bytes) || fixed == nullptr)
            throw std::runtime_error("VerQueryValue");
        *major = static_cast<unsigned char>(HIWORD(fixed->dwFileVersionMS));
        *minor = static_cast<unsigned char>(LOWORD(fixed->dwFileVersionMS));
        // The build byte is the two digits from the third of the build field's decimal text
        // ("4117" gives 17); a field of fewer than three digits gives 0.
        const std::string text = std::to_string(HIWORD(fixed->dwFileVersionLS));
        *build = text.size() > 2 ? static_cast<unsigned char>(std::atoi(text.substr(2, 2).c_str())) : 0;
        *revision = static_cast<unsigned char>(LOWORD(fixed->dwFileVersionLS));
    });
}

}  // namespace tyxo::com
