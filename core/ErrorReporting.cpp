// Error reports of the COM boundary: texts, HRESULTs, error information, events
// and log lines. Reporting never throws; a failing output is only traced.
#include "core/ErrorReporting.h"

#include <oleauto.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "core/CaughtError.h"
#include "core/DebugTrace.h"
#include "core/FileIO.h"
#include "core/LibraryModule.h"
#include "core/LogStream.h"
#include "core/SecretFilter.h"
#include "core/StringConversion.h"
#include "resources/StringIds.h"

namespace tyxo {

namespace {

constexpr std::size_t kPrefixChars = 260;
constexpr int kResourceChars = 260;
constexpr int kPublishedResourceChars = 1024;
constexpr uint32_t kLogOptions = LogStream::ToFile | LogStream::Time | LogStream::Date | LogStream::NamePrefix;
constexpr const char* kNoMessage = "No assigned message string.";

// The process-wide reporting state, one copy for every reporter.
std::mutex gStateLock;
std::wstring gDeviceName;
const void* gDeviceNameOwner = nullptr;
std::wstring gLogFolder;
std::atomic<uint16_t> gEventLogSwitch{0};
std::atomic<uint8_t> gLogFileSwitch{0};
std::atomic<uint32_t> gLogSizeLimitKiB{0};

std::wstring logFolder() {
    std::lock_guard<std::mutex> guard(gStateLock);
    return gLogFolder;
}

std::string loadString(uint32_t id, int chars) {
    std::string buffer(static_cast<std::size_t>(chars), '\0');
    const int length = ::LoadStringA(LibraryModule::get(), id, buffer.data(), chars);
    buffer.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return buffer;
}

std::string formatPrefix(const char* format, const char* name, int32_t id) {
    char buffer[kPrefixChars] = "";
    std::snprintf(buffer, sizeof buffer, format, name, static_cast<long>(id));
    return buffer;
}

// A character that the data folder's name check refuses on its own.
bool refusedInFileName(char c) { return !FileIO::IsSafeFileName(std::string(1, c)); }

}  // namespace

ErrorReporting::ErrorReporting(const char* eventSourceName, const CLSID* classId, const IID* interfaceId)
    : mEventGen(eventSourceName), mClassId(classId), mInterfaceId(interfaceId) {
    DebugTrace("ErrorReporting::ErrorReporting - source:%s", eventSourceName ? eventSourceName : "");
}

// The device name stays: every open Job's reports still carry it (its owner clears it).
ErrorReporting::~ErrorReporting() {
    {
        std::lock_guard<std::mutex> guard(gStateLock);
        gLogFolder.clear();
    }
    mMethodName = "";
}

void ErrorReporting::setDeviceName(const std::wstring& name, const void* owner) {
    DebugTrace("ErrorReporting::setDeviceName - length:%u", static_cast<unsigned>(name.size()));
    std::lock_guard<std::mutex> guard(gStateLock);
    gDeviceName = name;
    gDeviceNameOwner = owner;
}

void ErrorReporting::clearDeviceName(const void* owner) {
    std::lock_guard<std::mutex> guard(gStateLock);
    DebugTrace("ErrorReporting::clearDeviceName - %s", owner == gDeviceNameOwner ? "cleared" : "named by another");
    if (owner != gDeviceNameOwner) return;
    gDeviceName.clear();
    gDeviceNameOwner = nullptr;
}

std::wstring ErrorReporting::getDeviceName() {
    std::lock_guard<std::mutex> guard(gStateLock);
    return gDeviceName;
}

std::string ErrorReporting::getLogDeviceName() {
    // Beyond the dots, every character the data folder's name check refuses goes, so
    // that a network address ("fe80::1", "a\b") still names a file of its own here.
    std::string name = NarrowString(getDeviceName());
    for (char& c : name) {
        if (c == '.' || refusedInFileName(c)) c = '_';
    }
    return name;
}

std::string ErrorReporting::encodeLogPath(const std::string& path) {
    std::string encoded = path;
    for (char& c : encoded) {
        if (c == '\\') c = '.';
    }
    return encoded;
}

std::wstring ErrorReporting::getErrorMessageString(int32_t code) {
    DebugTrace("ErrorReporting::getErrorMessageString - code:%d", code);
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
        LibraryModule::get(), MessageIdOf(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) {
        if (buffer) ::LocalFree(buffer);
        return WidenString(kNoMessage);
    }
    std::wstring text(buffer, length);
    ::LocalFree(buffer);
    const std::size_t placeholder = text.find(L"%1 ");
    if (placeholder != std::wstring::npos) text.erase(placeholder, 3);
    return text;
}

void ErrorReporting::setSwitchesForTest(const Switches& switches) {
    gEventLogSwitch.store(switches.eventLog ? 1 : 0);
    gLogFileSwitch.store(switches.logFile ? 1 : 0);
    gLogSizeLimitKiB.store(switches.logSizeLimitKiB);
    std::lock_guard<std::mutex> guard(gStateLock);
    gLogFolder = switches.logFolder;
}

ErrorReporting::Switches ErrorReporting::getSwitches() {
    Switches switches;
    switches.eventLog = gEventLogSwitch.load() != 0;
    switches.logFile = gLogFileSwitch.load() != 0;
    switches.logSizeLimitKiB = gLogSizeLimitKiB.load();
    switches.logFolder = logFolder();
    return switches;
}

std::string ErrorReporting::failedPrefix() const {
    return (mMethodName && *mMethodName) ? std::string(mMethodName) + " Failed!\n" : std::string();
}

void ErrorReporting::recordGenericEvent(const std::string& text) {
    mEventGen.RecordEvent(kGenericCategory, kGenericEventId, text.c_str(), kEventError);
    mEventGen.setEnabled(1);
}

void ErrorReporting::writeLogLine(const std::string& text) {
    if (!gLogFileSwitch.load()) return;
    try {
        const std::string device = getLogDeviceName();
        const std::string folder = NarrowString(logFolder());
        // Without a device or a folder the line has no file of its own to go to.
        if (device.empty() || folder.empty()) return;
        LogStream log(folder + "\\Tyxo-" + device + ".log", "Tyxo", kLogOptions, gLogSizeLimitKiB.load());
        log.log("%s", text.c_str());
    } catch (...) {
        // The log file is a report's last step: its failure reaches no caller.
        CaughtStatusCode("ErrorReporting::writeLogLine");
    }
}

HRESULT ErrorReporting::publish(const std::string& text, HRESULT hr) {
    const HRESULT result = hr == 0 ? DISP_E_EXCEPTION : hr;
    try {
        ICreateErrorInfo* create = nullptr;
        if (FAILED(::CreateErrorInfo(&create)) || create == nullptr) return result;
        create->SetGUID(mInterfaceId ? *mInterfaceId : GUID_NULL);
        if (mClassId) {
            LPOLESTR progId = nullptr;
            if (SUCCEEDED(::ProgIDFromCLSID(*mClassId, &progId)) && progId) {
                create->SetSource(progId);
            }
            if (progId) ::CoTaskMemFree(progId);
        }
        const std::wstring description = WidenString(SecretFilter::scrub(text));
        create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
        IErrorInfo* info = nullptr;
        if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info))) && info) {
            ::SetErrorInfo(0, info);
            info->Release();
        }
        create->Release();
    } catch (...) {
        // Reporting never throws: the HRESULT computed so far is returned all the same.
        CaughtStatusCode("ErrorReporting::publish");
    }
    return result;
}

