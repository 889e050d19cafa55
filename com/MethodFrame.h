// The frame every COM method of the library runs in, written once: the report name for
// the call, the method's named mutexes, the open check, the body, and the four catch
// clauses that hand a failure to the object's ErrorReporting base.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "com/CallLock.h"
#include "core/ComError.h"
#include "core/Error.h"
#include "core/ErrorReporting.h"
#include "core/Mutex.h"
#include "core/ScopeString.h"
#include "core/StatusCodes.h"
#include "printer/Helpers.h"

namespace tyxo::com {

// The locks a method takes: the device pair, or one fixed job mutex.
enum class Lock : uint8_t {
    None,
    DevicePair,
    FileAccess,
    Job,
    BuildGraphicsLayers,
    UpdateJobStatus,
    GetJobCountInfo,
    JobControl,
};

// What the frame takes from a member's row: its report name, its locks and its open check.
struct FrameRow {
    const char* reportName;
    Lock lock;
    bool openCheck;
};

inline constexpr char kNullArguments[] = "Arguments cannot be NULL.";

// True when every row of a member table sits in its member's slot: a missing row leaves a
// default row in the last slot, a doubled one moves rows out of theirs. Each table holds
// it in a static_assert, so that either fails the build.
template <class Row, size_t Count>
constexpr bool EveryRowInItsSlot(const Row (&rows)[Count]) {
    for (size_t slot = 0; slot < Count; ++slot)
        if (static_cast<size_t>(rows[slot].member) != slot || rows[slot].reportName == nullptr) return false;
    return true;
}

// How long each lock of a method is waited for: 30000 ms.
uint32_t LockTimeoutMs();
// Test seam: a shorter wait for the lock tests; 0 restores 30000 ms.
void SetLockTimeoutForTest(uint32_t milliseconds);

// A named mutex held from construction (or Error 65017 when not had in time) to destruction.
class HeldMutex {
public:
    explicit HeldMutex(const std::string& name);
    ~HeldMutex();
    HeldMutex(const HeldMutex&) = delete;
    HeldMutex& operator=(const HeldMutex&) = delete;

private:
    Mutex mMutex;
};

// The device pair: the symbolic-name mutex, then the device-name mutex; released in the
// reverse order.
class DevicePairLock {
public:
    DevicePairLock(const std::string& symbolicName, const std::string& narrowDeviceName);

private:
    HeldMutex mSymbolic;
    HeldMutex mDevice;
};

// The mutex name of a fixed job lock.
const char* FixedMutexName(Lock lock);

// NULL [out] pointers fail the method with 65008 "Arguments cannot be NULL.".
template <class... Pointers>
void RequireOut(const char* method, Pointers*... pointers) {
    if (((pointers == nullptr) || ...)) throw Error(method, status::InvalidArgument, Retry, kNullArguments);
}

// What the frame needs of an object: its ErrorReporting base (reportError), the slot of its
// method name, its source-file text for the catch-all clause, its call lock (frameCallLock(),
// null for an object without a Job), and for the device pair and the open check
// frameSymbolicName(), frameDeviceName() (narrowed) and frameIsOpen().
template <class Object, class Body>
HRESULT RunFrame(Object& object, const char** methodNameSlot, const FrameRow& row, Body&& body) {
    // First and last: the Job's own threads see no call half done, nor its method name.
    CallLockHold call(object.frameCallLock());
    ScopeString name(methodNameSlot, row.reportName);
    HRESULT hr = S_OK;
    // A fixed job mutex is released after the report, on the way out the success path takes.
    std::optional<HeldMutex> fixed;
    try {
        // The device pair goes as a failure leaves the body, before the clause reports.
        std::optional<DevicePairLock> pair;
        if (row.lock == Lock::DevicePair) {
            pair.emplace(object.frameSymbolicName(), object.frameDeviceName());
        } else if (row.lock != Lock::None) {
            fixed.emplace(FixedMutexName(row.lock));
        }
        if (row.openCheck && !object.frameIsOpen()) throw Error(row.reportName, status::DeviceNotOpen, Fatal, nullptr);
        if constexpr (std::is_void_v<std::invoke_result_t<Body>>) {
            body();
        } else {
            hr = body();
        }
    } catch (_com_error& error) {
        hr = object.reportError(error);
    } catch (long error) {
        hr = object.reportError(error);
    } catch (const Error& error) {
        hr = object.reportError(error);
    } catch (...) {
        // The thread's last error is read first, before anything else can change it.
        const std::string cause = Helpers::GetLastErrorDesc();
        hr = object.reportError(
            Error(Object::kSourceFile, __LINE__, row.reportName, status::Unexpected, Retry, cause.c_str()));
    }
    return hr;
}

}  // namespace tyxo::com
