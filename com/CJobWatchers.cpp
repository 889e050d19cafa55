// The Job's two connection-watching threads: the printer-event thread, which reports the
// loss and the return of the open printer and opens the Job again on a returned USB
// printer (its queued jobs held from the loss on, its job thread kept off the printer
// meanwhile; a re-open that fails closes the Job), and the background thread, which
// queries the ribbon every 2 s while the printer is connected. A pass of either touches the Job only under its call lock, had by 10 ms
// tries, so neither holds up a client call for longer than one status query, and a stop
// request never waits for the lock.
#include "com/CJob.h"

#include "comserver/OwnedTypes.h"
#include "core/DebugTrace.h"
#include "core/MutexNames.h"
#include "core/StatusCodes.h"
#include "core/StringConversion.h"
#include "core/StringFormat.h"

namespace tyxo::com {

namespace {

constexpr uint32_t kEventPauseMs = 50;
constexpr uint32_t kEventSliceMs = 10;
constexpr uint32_t kDisconnectedPollMs = 500;
constexpr uint32_t kReconnectPauseMs = 2500;
constexpr uint32_t kBackgroundPeriodMs = 2000;
constexpr uint32_t kBackgroundSliceMs = 100;
constexpr uint32_t kTryLockMs = 10;
constexpr uint32_t kLostConnectionPauseMs = 1000;
constexpr DWORD kThreadEndWaitMs = 10000;
// The job thread parks at its next pause; a job's device mutexes and exchanges come first.
constexpr uint32_t kParkWaitMs = ProcessJob::kStopTimeoutMs;

// The status code of a failed method: the frame gives a library code as 0x80040000 + code.
int32_t StatusCodeOf(HRESULT hr) {
    const uint32_t value = static_cast<uint32_t>(hr);
    return (value & 0xFFFF0000u) == 0x80040000u ? static_cast<int32_t>(value & 0xFFFFu) : status::Unexpected;
}

// The call lock of a pass, let go at its end and around the pass's own waits.
class PassLock {
public:
    explicit PassLock(CallLock& lock) : mLock(lock) {}
    ~PassLock() { release(); }
    PassLock(const PassLock&) = delete;
    PassLock& operator=(const PassLock&) = delete;
    void release() {
        if (mHeld) mLock.unlock();
        mHeld = false;
    }
    void adopt() { mHeld = true; }

private:
    CallLock& mLock;
    bool mHeld = true;
};

// A lost link taken up by the reconnect: the engine's queued jobs wait for it from then on,
// until the reconnect has re-opened the printer or given up, or the pass ends without one.
class PendingReconnect {
public:
    explicit PendingReconnect(ProcessJob& engine) : mEngine(engine) {}
    ~PendingReconnect() { end(); }
    PendingReconnect(const PendingReconnect&) = delete;
    PendingReconnect& operator=(const PendingReconnect&) = delete;
    void begin() {
        mEngine.setReconnectPending(true);
        mBegun = true;
    }
    void end() {
        if (mBegun) mEngine.setReconnectPending(false);
        mBegun = false;
    }

private:
    ProcessJob& mEngine;
    bool mBegun = false;
};

}  // namespace

// ---------------------------------------------------------------- start and stop

void CJob::startPrinterEventThread() {
    try {
        // A thread that was asked to stop from inside its own pass has ended by itself.
        if (mPrinterEventThread && ::WaitForSingleObject(mPrinterEventThread.get(), 0) == WAIT_OBJECT_0)
            mPrinterEventThread.reset();
        // One that stopped itself (a failed re-open) may still be on its way out: an Open
        // right after it gets a thread of its own, not one about to end.
        if (mPrinterEventThread && getStopPrinterEventThreadFlag() != 0 &&
            ::GetThreadId(mPrinterEventThread.get()) != ::GetCurrentThreadId()) {
            if (::WaitForSingleObject(mPrinterEventThread.get(), kThreadEndWaitMs) != WAIT_OBJECT_0) {
                DebugTrace("CJob::startPrinterEventThread - the old thread did not end, terminating it");
                ::TerminateThread(mPrinterEventThread.get(), 1);
                mProcessJob.setReconnectWatched(false);
            }
            mPrinterEventThread.reset();
        }
        if (mPrinterEventThread) return;
        // Cleared here, not by the thread: a stop before the new thread first runs stays.
        setStopPrinterEventThreadFlag(0);
        HANDLE thread = ::CreateThread(nullptr, 0, &CJob::eventThreadProc, this, 0, nullptr);
        if (thread == nullptr) {
            setStopPrinterEventThreadFlag(1);
            return;
        }
        mPrinterEventThread.reset(thread);
    } catch (...) {
        DebugTrace("CJob::startPrinterEventThread - Exception");
    }
}

void CJob::stopPrinterEventThread() {
    if (!mPrinterEventThread) return;
    setStopPrinterEventThreadFlag(1);
    ::Sleep(0);
    // Asked from inside its own pass (a failed re-open closing the Job): it ends after it.
    if (::GetThreadId(mPrinterEventThread.get()) == ::GetCurrentThreadId()) return;
    if (::WaitForSingleObject(mPrinterEventThread.get(), kThreadEndWaitMs) != WAIT_OBJECT_0) {
        DebugTrace("CJob::stopPrinterEventThread - the thread did not end, terminating it");
        ::TerminateThread(mPrinterEventThread.get(), 1);
        // It can no longer end its watch: no queued job may wait for its reconnect.
        mProcessJob.setReconnectWatched(false);
    }
    mPrinterEventThread.reset();
}

void CJob::startBackgroundThread() {
    try {
        if (mBgThread) return;
        setStopBgThreadFlag(0);
        HANDLE thread = ::CreateThread(nullptr, 0, &CJob::backgroundThreadProc, this, 0, nullptr);
        if (thread == nullptr) {
            setStopBgThreadFlag(1);
            return;
        }
        ::SetThreadPriority(thread, THREAD_PRIORITY_ABOVE_NORMAL);
        mBgThread.reset(thread);
    } catch (...) {
        DebugTrace("CJob::startBackgroundThread - Exception");
    }
}

void CJob::stopBackgroundThread() {
    if (mBgThread) {
        setStopBgThreadFlag(1);
        ::Sleep(5);
        if (::WaitForSingleObject(mBgThread.get(), kThreadEndWaitMs) != WAIT_OBJECT_0) {
            DebugTrace("CJob::stopBackgroundThread - the thread did not end, terminating it");
            ::TerminateThread(mBgThread.get(), 1);
            // What it held is abandoned with it; a later owner gets it as such.
            if (getMutexLockedFlag() != 0 && mutex) mutex->unlock();
            setMutexLockedFlag(0);
            if (getSymMutexLockedFlag() != 0 && symMutex) symMutex->unlock();
            setSymMutexLockedFlag(0);
        }
        mBgThread.reset();
    }
    try {
        if (mutex && getMutexLockedFlag() != 0) mutex->unlock();
        setMutexLockedFlag(0);
        mutex.reset();
    } catch (...) {
        DebugTrace("CJob::stopBackgroundThread - delete mutex failed");
    }
    try {
        if (symMutex && getSymMutexLockedFlag() != 0) symMutex->unlock();
        setSymMutexLockedFlag(0);
        symMutex.reset();
    } catch (...) {
        DebugTrace("CJob::stopBackgroundThread - delete symMutex failed");
    }
}

// ---------------------------------------------------------------- thread entries

DWORD WINAPI CJob::eventThreadProc(LPVOID self) {
    // Its reconnect runs Close and Open, whose failures go into COM error information.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    try {
        static_cast<CJob*>(self)->getEvent();
    } catch (...) {
        DebugTrace("CJob::eventThreadProc - Exception");
    }
    if (SUCCEEDED(com)) ::CoUninitialize();
    return 0;
}