HRESULT ErrorReporting::reportError(long hr) {
    DebugTrace("ErrorReporting::reportError(long) - 0x%08lx", static_cast<unsigned long>(hr));
    std::string text;
    try {
        text = failedPrefix() + loadString(IDS_WIN32_ERROR, kResourceChars);
        recordGenericEvent(text);
        writeLogLine(text);
    } catch (...) {
        // Reporting never throws: the HRESULT computed so far is returned all the same.
        CaughtStatusCode("ErrorReporting::reportError(long)");
    }
    mMethodName = "";
    return publish(text, static_cast<HRESULT>(hr));
}

HRESULT ErrorReporting::reportError(const Error& error) {
    DebugTrace("ErrorReporting::reportError(Error) - id:%d, type:%d", error.id, static_cast<int>(error.type));
    const HRESULT hr = static_cast<HRESULT>(HResultOf(error.id));
    std::string text;
    try {
        const bool failure = error.type == Fatal || error.type == Retry;
        const bool named = mMethodName && *mMethodName;
        const std::string prefix =
            named ? formatPrefix(failure ? "%s Failed (%ld) - " : "%s Alarm (%ld) - ", mMethodName, error.id)
                  : std::string();
        text = prefix + (error.description.empty() ? NarrowString(getErrorMessageString(error.id))
                                                   : error.description);
        if (gEventLogSwitch.load()) {
            const std::string eventText = "Device: " + NarrowString(getDeviceName()) + "\r\n" + text;
            mEventGen.RecordEvent(0, MessageIdOf(error.id), eventText.c_str(),
                                  (named && !failure) ? kEventWarning : kEventError);
            mEventGen.setEnabled(1);
        }
        writeLogLine(text);
    } catch (...) {
        // Reporting never throws: the HRESULT computed so far is returned all the same.
        CaughtStatusCode("ErrorReporting::reportError(Error)");
    }
    mMethodName = "";
    return publish(text, hr);
}

