// Turns a failure at the COM boundary into the method's HRESULT, its report text,
// the thread's COM error information and, for some kinds, an event or log line.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "core/ComError.h"
#include "core/Error.h"
#include "core/LocalEventGen.h"

namespace tyxo {

// A string-resource id, a type of its own so that it never passes for an HRESULT.
struct StringResourceId {
    uint32_t id;
};

class ErrorReporting {
public:
    ErrorReporting(const char* eventSourceName, const CLSID* classId, const IID* interfaceId);
    virtual ~ErrorReporting();
    ErrorReporting(const ErrorReporting&) = delete;
    ErrorReporting& operator=(const ErrorReporting&) = delete;

    // Each returns the HRESULT for the method to return.
    virtual HRESULT reportError(long hr);
    virtual HRESULT reportError(const Error& error);
    virtual HRESULT reportError(_com_error& error);
    virtual HRESULT reportError(int32_t code, StringResourceId resource);
    virtual HRESULT reportError(StringResourceId resource);

    // One event for an Error outside a COM call; nothing reaches the client.
    void reportAlarm(const Error& error, uint16_t eventType);

    const char* getMethodName() const { return mMethodName; }
    void setMethodName(const char* name) { mMethodName = name ? name : ""; }

    // The device name that reports carry is one per process and read and written from
    // several threads; it is kept under a lock and handed out as copies. The owner (the
    // Job that opened the printer) names itself, so that only it clears the name again:
    // releasing any other reporter, or another Job, leaves it.
    static void setDeviceName(const std::wstring& name, const void* owner = nullptr);
    // Empties the device name when `owner` set it last; otherwise nothing changes.
    static void clearDeviceName(const void* owner);
    static std::wstring getDeviceName();
    // The device name as it goes into the log file's name.
    static std::string getLogDeviceName();
    // A path in the form it takes inside the log mutex's name.
    static std::string encodeLogPath(const std::string& path);
    // The message-table text of a status code with its leading "%1 " removed, or
    // "No assigned message string.". Needs no reporter, so it builds none.
    static std::wstring getErrorMessageString(int32_t code);

    // The process-wide switches. Nothing in the library turns them on; tests do.
    struct Switches {
        bool eventLog = false;
        bool logFile = false;
        uint32_t logSizeLimitKiB = 0;
        std::wstring logFolder;
    };
    static void setSwitchesForTest(const Switches& switches);
    static Switches getSwitches();

    static constexpr uint16_t kEventError = 1;
    static constexpr uint16_t kEventWarning = 2;
    static constexpr uint16_t kGenericCategory = 256;
    static constexpr uint32_t kGenericEventId = 0xC0000101u;

protected:
    // The running method's name; a ScopeString of each COM method points at it.
    const char* mMethodName = "";

private:
    void recordGenericEvent(const std::string& text);
    void writeLogLine(const std::string& text);
    HRESULT publish(const std::string& text, HRESULT hr);
    std::string failedPrefix() const;

    LocalEventGen mEventGen;
    const CLSID* mClassId;
    const IID* mInterfaceId;
};

}  // namespace tyxo