DWORD WINAPI CJob::backgroundThreadProc(LPVOID self) {
    try {
        static_cast<CJob*>(self)->backgroundTasks();
    } catch (...) {
        DebugTrace("CJob::backgroundThreadProc - Exception");
    }
    return 0;
}

bool CJob::takeCallLock(std::atomic<int32_t>& stopFlag) {
    while (stopFlag.load() == 0)
        if (mCallLock->tryLock(kTryLockMs)) return true;
    return false;
}

bool CJob::pause(std::atomic<int32_t>& stopFlag, uint32_t milliseconds, uint32_t sliceMs) {
    for (uint32_t waited = 0; waited < milliseconds; waited += sliceMs) {
        if (stopFlag.load() != 0) return false;
        ::Sleep(sliceMs);
    }
    return stopFlag.load() == 0;
}

// ---------------------------------------------------------------- printer-event thread

void CJob::reportConnection(bool lost, const std::string& deviceName) {
    const int32_t id = lost ? status::DeviceNotResponding : 0;
    const std::string text =
        FormatString(lost ? "Device (%s) has been disconnected or powered off.\r\n" : "Device (%s) has been reconnected.\r\n",
                     deviceName.c_str()) +
        FormatString("Error (%d) -", id);
    reportAlarm(Error(kSourceFile, __LINE__, "Job", id, Fatal, text.c_str()),
                lost ? EVENTLOG_WARNING_TYPE : EVENTLOG_INFORMATION_TYPE);
}