HRESULT ErrorReporting::reportError(_com_error& error) {
    // The error's own HRESULT is what the method returns.
    const HRESULT hr = error.Error();
    DebugTrace("ErrorReporting::reportError(_com_error) - 0x%08lx", static_cast<unsigned long>(hr));
    const bool named = mMethodName && *mMethodName;
    std::string text;
    try {
        char code[16];
        std::snprintf(code, sizeof code, "%lx", static_cast<unsigned long>(hr));
        text = (named ? std::string(mMethodName) + " Failed - " : std::string()) + BstrText(error.Source()) +
               " 0x" + code + " " + BstrText(error.Description());
    } catch (...) {
        // The report goes on with the text for an error that could not be read.
        text = failedPrefix() + "Invalid _com_error object returned";
    }
    try {
        recordGenericEvent(text);
        writeLogLine(text);
    } catch (...) {
        // Reporting never throws: the HRESULT computed so far is returned all the same.
        CaughtStatusCode("ErrorReporting::reportError(_com_error)");
    }
    mMethodName = "";
    return publish(text, hr);
}

HRESULT ErrorReporting::reportError(int32_t code, StringResourceId resource) {
    DebugTrace("ErrorReporting::reportError(code, resource) - code:%d, resource:%u", code, resource.id);
    std::string text;
    try {
        text = failedPrefix() + loadString(resource.id, kResourceChars);
        recordGenericEvent(text);
        writeLogLine(text);
    } catch (...) {
        // Reporting never throws: the HRESULT computed so far is returned all the same.
        CaughtStatusCode("ErrorReporting::reportError(code, resource)");
    }
    mMethodName = "";
    return publish(text, static_cast<HRESULT>(HResultOf(code)));
}

HRESULT ErrorReporting::reportError(StringResourceId resource) {
    DebugTrace("ErrorReporting::reportError(resource) - resource:%u", resource.id);
    std::string published = "Unknown Error";
    try {
        const std::string text = failedPrefix() + loadString(resource.id, kResourceChars);
        recordGenericEvent(text);
        writeLogLine(text);
        const std::string full = loadString(resource.id, kPublishedResourceChars);
        if (!full.empty()) published = full;
    } catch (...) {
        // Reporting never throws: the HRESULT computed so far is returned all the same.
        CaughtStatusCode("ErrorReporting::reportError(resource)");
    }
    mMethodName = "";
    return publish(published, static_cast<HRESULT>(HResultOf(static_cast<int32_t>(resource.id))));
}

void ErrorReporting::reportAlarm(const Error& error, uint16_t eventType) {
    DebugTrace("ErrorReporting::reportAlarm - id:%d, type:%u", error.id, eventType);
    try {
        const std::string text = error.description.empty()
                                     ? formatPrefix("%s Alarm (%ld) - ", mMethodName ? mMethodName : "", error.id)
                                     : error.description;
        mEventGen.RecordEvent(0, MessageIdOf(error.id), text.c_str(), eventType);
        mEventGen.setEnabled(1);
    } catch (...) {
        // An alarm report has no caller to fail: it writes one event and nothing else.
        CaughtStatusCode("ErrorReporting::reportAlarm");
    }
}

}  // namespace tyxo