void CJob::getEvent() {
    // A lost link is followed by this thread's reconnect for as long as it runs: the job
    // thread holds its queued jobs through the loss meanwhile.
    mProcessJob.setReconnectWatched(true);
    while (getStopPrinterEventThreadFlag() == 0) {
        try {
            if (!takeCallLock(stopPrinterEventThreadFlag)) break;
            PassLock call(*mCallLock);
            if (mDeviceName.empty() || mActivePrinter == nullptr) {
                if (backgroundThreadRuns()) stopBackgroundThread();
            } else if (mActivePrinter->GetDeviceConnectedFlag()) {
                if (getOpenFlag() == 1 && !mBgThread && getStopBgThreadFlag() == 1) startBackgroundThread();
            } else {
                // Noted before the wait for the background thread, which IsOpen does not
                // wait behind.
                isOpen();
                if (backgroundThreadRuns()) {
                    DebugTrace("CJob::getEvent - Stopping backgroundThread");
                    stopBackgroundThread();
                }
                // Seen while the Job was open, whether or not the report was written: a USB
                // removal closes the device, after which isOpen() is false.
                bool lossSeen = false;
                PendingReconnect pending(mProcessJob);
                const std::string name = NarrowString(mDeviceName);
                bool stopped = false;
                while (mActivePrinter != nullptr && !mActivePrinter->GetDeviceConnectedFlag() && getOpenFlag() == 1) {
                    if (!lossSeen) {
                        lossSeen = true;
                        pending.begin();
                        if (isOpen()) reportConnection(true, name);
                    }
                    call.release();
                    if (!pause(stopPrinterEventThreadFlag, kDisconnectedPollMs, kEventSliceMs) ||
                        !takeCallLock(stopPrinterEventThreadFlag)) {
                        stopped = true;
                        break;
                    }
                    call.adopt();
                }
                if (stopped) break;
                if (lossSeen && mActivePrinter != nullptr && mActivePrinter->GetDeviceConnectedFlag()) {
                    reportConnection(false, name);
                    if (getOpenFlag() == 1) {
                        // The whole reconnect under the call lock: no client call sees the
                        // Job half closed. The flag stays set through the re-open too, so
                        // that a failed re-open's own Close keeps the threads and the jobs.
                        const std::wstring kept = mDeviceName;
                        int32_t failure = 0;
                        {
                            // The job thread waits in its next pause (its alarm handling)
                            // through the whole reconnect: none of its exchanges meets the
                            // re-open's on the printer, nor its printer being wired anew.
                            ProcessJob::Parking parked(mProcessJob, kParkWaitMs);
                            setReconnectingFlag(1);
                            if (!parked.parked()) {
                                failure = status::NoExclusiveAccess;
                            } else {
                                static_cast<IJob*>(this)->Close();
                                if (pause(stopPrinterEventThreadFlag, kReconnectPauseMs, kEventSliceMs) &&
                                    getOpenFlag() == 1) {
                                    comserver::UniqueBstr bstr(kept);
                                    short alarm = 0;
                                    const HRESULT hr = static_cast<IJob*>(this)->Open(bstr.get(), &alarm);
                                    if (FAILED(hr)) failure = StatusCodeOf(hr);
                                }
                            }
                            // Still parked: the thread's next look finds its job ended.
                            if (failure != 0) mProcessJob.abandonJobs(failure);
                            pending.end();
                            setReconnectingFlag(0);
                        }
                        if (failure != 0) {
                            DebugTrace("CJob::getEvent - the re-open failed: %d", failure);
                            endAfterFailedReopen();
                        }
                    }
                }
            }
        } catch (...) {
            DebugTrace("CJob::getEvent - Exception");
        }
        setReconnectingFlag(0);
        pause(stopPrinterEventThreadFlag, kEventPauseMs, kEventSliceMs);
    }
    mProcessJob.setReconnectWatched(false);
    setReconnectingFlag(0);
}

void CJob::endAfterFailedReopen() {
    // The one attempt has failed: the Job ends as the client's Close leaves it, so that the
    // client's own Close and Open work at once. The job thread ends first, letting go of
    // the device pair its job held (its jobs have their final word); Close then finds no
    // job to refuse for, and stops this thread once its pass is over.
    if (!mProcessJob.StopJobThread()) DebugTrace("CJob::getEvent - ProcessJob::StopJobThread failed");
    const HRESULT hr = static_cast<IJob*>(this)->Close();
    if (FAILED(hr)) DebugTrace("CJob::getEvent - Close after the failed re-open: 0x%08lx", static_cast<unsigned long>(hr));
}

// ---------------------------------------------------------------- background thread

void CJob::backgroundPass() {
    // The call lock first: a client call in progress makes this pass wait for the next.
    if (!mCallLock->tryLock(kTryLockMs)) return;
    PassLock call(*mCallLock);
    auto releaseHeld = [this] {
        if (getMutexLockedFlag() != 0 && mutex) mutex->unlock();
        setMutexLockedFlag(0);
        if (getSymMutexLockedFlag() != 0 && symMutex) symMutex->unlock();
        setSymMutexLockedFlag(0);
    };
    uint32_t pauseAfter = 0;
    try {
        if (!symMutex) {
            symMutex = std::make_unique<Mutex>(MutexNames::Symbolic(frameSymbolicName()));
            setSymMutexLockedFlag(0);
        }
        if (!mutex) {
            mutex = std::make_unique<Mutex>(MutexNames::Device(frameDeviceName()));
            setMutexLockedFlag(0);
        }
        // The device pair's order; a mutex not had in 10 ms throws, and the pass is skipped.
        if (symMutex->lock(kTryLockMs)) setSymMutexLockedFlag(1);
        if (mutex->lock(kTryLockMs)) setMutexLockedFlag(1);
        if (!isOpen()) throw Error("backgroundTasks", status::DeviceNotOpen, Fatal, nullptr);
        if (getStopBgThreadFlag() != 0 || mDeviceName.empty() || !mActivePrinter->GetDeviceConnectedFlag()) {
            releaseHeld();
            if (getStopBgThreadFlag() == 0) pauseAfter = kLostConnectionPauseMs;
        } else {
            Error error;
            mActivePrinter->GetMedia(mCommandStatus, error, true, true);
            if (error.isSet()) throw error;
        }
    } catch (const Error& error) {
        releaseHeld();
        if (error.getId() == status::DeviceNotResponding || ::GetLastError() == static_cast<DWORD>(status::DeviceNotResponding))
            pauseAfter = kLostConnectionPauseMs;
    } catch (...) {
        releaseHeld();
        DebugTrace("CJob::backgroundTasks - Exception");
    }
    releaseHeld();
    call.release();
    if (pauseAfter != 0) pause(stopBgThreadFlag, pauseAfter, kBackgroundSliceMs);
}

void CJob::backgroundTasks() {
    while (getStopBgThreadFlag() == 0) {
        backgroundPass();
        if (!pause(stopBgThreadFlag, kBackgroundPeriodMs, kBackgroundSliceMs)) break;
    }
    if (getMutexLockedFlag() != 0 && mutex) mutex->unlock();
    setMutexLockedFlag(0);
    if (getSymMutexLockedFlag() != 0 && symMutex) symMutex->unlock();
    setSymMutexLockedFlag(0);
}

}  // namespace tyxo::com
